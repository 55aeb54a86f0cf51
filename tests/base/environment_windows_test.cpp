// The environment on Windows: values set through the wide API, as a service
// manager or a Unicode shell sets them, come back as their UTF-8 bytes, not
// through the ANSI code page.

#include <windows.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/platform/environment.h"

namespace tw::platform {
namespace {

constexpr wchar_t kWideName[] = L"TIDEWATCH_WIDE_ENVIRONMENT_TEST";
constexpr char kName[] = "TIDEWATCH_WIDE_ENVIRONMENT_TEST";

TEST(EnvironmentWindowsTest, WideValuesComeBackAsUtf8) {
  struct Case {
    const wchar_t* wide;
    std::string utf8;
  };
  const Case cases[] = {
      {L"\u00e9\u00e9\u00e9\u00e9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      // Outside the ANSI code pages that show é: Cyrillic, a snowman and a
      // surrogate pair.
      {L"\u043f\u0430\u0440\u043e\u043b\u044c", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"},
      {L"\u2603 \U0001F600", "\xe2\x98\x83 \xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    ASSERT_TRUE(SetEnvironmentVariableW(kWideName, c.wide));
    EXPECT_EQ(GetEnv(kName), c.utf8);
  }
  // Set but empty is not unset.
  ASSERT_TRUE(SetEnvironmentVariableW(kWideName, L""));
  EXPECT_EQ(GetEnv(kName), "");
  ASSERT_TRUE(SetEnvironmentVariableW(kWideName, nullptr));
  EXPECT_EQ(GetEnv(kName), std::nullopt);
}

}  // namespace
}  // namespace tw::platform
