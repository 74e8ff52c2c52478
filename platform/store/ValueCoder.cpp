/*
 * Turns a Value tree into a flat run of bytes and back. Encoding walks the tree twice: the first
 * pass measures it and refuses excessive nesting, the second writes into a buffer reserved at that
 * size. Decoding checks the four-byte header, then reads one value recursively through a cursor
 * that tests the remaining length before each read. The writer, the measuring pass and the reader
 * must agree on each tag and field width, so a change to one needs the same change in the others.
 */
#include "platform/store/ValueCoder.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/foundation/Limits.h"
#include "platform/store/StoreError.h"

namespace platform::store {

namespace {

// Written without a terminating zero. Stored rows begin with these bytes, so changing them makes
// existing data undecodable.
constexpr char kMagic[4] = {'Z', 'V', 'V', '1'};

void putRaw(Data& out, const void* p, std::size_t n) { out.append(p, n); }

template <class T>
void putScalar(Data& out, T v) {
  std::uint8_t bytes[sizeof(T)];
  // The value is copied in the host's byte order, and memcpy avoids any alignment demand on the
  // buffer.
  std::memcpy(bytes, &v, sizeof(T));  // little-endian hosts only
  putRaw(out, bytes, sizeof(T));
}

// The 32-bit length goes first and no terminator follows, so text or raw data containing zero
// bytes survives.
void putString(Data& out, std::string_view s) {
  putScalar<std::uint32_t>(out, static_cast<std::uint32_t>(s.size()));
  putRaw(out, s.data(), s.size());
}

// Each value is a one-character tag followed by its payload, if it has one. The integer 1 takes 9
// bytes: 'I' and eight bytes of number. Containers write an item count and then recurse, relying
// on encodedSize() having already bounded the depth.
void encodeInto(Data& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      putScalar<char>(out, 'N');
      break;
    case Value::Type::Bool:
      // The tag itself carries the boolean, so no payload follows.
      putScalar<char>(out, *value.boolean() ? 'T' : 'F');
      break;
    case Value::Type::Integer:
      putScalar<char>(out, 'I');
      putScalar<std::int64_t>(out, *value.integer());
      break;
    case Value::Type::Double:
      putScalar<char>(out, 'D');
      putScalar<double>(out, *value.number());
      break;
    case Value::Type::String:
      putScalar<char>(out, 'S');
      putString(out, *value.string());
      break;
    case Value::Type::Data:
      putScalar<char>(out, 'B');
      putString(out, value.data()->view());
      break;
    case Value::Type::Date:
      putScalar<char>(out, 'A');
      putScalar<double>(out, value.date()->timeIntervalSinceReferenceDate());
      break;
    case Value::Type::List:
      putScalar<char>(out, 'L');
      putScalar<std::uint32_t>(out, static_cast<std::uint32_t>(value.asList()->size()));
      for (const auto& item : *value.asList()) encodeInto(out, item);
      break;
    case Value::Type::Map:
      putScalar<char>(out, 'M');
      putScalar<std::uint32_t>(out, static_cast<std::uint32_t>(value.asMap()->size()));
      for (const auto& [key, item] : *value.asMap()) {
        // Keys are written without a tag because they are always strings; the reader likewise
        // reads a bare string before each item.
        putString(out, key);
        encodeInto(out, item);
      }
      break;
  }
}

// The bytes encodeInto() writes for the value, or none when a value in it is nested more than
// `maxDepth` containers deep (the most a decode takes). A container's depth is checked before
// its items are looked at, so the walk never goes deeper than the limit.
std::optional<std::size_t> encodedSize(const Value& value, std::uint64_t depth,
                                       std::uint64_t maxDepth) {
  // These widths mirror what putScalar() and putString() write. The list [1, "two"] measures 1 + 4
  // for the list, 9 for the integer and 1 + 4 + 3 for the string, 22 bytes in all.
  constexpr std::size_t kTag = 1, kLength = sizeof(std::uint32_t), kScalar = 8;
  switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
      return kTag;
    case Value::Type::Integer:
    case Value::Type::Double:
    case Value::Type::Date:
      return kTag + kScalar;
    case Value::Type::String:
      return kTag + kLength + value.string()->size();
    case Value::Type::Data:
      return kTag + kLength + value.data()->size();
    case Value::Type::List: {
      // An empty container at the limit is accepted because it has no items one level deeper. With
      // a limit of 1, [[]] passes but [[1]] is refused, which matches the depth check in
      // Reader::value().
      if (!value.asList()->empty() && depth >= maxDepth) return std::nullopt;
      std::size_t size = kTag + kLength;
      for (const auto& item : *value.asList()) {
        auto itemSize = encodedSize(item, depth + 1, maxDepth);
        if (!itemSize) return std::nullopt;
        size += *itemSize;
      }
      return size;
    }
    case Value::Type::Map: {
      if (!value.asMap()->empty() && depth >= maxDepth) return std::nullopt;
      std::size_t size = kTag + kLength;
      for (const auto& [key, item] : *value.asMap()) {
        auto itemSize = encodedSize(item, depth + 1, maxDepth);
        if (!itemSize) return std::nullopt;
        // A map item costs its key's length field and bytes on top of the value. {"k": "v"}
        // measures 5 + (4 + 1 + 6) = 16 bytes.
        size += kLength + key.size() + *itemSize;
      }
      return size;
    }
  }
  return 0;
}

// A forward-only cursor over borrowed bytes. It keeps raw pointers into the Data, which must
// therefore outlive it. A failed read can leave the cursor part-way through a value, so the caller
// should abandon the decode.
class Reader {
 public:
  // Reads values nested at most `maxDepth` deep (the limit's hard maximum is its default, so the
  // recursion stays bounded).
  Reader(const Data& data, std::uint64_t maxDepth)
      : p_(data.bytes()), end_(data.bytes() + data.size()), maxDepth_(maxDepth) {}

  bool atEnd() const { return p_ == end_; }

  template <class T>
  bool scalar(T& v) {
    // Compares against the bytes left instead of advancing the pointer first, so the pointer never
    // passes end_.
    if (static_cast<std::size_t>(end_ - p_) < sizeof(T)) return false;
    std::memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    return true;
  }

  bool string(std::string& s) {
    std::uint32_t n = 0;
    // The length comes from the data, so it is checked against what remains before anything is
    // allocated or copied.
    if (!scalar(n) || static_cast<std::size_t>(end_ - p_) < n) return false;
    s.assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }

  bool value(Value& out, int depth) {
    // The outermost value has depth 0 and each container adds one. Checking before the tag is read
    // stops the recursion whatever the bytes hold.
    if (static_cast<std::uint64_t>(depth) > maxDepth_) return false;
    char tag = 0;
    if (!scalar(tag)) return false;
    switch (tag) {
      case 'N':
        out = Value();
        return true;
      case 'T':
      case 'F':
        out = Value(tag == 'T');
        return true;
      case 'I': {
        std::int64_t i = 0;
        if (!scalar(i)) return false;
        out = Value(static_cast<long long>(i));
        return true;
      }
      case 'D':
      // Numbers and dates share one layout, eight bytes of double; only the tag decides which kind
      // is built.
      case 'A': {
        double d = 0;
        if (!scalar(d)) return false;
        out = tag == 'D' ? Value(d) : Value(Date::fromReference(d));
        return true;
      }
      case 'S':
      // Text and raw data also share a layout and differ only in the Value made from the bytes.
      case 'B': {
        std::string s;
        if (!string(s)) return false;
        out = tag == 'S' ? Value(std::move(s)) : Value(Data::fromString(s));
        return true;
      }
      case 'L': {
        std::uint32_t n = 0;
        if (!scalar(n)) return false;
        Value::List list;
        // No space is reserved from the stored count. A damaged count of 4294967295 then costs
        // nothing up front, and the loop ends at the first item that is missing.
        for (std::uint32_t i = 0; i < n; ++i) {
          Value item;
          if (!value(item, depth + 1)) return false;
          list.push_back(std::move(item));
        }
        out = Value(std::move(list));
        return true;
      }
      case 'M': {
        std::uint32_t n = 0;
        if (!scalar(n)) return false;
        std::vector<ValueMap::Entry> entries;
        for (std::uint32_t i = 0; i < n; ++i) {
          std::string key;
          Value item;
          // The key has to be read first, since the two reads consume the bytes in the order
          // encodeInto() wrote them.
          if (!string(key) || !value(item, depth + 1)) return false;
          entries.emplace_back(std::move(key), std::move(item));
        }
        out = Value(ValueMap::fromEntries(std::move(entries)));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::uint64_t maxDepth_;
};

}  // namespace

Result<Data> ValueCoder::encode(const Value& value) {
  const std::uint64_t maxDepth = Limits::current().documents.storedValueDepth;
  const auto size = encodedSize(value, 0, maxDepth);
  // An empty size means the nesting limit was exceeded; nothing has been written yet.
  if (!size) {
    return storeError(kCoreDataError, "The value is nested more than the " +
                                          std::to_string(maxDepth) +
                                          " levels a stored value may have");
  }
  Data out;
  // Reserving the header and the measured size lets the appends below run without growing the
  // buffer.
  out.vector().reserve(sizeof(kMagic) + *size);
  putRaw(out, kMagic, sizeof(kMagic));
  encodeInto(out, value);
  return out;
}

Result<Value> ValueCoder::decode(const Data& data) {
  // The size test comes first so that memcmp is not asked to read past the end of short or empty
  // data.
  if (data.size() < sizeof(kMagic) || std::memcmp(data.bytes(), kMagic, sizeof(kMagic)) != 0) {
    return storeError(kCoreDataError, "The stored value is not in the value format");
  }
  Data body = data.subdata(sizeof(kMagic), data.size());
  Reader reader(body, Limits::current().documents.storedValueDepth);
  Value value;
  // A readable value followed by leftover bytes counts as damage too, so exactly one value must
  // fill the body.
  if (!reader.value(value, 0) || !reader.atEnd()) {
    return storeError(kCoreDataError, "The stored value is damaged");
  }
  return value;
}

}  // namespace platform::store
