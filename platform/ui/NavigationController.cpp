/*
 * Keeps a stack of child controllers in step with one container view and one navigation bar. Push,
 * pop and setViewControllers change stack_ first and then call transition, which reads the new
 * stack to swap the views, order the appearance calls and tell the delegate. Until the view is
 * loaded transition does nothing, and loadView later builds the container from whatever is on top.
 * layoutBar ties the bar's place to the scroll insets, and runs again when the container lays
 * itself out.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>

#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

// The container view keeps the top controller's view filling it and the bar in place.
class NavigationContainerView : public View {
 public:
  using View::View;
  void layoutSubviews() override {
    for (auto& s : subviews()) {
      // Only views that belong to a controller are stretched; layoutBar places the bar.
      if (s->viewController()) s->setFrame(bounds());
    }
    if (auto* navigation = dynamic_cast<NavigationController*>(viewController())) {
      navigation->layoutBar();
    }
  }
};

namespace {

constexpr double kStatusBarHeight = 20;

// The scroll view whose insets follow the bars: the controller's view, or its first subview.
ScrollView* adjustableScrollView(ViewController& controller) {
  // Taking the view only if it is loaded keeps an inset check from forcing the controller to build
  // it.
  View* view = controller.viewIfLoaded().get();
  if (!view) return nullptr;
  if (auto* scroll = dynamic_cast<ScrollView*>(view)) return scroll;
  const auto& subviews = view->allSubviews();
  return subviews.empty() ? nullptr : dynamic_cast<ScrollView*>(subviews.front().get());
}

}  // namespace

NavigationController::NavigationController(ViewControllerPtr root)
    : popRecognizer_(std::make_shared<PanGestureRecognizer>()),
      bar_(std::make_shared<NavigationBar>()) {
  if (root) {
    addChildViewController(root);
    stack_.push_back(root);
  }
}

void NavigationController::loadView() {
  auto v = std::make_shared<NavigationContainerView>(Screen::main().bounds());
  setView(v);
  // Needs setView above to have run: navigationBarFrame takes its width from the loaded view and
  // otherwise falls back to the screen's.
  bar_->setFrame(navigationBarFrame());
  bar_->setHidden(barHidden_);
  bar_->setBackAction([this] { popViewController(true); });
  v->addGestureRecognizer(popRecognizer_);
  popRecognizer_->addTarget([this](GestureRecognizer& g) {
    if (g.state() == GestureState::Ended) performBackSwipe();
  });
  if (auto top = topViewController()) {
    top->view()->setFrame(v->bounds());
    v->addSubview(top->view());
  }
  // Added last so the bar lies in front; transition keeps that order by inserting below bar_.
  v->addSubview(bar_);
  layoutBar();
}

Rect NavigationController::navigationBarFrame() const {
  const double width =
      isViewLoaded() ? viewIfLoaded()->bounds().width() : Screen::main().size().width;
  return Rect(0, kStatusBarHeight, width, NavigationBar::kHeight);
}

void NavigationController::showTopItems() {
  // The second controller is the one just below the top, null when only the root is left.
  bar_->setControllers(topViewController(),
                       stack_.size() > 1 ? stack_[stack_.size() - 2] : ViewControllerPtr());
}

void NavigationController::layoutBar() {
  showTopItems();
  // A running slide owns the bar's frame, so layout leaves it alone until the animation is over.
  if (!bar_->isHidden() && !bar_->layer().hasViewAnimations()) {
    bar_->setFrame(navigationBarFrame());
  }
  auto top = topViewController();
  if (!top || !top->automaticallyAdjustsScrollViewInsets()) return;
  ScrollView* scroll = adjustableScrollView(*top);
  if (!scroll) return;
  const double wanted = barHidden_ ? 0 : navigationBarFrame().maxY();
  // Layout passes repeat; stopping here keeps the same height from being added again.
  if (wanted == top->adjustedTopInset_) return;
  EdgeInsets inset = scroll->contentInset();
  // Must be read before the inset changes: at rest the offset is exactly minus the old top inset.
  const bool resting = scroll->contentOffset().y == -inset.top;
  // Only the difference is added, so an inset set by the screen itself survives. With an own inset
  // of 10, a wanted of 64 and no adjustment so far, the top becomes 10 + 64 - 0 = 74; hiding the
  // bar later gives 74 + 0 - 64 = 10 again.
  inset.top += wanted - top->adjustedTopInset_;
  top->adjustedTopInset_ = wanted;
  scroll->setContentInset(inset);
  if (resting) scroll->setContentOffset({scroll->contentOffset().x, -inset.top});
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  if (hidden == barHidden_) return;
  barHidden_ = hidden;
  if (!isViewLoaded()) {
    bar_->setHidden(hidden);
    return;
  }
  const Rect shown = navigationBarFrame();
  // Shifted up by its own bottom edge, the bar ends with its bottom at y 0, just out of sight.
  const Rect away = shown.offsetBy(0, -shown.maxY());
  std::weak_ptr<ViewController> weak = weak_from_this();
  if (!animated) {
    bar_->setHidden(hidden);
    bar_->setFrame(shown);
  } else if (hidden) {
    View::animate(
        kBarHideShowDuration, [&] { bar_->setFrame(away); },
        [weak, shown](bool) {
          auto self = std::static_pointer_cast<NavigationController>(weak.lock());
          // The bar may have been shown again, or the controller destroyed, before the slide
          // ended; a late completion must not hide it then.
          if (!self || !self->barHidden_) return;
          self->bar_->setHidden(true);
          self->bar_->setFrame(shown);
        });
  } else {
    // The start position is set outside the animation, so the slide down begins above the screen.
    View::performWithoutAnimation([&] { bar_->setFrame(away); });
    bar_->setHidden(false);
    View::animate(kBarHideShowDuration, [&] { bar_->setFrame(shown); });
  }
  layoutBar();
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
  // The arriving screen finds its item on the bar when it hears it will appear.
  showTopItems();
  if (auto d = delegate_.lock(); d && to) d->willShowViewController(*this, *to, animated);
  // The stack has changed: a pushed controller may hide the tab bar, a pop may bring it back.
  if (auto* tabs = tabBarController()) tabs->updateTabBarVisibility();
  // Read once, so the begin and end calls below stay paired even if the state changes in between.
  bool onScreen = isVisible() || appearance() == Appearance::Appearing;
  {
    ManualAppearance manual;
    if (onScreen && from && from != to) from->beginTree(false, animated);
    if (onScreen && to && from != to) to->beginTree(true, animated);
    // The leaving view is removed between its controller's begin and end calls, and is not loaded
    // just to be removed.
    if (from && from != to && from->isViewLoaded()) from->viewIfLoaded()->removeFromSuperview();
    if (to) {
      to->view()->setFrame(view()->bounds());
      view()->insertSubviewBelow(to->view(), bar_);
    }
    layoutBar();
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
  // With a stack of A, B, C this pops to B and gets back a list holding only C.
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
  // Nothing to pop: the controller is not on the stack, or is already the top.
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  // This copy keeps the popped controllers alive past the erase, ordered from the lowest to the
  // old top.
  std::vector<ViewControllerPtr> popped(it + 1, stack_.end());
  auto from = topViewController();
  for (auto& p : popped) p->willMoveToParentViewController(nullptr);
  // Erasing above it leaves that element in place, which matters because popViewController and
  // popToRootViewController pass a reference into stack_.
  stack_.erase(it + 1, stack_.end());
  transition(from, controller, animated);
  // Parent links are cut only after the transition, so leaving controllers still have their parent
  // while they disappear.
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
    // Nulls and repeats are dropped; the first occurrence keeps its place.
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
