/*
 * Checks SaveJSON and LoadJSON against real files in a scratch directory. The saving tests compare
 * whole files byte for byte, so the layout and the escaping are pinned exactly; the loading tests
 * cover the round trip, a missing file and input that must be refused. Item with its JsonFields
 * overload supplies the record, and a boost::json::value is tried as a second kind of input.
 * Failures are provoked through the file system itself, with a directory at the target path or a
 * missing parent.
 */
#include "manager/save_json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tw::manager {
namespace {

namespace fs = std::filesystem;
using testing::FileMode;

// A small record of its own, so that these tests do not depend on the store
// records.
struct Item {
  std::string id;
  std::string note;
  std::vector<std::string> tags;
  int64_t count = 0;
};

// The pointer is unnamed and unread; its type alone selects this overload for Item. The fields are
// listed in the order the keys have in the file. An empty Opt field is left out, while a Req field
// is written even when it is 0, as the expected texts below show.
inline auto JsonFields(const Item*) {
  return std::make_tuple(json::Req("id", &Item::id), json::Opt("note", &Item::note),
                         json::Opt("tags", &Item::tags), json::Req("count", &Item::count));
}

// Each test gets a fresh directory of its own, removed afterwards, and a
// umask of 022 so that created modes are predictable.
class SaveJSONTest : public ::testing::Test {
 protected:
  static void Put(const fs::path& p, const std::string& bytes) { testing::WriteWhole(p, bytes); }
  static std::string Get(const fs::path& p) { return testing::ReadWhole(p); }

  // Members are built in this order: the umask is set before the directory is made, and dir_ is
  // read from tmp_.
  testing::ScopedUmask umask_{022};
  testing::TempDir tmp_{"tw-savejson"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(SaveJSONTest, WritesOneSpaceIndentWithoutFinalNewline) {
  struct Case {
    std::string name;
    std::vector<Item> items;
    std::string text;
  };
  const Case cases[] = {
      {"empty list", {}, "[]"},
      {"one item, empties left out",
       {{"a", "", {}, 0}},
       "[\n {\n  \"id\": \"a\",\n  \"count\": 0\n }\n]"},
      {"nested list and escapes",
       {{"x", "<b>&\"q\"", {"t1", "t2"}, 3}, {"y", "", {}, -1}},
       "[\n"
       " {\n"
       "  \"id\": \"x\",\n"
       "  \"note\": \"\\u003cb\\u003e\\u0026\\\"q\\\"\",\n"
       "  \"tags\": [\n"
       "   \"t1\",\n"
       "   \"t2\"\n"
       "  ],\n"
       "  \"count\": 3\n"
       " },\n"
       " {\n"
       "  \"id\": \"y\",\n"
       "  \"count\": -1\n"
       " }\n"
       "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One path serves all cases, so the second and third also replace the file of the case before.
    const fs::path target = dir_ / "items.json";
    ASSERT_TRUE(SaveJSON(target, c.items).ok());
    EXPECT_EQ(Get(target), c.text);
    EXPECT_EQ(FileMode(target), 0600);
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  }
}

TEST_F(SaveJSONTest, WritesAJsonValueTheSameWay) {
  const fs::path target = dir_ / "value.json";
  boost::json::value v = boost::json::parse(R"({"a":[1,{"b":"<&>"}],"c":{}})");
  ASSERT_TRUE(SaveJSON(target, v).ok());
  // An empty object stays on one line as {}, while filled containers are broken over lines with
  // one more space per level.
  EXPECT_EQ(Get(target),
            "{\n"
            " \"a\": [\n"
            "  1,\n"
            "  {\n"
            "   \"b\": \"\\u003c\\u0026\\u003e\"\n"
            "  }\n"
            " ],\n"
            " \"c\": {}\n"
            "}");
}

TEST_F(SaveJSONTest, ReplacesAnExistingFileAndItsMode) {
  const fs::path target = dir_ / "items.json";
  // Longer than the two bytes of the new text, so a write over it without truncation would leave a
  // tail.
  Put(target, "old contents that are much longer than the new ones");
  // chmod is not subject to the umask, so the file surely has 0644 here and the 0600 below must
  // come from SaveJSON.
  ASSERT_EQ(::chmod(target.string().c_str(), 0644), 0);
  ASSERT_TRUE(SaveJSON(target, std::vector<Item>{}).ok());
  EXPECT_EQ(Get(target), "[]");
  EXPECT_EQ(FileMode(target), 0600);
}

TEST_F(SaveJSONTest, FailedWriteReportsAndKeepsTheTarget) {
  struct Case {
    std::string name;
    fs::path target;
    bool make_dir;  // Make the target itself a directory.
  };
  const Case cases[] = {
      {"target is a directory", dir_ / "items.json", true},
      {"missing directory", dir_ / "nowhere" / "items.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.make_dir) {
      ASSERT_TRUE(fs::create_directory(c.target));
    }
    Status st = SaveJSON(c.target, std::vector<Item>{{"a", "", {}, 1}});
    EXPECT_FALSE(st.ok());
    EXPECT_NE(st.message().find(c.target.string()), std::string::npos) << st.message();
    // True for the first case, whose directory must survive the failed write, and false for the
    // second.
    EXPECT_EQ(fs::is_directory(c.target), c.make_dir);
  }
}

TEST_F(SaveJSONTest, LoadReadsBackWhatWasSaved) {
  const fs::path target = dir_ / "items.json";
  const std::vector<Item> items = {{"x", "n<>&", {"a", "b"}, 7}, {"y", "", {}, 0}};
  ASSERT_TRUE(SaveJSON(target, items).ok());
  std::vector<Item> back;
  ASSERT_TRUE(LoadJSON(target, back).ok());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, "x");
  EXPECT_EQ(back[0].note, "n<>&");
  EXPECT_EQ(back[0].tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(back[0].count, 7);
  // y was saved without note and tags, both being empty, so decoding has to accept their absence.
  EXPECT_EQ(back[1].id, "y");
}

TEST_F(SaveJSONTest, LoadOfAMissingFileLeavesTheValue) {
  std::vector<Item> items = {{"kept", "", {}, 1}};
  // An absent file counts as success, so a caller can set defaults first and load over them.
  ASSERT_TRUE(LoadJSON(dir_ / "absent.json", items).ok());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "kept");
}

TEST_F(SaveJSONTest, LoadReturnsReadAndDecodingErrors) {
  struct Case {
    std::string name;
    std::string bytes;  // The file's contents.
    bool directory;     // Make a directory at the path instead of a file.
  };
  const Case cases[] = {
      {"bracket alone", "[", false},       {"empty file", "", false},
      {"object for a list", "{}", false},  {"wrong member type", R"([{"id": 5}])", false},
      {"trailing garbage", "[] x", false}, {"unreadable (a directory)", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / "bad.json";
    // Clears what the case before left. Otherwise create_directory would fail in the last case on
    // the file still there.
    fs::remove_all(target);
    if (c.directory) {
      ASSERT_TRUE(fs::create_directory(target));
    } else {
      Put(target, c.bytes);
    }
    std::vector<Item> items;
    Status st = LoadJSON(target, items);
    EXPECT_FALSE(st.ok());
    EXPECT_FALSE(st.message().empty());
    // A damaged or unreadable file has to be distinguishable from an absent one.
    EXPECT_FALSE(st.IsNotFound());
    if (!c.directory) {
      EXPECT_EQ(Get(target), c.bytes);  // Left as it was.
    }
  }
}

}  // namespace
}  // namespace tw::manager
