// The CPU side of instanced drawing: a group's draw map (the dense rows one draw reads, in
// push order, one map slot per draw within a frame), collect and draw marks that let one
// geometry of a group draw the whole group in a layer, draw statistics and the debug
// statistics and group report.

#include <cstring>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::instancing {

namespace {

u64 g_draw_collect_mark = 0;

// A world whose upper 3x3 is all zero: the instance is collapsed and not drawn.
bool draw_world_hidden(const u8* world) {
  static constexpr int kLinear[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (int i : kLinear) {
    float v;
    memcpy(&v, world + i * 4, 4);
    if (v != 0.0f) return false;
  }
  return true;
}

Group* draw_group_of(const GeometryData& g) { return g.instancing ? g.instancing->group : nullptr; }

}  // namespace

void group_map_begin(Group& group) {
  const u64 now = frame::index();
  if (group.map_frame == now) {
    group.map_slot += 1;
  } else {
    group.map_frame = now;
    group.map_slot = 0;
  }
  while ((i32)group.map_buffers.count <= group.map_slot) {
    vn::array::push(group.map_buffers, (InputBuffer)0);
    vn::array::push(group.map_capacity, 0);
  }
  vn::array::clear(group.map_rows);
  group.map_count = 0;
}

void group_map_push(Group& group, i32 dense) {
  if (dense < 0) return;
  vn::array::push(group.map_rows, (u32)dense);
  group.map_count += 1;
}

void ref_collect_rows(const Ref* ref) {
  Group* group = ref ? ref->group : nullptr;
  if (!group) return;
  const InstancedBasis* ib = group->basis;
  // Only a cached world field hides rows: without one every row is pushed.
  const bool filter = ib && ib->draw_block >= 0 && ib->draw_block < store_payloads(group->store) && ib->world_offset >= 0;
  const Payload* block = filter ? group->store.payloads.items[ib->draw_block] : nullptr;
  const i32 count = ref->single_row ? 1 : ref_count(*ref);
  for (i32 i = 0; i < count; ++i) {
    // A dense row from the store is live; its bytes are read in place (store_at's range check).
    const i32 dense =
        ref->single_row ? store_dense(group->store, ref->single_row) : ref_dense(*ref, ref_at(*ref, i));
    if (dense < 0) continue;
    if (block) {
      const u64 at = (u64)dense * (u64)block->stride;
      if (at + (u64)block->stride <= block->bytes.count &&
          draw_world_hidden(block->bytes.items + at + ib->world_offset))
        continue;
    }
    group_map_push(*group, dense);
  }
}

void geo_collect_rows(const GeometryData& geometry) { ref_collect_rows(geometry.instancing); }

Group* ref_group_collect(const Ref* ref, vn::Array<Group*>& collected, u64 mark) {
  Group* group = ref ? ref->group : nullptr;
  if (!group) return nullptr;
  if (group->map_mark != mark) {
    group->map_mark = mark;
    group_map_begin(*group);
    vn::array::push(collected, group);
  }
  ref_collect_rows(ref);
  return group;
}

Group* geo_group_collect(const GeometryData& geometry, vn::Array<Group*>& collected, u64 mark) {
  return ref_group_collect(geometry.instancing, collected, mark);
}

void ref_collect_prefetch(const Ref* ref, int stage) {
  if (!ref) return;
  if (stage == 0) {
    __builtin_prefetch(ref);
    return;
  }
  if (ref->single_row) {
    // One row: its world in the group's draw block, which the hidden-row check reads.
    const Group* group = ref->group;
    const InstancedBasis* ib = group ? group->basis : nullptr;
    if (!ib || ib->world_offset < 0 || ib->draw_block < 0 || (u64)ib->draw_block >= group->store.payloads.count)
      return;
    const i32 dense = store_dense(group->store, ref->single_row);
    const Payload* p = group->store.payloads.items[ib->draw_block];
    const u64 at = (u64)dense * (u64)p->stride + (u64)ib->world_offset;
    if (dense >= 0 && at < p->bytes.count) __builtin_prefetch(p->bytes.items + at);
    return;
  }
  // A geometry's ids are mostly one row near the front of each list.
  __builtin_prefetch(ref->ids._handles.items);
  __builtin_prefetch(ref->ids._generations.items);
  __builtin_prefetch(ref->ids._sparse_to_dense.items);
  __builtin_prefetch(ref->ids._items.items);
}

u64 collect_mark_next() { return ++g_draw_collect_mark; }

Group* geo_group_first_draw(const GeometryData& geometry, u64 mark, bool* covered) {
  if (covered) *covered = false;
  Group* group = draw_group_of(geometry);
  if (!group) return nullptr;
  if (group->draw_mark != mark) {
    group->draw_mark = mark;
    return group;
  }
  if (covered) *covered = true;
  return nullptr;
}

bool ref_group_drawn(const Ref* ref, u64 mark) { return ref && ref->group && ref->group->draw_mark == mark; }
bool geo_group_drawn(const GeometryData& geometry, u64 mark) { return ref_group_drawn(geometry.instancing, mark); }

void group_draw_stats(const GeometryData& geometry, i32 instances) {
  Group* group = draw_group_of(geometry);
  if (!group) return;
  const u64 now = frame::index();
  if (group->stats_calls == 0 || group->stats_frame != now) {
    group->stats_frame = now;
    group->stats_calls = 1;
    group->stats_instances = 0;
    group->stats_largest = 0;
  } else {
    group->stats_calls += 1;
  }
  const i32 n = instances > 0 ? instances : 0;
  group->stats_instances += n;
  if (n > group->stats_largest) group->stats_largest = n;
}

void instancing_stats(Renderer* r, InstancingStats& out) {
  out = InstancingStats{};
  if (!r) return;
  for (MaterialData** it = r->_materials.begin(); it != r->_materials.end(); ++it)
    out.materials += (*it)->instancing ? 1 : 0;
  for (BasisData** it = r->_bases.begin(); it != r->_bases.end(); ++it) {
    auto* ib = (InstancedBasis*)(*it)->instancing;
    if (!ib) continue;
    for (auto& e : ib->groups) {
      const Group& g = *e.value;
      const i32 rows = group_count(g);
      out.groups += 1;
      out.empty_groups += rows == 0 ? 1 : 0;
      out.rows += rows;
      for (InputBuffer b : g.buffers) out.buffers += b ? 1 : 0;
      if (rows > out.largest) out.largest = rows;
    }
  }
}

void instancing_group_report(Renderer* r, vn::Array<GroupReport>& out) {
  if (!r) return;
  const u64 first = out.count;
  vn::Hash<u64> at(r->_allocator);  // group -> its report row
  const u64 now = frame::index();
  for (BasisData** it = r->_bases.begin(); it != r->_bases.end(); ++it) {
    auto* ib = (InstancedBasis*)(*it)->instancing;
    if (!ib) continue;
    for (auto& e : ib->groups) {
      const Group& g = *e.value;
      GroupReport row;
      row.basis_name = (*it)->name;
      row.key = e.key;
      row.rows = group_count(g);
      if (g.stats_calls > 0 && (g.stats_frame == now || g.stats_frame + 1 == now)) {
        row.calls = g.stats_calls;
        row.instances = g.stats_instances;
        row.largest = g.stats_largest;
      }
      row.capacity = g.buffer_capacity;
      row.blocks = group_blocks(g);
      for (i32 b = 0; b < store_payloads(g.store); ++b) row.bytes += (i64)g.buffer_capacity * store_stride(g.store, b);
      for (i32 c : g.map_capacity) row.bytes += (i64)c * 16;
      vn::hash::set(at, (u64)(uintptr_t)e.value, out.count);
      vn::array::push(out, row);
    }
  }
  // Materials drawing through each group: distinct ones, tracked per report row.
  vn::Hash<u8> seen(r->_allocator);
  for (GeometryData** it = r->_geo.begin(); it != r->_geo.end(); ++it) {
    const GeometryData& g = **it;
    const Group* group = draw_group_of(g);
    const u64* index = group ? vn::hash::get_ptr(at, (u64)(uintptr_t)group) : nullptr;
    if (!index) continue;
    GroupReport& row = out.items[*index];
    if (!row.first_material) {
      row.first_material = g.material;
      MaterialData* m = parray<MaterialData*>::valid(r->_materials, g.material) ? r->_materials[g.material] : nullptr;
      BasisData* b = m && parray<BasisData*>::valid(r->_bases, m->basis) ? r->_bases[m->basis] : nullptr;
      row.first_basis_name = b ? b->name : 0;
      row.vertices = g.vertices;
      row.vert_count = g.vert_count;
    }
    const u64 pair = core::hash_64_combine(*index - first, g.material);
    if (!vn::hash::has(seen, pair)) {
      vn::hash::set(seen, pair, (u8)1);
      row.materials += 1;
    }
  }
}

}  // namespace vorn::render::instancing
