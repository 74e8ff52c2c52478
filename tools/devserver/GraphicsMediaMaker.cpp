/*
 * Draws a PNG whose look is derived from the seed alone: a diagonal two-colour gradient with five
 * translucent discs over it. No clock or random source is used, so equal specs lead to the same
 * drawing steps.
 */
#include "tools/devserver/GraphicsMediaMaker.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Context.h"
#include "platform/graphics/ImageCodec.h"

namespace devserver {

namespace g = platform::graphics;

platform::OptionalError GraphicsMediaMaker::makePicture(const std::string& path,
                                                        const PictureSpec& spec) {
  // Sizes outside 1 to 4096 are pulled to the nearer bound, so a width of 0 draws one pixel wide.
  const double w = std::clamp(spec.width, 1, 4096), h = std::clamp(spec.height, 1, 4096);
  // Multiplying first spreads neighbouring seeds around the colour wheel: seed 1 leaves 241, a hue
  // of about 0.67.
  const double hue = static_cast<double>((spec.seed * 2654435761u) % 360) / 360.0;
  g::Context context(g::Size{w, h});
  context.drawLinearGradient({g::Color::fromHSB(hue, 0.65, 0.85),
                              g::Color::fromHSB(std::fmod(hue + 0.3, 1.0), 0.75, 0.45)},
                             {}, g::Point{0, 0}, g::Point{w, h});
  // A few soft discs so that neighbouring pictures differ in shape as well as colour.
  std::uint32_t state = spec.seed * 747796405u + 2891336453u;
  for (int i = 0; i < 5; ++i) {
    state = state * 1664525u + 1013904223u;
    double x = (state >> 8) % 1000 / 1000.0 * w;
    double y = (state >> 16) % 1000 / 1000.0 * h;
    // The radius runs from 0.08 to 0.3275 of the shorter side.
    double r = (0.08 + (state % 100) / 400.0) * std::min(w, h);
    context.setFillColor(g::Color::withWhite(1, 0.18));
    context.fillPath(g::Path::ellipse(g::Rect{{x - r, y - r}, {2 * r, 2 * r}}));
  }
  auto png = g::ImageCodec::encodePNG(context.image());
  if (!png) return png.error();
  return writeFile(path, png->bytes(), png->size());
}

}  // namespace devserver
