/*
 * Picks the bundles that configuration is read from and looks up resources, URL schemes and
 * identifiers in them. Schemes and identifiers are collected through relevantBundles(), so a
 * bundle added there widens both lists, in bundle order. The resource search uses the list its
 * caller passes and stops at the first hit.
 */
#include "analytics/CFGBundleUtil.h"

std::vector<std::shared_ptr<platform::Bundle>> CFGBundleUtil::relevantBundles() {
  return {platform::Bundle::mainBundle()};
}

std::optional<std::string> CFGBundleUtil::configurationDictionaryPathWithResourceName(
    const std::string& name, const std::string& type,
    const std::vector<std::shared_ptr<platform::Bundle>>& bundles) {
  for (const auto& bundle : bundles) {
    if (auto path = bundle->pathForResource(name, type)) return path;
  }
  return std::nullopt;
}

std::vector<std::string> CFGBundleUtil::relevantURLSchemes() {
  std::vector<std::string> schemes;
  for (const auto& bundle : relevantBundles()) {
    for (auto& scheme : bundle->urlSchemes()) schemes.push_back(std::move(scheme));
  }
  return schemes;
}

std::vector<std::string> CFGBundleUtil::relevantBundleIdentifiers() {
  std::vector<std::string> identifiers;
  for (const auto& bundle : relevantBundles()) identifiers.push_back(bundle->bundleIdentifier());
  return identifiers;
}
