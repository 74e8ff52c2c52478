#pragma once

// Connects the app's ads at launch: registers the network's custom events and native adapter
// and the ad cells by class name with platform::ClassRegistry, where the mediation framework
// finds them, and installs the screens' ad hooks (the my-ringtones interstitial over the
// framework, the wallpaper grids' and the ringtone screens' ad set-ups). Calling it again
// changes nothing. Main thread.
class ZVAppAds {
 public:
  static void install();
};
