#include "platform/graphics/ImageCodec.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "platform/graphics/Context.h"
#include "platform/graphics/PngEncoder.h"

namespace platform::graphics {
namespace {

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

struct GifFramePlan {
  int left, top, width, height;
  int colorIndex;
  int delayCentiseconds;
  int disposal;
};

// Writes a GIF of a 4x4 canvas with a palette red, green, blue, white; index 3 is transparent.
Data makeGif(const std::vector<GifFramePlan>& frames, int loops = 0) {
  Data out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* bytes, int n) {
        static_cast<Data*>(g->UserData)->append(bytes, static_cast<std::size_t>(n));
        return n;
      },
      &error);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  gif->SWidth = 4;
  gif->SHeight = 4;
  gif->SColorResolution = 8;
  gif->SColorMap = map;
  for (const auto& f : frames) {
    SavedImage* image = GifMakeSavedImage(gif, nullptr);
    image->ImageDesc = {f.left, f.top, f.width, f.height, false, nullptr};
    image->RasterBits = static_cast<GifByteType*>(malloc(f.width * f.height));
    std::memset(image->RasterBits, f.colorIndex, f.width * f.height);
    GraphicsControlBlock gcb{f.disposal, false, f.delayCentiseconds, 3};
    EGifGCBToSavedExtension(&gcb, gif, gif->ImageCount - 1);
  }
  if (loops >= 0) {
    unsigned char netscape[] = "NETSCAPE2.0";
    unsigned char sub[3] = {1, static_cast<unsigned char>(loops & 0xFF),
                            static_cast<unsigned char>(loops >> 8)};
    SavedImage* first = &gif->SavedImages[0];
    // The loop extension must come before the frame's own control extension.
    ExtensionBlock* old = first->ExtensionBlocks;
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
    GifFreeExtensions(&oldCount, &old);
  }
  // Writing closes the file but leaves the frames and the palette to the caller.
  GifFileType owner{};
  owner.SavedImages = gif->SavedImages;
  owner.ImageCount = gif->ImageCount;
  EGifSpew(gif);
  GifFreeSavedImages(&owner);
  GifFreeMapObject(map);
  return out;
}

TEST(ImageCodecTest, PngRoundTripIsExactIncludingAlpha) {
  // Pictures on which each row filter wins somewhere: smooth gradients, noise, repeated rows.
  Bitmap noise(29, 13);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < noise.byteCount(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    noise.data()[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  Bitmap stripes(40, 9);
  for (int x = 0; x < 40; x += 3) {
    for (int y = 0; y < 9; ++y) stripes.setPixel(x, y, {241, 0, 102, 255});
  }
  const std::pair<const char*, Bitmap> cases[] = {{"gradient", gradientBitmap(37, 21)},
                                                  {"noise", noise},
                                                  {"stripes", stripes},
                                                  {"one pixel", Bitmap(1, 1, {1, 2, 3, 4})},
                                                  {"wide", gradientBitmap(5000, 3)}};
  for (const auto& [name, original] : cases) {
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
  canvas.setFillColor(Color::rgba(0.9, 0.1, 0.4, 0.6));
  canvas.fillRect(Rect(3.3, 2.7, 30, 20));
  canvas.setStrokeColor(Color::whiteColor());
  canvas.strokeLine({10, 0}, {10, 30});
  for (auto compression : {PngCompression::Small, PngCompression::Fast}) {
    auto png = ImageCodec::encodePNG(canvas, compression);
    ASSERT_TRUE(png.ok());
    auto decoded = ImageCodec::decode(*png);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toString();
    EXPECT_EQ(*decoded, canvas.image());
  }
  EXPECT_FALSE(ImageCodec::encodePNG(Context(Size{0, 10})).ok());

  PngEncoder unfinished(2, 2);  // a row short
  const std::uint8_t row[8] = {};
  unfinished.addRow(row);
  EXPECT_FALSE(unfinished.finish().ok());
}

TEST(ImageCodecTest, JpegRoundTripKeepsColoursClose) {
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
  EXPECT_DOUBLE_EQ(anim->frames[3].delay, 0.05);
  EXPECT_EQ(anim->frames[1].bitmap.pixel(1, 1), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(anim->frames[1].bitmap.pixel(0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(anim->frames[2].bitmap.pixel(0, 0), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(anim->frames[2].bitmap.pixel(1, 1), (Pixel{}));  // disposed to background
  EXPECT_EQ(anim->frames[2].bitmap.pixel(3, 3), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(anim->frames[3].bitmap, anim->frames[2].bitmap);
  auto first = ImageCodec::decode(gif);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, anim->frames[0].bitmap);
}

TEST(ImageCodecTest, DamagedInputAnswersAnErrorAndNeverCrashes) {
  Data png = *ImageCodec::encodePNG(gradientBitmap(20, 20));
  Data jpeg = *ImageCodec::encodeJPEG(gradientBitmap(20, 20));
  Data gif = makeGif({{0, 0, 4, 4, 0, 10, DISPOSE_DO_NOT}});
  Data hugePng = png;
  hugePng.mutableBytes()[16] = 0x7f;  // width 0x7f000014: far above the limit
  Data badJpeg = jpeg;
  for (std::size_t i = 200; i < badJpeg.size(); i += 7) badJpeg.mutableBytes()[i] ^= 0x5a;
  struct Case {
    const char* name;
    Data data;
  };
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

}  // namespace
}  // namespace platform::graphics
