#pragma once

#include <optional>
#include <string>

#include "platform/ui/View.h"

namespace platform::ui {

// Text in one style, measured and drawn through the text layout engine, centred vertically in the
// bounds. One line unless numberOfLines says otherwise (0: as many as needed). Only what the
// bounds can show is laid out (graphics::shownText), however long the text.
class Label : public View {
 public:
  Label();
  explicit Label(const Rect& frame);

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const Font& font() const { return style_.font; }
  void setFont(Font font);
  Color textColor() const { return style_.color; }
  void setTextColor(Color color);
  std::optional<Color> highlightedTextColor() const { return highlightedColor_; }
  void setHighlightedTextColor(std::optional<Color> c) { highlightedColor_ = c; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h, setNeedsDisplay(); }
  TextAlignment textAlignment() const { return style_.alignment; }
  void setTextAlignment(TextAlignment a) { style_.alignment = a, setNeedsDisplay(); }
  LineBreakMode lineBreakMode() const { return style_.lineBreakMode; }
  void setLineBreakMode(LineBreakMode m) { style_.lineBreakMode = m, setNeedsDisplay(); }
  int numberOfLines() const { return style_.numberOfLines; }
  void setNumberOfLines(int n) { style_.numberOfLines = std::max(0, n), setNeedsDisplay(); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e, setNeedsDisplay(); }
  bool adjustsFontSizeToFitWidth() const { return adjustsFont_; }
  void setAdjustsFontSizeToFitWidth(bool a) { adjustsFont_ = a; }
  double minimumScaleFactor() const { return minimumScale_; }
  void setMinimumScaleFactor(double s) { minimumScale_ = s; }

  // The text's size for the given width (the bounds' width when fitting to a size).
  Size sizeThatFits(Size size) const override;
  Size intrinsicContentSize() const override;
  // The rectangle the text takes inside the bounds.
  Rect textRect() const;
  void drawRect(graphics::Context& ctx, const Rect& rect) override;

 private:
  graphics::TextStyle effectiveStyle() const;

  std::string text_;
  graphics::TextStyle style_;
  std::optional<Color> highlightedColor_;
  bool highlighted_ = false;
  bool enabled_ = true;
  bool adjustsFont_ = false;
  double minimumScale_ = 0;
};

}  // namespace platform::ui
