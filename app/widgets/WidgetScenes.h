#pragma once

// Registers the shared screens in the app's storyboard (platform::ui::SceneRegistry):
// "InstructionsViewController", "TermsOfUse" and "PrivacyPolicy"; also installs the keyboard pop
// (ZVKeyboardPop) for every controller. The app shell calls it at launch.
void registerWidgetScenes();
