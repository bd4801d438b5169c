// The proof of the all-time and weekly boards: the recording of a run that set a new best,
// sent by the game after its progress upload (online/endpoints.h, kBoardRunHead).
//
// The progress record keeps what the player reports; the boards rank a player only by scores
// whose recording has replayed to them (ProvenScores in server/store.h). A recording is
// checked at once (its seed bound to the player, the week and the run id; its frames; a score
// its length can reach) and stored pending; the verifier replays it in a child process as it
// does tournament games (server/replay_check.h) and SettleBoardRun counts it.
//
// Cost stays bounded: the tournament's caps on a recording's size and game time, one waiting
// recording per player and board (a better one replaces it, a worse one is refused), and only
// the recordings of the proven bests kept once a run is settled.
//
// Who may send: the installation that owns the PlayerId (its secret) or the account linked to
// it, as for the progress upload; the progress record must be stored first.
#include <algorithm>
#include <cstdio>

#include "core/calendar.h"
#include "online/endpoints.h"
#include "server/app.h"
#include "server/replay_check.h"
#include "server/tournament_rules.h"

namespace server {
namespace {

namespace ep = online::endpoints;

int ParseSmall(std::string_view text, int hi, const char* what) {
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw RequestError(400, std::string(what) + " is not a number");
  int v = std::stoi(std::string(text));
  if (v > hi) throw RequestError(400, std::string(what) + " is out of range");
  return v;
}

// Whether a run counts for the weekly board: it arrived in the week it was played in.
bool CountsForItsWeek(const BoardRun& run) { return run.Week == WeekOfStamp(run.ReceivedOn); }

void UploadBoardRun(ServerContext& ctx, const Call& call, HttpResponse& res) {
  const std::string& playerId = call.Values.at(0);
  if (!IsPlayerId(playerId)) throw RequestError(400, "PlayerId is not a UUID");
  const int week = ParseSmall(call.Values.at(1), 53, "the week");
  if (week < 1) throw RequestError(400, "the week is out of range");
  const std::string& runId = call.Values.at(2);
  if (!IsPlayerId(runId)) throw RequestError(400, "the run id is not a UUID");
  auto secondsText = call.Header(ep::kRunSecondsHeader);
  if (!secondsText) throw RequestError(400, "the run's length is missing");
  const int seconds = ParseSmall(*secondsText, 999999, "the run's length");
  const std::string& bytes = call.Request.body;
  if (bytes.empty()) throw RequestError(400, "the recording is empty");
  if (bytes.size() > ctx.recordings.MaxBytes) throw RequestError(413, "the recording is larger than the server takes");

  std::optional<std::string> secret = call.Header(ep::kInstallationSecretHeader);
  auto account = ctx.AccountOf(call);
  if (!secret && !account) throw RequestError(401, "the installation secret or an account token is required");

  gameplay::RunRecording rec;
  try {
    rec = gameplay::DecodeRecording(bytes);
  } catch (const std::invalid_argument& e) {
    throw RequestError(422, std::string("the recording cannot be read: ") + e.what());
  }
  BoardRun run;
  run.PlayerId = playerId;
  run.RunId = runId;
  run.Week = week;
  run.Seconds = seconds;
  run.Score = rec.Score;
  run.Hearts = rec.Hearts;
  run.Leafes = rec.Leafes;
  run.ReceivedOn = ctx.NowStamp();
  run.Status = kGamePending;
  run.Reason = "waiting for its replay";
  // Refused at once: another player's or another week's run, frames no loop makes, a score no
  // run of its length could reach. None of it is stored.
  if (std::string refusal = CheckBoardRecording(run, rec, ctx.recordings, GameScoreLimit()); !refusal.empty()) {
    std::fprintf(stderr, "tumblefern-server: refused best run %s of %s: %s\n", runId.c_str(), playerId.c_str(),
                 refusal.c_str());
    throw RequestError(422, refusal);
  }
  const bool weekly = CountsForItsWeek(run);

  bool stored = false;
  ctx.store.Write([&](WriteTx& tx) {
    auto player = tx.FindPlayer(playerId);
    if (!player) throw RequestError(404, "no progress is stored for this player: the progress upload goes first");
    bool bySecret = secret && SameHash(HashSecret(*secret), player->SecretHash);
    bool byAccount = account && !player->Email.empty() && SameEmail(account->Email, player->Email);
    if (!bySecret && !byAccount) throw RequestError(403, "this progress belongs to another installation");
    if (auto known = tx.FindBoardRun(playerId, runId)) {
      if (known->Score == run.Score && known->Hearts == run.Hearts && known->Leafes == run.Leafes)
        return;  // sent again: it is here already
      throw RequestError(409, "another run with this id is stored for this player");
    }

    ProvenScores proven = tx.FindProvenScores(playerId).value_or(ProvenScores{});
    bool raisesBest = run.Score > proven.Best;
    bool raisesWeekly = weekly && (proven.Week != run.Week || run.Score > proven.Weekly);
    if (!raisesBest && !raisesWeekly) throw RequestError(409, "the run is not better than the proven bests");
    // One waiting run per board: a waiting run at least as good for both boards keeps its
    // place; the ones this run is at least as good as for both give theirs up.
    std::vector<BoardRun> waiting = tx.PendingBoardRunsOf(playerId);
    for (const BoardRun& w : waiting) {
      bool wWeekly = CountsForItsWeek(w) && w.Week == run.Week;
      if (w.Score >= run.Score && (wWeekly || !weekly))
        throw RequestError(409, "a better run of this player waits for its replay");
    }
    for (const BoardRun& w : waiting) {
      bool wWeekly = CountsForItsWeek(w) && w.Week == run.Week;
      if (run.Score >= w.Score && (weekly || !wWeekly)) tx.DropBoardRun(playerId, w.RunId);
    }
    tx.AddBoardRun(run, bytes);
    stored = true;
  });
  if (stored && ctx.verifier) ctx.verifier->BoardRunStored(ctx, playerId, runId);
  AnswerJson(res, online::Json::object(), stored ? 202 : 200);
}

void Register(ServerContext& ctx, Router& router) {
  ServerContext* c = &ctx;
  // Bodies up to the cap and a little more reach the handler, which answers 413 past it.
  router.Add(
      "POST", Pattern().Text(ApiPath(ep::kBoardRunHead)).Value().Text("/").Value().Text("/").Value(),
      [c](const Call& call, HttpResponse& res) { UploadBoardRun(*c, call, res); }, ctx.recordings.MaxBytes + 1);
}

const ApiGroup kGroup("boards", &Register);

}  // namespace

int WeekOfStamp(const std::string& stamp) {
  try {
    return core::WeekNumber(core::UtcDate(engine::ParseDateTime(stamp.substr(0, 19))));
  } catch (const std::exception&) {
    return 0;
  }
}

void SettleBoardRun(ServerContext& ctx, const std::string& playerId, const std::string& runId,
                    const std::string& refusal) {
  bool moved = false;
  ctx.store.Write([&](WriteTx& tx) {
    auto run = tx.FindBoardRun(playerId, runId);
    if (!run || run->Status != kGamePending) return;
    if (!refusal.empty()) {
      tx.SetBoardRunStatus(playerId, runId, kGameRefused, refusal, false);
      return;
    }
    ProvenScores proven = tx.FindProvenScores(playerId).value_or(ProvenScores{});
    ProvenScores before = proven;
    if (run->Score > proven.Best) {
      proven.Best = run->Score;
      proven.BestWeek = run->Week;
      proven.BestAt = run->ReceivedOn;
      proven.BestRun = runId;
    }
    if (CountsForItsWeek(*run)) {
      bool newerWeek = proven.Week != run->Week && run->ReceivedOn > proven.WeeklyAt;
      if (newerWeek || (proven.Week == run->Week && run->Score > proven.Weekly)) {
        proven.Weekly = run->Score;
        proven.Week = run->Week;
        proven.WeeklyAt = run->ReceivedOn;
        proven.WeeklyRun = runId;
      }
    }
    const bool keep = proven.BestRun == runId || proven.WeeklyRun == runId;
    tx.SetBoardRunStatus(playerId, runId, kGameAccepted, "", keep);
    if (!(proven == before)) {
      tx.PutProvenScores(playerId, proven);
      tx.DropOldRecordings(playerId, proven.BestRun, proven.WeeklyRun);
      tx.NoteBoardChange(playerId);
      moved = true;
    }
  });
  if (moved) ctx.charts.PlayerChanged(playerId);
}

}  // namespace server
