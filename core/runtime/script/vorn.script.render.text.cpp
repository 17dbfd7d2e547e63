// Text objects from scripts (the text methods of `Render`) and `Font` of "vorn: render/font".
// Texts travel tagged text; their geometry tagged geo. Content and markup may be player text:
// it reaches the text system with its length, and every character index a script gives is
// clamped to the text's characters before it is used. Fonts are plain numbers; a dead font
// answers null, 0 or 0.

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/script/vorn.script.draw.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::render {

namespace vr = vorn::render;
namespace vt = vorn::render::text;
using draw::Args;
using draw::read_vec2;
using draw::read_vec4;

void text_run(i32 first, i32 last, i32* start, i32* length) {
  *start = std::max(first, 0);
  i64 end = last < 0 ? (i64)INT_MAX : (i64)last + 1;
  *length = (i32)std::clamp<i64>(end - *start, 0, (i64)INT_MAX - *start);
}

vr::TextAlign text_align(i32 value, vr::TextAlign otherwise) {
  return value >= 0 && value <= (i32)vr::TextAlign::bottom ? (vr::TextAlign)value : otherwise;
}

namespace texts {
namespace {

constexpr const char* kInvalidText = "invalid text";

// Slot 1's text; aborts for another tag. A dead text passes and the callers answer neutrally.
bool read_text(WrenVM* vm, vr::Text* out) { return read_tagged(vm, 1, Tag::text, kInvalidText, out); }

void write_vec(WrenVM* vm, const glm::vec4& v) { write_float_list(vm, &v.x, 4); }

// --- life and content ------------------------------------------------------------------------

void vorn_render_Render_create_text(WrenVM* vm) {
  u32 material = 0, font = 0, set = 0;
  double size = 0;
  glm::vec4 color;
  if (!read_optional_material(vm, 1, &material) || !read_number(vm, 2, "size", &size) || !draw::read_font_arg(vm, 3, &font) ||
      !read_vec4(vm, 4, &color))
    return;
  if (wrenGetSlotType(vm, 5) == WREN_TYPE_NUM && wrenGetSlotDouble(vm, 5) != 0.0 &&
      !read_tagged(vm, 5, Tag::render_set, "invalid render set", &set))
    return;
  write_handle(vm, Tag::text, vt::create(material, size, font, color, set));
}

void vorn_render_Render_destroy_text(WrenVM* vm) {
  vr::Text t;
  if (read_text(vm, &t) && vt::valid(t)) vt::destroy(t);
}

void vorn_render_Render_valid_text(WrenVM* vm) { wrenSetSlotBool(vm, 0, vt::valid(low_bits(vm, 1))); }

void vorn_render_Render_text_set_text_buffer(WrenVM* vm) {
  vr::Text t;
  const char* bytes = nullptr;
  int length = 0;
  if (read_text(vm, &t) && read_string(vm, 2, "text", &bytes, &length)) vt::set_text_buffer(t, bytes, length);
}

void vorn_render_Render_text_set_enable_markup(WrenVM* vm) {
  vr::Text t;
  bool on = false;
  if (read_text(vm, &t) && read_bool(vm, 2, "markup", &on)) vt::set_enable_markup(t, on);
}

void vorn_render_Render_text_get_enable_markup(WrenVM* vm) {
  vr::Text t;
  if (read_text(vm, &t)) wrenSetSlotBool(vm, 0, vt::get_enable_markup(t));
}

void vorn_render_Render_text_commit(WrenVM* vm) {
  vr::Text t;
  if (read_text(vm, &t)) vt::commit(t);
}

void vorn_render_Render_text_get_geometry(WrenVM* vm) {
  vr::Text t;
  if (read_text(vm, &t)) write_handle(vm, Tag::geo, vt::get_geometry(t));
}

// --- style and placement ---------------------------------------------------------------------

// outline and shadow: (text, width, softness, colour, offset); on when the width is not 0.
template <void (*Set)(vr::Text, bool, f32, f32, const glm::vec4&, const glm::vec2&)>
void effect(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  f32 width = a.num(2), softness = a.num(3);
  glm::vec4 color;
  glm::vec2 offset;
  if (!a.ok || !read_vec4(vm, 4, &color) || !read_vec2(vm, 5, &offset)) return;
  Set(t, width != 0.0f, width, softness, color, offset);
}

void vorn_render_Render_text_set_attr(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  i32 first = a.count(2), last = a.count(3), kind = a.count(4);
  if (!a.ok) return;
  if (kind < 1 || kind > 6) return abort_fiber(vm, "tried to set attr with invalid type");
  u64 bits = 0;
  double number = 0;
  const char* value_text = nullptr;
  int value_length = 0;
  glm::vec4 v4;
  glm::vec2 v2;
  if (kind <= 2) {
    if (wrenGetSlotType(vm, 6) != WREN_TYPE_NUM) return abort_fiber(vm, "handle needs to be Num");
    number_bits(vm, 6, &bits);
  }
  if ((kind == 3 && !read_number(vm, 6, "value", &number)) ||
      (kind == 4 && !read_string(vm, 6, "value", &value_text, &value_length)) || (kind == 5 && !read_vec4(vm, 6, &v4)) ||
      (kind == 6 && !read_vec2(vm, 6, &v2)))
    return;
  // Name and string value are hashed, not interned: the queries answer a text only when it
  // was interned elsewhere.
  ID32 name = 0;
  if (!hash_name(vm, 5, "attribute name", &name)) return;
  i32 start = 0, length = 0;
  text_run(first, last, &start, &length);
  switch (kind) {
    case 1: vt::set_attr_handle(t, start, length, name, (u32)bits); break;
    case 2: vt::set_attr_handle64(t, start, length, name, bits); break;
    case 3: vt::set_attr_float(t, start, length, name, (f64)(f32)number); break;
    case 4: vt::set_attr_string(t, start, length, name, vorn::core::hash_32(value_text, (u64)value_length)); break;
    case 5: vt::set_attr_float4(t, start, length, name, v4); break;
    default: vt::set_attr_float2(t, start, length, name, v2); break;
  }
}

void vorn_render_Render_text_attr_clear(WrenVM* vm) {
  vr::Text t;
  if (read_text(vm, &t)) vt::attr_clear(t);
}

void vorn_render_Render_text_set_pos(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  glm::vec3 p(a.num(2), a.num(3), a.num(4));
  if (a.ok) vt::set_pos(t, p);
}

void vorn_render_Render_text_set_align(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  i32 h = a.count(2), v = a.count(3);
  if (a.ok) vt::set_align(t, text_align(h, vr::TextAlign::left), text_align(v, vr::TextAlign::bottom));
}

void vorn_render_Render_text_set_bounds(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  glm::vec4 b(a.num(2), a.num(3), a.num(4), a.num(5));
  if (a.ok) vt::set_bounds(t, b);
}

void vorn_render_Render_text_set_max_visible(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  i32 n = a.count(2);
  if (a.ok) vt::set_max_visible(t, n);
}

void vorn_render_Render_text_get_max_visible(WrenVM* vm) {
  vr::Text t;
  if (read_text(vm, &t)) wrenSetSlotDouble(vm, 0, vt::valid(t) ? (double)vt::get_max_visible(t) : 0.0);
}

void vorn_render_Render_text_set_max_visible_rate(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  f32 rate = a.num(2);
  if (a.ok) vt::set_max_visible_rate(t, rate);
}

void vorn_render_Render_text_get_max_visible_rate(WrenVM* vm) {
  vr::Text t;
  if (read_text(vm, &t)) wrenSetSlotDouble(vm, 0, (double)vt::get_max_visible_rate(t));
}

// --- queries ---------------------------------------------------------------------------------

void vorn_render_Render_text_get_extents(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  i32 first = a.count(2), last = a.count(3);
  if (!a.ok) return;
  // A negative last runs to the end; a last before first is an empty range.
  i32 count = last < 0 ? -1 : (i32)std::clamp<i64>((i64)last - first + 1, 0, INT_MAX);
  write_vec(vm, vt::valid(t) ? vt::get_extents(t, first, count) : glm::vec4(0));
}

void vorn_render_Render_text_get_character_bounds(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  i32 index = a.count(2);
  if (a.ok) write_vec(vm, vt::get_character_bounds(t, index));
}

void vorn_render_Render_text_get_character_count(WrenVM* vm) {
  vr::Text t;
  if (read_text(vm, &t)) wrenSetSlotDouble(vm, 0, (double)vt::get_character_count(t));
}

void vorn_render_Render_text_character_at(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  glm::vec2 p(a.num(2), a.num(3));
  if (a.ok) wrenSetSlotDouble(vm, 0, vt::valid(t) ? (double)vt::character_at_local(t, p) : -1.0);
}

// The string attribute `name` at a counted character; 0 outside them.
ID32 attr_string_at(vr::Text t, i32 index, ID32 name) {
  return index >= 0 && index < vt::get_character_count(t) ? vt::get_attr_string(t, index, name) : 0;
}

void vorn_render_Render_text_attr_at(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  glm::vec2 p(a.num(2), a.num(3));
  ID32 name = 0;
  if (!a.ok || !hash_name(vm, 4, "attribute name", &name)) return;
  write_id_text(vm, vt::valid(t) ? attr_string_at(t, vt::character_at_local(t, p), name) : 0);
}

void vorn_render_Render_text_get_attr_string(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  i32 index = a.count(2);
  ID32 name = 0;
  if (!a.ok || !hash_name(vm, 3, "attribute name", &name)) return;
  write_id_text(vm, attr_string_at(t, index, name));
}

void vorn_render_Render_text_world_to_local(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  glm::vec2 p(a.num(2), a.num(3));
  if (!a.ok) return;
  glm::vec2 local = vt::valid(t) ? vt::world_to_local(t, p) : glm::vec2(0);
  write_float_list(vm, &local.x, 2);
}

void vorn_render_Render_text_set_hover_point(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  glm::vec2 p(a.num(2), a.num(3));
  if (a.ok) vt::set_hover_point(t, p);
}

void vorn_render_Render_text_set_hover_cluster(WrenVM* vm) {
  vr::Text t;
  if (!read_text(vm, &t)) return;
  Args a{vm};
  i32 cluster = a.count(2);
  if (a.ok) vt::set_hover_cluster(t, cluster);
}

void vorn_render_Render_text_get_hover_cluster(WrenVM* vm) {
  vr::Text t;
  if (read_text(vm, &t)) wrenSetSlotDouble(vm, 0, vt::valid(t) ? (double)vt::get_hover_cluster(t) : 0.0);
}

const Entry kEntries[] = {
    {"create_text(_,_,_,_,_)", vorn_render_Render_create_text},
    {"destroy_text(_)", vorn_render_Render_destroy_text},
    {"valid_text(_)", vorn_render_Render_valid_text},
    {"text_set_text_buffer(_,_)", vorn_render_Render_text_set_text_buffer},
    {"text_set_enable_markup(_,_)", vorn_render_Render_text_set_enable_markup},
    {"text_get_enable_markup(_)", vorn_render_Render_text_get_enable_markup},
    {"text_commit(_)", vorn_render_Render_text_commit},
    {"text_get_geometry(_)", vorn_render_Render_text_get_geometry},
    {"text_set_outline(_,_,_,_,_)", effect<vt::set_outline>},
    {"text_set_shadow(_,_,_,_,_)", effect<vt::set_shadow>},
    {"text_set_attr(_,_,_,_,_,_)", vorn_render_Render_text_set_attr},
    {"text_attr_clear(_)", vorn_render_Render_text_attr_clear},
    {"text_set_pos(_,_,_,_)", vorn_render_Render_text_set_pos},
    {"text_set_align(_,_,_)", vorn_render_Render_text_set_align},
    {"text_set_bounds(_,_,_,_,_)", vorn_render_Render_text_set_bounds},
    {"text_set_max_visible(_,_)", vorn_render_Render_text_set_max_visible},
    {"text_get_max_visible(_)", vorn_render_Render_text_get_max_visible},
    {"text_set_max_visible_rate(_,_)", vorn_render_Render_text_set_max_visible_rate},
    {"text_get_max_visible_rate(_)", vorn_render_Render_text_get_max_visible_rate},
    {"text_get_extents(_,_,_)", vorn_render_Render_text_get_extents},
    {"text_get_character_bounds(_,_)", vorn_render_Render_text_get_character_bounds},
    {"text_get_character_count(_)", vorn_render_Render_text_get_character_count},
    {"text_character_at(_,_,_)", vorn_render_Render_text_character_at},
    {"text_attr_at(_,_,_,_)", vorn_render_Render_text_attr_at},
    {"text_get_attr_string(_,_,_)", vorn_render_Render_text_get_attr_string},
    {"text_world_to_local(_,_,_)", vorn_render_Render_text_world_to_local},
    {"text_set_hover_point(_,_,_)", vorn_render_Render_text_set_hover_point},
    {"text_set_hover_cluster(_,_)", vorn_render_Render_text_set_hover_cluster},
    {"text_get_hover_cluster(_)", vorn_render_Render_text_get_hover_cluster},
};

// --- Font ------------------------------------------------------------------------------------

void vorn_render_Font_get_page_image(WrenVM* vm) {
  vr::Font font = low_bits(vm, 1);
  Args a{vm};
  i32 page = a.count(2);
  if (a.ok) write_handle(vm, Tag::image, vr::font::get_page_image(font, page));
}

// [page image, the six numbers of the glyph record], or null.
void vorn_render_Font_get_glyph(WrenVM* vm) {
  vr::Font font = low_bits(vm, 1);
  double codepoint = 0;
  if (!read_number(vm, 2, "code point", &codepoint)) return;
  wrenSetSlotNull(vm, 0);
  u32 cp = low_bits(vm, 2);
  vr::GlyphInfo info;
  vr::FontRecord* record = vr::font::record(font);
  if (!record || !vr::font::get_glyph(font, cp, info)) return;
  const vr::FontGlyph& glyph = record->data->glyphs.items[vr::font::find_glyph(font, cp)];
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  wrenSetSlotDouble(vm, 1, (double)core::tag(vr::font::get_page_image(font, info.page), Tag::image));
  wrenInsertInList(vm, 0, -1, 1);
  for (f32 m : glyph.metrics) {
    wrenSetSlotDouble(vm, 1, (double)m);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_render_Font_get_sdf_radius(WrenVM* vm) {
  wrenSetSlotDouble(vm, 0, (double)vr::font::get_sdf_radius(low_bits(vm, 1)));
}

const Entry kFontEntries[] = {
    {"get_page_image(_,_)", vorn_render_Font_get_page_image},
    {"get_glyph(_,_)", vorn_render_Font_get_glyph},
    {"get_sdf_radius(_)", vorn_render_Font_get_sdf_radius},
};

}  // namespace
}  // namespace texts

Table text_entries() { return {texts::kEntries, sizeof(texts::kEntries) / sizeof(texts::kEntries[0])}; }
Table font_entries() { return {texts::kFontEntries, sizeof(texts::kFontEntries) / sizeof(texts::kFontEntries[0])}; }

}  // namespace vorn::script::render
