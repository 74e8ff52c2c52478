#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/Bundle.h"

// The bundles the configuration context reads: the app's main bundle (the kits are linked into
// the executable, so their own bundle is the same one).
class CFGBundleUtil {
 public:
  static std::vector<std::shared_ptr<platform::Bundle>> relevantBundles();
  // The first bundle's path of "<name>.<type>", or nothing.
  static std::optional<std::string> configurationDictionaryPathWithResourceName(
      const std::string& name, const std::string& type,
      const std::vector<std::shared_ptr<platform::Bundle>>& bundles);
  static std::vector<std::string> relevantURLSchemes();
  static std::vector<std::string> relevantBundleIdentifiers();
};
