#pragma once

#include <memory>
#include <optional>
#include <string>

// What the editor reports of its use: hits on the default analytics tracker and the app
// tracker's ringtone-creation calls. Usage tracking and the analytics tracker sit above the
// editor, so the app installs an implementation that forwards to them at launch; until then
// every call does nothing. Tests install a recording one. Main thread.
class EditorTracking {
 public:
  virtual ~EditorTracking() = default;

  // A screen hit: the screen-name field "&cd" set to name, a screen view sent, "&cd" cleared.
  virtual void sendScreenView(const std::string& name) {}
  // An event hit without value.
  virtual void sendEvent(const std::string& category, const std::string& action,
                         const std::optional<std::string>& label) {}
  virtual void trackSuccessRingtoneCreation() {}
  virtual void trackFailedRingtoneCreation() {}

  // Never null.
  static std::shared_ptr<EditorTracking> current();
  // nullptr restores the one that does nothing.
  static void setCurrent(std::shared_ptr<EditorTracking> tracking);
};
