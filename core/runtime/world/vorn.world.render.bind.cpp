// Script bindings of the world's render entry points and its UI render (class World of "vorn: world/world", and
// UI.internal_finish_deferred_render_() in every world module) and of the entity visual box
// (Entity.get_visual_obb(_), answered in every world module). Handles
// cross as tagged numbers (path 1, render set 2, geometry 3, world 9, entity 10); a wrong tag
// or a dead entity is a script error and the operation does not run. The world is read as every
// world binding reads it: null and 0 are world 0, which the world core refuses quietly and
// render_set(_) refuses with its message.

#include <cstdio>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::world {

namespace {

using core::Tag;

// A handle of the tag's kind; anything else raises `message`.
bool wrb_handle(WrenVM* vm, int slot, Tag tag, const char* message, u32* out) {
  u64 v = bind::slot_tagged(vm, slot);
  if (!core::check_tag(v, tag)) {
    script::abort_fiber(vm, message);
    return false;
  }
  *out = (u32)v;
  return true;
}


// A live entity; with allow_none, null or 0 read as no entity. A number of another tag is
// "invalid entity".
bool wrb_entity(WrenVM* vm, int slot, Entity* out, bool allow_none = false) {
  *out = 0;
  u32 e = 0;
  if (!bind::slot_entity(vm, slot, &e)) return false;
  if (allow_none && e == 0) return true;
  if (!entity::valid(e) || !valid(entity::get_world(e))) {
    bind::fail(vm, "invalid or destroyed entity `%u` for arg `%s`!", e, "entity");
    return false;
  }
  *out = e;
  return true;
}


// The region (0, 0, 1, 1 when null) and flags (0 when null) of the render calls.
bool wrb_region_flags(WrenVM* vm, int region_slot, glm::vec4* region, i32* flags) {
  *region = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
  *flags = 0;
  if (wrenGetSlotType(vm, region_slot) != WREN_TYPE_NULL) {
    script::float4 r;
    if (!script::read_float4(vm, region_slot, &r)) return false;
    *region = glm::vec4(r.x, r.y, r.z, r.w);
  }
  if (wrenGetSlotType(vm, region_slot + 1) != WREN_TYPE_NULL && !script::read_int32(vm, region_slot + 1, "flags", flags))
    return false;
  return true;
}

void wrb_set_tagged(WrenVM* vm, u32 handle, Tag tag) { wrenSetSlotDouble(vm, 0, (double)core::tag(handle, tag)); }

void world_render_set_get(WrenVM* vm) {
  World w = 0;
  if (!bind::slot_world(vm, 1, &w)) return;
  if (w == 0) return bind::fail(vm, "world `%u` is an invalid world?!", 0u);
  wrb_set_tagged(vm, get_render_set(w), Tag::render_set);
}

template <void (*Op)(World, render::Geometry, Entity)>
void world_render_geometry_op(WrenVM* vm) {
  World w = 0;
  u32 g = 0;
  Entity e = 0;
  if (!bind::slot_world(vm, 1, &w) || !wrb_handle(vm, 2, Tag::geo, "invalid geometry", &g) || !wrb_entity(vm, 3, &e, true)) return;
  Op(w, g, e);
}

void world_render_get_entity(WrenVM* vm) {
  World w = 0;
  u32 g = 0;
  if (!bind::slot_world(vm, 1, &w) || !wrb_handle(vm, 2, Tag::geo, "invalid geometry", &g)) return;
  bind::write_tagged_or_null(vm, 0, render_get_entity(w, g), Tag::entity);
}

void world_render_get_entity_set(WrenVM* vm) {
  Entity e = 0;
  if (wrb_entity(vm, 1, &e)) bind::write_tagged_or_null(vm, 0, render_get_entity_set(entity::get_world(e), e), Tag::render_set);
}

void world_render_fill_set_from(WrenVM* vm) {
  World w = 0;
  u32 target = 0;
  if (!bind::slot_world(vm, 1, &w)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    script::abort_fiber(vm, "entities must be a list.");
    return;
  }
  ID32 filter = 0;
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_STRING && !bind::read_name(vm, 3, "state", &filter)) return;
  if (!wrb_handle(vm, 4, Tag::render_set, "invalid render set", &target)) return;
  vn::Array<Entity> entities(vn::default_allocator());
  int count = wrenGetListCount(vm, 2);
  wrenEnsureSlots(vm, 6);
  // Elements that are not entity handles are skipped without an error.
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 2, i, 5);
    if (Entity e = bind::slot_entity_quiet(vm, 5)) vn::array::push(entities, e);
  }
  wrenSetSlotDouble(vm, 0, (double)render_fill_set_from(w, entities, filter, target));
}

void world_render_set_state_fn(WrenVM* vm) {
  Entity e = 0;
  ID32 state = 0, element = 0;
  bool value = false;
  if (!wrb_entity(vm, 1, &e) || !bind::read_name(vm, 2, "state", &state) || !script::read_bool(vm, 3, "value", &value) ||
      !bind::read_name(vm, 4, "element", &element))
    return;
  render_set_state(entity::get_world(e), e, state, value, element);
}

void world_render_set_visible_fn(WrenVM* vm) {
  Entity e = 0;
  ID32 element = 0;
  bool value = false;
  if (!wrb_entity(vm, 1, &e) || !script::read_bool(vm, 2, "value", &value) || !bind::read_name(vm, 3, "element", &element))
    return;
  render_set_visible(entity::get_world(e), e, value, element);
}

void world_render_clear_state_fn(WrenVM* vm) {
  Entity e = 0;
  ID32 state = 0, element = 0;
  if (!wrb_entity(vm, 1, &e) || !bind::read_name(vm, 2, "state", &state) || !bind::read_name(vm, 3, "element", &element)) return;
  render_clear_state(entity::get_world(e), e, state, element);
}

void world_render_get_state_element(WrenVM* vm) {
  Entity e = 0;
  ID32 state = 0, element = 0;
  if (!wrb_entity(vm, 1, &e) || !bind::read_name(vm, 2, "state", &state) || !bind::read_name(vm, 3, "element", &element)) return;
  wrenSetSlotBool(vm, 0, render_get_state(entity::get_world(e), e, state, element));
}

void world_render_get_state_effective(WrenVM* vm) {
  Entity e = 0;
  ID32 state = 0;
  if (!wrb_entity(vm, 1, &e) || !bind::read_name(vm, 2, "state", &state)) return;
  wrenSetSlotBool(vm, 0, render_get_state(entity::get_world(e), e, state));
}

void world_render_get_visible_element(WrenVM* vm) {
  Entity e = 0;
  ID32 element = 0;
  if (!wrb_entity(vm, 1, &e) || !bind::read_name(vm, 2, "element", &element)) return;
  wrenSetSlotBool(vm, 0, render_get_visible(entity::get_world(e), e, element));
}

void world_render_get_visible_effective(WrenVM* vm) {
  Entity e = 0;
  if (wrb_entity(vm, 1, &e)) wrenSetSlotBool(vm, 0, render_get_visible(entity::get_world(e), e));
}

// render_(world, camera, path, target, region, flags): at once.
void world_render_now_fn(WrenVM* vm) {
  World w = 0;
  Entity cam = 0;
  u32 path = 0;
  ID32 target = 0;
  glm::vec4 region;
  i32 flags = 0;
  if (!bind::slot_world(vm, 1, &w) || !wrb_entity(vm, 2, &cam) || !wrb_handle(vm, 3, Tag::path, "invalid render path", &path) ||
      !bind::read_name(vm, 4, "target", &target) || !wrb_region_flags(vm, 5, &region, &flags))
    return;
  render(w, cam, path, target, region, flags, false);
}

// render_world_(world, camera, path, set, target, region, flags) and render_world_now_(...,
// wait): deferred to the finish call.
template <bool Now>
void world_render_world_fn(WrenVM* vm) {
  World w = 0;
  Entity cam = 0;
  u32 path = 0, set = 0;
  ID32 target = 0;
  glm::vec4 region;
  i32 flags = 0;
  if (!bind::slot_world(vm, 1, &w) || !wrb_entity(vm, 2, &cam) || !wrb_handle(vm, 3, Tag::path, "invalid render path", &path) ||
      !wrb_handle(vm, 4, Tag::render_set, "invalid render set", &set) || !bind::read_name(vm, 5, "target", &target) ||
      !wrb_region_flags(vm, 6, &region, &flags))
    return;
  if (Now) {
    bool wait = wrenGetSlotType(vm, 8) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 8);
    render_world_now(w, cam, path, set, target, region, flags, true, wait);
  } else {
    render_world(w, cam, path, set, target, region, flags, true);
  }
}

void world_render_finish_fn(WrenVM*) { finish_deferred_render(); }

// render_ui_(world): the controls left to the script, in render order.
void world_render_ui_fn(WrenVM* vm) {
  World w = 0;
  if (!bind::slot_world(vm, 1, &w)) return;
  vn::Array<u32> unrendered(vn::scratch_allocator());
  if (!render_ui(w, unrendered)) return bind::fail(vm, "world `%u` is an invalid world?!", w);
  bind::write_handle_list(vm, unrendered.items, unrendered.count, Tag::control);
}

void entity_get_visual_obb_fn(WrenVM* vm) {
  Entity e = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e)) return;
  vn::Array<glm::vec3> box(vn::default_allocator());
  vn::array::set_capacity(box, 8);
  entity::get_visual_obb(e, box);
  double numbers[24];
  u64 n = 0;
  for (u64 i = 0; i < box.count && i < 8; ++i) {
    numbers[n++] = box.items[i].x;
    numbers[n++] = box.items[i].y;
    numbers[n++] = box.items[i].z;
  }
  script::write_number_list(vm, numbers, n);
}

constexpr const char* kWorldRenderModule = "vorn: world/world";

const bind::Binding kWorldRenderRows[] = {
    {kWorldRenderModule, "World", "render_set(_)", world_render_set_get},
    {kWorldRenderModule, "World", "render_set_add(_,_,_)", world_render_geometry_op<render_set_add>},
    {kWorldRenderModule, "World", "render_set_remove(_,_,_)", world_render_geometry_op<render_set_remove>},
    {kWorldRenderModule, "World", "render_get_entity(_,_)", world_render_get_entity},
    {kWorldRenderModule, "World", "render_get_entity_set(_)", world_render_get_entity_set},
    {kWorldRenderModule, "World", "render_fill_set_from(_,_,_,_)", world_render_fill_set_from},
    {kWorldRenderModule, "World", "render_set_state(_,_,_,_)", world_render_set_state_fn},
    {kWorldRenderModule, "World", "render_set_visible(_,_,_)", world_render_set_visible_fn},
    {kWorldRenderModule, "World", "render_clear_state(_,_,_)", world_render_clear_state_fn},
    {kWorldRenderModule, "World", "render_get_state(_,_,_)", world_render_get_state_element},
    {kWorldRenderModule, "World", "render_get_state(_,_)", world_render_get_state_effective},
    {kWorldRenderModule, "World", "render_get_visible(_,_)", world_render_get_visible_element},
    {kWorldRenderModule, "World", "render_get_visible(_)", world_render_get_visible_effective},
    {kWorldRenderModule, "World", "render_(_,_,_,_,_,_)", world_render_now_fn},
    {kWorldRenderModule, "World", "render_world_(_,_,_,_,_,_,_)", world_render_world_fn<false>},
    {kWorldRenderModule, "World", "render_world_now_(_,_,_,_,_,_,_,_)", world_render_world_fn<true>},
    {kWorldRenderModule, "World", "render_ui_(_)", world_render_ui_fn},
    // Entity is answered by class name in every world module.
    {nullptr, "Entity", "get_visual_obb(_)", entity_get_visual_obb_fn},
    // UI is answered by class name in every world module.
    {nullptr, "UI", "internal_finish_deferred_render_()", world_render_finish_fn},
};

struct WorldRenderRowsInstaller {
  WorldRenderRowsInstaller() { bind::add_bindings(kWorldRenderRows, sizeof(kWorldRenderRows) / sizeof(kWorldRenderRows[0])); }
};
WorldRenderRowsInstaller g_world_render_rows_installer;

}  // namespace

}  // namespace vorn::world
