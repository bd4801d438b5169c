/*
 * Serves account requests as routes that turn HTTP into AccountService calls and the results back
 * into answers. The JSON handlers run inside Guard: Body or RequestAccount checks the input, the
 * service does the work, and Answer writes the result, while a thrown refusal becomes a status
 * with a translated sentence. The two reset-password routes answer a browser instead, so they
 * catch their own exceptions and send everything through Page as HTML. A helper that returns
 * nothing may already have answered: after Body the handler just stops, after RequestAccount it
 * must refuse by itself.
 */
#include "server/api_accounts.h"

#include <nlohmann/json.hpp>

#include "server/reset_page.h"

namespace server {

namespace {

using nlohmann::json;

// Serves as the route of both page handlers and is also handed to ResetPage, so the page and the
// routes cannot drift apart.
constexpr const char* kResetPath = "/accounts/reset-password";

void Answer(HttpResponse& res, int status, const json& body) {
  res.status = status;
  // Session answers carry access and refresh tokens, which no cache may keep.
  res.SetHeader("Cache-Control", "no-store");
  res.SetContent(body.dump(), "application/json; charset=utf-8");
}

// A refusal in the language of the request's Accept-Language (the game sends its own).
void Refuse(const HttpRequest& req, HttpResponse& res, int status, const std::string& sentence,
            std::int64_t retryAfter = 0) {
  // Zero, the default, means no waiting time is known, and the header is left out.
  if (retryAfter > 0) res.SetHeader("Retry-After", std::to_string(retryAfter));
  // The sentence depends on Accept-Language, so a cache must not give one reader's language to
  // another.
  res.SetHeader("Vary", "Accept-Language");
  Answer(res, status, {{"error", Sentence(sentence, LanguageOfHeader(req.Header("Accept-Language").value_or("")))}});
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
std::optional<json> Body(const HttpRequest& req, HttpResponse& res, std::initializer_list<const char*> texts) {
  // The false turns parse exceptions off: malformed text comes back as a discarded value and is
  // answered with 400 here, where a throw would end as Guard's 500.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    Refuse(req, res, 400, sentences::kNotJson);
    return std::nullopt;
  }
  // Callers convert these members straight to strings, which would throw on a missing or non-text
  // one. Empty strings pass, and members not named here are ignored.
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
void Guard(const HttpRequest& req, HttpResponse& res, F f) {
  try {
    f();
  } catch (const AccountRefusal& r) {
    Refuse(req, res, r.status, r.what(), r.retryAfter);
  } catch (const std::exception&) {
    Refuse(req, res, 500, sentences::kUnavailable);
  }
}

// Exactly one digit from 0 to 8 is taken: "3" gives 3, while "", "9" and "12" give 0.
int LanguageParam(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '8') return text[0] - '0';
  return 0;
}

void Page(HttpResponse& res, int status, const std::string& html) {
  res.status = status;
  // Clearing comes first: done later it would drop the headers set below.
  res.headers.clear();
  // Nothing from elsewhere, no scripts at all, no framing, the form posts only back here.
  res.SetHeader("Content-Security-Policy",
                "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
                "base-uri 'none'");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  // The page's address carries the reset token in its query, and a Referer header would pass it
  // on.
  res.SetHeader("Referrer-Policy", "no-referrer");
  res.SetHeader("Cache-Control", "no-store");
  res.SetContent(html, "text/html; charset=utf-8");
}

}  // namespace

std::optional<AccountRow> RequestAccount(AccountService& accounts, const HttpRequest& request) {
  const std::string auth = request.Header("Authorization").value_or("");
  const std::string prefix = "Bearer ";
  // compare stops at the end of a short header, so a missing one, read as "", simply differs.
  // After a match substr(7) is in range even for a bare "Bearer ", which yields an empty token.
  if (auth.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return accounts.Authenticate(auth.substr(prefix.size()));
}

void RegisterAccountApi(Router& router, AccountService& accounts) {
  // The handlers keep this pointer after the function returns, so the service must outlive the
  // router's use of them.
  AccountService* svc = &accounts;
  // The handlers read the request; path values are not used.
  auto on = [&router](const char* method, const char* path, std::function<void(const HttpRequest&, HttpResponse&)> f) {
    router.Add(method, Pattern().Text(path),
               [f = std::move(f)](const Call& call, HttpResponse& res) { f(call.Request, res); });
  };

  on("POST", "/accounts/create", [svc](const HttpRequest& req, HttpResponse& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"email", "password"});
      // An empty body means Body has already answered 400, so nothing more may be written.
      if (body) Answer(res, 200, SessionJson(svc->Create((*body)["email"], (*body)["password"], req.remoteAddress)));
    });
  });

  on("POST", "/accounts/signin", [svc](const HttpRequest& req, HttpResponse& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"email", "password"});
      if (body) Answer(res, 200, SessionJson(svc->SignIn((*body)["email"], (*body)["password"], req.remoteAddress)));
    });
  });

  on("POST", "/accounts/refresh", [svc](const HttpRequest& req, HttpResponse& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"refreshToken"});
      if (body) Answer(res, 200, SessionJson(svc->Refresh((*body)["refreshToken"])));
    });
  });

  on("POST", "/accounts/signout", [svc](const HttpRequest& req, HttpResponse& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"refreshToken"});
      if (!body) return;
      svc->SignOut((*body)["refreshToken"]);
      Answer(res, 200, json::object());
    });
  });

  on("POST", "/accounts/reset", [svc](const HttpRequest& req, HttpResponse& res) {
    Guard(req, res, [&] {
      auto body = Body(req, res, {"email"});
      if (!body) return;
      // The language is optional here, so a wrong type is no error: 3 gives 3, while "3", 3.5 or
      // no member gives 0.
      int language =
          body->contains("language") && (*body)["language"].is_number_integer() ? (*body)["language"].get<int>() : 0;
      svc->RequestReset((*body)["email"], language);
      Answer(res, 200, json::object());  // the same whether or not the address has an account
    });
  });

  on("GET", "/accounts/me", [svc](const HttpRequest& req, HttpResponse& res) {
    Guard(req, res, [&] {
      auto account = RequestAccount(*svc, req);
      if (!account) return Refuse(req, res, 401, sentences::kNotSignedIn);
      Answer(res, 200, {{"account", AccountJson(*account)}});
    });
  });

  on("POST", "/accounts/profile", [svc](const HttpRequest& req, HttpResponse& res) {
    Guard(req, res, [&] {
      // The token is checked before the body, so a caller who is not signed in gets 401 even when
      // the JSON is malformed.
      auto account = RequestAccount(*svc, req);
      if (!account) return Refuse(req, res, 401, sentences::kNotSignedIn);
      auto body = Body(req, res, {"displayName"});
      if (!body) return;
      svc->SetDisplayName(account->id, (*body)["displayName"]);
      // The row was read before the change; the new name is copied in so that the answer shows it
      // without a second read.
      account->displayName = (*body)["displayName"];
      Answer(res, 200, {{"account", AccountJson(*account)}});
    });
  });

  on("GET", kResetPath, [svc](const HttpRequest& req, HttpResponse& res) {
    int language = LanguageParam(req.Param("lang"));
    std::string token = req.Param("token");
    try {
      bool usable = svc->ResetUsable(token);
      Page(res, usable ? 200 : 410,
           ResetPage(usable ? ResetPageState::Form : ResetPageState::Invalid, language, token, kResetPath));
    } catch (const std::exception&) {
      // The error page is built with an empty token instead of the one from the request.
      Page(res, 500, ResetPage(ResetPageState::Invalid, language, "", kResetPath));
    }
  });

  on("POST", kResetPath, [svc](const HttpRequest& req, HttpResponse& res) {
    int language = LanguageParam(req.Param("lang"));
    std::string token = req.Param("token");
    try {
      using O = AccountService::ResetOutcome;
      O outcome = svc->Reset(token, req.Param("password"), req.Param("confirm"));
      // Outcomes not named in this chain fall through to Invalid. A new one must be added here and
      // considered for the status below, where it would get 400.
      ResetPageState state = outcome == O::Done       ? ResetPageState::Done
                             : outcome == O::TooShort ? ResetPageState::TooShort
                             : outcome == O::TooLong  ? ResetPageState::TooLong
                             : outcome == O::Mismatch ? ResetPageState::Mismatch
                                                      : ResetPageState::Invalid;
      // An unusable token gives 410, as in the GET handler; a password problem such as Mismatch
      // gives 400, and the token goes back to ResetPage with it.
      int status = outcome == O::Done ? 200 : outcome == O::Invalid ? 410 : 400;
      Page(res, status, ResetPage(state, language, token, kResetPath));
    } catch (const std::exception&) {
      Page(res, 500, ResetPage(ResetPageState::Invalid, language, "", kResetPath));
    }
  });
}

}  // namespace server
