#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/foundation/Value.h"

class DZDApplicationIdentiferModel;
class DZDSettingsOnboardingManager;

// Something the app hands to Dazudi::with: a kit object answers the name of its class.
class DZDKitObject {
 public:
  virtual ~DZDKitObject() = default;
  virtual std::string kitClassName() const = 0;
};

// The kit core's entry: the app calls with() once at launch. It reads the Info.plist "Dazudi"
// dictionary, starts the kits (those given, then "Tally" after "Vovudivirez"), then downloads the
// settings and registers the build in the background (DZDSettingsOnboardingManager). Kits are
// classes known by name in the ClassRegistry (DZDKit, or the older DZDLegacyKit form).
// Configuration errors throw a platform::Exception named "DZDException".
class Dazudi : public std::enable_shared_from_this<Dazudi> {
 public:
  // A kit given by class name or as an object of its class.
  struct KitArgument {
    KitArgument(std::string className) : className_(std::move(className)) {}
    KitArgument(const char* className) : className_(className) {}
    template <class Kit>
    requires std::is_base_of_v<DZDKitObject, Kit> KitArgument(const std::shared_ptr<Kit>& object)
        : className_(object->kitClassName()) {}
    const std::string& className() const { return className_; }

   private:
    std::string className_;
  };

  // Only the first call in a process does work; every call answers sharedSDK().
  static std::shared_ptr<Dazudi> with(const std::vector<KitArgument>& kits);
  // Made on first use: reads (or makes) the installation identifier and the build's identity.
  static std::shared_ptr<Dazudi> sharedSDK();
  // Forgets the shared instance and lets with() run again (tests of the start).
  static void resetForTesting();

  static void initializeKit(const std::string& kitClass);
  static std::vector<std::string> convertToKitClassesIfNeeded(const std::vector<KitArgument>& kits);
  static void validateDZDKitConformance(const std::vector<std::string>& kitClasses);
  static std::vector<std::string> kitClassesByAddingVovoziIfFound(
      std::vector<std::string> kitClasses);
  static std::vector<std::string> kitClassesByAddingTallyIfFound(
      std::vector<std::string> kitClasses);
  // The kit's entry in "Kits": its "ObfuscatedKitInfo" with its "KitInfo" set over it; none
  // without an entry.
  static std::optional<platform::ValueMap> configurationDictionaryForKitClass(
      const std::string& kitClass);
  std::optional<platform::ValueMap> configurationDictionaryForKit(const DZDKitObject& kit) {
    return configurationDictionaryForKitClass(kit.kitClassName());
  }

  // The saved settings document; none before one was ever saved.
  std::optional<platform::Value> settings();
  std::string instanceIdentifier() const;
  std::map<std::string, std::string> kitVersionsByKitBundleIdentifier() const;
  void onboardAppAndDownloadSettings();

  bool debug() const;
  void setDebug(bool debug);
  bool isFirstInstall() const { return isFirstInstall_; }
  std::vector<std::string> kitClasses() const;
  void setKitClasses(std::vector<std::string> kitClasses);
  // The validated "Dazudi" dictionary, read once.
  platform::ValueMap dazudiConfig();
  const std::shared_ptr<DZDSettingsOnboardingManager>& settingsAndOnboardingManager() const {
    return manager_;
  }
  const std::shared_ptr<DZDApplicationIdentiferModel>& applicationIdentifierModel() const {
    return model_;
  }
  // Set explicitly or read from the "Dazudi" dictionary; none (logged) without one.
  std::optional<std::string> APIKey();
  void setAPIKey(std::optional<std::string> key);
  const std::string& installID() const { return installID_; }
  const std::string& executionIdentifier() const { return executionIdentifier_; }
  std::optional<std::string> advertisingToken() const;
  void setAdvertisingToken(std::optional<std::string> token);

  static platform::ValueMap validDazudiConfigFromInfoPlist(const platform::Value& info);

 private:
  Dazudi() = default;
  void init();

  bool isFirstInstall_ = false;
  std::string installID_;
  std::string executionIdentifier_;
  std::shared_ptr<DZDApplicationIdentiferModel> model_;
  std::shared_ptr<DZDSettingsOnboardingManager> manager_;
  // Guards the fields below.
  mutable std::mutex mutex_;
  std::vector<std::string> kitClasses_;
  std::optional<platform::ValueMap> config_;
  std::optional<std::string> APIKey_;
  std::optional<std::string> advertisingToken_;
};
