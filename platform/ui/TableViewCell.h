#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace platform::ui {

// A row of a table: a content view with optional text, detail text and image, a selection state
// and an accessory. Subclasses put their own subviews into contentView().
class TableViewCell : public View {
 public:
  enum class Style { Default, Value1, Value2, Subtitle };
  enum class Accessory {
    None,
    DisclosureIndicator,
    DetailDisclosureButton,
    Checkmark,
    DetailButton
  };
  enum class SelectionStyle { None, Blue, Gray, Default };

  explicit TableViewCell(Style style = Style::Default, std::string reuseIdentifier = "");

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
  Style style() const { return style_; }

  const ViewPtr& contentView() const { return contentView_; }
  // Made on first use.
  std::shared_ptr<Label> textLabel();
  std::shared_ptr<Label> detailTextLabel();
  std::shared_ptr<ImageView> imageView();
  ViewPtr accessoryView() const { return accessoryView_; }
  void setAccessoryView(ViewPtr v);
  Accessory accessoryType() const { return accessory_; }
  void setAccessoryType(Accessory a) { accessory_ = a, setNeedsLayout(), setNeedsDisplay(); }
  SelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(SelectionStyle s) { selectionStyle_ = s; }

  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated = false);
  // Called before a waiting cell is handed out again.
  virtual void prepareForReuse() {}

  void layoutSubviews() override;
  // Draws the accessory's glyph at the right end: a check mark in the tint colour, a grey
  // chevron for the disclosure indicator.
  void drawRect(graphics::Context& ctx, const Rect& rect) override;

 private:
  std::string reuseIdentifier_;
  Style style_;
  ViewPtr contentView_;
  std::shared_ptr<Label> textLabel_;
  std::shared_ptr<Label> detailTextLabel_;
  std::shared_ptr<ImageView> imageView_;
  ViewPtr accessoryView_;
  Accessory accessory_ = Accessory::None;
  SelectionStyle selectionStyle_ = SelectionStyle::Default;
  bool selected_ = false;
  bool highlighted_ = false;
};

}  // namespace platform::ui
