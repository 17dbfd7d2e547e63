// Draw contexts: the module state, geometry pages, context lifetime, and commit (batch sort,
// depth runs, uploads, item placement).

#include "core/runtime/render/vorn.draw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.atlas_pack.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::draw {

using namespace internal;

namespace {

struct Module {
  vn::Allocator* allocator = nullptr;
  parray<ContextData*>* pool = nullptr;
};
Module g_draw;

struct Zone {
  explicit Zone(const char* name) { profiler::push(name); }
  ~Zone() { profiler::pop(); }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;
};

render::backend::Device* device() {
  render::Renderer* r = render::current();
  return r ? r->device : nullptr;
}

u64 next_pow2(u64 v) {
  u64 p = kPageMinVerts;
  while (p < v) p <<= 1;
  return p;
}

void release_slot(PageSlot& slot) {
  render::backend::Device* d = device();
  if (d) {
    for (u32 vb : slot.vertex_buffers)
      if (vb) d->destroy_vertex_buffer(vb);
    if (slot.index_buffer) d->destroy_index_buffer(slot.index_buffer);
  }
  slot = PageSlot{};
}

void page_begin(Page& page) {
  u64 f = frame::index();
  if (page.begun && page.frame == f) return;
  page.begun = true;
  page.frame = f;
  page.slot = (u32)(f & (kPageRing - 1));
  page.vert_cursor = page.index_cursor = 0;
  for (u64 i = page.retired.count; i-- > 0;) {
    if (page.retired[i].frame + kPageRing > f) continue;
    release_slot(page.retired[i].slot);
    vn::array::remove_swap(page.retired, i);
  }
}

// Buffers of zero bytes for the current slot at the given capacities.
bool create_slot(Page& page, u64 verts, u64 indices) {
  render::backend::Device* d = device();
  if (!d) return false;
  u64 largest = page.indexed ? indices * 4 : 0;
  for (u32 s = 0; s < page.stream_count; ++s) largest = std::max(largest, (u64)page.stream_stride[s] * verts);
  void* zeros = VN_ALLOC(g_draw.allocator, largest, 16);
  if (!zeros) return false;
  memset(zeros, 0, largest);
  PageSlot& slot = page.slots[page.slot];
  {
    Zone zone("vb replace");
    for (u32 s = 0; s < page.stream_count; ++s) {
      d->create_empty_vertex_buffer(&slot.vertex_buffers[s]);
      d->vertex_buffer_replace(slot.vertex_buffers[s], (const char*)zeros, (i32)(page.stream_stride[s] * verts));
    }
  }
  if (page.indexed) {
    Zone zone("ib replace");
    const u32 zero = 0;
    d->create_index_buffer(&slot.index_buffer, &zero, 4);
    d->index_buffer_replace(slot.index_buffer, (const char*)zeros, (i32)(indices * 4));
  }
  slot.vert_capacity = verts;
  slot.index_capacity = page.indexed ? indices : 0;
  g_draw.allocator->deallocate(zeros);
  return true;
}

}  // namespace

// --- pages -----------------------------------------------------------------------------------

void page_init(Page& page, u32 stream_count, u32 stride, bool indexed) {
  VORN_ASSERT_MSG(stream_count > 0 && stream_count <= kDrawStreamsMax,
                  "stream_count > 0 && stream_count <= kDrawStreamsMax");
  page.stream_count = stream_count;
  for (u32 s = 0; s < kDrawStreamsMax; ++s) page.stream_stride[s] = s < stream_count ? stride : 0;
  page.indexed = indexed;
  if (!page.retired.allocator) page.retired = vn::Array<RetiredSlot>(g_draw.allocator);
}

i64 page_reserve(Page& page, u64 verts, u64 indices, u64* index_base) {
  page_begin(page);
  if (index_base) *index_base = 0;
  PageSlot& slot = page.slots[page.slot];
  const u64 needed_v = page.vert_cursor + verts;
  const u64 needed_i = page.index_cursor + indices;
  // A made slot has a capacity, whatever buffers the device gave (the null device gives vertex
  // buffer 0 and index buffer records).
  if (slot.vert_capacity && needed_v <= slot.vert_capacity && needed_i <= slot.index_capacity) {
    if (index_base) *index_base = page.index_cursor;
    const u64 base = page.vert_cursor;
    page.vert_cursor = needed_v;
    page.index_cursor = needed_i;
    return (i64)base;
  }
  const u64 cap_v = next_pow2(needed_v), cap_i = page.indexed ? next_pow2(needed_i) : 0;
  // Device buffers are sized in 32-bit byte counts.
  u64 largest = cap_i * 4;
  for (u32 s = 0; s < page.stream_count; ++s) largest = std::max(largest, (u64)page.stream_stride[s] * cap_v);
  if (cap_v > kPageMaxVerts || largest > (u64)INT32_MAX) {
    spdlog::error("vorn / draw / page / {} vertices and {} indices do not fit one page ({} bytes), drawing nothing\n",
                  needed_v, needed_i, largest);
    return -1;
  }
  if (slot.vert_capacity) vn::array::push(page.retired, RetiredSlot{slot, page.frame});
  slot = PageSlot{};
  if (!create_slot(page, cap_v, cap_i)) return -1;
  page.vert_cursor = verts;
  page.index_cursor = indices;
  return 0;
}

void page_write(Page& page, u32 stream, u64 base, const void* data, u64 verts) {
  if (verts < 1) return;
  const PageSlot& slot = page.slots[page.slot];
  VORN_ASSERT_MSG(base + verts <= slot.vert_capacity, "base + verts <= page.vert_capacity");
  render::backend::Device* d = device();
  if (!d || stream >= page.stream_count || !slot.vertex_buffers[stream]) return;
  const u64 stride = page.stream_stride[stream];
  d->vertex_buffer_update(slot.vertex_buffers[stream], (const char*)data, (i32)(stride * verts), 0,
                          (i32)(stride * base));
}

void page_write_indices(Page& page, u64 index_base, const u32* data, u64 count) {
  if (count < 1) return;
  const PageSlot& slot = page.slots[page.slot];
  VORN_ASSERT_MSG(index_base + count <= slot.index_capacity, "index_base + count <= page.index_capacity");
  render::backend::Device* d = device();
  if (!d || !slot.index_buffer) return;
  d->index_buffer_update(slot.index_buffer, (const char*)data, (i32)(4 * count), 0, (i32)(4 * index_base));
}

void page_bind(const Page& page, Geometry geometry) {
  if (!geometry) return;
  const PageSlot& slot = page.slots[page.slot];
  for (u32 s = 0; s < page.stream_count; ++s)
    render::geometry::set_vertex_buffer(geometry, (i32)s, slot.vertex_buffers[s], render::BufferKind::vertex);
  if (page.indexed && slot.index_buffer) render::geometry::set_index_buffer(geometry, slot.index_buffer);
}

void page_destroy(Page& page) {
  for (PageSlot& slot : page.slots) release_slot(slot);
  for (RetiredSlot& r : page.retired) release_slot(r.slot);
  page.retired = vn::Array<RetiredSlot>();
  page.begun = false;
}

// --- shared helpers --------------------------------------------------------------------------

namespace internal {

ContextData::ContextData(vn::Allocator* a)
    : allocator(a),
      text_pool(a),
      text_recycled(a),
      texts(a),
      texts_committed(a),
      external_texts(a),
      external_texts_committed(a),
      images(a),
      images_committed(a),
      image_pool(a),
      image_ranges(a),
      image_streams{vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a)},
      solid_pos(a),
      solid_color(a),
      solid_custom(a),
      batches(a),
      sorted_pos(a),
      sorted_color(a),
      sorted_custom(a),
      items(a),
      item_order(a),
      runs(a),
      run_geometries(a),
      run_pool(a),
      line_indices(a),
      line_streams{vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a),
                   vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a), vn::Array<f32>(a)} {}

ContextData* context_of(Context ctx) {
  if (!ctx || !g_draw.pool || !parray<ContextData*>::valid(*g_draw.pool, ctx)) return nullptr;
  return (*g_draw.pool)[ctx];
}

vn::Allocator* module_allocator() { return g_draw.allocator; }

void push_batch(ContextData& c, u64 first, f32 depth) {
  const u64 now = c.solid_pos.count / 4;
  if (now <= first) return;
  vn::array::push(c.batches, DrawBatch{(u32)first, (u32)(now - first), depth, c.sequence++});
}

void push_custom(vn::Array<f32>& custom, const f32* positions, u64 count, f32 depth_override, bool use_override,
                 void* user, VertexCallback callback, glm::vec4 fallback) {
  const u64 at = custom.count;
  vn::array::resize(custom, at + count * 4);
  // The callback writes each value in place (glm::vec4 is four packed floats).
  static_assert(sizeof(glm::vec4) == 4 * sizeof(f32) && alignof(glm::vec4) <= alignof(f32), "packed vec4");
  glm::vec4* out = (glm::vec4*)(custom.items + at);
  if (!callback) {
    for (u64 i = 0; i < count; ++i) out[i] = fallback;
    return;
  }
  for (u64 i = 0; i < count; ++i) {
    const f32* p = positions + i * 4;
    out[i] = fallback;
    callback(out[i], user, p[0], p[1], use_override ? depth_override : p[2]);
  }
}

render::float4x4 to_render(const glm::mat4& m) {
  render::float4x4 out;
  memcpy(&out, &m, sizeof out);
  return out;
}

glm::vec2 turn(f32 x, f32 y, f32 cx, f32 cy, f32 angle) {
  const f32 a = (f32)(angle * 0.017453292519943295), c = std::cos(a), s = std::sin(a);
  const f32 dx = x - cx, dy = y - cy;
  return {cx + c * dx - s * dy, cy + s * dx + c * dy};
}

}  // namespace internal

// --- module ----------------------------------------------------------------------------------

namespace {

void clear_frame_lists(ContextData& c) {
  c.line_vert_cursor = 0;
  vn::array::clear(c.line_indices);
  for (vn::Array<f32>& s : c.line_streams) vn::array::clear(s);
  vn::array::clear(c.solid_pos);
  vn::array::clear(c.solid_color);
  vn::array::clear(c.solid_custom);
  vn::array::clear(c.batches);
  c.sequence = 0;
  vn::array::clear(c.external_texts);
  vn::array::clear(c.texts);
  vn::array::clear(c.images);
  vn::array::clear(c.image_ranges);
  for (vn::Array<f32>& s : c.image_streams) vn::array::clear(s);
  vn::array::clear(c.items);
}

void detach_text(u32 text) {
  if (render::text::valid(text)) render::text::set_render_set(text, 0);
}

// Hands an owned text back for reuse; external texts are only forgotten.
void recycle_text(ContextData& c, u32 text) {
  detach_text(text);
  if (!render::text::valid(text) || render::text::is_external(text)) return;
  vn::array::push(c.text_recycled, TextSlot{render::text::get_material(text), text});
}

void flush(ContextData& c) {
  for (const TextSlot& s : c.text_recycled) vn::array::push(c.text_pool, s);
  vn::array::clear(c.text_recycled);
  for (u32 t : c.texts_committed) recycle_text(c, t);
  vn::array::clear(c.texts_committed);
  for (u32 t : c.external_texts_committed) detach_text(t);
  vn::array::clear(c.external_texts_committed);
  for (Geometry g : c.images_committed) {
    render::set_remove(c.set, g);
    vn::array::push(c.image_pool, g);
  }
  vn::array::clear(c.images_committed);
}

void destroy_text_slot(const TextSlot& s) {
  if (render::text::valid(s.text)) render::text::destroy(s.text);
  if (render::material::valid(s.material)) render::material::destroy(s.material);
}

void remove_and_destroy(ContextData& c, const vn::Array<Geometry>& list) {
  for (Geometry g : list) {
    render::set_remove(c.set, g);
    render::geometry::destroy(g);
  }
}

// What shutdown and destroy both release: materials, the solid, run and line geometries, pages.
void release_owned(ContextData& c) {
  remove_and_destroy(c, c.run_geometries);
  remove_and_destroy(c, c.run_pool);
  render::set_remove(c.set, c.solid_geometry);
  render::set_remove(c.set, c.line_geometry);
  render::geometry::destroy(c.solid_geometry);
  render::geometry::destroy(c.line_geometry);
  for (Material m : {c.solid_material, c.font_material, c.line_material})
    if (render::material::valid(m)) render::material::destroy(m);
  page_destroy(c.solid_page);
  page_destroy(c.image_page);
  page_destroy(c.line_page);
  atlas_pack::destroy(c.line_atlas);
  c.line_atlas = 0;
  c.line_atlas_bound = 0;
}

Material material_from(ID32 basis, bool quiet_when_missing) {
  Material m = 0;
  if (quiet_when_missing && !render::get_basis(basis)) return 0;
  render::material::create(m, basis, 0);
  return m;
}

void free_record(Context ctx, ContextData* c) {
  VN_DELETE(g_draw.allocator, c);
  parray<ContextData*>::remove(*g_draw.pool, ctx, nullptr);
}

}  // namespace

void init() {
  if (g_draw.allocator) return;
  g_draw.allocator = vn::create_scoped("draw", __FILE__, __LINE__);
  g_draw.pool = VN_NEW(g_draw.allocator, parray<ContextData*>, g_draw.allocator);
  primitive_cache_init();
}

bool initialized() { return g_draw.allocator != nullptr; }

void shutdown() {
  if (!g_draw.allocator) return;
  // Texts and image geometries are left to the renderer, which goes right after.
  while (parray<ContextData*>::size(*g_draw.pool) > 0) {
    const u32 handle = g_draw.pool->handle_at(1);
    ContextData* c = (*g_draw.pool)[handle];
    release_owned(*c);
    free_record(handle, c);
  }
  VN_DELETE(g_draw.allocator, g_draw.pool);
  g_draw.pool = nullptr;
  primitive_cache_shutdown();
  vn::destroy_scoped(g_draw.allocator);
  g_draw.allocator = nullptr;
}

ID32 default_line_basis() {
  const char* name = settings::initialized()
                         ? settings::get_string(kSettingDefaultLineBasis, "vorn: material_basis/line")
                         : "vorn: material_basis/line";
  return core::hash_32(name, strlen(name));
}

Context create_custom(RenderSet set, ID32 solid_basis, ID32 font_basis, ID32 line_basis) {
  if (!g_draw.allocator || !render::current()) return 0;
  if (!line_basis) line_basis = default_line_basis();
  auto* c = VN_NEW_TAG(g_draw.allocator, "create_custom", ContextData, g_draw.allocator);
  c->set = set;
  c->solid_material = material_from(solid_basis, false);
  // Texts get their materials from the font basis; without it they are drawn with none.
  c->font_material = material_from(font_basis, true);
  page_init(c->solid_page, 4, 16, false);
  page_init(c->image_page, 4, 16, false);
  page_init(c->line_page, kDrawStreamsMax, 16, true);
  u64 index_base = 0;
  page_reserve(c->line_page, 0, 0, &index_base);
  // Until the line basis ships, there is no line material and the line geometry stays empty.
  c->line_material = material_from(line_basis, true);
  if (c->line_material) {
    c->line_geometry = render::geometry::create_indexed(render::PrimitiveType::triangles, c->line_material, 0, 2,
                                                        c->line_page.slots[c->line_page.slot].index_buffer);
    render::geometry::set_flags(c->line_geometry, 1);
    page_bind(c->line_page, c->line_geometry);
    if (c->line_geometry) render::set_add(set, c->line_geometry);
  }
  c->solid_geometry = render::geometry::create(render::PrimitiveType::triangles, c->solid_material, 0);
  render::geometry::set_flags(c->solid_geometry, 1);
  page_reserve(c->solid_page, 0, 0, &index_base);
  page_bind(c->solid_page, c->solid_geometry);
  if (c->solid_geometry) render::set_add(set, c->solid_geometry);
  const Context handle = parray<ContextData*>::add(*g_draw.pool, c);
  if (!handle) {
    release_owned(*c);
    VN_DELETE(g_draw.allocator, c);
  }
  return handle;
}

Context create(RenderSet set) { return create_custom(set, kSolidBasis, kFontBasis, 0); }

bool valid(Context ctx) { return context_of(ctx) != nullptr; }

void destroy(Context ctx) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  flush(*c);
  for (u32 t : c->external_texts) detach_text(t);
  for (u32 t : c->texts) {
    if (render::text::valid(t) && render::text::is_external(t)) continue;
    destroy_text_slot(TextSlot{render::text::get_material(t), t});
  }
  remove_and_destroy(*c, c->images);
  clear_frame_lists(*c);
  remove_and_destroy(*c, c->images_committed);
  remove_and_destroy(*c, c->image_pool);
  for (const TextSlot& s : c->text_pool) destroy_text_slot(s);
  for (const TextSlot& s : c->text_recycled) destroy_text_slot(s);
  release_owned(*c);
  free_record(ctx, c);
}

void clear(Context ctx) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  Zone zone("draw clear");
  flush(*c);
  for (u32 t : c->external_texts) detach_text(t);
  for (u32 t : c->texts) recycle_text(*c, t);
  for (Geometry g : c->images) {
    render::set_remove(c->set, g);
    vn::array::push(c->image_pool, g);
  }
  clear_frame_lists(*c);
}

// --- commit ----------------------------------------------------------------------------------

namespace {

struct CopyJob {
  const ContextData* c;
  const u32* destinations;
};

void copy_batches(u32 start, u32 end, u32, void* user) {
  auto* job = (CopyJob*)user;
  const ContextData& c = *job->c;
  for (u32 i = start; i < end; ++i) {
    const DrawBatch& b = c.batches[i];
    const u64 from = (u64)b.first * 4, to = (u64)job->destinations[i] * 4, n = (u64)b.count * 16;
    memcpy(c.sorted_pos.items + to, c.solid_pos.items + from, n);
    memcpy(c.sorted_color.items + to, c.solid_color.items + from, n);
    memcpy(c.sorted_custom.items + to, c.solid_custom.items + from, n);
  }
}

bool sort_batches(ContextData& c) {
  if (c.batches.count == 0) return false;
  u64 total = 0;
  for (const DrawBatch& b : c.batches) total += b.count;
  if (total * 4 != c.solid_pos.count || total * 4 != c.solid_color.count || total * 4 != c.solid_custom.count)
    return false;
  std::sort(c.batches.begin(), c.batches.end(), [](const DrawBatch& a, const DrawBatch& b) {
    return a.depth < b.depth || (!(b.depth < a.depth) && a.sequence < b.sequence);
  });
  vn::Array<u32> destinations(g_draw.allocator);
  vn::array::resize(destinations, c.batches.count);
  u32 at = 0;
  for (u64 i = 0; i < c.batches.count; ++i) {
    destinations[i] = at;
    at += c.batches[i].count;
  }
  vn::array::resize(c.sorted_pos, c.solid_pos.count);
  vn::array::resize(c.sorted_color, c.solid_color.count);
  vn::array::resize(c.sorted_custom, c.solid_custom.count);
  CopyJob job{&c, destinations.items};
  if (tasks::initialized())
    tasks::run_wait(copy_batches, (u32)c.batches.count, &job);
  else
    copy_batches(0, (u32)c.batches.count, 0, &job);
  return true;
}

f32 next_above(f32 v) { return std::nextafter(v, INFINITY); }

void compute_runs(ContextData& c, bool with_batches) {
  vn::array::clear(c.runs);
  vn::array::resize(c.item_order, c.items.count);
  for (u32 i = 0; i < (u32)c.items.count; ++i) c.item_order[i] = i;
  std::sort(c.item_order.begin(), c.item_order.end(), [&](u32 a, u32 b) {
    const DrawItem &x = c.items[a], &y = c.items[b];
    return x.depth < y.depth || (!(y.depth < x.depth) && x.sequence < y.sequence);
  });
  struct Open {
    bool open = false;
    u32 first = 0, count = 0, batches = 0;
    f64 sum = 0;
    f32 lo = 0, hi = 0;
  } run;
  u32 v = 0;
  bool have_p = false;
  f32 p = 0;
  auto close = [&]() {
    f32 key = std::clamp((f32)(run.sum / run.batches), run.lo, run.hi);
    if (have_p) key = std::max(key, next_above(p));
    vn::array::push(c.runs, DrawRun{run.first, run.count, key});
    p = key;
    have_p = true;
    run.open = false;
  };
  const u64 nb = with_batches ? c.batches.count : 0;
  u64 bi = 0, ii = 0;
  while (bi < nb || ii < c.item_order.count) {
    bool take_item;
    if (bi >= nb)
      take_item = true;
    else if (ii >= c.item_order.count)
      take_item = false;
    else {
      const DrawBatch& b = c.batches[bi];
      const DrawItem& it = c.items[c.item_order[ii]];
      if (b.depth < it.depth)
        take_item = false;
      else if (it.depth < b.depth)
        take_item = true;
      else if (b.depth == it.depth)
        take_item = it.sequence <= b.sequence;
      else
        take_item = true;  // unordered
    }
    if (take_item) {
      if (run.open) close();
      DrawItem& it = c.items[c.item_order[ii++]];
      it.key = have_p ? std::max(it.depth, next_above(p)) : it.depth;
      p = it.key;
      have_p = true;
      continue;
    }
    const DrawBatch& b = c.batches[bi++];
    if (run.open && c.split == kSplitDepth && b.depth != run.lo) close();
    if (!run.open) {
      run = Open{};
      run.open = true;
      run.first = v;
      run.lo = run.hi = b.depth;
    }
    run.count += b.count;
    run.sum += b.depth;
    run.batches += 1;
    run.lo = std::min(run.lo, b.depth);
    run.hi = std::max(run.hi, b.depth);
    v += b.count;
  }
  if (run.open) close();
}

Geometry run_geometry(const ContextData& c, u64 run) { return run == 0 ? c.solid_geometry : c.run_geometries[run - 1]; }

void apply_worlds(ContextData& c) {
  if (c.runs.count == 0) {
    render::geometry::set_world(c.solid_geometry, to_render(c.world));
    return;
  }
  for (u64 i = 0; i < c.runs.count; ++i)
    render::geometry::set_world(run_geometry(c, i),
                                to_render(glm::translate(c.world, glm::vec3(0.0f, 0.0f, c.runs[i].key))));
}

// Returns how many run geometries were already in the set.
u64 fit_run_geometries(ContextData& c) {
  const u64 needed = c.runs.count > 1 ? c.runs.count - 1 : 0;
  while (c.run_geometries.count > needed) {
    const Geometry g = vn::array::pop(c.run_geometries);
    render::set_remove(c.set, g);
    vn::array::push(c.run_pool, g);
  }
  const u64 in_set = c.run_geometries.count;
  while (c.run_geometries.count < needed) {
    Geometry g = 0;
    if (c.run_pool.count) {
      g = vn::array::pop(c.run_pool);
    } else {
      g = render::geometry::create(render::PrimitiveType::triangles, c.solid_material, 0);
      render::geometry::set_flags(g, 1);
      page_bind(c.solid_page, g);
    }
    vn::array::push(c.run_geometries, g);
  }
  for (u64 i = 1; i < c.runs.count; ++i) render::geometry::set_vert_count(c.run_geometries[i - 1], c.runs[i].count);
  return in_set;
}

void upload_solid(ContextData& c, bool sorted) {
  Zone zone("draw floats");
  const u64 n = c.solid_pos.count / 4;
  if (c.runs.count == 0) {
    const vn::Array<f32>& pos = sorted ? c.sorted_pos : c.solid_pos;
    const vn::Array<f32>& color = sorted ? c.sorted_color : c.solid_color;
    const vn::Array<f32>& custom = sorted ? c.sorted_custom : c.solid_custom;
    const u64 verts = std::max({n, color.count / 4, custom.count / 4});
    const i64 base = page_reserve(c.solid_page, verts, 0, nullptr);
    if (base < 0) {
      render::geometry::set_vert_count(c.solid_geometry, 0);
      return;
    }
    page_write(c.solid_page, 0, (u64)base, pos.items, n);
    page_write(c.solid_page, 1, (u64)base, color.items, color.count / 4);
    page_write(c.solid_page, 3, (u64)base, custom.items, custom.count / 4);
    page_bind(c.solid_page, c.solid_geometry);
    render::geometry::set_vert_start(c.solid_geometry, (u64)base);
    return;
  }
  // Each run draws at its key through its world, so its vertices move to z relative to it.
  for (const DrawRun& r : c.runs)
    for (u64 v = r.first; v < (u64)r.first + r.count; ++v) c.sorted_pos[v * 4 + 2] -= r.key;
  const i64 base = page_reserve(c.solid_page, n, 0, nullptr);
  if (base < 0) {
    for (u64 i = 0; i < c.runs.count; ++i) render::geometry::set_vert_count(run_geometry(c, i), 0);
    return;
  }
  page_write(c.solid_page, 0, (u64)base, c.sorted_pos.items, n);
  page_write(c.solid_page, 1, (u64)base, c.sorted_color.items, n);
  page_write(c.solid_page, 3, (u64)base, c.sorted_custom.items, n);
  for (u64 i = 0; i < c.runs.count; ++i) {
    page_bind(c.solid_page, run_geometry(c, i));
    render::geometry::set_vert_start(run_geometry(c, i), (u64)base + c.runs[i].first);
  }
}

const ID32 kLineAtlasInput = core::id32("line_atlas");

void upload_lines(ContextData& c) {
  render::geometry::set_vert_count(c.line_geometry, c.line_indices.count);
  if (c.line_indices.count == 0) return;
  Zone zone("draw lines");
  u64 verts = 0;
  for (const vn::Array<f32>& s : c.line_streams) verts = std::max(verts, s.count / 4);
  u64 index_base = 0;
  const i64 base = page_reserve(c.line_page, verts, c.line_indices.count, &index_base);
  if (base < 0) {
    render::geometry::set_vert_count(c.line_geometry, 0);
    return;
  }
  if (base != 0)
    for (u32& i : c.line_indices) i += (u32)base;
  page_write_indices(c.line_page, index_base, c.line_indices.items, c.line_indices.count);
  for (u32 s = 0; s < kDrawStreamsMax; ++s)
    page_write(c.line_page, s, (u64)base, c.line_streams[s].items, c.line_streams[s].count / 4);
  page_bind(c.line_page, c.line_geometry);
  render::geometry::set_vert_start(c.line_geometry, index_base);
  const render::Image atlas = c.line_atlas ? atlas_pack::get_image(c.line_atlas) : 0;
  if (atlas && atlas != c.line_atlas_bound && render::material::valid(c.line_material)) {
    render::material::set_input_image(c.line_material, kLineAtlasInput, atlas);
    c.line_atlas_bound = atlas;
  }
}

u32 item_text(const ContextData& c, const DrawItem& it) {
  return it.kind == kItemText ? c.texts[it.index] : c.external_texts[it.index];
}

void place_items(ContextData& c) {
  for (u64 i = 0; i < c.items.count; ++i) {
    const DrawItem& it = c.items[i];
    if (it.key == it.depth) continue;
    glm::mat4 m = glm::translate(it.world, glm::vec3(it.offset.x, it.offset.y, it.key));
    if (it.scale != 1.0f) m = glm::scale(m, glm::vec3(it.scale, it.scale, 1.0f));
    if (it.kind == kItemImage) {
      render::geometry::set_world(c.images[it.index], to_render(m));
      continue;
    }
    const u32 text = item_text(c, it);
    bool later = false;
    for (u64 j = i + 1; j < c.items.count && !later; ++j)
      later = c.items[j].kind != kItemImage && item_text(c, c.items[j]) == text;
    if (!later && render::text::valid(text)) render::text::set_world(text, to_render(m));
  }
}

void publish_media(ContextData& c) {
  for (u32 t : c.external_texts)
    if (render::text::valid(t)) render::text::set_render_set(t, c.set);
  vn::array::clear(c.external_texts_committed);
  vn::array::append(c.external_texts_committed, c.external_texts);
  for (u32 t : c.texts)
    if (render::text::valid(t)) render::text::set_render_set(t, c.set);
  vn::array::clear(c.texts_committed);
  vn::array::append(c.texts_committed, c.texts);

  const u64 verts = c.image_streams[0].count / 4;
  if (verts > 0) {
    const i64 base = page_reserve(c.image_page, verts, 0, nullptr);
    if (base >= 0) {
      for (u32 s = 0; s < 4; ++s) page_write(c.image_page, s, (u64)base, c.image_streams[s].items, verts);
      for (u64 i = 0; i < c.images.count; ++i) {
        page_bind(c.image_page, c.images[i]);
        render::geometry::set_vert_start(c.images[i], (u64)base + c.image_ranges[i].first);
        render::geometry::set_vert_count(c.images[i], c.image_ranges[i].count);
      }
    } else {
      for (Geometry g : c.images) render::geometry::set_vert_count(g, 0);
    }
  }
  for (Geometry g : c.images) render::set_add(c.set, g);
  vn::array::clear(c.images_committed);
  vn::array::append(c.images_committed, c.images);
}

}  // namespace

void commit(Context ctx) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  Zone zone("draw commit");
  flush(*c);
  const bool sorted = sort_batches(*c);
  const bool with_batches = sorted && (c->items.count > 0 || c->split == kSplitDepth);
  const u64 previous_runs = c->runs.count;
  compute_runs(*c, with_batches);
  render::geometry::set_vert_count(c->solid_geometry, c->runs.count ? c->runs[0].count : c->solid_pos.count / 4);
  const u64 in_set = fit_run_geometries(*c);
  if (c->solid_pos.count) upload_solid(*c, sorted);
  if (previous_runs || c->runs.count) apply_worlds(*c);
  for (u64 i = in_set; i < c->run_geometries.count; ++i) render::set_add(c->set, c->run_geometries[i]);
  upload_lines(*c);
  place_items(*c);
  publish_media(*c);
  Zone pending("draw clear pending");
  clear_frame_lists(*c);
}

// --- accessors -------------------------------------------------------------------------------

void set_world(Context ctx, const glm::mat4& world) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  c->world = world;
  apply_worlds(*c);
  render::geometry::set_world(c->line_geometry, to_render(world));
}

glm::mat4 get_world(Context ctx) {
  ContextData* c = context_of(ctx);
  return c ? c->world : glm::mat4(0.0f);
}

void set_split(Context ctx, SplitMode mode) {
  if (ContextData* c = context_of(ctx)) c->split = mode == kSplitDepth ? kSplitDepth : kSplitAutomatic;
}

SplitMode get_split(Context ctx) {
  ContextData* c = context_of(ctx);
  return c ? c->split : kSplitAutomatic;
}

Geometry get_geometry(Context ctx) {
  ContextData* c = context_of(ctx);
  return c ? c->solid_geometry : 0;
}

Material get_material(Context ctx) {
  ContextData* c = context_of(ctx);
  return c ? c->solid_material : 0;
}

Material get_text_material(Context ctx) {
  ContextData* c = context_of(ctx);
  return c ? c->font_material : 0;
}

void get_materials(Context ctx, vn::Array<u32>& out) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  vn::array::set_capacity(out, out.count + c->texts.count + c->texts_committed.count + c->external_texts.count +
                                   c->external_texts_committed.count + c->images.count + c->images_committed.count);
  for (const vn::Array<u32>* list : {&c->texts, &c->texts_committed, &c->external_texts, &c->external_texts_committed})
    for (u32 t : *list)
      if (render::text::valid(t)) vn::array::push(out, render::text::get_material(t));
  for (const vn::Array<Geometry>* list : {&c->images, &c->images_committed})
    for (Geometry g : *list)
      if (render::geometry::valid(g)) vn::array::push(out, render::geometry::get_material(g));
}

const Page* get_page(Context ctx, PageKind kind) {
  ContextData* c = context_of(ctx);
  if (!c) return nullptr;
  return kind == PageKind::solid ? &c->solid_page : kind == PageKind::image ? &c->image_page : &c->line_page;
}

Geometry get_line_geometry(Context ctx) {
  ContextData* c = context_of(ctx);
  return c ? c->line_geometry : 0;
}

void get_runs(Context ctx, vn::Array<Geometry>& geometries, vn::Array<f32>& keys) {
  ContextData* c = context_of(ctx);
  if (!c) return;
  for (u64 i = 0; i < c->runs.count; ++i) {
    vn::array::push(geometries, run_geometry(*c, i));
    vn::array::push(keys, c->runs[i].key);
  }
}

}  // namespace vorn::draw
