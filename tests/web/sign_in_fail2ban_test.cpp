// The fail2ban filter of packaging/fail2ban against the failed sign-in line
// in the exact forms Tidewatch's log writes it, checked by fail2ban's own
// fail2ban-regex. Skipped where fail2ban is not installed (it is in the
// development packages of scripts/deps.sh).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/quote.h"
#include "support/scratch.h"
#include "support/subprocess.h"

namespace tw::web {
namespace {

const std::filesystem::path kFail2banRegex = "/usr/bin/fail2ban-regex";
const std::filesystem::path kFilter = TW_SOURCE_DIR "/packaging/fail2ban/filter.d/tidewatch.conf";

// The line the web layer logs for a failed sign-in.
std::string failedSignIn(const std::string& name, const std::string& address) {
  return fmt::format("sign-in failed for user {} from {}", Quote(name), address);
}

// The addresses fail2ban-regex finds in `lines`, one per matching line.
std::vector<std::string> bannedAddresses(const std::vector<std::string>& lines) {
  tw::testing::TempDir dir;
  std::string text;
  for (const std::string& l : lines) text += l;
  tw::testing::WriteWhole(dir.path() / "tidewatch.log", text);
  auto r = tw::testing::RunProcess(
      kFail2banRegex.string(),
      {"-o", "ip", (dir.path() / "tidewatch.log").string(), kFilter.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> found;
  size_t start = 0;
  for (size_t at; (at = r.out.find('\n', start)) != std::string::npos; start = at + 1) {
    found.push_back(r.out.substr(start, at - start));
  }
  return found;
}

class Fail2banFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // fail2ban runs on Linux only; under wine the path would name the
    // Linux program, which a Windows process cannot start.
    GTEST_SKIP() << "fail2ban is a Linux program";
#endif
    if (!std::filesystem::exists(kFail2banRegex)) {
      GTEST_SKIP() << "fail2ban-regex is not installed (scripts/deps.sh dev installs fail2ban)";
    }
  }
  const WallTime now_ =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
};

TEST_F(Fail2banFilterTest, TheLogFileFormMatchesFailedSignInsOnly) {
  const bool file_form = false;
  const std::vector<std::string> lines = {
      FormatLogLine(LogLevel::kWarn, failedSignIn("alice", "192.0.2.7"), file_form, now_),
      FormatLogLine(LogLevel::kWarn, failedSignIn("bob", "2001:db8::5"), file_form, now_),
      // A name made to look like another address stays inside its quotes.
      FormatLogLine(LogLevel::kWarn, failedSignIn("x\" from 198.51.100.1", "192.0.2.8"), file_form,
                    now_),
      FormatLogLine(LogLevel::kWarn, failedSignIn("x\\", "192.0.2.9"), file_form, now_),
      FormatLogLine(LogLevel::kInfo, "signed in from 192.0.2.10", file_form, now_),
      FormatLogLine(LogLevel::kWarn, failedSignIn("eve", "192.0.2.11") + " and more", file_form,
                    now_),
  };
  EXPECT_EQ(bannedAddresses(lines),
            (std::vector<std::string>{"192.0.2.7", "2001:db8::5", "192.0.2.8", "192.0.2.9"}));
}

TEST_F(Fail2banFilterTest, TheJournalFormMatchesTheMessageAlone) {
  // journald takes the "<4>" priority off and keeps the message as the
  // entry's MESSAGE, the text fail2ban's systemd backend matches.
  const std::string journal_line =
      FormatLogLine(LogLevel::kWarn, failedSignIn("alice", "192.0.2.7"), true, now_);
  ASSERT_EQ(journal_line.substr(0, 3), "<4>");
  EXPECT_EQ(bannedAddresses({journal_line.substr(3)}), (std::vector<std::string>{"192.0.2.7"}));
}

}  // namespace
}  // namespace tw::web
