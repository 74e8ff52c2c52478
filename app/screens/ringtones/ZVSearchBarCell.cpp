/*
 * Switches one label, a magnifier and a spinner between the states of a status row. The methods
 * that change the text also set its colour and the magnifier, since a reused cell still carries
 * what its previous state left.
 */
#include "app/screens/ringtones/ZVSearchBarCell.h"

#include "app/screens/ringtones/RingtoneStyle.h"

using platform::ui::Color;
using platform::ui::Rect;

ZVSearchBarCell::ZVSearchBarCell(Style style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
  setFrame(Rect(0, 0, 320, kRowHeight));
  label_ = std::make_shared<platform::ui::Label>(Rect(10, 0, 280, 44));
  label_->setFont(platform::ui::Font::named("HelveticaNeue", 16));
  contentView()->addSubview(label_);
  magnifier_ = std::make_shared<platform::ui::ImageView>(Rect(290, 13, 19, 19));
  magnifier_->setImage(ringtone_style::image("magnifier"));
  contentView()->addSubview(magnifier_);
  // Depends on the frame set at the top: with a height of 44 the half-point line lies at 43.5.
  const Rect cell = frame();
  auto separator =
      std::make_shared<platform::ui::Label>(Rect(0, cell.size.height - 0.5, cell.size.width, 0.5));
  separator->setBackgroundColor(Color::rgba255(190, 190, 190));
  contentView()->addSubview(separator);
  spinner_ = std::make_shared<platform::ui::ActivityIndicatorView>(
      platform::ui::ActivityIndicatorView::Style::Gray);
  // The spinner is centred over the magnifier, which spans 290 to 309, so the magnifier is hidden
  // while a search runs.
  spinner_->setCenter({300, 22});
  contentView()->addSubview(spinner_);
  setSelectionStyle(SelectionStyle::None);
}

void ZVSearchBarCell::isSearchingNow(bool searching) {
  if (searching) {
    if (!spinner_->isAnimating()) spinner_->startAnimating();
    setSearchText(ringtone_style::localized("Searching"));
    // Must follow setSearchText, which shows the magnifier again.
    hideMagnifier();
  } else if (spinner_->isAnimating()) {
    // Only the spinner changes here; the caller sets the text that replaces the searching one.
    spinner_->stopAnimating();
  }
}

void ZVSearchBarCell::noResultsFound() {
  label_->setText(ringtone_style::localized("NoResultsFound"));
  label_->setTextColor(Color::grayColor());
  hideMagnifier();
}

void ZVSearchBarCell::setSearchText(const std::string& text) {
  label_->setTextColor(ringtone_style::accent());
  label_->setText(text);
  showMagnifier();
}

void ZVSearchBarCell::hideMagnifier() {
  if (!magnifier_->isHidden()) magnifier_->setHidden(true);
}

void ZVSearchBarCell::showMagnifier() {
  if (magnifier_->isHidden()) magnifier_->setHidden(false);
}
