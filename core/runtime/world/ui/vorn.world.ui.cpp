// UI contexts: the registry in the universe, creating and destroying contexts, releasing a
// world's contexts, the context properties, the UI scale and the commit that numbers the
// control trees. Controls are in vorn.world.ui.control.cpp, the modifiers and the UI frame in
// vorn.world.ui.modifier.cpp.

#include "core/runtime/world/ui/vorn.world.ui.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

UIData::UIData(vn::Allocator* a)
    : controls(a),
      pending_destroy(a),
      roots(a),
      events(a, 8),
      marks(a),
      cancelled_events(a),
      inside(a),
      names(a),
      allocator(a) {
  named = VN_NEW_TAG(a, "create_ui", MultiMap<Control>, a, true);
}

UIData::~UIData() { VN_DELETE(allocator, named); }

UIRegistry::UIRegistry(vn::Allocator* a)
    : allocator(a),
      uis(a),
      controls(a),
      control_ui(a),
      entity_ui(a),
      block_control(a),
      attached(a),
      type_init(a),
      type_child_change(a),
      type_render(a),
      type_pre_render(a),
      type_process(a),
      type_handlers(a),
      text_stores(a),
      pending_renders(a),
      listeners(a),
      block_listeners(a),
      event_texts(a) {
  ids = VN_NEW_TAG(a, "ui_registry", MultiMap<Control>, a, true);
}

UIRegistry::~UIRegistry() { VN_DELETE(allocator, ids); }

UIRegistry* registry() {
  Universe* u = universe();
  return u ? u->_ui : nullptr;
}

UIRegistry& make_registry() {
  Universe* u = universe();
  VORN_ASSERT_MSG(u != nullptr, "universe");
  if (!u->_ui) u->_ui = VN_NEW_TAG(u->_allocator, "ui_registry", UIRegistry, u->_allocator);
  return *u->_ui;
}

void release_universe(Universe& u) {
  if (!u._ui) return;
  UIRegistry* r = u._ui;
  // Contexts of worlds still alive were released with their worlds; anything left goes here.
  for (ControlData* c : r->controls) {
    if (c->data && blocks::initialized() && blocks::valid_block(c->data)) blocks::destroy(c->data);
    VN_DELETE(r->allocator, c);
  }
  for (UIData* ui : r->uis) {
    layout::free(ui->layout);
    release_render(*ui);
    VN_DELETE(r->allocator, ui);
  }
  disconnect_defined(*r);
  release_type_handlers(*r);
  release_events(*r);
  VN_DELETE(u._allocator, r);
  u._ui = nullptr;
}

// --- lookups -------------------------------------------------------------------------------

bool finite(f32 v) { return std::isfinite(v); }

bool has(Entity e) { return entity::valid(e) && find(e) != nullptr; }

UIData* find(Entity e) {
  UIRegistry* r = registry();
  if (!r || !e) return nullptr;
  u32 h = vn::hash::get(r->entity_ui, (u64)e, 0u);
  return h && parray<UIData*>::valid(r->uis, h) ? r->uis[h] : nullptr;
}

UIData& context_of(Entity e) {
  UIData* ui = find(e);
  VORN_ASSERT_MSG(ui != nullptr, "ctx");
  return *ui;
}

UIData* control_context(Control c) {
  UIRegistry* r = registry();
  if (!r || !c) return nullptr;
  u32 h = vn::hash::get(r->control_ui, (u64)c, 0u);
  return h && parray<UIData*>::valid(r->uis, h) ? r->uis[h] : nullptr;
}

ControlData* control_record(Control c) {
  UIRegistry* r = registry();
  return r && c && parray<ControlData*>::valid(r->controls, c) ? r->controls[c] : nullptr;
}

// --- creation and destruction ----------------------------------------------------------------

bool canvas_size_ok(glm::vec2 size, const char* what) {
  if (finite(size.x) && finite(size.y) && size.x > 0.0f && size.y > 0.0f && size.x <= kMaxCanvas && size.y <= kMaxCanvas)
    return true;
  spdlog::warn("vorn / ui / {} refused a canvas size of `{}` x `{}`\n", what, size.x, size.y);
  return false;
}

u32 create_ui(Entity entity, glm::vec3 pos, glm::vec2 size, Entity camera) {
  WorldData* wd = entity_world_data(entity);
  if (!wd) {
    spdlog::error("vorn / ui / create_ui on `{}`: the entity has no world (data != nullptr)\n", entity);
    return 0;
  }
  if (!camera::has(camera)) {
    spdlog::error("vorn / ui / create_ui on `{}`: `{}` carries no camera (camera::has(camera))\n", entity, camera);
    return 0;
  }
  if (find(entity)) {
    spdlog::warn("vorn / ui / create_ui on `{}`: the entity already carries a UI\n", entity);
    return 0;
  }
  if (!canvas_size_ok(size, "create_ui") || !finite(pos.x) || !finite(pos.y) || !finite(pos.z)) return 0;
  UIRegistry& r = make_registry();
  UIData* ui = VN_NEW_TAG(r.allocator, "create_ui", UIData, r.allocator);
  ui->input_node = intern("any");
  ui->solid_basis = intern("vorn: material_basis/ui_solid");
  ui->font_basis = intern("vorn: material_basis/ui_font");
  ui->color_space = kColorInherit;
  ui->language = loc::get_language();
  ui->entity = entity;
  ui->world = entity::get_world(entity);
  ui->camera = camera;
  ui->pos = pos;
  ui->size = size;
  const char* theme = config::initialized() ? config::get_string("vorn.ui.theme", "vorn: ui/style/vorn") : "vorn: ui/style/vorn";
  ui->theme = intern(theme);
  layout::init(ui->layout);
  ui->ui = parray<UIData*>::add(r.uis, ui);
  vn::hash::set(r.entity_ui, (u64)entity, ui->ui);
  vn::array::push(wd->_uis, ui->ui);

  Control debug = control_create(entity);
  ui->debug_control = debug;
  control_set_disabled(debug, true);
  control_set_bounds_abs(debug, glm::vec4(0.0f, 0.0f, size.x, size.y));
  control_set_name(debug, intern(kDebugControlName));
  render_resources_build(*ui);
  return ui->ui;
}

// Frees a context's record with every control it holds; the entity map entry and the world's
// list are the caller's.
void release_context(UIRegistry& r, UIData* ui) {
  while (ui->controls.count) release_control(r, *ui, vn::array::back(ui->controls));
  layout::free(ui->layout);
  release_render(*ui);
  free(ui->pending_text);
  ui->pending_text = nullptr;
  parray<UIData*>::remove(r.uis, ui->ui, nullptr);
  VN_DELETE(r.allocator, ui);
}

void destroy(Entity e) {
  UIRegistry* r = registry();
  UIData* ui = find(e);
  if (!r || !ui) return;
  if (WorldData* wd = get_data_live(ui->world)) {
    i64 at = vn::array::index_of(wd->_uis, ui->ui);
    if (at >= 0) vn::array::remove_ordered(wd->_uis, (u64)at);
  }
  vn::hash::remove(r->entity_ui, (u64)e);
  release_context(*r, ui);
}

void shutdown_world(WorldData& world) {
  UIRegistry* r = registry();
  if (!r) return;
  for (u32 h : world._uis) {
    if (!parray<UIData*>::valid(r->uis, h)) continue;
    UIData* ui = r->uis[h];
    if (vn::hash::get(r->entity_ui, (u64)ui->entity, 0u) == h) vn::hash::remove(r->entity_ui, (u64)ui->entity);
    release_context(*r, ui);
  }
  vn::array::clear(world._uis);
}

void forget_entity(WorldData&, Entity e) {
  if (find(e)) destroy(e);
}

void mark_changed(UIData& ui, bool layout_only) {
  ui.layout_pending += 1;
  if (!layout_only) ui.commit_pending += 1;
}

// --- properties ------------------------------------------------------------------------------

void set_camera(Entity e, Entity cam) {
  if (UIData* ui = find(e)) ui->camera = cam;
}
Entity get_camera(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->camera : 0;
}
void set_render_mode(Entity e, i32 mode) {
  UIData* ui = find(e);
  if (!ui || ui->render_mode == mode) return;
  ui->render_mode = mode;
  render_resources_build(*ui);
}
i32 get_render_mode(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->render_mode : 0;
}
void set_layout_mode(Entity e, u8 mode) {
  if (UIData* ui = find(e)) ui->layout_mode = mode;
}
u8 get_layout_mode(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->layout_mode : 0;
}
void set_debug_mode(Entity e, u8 mode) {
  if (UIData* ui = find(e)) ui->debug_mode = mode;
}
u8 get_debug_mode(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->debug_mode : 0;
}
void set_color_space(Entity e, ID32 space) {
  if (UIData* ui = find(e)) ui->color_space = space;
}
ID32 get_color_space(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->color_space : 0;
}
void set_theme(Entity e, ID32 theme) {
  if (UIData* ui = find(e)) ui->theme = theme;
}
ID32 get_theme(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->theme : 0;
}
void set_material_basis(Entity e, ID32 solid, ID32 font) {
  UIData* ui = find(e);
  if (!ui || (ui->solid_basis == solid && ui->font_basis == font)) return;
  ui->solid_basis = solid;
  ui->font_basis = font;
  render_resources_build(*ui);
}
void set_input_node(Entity e, ID32 node) {
  if (UIData* ui = find(e)) ui->input_node = node;
}
ID32 get_input_node(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->input_node : 0;
}

void set_bounds(Entity e, glm::vec3 pos, glm::vec2 size) {
  UIData* ui = find(e);
  if (!ui || !canvas_size_ok(size, "set_bounds")) return;
  if (!finite(pos.x) || !finite(pos.y) || !finite(pos.z)) return;
  const bool resized = ui->size != size;
  ui->pos = pos;
  ui->size = size;
  if (resized) render_target_resize(*ui);
  commit_now(e);
  mark_changed(*ui, false);
}
glm::vec3 get_pos(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->pos : glm::vec3(0.0f);
}
glm::vec2 get_size(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->size : glm::vec2(0.0f);
}
void set_opacity(Entity e, f32 opacity) {
  if (UIData* ui = find(e)) ui->opacity = opacity;
}
f32 get_opacity(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->opacity : 0.0f;
}

void set_scale(Entity e, f32 scale) {
  UIData* ui = find(e);
  if (!ui || ui->scale == scale) return;
  if (!finite(scale) || scale <= 0.0f) {
    spdlog::warn("vorn / ui / set_scale refused `{}` for the UI of `{}`\n", scale, e);
    return;
  }
  ui->scale = scale;
  vn::Array<Control> roots(ui->allocator);
  vn::array::append(roots, ui->roots);
  for (Control c : roots)
    if (control_record(c)) rescale_subtree(*ui, c);
  mark_changed(*ui, false);
}
f32 get_scale(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->scale : 1.0f;
}
void set_transform(Entity e, const glm::mat4& m) {
  // The active draw context takes the matrix once UI rendering exists.
  if (UIData* ui = find(e)) ui->transform = m;
}
glm::mat4 get_transform(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->transform : glm::mat4(1.0f);
}
Control get_debug_control(Entity e) {
  UIData* ui = find(e);
  return ui ? ui->debug_control : 0;
}
f32 get_debug_draw_depth(Entity e) {
  UIData* ui = find(e);
  return ui ? (f32)ui->node_count * ui->depth_scale : 0.0f;
}
void commit(Entity e) {
  if (UIData* ui = find(e)) ui->commit_pending += 1;
}
void commit_now(Entity e) {
  UIData* ui = find(e);
  if (!ui) return;
  commit_tree(*ui);
  layout_controls(*ui);
}
i32 get_control_count(Entity e) {
  UIData* ui = find(e);
  return ui ? (i32)ui->roots.count : 0;
}
Control get_control(Entity e, i32 index) {
  UIData* ui = find(e);
  if (!ui || index < 0 || index >= (i32)ui->roots.count) return 0;
  return ui->roots[(u64)index];
}
Control get_named(Entity e, ID32 name) {
  UIData* ui = find(e);
  if (!ui || !name) return 0;
  for (u32 n = ui->named->first(name); n != MultiMap<Control>::kEnd; n = ui->named->next(n))
    if (valid_control(ui->named->value(n))) return ui->named->value(n);
  return 0;
}
void get_named_all(Entity e, ID32 name, vn::Array<Control>& out) {
  UIData* ui = find(e);
  if (!ui || !name) return;
  for (u32 n = ui->named->first(name); n != MultiMap<Control>::kEnd; n = ui->named->next(n))
    if (valid_control(ui->named->value(n))) vn::array::push(out, ui->named->value(n));
}

// --- commit ----------------------------------------------------------------------------------

namespace {

i32 number_subtree(UIRegistry& r, Control c, u32 root_index, i32& counter) {
  ControlData* d = control_record(c);
  if (!d) return 0;
  d->root_index = root_index;
  d->depth = ++counter;
  i32 nodes = 1;
  for (Control child : d->all_children) nodes += number_subtree(r, child, root_index, counter);
  d->nodes = nodes;
  return nodes;
}

}  // namespace

void commit_tree(UIData& ui) {
  UIRegistry* r = registry();
  if (!r) return;
  i32 counter = 0, total = 0;
  for (u64 i = 0; i < ui.roots.count; ++i) total += number_subtree(*r, ui.roots[i], (u32)(i + 1), counter);
  ui.node_count = total;
}

}  // namespace vorn::world::ui
