// The plugin tables "render_text" (text objects: content, style, placement, layout queries,
// rows and hover) and "render_text_style". Entries forward to the text objects of the render
// core, whose dead-handle answers (0, false, empty bounds) pass through. Texts a plugin hands
// in are read up to their terminator or the given length, whichever comes first.

#include <algorithm>
#include <cstring>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/render/vorn.render.text.h"

namespace vorn::plugin {

namespace {

namespace rd = vorn::render;
namespace tx = vorn::render::text;

static_assert(core::id32("render_text") == VN_RENDER_TEXT_ID && core::id32("render_text_style") == VN_RENDER_TEXT_STYLE_ID);

// Alignment values outside left .. bottom fall back (horizontal left, vertical bottom).
rd::TextAlign align_in(int value, rd::TextAlign otherwise) {
  return value >= 0 && value <= (int)rd::TextAlign::bottom ? (rd::TextAlign)value : otherwise;
}

// A run [start, end) as the engine's (start, length); a negative end runs to the text's end.
i32 run_length(int start, int end) { return end < 0 ? -1 : (i32)std::max<i64>((i64)end - start, 0); }

void set_text_buffer(vnHandle32 text, const char* bytes, int length) {
  if (!bytes) return tx::set_text_buffer(text, "", 0);
  const size_t n = length < 0 ? strlen(bytes) : strnlen(bytes, (size_t)length);
  tx::set_text_buffer(text, bytes, (i32)n);
}

bool get_row(vnHandle32 text, int row, int* first, int* count, vnFloat4* bounds) {
  i32 f = first ? *first : 0, c = count ? *count : 0;
  glm::vec4 b = bounds ? v4(*bounds) : glm::vec4(0);
  const bool ok = tx::get_row(text, row, f, c, b);
  if (first) *first = f;
  if (count) *count = c;
  if (bounds) *bounds = f4(b);
  return ok;
}

// Rows between two offsets from the top of the text, `flags` rows of margin either side.
bool get_rows_in(vnHandle32 text, double top, double bottom, int flags, int* first, int* count) {
  i32 f = first ? *first : 0, c = count ? *count : 0;
  const bool ok = tx::get_visible_range(text, (f32)top, (f32)(bottom - top), flags, f, c);
  if (first) *first = f;
  if (count) *count = c;
  return ok;
}

const char* get_text(vnHandle32 text, int* length) {
  i32 n = length ? *length : 0;
  const char* bytes = tx::get_text_buffer(text, &n);
  if (length) *length = n;
  return bytes;
}

}  // namespace

const vnRenderTextTable* render_text_table(u32 version) {
  static const vnRenderTextTable table = {
      [](vnHandle32 material, double size, vnHandle32 font, vnFloat4 color, vnHandle32 set) -> vnHandle32 {
        return tx::create(material, size, font, v4(color), set);
      },
      [](vnHandle32 text) { tx::destroy(text); },
      [](vnHandle32 text) { return tx::valid(text); },
      [](vnHandle32 text, double size) { tx::set_size(text, size); },
      [](vnHandle32 text) { return tx::get_size(text); },
      [](vnHandle32 text, vnHandle32 material) { tx::set_material(text, material); },
      [](vnHandle32 text) -> vnHandle32 { return tx::get_material(text); },
      [](vnHandle32 text, bool own) { tx::set_own_material(text, own); },
      [](vnHandle32 text) { return tx::get_own_material(text); },
      [](vnHandle32 text, vnHandle32 font) { tx::set_font(text, font); },
      [](vnHandle32 text) -> vnHandle32 { return tx::get_font(text); },
      [](vnHandle32 text, vnID32 mode) { tx::set_wrap(text, mode); },
      [](vnHandle32 text) -> vnID32 { return tx::get_wrap(text); },
      [](vnHandle32 text, vnFloat4 color) { tx::set_color(text, v4(color)); },
      [](vnHandle32 text) { return f4(tx::get_color(text)); },
      [](vnHandle32 text, bool enable) { tx::set_enable_markup(text, enable); },
      [](vnHandle32 text) { return tx::get_enable_markup(text); },
      [](vnHandle32 text, int count) { tx::set_max_visible(text, count); },
      [](vnHandle32 text, int first, int count) { tx::set_visible_lines(text, first, count); },
      [](vnHandle32 text) -> int { return tx::get_max_visible(text); },
      [](vnHandle32 text, float rate) { tx::set_max_visible_rate(text, rate); },
      [](vnHandle32 text) { return tx::get_max_visible_rate(text); },
      [](vnHandle32 text, uint32_t value) { tx::set_interact(text, value); },
      [](vnHandle32 text) -> uint32_t { return tx::get_interact(text); },
      [](vnHandle32 text, uint32_t style) { tx::set_style(text, style); },
      [](vnHandle32 text) -> uint32_t { return tx::get_style(text); },
      set_text_buffer,
      [](vnHandle32 text, vnHandle32 set) { tx::set_render_set(text, set); },
      [](vnHandle32 text) { tx::mark_dirty(text); },
      [](vnHandle32 text) { return tx::is_dirty(text); },
      [](vnHandle32 text) { tx::attr_clear(text); },
      [](vnHandle32 text, bool enabled, double radius, double softness, vnFloat4 color, vnFloat2 offset) {
        tx::set_outline(text, enabled, (f32)radius, (f32)softness, v4(color), v2(offset));
      },
      [](vnHandle32 text, bool enabled, double radius, double softness, vnFloat4 color, vnFloat2 offset) {
        tx::set_shadow(text, enabled, (f32)radius, (f32)softness, v4(color), v2(offset));
      },
      [](vnHandle32 text, int start, int end, vnID32 name, vnID32 value) {
        tx::set_attr_string(text, start, run_length(start, end), name, value);
      },
      [](vnHandle32 text, int start, int end, vnID32 name, uint64_t value) {
        tx::set_attr_handle64(text, start, run_length(start, end), name, value);
      },
      [](vnHandle32 text, int start, int end, vnID32 name, float value) {
        tx::set_attr_float(text, start, run_length(start, end), name, value);
      },
      [](vnHandle32 text, int start, int end, vnID32 name, vnFloat4 value) {
        tx::set_attr_float4(text, start, run_length(start, end), name, v4(value));
      },
      [](vnHandle32 text, int start, int end, vnID32 name, vnFloat2 value) {
        tx::set_attr_float2(text, start, run_length(start, end), name, v2(value));
      },
      [](vnHandle32 text, int start, int end, vnID32 name, int value) {
        tx::set_attr_handle(text, start, run_length(start, end), name, (u32)value);
      },
      [](vnHandle32 text, vnFloat4x4 world) { tx::set_world(text, same_bytes<rd::float4x4>(world)); },
      [](vnHandle32 text, vnFloat3 pos) { tx::set_pos(text, v3(pos)); },
      [](vnHandle32 text, int horizontal, int vertical) {
        tx::set_align(text, align_in(horizontal, rd::TextAlign::left), align_in(vertical, rd::TextAlign::bottom));
      },
      [](vnHandle32 text, int horizontal) { tx::set_align_horizontal(text, align_in(horizontal, rd::TextAlign::left)); },
      [](vnHandle32 text) { return (int)tx::get_align_horizontal(text); },
      [](vnHandle32 text, int vertical) { tx::set_align_vertical(text, align_in(vertical, rd::TextAlign::bottom)); },
      [](vnHandle32 text) { return (int)tx::get_align_vertical(text); },
      [](vnHandle32 text, vnFloat4 bounds) { tx::set_bounds(text, v4(bounds)); },
      [](vnHandle32 text) { return f4(tx::get_bounds(text)); },
      [](vnHandle32 text) { tx::commit(text); },
      [](vnHandle32 text) -> vnHandle32 { return tx::get_geometry(text); },
      // [first, last]; a negative last runs to the end, a last before first is empty.
      [](vnHandle32 text, int first, int last) {
        const i32 count = last < 0 ? -1 : (i32)std::max<i64>((i64)last - first + 1, 0);
        return f4(tx::get_extents(text, first, count));
      },
      [](vnHandle32 text, int index) { return f4(tx::get_character_bounds(text, index)); },
      [](vnHandle32 text, int index, vnID32 name) -> vnID32 { return tx::get_attr_string(text, index, name); },
      [](vnHandle32 text, vnFloat2 point) -> int { return tx::character_at(text, v2(point)); },
      [](vnHandle32 text, vnFloat2 point) -> int { return tx::character_at(text, v2(point)); },
      [](vnHandle32 text, vnFloat2 point) { return f2(tx::world_to_local(text, v2(point))); },
      [](vnHandle32 text, vnFloat2 point) -> int { return tx::set_hover_point(text, v2(point)); },
      [](vnHandle32 text, int cluster) { tx::set_hover_cluster(text, cluster); },
      [](vnHandle32 text) -> int { return tx::get_hover_cluster(text); },
      [](vnHandle32 text) { return tx::get_hover_active(text); },
      [](vnHandle32 text) -> int { return tx::get_character_count(text); },
      [](vnHandle32 text) -> int { return tx::get_character_count(text); },
      [](vnHandle32 text) -> int { return tx::get_row_count(text); },
      [](vnHandle32 text) { return tx::get_line_pitch(text); },
      [](vnHandle32 text) -> int { return tx::get_visible_line_start(text); },
      [](vnHandle32 text) -> int { return tx::get_visible_line_count(text); },
      get_row,
      [](vnHandle32 text, uint32_t character) -> int {
        return character > (uint32_t)INT32_MAX ? -1 : tx::get_row_of(text, (i32)character);
      },
      get_rows_in,
      [](vnHandle32 text, int row) -> double { return tx::get_line_offset(text, row); },
      get_text,
      [](vnHandle32 text, vnFloat2 point) { return tx::contains_point(text, v2(point)); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRenderTextStyleTable* render_text_style_table(u32 version) {
  static const vnRenderTextStyleTable table = {
      [](vnHandle32 style) { return tx::style_valid(style); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
