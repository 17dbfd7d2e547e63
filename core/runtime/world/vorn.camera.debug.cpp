// The per-world default-camera slots and the debug camera: a free-flying 3D camera toggled
// by a key chord, steered with the right mouse button held (mouse look, W/A/S/D/Q/E, wheel
// for speed), which takes over the "render" slot while active.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::camera {

namespace {

constexpr f32 kDebugPitchLimit = 1.55f;
constexpr i32 kDebugLookButton = 3;  // right mouse button

// Left and right key of each modifier mask.
struct DebugModifierKeys {
  i32 mask;
  i32 left, right;
  const char* name;
};
constexpr DebugModifierKeys kDebugModifierKeys[] = {
    {kModShift, 0x400000e1, 0x400000e5, "shift"},
    {kModCtrl, 0x400000e0, 0x400000e4, "ctrl"},
    {kModAlt, 0x400000e2, 0x400000e6, "alt"},
    {kModMeta, 0x400000e3, 0x400000e7, "meta"},
};

// Movement keys: lower-case letters and the direction each adds.
enum DebugMove { kMoveForward, kMoveBack, kMoveRight, kMoveLeft, kMoveUp, kMoveDown };
struct DebugMoveKey {
  i32 key;
  DebugMove move;
};
constexpr DebugMoveKey kDebugMoveKeys[] = {
    {'w', kMoveForward}, {'s', kMoveBack}, {'d', kMoveRight}, {'a', kMoveLeft}, {'e', kMoveUp}, {'q', kMoveDown},
};

WorldCameras* debug_cameras_of(World world) {
  WorldData* wd = get_data(world);
  if (!wd) return nullptr;
  if (!wd->_cameras) wd->_cameras = VN_NEW_TAG(wd->_allocator, "create", WorldCameras, wd->_allocator);
  return wd->_cameras;
}

const char* debug_text(ID32 id) {
  const char* t = id && strings::initialized() ? strings::get(id) : nullptr;
  return t ? t : "";
}

bool debug_key_down(i32 key) { return input::initialized() && input::key_state_down(key); }

bool debug_modifier_held(i32 mask) {
  for (const DebugModifierKeys& m : kDebugModifierKeys)
    if (m.mask == mask) return debug_key_down(m.left) || debug_key_down(m.right);
  return true;  // none, or a mask that names no pair
}

void debug_mouse_mode(DebugCamera& d, bool captured) {
  if (d.mouse_captured == captured) return;
  d.mouse_captured = captured;
  if (WindowHooks h = window_hooks(); h.set_relative_mouse) h.set_relative_mouse(captured);
}

// Yaw and pitch of a rotation's forward vector.
void debug_angles_from(DebugCamera& d, const glm::quat& q) {
  glm::vec3 f = q * glm::vec3(0.0f, 0.0f, -1.0f);
  d.pitch = std::asin(std::clamp(f.y, -1.0f, 1.0f));
  d.yaw = std::atan2(-f.x, -f.z);
}

void debug_read_settings(DebugCamera& d) {
  d.settings_read = true;
  if (!settings::initialized()) return;
  const char* key = settings::get_string(kDebugKeySetting, "");
  if (key && key[0]) {
    i32 code = input::keycode_from_name(key);
    if (code != 0) d.toggle_key = code;
  }
  const char* mod = settings::get_string(kDebugModifierSetting, "");
  if (mod && mod[0]) {
    if (strcmp(mod, "none") == 0) d.toggle_modifier = kModNone;
    for (const DebugModifierKeys& m : kDebugModifierKeys)
      if (strcmp(mod, m.name) == 0) d.toggle_modifier = m.mask;
  }
}

// The debug camera entity, made on first use and placed where the "render" camera is.
Entity debug_get_or_make(World world, WorldCameras& cams) {
  DebugCamera& d = cams.debug;
  if (d.entity && entity::valid(d.entity)) return d.entity;
  Entity e = entity::create_named(world, intern(kDebugCameraName));
  entity::note_add(e, intern(kEditorIgnoreNote));
  entity::note_add(e, intern(kDebugCameraNote));
  const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
  transform::create_with(e, glm::vec3(0.0f), identity, glm::vec3(1.0f));
  if (!transform::has(e)) transform::make_with(e, glm::vec3(0.0f), identity, glm::vec3(1.0f));
  // Without the modifier's block type the camera is made directly.
  if (!attach(e)) create(e);
  i32 w = 0, h = 0;
  if (WindowHooks hooks = window_hooks(); hooks.size) hooks.size(&w, &h);
  set3D(e, 60.0f, h < 1 ? 1.0f : (f32)w / (f32)h, 0.05f, 5000.0f, kFromScript);
  Entity current = (Entity)vn::hash::get(cams.defaults, default_slot_key(kRenderSlot, world), 0u);
  if (current != e && entity::valid(current)) {
    transform::set_pos(e, transform::get_pos_world(current));
    debug_angles_from(d, transform::get_rotation_world(current));
  } else {
    d.yaw = d.pitch = 0.0f;
  }
  d.entity = e;
  return e;
}

}  // namespace

// --- default slots --------------------------------------------------------------------------

void set_default_for(World world, ID32 slot, Entity e) {
  WorldCameras* cams = debug_cameras_of(world);
  if (!cams) return;
  u64 key = default_slot_key(slot, world);
  if (vn::hash::has(cams->defaults, key) && vn::hash::get(cams->defaults, key, 0u) == e) return;
  if (e == 0 && !vn::hash::has(cams->defaults, key)) return;
  if (e)
    vn::hash::set(cams->defaults, key, (u32)e);
  else
    vn::hash::remove(cams->defaults, key);
  spdlog::info("vorn / world / camera / set default `{}` camera `{}` ({}) in world `{}` ({})\n", debug_text(slot),
               entity::name_string(e), e, debug_text(get_id(world)), world);
}

Entity get_default_for(World world, ID32 slot) {
  WorldData* wd = get_data(world);
  if (!wd || !wd->_cameras) return 0;
  const DebugCamera& d = wd->_cameras->debug;
  if (d.active && d.entity && slot == kRenderSlot) return d.entity;
  return (Entity)vn::hash::get(wd->_cameras->defaults, default_slot_key(slot, world), 0u);
}

void set_default(World world, Entity e) { set_default_for(world, kRenderSlot, e); }
Entity get_default(World world) { return get_default_for(world, kRenderSlot); }

// --- the debug camera -----------------------------------------------------------------------

const DebugCamera* debug_state(World world) {
  WorldCameras* cams = debug_cameras_of(world);
  return cams ? &cams->debug : nullptr;
}

void enable_debug(World world, bool on) {
  WorldCameras* cams = debug_cameras_of(world);
  if (!cams) return;
  cams->debug.enabled = on;
  if (!on && cams->debug.active) debug_activate(world, false);
}

void debug_activate(World world, bool on) {
  WorldCameras* cams = debug_cameras_of(world);
  if (!cams) return;
  if (on)
    debug_get_or_make(world, *cams);
  else
    debug_mouse_mode(cams->debug, false);
  cams->debug.active = on;
  spdlog::info("vorn / world / camera / debug camera {} in world `{}`\n", on ? "activated" : "deactivated", debug_text(get_id(world)));
}

bool debug_active(World world) {
  const DebugCamera* d = debug_state(world);
  return d && d->active;
}

Entity get_debug_camera(World world) {
  const DebugCamera* d = debug_state(world);
  return d ? d->entity : 0;
}

void debug_set_options(World world, f32 speed, f32 sensitivity, i32 key, i32 modifier) {
  WorldCameras* cams = debug_cameras_of(world);
  if (!cams) return;
  DebugCamera& d = cams->debug;
  d.speed = std::clamp(speed, d.speed_min, d.speed_max);
  d.sensitivity = sensitivity < 0.0f ? 0.0f : sensitivity;
  d.toggle_key = key;
  d.toggle_modifier = modifier;
  d.settings_read = true;
}

void debug_tick(World world, f64 delta) {
  WorldData* wd = get_data(world);
  if (!wd || !wd->_cameras) return;
  DebugCamera& d = wd->_cameras->debug;
  if (!d.enabled) return;
  if (!d.settings_read) debug_read_settings(d);
  if (input::initialized() && input::key_state_pressed(d.toggle_key) && debug_modifier_held(d.toggle_modifier))
    debug_activate(world, !d.active);
  if (!(wd = get_data(world)) || !wd->_cameras) return;
  DebugCamera& dc = wd->_cameras->debug;
  if (!dc.active || !dc.entity || !entity::valid(dc.entity)) {
    debug_mouse_mode(dc, false);
    return;
  }
  bool looking = input::initialized() && input::mouse_state_down(kDebugLookButton);
  debug_mouse_mode(dc, looking);
  Entity e = dc.entity;
  if (dc.has_last) {
    glm::quat q = transform::get_rotation_world(e);
    if (std::fabs(glm::dot(q, dc.last_rotation)) < 0.9999f) debug_angles_from(dc, q);
  }
  if (looking) {
    dc.yaw -= dc.sensitivity * (f32)input::mouse_x_rel();
    dc.pitch -= dc.sensitivity * (f32)input::mouse_y_rel();
    dc.pitch = std::clamp(dc.pitch, -kDebugPitchLimit, kDebugPitchLimit);
    input::WheelState wheel = input::mouse_state_wheel();
    f32 step = wheel.y != 0 ? (f32)wheel.y : (f32)wheel.x;
    if (step != 0.0f) dc.speed = std::clamp(dc.speed * std::pow(1.15f, -step), dc.speed_min, dc.speed_max);
  }
  glm::quat r = glm::angleAxis(dc.yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(dc.pitch, glm::vec3(1, 0, 0));
  glm::vec3 forward = r * glm::vec3(0, 0, -1), right = r * glm::vec3(1, 0, 0), up(0, 1, 0);
  const glm::vec3 directions[] = {forward, -forward, right, -right, up, -up};
  glm::vec3 m(0.0f);
  for (const DebugMoveKey& k : kDebugMoveKeys)
    if (debug_key_down(k.key)) m += directions[k.move];
  f32 factor = debug_modifier_held(kModShift) ? dc.fast_multiplier : 1.0f;
  f32 length = glm::length(m);
  if (looking && length > 0.0001f)
    transform::set_pos(e, transform::get_pos(e) + (m / length) * factor * dc.speed * (f32)delta);
  transform::set_rotation(e, r);
  dc.last_rotation = r;
  dc.has_last = true;
}

}  // namespace vorn::world::camera
