// Vertex bundles and the slot binding check.

#include "core/runtime/render/vorn.render.vertices.h"

#include <cstdio>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"

namespace vorn::render {

using internal::text_of;

namespace {

VerticesData* vertices_bundle_of(Renderer* r, Vertices v) {
  return r && v && parray<VerticesData*>::valid(r->_vertices, v) ? r->_vertices[v] : nullptr;
}

// Bytes of the buffer bound at a slot: a device vertex buffer's size, or an input buffer's rows.
i32 vertices_slot_bytes(const VerticesData& v, u32 slot) {
  u32 buffer = v.buffers.items[slot];
  if (v.kinds.items[slot] == (u8)BufferKind::input) return input_buffer_stride(buffer) * input_buffer_count(buffer);
  return vertex_buffer_size(buffer);
}

thread_local char t_vertices_check_text[256];

template <typename... A>
const char* vertices_check_fail(const char* format, A... args) {
  snprintf(t_vertices_check_text, sizeof t_vertices_check_text, format, args...);
  return t_vertices_check_text;
}

const char* vertices_check_fail(const char* text) {
  snprintf(t_vertices_check_text, sizeof t_vertices_check_text, "%s", text);
  return t_vertices_check_text;
}

}  // namespace

Vertices vertices_create(ID32 layout) {
  Renderer* r = current();
  if (!r) return 0;
  vn::Allocator* a = r->_allocator;
  auto* v = VN_NEW_TAG(a, "vertices_create", VerticesData, a);
  v->layout = layout;
  Vertices h = parray<VerticesData*>::add(r->_vertices, v);
  if (!h) {
    spdlog::error("vorn / render / vertices / cannot create a bundle: the pool is full\n");
    VN_DELETE(a, v);
  }
  return h;
}

void vertices_destroy(Vertices vertices) {
  Renderer* r = current();
  VerticesData* v = vertices_bundle_of(r, vertices);
  if (!v) return;
  for (u64 i = 0; i < v->buffers.count; ++i)
    if (v->owned.items[i] && v->buffers.items[i] && v->kinds.items[i] == (u8)BufferKind::vertex)
      r->device->destroy_vertex_buffer(v->buffers.items[i]);
  if (v->index_owned && v->index_buffer) r->device->destroy_index_buffer(v->index_buffer);
  parray<VerticesData*>::remove(r->_vertices, vertices, nullptr);
  VN_DELETE(r->_allocator, v);
}

bool vertices_valid(Vertices vertices) { return vertices_bundle_of(current(), vertices) != nullptr; }

const VerticesData* vertices_data(Vertices vertices) { return vertices_bundle_of(current(), vertices); }

ID32 vertices_get_layout(Vertices vertices) {
  VerticesData* v = vertices_bundle_of(current(), vertices);
  return v ? v->layout : 0;
}

void vertices_set_buffer(Vertices vertices, i32 slot, u32 buffer, bool owned, BufferKind kind) {
  Renderer* r = current();
  VerticesData* v = vertices_bundle_of(r, vertices);
  if (!v) return;
  if (slot < 0) {
    spdlog::error("vorn / render / vertices / set_buffer: slot {} is negative\n", slot);
    return;
  }
  u64 s = (u64)slot;
  if (s >= v->buffers.count) {
    u64 old = v->buffers.count;
    vn::array::resize(v->buffers, s + 1);
    vn::array::resize(v->owned, s + 1);
    vn::array::resize(v->kinds, s + 1);
    if (v->buffers.count != s + 1 || v->owned.count != s + 1 || v->kinds.count != s + 1) return;
    for (u64 i = old; i <= s; ++i) {
      v->buffers.items[i] = 0;
      v->owned.items[i] = 0;
      v->kinds.items[i] = 0;
    }
  }
  u32 current_buffer = v->buffers.items[s];
  if (v->owned.items[s] && v->kinds.items[s] == (u8)BufferKind::vertex && current_buffer && current_buffer != buffer)
    r->device->destroy_vertex_buffer(current_buffer);
  v->buffers.items[s] = buffer;
  v->owned.items[s] = owned ? 1 : 0;
  v->kinds.items[s] = (u8)kind;
  if (v->waiting.count) internal::geometries_bundle_filled(r, vertices, *v);
}

u32 vertices_get_buffer(Vertices vertices, i32 slot) {
  VerticesData* v = vertices_bundle_of(current(), vertices);
  if (!v || slot < 0 || (u64)slot >= v->buffers.count) return 0;
  return v->buffers.items[slot];
}

BufferKind vertices_get_buffer_kind(Vertices vertices, i32 slot) {
  VerticesData* v = vertices_bundle_of(current(), vertices);
  if (!v || slot < 0 || (u64)slot >= v->kinds.count) return BufferKind::vertex;
  return (BufferKind)v->kinds.items[slot];
}

i32 vertices_slot_count(Vertices vertices) {
  VerticesData* v = vertices_bundle_of(current(), vertices);
  return v ? (i32)v->buffers.count : 0;
}

void vertices_set_index_buffer(Vertices vertices, IndexBuffer buffer, u32 index_type, bool owned) {
  Renderer* r = current();
  VerticesData* v = vertices_bundle_of(r, vertices);
  if (!v) return;
  if (v->index_owned && v->index_buffer && v->index_buffer != buffer) r->device->destroy_index_buffer(v->index_buffer);
  v->index_buffer = buffer;
  v->index_type = index_type;
  v->index_owned = owned;
}

IndexBuffer vertices_get_index_buffer(Vertices vertices) {
  VerticesData* v = vertices_bundle_of(current(), vertices);
  return v ? v->index_buffer : 0;
}

u32 vertices_get_index_type(Vertices vertices) {
  VerticesData* v = vertices_bundle_of(current(), vertices);
  return v ? v->index_type : 0;
}

Vertices vertices_clone(Vertices vertices) {
  Renderer* r = current();
  VerticesData* src = vertices_bundle_of(r, vertices);
  if (!src) return 0;
  Vertices made = vertices_create(src->layout);
  VerticesData* v = vertices_bundle_of(r, made);
  if (!v) return 0;
  for (u64 i = 0; i < src->buffers.count; ++i) {
    vn::array::push(v->buffers, src->buffers.items[i]);
    vn::array::push(v->owned, (u8)0);
    vn::array::push(v->kinds, src->kinds.items[i]);
  }
  v->index_buffer = src->index_buffer;
  v->index_type = src->index_type;
  v->index_owned = false;
  return made;
}

i32 vertex_buffer_size(VertexBuffer buffer) {
  Renderer* r = current();
  if (!r || !buffer) return 0;
  return r->device->vertex_buffer_get_size(buffer);
}

const char* vertices_compatibility_error(Vertices vertices, Material material, bool* pending) {
  if (pending) *pending = false;
  Renderer* r = current();
  const VerticesData* v = vertices_bundle_of(r, vertices);
  if (!v) return vertices_check_fail("invalid vertices handle");
  const MaterialData* m = material::data(material);
  if (!m) return vertices_check_fail("invalid material handle");
  const BasisData* basis = basis_data(m->basis);
  if (!basis) return vertices_check_fail("material missing data");

  // Local copies: the registry may grow while the text is read.
  const VertexFormat wanted = get_vertex_format(basis->vertex_format);
  const VertexFormat held = v->layout ? get_vertex_format(v->layout) : VertexFormat{};
  const char* layout_name = text_of(v->layout);
  const u64 slots = v->buffers.count;

  // The layout first: what the bundle is, whatever is attached to it yet.
  if (v->layout)
    for (const VertexAttribute& want : wanted.attributes) {
      if (!want.format) continue;
      const i32 slot = (i32)want.buffer;
      const char* name = text_of(want.name);
      const i32 stride_slot = want.buffer < (u32)kVertexStrides ? slot : -1;
      const VertexAttribute* have = nullptr;
      for (const VertexAttribute& h : held.attributes)
        if (h.format && h.buffer == want.buffer && h.name == want.name) {
          have = &h;
          break;
        }
      if (!have)
        return vertices_check_fail("slot %d: material requires `%s` not present in vertices layout `%s`", slot, name,
                                   layout_name);
      if (have->format != want.format)
        return vertices_check_fail("slot %d (`%s`): material wants %s, vertices layout `%s` holds %s", slot, name,
                                   vertex_attribute_format_name(want.format), layout_name,
                                   vertex_attribute_format_name(have->format));
      const i32 held_stride = stride_slot >= 0 ? held.strides[stride_slot] : 0;
      const i32 wanted_stride = stride_slot >= 0 ? wanted.strides[stride_slot] : 0;
      if (held_stride != wanted_stride)
        return vertices_check_fail("slot %d (`%s`): material wants stride %d, vertices layout `%s` has stride %d", slot,
                                   name, wanted_stride, layout_name, held_stride);
      if (have->offset != want.offset)
        return vertices_check_fail("slot %d (`%s`): material wants offset %d, vertices layout `%s` has offset %d", slot,
                                   name, (i32)want.offset, layout_name, (i32)have->offset);
      if (have->rate != want.rate)
        return vertices_check_fail("slot %d (`%s`): material and vertices layout `%s` disagree on input rate", slot,
                                   name, layout_name);
    }

  // A caller that asks is told when a slot still waits for its buffer: nothing more is checked.
  if (pending)
    for (const VertexAttribute& want : wanted.attributes)
      if (want.format && (want.buffer >= slots || v->buffers.items[want.buffer] == 0)) {
        *pending = true;
        return nullptr;
      }

  // Then the buffers attached and their vertex counts against the "pos" slot's.
  static const ID32 kPositionName = core::id32("pos");
  i32 position_slot = -1;
  i64 position_count = 0;
  for (const VertexAttribute& at : wanted.attributes) {
    if (!at.format || at.name != kPositionName) continue;
    position_slot = (i32)at.buffer;
    if (at.buffer < (u32)kVertexStrides && held.strides[at.buffer] > 0 && at.buffer < slots)
      position_count = vertices_slot_bytes(*v, at.buffer) / held.strides[at.buffer];
    break;
  }
  for (const VertexAttribute& want : wanted.attributes) {
    if (!want.format) continue;
    const i32 slot = (i32)want.buffer;
    const char* name = text_of(want.name);
    const i32 held_stride = want.buffer < (u32)kVertexStrides ? held.strides[slot] : 0;
    if (want.buffer >= slots || v->buffers.items[want.buffer] == 0) {
      if (r->_zero_buffer && slot != position_slot && position_count >= 1) {
        spdlog::warn("vorn / render / vertices / slot {} (`{}`) has no buffer, left unbound\n", slot, name);
        continue;
      }
      return vertices_check_fail("slot %d (`%s`): no buffer attached", slot, name);
    }
    if (position_count > 0 && slot != position_slot && held_stride > 0) {
      i64 count = vertices_slot_bytes(*v, want.buffer) / held_stride;
      if (count < position_count)
        return vertices_check_fail("slot %d (`%s`): holds %d verts, pos holds %d", slot, name, (i32)count,
                                   (i32)position_count);
    }
  }
  return nullptr;
}

namespace internal {

void vertices_free_all(Renderer* r) {
  while (parray<VerticesData*>::size(r->_vertices) > 0)
    vertices_destroy(r->_vertices.handle_at(1));
}

}  // namespace internal

}  // namespace vorn::render
