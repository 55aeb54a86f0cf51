// The service command's words as people type them, run on the built
// program: on Windows its usage, its refusals and the command line it
// registers; elsewhere the one answer that services are only on Windows.
// Nothing here reaches a service manager (service_windows_test.cpp does).

#include "cli/service_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/platform/service.h"
#include "support/programs.h"
#include "support/subprocess.h"

namespace tw::cli {
namespace {

using tw::testing::ProcessResult;
using tw::testing::RunTidewatch;

// The usage text as people see it, written out independently of the program.
const std::string kExpectedServiceUsage =
    R"(Usage of service:
  tidewatch service install [-config tidewatch.json]   make serve a Windows service that starts at boot
  tidewatch service uninstall                          stop the service and remove it
)";

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;  // Compared whole, or as the start when `err_is_start`.
  bool err_is_start = false;
};

void check(const Case& c) {
  std::string name;
  for (const auto& a : c.args) name += "[" + a + "]";
  SCOPED_TRACE(name);
  ProcessResult r = RunTidewatch(c.args);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, c.status);
  EXPECT_EQ(r.out, c.out);
  if (c.err_is_start) {
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  } else {
    EXPECT_EQ(r.err, c.err);
  }
}

// Where there is a service manager (Windows).
void checkWordsWithServiceManager() {
  const std::string missing =
      (std::filesystem::temp_directory_path() / "tw-no-such-folder" / "tidewatch.json")
          .lexically_normal()
          .string();
  const Case cases[] = {
      {{"service"}, 2, "", kExpectedServiceUsage},
      {{"service", "help"}, 0, kExpectedServiceUsage, ""},
      {{"service", "-h"}, 0, kExpectedServiceUsage, ""},
      {{"service", "--help"}, 0, kExpectedServiceUsage, ""},
      // Words match exactly, case included.
      {{"service", "Install"},
       2,
       "",
       "unknown service command \"Install\"\n\n" + kExpectedServiceUsage},
      {{"service", "start"},
       2,
       "",
       "unknown service command \"start\"\n\n" + kExpectedServiceUsage},
      {{"service", "install", "extra"}, 2, "", "unexpected argument \"extra\"\n", true},
      {{"service", "install", "-listen", "x"},
       2,
       "",
       "flag provided but not defined: -listen\n",
       true},
      {{"service", "uninstall", "-config", "x.json"},
       2,
       "",
       "flag provided but not defined: -config\n",
       true},
      {{"service", "uninstall", "now"}, 2, "", "unexpected argument \"now\"\n", true},
      // serve makes a missing file, never a missing folder: no service for it.
      {{"service", "install", "-config", missing},
       1,
       "",
       "tidewatch: no configuration at " + missing + " and its directory does not exist\n"},
      // Only the service control manager starts the service's own command.
      {{"service", "run"},
       1,
       "",
       "tidewatch: service run: not started by the service control manager; in a console, run "
       "tidewatch serve\n"},
  };
  for (const Case& c : cases) check(c);
}

// Where there is none (Linux, where systemd runs serve as it is).
void checkWordsWithoutServiceManager() {
  const std::string only =
      "service: only on Windows; on Linux run serve under systemd (see docs/deploy.md)\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"service"},
           {"service", "help"},
           {"service", "install"},
           {"service", "install", "-config", "/etc/tidewatch/tidewatch.json"},
           {"service", "uninstall"},
           {"service", "run"},
           {"service", "bogus"},
       }) {
    check({args, 2, "", only});
  }
}

TEST(ServiceCommandTest, Words) {
  if (platform::HasServiceManager()) {
    checkWordsWithServiceManager();
  } else {
    checkWordsWithoutServiceManager();
  }
}

TEST(ServiceCommandTest, TheServiceRunsServeWithTheAbsoluteConfigurationPath) {
  namespace fs = std::filesystem;
  const fs::path here = fs::current_path();
  struct Row {
    std::string given;
    fs::path config;
  };
  const Row rows[] = {
      {"tidewatch.json", here / "tidewatch.json"},
      {"conf/../tidewatch.json", here / "tidewatch.json"},
      {"./conf/main.json", here / "conf" / "main.json"},
      {(here / "abs.json").string(), here / "abs.json"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.given);
    const std::vector<std::string> expected = {"service", "run", "-config",
                                               r.config.lexically_normal().string()};
    EXPECT_EQ(ServiceArguments(r.given), expected);
  }
}

}  // namespace
}  // namespace tw::cli
