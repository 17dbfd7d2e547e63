#pragma once

// The world UI: UI contexts (a canvas of controls on one entity, seen through one camera),
// controls and their trees, the coordinate model that turns relative bounds into canvas pixels
// through a chain of scales, the box layout of a context's controls, and the two modifiers
// that build contexts and controls from entity data and run the UI frame.
//
// Main thread only. Records live in the UI registry of the universe; scripts and plugins
// name a context by its entity and a control by its handle. Every change of a control tree
// only records a request (`commit_pending`, `layout_pending`); the UI frame and the render
// consume them. Destroying a control is deferred to the next destroy pass.

#include <cstddef>
#include <functional>
#include <string>

#include <glm/glm.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.rect_pack.h"
#include "core/runtime/render/vorn.draw.style.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/ui/vorn.world.ui.layout.h"

namespace vorn::draw {
struct TextStyle;
}

namespace vorn::world {
struct WorldData;
struct Universe;
template <typename V>
struct MultiMap;
}  // namespace vorn::world

namespace vorn::world::ui {

using Control = u32;

// Modifier types and the names the engine addresses by id (see docs/ui.md).
constexpr const char* kUIModifierName = "vorn: system/ui/ui.modifier";
constexpr ID32 kUIModifier = core::id32("vorn: system/ui/ui.modifier");
constexpr const char* kControlModifierName = "vorn: system/ui/control.modifier";
constexpr ID32 kControlModifier = core::id32("vorn: system/ui/control.modifier");
constexpr ID32 kPlainControlType = core::id32("vorn: ui/control");
constexpr const char* kDebugControlName = "debug_vis";
// Role fields: the UI modifier's layout mode, the control modifier's UI entity, parent and
// wire notification fields, the line-break behave keyword and the UI debug setting.
constexpr const char* kFieldLayoutMode = "layout";
constexpr const char* kFieldUIEntity = "ui_entity";
constexpr const char* kFieldParent = "parent_entity";
constexpr const char* kFieldWireNotify = "wire_notify";
constexpr const char* kBehaveBreakWord = "break";
constexpr ID32 kDebugSetting = core::id32("vorn.ui.debug");
// The setting naming the basis of the pooled UI solid materials.
constexpr ID32 kSolidBasisSetting = core::id32("vorn.ui.solid_basis");
constexpr const char* kSolidBasisName = "vorn: material_basis/ui_solid";
constexpr const char* kMaskBasisName = "vorn: material_basis/ui_mask";

// Bits of `layout_flags` the size setter keeps: a zero width or height fits the content.
constexpr u32 kLayoutHFit = layout::kHFit;
constexpr u32 kLayoutVFit = layout::kVFit;
constexpr i32 kUnset = -1;

struct UIData;
struct ControlData;
struct UIRender;

// A UI event; every byte a producer does not set is zero. Plugins see the same 56 bytes as
// vnUIEvent: a 16-byte header and a 40-byte payload laid out by `type` (the structs below).
struct UIEvent {
  u32 id;
  u32 word;
  ID32 type;
  Control control;
  alignas(8) u8 payload[40];
};
static_assert(sizeof(UIEvent) == 56);
static_assert(alignof(UIEvent) == 8);
static_assert(offsetof(UIEvent, type) == 8);
static_assert(offsetof(UIEvent, control) == 12);
static_assert(offsetof(UIEvent, payload) == 16);

// Payloads: "press", "release"; "scroll" (x, y only); "move", "bounds"; "interact"; "drag";
// "key"; "text"; "change", "commit".
struct EventPointer {
  f32 x, y;
  i32 button;
};
struct EventMotion {
  f32 x, y, x_rel, y_rel;
};
struct EventInteract {
  u32 kind, tag;
  f32 x, y;
};
struct EventDrag {
  u32 kind, tag;
  u64 payload;
  f32 x, y, x_rel, y_rel;
};
struct EventKey {
  i32 key;
  i16 scan;
  u32 mod;
  bool down;
  i8 repeat;
};
struct EventText {
  const char* text;
  i64 text_start;
  i64 text_length;
  i8 text_type;
};
struct EventChange {
  u8 change_kind;  // 0 none, 1 text, 2 number, 3 boolean
  f64 number;
  const char* text;
  const char* text_before;
  bool boolean;
};
static_assert(sizeof(EventDrag) <= 40 && sizeof(EventText) <= 40 && sizeof(EventChange) <= 40);
static_assert(offsetof(EventKey, mod) == 8 && offsetof(EventKey, down) == 12 && offsetof(EventKey, repeat) == 13);
static_assert(offsetof(EventChange, number) == 8 && offsetof(EventChange, text) == 16 &&
              offsetof(EventChange, text_before) == 24 && offsetof(EventChange, boolean) == 32);
static_assert(offsetof(EventDrag, payload) == 8 && offsetof(EventDrag, x) == 16);
static_assert(offsetof(EventText, text_start) == 8 && offsetof(EventText, text_type) == 24);

template <typename P>
P& payload_of(UIEvent& e) {
  static_assert(sizeof(P) <= sizeof(e.payload));
  return *reinterpret_cast<P*>(e.payload);
}
template <typename P>
const P& payload_of(const UIEvent& e) {
  static_assert(sizeof(P) <= sizeof(e.payload));
  return *reinterpret_cast<const P*>(e.payload);
}

using RenderFn = void (*)(UIData&, ControlData&);
using InitFn = void (*)(UIData&, ControlData&);
// (context, parent, child, adding, internal) -> handled: true completes the add.
using ChildChangeFn = bool (*)(UIData&, ControlData&, ControlData&, bool, bool);
using ProcessFn = void (*)(UIData&, ControlData&, const vn::Array<UIEvent>&);
using BoundsFn = void (*)(UIData&, ControlData&, glm::vec4 change);
using BoundsCallable = std::function<void(Entity ui, Control control, glm::vec4 change)>;
using RenderCallable = std::function<void(Entity ui, Control control)>;
using ProcessCallable = std::function<void(Entity ui, Control control, const vn::Array<UIEvent>& events)>;
using ChildChangeCallable = std::function<bool(Entity ui, Control parent, Control child, bool adding, bool internal)>;

// The handlers a script or plugin gave a control type; an empty slot does nothing.
struct ControlTypeHandlers {
  RenderCallable init;
  ChildChangeCallable child_change;
  RenderCallable render;
  RenderCallable prerender;
  ProcessCallable process;
};

// The look a control's one styled box (a panel's, a button's base) resolved from its style,
// override and palette, unscaled, with what it was read under: the generation of the control's
// data block (its override records are blocks below it), the context's style key, the input
// state, the first own palette up the parents, the style id and type. `generation` 0 holds none
// (vorn.world.ui.style.cpp).
struct StyleBoxCache {
  u64 generation = 0;
  u64 style_key = 0;
  u32 state = 0;
  ID32 own_palette = 0;
  ID32 style_id = 0;
  ID32 type = 0;
  glm::vec4 fill{0.0f};
  glm::vec4 border_color{0.0f};
  glm::vec4 shadow{0.0f};
  glm::vec4 radius{0.0f};
  glm::vec4 smooth{0.0f};
  glm::vec2 shadow_offset{0.0f};
  f32 border = 0.0f;
};

struct ControlData {
  Entity ui = 0;
  Control control = 0;
  Control parent = 0;
  blocks::BlockStruct data = 0;
  ID32 id = 0;
  ID32 type = kPlainControlType;
  ID32 style_id = 0;
  ID32 palette = 0;
  bool visible = true;
  bool dead = false;
  bool disabled = false;
  bool clip = false;
  bool allow_input = false;
  bool allow_keys = false;
  bool allow_tab = false;
  bool allow_drag = false;
  bool input_inside = false;
  bool input_pressed = false;
  bool allow_bounds_event = false;
  i32 drag_state = 0;
  u32 drag_tag = 0;
  glm::vec2 drag_start{0.0f};
  f64 drag_time = 0.0;  // runtime seconds at the drag start
  u64 drag_extra = 0;
  u64 droppable_payload = 0;
  u32 hover_value = 0;
  u32 clip_mask = 0;
  u32 root_index = 0;
  i32 depth = 0;
  i32 nodes = 0;
  f32 depth_offset = 0.0f;
  f32 opacity = 1.0f;
  f32 scale = 1.0f;
  f32 render_scale = 1.0f;
  f32 draw_scale = 1.0f;
  glm::vec4 bounds_abs{0.0f, 0.0f, 64.0f, 64.0f};
  glm::vec4 bounds{0.0f, 0.0f, 64.0f, 64.0f};
  glm::vec4 render_bounds{0.0f, 0.0f, 64.0f, 64.0f};
  glm::vec2 render_offset{0.0f};
  glm::vec2 render_origin{0.5f};
  glm::vec4 margin{0.0f};
  glm::vec4 padding{0.0f};
  glm::vec2 percents{0.0f};
  glm::vec2 min_size{0.0f};
  glm::vec2 max_size{layout::kNoMax};
  i32 contain = kUnset;
  i32 behave = kUnset;
  u32 layout_flags = 0;
  i32 collapse[2] = {0, 0};
  u32 system_cursor = 0;
  u32 droppable_flags = 3;
  u32 text_store = 0;  // the handle of the text store this control owns (0: none)
  u32 edit_buffer = 0;       // a text control's edit buffer (0: none)
  u32 own_text_object = 0;   // a text control's render text, made by its init
  u32 own_text_material = 0; // that text's material copy
  RenderFn render_fn = nullptr;
  RenderFn pre_render_fn = nullptr;
  RenderFn events_fn = nullptr;  // stored for native callers; the UI itself never calls it
  ProcessFn process_fn = nullptr;
  BoundsFn bounds_fn = nullptr;
  RenderCallable render_override;
  RenderCallable pre_render_override;
  RenderCallable events_override;
  ProcessCallable process_override;
  BoundsCallable bounds_override;
  vn::Array<ID32> droppable_tags;
  vn::Array<Control> children;      // listed children, in script order
  vn::Array<Control> all_children;  // listed and internal, in drawing order
  StyleBoxCache box_cache;

  explicit ControlData(vn::Allocator* a) : droppable_tags(a), children(a), all_children(a) {}
};

// A debug mark the UI frame draws in the debug control this tick: a filled quad or a canvas
// outline, in canvas pixels; the drawing primitives take them once they exist.
struct DebugMark {
  glm::vec4 rect;
  glm::vec4 colour;
  f32 depth;
  bool filled;
};

struct UIData {
  u32 ui = 0;
  Entity entity = 0;
  World world = 0;
  ID32 input_node = 0;
  ID32 solid_basis = 0;
  ID32 font_basis = 0;
  ID32 language = 0;
  ID32 theme = 0;
  ID32 palette = 0;
  ID32 color_space = 0;
  Entity camera = 0;
  Control debug_control = 0;
  u8 layout_mode = 0;
  u8 debug_mode = 0;
  i32 render_mode = 2;
  Control focused = 0;
  Control captured = 0;
  Control marked = 0;
  glm::mat4 transform{1.0f};
  glm::vec3 pos{0.0f};
  glm::vec2 size{0.0f};
  glm::vec2 pointer{0.0f};
  glm::vec2 pointer_rel{0.0f};
  i32 node_count = 0;
  f32 depth_scale = 1.0f;
  f32 opacity = 1.0f;
  f32 scale = 1.0f;
  u32 tick = 1;
  u32 commit_pending = 0;
  u32 layout_pending = 0;
  layout::Context layout;
  vn::Array<Control> controls;         // every control of the context, in no order
  vn::Array<Control> pending_destroy;  // destruction requested, not yet carried out
  vn::Array<Control> roots;            // drawing order, last is front
  vn::Array<UIEvent> events;           // this frame's queue
  vn::Array<DebugMark> marks;          // this tick's debug marks
  vn::Array<u32> cancelled_events;     // ids cancelled this event tick, cleared at its end
  vn::Array<Control> inside;           // the controls the pointer is inside
  bool events_full_warned = false;     // the queue cap was met since the last event tick
  char* pending_text = nullptr;        // the focused text control's text when it was focused (malloc'd)
  UIRender* render = nullptr;          // render resources, clip masks and per-frame draw state
  vn::Hash<ID32> names;                // control -> name
  MultiMap<Control>* named = nullptr;  // name -> controls
  vn::Allocator* allocator;

  explicit UIData(vn::Allocator* a);
  ~UIData();
  UIData(const UIData&) = delete;
  UIData& operator=(const UIData&) = delete;
};

// A script render that could not run at once: the control and the script side's handle of the
// function to call for it.
struct PendingRender {
  Control control;
  u64 callable;
};
constexpr u64 kPendingRendersMax = 1024;

// A control's own text: its bytes (no terminator) and the control that owns it.
struct TextStore {
  Control owner = 0;
  vn::Array<u8> bytes;
  explicit TextStore(vn::Allocator* a) : bytes(a, 1) {}
};

// Clip masks: each region of a frame is a rectangle of the canvas that may own a place in a
// page of the mask image (four channels, each an independent mask); region 0 is "no mask".
constexpr i32 kMaskPagesMax = 8;
constexpr i32 kMaskRegionsMax = 5461;  // indices 0 .. 5460, three texels each
constexpr i32 kMaskTableWidth = 512;
constexpr i32 kMaskTableHeight = 32;
constexpr i32 kImageSideMax = 16384;                 // the largest image side a device takes
constexpr i64 kMaskBytesMax = 512ll * 1024 * 1024;   // all pages together, rgba8
constexpr i64 kTargetBytesMax = 256ll * 1024 * 1024;  // a render-mode-1 target, rgba8

struct UIClipRegion {
  f32 x, y, w, h;  // canvas units
  i32 page;        // -1: no place in the mask
  i32 channel;
  i32 px, py, pw, ph;  // pixels in the page
};

struct MaskAlloc {
  i32 page = 0, channel = 0, x = 0, y = 0;
  bool found = false;
};

struct UIClipMask {
  i32 page_width = 0, page_height = 0;  // pixels
  i32 page_count = 1;                   // pages made (1 .. 8)
  i32 pages_in_use = 0, page_limit = 0;  // the atlas of this frame
  f32 density = 1.0f;
  i32 fell_back = 0;
  bool warned = false;
  u32 pages_image = 0;  // "ui.image.mask.pages": one array slice a page
  u32 table_image = 0;  // "ui.image.mask.table": 512 x 32 rgba32Float
  ID32 resource = 0;    // the render resource name of the pages image
  RectPacker packers[kMaskPagesMax * 4];  // page-major, channels 0 .. 3
  vn::Array<UIClipRegion> regions;
  explicit UIClipMask(vn::Allocator* a) : regions(a) {}
};

// What renders one mask page: its own set and path (layers "clear" and "mask" into the page's
// slice of the pages image) and a draw context of the UI mask basis.
struct MaskPass {
  u32 set = 0;
  u32 path = 0;
  u32 draw = 0;
};

// The clip streams a UI text's geometry carries (vertex slots 5 and 6) and what they were
// made from; a text drawn again from the same values uploads nothing.
struct UITextStreams {
  u32 stream5 = 0;
  u32 stream6 = 0;
  i64 vertex_count = 0;
  i32 region = 0;
  glm::vec4 rect{0.0f};
  glm::vec2 canvas{0.0f};
  f32 scale = 1.0f;
  bool operator==(const UITextStreams& o) const {
    return stream5 == o.stream5 && stream6 == o.stream6 && vertex_count == o.vertex_count && region == o.region &&
           rect == o.rect && canvas == o.canvas && scale == o.scale;
  }
};

struct RetiredImage {
  u32 image;
  i32 frames;  // commits left before it is destroyed
};

// The render state of one context: the resources of its render mode (mode 2 draws on the
// world's set; mode 1 into a target image of its own set, shown as a quad), the walk's clip
// state and the mask.
struct UIRender {
  u32 draw = 0;             // the context's own draw context on the world's set
  u32 draw_target = 0;      // the draw context controls draw into
  u32 render_set = 0;       // mode 1
  u32 render_path = 0;
  ID32 target_resource = 0;
  u32 material = 0;
  u32 target_image = 0;
  glm::ivec2 target_size{0};
  u32 world_draw = 0;
  vn::Array<RetiredImage> retired;
  glm::vec4 clip_rect{0.0f};  // x0, y0, x1, y1 of the walk
  i32 mask_index = 0;
  UIClipMask mask;
  vn::Array<MaskPass> pages;       // the passes of each mask page, in page order
  vn::Array<u32> materials_in_use;  // UI solid materials drawn this frame
  vn::Array<u32> materials_free;    // back in the pool at the next render_prepare
  // Texts drawn this frame: the text in the low 32 bits, 1 in the high ones when cached.
  vn::Array<u64> text_streams;
  vn::Hash<UITextStreams> text_cache;  // text -> the streams it carries
  u64 text_uploads = 0;                // stream buffers made or replaced, for the checks
  u32 drag_visual = 0;                 // 1 while the previous render showed the drag ghost
  // The style key of the context (style_key): what every control's box look depends on outside
  // its own blocks (the style and theme blocks' generations, palettes, theme), and what it was
  // worked out from, so that it is worked out again only when one of those moved.
  u64 style_key = 0;
  u64 style_key_blocks = 0;
  u32 style_key_palettes = 0;
  ID32 style_key_inputs[4] = {0, 0, 0, 0};
  explicit UIRender(vn::Allocator* a)
      : retired(a), mask(a), pages(a), materials_in_use(a), materials_free(a), text_streams(a), text_cache(a) {}
};

using EventListener = std::function<void(Entity ui, const UIEvent& event)>;
using BlockListener = std::function<void(Entity ui, blocks::BlockStruct block)>;
// A block listener slot; an `uncancelled` one is handed the listener block, which holds only
// the batch's events not cancelled when it is called, and is not called when none is left.
struct BlockListenerSlot {
  BlockListener fn;
  bool uncancelled = false;
};
struct StringTable;

// The UI part of the universe: every context and control of the process.
struct UIRegistry {
  vn::Allocator* allocator;
  parray<UIData*> uis;
  parray<ControlData*> controls;
  vn::Hash<u32> control_ui;      // control -> UI handle
  vn::Hash<u32> entity_ui;       // entity -> UI handle
  MultiMap<Control>* ids;        // control id -> controls
  vn::Hash<Control> block_control;  // data block -> control
  vn::Hash<Entity> attached;     // control -> entity whose control modifier made it
  vn::Hash<InitFn> type_init;  // control type -> handler, one table per kind
  vn::Hash<ChildChangeFn> type_child_change;
  vn::Hash<RenderFn> type_render;
  vn::Hash<RenderFn> type_pre_render;
  vn::Hash<ProcessFn> type_process;
  vn::Hash<ControlTypeHandlers*> type_handlers;  // script and plugin definitions, kept for life
  parray<TextStore*> text_stores;               // control texts, addressed by handle
  ID32 default_theme = 0;                        // "vorn.ui.theme" as last read
  ID32 default_palette = 0;                      // "vorn.ui.palette" as last read (0: none)
  vn::Array<PendingRender> pending_renders;     // script renders waiting for the script to draw them
  u32 defined_connection = 0;
  u32 config_connection = 0;
  // Events to scripts: listeners, the cached event block, the texts events point to and the
  // UI string table (see vorn.world.ui.events.cpp).
  parray<EventListener*> listeners;
  parray<BlockListenerSlot*> block_listeners;
  blocks::BlockStruct event_block = 0;
  blocks::BlockStruct listener_block = 0;  // the uncancelled rows of a batch, same block type
  vn::Array<char*> event_texts;
  StringTable* strings = nullptr;
  u32 events_tick = 0;  // the "visual" tick that delivers events

  explicit UIRegistry(vn::Allocator* a);
  ~UIRegistry();
  UIRegistry(const UIRegistry&) = delete;
  UIRegistry& operator=(const UIRegistry&) = delete;
};

// --- system ------------------------------------------------------------------------------

// The "ui" row of the world systems: builds the registry, caches the default theme and
// palette, listens for block redefinitions and configuration changes, defines the modifier
// and control block types no asset defined, registers the built-in control types' handlers
// and the modifiers' hooks.
void init_ui();
// Releases every context of a world with its controls (world teardown).
void shutdown_world(WorldData& world);
// Destroys the context an entity carries (entity teardown).
void forget_entity(WorldData& world, Entity e);
// Frees the registry (universe shutdown).
void release_universe(Universe& u);
UIRegistry* registry();

// --- contexts ----------------------------------------------------------------------------

// Largest canvas side; sizes are also refused when NaN, infinite or not above 0.
constexpr f32 kMaxCanvas = 1048576.0f;

bool has(Entity e);
// The context of a UI entity, null when it has none.
UIData* find(Entity e);
// As find, asserting that the context exists.
UIData& context_of(Entity e);
UIData* control_context(Control c);
ControlData* control_record(Control c);

// 0 (logged) when the entity has no world, already carries a context, the camera carries no
// camera or the size is refused.
u32 create_ui(Entity entity, glm::vec3 pos, glm::vec2 size, Entity camera);
void destroy(Entity e);
void mark_changed(UIData& ui, bool layout_only);

void set_camera(Entity e, Entity camera);
Entity get_camera(Entity e);
void set_render_mode(Entity e, i32 mode);
i32 get_render_mode(Entity e);
void set_layout_mode(Entity e, u8 mode);
u8 get_layout_mode(Entity e);
void set_debug_mode(Entity e, u8 mode);
u8 get_debug_mode(Entity e);
void set_color_space(Entity e, ID32 space);
ID32 get_color_space(Entity e);
void set_theme(Entity e, ID32 theme);
ID32 get_theme(Entity e);
// The context palette (0: none), consulted after the controls' own palettes.
void set_ui_palette(Entity e, ID32 palette);
ID32 get_ui_palette(Entity e);
// The render resources follow the bases once UI rendering exists.
void set_material_basis(Entity e, ID32 solid, ID32 font);
void set_input_node(Entity e, ID32 node);
ID32 get_input_node(Entity e);
// A refused size keeps the old bounds.
void set_bounds(Entity e, glm::vec3 pos, glm::vec2 size);
glm::vec3 get_pos(Entity e);
glm::vec2 get_size(Entity e);
void set_opacity(Entity e, f32 opacity);
f32 get_opacity(Entity e);
// A scale that is NaN, infinite or not above 0 is refused (the old one stays).
void set_scale(Entity e, f32 scale);
f32 get_scale(Entity e);
void set_transform(Entity e, const glm::mat4& m);
glm::mat4 get_transform(Entity e);
Control get_debug_control(Entity e);
f32 get_debug_draw_depth(Entity e);
void commit(Entity e);
void commit_now(Entity e);
i32 get_control_count(Entity e);
Control get_control(Entity e, i32 index);
Control get_named(Entity e, ID32 name);
void get_named_all(Entity e, ID32 name, vn::Array<Control>& out);

// Numbers the trees in drawing order: root_index, depth, nodes, node_count.
void commit_tree(UIData& ui);

// --- controls ----------------------------------------------------------------------------

Control make_control(Entity ui, ID32 type, blocks::BlockStruct data);
Control control_create(Entity ui);
// Typed creation: make_control with the id of "vorn: ui/<type>.control".
Control control_create_button(Entity ui);
Control control_create_check(Entity ui);
Control control_create_image(Entity ui);
Control control_create_label(Entity ui);
Control control_create_list(Entity ui);
Control control_create_panel(Entity ui);
Control control_create_progress(Entity ui);
Control control_create_scroll(Entity ui);
Control control_create_slider(Entity ui);
Control control_create_text(Entity ui);
Control control_create_window(Entity ui);
bool valid_control(Control c);
void control_destroy(Control c);
void control_destroy_children(Control c);
void control_clear(Control c, u8 mode);
void control_destroy_now(Control c);

// The tree. Adding refuses (one warning, nothing changed) a pair from two contexts, a child
// under its own descendant or itself, and a tree deeper than the layout engine's cap.
Control control_child_add(Control parent, Control child, bool internal);
Control control_child_remove(Control parent, Control child);
void control_child_move(Control c, Control child, i32 index);
i32 control_child_count(Control c);
i32 control_child_index(Control c, Control child);
Control control_child_get(Control c, i32 index);
i32 control_child_index_at_point(Control c, f32 x, f32 y);
Control control_get_parent(Control c);
void bring_to_front(Control c);
glm::vec4 control_children_bounds(Control c);
i32 control_get_nodes(Control c);
i32 control_get_depth(Control c);
f32 control_get_depth_offset(Control c);
void control_set_depth_offset(Control c, f32 offset);
f32 draw_depth_of(Control c, i32 layer);

// Identity.
void control_set_id(Control c, ID32 id);
ID32 control_get_id(Control c);
Control control_get(ID32 id);
bool control_exists(ID32 id);
void control_set_name(Control c, ID32 name);
ID32 control_get_name(Control c);
const char* control_label(Control c);
Control control_get_named_in(Control c, ID32 name);
void control_get_named_all_in(Control c, ID32 name, vn::Array<Control>& out);
ID32 control_get_type(Control c);
void control_set_type(Control c, ID32 type);
blocks::BlockStruct control_get_data(Control c);
Entity control_get_ui(Control c);
Entity control_get_attached(Control c);
// The control an entity's control modifier made, 0 when none.
Control control_attached_to(Entity e);

// Geometry. Sizes and scales that are NaN, infinite or (for scales) 0 are refused by their
// setter, which keeps the old value and logs once.
void control_set_bounds(Control c, glm::vec4 relative);
void control_set_bounds_abs(Control c, glm::vec4 absolute);
void control_set_pos(Control c, glm::vec2 relative);
void control_set_pos_abs(Control c, glm::vec2 absolute);
void control_set_size(Control c, glm::vec2 size);
glm::vec4 control_get_bounds(Control c);
glm::vec4 control_get_bounds_abs(Control c);
bool control_contains(Control c, f32 x, f32 y);
f32 control_get_scale(Control c);
void control_set_scale(Control c, f32 scale);
f32 control_get_scale_resolved(Control c);
glm::vec2 control_get_render_offset(Control c);
void control_set_render_offset(Control c, glm::vec2 offset);
f32 control_get_render_scale(Control c);
void control_set_render_scale(Control c, f32 scale);
glm::vec2 control_get_render_origin(Control c);
void control_set_render_origin(Control c, glm::vec2 origin);
glm::vec4 control_get_render_bounds(Control c);
f32 control_get_draw_scale(Control c);

// Flags and plain values.
bool control_get_visible(Control c);
void control_set_visible(Control c, bool visible);
bool control_get_disabled(Control c);
void control_set_disabled(Control c, bool disabled);
bool control_get_allow_input(Control c);
void control_set_allow_input(Control c, bool allow);
bool control_get_allow_bounds_event(Control c);
void control_set_allow_bounds_event(Control c, bool allow);
f32 control_get_opacity(Control c);
void control_set_opacity(Control c, f32 opacity);
ID32 control_get_palette(Control c);
void control_set_palette(Control c, ID32 palette);
ID32 get_style_id(Control c);
void set_style_id(Control c, ID32 style);
// The block of the "settings" object of the style the control draws with (its own loaded style,
// else its theme's for its type); 0 for a dead control, no style or a missing row.
blocks::BlockStruct get_style_for(Control c);
i32 control_get_behave(Control c);
void control_set_behave(Control c, i32 behave);
i32 control_get_contain(Control c);
void control_set_contain(Control c, i32 contain);
glm::vec4 control_get_margin(Control c);
void control_set_margin(Control c, glm::vec4 margin);
glm::vec4 control_get_padding(Control c);
void control_set_padding(Control c, glm::vec4 padding);
glm::vec2 control_get_percents(Control c);
void control_set_percents(Control c, glm::vec2 percents);
void control_set_limits(Control c, glm::vec2 min, glm::vec2 max);
u32 control_get_layout_flags(Control c);
// Clears focus, capture and mark in the control's subtree.
void control_drop_input(Control c);
bool control_get_allow_keys(Control c);
void control_set_allow_keys(Control c, bool allow);
bool control_get_allow_tab(Control c);
void control_set_allow_tab(Control c, bool allow);
// Switching dragging off clears the drag state.
void control_set_allow_drag(Control c, bool allow, u32 tag);
bool control_get_allow_drag(Control c);
bool control_get_clip(Control c);
void control_set_clip(Control c, bool clip);
void control_set_system_cursor(Control c, u32 cursor);
bool control_get_input_inside(Control c);
bool control_get_input_pressed(Control c);
void control_set_droppable_tags(Control c, const ID32* tags, u32 count);
const vn::Array<ID32>* control_get_droppable_tags(Control c);
void control_set_droppable_flags(Control c, u32 flags);
u32 control_get_droppable_flags(Control c);
void control_set_droppable_payload(Control c, u64 payload);
u64 control_get_droppable_payload(Control c);
// Per-control callables, called through the slots with the UI entity and the control; an
// empty callable leaves the slot empty. The direct setters put a function into the slot and
// drop the callable.
void control_set_render(Control c, RenderCallable fn);
void control_set_pre_render(Control c, RenderCallable fn);
void control_set_events(Control c, RenderCallable fn);
void control_set_process(Control c, ProcessCallable fn);
void control_set_bounds_fn(Control c, BoundsCallable fn);
void control_set_render_direct(Control c, RenderFn fn);
void control_set_process_direct(Control c, ProcessFn fn);
void control_set_events_direct(Control c, RenderFn fn);

// --- control types -----------------------------------------------------------------------

// Built-in control types, "vorn: ui/<type>.control".
constexpr ID32 kPanelType = core::id32("vorn: ui/panel.control");
constexpr ID32 kImageType = core::id32("vorn: ui/image.control");
constexpr ID32 kProgressType = core::id32("vorn: ui/progress.control");
constexpr ID32 kButtonType = core::id32("vorn: ui/button.control");
constexpr ID32 kWindowType = core::id32("vorn: ui/window.control");
constexpr ID32 kSliderType = core::id32("vorn: ui/slider.control");
constexpr ID32 kLabelType = core::id32("vorn: ui/label.control");
constexpr ID32 kTextType = core::id32("vorn: ui/text.control");
constexpr ID32 kCheckType = core::id32("vorn: ui/check.control");
constexpr ID32 kListType = core::id32("vorn: ui/list.control");
constexpr ID32 kScrollType = core::id32("vorn: ui/scroll.control");
// Role fields of the control data rows (see docs/ui.md).
constexpr const char* kFieldTextObject = "text_object";
constexpr const char* kFieldTextStore = "text_store";
constexpr const char* kFieldAlignVertical = "align_vertical";
constexpr const char* kFieldTextPadding = "text_padding";
constexpr const char* kFieldAutoSize = "auto_size";
constexpr const char* kFieldSecondSampler = "clamped";
constexpr const char* kFieldToggleFace = "toggle_face";
constexpr const char* kFieldStatesInUse = "states";
constexpr const char* kFieldFillFace = "fill_face";
constexpr ID32 kStyleAssetType = core::id32("vorn: type/ui.style.asset");
constexpr ID32 kThemeAssetType = core::id32("vorn: type/ui.theme.asset");
constexpr const char* kFitWidth = "fit_width";
constexpr const char* kFitHeight = "fit_height";

// Native handler tables: a later call for the same type replaces the callback. A control
// takes its type's render, prerender and process callbacks when it is made.
void type_set_init(ID32 type, InitFn fn);
void type_set_child_change(ID32 type, ChildChangeFn fn);
void type_set_render(ID32 type, RenderFn fn);
void type_set_prerender(ID32 type, RenderFn fn);
void type_set_process(ID32 type, ProcessFn fn);
InitFn type_get_init(ID32 type);
ChildChangeFn type_get_child_change(ID32 type);
RenderFn type_get_render(ID32 type);
RenderFn type_get_prerender(ID32 type);
ProcessFn type_get_process(ID32 type);
// The type's definition record, made with five empty slots on first use.
ControlTypeHandlers& type_handlers_make(ID32 type);
// Each moves the function into the type's record and stores the shared trampoline of the kind
// in the native table, replacing a native callback the type had.
void define_type_init(ID32 type, RenderCallable fn);
void define_type_child_change(ID32 type, ChildChangeCallable fn);
void define_type_render(ID32 type, RenderCallable fn);
void define_type_prerender(ID32 type, RenderCallable fn);
void define_type_process(ID32 type, ProcessCallable fn);

// The configuration listener's work for one change of the record "config_id"; other
// records are ignored. Returns the number of contexts moved to the new default theme. The
// first form works on the current universe's registry.
u32 apply_config_change(ID32 config_id);
u32 apply_config_change(UIRegistry& r, ID32 config_id);

// The control's own text. A store handle in the data row that is not the control's own
// (stale, forged or another control's) is refused with one warning: set writes nothing and
// get reads the row's "text" id instead.
void control_set_text(Control c, const char* text);
std::string control_get_text(Control c);
// The shown text of a text-bearing control: its "localization" text when the object has a
// key, its own text otherwise.
std::string control_shown_text(Control c);
// Fills the placeholders {0} .. {n-1} of `text` with the interned texts of `args` in turn
// ("MISSING.STRING" for an id without text); argument texts are inserted as written.
std::string fill_placeholders(std::string text, const ID32* args, u32 count);

// Slider values: the value a canvas x maps to, and a store (clamped, snapped to "step")
// that queues an event of `kind` (unless kind is "unknown") when the value changed.
f64 slider_value_at(Control c, f32 x);
void slider_set_value(UIData& ui, ControlData& d, f64 value, ID32 kind);
bool event_cancelled(const UIData& ui, u32 id);

// --- drawing primitives and clip masks ----------------------------------------------------

// The context's render state, made (with its mask atlas sized to the canvas) on first use.
UIRender& render_state(UIData& ui);
// The control's opacity times its parents' up the chain.
f32 effective_opacity(Control c);
// Primitives in canvas units (y down) at depth z into the context's draw target; alpha is
// faded by the control's effective opacity and the context's, and every vertex carries the
// control's clip region and its canvas-relative position.
void draw_quad(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color);
void draw_quad_detailed(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii, glm::vec4 smoothness,
                        glm::vec4 color);
void draw_rect(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, const draw::PathStyle& style);
void draw_rect_detailed(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 radii, glm::vec4 smoothness,
                        const draw::PathStyle& style);
void draw_circle(Control c, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 segments, glm::vec4 color);
void draw_ring(Control c, glm::vec3 centre, glm::vec2 radii, f32 start, f32 end, i32 segments, const draw::PathStyle& style);
void draw_line(Control c, f32 x1, f32 y1, f32 x2, f32 y2, f32 z, const draw::PathStyle& style);
void draw_path(Control c, const vn::Array<glm::vec3>& points, const draw::PathStyle& style, bool closed);
// An image quad (uv = u_left, v_top, u_right, v_bottom) through a pooled UI solid material;
// flags bit 0 or bit 1 pick the material's second or third image input. The caller's
// material is drawn as given.
void draw_image(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color, glm::vec4 uv, u32 image,
                u32 flags);
void draw_image_material(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color, glm::vec4 uv,
                         u32 material);
// A text at depth z inside rect (canvas units, y down) through the draw target, faded like
// every primitive, in the context's colour space, with the clip streams on its geometry;
// `existing` reuses the caller's text. With `cache` the streams stay with the text and are
// uploaded again only when what they hold changed; without, they go at the next
// render_prepare. Answers the text (0 for a null string or no draw target).
u32 draw_text(Control c, glm::vec4 rect, f32 z, const char* text, const draw::TextStyle& style, u32 existing, bool cache);
// A control's text (see draw_text): in its state's colour of the resolved text style when the
// state is "disabled" (a disabled control whose style can show it), else "placeholder" when
// asked, else "hover" (hovered, the style can show it); otherwise the style's own colours. The
// style is the "style" text style asset of the override or the style, with their "text"
// records over it; the control's palette, "vorn: font/lato", size 14.
// `look` (optional) adds what the control itself asks: its alignments (render::TextAlign
// values), how many glyphs show (-1: all), a face (a palette colour id for the text; 0 or
// "none": the style's colour), markup on or off, and with `whole_records` the style's
// "settings" and the override themselves stand for the "text" records. With a look the text
// is aligned inside rect (without, it hangs from rect's top-left corner).
struct ControlTextLook {
  u32 align = 0;
  u32 align_vertical = 3;
  i32 max_visible = -1;
  ID32 face = 0;
  bool markup = true;
  bool whole_records = false;
};
u32 draw_control_text(Control c, glm::vec4 rect, f32 z, const char* text, bool placeholder, u32 existing, bool cache,
                      const ControlTextLook* look = nullptr);
// The gradient a UI solid material fills with (its four gradient inputs, in this order): the
// curve's gradient atlas row (-1: no gradient), the shape code (0 linear, 1 radial, 2 angular,
// 3 reflected, 4 diamond), the wrap code (0 clamp, 1 repeat, 2 mirror), 1 for an "srgb"
// context; the centre, angle (radians) and scale, and the rectangle the gradient spans, in the
// drawn quad's texture units; the phase and the debanding strength.
struct UIGradient {
  i32 curve_row = -1;
  i32 shape = 0;
  i32 wrap = 0;
  i32 srgb = 0;
  glm::vec2 center{0.5f, 0.5f};
  f32 angle = 0.0f;
  f32 scale = 1.0f;
  glm::vec4 rect{0.0f, 0.0f, 1.0f, 1.0f};
  f32 phase = 0.0f;
  f32 deband = 2.0f;
};
static_assert(sizeof(UIGradient) == 56, "the gradient inputs take 56 bytes");
// The ids of the two gradient shapes known by number.
constexpr ID32 kGradientShapeRadial = 718732398u;
constexpr ID32 kGradientShapeReflected = 3405838907u;
// A UI solid material from the context's pool (made from the basis the setting
// "vorn.ui.solid_basis" names when the pool is empty) with the image in the input the flags
// pick, no gradient unless one is given, and the mask pages bound; counted as used this
// frame. 0 without a renderer or basis.
u32 ui_solid_material(UIData& ui, u32 image, u32 flags, const UIGradient* gradient = nullptr);
// A linear, clamped gradient of a curve (a curve handle) over the quad, on the white image;
// nothing when the curve is not a gradient.
void draw_gradient(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color, u32 curve);
// The gradient of the control's style settings over the rectangle with the style's radius and
// smoothness; false (nothing drawn) without one. The second form draws the piece (x, y, w, h),
// turned by angle degrees around its centre, of the gradient laid over the reference rectangle
// (x, y, w, h), square-cornered; false when either has no area or a linear gradient's
// direction degenerates.
bool draw_style_gradient(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, glm::vec4 color);
bool draw_style_gradient(Control c, f32 x, f32 y, f32 z, f32 w, f32 h, f32 angle, glm::vec4 color, glm::vec4 reference);

void mask_reset_atlas(UIClipMask& m, i32 page_width, i32 page_height, i32 page_count);
// A place of w x h pixels (plus a pixel of gutter): pages in use in order, channels 0 to 3;
// opens a page when none fits and the limit allows.
MaskAlloc mask_alloc(UIClipMask& m, i32 w, i32 h);
// Page size for the canvas: ceil(canvas x density) + 1 a side, clamped to the largest image
// side and to the memory cap (one warning).
void mask_size_pages(UIData& ui);
// Appends a region for the rectangle (also without a place, counting a fall-back) and answers
// its index; 0 when the list is full.
i32 mask_region(UIData& ui, f32 x0, f32 y0, f32 x1, f32 y1);
// Rows of the table the regions use, and the texels of those rows; returns the regions written.
i32 mask_table_rows(u64 regions);
u64 mask_table_fill(const UIClipMask& m, vn::Array<glm::vec4>& out);
// The commit's bookkeeping: the once-per-page-set warning and the growth by one page when
// regions fell back. True when the mask grew.
bool mask_commit_state(UIData& ui);

// Render resources of the context's mode; made with the context, again when the mode or the
// bases change, released with it. Nothing is made without a draw module, a world set or the
// solid basis (one warning a process).
void render_resources_build(UIData& ui);
void render_resources_release(UIData& ui);
// After a canvas change: a new mode-1 target (the old one retired for two commits) and pages.
void render_target_resize(UIData& ui);
// The mode-1 target: canvas x 2 x density, truncated, clamped to the largest image side and
// to the target memory cap (one warning).
glm::ivec2 render_target_size(glm::vec2 canvas, f32 density);
// Counts down the retired images and destroys those whose count was already 0.
void retire_age(UIRender& r);

// (Re)creates the pages and table images for the page count and size; replaced images are
// retired for two commits.
void mask_create_pages(UIData& ui, bool replace);
// Writes the table rows the regions use; returns the rows written.
i32 mask_upload_table(UIData& ui);
// Binds the mask to a material: pages and table images, the canvas size and (page width,
// page height, table width, table height). Inputs the material lacks are skipped.
void mask_bind(const UIData& ui, u32 material);
// The commit of one context: retired images aged, the full-atlas report, the table upload,
// the pages rendered, the mask bound to every UI material, the draw target committed; mode 1
// renders its target and places it; the mask grows when regions fell back.
void mask_commit(UIData& ui);

// The per-frame reset: pooled materials back in the pool, the page draw contexts cleared,
// one region (0), mask index 0, the atlas empty.
void render_prepare(UIData& ui);
void render_reset(UIData& ui);
// Walks a control and its subtree (render context: parent scale S and offset Tx, Ty),
// narrowing the clip rectangle, culling children outside it, asking for mask regions where
// a control clips and calling render callbacks; controls without one go to `unrendered`.
void render_control(UIData& ui, ControlData& c, vn::Array<Control>& unrendered, glm::vec3 parent, f32 parent_scale);
// Every context of the world: the roots' prerender callbacks, commit and layout, the reset,
// the drag ghost, the walk of each root. Controls without a render go to `unrendered`.
void render(World world, vn::Array<Control>& unrendered);
// Uploads each context's drawing and grows its mask when regions fell back.
void render_commit(World world);
// Resets each context's clip rectangle to its canvas.
void render_reset(World world);
// Queues a script render for the script to draw after the walk; past kPendingRendersMax the
// pair is dropped with one warning. Take hands the queue over and empties it.
bool queue_pending_render(Control c, u64 callable);
void take_pending_renders(vn::Array<PendingRender>& out);
// The ghost eased towards its goal by 10 x dt, the factor clamped to [0, 1].
glm::vec4 drag_ghost_step(glm::vec4 ghost, glm::vec4 goal, f64 dt);
glm::vec4 drag_ghost();

// --- layout ------------------------------------------------------------------------------

// One (item, control record) pair of a layout, in build order.
struct LayoutPair {
  u32 item;
  ControlData* control;
};
void layout_controls(UIData& ui);
u32 layout_build_item(UIData& ui, Control c, vn::Array<LayoutPair>& pairs, f32 parent_scale, u32 level);
bool fit_width(i32 contain, u32 layout_flags);
bool fit_height(i32 contain, u32 layout_flags);
void control_apply_layout_rect(UIData& ui, Control c, glm::vec4 rect);
// Stores absolute bounds when a component changes by a whole pixel, moves the descendants,
// queues a "bounds" event and calls the bounds callback.
void control_apply_bounds_abs(UIData& ui, Control c, glm::vec4 bounds);
void control_shift_descendants(UIData& ui, Control c, i32 dx, i32 dy);

// --- input routing, focus and drag and drop (vorn.world.ui.input.cpp) ---------------------

// The setting naming the hold before a press on a draggable control starts a drag (seconds).
constexpr ID32 kDragDelaySetting = core::id32("vorn.ui.drag_delay");
constexpr f64 kDragDelayDefault = 0.4;
// The owner of the drag-cursor request: index 0, which no control handle has.
constexpr i32 kDragCursorOwner = 1 << 21;
constexpr i32 kDragCursorPriority = 100;

// The input pass of one UI tick: the frame's input events, then the hover pick and the enter
// and exit tracking. Skipped for worlds tagged "edit" and when the input node is inactive.
void process_input(UIData& ui);
void on_key_down(UIData& ui, i32 key, i16 scan, i32 mods, u8 repeat);
void on_key_up(UIData& ui, i32 key, i16 scan, i32 mods);
void on_text(UIData& ui, const char* text, u32 bytes, i64 start, i64 length, i8 type);
void on_pointer_down(UIData& ui, i32 button, f32 x, f32 y);
void on_pointer_up(UIData& ui, i32 button, f32 x, f32 y);
void on_pointer_move(UIData& ui, f32 x, f32 y, f32 rx, f32 ry);
void on_wheel(UIData& ui, f32 wx, f32 wy);
void update_marked(UIData& ui);
void update_inside(UIData& ui);

// Per-control delivery, from the control up the parent chain.
void control_on_press(UIData& ui, Control c, u32 id, f32 x, f32 y, i32 button);
void control_on_release(UIData& ui, Control c, u32 id, f32 x, f32 y, i32 button);
void control_on_move(UIData& ui, Control c, u32 id, f32 x, f32 y, f32 rx, f32 ry);
void control_on_scroll(UIData& ui, Control c, u32 id, f32 wx, f32 wy);
void control_on_key(UIData& ui, Control c, u32 id, const EventKey& key);
void control_on_text(UIData& ui, Control c, u32 id, const EventText& text);
// Enter (on) or exit a control that allows input: the event, the wire notification, the
// inside flag and the control's cursor request.
void control_set_inside(UIData& ui, Control c, bool on);
// The text span under the pointer of a label is now `tag` (0: none): "interact" with "exit"
// for the old span, then with "enter" for the new one.
void control_hover_span(UIData& ui, ControlData& d, u32 id, ID32 tag, f32 x, f32 y);
// While a drag is on: the bounds of the drop target under the pointer when its droppable flags
// have bit 0 set (the render outlines it).
bool drop_highlight(UIData& ui, glm::vec4& rect);

// Hit tests. collect_at_point appends in pre-order; input_target_at takes the first of the
// deepest that accept input; top_control_at the last of the deepest visible ones.
void collect_at_point(const vn::Array<Control>& list, f32 x, f32 y, vn::Array<Control>& out);
Control input_target_at(const vn::Array<Control>& list, f32 x, f32 y);
Control top_control_at(const vn::Array<Control>& list, f32 x, f32 y);
Control control_at_point(Entity ui, f32 x, f32 y);
void controls_at_point(Entity ui, f32 x, f32 y, vn::Array<Control>& out);
Control control_child_at_point(Control c, f32 x, f32 y);
bool control_can_see_area(Control c, glm::vec4 rect);
bool control_can_see_point(Control c, f32 x, f32 y);
bool control_point_inside(Control c, f32 x, f32 y);
Control find_drop_target(UIData& ui, f32 x, f32 y, u32 tag);
// Control handles by effective depth (depth plus depth offset), smallest first; equal depths
// in no set order.
void sort_by_depth(vn::Array<Control>& list);

// Projection. A ray parallel to the canvas, or meeting it behind its origin, is no hit.
struct CanvasPoint {
  i32 x = 0, y = 0;
  f32 depth = 0.0f;
  bool hit = false;
};
CanvasPoint window_to_canvas(const UIData& ui, f32 wx, f32 wy);
glm::vec2 mouse_to_canvas(Entity ui, f32 wx, f32 wy);
glm::vec3 canvas_to_world(Entity ui, f32 x, f32 y);
bool ray_plane_hit(glm::vec3 plane_point, glm::vec3 normal, glm::vec3 origin, glm::vec3 direction, glm::vec3& out);

// Focus, capture and marking.
void focus(Control c);
void unfocus(Control c);
void focus_invalidate(Entity ui);
void capture(Control c);
void uncapture(Control c);
void mark(Control c);
void unmark(Control c);
Control get_focused(Entity ui);
Control get_captured(Entity ui);
Control get_marked(Entity ui);
Control get_dragging(Entity ui);
bool any_focused();
bool any_marked();
void control_press(Control c, bool down);
void control_enter(Control c, bool on);

// --- events to scripts (vorn.world.ui.events.cpp) -------------------------------------------

constexpr const char* kEventBlockName = "vorn: ui/event.block";
constexpr ID32 kEventBlock = core::id32("vorn: ui/event.block");
// Events one context queues in one event tick: the id keeps the count in 16 bits.
constexpr u64 kEventsPerTickMax = 0xffff;
// Bytes of one event text (typed text, dropped tags, changed values); longer texts are cut at
// a UTF-8 boundary.
constexpr u64 kEventTextMax = 64 * 1024;
// Batches one context delivers in one pass before the rest of its queue is dropped.
constexpr u32 kBatchesPerPassMax = 1000;
constexpr u32 kEventPassesMax = 10000;
// The boolean field of a control's data row that keeps Tab for the control.
constexpr const char* kFieldKeepTab = "keep_tab";

u32 event_make_id(const UIData& ui);
// Appends the event; past kEventsPerTickMax in one tick it is refused with one warning.
bool queue_event(UIData& ui, const UIEvent& event);
// A zeroed event of the type for the control, with the next id.
UIEvent new_event(const UIData& ui, ID32 type, Control c);
void push_event(vn::Array<UIEvent>& events, const UIEvent& event);
// A copy of the text (at most kEventTextMax bytes of `bytes`) that lives until the end of the
// event tick; a static empty text for null.
const char* event_text(const char* text, u64 bytes);
const char* event_text(const char* text);
void queue_change_number(UIData& ui, Control c, i32 value);
u32 emit(Control c, ID32 type);
u32 event_make_id(Entity ui);
void event_cancel(Entity ui, u32 id);
bool event_cancelled(Entity ui, u32 id);
u32 listen(EventListener fn);
u32 listen_block(BlockListener fn);
// A block listener that sees only the events not cancelled (the script listeners): called once
// per batch with a block of those rows, not at all when every event of the batch is cancelled.
u32 listen_block_uncancelled(BlockListener fn);
blocks::BlockStruct get_event_block();
blocks::BlockStruct ensure_event_block();
bool control_in_process_scope(Control owner, Control target);

// The UI string table. Handles carry a 32-bit serial: a released handle never reads again.
u32 set_string(u32 handle, const char* text);
const char* get_string(u32 handle);
void strings_release();

// Rows of the event block, one per event in order (fields the block type lacks are skipped).
void fill_event_block(blocks::BlockStruct block, const vn::Array<UIEvent>& events);
// The event tick: destroy events, bounded delivery passes, texts and strings released,
// cancelled ids cleared, destroyed controls released.
void internal_tick_events();
// Tab focus navigation from the control (backwards for a negative direction); stops once the
// search is back at its start.
Control focus_next(UIData& ui, Control c, i32 direction);
void focus_step(UIData& ui, Control c, i32 direction);
// The start of a destroy pass: takes every context's pending destructions into `taken`,
// makes their subtrees valid again and queues one "destroy" per control, children first.
void take_pending_destroys(vn::Array<Control>& taken);
// The end of the pass: destroys each taken control for good.
void finish_pending_destroys(const vn::Array<Control>& taken);

// --- the modifiers and the UI frame ---------------------------------------------------------

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double dt);
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void control_on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void control_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double dt);
void control_on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void control_on_detach(World world, blocks::BlockStruct data, const EventSets& sets);

void do_tick_ui(WorldData& world, UIData& ui);
void commit_and_layout(UIData& ui);
void refresh_control(Entity e, const ModifierView& view);
void resolve_children(const ModifierView& view);
Entity find_control_ui(World world, Entity e, const ModifierView& view);
void apply_control_fields(const ModifierView& view);
void log_control_flags(Control c);
// The text of a contain or behave value, as the flags log shows it.
void flags_text(i32 value, bool contain, std::string& out);
void notify_control_wire(Control c, i32 index);
// The answer to a defined-rows block: moves affected data blocks onto their layout and asks
// each UI holding one to lay out again; returns the number of UIs asked.
u32 relayout_control_blocks(blocks::BlockStruct rows);

const vn::Array<DebugMark>& debug_marks(const UIData& ui);

// --- the text control (vorn.world.ui.text.cpp) ---

// The clipboard and the window's text input, as the text control reaches them. The window
// layer's by default; tests stand in their own. clipboard_get answers a copy freed with free.
struct TextServices {
  char* (*clipboard_get)();
  void (*clipboard_set)(const char* text);
  void (*input_start)(u32 flags);
  void (*input_stop)();
  void (*input_area)(i32 x, i32 y, i32 w, i32 h);
};
// Null restores the window layer's services.
void set_text_services(const TextServices* services);
// Clipboard, typed and composed texts longer than this are refused with one warning.
constexpr size_t kTextInputCap = 1u << 20;

void ui_control_text_init(UIData& ui, ControlData& d);
void ui_control_text_render(UIData& ui, ControlData& d);
void ui_control_text_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events);
// A render text of the control's own (kept in own_text_object) over a copy of the context's
// text material; made once. 0 without a renderer.
u32 make_own_text(ControlData& d);
// Frees the control's edit buffer, own render text and material (control release).
void release_own_text(ControlData& d);

// The bytes with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(const char* text, size_t n);
// Keeps bytes from 0x80 and "0"-"9", "+", ",", "-", ".", "%", "(", ")", "*", "/", "e", "E".
std::string numeric_filter(const char* text, size_t n);
// How many leading bytes of the text fit while the buffer holds at most `most` code points;
// never splits a character, never reads past n.
size_t text_fit_length(u32 buffer, const char* text, size_t n, i32 most);
// "\n" and, with auto indent, the leading spaces and tabs of the line at the selection start.
std::string text_newline(u32 buffer, bool auto_indent);
// A canvas point in window pixels through the context's camera (as it is without one).
glm::ivec2 canvas_to_window(const UIData& ui, glm::vec2 point);
// A canvas point in the text's layout space: unscaled, inside the padding, scrolled.
glm::vec2 text_point_to_local(Control c, glm::vec2 point);
void queue_text_change(UIData& ui, Control c, const char* text, const char* before);
// The text the control holds or its localised text (read-only), handing the multi-line and
// multi-cursor flags to the edit buffer first.
std::string text_display_string(ControlData& d);
// What the control draws: its placeholder when empty and unfocused, else the mask's first
// character once per character, else its text.
struct TextShown {
  std::string text;
  bool placeholder = false;
  bool masked = false;
  bool markup = false;
};
TextShown text_shown(UIData& ui, ControlData& d);
void text_sync_state(ControlData& d);
void text_scroll_to_cursor(ControlData& d, i32 byte);
// Where a text control's text lies: the text box (canvas units), the draw scale, the line
// height, the top padding (unscaled) and the alignments (render::TextAlign values).
struct TextBox {
  glm::vec4 box{0.0f};
  f32 s = 1.0f;
  f32 lh = 14.0f;
  f32 pad_top = 0.0f;
  u32 align = 0;
  u32 align_vertical = 3;
};
// A cursor box before code point i of the laid-out text t (after the last at i >= length; on
// the next row after a trailing newline), `width` wide, with the "cursor" parts, at layer 3.
void text_draw_cursor(UIData& ui, ControlData& d, u32 t, i32 i, const TextBox& box, f32 width, ID32 face);
// One quad a laid-out row over code points [a, b) of t, at layer 0.
void text_draw_selection(ControlData& d, u32 t, i32 a, i32 b, const TextBox& box, glm::vec4 color);
void text_set_text(Control c, const char* text);
std::string text_get_text(Control c);
void text_select_all(Control c);
bool text_has_selected(Control c);
void text_invalidate(Control c, const char* text);

// --- labels (vorn.world.ui.label.cpp) ---

void ui_control_label_init(UIData& ui, ControlData& d);
void ui_control_label_render(UIData& ui, ControlData& d);
void ui_control_label_prerender(UIData& ui, ControlData& d);
void ui_control_label_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events);
// The marquee: offset and timer (> 0 waiting, < 0 pausing at the end, 0 scrolling) advanced by
// dt for a text overflowing the label by `overflow` at `speed` units a second.
struct LabelScroll {
  f32 offset = 0.0f;
  f32 timer = 0.0f;
};
void label_scroll_step(LabelScroll& scroll, f32 overflow, f32 speed, f32 dt, f32 wait, f32 pause);
// The size an auto-size mode ("width", "height", "both") wants for a measured text.
glm::vec2 label_wanted_size(ID32 mode, glm::vec2 measured, glm::vec2 unscaled);
// Lays the text out in the label's own text object in the box, without drawing; its extents.
glm::vec4 label_measure(ControlData& d, const std::string& text, glm::vec4 box);
void label_auto_size(ControlData& d);
// A script's auto-size request for a label: one pass at once.
void label_auto_size_control(Control c);
// The extents of characters first to last of the label's current text, measured without drawing.
glm::vec4 label_get_text_extents(Control c, i32 first, i32 last);
// The text store a text-bearing control owns (made once).
void make_label_text_store(ControlData& d);

// --- windows (vorn.world.ui.window.cpp) ---

void ui_control_window_render(UIData& ui, ControlData& d);
void ui_control_window_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events);
// Collapses to the header (keeping the size to restore) or expands back; queues "change" 2 or
// 3. The state the window already has changes nothing.
void window_set_collapsed(Control c, bool collapse);
void window_toggle_collapsed(UIData& ui, ControlData& d);
// Queues "change" 0; nothing else.
void window_close(Control c);

// --- scroll areas and lists (vorn.world.ui.scroll.cpp) ---
// Axis 0 is horizontal (x), 1 vertical (y). A list's operations reach its scroll control.

void ui_control_scroll_init(UIData& ui, ControlData& d);
bool ui_control_scroll_child_change(UIData& ui, ControlData& parent, ControlData& child, bool adding, bool internal);
void ui_control_scroll_render(UIData& ui, ControlData& d);
void ui_control_scroll_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events);
void ui_control_list_init(UIData& ui, ControlData& d);
bool ui_control_list_child_change(UIData& ui, ControlData& parent, ControlData& child, bool adding, bool internal);
// Sizes the content to its children (at least the scroll control's size), then applies.
void scroll_refresh(Control scroll);
void list_on_bounds(UIData& ui, ControlData& list);
// Stacks the visible items of the list's content (layout mode 0), then refreshes.
void list_refresh(Control list);
void list_set_flex_width(Control list, bool on);
void scroll_add(Control c, Control child);
void scroll_remove(Control c, Control child);
// "scroll" = (horizontal, vertical), then refreshed (and so clamped).
void scroll_set_scroll(Control c, f32 vertical, f32 horizontal);
void scroll_set_scroll_axis(Control c, i32 axis, f32 value);
f32 scroll_get_scroll_axis(Control c, i32 axis);
// Clears the content (control_clear's modes), then refreshes.
void scroll_clear(Control c, u8 mode);
// "scroll" = (horizontal x overflow x, vertical x overflow y), then refreshed.
void scroll_set_percent(Control c, f32 vertical, f32 horizontal);
void scroll_set_percent_axis(Control c, i32 axis, f32 fraction);
f32 scroll_get_percent_axis(Control c, i32 axis);
bool scroll_can_scroll_axis(Control c, i32 axis);
i32 scroll_count(Control c);
i32 scroll_index(Control c, Control item);
// 0 for an index outside [0, count).
Control scroll_get(Control c, i32 index);

}  // namespace vorn::world::ui
