/*
 * Keeps titles, title colours and images in tables keyed by control state and pushes the values
 * for the current state into a label and an image view. A change to one of those tables, to the
 * state or to the tint goes through updateContent, which refreshes both subviews and asks for
 * layout and drawing. The background image has no subview: drawRect paints it. Sizing and layout
 * measure what the label and image view hold at that moment, so they depend on updateContent
 * having run.
 */
#include "platform/ui/Button.h"

#include <algorithm>

namespace platform::ui {

Button::Button(Type type) : Button(Rect(), type) {}

Button::Button(const Rect& frame, Type type) : Control(frame), type_(type) {
  // Both subviews exist from the start, so their accessors can be used at once, but updateContent
  // attaches them only when there is something to show.
  titleLabel_ = std::make_shared<Label>();
  titleLabel_->setFont(Font::systemFont(type == Type::System ? 15 : 18));
  titleLabel_->setTextAlignment(TextAlignment::Center);
  imageView_ = std::make_shared<ImageView>();
  imageView_->setContentMode(ContentMode::Center);
  setOpaque(false);
}

// The exact state wins first, so a value stored for two combined flags is found only by that
// combination. Nullopt means that not even Normal has a value.
template <class T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& table, unsigned state) {
  if (auto it = table.find(state); it != table.end()) return it->second;
  // Highlighted-and-selected falls back to selected, then to normal.
  if (state & kControlStateSelected) {
    if (auto it = table.find(kControlStateSelected); it != table.end()) return it->second;
  }
  if (auto it = table.find(kControlStateNormal); it != table.end()) return it->second;
  return std::nullopt;
}

void Button::setTitle(std::optional<std::string> title, unsigned state) {
  if (title) {
    titles_[state] = *title;
  } else {
    // Erasing, rather than storing an empty title, lets the state fall back to Selected or Normal
    // again.
    titles_.erase(state);
  }
  updateContent();
}

std::optional<std::string> Button::titleForState(unsigned state) const {
  return lookup(titles_, state);
}

void Button::setTitleColor(std::optional<Color> color, unsigned state) {
  if (color) {
    titleColors_[state] = *color;
  } else {
    titleColors_.erase(state);
  }
  updateContent();
}

std::optional<Color> Button::titleColorForState(unsigned state) const {
  return lookup(titleColors_, state);
}

void Button::setImage(ImagePtr image, unsigned state) {
  if (image) {
    images_[state] = std::move(image);
  } else {
    images_.erase(state);
  }
  updateContent();
}

ImagePtr Button::imageForState(unsigned state) const {
  return lookup(images_, state).value_or(nullptr);
}

void Button::setBackgroundImage(ImagePtr image, unsigned state) {
  if (image) {
    backgrounds_[state] = std::move(image);
  } else {
    backgrounds_.erase(state);
  }
  setNeedsDisplay();
}

ImagePtr Button::backgroundImageForState(unsigned state) const {
  return lookup(backgrounds_, state).value_or(nullptr);
}

Color Button::currentTitleColor() const {
  // A colour set by the caller beats the type's default, even while disabled or highlighted.
  if (auto c = titleColorForState(state())) return *c;
  if (type_ == Type::System) {
    Color tint = tintColor();
    if (!isEnabled()) return Color::withWhite(0.5, 0.5);
    // Scales the tint's own alpha: an opaque tint draws at 0.2, a half-transparent one at 0.1.
    if (isHighlighted()) return tint.withAlpha(tint.alpha * 0.2);
    return tint;
  }
  return Color::whiteColor();
}

void Button::stateDidChange() {
  Control::stateDidChange();
  updateContent();
}

void Button::updateContent() {
  auto title = currentTitle();
  titleLabel_->setText(title.value_or(""));
  titleLabel_->setTextColor(currentTitleColor());
  imageView_->setImage(currentImage());
  // Once attached, a subview stays; a title or image that later vanishes just leaves it empty.
  // Index 0 puts the image behind the title.
  if (title && !titleLabel_->superview()) addSubview(titleLabel_);
  if (imageView_->image() && !imageView_->superview()) insertSubview(imageView_, 0);
  setNeedsLayout();
  setNeedsDisplay();
}

// The proposed size is ignored. Title and image stand side by side, so widths add and the larger
// height counts: a 40 x 18 title with a 20 x 24 image needs 60 x 24 before the content insets.
Size Button::sizeThatFits(Size) const {
  Size title = titleLabel_->text().empty() ? Size{} : titleLabel_->sizeThatFits({0, 0});
  Size image = imageView_->image() ? imageView_->image()->size() : Size{};
  if (auto bg = backgroundImageForState(state())) {
    image.width = std::max(image.width, bg->size().width);
    image.height = std::max(image.height, bg->size().height);
  }
  return {title.width + image.width + contentInsets_.left + contentInsets_.right,
          std::max(title.height, image.height) + contentInsets_.top + contentInsets_.bottom};
}

void Button::layoutSubviews() {
  // Image on the left, title on its right, the pair centred in the content area.
  Rect content = bounds().inset(contentInsets_);
  Size image = imageView_->image() ? imageView_->image()->size() : Size{};
  Size title = titleLabel_->text().empty() ? Size{} : titleLabel_->sizeThatFits({0, 0});
  // The title's insets narrow the room it has; within that room it keeps its own width.
  const double titleRoom = content.width() - titleInsets_.left - titleInsets_.right;
  // With 100 of content width, title insets of 10 on each side and an image 20 wide, the title
  // gets at most 60. The inner max stops an image wider than the room from giving a negative
  // width.
  title.width = std::min(title.width, std::max(0.0, titleRoom - image.width));
  double x = content.midX() - (image.width + title.width) / 2;
  imageView_->setFrame(
      Rect(x, content.midY() - image.height / 2, image.width, image.height).inset(imageInsets_));
  // Half the difference of opposite insets shifts the title: left 10 and right 0 move it 5 to the
  // right, while equal insets leave it in place.
  titleLabel_->setFrame(Rect(x + image.width + (titleInsets_.left - titleInsets_.right) / 2,
                             content.midY() - title.height / 2 +
                                 (titleInsets_.top - titleInsets_.bottom) / 2,
                             title.width, title.height));
}

void Button::drawRect(graphics::Context& ctx, const Rect&) {
  if (auto bg = backgroundImageForState(state())) ctx.drawImage(bg->bitmap(), bounds());
}

void Button::simulateTap() {
  if (!isEnabled() || !isUserInteractionEnabled()) return;
  // Touch locations are not in the button's own coordinates, so the centre is converted first;
  // both events use the same point, so the finger lifts where it went down.
  Point center = convertPointTo(bounds().center(), nullptr);
  touchesBegan({{1, center, 0, TouchPhase::Began, 1}});
  touchesEnded({{1, center, 0, TouchPhase::Ended, 1}});
}

}  // namespace platform::ui
