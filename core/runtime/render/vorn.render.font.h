#pragma once

// Fonts of the render core: the font faces (the source font file behind a shaping face and a
// glyph-outline face), the compiled fonts with their glyph data (the glyph table, codepoint
// and face-glyph maps, and the distance-field atlas pages as rgba8 images), and the glyph
// queries text layout, sprites and scripts make. Main thread only.

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/render/vorn.render.readers.h"

struct hb_blob_t;
struct hb_face_t;
struct hb_font_t;

namespace vorn::render {

using Font = u32;
using FontFace = u32;

struct FontPage {
  i32 page;
  i32 width;
  i32 height;
  Image image;
};

struct FontData {
  ID32 asset = 0;
  ID32 name = 0;
  f32 value_a = 0;
  f32 base_size = 0;
  f32 sdf_radius = 0;
  i32 atlas_padding = 0;
  i32 value_b = 0;
  bool flag_a = false;
  vn::Hash<i32> by_codepoint;
  vn::Hash<i32> by_glyph_index;
  vn::Array<FontGlyph> glyphs;
  vn::Array<FontPage> pages;
};

struct FontFaceRecord {
  FontFace handle = 0;
  ID32 asset = 0;
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  void* ft_face = nullptr;  // FT_Face
  // The font file the faces read from; freed with the record when `owned`.
  const u8* bytes = nullptr;
  u64 byte_count = 0;
  bool owned = false;
};

struct FontRecord {
  Font handle = 0;
  ID32 asset = 0;
  ID32 face_asset = 0;
  u32 kerning = 1;
  u32 ligatures = 0;
  u32 contextual = 0;
  FontFace face = 0;
  FontData* data = nullptr;
};

struct GlyphInfo {
  i32 page = 0;
  glm::vec4 uv{0, 0, 0, 0};
  glm::vec2 size{0, 0};
};

namespace font {

// A new, empty glyph data record for `asset` (renderer allocator).
FontData* data_new(vn::Allocator* a, ID32 asset);
// Frees a glyph data record and destroys its page images.
void data_free(vn::Allocator* a, FontData* data);
// Reads a font body into `data` and makes one rgba8 image per page (the asset id as the
// image id). A body that does not read whole is refused: false with the reason in `why`,
// and `data` keeps nothing of it.
bool read_data(ByteReader& in, ID32 asset, FontData& data, std::string* why = nullptr);

bool valid(Font font);
ID32 get_name(Font font);
f32 get_sdf_radius(Font font);
Image get_page_image(Font font, i32 page);
// The number of page images; 0 for a dead font.
u32 get_page_count(Font font);
// The glyph drawn for a codepoint: its own, or the compiled glyph the face draws it with.
bool get_glyph(Font font, u32 codepoint, GlyphInfo& out);
// The glyph table index get_glyph looks up (-1 when none); the entry may have no box.
i32 find_glyph(Font font, u32 codepoint);
// The page, uv rectangle (left, top, right, bottom) and size of glyph table entry `glyph`.
bool glyph_rect(const FontData* data, i32 glyph, glm::vec4& uv, i32& page, glm::vec2& size);
// The font face's source bytes; null (count 0) for an invalid font or a face without bytes.
const u8* get_face_bytes(Font font, u64* count);
// The record behind a live handle; null otherwise.
FontRecord* record(Font font);
FontFaceRecord* face_record(FontFace face);
// Frees a face record and what it holds.
void face_free(vn::Allocator* a, FontFaceRecord* face);

}  // namespace font

// Raised once per call of the font face and font loaders.
u32 text_epoch();

}  // namespace vorn::render
