// The account service's endpoints, all under /accounts/:
//   POST create   {"email", "password"}       -> session        (400, 409, 429, 503 with {"error"})
//   POST signin   {"email", "password"}       -> session        (401, 503 with {"error"})
//   POST refresh  {"refreshToken"}            -> session        (401)
//   POST signout  {"refreshToken"}            -> {}             (always)
//   POST reset    {"email", "language"}       -> {}             (always, mail or not)
//   GET  me       Authorization: Bearer access -> {"account"}   (401)
//   POST profile  Bearer, {"displayName"}     -> {"account"}    (400, 401)
//   GET  reset-password?token=..&lang=N       -> the reset page (HTML)
//   POST reset-password (form: token, lang, password, confirm) -> the page with the outcome
// A session is {"account": {"id", "email", "displayName"}, "accessToken", "refreshToken",
// "expiresIn"}. Error answers carry one readable sentence in "error", in the language of the
// request's Accept-Language (English by default); 429 and 503 answers carry a Retry-After.
#pragma once

#include <optional>
#include <string>

#include "server/accounts.h"
#include "server/http.h"

namespace server {

// Adds the account endpoints to the route table. Bodies are held to the router's body limit.
void RegisterAccountApi(Router& router, AccountService& accounts);

// The account of the request's "Authorization: Bearer <access token>", if it is valid.
std::optional<AccountRow> RequestAccount(AccountService& accounts, const HttpRequest& request);

}  // namespace server
