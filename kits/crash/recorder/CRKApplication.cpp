#include "kits/crash/recorder/CRKApplication.h"

#include "kits/crash/recorder/CRKFile.h"
#include "platform/app/Bundle.h"

std::optional<std::string> CRKApplicationExtensionPointIdentifier() {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  const platform::Value& extension = bundle->objectForInfoDictionaryKey("NSExtension");
  if (extension.isNull()) return std::nullopt;
  if (!extension.isMap()) {
    CRKSDKLog("%s: Error: NSExtension Info.plist entry is mal-formed\n", __func__);
    return std::nullopt;
  }
  const std::string* identifier = extension["NSExtensionPointIdentifier"].string();
  if (identifier == nullptr) {
    CRKSDKLog("%s: Error: NSExtensionPointIdentifier Info.plist entry is mal-formed\n", __func__);
    return std::nullopt;
  }
  return *identifier;
}

bool CRKApplicationIsExtension() { return CRKApplicationExtensionPointIdentifier().has_value(); }
