// The camera modifier: camera records, projections and their write-back into the block,
// the modifier's hooks, and the per-world camera state. Default slots and the debug camera
// are in vorn.camera.debug.cpp, the space conversions in vorn.camera.query.cpp.

#include "core/runtime/world/vorn.camera.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::camera {

namespace {

WindowHooks g_camera_window_hooks;

// The block fields the camera reads, by name.
enum CameraField : u32 { kFKind, kFDefault, kFNear2D, kFFar2D, kFNear3D, kFFar3D, kFZoom, kFOffset, kFSize, kFFov, kFAspect, kFCount };
constexpr ID32 kCameraFieldNames[kFCount] = {
    core::id32("kind"),   core::id32("default"), core::id32("near_2d"), core::id32("far_2d"),
    core::id32("near_3d"), core::id32("far_3d"), core::id32("zoom"),    core::id32("offset"),
    core::id32("size"),   core::id32("fov_vertical"), core::id32("aspect"),
};

// The values of one camera row; a missing field reads as zero (kind 0, default false).
struct CameraBlockValues {
  ID32 kind = 0;
  bool is_default = false;
  f32 near_2d = 0, far_2d = 0, near_3d = 0, far_3d = 0, zoom = 1;
  glm::vec2 offset{0.0f}, size{0.0f};
  f32 fov = 0, aspect = 0;
};

struct CameraFieldIndices {
  i32 at[kFCount];
};

CameraFieldIndices camera_field_indices(blocks::BlockStruct data) {
  CameraFieldIndices f;
  for (u32 i = 0; i < kFCount; ++i) f.at[i] = blocks::valid_block(data) ? blocks::get_field_index(data, kCameraFieldNames[i]) : -1;
  return f;
}

f32 camera_read_number(blocks::BlockStruct data, blocks::BlockInstance row, i32 f, f32 fallback) {
  if (f < 0) return fallback;
  f64 n = 0.0;
  return blocks::scalar_number(blocks::field_value(data, row, f), &n) ? (f32)n : fallback;
}

glm::vec2 camera_read_vec2(blocks::BlockStruct data, blocks::BlockInstance row, i32 f) {
  if (f < 0) return glm::vec2(0.0f);
  blocks::BlockFieldValue v = blocks::field_value(data, row, f);
  if (v.type == blocks::BlockFieldType::f32vec2 || v.type == blocks::BlockFieldType::float2) return v.as.f32vec2;
  if (v.type == blocks::BlockFieldType::f64vec2) return glm::vec2(v.as.f64vec2);
  return glm::vec2(0.0f);
}

CameraBlockValues camera_read_row(blocks::BlockStruct data, blocks::BlockInstance row, const CameraFieldIndices& f) {
  CameraBlockValues v;
  if (f.at[kFKind] >= 0) v.kind = blocks::field_value(data, row, f.at[kFKind]).as.id_32;
  if (f.at[kFDefault] >= 0) v.is_default = blocks::field_value(data, row, f.at[kFDefault]).as.boolean != 0;
  v.near_2d = camera_read_number(data, row, f.at[kFNear2D], 0.0f);
  v.far_2d = camera_read_number(data, row, f.at[kFFar2D], 0.0f);
  v.near_3d = camera_read_number(data, row, f.at[kFNear3D], 0.0f);
  v.far_3d = camera_read_number(data, row, f.at[kFFar3D], 0.0f);
  v.zoom = camera_read_number(data, row, f.at[kFZoom], 1.0f);
  v.offset = camera_read_vec2(data, row, f.at[kFOffset]);
  v.size = camera_read_vec2(data, row, f.at[kFSize]);
  v.fov = camera_read_number(data, row, f.at[kFFov], 0.0f);
  v.aspect = camera_read_number(data, row, f.at[kFAspect], 0.0f);
  return v;
}

WorldCameras* cameras_of(WorldData& wd) {
  if (!wd._cameras) wd._cameras = VN_NEW_TAG(wd._allocator, "create", WorldCameras, wd._allocator);
  return wd._cameras;
}

render::float4x4 to_float4x4(const glm::mat4& m) {
  render::float4x4 out;
  memcpy(out.m, &m[0][0], sizeof(out.m));
  return out;
}

glm::mat4 ortho(f32 l, f32 r, f32 b, f32 t, f32 n, f32 f) {
  render::float4x4 m;
  render::make_ortho(m, l, r, b, t, n, f);
  glm::mat4 out;
  memcpy(&out[0][0], m.m, sizeof(m.m));
  return out;
}

glm::mat4 perspective(f32 fov, f32 aspect, f32 n, f32 f) {
  render::float4x4 m;
  render::make_perspective(m, fov, aspect, n, f);
  glm::mat4 out;
  memcpy(&out[0][0], m.m, sizeof(m.m));
  return out;
}

// Frustum planes and render view follow the record's matrices.
void camera_refresh(Camera& c) {
  render::frustum_set_matrix(c.frustum, to_float4x4(c.projection * c.view));
  if (c.render_view && render::render_view_valid(c.render_view)) {
    render::RenderViewData d = *render::get_render_view(c.render_view);
    d.projection = to_float4x4(c.projection);
    d.view = to_float4x4(c.view);
    d.near_plane = c.near;
    d.far_plane = c.far;
    render::render_view_set(c.render_view, d);
  }
}

// Writes one field of the entity's camera row with the row marked transient; nothing when
// the row or the field is missing.
template <typename T>
void camera_write_back(Entity e, ID32 field_name, const T& value) {
  ModifierView view = modifier::get_view(kModifier, e);
  if (!view.valid) return;
  i32 f = blocks::get_field_index(view.data, field_name);
  if (f < 0) return;
  bool was = blocks::get_transient(view.data, view.instance);
  if (!was) blocks::set_transient(view.data, view.instance, true);
  blocks::field_set<T>(view.data, view.instance, f, -1, value);
  if (!was) blocks::set_transient(view.data, view.instance, false);
}

void camera_window_size(i32& w, i32& h) {
  w = h = 0;
  if (g_camera_window_hooks.size) g_camera_window_hooks.size(&w, &h);
}

const char* camera_world_name(const WorldData* wd) {
  const char* t = wd && strings::initialized() ? strings::get(wd->_id) : nullptr;
  return t ? t : "";
}

// Steps 5 and 6 of the attach: the projection the row asks for; false for a custom kind.
const char* camera_apply_row(Entity e, const CameraBlockValues& v) {
  i32 w = 0, h = 0;
  camera_window_size(w, h);
  if (v.kind == kKind3DId) {
    f32 aspect = v.aspect != 0.0f ? v.aspect : (f32)w / (f32)h;
    set3D(e, v.fov, aspect, v.near_3d, v.far_3d, kFromBlock);
    return "3D";
  }
  if (v.kind == kKind2DId) {
    glm::vec2 size = v.size;
    if (size.x == 0.0f || size.y == 0.0f) size = glm::vec2((f32)w, (f32)h);
    set2D(e, v.offset.x, v.offset.y, size.x, size.y, v.near_2d, v.far_2d, kFromBlock);
    if (v.zoom != 1.0f) set_zoom2D(e, v.zoom, kFromBlock);
    return "2D";
  }
  return "custom";
}

}  // namespace

void set_window_hooks(const WindowHooks& hooks) { g_camera_window_hooks = hooks; }
WindowHooks window_hooks() { return g_camera_window_hooks; }

bool reversed_depth() { return settings::initialized() && settings::get_bool(render::kSettingReverseDepth, false); }

// --- system ---------------------------------------------------------------------------------

void init() {
  modifier::on_pre(kModifier, on_pre);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_changed(kModifier, on_changed);
}

void release_world(WorldData& world) {
  WorldCameras* cams = world._cameras;
  if (!cams) return;
  for (Camera& c : cams->cameras) {
    if (c.render_view) render::destroy_render_view(c.render_view);
    if (c.frustum) render::frustum_destroy(c.frustum);
  }
  VN_DELETE(world._allocator, cams);
  world._cameras = nullptr;
}

void forget_entity(WorldData& world, Entity e) {
  if (world._cameras && vn::hash::has(world._cameras->by_entity, (u64)e)) destroy(e);
}

// --- lookup and lifetime ----------------------------------------------------------------------

u32 get(Entity e) {
  WorldData* wd = entity_world_data(e);
  return wd ? get(*wd, e) : 0u;
}

u32 get(WorldData& w, Entity e) { return w._cameras ? vn::hash::get(w._cameras->by_entity, (u64)e, 0u) : 0u; }

bool has(Entity e) { return entity::valid(e) && get(e) != 0; }

Camera* record(Entity e) {
  WorldData* wd = entity_world_data(e);
  if (!wd || !wd->_cameras) return nullptr;
  u32 h = vn::hash::get(wd->_cameras->by_entity, (u64)e, 0u);
  if (!h || !parray<Camera>::valid(wd->_cameras->cameras, h)) return nullptr;
  return &parray<Camera>::get(wd->_cameras->cameras, h);
}

u32 create(Entity e) {
  WorldData* wd = entity_world_data(e);
  if (!wd) return 0;
  WorldCameras* cams = cameras_of(*wd);
  if (u32 existing = vn::hash::get(cams->by_entity, (u64)e, 0u)) {
    spdlog::error("vorn / world / camera / only one camera can be attached to an entity (`{}`)\n", entity::name_string(e));
    return existing;
  }
  Camera c;
  c.render_view = render::create_render_view(render::default_render_view());
  c.frustum = render::frustum_create();
  u32 h = parray<Camera>::add(cams->cameras, c);
  vn::hash::set(cams->by_entity, (u64)e, h);
  i32 w = 0, hgt = 0;
  camera_window_size(w, hgt);
  set2D(e, 0.0f, 0.0f, (f32)w, (f32)hgt, -2000.0f, 2000.0f, kFromBlock);
  World world = entity::get_world(e);
  if (vn::hash::get(cams->defaults, default_slot_key(kRenderSlot, world), 0u) == 0) set_default(world, e);
  return h;
}

bool destroy(Entity e) {
  WorldData* wd = entity_world_data(e);
  if (!wd || !wd->_cameras) return false;
  WorldCameras* cams = wd->_cameras;
  u32 h = vn::hash::get(cams->by_entity, (u64)e, 0u);
  if (!h) return false;
  if (parray<Camera>::valid(cams->cameras, h)) {
    Camera& c = parray<Camera>::get(cams->cameras, h);
    if (render::render_view_valid(c.render_view)) render::destroy_render_view(c.render_view);
    if (render::frustum_valid(c.frustum)) render::frustum_destroy(c.frustum);
    parray<Camera>::remove(cams->cameras, h, nullptr);
  }
  vn::hash::remove(cams->by_entity, (u64)e);
  return true;
}

u32 attach(Entity e) {
  if (!entity::valid(e)) return 0;
  modifier_create(kModifier, e);
  return get(e);
}

// --- projections ----------------------------------------------------------------------------

void set2D(Entity e, f32 x, f32 y, f32 width, f32 height, f32 near, f32 far, i32 origin) {
  Camera* c = record(e);
  if (!c) return;
  c->left = x;
  c->right = x + width;
  c->bottom = y;
  c->top = y + height;
  c->near = near;
  c->far = far;
  c->kind = kKind2D;
  c->aspect = (c->right - c->left) / (c->top - c->bottom);
  c->zoom = 1.0f;
  c->projection = ortho(c->left, c->right, c->bottom, c->top, near, far);
  camera_refresh(*c);
  if (origin == kFromBlock) return;
  camera_write_back<ID32>(e, kCameraFieldNames[kFKind], kKind2DId);
  camera_write_back<glm::vec2>(e, kCameraFieldNames[kFOffset], glm::vec2(x, y));
  camera_write_back<glm::vec2>(e, kCameraFieldNames[kFSize], glm::vec2(width, height));
  camera_write_back<f64>(e, kCameraFieldNames[kFNear2D], near);
  camera_write_back<f64>(e, kCameraFieldNames[kFFar2D], far);
  camera_write_back<f64>(e, kCameraFieldNames[kFZoom], 1.0);
}

void set3D(Entity e, f32 fov_vertical, f32 aspect, f32 near, f32 far, i32 origin) {
  Camera* c = record(e);
  if (!c) return;
  c->aspect = aspect;
  c->near = near;
  c->far = far;
  c->fov_vertical = fov_vertical;
  c->kind = kKind3D;
  c->projection = perspective(fov_vertical, aspect, near, far);
  camera_refresh(*c);
  if (origin == kFromBlock) return;
  camera_write_back<ID32>(e, kCameraFieldNames[kFKind], kKind3DId);
  camera_write_back<f64>(e, kCameraFieldNames[kFFov], fov_vertical);
  camera_write_back<f64>(e, kCameraFieldNames[kFAspect], aspect);
  camera_write_back<f64>(e, kCameraFieldNames[kFNear3D], near);
  camera_write_back<f64>(e, kCameraFieldNames[kFFar3D], far);
}

void set_zoom2D(Entity e, f32 zoom, i32 origin) {
  Camera* c = record(e);
  if (!c) return;
  c->zoom = zoom;
  if (origin != kFromBlock) {
    camera_write_back<f64>(e, kCameraFieldNames[kFZoom], zoom);
    if (!(c = record(e))) return;
  }
  c->projection = ortho(c->left / zoom, c->right / zoom, c->bottom / zoom, c->top / zoom, c->near, c->far);
  camera_refresh(*c);
}

void set_ortho(Entity e, f32 left, f32 top, f32 right, f32 bottom, f32 near, f32 far) {
  Camera* c = record(e);
  if (!c) return;
  c->left = left;
  c->top = top;
  c->right = right;
  c->bottom = bottom;
  c->near = near;
  c->far = far;
  c->kind = kKind2D;
  c->zoom = 1.0f;
  c->projection = ortho(left, right, bottom, top, near, far);
  camera_refresh(*c);
}

f32 get_zoom2D(Entity e) {
  Camera* c = record(e);
  return c ? c->zoom : 1.0f;
}

void set_fov_vertical(Entity e, f32 fov_vertical, i32 origin) {
  Camera* c = record(e);
  if (!c) return;
  c->fov_vertical = fov_vertical;
  if (c->kind == kKind3D) {
    c->projection = perspective(fov_vertical, c->aspect, c->near, c->far);
    camera_refresh(*c);
  }
  if (origin != kFromBlock) camera_write_back<f64>(e, kCameraFieldNames[kFFov], fov_vertical);
}

void set_view(Entity e, const glm::mat4& view) {
  Camera* c = record(e);
  if (!c) return;
  c->view = view;
  camera_refresh(*c);
}

void set_projection(Entity e, const glm::mat4& projection) {
  Camera* c = record(e);
  if (!c) return;
  c->projection = projection;
  camera_refresh(*c);
}

void set_cube_facing(Entity e, i8 face) {
  struct Facing {
    f32 angle;
    glm::vec3 axis;
  };
  static const Facing kCubeFacings[6] = {
      {-90.0f, {0, 1, 0}}, {90.0f, {0, 1, 0}}, {90.0f, {1, 0, 0}}, {-90.0f, {1, 0, 0}}, {0.0f, {0, 1, 0}}, {180.0f, {0, 1, 0}},
  };
  u8 index = (u8)face;
  if (index > 5) {
    spdlog::warn("vorn / world / camera / set_cube_facing given face {}, valid is 0 to 5\n", (i32)face);
    return;
  }
  if (!transform::has(e)) {
    spdlog::warn("vorn / world / camera / set_cube_facing on `{}` which has no transform, the facing is a rotation so there is nothing to set\n",
                 entity::name_string(e));
    return;
  }
  transform::set_angle_axis(e, kCubeFacings[index].angle, kCubeFacings[index].axis);
}

render::RenderView get_render_view(Entity e) {
  Camera* c = record(e);
  return c ? c->render_view : 0;
}

void get_cull_stats(Entity e, u32 out[2]) {
  Camera* c = record(e);
  out[0] = c ? c->cull_stats[0] : 0;
  out[1] = c ? c->cull_stats[1] : 0;
}

u8 get_kind(Entity e) {
  Camera* c = record(e);
  return c ? c->kind : (u8)kKind2D;
}

// --- hooks ----------------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  CameraFieldIndices fields = camera_field_indices(data);
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    Entity e = (Entity)row.entity;
    if (!entity::valid(e)) continue;
    CameraBlockValues v = camera_read_row(data, row.instance, fields);
    create(e);
    if (v.is_default) set_default(world, e);
    const char* label = camera_apply_row(e, v);
    spdlog::debug("attached `{}` camera to `{}` in world `{}`\n", label, e, world);
  }
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  const char* wname = camera_world_name(get_data_live(world));
  for (u32 i = 0; i < sets.count(); ++i) {
    Entity e = (Entity)sets.item((i32)i).entity;
    if (get(e)) destroy(e);
    spdlog::info("- detached a camera from `{}` (`{}`) in world `{}` (`{}`)\n", entity::name_string(e), e, wname, world);
  }
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ModifierInstView view{world, data, sets};
  view.each_changed([world](Entity e, const ModifierChangedItem& item) {
    if (!has(e)) return;
    CameraFieldIndices fields = camera_field_indices(item.block);
    CameraBlockValues v = camera_read_row(item.block, item.instance, fields);
    if (item.field == kCameraFieldNames[kFZoom]) {
      if (v.kind == kKind2DId) set_zoom2D(e, v.zoom, kFromBlock);
      return;
    }
    if (item.field == kCameraFieldNames[kFDefault]) {
      if (v.is_default) set_default(world, e);
      return;
    }
    // The fov alone: a 2D camera keeps its view (a script's ortho too), a 3D one takes it.
    if (item.field == kCameraFieldNames[kFFov]) {
      set_fov_vertical(e, v.fov, kFromBlock);
      return;
    }
    camera_apply_row(e, v);
  });
}

namespace {

const char kCameraBlockText[] =
    "block = {\n  fields = [\n"
    "    { name = \"kind\" type = \"id32\" default = \"2d\" tags = [] }\n"
    "    { name = \"default\" type = \"boolean\" default = false tags = [] }\n"
    "    { name = \"near_2d\" type = \"number\" default = -2000 tags = [] }\n"
    "    { name = \"far_2d\" type = \"number\" default = 2000 tags = [] }\n"
    "    { name = \"near_3d\" type = \"number\" default = 0.1 tags = [] }\n"
    "    { name = \"far_3d\" type = \"number\" default = 1000 tags = [] }\n"
    "    { name = \"zoom\" type = \"number\" default = 1 tags = [] }\n"
    "    { name = \"offset\" type = \"float2\" default = [0, 0] tags = [] }\n"
    "    { name = \"size\" type = \"float2\" default = [0, 0] tags = [] }\n"
    "    { name = \"fov_vertical\" type = \"number\" default = 60 tags = [] }\n"
    "    { name = \"aspect\" type = \"number\" default = 0 tags = [] }\n"
    "  ]\n}\n";

}  // namespace

void define_block() {
  if (!blocks::initialized() || !strings::initialized()) return;
  for (const char* s : {kModifierName, "2d", "3d"}) strings::add(s);
  blocks::define(kModifier, kCameraBlockText, sizeof(kCameraBlockText) - 1);
}

}  // namespace vorn::world::camera
