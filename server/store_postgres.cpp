// The PostgreSQL store: a pool of libpq connections, every statement with parameters
// ($1, $2, ...), every write one transaction. Rows of a player are locked (FOR UPDATE) before
// they are changed; two first uploads racing for one PlayerId or one user name meet at a
// unique index, and the loser's transaction is run again, where it sees the winner's row.
#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cipher.h"
#include "server/board_rows.h"
#include "server/name_skeleton.h"
#include "server/sql_schema.h"
#include "server/sql_statements.h"
#include "server/store.h"
#include "server/store_common.h"

namespace server {
namespace {

using sql::kPlayerColumns;
using store_detail::NameKey;

// Counts every run of the work in PostgresStore::Write, the first included: 3 means one run and at
// most two repeats, and a failure of the third is thrown to the caller.
constexpr int kWriteAttempts = 3;

// A failed statement, with the five-character SQLSTATE when the server gave one.
class PgError : public StoreError {
 public:
  // An empty state means libpq failed without an answer from the server, as when the connection is
  // lost. Write never matches an empty state against its list of retryable ones, so such a failure
  // is not tried again.
  PgError(const std::string& message, std::string state) : StoreError(message), state_(std::move(state)) {}
  const std::string& State() const { return state_; }

 private:
  std::string state_;
};

// Parameters as text (libpq's text format); an absent value is SQL NULL.
class Params {
 public:
  Params& Add(std::string_view v) {
    values_.emplace_back(v);
    null_.push_back(false);
    return *this;
  }
  Params& Add(std::int64_t v) { return Add(std::to_string(v)); }
  // Needed beside the 64-bit form: an int converts equally well to std::int64_t and to bool, so
  // without an exact overload the call would be ambiguous.
  Params& Add(int v) { return Add(std::to_string(v)); }
  // Flags travel as 1 and 0, the form ReadPlayer and ReadGame turn back with "!= 0". A bare string
  // literal would also land here, because a pointer converts to bool ahead of string_view; callers
  // therefore wrap literals in std::string_view.
  Params& Add(bool v) { return Add(std::string_view(v ? "1" : "0")); }
  // The empty string only keeps values_ and null_ the same length, so that index i means the same
  // parameter in both.
  Params& AddNull() {
    values_.emplace_back();
    null_.push_back(true);
    return *this;
  }
  // The pointers look into values_, so they hold only while this object lives and nothing more is
  // added to it. Run and Flush build them right before the libpq call that reads them.
  std::vector<const char*> Pointers() const {
    std::vector<const char*> p;
    for (std::size_t i = 0; i < values_.size(); ++i) p.push_back(null_[i] ? nullptr : values_[i].c_str());
    return p;
  }
  int Count() const { return static_cast<int>(values_.size()); }

 private:
  std::vector<std::string> values_;
  std::vector<bool> null_;
};

// Owns one PGresult and clears it once. It can be moved but not assigned, and a moved-from object
// holds null, which PQclear accepts. The rows belong to the result and not to the connection, so
// they stay readable after a COMMIT or after the connection has gone back to the pool.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  int Rows() const { return PQntuples(r_); }
  // A SQL NULL reads as an empty string here, since libpq gives an empty value of length 0 for it.
  std::string Text(int row, int col) const { return std::string(PQgetvalue(r_, row, col), PQgetlength(r_, row, col)); }
  // A NULL or other text without a number makes std::stoll throw, which is no PgError: inside
  // Write it ends the transaction and is passed on without a retry.
  std::int64_t Int(int row, int col) const { return std::stoll(Text(row, col)); }
  // PQcmdTuples gives the row count as text, "1" after an insert of one row, and an empty string
  // for commands that have no count, which becomes 0.
  int Affected() const {
    const char* n = PQcmdTuples(r_);
    return n && *n ? std::atoi(n) : 0;
  }

 private:
  PGresult* r_;
};

// Reads by position, so every statement whose rows come here must select these 13 columns in this
// order: the one FindTournamentGame runs and those of TournamentGamesOf and
// UnverifiedTournamentGames. Column 11 is a flag stored as a number.
TournamentGame ReadGame(const Result& r, int i) {
  TournamentGame g{r.Text(i, 0),
                   r.Text(i, 1),
                   r.Text(i, 2),
                   static_cast<int>(r.Int(i, 3)),
                   static_cast<int>(r.Int(i, 4)),
                   static_cast<int>(r.Int(i, 5)),
                   r.Text(i, 6),
                   r.Text(i, 7),
                   r.Text(i, 8),
                   r.Text(i, 9),
                   r.Text(i, 10),
                   r.Int(i, 11) != 0,
                   static_cast<int>(r.Int(i, 12))};
  return g;
}

// The server processes (backends) of a store's own connections: the notices they send are
// this server's own changes, applied already.
class OwnBackends {
 public:
  void Add(int pid) {
    std::lock_guard lock(mutex_);
    pids_.insert(pid);
  }
  // A backend's pid can be given to another process later, so one that stayed in the set could
  // make PgWatch ignore a foreign server's notice.
  void Remove(int pid) {
    std::lock_guard lock(mutex_);
    pids_.erase(pid);
  }
  bool Has(int pid) const {
    std::lock_guard lock(mutex_);
    return pids_.count(pid) > 0;
  }

 private:
  // Pool connections open and close on whichever thread uses the store, while PgWatch asks from
  // its own thread, so each access takes this lock.
  mutable std::mutex mutex_;
  std::set<int> pids_;
};

// One libpq connection with its prepared statements and the statements still held back. It has no
// lock of its own: a Lease gives it to one user at a time. Begin and Defer only queue; Run and
// Commit send the queue; Exec goes straight to the server and leaves the queue where it is.
class Connection {
 public:
  explicit Connection(const std::string& conninfo, std::shared_ptr<OwnBackends> own = nullptr)
      : c_(PQconnectdb(conninfo.c_str())), own_(std::move(own)) {
    // PQconnectdb returns null only when it cannot allocate. The message is copied before PQfinish
    // because it lives inside the connection, and PQfinish is called here because the destructor
    // does not run for an object whose constructor throws.
    if (!c_ || PQstatus(c_) != CONNECTION_OK) {
      std::string msg = c_ ? PQerrorMessage(c_) : "out of memory";
      PQfinish(c_);
      throw StoreError("postgres: cannot connect: " + msg);
    }
    PQsetNoticeProcessor(
        c_, [](void*, const char*) {}, nullptr);  // "already exists, skipping"
    Exec("SET client_encoding = 'UTF8'");
    pid_ = PQbackendPID(c_);
    if (own_) own_->Add(pid_);
  }
  ~Connection() {
    if (own_) own_->Remove(pid_);
    PQfinish(c_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads libpq's own status without a round trip, so it turns false only after some call has met
  // the broken connection.
  bool Healthy() const { return PQstatus(c_) == CONNECTION_OK; }

  Result Exec(const char* sql) { return Check(PQexec(c_, sql)); }
  // Each statement is prepared once per connection, then run by name. Statements held back
  // (Begin, Defer) go to the server in the same round trip, ahead of this one.
  Result Run(const std::string& sql, const Params& p = Params()) {
    if (!held_.empty()) {
      held_.push_back({sql, p, false});
      return Flush();
    }
    // With nothing held there is no pipeline: the first use of a statement costs two round trips,
    // prepare and execute, and later uses one. The SQL text is the key, so the same text must
    // always come with the same number of parameters.
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      std::string name = NextName();
      Check(PQprepare(c_, name.c_str(), sql.c_str(), p.Count(), nullptr));
      it = prepared_.emplace(sql, std::move(name)).first;
    }
    auto ptrs = p.Pointers();
    return Check(PQexecPrepared(c_, it->second.c_str(), p.Count(), ptrs.data(), nullptr, nullptr, 0));
  }

  // A transaction's BEGIN, and statements whose answer only tells that they worked, wait
  // to leave with the next statement that answers something, or with the COMMIT: an upload
  // costs two round trips to the server (BEGIN and the locking read; the write and the
  // COMMIT), not four. A held statement that fails makes that later call throw.
  void Begin() { held_.push_back({"BEGIN", Params(), true}); }
  void Defer(const std::string& sql, Params p) { held_.push_back({sql, std::move(p), false}); }
  void Commit() {
    held_.push_back({"COMMIT", Params(), true});
    Flush();
  }
  // Forgets what is held (the transaction is being given up) and ends any transaction open.
  void Rollback() {
    held_.clear();
    // On a broken connection the status is unknown rather than idle, so ROLLBACK is tried and
    // throws; PostgresStore::Rollback takes that as the sign to drop the connection. If BEGIN was
    // still held, the server is idle and nothing is sent.
    if (PQtransactionStatus(c_) != PQTRANS_IDLE) Exec("ROLLBACK");
  }

 private:
  struct Held {
    std::string sql;
    Params params;
    bool plain;  // no parameters, not prepared (BEGIN, COMMIT)
  };

  // The number goes up even when a preparation fails, so no name is used twice on a connection.
  std::string NextName() { return "s" + std::to_string(named_++); }

  // Sends everything held in one pipeline and returns the last statement's answer; throws
  // the first failure.
  Result Flush() {
    // Emptied before anything can throw, so a failed flush leaves no statement behind to slip into
    // the next transaction.
    std::vector<Held> items = std::move(held_);
    held_.clear();
    if (PQenterPipelineMode(c_) != 1) throw PgError("postgres: " + std::string(PQerrorMessage(c_)), "");
    // What was sent, in order: a statement's preparation (its SQL text) or a statement.
    struct Sent {
      // Points at the key in the preparing map when the entry is a preparation, and is null for a
      // statement. Map nodes do not move, so the pointer stays good while more entries are added.
      const std::string* preparing;
    };
    std::vector<Sent> sent;
    // Keeps names apart from prepared_ until the server has confirmed them, and lets a statement
    // held twice be prepared once. On a new connection, BEGIN, an insert and COMMIT make four
    // entries in sent: BEGIN, the insert's preparation, the insert, COMMIT.
    std::map<std::string, std::string> preparing;  // SQL text -> name, prepared in this pipeline
    bool ok = true;
    for (const auto& item : items) {
      if (item.plain) {
        // Goes through the parameter call with no parameters, because pipeline mode does not take
        // simple queries such as those of PQexec.
        ok = ok && PQsendQueryParams(c_, item.sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        sent.push_back({nullptr});
        continue;
      }
      auto it = prepared_.find(item.sql);
      const std::string* name = it != prepared_.end() ? &it->second : nullptr;
      if (!name) {
        auto p = preparing.find(item.sql);
        if (p == preparing.end()) {
          p = preparing.emplace(item.sql, NextName()).first;
          ok = ok && PQsendPrepare(c_, p->second.c_str(), item.sql.c_str(), item.params.Count(), nullptr) == 1;
          sent.push_back({&p->first});
        }
        name = &p->second;
      }
      auto ptrs = item.params.Pointers();
      ok = ok && PQsendQueryPrepared(c_, name->c_str(), item.params.Count(), ptrs.data(), nullptr, nullptr, 0) == 1;
      sent.push_back({nullptr});
    }
    ok = ok && PQpipelineSync(c_) == 1;
    if (!ok) {
      std::string msg = PQerrorMessage(c_);
      PQexitPipelineMode(c_);
      throw PgError("postgres: " + msg, "");
    }
    // One answer per statement (each followed by a null), then the sync point. After a
    // failure the statements behind it answer "aborted".
    PGresult* last = nullptr;
    // Keeps the first real error, since its SQLSTATE is what Write bases a retry on; the aborted
    // answers behind it say nothing about the cause.
    PGresult* failure = nullptr;
    bool lost = false;
    for (const Sent& s : sent) {
      PGresult* r = PQgetResult(c_);
      if (!r) {  // the connection broke
        lost = true;
        break;
      }
      while (PGresult* extra = PQgetResult(c_)) PQclear(extra);
      ExecStatusType st = PQresultStatus(r);
      bool good = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
      // Recorded even if a later statement fails, because a prepared statement belongs to the
      // session and survives a rollback. An aborted preparation is not recorded and will be sent
      // again under a new name.
      if (s.preparing && good) prepared_.emplace(*s.preparing, preparing[*s.preparing]);
      if (!good && st != PGRES_PIPELINE_ABORTED && !failure) {
        failure = r;
      } else if (good && !s.preparing) {
        // Only the newest good answer is kept, so a Run that was flushed behind BEGIN and deferred
        // writes gets its own rows and not theirs.
        PQclear(last);
        last = r;
      } else {
        PQclear(r);
      }
    }
    // The sync result has to be read before leaving pipeline mode, which libpq refuses while
    // results are outstanding; the ROLLBACK that follows a failure uses PQexec and needs the mode
    // to be off.
    if (!lost) PQclear(PQgetResult(c_));  // the sync point
    PQexitPipelineMode(c_);
    if (failure || lost) {
      PQclear(last);
      // After a lost connection failure may be null. PQresultStatus reports a null result as a
      // fatal error, so Check still throws, with the connection's message and an empty state.
      Check(failure);  // throws
    }
    return Result(last);
  }

  // Takes ownership of the result: it goes into the returned Result or is cleared before the
  // throw. State and message are copied first because both point into it.
  Result Check(PGresult* r) {
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return Result(r);
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = r ? PQresultErrorMessage(r) : PQerrorMessage(c_);
    std::string code = state ? state : "";
    PQclear(r);
    throw PgError("postgres: " + msg, code);
  }
  PGconn* c_;
  std::shared_ptr<OwnBackends> own_;
  int pid_ = 0;
  std::map<std::string, std::string> prepared_;  // SQL text -> statement name
  int named_ = 0;
  std::vector<Held> held_;
};

// The running index ties each field to its place in the column list, so the order of these lines
// is the contract: PlayerId is column 0 and Email column 23. PutPlayer binds the same 24 values in
// the same order as $1 to $24, so a new column has to be added in both places.
PlayerRow ReadPlayer(const Result& r, int row) {
  PlayerRow p;
  int c = 0;
  auto I = [&](int col) { return static_cast<int>(r.Int(row, col)); };
  p.PlayerId = r.Text(row, c++);
  p.Username = r.Text(row, c++);
  p.Version = r.Text(row, c++);
  p.Registered = I(c++) != 0;
  p.Language = I(c++);
  p.Highscore = I(c++);
  p.HighscoreWeek = I(c++);
  p.HighscoreAt = r.Text(row, c++);
  p.WeeklyHighscore = I(c++);
  p.WeekNo = I(c++);
  p.WeeklyAt = r.Text(row, c++);
  p.Hearts = I(c++);
  p.Leafs = I(c++);
  p.GamesPlayed = I(c++);
  p.StarLevel = I(c++);
  p.ShieldLevel = I(c++);
  p.MultiplierLevel = I(c++);
  p.MagnetLevel = I(c++);
  p.SoundActive = I(c++) != 0;
  p.CreatedOn = r.Text(row, c++);
  p.UpdatedOn = r.Text(row, c++);
  p.Hidden = I(c++) != 0;
  p.SecretHash = r.Text(row, c++);
  p.Email = r.Text(row, c++);
  return p;
}

std::optional<PlayerRow> OnePlayer(const Result& r) {
  if (r.Rows() == 0) return std::nullopt;
  return ReadPlayer(r, 0);
}

std::vector<std::string> Texts(const Result& r) {
  std::vector<std::string> out;
  for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Text(i, 0));
  return out;
}

// The steps open to the work passed to Write, all on one connection and inside one transaction.
// Methods that use Run have their answer on return. Those that use Defer only queue, so their
// failure surfaces in a later Run or in the Commit, but a read made after them still sees their
// effect because held statements go first.
class PgTx final : public WriteTx {
 public:
  explicit PgTx(Connection& c) : c_(c) {}

  // The row stays locked until the transaction ends, so what the work computes from it cannot be
  // overtaken by another upload. When there is no row there is nothing to lock, and the primary
  // key settles the race at the insert.
  std::optional<PlayerRow> FindPlayer(std::string_view playerId) override {
    return OnePlayer(c_.Run(sql::kFindPlayerForUpdate, Params().Add(playerId)));
  }

  std::optional<std::string> PlayerHoldingName(std::string_view username) override {
    auto r = c_.Run(sql::kPlayerHoldingName, Params().Add(NameKey(username)));
    if (r.Rows() == 0) return std::nullopt;
    return r.Text(0, 0);
  }

  std::optional<std::string> PlayerLinkedTo(std::string_view email) override {
    auto r = c_.Run(sql::kPlayerLinkedTo, Params().Add(email));
    if (r.Rows() == 0) return std::nullopt;
    return r.Text(0, 0);
  }

  void PutPlayer(const PlayerRow& r, bool isNew) override {
    Params p;
    p.Add(r.PlayerId).Add(r.Username).Add(r.Version).Add(r.Registered).Add(r.Language).Add(r.Highscore);
    p.Add(r.HighscoreWeek).Add(r.HighscoreAt).Add(r.WeeklyHighscore).Add(r.WeekNo).Add(r.WeeklyAt).Add(r.Hearts);
    p.Add(r.Leafs).Add(r.GamesPlayed).Add(r.StarLevel).Add(r.ShieldLevel).Add(r.MultiplierLevel);
    p.Add(r.MagnetLevel).Add(r.SoundActive).Add(r.CreatedOn).Add(r.UpdatedOn).Add(r.Hidden).Add(r.SecretHash);
    p.Add(r.Email);
    // A player without a name gets NULL for both keys, $25 and $26. By default NULLs do not
    // collide in a unique index, so many nameless players can exist side by side, where two empty
    // strings would clash.
    if (r.Username.empty())
      p.AddNull().AddNull();
    else
      p.Add(NameKey(r.Username)).Add(NameSkeleton(r.Username));
    // A new row is a plain insert, so a racing first upload of the same PlayerId fails on the
    // primary key and is tried again instead of overwriting the other's secret. A stored row,
    // locked by FindPlayer, is updated in place: with room left in its page (fillfactor) and
    // no indexed value changed, that touches no index.
    static const std::string insert = sql::kInsertPlayer;
    // Built once, on the first call, from the column list, so its numbers follow the order in
    // which the parameters were bound above. Column 1 is counted but left out of SET because it is
    // the key in WHERE; the second starts the list as "= $2", the third follows a comma as "= $3",
    // and the two name keys end it as $25 and $26.
    static const std::string update = [] {
      std::string all = std::string(kPlayerColumns) + ", username_key, username_skeleton";
      std::string s = "UPDATE players SET ";
      int n = 0;
      std::size_t pos = 0;
      while (pos < all.size()) {
        std::size_t end = all.find(',', pos);
        if (end == std::string::npos) end = all.size();
        std::string col = all.substr(pos, end - pos);
        while (!col.empty() && col.front() == ' ') col.erase(0, 1);
        ++n;
        if (n > 1) s += (n > 2 ? ", " : "") + col + " = $" + std::to_string(n);
        pos = end + 1;
      }
      return s + " WHERE player_id = $1";
    }();
    c_.Defer(isNew ? insert : update, std::move(p));
  }

  // The argument is bound both as given, $2, and as a name key, $3. Returns how many rows were
  // changed, so 0 tells the caller that nobody matched.
  int SetHidden(std::string_view who, bool hidden) override {
    return c_.Run(sql::kSetHidden, Params().Add(hidden).Add(who).Add(NameKey(who))).Affected();
  }

  std::optional<std::string> NameClaimedBy(std::string_view username) override {
    auto r = c_.Run(sql::kNameClaimedBy, Params().Add(NameKey(username)));
    if (r.Rows() == 0) return std::nullopt;
    return r.Text(0, 0);
  }

  // Stores the lower-cased key, the name as written, the email and the look-alike skeleton
  // together, so that later lookups by either key need no recomputation over stored rows.
  void ClaimName(std::string_view username, std::string_view email) override {
    c_.Run(sql::kClaimName, Params().Add(NameKey(username)).Add(username).Add(email).Add(NameSkeleton(username)));
  }

  std::vector<std::string> PlayersWithLookAlike(std::string_view username) override {
    return Texts(c_.Run(sql::kPlayersWithSkeleton, Params().Add(NameSkeleton(username))));
  }

  std::vector<std::string> ClaimsOfLookAlike(std::string_view username) override {
    return Texts(c_.Run(sql::kClaimsWithSkeleton, Params().Add(NameSkeleton(username))));
  }

  // Binds the skeleton rather than the lower-cased key. Being deferred, it leaves in the same
  // pipeline as the next Run and ahead of it, so a look-alike read asked for afterwards is
  // executed behind it.
  void HoldNameKey(std::string_view username) override {
    c_.Defer(sql::kHoldNameKey, Params().Add(NameSkeleton(username)));
  }

  // Row 0 is read without a check, so the statement must answer with one row even when no game
  // matches, as a count does.
  int LiveTournamentGamesSince(std::string_view username, std::string_view since) override {
    auto r = c_.Run(sql::kLiveGamesSince, Params().Add(NameKey(username)).Add(since));
    return static_cast<int>(r.Int(0, 0));
  }

  std::optional<TournamentEntry> FindTournamentEntry(std::string_view username, std::string_view month) override {
    auto r = c_.Run(sql::kFindTournamentEntry, Params().Add(NameKey(username)).Add(month));
    if (r.Rows() == 0) return std::nullopt;
    return TournamentEntry{r.Text(0, 0),
                           r.Text(0, 1),
                           r.Text(0, 2),
                           r.Text(0, 3),
                           static_cast<int>(r.Int(0, 4)),
                           static_cast<int>(r.Int(0, 5)),
                           r.Text(0, 6)};
  }

  // True only when one row was written; the caller must look at the answer to know whether this
  // call opened the entry.
  bool OpenTournamentEntry(const TournamentEntry& e) override {
    Params p;
    p.Add(NameKey(e.Username)).Add(e.Month).Add(e.Username).Add(e.PlayerId).Add(e.StartedAt);
    p.Add(e.Games).Add(e.Best).Add(e.BestAt);
    return c_.Run(sql::kOpenTournamentEntry, p).Affected() == 1;
  }

  void UpdateTournamentEntry(const TournamentEntry& e) override {
    c_.Run(sql::kUpdateTournamentEntry,
           Params().Add(NameKey(e.Username)).Add(e.Month).Add(e.Games).Add(e.Best).Add(e.BestAt));
  }

  bool AddTournamentGame(const TournamentGame& g) override {
    Params p;
    p.Add(g.GameId).Add(g.Username).Add(g.PlayerId).Add(g.Score).Add(g.Hearts).Add(g.Leafes);
    p.Add(g.StartTime).Add(g.EndTime).Add(g.ReceivedOn).Add(g.Status).Add(g.Reason).Add(NameKey(g.Username));
    return c_.Run(sql::kAddTournamentGame, p).Affected() == 1;
  }

  std::optional<TournamentGame> FindTournamentGame(std::string_view gameId) override {
    auto r = c_.Run(sql::kFindTournamentGameForUpdate, Params().Add(gameId));
    if (r.Rows() == 0) return std::nullopt;
    return ReadGame(r, 0);
  }

  void SetTournamentGameStatus(std::string_view gameId, std::string_view status, std::string_view reason) override {
    c_.Run(sql::kSetTournamentGameStatus, Params().Add(gameId).Add(status).Add(reason));
  }

  // Recordings are binary, and parameters go as zero-terminated text, so raw bytes would be cut at
  // the first zero byte. Base64 avoids that; TournamentRecording decodes on the way out, and
  // AddBoardRun and BoardRecording do the same for best runs.
  bool AddTournamentRecording(std::string_view gameId, const std::string& bytes) override {
    return c_.Run(sql::kAddTournamentRecording, Params().Add(gameId).Add(platform::Base64Encode(bytes))).Affected() ==
           1;
  }

  // --- best-run recordings ---

  std::optional<BoardRun> FindBoardRun(std::string_view playerId, std::string_view runId) override {
    auto r = c_.Run(sql::kBoardFindRunForUpdate, Params().Add(playerId).Add(runId));
    if (r.Rows() == 0) return std::nullopt;
    return board_rows::ReadRun([&](int c) { return r.Text(0, c); });
  }

  std::vector<BoardRun> PendingBoardRunsOf(std::string_view playerId) override {
    auto r = c_.Run(sql::kBoardPendingRunsOf, Params().Add(playerId));
    std::vector<BoardRun> out;
    for (int i = 0; i < r.Rows(); ++i) out.push_back(board_rows::ReadRun([&](int c) { return r.Text(i, c); }));
    return out;
  }

  void AddBoardRun(const BoardRun& b, const std::string& bytes) override {
    Params p;
    p.Add(b.PlayerId).Add(b.RunId).Add(b.Week).Add(b.Seconds).Add(b.Score).Add(b.Hearts).Add(b.Leafes);
    p.Add(b.ReceivedOn).Add(b.Status).Add(b.Reason).Add(platform::Base64Encode(bytes));
    c_.Run(sql::kBoardAddRun, p);
  }

  void DropBoardRun(std::string_view playerId, std::string_view runId) override {
    c_.Run(sql::kBoardDropRun, Params().Add(playerId).Add(runId));
  }

  void SetBoardRunStatus(std::string_view playerId, std::string_view runId, std::string_view status,
                         std::string_view reason, bool keepRecording) override {
    c_.Run(sql::kBoardSetRunStatus,
           Params().Add(playerId).Add(runId).Add(status).Add(reason).Add(keepRecording ? 1 : 0));
  }

  void DropOldRecordings(std::string_view playerId, std::string_view keepA, std::string_view keepB) override {
    c_.Run(sql::kBoardDropOldRecordings, Params().Add(playerId).Add(keepA).Add(keepB));
  }

  std::optional<ProvenScores> FindProvenScores(std::string_view playerId) override {
    auto r = c_.Run(sql::kFindProvenForUpdate, Params().Add(playerId));
    if (r.Rows() == 0) return std::nullopt;
    return board_rows::ReadProven([&](int c) { return r.Text(0, c); });
  }

  void PutProvenScores(std::string_view playerId, const ProvenScores& s) override {
    Params p;
    p.Add(playerId).Add(s.Best).Add(s.BestWeek).Add(s.BestAt).Add(s.BestRun);
    p.Add(s.Weekly).Add(s.Week).Add(s.WeeklyAt).Add(s.WeeklyRun);
    c_.Run(sql::kPutProven, p);
  }

  void SetReminders(int language, const core::NotificationsDto& list) override {
    c_.Run(sql::kSetReminders, Params().Add(language).Add(store_detail::RemindersText(list)));
  }

  bool AddRemindersIfAbsent(int language, const core::NotificationsDto& list) override {
    return c_.Run(sql::kAddRemindersIfAbsent, Params().Add(language).Add(store_detail::RemindersText(list)))
               .Affected() == 1;
  }

  // The payload "*" matches neither letter PgWatch::Run looks for, so other servers treat it as a
  // change to everything.
  void BumpOperatorVersion() override {
    c_.Run(sql::kBumpOperatorVersion, Params().Add(store_detail::kOperatorVersionKey));
    c_.Defer(sql::kNotifyBoards, Params().Add(std::string_view("*")));
  }

  // The leading "p" marks a player and the rest is the id: player "42" is sent as "p42".
  // PostgreSQL delivers a notification only once its transaction commits, so a rolled-back or
  // retried attempt announces nothing.
  void NoteBoardChange(std::string_view playerId) override {
    c_.Defer(sql::kNotifyBoards, Params().Add("p" + std::string(playerId)));
  }

  void NoteTournamentChange() override { c_.Defer(sql::kNotifyBoards, Params().Add(std::string_view("t"))); }

  // Whether the claim was granted is read from the changed row count, with no separate read
  // beforehand that another server could slip in behind. ClaimBoardReplay works the same way.
  bool ClaimTournamentReplay(std::string_view gameId, const ReplayClaim& claim) override {
    return c_.Run(sql::kClaimTournamentReplay, Params().Add(gameId).Add(claim.Owner).Add(claim.Now).Add(claim.Until))
               .Affected() == 1;
  }

  bool ClaimBoardReplay(std::string_view playerId, std::string_view runId, const ReplayClaim& claim) override {
    return c_.Run(sql::kClaimBoardReplay,
                  Params().Add(playerId).Add(runId).Add(claim.Owner).Add(claim.Now).Add(claim.Until))
               .Affected() == 1;
  }

 private:
  Connection& c_;
};

// Hands out pooled connections through Lease. Plain reads run as single statements, each its own
// transaction; Write and Ranked wrap several statements. The pool fields are guarded by mutex_,
// which is not held while a statement runs or a connection is opened.
class PostgresStore final : public Store {
 public:
  // The limit must be at least 1, or the first Borrow would wait for ever. Once the constructor
  // returns, the schema is in place and at least one connection has worked.
  PostgresStore(std::string conninfo, int connections) : conninfo_(std::move(conninfo)), max_(connections) {
    Write([](WriteTx&) {});  // connects once, so a wrong CONNINFO fails at start
    auto c = Borrow();
    // Sent at once through Exec and not held through Begin, because the schema statements also go
    // through Exec, which does not send held statements first.
    c->Exec("BEGIN");
    try {
      // The lock belongs to the transaction, so COMMIT frees it, and so does closing the
      // connection on failure. A second server waits here until the first has finished its schema
      // changes.
      c->Exec("SELECT pg_advisory_xact_lock(7316524)");  // two servers starting at once
      sql::Apply(
          sql::GameSchema(sql::Dialect::Postgres), sql::Dialect::Postgres,
          [&](const std::string& statement) { c->Exec(statement.c_str()); },
          [](const char*, const char*) { return false; });
      FillSkeletons(*c);
      // PostgreSQL alone: room in each page for a row's next version, so an upload that changes no indexed
      // value is written beside the old one, without touching an index.
      c->Exec("ALTER TABLE players SET (fillfactor = 85)");
      c->Exec("COMMIT");
    } catch (...) {
      c.Discard();
      throw;
    }
  }

  // Gives stored names from before look-alike keys theirs.
  static void FillSkeletons(Connection& c) {
    for (auto [select, update] : {std::pair{sql::kPlayersWithoutSkeleton, sql::kSetPlayerSkeleton},
                                  std::pair{sql::kClaimsWithoutSkeleton, sql::kSetClaimSkeleton}}) {
      // Works in batches and selects again after each one until nothing comes back, so each update
      // must take its row out of the selection or the loop would not end.
      for (;;) {
        Result r = c.Run(select);
        if (r.Rows() == 0) break;
        for (int i = 0; i < r.Rows(); ++i) c.Run(update, Params().Add(r.Text(i, 0)).Add(NameSkeleton(r.Text(i, 1))));
      }
    }
  }

  // The work may run up to three times, each time in a new transaction, so it must read its rows
  // afresh and reset whatever it writes outside the database. It should use only the WriteTx it is
  // given: another call on the store would borrow a second connection, which waits for ever in a
  // pool of one and does not see the uncommitted changes.
  void Write(const std::function<void(WriteTx&)>& work) override {
    for (int attempt = 1;; ++attempt) {
      auto c = Borrow();
      try {
        c->Begin();
        PgTx tx(*c);
        work(tx);
        c->Commit();
        return;
      } catch (const PgError& e) {
        Rollback(c);
        // Unique index met by a racing transaction, serialisation failure, deadlock: again.
        bool retry = e.State() == "23505" || e.State() == "40001" || e.State() == "40P01";
        // A connection lost during COMMIT has no SQLSTATE and is thrown, not repeated: the server
        // may have committed already, and running the work again could apply it twice.
        if (!retry || attempt == kWriteAttempts) throw;
      } catch (...) {
        Rollback(c);
        throw;
      }
    }
  }

  // One statement without BEGIN, committed by itself, so once prepared it costs a single round
  // trip. The generic lambda picks the Add overload by each value's type, giving $1 for PlayerId
  // through $20 for ByAccount. False means that no stored row was changed and the caller has to
  // take another path.
  bool MergeIntoStoredPlayer(const StoredUpload& upload) override {
    Params p;
    store_detail::ForEachMergeParameter(upload, [&](const auto& v) { p.Add(v); });
    auto c = Borrow();
    return c->Run(sql::kMergeIntoStoredPlayer, p).Affected() == 1;
  }

  std::optional<PlayerRow> FindPlayer(std::string_view playerId) override {
    auto c = Borrow();
    return OnePlayer(c->Run(sql::kFindPlayer, Params().Add(playerId)));
  }

  std::optional<PlayerRow> FindPlayerByEmail(std::string_view email) override {
    auto c = Borrow();
    return OnePlayer(c->Run(sql::kFindPlayerByEmail, Params().Add(email)));
  }

  std::optional<PlayerRow> FindPlayerByName(std::string_view username) override {
    auto c = Borrow();
    return OnePlayer(c->Run(sql::kFindPlayerByName, Params().Add(NameKey(username))));
  }

  std::vector<ChartRow> AllTimeChart(int limit) override {
    return Rows(Ranked(sql::kAllTimeChart, Params().Add(limit)));
  }

  std::vector<ChartRow> WeeklyChart(int week, int limit) override {
    return Rows(Ranked(sql::kWeeklyChart, Params().Add(week).Add(limit)));
  }

  std::optional<BoardStanding> BoardStandingOf(std::string_view playerId) override {
    auto c = Borrow();
    auto r = c->Run(sql::kBoardStanding, Params().Add(playerId));
    if (r.Rows() == 0) return std::nullopt;
    return board_rows::ReadStanding([&](int col) { return r.Text(0, col); });
  }

  std::unique_ptr<ChangeWatch> WatchChanges(std::function<void(const BoardChange&)> change) override;

  std::vector<ClaimRow> ListClaims(Board board, int week, int limit) override {
    std::vector<ClaimRow> out;
    // Claims are read for the all-time and weekly boards alone, so a tournament request is
    // answered empty before any connection is borrowed.
    if (board == Board::Tournament) return out;
    auto c = Borrow();
    auto r = board == Board::AllTime ? c->Run(sql::kClaimsAllTime, Params().Add(limit))
                                     : c->Run(sql::kClaimsWeekly, Params().Add(week).Add(limit));
    for (int i = 0; i < r.Rows(); ++i) out.push_back(board_rows::ReadClaim([&](int col) { return r.Text(i, col); }));
    return out;
  }

  std::optional<std::string> BoardRecording(std::string_view playerId, std::string_view runId) override {
    auto c = Borrow();
    auto r = c->Run(sql::kBoardRecording, Params().Add(playerId).Add(runId));
    if (r.Rows() == 0) return std::nullopt;
    return platform::Base64Decode(r.Text(0, 0));
  }

  std::vector<std::pair<std::string, std::string>> PendingBoardRuns(int limit, std::int64_t now) override {
    auto c = Borrow();
    auto r = c->Run(sql::kBoardPendingRuns, Params().Add(limit).Add(now));
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < r.Rows(); ++i) out.emplace_back(r.Text(i, 0), r.Text(i, 1));
    return out;
  }

  std::vector<BoardRun> UnverifiedBoardRuns(int limit) override {
    auto c = Borrow();
    auto r = c->Run(sql::kBoardUnverifiedRuns, Params().Add(limit));
    std::vector<BoardRun> out;
    for (int i = 0; i < r.Rows(); ++i) out.push_back(board_rows::ReadRun([&](int col) { return r.Text(i, col); }));
    return out;
  }

  std::vector<ChartRow> TournamentChart(std::string_view month, int limit) override {
    auto c = Borrow();
    return Rows(c->Run(sql::kTournamentChart, Params().Add(month).Add(limit)));
  }

  std::vector<OperatorRow> ListBoard(Board board, int week, std::string_view month, int limit) override {
    auto c = Borrow();
    // Result has neither a default constructor nor an assignment, so the optional lets each case
    // build it in place. The switch has to cover every Board value, since r is read
    // unconditionally below.
    std::optional<Result> r;
    switch (board) {
      case Board::AllTime: r.emplace(c->Run(sql::kListAllTime, Params().Add(limit))); break;
      case Board::Weekly: r.emplace(c->Run(sql::kListWeekly, Params().Add(week).Add(limit))); break;
      case Board::Tournament: r.emplace(c->Run(sql::kListTournament, Params().Add(month).Add(limit))); break;
    }
    std::vector<OperatorRow> out;
    for (int i = 0; i < r->Rows(); ++i)
      out.push_back({r->Text(i, 0), r->Text(i, 1), static_cast<int>(r->Int(i, 2)), r->Int(i, 3) != 0});
    return out;
  }

  std::optional<core::NotificationsDto> Reminders(int language) override {
    auto c = Borrow();
    auto r = c->Run(sql::kReminders, Params().Add(language));
    if (r.Rows() == 0) return std::nullopt;
    return store_detail::RemindersFromText(r.Text(0, 0));
  }

  std::vector<TournamentGame> TournamentGamesOf(std::string_view username) override {
    auto c = Borrow();
    auto r = c->Run(sql::kTournamentGamesOf, Params().Add(username));
    std::vector<TournamentGame> out;
    for (int i = 0; i < r.Rows(); ++i) out.push_back(ReadGame(r, i));
    return out;
  }

  std::optional<std::string> TournamentRecording(std::string_view gameId) override {
    auto c = Borrow();
    auto r = c->Run(sql::kTournamentRecording, Params().Add(gameId));
    if (r.Rows() == 0) return std::nullopt;
    return platform::Base64Decode(r.Text(0, 0));
  }

  std::vector<TournamentGame> UnverifiedTournamentGames(int limit) override {
    auto c = Borrow();
    auto r = c->Run(sql::kUnverifiedTournamentGames, Params().Add(limit));
    std::vector<TournamentGame> out;
    for (int i = 0; i < r.Rows(); ++i) out.push_back(ReadGame(r, i));
    return out;
  }

  std::vector<std::string> PendingRecordings(int limit, std::int64_t now) override {
    auto c = Borrow();
    auto r = c->Run(sql::kPendingRecordings, Params().Add(limit).Add(now));
    std::vector<std::string> out;
    for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Text(i, 0));
    return out;
  }

  StoreCounts Counts(int week) override {
    auto c = Borrow();
    auto r = c->Run(sql::kCounts, Params().Add(week));
    return {r.Int(0, 0), r.Int(0, 1), r.Int(0, 2), r.Int(0, 3), r.Int(0, 4), r.Int(0, 5), r.Int(0, 6)};
  }

  std::int64_t OperatorVersion() override {
    auto c = Borrow();
    auto r = c->Run(sql::kOperatorVersion, Params().Add(store_detail::kOperatorVersionKey));
    // No row means that the version was never bumped, which counts as 0.
    return r.Rows() ? r.Int(0, 0) : 0;
  }

  std::string_view Kind() const override { return "postgres"; }

 private:
  // A borrowed connection that finds its own way back when the scope ends, also during an
  // exception. It cannot be copied or moved; Borrow returns it by value through guaranteed
  // elision. After Discard the destructor hands back null, which Return counts as one connection
  // fewer.
  struct Lease {
    PostgresStore* store;
    std::unique_ptr<Connection> c;
    Lease(PostgresStore* s, std::unique_ptr<Connection> conn) : store(s), c(std::move(conn)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { store->Return(std::move(c)); }
    // Drops the connection instead of returning it (its state is unknown).
    void Discard() { c.reset(); }
    Connection* operator->() { return c.get(); }
    Connection& operator*() { return *c; }
  };

  // The best rows of a board, read by walking the board's index from the top and looking each
  // row's player up by key, whatever the planner's statistics say: right after a bulk load
  // (before any ANALYZE) it would otherwise scan and sort every row (a quarter of a second at
  // 100,000 players). The planner settings, local to the transaction, leave with the read.
  Result Ranked(const char* select, const Params& p) {
    auto c = Borrow();
    try {
      c->Begin();
      // Held behind BEGIN and sent with the select, so the read costs two round trips in all:
      // these three together, then the COMMIT. Flush returns the last answer, which is that of the
      // select.
      c->Defer(sql::kRankedReadSettings, Params());
      Result r = c->Run(select, p);
      c->Commit();
      return r;
    } catch (...) {
      Rollback(c);
      throw;
    }
  }

  // If even the rollback fails, the connection might still be inside a transaction and must not
  // reach the next borrower. The error is swallowed here so that the caller can throw the original
  // one.
  void Rollback(Lease& c) {
    try {
      c->Rollback();
    } catch (const StoreError&) {
      c.Discard();
    }
  }

  Lease Borrow() {
    std::unique_lock lock(mutex_);
    // Waits until a connection is idle or a new one may be opened. With a limit of 4 and all 4
    // lent out, the caller sleeps until Return signals.
    free_.wait(lock, [&] { return !pool_.empty() || open_ < max_; });
    while (!pool_.empty()) {
      auto c = std::move(pool_.back());
      pool_.pop_back();
      if (c->Healthy()) return Lease(this, std::move(c));
      --open_;  // a connection the server has closed
    }
    // Reserves the place before the lock is released, so that others cannot exceed the limit while
    // this thread connects, and a slow connect does not block them. If connecting fails, the place
    // is given back and one waiter is woken to try.
    ++open_;
    lock.unlock();
    try {
      return Lease(this, std::make_unique<Connection>(conninfo_, own_));
    } catch (...) {
      std::lock_guard again(mutex_);
      --open_;
      free_.notify_one();
      throw;
    }
  }

  // Accepts null for a discarded connection. Either way one place has become usable, as an idle
  // connection or as room for a new one, so one waiter is woken.
  void Return(std::unique_ptr<Connection> c) {
    std::lock_guard lock(mutex_);
    if (c && c->Healthy())
      pool_.push_back(std::move(c));
    else
      --open_;
    free_.notify_one();
  }

  static std::vector<ChartRow> Rows(const Result& r) {
    std::vector<ChartRow> rows;
    for (int i = 0; i < r.Rows(); ++i)
      rows.push_back(
          {r.Text(i, 0), static_cast<int>(r.Int(i, 1)), static_cast<int>(r.Int(i, 2)), r.Text(i, 3), r.Text(i, 4)});
    return rows;
  }

  std::string conninfo_;
  // Shared with PgWatch, which may outlive the store and still needs the set to recognise notices.
  std::shared_ptr<OwnBackends> own_ = std::make_shared<OwnBackends>();
  int max_;
  std::mutex mutex_;
  std::condition_variable free_;
  std::vector<std::unique_ptr<Connection>> pool_;
  // Counts connections idle in the pool, lent out or being opened, and never exceeds max_. The
  // listening connection of a PgWatch is not part of it.
  int open_ = 0;
};

// Listens on a connection of its own (LISTEN) and hands each notice another process sent to
// `change`. A lost connection is opened again, and then everything counts as changed, since
// notices sent meanwhile are gone.
class PgWatch final : public ChangeWatch {
 public:
  PgWatch(std::string conninfo, std::shared_ptr<OwnBackends> own, std::function<void(const BoardChange&)> change)
      : conninfo_(std::move(conninfo)), own_(std::move(own)), change_(std::move(change)) {
    conn_ = Listen();  // the first at once, so a wrong connection string fails the start
    if (!conn_) throw StoreError("postgres: cannot listen for the boards' changes: " + error_);
    thread_ = std::thread([this] { Run(); });
  }
  ~PgWatch() override {
    // The thread looks at the flag between waits of at most 200 ms, so the join can take that
    // long, or longer while it is reconnecting. The connection is closed only after the join
    // because the thread uses it without a lock.
    stop_ = true;
    thread_.join();
    if (conn_) PQfinish(conn_);
  }

 private:
  PGconn* Listen() {
    PGconn* c = PQconnectdb(conninfo_.c_str());
    if (c && PQstatus(c) == CONNECTION_OK) {
      std::string listen = std::string("LISTEN ") + sql::kBoardsChannel;
      PGresult* r = PQexec(c, listen.c_str());
      bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
      if (ok) return c;
    }
    error_ = c ? PQerrorMessage(c) : "out of memory";
    PQfinish(c);
    return nullptr;
  }

  void Deliver(const BoardChange& change) {
    try {
      // An exception that left the thread's function would end the whole process, so a failed
      // change is logged and listening goes on.
      change_(change);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tumblefern-server: a board change was not applied: %s\n", e.what());
    }
  }

  void Run() {
    while (!stop_) {
      if (!conn_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        conn_ = Listen();
        // Sent after LISTEN has taken effect: a change committed before that is covered by reading
        // everything again, and one committed later arrives as a notice. The other order would
        // leave a gap between the two.
        if (conn_) Deliver({BoardChange::Everything, ""});
        continue;
      }
      pollfd p{PQsocket(conn_), POLLIN, 0};
      ::poll(&p, 1, 200);
      // Called after a timeout as well, which is also how a closed connection is noticed. The
      // result is only kept for now, so notices already received are delivered before the
      // connection is dropped below.
      bool ok = PQconsumeInput(conn_) == 1 && PQstatus(conn_) == CONNECTION_OK;
      while (PGnotify* n = PQnotifies(conn_)) {
        std::string payload = n->extra ? n->extra : "";
        // The sender's pid is read and the payload copied before the notice is freed.
        bool mine = own_->Has(n->be_pid);
        PQfreemem(n);
        if (mine || payload.empty()) continue;
        // "p42" becomes a change of player "42" and "t" one of the tournament. Any other text, "*"
        // included, counts as everything, so an unknown kind causes too much reloading rather than
        // a missed change.
        if (payload[0] == 'p')
          Deliver({BoardChange::Player, payload.substr(1)});
        else if (payload[0] == 't')
          Deliver({BoardChange::Tournament, ""});
        else
          Deliver({BoardChange::Everything, ""});
      }
      if (!ok) {
        PQfinish(conn_);
        conn_ = nullptr;
      }
    }
  }

  std::string conninfo_;
  std::shared_ptr<OwnBackends> own_;
  std::function<void(const BoardChange&)> change_;
  PGconn* conn_ = nullptr;
  // Listen writes it, and it is declared after conn_, so the first Listen is called in the
  // constructor's body, where this member already exists, and not in the initialiser list.
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::unique_ptr<ChangeWatch> PostgresStore::WatchChanges(std::function<void(const BoardChange&)> change) {
  return std::make_unique<PgWatch>(conninfo_, own_, std::move(change));
}

}  // namespace

// Connects and brings the schema up to date before returning, so it can take a while and throws a
// StoreError when the server cannot be reached. The number limits the pool; a change watch opens
// one connection more.
std::unique_ptr<Store> OpenPostgresStore(const std::string& conninfo, int connections) {
  return std::make_unique<PostgresStore>(conninfo, connections);
}

}  // namespace server
