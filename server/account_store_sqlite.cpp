// The account tables in SQLite: one connection behind a mutex, WAL, a busy timeout, and
// BEGIN IMMEDIATE for every write so two writers never deadlock.
#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "server/account_store.h"
#include "server/account_util.h"

namespace server {

namespace {

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS account_sessions (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  access_hash BLOB NOT NULL,
  access_expires INTEGER NOT NULL,
  refresh_hash BLOB NOT NULL,
  refresh_expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS account_sessions_by_account ON account_sessions(account_id);
CREATE TABLE IF NOT EXISTS account_failures (key TEXT NOT NULL, at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS account_failures_by_key ON account_failures(key, at);
CREATE TABLE IF NOT EXISTS account_locks (key TEXT PRIMARY KEY, until INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS account_resets (
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  expires INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS account_reset_mails (email_key TEXT NOT NULL, at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS account_reset_mails_by_key ON account_reset_mails(email_key, at);
)";

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("account store: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement& Bind(int i, const std::string& text) {
    sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const std::string& bytes) {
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
    throw std::runtime_error(std::string("account store: ") + sqlite3_errmsg(db_));
  }
  int64_t Int(int col) { return sqlite3_column_int64(st_, col); }
  std::string Text(int col) {
    const void* p = sqlite3_column_blob(st_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)))
             : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class SqliteAccountStore : public AccountStore {
 public:
  explicit SqliteAccountStore(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("the account database " + file + " cannot be opened: " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    Exec(kSchema);
  }
  ~SqliteAccountStore() override { sqlite3_close(db_); }

  std::optional<int64_t> CreateAccount(const std::string& email, const std::string& passwordHash,
                                       const std::string& displayName) override {
    return Write([&]() -> std::optional<int64_t> {
      Statement find(db_, "SELECT id FROM accounts WHERE email_key = ?");
      if (find.Bind(1, EmailKey(email)).Step()) return std::nullopt;
      Statement ins(db_, "INSERT INTO accounts (email, email_key, password_hash, display_name) VALUES (?, ?, ?, ?)");
      ins.Bind(1, email).Bind(2, EmailKey(email)).Bind(3, passwordHash).Bind(4, displayName).Step();
      return sqlite3_last_insert_rowid(db_);
    });
  }

  std::optional<AccountRow> FindAccountByEmail(const std::string& email) override {
    std::lock_guard lock(m_);
    Statement st(db_, "SELECT id, email, password_hash, display_name FROM accounts WHERE email_key = ?");
    return Row(st.Bind(1, EmailKey(email)));
  }

  std::optional<AccountRow> FindAccount(int64_t id) override {
    std::lock_guard lock(m_);
    Statement st(db_, "SELECT id, email, password_hash, display_name FROM accounts WHERE id = ?");
    return Row(st.Bind(1, id));
  }

  void SetPasswordHash(int64_t accountId, const std::string& passwordHash) override {
    Write([&] {
      Statement(db_, "UPDATE accounts SET password_hash = ? WHERE id = ?")
          .Bind(1, passwordHash)
          .Bind(2, accountId)
          .Step();
      return 0;
    });
  }

  void SetDisplayName(int64_t accountId, const std::string& displayName) override {
    Write([&] {
      Statement(db_, "UPDATE accounts SET display_name = ? WHERE id = ?")
          .Bind(1, displayName)
          .Bind(2, accountId)
          .Step();
      return 0;
    });
  }

  void PutSession(const SessionRow& s) override {
    Write([&] {
      Statement(db_,
                "INSERT OR REPLACE INTO account_sessions (id, account_id, access_hash, access_expires, refresh_hash, "
                "refresh_expires) VALUES (?, ?, ?, ?, ?, ?)")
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
    Statement st(db_,
                 "SELECT id, account_id, access_hash, access_expires, refresh_hash, refresh_expires FROM "
                 "account_sessions WHERE id = ?");
    if (!st.Bind(1, id).Step()) return std::nullopt;
    return SessionRow{st.Text(0), st.Int(1), st.Text(2), st.Int(3), st.Text(4), st.Int(5)};
  }

  void DeleteSession(const std::string& id) override {
    Write([&] {
      Statement(db_, "DELETE FROM account_sessions WHERE id = ?").Bind(1, id).Step();
      return 0;
    });
  }

  void DeleteSessionsOf(int64_t accountId) override {
    Write([&] {
      Statement(db_, "DELETE FROM account_sessions WHERE account_id = ?").Bind(1, accountId).Step();
      return 0;
    });
  }

  int AddFailure(const std::string& key, int64_t now, int64_t since) override {
    return Write([&] {
      Statement(db_, "DELETE FROM account_failures WHERE key = ? AND at < ?").Bind(1, key).Bind(2, since).Step();
      Statement(db_, "INSERT INTO account_failures (key, at) VALUES (?, ?)").Bind(1, key).Bind(2, now).Step();
      Statement count(db_, "SELECT COUNT(*) FROM account_failures WHERE key = ? AND at >= ?");
      count.Bind(1, key).Bind(2, since).Step();
      return static_cast<int>(count.Int(0));
    });
  }

  void ClearFailures(const std::string& key) override {
    Write([&] {
      Statement(db_, "DELETE FROM account_failures WHERE key = ?").Bind(1, key).Step();
      return 0;
    });
  }

  void Lock(const std::string& key, int64_t until) override {
    Write([&] {
      Statement(db_, "INSERT OR REPLACE INTO account_locks (key, until) VALUES (?, ?)")
          .Bind(1, key)
          .Bind(2, until)
          .Step();
      return 0;
    });
  }

  int64_t LockedUntil(const std::string& key) override {
    std::lock_guard lock(m_);
    Statement st(db_, "SELECT until FROM account_locks WHERE key = ?");
    return st.Bind(1, key).Step() ? st.Int(0) : 0;
  }

  void AddResetToken(const std::string& tokenHash, int64_t accountId, int64_t expires) override {
    Write([&] {
      Statement(db_, "INSERT INTO account_resets (token_hash, account_id, expires) VALUES (?, ?, ?)")
          .BindBlob(1, tokenHash)
          .Bind(2, accountId)
          .Bind(3, expires)
          .Step();
      return 0;
    });
  }

  std::optional<int64_t> TakeResetToken(const std::string& tokenHash, int64_t now) override {
    return Write([&]() -> std::optional<int64_t> {
      Statement st(db_, "SELECT account_id FROM account_resets WHERE token_hash = ? AND used = 0 AND expires > ?");
      if (!st.BindBlob(1, tokenHash).Bind(2, now).Step()) return std::nullopt;
      int64_t account = st.Int(0);
      Statement(db_, "UPDATE account_resets SET used = 1 WHERE token_hash = ?").BindBlob(1, tokenHash).Step();
      return account;
    });
  }

  bool ResetTokenUsable(const std::string& tokenHash, int64_t now) override {
    std::lock_guard lock(m_);
    Statement st(db_, "SELECT 1 FROM account_resets WHERE token_hash = ? AND used = 0 AND expires > ?");
    return st.BindBlob(1, tokenHash).Bind(2, now).Step();
  }

  bool CountResetMail(const std::string& email, int64_t now, int64_t since, int limit) override {
    return Write([&] {
      std::string key = EmailKey(email);
      Statement(db_, "DELETE FROM account_reset_mails WHERE email_key = ? AND at < ?")
          .Bind(1, key)
          .Bind(2, since)
          .Step();
      Statement count(db_, "SELECT COUNT(*) FROM account_reset_mails WHERE email_key = ?");
      count.Bind(1, key).Step();
      if (count.Int(0) >= limit) return false;
      Statement(db_, "INSERT INTO account_reset_mails (email_key, at) VALUES (?, ?)").Bind(1, key).Bind(2, now).Step();
      return true;
    });
  }

 private:
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw std::runtime_error("account store: " + msg);
    }
  }

  // One write transaction around `body`, rolled back when it throws.
  template <class F>
  std::invoke_result_t<F> Write(F body) {
    std::lock_guard lock(m_);
    Exec("BEGIN IMMEDIATE");
    try {
      auto result = body();
      Exec("COMMIT");
      return result;
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  std::optional<AccountRow> Row(Statement& st) {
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
