// The values modifier: per-world value lists, the one store step the setters share, the typed
// getters, and the pre hook that reads the block's "values" list.

#include "core/runtime/world/vorn.world.values.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::values {

namespace {

const char kBlockText[] =
    "block = {\n"
    "  types = [\n"
    "    { name = \"Value\" fields = [\n"
    "        { name = \"kind\" type = \"id32\" }\n"
    "        { name = \"name\" type = \"id32\" }\n"
    "        { name = \"boolean\" type = \"boolean\" default = false }\n"
    "        { name = \"number\" type = \"number\" default = 0 }\n"
    "        { name = \"string\" type = \"id32\" }\n"
    "        { name = \"float2\" type = \"float2\" default = [0 0] }\n"
    "        { name = \"float3\" type = \"float3\" default = [0 0 0] }\n"
    "        { name = \"float4\" type = \"float4\" default = [0 0 0 0] }\n"
    "        { name = \"color\" type = \"color\" default = [1 1 1 1] }\n"
    "      ] }\n"
    "  ]\n"
    "  fields = [\n"
    "    { name = \"values\" type = \"[.Value]\" }\n"
    "  ]\n"
    "}\n";

constexpr ID32 kFieldValues = core::id32("values");

WorldValues* storage(WorldData& w) {
  if (!w._values) w._values = VN_NEW_TAG(w._allocator, "create", WorldValues, w._allocator);
  return w._values;
}

ValueList* list_of(WorldData& w, Entity e) {
  return w._values ? vn::hash::get(w._values->by_entity, (u64)e, (ValueList*)nullptr) : nullptr;
}

ValueList* list_of(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? list_of(*w, e) : nullptr;
}

i64 index_of(const ValueList& list, ID32 key) {
  for (u64 i = 0; i < list.count; ++i)
    if (list.items[i].key == key) return (i64)i;
  return -1;
}

void free_list(vn::Allocator* a, ValueList* list) {
  for (ValueEntry& v : *list)
    if (v.data) a->deallocate(v.data);
  VN_DELETE(a, list);
}

void forget(WorldData& w, Entity e) {
  ValueList* list = list_of(w, e);
  if (!list) return;
  free_list(w._values->allocator, list);
  vn::hash::remove(w._values->by_entity, (u64)e);
}

void set_value(Entity e, ID32 key, u8 type, const void* bytes, u32 size) {
  WorldData* w = entity_world_data(e);
  ValueList* list = w ? list_of(*w, e) : nullptr;
  if (!list) return;
  vn::Allocator* a = w->_values->allocator;
  i64 i = index_of(*list, key);
  if (i < 0) {
    vn::array::push(*list, ValueEntry{key, type, 0, nullptr});
    i = (i64)list->count - 1;
  }
  ValueEntry& v = list->items[i];
  if (v.size != size || (!v.data && size)) {
    if (v.data) a->deallocate(v.data);
    v.data = size ? VN_ALLOC(a, size, 8) : nullptr;
    v.size = v.data ? size : 0;
  }
  v.type = type;
  if (v.size) memcpy(v.data, bytes, v.size);
}

// The entry when it holds `type` with at least `size` bytes.
const ValueEntry* typed(Entity e, ID32 key, u8 type, u32 size) {
  const ValueEntry* v = find(e, key);
  return v && v->type == type && v->size >= size && (size == 0 || v->data) ? v : nullptr;
}

template <typename V>
V read_vector(Entity e, ID32 key, u8 type, V def) {
  const ValueEntry* v = typed(e, key, type, sizeof(V));
  if (!v) return def;
  V out;
  memcpy(&out, v->data, sizeof(V));
  return out;
}

i32 attach_values(Entity e, blocks::BlockStruct data, blocks::BlockInstance instance);

}  // namespace

void init() {
  define_block_if_missing(kModifierName, kBlockText, sizeof(kBlockText) - 1);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_detach(kModifier, on_detach);
}

void release_world(WorldData& w) {
  WorldValues* s = w._values;
  if (!s) return;
  for (auto& entry : s->by_entity) free_list(s->allocator, entry.value);
  VN_DELETE(w._allocator, s);
  w._values = nullptr;
}

void forget_entity(WorldData& w, Entity e) { forget(w, e); }

// With the modifier still attached after `destroy`, the record is made again from its row.
void create(Entity e) {
  const ModifierView view = modifier::get_view(kModifier, e);
  if (!view.valid) {
    modifier_create(kModifier, e);
    return;
  }
  if (!values_has(e)) attach_values(e, view.data, view.instance);
}
void destroy(Entity e) { destroy_values(e); }

bool values_has(Entity e) { return entity::valid(e) && list_of(e) != nullptr; }

void create_values(Entity e) {
  WorldData* w = entity_world_data(e);
  if (!w || list_of(*w, e)) return;
  WorldValues* s = storage(*w);
  vn::hash::set(s->by_entity, (u64)e, VN_NEW_TAG(s->allocator, "create_values", ValueList, s->allocator, 8));
}

void destroy_values(Entity e) {
  if (WorldData* w = entity_world_data(e)) forget(*w, e);
}

bool has_key(Entity e, ID32 key) { return find(e, key) != nullptr; }

bool remove_key(Entity e, ID32 key) {
  WorldData* w = entity_world_data(e);
  ValueList* list = w ? list_of(*w, e) : nullptr;
  i64 i = list ? index_of(*list, key) : -1;
  if (i < 0) return false;
  if (list->items[i].data) w->_values->allocator->deallocate(list->items[i].data);
  vn::array::remove_swap(*list, (u64)i);
  return true;
}

void clear_values(Entity e) {
  WorldData* w = entity_world_data(e);
  ValueList* list = w ? list_of(*w, e) : nullptr;
  if (!list) return;
  for (ValueEntry& v : *list)
    if (v.data) w->_values->allocator->deallocate(v.data);
  vn::array::clear(*list);
}

void get_keys(Entity e, vn::Array<ID32>& out) {
  if (ValueList* list = list_of(e))
    for (const ValueEntry& v : *list) vn::array::push(out, v.key);
}

void set_bool(Entity e, ID32 key, bool value) {
  u8 b = value ? 1 : 0;
  set_value(e, key, boolean, &b, 1);
}
void set_number(Entity e, ID32 key, f64 value) { set_value(e, key, number, &value, sizeof value); }
void set_string(Entity e, ID32 key, const char* bytes, u32 length) {
  set_value(e, key, string, bytes, bytes ? length : 0);
}
void set_float2(Entity e, ID32 key, f64 x, f64 y) {
  glm::dvec2 v(x, y);
  set_value(e, key, float2, &v, sizeof v);
}
void set_float3(Entity e, ID32 key, f64 x, f64 y, f64 z) {
  glm::dvec3 v(x, y, z);
  set_value(e, key, float3, &v, sizeof v);
}
void set_float4(Entity e, ID32 key, f64 x, f64 y, f64 z, f64 w) {
  glm::dvec4 v(x, y, z, w);
  set_value(e, key, float4, &v, sizeof v);
}

const ValueEntry* find(Entity e, ID32 key) {
  ValueList* list = list_of(e);
  i64 i = list ? index_of(*list, key) : -1;
  return i < 0 ? nullptr : &list->items[i];
}

u8 get_type(Entity e, ID32 key) {
  const ValueEntry* v = find(e, key);
  return v ? v->type : (u8)none;
}

u8 get_bool(Entity e, ID32 key, u8 def) {
  const ValueEntry* v = typed(e, key, boolean, 1);
  return v ? *(const u8*)v->data : def;
}

f64 get_number(Entity e, ID32 key, f64 def) { return read_vector<f64>(e, key, number, def); }

const char* get_string(Entity e, ID32 key, const char* def, u32& length) {
  const ValueEntry* v = typed(e, key, string, 0);
  if (!v) return def;
  length = v->size;
  return v->data ? (const char*)v->data : "";
}

glm::dvec2 get_float2(Entity e, ID32 key, glm::dvec2 def) { return read_vector(e, key, float2, def); }
glm::dvec3 get_float3(Entity e, ID32 key, glm::dvec3 def) { return read_vector(e, key, float3, def); }
glm::dvec4 get_float4(Entity e, ID32 key, glm::dvec4 def) { return read_vector(e, key, float4, def); }

u64 record_count(World world) {
  WorldData* w = get_data_live(world);
  return w && w->_values ? vn::hash::size(w->_values->by_entity) : 0;
}

namespace {

// The entity's record, filled from its row's "values" list; the number of values listed.
i32 attach_values(Entity e, blocks::BlockStruct data, blocks::BlockInstance instance) {
  const i32 field = blocks::valid_block(data) ? blocks::get_field_index(data, kFieldValues) : -1;
  const bool listed = field >= 0 && blocks::field_is_array(data, field);
  create_values(e);
  const i32 n = listed ? blocks::field_array_count(data, instance, field) : 0;
  for (i32 k = 0; k < n; ++k) {
    blocks::BlockStruct b = blocks::field_value_at(data, instance, field, k).as.object;
    if (!blocks::valid_block(b)) continue;
    blocks::BlockInstance r = blocks::get_instance_at(b, 0);
    auto value = [&](ID32 name) {
      i32 f = blocks::get_field_index(b, name);
      return f < 0 ? blocks::BlockFieldValue() : blocks::field_value(b, r, f);
    };
    const ID32 kind = value(core::id32("kind")).as.id_32;
    const ID32 key = value(core::id32("name")).as.id_32;
    blocks::BlockFieldValue v = value(kind);
    switch (kind) {
      case core::id32("string"): {
        u32 length = 0;
        const char* text = strings::initialized() ? strings::find(v.as.id_32, &length) : nullptr;
        set_string(e, key, text, text ? length : 0);
        break;
      }
      case core::id32("number"): {
        f64 d = 0.0;
        blocks::scalar_number(v, &d);
        set_number(e, key, d);
        break;
      }
      case core::id32("float4"):
      case core::id32("color"): {
        glm::vec4 f = v.type == blocks::BlockFieldType::invalid ? glm::vec4(0.0f) : v.as.f32vec4;
        set_float4(e, key, f.x, f.y, f.z, f.w);
        break;
      }
      case core::id32("float3"): {
        glm::vec3 f = v.type == blocks::BlockFieldType::invalid ? glm::vec3(0.0f) : v.as.f32vec3;
        set_float3(e, key, f.x, f.y, f.z);
        break;
      }
      case core::id32("float2"): {
        glm::vec2 f = v.type == blocks::BlockFieldType::invalid ? glm::vec2(0.0f) : v.as.f32vec2;
        set_float2(e, key, f.x, f.y);
        break;
      }
      case core::id32("boolean"): set_bool(e, key, v.as.boolean != 0); break;
      default: break;
    }
  }
  return n;
}

}  // namespace

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    const Entity e = (Entity)row.entity;
    const i32 n = attach_values(e, data, row.instance);
    spdlog::debug("attached values to `{}` in world `{}` with `{}` values\n", e, world, n);
  }
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    forget(*w, e);
    log_detached(*w, "values", e);
  }
}

}  // namespace vorn::world::values
