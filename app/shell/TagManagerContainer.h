#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/AppContainer.h"

class TAGContainer;

// The app's container on the tag manager: opened through the container opener (preferring a
// fresh copy, the opener's default time-out), its macros answered by the app's handler.
class TagManagerContainer : public AppContainer {
 public:
  explicit TagManagerContainer(std::shared_ptr<TAGContainer> container);

  // Opens the container with the shared tag manager; `available` hears it once, on the tag
  // manager's thread.
  static void open(const std::string& containerId, ContainerAvailableHandler available);
  // Closes the containers this run opened (each finishing its saves first) and lets go of the
  // shared tag manager, so the next run in the process starts over on its own app home.
  // `timeRanOut`: the command ends at its deadline, which is what the work it stops logs.
  // `keepWaiting`, when given, bounds the wait for the data layer's lasting values to reach the
  // disk (TAGManager::finishPendingSaves).
  static void closeAll(bool timeRanOut = false, const std::function<bool()>& keepWaiting = nullptr);

  void registerFunctionCallMacroHandler(std::shared_ptr<CustomMacroHandler> handler,
                                        const std::string& macroName) override;
  std::string stringForKey(const std::string& key) override;
  std::string containerId() const override;
  std::optional<std::string> version() const override;
  Snapshot snapshot(const std::vector<std::string>& keys) override;
  bool isRefreshing() const override;

 private:
  std::shared_ptr<TAGContainer> container_;
};
