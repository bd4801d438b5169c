/*
 * Keeps a player signed in to the account service over HTTP. The session is a refresh token, saved
 * in a file with the account, and an access token with an end time, held in memory. Requests go
 * out through Exchange, which brings the reply to the main thread and cancels it if the service is
 * gone or the generation has moved on. Sign-in and renewal both end in TakeSession, which replaces
 * the tokens, saves them and tells the handlers of a changed account. CheckAndFixDependencies
 * restores a saved session, AccessToken renews it when needed, and SignOut drops it.
 */
#include "online/account_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/coordinator.h"
#include "core/save_store.h"
#include "engine/device.h"
#include "engine/settings.h"
#include "engine/world.h"
#include "platform/http.h"

namespace online {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kUnreachable = "The account service cannot be reached. Check the connection and try again.";
// For a reply that did arrive but holds neither the expected session nor an "error" text;
// kUnreachable is for no reply at all.
constexpr const char* kUnreadable = "The account service gave an answer the game cannot read. Please try again later.";
// A token this close to its end is renewed before it is used.
constexpr std::chrono::seconds kRenewBefore{120};

}  // namespace

// Everything the answers change. Lives as long as the service or the last answer under way,
// and is only touched on the main thread.
struct ServerAccountService::State {
  AccountClientOptions options;
  // Can be set while accessToken is empty, as after a restart without network: the account is
  // known but cannot yet make signed requests.
  std::optional<core::AccountUser> user;
  std::string refreshToken;
  std::string accessToken;
  // On the steady clock, so setting the device's time does not move it. Such a time means nothing
  // after a restart, which is why neither it nor the access token is saved.
  Clock::time_point accessExpires{};
  // True while a renewal is under way. Whoever raises generation must clear it, because a
  // cancelled renewal does not; otherwise Renew would return early from then on.
  bool refreshing = false;
  // Raised by every sign-out and CancelPending: answers to older requests are cancelled.
  int generation = 0;
  std::map<int, core::AuthStateHandler> handlers;
  int nextHandler = 0;
  // Not owned; the pointer given to handlers, set to null by the service's destructor.
  core::AccountService* owner = nullptr;

  void Raise() {
    // Iterates over a copy, so a handler may subscribe or unsubscribe during the call. One removed
    // in that way is still called in this round.
    auto copy = handlers;
    for (auto& [id, h] : copy) h(owner, {});
  }

  std::filesystem::path SessionFile() const {
    return options.sessionFile.empty() ? engine::Paths::PersistentData() / "Account.json" : options.sessionFile;
  }

  // Writes a temporary file beside the real one and renames it over, so a failure part-way leaves
  // the previous session in place. Throws when the file cannot be written.
  void SaveSession() {
    json j = {{"refreshToken", refreshToken}, {"userId", user ? user->UserId : ""}, {"email", user ? user->Email : ""}};
    std::string text = j.dump();
    const std::filesystem::path file = SessionFile();
    auto tmp = file;
    tmp += ".tmp";
    std::filesystem::create_directories(file.parent_path());
    // The file holds the refresh token, so it is created readable and writable for its owner
    // alone.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      throw std::runtime_error("the account file " + tmp.string() + " cannot be written: " + std::strerror(errno));
    ::fchmod(fd, 0600);  // also when the file was there before with other rights
    // A short write counts as a failure. fsync comes before the rename, so the final name is not
    // given to data that has yet to reach the disk.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
      std::filesystem::remove(tmp);
      throw std::runtime_error("the account file " + file.string() + " cannot be written");
    }
    core::NotifySaved();
  }

  // Does not tell the handlers; callers call Raise afterwards, when user and tokens are already
  // gone. The error code keeps a failed removal from throwing, and with no file to remove there is
  // no NotifySaved.
  void ForgetSession() {
    user.reset();
    refreshToken.clear();
    accessToken.clear();
    std::error_code ec;
    if (std::filesystem::remove(SessionFile(), ec)) core::NotifySaved();
  }

  // Takes a session answer ({"account", "accessToken", "refreshToken", "expiresIn"}).
  core::AccountUser TakeSession(const json& j) {
    // at() and get() throw on a missing or wrongly typed member, which the callers catch.
    const json& a = j.at("account");
    core::AccountUser u{std::to_string(a.at("id").get<int64_t>()), a.at("email").get<std::string>()};
    accessToken = j.at("accessToken").get<std::string>();
    refreshToken = j.at("refreshToken").get<std::string>();
    // Counted from the arrival of the answer: an expiresIn of 3600 ends the token an hour from
    // now.
    accessExpires = Clock::now() + std::chrono::seconds(j.at("expiresIn").get<int64_t>());
    // Compared before user is overwritten. A renewal for the same account therefore changes the
    // tokens without calling the handlers.
    bool changed = user != u;
    user = u;
    SaveSession();
    if (changed) Raise();
    return u;
  }
};

namespace {

using StatePtr = std::shared_ptr<ServerAccountService::State>;

// What came back: the status and body, or no answer at all.
struct Reply {
  int status = 0;
  std::string body;
  // Tells a lost connection from an HTTP error: a 500 is answered, while a failed send leaves this
  // false and status 0.
  bool answered = false;
};

// The language the account service words its answers in: the game's interface language
// (the options' until there is a progress record), as its language tag.
std::string LanguageTag(const ServerAccountService::State& state) {
  // The order must match the numbers of the game's language setting: 3 gives "it". A number
  // outside the table gives "en".
  static constexpr const char* kTags[] = {"en", "es", "fr", "it", "de", "ru", "pt", "zh", "ar"};
  int language = state.options.language;
  if (auto* manager = core::GeneralManager::instance.get()) language = static_cast<int>(manager->data.Language);
  return language >= 0 && language < static_cast<int>(std::size(kTags)) ? kTags[language] : "en";
}

// Sends a request; `done` runs on the main thread with the reply, unless the service went
// away or the generation moved on, in which case `cancelled` runs instead.
template <class Done, class Cancelled>
void Exchange(const StatePtr& state, std::string method, std::string path, std::string body, std::string bearer,
              Done done, Cancelled cancelled) {
  platform::HttpRequest req;
  req.method = std::move(method);
  req.url = state->options.baseUrl + path;
  req.trustedCertificateFile = state->options.certificateFile;
  req.headers.push_back("Content-Type: application/json; charset=utf-8");
  if (!bearer.empty()) req.headers.push_back("Authorization: Bearer " + bearer);
  req.headers.push_back("Accept-Language: " + LanguageTag(*state));
  req.body = std::move(body);
  // Held weakly, so a request under way does not keep State alive after the service has gone.
  std::weak_ptr<ServerAccountService::State> weak = state;
  // Remembered at sending time. A request sent in generation 2 is cancelled if SignOut has made it
  // 3 by the time the reply is handled.
  int generation = state->generation;
  // Touches nothing of State itself; the check and the callbacks run in the posted function, on
  // the main thread.
  auto finish = [weak, generation, done, cancelled](Reply reply) {
    engine::World::PostToMainThread([weak, generation, done, cancelled, reply]() mutable {
      StatePtr s = weak.lock();
      if (!s || s->generation != generation) {
        cancelled();
        return;
      }
      done(*s, reply);
    });
  };
  try {
    platform::GetHttpClient().Send(std::move(req),
                                   [finish](platform::HttpResponse response, std::exception_ptr failure) {
                                     finish(failure ? Reply{} : Reply{response.status, std::move(response.body), true});
                                   });
  } catch (const std::exception&) {
    // A send that throws at once takes the same route as one that fails later, so callers have a
    // single failure path.
    finish(Reply{});
  }
}

// The service's sentence for a refusal, or a sentence of our own for a broken answer.
std::exception_ptr Refusal(const Reply& r) {
  if (!r.answered) return std::make_exception_ptr(core::AccountError(kUnreachable));
  // With exceptions switched off, text that is not JSON gives a discarded value, which is not an
  // object and so falls through to kUnreadable.
  json j = json::parse(r.body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_string())
    return std::make_exception_ptr(core::AccountError(j["error"].get<std::string>()));
  return std::make_exception_ptr(core::AccountError(kUnreadable));
}

// A session request (create, sign in): its task ends with the account.
engine::Task<core::AccountUser> SessionRequest(const StatePtr& state, const std::string& path, json body) {
  engine::TaskSource<core::AccountUser> source;
  Exchange(
      state, "POST", path, body.dump(), "",
      [source](ServerAccountService::State& s, const Reply& r) mutable {
        if (!r.answered || r.status != 200) return source.SetException(Refusal(r));
        try {
          // The task is completed after TakeSession returns, so code waiting for it finds the
          // account current and the session saved.
          source.SetResult(s.TakeSession(json::parse(r.body)));
        } catch (const std::exception&) {
          source.SetException(std::make_exception_ptr(core::AccountError(kUnreadable)));
        }
      },
      [source]() mutable { source.SetCanceled(); });
  return source.GetTask();
}

void Renew(const StatePtr& state) {
  // One renewal at a time: a successful answer replaces the refresh token, so a second request
  // would carry one about to be replaced. With no refresh token there is nothing to renew.
  if (state->refreshing || state->refreshToken.empty()) return;
  state->refreshing = true;
  json body = {{"refreshToken", state->refreshToken}};
  Exchange(
      state, "POST", "refresh", body.dump(), "",
      [](ServerAccountService::State& s, const Reply& r) {
        // Cleared before the reply is looked at, so whatever it says, a later AccessToken call can
        // try again.
        s.refreshing = false;
        if (!r.answered) return;  // offline: the account stays known, renewal is tried again later
        if (r.status == 200) {
          try {
            s.TakeSession(json::parse(r.body));
          } catch (const std::exception&) {
          }
          return;
        }
        // This status alone drops the session. After a 500, for instance, tokens and account stay
        // as they were.
        if (r.status == 401) {  // the session was ended on the server
          s.ForgetSession();
          s.Raise();
        }
      },
      [] {});
}

}  // namespace

ServerAccountService::ServerAccountService(AccountClientOptions options)
    : state_(std::make_shared<State>()), options_(options) {
  // options_ took its copy in the initialiser list, so the parameter can be moved from here.
  state_->options = std::move(options);
  state_->owner = this;
}

ServerAccountService::~ServerAccountService() {
  // A reply being handled may still hold the State when the service is destroyed; clearing these
  // keeps a dead pointer from reaching a handler.
  state_->owner = nullptr;
  state_->handlers.clear();
}

engine::Task<void> ServerAccountService::CheckAndFixDependencies() {
  std::ifstream in(state_->SessionFile());
  if (in) {
    json j = json::parse(in, nullptr, false);
    // Both the refresh token and the email are needed; a file without either is ignored and the
    // player counts as signed out.
    if (j.is_object() && !j.value("refreshToken", "").empty() && !j.value("email", "").empty()) {
      state_->refreshToken = j["refreshToken"].get<std::string>();
      state_->user = core::AccountUser{j.value("userId", ""), j["email"].get<std::string>()};
      // Needs the refresh token set above. The returned task does not wait for this: the saved
      // account is current at once, and handlers are called later if the server names a different
      // account or ends the session.
      Renew(state_);
    }
  }
  engine::TaskSource<void> done;
  done.SetResult();
  return done.GetTask();
}

std::optional<core::AccountUser> ServerAccountService::CurrentUser() const { return state_->user; }

void ServerAccountService::SignOut() {
  if (!state_->refreshToken.empty()) {
    // Built and sent before ForgetSession, which clears the token it needs.
    json body = {{"refreshToken", state_->refreshToken}};
    Exchange(
        state_, "POST", "signout", body.dump(), "", [](State&, const Reply&) {}, [] {});
  }
  // Raised after the sign-out request was sent, so its reply is ignored along with older ones.
  // Without it, a late renewal answer could sign the player in again.
  ++state_->generation;
  state_->refreshing = false;
  bool was = state_->user.has_value();
  state_->ForgetSession();
  if (was) state_->Raise();
}

// Drops the answers, not the requests: the server may still carry them out. The session itself
// stays.
void ServerAccountService::CancelPending() {
  ++state_->generation;
  state_->refreshing = false;
}

int ServerAccountService::SubscribeStateChanged(core::AuthStateHandler handler) {
  // Ids count upwards and are not used again, so an old id cannot remove a newer handler.
  state_->handlers[state_->nextHandler] = std::move(handler);
  return state_->nextHandler++;
}

void ServerAccountService::UnsubscribeStateChanged(int id) { state_->handlers.erase(id); }

engine::Task<core::AccountUser> ServerAccountService::CreateUserWithEmailAndPassword(const std::string& email,
                                                                                     const std::string& password) {
  return SessionRequest(state_, "create", {{"email", email}, {"password", password}});
}

engine::Task<core::AccountUser> ServerAccountService::SignInWithEmailAndPassword(const std::string& email,
                                                                                 const std::string& password) {
  return SessionRequest(state_, "signin", {{"email", email}, {"password", password}});
}

engine::Task<void> ServerAccountService::SendPasswordResetEmail(const std::string& email) {
  engine::TaskSource<void> source;
  // The mail in the player's language.
  int language = state_->options.language;
  if (auto* manager = core::GeneralManager::instance.get()) language = static_cast<int>(manager->data.Language);
  // The language goes out twice in different forms: here as its number, and in Exchange's
  // Accept-Language header as a tag.
  json body = {{"email", email}, {"language", language}};
  Exchange(
      state_, "POST", "reset", body.dump(), "",
      [source](State&, const Reply& r) mutable {
        if (r.answered && r.status == 200) return source.SetResult();
        source.SetException(Refusal(r));
      },
      [source]() mutable { source.SetCanceled(); });
  return source.GetTask();
}

engine::Task<void> ServerAccountService::UpdateUserProfile(const std::string& displayName) {
  engine::TaskSource<void> source;
  std::optional<std::string> token = AccessToken();
  // Also the case for a signed-in player whose token has run out. AccessToken has then started a
  // renewal, so a later call can succeed.
  if (!token) {
    source.SetException(std::make_exception_ptr(core::AccountError("Sign in to do this.")));
    return source.GetTask();
  }
  json body = {{"displayName", displayName}};
  Exchange(
      state_, "POST", "profile", body.dump(), *token,
      [source](State&, const Reply& r) mutable {
        if (r.answered && r.status == 200) return source.SetResult();
        source.SetException(Refusal(r));
      },
      [source]() mutable { source.SetCanceled(); });
  return source.GetTask();
}

std::optional<std::string> ServerAccountService::AccessToken() {
  Clock::time_point now = Clock::now();
  // A token with 90 seconds left starts a renewal and is still returned below. With none left the
  // result is empty, and the renewed token is there for a call made after the answer.
  if (!state_->refreshToken.empty() && (state_->accessToken.empty() || state_->accessExpires - now < kRenewBefore))
    Renew(state_);
  if (state_->accessToken.empty() || state_->accessExpires <= now) return std::nullopt;
  return state_->accessToken;
}

std::shared_ptr<ServerAccountService> MakeServerAccountService() {
  AccountClientOptions o;
  // "AccountsBaseUrl", else the accounts beside the backend: its origin and "/accounts/".
  try {
    o.baseUrl = engine::SettingString("AccountsBaseUrl");
  } catch (const std::exception&) {
    std::string backend = engine::SettingString("BackendBaseUrl");
    size_t scheme = backend.find("://");
    // The search starts after "://" so that its slashes are not taken for the path. A backend
    // address with no path gives npos, and substr then keeps the whole of it.
    size_t path = backend.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    o.baseUrl = backend.substr(0, path) + "/accounts/";
  }
  try {
    // Optional: when the setting cannot be read, certificateFile keeps its default.
    o.certificateFile = engine::SettingString("BackendCertificateFile");
  } catch (const std::exception&) {
  }
  // The session file is found in the data folder when it is first needed (after --data-dir).
  return std::make_shared<ServerAccountService>(std::move(o));
}

}  // namespace online
