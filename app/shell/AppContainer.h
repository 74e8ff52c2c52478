#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CustomMacroHandler;

// The tag-manager container as the app uses it: its function-call macros are answered by the
// app's handler, and its remote settings are read as strings. Any thread may call.
class AppContainer {
 public:
  virtual ~AppContainer() = default;
  virtual void registerFunctionCallMacroHandler(std::shared_ptr<CustomMacroHandler> handler,
                                                const std::string& macroName) = 0;
  // The evaluated value of the key's macro as text; empty when the key is missing or the
  // container is closed.
  virtual std::string stringForKey(const std::string& key) = 0;
  virtual std::string containerId() const = 0;
  // The version of the resource in use; nothing before one is loaded.
  virtual std::optional<std::string> version() const { return std::nullopt; }
  // The version and the keys' values (as stringForKey), all from the one resource in use when
  // it is called.
  struct Snapshot {
    std::optional<std::string> version;
    std::vector<std::string> strings;
  };
  virtual Snapshot snapshot(const std::vector<std::string>& keys) {
    Snapshot taken{version(), {}};
    for (const auto& key : keys) taken.strings.push_back(stringForKey(key));
    return taken;
  }
  // Whether a load that may bring a newer resource is under way (the saved copy's, or a fetch due
  // now); false once it has ended, whether installed, refused or failed.
  virtual bool isRefreshing() const { return false; }
};

// Called once with the opened container, on the tag manager's own thread.
using ContainerAvailableHandler = std::function<void(std::shared_ptr<AppContainer>)>;

// The boolean value of a setting's text as the platform's strings read it: after leading white
// space and an optional sign and zeros, "Y", "y", "T", "t" or a digit 1 to 9 is true; anything
// else (the empty text of a missing key included) is false.
bool containerBooleanValue(const std::string& text);
