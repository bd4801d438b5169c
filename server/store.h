// The server's storage: what the endpoints keep, in their words.
//
// One interface, two implementations: SQLite (one file in the data folder, the default) and
// PostgreSQL (for a deployment that outgrows one machine). Every write is one transaction
// run through Store::Write: the work sees a WriteTx, and the transaction commits when the work
// returns and rolls back when it throws. Answers to clients are sent only after Write returns,
// so an acknowledged write is committed. Reads outside Write see committed data only.
//
// Every statement is prepared with parameters; no text from a request is ever part of SQL.
// Implementations are safe to call from many threads at once.
//
// To add what a new group of endpoints keeps: add its rows and operations here (reads on
// Store, writes on WriteTx), then the tables and statements in both implementations; the
// schema of each is created or upgraded when the store opens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.h"

namespace server {

// One player's progress as the server keeps it: the uploaded progress after the server's
// rules (server/progress_rules.h), plus what only the server knows.
struct PlayerRow {
  std::string PlayerId;
  std::string Username;  // "" while the player has none
  std::string Version;
  bool Registered = false;
  int Language = 0;
  int Highscore = 0;
  int HighscoreWeek = 0;    // week in which Highscore was reached
  std::string HighscoreAt;  // when Highscore was reached (server clock): ties rank by it
  int WeeklyHighscore = 0;
  int WeekNo = 0;        // the week WeeklyHighscore belongs to, by the server's clock
  std::string WeeklyAt;  // when WeeklyHighscore was reached (server clock)
  int Hearts = 0;
  int Leafs = 0;
  int GamesPlayed = 0;
  int StarLevel = 1;
  int ShieldLevel = 1;
  int MultiplierLevel = 1;
  int MagnetLevel = 1;
  bool SoundActive = true;
  std::string CreatedOn;   // "yyyy-MM-dd HH:mm:ss" UTC
  std::string UpdatedOn;   // time of the last accepted upload, server clock
  bool Hidden = false;     // kept out of the charts by the operator
  std::string SecretHash;  // SHA-256 of the installation's secret, lowercase hex
  std::string Email;       // the account linked to this progress, "" if none

  bool operator==(const PlayerRow&) const = default;
};

// An upload to a player already stored that keeps the stored user name: what the store needs
// to merge it into the row in one statement, with the rules of MergeUpload
// (server/progress_rules.h, which also builds it).
struct StoredUpload {
  core::GeneralData Upload;  // checked already; the row must have its PlayerId and Username
  std::string SecretHash;    // of the secret the upload carried: the row's must be the same
  bool ByAccount = false;    // an account's token came too: only a row already linked will do
  int OfferedWeekly = 0;     // the weekly score the upload offers for CurrentWeek (0 for another week)
  int CurrentWeek = 0;
  std::string Now;    // the server's clock, as UpdatedOn
  std::string Stamp;  // the same instant, as HighscoreAt and WeeklyAt
};

// What became of a stored tournament game: pending until its recording has been replayed to
// the reported end, then accepted (counted for its entry) or refused (kept with the reason,
// never counted). Games stored before recordings were checked are accepted.
inline constexpr const char* kGamePending = "pending";
inline constexpr const char* kGameAccepted = "accepted";
inline constexpr const char* kGameRefused = "refused";

// One finished tournament game as uploaded.
struct TournamentGame {
  std::string GameId;
  std::string Username;
  std::string PlayerId;  // the player who uploaded it
  int Score = 0;
  int Hearts = 0;
  int Leafes = 0;
  std::string StartTime;
  std::string EndTime;
  std::string ReceivedOn;  // server clock
  std::string Status = kGamePending;
  std::string Reason;         // why it is refused, or what a pending game waits for
  bool HasRecording = false;  // its recording has arrived (read only)
  int Replays = 0;            // how often an instance took its recording up for a replay (read only)
};

// One player's entry in one month's tournament: opened by the start check on the tournament
// day, then counting the games accepted for it and the best of them.
struct TournamentEntry {
  std::string Username;
  std::string Month;      // "yyyy-MM" (UTC) of the tournament day
  std::string PlayerId;   // the player holding the user name when the entry was opened
  std::string StartedAt;  // "yyyy-MM-dd HH:mm:ss" UTC, server clock
  int Games = 0;          // games accepted, at most 3
  int Best = 0;           // best accepted score
  std::string BestAt;     // when Best was reached (server clock): ties rank by it

  bool operator==(const TournamentEntry&) const = default;
};

// A recording sent to prove a best on the all-time and weekly boards, as stored: pending
// until replayed, then accepted (its score counts for its player) or refused (kept with the
// reason, its bytes dropped). Its seed is bound to PlayerId, Week and RunId
// (gameplay::BoardSeed); it counts for the weekly board only when it arrived in the week it
// was played in.
struct BoardRun {
  std::string PlayerId;
  std::string RunId;
  int Week = 0;     // the week the run was played in, as bound into its seed
  int Seconds = 0;  // the run's length the game reported (wall clock)
  int Score = 0;
  int Hearts = 0;
  int Leafes = 0;
  std::string ReceivedOn;  // server clock, to the microsecond: ties rank by it
  std::string Status = kGamePending;
  std::string Reason;
  bool HasRecording = false;  // its bytes are still kept (read only)
  int Replays = 0;            // how often an instance took it up for a replay (read only)
};

// A player's best scores proven by replay: what the all-time and weekly boards rank by. The
// runs they came from keep their recordings; older ones are dropped.
struct ProvenScores {
  int Best = 0;
  int BestWeek = 0;
  std::string BestAt;  // the proving run's arrival
  std::string BestRun;
  int Weekly = 0;
  int Week = 0;  // the week Weekly belongs to
  std::string WeeklyAt;
  std::string WeeklyRun;

  bool operator==(const ProvenScores&) const = default;
};

// One row of the boards as players report them, for the operator's review: the reported
// score beside the proven one and the best recording still waiting.
struct ClaimRow {
  std::string PlayerId;
  std::string Username;
  int Reported = 0;
  int Proven = 0;   // 0: none
  int Pending = 0;  // best score waiting for its replay, 0: none
  bool Hidden = false;
};

// One row of a chart as read from the store, best first.
struct ChartRow {
  std::string Username;
  int Score = 0;
  int Week = 0;
  std::string PlayerId;
  std::string At;  // when the score was reached: ties rank by it, then by PlayerId
};

// What the all-time and weekly boards know of one player: whether they may show, and the
// proven scores they rank.
struct BoardStanding {
  std::string Username;
  bool Hidden = false;
  ProvenScores Scores;
};

// What changed on the boards, as the store tells every server on it (Store::WatchChanges).
struct BoardChange {
  enum Kind { Player, Tournament, Everything } kind = Everything;
  std::string PlayerId;  // for Player
};

// Delivers the changes other processes make, on a thread of its own, until it goes.
class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
};

// A claim on a pending recording's replay: the instance holding it until `until` (Unix time in
// milliseconds), after which another may take it up.
struct ReplayClaim {
  std::string Owner;
  std::int64_t Now = 0;
  std::int64_t Until = 0;
};

// The boards, by name.
enum class Board { AllTime, Weekly, Tournament };

// One row of a board as the operator lists it: hidden players included and marked.
struct OperatorRow {
  std::string PlayerId;
  std::string Username;
  int Score = 0;
  bool Hidden = false;
};

// What the operator's "counts" prints.
struct StoreCounts {
  std::int64_t Players = 0;
  std::int64_t NamedPlayers = 0;
  std::int64_t HiddenPlayers = 0;
  std::int64_t PlayersThisWeek = 0;  // with a weekly score in the given week
  std::int64_t TournamentGames = 0;
  std::int64_t ReminderLanguages = 0;
  std::int64_t ClaimedNames = 0;
};

// A storage fault (cannot open, lost connection, constraint broken). The request that met it
// is answered 503; the message is for the log.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operations of one write transaction. Valid only inside the work given to Store::Write.
class WriteTx {
 public:
  virtual ~WriteTx() = default;

  virtual std::optional<PlayerRow> FindPlayer(std::string_view playerId) = 0;
  // The player whose progress carries this user name (compared without case), if any.
  virtual std::optional<std::string> PlayerHoldingName(std::string_view username) = 0;
  // The player whose progress is linked to this account, if any.
  virtual std::optional<std::string> PlayerLinkedTo(std::string_view email) = 0;
  // Stores the row: a new PlayerId when `isNew` (a PlayerId stored meanwhile by another
  // transaction then makes the write fail and be tried again), else the row found earlier.
  virtual void PutPlayer(const PlayerRow& row, bool isNew) = 0;
  // Hides or shows a player, found by PlayerId or by user name. Returns how many rows changed.
  virtual int SetHidden(std::string_view playerIdOrName, bool hidden) = 0;

  // The account (e-mail address) that has claimed a user name, compared without case.
  virtual std::optional<std::string> NameClaimedBy(std::string_view username) = 0;
  virtual void ClaimName(std::string_view username, std::string_view email) = 0;
  // The players holding, and the accounts claiming, a name that looks like `username`
  // (server/name_skeleton.h; the name itself in any case included).
  virtual std::vector<std::string> PlayersWithLookAlike(std::string_view username) = 0;
  virtual std::vector<std::string> ClaimsOfLookAlike(std::string_view username) = 0;
  // Holds the look-alike key of `username` until the transaction ends: another transaction
  // holding it, on any server of the store, waits for this one, so the looks for a taken or
  // look-alike name made after it see what the other committed. Called before them by every
  // write that gives a player a name or claims one for an account.
  virtual void HoldNameKey(std::string_view username) = 0;

  // Stores a tournament game with its status; false when a game with this GameId is already
  // stored.
  virtual bool AddTournamentGame(const TournamentGame& game) = 0;
  virtual std::optional<TournamentGame> FindTournamentGame(std::string_view gameId) = 0;
  // How many games of a user name (compared without case) that arrived at or after `since`
  // are pending or accepted.
  virtual int LiveTournamentGamesSince(std::string_view username, std::string_view since) = 0;
  virtual void SetTournamentGameStatus(std::string_view gameId, std::string_view status, std::string_view reason) = 0;
  // Stores the recording of a stored game; false when it has one already.
  virtual bool AddTournamentRecording(std::string_view gameId, const std::string& bytes) = 0;

  // The entry of a user name (compared without case) in a month's tournament, if opened; it
  // stays locked until the transaction ends.
  virtual std::optional<TournamentEntry> FindTournamentEntry(std::string_view username, std::string_view month) = 0;
  // Opens an entry; false when the name already has one for that month.
  virtual bool OpenTournamentEntry(const TournamentEntry& entry) = 0;
  // Stores an entry's game count and best score.
  virtual void UpdateTournamentEntry(const TournamentEntry& entry) = 0;

  // Best-run recordings. A player's run, if stored.
  virtual std::optional<BoardRun> FindBoardRun(std::string_view playerId, std::string_view runId) = 0;
  // The player's runs waiting for their replay.
  virtual std::vector<BoardRun> PendingBoardRunsOf(std::string_view playerId) = 0;
  // Stores a run, pending, with its recording.
  virtual void AddBoardRun(const BoardRun& run, const std::string& bytes) = 0;
  // Removes a run and its recording (a waiting one that a better one replaces).
  virtual void DropBoardRun(std::string_view playerId, std::string_view runId) = 0;
  // Sets a run's status; a run no longer pending loses its recording unless `keepRecording`.
  virtual void SetBoardRunStatus(std::string_view playerId, std::string_view runId, std::string_view status,
                                 std::string_view reason, bool keepRecording) = 0;
  // Drops the recordings of the player's settled runs other than `keepA` and `keepB`.
  virtual void DropOldRecordings(std::string_view playerId, std::string_view keepA, std::string_view keepB) = 0;
  virtual std::optional<ProvenScores> FindProvenScores(std::string_view playerId) = 0;
  virtual void PutProvenScores(std::string_view playerId, const ProvenScores& scores) = 0;

  // Replaces the reminder list of a language (0-8).
  virtual void SetReminders(int language, const core::NotificationsDto& list) = 0;
  // Stores the list only if the language has none yet; true when it was stored.
  virtual bool AddRemindersIfAbsent(int language, const core::NotificationsDto& list) = 0;

  // Raised by every operator change, so running servers notice changes they did not make.
  virtual void BumpOperatorVersion() = 0;

  // Tells the other servers on this store, once the transaction commits, that what the boards
  // show of a player (name, visibility, proven scores) or the tournament board has changed.
  // The server that commits updates its own boards itself.
  virtual void NoteBoardChange(std::string_view playerId) = 0;
  virtual void NoteTournamentChange() = 0;

  // Takes up a pending recording for its replay: true when it is pending and nobody else holds
  // a claim on it that lasts past `claim.Now`; it is then `claim.Owner`'s until `claim.Until`.
  // The owner calls it again to make its claim last longer.
  virtual bool ClaimTournamentReplay(std::string_view gameId, const ReplayClaim& claim) = 0;
  virtual bool ClaimBoardReplay(std::string_view playerId, std::string_view runId, const ReplayClaim& claim) = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Runs `work` in one write transaction (see the top of this file). Throws StoreError on a
  // storage fault and rethrows what `work` throws, after rolling back.
  virtual void Write(const std::function<void(WriteTx&)>& work) = 0;

  // Merges an upload into its stored row in one statement, committed on return: true when the
  // row was there with that secret and name (and, ByAccount, a linked account); false, with
  // nothing changed, when the upload must take the whole way (a Write with MergeUpload). The
  // usual upload is one round trip to the database this way.
  virtual bool MergeIntoStoredPlayer(const StoredUpload& upload) = 0;

  virtual std::optional<PlayerRow> FindPlayer(std::string_view playerId) = 0;
  virtual std::optional<PlayerRow> FindPlayerByEmail(std::string_view email) = 0;
  // The player whose progress carries this user name (compared without case).
  virtual std::optional<PlayerRow> FindPlayerByName(std::string_view username) = 0;
  // Best of all time: named, visible players with a proven score above 0 (ProvenScores),
  // best first (ties: who got there first), at most `limit` rows. Reported scores without a
  // replayed recording are not on it.
  virtual std::vector<ChartRow> AllTimeChart(int limit) = 0;
  // The same for the proven weekly scores of `week`.
  virtual std::vector<ChartRow> WeeklyChart(int week, int limit) = 0;
  // What the boards know of one player; nothing when the player has no proven score.
  virtual std::optional<BoardStanding> BoardStandingOf(std::string_view playerId) = 0;
  // Calls `change` for every board change other processes commit on this store (NoteBoardChange,
  // operator changes as Everything, and Everything after the watch lost touch and may have
  // missed some), on a thread of the watch's, until the returned object goes. Null when nobody
  // else can write (no such notices; operator commands raise OperatorVersion).
  virtual std::unique_ptr<ChangeWatch> WatchChanges(std::function<void(const BoardChange&)> change) = 0;
  // The boards as the players' reported scores would make them (hidden players included), with
  // each one's proven and waiting score: the operator's review of the scores from before
  // recordings were asked for.
  virtual std::vector<ClaimRow> ListClaims(Board board, int week, int limit) = 0;
  // A player's recording, if kept.
  virtual std::optional<std::string> BoardRecording(std::string_view playerId, std::string_view runId) = 0;
  // The runs waiting for their replay, oldest first, as (PlayerId, RunId); with `now` (Unix
  // time in milliseconds), only those nobody holds a claim on past it.
  virtual std::vector<std::pair<std::string, std::string>> PendingBoardRuns(int limit,
                                                                            std::int64_t now = INT64_MAX) = 0;
  // The runs not accepted (pending and refused), oldest first.
  virtual std::vector<BoardRun> UnverifiedBoardRuns(int limit) = 0;
  // A month's tournament board: visible players' best accepted scores, best first (ties: who
  // got there first, then the player id), at most `limit` rows.
  virtual std::vector<ChartRow> TournamentChart(std::string_view month, int limit) = 0;
  // A board as the operator lists it, hidden players included, in the board's order.
  // `week` applies to the weekly board, `month` to the tournament's.
  virtual std::vector<OperatorRow> ListBoard(Board board, int week, std::string_view month, int limit) = 0;
  // The reminder list of a language, if one is stored.
  virtual std::optional<core::NotificationsDto> Reminders(int language) = 0;
  virtual std::vector<TournamentGame> TournamentGamesOf(std::string_view username) = 0;
  // A game's recording (its compact bytes), if it has arrived.
  virtual std::optional<std::string> TournamentRecording(std::string_view gameId) = 0;
  // The games that are not accepted (pending and refused), oldest first.
  virtual std::vector<TournamentGame> UnverifiedTournamentGames(int limit) = 0;
  // The pending games whose recording has arrived, oldest first: what is left to replay; with
  // `now`, only those nobody holds a claim on past it.
  virtual std::vector<std::string> PendingRecordings(int limit, std::int64_t now = INT64_MAX) = 0;
  virtual StoreCounts Counts(int week) = 0;
  virtual std::int64_t OperatorVersion() = 0;

  // "sqlite" or "postgres", for the log.
  virtual std::string_view Kind() const = 0;
};

// The SQLite store in `path` (created if missing): WAL, one writer connection, every write in
// BEGIN IMMEDIATE, a busy timeout, readers on connections of their own.
//
// A committed write survives the server process being killed at any moment. With
// `syncEveryCommit` it also survives a power cut or an operating-system crash, at the price of
// one disk flush per write; without it (SQLite's synchronous=NORMAL) such a crash may take
// back the last writes before a checkpoint, never leaving the file damaged. Progress uploads
// carry the whole progress and are sent again at the next sync, so the default is without.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, bool syncEveryCommit = false);
// The PostgreSQL store at `conninfo` (a libpq connection string); `connections` is the size
// of its connection pool.
std::unique_ptr<Store> OpenPostgresStore(const std::string& conninfo, int connections);

// Fills every language (0-8) that has no reminder list yet with the built-in reminder in that
// language. Run when a store opens; lists the operator has set are left alone.
void SeedReminders(Store& store);

}  // namespace server
