#pragma once

// Registers the ringtone screens with the app's storyboard under their class names
// ("MyRingtonesViewController", "ZVPopularTableViewController", "ZVSearchTableViewController",
// "ZVRingtoneCollectionTableViewController", "ZVCollectionRingtonesTableViewController",
// "ZVSelectedRingtoneViewController").
void registerRingtoneScenes();
