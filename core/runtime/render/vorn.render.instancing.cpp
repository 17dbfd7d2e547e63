// Draw groups and refs: group keys and lifetimes, a ref's instances and their rows, placing
// and migrating refs between groups and bases, geometry tags, instanced materials (indices,
// batch keys, rebasing) and the reclaim of groups that stay empty.

#include "core/runtime/render/vorn.render.instancing.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::instancing {

using internal::text_of;

namespace {

u64 g_inst_epoch = 1;
u64 g_inst_material_ids = 0;
i32 g_inst_reclaim_window = -1;

RowHandle inst_id_row(const Ref& ref, InstanceId id) { return ref_id_row(ref, id); }

// Stamps a group empty from `since` and lists it for the reclaim (once).
void inst_stamp_empty(Group& g, u64 since) {
  g.empty_since = since;
  if (g.emptied_at < 0 && g.basis) g.emptied_at = (i32)vn::array::push(g.basis->emptied, &g);
}

// Takes a group off its basis's list of emptied groups (the last one fills its place).
void inst_unlist_empty(InstancedBasis& basis, Group& g) {
  const i32 at = g.emptied_at;
  if (at < 0 || (u64)at >= basis.emptied.count || basis.emptied.items[at] != &g) return;
  Group* last = basis.emptied.items[basis.emptied.count - 1];
  basis.emptied.items[at] = last;
  last->emptied_at = at;
  basis.emptied.count -= 1;
  g.emptied_at = -1;
}

void inst_set_group(Ref& ref, Group* group) {
  if (ref.group == group) return;
  if (ref.group) ref.group->attached -= 1;
  // The last ref leaving a group without rows starts its reclaim window afresh.
  if (ref.group && ref.group->attached <= 0 && group_count(*ref.group) == 0)
    inst_stamp_empty(*ref.group, frame::index() + 1);
  if (group) group->attached += 1;
  ref.group = group;
  g_inst_epoch += 1;
}

void inst_group_free(InstancedBasis& basis, Group* group) {
  inst_unlist_empty(basis, *group);
  group_clear(*group);
  store_destroy(group->store);
  vn::hash::remove(basis.groups, group->key);
  VN_DELETE(basis.allocator, group);
}

// Frees the groups the predicate picks (keys first: freeing changes the map).
template <typename Pick>
void inst_free_groups(InstancedBasis& basis, Pick pick) {
  vn::Array<Group*> doomed(basis.allocator);
  for (auto& e : basis.groups)
    if (pick(*e.value)) vn::array::push(doomed, e.value);
  for (Group* g : doomed) inst_group_free(basis, g);
}

bool inst_group_idle(const Group& g) { return g.attached <= 0 && group_count(g) == 0; }

// Gives an automatic ref its implicit row in its group.
void inst_own_row(Ref& ref, const InstancedMaterial& material, const InstancedBasis& basis) {
  RowHandle row = group_alloc_row(*ref.group);
  if (!row) {
    spdlog::error("vorn / render / instancing / a group's rows could not grow, the geometry draws no instance\n");
    return;
  }
  if (ref.ids_fresh) {
    // The id lists stay as they are until a second instance or a removal needs them.
    ref.lone = true;
    ref.single_row = row;
    ref.own_id = kFirstRefId;
  } else {
    ref.own_id = parray<RowHandle>::add(ref.ids, row);
    ref_ids_changed(ref);
    if (!ref.own_id) {
      group_free_row(*ref.group, row);
      return;
    }
  }
  ref.active = 1;
  material_stamp_row(material, basis, *ref.group, store_dense(ref.group->store, row));
}

void inst_write_u32(u8* at, u32 v) { memcpy(at, &v, 4); }

// Spare refs a renderer keeps at most.
constexpr u64 kMaxSpareRefs = 16384;

// A ref of the renderer's spares, else a new one. Spares wait cold and geometries are mostly made
// in runs: the next spare's first line (all a lone ref reads) is asked for ahead of its use.
Ref* inst_ref_new(Renderer* r) {
  vn::Array<Ref*>& spare = r->_ref_spare;
  if (!spare.count) return VN_NEW_TAG(r->_allocator, "geo_refresh_tag", Ref, r->_allocator);
  Ref* ref = vn::array::pop(spare);
  if (spare.count) {
    const char* next = (const char*)spare.items[spare.count - 1];
    __builtin_prefetch(next, 1);
    __builtin_prefetch(next + 63, 1);
  }
  return ref;
}

// The id lists still have the room a new ref's take (their first growth), no more: a spare
// keeps what a new ref would allocate anyway.
bool inst_ref_spare_sized(const Ref& ref) {
  const parray<RowHandle>& ids = ref.ids;
  constexpr u64 kFirst = 8;
  return ids._generations.capacity <= kFirst && ids._items.capacity <= kFirst && ids._handles.capacity <= kFirst &&
         ids._sparse_to_dense.capacity <= kFirst && ids._free.ring.capacity <= kFirst;
}

// A detached ref joins the current renderer's spares as a new ref (its ids start again from
// the first), or is freed.
void inst_ref_release(Ref* ref) {
  Renderer* r = current();
  vn::Allocator* a = ref->ids._allocator;
  if (!r || r->_allocator != a || r->_ref_spare.count >= kMaxSpareRefs || !inst_ref_spare_sized(*ref) ||
      !parray<RowHandle>::reset(ref->ids)) {
    VN_DELETE(a, ref);
    return;
  }
  ref->group = nullptr;
  ref->single_row = 0;
  ref->material = nullptr;
  ref->material_at = -1;
  ref->tag = 0;
  ref->own_id = 0;
  ref->active = 0;
  ref->automatic = true;
  ref->ids_fresh = true;
  ref->lone = false;
  vn::array::push(r->_ref_spare, ref);
}

}  // namespace

bool trace_on() { return settings::initialized() && settings::get_bool(kSettingInstancingTrace, false); }

u64 state_epoch() { return g_inst_epoch; }

Group::Group(vn::Allocator* a)
    : store(a), buffers(a, 4), map_buffers(a, 4), map_capacity(a, 4), map_rows(a, 16) {}

Ref::Ref(vn::Allocator* a) : ids(a) { ids._min_free = 1024; }

InstancedMaterial::InstancedMaterial(vn::Allocator* a) : bag(a), refs(a), allocator(a) {
  own_id = ++g_inst_material_ids;
  batch = own_id;
}

// ---------------------------------------------------------------------------
// Groups

u64 group_key(const InstancedMaterial& material, u64 tag) {
  u8 key[16];
  memcpy(key, &material.batch, 8);
  memcpy(key + 8, &tag, 8);
  return core::hash_64(key, 16);
}

Group* group_find(InstancedBasis& basis, const InstancedMaterial& material, u64 tag) {
  return vn::hash::get(basis.groups, group_key(material, tag), (Group*)nullptr);
}

Group* group_for(InstancedBasis& basis, const InstancedMaterial& material, u64 tag) {
  const u64 key = group_key(material, tag);
  if (Group* g = vn::hash::get(basis.groups, key, (Group*)nullptr)) return g;
  Group* g = VN_NEW_TAG(basis.allocator, "group_for", Group, basis.allocator);
  group_init(*g, basis);
  g->batch = material.batch;
  g->key = key;
  inst_stamp_empty(*g, frame::index() + 1);  // no row yet: reclaimed like an emptied group unless one comes
  vn::hash::set(basis.groups, key, g);
  return g;
}

void group_init(Group& group, InstancedBasis& basis) {
  store_clear_payloads(group.store);
  for (InputBuffer b : group.buffers)
    if (b) destroy_input_buffer(b);
  vn::array::clear(group.buffers);
  group.basis = &basis;
  group.buffer_capacity = 0;
  const bool trace = trace_on();
  if (trace)
    spdlog::info("vorn / instancing / group_init basis {:#x} blocks {} draw_block {}\n", (u64)(uintptr_t)&basis,
                 basis_block_count(basis), basis.draw_block);
  for (i32 i = 0; i < basis_block_count(basis); ++i) {
    const InstancedBlock& k = *basis.blocks.items[i];
    store_add_payload(group.store, k.schema.stride);
    vn::array::push(group.buffers, (InputBuffer)0);
    if (trace)
      spdlog::info("vorn / instancing / group_init   block {} `{}` stride {}\n", i, text_of(k.input), k.schema.stride);
  }
}

i32 group_count(const Group& group) { return store_count(group.store); }
i32 group_blocks(const Group& group) { return (i32)group.buffers.count; }

RowHandle group_alloc_row(Group& group) {
  group.empty_since = 0;
  return store_alloc(group.store);
}

void group_free_row(Group& group, RowHandle row) {
  store_free(group.store, row);
  if (store_count(group.store) == 0 && group.empty_since == 0) inst_stamp_empty(group, frame::index() + 1);
}

void group_clear(Group& group) {
  for (InputBuffer b : group.buffers)
    if (b) destroy_input_buffer(b);
  for (InputBuffer b : group.map_buffers)
    if (b) destroy_input_buffer(b);
  vn::array::clear(group.buffers);
  vn::array::clear(group.map_buffers);
  vn::array::clear(group.map_capacity);
  group.buffer_capacity = 0;
  group.refused_reported = false;
  group.map_slot = -1;
  group.map_frame = 0;
  group.map_count = 0;
  vn::array::clear(group.map_rows);
  store_clear_payloads(group.store);
}

// ---------------------------------------------------------------------------
// Refs


bool ref_has(const Ref& ref, InstanceId id) { return ref_slot(ref, id) != 0; }


i32 ref_active(const Ref& ref) {
  const i32 n = ref_count(ref);
  return ref.active < n ? ref.active : n;
}


const RowHandle* ref_rows(const Ref& ref, i32 first, i32& count, i64& skip) {
  const i64 lo = first > 0 ? first : 0;
  const i64 end = (i64)first + (count > 0 ? count : 0), n = ref_count(ref);
  const i64 hi = end < n ? end : n;
  skip = lo - first;
  count = hi > lo ? (i32)(hi - lo) : 0;
  // A ref's items are its instances' row handles in dense order, after the placeholder.
  const RowHandle* rows = ref.lone ? &ref.single_row : ref.ids._items.items + 1;
  return count ? rows + lo : nullptr;
}

void ref_unlone(Ref& ref) {
  if (!ref.lone) return;
  ref.lone = false;
  ref.ids_fresh = false;
  const RowHandle row = ref.single_row;
  const InstanceId id = parray<RowHandle>::add(ref.ids, row);
  VORN_ASSERT(!id || id == kFirstRefId);
  ref_ids_changed(ref);
  if (!id) {
    if (ref.group) group_free_row(*ref.group, row);
    if (ref.own_id == kFirstRefId) ref.own_id = 0;
  }
}

InstanceId ref_add(Ref& ref) {
  if (!ref.group) return 0;
  if (ref.automatic) {
    ref_clear(ref);
    ref.automatic = false;
  }
  if (ref_count(ref) >= kMaxRefIds) {
    spdlog::error("vorn / render / instancing / a geometry holds {} instances, the most one may hold; none added\n",
                  ref_count(ref));
    return 0;
  }
  ref_unlone(ref);
  RowHandle row = group_alloc_row(*ref.group);
  if (!row) {
    spdlog::error("vorn / render / instancing / a group's rows could not grow, no instance added\n");
    return 0;
  }
  ref.ids_fresh = false;
  InstanceId id = parray<RowHandle>::add(ref.ids, row);
  ref_ids_changed(ref);
  if (!id) {
    group_free_row(*ref.group, row);
    return 0;
  }
  if (ref.material && ref.group->basis)
    material_stamp_row(*ref.material, *ref.group->basis, *ref.group, store_dense(ref.group->store, row));
  return id;
}

void ref_remove(Ref& ref, InstanceId id) {
  ref_unlone(ref);
  if (id == 0) id = ref.own_id;
  RowHandle row = id ? inst_id_row(ref, id) : 0;
  if (!row) return;
  if (ref.group) group_free_row(*ref.group, row);
  parray<RowHandle>::remove(ref.ids, id, nullptr);
  ref_ids_changed(ref);
  if (ref.own_id == id) ref.own_id = 0;
}

void ref_clear(Ref& ref) {
  ref_unlone(ref);
  while (ref_count(ref) > 0) {
    const InstanceId id = ref.ids.handle_at(1);
    if (ref.group) group_free_row(*ref.group, ref.ids[id]);
    parray<RowHandle>::remove(ref.ids, id, nullptr);
  }
  ref_ids_changed(ref);
  ref.own_id = 0;
  ref.active = 0;
}

i32 ref_set_active(Ref& ref, i32 n) {
  const i32 want = n > 0 ? n : 0;
  while (ref_count(ref) < want)
    if (!ref_add(ref)) break;
  const i32 count = ref_count(ref);
  const i32 next = want < count ? want : count;
  if (next < ref.active) {
    float4x4 collapsed{};
    collapsed.m[3][3] = 1.0f;
    const i32 end = count < ref.active ? count : ref.active;
    for (i32 d = want; d < end; ++d) ref_write_world(ref, collapsed, ref_at(ref, d));
  }
  ref.active = next;
  return next;
}

void ref_set_automatic(Ref& ref, bool on) {
  if (ref.automatic == on) return;
  if (!on) {
    ref.automatic = false;
    return;
  }
  ref_clear(ref);
  ref.automatic = true;
  if (ref.group && ref.group->basis && ref.material) inst_own_row(ref, *ref.material, *ref.group->basis);
}

void ref_write_world(Ref& ref, const float4x4& world, InstanceId id) {
  if (!ref.group || !ref.group->basis) return;
  RowHandle row = ref_slot(ref, id);
  if (!row) return;
  Group& g = *ref.group;
  const i32 dense = store_dense(g.store, row);
  const InstancedBasis& ib = *g.basis;
  if (dense < 0 || ib.draw_block < 0 || ib.draw_block >= group_blocks(g)) return;
  const SchemaField* w = basis_world_field(ib);
  if (!w) return;
  store_write_field(g.store, dense, ib.draw_block, *w, &world);
  store_set_bit(g.store, basis_schema(ib, ib.draw_block), dense, w->flag_bit, true, ib.draw_block);
  if (trace_on())
    spdlog::info("vorn / instancing / write world dense {} draw_block {} pos ({:.2f},{:.2f},{:.2f})\n", dense,
                 ib.draw_block, world.m[3][0], world.m[3][1], world.m[3][2]);
}

i32 ref_write_world_rows(Ref& ref, i32 first, i32 count, const float4x4* worlds) {
  if (!ref.group || !ref.group->basis || !worlds) return 0;
  Group& g = *ref.group;
  const InstancedBasis& ib = *g.basis;
  if (ib.draw_block < 0 || ib.draw_block >= group_blocks(g)) return 0;
  const SchemaField* w = basis_world_field(ib);
  i64 skip = 0;
  const RowHandle* rows = ref_rows(ref, first, count, skip);
  if (!w || !rows) return 0;
  const i32 written = store_write_field_rows(g.store, basis_schema(ib, ib.draw_block), ib.draw_block, *w, rows,
                                             count, worlds + skip, (i64)sizeof(float4x4));
  if (trace_on())
    spdlog::info("vorn / instancing / write world rows {} from {} draw_block {}\n", written, first, ib.draw_block);
  return written;
}

void ref_set_material(Ref& ref, InstancedMaterial* material) {
  if (ref.material == material) return;
  if (InstancedMaterial* old = ref.material) {
    const u64 at = (u64)ref.material_at, last = old->refs.count - 1;
    if (at < old->refs.count && old->refs.items[at] == &ref) {
      old->refs.items[at] = old->refs.items[last];
      old->refs.items[at]->material_at = (i32)at;
      old->refs.count -= 1;
    }
  }
  ref.material = material;
  ref.material_at = material ? (i32)vn::array::push(material->refs, &ref) : -1;
}

void ref_detach(Ref& ref) {
  ref_clear(ref);
  inst_set_group(ref, nullptr);
  ref_set_material(ref, nullptr);
  g_inst_epoch += 1;
}

void ref_attach(Ref& ref, InstancedMaterial& material, InstancedBasis& basis, u64 tag) {
  ref_clear(ref);
  inst_set_group(ref, group_for(basis, material, tag));
  ref_set_material(ref, &material);
  ref.tag = tag;
  if (ref.automatic) inst_own_row(ref, material, basis);
}

void ref_migrate(Ref& ref, InstancedMaterial& material, InstancedBasis& basis, u64 tag) {
  Group* target = group_for(basis, material, tag);
  Group* old = ref.group;
  if (target == old && ref.material == &material) {
    ref.tag = tag;
    return;
  }
  const bool same_layout = old && old->basis == target->basis && ref.material == &material;
  if (ref_count(ref) == 0) {
    inst_set_group(ref, target);
    ref_set_material(ref, &material);
    ref.tag = tag;
    if (ref.automatic) inst_own_row(ref, material, basis);
    return;
  }
  for (i32 i = 0; i < ref_count(ref);) {
    const InstanceId id = ref_at(ref, i);
    const RowHandle old_row = ref_id_row(ref, id);
    const RowHandle row = group_alloc_row(*target);
    if (!row) {
      // The instance cannot follow: it goes, rather than point into a group the ref left.
      spdlog::error("vorn / render / instancing / a group's rows could not grow, an instance was dropped\n");
      ref_remove(ref, id);
      continue;
    }
    const i32 d = store_dense(target->store, row);
    const i32 od = old ? store_dense(old->store, old_row) : -1;
    if (same_layout) {
      const i32 n = store_payloads(old->store) < store_payloads(target->store) ? store_payloads(old->store)
                                                                              : store_payloads(target->store);
      for (i32 p = 0; p < n; ++p) {
        const u8* from = store_at(old->store, od, p);
        u8* to = store_at(target->store, d, p);
        if (from && to) memcpy(to, from, (size_t)store_stride(target->store, p));
        store_mark_row(target->store, d, p);
      }
      stamp_mat_index(material.index, basis, *target, d);
    } else if (old) {
      material_stamp_row(material, basis, *target, d);
      if (old->basis) carry_row(*old->basis, *old, od, basis, *target, d);
      stamp_mat_index(material.index, basis, *target, d);
    } else {
      material_stamp_row(material, basis, *target, d);
      stamp_mat_index(material.index, basis, *target, d);
    }
    if (old) group_free_row(*old, old_row);
    if (ref.lone) {
      ref.single_row = row;
    } else {
      ref.ids[id] = row;
      ref_ids_changed(ref);
    }
    ++i;
  }
  inst_set_group(ref, target);
  ref_set_material(ref, &material);
  ref.tag = tag;
}

void carry_row(const InstancedBasis& old_basis, Group& old_group, i32 old_dense, const InstancedBasis& new_basis,
               Group& new_group, i32 new_dense) {
  if (old_dense < 0 || new_dense < 0) return;
  const i32 blocks = basis_block_count(old_basis) < store_payloads(old_group.store) ? basis_block_count(old_basis)
                                                                                    : store_payloads(old_group.store);
  for (i32 b = 0; b < blocks; ++b) {
    const Schema& os = basis_schema(old_basis, b);
    const u8* from_row = store_at(old_group.store, old_dense, b);
    if (!from_row) continue;
    for (const SchemaField& f : os.fields) {
      if (f.flag_bit < 0) continue;
      if (os.override_offset >= 0 && !store_bit(old_group.store, os, old_dense, f.flag_bit, b)) continue;
      i32 nb = -1;
      const SchemaField* nf = basis_find(new_basis, f.full_name, &nb);
      if (!nf || nb >= store_payloads(new_group.store) || nf->kind != f.kind || nf->count != f.count) continue;
      u8* to_row = store_at(new_group.store, new_dense, nb);
      if (!to_row) continue;
      const i32 n = f.count > 1 ? f.count : 1, size = field_size(f.kind);
      const i32 old_step = f.size / n, new_step = nf->size / n;
      for (i32 k = 0; k < n; ++k)
        memcpy(to_row + nf->offset + k * new_step, from_row + f.offset + k * old_step, (size_t)size);
      store_set_bit(new_group.store, basis_schema(new_basis, nb), new_dense, nf->flag_bit, true, nb);
      store_mark_row(new_group.store, new_dense, nb);
    }
  }
}

// ---------------------------------------------------------------------------
// Geometries

u64 geo_tag(const GeometryData& g) {
  u8 key[56] = {};
  if (g.flags & kGeometryNoBatching) {
    memcpy(key + 24, &g.self, 4);
    return core::hash_64(key, sizeof key);
  }
  const u32 primitive = (u32)g.primitive;
  memcpy(key + 0, &g.vertices, 4);
  memcpy(key + 4, &primitive, 4);
  memcpy(key + 8, &g.vert_count, 8);
  memcpy(key + 16, &g.vert_start, 8);
  memcpy(key + 28, &g.stencil_front, 4);
  memcpy(key + 32, &g.stencil_back, 4);
  memcpy(key + 36, &g.instance_group, 4);
  memcpy(key + 40, g.scissor, 16);
  return core::hash_64(key, sizeof key);
}

// The matrix a geometry's implicit row draws with: its world times its local matrix (unit-space
// vertices, such as a sprite's on the shared quad, are placed by the local).
float4x4 placed_world(const GeometryData& g) {
  // Column by column, each a sum of the world's columns in k order from 0 (the same sums
  // element by element): the four rows of a column add as one vector.
  float4x4 out;
  for (int c = 0; c < 4; ++c) {
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 4; ++k) {
      const float s = g.local.m[c][k];
      for (int row = 0; row < 4; ++row) acc[row] += g.world.m[k][row] * s;
    }
    for (int row = 0; row < 4; ++row) out.m[c][row] = acc[row];
  }
  return out;
}

void geo_refresh_tag(Renderer* r, GeometryData& g) {
  if (!r) return;
  const bool trace = trace_on();
  MaterialData* m = parray<MaterialData*>::valid(r->_materials, g.material) ? r->_materials[g.material] : nullptr;
  if (!m) {
    if (trace) spdlog::info("vorn / instancing / attach skip geo - material {:#x} not valid\n", g.material);
    geo_detach(g);
    return;
  }
  auto* im = (InstancedMaterial*)m->instancing;
  if (!im) {
    if (trace)
      spdlog::info("vorn / instancing / attach skip geo - material {:#x} has no instanced material (old path)\n",
                   g.material);
    geo_detach(g);
    return;
  }
  // The material's own basis: its instancing index and batch belong to it.
  BasisData* b = parray<BasisData*>::valid(r->_bases, m->basis) ? r->_bases[m->basis] : nullptr;
  if (!b) {
    if (trace) spdlog::info("vorn / instancing / attach skip geo - basis {:#x} not valid\n", m->basis);
    geo_detach(g);
    return;
  }
  auto* ib = (InstancedBasis*)b->instancing;
  if (!ib) {
    if (trace) spdlog::info("vorn / instancing / attach skip geo - basis {:#x} has no instanced schema\n", m->basis);
    geo_detach(g);
    return;
  }
  if (material_batch_update(*im, *ib)) material_rebind_refs(*ib, *im);
  if (!g.instancing) {
    g.instancing = inst_ref_new(r);
    g_inst_epoch += 1;
  }
  ref_migrate(*g.instancing, *im, *ib, geo_tag(g));
  ref_write_world(*g.instancing, placed_world(g), 0);
}

void geo_detach(GeometryData& g) {
  Ref* ref = g.instancing;
  if (!ref) return;
  // The ref's lists are reset for the spares: a lone row goes without being written into them.
  if (ref->lone) {
    if (ref->group) group_free_row(*ref->group, ref->single_row);
    ref->lone = false;
    ref->single_row = 0;
    ref->own_id = 0;
  }
  ref_detach(*ref);
  g.instancing = nullptr;
  inst_ref_release(ref);
  g_inst_epoch += 1;
}

void geo_write_world(GeometryData& g) {
  if (g.instancing) ref_write_world(*g.instancing, placed_world(g), 0);
}

// ---------------------------------------------------------------------------
// Materials

void material_from_basis(MaterialData& material, InstancedBasis& basis) {
  if (material.instancing) return;
  auto* im = VN_NEW_TAG(basis.allocator, "material_from_basis", InstancedMaterial, basis.allocator);
  im->owner = &material;
  im->index = mat_index_alloc(basis);
  material_batch_update(*im, basis);
  material.instancing = im;
}

u64 material_batch_key(const InstancedMaterial& material, const InstancedBasis& basis) {
  if (!basis.batches) return 0;
  u64 h = 0xcbf29ce484222325ull;
  const MaterialData* m = material.owner;
  h = core::hash_64_combine(h, m ? m->stencil_front : 0);
  h = core::hash_64_combine(h, m ? m->stencil_back : 0);
  if (m)
    for (const MaterialInput& in : m->inputs) {
      if (in.type != MaterialInputType::image || !in.values) continue;
      h = core::hash_64_combine(h, in.name);
      for (u32 e = 0; e < material_input_elements(in); ++e) {
        u32 words[3] = {0, 0, 0};
        memcpy(words, in.values + (u64)e * in.element_size, in.element_size < 12 ? in.element_size : 12);
        for (u32 w : words) h = core::hash_64_combine(h, w);
      }
    }
  return h ? h : 1;
}

bool material_batch_update(InstancedMaterial& material, const InstancedBasis& basis) {
  u64 key = material_batch_key(material, basis);
  if (!key) key = material.own_id;
  if (key == material.batch) return false;
  material.batch = key;
  return true;
}

void material_rebind_refs(InstancedBasis& basis, InstancedMaterial& material) {
  vn::Array<Ref*> refs(basis.allocator);
  vn::array::append(refs, material.refs);
  for (Ref* ref : refs)
    if (ref->group && ref->group->basis == &basis) ref_migrate(*ref, material, basis, ref->tag);
}

void material_refresh_batch(Renderer* r, Material material) {
  MaterialData* m = r && parray<MaterialData*>::valid(r->_materials, material) ? r->_materials[material] : nullptr;
  auto* im = m ? (InstancedMaterial*)m->instancing : nullptr;
  BasisData* b = im && parray<BasisData*>::valid(r->_bases, m->basis) ? r->_bases[m->basis] : nullptr;
  auto* ib = b ? (InstancedBasis*)b->instancing : nullptr;
  if (ib && material_batch_update(*im, *ib)) material_rebind_refs(*ib, *im);
}

void material_release(InstancedMaterial& material) {
  vn::Array<InstancedBasis*> bases(material.allocator);
  while (material.refs.count) {
    Ref* ref = material.refs.items[material.refs.count - 1];
    if (ref->group && ref->group->basis && vn::array::index_of(bases, ref->group->basis) < 0)
      vn::array::push(bases, ref->group->basis);
    ref_detach(*ref);
  }
  for (InstancedBasis* b : bases) basis_free_batch_groups(*b, material.batch);
}

void material_release_index(InstancedMaterial& material, InstancedBasis* basis) {
  if (basis) mat_index_free(*basis, material.index);
  material.index = -1;
}

void material_rebase(MaterialData& m, InstancedBasis* old_basis, InstancedBasis* new_basis) {
  auto* im = (InstancedMaterial*)m.instancing;
  if (!im) {
    if (new_basis) material_from_basis(m, *new_basis);
    return;
  }
  if (!new_basis) {
    material_release(*im);
    material_release_index(*im, old_basis);
    VN_DELETE(im->allocator, im);
    m.instancing = nullptr;
    return;
  }
  const u64 old_batch = im->batch;
  vn::Array<Ref*> refs(im->allocator);
  vn::array::append(refs, im->refs);
  vn::Array<InstancedBasis*> left(im->allocator);
  for (Ref* ref : refs)
    if (ref->group && ref->group->basis && ref->group->basis != new_basis &&
        vn::array::index_of(left, ref->group->basis) < 0)
      vn::array::push(left, ref->group->basis);
  material_release_index(*im, old_basis);
  im->index = mat_index_alloc(*new_basis);
  material_batch_update(*im, *new_basis);
  for (Ref* ref : refs) ref_migrate(*ref, *im, *new_basis, ref->tag);
  for (InstancedBasis* b : left) basis_free_batch_groups(*b, old_batch);
}

void material_instancing_free(MaterialData& m) {
  auto* im = (InstancedMaterial*)m.instancing;
  if (!im) return;
  Renderer* r = current();
  BasisData* b = r && parray<BasisData*>::valid(r->_bases, m.basis) ? r->_bases[m.basis] : nullptr;
  material_rebase(m, b ? (InstancedBasis*)b->instancing : nullptr, nullptr);
}

void material_stamp_row(const InstancedMaterial& material, const InstancedBasis& basis, Group& group, i32 dense) {
  stamp_mat_index(material.index, basis, group, dense);
  if (dense < 0) return;
  for (const BagEntry& e : material.bag) {
    i32 block = -1;
    const SchemaField* f = basis_find(basis, e.name, &block);
    if (!f || f->kind != e.kind || f->count > 1 || block >= store_payloads(group.store) ||
        basis.blocks.items[block]->inherit)
      continue;
    store_write_field(group.store, dense, block, *f, e.value);
  }
}

void stamp_mat_index(i32 index, const InstancedBasis& basis, Group& group, i32 dense) {
  if (dense < 0) return;
  const i32 n = basis_block_count(basis) < store_payloads(group.store) ? basis_block_count(basis)
                                                                       : store_payloads(group.store);
  for (i32 b = 0; b < n; ++b) {
    const i32 at = basis_schema(basis, b).mat_index_offset;
    u8* row = at >= 0 ? store_at(group.store, dense, b) : nullptr;
    if (!row) continue;
    inst_write_u32(row + at, (u32)(index > 0 ? index : 0));
    store_mark_row(group.store, dense, b);
  }
}

// ---------------------------------------------------------------------------
// Basis-wide

void basis_reclaim_groups(InstancedBasis& basis, u64 frame, u64 window) {
  // Only a group stamped empty can go: the list of those, not every group. A group that took
  // rows again since leaves the list; another takes its place at i.
  for (u64 i = 0; i < basis.emptied.count;) {
    Group* g = basis.emptied.items[i];
    if (g->empty_since == 0)
      inst_unlist_empty(basis, *g);
    else if (inst_group_idle(*g) && frame >= window + g->empty_since)
      inst_group_free(basis, g);
    else
      ++i;
  }
}

void basis_free_batch_groups(InstancedBasis& basis, u64 batch) {
  inst_free_groups(basis, [&](const Group& g) { return g.batch == batch && inst_group_idle(g); });
}

void basis_release_groups(InstancedBasis& basis) {
  if (Renderer* r = current())
    for (GeometryData** it = r->_geo.begin(); it != r->_geo.end(); ++it) {
      Ref* ref = (*it)->instancing;
      if (ref && ref->group && ref->group->basis == &basis) ref_detach(*ref);
    }
  inst_free_groups(basis, [](const Group&) { return true; });
  vn::hash::clear(basis.groups);
}

i32 reclaim_window() {
  if (g_inst_reclaim_window < 0) {
    i32 w = settings::initialized() ? settings::get_int32(kSettingReclaimFrames, kReclaimFramesDefault)
                                    : kReclaimFramesDefault;
    g_inst_reclaim_window = w > 0 ? w : 0;
  }
  return g_inst_reclaim_window;
}

void forget_reclaim_window() { g_inst_reclaim_window = -1; }

void spares_free(Renderer* r) {
  for (Ref* ref : r->_ref_spare) VN_DELETE(r->_allocator, ref);
  vn::array::clear(r->_ref_spare);
}

void reclaim_tick(Renderer* r) {
  const i32 window = reclaim_window();
  if (!r || window <= 0) return;
  const u64 frame = frame::index();
  for (BasisData** it = r->_bases.begin(); it != r->_bases.end(); ++it)
    if (auto* ib = (InstancedBasis*)(*it)->instancing) basis_reclaim_groups(*ib, frame, (u64)window);
}

}  // namespace vorn::render::instancing
