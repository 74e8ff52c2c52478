/*
 * Keeps a controller's view, its place among parents and children, its modal links and its
 * appearance state in step. Appearance changes run as a begin and an end call over one state
 * variable, and both pass through a single function that calls the virtual method and then the
 * global hooks. They start either from a view moving between windows or from code that orders them
 * by hand. In the second case a shared depth counter silences the first path, so that nothing is
 * reported twice or out of order. Parent and presenter links are raw pointers, while children and
 * the presented controller are owned.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <map>
#include <memory>
#include <typeinfo>

#include "platform/foundation/Log.h"
#include "platform/foundation/TypeName.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
// Counts open ManualAppearance scopes, so they can nest. It is shared by all controllers: while it
// is above zero, no view's window change fires automatic appearance calls.
int& manualDepth() {
  static int depth = 0;
  return depth;
}
// Tokens start at 1 and only grow, so removing a hook twice cannot hit a later one. The ordered
// map makes hooks run in the order they were added.
struct Hooks {
  int next = 1;
  std::map<int, ViewController::AppearanceHook> hooks;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}
}  // namespace

ViewController::ManualAppearance::ManualAppearance() { ++manualDepth(); }
ViewController::ManualAppearance::~ManualAppearance() { --manualDepth(); }

ViewController::ViewController() = default;

// The view, the children and the presented controller may be held elsewhere and outlive this
// object, so their raw pointers back to it are cleared. A parent or presenter owns this controller
// and needs no such step.
ViewController::~ViewController() {
  if (view_) view_->controller_ = nullptr;
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
}

Responder ViewController::nextResponder() const {
  return {view_ ? view_->superviewPointer() : nullptr, nullptr};
}

ViewPtr ViewController::view() {
  if (!view_) {
    // An override of loadView must hand over its view with setView and must not call view(), since
    // view_ is still null here and the load would start again.
    loadView();
    if (!view_) setView(std::make_shared<View>(Screen::main().bounds()));
    // Runs after view_ is set, so calling view() from viewDidLoad returns the view and does not
    // load a second time.
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(ViewPtr view) {
  // Detaching the old view before attaching the new one also works when both are the same view.
  if (view_) view_->controller_ = nullptr;
  view_ = std::move(view);
  if (view_) view_->controller_ = this;
}

void ViewController::loadView() {
  auto v = std::make_shared<View>(Screen::main().bounds());
  v->setBackgroundColor(std::nullopt);
  setView(v);
}

StatusBarStyle ViewController::preferredStatusBarStyle() const {
  auto application = Application::sharedApplication();
  return application ? application->statusBarStyle() : StatusBarStyle::Default;
}

ViewController& ViewController::shownViewController() {
  // Comes before the container checks because presentViewController records a presentation on the
  // outermost parent, not on the child that asked for it.
  if (presented_) return presented_->shownViewController();
  if (auto* tabs = dynamic_cast<TabBarController*>(this)) {
    if (auto selected = tabs->selectedViewController()) return selected->shownViewController();
  }
  if (auto* navigation = dynamic_cast<NavigationController*>(this)) {
    if (auto top = navigation->topViewController()) return top->shownViewController();
  }
  return *this;
}

std::string ViewController::className() const { return unqualifiedTypeName(typeid(*this)); }

void ViewController::setTitle(std::string title) {
  title_ = title;
  navigationItem_.title = title;
  tabBarItem_.title = std::move(title);
}

// Adding a child again under the same parent changes nothing. Otherwise the old parent is left
// first, so the child hears didMove with null before willMove with this parent. The caller sends
// the closing didMoveToParentViewController once the view is in place.
void ViewController::addChildViewController(const ViewControllerPtr& child) {
  if (!child || child.get() == this) return;
  if (child->parent_ == this) return;
  child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = this;
}

void ViewController::removeFromParentViewController() {
  if (!parent_) return;
  // The parent's list may hold the last reference. Without this one the erase could destroy the
  // controller before the lines below use it.
  auto self = shared_from_this();
  auto& list = parent_->children_;
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  parent_ = nullptr;
  didMoveToParentViewController(nullptr);
}

NavigationController* ViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller does not find itself, and the
  // nearest one wins when they are nested.
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
  }
  return nullptr;
}

TabBarController* ViewController::tabBarController() const {
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* tab = dynamic_cast<TabBarController*>(p)) return tab;
  }
  return nullptr;
}

void ViewController::fire(AppearanceEvent event, bool animated) {
  switch (event) {
    case AppearanceEvent::WillAppear:
      viewWillAppear(animated);
      break;
    case AppearanceEvent::DidAppear:
      viewDidAppear(animated);
      break;
    case AppearanceEvent::WillDisappear:
      viewWillDisappear(animated);
      break;
    case AppearanceEvent::DidDisappear:
      viewDidDisappear(animated);
      break;
  }
  // Hooks may add or remove hooks while they run, which would disturb a loop over the map. A hook
  // removed during the round still hears this event.
  std::vector<AppearanceHook> copy;
  for (auto& [token, hook] : hooks().hooks) copy.push_back(hook);
  for (auto& hook : copy) hook(*this, event, animated);
}

int ViewController::addAppearanceHook(AppearanceHook hook) {
  int token = hooks().next++;
  hooks().hooks[token] = std::move(hook);
  return token;
}

void ViewController::removeAppearanceHook(int token) { hooks().hooks.erase(token); }

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  // Kept for endAppearanceTransition, which takes no flag of its own.
  transitionAnimated_ = animated;
  if (appearing &&
      (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing)) {
    // Loads the view before the state changes, so viewDidLoad comes before viewWillAppear.
    view();
    appearance_ = Appearance::Appearing;
    fire(AppearanceEvent::WillAppear, animated);
  } else if (!appearing &&
             (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing)) {
    appearance_ = Appearance::Disappearing;
    fire(AppearanceEvent::WillDisappear, animated);
  }
}

void ViewController::endAppearanceTransition() {
  if (appearance_ == Appearance::Appearing) {
    // The state is set before the callback, so isVisible() is already true inside viewDidAppear.
    appearance_ = Appearance::Appeared;
    fire(AppearanceEvent::DidAppear, transitionAnimated_);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    fire(AppearanceEvent::DidDisappear, transitionAnimated_);
  }
}

void ViewController::viewWillMoveToWindow(Window* window) {
  if (manualDepth() > 0) return;
  bool visible = window && window->isVisible();
  // Starts from settled states only; a transition that is already under way is left to finish. A
  // window that is not visible counts the same as none.
  if (visible && appearance_ == Appearance::Disappeared) beginAppearanceTransition(true, false);
  if (!visible && appearance_ == Appearance::Appeared) beginAppearanceTransition(false, false);
}

void ViewController::viewDidMoveToWindow(Window*) {
  if (manualDepth() > 0) return;
  endAppearanceTransition();
}

void ViewController::beginTree(bool appearing, bool animated) {
  beginAppearanceTransition(appearing, animated);
  // Iterates over a copy, since appearance callbacks may change the children. Children whose views
  // are not inside this one, such as an unselected tab's, hear nothing.
  for (auto& c : std::vector<ViewControllerPtr>(children_)) {
    if (c->isViewLoaded() && view_ && c->view_->isDescendantOf(*view_)) {
      c->beginTree(appearing, animated);
    }
  }
}

void ViewController::endTree() {
  endAppearanceTransition();
  for (auto& c : std::vector<ViewControllerPtr>(children_)) {
    if (c->isViewLoaded() && view_ && c->view_->isDescendantOf(*view_)) c->endTree();
  }
}

void ViewController::presentViewController(const ViewControllerPtr& controller, bool animated,
                                           std::function<void()> completion) {
  if (!controller || controller.get() == this) return;
  // The whole screen's root controller presents (the presentation context).
  ViewController* context = this;
  while (context->parent_) context = context->parent_;
  // A refused presentation returns without running the completion.
  if (context->presented_) {
    Log::warning("Attempt to present a controller on a controller that is already presenting");
    return;
  }
  auto window = context->view()->window();
  context->presented_ = controller;
  controller->presenting_ = context;
  {
    // Without this scope, adding the view below would end the new controller's transition at once,
    // and its didAppear would come before the presenter's didDisappear.
    ManualAppearance manual;
    bool onScreen = window && window->isVisible() && context->isVisible();
    if (onScreen) {
      context->beginTree(false, animated);
      controller->beginTree(true, animated);
    }
    if (window) {
      controller->view()->setFrame(window->bounds());
      window->addSubview(controller->view());
    }
    if (onScreen) {
      context->endTree();
      controller->endTree();
    }
  }
  if (completion) completion();
}

void ViewController::dismissPresented(bool animated) {
  if (!presented_) return;
  // Unwinds from the top: if A presents B and B presents C, C goes first and B appears again, then
  // B goes and A appears.
  presented_->dismissPresented(animated);
  auto controller = presented_;
  bool onScreen = controller->isVisible();
  {
    ManualAppearance manual;
    if (onScreen) {
      controller->beginTree(false, animated);
      beginTree(true, animated);
    }
    if (controller->isViewLoaded()) controller->view_->removeFromSuperview();
    if (onScreen) {
      controller->endTree();
      endTree();
    }
  }
  // The links are cut after the callbacks, so during them the presenter still reports the leaving
  // controller as presented.
  controller->presenting_ = nullptr;
  presented_.reset();
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  if (presented_) {
    dismissPresented(animated);
  } else if (presenting_) {
    presenting_->dismissPresented(animated);
  } else if (parent_) {
    // A child of a presented container (a navigation stack shown modally) dismisses it.
    ViewController* root = parent_;
    while (root->parent_) root = root->parent_;
    if (root->presenting_) root->presenting_->dismissPresented(animated);
  }
  // Uses nothing but the parameter, because the dismissal may have dropped the last reference to
  // this controller. The completion runs even when there was nothing to dismiss.
  if (completion) completion();
}

}  // namespace platform::ui
