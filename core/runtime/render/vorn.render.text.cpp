// Text objects: the text pool, create and destroy, the property setters and getters, the
// explicit runs, and the commit decision (a layout only when the layout key changed).

#include <cmath>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render {

namespace {

// A NaN on either side counts as a change.
bool effect_differs(f32 a, f32 b) { return std::isnan(a) || std::isnan(b) || a != b; }

void store_effect(TextData* d, TextStyleEffect& e, bool enabled, f32 radius, f32 softness, const glm::vec4& color,
                  const glm::vec2& offset) {
  bool changed = e.enabled != (enabled ? 1u : 0u) || effect_differs(e.radius, radius) || effect_differs(e.softness, softness);
  for (i32 i = 0; i < 4; ++i) changed = changed || effect_differs(e.color.color[i], color[i]);
  for (i32 i = 0; i < 2; ++i) changed = changed || effect_differs(e.offset[i], offset[i]);
  if (changed) d->attrs_dirty = 1;
  e.enabled = enabled ? 1 : 0;
  e.radius = radius;
  e.softness = softness;
  e.color.color = color;
  e.offset = offset;
}

void push_explicit(Text text, i32 start, i32 length, ID32 name, TextAttrType type, const TextAttr& value) {
  TextData* d = text::data(text);
  if (!d) return;
  vn::array::push(d->explicit_attrs, text::make_attr(start, length, name, type, value));
  d->attrs_dirty = 1;
}

}  // namespace

namespace text {

TextData* data(Text text) {
  Renderer* r = current();
  return r && text && parray<TextData*>::valid(r->_texts, text) ? r->_texts[text] : nullptr;
}

bool valid(Text text) { return data(text) != nullptr; }

Text create(Material material, f64 size, Font font, const glm::vec4& color, RenderSet set) {
  Renderer* r = current();
  if (!r) return 0;
  auto* d = VN_NEW(r->_allocator, TextData, r->_allocator);
  Text handle = parray<TextData*>::add(r->_texts, d);
  if (!handle) {
    VN_DELETE(r->_allocator, d);
    return 0;
  }
  d->size = size;
  d->font = font;
  d->color = color;
  d->material = material;
  d->set = set;
  d->geometry = geometry::create(PrimitiveType::triangles, material, 0);
  geometry::set_flags(d->geometry, 1);
  if (set && d->geometry) set_add(set, d->geometry);
  return handle;
}

void destroy(Text text) {
  Renderer* r = current();
  TextData* d = data(text);
  if (!d) return;
  vn::Allocator* a = r->_allocator;
  if (d->text) a->deallocate(d->text);
  d->text = nullptr;
  d->byte_length = 0;
  for (VertexBuffer& vb : d->vertex_buffers)
    if (vb) {
      r->device->destroy_vertex_buffer(vb);
      vb = 0;
    }
  if (d->geometry) {
    if (d->set) set_remove(d->set, d->geometry);
    geometry::destroy(d->geometry);
  }
  VN_DELETE(a, d);
  parray<TextData*>::remove(r->_texts, text, nullptr);
}

namespace {

void build(TextData* d, const char* bytes, i32 length) {
  Renderer* r = current();
  const ID32 language = loc::initialized() ? loc::get_language() : 0;
  const char* lang = language && strings::initialized() ? strings::find(language) : nullptr;
  build_content(d, r->_allocator, r->_text_effects, r->_text_effect_defs, lang, bytes, length);
}

// Builds again from bytes the record holds, through a copy: the build frees them.
void rebuild_from(TextData* d, const char* held, i32 length) {
  vn::Allocator* a = current()->_allocator;
  char* copy = (char*)VN_ALLOC(a, (u64)length + 1, 8);
  if (length > 0) memcpy(copy, held, (size_t)length);
  copy[length] = 0;
  d->attrs_dirty = 1;
  build(d, copy, length);
  a->deallocate(copy);
}

// The bytes markup would parse: the ones last given, else the shown text (which is them).
void rebuild_source(TextData* d) {
  if (d->enable_markup && d->markup_source.count > 0)
    rebuild_from(d, d->markup_source.items, (i32)d->markup_source.count);
  else
    rebuild_from(d, d->text, d->byte_length);
}

}  // namespace

void set_text_buffer(Text text, const char* bytes, i32 length) {
  TextData* d = data(text);
  if (!d) return;
  const u32 version = d->content_version;
  build(d, bytes, length);
  // Without markup the shown text is what was given; the same bytes again keep what is held.
  if (!d->enable_markup) vn::array::clear(d->markup_source);
  if (!d->enable_markup || d->content_version == version) return;
  // Kept only when the shown text differs from what was given.
  const bool same = !bytes || length <= 0 || (d->byte_length == length && memcmp(d->text, bytes, (size_t)length) == 0);
  vn::array::clear(d->markup_source);
  if (!same) vn::array::append(d->markup_source, bytes, (u64)length);
}

void apply_run_sources(Text text) {
  TextData* d = data(text);
  if (d && d->attrs_dirty && d->text) rebuild_source(d);
}

void set_keep_layout(Text t, bool on) {
  TextData* d = data(t);
  if (!d || (d->keep_layout != 0) == on) return;
  d->keep_layout = on ? 1 : 0;
  d->kept_valid = 0;
  d->edit_state = 2;
  if (on) {
    // The next commit lays out whole and keeps that layout.
    d->layout_dirty = 1;
    split_paragraphs(d->codepoints.items, (i32)d->codepoints.count, d->paragraphs);
    return;
  }
  vn::array::set_capacity(d->paragraphs, 0);
  vn::array::set_capacity(d->paragraph_edits, 0);
  vn::array::set_capacity(d->kept_paragraphs, 0);
  vn::array::set_capacity(d->kept_lines, 0);
  vn::array::set_capacity(d->kept_raw, 0);
  vn::array::set_capacity(d->kept_quads, 0);
  vn::array::set_capacity(d->kept_placement, 0);
  vn::array::set_capacity(d->spare_raw, 0);
  vn::array::set_capacity(d->spare_quads, 0);
  for (vn::Array<f32>& s : d->kept_streams) vn::array::set_capacity(s, 0);
  for (vn::Array<f32>& s : d->spare_streams) vn::array::set_capacity(s, 0);
  d->kept_capacity = 0;
}

const char* get_text_buffer(Text text, i32* length) {
  TextData* d = data(text);
  if (length) *length = d ? d->byte_length : 0;
  return d ? d->text : nullptr;
}

void set_enable_markup(Text text, bool on) {
  TextData* d = data(text);
  if (!d || (d->enable_markup != 0) == on) return;
  d->enable_markup = on ? 1 : 0;
  if (!d->text) return;
  // Off keeps the shown text without its spans; on parses the bytes last given again.
  rebuild_source(d);
  commit(text);
}

bool get_enable_markup(Text text) {
  TextData* d = data(text);
  return d && d->enable_markup != 0;
}

#define VORN_TEXT_PROPERTY(Name, Type, field, zero)  \
  void set_##Name(Text text, Type value) {            \
    if (TextData* d = data(text)) d->field = value;   \
  }                                                   \
  Type get_##Name(Text text) {                        \
    TextData* d = data(text);                         \
    return d ? d->field : zero;                       \
  }
VORN_TEXT_PROPERTY(size, f64, size, 0.0)
VORN_TEXT_PROPERTY(font, Font, font, 0u)
VORN_TEXT_PROPERTY(style, TextStyleHandle, style, 0u)
VORN_TEXT_PROPERTY(palette, ID32, palette, 0u)
VORN_TEXT_PROPERTY(align_horizontal, TextAlign, align_h, TextAlign::left)
VORN_TEXT_PROPERTY(align_vertical, TextAlign, align_v, TextAlign::left)
VORN_TEXT_PROPERTY(wrap, ID32, wrap, 0u)
VORN_TEXT_PROPERTY(fit, ID32, fit, 0u)
VORN_TEXT_PROPERTY(interact, ID32, interact, 0u)
#undef VORN_TEXT_PROPERTY

void set_color(Text text, const glm::vec4& color) {
  if (TextData* d = data(text)) d->color = color;
}
glm::vec4 get_color(Text text) {
  TextData* d = data(text);
  return d ? d->color : glm::vec4(0, 0, 0, 0);
}
void set_bounds(Text text, const glm::vec4& bounds) {
  if (TextData* d = data(text)) d->bounds = bounds;
}
glm::vec4 get_bounds(Text text) {
  TextData* d = data(text);
  return d ? d->bounds : glm::vec4(0, 0, 0, 0);
}

void set_style_blocks(Text text, blocks::BlockStruct block0, blocks::BlockInstance instance0, blocks::BlockStruct block1,
                      blocks::BlockInstance instance1) {
  TextData* d = data(text);
  if (!d) return;
  d->style_blocks[0] = block0;
  d->style_instances[0] = instance0;
  d->style_blocks[1] = block1;
  d->style_instances[1] = instance1;
}

void set_align(Text text, TextAlign horizontal, TextAlign vertical) {
  TextData* d = data(text);
  if (!d) return;
  d->align_h = horizontal;
  d->align_v = vertical;
}

void set_visible_lines(Text text, i32 first, i32 count) {
  TextData* d = data(text);
  if (!d) return;
  d->visible_first_line = first;
  d->visible_line_count = count;
}

void set_material(Text text, Material material) {
  TextData* d = data(text);
  if (!d) return;
  d->material = material;
  if (d->geometry) geometry_set_material(d->geometry, material, false);
}

Material get_material(Text text) {
  TextData* d = data(text);
  return d ? d->material : 0;
}

void set_own_material(Text text, bool on) {
  TextData* d = data(text);
  if (!d || !on || d->own_material || !d->geometry) return;
  geometry_set_material(d->geometry, d->material, true);
  d->material = geometry::get_material(d->geometry);
  d->own_material = 1;
}

bool get_own_material(Text text) {
  TextData* d = data(text);
  return d && d->own_material;
}

void set_max_visible(Text text, i32 count) {
  if (TextData* d = data(text)) write_max_visible(d, count);
}

void write_max_visible(TextData* d, i32 count) {
  d->max_visible = count;
  if (material::valid(d->material)) material::set_input_typed<i32>(d->material, text_names::kMaxVisible, &count);
}

i32 get_max_visible(Text text) {
  TextData* d = data(text);
  return d ? d->max_visible : 0;
}

void set_max_visible_rate(Text text, f32 rate) {
  TextData* d = data(text);
  if (!d) return;
  d->reveal_rate = rate;
  // A span reveal replays from its first span; a plain one starts with nothing shown.
  if (d->reveal_spans.count > 0) {
    d->reveal_pos = (f32)d->reveal_spans.items[0].start;
    return;
  }
  d->reveal_pos = 0;
  if (rate > 0) write_max_visible(d, 0);
}

f32 get_max_visible_rate(Text text) {
  TextData* d = data(text);
  return d ? d->reveal_rate : 0;
}

Geometry get_geometry(Text text) {
  TextData* d = data(text);
  return d ? d->geometry : 0;
}

glm::vec2 get_fit_scale(Text text) {
  TextData* d = data(text);
  return d ? d->fit_scale : glm::vec2(0, 0);
}

void set_render_set(Text text, RenderSet set) {
  TextData* d = data(text);
  if (!d) return;
  if (d->set && d->geometry) set_remove(d->set, d->geometry);
  if (set && d->geometry) set_add(set, d->geometry);
  d->set = set;
}

void set_world(Text text, const float4x4& world) {
  TextData* d = data(text);
  if (d && d->geometry) geometry::set_world(d->geometry, world);
}

void set_pos(Text text, const glm::vec3& pos) {
  float4x4 m{};
  for (i32 i = 0; i < 4; ++i) m.m[i][i] = 1;
  m.m[3][0] = pos.x;
  m.m[3][1] = pos.y;
  m.m[3][2] = pos.z;
  set_world(text, m);
}

void mark_external(Text text) {
  if (TextData* d = data(text)) d->external = 1;
}

bool is_external(Text text) {
  TextData* d = data(text);
  return d && d->external;
}

void set_outline(Text text, bool enabled, f32 radius, f32 softness, const glm::vec4& color, const glm::vec2& offset) {
  if (TextData* d = data(text)) store_effect(d, d->outline, enabled, radius, softness, color, offset);
}

void set_shadow(Text text, bool enabled, f32 radius, f32 softness, const glm::vec4& color, const glm::vec2& offset) {
  if (TextData* d = data(text)) store_effect(d, d->shadow, enabled, radius, softness, color, offset);
}

void set_attr_handle(Text text, i32 start, i32 length, ID32 name, u32 value) {
  TextAttr a;
  a.handle = value;
  push_explicit(text, start, length, name, TextAttrType::handle, a);
}
void set_attr_handle64(Text text, i32 start, i32 length, ID32 name, u64 value) {
  TextAttr a;
  a.handle64 = value;
  push_explicit(text, start, length, name, TextAttrType::handle64, a);
}
void set_attr_float(Text text, i32 start, i32 length, ID32 name, f64 value) {
  TextAttr a;
  a.number = value;
  push_explicit(text, start, length, name, TextAttrType::number, a);
}
void set_attr_float4(Text text, i32 start, i32 length, ID32 name, const glm::vec4& value) {
  TextAttr a;
  a.float4 = value;
  push_explicit(text, start, length, name, TextAttrType::float4, a);
}
void set_attr_float2(Text text, i32 start, i32 length, ID32 name, const glm::vec2& value) {
  TextAttr a;
  a.float2 = value;
  push_explicit(text, start, length, name, TextAttrType::float2, a);
}
void set_attr_string(Text text, i32 start, i32 length, ID32 name, ID32 value) {
  TextAttr a;
  a.string = value;
  push_explicit(text, start, length, name, TextAttrType::string, a);
}

void attr_clear(Text text) {
  TextData* d = data(text);
  if (!d) return;
  if (d->explicit_attrs.count > 0) d->attrs_dirty = 1;
  vn::array::clear(d->explicit_attrs);
}

}  // namespace text

namespace internal {

void texts_free(Renderer* r) {
  while (parray<TextData*>::size(r->_texts) > 0) text::destroy(r->_texts.handle_at(1));
  for (TextStyle* s : r->_text_styles) VN_DELETE(r->_allocator, s);
  while (parray<TextStyle*>::size(r->_text_styles) > 0)
    parray<TextStyle*>::remove(r->_text_styles, r->_text_styles.handle_at(1), nullptr);
  for (auto& e : r->_text_effects) VN_DELETE(r->_allocator, e.value);
  vn::hash::clear(r->_text_effects);
  vn::hash::clear(r->_text_effect_defs);
}

}  // namespace internal

}  // namespace vorn::render
