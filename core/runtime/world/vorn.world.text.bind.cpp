// Script bindings of the class Text of "vorn: system/text.modifier": an entity's world text
// (its material, font, size, colour and style, plain or localised content, visible count,
// alignment, bounds, attribute runs, outline and shadow) and its layout queries.
// Content and localisation arguments may be player text: they travel with their lengths, and
// a localisation takes at most 16 string arguments, checked whole before anything is set.
// Every method but create and has needs the entity's text record: setters without one end in
// a fiber error, getters answer a neutral value.

#include <algorithm>
#include <climits>

#include "core/runtime/script/vorn.script.draw.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.text.h"

namespace vorn::script::world {

using vorn::world::Entity;
namespace bind = vorn::world::bind;
namespace wt = vorn::world::text;
namespace vr = vorn::render;
using script::draw::Args;
using script::draw::read_vec2;
using script::draw::read_vec4;

namespace {

constexpr const char* kNoMaterial = "text requires a material instance (i.e from Assets.material())";
constexpr const char* kLocNullKey = "invalid usage, use set_loc without args for clearing loc!";
constexpr const char* kLocTooMany = "arguments to the localization key has a max of 16 args!";
constexpr const char* kLocNotString = "arguments to the localization key must be strings!";

// The entity of slot 1 with its text record; false after a fiber error.
bool text_entity(WrenVM* vm, Entity* e) {
  if (!bind::check_entity_arg(vm, 1, "entity", e)) return false;
  if (wt::has(*e)) return true;
  bind::fail(vm, "entity `%u` has no text! use Text.create first", *e);
  return false;
}

// For getters: the entity has a text record. A bad handle still raises; a missing record
// leaves slot 0 for the caller's neutral answer.
bool text_query(WrenVM* vm, Entity* e, bool* present) {
  if (!bind::check_entity_arg(vm, 1, "entity", e)) return false;
  *present = wt::has(*e);
  return true;
}

void text_write_vec4(WrenVM* vm, const glm::vec4& v) { script::write_vector(vm, &v.x, 4); }

}  // namespace

// --- lifetime and content --------------------------------------------------------------------

void vorn_world_Text_create(WrenVM* vm) {
  Entity e = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NUM) return bind::fail(vm, "%s", kNoMaterial);
  u32 material = 0, font = 0;
  double size = 0;
  glm::vec4 color;
  if (!render::read_optional_material(vm, 2, &material) || !script::read_number(vm, 3, "size", &size) ||
      !draw::read_font_arg(vm, 4, &font) || !read_vec4(vm, 5, &color))
    return;
  wt::create(e, material, size, font, color);
}

void vorn_world_Text_destroy(WrenVM* vm) {
  Entity e = 0;
  if (text_entity(vm, &e)) wt::destroy(e);
}

void vorn_world_Text_has(WrenVM* vm) {
  Entity e = 0;
  if (bind::check_entity_arg(vm, 1, "entity", &e)) wrenSetSlotBool(vm, 0, wt::has(e));
}

void vorn_world_Text_set_text_buffer(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) return bind::fail(vm, "required a string argument for set text buffer");
  int length = 0;
  const char* bytes = wrenGetSlotBytes(vm, 2, &length);
  wt::set_text_buffer(e, bytes, length);
}

void vorn_world_Text_set_loc(WrenVM* vm) {
  Entity e = 0;
  ID32 space = 0, key = 0;
  if (!text_entity(vm, &e) || !bind::read_name(vm, 2, "space", &space)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_NULL && !bind::read_name(vm, 3, "key", &key)) return;
  wt::set_loc(e, space, key);
}

// Every argument is checked before one is interned, so a refused call changes nothing.
void vorn_world_Text_set_loc_with_args(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NULL) return bind::fail(vm, "%s", kLocNullKey);
  ID32 space = 0, key = 0;
  if (!bind::read_name(vm, 2, "space", &space) || !bind::read_name(vm, 3, "key", &key)) return;
  if (wrenGetSlotType(vm, 4) != WREN_TYPE_LIST) return bind::fail(vm, "arguments must be a list.");
  const int count = wrenGetListCount(vm, 4);
  if (count > (int)wt::kMaxArgs) return bind::fail(vm, "%s", kLocTooMany);
  wrenEnsureSlots(vm, 6);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 4, i, 5);
    if (wrenGetSlotType(vm, 5) != WREN_TYPE_STRING) return bind::fail(vm, "%s", kLocNotString);
  }
  ID32 args[wt::kMaxArgs] = {};
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 4, i, 5);
    int length = 0;
    const char* bytes = wrenGetSlotBytes(vm, 5, &length);
    args[i] = strings::add(bytes, (u32)length);
  }
  wt::set_loc_with_args(e, space, key, args, count);
}

void vorn_world_Text_get_text(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (!text_query(vm, &e, &present)) return;
  i32 length = 0;
  const char* bytes = present ? wt::get_text_buffer(e, &length) : nullptr;
  wrenSetSlotBytes(vm, 0, bytes ? bytes : "", bytes ? (size_t)std::max(length, 0) : 0);
}

void vorn_world_Text_commit(WrenVM* vm) {
  Entity e = 0;
  if (text_entity(vm, &e)) wt::commit(e);
}

// --- appearance ------------------------------------------------------------------------------

void vorn_world_Text_set_size(WrenVM* vm) {
  Entity e = 0;
  double size = 0;
  if (text_entity(vm, &e) && script::read_number(vm, 2, "size", &size)) wt::set_size(e, size);
}

void vorn_world_Text_get_size(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (text_query(vm, &e, &present)) wrenSetSlotDouble(vm, 0, present ? wt::get_size(e) : 0.0);
}

void vorn_world_Text_set_font(WrenVM* vm) {
  Entity e = 0;
  u32 font = 0;
  if (text_entity(vm, &e) && draw::read_font_arg(vm, 2, &font)) wt::set_font(e, font);
}

void vorn_world_Text_get_font(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (text_query(vm, &e, &present)) wrenSetSlotDouble(vm, 0, present ? (double)wt::get_font(e) : 0.0);
}

void vorn_world_Text_set_color(WrenVM* vm) {
  Entity e = 0;
  glm::vec4 c;
  if (text_entity(vm, &e) && read_vec4(vm, 2, &c)) wt::set_color(e, c);
}

void vorn_world_Text_get_color(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (text_query(vm, &e, &present)) text_write_vec4(vm, present ? wt::get_color(e) : glm::vec4(0.0f));
}

void vorn_world_Text_set_style(WrenVM* vm) {
  Entity e = 0;
  double style = 0;
  u64 bits = 0;
  if (!text_entity(vm, &e) || !script::read_number(vm, 2, "style", &style)) return;
  render::value_bits(style, &bits);
  wt::set_style(e, (vr::TextStyleHandle)bits);
}

void vorn_world_Text_get_style(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (text_query(vm, &e, &present)) wrenSetSlotDouble(vm, 0, present ? (double)wt::get_style(e) : 0.0);
}

void vorn_world_Text_set_own_material(WrenVM* vm) {
  Entity e = 0;
  bool on = false;
  if (text_entity(vm, &e) && script::read_bool(vm, 2, "own", &on)) wt::set_own_material(e, on);
}

void vorn_world_Text_set_max_visible(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  Args a{vm};
  i32 n = a.count(2);
  if (a.ok) wt::set_max_visible(e, n);
}

void vorn_world_Text_get_max_visible(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (text_query(vm, &e, &present)) wrenSetSlotDouble(vm, 0, present ? (double)wt::get_max_visible(e) : 0.0);
}

void vorn_world_Text_set_max_visible_rate(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  Args a{vm};
  f32 rate = a.num(2);
  if (a.ok) wt::set_max_visible_rate(e, rate);
}

void vorn_world_Text_get_max_visible_rate(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (text_query(vm, &e, &present)) wrenSetSlotDouble(vm, 0, present ? (double)wt::get_max_visible_rate(e) : 0.0);
}

namespace {
// Outline and shadow: on exactly when the radius is not 0.
template <void (*Set)(Entity, bool, f32, f32, const glm::vec4&, const glm::vec2&)>
void text_effect(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  Args a{vm};
  f32 radius = a.num(2), softness = a.num(3);
  glm::vec4 color;
  glm::vec2 offset;
  if (!a.ok || !read_vec4(vm, 4, &color) || !read_vec2(vm, 5, &offset)) return;
  Set(e, radius != 0.0f, radius, softness, color, offset);
}
}  // namespace

void vorn_world_Text_set_outline(WrenVM* vm) { text_effect<wt::set_outline>(vm); }
void vorn_world_Text_set_shadow(WrenVM* vm) { text_effect<wt::set_shadow>(vm); }

void vorn_world_Text_attr_clear(WrenVM* vm) {
  Entity e = 0;
  if (text_entity(vm, &e)) wt::attr_clear(e);
}

// The name (and a string value) are hashed, not interned.
void vorn_world_Text_set_attr(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  Args a{vm};
  i32 first = a.count(2), last = a.count(3), kind = a.count(4);
  ID32 name = 0;
  if (!a.ok || !render::hash_name(vm, 5, "attribute name", &name)) return;
  i32 start = 0, length = 0;
  render::text_run(first, last, &start, &length);
  u64 bits = 0;
  switch (kind) {
    case 1:
    case 2:
      if (wrenGetSlotType(vm, 6) != WREN_TYPE_NUM) return bind::fail(vm, "handle needs to be Num");
      render::number_bits(vm, 6, &bits);
      if (kind == 1) wt::set_attr_handle(e, start, length, name, (u32)bits);
      else wt::set_attr_handle64(e, start, length, name, bits);
      return;
    case 3: {
      double v = 0;
      if (script::read_number(vm, 6, "value", &v)) wt::set_attr_float(e, start, length, name, v);
      return;
    }
    case 4: {
      ID32 v = 0;
      if (render::hash_name(vm, 6, "value", &v)) wt::set_attr_string(e, start, length, name, v);
      return;
    }
    case 5: {
      glm::vec4 v;
      if (read_vec4(vm, 6, &v)) wt::set_attr_float4(e, start, length, name, v);
      return;
    }
    case 6: {
      glm::vec2 v;
      if (read_vec2(vm, 6, &v)) wt::set_attr_float2(e, start, length, name, v);
      return;
    }
    default: bind::fail(vm, "tried to set attr with invalid type");
  }
}

// --- layout ----------------------------------------------------------------------------------

void vorn_world_Text_set_align_both(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  Args a{vm};
  i32 h = a.count(2), v = a.count(3);
  if (a.ok) wt::set_align(e, render::text_align(h, vr::TextAlign::left), render::text_align(v, vr::TextAlign::bottom));
}

void vorn_world_Text_set_align(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  Args a{vm};
  i32 h = a.count(2);
  if (a.ok) wt::set_align_horizontal(e, render::text_align(h, vr::TextAlign::left));
}

void vorn_world_Text_get_align(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (text_query(vm, &e, &present)) wrenSetSlotDouble(vm, 0, present ? (double)wt::get_align(e) : 0.0);
}

void vorn_world_Text_set_align_vertical(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  Args a{vm};
  i32 v = a.count(2);
  if (a.ok) wt::set_align_vertical(e, render::text_align(v, vr::TextAlign::bottom));
}

void vorn_world_Text_get_align_vertical(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (text_query(vm, &e, &present))
    wrenSetSlotDouble(vm, 0, present ? (double)wt::get_align_vertical(e) : (double)vr::TextAlign::bottom);
}

void vorn_world_Text_set_bounds(WrenVM* vm) {
  Entity e = 0;
  if (!text_entity(vm, &e)) return;
  Args a{vm};
  glm::vec4 b(a.num(2), a.num(3), a.num(4), a.num(5));
  if (a.ok) wt::set_bounds(e, b);
}

void vorn_world_Text_get_bounds(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (text_query(vm, &e, &present)) text_write_vec4(vm, present ? wt::get_bounds(e) : glm::vec4(0.0f));
}

void vorn_world_Text_get_extents(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (!text_query(vm, &e, &present)) return;
  Args a{vm};
  i32 first = a.count(2), last = a.count(3);
  if (!a.ok) return;
  // A negative last runs to the end; a last before first is an empty range.
  i32 count = last < 0 ? -1 : (i32)std::clamp<i64>((i64)last - first + 1, 0, INT_MAX);
  text_write_vec4(vm, present ? wt::get_extents(e, first, count) : glm::vec4(0.0f));
}

void vorn_world_Text_contains(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (!text_query(vm, &e, &present)) return;
  Args a{vm};
  glm::vec2 p(a.num(2), a.num(3));
  if (a.ok) wrenSetSlotBool(vm, 0, present && wt::contains(e, p));
}

void vorn_world_Text_get_render_text(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (!text_query(vm, &e, &present)) return;
  if (present) bind::write_tagged(vm, 0, wt::get_render_text(e), core::Tag::text);
  else wrenSetSlotNull(vm, 0);
}

void vorn_world_Text_get_geometry(WrenVM* vm) {
  Entity e = 0;
  bool present = false;
  if (!text_query(vm, &e, &present)) return;
  if (present) bind::write_tagged(vm, 0, wt::get_geometry(e), core::Tag::geo);
  else wrenSetSlotNull(vm, 0);
}

namespace {

constexpr const char* kTextModule = "vorn: system/text.modifier";

const bind::Binding kTextBindings[] = {
    {kTextModule, "Text", "create(_,_,_,_,_)", vorn_world_Text_create},
    {kTextModule, "Text", "destroy(_)", vorn_world_Text_destroy},
    {kTextModule, "Text", "has(_)", vorn_world_Text_has},
    {kTextModule, "Text", "set_text_buffer(_,_)", vorn_world_Text_set_text_buffer},
    {kTextModule, "Text", "set_loc(_,_,_)", vorn_world_Text_set_loc},
    {kTextModule, "Text", "set_loc_with_args(_,_,_,_)", vorn_world_Text_set_loc_with_args},
    {kTextModule, "Text", "get_text(_)", vorn_world_Text_get_text},
    {kTextModule, "Text", "commit(_)", vorn_world_Text_commit},
    {kTextModule, "Text", "set_size(_,_)", vorn_world_Text_set_size},
    {kTextModule, "Text", "get_size(_)", vorn_world_Text_get_size},
    {kTextModule, "Text", "set_font(_,_)", vorn_world_Text_set_font},
    {kTextModule, "Text", "get_font(_)", vorn_world_Text_get_font},
    {kTextModule, "Text", "set_color(_,_)", vorn_world_Text_set_color},
    {kTextModule, "Text", "get_color(_)", vorn_world_Text_get_color},
    {kTextModule, "Text", "set_style(_,_)", vorn_world_Text_set_style},
    {kTextModule, "Text", "get_style(_)", vorn_world_Text_get_style},
    {kTextModule, "Text", "set_own_material(_,_)", vorn_world_Text_set_own_material},
    {kTextModule, "Text", "set_max_visible(_,_)", vorn_world_Text_set_max_visible},
    {kTextModule, "Text", "get_max_visible(_)", vorn_world_Text_get_max_visible},
    {kTextModule, "Text", "set_max_visible_rate(_,_)", vorn_world_Text_set_max_visible_rate},
    {kTextModule, "Text", "get_max_visible_rate(_)", vorn_world_Text_get_max_visible_rate},
    {kTextModule, "Text", "set_outline(_,_,_,_,_)", vorn_world_Text_set_outline},
    {kTextModule, "Text", "set_shadow(_,_,_,_,_)", vorn_world_Text_set_shadow},
    {kTextModule, "Text", "attr_clear(_)", vorn_world_Text_attr_clear},
    {kTextModule, "Text", "set_attr(_,_,_,_,_,_)", vorn_world_Text_set_attr},
    {kTextModule, "Text", "set_align(_,_,_)", vorn_world_Text_set_align_both},
    {kTextModule, "Text", "set_align(_,_)", vorn_world_Text_set_align},
    {kTextModule, "Text", "get_align(_)", vorn_world_Text_get_align},
    {kTextModule, "Text", "set_align_vertical(_,_)", vorn_world_Text_set_align_vertical},
    {kTextModule, "Text", "get_align_vertical(_)", vorn_world_Text_get_align_vertical},
    {kTextModule, "Text", "set_bounds(_,_,_,_,_)", vorn_world_Text_set_bounds},
    {kTextModule, "Text", "get_bounds(_)", vorn_world_Text_get_bounds},
    {kTextModule, "Text", "get_extents(_,_,_)", vorn_world_Text_get_extents},
    {kTextModule, "Text", "contains(_,_,_)", vorn_world_Text_contains},
    {kTextModule, "Text", "get_render_text(_)", vorn_world_Text_get_render_text},
    {kTextModule, "Text", "get_geometry(_)", vorn_world_Text_get_geometry},
};

struct TextBindInstaller {
  TextBindInstaller() { bind::add_bindings(kTextBindings, sizeof(kTextBindings) / sizeof(kTextBindings[0])); }
};
TextBindInstaller g_text_bind_installer;

}  // namespace

}  // namespace vorn::script::world
