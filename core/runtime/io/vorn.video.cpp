#include "core/runtime/io/vorn.video.h"

#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/io/vorn.mpeg.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/strings/vorn.strings.intern.h"

// The asset database's compiled bytes: (type, id, out count, out owned flag or null) ->
// bytes, owned ones freed with free(). Linked weakly: until the asset database is part of
// the program, create finds no bytes.
namespace vorn::assets {
__attribute__((weak)) const u8* get_data(ID32 type, ID32 id, u64* count, bool* owned);
}

namespace vorn::video {

namespace {

parray<VideoRecord>* g_videos = nullptr;

vn::Allocator* allocator() { return io::alloc() ? io::alloc() : vn::default_allocator(); }

const char* name_of(ID32 id) { return strings::initialized() ? strings::get(id) : "<unknown>"; }

VideoRecord* record(u32 video) {
  if (!g_videos || !parray<VideoRecord>::valid(*g_videos, video)) return nullptr;
  return &parray<VideoRecord>::get(*g_videos, video);
}

void free_parts(VideoRecord& r) {
  mpeg::destroy(r.decoder);
  if (r.pixels) allocator()->deallocate(r.pixels);
  if (r.cell) allocator()->deallocate(r.cell);
  render::image::destroy(r.image);
  r.decoder = nullptr;
  r.pixels = nullptr;
  r.cell = nullptr;
}

}  // namespace

u32 create(ID32 asset) {
  if (!assets::get_data) {
    spdlog::warn("vorn / video / create / no asset database to read `{}` from\n", name_of(asset));
    return 0;
  }
  u64 count = 0;
  bool owned = false;
  const u8* bytes = assets::get_data(kAssetType, asset, &count, &owned);
  if (!bytes) return 0;
  u32 handle = create_from_memory(asset, bytes, count);
  // The decoder keeps a copy, so the asset's bytes can go now (or with their parcel).
  if (owned) free((void*)bytes);
  return handle;
}

u32 create_from_memory(ID32 name, const void* bytes, u64 count) {
  if (!g_videos) g_videos = VN_NEW(allocator(), parray<VideoRecord>, allocator());
  const char* why = nullptr;
  mpeg::Decoder* decoder = mpeg::create_with_memory(bytes, count, &why);
  if (!decoder) {
    spdlog::warn("vorn / video / create / `{}` was not opened: {}\n", name_of(name), why ? why : "unknown");
    return 0;
  }
  u32 width = mpeg::width(decoder), height = mpeg::height(decoder);
  // A frame is an image the engine holds decoded: the image decoders' cap bounds it.
  u64 byte_count = (u64)width * height * 4;
  if (byte_count > io::image_decode_limit()) {
    spdlog::warn("vorn / video / create / `{}` is refused: its {}x{} frames take {} bytes, more than the {} bytes an "
                 "image may take decoded\n",
                 name_of(name), width, height, byte_count, io::image_decode_limit());
    mpeg::destroy(decoder);
    return 0;
  }
  u8* pixels = (u8*)VN_ALLOC(allocator(), byte_count, 16);
  u32* cell = (u32*)VN_ALLOC(allocator(), sizeof(u32), alignof(u32));
  if (!pixels || !cell) {
    if (pixels) allocator()->deallocate(pixels);
    if (cell) allocator()->deallocate(cell);
    mpeg::destroy(decoder);
    return 0;
  }
  memset(pixels, 255, byte_count);
  spdlog::info("vorn / video / create / opened `{}` - `{}x{}` - framerate: `{}`, samplerate: `{}`, duration: `{}`\n",
               name_of(name), width, height, mpeg::framerate(decoder), mpeg::samplerate(decoder), mpeg::duration(decoder));
  mpeg::set_loop(decoder, true);
  mpeg::set_audio_enabled(decoder, false);
  render::Image image = 0;
  render::image::create_from_data(image, pixels, byte_count, width, height, render::PixelFormat::rgba8Unorm, name);
  VideoRecord r{0, image, (u32)byte_count, decoder, pixels, cell, false};
  u32 handle = parray<VideoRecord>::add(*g_videos, r);
  if (handle == 0) {
    free_parts(r);
    return 0;
  }
  parray<VideoRecord>::get(*g_videos, handle).handle = handle;
  *cell = handle;
  mpeg::set_video_callback(decoder, on_frame, cell);
  return handle;
}

void on_frame(mpeg::Decoder*, const mpeg::Frame*, void* user) {
  VideoRecord* r = user ? record(*(u32*)user) : nullptr;
  if (r) r->pending = true;
}

void tick(u32 video, f64 seconds) {
  VideoRecord* r = record(video);
  if (!r) return;
  r->pending = false;
  mpeg::decode(r->decoder, seconds);
  // Only what is shown at the end of the tick is converted and uploaded.
  const mpeg::Frame* frame = mpeg::current_frame(r->decoder);
  if (!r->pending || !frame) return;
  r->pending = false;
  u32 width = mpeg::width(r->decoder), height = mpeg::height(r->decoder);
  if (frame->width != width || frame->height != height) return;
  mpeg::frame_to_rgba(frame, r->pixels, width * 4);
  render::image::replace(r->image, 0, 0, width, height, 0, 0, r->pixels, r->byte_count);
}

bool playing(u32 video) {
  VideoRecord* r = record(video);
  return r && !mpeg::has_ended(r->decoder);
}

u32 get_image(u32 video) {
  VideoRecord* r = record(video);
  return r ? r->image : 0;
}

void close(u32 video) {
  VideoRecord* r = record(video);
  if (!r) return;
  free_parts(*r);
  parray<VideoRecord>::remove(*g_videos, video, nullptr);
}

const u8* pixels(u32 video, u32* width, u32* height) {
  VideoRecord* r = record(video);
  if (width) *width = r ? mpeg::width(r->decoder) : 0;
  if (height) *height = r ? mpeg::height(r->decoder) : 0;
  return r ? r->pixels : nullptr;
}

u32 count() { return g_videos ? (u32)parray<VideoRecord>::size(*g_videos) : 0; }

void shutdown() {
  if (!g_videos) return;
  for (VideoRecord& r : *g_videos) free_parts(r);
  VN_DELETE(allocator(), g_videos);
  g_videos = nullptr;
}

}  // namespace vorn::video
