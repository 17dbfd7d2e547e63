#pragma once

// Texture atlases: named rects of one image (sprite sheets read from "VORNATLS" files, or
// atlases filled at run time), each possibly trimmed, rotated by a quarter turn and pivoted;
// the region of a rect in trimmed or full mode, and fitting a region into a target size with
// the uv clipped along with the quad. Atlases live in the renderer's `_atlases` pool; main
// thread only.

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/render/vorn.render.readers.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

using Atlas = u32;

struct AtlasData {
  Material material = 0;  // 0 for atlases read from files
  Image image = 0;        // 0 for atlases made with atlas::create
  glm::vec2 size{0, 0};
  vn::Array<AtlasRect> rects;
};

struct AtlasRegion {
  u8 found = 0;
  u8 rotated = 0;
  u8 has_pivot = 0;
  glm::vec4 uv{0, 0, 1, 1};
  glm::vec2 bounds{0, 0};
  glm::vec2 offset{0, 0};
  glm::vec2 size{0, 0};
  glm::vec2 pivot{0.5f, 0.5f};
};

struct AtlasSource {
  u8 rotated = 0;
  glm::vec2 bounds{0, 0};
  glm::vec2 offset{0, 0};
  glm::vec2 size{0, 0};
  glm::vec4 uv{0, 0, 1, 1};
};

struct FittedQuad {
  u8 visible = 0;
  glm::vec2 target{0, 0};
  glm::vec4 clipped{0, 0, 0, 0};  // x, y, w, h inside [0, target]
  glm::vec4 placed{0, 0, 0, 0};   // before clipping
  glm::vec4 uv{0, 0, 1, 1};
};

// Fit modes (callers pass the id): the width kept, the whole source inside, the target covered,
// the height kept; any other id stretches.
constexpr ID32 kFitWidth = core::id32("fit_width");
constexpr ID32 kFitContain = core::id32("contain");
constexpr ID32 kFitCover = core::id32("cover");
constexpr ID32 kFitHeight = core::id32("fit_height");
constexpr i32 kRegionFull = 0;
constexpr i32 kRegionTrimmed = 1;

// Reads a "VORNATLS" file of `length` bytes into a new atlas whose image is the loaded image
// asset the file names. 0 with one error line when the file is refused or the image is not
// loaded.
Atlas create_atlas(const u8* bytes, u64 length);

namespace atlas {

Atlas create(glm::vec2 size, Material material);
// Frees the rect list and the record; the image and material stay.
void destroy(Atlas atlas);
bool valid(Atlas atlas);
glm::vec2 get_size(Atlas atlas);
Image get_image(Atlas atlas);
Material get_material(Atlas atlas);
// The record behind a live handle; null otherwise.
AtlasData* data(Atlas atlas);

// Appends a rect without pivot; a name already there leaves the list unchanged (logged).
void rect_add(Atlas atlas, ID32 name, glm::vec4 frame, glm::vec4 rect, bool rotated);
// The last rect moves into the removed one's place; false when absent.
bool rect_remove(Atlas atlas, ID32 name);
bool rect_exists(Atlas atlas, ID32 name);
glm::vec4 rect_get_frame(Atlas atlas, ID32 name);
glm::vec4 rect_get_rect(Atlas atlas, ID32 name);
bool rect_get_rotated(Atlas atlas, ID32 name);
// (pivot x, pivot y, 1 or 0 for has pivot, 0); (0.5, 0.5, 0, 0) when absent.
glm::vec4 rect_get_pivot(Atlas atlas, ID32 name);
i32 rect_count(Atlas atlas);
ID32 rect_id_at(Atlas atlas, i32 index);
AtlasRegion rect_get_region(Atlas atlas, ID32 name, i32 mode);

const char* region_mode_name(i32 mode);
i32 region_is_trimmed(ID32 mode);
AtlasSource region_source(const AtlasRegion& region);
AtlasSource image_source(glm::vec2 image_size, glm::vec4 uv);
FittedQuad fit_source(const AtlasSource& source, glm::vec2 target, ID32 mode);

}  // namespace atlas

}  // namespace vorn::render
