// The built-in track kinds. Modifier tracks write a track's value into one field (or one
// component of a vector field) of a modifier's row on a target entity, absolutely or as the
// change since the previous tick. Material tracks write it into one component of a material
// input, found by name at each tick (a reloaded material swaps its records).

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>

#include "core/runtime/core/vorn.number.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::anim {

struct AnimModifierTrack {
  Entity target = 0;
  ID32 modifier = 0;
  blocks::BlockStruct block = 0;
  u64 block_stamp = 0;  // the block's definition stamp when the path was resolved
  ID32 field = 0;       // the dotted path text's id, resolved again after a redefinition
  blocks::BlockFieldPath path;
  u8 channel = 0;
  ID32 mode = 0;
  blocks::BlockFieldType field_type = blocks::BlockFieldType::invalid;
  blocks::BlockFieldValue saved_value;
};

struct AnimMaterialTrack {
  render::Material material = 0;
  ID32 material_id = 0;  // the asset id, for messages
  ID32 input = 0;        // the input's name
  ID32 channel = 0;
};

namespace {

using FT = blocks::BlockFieldType;
constexpr ID32 kModeField = core::id32("apply_mode");
constexpr ID32 kAdditive = core::id32("additive");
constexpr ID32 kAbsolute = core::id32("absolute");

const char* text_of(ID32 id) {
  const char* t = strings::initialized() ? strings::get(id) : nullptr;
  return t ? t : "";
}

u8 channel_index(ID32 c) {
  if (c == core::id32("y") || c == core::id32("g")) return 1;
  if (c == core::id32("z") || c == core::id32("b")) return 2;
  if (c == core::id32("w") || c == core::id32("a")) return 3;
  return 0;
}

ID32 settings_id(blocks::BlockStruct b, blocks::BlockInstance inst, ID32 name, ID32 def) {
  i32 f = blocks::get_field_index(b, name);
  if (f < 0) return def;
  blocks::BlockFieldValue v = blocks::field_value(b, inst, f);
  if (v.type == FT::asset) return v.as.asset.asset;
  if (v.type == FT::id32 || v.type == FT::string || v.type == FT::option) return v.as.id_32;
  return def;
}

// Resolves the track's dotted field path on the target's row; false when it names no field.
bool resolve_path(AnimModifierTrack& t) {
  blocks::BlockInstance inst = blocks::get_instance(t.block, t.target);
  const char* text = strings::initialized() ? strings::get(t.field) : nullptr;
  if (!text || !*text || !blocks::valid_instance(t.block, inst)) return false;
  blocks::BlockFieldPath path = blocks::field_path_from_cstr(t.block, inst, text);
  if (path.count <= 0) return false;
  FT type = blocks::field_path_type(t.block, inst, path);
  if (type == FT::invalid) return false;
  t.path = path;
  t.field_type = type;
  t.block_stamp = blocks::get_stamp(t.block);
  return true;
}

template <typename I>
I narrow_int(f64 v) {
  return (I)v;
}

// Lane count of a vector type, 0 for scalars.
u32 lanes(FT type) {
  switch (type) {
#define VORN_LANES(name, E, n, T) \
  case FT::name: return n;
    VORN_BLOCK_VECTOR_TYPES(VORN_LANES)
#undef VORN_LANES
    case FT::float2: return 2;
    case FT::float3: return 3;
    case FT::float4:
    case FT::color: return 4;
    case FT::bvec2: return 2;
    case FT::bvec3: return 3;
    case FT::bvec4: return 4;
    default: return 0;
  }
}

u32 component(u32 n, u8 channel) {
  if (n == 2) return channel == 1 ? 1 : 0;
  if (n == 3) return channel == 1 || channel == 2 ? channel : 0;
  return channel;
}

// An additive integer lane adds the whole steps the track passed (floor(v) - floor(v - d)), so
// changes smaller than 1 a tick still add up; a value past the lane's range stops at its end.
template <typename E>
void write_lane(blocks::BlockFieldValue& value, u32 lane, f64 v, f64 d, bool additive) {
  E* lanes_of = (E*)value.as.bytes;
  f64 step = d;
  if constexpr (!std::is_floating_point_v<E>) step = std::floor(v) - std::floor(v - d);
  f64 x = additive ? (f64)lanes_of[lane] + step : v;
  if constexpr (std::is_floating_point_v<E>)
    lanes_of[lane] = (E)x;
  else
    lanes_of[lane] = core::number_saturated<E>(x);
}

// Changes the value by the field type, mode and channel.
void apply_value(blocks::BlockFieldValue& value, FT type, u8 channel, bool additive, f64 v, f64 d) {
  f64 cur = 0.0;
  switch (type) {
    case FT::boolean: value.as.boolean = (additive ? (f64)(value.as.boolean != 0) + d : v) != 0.0 ? 1 : 0; return;
#define VORN_SCALAR_CASE(name, T) \
  case FT::name: write_lane<T>(value, 0, v, d, additive); return;
      VORN_BLOCK_SCALAR_TYPES(VORN_SCALAR_CASE)
#undef VORN_SCALAR_CASE
    case FT::number: write_lane<f64>(value, 0, v, d, additive); return;
    case FT::id32:
    case FT::string:
    case FT::option:
    case FT::asset:
    case FT::object:
    case FT::link: value.as.id_32 = (u32)(i64)v; return;
    case FT::id64: value.as.id64 = (u64)v; return;
    case FT::bvec2:
    case FT::bvec3:
    case FT::bvec4: {
      u32 c = component(lanes(type), channel);
      cur = (f64)(value.as.bvec4[c] != 0);
      value.as.bvec4[c] = (additive ? cur + d : v) != 0.0 ? 1 : 0;
      return;
    }
    default: break;
  }
  u32 n = lanes(type);
  if (!n) return;
  u32 c = component(n, channel);
  switch (type) {
#define VORN_VECTOR_CASE(name, E, count, T) \
  case FT::name: write_lane<E>(value, c, v, d, additive); return;
    VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_CASE)
#undef VORN_VECTOR_CASE
    case FT::float2:
    case FT::float3:
    case FT::float4:
    case FT::color: write_lane<f32>(value, c, v, d, additive); return;
    default: return;
  }
}

// The driven entity: the settings' link resolved from the animated entity, else the animated
// entity itself; then, with target_tag "entity", the first entity of that name in the context
// the animated entity roots.
Entity resolve_target(WorldData& wd, blocks::BlockStruct settings, blocks::BlockInstance row, bool ok, Entity e) {
  Entity target = e;
  if (!ok) return target;
  i32 lf = blocks::get_field_index(settings, core::id32("target"));
  blocks::BlockFieldValue link = lf >= 0 ? blocks::field_value(settings, row, lf) : blocks::BlockFieldValue{};
  if (link.type == FT::link) {
    Entity linked = entity::resolve_link(link.as.link, e);
    if (entity::valid(linked)) target = linked;
  }
  ID32 tag = settings_id(settings, row, core::id32("target_tag"), 0);
  ID32 name = settings_id(settings, row, core::id32("target_id"), 0);
  if (tag == core::id32("entity") && name) {
    if (EntityContext* c = wd._contexts ? find_context(wd, e) : nullptr)
      for (Entity m : c->all)
        if (entity::get_name(m) == name && entity::valid(m)) {
          target = m;
          break;
        }
  }
  return target;
}

void* parse_modifier(WorldData& wd, blocks::BlockStruct settings, vn::Allocator* a, Entity e, vn::Array<AnimKey>&, f64) {
  AnimModifierTrack* t = VN_NEW_TAG(a, "parse", AnimModifierTrack);
  blocks::BlockInstance row = blocks::valid_block(settings) ? blocks::get_instance_at(settings, 0) : 0;
  bool ok = blocks::valid_block(settings) && blocks::valid_instance(settings, row);
  ID32 modifier = ok ? settings_id(settings, row, core::id32("modifier_type"), 0) : 0;
  t->field = ok ? settings_id(settings, row, core::id32("field"), 0) : 0;
  t->channel = channel_index(ok ? settings_id(settings, row, core::id32("channel"), core::id32("x")) : core::id32("x"));
  t->mode = ok ? settings_id(settings, row, kModeField, kAbsolute) : kAbsolute;
  t->target = resolve_target(wd, settings, row, ok, e);
  t->modifier = modifier;
  if (!modifier || !blocks::has_block(modifier)) {
    spdlog::error("vorn / anim / can't play animation modifier track, invalid modifier `{}` (no block found)\n", text_of(modifier));
    VN_DELETE(a, t);
    return nullptr;
  }
  t->block = modifier::get_blocks(wd._handle, modifier).data;
  if (!resolve_path(*t)) {
    spdlog::error("vorn / anim / can't play animation modifier track, invalid field `{}`\n", text_of(t->field));
    VN_DELETE(a, t);
    return nullptr;
  }
  t->saved_value = blocks::field_path_value(t->block, blocks::get_instance(t->block, t->target), t->path);
  return t;
}

void tick_modifier(WorldData&, const vn::Array<AnimSample>& samples) {
  ProfileZone zone("vorn::world::anim::anim_track_tick_modifier");
  for (const AnimSample& s : samples) {
    AnimModifierTrack* t = (AnimModifierTrack*)s.track_data;
    if (!blocks::valid_block(t->block)) {
      spdlog::warn("vorn / anim / modifier / modifier track missing modifier block? unexpected! {}\n", text_of(t->modifier));
      continue;
    }
    blocks::BlockInstance inst = blocks::get_instance(t->block, t->target);
    if (!blocks::valid_instance(t->block, inst)) {
      spdlog::warn("vorn / anim / modifier / modifier track didn't find instance for entity? entity `{}` ({}) for modifier `{}`\n",
                   entity::name_string(t->target), t->target, text_of(t->modifier));
      continue;
    }
    // A redefined block type moves fields: the stored path is resolved again.
    if (blocks::get_stamp(t->block) != t->block_stamp && !resolve_path(*t)) {
      spdlog::warn("vorn / anim / modifier / field `{}` of modifier `{}` is gone after a redefinition\n", text_of(t->field),
                   text_of(t->modifier));
      continue;
    }
    blocks::BlockFieldValue value = blocks::field_path_value(t->block, inst, t->path);
    apply_value(value, t->field_type, t->channel, t->mode == kAdditive, s.value, s.delta);
    modifier_track_write(t->block, inst, t->path, value);
  }
}

void reset_modifier(WorldData&, Entity, void* data) {
  AnimModifierTrack* t = (AnimModifierTrack*)data;
  if (!t || !blocks::valid_block(t->block)) return;
  modifier_track_write(t->block, blocks::get_instance(t->block, t->target), t->path, t->saved_value);
}

void destroy_modifier(WorldData&, vn::Allocator* a, Entity, void* data) {
  if (data) VN_DELETE(a, (AnimModifierTrack*)data);
}

i32 retarget_modifier(WorldData&, Entity, void* data, ID32 what, const void* value) {
  AnimModifierTrack* t = (AnimModifierTrack*)data;
  if (what != core::id32("entity") || !value || !t) return 0;
  Entity old = t->target;
  Entity target = *(const Entity*)value;
  if (!entity::valid(target)) return 0;  // a dead entity has no block to drive
  t->target = target;
  t->block = modifier::get_blocks(entity::get_world(target), t->modifier).data;
  t->saved_value = blocks::field_path_value(t->block, blocks::get_instance(t->block, target), t->path);
  spdlog::debug("vorn / anim / modifier / modifier track change entity target from `{}` ({}) -=> `{}` ({})  for modifier `{}`\n",
                entity::name_string(old), old, entity::name_string(target), target, text_of(t->modifier));
  return 0;
}


// --- material tracks -----------------------------------------------------------------------

constexpr ID32 kMaterialTrackMaterialField = core::id32("material_id");
constexpr ID32 kMaterialTrackInputField = core::id32("input_id");
constexpr ID32 kMaterialTrackDefaultInput = core::id32("sprite.color");

// Element of a two- or four-component input that a channel name selects, -1 for none.
i32 material_track_element(render::MaterialInputType type, ID32 c) {
  using MT = render::MaterialInputType;
  if (type == MT::float1) return 0;
  if (type == MT::float2) {
    if (c == core::id32("x") || c == core::id32("r")) return 0;
    if (c == core::id32("y") || c == core::id32("g")) return 1;
    return -1;
  }
  if (type != MT::float4) return -1;
  if (c == core::id32("x") || c == core::id32("r") || c == core::id32("red")) return 0;
  if (c == core::id32("y") || c == core::id32("g") || c == core::id32("green")) return 1;
  if (c == core::id32("z") || c == core::id32("b") || c == core::id32("blue")) return 2;
  if (c == core::id32("w") || c == core::id32("a") || c == core::id32("alpha")) return 3;
  return -1;
}

void* material_track_parse(WorldData&, blocks::BlockStruct settings, vn::Allocator* a, Entity, vn::Array<AnimKey>&, f64) {
  blocks::BlockInstance row = blocks::valid_block(settings) ? blocks::get_instance_at(settings, 0) : 0;
  bool ok = blocks::valid_block(settings) && blocks::valid_instance(settings, row);
  ID32 material_id = ok ? settings_id(settings, row, kMaterialTrackMaterialField, 0) : 0;
  ID32 input = ok ? settings_id(settings, row, kMaterialTrackInputField, kMaterialTrackDefaultInput) : kMaterialTrackDefaultInput;
  ID32 channel = ok ? settings_id(settings, row, core::id32("channel"), core::id32("x")) : core::id32("x");
  render::Material m = material_id && assets::initialized() ? assets::get_handle(render::kMaterialAssetType, material_id) : 0;
  if (!render::material::valid(m)) {
    spdlog::error("vorn / anim / can't play animation material track, invalid material `{}` (no asset found).\n", text_of(material_id));
    return nullptr;
  }
  if (!render::material::find_input(m, input)) {
    spdlog::error("vorn / anim / can't play animation material track, invalid input `{}` on material `{}`.\n", text_of(input),
                  text_of(material_id));
    return nullptr;
  }
  AnimMaterialTrack* t = VN_NEW_TAG(a, "parse", AnimMaterialTrack);
  t->material = m;
  t->material_id = material_id;
  t->input = input;
  t->channel = channel;
  return t;
}

void material_track_tick(WorldData& wd, const vn::Array<AnimSample>& samples) {
  ProfileZone zone("vorn::world::anim::anim_track_tick_material");
  for (const AnimSample& s : samples) {
    const AnimMaterialTrack* t = (const AnimMaterialTrack*)s.track_data;
    if (!t || !render::material::valid(t->material)) continue;
    // Looked up each time: a reload swaps the material's records and frees the old inputs.
    render::MaterialInput* in = render::material::find_input(t->material, t->input);
    if (!in || !in->values || in->type == render::MaterialInputType::invalid) continue;
    u64 size = (u64)in->element_size * render::material_input_elements(*in);
    // The write copies from a separate buffer: source and destination never overlap.
    u8 local[256];
    u8* copy = size <= sizeof(local) ? local : (u8*)VN_ALLOC_TAG(wd._allocator, size, 16, "tick_material");
    memcpy(copy, in->values, size);
    i32 element = material_track_element(in->type, t->channel);
    if (element >= 0 && (u64)(element + 1) * sizeof(f32) <= in->element_size) {
      f32 v = (f32)s.value;
      memcpy(copy + element * sizeof(f32), &v, sizeof(f32));
    }
    render::material_input_write(*in, copy);
    if (copy != local) wd._allocator->deallocate(copy);
  }
}

void material_track_destroy(WorldData&, vn::Allocator* a, Entity, void* data) {
  if (data) VN_DELETE(a, (AnimMaterialTrack*)data);
}

// A new material without an input of the track's name is refused: the track keeps its target.
i32 material_track_retarget(WorldData&, Entity, void* data, ID32 what, const void* value) {
  AnimMaterialTrack* t = (AnimMaterialTrack*)data;
  if (what != core::id32("material") || !value || !t) return 0;
  render::Material m = *(const render::Material*)value;
  if (!render::material::valid(m) || !render::material::find_input(m, t->input)) {
    spdlog::error("vorn / anim / can't retarget animation material track to material `{}`, it has no input `{}`\n", m,
                  text_of(t->input));
    return 0;
  }
  t->material = m;
  return 0;
}

}  // namespace

void modifier_track_write(blocks::BlockStruct block, blocks::BlockInstance instance, const blocks::BlockFieldPath& path,
                          const blocks::BlockFieldValue& value) {
  if (!blocks::valid_block(block) || !blocks::valid_instance(block, instance)) return;
  if (blocks::get_transient(block, instance)) {
    blocks::field_path_set(block, instance, path, value);
    return;
  }
  blocks::set_transient(block, instance, true);
  blocks::field_path_set(block, instance, path, value);
  blocks::set_transient(block, instance, false);
}

// The kinds' settings: the fields their parses read, with the parses' defaults.
constexpr char kModifierTrackSettings[] = R"(block = {
  types = [ { name = "Mode" options = [ { value = "absolute" tags = [] } { value = "additive" tags = [] } ] } ]
  fields = [
    { name = "modifier_type" type = "asset" }
    { name = "field" type = "id32" }
    { name = "channel" type = "id32" default = "x" }
    { name = "apply_mode" type = ".Mode" default = "absolute" }
    { name = "target" type = "link" }
    { name = "target_tag" type = "id32" }
    { name = "target_id" type = "id32" }
  ]
})";

constexpr char kMaterialTrackSettings[] = R"(block = {
  fields = [
    { name = "material_id" type = "asset" }
    { name = "input_id" type = "id32" default = "sprite.color" }
    { name = "channel" type = "id32" default = "x" }
  ]
})";

void define_track_settings() {
  define_block_if_missing(kModifierTrackKind, kModifierTrackSettings, sizeof(kModifierTrackSettings) - 1);
  define_block_if_missing(kMaterialTrackKind, kMaterialTrackSettings, sizeof(kMaterialTrackSettings) - 1);
}

void register_builtin_tracks() {
  register_track_type(core::id32(kModifierTrackKind), parse_modifier, tick_modifier, reset_modifier, destroy_modifier,
                      retarget_modifier);
  register_track_type(core::id32(kMaterialTrackKind), material_track_parse, material_track_tick, nullptr, material_track_destroy,
                      material_track_retarget);
}

}  // namespace vorn::world::anim
