/*
 * Fills the shared scene registry with factories keyed by scene identifier, so that a screen is
 * made when it is asked for, not at registration. The reset form has two entries: the bare
 * controller and one wrapped in a navigation controller.
 */
#include "app/screens/account/AccountScenes.h"

#include "app/screens/account/ZVLoginEmailViewController.h"
#include "app/screens/account/ZVLoginViewController.h"
#include "app/screens/account/ZVResetPasswordViewController.h"
#include "app/screens/account/ZVServerChoosingViewController.h"
#include "app/screens/account/ZVSignUpEmailViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"

namespace {
template <class Controller>
void registerScene(const char* identifier) {
  platform::ui::SceneRegistry::shared().registerScene(
      identifier, [] { return std::make_shared<Controller>(); });
}
}  // namespace

void registerAccountScenes() {
  registerScene<ZVLoginViewController>(ZVLoginViewController::kSceneIdentifier);
  registerScene<ZVLoginEmailViewController>(ZVLoginEmailViewController::kSceneIdentifier);
  registerScene<ZVSignUpEmailViewController>(ZVSignUpEmailViewController::kSceneIdentifier);
  registerScene<ZVResetPasswordViewController>(ZVResetPasswordViewController::kSceneIdentifier);
  registerScene<ZVServerChoosingViewController>(ZVServerChoosingViewController::kSceneIdentifier);
  platform::ui::SceneRegistry::shared().registerScene(
      ZVLoginEmailViewController::kResetPasswordSceneIdentifier, [] {
        // The inner scene is looked up when this one is opened, so the order of registration does
        // not matter, but the bare reset form must still be registered by then.
        return std::make_shared<platform::ui::NavigationController>(
            platform::ui::SceneRegistry::shared().instantiate(
                ZVResetPasswordViewController::kSceneIdentifier));
      });
}
