#pragma once

#include <optional>
#include <string>

// The class operations of a kit the kit core starts. A kit registers them under its class name
// in the ClassRegistry (`ClassRegistry::shared().add<DZDKit>("Tally", ...)`) from an explicit
// registerClass() of its own.
class DZDKit {
 public:
  virtual ~DZDKit() = default;
  virtual std::string bundleIdentifier() const = 0;
  virtual std::string kitDisplayVersion() const = 0;
  virtual std::optional<std::string> kitBuildVersion() const { return std::nullopt; }
  // Whether initializeIfNeeded() does anything.
  virtual bool respondsToInitializeIfNeeded() const { return false; }
  virtual void initializeIfNeeded() {}
};

// The older form of a kit: its class's shared instance, registered under the class name as a
// DZDLegacyKit factory that answers that instance.
class DZDLegacyKit {
 public:
  virtual ~DZDLegacyKit() = default;
  virtual void start() = 0;
  virtual std::string bundleIdentifier() const = 0;
  virtual std::string version() const = 0;
};
