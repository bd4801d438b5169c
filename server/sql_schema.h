// The server's tables, once, for both databases: the game's store (server/store.h) and the
// account service's (server/account_store.h), in SQLite and in PostgreSQL.
//
// The schema and every statement are written once, in PostgreSQL's words. What differs
// between the two databases is listed here and nowhere else:
//   - column types: {serial} (a generated 64-bit key), {int64}, {bool} and {bytes} (token
//     hashes: BLOB in SQLite, hex text in PostgreSQL) are filled in per dialect;
//   - parameters: statements say $1, $2, ...; SQLite is given ?1, ?2, ... (ForSqlite);
//   - row locks: a statement ending in " FOR UPDATE" locks the rows it reads in PostgreSQL;
//     SQLite has one writer at a time and no row locks, so ForSqlite drops the clause;
//   - what only one of them has is run by that store alone (PostgreSQL's advisory locks and
//     fillfactor), and said so where it is run.
//
// A store that opens runs Create (CREATE ... IF NOT EXISTS, so an existing database keeps
// its rows), then adds each of the late columns its tables lack, then runs After (indexes on
// late columns). A file or database made by any earlier version opens this way.
//
// To add a table: add it to a Create list. To add a column to a table that stored databases
// already have: put it in the table's CREATE (for new databases) and in the Late list (for
// stored ones), with a default that gives the old rows their meaning; an index on it goes in
// After.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace server::sql {

enum class Dialect { Sqlite, Postgres };

// A column added after its table was first released.
struct LateColumn {
  const char* table;
  const char* column;
  const char* definition;  // type and constraints, as in the table's CREATE
};

struct Schema {
  std::vector<std::string> create;  // tables and their indexes, in order
  std::vector<LateColumn> late;
  std::vector<std::string> after;  // run once the late columns are there
};

// The words each dialect puts in for the braces of the schema text.
inline std::string FillTypes(std::string_view text, Dialect d) {
  struct Word {
    std::string_view name, sqlite, postgres;
  };
  static constexpr Word kWords[] = {
      {"{serial}", "INTEGER PRIMARY KEY AUTOINCREMENT", "BIGSERIAL PRIMARY KEY"},
      {"{int64}", "INTEGER", "BIGINT"},
      {"{bool}", "INTEGER", "BOOLEAN"},
      {"{bytes}", "BLOB", "TEXT"},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool filled = false;
    if (text[i] == '{') {
      for (const Word& w : kWords) {
        if (text.substr(i, w.name.size()) == w.name) {
          out += d == Dialect::Sqlite ? w.sqlite : w.postgres;
          i += w.name.size();
          filled = true;
          break;
        }
      }
    }
    if (!filled) out += text[i++];
  }
  return out;
}

// A statement as SQLite takes it: $N becomes ?N, and a final " FOR UPDATE" goes.
inline std::string ForSqlite(std::string_view sql) {
  constexpr std::string_view kForUpdate = " FOR UPDATE";
  if (sql.size() >= kForUpdate.size() && sql.substr(sql.size() - kForUpdate.size()) == kForUpdate)
    sql.remove_suffix(kForUpdate.size());
  std::string out(sql);
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
  return out;
}

// Brings a database's tables up to date (see the top of this file): `exec(sql)` runs one
// statement; `hasColumn(table, column)` tells whether a stored table has a column (asked of
// SQLite only: PostgreSQL adds a column with IF NOT EXISTS).
template <class Exec, class HasColumn>
void Apply(const Schema& schema, Dialect d, Exec&& exec, HasColumn&& hasColumn) {
  for (const std::string& statement : schema.create) exec(statement);
  for (const LateColumn& c : schema.late) {
    std::string definition = FillTypes(c.definition, d);
    if (d == Dialect::Postgres)
      exec(std::string("ALTER TABLE ") + c.table + " ADD COLUMN IF NOT EXISTS " + c.column + " " + definition);
    else if (!hasColumn(c.table, c.column))
      exec(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + definition);
  }
  for (const std::string& statement : schema.after) exec(statement);
}

// The game's tables (players, names, tournament, reminders, the operator's version).
Schema GameSchema(Dialect d);
// The account service's tables.
Schema AccountSchema(Dialect d);

}  // namespace server::sql
