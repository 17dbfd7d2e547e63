// Script bindings of the class World of "vorn: world/world" beside the tick and schedule rows
// (vorn.world.bind.cpp) and the render rows (vorn.world.render.bind.cpp): creating, finding,
// copying and destroying worlds, ids, tags, clock, colour space, modifier types and phases,
// and the three world listeners. The world comes in slot 1 (a wrong tag is "invalid world";
// null and 0 read as world 0, which the world core answers neutrally).

#include <cmath>
#include <cstring>
#include <memory>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.duplicate.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world::bind {

namespace {

using core::Tag;

constexpr const char* kWcbLabel = "vorn.script.world:wrenCall";

bool wcb_text(WrenVM* vm, int slot, const char* role, const char** out, int* length = nullptr) {
  return script::read_string(vm, slot, role, out, length);
}


// A number truncated to a 32-bit unsigned id (NaN and values out of range give 0).
u32 wcb_id(WrenVM* vm, int slot) {
  u64 v = slot_tagged(vm, slot);
  return v > 0xffffffffull ? 0 : (u32)v;
}

bool wcb_refuse_zero(WrenVM* vm, World w) {
  if (w) return false;
  fail(vm, "world `%u` is an invalid world?!", 0u);
  return true;
}

void wcb_ids(WrenVM* vm, const vn::Array<ID32>& ids) { write_set(vm, ids.items, ids.count, Tag::invalid); }

// --- worlds ----------------------------------------------------------------------------------

void wcb_create(WrenVM* vm) {
  const char* name = nullptr;
  int length = 0;
  if (!wcb_text(vm, 1, "name", &name, &length)) return;
  ID32 id = core::id32(name);
  strings::add_key(id, name, (u32)length);
  write_tagged(vm, 0, create(id), Tag::world);
}

void wcb_destroy(WrenVM* vm) {
  World w = 0;
  if (slot_world(vm, 1, &w)) destroy(w);
}

void wcb_exists(WrenVM* vm) {
  const char* name = nullptr;
  if (wcb_text(vm, 1, "name", &name)) wrenSetSlotBool(vm, 0, exists(core::id32(name)));
}

// No tag check: the low 32 bits of any number.
void wcb_valid(WrenVM* vm) { wrenSetSlotBool(vm, 0, valid((World)slot_tagged(vm, 1))); }

void wcb_clear(WrenVM* vm) {
  World w = 0;
  if (slot_world(vm, 1, &w)) clear(w);
}

void wcb_duplicate(WrenVM* vm) {
  World w = 0;
  if (slot_world(vm, 1, &w)) write_tagged(vm, 0, duplicate(w), Tag::world);
}

void wcb_get(WrenVM* vm) {
  const char* name = nullptr;
  if (!wcb_text(vm, 1, "name", &name)) return;
  World w = from_id(core::id32(name));
  if (w)
    write_tagged(vm, 0, w, Tag::world);
  else
    wrenSetSlotNull(vm, 0);
}

void wcb_get_default(WrenVM* vm) { write_tagged(vm, 0, get_default(), Tag::world); }

void wcb_set_default(WrenVM* vm) {
  World w = 0;
  if (slot_world(vm, 1, &w) && !wcb_refuse_zero(vm, w)) set_default(w);
}

void wcb_get_id(WrenVM* vm) {
  World w = 0;
  if (slot_world(vm, 1, &w)) wrenSetSlotDouble(vm, 0, (double)get_id(w));
}

void wcb_set_id(WrenVM* vm) {
  World w = 0;
  ID32 id = 0;
  if (slot_world(vm, 1, &w) && read_name(vm, 2, "id", &id)) set_id(w, id);
}

void wcb_list_all(WrenVM* vm) {
  vn::Array<World> worlds(vn::default_allocator());
  list(worlds);
  write_handle_list(vm, worlds.items, worlds.count, Tag::world);
}

// The world's entities with their names, in entry order; ids only leaves out the unnamed.
void wcb_list_entities(WrenVM* vm, bool ids) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  WorldData* data = get_data(w);
  if (!data) return;
  for (auto& item : data->_entities) {
    if (ids && item.value == 0) continue;
    if (ids)
      wrenSetSlotDouble(vm, 1, (double)item.value);
    else
      write_tagged(vm, 1, (Entity)item.key, Tag::entity);
    wrenInsertInList(vm, 0, -1, 1);
  }
}
void wcb_list(WrenVM* vm) { wcb_list_entities(vm, false); }
void wcb_list_ids(WrenVM* vm) { wcb_list_entities(vm, true); }

// --- clock and colour space ------------------------------------------------------------------

template <f64 (*get)(World)>
void wcb_get_number(WrenVM* vm) {
  World w = 0;
  if (slot_world(vm, 1, &w)) wrenSetSlotDouble(vm, 0, get(w));
}

template <void (*set)(World, f64)>
void wcb_set_number(WrenVM* vm) {
  World w = 0;
  double v = 0.0;
  if (slot_world(vm, 1, &w) && script::read_number(vm, 2, "value", &v)) set(w, v);
}

void wcb_set_color_space(WrenVM* vm) {
  World w = 0;
  ID32 space = 0;
  if (slot_world(vm, 1, &w) && read_name(vm, 2, "name", &space)) set_color_space(w, space);
}

void wcb_get_color_space(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  ID32 space = get_color_space(w);
  wrenSetSlotString(vm, 0, space == kColorLinear ? "linear" : space == kColorInherit ? "inherit" : "srgb");
}

// --- tags ------------------------------------------------------------------------------------

void wcb_tag_add(WrenVM* vm) {
  World w = 0;
  ID32 tag = 0;
  if (slot_world(vm, 1, &w) && read_name(vm, 2, "tag", &tag)) tag_add(w, tag);
}

void wcb_tag_remove(WrenVM* vm) {
  World w = 0;
  ID32 tag = 0;
  if (slot_world(vm, 1, &w) && read_name(vm, 2, "tag", &tag)) tag_remove(w, tag);
}

void wcb_tag_has(WrenVM* vm) {
  World w = 0;
  ID32 tag = 0;
  if (slot_world(vm, 1, &w) && read_name(vm, 2, "tag", &tag)) wrenSetSlotBool(vm, 0, tag_has(w, tag));
}

// --- modifier types, phases, scenes ----------------------------------------------------------

void wcb_internal_tick(WrenVM* vm) {
  World w = 0;
  ID32 type = 0;
  double dt = 0.0;
  if (slot_world(vm, 1, &w) && read_name(vm, 2, "modifier", &type) && script::read_number(vm, 3, "delta", &dt) && valid(w))
    modifier_tick(w, type, dt);
}

template <bool shared>
void wcb_modifier_block(WrenVM* vm) {
  World w = 0;
  ID32 type = 0;
  if (!slot_world(vm, 1, &w) || !read_name(vm, 2, "modifier", &type)) return;
  ModifierBlocks blocks = valid(w) ? modifier::get_blocks(w, type) : ModifierBlocks{};
  wrenSetSlotDouble(vm, 0, (double)(shared ? blocks.shared : blocks.data));
}

void wcb_get_phases(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  vn::Array<ID32> ids(vn::default_allocator());
  get_phases(w, ids);
  wcb_ids(vm, ids);
}

void wcb_get_phase_modifiers(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  ID32 phase = wcb_id(vm, 2), part = wcb_id(vm, 3);
  vn::Array<ID32> ids(vn::default_allocator());
  if (part == core::id32("on") || part == core::id32("before") || part == core::id32("after")) get_phase_modifiers(w, phase, part, ids);
  wcb_ids(vm, ids);
}

void wcb_get_sorted_modifiers(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  vn::Array<ID32> ids(vn::default_allocator());
  get_sorted_modifiers(w, ids);
  wcb_ids(vm, ids);
}

void wcb_get_scene_roots(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w) || wcb_refuse_zero(vm, w)) return;
  vn::Array<Entity> roots(vn::default_allocator());
  get_scene_roots(w, roots);
  write_set(vm, roots.items, roots.count, Tag::entity);
}

// --- listeners -------------------------------------------------------------------------------

// A script function for a listener: slot 2 must hold a function.
std::shared_ptr<ScriptFn> wcb_function(WrenVM* vm, const char* signature) {
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_UNKNOWN) {
    script::abort_fiber(vm, "fn must be a function.");
    return nullptr;
  }
  return hold(vm, 2, signature);
}

void wcb_on_register_system(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  std::shared_ptr<ScriptFn> fn = wcb_function(vm, "call(_,_,_)");
  if (!fn) return;
  auto record = std::make_shared<ListenerRecord>(w, ListenerKind::register_system);
  u32 handle = on_register_system(w, [fn, record](World world, ID32 event, ID32 type) {
    if (!fn->prepare(5)) return;
    write_tagged(fn->vm, 1, world, Tag::world);
    wrenSetSlotDouble(fn->vm, 2, (double)event);
    wrenSetSlotString(fn->vm, 3, id_text(type));
    fn->invoke(kWcbLabel);
  });
  wrenSetSlotDouble(vm, 0, (double)record->issue(handle));
}

void wcb_entity_on_event(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  std::shared_ptr<ScriptFn> fn = wcb_function(vm, "call(_,_,_,_)");
  if (!fn) return;
  auto record = std::make_shared<ListenerRecord>(w, ListenerKind::entity_event);
  u32 handle = entity_on_event(w, [fn, record](World world, const vn::Array<EntityEventInfo>& batches) {
    for (const EntityEventInfo& batch : batches) {
      if (!fn->prepare(5)) return;
      write_tagged(fn->vm, 1, world, Tag::world);
      wrenSetSlotDouble(fn->vm, 2, (double)batch.kind);
      write_tagged(fn->vm, 3, batch.set, Tag::set);
      const char* type = batch.modifier && strings::initialized() ? strings::find(batch.modifier) : nullptr;
      if (type)
        wrenSetSlotString(fn->vm, 4, type);
      else
        wrenSetSlotNull(fn->vm, 4);
      fn->invoke(kWcbLabel);
    }
  });
  wrenSetSlotDouble(vm, 0, (double)record->issue(handle));
}

void wcb_on_event(WrenVM* vm) {
  World w = 0;
  if (!slot_world(vm, 1, &w)) return;
  std::shared_ptr<ScriptFn> fn = wcb_function(vm, "call(_,_,_,_)");
  if (!fn) return;
  auto record = std::make_shared<ListenerRecord>(w, ListenerKind::event);
  u32 handle = on_event(w, [fn, record](World, const WorldEventInfo& info, f64 delta) {
    if (!fn->prepare(5)) return;
    write_tagged(fn->vm, 1, info.world, Tag::world);
    wrenSetSlotDouble(fn->vm, 2, (double)info.kind);
    wrenSetSlotString(fn->vm, 3, id_text(info.modifier));
    wrenSetSlotDouble(fn->vm, 4, delta);
    fn->invoke(kWcbLabel);
  });
  wrenSetSlotDouble(vm, 0, (double)record->issue(handle));
}

// The world's handle behind the listener handle of slot 2; false (after the error) when slot 2
// holds no number.
bool wcb_listener(WrenVM* vm, ListenerKind kind, const char* message, World* w, u32* handle) {
  if (!slot_world(vm, 1, w)) return false;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NUM) {
    script::abort_fiber(vm, message);
    return false;
  }
  *handle = listener_for(*w, kind, wrenGetSlotDouble(vm, 2));
  return true;
}

void wcb_off_register_system(WrenVM* vm) {
  World w = 0;
  u32 h = 0;
  if (wcb_listener(vm, ListenerKind::register_system, "expected a event handle from on_event?", &w, &h))
    wrenSetSlotBool(vm, 0, h && off_register_system(w, h));
}

void wcb_entity_off_event(WrenVM* vm) {
  World w = 0;
  u32 h = 0;
  if (wcb_listener(vm, ListenerKind::entity_event, "expected a event handle from entity_on_event?", &w, &h))
    wrenSetSlotBool(vm, 0, h && entity_off_event(w, h));
}

void wcb_off_event(WrenVM* vm) {
  World w = 0;
  u32 h = 0;
  if (wcb_listener(vm, ListenerKind::event, "expected a event handle from on_event?", &w, &h)) wrenSetSlotBool(vm, 0, h && off_event(w, h));
}

constexpr const char* kWcbModule = "vorn: world/world";

const Binding kWorldClassRows[] = {
    {kWcbModule, "World", "create_(_)", wcb_create},
    {kWcbModule, "World", "destroy_(_)", wcb_destroy},
    {kWcbModule, "World", "exists(_)", wcb_exists},
    {kWcbModule, "World", "valid(_)", wcb_valid},
    {kWcbModule, "World", "clear(_)", wcb_clear},
    {kWcbModule, "World", "duplicate(_)", wcb_duplicate},
    {kWcbModule, "World", "get(_)", wcb_get},
    {kWcbModule, "World", "get_default()", wcb_get_default},
    {kWcbModule, "World", "set_default(_)", wcb_set_default},
    {kWcbModule, "World", "get_id(_)", wcb_get_id},
    {kWcbModule, "World", "set_id(_,_)", wcb_set_id},
    {kWcbModule, "World", "list()", wcb_list_all},
    {kWcbModule, "World", "list(_)", wcb_list},
    {kWcbModule, "World", "list_ids(_)", wcb_list_ids},
    {kWcbModule, "World", "get_delta(_)", wcb_get_number<get_delta>},
    {kWcbModule, "World", "set_rate(_,_)", wcb_set_number<set_rate>},
    {kWcbModule, "World", "get_rate(_)", wcb_get_number<get_rate>},
    {kWcbModule, "World", "time(_)", wcb_get_number<get_time>},
    {kWcbModule, "World", "set_time(_,_)", wcb_set_number<set_time>},
    {kWcbModule, "World", "set_color_space(_,_)", wcb_set_color_space},
    {kWcbModule, "World", "get_color_space(_)", wcb_get_color_space},
    {kWcbModule, "World", "tag_add(_,_)", wcb_tag_add},
    {kWcbModule, "World", "tag_remove(_,_)", wcb_tag_remove},
    {kWcbModule, "World", "tag_has(_,_)", wcb_tag_has},
    {kWcbModule, "World", "internal_tick(_,_,_)", wcb_internal_tick},
    {kWcbModule, "World", "get_modifier_block(_,_)", wcb_modifier_block<false>},
    {kWcbModule, "World", "get_modifier_shared_block(_,_)", wcb_modifier_block<true>},
    {kWcbModule, "World", "get_phases(_)", wcb_get_phases},
    {kWcbModule, "World", "get_phase_modifiers(_,_,_)", wcb_get_phase_modifiers},
    {kWcbModule, "World", "get_sorted_modifiers(_)", wcb_get_sorted_modifiers},
    {kWcbModule, "World", "get_scene_roots(_)", wcb_get_scene_roots},
    {kWcbModule, "World", "on_register_system(_,_)", wcb_on_register_system},
    {kWcbModule, "World", "off_register_system(_,_)", wcb_off_register_system},
    {kWcbModule, "World", "entity_on_event(_,_)", wcb_entity_on_event},
    {kWcbModule, "World", "entity_off_event(_,_)", wcb_entity_off_event},
    {kWcbModule, "World", "on_event(_,_)", wcb_on_event},
    {kWcbModule, "World", "off_event(_,_)", wcb_off_event},
};

struct WorldClassRowsInstaller {
  WorldClassRowsInstaller() { add_bindings(kWorldClassRows, sizeof(kWorldClassRows) / sizeof(kWorldClassRows[0])); }
};
WorldClassRowsInstaller g_world_class_rows;

}  // namespace

}  // namespace vorn::world::bind
