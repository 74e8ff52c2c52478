// Pictures are decoded a row at a time and, when a box to draw into is given, shrunk as the rows
// arrive (RowDownsampler), so a large picture costs its rows, not its pixels: PNG through libpng's
// row reader, JPEG through libjpeg, which also scales by 1/2, 1/4 or 1/8 while decoding, GIF
// through giflib's record reader, each frame composed onto a canvas following its disposal
// method. Every size is checked from the header before anything is allocated for it, and every
// allocation of a decode, the libraries' own and the decoder's buffers, is counted against its byte
// budget (ByteBudget) as it is made: libpng's through its allocator, libjpeg's through its memory
// manager's methods, giflib's (which calls malloc itself) by the records it keeps. Chunks and
// markers the app does not draw are skipped, neither kept nor inflated. The C libraries report
// errors by longjmp: everything their callers touch after setjmp lives in a heap block made before
// it, so a jump leaves no C++ object half-built on the stack. PNG files are written row by row by
// PngEncoder.
#include "platform/graphics/ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/graphics/CodecLibrary.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/PngEncoder.h"
#include "platform/graphics/RowDownsampler.h"

namespace platform::graphics {

namespace {

Error corrupt(const std::string& what) { return graphicsError(kGraphicsErrorCorruptImage, what); }

Error tooLarge(const std::string& what, std::int64_t pixels, std::int64_t limit) {
  return graphicsError(kGraphicsErrorTooLarge, what + " (" + std::to_string(pixels) +
                                                   " pixels) is over the limit of " +
                                                   std::to_string(limit) + " pixels");
}

// Refuses a picture of width x height over the per-picture limit.
std::optional<Error> checkPictureSize(const char* format, std::int64_t width, std::int64_t height,
                                      const DecodeOptions& options) {
  if (width * height <= options.maxPixels) return std::nullopt;
  return tooLarge(
      std::string(format) + " picture of " + std::to_string(width) + " x " + std::to_string(height),
      width * height, options.maxPixels);
}

// The size a picture is decoded at: its own, or the smallest that still covers the box with its
// proportions kept.
std::pair<int, int> decodedSize(int width, int height, const DecodeOptions& options) {
  if (options.boxWidth <= 0 || options.boxHeight <= 0) return {width, height};
  const double scale = std::max(static_cast<double>(options.boxWidth) / width,
                                static_cast<double>(options.boxHeight) / height);
  if (scale >= 1) return {width, height};
  auto side = [scale](int n) {
    return std::clamp(static_cast<int>(std::ceil(n * scale - 1e-6)), 1, n);
  };
  return {side(width), side(height)};
}

void setSize(DecodeInfo* info, std::int64_t width, std::int64_t height) {
  if (info) info->sourceSize = Size{static_cast<double>(width), static_cast<double>(height)};
}

constexpr std::int64_t bytesOf(std::int64_t width, std::int64_t height) {
  return width * height * 4;
}

// The bytes one decode holds, counted where they are allocated, against its limit. A request that
// would pass the limit is refused and remembered, so that a decode whose library saw only a failed
// allocation is told apart from a damaged file.
class ByteBudget {
 public:
  explicit ByteBudget(std::int64_t limit) : limit_(limit) {}
  // False, taking nothing, when the bytes would pass the limit.
  bool take(std::uint64_t bytes) {
    if (bytes > static_cast<std::uint64_t>(std::max<std::int64_t>(limit_ - held_, 0))) {
      refused_ = true;
      return false;
    }
    held_ += static_cast<std::int64_t>(bytes);
    peak_ = std::max(peak_, held_);
    return true;
  }
  void give(std::uint64_t bytes) { held_ -= static_cast<std::int64_t>(bytes); }
  bool refused() const { return refused_; }
  std::int64_t peak() const { return peak_; }
  Error error(const char* format) const {
    return graphicsError(kGraphicsErrorTooLarge, std::string(format) +
                                                     " picture needs more memory to decode than "
                                                     "the limit of " +
                                                     std::to_string(limit_) + " bytes");
  }
  void report(DecodeInfo* info) const {
    if (info) info->bytes = peak_;
  }

 private:
  std::int64_t limit_;
  std::int64_t held_ = 0;
  std::int64_t peak_ = 0;
  bool refused_ = false;
};

using detail::CodecLibrary;

Result<AnimatedBitmap> readGif(const Data& data, const DecodeOptions& options, DecodeInfo* info,
                               bool firstOnly);

}  // namespace

double AnimatedBitmap::duration() const {
  double total = 0;
  for (auto& f : frames) total += f.delay;
  return total;
}
ImageFormat ImageCodec::sniff(const Data& data) {
  const auto* b = data.bytes();
  std::size_t n = data.size();
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::PNG;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::JPEG;
  if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) {
    return ImageFormat::GIF;
  }
  return ImageFormat::Unknown;
}

Result<Bitmap> ImageCodec::decode(const Data& data, const DecodeOptions& options,
                                  DecodeInfo* info) {
  switch (sniff(data)) {
    case ImageFormat::PNG:
      return decodePNG(data, options, info);
    case ImageFormat::JPEG:
      return decodeJPEG(data, options, info);
    case ImageFormat::GIF: {
      auto gif = readGif(data, options, info, true);
      if (!gif) return gif.error();
      return std::move(gif.value().frames.front().bitmap);
    }
    case ImageFormat::Unknown:
      break;
  }
  return graphicsError(kGraphicsErrorUnsupportedFormat, "not a PNG, JPEG or GIF picture");
}

// ---- PNG ----

namespace {

struct PngDecodeState {
  explicit PngDecodeState(const DecodeOptions& options) : budget(options.maxDecodeBytes) {}
  std::jmp_buf jump;
  char message[256] = {};
  png_structp read = nullptr;
  png_infop info = nullptr;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool interlaced = false;
  std::optional<Error> refused;
  Bitmap bitmap;
  std::vector<std::uint8_t> row;
  std::optional<RowDownsampler> shrink;
  ByteBudget budget;
};

[[noreturn]] void pngFailed(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngDecodeState*>(detail::codecs()->png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message);
  std::longjmp(s->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// libpng's allocator: each block counted against the decode's budget, its size kept in a header
// so that freeing it gives the bytes back.
constexpr std::size_t kPngBlockHeader = alignof(std::max_align_t);

png_voidp pngAllocate(png_structp png, png_alloc_size_t size) {
  auto* s = static_cast<PngDecodeState*>(detail::codecs()->png_get_mem_ptr(png));
  if (size > SIZE_MAX - kPngBlockHeader || !s->budget.take(size + kPngBlockHeader)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kPngBlockHeader));
  if (!block) {
    s->budget.give(size + kPngBlockHeader);
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return block + kPngBlockHeader;
}

void pngRelease(png_structp png, png_voidp pointer) {
  if (!pointer) return;
  auto* s = static_cast<PngDecodeState*>(detail::codecs()->png_get_mem_ptr(png));
  auto* block = static_cast<unsigned char*>(pointer) - kPngBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  s->budget.give(size + kPngBlockHeader);
  std::free(block);
}

// Counts the decoder's own buffers against the budget; past it, the decode ends as refused.
void pngCharge(PngDecodeState* s, std::int64_t bytes) {
  if (!s->budget.take(static_cast<std::uint64_t>(bytes))) pngFailed(s->read, "over its budget");
}

void pngRead(png_structp png, png_bytep out, std::size_t length) {
  auto* s = static_cast<PngDecodeState*>(detail::codecs()->png_get_io_ptr(png));
  if (length > s->size - s->offset) pngFailed(png, "the data ends early");
  std::memcpy(out, s->bytes + s->offset, length);
  s->offset += length;
}

// Decodes into state->bitmap (or refuses it in state->refused); answers false after a libpng error
// (message in state->message).
bool runPngDecode(const CodecLibrary& png, PngDecodeState* s, const DecodeOptions& options) {
  s->read = png.png_create_read_struct_2(PNG_LIBPNG_VER_STRING, s, pngFailed, pngWarning, s,
                                         pngAllocate, pngRelease);
  if (!s->read) {
    std::snprintf(s->message, sizeof s->message, "out of memory");
    return false;
  }
  if (setjmp(s->jump)) {
    png.png_destroy_read_struct(&s->read, &s->info, nullptr);
    return false;
  }
  s->info = png.png_create_info_struct(s->read);
  if (!s->info) pngFailed(s->read, "out of memory");
  png.png_set_read_fn(s->read, s, pngRead);
  // Every ancillary chunk but transparency (text, compressed text, colour profiles, ...) is
  // skipped, neither kept nor inflated: the picture is drawn without them.
  png.png_set_keep_unknown_chunks(s->read, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png.png_read_info(s->read, s->info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png.png_get_IHDR(s->read, s->info, &width, &height, &depth, &colorType, &interlace, nullptr,
                   nullptr);
  s->width = width, s->height = height;
  if ((s->refused = checkPictureSize("PNG", width, height, options))) {
    png.png_destroy_read_struct(&s->read, &s->info, nullptr);
    return true;
  }
  // Every kind of PNG becomes 8-bit RGBA.
  png.png_set_expand(s->read);
  png.png_set_scale_16(s->read);
  png.png_set_gray_to_rgb(s->read);
  png.png_set_add_alpha(s->read, 0xff, PNG_FILLER_AFTER);
  const int passes = png.png_set_interlace_handling(s->read);
  png.png_read_update_info(s->read, s->info);
  if (png.png_get_rowbytes(s->read, s->info) != static_cast<std::size_t>(width) * 4) {
    pngFailed(s->read, "unexpected row layout");
  }
  const auto [w, h] = decodedSize(static_cast<int>(width), static_cast<int>(height), options);
  if (passes > 1 || (w == static_cast<int>(width) && h == static_cast<int>(height))) {
    // Interlaced rows come a pass at a time: the whole picture is filled in, then shrunk.
    s->interlaced = passes > 1;
    pngCharge(s, bytesOf(width, height));
    s->bitmap = Bitmap::forOverwrite(static_cast<int>(width), static_cast<int>(height));
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        png.png_read_row(s->read, s->bitmap.data() + y * s->bitmap.stride(), nullptr);
      }
    }
  } else {
    pngCharge(s, bytesOf(width, 1) + RowDownsampler::bytesFor(static_cast<int>(width),
                                                              static_cast<int>(height), w, h));
    s->row.resize(static_cast<std::size_t>(width) * 4);
    s->shrink.emplace(static_cast<int>(width), static_cast<int>(height), w, h);
    for (png_uint_32 y = 0; y < height; ++y) {
      png.png_read_row(s->read, s->row.data(), nullptr);
      s->shrink->addRow(s->row.data());
    }
    s->bitmap = s->shrink->finish();
  }
  png.png_destroy_read_struct(&s->read, &s->info, nullptr);
  return true;
}

}  // namespace

Result<Bitmap> ImageCodec::decodePNG(const Data& data, const DecodeOptions& options,
                                     DecodeInfo* info) {
  if (data.empty()) return corrupt("empty PNG data");
  const auto& codecs = detail::codecs();
  if (!codecs) return codecs.error();
  auto state = std::make_unique<PngDecodeState>(options);
  state->bytes = data.bytes();
  state->size = data.size();
  const bool decoded = runPngDecode(*codecs, state.get(), options);
  setSize(info, state->width, state->height);
  if (decoded && state->interlaced) {
    const auto [w, h] = decodedSize(state->bitmap.width(), state->bitmap.height(), options);
    if ((w != state->bitmap.width() || h != state->bitmap.height()) &&
        state->budget.take(bytesOf(w, h))) {
      state->bitmap = state->bitmap.scaled(w, h);
    }
  }
  state->budget.report(info);
  if (state->budget.refused()) return state->budget.error("PNG");
  if (!decoded) return corrupt(std::string("damaged PNG: ") + state->message);
  if (state->refused) return *state->refused;
  return std::move(state->bitmap);
}

Result<Data> ImageCodec::encodePNG(const Bitmap& bitmap) {
  if (bitmap.empty()) return graphicsError(kGraphicsErrorBadArgument, "empty picture");
  PngEncoder encoder(bitmap.width(), bitmap.height());
  for (int y = 0; y < bitmap.height(); ++y) encoder.addRow(bitmap.data() + y * bitmap.stride());
  return encoder.finish();
}

Result<Data> ImageCodec::encodePNG(const Context& canvas, PngCompression compression) {
  if (canvas.pixelWidth() == 0 || canvas.pixelHeight() == 0) {
    return graphicsError(kGraphicsErrorBadArgument, "empty picture");
  }
  PngEncoder encoder(canvas.pixelWidth(), canvas.pixelHeight(), compression);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(canvas.pixelWidth()) * 4);
  for (int y = 0; y < canvas.pixelHeight(); ++y) {
    canvas.readRow(y, row.data());
    encoder.addRow(row.data());
  }
  return encoder.finish();
}
// ---- JPEG ----

namespace {

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  // A progressive picture may hold any number of scans, each a pass over the whole picture: past
  // this many, it is taken as damaged rather than decoded for minutes.
  int maxScans = 0;
};

void jpegErrorExit(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

// Everything the decoder touches after setjmp lives here, so a longjmp leaves no C++ object
// half-built on the stack.
struct JpegDecodeState {
  explicit JpegDecodeState(const DecodeOptions& options) : budget(options.maxDecodeBytes) {}
  JpegErrorManager err;
  jpeg_progress_mgr progress;
  jpeg_decompress_struct info;
  jpeg_memory_mgr library;  // libjpeg's own memory methods, which the counting ones call
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<Error> refused;
  Bitmap bitmap;
  std::vector<std::uint8_t> row;   // a scanline as libjpeg writes it
  std::vector<std::uint8_t> rgba;  // the same as RGBA, for the downsampler
  std::optional<RowDownsampler> shrink;
  ByteBudget budget;
};

[[noreturn]] void jpegStop(j_common_ptr info, const char* why) {
  auto* err = reinterpret_cast<JpegErrorManager*>(info->err);
  std::snprintf(err->message, sizeof err->message, "%s", why);
  std::longjmp(err->jump, 1);
}

// Counts bytes of the decode against its budget; past it, the decode ends as refused.
void jpegCharge(j_common_ptr info, std::uint64_t bytes) {
  if (!static_cast<JpegDecodeState*>(info->client_data)->budget.take(bytes)) {
    jpegStop(info, "over its budget");
  }
}

const jpeg_memory_mgr& jpegLibrary(j_common_ptr info) {
  return static_cast<JpegDecodeState*>(info->client_data)->library;
}

// libjpeg's memory methods, each counting what it is asked for before the library's own
// allocates it. Pools are given back only when the decode ends, so nothing is given back here.
// (The memory manager and the few small blocks jpeg_CreateDecompress makes come before them.)
void* jpegAllocSmall(j_common_ptr info, int pool, std::size_t size) {
  jpegCharge(info, size);
  return jpegLibrary(info).alloc_small(info, pool, size);
}

void* jpegAllocLarge(j_common_ptr info, int pool, std::size_t size) {
  jpegCharge(info, size);
  return jpegLibrary(info).alloc_large(info, pool, size);
}

JSAMPARRAY jpegAllocSamples(j_common_ptr info, int pool, JDIMENSION perRow, JDIMENSION rows) {
  jpegCharge(info, (std::uint64_t{perRow} * sizeof(JSAMPLE) + sizeof(JSAMPROW)) * rows);
  return jpegLibrary(info).alloc_sarray(info, pool, perRow, rows);
}

JBLOCKARRAY jpegAllocBlocks(j_common_ptr info, int pool, JDIMENSION perRow, JDIMENSION rows) {
  jpegCharge(info, (std::uint64_t{perRow} * sizeof(JBLOCK) + sizeof(JBLOCKROW)) * rows);
  return jpegLibrary(info).alloc_barray(info, pool, perRow, rows);
}

// Whole-picture arrays (a progressive picture's coefficients) are held in memory in full.
jvirt_sarray_ptr jpegRequestSamples(j_common_ptr info, int pool, boolean zero, JDIMENSION perRow,
                                    JDIMENSION rows, JDIMENSION access) {
  jpegCharge(info, (std::uint64_t{perRow} * sizeof(JSAMPLE) + sizeof(JSAMPROW)) * rows);
  return jpegLibrary(info).request_virt_sarray(info, pool, zero, perRow, rows, access);
}

jvirt_barray_ptr jpegRequestBlocks(j_common_ptr info, int pool, boolean zero, JDIMENSION perRow,
                                   JDIMENSION rows, JDIMENSION access) {
  jpegCharge(info, (std::uint64_t{perRow} * sizeof(JBLOCK) + sizeof(JBLOCKROW)) * rows);
  return jpegLibrary(info).request_virt_barray(info, pool, zero, perRow, rows, access);
}

void countJpegMemory(JpegDecodeState* s) {
  s->info.client_data = s;
  jpeg_memory_mgr& mem = *s->info.mem;
  s->library = mem;
  mem.alloc_small = jpegAllocSmall;
  mem.alloc_large = jpegAllocLarge;
  mem.alloc_sarray = jpegAllocSamples;
  mem.alloc_barray = jpegAllocBlocks;
  mem.request_virt_sarray = jpegRequestSamples;
  mem.request_virt_barray = jpegRequestBlocks;
}

void jpegProgress(j_common_ptr info) {
  if (!info->is_decompressor) return;
  auto* err = reinterpret_cast<JpegErrorManager*>(info->err);
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > err->maxScans) {
    std::snprintf(err->message, sizeof err->message, "more than %d scans", err->maxScans);
    std::longjmp(err->jump, 1);
  }
}

struct JpegEncodeState {
  JpegErrorManager err;
  jpeg_compress_struct info;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> row;
};

// Decodes into state->bitmap (or refuses it in state->refused); answers false after a libjpeg
// error (message in state->err).
bool runJpegDecode(const CodecLibrary& jpeg, JpegDecodeState* s, const Data& data,
                   const DecodeOptions& options) {
  s->info.err = jpeg.jpeg_std_error(&s->err.base);
  s->err.base.error_exit = jpegErrorExit;
  s->err.base.emit_message = jpegSilence;
  if (setjmp(s->err.jump)) {
    jpeg.jpeg_destroy_decompress(&s->info);
    return false;
  }
  jpeg.jpeg_CreateDecompress(&s->info, JPEG_LIB_VERSION, sizeof s->info);
  countJpegMemory(s);
  // Markers the app does not use (comments, application data) are skipped: libjpeg keeps none
  // unless asked to (jpeg_save_markers), and nothing here asks.
  s->err.maxScans = static_cast<int>(Limits::current().pictures.jpegScans);
  s->progress.progress_monitor = jpegProgress;
  s->info.progress = &s->progress;
  jpeg.jpeg_mem_src(&s->info, data.bytes(), static_cast<unsigned long>(data.size()));
  jpeg.jpeg_read_header(&s->info, TRUE);
  bool cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
  s->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  s->width = s->info.image_width, s->height = s->info.image_height;
  if ((s->refused = checkPictureSize("JPEG", s->width, s->height, options))) {
    jpeg.jpeg_destroy_decompress(&s->info);
    return true;
  }
  const auto [w, h] = decodedSize(static_cast<int>(s->width), static_cast<int>(s->height), options);
  // libjpeg shrinks by 1/2, 1/4 or 1/8 as it decodes, for far less work; the rest of the way is
  // the downsampler's.
  for (unsigned denominator : {8u, 4u, 2u}) {
    if ((s->width + denominator - 1) / denominator >= w &&
        (s->height + denominator - 1) / denominator >= h) {
      s->info.scale_num = 1;
      s->info.scale_denom = denominator;
      break;
    }
  }
  jpeg.jpeg_start_decompress(&s->info);
  const int outWidth = static_cast<int>(s->info.output_width);
  const int outHeight = static_cast<int>(s->info.output_height);
  // Every scanline is written (libjpeg pads a truncated stream); after an error the picture is
  // dropped.
  const auto common = reinterpret_cast<j_common_ptr>(&s->info);
  jpegCharge(common, bytesOf(outWidth, 1));
  if (outWidth != w || outHeight != h) {
    jpegCharge(common, bytesOf(outWidth, 1) + RowDownsampler::bytesFor(outWidth, outHeight, w, h));
    s->shrink.emplace(outWidth, outHeight, w, h);
    s->rgba.resize(static_cast<std::size_t>(outWidth) * 4);
  } else {
    jpegCharge(common, bytesOf(outWidth, outHeight));
    s->bitmap = Bitmap::forOverwrite(outWidth, outHeight);
  }
  s->row.resize(static_cast<std::size_t>(outWidth) * 4);
  while (s->info.output_scanline < s->info.output_height) {
    std::uint8_t* dst = s->shrink ? s->rgba.data()
                                  : s->bitmap.data() + s->info.output_scanline * s->bitmap.stride();
    JSAMPROW rows[1] = {cmyk ? s->row.data() : dst};
    jpeg.jpeg_read_scanlines(&s->info, rows, 1);
    if (cmyk) {
      // Inverted CMYK as written by common editors.
      for (int x = 0; x < outWidth; ++x) {
        const std::uint8_t* p = &s->row[static_cast<std::size_t>(x) * 4];
        int k = p[3];
        dst[x * 4] = static_cast<std::uint8_t>(p[0] * k / 255);
        dst[x * 4 + 1] = static_cast<std::uint8_t>(p[1] * k / 255);
        dst[x * 4 + 2] = static_cast<std::uint8_t>(p[2] * k / 255);
        dst[x * 4 + 3] = 255;
      }
    }
    if (s->shrink) s->shrink->addRow(dst);
  }
  if (s->shrink) s->bitmap = s->shrink->finish();
  jpeg.jpeg_finish_decompress(&s->info);
  jpeg.jpeg_destroy_decompress(&s->info);
  return true;
}

bool runJpegEncode(const CodecLibrary& jpeg, JpegEncodeState* s, const Bitmap& bitmap,
                   int quality) {
  s->info.err = jpeg.jpeg_std_error(&s->err.base);
  s->err.base.error_exit = jpegErrorExit;
  s->err.base.emit_message = jpegSilence;
  if (setjmp(s->err.jump)) {
    jpeg.jpeg_destroy_compress(&s->info);
    return false;
  }
  jpeg.jpeg_CreateCompress(&s->info, JPEG_LIB_VERSION, sizeof s->info);
  jpeg.jpeg_mem_dest(&s->info, &s->buffer, &s->size);
  s->info.image_width = static_cast<JDIMENSION>(bitmap.width());
  s->info.image_height = static_cast<JDIMENSION>(bitmap.height());
  s->info.input_components = 3;
  s->info.in_color_space = JCS_RGB;
  jpeg.jpeg_set_defaults(&s->info);
  jpeg.jpeg_set_quality(&s->info, quality, TRUE);
  jpeg.jpeg_start_compress(&s->info, TRUE);
  s->row.resize(static_cast<std::size_t>(bitmap.width()) * 3);
  while (s->info.next_scanline < s->info.image_height) {
    const std::uint8_t* src = bitmap.data() + s->info.next_scanline * bitmap.stride();
    for (int x = 0; x < bitmap.width(); ++x) {
      int a = src[x * 4 + 3];
      for (int c = 0; c < 3; ++c) {
        s->row[x * 3 + c] = static_cast<std::uint8_t>((src[x * 4 + c] * a + 127) / 255);
      }
    }
    JSAMPROW rows[1] = {s->row.data()};
    jpeg.jpeg_write_scanlines(&s->info, rows, 1);
  }
  jpeg.jpeg_finish_compress(&s->info);
  jpeg.jpeg_destroy_compress(&s->info);
  return true;
}

}  // namespace

Result<Bitmap> ImageCodec::decodeJPEG(const Data& data, const DecodeOptions& options,
                                      DecodeInfo* info) {
  if (data.empty()) return corrupt("empty JPEG data");
  const auto& codecs = detail::codecs();
  if (!codecs) return codecs.error();
  auto state = std::make_unique<JpegDecodeState>(options);
  const bool decoded = runJpegDecode(*codecs, state.get(), data, options);
  setSize(info, state->width, state->height);
  state->budget.report(info);
  if (state->budget.refused()) return state->budget.error("JPEG");
  if (!decoded) return corrupt(std::string("damaged JPEG: ") + state->err.message);
  if (state->refused) return *state->refused;
  return std::move(state->bitmap);
}

Result<Data> ImageCodec::encodeJPEG(const Bitmap& bitmap, double quality) {
  if (bitmap.empty()) return graphicsError(kGraphicsErrorBadArgument, "empty picture");
  const auto& codecs = detail::codecs();
  if (!codecs) return codecs.error();
  auto state = std::make_unique<JpegEncodeState>();
  int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  bool ok = runJpegEncode(*codecs, state.get(), bitmap, std::max(q, 1));
  Data out;
  if (ok) out = Data(state->buffer, state->size);
  std::free(state->buffer);
  if (!ok) {
    return graphicsError(kGraphicsErrorEncodeFailed,
                         std::string("JPEG encoding failed: ") + state->err.message);
  }
  return out;
}

// ---- GIF ----

namespace {

struct GifSource {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t offset = 0;
};

int gifRead(GifFileType* gif, GifByteType* buffer, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), src->size - src->offset);
  if (n > 0) std::memcpy(buffer, src->bytes + src->offset, n);  // bytes is null for empty data
  src->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  const CodecLibrary* gif;
  void operator()(GifFileType* file) const {
    int error = 0;
    gif->DGifCloseFile(file, &error);
  }
};

// What the extensions before a frame say about it and the animation.
struct GifExtensions {
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  std::optional<int> loopCount;
};

// Reads one extension record (its sub-blocks included); false when the file is damaged. giflib
// hands over one sub-block at a time in a buffer of its own, so comments and application data of
// any length cost nothing held.
bool readGifExtension(const CodecLibrary& giflib, GifFileType* gif, GifExtensions& into) {
  int code = 0;
  GifByteType* block = nullptr;
  if (giflib.DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  bool first = true, looping = false;
  while (block) {
    if (code == GRAPHICS_EXT_FUNC_CODE && first && block[0] >= 4) {
      giflib.DGifExtensionToGCB(block[0], block + 1, &into.control);
    } else if (code == APPLICATION_EXT_FUNC_CODE && first) {
      looping = block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
    } else if (looping && block[0] >= 3 && block[1] == 1 && !into.loopCount) {
      into.loopCount = block[2] | (block[3] << 8);
    }
    first = false;
    if (giflib.DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// Reads the current frame's colour indices, interlaced or not; false when the file is damaged.
bool readGifFrame(const CodecLibrary& giflib, GifFileType* gif, std::vector<GifPixelType>& raster) {
  const GifImageDesc& d = gif->Image;
  raster.resize(static_cast<std::size_t>(d.Width) * d.Height);
  auto line = [&](int y) {
    return giflib.DGifGetLine(gif, &raster[static_cast<std::size_t>(y) * d.Width], d.Width) !=
           GIF_ERROR;
  };
  if (!d.Interlace) {
    for (int y = 0; y < d.Height; ++y) {
      if (!line(y)) return false;
    }
    return true;
  }
  constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
      if (!line(y)) return false;
    }
  }
  return true;
}

// What giflib keeps, charged by size since it allocates with malloc itself: its file record with
// the global colours, then a copy of each frame's description with its local colours.
constexpr std::int64_t kGifColorsBytes = sizeof(ColorMapObject) + 256 * sizeof(GifColorType);
constexpr std::int64_t kGifFileBytes = sizeof(GifFileType) + kGifColorsBytes;
constexpr std::int64_t kGifFrameRecordBytes = sizeof(SavedImage) + kGifColorsBytes;

// The frames of a GIF, or only its first, each allocation charged to the budget.
Result<AnimatedBitmap> composeGif(const Data& data, const DecodeOptions& options,
                                  ByteBudget& budget, DecodeInfo* info, bool firstOnly) {
  const auto& codecs = detail::codecs();
  if (!codecs) return codecs.error();
  const CodecLibrary& giflib = *codecs;
  GifSource source{data.bytes(), data.size()};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(giflib.DGifOpen(&source, gifRead, &error),
                                              GifCloser{&giflib});
  if (!gif)
    return corrupt(std::string("damaged GIF: ") + (giflib.GifErrorString(error) ?: "unknown"));
  const int width = gif->SWidth, height = gif->SHeight;
  if (width <= 0 || height <= 0) return corrupt("damaged GIF: empty canvas");
  setSize(info, width, height);
  if (auto refused = checkPictureSize("GIF", width, height, options)) return *refused;
  auto charge = [&budget](std::int64_t bytes) {
    return budget.take(static_cast<std::uint64_t>(bytes));
  };
  if (!charge(kGifFileBytes + bytesOf(width, height))) return budget.error("GIF");
  const auto [outWidth, outHeight] = decodedSize(width, height, options);
  const std::int64_t canvasPixels = static_cast<std::int64_t>(width) * height;
  const std::int64_t framePixels = static_cast<std::int64_t>(outWidth) * outHeight;

  // Frames are composed at full size (the canvas is within the picture limit), then shrunk.
  AnimatedBitmap out;
  Bitmap canvas(width, height);
  Bitmap saved;
  int previousDisposal = DISPOSAL_UNSPECIFIED;
  Rect previousRect;
  GifExtensions extensions;
  std::optional<int> loopCount;
  std::vector<GifPixelType> raster;
  for (GifRecordType type = UNDEFINED_RECORD_TYPE; type != TERMINATE_RECORD_TYPE;) {
    // A file cut short keeps the frames read completely before the damage.
    if (giflib.DGifGetRecordType(gif.get(), &type) == GIF_ERROR) break;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!readGifExtension(giflib, gif.get(), extensions)) break;
      if (extensions.loopCount && !loopCount) loopCount = extensions.loopCount;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (firstOnly && !out.frames.empty()) break;
    if (static_cast<int>(out.frames.size()) >= options.maxFrames) {
      return graphicsError(kGraphicsErrorTooLarge, "GIF animation of more than " +
                                                       std::to_string(options.maxFrames) +
                                                       " frames is over the limit");
    }
    const auto frames = static_cast<std::int64_t>(out.frames.size()) + 1;
    if (frames * canvasPixels > options.maxAnimationPixels) {
      return tooLarge("GIF animation of " + std::to_string(frames) + "+ frames of " +
                          std::to_string(width) + " x " + std::to_string(height),
                      frames * canvasPixels, options.maxAnimationPixels);
    }
    if (frames * framePixels > options.maxPixels) {
      return tooLarge("GIF animation of " + std::to_string(frames) + "+ frames of " +
                          std::to_string(outWidth) + " x " + std::to_string(outHeight),
                      frames * framePixels, options.maxPixels);
    }
    if (!charge(kGifFrameRecordBytes)) return budget.error("GIF");
    if (giflib.DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0) return corrupt("damaged GIF: empty frame");
    if (auto refused = checkPictureSize("GIF frame", d.Width, d.Height, options)) return *refused;
    const auto indices = static_cast<std::int64_t>(d.Width) * d.Height;
    if (indices > static_cast<std::int64_t>(raster.capacity()) &&
        !charge(indices - static_cast<std::int64_t>(raster.capacity()))) {
      return budget.error("GIF");
    }
    if (!readGifFrame(giflib, gif.get(), raster)) break;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return corrupt("damaged GIF: frame without colours");
    const GraphicsControlBlock& gcb = extensions.control;

    if (previousDisposal == DISPOSE_BACKGROUND) {
      Rect r = previousRect.intersection(Rect(0, 0, width, height));
      for (int y = static_cast<int>(r.minY()); y < static_cast<int>(r.maxY()); ++y) {
        for (int x = static_cast<int>(r.minX()); x < static_cast<int>(r.maxX()); ++x) {
          canvas.setPixel(x, y, {});
        }
      }
    } else if (previousDisposal == DISPOSE_PREVIOUS && !saved.empty()) {
      canvas = saved;
    }
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      if (saved.empty() && !charge(bytesOf(width, height))) return budget.error("GIF");
      saved = canvas;
    }

    for (int y = 0; y < d.Height; ++y) {
      int cy = d.Top + y;
      if (cy < 0 || cy >= height) continue;
      for (int x = 0; x < d.Width; ++x) {
        int cx = d.Left + x;
        if (cx < 0 || cx >= width) continue;
        int index = raster[static_cast<std::size_t>(y) * d.Width + x];
        if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        canvas.setPixel(cx, cy, {c.Red, c.Green, c.Blue, 255});
      }
    }
    double delay = gcb.DelayTime / 100.0;
    if (!charge(bytesOf(outWidth, outHeight))) return budget.error("GIF");
    out.frames.push_back(
        {outWidth == width && outHeight == height ? canvas : canvas.scaled(outWidth, outHeight),
         delay < 0.02 ? 0.1 : delay});
    previousDisposal = gcb.DisposalMode;
    previousRect = Rect(d.Left, d.Top, d.Width, d.Height);
    extensions.control = GifExtensions{}.control;
  }
  if (out.frames.empty()) {
    return corrupt(std::string("damaged GIF: ") +
                   (giflib.GifErrorString(gif->Error) ?: "no complete frame"));
  }
  out.loopCount = loopCount.value_or(0);
  return out;
}

Result<AnimatedBitmap> readGif(const Data& data, const DecodeOptions& options, DecodeInfo* info,
                               bool firstOnly) {
  ByteBudget budget(options.maxDecodeBytes);
  auto frames = composeGif(data, options, budget, info, firstOnly);
  budget.report(info);
  return frames;
}

}  // namespace

Result<AnimatedBitmap> ImageCodec::decodeGIF(const Data& data, const DecodeOptions& options,
                                             DecodeInfo* info) {
  return readGif(data, options, info, false);
}

}  // namespace platform::graphics
