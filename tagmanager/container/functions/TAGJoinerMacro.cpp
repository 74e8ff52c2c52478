#include "tagmanager/container/functions/TAGJoinerMacro.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"
#include "tagmanager/core/TAGValueEscapeUtil.h"

namespace {

// The length of the UTF-8 character that starts with the byte (a stray byte stands alone).
std::size_t characterLength(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The characters a backslash escape marks: those of the separators, but the backslash, which is
// always doubled. Looked up in one step a character.
class SpecialCharacters {
 public:
  void add(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t length =
          std::min(characterLength(static_cast<unsigned char>(text[i])), text.size() - i);
      const std::string_view c = text.substr(i, length);
      if (length == 1) {
        single_[static_cast<unsigned char>(c[0])] = c != "\\";
      } else {
        multi_.insert(std::string(c));
      }
      i += length;
    }
  }
  bool contains(std::string_view c) const {
    return c.size() == 1 ? single_[static_cast<unsigned char>(c[0])]
                         : multi_.count(std::string(c)) > 0;
  }

 private:
  std::array<bool, 256> single_{};
  std::unordered_set<std::string> multi_;
};

// The text with a backslash before each special character and each backslash doubled; empty
// once the thread's budget is spent (a step a character).
std::string backslashEscaped(std::string_view text, const SpecialCharacters& special) {
  std::string out;
  out.reserve(text.size());
  TAGBudget::Meter meter;
  for (std::size_t i = 0; i < text.size();) {
    if (!meter.step()) return {};
    const std::size_t length =
        std::min(characterLength(static_cast<unsigned char>(text[i])), text.size() - i);
    const std::string_view c = text.substr(i, length);
    if (c == "\\") {
      out += "\\\\";
    } else {
      if (special.contains(c)) out += '\\';
      out += c;
    }
    i += length;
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
      auto special = std::make_shared<SpecialCharacters>();
      special->add(itemSeparator);
      special->add(keyValueSeparator);
      escape = [special](const std::string& s) { return backslashEscaped(s, *special); };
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
    paid = paid && TAGBudget::charge(0);  // the escape's own steps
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
