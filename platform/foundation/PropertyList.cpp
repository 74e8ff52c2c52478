#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform {

namespace {

constexpr int kMaxDepth = 512;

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

Result<Value> toValue(plist_t node, int depth) {
  if (depth > kMaxDepth) return readError("nested too deeply");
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
      uint32_t count = plist_array_get_size(node);
      list.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        auto item = toValue(plist_array_get_item(node, i), depth + 1);
        if (!item) return item.error();
        list.push_back(std::move(item).value());
      }
      return Value(std::move(list));
    }
    case PLIST_DICT: {
      ValueMap map;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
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
        auto value = toValue(item, depth + 1);
        if (!value) {
          std::free(it);
          return value.error();
        }
        map.set(std::move(name), std::move(value).value());
      }
      std::free(it);
      return Value(std::move(map));
    }
    default:
      return readError("unknown element");
  }
}

Result<PlistPtr> toPlist(const Value& value, int depth) {
  if (depth > kMaxDepth) return writeError("nested too deeply");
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
        auto child = toPlist(item, depth + 1);
        if (!child) return child.error();
        plist_array_append_item(array.get(), child->release());
      }
      return array;
    }
    case Value::Type::Map: {
      PlistPtr dict(plist_new_dict());
      for (const auto& [key, item] : *value.asMap()) {
        if (key.find('\0') != std::string::npos) return writeError("key holds a NUL character");
        auto child = toPlist(item, depth + 1);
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
  plist_t root = nullptr;
  if (binary) {
    plist_from_bin(bytes, length, &root);
  } else {
    plist_from_xml(bytes, length, &root);
  }
  if (!root) return readError(binary ? "malformed binary data" : "malformed XML");
  PlistPtr owner(root);
  if (format) *format = binary ? PropertyListFormat::Binary : PropertyListFormat::XML;
  return toValue(root, 0);
}

Result<Data> PropertyList::write(const Value& value, PropertyListFormat format) {
  auto root = toPlist(value, 0);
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
