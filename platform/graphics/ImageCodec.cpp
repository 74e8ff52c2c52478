// PNG is read through libpng's simplified API (no longjmp) and written row by row by PngEncoder;
// JPEG goes through libjpeg with a longjmp error handler whose state lives in a heap block made
// before setjmp, and GIF through giflib reading from memory; GIF frames are composed onto a canvas
// following each frame's disposal method.
#include "platform/graphics/ImageCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/graphics/CodecLibrary.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/PngEncoder.h"

namespace platform::graphics {

namespace {

bool tooLarge(std::int64_t w, std::int64_t h) { return w * h > Bitmap::kMaxPixels; }

Error corrupt(const std::string& what) { return graphicsError(kGraphicsErrorCorruptImage, what); }

using detail::CodecLibrary;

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

Result<Bitmap> ImageCodec::decode(const Data& data) {
  switch (sniff(data)) {
    case ImageFormat::PNG:
      return decodePNG(data);
    case ImageFormat::JPEG:
      return decodeJPEG(data);
    case ImageFormat::GIF: {
      auto gif = decodeGIF(data);
      if (!gif) return gif.error();
      return std::move(gif.value().frames.front().bitmap);
    }
    case ImageFormat::Unknown:
      break;
  }
  return graphicsError(kGraphicsErrorUnsupportedFormat, "not a PNG, JPEG or GIF picture");
}

// ---- PNG ----

Result<Bitmap> ImageCodec::decodePNG(const Data& data) {
  const auto& codecs = detail::codecs();
  if (!codecs) return codecs.error();
  const CodecLibrary& png = *codecs;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png.png_image_begin_read_from_memory(&image, data.bytes(), data.size())) {
    std::string why = image.message;
    png.png_image_free(&image);
    return corrupt("damaged PNG: " + why);
  }
  if (tooLarge(image.width, image.height)) {
    png.png_image_free(&image);
    return graphicsError(kGraphicsErrorTooLarge, "PNG picture too large");
  }
  image.format = PNG_FORMAT_RGBA;
  // On success every byte is written; on failure the picture is dropped.
  Bitmap bitmap =
      Bitmap::forOverwrite(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!png.png_image_finish_read(&image, nullptr, bitmap.data(), 0, nullptr)) {
    std::string why = image.message;
    png.png_image_free(&image);
    return corrupt("damaged PNG: " + why);
  }
  return bitmap;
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
  JpegErrorManager err;
  jpeg_decompress_struct info;
  Bitmap bitmap;
  std::vector<std::uint8_t> row;
  std::string failure;
};

struct JpegEncodeState {
  JpegErrorManager err;
  jpeg_compress_struct info;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> row;
};

// Decodes into state->bitmap; answers false after a libjpeg error (message in state->err).
bool runJpegDecode(const CodecLibrary& jpeg, JpegDecodeState* s, const Data& data) {
  s->info.err = jpeg.jpeg_std_error(&s->err.base);
  s->err.base.error_exit = jpegErrorExit;
  s->err.base.emit_message = jpegSilence;
  if (setjmp(s->err.jump)) {
    jpeg.jpeg_destroy_decompress(&s->info);
    return false;
  }
  jpeg.jpeg_CreateDecompress(&s->info, JPEG_LIB_VERSION, sizeof s->info);
  jpeg.jpeg_mem_src(&s->info, data.bytes(), static_cast<unsigned long>(data.size()));
  jpeg.jpeg_read_header(&s->info, TRUE);
  bool cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
  s->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (tooLarge(s->info.image_width, s->info.image_height)) {
    s->failure = "JPEG picture too large";
    jpeg.jpeg_destroy_decompress(&s->info);
    return true;
  }
  jpeg.jpeg_start_decompress(&s->info);
  // Every scanline is written (libjpeg pads a truncated stream); after an error the picture is
  // dropped.
  s->bitmap = Bitmap::forOverwrite(static_cast<int>(s->info.output_width),
                                   static_cast<int>(s->info.output_height));
  s->row.resize(static_cast<std::size_t>(s->info.output_width) * 4);
  while (s->info.output_scanline < s->info.output_height) {
    std::uint8_t* dst = s->bitmap.data() + s->info.output_scanline * s->bitmap.stride();
    JSAMPROW rows[1] = {cmyk ? s->row.data() : dst};
    jpeg.jpeg_read_scanlines(&s->info, rows, 1);
    if (cmyk) {
      // Inverted CMYK as written by common editors.
      for (std::size_t x = 0; x < s->info.output_width; ++x) {
        const std::uint8_t* p = &s->row[x * 4];
        int k = p[3];
        dst[x * 4] = static_cast<std::uint8_t>(p[0] * k / 255);
        dst[x * 4 + 1] = static_cast<std::uint8_t>(p[1] * k / 255);
        dst[x * 4 + 2] = static_cast<std::uint8_t>(p[2] * k / 255);
        dst[x * 4 + 3] = 255;
      }
    }
  }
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

Result<Bitmap> ImageCodec::decodeJPEG(const Data& data) {
  if (data.empty()) return corrupt("empty JPEG data");
  const auto& codecs = detail::codecs();
  if (!codecs) return codecs.error();
  auto state = std::make_unique<JpegDecodeState>();
  if (!runJpegDecode(*codecs, state.get(), data)) {
    return corrupt(std::string("damaged JPEG: ") + state->err.message);
  }
  if (!state->failure.empty()) return graphicsError(kGraphicsErrorTooLarge, state->failure);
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

// The repeat count of the application extension that carries it.
std::optional<int> loopCountOf(const ExtensionBlock* blocks, int count) {
  for (int i = 0; i + 1 < count; ++i) {
    const ExtensionBlock& e = blocks[i];
    if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
        std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0 && blocks[i + 1].ByteCount >= 3) {
      const auto* b = blocks[i + 1].Bytes;
      return b[1] | (b[2] << 8);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<AnimatedBitmap> ImageCodec::decodeGIF(const Data& data) {
  const auto& codecs = detail::codecs();
  if (!codecs) return codecs.error();
  const CodecLibrary& giflib = *codecs;
  GifSource source{data.bytes(), data.size()};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(giflib.DGifOpen(&source, gifRead, &error),
                                              GifCloser{&giflib});
  if (!gif)
    return corrupt(std::string("damaged GIF: ") + (giflib.GifErrorString(error) ?: "unknown"));
  int slurp = giflib.DGifSlurp(gif.get());
  // A truncated file still yields the frames read completely before the damage.
  if (gif->ImageCount == 0 || (slurp != GIF_OK && gif->ImageCount < 1)) {
    return corrupt(std::string("damaged GIF: ") +
                   (giflib.GifErrorString(gif->Error) ?: "no frames"));
  }
  int width = gif->SWidth, height = gif->SHeight;
  if (width <= 0 || height <= 0) return corrupt("damaged GIF: empty canvas");
  if (tooLarge(width, height) ||
      tooLarge(static_cast<std::int64_t>(width) * height, gif->ImageCount)) {
    return graphicsError(kGraphicsErrorTooLarge, "GIF animation too large");
  }

  AnimatedBitmap out;
  Bitmap canvas(width, height);
  Bitmap saved;
  int previousDisposal = DISPOSAL_UNSPECIFIED;
  Rect previousRect;
  int frames = slurp == GIF_OK ? gif->ImageCount : gif->ImageCount - 1;
  for (int i = 0; i < frames; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    giflib.DGifSavedExtensionToGCB(gif.get(), i, &gcb);
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (!map || !image.RasterBits) return corrupt("damaged GIF: frame without colours");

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
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;

    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      int cy = d.Top + y;
      if (cy < 0 || cy >= height) continue;
      for (int x = 0; x < d.Width; ++x) {
        int cx = d.Left + x;
        if (cx < 0 || cx >= width) continue;
        int index = image.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
        if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        canvas.setPixel(cx, cy, {c.Red, c.Green, c.Blue, 255});
      }
    }
    double delay = gcb.DelayTime / 100.0;
    out.frames.push_back({canvas, delay < 0.02 ? 0.1 : delay});
    previousDisposal = gcb.DisposalMode;
    previousRect = Rect(d.Left, d.Top, d.Width, d.Height);
  }
  if (out.frames.empty()) return corrupt("damaged GIF: no complete frame");
  out.loopCount =
      loopCountOf(gif->SavedImages[0].ExtensionBlocks, gif->SavedImages[0].ExtensionBlockCount)
          .value_or(loopCountOf(gif->ExtensionBlocks, gif->ExtensionBlockCount).value_or(0));
  return out;
}

}  // namespace platform::graphics
