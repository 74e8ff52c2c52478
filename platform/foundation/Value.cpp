#include "platform/foundation/Value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform {

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

ValueMap ValueMap::fromEntries(std::vector<Entry> entries) {
  std::vector<std::string_view> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  ValueMap map;
  if (std::adjacent_find(keys.begin(), keys.end()) == keys.end()) {
    map.entries_ = std::move(entries);
    return map;
  }
  for (auto& [key, value] : entries) map.set(std::move(key), std::move(value));
  return map;
}

const Value* ValueMap::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

Value* ValueMap::find(std::string_view key) {
  for (auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

void ValueMap::set(std::string key, Value value) {
  if (auto* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void ValueMap::appendUnique(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

bool ValueMap::erase(std::string_view key) {
  return std::erase_if(entries_, [&](const Entry& e) { return e.first == key; }) > 0;
}

std::vector<std::string> ValueMap::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

std::optional<bool> Value::boolean() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_);
    case Type::Integer:
      return std::get<std::int64_t>(v_) != 0;
    case Type::Double:
      return std::get<double>(v_) != 0.0;
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> Value::integer() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return std::get<std::int64_t>(v_);
    case Type::Double: {
      double d = std::get<double>(v_);
      if (!std::isfinite(d)) return std::nullopt;
      // Out of range the conversion is undefined; answer the nearest limit instead.
      if (d >= 9223372036854775808.0) return INT64_MAX;
      if (d < -9223372036854775808.0) return INT64_MIN;
      return static_cast<std::int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> Value::number() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Integer:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Double:
      return std::get<double>(v_);
    default:
      return std::nullopt;
  }
}

std::optional<Date> Value::date() const {
  if (auto* d = std::get_if<Date>(&v_)) return *d;
  return std::nullopt;
}

std::string Value::stringOr(std::string fallback) const {
  if (auto* s = string()) return *s;
  return fallback;
}

const Value& Value::operator[](std::string_view key) const {
  if (auto* m = asMap())
    if (auto* v = m->find(key)) return *v;
  return null();
}

const Value& Value::operator[](std::size_t index) const {
  if (auto* l = asList())
    if (index < l->size()) return (*l)[index];
  return null();
}

const Value& Value::valueForKeyPath(std::string_view path) const {
  const Value* current = this;
  while (!path.empty()) {
    auto dot = path.find('.');
    current = &(*current)[path.substr(0, dot)];
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return *current;
}

bool Value::set(std::string key, Value value) {
  if (isNull()) v_ = Map{};
  auto* m = asMap();
  if (!m) return false;
  m->set(std::move(key), std::move(value));
  return true;
}

bool Value::append(Value value) {
  if (isNull()) v_ = List{};
  auto* l = asList();
  if (!l) return false;
  l->push_back(std::move(value));
  return true;
}

Value::Value(float f) : v_(static_cast<double>(f)) {
  if (!std::isfinite(f)) return;
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, f).ptr;
  double shortest = 0;
  std::from_chars(text, end, shortest);
  // Of all floats only +-7.038531e-26 read back as another after the double's rounding: they
  // stay widened.
  if (static_cast<float>(shortest) == f) v_ = shortest;
}

std::size_t Value::size() const {
  if (auto* l = asList()) return l->size();
  if (auto* m = asMap()) return m->size();
  if (auto* s = string()) return s->size();
  if (auto* d = data()) return d->size();
  return 0;
}

namespace {

// The shortest text that reads back as the same double, in plain notation for the magnitudes
// numbers usually have (200.0 -> "200", 0.1 -> "0.1") and in exponent form only beyond them.
std::string formatDouble(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[400];
  double magnitude = std::fabs(d);
  auto format = (magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16))
                    ? std::chars_format::fixed
                    : std::chars_format::general;
  auto result = std::to_chars(buf, buf + sizeof buf, d, format);
  return std::string(buf, result.ptr);
}

void describe(const Value& v, std::string& out, int indent) {
  std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
  switch (v.type()) {
    case Value::Type::Null:
      out += "<null>";
      break;
    case Value::Type::Bool:
      out += *v.boolean() ? "1" : "0";
      break;
    case Value::Type::Integer:
      out += std::to_string(*v.integer());
      break;
    case Value::Type::Double:
      out += formatDouble(*v.number());
      break;
    case Value::Type::String:
      out += *v.string();
      break;
    case Value::Type::Data:
      out += "<" + v.data()->hexString() + ">";
      break;
    case Value::Type::Date:
      out += formatDouble(v.date()->timeIntervalSinceReferenceDate());
      break;
    case Value::Type::List: {
      out += "(\n";
      const auto& l = *v.asList();
      for (std::size_t i = 0; i < l.size(); ++i) {
        out += pad + "    ";
        describe(l[i], out, indent + 1);
        out += i + 1 < l.size() ? ",\n" : "\n";
      }
      out += pad + ")";
      break;
    }
    case Value::Type::Map: {
      out += "{\n";
      for (const auto& [key, value] : *v.asMap()) {
        out += pad + "    " + key + " = ";
        describe(value, out, indent + 1);
        out += ";\n";
      }
      out += pad + "}";
      break;
    }
  }
}

}  // namespace

std::string Value::description() const {
  std::string out;
  describe(*this, out, 0);
  return out;
}

bool operator==(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber() && a.type() != b.type()) return *a.number() == *b.number();
  return a.v_ == b.v_;
}

std::string Data::hexString() const {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes_.size() * 2);
  for (auto b : bytes_) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace platform
