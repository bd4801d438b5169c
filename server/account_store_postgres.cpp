// The account tables in PostgreSQL through libpq: one connection behind a mutex, every
// statement with parameters, every write one transaction. Hashes travel as hex text.
#include <libpq-fe.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "server/account_store.h"
#include "server/account_util.h"

namespace server {

namespace {

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS accounts (
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS account_sessions (
  id TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  access_hash TEXT NOT NULL,
  access_expires BIGINT NOT NULL,
  refresh_hash TEXT NOT NULL,
  refresh_expires BIGINT NOT NULL
);
CREATE INDEX IF NOT EXISTS account_sessions_by_account ON account_sessions(account_id);
CREATE TABLE IF NOT EXISTS account_failures (key TEXT NOT NULL, at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS account_failures_by_key ON account_failures(key, at);
CREATE TABLE IF NOT EXISTS account_locks (key TEXT PRIMARY KEY, until BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS account_resets (
  token_hash TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  expires BIGINT NOT NULL,
  used BOOLEAN NOT NULL DEFAULT FALSE
);
CREATE TABLE IF NOT EXISTS account_reset_mails (email_key TEXT NOT NULL, at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS account_reset_mails_by_key ON account_reset_mails(email_key, at);
)";

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(v(hex[i]) << 4 | v(hex[i + 1]));
  return out;
}

class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  int Rows() const { return PQntuples(r_); }
  std::string Text(int row, int col) const { return PQgetvalue(r_, row, col); }
  int64_t Int(int row, int col) const { return std::stoll(PQgetvalue(r_, row, col)); }

 private:
  PGresult* r_;
};

class PostgresAccountStore : public AccountStore {
 public:
  explicit PostgresAccountStore(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw std::runtime_error("the account database cannot be reached: " + msg);
    }
    Exec(kSchema, {});
  }
  ~PostgresAccountStore() override { PQfinish(conn_); }

  std::optional<int64_t> CreateAccount(const std::string& email, const std::string& passwordHash,
                                       const std::string& displayName) override {
    std::lock_guard lock(m_);
    Result r = Exec(
        "INSERT INTO accounts (email, email_key, password_hash, display_name) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (email_key) DO NOTHING RETURNING id",
        {email, EmailKey(email), passwordHash, displayName});
    if (r.Rows() == 0) return std::nullopt;
    return r.Int(0, 0);
  }

  std::optional<AccountRow> FindAccountByEmail(const std::string& email) override {
    std::lock_guard lock(m_);
    return Row(
        Exec("SELECT id, email, password_hash, display_name FROM accounts WHERE email_key = $1", {EmailKey(email)}));
  }

  std::optional<AccountRow> FindAccount(int64_t id) override {
    std::lock_guard lock(m_);
    return Row(Exec("SELECT id, email, password_hash, display_name FROM accounts WHERE id = $1", {std::to_string(id)}));
  }

  void SetPasswordHash(int64_t accountId, const std::string& passwordHash) override {
    std::lock_guard lock(m_);
    Exec("UPDATE accounts SET password_hash = $1 WHERE id = $2", {passwordHash, std::to_string(accountId)});
  }

  void SetDisplayName(int64_t accountId, const std::string& displayName) override {
    std::lock_guard lock(m_);
    Exec("UPDATE accounts SET display_name = $1 WHERE id = $2", {displayName, std::to_string(accountId)});
  }

  void PutSession(const SessionRow& s) override {
    std::lock_guard lock(m_);
    Exec(
        "INSERT INTO account_sessions (id, account_id, access_hash, access_expires, refresh_hash, refresh_expires) "
        "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (id) DO UPDATE SET account_id = EXCLUDED.account_id, "
        "access_hash = EXCLUDED.access_hash, access_expires = EXCLUDED.access_expires, "
        "refresh_hash = EXCLUDED.refresh_hash, refresh_expires = EXCLUDED.refresh_expires",
        {s.id, std::to_string(s.accountId), Hex(s.accessHash), std::to_string(s.accessExpires), Hex(s.refreshHash),
         std::to_string(s.refreshExpires)});
  }

  std::optional<SessionRow> FindSession(const std::string& id) override {
    std::lock_guard lock(m_);
    Result r = Exec(
        "SELECT id, account_id, access_hash, access_expires, refresh_hash, refresh_expires FROM account_sessions "
        "WHERE id = $1",
        {id});
    if (r.Rows() == 0) return std::nullopt;
    return SessionRow{r.Text(0, 0), r.Int(0, 1), Unhex(r.Text(0, 2)), r.Int(0, 3), Unhex(r.Text(0, 4)), r.Int(0, 5)};
  }

  void DeleteSession(const std::string& id) override {
    std::lock_guard lock(m_);
    Exec("DELETE FROM account_sessions WHERE id = $1", {id});
  }

  void DeleteSessionsOf(int64_t accountId) override {
    std::lock_guard lock(m_);
    Exec("DELETE FROM account_sessions WHERE account_id = $1", {std::to_string(accountId)});
  }

  int AddFailure(const std::string& key, int64_t now, int64_t since) override {
    std::lock_guard lock(m_);
    Transaction tx(*this);
    Exec("DELETE FROM account_failures WHERE key = $1 AND at < $2", {key, std::to_string(since)});
    Exec("INSERT INTO account_failures (key, at) VALUES ($1, $2)", {key, std::to_string(now)});
    Result r = Exec("SELECT COUNT(*) FROM account_failures WHERE key = $1 AND at >= $2", {key, std::to_string(since)});
    int n = static_cast<int>(r.Int(0, 0));
    tx.Commit();
    return n;
  }

  void ClearFailures(const std::string& key) override {
    std::lock_guard lock(m_);
    Exec("DELETE FROM account_failures WHERE key = $1", {key});
  }

  void Lock(const std::string& key, int64_t until) override {
    std::lock_guard lock(m_);
    Exec(
        "INSERT INTO account_locks (key, until) VALUES ($1, $2) ON CONFLICT (key) DO UPDATE SET until = EXCLUDED.until",
        {key, std::to_string(until)});
  }

  int64_t LockedUntil(const std::string& key) override {
    std::lock_guard lock(m_);
    Result r = Exec("SELECT until FROM account_locks WHERE key = $1", {key});
    return r.Rows() ? r.Int(0, 0) : 0;
  }

  void AddResetToken(const std::string& tokenHash, int64_t accountId, int64_t expires) override {
    std::lock_guard lock(m_);
    Exec("INSERT INTO account_resets (token_hash, account_id, expires) VALUES ($1, $2, $3)",
         {Hex(tokenHash), std::to_string(accountId), std::to_string(expires)});
  }

  std::optional<int64_t> TakeResetToken(const std::string& tokenHash, int64_t now) override {
    std::lock_guard lock(m_);
    // One statement: the token is taken by whichever request marks it used first.
    Result r = Exec(
        "UPDATE account_resets SET used = TRUE WHERE token_hash = $1 AND NOT used AND expires > $2 RETURNING "
        "account_id",
        {Hex(tokenHash), std::to_string(now)});
    if (r.Rows() == 0) return std::nullopt;
    return r.Int(0, 0);
  }

  bool ResetTokenUsable(const std::string& tokenHash, int64_t now) override {
    std::lock_guard lock(m_);
    return Exec("SELECT 1 FROM account_resets WHERE token_hash = $1 AND NOT used AND expires > $2",
                {Hex(tokenHash), std::to_string(now)})
               .Rows() > 0;
  }

  bool CountResetMail(const std::string& email, int64_t now, int64_t since, int limit) override {
    std::lock_guard lock(m_);
    std::string key = EmailKey(email);
    Transaction tx(*this);
    // Serialises the count for one address between servers sharing the database.
    Exec("SELECT pg_advisory_xact_lock(hashtext($1))", {key});
    Exec("DELETE FROM account_reset_mails WHERE email_key = $1 AND at < $2", {key, std::to_string(since)});
    Result r = Exec("SELECT COUNT(*) FROM account_reset_mails WHERE email_key = $1", {key});
    if (r.Int(0, 0) >= limit) {
      tx.Commit();
      return false;
    }
    Exec("INSERT INTO account_reset_mails (email_key, at) VALUES ($1, $2)", {key, std::to_string(now)});
    tx.Commit();
    return true;
  }

 private:
  struct Transaction {
    explicit Transaction(PostgresAccountStore& s) : s(s) { s.Exec("BEGIN", {}); }
    ~Transaction() {
      if (!done) PQclear(PQexec(s.conn_, "ROLLBACK"));
    }
    void Commit() {
      s.Exec("COMMIT", {});
      done = true;
    }
    PostgresAccountStore& s;
    bool done = false;
  };

  Result Exec(const char* sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (auto& p : params) values.push_back(p.c_str());
    PGresult* r = params.empty() ? PQexec(conn_, sql)
                                 : PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                                nullptr, nullptr, 0);
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      std::string msg = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error("account store: " + msg);
    }
    return Result(r);
  }

  std::optional<AccountRow> Row(const Result& r) {
    if (r.Rows() == 0) return std::nullopt;
    return AccountRow{r.Int(0, 0), r.Text(0, 1), r.Text(0, 2), r.Text(0, 3)};
  }

  std::mutex m_;
  PGconn* conn_;
};

}  // namespace

std::unique_ptr<AccountStore> OpenPostgresAccountStore(const std::string& conninfo) {
  return std::make_unique<PostgresAccountStore>(conninfo);
}

}  // namespace server
