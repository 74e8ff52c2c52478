/*
 * Supplies the widgets' pictures by name, preferring the bundle's own and drawing a substitute
 * when there is none. A name the bundle lacks goes to drawn, which matches it against the numbered
 * covers, the fixed names and the spinner prefix, then calls one drawing function with the sizes
 * and colours that name stands for. Nothing is cached here, so each request for a substitute
 * renders it anew. A name that matches nothing ends as null.
 */
#include "app/widgets/WidgetImages.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "app/widgets/WidgetStyle.h"
#include "platform/graphics/Path.h"
#include "platform/ui/Renderer.h"

using platform::graphics::Context;
using platform::graphics::Path;
using platform::graphics::TextStyle;
using platform::ui::Color;
using platform::ui::Font;
using platform::ui::ImagePtr;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::TextAlignment;

namespace {

using std::numbers::pi;
constexpr const char* kActivityPrefix = "ZVActivityIndicator.bundle/activity_";

// A strip 320 points wide holding two whole periods of a sine wave, so that strips laid side by
// side join without a seam.
ImagePtr sineStrip(double amplitude, double alpha) {
  return platform::ui::renderImage({320, 60}, 0, [&](Context& ctx) {
    Path wave;
    wave.moveTo({0, 30});
    // One period is 160 points: x = 40 is a crest, and x = 320 is back at height 30 where the
    // strip began. The amplitude must stay below 28.5, or the 3-point line would be cut by the
    // 60-point height.
    for (int x = 1; x <= 320; ++x) wave.lineTo({double(x), 30 - amplitude * std::sin(x * pi / 80)});
    ctx.setStrokeColor(widget_style::accentColor().withAlpha(alpha));
    ctx.setLineWidth(3);
    ctx.strokePath(wave);
  });
}

// The spinner pictures: a ring whose opacity fades around the circle (gradient), twelve spokes
// fading (segment) or twelve equal spokes (full segment).
ImagePtr activityImage(const std::string& kind, const Color& color) {
  return platform::ui::renderImage({21, 21}, 0, [&](Context& ctx) {
    Point c{10.5, 10.5};
    ctx.setStrokeColor(color);
    if (kind == "gradient") {
      ctx.setLineWidth(2.5);
      ctx.setLineCap(platform::graphics::LineCap::Round);
      // A stroke has a single opacity, so the fade is built from 24 arcs of 15 degrees. They start
      // at the top (-pi / 2) and rise from 1/24 to full opacity, so the strongest arc ends beside
      // the faintest.
      for (int i = 0; i < 24; ++i) {
        Path arc;
        double a0 = -pi / 2 + i * 2 * pi / 24;
        arc.addArc(c, 8.5, a0, a0 + 2 * pi / 24, true);
        ctx.setAlpha((i + 1) / 24.0);
        ctx.strokePath(arc);
      }
      return;
    }
    ctx.setLineWidth(2);
    ctx.setLineCap(platform::graphics::LineCap::Round);
    for (int i = 0; i < 12; ++i) {
      double a = i * 2 * pi / 12;
      // Segment spokes go from 0.25 at i = 0 to 1 at i = 11. Any other kind gets equal spokes, so
      // drawn must refuse unknown kinds beforehand.
      ctx.setAlpha(kind == "segment" ? 0.25 + 0.75 * i / 11.0 : 1);
      ctx.strokeLine({c.x + 5 * std::cos(a), c.y + 5 * std::sin(a)},
                     {c.x + 9 * std::cos(a), c.y + 9 * std::sin(a)});
    }
  });
}

ImagePtr noRingtonesBackground(double height) {
  return platform::ui::renderImage({320, height}, 0, [&](Context& ctx) {
    ctx.setFillColor(Color::rgba255(250, 250, 252));
    ctx.fillRect(Rect(0, 0, 320, height));
    // A note inside a soft disc.
    double cy = height * 0.34;
    // Everything from here on is placed relative to cy, so one layout serves both heights: 480
    // puts cy at 163.2, 568 at 193.12. The lowest text box ends at cy + 156.
    ctx.setFillColor(widget_style::accentColor().withAlpha(0.12));
    ctx.fillPath(Path::ellipse(Rect(100, cy - 60, 120, 120)));
    ctx.setFillColor(widget_style::accentColor());
    ctx.fillPath(Path::ellipse(Rect(128, cy + 8, 26, 20)));
    ctx.fillPath(Path::ellipse(Rect(168, cy, 26, 20)));
    // Each stem runs down the right edge of its note head and stops at the head's middle: cy + 18
    // for the left one, cy + 10 for the right. The beam below starts at the same two tops, so
    // moving a stem means moving the beam.
    ctx.fillRect(Rect(150, cy - 34, 4, 52));
    ctx.fillRect(Rect(190, cy - 42, 4, 52));
    Path beam;
    beam.moveTo({150, cy - 34});
    beam.lineTo({194, cy - 42});
    beam.lineTo({194, cy - 32});
    beam.lineTo({150, cy - 24});
    beam.close();
    ctx.fillPath(beam);
    TextStyle title{Font::named("HelveticaNeue-Medium", 20), widget_style::darkTextColor(),
                    TextAlignment::Center};
    ctx.drawText("No ringtones yet", Rect(20, cy + 80, 280, 26), title);
    TextStyle body{Font::named("HelveticaNeue-Light", 15), Color::rgba255(120, 120, 128),
                   TextAlignment::Center, platform::ui::LineBreakMode::WordWrap, 0};
    ctx.drawText("Cut a ringtone out of any song in your music library.",
                 Rect(40, cy + 112, 240, 44), body);
  });
}

ImagePtr bellOff() {
  return platform::ui::renderImage({40, 40}, 0, [](Context& ctx) {
    Color grey = Color::rgba255(90, 90, 96);
    ctx.setFillColor(grey);
    Path bell;
    bell.moveTo({8, 29});
    bell.curveTo({12, 16}, {11, 27}, {11, 22});
    bell.curveTo({20, 6}, {12, 10}, {15, 6});
    bell.curveTo({28, 16}, {25, 6}, {28, 10});
    bell.curveTo({32, 29}, {29, 22}, {29, 27});
    bell.close();
    ctx.fillPath(bell);
    ctx.fillPath(Path::ellipse(Rect(16.5, 29, 7, 6)));
    // The slash has the bell's own grey, so a wider light line goes first and leaves a gap of 1.25
    // points on either side. In the other order the light line would cover the slash.
    ctx.setStrokeColor(Color::rgba255(248, 248, 248));
    ctx.setLineWidth(5);
    ctx.strokeLine({7, 5}, {33, 35});
    ctx.setStrokeColor(grey);
    ctx.setLineWidth(2.5);
    ctx.strokeLine({7, 5}, {33, 35});
  });
}

ImagePtr dicePink() {
  return platform::ui::renderImage({288, 45}, 0, [](Context& ctx) {
    ctx.setFillColor(widget_style::accentColor());
    ctx.fillPath(Path::roundedRect(Rect(0, 0, 288, 45), 6));
  });
}

// A placeholder cover: a diagonal gradient whose hue follows the cover's number, with a note.
ImagePtr cover(int number, int count) {
  // Hues are spread evenly from 0 and stop short of 1, which would repeat the first: cover 14 of
  // 26 gets 13 / 26 = 0.5.
  double hue = double(number - 1) / count;
  return platform::ui::renderImage({120, 120}, 0, [&](Context& ctx) {
    ctx.drawLinearGradient({Color::fromHSB(hue, 0.55, 0.95), Color::fromHSB(hue + 0.08, 0.75, 0.7)},
                           {}, {0, 0}, {120, 120});
    ctx.setFillColor(Color::whiteColor().withAlpha(0.85));
    ctx.fillPath(Path::ellipse(Rect(38, 70, 22, 17)));
    ctx.fillRect(Rect(56, 30, 4, 48));
    Path flag;
    flag.moveTo({60, 30});
    flag.curveTo({80, 56}, {72, 36}, {84, 44});
    flag.curveTo({60, 42}, {76, 48}, {68, 40});
    flag.close();
    ctx.fillPath(flag);
  });
}

// The number after a prefix when the rest of the name is exactly a number from 1 to `count`
// (with `digits` digits when given).
std::optional<int> numberAfter(const std::string& name, const std::string& prefix, int count,
                               std::size_t digits = 0) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string rest = name.substr(prefix.size());
  // These two checks keep std::stoi from throwing, as it sees only one or two digits. With
  // "Cover-list" both "7" and "07" give 7, while "Cover_Plate_" accepts only "07"; "00" fails the
  // range check.
  if (rest.empty() || rest.size() > 2 || (digits && rest.size() != digits)) return std::nullopt;
  if (!std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  int n = std::stoi(rest);
  if (n < 1 || n > count) return std::nullopt;
  return n;
}

ImagePtr drawn(const std::string& name) {
  if (auto n = numberAfter(name, "Cover-list", 26)) return cover(*n, 26);
  if (auto n = numberAfter(name, "Cover_Plate_", 16, 2)) return cover(*n, 16);
  if (name == "Dice_pink") return dicePink();
  if (name == "bell_off") return bellOff();
  if (name == "960_app_zorvik@2x") return noRingtonesBackground(480);
  if (name == "1136_app_zorvik@2x") return noRingtonesBackground(568);
  if (name == "sinusoid_retina_1") return sineStrip(18, 0.9);
  if (name == "sinusoid_retina_2") return sineStrip(12, 0.35);
  if (name == "sinusoid_retina_3") return sineStrip(24, 0.55);
  if (name.starts_with(kActivityPrefix)) {
    std::string rest = name.substr(std::string(kActivityPrefix).size());
    bool gray = rest.ends_with("_gray");
    if (!gray && !rest.ends_with("_white")) return nullptr;
    // The suffix test above guarantees an underscore. Cutting at the last one keeps the inner one,
    // so "segment_full_gray" gives "segment_full".
    std::string kind = rest.substr(0, rest.rfind('_'));
    if (kind != "gradient" && kind != "segment" && kind != "segment_full") return nullptr;
    return activityImage(kind, gray ? Color::grayColor() : Color::whiteColor());
  }
  return nullptr;
}

}  // namespace

ImagePtr widgetImage(const std::string& name) {
  if (auto image = platform::ui::Image::named(name)) return image;
  return drawn(name);
}
