/*
 * Writes device facts into the current push installation and passes launches and pushes on to the
 * backend. List fields go through addUnique() and single values through replace(); like the token
 * setters, these fetch the installation, change it and request a background save, so a caller
 * needs no separate commit.
 */
#include "app/tracking/ParseUtil.h"

#include "app/api/ZVServiceSettings.h"
#include "platform/push/PushBackend.h"
#include "platform/push/PushInstallation.h"

using platform::PushInstallation;

namespace {

// Repeats leave the list as it is: "DE", "DE", "FR" ends as "DE", "FR". An empty string is refused
// because it would become a list entry of its own.
void addUnique(const std::optional<std::string>& value, const char* key) {
  if (!value || value->empty()) return;
  auto installation = PushInstallation::currentInstallation();
  installation->addUniqueObject(*value, key);
  installation->saveInBackground();
}

// Overwrites the one value under the key. An empty string passes here, unlike in addUnique(), so a
// stored value can be blanked.
void replace(const std::optional<std::string>& value, const char* key) {
  if (!value) return;
  auto installation = PushInstallation::currentInstallation();
  installation->setObject(*value, key);
  installation->saveInBackground();
}

}  // namespace

void ParseUtil::addParseWithLaunchOptions(const platform::Value& launchOptions) {
  // Writes made before this call are not lost: their save stays pending and goes out once the
  // backend has its settings.
  platform::PushBackend::setApplicationId(ZVServiceSettings::pushApplicationID(),
                                          ZVServiceSettings::pushClientKey(),
                                          ZVServiceSettings::pushServerURL());
  platform::PushBackend::trackAppOpenedWithLaunchOptions(launchOptions);
}

std::optional<std::string> ParseUtil::currentDeviceToken() {
  return PushInstallation::currentInstallation()->deviceToken();
}

void ParseUtil::setDeviceToken(const std::optional<std::string>& token) {
  if (!token) return;
  auto installation = PushInstallation::currentInstallation();
  installation->setDeviceToken(*token);
  installation->saveInBackground();
}

void ParseUtil::setDeviceTokenFromData(const std::optional<platform::Data>& token) {
  if (!token) return;
  auto installation = PushInstallation::currentInstallation();
  // The installation keeps the bytes as hexadecimal text: 0x01 0xab reads back as "01ab".
  installation->setDeviceTokenFromData(*token);
  installation->saveInBackground();
}

void ParseUtil::addChannelWithName(const std::optional<std::string>& name) {
  addUnique(name, kChannelsKey);
}

void ParseUtil::addCountry(const std::optional<std::string>& country) {
  addUnique(country, kCountryKey);
}

void ParseUtil::addEmail(const std::optional<std::string>& email) { replace(email, kEmailKey); }

void ParseUtil::addAppVersion(const std::optional<std::string>& version) {
  replace(version, kApplicationVersionKey);
}

void ParseUtil::handlePush(const platform::Value& userInfo) {
  if (userInfo.isNull()) return;
  platform::PushBackend::handlePush(userInfo);
}
