#pragma once

// Registers the GIF screen in the app's storyboard (platform::ui::SceneRegistry):
// "ZVGiffRingtoneViewController". The app shell calls it at launch.
void registerGifScenes();
