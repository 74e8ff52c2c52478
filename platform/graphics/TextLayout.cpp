/*
 * Lays out, measures and draws styled text with Pango and Cairo, both called through drawing().
 * The TextLayout constructor cuts the text with shownText, applies font, wrapping and limits, then
 * walks the laid out lines to fill visibleLines_ and size_, which draw later uses to clip and to
 * pick the lines to paint. measureText and Font::lineHeight go through a temporary TextLayout, so
 * they agree with what is drawn. Hinting is turned off both for the measuring context and again in
 * draw, which keeps the two in step.
 */
#include "platform/graphics/TextLayout.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/foundation/Limits.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/DrawingLibrary.h"

namespace platform::graphics {

using detail::drawing;

namespace {

struct Weight {
  const char* word;
  PangoWeight weight;
};
constexpr Weight kWeights[] = {
    {"ultralight", PANGO_WEIGHT_ULTRALIGHT}, {"thin", PANGO_WEIGHT_THIN},
    {"light", PANGO_WEIGHT_LIGHT},           {"regular", PANGO_WEIGHT_NORMAL},
    {"medium", PANGO_WEIGHT_MEDIUM},         {"semibold", PANGO_WEIGHT_SEMIBOLD},
    {"demibold", PANGO_WEIGHT_SEMIBOLD},     {"bold", PANGO_WEIGHT_BOLD},
    {"heavy", PANGO_WEIGHT_HEAVY},           {"black", PANGO_WEIGHT_ULTRAHEAVY},
};

// Splits the font name at its first dash and looks for style words in the rest, ignoring case:
// "Name-BoldItalic" gives family "Name", bold and italic. The caller owns the description and must
// free it.
PangoFontDescription* describe(const Font& font) {
  PangoFontDescription* d = drawing().pango_font_description_new();
  std::string family = font.name, style;
  if (auto dash = family.find('-'); dash != std::string::npos) {
    style = family.substr(dash + 1);
    family.resize(dash);
  }
  style = asciiLowercase(style);
  // Pango reads the family as a comma-separated list, so sans-serif steps in when the named family
  // is not installed.
  drawing().pango_font_description_set_family(d, (family + ",sans-serif").c_str());
  for (const auto& w : kWeights) {
    if (style.find(w.word) != std::string::npos)
      drawing().pango_font_description_set_weight(d, w.weight);
  }
  if (style.find("italic") != std::string::npos || style.find("oblique") != std::string::npos) {
    drawing().pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
  }
  // An absolute size is in device units, not points, so the resolution does not scale it. The
  // lower bound keeps a zero or negative size from reaching Pango.
  drawing().pango_font_description_set_absolute_size(d, std::max(font.size, 0.1) * PANGO_SCALE);
  return d;
}

// A per-thread context for layouts made without a drawing target. Metrics are unhinted, so
// measurement does not depend on the target's resolution.
cairo_t* measuringContext() {
  struct Holder {
    cairo_surface_t* surface = drawing().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = drawing().cairo_create(surface);
    ~Holder() {
      drawing().cairo_destroy(cr);
      drawing().cairo_surface_destroy(surface);
    }
  };
  // Built on a thread's first call and destroyed when that thread ends. The returned context is
  // borrowed, so callers must not destroy it.
  thread_local Holder holder;
  return holder.cr;
}

// Leaves glyph advances and positions fractional. Pango copies the options, so they can be
// destroyed at once. A layout already using the context needs pango_layout_context_changed
// afterwards.
void setUnhinted(PangoContext* context) {
  cairo_font_options_t* options = drawing().cairo_font_options_create();
  drawing().cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  drawing().cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  drawing().pango_cairo_context_set_font_options(context, options);
  drawing().cairo_font_options_destroy(options);
  drawing().pango_context_set_round_glyph_positions(context, FALSE);
}

// No glyph that takes room is narrower than this share of its font's size, and no line is lower.
constexpr double kNarrowestGlyphEm = 0.1;
// Raising either share lowers characterBudget, and text that would still fit could then be cut.
constexpr double kLowestLineEm = 0.8;
// A box without a width is counted as this wide: far wider than any screen.
constexpr double kWidestBox = 8192;
constexpr std::string_view kEllipsis = "\u2026";

// In UTF-8 every byte of a character after its first has the form 10xxxxxx, so counting the other
// bytes counts characters.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of the first `count` characters of `text` (all of it when it has fewer).
std::size_t headBytes(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    // Stops at the first byte of the character after the last one wanted, so that one keeps its
    // continuation bytes.
    if (!continuationByte(text[i]) && count-- == 0) break;
  }
  return i;
}

// The bytes of the last `count` characters of `text`.
std::size_t tailBytes(std::string_view text, std::size_t count) {
  std::size_t i = text.size();
  while (i > 0 && count > 0) {
    // Counts down only on a character's first byte, so the walk back ends on a character boundary.
    if (!continuationByte(text[--i])) --count;
  }
  return text.size() - i;
}

// The most characters a box of this style can show.
std::size_t characterBudget(const TextStyle& style, double maxWidth, double maxHeight) {
  // At size 10, a width of 100 allows 100 characters a line, and a height of 20 allows ceil(20 /
  // 8) + 1 = 4 lines, so the budget is 400. A line limit takes precedence over the height.
  const double size = std::max(style.font.size, 0.1);
  const double perLine =
      std::ceil((maxWidth > 0 ? maxWidth : kWidestBox) / (size * kNarrowestGlyphEm));
  const std::uint64_t most = Limits::current().texts.shownCharacters;
  double lines = static_cast<double>(most);
  if (style.numberOfLines > 0) {
    lines = style.numberOfLines;
  } else if (maxHeight > 0) {
    lines = std::ceil(maxHeight / (size * kLowestLineEm)) + 1;
  }
  // The cap is applied while the value is still a double, so a huge product is never converted to
  // an integer.
  return static_cast<std::size_t>(std::min(perLine * lines, static_cast<double>(most)));
}

}  // namespace

std::string shownText(std::string_view text, const TextStyle& style, double maxWidth,
                      double maxHeight) {
  const std::size_t budget = characterBudget(style, maxWidth, maxHeight);
  // No more bytes than characters allowed: nothing to count.
  if (text.size() <= budget) return std::string(text);
  const std::size_t head = headBytes(text, budget);
  // More bytes than the budget need not mean more characters: three two-byte characters against a
  // budget of 4 are 6 bytes, yet all of them are kept.
  if (head == text.size()) return std::string(text);
  auto tail = [text](std::size_t count) {
    return text.substr(text.size() - tailBytes(text, count));
  };
  std::string shown;
  switch (style.lineBreakMode) {
    case LineBreakMode::TruncateTail:
      return shown.append(text.substr(0, head)).append(kEllipsis);
    case LineBreakMode::TruncateHead:
      return shown.append(kEllipsis).append(tail(budget));
    case LineBreakMode::TruncateMiddle:
      // Each side gets half the budget, rounded down: 5 keeps two characters at either end.
      return shown.append(text.substr(0, headBytes(text, budget / 2)))
          .append(kEllipsis)
          .append(tail(budget / 2));
    default:
      return std::string(text.substr(0, head));
  }
}

double Font::lineHeight() const {
  TextStyle style;
  style.font = *this;
  return measureText("Xg", style).height;
}

TextLayout::TextLayout(const std::string& text, const TextStyle& style, double maxWidth,
                       double maxHeight)
    : style_(style), maxWidth_(maxWidth) {
  layout_ = drawing().pango_cairo_create_layout(measuringContext());
  setUnhinted(drawing().pango_layout_get_context(layout_));
  // Pango caches its line breaking and has to be told that the context's options changed.
  drawing().pango_layout_context_changed(layout_);
  PangoFontDescription* d = describe(style.font);
  drawing().pango_layout_set_font_description(layout_, d);
  drawing().pango_font_description_free(d);
  const std::string shown = shownText(text, style, maxWidth, maxHeight);
  drawing().pango_layout_set_text(layout_, shown.c_str(), static_cast<int>(shown.size()));

  bool singleLine = style.numberOfLines == 1;
  switch (style.lineBreakMode) {
    case LineBreakMode::TruncateHead:
      drawing().pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_START);
      break;
    case LineBreakMode::TruncateMiddle:
      drawing().pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_MIDDLE);
      break;
    case LineBreakMode::TruncateTail:
      drawing().pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
      break;
    default:
      break;
  }
  // WORD_CHAR breaks between words, and inside a word only when the word does not fit on a line by
  // itself.
  drawing().pango_layout_set_wrap(layout_, style.lineBreakMode == LineBreakMode::CharWrap
                                               ? PANGO_WRAP_CHAR
                                               : PANGO_WRAP_WORD_CHAR);
  // These modes get no layout width when limited to one line: the text then runs on unwrapped and
  // draw's clip cuts it at the box edge.
  bool clipsOneLine = singleLine && (style.lineBreakMode == LineBreakMode::Clip ||
                                     style.lineBreakMode == LineBreakMode::WordWrap ||
                                     style.lineBreakMode == LineBreakMode::CharWrap);
  if (maxWidth > 0 && !clipsOneLine) {
    drawing().pango_layout_set_width(layout_, static_cast<int>(maxWidth * PANGO_SCALE));
  }
  // Pango takes a negative height as a number of lines per paragraph, so text with several
  // paragraphs can still have more lines than numberOfLines; visibleLines_ limits the total.
  if (style.numberOfLines > 0) drawing().pango_layout_set_height(layout_, -style.numberOfLines);
  PangoAlignment align = PANGO_ALIGN_LEFT;
  if (style.alignment == TextAlignment::Center) align = PANGO_ALIGN_CENTER;
  if (style.alignment == TextAlignment::Right) align = PANGO_ALIGN_RIGHT;
  drawing().pango_layout_set_alignment(layout_, align);
  drawing().pango_layout_set_justify(layout_, style.alignment == TextAlignment::Justified);

  // Height of the lines shown: all, or the first numberOfLines when they are not ellipsized.
  int lines = drawing().pango_layout_get_line_count(layout_);
  visibleLines_ = style.numberOfLines > 0 ? std::min(lines, style.numberOfLines) : lines;
  PangoRectangle logical;
  drawing().pango_layout_get_extents(layout_, nullptr, &logical);
  double height = static_cast<double>(logical.height) / PANGO_SCALE;
  double width = 0;
  PangoLayoutIter* it = drawing().pango_layout_get_iter(layout_);
  int index = 0;
  do {
    PangoRectangle lineRect;
    drawing().pango_layout_iter_get_line_extents(it, nullptr, &lineRect);
    if (index < visibleLines_) {
      width = std::max(width, static_cast<double>(lineRect.width) / PANGO_SCALE);
    }
    // The bottom of the last visible line replaces the full height: with three lines of 20 and a
    // limit of two, the height is 40.
    if (index == visibleLines_ - 1) {
      height = static_cast<double>(lineRect.y + lineRect.height) / PANGO_SCALE;
    }
    ++index;
  } while (drawing().pango_layout_iter_next_line(it));
  drawing().pango_layout_iter_free(it);
  // An empty text still has one line in Pango, so it keeps that line's height but takes no width.
  if (text.empty()) width = 0;
  if (maxWidth > 0) width = std::min(width, maxWidth);
  size_ = {std::ceil(width), std::ceil(height)};
}

TextLayout::~TextLayout() {
  if (layout_) drawing().g_object_unref(layout_);
}

int TextLayout::lineCount() const { return visibleLines_; }

void TextLayout::draw(_cairo* cr, Point origin) const {
  // Takes over the target's transform and resolution, which can bring in its font options too, so
  // hinting is turned off again before the layout is refreshed.
  drawing().pango_cairo_update_context(cr, drawing().pango_layout_get_context(layout_));
  setUnhinted(drawing().pango_layout_get_context(layout_));
  drawing().pango_layout_context_changed(layout_);
  drawing().cairo_save(cr);
  if (maxWidth_ > 0) {
    drawing().cairo_rectangle(cr, origin.x, origin.y, maxWidth_, size_.height);
    drawing().cairo_clip(cr);
  }
  drawing().cairo_set_source_rgba(cr, style_.color.red, style_.color.green, style_.color.blue,
                                  style_.color.alpha);
  drawing().cairo_move_to(cr, origin.x, origin.y);
  // The whole layout is drawn from its top-left corner. When lines are left out, each visible one
  // is drawn separately.
  if (visibleLines_ >= drawing().pango_layout_get_line_count(layout_)) {
    drawing().pango_cairo_show_layout(cr, layout_);
  } else {
    PangoLayoutIter* it = drawing().pango_layout_get_iter(layout_);
    int index = 0;
    do {
      if (index++ >= visibleLines_) break;
      PangoRectangle lineRect;
      drawing().pango_layout_iter_get_line_extents(it, nullptr, &lineRect);
      int baseline = drawing().pango_layout_iter_get_baseline(it);
      // A single line is drawn from its baseline, not its top, and its x offset carries the
      // alignment.
      drawing().cairo_move_to(cr, origin.x + static_cast<double>(lineRect.x) / PANGO_SCALE,
                              origin.y + static_cast<double>(baseline) / PANGO_SCALE);
      drawing().pango_cairo_show_layout_line(cr, drawing().pango_layout_iter_get_line_readonly(it));
    } while (drawing().pango_layout_iter_next_line(it));
    drawing().pango_layout_iter_free(it);
  }
  // Takes back the clip and the colour, so the caller's context keeps its own.
  drawing().cairo_restore(cr);
}

Size measureText(const std::string& text, const TextStyle& style, double maxWidth,
                 double maxHeight) {
  return TextLayout(text, style, maxWidth, maxHeight).size();
}

}  // namespace platform::graphics
