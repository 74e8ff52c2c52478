#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mediation/MPScrollForwarding.h"
#include "platform/mediation/MPStreamAdPlacer.h"
#include "platform/ui/TableView.h"

namespace platform {

// What a table placer tells its owner. Every call is optional.
class MPTableViewAdPlacerDelegate {
 public:
  virtual ~MPTableViewAdPlacerDelegate() = default;
  // An ad arrived and the table reloaded with it.
  virtual void tableViewAdPlacerDidPlaceAd(std::size_t /*adCount*/) {}
};

// Places native ads among the rows of a table's first section. It becomes the table's data
// source and delegate and keeps the ones it found (the view controller's, when it is them) as
// the inner ones: the table's questions about the list's own rows go to them with index paths
// of the list without ads, so the screen's own reloads and dequeues keep the ad rows. Ad rows
// are cells of the renderer's class, as high as its size handler answers for the table's width.
// Main thread.
class MPTableViewAdPlacer : public ui::TableViewDataSource,
                            public MPScrollForwarding<ui::TableViewDelegate>,
                            public std::enable_shared_from_this<MPTableViewAdPlacer> {
 public:
  static std::shared_ptr<MPTableViewAdPlacer> placerWithTableView(
      const std::shared_ptr<ui::TableView>& tableView,
      const std::shared_ptr<ui::ViewController>& viewController,
      std::vector<MPNativeAdRendererConfiguration> rendererConfigurations);

  void loadAdsForAdUnitID(const std::string& adUnitID) { stream_->loadAdsForAdUnitID(adUnitID); }

  std::shared_ptr<MPTableViewAdPlacerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<MPTableViewAdPlacerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::shared_ptr<MPStreamAdPlacer>& stream() const { return stream_; }

  // Data source.
  int numberOfSectionsInTableView(ui::TableView& table) override;
  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           const ui::IndexPath& path) override;
  std::optional<std::string> titleForHeaderInSection(ui::TableView& table, int section) override;
  bool canEditRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
  void commitEditingStyle(ui::TableView& table, int editingStyle,
                          const ui::IndexPath& path) override;
  // Delegate.
  std::optional<double> heightForRowAtIndexPath(ui::TableView& table,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForHeaderInSection(ui::TableView& table, int section) override;
  std::optional<double> heightForFooterInSection(ui::TableView& table, int section) override;
  ui::ViewPtr viewForHeaderInSection(ui::TableView& table, int section) override;
  ui::ViewPtr viewForFooterInSection(ui::TableView& table, int section) override;
  bool shouldHighlightRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
  std::optional<ui::IndexPath> willSelectRowAtIndexPath(ui::TableView& table,
                                                        const ui::IndexPath& path) override;
  void didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
  void didDeselectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
  void willDisplayCell(ui::TableView& table, ui::TableViewCell& cell,
                       const ui::IndexPath& path) override;
  void didEndDisplayingCell(ui::TableView& table, ui::TableViewCell& cell,
                            const ui::IndexPath& path) override;

 private:
  // The list's own index path shown at a path, or nullopt for an ad row.
  std::optional<ui::IndexPath> original(const ui::IndexPath& path) const;
  ui::IndexPath adjusted(const ui::IndexPath& path) const;

  std::shared_ptr<ui::TableViewDataSource> source() const { return innerSource_.lock(); }

  std::weak_ptr<ui::TableView> tableView_;
  std::weak_ptr<ui::TableViewDataSource> innerSource_;
  std::weak_ptr<MPTableViewAdPlacerDelegate> delegate_;
  std::shared_ptr<MPStreamAdPlacer> stream_;
};

}  // namespace platform
