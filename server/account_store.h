// What the account service keeps, in its own words: accounts, signed-in sessions, failed
// sign-ins, password-reset tokens and the reset mails sent. Its tables are its own; the
// SQLite and PostgreSQL stores keep them beside the game's tables.
//
// Times are seconds since the epoch (UTC). Token secrets never reach a store: sessions and
// reset tokens are kept as SHA-256 hashes of their secrets. Every write is one transaction.
// A store is used from many request threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace server {

struct AccountRow {
  int64_t id = 0;
  std::string email;         // as registered, compared case-insensitively (ASCII)
  std::string passwordHash;  // an argon2id string of crypto_pwhash_str
  std::string displayName;
};

struct SessionRow {
  std::string id;  // public part of the tokens
  int64_t accountId = 0;
  std::string accessHash;  // SHA-256 of the access secret (32 bytes)
  int64_t accessExpires = 0;
  std::string refreshHash;  // SHA-256 of the refresh secret (32 bytes)
  int64_t refreshExpires = 0;
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // --- accounts ---
  // The new account's id, or nothing when the address is taken (in any letter case).
  virtual std::optional<int64_t> CreateAccount(const std::string& email, const std::string& passwordHash,
                                               const std::string& displayName) = 0;
  virtual std::optional<AccountRow> FindAccountByEmail(const std::string& email) = 0;
  virtual std::optional<AccountRow> FindAccount(int64_t id) = 0;
  virtual void SetPasswordHash(int64_t accountId, const std::string& passwordHash) = 0;
  virtual void SetDisplayName(int64_t accountId, const std::string& displayName) = 0;

  // --- sessions ---
  virtual void PutSession(const SessionRow& session) = 0;  // insert or replace by id
  virtual std::optional<SessionRow> FindSession(const std::string& id) = 0;
  virtual void DeleteSession(const std::string& id) = 0;
  virtual void DeleteSessionsOf(int64_t accountId) = 0;

  // --- failed sign-ins and other counted events, by key (the service's own words, such as
  // "pair:<email> <address>", "address:<address>", "signup:<address>") ---
  // Records a failure at `now` and gives the number of failures of the key since `since`.
  virtual int AddFailure(const std::string& key, int64_t now, int64_t since) = 0;
  virtual void ClearFailures(const std::string& key) = 0;
  // Counts an event of the key at `now` unless `limit` were counted since `since`; false
  // when the limit is reached (nothing counted). Servers sharing a database count together.
  virtual bool CountEvent(const std::string& key, int64_t now, int64_t since, int limit) = 0;
  // A lock on the key until `until`; LockedUntil gives 0 without one.
  virtual void Lock(const std::string& key, int64_t until) = 0;
  virtual int64_t LockedUntil(const std::string& key) = 0;
  // Forgets the failures, events and locks of every key that starts with `prefix`.
  virtual void ForgetKeys(const std::string& prefix) = 0;

  // --- password resets ---
  virtual void AddResetToken(const std::string& tokenHash, int64_t accountId, int64_t expires) = 0;
  // Takes a token once: the account it belongs to when it exists, is unused and has not
  // expired at `now`, and marks it used in the same transaction. Nothing otherwise.
  virtual std::optional<int64_t> TakeResetToken(const std::string& tokenHash, int64_t now) = 0;
  // Whether a token is there, unused and unexpired (the page's first look; takes nothing).
  virtual bool ResetTokenUsable(const std::string& tokenHash, int64_t now) = 0;
  // Marks every reset token of the account used.
  virtual void EndResetTokensOf(int64_t accountId) = 0;
  // Counts a reset mail to `email` at `now` unless `limit` were sent since `since`; false
  // when the limit is reached (nothing counted).
  virtual bool CountResetMail(const std::string& email, int64_t now, int64_t since, int limit) = 0;
};

// One SQLite file (WAL, busy timeout, BEGIN IMMEDIATE for writes). Throws naming the file.
std::unique_ptr<AccountStore> OpenSqliteAccountStore(const std::string& file);
// A PostgreSQL database (libpq connection string). Throws with libpq's message. A connection
// the database has closed (a restart, pg_terminate_backend) is opened again by the next call,
// which is then run on the new one: only the calls under way when it closed fail.
std::unique_ptr<AccountStore> OpenPostgresAccountStore(const std::string& conninfo);

}  // namespace server
