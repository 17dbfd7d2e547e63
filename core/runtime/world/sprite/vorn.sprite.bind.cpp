// Script bindings of the class Sprite of "vorn: system/sprite.modifier": creating a sprite from
// an image, a material or an atlas rect, and its values (image, material, origin, flips,
// billboard, size, alpha, colour, uv, skew, geometry) and hit test. Every method is static and
// checks the entity in slot 1 first; changes go to the sprite system with the script source,
// which writes them back into the modifier's block. A create attaches nothing when its handle is
// refused. Every other method but has ends in a fiber error naming it when the entity carries no
// sprite (after its arguments were read, so a bad argument reports first).

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/script/vorn.script.draw.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::script::world {

using vorn::world::Entity;
namespace bind = vorn::world::bind;
namespace sp = vorn::world::sprite;
namespace vr = vorn::render;
using core::Tag;
using sp::SpriteSource;

namespace {

constexpr SpriteSource kSpriteScript = SpriteSource::api;
constexpr const char* kSpriteCreateNull = "expected an image or material for Sprite.create, got null";
constexpr const char* kSpriteCreateUnknown = "expected an image or material for Sprite.create, got unknown value";

bool sprite_arg(WrenVM* vm, Entity* e) { return bind::check_entity_arg(vm, 1, "entity", e); }

// The entity carries a sprite; otherwise the fiber fails naming the method.
bool sprite_has_arg(WrenVM* vm, Entity e, const char* method) {
  if (sp::has(e)) return true;
  bind::fail(vm, "Missing Sprite modifier on entity used with Sprite.%s", method);
  return false;
}

// Slot 1's entity with its sprite (methods that read no other slot).
bool sprite_of(WrenVM* vm, Entity* e, const char* method) { return sprite_arg(vm, e) && sprite_has_arg(vm, *e, method); }

void sprite_attach(Entity e) {
  if (!sp::has(e)) vorn::world::modifier_create(sp::kModifier, e);
}

bool sprite_material_arg(WrenVM* vm, vr::Material* out, const char* invalid) {
  if (!render::read_optional_material(vm, 2, out)) return false;
  if (vr::material::valid(*out)) return true;
  bind::fail(vm, "%s", invalid);
  return false;
}

// create_with(_,_) and create_with(_,_,_,_): a material only.
void sprite_create_material(WrenVM* vm, bool sized) {
  Entity e = 0;
  if (!sprite_arg(vm, &e)) return;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) return bind::fail(vm, "%s", kSpriteCreateNull);
  f32 w = 0, h = 0;
  if (sized && (!script::read_float(vm, 3, "width", &w) || !script::read_float(vm, 4, "height", &h))) return;
  vr::Material m = 0;
  if (!sprite_material_arg(vm, &m, "invalid material passed to Sprite.create")) return;
  sprite_attach(e);
  sp::set_material(e, m, kSpriteScript);
  if (sized) sp::set_size(e, {w, h}, kSpriteScript);
}

// create(_,_) and create(_,_,_,_): an image, or a material with a warning.
void sprite_create_dispatch(WrenVM* vm, bool sized) {
  Entity e = 0;
  if (!sprite_arg(vm, &e)) return;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) return bind::fail(vm, "%s", kSpriteCreateNull);
  const u64 tagged = bind::slot_tagged(vm, 2);
  f32 w = 0, h = 0;
  if (sized && (!script::read_float(vm, 3, "width", &w) || !script::read_float(vm, 4, "height", &h))) return;
  if (tagged != 0 && core::check_tag(tagged, Tag::mat)) {
    spdlog::warn(
        "vorn / sprite / create / WARNING please switch to Sprite.create_with() when using a material! Sprite.create is "
        "now the image based api\n");
    script::print_stack(vm);
    vr::Material m = 0;
    if (!sprite_material_arg(vm, &m, "invalid material passed to Sprite.create")) return;
    sprite_attach(e);
    sp::set_material(e, m, kSpriteScript);
  } else if (tagged != 0 && core::check_tag(tagged, Tag::image)) {
    vr::Image image = 0;
    if (!render::read_tagged(vm, 2, Tag::image, "invalid image", &image)) return;
    if (!vr::image::valid(image)) return bind::fail(vm, "invalid image passed to Sprite.create");
    if (sized) return sp::create_at(e, image, w, h);
    sp::create(e, image);
  } else {
    return bind::fail(vm, "%s", kSpriteCreateUnknown);
  }
  if (sized) sp::set_size(e, {w, h}, kSpriteScript);
}

void sprite_write_vec2(WrenVM* vm, glm::vec2 v) { script::write_vector(vm, &v.x, 2); }
void sprite_write_vec4(WrenVM* vm, const glm::vec4& v) { script::write_vector(vm, &v.x, 4); }

// (entity, x, y) setters of a float2.
template <void (*Set)(Entity, glm::vec2, SpriteSource)>
void sprite_set_pair(WrenVM* vm, const char* method) {
  Entity e = 0;
  f32 x = 0, y = 0;
  if (!sprite_arg(vm, &e) || !script::read_float(vm, 2, "x", &x) || !script::read_float(vm, 3, "y", &y)) return;
  if (sprite_has_arg(vm, e, method)) Set(e, {x, y}, kSpriteScript);
}

template <glm::vec2 (*Get)(Entity)>
void sprite_get_pair(WrenVM* vm, const char* method) {
  Entity e = 0;
  if (sprite_of(vm, &e, method)) sprite_write_vec2(vm, Get(e));
}

template <void (*Set)(Entity, bool, SpriteSource)>
void sprite_set_flag(WrenVM* vm, const char* method) {
  Entity e = 0;
  bool on = false;
  if (sprite_arg(vm, &e) && script::read_bool(vm, 2, "value", &on) && sprite_has_arg(vm, e, method)) Set(e, on, kSpriteScript);
}

template <bool (*Get)(Entity)>
void sprite_get_flag(WrenVM* vm, const char* method) {
  Entity e = 0;
  if (sprite_of(vm, &e, method)) wrenSetSlotBool(vm, 0, Get(e));
}

// set_width(_,_) (axis 0) and set_height(_,_) (axis 1): the other axis is kept.
void sprite_set_axis(WrenVM* vm, int axis, const char* method) {
  Entity e = 0;
  f32 v = 0;
  if (!sprite_arg(vm, &e) || !script::read_float(vm, 2, axis == 0 ? "width" : "height", &v)) return;
  if (!sprite_has_arg(vm, e, method)) return;
  glm::vec2 size = sp::get_size(e);
  size[axis] = v;
  sp::set_size(e, size, kSpriteScript);
}

void sprite_get_axis(WrenVM* vm, int axis, const char* method) {
  Entity e = 0;
  if (sprite_of(vm, &e, method)) wrenSetSlotDouble(vm, 0, sp::get_size(e)[axis]);
}

}  // namespace

// --- creation and lifetime -------------------------------------------------------------------

void vorn_world_Sprite_create(WrenVM* vm) {
  Entity e = 0;
  if (sprite_arg(vm, &e)) vorn::world::modifier_create(sp::kModifier, e);
}

void vorn_world_Sprite_create_image(WrenVM* vm) { sprite_create_dispatch(vm, false); }
void vorn_world_Sprite_create_image_sized(WrenVM* vm) { sprite_create_dispatch(vm, true); }
void vorn_world_Sprite_create_with(WrenVM* vm) { sprite_create_material(vm, false); }
void vorn_world_Sprite_create_with_sized(WrenVM* vm) { sprite_create_material(vm, true); }

void vorn_world_Sprite_create_atlas(WrenVM* vm) {
  Entity e = 0;
  if (!sprite_arg(vm, &e)) return;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) return bind::fail(vm, "expected an atlas for Sprite.create, got null");
  u32 atlas = 0;
  if (!render::read_optional_tagged(vm, 2, Tag::atlas, "invalid atlas (null)", "invalid atlas", &atlas)) return;
  if (!vr::atlas::valid(atlas)) return bind::fail(vm, "invalid atlas passed to Sprite.create");
  ID32 rect = 0;
  if (!bind::read_name(vm, 3, "image id", &rect)) return;
  sprite_attach(e);
  sp::set_atlas(e, atlas, rect, kSpriteScript);
}

void vorn_world_Sprite_destroy(WrenVM* vm) {
  Entity e = 0;
  if (sprite_of(vm, &e, "destroy")) sp::destroy(e);
}

void vorn_world_Sprite_has(WrenVM* vm) {
  Entity e = 0;
  if (sprite_arg(vm, &e)) wrenSetSlotBool(vm, 0, sp::has(e));
}

// --- values ----------------------------------------------------------------------------------

void vorn_world_Sprite_set_image(WrenVM* vm) {
  Entity e = 0;
  u32 image = 0;
  if (!sprite_arg(vm, &e) || !bind::slot_handle(vm, 2, Tag::image, "invalid image", &image)) return;
  if (sprite_has_arg(vm, e, "set_image")) sp::set_image(e, image, kSpriteScript, false);
}

void vorn_world_Sprite_get_image(WrenVM* vm) {
  Entity e = 0;
  if (sprite_of(vm, &e, "get_image")) bind::write_tagged(vm, 0, sp::get_image(e), Tag::image);
}

void vorn_world_Sprite_set_material(WrenVM* vm) {
  Entity e = 0;
  u32 material = 0;
  if (!sprite_arg(vm, &e) || !render::read_optional_material(vm, 2, &material)) return;
  if (sprite_has_arg(vm, e, "set_material")) sp::set_material(e, material, kSpriteScript);
}

void vorn_world_Sprite_get_material(WrenVM* vm) {
  Entity e = 0;
  if (sprite_of(vm, &e, "get_material")) bind::write_tagged(vm, 0, sp::get_material(e), Tag::mat);
}

void vorn_world_Sprite_set_origin(WrenVM* vm) { sprite_set_pair<sp::set_origin>(vm, "set_origin"); }
void vorn_world_Sprite_get_origin(WrenVM* vm) { sprite_get_pair<sp::get_origin>(vm, "get_origin"); }
void vorn_world_Sprite_set_flip_h(WrenVM* vm) { sprite_set_flag<sp::set_flip_h>(vm, "set_flip_h"); }
void vorn_world_Sprite_get_flip_h(WrenVM* vm) { sprite_get_flag<sp::get_flip_h>(vm, "get_flip_h"); }
void vorn_world_Sprite_set_flip_v(WrenVM* vm) { sprite_set_flag<sp::set_flip_v>(vm, "set_flip_v"); }
void vorn_world_Sprite_get_flip_v(WrenVM* vm) { sprite_get_flag<sp::get_flip_v>(vm, "get_flip_v"); }

void vorn_world_Sprite_set_billboard(WrenVM* vm) {
  const char* name = nullptr;
  int length = 0;
  script::float3 lock{};
  if (!script::read_string(vm, 2, "kind", &name, &length) || !script::read_float3(vm, 3, &lock)) return;
  Entity e = 0;
  if (!sprite_arg(vm, &e) || !sprite_has_arg(vm, e, "set_billboard")) return;
  const vorn::world::BillboardKind kind = vorn::world::billboard_kind_from_id(strings::add(name, (u32)length));
  sp::set_billboard(e, kind, {lock.x, lock.y, lock.z}, kSpriteScript);
}

void vorn_world_Sprite_get_billboard(WrenVM* vm) {
  Entity e = 0;
  if (sprite_of(vm, &e, "get_billboard"))
    wrenSetSlotString(vm, 0, vorn::world::billboard_kind_name(sp::get_billboard(e)));
}

void vorn_world_Sprite_set_size(WrenVM* vm) { sprite_set_pair<sp::set_size>(vm, "set_size"); }
void vorn_world_Sprite_get_size(WrenVM* vm) { sprite_get_pair<sp::get_size>(vm, "get_size"); }
void vorn_world_Sprite_set_width(WrenVM* vm) { sprite_set_axis(vm, 0, "set_width"); }
void vorn_world_Sprite_get_width(WrenVM* vm) { sprite_get_axis(vm, 0, "get_width"); }
void vorn_world_Sprite_set_height(WrenVM* vm) { sprite_set_axis(vm, 1, "set_height"); }
void vorn_world_Sprite_get_height(WrenVM* vm) { sprite_get_axis(vm, 1, "get_height"); }

void vorn_world_Sprite_set_alpha(WrenVM* vm) {
  Entity e = 0;
  f32 alpha = 0;
  if (!sprite_arg(vm, &e) || !script::read_float(vm, 2, "alpha", &alpha)) return;
  if (sprite_has_arg(vm, e, "set_alpha")) sp::set_alpha(e, alpha, kSpriteScript);
}

void vorn_world_Sprite_get_alpha(WrenVM* vm) {
  Entity e = 0;
  if (sprite_of(vm, &e, "get_alpha")) wrenSetSlotDouble(vm, 0, sp::get_alpha(e));
}

void vorn_world_Sprite_set_color_list(WrenVM* vm) {
  Entity e = 0;
  glm::vec4 c;
  if (!sprite_arg(vm, &e) || !draw::read_vec4(vm, 2, &c)) return;
  if (sprite_has_arg(vm, e, "set_color")) sp::set_color(e, c, kSpriteScript);
}

void vorn_world_Sprite_set_color(WrenVM* vm) {
  Entity e = 0;
  if (!sprite_arg(vm, &e)) return;
  draw::Args a{vm};
  const glm::vec4 c(a.num(2), a.num(3), a.num(4), a.num(5));
  if (a.ok && sprite_has_arg(vm, e, "set_color")) sp::set_color(e, c, kSpriteScript);
}

void vorn_world_Sprite_get_color(WrenVM* vm) {
  Entity e = 0;
  if (sprite_of(vm, &e, "get_color")) sprite_write_vec4(vm, sp::get_color(e));
}

void vorn_world_Sprite_set_uv(WrenVM* vm) {
  Entity e = 0;
  if (!sprite_arg(vm, &e)) return;
  draw::Args a{vm};
  const glm::vec4 uv(a.num(2), a.num(3), a.num(4), a.num(5));
  if (a.ok && sprite_has_arg(vm, e, "set_uv")) sp::set_uv(e, uv, kSpriteScript);
}

void vorn_world_Sprite_get_uv(WrenVM* vm) {
  Entity e = 0;
  if (sprite_of(vm, &e, "get_uv")) sprite_write_vec4(vm, sp::get_uv(e));
}

void vorn_world_Sprite_set_skew(WrenVM* vm) { sprite_set_pair<sp::set_skew>(vm, "set_skew"); }
void vorn_world_Sprite_get_skew(WrenVM* vm) { sprite_get_pair<sp::get_skew>(vm, "get_skew"); }

void vorn_world_Sprite_get_geometry(WrenVM* vm) {
  Entity e = 0;
  if (sprite_of(vm, &e, "get_geometry")) bind::write_tagged(vm, 0, sp::get_geometry(e), Tag::geo);
}

void vorn_world_Sprite_set_geometry(WrenVM* vm) {
  Entity e = 0;
  u32 geometry = 0;
  if (!sprite_arg(vm, &e) || !render::read_tagged(vm, 2, Tag::geo, "invalid geometry", &geometry)) return;
  if (sprite_has_arg(vm, e, "set_geometry")) sp::set_geometry(e, geometry);
}

void vorn_world_Sprite_contains(WrenVM* vm) {
  Entity e = 0;
  f32 x = 0, y = 0;
  if (!sprite_arg(vm, &e) || !script::read_float(vm, 2, "x", &x) || !script::read_float(vm, 3, "y", &y)) return;
  if (sprite_has_arg(vm, e, "contains")) wrenSetSlotBool(vm, 0, sp::contains(e, {x, y}));
}

namespace {

constexpr const char* kSpriteModule = "vorn: system/sprite.modifier";

const bind::Binding kSpriteBindings[] = {
    {kSpriteModule, "Sprite", "create(_)", vorn_world_Sprite_create},
    {kSpriteModule, "Sprite", "create(_,_,_,_)", vorn_world_Sprite_create_image_sized},
    {kSpriteModule, "Sprite", "create(_,_)", vorn_world_Sprite_create_image},
    {kSpriteModule, "Sprite", "create_with(_,_,_,_)", vorn_world_Sprite_create_with_sized},
    {kSpriteModule, "Sprite", "create_with(_,_)", vorn_world_Sprite_create_with},
    {kSpriteModule, "Sprite", "create(_,_,_)", vorn_world_Sprite_create_atlas},
    {kSpriteModule, "Sprite", "destroy(_)", vorn_world_Sprite_destroy},
    {kSpriteModule, "Sprite", "has(_)", vorn_world_Sprite_has},
    {kSpriteModule, "Sprite", "set_image(_,_)", vorn_world_Sprite_set_image},
    {kSpriteModule, "Sprite", "get_image(_)", vorn_world_Sprite_get_image},
    {kSpriteModule, "Sprite", "set_material(_,_)", vorn_world_Sprite_set_material},
    {kSpriteModule, "Sprite", "get_material(_)", vorn_world_Sprite_get_material},
    {kSpriteModule, "Sprite", "set_origin(_,_,_)", vorn_world_Sprite_set_origin},
    {kSpriteModule, "Sprite", "get_origin(_)", vorn_world_Sprite_get_origin},
    {kSpriteModule, "Sprite", "set_flip_h(_,_)", vorn_world_Sprite_set_flip_h},
    {kSpriteModule, "Sprite", "get_flip_h(_)", vorn_world_Sprite_get_flip_h},
    {kSpriteModule, "Sprite", "set_flip_v(_,_)", vorn_world_Sprite_set_flip_v},
    {kSpriteModule, "Sprite", "get_flip_v(_)", vorn_world_Sprite_get_flip_v},
    {kSpriteModule, "Sprite", "set_billboard(_,_,_)", vorn_world_Sprite_set_billboard},
    {kSpriteModule, "Sprite", "get_billboard(_)", vorn_world_Sprite_get_billboard},
    {kSpriteModule, "Sprite", "set_size(_,_,_)", vorn_world_Sprite_set_size},
    {kSpriteModule, "Sprite", "get_size(_)", vorn_world_Sprite_get_size},
    {kSpriteModule, "Sprite", "set_width(_,_)", vorn_world_Sprite_set_width},
    {kSpriteModule, "Sprite", "get_width(_)", vorn_world_Sprite_get_width},
    {kSpriteModule, "Sprite", "set_height(_,_)", vorn_world_Sprite_set_height},
    {kSpriteModule, "Sprite", "get_height(_)", vorn_world_Sprite_get_height},
    {kSpriteModule, "Sprite", "set_alpha(_,_)", vorn_world_Sprite_set_alpha},
    {kSpriteModule, "Sprite", "get_alpha(_)", vorn_world_Sprite_get_alpha},
    {kSpriteModule, "Sprite", "set_color(_,_)", vorn_world_Sprite_set_color_list},
    {kSpriteModule, "Sprite", "set_color(_,_,_,_,_)", vorn_world_Sprite_set_color},
    {kSpriteModule, "Sprite", "get_color(_)", vorn_world_Sprite_get_color},
    {kSpriteModule, "Sprite", "set_uv(_,_,_,_,_)", vorn_world_Sprite_set_uv},
    {kSpriteModule, "Sprite", "get_uv(_)", vorn_world_Sprite_get_uv},
    {kSpriteModule, "Sprite", "set_skew(_,_,_)", vorn_world_Sprite_set_skew},
    {kSpriteModule, "Sprite", "get_skew(_)", vorn_world_Sprite_get_skew},
    {kSpriteModule, "Sprite", "get_geometry(_)", vorn_world_Sprite_get_geometry},
    {kSpriteModule, "Sprite", "set_geometry(_,_)", vorn_world_Sprite_set_geometry},
    {kSpriteModule, "Sprite", "contains(_,_,_)", vorn_world_Sprite_contains},
};
static_assert(sizeof(kSpriteBindings) / sizeof(kSpriteBindings[0]) == 38);

struct SpriteBindInstaller {
  SpriteBindInstaller() { bind::add_bindings(kSpriteBindings, sizeof(kSpriteBindings) / sizeof(kSpriteBindings[0])); }
};
SpriteBindInstaller g_sprite_bind_installer;

}  // namespace

}  // namespace vorn::script::world
