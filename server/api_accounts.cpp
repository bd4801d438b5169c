#include "server/api_accounts.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "server/reset_page.h"

namespace server {

namespace {

using nlohmann::json;

constexpr const char* kResetPath = "/accounts/reset-password";

void Answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// A refusal in the language of the request's Accept-Language (the game sends its own).
void Refuse(const httplib::Request& req, httplib::Response& res, int status, const std::string& sentence,
            int64_t retryAfter = 0) {
  if (retryAfter > 0) res.set_header("Retry-After", std::to_string(retryAfter));
  res.set_header("Vary", "Accept-Language");
  Answer(res, status, {{"error", Sentence(sentence, LanguageOfHeader(req.get_header_value("Accept-Language")))}});
}

json AccountJson(const AccountRow& a) { return {{"id", a.id}, {"email", a.email}, {"displayName", a.displayName}}; }

json SessionJson(const SignedIn& s) {
  return {{"account", AccountJson(s.account)},
          {"accessToken", s.tokens.accessToken},
          {"refreshToken", s.tokens.refreshToken},
          {"expiresIn", s.tokens.expiresIn}};
}

// The body as a JSON object with the named text members; nothing (and a 400 answered)
// otherwise.
std::optional<json> Body(const httplib::Request& req, httplib::Response& res,
                         std::initializer_list<const char*> texts) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    Refuse(req, res, 400, sentences::kNotJson);
    return std::nullopt;
  }
  for (const char* name : texts) {
    if (!body.contains(name) || !body[name].is_string()) {
      Refuse(req, res, 400, sentences::kMissingText);
      return std::nullopt;
    }
  }
  return body;
}

// Runs a handler, turning refusals into their answers and anything else into a 500 that
// says nothing about the inside.
template <class F>
void Guard(const httplib::Request& req, httplib::Response& res, F f) {
  try {
    f();
  } catch (const AccountRefusal& r) {
    Refuse(req, res, r.status, r.what(), r.retryAfter);
  } catch (const std::exception&) {
    Refuse(req, res, 500, sentences::kUnavailable);
  }
}

int LanguageParam(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '8') return text[0] - '0';
  return 0;
}

void Page(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  // Nothing from elsewhere, no scripts at all, no framing, the form posts only back here.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
                 "base-uri 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

}  // namespace

std::optional<AccountRow> RequestAccount(AccountService& accounts, const httplib::Request& request) {
  const std::string auth = request.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (auth.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return accounts.Authenticate(auth.substr(prefix.size()));
}

void MountAccountEndpoints(httplib::Server& http, AccountService& accounts) {
  AccountService* svc = &accounts;

  http.Post("/accounts/create", [svc](const httplib::Request& req, httplib::Response& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"email", "password"});
      if (body) Answer(res, 200, SessionJson(svc->Create((*body)["email"], (*body)["password"], req.remote_addr)));
    });
  });

  http.Post("/accounts/signin", [svc](const httplib::Request& req, httplib::Response& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"email", "password"});
      if (body) Answer(res, 200, SessionJson(svc->SignIn((*body)["email"], (*body)["password"], req.remote_addr)));
    });
  });

  http.Post("/accounts/refresh", [svc](const httplib::Request& req, httplib::Response& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"refreshToken"});
      if (body) Answer(res, 200, SessionJson(svc->Refresh((*body)["refreshToken"])));
    });
  });

  http.Post("/accounts/signout", [svc](const httplib::Request& req, httplib::Response& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"refreshToken"});
      if (!body) return;
      svc->SignOut((*body)["refreshToken"]);
      Answer(res, 200, json::object());
    });
  });

  http.Post("/accounts/reset", [svc](const httplib::Request& req, httplib::Response& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"email"});
      if (!body) return;
      int language =
          body->contains("language") && (*body)["language"].is_number_integer() ? (*body)["language"].get<int>() : 0;
      svc->RequestReset((*body)["email"], language);
      Answer(res, 200, json::object());  // the same whether or not the address has an account
    });
  });

  http.Get("/accounts/me", [svc](const httplib::Request& req, httplib::Response& res) {
    Guard(req, res, [&] {
      auto account = RequestAccount(*svc, req);
      if (!account) return Refuse(req, res, 401, sentences::kNotSignedIn);
      Answer(res, 200, {{"account", AccountJson(*account)}});
    });
  });

  http.Post("/accounts/profile", [svc](const httplib::Request& req, httplib::Response& res) {
    Guard(req, res, [&] {
      auto account = RequestAccount(*svc, req);
      if (!account) return Refuse(req, res, 401, sentences::kNotSignedIn);
      auto body = Body(req, res, {"displayName"});
      if (!body) return;
      svc->SetDisplayName(account->id, (*body)["displayName"]);
      account->displayName = (*body)["displayName"];
      Answer(res, 200, {{"account", AccountJson(*account)}});
    });
  });

  http.Get(kResetPath, [svc](const httplib::Request& req, httplib::Response& res) {
    int language = LanguageParam(req.get_param_value("lang"));
    std::string token = req.get_param_value("token");
    try {
      bool usable = svc->ResetUsable(token);
      Page(res, usable ? 200 : 410,
           ResetPage(usable ? ResetPageState::Form : ResetPageState::Invalid, language, token, kResetPath));
    } catch (const std::exception&) {
      Page(res, 500, ResetPage(ResetPageState::Invalid, language, "", kResetPath));
    }
  });

  http.Post(kResetPath, [svc](const httplib::Request& req, httplib::Response& res) {
    int language = LanguageParam(req.get_param_value("lang"));
    std::string token = req.get_param_value("token");
    try {
      using O = AccountService::ResetOutcome;
      O outcome = svc->Reset(token, req.get_param_value("password"), req.get_param_value("confirm"));
      ResetPageState state = outcome == O::Done       ? ResetPageState::Done
                             : outcome == O::TooShort ? ResetPageState::TooShort
                             : outcome == O::TooLong  ? ResetPageState::TooLong
                             : outcome == O::Mismatch ? ResetPageState::Mismatch
                                                      : ResetPageState::Invalid;
      int status = outcome == O::Done ? 200 : outcome == O::Invalid ? 410 : 400;
      Page(res, status, ResetPage(state, language, token, kResetPath));
    } catch (const std::exception&) {
      Page(res, 500, ResetPage(ResetPageState::Invalid, language, "", kResetPath));
    }
  });
}

}  // namespace server
