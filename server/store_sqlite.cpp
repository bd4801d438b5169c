// The SQLite store: one file, WAL, one writer connection behind a lock, readers on a small
// pool of connections of their own (WAL lets them read while the writer writes).
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/cipher.h"
#include "server/board_rows.h"
#include "server/log.h"
#include "server/name_skeleton.h"
#include "server/sql_schema.h"
#include "server/sql_statements.h"
#include "server/store.h"
#include "server/store_common.h"

namespace server {
namespace {

using store_detail::NameKey;

constexpr int kBusyTimeoutMs = 5000;
constexpr int kReaderConnections = 8;
// The writer's page cache, in KiB: the players' rows and indexes stay in memory.
constexpr int kWriterCacheKiB = 64 * 1024;
// A log this long (in pages) wakes the checkpoint thread before its next round, and is
// copied back whole even if writes must wait a moment for it (see Checkpoints).
constexpr int kCheckpointFrames = 4096;
constexpr auto kCheckpointInterval = std::chrono::milliseconds(250);
// What the log file is cut back to when it starts over, in bytes.
constexpr std::int64_t kLogSizeLimit = 64 * 1024 * 1024;

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw StoreError("sqlite: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared statement; reset and cleared when the holder goes out of scope.
class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  ~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, std::string_view v) {
    Check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& Bind(int i, std::int64_t v) {
    Check(sqlite3_bind_int64(s_, i, v));
    return *this;
  }
  Stmt& Bind(int i, int v) { return Bind(i, static_cast<std::int64_t>(v)); }
  Stmt& Bind(int i, bool v) { return Bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& Bind(int i, const std::string& v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, const char* v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, const std::optional<std::string>& v) { return v ? Bind(i, std::string_view(*v)) : BindNull(i); }
  Stmt& BindNull(int i) {
    Check(sqlite3_bind_null(s_, i));
    return *this;
  }
  // Steps once: true while there is a row.
  bool Step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, "step");
  }
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }
  std::string Text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* s_;
};

// One connection with its prepared statements.
class Connection {
 public:
  Connection(const std::string& path, bool create) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("sqlite: cannot open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    Exec("PRAGMA foreign_keys = ON");
  }
  ~Connection() {
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw StoreError(std::string("sqlite: ") + msg);
    }
  }
  // A statement without parameters, prepared once (the transaction's own statements).
  void Do(const char* sql) { Prepare(sql).Run(); }
  // A statement in the stores' shared form (server/sql_schema.h), prepared once.
  Stmt Prepare(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v3(db_, sql::ForSqlite(sql).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        Fail(db_, "prepare");
      it = cache_.emplace(sql, s).first;
    }
    return Stmt(db_, it->second);
  }
  int Changes() const { return sqlite3_changes(db_); }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

void ApplySqliteSchema(Connection& c, const sql::Schema& schema) {
  sql::Apply(
      schema, sql::Dialect::Sqlite, [&](const std::string& statement) { c.Exec(statement.c_str()); },
      [&](const char* table, const char* column) {
        auto s = c.Prepare("SELECT count(*) FROM pragma_table_info($1) WHERE name = $2");
        s.Bind(1, table).Bind(2, column);
        return s.Step() && s.Int(0) > 0;
      });
}

// Gives stored names from before look-alike keys theirs.
void FillSkeletons(Connection& c) {
  for (auto [select, update] : {std::pair{sql::kPlayersWithoutSkeleton, sql::kSetPlayerSkeleton},
                                std::pair{sql::kClaimsWithoutSkeleton, sql::kSetClaimSkeleton}}) {
    for (;;) {
      std::vector<std::pair<std::string, std::string>> rows;
      {
        auto s = c.Prepare(select);
        while (s.Step()) rows.emplace_back(s.Text(0), s.Text(1));
      }
      if (rows.empty()) break;
      for (const auto& [id, name] : rows) {
        auto u = c.Prepare(update);
        u.Bind(1, id).Bind(2, NameSkeleton(name));
        u.Run();
      }
    }
  }
}

PlayerRow ReadPlayer(const Stmt& s) {
  PlayerRow r;
  int c = 0;
  r.PlayerId = s.Text(c++);
  r.Username = s.Text(c++);
  r.Version = s.Text(c++);
  r.Registered = s.Int(c++) != 0;
  r.Language = static_cast<int>(s.Int(c++));
  r.Highscore = static_cast<int>(s.Int(c++));
  r.HighscoreWeek = static_cast<int>(s.Int(c++));
  r.HighscoreAt = s.Text(c++);
  r.WeeklyHighscore = static_cast<int>(s.Int(c++));
  r.WeekNo = static_cast<int>(s.Int(c++));
  r.WeeklyAt = s.Text(c++);
  r.Hearts = static_cast<int>(s.Int(c++));
  r.Leafs = static_cast<int>(s.Int(c++));
  r.GamesPlayed = static_cast<int>(s.Int(c++));
  r.StarLevel = static_cast<int>(s.Int(c++));
  r.ShieldLevel = static_cast<int>(s.Int(c++));
  r.MultiplierLevel = static_cast<int>(s.Int(c++));
  r.MagnetLevel = static_cast<int>(s.Int(c++));
  r.SoundActive = s.Int(c++) != 0;
  r.CreatedOn = s.Text(c++);
  r.UpdatedOn = s.Text(c++);
  r.Hidden = s.Int(c++) != 0;
  r.SecretHash = s.Text(c++);
  r.Email = s.Text(c++);
  return r;
}

std::optional<PlayerRow> FindPlayerOn(Connection& c, std::string_view playerId) {
  auto s = c.Prepare(sql::kFindPlayer);
  s.Bind(1, playerId);
  if (!s.Step()) return std::nullopt;
  return ReadPlayer(s);
}

TournamentGame ReadGame(const Stmt& s) {
  TournamentGame g;
  g.GameId = s.Text(0);
  g.Username = s.Text(1);
  g.PlayerId = s.Text(2);
  g.Score = static_cast<int>(s.Int(3));
  g.Hearts = static_cast<int>(s.Int(4));
  g.Leafes = static_cast<int>(s.Int(5));
  g.StartTime = s.Text(6);
  g.EndTime = s.Text(7);
  g.ReceivedOn = s.Text(8);
  g.Status = s.Text(9);
  g.Reason = s.Text(10);
  g.HasRecording = s.Int(11) != 0;
  g.Replays = static_cast<int>(s.Int(12));
  return g;
}

std::optional<core::NotificationsDto> RemindersOn(Connection& c, int language) {
  auto s = c.Prepare(sql::kReminders);
  s.Bind(1, language);
  if (!s.Step()) return std::nullopt;
  return store_detail::RemindersFromText(s.Text(0));
}

class SqliteTx final : public WriteTx {
 public:
  explicit SqliteTx(Connection& c) : c_(c) {}

  std::optional<PlayerRow> FindPlayer(std::string_view playerId) override {
    auto row = FindPlayerOn(c_, playerId);
    if (row) read_[row->PlayerId] = *row;
    return row;
  }

  std::optional<std::string> PlayerHoldingName(std::string_view username) override {
    auto s = c_.Prepare(sql::kPlayerHoldingName);
    s.Bind(1, NameKey(username));
    if (!s.Step()) return std::nullopt;
    return s.Text(0);
  }

  std::optional<std::string> PlayerLinkedTo(std::string_view email) override {
    auto s = c_.Prepare(sql::kPlayerLinkedTo);
    s.Bind(1, email);
    if (!s.Step()) return std::nullopt;
    return s.Text(0);
  }

  void PutPlayer(const PlayerRow& r, bool isNew) override {
    if (isNew) {
      auto s = c_.Prepare(sql::kInsertPlayer);
      int i = 0;
      ForEachColumn(r, nullptr, [&](const char*, const auto& v, const auto*) { s.Bind(++i, v); });
      s.Run();
      return;
    }
    // Only the columns that changed are set, so an upload that moves no score touches no index.
    auto old = read_.find(r.PlayerId);
    const PlayerRow* before = old == read_.end() ? nullptr : &old->second;
    std::string sql = "UPDATE players SET ";
    std::vector<std::function<void(Stmt&, int)>> binds;
    ForEachColumn(r, before, [&](const char* col, const auto& now, const auto* was) {
      if (was && *was == now) return;
      sql += (binds.empty() ? "" : ", ") + std::string(col) + " = $" + std::to_string(binds.size() + 1);
      binds.push_back([now](Stmt& st, int idx) { st.Bind(idx, now); });
    });
    if (binds.empty()) return;
    int n = static_cast<int>(binds.size());
    sql += " WHERE player_id = $" + std::to_string(n + 1);
    auto s = c_.Prepare(sql);
    for (int i = 0; i < n; ++i) binds[static_cast<std::size_t>(i)](s, i + 1);
    s.Bind(n + 1, r.PlayerId);
    s.Run();
    read_[r.PlayerId] = r;
  }

  int SetHidden(std::string_view who, bool hidden) override {
    auto s = c_.Prepare(sql::kSetHidden);
    s.Bind(1, hidden).Bind(2, who).Bind(3, NameKey(who));
    s.Run();
    return c_.Changes();
  }

  std::optional<std::string> NameClaimedBy(std::string_view username) override {
    auto s = c_.Prepare(sql::kNameClaimedBy);
    s.Bind(1, NameKey(username));
    if (!s.Step()) return std::nullopt;
    return s.Text(0);
  }

  void ClaimName(std::string_view username, std::string_view email) override {
    auto s = c_.Prepare(sql::kClaimName);
    s.Bind(1, NameKey(username)).Bind(2, username).Bind(3, email).Bind(4, NameSkeleton(username));
    s.Run();
  }

  std::vector<std::string> PlayersWithLookAlike(std::string_view username) override {
    return Texts(sql::kPlayersWithSkeleton, NameSkeleton(username));
  }

  std::vector<std::string> ClaimsOfLookAlike(std::string_view username) override {
    return Texts(sql::kClaimsWithSkeleton, NameSkeleton(username));
  }

  // Writes are one at a time here (one process, one writer): nothing can race the looks.
  void HoldNameKey(std::string_view) override {}

  int LiveTournamentGamesSince(std::string_view username, std::string_view since) override {
    auto s = c_.Prepare(sql::kLiveGamesSince);
    s.Bind(1, NameKey(username)).Bind(2, since);
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
  }

  std::optional<TournamentEntry> FindTournamentEntry(std::string_view username, std::string_view month) override {
    auto s = c_.Prepare(sql::kFindTournamentEntry);
    s.Bind(1, NameKey(username)).Bind(2, month);
    if (!s.Step()) return std::nullopt;
    return TournamentEntry{
        s.Text(0), s.Text(1), s.Text(2), s.Text(3), static_cast<int>(s.Int(4)), static_cast<int>(s.Int(5)), s.Text(6)};
  }

  bool OpenTournamentEntry(const TournamentEntry& e) override {
    auto s = c_.Prepare(sql::kOpenTournamentEntry);
    s.Bind(1, NameKey(e.Username)).Bind(2, e.Month).Bind(3, e.Username).Bind(4, e.PlayerId).Bind(5, e.StartedAt);
    s.Bind(6, e.Games).Bind(7, e.Best).Bind(8, e.BestAt);
    s.Run();
    return c_.Changes() == 1;
  }

  void UpdateTournamentEntry(const TournamentEntry& e) override {
    auto s = c_.Prepare(sql::kUpdateTournamentEntry);
    s.Bind(1, NameKey(e.Username)).Bind(2, e.Month).Bind(3, e.Games).Bind(4, e.Best).Bind(5, e.BestAt);
    s.Run();
  }

  bool AddTournamentGame(const TournamentGame& g) override {
    auto s = c_.Prepare(sql::kAddTournamentGame);
    s.Bind(1, g.GameId).Bind(2, g.Username).Bind(3, g.PlayerId).Bind(4, g.Score).Bind(5, g.Hearts);
    s.Bind(6, g.Leafes).Bind(7, g.StartTime).Bind(8, g.EndTime).Bind(9, g.ReceivedOn);
    s.Bind(10, g.Status).Bind(11, g.Reason).Bind(12, NameKey(g.Username));
    s.Run();
    return c_.Changes() == 1;
  }

  std::optional<TournamentGame> FindTournamentGame(std::string_view gameId) override {
    auto s = c_.Prepare(sql::kFindTournamentGameForUpdate);
    s.Bind(1, gameId);
    if (!s.Step()) return std::nullopt;
    return ReadGame(s);
  }

  void SetTournamentGameStatus(std::string_view gameId, std::string_view status, std::string_view reason) override {
    auto s = c_.Prepare(sql::kSetTournamentGameStatus);
    s.Bind(1, gameId).Bind(2, status).Bind(3, reason);
    s.Run();
  }

  bool AddTournamentRecording(std::string_view gameId, const std::string& bytes) override {
    auto s = c_.Prepare(sql::kAddTournamentRecording);
    s.Bind(1, gameId).Bind(2, platform::Base64Encode(bytes));
    s.Run();
    return c_.Changes() == 1;
  }

  // --- best-run recordings ---

  std::optional<BoardRun> FindBoardRun(std::string_view playerId, std::string_view runId) override {
    auto s = c_.Prepare(sql::kBoardFindRun);
    s.Bind(1, playerId).Bind(2, runId);
    if (!s.Step()) return std::nullopt;
    return board_rows::ReadRun([&](int c) { return s.Text(c); });
  }

  std::vector<BoardRun> PendingBoardRunsOf(std::string_view playerId) override {
    auto s = c_.Prepare(sql::kBoardPendingRunsOf);
    s.Bind(1, playerId);
    std::vector<BoardRun> out;
    while (s.Step()) out.push_back(board_rows::ReadRun([&](int c) { return s.Text(c); }));
    return out;
  }

  void AddBoardRun(const BoardRun& r, const std::string& bytes) override {
    auto s = c_.Prepare(sql::kBoardAddRun);
    s.Bind(1, r.PlayerId).Bind(2, r.RunId).Bind(3, r.Week).Bind(4, r.Seconds).Bind(5, r.Score).Bind(6, r.Hearts);
    s.Bind(7, r.Leafes).Bind(8, r.ReceivedOn).Bind(9, r.Status).Bind(10, r.Reason);
    s.Bind(11, platform::Base64Encode(bytes));
    s.Run();
  }

  void DropBoardRun(std::string_view playerId, std::string_view runId) override {
    auto s = c_.Prepare(sql::kBoardDropRun);
    s.Bind(1, playerId).Bind(2, runId);
    s.Run();
  }

  void SetBoardRunStatus(std::string_view playerId, std::string_view runId, std::string_view status,
                         std::string_view reason, bool keepRecording) override {
    auto s = c_.Prepare(sql::kBoardSetRunStatus);
    s.Bind(1, playerId).Bind(2, runId).Bind(3, status).Bind(4, reason).Bind(5, keepRecording ? 1 : 0);
    s.Run();
  }

  void DropOldRecordings(std::string_view playerId, std::string_view keepA, std::string_view keepB) override {
    auto s = c_.Prepare(sql::kBoardDropOldRecordings);
    s.Bind(1, playerId).Bind(2, keepA).Bind(3, keepB);
    s.Run();
  }

  std::optional<ProvenScores> FindProvenScores(std::string_view playerId) override {
    auto s = c_.Prepare(sql::kFindProven);
    s.Bind(1, playerId);
    if (!s.Step()) return std::nullopt;
    return board_rows::ReadProven([&](int c) { return s.Text(c); });
  }

  void PutProvenScores(std::string_view playerId, const ProvenScores& p) override {
    auto s = c_.Prepare(sql::kPutProven);
    s.Bind(1, playerId).Bind(2, p.Best).Bind(3, p.BestWeek).Bind(4, p.BestAt).Bind(5, p.BestRun);
    s.Bind(6, p.Weekly).Bind(7, p.Week).Bind(8, p.WeeklyAt).Bind(9, p.WeeklyRun);
    s.Run();
  }

  void SetReminders(int language, const core::NotificationsDto& list) override {
    auto s = c_.Prepare(sql::kSetReminders);
    s.Bind(1, language).Bind(2, store_detail::RemindersText(list));
    s.Run();
  }

  bool AddRemindersIfAbsent(int language, const core::NotificationsDto& list) override {
    auto s = c_.Prepare(sql::kAddRemindersIfAbsent);
    s.Bind(1, language).Bind(2, store_detail::RemindersText(list));
    s.Run();
    return c_.Changes() == 1;
  }

  void BumpOperatorVersion() override {
    auto s = c_.Prepare(sql::kBumpOperatorVersion);
    s.Bind(1, store_detail::kOperatorVersionKey);
    s.Run();
  }

  // One serving process per SQLite store: nobody else to tell.
  void NoteBoardChange(std::string_view) override {}
  void NoteTournamentChange() override {}

  bool ClaimTournamentReplay(std::string_view gameId, const ReplayClaim& claim) override {
    auto s = c_.Prepare(sql::kClaimTournamentReplay);
    s.Bind(1, gameId).Bind(2, claim.Owner).Bind(3, claim.Now).Bind(4, claim.Until);
    s.Run();
    return c_.Changes() == 1;
  }

  bool ClaimBoardReplay(std::string_view playerId, std::string_view runId, const ReplayClaim& claim) override {
    auto s = c_.Prepare(sql::kClaimBoardReplay);
    s.Bind(1, playerId).Bind(2, runId).Bind(3, claim.Owner).Bind(4, claim.Now).Bind(5, claim.Until);
    s.Run();
    return c_.Changes() == 1;
  }

 private:
  // Calls f(column, value, value in `old` or null) for every stored column of a player, in
  // sql::kPlayerColumns order, then for username_key (empty while the player has no name).
  template <class F>
  static void ForEachColumn(const PlayerRow& r, const PlayerRow* old, F&& f) {
#define TF_COLUMN(name, field) f(name, r.field, old ? &old->field : nullptr)
    TF_COLUMN("player_id", PlayerId), TF_COLUMN("username", Username), TF_COLUMN("version", Version);
    TF_COLUMN("registered", Registered), TF_COLUMN("language", Language), TF_COLUMN("highscore", Highscore);
    TF_COLUMN("highscore_week", HighscoreWeek), TF_COLUMN("highscore_at", HighscoreAt);
    TF_COLUMN("weekly_highscore", WeeklyHighscore), TF_COLUMN("week_no", WeekNo), TF_COLUMN("weekly_at", WeeklyAt);
    TF_COLUMN("hearts", Hearts), TF_COLUMN("leafs", Leafs), TF_COLUMN("games_played", GamesPlayed);
    TF_COLUMN("star_level", StarLevel), TF_COLUMN("shield_level", ShieldLevel);
    TF_COLUMN("multiplier_level", MultiplierLevel), TF_COLUMN("magnet_level", MagnetLevel);
    TF_COLUMN("sound_active", SoundActive), TF_COLUMN("created_on", CreatedOn), TF_COLUMN("updated_on", UpdatedOn);
    TF_COLUMN("hidden", Hidden), TF_COLUMN("secret_hash", SecretHash), TF_COLUMN("email", Email);
#undef TF_COLUMN
    auto key = [](const PlayerRow& p) {
      return p.Username.empty() ? std::optional<std::string>() : std::optional<std::string>(NameKey(p.Username));
    };
    std::optional<std::string> oldKey;
    if (old) oldKey = key(*old);
    f("username_key", key(r), old ? &oldKey : nullptr);
    auto skeleton = [](const PlayerRow& p) {
      return p.Username.empty() ? std::optional<std::string>() : std::optional<std::string>(NameSkeleton(p.Username));
    };
    std::optional<std::string> oldSkeleton;
    if (old) oldSkeleton = skeleton(*old);
    f("username_skeleton", skeleton(r), old ? &oldSkeleton : nullptr);
  }

  std::vector<std::string> Texts(const char* statement, const std::string& param) {
    auto s = c_.Prepare(statement);
    s.Bind(1, param);
    std::vector<std::string> out;
    while (s.Step()) out.push_back(s.Text(0));
    return out;
  }

  Connection& c_;
  std::map<std::string, PlayerRow> read_;  // rows as this transaction read them
};

class SqliteStore final : public Store {
 public:
  SqliteStore(const std::string& path, bool syncEveryCommit) : path_(path), writer_(path, true) {
    writer_.Exec("PRAGMA journal_mode = WAL");
    writer_.Exec(syncEveryCommit ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    writer_.Do("BEGIN IMMEDIATE");
    try {
      ApplySqliteSchema(writer_, sql::GameSchema(sql::Dialect::Sqlite));
      FillSkeletons(writer_);
      writer_.Do("COMMIT");
    } catch (...) {
      writer_.Exec("ROLLBACK");
      throw;
    }
    // The log is copied back into the database by a thread of its own, so no write waits
    // for the disk flushes a checkpoint makes.
    writer_.Exec("PRAGMA wal_autocheckpoint = 0");
    writer_.Exec(("PRAGMA cache_size = -" + std::to_string(kWriterCacheKiB)).c_str());
    writer_.Exec(("PRAGMA journal_size_limit = " + std::to_string(kLogSizeLimit)).c_str());
    sqlite3_wal_hook(writer_.Handle(), &OnCommit, this);
    writerThread_ = std::thread([this] { Writes(); });
    checkpointer_ = std::thread([this] { Checkpoints(); });
  }

  ~SqliteStore() override {
    {
      std::lock_guard lock(checkpointMutex_);
      closing_ = true;
    }
    checkpointWake_.notify_all();
    checkpointer_.join();
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    writerWake_.notify_one();
    writerThread_.join();
    try {
      writer_.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const StoreError& e) {
      std::fprintf(stderr, "tumblefern-server: final checkpoint: %s\n", e.what());
    }
  }

  // Writes run one batch after another on the one writer connection, by whichever thread
  // has the writer's turn. Writes that arrive while a batch is being committed share the
  // next one (group commit): one BEGIN IMMEDIATE ... COMMIT holds each write in a savepoint
  // of its own, so a write that fails is undone alone, and each caller returns only after
  // the COMMIT.
  //
  // A caller that finds the turn free takes it and runs its write itself, so a write that
  // meets no other costs no hand-over between threads (on a busy machine a thread woken
  // takes tens of microseconds to run). Once its own write is done it runs at most
  // kExtraBatches more batches for those who queued meanwhile, then passes the turn, with
  // whatever is still queued, to the writer thread.
  void Write(const std::function<void(WriteTx&)>& work) override {
    Pending me{&work, nullptr};
    std::unique_lock lock(queueMutex_);
    queue_.push_back(&me);
    if (!turnTaken_) {
      turnTaken_ = true;
      TakeTurn(lock, &me);
    }
    lock.unlock();
    me.done.acquire();
    if (me.error) std::rethrow_exception(me.error);
  }

  bool MergeIntoStoredPlayer(const StoredUpload& upload) override {
    bool merged = false;
    Write([&](WriteTx&) {  // on the writer connection, in the batch's savepoint
      auto st = writer_.Prepare(sql::kMergeIntoStoredPlayer);
      int i = 0;
      store_detail::ForEachMergeParameter(upload, [&](const auto& v) { st.Bind(++i, v); });
      st.Run();
      merged = writer_.Changes() == 1;
    });
    return merged;
  }

  std::optional<PlayerRow> FindPlayer(std::string_view playerId) override {
    auto c = Borrow();
    return FindPlayerOn(*c, playerId);
  }

  std::optional<PlayerRow> FindPlayerByEmail(std::string_view email) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kFindPlayerByEmail);
    s.Bind(1, email);
    if (!s.Step()) return std::nullopt;
    return ReadPlayer(s);
  }

  std::optional<PlayerRow> FindPlayerByName(std::string_view username) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kFindPlayerByName);
    s.Bind(1, NameKey(username));
    if (!s.Step()) return std::nullopt;
    return ReadPlayer(s);
  }

  std::vector<ChartRow> AllTimeChart(int limit) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kAllTimeChart);
    s.Bind(1, limit);
    return Rows(s);
  }

  std::vector<ChartRow> WeeklyChart(int week, int limit) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kWeeklyChart);
    s.Bind(1, week).Bind(2, limit);
    return Rows(s);
  }

  std::optional<BoardStanding> BoardStandingOf(std::string_view playerId) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kBoardStanding);
    s.Bind(1, playerId);
    if (!s.Step()) return std::nullopt;
    return board_rows::ReadStanding([&](int i) { return s.Text(i); });
  }

  // Only this process writes a SQLite store (operator commands raise the operator version).
  std::unique_ptr<ChangeWatch> WatchChanges(std::function<void(const BoardChange&)>) override { return nullptr; }

  std::vector<ClaimRow> ListClaims(Board board, int week, int limit) override {
    auto c = Borrow();
    std::vector<ClaimRow> out;
    if (board == Board::Tournament) return out;
    auto s = c->Prepare(board == Board::AllTime ? sql::kClaimsAllTime : sql::kClaimsWeekly);
    if (board == Board::AllTime) {
      s.Bind(1, limit);
    } else {
      s.Bind(1, week).Bind(2, limit);
    }
    while (s.Step()) out.push_back(board_rows::ReadClaim([&](int i) { return s.Text(i); }));
    return out;
  }

  std::optional<std::string> BoardRecording(std::string_view playerId, std::string_view runId) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kBoardRecording);
    s.Bind(1, playerId).Bind(2, runId);
    if (!s.Step()) return std::nullopt;
    return platform::Base64Decode(s.Text(0));
  }

  std::vector<std::pair<std::string, std::string>> PendingBoardRuns(int limit, std::int64_t now) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kBoardPendingRuns);
    s.Bind(1, limit).Bind(2, now);
    std::vector<std::pair<std::string, std::string>> out;
    while (s.Step()) out.emplace_back(s.Text(0), s.Text(1));
    return out;
  }

  std::vector<BoardRun> UnverifiedBoardRuns(int limit) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kBoardUnverifiedRuns);
    s.Bind(1, limit);
    std::vector<BoardRun> out;
    while (s.Step()) out.push_back(board_rows::ReadRun([&](int i) { return s.Text(i); }));
    return out;
  }

  std::vector<ChartRow> TournamentChart(std::string_view month, int limit) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kTournamentChart);
    s.Bind(1, month).Bind(2, limit);
    return Rows(s);
  }

  std::vector<OperatorRow> ListBoard(Board board, int week, std::string_view month, int limit) override {
    auto c = Borrow();
    const char* text = board == Board::AllTime  ? sql::kListAllTime
                       : board == Board::Weekly ? sql::kListWeekly
                                                : sql::kListTournament;
    auto s = c->Prepare(text);
    int n = 1;
    if (board == Board::Weekly) s.Bind(n++, week);
    if (board == Board::Tournament) s.Bind(n++, month);
    s.Bind(n, limit);
    std::vector<OperatorRow> out;
    while (s.Step()) out.push_back({s.Text(0), s.Text(1), static_cast<int>(s.Int(2)), s.Int(3) != 0});
    return out;
  }

  std::optional<core::NotificationsDto> Reminders(int language) override {
    auto c = Borrow();
    return RemindersOn(*c, language);
  }

  std::vector<TournamentGame> TournamentGamesOf(std::string_view username) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kTournamentGamesOf);
    s.Bind(1, username);
    std::vector<TournamentGame> out;
    while (s.Step()) out.push_back(ReadGame(s));
    return out;
  }

  std::optional<std::string> TournamentRecording(std::string_view gameId) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kTournamentRecording);
    s.Bind(1, gameId);
    if (!s.Step()) return std::nullopt;
    return platform::Base64Decode(s.Text(0));
  }

  std::vector<TournamentGame> UnverifiedTournamentGames(int limit) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kUnverifiedTournamentGames);
    s.Bind(1, limit);
    std::vector<TournamentGame> out;
    while (s.Step()) out.push_back(ReadGame(s));
    return out;
  }

  std::vector<std::string> PendingRecordings(int limit, std::int64_t now) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kPendingRecordings);
    s.Bind(1, limit).Bind(2, now);
    std::vector<std::string> out;
    while (s.Step()) out.push_back(s.Text(0));
    return out;
  }

  StoreCounts Counts(int week) override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kCounts);
    s.Bind(1, week);
    if (!s.Step()) return {};
    return {s.Int(0), s.Int(1), s.Int(2), s.Int(3), s.Int(4), s.Int(5), s.Int(6)};
  }

  std::int64_t OperatorVersion() override {
    auto c = Borrow();
    auto s = c->Prepare(sql::kOperatorVersion);
    s.Bind(1, store_detail::kOperatorVersionKey);
    return s.Step() ? s.Int(0) : 0;
  }

  std::string_view Kind() const override { return "sqlite"; }

 private:
  // After each commit of the writer: wakes the checkpoint thread once the log is long.
  static int OnCommit(void* self, sqlite3*, const char*, int frames) {
    if (frames >= kCheckpointFrames) {
      auto* store = static_cast<SqliteStore*>(self);
      {
        std::lock_guard lock(store->checkpointMutex_);
        store->checkpointDue_ = true;
      }
      store->checkpointWake_.notify_all();
    }
    return SQLITE_OK;
  }

  // Copies the log back into the database. The log starts over from its beginning only when
  // a write begins with all of it copied back; under a steady stream of writes that never
  // happens by itself (each write begins before the checkpoint that would cover the one
  // before it has ended), and the log would grow without end, every page lookup and append
  // slower than the last. So each round copies what it can while writes go on, and once the
  // log is long, has the writer thread copy the rest (the pages written meanwhile) between
  // two batches: the next write then starts the log over.
  void Checkpoints() {
    std::unique_ptr<Connection> c;
    std::unique_lock lock(checkpointMutex_);
    while (!closing_) {
      checkpointWake_.wait_for(lock, kCheckpointInterval, [&] { return closing_ || checkpointDue_; });
      if (closing_) break;
      checkpointDue_ = false;
      lock.unlock();
      try {
        if (!c) {
          c = std::make_unique<Connection>(path_, false);
          // A connection finds the database in WAL mode only when it first reads it; until
          // then a checkpoint through it does nothing.
          c->Exec("SELECT 1 FROM sqlite_schema LIMIT 1");
        }
        if (Checkpoint(*c) >= kCheckpointFrames) FinishCheckpoint();
      } catch (const StoreError& e) {
        LogLimited("checkpoint", std::string("checkpoint: ") + e.what());
        c.reset();
      }
      lock.lock();
    }
  }

  // A passive checkpoint (it never waits for anyone): returns the pages in the log.
  static int Checkpoint(Connection& c) {
    int log = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(c.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) Fail(c.Handle(), "checkpoint");
    return log;
  }

  struct Pending {
    const std::function<void(WriteTx&)>* work;
    std::exception_ptr error;
    std::binary_semaphore done{0};
  };
  static constexpr std::size_t kMaxBatch = 64;
  static constexpr int kExtraBatches = 2;

  // Runs batches while holding the writer's turn (see Write); gives the turn up or passes it
  // on before it returns. `mine` is the caller's own write, null on the writer thread, which
  // also copies the last pages of a long log back between two batches (see Checkpoints).
  void TakeTurn(std::unique_lock<std::mutex>& lock, Pending* mine) {
    bool mineDone = mine == nullptr;
    int extra = 0;
    for (;;) {
      if (mine && mineDone && (finishCheckpoint_ || (!queue_.empty() && extra >= kExtraBatches))) {
        writerTurn_ = true;  // the turn stays taken, by the writer thread now
        writerWake_.notify_one();
        return;
      }
      if (!mine && finishCheckpoint_) {
        finishCheckpoint_ = false;
        lock.unlock();
        try {
          Checkpoint(writer_);
        } catch (const StoreError& e) {
          LogLimited("checkpoint", std::string("checkpoint: ") + e.what());
        }
        checkpointFinished_.release();
        lock.lock();
        continue;
      }
      if (queue_.empty()) break;
      std::vector<Pending*> batch;
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(queue_.front());
        queue_.pop_front();
      }
      lock.unlock();
      RunBatch(batch);
      if (mineDone) ++extra;
      for (Pending* p : batch) {
        if (p == mine) mineDone = true;
        p->done.release();  // its caller may end `p` at once
      }
      lock.lock();
    }
    turnTaken_ = false;
  }

  // The writer thread: holds the turn when a caller passes it on, or when the checkpoint
  // thread asks for the log's last pages while nobody writes.
  void Writes() {
    std::unique_lock lock(queueMutex_);
    for (;;) {
      writerWake_.wait(lock, [&] { return writerTurn_ || (finishCheckpoint_ && !turnTaken_) || stopping_; });
      if (writerTurn_) {
        writerTurn_ = false;
        TakeTurn(lock, nullptr);
      } else if (finishCheckpoint_ && !turnTaken_) {
        turnTaken_ = true;
        TakeTurn(lock, nullptr);
      } else {
        break;  // stopping
      }
    }
  }

  // Has the rest of the log copied back between two batches, and waits for it.
  void FinishCheckpoint() {
    {
      std::lock_guard lock(queueMutex_);
      finishCheckpoint_ = true;
    }
    writerWake_.notify_one();
    checkpointFinished_.acquire();
  }

  // Runs on the writer thread.
  void RunBatch(const std::vector<Pending*>& batch) {
    auto failAll = [&](std::exception_ptr e) {
      for (Pending* p : batch)
        if (!p->error) p->error = e;
    };
    try {
      writer_.Do("BEGIN IMMEDIATE");
    } catch (...) {
      failAll(std::current_exception());
      return;
    }
    if (batch.size() == 1) {  // alone in its transaction: no savepoint needed to undo it alone
      try {
        SqliteTx tx(writer_);
        (*batch[0]->work)(tx);
        writer_.Do("COMMIT");
      } catch (...) {
        RollbackQuietly();
        batch[0]->error = std::current_exception();
      }
      return;
    }
    for (Pending* p : batch) {
      try {
        writer_.Do("SAVEPOINT one_write");
      } catch (...) {
        p->error = std::current_exception();
        continue;
      }
      try {
        SqliteTx tx(writer_);
        (*p->work)(tx);
        writer_.Do("RELEASE one_write");
      } catch (...) {
        p->error = std::current_exception();
        try {
          writer_.Do("ROLLBACK TO one_write");
          writer_.Do("RELEASE one_write");
        } catch (...) {
          // SQLite has given up the whole transaction: nothing of this batch is kept.
          RollbackQuietly();
          failAll(std::current_exception());
          return;
        }
      }
    }
    try {
      writer_.Do("COMMIT");
    } catch (...) {
      RollbackQuietly();
      failAll(std::current_exception());
    }
  }

  void RollbackQuietly() {
    try {
      writer_.Exec("ROLLBACK");
    } catch (const StoreError&) {
      // Already rolled back by SQLite.
    }
  }

  // A reader connection for the caller's use; back to the pool when the handle goes.
  struct Lease {
    SqliteStore* store;
    std::unique_ptr<Connection> c;
    Lease(SqliteStore* s, std::unique_ptr<Connection> conn) : store(s), c(std::move(conn)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { store->Return(std::move(c)); }
    Connection* operator->() { return c.get(); }
    Connection& operator*() { return *c; }
  };

  Lease Borrow() {
    std::unique_lock lock(poolMutex_);
    poolFree_.wait(lock, [&] { return !pool_.empty() || open_ < kReaderConnections; });
    if (!pool_.empty()) {
      auto c = std::move(pool_.back());
      pool_.pop_back();
      return Lease(this, std::move(c));
    }
    ++open_;
    lock.unlock();
    try {
      return Lease(this, std::make_unique<Connection>(path_, false));
    } catch (...) {
      std::lock_guard again(poolMutex_);
      --open_;
      poolFree_.notify_one();
      throw;
    }
  }
  void Return(std::unique_ptr<Connection> c) {
    std::lock_guard lock(poolMutex_);
    pool_.push_back(std::move(c));
    poolFree_.notify_one();
  }

  static std::vector<ChartRow> Rows(Stmt& s) {
    std::vector<ChartRow> rows;
    while (s.Step())
      rows.push_back({s.Text(0), static_cast<int>(s.Int(1)), static_cast<int>(s.Int(2)), s.Text(3), s.Text(4)});
    return rows;
  }

  std::string path_;
  Connection writer_;
  std::mutex queueMutex_;
  std::condition_variable writerWake_;
  std::deque<Pending*> queue_;
  bool turnTaken_ = false;   // some thread is running batches
  bool writerTurn_ = false;  // a caller has passed the turn to the writer thread
  bool finishCheckpoint_ = false;
  std::binary_semaphore checkpointFinished_{0};
  bool stopping_ = false;
  std::thread writerThread_;
  std::mutex checkpointMutex_;
  std::condition_variable checkpointWake_;
  bool closing_ = false;
  bool checkpointDue_ = false;
  std::thread checkpointer_;
  std::mutex poolMutex_;
  std::condition_variable poolFree_;
  std::vector<std::unique_ptr<Connection>> pool_;
  int open_ = 0;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, bool syncEveryCommit) {
  return std::make_unique<SqliteStore>(path, syncEveryCommit);
}

}  // namespace server
