#pragma once

#include <memory>
#include <string>

// The app's version numbers for request headers, read once from the main bundle.
class ARSessionManager {
 public:
  static std::shared_ptr<ARSessionManager> shared();
  ARSessionManager();

  const std::string& appVersion() const { return appVersion_; }  // "CFBundleShortVersionString"
  const std::string& build() const { return build_; }            // "CFBundleVersion"

 private:
  std::string appVersion_;
  std::string build_;
};
