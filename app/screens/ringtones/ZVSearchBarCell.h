#pragma once

#include <memory>
#include <string>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// The status row of the search screen: an invitation to search for the typed text, a spinner
// while searching, or "no results".
class ZVSearchBarCell : public platform::ui::TableViewCell {
 public:
  static constexpr double kRowHeight = 44;

  explicit ZVSearchBarCell(Style style = Style::Default,
                           std::string reuseIdentifier = "SearchBarCell");

  void isSearchingNow(bool searching);
  void noResultsFound();
  void setSearchText(const std::string& text);
  void hideMagnifier();
  void showMagnifier();

  const std::shared_ptr<platform::ui::Label>& searchLabel() const { return label_; }
  const std::shared_ptr<platform::ui::ImageView>& magnifierView() const { return magnifier_; }
  const std::shared_ptr<platform::ui::ActivityIndicatorView>& spinner() const { return spinner_; }

 private:
  std::shared_ptr<platform::ui::Label> label_;
  std::shared_ptr<platform::ui::ImageView> magnifier_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
};
