/*
 * Resolves a class name in the shared registry, trying the prefixed form first so that it wins
 * when both exist.
 */
#include "toolbox/TBXClassLookup.h"

#include "platform/app/ClassRegistry.h"

std::optional<std::string> TBXClassFromPrefixedName(std::string_view name) {
  const auto& registry = platform::ClassRegistry::shared();
  std::string prefixed = "TBX" + std::string(name);
  if (registry.contains(prefixed)) return prefixed;
  if (registry.contains(std::string(name))) return std::string(name);
  return std::nullopt;
}
