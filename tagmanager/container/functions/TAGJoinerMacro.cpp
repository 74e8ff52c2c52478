#include "tagmanager/container/functions/TAGJoinerMacro.h"

#include <functional>
#include <set>

#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"
#include "tagmanager/core/TAGValueEscapeUtil.h"

namespace {

// The text split into UTF-8 characters (a stray byte stands alone).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, text.size() - i);
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string backslashEscaped(std::string_view text, const std::set<std::string_view>& special) {
  std::string out;
  for (std::string_view c : characters(text)) {
    if (c == "\\") {
      out += "\\\\";
      continue;
    }
    if (special.count(c)) out += '\\';
    out += c;
  }
  return out;
}

std::string text(const TAGPValue& value) { return TAGTypes::valueToString(&value)->string(); }

}  // namespace

TAGPValuePtr TAGJoinerMacro::evaluate(const TAGPValueMap& parameters) {
  const std::string itemSeparator =
      TAGFunctionValues::stringArgument(parameters, kItemSeparatorKey, "");
  const std::string keyValueSeparator =
      TAGFunctionValues::stringArgument(parameters, kKeyValueSeparatorKey, "=");

  // An escaped text is at most `growth` times as long as the text; that is paid before it is
  // built.
  std::size_t growth = 1;
  std::function<std::string(const std::string&)> escape = [](const std::string& s) { return s; };
  if (auto escapeValue = TAGFunctionValues::find(parameters, kEscapeKey)) {
    const std::string type = TAGTypes::valueToString(escapeValue.get())->string();
    if (type == "url") {
      growth = 3;
      escape = [](const std::string& s) { return TAGValueEscapeUtil::urlEncode(s); };
    } else if (type == "backslash") {
      growth = 2;
      std::set<std::string_view> special;
      for (auto c : characters(itemSeparator)) special.insert(c);
      for (auto c : characters(keyValueSeparator)) special.insert(c);
      special.erase("\\");
      escape = [special](const std::string& s) { return backslashEscaped(s, special); };
    } else {
      TAGLog::error("Joiner: unsupported escape type");
      return TAGTypes::defaultValue();
    }
  }

  auto arg0Value = TAGFunctionValues::find(parameters, kArg0Key);
  if (!arg0Value) return TAGTypes::defaultValue();
  const TAGPValue& arg0 = *arg0Value;
  const bool isList = arg0.type() == TAGPValue::List;
  const bool isMap = arg0.type() == TAGPValue::Map;
  const auto count =
      static_cast<std::size_t>(isList  ? arg0.list_item_size()
                               : isMap ? std::min(arg0.map_key_size(), arg0.map_value_size())
                                       : 1);
  // The separators are paid for at once, before anything is joined: a large one repeated
  // between many items is refused before it is built. Each item is paid as it is escaped.
  bool paid = TAGBudget::charge((count > 0 ? count - 1 : 0) * itemSeparator.size() +
                                (isMap ? count * keyValueSeparator.size() : 0));
  std::string joined;
  auto appendEscaped = [&](const TAGPValue& value) {
    const std::string unescaped = text(value);
    paid = paid && TAGBudget::charge(growth * unescaped.size());
    if (paid) joined += escape(unescaped);
  };
  for (std::size_t i = 0; i < count && paid; ++i) {
    if (i > 0) joined += itemSeparator;
    if (isList) {
      appendEscaped(arg0.list_item(static_cast<int>(i)));
    } else if (isMap) {
      appendEscaped(arg0.map_key(static_cast<int>(i)));
      joined += keyValueSeparator;
      appendEscaped(arg0.map_value(static_cast<int>(i)));
    } else {
      appendEscaped(arg0);
    }
  }
  if (!paid) {
    TAGLog::error("Joiner: the joined text is over the budget of its evaluation");
    return TAGTypes::defaultValue();
  }
  return TAGFunctionValues::string(std::move(joined));
}
