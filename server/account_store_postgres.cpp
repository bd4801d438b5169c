// The account tables in PostgreSQL through libpq: one connection behind a mutex, every
// statement with parameters, every write one transaction. Hashes travel as hex text.
//
// A connection the database has closed is opened again by the next call. Each call runs as
// one piece of work on the connection (Do); work that finds the connection broken, before or
// while it runs, is run once more on a new connection. What it had done on the old one was not
// committed (a statement outside BEGIN commits only when it answers), so nothing is done twice,
// save in the moment between a COMMIT's arrival and its answer, which is lost with the call.
#include <libpq-fe.h>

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

// The connection broke under a statement.
struct ConnectionLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PostgresAccountStore : public AccountStore {
 public:
  explicit PostgresAccountStore(const std::string& conninfo) : conninfo_(conninfo) {
    Connect();
    Do([&] {
      sql::Apply(
          sql::AccountSchema(sql::Dialect::Postgres), sql::Dialect::Postgres,
          [&](const std::string& statement) { Exec(statement.c_str(), {}); },
          [](const char*, const char*) { return false; });
      return 0;
    });
  }
  ~PostgresAccountStore() override { PQfinish(conn_); }

  std::optional<int64_t> CreateAccount(const std::string& email, const std::string& passwordHash,
                                       const std::string& displayName) override {
    return Do([&]() -> std::optional<int64_t> {
      Result r = Exec(sql::kCreateAccount, {email, EmailKey(email), passwordHash, displayName});
      if (r.Rows() == 0) return std::nullopt;
      return r.Int(0, 0);
    });
  }

  std::optional<AccountRow> FindAccountByEmail(const std::string& email) override {
    return Do([&] { return Row(Exec(sql::kFindAccountByEmail, {EmailKey(email)})); });
  }

  std::optional<AccountRow> FindAccount(int64_t id) override {
    return Do([&] { return Row(Exec(sql::kFindAccount, {std::to_string(id)})); });
  }

  void SetPasswordHash(int64_t accountId, const std::string& passwordHash) override {
    Run(sql::kSetPasswordHash, {passwordHash, std::to_string(accountId)});
  }

  void SetDisplayName(int64_t accountId, const std::string& displayName) override {
    Run(sql::kSetDisplayName, {displayName, std::to_string(accountId)});
  }

  void PutSession(const SessionRow& s) override {
    Run(sql::kPutSession, {s.id, std::to_string(s.accountId), Hex(s.accessHash), std::to_string(s.accessExpires),
                           Hex(s.refreshHash), std::to_string(s.refreshExpires)});
  }

  std::optional<SessionRow> FindSession(const std::string& id) override {
    return Do([&]() -> std::optional<SessionRow> {
      Result r = Exec(sql::kFindSession, {id});
      if (r.Rows() == 0) return std::nullopt;
      return SessionRow{r.Text(0, 0), r.Int(0, 1), Unhex(r.Text(0, 2)), r.Int(0, 3), Unhex(r.Text(0, 4)), r.Int(0, 5)};
    });
  }

  void DeleteSession(const std::string& id) override { Run(sql::kDeleteSession, {id}); }

  void DeleteSessionsOf(int64_t accountId) override { Run(sql::kDeleteSessionsOf, {std::to_string(accountId)}); }

  int AddFailure(const std::string& key, int64_t now, int64_t since) override {
    return Do([&] {
      Transaction tx(*this);
      Exec(sql::kForgetOldFailures, {key, std::to_string(since)});
      Exec(sql::kAddFailure, {key, std::to_string(now)});
      Result r = Exec(sql::kCountFailures, {key, std::to_string(since)});
      int n = static_cast<int>(r.Int(0, 0));
      tx.Commit();
      return n;
    });
  }

  void ClearFailures(const std::string& key) override { Run(sql::kClearFailures, {key}); }

  bool CountEvent(const std::string& key, int64_t now, int64_t since, int limit) override {
    return Do([&] {
      Transaction tx(*this);
      // PostgreSQL alone: serialises the count for one key between servers sharing the
      // database (a SQLite file has one writer at a time).
      Exec("SELECT pg_advisory_xact_lock(hashtext($1))", {key});
      Exec(sql::kForgetOldFailures, {key, std::to_string(since)});
      Result r = Exec(sql::kCountFailures, {key, std::to_string(since)});
      bool under = r.Int(0, 0) < limit;
      if (under) Exec(sql::kAddFailure, {key, std::to_string(now)});
      tx.Commit();
      return under;
    });
  }

  void Lock(const std::string& key, int64_t until) override { Run(sql::kLock, {key, std::to_string(until)}); }

  int64_t LockedUntil(const std::string& key) override {
    return Do([&]() -> int64_t {
      Result r = Exec(sql::kLockedUntil, {key});
      return r.Rows() ? r.Int(0, 0) : 0;
    });
  }

  void ForgetKeys(const std::string& prefix) override {
    Do([&] {
      Transaction tx(*this);
      std::string n = std::to_string(sql::TextLength(prefix));
      Exec(sql::kForgetFailuresWithPrefix, {prefix, n});
      Exec(sql::kForgetLocksWithPrefix, {prefix, n});
      tx.Commit();
      return 0;
    });
  }

  void AddResetToken(const std::string& tokenHash, int64_t accountId, int64_t expires) override {
    Run(sql::kAddResetToken, {Hex(tokenHash), std::to_string(accountId), std::to_string(expires)});
  }

  std::optional<int64_t> TakeResetToken(const std::string& tokenHash, int64_t now) override {
    return Do([&]() -> std::optional<int64_t> {
      Result r = Exec(sql::kTakeResetToken, {Hex(tokenHash), std::to_string(now)});
      if (r.Rows() == 0) return std::nullopt;
      return r.Int(0, 0);
    });
  }

  bool ResetTokenUsable(const std::string& tokenHash, int64_t now) override {
    return Do([&] { return Exec(sql::kResetTokenUsable, {Hex(tokenHash), std::to_string(now)}).Rows() > 0; });
  }

  void EndResetTokensOf(int64_t accountId) override { Run(sql::kEndResetTokensOf, {std::to_string(accountId)}); }

  bool CountResetMail(const std::string& email, int64_t now, int64_t since, int limit) override {
    return Do([&] {
      std::string key = EmailKey(email);
      Transaction tx(*this);
      // PostgreSQL alone: serialises the count for one address between servers sharing the
      // database (a SQLite file has one writer at a time).
      Exec("SELECT pg_advisory_xact_lock(hashtext($1))", {key});
      Exec(sql::kForgetOldResetMails, {key, std::to_string(since)});
      Result r = Exec(sql::kCountResetMails, {key});
      if (r.Int(0, 0) >= limit) {
        tx.Commit();
        return false;
      }
      Exec(sql::kAddResetMail, {key, std::to_string(now)});
      tx.Commit();
      return true;
    });
  }

 private:
  struct Transaction {
    explicit Transaction(PostgresAccountStore& s) : s(s) { s.Exec("BEGIN", {}); }
    ~Transaction() {
      if (!done && PQstatus(s.conn_) == CONNECTION_OK) PQclear(PQexec(s.conn_, "ROLLBACK"));
    }
    void Commit() {
      s.Exec("COMMIT", {});
      done = true;
    }
    PostgresAccountStore& s;
    bool done = false;
  };

  void Connect() {
    PQfinish(conn_);
    conn_ = PQconnectdb(conninfo_.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      conn_ = nullptr;
      throw std::runtime_error("the account database cannot be reached: " + msg);
    }
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);  // "already exists, skipping"
  }

  // Runs `work` under the lock on a working connection (see the top of this file).
  template <class F>
  std::invoke_result_t<F> Do(F work) {
    std::lock_guard lock(m_);
    for (int attempt = 1;; ++attempt) {
      try {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) Connect();
        return work();
      } catch (const ConnectionLost&) {
        if (attempt == 2) throw;
      }
    }
  }
  // One statement whose answer tells only that it worked.
  void Run(const char* sql, const std::vector<std::string>& params) {
    Do([&] {
      Exec(sql, params);
      return 0;
    });
  }

  Result Exec(const char* sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (auto& p : params) values.push_back(p.c_str());
    PGresult* r = params.empty() ? PQexec(conn_, sql)
                                 : PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                                nullptr, nullptr, 0);
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      std::string msg = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
      PQclear(r);
      if (PQstatus(conn_) != CONNECTION_OK) throw ConnectionLost("account store: " + msg);
      throw std::runtime_error("account store: " + msg);
    }
    return Result(r);
  }

  std::optional<AccountRow> Row(const Result& r) {
    if (r.Rows() == 0) return std::nullopt;
    return AccountRow{r.Int(0, 0), r.Text(0, 1), r.Text(0, 2), r.Text(0, 3)};
  }

  std::string conninfo_;
  std::mutex m_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<AccountStore> OpenPostgresAccountStore(const std::string& conninfo) {
  return std::make_unique<PostgresAccountStore>(conninfo);
}

}  // namespace server
