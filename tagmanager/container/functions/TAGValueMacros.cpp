/*
 * Turns facts about the app, the device, the running event and the clock into tag-manager values,
 * one evaluate() per fact. Bundle entries go through infoString() and then
 * TAGTypes::objectToValue(); device and clock facts go to the TAGFunctionValues builders. A fact
 * that cannot be had gives TAGTypes::defaultValue() rather than null. Only the constant macro
 * reads its parameters.
 */
#include "tagmanager/container/functions/TAGValueMacros.h"

#include <cmath>
#include <cstdio>

#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Clock.h"
#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGRuntime.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

// The main bundle's info entry as a string object, or nothing when it is missing or not a string.
TAGObjectPtr infoString(std::string_view key) {
  const auto& value = platform::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
  const std::string* text = value.string();
  return text ? TAGString::make(*text) : nullptr;
}

// The cast result is used unchecked, so pass only what infoString() gives: a string object or
// null.
bool isNonEmptyString(const TAGObjectPtr& object) {
  return object && !object->as<TAGString>()->string().empty();
}

// One side of the screen in pixels: points times scale in single precision, rounded up.
int pixels(double points, double scale) {
  // With 414 points at scale 2.61 the product is about 1080.54 and gives 1081; a whole product
  // such as 320 times 2 stays 640.
  const float product = static_cast<float>(points) * static_cast<float>(scale);
  return static_cast<int>(TAGFunctionValues::truncateToInt64(std::ceil(product)));
}

}  // namespace

TAGPValuePtr TAGAppId::evaluate(const TAGPValueMap&) {
  return TAGTypes::objectToValue(infoString("CFBundleIdentifier"));
}

TAGPValuePtr TAGAppName::evaluate(const TAGPValueMap&) {
  // An empty name counts as missing, so a blank CFBundleName falls through to the identifier; the
  // error is logged only when both fail.
  for (const char* key : {"CFBundleName", "CFBundleIdentifier"}) {
    if (auto name = infoString(key); isNonEmptyString(name)) return TAGTypes::objectToValue(name);
  }
  TAGLog::error("Application name cannot be retrieved.");
  return TAGTypes::defaultValue();
}

TAGPValuePtr TAGAppVersion::evaluate(const TAGPValueMap&) {
  return TAGTypes::objectToValue(infoString("CFBundleShortVersionString"));
}

TAGPValuePtr TAGConstantMacro::evaluate(const TAGPValueMap& parameters) {
  auto value = TAGFunctionValues::find(parameters, kValueKey);
  return value ? value : TAGTypes::defaultValue();
}

TAGPValuePtr TAGContainerVersionMacro::evaluate(const TAGPValueMap&) {
  return TAGFunctionValues::string(version_);
}

TAGPValuePtr TAGDeviceName::evaluate(const TAGPValueMap&) {
  return TAGFunctionValues::string(platform::DeviceFacts::shared().model());
}

TAGPValuePtr TAGEventMacro::evaluate(const TAGPValueMap&) {
  // The lock keeps the runtime alive for this call; an expired one leads to the same default value
  // as having no current event.
  auto runtime = runtime_.lock();
  auto name = runtime ? runtime->currentEventName() : std::nullopt;
  return name ? TAGFunctionValues::string(*name) : TAGTypes::defaultValue();
}

TAGPValuePtr TAGManagerVersionMacro::evaluate(const TAGPValueMap&) {
  return TAGFunctionValues::string(kVersion);
}

TAGPValuePtr TAGLanguage::evaluate(const TAGPValueMap&) {
  auto languages = platform::DeviceFacts::shared().preferredLanguages();
  // Must come before front(), which is undefined on an empty list.
  if (languages.empty()) return TAGTypes::defaultValue();
  std::string language = languages.front();
  for (char& c : language) {
    // Only ASCII letters change, whatever the locale: "en-US" becomes "en-us".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return TAGFunctionValues::string(std::move(language));
}

TAGPValuePtr TAGOsVersion::evaluate(const TAGPValueMap&) {
  return TAGFunctionValues::string(platform::DeviceFacts::shared().systemVersion());
}

TAGPValuePtr TAGPlatform::evaluate(const TAGPValueMap&) {
  return TAGFunctionValues::string(kPlatformName);
}

TAGPValuePtr TAGResolution::evaluate(const TAGPValueMap&) {
  const auto screen = platform::DeviceFacts::shared().screen();
  // Two ints of at most 11 characters each, the "x" and the terminator need 24 bytes, so the text
  // is never cut.
  char text[32];
  std::snprintf(text, sizeof text, "%dx%d", pixels(screen.width, screen.scale),
                pixels(screen.height, screen.scale));
  return TAGFunctionValues::string(text);
}

TAGPValuePtr TAGRuntimeVersion::evaluate(const TAGPValueMap&) {
  return TAGFunctionValues::integer(versionNumber());
}

TAGPValuePtr TAGSdkVersion::evaluate(const TAGPValueMap&) {
  return TAGFunctionValues::string(platform::DeviceFacts::shared().systemVersion());
}

TAGPValuePtr TAGTime::evaluate(const TAGPValueMap&) {
  const double seconds = platform::Clock::current()->now().timeIntervalSince1970();
  // Fractions of a millisecond are cut, not rounded: 1700000000.1239 seconds gives 1700000000123.
  return TAGFunctionValues::integer(TAGFunctionValues::truncateToInt64(seconds * 1000.0));
}
