/*
 * Supplies the ringtone screens with texts and pictures. A picture request tries the app bundle
 * first and falls back to vector drawings made in code, which are kept in a map by name so that a
 * name is drawn once. Glyphs that a button tints are drawn in plain black and turned into
 * templates before they are used.
 */
#include "app/screens/ringtones/RingtoneStyle.h"

#include <map>
#include <mutex>
#include <set>

#include "platform/app/Bundle.h"
#include "platform/graphics/Path.h"
#include "platform/ui/Renderer.h"

using platform::graphics::Color;
using platform::graphics::Context;
using platform::graphics::Path;
using platform::graphics::Point;
using platform::graphics::Rect;
using platform::ui::ImagePtr;

namespace ringtone_style {
namespace {

// Points right: the left edge of r is its base and the tip lies at half height on the right edge.
Path triangle(Rect r) {
  Path p;
  p.moveTo({r.origin.x, r.origin.y});
  p.lineTo({r.origin.x + r.size.width, r.origin.y + r.size.height / 2});
  p.lineTo({r.origin.x, r.origin.y + r.size.height});
  p.close();
  return p;
}

ImagePtr draw(double w, double h, const std::function<void(Context&)>& body) {
  return platform::ui::renderImage({w, h}, 0, body);
}

// A round button glyph: a ring with a play triangle or two pause bars (drawn in one colour, to be
// tinted).
ImagePtr roundButton(double size, bool pause) {
  return draw(size, size, [=](Context& ctx) {
    ctx.setStrokeColor(Color::blackColor());
    ctx.setLineWidth(2);
    // A stroke is centred on its path, so the inset of 1 puts the outer edge of the 2-point line
    // on the picture's edge instead of cutting it off.
    ctx.strokePath(Path::ellipse(Rect(1, 1, size - 2, size - 2)));
    ctx.setFillColor(Color::blackColor());
    // At size 56 s is 20.16: the bars span about 17.9 to 25.0 and 31.0 to 38.1, symmetric about
    // the centre at 28.
    double s = size * 0.36;
    if (pause) {
      ctx.fillRect(Rect(size / 2 - s / 2, size / 2 - s / 2, s * 0.35, s));
      ctx.fillRect(Rect(size / 2 + s * 0.15, size / 2 - s / 2, s * 0.35, s));
    } else {
      // Starting 0.4 s rather than half of s left of centre moves the triangle about 2 points
      // right at size 56, because its area lies mostly towards its base.
      ctx.fillPath(triangle(Rect(size / 2 - s * 0.4, size / 2 - s / 2, s, s)));
    }
  });
}

// A square cover of two colours with a disc in the middle.
ImagePtr cover(double size, Color top, Color bottom) {
  return draw(size, size, [=](Context& ctx) {
    ctx.setFillColor(top);
    ctx.fillRect(Rect(0, 0, size, size));
    ctx.setFillColor(bottom);
    Path p;
    p.moveTo({0, size});
    // The second colour fills below a diagonal; at size 320 it runs from (0, 320) up to (320,
    // 112).
    p.lineTo({size, size * 0.35});
    p.lineTo({size, size});
    p.close();
    ctx.fillPath(p);
    ctx.setFillColor(Color::withWhite(1, 0.25));
    ctx.fillPath(Path::ellipse(Rect(size * 0.3, size * 0.3, size * 0.4, size * 0.4)));
  });
}

// Compares the name with the known drawings and answers null for any other, which image() passes
// on to its caller.
ImagePtr drawn(const std::string& name) {
  const Color a = accent();
  if (name == "ic_Play-white-in-list") {
    return draw(16, 18, [](Context& ctx) {
      ctx.setFillColor(Color::whiteColor());
      ctx.fillPath(triangle(Rect(2, 1, 13, 16)));
    });
  }
  if (name == "play_btn" || name == "pause_btn") {
    return roundButton(56, name == "pause_btn");
  }
  if (name == "check") {
    return draw(22, 22, [=](Context& ctx) {
      ctx.setFillColor(a);
      ctx.fillPath(Path::ellipse(Rect(0, 0, 22, 22)));
      ctx.setStrokeColor(Color::whiteColor());
      ctx.setLineWidth(2.5);
      Path p;
      p.moveTo({6, 11.5});
      p.lineTo({9.5, 15});
      p.lineTo({16, 7.5});
      ctx.strokePath(p);
    });
  }
  if (name == "download_btn") {
    return draw(32, 32, [=](Context& ctx) {
      ctx.setStrokeColor(a);
      ctx.setLineWidth(1.5);
      ctx.strokePath(Path::ellipse(Rect(1, 1, 30, 30)));
      Path arrow;
      arrow.moveTo({16, 8});
      arrow.lineTo({16, 22});
      // A second moveTo starts a new subpath, so shaft and head are stroked together with no line
      // from the tip back to the head's start.
      arrow.moveTo({10.5, 16.5});
      arrow.lineTo({16, 22});
      arrow.lineTo({21.5, 16.5});
      ctx.strokePath(arrow);
    });
  }
  if (name == "magnifier") {
    return draw(19, 19, [=](Context& ctx) {
      ctx.setStrokeColor(a);
      ctx.setLineWidth(2);
      ctx.strokePath(Path::ellipse(Rect(1.5, 1.5, 11, 11)));
      Path p;
      // The lens has its centre at (7, 7) and radius 5.5; (11, 11) is about 5.7 from it, so the
      // handle starts within the ring's 2-point line.
      p.moveTo({11, 11});
      p.lineTo({17.5, 17.5});
      ctx.strokePath(p);
    });
  }
  if (name == "share_btn") {
    return draw(44, 44, [](Context& ctx) {
      ctx.setStrokeColor(Color::blackColor());
      ctx.setLineWidth(2);
      Path box;
      box.moveTo({15, 18});
      box.lineTo({12, 18});
      box.lineTo({12, 34});
      box.lineTo({32, 34});
      box.lineTo({32, 18});
      box.lineTo({29, 18});
      ctx.strokePath(box);
      Path arrow;
      arrow.moveTo({22, 26});
      arrow.lineTo({22, 8});
      arrow.moveTo({17, 13});
      arrow.lineTo({22, 8});
      arrow.lineTo({27, 13});
      ctx.strokePath(arrow);
    });
  }
  if (name == "flg") {
    return draw(22, 22, [](Context& ctx) {
      ctx.setFillColor(Color::blackColor());
      ctx.fillRect(Rect(4, 2, 2, 19));
      Path p;
      p.moveTo({6, 3});
      p.lineTo({19, 3});
      p.lineTo({15, 8});
      p.lineTo({19, 13});
      p.lineTo({6, 13});
      p.close();
      ctx.fillPath(p);
    });
  }
  if (name == "ic_judas") {
    return draw(30, 30, [](Context& ctx) {
      ctx.setFillColor(Color::withWhite(1, 0.85));
      ctx.fillPath(Path::ellipse(Rect(0, 0, 30, 30)));
      ctx.setFillColor(Color::withWhite(0, 0.6));
      ctx.fillPath(triangle(Rect(11, 8, 11, 14)));
    });
  }
  if (name == "Poly-Cover") return cover(320, Color::rgba255(60, 30, 80), a);
  if (name == "logo_zorvik") {
    return draw(87.5, 18.5, [=](Context& ctx) {
      ctx.setFillColor(a);
      ctx.fillPath(Path::roundedRect(Rect(0, 0, 87.5, 18.5), 4));
      ctx.drawText("ZORVIK", Rect(0, 0, 87.5, 18.5),
                   {platform::graphics::Font::named("HelveticaNeue-Medium", 14),
                    Color::whiteColor(), platform::graphics::TextAlignment::Center});
    });
  }
  if (name == "icon_myringtones_red" || name == "icon_charts_red" || name == "icon_search_red" ||
      name == "cll") {
    return draw(30, 30, [=](Context& ctx) {
      ctx.setFillColor(a);
      ctx.fillPath(Path::ellipse(Rect(5, 5, 20, 20)));
    });
  }
  return nullptr;
}

}  // namespace

std::string localized(const std::string& key) {
  auto bundle = platform::Bundle::mainBundle();
  return bundle ? bundle->localizedString(key) : key;
}

ImagePtr image(const std::string& name) {
  if (name.empty()) return nullptr;
  // A shipped picture is returned as it is: neither kept here nor made a template.
  if (auto shipped = platform::ui::Image::named(name)) return shipped;
  // Guards kept.
  static std::mutex mutex;
  static std::map<std::string, ImagePtr> kept;
  // The lock also covers the drawing, so two threads can't draw the same name twice; drawn() must
  // not call image(), as std::mutex isn't recursive.
  std::lock_guard lock(mutex);
  // A new name gets a null slot; if nothing is drawn for it the slot stays null and the next
  // request tries again.
  auto& slot = kept[name];
  if (!slot) {
    slot = drawn(name);
    // Button glyphs take their button's tint.
    static const std::set<std::string> tinted = {"play_btn", "pause_btn", "share_btn", "flg"};
    if (slot && tinted.count(name))
      slot = slot->withRenderingMode(platform::ui::Image::RenderingMode::AlwaysTemplate);
  }
  return slot;
}

}  // namespace ringtone_style
