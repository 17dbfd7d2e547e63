// The plugin table "world_mesh": mesh modifiers, levels of detail, instancing, the mesh
// statistics and generators. A plugin's generator runs through one of a fixed pool of engine
// trampolines (the engine's generator function carries no user word), registered under the
// plugin's name and recorded as the plugin's registration, so its unload unregisters it before
// the library goes. Item streams cross as vnFloat4, vnFloat3 and uint32_t ranges.

#include <array>
#include <cstring>
#include <utility>

#include <glm/mat4x4.hpp>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::plugin {

namespace {

namespace ms = vorn::world::mesh;

static_assert(core::id32("world_mesh") == VN_WORLD_MESH_ID);
static_assert(sizeof(vnMeshStats) == 112 && sizeof(ms::MeshStats) >= sizeof(vnMeshStats) &&
              offsetof(vnMeshStats, drawn_levels) == offsetof(ms::MeshStats, drawn_levels) &&
              offsetof(vnMeshStats, drawn_levels) == 6 * 4 && offsetof(vnMeshStats, grid_units) == offsetof(ms::MeshStats, grid_units) &&
              offsetof(vnMeshStats, decide_intervals) == offsetof(ms::MeshStats, decide_intervals));
static_assert(sizeof(vnMeshLodEntry) == sizeof(ms::LodMetric) && offsetof(vnMeshLodEntry, mode) == offsetof(ms::LodMetric, mode) &&
              offsetof(vnMeshLodEntry, hysteresis) == offsetof(ms::LodMetric, hysteresis));
static_assert(sizeof(vnFloat4) == sizeof(glm::vec4) && sizeof(vnFloat3) == sizeof(glm::vec3) && sizeof(vnEntity) == sizeof(world::Entity));

// --- plugin generators -------------------------------------------------------------------------

constexpr u32 kMeshGeneratorSlots = 64;

struct MeshGeneratorSlot {
  ID32 name = 0;
  vnMeshGeneratorFn fn = nullptr;
};
MeshGeneratorSlot g_mesh_generators[kMeshGeneratorSlots];

template <u32 I>
void generator_trampoline(blocks::BlockStruct settings, blocks::BlockInstance row, u32 output) {
  if (vnMeshGeneratorFn fn = g_mesh_generators[I].fn) fn(settings.id, row, output);
}

template <u32... I>
constexpr std::array<ms::GeneratorFn, sizeof...(I)> trampolines(std::integer_sequence<u32, I...>) {
  return {generator_trampoline<I>...};
}
constexpr std::array<ms::GeneratorFn, kMeshGeneratorSlots> kMeshTrampolines = trampolines(std::make_integer_sequence<u32, kMeshGeneratorSlots>{});

// The slot registered under `name` (its trampoline is what the registry holds), else -1.
i32 mesh_generator_slot(ID32 name) {
  const ms::GeneratorFn held = ms::generator_find(name);
  for (u32 i = 0; i < kMeshGeneratorSlots; ++i)
    if (g_mesh_generators[i].fn && g_mesh_generators[i].name == name && held == kMeshTrampolines[i]) return (i32)i;
  return -1;
}

// Unregisters a plugin generator: the unload's remove (owner is the slot + 1, handle the name).
void mesh_remove_generator(u32 owner, u32 name) {
  const u32 i = owner - 1;
  if (i >= kMeshGeneratorSlots || g_mesh_generators[i].name != name) return;
  if (ms::generator_find(name) == kMeshTrampolines[i]) ms::generator_unregister(name);
  g_mesh_generators[i] = MeshGeneratorSlot{};
}

void mesh_release_slot(i32 slot) {
  untrack(mesh_remove_generator, (u32)slot + 1, g_mesh_generators[slot].name);
  mesh_remove_generator((u32)slot + 1, g_mesh_generators[slot].name);
}

bool mesh_register_generator(vnID32 name, vnMeshGeneratorFn fn) {
  if (!fn) {
    warn_null_callback("world_mesh_register_generator");
    return true;
  }
  const i32 old = mesh_generator_slot(name);
  if (old >= 0) mesh_release_slot(old);
  for (u32 i = 0; i < kMeshGeneratorSlots; ++i) {
    if (g_mesh_generators[i].fn) continue;
    g_mesh_generators[i] = MeshGeneratorSlot{name, fn};
    ms::register_generator(name, kMeshTrampolines[i]);
    track((const void*)fn, mesh_remove_generator, i + 1, name);
    return true;
  }
  spdlog::error("vorn / plugin / world_mesh_register_generator: {} plugin generators are registered, `{}` refused\n",
                kMeshGeneratorSlots, name);
  return false;
}

void mesh_unregister_generator(vnID32 name) {
  const i32 slot = mesh_generator_slot(name);
  if (slot >= 0) mesh_release_slot(slot);
  else ms::generator_unregister(name);
}

// The plugin's function under the name, else the engine's, null when none.
void* mesh_get_generator(vnID32 name) {
  const i32 slot = mesh_generator_slot(name);
  if (slot >= 0) return (void*)g_mesh_generators[slot].fn;
  return (void*)ms::generator_find(name);
}

// --- conversions ---------------------------------------------------------------------------------

// A range read into engine items and handed to a gen_set_ function (nothing for a wrong size).
template <typename T, void (*Set)(u32, i32, const T*, u64)>
void mesh_stream(vnHandle32 output, uint32_t index, const vnRange* in, const char* entry) {
  vn::Array<T> items = temp_array<T>();
  if (copy_in(in, items, entry)) Set(output, (i32)index, items.items, items.count);
}

i32 mesh_kind(bool write_back) { return write_back ? ms::kKindApi : ms::kKindBlock; }

vnFloat3 mesh_transition(const ms::LodTransition& t) { return vnFloat3{(f32)t.from, (f32)t.to, t.t}; }

}  // namespace

const vnWorldMeshTable* world_mesh_table(u32 version) {
  using world::Entity;
  static const vnWorldMeshTable table = {
      [](vnHandle32 output) { return (uint32_t)ms::gen_emit_index(output); },
      [](vnHandle32 output) { return ms::gen_buffer_count(output); },
      [](vnHandle32 o, uint32_t i, const vnRange* r) { mesh_stream<glm::vec4, ms::gen_set_positions>(o, i, r, "world_mesh_gen_set_positions"); },
      [](vnHandle32 o, uint32_t i, const vnRange* r) { mesh_stream<glm::vec4, ms::gen_set_uvs>(o, i, r, "world_mesh_gen_set_uvs"); },
      [](vnHandle32 o, uint32_t i, const vnRange* r) { mesh_stream<glm::vec4, ms::gen_set_colors>(o, i, r, "world_mesh_gen_set_colors"); },
      [](vnHandle32 o, uint32_t i, const vnRange* r) { mesh_stream<glm::vec3, ms::gen_set_normals>(o, i, r, "world_mesh_gen_set_normals"); },
      [](vnHandle32 o, uint32_t i, const vnRange* r) { mesh_stream<u32, ms::gen_set_indices>(o, i, r, "world_mesh_gen_set_indices"); },
      [](vnHandle32 o, uint32_t i, uint32_t primitive, int32_t level, vnHandle32 material) {
        ms::gen_set_info(o, (i32)i, (i32)primitive, level, material);
      },
      [](vnHandle32 o, uint32_t i, vnFloat3 lo, vnFloat3 hi) {
        ms::gen_set_bounds(o, (i32)i, (v3(lo) + v3(hi)) * 0.5f, (v3(hi) - v3(lo)) * 0.5f);
      },
      []() -> vnHandle32 { return ms::gen_output_create(); },
      [](vnHandle32 output) { ms::gen_output_destroy(output); },
      mesh_register_generator,
      mesh_unregister_generator,
      mesh_get_generator,
      [] { ms::register_builtin_generators(); },
      [](vnEntity e) { ms::create(e); },
      [](vnEntity e, vnHandle32 material, vnHandle32 asset, bool own) {
        ms::create(e);
        ms::set_default_material(e, material, ms::kKindApi);
        ms::set_own_materials(e, own, ms::kKindApi);
        ms::set_asset(e, asset, ms::kKindApi);
      },
      [](vnEntity e) { ms::destroy(e); },
      [](vnEntity e) { return ms::has(e); },
      [](vnEntity e, vnHandle32 asset, bool write_back) { ms::set_asset(e, asset, mesh_kind(write_back)); },
      [](vnEntity e, vnHandle32 asset) { ms::set_asset_direct(e, asset); },
      [](vnEntity e, bool own, bool write_back) { ms::set_own_materials(e, own, mesh_kind(write_back)); },
      [](vnEntity e) -> vnHandle32 { return ms::get_source(e); },
      [](vnEntity e, vnHandle32 material, bool write_back) { ms::set_default_material(e, material, mesh_kind(write_back)); },
      [](vnEntity e) -> vnHandle32 { return ms::get_default_material(e); },
      [](vnEntity e) -> vnID32 { return ms::get_source_id(e); },
      [](vnEntity e, uint32_t mode) { ms::set_instanced_mode(e, mode, ms::kKindApi); },
      [](vnEntity e) -> uint32_t { return ms::get_instanced_mode(e); },
      [](vnEntity e, vnID32 group) { ms::set_instanced_group(e, group); },
      [](vnEntity e) -> vnID32 { return ms::get_instanced_group(e); },
      [](vnWorld w, uint32_t units) { ms::set_instanced_auto_units(w, (i32)units); },
      [](vnWorld w) { return (uint32_t)ms::get_instanced_auto_units(w); },
      [](vnEntity e) { ms::clear(e); },
      [](vnEntity e, uint32_t level) { return (uint32_t)ms::level_get_element_count(e, (i32)level); },
      [](vnEntity e) { return (uint32_t)ms::level_get_count(e); },
      [](vnEntity e, uint32_t level, bool on) { ms::level_set_enabled(e, (i32)level, on); },
      [](vnEntity e, uint32_t level) { return ms::level_get_enabled(e, (i32)level); },
      [](vnEntity e, uint32_t level, uint32_t element, bool on) { ms::element_set_enabled(e, (i32)level, (i32)element, on); },
      [](vnEntity e, uint32_t level, bool disable_previous) { ms::level_set_active(e, (i32)level, disable_previous); },
      [](vnEntity e) { return (uint32_t)ms::level_get_active(e); },
      [](vnWorld w, vnEntity e) {
        return world::entity::get_world(e) == w && ms::has(e) ? (uint32_t)ms::level_get_active(e) : 0xFFFFFFFFu;
      },
      [](vnEntity e, vnHandle32 view) { return ms::get_screen_size(e, view); },
      [](vnEntity e, const vnRange* levels) {
        vn::Array<ms::LodMetric> metrics = temp_array<ms::LodMetric>();
        if (copy_in(levels, metrics, "world_mesh_set_lod")) ms::set_lod(e, metrics.items, (u32)metrics.count);
      },
      [](vnEntity e, vnID32 option) { ms::set_lod_fade_input(e, option); },
      [](vnEntity e) { return mesh_transition(ms::get_transition(e)); },
      [](vnEntity viewer, vnEntity e) { return mesh_transition(ms::get_lod_transition(viewer, e)); },
      [](vnWorld w, vnID32 key, float bias) { ms::set_lod_bias(w, key, bias); },
      [](vnWorld w, vnID32 key) { return (float)ms::get_lod_bias(w, key); },
      [](vnWorld w, vnEntity camera, vnHandle32 set) -> vnHandle32 { return ms::lod_for(w, camera, set); },
      [](vnEntity e, uint32_t level, uint32_t element) -> vnHandle32 { return ms::get_geometry(e, (i32)level, (i32)element); },
      [](vnEntity e, uint32_t level, uint32_t element, vnHandle32 geometry) { ms::set_geometry(e, (i32)level, (i32)element, geometry); },
      [](vnWorld w, bool visible, const vnRange* entities) {
        vn::Array<Entity> list = temp_array<Entity>();
        if (copy_in(entities, list, "world_mesh_set_visible_list")) ms::set_hidden(w, !visible, list.items, (u32)list.count);
      },
      [](vnEntity e, vnFloat4x4 m) {
        if (!ms::has(e)) return false;
        ms::apply_world_matrix(e, m4(m));
        return true;
      },
      [](vnEntity e, vnFloat3 origin, vnFloat3 dir, float* distance) {
        f32 d = distance ? *distance : 0.0f;
        const bool hit = ms::obb_intersect_ray(e, v3(origin), v3(dir), d);
        if (hit && distance) *distance = d;
        return hit;
      },
      [](vnWorld w) {
        const ms::MeshStats s = ms::get_stats(w);
        vnMeshStats out;
        memcpy(&out, &s, sizeof out);
        return out;
      },
      [](vnWorld w) { ms::tick(w, frame::delta()); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
