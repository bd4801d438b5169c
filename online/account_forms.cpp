/*
 * Holds the logic of four account forms: checks on typed text, the error line, and the start of
 * the account operation. A form copies its fields, runs the matching Check function, and either
 * shows a localized message or starts a routine. Sign-in, register and password reset get that
 * routine from ProfileManager, while the user-name form runs its own against DataManager. Showing
 * a message also records the field texts in FieldEdits; Update compares them later and clears the
 * message after an edit. The forms become usable by name through a registration that runs during
 * static initialization.
 */
#include "online/account_forms.h"

// Must stand before pcre2.h is included: the header uses it to map the plain function names to the
// 8-bit library, which fits text held as UTF-8 bytes in std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/coordinator.h"
#include "core/events.h"
#include "core/presentation.h"
#include "engine/scene.h"
#include "engine/text_input.h"
#include "engine/world.h"
#include "online/accounts.h"
#include "online/backend_client.h"

namespace online {

namespace {

// A compiled pattern, matched against whole texts. Compiled once; each match gets its own
// match data, so one pattern serves any thread.
class Pattern {
 public:
  // Throws std::logic_error with PCRE2's own message when the source does not compile. The
  // patterns below are function-local statics, so such an error surfaces at the first match rather
  // than at program start.
  Pattern(const std::string& source, uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.c_str()), source.size(), options, &error, &offset, nullptr);
    if (!code_) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      throw std::logic_error("pattern " + source + " does not compile: " + reinterpret_cast<char*>(message));
    }
  }
  ~Pattern() { pcre2_code_free(code_); }
  // The object owns the compiled code and frees it in its destructor, so a copy would free it
  // twice.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool Matches(std::string_view text) const {
    // Released by the deleter on each way out. Creating it from the pattern gives it room for all
    // of the pattern's groups.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    // Invalid UTF-8 gives an error code, which counts as no match.
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(), nullptr);
    // No match is a negative code just like an error, so failures of the matcher also read as
    // "does not match" and are not reported.
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

// A word character: a letter or decimal digit of any script, a combining mark (so "e"
// followed by U+0301 is a word) or a connector punctuation mark (the underscore, U+203F).
// PCRE2's own \w, even with UCP, knows only letters, digits and the underscore.
constexpr const char* kWord = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

const Pattern& EmailPattern() {
  static const Pattern p(std::string("^([") + kWord + "\\.\\-]+)@([" + kWord + "\\-]+)((\\.([" + kWord + "]){2,3})+)$",
                         PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY);
  return p;
}

// PCRE2_DOLLAR_ENDONLY matters here as in the address pattern: without it "$" would also match
// before a final newline, and "ann\n" would pass.
const Pattern& UsernamePattern() {
  static const Pattern p("^([a-zA-Z0-9]+)$", PCRE2_DOLLAR_ENDONLY);
  return p;
}

// Length limits count code points, not bytes: a precomposed "é" is two bytes in UTF-8 but counts
// as one.
size_t Characters(std::string_view text) { return engine::text_input::CodePoints(text); }

// A widget that is not set reads as empty text, so a form lacking its address field reports a
// missing address instead of crashing.
std::string TextOf(const engine::Ref<engine::Widget>& w) { return w ? w->text : std::string(); }

void Clear(const engine::Ref<engine::Widget>& w) {
  if (w) w->SetText("");
}

void Put(const engine::Ref<engine::Widget>& w, std::string text) {
  if (w) w->text = std::move(text);
}

// The forms call this only once their input has passed, so rejected input still gets its message
// in a scene without a ProfileManager.
ProfileManager& Profile() {
  ProfileManager* p = ProfileManager::instance.get();
  if (!p) throw std::logic_error("the scene has no ProfileManager");
  return *p;
}

}  // namespace

namespace {
// Keeps the order of the fields and turns a null widget into an empty string, so two snapshots can
// be compared position by position.
std::vector<std::string> TextsOf(std::initializer_list<const engine::Widget*> fields) {
  std::vector<std::string> out;
  for (const engine::Widget* f : fields) out.push_back(f ? f->text : std::string());
  return out;
}
}  // namespace

void FieldEdits::Mark(std::initializer_list<const engine::Widget*> fields) { marked_ = TextsOf(fields); }

bool FieldEdits::Changed(std::initializer_list<const engine::Widget*> fields) {
  if (!marked_ || TextsOf(fields) == *marked_) return false;
  marked_.reset();
  return true;
}

// Does nothing for a missing field, without a current world, or while the field's object or a
// parent is inactive, so panels must be activated before this is called.
void FocusField(const engine::Ref<engine::Widget>& field) {
  engine::Widget* w = field.get();
  engine::World* world = engine::World::Current();
  if (w && world && w->object().ActiveInHierarchy()) world->Focus(&w->object());
}

bool MatchesEmailPattern(std::string_view text) { return EmailPattern().Matches(text); }
bool MatchesUsernamePattern(std::string_view text) { return UsernamePattern().Matches(text); }

FormState CheckLogin(std::string_view email, std::string_view password) {
  if (email.empty()) return FormState::EnterEmail;
  if (!MatchesEmailPattern(email)) return FormState::InvalidEmail;
  if (password.empty()) return FormState::EnterPassword;
  // A short password cannot be right: treated as a wrong one without asking the service.
  return Characters(password) >= kMinPasswordLength ? FormState::Ok : FormState::UsernameOrPasswordWrong;
}

// Length is tested before the confirmation: "abc" against "abd" gives InvalidPassword, not
// PasswordDontMatch. The two passwords are compared byte by byte, so case and Unicode composition
// count.
FormState CheckRegister(std::string_view email, std::string_view password, std::string_view confirmation) {
  if (email.empty()) return FormState::EnterEmail;
  if (!MatchesEmailPattern(email)) return FormState::InvalidEmail;
  if (password.empty()) return FormState::EnterPassword;
  if (Characters(password) < kMinPasswordLength) return FormState::InvalidPassword;
  if (password != confirmation) return FormState::PasswordDontMatch;
  return FormState::Ok;
}

FormState CheckForgotPassword(std::string_view email) {
  if (email.empty()) return FormState::EnterEmail;
  return MatchesEmailPattern(email) ? FormState::Ok : FormState::InvalidEmail;
}

// --- sign-in ------------------------------------------------------------------------------

void LoginManager::Awake() { engine::RegisterSingleton(this); }

void LoginManager::Init() {
  Clear(Email);
  Clear(Password);
  HideError();
  CurrentState = FormState::Null;
  FocusField(Email);
}

void LoginManager::Update() {
  if (edits_.Changed({Email.get(), Password.get()})) HideError();
}

// Marks the fields each time a message is shown, so the message stays until the texts differ from
// those present at this moment.
void LoginManager::SetErrorMessage(std::string message) {
  Put(ErrorMessage, std::move(message));
  edits_.Mark({Email.get(), Password.get()});
}
void LoginManager::HideError() { Put(ErrorMessage, ""); }

void LoginManager::Login() {
  // Copies are taken once, so the values handed to the routine are exactly the ones checked.
  std::string email = TextOf(Email), password = TextOf(Password);
  CurrentState = CheckLogin(email, password);
  switch (CurrentState) {
    case FormState::Ok: StartRoutine(Profile().LoginUser(email, password)); break;
    case FormState::EnterEmail: SetErrorMessage(core::Text(core::TextKey::EnterEmail)); break;
    case FormState::InvalidEmail: SetErrorMessage(core::Text(core::TextKey::InvalidEmail)); break;
    case FormState::EnterPassword: SetErrorMessage(core::Text(core::TextKey::EnterPassword)); break;
    case FormState::InvalidPassword: SetErrorMessage(core::Text(core::TextKey::InvalidPassword)); break;
    case FormState::CredentialAreWrong:
    // A password that is too short gets the same text as wrong credentials.
    case FormState::UsernameOrPasswordWrong: SetErrorMessage(core::Text(core::TextKey::WrongCredential)); break;
    default: break;
  }
}

// --- register -----------------------------------------------------------------------------

void RegisterManager::Awake() { engine::RegisterSingleton(this); }

void RegisterManager::Init() {
  Clear(Email);
  Clear(Password);
  Clear(ConfirmPassword);
  HideError();
  CurrentState = FormState::Null;
  FocusField(Email);
}

void RegisterManager::Update() {
  if (edits_.Changed({Email.get(), Password.get(), ConfirmPassword.get()})) HideError();
}

void RegisterManager::SetErrorMessage(std::string message) {
  Put(ErrorMessage, std::move(message));
  // The confirmation is part of the mark, since correcting it alone must also clear a mismatch
  // message.
  edits_.Mark({Email.get(), Password.get(), ConfirmPassword.get()});
}
void RegisterManager::HideError() { Put(ErrorMessage, ""); }

void RegisterManager::Register() {
  std::string email = TextOf(Email), password = TextOf(Password);
  CurrentState = CheckRegister(email, password, TextOf(ConfirmPassword));
  switch (CurrentState) {
    case FormState::Ok: StartRoutine(Profile().RegisterUser(email, password)); break;
    case FormState::EnterEmail: SetErrorMessage(core::Text(core::TextKey::EnterEmail)); break;
    case FormState::InvalidEmail: SetErrorMessage(core::Text(core::TextKey::InvalidEmail)); break;
    case FormState::EnterPassword: SetErrorMessage(core::Text(core::TextKey::EnterPassword)); break;
    case FormState::InvalidPassword: SetErrorMessage(core::Text(core::TextKey::InvalidPassword)); break;
    case FormState::PasswordDontMatch: SetErrorMessage(core::Text(core::TextKey::PasswordDontMatch)); break;
    case FormState::CredentialAreWrong: SetErrorMessage(core::Text(core::TextKey::WrongCredential)); break;
    default: break;
  }
}

// --- password reset -----------------------------------------------------------------------

void ForgotPasswordManager::Awake() { engine::RegisterSingleton(this); }

void ForgotPasswordManager::Init() {
  // The address the player already typed in the sign-in form, so it need not be typed twice.
  LoginManager* login = LoginManager::instance.get();
  std::string typed = login ? TextOf(login->Email) : std::string();
  if (Email) Email->SetText(typed);
  HideError();
  CurrentState = FormState::Null;
  // Pre is shown again because EmailCompleted hides it after a sent mail. This comes before
  // FocusField, which skips a field that is not active in the hierarchy.
  if (Pre) Pre->SetActive(true);
  if (Post) Post->SetActive(false);
  FocusField(Email);
}

void ForgotPasswordManager::Update() {
  if (edits_.Changed({Email.get()})) HideError();
}

void ForgotPasswordManager::SetErrorMessage(std::string message) {
  Put(ErrorMessage, std::move(message));
  edits_.Mark({Email.get()});
}
void ForgotPasswordManager::HideError() { Put(ErrorMessage, ""); }

void ForgotPasswordManager::EmailCompleted() {
  if (Pre) Pre->SetActive(false);
  if (Post) Post->SetActive(true);
}

void ForgotPasswordManager::ForgotPassword() {
  std::string email = TextOf(Email);
  CurrentState = CheckForgotPassword(email);
  if (CurrentState == FormState::EnterEmail || CurrentState == FormState::InvalidEmail) {
    SetErrorMessage(core::Text(core::TextKey::InvalidEmail));  // an empty address too
    return;
  }
  // Tested before the routine starts, so a missing account service gives a message at once. The
  // verdict stays Ok in this case, as it covers only the typed address.
  auto* manager = core::GeneralManager::instance.get();
  if (!manager || !manager->auth) {
    SetErrorMessage(core::Text(core::TextKey::ErrorOccurred));
    return;
  }
  StartRoutine(Profile().ForgotPassword(email));
}

// --- user name ----------------------------------------------------------------------------

void UsernameManager::Awake() { engine::RegisterSingleton(this); }

void UsernameManager::Init() {
  // The mark is taken while the old name is still in the field, so emptying it counts as an edit;
  // the next Update then merely clears the line again.
  SetErrorMessage("");
  Clear(Username);
  FocusField(Username);
}

void UsernameManager::Update() {
  if (edits_.Changed({Username.get()})) Put(ErrorMessage, "");
}

void UsernameManager::SetErrorMessage(std::string message) {
  Put(ErrorMessage, std::move(message));
  edits_.Mark({Username.get()});
}

// Local tests run first, and the backend is asked only when they pass. "ab" fails on length,
// "ab_c" on the pattern.
void UsernameManager::ConfirmUsername() {
  std::string name = TextOf(Username);
  size_t length = Characters(name);
  if (length < kMinUsernameLength || length > kMaxUsernameLength) {
    SetErrorMessage(core::Text(core::TextKey::UsernameMinMax));
    return;
  }
  if (!MatchesUsernamePattern(name)) {
    SetErrorMessage(core::Text(core::TextKey::UsernameRequirements));
    return;
  }
  // The comparison is exact and case-sensitive: a refused "Ann" does not stop "ann" from being
  // sent to the backend.
  if (std::find(KnownUsername.begin(), KnownUsername.end(), name) != KnownUsername.end()) {
    SetErrorMessage(core::Text(core::TextKey::UsernameTaken));
    return;
  }
  StartRoutine(ValidateUsername(name));
}

// Takes the name by value because the coroutine outlives the caller's local string across the
// co_await; a reference would dangle.
engine::Routine UsernameManager::ValidateUsername(std::string name) {
  DataManager* backend = DataManager::instance.get();
  core::GeneralManager* manager = core::GeneralManager::instance.get();
  if (!backend) throw std::logic_error("the scene has no DataManager");
  if (!manager) throw std::logic_error("there is no GeneralManager");
  // Without a signed-in user the backend is asked with an empty address.
  std::string email = manager->user ? manager->user->Email : std::string();
  engine::Task<bool> check = backend->CanUseUsernameAsync(name, email);
  bool free = co_await check;  // a failed check is raised here and ends the routine
  if (free) {
    // The instance is looked up again instead of reusing the pointer from before the wait, as the
    // manager may have gone meanwhile. The registration is completed before SignedIn is published.
    if (auto* m = core::GeneralManager::instance.get()) m->RegistrationCompleted(name);
    core::Publish(core::SignedIn{});
  } else {
    SetErrorMessage(core::Text(core::TextKey::UsernameTaken));
    // From now on ConfirmUsername refuses this name itself, without another request.
    KnownUsername.push_back(name);
  }
}

// --- scene data ---------------------------------------------------------------------------

namespace {

// The value only gives the initializer a reason to run. The strings are the names under which
// types, fields and operations are registered, so renaming a C++ member leaves them unchanged,
// while changing a string breaks data that uses the old name.
const bool registered = [] {
  engine::RegisterBehaviour<LoginManager>("LoginManager", [](auto& t) {
    t.Field("ErrorMessage", &LoginManager::ErrorMessage)
        .Field("Email", &LoginManager::Email)
        .Field("Password", &LoginManager::Password)
        .Operation("Init", &LoginManager::Init)
        .Operation("Login", &LoginManager::Login);
  });
  engine::RegisterBehaviour<RegisterManager>("RegisterManager", [](auto& t) {
    t.Field("ErrorMessage", &RegisterManager::ErrorMessage)
        .Field("Email", &RegisterManager::Email)
        .Field("Password", &RegisterManager::Password)
        .Field("ConfirmPassword", &RegisterManager::ConfirmPassword)
        .Operation("Init", &RegisterManager::Init)
        .Operation("Register", &RegisterManager::Register);
  });
  engine::RegisterBehaviour<ForgotPasswordManager>("ForgotPasswordManager", [](auto& t) {
    t.Field("Email", &ForgotPasswordManager::Email)
        .Field("ErrorMessage", &ForgotPasswordManager::ErrorMessage)
        .Field("Pre", &ForgotPasswordManager::Pre)
        .Field("Post", &ForgotPasswordManager::Post)
        .Operation("Init", &ForgotPasswordManager::Init)
        .Operation("ForgotPassword", &ForgotPasswordManager::ForgotPassword);
  });
  engine::RegisterBehaviour<UsernameManager>("UsernameManager", [](auto& t) {
    t.Field("ErrorMessage", &UsernameManager::ErrorMessage)
        .Field("Username", &UsernameManager::Username)
        .Operation("Init", &UsernameManager::Init)
        .Operation("ConfirmUsername", &UsernameManager::ConfirmUsername);
  });
  return true;
}();

}  // namespace

}  // namespace online
