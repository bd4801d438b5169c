// The account tables in SQLite: one connection behind a mutex, WAL, a busy timeout, and
// BEGIN IMMEDIATE for every write so two writers never deadlock.
#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "server/account_store.h"
#include "server/account_util.h"
#include "server/sql_schema.h"
#include "server/sql_statements.h"

namespace server {

namespace {

// Holds one prepared statement for the length of its scope. Parameters count from 1 and columns
// from 0, as in SQLite. It takes no lock itself, so it may be used only while the store's mutex is
// held or during construction.
class Statement {
 public:
  // `sql` in the stores' shared form (server/sql_schema.h).
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // When preparing fails SQLite leaves `st_` null, so a throw from here, after which the
    // destructor does not run, leaks no statement.
    if (sqlite3_prepare_v2(db, sql::ForSqlite(sql).c_str(), -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("account store: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement& Bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the argument may be a
    // temporary such as `EmailKey(email)`.
    sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const std::string& bytes) {
    // Raw hash bytes go in as a BLOB. SQLite never finds a BLOB equal to a TEXT, so a value stored
    // this way must also be looked up this way.
    sqlite3_bind_blob(st_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Inside Write this exception is what rolls the transaction back.
    throw std::runtime_error(std::string("account store: ") + sqlite3_errmsg(db_));
  }
  int64_t Int(int col) { return sqlite3_column_int64(st_, col); }
  std::string Text(int col) {
    // Reading through the blob call serves text and blob columns alike and keeps zero bytes inside
    // a hash. A NULL column and an empty one both give an empty string.
    const void* p = sqlite3_column_blob(st_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)))
             : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// Reads take `m_` themselves and writes take it in Write. The mutex is not recursive, so a body
// passed to Write must use Statement or Exec and never another public method of the store.
class SqliteAccountStore : public AccountStore {
 public:
  explicit SqliteAccountStore(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // A failed open usually still yields a handle, which carries the message and must be closed
      // here because the destructor does not run after a throwing constructor. The handle is null
      // only when there was no memory for it; closing null does nothing.
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("the account database " + file + " cannot be opened: " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    // These must run outside a transaction: within one SQLite ignores `foreign_keys` and cannot
    // switch to WAL. `foreign_keys` also holds for this connection alone, so it is set at each
    // opening.
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    // One transaction covers the whole schema, so a failure halfway leaves the old one, and two
    // servers opening the same file apply it one after the other.
    Write([&] {
      sql::Apply(
          sql::AccountSchema(sql::Dialect::Sqlite), sql::Dialect::Sqlite,
          [&](const std::string& statement) { Exec(statement.c_str()); },
          [&](const char* table, const char* column) {
            // `count(*)` gives a row even for an unknown table, so the number decides, not the
            // Step.
            Statement has(db_, "SELECT count(*) FROM pragma_table_info($1) WHERE name = $2");
            return has.Bind(1, std::string(table)).Bind(2, std::string(column)).Step() && has.Int(0) > 0;
          });
      // Write keeps the body's result in a variable, which cannot be void, so bodies with nothing
      // to report return 0.
      return 0;
    });
  }
  ~SqliteAccountStore() override { sqlite3_close(db_); }

  std::optional<int64_t> CreateAccount(const std::string& email, const std::string& passwordHash,
                                       const std::string& displayName) override {
    return Write([&]() -> std::optional<int64_t> {
      Statement ins(db_, sql::kCreateAccount);
      // The address is stored as typed and also as its key. A returned row carries the new id; no
      // row becomes nullopt, which AccountService::Create answers with 409.
      if (!ins.Bind(1, email).Bind(2, EmailKey(email)).Bind(3, passwordHash).Bind(4, displayName).Step())
        return std::nullopt;
      return ins.Int(0);
    });
  }

  std::optional<AccountRow> FindAccountByEmail(const std::string& email) override {
    std::lock_guard lock(m_);
    Statement st(db_, sql::kFindAccountByEmail);
    // The lookup goes by key, so "A@b" finds the account created as "a@b".
    return Row(st.Bind(1, EmailKey(email)));
  }

  std::optional<AccountRow> FindAccount(int64_t id) override {
    std::lock_guard lock(m_);
    Statement st(db_, sql::kFindAccount);
    return Row(st.Bind(1, id));
  }

  void SetPasswordHash(int64_t accountId, const std::string& passwordHash) override {
    Write([&] {
      Statement(db_, sql::kSetPasswordHash).Bind(1, passwordHash).Bind(2, accountId).Step();
      return 0;
    });
  }

  void SetDisplayName(int64_t accountId, const std::string& displayName) override {
    Write([&] {
      Statement(db_, sql::kSetDisplayName).Bind(1, displayName).Bind(2, accountId).Step();
      return 0;
    });
  }

  void PutSession(const SessionRow& s) override {
    Write([&] {
      // The temporary lives until the semicolon, so the statement is finalized before the body
      // returns.
      Statement(db_, sql::kPutSession)
          .Bind(1, s.id)
          .Bind(2, s.accountId)
          .BindBlob(3, s.accessHash)
          .Bind(4, s.accessExpires)
          .BindBlob(5, s.refreshHash)
          .Bind(6, s.refreshExpires)
          .Step();
      return 0;
    });
  }

  std::optional<SessionRow> FindSession(const std::string& id) override {
    std::lock_guard lock(m_);
    Statement st(db_, sql::kFindSession);
    if (!st.Bind(1, id).Step()) return std::nullopt;
    // The fields are filled by position, so the query's columns must keep the order of SessionRow.
    return SessionRow{st.Text(0), st.Int(1), st.Text(2), st.Int(3), st.Text(4), st.Int(5)};
  }

  void DeleteSession(const std::string& id) override {
    Write([&] {
      Statement(db_, sql::kDeleteSession).Bind(1, id).Step();
      return 0;
    });
  }

  void DeleteSessionsOf(int64_t accountId) override {
    Write([&] {
      Statement(db_, sql::kDeleteSessionsOf).Bind(1, accountId).Step();
      return 0;
    });
  }

  int AddFailure(const std::string& key, int64_t now, int64_t since) override {
    return Write([&] {
      Statement(db_, sql::kForgetOldFailures).Bind(1, key).Bind(2, since).Step();
      // Added before the count below is read, and in the same transaction, so concurrent failures
      // each get a count that takes the earlier ones in.
      Statement(db_, sql::kAddFailure).Bind(1, key).Bind(2, now).Step();
      Statement count(db_, sql::kCountFailures);
      count.Bind(1, key).Bind(2, since).Step();
      return static_cast<int>(count.Int(0));
    });
  }

  void ClearFailures(const std::string& key) override {
    Write([&] {
      Statement(db_, sql::kClearFailures).Bind(1, key).Step();
      return 0;
    });
  }

  bool CountEvent(const std::string& key, int64_t now, int64_t since, int limit) override {
    return Write([&] {
      Statement(db_, sql::kForgetOldFailures).Bind(1, key).Bind(2, since).Step();
      Statement count(db_, sql::kCountFailures);
      count.Bind(1, key).Bind(2, since).Step();
      // Checked before adding, so a refused event leaves no row. With a limit of 10, counts 0 to 9
      // pass and 10 is refused; a limit of 0 refuses everything. The write transaction keeps two
      // callers from both passing on the last free place.
      if (count.Int(0) >= limit) return false;
      Statement(db_, sql::kAddFailure).Bind(1, key).Bind(2, now).Step();
      return true;
    });
  }

  void ForgetKeys(const std::string& prefix) override {
    Write([&] {
      int64_t n = sql::TextLength(prefix);
      Statement(db_, sql::kForgetFailuresWithPrefix).Bind(1, prefix).Bind(2, n).Step();
      Statement(db_, sql::kForgetLocksWithPrefix).Bind(1, prefix).Bind(2, n).Step();
      return 0;
    });
  }

  void EndResetTokensOf(int64_t accountId) override {
    Write([&] {
      Statement(db_, sql::kEndResetTokensOf).Bind(1, accountId).Step();
      return 0;
    });
  }

  void Lock(const std::string& key, int64_t until) override {
    Write([&] {
      Statement(db_, sql::kLock).Bind(1, key).Bind(2, until).Step();
      return 0;
    });
  }

  int64_t LockedUntil(const std::string& key) override {
    std::lock_guard lock(m_);
    Statement st(db_, sql::kLockedUntil);
    // No row reads as 0, which callers comparing with `> now` take as not locked.
    return st.Bind(1, key).Step() ? st.Int(0) : 0;
  }

  void AddResetToken(const std::string& tokenHash, int64_t accountId, int64_t expires) override {
    Write([&] {
      Statement(db_, sql::kAddResetToken).BindBlob(1, tokenHash).Bind(2, accountId).Bind(3, expires).Step();
      return 0;
    });
  }

  // Requests with the same token run one after another here, even from different processes, so
  // this call and not ResetTokenUsable decides who gets it.
  std::optional<int64_t> TakeResetToken(const std::string& tokenHash, int64_t now) override {
    return Write([&]() -> std::optional<int64_t> {
      Statement st(db_, sql::kTakeResetToken);
      if (!st.BindBlob(1, tokenHash).Bind(2, now).Step()) return std::nullopt;
      return st.Int(0);
    });
  }

  bool ResetTokenUsable(const std::string& tokenHash, int64_t now) override {
    std::lock_guard lock(m_);
    Statement st(db_, sql::kResetTokenUsable);
    return st.BindBlob(1, tokenHash).Bind(2, now).Step();
  }

  bool CountResetMail(const std::string& email, int64_t now, int64_t since, int limit) override {
    return Write([&] {
      std::string key = EmailKey(email);
      Statement(db_, sql::kForgetOldResetMails).Bind(1, key).Bind(2, since).Step();
      Statement count(db_, sql::kCountResetMails);
      // This count is given no time bound, so the old rows must be dropped first.
      count.Bind(1, key).Step();
      if (count.Int(0) >= limit) return false;
      Statement(db_, sql::kAddResetMail).Bind(1, key).Bind(2, now).Step();
      return true;
    });
  }

 private:
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      // The message belongs to SQLite and is copied before it is freed. Exec takes no lock; its
      // callers are the constructor and Write.
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw std::runtime_error("account store: " + msg);
    }
  }

  // One write transaction around `body`, rolled back when it throws.
  template <class F>
  std::invoke_result_t<F> Write(F body) {
    std::lock_guard lock(m_);
    // Stands outside the try, since a BEGIN that fails leaves nothing to roll back.
    Exec("BEGIN IMMEDIATE");
    try {
      // The body's own statements are finalized when it returns. One still writing would make the
      // COMMIT fail.
      auto result = body();
      Exec("COMMIT");
      return result;
    } catch (...) {
      // Called directly, not through Exec: SQLite may have rolled back already, and an error here
      // must not replace the one being rethrown.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  std::optional<AccountRow> Row(Statement& st) {
    // Expects a statement that is bound but not yet stepped, and must finish before the caller
    // releases the mutex.
    if (!st.Step()) return std::nullopt;
    return AccountRow{st.Int(0), st.Text(1), st.Text(2), st.Text(3)};
  }

  std::mutex m_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<AccountStore> OpenSqliteAccountStore(const std::string& file) {
  return std::make_unique<SqliteAccountStore>(file);
}

}  // namespace server
