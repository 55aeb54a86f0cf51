/*
 * Checks the recovery codes from their making to their use: NewRecoveryCodes gives the readable
 * codes together with the salted digests to be stored, and MatchRecoveryCode finds the digest that
 * belongs to a typed code. The position found is what a caller needs to strike a code off, so the
 * tests follow it through an erase. Random codes are made afresh in each test, so only their form
 * and their relations are checked.
 */
#include "config/recovery_codes.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/json_record.h"

namespace tw::config {
namespace {

TEST(RecoveryCodesTest, TenGroupedCodesOfTheAlphabetStoredAsSaltedDigests) {
  auto made = NewRecoveryCodes();
  ASSERT_TRUE(made.ok()) << made.error().message();
  ASSERT_EQ(made->codes.size(), kRecoveryCodeCount);
  ASSERT_EQ(made->stored.digests.size(), kRecoveryCodeCount);
  std::set<std::string> distinct;
  for (const std::string& code : made->codes) {
    SCOPED_TRACE(code);
    // The one extra character is the dash at index 5, which the alphabet check below leaves out.
    ASSERT_EQ(code.size(), kRecoveryCodeLength + 1);
    EXPECT_EQ(code[5], '-');
    for (size_t i = 0; i < code.size(); ++i) {
      if (i != 5) EXPECT_NE(kRecoveryAlphabet.find(code[i]), std::string_view::npos);
    }
    distinct.insert(code);
  }
  EXPECT_EQ(distinct.size(), kRecoveryCodeCount);
  for (const std::string& digest : made->stored.digests) {
    EXPECT_EQ(digest.size(), 64u);
    for (const std::string& code : made->codes)
      EXPECT_EQ(digest.find(code.substr(0, 5)), std::string::npos);
  }
  // A second set has a salt of its own.
  auto other = NewRecoveryCodes();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->stored.salt, made->stored.salt);
}

TEST(RecoveryCodesTest, EachCodeMatchesItsOwnIndexHoweverItIsTyped) {
  auto made = NewRecoveryCodes();
  ASSERT_TRUE(made.ok());
  for (size_t i = 0; i < made->codes.size(); ++i) {
    const std::string& code = made->codes[i];
    // Starts again at index 6 to leave out the dash. Case, blanks and the place of the dash must
    // not matter when a code is typed.
    const std::string bare = code.substr(0, 5) + code.substr(6);
    std::string upper = code;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& typed :
         {code, bare, upper, " " + code.substr(0, 5) + " " + code.substr(6) + " ",
          bare.substr(0, 2) + "-" + bare.substr(2)}) {
      SCOPED_TRACE(typed);
      EXPECT_EQ(MatchRecoveryCode(made->stored, typed), i);
    }
  }
}

TEST(RecoveryCodesTest, WrongStruckOffAndMalformedCodesDoNotMatch) {
  auto made = NewRecoveryCodes();
  ASSERT_TRUE(made.ok());
  RecoveryCodes stored = made->stored;
  const std::string used = made->codes[3];
  ASSERT_EQ(MatchRecoveryCode(stored, used), 3u);
  // Erasing entry 3 uses that code up and moves the later digests: the code once at index 4 is now
  // found at 3. An index is therefore good only until the next erase.
  stored.digests.erase(stored.digests.begin() + 3);
  EXPECT_EQ(MatchRecoveryCode(stored, used), std::nullopt);
  // The codes after it moved up by one.
  EXPECT_EQ(MatchRecoveryCode(stored, made->codes[4]), 3u);

  std::string changed = made->codes[0];
  // Picks a letter that differs from the present one, whatever the random code starts with.
  changed[0] = changed[0] == 'a' ? 'b' : 'a';
  for (const std::string& typed : {changed, made->codes[0].substr(0, 9), made->codes[0] + "a",
                                   std::string(""), std::string("----- -----")}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(MatchRecoveryCode(stored, typed), std::nullopt);
  }
  // Another set's salt makes the same code another digest.
  auto other = NewRecoveryCodes();
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(MatchRecoveryCode(other->stored, made->codes[0]), std::nullopt);
  RecoveryCodes bad_salt = made->stored;
  // A salt that cannot be decoded gives no match, not an error.
  bad_salt.salt = "not base64!";
  EXPECT_EQ(MatchRecoveryCode(bad_salt, made->codes[0]), std::nullopt);
}

TEST(RecoveryCodesTest, StoredFormReadsBack) {
  auto made = NewRecoveryCodes();
  ASSERT_TRUE(made.ok());
  RecoveryCodes back;
  ASSERT_TRUE(json::Unmarshal(json::Marshal(made->stored), back).ok());
  EXPECT_EQ(back, made->stored);
  // Empty fields are left out of the stored form altogether.
  EXPECT_EQ(json::Marshal(RecoveryCodes{}), "{}");
}

}  // namespace
}  // namespace tw::config
