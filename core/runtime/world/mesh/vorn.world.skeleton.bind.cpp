// Script bindings of the skeleton modifier: the class Skeleton of
// "vorn: system/skeleton.modifier" (the entity's record, pose and skeleton, pose copies and
// constraint sets). Render handles travel as plain numbers.

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.h"

namespace vorn::world::skeleton_bind {

namespace {

constexpr const char* kModule = "vorn: system/skeleton.modifier";

// A plain handle number: its low 32 bits, 0 for anything that is not a finite number.
u32 handle_at(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  const double v = wrenGetSlotDouble(vm, slot);
  return std::isfinite(v) && v >= 0.0 && v < 18446744073709551616.0 ? (u32)(u64)v : 0;
}

void vorn_world_modifier_Skeleton_has(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) wrenSetSlotBool(vm, 0, skeleton::has(e));
}
void vorn_world_modifier_Skeleton_get_pose(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) wrenSetSlotDouble(vm, 0, (double)skeleton::get_pose(e));
}
void vorn_world_modifier_Skeleton_set_pose(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) skeleton::set_pose(e, handle_at(vm, 2));
}
void vorn_world_modifier_Skeleton_get_skeleton(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) wrenSetSlotDouble(vm, 0, (double)skeleton::get_skeleton(e));
}
void vorn_world_modifier_Skeleton_set_constraints(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) skeleton::set_constraints(e, handle_at(vm, 2));
}

const bind::Binding kBindings[] = {
    {kModule, "Skeleton", "has(_)", vorn_world_modifier_Skeleton_has},
    {kModule, "Skeleton", "get_pose(_)", vorn_world_modifier_Skeleton_get_pose},
    {kModule, "Skeleton", "set_pose(_,_)", vorn_world_modifier_Skeleton_set_pose},
    {kModule, "Skeleton", "get_skeleton(_)", vorn_world_modifier_Skeleton_get_skeleton},
    {kModule, "Skeleton", "set_constraints(_,_)", vorn_world_modifier_Skeleton_set_constraints},
};

struct Installer {
  Installer() { bind::add_bindings(kBindings, sizeof(kBindings) / sizeof(kBindings[0])); }
};
Installer g_installer;

}  // namespace

}  // namespace vorn::world::skeleton_bind
