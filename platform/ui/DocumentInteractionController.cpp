/*
 * Offers a local file to the apps that claim its type and records where it was sent. Presenting
 * fills the menu from a process-wide table; choosing checks the pick against that menu, appends a
 * hand-off and then dismisses. The table and the record share one mutex, while the menu state
 * belongs to the controller and is used without a lock.
 */
#include "platform/ui/DocumentInteractionController.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/Log.h"

namespace platform::ui {

namespace {

struct Machine {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> applications;
  std::vector<DocumentInteractionController::Handoff> handoffs;
};

Machine& machine() {
  // Built on first use, which C++ makes thread-safe.
  static Machine m;
  return m;
}

}  // namespace

std::shared_ptr<DocumentInteractionController>
DocumentInteractionController::interactionControllerWithURL(URL fileURL) {
  return std::make_shared<DocumentInteractionController>(std::move(fileURL));
}

DocumentInteractionController::DocumentInteractionController(URL fileURL)
    : url_(std::move(fileURL)) {}

std::string DocumentInteractionController::name() const { return url_.lastPathComponent(); }

bool DocumentInteractionController::presentOpenInMenuFromRect(const Rect&, View&, bool) {
  menu_.clear();
  if (url_.isFileURL()) {
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    // Map order gives the sorted list; a type must match the claimed string exactly.
    for (const auto& [application, types] : m.applications) {
      if (std::find(types.begin(), types.end(), uti_) != types.end()) menu_.push_back(application);
    }
  }
  menuShown_ = !menu_.empty();
  return menuShown_;
}

void DocumentInteractionController::dismissMenu(bool) {
  if (!menuShown_) return;
  // State is cleared before the callback, so a delegate that calls dismissMenu again returns at
  // the check above.
  menuShown_ = false;
  menu_.clear();
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->didDismissOpenInMenu(*this);
}

bool DocumentInteractionController::chooseApplication(const std::string& bundleIdentifier) {
  if (!menuShown_ || std::find(menu_.begin(), menu_.end(), bundleIdentifier) == menu_.end()) {
    return false;
  }
  // Keeps the controller alive if a callback drops its last owner; a shared_ptr must already hold
  // it, or this throws.
  auto keep = shared_from_this();
  auto d = delegate_.lock();
  if (d) d->willBeginSendingToApplication(*this, bundleIdentifier);
  {
    // The lock ends with this block, so didEndSendingToApplication can call handoffs() without
    // deadlocking.
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    m.handoffs.push_back({url_, uti_, annotation_, bundleIdentifier});
  }
  Log::info("handed " + name() + " to " + bundleIdentifier);
  if (d) d->didEndSendingToApplication(*this, bundleIdentifier);
  dismissMenu(true);
  return true;
}

void DocumentInteractionController::setDocumentApplications(
    std::map<std::string, std::vector<std::string>> apps) {
  auto& m = machine();
  std::lock_guard lock(m.mutex);
  m.applications = std::move(apps);
}

std::vector<DocumentInteractionController::Handoff> DocumentInteractionController::handoffs() {
  auto& m = machine();
  std::lock_guard lock(m.mutex);
  return m.handoffs;
}

void DocumentInteractionController::clearHandoffs() {
  auto& m = machine();
  std::lock_guard lock(m.mutex);
  m.handoffs.clear();
}

}  // namespace platform::ui
