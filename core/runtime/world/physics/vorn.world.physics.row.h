#pragma once

// Reads of one physics modifier row by field name, with defaults when the row is not valid,
// the block lacks the field or the field has another type; the row's `body` link resolved
// from its entity; a body's collision preset resolved into its slot and responses; the texts
// of ids and entity names for log lines.

#include <cstring>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/physics/vorn.world.physics.h"

namespace vorn::world::physics {

struct FieldRow {
  blocks::BlockStruct data = 0;
  blocks::BlockInstance instance = 0;

  static FieldRow of(ID32 type, Entity e) {
    ModifierView v = modifier::get_view(type, e);
    return v.valid ? FieldRow{v.data, v.instance} : FieldRow{};
  }
  i32 index(const char* name) const {
    return blocks::valid_instance(data, instance) ? blocks::get_field_index(data, core::hash_32(name, (u32)strlen(name))) : -1;
  }
  blocks::BlockFieldValue value(const char* name) const {
    i32 f = index(name);
    return f < 0 ? blocks::BlockFieldValue() : blocks::field_value(data, instance, f);
  }
  f64 number(const char* name, f64 def) const {
    f64 out = def;
    return blocks::scalar_number(value(name), &out) ? out : def;
  }
  bool flag(const char* name, bool def) const {
    blocks::BlockFieldValue v = value(name);
    return v.type == blocks::BlockFieldType::boolean ? v.as.boolean != 0 : def;
  }
  ID32 id(const char* name, ID32 def) const {
    blocks::BlockFieldValue v = value(name);
    return v.type == blocks::BlockFieldType::id32 || v.type == blocks::BlockFieldType::option ? v.as.id_32 : def;
  }
  glm::vec3 vec3(const char* name, glm::vec3 def) const {
    blocks::BlockFieldValue v = value(name);
    using T = blocks::BlockFieldType;
    if (v.type == T::f32vec3 || v.type == T::float3) return v.as.f32vec3;
    if (v.type == T::f64vec3) return glm::vec3(v.as.f64vec3);
    return def;
  }
  // The entity the link field names, resolved from `from`; 0 when empty or not valid.
  Entity link(const char* name, Entity from) const {
    blocks::BlockFieldValue v = value(name);
    if (v.type != blocks::BlockFieldType::link) return 0;
    Entity b = entity::resolve_link(v.as.link, from);
    return entity::valid(b) ? b : 0;
  }
};

// Degrees to radians and back, for the angle fields of joints and characters.
constexpr f64 kDegToRad = 0.017453292;
constexpr f64 kRadToDeg = 57.29578;

// Log texts: an id's text ("" without one) and an entity's name ("<unknown>" without one).
inline const char* id_text(ID32 id) {
  const char* s = id && strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "";
}
inline const char* entity_name(Entity e) {
  const char* s = strings::initialized() && e && entity::valid(e) ? strings::find(entity::get_name(e)) : nullptr;
  return s ? s : "<unknown>";
}

// Writes a float3 field of a row by name; nothing when the block lacks it.
inline void write_float3(blocks::BlockStruct data, blocks::BlockInstance instance, const char* name, glm::vec3 v) {
  const i32 f = blocks::get_field_index(data, core::hash_32(name, (u32)strlen(name)));
  if (f < 0) return;
  blocks::BlockFieldValue value;
  value.type = blocks::BlockFieldType::float3;
  value.as.f32vec3 = v;
  blocks::field_set_value(data, instance, f, -1, value);
}

// The preset's slot and responses; a preset without a baked entry is queued and the presets
// flushed first. False when it stays unresolved: then `responses` takes what the table has
// (or 0) and `slot` is left alone.
inline bool resolve_body_preset(ID32 preset, u8& slot, u64& responses) {
  CollisionPreset* p = preset ? find_preset(config(), preset) : nullptr;
  if (preset && (!p || p->channel_slot == kUnbakedSlot)) {
    queue_preset(preset);
    flush_presets();
    p = find_preset(config(), preset);
  }
  if (p && p->channel_slot != kUnbakedSlot) {
    slot = p->channel_slot;
    responses = p->responses;
    return true;
  }
  responses = p ? p->responses : 0;
  return false;
}

}  // namespace vorn::world::physics
