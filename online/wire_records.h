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
// The members and their order are the records' field lists (core/record_fields.h, and below
// for the records that exist only on the wire); the progress record leaves out what is not
// on the wire (CreatedOnDate, UpdatedOnDate, Guard). The progress record, the server's copy
// of it, the tournament game and the reminder list are the game's own records
// (core/records.h). Header-only, so the game and the server share one definition.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record_fields.h"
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

}  // namespace online

// --- field lists of the records that exist only on the wire ------------------------------

namespace core {

template <>
struct RecordTraits<online::InsertUsernameDTO> {
  static constexpr std::string_view Name = "InsertUsernameDTO";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("Username", r.Username);
    f("Email", r.Email);
  }
};

template <>
struct RecordTraits<online::PositionDTO> {
  static constexpr std::string_view Name = "PositionDTO";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("username", r.username);
    f("score", r.score);
    f("week", r.week);
  }
};

template <>
struct RecordTraits<online::ChartsWrapperDTO> {
  static constexpr std::string_view Name = "ChartsWrapperDTO";
  template <class R, class F>
  static void Fields(R& r, F&& f) {
    f("highscoreChart", r.highscoreChart);
    f("weeklyChart", r.weeklyChart);
    f("tournamentChart", r.tournamentChart);
  }
};

}  // namespace core

namespace online {

// The records that travel, and the fields of each that stay at home.
template <class T>
inline constexpr bool kOnWire = false;
template <>
inline constexpr bool kOnWire<GeneralData> = true;
template <>
inline constexpr bool kOnWire<GeneralDataDTO> = true;
template <>
inline constexpr bool kOnWire<InsertUsernameDTO> = true;
template <>
inline constexpr bool kOnWire<GameDto> = true;
template <>
inline constexpr bool kOnWire<NotificationDTO> = true;
template <>
inline constexpr bool kOnWire<NotificationsDto> = true;
template <>
inline constexpr bool kOnWire<PositionDTO> = true;
template <>
inline constexpr bool kOnWire<ChartsWrapperDTO> = true;

template <class T>
concept WireRecord = kOnWire<T>;

namespace wire_detail {

// Fields of a record that are not on the wire.
template <class T>
bool StaysHome(std::string_view name) {
  if constexpr (std::is_same_v<T, GeneralData>)
    return name == "CreatedOnDate" || name == "UpdatedOnDate" || name == "Guard";
  else
    return false;
}

}  // namespace wire_detail

template <WireRecord T>
Json ToJson(const T& record);
template <WireRecord T>
void FromJson(const Json& j, T& record);

namespace wire_detail {

template <class E>
requires std::is_enum_v<E>
inline void Put(Json& j, const char* name, E v) { j[name] = static_cast<int>(v); }
inline void Put(Json& j, const char* name, engine::DateTime v) { j[name] = engine::FormatDateTime(v); }
template <WireRecord R>
inline void Put(Json& j, const char* name, const std::vector<R>& list) {
  Json a = Json::array();
  for (const auto& e : list) a.push_back(ToJson(e));
  j[name] = std::move(a);
}

template <class E>
requires std::is_enum_v<E>
inline void Get(const Json& j, const char* name, E& out) { GetEnum(j, name, out); }
inline void Get(const Json& j, const char* name, engine::DateTime& out) { GetDateTime(j, name, out); }
// A present list replaces the one held, whole, each entry starting as a new record; an
// absent (or null) one keeps it.
template <WireRecord R>
inline void Get(const Json& j, const char* name, std::vector<R>& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_array()) throw WireFormatError(std::string("member \"") + name + "\" is not an array");
  std::vector<R> list;
  for (const auto& e : *it) {
    R entry;
    FromJson(e, entry);
    list.push_back(std::move(entry));
  }
  out = std::move(list);
}

}  // namespace wire_detail

// The record as one JSON object: its wire fields in field-list order.
template <WireRecord T>
Json ToJson(const T& record) {
  Json j = Json::object();
  core::RecordTraits<T>::Fields(record, [&j](const char* name, const auto& value) {
    if (wire_detail::StaysHome<T>(name)) return;
    if constexpr (requires { wire_detail::Put(j, name, value); })
      wire_detail::Put(j, name, value);
    else
      throw std::logic_error(std::string("the wire has no form for the field ") + name);
  });
  return j;
}

// Fills the members that are present. The reminder list: an answer without "notifications"
// keeps the list the record already holds (a new record: the built-in reminder).
template <WireRecord T>
void FromJson(const Json& j, T& record) {
  wire_detail::RequireObject(j, std::string(core::RecordTraits<T>::Name).c_str());
  core::RecordTraits<T>::Fields(record, [&j](const char* name, auto& value) {
    if (wire_detail::StaysHome<T>(name)) return;
    if constexpr (requires { wire_detail::Get(j, name, value); })
      wire_detail::Get(j, name, value);
    else
      throw std::logic_error(std::string("the wire has no form for the field ") + name);
  });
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
