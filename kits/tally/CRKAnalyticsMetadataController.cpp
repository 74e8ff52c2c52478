/*
 * Builds an ordered map of facts and its JSON form together, so the object handed out holds both
 * views of the same data. The advertising identifier is settled first, because it goes both to the
 * shared kit core and into the map. The map is then filled key by key from the core, the device
 * facts and the host functions, and a text that is missing or empty leaves its key out. The checks
 * for a beta token, for advertising and for a modified device are static and keep no state here.
 */
#include "kits/tally/CRKAnalyticsMetadataController.h"

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDHost.h"
#include "kits/core/DZDLog.h"
#include "kits/core/Dazudi.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/JSON.h"

namespace {

// The modified-device paths, kept scrambled (each byte xor 0x5A) so the text is not in the binary
// as it stands.
constexpr std::uint8_t kKey = 0x5A;
// The row numbers matter: hostJailbroken asks for rows 0, 1 and 2 by index and nothing loops over
// the table, so a new row has no effect until a call for it is added there.
const std::vector<std::vector<std::uint8_t>> kModifiedDevicePaths = {
    {0x75, 0x2c, 0x3b, 0x28, 0x75, 0x36, 0x33, 0x38, 0x75, 0x20, 0x35, 0x28, 0x2c, 0x33, 0x31, 0x77,
     0x3e, 0x3f, 0x2c, 0x33, 0x39, 0x3f, 0x75, 0x2f, 0x34, 0x36, 0x35, 0x39, 0x31, 0x3f, 0x3e},
    {0x75, 0x2f, 0x29, 0x28, 0x75, 0x36, 0x33, 0x38, 0x3f, 0x22, 0x3f, 0x39, 0x75, 0x20, 0x35, 0x28,
     0x2c, 0x33, 0x31, 0x77, 0x3e, 0x3f, 0x2c, 0x33, 0x39, 0x3f, 0x75, 0x29, 0x32, 0x3f, 0x36, 0x36},
    {0x75, 0x3f, 0x2e, 0x39, 0x75, 0x20, 0x35, 0x28, 0x2c, 0x33, 0x31, 0x77, 0x3e, 0x3f, 0x2c, 0x33,
     0x39, 0x3f, 0x75, 0x2e, 0x2d, 0x3f, 0x3b, 0x31, 0x29},
};

// The root is put in front as plain text with no separator added, so an empty root tests the path
// on the machine itself. Every stat failure counts as absent, a denied lookup included.
bool pathExists(const std::string& root, std::size_t index) {
  std::string path = root;
  for (std::uint8_t byte : kModifiedDevicePaths[index]) path += static_cast<char>(byte ^ kKey);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void setIfPresent(platform::ValueMap& map, const char* key, const std::optional<std::string>& value) {
  if (value) map.set(key, *value);
}

}  // namespace

std::shared_ptr<CRKAnalyticsMetadataController> CRKAnalyticsMetadataController::make(
    std::uint64_t timestamp, const std::optional<std::string>& betaToken) {
  // Read once and passed on, so the token given to the core and the "advertising_id" in the map
  // cannot differ.
  auto ad = identifierForAdvertising();
  Dazudi::sharedSDK()->setAdvertisingToken(ad);
  platform::ValueMap metadata = metadataWithTimeStamp(timestamp, betaToken, ad);
  // Every value is a string, a whole number or a flag, so the JSON always exists.
  auto json = platform::Data::fromString(platform::JSON::serialize(platform::Value(metadata)));
  // The constructor is private, which rules out std::make_shared here.
  return std::shared_ptr<CRKAnalyticsMetadataController>(
      new CRKAnalyticsMetadataController(std::move(metadata), std::move(json)));
}

platform::ValueMap CRKAnalyticsMetadataController::metadataWithTimeStamp(
    std::uint64_t timestamp, const std::optional<std::string>& betaToken,
    const std::optional<std::string>& adToken) {
  auto& device = platform::DeviceFacts::shared();
  auto sdk = Dazudi::sharedSDK();
  // Turns an empty text into none, so that setIfPresent drops the key instead of writing "".
  auto nonEmpty = [](std::string text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
  };
  platform::ValueMap map;
  map.set("generator", "Tally iOS SDK/0.9.1");
  map.set("links_ad_support", advertisingSupportFrameworkLinked());
  map.set("advertising_tracking_enabled", trackingForAdvertisingEnabled());
  setIfPresent(map, "advertising_id", adToken);
  setIfPresent(map, "api_key", sdk->APIKey());
  setIfPresent(map, "session_id", nonEmpty(sdk->executionIdentifier()));
  // Milliseconds become whole seconds by integer division: 1700000000999 gives 1700000000.
  map.set("started_at", static_cast<long long>(timestamp / 1000));
  setIfPresent(map, "vendor_id", nonEmpty(device.identifierForVendor()));
  setIfPresent(map, "install_id", nonEmpty(sdk->installID()));
  setIfPresent(map, "beta_tester_token", unwrapBetaToken(betaToken));
  auto machine = DZDHostGetMachineModel();
  setIfPresent(map, "model", machine);
  setIfPresent(map, "machine", machine);
  setIfPresent(map, "locale", nonEmpty(device.localeIdentifier()));
  setIfPresent(map, "os_build", DZDHostGetOSBuildVersion());
  map.set("os_version", DZDHostGetOSDisplayVersion());
  map.set("platform", "iOS");
  map.set("platform_code", 1);
  // The standard library may answer 0 here when it cannot tell the number of cores.
  map.set("cores", static_cast<long long>(std::thread::hardware_concurrency()));
  map.set("jailbroken", hostJailbroken());
  setIfPresent(map, "bundle_id", nonEmpty(DZDApplicationGetBundleIdentifier()));
  setIfPresent(map, "bundle_version", nonEmpty(DZDApplicationGetBuildVersion()));
  setIfPresent(map, "bundle_short_version", nonEmpty(DZDApplicationGetDisplayVersion()));
  setIfPresent(map, "instance_id", nonEmpty(sdk->instanceIdentifier()));
  return map;
}

std::optional<std::string> CRKAnalyticsMetadataController::unwrapBetaToken(
    const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  auto colon = token->find(':');
  // Exactly one colon is accepted: "x" has none and "2:x:y" has a second one, so both give none.
  // "2:" passes and gives an empty token rather than none.
  if (colon == std::string::npos || token->find(':', colon + 1) != std::string::npos)
    return std::nullopt;
  if (token->substr(0, colon) != "2") return std::nullopt;
  return token->substr(colon + 1);
}

bool CRKAnalyticsMetadataController::advertisingSupportFrameworkLinked() {
  return platform::DeviceFacts::shared().hasAdvertisingProvider();
}

bool CRKAnalyticsMetadataController::trackingForAdvertisingEnabled() {
  // The provider is asked for its answer only once it is known to be installed.
  return advertisingSupportFrameworkLinked() &&
         platform::DeviceFacts::shared().isAdvertisingTrackingEnabled();
}

std::optional<std::string> CRKAnalyticsMetadataController::identifierForAdvertising() {
  if (!DZDAdvertisingIdentifierReportingEnabled() || !trackingForAdvertisingEnabled())
    return std::nullopt;
  return platform::DeviceFacts::shared().advertisingIdentifier();
}

// The root applies to the path checks alone; the Info.plist key is read from the running app's
// main bundle whatever root is given.
bool CRKAnalyticsMetadataController::hostJailbroken(const std::string& root) {
  if (pathExists(root, 0) || pathExists(root, 1)) return true;
  auto bundle = platform::Bundle::mainBundle();
  if (bundle && !bundle->objectForInfoDictionaryKey("SignerIdentity").isNull()) return true;
  return pathExists(root, 2);
}
