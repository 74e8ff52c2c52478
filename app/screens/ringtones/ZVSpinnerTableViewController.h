#pragma once

#include <memory>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class ZVZorvikAppManager;

// Base of the ringtone tables. The table (the controller's own view when that is a table) is put
// into a plain white container view, with white above its content so that pulling the list down
// shows white; a loading spinner is made on first use in the middle of the view. Also the
// table-controller helpers of screens that preview through the legacy app manager: stop its
// playback and reload the table on show. Main thread only; make it with std::make_shared.
class ZVSpinnerTableViewController : public platform::ui::ViewController,
                                     public platform::ui::TableViewDataSource,
                                     public platform::ui::TableViewDelegate {
 public:
  ~ZVSpinnerTableViewController() override;

  void viewDidLoad() override;
  void configureTableView();

  const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
  void setTableView(std::shared_ptr<platform::ui::TableView> table) {
    tableView_ = std::move(table);
  }
  // Made on first use: gray, hidden when stopped, centred in the view, in front.
  const std::shared_ptr<platform::ui::ActivityIndicatorView>& spinner();

  // The legacy app manager (RingtoneScreenServices'), taken on first use.
  const std::shared_ptr<ZVZorvikAppManager>& appManager();
  // Stops the app manager's playback, then reloads the table when asked.
  void pauseWithTableReloading(bool reload);
  // Reloads the table on show.
  void reloadTables();
  // The native-ad set-up of a ringtone list (nothing runs it): hands the table, this screen and
  // the ringtone ad cell to the installed ad hooks and keeps what they answer as adPlacer.
  void setupMopub();
  const std::shared_ptr<void>& adPlacer() const { return adPlacer_; }

  // The table rows are shown in (search screens may show results in another).
  virtual std::shared_ptr<platform::ui::TableView> currentTable() const { return tableView_; }

  // Table views give no rows unless a subclass does.
  int numberOfRowsInSection(platform::ui::TableView&, int) override { return 0; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView&, const platform::ui::IndexPath&) override {
    return nullptr;
  }

 protected:
  ZVSpinnerTableViewController() = default;
  // Makes a plain table as the controller's view, with this controller as its data source and
  // delegate. Subclasses without a view of their own call it from loadView.
  void loadTableView();

 private:
  std::shared_ptr<platform::ui::TableView> tableView_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
  std::shared_ptr<ZVZorvikAppManager> appManager_;

 protected:
  std::shared_ptr<void> adPlacer_;
};
