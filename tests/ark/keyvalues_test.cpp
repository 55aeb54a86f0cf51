/*
 * Checks the reader of Valve's KeyValues text against a whole manifest, small spellings of the
 * syntax, and broken input. Parsing gives a tree in which each node is either a section with
 * children or a key with a value, and lookups walk it by a path of keys. Error cases compare the
 * full message, so the reported line numbers are part of what is held fixed. ParseLeadingKeyValue
 * is the variant for a block with other output after it.
 */
#include "ark/keyvalues.h"

#include <string>

#include <gtest/gtest.h>

namespace tw::ark {
namespace {

// An app manifest of the shape steamcmd writes, tabs and all.
constexpr std::string_view kManifest = R"("AppState"
{
	"appid"		"376030"
	"Universe"		"1"
	"name"		"ARK: Survival Evolved Dedicated Server"
	"StateFlags"		"4"
	"installdir"		"ARK Survival Evolved Dedicated Server"
	"buildid"		"18190011"
	"InstalledDepots"
	{
		"376031"
		{
			"manifest"		"6443624958470462306"
			"size"		"18923446052"
		}
		"1006"
		{
			"manifest"		"4884678163366224154"
			"size"		"58452812"
		}
	}
	"UserConfig"
	{
		"BetaKey"		"public"
	}
}
)";

TEST(KeyValuesTest, ReadsAnAppManifest) {
  auto root = ParseKeyValues(kManifest);
  ASSERT_TRUE(root.ok()) << root.error().message();
  // The root stands for the whole text and has the top-level keys as children, which is why each
  // path below starts with "AppState".
  ASSERT_EQ(root->children.size(), 1u);
  const KeyValue& app = root->children[0];
  EXPECT_EQ(app.key, "AppState");
  EXPECT_TRUE(app.section);
  // ValueAt returns a pointer that is null when nothing is found, so this has to stop the test
  // before the next line dereferences it.
  ASSERT_NE(root->ValueAt({"AppState", "buildid"}), nullptr);
  EXPECT_EQ(*root->ValueAt({"AppState", "buildid"}), "18190011");
  const KeyValue* depots = root->FindPath({"AppState", "InstalledDepots"});
  ASSERT_NE(depots, nullptr);
  ASSERT_EQ(depots->children.size(), 2u);
  // Children keep the order of the text: 376031 stays ahead of 1006, which sorting by key would
  // turn around.
  EXPECT_EQ(depots->children[0].key, "376031");
  EXPECT_EQ(depots->children[1].key, "1006");
  EXPECT_EQ(*depots->ValueAt({"1006", "size"}), "58452812");
  EXPECT_EQ(*root->ValueAt({"AppState", "UserConfig", "BetaKey"}), "public");
  // A section is not a value.
  EXPECT_EQ(root->ValueAt({"AppState", "UserConfig"}), nullptr);
  // A path that breaks off in the middle gives null too, even though "buildid" exists one level
  // up.
  EXPECT_EQ(root->FindPath({"AppState", "nothing", "buildid"}), nullptr);
}

TEST(KeyValuesTest, KeysCompareWithoutCase) {
  auto root = ParseKeyValues(kManifest);
  ASSERT_TRUE(root.ok());
  ASSERT_NE(root->ValueAt({"appstate", "BUILDID"}), nullptr);
  EXPECT_EQ(*root->ValueAt({"appstate", "BUILDID"}), "18190011");
  // A prefix of "AppState" must not match; ignoring case is the only leniency.
  EXPECT_EQ(root->Find("AppStat"), nullptr);
}

TEST(KeyValuesTest, Texts) {
  struct Case {
    const char* name;
    std::string text;
    std::string key;    // of the first top-level child's first child
    std::string value;  // its value
  };
  // In the raw strings the parser itself sees the backslashes. So \n in "newline and tab escapes"
  // is two characters that become a line feed, while "value over lines" holds a real line feed
  // inside the quotes. \G and \x are no known escapes and keep their backslash.
  const Case cases[] = {
      {"quoted", R"("a" { "k" "v" })", "k", "v"},
      {"bare words", "a { k v }", "k", "v"},
      {"bare next to quotes and braces", "a{k\"v\"}", "k", "v"},
      {"escaped quote", R"("a" { "k" "say \"hi\"" })", "k", "say \"hi\""},
      {"escaped backslash", R"("a" { "k" "C:\\steam\\ark" })", "k", "C:\\steam\\ark"},
      {"newline and tab escapes", R"("a" { "k" "one\ntwo\tthree" })", "k", "one\ntwo\tthree"},
      {"other backslashes kept", R"("a" { "k" "D:\Games\x" })", "k", "D:\\Games\\x"},
      {"escaped key", R"("a" { "k\"q" "v" })", "k\"q", "v"},
      {"empty value", R"("a" { "k" "" })", "k", ""},
      {"empty key", R"("a" { "" "v" })", "", "v"},
      {"value over lines", "\"a\" { \"k\" \"one\ntwo\" }", "k", "one\ntwo"},
      {"CRLF", "\"a\"\r\n{\r\n\t\"k\"\t\t\"v\"\r\n}\r\n", "k", "v"},
      {"comments", "// head\n\"a\" // after a key\n{ // open\n \"k\" \"v\" // end\n}\n// tail", "k",
       "v"},
      {"slashes inside quotes", R"("a" { "k" "http://x//y" })", "k", "http://x//y"},
      {"UTF-8", R"("a" { "name" "Île Ω" })", "name", "Île Ω"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = ParseKeyValues(c.text);
    ASSERT_TRUE(root.ok()) << root.error().message();
    // Each text has one section with one entry, so a comment or escape misread as an extra key is
    // caught by these counts before the indexing below.
    ASSERT_EQ(root->children.size(), 1u);
    ASSERT_EQ(root->children[0].children.size(), 1u);
    EXPECT_EQ(root->children[0].children[0].key, c.key);
    EXPECT_EQ(root->children[0].children[0].value, c.value);
  }
}

TEST(KeyValuesTest, EmptyTextsAndSeveralTopLevelKeys) {
  // Blank space and comments alone are valid input and give a root without children, not an error.
  auto empty = ParseKeyValues(" \r\n// nothing here\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->children.empty());
  auto two = ParseKeyValues("\"a\" \"1\"\n\"b\" { }\n");
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->children.size(), 2u);
  EXPECT_EQ(two->children[0].value, "1");
  EXPECT_FALSE(two->children[0].section);
  // The flag tells an empty section from a key with an empty value, as neither has children.
  EXPECT_TRUE(two->children[1].section);
  EXPECT_TRUE(two->children[1].children.empty());
}

std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "\"s\"\n{\n";
  text += "\"k\" \"v\"\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  return text;
}

TEST(KeyValuesTest, Errors) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"unterminated quote", "\"a\"\n{\n\"k\" \"v\n}\n", "line 3: unterminated quoted text"},
      {"unterminated key", "\"a", "line 1: unterminated quoted text"},
      {"stray close", "\"a\" \"1\"\r\n}\r\n", "line 2: unexpected \"}\""},
      {"open without key", "\n\n{ \"k\" \"v\" }", "line 3: \"{\" without a key"},
      {"open without key inside", "\"a\"\n{\n{\n}\n}", "line 3: \"{\" without a key"},
      {"key at the end", "\"a\" \"1\"\n\"b\"\n", "line 2: key \"b\" has no value"},
      {"key before close", "\"a\"\n{\n\"k\"\n}\n", "line 3: key \"k\" has no value"},
      {"section not closed", "\"a\"\n{\n\"b\"\n{\n\"k\" \"v\"\n}\n",
       "line 1: section \"a\" is not closed"},
      {"deeper than the limit", nested(kMaxKeyValuesDepth + 1),
       "line 65: sections nested deeper than 32"},
      {"too large", std::string(kMaxKeyValuesBytes + 1, ' '), "text larger than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = ParseKeyValues(c.text);
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(root.error().message(), c.error);
  }
}

TEST(KeyValuesTest, NestingUpToTheLimitIsRead) {
  // The limit is inclusive: 32 sections pass here, and 33 fail in Errors.
  auto root = ParseKeyValues(nested(kMaxKeyValuesDepth));
  ASSERT_TRUE(root.ok()) << root.error().message();
}

TEST(KeyValuesTest, ALeadingBlockIgnoresWhatFollows) {
  // The result is the block itself, not a root around it, so the path below starts at "k". Reading
  // ends at the closing brace, and the log line after it does no harm.
  auto block =
      ParseLeadingKeyValue("\n\"376030\"\n{\n\"k\" \"v\"\n}\nUnloading Steam API...OK\n", 10);
  ASSERT_TRUE(block.ok()) << block.error().message();
  EXPECT_EQ(block->key, "376030");
  EXPECT_EQ(*block->ValueAt({"k"}), "v");

  // The number is the line at which the text starts within a larger output, and errors count from
  // there: "k" is on the third line, so 10 + 3 - 1 = 12.
  auto broken = ParseLeadingKeyValue("\"376030\"\n{\n\"k\"\n}", 10);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "line 12: key \"k\" has no value");
  // With nothing but blanks, the error names the line where the text ends: the second one, so 4 +
  // 2 - 1 = 5.
  auto none = ParseLeadingKeyValue("  \n", 4);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "line 5: no key");
}

}  // namespace
}  // namespace tw::ark
