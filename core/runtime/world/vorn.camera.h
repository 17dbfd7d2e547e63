#pragma once

// Cameras: the camera modifier's records (projection, view, frustum and render view of each
// entity that has one), the hooks that build them from block rows, the per-world default
// slots and debug camera, and the conversions between world, view, clip and screen space.
//
// Conventions: right-handed view space looking down -Z with +Y up; clip depth 0 at near and
// 1 at far (1 and 0 with the reversed-depth setting); screen space from the top-left, y down.
// Matrices are column-major (glm, the renderer's layout). Main thread only.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.cascade.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world::camera {

constexpr const char* kModifierName = "vorn: system/camera.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/camera.modifier");

// The two values of the block's "kind" enumeration that pick a projection; any other value
// is a custom camera whose projection code sets.
constexpr ID32 kKind2DId = core::id32("2d");
constexpr ID32 kKind3DId = core::id32("3d");
enum : u8 { kKind2D = 0, kKind3D = 1 };

// `origin` of the setters: values from the camera's own block (nothing written back).
constexpr i32 kFromBlock = 3;
// The origin the script setters pass: the values are written back into the block.
constexpr i32 kFromScript = 1;

// Default slots: keyed by (slot << 32 | world).
constexpr ID32 kRenderSlot = core::id32("render");
constexpr u64 default_slot_key(ID32 slot, u32 world) { return ((u64)slot << 32) | world; }

// Settings: the debug camera's toggle key and modifier (names, read once per world).
constexpr ID32 kDebugKeySetting = core::id32("engine.world.camera.debug_key");
constexpr ID32 kDebugModifierSetting = core::id32("engine.world.camera.debug_modifier");
// The debug camera entity's name and its second note (the first is "vorn.editor.ignore").
constexpr const char* kDebugCameraName = "vorn: world/debug_camera";
constexpr const char* kDebugCameraNote = "vorn: world/debug_camera.note";
constexpr const char* kEditorIgnoreNote = "vorn.editor.ignore";

// Modifier masks of the toggle chord.
enum : i32 { kModNone = 0, kModShift = 3, kModCtrl = 12, kModAlt = 48, kModMeta = 192 };

struct Camera {
  glm::mat4 projection{1.0f};
  glm::mat4 view{1.0f};
  f32 near = -2000.0f;
  f32 far = 2000.0f;  // 3D: 0 or less is an infinite far plane
  f32 fov_vertical = 0.0f;
  f32 aspect = 0.0f;
  f32 zoom = 1.0f;
  f32 left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
  u8 kind = kKind2D;
  render::RenderView render_view = 0;
  render::Frustum frustum = 0;
  u32 cull_stats[2] = {0, 0};
};

struct DebugCamera {
  Entity entity = 0;
  bool enabled = false;
  bool active = false;
  bool settings_read = false;
  bool mouse_captured = false;
  f32 yaw = 0.0f;
  f32 pitch = 0.0f;
  f32 speed = 5.0f;
  f32 speed_min = 0.05f;
  f32 speed_max = 1000.0f;
  f32 sensitivity = 0.0025f;
  f32 fast_multiplier = 5.0f;
  i32 toggle_key = 49;
  i32 toggle_modifier = kModCtrl;
  glm::quat last_rotation{1.0f, 0.0f, 0.0f, 0.0f};
  bool has_last = false;
};

// Per-world camera state (WorldData::_cameras), made on first use and freed with the world.
struct WorldCameras {
  vn::Hash<u32> by_entity;  // entity -> camera handle
  parray<Camera> cameras;
  vn::Hash<u32> defaults;  // (slot << 32 | world) -> entity
  DebugCamera debug;
  explicit WorldCameras(vn::Allocator* a) : by_entity(a), cameras(a), defaults(a) {}
};

// What the camera needs of the window: its size in points and relative mouse mode. The
// runtime installs the window layer's; without them the size is 0 x 0 and the mouse mode
// is left alone.
struct WindowHooks {
  void (*size)(i32* w, i32* h) = nullptr;
  void (*set_relative_mouse)(bool on) = nullptr;
};
void set_window_hooks(const WindowHooks& hooks);
WindowHooks window_hooks();

// --- system ---------------------------------------------------------------------------------

// Registers the modifier's hooks (world module start).
void init();
// Defines (or redefines) the modifier's block type (runtime start-up). The light
// modifier's is light::define_block.
void define_block();
// Frees the world's camera state (world teardown) and one entity's camera (entity teardown).
void release_world(WorldData& world);
void forget_entity(WorldData& world, Entity e);

// --- the modifier ---------------------------------------------------------------------------

u32 get(Entity e);
// get for an entity of the world w, without reading the entity's slot.
u32 get(WorldData& w, Entity e);
bool has(Entity e);
// The record of the entity's camera, null when none (valid until cameras are added or removed).
Camera* record(Entity e);
u32 create(Entity e);
bool destroy(Entity e);
// Attaches the modifier (its pre hook makes the record) and returns the camera handle.
u32 attach(Entity e);

void set2D(Entity e, f32 x, f32 y, f32 width, f32 height, f32 near, f32 far, i32 origin);
void set3D(Entity e, f32 fov_vertical, f32 aspect, f32 near, f32 far, i32 origin);
void set_zoom2D(Entity e, f32 zoom, i32 origin);
f32 get_zoom2D(Entity e);
void set_fov_vertical(Entity e, f32 fov_vertical, i32 origin);
// An orthographic projection on the given edges (2D kind, zoom 1); the block fields stay.
void set_ortho(Entity e, f32 left, f32 top, f32 right, f32 bottom, f32 near, f32 far);
void set_view(Entity e, const glm::mat4& view);
// Replaces the projection (the script's set_projection_matrix) and refreshes frustum and view.
void set_projection(Entity e, const glm::mat4& projection);
void set_cube_facing(Entity e, i8 face);
render::RenderView get_render_view(Entity e);
void get_cull_stats(Entity e, u32 out[2]);
u8 get_kind(Entity e);

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);

// --- default slots and the debug camera ---------------------------------------------------

void set_default_for(World world, ID32 slot, Entity e);
Entity get_default_for(World world, ID32 slot);
void set_default(World world, Entity e);
Entity get_default(World world);

void enable_debug(World world, bool on);
void debug_activate(World world, bool on);
bool debug_active(World world);
Entity get_debug_camera(World world);
void debug_set_options(World world, f32 speed, f32 sensitivity, i32 key, i32 modifier);
// The world tick's camera step.
void debug_tick(World world, f64 delta);
// The debug state of a world, null for a world that is not valid.
const DebugCamera* debug_state(World world);

// --- queries and conversions --------------------------------------------------------------

glm::vec3 world_point_to_view(Entity e, const glm::vec3& p);
glm::vec3 view_point_to_world(Entity e, const glm::vec3& p);
// No division by w.
glm::vec3 world_point_to_clip(Entity e, const glm::vec3& p);
// Divided by w.
glm::vec3 clip_point_to_world(Entity e, const glm::vec3& p);
// The same through the camera's projection and another view.
glm::vec3 clip_point_to_world_with(Entity e, const glm::vec3& p, const glm::mat4& view);
// Screen x, screen y and depth.
glm::vec3 world_point_to_screen(Entity e, const glm::vec3& p, const glm::vec2& size);
// A ray from the near plane through the screen point: origin and unit direction.
void screen_point_to_world(Entity e, const glm::vec2& point, const glm::vec2& size, glm::vec3& origin,
                           glm::vec3& direction);
// Appends the eight world-space corners (near face top-left, top-right, bottom-right,
// bottom-left, then the far face alike).
void get_frustum(Entity e, vn::Array<glm::vec3>& out);
// The same for a perspective frustum with the camera's view, field of view and aspect.
void get_frustum(Entity e, f32 near, f32 far, vn::Array<glm::vec3>& out);
void look_at(Entity e, const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up);

// Fits shadow cascades to the camera's frustum between the description's near and far
// distances; 0 with the output untouched when the entity has no camera.
i32 fit_cascades(Entity e, const glm::vec3& light_direction, const render::CascadeDesc& desc,
                 vn::Array<render::CascadeSlice>& out);
// Makes the camera render one cascade: it looks from the slice's eye to its centre with its up,
// 2D over -radius..radius (aspect 1) between depth_near and depth_far.
void apply_cascade(Entity e, const render::CascadeSlice& cascade);

// True with the reversed-depth setting on.
bool reversed_depth();

}  // namespace vorn::world::camera
