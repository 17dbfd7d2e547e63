// The UI and control modifiers: the hooks that make UI contexts and controls from entity
// data and keep them in step, children lists mirrored as control children, the UI frame
// (debug marks, tick, language, commit and layout), wire notifications of control events,
// and the relayout of controls whose data blocks' type was defined again.

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

// --- field reads with defaults ---------------------------------------------------------------

Row data_row(const ControlData& d) { return object_view(d.data); }

Row row_of(const ModifierView& v) {
  Row r{v.data, v.instance, v.valid && blocks::valid_block(v.data) && blocks::valid_instance(v.data, v.instance)};
  return r;
}

i32 field_of(const Row& r, const char* name) { return r.valid ? blocks::get_field_index(r.block, intern(name)) : -1; }

bool has_field(const Row& r, const char* name) { return field_of(r, name) >= 0; }

blocks::BlockFieldValue value_of(const Row& r, const char* name, i32 element) {
  i32 f = field_of(r, name);
  if (f < 0) return {};
  return element < 0 ? blocks::field_value(r.block, r.instance, f) : blocks::field_value_at(r.block, r.instance, f, element);
}

f64 read_number(const Row& r, const char* name, f64 fallback) {
  f64 n = fallback;
  blocks::BlockFieldValue v = value_of(r, name);
  return v.type != blocks::BlockFieldType::invalid && blocks::scalar_number(v, &n) ? n : fallback;
}

bool read_bool(const Row& r, const char* name, bool fallback) {
  blocks::BlockFieldValue v = value_of(r, name);
  return v.type == blocks::BlockFieldType::boolean ? v.as.boolean != 0 : fallback;
}

glm::vec2 read_vec2(const Row& r, const char* name, glm::vec2 fallback) {
  blocks::BlockFieldValue v = value_of(r, name);
  if (v.type == blocks::BlockFieldType::f32vec2 || v.type == blocks::BlockFieldType::float2) return v.as.f32vec2;
  if (v.type == blocks::BlockFieldType::f64vec2) return glm::vec2(v.as.f64vec2);
  return fallback;
}

glm::vec4 read_vec4(const Row& r, const char* name, glm::vec4 fallback) {
  blocks::BlockFieldValue v = value_of(r, name);
  if (v.type == blocks::BlockFieldType::f32vec4 || v.type == blocks::BlockFieldType::float4 ||
      v.type == blocks::BlockFieldType::color)
    return v.as.f32vec4;
  if (v.type == blocks::BlockFieldType::f64vec4) return glm::vec4(v.as.f64vec4);
  return fallback;
}

ID32 read_id(const Row& r, const char* name, ID32 fallback) {
  blocks::BlockFieldValue v = value_of(r, name);
  if (v.type == blocks::BlockFieldType::asset) return v.as.asset.asset;
  if (v.type == blocks::BlockFieldType::id32 || v.type == blocks::BlockFieldType::string || v.type == blocks::BlockFieldType::option)
    return v.as.id_32;
  return fallback;
}

blocks::BlockLink read_address(const Row& r, const char* name, i32 element) {
  blocks::BlockFieldValue v = value_of(r, name, element);
  return v.type == blocks::BlockFieldType::link ? v.as.link : blocks::BlockLink{};
}

blocks::BlockStruct read_object(const Row& r, const char* name) {
  blocks::BlockFieldValue v = value_of(r, name);
  return v.type == blocks::BlockFieldType::object ? v.as.object : blocks::BlockStruct(0);
}

u32 read_handle(const Row& r, const char* name) { return (u32)(u64)read_number(r, name, 0.0); }

void write_number(const Row& r, const char* name, f64 value) {
  i32 f = field_of(r, name);
  if (f >= 0) blocks::field_set<f64>(r.block, r.instance, f, -1, value);
}

void write_bool(const Row& r, const char* name, bool value) {
  i32 f = field_of(r, name);
  if (f >= 0) blocks::field_set<bool>(r.block, r.instance, f, -1, value);
}

void write_vec2(const Row& r, const char* name, glm::vec2 value) {
  i32 f = field_of(r, name);
  if (f >= 0) blocks::field_set<glm::vec2>(r.block, r.instance, f, -1, value);
}

f32 absolute_scale_of(Control c) {
  f32 s = control_get_scale_resolved(c);
  return s == 0.0f || !std::isfinite(s) ? 1.0f : s;
}

namespace {

const char kUIModifierBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"depth\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"bounds\" type = \"float4\" default = [0, 0, 100, 100] tags = [] }\n"
    "    { name = \"layout\" type = \"boolean\" default = true tags = [] }\n"
    "    { name = \"debug_draw\" type = \"boolean\" default = false tags = [] }\n"
    "    { name = \"camera\" type = \"link\" tags = [] }\n"
    "    { name = \"theme\" type = \"asset\" tags = [] }\n"
    "    { name = \"color_space\" type = \"id32\" default = \"inherit\" tags = [] }\n"
    "    { name = \"preview\" type = \"boolean\" default = true tags = [] }\n"
    "    { name = \"preview_size\" type = \"float2\" default = [1280, 720] tags = [] }\n"
    "  ]\n"
    "}\n";

const char kControlModifierBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"ui\" type = \"link\" tags = [] }\n"
    "    { name = \"ui_entity\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"control\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"kind\" type = \"asset\" tags = [] }\n"
    "    { name = \"settings\" type = \"object\" tags = [] }\n"
    "    { name = \"parent_entity\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"children\" type = \"[link]\" count = 0 default = [] tags = [] }\n"
    "    { name = \"visible\" type = \"boolean\" default = true tags = [] }\n"
    "    { name = \"allow_input\" type = \"boolean\" default = true tags = [] }\n"
    "    { name = \"opacity\" type = \"number\" default = 1 tags = [] }\n"
    "    { name = \"margin\" type = \"float4\" default = [0, 0, 0, 0] tags = [] }\n"
    "    { name = \"width\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"height\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"style\" type = \"asset\" tags = [] }\n"
    "    { name = \"contain\" type = \"[id32]\" count = 0 default = [] tags = [] }\n"
    "    { name = \"behave\" type = \"[id32]\" count = 0 default = [] tags = [] }\n"
    "    { name = \"wire_notify\" type = \"boolean\" default = false tags = [] }\n"
    "  ]\n"
    "}\n";

// The entity a link address names, seen from `from`, when it is live and in the same world.
Entity addressed(Entity from, const blocks::BlockLink& link) {
  Entity e = entity::resolve_link(link, from);
  return entity::valid(e) && entity::get_world(e) == entity::get_world(from) ? e : 0;
}

const char* name_text(Entity e) { return entity::name_string(e); }

const char* id_text(ID32 id) {
  const char* t = id && strings::initialized() ? strings::get(id) : nullptr;
  return t ? t : "<unknown>";
}

// Contain and behave keywords and their flag values.
struct Keyword {
  const char* word;
  u32 bits;
};
constexpr Keyword kContainWords[] = {{"row", 2},   {"flex", 2},     {"column", 3},     {"wrap", 4},      {"start", 8},
                                     {"end", 16},  {"justify", 24}, {"hfit", 0x20000}, {"vfit", 0x10000}};
constexpr Keyword kBehaveWords[] = {{"left", 32},  {"top", 64},   {"right", 128}, {"bottom", 256},
                                    {"hfill", 160}, {"vfill", 320}, {"fill", 480},  {kBehaveBreakWord, 512}};

i32 keyword_flags(const Row& r, const char* name, const Keyword* words, u32 count) {
  i32 f = field_of(r, name);
  if (f < 0) return 0;
  i32 n = blocks::field_array_count(r.block, r.instance, f);
  u32 flags = 0;
  for (i32 i = 0; i < n; ++i) {
    ID32 id = blocks::field_value_at(r.block, r.instance, f, i).as.id_32;
    for (u32 k = 0; k < count; ++k)
      if (id && id == core::id32(words[k].word)) flags |= words[k].bits;
  }
  return (i32)flags;
}

i32 contain_of(const Row& r) { return keyword_flags(r, "contain", kContainWords, std::size(kContainWords)); }
i32 behave_of(const Row& r) { return keyword_flags(r, "behave", kBehaveWords, std::size(kBehaveWords)); }

Entity default_camera(World w) { return camera::get_default(w); }

Entity camera_of(Entity e, const Row& r) {
  Entity cam = addressed(e, read_address(r, "camera"));
  return cam ? cam : default_camera(entity::get_world(e));
}

ModifierView control_view(Entity e) { return modifier::get_view(kControlModifier, e); }

void wait_for_children(Entity e) {
  if (!frame::ticks_initialized()) return;
  Universe* u = universe();
  frame::tick_once_on(
      frame::kSectionSim,
      [e, u](double) {
        if (u != universe() || !entity::valid(e)) return;
        ModifierView v = control_view(e);
        if (v.valid) resolve_children(v);
      },
      {}, nullptr, 0.0f);
}

void on_blocks_defined(u64, u32 block, u32) { relayout_control_blocks(blocks::BlockStruct(block)); }

}  // namespace

// --- system ---------------------------------------------------------------------------------

void define_modifier_blocks() {
  if (!blocks::initialized() || !strings::initialized()) return;
  for (const char* s : {kUIModifierName, kControlModifierName, "inherit", "any", kDebugControlName, "destroy", "bounds",
                        "language", "unfocus", "uncapture"})
    strings::add(s);
  for (const Keyword& k : kContainWords) strings::add(k.word);
  for (const Keyword& k : kBehaveWords) strings::add(k.word);
  if (!blocks::has_block(kUIModifier)) blocks::define(kUIModifier, kUIModifierBlock, sizeof(kUIModifierBlock) - 1);
  if (!blocks::has_block(kControlModifier))
    blocks::define(kControlModifier, kControlModifierBlock, sizeof(kControlModifierBlock) - 1);
}

void register_modifier_hooks() {
  modifier::on_pre(kUIModifier, on_pre);
  modifier::on_tick(kUIModifier, on_tick);
  modifier::on_changed(kUIModifier, on_changed);
  modifier::on_detach(kUIModifier, on_detach);
  modifier::on_pre(kControlModifier, control_on_pre);
  modifier::on_tick(kControlModifier, control_on_tick);
  modifier::on_changed(kControlModifier, control_on_changed);
  modifier::on_detach(kControlModifier, control_on_detach);
}

void connect_defined(UIRegistry& r) {
  if (wire::running() && !r.defined_connection) {
    Universe* u = universe();
    r.defined_connection = (u32)wire::connect(wire::make_id("vorn.blocks.defined"), [u](u64 h, u32 block, u32 instance) {
                             if (u == universe()) on_blocks_defined(h, block, instance);
                           }).id;
  }
}

void disconnect_defined(UIRegistry& r) {
  if (r.defined_connection && wire::running()) wire::disconnect((i32)r.defined_connection);
  if (r.config_connection && wire::running()) wire::disconnect((i32)r.config_connection);
  r.defined_connection = 0;
  r.config_connection = 0;
}

// --- the UI modifier -------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  VORN_ASSERT_MSG(get_data(world) != nullptr, "data != nullptr");
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem item = sets.item((i32)i);
    Entity e = (Entity)item.entity;
    ModifierView v{e, world, data, item.instance, blocks::valid_block(data) && blocks::valid_instance(data, item.instance)};
    Row r = row_of(v);
    f32 depth = (f32)read_number(r, "depth", 0.0);
    glm::vec4 bounds = read_vec4(r, "bounds", glm::vec4(0.0f, 0.0f, 100.0f, 100.0f));
    bool preview = read_bool(r, "preview", true);
    glm::vec2 preview_size = read_vec2(r, "preview_size", glm::vec2(1280.0f, 720.0f));
    Entity cam = camera_of(e, r);
    glm::vec3 pos = preview ? glm::vec3(0.0f, 0.0f, depth) : glm::vec3(bounds.x, bounds.y, depth);
    glm::vec2 size = preview ? preview_size : glm::vec2(bounds.z, bounds.w);
    if (!create_ui(e, pos, size, cam)) continue;
    set_debug_mode(e, read_bool(r, "debug_draw", false) ? 1 : 0);
    set_layout_mode(e, read_bool(r, kFieldLayoutMode, true) ? 1 : 0);
    set_render_mode(e, 2);
    if (ID32 theme = read_id(r, "theme", 0)) set_theme(e, theme);
    set_color_space(e, read_id(r, "color_space", kColorInherit));
  }
}

void on_tick(World world, blocks::BlockStruct, const EventSets& sets, double) {
  ProfileZone zone("vorn::world::ui::on_tick");
  WorldData* wd = get_data(world);
  VORN_ASSERT_MSG(wd != nullptr, "data != nullptr");
  for (u32 i = 0; i < sets.count(); ++i) {
    Entity e = (Entity)sets.item((i32)i).entity;
    if (UIData* ui = find(e)) do_tick_ui(*wd, *ui);
  }
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::ui::on_changed");
  ModifierInstView view{world, data, sets};
  view.each_changed([&](Entity e, const ModifierChangedItem& item) {
    if (!find(e)) return;
    ModifierView v{e, world, data, item.instance, blocks::valid_block(data) && blocks::valid_instance(data, item.instance)};
    Row r = row_of(v);
    ID32 f = item.field;
    f32 depth = (f32)read_number(r, "depth", 0.0);
    glm::vec4 bounds = read_vec4(r, "bounds", glm::vec4(0.0f, 0.0f, 100.0f, 100.0f));
    bool preview = read_bool(r, "preview", true);
    glm::vec2 preview_size = read_vec2(r, "preview_size", glm::vec2(1280.0f, 720.0f));
    if (f == core::id32("debug_draw")) {
      set_debug_mode(e, read_bool(r, "debug_draw", false) ? 1 : 0);
    } else if (f == core::id32(kFieldLayoutMode)) {
      set_layout_mode(e, read_bool(r, kFieldLayoutMode, true) ? 1 : 0);
    } else if (f == core::id32("theme")) {
      set_theme(e, read_id(r, "theme", 0));
    } else if (f == core::id32("color_space")) {
      set_color_space(e, read_id(r, "color_space", kColorInherit));
    } else if (f == core::id32("camera")) {
      Entity cam = addressed(e, read_address(r, "camera"));
      set_camera(e, cam ? cam : default_camera(world));
    } else if (f == core::id32("bounds")) {
      if (!preview) set_bounds(e, glm::vec3(bounds.x, bounds.y, depth), glm::vec2(bounds.z, bounds.w));
    } else if (f == core::id32("preview")) {
      set_bounds(e, glm::vec3(bounds.x, bounds.y, depth), preview ? preview_size : glm::vec2(bounds.z, bounds.w));
    } else if (f == core::id32("preview_size")) {
      if (preview) set_bounds(e, glm::vec3(bounds.x, bounds.y, depth), preview_size);
    }
  });
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* wd = get_data_live(world);
  for (u32 i = 0; i < sets.count(); ++i) {
    Entity e = (Entity)sets.item((i32)i).entity;
    if (find(e)) destroy(e);
    spdlog::info("- detached a ui from `{}` (`{}`) in world `{}` (`{}`)\n", id_text(entity::get_name(e)), e,
                 id_text(wd ? wd->_id : 0), world);
  }
}

// --- the UI frame ------------------------------------------------------------------------------

const vn::Array<DebugMark>& debug_marks(const UIData& ui) { return ui.marks; }

void do_tick_ui(WorldData& world, UIData& ui) {
  ProfileZone zone("vorn::world::ui::do_tick_ui");
  if (ui.world != world._handle || tag_has(world._handle, intern("edit"))) return;
  control_set_bounds_abs(ui.debug_control, glm::vec4(0.0f, 0.0f, ui.size.x, ui.size.y));
  f32 d = (f32)ui.node_count * ui.depth_scale;
  vn::array::clear(ui.marks);
  if (ui.debug_mode) {
    if (!settings::initialized() || settings::get_bool(kDebugSetting, true)) {
      vn::array::push(ui.marks, DebugMark{glm::vec4(ui.pointer.x - 2.0f, ui.pointer.y - 2.0f, 4.0f, 4.0f), glm::vec4(1, 0, 0, 1), d, true});
      vn::array::push(ui.marks, DebugMark{glm::vec4(0.0f, 0.0f, ui.size.x, ui.size.y), glm::vec4(0, 1, 0, 1), d, false});
    }
    // The pointer mark belongs to the debug view, not to every UI.
    vn::array::push(ui.marks, DebugMark{glm::vec4(ui.pointer.x - 6.0f, ui.pointer.y - 6.0f, 12.0f, 12.0f), glm::vec4(0, 1, 0, 1), d, true});
  }
  ui.tick += 1;
  ID32 language = loc::get_language();
  if (language != ui.language) {
    spdlog::info("ui language changed!\n");
    ui.language = language;
    UIEvent e;
    memset(&e, 0, sizeof(e));
    e.id = event_make_id(ui);
    e.type = intern("language");
    queue_event(ui, e);
  }
  commit_and_layout(ui);
  process_input(ui);
}

void commit_and_layout(UIData& ui) {
  ProfileZone zone("ui commit + layout");
  bool c = ui.commit_pending > 0, l = ui.layout_pending > 0;
  if (c) {
    ProfileZone commit_zone("ui commit");
    commit_tree(ui);
  }
  if (c || l) {
    ProfileZone layout_zone("ui layout");
    layout_controls(ui);
  }
  ui.commit_pending = 0;
  ui.layout_pending = 0;
}

// --- the control modifier ----------------------------------------------------------------------

Entity find_control_ui(World world, Entity e, const ModifierView& view) {
  Row r = row_of(view);
  if (has_field(r, "ui")) {
    Entity u = addressed(e, read_address(r, "ui"));
    if (u) return u;
  }
  Entity context = entity::get_context(e);
  if (entity::valid(context)) {
    vn::Array<Entity> all(vn::default_allocator());
    entity::list_context_all(context, all);
    for (Entity x : all)
      if (modifier_has(kUIModifier, x)) return x;
  }
  ModifierBlocks b = modifier::get_blocks(world, kUIModifier);
  if (b.data && blocks::valid_block(b.data) && blocks::instance_count(b.data) > 0)
    return (Entity)blocks::get_handle(b.data, blocks::get_instance_at(b.data, 0));
  return 0;
}

void control_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  VORN_ASSERT_MSG(get_data(world) != nullptr, "data != nullptr");
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem item = sets.item((i32)i);
    Entity e = (Entity)item.entity;
    ModifierView v{e, world, data, item.instance,
                   entity::valid(e) && blocks::valid_block(data) && blocks::valid_instance(data, item.instance)};
    Entity u = find_control_ui(world, e, v);
    if (!entity::valid(u)) {
      spdlog::warn("vorn / ui / control / no valid UI found for control modifier, ignoring for now! On entity `{}` `{}`\n", name_text(e), e);
      continue;
    }
    spdlog::info("vorn / ui / control / UI found for control modifier  `{}` `{}` - ui `{}` `{}`\n", name_text(e), e, name_text(u), u);
    Row r = row_of(v);
    if (r.valid) {
      vn::Array<UUID> path(vn::default_allocator());
      entity::get_relative_address(u, e, path);
      blocks::Address address = blocks::make_address(path);
      write_number(r, kFieldUIEntity, (f64)core::tag(u, core::Tag::entity));
      i32 f = field_of(r, "ui");
      if (f >= 0 && blocks::field_type(r.block, f) == blocks::BlockFieldType::link) {
        blocks::BlockFieldValue lv;
        lv.type = blocks::BlockFieldType::link;
        lv.as.link.address = address;
        blocks::field_set_value(r.block, r.instance, f, -1, lv);
      }
    }
    refresh_control(e, v);
  }
}

void refresh_control(Entity e, const ModifierView& view) {
  UIRegistry* reg = registry();
  if (!reg) return;
  Row r = row_of(view);
  Entity u = (Entity)read_handle(r, kFieldUIEntity);
  Control c = (Control)read_handle(r, "control");
  Entity attached = control_get_attached(c);
  bool owned = valid_control(c) && (attached == 0 || attached == e);
  blocks::BlockStruct s = read_object(r, "settings");
  ID32 t = owned ? control_get_type(c) : 0;
  ID32 k = read_id(r, "kind", 0);
  if (owned) {
    if (k != 0 && k == t && has(u) && blocks::valid_block(s))
      s = blocks::duplicate(s);
    else
      s = 0;
    control_clear(c, 1);
    control_destroy(c);
  }
  if (!has(u)) {
    spdlog::warn("vorn / ui / control / no valid UI found for control modifier, ignoring for now! On entity `{}` `{}`\n", name_text(e), e);
    return;
  }
  spdlog::info("vorn / ui / control / UI found for control modifier  `{}` `{}` - ui `{}` `{}`\n", name_text(e), e, name_text(u), u);
  Control n = k ? make_control(u, k, s) : make_control(u, 0, 0);
  if (!n) return;
  control_set_name(n, entity::get_name(e));
  if (r.valid) {
    bool was = blocks::get_transient(r.block, r.instance);
    if (!was) blocks::set_transient(r.block, r.instance, true);
    write_number(r, "control", (f64)core::tag(n, core::Tag::control));
    i32 fs = field_of(r, "settings");
    if (fs >= 0) blocks::field_set<blocks::BlockStruct>(r.block, r.instance, fs, -1, k ? control_get_data(n) : blocks::BlockStruct(0));
    if (!was) blocks::set_transient(r.block, r.instance, false);
  }
  vn::hash::set(reg->attached, (u64)n, e);
  apply_control_fields(view);
  Entity p = (Entity)read_handle(r, kFieldParent);
  if (p && entity::valid(p)) {
    ModifierView pv = control_view(p);
    if (pv.valid) resolve_children(pv);
  }
  wait_for_children(e);
}

void apply_control_fields(const ModifierView& view) {
  Row r = row_of(view);
  Control c = (Control)read_handle(r, "control");
  if (!valid_control(c)) return;
  control_set_size(c, glm::vec2((f32)read_number(r, "width", 0.0), (f32)read_number(r, "height", 0.0)));
  set_style_id(c, read_id(r, "style", 0));
  control_set_opacity(c, (f32)read_number(r, "opacity", 1.0));
  control_set_visible(c, read_bool(r, "visible", true));
  control_set_margin(c, read_vec4(r, "margin", glm::vec4(0.0f)));
  control_set_allow_input(c, read_bool(r, "allow_input", true));
  control_set_behave(c, behave_of(r));
  control_set_contain(c, contain_of(r));
  log_control_flags(c);
}

void resolve_children(const ModifierView& view) {
  Entity e = view.entity;
  Row r = row_of(view);
  if (!r.valid || !entity::valid(e)) return;
  Control c = (Control)read_handle(r, "control");
  Entity u = (Entity)read_handle(r, kFieldUIEntity);
  if (!entity::valid(u) || !valid_control(c)) return;
  if (control_get_ui(c) != u) {
    spdlog::warn("vorn / ui / control / resolve children skipped for control - for some reason the ui stored doesn't match the control ui?! `{}` `{}`\n",
                 name_text(e), e);
    return;
  }
  control_clear(c, 1);
  i32 f = field_of(r, "children");
  i32 n = f >= 0 ? blocks::field_array_count(r.block, r.instance, f) : 0;
  vn::Hash<u8> seen(vn::default_allocator());
  for (i32 i = 0; i < n; ++i) {
    // The list may be edited by an earlier element's removal from another parent.
    ModifierView again = control_view(e);
    Row cur = row_of(again);
    if (!cur.valid || i >= blocks::field_array_count(cur.block, cur.instance, f)) break;
    Entity x = addressed(e, read_address(cur, "children", i));
    if (!entity::valid(x)) {
      spdlog::warn("vorn / ui / control / resolve children skipped invalid entity in list - for control `{}` `{}`\n", name_text(e), e);
      continue;
    }
    if (vn::hash::has(seen, (u64)x)) {
      spdlog::warn("vorn / ui / control / resolve children skipped duplicate entity `{}` `{}` - for control `{}` `{}`\n", name_text(x), x,
                   name_text(e), e);
      continue;
    }
    vn::hash::set(seen, (u64)x, (u8)1);
    ModifierView wv = control_view(x);
    if (!wv.valid) {
      spdlog::warn("vorn / ui / control / resolve children failed to find control modifier on entity `{}` `{}` - for control `{}` `{}`\n",
                   name_text(x), x, name_text(e), e);
      continue;
    }
    Row wr = row_of(wv);
    Control y = (Control)read_handle(wr, "control");
    Entity z = valid_control(y) ? control_get_ui(y) : 0;
    spdlog::info("vorn / ui / control / resolve child entity `{}` `{}` child control `{}` child ui `{}` `{}` - for control `{}` `{}`\n",
                 name_text(x), x, y, name_text(z), z, name_text(e), e);
    if (z != control_get_ui(c)) {
      spdlog::warn("vorn / ui / control / resolve children failed since child belongs to a different ui `{}` `{}` - for control `{}` `{}`\n",
                   name_text(x), x, name_text(e), e);
      continue;
    }
    Entity q = (Entity)read_handle(wr, kFieldParent);
    if (q && q != e && entity::valid(q)) {
      ModifierView qv = control_view(q);
      Row qr = row_of(qv);
      i32 qf = field_of(qr, "children");
      if (qv.valid && qf >= 0) {
        spdlog::info("vorn / ui / control / resolve children - removing child `{}` `{}` from parent `{}` `{}` - for control `{}` `{}`\n",
                     name_text(x), x, name_text(q), q, name_text(e), e);
        vn::Array<i32> drop(vn::default_allocator());
        i32 qn = blocks::field_array_count(qr.block, qr.instance, qf);
        for (i32 j = 0; j < qn; ++j)
          if (addressed(q, read_address(qr, "children", j)) == x) vn::array::push(drop, j);
        for (u64 j = drop.count; j-- > 0;) blocks::field_array_remove(qr.block, qr.instance, qf, drop[j]);
      }
    }
    if (valid_control(y)) {
      spdlog::info("vorn / ui / control / resolve children - adding child control `{}` `{}` - for control `{}` `{}`\n", name_text(x), x,
                   name_text(e), e);
      control_child_add(c, y, false);
    }
    write_number(wr, kFieldParent, (f64)e);
  }
}

void control_on_tick(World, blocks::BlockStruct, const EventSets&, double) {
  ProfileZone zone("vorn::world::ui::control_on_tick");
}

void control_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::ui::control_on_changed");
  ModifierInstView view{world, data, sets};
  view.each_changed([&](Entity e, const ModifierChangedItem& item) {
    bool ok = entity::valid(e) && blocks::valid_block(data) && blocks::valid_instance(data, item.instance);
    ModifierView v{e, world, data, item.instance, ok};
    Row r = row_of(v);
    Control c = ok ? (Control)read_handle(r, "control") : 0;
    Entity u = ok ? (Entity)read_handle(r, kFieldUIEntity) : 0;
    bool live = valid_control(c);
    ID32 f = item.field;
    if (f == core::id32("behave")) {
      if (live) control_set_behave(c, behave_of(r)), log_control_flags(c);
    } else if (f == core::id32("contain")) {
      if (live) control_set_contain(c, contain_of(r)), log_control_flags(c);
    } else if (f == core::id32("visible")) {
      if (live) control_set_visible(c, read_bool(r, "visible", true));
    } else if (f == core::id32("allow_input")) {
      if (live) control_set_allow_input(c, read_bool(r, "allow_input", true));
    } else if (f == core::id32("opacity")) {
      if (live) control_set_opacity(c, (f32)read_number(r, "opacity", 1.0));
    } else if (f == core::id32("margin")) {
      if (live) control_set_margin(c, read_vec4(r, "margin", glm::vec4(0.0f)));
    } else if (f == core::id32("width") || f == core::id32("height")) {
      if (live) control_set_size(c, glm::vec2((f32)read_number(r, "width", 0.0), (f32)read_number(r, "height", 0.0)));
    } else if (f == core::id32("style")) {
      if (live) set_style_id(c, read_id(r, "style", 0));
    } else if (f == core::id32("children")) {
      resolve_children(control_view(e));
    } else if (f == core::id32("kind")) {
      refresh_control(e, control_view(e));
    } else if (f == core::id32("ui")) {
      Entity x = addressed(e, read_address(r, "ui"));
      if (x != u) {
        if (ok) write_number(r, kFieldUIEntity, (f64)core::tag(x, core::Tag::entity));
        refresh_control(e, control_view(e));
      }
    }
  });
}

void control_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* wd = get_data_live(world);
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem item = sets.item((i32)i);
    Entity e = (Entity)item.entity;
    ModifierView v{e, world, data, item.instance, blocks::valid_block(data) && blocks::valid_instance(data, item.instance)};
    Control c = entity::valid(e) || v.valid ? (Control)read_handle(row_of(v), "control") : 0;
    if (valid_control(c)) control_destroy(c);
    spdlog::info("- detached a control from `{}` (`{}`) in world `{}` (`{}`)\n", id_text(entity::get_name(e)), e,
                 id_text(wd ? wd->_id : 0), world);
  }
}

// --- flags text, wire notifications, relayout ----------------------------------------------------

namespace {
struct FlagWord {
  const char* word;
  u32 bits;
};
constexpr FlagWord kContainFlagWords[] = {{"row", 2},   {"column", 3}, {"layout", 0},   {"flex", 2},       {"wrap", 4},      {"start", 8},
                                          {"middle", 0}, {"end", 16},  {"justify", 24}, {"hfit", 0x20000}, {"vfit", 0x10000}};
constexpr FlagWord kBehaveFlagWords[] = {{"left", 32},   {"top", 64},  {"right", 128}, {"bottom", 256}, {"hfill", 160}, {"vfill", 320},
                                         {"hcenter", 0}, {"vcenter", 0}, {"center", 0}, {"fill", 480},   {"break", 512}};
}  // namespace

void flags_text(i32 value, bool contain, std::string& out) {
  if (value == kUnset) {
    out += "none ";
    return;
  }
  const FlagWord* words = contain ? kContainFlagWords : kBehaveFlagWords;
  u32 n = contain ? (u32)std::size(kContainFlagWords) : (u32)std::size(kBehaveFlagWords);
  for (u32 i = 0; i < n; ++i)
    if (((u32)value & words[i].bits) == words[i].bits) {
      out += words[i].word;
      out += ' ';
    }
}

void log_control_flags(Control c) {
  if (!spdlog::should_log(spdlog::level::debug)) return;
  std::string text = "     - contain( ";
  flags_text(control_get_contain(c), true, text);
  text += ")  - behave( ";
  flags_text(control_get_behave(c), false, text);
  text += ") ";
  spdlog::debug("flags for control {}\n{}\n", c, text);
}

void notify_control_wire(Control c, i32 index) {
  Entity x = control_get_attached(c);
  if (!x || !wire::running()) return;
  ModifierView v = control_view(x);
  if (!v.valid || !read_bool(row_of(v), kFieldWireNotify, false)) return;
  wire::send(wire::make_id(kControlModifierName, index), core::tag(x, core::Tag::entity), 0, 0, 0);
}

u32 relayout_control_blocks(blocks::BlockStruct rows) {
  UIRegistry* reg = registry();
  if (!reg || !blocks::initialized() || !blocks::valid_block(rows)) return 0;
  i32 f_reload = blocks::get_field_index(rows, core::id32("reload")), f_id = blocks::get_field_index(rows, core::id32("id"));
  if (f_reload < 0 || f_id < 0) return 0;
  vn::Hash<u8> reloaded(vn::default_allocator());
  for (i32 i = 0; i < blocks::instance_count(rows); ++i) {
    blocks::BlockInstance x = blocks::get_instance_at(rows, i);
    if (blocks::field_value(rows, x, f_reload).as.boolean) vn::hash::set(reloaded, (u64)blocks::field_value(rows, x, f_id).as.id_32, (u8)1);
  }
  if (vn::hash::size(reloaded) == 0) return 0;
  i32 moved = 0;
  vn::Array<u32> asked(vn::default_allocator());
  for (ControlData* d : reg->controls) {
    if (!blocks::valid_block(d->data)) continue;
    i32 h = blocks::move_to_current_layout(d->data) ? 1 : blocks::move_children_to_current_layout(d->data);
    moved += h;
    if (vn::hash::has(reloaded, (u64)blocks::get_type(d->data).source) || h > 0) {
      u32 ui = vn::hash::get(reg->control_ui, (u64)d->control, 0u);
      if (ui && parray<UIData*>::valid(reg->uis, ui)) vn::array::push_unique(asked, ui);
    }
  }
  for (u32 ui : asked) mark_changed(*reg->uis[ui], false);
  if (moved > 0 || asked.count)
    spdlog::info("vorn / ui / moved {} control data blocks onto their current layout, {} ui(s) relaid\n", moved, asked.count);
  return (u32)asked.count;
}

}  // namespace vorn::world::ui
