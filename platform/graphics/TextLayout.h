#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"

struct _cairo;
struct _PangoLayout;

namespace platform::graphics {

enum class TextAlignment { Left, Center, Right, Justified, Natural };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

struct TextStyle {
  Font font;
  Color color = Color::blackColor();
  TextAlignment alignment = TextAlignment::Natural;
  LineBreakMode lineBreakMode = LineBreakMode::TruncateTail;
  int numberOfLines = 1;  // 0: as many as needed
};

// Text laid out by pango for a maximum width (0 or less: unlimited, one line per paragraph).
// Used on one thread at a time.
class TextLayout {
 public:
  TextLayout(const std::string& text, const TextStyle& style, double maxWidth);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // The size the text takes, limited to numberOfLines lines; the width never exceeds maxWidth.
  Size size() const { return size_; }
  int lineCount() const;
  // Draws with the top-left corner of the layout box at `origin` (alignment works inside maxWidth).
  void draw(_cairo* cr, Point origin) const;

 private:
  _PangoLayout* layout_ = nullptr;
  TextStyle style_;
  double maxWidth_;
  Size size_;
  int visibleLines_ = 0;
};

// The size `text` takes in one style (see TextLayout).
Size measureText(const std::string& text, const TextStyle& style, double maxWidth = 0);

}  // namespace platform::graphics
