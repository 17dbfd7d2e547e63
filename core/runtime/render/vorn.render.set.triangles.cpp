// Triangle trees of `full` render sets: each geometry's positions are read back from the
// device once per distinct source (buffers, range and position attribute), checked, and built
// into a tree that the set's instances share; with them the triangle counts, the screen-space
// nearest-vertex search and the inspection calls offered to plugins and debug drawing.
//
// The read-back trusts nothing it is given: every index is checked against the vertices read
// back, an unindexed range against the buffer, and the position attribute against its stride;
// a geometry that fails any check gets no tree and stays out of the set's instances.

#include <cmath>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.internal.h"
#include "core/runtime/render/vorn.render.vertices.h"

namespace vorn::render {

using set_internal::geo_of;
using set_internal::record_of;
using set_internal::Zone;

SetBLAS::SetBLAS(vn::Allocator* a) : vertices(a, 16) { vn::array::set_capacity(vertices, 64); }

namespace {

constexpr u32 kFloat3 = 15, kFloat4 = 16;

// Reads `bytes` at `offset` of a device buffer into a temporary array; false when the sizes
// do not fit the device's 32-bit arguments.
template <typename Read>
bool read_back(vn::Array<u8>& into, u64 offset, u64 bytes, const char* zone_name, Read read) {
  if (bytes == 0 || bytes > 0x7fffffffull || offset > 0x7fffffffull) return false;
  vn::array::resize(into, bytes);
  Zone zone(zone_name);
  read(into.items, (i32)bytes, (i32)offset);
  return true;
}

float read_float(const u8* p) {
  float f;
  memcpy(&f, p, 4);
  return f;
}

// The position of vertex `v` of the read-back bytes.
glm::vec4 position_at(const vn::Array<u8>& data, u64 v, const SetBLASKey& k) {
  const u8* p = data.items + v * k.stride + k.pos_offset;
  return glm::vec4(read_float(p), read_float(p + 4), read_float(p + 8), 0.0f);
}

// Where the geometry's positions come from; false (nothing to build) when its material,
// vertex format or bundle cannot give them.
bool source_of(Renderer* r, const GeometryData& g, SetBLASKey& k, u64& vertex_buffer_size) {
  const VerticesData* v = vertices_data(g.vertices);
  const u64 slots = v ? v->buffers.count : 0;
  k.vertex_buffer = slots >= 1 ? v->buffers.items[0] : 0;
  k.index_buffer = v ? v->index_buffer : 0;
  k.index_size = v && v->index_type == 1 ? 2 : 4;
  if (!k.index_buffer) k.index_size = 0;
  const MaterialData* m = material::data(g.material);
  const BasisData* b = m ? basis_data(m->basis) : nullptr;
  if (!b || !b->vertex_format) return false;
  const VertexFormat format = get_vertex_format(b->vertex_format);
  static const ID32 kPos = core::id32("pos");
  const VertexAttribute* pos = nullptr;
  for (const VertexAttribute& a : format.attributes) {
    if (!a.format) break;
    if (a.name == kPos) {
      pos = &a;
      break;
    }
  }
  if (!pos || (pos->format != kFloat3 && pos->format != kFloat4)) return false;
  if (pos->buffer >= (u32)kVertexStrides || pos->buffer >= slots) return false;
  const i32 stride = format.strides[pos->buffer];
  // The three floats of the position lie inside one vertex.
  if (stride <= 0 || (u64)pos->offset + 12 > (u64)stride) return false;
  k.pos_offset = pos->offset;
  k.stride = (u32)stride;
  k.vertex_buffer = v->buffers.items[pos->buffer];
  const i32 size = k.vertex_buffer ? r->device->vertex_buffer_get_size(k.vertex_buffer) : 0;
  if (size <= 0 || (u64)size < k.stride) return false;
  vertex_buffer_size = (u64)size;
  k.first = g.vert_start;
  k.count = g.vert_count;
  return true;
}

// Fills the tree's corner list from the device; false when a range or an index does not fit.
bool read_triangles(Renderer* r, const SetBLASKey& k, u64 vertex_buffer_size, vn::Allocator* a,
                    vn::Array<glm::vec4>& out) {
  backend::Device* dev = r->device;
  vn::Array<u8> vertex_bytes(a, 16);
  if (k.index_buffer) {
    const i32 isize = dev->index_buffer_get_size(k.index_buffer);
    if (isize <= 0) return false;
    const u64 total = (u64)isize / k.index_size;
    // A drawn range of indices, or every index of the buffer.
    const u64 first = k.count ? k.first : 0;
    const u64 count = k.count ? k.count : total;
    if (first > total || count > total - first || count < 3) return false;
    const u64 tris = count / 3;
    const u64 vertex_count = vertex_buffer_size / k.stride;
    vn::Array<u8> index_bytes(a, 16);
    if (!read_back(index_bytes, first * k.index_size, tris * 3 * k.index_size, "render.bvh.ib_readback",
                   [&](void* dst, i32 n, i32 off) { dev->index_buffer_get_data(k.index_buffer, dst, n, off); }))
      return false;
    if (!read_back(vertex_bytes, 0, vertex_count * k.stride, "render.bvh.vb_readback",
                   [&](void* dst, i32 n, i32 off) { dev->vertex_buffer_get_data(k.vertex_buffer, dst, n, off); }))
      return false;
    vn::array::resize(out, tris * 3);
    for (u64 i = 0; i < tris * 3; ++i) {
      u32 index;
      if (k.index_size == 2) {
        u16 s;
        memcpy(&s, index_bytes.items + i * 2, 2);
        index = s;
      } else {
        memcpy(&index, index_bytes.items + i * 4, 4);
      }
      if (index >= vertex_count) return false;
      out.items[i] = position_at(vertex_bytes, index, k);
    }
    return true;
  }
  // Unindexed: the drawn vertices from the vertex start, or the whole buffer.
  const u64 available = vertex_buffer_size / k.stride;
  const u64 count = k.count ? k.count : available;
  const u64 tris = count / 3;
  if (tris == 0 || k.first > available || tris * 3 > available - k.first) return false;
  if (!read_back(vertex_bytes, k.first * k.stride, tris * 3 * k.stride, "render.bvh.vb_readback",
                 [&](void* dst, i32 n, i32 off) { dev->vertex_buffer_get_data(k.vertex_buffer, dst, n, off); }))
    return false;
  vn::array::resize(out, tris * 3);
  for (u64 i = 0; i < tris * 3; ++i) out.items[i] = position_at(vertex_bytes, i, k);
  return true;
}

void free_blas(vn::Allocator* a, SetBLAS* b) { VN_DELETE(a, b); }


// The set's data when it is a live `full` set, synced first.
SetBVHData* full_data(RenderSet set) {
  SetData* d = record_of(current(), set);
  if (!d) return nullptr;
  SetBVHData* data = set_bvh_internal::sync_if_needed(set, *d);
  return data && data->type == RenderSetBVHType::full ? data : nullptr;
}

i32 triangles_in(const SetBVHData& data, Geometry geometry) {
  if (data.type != RenderSetBVHType::full) return 0;
  const i32 slot = vn::hash::get(data.geo_slot, geometry, -1);
  if (slot < 0 || slot >= data.instance_count) return 0;
  const u32 b = data.instances[slot].blas;
  if (b >= data.blas_list.count || !data.blas_list.items[b]) return 0;
  return (i32)(data.blas_list.items[b]->vertices.count / 3);
}

template <typename T>
i32 copy_out(vn::Array<T>& out, const T* items, u64 count) {
  vn::array::resize(out, count);
  if (count) memcpy(out.items, items, count * sizeof(T));
  return (i32)count;
}

}  // namespace

namespace set_bvh_internal {

i32 bvh_get_or_build_blas(SetBVHData& data, Geometry geometry) {
  Zone zone("render.bvh_build_blas");
  Renderer* r = current();
  const GeometryData* g = geo_of(r, geometry);
  if (!g || !r->device) return -1;
  SetBLASKey k{};
  u64 vertex_buffer_size = 0;
  if (!source_of(r, *g, k, vertex_buffer_size)) return -1;
  const u64 key = core::hash_64(&k, sizeof k);
  const i32 cached = vn::hash::get(data.blas_cache, key, -1);
  if (cached >= 0 && (u64)cached < data.blas_list.count) {
    SetBLAS* b = data.blas_list.items[cached];
    if (memcmp(&b->source, &k, sizeof k) == 0) {
      b->use_count += 1;
      return cached;
    }
  }
  auto* blas = VN_NEW_TAG(data.allocator, "bvh_get_or_build_blas", SetBLAS, data.allocator);
  blas->key = key;
  blas->source = k;
  if (!read_triangles(r, k, vertex_buffer_size, data.allocator, blas->vertices)) {
    free_blas(data.allocator, blas);
    return -1;
  }
  {
    Zone build("render.bvh.build");
    blas->bvh.build_triangles(&blas->vertices.items[0].x, (u32)(blas->vertices.count / 3));
  }
  const i32 index = (i32)data.blas_list.count;
  vn::array::push(data.blas_list, blas);
  vn::array::push(data.blas_bases, &blas->bvh);
  // A key already naming another source (a hash collision) keeps its entry; this tree is
  // then found by index only.
  if (!vn::hash::has(data.blas_cache, key)) vn::hash::set(data.blas_cache, key, index);
  return index;
}

void release_blas(SetBVHData& data, u32 index) {
  if (index >= data.blas_list.count) return;
  SetBLAS* b = data.blas_list.items[index];
  if (b->use_count > 1) {
    b->use_count -= 1;
    return;
  }
  if (vn::hash::get(data.blas_cache, b->key, -1) == (i32)index) vn::hash::remove(data.blas_cache, b->key);
  free_blas(data.allocator, b);
  const u32 last = (u32)data.blas_list.count - 1;
  if (index != last) {
    SetBLAS* moved = data.blas_list.items[last];
    data.blas_list.items[index] = moved;
    data.blas_bases.items[index] = &moved->bvh;
    if (vn::hash::get(data.blas_cache, moved->key, -1) == (i32)last) vn::hash::set(data.blas_cache, moved->key, (i32)index);
    for (i32 i = 0; i < data.instance_count; ++i)
      if (data.instances[i].blas == last) data.instances[i].blas = index;
  }
  data.blas_list.count -= 1;
  data.blas_bases.count -= 1;
}

}  // namespace set_bvh_internal

void set_nearest_vertices_screen(const SetData& set, const float4x4& vp, glm::vec2 size, glm::vec2 point, f32 radius,
                                 vn::Array<NearestVertex>& out) {
  const SetBVHData* data = set.bvh_data;
  if (!data || data->type != RenderSetBVHType::full || data->instance_count <= 0) return;
  const f32 r2 = radius * radius;
  for (i32 k = 0; k < data->instance_count; ++k) {
    const Geometry geometry = data->geo_index.items[k];
    if (!vn::hash::has(set.visible, geometry)) continue;
    const u32 b = data->instances[k].blas;
    if (b >= data->blas_list.count || !data->blas_list.items[b]) continue;
    const vn::Array<glm::vec4>& verts = data->blas_list.items[b]->vertices;
    for (u64 j = 0; j < verts.count; ++j) {
      const float3 p = set_internal::instance_point(data->instances[k].transform, set_internal::corner_point(verts.items[j]));
      float clip[4];
      for (int row = 0; row < 4; ++row) clip[row] = vp.m[0][row] * p.x + vp.m[1][row] * p.y + vp.m[2][row] * p.z + vp.m[3][row];
      if (!(clip[3] > 0.0f)) continue;
      const f32 sx = size.x * (0.5f * clip[0] / clip[3] + 0.5f);
      const f32 sy = size.y - size.y * (0.5f * clip[1] / clip[3] + 0.5f);
      const f32 d2 = (sx - point.x) * (sx - point.x) + (sy - point.y) * (sy - point.y);
      if (!(d2 <= r2)) continue;
      const f32 d = std::sqrt(d2);
      NearestVertex* same = nullptr;
      for (NearestVertex& n : out) {
        const float3 e = n.position - p;
        if (e.x * e.x + e.y * e.y + e.z * e.z <= 1e-6f) {
          same = &n;
          break;
        }
      }
      if (!same) {
        NearestVertex n;
        n.position = p;
        n.screen_x = sx;
        n.screen_y = sy;
        n.distance = d;
        n.geometry = geometry;
        n.vertex = (u32)j;
        vn::array::push(out, n);
      } else if (d < same->distance) {
        same->screen_x = sx;
        same->screen_y = sy;
        same->distance = d;
        same->geometry = geometry;
        same->vertex = (u32)j;
      }
    }
  }
}

// --- triangle counts and inspection ------------------------------------------------------------

i32 set_bvh_geo_triangle_count(RenderSet set, Geometry geometry) {
  if (!valid_set(set)) return 0;
  Renderer* r = current();
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_bvh_internal::gather_synced(set, false, tree);
  for (RenderSet s : tree) {
    const SetBVHData* data = r->_sets[s]->bvh_data;
    if (const i32 n = data ? triangles_in(*data, geometry) : 0; n > 0) return n;
  }
  return 0;
}

i32 set_bvh_get_nodes(RenderSet set, vn::Array<bvh_kit::Node>& out) {
  SetBVHData* d = full_data(set);
  if (!d || d->instance_count <= 0 || !d->bvh.used_nodes) return 0;
  return copy_out(out, d->bvh.nodes, d->bvh.used_nodes);
}

i32 set_bvh_get_prim_indices(RenderSet set, vn::Array<u32>& out) {
  SetBVHData* d = full_data(set);
  if (!d || d->instance_count <= 0) return 0;
  return copy_out(out, d->bvh.indices, d->bvh.index_count);
}

i32 set_bvh_get_instances(RenderSet set, vn::Array<SetBVHInstanceInfo>& out) {
  SetBVHData* d = full_data(set);
  if (!d || d->instance_count <= 0) return 0;
  vn::array::resize(out, (u64)d->instance_count);
  for (i32 i = 0; i < d->instance_count; ++i) {
    memcpy(out.items[i].transform, d->instances[i].transform, sizeof out.items[i].transform);
    memcpy(out.items[i].inverse, d->instances[i].inverse, sizeof out.items[i].inverse);
    out.items[i].blas = d->instances[i].blas;
  }
  return d->instance_count;
}

i32 set_bvh_get_instance_geometry(RenderSet set, vn::Array<Geometry>& out) {
  SetBVHData* d = full_data(set);
  if (!d || d->instance_count <= 0) return 0;
  return copy_out(out, d->geo_index.items, (u64)d->instance_count);
}

i32 set_bvh_blas_count(RenderSet set) {
  SetBVHData* d = full_data(set);
  return d ? (i32)d->blas_list.count : 0;
}

namespace {
const SetBLAS* blas_at(RenderSet set, i32 index) {
  SetBVHData* d = full_data(set);
  return d && index >= 0 && (u64)index < d->blas_list.count ? d->blas_list.items[index] : nullptr;
}
}  // namespace

i32 set_bvh_blas_get_nodes(RenderSet set, i32 index, vn::Array<bvh_kit::Node>& out) {
  const SetBLAS* b = blas_at(set, index);
  return b ? copy_out(out, b->bvh.nodes, b->bvh.used_nodes) : 0;
}

i32 set_bvh_blas_get_prim_indices(RenderSet set, i32 index, vn::Array<u32>& out) {
  const SetBLAS* b = blas_at(set, index);
  return b ? copy_out(out, b->bvh.indices, b->bvh.index_count) : 0;
}

i32 set_bvh_blas_get_triangles(RenderSet set, i32 index, vn::Array<SetBVHTriangle>& out) {
  const SetBLAS* b = blas_at(set, index);
  if (!b) return 0;
  const u64 n = b->vertices.count / 3;
  vn::array::resize(out, n);
  for (u64 t = 0; t < n; ++t)
    for (int c = 0; c < 3; ++c) {
      const glm::vec4& v = b->vertices.items[t * 3 + c];
      out.items[t].corners[c] = float3(v.x, v.y, v.z);
    }
  return (i32)n;
}

}  // namespace vorn::render
