/*
 * Drives Holder against real files in a scratch directory and checks both what it keeps in memory
 * and what lands on disk. Holder::Load turns a path into a checked configuration, Get and Snapshot
 * hand it out, Update changes file and memory together, and Reread takes in what somebody else
 * wrote. The tests hold Update to one rule throughout: a change that fails at any step leaves the
 * old file and the old configuration as they were. Later fixtures add threads, and further holders
 * on the same path, to show that concurrent changes are merged through the file and not lost.
 */
#include "config/holder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "support/scratch.h"

namespace tw::config {
namespace {

namespace fs = std::filesystem;
using testing::AbsoluteDir;
using testing::FileMode;
using testing::ReadWhole;
using testing::WriteWhole;

// Built by the same Defaults call that the configuration code uses, so tests comparing against it
// follow a changed default. The literal file text in FirstUpdateWritesTheDefaultsAndTheChange does
// not follow and has to be edited by hand.
Config defaults() {
  Config cfg;
  Defaults(cfg);
  return cfg;
}

// Each test gets a fresh directory of its own.
class HolderTest : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros return void and cannot be used in a function with a
  // result. A failed load therefore comes back as nullptr, and callers check for it with ASSERT_NE
  // before they use the holder.
  std::unique_ptr<Holder> load(const fs::path& path) {
    auto holder = Holder::Load(path.string());
    EXPECT_TRUE(holder.ok()) << holder.error().message();
    if (!holder) return nullptr;
    return std::move(*holder);
  }

  // Must stay above dir_: members are initialized in the order of their declaration, and dir_ is
  // taken from tmp_.
  testing::TempDir tmp_{"tw-holder"};
  const fs::path dir_ = tmp_.path();
};

// Returns a default Status, which counts as success, so a lambda can pass the result straight on
// to Update. It does not look for an existing user of the same name.
Status addUser(Config& cfg, const std::string& name, const std::string& role = "viewer") {
  cfg.users.push_back(User{name, role, "pbkdf2$1$$AA"});
  return {};
}

// A missing file is a first run and no error. Exists() is what tells it apart from a file that
// holds nothing but defaults, since Get() gives the same answer for both.
TEST_F(HolderTest, MissingFileStartsFromDefaultsAndWritesNothing) {
  const fs::path path = dir_ / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->Get(), defaults());
  EXPECT_EQ(holder->Path(), path.string());
  EXPECT_FALSE(holder->Exists());
  EXPECT_FALSE(fs::exists(path));
  // The whole directory is checked, so loading may not leave a lock or temporary file behind
  // either.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The decoder's messages are taken from json::Unmarshal itself, so this test pins the path put in
// front of them and not their wording. Messages about invalid content are spelled out.
TEST_F(HolderTest, LoadFailures) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // after "PATH: "
  };
  std::string decoder_message;
  {
    Config scratch;
    decoder_message = json::Unmarshal("{\"listen\": ", scratch).message();
    // An empty message would mean that the decoder accepted the text, and the comparison below
    // would then prove nothing.
    ASSERT_FALSE(decoder_message.empty());
  }
  std::string type_message;
  {
    Config scratch;
    type_message = json::Unmarshal(R"({"poll_seconds": "10"})", scratch).message();
    ASSERT_FALSE(type_message.empty());
  }
  std::string array_message;
  {
    Config scratch;
    array_message = json::Unmarshal("[]", scratch).message();
    ASSERT_FALSE(array_message.empty());
  }
  // The port of -1 shows that defaults fill in only what is unset: a port left out becomes 27020,
  // while -1 stays and is refused by the check that follows.
  const Case cases[] = {
      {"syntax error", "{\"listen\": ", decoder_message},
      {"not an object", "[]", array_message},
      {"empty file", "",
       [] {
         Config scratch;
         return json::Unmarshal("", scratch).message();
       }()},
      {"wrong type", R"({"poll_seconds": "10"})", type_message},
      {"invalid content", R"({"servers": [{"id": "a", "host": "h"}, {"id": "a", "host": "h"}]})",
       "server id \"a\" is used twice"},
      {"invalid after defaults", R"({"servers": [{"id": "a", "host": "h", "rcon_port": -1}]})",
       "server a: ports must be 1-65535"},
      {"nested job error", R"({"jobs": [{"id": "j", "name": "nightly", "action": "command",
                                  "every": "1h"}]})",
       "job \"nightly\": needs a command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "broken.json";
    WriteWhole(path, c.text);
    auto holder = Holder::Load(path.string());
    ASSERT_FALSE(holder.ok());
    EXPECT_EQ(holder.error().message(), path.string() + ": " + c.error);
    EXPECT_EQ(ReadWhole(path), c.text) << "a failed load leaves the file alone";
  }
}

TEST_F(HolderTest, UnreadableFileIsReturnedUnchanged) {
  // A directory in place of the file cannot be read; the failure is not
  // "missing", so it is returned rather than treated as a first run.
  const fs::path path = dir_ / "tw.json";
  fs::create_directory(path);
  auto holder = Holder::Load(path.string());
  ASSERT_FALSE(holder.ok());
  // Not-found is the one failure that stands for a first run. If a directory were reported that
  // way, the holder would start from defaults over something that is there.
  EXPECT_FALSE(holder.error().IsNotFound());
  EXPECT_NE(holder.error().message().find(path.string()), std::string::npos)
      << holder.error().message();
}

// None of these texts sets a value, so each has to equal the defaults. A null document, a null
// list and an empty "welcome" object all count as left out, and blanks around the document are
// accepted.
TEST_F(HolderTest, LoadsMinimalFiles) {
  struct Case {
    std::string text;
  };
  const Case cases[] = {{"{}"},
                        {"{}\n"},
                        {" { } "},
                        {"null"},
                        {R"({"servers": null, "users": null, "welcome": {}})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path path = dir_ / "min.json";
    WriteWhole(path, c.text);
    auto holder = load(path);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->Get(), defaults());
    EXPECT_TRUE(holder->Exists());
  }
}

TEST_F(HolderTest, FullFileReadsAndWritesBackByteForByte) {
  // The fixture is loaded from the source tree itself. This test must not call Update on the
  // holder, as that would rewrite the fixture.
  const fs::path fixture = fs::path(TW_SOURCE_DIR) / "tests/config/testdata/full.json";
  const std::string text = ReadWhole(fixture);
  ASSERT_FALSE(text.empty());
  auto holder = load(fixture);
  ASSERT_NE(holder, nullptr);
  Config cfg = holder->Get();
  ASSERT_EQ(cfg.servers.size(), 2u);
  // The values checked here hold characters that an encoder could write in another form: angle
  // brackets, backslashes, an ampersand and non-ASCII letters. The comparison with the original
  // text at the end fails if one of them is escaped differently.
  EXPECT_EQ(cfg.servers[0].name, "The Island <PvE>");
  EXPECT_EQ(cfg.servers[0].start_command, "C:\\ark\\start-island.bat");
  EXPECT_EQ(cfg.servers[0].auto_start_sec, 300);
  EXPECT_EQ(cfg.notify[0].url, "https://discord.com/api/webhooks/1/abc?wait=true&x=1");
  EXPECT_EQ(cfg.welcome.message, "Hi {name} <3, welcome to {server} (ünïcode ✓)");
  EXPECT_EQ(cfg.jobs[0].at, (std::vector<std::string>{"04:30", "16:30"}));
  EXPECT_EQ(EncodeConfigFile(cfg), text);
}

// A file of ARK: Survival Evolved servers stays the file older Tidewatch
// wrote, also when a server names its game: "ase" is the default and is left
// out, while "asa" and an installation folder are kept.
TEST_F(HolderTest, TheDefaultGameLeavesTheFileAsOlderTidewatchWroteIt) {
  const std::string text = ReadWhole(fs::path(TW_SOURCE_DIR) / "tests/config/testdata/full.json");
  ASSERT_FALSE(text.empty());
  const fs::path path = dir_ / "tw.json";
  std::string with_ase = text;
  // The new key is inserted right after this value, which ends the first server's object. That is
  // why the inserted text starts with a comma and has none at its end.
  const std::string kIslandLast = "\"auto_start_after\": 300";
  const size_t at = with_ase.find(kIslandLast);
  ASSERT_NE(at, std::string::npos);
  with_ase.insert(at + kIslandLast.size(), ",\n      \"game\": \"ase\"");
  WriteWhole(path, with_ase);
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  // Loading already turns "ase" into the empty string, so code that reads the game sees one form
  // of the default and not two.
  EXPECT_EQ(holder->Get().servers[0].game, "");
  // A change that does nothing still writes the file, which here drops the "game" line again and
  // restores the fixture's text.
  ASSERT_TRUE(holder->Update([](Config&) { return Status(); }).ok());
  EXPECT_EQ(ReadWhole(path), text);

  ASSERT_TRUE(holder
                  ->Update([](Config& c) {
                    c.servers[1].game = "asa";
                    c.servers[1].install_dir = AbsoluteDir("srv/asa/scorched");
                    return Status();
                  })
                  .ok());
  const std::string written = ReadWhole(path);
  // The expected text runs from "query_port" to the line break after "install_dir", so it also
  // pins the order of the keys and that no comma follows the last one.
  EXPECT_NE(written.find("      \"query_port\": 0,\n      \"game\": \"asa\",\n"
                         "      \"install_dir\": \"" +
                         AbsoluteDir("srv/asa/scorched") + "\"\n"),
            std::string::npos)
      << written;
  auto again = load(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Get().servers[1].game, "asa");
  EXPECT_EQ(again->Get().servers[1].install_dir, AbsoluteDir("srv/asa/scorched"));
}

// The expected file is written out in full to pin the order of keys, the indent of two blanks,
// null for an empty list and the final line break. A new field in Config that is written by
// default has to be added here.
TEST_F(HolderTest, FirstUpdateWritesTheDefaultsAndTheChange) {
  const fs::path path = dir_ / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->Update([](Config& c) { return addUser(c, "alice", "admin"); }).ok());
  EXPECT_EQ(ReadWhole(path),
            R"({
  "listen": "127.0.0.1:8480",
  "data_dir": "data",
  "trust_proxy": false,
  "cookie_secure": false,
  "poll_seconds": 10,
  "chat_seconds": 3,
  "servers": null,
  "users": [
    {
      "name": "alice",
      "role": "admin",
      "hash": "pbkdf2$1$$AA"
    }
  ],
  "tokens": null,
  "jobs": null,
  "macros": null,
  "notify": null,
  "welcome": {
    "enabled": false,
    "message": "Welcome to {server}, {name}! {players} online."
  },
  "chat_filter": {
    "enabled": false,
    "words": null,
    "action": "warn",
    "strikes": 3,
    "ban_minutes": 60
  }
}
)");
  // The file holds the users' password hashes, so only its owner may read or write it.
  EXPECT_EQ(FileMode(path), 0600);
  EXPECT_TRUE(holder->Exists());
  // The write goes by way of this name, as FailedWriteLeavesOldFileAndMemory relies on; after a
  // success it has to be gone.
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

// Loading accepts a path whose directories do not exist, and the first Update makes all of them.
// The directories may be listed by others, while the file keeps its narrower mode.
TEST_F(HolderTest, UpdateCreatesMissingDirectories) {
  const fs::path path = dir_ / "a" / "b" / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->Update([](Config& c) { return addUser(c, "alice"); }).ok());
  EXPECT_EQ(FileMode(dir_ / "a"), 0755);
  EXPECT_EQ(FileMode(dir_ / "a" / "b"), 0755);
  EXPECT_EQ(FileMode(path), 0600);
  const std::string text = ReadWhole(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 5), "{\n  \"");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no set order, so they are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tw.json", "tw.json.lock"}))
      << "no .tmp file is left behind; the lock file stays";
}

TEST_F(HolderTest, RelativePathInWorkingDirectory) {
  // A bare file name has "." as its directory; nothing else is created.
  struct Chdir {
    // The initializer runs before the body, so `from` holds the old directory by the time the
    // current one changes.
    explicit Chdir(const fs::path& to) : from(fs::current_path()) { fs::current_path(to); }
    // The working directory belongs to the whole process. Restoring it in the destructor also
    // covers the early return of a failed ASSERT, which would otherwise leave later tests in a
    // deleted directory.
    ~Chdir() { fs::current_path(from); }
    fs::path from;
  };
  {
    Chdir in(dir_);
    auto holder = load("tw.json");
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(holder->Update([](Config& c) { return addUser(c, "alice"); }).ok());
  }
  EXPECT_EQ(FileMode(dir_ / "tw.json"), 0600);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tw.json", "tw.json.lock"}));
}

// Update fills in defaults after the change has run, just as a load does. The server without a
// port gets 27020 and takes its id "a" as name, and the macro with an empty role gets "admin".
TEST_F(HolderTest, UpdateAppliesDefaultsAndIsVisibleAfterReload) {
  const fs::path path = dir_ / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder
                  ->Update([](Config& c) {
                    c.servers.push_back(Server{.id = "a", .host = "h"});
                    c.macros.push_back(Macro{"m", {"SaveWorld"}, ""});
                    // Zero counts as unset, so this comes back as 10 and not as an error.
                    c.poll_seconds = 0;
                    return Status();
                  })
                  .ok());
  Config now = holder->Get();
  EXPECT_EQ(now.servers[0].rcon_port, 27020);
  EXPECT_EQ(now.servers[0].name, "a");
  EXPECT_EQ(now.macros[0].role, "admin");
  EXPECT_EQ(now.poll_seconds, 10);
  auto again = load(path);
  ASSERT_NE(again, nullptr);
  // Memory and file have to agree on the filled-in values too; otherwise a restart would change
  // the running configuration.
  EXPECT_EQ(again->Get(), now);
}

TEST_F(HolderTest, CopiesAreIndependent) {
  const fs::path path = dir_ / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->Update([](Config& c) { return addUser(c, "alice"); }).ok());
  // The edits below add an element, change an element in place and change a nested string, so a
  // copy that shared any of these with the holder would show up in `fresh`.
  Config copy = holder->Get();
  copy.users.push_back(User{"mallory", "admin", "x"});
  copy.users[0].role = "admin";
  copy.welcome.message = "changed";
  Config fresh = holder->Get();
  ASSERT_EQ(fresh.users.size(), 1u);
  EXPECT_EQ(fresh.users[0].role, "viewer");
  EXPECT_EQ(fresh.welcome.message, defaults().welcome.message);
}

TEST_F(HolderTest, SnapshotsStayAsTheyWereTaken) {
  const fs::path path = dir_ / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->Update([](Config& c) { return addUser(c, "alice"); }).ok());
  // Holding the pointer keeps this record alive across later updates, so a reader can go on using
  // it without a lock.
  const std::shared_ptr<const Config> before = holder->Snapshot();
  EXPECT_EQ(*before, holder->Get());
  // Readers share one record until the next change.
  EXPECT_EQ(holder->Snapshot(), before);

  ASSERT_TRUE(holder->Update([](Config& c) { return addUser(c, "bob"); }).ok());
  // The old snapshot still has one user while the new one has two: Update puts a new record in
  // place and does not edit the one that readers share.
  ASSERT_EQ(before->users.size(), 1u);
  const std::shared_ptr<const Config> after = holder->Snapshot();
  ASSERT_EQ(after->users.size(), 2u);
  EXPECT_EQ(*after, holder->Get());

  // A rejected change leaves the current snapshot in place.
  EXPECT_FALSE(holder->Update([](Config&) { return Error("no"); }).ok());
  // This compares pointers, not contents: after a rejected change readers still get the very same
  // record.
  EXPECT_EQ(holder->Snapshot(), after);
}

TEST_F(HolderTest, RejectedUpdatesChangeNothing) {
  const fs::path path = dir_ / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder
                  ->Update([](Config& c) {
                    c.servers.push_back(Server{.id = "a", .host = "h"});
                    return Status();
                  })
                  .ok());
  const std::string file_before = ReadWhole(path);
  const Config before = holder->Get();

  struct Case {
    std::string name;
    std::function<Status(Config&)> change;
    std::string error;
  };
  // The two cases fail at different steps. In the first the change succeeds and its result is
  // refused by the check; in the second the change itself gives up after it has already edited the
  // configuration.
  const Case cases[] = {
      {"invalid result",
       [](Config& c) {
         // This user is valid by itself, but a change is taken whole or not at all, so it is
         // dropped along with the second server.
         c.users.push_back(User{"bob", "admin", "h"});
         c.servers.push_back(Server{.id = "a", .host = "h2"});
         return Status();
       },
       "server id \"a\" is used twice"},
      {"failing change after edits",
       [](Config& c) {
         // These edits reach only the working copy handed to the change, which is thrown away when
         // an error is returned.
         c.servers.clear();
         c.listen = ":1";
         return Status(Status::Code::kNotFound, "no such thing");
       },
       "no such thing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = holder->Update(c.change);
    // The message is the bare text here. When a file is loaded, the same complaint comes with the
    // path in front.
    EXPECT_EQ(st.message(), c.error);
    EXPECT_EQ(holder->Get(), before);
    EXPECT_EQ(ReadWhole(path), file_before);
  }
  // The change's own error comes back unchanged, code included.
  EXPECT_TRUE(
      holder->Update([](Config&) { return Status(Status::Code::kNotFound, "x"); }).IsNotFound());
}

// Memory may change only once the file has been written. In the other order a failed write would
// leave the program running on settings that are gone after a restart.
TEST_F(HolderTest, FailedWriteLeavesOldFileAndMemory) {
  const fs::path path = dir_ / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->Update([](Config& c) { return addUser(c, "alice"); }).ok());
  const std::string file_before = ReadWhole(path);
  const Config before = holder->Get();

  // A directory where the temporary file has to go makes the write fail.
  fs::create_directory(path.string() + ".tmp");
  Status st = holder->Update([](Config& c) { return addUser(c, "bob"); });
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(holder->Get(), before);
  EXPECT_EQ(ReadWhole(path), file_before);
  fs::remove(path.string() + ".tmp");

  // Once the obstacle is gone the same change goes through.
  EXPECT_TRUE(holder->Update([](Config& c) { return addUser(c, "bob"); }).ok());
  // Alice and bob make two. Had the failed attempt stayed in memory, bob would be there twice and
  // the count would be three.
  EXPECT_EQ(holder->Get().users.size(), 2u);
}

TEST_F(HolderTest, WriteFailsWhenDirectoryCannotBeMade) {
  // A regular file appears where the directory should be made: making the
  // directory fails quietly and the write reports the problem.
  const fs::path path = dir_ / "sub" / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);
  // Put there only after the load, so that the holder has started from a plain missing file and
  // the obstacle is first met by Update.
  WriteWhole(dir_ / "sub", "x");
  Status st = holder->Update([](Config& c) { return addUser(c, "alice"); });
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("tw.json"), std::string::npos) << st.message();
  EXPECT_EQ(holder->Get(), defaults());
  EXPECT_EQ(ReadWhole(dir_ / "sub"), "x");
}

// Many writers at once, each appending users, with readers alongside: no
// update is lost, and no reader sees a configuration the file does not have.
class HolderConcurrencyTest : public HolderTest {};

TEST_F(HolderConcurrencyTest, ConcurrentUpdatesLoseNothing) {
  constexpr int kWriters = 8;
  constexpr int kUpdatesEach = 12;
  const fs::path path = dir_ / "tw.json";
  auto holder = load(path);
  ASSERT_NE(holder, nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // A std::jthread joins in its destructor. The readers are declared outside the block below and
  // the writers inside it, so the block's end waits for the writers while the readers are still
  // running.
  std::vector<std::jthread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      size_t last = 0;
      while (!done.load()) {
        // Memory is read before the file, and the order matters. If five users are seen here, the
        // file must already hold five or more, because an update is written before it is shown;
        // six is fine, as another writer may have come in between.
        Config cfg = holder->Get();
        // Users only ever get added, and what a reader sees is already on disk.
        if (cfg.users.size() < last) ++failures;
        last = cfg.users.size();
        if (last > 0) {
          // A load that fails counts as a failure too, so a reader may never meet a file that is
          // only half written.
          auto on_disk = Holder::Load(path.string());
          if (!on_disk || (*on_disk)->Get().users.size() < last) ++failures;
        }
      }
    });
  }
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      // The writer's number is captured by value because the loop goes on changing `w` while the
      // thread runs.
      writers.emplace_back([&, w] {
        for (int i = 0; i < kUpdatesEach; ++i) {
          Status st =
              holder->Update([&](Config& c) { return addUser(c, fmt::format("w{}-{}", w, i)); });
          if (!st.ok()) {
            ++failures;
            ADD_FAILURE() << st.message();
          }
        }
      });
    }
  }
  // All writers have been joined by now. Set earlier, the flag could end the readers before the
  // last updates.
  done = true;
  // Destroying the threads joins them, so the failure count read next is final.
  readers.clear();

  EXPECT_EQ(failures.load(), 0);
  Config final_cfg = holder->Get();
  // Eight writers with twelve updates each make 96 users; a lost update would leave fewer.
  ASSERT_EQ(final_cfg.users.size(), size_t{kWriters * kUpdatesEach});
  // Each writer's users are present, in the order that writer added them.
  for (int w = 0; w < kWriters; ++w) {
    // Counts up only when the expected name turns up, so order matters as well as presence. With
    // w3-0, w3-2, w3-1 in the list it would stop at 2, since w3-2 went by before it was due.
    int next = 0;
    for (const auto& u : final_cfg.users) {
      if (u.name == fmt::format("w{}-{}", w, next)) ++next;
    }
    EXPECT_EQ(next, kUpdatesEach) << "writer " << w;
  }
  auto reloaded = load(path);
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->Get(), final_cfg);
}

// Another process's changes to the file: a second holder on the same path
// stands in for the user and token commands.
class HolderOutsideChangeTest : public HolderTest {
 protected:
  // Every test of this fixture starts with a file on disk that holds alice, and with `ours_` up to
  // date with it. A fatal failure here keeps the test body from running.
  void SetUp() override {
    ours_ = load(path_);
    ASSERT_NE(ours_, nullptr);
    ASSERT_TRUE(ours_->Update([](Config& c) { return addUser(c, "alice", "admin"); }).ok());
  }

  // A change made through a holder of its own, as another process makes it.
  void changeOutside(const std::function<Status(Config&)>& change) {
    // A new holder is loaded for each change, so it starts from what the file holds now and shares
    // no memory with `ours_`.
    auto theirs = load(path_);
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(theirs->Update(change).ok());
  }

  // Gives the user names in the order of the file, so a test can compare who is there without the
  // roles and hashes.
  static std::vector<std::string> names(const Config& cfg) {
    std::vector<std::string> out;
    for (const User& u : cfg.users) out.push_back(u.name);
    return out;
  }

  // Can be built from dir_ because the base class is constructed before the members of this one.
  const fs::path path_ = dir_ / "tw.json";
  std::unique_ptr<Holder> ours_;
};

TEST_F(HolderOutsideChangeTest, RereadTakesInANewerFileOnce) {
  auto same = ours_->Reread();
  ASSERT_TRUE(same.ok()) << same.error().message();
  // Update has to remember the version it wrote. Without that a watcher would take each of the
  // program's own changes for somebody else's.
  EXPECT_FALSE(*same) << "its own write is no outside change";

  changeOutside([](Config& c) { return addUser(c, "bob"); });
  auto changed = ours_->Reread();
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(names(ours_->Get()), (std::vector<std::string>{"alice", "bob"}));
  auto again = ours_->Reread();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);

  // An edit in place, as an editor makes it, counts as well.
  std::string text = ReadWhole(path_);
  const size_t at = text.find("\"poll_seconds\": 10");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, std::string("\"poll_seconds\": 10").size(), "\"poll_seconds\": 7");
  // Opening for both reading and writing keeps the file's old content, so this overwrites it in
  // place. "7" is one character shorter than "10", so the old last byte, a line break, stays
  // behind the new text, and blanks at the end are accepted. The temporary stream is closed at the
  // end of the statement, before the file is read again.
  std::ofstream(path_, std::ios::in | std::ios::out | std::ios::binary) << text;
  changed = ours_->Reread();
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(ours_->Get().poll_seconds, 7);
}

TEST_F(HolderOutsideChangeTest, AnUpdateAppliesToTheNewerFile) {
  changeOutside([](Config& c) {
    c.tokens.push_back(Token{"ci", "viewer", "digest"});
    return Status();
  });
  // `ours_` has not reread the file and knows nothing of the token. Update therefore has to start
  // from the file and not from its own memory, or writing would wipe out the outside change.
  ASSERT_TRUE(ours_
                  ->Update([](Config& c) {
                    c.welcome.message = "hi";
                    return Status();
                  })
                  .ok());
  auto on_disk = load(path_);
  ASSERT_NE(on_disk, nullptr);
  const Config cfg = on_disk->Get();
  ASSERT_EQ(cfg.tokens.size(), 1u) << "the outside change is kept";
  EXPECT_EQ(cfg.tokens[0].name, "ci");
  EXPECT_EQ(cfg.welcome.message, "hi");
  EXPECT_EQ(ours_->Get(), cfg);
  // The watcher still learns that the configuration came from outside.
  auto reread = ours_->Reread();
  ASSERT_TRUE(reread.ok());
  // The update above has already taken the token in, so this answer reports the change and loads
  // nothing new. It is given once; the next call says false.
  EXPECT_TRUE(*reread);
  reread = ours_->Reread();
  ASSERT_TRUE(reread.ok());
  EXPECT_FALSE(*reread);
}

TEST_F(HolderOutsideChangeTest, ABrokenFileIsReportedOnceAndNeverWrittenOver) {
  const Config running = ours_->Get();
  WriteWhole(path_, "{\"users\": [");
  auto broken = ours_->Reread();
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with(path_.string() + ": "))
      << broken.error().message();
  EXPECT_EQ(ours_->Get(), running);
  auto quiet = ours_->Reread();
  ASSERT_TRUE(quiet.ok()) << "the same version is reported once";
  EXPECT_FALSE(*quiet);

  // An update refuses to replace what it could not read.
  Status st = ours_->Update([](Config& c) { return addUser(c, "carol"); });
  // The quiet answer from Reread does not mean that the file was accepted. Update meets the same
  // broken text and fails, as writing would destroy whatever somebody is in the middle of editing.
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(st.message().starts_with(path_.string() + ": ")) << st.message();
  EXPECT_EQ(ReadWhole(path_), "{\"users\": [");
  EXPECT_EQ(ours_->Get(), running);

  // An invalid file is refused the same way; a good one is taken in.
  WriteWhole(path_, R"({"servers": [{"id": "a", "host": "h"}, {"id": "a", "host": "h"}]})");
  // Reported although the last failure was kept quiet, because the file is now another version.
  // Reporting once goes by version, not by file.
  auto invalid = ours_->Reread();
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message(), path_.string() + ": server id \"a\" is used twice");
  WriteWhole(path_, R"({"users": [{"name": "dave", "role": "admin", "hash": "h"}]})");
  auto fixed = ours_->Reread();
  ASSERT_TRUE(fixed.ok()) << fixed.error().message();
  EXPECT_TRUE(*fixed);
  // Alice is gone: a newer file replaces the running configuration as a whole and is not merged
  // with it.
  EXPECT_EQ(names(ours_->Get()), std::vector<std::string>{"dave"});
}

// Runs `fn` on a thread of its own; true when it ends within a bound far
// longer than it takes. A call stuck opening a FIFO at `fifo` for reading is
// set free by opening it for writing, so that a failing test still ends.
bool endsSoon(const std::function<void()>& fn, const fs::path& fifo) {
  constexpr std::chrono::seconds kBound{10};
  // The future of a packaged task does not wait in its destructor, unlike one from std::async, so
  // the wait below can really run out of time.
  std::packaged_task<void()> task(fn);
  std::future<void> done = task.get_future();
  // Joined on both ways out, so `fn` has ended when this function returns and what it wrote may be
  // read by the caller. After a timeout the call has to be set free first, or the join would hang.
  std::jthread runner(std::move(task));
  if (done.wait_for(kBound) == std::future_status::ready) return true;
#ifndef _WIN32
  // With O_NONBLOCK the open succeeds if a reader is waiting, which frees it, and fails at once if
  // there is none. Without the flag this thread could get stuck in turn.
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
#endif
  return false;
}

TEST_F(HolderOutsideChangeTest, WhatIsNoConfigurationFileIsRefusedAndAGoodOneLoadsLater) {
  const std::string good = ReadWhole(path_);
  // A configuration padded with blanks to `size` bytes.
  auto paddedTo = [&](size_t size) {
    // `size` is a parameter of the outer lambda and is gone when the inner one runs, so it is
    // captured by value. The subtraction needs `good` to be no longer than `size`.
    return [&, size] { WriteWhole(path_, good + std::string(size - good.size(), ' ')); };
  };
  struct Case {
    const char* name;
    std::function<void()> put;
    std::string error;  // "" for a file that loads
  };
  const std::string not_regular = "open " + path_.string() + ": not a regular file";
  const std::vector<Case> cases = {
#ifndef _WIN32
      // Opening a FIFO for reading would wait for a writer.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, not_regular},
      // Reading a device such as /dev/zero would never end.
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path_); }, not_regular},
#endif
      {"a folder", [&] { fs::create_directory(path_); }, not_regular},
      {"a file over the limit", paddedTo(kMaxConfigBytes + 1),
       fmt::format("read {}: larger than {} bytes", path_.string(), kMaxConfigBytes)},
      {"a file of just the limit", paddedTo(kMaxConfigBytes), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the last round left, a folder included. For a symbolic link it removes the
    // link itself and not what the link names.
    fs::remove_all(path_);
    // An ASSERT inside the lambda only returns from the lambda, so this wrapper is needed to stop
    // the test when the setup fails.
    ASSERT_NO_FATAL_FAILURE(c.put());
    Result<bool> reread = false;
    ASSERT_TRUE(endsSoon([&] { reread = ours_->Reread(); }, path_));
    if (c.error.empty()) {
      ASSERT_TRUE(reread.ok()) << reread.error().message();
      // The settings are the same as before and only blanks were added, yet it counts as a change:
      // the answer is about a new version of the file.
      EXPECT_TRUE(*reread);
      continue;
    }
    ASSERT_FALSE(reread.ok());
    EXPECT_EQ(reread.error().message(), c.error);
    // A change is refused too, without writing over what is there.
    const fs::file_type kind = fs::symlink_status(path_).type();
    Status update;
    ASSERT_TRUE(endsSoon(
        [&] { update = ours_->Update([](Config& cfg) { return addUser(cfg, "x"); }); }, path_));
    EXPECT_EQ(update.message(), c.error);
    EXPECT_EQ(fs::symlink_status(path_).type(), kind);
    EXPECT_EQ(names(ours_->Get()), std::vector<std::string>{"alice"});

    // A configuration file again is taken in.
    fs::remove_all(path_);
    // `good` alone holds the configuration already running, so bob is added to give Reread a
    // difference in content that can be checked.
    WriteWhole(path_, good);
    changeOutside([](Config& c) { return addUser(c, "bob"); });
    auto mended = ours_->Reread();
    ASSERT_TRUE(mended.ok()) << mended.error().message();
    EXPECT_TRUE(*mended);
    EXPECT_EQ(names(ours_->Get()), (std::vector<std::string>{"alice", "bob"}));
    // Takes bob out again so that the next case starts with alice alone, which the check after its
    // refused update expects.
    ASSERT_TRUE(ours_
                    ->Update([](Config& c) {
                      c.users.pop_back();
                      return Status();
                    })
                    .ok());
  }
}

TEST_F(HolderTest, ASymlinkedConfigurationStaysALinkAndItsTargetTakesTheChange) {
  const fs::path real_dir = dir_ / "real";
  fs::create_directory(real_dir);
  const fs::path target = real_dir / "tw.json";
  struct Case {
    const char* name;
    // The first link is the path that the holder is given; a further one is the next step on the
    // way to the target.
    std::vector<std::pair<fs::path, fs::path>> links;  // link, what it names
    bool target_exists;
  };
  const Case cases[] = {
      {"a relative link", {{dir_ / "tw.json", "real/tw.json"}}, true},
      {"an absolute link", {{dir_ / "tw.json", target}}, true},
      {"a chain of two links", {{dir_ / "tw.json", "hop.json"}, {dir_ / "hop.json", target}}, true},
      {"a link to a file not made yet", {{dir_ / "tw.json", "real/tw.json"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts without links or target. Removing a link leaves its target alone, and a
    // name that is not there is no error.
    fs::remove(dir_ / "tw.json");
    fs::remove(dir_ / "hop.json");
    fs::remove(target);
    if (c.target_exists) {
      // Written through the target's own path, so the file is there before any link is made.
      auto seed = load(target);
      ASSERT_NE(seed, nullptr);
      ASSERT_TRUE(seed->Update([](Config& cfg) { return addUser(cfg, "alice", "admin"); }).ok());
    }
    std::error_code ec;
    for (const auto& [link, to] : c.links) fs::create_symlink(to, link, ec);
    // Where links cannot be made, the whole test is skipped and not failed.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    const fs::path path = c.links.front().first;

    auto holder = load(path);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(holder->Update([](Config& cfg) { return addUser(cfg, "bob"); }).ok());
    for (const auto& [link, to] : c.links) {
      // Renaming a new file over the configured path would turn the link into a regular file and
      // leave the target with the old settings. The holder has to follow the links first and
      // replace the file at their end.
      EXPECT_TRUE(fs::is_symlink(link)) << link;
      EXPECT_EQ(fs::read_symlink(link), to);
    }
    auto reloaded = load(target);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->Get(), holder->Get());
    EXPECT_EQ(reloaded->Get().users.back().name, "bob");
    // Both directories are checked, the link's and the target's, as a temporary file could be left
    // in either.
    EXPECT_FALSE(fs::exists(dir_ / "tw.json.tmp"));
    EXPECT_FALSE(fs::exists(real_dir / "tw.json.tmp"));
    // Its own write is no outside change, and a second one goes through.
    auto reread = holder->Reread();
    ASSERT_TRUE(reread.ok()) << reread.error().message();
    EXPECT_FALSE(*reread);
    ASSERT_TRUE(holder->Update([](Config& cfg) { return addUser(cfg, "carol"); }).ok());
    EXPECT_TRUE(fs::is_symlink(path));
  }
}

TEST_F(HolderOutsideChangeTest, AMissingFileKeepsTheRunningConfiguration) {
  const Config running = ours_->Get();
  fs::remove(path_);
  // Unlike a broken file, a missing one is neither an error nor a change, so the program goes on
  // with what it has.
  auto reread = ours_->Reread();
  ASSERT_TRUE(reread.ok()) << reread.error().message();
  EXPECT_FALSE(*reread);
  EXPECT_EQ(ours_->Get(), running);
  // The next update writes it back, with the change.
  ASSERT_TRUE(ours_->Update([](Config& c) { return addUser(c, "bob"); }).ok());
  auto on_disk = load(path_);
  ASSERT_NE(on_disk, nullptr);
  EXPECT_EQ(names(on_disk->Get()), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(HolderConcurrencyTest, WritersWithHoldersOfTheirOwnLoseNothing) {
  // One holder per writer, as one per process: only the lock file keeps
  // their read-change-writes apart.
  constexpr int kWriters = 4;
  constexpr int kUpdatesEach = 10;
  const fs::path path = dir_ / "tw.json";
  // All holders are loaded before the first write, so each starts without users. An update that
  // relied on its holder's memory would drop what the others had added.
  std::vector<std::unique_ptr<Holder>> holders;
  for (int w = 0; w < kWriters; ++w) {
    holders.push_back(load(path));
    ASSERT_NE(holders.back(), nullptr);
  }
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kUpdatesEach; ++i) {
          Status st = holders[w]->Update(
              [&](Config& c) { return addUser(c, fmt::format("w{}-{}", w, i)); });
          if (!st.ok()) {
            ++failures;
            ADD_FAILURE() << st.message();
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  auto on_disk = load(path);
  ASSERT_NE(on_disk, nullptr);
  // Four writers with ten updates each make 40 users. The count is taken from the file, since each
  // holder knows only the state as of its own last update.
  EXPECT_EQ(on_disk->Get().users.size(), size_t{kWriters * kUpdatesEach});
}

}  // namespace
}  // namespace tw::config
