#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ads/display/public/VVNativeAdTableViewAdProvider.h"
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"
#include "platform/ui/TableView.h"

// Answers a table section made only of native ads: one row per distinct ad of the manager, each
// a cell holding a template of the provider's type and look, with the template's fixed height.
// Its cell kind is made and registered with the table view that asks for the first cell. Made
// with the factories. Main thread only.
class VVNativeAdTableViewCellProvider : public VVNativeAdTableViewAdProvider,
                                        public platform::ui::TableViewDataSource,
                                        public platform::ui::TableViewDelegate {
 public:
  using Ptr = std::shared_ptr<VVNativeAdTableViewCellProvider>;
  // Type 3 (300 points) with its default look. An invalid manager throws
  // NSInvalidArgumentException.
  static Ptr initWithManager(const std::shared_ptr<VVNativeAdsManager>& manager,
                             std::int32_t type = 3);
  static Ptr initWithManager(const std::shared_ptr<VVNativeAdsManager>& manager,
                             std::int32_t type, const VVNativeAdViewAttributes::Ptr& attributes);
  VVNativeAdTableViewCellProvider(std::shared_ptr<VVNativeAdsManager> manager, std::int32_t type,
                                  VVNativeAdViewAttributes::Ptr attributes)
      : VVNativeAdTableViewAdProvider(std::move(manager)),
        type_(type),
        attributes_(std::move(attributes)) {}

  std::int32_t type() const { return type_; }
  const VVNativeAdViewAttributes::Ptr& attributes() const { return attributes_; }
  // The reuse identifier of this provider's cells; none before the first cell.
  const std::optional<std::string>& tableCellIdentifier() const { return identifier_; }
  // The name of this provider's cell kind; none before the first cell.
  const std::optional<std::string>& cellClassName() const { return cellClassName_; }

  int numberOfRowsInSection(platform::ui::TableView& tableView, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;
  // 100, 120, 300 or 400 for types 1 to 4, 250 without a template type; any other type throws
  // NSInternalInconsistencyException.
  std::optional<double> heightForRowAtIndexPath(platform::ui::TableView& tableView,
                                                const platform::ui::IndexPath& indexPath) override;
  double estimatedHeightForRowAtIndexPath(platform::ui::TableView& tableView,
                                          const platform::ui::IndexPath& indexPath);

 private:
  std::int32_t type_;
  VVNativeAdViewAttributes::Ptr attributes_;
  std::optional<std::string> identifier_;
  std::optional<std::string> cellClassName_;
};
