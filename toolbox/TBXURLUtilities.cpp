/*
 * Converts between query text and a parameter map, and builds an editable URL on top of that. A
 * builder is filled by cutting the URL at its query and parsing the rest into params_; the setters
 * and removeParameter() change only that map. URL() puts base and parameters together afresh on
 * each call, so edits show up in the next result. Values are unescaped on the way in and escaped
 * on the way out, so the map holds plain text.
 */
#include "toolbox/TBXURLUtilities.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/foundation/Check.h"
#include "platform/foundation/PercentEncoding.h"

std::string tbx_stringByEscapingForURLArgument(std::string_view text) {
  return platform::PercentEncoding::encode(text, platform::URLCharacterSet::unreserved());
}

std::optional<std::string> tbx_stringByUnescapingFromURLArgument(std::string_view text) {
  return platform::PercentEncoding::decodeForm(text);
}

platform::ValueMap tbx_dictionaryWithHttpArgumentsString(std::string_view text) {
  platform::ValueMap arguments;
  auto unescaped = [](std::string_view part) {
    // A malformed part becomes an empty string, so the other arguments are still read.
    return tbx_stringByUnescapingFromURLArgument(part).value_or(std::string());
  };
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Skips the gaps left by doubled, leading or trailing separators: "a=1&&b=2" gives two
    // arguments.
    if (piece.empty()) continue;
    // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c".
    std::size_t equals = piece.find('=');
    std::string name = unescaped(piece.substr(0, equals));
    std::string value = equals == std::string_view::npos ? std::string()
                                                         : unescaped(piece.substr(equals + 1));
    // Earlier pieces win over later ones with the same name.
    if (!arguments.contains(name)) arguments.appendUnique(std::move(name), std::move(value));
  }
  return arguments;
}

std::string tbx_httpArgumentsString(const platform::ValueMap& arguments) {
  std::string out;
  for (const auto& [name, value] : arguments) {
    if (!out.empty()) out += '&';
    out += tbx_stringByEscapingForURLArgument(name);
    out += '=';
    // Values need not be strings; their description is what gets escaped.
    out += tbx_stringByEscapingForURLArgument(value.description());
  }
  return out;
}

std::shared_ptr<TBXURLBuilder> TBXURLBuilder::builderWithString(std::string_view text) {
  auto url = platform::URL::fromString(text);
  ZV_DCHECK(url && "URL is invalid");
  // Where the check above lets execution go on, this keeps an empty optional from being
  // dereferenced.
  if (!url) return nullptr;
  return builderWithURL(*url);
}

std::shared_ptr<TBXURLBuilder> TBXURLBuilder::builderWithURL(const platform::URL& url) {
  std::string base = url.absoluteString();
  auto query = url.query();
  // The "?" that opens the query is the first one (none can come before it); it and everything
  // after it, a fragment included, are not part of the base.
  if (query) base.resize(std::min(base.find('?'), base.size()));
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<TBXURLBuilder> builder(new TBXURLBuilder(std::move(base)));
  if (query) builder->params_ = tbx_dictionaryWithHttpArgumentsString(*query);
  return builder;
}

void TBXURLBuilder::setValue(std::string value, std::string_view parameter) {
  params_.set(std::string(parameter), std::move(value));
}

void TBXURLBuilder::setIntegerValue(long value, std::string_view parameter) {
  setValue(std::to_string(value), parameter);
}

std::optional<std::string> TBXURLBuilder::valueForParameter(std::string_view parameter) const {
  const platform::Value* value = params_.find(parameter);
  if (!value) return std::nullopt;
  return value->description();
}

long TBXURLBuilder::integerValueForParameter(std::string_view parameter) const {
  auto value = valueForParameter(parameter);
  // Parsing stops at the first character that is no digit: "12ab" gives 12. Text without a leading
  // number gives 0, the same as an absent parameter.
  return value ? std::strtol(value->c_str(), nullptr, 10) : 0;
}

void TBXURLBuilder::removeParameter(std::string_view parameter) { params_.erase(parameter); }

std::optional<platform::URL> TBXURLBuilder::URL() const {
  // Without parameters the base is used alone, so removing the last one leaves no trailing "?".
  if (params_.empty()) return platform::URL::fromString(baseURLString_);
  return platform::URL::fromString(baseURLString_ + "?" + tbx_httpArgumentsString(params_));
}

std::string TBXURLBuilder::URLString() const {
  auto url = URL();
  return url ? url->absoluteString() : std::string();
}

bool TBXURLBuilder::isEqual(const TBXURLBuilder* other) const {
  // With equal sizes and unique names, finding each of our names in the other map is enough; the
  // reverse need not be checked.
  if (!other || other->baseURLString_ != baseURLString_ || other->params_.size() != params_.size())
    return false;
  for (const auto& [name, value] : params_) {
    const platform::Value* theirs = other->params_.find(name);
    if (!theirs || !(*theirs == value)) return false;
  }
  return true;
}

std::size_t TBXURLBuilder::hash() const {
  std::hash<std::string> hasher;
  std::size_t parameters = 0;  // the same whatever the order
  // Adding up the pairs makes their order irrelevant, as it is in isEqual(). The factor 31 sets
  // names apart from values, so a=b and b=a normally hash differently.
  for (const auto& [name, value] : params_)
    parameters += hasher(name) * 31 + hasher(value.description());
  return hasher(baseURLString_) * 17 + parameters * 37;
}
