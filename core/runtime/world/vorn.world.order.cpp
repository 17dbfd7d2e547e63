// The order of modifier types in a world: the phases "early", "tick" and "late" with their
// before, on and after lists, placing a type from its modifier asset, order keys, and the
// sorts of types and of a frame's modifier events.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world {

namespace {

struct ModifierOrderKey {
  i32 phase;
  i32 stage;
  i32 priority;
  ID32 modifier;
};


f64 placement_number(const blocks::BlockFieldValue& v) {
  switch (v.type) {
    case blocks::BlockFieldType::float32: return v.as.float32;
    case blocks::BlockFieldType::int32: return v.as.int32;
    default: return v.as.float64;
  }
}

// Sorted keys of every placement whose type is in `types`.
void modifier_order_keys(WorldData& wd, const vn::Array<ID32>& types, vn::Array<ModifierOrderKey>& keys) {
  for (u32 p = 0; p < wd._phases.count; ++p) {
    const WorldPhase& phase = wd._phases.items[p];
    for (u32 stage = 0; stage < kStages; ++stage) {
      if (!phase.lists[stage]) continue;
      for (const PhaseEntry& e : *phase.lists[stage]) {
        if (vn::array::index_of(types, e.modifier) < 0) continue;
        // Truncated toward zero: 1.9 and 1.0 tie, -0.5 is 0.
        vn::array::push(keys, ModifierOrderKey{(i32)p, (i32)stage, (i32)std::trunc(e.priority), e.modifier});
      }
    }
  }
  // Stable: the keys of one tie keep their lists' order (priority, then placement).
  std::stable_sort(keys.begin(), keys.end(), [](const ModifierOrderKey& a, const ModifierOrderKey& b) {
    if (a.phase != b.phase) return a.phase < b.phase;
    if (a.stage != b.stage) return a.stage < b.stage;
    return a.priority < b.priority;
  });
}

i32 order_position_in(const vn::Array<ModifierOrderKey>& keys, ID32 modifier) {
  for (u32 i = 0; i < keys.count; ++i)
    if (keys.items[i].modifier == modifier) return (i32)i;
  return INT32_MAX;
}

i32 order_position_of(const vn::Array<ID32>& types, const vn::Array<i32>& positions, ID32 modifier) {
  i64 at = vn::array::index_of(types, modifier);
  return at < 0 ? INT32_MAX : positions.items[at];
}

}  // namespace

void make_phases(WorldData& wd) {
  for (const char* name : {"early", "tick", "late"}) {
    WorldPhase phase{intern(name), {}};
    for (u32 s = 0; s < kStages; ++s) phase.lists[s] = VN_NEW_TAG(wd._allocator, "create_phase", vn::Array<PhaseEntry>, wd._allocator);
    vn::array::push(wd._phases, phase);
  }
}

PhaseLists create_phase(World world, ID32 name) {
  WorldData* wd = get_data_live(world);
  if (!wd || !name) return {};
  WorldPhase* found = nullptr;
  for (WorldPhase& p : wd->_phases)
    if (p.name == name) found = &p;
  if (!found) {
    WorldPhase phase{name, {}};
    for (u32 s = 0; s < kStages; ++s) phase.lists[s] = VN_NEW_TAG(wd->_allocator, "create_phase", vn::Array<PhaseEntry>, wd->_allocator);
    vn::array::push(wd->_phases, phase);
    found = &wd->_phases.items[wd->_phases.count - 1];
  }
  return {found->name, found->lists[kStageOn], found->lists[kStageBefore], found->lists[kStageAfter]};
}

void release_phases(WorldData& wd) {
  for (WorldPhase& phase : wd._phases)
    for (u32 s = 0; s < kStages; ++s) {
      if (phase.lists[s]) VN_DELETE(wd._allocator, phase.lists[s]);
      phase.lists[s] = nullptr;
    }
  vn::array::clear(wd._phases);
}

blocks::BlockStruct modifier_asset_block(ID32 modifier) {
  if (!assets::initialized() || !strings::initialized()) return 0;
  static ID32 asset_type = 0;
  if (!asset_type) asset_type = strings::add(kModifierAssetType);
  blocks::BlockStruct block = assets::get_handle(asset_type, modifier);
  return block && blocks::valid_block(block) && blocks::instance_count(block) > 0 ? block : blocks::BlockStruct(0);
}

namespace {

constexpr char kModifierAssetDefinition[] = R"(block = {
  fields = [
    { name = "expects" type = "[id32]" count = 0 default = [] tags = [] }
    { name = "placements" type = "[.Placement]" count = 0 default = [] tags = [] }
  ]
  types = [
    { name = "Placement" fields = [ { name = "stage" type = "id32" tags = [] } { name = "phase" type = "id32" tags = [] } { name = "priority" type = "number" default = 0 tags = [] } ] }
  ]
})";

}  // namespace

void define_modifier_asset_block() {
  if (!blocks::initialized() || !strings::initialized()) return;
  ID32 type = strings::add(kModifierAssetBlock);
  if (!blocks::has_block(type)) blocks::define(type, kModifierAssetDefinition, sizeof(kModifierAssetDefinition) - 1);
}

blocks::BlockStruct make_modifier_asset(const ModifierPlacement* placements, u32 placement_count, const ID32* expects,
                                        u32 expect_count) {
  if (!blocks::initialized() || !strings::initialized()) return 0;
  ID32 type = strings::add(kModifierAssetBlock);
  if (!blocks::has_block(type)) return 0;
  blocks::BlockStruct block = blocks::create(type);
  if (!block) return 0;
  blocks::BlockInstance row = blocks::add(block, 1);
  i32 fe = blocks::get_field_index(block, intern("expects")), fp = blocks::get_field_index(block, intern("placements"));
  for (u32 i = 0; i < expect_count; ++i) {
    blocks::field_array_add(block, row, fe);
    blocks::field_set<ID32>(block, row, fe, (i32)i, expects[i]);
  }
  for (u32 i = 0; i < placement_count; ++i) {
    blocks::field_array_add(block, row, fp);
    blocks::BlockStruct child = blocks::field_value_at(block, row, fp, (i32)i).as.object;
    blocks::BlockInstance c = blocks::get_instance_at(child, 0);
    blocks::field_set<ID32>(child, c, blocks::get_field_index(child, intern("stage")), -1, placements[i].stage);
    blocks::field_set<ID32>(child, c, blocks::get_field_index(child, intern("phase")), -1, placements[i].phase);
    blocks::field_set<double>(child, c, blocks::get_field_index(child, intern("priority")), -1, placements[i].priority);
  }
  return block;
}

void place_modifier(WorldData& wd, ID32 modifier) {
  blocks::BlockStruct asset = modifier_asset_block(modifier);
  if (!asset) return;
  blocks::BlockInstance row = blocks::get_instance_at(asset, 0);
  i32 list = blocks::get_field_index(asset, intern("placements"));
  if (list < 0 || blocks::field_type(asset, list) != blocks::BlockFieldType::object) return;
  const ID32 on = intern("on"), before = intern("before"), after = intern("after");
  i32 count = blocks::field_array_count(asset, row, list);
  for (i32 i = 0; i < count; ++i) {
    blocks::BlockStruct child = blocks::field_value_at(asset, row, list, i).as.object;
    if (!child || !blocks::valid_block(child) || blocks::instance_count(child) == 0) continue;
    blocks::BlockInstance c = blocks::get_instance_at(child, 0);
    i32 fs = blocks::get_field_index(child, intern("stage"));
    i32 fp = blocks::get_field_index(child, intern("phase"));
    i32 fr = blocks::get_field_index(child, intern("priority"));
    if (fs < 0 || fp < 0) continue;
    ID32 stage = blocks::field_value(child, c, fs).as.id_32;
    ID32 phase_name = blocks::field_value(child, c, fp).as.id_32;
    f32 priority = fr < 0 ? 0.0f : (f32)placement_number(blocks::field_value(child, c, fr));
    WorldPhase* phase = nullptr;
    for (WorldPhase& p : wd._phases)
      if (p.name == phase_name) {
        phase = &p;
        break;
      }
    if (!phase) continue;
    u32 s = stage == before ? kStageBefore : stage == on ? kStageOn : stage == after ? kStageAfter : kStages;
    if (s == kStages || !phase->lists[s]) continue;
    vn::Array<PhaseEntry>& entries = *phase->lists[s];
    vn::array::push(entries, PhaseEntry{modifier, priority});
    std::stable_sort(entries.begin(), entries.end(), [](const PhaseEntry& a, const PhaseEntry& b) { return a.priority < b.priority; });
  }
}

void modifier_positions(WorldData& wd, const vn::Array<ID32>& types, vn::Array<i32>& out) {
  vn::Array<ModifierOrderKey> keys(wd._allocator);
  modifier_order_keys(wd, types, keys);
  for (ID32 t : types) vn::array::push(out, order_position_in(keys, t));
}

void sort_modifier_types(WorldData& wd, vn::Array<ID32>& types) {
  if (types.count < 2) return;
  vn::Array<ID32> distinct(wd._allocator);
  for (ID32 t : types) vn::array::push_unique(distinct, t);
  vn::Array<i32> positions(wd._allocator);
  modifier_positions(wd, distinct, positions);
  std::stable_sort(types.begin(), types.end(), [&](ID32 a, ID32 b) {
    return order_position_of(distinct, positions, a) < order_position_of(distinct, positions, b);
  });
}

void sort_modifier_event_runs(WorldData& wd, vn::Array<ModifierEvent>& events) {
  if (events.count < 2) return;
  // Each event's type as an index into the distinct types, in arrival order of the types.
  vn::Array<ID32> distinct(wd._allocator);
  vn::Array<u32> kind(wd._allocator);
  vn::array::resize(kind, events.count);
  ID32 last = 0;
  u32 last_kind = 0;
  for (u32 i = 0; i < events.count; ++i) {
    const ID32 m = events.items[i].modifier;
    if (i == 0 || m != last) {
      i64 at = vn::array::index_of(distinct, m);
      if (at < 0) at = (i64)distinct.count, vn::array::push(distinct, m);
      last = m;
      last_kind = (u32)at;
    }
    kind.items[i] = last_kind;
  }
  vn::Array<i32> positions(wd._allocator);
  modifier_positions(wd, distinct, positions);
  // Each type's rank: its position, types of one position by their first arrival, so that a
  // stretch sorts by counting: detaches in reverse type order, the others in type order, one
  // type's events by arrival. Types that share a position keep their events together (many
  // entities given two unplaced types make two runs, not one run per event).
  vn::Array<u32> by_position(wd._allocator);
  for (u32 k = 0; k < distinct.count; ++k) vn::array::push(by_position, k);
  std::sort(by_position.begin(), by_position.end(), [&](u32 a, u32 b) {
    return positions.items[a] != positions.items[b] ? positions.items[a] < positions.items[b] : a < b;
  });
  vn::Array<u32> rank(wd._allocator);
  vn::array::resize(rank, distinct.count);
  for (u32 i = 0; i < by_position.count; ++i) rank.items[by_position.items[i]] = i;
  const u32 ranks = (u32)by_position.count;
  vn::Array<u32> start(wd._allocator);
  vn::Array<ModifierEvent> sorted(wd._allocator);
  vn::array::resize(sorted, events.count);
  u32 begin = 0;
  while (begin < events.count) {
    const bool detach = events.items[begin].type == ModifierEventType::detach;
    u32 end = begin + 1;
    while (end < events.count && (events.items[end].type == ModifierEventType::detach) == detach) end += 1;
    // Arrival is the tie-break: a stretch whose events are not in arrival order (never so
    // when they come from the world's queue) sorts by comparison.
    bool arrival = true, in_order = true;
    for (u32 i = begin + 1; i < end; ++i) {
      arrival = arrival && events.items[i - 1].order < events.items[i].order;
      const u32 a = rank.items[kind.items[i - 1]], b = rank.items[kind.items[i]];
      in_order = in_order && (detach ? a >= b : a <= b);
    }
    if (arrival && in_order) {
      memcpy(sorted.items + begin, events.items + begin, sizeof(ModifierEvent) * (end - begin));
    } else if (arrival) {
      vn::array::resize(start, ranks + 1);
      memset(start.items, 0, sizeof(u32) * (ranks + 1));
      auto key = [&](u32 i) { return detach ? ranks - 1 - rank.items[kind.items[i]] : rank.items[kind.items[i]]; };
      for (u32 i = begin; i < end; ++i) start.items[key(i) + 1] += 1;
      for (u32 r = 1; r <= ranks; ++r) start.items[r] += start.items[r - 1];
      for (u32 i = begin; i < end; ++i) sorted.items[begin + start.items[key(i)]++] = events.items[i];
    } else {
      vn::Array<u32> index(wd._allocator);
      for (u32 i = begin; i < end; ++i) vn::array::push(index, i);
      std::sort(index.begin(), index.end(), [&](u32 a, u32 b) {
        const u32 ra = rank.items[kind.items[a]], rb = rank.items[kind.items[b]];
        if (ra != rb) return detach ? ra > rb : ra < rb;
        return events.items[a].order < events.items[b].order;
      });
      for (u32 i = 0; i < index.count; ++i) sorted.items[begin + i] = events.items[index.items[i]];
    }
    begin = end;
  }
  memcpy(events.items, sorted.items, sizeof(ModifierEvent) * events.count);
}

void get_sorted_modifiers(World world, vn::Array<ID32>& out) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  vn::Array<ID32> types(wd->_allocator);
  for (auto& e : wd->_modifier_blocks) vn::array::push(types, (ID32)e.key);
  sort_modifier_types(*wd, types);
  vn::array::append(out, types.items, types.count);
}

void get_phase_modifiers(World world, ID32 phase, ID32 stage, vn::Array<ID32>& out) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  u32 s = stage == intern("before") ? kStageBefore : stage == intern("on") ? kStageOn : stage == intern("after") ? kStageAfter : kStages;
  if (s == kStages) return;
  for (WorldPhase& p : wd->_phases)
    if (p.name == phase && p.lists[s]) {
      for (const PhaseEntry& e : *p.lists[s]) vn::array::push(out, e.modifier);
      return;
    }
}

}  // namespace vorn::world
