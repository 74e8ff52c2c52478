/*
 * Draws shapes, gradients, images and text into a cairo image surface and reads the pixels back as
 * straight RGBA. Fill and stroke colours, alpha and shadow live in fields beside cairo's own
 * state, so both must be saved and restored together. Shape calls start a new path, then set the
 * source colour with the current alpha and paint; filled shapes may first draw a shadow through a
 * second Context. Code that touches the pixels itself has to flush the surface before and mark it
 * dirty after writing.
 */
#include "platform/graphics/Context.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/foundation/Limits.h"
#include "platform/graphics/Blur.h"
#include "platform/graphics/DrawingLibrary.h"

namespace platform::graphics {

using detail::drawing;

namespace {

cairo_operator_t cairoOperator(BlendMode mode) {
  switch (mode) {
    case BlendMode::Normal:
      return CAIRO_OPERATOR_OVER;
    case BlendMode::Multiply:
      return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Screen:
      return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay:
      return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken:
      return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten:
      return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::ColorDodge:
      return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::ColorBurn:
      return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::SoftLight:
      return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::HardLight:
      return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::Difference:
      return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::Exclusion:
      return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::Hue:
      return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::Saturation:
      return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::Color:
      return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::Luminosity:
      return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case BlendMode::Clear:
      return CAIRO_OPERATOR_CLEAR;
    case BlendMode::Copy:
      return CAIRO_OPERATOR_SOURCE;
    case BlendMode::SourceIn:
      return CAIRO_OPERATOR_IN;
    case BlendMode::SourceOut:
      return CAIRO_OPERATOR_OUT;
    case BlendMode::SourceAtop:
      return CAIRO_OPERATOR_ATOP;
    case BlendMode::DestinationOver:
      return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::DestinationIn:
      return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::DestinationOut:
      return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::DestinationAtop:
      return CAIRO_OPERATOR_DEST_ATOP;
    case BlendMode::XOR:
      return CAIRO_OPERATOR_XOR;
    // Cairo has no operator that adds towards black, so this mode shares Darken's.
    case BlendMode::PlusDarker:
      return CAIRO_OPERATOR_DARKEN;
    case BlendMode::PlusLighter:
      return CAIRO_OPERATOR_ADD;
  }
  return CAIRO_OPERATOR_OVER;
}

void addStops(cairo_pattern_t* pattern, const std::vector<Color>& colors,
              std::vector<double> locations, double alpha) {
  // Locations that do not match the colours one for one are replaced by even spacing: three
  // colours get 0, 0.5 and 1. A single colour gets 0, which avoids dividing by zero.
  if (locations.size() != colors.size()) {
    locations.clear();
    for (std::size_t i = 0; i < colors.size(); ++i) {
      locations.push_back(colors.size() == 1 ? 0.0 : static_cast<double>(i) / (colors.size() - 1));
    }
  }
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const Color& c = colors[i];
    drawing().cairo_pattern_add_color_stop_rgba(pattern, locations[i], c.red, c.green, c.blue,
                                                c.alpha * alpha);
  }
}

}  // namespace

// Premultiplies a straight RGBA bitmap into a new surface that the caller must destroy. Red 200 at
// alpha 128 is stored as (25600 + 127) / 255 = 100.
_cairo_surface* makeCairoSurface(const Bitmap& bitmap) {
  cairo_surface_t* surface =
      drawing().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width(), bitmap.height());
  drawing().cairo_surface_flush(surface);
  unsigned char* dst = drawing().cairo_image_surface_get_data(surface);
  int stride = drawing().cairo_image_surface_get_stride(surface);
  // A surface in an error state has no pixel data; the copy is then skipped and the surface is
  // returned as it is.
  for (int y = 0; y < bitmap.height() && dst; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * stride);
    const std::uint8_t* src = bitmap.data() + y * bitmap.stride();
    for (int x = 0; x < bitmap.width(); ++x) {
      std::uint32_t a = src[x * 4 + 3];
      std::uint32_t r = (src[x * 4] * a + 127) / 255, g = (src[x * 4 + 1] * a + 127) / 255,
                    b = (src[x * 4 + 2] * a + 127) / 255;
      // ARGB32 is a 32-bit word in native byte order, so it is built with shifts and not byte by
      // byte.
      row[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  // Cairo has to be told that the pixels changed behind its back before it draws from the surface.
  drawing().cairo_surface_mark_dirty(surface);
  return surface;
}

namespace {

// One row of premultiplied native-endian ARGB32 as straight RGBA.
void unpremultiplyRow(const std::uint32_t* in, int width, std::uint8_t* out) {
  // Drawn pictures repeat pixels: the last one's result is kept for its next copy (a clear pixel
  // is all zeros either way).
  std::uint32_t last = 0;
  std::uint8_t lastOut[4] = {};
  for (int x = 0; x < width; ++x, out += 4) {
    const std::uint32_t px = in[x], a = px >> 24;
    if (px == last) {
      std::memcpy(out, lastOut, 4);
      continue;
    }
    // Opaque pixels need no division, so they are only reordered and leave the remembered pixel
    // alone.
    if (a == 255) {
      out[0] = static_cast<std::uint8_t>(px >> 16), out[1] = static_cast<std::uint8_t>(px >> 8);
      out[2] = static_cast<std::uint8_t>(px), out[3] = 255;
      continue;
    }
    if (a == 0) {
      std::memset(out, 0, 4);
      continue;
    }
    // Rounds to nearest and caps at 255. A stored 100 at alpha 128 gives (25500 + 64) / 128 = 199,
    // so a translucent 200 can lose a level on the round trip.
    auto un = [a](std::uint32_t v) {
      return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
    };
    out[0] = un(px >> 16 & 0xFF), out[1] = un(px >> 8 & 0xFF), out[2] = un(px & 0xFF);
    out[3] = static_cast<std::uint8_t>(a);
    last = px;
    std::memcpy(lastOut, out, 4);
  }
}

// Points into the surface's own memory, so the row lives no longer than the surface. Callers flush
// first, and must handle null when the surface has no pixel data.
const std::uint32_t* surfaceRow(_cairo_surface* surface, int y) {
  const unsigned char* data = drawing().cairo_image_surface_get_data(surface);
  if (!data) return nullptr;
  return reinterpret_cast<const std::uint32_t*>(
      data + static_cast<std::size_t>(y) * drawing().cairo_image_surface_get_stride(surface));
}

}  // namespace

Bitmap bitmapFromCairoSurface(_cairo_surface* surface) {
  drawing().cairo_surface_flush(surface);
  Bitmap out(drawing().cairo_image_surface_get_width(surface),
             drawing().cairo_image_surface_get_height(surface));
  for (int y = 0; y < out.height(); ++y) {
    const std::uint32_t* row = surfaceRow(surface, y);
    if (!row) break;
    unpremultiplyRow(row, out.width(), out.data() + y * out.stride());
  }
  return out;
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Canvases this large get memory of their own, aligned to and marked for huge pages: the first
// touch of each 2 MiB then costs one page fault instead of 512, which dominates drawing a wide
// picture once.
constexpr std::size_t kHugePagesFrom = 2 * kHugePage;

// Remembers the whole mapping, because the surface knows only the aligned address inside it and
// munmap needs the original base and length.
struct Mapping {
  void* base;
  std::size_t length;
};
// Cairo tells user data apart by the address of the key, so its contents do not matter.
const cairo_user_data_key_t kMappingKey{};

// An image surface over its own mapping, unmapped with the surface's last reference; null when
// the system refuses the memory.
cairo_surface_t* makeMappedSurface(int width, int height) {
  const int stride = drawing().cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  // Smaller canvases also answer null, which sends the constructor to cairo's own allocation.
  if (bytes < kHugePagesFrom) return nullptr;
  // Rounds up to whole huge pages and adds one to leave room for alignment. A 2000 x 1000 canvas
  // with a stride of 8000 needs 8,000,000 bytes, so four pages plus one: 10 MiB.
  const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  // Anonymous memory starts zeroed, so the canvas begins fully transparent without a clearing
  // pass.
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  // Moves up to the next 2 MiB boundary, by less than one huge page, so length - kHugePage bytes
  // from there still lie inside the mapping.
  const auto aligned = (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
  auto* pixels = reinterpret_cast<unsigned char*>(aligned);
  madvise(pixels, length - kHugePage, MADV_HUGEPAGE);  // a hint: ordinary pages work too
  cairo_surface_t* surface = drawing().cairo_image_surface_create_for_data(
      pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
  auto* mapping = new Mapping{base, length};
  auto unmap = [](void* data) {
    auto* m = static_cast<Mapping*>(data);
    munmap(m->base, m->length);
    delete m;
  };
  // The surface goes before the memory it points into. The unmap callback is not attached on
  // either failure path, so it is called by hand.
  if (drawing().cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      drawing().cairo_surface_set_user_data(surface, &kMappingKey, mapping, unmap) !=
          CAIRO_STATUS_SUCCESS) {
    drawing().cairo_surface_destroy(surface);
    unmap(mapping);
    return nullptr;
  }
  return surface;
}

// Pixels for a length in points: 0 for nonsense, at most `side`.
int pixelsFor(double points, double scale, std::uint64_t side) {
  // The small allowance keeps rounding noise from adding a pixel: 100 points at scale 1.1 come to
  // 110.00000000000001, which would otherwise round up to 111.
  double px = std::ceil(points * scale - 1e-9);
  if (!std::isfinite(px) || px <= 0) return 0;
  return static_cast<int>(std::min(px, static_cast<double>(side)));
}
}  // namespace

// Later drawing calls use points, since the cairo context is scaled once here. A scale that is
// zero, negative or not finite becomes 1, and each side is capped by the configured canvas limit.
Context::Context(Size size, double scale)
    : size_(size), scale_(scale > 0 && std::isfinite(scale) ? scale : 1) {
  const std::uint64_t side = Limits::current().pictures.canvasSide;
  pixelWidth_ = pixelsFor(size.width, scale_, side);
  pixelHeight_ = pixelsFor(size.height, scale_, side);
  surface_ = makeMappedSurface(pixelWidth_, pixelHeight_);
  // Null covers both a small canvas and a refused mapping; cairo allocates the pixels in either
  // case.
  if (!surface_) {
    surface_ = drawing().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth_, pixelHeight_);
  }
  cr_ = drawing().cairo_create(surface_);
  drawing().cairo_scale(cr_, scale_, scale_);
}

// One point is one pixel here, so no scale is applied to the cairo context.
Context::Context(const Bitmap& start)
    : size_{static_cast<double>(start.width()), static_cast<double>(start.height())},
      pixelWidth_(start.width()),
      pixelHeight_(start.height()) {
  surface_ = makeCairoSurface(start);
  cr_ = drawing().cairo_create(surface_);
}

// The cairo context holds its own reference to the surface, so the pixels are released only once
// both references are dropped.
Context::~Context() {
  drawing().cairo_destroy(cr_);
  drawing().cairo_surface_destroy(surface_);
}

Bitmap Context::image() const { return bitmapFromCairoSurface(surface_); }

// The buffer must hold pixelWidth_ * 4 bytes and y must lie within the canvas. A surface without
// pixel data reads as transparent.
void Context::readRow(int y, std::uint8_t* rgba) const {
  drawing().cairo_surface_flush(surface_);
  const std::uint32_t* row = surfaceRow(surface_, y);
  if (row) {
    unpremultiplyRow(row, pixelWidth_, rgba);
  } else {
    std::memset(rgba, 0, static_cast<std::size_t>(pixelWidth_) * 4);
  }
}

void Context::saveState() {
  drawing().cairo_save(cr_);
  saved_.push_back({fill_, stroke_, alpha_, shadow_});
}

void Context::restoreState() {
  // An unmatched call is ignored; cairo_restore without a matching save would put the cairo
  // context into a lasting error state.
  if (saved_.empty()) return;
  drawing().cairo_restore(cr_);
  fill_ = saved_.back().fill;
  stroke_ = saved_.back().stroke;
  alpha_ = saved_.back().alpha;
  shadow_ = saved_.back().shadow;
  saved_.pop_back();
}

void Context::translate(double x, double y) { drawing().cairo_translate(cr_, x, y); }
void Context::scaleBy(double sx, double sy) { drawing().cairo_scale(cr_, sx, sy); }
void Context::rotate(double radians) { drawing().cairo_rotate(cr_, radians); }

// The new transform applies to coordinates before the ones already set, as with translate() and
// rotate().
void Context::concat(const AffineTransform& t) {
  cairo_matrix_t m;
  drawing().cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  drawing().cairo_transform(cr_, &m);
}

// Divides the constructor's pixel scale back out of cairo's matrix, so callers see only their own
// transforms, in points.
AffineTransform Context::transform() const {
  cairo_matrix_t m;
  drawing().cairo_get_matrix(cr_, &m);
  return AffineTransform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}.concat(
      AffineTransform::scale(1 / scale_, 1 / scale_));
}

void Context::setLineWidth(double width) { drawing().cairo_set_line_width(cr_, width); }

void Context::setLineCap(LineCap cap) {
  drawing().cairo_set_line_cap(cr_, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                    : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                             : CAIRO_LINE_CAP_BUTT);
}

void Context::setLineJoin(LineJoin join) {
  drawing().cairo_set_line_join(cr_, join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                     : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                               : CAIRO_LINE_JOIN_MITER);
}

// An empty list turns dashing off.
void Context::setLineDash(double phase, const std::vector<double>& lengths) {
  drawing().cairo_set_dash(cr_, lengths.data(), static_cast<int>(lengths.size()), phase);
}

void Context::setBlendMode(BlendMode mode) {
  drawing().cairo_set_operator(cr_, cairoOperator(mode));
}

void Context::setShadow(Size offset, double blur, const Color& color) {
  shadow_ = Shadow{offset, blur, color};
}

// Fills the path in the shadow colour on a separate canvas, blurs that and draws it back at the
// offset. This context's alpha, blend mode and clip apply when the result is drawn.
void Context::drawShadow(const Path& path, const Color& color, Size offset, double radius) {
  Rect area = path.bounds();
  if (area.isEmpty() || color.alpha <= 0) return;
  double r = std::max(0.0, radius);
  // Leaves room for the blur to fade out around the shape: a radius of 10 gives a margin of 21
  // points.
  double margin = std::ceil(2 * r + 1);
  Rect canvas = area.insetBy(-margin, -margin);
  // The same scale keeps the shadow at the resolution of the target. The new context has no shadow
  // of its own, so fillPath() does not come back here.
  Context shape(canvas.size, scale_);
  shape.translate(-canvas.x(), -canvas.y());
  shape.setFillColor(color);
  shape.fillPath(path);
  // The blur's sigma is half the radius, converted from points to pixels: radius 10 at scale 2
  // gives 10.
  drawImage(gaussianBlur(shape.image(), r / 2 * scale_),
            canvas.offsetBy(offset.width, offset.height));
}

void Context::setSource(const Color& c) {
  drawing().cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha * alpha_);
}

// Cairo drops the current path after filling or stroking it, so callers build a new one each time.
// The fill rule is set on every fill because cairo would otherwise keep the last one.
void Context::paintCurrent(const Color& c, bool fill, bool evenOdd) {
  setSource(c);
  if (fill) {
    drawing().cairo_set_fill_rule(cr_,
                                  evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    drawing().cairo_fill(cr_);
  } else {
    drawing().cairo_stroke(cr_);
  }
}

void Context::fillRect(const Rect& r) {
  // Drawn first so that the shadow lies underneath the shape.
  if (shadow_) drawShadow(Path::rect(r), shadow_->color, shadow_->offset, shadow_->blur);
  drawing().cairo_new_path(cr_);
  drawing().cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height());
  paintCurrent(fill_, true);
}

void Context::strokeRect(const Rect& r) {
  drawing().cairo_new_path(cr_);
  drawing().cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height());
  paintCurrent(stroke_, false);
}

void Context::clearRect(const Rect& r) {
  // Saving around the change brings back the caller's blend mode. The Clear operator ignores the
  // fill colour and alpha but still respects the clip.
  drawing().cairo_save(cr_);
  drawing().cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  drawing().cairo_new_path(cr_);
  drawing().cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height());
  drawing().cairo_fill(cr_);
  drawing().cairo_restore(cr_);
}

void Context::fillPath(const Path& p, bool evenOdd) {
  if (shadow_) drawShadow(p, shadow_->color, shadow_->offset, shadow_->blur);
  drawing().cairo_new_path(cr_);
  p.appendTo(cr_);
  paintCurrent(fill_, true, evenOdd);
}

void Context::strokePath(const Path& p) {
  drawing().cairo_new_path(cr_);
  p.appendTo(cr_);
  paintCurrent(stroke_, false);
}

void Context::strokeLine(Point from, Point to) {
  drawing().cairo_new_path(cr_);
  drawing().cairo_move_to(cr_, from.x, from.y);
  drawing().cairo_line_to(cr_, to.x, to.y);
  paintCurrent(stroke_, false);
}

namespace {

// x * a / 255 rounded to nearest with exact halves down, as cairo's blending rounds.
inline std::uint32_t multiply(std::uint32_t x, std::uint32_t a) { return (x * a + 126) / 255; }

// One channel of the opaque colour s composited over d at coverage c (0...255).
inline std::uint32_t blendChannel(std::uint32_t s, std::uint32_t d, std::uint32_t c) {
  // The two products never exceed c and 255 - c, so the sum fits in eight bits and cannot carry
  // into the next channel of a packed pixel.
  return multiply(s, c) + multiply(d, 255 - c);
}

inline std::uint32_t blendPixel(std::uint32_t colour, std::uint32_t dst, std::uint32_t c) {
  if (c == 0) return dst;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= blendChannel(colour >> shift & 0xFF, dst >> shift & 0xFF, c) << shift;
  }
  return out;
}

// A coordinate in cairo's 24.8 fixed point (rounded to nearest, ties to even).
inline std::int64_t fixedOf(double v) { return static_cast<std::int64_t>(std::nearbyint(v * 256)); }

}  // namespace

// Tells whether strokeColumns() may blend pixels itself. That needs an opaque colour, the plain
// Over operator, default line settings, one pixel per point, no transform and no clip inside the
// canvas; its arithmetic covers no other case.
bool Context::writesPixelsDirectly() const {
  if (!surface_ || drawing().cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS ||
      scale_ != 1 || alpha_ != 1 || stroke_.alpha < 1 ||
      drawing().cairo_get_operator(cr_) != CAIRO_OPERATOR_OVER ||
      drawing().cairo_get_line_cap(cr_) != CAIRO_LINE_CAP_BUTT ||
      drawing().cairo_get_dash_count(cr_) != 0 ||
      drawing().cairo_get_antialias(cr_) != CAIRO_ANTIALIAS_DEFAULT) {
    return false;
  }
  cairo_matrix_t m;
  drawing().cairo_get_matrix(cr_, &m);
  if (m.xx != 1 || m.yx != 0 || m.xy != 0 || m.yy != 1 || m.x0 != 0 || m.y0 != 0) return false;
  double x0, y0, x1, y1;
  drawing().cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
  if (x0 > 0 || y0 > 0 || x1 < pixelWidth_ || y1 < pixelHeight_) return false;
  // The extents are only a bounding box, which a round or pieced clip could fill as well. Only a
  // single rectangle proves that no pixel inside is cut off.
  cairo_rectangle_list_t* clip = drawing().cairo_copy_clip_rectangle_list(cr_);
  const bool unclipped = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1;
  drawing().cairo_rectangle_list_destroy(clip);
  return unclipped;
}

// Draws a one-unit-wide vertical line at every whole x, reaching extents[x] above and below
// centre. Entries that are zero, negative or NaN draw nothing. The cap on the count keeps the int
// arithmetic, x + 1 included, in range.
void Context::strokeColumns(std::span<const double> extents, double centre) {
  const int count = static_cast<int>(std::min<std::size_t>(extents.size(), 1 << 30));
  if (!writesPixelsDirectly()) {
    // The general path strokes line by line through cairo; saving first keeps the width of 1 from
    // outliving the call.
    drawing().cairo_save(cr_);
    drawing().cairo_set_line_width(cr_, 1);
    for (int x = 0; x < count; ++x) {
      if (extents[x] > 0)
        strokeLine({double(x), centre - extents[x]}, {double(x), centre + extents[x]});
    }
    drawing().cairo_restore(cr_);
    return;
  }
  // A line at x covers the right half of pixel column x - 1 and the left half of column x, so
  // column x is blended first with line x and then with line x + 1. Coverage is the covered
  // share of the pixel in 1/256ths of a row times half a column, as cairo computes it.
  // cairo keeps colours as 16-bit components and draws with their top 8 bits.
  auto channel = [](double v) {
    // Scaling by just under 65536 maps 1 to 65535, whose top byte is 255, while 0.5 gives 32767
    // and so 127, not 128.
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * (65536.0 - 1e-5)) >> 8;
  };
  const std::uint32_t colour = 0xFFu << 24 | channel(stroke_.red) << 16 |
                               channel(stroke_.green) << 8 | channel(stroke_.blue);
  drawing().cairo_surface_flush(surface_);
  unsigned char* data = drawing().cairo_image_surface_get_data(surface_);
  const auto stride = static_cast<std::size_t>(drawing().cairo_image_surface_get_stride(surface_));
  const int height = pixelHeight_;
  auto spanOf = [&](int x, std::int64_t* top, std::int64_t* bottom) {
    // The bound lets the loop ask for line x + 1 past the last entry, and the negated comparison
    // also rejects NaN.
    if (x >= count || !(extents[x] > 0)) return false;
    // Lines reaching far beyond the canvas are cut to it first; cairo clips them the same way.
    const double reach = std::min(extents[x], height + 2.0);
    *top = fixedOf(std::max(centre - reach, -2.0));
    *bottom = fixedOf(std::min(centre + reach, height + 2.0));
    return *bottom > *top;
  };
  auto coverage = [](std::int64_t top, std::int64_t bottom, std::int64_t y) {
    // Rows are 256 units high. With top at 576 (2.25), row 2 has 768 - 576 = 192 units covered,
    // giving 96; a full row gives 128, half the pixel. A row outside the line comes out negative
    // and counts as 0.
    const std::int64_t covered = std::min(bottom, (y + 1) * 256) - std::max(top, y * 256);
    return covered > 0 ? static_cast<std::uint32_t>((128 * covered) >> 8) : 0u;
  };
  for (int x = 0; x < std::min(count, pixelWidth_); ++x) {
    std::int64_t t1 = 0, b1 = 0, t2 = 0, b2 = 0;
    const bool own = spanOf(x, &t1, &b1), next = spanOf(x + 1, &t2, &b2);
    if (!own && !next) continue;
    std::int64_t from = std::numeric_limits<std::int64_t>::max(), to = 0;
    // Rounds outwards to whole rows: a line from 576 to 1100 touches rows 2 to 4, so from is 2 and
    // to is 5. Both lines widen the same range, which is then cut to the canvas.
    if (own) from = std::min(from, t1 >> 8), to = std::max(to, (b1 + 255) >> 8);
    if (next) from = std::min(from, t2 >> 8), to = std::max(to, (b2 + 255) >> 8);
    from = std::max<std::int64_t>(from, 0);
    to = std::min<std::int64_t>(to, height);
    // Most pixels of a column are fully covered by both lines over the same background: the
    // last blend is kept and reused while its inputs stay the same.
    std::uint32_t lastIn = 0, lastOwn = 0, lastNext = 0, lastOut = 0;
    // Without this flag the zeroed values above could match a transparent first pixel and pass for
    // a finished blend.
    bool blended = false;
    for (std::int64_t y = from; y < to; ++y) {
      auto* pixel =
          reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride) + x;
      const std::uint32_t in = *pixel;
      const std::uint32_t ownCover = own ? coverage(t1, b1, y) : 0;
      const std::uint32_t nextCover = next ? coverage(t2, b2, y) : 0;
      if (!blended || in != lastIn || ownCover != lastOwn || nextCover != lastNext) {
        lastIn = in, lastOwn = ownCover, lastNext = nextCover, blended = true;
        // The lines are composited one after the other, not with summed coverage: white over
        // opaque black with 128 from each gives 128, then 128 + 64 = 192.
        lastOut = blendPixel(colour, blendPixel(colour, in, ownCover), nextCover);
      }
      *pixel = lastOut;
    }
  }
  drawing().cairo_surface_mark_dirty(surface_);
}

// Cairo intersects each new clip with the current one, so a clip can only shrink; restoring a
// state saved earlier widens it again.
void Context::clipToRect(const Rect& r) {
  drawing().cairo_new_path(cr_);
  drawing().cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height());
  drawing().cairo_clip(cr_);
}

void Context::clipToPath(const Path& p, bool evenOdd) {
  drawing().cairo_new_path(cr_);
  p.appendTo(cr_);
  drawing().cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  drawing().cairo_clip(cr_);
}

// Paints the whole clip area, not just the span between the points, because the end colours
// continue outwards. Clip first to confine the gradient to a shape.
void Context::drawLinearGradient(const std::vector<Color>& colors, std::vector<double> locations,
                                 Point start, Point end) {
  if (colors.empty()) return;
  cairo_pattern_t* pattern = drawing().cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
  addStops(pattern, colors, std::move(locations), alpha_);
  drawing().cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  drawing().cairo_set_source(cr_, pattern);
  drawing().cairo_paint(cr_);
  // The cairo context keeps its own reference to its source, so the local one can be released
  // here.
  drawing().cairo_pattern_destroy(pattern);
}

void Context::drawRadialGradient(const std::vector<Color>& colors, std::vector<double> locations,
                                 Point startCenter, double startRadius, Point endCenter,
                                 double endRadius) {
  // With no colours there are no stops to paint, so the canvas stays as it is.
  if (colors.empty()) return;
  cairo_pattern_t* pattern = drawing().cairo_pattern_create_radial(
      startCenter.x, startCenter.y, startRadius, endCenter.x, endCenter.y, endRadius);
  addStops(pattern, colors, std::move(locations), alpha_);
  drawing().cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  drawing().cairo_set_source(cr_, pattern);
  drawing().cairo_paint(cr_);
  drawing().cairo_pattern_destroy(pattern);
}

void Context::drawImage(const Bitmap& bitmap, const Rect& rect) {
  if (bitmap.empty() || rect.isEmpty()) return;
  cairo_surface_t* source = makeCairoSurface(bitmap);
  paintSurface(source, bitmap.width(), bitmap.height(), rect);
  drawing().cairo_surface_destroy(source);
}

// Paints from the other canvas's surface directly, which saves a trip through straight RGBA and
// the rounding that comes with it.
void Context::drawCanvas(const Context& canvas, const Rect& rect) {
  if (rect.isEmpty()) return;
  drawing().cairo_surface_flush(canvas.surface_);
  paintSurface(canvas.surface_, canvas.pixelWidth_, canvas.pixelHeight_, rect);
}

void Context::paintSurface(cairo_surface_t* source, int width, int height, const Rect& rect) {
  drawing().cairo_save(cr_);
  drawing().cairo_translate(cr_, rect.x(), rect.y());
  // One source pixel becomes one unit, so a picture 200 pixels wide in a 50-point rectangle is
  // scaled by 0.25.
  drawing().cairo_scale(cr_, rect.width() / width, rect.height() / height);
  // Cairo fixes the source to the transform in force at this call, so the translation and scale
  // have to come first.
  drawing().cairo_set_source_surface(cr_, source, 0, 0);
  cairo_pattern_t* pattern = drawing().cairo_get_source(cr_);
  drawing().cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  // Repeating the edge pixels keeps scaled borders from mixing with transparency. It would also
  // smear them across the canvas, which is why the clip to the picture follows.
  drawing().cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  drawing().cairo_new_path(cr_);
  drawing().cairo_rectangle(cr_, 0, 0, width, height);
  drawing().cairo_clip(cr_);
  drawing().cairo_paint_with_alpha(cr_, alpha_);
  drawing().cairo_restore(cr_);
}

// Until the matching endTransparencyLayer(), drawing goes to a separate group surface. Calls must
// be paired and nested properly with saveState() and restoreState().
void Context::beginTransparencyLayer() { drawing().cairo_push_group(cr_); }

// The group is composited as one picture, so overlapping shapes inside it do not show through each
// other. Only the given opacity applies here, not alpha_.
void Context::endTransparencyLayer(double opacity) {
  drawing().cairo_pop_group_to_source(cr_);
  drawing().cairo_paint_with_alpha(cr_, opacity);
}

Size Context::drawText(const std::string& text, const Rect& rect, const TextStyle& style) {
  TextStyle s = style;
  // The layout draws with the style's colour and not through setSource(), so the current alpha is
  // multiplied in here: 0.8 at alpha 0.5 becomes 0.4.
  s.color = s.color.withAlpha(s.color.alpha * alpha_);
  TextLayout layout(text, s, rect.width(), rect.height());
  layout.draw(cr_, rect.origin);
  return layout.size();
}

}  // namespace platform::graphics
