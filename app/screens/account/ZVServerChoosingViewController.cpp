/*
 * Offers known servers in a table next to an editable URL field and keeps the two in step. Tapping
 * a row writes its URL into the field, and pressing return in the field moves the checkmark to the
 * row with that URL, if there is one. The field decides: done stores its text, whichever row is
 * marked. selectedRow_ links the two, and the code that changes it reloads the table afterwards,
 * because checkmarks are set only when cells are configured.
 */
#include "app/screens/account/ZVServerChoosingViewController.h"

#include "app/api/ZVAppConfig.h"
#include "app/api/ZVServiceSettings.h"
#include "app/screens/account/AccountServices.h"
#include "app/screens/account/AccountStyle.h"
#include "app/services/ZVServiceLayer.h"
#include "platform/app/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableViewCell.h"

using platform::graphics::Color;
using platform::graphics::Font;
using platform::ui::Rect;

namespace {

constexpr const char* kTestServerURL = "https://test.zorvik.vesk.viz/";
// The development server on this machine, its port written out.
constexpr const char* kDevelopmentServerURL = "http://127.0.0.1:80/";

}  // namespace

// Filled on the first call and then kept, so row numbers stay stable for the life of the screen.
// Production has to stay at row 0, the initial selectedRow_, because fillTextField falls back to
// that row.
const std::vector<platform::Value>& ZVServerChoosingViewController::hosts() {
  if (hosts_.empty()) {
    auto host = [](const char* name, const std::string& url) {
      return platform::Value::map({{kHostNameKey, name}, {kHostURLKey, url}});
    };
    hosts_ = {host("production", ZVServiceSettings::defaultServerURL()),
              host("work-test", kTestServerURL), host("work-dev", kDevelopmentServerURL)};
  }
  return hosts_;
}

// Gives an empty string for a row outside the list, so kNoRow can be passed without reading past
// the end.
std::string ZVServerChoosingViewController::hostURL(std::size_t row) {
  return row < hosts().size() ? hosts()[row][kHostURLKey].stringOr("") : std::string();
}

void ZVServerChoosingViewController::loadView() {
  const Rect bounds = platform::ui::Screen::main().bounds();
  const double width = bounds.width();
  auto root = std::make_shared<platform::ui::View>(bounds);
  root->setBackgroundColor(Color::whiteColor());
  root->setTintColor(account_style::accentColor());
  auto self = std::static_pointer_cast<ZVServerChoosingViewController>(shared_from_this());

  auto bar = std::make_shared<platform::ui::View>(Rect(0, 0, width, 64));
  bar->setBackgroundColor(Color::withWhite(0.97));
  // The title leaves 80 points free at each side, just what a button takes: an 8-point margin plus
  // 72 of width.
  auto title = std::make_shared<platform::ui::Label>(Rect(80, 20, width - 160, 44));
  title->setText(account_style::localized("ChooseServerTitle"));
  title->setFont(Font::boldSystemFont(17));
  title->setTextAlignment(platform::ui::TextAlignment::Center);
  bar->addSubview(title);
  cancelButton_ = std::make_shared<platform::ui::Button>(Rect(8, 20, 72, 44),
                                                         platform::ui::Button::Type::System);
  cancelButton_->setTitle(account_style::localized("Cancel"));
  doneButton_ = std::make_shared<platform::ui::Button>(Rect(width - 80, 20, 72, 44),
                                                       platform::ui::Button::Type::System);
  doneButton_->setTitle(account_style::localized("Done"));
  doneButton_->titleLabel()->setFont(Font::boldSystemFont(17));
  account_style::onTap(*cancelButton_, self, &ZVServerChoosingViewController::cancel);
  account_style::onTap(*doneButton_, self, &ZVServerChoosingViewController::done);
  bar->addSubview(cancelButton_);
  bar->addSubview(doneButton_);
  // Half a point high from 63.5, so the line ends exactly at the bar's lower edge of 64.
  auto line = std::make_shared<platform::ui::View>(Rect(0, 63.5, width, 0.5));
  line->setBackgroundColor(Color::withWhite(0.8));
  bar->addSubview(line);
  root->addSubview(bar);

  serverField_ = account_style::formField(Rect(12, 76, width - 24, 40), "http://host/");
  serverField_->setKeyboardType(platform::ui::TextField::KeyboardType::URL);
  serverField_->setFont(Font::systemFont(15));
  root->addSubview(serverField_);

  // The table starts 12 points below the field, 76 + 40 + 12 = 128, and takes the rest of the
  // height: 440 points on a 568-point screen.
  tableView_ =
      std::make_shared<platform::ui::TableView>(Rect(0, 128, width, bounds.height() - 128));
  tableView_->registerCell(kHostCellIdentifier, [](const std::string&) {
    return std::make_shared<platform::ui::TableViewCell>(
        platform::ui::TableViewCell::Style::Default, kHostCellIdentifier);
  });
  root->addSubview(tableView_);
  setView(root);
}

// The steps build on each other: the data source is in place before the reload that ends
// checkSelectedIndex, and the field is filled first because that method looks for the field's text
// among the hosts.
void ZVServerChoosingViewController::viewDidLoad() {
  auto self = std::static_pointer_cast<ZVServerChoosingViewController>(shared_from_this());
  tableView_->setDataSource(self);
  tableView_->setDelegate(self);
  serverField_->setDelegate(self);
  fillTextField();
  checkSelectedIndex();
}

void ZVServerChoosingViewController::viewWillDisappear(bool) {
  serverField_->resignFirstResponder();
}

// A server chosen earlier wins, even one that is not in the list. Otherwise the field gets the URL
// of selectedRow_, which is still 0 when viewDidLoad calls this, so production.
void ZVServerChoosingViewController::fillTextField() {
  auto chosen = AccountServices::serviceLayer()->applicationConfig()->choosenDebugURL();
  serverField_->setText(chosen ? *chosen : hostURL(selectedRow_));
}

// The match is exact, character by character: a listed URL typed without its final slash matches
// no row. selectedRow_ then stays kNoRow and no row is marked.
void ZVServerChoosingViewController::checkSelectedIndex() {
  selectedRow_ = kNoRow;
  for (std::size_t row = 0; row < hosts().size(); ++row) {
    if (hostURL(row) == serverField_->text()) {
      selectedRow_ = row;
      break;
    }
  }
  // Needed even when nothing matched, to clear the checkmark of the row selected before.
  tableView_->reloadData();
}

int ZVServerChoosingViewController::numberOfRowsInSection(platform::ui::TableView&, int) {
  return static_cast<int>(hosts().size());
}

std::shared_ptr<platform::ui::TableViewCell> ZVServerChoosingViewController::cellForRowAtIndexPath(
    platform::ui::TableView& table, const platform::ui::IndexPath& path) {
  auto cell = table.dequeueReusableCell(kHostCellIdentifier, path);
  const auto row = static_cast<std::size_t>(path.row);
  cell->textLabel()->setText(hosts()[row][kHostNameKey].stringOr(""));
  // Cells are reused, so the accessory is set in both cases; otherwise a reused cell could keep an
  // old checkmark.
  cell->setAccessoryType(row == selectedRow_ ? platform::ui::TableViewCell::Accessory::Checkmark
                                             : platform::ui::TableViewCell::Accessory::None);
  return cell;
}

// Sets the row directly and does not search by URL, so the tapped row is the one marked even if
// two hosts had the same URL.
void ZVServerChoosingViewController::didSelectRowAtIndexPath(platform::ui::TableView& table,
                                                             const platform::ui::IndexPath& path) {
  const auto row = static_cast<std::size_t>(path.row);
  serverField_->setText(hostURL(row));
  selectedRow_ = row;
  table.reloadData();
}

// Return is the point at which typed text is compared with the list. While typing, the old
// checkmark stays, which does not affect done, since it reads the field.
bool ZVServerChoosingViewController::textFieldShouldReturn(platform::ui::TextField& field) {
  field.resignFirstResponder();
  checkSelectedIndex();
  return true;
}

void ZVServerChoosingViewController::cancel() { dismissViewController(true); }

// The choice is stored before the dismissal starts, because the completion at its end terminates
// the app and nothing can be saved after that.
void ZVServerChoosingViewController::done() {
  AccountServices::serviceLayer()->applicationConfig()->setChoosenDebugURL(serverField_->text());
  // The app ends through its orderly termination (the delegate closes the store) rather than by
  // leaving the process from here.
  dismissViewController(true, [] { platform::Application::sharedApplication()->terminate(); });
}
