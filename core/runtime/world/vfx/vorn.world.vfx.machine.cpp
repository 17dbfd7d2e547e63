// One machine step: time, the engine's registers, the stage passes of every emitter in their
// order, emitter windows, the end of a run; reseeding and playing; and particle spawn and kill
// with the emitter init that runs when an emitter opens.

#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/io/vorn.random.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vfx/vorn.world.vfx.h"

namespace vorn::world::vfx {

namespace {

constexpr ID32 kEngineDt = core::id32("engine.dt");
constexpr ID32 kSystemAge = core::id32("system.age");
constexpr ID32 kSystemLife = core::id32("system.life");
constexpr ID32 kEmitterCount = core::id32("emitter.count");
constexpr ID32 kEmitterAge = core::id32("emitter.age");
constexpr ID32 kEmitterLife = core::id32("emitter.life");
constexpr ID32 kSpawnStart = core::id32("emitter.spawn_start");
constexpr ID32 kSpawnCount = core::id32("emitter.spawn_count");
constexpr ID32 kParticleId = core::id32("particle.id");
constexpr ID32 kFixed = core::id32("fixed");
constexpr ID32 kPerPlay = core::id32("per_play");
// Killed ids wait in the free ring until more than this many are queued.
constexpr size_t kFreeIdsBeforeReuse = 32;

u32 mix(u32 x) {
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  x ^= x >> 13;
  return x;
}

const char* entity_name(const Machine& m) {
  const char* n = entity::valid(m.entity) ? entity::name_string(m.entity) : nullptr;
  return n ? n : "";
}

Lanes splat(f32 v) { return Lanes{{v, v, v, v}}; }

void run_module_stage(Machine& m, Emitter& e, Module& module, int k, i32 start, i32 count) {
  Stage& s = module.stages[k];
  if (!s.enabled || s.empty) return;
  ExecContext c;
  c.machine = &m;
  c.emitter = &e;
  c.start = start;
  c.count = count;
  c.seed = stage_seed(e.random_state, module.id, static_cast<u32>(k));
  run_stage(c, s);
}

IoRegister* particle_ids(Emitter& e) {
  auto it = e.particles.map.find(kParticleId);
  return it == e.particles.map.end() ? nullptr : e.particles.registers[it->second].get();
}

f64 emitter_length(const Machine& m, const Emitter& e) {
  return e.duration == -1 ? m.duration - e.start : e.duration;
}

}  // namespace

void set_machine_register(Machine& machine, ID32 name, f32 value) {
  auto it = machine.io.map.find(name);
  if (it == machine.io.map.end()) return;
  std::vector<Lanes>& values = machine.io.registers[it->second]->values;
  if (values.empty()) values.resize(1);
  values[0] = splat(value);
}

void set_emitter_register(Machine& machine, const Emitter& emitter, ID32 name, f32 value) {
  auto it = machine.io.map.find(name);
  if (it == machine.io.map.end()) return;
  make_room(machine.io, it->second, emitter.index);
  machine.io.registers[it->second]->values[emitter.index] = splat(value);
}

u32 emitter_state(const Machine& machine, const Emitter& emitter) {
  if (emitter.state == kPaused) return kPaused;
  if (machine.state != kActive) return machine.state;
  f64 length = emitter_length(machine, emitter);
  if (length < 0 || length == 0) return kInactive;
  return emitter.start <= machine.time && machine.time <= emitter.start + length ? kActive : kInactive;
}

void emitter_reseed(Emitter& emitter, bool fresh) {
  if (emitter.randomness == kFixed) {
    emitter.random_state = static_cast<u32>(emitter.seed);
    return;
  }
  if (fresh || emitter.randomness == kPerPlay) {
    f64 unit = random::initialized() ? random::unit() : static_cast<f64>(core::random_id32()) / 4294967296.0;
    emitter.random_base = static_cast<u32>(std::trunc(unit * 2147483647.0));
  }
  emitter.random_state = mix(emitter.random_base + static_cast<u32>(emitter.seed) * 1664525u + 1013904223u);
}

void run_emitter_pass(Machine& machine, Emitter& emitter, int stage) {
  for (auto& module : emitter.modules) run_module_stage(machine, emitter, *module, stage, 0, 1);
  kill_then_spawn(machine, emitter);
}

void machine_init_pass(Machine& machine) {
  for (auto& e : machine.emitters) run_emitter_pass(machine, *e, 0);
}

void machine_tick_pass(Machine& machine) {
  for (auto& e : machine.emitters) run_emitter_pass(machine, *e, 1);
}

void emitter_init(Machine& machine, Emitter& emitter) {
  spdlog::debug("vorn / vfx / init / emitter `{}` in machine `{}` running init!\n", emitter.name, entity_name(machine));
  set_emitter_register(machine, emitter, kEmitterCount, static_cast<f32>(emitter.count));
  run_emitter_pass(machine, emitter, 2);
}

void emitter_tick(Machine& machine, Emitter& emitter) {
  const u32 old_state = emitter.state;
  const u32 new_state = emitter_state(machine, emitter);
  emitter.state = new_state;
  if (old_state == kInactive && new_state == kActive) {
    emitter_init(machine, emitter);
    spdlog::debug("vorn / vfx / tick / emitter `{}` in machine `{}` activated at machine time {} (start {} duration {})\n",
                  id_text(emitter.id), entity_name(machine), machine.time, emitter.start, emitter.duration);
  } else if (old_state == kActive && new_state == kInactive) {
    spdlog::debug("- emitter `{}` in machine `{}` ended at machine time {} (start {} duration {})\n", id_text(emitter.id),
                  entity_name(machine), machine.time, emitter.start, emitter.duration);
    set_emitter_register(machine, emitter, kEmitterAge, 1.0f);
    set_emitter_register(machine, emitter, kEmitterLife, 0.0f);
    return;
  }
  if (new_state != kActive) return;
  set_emitter_register(machine, emitter, kEmitterCount, static_cast<f32>(emitter.count));
  const f32 age = static_cast<f32>((machine.time - emitter.start) / emitter_length(machine, emitter));
  set_emitter_register(machine, emitter, kEmitterAge, age);
  set_emitter_register(machine, emitter, kEmitterLife, 1.0f - age);
  const bool trace = spdlog::should_log(spdlog::level::trace);
  if (trace) spdlog::trace("- tick emitter `{}` in machine `{}` \n", id_text(emitter.id), entity_name(machine));
  for (auto& module : emitter.modules) {
    if (trace)
      spdlog::trace("  - tick module {} in emitter `{}` in machine `{}` \n", id_text(module->id), id_text(emitter.id),
                    entity_name(machine));
    run_module_stage(machine, emitter, *module, 3, 0, 1);
  }
  kill_then_spawn(machine, emitter);
}

void particle_tick(Machine& machine, Emitter& emitter, i32 live) {
  if (live > 0)
    for (auto& module : emitter.modules) run_module_stage(machine, emitter, *module, 5, 0, live);
  kill_then_spawn(machine, emitter);
}

void kill_step(Emitter& emitter) {
  if (emitter.kill_list.empty() || emitter.count == 0) return;
  IoRegister* ids = particle_ids(emitter);
  if (!ids) {
    spdlog::warn("vorn / vfx / kill / emitter `{}` has no particle.id stream, dropping {} kills\n", emitter.name,
                 emitter.kill_list.size());
    emitter.kill_list.clear();
    return;
  }
  for (i32 id : emitter.kill_list) {
    auto found = emitter.id_map.find(id);
    if (found == emitter.id_map.end()) {
      spdlog::warn("vorn / vfx / kill / couldn't find particle index in dense data from id {}\n", id);
      continue;
    }
    const i32 row = found->second, last = emitter.count - 1;
    if (row != last) {
      // The last live row moves into the hole; its id's value then names its new row.
      for (auto& r : emitter.particles.registers)
        if ((r->register_class == RoParticle || r->register_class == RiParticle) &&
            r->values.size() > static_cast<size_t>(last))
          r->values[static_cast<size_t>(row)] = r->values[static_cast<size_t>(last)];
      const i32 moved = static_cast<i32>(ids->values[static_cast<size_t>(row)].v[0]);
      ids->values[static_cast<size_t>(row)] = Lanes{{static_cast<f32>(moved), static_cast<f32>(row), 0, 0}};
      emitter.id_map[moved] = row;
    }
    emitter.id_map.erase(id);
    emitter.free_ids.push_back(id);
    emitter.count -= 1;
  }
  spdlog::trace("done kill - `{}` particles left, id data size `{}`\n", emitter.count, ids->values.size());
  for (auto& r : emitter.particles.registers) r->values.resize(static_cast<size_t>(std::max(emitter.count, 1)));
  emitter.kill_list.clear();
}

void spawn_step(Machine& machine, Emitter& emitter) {
  i32 n = emitter.pending_spawns;
  if (n <= 0) {
    emitter.pending_spawns = 0;
    return;
  }
  if (machine.state == kPaused || emitter.state == kPaused) return;
  if (emitter.state == kInactive) {
    // An emitter that opens later in this step (a new effect, a new run) spawns at its init.
    if (emitter_state(machine, emitter) != kActive) emitter.pending_spawns = 0;
    return;
  }
  if (n > kMaxParticles - emitter.count) {
    if (!emitter.limit_warned)
      spdlog::warn("vorn / vfx / spawn / emitter `{}` in machine `{}` holds at most {} particles, dropping {} spawns\n",
                   emitter.name, entity_name(machine), kMaxParticles, n - (kMaxParticles - emitter.count));
    emitter.limit_warned = true;
    n = kMaxParticles - emitter.count;
    if (n <= 0) {
      emitter.pending_spawns = 0;
      return;
    }
  }
  const i32 first = emitter.count, total = first + n;
  const size_t width = static_cast<size_t>(emitter.register_width);
  emitter.registers.resize(static_cast<size_t>(register_storage_for(emitter.register_width, total)));
  IoRegister* ids = particle_ids(emitter);
  spdlog::trace("handling spawning in emitter `{}` id register `{}` - new count `{}` to spawn `{}`\n", emitter.name,
                ids ? ids->index : kNoRegister, total, n);
  for (auto& r : emitter.particles.registers) {
    if (!emitter.particles.map.count(r->id))
      spdlog::warn("vorn / vfx / spawn / stream `{}` is not registered on this emitter\n", r->name);
    r->values.resize(static_cast<size_t>(std::max(total, 1)));
  }
  const bool trace = spdlog::should_log(spdlog::level::trace);
  for (i32 row = first; row < total; ++row) {
    i32 id;
    if (emitter.free_ids.size() <= kFreeIdsBeforeReuse) {
      id = emitter.next_id++;
    } else {
      id = emitter.free_ids.front();
      emitter.free_ids.pop_front();
    }
    emitter.id_map[id] = row;
    if (trace) spdlog::trace("--- initialize particle id {} at index {}\n", id, row);
    Lanes* temps = emitter.registers.data() + 4 + static_cast<size_t>(row) * width;
    std::fill(temps, temps + width, Lanes{});
    for (auto& r : emitter.particles.registers) r->values[static_cast<size_t>(row)] = Lanes{};
    if (ids) ids->values[static_cast<size_t>(row)] = Lanes{{static_cast<f32>(id), static_cast<f32>(row), 0, 0}};
  }
  emitter.count = total;
  set_emitter_register(machine, emitter, kSpawnStart, static_cast<f32>(first));
  set_emitter_register(machine, emitter, kSpawnCount, static_cast<f32>(n));
  for (auto& module : emitter.modules) run_module_stage(machine, emitter, *module, 4, first, n);
  emitter.pending_spawns = 0;
}

void kill_then_spawn(Machine& machine, Emitter& emitter) {
  kill_step(emitter);
  spawn_step(machine, emitter);
}

void machine_step(Machine& machine, f32 dt) {
  machine.tick_counter += 1;
  if (machine.state == kPaused) return;
  if (machine.state == kActive) machine.time = std::min(machine.duration, machine.time + static_cast<f64>(dt));
  const f32 age = static_cast<f32>(machine.time / machine.duration);
  set_machine_register(machine, kEngineDt, dt);
  set_machine_register(machine, kSystemAge, age);
  set_machine_register(machine, kSystemLife, 1.0f - age);
  if (machine.state == kActive) machine_tick_pass(machine);
  for (auto& e : machine.emitters) {
    emitter_tick(machine, *e);
    particle_tick(machine, *e, e->count);
  }
  if (machine.time >= machine.duration) {
    machine.time = 0;
    machine.runs += 1;
    for (auto& e : machine.emitters) {
      e->state = kInactive;
      e->limit_warned = false;
      emitter_reseed(*e, false);
    }
    const bool stop = machine.play_count != 0 && machine.runs >= machine.play_count;
    spdlog::debug("vorn / vfx / tick / machine `{}` hit end, stopping? {} (play count {} ran {} times)\n",
                  entity_name(machine), stop, machine.play_count, machine.runs);
    if (stop) machine_end(machine);
  }
}

void machine_end(Machine& machine) {
  spdlog::trace("vorn / vfx / machine / active -> ended\n");
  machine.state = kEnded;
  machine.time = 0;
  machine.runs = 0;
  for (auto& e : machine.emitters) e->state = kInactive;
}

void machine_play(Machine& machine) {
  machine.state = kActive;
  for (auto& e : machine.emitters) emitter_reseed(*e, false);
}

}  // namespace vorn::world::vfx
