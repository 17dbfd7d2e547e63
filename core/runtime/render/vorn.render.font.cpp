#include "core/runtime/render/vorn.render.font.h"

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

u32 text_epoch() { return (current() ? current()->_text_epoch : 0) + text::text_effect_generation(); }

namespace font {

FontData* data_new(vn::Allocator* a, ID32 asset) {
  auto* d = VN_NEW_TAG(a, "font_loader", FontData);
  d->asset = asset;
  d->by_codepoint = vn::Hash<i32>(a);
  d->by_glyph_index = vn::Hash<i32>(a);
  d->glyphs = vn::Array<FontGlyph>(a, 4);
  d->pages = vn::Array<FontPage>(a, 4);
  return d;
}

namespace {

void font_data_clear(FontData& data) {
  for (const FontPage& p : data.pages)
    if (p.image) image::destroy(p.image);
  vn::array::clear(data.pages);
  vn::array::clear(data.glyphs);
  vn::hash::clear(data.by_codepoint);
  vn::hash::clear(data.by_glyph_index);
  data.name = 0;
}

}  // namespace

void data_free(vn::Allocator* a, FontData* data) {
  if (!data) return;
  font_data_clear(*data);
  VN_DELETE(a, data);
}

bool read_data(ByteReader& in, ID32 asset, FontData& data, std::string* why) {
  Renderer* r = current();
  FontBody body;
  vn::Allocator* a = r ? r->_allocator : vn::default_allocator();
  body.glyphs = vn::Array<FontGlyph>(a, 4);
  body.pages = vn::Array<FontBodyPage>(a, 8);
  font_data_clear(data);
  if (!read_font_body(in, body, why)) return false;
  data.asset = asset;
  data.name = body.name.empty() ? 0 : (strings::initialized() ? strings::add(body.name.c_str())
                                                               : core::hash_32(body.name.data(), body.name.size()));
  data.sdf_radius = body.sdf_radius;
  data.value_a = body.value_a;
  data.base_size = body.base_size;
  data.atlas_padding = body.atlas_padding;
  data.value_b = body.value_b;
  data.flag_a = body.flag_a;
  vn::array::append(data.glyphs, body.glyphs);
  for (u64 i = 0; i < data.glyphs.count; ++i) {
    const FontGlyph& g = data.glyphs.items[i];
    vn::hash::set(data.by_codepoint, (u64)(u32)g.codepoint, (i32)i);
    vn::hash::set(data.by_glyph_index, (u64)(u32)g.glyph_index, (i32)i);
  }
  for (u64 p = 0; p < body.pages.count; ++p) {
    const FontBodyPage& page = body.pages.items[p];
    Image img = 0;
    image::create_from_data(img, page.pixels, page.bytes, (u32)page.width, (u32)page.height, PixelFormat::rgba8Unorm,
                            asset);
    vn::array::push(data.pages, FontPage{(i32)p, page.width, page.height, img});
  }
  return true;
}

FontRecord* record(Font handle) {
  Renderer* r = current();
  return r && parray<FontRecord*>::valid(r->_font, handle) ? r->_font[handle] : nullptr;
}

FontFaceRecord* face_record(FontFace handle) {
  Renderer* r = current();
  return r && parray<FontFaceRecord*>::valid(r->_faces, handle) ? r->_faces[handle] : nullptr;
}

void face_free(vn::Allocator* a, FontFaceRecord* face) {
  if (!face) return;
  // Shaping and outline faces exist only once the font libraries are open.
  if (const fontlib::Api* fonts = fontlib::api()) {
    if (face->font) fonts->hb_font_destroy(face->font);
    if (face->face) fonts->hb_face_destroy(face->face);
    if (face->blob) fonts->hb_blob_destroy(face->blob);
    if (face->ft_face) fonts->FT_Done_Face((FT_Face)face->ft_face);
  }
  if (face->owned && face->bytes) free((void*)face->bytes);
  VN_DELETE(a, face);
}

bool valid(Font handle) { return record(handle) != nullptr; }

ID32 get_name(Font handle) {
  FontRecord* f = record(handle);
  return f && f->data ? f->data->name : 0;
}

f32 get_sdf_radius(Font handle) {
  FontRecord* f = record(handle);
  return f && f->data ? f->data->sdf_radius : 0;
}

Image get_page_image(Font handle, i32 page) {
  FontRecord* f = record(handle);
  if (!f || !f->data || page < 0 || (u64)page >= f->data->pages.count) return 0;
  return f->data->pages.items[page].image;
}

u32 get_page_count(Font handle) {
  FontRecord* f = record(handle);
  return f && f->data ? (u32)f->data->pages.count : 0u;
}

bool glyph_rect(const FontData* data, i32 g, glm::vec4& uv, i32& page, glm::vec2& size) {
  if (!data || g < 0 || (u64)g >= data->glyphs.count) return false;
  const FontGlyph& glyph = data->glyphs.items[g];
  if (glyph.width == 0 || glyph.height == 0 || glyph.page < 0 || (u64)glyph.page >= data->pages.count) return false;
  const FontPage& p = data->pages.items[glyph.page];
  glm::vec2 s(glyph.scale_x * (f32)glyph.width, glyph.scale_y * (f32)glyph.height);
  f32 pad = (f32)data->atlas_padding * 0.5f;
  glm::vec2 page_size((f32)p.width, (f32)p.height);
  glm::vec2 first = (glm::vec2((f32)glyph.x, (f32)glyph.y) + pad - 0.5f * s) / page_size;
  glm::vec2 second = first + s / page_size;
  uv = glm::vec4(first.x, first.y, second.x, second.y);
  page = glyph.page;
  size = s;
  return true;
}

i32 find_glyph(Font handle, u32 codepoint) {
  FontRecord* f = record(handle);
  if (!f || !f->data) return -1;
  i32 g = vn::hash::get(f->data->by_codepoint, (u64)codepoint, -1);
  if (g < 0) {
    FontFaceRecord* face = face_record(f->face);
    hb_codepoint_t glyph = 0;
    const fontlib::Api* fonts = face && face->font ? fontlib::api() : nullptr;
    if (fonts && fonts->hb_font_get_nominal_glyph(face->font, codepoint, &glyph))
      g = vn::hash::get(f->data->by_glyph_index, (u64)glyph, -1);
  }
  return g;
}

bool get_glyph(Font handle, u32 codepoint, GlyphInfo& out) {
  FontRecord* f = record(handle);
  return f && glyph_rect(f->data, find_glyph(handle, codepoint), out.uv, out.page, out.size);
}

const u8* get_face_bytes(Font handle, u64* count) {
  if (count) *count = 0;
  FontRecord* f = record(handle);
  FontFaceRecord* face = f ? face_record(f->face) : nullptr;
  if (!face || !face->bytes || face->byte_count == 0) return nullptr;
  if (count) *count = face->byte_count;
  return face->bytes;
}

}  // namespace font

namespace internal {

void fonts_free(Renderer* r) {
  vn::Allocator* a = r->_allocator;
  for (FontRecord* f : r->_font) {
    font::data_free(a, f->data);
    VN_DELETE(a, f);
  }
  while (parray<FontRecord*>::size(r->_font) > 0)
    parray<FontRecord*>::remove(r->_font, r->_font.handle_at(1), nullptr);
  for (FontFaceRecord* face : r->_faces) font::face_free(a, face);
  while (parray<FontFaceRecord*>::size(r->_faces) > 0)
    parray<FontFaceRecord*>::remove(r->_faces, r->_faces.handle_at(1), nullptr);
}

}  // namespace internal

}  // namespace vorn::render
