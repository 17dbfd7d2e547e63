// Script bindings of the mesh modifier: the class Mesh of "vorn: system/mesh.modifier" (source
// and materials, levels and elements, instancing, and the per-camera level-of-detail pass).
// Methods that need a mesh, a level or an element end in a fiber error when it is missing;
// the counts and tag queries answer for a live entity without a mesh.

#include <spdlog/spdlog.h>

#include <cmath>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.lod.h"

namespace vorn::world::mesh_bind {

namespace {

namespace sr = vorn::script::render;
using core::Tag;

constexpr const char* kModule = "vorn: system/mesh.modifier";
constexpr const char* kTrace = "vorn / mesh / trace / ";

// A number slot truncated to i32 (NaN and out-of-range values saturate); 0 for a non-number.
i32 int_at(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? sr::saturate_i32(wrenGetSlotDouble(vm, slot)) : 0;
}

f64 num_at(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, slot) : 0.0; }

bool bool_at(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

bool entity_at(WrenVM* vm, int slot, Entity* e) { return bind::check_entity_arg(vm, slot, "entity", e); }

// The entity of the slot with a mesh; false after a fiber error.
bool mesh_at(WrenVM* vm, int slot, Entity* e) {
  if (!entity_at(vm, slot, e)) return false;
  if (mesh::has(*e)) return true;
  bind::fail(vm, "entity `%u` has no mesh attached", *e);
  return false;
}

bool level_at(WrenVM* vm, Entity e, int slot, i32* level) {
  *level = int_at(vm, slot);
  const i32 n = mesh::level_get_count(e);
  if (*level >= 0 && *level < n) return true;
  bind::fail(vm, "level `%d` is outside [0, %d) on entity `%u`", *level, n, e);
  return false;
}

bool element_at(WrenVM* vm, Entity e, i32 level, int slot, i32* element) {
  *element = int_at(vm, slot);
  const i32 n = mesh::level_get_element_count(e, level);
  if (*element >= 0 && *element < n) return true;
  bind::fail(vm, "element `%d` is outside [0, %d) in level `%d` of entity `%u`", *element, n, level, e);
  return false;
}

void write_levels(WrenVM* vm, const vn::Array<i32>& levels) {
  vn::Array<f64> v(vn::scratch_allocator(), 8);
  for (i32 l : levels) vn::array::push(v, (f64)l);
  script::write_number_list(vm, v.items, v.count);
}

// --- lifetime, source and materials ------------------------------------------------------------

void Mesh_create_empty(WrenVM* vm) {
  ProfileZone zone("script.Mesh.create_empty");
  Entity e = 0;
  if (!entity_at(vm, 1, &e)) return;
  spdlog::debug("{}script Mesh.create(empty) entity `{}`\n", kTrace, e);
  mesh::create(e);
}

void Mesh_create(WrenVM* vm) {
  ProfileZone zone("script.Mesh.create");
  Entity e = 0;
  u32 material = 0;
  ID32 id = 0;
  if (!entity_at(vm, 1, &e) || !sr::read_optional_tagged(vm, 2, Tag::mat, "invalid material (null)", "invalid material", &material) ||
      !sr::read_name(vm, 3, "mesh", &id))
    return;
  if (!assets::get_handle(render::kMeshAssetType, id)) {
    bind::fail(vm, "cannot find mesh source `%s`, was it loaded by a parcel?", strings::text_or(id, ""));
    return;
  }
  spdlog::debug("{}script Mesh.create entity `{}` mesh `{}` material `{}`\n", kTrace, e, strings::text_or(id, ""), material);
  mesh::create(e, material, id);
  spdlog::debug("{}script Mesh.create entity `{}` DONE\n", kTrace, e);
}

void Mesh_destroy(WrenVM* vm) {
  Entity e = 0;
  if (mesh_at(vm, 1, &e)) mesh::destroy(e);
}

void Mesh_has(WrenVM* vm) {
  Entity e = 0;
  if (entity_at(vm, 1, &e)) wrenSetSlotBool(vm, 0, mesh::has(e));
}

void Mesh_clear(WrenVM* vm) {
  Entity e = 0;
  if (mesh_at(vm, 1, &e)) mesh::clear(e);
}

void Mesh_set_asset(WrenVM* vm) {
  Entity e = 0;
  ID32 id = 0;
  if (mesh_at(vm, 1, &e) && sr::hash_name(vm, 2, "mesh", &id)) mesh::set_asset(e, id, mesh::kKindApi);
}

void Mesh_set_asset_direct(WrenVM* vm) {
  Entity e = 0;
  u32 source = 0;
  if (mesh_at(vm, 1, &e) && sr::read_plain(vm, 2, "invalid render mesh", &source)) mesh::set_asset_direct(e, source);
}

void Mesh_get_source_id(WrenVM* vm) {
  Entity e = 0;
  if (mesh_at(vm, 1, &e)) wrenSetSlotDouble(vm, 0, (double)mesh::get_source_id(e));
}

void Mesh_get_default_material(WrenVM* vm) {
  Entity e = 0;
  if (mesh_at(vm, 1, &e)) bind::write_tagged(vm, 0, mesh::get_default_material(e), Tag::mat);
}

void Mesh_set_default_material(WrenVM* vm) {
  Entity e = 0;
  u32 material = 0;
  if (mesh_at(vm, 1, &e) && sr::read_optional_tagged(vm, 2, Tag::mat, "invalid material (null)", "invalid material", &material))
    mesh::set_default_material(e, material, mesh::kKindApi);
}

void Mesh_set_own_materials(WrenVM* vm) {
  Entity e = 0;
  if (mesh_at(vm, 1, &e)) mesh::set_own_materials(e, bool_at(vm, 2), mesh::kKindApi);
}

// --- levels and elements -------------------------------------------------------------------------

void Mesh_level_get_count(WrenVM* vm) {
  Entity e = 0;
  if (entity_at(vm, 1, &e)) wrenSetSlotDouble(vm, 0, mesh::level_get_count(e));
}

void Mesh_lod_get_level_count(WrenVM* vm) {
  Entity e = 0;
  if (entity_at(vm, 1, &e)) wrenSetSlotDouble(vm, 0, mesh::lod_get_level_count(e));
}

void Mesh_level_get_element_count(WrenVM* vm) {
  Entity e = 0;
  if (entity_at(vm, 1, &e)) wrenSetSlotDouble(vm, 0, mesh::level_get_element_count(e, int_at(vm, 2)));
}

void Mesh_level_has_tag(WrenVM* vm) {
  Entity e = 0;
  ID32 tag = 0;
  if (entity_at(vm, 1, &e) && sr::read_name(vm, 3, "tag", &tag)) wrenSetSlotBool(vm, 0, mesh::level_has_tag(e, int_at(vm, 2), tag));
}

void Mesh_get_tagged_level_range(WrenVM* vm) {
  Entity e = 0;
  ID32 tag = 0;
  if (!entity_at(vm, 1, &e) || !sr::read_name(vm, 3, "tag", &tag)) return;
  vn::Array<i32> out(vn::scratch_allocator(), 4);
  mesh::get_tagged_level_range(e, int_at(vm, 2), tag, out);
  write_levels(vm, out);
}

void Mesh_get_tagged_levels(WrenVM* vm) {
  Entity e = 0;
  ID32 tag = 0;
  if (!entity_at(vm, 1, &e) || !sr::read_name(vm, 3, "tag", &tag)) return;
  vn::Array<i32> out(vn::scratch_allocator(), 4);
  mesh::get_tagged_levels(e, int_at(vm, 2), tag, out);
  write_levels(vm, out);
}

void Mesh_level_set_enabled(WrenVM* vm) {
  Entity e = 0;
  i32 level = 0;
  if (mesh_at(vm, 1, &e) && level_at(vm, e, 2, &level)) mesh::level_set_enabled(e, level, bool_at(vm, 3));
}

void Mesh_level_get_enabled(WrenVM* vm) {
  Entity e = 0;
  i32 level = 0;
  if (mesh_at(vm, 1, &e) && level_at(vm, e, 2, &level)) wrenSetSlotBool(vm, 0, mesh::level_get_enabled(e, level));
}

void Mesh_element_set_enabled(WrenVM* vm) {
  Entity e = 0;
  i32 level = 0, element = 0;
  if (mesh_at(vm, 1, &e) && level_at(vm, e, 2, &level) && element_at(vm, e, level, 3, &element))
    mesh::element_set_enabled(e, level, element, bool_at(vm, 4));
}

void Mesh_level_set_active(WrenVM* vm) {
  Entity e = 0;
  i32 level = 0;
  if (mesh_at(vm, 1, &e) && level_at(vm, e, 2, &level)) mesh::level_set_active(e, level, bool_at(vm, 3));
}

void Mesh_level_get_active(WrenVM* vm) {
  Entity e = 0;
  if (mesh_at(vm, 1, &e)) wrenSetSlotDouble(vm, 0, mesh::level_get_active(e));
}

void Mesh_get_geometry(WrenVM* vm) {
  Entity e = 0;
  i32 level = 0, element = 0;
  if (mesh_at(vm, 1, &e) && level_at(vm, e, 2, &level) && element_at(vm, e, level, 3, &element))
    bind::write_tagged(vm, 0, mesh::get_geometry(e, level, element), Tag::geo);
}

void Mesh_set_geometry(WrenVM* vm) {
  Entity e = 0;
  u32 geometry = 0;
  if (entity_at(vm, 1, &e) && sr::read_tagged(vm, 4, Tag::geo, "invalid geometry", &geometry))
    mesh::set_geometry(e, int_at(vm, 2), int_at(vm, 3), geometry);
}

void Mesh_obb_intersect_ray(WrenVM* vm) {
  Entity e = 0;
  if (!mesh_at(vm, 1, &e)) return;
  const glm::vec3 origin((f32)num_at(vm, 2), (f32)num_at(vm, 3), (f32)num_at(vm, 4));
  const glm::vec3 direction((f32)num_at(vm, 5), (f32)num_at(vm, 6), (f32)num_at(vm, 7));
  f32 distance = 0.0f;
  if (mesh::obb_intersect_ray(e, origin, direction, distance)) wrenSetSlotDouble(vm, 0, distance);
  else wrenSetSlotNull(vm, 0);
}

// --- instancing ------------------------------------------------------------------------------------

// A live world in the slot; false after a fiber error.
bool world_at(WrenVM* vm, int slot, World* w) {
  if (!bind::slot_world(vm, slot, w)) return false;
  if (*w && get_data_live(*w)) return true;
  bind::fail(vm, "world `%u` is an invalid world?!", *w);
  return false;
}

void Mesh_set_instanced_auto_units(WrenVM* vm) {
  World w = 0;
  if (world_at(vm, 1, &w)) mesh::set_instanced_auto_units(w, int_at(vm, 2));
}

void Mesh_get_instanced_auto_units(WrenVM* vm) {
  World w = 0;
  if (world_at(vm, 1, &w)) wrenSetSlotDouble(vm, 0, mesh::get_instanced_auto_units(w));
}

void Mesh_set_instanced_mode(WrenVM* vm) {
  Entity e = 0;
  ID32 mode = 0;
  if (!mesh_at(vm, 1, &e) || !sr::read_name(vm, 2, "mode", &mode)) return;
  spdlog::debug("{}script Mesh.set_instanced_mode entity `{}` mode `{}`\n", kTrace, e, strings::text_or(mode, ""));
  mesh::set_instanced_mode(e, mode, mesh::kKindApi);
}

void Mesh_get_instanced_mode(WrenVM* vm) {
  Entity e = 0;
  if (mesh_at(vm, 1, &e)) wrenSetSlotString(vm, 0, strings::text_or(mesh::get_instanced_mode(e), ""));
}

void Mesh_set_instanced_group(WrenVM* vm) {
  Entity e = 0;
  ID32 group = 0;
  if (mesh_at(vm, 1, &e) && sr::read_name(vm, 2, "group", &group)) mesh::set_instanced_group(e, group);
}

void Mesh_get_instanced_group(WrenVM* vm) {
  Entity e = 0;
  if (mesh_at(vm, 1, &e)) wrenSetSlotString(vm, 0, strings::text_or(mesh::get_instanced_group(e), ""));
}

// --- levels of detail --------------------------------------------------------------------------

// The request of a block row: fields of the wrong type keep their defaults; an invalid block
// or row (other than 0) keeps every default with one line.
mesh::LodRequest request_of(u32 block, u32 instance) {
  mesh::LodRequest r;
  if (block == 0) return r;
  const blocks::BlockStruct b(block);
  blocks::BlockInstance row = instance;
  if (blocks::valid_block(b) && !blocks::valid_instance(b, row)) row = blocks::get_instance_at(b, (i32)instance);
  if (!blocks::valid_block(b) || !blocks::valid_instance(b, row)) {
    spdlog::warn("vorn / world / mesh / lod_for_: block `{}` row `{}` is not valid, using the defaults\n", block, instance);
    return r;
  }
  auto value = [&](ID32 name, blocks::BlockFieldValue& out) {
    const i32 f = blocks::get_field_index(b, name);
    if (f < 0) return false;
    out = blocks::field_value(b, row, f);
    return true;
  };
  blocks::BlockFieldValue v{};
  f64 n = 0.0;
  auto number = [&](ID32 name, i32 fallback) {
    if (!value(name, v) || !blocks::scalar_number(v, &n) || !std::isfinite(n)) return fallback;
    return sr::saturate_i32(n);
  };
  if (value(mesh::kRequestDecide, v) && v.type == blocks::BlockFieldType::boolean) r.decide = v.as.boolean != 0;
  if (value(mesh::kRequestFade, v) && v.type == blocks::BlockFieldType::boolean) r.fade = v.as.boolean != 0;
  r.bias = number(mesh::kRequestBias, 0);
  r.level_min = number(mesh::kRequestLevelMin, 0);
  r.level_forced = number(mesh::kRequestLevelForced, -1);
  r.tag_min = number(mesh::kRequestTagMin, 0);
  if (value(mesh::kRequestLevelTag, v) && v.type == blocks::BlockFieldType::id32) r.tag = v.as.id_32;
  return r;
}

void lod_call(WrenVM* vm, bool with_request) {
  Entity camera = 0;
  World w = 0;
  u32 set = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &camera, &w) || !sr::read_tagged(vm, 2, Tag::render_set, "invalid render set", &set))
    return;
  const mesh::LodRequest request = with_request ? request_of(sr::low_bits(vm, 3), sr::low_bits(vm, 4)) : mesh::LodRequest{};
  bind::write_tagged(vm, 0, mesh::lod_for_with(w, camera, set, request), Tag::render_set);
}

void Mesh_lod_for(WrenVM* vm) { lod_call(vm, false); }
void Mesh_lod_for_(WrenVM* vm) { lod_call(vm, true); }

void Mesh_level_get_active_for(WrenVM* vm) {
  Entity camera = 0, e = 0;
  if (bind::slot_entity(vm, 1, &camera) && bind::check_entity_arg(vm, 2, "entity", &e))
    wrenSetSlotDouble(vm, 0, mesh::level_get_active_for(camera, e));
}

void Mesh_get_lod_transition(WrenVM* vm) {
  Entity camera = 0, e = 0;
  if (!bind::slot_entity(vm, 1, &camera) || !mesh_at(vm, 2, &e)) return;
  const mesh::LodTransition t = mesh::get_lod_transition(camera, e);
  const f64 values[3] = {(f64)t.from, (f64)t.to, (f64)t.t};
  script::write_number_list(vm, values, 3);
}

void Mesh_get_screen_size(WrenVM* vm) {
  Entity e = 0, camera = 0;
  if (entity_at(vm, 1, &e) && bind::slot_entity(vm, 2, &camera)) wrenSetSlotDouble(vm, 0, mesh::get_screen_size(e, camera));
}

void Mesh_set_lod_bias(WrenVM* vm) {
  Entity e = 0;
  if (entity_at(vm, 1, &e)) mesh::set_lod_bias(e, num_at(vm, 2));
}

void Mesh_get_lod_bias(WrenVM* vm) {
  Entity e = 0;
  if (entity_at(vm, 1, &e)) wrenSetSlotDouble(vm, 0, mesh::get_lod_bias(e));
}

const bind::Binding kBindings[] = {
    {kModule, "Mesh", "create(_)", Mesh_create_empty},
    {kModule, "Mesh", "create(_,_,_)", Mesh_create},
    {kModule, "Mesh", "destroy(_)", Mesh_destroy},
    {kModule, "Mesh", "has(_)", Mesh_has},
    {kModule, "Mesh", "clear(_)", Mesh_clear},
    {kModule, "Mesh", "set_asset(_,_)", Mesh_set_asset},
    {kModule, "Mesh", "set_asset_direct(_,_)", Mesh_set_asset_direct},
    {kModule, "Mesh", "get_source_id(_)", Mesh_get_source_id},
    {kModule, "Mesh", "get_default_material(_)", Mesh_get_default_material},
    {kModule, "Mesh", "set_default_material(_,_)", Mesh_set_default_material},
    {kModule, "Mesh", "set_own_materials(_,_)", Mesh_set_own_materials},
    {kModule, "Mesh", "level_get_count(_)", Mesh_level_get_count},
    {kModule, "Mesh", "lod_get_level_count(_)", Mesh_lod_get_level_count},
    {kModule, "Mesh", "level_get_element_count(_,_)", Mesh_level_get_element_count},
    {kModule, "Mesh", "level_has_tag(_,_,_)", Mesh_level_has_tag},
    {kModule, "Mesh", "get_tagged_level_range(_,_,_)", Mesh_get_tagged_level_range},
    {kModule, "Mesh", "get_tagged_levels(_,_,_)", Mesh_get_tagged_levels},
    {kModule, "Mesh", "level_set_enabled(_,_,_)", Mesh_level_set_enabled},
    {kModule, "Mesh", "level_get_enabled(_,_)", Mesh_level_get_enabled},
    {kModule, "Mesh", "element_set_enabled(_,_,_,_)", Mesh_element_set_enabled},
    {kModule, "Mesh", "level_set_active(_,_,_)", Mesh_level_set_active},
    {kModule, "Mesh", "level_get_active(_)", Mesh_level_get_active},
    {kModule, "Mesh", "get_geometry(_,_,_)", Mesh_get_geometry},
    {kModule, "Mesh", "set_geometry(_,_,_,_)", Mesh_set_geometry},
    {kModule, "Mesh", "obb_intersect_ray(_,_,_,_,_,_,_)", Mesh_obb_intersect_ray},
    {kModule, "Mesh", "set_instanced_auto_units(_,_)", Mesh_set_instanced_auto_units},
    {kModule, "Mesh", "get_instanced_auto_units(_)", Mesh_get_instanced_auto_units},
    {kModule, "Mesh", "set_instanced_mode(_,_)", Mesh_set_instanced_mode},
    {kModule, "Mesh", "get_instanced_mode(_)", Mesh_get_instanced_mode},
    {kModule, "Mesh", "set_instanced_group(_,_)", Mesh_set_instanced_group},
    {kModule, "Mesh", "get_instanced_group(_)", Mesh_get_instanced_group},
    {kModule, "Mesh", "lod_for(_,_)", Mesh_lod_for},
    {kModule, "Mesh", "lod_for_(_,_,_,_)", Mesh_lod_for_},
    {kModule, "Mesh", "level_get_active(_,_)", Mesh_level_get_active_for},
    {kModule, "Mesh", "get_lod_transition(_,_)", Mesh_get_lod_transition},
    {kModule, "Mesh", "get_screen_size(_,_)", Mesh_get_screen_size},
    {kModule, "Mesh", "set_lod_bias(_,_)", Mesh_set_lod_bias},
    {kModule, "Mesh", "get_lod_bias(_)", Mesh_get_lod_bias},
};
static_assert(sizeof(kBindings) / sizeof(kBindings[0]) == 38);

struct Installer {
  Installer() { bind::add_bindings(kBindings, sizeof(kBindings) / sizeof(kBindings[0])); }
};
Installer g_installer;

}  // namespace

}  // namespace vorn::world::mesh_bind
