/*
 * Converts between CBOR bytes and record trees and supplies the checked value decoders that the
 * header's templates call. Parsing takes two passes: a flat walk over the bytes settles lengths,
 * item kinds, depth and UTF-8, then the JSON library decodes them again and feeds TreeBuilder.
 * Faults found by these checks are thrown as RecordFormatError, with a byte position from the walk
 * or a field path from the value decoders.
 */
#include "core/record_codec.h"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace core {
namespace {

using namespace std::chrono;

const engine::DateTime kFirstStorable = engine::MakeUtc(1, 1, 1);
// Reaches the last microsecond of the year 9999, as DecodeDateTime counts both limits as storable.
const engine::DateTime kLastStorable = engine::MakeUtc(9999, 12, 31, 23, 59, 59) + microseconds(999999);

std::string At(std::size_t pos) { return " at byte " + std::to_string(pos); }

// Decodes each character to its code point so that its value can be checked as well as its shape.
// The bytes C3 A9 give extra = 1 and cp = 3, then (3 << 6) | 0x29 = 0xE9, which is accepted.
bool ValidUtf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      extra = 1, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its `extra` followers must all be there before the loop reads them.
    if (s.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    static constexpr std::uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
    // Refuses code points written longer than needed (C0 80 decodes to 0, below the 0x80 a
    // two-byte form must reach), surrogates, and values beyond Unicode's last code point.
    if (cp < kMinForLength[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// Walks the CBOR items without recursion and rejects anything this format never writes:
// indefinite lengths, tags, byte strings, simple values other than false/true/null, floats
// aside. The decoder that runs afterwards recurses once per nesting level, and some of its
// paths (nested indefinite strings, tags) recurse without telling its event handler, so the
// depth and the item kinds must be settled before it sees the bytes.
void CheckWellFormed(std::span<const std::uint8_t> b) {
  std::size_t pos = 0;
  // For {"a": 1} a 2 is pushed, the key lowers it to 1 and the value to 0, which pops it and ends
  // the walk.
  std::vector<std::uint64_t> open;  // items still to come in each open map or array
  do {
    if (pos >= b.size()) throw RecordFormatError("the data ends early" + At(pos));
    std::size_t start = pos;
    std::uint8_t head = b[pos++];
    int major = head >> 5, info = head & 0x1f;
    std::uint64_t arg = static_cast<std::uint64_t>(info);
    if (info >= 24) {
      if (info > 27) throw RecordFormatError("unsupported CBOR length form" + At(start));
      // Info 24 to 27 means 1, 2, 4 or 8 argument bytes follow, highest first: 19 01 00 has info
      // 25, so n = 2 and arg = 256.
      std::size_t n = std::size_t{1} << (info - 24);
      if (b.size() - pos < n) throw RecordFormatError("the data ends early" + At(pos));
      arg = 0;
      for (std::size_t k = 0; k < n; ++k) arg = (arg << 8) | b[pos + k];
      pos += n;
    }
    std::size_t left = b.size() - pos;
    switch (major) {
      case 0:
      case 1: break;
      case 3:
        // Compared with the bytes left rather than added to `pos`, because a 64-bit length could
        // wrap the sum.
        if (arg > left) throw RecordFormatError("a text runs past the end" + At(start));
        if (!ValidUtf8(b.subspan(pos, static_cast<std::size_t>(arg))))
          throw RecordFormatError("a text is not valid UTF-8" + At(start));
        pos += static_cast<std::size_t>(arg);
        break;
      case 4:
      case 5: {
        // Every item takes at least one byte, so a count beyond the bytes left is a lie.
        if (arg > left) throw RecordFormatError("a list or map is longer than the data" + At(start));
        // A map entry is two items, key and value. Doubling cannot overflow, since `arg` is at
        // most the number of bytes left.
        std::uint64_t items = major == 5 ? arg * 2 : arg;
        if (items > 0) {
          if (open.size() >= static_cast<std::size_t>(kMaxRecordDepth))
            throw RecordFormatError("nested deeper than " + std::to_string(kMaxRecordDepth) + " levels" + At(start));
          open.push_back(items);
          // Skips the countdown below: a filled container counts as one item of its parent only
          // when its own last item is done. An empty one is never pushed and counts at once.
          continue;
        }
        break;
      }
      case 7:
        // Allows false, true, null and the three float sizes. A float's bytes were already stepped
        // over as its argument.
        if (info != 20 && info != 21 && info != 22 && info != 25 && info != 26 && info != 27)
          throw RecordFormatError("unsupported CBOR simple value" + At(start));
        break;
      default:  // byte strings (2) and tags (6)
        throw RecordFormatError("unsupported CBOR item" + At(start));
    }
    while (!open.empty() && --open.back() == 0) open.pop_back();
  } while (!open.empty());
  if (pos != b.size()) throw RecordFormatError("unexpected bytes after the record" + At(pos));
}

// Builds the tree from the decoder's events, keeping file order, refusing repeated keys and
// counting depth itself as a second line of defence.
class TreeBuilder {
 public:
  using number_integer_t = RecordTree::number_integer_t;
  using number_unsigned_t = RecordTree::number_unsigned_t;
  using number_float_t = RecordTree::number_float_t;
  using string_t = RecordTree::string_t;
  using binary_t = RecordTree::binary_t;

  // These are the calls the library's decoder makes; returning false from one stops the parse.
  bool null() { return Add(nullptr); }
  bool boolean(bool v) { return Add(v); }
  bool number_integer(number_integer_t v) { return Add(v); }
  bool number_unsigned(number_unsigned_t v) { return Add(v); }
  bool number_float(number_float_t v, const string_t&) { return Add(v); }
  bool string(string_t& v) { return Add(std::move(v)); }
  bool binary(binary_t&) { return Reject("byte strings are not used in record files"); }
  bool start_object(std::size_t) { return Open(RecordTree::object()); }
  // Holds the key until its value arrives. One slot is enough for all levels, as Place uses the
  // key up before a nested map can bring its own.
  bool key(string_t& k) {
    if (!keys_.back().insert(k).second) return Reject("the key \"" + k + "\" appears twice");
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(RecordTree::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return Reject(e.what()); }

  RecordTree& Root() { return root_; }
  const std::string& Error() const { return error_; }

 private:
  // Keeps the first reason, so a later report cannot hide the cause.
  bool Reject(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  // Returns where the value now lives, for Open to push. Those pointers stay valid while their
  // containers are open, because a parent receives its next child only after the current one has
  // closed; growth then moves finished children only.
  RecordTree* Place(RecordTree&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    RecordTree* top = stack_.back();
    if (top->is_array()) {
      auto& list = *top->get_ptr<RecordTree::array_t*>();
      list.push_back(std::move(v));
      return &list.back();
    }
    // Keys were checked for repeats already; the map's own insert would search linearly.
    auto& map = *top->get_ptr<RecordTree::object_t*>();
    map.RecordTree::object_t::Container::emplace_back(std::move(key_), std::move(v));
    return &map.back().second;
  }

  bool Add(RecordTree&& v) {
    Place(std::move(v));
    return true;
  }

  bool Open(RecordTree&& container) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxRecordDepth)) return Reject("nested too deeply");
    stack_.push_back(Place(std::move(container)));
    // Arrays get a key set as well, unused, so that Close can pop both stacks alike.
    keys_.emplace_back();
    return true;
  }

  bool Close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  RecordTree root_;
  std::vector<RecordTree*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
  std::string error_;
};

}  // namespace

RecordTree ParseRecordTree(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw RecordFormatError("the file is empty");
  // Checked before the walk, so the size of the input bounds the work that follows.
  if (bytes.size() > kMaxRecordFileBytes)
    throw RecordFormatError("larger than " + std::to_string(kMaxRecordFileBytes) + " bytes");
  CheckWellFormed(bytes);
  TreeBuilder builder;
  bool ok = RecordTree::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::json::input_format_t::cbor, true);
  if (!ok) throw RecordFormatError(builder.Error().empty() ? "not a valid record file" : builder.Error());
  // Root returns a reference, so without the move the whole tree would be copied.
  return std::move(builder.Root());
}

std::vector<std::uint8_t> SerializeRecordTree(const RecordTree& tree) { return RecordTree::to_cbor(tree); }

// Does no range check; the limits are applied when decoding. One second after the epoch becomes
// {"$utc_us": 1000000}.
RecordTree EncodeDateTime(engine::DateTime t) {
  RecordTree node = RecordTree::object();
  node[std::string(kDateTimeKey)] = static_cast<std::int64_t>(t.time_since_epoch().count());
  return node;
}

// A map with a second key beside this one is not a date-time. The value's type is left for
// DecodeDateTime to check.
bool IsDateTimeNode(const RecordTree& node) {
  return node.is_object() && node.size() == 1 && node.begin().key() == kDateTimeKey;
}

engine::DateTime DecodeDateTime(const RecordTree& node, const std::string& where) {
  if (!IsDateTimeNode(node)) codec::Fail(where, "expected a date-time");
  engine::DateTime t{microseconds(codec::DecodeInt64(node.begin().value(), where))};
  if (t < kFirstStorable || t > kLastStorable) codec::Fail(where, "date-time outside the years 1-9999");
  return t;
}

// The two keys may stand in either order and other keys are tolerated; whether the type name is a
// known one is up to the caller.
bool IsRecordNode(const RecordTree& node) {
  if (!node.is_object()) return false;
  auto type = node.find("type");
  auto fields = node.find("fields");
  return type != node.end() && type->is_string() && fields != node.end() && fields->is_object();
}

namespace codec {

// An empty path stands for the record itself; otherwise the text reads like "field Weekly[2]:
// expected a list".
void Fail(const std::string& where, const std::string& what) {
  throw RecordFormatError((where.empty() ? std::string("record") : "field " + where) + ": " + what);
}

std::int64_t DecodeInt64(const RecordTree& node, const std::string& where) {
  // Has to come first: the library's is_number_integer is true for unsigned numbers too, and
  // reading 2^63 as signed would turn it negative. Floats are refused, even whole ones such as
  // 3.0.
  if (node.is_number_unsigned()) {
    auto u = node.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) Fail(where, "number out of range");
    return static_cast<std::int64_t>(u);
  }
  if (!node.is_number_integer()) Fail(where, "expected a whole number");
  return node.get<std::int64_t>();
}

// Goes through 64 bits so that the range is tested on the full value before it is narrowed.
int DecodeInt(const RecordTree& node, const std::string& where) {
  std::int64_t v = DecodeInt64(node, where);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    Fail(where, "number out of range for a 32-bit int");
  return static_cast<int>(v);
}

bool DecodeBool(const RecordTree& node, const std::string& where) {
  if (!node.is_boolean()) Fail(where, "expected true or false");
  return node.get<bool>();
}

double DecodeDouble(const RecordTree& node, const std::string& where) {
  // Whole numbers are accepted too, so a stored 3 loads as 3.0.
  if (!node.is_number()) Fail(where, "expected a number");
  return node.get<double>();
}

float DecodeFloat(const RecordTree& node, const std::string& where) {
  double d = DecodeDouble(node, where);
  // Infinities and NaN pass through, as a float can hold them. A finite value such as 1e300 is
  // refused, because converting it to float would be undefined.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
    Fail(where, "number out of range for a 32-bit float");
  return static_cast<float>(d);
}

std::string DecodeText(const RecordTree& node, const std::string& where) {
  if (!node.is_string()) Fail(where, "expected a text");
  return node.get<std::string>();
}

}  // namespace codec
}  // namespace core
