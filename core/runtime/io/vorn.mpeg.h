#pragma once

// MPEG-1 video decoder over bytes in memory: demuxing and decoding on libavformat and
// libavcodec, timing, looping and the YCbCr to RGBA conversion (BT.601) are ours. The
// decoder keeps its own copy of the bytes. One thread at a time per decoder.
// The libav libraries are opened on the first decoder, not linked: a process that plays no
// video never maps them, and one without them runs on with video refused.

#include "core/runtime/core/vn/types.h"

namespace vorn::mpeg {

struct Decoder;

// One decoded picture in planar YCbCr (studio range). Valid until the next decode call.
struct Frame {
  u32 width;
  u32 height;
  const u8* y;
  const u8* cb;
  const u8* cr;
  i32 y_stride;
  i32 c_stride;
  u32 chroma_shift_x;  // log2 of the horizontal chroma subsampling
  u32 chroma_shift_y;
  f64 time;  // seconds from the start of the current pass
};

using VideoFn = void (*)(Decoder* decoder, const Frame* frame, void* user);

// Opens a decoder over a copy of the bytes; null when they hold no MPEG-1 video stream or the
// video libraries cannot be loaded, with the reason in *why when why is given (a text that
// stays valid until set_library_file).
Decoder* create_with_memory(const void* bytes, u64 count, const char** why = nullptr);

// Opens the video libraries if they are not open yet. False when one is missing or lacks a
// function the decoder calls, with the reason, naming the library's file, in *why. A failure
// is kept: later calls fail the same way without trying again.
bool load_libraries(const char** why = nullptr);
// Replaces the file the loader opens for one library, "avutil", "avcodec" or "avformat"
// (null: the usual versioned name), and makes the next use load again. False for an unknown
// library or while a decoder is open.
bool set_library_file(const char* library, const char* file);
void destroy(Decoder* decoder);

u32 width(const Decoder* decoder);
u32 height(const Decoder* decoder);
f64 framerate(const Decoder* decoder);
// Sample rate of the first audio stream; 0 when there is none.
i32 samplerate(const Decoder* decoder);
// Seconds; 0 when the container does not say.
f64 duration(const Decoder* decoder);

void set_loop(Decoder* decoder, bool loop);
// Audio packets are dropped unread while audio is off (the decoder has no audio output).
void set_audio_enabled(Decoder* decoder, bool enabled);
void set_video_callback(Decoder* decoder, VideoFn fn, void* user);

// Plays time forward by seconds: every frame due on the way is decoded and handed to the
// callback in order. A looping decoder rewinds at the end of the stream. Returns the
// number of frames decoded.
u32 decode(Decoder* decoder, f64 seconds);
// The last decoded frame, or null before the first.
const Frame* current_frame(const Decoder* decoder);
// True once a decoder that does not loop has passed the end (or a stream held no frames).
bool has_ended(const Decoder* decoder);

// BT.601 studio range to RGB: writes red, green and blue of each pixel and leaves the
// fourth byte alone. Rows of `stride` bytes.
void frame_to_rgba(const Frame* frame, u8* rgba, u32 stride);

}  // namespace vorn::mpeg
