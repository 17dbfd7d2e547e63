// Texts and images (plain, rounded and sliced) of a draw context. An image is a geometry of its own over the image page; a
// text is a render text object. Both enter the depth ordering of commit as items and are
// pooled across frames.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/geometry/vorn.geometry.slice.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::draw {

using namespace internal;

namespace {

constexpr glm::vec4 kImageCustom{0.0f, 0.0f, 0.0f, 0.0f};

std::atomic<u64> g_text_thread{0};
std::atomic<bool> g_off_thread_warned{false};

u64 this_thread_id() {
  const u64 id = (u64)std::hash<std::thread::id>{}(std::this_thread::get_id());
  return id ? id : 1;
}

// True on the thread that drew the first text. Another thread is refused, with one warning.
bool text_thread_ok() {
  const u64 now = this_thread_id();
  u64 main = 0;
  if (g_text_thread.compare_exchange_strong(main, now)) {
    spdlog::info("vorn / draw::text / main thread = {}\n", now);
    return true;
  }
  if (main == now) return true;
  if (!g_off_thread_warned.exchange(true))
    spdlog::warn("vorn / draw::text / OFF-THREAD call (main={} now={})\n", main, now);
  return false;
}

// The image geometry and item for the image vertices written since vertex `first`.
void finish_image(ContextData& c, u64 first, f32 depth, Material material) {
  const u64 now = c.image_streams[0].count / 4;
  if (now <= first) return;
  Geometry g = 0;
  if (c.image_pool.count) {
    g = vn::array::pop(c.image_pool);
    render::geometry_set_material(g, material, false);
  } else {
    g = render::geometry::create(render::PrimitiveType::triangles, material, 0);
    render::geometry::set_flags(g, 1);
  }
  render::geometry::set_world(g, to_render(glm::translate(c.world, glm::vec3(0.0f, 0.0f, depth))));
  vn::array::push(c.images, g);
  vn::array::push(c.image_ranges, ImageRange{(u32)first, (u32)(now - first)});
  vn::array::push(c.items, DrawItem{kItemImage, (u32)(c.images.count - 1), depth, c.sequence++, depth,
                                    glm::vec2(0.0f), 1.0f, c.world});
}

void apply_text_style(u32 t, const TextStyle& s) {
  render::text::set_font(t, s.font);
  render::text::set_size(t, s.size);
  render::text::set_color(t, s.color);
  render::text::set_interact(t, s.interact);
  render::text::set_style(t, s.style);
  render::text::set_max_visible(t, s.max_visible);
  render::text::set_wrap(t, s.wrap);
}

}  // namespace

u32 text_styled(Context ctx, glm::vec4 rect, f32 depth, const char* string, const TextStyle& style, u32 existing,
                i64 length) {
  ContextData* c = context_of(ctx);
  if (!c) return 0;
  profiler::push("draw text");
  struct Pop {
    ~Pop() { profiler::pop(); }
  } pop;
  // The text and material tables belong to the drawing thread.
  if (!text_thread_ok()) return 0;
  const f32 scale = style.scale > 0.0f ? style.scale : 1.0f;
  u32 t = 0;
  DrawItemKind kind = kItemText;
  if (existing) {
    if (!render::text::valid(existing)) {
      spdlog::error("vorn / draw::text / text {:#x} is not live, drawing nothing\n", existing);
      return 0;
    }
    t = existing;
    render::text::mark_external(t);
    apply_text_style(t, style);
    render::text::set_render_set(t, 0);
    vn::array::push(c->external_texts, t);
    kind = kItemExternalText;
  } else {
    if (c->text_pool.count) {
      t = vn::array::pop(c->text_pool).text;
      render::text::attr_clear(t);
      apply_text_style(t, style);
      render::text::set_render_set(t, 0);
    } else {
      Material m = 0;
      render::material_clone(m, c->font_material);
      t = render::text::create(m, style.size, style.font, style.color, 0);
      if (!t) {
        if (render::material::valid(m)) render::material::destroy(m);
        return 0;
      }
      apply_text_style(t, style);
    }
    vn::array::push(c->texts, t);
  }
  const vn::Array<u32>& list = kind == kItemText ? c->texts : c->external_texts;
  vn::array::push(c->items, DrawItem{(u32)kind, (u32)(list.count - 1), depth, c->sequence++, depth,
                                     glm::vec2(rect.x, rect.y), scale, c->world});
  // A caller's own text keeps the effects it was given; one of the pool takes exactly the
  // style's, so none is left from the text drawn with it before.
  const render::TextStyleEffect off{};
  if (style.outline == 1)
    render::text::set_outline(t, true, style.outline_radius, style.outline_softness, style.outline_color,
                              glm::vec2(style.outline_extra[0], style.outline_extra[1]));
  else if (kind == kItemText)
    render::text::set_outline(t, false, off.radius, off.softness, off.color.color, off.offset);
  if (style.shadow == 1)
    render::text::set_shadow(t, true, style.shadow_radius, style.shadow_softness, style.shadow_color,
                             style.shadow_offset);
  else if (kind == kItemText)
    render::text::set_shadow(t, false, off.radius, off.softness, off.color.color, off.offset);
  render::text::set_palette(t, style.palette);
  render::text::set_style_blocks(t, style.style_block[0], style.style_block[1], style.style_block[2],
                                 style.style_block[3]);
  render::text::set_enable_markup(t, style.markup != 0);
  const i32 bytes = !string ? 0 : length >= 0 ? (i32)std::min<i64>(length, INT32_MAX) : (i32)strnlen(string, INT32_MAX);
  render::text::set_text_buffer(t, string ? string : "", bytes);
  render::text::set_bounds(t, glm::vec4(0.0f, 0.0f, rect.z / scale, rect.w / scale));
  render::text::set_align(t, (render::TextAlign)style.align, (render::TextAlign)style.align_vertical);
  render::text::commit(t);
  glm::mat4 world = glm::translate(c->world, glm::vec3(rect.x, rect.y, depth));
  if (scale != 1.0f) world = glm::scale(world, glm::vec3(scale, scale, 1.0f));
  render::text::set_world(t, to_render(world));
  return t;
}

u32 text(Context ctx, glm::vec4 rect, f32 depth, const char* string, f32 size, u32 font, glm::vec4 color, u32 align,
         u32 align_vertical, u32 wrap, i32 max_visible, u32 interact, u32 style, u32 existing, bool markup,
         i64 length) {
  TextStyle s;
  s.font = font;
  s.size = size;
  s.color = color;
  s.align = align;
  s.align_vertical = align_vertical;
  s.wrap = wrap;
  s.max_visible = max_visible;
  s.interact = interact;
  s.style = style;
  s.markup = markup ? 1 : 0;
  s.mode = core::id32("none");
  return text_styled(ctx, rect, depth, string, s, existing, length);
}

void image(Context ctx, f32 x, f32 y, f32 depth, f32 width, f32 height, f32 angle, glm::vec4 color, glm::vec4 uv,
           Material material, void* user, VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  const u64 at = c->image_streams[0].count, first = at / 4;
  geometry::rect_vertices(x, y, 0.0f, 1.0f, angle, width, height, c->image_streams[0]);
  geometry::quad_colors(color, c->image_streams[1]);
  geometry::quad_uvs(uv, c->image_streams[2]);
  push_custom(c->image_streams[3], c->image_streams[0].items + at, 6, depth, true, user, callback, kImageCustom);
  finish_image(*c, first, depth, material);
}

void image_detailed(Context ctx, f32 x, f32 y, f32 depth, f32 width, f32 height, f32 angle, glm::vec4 radii,
                    glm::vec4 segments, glm::vec4 color, glm::vec4 uv, Material material, void* user,
                    VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  if (width == 0.0f || height == 0.0f || radii == glm::vec4(0.0f)) {
    image(ctx, x, y, depth, width, height, angle, color, uv, material, user, callback);
    return;
  }
  vn::Array<glm::vec3> outline(module_allocator());
  rounded_rect_outline(x, y, 0.0f, width, height, 0.0f, radii, segments, outline);
  if (outline.count < 2) return;
  const u64 first = c->image_streams[0].count / 4;
  const f32 cx = x + width * 0.5f, cy = y + height * 0.5f;
  auto vertex = [&](f32 px, f32 py) {
    const glm::vec2 p = angle != 0.0f ? turn(px, py, cx, cy, angle) : glm::vec2(px, py);
    const f32 pos[4] = {p.x, p.y, 0.0f, 1.0f};
    vn::array::append(c->image_streams[0], pos, 4);
    const f32 t[4] = {uv.x + (px - x) / width * (uv.z - uv.x), uv.w + (py - y) / height * (uv.y - uv.w), 0.0f, 0.0f};
    vn::array::append(c->image_streams[2], t, 4);
    vn::array::append(c->image_streams[1], &color.x, 4);
    glm::vec4 custom = kImageCustom;
    if (callback) callback(custom, user, p.x, p.y, depth);
    vn::array::append(c->image_streams[3], &custom.x, 4);
  };
  for (u64 i = 0; i + 1 < outline.count; ++i) {
    vertex(cx, cy);
    vertex(outline[i + 1].x, outline[i + 1].y);
    vertex(outline[i].x, outline[i].y);
  }
  finish_image(*c, first, depth, material);
}

void image_sliced(Context ctx, f32 x, f32 y, f32 depth, f32 width, f32 height, glm::vec4 color, glm::vec4 uv,
                  Material material, ID32 slice, glm::vec2 factors, void* user, VertexCallback callback) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  vn::Allocator* a = module_allocator();
  vn::Array<geometry::SliceSegment> columns(a), rows(a);
  f32 scale = 1.0f;
  if (!geometry::slice_asset(slice, columns, rows, &scale)) return;
  // The grid is laid out top-down from the rectangle's top edge, the uv window from v_top.
  vn::Array<geometry::SliceQuad> cells(a);
  geometry::grid_slice(glm::vec4(x, 0.0f, width, height), glm::vec4(uv.x, uv.y, uv.z - uv.x, uv.w - uv.y),
                       columns.items, (i32)columns.count, rows.items, (i32)rows.count, factors, scale, 0.0f, cells);
  const u64 at = c->image_streams[0].count, first = at / 4;
  const f32 top = y + height;
  for (const geometry::SliceQuad& q : cells) {
    geometry::rect_vertices(q.dest.x, top - (q.dest.y + q.dest.w), 0.0f, 1.0f, 0.0f, q.dest.z, q.dest.w,
                            c->image_streams[0]);
    geometry::quad_colors(color, c->image_streams[1]);
    geometry::quad_uvs(glm::vec4(q.uv.x, q.uv.y, q.uv.x + q.uv.z, q.uv.y + q.uv.w), c->image_streams[2]);
  }
  const u64 written = c->image_streams[0].count / 4 - first;
  if (written == 0) return;
  push_custom(c->image_streams[3], c->image_streams[0].items + at, written, depth, true, user, callback, kImageCustom);
  finish_image(*c, first, depth, material);
}

}  // namespace vorn::draw
