// The tournament: the upload of a finished tournament game and the start check. Whether a
// player may start, which games count, and the board are the TournamentRules' (app.h).
//
// Both answer only to the account that owns the user name (its token in the Authorization
// header): a tournament is for registered players, and nobody else may start or play under
// their name.
#include <algorithm>

#include "online/endpoints.h"
#include "server/app.h"

namespace server {
namespace {

namespace ep = online::endpoints;

bool IsGameId(std::string_view s) {
  // A GUID whose last character is replaced by a marker letter.
  return s.size() == 36 && IsPlayerId(std::string(s.substr(0, 35)) + "0") &&
         std::isalnum(static_cast<unsigned char>(s.back()));
}

void UploadGame(ServerContext& ctx, const Call& call, httplib::Response& res) {
  online::GameDto game;
  online::FromJson(call.BodyJson(), game);
  if (!IsGameId(game.GameId)) throw RequestError(400, "GameId is not a game identifier");
  if (!IsUsername(game.Username)) throw RequestError(400, "Username must be 1 to 64 ASCII letters and digits");
  if (game.Score < 0 || game.Hearts < 0 || game.Leafes < 0) throw RequestError(400, "counts cannot be negative");
  if (game.StartTime.size() > 64 || game.EndTime.size() > 64) throw RequestError(400, "a text member is too long");

  auto account = ctx.AccountOf(call);
  if (!account) throw RequestError(401, "a tournament game needs the token of the account that owns the user name");
  std::string now = ctx.NowText();
  ctx.store.Write([&](WriteTx& tx) {
    auto owner = tx.NameClaimedBy(game.Username);
    if (!owner) throw RequestError(403, "no account has registered this user name");
    if (LowerAscii(*owner) != LowerAscii(account->Email))
      throw RequestError(403, "this user name belongs to another account");
    auto holder = tx.PlayerHoldingName(game.Username);
    if (!holder) holder = tx.PlayerLinkedTo(*owner);
    TournamentGame g{game.GameId, game.Username, holder.value_or(""), game.Score, game.Hearts,
                     game.Leafes, game.StartTime, game.EndTime, now};
    // A game sent twice is stored and counted once; a refused one is not stored at all.
    if (tx.AddTournamentGame(g)) ctx.tournament->AcceptGame(ctx, tx, g);
  });
  ctx.charts.Invalidate();
  AnswerJson(res, online::Json::object());
}

void CheckStart(ServerContext& ctx, const Call& call, httplib::Response& res) {
  auto account = ctx.AccountOf(call);
  if (!account) throw RequestError(401, "the start check needs the token of the account that owns the user name");
  AnswerBool(res, ctx.tournament->CanStart(ctx, call.Values.at(0), *account));
}

void Register(ServerContext& ctx, Router& router) {
  ServerContext* c = &ctx;
  router.Add("POST", Pattern().Text(ApiPath(ep::kTournamentGameUpload)),
             [c](const Call& call, httplib::Response& res) { UploadGame(*c, call, res); });
  router.Add("GET", Pattern().Text(ApiPath(ep::kTournamentCheckHead)).Value().Text(ep::kTournamentCheckTail),
             [c](const Call& call, httplib::Response& res) { CheckStart(*c, call, res); });
}

const ApiGroup kGroup("tournament", &Register);

}  // namespace
}  // namespace server
