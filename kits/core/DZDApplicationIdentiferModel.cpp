/*
 * Builds the identity model in a fixed order: the executable is mapped and its load commands
 * walked, then the collected UUIDs are hashed into the instance identifier, and the icon,
 * installation identifier and bundle identifier are filled in last. An executable that cannot be
 * opened yields null, while a missing icon just leaves that field null.
 */
#include "kits/core/DZDApplicationIdentiferModel.h"

#include "kits/core/DZDAppIconUtility.h"
#include "kits/core/DZDApplication.h"
#include "kits/core/DZDHost.h"

namespace {
constexpr const char* kCurrentExecutable = "/proc/self/exe";
}

std::shared_ptr<DZDApplicationIdentiferModel> DZDApplicationIdentiferModel::initWithInstallID(
    const std::string& installID) {
  return initWithInstallID(installID, kCurrentExecutable);
}

std::shared_ptr<DZDApplicationIdentiferModel> DZDApplicationIdentiferModel::initWithInstallID(
    const std::string& installID, const std::string& executablePath) {
  auto model = std::make_shared<DZDApplicationIdentiferModel>();
  if (!model->computeExecutableInfo(executablePath)) return nullptr;
  // Must follow computeExecutableInfo(), which fills the UUID map hashed here.
  if (!model->computeInstanceIdentifier()) return nullptr;
  model->icon_ = DZDAppIconUtility().applicationIcon();
  model->installID_ = installID;
  model->bundleIdentifier_ = DZDApplicationGetBundleIdentifier();
  return model;
}

bool DZDApplicationIdentiferModel::computeExecutableInfo(const std::string& path) {
  DZDMachOFile file;
  if (!DZDMachOFileInitWithPath(&file, path.c_str())) return false;
  DZDMachOFileEnumerateSlices(&file, [this](DZDMachOSlice slice) {
    std::string name = DZDMachOArchitectureName(&slice);
    DZDMachOEnumerateLoadCommands(
        &slice, [&](std::uint32_t command, std::uint32_t size, const void* pointer) {
          // The walk keeps each command inside the mapping; its body must fit the command.
          if (command == kDZDMachOLoadCommandUUID && size >= 24) {
            // Kept as a string per architecture name, so it outlives the mapping; a second slice
            // of the same name replaces the first. The 24 bytes are an 8-byte command header and a
            // 16-byte UUID.
            uuids_[name] = DZDUUIDHexString(DZDMachOGetUUIDBytes(pointer));
          } else if ((command == kDZDMachOLoadCommandVersionMinMacOSX ||
                      command == kDZDMachOLoadCommandVersionMinIPhoneOS) &&
                     size >= 16) {
            // One pair serves the whole file, so with several slices the last version command
            // walked wins.
            minimumSDK_ = DZDMachOGetMinimumOSVersion(pointer);
            builtSDK_ = DZDMachOGetSDKVersion(pointer);
          }
        });
  });
  DZDMachOFileDestruct(&file);
  return true;
}

bool DZDApplicationIdentiferModel::computeInstanceIdentifier() {
  // std::map keeps the architecture names in ascending order.
  std::string joined;
  for (const auto& [architecture, uuid] : uuids_) joined += uuid;
  // An executable without UUID commands still gets an identifier, the digest of zero bytes.
  instanceIdentifier_ = DZDSHA1HexDigest(joined.data(), joined.size());
  return true;
}

std::string DZDApplicationIdentiferModel::builtSDKString() const {
  return *DZDMachOVersionString(&builtSDK_);
}

std::string DZDApplicationIdentiferModel::minimumSDKString() const {
  return *DZDMachOVersionString(&minimumSDK_);
}
