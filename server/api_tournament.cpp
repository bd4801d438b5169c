// The tournament: the upload of a finished tournament game and the start check. Whether a
// player may start, and the board, are the TournamentRules' (app.h); the games are stored
// here as they arrive, for those rules to use.
//
// A game is accepted for a user name only from the player holding that name: with that
// player's installation secret, or the token of the account linked to it.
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

  auto secretHeader = call.Header(ep::kInstallationSecretHeader);
  auto account = ctx.AccountOf(call);
  if (!secretHeader && !account) throw RequestError(401, "the installation secret or an account token is required");
  std::string now = ctx.NowText();
  ctx.store.Write([&](WriteTx& tx) {
    auto holder = tx.PlayerHoldingName(game.Username);
    std::optional<PlayerRow> player;
    if (holder) player = tx.FindPlayer(*holder);
    if (!player) throw RequestError(403, "no player holds this user name");
    bool bySecret = secretHeader && SameHash(HashSecret(*secretHeader), player->SecretHash);
    bool byAccount = account && !player->Email.empty() && SameEmail(account->Email, player->Email);
    if (!bySecret && !byAccount) throw RequestError(403, "this user name belongs to another player");
    TournamentGame g{game.GameId, game.Username, player->PlayerId, game.Score, game.Hearts,
                     game.Leafes, game.StartTime, game.EndTime, now};
    tx.AddTournamentGame(g);  // a game sent twice is stored once
  });
  ctx.charts.Invalidate();
  AnswerJson(res, online::Json::object());
}

void CheckStart(ServerContext& ctx, const Call& call, httplib::Response& res) {
  AnswerBool(res, ctx.tournament->CanStart(ctx, call.Values.at(0)));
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
