// Script bindings of three small per-entity systems: Tags of "vorn: system/tags.modifier" (tags
// on entities and a world's entities by tag), Values of "vorn: system/values.modifier" (a typed
// key-value store per entity) and Parallax2D of "vorn: system/parallax2D.modifier" (a layer's
// settings as its tick resolves them). Tags and keys are strings hashed into ids; the texts that
// setters store are registered so their ids can be shown again.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.parallax.h"
#include "core/runtime/world/vorn.world.tags.h"
#include "core/runtime/world/vorn.world.values.h"

namespace vorn::script::world {

using vorn::world::Entity;
using vorn::world::World;
namespace bind = vorn::world::bind;
namespace tags = vorn::world::tags;
namespace values = vorn::world::values;
namespace parallax2D = vorn::world::parallax2D;

namespace {

// A string argument and its FNV-1a id; false after the VM's type error.
struct ModKeyText {
  const char* text = nullptr;
  int length = 0;
  ID32 id = 0;
};
bool read_mod_key(WrenVM* vm, int slot, const char* role, ModKeyText* out) {
  if (!script::read_string(vm, slot, role, &out->text, &out->length)) return false;
  out->id = core::hash_32(out->text, (u64)out->length);
  return true;
}
// The same, with the text registered for the id.
bool read_mod_key_registered(WrenVM* vm, int slot, const char* role, ID32* out) {
  ModKeyText k;
  if (!read_mod_key(vm, slot, role, &k)) return false;
  strings::add_key(k.id, k.text, (u32)k.length);
  *out = k.id;
  return true;
}

void write_mod_ids(WrenVM* vm, const vn::Array<ID32>& ids) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (ID32 id : ids) {
    wrenSetSlotDouble(vm, 1, (double)id);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

}  // namespace

// --- Tags ------------------------------------------------------------------------------------

namespace {
constexpr const char* kTagsMissing = "missing Tags modifier while calling Tags API!";

// The entity of slot 1 carrying the modifier and a tag record. After Tags.destroy the modifier
// stays but the record is gone: that is refused too.
bool tags_entity_arg(WrenVM* vm, Entity* e) {
  if (!bind::check_entity_arg(vm, 1, "entity", e)) return false;
  if (!vorn::world::modifier_has(tags::kModifier, *e)) {
    bind::fail(vm, "%s", kTagsMissing);
    return false;
  }
  if (tags::has(*e)) return true;
  bind::fail(vm, "entity `%u` has no tags (Tags.destroy dropped them)!", *e);
  return false;
}
}  // namespace

void vorn_world_Tags_create(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) tags::create(e);
}

void vorn_world_Tags_destroy(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) tags::destroy(e);
}

void vorn_world_Tags_add(WrenVM* vm) {
  ModKeyText tag;
  Entity e = 0;
  if (!read_mod_key(vm, 2, "tag", &tag) || !tags_entity_arg(vm, &e)) return;
  strings::add_key(tag.id, tag.text, (u32)tag.length);
  tags::add(e, tag.id);
}

void vorn_world_Tags_remove(WrenVM* vm) {
  ModKeyText tag;
  Entity e = 0;
  if (read_mod_key(vm, 2, "tag", &tag) && tags_entity_arg(vm, &e)) tags::remove(e, tag.id);
}

void vorn_world_Tags_list_entity(WrenVM* vm) {
  Entity e = 0;
  if (!tags_entity_arg(vm, &e)) return;
  vn::Array<ID32> out(vn::default_allocator());
  tags::list(e, out);
  write_mod_ids(vm, out);
}

void vorn_world_Tags_list_world(WrenVM* vm) {
  World w = 0;
  ModKeyText tag;
  if (!bind::slot_world(vm, 1, &w)) return;
  if (!w) return bind::fail(vm, "world `%u` is an invalid world?!", 0u);
  if (!read_mod_key(vm, 2, "tag", &tag)) return;
  vn::Array<Entity> out(vn::default_allocator());
  tags::list(w, tag.id, out);
  bind::write_entity_list(vm, out.items, out.count);
}

void vorn_world_Tags_has(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) wrenSetSlotBool(vm, 0, tags::has(e));
}

void vorn_world_Tags_has_tag(WrenVM* vm) {
  Entity e = 0;
  ModKeyText tag;
  if (bind::check_entity_arg(vm, 1, "entity", &e) && read_mod_key(vm, 2, "tag", &tag))
    wrenSetSlotBool(vm, 0, tags::has(e) && tags::has_tag(e, tag.id));
}

// --- Values ----------------------------------------------------------------------------------

namespace {

// The entity of slot 1 with its value list; false after a fiber error.
bool valued_entity(WrenVM* vm, Entity* e) {
  if (!bind::check_entity_arg(vm, 1, "entity", e)) return false;
  if (values::values_has(*e)) return true;
  bind::fail(vm, "missing Values modifier while calling Values API!");
  return false;
}

// A setter's entity and key (its text registered); false after a fiber error.
bool value_target(WrenVM* vm, Entity* e, ID32* key) {
  return valued_entity(vm, e) && read_mod_key_registered(vm, 2, "key", key);
}

// A getter's entity and key (only hashed).
bool value_source(WrenVM* vm, Entity* e, ID32* key) {
  ModKeyText k;
  if (!valued_entity(vm, e) || !read_mod_key(vm, 2, "key", &k)) return false;
  *key = k.id;
  return true;
}

void write_value_doubles(WrenVM* vm, const double* v, int count) { script::write_number_list(vm, v, (u64)count); }

// Single precision, as float3 and float4 values come back. Through a volatile float: GCC 12 at
// -O3 folds a vectorised double -> float -> double pair into nothing.
double value_single(double v) {
  volatile float f = (float)v;
  return (double)f;
}

}  // namespace

void vorn_world_Values_create(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) values::create(e);
}

void vorn_world_Values_destroy(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) values::destroy(e);
}

void vorn_world_Values_has(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) wrenSetSlotBool(vm, 0, values::values_has(e));
}

void vorn_world_Values_has_key(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  if (value_source(vm, &e, &key)) wrenSetSlotBool(vm, 0, values::has_key(e, key));
}

// Nothing happens on an entity without values.
void vorn_world_Values_remove_key(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e) && read_mod_key_registered(vm, 2, "key", &key)) values::remove_key(e, key);
}

void vorn_world_Values_set_bool(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  bool v = false;
  if (value_target(vm, &e, &key) && script::read_bool(vm, 3, "value", &v)) values::set_bool(e, key, v);
}

void vorn_world_Values_set_number(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  double v = 0;
  if (value_target(vm, &e, &key) && script::read_number(vm, 3, "value", &v)) values::set_number(e, key, v);
}

void vorn_world_Values_set_string(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  const char* text = nullptr;
  int length = 0;
  if (value_target(vm, &e, &key) && script::read_string(vm, 3, "value", &text, &length))
    values::set_string(e, key, text, (u32)length);
}

void vorn_world_Values_set_float2(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  double x = 0, y = 0;
  if (value_target(vm, &e, &key) && script::read_number(vm, 3, "x", &x) && script::read_number(vm, 4, "y", &y))
    values::set_float2(e, key, x, y);
}

void vorn_world_Values_set_float3(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  double x = 0, y = 0, z = 0;
  if (value_target(vm, &e, &key) && script::read_number(vm, 3, "x", &x) && script::read_number(vm, 4, "y", &y) &&
      script::read_number(vm, 5, "z", &z))
    values::set_float3(e, key, x, y, z);
}

void vorn_world_Values_set_float4(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  double x = 0, y = 0, z = 0, w = 0;
  if (value_target(vm, &e, &key) && script::read_number(vm, 3, "x", &x) && script::read_number(vm, 4, "y", &y) &&
      script::read_number(vm, 5, "z", &z) && script::read_number(vm, 6, "w", &w))
    values::set_float4(e, key, x, y, z, w);
}

void vorn_world_Values_get_type(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  if (value_source(vm, &e, &key)) wrenSetSlotDouble(vm, 0, (double)values::get_type(e, key));
}

void vorn_world_Values_get_bool(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  bool def = false;
  if (value_source(vm, &e, &key) && script::read_bool(vm, 3, "default", &def))
    wrenSetSlotBool(vm, 0, values::get_bool(e, key, def ? 1 : 0) != 0);
}

void vorn_world_Values_get_number(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  double def = 0;
  if (value_source(vm, &e, &key) && script::read_number(vm, 3, "default", &def))
    wrenSetSlotDouble(vm, 0, values::get_number(e, key, def));
}

// A null default answers the empty string.
void vorn_world_Values_get_string(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  const char* def = "";
  int def_length = 0;
  if (!value_source(vm, &e, &key)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_NULL && !script::read_string(vm, 3, "default", &def, &def_length)) return;
  u32 length = (u32)def_length;
  const char* bytes = values::get_string(e, key, def, length);
  wrenSetSlotBytes(vm, 0, bytes ? bytes : "", bytes ? length : 0);
}

void vorn_world_Values_get_float2(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  script::float2 d;
  if (!value_source(vm, &e, &key) || !script::read_float2(vm, 3, &d)) return;
  glm::dvec2 v = values::get_float2(e, key, glm::dvec2(d.x, d.y));
  write_value_doubles(vm, &v.x, 2);
}

void vorn_world_Values_get_float3(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  script::float3 d;
  if (!value_source(vm, &e, &key) || !script::read_float3(vm, 3, &d)) return;
  glm::dvec3 v = values::get_float3(e, key, glm::dvec3(d.x, d.y, d.z));
  const double out[3] = {value_single(v.x), value_single(v.y), value_single(v.z)};
  write_value_doubles(vm, out, 3);
}

// A default that is not a list reads as (0, 0, 0, 1).
void vorn_world_Values_get_float4(WrenVM* vm) {
  Entity e = 0;
  ID32 key = 0;
  script::float4 d{0.0f, 0.0f, 0.0f, 1.0f};
  if (!value_source(vm, &e, &key)) return;
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_LIST && !script::read_float4(vm, 3, &d)) return;
  glm::dvec4 v = values::get_float4(e, key, glm::dvec4(d.x, d.y, d.z, d.w));
  const double out[4] = {value_single(v.x), value_single(v.y), value_single(v.z), value_single(v.w)};
  write_value_doubles(vm, out, 4);
}

void vorn_world_Values_get_keys(WrenVM* vm) {
  Entity e = 0;
  if (!valued_entity(vm, &e)) return;
  vn::Array<ID32> keys(vn::default_allocator());
  values::get_keys(e, keys);
  write_mod_ids(vm, keys);
}

// --- Parallax2D ------------------------------------------------------------------------------

void vorn_world_Parallax2D_get_camera(WrenVM* vm) {
  Entity e = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e)) return;
  const Entity camera = parallax2D::get_camera(e);
  if (camera) bind::write_tagged(vm, 0, camera, core::Tag::entity);
  else wrenSetSlotNull(vm, 0);
}

void vorn_world_Parallax2D_get_factor(WrenVM* vm) {
  Entity e = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e)) return;
  const glm::vec2 f = parallax2D::get_factor(e);
  script::write_vector(vm, &f.x, 2);
}

void vorn_world_Parallax2D_get_zoom_factor(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) wrenSetSlotDouble(vm, 0, (double)parallax2D::get_zoom_factor(e));
}

void vorn_world_Parallax2D_rebase(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) parallax2D::rebase(e);
}

namespace {

constexpr const char* kTagsModule = "vorn: system/tags.modifier";
constexpr const char* kValuesModule = "vorn: system/values.modifier";
constexpr const char* kParallaxModule = "vorn: system/parallax2D.modifier";

const bind::Binding kModifierBindings[] = {
    {kTagsModule, "Tags", "create(_)", vorn_world_Tags_create},
    {kTagsModule, "Tags", "destroy(_)", vorn_world_Tags_destroy},
    {kTagsModule, "Tags", "add(_,_)", vorn_world_Tags_add},
    {kTagsModule, "Tags", "remove(_,_)", vorn_world_Tags_remove},
    {kTagsModule, "Tags", "list(_)", vorn_world_Tags_list_entity},
    {kTagsModule, "Tags", "list(_,_)", vorn_world_Tags_list_world},
    {kTagsModule, "Tags", "has(_)", vorn_world_Tags_has},
    {kTagsModule, "Tags", "has_tag(_,_)", vorn_world_Tags_has_tag},
    {kValuesModule, "Values", "create(_)", vorn_world_Values_create},
    {kValuesModule, "Values", "destroy(_)", vorn_world_Values_destroy},
    {kValuesModule, "Values", "has(_)", vorn_world_Values_has},
    {kValuesModule, "Values", "has_key(_,_)", vorn_world_Values_has_key},
    {kValuesModule, "Values", "remove_key(_,_)", vorn_world_Values_remove_key},
    {kValuesModule, "Values", "set_bool(_,_,_)", vorn_world_Values_set_bool},
    {kValuesModule, "Values", "set_number(_,_,_)", vorn_world_Values_set_number},
    {kValuesModule, "Values", "set_string(_,_,_,_)", vorn_world_Values_set_string},
    {kValuesModule, "Values", "set_float2(_,_,_,_)", vorn_world_Values_set_float2},
    {kValuesModule, "Values", "set_float3(_,_,_,_,_)", vorn_world_Values_set_float3},
    {kValuesModule, "Values", "set_float4(_,_,_,_,_,_)", vorn_world_Values_set_float4},
    {kValuesModule, "Values", "get_type(_,_)", vorn_world_Values_get_type},
    {kValuesModule, "Values", "get_bool(_,_,_)", vorn_world_Values_get_bool},
    {kValuesModule, "Values", "get_number(_,_,_)", vorn_world_Values_get_number},
    {kValuesModule, "Values", "get_string(_,_,_)", vorn_world_Values_get_string},
    {kValuesModule, "Values", "get_float2(_,_,_)", vorn_world_Values_get_float2},
    {kValuesModule, "Values", "get_float3(_,_,_)", vorn_world_Values_get_float3},
    {kValuesModule, "Values", "get_float4(_,_,_)", vorn_world_Values_get_float4},
    {kValuesModule, "Values", "get_keys(_)", vorn_world_Values_get_keys},
    {kParallaxModule, "Parallax2D", "get_camera(_)", vorn_world_Parallax2D_get_camera},
    {kParallaxModule, "Parallax2D", "get_factor(_)", vorn_world_Parallax2D_get_factor},
    {kParallaxModule, "Parallax2D", "get_zoom_factor(_)", vorn_world_Parallax2D_get_zoom_factor},
    {kParallaxModule, "Parallax2D", "rebase(_)", vorn_world_Parallax2D_rebase},
};

struct ModifierBindInstaller {
  ModifierBindInstaller() { bind::add_bindings(kModifierBindings, sizeof(kModifierBindings) / sizeof(kModifierBindings[0])); }
};
ModifierBindInstaller g_modifier_bind_installer;

}  // namespace

}  // namespace vorn::script::world
