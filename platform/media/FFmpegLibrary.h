#pragma once

// The decoding libraries' entry points, loaded on first use. Linking the libraries would load
// them, and the hundred-odd libraries they depend on, at the start of every program that holds
// the media layer, whether it touches media or not; instead the first media call opens them by
// their sonames (taken from the build) and resolves every function the media layer calls into
// one table. Each entry has the type of the library's own declaration, so every call through the
// table is checked against the headers as a direct call would be.
//
// Only the media layer's .cpp files include this header (it brings in the library headers).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>
#include <vector>

#include "platform/foundation/Result.h"

// Every function of the libraries the media layer calls. Inline helpers of the headers
// (av_q2d, av_make_q, AVERROR, ...) need no entry.
#define ZV_FFMPEG_FUNCTIONS(X)       \
  X(av_audio_fifo_alloc)             \
  X(av_audio_fifo_free)              \
  X(av_audio_fifo_read)              \
  X(av_audio_fifo_size)              \
  X(av_audio_fifo_write)             \
  X(av_channel_layout_copy)          \
  X(av_channel_layout_default)       \
  X(av_channel_layout_uninit)        \
  X(av_dict_copy)                    \
  X(av_dict_free)                    \
  X(av_dict_get)                     \
  X(av_dict_set)                     \
  X(av_display_rotation_get)         \
  X(av_find_best_stream)             \
  X(av_frame_alloc)                  \
  X(av_frame_clone)                  \
  X(av_frame_free)                   \
  X(av_frame_get_buffer)             \
  X(av_frame_make_writable)          \
  X(av_frame_unref)                  \
  X(av_free)                         \
  X(av_freep)                        \
  X(av_interleaved_write_frame)      \
  X(av_log_format_line2)             \
  X(av_log_set_callback)             \
  X(av_malloc)                       \
  X(av_new_packet)                   \
  X(av_opt_set)                      \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_move_ref)              \
  X(av_packet_rescale_ts)            \
  X(av_packet_unref)                 \
  X(av_read_frame)                   \
  X(av_rescale_q)                    \
  X(av_seek_frame)                   \
  X(av_stream_get_side_data)         \
  X(av_strdup)                       \
  X(av_strerror)                     \
  X(av_write_trailer)                \
  X(avcodec_alloc_context3)          \
  X(avcodec_find_decoder)            \
  X(avcodec_find_encoder)            \
  X(avcodec_find_encoder_by_name)    \
  X(avcodec_flush_buffers)           \
  X(avcodec_free_context)            \
  X(avcodec_get_name)                \
  X(avcodec_open2)                   \
  X(avcodec_parameters_copy)         \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context)   \
  X(avcodec_receive_frame)           \
  X(avcodec_receive_packet)          \
  X(avcodec_send_frame)              \
  X(avcodec_send_packet)             \
  X(avcodec_version)                 \
  X(avformat_alloc_context)          \
  X(avformat_alloc_output_context2)  \
  X(avformat_close_input)            \
  X(avformat_find_stream_info)       \
  X(avformat_free_context)           \
  X(avformat_new_stream)             \
  X(avformat_open_input)             \
  X(avformat_version)                \
  X(avformat_write_header)           \
  X(avio_alloc_context)              \
  X(avio_closep)                     \
  X(avio_context_free)               \
  X(avio_open)                       \
  X(avutil_version)                  \
  X(sws_freeContext)                 \
  X(sws_getCachedContext)            \
  X(sws_getContext)                  \
  X(sws_scale)                       \
  X(swr_alloc_set_opts2)             \
  X(swr_convert)                     \
  X(swr_free)                        \
  X(swr_get_out_samples)             \
  X(swr_init)                        \
  X(swresample_version)              \
  X(swscale_version)

namespace platform::media::detail {

struct FFmpegLibrary {
#define ZV_FFMPEG_ENTRY(name) decltype(&::name) name = nullptr;
  ZV_FFMPEG_FUNCTIONS(ZV_FFMPEG_ENTRY)
#undef ZV_FFMPEG_ENTRY

  // The sonames of the libraries this build was made against.
  static std::vector<std::string> buildSonames();

  // Opens the libraries (each with what it needs) and resolves every entry point from them. Fails
  // with an error naming the library that would not open, the function none of them holds, or a
  // library whose major version is not the one the headers describe. The libraries stay loaded.
  static Result<FFmpegLibrary> open(const std::vector<std::string>& sonames);
};

// Opens the build's libraries on the first call (once per process, whichever thread comes first)
// and routes their log lines to our Log; answers that load's error, if any, on every call. Every
// media operation that is the first to need the libraries checks it.
const OptionalError& loadFFmpeg();

// The loaded entry points: only after loadFFmpeg() answered no error. Whoever holds an object the
// libraries made may call it.
const FFmpegLibrary& ffmpeg();

}  // namespace platform::media::detail
