#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kits/core/DZDIcon.h"
#include "kits/core/DZDMachO.h"

// The identity of the app build: its executable's slices and their UUIDs, the SDK versions, an
// instance identifier derived from the UUIDs (the same for the build on every device), the
// installation identifier and the icon. Immutable once made.
class DZDApplicationIdentiferModel {
 public:
  // From the running executable; null when it cannot be mapped.
  static std::shared_ptr<DZDApplicationIdentiferModel> initWithInstallID(
      const std::string& installID);
  // From the executable file at the path (tests read fixtures).
  static std::shared_ptr<DZDApplicationIdentiferModel> initWithInstallID(
      const std::string& installID, const std::string& executablePath);

  const std::map<std::string, std::string>& architectureUUIDMap() const { return uuids_; }
  const std::string& installID() const { return installID_; }
  const std::shared_ptr<DZDIcon>& icon() const { return icon_; }
  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  const std::string& instanceIdentifier() const { return instanceIdentifier_; }
  DZDMachOVersion builtSDK() const { return builtSDK_; }
  DZDMachOVersion minimumSDK() const { return minimumSDK_; }
  std::string builtSDKString() const;
  std::string minimumSDKString() const;

  // Fills the slices and versions from a mapped executable.
  bool computeExecutableInfo(const std::string& path);
  bool computeInstanceIdentifier();

 private:
  std::map<std::string, std::string> uuids_;
  std::string installID_;
  std::shared_ptr<DZDIcon> icon_;
  std::string bundleIdentifier_;
  std::string instanceIdentifier_;
  DZDMachOVersion builtSDK_;
  DZDMachOVersion minimumSDK_;
};
