#pragma once

// Vertex bundles: what a geometry draws its vertices from. A bundle names a vertex layout
// (a registered `VertexFormat`), holds one buffer per vertex-buffer slot (a device vertex
// buffer, or an input buffer read as a vertex stream) and an optional index buffer, and
// destroys the buffers it owns. The slot binding check tells in one line why a material's
// basis cannot draw from a bundle. Main thread only; bundles live in `Renderer::_vertices`.

#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

using Vertices = u32;
using BufferKind = backend::BufferKind;

struct VerticesData {
  ID32 layout = 0;
  vn::Array<u32> buffers;  // per slot, 0 = none
  vn::Array<u8> owned;     // 1: the bundle destroys the slot's buffer
  vn::Array<u8> kinds;     // a BufferKind per slot
  u32 index_type = 0;      // 0 not indexed, 1 16-bit, 2 32-bit indices
  IndexBuffer index_buffer = 0;
  bool index_owned = false;
  // Geometries whose material check waits for a buffer of this bundle; an attach checks those
  // still waiting on it (entries of geometries gone or moved on are skipped, and dropped when
  // the list has doubled since the last drop).
  vn::Array<u32> waiting;
  u64 waiting_kept = 0;

  explicit VerticesData(vn::Allocator* a) : buffers(a, 4), owned(a, 4), kinds(a, 4), waiting(a, 4) {}
};

// A new empty bundle with that layout (0: none); 0 without a renderer.
Vertices vertices_create(ID32 layout);
// Destroys the owned device buffers (vertex buffers of slot kind vertex, the index buffer) and
// the record; an invalid handle is ignored.
void vertices_destroy(Vertices vertices);
bool vertices_valid(Vertices vertices);
// The record of a live bundle, null otherwise.
const VerticesData* vertices_data(Vertices vertices);
ID32 vertices_get_layout(Vertices vertices);
// Binds a buffer at a slot, growing the slot list with empty entries; an owned vertex buffer
// that is replaced by another one is destroyed.
void vertices_set_buffer(Vertices vertices, i32 slot, u32 buffer, bool owned, BufferKind kind);
// 0 for an invalid handle, a negative slot or a slot past the end.
u32 vertices_get_buffer(Vertices vertices, i32 slot);
BufferKind vertices_get_buffer_kind(Vertices vertices, i32 slot);
i32 vertices_slot_count(Vertices vertices);
// Sets the index buffer and its type; an owned index buffer that is replaced is destroyed.
void vertices_set_index_buffer(Vertices vertices, IndexBuffer buffer, u32 index_type, bool owned);
IndexBuffer vertices_get_index_buffer(Vertices vertices);
u32 vertices_get_index_type(Vertices vertices);
// A bundle with the same layout, slot buffers, kinds, index buffer and type, owning nothing.
Vertices vertices_clone(Vertices vertices);
// The slot binding check: null when the material's basis can draw from the bundle, else the
// first reason as one line (at most 255 characters, in a per-thread buffer that the next
// check on the thread overwrites). The layout is checked before the buffers. With `pending`,
// a bundle whose layout fits but that still lacks a buffer for a slot the basis reads answers
// null with `*pending` set (nothing logged): it is not complete yet.
const char* vertices_compatibility_error(Vertices vertices, Material material, bool* pending = nullptr);
// The device's size of a vertex buffer in bytes, 0 for handle 0.
i32 vertex_buffer_size(VertexBuffer buffer);

}  // namespace vorn::render
