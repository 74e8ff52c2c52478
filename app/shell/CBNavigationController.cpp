#include "app/shell/CBNavigationController.h"

void CBNavigationController::viewDidLoad() {
  if (interactivePopGestureRecognizer()) {
    setDelegate(std::static_pointer_cast<CBNavigationController>(shared_from_this()));
  }
}

void CBNavigationController::pushViewController(const platform::ui::ViewControllerPtr& controller,
                                                bool animated) {
  disableGesture();
  platform::ui::NavigationController::pushViewController(controller, animated);
}

void CBNavigationController::didShowViewController(platform::ui::NavigationController&,
                                                   platform::ui::ViewController&, bool) {
  if (interactivePopGestureRecognizer() && viewControllers().size() > 1 && !enableGestureLocked_) {
    enableGesture();
  } else {
    disableGesture();
  }
}

void CBNavigationController::disableGesture() {
  if (auto& recognizer = interactivePopGestureRecognizer()) recognizer->setEnabled(false);
}

void CBNavigationController::enableGesture() {
  enableGestureLocked_ = false;
  if (auto& recognizer = interactivePopGestureRecognizer()) recognizer->setEnabled(true);
}
