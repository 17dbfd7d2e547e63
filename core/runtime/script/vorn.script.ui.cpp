// Script bindings of the UI control modules ("vorn: ui/control" and one module per built-in
// control kind): one table of module, class and signature rows, answered by the binder the
// host routes every "vorn: ui/..." module to. `Control` takes the control as the first argument
// of every method (creation takes the UI entity); the kind classes add their few methods.
//
// A control argument goes through the world binder's checked read: a dead control, one of a
// context that went, or a number of another tag ends the fiber. Lists a caller hands in are
// checked for kind and length before anything is read or written.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.draw.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.ui.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::script::ui {

namespace {

namespace wu = vorn::world::ui;
namespace wb = vorn::world::bind;
using core::Tag;
using wu::Control;

constexpr const char* kGetBoundsMessage = "get bounds expects a float4 to fill up with the bounds!";

bool arg_control(WrenVM* vm, int slot, Control* out) { return wb::slot_control(vm, slot, out); }

void write_control_or_null(WrenVM* vm, Control c) {
  if (c)
    wb::write_tagged(vm, 0, c, Tag::control);
  else
    wrenSetSlotNull(vm, 0);
}

// A script number: a NaN is stored canonical so its bits never read as a boxed value.
double script_number(double v) { return v != v ? std::numeric_limits<double>::quiet_NaN() : v; }

void write_numbers(WrenVM* vm, const f32* v, int n) {
  double d[4];
  for (int i = 0; i < n; ++i) d[i] = script_number((double)v[i]);
  script::write_number_list(vm, d, (u64)n);
}

// Items 0 to 3 of the caller's list become the four values; a non-list or a shorter list is
// refused with `message` and the list is left untouched.
void fill_list4(WrenVM* vm, int slot, glm::vec4 v, const char* message) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST || wrenGetListCount(vm, slot) < 4) return script::abort_fiber(vm, message);
  wrenEnsureSlots(vm, slot + 2);
  for (int i = 0; i < 4; ++i) {
    wrenSetSlotDouble(vm, slot + 1, script_number((double)v[i]));
    wrenSetListElement(vm, slot, i, slot + 1);
  }
  WrenHandle* list = wrenGetSlotHandle(vm, slot);
  wrenSetSlotHandle(vm, 0, list);
  wrenReleaseHandle(vm, list);
}

// A text argument, or null for "none"; false after the VM's type error for anything else.
bool text_or_null(WrenVM* vm, int slot, const char* role, const char** out) {
  *out = nullptr;
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NULL) return true;
  return script::read_string(vm, slot, role, out);
}

// The UI entity argument of a creation, live in a valid world.
bool arg_ui(WrenVM* vm, int slot, world::Entity* out) { return wb::check_entity_arg(vm, slot, "entity", out); }

// --- creation and life -----------------------------------------------------------------------

void vorn_ui_Control_create(WrenVM* vm) {
  world::Entity e = 0;
  if (arg_ui(vm, 1, &e)) wb::write_tagged(vm, 0, wu::control_create(e), Tag::control);
}

void vorn_ui_Control_internal_create_typed(WrenVM* vm) {
  world::Entity e = 0;
  const char* type = nullptr;
  if (!arg_ui(vm, 1, &e) || !script::read_string(vm, 2, "type", &type)) return;
  wb::write_tagged(vm, 0, wu::make_control(e, strings::add(type), 0), Tag::control);
}

template <void (*Op)(Control)>
void control_op(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) Op(c);
}

void vorn_ui_Control_clear(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const i32 mode = a.count(2);
  if (a.ok) wu::control_clear(c, (u8)(mode & 0xff));
}

void vorn_ui_Control_valid(WrenVM* vm) {
  const Control c = wb::slot_control_quiet(vm, 1);
  wrenSetSlotBool(vm, 0, c != 0 && wu::valid_control(c) && wu::control_context(c) != nullptr);
}

void vorn_ui_Control_get(WrenVM* vm) {
  const char* id = nullptr;
  if (script::read_string(vm, 1, "id", &id)) write_control_or_null(vm, wu::control_get(core::id32(id)));
}

void vorn_ui_Control_exists(WrenVM* vm) {
  const char* id = nullptr;
  if (script::read_string(vm, 1, "id", &id)) wrenSetSlotBool(vm, 0, wu::control_exists(core::id32(id)));
}

// --- identity, type, style and names -----------------------------------------------------------

void vorn_ui_Control_get_data(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) wrenSetSlotDouble(vm, 0, (double)wu::control_get_data(c));
}

template <world::Entity (*Get)(Control)>
void control_entity(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) wb::write_tagged(vm, 0, Get(c), Tag::entity);
}

void vorn_ui_Control_set_type(WrenVM* vm) {
  Control c = 0;
  const char* type = nullptr;
  if (arg_control(vm, 1, &c) && script::read_string(vm, 2, "type", &type)) wu::control_set_type(c, core::id32(type));
}

template <ID32 (*Get)(Control)>
void control_id_number(WrenVM* vm) {
  Control c = 0;
  wrenSetSlotDouble(vm, 0, 0.0);
  if (arg_control(vm, 1, &c)) wrenSetSlotDouble(vm, 0, (double)Get(c));
}

void vorn_ui_Control_set_id(WrenVM* vm) {
  Control c = 0;
  const char* text = nullptr;
  if (!arg_control(vm, 1, &c) || !text_or_null(vm, 2, "id", &text)) return;
  if (!text) return wu::control_set_id(c, 0);
  const ID32 id = core::id32(text);
  if (wu::control_exists(id))
    return wb::fail(vm, "cannot set control id to `%s`, a control with this id already exists", text);
  strings::add(text);
  wu::control_set_id(c, id);
}

void vorn_ui_Control_set_name(WrenVM* vm) {
  Control c = 0;
  const char* text = nullptr;
  if (arg_control(vm, 1, &c) && text_or_null(vm, 2, "name", &text)) wu::control_set_name(c, text ? strings::add(text) : 0);
}

void vorn_ui_Control_name(WrenVM* vm) {
  Control c = 0;
  wrenSetSlotString(vm, 0, "<invalid>");
  if (!arg_control(vm, 1, &c)) return;
  const ID32 name = wu::control_get_name(c);
  const char* text = name ? strings::find(name, nullptr) : nullptr;
  wrenSetSlotString(vm, 0, text ? text : "<unknown>");
}

void vorn_ui_Control_get_named_in(WrenVM* vm) {
  Control c = 0;
  ID32 name = 0;
  if (arg_control(vm, 1, &c) && wb::read_name(vm, 2, "name", &name)) write_control_or_null(vm, wu::control_get_named_in(c, name));
}

void vorn_ui_Control_get_named_all_in(WrenVM* vm) {
  Control c = 0;
  ID32 name = 0;
  wrenSetSlotNewList(vm, 0);
  if (!arg_control(vm, 1, &c) || !wb::read_name(vm, 2, "name", &name)) return;
  vn::Array<Control> found(vn::scratch_allocator());
  wu::control_get_named_all_in(c, name, found);
  wb::write_handle_list(vm, found.items, found.count, Tag::control);
}

void vorn_ui_Control_get_style_id(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  const ID32 style = wu::get_style_id(c);
  const char* text = style ? strings::find(style, nullptr) : nullptr;
  if (text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_ui_Control_set_style_id(WrenVM* vm) {
  Control c = 0;
  const char* text = nullptr;
  if (arg_control(vm, 1, &c) && text_or_null(vm, 2, "style", &text)) wu::set_style_id(c, text ? strings::add(text) : 0);
}

// --- geometry ------------------------------------------------------------------------------------

template <void (*Set)(Control, glm::vec4)>
void control_set4(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const glm::vec4 v(a.num(2), a.num(3), a.num(4), a.num(5));
  if (a.ok) Set(c, v);
}

template <void (*Set)(Control, glm::vec2)>
void control_set2(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const glm::vec2 v(a.num(2), a.num(3));
  if (a.ok) Set(c, v);
}

void set_limits(Control c, glm::vec4 v) { wu::control_set_limits(c, glm::vec2(v.x, v.y), glm::vec2(v.z, v.w)); }

// One component of a vector reading.
template <typename V, V (*Get)(Control), int I>
void control_component(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) wrenSetSlotDouble(vm, 0, script_number((double)Get(c)[I]));
}

void vorn_ui_Control_contains(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const f32 x = a.num(2), y = a.num(3);
  if (a.ok) wrenSetSlotBool(vm, 0, wu::control_contains(c, x, y));
}

template <glm::vec4 (*Get)(Control), const char* const* Message>
void control_fill_bounds(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) fill_list4(vm, 2, Get(c), *Message);
}
const char* const kBoundsMessage = kGetBoundsMessage;
const char* const kRenderBoundsMessage = "get render bounds expects a float4 to fill up with the bounds!";

// --- visibility and hit tests ----------------------------------------------------------------

template <bool (*Get)(Control)>
void control_get_bool(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) wrenSetSlotBool(vm, 0, Get(c));
}

template <void (*Set)(Control, bool)>
void control_set_bool(WrenVM* vm) {
  Control c = 0;
  bool v = false;
  if (arg_control(vm, 1, &c) && script::read_bool(vm, 2, "flag", &v)) Set(c, v);
}

void vorn_ui_Control_set_visible(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_BOOL) return script::abort_fiber(vm, "set visible requires a bool for the second arg.");
  wu::control_set_visible(c, wrenGetSlotBool(vm, 2));
}

bool can_see(Control c) { return wu::control_can_see_area(c, wu::control_get_bounds_abs(c)); }

void vorn_ui_Control_can_see_area(WrenVM* vm) {
  Control c = 0;
  glm::vec4 r;
  if (arg_control(vm, 1, &c) && script::draw::read_vec4(vm, 2, &r)) wrenSetSlotBool(vm, 0, wu::control_can_see_area(c, r));
}

template <bool (*Test)(Control, f32, f32)>
void control_point_test(WrenVM* vm) {
  Control c = 0;
  glm::vec2 p;
  if (arg_control(vm, 1, &c) && script::draw::read_vec2(vm, 2, &p)) wrenSetSlotBool(vm, 0, Test(c, p.x, p.y));
}

// --- render transform, opacity and depth -------------------------------------------------------

template <typename T, T (*Get)(Control)>
void control_get_number(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) wrenSetSlotDouble(vm, 0, script_number((double)Get(c)));
}

// A number setter; `message` (when given) replaces the VM's type error for a non-number.
template <void (*Set)(Control, f32), const char* const* Message>
void control_set_number(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  if (*Message && wrenGetSlotType(vm, 2) != WREN_TYPE_NUM) return script::abort_fiber(vm, *Message);
  f32 v = 0.0f;
  if (script::read_float(vm, 2, "value", &v)) Set(c, v);
}
const char* const kNoMessage = nullptr;
const char* const kOpacityMessage = "set opacity requires a number for the second arg.";
const char* const kScaleMessage = "set scale requires a number for the second arg.";
const char* const kRenderScaleMessage = "set render scale requires a number for the second arg.";

// --- input -------------------------------------------------------------------------------------

void vorn_ui_Control_set_allow_drag(WrenVM* vm) {
  Control c = 0;
  bool allow = false;
  const char* tag = nullptr;
  if (!arg_control(vm, 1, &c) || !script::read_bool(vm, 2, "allow", &allow) || !text_or_null(vm, 3, "drag tag", &tag)) return;
  wu::control_set_allow_drag(c, allow, tag ? strings::add(tag) : 0);
}

void vorn_ui_Control_set_system_cursor(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const i32 cursor = a.count(2);
  if (a.ok) wu::control_set_system_cursor(c, (u32)cursor);
}

// --- drag and drop -----------------------------------------------------------------------------

void vorn_ui_Control_set_droppable_tags(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) return script::abort_fiber(vm, "set droppable tags expects a list of strings");
  const int n = wrenGetListCount(vm, 2);
  wrenEnsureSlots(vm, 4);
  vn::Array<ID32> tags(vn::scratch_allocator());
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, 2, i, 3);
    if (wrenGetSlotType(vm, 3) != WREN_TYPE_STRING)
      return wb::fail(vm, "set droppable tags expects a list of strings (item %d is not a string)", i);
    vn::array::push(tags, strings::add(wrenGetSlotString(vm, 3)));
  }
  wu::control_set_droppable_tags(c, tags.items, (u32)tags.count);
}

void vorn_ui_Control_get_droppable_tags(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  const vn::Array<ID32>* tags = wu::control_get_droppable_tags(c);
  wrenSetSlotNewList(vm, 0);
  wrenEnsureSlots(vm, 2);
  if (!tags) return;
  for (ID32 t : *tags) {
    wrenSetSlotDouble(vm, 1, (double)t);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_ui_Control_set_droppable_flags(WrenVM* vm) {
  Control c = 0;
  double v = 0.0;
  if (arg_control(vm, 1, &c) && script::read_number(vm, 2, "flags", &v))
    wu::control_set_droppable_flags(c, v >= 0.0 && v < 4294967296.0 ? (u32)v : 0u);
}

void vorn_ui_Control_get_droppable_flags(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) wrenSetSlotDouble(vm, 0, (double)wu::control_get_droppable_flags(c));
}

void vorn_ui_Control_set_droppable_payload(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NUM)
    return script::abort_fiber(vm,
                               "Currently only integer numbers (including things like hashed strings or block handles), are "
                               "valid payloads.");
  const double v = wrenGetSlotDouble(vm, 2);
  wu::control_set_droppable_payload(c, v >= 0.0 && v < 18446744073709551616.0 ? (u64)v : 0u);
}

void vorn_ui_Control_get_droppable_payload(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) wrenSetSlotDouble(vm, 0, (double)wu::control_get_droppable_payload(c));
}

// --- tree ----------------------------------------------------------------------------------------

void vorn_ui_Control_get_parent(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) write_control_or_null(vm, wu::control_get_parent(c));
}

void vorn_ui_Control_child_index(WrenVM* vm) {
  Control c = 0, child = 0;
  if (arg_control(vm, 1, &c) && arg_control(vm, 2, &child)) wrenSetSlotDouble(vm, 0, (double)wu::control_child_index(c, child));
}

// An index argument that must lie in [0, count); `format` names the count and the index.
bool arg_index(WrenVM* vm, int slot, i32 count, const char* format, i32* out) {
  double v = 0.0;
  if (!script::read_number(vm, slot, "index", &v)) return false;
  const i32 index = v >= -2147483648.0 && v < 2147483648.0 ? (i32)v : -1;
  if (!(v >= 0.0) || index >= count) {
    wb::fail(vm, format, count, index);
    return false;
  }
  *out = index;
  return true;
}

void vorn_ui_Control_child_get(WrenVM* vm) {
  Control c = 0;
  i32 index = 0;
  if (!arg_control(vm, 1, &c)) return;
  if (arg_index(vm, 2, wu::control_child_count(c),
                "control child get index out of bounds. control has `%d` children, index `%d` requested", &index))
    write_control_or_null(vm, wu::control_child_get(c, index));
}

// The checks of an attach under `parent`: the same context, and no cycle (the child is the
// parent or one of its ancestors). `same_context` is the refusal of two contexts.
bool check_attach(WrenVM* vm, Control parent, Control child, const char* same_context) {
  if (wu::control_context(parent) != wu::control_context(child)) {
    script::abort_fiber(vm, same_context);
    return false;
  }
  u32 steps = 0;
  for (Control p = parent; p && steps < 4096; p = wu::control_get_parent(p), ++steps)
    if (p == child) {
      script::abort_fiber(vm, "cannot add child control to parent: the child is the parent itself or one of its ancestors");
      return false;
    }
  return true;
}

void vorn_ui_Control_child_add(WrenVM* vm) {
  Control parent = 0, child = 0;
  bool internal = false;
  if (!arg_control(vm, 1, &parent) || !arg_control(vm, 2, &child) || !script::read_bool(vm, 3, "inner part", &internal)) return;
  if (!check_attach(vm, parent, child,
                    "cannot add child control to parent if their UI context is not the same. i.e a control from a "
                    "different UI is involved!"))
    return;
  wb::write_tagged(vm, 0, wu::control_child_add(parent, child, internal), Tag::control);
}

void vorn_ui_Control_child_remove(WrenVM* vm) {
  Control parent = 0, child = 0;
  if (arg_control(vm, 1, &parent) && arg_control(vm, 2, &child))
    wb::write_tagged(vm, 0, wu::control_child_remove(parent, child), Tag::control);
}

void vorn_ui_Control_child_move(WrenVM* vm) {
  Control parent = 0, child = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &parent) || !arg_control(vm, 2, &child)) return;
  const i32 index = a.count(3);
  if (a.ok) wu::control_child_move(parent, child, index);
}

void vorn_ui_Control_child_at_point(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const f32 x = a.num(2), y = a.num(3);
  if (a.ok) write_control_or_null(vm, wu::control_child_at_point(c, x, y));
}

void vorn_ui_Control_child_index_at_point(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const f32 x = a.num(2), y = a.num(3);
  if (a.ok) wrenSetSlotDouble(vm, 0, (double)wu::control_child_index_at_point(c, x, y));
}

// --- layout --------------------------------------------------------------------------------------

template <void (*Set)(Control, i32)>
void control_set_flags(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const i32 v = a.count(2);
  if (a.ok) Set(c, v);
}

template <glm::vec4 (*Get)(Control)>
void control_get_list4(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  const glm::vec4 v = Get(c);
  const f32 f[4] = {v.x, v.y, v.z, v.w};
  write_numbers(vm, f, 4);
}

void set_width_percent(Control c, f32 w) { wu::control_set_percents(c, glm::vec2(w, wu::control_get_percents(c).y)); }
void set_height_percent(Control c, f32 h) { wu::control_set_percents(c, glm::vec2(wu::control_get_percents(c).x, h)); }

using V4 = glm::vec4;
using V2 = glm::vec2;
constexpr const char* kControl = "vorn: ui/control";

const wb::Binding kControlRows[] = {
    {kControl, "Control", "create(_)", vorn_ui_Control_create},
    {kControl, "Control", "internal_create_typed_(_,_)", vorn_ui_Control_internal_create_typed},
    {kControl, "Control", "destroy(_)", control_op<wu::control_destroy>},
    {kControl, "Control", "destroy_children(_)", control_op<wu::control_destroy_children>},
    {kControl, "Control", "clear(_,_)", vorn_ui_Control_clear},
    {kControl, "Control", "valid(_)", vorn_ui_Control_valid},
    {kControl, "Control", "get(_)", vorn_ui_Control_get},
    {kControl, "Control", "exists(_)", vorn_ui_Control_exists},
    {kControl, "Control", "get_data(_)", vorn_ui_Control_get_data},
    {kControl, "Control", "get_ui(_)", control_entity<wu::control_get_ui>},
    {kControl, "Control", "get_entity(_)", control_entity<wu::control_get_ui>},
    {kControl, "Control", "get_attached(_)", control_entity<wu::control_get_attached>},
    {kControl, "Control", "set_type(_,_)", vorn_ui_Control_set_type},
    {kControl, "Control", "get_type(_)", control_id_number<wu::control_get_type>},
    {kControl, "Control", "set_id(_,_)", vorn_ui_Control_set_id},
    {kControl, "Control", "get_id(_)", control_id_number<wu::control_get_id>},
    {kControl, "Control", "set_name(_,_)", vorn_ui_Control_set_name},
    {kControl, "Control", "get_name(_)", control_id_number<wu::control_get_name>},
    {kControl, "Control", "name(_)", vorn_ui_Control_name},
    {kControl, "Control", "get_named_in(_,_)", vorn_ui_Control_get_named_in},
    {kControl, "Control", "get_named_all_in(_,_)", vorn_ui_Control_get_named_all_in},
    {kControl, "Control", "get_style_id(_)", vorn_ui_Control_get_style_id},
    {kControl, "Control", "set_style_id(_,_)", vorn_ui_Control_set_style_id},
    {kControl, "Control", "set_bounds_abs(_,_,_,_,_)", control_set4<wu::control_set_bounds_abs>},
    {kControl, "Control", "set_bounds(_,_,_,_,_)", control_set4<wu::control_set_bounds>},
    {kControl, "Control", "set_pos_abs(_,_,_)", control_set2<wu::control_set_pos_abs>},
    {kControl, "Control", "set_pos(_,_,_)", control_set2<wu::control_set_pos>},
    {kControl, "Control", "set_size(_,_,_)", control_set2<wu::control_set_size>},
    {kControl, "Control", "get_pos_x(_)", control_component<V4, wu::control_get_bounds, 0>},
    {kControl, "Control", "get_pos_y(_)", control_component<V4, wu::control_get_bounds, 1>},
    {kControl, "Control", "get_width(_)", control_component<V4, wu::control_get_bounds, 2>},
    {kControl, "Control", "get_height(_)", control_component<V4, wu::control_get_bounds, 3>},
    {kControl, "Control", "get_pos_x_abs(_)", control_component<V4, wu::control_get_bounds_abs, 0>},
    {kControl, "Control", "get_pos_y_abs(_)", control_component<V4, wu::control_get_bounds_abs, 1>},
    {kControl, "Control", "contains(_,_,_)", vorn_ui_Control_contains},
    {kControl, "Control", "get_bounds(_,_)", control_fill_bounds<wu::control_get_bounds, &kBoundsMessage>},
    {kControl, "Control", "get_bounds_abs(_,_)", control_fill_bounds<wu::control_get_bounds_abs, &kBoundsMessage>},
    {kControl, "Control", "get_render_bounds(_,_)", control_fill_bounds<wu::control_get_render_bounds, &kRenderBoundsMessage>},
    {kControl, "Control", "children_bounds(_,_)", control_fill_bounds<wu::control_children_bounds, &kBoundsMessage>},
    {kControl, "Control", "get_visible(_)", control_get_bool<wu::control_get_visible>},
    {kControl, "Control", "set_visible(_,_)", vorn_ui_Control_set_visible},
    {kControl, "Control", "get_clip(_)", control_get_bool<wu::control_get_clip>},
    {kControl, "Control", "set_clip(_,_)", control_set_bool<wu::control_set_clip>},
    {kControl, "Control", "can_see(_)", control_get_bool<can_see>},
    {kControl, "Control", "can_see_area(_,_)", vorn_ui_Control_can_see_area},
    {kControl, "Control", "can_see_point(_,_)", control_point_test<wu::control_can_see_point>},
    {kControl, "Control", "point_inside(_,_)", control_point_test<wu::control_point_inside>},
    {kControl, "Control", "get_opacity(_)", control_get_number<f32, wu::control_get_opacity>},
    {kControl, "Control", "set_opacity(_,_)", control_set_number<wu::control_set_opacity, &kOpacityMessage>},
    {kControl, "Control", "get_scale(_)", control_get_number<f32, wu::control_get_scale>},
    {kControl, "Control", "get_scale_resolved(_)", control_get_number<f32, wu::control_get_scale_resolved>},
    {kControl, "Control", "set_scale(_,_)", control_set_number<wu::control_set_scale, &kScaleMessage>},
    {kControl, "Control", "get_render_scale(_)", control_get_number<f32, wu::control_get_render_scale>},
    {kControl, "Control", "set_render_scale(_,_)", control_set_number<wu::control_set_render_scale, &kRenderScaleMessage>},
    {kControl, "Control", "get_render_offset_x(_)", control_component<V2, wu::control_get_render_offset, 0>},
    {kControl, "Control", "get_render_offset_y(_)", control_component<V2, wu::control_get_render_offset, 1>},
    {kControl, "Control", "set_render_offset(_,_,_)", control_set2<wu::control_set_render_offset>},
    {kControl, "Control", "get_render_origin_x(_)", control_component<V2, wu::control_get_render_origin, 0>},
    {kControl, "Control", "get_render_origin_y(_)", control_component<V2, wu::control_get_render_origin, 1>},
    {kControl, "Control", "set_render_origin(_,_,_)", control_set2<wu::control_set_render_origin>},
    {kControl, "Control", "get_draw_scale(_)", control_get_number<f32, wu::control_get_draw_scale>},
    {kControl, "Control", "get_depth(_)", control_get_number<i32, wu::control_get_depth>},
    {kControl, "Control", "get_depth_offset(_)", control_get_number<f32, wu::control_get_depth_offset>},
    {kControl, "Control", "set_depth_offset(_,_)", control_set_number<wu::control_set_depth_offset, &kNoMessage>},
    {kControl, "Control", "get_nodes(_)", control_get_number<i32, wu::control_get_nodes>},
    {kControl, "Control", "get_allow_input(_)", control_get_bool<wu::control_get_allow_input>},
    {kControl, "Control", "set_allow_input(_,_)", control_set_bool<wu::control_set_allow_input>},
    {kControl, "Control", "get_allow_keys(_)", control_get_bool<wu::control_get_allow_keys>},
    {kControl, "Control", "set_allow_keys(_,_)", control_set_bool<wu::control_set_allow_keys>},
    {kControl, "Control", "get_allow_tab(_)", control_get_bool<wu::control_get_allow_tab>},
    {kControl, "Control", "set_allow_tab(_,_)", control_set_bool<wu::control_set_allow_tab>},
    {kControl, "Control", "get_allow_bounds_event(_)", control_get_bool<wu::control_get_allow_bounds_event>},
    {kControl, "Control", "set_allow_bounds_event(_,_)", control_set_bool<wu::control_set_allow_bounds_event>},
    {kControl, "Control", "set_allow_drag(_,_,_)", vorn_ui_Control_set_allow_drag},
    {kControl, "Control", "get_disabled(_)", control_get_bool<wu::control_get_disabled>},
    {kControl, "Control", "set_disabled(_,_)", control_set_bool<wu::control_set_disabled>},
    {kControl, "Control", "set_system_cursor(_,_)", vorn_ui_Control_set_system_cursor},
    {kControl, "Control", "get_input_inside(_)", control_get_bool<wu::control_get_input_inside>},
    {kControl, "Control", "get_input_pressed(_)", control_get_bool<wu::control_get_input_pressed>},
    {kControl, "Control", "press(_,_)", control_set_bool<wu::control_press>},
    {kControl, "Control", "enter(_,_)", control_set_bool<wu::control_enter>},
    {kControl, "Control", "set_droppable_tags(_,_)", vorn_ui_Control_set_droppable_tags},
    {kControl, "Control", "get_droppable_tags(_)", vorn_ui_Control_get_droppable_tags},
    {kControl, "Control", "set_droppable_flags(_,_)", vorn_ui_Control_set_droppable_flags},
    {kControl, "Control", "get_droppable_flags(_)", vorn_ui_Control_get_droppable_flags},
    {kControl, "Control", "set_droppable_payload(_,_)", vorn_ui_Control_set_droppable_payload},
    {kControl, "Control", "get_droppable_payload(_)", vorn_ui_Control_get_droppable_payload},
    {kControl, "Control", "get_parent(_)", vorn_ui_Control_get_parent},
    {kControl, "Control", "child_count(_)", control_get_number<i32, wu::control_child_count>},
    {kControl, "Control", "child_index(_,_)", vorn_ui_Control_child_index},
    {kControl, "Control", "child_get(_,_)", vorn_ui_Control_child_get},
    {kControl, "Control", "child_add(_,_,_)", vorn_ui_Control_child_add},
    {kControl, "Control", "child_remove(_,_)", vorn_ui_Control_child_remove},
    {kControl, "Control", "child_move(_,_,_)", vorn_ui_Control_child_move},
    {kControl, "Control", "child_at_point(_,_,_)", vorn_ui_Control_child_at_point},
    {kControl, "Control", "child_index_at_point(_,_,_)", vorn_ui_Control_child_index_at_point},
    {kControl, "Control", "set_contain(_,_)", control_set_flags<wu::control_set_contain>},
    {kControl, "Control", "get_contain(_)", control_get_number<i32, wu::control_get_contain>},
    {kControl, "Control", "set_behave(_,_)", control_set_flags<wu::control_set_behave>},
    {kControl, "Control", "get_behave(_)", control_get_number<i32, wu::control_get_behave>},
    {kControl, "Control", "set_margin(_,_,_,_,_)", control_set4<wu::control_set_margin>},
    {kControl, "Control", "get_margin(_)", control_get_list4<wu::control_get_margin>},
    {kControl, "Control", "set_padding(_,_,_,_,_)", control_set4<wu::control_set_padding>},
    {kControl, "Control", "set_limits(_,_,_,_,_)", control_set4<set_limits>},
    {kControl, "Control", "set_percents(_,_,_)", control_set2<wu::control_set_percents>},
    {kControl, "Control", "set_width_percent(_,_)", control_set_number<set_width_percent, &kNoMessage>},
    {kControl, "Control", "set_height_percent(_,_)", control_set_number<set_height_percent, &kNoMessage>},
};

// --- the built-in control kinds --------------------------------------------------------------

template <Control (*Create)(world::Entity)>
void kind_create(WrenVM* vm) {
  world::Entity e = 0;
  if (arg_ui(vm, 1, &e)) wb::write_tagged(vm, 0, Create(e), Tag::control);
}

// A text argument for a control's text: a non-string is the empty text. Player text may hold
// anything; it is copied with its length.
std::string text_arg(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return std::string();
  int n = 0;
  const char* t = wrenGetSlotBytes(vm, slot, &n);
  return std::string(t, (size_t)(n > 0 ? n : 0));
}

template <void (*Set)(Control, const char*)>
void kind_set_text(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  const std::string text = text_arg(vm, 2);
  Set(c, text.c_str());
}

void write_string(WrenVM* vm, const std::string& s) { wrenSetSlotBytes(vm, 0, s.data(), s.size()); }

template <std::string (*Get)(Control)>
void kind_get_text(WrenVM* vm) {
  Control c = 0;
  if (arg_control(vm, 1, &c)) write_string(vm, Get(c));
}

void vorn_ui_UIWindow_set_collapsed(WrenVM* vm) {
  Control c = 0;
  bool on = false;
  if (arg_control(vm, 1, &c) && script::read_bool(vm, 2, "collapsed", &on)) wu::window_set_collapsed(c, on);
}

void vorn_ui_UILabel_get_text_extents(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const i32 first = a.count(2), last = a.count(3);
  if (!a.ok) return;
  const glm::vec4 e = wu::label_get_text_extents(c, first, last);
  const f32 v[2] = {e.z, e.w};
  write_numbers(vm, v, 2);
}

void vorn_ui_UIText_invalidate(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) return wu::text_invalidate(c, nullptr);
  const std::string text = text_arg(vm, 2);
  wu::text_invalidate(c, text.c_str());
}

// The scroll methods, shared by UIScroll and UIList (the list forwards to its inner scroll).
template <const char* const* AddMessage>
void scroll_add(WrenVM* vm) {
  Control c = 0, child = 0;
  if (!arg_control(vm, 1, &c) || !arg_control(vm, 2, &child)) return;
  if (check_attach(vm, c, child, *AddMessage)) wu::scroll_add(c, child);
}
const char* const kScrollAddMessage =
    "cannot add child control to parent (via scroll add) if their UI context is not the same. i.e a control from a "
    "different UI is involved!";
const char* const kListAddMessage =
    "cannot add child control (via list add) to parent if their UI context is not the same. i.e a control from a "
    "different UI is involved!";

void scroll_remove(WrenVM* vm) {
  Control c = 0, child = 0;
  if (arg_control(vm, 1, &c) && arg_control(vm, 2, &child)) wu::scroll_remove(c, child);
}

void scroll_clear(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const i32 mode = a.count(2);
  if (a.ok) wu::scroll_clear(c, (u8)(mode & 0xff));
}

template <void (*Set)(Control, f32, f32)>
void scroll_set_pair(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const f32 v = a.num(2), h = a.num(3);
  if (a.ok) Set(c, v, h);
}

template <void (*Set)(Control, i32, f32), i32 Axis>
void scroll_set_axis(WrenVM* vm) {
  Control c = 0;
  script::draw::Args a{vm};
  if (!arg_control(vm, 1, &c)) return;
  const f32 v = a.num(2);
  if (a.ok) Set(c, Axis, v);
}

template <typename T, T (*Get)(Control, i32), i32 Axis>
void scroll_get_axis(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  if constexpr (std::is_same_v<T, bool>)
    wrenSetSlotBool(vm, 0, Get(c, Axis));
  else
    wrenSetSlotDouble(vm, 0, script_number((double)Get(c, Axis)));
}

template <const char* const* Format>
void scroll_get(WrenVM* vm) {
  Control c = 0;
  i32 index = 0;
  if (arg_control(vm, 1, &c) && arg_index(vm, 2, wu::scroll_count(c), *Format, &index))
    write_control_or_null(vm, wu::scroll_get(c, index));
}
const char* const kScrollGetFormat = "scroll get index out of bounds. scroll has `%d` items, index `%d` requested";
const char* const kListGetFormat = "list get index out of bounds. list has `%d` items, index `%d` requested";

void scroll_index(WrenVM* vm) {
  Control c = 0;
  if (!arg_control(vm, 1, &c)) return;
  const Control item = wb::slot_control_quiet(vm, 2);
  wrenSetSlotDouble(vm, 0, (double)(item ? wu::scroll_index(c, item) : -1));
}

constexpr const char* kButton = "vorn: ui/button.control";
constexpr const char* kScroll = "vorn: ui/scroll.control";
constexpr const char* kList = "vorn: ui/list.control";
constexpr const char* kWindow = "vorn: ui/window.control";
constexpr const char* kText = "vorn: ui/text.control";
constexpr const char* kLabel = "vorn: ui/label.control";

// The twenty scroll rows of a class; `Refresh`, `Add` and `Get` differ between a scroll and a list.
#define VORN_UI_SCROLL_ROWS(MODULE, CLASS, REFRESH, ADD, GET)                                          \
  {MODULE, CLASS, "add(_,_)", scroll_add<ADD>}, {MODULE, CLASS, "remove(_,_)", scroll_remove},          \
      {MODULE, CLASS, "clear(_,_)", scroll_clear}, {MODULE, CLASS, "refresh(_)", control_op<REFRESH>},  \
      {MODULE, CLASS, "set_scroll(_,_,_)", scroll_set_pair<wu::scroll_set_scroll>},                    \
      {MODULE, CLASS, "set_scroll_v(_,_)", scroll_set_axis<wu::scroll_set_scroll_axis, 1>},            \
      {MODULE, CLASS, "set_scroll_h(_,_)", scroll_set_axis<wu::scroll_set_scroll_axis, 0>},            \
      {MODULE, CLASS, "get_scroll_v(_)", scroll_get_axis<f32, wu::scroll_get_scroll_axis, 1>},         \
      {MODULE, CLASS, "get_scroll_h(_)", scroll_get_axis<f32, wu::scroll_get_scroll_axis, 0>},         \
      {MODULE, CLASS, "set_percent(_,_,_)", scroll_set_pair<wu::scroll_set_percent>},                  \
      {MODULE, CLASS, "set_percent_v(_,_)", scroll_set_axis<wu::scroll_set_percent_axis, 1>},          \
      {MODULE, CLASS, "set_percent_h(_,_)", scroll_set_axis<wu::scroll_set_percent_axis, 0>},          \
      {MODULE, CLASS, "get_percent_v(_)", scroll_get_axis<f32, wu::scroll_get_percent_axis, 1>},       \
      {MODULE, CLASS, "get_percent_h(_)", scroll_get_axis<f32, wu::scroll_get_percent_axis, 0>},       \
      {MODULE, CLASS, "can_scroll_v(_)", scroll_get_axis<bool, wu::scroll_can_scroll_axis, 1>},        \
      {MODULE, CLASS, "can_scroll_h(_)", scroll_get_axis<bool, wu::scroll_can_scroll_axis, 0>},        \
      {MODULE, CLASS, "count(_)", control_get_number<i32, wu::scroll_count>},                          \
      {MODULE, CLASS, "get(_,_)", scroll_get<GET>}, {MODULE, CLASS, "index(_,_)", scroll_index}

const wb::Binding kKindRows[] = {
    {kButton, "UIButton", "create(_)", kind_create<wu::control_create_button>},
    {kButton, "UIButton", "set_text(_,_)", kind_set_text<wu::control_set_text>},
    {kButton, "UIButton", "get_text(_)", kind_get_text<wu::control_get_text>},
    {kScroll, "UIScroll", "create(_)", kind_create<wu::control_create_scroll>},
    VORN_UI_SCROLL_ROWS(kScroll, "UIScroll", wu::scroll_refresh, &kScrollAddMessage, &kScrollGetFormat),
    {kList, "UIList", "create(_)", kind_create<wu::control_create_list>},
    VORN_UI_SCROLL_ROWS(kList, "UIList", wu::list_refresh, &kListAddMessage, &kListGetFormat),
    {kList, "UIList", "set_flex_width(_,_)", control_set_bool<wu::list_set_flex_width>},
    {"vorn: ui/slider.control", "UISlider", "create(_)", kind_create<wu::control_create_slider>},
    {"vorn: ui/panel.control", "UIPanel", "create(_)", kind_create<wu::control_create_panel>},
    {kWindow, "UIWindow", "create(_)", kind_create<wu::control_create_window>},
    {kWindow, "UIWindow", "set_text(_,_)", kind_set_text<wu::control_set_text>},
    {kWindow, "UIWindow", "get_text(_)", kind_get_text<wu::control_get_text>},
    {kWindow, "UIWindow", "set_collapsed(_,_)", vorn_ui_UIWindow_set_collapsed},
    {kWindow, "UIWindow", "close(_)", control_op<wu::window_close>},
    {"vorn: ui/check.control", "UICheck", "create(_)", kind_create<wu::control_create_check>},
    {"vorn: ui/image.control", "UIImage", "create(_)", kind_create<wu::control_create_image>},
    {"vorn: ui/progress.control", "UIProgress", "create(_)", kind_create<wu::control_create_progress>},
    {kText, "UIText", "create(_)", kind_create<wu::control_create_text>},
    {kText, "UIText", "set_text(_,_)", kind_set_text<wu::text_set_text>},
    {kText, "UIText", "get_text(_)", kind_get_text<wu::text_get_text>},
    {kText, "UIText", "select_all(_)", control_op<wu::text_select_all>},
    {kText, "UIText", "has_selected(_)", control_get_bool<wu::text_has_selected>},
    {kText, "UIText", "invalidate(_,_)", vorn_ui_UIText_invalidate},
    {kLabel, "UILabel", "create(_)", kind_create<wu::control_create_label>},
    {kLabel, "UILabel", "internal_set_text_(_,_)", kind_set_text<wu::control_set_text>},
    {kLabel, "UILabel", "get_text(_)", kind_get_text<wu::control_get_text>},
    {kLabel, "UILabel", "get_text_extents(_,_,_)", vorn_ui_UILabel_get_text_extents},
    {kLabel, "UILabel", "internal_auto_size(_)", control_op<wu::label_auto_size_control>},
};
#undef VORN_UI_SCROLL_ROWS

template <size_t N>
WrenForeignMethodFn find_in(const wb::Binding (&rows)[N], const char* module, const char* class_name, const char* signature) {
  for (const wb::Binding& b : rows)
    if (strcmp(b.module, module) == 0 && strcmp(b.class_name, class_name) == 0 && strcmp(b.signature, signature) == 0) return b.fn;
  return nullptr;
}

}  // namespace

WrenForeignMethodFn find(WrenVM*, const char* module, const char* class_name, bool is_static, const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  if (WrenForeignMethodFn fn = find_in(kControlRows, module, class_name, signature)) return fn;
  if (WrenForeignMethodFn fn = find_in(kKindRows, module, class_name, signature)) return fn;
  // The host logs nothing after a routed binder: a UI method without a row is said here.
  spdlog::error("missing bind method / module:`{}` className:`{}` is_static:`{}` signature:`{}`\n", module, class_name,
                is_static, signature);
  return nullptr;
}

std::vector<std::string> bound_signatures(const char* module, const char* class_name) {
  std::vector<std::string> out;
  auto collect = [&](const wb::Binding* rows, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (strcmp(rows[i].module, module) == 0 && strcmp(rows[i].class_name, class_name) == 0) out.push_back(rows[i].signature);
  };
  collect(kControlRows, sizeof(kControlRows) / sizeof(kControlRows[0]));
  collect(kKindRows, sizeof(kKindRows) / sizeof(kKindRows[0]));
  return out;
}

namespace {
struct Installer {
  Installer() { script::set_method_binder(script::Binder::ui, find); }
};
Installer g_installer;
}  // namespace

}  // namespace vorn::script::ui
