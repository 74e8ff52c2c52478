#pragma once

#include "app/editor/screen/EditorTracking.h"

// The editor's tracking as the app has it: forwarded to ZVAppTracker. install() makes it the
// current one.
class ZVAppEditorTracking : public EditorTracking {
 public:
  void sendScreenView(const std::string& name) override;
  void sendEvent(const std::string& category, const std::string& action,
                 const std::optional<std::string>& label) override;
  void trackSuccessRingtoneCreation() override;
  void trackFailedRingtoneCreation() override;

  static void install();
};
