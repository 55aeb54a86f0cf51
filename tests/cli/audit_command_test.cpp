// The `audit verify` command of the built program, run as a child process
// against an audit trail written by AuditLog in a fresh data directory.

#include "cli/audit_command.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "manager/audit_log.h"
#include "support/programs.h"
#include "support/scratch.h"

namespace tw::cli {
namespace {

using tw::testing::ReadWhole;
using tw::testing::RunTidewatch;
using tw::testing::TempDir;
using tw::testing::WriteWhole;

// Every test starts with three entries already in the trail and with a configuration file that
// points the child process at it.
class AuditCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "data";
    config_ = (dir_.path() / "tidewatch.json").string();
    // The path goes into a JSON string, where the backslashes of a native Windows path would be
    // read as escapes; the generic form uses forward slashes.
    std::string data = data_.generic_string();
    WriteWhole(config_, R"({"data_dir": ")" + data + R"("})");
    auto log = manager::AuditLog::Open(data_, manager::kDefaultAuditDays, Clock::Real());
    ASSERT_TRUE(log.ok()) << log.error().message();
    for (const char* message :
         {"signed in from 192.0.2.7", "edited server settings", "kicked Bob"}) {
      ASSERT_TRUE((*log)->Append(manager::AuditEntry{.actor = "alice", .message = message}).ok());
    }
  }

  std::filesystem::path file() const { return data_ / manager::kAuditLogName; }

  TempDir dir_;
  std::filesystem::path data_;
  std::string config_;
};

TEST_F(AuditCommandTest, AnIntactChainCountsItsLines) {
  auto r = RunTidewatch({"audit", "verify", "-config", config_});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "audit.jsonl: 3 lines, chain intact\n");
}

TEST_F(AuditCommandTest, AnEditedLineIsNamed) {
  std::string text = ReadWhole(file());
  // Six letters replace six, so the lengths and line breaks stay as they were and only the content
  // of the second entry changes.
  text.replace(text.find("edited server"), 6, "EDITED");
  WriteWhole(file(), text);
  auto r = RunTidewatch({"audit", "verify", "-config", config_});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "audit.jsonl: line 3: it does not follow line 2 (line 2 was edited, or lines after it "
            "were removed)\n");
}

TEST_F(AuditCommandTest, AMissingTrailOrAWrongWordFails) {
  std::filesystem::remove(file());
  auto missing = RunTidewatch({"audit", "verify", "-config", config_});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("tidewatch: "), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("audit.jsonl"), std::string::npos) << missing.err;

  // Without the word verify the answer is the usage line and status 2.
  auto no_word = RunTidewatch({"audit"});
  EXPECT_EQ(no_word.exit_code, 2);
  EXPECT_EQ(no_word.err, "usage: tidewatch audit verify [-config PATH]\n");
  // The trail is still missing here, so the exact text also shows that the surplus word is
  // reported rather than the missing file.
  auto extra = RunTidewatch({"audit", "verify", "-config", config_, "more"});
  EXPECT_EQ(extra.exit_code, 1);
  EXPECT_EQ(extra.err, "tidewatch: audit verify takes no words after its options\n");
}

}  // namespace
}  // namespace tw::cli
