#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/app/Bundle.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
class Button;
class SegmentedControl;
class Toolbar;
}  // namespace platform::ui

// Replaces the marked texts of an interface by localized strings: a text "^key" becomes the
// bundle's default-table string for "key"; unmarked texts and missing keys stay as they are.
// Interfaces are built in code here, so the code that builds one connects the outlets and calls
// awakeFromNib().
class TBXUILocalizer {
 public:
  // What an outlet holds: a view controller or a view (held weakly).
  struct Outlet {
    std::weak_ptr<platform::ui::ViewController> controller;
    std::weak_ptr<platform::ui::View> view;
  };

  TBXUILocalizer() = default;
  explicit TBXUILocalizer(std::shared_ptr<platform::Bundle> bundle) : bundle_(std::move(bundle)) {}

  void setOwner(Outlet owner) { owner_ = std::move(owner); }
  void setOtherObjectToLocalize(Outlet object) { other_ = std::move(object); }
  void setYetAnotherObjectToLocalize(Outlet object) { yetAnother_ = std::move(object); }
  const std::shared_ptr<platform::Bundle>& bundle() const { return bundle_; }

  // With an owner connected: takes the owner's bundle and localizes the owner, the other object
  // and the yet-another object, recursively. Disconnects all three in every case.
  void awakeFromNib();
  // The main bundle for a view controller or any other object; null for none.
  static std::shared_ptr<platform::Bundle> bundleForOwner(const Outlet& owner);

  // The localized string of a "^key" text; nullopt without a bundle, for an unmarked text or a
  // missing key.
  std::optional<std::string> localizedStringForString(const std::string& text) const;
  void localizeObject(const std::shared_ptr<platform::ui::ViewController>& controller,
                      bool recursively);
  void localizeObject(const platform::ui::ViewPtr& view, bool recursively);
  void localizeView(const platform::ui::ViewPtr& view, bool recursively);
  // The view's accessibility hint, label and value.
  void localizeAccessibility(platform::ui::View& view);
  void localizeButton(platform::ui::Button& button);
  void localizeToolbar(platform::ui::Toolbar& toolbar);
  void localizeSegmentedControl(platform::ui::SegmentedControl& control);

 private:
  void localizeOutlet(const Outlet& outlet);

  Outlet owner_;
  Outlet other_;
  Outlet yetAnother_;
  std::shared_ptr<platform::Bundle> bundle_;
};
