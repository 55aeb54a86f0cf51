#include "manager/audit_log.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "support/manual_clock.h"
#include "support/scratch.h"

namespace tw::manager {
namespace {

using tw::testing::ManualClock;
using tw::testing::ReadWhole;
using tw::testing::TempDir;
using tw::testing::WriteWhole;

constexpr auto kDay = std::chrono::hours(24);

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    lines.push_back(text.substr(start, at - start));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class AuditLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto log = AuditLog::Open(dir_.path(), kDefaultAuditDays, clock_);
    ASSERT_TRUE(log.ok()) << log.error().message();
    log_ = std::move(*log);
  }

  // Appends `n` entries, one a minute, numbered in their message.
  void appendEntries(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(log_->Append(AuditEntry{.actor = "alice",
                                          .message = "entry " + std::to_string(i),
                                          .address = "192.0.2.7"})
                      .ok());
      clock_.Advance(std::chrono::minutes(1));
    }
  }

  AuditChain verify() {
    auto chain = AuditLog::Verify(path());
    EXPECT_TRUE(chain.ok()) << chain.error().message();
    return chain.ok() ? *chain : AuditChain{};
  }

  std::filesystem::path path() const { return dir_.path() / kAuditLogName; }

  TempDir dir_;
  ManualClock clock_;
  std::unique_ptr<AuditLog> log_;
};

TEST_F(AuditLogTest, EachLineCarriesTheHashOfTheLineBefore) {
  clock_.SetWall(WallTime(std::chrono::seconds(1'700'000'000)));
  ASSERT_TRUE(log_->Append(AuditEntry{.server = "ark-1",
                                      .actor = "alice",
                                      .message = "kicked Bob",
                                      .detail = "76561198000000001",
                                      .address = "192.0.2.7"})
                  .ok());
  ASSERT_TRUE(log_->Append(AuditEntry{.message = "failed sign-in"}).ok());
  const std::vector<std::string> lines = linesOf(ReadWhole(path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"time":")" + FormatRFC3339(clock_.Now()) +
                          R"(","server":"ark-1","actor":"alice","message":"kicked Bob",)"
                          R"("detail":"76561198000000001","address":"192.0.2.7","prev":")" +
                          std::string(kAuditChainStart) + R"("})");
  // sha256 of the first line, as `sha256sum` of it without its line feed gives.
  const AuditChain one_line = [&] {
    WriteWhole(dir_.path() / "first", lines[0] + "\n");
    auto c = AuditLog::Verify(dir_.path() / "first");
    return c.ok() ? *c : AuditChain{};
  }();
  EXPECT_NE(lines[1].find(R"("prev":")" + one_line.last_hash + R"("})"), std::string::npos)
      << lines[1];
  const AuditChain chain = verify();
  EXPECT_EQ(chain.lines, 2);
  EXPECT_EQ(chain.broken, "");
}

TEST_F(AuditLogTest, ABrokenChainIsNamedAtItsFirstBrokenLine) {
  appendEntries(5);
  const std::vector<std::string> good = linesOf(ReadWhole(path()));
  ASSERT_EQ(good.size(), 5u);
  std::vector<std::string> edited = good;
  edited[1].replace(edited[1].find("entry 1"), 7, "entry X");
  std::vector<std::string> deleted = good;
  deleted.erase(deleted.begin() + 2);
  std::vector<std::string> swapped = good;
  std::swap(swapped[2], swapped[3]);
  std::vector<std::string> first_gone(good.begin() + 1, good.end());
  std::vector<std::string> duplicated = good;
  duplicated.insert(duplicated.begin() + 2, good[1]);
  std::vector<std::string> no_prev = good;
  no_prev[3] = R"({"time":"2025-01-01T00:00:00Z","message":"x"})";
  std::vector<std::string> not_json = good;
  not_json[4] = "garbage";

  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string broken;
  };
  const Case cases[] = {
      {"edit", edited,
       "line 3: it does not follow line 2 (line 2 was edited, or lines after it were removed)"},
      {"deletion", deleted,
       "line 3: it does not follow line 2 (line 2 was edited, or lines after it were removed)"},
      {"reordering", swapped, "line 3: it follows line 4, which comes after it (lines were moved)"},
      {"first line gone", first_gone,
       "line 1: its prev is not the start of a chain (lines before it were removed)"},
      {"insertion", duplicated, "line 3: it follows line 1, not line 2 (lines were inserted)"},
      {"no prev", no_prev, "line 4: no prev hash"},
      {"not json", not_json, "line 5: not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWhole(path(), joined(c.lines));
    EXPECT_EQ(verify().broken, c.broken);
  }
}

TEST_F(AuditLogTest, ATornLastLineIsReportedAsSuchAndCutOffAtOpen) {
  appendEntries(3);
  const std::string whole = ReadWhole(path());
  const std::vector<std::string> lines = linesOf(whole);
  // A crash in the middle of writing the fourth line.
  WriteWhole(path(), whole + lines[2].substr(0, 30));
  EXPECT_EQ(verify().broken, "line 4: cut short, a write did not finish");
  EXPECT_EQ(verify().lines, 4);

  auto reopened = AuditLog::Open(dir_.path(), kDefaultAuditDays, clock_);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(ReadWhole(path()), whole);
  ASSERT_TRUE((*reopened)->Append(AuditEntry{.message = "after the crash"}).ok());
  const AuditChain chain = verify();
  EXPECT_EQ(chain.broken, "");
  EXPECT_EQ(chain.lines, 4);
}

TEST_F(AuditLogTest, ReopeningContinuesTheChain) {
  appendEntries(2);
  log_.reset();
  auto reopened = AuditLog::Open(dir_.path(), kDefaultAuditDays, clock_);
  ASSERT_TRUE(reopened.ok());
  ASSERT_TRUE((*reopened)->Append(AuditEntry{.message = "after a restart"}).ok());
  const AuditChain chain = verify();
  EXPECT_EQ(chain.broken, "");
  EXPECT_EQ(chain.lines, 3);
}

TEST_F(AuditLogTest, PruningKeepsTheRecentLinesAndAVerifiableChain) {
  auto log = AuditLog::Open(dir_.path(), 30, clock_);
  ASSERT_TRUE(log.ok());
  log_ = std::move(*log);
  appendEntries(3);  // old
  clock_.Advance(20 * kDay);
  appendEntries(2);  // recent
  const std::vector<std::string> before = linesOf(ReadWhole(path()));

  clock_.Advance(15 * kDay);  // the first three are now 35 days old
  ASSERT_TRUE(log_->Prune().ok());
  const std::vector<std::string> after = linesOf(ReadWhole(path()));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].rfind(R"({"continues":")", 0), 0u) << after[0];
  EXPECT_EQ(after[1], before[3]);
  EXPECT_EQ(after[2], before[4]);
  EXPECT_EQ(verify().broken, "");

  // Nothing more to drop: the file stays as it is.
  ASSERT_TRUE(log_->Prune().ok());
  EXPECT_EQ(linesOf(ReadWhole(path())), after);

  // Appends go on from the kept lines, and a second prune that drops them
  // all leaves a continuation that the next line follows.
  appendEntries(1);
  clock_.Advance(40 * kDay);
  ASSERT_TRUE(log_->Prune().ok());
  EXPECT_EQ(linesOf(ReadWhole(path())).size(), 1u);
  appendEntries(1);
  const AuditChain chain = verify();
  EXPECT_EQ(chain.broken, "");
  EXPECT_EQ(chain.lines, 2);

  // An edit of the line after the continuation is still caught.
  std::vector<std::string> lines = linesOf(ReadWhole(path()));
  lines[0].replace(lines[0].find("\"continues\":\"") + 13, 1, lines[0][14] == 'a' ? "b" : "a");
  WriteWhole(path(), joined(lines));
  EXPECT_EQ(
      verify().broken,
      "line 2: it does not follow line 1 (line 1 was edited, or lines after it were removed)");
}

TEST_F(AuditLogTest, AMissingFileIsAnErrorAndAnEmptyOneAnIntactChain) {
  EXPECT_TRUE(AuditLog::Verify(path()).error().IsNotFound());
  WriteWhole(path(), "");
  const AuditChain chain = verify();
  EXPECT_EQ(chain.lines, 0);
  EXPECT_EQ(chain.broken, "");
  EXPECT_EQ(chain.last_hash, kAuditChainStart);
}

}  // namespace
}  // namespace tw::manager
