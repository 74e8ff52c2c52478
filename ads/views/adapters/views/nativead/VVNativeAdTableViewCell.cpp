/*
 * Hosts a native ad template in a table cell and passes ads and geometry on to it. A cell gets its
 * template at construction, either from the kind behind a registered class name or from a type and
 * attributes given directly.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdTableViewCell.h"

#include "platform/app/ClassRegistry.h"
#include "platform/foundation/UUID.h"

std::string VVNativeAdTableViewCell::specializeCellForType(
    std::int32_t type, const VVNativeAdViewAttributes::Ptr& attributes) {
  // The fresh UUID gives every call a class of its own, even for the same type, so callers must
  // keep the returned name.
  const std::string name = "VVNativeAdTableViewCell-" + platform::UUID().UUIDString();
  auto kind = std::make_shared<const Kind>(Kind{type, attributes});
  // The factory shares ownership of the kind, which therefore lasts as long as the factory does.
  platform::ClassRegistry::shared().add<VVNativeAdTableViewCell>(name, [kind] {
    return std::make_shared<VVNativeAdTableViewCell>(Style::Default, "", kind);
  });
  return name;
}

VVNativeAdTableViewCell::VVNativeAdTableViewCell(Style style, std::string reuseIdentifier,
                                                 std::shared_ptr<const Kind> kind)
    : TableViewCell(style, std::move(reuseIdentifier)), kind_(std::move(kind)) {
  addTemplate(type(), attributes());
  setSelectionStyle(SelectionStyle::None);
}

VVNativeAdTableViewCell::VVNativeAdTableViewCell(std::int32_t type,
                                                 const VVNativeAdViewAttributes::Ptr& attributes,
                                                 std::string reuseIdentifier)
    : TableViewCell(Style::Value1, std::move(reuseIdentifier)) {
  addTemplate(type, attributes);
}

void VVNativeAdTableViewCell::addTemplate(std::int32_t type,
                                          const VVNativeAdViewAttributes::Ptr& attributes) {
  auto view = VVNativeAdView::nativeAdViewWithType(type, attributes);
  // No template for this type leaves the cell empty.
  if (!view) return;
  contentView()->addSubview(view);
  nativeAdView_ = view;
}

void VVNativeAdTableViewCell::populate(const std::shared_ptr<VVNativeAd>& ad) {
  if (auto view = nativeAdView()) view->populate(ad);
}

void VVNativeAdTableViewCell::setFrame(const platform::ui::Rect& frame) {
  TableViewCell::setFrame(frame);
  // Uses the cell's bounds, read after the base call has updated them. The frame's origin is in
  // the table's coordinates, so a cell at y 300 would push its template 300 points down.
  if (auto view = nativeAdView()) view->setFrame(bounds());
}

void VVNativeAdTableViewCell::setBounds(const platform::ui::Rect& bounds) {
  TableViewCell::setBounds(bounds);
  if (auto view = nativeAdView()) view->setBounds(bounds);
}
