/*
 * Starts the kit core for an app: with() takes the shared instance, checks the Info.plist
 * configuration, works out the list of kit classes, starts them in that order and passes their
 * versions to the settings manager for the download. One lock guards the shared instance and the
 * started flag; the instance's own mutex_ guards the kit list, configuration, key and token.
 * Neither lock is recursive, so a method lets go of its lock before calling another that takes the
 * same one.
 */
#include "kits/core/Dazudi.h"

#include <algorithm>

#include "kits/core/CRKUserDefaults.h"
#include "kits/core/DZDApplicationIdentiferModel.h"
#include "kits/core/DZDHost.h"
#include "kits/core/DZDKit.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDNetworkOperation.h"
#include "kits/core/DZDObfuscator.h"
#include "kits/core/DZDSettingsOnboardingManager.h"
#include "platform/app/Bundle.h"
#include "platform/app/ClassRegistry.h"
#include "platform/foundation/Exception.h"

namespace {

// Installations are recognised by the value stored under this key; with another key, existing ones
// would count as first installs and get a new identifier.
constexpr const char* kInstallIDKey = "vir.ezevirevadu.iuuid";
constexpr const char* kExceptionName = "DZDException";

struct Shared {
  std::mutex mutex;
  std::shared_ptr<Dazudi> sdk;
  bool started = false;
};

// The state is allocated once and not deleted, so it stays usable while other static objects are
// destroyed at exit.
Shared& shared() {
  static auto* state = new Shared();
  return *state;
}

[[noreturn]] void raise(const std::string& reason) {
  throw platform::Exception(kExceptionName, reason);
}

// Makes an instance just to see whether the name is registered in the DZDKit form; a legacy kit or
// an unrelated class gives null here.
bool isKit(const std::string& name) {
  return platform::ClassRegistry::shared().make<DZDKit>(name) != nullptr;
}

}  // namespace

std::shared_ptr<Dazudi> Dazudi::sharedSDK() {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  if (!state.sdk) {
    // init() calls weak_from_this(), which works only once a shared_ptr owns the object. The
    // instance is published after init(), so other threads don't see it half set up. init() runs
    // under this lock and must not call sharedSDK().
    std::shared_ptr<Dazudi> sdk(new Dazudi());
    sdk->init();
    state.sdk = std::move(sdk);
  }
  return state.sdk;
}

void Dazudi::resetForTesting() {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  state.sdk = nullptr;
  state.started = false;
}

void Dazudi::init() {
  auto store = CRKUserDefaults::standardUserDefaults();
  platform::Value stored = store->objectForKeyByMigratingFromNSUserDefaults(kInstallIDKey);
  // Anything but a stored string counts as a first install: a new identifier is made and saved,
  // and the next launch finds it.
  if (stored.isString()) {
    installID_ = *stored.string();
  } else {
    isFirstInstall_ = true;
    installID_ = DZDGenerateUUIDString();
    store->setString(installID_, kInstallIDKey);
    store->synchronize();
  }
  // A UUID of 36 characters loses its four dashes and becomes 32 lowercase hex digits, new for
  // each instance and not stored.
  std::string execution = DZDGenerateUUIDString();
  execution.erase(std::remove(execution.begin(), execution.end(), '-'), execution.end());
  std::transform(execution.begin(), execution.end(), execution.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  executionIdentifier_ = execution;
  model_ = DZDApplicationIdentiferModel::initWithInstallID(installID_);
  manager_ = DZDSettingsOnboardingManager::initWithApplicationIdentifierModel(model_);
  // The instance owns the manager and the manager owns this function, so a strong pointer here
  // would form a cycle and keep both alive. The token is read when asked for, so one set after the
  // start is still picked up.
  manager_->setAdvertisingTokenSource([weak = weak_from_this()]() -> std::optional<std::string> {
    auto sdk = weak.lock();
    return sdk ? sdk->advertisingToken() : std::nullopt;
  });
}

std::shared_ptr<Dazudi> Dazudi::with(const std::vector<KitArgument>& kits) {
  auto sdk = sharedSDK();
  {
    auto& state = shared();
    // The lock covers just the flag, because the kits started below may call sharedSDK(), which
    // takes the same mutex. The flag is set before the work, so a second caller can return while
    // the kits are still starting.
    std::lock_guard lock(state.mutex);
    if (state.started) return sdk;
    state.started = true;
  }
  // Reading the key also validates the Info.plist dictionary, so a configuration error throws
  // before any kit starts.
  if (!sdk->APIKey()) return sdk;
  auto classes = convertToKitClassesIfNeeded(kits);
  validateDZDKitConformance(classes);
  classes = kitClassesByAddingVovoziIfFound(std::move(classes));
  classes = kitClassesByAddingTallyIfFound(std::move(classes));
  // The list must be stored before onboarding, which reads it back to collect the kit versions.
  sdk->setKitClasses(classes);
  for (const std::string& kit : classes) initializeKit(kit);
  sdk->onboardAppAndDownloadSettings();
  return sdk;
}

void Dazudi::initializeKit(const std::string& kitClass) {
  auto& registry = platform::ClassRegistry::shared();
  // The newer form is tried first. A DZDKit that does not respond to the initializer is left alone
  // and not tried as a legacy kit.
  if (auto kit = registry.make<DZDKit>(kitClass)) {
    if (kit->respondsToInitializeIfNeeded()) kit->initializeIfNeeded();
    return;
  }
  if (auto legacy = registry.make<DZDLegacyKit>(kitClass)) legacy->start();
}

std::vector<std::string> Dazudi::convertToKitClassesIfNeeded(const std::vector<KitArgument>& kits) {
  std::vector<std::string> classes;
  for (const KitArgument& kit : kits) classes.push_back(kit.className());
  return classes;
}

// Runs over the whole list before the first kit starts, so one invalid name stops them all. Legacy
// kits pass with a logged request to upgrade.
void Dazudi::validateDZDKitConformance(const std::vector<std::string>& kitClasses) {
  for (const std::string& name : kitClasses) {
    if (isKit(name)) continue;
    if (platform::ClassRegistry::shared().make<DZDLegacyKit>(name)) {
      DZDLogProblem("[Dazudi] Please upgrade to the latest version of \"" + name + "\"");
      continue;
    }
    raise("[Dazudi] It appears that \"" + name +
          "\" is not a valid Dazudi Kit. Please make sure you only pass Dazudi Kits to [Dazudi "
          "with:].");
  }
}

std::vector<std::string> Dazudi::kitClassesByAddingVovoziIfFound(
    std::vector<std::string> kitClasses) {
  const std::string name = "Vovozi";
  if (platform::ClassRegistry::shared().contains(name) &&
      std::find(kitClasses.begin(), kitClasses.end(), name) == kitClasses.end()) {
    kitClasses.push_back(name);
  }
  return kitClasses;
}

std::vector<std::string> Dazudi::kitClassesByAddingTallyIfFound(
    std::vector<std::string> kitClasses) {
  auto& registry = platform::ClassRegistry::shared();
  auto has = [&](const char* name) {
    return std::find(kitClasses.begin(), kitClasses.end(), name) != kitClasses.end();
  };
  // Tally follows Vovudivirez: {"Vovudivirez"} becomes {"Vovudivirez", "Tally"}, while a list that
  // already has Tally or lacks Vovudivirez stays as it is.
  if (registry.contains("Vovudivirez") && registry.contains("Tally") && has("Vovudivirez") &&
      isKit("Tally") && !has("Tally")) {
    kitClasses.push_back("Tally");
  }
  return kitClasses;
}

std::optional<platform::ValueMap> Dazudi::configurationDictionaryForKitClass(
    const std::string& kitClass) {
  platform::ValueMap config = sharedSDK()->dazudiConfig();
  const platform::Value* kits = config.find("Kits");
  if (!kits || !kits->isList()) return std::nullopt;
  for (const platform::Value& entry : *kits->asList()) {
    // The first entry with this name decides; later ones are not looked at.
    if (entry["KitName"] != platform::Value(kitClass)) continue;
    platform::ValueMap result;
    if (const platform::Data* packed = entry["ObfuscatedKitInfo"].data()) {
      result = DZDObfuscator::dictionaryWithObfuscatedData(*packed);
    }
    if (const platform::ValueMap* plain = entry["KitInfo"].asMap()) {
      // The plain values are written second, so they replace unpacked ones with the same key.
      for (const auto& [key, value] : *plain) result.set(key, value);
    }
    return result;
  }
  return std::nullopt;
}

std::optional<platform::Value> Dazudi::settings() {
  if (!manager_) return std::nullopt;
  return manager_->settingsModel()->settingsDictionary();
}

std::string Dazudi::instanceIdentifier() const {
  return model_ ? model_->instanceIdentifier() : std::string();
}

std::map<std::string, std::string> Dazudi::kitVersionsByKitBundleIdentifier() const {
  std::map<std::string, std::string> versions;
  auto& registry = platform::ClassRegistry::shared();
  for (const std::string& name : kitClasses()) {
    if (auto kit = registry.make<DZDKit>(name)) {
      versions[kit->bundleIdentifier()] = kit->kitDisplayVersion();
    } else if (auto legacy = registry.make<DZDLegacyKit>(name)) {
      versions[legacy->bundleIdentifier()] = legacy->version();
    }
  }
  // Set last, so the core's own version stands even if a kit reports the same bundle identifier.
  versions[kDZDKitBundleIdentifier] = kDZDKitDisplayVersion;
  if (debug()) {
    std::string text;
    for (const auto& [id, version] : versions)
      text += (text.empty() ? "" : ", ") + id + " = " + version;
    DZDLogDebug("[Dazudi] Initialized with kit versions: {" + text + "}");
  }
  return versions;
}

void Dazudi::onboardAppAndDownloadSettings() {
  if (!manager_) return;
  manager_->beginSettingsAndOnboardingOperationsWithAPIKey(APIKey().value_or(""),
                                                           kitVersionsByKitBundleIdentifier());
}

bool Dazudi::debug() const { return DZDDebugEnabled(); }

void Dazudi::setDebug(bool debug) { DZDSetDebugEnabled(debug); }

std::vector<std::string> Dazudi::kitClasses() const {
  std::lock_guard lock(mutex_);
  return kitClasses_;
}

void Dazudi::setKitClasses(std::vector<std::string> kitClasses) {
  std::lock_guard lock(mutex_);
  kitClasses_ = std::move(kitClasses);
}

platform::ValueMap Dazudi::dazudiConfig() {
  {
    std::lock_guard lock(mutex_);
    if (config_) return *config_;
  }
  // Read outside the lock, since validation can throw or log. Two threads may both get here on
  // first use; each stores what it read.
  platform::ValueMap config =
      validDazudiConfigFromInfoPlist(platform::Bundle::mainBundle()->infoDictionary());
  std::lock_guard lock(mutex_);
  config_ = config;
  return config;
}

platform::ValueMap Dazudi::validDazudiConfigFromInfoPlist(const platform::Value& info) {
  if (!info.isMap() || info.asMap()->empty()) raise("[Dazudi] Cannot find Info.plist.");
  const platform::Value& config = info["Dazudi"];
  if (!config.isMap()) {
    raise("[Dazudi] Value of Info.plist key \"Dazudi\" must be a NSDictionary.");
  }
  // A wrong "Kits" value is only logged; the kits then have no configuration entry, but the start
  // goes on. A missing key below throws.
  if (!config["Kits"].isList()) {
    DZDLogProblem("[Dazudi] [Dazudi] Value of Info.plist[Dazudi][Kits] should be a NSArray.");
  }
  if (!config["APIKey"].isString()) {
    raise("[Dazudi] Value of Info.plist[Dazudi][APIKey] must contain your Dazudi API Key.");
  }
  return *config.asMap();
}

std::optional<std::string> Dazudi::APIKey() {
  {
    std::lock_guard lock(mutex_);
    if (APIKey_) return APIKey_;
  }
  // dazudiConfig() takes mutex_ itself, so the lock above has to be released by now.
  platform::ValueMap config = dazudiConfig();
  const platform::Value* key = config.find("APIKey");
  if (!key || !key->isString()) {
    DZDLogProblem(
        "[Dazudi] Dazudi API Key is nil! Dazudi won't work unless there is a valid API Key setup "
        "in Info.plist");
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  APIKey_ = *key->string();
  return APIKey_;
}

void Dazudi::setAPIKey(std::optional<std::string> key) {
  std::lock_guard lock(mutex_);
  // Setting none makes the next APIKey() call read the key from the configuration again.
  APIKey_ = std::move(key);
}

std::optional<std::string> Dazudi::advertisingToken() const {
  std::lock_guard lock(mutex_);
  return advertisingToken_;
}

void Dazudi::setAdvertisingToken(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  advertisingToken_ = std::move(token);
}
