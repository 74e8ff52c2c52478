#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/Button.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

// The hidden server chooser: a list of known catalogue servers and a field with the base URL to
// keep. Done stores the field's text as the chosen server and, once the chooser is gone, ends
// the app through the application's orderly termination, so that the next launch builds its
// clients on the new server. Cancel keeps everything. Main thread only; make it with
// std::make_shared.
class ZVServerChoosingViewController : public platform::ui::ViewController,
                                       public platform::ui::TableViewDataSource,
                                       public platform::ui::TableViewDelegate,
                                       public platform::ui::TextFieldDelegate {
 public:
  static constexpr const char* kSceneIdentifier = "ZVServerChoosingViewController";
  static constexpr const char* kHostCellIdentifier = "HostCell";
  static constexpr const char* kHostNameKey = "host_name";
  static constexpr const char* kHostURLKey = "host_URL";
  // selectedRow() when no row matches the field.
  static constexpr std::size_t kNoRow = 1000;

  const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
  const std::shared_ptr<platform::ui::TextField>& serverTextField() const { return serverField_; }
  const std::shared_ptr<platform::ui::Button>& cancelButton() const { return cancelButton_; }
  const std::shared_ptr<platform::ui::Button>& doneButton() const { return doneButton_; }
  // The known servers: maps with kHostNameKey and kHostURLKey, production first.
  const std::vector<platform::Value>& hosts();
  std::size_t selectedRow() const { return selectedRow_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

  void cancel();
  void done();

  int numberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView& table, const platform::ui::IndexPath& path) override;
  void didSelectRowAtIndexPath(platform::ui::TableView& table,
                               const platform::ui::IndexPath& path) override;
  bool textFieldShouldReturn(platform::ui::TextField& field) override;

 private:
  void fillTextField();
  void checkSelectedIndex();
  std::string hostURL(std::size_t row);

  std::shared_ptr<platform::ui::TableView> tableView_;
  std::shared_ptr<platform::ui::TextField> serverField_;
  std::shared_ptr<platform::ui::Button> cancelButton_;
  std::shared_ptr<platform::ui::Button> doneButton_;
  std::vector<platform::Value> hosts_;
  std::size_t selectedRow_ = 0;
};
