// The profile panel's four account forms: sign-in, register, password reset and user-name
// choice. Each checks its input before anything is sent, shows one message in the player's
// language for a rejected input, and then starts the account operation (ProfileManager) or
// asks the backend whether the user name is free. The routine a form starts runs on the
// form's own object, so hiding the form stops it.
//
// The checks are plain functions too (CheckLogin and friends), for tests and tools.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"
#include "engine/widgets.h"

namespace online {

// The verdict of a form's local check (stored as its number).
enum class FormState {
  Null = 0,                     // no verdict yet
  Ok = 1,                       // input accepted
  EnterEmail = 2,               // e-mail address empty
  InvalidEmail = 3,             // e-mail address does not match the pattern
  EnterPassword = 4,            // password empty
  InvalidPassword = 5,          // password shorter than 6 characters (register form)
  PasswordDontMatch = 6,        // password and confirmation differ
  CredentialAreWrong = 7,       // shown as wrong credentials; no check produces it
  UsernameOrPasswordWrong = 8,  // password shorter than 6 characters (sign-in form)
};

// Fewest characters (code points) of a password the forms send.
inline constexpr size_t kMinPasswordLength = 6;
// User names have 3 to 15 characters.
inline constexpr size_t kMinUsernameLength = 3;
inline constexpr size_t kMaxUsernameLength = 15;

// The whole text against "^([\w\.\-]+)@([\w\-]+)((\.(\w){2,3})+)$", where a word character
// is a letter or decimal digit of any script, a combining mark or a connector punctuation
// mark (the underscore, U+203F). Text that is not valid UTF-8 does not match.
bool MatchesEmailPattern(std::string_view text);
// The whole text against "^([a-zA-Z0-9]+)$" (ASCII letters and digits only).
bool MatchesUsernamePattern(std::string_view text);

FormState CheckLogin(std::string_view email, std::string_view password);
FormState CheckRegister(std::string_view email, std::string_view password, std::string_view confirmation);
FormState CheckForgotPassword(std::string_view email);

// Tells a form when the player has edited one of its fields since it last looked, so that
// an error about the old input goes as soon as the input changes.
class FieldEdits {
 public:
  // The fields' texts when an error is shown.
  void Mark(std::initializer_list<const engine::Widget*> fields);
  // Whether one of them has changed since the last Mark (once: it then forgets the mark).
  bool Changed(std::initializer_list<const engine::Widget*> fields);

 private:
  std::optional<std::vector<std::string>> marked_;
};

// Gives the keyboard to `field` when it is shown (a form opens ready for typing).
void FocusField(const engine::Ref<engine::Widget>& field);

// The sign-in form.
class LoginManager : public engine::Behaviour {
 public:
  inline static engine::Ref<LoginManager> instance;
  engine::Ref<engine::Widget> ErrorMessage;
  engine::Ref<engine::Widget> Email;
  engine::Ref<engine::Widget> Password;

  // Empties both fields and the error line, no verdict; the address field takes the keyboard.
  void Init();
  // The sign-in control: check, then sign in or show the message.
  void Login();
  void SetErrorMessage(std::string message);
  void HideError();
  FormState State() const { return CurrentState; }

  void Awake() override;
  void Start() override { Init(); }
  // A field edited after an error clears the error line.
  void Update() override;

 private:
  FieldEdits edits_;
  FormState CurrentState = FormState::Null;
};

// The register form.
class RegisterManager : public engine::Behaviour {
 public:
  inline static engine::Ref<RegisterManager> instance;
  engine::Ref<engine::Widget> ErrorMessage;
  engine::Ref<engine::Widget> Email;
  engine::Ref<engine::Widget> Password;
  engine::Ref<engine::Widget> ConfirmPassword;

  void Init();
  void Register();
  void SetErrorMessage(std::string message);
  void HideError();
  FormState State() const { return CurrentState; }

  void Awake() override;
  void Start() override { Init(); }
  // A field edited after an error clears the error line.
  void Update() override;

 private:
  FieldEdits edits_;
  FormState CurrentState = FormState::Null;
};

// The password-reset form: an input panel (Pre) that becomes a confirmation panel (Post)
// once the mail is on its way.
class ForgotPasswordManager : public engine::Behaviour {
 public:
  inline static engine::Ref<ForgotPasswordManager> instance;
  engine::Ref<engine::Widget> Email;  // shows the typed address (an input field here)
  engine::Ref<engine::Widget> ErrorMessage;
  engine::Ref<engine::Object> Pre;
  engine::Ref<engine::Object> Post;

  void Init();
  void ForgotPassword();
  void SetErrorMessage(std::string message);
  void HideError();
  // The mail was sent: hide Pre, show Post.
  void EmailCompleted();
  FormState State() const { return CurrentState; }

  void Awake() override;
  void Start() override { Init(); }
  // A field edited after an error clears the error line.
  void Update() override;

 private:
  FieldEdits edits_;
  FormState CurrentState = FormState::Null;
};

// The user-name choice that completes a registration.
class UsernameManager : public engine::Behaviour {
 public:
  inline static engine::Ref<UsernameManager> instance;
  engine::Ref<engine::Widget> ErrorMessage;
  engine::Ref<engine::Widget> Username;  // shows the typed name (an input field here)

  // Empties the error line and the name; the refused names are kept.
  void Init();
  // The confirm control: length, pattern, a name refused before, then the backend.
  void ConfirmUsername();
  // Asks the backend whether `name` is free for the signed-in account; true completes the
  // registration, false refuses the name and remembers it. A failed check stops here.
  engine::Routine ValidateUsername(std::string name);
  const std::vector<std::string>& RefusedNames() const { return KnownUsername; }

  void Awake() override;
  void Start() override { Init(); }
  // A field edited after an error clears the error line.
  void Update() override;

 private:
  FieldEdits edits_;
  void SetErrorMessage(std::string message);
  // Every name the backend has refused since this object was created (memory only).
  std::vector<std::string> KnownUsername;
};

}  // namespace online
