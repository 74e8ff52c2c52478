/*
 * Passes the editor's screen views, events and ringtone results unchanged to the static
 * ZVAppTracker calls.
 */
#include "app/editor/screen/ZVAppEditorTracking.h"

#include "app/tracking/ZVAppTracker.h"

void ZVAppEditorTracking::sendScreenView(const std::string& name) {
  ZVAppTracker::sendScreenView(name);
}

void ZVAppEditorTracking::sendEvent(const std::string& category, const std::string& action,
                                    const std::optional<std::string>& label) {
  ZVAppTracker::sendEvent(category, action, label);
}

void ZVAppEditorTracking::trackSuccessRingtoneCreation() {
  ZVAppTracker::trackSuccessRingtoneCreation();
}

void ZVAppEditorTracking::trackFailedRingtoneCreation() {
  ZVAppTracker::trackFailedRingtoneCreation();
}

// Makes a new object on each call; this class adds no fields of its own, so nothing carries over.
void ZVAppEditorTracking::install() {
  EditorTracking::setCurrent(std::make_shared<ZVAppEditorTracking>());
}
