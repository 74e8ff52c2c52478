/*
 * Tests PNG, JPEG and GIF coding by making files in memory and comparing what comes back with
 * pictures whose pixels are known. The helpers draw simple bitmaps, drive giflib and libpng
 * directly for files the codec's own encoders do not make, or patch finished bytes to declare
 * false sizes or carry bulky extra data. The tests feed these to the codec with chosen limits and
 * boxes, then check pixels, sizes, delays, error codes and the count of bytes held. Most tests run
 * a table of named cases in a loop, so a new case is usually one more row.
 */
#include "platform/graphics/ImageCodec.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <utility>

#include "platform/graphics/Context.h"
#include "platform/graphics/PngEncoder.h"

namespace platform::graphics {
namespace {

// Red rises from left to right and green from top to bottom, each reaching 255 at the far edge.
// Even columns get alpha 100 and odd ones 255, so a coder that drops or premultiplies alpha
// changes the picture. The std::max keeps a picture one pixel wide or high from dividing by zero.
Bitmap gradientBitmap(int w, int h) {
  Bitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.setPixel(x, y,
                 {static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1)),
                  static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1)), 128,
                  static_cast<std::uint8_t>(x % 2 ? 255 : 100)});
    }
  }
  return b;
}

// One frame filled with a single palette index. Left and top are offsets on the canvas, the delay
// is in hundredths of a second as GIF stores it, and the disposal is one of giflib's DISPOSE_
// values.
struct GifFramePlan {
  int left, top, width, height;
  int colorIndex;
  int delayCentiseconds;
  int disposal;
};

// Writes a GIF of a 4x4 canvas (or `side` x `side`) with a palette red, green, blue, white; index 3
// is transparent. Each frame may carry a comment of `commentBlocks` sub-blocks of 255 bytes.
Data makeGif(const std::vector<GifFramePlan>& frames, int loops = 0, int side = 4,
             int commentBlocks = 0) {
  Data out;
  int error = 0;
  // The address of `out` becomes the file's UserData, so the writer callback appends straight to
  // the result and `out` must stay in place until the file is closed.
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* bytes, int n) {
        static_cast<Data*>(g->UserData)->append(bytes, static_cast<std::size_t>(n));
        // giflib takes any count other than n as a failed write.
        return n;
      },
      &error);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  // giflib accepts only palettes whose number of colours is a power of two. The map is a copy of
  // the array, freed separately at the end.
  ColorMapObject* map = GifMakeMapObject(4, colors);
  gif->SWidth = side;
  gif->SHeight = side;
  gif->SColorResolution = 8;
  gif->SColorMap = map;
  for (const auto& f : frames) {
    SavedImage* image = GifMakeSavedImage(gif, nullptr);
    // The null colour map makes the frame use the palette of the whole file.
    image->ImageDesc = {f.left, f.top, f.width, f.height, false, nullptr};
    // One byte per pixel holds a palette index. It must come from malloc because
    // GifFreeSavedImages releases it with free.
    image->RasterBits = static_cast<GifByteType*>(malloc(f.width * f.height));
    std::memset(image->RasterBits, f.colorIndex, f.width * f.height);
    // Index 3 is named transparent in every frame, so a frame filled with colour 3 leaves the
    // canvas as it was.
    GraphicsControlBlock gcb{f.disposal, false, f.delayCentiseconds, 3};
    EGifGCBToSavedExtension(&gcb, gif, gif->ImageCount - 1);
    unsigned char text[255];
    std::memset(text, 'c', sizeof text);
    // The first block opens the comment and the rest continue it, so 200 blocks make one comment
    // of 200 * 255 = 51000 bytes.
    for (int i = 0; i < commentBlocks; ++i) {
      GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                           i == 0 ? COMMENT_EXT_FUNC_CODE : CONTINUE_EXT_FUNC_CODE, sizeof text,
                           text);
    }
  }
  // A negative count leaves the loop extension out. Otherwise the plan needs at least one frame,
  // as the extension is attached to the first.
  if (loops >= 0) {
    unsigned char netscape[] = "NETSCAPE2.0";
    // The sub-block is the id 1 and the loop count with its low byte first: 3 loops give 1, 3, 0.
    unsigned char sub[3] = {1, static_cast<unsigned char>(loops & 0xFF),
                            static_cast<unsigned char>(loops >> 8)};
    SavedImage* first = &gif->SavedImages[0];
    // The loop extension must come before the frame's own control extension.
    ExtensionBlock* old = first->ExtensionBlocks;
    // giflib can only append to a frame's extension list, so the old list is set aside, the loop
    // extension starts a new one, and the old blocks are appended again behind it.
    int oldCount = first->ExtensionBlockCount;
    first->ExtensionBlocks = nullptr;
    first->ExtensionBlockCount = 0;
    GifAddExtensionBlock(&first->ExtensionBlockCount, &first->ExtensionBlocks,
                         APPLICATION_EXT_FUNC_CODE, 11, netscape);
    GifAddExtensionBlock(&first->ExtensionBlockCount, &first->ExtensionBlocks,
                         CONTINUE_EXT_FUNC_CODE, 3, sub);
    for (int i = 0; i < oldCount; ++i) {
      GifAddExtensionBlock(&first->ExtensionBlockCount, &first->ExtensionBlocks, old[i].Function,
                           old[i].ByteCount, old[i].Bytes);
    }
    // The old list can go now because GifAddExtensionBlock copied the bytes of each block.
    GifFreeExtensions(&oldCount, &old);
  }
  // Writing closes the file but leaves the frames and the palette to the caller.
  GifFileType owner{};
  // The frame pointer and count are saved before EGifSpew, since closing the file frees `gif` and
  // they could not be read from it afterwards.
  owner.SavedImages = gif->SavedImages;
  owner.ImageCount = gif->ImageCount;
  EGifSpew(gif);
  GifFreeSavedImages(&owner);
  GifFreeMapObject(map);
  return out;
}

// libpng's writer into memory, for the kinds of PNG that PngEncoder does not make (it writes
// non-interlaced 8-bit RGBA only).
struct PngWriter {
  // libpng keeps the address of `out` for its write callback, so a writer must not be copied or
  // moved between construction and finish().
  PngWriter(int width, int height, int depth, int colorType, bool interlaced)
      : png(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)),
        info(png_create_info_struct(png)) {
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep bytes, std::size_t n) {
          static_cast<Data*>(png_get_io_ptr(p))->append(bytes, n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  // Writes the closing chunk, frees libpng's structures and hands over the collected bytes. Call
  // it once, after every row of every pass: it leaves both pointers null and `out` moved from.
  Data finish() {
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(out);
  }
  // The members are initialised in this order, and `info` is created from `png`, so `png` must
  // stay declared before it.
  Data out;
  png_structp png;
  png_infop info;
};

// The bitmap as a PNG of the colour type, depth and interlacing asked for. Grey takes the red
// channel; a palette holds the picture's colours, transparent ones through tRNS.
Data writePng(const Bitmap& bitmap, int colorType, int depth, bool interlaced) {
  PngWriter writer(bitmap.width(), bitmap.height(), depth, colorType, interlaced);
  png_structp png = writer.png;
  // The distinct pixels in order of first appearance, compared with their alpha. In the picture of
  // few colours used below, the two see-through pixels share a colour but become entries 0 and 1,
  // then red is 2. Indexes are stored in one byte, so a source may hold at most 256 distinct
  // pixels.
  std::vector<Pixel> palette;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    for (int y = 0; y < bitmap.height(); ++y)
      for (int x = 0; x < bitmap.width(); ++x)
        if (std::find(palette.begin(), palette.end(), bitmap.pixel(x, y)) == palette.end())
          palette.push_back(bitmap.pixel(x, y));
    std::vector<png_color> colors;
    std::vector<png_byte> alphas;
    for (const Pixel& p : palette) colors.push_back({p.r, p.g, p.b}), alphas.push_back(p.a);
    // Palette and transparency have to be set before png_write_info, which writes them ahead of
    // the pixels. Both lists have the same order, so entry i of one belongs to entry i of the
    // other.
    png_set_PLTE(png, writer.info, colors.data(), static_cast<int>(colors.size()));
    png_set_tRNS(png, writer.info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  png_write_info(png, writer.info);
  // Gives 7 for an interlaced picture and 1 otherwise. Each pass is handed all the rows at full
  // width, and libpng picks the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  // Eight bytes per pixel is the largest case, four samples of 16 bits. Smaller kinds fill only
  // the start of the row.
  std::vector<png_byte> row(static_cast<std::size_t>(bitmap.width()) * 8);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < bitmap.height(); ++y) {
      std::size_t n = 0;
      for (int x = 0; x < bitmap.width(); ++x) {
        Pixel p = bitmap.pixel(x, y);
        // Samples go in the order PNG stores them for each colour type. Each takes at least a
        // whole byte, so this loop serves depths 8 and 16 but not packed ones.
        std::vector<std::uint8_t> samples;
        switch (colorType) {
          case PNG_COLOR_TYPE_GRAY:
            samples = {p.r};
            break;
          case PNG_COLOR_TYPE_GRAY_ALPHA:
            samples = {p.r, p.a};
            break;
          case PNG_COLOR_TYPE_RGB:
            samples = {p.r, p.g, p.b};
            break;
          case PNG_COLOR_TYPE_PALETTE:
            samples = {static_cast<std::uint8_t>(std::find(palette.begin(), palette.end(), p) -
                                                 palette.begin())};
            break;
          default:
            samples = {p.r, p.g, p.b, p.a};
        }
        for (std::uint8_t v : samples) {
          // For example 100 becomes 0x6464 = 25700, which is 100 again once reduced to 8 bits.
          // This lets the 16-bit cases expect exact pixels, and equal bytes make the byte order
          // irrelevant.
          if (depth == 16) row[n++] = v;  // v * 257: the same byte twice
          row[n++] = v;
        }
      }
      png_write_row(png, row.data());
    }
  }
  return writer.finish();
}

// A 1-bit grey PNG of any size that costs little to make: a picture bomb's shape.
Data blankPng(int width, int height) {
  PngWriter writer(width, height, 1, PNG_COLOR_TYPE_GRAY, false);
  png_write_info(writer.png, writer.info);
  // Eight pixels share a byte, rounded up: 10000 pixels take 1250 bytes where RGBA would need
  // 40000. The same white row is written for every line.
  std::vector<png_byte> row(static_cast<std::size_t>(width + 7) / 8, 0xff);
  for (int y = 0; y < height; ++y) png_write_row(writer.png, row.data());
  return writer.finish();
}

// The byte order of PNG lengths and checksums and of the size in a colour profile: 13 becomes the
// bytes 0, 0, 0, 13.
std::string bigEndian32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// The PNG with `count` copies of a chunk after its header, each holding `prefix` and then
// `inflated` compressed (zTXt, iTXt and iCCP chunks carry their text or profile so).
Data withPngChunks(const Data& png, const char* type, int count, const std::string& prefix,
                   const std::string& inflated) {
  // The buffer has zlib's worst-case size. compress2 then lowers `length` to the bytes it really
  // wrote, and only that many are used.
  std::string deflated(compressBound(inflated.size()), '\0');
  uLongf length = deflated.size();
  compress2(reinterpret_cast<Bytef*>(deflated.data()), &length,
            reinterpret_cast<const Bytef*>(inflated.data()), inflated.size(), 9);
  // The checksum covers the four type letters and the data, while the length field counts the data
  // alone, hence the 4 taken off below.
  const std::string body = std::string(type, 4) + prefix + deflated.substr(0, length);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  const std::string chunk =
      bigEndian32(static_cast<std::uint32_t>(body.size() - 4)) + body + bigEndian32(crc);
  const std::string bytes = png.toString();
  // The header chunk is 4 bytes of length, 4 of type, 13 of data and 4 of checksum. Inserting at
  // byte 33 puts the new chunks ahead of palette and pixels, where a colour profile has to stand.
  constexpr std::size_t kAfterHeader = 8 + 25;  // the signature and the IHDR chunk
  std::string out = bytes.substr(0, kAfterHeader);
  for (int i = 0; i < count; ++i) out += chunk;
  return Data::fromString(out + bytes.substr(kAfterHeader));
}

// A colour profile of `size` bytes as its header declares them: an RGB display profile of no
// tags, padded with zeros.
std::string iccProfile(std::uint32_t size) {
  // Each replacement is as long as what it covers, so the string keeps the size its first four
  // bytes declare. `size` must be at least 40 for these fields to fit.
  std::string profile(size, '\0');
  profile.replace(0, 4, bigEndian32(size));
  profile.replace(12, 12, "mntrRGB XYZ ");
  profile.replace(36, 4, "acsp");
  return profile;
}

// The JPEG with `count` application-data and `count` comment markers of 64 KiB after its start.
Data withJpegMarkers(const Data& jpeg, int count) {
  // A JPEG segment's length field counts its own two bytes, so the largest value, 65535 (ff ff),
  // leaves 65533 for the payload.
  const std::string payload(65533, 'm');
  std::string markers;
  for (int i = 0; i < count; ++i) {
    for (const char* code : {"\xff\xe1", "\xff\xfe"})
      markers += code + std::string("\xff\xff") + payload;
  }
  // The first two bytes are the start-of-image marker, which has to remain in front.
  const std::string bytes = jpeg.toString();
  return Data::fromString(bytes.substr(0, 2) + markers + bytes.substr(2));
}

// Four solid quarters: red, green / blue, white.
Bitmap quarters(int w, int h) {
  // With an odd size the right and bottom parts are the larger ones: at 9 x 7 the seams lie before
  // column 4 and row 3.
  Bitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool right = x >= w / 2, bottom = y >= h / 2;
      b.setPixel(x, y,
                 bottom ? (right ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 255, 255})
                        : (right ? Pixel{0, 255, 0, 255} : Pixel{255, 0, 0, 255}));
    }
  }
  return b;
}

// The JPEG's declared size changed in its frame header (JPEG has no checksum to mend).
Data withJpegSize(Data jpeg, int width, int height) {
  std::uint8_t* b = jpeg.mutableBytes();
  // Looks for the first baseline frame header, ff c0. After the marker come two bytes of length
  // and one of precision, so height is at offsets 5 and 6 and width at 7 and 8, high byte first.
  // 60000 is written as 234, 96. Without such a marker the data comes back unchanged.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = static_cast<std::uint8_t>(height >> 8), b[i + 6] = height & 0xFF;
      b[i + 7] = static_cast<std::uint8_t>(width >> 8), b[i + 8] = width & 0xFF;
      break;
    }
  }
  return jpeg;
}

// Compares each channel on its own, so a failure shows which one is off and the others are still
// checked.
void expectNear(Pixel actual, Pixel expected, int tolerance) {
  EXPECT_NEAR(actual.r, expected.r, tolerance);
  EXPECT_NEAR(actual.g, expected.g, tolerance);
  EXPECT_NEAR(actual.b, expected.b, tolerance);
  EXPECT_NEAR(actual.a, expected.a, tolerance);
}

TEST(ImageCodecTest, PngRoundTripIsExactIncludingAlpha) {
  // Pictures on which each row filter wins somewhere: smooth gradients, noise, repeated rows.
  Bitmap noise(29, 13);
  // A fixed seed gives the same noise on every run. The top byte is taken because the low bits of
  // such a generator repeat after short periods. Alpha is noise too.
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < noise.byteCount(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    noise.data()[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  Bitmap stripes(40, 9);
  for (int x = 0; x < 40; x += 3) {
    for (int y = 0; y < 9; ++y) stripes.setPixel(x, y, {241, 0, 102, 255});
  }
  // The single pixel has alpha 4, at which premultiplying would round its small colour values
  // away. The wide picture has rows of 20000 bytes.
  const std::pair<const char*, Bitmap> cases[] = {{"gradient", gradientBitmap(37, 21)},
                                                  {"noise", noise},
                                                  {"stripes", stripes},
                                                  {"one pixel", Bitmap(1, 1, {1, 2, 3, 4})},
                                                  {"wide", gradientBitmap(5000, 3)}};
  for (const auto& [name, original] : cases) {
    // Names the case in failure messages. A failed ASSERT leaves the whole test, so the cases
    // after it do not run.
    SCOPED_TRACE(name);
    auto png = ImageCodec::encodePNG(original);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(ImageCodec::sniff(*png), ImageFormat::PNG);
    auto decoded = ImageCodec::decode(*png);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toString();
    EXPECT_EQ(*decoded, original);
  }
}

TEST(ImageCodecTest, PngOfACanvasHoldsWhatWasDrawn) {
  Context canvas(Size{50, 30}, 2);
  // A see-through colour and fractional edges put partly transparent pixels on the canvas, not
  // only solid ones.
  canvas.setFillColor(Color::rgba(0.9, 0.1, 0.4, 0.6));
  canvas.fillRect(Rect(3.3, 2.7, 30, 20));
  canvas.setStrokeColor(Color::whiteColor());
  canvas.strokeLine({10, 0}, {10, 30});
  // The compression setting may change the size of the file but not its pixels.
  for (auto compression : {PngCompression::Small, PngCompression::Fast}) {
    auto png = ImageCodec::encodePNG(canvas, compression);
    ASSERT_TRUE(png.ok());
    auto decoded = ImageCodec::decode(*png);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toString();
    EXPECT_EQ(*decoded, canvas.image());
  }
  // A canvas without width has no pixels to encode and must answer an error.
  EXPECT_FALSE(ImageCodec::encodePNG(Context(Size{0, 10})).ok());

  PngEncoder unfinished(2, 2);  // a row short
  // One row of two RGBA pixels, 2 * 4 = 8 bytes, where the encoder was told to expect two rows.
  const std::uint8_t row[8] = {};
  unfinished.addRow(row);
  EXPECT_FALSE(unfinished.finish().ok());
}

TEST(ImageCodecTest, JpegRoundTripKeepsColoursClose) {
  // A single flat colour keeps block artefacts out, so the small tolerance only has to cover
  // rounding in the colour conversion and transform.
  Bitmap original(32, 32, {200, 40, 90, 255});
  auto jpeg = ImageCodec::encodeJPEG(original, 1.0);
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(ImageCodec::sniff(*jpeg), ImageFormat::JPEG);
  auto decoded = ImageCodec::decode(*jpeg);
  ASSERT_TRUE(decoded.ok()) << decoded.error().toString();
  ASSERT_EQ(decoded->width(), 32);
  Pixel p = decoded->pixel(16, 16);
  EXPECT_NEAR(p.r, 200, 4);
  EXPECT_NEAR(p.g, 40, 4);
  EXPECT_NEAR(p.b, 90, 4);
  EXPECT_EQ(p.a, 255);
}

TEST(ImageCodecTest, GifFramesAreComposedWithDisposalAndDelays) {
  // A frame's disposal takes effect just before the next frame is drawn. Frame 1 therefore still
  // shows its green square, and frame 2 shows a hole in its place together with the blue corner.
  Data gif = makeGif(
      {
          {0, 0, 4, 4, 0, 10, DISPOSE_DO_NOT},      // red canvas
          {1, 1, 2, 2, 1, 25, DISPOSE_BACKGROUND},  // green square over red
          {0, 0, 1, 1, 2, 0, DISPOSE_DO_NOT},       // blue corner; the square was cleared
          {0, 0, 4, 4, 3, 5, DISPOSE_DO_NOT},       // all transparent: nothing changes
      },
      3);
  auto anim = ImageCodec::decodeGIF(gif);
  ASSERT_TRUE(anim.ok()) << anim.error().toString();
  ASSERT_EQ(anim->frames.size(), 4u);
  EXPECT_EQ(anim->loopCount, 3);
  EXPECT_DOUBLE_EQ(anim->frames[0].delay, 0.1);
  EXPECT_DOUBLE_EQ(anim->frames[1].delay, 0.25);
  EXPECT_DOUBLE_EQ(anim->frames[2].delay, 0.1);  // zero delay shows as 0.1 s
  // 5 hundredths is above the 0.02 s threshold, so this delay is kept as written.
  EXPECT_DOUBLE_EQ(anim->frames[3].delay, 0.05);
  EXPECT_EQ(anim->frames[1].bitmap.pixel(1, 1), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(anim->frames[1].bitmap.pixel(0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(anim->frames[2].bitmap.pixel(0, 0), (Pixel{0, 0, 255, 255}));
  // Clearing to background leaves transparent pixels and does not bring back the red that the
  // square covered.
  EXPECT_EQ(anim->frames[2].bitmap.pixel(1, 1), (Pixel{}));  // disposed to background
  EXPECT_EQ(anim->frames[2].bitmap.pixel(3, 3), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(anim->frames[3].bitmap, anim->frames[2].bitmap);
  // The general entry point gives only the first frame, and it must match the one from the full
  // animation.
  auto first = ImageCodec::decode(gif);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, anim->frames[0].bitmap);
}

TEST(ImageCodecTest, DamagedInputAnswersAnErrorAndNeverCrashes) {
  Data png = *ImageCodec::encodePNG(gradientBitmap(20, 20));
  Data jpeg = *ImageCodec::encodeJPEG(gradientBitmap(20, 20));
  Data gif = makeGif({{0, 0, 4, 4, 0, 10, DISPOSE_DO_NOT}});
  Data hugePng = png;
  // The width starts at byte 16, after the signature (8), the chunk length (4) and its type (4).
  // The chunk's checksum is left as it was, so this case asserts only that an error of the domain
  // comes back, not which one.
  hugePng.mutableBytes()[16] = 0x7f;  // width 0x7f000014: far above the limit
  Data badJpeg = jpeg;
  // The first 200 bytes stay as they are. After that every seventh byte changes, since XOR with a
  // nonzero value cannot give the same byte.
  for (std::size_t i = 200; i < badJpeg.size(); i += 7) badJpeg.mutableBytes()[i] ^= 0x5a;
  struct Case {
    const char* name;
    Data data;
  };
  // The GIF is cut at byte 20, inside its palette, which spans bytes 13 to 24. No frame comes
  // before the damage, so there is nothing to return but an error.
  const Case cases[] = {
      {"empty", Data()},
      {"text", Data::fromString("hello, this is not a picture")},
      {"png header only", png.subdata(0, 8)},
      {"truncated png", png.subdata(0, png.size() / 2)},
      {"huge png", hugePng},
      {"jpeg header only", jpeg.subdata(0, 3)},
      {"truncated jpeg", jpeg.subdata(0, jpeg.size() / 3)},
      {"gif header only", gif.subdata(0, 6)},
      {"truncated gif", gif.subdata(0, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = ImageCodec::decode(c.data);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, kGraphicsErrorDomain);
    EXPECT_FALSE(result.error().localizedDescription().empty());
  }
  // Scrambled entropy data may still decode (JPEG is forgiving) but must not crash.
  (void)ImageCodec::decode(badJpeg);
  EXPECT_FALSE(ImageCodec::encodePNG(Bitmap()).ok());
  EXPECT_FALSE(ImageCodec::encodeJPEG(Bitmap()).ok());
}

TEST(ImageCodecTest, EveryKindOfPngBecomesStraightRgba) {
  const Bitmap picture = gradientBitmap(23, 17);
  Bitmap fewColours = quarters(9, 7);
  // Two pixels of one colour with alpha 0 and 128: the colour has to survive even where nothing of
  // it is visible.
  fewColours.setPixel(0, 0, {10, 20, 30, 0});
  fewColours.setPixel(1, 0, {10, 20, 30, 128});
  // Builds the expected picture in the way writePng makes grey: red stands for all three channels,
  // and alpha is either kept or becomes 255.
  auto grey = [](const Bitmap& b, bool alpha) {
    Bitmap out = b;
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x) {
        Pixel p = b.pixel(x, y);
        out.setPixel(x, y, {p.r, p.r, p.r, alpha ? p.a : std::uint8_t{255}});
      }
    return out;
  };
  Bitmap opaque = picture;
  // Alpha is the fourth byte of each pixel. File kinds without alpha must decode as fully opaque,
  // whatever the source had.
  for (std::size_t i = 3; i < opaque.byteCount(); i += 4) opaque.data()[i] = 255;
  struct Case {
    const char* name;
    // A reference, so the source bitmaps must outlive the table.
    const Bitmap& source;
    int colorType, depth;
    bool interlaced;
    Bitmap expected;
  };
  // Neither 23 x 17 nor 9 x 7 is a multiple of the 8 x 8 interlacing pattern, so the interlaced
  // cases also cover cut-off blocks at the edges.
  const Case cases[] = {
      {"grey", picture, PNG_COLOR_TYPE_GRAY, 8, false, grey(picture, false)},
      {"grey and alpha", picture, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, grey(picture, true)},
      {"rgb", picture, PNG_COLOR_TYPE_RGB, 8, false, opaque},
      {"rgb, 16 bits", picture, PNG_COLOR_TYPE_RGB, 16, false, opaque},
      {"rgba, 16 bits", picture, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, picture},
      {"palette with transparency", fewColours, PNG_COLOR_TYPE_PALETTE, 8, false, fewColours},
      {"interlaced rgba", picture, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, picture},
      {"interlaced palette", fewColours, PNG_COLOR_TYPE_PALETTE, 8, true, fewColours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = ImageCodec::decode(writePng(c.source, c.colorType, c.depth, c.interlaced));
    ASSERT_TRUE(decoded.ok()) << decoded.error().toString();
    EXPECT_EQ(*decoded, c.expected);
  }
}

TEST(ImageCodecTest, PicturesShrinkWhileDecodingToCoverTheirBox) {
  const Bitmap picture = quarters(400, 300);
  struct Case {
    const char* name;
    Data data;
    int boxWidth, boxHeight;
    int width, height;  // expected
    int tolerance;
  };
  // The larger of the two ratios decides, so the box is covered. For 100 x 100 these are 100/400
  // and 100/300; the second gives 133.3 x 100, rounded up to 134 x 100. For 200 x 10 the width
  // decides, giving 200 x 150. A JPEG quarter would be 100 x 75, too low for the square box, so
  // that case starts from the half, 200 x 150. A picture is not enlarged, and unscaled pixels must
  // match exactly.
  const Case cases[] = {
      {"png", *ImageCodec::encodePNG(picture), 100, 100, 134, 100, 2},
      {"png, a wide box", *ImageCodec::encodePNG(picture), 200, 10, 200, 150, 2},
      {"interlaced png", writePng(picture, PNG_COLOR_TYPE_RGB_ALPHA, 8, true), 100, 100, 134, 100,
       2},
      {"jpeg (libjpeg's 1/2 then the rest)", *ImageCodec::encodeJPEG(picture, 1.0), 100, 100, 134,
       100, 8},
      {"jpeg at exactly 1/4", *ImageCodec::encodeJPEG(picture, 1.0), 100, 75, 100, 75, 8},
      {"png in a larger box keeps its size", *ImageCodec::encodePNG(picture), 1000, 1000, 400, 300,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeOptions options;
    options.boxWidth = c.boxWidth;
    options.boxHeight = c.boxHeight;
    DecodeInfo info;
    auto decoded = ImageCodec::decode(c.data, options, &info);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toString();
    // The size reported is the declared one, even though the bitmap is smaller.
    EXPECT_EQ(info.sourceSize, (Size{400, 300}));
    ASSERT_EQ(decoded->width(), c.width);
    ASSERT_EQ(decoded->height(), c.height);
    // Each quarter keeps its colour; the seams blend.
    const int w = c.width, h = c.height;
    // The samples sit near the middle of each quarter, away from the seams: at 134 x 100 they are
    // columns 33 and 100 and rows 25 and 75.
    expectNear(decoded->pixel(w / 4, h / 4), {255, 0, 0, 255}, c.tolerance);
    expectNear(decoded->pixel(3 * w / 4, h / 4), {0, 255, 0, 255}, c.tolerance);
    expectNear(decoded->pixel(w / 4, 3 * h / 4), {0, 0, 255, 255}, c.tolerance);
    expectNear(decoded->pixel(3 * w / 4, 3 * h / 4), {255, 255, 255, 255}, c.tolerance);
  }

  // The frames of an animation shrink with it.
  Data gif = makeGif(
      {{0, 0, 40, 40, 0, 10, DISPOSE_DO_NOT}, {20, 20, 20, 20, 1, 10, DISPOSE_DO_NOT}}, 0, 40);
  DecodeOptions options;
  // The scale is 10/40, so the green square from 20 to 39 lands on 5 to 9. Pixel 2, 2 is still red
  // and pixel 7, 7 is green.
  options.boxWidth = options.boxHeight = 10;
  auto anim = ImageCodec::decodeGIF(gif, options);
  ASSERT_TRUE(anim.ok()) << anim.error().toString();
  ASSERT_EQ(anim->frames.size(), 2u);
  for (const auto& frame : anim->frames) EXPECT_EQ(frame.bitmap.width(), 10);
  EXPECT_EQ(anim->frames[1].bitmap.pixel(2, 2), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(anim->frames[1].bitmap.pixel(7, 7), (Pixel{0, 255, 0, 255}));
}

TEST(ImageCodecTest, PictureBombsAreRefusedOrDecodedSmall) {
  const Data smallPng = *ImageCodec::encodePNG(gradientBitmap(20, 20));
  const Data onePixel = *ImageCodec::encodePNG(Bitmap(1, 1, {1, 2, 3, 255}));
  const Data jpeg = *ImageCodec::encodeJPEG(gradientBitmap(20, 20));
  const Data largeJpeg = *ImageCodec::encodeJPEG(quarters(400, 300));
  Data hugeGif = makeGif({{0, 0, 4, 4, 0, 10, DISPOSE_DO_NOT}});
  // Bytes 6 to 9, right after the six signature bytes, hold the canvas width and height.
  hugeGif.mutableBytes()[6] = hugeGif.mutableBytes()[7] = 0xff;  // a 65535 x 65535 canvas
  hugeGif.mutableBytes()[8] = hugeGif.mutableBytes()[9] = 0xff;
  // Each frame has 16 pixels, 480 in all. The limits in the cases below are set around that sum.
  std::vector<GifFramePlan> thirty(30, {0, 0, 4, 4, 1, 10, DISPOSE_DO_NOT});
  const Data longGif = makeGif(thirty);
  // Each frame is 40 * 40 * 4 = 6400 bytes as RGBA, 192000 for all thirty. DISPOSE_PREVIOUS asks
  // for the canvas to be put back as it was before the frame.
  std::vector<GifFramePlan> large(30, {0, 0, 40, 40, 1, 10, DISPOSE_PREVIOUS});
  constexpr std::int64_t kBudget = 1 << 20;
  // A single text of this length, once inflated, would already pass the budget of 1048576 bytes.
  const std::string text(2'000'000, 'A');
  auto limited = [](std::int64_t pixels, std::int64_t animation, int frames, int box) {
    DecodeOptions options;
    options.maxPixels = pixels;
    options.maxAnimationPixels = animation;
    options.maxFrames = frames;
    options.boxWidth = options.boxHeight = box;
    return options;
  };
  // Sets only the byte budget and the box; the pixel and frame limits keep their defaults.
  auto budget = [](std::int64_t bytes, int box = 0) {
    DecodeOptions options;
    options.maxDecodeBytes = bytes;
    options.boxWidth = options.boxHeight = box;
    return options;
  };
  const DecodeOptions defaults;
  struct Case {
    const char* name;
    Data data;
    DecodeOptions options;
    bool animation;
    // For an animation this is the width of its last frame.
    int width;  // 0: refused as too large
  };
  // Limits are inclusive: 4000 x 4000 is exactly 16000000 pixels, and the GIF within its limits
  // meets all three exactly. Sums above them are refused, as 480 pixels against 16 * 20 = 320.
  // Budgets of width * height * 4 leave no room beyond the pixels, so these fail until a box
  // shrinks the result: 134 x 100 needs 53600 of 480000 bytes. The chunk prefixes contain zero
  // bytes, so their lengths are given explicitly.
  const Case cases[] = {
      {"png of 10000 x 10000", blankPng(10000, 10000), defaults, false, 0},
      {"png of 4000 x 4000 drawn at 100 x 100", blankPng(4000, 4000),
       limited(16'000'000, 0, 1, 100), false, 100},
      {"png over a small limit", smallPng, limited(100, 0, 1, 0), false, 0},
      {"jpeg declaring 60000 x 60000", withJpegSize(jpeg, 60000, 60000), defaults, false, 0},
      {"gif declaring 65535 x 65535", hugeGif, defaults, true, 0},
      {"gif of more frames than allowed", longGif, limited(1000, 1000, 10, 0), true, 0},
      {"gif of more frame pixels than allowed", longGif, limited(1000, 16 * 20, 100, 0), true, 0},
      {"gif whose frames together pass the picture limit", longGif, limited(16 * 20, 1000, 100, 0),
       true, 0},
      {"gif within its limits", longGif, limited(16 * 30, 16 * 30, 30, 0), true, 4},
      {"first frame of a long gif", longGif, limited(16, 16, 1, 0), false, 4},
      // What the decoder allocates, not only the pixels, is within its byte budget; what the app
      // does not draw is not inflated.
      {"1 x 1 png with 60 compressed texts of 2 MB",
       withPngChunks(onePixel, "zTXt", 60, std::string("Comment\0\0", 9), text), budget(kBudget),
       false, 1},
      {"1 x 1 png with 60 international texts of 2 MB",
       withPngChunks(onePixel, "iTXt", 60, std::string("Comment\0\1\0\0\0", 12), text),
       budget(kBudget), false, 1},
      {"1 x 1 png with a colour profile of 16 MB",
       withPngChunks(onePixel, "iCCP", 1, std::string("icc\0\0", 5), iccProfile(16'000'000)),
       budget(kBudget), false, 1},
      {"png whose pixels pass the budget", smallPng, budget(20 * 20 * 4), false, 0},
      {"jpeg with 40 application and 40 comment markers of 64 KiB", withJpegMarkers(jpeg, 40),
       budget(kBudget), false, 20},
      {"jpeg whose pixels pass the budget", largeJpeg, budget(400 * 300 * 4), false, 0},
      {"the same jpeg shrunk while decoding", largeJpeg, budget(400 * 300 * 4, 100), false, 134},
      {"gif of 30 frames with comments of 50 KB each", makeGif(thirty, 0, 4, 200), budget(kBudget),
       true, 4},
      {"gif whose frames together pass the budget", makeGif(large, 0, 40), budget(30 * 40 * 40),
       true, 0},
      {"the same gif drawn small", makeGif(large, 0, 40), budget(30 * 40 * 40, 4), true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both kinds of decode end in this one variable so that the checks below serve them all. The
    // empty bitmap is replaced on every path.
    Result<Bitmap> decoded = Bitmap();
    DecodeInfo info;
    if (c.animation) {
      auto anim = ImageCodec::decodeGIF(c.data, c.options, &info);
      if (anim.ok()) {
        decoded = anim->frames.back().bitmap;
      } else {
        decoded = anim.error();
      }
    } else {
      decoded = ImageCodec::decode(c.data, c.options, &info);
    }
    // Checked for refused pictures too: the count must not pass the budget even when the decode
    // fails, which shows the refusal came before the allocation.
    EXPECT_LE(info.bytes, c.options.maxDecodeBytes);
    if (c.width == 0) {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error().domain, kGraphicsErrorDomain);
      // The exact code tells a refusal for size from an error for damaged data, which has the same
      // domain.
      EXPECT_EQ(decoded.error().code, kGraphicsErrorTooLarge) << decoded.error().toString();
      EXPECT_NE(decoded.error().localizedDescription().find("limit"), std::string::npos);
    } else {
      ASSERT_TRUE(decoded.ok()) << decoded.error().toString();
      EXPECT_EQ(decoded->width(), c.width);
    }
  }
}

}  // namespace
}  // namespace platform::graphics
