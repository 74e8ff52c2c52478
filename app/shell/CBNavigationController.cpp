/*
 * Switches the back swipe as the stack changes and relays navigation events to weakly held
 * observers. A push turns the swipe off, and the did-show callback then decides its state from the
 * stack depth and the lock.
 */
#include "app/shell/CBNavigationController.h"

void CBNavigationController::viewDidLoad() {
  if (interactivePopGestureRecognizer()) {
    // shared_from_this() requires this controller to be owned by a shared_ptr already.
    setDelegate(std::static_pointer_cast<CBNavigationController>(shared_from_this()));
  }
}

void CBNavigationController::pushViewController(const platform::ui::ViewControllerPtr& controller,
                                                bool animated) {
  // Off before the push begins, so a swipe cannot start a pop in the middle of the transition.
  disableGesture();
  platform::ui::NavigationController::pushViewController(controller, animated);
}

void CBNavigationController::willShowViewController(
    platform::ui::NavigationController& navigationController,
    platform::ui::ViewController& controller, bool animated) {
  tellObservers([&](auto& observer) {
    observer.willShowViewController(navigationController, controller, animated);
  });
}

void CBNavigationController::didShowViewController(
    platform::ui::NavigationController& navigationController,
    platform::ui::ViewController& controller, bool animated) {
  // Two unlocked screens turn the swipe on; a lone root, or a lock at any depth, turns it off. The
  // lock is already clear on the enabling path, so enableGesture() overrides nothing there.
  if (interactivePopGestureRecognizer() && viewControllers().size() > 1 && !enableGestureLocked_) {
    enableGesture();
  } else {
    disableGesture();
  }
  tellObservers([&](auto& observer) {
    observer.didShowViewController(navigationController, controller, animated);
  });
}

void CBNavigationController::addObserver(
    std::weak_ptr<platform::ui::NavigationControllerDelegate> observer) {
  observers_.push_back(std::move(observer));
}

template <class Call>
void CBNavigationController::tellObservers(Call call) {
  std::erase_if(observers_, [](const auto& observer) { return observer.expired(); });
  // A copy: an observer may add another while it is told.
  const auto observers = observers_;
  for (const auto& weak : observers) {
    // An observer may vanish while others are told, so each is locked again, which also keeps it
    // alive during its call.
    if (auto observer = weak.lock()) call(*observer);
  }
}

void CBNavigationController::disableGesture() {
  if (auto& recognizer = interactivePopGestureRecognizer()) recognizer->setEnabled(false);
}

void CBNavigationController::enableGesture() {
  enableGestureLocked_ = false;
  if (auto& recognizer = interactivePopGestureRecognizer()) recognizer->setEnabled(true);
}
