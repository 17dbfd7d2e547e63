#pragma once

// Sprite files of the pixel-art editor format (.ase / .aseprite): one RGBA image per frame with
// every visible layer composited, plus durations, tags, slices, layers and the palette. Every
// size and offset is checked against the file and its chunk; a file that would need reading
// outside them, a tilemap cel or a canvas too large to hold is refused. Names are interned,
// so parsing runs on threads that may use the string table.

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::assets {

struct AsepriteFrame {
  u32 duration_ms = 0;
  // width x height RGBA8, from the parse allocator; null when the frame was not composited.
  u8* pixels = nullptr;
  // width x height x 4 bytes (index, 0, 0, 255) for indexed sprites; null otherwise.
  u8* indices = nullptr;
};

struct AsepriteTag {
  ID32 name = 0;
  u32 from = 0, to = 0, direction = 0, repeat = 0;
};

struct AsepriteSlice {
  ID32 name = 0;
  u8 has_pivot = 0;
  // Sprite coordinates: the first key's position plus its pivot.
  i32 pivot_x = 0, pivot_y = 0;
};

struct AsepriteLayer {
  ID32 name = 0;
  u32 child_level = 0, opacity = 0, blend = 0;
  u8 visible = 0, group = 0;
};

struct AsepritePaletteEntry {
  ID32 name = 0;
  u8 r = 0, g = 0, b = 0, a = 0;
};

struct AsepriteData {
  u32 width = 0, height = 0, depth = 0, transparent_index = 0;
  vn::Array<AsepriteFrame> frames;
  vn::Array<AsepriteTag> tags;
  vn::Array<AsepriteSlice> slices;
  vn::Array<AsepriteLayer> layers;  // bottom to top
  vn::Array<AsepritePaletteEntry> palette;  // as it stands after the last frame

  explicit AsepriteData(vn::Allocator* a) : frames(a), tags(a), slices(a), layers(a), palette(a) {}
};

// Reads the whole file and fills out (which should start empty). False on a file that cannot
// be read, is not a sprite, or is damaged; frames read before the damage stay in out without
// pixels. Buffers handed out come from allocator; free them with free_aseprite.
bool parse_aseprite(vn::Allocator* allocator, const char* path, AsepriteData& out);
// The same over bytes in memory; name only appears in log lines.
bool parse_aseprite_bytes(vn::Allocator* allocator, const u8* data, u64 size, const char* name, AsepriteData& out);
// Frees every frame's pixels and indices and empties the arrays.
void free_aseprite(vn::Allocator* allocator, AsepriteData& data);

}  // namespace vorn::assets
