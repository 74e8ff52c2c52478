/*
 * Assembles a table row from parts that are made only when asked for, and places them by hand. The
 * text, detail and image getters add their view to the content view and request layout, so that
 * layoutSubviews runs again with the new part present. An accessory view is a direct subview of
 * the cell, beside the content view, whereas the built-in accessory kinds have no view and are
 * stroked by drawRect. For those, layout and drawing rely on the same 33-point strip at the right
 * end.
 */
#include "platform/ui/TableViewCell.h"

#include "platform/graphics/Path.h"

namespace platform::ui {

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), reuseIdentifier_(std::move(reuseIdentifier)), style_(style) {
  contentView_ = std::make_shared<View>(bounds());
  contentView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
  addSubview(contentView_);
  setBackgroundColor(Color::whiteColor());
}

std::shared_ptr<Label> TableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<Label>();
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_;
}

std::shared_ptr<Label> TableViewCell::detailTextLabel() {
  // Callers must be ready for null: the default style has no detail label.
  if (style_ == Style::Default) return nullptr;
  if (!detailTextLabel_) {
    detailTextLabel_ = std::make_shared<Label>();
    detailTextLabel_->setFont(Font::systemFont(style_ == Style::Subtitle ? 12 : 17));
    detailTextLabel_->setTextColor(Color::withWhite(0.56));
    contentView_->addSubview(detailTextLabel_);
    setNeedsLayout();
  }
  return detailTextLabel_;
}

std::shared_ptr<ImageView> TableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<ImageView>();
    contentView_->addSubview(imageView_);
    setNeedsLayout();
  }
  return imageView_;
}

void TableViewCell::setAccessoryView(ViewPtr v) {
  // The old view has to leave first, because after the assignment the cell no longer holds a
  // pointer to it.
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(v);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool) {
  selected_ = selected;
  if (textLabel_) textLabel_->setHighlighted(selected);
  setNeedsDisplay();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}

void TableViewCell::layoutSubviews() {
  Rect b = bounds();
  double accessoryWidth = 0;
  if (accessoryView_) {
    Size s = accessoryView_->bounds().size;
    accessoryView_->setFrame(
        Rect(b.maxX() - 15 - s.width, b.midY() - s.height / 2, s.width, s.height));
    accessoryWidth = s.width + 15;
  } else if (accessory_ != Accessory::None) {
    // Must match the offset drawRect takes from the right edge, or the content view would overlap
    // the glyph. In a cell 320 wide the content view ends at 287, where the glyph's strip starts.
    accessoryWidth = 33;
  }
  contentView_->setFrame(Rect(0, 0, b.width() - accessoryWidth, b.height()));
  Rect c = contentView_->bounds();
  double x = 15;
  // An image view without an image takes no room, and the text then starts at 15.
  if (imageView_ && imageView_->image()) {
    Size s = imageView_->image()->size();
    imageView_->setFrame(Rect(x, c.midY() - s.height / 2, s.width, s.height));
    x += s.width + 15;
  }
  // With no accessory, a cell 320 wide and an image 20 wide give x = 50 and a width of 255. Very
  // narrow cells give 0 instead of a negative width.
  double width = std::max(0.0, c.width() - x - 15);
  // In a cell 44 high the middle is 22, so the title spans 2 to 24 and the subtitle 24 to 40.
  if (textLabel_ && detailTextLabel_ && style_ == Style::Subtitle) {
    textLabel_->setFrame(Rect(x, c.midY() - 20, width, 22));
    detailTextLabel_->setFrame(Rect(x, c.midY() + 2, width, 16));
  } else if (textLabel_ && detailTextLabel_) {
    textLabel_->setFrame(Rect(x, 0, width / 2, c.height()));
    detailTextLabel_->setTextAlignment(TextAlignment::Right);
    detailTextLabel_->setFrame(Rect(x + width / 2, 0, width / 2, c.height()));
  } else if (textLabel_) {
    textLabel_->setFrame(Rect(x, 0, width, c.height()));
  }
}

void TableViewCell::drawRect(graphics::Context& ctx, const Rect&) {
  // An accessory view takes precedence over the accessory type, as it does in layoutSubviews.
  if (accessoryView_ || accessory_ == Accessory::None) return;
  const Rect b = bounds();
  const double x = b.maxX() - 33, y = b.midY();
  graphics::Path path;
  if (accessory_ == Accessory::Checkmark) {
    path.moveTo({x + 6, y});
    path.lineTo({x + 11, y + 5});
    path.lineTo({x + 20, y - 6});
    ctx.setStrokeColor(tintColor());
  } else {
    path.moveTo({x + 12, y - 6});
    path.lineTo({x + 18, y});
    path.lineTo({x + 12, y + 6});
    ctx.setStrokeColor(Color::withWhite(0.78));
  }
  ctx.setLineWidth(2);
  ctx.strokePath(path);
}

}  // namespace platform::ui
