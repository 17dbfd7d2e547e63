// Controls: creation, validity and deferred destruction, the tree (adding, removing, moving,
// bringing to the front), the coordinate model (relative bounds through a chain of scales to
// canvas pixels, and the render transform around a pivot), ids and names, the plain
// properties, and the layout of a context's controls through the box layout engine.

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

// A live control and its live context.
struct Ref {
  UIData* ui = nullptr;
  ControlData* c = nullptr;
  explicit operator bool() const { return ui && c; }
};

Ref ref(Control c) {
  Ref r;
  r.c = control_record(c);
  if (r.c) r.ui = control_context(c);
  if (!r.ui) r.c = nullptr;
  return r;
}

// As ref, for a control that is also not dead.
Ref live(Control c) {
  Ref r = ref(c);
  if (r && r.c->dead) return Ref{};
  return r;
}

f32 trunc_delta(f32 a, f32 b) { return std::trunc(a - b); }

// Searched from the back: the controls made last are the ones most often moved.
bool remove_from(vn::Array<Control>& list, Control c) {
  for (u64 i = list.count; i-- > 0;)
    if (list.items[i] == c) {
      vn::array::remove_ordered(list, i);
      return true;
    }
  return false;
}

void insert_at(vn::Array<Control>& list, u64 index, Control c) {
  vn::array::push(list, c);
  if (index >= list.count - 1) return;
  memmove(list.items + index + 1, list.items + index, sizeof(Control) * (list.count - 1 - index));
  list.items[index] = c;
}

// The parent scale P and origin O of a control: the UI scale and (0, 0) for a root.
f32 resolved(const UIData& ui, const ControlData& d);

void parent_frame(const UIData& ui, const ControlData& d, f32& p, glm::vec2& o) {
  ControlData* parent = control_record(d.parent);
  if (!parent) {
    p = ui.scale;
    o = glm::vec2(0.0f);
    return;
  }
  p = resolved(ui, *parent);
  o = glm::vec2(parent->bounds_abs.x, parent->bounds_abs.y);
}

f32 resolved(const UIData& ui, const ControlData& d) {
  f32 s = d.scale;
  for (ControlData* p = control_record(d.parent); p; p = control_record(p->parent)) s *= p->scale;
  return s * ui.scale;
}

// Levels from the control up to its root (a root is level 1).
u32 level_of(Control c) {
  u32 n = 0;
  for (ControlData* d = control_record(c); d && n <= layout::kMaxDepth; d = control_record(d->parent)) ++n;
  return n;
}

// Levels of the subtree under and including the control.
u32 height_of(Control c, u32 guard) {
  ControlData* d = control_record(c);
  if (!d || guard > layout::kMaxDepth) return 0;
  u32 best = 0;
  for (Control child : d->all_children) {
    u32 h = height_of(child, guard + 1);
    if (h > best) best = h;
  }
  return best + 1;
}


// Sets the absolute position, moving descendants by the whole-number change.
void move_abs(UIData& ui, ControlData& d, glm::vec2 pos) {
  i32 dx = (i32)trunc_delta(pos.x, d.bounds_abs.x), dy = (i32)trunc_delta(pos.y, d.bounds_abs.y);
  d.bounds_abs.x = pos.x;
  d.bounds_abs.y = pos.y;
  if (dx || dy) control_shift_descendants(ui, d.control, dx, dy);
}

void relative_from_abs(const UIData& ui, ControlData& d, bool size_too) {
  f32 p;
  glm::vec2 o;
  parent_frame(ui, d, p, o);
  if (p != 0.0f) {
    d.bounds.x = (d.bounds_abs.x - o.x) / p;
    d.bounds.y = (d.bounds_abs.y - o.y) / p;
  }
  f32 r = resolved(ui, d);
  if (size_too && r != 0.0f) {
    d.bounds.z = d.bounds_abs.z / r;
    d.bounds.w = d.bounds_abs.w / r;
  }
}

glm::vec4 abs_from_relative(const UIData& ui, const ControlData& d, glm::vec4 rel) {
  f32 p;
  glm::vec2 o;
  parent_frame(ui, d, p, o);
  f32 r = resolved(ui, d);
  return glm::vec4(p * rel.x + o.x, p * rel.y + o.y, r * rel.z, r * rel.w);
}

bool finite4(glm::vec4 v) { return finite(v.x) && finite(v.y) && finite(v.z) && finite(v.w); }
bool finite2(glm::vec2 v) { return finite(v.x) && finite(v.y); }

bool refuse(const char* what, Control c) {
  spdlog::warn("vorn / ui / {} refused a value that is NaN, infinite or zero for control `{}`\n", what, c);
  return false;
}


void mark_dead(Control c, u32 guard) {
  ControlData* d = control_record(c);
  if (!d || guard > layout::kMaxDepth) return;
  d->dead = true;
  for (Control child : d->all_children) {
    ControlData* cd = control_record(child);
    if (cd && !cd->dead) mark_dead(child, guard + 1);
  }
}

void clear_interaction(UIData& ui, Control c) {
  if (ui.marked == c) ui.marked = 0;
  if (ui.captured == c) ui.captured = 0;
  if (ui.focused == c) ui.focused = 0;
}

void render_trampoline(UIData& ui, ControlData& d) {
  if (d.render_override) {
    RenderCallable fn = d.render_override;
    fn(ui.entity, d.control);
  }
}

void pre_render_trampoline(UIData& ui, ControlData& d) {
  if (d.pre_render_override) {
    RenderCallable fn = d.pre_render_override;
    fn(ui.entity, d.control);
  }
}

void events_trampoline(UIData& ui, ControlData& d) {
  if (d.events_override) {
    RenderCallable fn = d.events_override;
    fn(ui.entity, d.control);
  }
}

void process_trampoline(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events) {
  if (d.process_override) {
    ProcessCallable fn = d.process_override;
    fn(ui.entity, d.control, events);
  }
}

void bounds_trampoline(UIData& ui, ControlData& d, glm::vec4 change) {
  if (d.bounds_override) {
    BoundsCallable fn = d.bounds_override;
    fn(ui.entity, d.control, change);
  }
}

}  // namespace

bool is_ancestor_or_self(Control a, Control of) {
  u32 steps = 0;
  for (Control c = of; c && steps <= layout::kMaxDepth; c = control_record(c) ? control_record(c)->parent : 0, ++steps)
    if (c == a) return true;
  return false;
}

void drop_input_walk(UIData& ui, Control c, u32 guard) {
  ControlData* d = control_record(c);
  if (!d || guard > layout::kMaxDepth) return;
  if (ui.focused == c) unfocus(c);
  if (ui.captured == c) uncapture(c);
  if (ui.marked == c) unmark(c);
  for (Control child : d->all_children) drop_input_walk(ui, child, guard + 1);
}

// --- creation and validity -------------------------------------------------------------------

Control make_control(Entity ui_entity, ID32 type, blocks::BlockStruct data) {
  UIData* ui = find(ui_entity);
  UIRegistry* r = registry();
  if (!ui || !r) {
    spdlog::warn("vorn / ui / make_control: `{}` carries no UI\n", ui_entity);
    return 0;
  }
  ControlData* d = VN_NEW_TAG(r->allocator, "make_control", ControlData, r->allocator);
  d->ui = ui_entity;
  if (type == 0) {
    d->type = kPlainControlType;
  } else {
    d->type = type;
    if (blocks::initialized() && blocks::valid_block(data)) {
      d->data = data;
    } else if (blocks::initialized() && blocks::has_block(type)) {
      d->data = blocks::create(type);
      if (d->data) blocks::add(d->data, 0);
    }
  }
  Control c = parray<ControlData*>::add(r->controls, d);
  d->control = c;
  vn::array::push(ui->controls, c);
  vn::array::push(ui->roots, c);
  d->depth = (i32)ui->roots.count;
  vn::hash::set(r->control_ui, (u64)c, ui->ui);
  if (type) {
    d->render_fn = vn::hash::get(r->type_render, (u64)type, (RenderFn) nullptr);
    d->pre_render_fn = vn::hash::get(r->type_pre_render, (u64)type, (RenderFn) nullptr);
    d->process_fn = vn::hash::get(r->type_process, (u64)type, (ProcessFn) nullptr);
  }
  if (d->data) vn::hash::set(r->block_control, (u64)d->data, c);
  if (ui->scale != 1.0f) rescale_subtree(*ui, c);
  if (type)
    if (InitFn init = vn::hash::get(r->type_init, (u64)type, (InitFn) nullptr)) init(*ui, *d);
  return c;
}

Control control_create(Entity ui) { return make_control(ui, 0, 0); }
Control control_create_button(Entity ui) { return make_control(ui, core::id32("vorn: ui/button.control"), 0); }
Control control_create_check(Entity ui) { return make_control(ui, core::id32("vorn: ui/check.control"), 0); }
Control control_create_image(Entity ui) { return make_control(ui, core::id32("vorn: ui/image.control"), 0); }
Control control_create_label(Entity ui) { return make_control(ui, core::id32("vorn: ui/label.control"), 0); }
Control control_create_list(Entity ui) { return make_control(ui, core::id32("vorn: ui/list.control"), 0); }
Control control_create_panel(Entity ui) { return make_control(ui, core::id32("vorn: ui/panel.control"), 0); }
Control control_create_progress(Entity ui) { return make_control(ui, core::id32("vorn: ui/progress.control"), 0); }
Control control_create_scroll(Entity ui) { return make_control(ui, core::id32("vorn: ui/scroll.control"), 0); }
Control control_create_slider(Entity ui) { return make_control(ui, core::id32("vorn: ui/slider.control"), 0); }
Control control_create_text(Entity ui) { return make_control(ui, core::id32("vorn: ui/text.control"), 0); }
Control control_create_window(Entity ui) { return make_control(ui, core::id32("vorn: ui/window.control"), 0); }

bool valid_control(Control c) {
  ControlData* d = control_record(c);
  return d && !d->dead;
}

// --- destruction -----------------------------------------------------------------------------

void control_destroy(Control c) {
  Ref r = live(c);
  if (!r) return;
  mark_dead(c, 0);
  vn::array::push(r.ui->pending_destroy, c);
  clear_interaction(*r.ui, c);
  r.ui->layout_pending = 1;
}

void control_destroy_children(Control c) {
  Ref r = live(c);
  if (!r) return;
  vn::Array<Control> listed(r.ui->allocator);
  vn::array::append(listed, r.c->children);
  for (u64 i = listed.count; i-- > 0;) control_destroy(listed[i]);
}

void control_clear(Control c, u8 mode) {
  Ref r = live(c);
  if (!r) return;
  vn::Array<Control> listed(r.ui->allocator);
  vn::array::append(listed, r.c->children);
  for (u64 i = listed.count; i-- > 0;) {
    Control child = listed[i];
    if (mode == 0) control_destroy(child);
    if (mode == 1 || mode == 3) {
      control_child_remove(c, child);
      control_set_pos(child, glm::vec2(0.0f));
    }
    if (mode == 2 || mode == 3) control_set_visible(child, false);
  }
  mark_changed(*r.ui, false);
}

void release_control(UIRegistry& r, UIData& ui, Control c) {
  ControlData* d = control_record(c);
  remove_from(ui.controls, c);
  if (!d) return;
  remove_from(ui.roots, c);
  remove_from(ui.pending_destroy, c);
  if (d->id) r.ids->remove(d->id, c);
  ID32 name = vn::hash::get(ui.names, (u64)c, (ID32)0);
  if (name) {
    ui.named->remove(name, c);
    vn::hash::remove(ui.names, (u64)c);
  }
  if (d->data) {
    vn::hash::remove(r.block_control, (u64)d->data);
    if (blocks::initialized() && blocks::valid_block(d->data)) blocks::destroy(d->data);
  }
  clear_interaction(ui, c);
  release_text_store(r, *d);
  release_own_text(*d);
  vn::hash::remove(r.attached, (u64)c);
  vn::hash::remove(r.control_ui, (u64)c);
  parray<ControlData*>::remove(r.controls, c, nullptr);
  VN_DELETE(r.allocator, d);
}

void control_destroy_now(Control c) {
  UIRegistry* reg = registry();
  Ref r = ref(c);
  if (!reg || !r) return;
  if (spdlog::should_log(spdlog::level::trace)) {
    const char* type = strings::initialized() ? strings::find(r.c->type, nullptr) : nullptr;
    spdlog::trace("{} {}\n", "destroying", fmt::format("   - {} ({}) {}", control_label(c), c, type ? type : "<unknown>"));
  }
  // Children first, last first; each removes itself from this control's lists.
  while (r.c->all_children.count) {
    Control child = vn::array::back(r.c->all_children);
    control_destroy_now(child);
    if (r.c->all_children.count && vn::array::back(r.c->all_children) == child) vn::array::pop(r.c->all_children);
  }
  if (ControlData* parent = control_record(r.c->parent)) {
    remove_from(parent->children, c);
    remove_from(parent->all_children, c);
  }
  release_control(*reg, *r.ui, c);
}

// --- the tree --------------------------------------------------------------------------------

Control control_child_add(Control parent, Control child, bool internal) {
  Ref p = ref(parent), ch = ref(child);
  if (!p || !ch) return child;
  if (p.ui != ch.ui) {
    spdlog::warn("vorn / ui / cannot add child to parent if they are not from the same UI context! (`{}` under `{}`)\n", child, parent);
    return child;
  }
  if (ch.c->parent == parent) return child;
  if (is_ancestor_or_self(child, parent)) {
    spdlog::warn("vorn / ui / child_add refused: control `{}` would sit under itself (parent `{}`)\n", child, parent);
    return child;
  }
  // The canvas item of a layout takes one level above the roots.
  if (level_of(parent) + height_of(child, 0) + 1 > layout::kMaxDepth) {
    spdlog::warn("vorn / ui / child_add refused: control `{}` under `{}` would pass {} levels\n", child, parent, layout::kMaxDepth);
    return child;
  }
  UIData& ui = *p.ui;
  // The parent's type may take the child itself (a list puts it into its scroll content).
  if (ChildChangeFn fn = type_get_child_change(p.c->type))
    if (fn(ui, *p.c, *ch.c, true, internal)) return child;
  f32 s = resolved(ui, *ch.c);
  if (ControlData* old = control_record(ch.c->parent)) {
    remove_from(old->children, child);
    remove_from(old->all_children, child);
  } else {
    remove_from(ui.roots, child);
  }
  move_abs(ui, *ch.c, glm::vec2(ch.c->bounds_abs.x + p.c->bounds_abs.x, ch.c->bounds_abs.y + p.c->bounds_abs.y));
  if (vn::array::index_of(p.c->all_children, child) < 0) {
    vn::array::push(p.c->all_children, child);
    if (!internal) vn::array::push(p.c->children, child);
  }
  ch.c->parent = parent;
  relative_from_abs(ui, *ch.c, false);
  if (resolved(ui, *ch.c) != s) rescale_subtree(ui, child);
  mark_changed(ui, false);
  return child;
}

Control control_child_remove(Control parent, Control child) {
  Ref ch = ref(child);
  if (!ch || ch.c->parent != parent || !parent) return child;
  ControlData* p = control_record(parent);
  ch.c->parent = 0;
  if (p) {
    remove_from(p->children, child);
    remove_from(p->all_children, child);
  }
  vn::array::push(ch.ui->roots, child);
  mark_changed(*ch.ui, false);
  return child;
}

void control_child_move(Control c, Control child, i32 index) {
  Ref r = ref(c);
  if (!r) return;
  i64 at = vn::array::index_of(r.c->children, child);
  if (at < 0) return;
  i32 count = (i32)r.c->children.count;
  i32 to = index < 0 ? 0 : (index > count - 1 ? count - 1 : index);
  if (to == (i32)at) return;
  vn::array::remove_ordered(r.c->children, (u64)at);
  insert_at(r.c->children, (u64)to, child);
  remove_from(r.c->all_children, child);
  if ((u64)to + 1 < r.c->children.count) {
    i64 before = vn::array::index_of(r.c->all_children, r.c->children[(u64)to + 1]);
    insert_at(r.c->all_children, before < 0 ? r.c->all_children.count : (u64)before, child);
  } else {
    vn::array::push(r.c->all_children, child);
  }
  mark_changed(*r.ui, false);
}

i32 control_child_count(Control c) {
  ControlData* d = control_record(c);
  return d ? (i32)d->children.count : 0;
}

i32 control_child_index(Control c, Control child) {
  ControlData* d = control_record(c);
  return d ? (i32)vn::array::index_of(d->children, child) : -1;
}

Control control_child_get(Control c, i32 index) {
  ControlData* d = control_record(c);
  if (!d || index < 0 || index >= (i32)d->children.count) return 0;
  return d->children[(u64)index];
}

i32 control_child_index_at_point(Control c, f32 x, f32 y) {
  ControlData* d = control_record(c);
  if (!d) return 0;
  bool vertical = d->contain != kUnset && (d->contain & 0x1f) == 3;
  for (u64 i = 0; i < d->children.count; ++i) {
    ControlData* ch = control_record(d->children[i]);
    if (!ch || ch->dead) continue;
    f32 centre = vertical ? ch->bounds_abs.y + ch->bounds_abs.w * 0.5f : ch->bounds_abs.x + ch->bounds_abs.z * 0.5f;
    if (centre > (vertical ? y : x)) return (i32)i;
  }
  return (i32)d->children.count;
}

Control control_get_parent(Control c) {
  ControlData* d = control_record(c);
  return d ? d->parent : 0;
}

void bring_to_front(Control c) {
  Ref r = ref(c);
  if (!r) return;
  UIData& ui = *r.ui;
  if (!r.c->parent) {
    if (remove_from(ui.roots, c)) vn::array::push(ui.roots, c);
  } else if (ControlData* p = control_record(r.c->parent)) {
    glm::vec2 offset(r.c->bounds_abs.x - p->bounds_abs.x, r.c->bounds_abs.y - p->bounds_abs.y);
    glm::vec4 rel = r.c->bounds;
    remove_from(p->children, c);
    remove_from(p->all_children, c);
    vn::array::push(p->all_children, c);
    vn::array::push(p->children, c);
    control_apply_bounds_abs(ui, c, glm::vec4(p->bounds_abs.x + offset.x, p->bounds_abs.y + offset.y, r.c->bounds_abs.z, r.c->bounds_abs.w));
    r.c->bounds = rel;
    ui.layout_pending += 1;
  }
  mark_changed(ui, false);
}

glm::vec4 control_children_bounds(Control c) {
  ControlData* d = control_record(c);
  if (!d || d->all_children.count == 0) return glm::vec4(0.0f);
  glm::vec2 lo(layout::kNoMax), hi(-layout::kNoMax);
  for (Control child : d->all_children) {
    ControlData* ch = control_record(child);
    // A child being destroyed takes no room any more.
    if (!ch || ch->dead) continue;
    lo = glm::min(lo, glm::vec2(ch->bounds_abs.x, ch->bounds_abs.y));
    hi = glm::max(hi, glm::vec2(ch->bounds_abs.x + ch->bounds_abs.z + ch->margin.x + ch->margin.z,
                                ch->bounds_abs.y + ch->bounds_abs.w + ch->margin.y + ch->margin.w));
  }
  if (lo.x > hi.x) return glm::vec4(0.0f);
  return glm::vec4(lo.x - d->bounds_abs.x, lo.y - d->bounds_abs.y, hi.x - lo.x, hi.y - lo.y);
}

i32 control_get_nodes(Control c) {
  ControlData* d = control_record(c);
  return d ? d->nodes : 0;
}
i32 control_get_depth(Control c) {
  ControlData* d = control_record(c);
  return d ? d->depth : 0;
}
f32 control_get_depth_offset(Control c) {
  ControlData* d = control_record(c);
  return d ? d->depth_offset : 0.0f;
}
void control_set_depth_offset(Control c, f32 offset) {
  if (ControlData* d = control_record(c)) d->depth_offset = offset;
}

f32 draw_depth_of(Control c, i32 layer) {
  Ref r = ref(c);
  if (!r) return 0.0f;
  f32 dd = r.ui->depth_scale;
  f32 depth = dd * (f32)r.c->depth + r.c->depth_offset + dd * (f32)std::abs(layer) / 10.0f;
  if (layer < 0) depth += dd * (f32)r.c->nodes;
  return depth;
}

// --- identity --------------------------------------------------------------------------------

void control_set_id(Control c, ID32 id) {
  UIRegistry* reg = registry();
  ControlData* d = control_record(c);
  if (!reg || !d) return;
  if (d->id) reg->ids->remove(d->id, c);
  d->id = id;
  if (id) reg->ids->insert(id, c);
}
ID32 control_get_id(Control c) {
  ControlData* d = control_record(c);
  return d && !d->dead ? d->id : 0;
}
Control control_get(ID32 id) {
  UIRegistry* reg = registry();
  if (!reg || !id) return 0;
  u32 n = reg->ids->first(id);
  return n == MultiMap<Control>::kEnd ? 0 : reg->ids->value(n);
}
bool control_exists(ID32 id) { return control_get(id) != 0; }

void control_set_name(Control c, ID32 name) {
  Ref r = live(c);
  if (!r) return;
  ID32 old = vn::hash::get(r.ui->names, (u64)c, (ID32)0);
  if (old) r.ui->named->remove(old, c);
  if (name) {
    vn::hash::set(r.ui->names, (u64)c, name);
    r.ui->named->insert(name, c);
  } else {
    vn::hash::remove(r.ui->names, (u64)c);
  }
}
ID32 control_get_name(Control c) {
  Ref r = live(c);
  return r ? vn::hash::get(r.ui->names, (u64)c, (ID32)0) : 0;
}
const char* control_label(Control c) {
  ID32 name = control_get_name(c);
  const char* text = name && strings::initialized() ? strings::find(name, nullptr) : nullptr;
  if (!valid_control(c)) return "<invalid>";
  return text ? text : "";
}

namespace {
bool named_walk(UIData& ui, Control c, ID32 name, vn::Array<Control>* out, Control* first, u32 guard) {
  ControlData* d = control_record(c);
  if (!d || guard > layout::kMaxDepth) return false;
  for (Control child : d->all_children) {
    if (valid_control(child) && vn::hash::get(ui.names, (u64)child, (ID32)0) == name) {
      if (first) {
        *first = child;
        return true;
      }
      vn::array::push(*out, child);
    }
    if (named_walk(ui, child, name, out, first, guard + 1)) return true;
  }
  return false;
}
}  // namespace

Control control_get_named_in(Control c, ID32 name) {
  Ref r = ref(c);
  Control found = 0;
  if (r && name) named_walk(*r.ui, c, name, nullptr, &found, 0);
  return found;
}
void control_get_named_all_in(Control c, ID32 name, vn::Array<Control>& out) {
  Ref r = ref(c);
  if (r && name) named_walk(*r.ui, c, name, &out, nullptr, 0);
}
ID32 control_get_type(Control c) {
  ControlData* d = control_record(c);
  return d && !d->dead ? d->type : 0;
}
void control_set_type(Control c, ID32 type) {
  if (ControlData* d = control_record(c)) d->type = type;
}
blocks::BlockStruct control_get_data(Control c) {
  ControlData* d = control_record(c);
  return d ? d->data : blocks::BlockStruct(0);
}
Entity control_get_ui(Control c) {
  ControlData* d = control_record(c);
  return d ? d->ui : 0;
}
Entity control_get_attached(Control c) {
  UIRegistry* reg = registry();
  return reg && c ? vn::hash::get(reg->attached, (u64)c, (Entity)0) : 0;
}
Control control_attached_to(Entity e) {
  UIRegistry* reg = registry();
  if (!reg || !e) return 0;
  for (const auto& entry : reg->attached)
    if (entry.value == e && valid_control((Control)entry.key)) return (Control)entry.key;
  return 0;
}

// --- geometry --------------------------------------------------------------------------------

void rescale_subtree(UIData& ui, Control c) {
  ControlData* d = control_record(c);
  if (!d) return;
  control_apply_bounds_abs(ui, c, abs_from_relative(ui, *d, d->bounds));
  for (u64 i = 0; i < d->all_children.count; ++i) rescale_subtree(ui, d->all_children[i]);
}

void control_set_bounds(Control c, glm::vec4 rel) {
  Ref r = ref(c);
  if (!r) return;
  if (!finite4(rel)) {
    refuse("set_bounds", c);
    return;
  }
  control_apply_bounds_abs(*r.ui, c, abs_from_relative(*r.ui, *r.c, rel));
  r.c->bounds = rel;
  r.ui->layout_pending += 1;
}

void control_set_bounds_abs(Control c, glm::vec4 absolute) {
  Ref r = ref(c);
  if (!r) return;
  if (!finite4(absolute)) {
    refuse("set_bounds_abs", c);
    return;
  }
  control_apply_bounds_abs(*r.ui, c, absolute);
  relative_from_abs(*r.ui, *r.c, true);
  r.ui->layout_pending += 1;
}

void control_set_pos(Control c, glm::vec2 rel) {
  Ref r = ref(c);
  if (!r) return;
  if (!finite2(rel)) {
    refuse("set_pos", c);
    return;
  }
  f32 p;
  glm::vec2 o;
  parent_frame(*r.ui, *r.c, p, o);
  move_abs(*r.ui, *r.c, p * rel + o);
  r.c->bounds.x = rel.x;
  r.c->bounds.y = rel.y;
}

void control_set_pos_abs(Control c, glm::vec2 absolute) {
  Ref r = ref(c);
  if (!r) return;
  if (!finite2(absolute)) {
    refuse("set_pos_abs", c);
    return;
  }
  move_abs(*r.ui, *r.c, absolute);
  relative_from_abs(*r.ui, *r.c, false);
}

void control_set_size(Control c, glm::vec2 size) {
  Ref r = ref(c);
  if (!r) return;
  if (!finite2(size)) {
    refuse("set_size", c);
    return;
  }
  ControlData& d = *r.c;
  size = glm::trunc(size);
  d.bounds.z = size.x;
  d.bounds.w = size.y;
  d.layout_flags &= ~(kLayoutHFit | kLayoutVFit);
  if (size.x == 0.0f) d.layout_flags |= kLayoutHFit;
  if (size.y == 0.0f) d.layout_flags |= kLayoutVFit;
  f32 s = resolved(*r.ui, d);
  f32 dw = trunc_delta(s * size.x, d.bounds_abs.z), dh = trunc_delta(s * size.y, d.bounds_abs.w);
  d.bounds_abs.z = s * size.x;
  d.bounds_abs.w = s * size.y;
  if (d.bounds_fn && (dw != 0.0f || dh != 0.0f)) d.bounds_fn(*r.ui, d, glm::vec4(0.0f, 0.0f, dw, dh));
  r.ui->layout_pending += 1;
}

glm::vec4 control_get_bounds(Control c) {
  ControlData* d = control_record(c);
  if (!d) return glm::vec4(0.0f);
  glm::vec4 b = d->bounds_abs;
  if (ControlData* p = control_record(d->parent)) {
    b.x -= p->bounds_abs.x;
    b.y -= p->bounds_abs.y;
  }
  return b;
}

glm::vec4 control_get_bounds_abs(Control c) {
  ControlData* d = control_record(c);
  return d ? d->bounds_abs : glm::vec4(0.0f);
}

bool control_contains(Control c, f32 x, f32 y) {
  ControlData* d = control_record(c);
  return d && bounds_contain(d->bounds_abs, x, y);
}

f32 control_get_scale(Control c) {
  ControlData* d = control_record(c);
  return d ? d->scale : 1.0f;
}

void control_set_scale(Control c, f32 scale) {
  Ref r = ref(c);
  if (!r || r.c->scale == scale) return;
  if (!finite(scale) || scale == 0.0f) {
    refuse("set_scale", c);
    return;
  }
  r.c->scale = scale;
  rescale_subtree(*r.ui, c);
  mark_changed(*r.ui, false);
}

f32 control_get_scale_resolved(Control c) {
  Ref r = ref(c);
  return r ? resolved(*r.ui, *r.c) : 1.0f;
}

glm::vec2 control_get_render_offset(Control c) {
  ControlData* d = control_record(c);
  return d ? d->render_offset : glm::vec2(0.0f);
}
void control_set_render_offset(Control c, glm::vec2 offset) {
  ControlData* d = control_record(c);
  if (!d) return;
  if (!finite2(offset)) {
    refuse("set_render_offset", c);
    return;
  }
  d->render_offset = offset;
}
f32 control_get_render_scale(Control c) {
  ControlData* d = control_record(c);
  return d ? d->render_scale : 1.0f;
}
void control_set_render_scale(Control c, f32 scale) {
  ControlData* d = control_record(c);
  if (!d) return;
  if (!finite(scale)) {
    refuse("set_render_scale", c);
    return;
  }
  d->render_scale = scale;
}
glm::vec2 control_get_render_origin(Control c) {
  ControlData* d = control_record(c);
  return d ? d->render_origin : glm::vec2(0.5f);
}
void control_set_render_origin(Control c, glm::vec2 origin) {
  ControlData* d = control_record(c);
  if (!d) return;
  if (!finite2(origin)) {
    refuse("set_render_origin", c);
    return;
  }
  d->render_origin = origin;
}

namespace {
// The render transform p -> s * p + t of a control, its own mapping followed by its parent's.
void render_transform(const ControlData& d, f32& s, glm::vec2& t, u32 guard) {
  f32 sp = 1.0f;
  glm::vec2 tp(0.0f);
  if (ControlData* p = control_record(d.parent); p && guard < layout::kMaxDepth) render_transform(*p, sp, tp, guard + 1);
  glm::vec2 e(d.bounds_abs.x, d.bounds_abs.y), w(d.bounds_abs.z, d.bounds_abs.w);
  f32 k = d.render_scale;
  glm::vec2 h = e + d.render_offset;
  glm::vec2 l = w * d.render_origin + h;
  s = sp * k;
  t = tp + sp * (l + k * (h - l) - k * e);
}
}  // namespace

glm::vec4 control_get_render_bounds(Control c) {
  ControlData* d = control_record(c);
  if (!d) return glm::vec4(0.0f);
  f32 s;
  glm::vec2 t;
  render_transform(*d, s, t, 0);
  return glm::vec4(s * d->bounds_abs.x + t.x, s * d->bounds_abs.y + t.y, s * d->bounds_abs.z, s * d->bounds_abs.w);
}

f32 control_get_draw_scale(Control c) {
  Ref r = ref(c);
  if (!r) return 1.0f;
  f32 s;
  glm::vec2 t;
  render_transform(*r.c, s, t, 0);
  return resolved(*r.ui, *r.c) * s;
}

// --- flags and plain values ---------------------------------------------------------------------

bool control_get_visible(Control c) {
  ControlData* d = control_record(c);
  return d && d->visible;
}
void control_set_visible(Control c, bool visible) {
  Ref r = ref(c);
  if (!r || r.c->visible == visible) return;
  r.c->visible = visible;
  if (!visible) drop_input_walk(*r.ui, c, 0);
  mark_changed(*r.ui, false);
}
bool control_get_disabled(Control c) {
  ControlData* d = control_record(c);
  return d && d->disabled;
}
void control_set_disabled(Control c, bool disabled) {
  Ref r = ref(c);
  if (!r) return;
  r.c->disabled = disabled;
  if (disabled) drop_input_walk(*r.ui, c, 0);
}
bool control_get_allow_input(Control c) {
  ControlData* d = control_record(c);
  return d && d->allow_input;
}
void control_set_allow_input(Control c, bool allow) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->allow_input = allow;
  if (!allow) d->input_inside = d->input_pressed = false;
}
bool control_get_allow_bounds_event(Control c) {
  ControlData* d = control_record(c);
  return d && d->allow_bounds_event;
}
void control_set_allow_bounds_event(Control c, bool allow) {
  if (ControlData* d = control_record(c)) d->allow_bounds_event = allow;
}
f32 control_get_opacity(Control c) {
  ControlData* d = control_record(c);
  return d ? d->opacity : 0.0f;
}
void control_set_opacity(Control c, f32 opacity) {
  if (ControlData* d = control_record(c)) d->opacity = opacity;
}
ID32 control_get_palette(Control c) {
  return valid_control(c) ? control_record(c)->palette : 0;
}
void control_set_palette(Control c, ID32 palette) {
  if (valid_control(c)) control_record(c)->palette = palette;
}
ID32 get_style_id(Control c) {
  ControlData* d = control_record(c);
  return d ? d->style_id : 0;
}
i32 control_get_behave(Control c) {
  ControlData* d = control_record(c);
  return d ? d->behave : kUnset;
}
void control_set_behave(Control c, i32 behave) {
  Ref r = ref(c);
  if (!r) return;
  r.c->behave = behave;
  if (r.c->contain == kUnset) r.c->contain = 0;
  mark_changed(*r.ui, false);
}
i32 control_get_contain(Control c) {
  ControlData* d = control_record(c);
  return d ? d->contain : kUnset;
}
void control_set_contain(Control c, i32 contain) {
  Ref r = ref(c);
  if (!r) return;
  r.c->contain = contain;
  if (r.c->behave == kUnset) r.c->behave = layout::kLeft | layout::kTop;
  mark_changed(*r.ui, false);
}
glm::vec4 control_get_margin(Control c) {
  ControlData* d = control_record(c);
  return d ? d->margin : glm::vec4(0.0f);
}
void control_set_margin(Control c, glm::vec4 margin) {
  Ref r = ref(c);
  if (!r) return;
  if (!finite4(margin)) {
    refuse("set_margin", c);
    return;
  }
  r.c->margin = margin;
  mark_changed(*r.ui, false);
}
glm::vec4 control_get_padding(Control c) {
  ControlData* d = control_record(c);
  return d ? d->padding : glm::vec4(0.0f);
}
void control_set_padding(Control c, glm::vec4 padding) {
  Ref r = ref(c);
  if (!r) return;
  if (!finite4(padding)) {
    refuse("set_padding", c);
    return;
  }
  r.c->padding = padding;
  mark_changed(*r.ui, false);
}
glm::vec2 control_get_percents(Control c) {
  ControlData* d = control_record(c);
  return d ? d->percents : glm::vec2(0.0f);
}
void control_set_percents(Control c, glm::vec2 percents) {
  Ref r = ref(c);
  if (!r) return;
  if (!finite2(percents)) {
    refuse("set_percents", c);
    return;
  }
  r.c->percents = percents;
  mark_changed(*r.ui, false);
}
void control_set_limits(Control c, glm::vec2 min, glm::vec2 max) {
  ControlData* d = control_record(c);
  if (!d) return;
  if (!finite2(min) || !finite2(max)) {
    refuse("set_limits", c);
    return;
  }
  d->min_size = min;
  d->max_size = max;
}
u32 control_get_layout_flags(Control c) {
  ControlData* d = control_record(c);
  return d ? d->layout_flags : 0;
}
void control_drop_input(Control c) {
  Ref r = ref(c);
  if (r) drop_input_walk(*r.ui, c, 0);
}
bool control_get_allow_keys(Control c) {
  ControlData* d = control_record(c);
  return d && d->allow_keys;
}
void control_set_allow_keys(Control c, bool allow) {
  if (ControlData* d = control_record(c)) d->allow_keys = allow;
}
bool control_get_allow_tab(Control c) {
  ControlData* d = control_record(c);
  return d && d->allow_tab;
}
void control_set_allow_tab(Control c, bool allow) {
  if (ControlData* d = control_record(c)) d->allow_tab = allow;
}
void control_set_allow_drag(Control c, bool allow, u32 tag) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->allow_drag = allow;
  d->drag_tag = tag;
  if (!allow) {
    d->drag_state = 0;
    d->drag_start = glm::vec2(0.0f);
    d->drag_extra = 0;
  }
}
bool control_get_allow_drag(Control c) {
  ControlData* d = control_record(c);
  return d && d->allow_drag;
}
bool control_get_clip(Control c) {
  ControlData* d = control_record(c);
  return d && d->clip;
}
void control_set_clip(Control c, bool clip) {
  if (ControlData* d = control_record(c)) d->clip = clip;
}
void control_set_system_cursor(Control c, u32 cursor) {
  if (ControlData* d = control_record(c)) d->system_cursor = cursor;
}
bool control_get_input_inside(Control c) {
  ControlData* d = control_record(c);
  return d && d->input_inside;
}
bool control_get_input_pressed(Control c) {
  ControlData* d = control_record(c);
  return d && d->input_pressed;
}
void control_set_droppable_tags(Control c, const ID32* tags, u32 count) {
  ControlData* d = control_record(c);
  if (!d) return;
  vn::array::clear(d->droppable_tags);
  if (tags && count) vn::array::append(d->droppable_tags, tags, count);
}
const vn::Array<ID32>* control_get_droppable_tags(Control c) {
  ControlData* d = control_record(c);
  return d ? &d->droppable_tags : nullptr;
}
void control_set_droppable_flags(Control c, u32 flags) {
  if (ControlData* d = control_record(c)) d->droppable_flags = flags;
}
u32 control_get_droppable_flags(Control c) {
  ControlData* d = control_record(c);
  return d ? d->droppable_flags : 0;
}
void control_set_droppable_payload(Control c, u64 payload) {
  if (ControlData* d = control_record(c)) d->droppable_payload = payload;
}
u64 control_get_droppable_payload(Control c) {
  ControlData* d = control_record(c);
  return d ? d->droppable_payload : 0;
}
void control_set_render(Control c, RenderCallable fn) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->render_override = std::move(fn);
  d->render_fn = d->render_override ? render_trampoline : nullptr;
}
void control_set_pre_render(Control c, RenderCallable fn) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->pre_render_override = std::move(fn);
  d->pre_render_fn = d->pre_render_override ? pre_render_trampoline : nullptr;
}
void control_set_events(Control c, RenderCallable fn) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->events_override = std::move(fn);
  d->events_fn = d->events_override ? events_trampoline : nullptr;
}
void control_set_process(Control c, ProcessCallable fn) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->process_override = std::move(fn);
  d->process_fn = d->process_override ? process_trampoline : nullptr;
}
void control_set_render_direct(Control c, RenderFn fn) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->render_override = nullptr;
  d->render_fn = fn;
}
void control_set_process_direct(Control c, ProcessFn fn) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->process_override = nullptr;
  d->process_fn = fn;
}
void control_set_events_direct(Control c, RenderFn fn) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->events_override = nullptr;
  d->events_fn = fn;
}
void control_set_bounds_fn(Control c, BoundsCallable fn) {
  ControlData* d = control_record(c);
  if (!d) return;
  d->bounds_override = std::move(fn);
  d->bounds_fn = d->bounds_override ? bounds_trampoline : nullptr;
}

// --- layout ----------------------------------------------------------------------------------

bool fit_width(i32 contain, u32 layout_flags) {
  return (contain != kUnset && ((u32)contain & layout::kHFit)) || (layout_flags & layout::kHFit);
}
bool fit_height(i32 contain, u32 layout_flags) {
  return (contain != kUnset && ((u32)contain & layout::kVFit)) || (layout_flags & layout::kVFit);
}

namespace {
void apply_bounds(UIData& ui, ControlData* d, glm::vec4 b) {
  Control c = d->control;
  glm::vec4 delta(trunc_delta(b.x, d->bounds_abs.x), trunc_delta(b.y, d->bounds_abs.y), trunc_delta(b.z, d->bounds_abs.z),
                  trunc_delta(b.w, d->bounds_abs.w));
  if (delta == glm::vec4(0.0f)) return;
  d->bounds_abs = b;
  if (delta.x != 0.0f || delta.y != 0.0f) control_shift_descendants(ui, c, (i32)delta.x, (i32)delta.y);
  if (d->allow_bounds_event) {
    UIEvent e = new_event(ui, intern("bounds"), c);
    memcpy(e.payload, &delta[0], sizeof(f32) * 4);
    queue_event(ui, e);
  }
  if (d->bounds_fn) d->bounds_fn(ui, *d, delta);
}
}  // namespace

void control_apply_bounds_abs(UIData& ui, Control c, glm::vec4 b) {
  if (ControlData* d = control_record(c)) apply_bounds(ui, d, b);
}

void control_shift_descendants(UIData& ui, Control c, i32 dx, i32 dy) {
  ControlData* d = control_record(c);
  if (!d) return;
  for (Control child : d->all_children) {
    ControlData* ch = control_record(child);
    if (!ch) continue;
    ch->bounds_abs.x += (f32)dx;
    ch->bounds_abs.y += (f32)dy;
    control_shift_descendants(ui, child, dx, dy);
  }
}

void control_apply_layout_rect(UIData& ui, Control c, glm::vec4 rect) {
  control_apply_bounds_abs(ui, c, rect);
  ui.layout_pending += 1;
}

u32 layout_build_item(UIData& ui, Control c, vn::Array<LayoutPair>& pairs, f32 p, u32 level) {
  ControlData* d = control_record(c);
  if (!d || d->dead || !d->visible || level >= layout::kMaxDepth) return layout::kNone;
  layout::Context& lc = ui.layout;
  f32 s = p * d->scale;
  f32 width = fit_width(d->contain, d->layout_flags) ? 0.0f : d->bounds_abs.z;
  f32 height = fit_height(d->contain, d->layout_flags) && d->collapse[1] <= 0 ? 0.0f : d->bounds_abs.w;
  u32 contain, behave;
  glm::vec2 u(0.0f);
  if (d->contain == kUnset || d->behave == kUnset) {
    contain = 0;
    behave = layout::kLeft | layout::kTop;
    u = glm::vec2(d->bounds_abs.x, d->bounds_abs.y);
    if (ControlData* parent = control_record(d->parent); parent && !parent->dead)
      u -= glm::vec2(parent->bounds_abs.x, parent->bounds_abs.y);
  } else {
    contain = (u32)d->contain & ~(layout::kHFit | layout::kVFit);
    behave = (u32)d->behave;
  }
  u32 item = layout::add_item(lc);
  if (item == layout::kNone) return item;
  vn::array::push(pairs, LayoutPair{item, d});
  layout::set_size(lc, item, width, height);
  glm::vec2 max = d->max_size;
  for (u32 k = 0; k < 2; ++k)
    if (max[k] != layout::kNoMax) max[k] *= s;
  layout::set_limits(lc, item, d->min_size * s, max);
  layout::set_contain(lc, item, contain);
  layout::set_behave(lc, item, behave);
  layout::set_margins(lc, item, u.x + p * d->margin.x, u.y + p * d->margin.y, p * d->margin.z, p * d->margin.w);
  layout::set_padding(lc, item, s * d->padding.x, s * d->padding.y, s * d->padding.z, s * d->padding.w);
  if (d->percents.x > 0.0f) layout::set_percent(lc, item, 0, d->percents.x);
  if (d->percents.y > 0.0f) layout::set_percent(lc, item, 1, d->percents.y);
  if (d->collapse[0] > 0) return item;
  for (u64 i = 0; i < d->all_children.count; ++i) {
    u32 child = layout_build_item(ui, d->all_children[i], pairs, s, level + 1);
    if (child != layout::kNone) layout::append(lc, item, child);
  }
  return item;
}

void layout_controls(UIData& ui) {
  if (ui.layout_mode == 0) return;
  layout::Context& lc = ui.layout;
  layout::reset(lc);
  layout::reserve(lc, (u32)ui.node_count + 1);
  u32 root = layout::add_item(lc);
  if (root == layout::kNone) return;
  layout::set_size(lc, root, ui.size.x, ui.size.y);
  vn::Array<LayoutPair> pairs(ui.allocator);
  vn::array::grow(pairs, (u64)ui.node_count + 1);
  for (u64 i = 0; i < ui.roots.count; ++i) {
    u32 item = layout_build_item(ui, ui.roots[i], pairs, ui.scale, 1);
    if (item != layout::kNone) layout::append(lc, root, item);
  }
  layout::run(lc);
  bool trace = spdlog::should_log(spdlog::level::trace);
  // Records stay put during the pass: destruction is deferred and records are never moved.
  for (const LayoutPair& pair : pairs) {
    const layout::Rect& rc = lc.rects[pair.item];
    Control c = pair.control->control;
    if (trace) spdlog::trace("set control `{}` - `{}` to {} {} {} {}\n", c, control_label(c), rc[0], rc[1], rc[2], rc[3]);
    apply_bounds(ui, pair.control, glm::vec4(rc[0], rc[1], rc[2], rc[3]));
    ui.layout_pending += 1;
  }
}

// --- events ----------------------------------------------------------------------------------

namespace {
void revive_subtree(UIData& ui, Control c, u32 guard) {
  ControlData* d = control_record(c);
  if (!d || guard > layout::kMaxDepth) return;
  for (Control child : d->all_children) revive_subtree(ui, child, guard + 1);
  if (!d->dead) return;
  d->dead = false;
  queue_event(ui, new_event(ui, intern("destroy"), c));
}
}  // namespace

void take_pending_destroys(vn::Array<Control>& taken) {
  UIRegistry* reg = registry();
  if (!reg) return;
  for (UIData* ui : reg->uis) {
    for (Control c : ui->pending_destroy) {
      vn::array::push(taken, c);
      revive_subtree(*ui, c, 0);
    }
    vn::array::clear(ui->pending_destroy);
  }
}

void finish_pending_destroys(const vn::Array<Control>& taken) {
  for (Control c : taken) control_destroy_now(c);
}

}  // namespace vorn::world::ui
