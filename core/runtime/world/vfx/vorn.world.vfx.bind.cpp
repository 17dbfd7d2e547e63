// The class Vfx of "vorn: system/vfx/vfx.modifier": an entity's particle machine and its
// emitters from scripts. An emitter argument is null (every emitter) or the emitter's name;
// the operations do nothing, and the getters answer 0 or false, on an entity without a
// machine.

#include <cmath>
#include <type_traits>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vfx/vorn.world.vfx.system.h"

namespace vorn::world::bind {

namespace {

// The emitter selector in the slot: 0 for null, else the name's id.
bool vxb_emitter(WrenVM* vm, int slot, ID32* out) {
  *out = 0;
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NULL) return true;
  return read_name(vm, slot, "emitter", out);
}

bool vxb_entity(WrenVM* vm, Entity* e) { return check_entity_arg(vm, 1, "entity", e); }

// The entity and the emitter of slot 2, after the entity argument check.
bool vxb_target(WrenVM* vm, Entity* e, ID32* emitter) { return vxb_entity(vm, e) && vxb_emitter(vm, 2, emitter); }

template <void (*op)(Entity, ID32)>
void vxb_select(WrenVM* vm) {
  Entity e = 0;
  ID32 emitter = 0;
  if (vxb_target(vm, &e, &emitter)) op(e, emitter);
}

void vxb_destroy(WrenVM* vm) {
  Entity e = 0;
  if (vxb_entity(vm, &e)) vfx::destroy(e);
}

void vxb_burst(WrenVM* vm) {
  Entity e = 0;
  double count = 0.0;
  ID32 emitter = 0;
  if (!vxb_entity(vm, &e) || !script::read_number(vm, 2, "count", &count) || !vxb_emitter(vm, 3, &emitter)) return;
  // Cut toward zero; NaN is 0 and counts past i32 are held at its top.
  const double cut = std::isnan(count) ? 0.0 : std::trunc(count);
  if (cut >= 1.0) vfx::burst(e, cut >= 2147483647.0 ? INT32_MAX : (i32)cut, emitter);
}

void vxb_seek(WrenVM* vm) {
  Entity e = 0;
  double time = 0.0;
  if (vxb_entity(vm, &e) && script::read_number(vm, 2, "time", &time)) vfx::seek(e, time);
}

// The getters read the entity without its argument check: a gone entity answers the default.
template <typename T, T (*get)(Entity)>
void vxb_get(WrenVM* vm) {
  Entity e = 0;
  if (!slot_entity(vm, 1, &e)) return;
  const T v = get(e);
  if constexpr (std::is_same_v<T, bool>)
    wrenSetSlotBool(vm, 0, v);
  else
    wrenSetSlotDouble(vm, 0, (double)v);
}

void vxb_particle_count(WrenVM* vm) {
  Entity e = 0;
  ID32 emitter = 0;
  if (slot_entity(vm, 1, &e) && vxb_emitter(vm, 2, &emitter)) wrenSetSlotDouble(vm, 0, (double)vfx::get_particle_count(e, emitter));
}

constexpr const char* kVfxModule = "vorn: system/vfx/vfx.modifier";

const Binding kVfxRows[] = {
    {kVfxModule, "Vfx", "destroy(_)", vxb_destroy},
    {kVfxModule, "Vfx", "has(_)", vxb_get<bool, vfx::has>},
    {kVfxModule, "Vfx", "play_(_,_)", vxb_select<vfx::play>},
    {kVfxModule, "Vfx", "stop_(_,_)", vxb_select<vfx::stop>},
    {kVfxModule, "Vfx", "pause_(_,_)", vxb_select<vfx::pause>},
    {kVfxModule, "Vfx", "resume_(_,_)", vxb_select<vfx::resume>},
    {kVfxModule, "Vfx", "restart_(_,_)", vxb_select<vfx::restart>},
    {kVfxModule, "Vfx", "clear_(_,_)", vxb_select<vfx::clear>},
    {kVfxModule, "Vfx", "reseed_(_,_)", vxb_select<vfx::reseed>},
    {kVfxModule, "Vfx", "burst_(_,_,_)", vxb_burst},
    {kVfxModule, "Vfx", "seek(_,_)", vxb_seek},
    {kVfxModule, "Vfx", "is_playing(_)", vxb_get<bool, vfx::is_playing>},
    {kVfxModule, "Vfx", "is_paused(_)", vxb_get<bool, vfx::is_paused>},
    {kVfxModule, "Vfx", "get_time(_)", vxb_get<f64, vfx::get_time>},
    {kVfxModule, "Vfx", "get_duration(_)", vxb_get<f64, vfx::get_duration>},
    {kVfxModule, "Vfx", "get_runs(_)", vxb_get<i32, vfx::get_runs>},
    {kVfxModule, "Vfx", "get_particle_count_(_,_)", vxb_particle_count},
};

struct VfxRowsInstaller {
  VfxRowsInstaller() { add_bindings(kVfxRows, sizeof(kVfxRows) / sizeof(kVfxRows[0])); }
};
VfxRowsInstaller g_vfx_rows;

}  // namespace

}  // namespace vorn::world::bind
