#pragma once

// Palettes: ordered lists of named colours, addressed by handle. Palettes loaded for an
// asset id are reloaded in place (same handle, same atlas slot); one of them is the
// default, chosen by the configuration key "vorn.palette.default". A palette that asks for
// a slot owns a quarter row (256 colours) of the colour atlas. Main thread only.

#include <glm/glm.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::palette {

struct Palette {
  u32 id = 0;
};

struct PaletteEntry {
  ID32 name;
  glm::vec4 color;
};

// Colours of one palette that reach its atlas quarter.
constexpr i32 kSlotCapacity = 256;

void init();
void shutdown();
bool initialized();

// --- by handle -------------------------------------------------------------------------

Palette create(i32 count);
void destroy(Palette palette);
bool valid(Palette palette);
i32 count(Palette palette);
glm::vec4 color_at(Palette palette, i32 index);
ID32 name_at(Palette palette, i32 index);
i32 index_of(Palette palette, ID32 name);
i32 add_color(Palette palette, ID32 name, const glm::vec4& color);
void remove_color(Palette palette, i32 index);
void clear_colors(Palette palette);
void set_color_at(Palette palette, i32 index, const glm::vec4& color);
void set_name_at(Palette palette, i32 index, ID32 name);
i32 get_slot(Palette palette);
// Writes the palettes of one atlas row (quarter k from texel k * width / 4); false for a
// row that is not a palette row, a null array or a width below 4.
bool bake_row(i32 row, glm::vec4* texels, i32 width);

// --- by asset id -----------------------------------------------------------------------

// Loads (or reloads in place) the palette of an asset from VN text holding a `colors`
// list of { name = "..." color = [r g b a] } entries. Returns the palette's handle.
Palette load_vn(ID32 asset, const char* text, u64 length);
// The loader of "vorn: type/palette.asset" (init registers it once): each listed asset's
// row in the type's asset block gives the entries of its `colors` objects (`name`, `color`);
// the asset keeps its palette handle (and atlas slot) across reloads.
void asset_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag);
// The palette loaded for an asset id; handle 0 when none.
Palette find(ID32 asset);
i32 get_count(ID32 asset);
bool get_entry(ID32 asset, i32 index, ID32* out_name, glm::vec4* out_color);
bool get_color(ID32 asset, ID32 name, glm::vec4* out_color);
// On the default palette.
bool get_color(ID32 name, glm::vec4* out_color);
ID32 get_default();
void set_default(ID32 asset);
u32 epoch();

}  // namespace vorn::palette
