/*
 * Serves a table section with one row per unique ad of the manager. The factories check the
 * manager and make the provider its delegate. The first request for a cell creates the cell kind
 * and registers it with the asking table view; later requests dequeue by the stored identifier.
 * Row heights depend on the type alone, so they can be answered before a cell exists.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdTableViewCellProvider.h"

#include "ads/views/adapters/views/nativead/VVNativeAdTableViewCell.h"
#include "ads/views/adapters/views/nativead/VVNativeAdView.h"
#include "platform/app/ClassRegistry.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/UUID.h"

VVNativeAdTableViewCellProvider::Ptr VVNativeAdTableViewCellProvider::initWithManager(
    const std::shared_ptr<VVNativeAdsManager>& manager, std::int32_t type) {
  return initWithManager(manager, type, VVNativeAdViewAttributes::defaultAttributesForType(type));
}

VVNativeAdTableViewCellProvider::Ptr VVNativeAdTableViewCellProvider::initWithManager(
    const std::shared_ptr<VVNativeAdsManager>& manager, std::int32_t type,
    const VVNativeAdViewAttributes::Ptr& attributes) {
  // Comes first, so a manager that fails the check keeps the delegate it had.
  requireValidManager(manager);
  auto provider = std::make_shared<VVNativeAdTableViewCellProvider>(manager, type, attributes);
  manager->setDelegate(std::static_pointer_cast<VVNativeAdTableViewAdProvider>(provider));
  return provider;
}

int VVNativeAdTableViewCellProvider::numberOfRowsInSection(platform::ui::TableView&, int) {
  return static_cast<int>(manager()->uniqueNativeAdCount());
}

std::shared_ptr<platform::ui::TableViewCell> VVNativeAdTableViewCellProvider::cellForRowAtIndexPath(
    platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) {
  // Done once per provider, and only for the table view that makes the first request.
  if (!identifier_) {
    identifier_ = platform::UUID().UUIDString();
    cellClassName_ = VVNativeAdTableViewCell::specializeCellForType(type_, attributes_);
    auto make = platform::ClassRegistry::shared().factory<VVNativeAdTableViewCell>(*cellClassName_);
    // Captures the factory, not the provider, so the table's registration does not depend on the
    // provider's lifetime.
    tableView.registerCell(*identifier_, [make](const std::string& identifier) {
      auto cell = make();
      cell->setReuseIdentifier(identifier);
      return std::static_pointer_cast<platform::ui::TableViewCell>(cell);
    });
  }
  // The cast holds because the identifier is a new UUID registered only with this cell class's
  // factory.
  auto cell = std::static_pointer_cast<VVNativeAdTableViewCell>(
      tableView.dequeueReusableCell(*identifier_, indexPath));
  cell->populate(nativeAdForRowAtIndexPath(&tableView, indexPath));
  return cell;
}

std::optional<double> VVNativeAdTableViewCellProvider::heightForRowAtIndexPath(
    platform::ui::TableView&, const platform::ui::IndexPath&) {
  // Types 1 to 4 repeat the templates' fixedHeight() and must change with them.
  switch (type_) {
    case 1:
      return 100;
    case 2:
      return 120;
    case 3:
      return 300;
    case 4:
      return 400;
    case VVNativeAdView::kNoTemplateType:
      return 250;
    default:
      throw platform::Exception(
          "NSInternalInconsistencyException",
          "[VVNativeAdTableViewCellProvider tableView:heightForRowAtIndexPath:] not implemented.");
  }
}

double VVNativeAdTableViewCellProvider::estimatedHeightForRowAtIndexPath(
    platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) {
  // The optional has a value here: the call above it either answers a number or throws.
  return *heightForRowAtIndexPath(tableView, indexPath);
}
