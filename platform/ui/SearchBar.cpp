/*
 * Builds the search bar around one text field and turns the field's events into calls on the bar's
 * own delegate. The field reports in two ways: through the lent delegate handle for starting,
 * ending and return, and through an editing-changed target for the text. Each call locks the weak
 * delegate first, so the bar goes on working without one.
 */
#include "platform/ui/SearchBar.h"

namespace platform::ui {

SearchBar::SearchBar() : SearchBar(Rect(0, 0, 320, 44)) {}

SearchBar::SearchBar(const Rect& frame) : View(frame) {
  field_ = std::make_shared<TextField>();
  // The field's delegate is this bar, lent through a pointer that does not own it and dies with it.
  selfDelegate_ = std::shared_ptr<TextFieldDelegate>(static_cast<TextFieldDelegate*>(this),
                                                     [](TextFieldDelegate*) {});
  field_->setDelegate(selfDelegate_);
  field_->setReturnKeyType(TextField::ReturnKeyType::Search);
  field_->addTarget(
      this,
      [this](Control&) {
        if (auto d = delegate_.lock()) d->textDidChange(*this, field_->text());
      },
      kControlEventEditingChanged);
  addSubview(field_);
  setBackgroundColor(Color::rgba(0.79, 0.79, 0.81, 1));
}

void SearchBar::setText(std::string text) {
  field_->setText(std::move(text));
  if (auto d = delegate_.lock()) d->textDidChange(*this, field_->text());
}

bool SearchBar::type(const std::string& text) {
  // Typing needs the focus, so an unfocused field is asked to begin first; if that is refused,
  // nothing is inserted and the answer is false.
  if (!field_->isFirstResponder() && !beginEditing()) return false;
  return field_->insertText(text);
}

void SearchBar::pressCancel() {
  if (auto d = delegate_.lock()) d->searchBarCancelButtonClicked(*this);
}

void SearchBar::layoutSubviews() {
  Rect b = bounds();
  double cancel = showsCancel_ ? 70 : 0;
  // At 320 by 44 the field gets 304 by 28, or 234 by 28 with the cancel button. The max calls keep
  // a tiny bar from giving negative sizes.
  field_->setFrame(
      Rect(8, 8, std::max(0.0, b.width() - 16 - cancel), std::max(0.0, b.height() - 16)));
}

bool SearchBar::textFieldShouldBeginEditing(TextField&) {
  auto d = delegate_.lock();
  return !d || d->searchBarShouldBeginEditing(*this);
}

void SearchBar::textFieldDidBeginEditing(TextField&) {
  if (auto d = delegate_.lock()) d->searchBarTextDidBeginEditing(*this);
}

void SearchBar::textFieldDidEndEditing(TextField&) {
  if (auto d = delegate_.lock()) d->searchBarTextDidEndEditing(*this);
}

bool SearchBar::textFieldShouldReturn(TextField&) {
  if (auto d = delegate_.lock()) d->searchBarSearchButtonClicked(*this);
  return true;
}

}  // namespace platform::ui
