/*
 * Checks the account rules for passwords and user names against tables of inputs and the fault
 * expected for each. Passwords are measured in characters and must have 6 to 128 of them. User
 * names must have 3 to 15, and a wrong length is told apart from a wrong character.
 */
#include "core/account_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::PasswordFault;
using core::UsernameFault;

TEST(AccountRules, PasswordsCountCharactersOfCleanText) {
  struct Case {
    std::string password;
    PasswordFault fault;
  };
  // Text with control characters or broken UTF-8 gives TooShort even when it is long enough:
  // "abc", \x01 and "def" make seven characters. Those literals are split because a hex escape
  // takes in all hex digits that follow, so "\x01def" would be read as one escape.
  const Case cases[] = {
      {"", PasswordFault::TooShort},
      {"12345", PasswordFault::TooShort},
      {"123456", PasswordFault::None},
      {"pässw", PasswordFault::TooShort},  // five characters, six bytes
      {"pässwö", PasswordFault::None},     // six characters
      {"abc\x01"
       "def",
       PasswordFault::TooShort},  // a control character
      {"abcdef\x7f", PasswordFault::TooShort},
      {"abc\xff"
       "defg",
       PasswordFault::TooShort},  // not UTF-8
      {"\xc0\xaf"
       "abcdef",
       PasswordFault::TooShort},  // an overlong form
      {std::string(128, 'a'), PasswordFault::None},
      {std::string(129, 'a'), PasswordFault::TooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(core::CheckPassword(c.password), c.fault) << c.password;
  // 128 characters of two bytes each are 256 bytes and still allowed.
  std::string wide;
  // Each "é" is two bytes in UTF-8, so a limit counted in bytes would refuse this text at half its
  // length.
  for (int i = 0; i < 128; ++i) wide += "é";
  EXPECT_EQ(core::CheckPassword(wide), PasswordFault::None);
  EXPECT_EQ(core::CheckPassword(wide + "é"), PasswordFault::TooLong);
}

TEST(AccountRules, UserNamesAreThreeToFifteenAsciiLettersAndDigits) {
  struct Case {
    const char* name;
    UsernameFault fault;
  };
  // "ab_c" and "abc\n" have an allowed length, so they can fail by their characters alone.
  const Case cases[] = {
      {"", UsernameFault::Length},
      {"ab", UsernameFault::Length},
      {"abc", UsernameFault::None},
      {"Abc123", UsernameFault::None},
      {"abcdefghijklmno", UsernameFault::None},  // 15
      {"abcdefghijklmnop", UsernameFault::Length},
      {"ab_c", UsernameFault::Characters},
      {"ab c", UsernameFault::Characters},
      {"zoë", UsernameFault::Characters},  // three characters, four bytes: the length passes
      {"abc\n", UsernameFault::Characters},
  };
  for (const Case& c : cases) EXPECT_EQ(core::CheckUsername(c.name), c.fault) << c.name;
}

}  // namespace
