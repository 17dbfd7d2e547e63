// The mesh loader with the renderer's mesh pool, and freeing levels with their device buffers.

#include "core/runtime/render/vorn.render.mesh.h"

#include <climits>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

using internal::text_of;

void mesh_level_release(MeshLevel* level) {
  if (!level) return;
  if (current()) {
    for (MeshElement* e : level->elements) {
      if (e->index_buffer) destroy_index_buffer(e->index_buffer);
      for (MeshAttribute& at : e->attributes)
        if (at.buffer) destroy_vertex_buffer(at.buffer);
      if (e->vertices) vertices_destroy(e->vertices);
      e->index_buffer = 0;
      e->vertices = 0;
    }
  }
  VN_DELETE(level->allocator, level);
}

void mesh_levels_release(vn::Array<MeshLevel*>& levels) {
  for (MeshLevel* l : levels) mesh_level_release(l);
  vn::array::clear(levels);
}

// --- the pool -----------------------------------------------------------------------------

namespace {

MeshData* mesh_item(Mesh mesh) {
  Renderer* r = current();
  return r && parray<MeshData*>::valid(r->_meshes, mesh) ? r->_meshes[mesh] : nullptr;
}

// Frees a record with its levels, device buffers and skin.
void mesh_free(Renderer* r, MeshData* m) {
  mesh_levels_release(m->levels);
  if (m->skin) skin_destroy(m->skin);
  VN_DELETE(r->_allocator, m);
}

void upload_element(MeshElement& e) {
  if (e.index_format == kMeshIndex32 && e.count) {
    create_index_buffer(&e.index_buffer, e.indices.items, (i32)(e.count * 4));
  } else if (e.index_format == kMeshIndex16 && e.count) {
    vn::Allocator* a = allocator();
    auto* narrow = (u16*)VN_ALLOC_TAG(a, e.count * 2, 2, "mesh_indices16");
    if (narrow) {
      for (u64 i = 0; i < e.count; ++i) narrow[i] = (u16)e.indices.items[i];
      create_index_buffer(&e.index_buffer, narrow, (i32)(e.count * 2));
      a->deallocate(narrow);
    }
  }
  for (MeshAttribute& at : e.attributes)
    if (at.data && at.size) create_vertex_buffer(&at.buffer, at.data, (i32)at.size);
}

}  // namespace

u32 skin_from_mesh_level(const MeshLevel& level, u32 source_skeleton) {
  u64 total = 0;
  for (const MeshElement* e : level.elements) total += vn::hash::size(e->bones);
  if (!total) return 0;
  vn::Allocator* a = vn::default_allocator();
  vn::Array<SkinBone> bones(a);
  vn::Array<SkinLevelElement> elements(a);
  vn::array::set_capacity(bones, total);
  for (const MeshElement* e : level.elements) {
    SkinLevelElement se{bones.items + bones.count, (u32)vn::hash::size(e->bones)};
    for (const auto& entry : e->bones)
      vn::array::push(bones, SkinBone{entry.value.name, entry.value.joint, entry.value.inverse_bind});
    vn::array::push(elements, se);
  }
  return skin_create_from_level(elements.items, (u32)elements.count, source_skeleton);
}

namespace {
// A skin from level 0's bones; 0 when no element has one.
u32 skin_from_level(const MeshLevel& level) { return skin_from_mesh_level(level, 0); }
}  // namespace

void mesh_loader(ID32 type, const vn::Array<ID32>& data) {
  Renderer* r = current();
  if (!r) return;
  vn::Allocator* a = r->_allocator;
  backend::Device* device = r->device;
  if (device) device->upload_begin();
  for (u64 i = 0; i < data.count; ++i) {
    ID32 asset = data.items[i];
    const char* label = text_of(asset);
    auto* m = VN_NEW_TAG(a, "mesh_loader", MeshData, a);
    m->asset = asset;
    std::string why;
    bool read;
    {
      internal::LoaderBytes file(type, asset);
      read = file.bytes ? mesh_read(file.bytes, file.size, a, m->levels, &why, label) : (why = "no data", false);
    }
    Mesh old = assets::is_loaded(type, asset) ? assets::get_handle(type, asset) : 0;
    if (!parray<MeshData*>::valid(r->_meshes, old)) old = 0;
    if (!read) {
      spdlog::error("vorn / render / mesh loader / refused mesh `{}`: {}{}\n", label, why,
                    old ? "; the loaded mesh stays" : "");
      VN_DELETE(a, m);
      continue;
    }
    for (MeshLevel* l : m->levels)
      for (MeshElement* e : l->elements) upload_element(*e);
    if (m->levels.count) m->skin = skin_from_level(*m->levels.items[0]);
    if (old) {
      // Queued commands may still name the old buffers.
      wait_submit_idle();
      MeshData* replaced = r->_meshes[old];
      m->handle = old;
      r->_meshes[old] = m;
      mesh_free(r, replaced);
      continue;
    }
    Mesh handle = parray<MeshData*>::add(r->_meshes, m);
    if (!handle) {
      spdlog::error("vorn / render / mesh loader / the mesh pool is full; `{}` not loaded\n", label);
      mesh_free(r, m);
      continue;
    }
    m->handle = handle;
    assets::set_handle(type, asset, handle);
  }
  if (device) device->upload_end();
}

bool mesh_valid(Mesh mesh) { return mesh_item(mesh) != nullptr; }
const MeshData* mesh_data(Mesh mesh) { return mesh_item(mesh); }

u32 mesh_level_count(Mesh mesh) {
  const MeshData* m = mesh_item(mesh);
  return m ? (u32)m->levels.count : 0;
}

const MeshLevel* mesh_level(Mesh mesh, u32 level) {
  const MeshData* m = mesh_item(mesh);
  return m && level < m->levels.count ? m->levels.items[level] : nullptr;
}

u32 mesh_get_skin(Mesh mesh) {
  const MeshData* m = mesh_item(mesh);
  return m ? m->skin : 0;
}

namespace internal {

void meshes_free(Renderer* r) {
  for (MeshData* m : r->_meshes) mesh_free(r, m);
}

}  // namespace internal

}  // namespace vorn::render
