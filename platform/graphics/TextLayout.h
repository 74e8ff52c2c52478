#pragma once

#include <memory>
#include <string>
#include <string_view>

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

// Text laid out by pango for a maximum width (0 or less: unlimited, one line per paragraph) and,
// when numberOfLines is 0, a maximum height (0 or less: unlimited). Only as much of the text as
// the box can show is laid out (see shownText), so a text of any length costs no more than a full
// box. Used on one thread at a time.
class TextLayout {
 public:
  TextLayout(const std::string& text, const TextStyle& style, double maxWidth,
             double maxHeight = 0);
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
Size measureText(const std::string& text, const TextStyle& style, double maxWidth = 0,
                 double maxHeight = 0);

// What of `text` a box can show: no more characters than its lines hold at the narrowest glyph
// (a box without a width counts as a very wide one), at most Limits::current().texts.
// shownCharacters. A longer text is cut on a character boundary where its line break mode
// truncates it, with the ellipsis it shows there ("\u2026"; none when it clips), so that what is
// drawn stays the same.
std::string shownText(std::string_view text, const TextStyle& style, double maxWidth,
                      double maxHeight = 0);

}  // namespace platform::graphics
