#include "platform/ui/NavigationController.h"

#include <algorithm>

#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// The container view keeps the top controller's view filling it.
class ContainerView : public View {
 public:
  using View::View;
  void layoutSubviews() override {
    for (auto& s : subviews()) {
      if (s->viewController()) s->setFrame(bounds());
    }
  }
};

}  // namespace

NavigationController::NavigationController(ViewControllerPtr root)
    : popRecognizer_(std::make_shared<PanGestureRecognizer>()) {
  if (root) {
    addChildViewController(root);
    stack_.push_back(root);
  }
}

void NavigationController::loadView() {
  auto v = std::make_shared<ContainerView>(Screen::main().bounds());
  setView(v);
  v->addGestureRecognizer(popRecognizer_);
  popRecognizer_->addTarget([this](GestureRecognizer& g) {
    if (g.state() == GestureState::Ended) performBackSwipe();
  });
  if (auto top = topViewController()) {
    top->view()->setFrame(v->bounds());
    v->addSubview(top->view());
  }
}

ViewControllerPtr NavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

ViewControllerPtr NavigationController::visibleViewController() const {
  auto top = topViewController();
  if (top && top->presentedViewController()) return top->presentedViewController();
  return top;
}

void NavigationController::transition(const ViewControllerPtr& from, const ViewControllerPtr& to,
                                      bool animated) {
  if (!isViewLoaded()) return;  // the view is built with the top controller when it loads
  if (auto d = delegate_.lock(); d && to) d->willShowViewController(*this, *to, animated);
  // The stack has changed: a pushed controller may hide the tab bar, a pop may bring it back.
  if (auto* tabs = tabBarController()) tabs->updateTabBarVisibility();
  bool onScreen = isVisible() || appearance() == Appearance::Appearing;
  {
    ManualAppearance manual;
    if (onScreen && from && from != to) from->beginTree(false, animated);
    if (onScreen && to && from != to) to->beginTree(true, animated);
    if (from && from != to && from->isViewLoaded()) from->viewIfLoaded()->removeFromSuperview();
    if (to) {
      to->view()->setFrame(view()->bounds());
      view()->addSubview(to->view());
    }
    if (onScreen && from && from != to) from->endTree();
    if (onScreen && to && from != to) to->endTree();
  }
  if (auto d = delegate_.lock(); d && to) d->didShowViewController(*this, *to, animated);
}

void NavigationController::pushViewController(const ViewControllerPtr& controller, bool animated) {
  if (!controller || std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) return;
  auto from = topViewController();
  addChildViewController(controller);
  stack_.push_back(controller);
  transition(from, controller, animated);
  controller->didMoveToParentViewController(this);
}

ViewControllerPtr NavigationController::popViewController(bool animated) {
  if (stack_.size() < 2) return nullptr;
  auto popped = popToViewController(stack_[stack_.size() - 2], animated);
  return popped.empty() ? nullptr : popped.front();
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewController(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front(), animated);
}

std::vector<ViewControllerPtr> NavigationController::popToViewController(
    const ViewControllerPtr& controller, bool animated) {
  auto it = std::find(stack_.begin(), stack_.end(), controller);
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  std::vector<ViewControllerPtr> popped(it + 1, stack_.end());
  auto from = topViewController();
  for (auto& p : popped) p->willMoveToParentViewController(nullptr);
  stack_.erase(it + 1, stack_.end());
  transition(from, controller, animated);
  for (auto& p : popped) p->removeFromParentViewController();
  return popped;
}

void NavigationController::setViewControllers(std::vector<ViewControllerPtr> controllers,
                                              bool animated) {
  auto from = topViewController();
  for (auto& old : stack_) {
    if (std::find(controllers.begin(), controllers.end(), old) == controllers.end()) {
      old->willMoveToParentViewController(nullptr);
    }
  }
  auto oldStack = std::move(stack_);
  stack_.clear();
  for (auto& c : controllers) {
    if (!c || std::find(stack_.begin(), stack_.end(), c) != stack_.end()) continue;
    addChildViewController(c);
    stack_.push_back(c);
  }
  transition(from, topViewController(), animated);
  for (auto& old : oldStack) {
    if (std::find(stack_.begin(), stack_.end(), old) == stack_.end()) {
      old->removeFromParentViewController();
    }
  }
}

bool NavigationController::performBackSwipe() {
  if (!popRecognizer_->isEnabled() || stack_.size() < 2) return false;
  return popViewController(true) != nullptr;
}

}  // namespace platform::ui
