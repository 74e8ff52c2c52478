/*
 * Connects scene identifiers to the ringtone view controllers. Each controller class supplies its
 * own identifier, and a small template turns the class into a factory for the shared scene
 * registry. Registration has to run before a scene is looked up there by its identifier.
 */
#include "app/screens/ringtones/RingtoneScenes.h"

#include "app/screens/ringtones/MyRingtonesViewController.h"
#include "app/screens/ringtones/ZVCollectionRingtonesTableViewController.h"
#include "app/screens/ringtones/ZVPopularTableViewController.h"
#include "app/screens/ringtones/ZVRingtoneCollectionTableViewController.h"
#include "app/screens/ringtones/ZVSearchTableViewController.h"
#include "app/screens/ringtones/ZVSelectedRingtoneViewController.h"
#include "platform/ui/SceneRegistry.h"

namespace {
// T must be default-constructible; the factory captures nothing and makes a new controller at each
// call.
template <class T>
void add(const char* identifier) {
  platform::ui::SceneRegistry::shared().registerScene(identifier,
                                                      [] { return std::make_shared<T>(); });
}
}  // namespace

void registerRingtoneScenes() {
  add<MyRingtonesViewController>(MyRingtonesViewController::kSceneIdentifier);
  add<ZVPopularTableViewController>(ZVPopularTableViewController::kSceneIdentifier);
  add<ZVSearchTableViewController>(ZVSearchTableViewController::kSceneIdentifier);
  add<ZVRingtoneCollectionTableViewController>(
      ZVRingtoneCollectionTableViewController::kSceneIdentifier);
  add<ZVCollectionRingtonesTableViewController>(
      ZVCollectionRingtonesTableViewController::kSceneIdentifier);
  add<ZVSelectedRingtoneViewController>(ZVSelectedRingtoneViewController::kSceneIdentifier);
}
