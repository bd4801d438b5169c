// The tournament: the upload of a finished tournament game and the start check. Whether a
// player may start, which games count, and the board are the TournamentRules' (app.h).
//
// A game is stored pending once the rules' upload checks pass; its recording follows at a
// path of ours (online/endpoints.h), and the game counts only when the verifier (app.h) has
// replayed it to the reported end. Games refused then are kept with their reason.
//
// All answer only to the account that owns the user name (its token in the Authorization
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

void UploadGame(ServerContext& ctx, const Call& call, HttpResponse& res) {
  online::GameDto game;
  online::FromJson(call.BodyJson(), game);
  if (!IsGameId(game.GameId)) throw RequestError(400, "GameId is not a game identifier");
  if (!IsUsername(game.Username)) throw RequestError(400, "Username must be 1 to 64 ASCII letters and digits");
  if (game.Score < 0 || game.Hearts < 0 || game.Leafes < 0) throw RequestError(400, "counts cannot be negative");
  if (game.StartTime.size() > 64 || game.EndTime.size() > 64) throw RequestError(400, "a text member is too long");

  auto account = ctx.AccountOf(call);
  if (!account) throw RequestError(401, "a tournament game needs the token of the account that owns the user name");
  std::string now = ctx.NowText();
  bool stored = false;
  ctx.store.Write([&](WriteTx& tx) {
    auto owner = tx.NameClaimedBy(game.Username);
    if (!owner) throw RequestError(403, "no account has registered this user name");
    if (LowerAscii(*owner) != LowerAscii(account->Email))
      throw RequestError(403, "this user name belongs to another account");
    auto holder = tx.PlayerHoldingName(game.Username);
    if (!holder) holder = tx.PlayerLinkedTo(*owner);
    TournamentGame g{game.GameId,
                     game.Username,
                     holder.value_or(""),
                     game.Score,
                     game.Hearts,
                     game.Leafes,
                     game.StartTime,
                     game.EndTime,
                     now,
                     kGamePending,
                     "waiting for its recording"};
    // A game sent twice is stored once; one refused by the rules is not stored at all.
    if (tx.AddTournamentGame(g)) {
      ctx.tournament->CheckGame(ctx, tx, g);
      stored = true;
    }
  });
  // A pending game is not on the board yet: the board changes when it is settled.
  if (stored && ctx.verifier) ctx.verifier->GameStored(ctx, game.GameId);
  AnswerJson(res, online::Json::object());
}

void UploadRecording(ServerContext& ctx, const Call& call, HttpResponse& res) {
  const std::string& gameId = call.Values.at(0);
  if (!IsGameId(gameId)) throw RequestError(400, "not a game identifier");
  auto account = ctx.AccountOf(call);
  if (!account) throw RequestError(401, "a recording needs the token of the account that owns the game's user name");
  const std::string& bytes = call.Request.body;
  const bool tooLarge = bytes.size() > ctx.recordings.MaxBytes;
  if (bytes.empty()) throw RequestError(400, "the recording is empty");
  ctx.store.Write([&](WriteTx& tx) {
    auto game = tx.FindTournamentGame(gameId);
    if (!game) throw RequestError(404, "no tournament game with this id");
    auto owner = tx.NameClaimedBy(game->Username);
    if (!owner || LowerAscii(*owner) != LowerAscii(account->Email))
      throw RequestError(403, "this game belongs to another account");
    if (game->Status != kGamePending || game->HasRecording)
      throw RequestError(409, "this game has its recording already");
    if (tooLarge) {
      // Kept refused, so the operator sees it; the transaction must commit, so no throw here.
      tx.SetTournamentGameStatus(gameId, kGameRefused,
                                 "the recording is larger than " + std::to_string(ctx.recordings.MaxBytes) + " bytes");
      return;
    }
    tx.AddTournamentRecording(gameId, bytes);
    tx.SetTournamentGameStatus(gameId, kGamePending, "waiting for its replay");
  });
  if (tooLarge) throw RequestError(413, "the recording is larger than the server takes");
  if (ctx.verifier) ctx.verifier->RecordingStored(ctx, gameId);
  AnswerJson(res, online::Json::object(), 202);
}

void CheckStart(ServerContext& ctx, const Call& call, HttpResponse& res) {
  auto account = ctx.AccountOf(call);
  if (!account) throw RequestError(401, "the start check needs the token of the account that owns the user name");
  AnswerBool(res, ctx.tournament->CanStart(ctx, call.Values.at(0), *account));
}

void Register(ServerContext& ctx, Router& router) {
  ServerContext* c = &ctx;
  router.Add("POST", Pattern().Text(ApiPath(ep::kTournamentGameUpload)),
             [c](const Call& call, HttpResponse& res) { UploadGame(*c, call, res); });
  router.Add("GET", Pattern().Text(ApiPath(ep::kTournamentCheckHead)).Value().Text(ep::kTournamentCheckTail),
             [c](const Call& call, HttpResponse& res) { CheckStart(*c, call, res); });
  // Bodies up to twice the cap reach the handler, so that one over it is kept refused.
  router.Add(
      "POST", Pattern().Text(ApiPath(ep::kTournamentReplayHead)).Value(),
      [c](const Call& call, HttpResponse& res) { UploadRecording(*c, call, res); }, 2 * ctx.recordings.MaxBytes);
}

const ApiGroup kGroup("tournament", &Register);

}  // namespace

void SettleGame(ServerContext& ctx, const std::string& gameId, const std::string& refusal) {
  bool settled = false;
  ctx.store.Write([&](WriteTx& tx) {
    settled = false;
    auto game = tx.FindTournamentGame(gameId);
    if (!game || game->Status != kGamePending) return;
    if (!refusal.empty()) {
      tx.SetTournamentGameStatus(gameId, kGameRefused, refusal);
      return;
    }
    try {
      ctx.tournament->AcceptGame(ctx, tx, *game);
    } catch (const RequestError& e) {
      // AcceptGame writes only after its checks pass: nothing of it to undo.
      tx.SetTournamentGameStatus(gameId, kGameRefused, e.what());
      return;
    }
    tx.SetTournamentGameStatus(gameId, kGameAccepted, "");
    tx.NoteTournamentChange();
    settled = true;
  });
  if (settled) ctx.charts.TournamentChanged();
}
}  // namespace server
