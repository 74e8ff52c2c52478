#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/UTF8.h"

namespace platform {

namespace {

// The limits a read or write holds to, read once for it: the deepest nesting, and the values a
// binary list may expand to when shared references are copied out. The depth's hard maximum is
// its default, so the recursions below stay bounded whatever a scope sets.
struct PlistBounds {
  int depth;
  std::uint64_t objects;
  static PlistBounds current() {
    const Limits::Documents documents = Limits::current().documents;
    return {static_cast<int>(documents.propertyListDepth), documents.propertyListObjects};
  }
};

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

Error readError(std::string description) {
  return Error::withDescription(kCocoaErrorDomain, PropertyList::kPropertyListReadCorruptError,
                                "The property list could not be read: " + description);
}

Error writeError(std::string description) {
  return Error::withDescription(kCocoaErrorDomain, PropertyList::kPropertyListWriteInvalidError,
                                "The property list could not be written: " + description);
}

// The parser and the release of parsed trees recurse, so deep nesting must be refused before
// parsing. XML: count open containers, not counting empty ones written "<dict/>".
std::optional<std::string> checkXmlNesting(std::string_view xml, const PlistBounds& bounds) {
  int depth = 0;
  for (std::size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    std::string_view tag = xml.substr(i + 1);
    bool close = !tag.empty() && tag[0] == '/';
    if (close) tag.remove_prefix(1);
    bool container = tag.substr(0, 4) == "dict" || tag.substr(0, 5) == "array";
    if (!container) continue;
    std::size_t end = xml.find('>', i);
    if (end == std::string_view::npos) return "unterminated tag";
    if (close) {
      --depth;
    } else if (xml[end - 1] != '/' && ++depth > bounds.depth) {
      return "nested too deeply";
    }
  }
  return std::nullopt;
}

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

// Binary: walk the object graph without recursion; refuse cycles, deep nesting and graphs whose
// shared references would expand to too many values.
std::optional<std::string> checkBinaryShape(const Data& data, const PlistBounds& bounds) {
  const std::uint8_t* b = data.bytes();
  std::size_t n = data.size();
  if (n < 8 + 32) return "truncated";
  const std::uint8_t* trailer = b + n - 32;
  std::size_t offsetSize = trailer[6], refSize = trailer[7];
  std::uint64_t count = readBigEndian(trailer + 8, 8), top = readBigEndian(trailer + 16, 8);
  std::uint64_t table = readBigEndian(trailer + 24, 8);
  if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || top >= count ||
      count > n || table > n || (n - table) / offsetSize < count) {
    return "malformed trailer";
  }
  auto objectOffset = [&](std::uint64_t index) {
    return readBigEndian(b + table + index * offsetSize, offsetSize);
  };
  // The length in the marker at `at` (a low nibble of 0xF means an integer object follows) and
  // the position after it; false when malformed.
  auto lengthOf = [&](std::uint64_t at, std::uint64_t& length, std::uint64_t& pos) {
    length = b[at] & 0x0F;
    pos = at + 1;
    if (length != 0x0F) return true;
    if (pos >= n || (b[pos] >> 4) != 0x1) return false;
    std::size_t size = std::size_t{1} << (b[pos] & 0x0F);
    if (size > 8 || pos + 1 + size > n) return false;
    length = readBigEndian(b + pos + 1, size);
    pos += 1 + size;
    return true;
  };
  // The references of a container object, or none for scalars; false when malformed.
  auto children = [&](std::uint64_t index, std::vector<std::uint64_t>& out) {
    out.clear();
    std::uint64_t at = objectOffset(index);
    if (at >= n) return false;
    std::uint8_t marker = b[at];
    int type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) return true;
    std::uint64_t items = 0, pos = 0;
    if (!lengthOf(at, items, pos)) return false;
    std::uint64_t refs = type == 0xD ? items * 2 : items;
    if (items > n || refs > (n - pos) / refSize) return false;
    for (std::uint64_t k = 0; k < refs; ++k) {
      std::uint64_t ref = readBigEndian(b + pos + k * refSize, refSize);
      if (ref >= count) return false;
      out.push_back(ref);
    }
    return true;
  };
  // Whether a dictionary key (an ASCII or UTF-16 string object) holds NUL: the reader's key
  // accessor asserts on such keys, so they are refused here.
  auto keyHoldsNul = [&](std::uint64_t index) {
    std::uint64_t at = objectOffset(index);
    if (at >= n) return false;
    int type = b[at] >> 4;
    if (type != 0x5 && type != 0x6) return false;
    std::uint64_t units = 0, pos = 0;
    if (!lengthOf(at, units, pos)) return false;
    std::uint64_t unitSize = type == 0x6 ? 2 : 1;
    if (units > (n - pos) / unitSize) return false;
    for (std::uint64_t k = 0; k < units; ++k) {
      if (readBigEndian(b + pos + k * unitSize, unitSize) == 0) return true;
    }
    return false;
  };
  // Post-order walk: state 1 = on the path, 2 = done with its depth and expanded size known.
  std::vector<std::uint8_t> state(count, 0);
  std::vector<int> depth(count, 0);
  std::vector<std::uint64_t> size(count, 0);
  std::vector<std::pair<std::uint64_t, bool>> stack{{top, false}};
  std::vector<std::uint64_t> refs;
  while (!stack.empty()) {
    auto [index, expanded] = stack.back();
    stack.pop_back();
    if (!children(index, refs)) return "malformed object";
    if (expanded) {
      int d = 0;
      std::uint64_t total = 1;
      for (auto ref : refs) {
        d = std::max(d, depth[ref]);
        total += size[ref];
      }
      // The containers a value lies in, counted as the XML check and the readers count them: a
      // value on its own is at depth 0, a list of values at 1.
      depth[index] = refs.empty() ? 0 : d + 1;
      size[index] = std::min(total, bounds.objects + 1);
      state[index] = 2;
      if (depth[index] > bounds.depth) return "nested too deeply";
      if (size[index] > bounds.objects) return "too many values";
      continue;
    }
    if (state[index] == 2) continue;
    if (state[index] == 1) return "circular reference";
    if (b[objectOffset(index)] >> 4 == 0xD) {
      for (std::size_t k = 0; k < refs.size() / 2; ++k)
        if (keyHoldsNul(refs[k])) return "a key holds NUL";
    }
    state[index] = 1;
    stack.push_back({index, true});
    for (auto ref : refs) {
      if (state[ref] == 1) return "circular reference";
      if (state[ref] == 0) stack.push_back({ref, false});
    }
  }
  return std::nullopt;
}

// The plain form most XML property lists take, read straight into values: an optional
// declaration and document type, then <plist> holding one value made of dictionaries, arrays,
// keys and strings without entities, decimal integers, <true/> and <false/>, base64 data in whole
// groups and dates to the second, with only white space between elements. Such a document reads
// as the general parser reads it. Anything else (comments, entities, reals, attributes, duplicate
// keys, control characters, text that parser would correct) answers nothing, and the general
// parser reads it.
class PlainXmlReader {
 public:
  PlainXmlReader(std::string_view xml, const PlistBounds& bounds) : rest_(xml), bounds_(bounds) {}

  std::optional<Value> document() {
    skipSpace();
    if (take("<?xml") && !skipPast("?>")) return std::nullopt;
    skipSpace();
    if (take("<!DOCTYPE") &&
        (rest_.substr(0, rest_.find('>')).find('[') != std::string_view::npos || !skipPast(">")))
      return std::nullopt;
    skipSpace();
    if (!take("<plist") || rest_.empty() || (rest_.front() != '>' && !isSpace(rest_.front())) ||
        rest_.substr(0, rest_.find('>')).find_first_of("/<") != std::string_view::npos ||
        !skipPast(">"))
      return std::nullopt;
    auto root = value(0);
    skipSpace();
    if (!root || !take("</plist>")) return std::nullopt;
    skipSpace();
    if (!rest_.empty()) return std::nullopt;
    return root;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void skipSpace() {
    while (!rest_.empty() && isSpace(rest_.front())) rest_.remove_prefix(1);
  }
  bool take(std::string_view token) {
    if (!rest_.starts_with(token)) return false;
    rest_.remove_prefix(token.size());
    return true;
  }
  bool skipPast(std::string_view token) {
    const auto at = rest_.find(token);
    if (at == std::string_view::npos) return false;
    rest_.remove_prefix(at + token.size());
    return true;
  }
  // The text up to the closing tag, when it is plain: well-formed UTF-8 without entities or
  // control characters other than tab, line feed and carriage return.
  std::optional<std::string_view> textUntil(std::string_view closing) {
    const auto end = rest_.find('<');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = rest_.substr(0, end);
    bool ascii = true;
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte == '&' || (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r'))
        return std::nullopt;
      ascii = ascii && byte < 0x80;
    }
    if (!ascii && !isValidUTF8(text)) return std::nullopt;
    rest_.remove_prefix(end);
    if (!take(closing)) return std::nullopt;
    return text;
  }

  // Whole groups of four of the standard alphabet, padded at the end only, among white space.
  static bool isPlainBase64(std::string_view text) {
    std::size_t digits = 0, padding = 0;
    for (char c : text) {
      if (isSpace(c)) continue;
      if (c == '=') {
        ++padding;
      } else if (padding ||
                 !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) {
        return false;
      }
      ++digits;
    }
    return digits % 4 == 0 && padding <= 2;
  }

  // Seconds from the reference date of "YYYY-MM-DDTHH:MM:SSZ", a date from 1970 to 2037 whose
  // fields are all in range.
  static std::optional<std::int64_t> plainDate(std::string_view text) {
    if (text.size() != 20 || text.substr(4, 1) != "-" || text.substr(7, 1) != "-" ||
        text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
      return std::nullopt;
    auto field = [&](std::size_t at, std::size_t length, int min, int max) -> std::optional<int> {
      int number = 0;
      const char* end = text.data() + at + length;
      auto [stop, ec] = std::from_chars(text.data() + at, end, number);
      if (ec != std::errc() || stop != end || number < min || number > max ||
          !std::isdigit(static_cast<unsigned char>(text[at])))
        return std::nullopt;
      return number;
    };
    const auto year = field(0, 4, 1970, 2037), month = field(5, 2, 1, 12);
    const auto hour = field(11, 2, 0, 23), minute = field(14, 2, 0, 59);
    const auto second = field(17, 2, 0, 59);
    if (!year || !month || !hour || !minute || !second) return std::nullopt;
    const bool leap = *year % 4 == 0 && (*year % 100 != 0 || *year % 400 == 0);
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const auto day = field(8, 2, 1, kDays[*month - 1] + (*month == 2 && leap ? 1 : 0));
    if (!day) return std::nullopt;
    // Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
    const int y = *year - (*month <= 2 ? 1 : 0);
    const int dayOfYear = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
    const int yearOfEra = y % 400;
    const std::int64_t days = (y / 400) * 146097LL + yearOfEra * 365 + yearOfEra / 4 -
                              yearOfEra / 100 + dayOfYear - 719468;
    constexpr std::int64_t kReferenceSinceUnix = 978307200;
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - kReferenceSinceUnix;
  }

  std::optional<Value> value(int depth) {
    if (depth > bounds_.depth) return std::nullopt;
    skipSpace();
    if (take("<string>")) {
      auto text = textUntil("</string>");
      if (!text) return std::nullopt;
      return Value(std::string(*text));
    }
    if (take("<integer>")) {
      auto text = textUntil("</integer>");
      // Up to 18 digits: within range whatever their sign.
      const std::size_t sign = text && text->starts_with('-') ? 1 : 0;
      if (!text || text->size() == sign || text->size() > sign + 18 ||
          text->find_first_not_of("0123456789", sign) != std::string_view::npos)
        return std::nullopt;
      std::int64_t number = 0;
      std::from_chars(text->data() + sign, text->data() + text->size(), number);
      return Value(sign ? -number : number);
    }
    if (take("<data>")) {
      auto text = textUntil("</data>");
      auto data = text && isPlainBase64(*text) ? Base64::decode(*text) : std::nullopt;
      if (!data) return std::nullopt;
      return Value(std::move(*data));
    }
    if (take("<date>")) {
      auto text = textUntil("</date>");
      auto seconds = text ? plainDate(*text) : std::nullopt;
      if (!seconds) return std::nullopt;
      return Value(Date::fromReference(static_cast<double>(*seconds)));
    }
    if (take("<dict>")) {
      ValueMap map;
      std::vector<std::string_view> keys;
      for (;;) {
        skipSpace();
        if (take("</dict>")) break;
        std::optional<std::string_view> key;
        if (!take("<key>") || !(key = textUntil("</key>"))) return std::nullopt;
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        map.appendUnique(std::string(*key), std::move(*item));
        keys.push_back(*key);
      }
      std::sort(keys.begin(), keys.end());
      if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return std::nullopt;
      return Value(std::move(map));
    }
    if (take("<array>")) {
      Value::List list;
      for (;;) {
        skipSpace();
        if (take("</array>")) return Value(std::move(list));
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        list.push_back(std::move(*item));
      }
    }
    if (take("<true/>")) return Value(true);
    if (take("<false/>")) return Value(false);
    if (take("<string/>")) return Value(std::string());
    if (take("<dict/>")) return Value(ValueMap{});
    if (take("<array/>")) return Value(Value::List{});
    return std::nullopt;
  }

  std::string_view rest_;
  const PlistBounds bounds_;
};

Result<Value> toValue(plist_t node, int depth, const PlistBounds& bounds) {
  if (depth > bounds.depth) return readError("nested too deeply");
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* p = plist_get_string_ptr(node, &length);
      return Value(std::string(p ? p : "", p ? length : 0));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      return Value(Data(p, p ? length : 0));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Dates before the reference date come back as the whole seconds rounded toward zero
      // with an unsigned fraction.
      double fraction = usec / 1e6;
      return Value(Date::fromReference(sec < 0 ? sec - fraction : sec + fraction));
    }
    case PLIST_UID: {
      uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      return Value::map({{"CF$UID", Value(static_cast<std::int64_t>(uid))}});
    }
    case PLIST_ARRAY: {
      Value::List list;
      list.reserve(plist_array_get_size(node));
      // Walked with an iterator: looking an item up by its index walks the array from its start
      // in a parsed document, which made a long array cost the square of its length.
      plist_array_iter it = nullptr;
      plist_array_new_iter(node, &it);
      std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
      for (;;) {
        plist_t child = nullptr;
        plist_array_next_item(node, it, &child);
        if (!child) break;
        auto item = toValue(child, depth + 1, bounds);
        if (!item) return item.error();
        list.push_back(std::move(item).value());
      }
      return Value(std::move(list));
    }
    case PLIST_DICT: {
      std::vector<ValueMap::Entry> entries;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        std::string name = key ? key : "";
        std::free(key);
        auto value = toValue(item, depth + 1, bounds);
        if (!value) return value.error();
        entries.emplace_back(std::move(name), std::move(value).value());
      }
      return Value(ValueMap::fromEntries(std::move(entries)));
    }
    default:
      return readError("unknown element");
  }
}

Result<PlistPtr> toPlist(const Value& value, int depth, const PlistBounds& bounds) {
  if (depth > bounds.depth) return writeError("nested too deeply");
  switch (value.type()) {
    case Value::Type::Null:
      return writeError("null values have no property-list form");
    case Value::Type::Bool:
      return PlistPtr(plist_new_bool(*value.boolean() ? 1 : 0));
    case Value::Type::Integer:
      return PlistPtr(plist_new_uint(static_cast<uint64_t>(*value.integer())));
    case Value::Type::Double:
      return PlistPtr(plist_new_real(*value.number()));
    case Value::Type::String: {
      const std::string& s = *value.string();
      if (s.find('\0') != std::string::npos) return writeError("string holds a NUL character");
      if (!isValidUTF8(s)) return writeError("string is not valid UTF-8");
      return PlistPtr(plist_new_string(s.c_str()));
    }
    case Value::Type::Data: {
      const Data& d = *value.data();
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(d.bytes()), d.size()));
    }
    case Value::Type::Date: {
      double t = value.date()->timeIntervalSinceReferenceDate();
      double whole = std::floor(t);
      auto usec = static_cast<int64_t>(std::llround((t - whole) * 1e6));
      if (usec >= 1'000'000) {
        whole += 1;
        usec -= 1'000'000;
      }
      if (!std::isfinite(t) || whole < std::numeric_limits<int32_t>::min() ||
          whole > std::numeric_limits<int32_t>::max()) {
        return writeError("date out of range");
      }
      return PlistPtr(plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(usec)));
    }
    case Value::Type::List: {
      PlistPtr array(plist_new_array());
      for (const Value& item : *value.asList()) {
        auto child = toPlist(item, depth + 1, bounds);
        if (!child) return child.error();
        plist_array_append_item(array.get(), child->release());
      }
      return array;
    }
    case Value::Type::Map: {
      PlistPtr dict(plist_new_dict());
      for (const auto& [key, item] : *value.asMap()) {
        if (key.find('\0') != std::string::npos || !isValidUTF8(key)) {
          return writeError("key holds a NUL character or is not valid UTF-8");
        }
        auto child = toPlist(item, depth + 1, bounds);
        if (!child) return child.error();
        plist_dict_set_item(dict.get(), key.c_str(), child->release());
      }
      return dict;
    }
  }
  return writeError("unknown value kind");
}

}  // namespace

Result<Value> PropertyList::read(const Data& data, PropertyListFormat* format) {
  if (data.empty()) return readError("no data");
  if (data.size() > std::numeric_limits<uint32_t>::max()) return readError("too large");
  auto bytes = reinterpret_cast<const char*>(data.bytes());
  auto length = static_cast<uint32_t>(data.size());
  bool binary = plist_is_binary(bytes, length) != 0;
  const PlistBounds bounds = PlistBounds::current();
  if (!binary) {
    if (auto plain = PlainXmlReader(data.view(), bounds).document()) {
      if (format) *format = PropertyListFormat::XML;
      return std::move(*plain);
    }
  }
  auto shape = binary ? checkBinaryShape(data, bounds) : checkXmlNesting(data.view(), bounds);
  if (shape) return readError(*shape);
  plist_t root = nullptr;
  if (binary) {
    plist_from_bin(bytes, length, &root);
  } else {
    plist_from_xml(bytes, length, &root);
  }
  if (!root) return readError(binary ? "malformed binary data" : "malformed XML");
  PlistPtr owner(root);
  if (format) *format = binary ? PropertyListFormat::Binary : PropertyListFormat::XML;
  return toValue(root, 0, bounds);
}

Result<Data> PropertyList::write(const Value& value, PropertyListFormat format) {
  auto root = toPlist(value, 0, PlistBounds::current());
  if (!root) return root.error();
  char* out = nullptr;
  uint32_t length = 0;
  if (format == PropertyListFormat::Binary) {
    plist_to_bin(root->get(), &out, &length);
  } else {
    plist_to_xml(root->get(), &out, &length);
  }
  if (!out) return writeError("encoding failed");
  Data data(out, length);
  if (format == PropertyListFormat::Binary) {
    plist_to_bin_free(out);
  } else {
    plist_to_xml_free(out);
  }
  return data;
}

}  // namespace platform
