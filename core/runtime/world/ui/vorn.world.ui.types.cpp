// Control types and the UI start-up: the native handler tables and the records through which
// scripts and plugins define types (with their shared trampolines), the block types of the
// eleven built-in controls, the cached default theme and palette with the configuration
// listener, the text store of text-bearing controls and the localised text, and the init and
// process handlers of the simple built-in types (panel, image, progress, button, slider and
// check).

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

constexpr const char* kDefaultTheme = "vorn: ui/style/vorn";
constexpr const char* kDefaultPalette = "vorn: palette/ui-dark";
constexpr const char* kMissingString = "MISSING.STRING";

// Change kinds of "change" and "commit" payloads.
constexpr u8 kChangeNumber = 2;
constexpr u8 kChangeBoolean = 3;

// --- block types of the built-in controls ---------------------------------------------------

#define VORN_UI_TEXT_FIELDS                                                                 \
  "    { name = \"text\" type = \"id32\" tags = [] }\n"                                     \
  "    { name = \"text_object\" type = \"number\" default = 0 tags = [] }\n"                \
  "    { name = \"max_visible\" type = \"number\" default = -1 tags = [] }\n"               \
  "    { name = \"align\" type = \"id32\" tags = [] }\n"                                    \
  "    { name = \"align_vertical\" type = \"id32\" tags = [] }\n"                           \
  "    { name = \"text_padding\" type = \"float4\" default = [8, 0, 8, 0] tags = [] }\n"    \
  "    { name = \"localization\" type = \"object\" tags = [] }\n"                           \
  "    { name = \"face\" type = \"id32\" default = \"none\" tags = [] }\n"                  \
  "    { name = \"override\" type = \"object\" tags = [] }\n"
#define VORN_UI_STORE_FIELD "    { name = \"text_store\" type = \"number\" default = 0 tags = [] }\n"
#define VORN_UI_AUTO_SIZE_FIELD "    { name = \"auto_size\" type = \"id32\" tags = [] }\n"
#define VORN_UI_BOX_FIELDS                                               \
  "    { name = \"face\" type = \"id32\" default = \"none\" tags = [] }\n" \
  "    { name = \"override\" type = \"object\" tags = [] }\n"
#define VORN_UI_BLOCK(fields) "block = {\n  fields = [\n" fields "  ]\n}\n"

struct TypeBlock {
  ID32 type;
  const char* text;
};

const TypeBlock kTypeBlocks[] = {
    {kPanelType, VORN_UI_BLOCK(VORN_UI_BOX_FIELDS)},
    {kImageType, VORN_UI_BLOCK("    { name = \"image\" type = \"asset\" tags = [] }\n"
                               "    { name = \"material\" type = \"asset\" tags = [] }\n"
                               "    { name = \"angle\" type = \"number\" default = 0 tags = [] }\n"
                               "    { name = \"pixelated\" type = \"boolean\" default = false tags = [] }\n"
                               "    { name = \"clamped\" type = \"boolean\" default = false tags = [] }\n"
                               "    { name = \"color\" type = \"color\" default = [1, 1, 1, 1] tags = [] }\n"
                               "    { name = \"uv\" type = \"float4\" default = [0, 0, 1, 1] tags = [] }\n"
                               "    { name = \"fit\" type = \"id32\" default = \"fill\" tags = [] }\n"
                               "    { name = \"radius\" type = \"float4\" default = [0, 0, 0, 0] tags = [] }\n"
                               "    { name = \"smoothness\" type = \"float4\" default = [6, 6, 6, 6] tags = [] }\n"
                               "    { name = \"atlas\" type = \"asset\" tags = [] }\n"
                               "    { name = \"atlas_image_id\" type = \"id32\" tags = [] }\n"
                               "    { name = \"atlas_region\" type = \"id32\" tags = [] }\n" VORN_UI_BOX_FIELDS)},
    {kProgressType, VORN_UI_BLOCK("    { name = \"progress\" type = \"number\" default = 0 tags = [] }\n"
                                  "    { name = \"fill_face\" type = \"id32\" default = \"none\" tags = [] }\n" VORN_UI_BOX_FIELDS)},
    {kButtonType, VORN_UI_BLOCK(VORN_UI_TEXT_FIELDS VORN_UI_STORE_FIELD VORN_UI_AUTO_SIZE_FIELD)},
    {kWindowType, VORN_UI_BLOCK(VORN_UI_TEXT_FIELDS VORN_UI_STORE_FIELD
                                "    { name = \"header_height\" type = \"number\" default = 40 tags = [] }\n"
                                "    { name = \"closable\" type = \"boolean\" default = true tags = [] }\n"
                                "    { name = \"collapsible\" type = \"boolean\" default = true tags = [] }\n"
                                "    { name = \"resizable\" type = \"boolean\" default = true tags = [] }\n"
                                "    { name = \"movable\" type = \"boolean\" default = true tags = [] }\n"
                                "    { name = \"bring_to_front\" type = \"boolean\" default = true tags = [] }\n"
                                "    { name = \"collapsed\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"restore_size\" type = \"float2\" default = [0, 0] tags = [] }\n"
                                "    { name = \"header_face\" type = \"id32\" default = \"none\" tags = [] }\n"
                                "    { name = \"dragging\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"resizing\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"drag\" type = \"float2\" default = [0, 0] tags = [] }\n"
                                "    { name = \"over_close\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"over_collapse\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"over_resize\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"over_header\" type = \"boolean\" default = false tags = [] }\n")},
    {kSliderType, VORN_UI_BLOCK("    { name = \"value\" type = \"number\" default = 1 tags = [] }\n"
                                "    { name = \"min\" type = \"number\" default = 0 tags = [] }\n"
                                "    { name = \"max\" type = \"number\" default = 1 tags = [] }\n"
                                "    { name = \"step\" type = \"number\" default = 0 tags = [] }\n"
                                "    { name = \"invert\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"dragging\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"fill_face\" type = \"id32\" default = \"none\" tags = [] }\n" VORN_UI_BOX_FIELDS)},
    {kLabelType, VORN_UI_BLOCK(VORN_UI_TEXT_FIELDS VORN_UI_STORE_FIELD VORN_UI_AUTO_SIZE_FIELD
                               "    { name = \"unique_material\" type = \"boolean\" default = false tags = [] }\n"
                               "    { name = \"text_face\" type = \"id32\" default = \"none\" tags = [] }\n"
                               "    { name = \"auto_size_passes\" type = \"number\" default = 0 tags = [] }\n"
                               "    { name = \"scroll_offset\" type = \"number\" default = 0 tags = [] }\n"
                               "    { name = \"scroll_timer\" type = \"number\" default = 0 tags = [] }\n")},
    {kTextType, VORN_UI_BLOCK(VORN_UI_TEXT_FIELDS
                              "    { name = \"placeholder\" type = \"id32\" tags = [] }\n"
                              "    { name = \"mask\" type = \"id32\" tags = [] }\n"
                              "    { name = \"markup\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"multi_line\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"multi_cursor\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"numeric\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"email_keyboard\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"autocorrect\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"capitalize\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"max_length\" type = \"number\" default = -1 tags = [] }\n"
                              "    { name = \"select_all_on_focus\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"tab_inserts\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"tab_text\" type = \"id32\" tags = [] }\n"
                              "    { name = \"return_handled\" type = \"boolean\" default = true tags = [] }\n"
                              "    { name = \"arrow_lines\" type = \"boolean\" default = true tags = [] }\n"
                              "    { name = \"auto_indent\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"wheel_scroll\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"cursor_face\" type = \"id32\" default = \"none\" tags = [] }\n"
                              "    { name = \"edit_buffer\" type = \"number\" default = 0 tags = [] }\n"
                              "    { name = \"index\" type = \"number\" default = 0 tags = [] }\n"
                              "    { name = \"select_start\" type = \"number\" default = 0 tags = [] }\n"
                              "    { name = \"select_length\" type = \"number\" default = 0 tags = [] }\n"
                              "    { name = \"offset\" type = \"float2\" default = [0, 0] tags = [] }\n"
                              "    { name = \"editing\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"composition_length\" type = \"number\" default = 0 tags = [] }\n"
                              "    { name = \"dragging\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"column_select\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"column_anchor\" type = \"float2\" default = [0, 0] tags = [] }\n"
                              "    { name = \"last_press_time\" type = \"number\" default = 0 tags = [] }\n"
                              "    { name = \"last_press_point\" type = \"float2\" default = [0, 0] tags = [] }\n"
                              "    { name = \"click_count\" type = \"number\" default = 0 tags = [] }\n"
                              "    { name = \"blink\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"next_blink\" type = \"number\" default = 0 tags = [] }\n"
                              "    { name = \"applied_multi_line\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"applied_multi_cursor\" type = \"boolean\" default = false tags = [] }\n"
                              "    { name = \"localized_applied\" type = \"boolean\" default = false tags = [] }\n")},
    {kCheckType, VORN_UI_BLOCK("    { name = \"state\" type = \"boolean\" default = false tags = [] }\n"
                               "    { name = \"toggle_face\" type = \"id32\" default = \"none\" tags = [] }\n" VORN_UI_BOX_FIELDS)},
    {kListType, VORN_UI_BLOCK(VORN_UI_BOX_FIELDS)},
    {kScrollType, VORN_UI_BLOCK("    { name = \"scroll\" type = \"float2\" default = [0, 0] tags = [] }\n"
                                "    { name = \"drag\" type = \"float2\" default = [0, 0] tags = [] }\n"
                                "    { name = \"units\" type = \"float2\" default = [32, 32] tags = [] }\n"
                                "    { name = \"show_vertical\" type = \"boolean\" default = true tags = [] }\n"
                                "    { name = \"show_horizontal\" type = \"boolean\" default = true tags = [] }\n"
                                "    { name = \"swap_wheel\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"over_vertical\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"over_horizontal\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"dragging_vertical\" type = \"boolean\" default = false tags = [] }\n"
                                "    { name = \"dragging_horizontal\" type = \"boolean\" default = false tags = [] }\n"
                                VORN_UI_BOX_FIELDS)},
};

#undef VORN_UI_TEXT_FIELDS
#undef VORN_UI_STORE_FIELD
#undef VORN_UI_AUTO_SIZE_FIELD
#undef VORN_UI_BOX_FIELDS
#undef VORN_UI_BLOCK

void define_type_blocks() {
  if (!blocks::initialized() || !strings::initialized()) return;
  for (const char* s : {"vorn: ui/control", "vorn: ui/panel.control", "vorn: ui/image.control", "vorn: ui/progress.control",
                        "vorn: ui/button.control", "vorn: ui/window.control", "vorn: ui/slider.control",
                        "vorn: ui/label.control", "vorn: ui/text.control", "vorn: ui/check.control",
                        "vorn: ui/list.control", "vorn: ui/scroll.control", "change", "commit", "unknown", "press",
                        "release", "move", "none", "fill", "width", "height", "both"})
    strings::add(s);
  for (const TypeBlock& b : kTypeBlocks)
    if (!blocks::has_block(b.type)) blocks::define(b.type, b.text, strlen(b.text));
}

// --- defaults and the configuration listener ------------------------------------------------

// The "vorn.ui" configuration record: the default theme and the UI palette (an empty text for
// none), read by `configured_theme` and `configured_palette`.
constexpr const char* kConfigType = "vorn: config/ui.config";
const char kConfigText[] =
    "block = { fields = [\n"
    "  { name = \"theme\" type = \"string\" default = \"vorn: ui/style/vorn\" }\n"
    "  { name = \"palette\" type = \"string\" default = \"vorn: palette/ui-dark\" }\n"
    "] }\n";

void register_config() {
  if (!config::initialized() || !blocks::initialized() || !strings::initialized() || config::has_config("vorn.ui")) return;
  const ID32 type = strings::add(kConfigType);
  if (!blocks::has_block(type) && !blocks::define(type, kConfigText, sizeof(kConfigText) - 1)) return;
  blocks::BlockStruct block = blocks::create(type);
  if (blocks::valid_block(block)) config::register_config("vorn.ui", block, blocks::add(block));
}

ID32 configured_theme() {
  const char* t = config::initialized() ? config::get_string("vorn.ui.theme", kDefaultTheme) : kDefaultTheme;
  return t && *t ? intern(t) : 0;
}

ID32 configured_palette() {
  const char* t = config::initialized() ? config::get_string("vorn.ui.palette", kDefaultPalette) : kDefaultPalette;
  return t && *t ? intern(t) : 0;
}

void on_config_change(UIRegistry& r, u32 block, u32 instance) {
  if (!blocks::initialized() || !blocks::valid_block(block) || !blocks::valid_instance(block, instance)) return;
  i32 f = blocks::get_field_index(block, core::id32("config_id"));
  if (f < 0) return;
  apply_config_change(r, blocks::field_value(block, instance, f).as.id_32);
}

// --- trampolines ---------------------------------------------------------------------------

ControlTypeHandlers* handlers_of(ID32 type) {
  UIRegistry* r = registry();
  return r ? vn::hash::get(r->type_handlers, (u64)type, (ControlTypeHandlers*)nullptr) : nullptr;
}

void init_trampoline(UIData& ui, ControlData& d) {
  ControlTypeHandlers* h = handlers_of(d.type);
  if (h && h->init) {
    RenderCallable fn = h->init;
    fn(ui.entity, d.control);
  }
}

bool child_change_trampoline(UIData& ui, ControlData& parent, ControlData& child, bool adding, bool internal) {
  ControlTypeHandlers* h = handlers_of(parent.type);
  if (!h || !h->child_change) return false;
  ChildChangeCallable fn = h->child_change;
  return fn(ui.entity, parent.control, child.control, adding, internal);
}

void type_render_trampoline(UIData& ui, ControlData& d) {
  ControlTypeHandlers* h = handlers_of(d.type);
  if (h && h->render) {
    RenderCallable fn = h->render;
    fn(ui.entity, d.control);
  }
}

void prerender_trampoline(UIData& ui, ControlData& d) {
  ControlTypeHandlers* h = handlers_of(d.type);
  if (h && h->prerender) {
    RenderCallable fn = h->prerender;
    fn(ui.entity, d.control);
  }
}

void process_type_trampoline(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events) {
  ControlTypeHandlers* h = handlers_of(d.type);
  if (h && h->process) {
    ProcessCallable fn = h->process;
    fn(ui.entity, d.control, events);
  }
}

// --- events of the simple types -------------------------------------------------------------

f32 event_x(const UIEvent& e) {
  f32 x;
  memcpy(&x, e.payload, sizeof x);
  return x;
}

void queue_change(UIData& ui, Control c, ID32 type, u8 kind, f64 number, bool boolean) {
  UIEvent e;
  memset(&e, 0, sizeof e);
  e.id = event_make_id(ui);
  e.type = type;
  e.control = c;
  e.payload[0] = kind;
  memcpy(e.payload + 8, &number, sizeof number);
  e.payload[32] = boolean ? 1 : 0;
  queue_event(ui, e);
}


// --- the simple types ------------------------------------------------------------------------

void set_init_bounds(ControlData& d, f32 w, f32 h) { control_set_bounds(d.control, glm::vec4(0.0f, 0.0f, w, h)); }

// Gives the control a text store of its own and writes its handle to the row's store field.
void make_text_store(ControlData& d, const char* tag) {
  UIRegistry& r = make_registry();
  if (!d.text_store) {
    TextStore* t = VN_NEW_TAG(r.allocator, tag, TextStore, r.allocator);
    t->owner = d.control;
    d.text_store = parray<TextStore*>::add(r.text_stores, t);
  }
  Row row = data_row(d);
  transient_write(row, [&] { write_number(row, kFieldTextStore, (f64)d.text_store); });
}

void ui_control_panel_init(UIData&, ControlData& d) { control_set_clip(d.control, true); }

void ui_control_image_init(UIData&, ControlData& d) {
  set_init_bounds(d, 64.0f, 64.0f);
  control_set_allow_input(d.control, true);
}

void ui_control_progress_init(UIData&, ControlData& d) { set_init_bounds(d, 128.0f, 8.0f); }

void ui_control_button_init(UIData&, ControlData& d) {
  set_init_bounds(d, 96.0f, 32.0f);
  control_set_clip(d.control, true);
  control_set_allow_input(d.control, true);
  make_text_store(d, "ui_control_button_init");
}

void ui_control_window_init(UIData&, ControlData& d) {
  control_set_clip(d.control, true);
  control_set_allow_input(d.control, true);
  make_text_store(d, "ui_control_window_init");
}


void ui_control_slider_init(UIData&, ControlData& d) {
  set_init_bounds(d, 128.0f, 10.0f);
  control_set_allow_input(d.control, true);
}

void ui_control_check_init(UIData&, ControlData& d) {
  set_init_bounds(d, 16.0f, 16.0f);
  control_set_allow_input(d.control, true);
}

void ui_control_check_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events) {
  const ID32 release = core::id32("release");
  for (const UIEvent& e : events) {
    if (event_cancelled(ui, e.id) || e.control != d.control || e.type != release) continue;
    Row row = data_row(d);
    bool state = row.valid ? !read_bool(row, "state", false) : true;
    transient_write(row, [&] { write_bool(row, "state", state); });
    queue_change(ui, d.control, core::id32("change"), kChangeBoolean, 0.0, state);
  }
}

void ui_control_slider_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events) {
  const ID32 press = core::id32("press"), release = core::id32("release"), move = core::id32("move");
  const ID32 change = core::id32("change"), commit = core::id32("commit");
  for (const UIEvent& e : events) {
    if (event_cancelled(ui, e.id) || e.control != d.control) continue;
    Row row = data_row(d);
    if (e.type == press) {
      transient_write(row, [&] { write_bool(row, "dragging", true); });
      ui.captured = d.control;
      slider_set_value(ui, d, slider_value_at(d.control, event_x(e)), change);
    } else if (e.type == release) {
      transient_write(row, [&] { write_bool(row, "dragging", false); });
      if (ui.captured == d.control) ui.captured = 0;
      slider_set_value(ui, d, slider_value_at(d.control, event_x(e)), commit);
    } else if (e.type == move && read_bool(row, "dragging", false)) {
      slider_set_value(ui, d, slider_value_at(d.control, event_x(e)), change);
    }
  }
  slider_set_value(ui, d, read_number(data_row(d), "value", 1.0), core::id32("unknown"));
}

// The store a control's row names, when it is the control's own; otherwise null, with one
// warning for a number that names no store of this control.
TextStore* own_store(const ControlData& d, const char* what) {
  UIRegistry* r = registry();
  Row row = data_row(d);
  if (!r || !row.valid || !has_field(row, kFieldTextStore)) return nullptr;
  f64 n = read_number(row, kFieldTextStore, 0.0);
  if (n == 0.0 && !d.text_store) return nullptr;
  bool whole = std::isfinite(n) && n > 0.0 && n <= 4294967295.0 && std::floor(n) == n;
  u32 h = whole ? (u32)n : 0;
  if (!whole || h != d.text_store || !parray<TextStore*>::valid(r->text_stores, h) ||
      r->text_stores[h]->owner != d.control) {
    spdlog::warn("vorn / ui / {}: `{}` refused the text store number `{}`, which is not its own\n", what, d.control, n);
    return nullptr;
  }
  return r->text_stores[h];
}

}  // namespace

void make_label_text_store(ControlData& d) { make_text_store(d, "ui_control_label_init"); }

// --- start-up --------------------------------------------------------------------------------

void init_ui() {
  register_config();
  // The development build reads "<id>.ui_style.vn" and "<id>.ui_theme.vn" rows.
  assets::register_row_compiler("ui_style_row", "ui_style", "vorn: type/ui.style.asset", "vorn: asset/ui_style.block");
  assets::register_row_compiler("ui_theme_row", "ui_theme", "vorn: type/ui.theme.asset", "vorn: asset/ui_theme.block");
  UIRegistry& r = make_registry();
  r.default_theme = configured_theme();
  r.default_palette = configured_palette();
  connect_defined(r);
  if (wire::running() && !r.config_connection) {
    // The settings are the process's: a universe set aside while another is current hears the
    // change too (its release disconnects this).
    Universe* u = universe();
    r.config_connection = (u32)wire::connect(wire::make_id("vorn.config.change"), [u](u64, u32 block, u32 instance) {
                            if (u->_ui) on_config_change(*u->_ui, block, instance);
                          }).id;
  }
  define_modifier_blocks();
  define_type_blocks();
  type_set_init(kPanelType, ui_control_panel_init);
  type_set_render(kPanelType, ui_control_panel_render);
  type_set_init(kImageType, ui_control_image_init);
  type_set_init(kProgressType, ui_control_progress_init);
  type_set_render(kProgressType, render_progress);
  type_set_init(kButtonType, ui_control_button_init);
  type_set_render(kButtonType, ui_control_button_render);
  type_set_init(kWindowType, ui_control_window_init);
  type_set_render(kWindowType, ui_control_window_render);
  type_set_process(kWindowType, ui_control_window_process);
  type_set_init(kSliderType, ui_control_slider_init);
  type_set_render(kSliderType, render_slider);
  type_set_process(kSliderType, ui_control_slider_process);
  type_set_init(kLabelType, ui_control_label_init);
  type_set_render(kLabelType, ui_control_label_render);
  type_set_prerender(kLabelType, ui_control_label_prerender);
  type_set_process(kLabelType, ui_control_label_process);
  type_set_init(kScrollType, ui_control_scroll_init);
  type_set_child_change(kScrollType, ui_control_scroll_child_change);
  type_set_render(kScrollType, ui_control_scroll_render);
  type_set_process(kScrollType, ui_control_scroll_process);
  type_set_init(kListType, ui_control_list_init);
  type_set_child_change(kListType, ui_control_list_child_change);
  type_set_init(kTextType, ui_control_text_init);
  type_set_render(kTextType, ui_control_text_render);
  type_set_process(kTextType, ui_control_text_process);
  type_set_init(kCheckType, ui_control_check_init);
  type_set_render(kCheckType, ui_control_check_render);
  type_set_process(kCheckType, ui_control_check_process);
  register_modifier_hooks();
  connect_event_tick(r);
}

u32 apply_config_change(ID32 config_id) {
  UIRegistry* r = registry();
  return r ? apply_config_change(*r, config_id) : 0;
}

u32 apply_config_change(UIRegistry& r, ID32 config_id) {
  if (config_id != core::id32("vorn.ui")) return 0;
  ID32 theme = configured_theme(), palette = configured_palette();
  if (theme == r.default_theme && palette == r.default_palette) return 0;
  u32 moved = 0;
  for (UIData* ui : r.uis)
    if (ui->theme == r.default_theme) {
      ui->theme = theme;
      ++moved;
    }
  r.default_theme = theme;
  r.default_palette = palette;
  return moved;
}

// --- handler tables --------------------------------------------------------------------------

void type_set_init(ID32 type, InitFn fn) { vn::hash::set(make_registry().type_init, (u64)type, fn); }
void type_set_child_change(ID32 type, ChildChangeFn fn) { vn::hash::set(make_registry().type_child_change, (u64)type, fn); }
void type_set_render(ID32 type, RenderFn fn) { vn::hash::set(make_registry().type_render, (u64)type, fn); }
void type_set_prerender(ID32 type, RenderFn fn) { vn::hash::set(make_registry().type_pre_render, (u64)type, fn); }
void type_set_process(ID32 type, ProcessFn fn) { vn::hash::set(make_registry().type_process, (u64)type, fn); }

namespace {

// The callback a table holds for a type; null without a registry or an entry.
template <typename Fn>
Fn lookup(vn::Hash<Fn> UIRegistry::*table, ID32 type) {
  UIRegistry* r = registry();
  return r ? vn::hash::get(r->*table, (u64)type, (Fn) nullptr) : nullptr;
}

}  // namespace

InitFn type_get_init(ID32 type) { return lookup(&UIRegistry::type_init, type); }
ChildChangeFn type_get_child_change(ID32 type) { return lookup(&UIRegistry::type_child_change, type); }
RenderFn type_get_render(ID32 type) { return lookup(&UIRegistry::type_render, type); }
RenderFn type_get_prerender(ID32 type) { return lookup(&UIRegistry::type_pre_render, type); }
ProcessFn type_get_process(ID32 type) { return lookup(&UIRegistry::type_process, type); }

ControlTypeHandlers& type_handlers_make(ID32 type) {
  UIRegistry& r = make_registry();
  ControlTypeHandlers* h = vn::hash::get(r.type_handlers, (u64)type, (ControlTypeHandlers*)nullptr);
  if (!h) {
    h = VN_NEW_TAG(r.allocator, "type_handlers_make", ControlTypeHandlers);
    vn::hash::set(r.type_handlers, (u64)type, h);
  }
  return *h;
}

void define_type_init(ID32 type, RenderCallable fn) {
  type_handlers_make(type).init = std::move(fn);
  type_set_init(type, init_trampoline);
}
void define_type_child_change(ID32 type, ChildChangeCallable fn) {
  type_handlers_make(type).child_change = std::move(fn);
  type_set_child_change(type, child_change_trampoline);
}
void define_type_render(ID32 type, RenderCallable fn) {
  type_handlers_make(type).render = std::move(fn);
  type_set_render(type, type_render_trampoline);
}
void define_type_prerender(ID32 type, RenderCallable fn) {
  type_handlers_make(type).prerender = std::move(fn);
  type_set_prerender(type, prerender_trampoline);
}
void define_type_process(ID32 type, ProcessCallable fn) {
  type_handlers_make(type).process = std::move(fn);
  type_set_process(type, process_type_trampoline);
}

void release_type_handlers(UIRegistry& r) {
  for (auto& e : r.type_handlers) VN_DELETE(r.allocator, e.value);
  for (TextStore* t : r.text_stores) VN_DELETE(r.allocator, t);
}

// --- texts -----------------------------------------------------------------------------------

void release_text_store(UIRegistry& r, ControlData& d) {
  if (!d.text_store) return;
  if (parray<TextStore*>::valid(r.text_stores, d.text_store) && r.text_stores[d.text_store]->owner == d.control) {
    VN_DELETE(r.allocator, r.text_stores[d.text_store]);
    parray<TextStore*>::remove(r.text_stores, d.text_store, nullptr);
  }
  d.text_store = 0;
}

void control_set_text(Control c, const char* text) {
  ControlData* d = control_record(c);
  if (!d) return;
  TextStore* t = own_store(*d, "control_set_text");
  if (!t) return;
  vn::array::clear(t->bytes);
  if (text) vn::array::append(t->bytes, (const u8*)text, (u64)strlen(text));
}

std::string control_get_text(Control c) {
  ControlData* d = control_record(c);
  if (!d) return {};
  if (TextStore* t = own_store(*d, "control_get_text"); t && t->bytes.count)
    return std::string((const char*)t->bytes.items, (size_t)t->bytes.count);
  ID32 id = read_id(data_row(*d), "text", 0);
  const char* s = id && strings::initialized() ? strings::find(id, nullptr) : nullptr;
  return s ? s : "";
}

std::string fill_placeholders(std::string text, const ID32* args, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const char* arg = strings::initialized() ? strings::find(args[i], nullptr) : nullptr;
    const std::string with = arg ? arg : kMissingString;
    const std::string mark = "{" + std::to_string(i) + "}";
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(mark, from)) != std::string::npos; from = at + mark.size()) {
      out.append(text, from, at - from);
      out.append(with);
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::string control_shown_text(Control c) {
  ControlData* d = control_record(c);
  if (!d) return {};
  const Row lr = sub_view(data_row(*d), "localization");
  ID32 key = read_id(lr, "key", 0);
  if (!key) return control_get_text(c);
  const char* t = loc::get(read_id(lr, "space", 0), key);
  std::string text = t ? t : "";
  i32 f = field_of(lr, "args");
  i32 n = f >= 0 ? blocks::field_array_count(lr.block, lr.instance, f) : 0;
  if (n <= 0) return text;
  vn::Array<ID32> args(vn::default_allocator());
  for (i32 i = 0; i < n; ++i) vn::array::push(args, blocks::field_value_at(lr.block, lr.instance, f, i).as.id_32);
  return fill_placeholders(std::move(text), args.items, (u32)args.count);
}

// --- sliders and events ----------------------------------------------------------------------

f64 slider_value_at(Control c, f32 x) {
  ControlData* d = control_record(c);
  if (!d) return 0.0;
  Row row = data_row(*d);
  f64 lo = read_number(row, "min", 0.0), hi = read_number(row, "max", 1.0);
  f32 s = control_get_scale_resolved(c);
  if (s == 0.0f) s = 1.0f;
  f32 w = d->bounds_abs.z, x0 = d->bounds_abs.x;
  f32 local = read_bool(row, "invert", false) ? w - (x - x0) : x - x0;
  // A track no wider than its end caps maps every point to the lower bound.
  const f32 span = w - 5.0f * s;
  if (!(span > 0.0f) || !std::isfinite(local)) return lo;
  local = std::fmin(std::fmax(local, s), w - 4.0f * s);
  f64 v = lo + (f64)(local - s) / (f64)span * (hi - lo);
  return std::isfinite(v) ? v : lo;
}

void slider_set_value(UIData& ui, ControlData& d, f64 v, ID32 kind) {
  Row row = data_row(d);
  f64 lo = read_number(row, "min", 0.0), hi = read_number(row, "max", 1.0);
  f64 before = read_number(row, "value", 1.0);
  if (!std::isfinite(v)) v = lo;
  if (hi < lo) hi = lo;
  v = std::fmin(std::fmax(v, lo), hi);
  f64 step = read_number(row, "step", 0.0);
  if (step > 0.0 && std::isfinite(step)) {
    f32 q = (f32)(v / step);
    f64 snapped = step * (f64)std::round(q);
    if (std::isfinite(snapped)) v = snapped;
  }
  transient_write(row, [&] { write_number(row, "value", v); });
  if (kind != core::id32("unknown") && before != v) queue_change(ui, d.control, kind, kChangeNumber, v, false);
}

bool event_cancelled(const UIData& ui, u32 id) { return vn::array::index_of(ui.cancelled_events, id) >= 0; }

}  // namespace vorn::world::ui
