// UI drawing primitives and the clip-mask atlas: primitives that turn canvas coordinates (y
// down) into draw coordinates (y up), fade by the opacity chain and tag every vertex with the
// control's clip region; images through pooled UI solid materials and texts with their clip
// streams; the mask atlas (four channels a page, up to eight pages) that hands out regions, the
// mask table rows, the page passes and the mask commit; the control walk that narrows clip
// rectangles, culls and asks for regions, the drag ghost, and the render, commit and reset of a
// world's contexts.

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/blocks/vorn.blocks.generation.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

struct VertexData {
  f32 region;
  glm::vec2 size;
};

// The extra vertex value: (clip region, x / canvas width, y / canvas height, 0).
void ui_vertex(glm::vec4& out, void* user, f32 x, f32 y, f32) {
  const VertexData& v = *(const VertexData*)user;
  out = glm::vec4(v.region, v.size.x > 0.0f ? x / v.size.x : 0.0f, v.size.y > 0.0f ? y / v.size.y : 0.0f, 0.0f);
}

struct Target {
  UIData* ui = nullptr;
  ControlData* c = nullptr;
  draw::Context ctx = 0;
  VertexData vertex{};
  explicit operator bool() const { return ctx != 0; }
};

Target target_of(UIData* ui, ControlData* c) {
  Target t;
  t.c = c;
  t.ui = ui;
  if (!t.c || t.c->dead || !t.ui || !t.ui->render) return {};
  t.ctx = t.ui->render->draw_target;
  t.vertex = VertexData{(f32)t.c->clip_mask, t.ui->size};
  return t;
}

Target target_of(Control control) {
  ControlData* c = control_record(control);
  return target_of(c ? control_context(control) : nullptr, c);
}

f32 chain_opacity(const ControlData* d) {
  f32 a = 1.0f;
  u32 guard = 0;
  for (; d && !d->dead && guard <= layout::kMaxDepth; d = control_record(d->parent), ++guard) a *= d->opacity;
  return a;
}

glm::vec4 faded(const Target& t, glm::vec4 color) {
  color.a *= chain_opacity(t.c) * t.ui->opacity;
  return color;
}

draw::PathStyle faded(const Target& t, const draw::PathStyle& style) {
  draw::PathStyle s = style;
  s.color = faded(t, style.color);
  return s;
}

f32 flip_rect(const Target& t, f32 y, f32 h) { return t.ui->size.y - y - h; }
f32 flip_point(const Target& t, f32 y) { return t.ui->size.y - y; }

void destroy_image(u32 image) {
  if (image && render::current()) render::image::destroy(image);
}

void release_mask_passes(UIRender& r) {
  for (const MaskPass& p : r.pages) {
    if (p.draw && draw::initialized() && draw::valid(p.draw)) draw::destroy(p.draw);
    if (render::current()) {
      if (p.path) render::destroy_path(p.path);
      if (p.set) render::destroy_set(p.set);
    }
  }
  vn::array::clear(r.pages);
}

void release_materials(UIRender& r) {
  for (vn::Array<u32>* list : {&r.materials_in_use, &r.materials_free}) {
    if (render::current())
      for (u32 m : *list)
        if (m) render::material::destroy(m);
    vn::array::clear(*list);
  }
}

}  // namespace

// --- render state ----------------------------------------------------------------------------

UIRender& render_state(UIData& ui) {
  if (!ui.render) {
    ui.render = VN_NEW_TAG(ui.allocator, "ui_render_create_masks", UIRender, ui.allocator);
    ui.render->clip_rect = glm::vec4(0.0f, 0.0f, ui.size.x, ui.size.y);
    mask_size_pages(ui);
    render_prepare(ui);
    mask_create_pages(ui, false);
  }
  return *ui.render;
}

void release_render(UIData& ui) {
  if (!ui.render) return;
  render_resources_release(ui);
  UIClipMask& m = ui.render->mask;
  destroy_image(m.pages_image);
  destroy_image(m.table_image);
  if (m.resource && render::current()) render::undefine_resource(m.resource);
  release_mask_passes(*ui.render);
  VN_DELETE(ui.allocator, ui.render);
  ui.render = nullptr;
}

f32 effective_opacity(Control c) { return chain_opacity(control_record(c)); }

// --- primitives ------------------------------------------------------------------------------

void draw_quad(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color) {
  Target t = target_of(&ui, &c);
  if (!t) return;
  draw::quad(t.ctx, x, flip_rect(t, y, h), z, w, h, angle, faded(t, color), &t.vertex, ui_vertex);
}

void draw_quad_detailed(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii,
                        glm::vec4 smoothness, glm::vec4 color) {
  Target t = target_of(&ui, &c);
  if (!t) return;
  draw::quad_detailed(t.ctx, x, flip_rect(t, y, h), z, w, h, angle, radii, smoothness, faded(t, color), &t.vertex, ui_vertex);
}

void draw_rect(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const draw::PathStyle& style) {
  Target t = target_of(&ui, &c);
  if (!t) return;
  draw::rect(t.ctx, x, flip_rect(t, y, h), z, w, h, angle, faded(t, style), &t.vertex, ui_vertex);
}

void draw_rect_detailed(UIData& ui, ControlData& c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii,
                        glm::vec4 smoothness, const draw::PathStyle& style) {
  Target t = target_of(&ui, &c);
  if (!t) return;
  draw::rect_detailed(t.ctx, x, flip_rect(t, y, h), z, w, h, angle, radii, smoothness, faded(t, style), &t.vertex,
                      ui_vertex);
}

void draw_quad(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color) {
  ControlData* d = control_record(c);
  UIData* ui = d ? control_context(c) : nullptr;
  if (ui) draw_quad(*ui, *d, x, y, z, w, h, angle, color);
}

void draw_quad_detailed(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii, glm::vec4 smoothness,
                        glm::vec4 color) {
  ControlData* d = control_record(c);
  UIData* ui = d ? control_context(c) : nullptr;
  if (ui) draw_quad_detailed(*ui, *d, x, y, z, w, h, angle, radii, smoothness, color);
}

void draw_rect(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const draw::PathStyle& style) {
  ControlData* d = control_record(c);
  UIData* ui = d ? control_context(c) : nullptr;
  if (ui) draw_rect(*ui, *d, x, y, z, w, h, angle, style);
}

void draw_rect_detailed(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii, glm::vec4 smoothness,
                        const draw::PathStyle& style) {
  ControlData* d = control_record(c);
  UIData* ui = d ? control_context(c) : nullptr;
  if (ui) draw_rect_detailed(*ui, *d, x, y, z, w, h, angle, radii, smoothness, style);
}

void draw_circle(Control c, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 segments, glm::vec4 color) {
  Target t = target_of(c);
  if (!t) return;
  draw::circle(t.ctx, glm::vec3(centre.x, flip_point(t, centre.y), centre.z), radii, start, end, segments, faded(t, color),
               &t.vertex, ui_vertex);
}

void draw_ring(Control c, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 segments, const draw::PathStyle& style) {
  Target t = target_of(c);
  if (!t) return;
  draw::ring(t.ctx, glm::vec3(centre.x, flip_point(t, centre.y), centre.z), radii, start, end, segments, faded(t, style),
             &t.vertex, ui_vertex);
}

void draw_line(Control c, f32 x1, f32 y1, f32 x2, f32 y2, f32 z, const draw::PathStyle& style) {
  Target t = target_of(c);
  if (!t) return;
  draw::line(t.ctx, glm::vec3(x1, flip_point(t, y1), z), glm::vec3(x2, flip_point(t, y2), z), faded(t, style), &t.vertex,
             ui_vertex);
}

void draw_path(Control c, const vn::Array<glm::vec3>& points, const draw::PathStyle& style, bool closed) {
  Target t = target_of(c);
  if (!t) return;
  vn::Array<glm::vec3> flipped(t.ui->allocator);
  vn::array::set_capacity(flipped, points.count);
  for (const glm::vec3& p : points) vn::array::push(flipped, glm::vec3(p.x, flip_point(t, p.y), p.z));
  draw::path(t.ctx, flipped, faded(t, style), closed, &t.vertex, ui_vertex);
}

void draw_image_material(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color, glm::vec4 uv,
                         u32 material) {
  Target t = target_of(c);
  if (!t || !material) return;
  draw::image(t.ctx, x, flip_rect(t, y, h), z, w, h, angle, faded(t, color), uv, material, &t.vertex, ui_vertex);
}

void draw_image(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color, glm::vec4 uv, u32 image,
                u32 flags) {
  Target t = target_of(c);
  if (!t || !image) return;
  const u32 material = ui_solid_material(*t.ui, image, flags);
  if (material)
    draw::image(t.ctx, x, flip_rect(t, y, h), z, w, h, angle, faded(t, color), uv, material, &t.vertex, ui_vertex);
}

void draw_image_detailed(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii, glm::vec4 smoothness,
                         glm::vec4 color, glm::vec4 uv, u32 material) {
  Target t = target_of(c);
  if (!t || !material) return;
  draw::image_detailed(t.ctx, x, flip_rect(t, y, h), z, w, h, angle, radii, smoothness, faded(t, color), uv, material,
                       &t.vertex, ui_vertex);
}

void draw_image_sliced(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, glm::vec4 color, u32 material, ID32 slice,
                       glm::vec2 factors) {
  Target t = target_of(c);
  if (!t || !material) return;
  draw::image_sliced(t.ctx, x, flip_rect(t, y, h), z, w, h, faded(t, color), glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), material,
                     slice, factors, &t.vertex, ui_vertex);
}

void draw_gradient(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color, u32 curve) {
  const i32 row = curve ? curve::get_gradient_row(curve::Curve{curve}) : -1;
  Target t = target_of(c);
  if (!t || row < 0) return;
  UIGradient g;
  g.curve_row = row;
  g.wrap = 0;
  const u32 material = ui_solid_material(*t.ui, render::image::white(), 0, &g);
  if (material)
    draw::image(t.ctx, x, flip_rect(t, y, h), z, w, h, angle, faded(t, color), glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), material,
                &t.vertex, ui_vertex);
}

// --- texts -----------------------------------------------------------------------------------

namespace {

constexpr i32 kStreamRegion = 5;  // (clip region, rect x / canvas width, rect y / canvas height, scale)
constexpr i32 kStreamSize = 6;    // (rect width / scale, rect height / scale, 0, 0)

bool stream_valid(u32 buffer) {
  render::Renderer* r = render::current();
  return buffer && r && r->device && r->device->valid_vertex_buffer(buffer);
}

void destroy_stream(u32 buffer) {
  if (stream_valid(buffer)) render::destroy_vertex_buffer(buffer);
}

// Every vertex of a stream holds the same value.
void fill_stream(vn::Array<glm::vec4>& out, i64 count, glm::vec4 value) {
  vn::array::resize(out, (u64)count);
  for (glm::vec4& v : out) v = value;
}

void attach_streams(UIData& ui, UIRender& r, u32 text, const UITextStreams& want, bool cache) {
  const render::Geometry g = render::text::get_geometry(text);
  vn::Array<glm::vec4> region(ui.allocator), size(ui.allocator);
  const glm::vec2 canvas = want.canvas;
  fill_stream(region, want.vertex_count,
              glm::vec4((f32)want.region, canvas.x > 0.0f ? want.rect.x / canvas.x : 0.0f,
                        canvas.y > 0.0f ? want.rect.y / canvas.y : 0.0f, want.scale));
  fill_stream(size, want.vertex_count, glm::vec4(want.rect.z / want.scale, want.rect.w / want.scale, 0.0f, 0.0f));
  const i32 bytes = (i32)(want.vertex_count * (i64)sizeof(glm::vec4));
  UITextStreams now = want;
  const u32 held = render::geometry::get_vertex_buffer(g, kStreamRegion);
  if (cache && stream_valid(held)) {
    now.stream5 = held;
    now.stream6 = render::geometry::get_vertex_buffer(g, kStreamSize);
    const UITextStreams* had = vn::hash::get_ptr(r.text_cache, (u64)text);
    if (had && *had == now) return;
    render::current()->device->vertex_buffer_replace(now.stream5, (const char*)region.items, bytes);
    if (stream_valid(now.stream6)) {
      render::current()->device->vertex_buffer_replace(now.stream6, (const char*)size.items, bytes);
    } else {
      render::create_vertex_buffer(&now.stream6, size.items, bytes);
      render::geometry::set_vertex_buffer(g, kStreamSize, now.stream6, render::BufferKind::vertex);
    }
    r.text_uploads += 2;
  } else {
    render::create_vertex_buffer(&now.stream5, region.items, bytes);
    render::create_vertex_buffer(&now.stream6, size.items, bytes);
    render::geometry::set_vertex_buffer(g, kStreamRegion, now.stream5, render::BufferKind::vertex);
    render::geometry::set_vertex_buffer(g, kStreamSize, now.stream6, render::BufferKind::vertex);
    r.text_uploads += 2;
  }
  if (cache) vn::hash::set(r.text_cache, (u64)text, now);
}

// The render preparation's half for texts: the streams of texts drawn without caching go,
// and the cache forgets texts that are gone.
void release_text_streams(UIRender& r) {
  for (u64 entry : r.text_streams) {
    const u32 text = (u32)(entry & 0xffffffffu);
    if ((entry >> 32) != 0 || !render::text::valid(text)) continue;
    const render::Geometry g = render::text::get_geometry(text);
    if (!g || render::geometry::get_vert_count(g) < 1) continue;
    for (i32 slot : {kStreamRegion, kStreamSize}) {
      destroy_stream(render::geometry::get_vertex_buffer(g, slot));
      render::geometry::set_vertex_buffer(g, slot, 0, render::BufferKind::vertex);
    }
  }
  vn::array::clear(r.text_streams);
  vn::Array<u64> gone(r.text_streams.allocator);
  for (const auto& e : r.text_cache)
    if (!render::text::valid((u32)e.key)) vn::array::push(gone, e.key);
  for (u64 key : gone) vn::hash::remove(r.text_cache, key);
}

// Every stream this context put on texts, before its draw contexts (and their texts) go.
void drop_all_text_streams(UIRender& r) {
  if (!render::current()) return;
  vn::Array<u64> texts(r.text_streams.allocator);
  vn::array::append(texts, r.text_streams);
  for (const auto& e : r.text_cache) vn::array::push(texts, e.key);
  for (u64 entry : texts) {
    const u32 text = (u32)(entry & 0xffffffffu);
    const render::Geometry g = render::text::valid(text) ? render::text::get_geometry(text) : 0;
    if (!g) continue;
    for (i32 slot : {kStreamRegion, kStreamSize}) {
      destroy_stream(render::geometry::get_vertex_buffer(g, slot));
      render::geometry::set_vertex_buffer(g, slot, 0, render::BufferKind::vertex);
    }
  }
  vn::array::clear(r.text_streams);
  vn::hash::clear(r.text_cache);
}

}  // namespace

u32 draw_text(Control c, glm::vec4 rect, f32 z, const char* text, const draw::TextStyle& style, u32 existing, bool cache) {
  Target t = target_of(c);
  if (!t || !text) return 0;
  draw::TextStyle s = style;
  if (!(s.scale > 0.0f)) s.scale = 1.0f;
  s.color = faded(t, style.color);
  // Texts lay out downwards from their origin: the origin is the rectangle's top-left corner.
  const glm::vec4 flipped(rect.x, flip_point(t, rect.y), rect.z, rect.w);
  const u32 drawn = draw::text_styled(t.ctx, flipped, z, text, s, existing);
  if (!drawn) return 0;
  // A text of the draw target's pool may come from a frame when the context had another
  // colour space: it always takes the one the context has now. A caller's own text keeps its
  // own unless the context names one.
  const bool named = t.ui->color_space && t.ui->color_space != kColorInherit;
  if (named || !existing) render::text::set_color_space(drawn, named ? t.ui->color_space : kColorInherit);
  UIRender& r = *t.ui->render;
  const render::Geometry g = render::text::get_geometry(drawn);
  const i64 count = g ? (i64)render::geometry::get_vert_count(g) : 0;
  if (count > 0 && render::current()) {
    UITextStreams want;
    want.vertex_count = count;
    want.region = (i32)t.c->clip_mask;
    want.rect = flipped;
    want.canvas = t.ui->size;
    want.scale = s.scale;
    attach_streams(*t.ui, r, drawn, want, cache);
  }
  vn::array::push(r.text_streams, ((u64)(cache ? 1u : 0u) << 32) | (u64)drawn);
  return drawn;
}

// --- the UI solid material pool ----------------------------------------------------------

namespace {

void set_float(u32 material, ID32 name, f32 v) {
  if (render::material::has_input(material, name)) render::material::set_input(material, name, &v, (i32)sizeof v, true);
}

void set_image(u32 material, ID32 name, u32 image) {
  // No image (none loaded) leaves the input as it is.
  if (image && render::material::has_input(material, name)) render::material::set_input_image(material, name, image);
}

// The image in input `slot` (0 to 2), the white image in the other two and the renderer's
// gradient atlas: every sampler of the basis has an image bound.
void set_solid_images(u32 material, u32 image, u32 slot) {
  const u32 white = render::image::white(), atlas = render::get_gradient_atlas();
  const ID32 inputs[3] = {core::id32("ui_image"), core::id32("ui_image_flag0"), core::id32("ui_image_flag1")};
  for (u32 i = 0; i < 3; ++i) set_image(material, inputs[i], i == slot ? image : white);
  set_image(material, core::id32("ui_gradient_atlas"), atlas ? atlas : white);
}

// The gradient's 56 bytes in the four gradient inputs (16, 16, 16 and 8 bytes).
void set_gradient(u32 material, const UIGradient& g) {
  const ID32 names[4] = {core::id32("ui_gradient0"), core::id32("ui_gradient1"), core::id32("ui_gradient2"),
                         core::id32("ui_gradient3")};
  const i32 sizes[4] = {16, 16, 16, 8};
  const u8* bytes = (const u8*)&g;
  for (i32 i = 0, at = 0; i < 4; at += sizes[i], ++i)
    if (render::material::has_input(material, names[i])) render::material::set_input(material, names[i], bytes + at, sizes[i], true);
}

}  // namespace

u32 ui_solid_material(UIData& ui, u32 image, u32 flags, const UIGradient* gradient) {
  if (!render::current()) return 0;
  UIRender& r = render_state(ui);
  u32 material = 0;
  while (!material && r.materials_free.count) {
    material = vn::array::back(r.materials_free);
    vn::array::pop(r.materials_free);
    if (!render::material::valid(material)) material = 0;
  }
  if (!material) {
    const char* name = settings::initialized() ? settings::get_string(kSolidBasisSetting, kSolidBasisName) : kSolidBasisName;
    const ID32 basis = core::hash_32(name, strlen(name));
    if (!render::has_basis(basis)) return 0;
    render::material::create(material, basis, 0);
    if (!material) return 0;
  }
  const u32 slot = (flags & 1u) ? 1u : ((flags & 2u) ? 2u : 0u);
  set_solid_images(material, image, slot);
  set_float(material, core::id32("ui_textured"), 1.0f);
  set_float(material, core::id32("ui_flag0"), (flags & 1u) ? 1.0f : 0.0f);
  set_float(material, core::id32("ui_flag1"), (flags & 2u) && !(flags & 1u) ? 1.0f : 0.0f);
  set_gradient(material, gradient ? *gradient : UIGradient{});
  mask_bind(ui, material);
  vn::array::push(r.materials_in_use, material);
  return material;
}

// --- the clip-mask atlas ---------------------------------------------------------------------

void mask_reset_atlas(UIClipMask& m, i32 page_width, i32 page_height, i32 page_count) {
  m.page_width = page_width;
  m.page_height = page_height;
  m.page_limit = page_count < 0 ? 0 : (page_count > kMaskPagesMax ? kMaskPagesMax : page_count);
  m.pages_in_use = 0;
  if (page_width > 0 && page_height > 0 && m.page_limit > 0) {
    for (u32 ch = 0; ch < 4; ++ch) m.packers[ch].init(page_width, page_height);
    m.pages_in_use = 1;
  }
}

namespace {

bool try_pages(UIClipMask& m, i32 w, i32 h, MaskAlloc& out) {
  for (i32 p = 0; p < m.pages_in_use; ++p)
    for (i32 ch = 0; ch < 4; ++ch) {
      RectPacker::Rect r = m.packers[p * 4 + ch].insert(w + 1, h + 1, false, RectPacker::best_short_side_fit);
      if (r.height > 0) {
        out = MaskAlloc{p, ch, r.x, r.y, true};
        return true;
      }
    }
  return false;
}

void open_page(UIClipMask& m) {
  for (u32 ch = 0; ch < 4; ++ch) m.packers[m.pages_in_use * 4 + ch].init(m.page_width, m.page_height);
  m.pages_in_use += 1;
}

}  // namespace

MaskAlloc mask_alloc(UIClipMask& m, i32 w, i32 h) {
  MaskAlloc out{};
  if (w <= 0 || h <= 0 || w >= m.page_width || h >= m.page_height) return out;
  if (try_pages(m, w, h, out)) return out;
  if (m.pages_in_use < m.page_limit) {
    open_page(m);
    if (try_pages(m, w, h, out)) return out;
    if (m.pages_in_use < m.page_limit) open_page(m);
  }
  return out;
}

void mask_size_pages(UIData& ui) {
  UIClipMask& m = ui.render->mask;
  if (m.page_count < 1) m.page_count = 1;
  m.warned = false;
  m.density = std::fmax(1.0f, m.density);
  // Pages are clamped to the largest image side and to a memory cap over all pages.
  auto side = [&](f32 canvas) {
    f32 px = std::ceil(canvas * m.density);
    return (i32)std::fmin(std::fmax(px, 1.0f), (f32)kImageSideMax - 1.0f) + 1;
  };
  i32 w = side(ui.size.x), h = side(ui.size.y);
  const i64 cap = kMaskBytesMax / ((i64)kMaskPagesMax * 4);
  bool clamped = w >= kImageSideMax || h >= kImageSideMax;
  while ((i64)w * h > cap) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    clamped = true;
  }
  if (clamped)
    spdlog::warn("vorn / ui / clip mask pages of a {} x {} canvas clamped to {} x {}\n", ui.size.x, ui.size.y, w, h);
  m.page_width = w;
  m.page_height = h;
}

i32 mask_region(UIData& ui, f32 x0, f32 y0, f32 x1, f32 y1) {
  UIClipMask& m = render_state(ui).mask;
  if (m.regions.count > (u64)kMaskRegionsMax - 1) {
    m.fell_back += 1;
    return 0;
  }
  UIClipRegion r{x0, y0, x1 - x0, y1 - y0, -1, 0, 0, 0, 0, 0};
  f32 pw = std::ceil((x1 - x0) * m.density), ph = std::ceil((y1 - y0) * m.density);
  bool placed = false;
  if (pw > 0.0f && ph > 0.0f && pw < 2147483647.0f && ph < 2147483647.0f) {
    MaskAlloc a = mask_alloc(m, (i32)pw, (i32)ph);
    if (a.found) {
      r.page = a.page;
      r.channel = a.channel;
      r.px = a.x;
      r.py = a.y;
      r.pw = (i32)pw;
      r.ph = (i32)ph;
      placed = true;
    }
  }
  if (!placed) m.fell_back += 1;
  vn::array::push(m.regions, r);
  return (i32)m.regions.count - 1;
}

i32 mask_table_rows(u64 regions) {
  i64 rows = (i64)(3 * regions + kMaskTableWidth - 1) / kMaskTableWidth;
  return (i32)(rows > kMaskTableHeight ? kMaskTableHeight : rows);
}

u64 mask_table_fill(const UIClipMask& m, vn::Array<glm::vec4>& out) {
  const i32 rows = mask_table_rows(m.regions.count);
  const u64 texels = (u64)rows * kMaskTableWidth;
  vn::array::resize(out, texels);
  for (u64 i = 0; i < texels; ++i) out[i] = glm::vec4(0.0f);
  u64 written = 0;
  for (u64 i = 0; i < m.regions.count && 3 * i + 2 < texels; ++i, ++written) {
    const UIClipRegion& r = m.regions[i];
    out[3 * i] = glm::vec4(r.x, r.y, r.w, r.h);
    out[3 * i + 1] = glm::vec4((f32)r.px, (f32)r.py, (f32)r.pw, (f32)r.ph);
    out[3 * i + 2] = glm::vec4((f32)r.page, (f32)r.channel, 0.0f, 0.0f);
  }
  return written;
}

bool mask_commit_state(UIData& ui) {
  UIClipMask& m = render_state(ui).mask;
  if (m.fell_back > 0 && !m.warned) {
    spdlog::info("vorn / ui / clip mask is full, {} regions fell back to unmasked clipping. {} pages of {}x{}, {} regions\n",
                 m.fell_back, m.page_count, m.page_width, m.page_height, m.regions.count);
    m.warned = true;
  }
  if (m.fell_back > 0 && m.page_count <= kMaskPagesMax - 1) {
    m.page_count += 1;
    spdlog::info("vorn / ui / clip mask growing to {} pages of {}x{}\n", m.page_count, m.page_width, m.page_height);
    mask_size_pages(ui);
    return true;
  }
  return false;
}

// --- the control walk ------------------------------------------------------------------------

void render_prepare(UIData& ui) {
  UIRender& r = render_state(ui);
  UIClipMask& m = r.mask;
  vn::array::append(r.materials_free, r.materials_in_use);
  vn::array::clear(r.materials_in_use);
  if (render::current()) release_text_streams(r);
  if (draw::initialized())
    for (const MaskPass& p : r.pages)
      if (p.draw && draw::valid(p.draw)) draw::clear(p.draw);
  vn::array::clear(m.regions);
  vn::array::push(m.regions, UIClipRegion{0, 0, 0, 0, -1, 0, 0, 0, 0, 0});
  r.mask_index = 0;
  m.fell_back = 0;
  mask_reset_atlas(m, m.page_width, m.page_height, m.page_count);
}

void render_reset(UIData& ui) { render_state(ui).clip_rect = glm::vec4(0.0f, 0.0f, ui.size.x, ui.size.y); }

namespace {

// The walk visits siblings in order: each step fetches what a sibling further on will read (its
// record and the box look it keeps, then where its data block's generation is; for a sibling
// that keeps no look, its data block record by record), so its render finds them in cache.
void prefetch_ahead(const vn::Array<Control>& children, u64 i) {
  constexpr u64 kRecord = 10, kBlock = 8, kLists = 6, kFields = 4, kCells = 2;
  if (i + kRecord < children.count)
    if (const ControlData* g = control_record(children[i + kRecord])) {
      __builtin_prefetch(g);
      __builtin_prefetch(&g->box_cache);
      __builtin_prefetch((const char*)&g->box_cache + 64);
    }
  const u64 steps[4] = {kBlock, kLists, kFields, kCells};
  for (i32 step = 0; step < 4; ++step)
    if (i + steps[step] < children.count)
      if (const ControlData* g = control_record(children[i + steps[step]])) {
        if (g->box_cache.generation == 0)
          blocks::prefetch(g->data, step);
        else if (step == 0)
          blocks::prefetch_generation(g->data);
      }
}

}  // namespace

void render_control(UIData& ui, ControlData& c, vn::Array<Control>& unrendered, glm::vec3 parent, f32 parent_scale) {
  if (!c.visible || c.dead) return;
  UIRender& r = render_state(ui);
  const f32 S = parent.x;
  const glm::vec2 T(parent.y, parent.z);
  const f32 d = c.render_scale, S2 = S * d;
  c.draw_scale = d * c.scale * parent_scale;
  const glm::vec2 E(c.bounds_abs.x, c.bounds_abs.y), W(c.bounds_abs.z, c.bounds_abs.w);
  const glm::vec2 H = E + c.render_offset, L = H + W * c.render_origin;
  const glm::vec2 T2 = T + S * (L + d * (H - L) - d * E);
  c.render_bounds = glm::vec4(S2 * E + T2, S2 * W);

  const glm::vec4 K = r.clip_rect;
  glm::vec2 u(std::fmax(K.x, c.render_bounds.x), std::fmax(K.y, c.render_bounds.y));
  glm::vec2 v(std::fmin(K.z, c.render_bounds.x + c.render_bounds.z), std::fmin(K.w, c.render_bounds.y + c.render_bounds.w));
  if (!(v.x > u.x)) v.x = u.x;
  if (!(v.y > u.y)) v.y = u.y;
  const i32 kept_mask = r.mask_index;
  if (c.clip) {
    i32 region = mask_region(ui, u.x, u.y, v.x, v.y);
    if (region != 0) {
      r.mask_index = region;
      const UIClipRegion& g = r.mask.regions[(u64)region];
      if (g.page >= 0 && g.page < (i32)r.pages.count) {
        glm::vec4 colour(0.0f);
        colour[g.channel] = 1.0f;
        draw::quad(r.pages[(u64)g.page].draw, (f32)g.px, (f32)(r.mask.page_height - g.py - g.ph), 0.0f, (f32)g.pw, (f32)g.ph,
                   0.0f, colour, nullptr, nullptr);
      }
    }
  }
  c.clip_mask = (u32)r.mask_index;
  if (debug_views_on(ui)) render_debug_outline(ui, c);
  if (c.render_fn)
    c.render_fn(ui, c);
  else
    vn::array::push(unrendered, c.control);
  r.clip_rect = glm::vec4(u, v);
  if (v.x > u.x && v.y > u.y) {
    vn::Array<Control> children(ui.allocator);
    vn::array::append(children, c.all_children);
    for (u64 i = 0; i < children.count; ++i) {
      prefetch_ahead(children, i);
      ControlData* g = control_record(children[i]);
      if (!g || !g->visible) continue;
      const f32 dg = S2 * g->render_scale;
      const glm::vec2 size(g->bounds_abs.z * dg, g->bounds_abs.w * dg);
      if (size.x == 0.0f || size.y == 0.0f) continue;
      const f32 gd = g->render_scale;
      const glm::vec2 GE(g->bounds_abs.x, g->bounds_abs.y), GW(g->bounds_abs.z, g->bounds_abs.w);
      const glm::vec2 GH = GE + g->render_offset, GL = GH + GW * g->render_origin;
      const glm::vec2 GT = T2 + S2 * (GL + gd * (GH - GL) - gd * GE);
      const glm::vec2 at = S2 * gd * GE + GT;
      if (at.x <= v.x && at.y <= v.y && at.x + size.x >= u.x && at.y + size.y >= u.y)
        render_control(ui, *g, unrendered, glm::vec3(S2, T2.x, T2.y), c.draw_scale);
    }
  }
  r.clip_rect = K;
  r.mask_index = kept_mask;
}

// --- render resources ------------------------------------------------------------------------

namespace {

bool g_warned_basis = false;

f32 pixel_density() {
  f64 d = runtime::game::bind::drawable_ratio();
  return d >= 1.0 && std::isfinite(d) ? (f32)d : 1.0f;
}

void make_target(UIData& ui, UIRender& r) {
  r.target_size = render_target_size(ui.size, pixel_density());
  render::ImageDesc desc;
  desc.id = core::id32("ui.image.target");
  desc.type = (u32)render::ImageType::image2D;
  desc.format = (u32)render::PixelFormat::rgba8Unorm;
  desc.width = (u32)r.target_size.x;
  desc.height = (u32)r.target_size.y;
  desc.usage = 1;
  render::image::create(r.target_image, desc);
  render::define_resource(r.target_resource, r.target_image);
  if (r.material) render::material::set_input_image(r.material, core::id32("sprite.image"), r.target_image);
}

// The draw target's solid material samples no image, but each of its samplers gets one.
void bind_target_materials(UIData& ui, UIRender& r) {
  if (!r.draw_target) return;
  const u32 solid = draw::get_material(r.draw_target);
  if (solid) set_solid_images(solid, render::image::white(), 0);
  mask_bind(ui, solid);
  mask_bind(ui, draw::get_text_material(r.draw_target));
}

}  // namespace

glm::ivec2 render_target_size(glm::vec2 canvas, f32 density) {
  if (!(density >= 1.0f) || !std::isfinite(density)) density = 1.0f;
  auto side = [&](f32 v) {
    f64 px = std::floor((f64)v * 2.0 * (f64)density);
    return (i32)(px < 1.0 ? 1.0 : (px > (f64)kImageSideMax ? (f64)kImageSideMax : px));
  };
  glm::ivec2 s(side(canvas.x), side(canvas.y));
  bool clamped = (f64)canvas.x * 2.0 * density > kImageSideMax || (f64)canvas.y * 2.0 * density > kImageSideMax;
  while ((i64)s.x * s.y * 4 > kTargetBytesMax) {
    s = glm::max(s / 2, glm::ivec2(1));
    clamped = true;
  }
  if (clamped)
    spdlog::warn("vorn / ui / the render target of a {} x {} canvas is clamped to {} x {}\n", canvas.x, canvas.y, s.x, s.y);
  return s;
}

void render_resources_release(UIData& ui) {
  if (!ui.render) return;
  UIRender& r = *ui.render;
  drop_all_text_streams(r);
  const bool drawing = draw::initialized();
  if (drawing) {
    for (u32* c : {&r.draw, &r.draw_target, &r.world_draw})
      if (*c && draw::valid(*c)) draw::destroy(*c);
  }
  r.draw = r.draw_target = r.world_draw = 0;
  if (render::current()) {
    if (r.material) render::material::destroy(r.material);
    if (r.render_path) render::destroy_path(r.render_path);
    if (r.render_set) render::destroy_set(r.render_set);
    if (r.target_resource) render::undefine_resource(r.target_resource);
  }
  destroy_image(r.target_image);
  release_materials(r);
  for (const RetiredImage& old : r.retired) destroy_image(old.image);
  vn::array::clear(r.retired);
  r.material = r.render_path = r.render_set = r.target_image = 0;
  r.target_resource = 0;
  r.target_size = glm::ivec2(0);
}

void render_resources_build(UIData& ui) {
  UIRender& r = render_state(ui);
  render_resources_release(ui);
  const render::RenderSet set = get_render_set(ui.world);
  if (!draw::initialized() || !render::current() || !set || (ui.render_mode != 1 && ui.render_mode != 2)) return;
  if (!render::has_basis(ui.solid_basis)) {
    if (!g_warned_basis)
      spdlog::warn("vorn / ui / the material basis `{}` is not defined: UI contexts draw nothing\n",
                   strings::initialized() && strings::find(ui.solid_basis, nullptr) ? strings::find(ui.solid_basis, nullptr) : "?");
    g_warned_basis = true;
    return;
  }
  r.draw = draw::create(set);
  if (ui.render_mode == 2) {
    r.draw_target = draw::create_custom(set, ui.solid_basis, ui.font_basis, 0);
    bind_target_materials(ui, r);
    return;
  }
  const ID32 sprite = core::id32("vorn: material_basis/sprite");
  if (render::has_basis(sprite)) render::material::create(r.material, sprite, 0);
  r.render_path = render::create_path();
  render::create_set(r.render_set);
  r.draw_target = draw::create_custom(r.render_set, ui.solid_basis, ui.font_basis, 0);
  bind_target_materials(ui, r);
  r.world_draw = draw::create(set);
  r.target_resource = core::random_id32();
  render::RenderLayerDesc desc{};
  desc.label = core::id32("ui.render");
  desc.dest.region[2] = desc.dest.region[3] = 1.0f;
  desc.dest.color[0].target_name = r.target_resource;
  desc.dest.color[0].load_action = (u32)render::LoadAction::clear;
  desc.dest.color[0].store_action = (u32)render::StoreAction::store;
  render::path_add_render_layer(r.render_path, core::id32("default"), desc, nullptr, nullptr);
  make_target(ui, r);
}

void render_target_resize(UIData& ui) {
  if (!ui.render) return;
  UIRender& r = *ui.render;
  if (ui.render_mode == 1 && r.target_image) {
    vn::array::push(r.retired, RetiredImage{r.target_image, 2});
    render::undefine_resource(r.target_resource);
    r.target_image = 0;
    make_target(ui, r);
  }
  mask_size_pages(ui);
  mask_create_pages(ui, true);
}

void retire_age(UIRender& r) {
  for (u64 i = r.retired.count; i-- > 0;) {
    if (r.retired[i].frames == 0) {
      destroy_image(r.retired[i].image);
      vn::array::remove_ordered(r.retired, i);
    } else {
      r.retired[i].frames -= 1;
    }
  }
}

// --- mask images -----------------------------------------------------------------------------

namespace {

render::RenderLayerDesc page_layer(const char* format, i32 page, ID32 resource, render::LoadAction load) {
  char label[64];
  snprintf(label, sizeof label, format, page);
  render::RenderLayerDesc desc{};
  desc.label = core::hash_32(label, strlen(label));
  desc.dest.region[2] = desc.dest.region[3] = 1.0f;
  desc.dest.color[0].target_name = resource;
  desc.dest.color[0].slice = page;
  desc.dest.color[0].load_action = (u32)load;
  desc.dest.color[0].store_action = (u32)render::StoreAction::store;
  return desc;
}

u32 make_page_path(i32 page, ID32 resource) {
  const u32 path = render::create_path();
  // The "mask" layer clears as well, so a page is never left with last frame's regions when
  // the renderer passes over a layer nothing draws in.
  render::path_add_render_layer(path, core::id32("clear"),
                                page_layer("UI.mask.clear.%d", page, resource, render::LoadAction::clear), nullptr, nullptr);
  render::path_add_render_layer(path, core::id32("mask"),
                                page_layer("UI.mask.render.%d", page, resource, render::LoadAction::clear), nullptr, nullptr);
  return path;
}

void mask_create_passes(UIRender& r) {
  if (!render::current() || !draw::initialized()) return;
  const ID32 mask_basis = core::id32(kMaskBasisName);
  if (!render::has_basis(mask_basis)) return;
  UIClipMask& m = r.mask;
  // Passes outlive re-created pages: the resource name they target stays the same.
  for (i32 page = (i32)r.pages.count; page < m.page_count; ++page) {
    MaskPass p;
    render::create_set(p.set);
    p.path = make_page_path(page, m.resource);
    p.draw = draw::create_custom(p.set, mask_basis, core::id32("vorn: material_basis/font"), 0);
    vn::array::push(r.pages, p);
  }
}

}  // namespace

void mask_create_pages(UIData& ui, bool replace) {
  UIRender& r = render_state(ui);
  UIClipMask& m = r.mask;
  if (!render::current()) return;
  if (replace) {
    if (m.pages_image) vn::array::push(r.retired, RetiredImage{m.pages_image, 2});
    if (m.table_image) vn::array::push(r.retired, RetiredImage{m.table_image, 2});
    if (m.resource) render::undefine_resource(m.resource);
  }
  m.pages_image = m.table_image = 0;
  if (!m.resource) m.resource = core::random_id32();
  render::ImageDesc pages;
  pages.id = core::id32("ui.image.mask.pages");
  pages.type = (u32)render::ImageType::image2DArray;
  pages.format = (u32)render::PixelFormat::rgba8Unorm;
  pages.width = (u32)m.page_width;
  pages.height = (u32)m.page_height;
  pages.layers = (u32)m.page_count;
  pages.usage = 1;
  render::image::create(m.pages_image, pages);
  vn::Array<glm::vec4> zero(ui.allocator);
  vn::array::resize(zero, (u64)kMaskTableWidth * kMaskTableHeight);
  for (glm::vec4& t : zero) t = glm::vec4(0.0f);
  render::image::create_from_data(m.table_image, zero.items, zero.count * sizeof(glm::vec4), kMaskTableWidth,
                                  kMaskTableHeight, render::PixelFormat::rgba32Float, core::id32("ui.image.mask.table"));
  render::define_resource(m.resource, m.pages_image);
  mask_create_passes(r);
}

void mask_bind(const UIData& ui, u32 material) {
  if (!material || !ui.render || !render::current()) return;
  const UIClipMask& m = ui.render->mask;
  set_image(material, core::id32("ui_mask_pages"), m.pages_image);
  set_image(material, core::id32("ui_mask_table"), m.table_image);
  const glm::vec2 canvas = ui.size;
  if (render::material::has_input(material, core::id32("ui_canvas")))
    render::material::set_input(material, core::id32("ui_canvas"), &canvas, (i32)sizeof canvas, true);
  const glm::vec4 sizes((f32)m.page_width, (f32)m.page_height, (f32)kMaskTableWidth, (f32)kMaskTableHeight);
  if (render::material::has_input(material, core::id32("ui_mask_size")))
    render::material::set_input(material, core::id32("ui_mask_size"), &sizes, (i32)sizeof sizes, true);
}

namespace {

void render_mask_pages(UIRender& r) {
  for (const MaskPass& p : r.pages) {
    if (!p.draw || !p.set || !p.path) continue;
    draw::commit(p.draw);
    render::RenderViewData v = render::default_render_view();
    render::make_ortho(v.projection, 0.0f, (f32)r.mask.page_width, 0.0f, (f32)r.mask.page_height, -65536.0f, 0.0f);
    v.near_plane = -65536.0f;
    v.far_plane = 0.0f;
    v.target = r.mask.resource;
    v.region[0] = v.region[1] = 0.0f;
    v.region[2] = v.region[3] = 1.0f;
    render::submit_now_with(p.set, p.path, &v, 0);
  }
}

// The mask reaches every material the draw target draws with: its solid and text materials,
// the materials it holds (texts, images) and the pooled materials of this frame.
void bind_mask_everywhere(UIData& ui, UIRender& r) {
  if (!r.draw_target || !draw::valid(r.draw_target)) return;
  mask_bind(ui, draw::get_material(r.draw_target));
  mask_bind(ui, draw::get_text_material(r.draw_target));
  vn::Array<u32> held(ui.allocator);
  draw::get_materials(r.draw_target, held);
  for (u32 m : held) mask_bind(ui, m);
  for (u32 m : r.materials_in_use) mask_bind(ui, m);
}

}  // namespace

i32 mask_upload_table(UIData& ui) {
  UIClipMask& m = render_state(ui).mask;
  if (!m.table_image || !render::current()) return 0;
  vn::Array<glm::vec4> texels(ui.allocator);
  mask_table_fill(m, texels);
  const i32 rows = mask_table_rows(m.regions.count);
  if (rows > 0)
    render::image::replace(m.table_image, 0, 0, kMaskTableWidth, (u32)rows, 0, 0, texels.items,
                           texels.count * sizeof(glm::vec4));
  return rows;
}

// --- rendering a world -----------------------------------------------------------------------

namespace {

// The drag ghost, shared by every context of the process.
glm::vec4 g_ghost{0.0f};

}  // namespace

glm::vec4 drag_ghost_step(glm::vec4 ghost, glm::vec4 goal, f64 dt) {
  // A long frame must not carry the ghost past its goal.
  f64 t = 10.0 * dt;
  t = std::isfinite(t) ? (t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t)) : 1.0;
  glm::vec4 out;
  for (i32 i = 0; i < 4; ++i) out[i] = (f32)((1.0 - t) * (f64)ghost[i] + t * (f64)goal[i]);
  return out;
}

void render_drag_visuals(UIData& ui, f64 dt) {
  UIRender& r = render_state(ui);
  ControlData* c = control_record(ui.captured);
  if (!c || c->dead || c->drag_state == 0) {
    r.drag_visual = 0;
    return;
  }
  const bool shown = r.drag_visual != 0;
  r.drag_visual = 1;
  draw::PathStyle line;
  line.color = glm::vec4(0.964f, 0.0f, 0.482f, 1.0f);
  const f32 z = (f32)ui.node_count * ui.depth_scale;
  glm::vec4 target;
  if (drop_highlight(ui, target))
    draw_rect_detailed(ui.debug_control, target.x, target.y, z, target.z, target.w, 0.0f, glm::vec4(4.0f), glm::vec4(4.0f), line);
  const glm::vec2 p = ui.pointer;
  if (!shown) g_ghost = glm::vec4(p.x - 16.0f, p.y - 16.0f, 32.0f, 32.0f);
  const glm::vec2 start = c->drag_start, at(c->bounds_abs.x, c->bounds_abs.y);
  const glm::vec4 goal = glm::length(p - start) > 64.0f
                             ? glm::vec4(p.x - 16.0f, p.y - 16.0f, 32.0f, 32.0f)
                             : glm::vec4(p - (start - at), c->bounds_abs.z, c->bounds_abs.w);
  g_ghost = drag_ghost_step(g_ghost, goal, dt);
  draw_rect_detailed(ui.debug_control, g_ghost.x, g_ghost.y, z, g_ghost.z, g_ghost.w, 0.0f, glm::vec4(4.0f), glm::vec4(4.0f), line);
}

glm::vec4 drag_ghost() { return g_ghost; }

bool queue_pending_render(Control c, u64 callable) {
  UIRegistry& r = make_registry();
  if (r.pending_renders.count >= kPendingRendersMax) {
    spdlog::warn("vorn / ui / render / pending overflow, dropping control `{}`\n", c);
    return false;
  }
  vn::array::push(r.pending_renders, PendingRender{c, callable});
  return true;
}

void take_pending_renders(vn::Array<PendingRender>& out) {
  UIRegistry* r = registry();
  if (!r) return;
  vn::array::append(out, r->pending_renders);
  vn::array::clear(r->pending_renders);
}

void render(World world, vn::Array<Control>& unrendered) {
  UIRegistry* reg = registry();
  if (!reg || !get_data_live(world)) return;
  vn::Array<UIData*> uis(reg->allocator);
  for (UIData* ui : reg->uis)
    if (ui->world == world) vn::array::push(uis, ui);
  for (UIData* ui : uis) {
    vn::Array<Control> roots(ui->allocator);
    vn::array::append(roots, ui->roots);
    for (Control c : roots)
      if (ControlData* d = control_record(c); d && d->pre_render_fn) d->pre_render_fn(*ui, *d);
    commit_and_layout(*ui);
    UIRender& r = render_state(*ui);
    if (r.draw_target) draw::commit(r.draw_target);
    render_prepare(*ui);
    render_debug_overlay(*ui);
    if (r.draw) draw::commit(r.draw);
    render_drag_visuals(*ui, frame::delta());
    vn::array::clear(roots);
    vn::array::append(roots, ui->roots);
    for (Control c : roots) {
      ControlData* d = control_record(c);
      if (!d) continue;
      render_reset(*ui);
      render_control(*ui, *d, unrendered, glm::vec3(1.0f, 0.0f, 0.0f), ui->scale);
    }
  }
}

namespace {

// Mode 1: the UI's set drawn into its target at once, the target shown as one quad (flipped
// vertically) at the canvas position on the world's set.
void present_target(UIData& ui, UIRender& r) {
  render::RenderViewData v = render::default_render_view();
  render::make_ortho(v.projection, 0.0f, ui.size.x, 0.0f, ui.size.y, -65536.0f, 0.0f);
  v.near_plane = -65536.0f;
  v.far_plane = 0.0f;
  v.target = r.target_resource;
  v.region[0] = v.region[1] = 0.0f;
  v.region[2] = v.region[3] = 1.0f;
  render::submit_now_with(r.render_set, r.render_path, &v, 0);
  if (!r.world_draw || !r.material) return;
  draw::image(r.world_draw, ui.pos.x, ui.pos.y, ui.pos.z, ui.size.x, ui.size.y, 0.0f, glm::vec4(1.0f),
              glm::vec4(0.0f, 1.0f, 1.0f, 0.0f), r.material, nullptr, nullptr);
  draw::commit(r.world_draw);
}

}  // namespace

void mask_commit(UIData& ui) {
  UIRender& r = render_state(ui);
  retire_age(r);
  mask_upload_table(ui);
  if (render::current()) {
    render_mask_pages(r);
    bind_mask_everywhere(ui, r);
  }
  if (r.draw_target) draw::commit(r.draw_target);
  if (ui.render_mode == 1 && r.render_set && r.render_path && r.target_image) present_target(ui, r);
  // The once-per-page-set report and the growth.
  if (mask_commit_state(ui)) mask_create_pages(ui, true);
}

void render_commit(World world) {
  UIRegistry* reg = registry();
  if (!reg || !get_data_live(world)) return;
  for (UIData* ui : reg->uis) {
    if (ui->world != world) continue;
    mask_commit(*ui);
  }
}

void render_reset(World world) {
  UIRegistry* reg = registry();
  if (!reg || !get_data_live(world)) return;
  for (UIData* ui : reg->uis)
    if (ui->world == world) render_reset(*ui);
}

}  // namespace vorn::world::ui
