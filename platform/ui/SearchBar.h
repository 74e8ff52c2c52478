/*
 * Declares a search bar that wraps a text field, and the delegate through which its owner follows
 * the search. Text, placeholder and focus live in the field and the bar forwards to it; the bar
 * itself adds the cancel flag, the tint and the delegate. Inheriting the field's delegate
 * privately keeps those callbacks out of the bar's public interface.
 */
#pragma once

#include <memory>
#include <string>

#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace platform::ui {

class SearchBar;

// Each callback has a default body, so a delegate overrides just what it needs; the default lets
// editing begin.
class SearchBarDelegate {
 public:
  virtual ~SearchBarDelegate() = default;
  virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
  virtual void searchBarTextDidBeginEditing(SearchBar&) {}
  virtual void searchBarTextDidEndEditing(SearchBar&) {}
  virtual void textDidChange(SearchBar&, const std::string& text) {}
  virtual void searchBarSearchButtonClicked(SearchBar&) {}
  virtual void searchBarCancelButtonClicked(SearchBar&) {}
};

// A search field with an optional cancel button. Typing goes through its text field; the return
// key is the search button.
class SearchBar : public View, private TextFieldDelegate {
 public:
  SearchBar();
  explicit SearchBar(const Rect& frame);

  std::string text() const { return field_->text(); }
  void setText(std::string text);
  std::string placeholder() const { return field_->placeholder(); }
  void setPlaceholder(std::string p) { field_->setPlaceholder(std::move(p)); }
  bool showsCancelButton() const { return showsCancel_; }
  void setShowsCancelButton(bool s, bool animated = false) { showsCancel_ = s; }
  std::optional<Color> barTintColor() const { return barTint_; }
  void setBarTintColor(std::optional<Color> c) { barTint_ = c, setBackgroundColor(c); }
  void setDelegate(std::weak_ptr<SearchBarDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<TextField>& searchTextField() const { return field_; }

  // The user's actions.
  bool beginEditing() { return field_->becomeFirstResponder(); }
  bool type(const std::string& text);
  bool pressSearch() { return field_->pressReturn(); }
  void pressCancel();

  // The focus sits in the field, not in the bar, so giving it up is passed on.
  bool resignFirstResponder() override { return field_->resignFirstResponder(); }
  void layoutSubviews() override;

 private:
  bool textFieldShouldBeginEditing(TextField&) override;
  void textFieldDidBeginEditing(TextField&) override;
  void textFieldDidEndEditing(TextField&) override;
  bool textFieldShouldReturn(TextField&) override;

  std::shared_ptr<TextField> field_;
  // Kept as long as the bar lives: a weak pointer made from this handle expires once its last
  // owner goes.
  std::shared_ptr<TextFieldDelegate> selfDelegate_;
  // Weak, so an owner that holds the bar and is also its delegate forms no cycle with it.
  std::weak_ptr<SearchBarDelegate> delegate_;
  bool showsCancel_ = false;
  std::optional<Color> barTint_;
};

}  // namespace platform::ui
