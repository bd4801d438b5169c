// The records that travel between the game and the backend, and their JSON form.
//
// Every record is one JSON object whose members are the record's public fields, named
// exactly as declared and written in declaration order with no white space. Texts that hold
// nothing go out as "" (never null), enumerations as their numbers, date-times of the
// progress record as "yyyy-MM-dd HH:mm:ss" UTC texts. Reading fills every member that is
// present, ignores members the record does not declare, and leaves absent members at the
// value the record's constructor gave them. A present member of the wrong JSON type (or an
// integer outside 32 bits) is a WireFormatError, as is text that is not one JSON object.
//
// The progress record, the server's copy of it and the reminder list are the game's own
// records (core/records.h); this header adds the records that exist only on the wire.
// Header-only, so the game and the server share one definition.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.h"
#include "engine/device.h"

namespace online {

using Json = nlohmann::ordered_json;

// Text that is not a record of the expected shape.
class WireFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using core::GameDto;
using core::GeneralData;
using core::GeneralDataDTO;
using core::NotificationDTO;
using core::NotificationsDto;

// Body of the user-name upload: a user name announced for an account's e-mail address.
struct InsertUsernameDTO {
  std::string Username;
  std::string Email;

  InsertUsernameDTO() = default;
  InsertUsernameDTO(std::string username, std::string email) : Username(std::move(username)), Email(std::move(email)) {}

  bool operator==(const InsertUsernameDTO&) const = default;
};

// One row of a chart. Its rank is its place in the list, from 1.
struct PositionDTO {
  std::string username;
  int score = 0;
  int week = 0;

  bool operator==(const PositionDTO&) const = default;
};

// Answer of the leaderboards read: the three charts, each in the order the backend ranks it.
struct ChartsWrapperDTO {
  std::vector<PositionDTO> highscoreChart;
  std::vector<PositionDTO> weeklyChart;
  std::vector<PositionDTO> tournamentChart;

  bool operator==(const ChartsWrapperDTO&) const = default;
};

namespace wire_detail {

inline void Put(Json& j, const char* name, const std::string& v) { j[name] = v; }
inline void Put(Json& j, const char* name, int v) { j[name] = v; }
inline void Put(Json& j, const char* name, bool v) { j[name] = v; }

// Fills `out` from member `name` when it is present (null counts as absent).
inline void Get(const Json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_string()) throw WireFormatError(std::string("member \"") + name + "\" is not a text");
  out = it->get<std::string>();
}
inline void Get(const Json& j, const char* name, int& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      throw WireFormatError(std::string("member \"") + name + "\" does not fit a 32-bit integer");
    out = static_cast<int>(v);
    return;
  }
  if (!it->is_number_integer()) throw WireFormatError(std::string("member \"") + name + "\" is not an integer");
  auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw WireFormatError(std::string("member \"") + name + "\" does not fit a 32-bit integer");
  out = static_cast<int>(v);
}
inline void Get(const Json& j, const char* name, bool& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_boolean()) throw WireFormatError(std::string("member \"") + name + "\" is not a boolean");
  out = it->get<bool>();
}
template <class E>
requires std::is_enum_v<E>
inline void GetEnum(const Json& j, const char* name, E& out) {
  int v = static_cast<int>(out);
  Get(j, name, v);
  out = static_cast<E>(v);
}
// A date-time text: "yyyy-MM-dd HH:mm:ss" with optional fraction; a "T" separator and a
// trailing "Z" are accepted too, since servers differ in how they write UTC.
inline void GetDateTime(const Json& j, const char* name, engine::DateTime& out) {
  std::string text;
  Get(j, name, text);
  if (text.empty()) return;
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.pop_back();
  try {
    out = engine::ParseDateTime(text);
  } catch (const std::exception&) {
    throw WireFormatError(std::string("member \"") + name + "\" is not a date-time");
  }
}
inline const Json& RequireObject(const Json& j, const char* what) {
  if (!j.is_object()) throw WireFormatError(std::string(what) + " is not a JSON object");
  return j;
}

}  // namespace wire_detail

// --- GeneralData: body of the progress upload -------------------------------------------

inline Json ToJson(const GeneralData& d) {
  using wire_detail::Put;
  Json j = Json::object();
  Put(j, "PlayerId", d.PlayerId);
  Put(j, "Username", d.Username);
  Put(j, "Version", d.Version);
  Put(j, "Registered", d.Registered);
  Put(j, "Language", static_cast<int>(d.Language));
  Put(j, "Highscore", d.Highscore);
  Put(j, "WeeklyHighscore", d.WeeklyHighscore);
  Put(j, "WeekNo", d.WeekNo);
  Put(j, "Hearts", d.Hearts);
  Put(j, "Leafs", d.Leafs);
  Put(j, "GamesPlayed", d.GamesPlayed);
  Put(j, "StarLevel", d.StarLevel);
  Put(j, "ShieldLevel", d.ShieldLevel);
  Put(j, "MultiplierLevel", d.MultiplierLevel);
  Put(j, "MagnetLevel", d.MagnetLevel);
  Put(j, "SoundActive", d.SoundActive);
  Put(j, "Migrated", d.Migrated);
  Put(j, "CreatedOn", d.CreatedOn);
  Put(j, "UpdatedOn", d.UpdatedOn);
  return j;
}

// Fills the present members. CreatedOnDate and UpdatedOnDate are not on the wire and stay.
inline void FromJson(const Json& j, GeneralData& d) {
  using wire_detail::Get;
  wire_detail::RequireObject(j, "GeneralData");
  Get(j, "PlayerId", d.PlayerId);
  Get(j, "Username", d.Username);
  Get(j, "Version", d.Version);
  Get(j, "Registered", d.Registered);
  wire_detail::GetEnum(j, "Language", d.Language);
  Get(j, "Highscore", d.Highscore);
  Get(j, "WeeklyHighscore", d.WeeklyHighscore);
  Get(j, "WeekNo", d.WeekNo);
  Get(j, "Hearts", d.Hearts);
  Get(j, "Leafs", d.Leafs);
  Get(j, "GamesPlayed", d.GamesPlayed);
  Get(j, "StarLevel", d.StarLevel);
  Get(j, "ShieldLevel", d.ShieldLevel);
  Get(j, "MultiplierLevel", d.MultiplierLevel);
  Get(j, "MagnetLevel", d.MagnetLevel);
  Get(j, "SoundActive", d.SoundActive);
  Get(j, "Migrated", d.Migrated);
  Get(j, "CreatedOn", d.CreatedOn);
  Get(j, "UpdatedOn", d.UpdatedOn);
}

// --- GeneralDataDTO: the server's copy, answer of the progress read ----------------------

inline Json ToJson(const GeneralDataDTO& d) {
  using wire_detail::Put;
  Json j = Json::object();
  Put(j, "playerId", d.playerId);
  Put(j, "username", d.username);
  Put(j, "version", d.version);
  Put(j, "registered", d.registered);
  Put(j, "language", d.language);
  Put(j, "highscore", d.highscore);
  Put(j, "weeklyHighscore", d.weeklyHighscore);
  Put(j, "weekNo", d.weekNo);
  Put(j, "hearts", d.hearts);
  Put(j, "leafs", d.leafs);
  Put(j, "gamesPlayed", d.gamesPlayed);
  Put(j, "starLevel", d.starLevel);
  Put(j, "shieldLevel", d.shieldLevel);
  Put(j, "multiplierLevel", d.multiplierLevel);
  Put(j, "magnetLevel", d.magnetLevel);
  Put(j, "soundActive", d.soundActive);
  Put(j, "createdOn", engine::FormatDateTime(d.createdOn));
  Put(j, "updatedOn", engine::FormatDateTime(d.updatedOn));
  return j;
}

inline void FromJson(const Json& j, GeneralDataDTO& d) {
  using wire_detail::Get;
  wire_detail::RequireObject(j, "GeneralDataDTO");
  Get(j, "playerId", d.playerId);
  Get(j, "username", d.username);
  Get(j, "version", d.version);
  Get(j, "registered", d.registered);
  Get(j, "language", d.language);
  Get(j, "highscore", d.highscore);
  Get(j, "weeklyHighscore", d.weeklyHighscore);
  Get(j, "weekNo", d.weekNo);
  Get(j, "hearts", d.hearts);
  Get(j, "leafs", d.leafs);
  Get(j, "gamesPlayed", d.gamesPlayed);
  Get(j, "starLevel", d.starLevel);
  Get(j, "shieldLevel", d.shieldLevel);
  Get(j, "multiplierLevel", d.multiplierLevel);
  Get(j, "magnetLevel", d.magnetLevel);
  Get(j, "soundActive", d.soundActive);
  wire_detail::GetDateTime(j, "createdOn", d.createdOn);
  wire_detail::GetDateTime(j, "updatedOn", d.updatedOn);
}

// --- InsertUsernameDTO -------------------------------------------------------------------

inline Json ToJson(const InsertUsernameDTO& d) {
  Json j = Json::object();
  wire_detail::Put(j, "Username", d.Username);
  wire_detail::Put(j, "Email", d.Email);
  return j;
}

inline void FromJson(const Json& j, InsertUsernameDTO& d) {
  wire_detail::RequireObject(j, "InsertUsernameDTO");
  wire_detail::Get(j, "Username", d.Username);
  wire_detail::Get(j, "Email", d.Email);
}

// --- GameDto -----------------------------------------------------------------------------

inline Json ToJson(const GameDto& d) {
  using wire_detail::Put;
  Json j = Json::object();
  Put(j, "GameId", d.GameId);
  Put(j, "Username", d.Username);
  Put(j, "Score", d.Score);
  Put(j, "Hearts", d.Hearts);
  Put(j, "Leafes", d.Leafes);
  Put(j, "StartTime", d.StartTime);
  Put(j, "EndTime", d.EndTime);
  return j;
}

inline void FromJson(const Json& j, GameDto& d) {
  using wire_detail::Get;
  wire_detail::RequireObject(j, "GameDto");
  Get(j, "GameId", d.GameId);
  Get(j, "Username", d.Username);
  Get(j, "Score", d.Score);
  Get(j, "Hearts", d.Hearts);
  Get(j, "Leafes", d.Leafes);
  Get(j, "StartTime", d.StartTime);
  Get(j, "EndTime", d.EndTime);
}

// --- Reminder list -----------------------------------------------------------------------

inline Json ToJson(const NotificationDTO& d) {
  using wire_detail::Put;
  Json j = Json::object();
  Put(j, "minutesToAdd", d.minutesToAdd);
  Put(j, "title", d.title);
  Put(j, "body", d.body);
  Put(j, "fixedTime", d.fixedTime);
  Put(j, "time", d.time);
  return j;
}

inline void FromJson(const Json& j, NotificationDTO& d) {
  using wire_detail::Get;
  wire_detail::RequireObject(j, "NotificationDTO");
  Get(j, "minutesToAdd", d.minutesToAdd);
  Get(j, "title", d.title);
  Get(j, "body", d.body);
  Get(j, "fixedTime", d.fixedTime);
  Get(j, "time", d.time);
}

inline Json ToJson(const NotificationsDto& d) {
  Json list = Json::array();
  for (const auto& n : d.notifications) list.push_back(ToJson(n));
  Json j = Json::object();
  j["notifications"] = std::move(list);
  return j;
}

// An answer without "notifications" keeps the list the record already holds (a new record:
// the built-in reminder). A present list replaces it whole, each entry starting empty.
inline void FromJson(const Json& j, NotificationsDto& d) {
  wire_detail::RequireObject(j, "NotificationsDto");
  auto it = j.find("notifications");
  if (it == j.end() || it->is_null()) return;
  if (!it->is_array()) throw WireFormatError("member \"notifications\" is not an array");
  std::vector<NotificationDTO> list;
  for (const auto& e : *it) {
    NotificationDTO n;
    FromJson(e, n);
    list.push_back(std::move(n));
  }
  d.notifications = std::move(list);
}

// --- Charts ------------------------------------------------------------------------------

inline Json ToJson(const PositionDTO& d) {
  Json j = Json::object();
  wire_detail::Put(j, "username", d.username);
  wire_detail::Put(j, "score", d.score);
  wire_detail::Put(j, "week", d.week);
  return j;
}

inline void FromJson(const Json& j, PositionDTO& d) {
  wire_detail::RequireObject(j, "PositionDTO");
  wire_detail::Get(j, "username", d.username);
  wire_detail::Get(j, "score", d.score);
  wire_detail::Get(j, "week", d.week);
}

namespace wire_detail {
inline Json ChartToJson(const std::vector<PositionDTO>& rows) {
  Json a = Json::array();
  for (const auto& r : rows) a.push_back(ToJson(r));
  return a;
}
inline void ChartFromJson(const Json& j, const char* name, std::vector<PositionDTO>& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_array()) throw WireFormatError(std::string("member \"") + name + "\" is not an array");
  std::vector<PositionDTO> rows;
  for (const auto& e : *it) {
    PositionDTO p;
    FromJson(e, p);
    rows.push_back(std::move(p));
  }
  out = std::move(rows);
}
}  // namespace wire_detail

inline Json ToJson(const ChartsWrapperDTO& d) {
  Json j = Json::object();
  j["highscoreChart"] = wire_detail::ChartToJson(d.highscoreChart);
  j["weeklyChart"] = wire_detail::ChartToJson(d.weeklyChart);
  j["tournamentChart"] = wire_detail::ChartToJson(d.tournamentChart);
  return j;
}

inline void FromJson(const Json& j, ChartsWrapperDTO& d) {
  wire_detail::RequireObject(j, "ChartsWrapperDTO");
  wire_detail::ChartFromJson(j, "highscoreChart", d.highscoreChart);
  wire_detail::ChartFromJson(j, "weeklyChart", d.weeklyChart);
  wire_detail::ChartFromJson(j, "tournamentChart", d.tournamentChart);
}

// --- Text form ---------------------------------------------------------------------------

// The record as the compact JSON text that goes on the wire. Throws WireFormatError when a
// text field is not valid UTF-8.
template <class T>
std::string ToWireText(const T& record) {
  try {
    return ToJson(record).dump();
  } catch (const nlohmann::json::exception& e) {
    throw WireFormatError(std::string("record cannot be written: ") + e.what());
  }
}

// Parses JSON text (which must be valid UTF-8 and one object) into a JSON tree.
inline Json ParseWireText(std::string_view text) {
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw WireFormatError(std::string("not valid JSON: ") + e.what());
  }
  if (!j.is_object()) throw WireFormatError("not a JSON object");
  return j;
}

// Fills `record` from JSON text: present members set, absent ones keep their values.
template <class T>
void ReadWireText(std::string_view text, T& record) {
  FromJson(ParseWireText(text), record);
}

// A new record (constructor defaults) filled from JSON text.
template <class T>
T FromWireText(std::string_view text) {
  T record;
  ReadWireText(text, record);
  return record;
}

}  // namespace online
