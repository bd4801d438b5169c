// The account rules: what makes a password and a user name acceptable. One definition for
// the account forms of the game (online/account_forms.h) and the server's account service
// (server/accounts.h), which links this folder's rules alone (library account_rules).
// Pure functions of their arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace core {

// A password has 6 to 128 characters (code points).
inline constexpr std::size_t kMinPasswordLength = 6;
inline constexpr std::size_t kMaxPasswordLength = 128;
// A user name has 3 to 15 characters, ASCII letters and digits only.
inline constexpr std::size_t kMinUsernameLength = 3;
inline constexpr std::size_t kMaxUsernameLength = 15;

// The characters (code points) of valid UTF-8 without control characters (C0, DEL, C1);
// nothing for any other text.
std::optional<std::size_t> CleanLength(std::string_view text);

enum class PasswordFault { None, TooShort, TooLong };
// The password rule. Text that is not valid UTF-8, or holds a control character, counts as
// too short.
PasswordFault CheckPassword(std::string_view password);

enum class UsernameFault { None, Length, Characters };
// The user-name rule: the length (in code points) first, then the characters.
UsernameFault CheckUsername(std::string_view name);
// Only ASCII letters and digits, and at least one of them.
bool UsernameCharactersAllowed(std::string_view name);

}  // namespace core
