#include "app/widgets/TextUtil.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RegularExpression.h"

namespace {

// The general RFC 5322 address expression, in lower case and matched ignoring case.
constexpr std::string_view kEmailExpression =
    R"((?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
    R"(|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*"))"
    R"(@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)"
    R"(|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"
    R"(|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f])"
    R"(|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))";

const platform::RegularExpression* emailExpression() {
  static const auto compiled = [] {
    platform::RegularExpression::Options options;
    options.caseInsensitive = true;
    // The whole text must match.
    return platform::RegularExpression::compile(
        std::string("\\A(?:") + std::string(kEmailExpression) + ")\\z", options);
  }();
  return compiled.ok() ? &compiled.value() : nullptr;
}

}  // namespace

bool TextUtil::isEmailAdressValid(std::string_view email) {
  if (email.empty()) return false;
  const auto* expression = emailExpression();
  if (!expression) return false;
  auto matched = expression->matches(email);
  if (!matched.ok()) {
    // Text that is not UTF-8, or that the matcher gives up on, is no address.
    platform::Log::debug("E-mail check refused the text: " +
                         matched.error().localizedDescription());
    return false;
  }
  return matched.value();
}
