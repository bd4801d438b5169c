// The byte form of a record file, and how a record type lists its fields for it.
//
// A record file is one CBOR map: {"type": "<record type>", "fields": {<name>: <value>, ...}}.
// Values: numbers (ints, enumerations as their numbers, floats), bools, texts, lists as
// arrays, nested records as {"type", "fields"} maps like the file itself, and date-times as
// {"$utc_us": <microseconds since 1970-01-01 UTC>}, which loads back exactly. An absent
// optional field is left out.
//
// Reading trusts nothing: the bytes are checked before they are decoded (size, nesting depth,
// only the CBOR items this format writes, valid UTF-8, no trailing bytes, no repeated keys),
// and every fault comes out as RecordFormatError. A field missing from a file takes the value
// a new record has (a list entry starts as a new value of its type); an optional field
// missing stays absent; enumerations load as stored, even values this version does not know.
// Unknown fields are ignored, except by a record with a `KeptFields Unknown` member: it keeps
// them as they were and writes them back after its own fields.
//
// A record type joins by specialising RecordTraits:
//
//   template <> struct RecordTraits<ChartsData> {
//     static constexpr std::string_view Name = "ChartsData";
//     template <class R, class F> static void Fields(R& r, F&& f) { f("Weekly", r.Weekly); ... }
//   };
//
// Fields(r, f) calls f(name, field) for every field in file order; R is T or const T.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/device.h"

namespace core {

// The decoded form of a record file; keeps the fields in file order.
using RecordTree = nlohmann::ordered_json;

// Bytes that are not a well-formed record file, or a field that does not fit its record.
class RecordFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Record files are a few kilobytes; anything much larger is not one of ours.
inline constexpr std::size_t kMaxRecordFileBytes = 1 << 20;
// Deepest nesting of maps and arrays a record file may have.
inline constexpr int kMaxRecordDepth = 32;
// The one key of a date-time value.
inline constexpr std::string_view kDateTimeKey = "$utc_us";

// Checks and decodes the bytes of a record file. Throws RecordFormatError.
RecordTree ParseRecordTree(std::span<const std::uint8_t> bytes);
// The bytes of a record tree.
std::vector<std::uint8_t> SerializeRecordTree(const RecordTree& tree);

// A date-time value, and back. Decoding accepts years 1-9999 only.
RecordTree EncodeDateTime(engine::DateTime t);
bool IsDateTimeNode(const RecordTree& node);
engine::DateTime DecodeDateTime(const RecordTree& node, const std::string& where);
// A {"type": text, "fields": map} node (a whole file or a nested record).
bool IsRecordNode(const RecordTree& node);

// Specialise for every record type that is saved (see above).
template <class T>
struct RecordTraits;

template <class T>
concept Record = requires {
  { RecordTraits<T>::Name } -> std::convertible_to<std::string_view>;
};

namespace codec {

int DecodeInt(const RecordTree& node, const std::string& where);
std::int64_t DecodeInt64(const RecordTree& node, const std::string& where);
bool DecodeBool(const RecordTree& node, const std::string& where);
double DecodeDouble(const RecordTree& node, const std::string& where);
float DecodeFloat(const RecordTree& node, const std::string& where);
std::string DecodeText(const RecordTree& node, const std::string& where);
[[noreturn]] void Fail(const std::string& where, const std::string& what);

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};
template <class V>
struct IsVector : std::false_type {};
template <class V>
struct IsVector<std::vector<V>> : std::true_type {};

template <Record T>
RecordTree EncodeFields(const T& record);
template <Record T>
void DecodeFields(const RecordTree& fields, T& record, const std::string& where);

template <class V>
RecordTree Encode(const V& value) {
  if constexpr (std::is_same_v<V, bool>) {
    return value;
  } else if constexpr (std::is_enum_v<V>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_same_v<V, int> || std::is_same_v<V, std::int64_t>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<V, engine::DateTime>) {
    return EncodeDateTime(value);
  } else if constexpr (IsVector<V>::value) {
    RecordTree list = RecordTree::array();
    for (const auto& item : value) list.push_back(Encode(item));
    return list;
  } else if constexpr (Record<V>) {
    RecordTree node = RecordTree::object();
    node["type"] = std::string(RecordTraits<V>::Name);
    node["fields"] = EncodeFields(value);
    return node;
  } else {
    static_assert(sizeof(V) == 0, "this field type has no record file form");
  }
}

template <class V>
void Decode(const RecordTree& node, V& out, const std::string& where) {
  if constexpr (std::is_same_v<V, bool>) {
    out = DecodeBool(node, where);
  } else if constexpr (std::is_enum_v<V>) {
    static_assert(sizeof(std::underlying_type_t<V>) == sizeof(int), "enumerations are stored as 32-bit ints");
    out = static_cast<V>(DecodeInt(node, where));
  } else if constexpr (std::is_same_v<V, int>) {
    out = DecodeInt(node, where);
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    out = DecodeInt64(node, where);
  } else if constexpr (std::is_same_v<V, float>) {
    out = DecodeFloat(node, where);
  } else if constexpr (std::is_same_v<V, double>) {
    out = DecodeDouble(node, where);
  } else if constexpr (std::is_same_v<V, std::string>) {
    out = DecodeText(node, where);
  } else if constexpr (std::is_same_v<V, engine::DateTime>) {
    out = DecodeDateTime(node, where);
  } else if constexpr (IsOptional<V>::value) {
    if (node.is_null()) {
      out.reset();
    } else {
      if (!out) out.emplace();
      Decode(node, *out, where);
    }
  } else if constexpr (IsVector<V>::value) {
    if (!node.is_array()) Fail(where, "expected a list");
    V list;
    list.reserve(node.size());
    for (std::size_t i = 0; i < node.size(); ++i) {
      typename V::value_type item{};
      Decode(node[i], item, where + "[" + std::to_string(i) + "]");
      list.push_back(std::move(item));
    }
    out = std::move(list);
  } else if constexpr (Record<V>) {
    if (!IsRecordNode(node) || node["type"].template get_ref<const std::string&>() != RecordTraits<V>::Name)
      Fail(where, "expected a " + std::string(RecordTraits<V>::Name) + " record");
    DecodeFields(node["fields"], out, where);
  } else {
    static_assert(sizeof(V) == 0, "this field type has no record file form");
  }
}

template <class T>
concept KeepsUnknownFields = requires(T& r) {
  {r.Unknown.fields};
};

// The field names a record type writes.
template <Record T>
std::vector<std::string_view> FieldNames() {
  std::vector<std::string_view> names;
  T probe{};
  RecordTraits<T>::Fields(probe, [&](const char* name, auto&) { names.push_back(name); });
  return names;
}

template <Record T>
RecordTree EncodeFields(const T& record) {
  RecordTree fields = RecordTree::object();
  RecordTraits<T>::Fields(record, [&](const char* name, const auto& value) {
    using V = std::decay_t<decltype(value)>;
    if constexpr (IsOptional<V>::value) {
      if (value) fields[name] = Encode(*value);
    } else {
      fields[name] = Encode(value);
    }
  });
  if constexpr (KeepsUnknownFields<T>) {
    for (const auto& [name, bytes] : record.Unknown.fields)
      if (!fields.contains(name)) fields[name] = RecordTree::from_cbor(bytes);
  }
  return fields;
}

template <Record T>
void DecodeFields(const RecordTree& fields, T& record, const std::string& where) {
  RecordTraits<T>::Fields(record, [&](const char* name, auto& value) {
    using V = std::decay_t<decltype(value)>;
    auto it = fields.find(name);
    if (it == fields.end()) {
      if constexpr (IsOptional<V>::value) value.reset();
      return;
    }
    Decode(*it, value, where.empty() ? std::string(name) : where + "." + name);
  });
  if constexpr (KeepsUnknownFields<T>) {
    static const std::vector<std::string_view> known = FieldNames<T>();
    record.Unknown.fields.clear();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (std::find(known.begin(), known.end(), it.key()) != known.end()) continue;
      record.Unknown.fields.emplace_back(it.key(), RecordTree::to_cbor(it.value()));
    }
  }
}

}  // namespace codec

// The tree of a whole record file.
template <Record T>
RecordTree EncodeRecord(const T& record) {
  return codec::Encode(record);
}

// The record in a file's tree; nothing when the file holds another record type.
// Throws RecordFormatError when the tree is not a record file or a field does not fit.
template <Record T>
std::optional<T> DecodeRecord(const RecordTree& tree) {
  if (!IsRecordNode(tree)) throw RecordFormatError("not a record file (no type and fields)");
  if (tree["type"].get_ref<const std::string&>() != RecordTraits<T>::Name) return std::nullopt;
  T record{};
  codec::DecodeFields(tree["fields"], record, "");
  return record;
}

template <Record T>
std::vector<std::uint8_t> EncodeRecordFile(const T& record) {
  return SerializeRecordTree(EncodeRecord(record));
}

// Decodes the bytes of a record file; see DecodeRecord.
template <Record T>
std::optional<T> DecodeRecordFile(std::span<const std::uint8_t> bytes) {
  return DecodeRecord<T>(ParseRecordTree(bytes));
}

}  // namespace core
