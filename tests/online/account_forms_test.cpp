// The account forms: their checks in order (as tables), and what each form does with the
// verdict on the home screen, with an account service that answers as the test says and
// a backend that answers the user-name check as the test says.
#include <gtest/gtest.h>

#include <functional>

#include <deque>
#include <mutex>

#include "core/coordinator.h"
#include "frontend/texts.h"
#include "online/account_forms.h"
#include "online/accounts.h"
#include "platform/http.h"
#include "platform/url_opener.h"
#include "tests/frontend/home_fixture.h"

namespace {

using online::FormState;

// --- the checks ---------------------------------------------------------------------------

TEST(EmailPattern, WholeAddressesOfAnyScriptWithShortTopLabels) {
  struct Case {
    const char* address;
    bool ok;
  };
  // Read together, the rows put the length limit on what follows the first dot after the at sign:
  // each label there has two or three characters, so "label.co.uk" passes while "label.c",
  // "mail.info" and "sub.mail.com" fail. The label right after the at sign may be longer, as
  // "my-label" shows.
  const Case cases[] = {
      {"ana@label.com", true},
      {"ana@label.co.uk", true},
      {"first.last-name_x@my-label.io", true},
      {"zoë@exämple.com", true},          // accented letters
      {"e\u0301lise@example.com", true},  // a combining mark
      {"a\u203Fb@example.com", true},     // a connector punctuation mark other than "_"
      {"имя@пример.рф", true},
      {"名前@例え.中国", true},
      {"ana@mail.info", false},      // a 4-letter last label
      {"ana@sub.mail.com", false},   // a middle label of 4 or more characters
      {"ana+tag@label.com", false},  // a plus sign before the at sign
      {"ana@label", false},
      {"ana@label.c", false},
      {"@label.com", false},
      {"ana@@label.com", false},
      {"ana label@label.com", false},
      {"ana@label.com\n", false},  // the whole text, not up to a final line break
      {"ana@label.com ", false},
      {"\xff@label.com", false},  // not UTF-8
      {"", false},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each wrong
  // row, named by its address.
  for (const Case& c : cases) EXPECT_EQ(online::MatchesEmailPattern(c.address), c.ok) << c.address;
}

// Some refused names are split into adjacent literals because a hex escape takes in as many hex
// digits as follow it: without the break, the "c", "d" or "e" after an escaped byte would be read
// as part of that escape.
TEST(UsernamePattern, AsciiLettersAndDigitsOnly) {
  for (const char* ok : {"abc", "Abc123", "Z9"}) EXPECT_TRUE(online::MatchesUsernamePattern(ok)) << ok;
  // Letters of other scripts are refused whichever way they are written: precomposed
  // ("ü" as U+00FC), decomposed ("u" and U+0308), or with a letter that has no composed form.
  for (const char* bad : {"", "ab_c", "ab c", "zoë", "zoe\xCC\x88",
                          "\xC3\xBCn\xC3\xAF"
                          "c\xC3\xB8"
                          "d\xC3\xA9",
                          "u\xCC\x88ni\xCC\x88"
                          "c\xC3\xB8"
                          "de\xCC\x81",
                          "ab-c", "abc\n", "ａｂｃ", "Сергей"})
    EXPECT_FALSE(online::MatchesUsernamePattern(bad)) << bad;
}

// The rows fix the order of the checks: an empty address, then its pattern, then an empty
// password, then its length, then the confirmation. An earlier failure hides later ones, so
// ("not-an-address", "") gives InvalidEmail and not EnterPassword. A password that is too short
// gives UsernameOrPasswordWrong at sign-in but InvalidPassword at registration. The row with the
// accented letter shows that characters count: a count of bytes would reach six and let it
// through.
TEST(FormChecks, SignInRegisterAndResetDecideInOrder) {
  struct Case {
    const char* form;
    std::string email, password, confirmation;
    FormState verdict;
  };
  const std::string ok = "ana@label.com";
  const std::vector<Case> cases = {
      {"login", "", "", "", FormState::EnterEmail},
      {"login", "not-an-address", "", "", FormState::InvalidEmail},
      {"login", ok, "", "", FormState::EnterPassword},
      {"login", ok, "12345", "", FormState::UsernameOrPasswordWrong},
      {"login", ok, "123456", "", FormState::Ok},
      {"login", ok, "pässw", "", FormState::UsernameOrPasswordWrong},  // five characters, seven bytes
      {"register", "", "", "", FormState::EnterEmail},
      {"register", "ana@mail.info", "123456", "123456", FormState::InvalidEmail},
      {"register", ok, "", "", FormState::EnterPassword},
      {"register", ok, "12345", "12345", FormState::InvalidPassword},
      {"register", ok, "Secret", "secret", FormState::PasswordDontMatch},  // only the case differs
      {"register", ok, "secret", "secret", FormState::Ok},
      {"reset", "", "", "", FormState::EnterEmail},
      {"reset", "ana+x@label.com", "", "", FormState::InvalidEmail},
      {"reset", ok, "", "", FormState::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.email + " / " + c.password);
    // The copy into a std::string makes the comparisons below compare text; on the const char*
    // member, == would compare pointers. A name other than "login" and "register" falls through to
    // the password reset check.
    std::string form = c.form;
    FormState got = form == "login"      ? online::CheckLogin(c.email, c.password)
                    : form == "register" ? online::CheckRegister(c.email, c.password, c.confirmation)
                                         : online::CheckForgotPassword(c.email);
    EXPECT_EQ(got, c.verdict);
  }
}

// --- the forms on the home screen ---------------------------------------------------------

// An account service whose tasks end when the test says.
struct ScriptedAccounts : core::AccountService {
  // What CurrentUser reports. Tests set it by hand, because ending the sign-in or create task does
  // not change it here.
  std::optional<core::AccountUser> current;
  std::map<int, core::AuthStateHandler> handlers;
  int nextId = 0;
  std::vector<std::string> calls;
  // The forms get tasks from these sources and wait until the test gives a result, an exception or
  // a cancellation. Two requests made on the same source share one outcome, so a test that needs
  // another answer assigns a fresh source before the next request.
  engine::TaskSource<core::AccountUser> create, signIn;
  engine::TaskSource<void> reset, profile;

  // The task is already finished when it is returned, so start-up code that waits for this check
  // is not held up.
  engine::Task<void> CheckAndFixDependencies() override {
    engine::TaskSource<void> s;
    s.SetResult();
    return s.GetTask();
  }
  std::optional<core::AccountUser> CurrentUser() const override { return current; }
  void SignOut() override {
    calls.push_back("signout");
    // The user is cleared before the handlers run, so a handler that asks CurrentUser already
    // finds nobody signed in.
    current.reset();
    Raise();
  }
  int SubscribeStateChanged(core::AuthStateHandler h) override {
    // The handler is stored under the current id and the same id is returned before it is counted
    // up; ids are not reused after an unsubscribe, so an old id cannot remove a newer handler.
    handlers[nextId] = std::move(h);
    return nextId++;
  }
  void UnsubscribeStateChanged(int id) override { handlers.erase(id); }
  void Raise() {
    // The loop runs over a copy because a handler may subscribe or unsubscribe while it is called,
    // and erasing the entry being visited would invalidate the iterator. A handler removed during
    // the round is still called in that round.
    auto copy = handlers;
    for (auto& [id, h] : copy) h(this, {});
  }
  engine::Task<core::AccountUser> CreateUserWithEmailAndPassword(const std::string& e, const std::string& p) override {
    calls.push_back("create " + e + " " + p);
    return create.GetTask();
  }
  engine::Task<core::AccountUser> SignInWithEmailAndPassword(const std::string& e, const std::string& p) override {
    calls.push_back("signin " + e + " " + p);
    return signIn.GetTask();
  }
  engine::Task<void> SendPasswordResetEmail(const std::string& e) override {
    calls.push_back("reset " + e);
    return reset.GetTask();
  }
  engine::Task<void> UpdateUserProfile(const std::string& name) override {
    calls.push_back("profile " + name);
    return profile.GetTask();
  }
};

// The backend: answers every request from a queue of canned replies; with none queued the
// request gets no answer at all (no network). Keeps the URLs asked for.
struct CannedBackend : platform::HttpClient {
  std::mutex m;
  std::deque<platform::HttpResponse> replies;
  std::vector<std::string> urls;
  void Send(platform::HttpRequest request, Completion done) override {
    // The reply is taken out under the lock but delivered after the lock is released. A completion
    // that sends another request would otherwise lock the same non-recursive mutex again and hang.
    std::optional<platform::HttpResponse> reply;
    {
      std::lock_guard lock(m);
      urls.push_back(request.url);
      if (!replies.empty()) {
        reply = replies.front();
        replies.pop_front();
      }
    }
    // A request without a completion still has its URL recorded and still uses up a queued reply.
    if (!done) return;
    if (reply)
      done(*reply, nullptr);
    else
      done({}, std::make_exception_ptr(platform::HttpError("no network")));
  }
};

// The paths below are built from this one, so it has to stay first: within one source file such
// constants are initialized in the order they are written.
const std::string kProfile = "Canvas/Settings/Profile";
const std::string kLogin = kProfile + "/LoginForm";
const std::string kRegister = kProfile + "/RegisterForm";
const std::string kForgot = kProfile + "/ForgotPassword";
const std::string kUsername = kProfile + "/UsernameForm";
const std::string kLogoutQuestion = "Canvas/Popup/LogoutConfirmation";

class AccountForms : public home_tests::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    accounts = std::make_shared<ScriptedAccounts>();
    // Both doubles are installed before StartHome, so whatever the home screen looks up or
    // subscribes to while starting gets them and not what was set before.
    core::Services::SetAccounts(accounts);
    backend = std::make_shared<CannedBackend>();
    platform::SetHttpClient(backend);
    StartHome(ReturningPlayer());
    // The profile lies inside the settings panel, so the settings are opened first; each test then
    // begins on the profile page of a returning player.
    Ui().ShowSettings();
    Ui().ShowProfile();
    tw_.Step();
  }
  void TearDown() override {
    // The canned backend is taken out before the base fixture cleans up, so it does not stay
    // installed as the client for the next test.
    platform::SetHttpClient(nullptr);
    HomeFixture::TearDown();
  }
  // Replaces the whole text in one go, without key presses; tests that depend on real typing use
  // TypeInto. The path must exist, since the found node is used without a check.
  void Fill(const std::string& path, const std::string& text) { tw_.Find(path)->widget()->SetText(text); }
  // The message sits directly under the form's root, also for the password form, whose fields lie
  // one level deeper in its Pre panel.
  std::string Error(const std::string& form) { return tw_.Text(form + "/ErrorMessage"); }
  // Opens a form, fills it and presses its main control.
  void SubmitLogin(const std::string& email, const std::string& password) {
    Ui().ShowLogin();
    // The step lets the form finish opening before its fields are filled.
    tw_.Step();
    Fill(kLogin + "/Email", email);
    Fill(kLogin + "/Password", password);
    // A failed ASSERT leaves only this helper, and the calling test goes on. There is no step
    // after the press, so the caller can settle the service's task first and then step.
    ASSERT_TRUE(tw_.Press(kLogin + "/LoginButton"));
  }
  void SubmitRegister(const std::string& email, const std::string& password) {
    Ui().ShowRegister();
    tw_.Step();
    Fill(kRegister + "/Email", email);
    Fill(kRegister + "/Password", password);
    // The same password goes into both fields, so a test using this helper cannot fail on the
    // confirmation check.
    Fill(kRegister + "/ConfirmPassword", password);
    ASSERT_TRUE(tw_.Press(kRegister + "/RegisterButton"));
  }

  // The signed-in profile's logout control, and yes to the question it asks.
  void SignOut() {
    Ui().ShowProfile();
    tw_.Step();
    ASSERT_TRUE(tw_.Press(kProfile + "/LoggedProfile/LogoutButton"));
    // The first press only opens the question; the service is asked to sign out by this second
    // one.
    ASSERT_TRUE(tw_.Press(kLogoutQuestion + "/Yes"));
    tw_.Step();
  }

  std::shared_ptr<ScriptedAccounts> accounts;
  std::shared_ptr<CannedBackend> backend;
};

TEST_F(AccountForms, EachRejectedInputShowsItsOneMessageAndAsksNothing) {
  using frontend::Texts;
  struct Case {
    std::string form, button, email, password, confirmation, message;
  };
  const std::string ok = "ana@label.com";
  const std::vector<Case> cases = {
      {kLogin, "LoginButton", "", "123456", "", Texts::EnterEmail()},
      {kLogin, "LoginButton", "ana@mail.info", "123456", "", Texts::InvalidEmail()},
      {kLogin, "LoginButton", ok, "", "", Texts::EnterPassword()},
      {kLogin, "LoginButton", ok, "12345", "", "Email and password don't match"},
      {kRegister, "RegisterButton", ok, "12345", "12345", "Password must be at least 6 characters"},
      {kRegister, "RegisterButton", ok, "Secret", "secret", "Passwords don't match"},
      {kRegister, "RegisterButton", "", "secret", "secret", Texts::EnterEmail()},
      {kForgot, "Pre/SendButton", "", "", "", "Enter a valid email"},  // an empty address too
      {kForgot, "Pre/SendButton", "ana+x@label.com", "", "", "Enter a valid email"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form + " " + c.email + " / " + c.password);
    if (c.form == kLogin) Ui().ShowLogin();
    if (c.form == kRegister) Ui().ShowRegister();
    if (c.form == kForgot) Ui().ShowForgotPassowrd();
    tw_.Step();
    // The password form keeps its address field inside the Pre panel, while the other two have it
    // directly under the form.
    std::string emailField = c.form == kForgot ? c.form + "/Pre/Email" : c.form + "/Email";
    Fill(emailField, c.email);
    if (c.form != kForgot) Fill(c.form + "/Password", c.password);
    if (c.form == kRegister) Fill(c.form + "/ConfirmPassword", c.confirmation);
    ASSERT_TRUE(tw_.Press(c.form + "/" + c.button));
    tw_.Step();
    EXPECT_EQ(Error(c.form), c.message);
    EXPECT_EQ(tw_.Text(emailField), c.email) << "the inputs stay as typed";
  }
  // Checked once after the loop, so it covers all the rows: a single request from any refused
  // input would leave an entry here.
  EXPECT_TRUE(accounts->calls.empty());
}

TEST_F(AccountForms, SignInWithSixCharactersAsksTheServiceAndAFailureShowsWrongCredentials) {
  Ui().ShowLogin();
  tw_.Step();
  tw_.TypeInto(kLogin + "/Email", "ana@label.com");
  tw_.TypeInto(kLogin + "/Password", "123456");
  tw_.Key(engine::EditKey::Enter);  // Enter in the password field signs in
  tw_.Step();
  // Comparing the whole list also shows that Enter submitted once and not twice.
  ASSERT_EQ(accounts->calls, std::vector<std::string>{"signin ana@label.com 123456"});
  // The service's own sentence differs from the text expected below, which shows that the sign-in
  // form replaces it with its fixed message. The registration form, by contrast, shows the
  // sentence it is given.
  accounts->signIn.SetException(
      std::make_exception_ptr(core::AccountError("The email address or the password is wrong.")));
  tw_.Step(2);
  EXPECT_EQ(Error(kLogin), "Email and password don't match");
}

TEST_F(AccountForms, ACancelledSignInOrRegistrationShowsNothing) {
  SubmitLogin("ana@label.com", "123456");
  // A cancelled task is told apart from a failed one: with an exception in its place the form
  // would show an error.
  accounts->signIn.SetCanceled();
  tw_.Step(2);
  EXPECT_EQ(Error(kLogin), "");
  SubmitRegister("ana@label.com", "secret");
  accounts->create.SetCanceled();
  tw_.Step(2);
  EXPECT_EQ(Error(kRegister), "");
  EXPECT_TRUE(tw_.Active(kRegister));
}

TEST_F(AccountForms, ARegistrationFailureShowsTheServicesOwnSentenceAndNoUsernameForm) {
  SubmitRegister("ana@label.com", "secret");
  // std::throw_with_nested attaches the exception being handled at that moment, so the inner error
  // must first be thrown and caught. The result is an AccountError "outer" that carries the
  // runtime_error "HTTP 409", and the form has to unwrap it to reach the expected text.
  try {
    throw std::runtime_error("HTTP 409");
  } catch (...) {
    // The innermost error's sentence is the one shown.
    try {
      std::throw_with_nested(core::AccountError("outer"));
    } catch (...) {
      accounts->create.SetException(std::current_exception());
    }
  }
  tw_.Step(2);
  EXPECT_EQ(Error(kRegister), "HTTP 409");
  EXPECT_FALSE(tw_.Active(kUsername));
}

TEST_F(AccountForms, ARegistrationNamesTheAccountWithAGuidAndOpensTheUsernameForm) {
  SubmitRegister("ana@label.com", "secret");
  accounts->create.SetResult(core::AccountUser{"7", "ana@label.com"});
  tw_.Step(2);
  // The first call is the create request and the second names the new account. The check is an
  // ASSERT because the next line reads index 1.
  ASSERT_EQ(accounts->calls.size(), 2u);
  const std::string& call = accounts->calls[1];
  EXPECT_EQ(call.rfind("profile ", 0), 0u);
  // Eight characters for "profile " with its space, and 36 for a GUID in its hyphenated form: 32
  // hex digits and 4 hyphens.
  EXPECT_EQ(call.size(), 8u + 36u) << call;
  EXPECT_FALSE(tw_.Active(kUsername)) << "waits for the profile update";
  // The form waits for the profile update to end but does not need it to succeed: a failure here
  // still leads on to the user-name form.
  accounts->profile.SetException(std::make_exception_ptr(std::runtime_error("ignored")));
  tw_.Step(2);
  EXPECT_TRUE(tw_.Active(kUsername));
  EXPECT_FALSE(tw_.Active("Canvas/Settings/TopPanel"));
  EXPECT_EQ(Coordinator().user->Email, "ana@label.com");
  EXPECT_EQ(Coordinator().data.Username, "") << "nothing is recorded before the user name";
}

TEST_F(AccountForms, HidingTheFormStopsItsRoutine) {
  SubmitLogin("ana@label.com", "123456");
  Ui().ShowRegister();  // the sign-in form is hidden while its routine waits
  tw_.Step();
  // The failure arrives after the form was hidden. Had the routine survived, it would now write
  // the error into the hidden form, where the check after reopening looks for it.
  accounts->signIn.SetException(std::make_exception_ptr(core::AccountError("wrong")));
  tw_.Step(2);
  Ui().ShowLogin();
  EXPECT_EQ(Error(kLogin), "") << "the stopped routine showed nothing";
}

TEST_F(AccountForms, FormsOpenReadyForTypingAndAnErrorGoesOnceTheInputChanges) {
  struct Case {
    const char* form;
    // The opening call is kept as a function so that it runs inside the loop, one form at a time;
    // opening them all while the table is built would leave only the last one ready.
    std::function<void()> open;
    std::string field, submit;
  };
  const std::vector<Case> cases = {
      {"register", [&] { Ui().ShowRegister(); }, kRegister + "/Email", kRegister + "/RegisterButton"},
      {"sign-in", [&] { Ui().ShowLogin(); }, kLogin + "/Email", kLogin + "/LoginButton"},
      {"password", [&] { Ui().ShowForgotPassowrd(); }, kForgot + "/Pre/Email", kForgot + "/Pre/SendButton"},
      {"user name", [&] { Ui().ShowUsernameForm(); }, kUsername + "/Username", kUsername + "/ConfirmButton"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    c.open();
    tw_.Step();
    EXPECT_EQ(tw_->focused(), tw_.Find(c.field)) << "the first field has the keyboard";
    // A refused (empty) input shows its error, which stays while nothing is edited...
    Fill(c.field, "");
    ASSERT_TRUE(tw_.Press(c.submit));
    tw_.Step(2);
    // Cutting the last path segment gives the panel that holds the field. For the password form
    // this is "ForgotPassword/Pre", which the next line maps back to the form itself, because the
    // error message is there and not in the Pre panel.
    const std::string form = c.field.substr(0, c.field.rfind('/'));
    const std::string errorPath = (form == kForgot + "/Pre" ? kForgot : form) + "/ErrorMessage";
    EXPECT_NE(tw_.Text(errorPath), "");
    // ...and goes with the next edit of a field.
    tw_.TypeInto(c.field, "a");
    tw_.Step();
    EXPECT_EQ(tw_.Text(errorPath), "");
  }
}

TEST_F(AccountForms, ThePasswordFormTakesTheAddressTypedForTheSignIn) {
  Ui().ShowLogin();
  tw_.Step();
  Fill(kLogin + "/Email", "ana@label.com");
  // Opening this form carries the address over from the sign-in form, so a player who forgot the
  // password need not type it again.
  Ui().ShowForgotPassowrd();
  tw_.Step();
  EXPECT_EQ(tw_.Text(kForgot + "/Pre/Email"), "ana@label.com");
  accounts->reset = {};
  ASSERT_TRUE(tw_.Press(kForgot + "/Pre/SendButton"));
  // The request was made by the press above, so the result ends the task the form is already
  // waiting for.
  accounts->reset.SetResult();
  tw_.Step(2);
  // The confirmation says a mail was sent.
  EXPECT_TRUE(tw_.Active(kForgot + "/Post"));
  EXPECT_EQ(tw_.Text(kForgot + "/Post/Sent"), frontend::Texts::ResetMailSent());
}

TEST_F(AccountForms, AResetRequestSwapsThePanelsOrShowsErrorOccurredWhenCancelledOrFailed) {
  // Outcome 0 is success, 1 is a cancellation and 2 is a failure. Unlike the sign-in and the
  // registration, this form reports a cancellation as an error too.
  for (int outcome = 0; outcome < 3; ++outcome) {
    SCOPED_TRACE(outcome);
    // The source of the round before has already ended; without a new one the next request would
    // get that old outcome at once.
    accounts->reset = {};
    // After the successful first round the Post panel is showing, so the later rounds also depend
    // on reopening the form bringing the Pre panel back.
    Ui().ShowForgotPassowrd();
    tw_.Step();
    Fill(kForgot + "/Pre/Email", "ana@label.com");
    tw_.Press(kForgot + "/Pre/SendButton");
    if (outcome == 0) accounts->reset.SetResult();
    if (outcome == 1) accounts->reset.SetCanceled();
    if (outcome == 2) accounts->reset.SetException(std::make_exception_ptr(std::runtime_error("down")));
    tw_.Step(2);
    EXPECT_EQ(tw_.Active(kForgot + "/Post"), outcome == 0);
    EXPECT_EQ(tw_.Active(kForgot + "/Pre"), outcome != 0);
    EXPECT_EQ(Error(kForgot), outcome == 0 ? "" : "An error occurred, please try again later");
  }
}

TEST_F(AccountForms, UsernameChecksComeInOrderAndARefusedNameIsRefusedAgainAtOnce) {
  // The availability check puts the account's address into its URL, so a user has to be present
  // before the form is used.
  Coordinator().user = core::AccountUser{"7", "ana@label.com"};
  Ui().ShowUsernameForm();
  tw_.Step();
  struct Case {
    std::string name, message;
  };
  const std::vector<Case> local = {
      {"ab", "Username must be between 3 and 15 characters"},
      {std::string(16, 'a'), "Username must be between 3 and 15 characters"},
      {"a_", "Username must be between 3 and 15 characters"},  // length first
      {"abc_def", "Username can only contain letters or numbers"},
  };
  for (const Case& c : local) {
    Fill(kUsername + "/Username", c.name);
    tw_.Press(kUsername + "/ConfirmButton");
    tw_.Step();
    EXPECT_EQ(Error(kUsername), c.message) << c.name;
  }
  // The four names above were refused by the local checks, without a request to the backend.
  EXPECT_TRUE(backend->urls.empty());

  // The body "false" says the name cannot be used. The reply must be queued before the press,
  // since a request with nothing queued fails as having no network.
  backend->replies.push_back({200, "false"});
  Fill(kUsername + "/Username", "Fern");
  tw_.Press(kUsername + "/ConfirmButton");
  tw_.Step(3);
  ASSERT_EQ(backend->urls.size(), 1u);
  EXPECT_NE(backend->urls[0].find("CanUseUsernameFunc/Fern/ana@label.com"), std::string::npos) << backend->urls[0];
  EXPECT_EQ(Error(kUsername), "Username is already taken");
  Fill(kUsername + "/Username", "");
  tw_.Press(kUsername + "/ConfirmButton");
  Fill(kUsername + "/Username", "Fern");
  tw_.Press(kUsername + "/ConfirmButton");
  tw_.Step(3);
  // The reply queue is empty here, so a new request would show up as a second URL and bring no
  // verdict. The count staying at 1 while the message appears shows that the remembered refusal
  // decided.
  EXPECT_EQ(backend->urls.size(), 1u) << "refused again without asking";
  EXPECT_EQ(Error(kUsername), "Username is already taken");

  // The same name in other case is asked again; a check without an answer stops quietly.
  Fill(kUsername + "/Username", "fern");
  tw_.Press(kUsername + "/ConfirmButton");
  tw_.Step(3);
  // Refused names are compared with their case, so "fern" does not match the remembered "Fern" and
  // goes to the backend. With no reply queued, that request fails.
  EXPECT_EQ(backend->urls.size(), 2u);
  // The old error went with the edit, and a failed check shows nothing new.
  EXPECT_EQ(Error(kUsername), "");
  // Only a definite "false" puts a name on the list; "fern", whose check failed, is not remembered
  // and may be tried again.
  EXPECT_EQ(online::UsernameManager::instance->RefusedNames(), std::vector<std::string>{"Fern"});

  // Names of 3 and of 15 letters pass the length test; a free name completes the registration.
  Fill(kUsername + "/Username", "Abc");
  backend->replies.push_back({200, "true"});
  tw_.Press(kUsername + "/ConfirmButton");
  tw_.Step(3);
  // Confirming a free name writes it into the record, marks the player as registered and returns
  // to the profile page.
  EXPECT_EQ(Coordinator().data.Username, "Abc");
  EXPECT_TRUE(Coordinator().data.Registered);
  EXPECT_TRUE(tw_.Active(kProfile));
}

TEST_F(AccountForms, ASignInTakesTheServersProgressAndAFailedReadChangesNothing) {
  // A recognizable value to compare with later: if the failed read reset or replaced the record,
  // the 5 would be gone.
  Coordinator().data.Hearts = 5;
  SubmitLogin("Ana@label.com", "123456");
  // The current user is set before the task ends, so code that runs on completion and asks the
  // service finds the account.
  accounts->current = core::AccountUser{"7", "ana@label.com"};
  accounts->signIn.SetResult(*accounts->current);
  tw_.Step(3);  // no answer to the progress read
  EXPECT_EQ(Coordinator().data.Hearts, 5);
  EXPECT_EQ(Error(kLogin), "");
  ASSERT_EQ(backend->urls.size(), 1u);
  EXPECT_NE(backend->urls[0].find("GetGeneralDataFunc/Ana@label.com"), std::string::npos) << "the address as typed";

  // The first sign-in used up its source, so the second needs a new one. The form is still open
  // with its inputs, which is why pressing the button again is enough.
  accounts->signIn = {};
  backend->replies.push_back({200, R"({"playerId":"p-1","username":"Fern","version":"1.3.0","registered":true,)"
                                   R"("language":"0","highscore":900,"weeklyHighscore":0,"weekNo":1,"hearts":1234,)"
                                   R"("leafs":56,"gamesPlayed":40,"starLevel":3,"shieldLevel":2,"multiplierLevel":1,)"
                                   R"("magnetLevel":4,"soundActive":true,"createdOn":"2026-01-01 10:00:00",)"
                                   R"("updatedOn":"2026-06-01 10:00:00"})"});
  tw_.Press(kLogin + "/LoginButton");
  accounts->signIn.SetResult(*accounts->current);
  tw_.Step(3);
  EXPECT_EQ(Coordinator().data.Username, "Fern");
  EXPECT_EQ(Coordinator().data.Hearts, 1234);
  EXPECT_EQ(Coordinator().data.StarLevel, 3);
  // Read from the saved data and not from the coordinator, to show that the server's progress was
  // stored as well as taken into memory.
  EXPECT_EQ(SavedData().Leafs, 56);
  EXPECT_TRUE(tw_.Active(kProfile + "/LoggedProfile"));
  EXPECT_EQ(tw_.Text(kProfile + "/LoggedProfile/UsernameProfile"), "Username\n@Fern");
  EXPECT_EQ(tw_.Text(kProfile + "/LoggedProfile/EmailProfile"), "Email\nana@label.com");
}

TEST_F(AccountForms, ProgressOfASignOutOfflineComesBackAtTheSameAccountsNextSignIn) {
  // Signed in, offline, with progress made since the last upload.
  accounts->current = core::AccountUser{"7", "ana@label.com"};
  // Raising the state change makes the home screen take the account as signed in. The record is
  // filled only afterwards, so the values below are the ones in force at the sign-out.
  accounts->Raise();
  Coordinator().IsOnline = false;
  Coordinator().data.Username = "Fern";
  Coordinator().data.Hearts = 300;
  Coordinator().data.GamesPlayed = 41;
  // The same instant as updatedOn in the server reply below, so this date alone does not make the
  // local copy newer; the kept progress has to come back all the same.
  Coordinator().data.UpdatedOnDate = engine::MakeUtc(2026, 6, 1, 10);
  // Remembered before the sign-out, which gives the record a new player id. The server reply uses
  // it so that both copies belong to the same player.
  const std::string accountPlayer = Coordinator().data.PlayerId;
  SignOut();
  ASSERT_EQ(Coordinator().data.Hearts, 0) << "signed out into a fresh record";

  // The same account signs in again (the address typed in another case); the server still
  // has the copy of the last upload, older than what was played here.
  accounts->current.reset();
  // The kept progress is found again although the address is typed in capitals, so the match does
  // not depend on case.
  SubmitLogin("ANA@label.com", "123456");
  accounts->current = core::AccountUser{"7", "ana@label.com"};
  backend->replies.push_back(
      {200, R"({"playerId":")" + accountPlayer +
                R"(","username":"Fern","version":"1.3.0","registered":true,)"
                R"("language":"0","highscore":900,"weeklyHighscore":0,"weekNo":1,"hearts":120,)"
                R"("leafs":5,"gamesPlayed":30,"starLevel":1,"shieldLevel":1,"multiplierLevel":1,)"
                R"("magnetLevel":1,"soundActive":true,"createdOn":"2026-01-01 10:00:00",)"
                R"("updatedOn":"2026-06-01 10:00:00"})"});
  accounts->signIn.SetResult(*accounts->current);
  tw_.Step(3);
  EXPECT_EQ(Coordinator().data.Hearts, 300) << "the progress made before the sign-out is back";
  EXPECT_EQ(Coordinator().data.GamesPlayed, 41);
  EXPECT_EQ(SavedData().Hearts, 300);
  // Taking the kept progress also removes it, so a later sign-in cannot bring back the same old
  // copy and overwrite newer play.
  EXPECT_FALSE(online::ProfileManager::TakeKeptProgress("ana@label.com")) << "given back once";
}

TEST_F(AccountForms, KeptProgressGivesWayToANewerServerCopy) {
  core::GeneralData kept = Coordinator().data;
  kept.Username = "Fern";
  kept.Hearts = 300;
  // One month before the updatedOn of the reply below. Hearts tell the copies apart: 300 is the
  // kept one and 1234 the server's.
  kept.UpdatedOnDate = engine::MakeUtc(2026, 5, 1, 10);
  accounts->current = core::AccountUser{"7", "ana@label.com"};
  accounts->Raise();
  // The record is put in place after the state change was raised, so nothing done by the handlers
  // can alter it before the sign-out keeps it.
  Coordinator().data = kept;
  SignOut();
  // Another phone uploaded since: its copy wins.
  accounts->current.reset();
  SubmitLogin("ana@label.com", "123456");
  accounts->current = core::AccountUser{"7", "ana@label.com"};
  backend->replies.push_back({200, R"({"playerId":"p-1","username":"Fern","version":"1.3.0","registered":true,)"
                                   R"("language":"0","highscore":900,"weeklyHighscore":0,"weekNo":1,"hearts":1234,)"
                                   R"("leafs":56,"gamesPlayed":40,"starLevel":3,"shieldLevel":2,"multiplierLevel":1,)"
                                   R"("magnetLevel":4,"soundActive":true,"createdOn":"2026-01-01 10:00:00",)"
                                   R"("updatedOn":"2026-06-01 10:00:00"})"});
  accounts->signIn.SetResult(*accounts->current);
  tw_.Step(3);
  EXPECT_EQ(Coordinator().data.Hearts, 1234);
}

TEST_F(AccountForms, AnAccountWithoutAUserNameShowsTheUserNameForm) {
  accounts->current = core::AccountUser{"7", "ana@label.com"};
  accounts->Raise();
  // Signed in but without a name means a registration that was not finished, so asking for the
  // profile leads to the user-name form.
  Coordinator().data.Username = "";
  Ui().ShowProfile();
  tw_.Step();
  EXPECT_TRUE(tw_.Active(kUsername));
  EXPECT_FALSE(tw_.Active(kProfile + "/LoggedProfile"));
}

TEST_F(AccountForms, LogoutStartsAFreshRecordInTheSameLanguage) {
  accounts->current = core::AccountUser{"7", "ana@label.com"};
  accounts->Raise();
  Coordinator().data.Username = "Fern";
  Coordinator().data.Hearts = 300;
  Coordinator().data.Language = core::Language::Deutsch;
  // A copy is needed, not a reference, because the sign-out replaces the record the id lives in.
  std::string oldId = Coordinator().data.PlayerId;
  ASSERT_TRUE(Coordinator().IsSigned);
  SignOut();
  const core::GeneralData& d = Coordinator().data;
  EXPECT_EQ(d.Username, "");
  EXPECT_EQ(d.Hearts, 0);
  EXPECT_EQ(d.Leafs, 0);
  // A fresh record starts at one game played, unlike the hearts and leafs, which start at zero.
  EXPECT_EQ(d.GamesPlayed, 1);
  EXPECT_EQ(d.Language, core::Language::Deutsch);
  EXPECT_NE(d.PlayerId, oldId);
  EXPECT_FALSE(Coordinator().IsSigned);
  // The fresh record is saved at once, so a restart does not bring the signed-out player's data
  // back.
  EXPECT_EQ(SavedData().PlayerId, d.PlayerId);
  EXPECT_TRUE(tw_.Active(kRegister));
  EXPECT_EQ(accounts->calls, std::vector<std::string>{"signout"});
}

TEST_F(AccountForms, LogoutAsksFirstSayingWhereTheProgressStaysAndNoKeepsTheAccount) {
  accounts->current = core::AccountUser{"7", "ana@label.com"};
  accounts->Raise();
  Coordinator().data.Username = "Fern";
  Coordinator().data.Hearts = 300;
  const std::pair<bool, std::string> cases[] = {{true, frontend::Texts::LogoutKeepsProgress()},
                                                {false, frontend::Texts::LogoutKeepsProgressOffline()}};
  for (const auto& [online, message] : cases) {
    SCOPED_TRACE(online ? "online" : "offline");
    // The message depends on the connection at the time the question opens, so the flag is set
    // before the logout button is pressed.
    Coordinator().IsOnline = online;
    Ui().ShowProfile();
    tw_.Step();
    ASSERT_TRUE(tw_.Press(kProfile + "/LoggedProfile/LogoutButton"));
    tw_.Step();
    EXPECT_TRUE(tw_.Active(kLogoutQuestion));
    EXPECT_EQ(tw_.Text(kLogoutQuestion + "/Question"), frontend::Texts::LogoutQuestion());
    EXPECT_EQ(tw_.Text(kLogoutQuestion + "/Message"), message);
    EXPECT_TRUE(accounts->calls.empty()) << "nothing is signed out before the answer";
    ASSERT_TRUE(tw_.Press(kLogoutQuestion + "/No"));
    tw_.Step();
    // The whole popup layer must close, not just the question; a layer left active would stay over
    // the profile.
    EXPECT_FALSE(tw_.Active("Canvas/Popup"));
    EXPECT_TRUE(tw_.Active(kProfile + "/LoggedProfile"));
    EXPECT_EQ(Coordinator().data.Hearts, 300);
  }
  EXPECT_TRUE(accounts->calls.empty());
  // A question left open goes with the panel and does not come back with the next popup.
  ASSERT_TRUE(tw_.Press(kProfile + "/LoggedProfile/LogoutButton"));
  Ui().ShowHome();
  // This opens the popup layer on its own. If leaving the panel had hidden only the layer and left
  // the question active beneath it, the question would reappear here.
  Ui().ShowPopup();
  EXPECT_FALSE(tw_.Active(kLogoutQuestion));
}

// The user-name form has its own way out, since it hides the settings' top panel; the
// account keeps waiting for its name, so the profile shows the form again.
TEST_F(AccountForms, TheUserNameFormClosesToWhereTheRegistrationStartedAndComesBackWithTheProfile) {
  accounts->current = core::AccountUser{"7", "ana@label.com"};
  accounts->Raise();
  Coordinator().data.Username = "";
  Ui().ShowProfile();
  tw_.Step();
  ASSERT_TRUE(tw_.Active(kUsername));
  ASSERT_TRUE(tw_.Press(kUsername + "/CloseButton"));
  EXPECT_FALSE(tw_.Active(kUsername));
  EXPECT_TRUE(tw_.Active("Canvas/Settings/SettingsHome"));
  EXPECT_TRUE(tw_.Active("Canvas/Settings/TopPanel"));
  // The way back goes through the ordinary profile button, which shows the form again because the
  // account still has no name.
  ASSERT_TRUE(tw_.Press("Canvas/Settings/SettingsHome/ProfileButton"));
  EXPECT_TRUE(tw_.Active(kUsername));

  // Sent from the charts, it closes back to them.
  Ui().ShowCharts();
  // The account exists and lacks only its name, so this leads to the user-name form and not to the
  // registration form. The form must remember that it came from the charts, as closing it returns
  // there and not to the settings.
  Ui().SkipToRegister();
  ASSERT_TRUE(tw_.Active(kUsername));
  ASSERT_TRUE(tw_.Press(kUsername + "/CloseButton"));
  EXPECT_TRUE(tw_.Active("Canvas/Charts"));
  EXPECT_EQ(accounts->calls, std::vector<std::string>{}) << "closing signs nothing out";
}

TEST_F(AccountForms, TheSocialPageOpensTheConfiguredAddress) {
  // The recording opener notes the address without starting a browser.
  auto opener = std::make_shared<platform::RecordingUrlOpener>();
  platform::SetUrlOpener(opener);
  // Overriding the setting with a value of the test's own shows that the button reads the
  // configured address and not a fixed one.
  engine::OverrideSettings({{"InstagramPageUrl", "https://example.com/ourpage"}});
  Ui().ShowContactUs();
  tw_.Step();
  ASSERT_TRUE(tw_.Press("Canvas/Settings/ContactUs/InstagramButton"));
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.com/ourpage"});
  platform::SetUrlOpener(nullptr);
}

}  // namespace
