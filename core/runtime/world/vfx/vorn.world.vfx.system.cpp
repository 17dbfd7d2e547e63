// The VFX system's glue to the world: the modifier's block type and configuration record, the
// machine pool and per-world records, the hooks, building a machine from its row (emitters,
// renderers, modules, module inputs, prewarm), the fixed-step advance and destroying.

#include "core/runtime/world/vfx/vorn.world.vfx.system.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vfx/vorn.world.vfx.render.h"

namespace vorn::world::vfx {

namespace {

// The modifier's row. `inputs` follows `module` and `kind` in their elements.
const char kBlockText[] =
    "block = {\n"
    "  types = [\n"
    "    { name = \"Renderer\" fields = [\n"
    "        { name = \"kind\" type = \"id32\" tags = [] }\n"
    "        { name = \"inputs\" type = \"object\" tags = [] }\n"
    "        { name = \"id\" type = \"id32\" tags = [] }\n"
    "      ] }\n"
    "    { name = \"Module\" fields = [\n"
    "        { name = \"module\" type = \"asset\" tags = [] }\n"
    "        { name = \"inputs\" type = \"object\" tags = [] }\n"
    "        { name = \"id\" type = \"id32\" tags = [] }\n"
    "      ] }\n"
    "    { name = \"Emitter\" fields = [\n"
    "        { name = \"id\" type = \"id32\" tags = [] }\n"
    "        { name = \"start\" type = \"number\" default = 0 tags = [] }\n"
    "        { name = \"duration\" type = \"number\" default = -1 tags = [] }\n"
    "        { name = \"seed\" type = \"number\" default = 0 tags = [] }\n"
    "        { name = \"randomness\" type = \"id32\" default = \"per_play\" tags = [] }\n"
    "        { name = \"reserve\" type = \"number\" default = -1 tags = [] }\n"
    "        { name = \"renderers\" type = \"[.Renderer]\" count = 0 default = [] tags = [] }\n"
    "        { name = \"modules\" type = \"[.Module]\" count = 0 default = [] tags = [] }\n"
    "      ] }\n"
    "  ]\n"
    "  fields = [\n"
    "    { name = \"play_count\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"duration\" type = \"number\" default = 2 tags = [] }\n"
    "    { name = \"prewarm\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"prewarm_step\" type = \"number\" default = -1 tags = [] }\n"
    "    { name = \"fps\" type = \"number\" default = -1 tags = [] }\n"
    "    { name = \"use_frame_delta\" type = \"boolean\" default = false tags = [] }\n"
    "    { name = \"emitters\" type = \"[.Emitter]\" count = 0 default = [] tags = [] }\n"
    "  ]\n"
    "}\n";

const char kConfigText[] =
    "block = { fields = [\n"
    "  { name = \"fps\" type = \"number\" default = 0 }\n"
    "  { name = \"max_substeps\" type = \"number\" default = 100 }\n"
    "  { name = \"prewarm_step\" type = \"number\" default = 0.016666666666666666 }\n"
    "  { name = \"reserve\" type = \"number\" default = 128 }\n"
    "] }\n";

// Where the engine's modifier asset places the type's tick.
constexpr const char* kPhase = "late";
constexpr const char* kStage = "on";

constexpr f64 kDefaultPrewarmStep = 1.0 / 60.0;
constexpr i32 kDefaultReserve = 128;
constexpr i32 kDefaultSubsteps = 100;

constexpr ID32 kPlayCount = core::id32("play_count");
constexpr ID32 kDuration = core::id32("duration");
constexpr ID32 kPrewarm = core::id32("prewarm");
constexpr ID32 kPrewarmStep = core::id32("prewarm_step");
constexpr ID32 kFps = core::id32("fps");
constexpr ID32 kUseFrameDelta = core::id32("use_frame_delta");
constexpr ID32 kEmitters = core::id32("emitters");
constexpr ID32 kId = core::id32("id");
constexpr ID32 kStart = core::id32("start");
constexpr ID32 kSeed = core::id32("seed");
constexpr ID32 kRandomness = core::id32("randomness");
constexpr ID32 kReserve = core::id32("reserve");
constexpr ID32 kRenderers = core::id32("renderers");
constexpr ID32 kModules = core::id32("modules");
constexpr ID32 kKindField = core::id32("kind");
constexpr ID32 kInputs = core::id32("inputs");
constexpr ID32 kModule = core::id32("module");
constexpr ID32 kPerPlayField = core::id32("per_play");
constexpr ID32 kEngineDtField = core::id32("engine.dt");
// The asset type of compiled shader libraries (the renderer's loader table).
constexpr ID32 kShaderAssetType = core::id32("vorn: type/shader.asset");
constexpr const char* kReloadedChannel = "vorn.assets.reloaded";

using assets::AssetView;
using blocks::BlockFieldType;
using blocks::BlockFieldValue;

// The pool outlives each universe's world allocator, so its table is on the system allocator;
// the machines themselves come from the world allocator and go with their worlds.
parray<Machine*>* g_pool = nullptr;

// The bounds already reported in the running build (one line per machine and bound).
enum : u32 { kWarnEmitters = 1, kWarnRenderers = 2, kWarnModules = 4, kWarnReserve = 8 };
u32 g_build_warned = 0;

// The reload listener on "vorn.assets.reloaded".
wire::WireConnection g_reload;

bool warn_once(u32 bit) {
  if (g_build_warned & bit) return false;
  g_build_warned |= bit;
  return true;
}

i32 field_of(const AssetView& v, ID32 name) { return v.valid ? blocks::get_field_index(v.block, name) : -1; }

BlockFieldValue value_of(const AssetView& v, ID32 name) {
  i32 f = field_of(v, name);
  return f < 0 ? BlockFieldValue() : blocks::field_value(v.block, v.instance, f);
}

// False when the view has no such number.
bool number(const AssetView& v, ID32 name, f64& out) { return blocks::scalar_number(value_of(v, name), &out); }

f64 number_or(const AssetView& v, ID32 name, f64 fallback) {
  f64 out = fallback;
  return number(v, name, out) ? out : fallback;
}

ID32 id_or(const AssetView& v, ID32 name, ID32 fallback) {
  BlockFieldValue value = value_of(v, name);
  if (value.type == BlockFieldType::id32 || value.type == BlockFieldType::option) return value.as.id_32;
  return fallback;
}

ID32 asset_of(const AssetView& v, ID32 name) {
  BlockFieldValue value = value_of(v, name);
  if (value.type == BlockFieldType::asset) return value.as.asset.asset;
  return value.type == BlockFieldType::id32 ? value.as.id_32 : 0;
}

bool bool_or(const AssetView& v, ID32 name, bool fallback) {
  BlockFieldValue value = value_of(v, name);
  return value.type == BlockFieldType::boolean ? value.as.boolean != 0 : fallback;
}

AssetView object_of(const AssetView& v, ID32 name) {
  BlockFieldValue value = value_of(v, name);
  if (value.type != BlockFieldType::object || !blocks::valid_block(value.as.object)) return AssetView();
  AssetView out;
  out.block = value.as.object;
  out.instance = blocks::get_instance_at(out.block, 0);
  out.valid = blocks::valid_instance(out.block, out.instance);
  return out;
}

u32 array_count(const AssetView& v, ID32 name) {
  i32 f = field_of(v, name);
  i32 n = f < 0 ? 0 : blocks::field_array_count(v.block, v.instance, f);
  return n > 0 ? static_cast<u32>(n) : 0;
}

const char* entity_name(Entity e) {
  const char* n = entity::valid(e) ? entity::name_string(e) : nullptr;
  return n ? n : "";
}

// A number that must be finite: the fallback otherwise.
f64 finite_or(f64 value, f64 fallback) { return std::isfinite(value) ? value : fallback; }

// A row's number that must be finite: its default, with one line, otherwise.
f64 finite_field(const AssetView& v, ID32 name, f64 fallback, Entity e) {
  const f64 value = number_or(v, name, fallback);
  if (std::isfinite(value)) return value;
  spdlog::warn("vorn / vfx / reset / machine `{}`: `{}` is {}, using its default\n", entity_name(e), id_text(name), value);
  return fallback;
}

// A finite number truncated into i32.
i32 to_i32(f64 v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<i32>(v);
}

f64 config_fps() { return finite_or(config::get_number("vorn.vfx.fps", 0.0), 0.0); }
f64 config_prewarm_step() {
  return finite_or(config::get_number("vorn.vfx.prewarm_step", kDefaultPrewarmStep), kDefaultPrewarmStep);
}
i32 config_reserve() { return config::get_int32("vorn.vfx.reserve", kDefaultReserve); }
i32 config_substeps() { return config::get_int32("vorn.vfx.max_substeps", kDefaultSubsteps); }

// The row's play count, run duration, fps and frame-delta flag (a build and a timing edit).
void read_timing(Machine& m, const AssetView& view) {
  m.play_count = to_i32(number_or(view, kPlayCount, 0));
  m.duration = number_or(view, kDuration, 2);
  if (!std::isfinite(m.duration) || m.duration <= 0) {
    spdlog::warn("vorn / vfx / reset / machine `{}` has a run duration of {}s, running {}s runs\n",
                 entity_name(m.entity), m.duration, kMinDuration);
    m.duration = kMinDuration;
  }
  const f64 fps = finite_field(view, kFps, -1, m.entity);
  m.fps = fps < 0 ? config_fps() : fps;
  m.use_frame_delta = bool_or(view, kUseFrameDelta, false) ? 1 : 0;
}

// The engine's modifier asset of the type, set when no live asset names it; `previous` is the
// handle it replaced, put back at shutdown.
struct EngineAsset {
  blocks::BlockStruct block = 0;
  u32 previous = 0;
} g_asset;

void set_engine_modifier_asset() {
  if (!assets::initialized() || !strings::initialized() || !blocks::initialized()) return;
  define_modifier_asset_block();
  const ID32 asset_type = strings::add(kModifierAssetType);
  const u32 current = assets::get_handle(asset_type, kModifier);
  if (current && blocks::valid_block(current)) return;
  const ModifierPlacement placement{strings::add(kPhase), strings::add(kStage), 0.0f};
  blocks::BlockStruct block = make_modifier_asset(&placement, 1, nullptr, 0);
  if (!block) return;
  g_asset = {block, current};
  assets::set_handle(asset_type, kModifier, block);
}

void register_config() {
  if (!config::initialized() || !blocks::initialized() || !strings::initialized()) return;
  if (config::has_config(kConfigName)) return;
  ID32 type = strings::add(kConfigType);
  if (!blocks::has_block(type) && !blocks::define(type, kConfigText, sizeof(kConfigText) - 1)) return;
  blocks::BlockStruct block = blocks::create(type);
  if (!blocks::valid_block(block)) return;
  config::register_config(kConfigName, block, blocks::add(block));
}

VfxRecord* record_of(WorldData& w, Entity e) {
  return w._vfx ? keyed_find(w._vfx->by_entity, w._vfx->records, e) : nullptr;
}

Machine* live_machine(u32 handle) {
  return g_pool && parray<Machine*>::valid(*g_pool, handle) ? (*g_pool)[handle] : nullptr;
}

void free_machine(u32 handle) {
  Machine* m = live_machine(handle);
  if (!m) return;
  machine_clear(*m);
  parray<Machine*>::remove(*g_pool, handle, nullptr);
  VN_DELETE(get_allocator(), m);
}

// Runs `steps` machine steps of `step` seconds, at most kMaxSeekSteps, with one line when cut.
void run_steps(Machine& m, i64 steps, f64 step, const char* what) {
  if (steps > kMaxSeekSteps) {
    spdlog::warn("vorn / vfx / {} / machine `{}` asked for {} steps, running the first {}\n", what, entity_name(m.entity),
                 steps, kMaxSeekSteps);
    steps = kMaxSeekSteps;
  }
  for (i64 i = 0; i < steps; ++i) machine_step(m, static_cast<f32>(step));
}

i64 steps_for(f64 span, f64 step) {
  f64 n = std::ceil(span / step);
  return n >= 2147483647.0 ? 2147483647 : static_cast<i64>(n);
}

// Reads a module's asset into a module record; null (with its line) when it cannot be built.
std::unique_ptr<Module> load_module(Machine& machine, Emitter& emitter, u32 index, const AssetView& element) {
  const ID32 asset = asset_of(element, kModule);
  const ID32 id = id_or(element, kId, 0);
  const AssetView inputs = object_of(element, kInputs);
  spdlog::trace("module loading id `{}` with type `{}`\n", id_text(id), id_text(asset));
  if (!asset) {
    spdlog::warn("vorn / vfx / module / skipping module `{}` in emitter `{}`. no module asset set yet?\n", id_text(id),
                 emitter.name);
    return nullptr;
  }
  blocks::BlockStruct temporary = blocks::has_block(asset) ? blocks::create(asset) : blocks::BlockStruct(0);
  if (!blocks::valid_block(temporary)) {
    spdlog::warn("vorn / vfx / module / skipping module `{}` type `{}` in emitter `{}`. no block found for module type?\n",
                 id_text(id), id_text(asset), emitter.name);
    return nullptr;
  }
  blocks::add(temporary);
  const AssetView base(temporary, blocks::get_instance_at(temporary, 0));
  ID32 library = 0;
  if (!base.valid) {
    spdlog::warn("vorn / vfx / module / skipping module `{}` type `{}` in emitter `{}`. data for module not found?\n",
                 id_text(id), id_text(asset), emitter.name);
  } else if (!(library = asset_of(base, kModule))) {
    spdlog::warn("vorn / vfx / module / skipping module `{}` type `{}` in emitter `{}`. module asset not found?\n",
                 id_text(id), id_text(asset), emitter.name);
  }
  if (!library) {
    blocks::destroy(temporary);
    return nullptr;
  }
  spdlog::trace("module `{}` found fx id `{}`\n", id_text(id), id_text(library));
  auto module = std::make_unique<Module>();
  if (const AssetView defaults = object_of(base, kInputs); defaults.valid) {
    spdlog::trace("valid inputs base\n");
    write_module_inputs(machine, emitter, index, defaults, &module->option_ids, true);
  }
  if (inputs.valid) {
    spdlog::trace("valid inputs\n");
    write_module_inputs(machine, emitter, index, inputs, &module->option_ids, true);
  }
  module->id = id;
  module->fx_library = library;
  module->index = index;
  std::vector<u8> blob;
  for (int k = 0; k < kStageCount; ++k) {
    fx_function_code(library, core::id32(kStageFunctions[k]), blob);
    load_stage(module->stages[k], blob.data(), blob.size());
  }
  blocks::destroy(temporary);
  return module;
}

}  // namespace

// ---- set-up ----

void init() {
  define_block_if_missing(kModifierName, kBlockText, sizeof(kBlockText) - 1);
  define_renderer_inputs();
  register_config();
  set_engine_modifier_asset();
  if (strings::initialized()) {
    for (const char* s : {"per_play", "fixed", "emitter", "Inputs"}) strings::add(s);
    for (const char* s : kStageFunctions) strings::add(s);
  }
  modifier::on_pre(kModifier, on_pre);
  modifier::on_tick(kModifier, on_tick);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_changed(kModifier, on_changed);
  if (!g_reload.id)
    g_reload = wire::connect(wire::make_id(kReloadedChannel), [](u64, u32 block, u32) { on_fx_reloaded(block); });
}

void shutdown() {
  if (g_reload.id) wire::disconnect(g_reload);
  g_reload = {};
  if (!g_asset.block) return;
  const ID32 asset_type = core::id32(kModifierAssetType);
  if (assets::initialized() && assets::get_handle(asset_type, kModifier) == g_asset.block)
    assets::set_handle(asset_type, kModifier, g_asset.previous);
  if (blocks::initialized() && blocks::valid_block(g_asset.block)) blocks::destroy(g_asset.block);
  g_asset = {};
}

void create_state() {
  if (g_pool) return;
  g_pool = new parray<Machine*>(vn::system_allocator());
}

void create_world(WorldData& w) {
  create_state();
  if (!w._vfx) w._vfx = VN_NEW_TAG(w._allocator, "create_state", WorldVfx, w._allocator);
}

void release_world(WorldData& w) {
  if (!w._vfx) return;
  for (VfxRecord& r : w._vfx->records) free_machine(r.machine);
  VN_DELETE(w._allocator, w._vfx);
  w._vfx = nullptr;
}

u32 machine_count() { return g_pool ? static_cast<u32>(parray<Machine*>::size(*g_pool)) : 0; }

// ---- hooks ----

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  create_world(*w);
  for (u32 i = 0; i < sets.count(); ++i) {
    const ModifierInstViewItem row = sets.item(static_cast<i32>(i));
    const Entity e = static_cast<Entity>(row.entity);
    if (VfxRecord* old = record_of(*w, e)) {
      free_machine(old->machine);
      keyed_remove(w->_vfx->by_entity, w->_vfx->records, e);
    }
    Machine* m = VN_NEW_TAG(get_allocator(), "machine_create", Machine);
    m->world = world;
    m->entity = e;
    const u32 handle = parray<Machine*>::add(*g_pool, m);
    VfxRecord* r = handle ? keyed_add(w->_vfx->by_entity, w->_vfx->records, e, VfxRecord{0, e, handle, 0}) : nullptr;
    if (!r) {
      if (handle) parray<Machine*>::remove(*g_pool, handle, nullptr);
      VN_DELETE(get_allocator(), m);
      continue;
    }
    r->handle = vn::hash::get(w->_vfx->by_entity, static_cast<u64>(e), 0u);
    r->built_change = static_cast<u32>(blocks::get_current_change_id());
    reset(*w, m, AssetView(data, row.instance));
    spdlog::trace("attached vfx to `{}` in world `{}`\n", e, world);
  }
}

void on_tick(World, blocks::BlockStruct, const EventSets& sets, double dt) {
  ProfileZone zone("vorn::world::vfx::on_tick");
  for (u32 i = 0; i < sets.count(); ++i) do_tick(static_cast<Entity>(sets.item(static_cast<i32>(i)).entity), dt);
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = static_cast<Entity>(sets.item(static_cast<i32>(i)).entity);
    destroy(e);
    if (w) log_detached(*w, "vfx", e);
  }
}

void do_tick(Entity e, double dt) {
  ProfileZone zone("vorn::world::vfx::do_tick");
  Machine* m = machine_of(e);
  if (!m) return;
  machine_advance(m, dt);
  render_tick(*m, static_cast<f32>(dt));
}

void render_tick(Machine& machine, f32 dt) {
  for (auto& e : machine.emitters)
    for (auto& r : e->renderers) r->tick(machine, *e, dt);
}

// ---- building ----

void reset(WorldData& world, Machine* machine, const AssetView& view) {
  if (!machine) return;
  if (!view.valid) {
    spdlog::warn("vorn / vfx / reset on entity `{}` view invalid for vfx? unexpected!\n", machine->entity);
    return;
  }
  Machine& m = *machine;
  g_build_warned = 0;
  m.runs = 0;
  read_timing(m, view);
  m.prewarm = finite_field(view, kPrewarm, 0, m.entity);
  const f64 step = finite_field(view, kPrewarmStep, -1, m.entity);
  m.step = std::max(step < 0 ? config_prewarm_step() : step, kMinStep);
  const i32 substeps = config_substeps();
  m.max_substeps = std::clamp(substeps, 0, kMaxSubsteps);
  if (substeps != m.max_substeps)
    spdlog::warn("vorn / vfx / reset / machine `{}`: vorn.vfx.max_substeps {} is outside 0 to {}, using {}\n",
                 entity_name(m.entity), substeps, kMaxSubsteps, m.max_substeps);
  m.accumulator = 0;

  u32 emitters = array_count(view, kEmitters);
  if (emitters > kMaxEmitters) {
    if (warn_once(kWarnEmitters))
      spdlog::warn("vorn / vfx / reset / machine `{}` has {} emitters, building the first {}\n", entity_name(m.entity),
                   emitters, kMaxEmitters);
    emitters = kMaxEmitters;
  }
  for (u32 i = 0; i < emitters; ++i) add_emitter(world, m, i, view.object(kEmitters, i));
  update_io(m);
  for (LoopEntry& l : m.loops) l = LoopEntry{};
  set_machine_register(m, kEngineDtField, 0.016f);
  if (m.state == kActive) machine_init_pass(m);
  if (m.prewarm > 0) {
    const i64 steps = steps_for(m.prewarm, m.step);
    spdlog::debug("vorn / vfx / prewarm / machine `{}` for {}s in {} steps of {}s\n", entity_name(m.entity), m.prewarm,
                  steps, m.step);
    run_steps(m, steps, m.step, "prewarm");
  }
}

void add_emitter(WorldData& world, Machine& machine, u32 index, const AssetView& element) {
  const ID32 id = id_or(element, kId, 0);
  const char* text = id && strings::initialized() ? strings::find(id) : nullptr;
  Emitter& e = emitter_create(machine, text ? text : "emitter");
  e.id = id;
  e.index = index;
  e.count = 0;
  e.start = finite_field(element, kStart, 0, machine.entity);
  e.duration = finite_field(element, kDuration, -1, machine.entity);
  e.seed = to_i32(number_or(element, kSeed, 0));
  e.randomness = id_or(element, kRandomness, kPerPlayField);
  emitter_reseed(e, true);
  f64 reserve = -1;
  const bool given = number(element, kReserve, reserve) && reserve >= 0;
  i32 wanted = given ? to_i32(reserve) : config_reserve();
  if (wanted < 0) wanted = kDefaultReserve;
  e.reserve = std::min(wanted, kMaxParticles);
  if (wanted > kMaxParticles && warn_once(kWarnReserve))
    spdlog::warn("vorn / vfx / reset / emitter `{}` in machine `{}` reserves {} particles, the limit is {}\n", e.name,
                 entity_name(machine.entity), wanted, kMaxParticles);
  e.registers.assign(4, Lanes{});

  u32 renderers = array_count(element, kRenderers);
  if (renderers > kMaxRenderers) {
    if (warn_once(kWarnRenderers))
      spdlog::warn("vorn / vfx / reset / emitter `{}` in machine `{}` has {} renderers, building the first {}\n", e.name,
                   entity_name(machine.entity), renderers, kMaxRenderers);
    renderers = kMaxRenderers;
  }
  for (u32 j = 0; j < renderers; ++j) {
    const AssetView r = element.object(kRenderers, j);
    const ID32 kind = id_or(r, kKindField, 0);
    spdlog::trace("adding renderer id `{}` with type `{}`\n", id_text(id_or(r, kId, 0)), id_text(kind));
    if (auto made = make_renderer(world, machine, kind, r, object_of(r, kInputs)))
      e.renderers.push_back(std::move(made));
    else
      spdlog::warn("vorn / vfx / render / unknown render kind, skipping!\n");
  }

  u32 modules = array_count(element, kModules);
  if (modules > kMaxModules) {
    if (warn_once(kWarnModules))
      spdlog::warn("vorn / vfx / reset / emitter `{}` in machine `{}` has {} modules, building the first {}\n", e.name,
                   entity_name(machine.entity), modules, kMaxModules);
    modules = kMaxModules;
  }
  for (u32 j = 0; j < modules; ++j)
    if (auto module = load_module(machine, e, j, element.object(kModules, j))) e.modules.push_back(std::move(module));
}

std::unique_ptr<ParticleRenderer> make_renderer(WorldData& world, Machine& machine, ID32 kind, const AssetView&,
                                                const AssetView& inputs) {
  return make_particle_renderer(world, machine, kind, inputs);
}

void write_module_inputs(Machine& machine, Emitter& emitter, u32 module_index, const AssetView& inputs,
                         std::vector<ID32>* option_ids, bool add) {
  if (!inputs.valid) return;
  const i32 fields = blocks::field_count(inputs.block);
  vn::Array<ID32> options(vn::default_allocator());
  for (i32 f = 0; f < fields; ++f) {
    if (blocks::field_removed(inputs.block, f)) continue;
    const std::string name =
        "module." + id_text(blocks::field_name(inputs.block, f)) + "." + std::to_string(module_index);
    u8 index = kNoRegister;
    if (add) {
      index = add_io_register("input", machine.io, name);
    } else if (auto it = machine.io.map.find(core::hash_32(name.data(), name.size())); it != machine.io.map.end()) {
      index = it->second;
    }
    if (index == kNoRegister) continue;
    const BlockFieldValue v = blocks::field_value(inputs.block, inputs.instance, f);
    Lanes lanes;
    switch (v.type) {
      case BlockFieldType::float64:
      case BlockFieldType::number:
      case BlockFieldType::float32: {
        f64 n = 0;
        blocks::scalar_number(v, &n);
        lanes = Lanes{{(f32)n, (f32)n, (f32)n, (f32)n}};
        break;
      }
      case BlockFieldType::f32vec2:
      case BlockFieldType::float2: lanes = Lanes{{v.as.f32vec2.x, v.as.f32vec2.y, 0, 0}}; break;
      case BlockFieldType::f32vec3:
      case BlockFieldType::float3: lanes = Lanes{{v.as.f32vec3.x, v.as.f32vec3.y, v.as.f32vec3.z, 0}}; break;
      case BlockFieldType::f32vec4:
      case BlockFieldType::float4:
      case BlockFieldType::color:
        lanes = Lanes{{v.as.f32vec4.x, v.as.f32vec4.y, v.as.f32vec4.z, v.as.f32vec4.w}};
        break;
      case BlockFieldType::boolean: {
        const f32 b = v.as.boolean ? 1.0f : 0.0f;
        lanes = Lanes{{b, b, b, b}};
        break;
      }
      case BlockFieldType::option: {
        const f32 o = static_cast<f32>(v.as.option & 0xFFFFFFu);
        lanes = Lanes{{o, o, o, o}};
        if (option_ids) {
          vn::array::clear(options);
          blocks::field_get_options(inputs.block, f, options);
          for (ID32 option : options) option_ids->push_back(option);
        }
        break;
      }
      default:
        spdlog::warn("vorn / vfx / module / input `{}` has type `{}` which cannot be widened to a vm lane, skipping\n",
                     name, id_text(static_cast<ID32>(blocks::field_type(inputs.block, f))));
        continue;
    }
    make_room(machine.io, index, emitter.index);
    machine.io.registers[index]->values[emitter.index] = lanes;
    spdlog::trace(" - set `{}` in (system {} emitter {} module {}) = `{}`, `{}`, `{}`, `{}`\n", name, 0, emitter.index,
                  module_index, lanes.v[0], lanes.v[1], lanes.v[2], lanes.v[3]);
  }
}

// ---- stepping ----

void machine_advance(Machine* machine, double dt) {
  if (!machine) return;
  Machine& m = *machine;
  if (m.use_frame_delta) dt = frame::delta();
  if (!std::isfinite(dt)) dt = 0;
  if (!(m.fps > 0)) {
    machine_step(m, static_cast<f32>(dt));
    return;
  }
  const f64 step = 1.0 / m.fps;
  m.accumulator += dt;
  i32 ran = 0;
  while (m.accumulator >= step) {
    if (ran >= m.max_substeps) {
      const f64 behind = m.accumulator / step;
      spdlog::warn("vorn / vfx / tick / machine `{}` is {} steps behind at {} fps, dropping the rest of the backlog\n",
                   entity_name(m.entity), behind >= 2147483647.0 ? 2147483647 : static_cast<i32>(behind), m.fps);
      m.accumulator = 0;
      return;
    }
    machine_step(m, static_cast<f32>(step));
    m.accumulator -= step;
    ++ran;
  }
}

// ---- lookups and destroy ----

Machine* machine_of(Entity e) {
  if (!entity::valid(e)) return nullptr;
  WorldData* w = entity_world_data(e);
  VfxRecord* r = w ? record_of(*w, e) : nullptr;
  return r ? live_machine(r->machine) : nullptr;
}

void destroy(Entity e) {
  if (WorldData* w = entity_world_data(e)) forget_entity(*w, e);
}

void forget_entity(WorldData& w, Entity e) {
  VfxRecord* r = record_of(w, e);
  if (!r) return;
  const u32 handle = r->machine;
  keyed_remove(w._vfx->by_entity, w._vfx->records, e);
  free_machine(handle);
}

bool has(Entity e) {
  WorldData* w = entity::valid(e) ? entity_world_data(e) : nullptr;
  return w && record_of(*w, e);
}

void set_user_value(Entity e, i32 value) {
  WorldData* w = entity_world_data(e);
  if (VfxRecord* r = w ? record_of(*w, e) : nullptr) r->user_value = value;
}

// ---- operations ----

namespace {

template <typename Fn>
void each_matching(Machine& m, ID32 selector, Fn fn) {
  for (auto& e : m.emitters)
    if (selector == 0 || e->id == selector) fn(*e);
}

void reseed_fresh(Emitter& e) {
  const ID32 mode = e.randomness;
  e.randomness = kPerPlayField;
  emitter_reseed(e, true);
  e.randomness = mode;
}

void restart_machine(Machine& m, ID32 selector) {
  if (selector == 0) {
    m.time = 0;
    m.runs = 0;
    m.accumulator = 0;
  }
  each_matching(m, selector, [](Emitter& e) {
    emitter_clear(e);
    e.state = kInactive;
    emitter_reseed(e, false);
  });
  if (selector == 0) machine_play(m);
}

}  // namespace

void play(Entity e, ID32 selector) {
  Machine* m = machine_of(e);
  if (!m) return;
  if (selector == 0) machine_play(*m);
  each_matching(*m, selector, [](Emitter& em) {
    if (em.state == kPaused) em.state = kActive;
    emitter_reseed(em, false);
  });
}

void stop(Entity e, ID32 selector) {
  Machine* m = machine_of(e);
  if (!m) return;
  if (selector == 0) {
    machine_end(*m);
    return;
  }
  each_matching(*m, selector, [](Emitter& em) {
    em.state = kInactive;
    em.pending_spawns = 0;
  });
}

void pause(Entity e, ID32 selector) {
  Machine* m = machine_of(e);
  if (!m) return;
  if (selector == 0) {
    m->state = kPaused;
    return;
  }
  each_matching(*m, selector, [](Emitter& em) { em.state = kPaused; });
}

void resume(Entity e, ID32 selector) {
  Machine* m = machine_of(e);
  if (!m) return;
  if (selector == 0 && m->state == kPaused) m->state = kActive;
  each_matching(*m, selector, [](Emitter& em) {
    if (em.state == kPaused) em.state = kActive;
  });
}

void restart(Entity e, ID32 selector) {
  if (Machine* m = machine_of(e)) restart_machine(*m, selector);
}

void clear(Entity e, ID32 selector) {
  if (Machine* m = machine_of(e)) each_matching(*m, selector, [](Emitter& em) { emitter_clear(em); });
}

void reseed(Entity e, ID32 selector) {
  if (Machine* m = machine_of(e)) each_matching(*m, selector, reseed_fresh);
}

void burst(Entity e, i32 count, ID32 selector) {
  Machine* m = machine_of(e);
  if (!m || count <= 0) return;
  each_matching(*m, selector, [count](Emitter& em) {
    em.pending_spawns = static_cast<i32>(std::min<i64>(static_cast<i64>(em.pending_spawns) + count, 2147483647));
  });
}

void seek(Entity e, f64 time) {
  Machine* m = machine_of(e);
  if (!m || !std::isfinite(time)) return;
  if (time < m->time) restart_machine(*m, 0);
  const f64 span = time - m->time;
  const f64 step = std::max(m->step, kMinStep);
  if (span > 0) run_steps(*m, steps_for(span, step), step, "seek");
}

bool is_playing(Entity e) {
  Machine* m = machine_of(e);
  return m && m->state == kActive;
}

bool is_paused(Entity e) {
  Machine* m = machine_of(e);
  return m && m->state == kPaused;
}

f64 get_time(Entity e) {
  Machine* m = machine_of(e);
  return m ? m->time : 0.0;
}

f64 get_duration(Entity e) {
  Machine* m = machine_of(e);
  return m ? m->duration : 0.0;
}

i32 get_runs(Entity e) {
  Machine* m = machine_of(e);
  return m ? m->runs : 0;
}

i32 get_particle_count(Entity e, ID32 selector) {
  Machine* m = machine_of(e);
  if (!m) return 0;
  i64 total = 0;
  each_matching(*m, selector, [&total](Emitter& em) { total += em.count; });
  return total > 2147483647 ? 2147483647 : static_cast<i32>(total);
}

// ---- edits and reloads ----

namespace {

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The machine, the world's modifier block and the entity's row, when the row's emitters
// match the machine's.
struct EditTarget {
  Machine* machine = nullptr;
  AssetView row;
};

bool edit_target(World world, Entity e, EditTarget& out) {
  out.machine = machine_of(e);
  if (!out.machine) return false;
  const ModifierBlocks blocks_of = modifier::get_blocks(world, kModifier);
  if (!blocks::valid_block(blocks_of.data)) return false;
  const blocks::BlockInstance instance = blocks::get_instance(blocks_of.data, e);
  if (!blocks::valid_instance(blocks_of.data, instance)) return false;
  out.row = AssetView(blocks_of.data, instance);
  return out.row.valid && array_count(out.row, kEmitters) == out.machine->emitters.size();
}

// Calls fn(emitter, j, element j of `field`) for every emitter's elements; false as soon as an
// emitter's element count differs from count(emitter), an element is not valid or fn fails.
template <typename Count, typename Fn>
bool each_element(const EditTarget& t, ID32 field, Count count, Fn fn) {
  for (u32 i = 0; i < t.machine->emitters.size(); ++i) {
    const AssetView element = t.row.object(kEmitters, i);
    Emitter& em = *t.machine->emitters[i];
    if (!element.valid || array_count(element, field) != count(em)) return false;
    for (u32 j = 0; j < count(em); ++j) {
      const AssetView item = element.object(field, j);
      if (!item.valid || !fn(em, j, item)) return false;
    }
  }
  return true;
}

}  // namespace

bool update_module_inputs(World world, Entity e) {
  EditTarget t;
  if (!edit_target(world, e, t)) return false;
  Machine& m = *t.machine;
  return each_element(t, kModules, [](const Emitter& em) { return em.modules.size(); },
                      [&m](Emitter& em, u32 j, const AssetView& module) {
                        const AssetView inputs = object_of(module, kInputs);
                        if (inputs.valid) write_module_inputs(m, em, em.modules[j]->index, inputs, nullptr, false);
                        return true;
                      });
}

bool update_renderer_inputs(World world, Entity e) {
  EditTarget t;
  if (!edit_target(world, e, t)) return false;
  return each_element(t, kRenderers, [](const Emitter& em) { return em.renderers.size(); },
                      [](Emitter& em, u32 j, const AssetView& renderer) {
                        // A renderer without an inputs row keeps the defaults it was built with.
                        const AssetView inputs = object_of(renderer, kInputs);
                        if (inputs.valid) em.renderers[j]->apply_inputs(inputs.block, inputs.instance, true);
                        return true;
                      });
}

bool update_timing(World world, Entity e) {
  EditTarget t;
  if (!edit_target(world, e, t)) return false;
  Machine& m = *t.machine;
  for (u32 i = 0; i < m.emitters.size(); ++i)
    if (!t.row.object(kEmitters, i).valid) return false;
  read_timing(m, t.row);
  for (u32 i = 0; i < m.emitters.size(); ++i) {
    const AssetView element = t.row.object(kEmitters, i);
    m.emitters[i]->start = finite_field(element, kStart, 0, m.entity);
    m.emitters[i]->duration = finite_field(element, kDuration, -1, m.entity);
  }
  return true;
}

void refresh_inputs_block(const ModifierChangedItem& item) {
  blocks::BlockInstance instance = item.instance;
  const blocks::BlockStruct element = blocks::field_path_leaf(item.block, instance, item.path);
  if (!blocks::valid_block(element) || !blocks::valid_instance(element, instance) || item.path.count <= 0) return;
  const i32 changed = item.path.path[item.path.count - 1].field_index;
  // `inputs` follows `module` and `kind`; it is found by its name all the same.
  const i32 inputs_field = blocks::get_field_index(element, kInputs);
  if (changed < 0 || inputs_field < 0) return;
  const BlockFieldValue value = blocks::field_value(element, instance, changed);
  const ID32 wanted = value.type == BlockFieldType::asset ? value.as.asset.asset : value.as.id_32;
  const BlockFieldValue current = blocks::field_value(element, instance, inputs_field);
  if (current.type == BlockFieldType::object && blocks::valid_block(current.as.object)) {
    const ID32 old_type = blocks::get_type(current.as.object).source;
    const bool refresh = old_type != wanted;
    spdlog::trace("vorn / vfx / change / module changed to `{}` - existing inputs was `{}`. refresh? `{}`\n",
                  id_text(wanted), id_text(old_type), refresh);
    if (!refresh) return;
    // Listeners and history read the transient mark of the modifier's row, not the element's.
    const bool was = blocks::get_transient(item.block, item.instance);
    if (!was) blocks::set_transient(item.block, item.instance, true);
    BlockFieldValue empty;
    empty.type = BlockFieldType::object;
    empty.as.object = 0;
    blocks::field_set_value(element, instance, inputs_field, -1, empty);
    if (!was) blocks::set_transient(item.block, item.instance, false);
    blocks::destroy(current.as.object);
  }
  blocks::BlockStruct fresh = blocks::type_create(blocks::BlockTypeKey{wanted, kInputsType}.key());
  if (blocks::valid_block(fresh)) {
    blocks::add(fresh);
  } else {
    spdlog::warn("vorn / vfx / change / change inputs couldn't find inputs block?! unexpected! looking for `{}` local "
                 "type `{}`\n",
                 id_text(wanted), id_text(kInputsType));
    fresh = 0;
  }
  BlockFieldValue v;
  v.type = BlockFieldType::object;
  v.as.object = fresh;
  blocks::field_set_value(element, instance, inputs_field, -1, v);
}

void reset_entity(Entity e) {
  WorldData* w = entity_world_data(e);
  VfxRecord* r = w ? record_of(*w, e) : nullptr;
  Machine* m = r ? live_machine(r->machine) : nullptr;
  if (!m) return;
  machine_clear(*m);
  const ModifierBlocks blocks_of = modifier::get_blocks(w->_handle, kModifier);
  if (!blocks::valid_block(blocks_of.data)) {
    spdlog::warn("vorn / vfx / reset on entity `{}` didn't find blocks for vfx? unexpected!\n", e);
    return;
  }
  const blocks::BlockInstance instance = blocks::get_instance(blocks_of.data, e);
  if (!blocks::valid_instance(blocks_of.data, instance)) {
    spdlog::warn("vorn / vfx / reset on entity `{}` didn't find instance for vfx? unexpected!\n", e);
    return;
  }
  r->built_change = static_cast<u32>(blocks::get_current_change_id());
  reset(*w, m, AssetView(blocks_of.data, instance));
  m->resets += 1;
  spdlog::trace("reset vfx to `{}` in world `{}`\n", e, w->_handle);
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::vfx::on_changed");
  static const ID32 kResetFields[] = {
      kEmitters, core::id32("emitters.seed"), core::id32("emitters.randomness"), core::id32("emitters.reserve"),
      core::id32("emitters.renderers"), core::id32("emitters.modules"), kPrewarm, kPrewarmStep};
  static const ID32 kTimingFields[] = {kPlayCount, kDuration, kFps, kUseFrameDelta, core::id32("emitters.start"),
                                       core::id32("emitters.duration")};
  constexpr ID32 kModuleField = core::id32("emitters.modules.module");
  constexpr ID32 kKindField = core::id32("emitters.renderers.kind");
  auto listed = [](ID32 f, const ID32* list, size_t n) { return std::find(list, list + n, f) != list + n; };
  vn::Array<Entity> resets(vn::scratch_allocator());
  auto schedule = [&resets](Entity e) {
    if (vn::array::index_of(resets, e) < 0) vn::array::push(resets, e);
  };
  ModifierInstView view{world, data, sets};
  WorldData* w = get_data_live(world);
  view.each_changed([&](Entity e, const ModifierChangedItem& item) {
    // A change the machine's last build already read (the attach's own writes) is skipped.
    const VfxRecord* r = w ? record_of(*w, e) : nullptr;
    if (r && static_cast<i32>(static_cast<u32>(item.row.change_id) - r->built_change) < 0) return;
    const ID32 f = item.field;
    if (f == kModuleField || f == kKindField) {
      refresh_inputs_block(item);
      schedule(e);
      return;
    }
    if (listed(f, kResetFields, std::size(kResetFields))) return schedule(e);
    const char* text = strings::initialized() ? strings::find(f) : nullptr;
    if (!text) return schedule(e);
    if (starts_with(text, "emitters.modules.inputs.")) {
      if (!update_module_inputs(world, e)) schedule(e);
    } else if (starts_with(text, "emitters.renderers.inputs.")) {
      if (!update_renderer_inputs(world, e)) schedule(e);
    } else if (listed(f, kTimingFields, std::size(kTimingFields))) {
      if (!update_timing(world, e)) schedule(e);
    } else {
      schedule(e);
    }
  });
  for (Entity e : resets) reset_entity(e);
}

void on_fx_reloaded(blocks::BlockStruct batch) {
  constexpr ID32 kTypeField = core::id32("type");
  if (!g_pool || !blocks::valid_block(batch)) return;
  const i32 type_field = blocks::get_field_index(batch, kTypeField), id_field = blocks::get_field_index(batch, kId);
  if (type_field < 0 || id_field < 0) return;
  vn::Array<ID32> libraries(vn::scratch_allocator());
  for (u32 i = 0, n = blocks::instance_count(batch); i < n; ++i) {
    const blocks::BlockInstance row = blocks::get_instance_at(batch, i);
    if (blocks::field_value(batch, row, type_field).as.id_32 != kShaderAssetType) continue;
    vn::array::push(libraries, blocks::field_value(batch, row, id_field).as.id_32);
  }
  if (libraries.count == 0) return;
  vn::Array<Entity> entities(vn::scratch_allocator());
  for (Machine* const* it = g_pool->begin(); parray<Machine*>::size(*g_pool) > 0 && it != g_pool->end(); ++it) {
    const Machine* m = *it;
    if (!m) continue;
    bool uses = false;
    for (auto& em : m->emitters)
      for (auto& module : em->modules) uses = uses || vn::array::index_of(libraries, module->fx_library) >= 0;
    if (uses && vn::array::index_of(entities, (Entity)m->entity) < 0) vn::array::push(entities, (Entity)m->entity);
  }
  for (Entity e : entities)
    if (entity::valid(e)) reset_entity(e);
  if (entities.count) spdlog::info("vorn / vfx / reset {} vfx after their fx libraries reloaded\n", entities.count);
}

}  // namespace vorn::world::vfx
