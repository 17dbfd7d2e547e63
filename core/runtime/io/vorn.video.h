#pragma once

// Video playback: MPEG-1 video assets decoded into an engine image. Videos loop and carry
// no sound. Main thread; decoding happens inside tick.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::mpeg {
struct Decoder;
struct Frame;
}  // namespace vorn::mpeg

namespace vorn::video {

// The asset type under which MPEG-1 videos are stored.
constexpr ID32 kAssetType = core::id32("vorn: type/video.asset");

// One open video.
struct VideoRecord {
  u32 handle;
  u32 image;       // the engine image showing the current frame
  u32 byte_count;  // width * height * 4
  mpeg::Decoder* decoder;
  u8* pixels;      // RGBA, rows without gaps
  u32* cell;       // the decoder callback's user data: this record's handle
  bool pending;    // a frame was decoded during the running tick
};

// Opens the asset's video; 0 when it has no bytes or they are not MPEG-1 video.
u32 create(ID32 asset);
// The same over bytes the caller keeps (the video copies them); name is the asset id.
u32 create_from_memory(ID32 name, const void* bytes, u64 count);
// The video's image; 0 when the handle is not live.
u32 get_image(u32 video);
// Plays the video forward; only the last frame decoded on the way is converted and uploaded.
void tick(u32 video, f64 seconds);
// True until the decoder reports the end of the stream; false for a handle that is not live.
bool playing(u32 video);
// Frees the video's decoder, pixel buffer, image and callback cell.
void close(u32 video);
// The CPU copy of the current frame (RGBA), with its size; null when not live.
const u8* pixels(u32 video, u32* width, u32* height);
// Live videos.
u32 count();
// Closes every video and frees the handle array.
void shutdown();

// The decoder's video callback.
void on_frame(mpeg::Decoder* decoder, const mpeg::Frame* frame, void* user);

}  // namespace vorn::video
