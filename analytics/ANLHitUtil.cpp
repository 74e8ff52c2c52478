/*
 * Derives hit parameter values from device facts and from strings. The functions that take no
 * arguments read the shared DeviceFacts and mostly hand the values to a variant that takes them as
 * parameters, which lets the formatting be exercised without a device. The sampling hash uses ICU
 * to find character boundaries; client ids and the advertising hash rest on the platform's UUID
 * and digest classes.
 */
#include "analytics/ANLHitUtil.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "analytics/ANLHitKeys.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/UUID.h"

using platform::DeviceFacts;

namespace {
std::string lowercased(std::string text) {
  // Taking unsigned char matters: std::tolower is undefined for negative values, which a signed
  // char above 127 would give. The conversion goes byte by byte, so it suits ASCII identifiers.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

std::string ANLHitUtil::systemLanguageFromLanguages(const std::vector<std::string>& languages) {
  return languages.empty() ? "en" : lowercased(languages.front());
}

std::string ANLHitUtil::systemLanguage() {
  return systemLanguageFromLanguages(DeviceFacts::shared().preferredLanguages());
}

std::string ANLHitUtil::systemCountryFromLocale(std::string_view localeIdentifier) {
  // "en_US", "en_US@calendar=...", "zh_Hant_TW": the country is the last part of two letters
  // or three digits before any keywords.
  std::string_view id = localeIdentifier.substr(0, localeIdentifier.find('@'));
  std::string country;
  std::size_t start = 0;
  bool first = true;
  // The bound includes id.size() because a trailing separator leaves start there; substr then
  // gives an empty part, which matches nothing.
  while (start <= id.size()) {
    std::size_t end = id.find_first_of("_-", start);
    std::string_view part = id.substr(start, end == std::string_view::npos ? id.npos : end - start);
    // The first part is the language and never counts, so "fr" gives an empty country. Later
    // matches replace earlier ones: in "zh_Hant_TW" the four-character "Hant" is passed over and
    // "TW" is kept. The test looks only at length and at letters or digits.
    if (!first && (part.size() == 2 || part.size() == 3) &&
        std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isalnum(c); })) {
      country = std::string(part);
    }
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lowercased(country);
}

std::string ANLHitUtil::systemCountry() {
  return systemCountryFromLocale(DeviceFacts::shared().localeIdentifier());
}

std::string ANLHitUtil::userAgentStringWithProduct(
    std::string_view product, std::string_view version, std::string_view deviceModel,
    std::string_view systemName, std::string_view systemVersion, std::string_view systemLanguage,
    std::string_view systemCountry) {
  std::string agent;
  agent.append(product).append("/").append(version).append(" (").append(deviceModel);
  agent.append("; U; CPU ").append(systemName).append(" ").append(systemVersion);
  agent.append(" like Mac OS X; ").append(systemLanguage).append("-").append(systemCountry);
  agent.append(")");
  return agent;
}

std::string ANLHitUtil::userAgentString() {
  auto& device = DeviceFacts::shared();
  return userAgentStringWithProduct(kANLSdkName, kANLSdkVersion, device.model(),
                                    device.systemName(), device.systemVersion(), systemLanguage(),
                                    systemCountry());
}

const std::string& ANLHitUtil::deviceModelVersion() {
  // Initialisation of a function-local static runs once even with concurrent callers, and the
  // returned reference stays valid afterwards.
  static const std::string machine = DeviceFacts::shared().machine();
  return machine;
}

ANLHitUtil::Rect ANLHitUtil::swapDimensionsOfRect(Rect rect) {
  std::swap(rect.width, rect.height);
  return rect;
}

std::string ANLHitUtil::systemScreenResolution() {
  auto screen = DeviceFacts::shared().screen();
  Rect bounds{0, 0, screen.width, screen.height};
  // The native bounds are in pixels and always upright (portrait).
  Rect native{0, 0, std::min(screen.width, screen.height) * screen.scale,
              std::max(screen.width, screen.height) * screen.scale};
  // A wider-than-tall screen means the device is held sideways, so the upright pixel size is
  // turned to match: 667x375 at scale 2 gives 750x1334, then 1334x750. A square screen needs no
  // swap.
  if (bounds.width > bounds.height) native = swapDimensionsOfRect(native);
  return std::to_string(static_cast<int>(native.width)) + "x" +
         std::to_string(static_cast<int>(native.height));
}

std::int64_t ANLHitUtil::millisecondsElapsedFrom(platform::Date from, platform::Date to) {
  // Truncation drops the fraction on either side of zero, so -1.9 ms becomes -1, not -2.
  return static_cast<std::int64_t>(std::trunc(to.timeIntervalSince(from) * 1000.0));
}

std::uint32_t ANLHitUtil::anlHash(std::string_view text) {
  if (text.empty()) return 1;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The first code unit of each user-perceived character, as the string holds them.
  std::vector<char16_t> firstUnits;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // The root locale keeps the boundaries independent of the device's language. If ICU cannot
  // supply an iterator, every UTF-16 unit is hashed instead, which gives another result for text
  // with combining marks or surrogate pairs.
  if (U_SUCCESS(status)) {
    characters->setText(unicode);
    for (int32_t start = characters->first();
         start != icu::BreakIterator::DONE && start < unicode.length();
         start = characters->next()) {
      firstUnits.push_back(unicode.charAt(start));
    }
  } else {
    for (int32_t i = 0; i < unicode.length(); ++i) firstUnits.push_back(unicode.charAt(i));
  }
  std::uint32_t h = 0;
  for (auto it = firstUnits.rbegin(); it != firstUnits.rend(); ++it) {
    std::uint32_t c = *it;
    // The mask keeps the shifted hash within 28 bits before the character is added twice, once in
    // place and once 14 bits up. For "a" (97) this gives 97 + 97 * 16384 = 1589345. The unsigned
    // type makes any overflow wrap in a defined way.
    h = ((h << 6) & 0x0FFFFFC0u) + c + (c << 14);
    std::uint32_t g = h & 0x0FE00000u;
    // Folds bits 21 to 27 back onto bits 0 to 6, so that high bits still count after later shifts
    // push them out. For "a" alone these bits are zero and nothing changes.
    if (g != 0) h ^= g >> 21;
  }
  return h;
}

// Lowering the case here fixes the id's form whatever case the UUID class returns.
std::string ANLHitUtil::generateClientId() { return lowercased(platform::UUID().UUIDString()); }

std::string ANLHitUtil::hashIdfa(std::string_view idfa, std::string_view clientId) {
  std::string joined(idfa);
  // The separator keeps the pairs "ab","c" and "a","bc" from joining to the same text.
  joined.append(":").append(clientId);
  return platform::Digest::md5Hex(joined);
}
