#include "base/random_bytes.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(RandomBytesTest, GivesTheLengthAskedFreshEachTime) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{32}, size_t{4096}}) {
    SCOPED_TRACE(n);
    auto got = RandomBytes(n);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->size(), n);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto got = RandomBytes(16);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(seen.insert(*got).second) << "repeated bytes";
  }
}

TEST(RandomBytesTest, FillsEveryByte) {
  // A buffer left partly unwritten would keep its zero bytes; 4096 random
  // bytes hold a zero about 16 times.
  auto got = RandomBytes(4096);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_LT(std::count(got->begin(), got->end(), '\0'), 64);
}

}  // namespace
}  // namespace tw
