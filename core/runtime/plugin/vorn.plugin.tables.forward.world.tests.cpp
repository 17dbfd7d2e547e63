// Suite "plugin.tables", the world's forwarding tables: "world_transform", "world" (render
// visibility, tick requests) and "world_camera" (making, cube facing, the debug camera). Each
// slot, taken from the table a plugin requests, is compared with the engine's own function
// called the same way. A transform slot is called on one entity and the transform system's
// function on its twin (same parent, same local state), with arguments of distinct values; the
// two records must then agree and differ from where they started. Getters are compared with
// the engine's on an entity whose parent, snap step and local state make every axis distinct.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::plugin::forward_world_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace wo = vorn::world;
namespace tf = vorn::world::transform;
namespace cam = vorn::world::camera;

using plugin::testing::Slot;

bool near(f32 a, f32 b) { return std::fabs(a - b) <= 1e-4f; }
bool near(vnFloat2 a, glm::vec2 b) { return near(a.x, b.x) && near(a.y, b.y); }
bool near(vnFloat3 a, glm::vec3 b) { return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z); }
bool near(vnFloat4 a, glm::quat b) { return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z) && near(a.w, b.w); }
bool near(const vnFloat4x4& a, const glm::mat4& b) {
  for (int i = 0; i < 16; ++i)
    if (!near(a.m[i], (&b[0][0])[i])) return false;
  return true;
}
bool near(const glm::mat4& a, const glm::mat4& b) {
  for (int i = 0; i < 16; ++i)
    if (!near((&a[0][0])[i], (&b[0][0])[i])) return false;
  return true;
}

// The world the rows run in: a turned, unevenly scaled parent; twins `a` (the table's) and `b`
// (the engine's) under it; `g` read by the getters (with a snap step); `o` another entity.
struct Rig {
  const vnWorldTransformTable* t = nullptr;
  wo::World w = 0;
  wo::Entity parent = 0, a = 0, b = 0, g = 0, o = 0;
  glm::mat4 base{1.0f};
};
Rig* g_rig = nullptr;

const glm::vec3 kLocalPos{0.37f, -1.52f, 2.61f}, kLocalEuler{0.31f, -0.22f, 0.73f}, kLocalScale{1.5f, 0.5f, 2.0f};

void place(wo::Entity e) {
  tf::set_snap(e, glm::vec3(0.0f));
  tf::set_pos(e, kLocalPos);
  tf::set_euler(e, kLocalEuler);
  tf::set_scale(e, kLocalScale);
  tf::sync_world(g_rig->w);
}

bool same_record(wo::Entity x, wo::Entity y) {
  return glm::length(tf::get_pos(x) - tf::get_pos(y)) <= 1e-4f && glm::length(tf::get_scale(x) - tf::get_scale(y)) <= 1e-4f &&
         glm::length(tf::get_snap(x) - tf::get_snap(y)) <= 1e-4f && std::fabs(glm::dot(glm::normalize(tf::get_rotation(x)), glm::normalize(tf::get_rotation(y)))) >= 1.0f - 1e-5f &&
         near(tf::get_world_matrix(x), tf::get_world_matrix(y)) && tf::get_link(x) == tf::get_link(y);
}

// The table's slot on `a`, the engine's function on `b`, both from the same start.
using TableFn = void (*)(const vnWorldTransformTable*, wo::Entity);
using EngineFn = void (*)(wo::Entity);
bool twin(TableFn table, EngineFn engine) {
  Rig& r = *g_rig;
  place(r.a);
  place(r.b);
  table(r.t, r.a);
  engine(r.b);
  tf::sync_world(r.w);
  const bool moved = !near(tf::get_world_matrix(r.a), r.base) || tf::get_snap(r.a) != glm::vec3(0.0f);
  return moved && same_record(r.a, r.b);
}

#define SET(slot, table_call, engine_call) \
  {#slot, [] { return twin([](const vnWorldTransformTable* t, wo::Entity e) { table_call; }, [](wo::Entity e) { engine_call; }); }}
#define GET(slot, table_call, engine_call)      \
  {#slot, [] {                                  \
     const vnWorldTransformTable* t = g_rig->t; \
     const wo::Entity e = g_rig->g;             \
     return near(table_call, engine_call);      \
   }}

int g_heard = 0;
void heard(uint32_t, void*) { ++g_heard; }

void transform_rows() {
  wo::test_support::ScopedUniverse scope;
  tf::define_change_block();
  Rig r;
  g_rig = &r;
  r.t = (const vnWorldTransformTable*)api_request(VN_WORLD_TRANSFORM_ID, 0);
  EXPECT("the table is served", r.t != nullptr);
  if (!r.t) return;
  r.w = wo::create(strings::add("plugin.tables.world"));
  r.parent = wo::entity::create(r.w);
  r.a = wo::entity::create(r.w);
  r.b = wo::entity::create(r.w);
  r.g = wo::entity::create(r.w);
  r.o = wo::entity::create(r.w);
  for (wo::Entity e : {r.parent, r.a, r.b, r.g, r.o}) tf::make(e);
  tf::set_pos(r.parent, {1.0f, 2.0f, 3.0f});
  tf::set_euler(r.parent, {0.1f, 0.2f, 0.3f});
  tf::set_scale(r.parent, {2.0f, 3.0f, 4.0f});
  tf::set_pos(r.o, {-4.0f, 0.5f, 6.5f});
  tf::set_euler(r.o, {-0.4f, 0.9f, 0.15f});
  tf::set_scale(r.o, {0.8f, 1.25f, 1.7f});
  for (wo::Entity e : {r.a, r.b, r.g}) tf::link(e, r.parent, tf::kKeepLocal);
  tf::sync_world(r.w);
  place(r.a);
  r.base = tf::get_world_matrix(r.a);
  place(r.g);
  tf::set_snap(r.g, {0.25f, 0.5f, 0.125f});
  tf::set_pos(r.g, {0.37f, -1.52f, 2.61f});
  tf::sync_world(r.w);

  const Slot rows[] = {
      SET(align_up, t->align_up(e, {0.2f, 0.9f, -0.4f}, false), tf::align_up(e, {0.2f, 0.9f, -0.4f})),
      SET(look_at_and_move, t->look_at_and_move(e, {1.5f, -2.0f, 0.5f}, {4.0f, 7.0f, -3.0f}, {0.0f, 1.0f, 0.0f}, false, true),
          tf::look_at_and_move(e, {1.5f, -2.0f, 0.5f}, {4.0f, 7.0f, -3.0f}, {0.0f, 1.0f, 0.0f}, false)),
      SET(set_snap, t->set_snap(e, {0.25f, 0.5f, 0.125f}), tf::set_snap(e, {0.25f, 0.5f, 0.125f})),
      SET(set_pos2D, t->set_pos2D(e, {4.5f, -6.25f}, true), tf::set_pos2D(e, {4.5f, -6.25f})),
      SET(set_pos_world, t->set_pos_world(e, {7.0f, -8.5f, 9.25f}, false), tf::set_pos_world(e, {7.0f, -8.5f, 9.25f})),
      SET(set_pos2D_world, t->set_pos2D_world(e, {-3.5f, 5.75f}, true), tf::set_pos_world2D(e, {-3.5f, 5.75f})),
      SET(set_pos_y, t->set_pos_y(e, 5.5f, true), tf::set_pos_y(e, 5.5f)),
      SET(set_pos_z, t->set_pos_z(e, -6.75f, false), tf::set_pos_z(e, -6.75f)),
      SET(set_pos_x_world, t->set_pos_x_world(e, 8.25f, true), tf::set_pos_x_world(e, 8.25f)),
      SET(set_pos_y_world, t->set_pos_y_world(e, -9.5f, false), tf::set_pos_y_world(e, -9.5f)),
      SET(set_pos_z_world, t->set_pos_z_world(e, 10.75f, true), tf::set_pos_z_world(e, 10.75f)),
      SET(translate, t->translate(e, {0.5f, -1.25f, 2.0f}), tf::translate(e, {0.5f, -1.25f, 2.0f})),
      SET(set_scale2D, t->set_scale2D(e, {2.5f, 0.75f}, true), tf::set_scale2D(e, {2.5f, 0.75f})),
      SET(set_angle_axis, t->set_angle_axis(e, 37.0f, {0.3f, 0.8f, -0.5f}, false), tf::set_angle_axis(e, 37.0f, {0.3f, 0.8f, -0.5f})),
      SET(set_angle_axis_world, t->set_angle_axis_world(e, -52.0f, {0.6f, -0.2f, 0.7f}, true),
          tf::set_angle_axis_world(e, -52.0f, {0.6f, -0.2f, 0.7f})),
      SET(rotate_angle_axis, t->rotate_angle_axis(e, 23.0f, {-0.4f, 0.5f, 0.9f}), tf::rotate_angle_axis(e, 23.0f, {-0.4f, 0.5f, 0.9f})),
      SET(rotate_angle_axis_world, t->rotate_angle_axis_world(e, 61.0f, {0.9f, 0.1f, -0.3f}),
          tf::rotate_angle_axis_world(e, 61.0f, {0.9f, 0.1f, -0.3f})),
      SET(set_euler_world, t->set_euler_world(e, {0.45f, -0.65f, 1.1f}, false), tf::set_euler_world(e, {0.45f, -0.65f, 1.1f})),
      SET(set_euler_x, t->set_euler_x(e, 0.55f, true), tf::set_euler_x(e, 0.55f)),
      SET(set_euler_y, t->set_euler_y(e, -0.85f, false), tf::set_euler_y(e, -0.85f)),
      SET(set_euler_z, t->set_euler_z(e, 1.25f, true), tf::set_euler_z(e, 1.25f)),
      SET(set_euler_x_world, t->set_euler_x_world(e, -0.35f, false), tf::set_euler_x_world(e, -0.35f)),
      SET(set_euler_y_world, t->set_euler_y_world(e, 0.95f, true), tf::set_euler_y_world(e, 0.95f)),
      SET(set_euler_z_world, t->set_euler_z_world(e, -1.15f, false), tf::set_euler_z_world(e, -1.15f)),
      SET(set_angle2D, t->set_angle2D(e, 33.0f, true), tf::set_angle2D(e, 33.0f)),
      SET(set_angle2D_world, t->set_angle2D_world(e, -71.0f, false), tf::set_angle2D_world(e, -71.0f)),
      SET(rotate2D, t->rotate2D(e, 47.0f), tf::rotate2D(e, 47.0f)),
      SET(rotate_euler, t->rotate_euler(e, {0.2f, -0.5f, 0.8f}), tf::rotate_euler(e, {0.2f, -0.5f, 0.8f})),
      SET(rotate_euler_world, t->rotate_euler_world(e, {-0.6f, 0.3f, 0.4f}), tf::rotate_euler_world(e, {-0.6f, 0.3f, 0.4f})),
      SET(set_rotation, t->set_rotation(e, (vnFloat4{0.1f, 0.7f, -0.1f, 0.7f})), tf::set_rotation(e, glm::quat(0.7f, 0.1f, 0.7f, -0.1f))),
      SET(rotate_around, t->rotate_around(e, {1.0f, -2.0f, 0.5f}, {0.0f, 0.6f, 0.8f}, 41.0f),
          tf::rotate_around(e, {1.0f, -2.0f, 0.5f}, {0.0f, 0.6f, 0.8f}, 41.0f)),
      SET(rotate_around_world, t->rotate_around_world(e, {-3.0f, 1.5f, 2.0f}, {0.8f, 0.0f, 0.6f}, -29.0f),
          tf::rotate_around_world(e, {-3.0f, 1.5f, 2.0f}, {0.8f, 0.0f, 0.6f}, -29.0f)),
      SET(transform_by, t->transform_by(e, g_rig->o), tf::transform_by(e, g_rig->o)),
      SET(translate_by, t->translate_by(e, g_rig->o), tf::translate_by(e, g_rig->o)),
      GET(get_pos2D, t->get_pos2D(e), tf::get_pos2D(e)),
      GET(get_pos2D_world, t->get_pos2D_world(e), tf::get_pos_world2D(e)),
      GET(get_pos_world_unsnapped, t->get_pos_world_unsnapped(e), tf::get_pos_world_unsnapped(e)),
      GET(get_pos_y, t->get_pos_y(e), tf::get_pos_y(e)),
      GET(get_pos_x_world, t->get_pos_x_world(e), tf::get_pos_x_world(e)),
      GET(get_pos_y_world, t->get_pos_y_world(e), tf::get_pos_y_world(e)),
      GET(get_snap, t->get_snap(e), tf::get_snap(e)),
      GET(get_euler_world, t->get_euler_world(e), tf::get_euler_world(e)),
      GET(get_euler_x, t->get_euler_x(e), tf::get_euler_x(e)),
      GET(get_euler_y, t->get_euler_y(e), tf::get_euler_y(e)),
      GET(get_euler_z, t->get_euler_z(e), tf::get_euler_z(e)),
      GET(get_euler_x_world, t->get_euler_x_world(e), tf::get_euler_x_world(e)),
      GET(get_euler_y_world, t->get_euler_y_world(e), tf::get_euler_y_world(e)),
      GET(get_euler_z_world, t->get_euler_z_world(e), tf::get_euler_z_world(e)),
      GET(get_angle2D, t->get_angle2D(e), tf::get_angle2D(e)),
      GET(get_angle2D_world, t->get_angle2D_world(e), tf::get_angle2D_world(e)),
      GET(get_rotation, t->get_rotation(e), tf::get_rotation(e)),
      GET(get_scale2D, t->get_scale2D(e), tf::get_scale2D(e)),
      GET(get_scale_world, t->get_scale_world(e), tf::get_scale_world(e)),
      GET(get_right, t->get_right(e), tf::get_right(e)),
      GET(get_up, t->get_up(e), tf::get_up(e)),
      GET(get_rotation_matrix, t->get_rotation_matrix(e), tf::get_rotation_matrix(e)),
      GET(world_vector_to_local, t->world_vector_to_local(e, {0.7f, -1.9f, 2.3f}), tf::world_vector_to_local(e, {0.7f, -1.9f, 2.3f})),
      GET(local_vector_to_world, t->local_vector_to_world(e, {-1.1f, 0.4f, 3.2f}), tf::local_vector_to_world(e, {-1.1f, 0.4f, 3.2f})),
      GET(world_dir_to_local, t->world_dir_to_local(e, {0.6f, 0.0f, -0.8f}), tf::world_dir_to_local(e, {0.6f, 0.0f, -0.8f})),
      GET(local_dir_to_world, t->local_dir_to_world(e, {0.0f, -0.8f, 0.6f}), tf::local_dir_to_world(e, {0.0f, -0.8f, 0.6f})),
      {"world_point_to_local (with and without the scale)",
       [] {
         const vnWorldTransformTable* t = g_rig->t;
         const wo::Entity e = g_rig->g;
         return near(t->world_point_to_local(e, {2.5f, -3.5f, 4.5f}, true), tf::world_point_to_local(e, {2.5f, -3.5f, 4.5f}, true)) &&
                near(t->world_point_to_local(e, {2.5f, -3.5f, 4.5f}, false), tf::world_point_to_local(e, {2.5f, -3.5f, 4.5f}, false));
       }},
      {"local_point_to_world (with and without the scale)",
       [] {
         const vnWorldTransformTable* t = g_rig->t;
         const wo::Entity e = g_rig->g;
         return near(t->local_point_to_world(e, {-1.5f, 2.25f, 0.75f}, false), tf::local_point_to_world(e, {-1.5f, 2.25f, 0.75f}, false)) &&
                near(t->local_point_to_world(e, {-1.5f, 2.25f, 0.75f}, true), tf::local_point_to_world(e, {-1.5f, 2.25f, 0.75f}, true));
       }},
      {"unlisten (the listener's context back once, then nothing)",
       [] {
         const vnWorldTransformTable* t = g_rig->t;
         int token = 0, context = 0;
         const u32 id = t->listen(g_rig->w, heard, &token, &context);
         bool removed = false, again = true, engine_removed = true;
         void* user = t->unlisten(g_rig->w, id, &removed);
         void* second = t->unlisten(g_rig->w, id, &again);
         tf::unlisten(g_rig->w, id, engine_removed);
         return id != 0 && user == &context && removed && second == nullptr && !again && !engine_removed;
       }},
  };
  plugin::testing::check_rows("world_transform", rows);
  g_rig = nullptr;
  wo::destroy(r.w);
  wo::process_pending_destroys();
}

#undef SET
#undef GET

// "world": the render visibility under a reason, and a tick request, beside the engine's own.
const vnWorldTable* world_t() { return (const vnWorldTable*)api_request(VN_WORLD_ID, 0); }

// The handles a call adds to the "sim" section's three lists.
template <typename Fn>
vn::Array<u32> added_ticks(Fn fn, u8* kind) {
  std::vector<u32> before[3];
  for (u8 k = 0; k < 3; ++k) {
    const vn::Array<u32>& list = *frame::section_list(frame::kSectionSim, k);
    before[k].assign(list.items, list.items + list.count);
  }
  fn();
  vn::Array<u32> added(vn::default_allocator());
  for (u8 k = 0; k < 3; ++k)
    for (u32 h : *frame::section_list(frame::kSectionSim, k))
      if (std::find(before[k].begin(), before[k].end(), h) == before[k].end()) vn::array::push(added, h), *kind = k;
  return added;
}

void world_rows() {
  wo::test_support::ScopedUniverse scope;
  const vnWorldTable* t = world_t();
  EXPECT("the table is served", t != nullptr);
  if (!t) return;
  const wo::World w = wo::create(strings::add("plugin.tables.world.rows"));
  const wo::Entity a = wo::entity::create(w), b = wo::entity::create(w);
  const ID32 reason = core::id32("plugin.reason"), other = core::id32("plugin.other");
  t->world_render_set_visible(w, a, false, reason);
  wo::render_set_visible(w, b, false, reason);
  EXPECT("world / world_render_set_visible: the engine's own answer",
         !wo::render_get_visible(w, a, reason) && wo::render_get_visible(w, a, other) && !wo::render_get_visible(w, a) &&
             wo::render_get_visible(w, b, reason) == wo::render_get_visible(w, a, reason));
  t->world_render_set_visible(w, a, true, reason);
  EXPECT("world / world_render_set_visible (shown again)", wo::render_get_visible(w, a));

  // The request lands in the "after" list and, run, ticks the world once with the list's dt.
  u8 table_kind = 255, engine_kind = 254;
  vn::Array<u32> by_table = added_ticks([&] { t->world_request_tick(w, core::id32("after"), frame::kSectionSim, 3); }, &table_kind);
  vn::Array<u32> by_engine = added_ticks([&] { wo::request_tick(w, core::id32("after"), frame::kSectionSim, 3); }, &engine_kind);
  wo::set_time(w, 0.0);
  frame::run_tick_list(0.03, by_table);
  const f64 table_time = wo::get_time(w);
  frame::run_tick_list(0.03, by_engine);
  EXPECT("world / world_request_tick: the engine's own answer",
         by_table.count == 1 && by_engine.count == 1 && table_kind == frame::kTickAfter && table_kind == engine_kind &&
             table_time == 0.03 && wo::get_time(w) == 0.06);
  wo::destroy(w);
  wo::process_pending_destroys();
}

// "world_camera": the debug camera of one world beside the engine's on another, a camera made
// and removed, a cube facing.
void camera_rows() {
  wo::test_support::ScopedUniverse scope;
  const vnWorldCameraTable* t = (const vnWorldCameraTable*)api_request(VN_WORLD_CAMERA_ID, 0);
  EXPECT("the table is served", t != nullptr);
  if (!t) return;
  const wo::World w1 = wo::create(strings::add("plugin.tables.camera.a")), w2 = wo::create(strings::add("plugin.tables.camera.b"));
  const wo::Entity made = wo::entity::create(w1);
  const u32 handle = t->camera_create(made);
  const bool created = handle != 0 && cam::has(made) && cam::get(made) == handle;
  t->camera_destroy(made);
  EXPECT("world_camera / camera_create and camera_destroy: the engine's camera", created && !cam::has(made));

  const wo::Entity faced = wo::entity::create(w1), twin = wo::entity::create(w1), other = wo::entity::create(w1);
  for (wo::Entity e : {faced, twin, other}) tf::make(e);
  t->camera_set_cube_facing(faced, 3);
  cam::set_cube_facing(twin, 3);
  cam::set_cube_facing(other, 2);
  const auto same_rotation = [](wo::Entity a, wo::Entity b) { return std::fabs(glm::dot(tf::get_rotation(a), tf::get_rotation(b))) >= 1.0f - 1e-5f; };
  EXPECT("world_camera / camera_set_cube_facing: the engine's facing", same_rotation(faced, twin) && !same_rotation(faced, other));

  t->camera_enable_debug(w1, true);
  cam::enable_debug(w2, true);
  const bool enabled = cam::debug_state(w1)->enabled && cam::debug_state(w2)->enabled;
  t->camera_debug_set_options(w1, 12.5f, 0.004f, 57, 3);
  cam::debug_set_options(w2, 12.5f, 0.004f, 57, 3);
  const cam::DebugCamera &d1 = *cam::debug_state(w1), &d2 = *cam::debug_state(w2);
  EXPECT("world_camera / camera_enable_debug: the engine's flag", enabled);
  EXPECT("world_camera / camera_debug_set_options: the engine's speed, sensitivity, key and modifier",
         d1.speed == 12.5f && d1.sensitivity == 0.004f && d1.toggle_key == 57 && d1.toggle_modifier == 3 && d1.speed == d2.speed &&
             d1.sensitivity == d2.sensitivity && d1.toggle_key == d2.toggle_key && d1.toggle_modifier == d2.toggle_modifier);
  t->camera_debug_activate(w1, true);
  EXPECT("world_camera / camera_debug_activate and camera_debug_active: the engine's state of that world",
         cam::debug_active(w1) && t->camera_debug_active(w1) && !t->camera_debug_active(w2) && !cam::debug_active(w2));
  EXPECT("world_camera / camera_get_debug_camera: the engine's entity of that world",
         t->camera_get_debug_camera(w1) != 0 && t->camera_get_debug_camera(w1) == cam::get_debug_camera(w1) &&
             t->camera_get_debug_camera(w2) == cam::get_debug_camera(w2));
  t->camera_debug_activate(w1, false);
  EXPECT("world_camera / camera_debug_activate (off again)", !cam::debug_active(w1));
  wo::destroy(w1);
  wo::destroy(w2);
  wo::process_pending_destroys();
}

void _vorn_test_register_forward_world() {
  using vorn::test::register_test;
  register_test("plugin.tables", "world_transform: each slot the transform system's change or reading", transform_rows);
  register_test("plugin.tables", "world: render visibility under a reason, a tick request", world_rows);
  register_test("plugin.tables", "world_camera: making, cube facing and the debug camera", camera_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_forward_world);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_world_test
