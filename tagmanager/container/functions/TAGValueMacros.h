#pragma once

// The macros that answer facts about the app, the device and the moment. Each reads the platform
// when it is evaluated; none keeps state beyond what it was made with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tagmanager/container/functions/TAGMacro.h"

class TAGRuntime;

// "_ai": the main bundle's identifier.
class TAGAppId final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_ai";
  TAGAppId() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_an": "CFBundleName", else "CFBundleIdentifier", of the main bundle's info dictionary.
class TAGAppName final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_an";
  TAGAppName() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_av": "CFBundleShortVersionString" of the main bundle.
class TAGAppVersion final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_av";
  TAGAppVersion() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_c": the "value" argument as it was handed in.
class TAGConstantMacro final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_c";
  static constexpr const char* kValueKey = "value";
  TAGConstantMacro() : TAGMacro(kFunctionId, {kValueKey}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_ctv": the version of the resource the engine was made for.
class TAGContainerVersionMacro final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_ctv";
  explicit TAGContainerVersionMacro(std::string version)
      : TAGMacro(kFunctionId, {}, true), version_(std::move(version)) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
  const std::string& version() const { return version_; }

 private:
  const std::string version_;
};

// "_dn": the device model ("iPhone").
class TAGDeviceName final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_dn";
  TAGDeviceName() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_e": the event whose tags the engine is running; the default value outside such a run or
// once the engine (held weakly: it owns the macro) is gone.
class TAGEventMacro final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_e";
  explicit TAGEventMacro(std::weak_ptr<TAGRuntime> runtime)
      : TAGMacro(kFunctionId, {}, false), runtime_(std::move(runtime)) {}
  // The event does not change while one tag run lasts.
  bool isRepeatableWithinPass() const override { return true; }
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;

 private:
  const std::weak_ptr<TAGRuntime> runtime_;
};

// "_tmv": the tag-manager version.
class TAGManagerVersionMacro final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_tmv";
  static constexpr const char* kVersion = "3.12";
  TAGManagerVersionMacro() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_l": the first preferred language in lower case.
class TAGLanguage final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_l";
  TAGLanguage() : TAGMacro(kFunctionId, {}, false) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_ov": the operating system's version.
class TAGOsVersion final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_ov";
  TAGOsVersion() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_p": the platform's name.
class TAGPlatform final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_p";
  static constexpr const char* kPlatformName = "iOS";
  TAGPlatform() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_rs": the main screen's size in pixels, "<width>x<height>".
class TAGResolution final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_rs";
  TAGResolution() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_rv": the runtime version number (the container loader sends the same number).
class TAGRuntimeVersion final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_rv";
  static constexpr std::uint32_t versionNumber() { return 92886563; }
  TAGRuntimeVersion() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_sv": the operating system's version, as "_ov".
class TAGSdkVersion final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_sv";
  TAGSdkVersion() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};

// "_t": the Clock's time in milliseconds since 1970, as an integer.
class TAGTime final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_t";
  TAGTime() : TAGMacro(kFunctionId, {}, false) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};
