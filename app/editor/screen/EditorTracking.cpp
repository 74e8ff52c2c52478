/*
 * Keeps one tracking object for the whole process behind a mutex, starting with a base instance
 * that does nothing. Callers get their own shared pointer, so a replacement does not destroy an
 * object still in use.
 */
#include "app/editor/screen/EditorTracking.h"

#include <mutex>

namespace {

std::mutex& lock() {
  // Guards the current tracking.
  static std::mutex m;
  return m;
}

std::shared_ptr<EditorTracking>& slot() {
  static std::shared_ptr<EditorTracking> current = std::make_shared<EditorTracking>();
  return current;
}

}  // namespace

std::shared_ptr<EditorTracking> EditorTracking::current() {
  std::lock_guard<std::mutex> guard(lock());
  return slot();
}

void EditorTracking::setCurrent(std::shared_ptr<EditorTracking> tracking) {
  std::lock_guard<std::mutex> guard(lock());
  slot() = tracking ? std::move(tracking) : std::make_shared<EditorTracking>();
}
