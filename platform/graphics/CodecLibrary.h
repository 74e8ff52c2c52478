#pragma once

// The image codec libraries' entry points (PNG, JPEG and GIF decoding, JPEG encoding), loaded on
// the first decode or JPEG encode. Most commands never read a picture: linking the codecs would
// map them into every process that holds the graphics layer. Each entry has the type of the
// library's own declaration, so every call through the table is checked against the headers as a
// direct call would be. PNG encoding needs none of them (PngEncoder writes the format itself).
//
// Only ImageCodec.cpp and this file's .cpp include this header (it brings in the codec headers).

#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "platform/foundation/Result.h"

// Every function of the codec libraries the graphics layer calls.
#define ZV_CODEC_FUNCTIONS(X)    \
  X(png_create_read_struct_2)    \
  X(png_create_info_struct)      \
  X(png_destroy_read_struct)     \
  X(png_get_error_ptr)           \
  X(png_get_io_ptr)              \
  X(png_get_mem_ptr)             \
  X(png_set_read_fn)             \
  X(png_set_keep_unknown_chunks) \
  X(png_error)                   \
  X(png_read_info)               \
  X(png_get_IHDR)                \
  X(png_set_expand)              \
  X(png_set_scale_16)            \
  X(png_set_gray_to_rgb)         \
  X(png_set_add_alpha)           \
  X(png_set_interlace_handling)  \
  X(png_read_update_info)        \
  X(png_get_rowbytes)            \
  X(png_read_row)                \
  X(jpeg_std_error)              \
  X(jpeg_CreateDecompress)       \
  X(jpeg_mem_src)                \
  X(jpeg_read_header)            \
  X(jpeg_start_decompress)       \
  X(jpeg_read_scanlines)         \
  X(jpeg_finish_decompress)      \
  X(jpeg_destroy_decompress)     \
  X(jpeg_CreateCompress)         \
  X(jpeg_mem_dest)               \
  X(jpeg_set_defaults)           \
  X(jpeg_set_quality)            \
  X(jpeg_start_compress)         \
  X(jpeg_write_scanlines)        \
  X(jpeg_finish_compress)        \
  X(jpeg_destroy_compress)       \
  X(DGifOpen)                    \
  X(DGifGetRecordType)           \
  X(DGifGetImageDesc)            \
  X(DGifGetLine)                 \
  X(DGifGetExtension)            \
  X(DGifGetExtensionNext)        \
  X(DGifExtensionToGCB)          \
  X(DGifCloseFile)               \
  X(GifErrorString)

namespace platform::graphics::detail {

struct CodecLibrary {
#define ZV_CODEC_ENTRY(name) decltype(&::name) name = nullptr;
  ZV_CODEC_FUNCTIONS(ZV_CODEC_ENTRY)
#undef ZV_CODEC_ENTRY

  // The sonames of the libraries this build was made against.
  static std::vector<std::string> buildSonames();

  // Opens the libraries and resolves every entry point from them. Fails with an error of the
  // graphics domain naming the library that would not open or the function none of them holds.
  // The libraries stay loaded.
  static Result<CodecLibrary> open(const std::vector<std::string>& sonames);
};

// The build's codecs, opened on the first call (once per process, whichever thread comes first);
// every later call answers the same table or the same error.
const Result<CodecLibrary>& codecs();

}  // namespace platform::graphics::detail
