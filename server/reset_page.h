// The password-reset mail and the small web page its link opens, in the game's nine
// languages (numbered as the game numbers them, English 0 to Arabic 8; any other number
// reads as English). The page is plain HTML with its own small style sheet: no scripts, no
// outside resources, labelled fields, the language and direction set on the document.
#pragma once

#include <string>

#include "server/mail.h"

namespace server {

enum class ResetPageState { Form, Done, Invalid, TooShort, TooLong, Mismatch };

Mail ResetMail(const std::string& to, const std::string& link, int language);
// The page for `state`; the form (also shown again with a message for the form's mistakes)
// posts `token` back to `action`.
std::string ResetPage(ResetPageState state, int language, const std::string& token, const std::string& action);

}  // namespace server
