#include "base/platform/environment.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tw::platform {
namespace {

constexpr char kVariable[] = "TIDEWATCH_ENVIRONMENT_TEST";

TEST(EnvironmentTest, ReadsValuesAsUtf8) {
  // "é" four times (eight bytes), Cyrillic and a character outside the
  // Basic Multilingual Plane, and a value far longer than a first guess.
  const std::string values[] = {"plain", "\u00e9\u00e9\u00e9\u00e9",
                                "\u043f\u0430\u0440\u043e\u043b\u044c \U0001F600",
                                std::string(40000, 'v') + "\u00e9"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 20));
    testing::SetEnv(kVariable, value.c_str());
    EXPECT_EQ(GetEnv(kVariable), value);
  }
  testing::SetEnv(kVariable, nullptr);
  EXPECT_EQ(GetEnv(kVariable), std::nullopt);
}

}  // namespace
}  // namespace tw::platform
