#include "core/runtime/io/vorn.mpeg.h"


#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.library_set.h"

// The libav libraries are not linked: they and the many libraries they need are opened on the
// first decoder, under the versioned names a link would record, and called through one table.

namespace vorn::mpeg {

namespace {

constexpr int kIoBufferSize = 32768;

vn::Allocator* allocator() { return io::alloc() ? io::alloc() : vn::default_allocator(); }

// The libraries in load order, each with the name a link against these headers records.
enum MpegLibrary { kAvutil, kAvcodec, kAvformat, kMpegLibraryCount };
constexpr io::LibraryName kMpegLibraries[kMpegLibraryCount] = {
    {"avutil", "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)},
    {"avcodec", "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)},
    {"avformat", "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)},
};

// Every libav function the decoder calls, with the library that exports it.
#define VORN_MPEG_FUNCTIONS(X)                                                                                   \
  X(kAvutil, av_log_set_level)                                                                                    \
  X(kAvutil, av_malloc)                                                                                           \
  X(kAvutil, av_free)                                                                                             \
  X(kAvutil, av_freep)                                                                                            \
  X(kAvutil, av_frame_alloc)                                                                                      \
  X(kAvutil, av_frame_free)                                                                                       \
  X(kAvutil, av_frame_unref)                                                                                      \
  X(kAvutil, av_frame_move_ref)                                                                                   \
  X(kAvutil, av_pix_fmt_desc_get)                                                                                 \
  X(kAvcodec, avcodec_find_decoder)                                                                               \
  X(kAvcodec, avcodec_alloc_context3)                                                                             \
  X(kAvcodec, avcodec_parameters_to_context)                                                                      \
  X(kAvcodec, avcodec_open2)                                                                                      \
  X(kAvcodec, avcodec_free_context)                                                                               \
  X(kAvcodec, avcodec_send_packet)                                                                                \
  X(kAvcodec, avcodec_receive_frame)                                                                              \
  X(kAvcodec, avcodec_flush_buffers)                                                                              \
  X(kAvcodec, av_packet_alloc)                                                                                    \
  X(kAvcodec, av_packet_free)                                                                                     \
  X(kAvcodec, av_packet_unref)                                                                                    \
  X(kAvformat, avio_alloc_context)                                                                                \
  X(kAvformat, avio_context_free)                                                                                 \
  X(kAvformat, avformat_alloc_context)                                                                            \
  X(kAvformat, avformat_open_input)                                                                               \
  X(kAvformat, avformat_find_stream_info)                                                                         \
  X(kAvformat, avformat_close_input)                                                                              \
  X(kAvformat, av_find_best_stream)                                                                               \
  X(kAvformat, av_read_frame)                                                                                     \
  X(kAvformat, av_seek_frame)

struct MpegApi {
#define VORN_MPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
  VORN_MPEG_FUNCTIONS(VORN_MPEG_MEMBER)
#undef VORN_MPEG_MEMBER
};

using MpegLibraries = io::LibrarySet<MpegApi, kMpegLibraryCount>;

bool fill_mpeg_api(MpegLibraries& set, void* const handles[kMpegLibraryCount], MpegApi& api) {
#define VORN_MPEG_LOOKUP(library, name)                                 \
  api.name = (decltype(api.name))set.symbol(handles, library, #name); \
  if (!api.name) return false;
  VORN_MPEG_FUNCTIONS(VORN_MPEG_LOOKUP)
#undef VORN_MPEG_LOOKUP
  // The libraries stay open: nothing unloads code a decoder may run.
  api.av_log_set_level(AV_LOG_FATAL);
  return true;
}

MpegLibraries& mpeg_libraries() {
  static MpegLibraries set("video", kMpegLibraries, fill_mpeg_api);
  return set;
}

std::atomic<int> g_mpeg_live{0};  // open decoders

// The table, loading on first use; null with the reason in *why when a library is missing.
const MpegApi* mpeg_api(const char** why) { return mpeg_libraries().get(why); }

// The loaded table; only called where a decoder exists, so the load has happened.
const MpegApi& av() { return *mpeg_libraries().get(); }

}  // namespace

bool load_libraries(const char** why) { return mpeg_api(why) != nullptr; }

bool set_library_file(const char* library, const char* file) {
  // Not while a decoder holds functions of the current table.
  return mpeg_libraries().set_file(library, file, [] { return g_mpeg_live.load() > 0; });
}

struct Decoder {
  // Our copy of the stream and the read position of the I/O context over it.
  u8* bytes = nullptr;
  u64 count = 0;
  u64 position = 0;

  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;  // the decoder's target: emptied by every receive, even a failed one
  AVFrame* shown = nullptr;  // holds the planes of `current` until the next picture replaces them
  int video_stream = -1;
  int audio_stream = -1;

  u32 width = 0;
  u32 height = 0;
  f64 framerate = 0.0;
  i32 samplerate = 0;
  f64 duration = 0.0;

  bool loop = false;
  bool audio = true;
  bool draining = false;
  bool ended = false;
  bool has_frame = false;

  f64 time = 0.0;            // play position within the current pass
  u64 pass_frames = 0;       // frames decoded since the last rewind
  f64 pass_length = 0.0;     // length of a whole pass once one has been played
  Frame current{};

  VideoFn callback = nullptr;
  void* user = nullptr;
};

namespace {

int read_bytes(void* opaque, uint8_t* buffer, int size) {
  Decoder* d = (Decoder*)opaque;
  if (d->position >= d->count) return AVERROR_EOF;
  u64 n = d->count - d->position;
  if (n > (u64)size) n = (u64)size;
  memcpy(buffer, d->bytes + d->position, n);
  d->position += n;
  return (int)n;
}

int64_t seek_bytes(void* opaque, int64_t offset, int whence) {
  Decoder* d = (Decoder*)opaque;
  if (whence & AVSEEK_SIZE) return (int64_t)d->count;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = (int64_t)d->position; break;
    case SEEK_END: base = (int64_t)d->count; break;
    default: return -1;
  }
  int64_t target = base + offset;
  if (target < 0 || target > (int64_t)d->count) return -1;
  d->position = (u64)target;
  return target;
}

void close_demuxer(Decoder* d) {
  if (d->format) av().avformat_close_input(&d->format);
  if (d->io) {
    av().av_freep(&d->io->buffer);
    av().avio_context_free(&d->io);
  }
}

// Opens the container over the bytes from their start and finds the streams.
const char* open_demuxer(Decoder* d) {
  d->position = 0;
  u8* buffer = (u8*)av().av_malloc(kIoBufferSize);
  if (!buffer) return "out of memory";
  d->io = av().avio_alloc_context(buffer, kIoBufferSize, 0, d, read_bytes, nullptr, seek_bytes);
  if (!d->io) {
    av().av_free(buffer);
    return "out of memory";
  }
  d->format = av().avformat_alloc_context();
  if (!d->format) return "out of memory";
  d->format->pb = d->io;
  d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (av().avformat_open_input(&d->format, nullptr, nullptr, nullptr) < 0) return "not a video container";
  if (av().avformat_find_stream_info(d->format, nullptr) < 0) return "no stream information";
  d->video_stream = av().av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (d->video_stream < 0) return "no video stream";
  if (d->format->streams[d->video_stream]->codecpar->codec_id != AV_CODEC_ID_MPEG1VIDEO) return "the video is not MPEG-1";
  d->audio_stream = av().av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  for (unsigned i = 0; i < d->format->nb_streams; ++i)
    if ((int)i != d->video_stream && ((int)i != d->audio_stream || !d->audio))
      d->format->streams[i]->discard = AVDISCARD_ALL;
  return nullptr;
}

const char* open_codec(Decoder* d) {
  const AVCodec* codec = av().avcodec_find_decoder(AV_CODEC_ID_MPEG1VIDEO);
  if (!codec) return "no MPEG-1 decoder";
  d->codec = av().avcodec_alloc_context3(codec);
  if (!d->codec) return "out of memory";
  if (av().avcodec_parameters_to_context(d->codec, d->format->streams[d->video_stream]->codecpar) < 0) return "bad stream parameters";
  d->codec->thread_count = 1;
  if (av().avcodec_open2(d->codec, codec, nullptr) < 0) return "the decoder did not open";
  d->packet = av().av_packet_alloc();
  d->frame = av().av_frame_alloc();
  d->shown = av().av_frame_alloc();
  if (!d->packet || !d->frame || !d->shown) return "out of memory";
  return nullptr;
}

void read_properties(Decoder* d) {
  AVStream* s = d->format->streams[d->video_stream];
  d->width = (u32)(s->codecpar->width > 0 ? s->codecpar->width : 0);
  d->height = (u32)(s->codecpar->height > 0 ? s->codecpar->height : 0);
  AVRational rate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
  d->framerate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  if (!(d->framerate > 0.0)) d->framerate = 25.0;
  if (d->audio_stream >= 0) d->samplerate = d->format->streams[d->audio_stream]->codecpar->sample_rate;
  if (d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0)
    d->duration = (f64)d->format->duration / AV_TIME_BASE;
  else if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
    d->duration = (f64)s->duration * av_q2d(s->time_base);
}

// Decodes the next picture into d->frame; false at the end of the stream.
bool decode_one(Decoder* d) {
  for (int guard = 0; guard < 1 << 20; ++guard) {
    int r = av().avcodec_receive_frame(d->codec, d->frame);
    if (r == 0) return true;
    if (r == AVERROR_EOF) return false;
    if (r != AVERROR(EAGAIN)) {
      // A damaged picture: drop it and go on with the stream.
      if (d->draining) return false;
    }
    if (d->draining) return false;
    r = av().av_read_frame(d->format, d->packet);
    if (r < 0) {
      av().avcodec_send_packet(d->codec, nullptr);
      d->draining = true;
      continue;
    }
    if (d->packet->stream_index == d->video_stream) av().avcodec_send_packet(d->codec, d->packet);
    av().av_packet_unref(d->packet);
  }
  return false;
}

// Back to the first picture: seek the container to its first byte, or open it again.
bool rewind(Decoder* d) {
  av().avcodec_flush_buffers(d->codec);
  d->draining = false;
  d->pass_frames = 0;
  if (av().av_seek_frame(d->format, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) >= 0) return true;
  close_demuxer(d);
  return open_demuxer(d) == nullptr;
}

// Takes the decoded picture over as the shown one; a picture that is not 8-bit planar YCbCr
// leaves nothing shown.
void set_current(Decoder* d) {
  av().av_frame_unref(d->shown);
  av().av_frame_move_ref(d->shown, d->frame);
  AVFrame* f = d->shown;
  const AVPixFmtDescriptor* desc = av().av_pix_fmt_desc_get((AVPixelFormat)f->format);
  bool planar_yuv = desc && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && !(desc->flags & AV_PIX_FMT_FLAG_RGB) &&
                    desc->nb_components >= 3 && desc->comp[0].depth == 8;
  if (!planar_yuv) {
    d->has_frame = false;
    return;
  }
  Frame& c = d->current;
  c.width = (u32)f->width;
  c.height = (u32)f->height;
  c.y = f->data[0];
  c.cb = f->data[1];
  c.cr = f->data[2];
  c.y_stride = f->linesize[0];
  c.c_stride = f->linesize[1];
  c.chroma_shift_x = desc->log2_chroma_w;
  c.chroma_shift_y = desc->log2_chroma_h;
  c.time = (f64)d->pass_frames / d->framerate;
  d->has_frame = true;
}

}  // namespace

Decoder* create_with_memory(const void* bytes, u64 count, const char** why) {
  const char* reason = nullptr;
  if (!bytes || count == 0) reason = "no bytes";
  if (!reason && !mpeg_api(&reason)) {
    if (why) *why = reason;
    return nullptr;
  }
  Decoder* d = nullptr;
  if (!reason) {
    d = VN_NEW(allocator(), Decoder);
    if (d) {
      g_mpeg_live.fetch_add(1);
      d->bytes = (u8*)VN_ALLOC(allocator(), count, 16);
    }
    if (!d || !d->bytes) reason = "out of memory";
  }
  if (!reason) {
    memcpy(d->bytes, bytes, count);
    d->count = count;
    reason = open_demuxer(d);
  }
  if (!reason) reason = open_codec(d);
  if (!reason) {
    read_properties(d);
    if (d->width == 0 || d->height == 0) reason = "the video has no size";
  }
  if (reason) {
    if (why) *why = reason;
    destroy(d);
    return nullptr;
  }
  return d;
}

void destroy(Decoder* d) {
  if (!d) return;
  if (d->frame) av().av_frame_free(&d->frame);
  if (d->shown) av().av_frame_free(&d->shown);
  if (d->packet) av().av_packet_free(&d->packet);
  if (d->codec) av().avcodec_free_context(&d->codec);
  close_demuxer(d);
  if (d->bytes) allocator()->deallocate(d->bytes);
  VN_DELETE(allocator(), d);
  g_mpeg_live.fetch_sub(1);
}

u32 width(const Decoder* d) { return d ? d->width : 0; }
u32 height(const Decoder* d) { return d ? d->height : 0; }
f64 framerate(const Decoder* d) { return d ? d->framerate : 0.0; }
i32 samplerate(const Decoder* d) { return d ? d->samplerate : 0; }
f64 duration(const Decoder* d) { return d ? d->duration : 0.0; }

void set_loop(Decoder* d, bool loop) {
  if (d) d->loop = loop;
}

void set_audio_enabled(Decoder* d, bool enabled) {
  if (!d) return;
  d->audio = enabled;
  if (d->audio_stream >= 0) d->format->streams[d->audio_stream]->discard = enabled ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

void set_video_callback(Decoder* d, VideoFn fn, void* user) {
  if (!d) return;
  d->callback = fn;
  d->user = user;
}

u32 decode(Decoder* d, f64 seconds) {
  if (!d || d->ended || !(seconds > 0.0) || !std::isfinite(seconds)) return 0;
  f64 target = d->time + seconds;
  // Whole passes add nothing to what is shown: skip them once a pass's length is known.
  if (d->loop && d->pass_length > 0.0 && target >= 2.0 * d->pass_length)
    target = d->pass_length + std::fmod(target, d->pass_length);
  u32 decoded = 0;
  while ((f64)d->pass_frames / d->framerate <= target) {
    if (!decode_one(d)) {
      if (!d->loop || d->pass_frames == 0) {
        d->ended = true;
        break;
      }
      f64 length = (f64)d->pass_frames / d->framerate;
      d->pass_length = length;
      if (!rewind(d)) {
        d->ended = true;
        break;
      }
      target -= length;
      if (target >= length) target = std::fmod(target, length);
      continue;
    }
    set_current(d);
    d->pass_frames += 1;
    decoded += 1;
    if (d->callback && d->has_frame) d->callback(d, &d->current, d->user);
  }
  d->time = target;
  return decoded;
}

const Frame* current_frame(const Decoder* d) { return d && d->has_frame ? &d->current : nullptr; }

bool has_ended(const Decoder* d) { return !d || d->ended; }

void frame_to_rgba(const Frame* f, u8* rgba, u32 stride) {
  if (!f || !rgba) return;
  // 8.8 fixed point: 1.164 (Y - 16), 1.596 Cr, 0.391 Cb, 0.813 Cr, 2.018 Cb.
  auto clamp = [](i32 v) -> u8 { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (u32 y = 0; y < f->height; ++y) {
    const u8* py = f->y + (i64)y * f->y_stride;
    const u8* pb = f->cb + (i64)(y >> f->chroma_shift_y) * f->c_stride;
    const u8* pr = f->cr + (i64)(y >> f->chroma_shift_y) * f->c_stride;
    u8* out = rgba + (u64)y * stride;
    for (u32 x = 0; x < f->width; ++x) {
      u32 cx = x >> f->chroma_shift_x;
      i32 c = 298 * ((i32)py[x] - 16) + 128;
      i32 db = (i32)pb[cx] - 128;
      i32 dr = (i32)pr[cx] - 128;
      out[0] = clamp((c + 409 * dr) >> 8);
      out[1] = clamp((c - 100 * db - 208 * dr) >> 8);
      out[2] = clamp((c + 516 * db) >> 8);
      out += 4;
    }
  }
}

}  // namespace vorn::mpeg
