/*
 * Fills the shared scene registry with factories for the instructions and the two legal texts,
 * then installs the keyboard pop. A factory builds a new controller each time it runs.
 */
#include "app/widgets/WidgetScenes.h"

#include "app/widgets/InstructionsViewController.h"
#include "app/widgets/ZVKeyboardPop.h"
#include "app/widgets/ZVTermsAndPrivacyViewController.h"
#include "platform/ui/SceneRegistry.h"

void registerWidgetScenes() {
  auto& scenes = platform::ui::SceneRegistry::shared();
  scenes.registerScene(InstructionsViewController::kSceneIdentifier,
                       [] { return std::make_shared<InstructionsViewController>(); });
  using Terms = ZVTermsAndPrivacyViewController;
  // Both legal scenes use one class; only the document given to the constructor differs.
  scenes.registerScene(Terms::kTermsOfUseScene,
                       [] { return std::make_shared<Terms>(Terms::Document::TermsOfUse); });
  scenes.registerScene(Terms::kPrivacyPolicyScene,
                       [] { return std::make_shared<Terms>(Terms::Document::PrivacyPolicy); });
  ZVKeyboardPop::install();
}
