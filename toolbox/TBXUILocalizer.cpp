/*
 * Walks view trees and replaces marked texts in place. awakeFromNib() picks the bundle and then
 * hands each connected outlet to localizeObject(), which sends toolbars and segmented controls to
 * their own routines and other views to localizeView(). That one calls localizeObject() again for
 * each subview, so the dispatch is repeated at every level of a recursive walk. The lookups all go
 * through localizedStringForString(), which reads bundle_; until that is set, a walk changes
 * nothing.
 */
#include "toolbox/TBXUILocalizer.h"

#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toolbar.h"

namespace {
// Passed as the fallback of a lookup, so that a missing key can be told from a found string. A
// table entry with exactly this text would count as missing.
constexpr const char* kTagNotFound = "__TAG_NOT_FOUND__";
}  // namespace

void TBXUILocalizer::awakeFromNib() {
  // An owner that has been destroyed counts as none, and then the other two outlets are not
  // localized either, even if their objects are alive.
  bool hasOwner = !owner_.controller.expired() || !owner_.view.expired();
  if (hasOwner) {
    // Has to precede the three calls below, since their lookups read bundle_. It replaces a bundle
    // given to the constructor.
    bundle_ = bundleForOwner(owner_);
    localizeOutlet(owner_);
    localizeOutlet(other_);
    localizeOutlet(yetAnother_);
  }
  owner_ = {};
  other_ = {};
  yetAnother_ = {};
}

std::shared_ptr<platform::Bundle> TBXUILocalizer::bundleForOwner(const Outlet& owner) {
  // Controllers here are built in code, never from a nib of another bundle.
  if (owner.controller.expired() && owner.view.expired()) return nullptr;
  return platform::Bundle::mainBundle();
}

void TBXUILocalizer::localizeOutlet(const Outlet& outlet) {
  // If an outlet holds both, the controller wins and the view is ignored.
  if (auto controller = outlet.controller.lock()) return localizeObject(controller, true);
  if (auto view = outlet.view.lock()) localizeObject(view, true);
}

std::optional<std::string> TBXUILocalizer::localizedStringForString(const std::string& text) const {
  // Only the first character marks a text: "^save" is looked up as "save", while "a^b" is left
  // alone.
  if (!bundle_ || text.empty() || text[0] != '^') return std::nullopt;
  std::string found = bundle_->localizedString(text.substr(1), kTagNotFound);
  if (found == kTagNotFound) return std::nullopt;
  return found;
}

void TBXUILocalizer::localizeObject(const std::shared_ptr<platform::ui::ViewController>& controller,
                                    bool recursively) {
  if (controller) localizeObject(controller->view(), recursively);
}

void TBXUILocalizer::localizeObject(const platform::ui::ViewPtr& view, bool recursively) {
  if (!view) return;
  // These two keep their titles in items and segments and are finished here, without passing
  // through localizeView().
  if (auto toolbar = std::dynamic_pointer_cast<platform::ui::Toolbar>(view))
    return localizeToolbar(*toolbar);
  if (auto segmented = std::dynamic_pointer_cast<platform::ui::SegmentedControl>(view))
    return localizeSegmentedControl(*segmented);
  localizeView(view, recursively);
}

void TBXUILocalizer::localizeView(const platform::ui::ViewPtr& view, bool recursively) {
  localizeAccessibility(*view);
  // Without the flag only this view's own texts are replaced.
  if (recursively)
    for (const auto& subview : view->subviews()) localizeObject(subview, true);
  if (auto button = std::dynamic_pointer_cast<platform::ui::Button>(view)) localizeButton(*button);
  if (auto label = std::dynamic_pointer_cast<platform::ui::Label>(view)) {
    if (auto text = localizedStringForString(label->text())) label->setText(*text);
  }
  if (auto field = std::dynamic_pointer_cast<platform::ui::TextField>(view)) {
    if (auto text = localizedStringForString(field->text())) field->setText(*text);
    if (auto text = localizedStringForString(field->placeholder())) field->setPlaceholder(*text);
  }
  if (auto search = std::dynamic_pointer_cast<platform::ui::SearchBar>(view)) {
    if (auto text = localizedStringForString(search->text())) search->setText(*text);
  }
}

void TBXUILocalizer::localizeAccessibility(platform::ui::View& view) {
  using View = platform::ui::View;
  // A getter and its matching setter, so that one loop can treat the three texts alike.
  struct Text {
    const std::optional<std::string>& (View::*get)() const;
    void (View::*set)(std::optional<std::string>);
  };
  for (const Text& text : {Text{&View::accessibilityHint, &View::setAccessibilityHint},
                           Text{&View::accessibilityLabel, &View::setAccessibilityLabel},
                           Text{&View::accessibilityValue, &View::setAccessibilityValue}}) {
    const auto& current = (view.*text.get)();
    // An absent text stays absent rather than becoming an empty one.
    if (!current) continue;
    if (auto localized = localizedStringForString(*current)) (view.*text.set)(*localized);
  }
}

void TBXUILocalizer::localizeButton(platform::ui::Button& button) {
  // Normal has to come first. If it came later, a highlighted state without its own title would
  // still read "^save" and be given a separate copy of "Save".
  for (unsigned state :
       {platform::ui::kControlStateNormal, platform::ui::kControlStateHighlighted,
        platform::ui::kControlStateDisabled, platform::ui::kControlStateSelected}) {
    // A state without a title of its own shows the normal one, which is localized already.
    auto title = button.titleForState(state);
    if (!title) continue;
    if (auto text = localizedStringForString(*title)) button.setTitle(*text, state);
  }
}

void TBXUILocalizer::localizeToolbar(platform::ui::Toolbar& toolbar) {
  for (const auto& item : toolbar.items())
    if (item)
      if (auto text = localizedStringForString(item->title())) item->setTitle(*text);
}

void TBXUILocalizer::localizeSegmentedControl(platform::ui::SegmentedControl& control) {
  for (std::size_t i = 0; i < control.numberOfSegments(); ++i)
    if (auto text = localizedStringForString(control.titleForSegmentAtIndex(i)))
      control.setTitle(*text, i);
}
