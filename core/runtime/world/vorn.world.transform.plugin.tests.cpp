// Case "transform.plugin" of the "world" suite: the plugin table "world_transform" (slot
// order, skip_if_same, the linked-list view, links, argument order of the pivot entries).

#include <cmath>
#include <functional>
#include <string>

#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.plugin.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::transform_plugin_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.transform.plugin");

namespace tf = transform;
using plugin::Float3;

bool near_f3(const plugin::Float3& a, const glm::vec3& b) { return glm::length(glm::vec3(a.x, a.y, a.z) - b) <= 1e-5f; }

void run_table() {
  test_support::ScopedUniverse scope;
  tf::define_change_block();
  const plugin::WorldTransformTable& t = plugin::world_transform_table();
  World w = create(strings::add("transform.plugin.test"));

  // Slots stand where the table's order puts them.
  struct Slot {
    u32 index;
    const void* entry;
  };
  const Slot slots[] = {{0, (const void*)t.sync_world},  {13, (const void*)t.set_pos},     {45, (const void*)t.get_pos},
                        {79, (const void*)t.get_linked}, {83, (const void*)t.listen},      {86, (const void*)t.unlisten_for},
                        {98, (const void*)t.rotate_euler_by}};
  bool in_place = true;
  for (const Slot& s : slots) in_place = in_place && ((const void* const*)&t)[s.index] == s.entry && s.entry != nullptr;
  EXPECT("entries sit at their slots", in_place);

  Entity parent = entity::create(w), a = entity::create(w), b = entity::create(w);
  EXPECT("create gives the entity's handle", t.create(parent) != 0 && t.create(parent) == t.get(parent) && t.has(parent));
  EXPECT("create_with places the new transform",
         t.create_with(a, Float3{1, 2, 3}, plugin::Float4{0, 0, 0, 1}, Float3{2, 2, 2}) != 0 && near_f3(t.get_pos(a), {1, 2, 3}) &&
             near_f3(t.get_scale(a), {2, 2, 2}));
  tf::make(b);
  tf::sync_world(w);

  // skip_if_same: true lets an unchanged set pass silently, false makes it a change.
  struct Skip {
    const char* what;
    void (*set)(const plugin::WorldTransformTable&, Entity, bool);
  };
  const Skip skips[] = {
      {"set_pos", [](const plugin::WorldTransformTable& t, Entity e, bool s) { t.set_pos(e, t.get_pos(e), s); }},
      {"set_pos_x", [](const plugin::WorldTransformTable& t, Entity e, bool s) { t.set_pos_x(e, t.get_pos_x(e), s); }},
      {"set_scale", [](const plugin::WorldTransformTable& t, Entity e, bool s) { t.set_scale(e, t.get_scale(e), s); }},
      {"set_euler", [](const plugin::WorldTransformTable& t, Entity e, bool s) { t.set_euler(e, t.get_euler(e), s); }},
      {"set_rotation_world", [](const plugin::WorldTransformTable& t, Entity e, bool s) { t.set_rotation_world(e, t.get_rotation_world(e), s); }},
  };
  for (const Skip& s : skips) {
    s.set(t, a, true);
    bool quiet = tf::pending_count(w) == 0;
    s.set(t, a, false);
    bool counted = tf::pending_count(w) == 1;
    tf::sync_world(w);
    s.set(t, a, true);
    EXPECT(std::string("skip_if_same decides whether an unchanged set is a change: ") + s.what,
           quiet && counted && tf::pending_count(w) == 0);
  }

  EXPECT("get_z is get_pos_z, get_z_world is get_pos_z_world",
         t.get_z(a) == t.get_pos_z(a) && t.get_z_world(a) == t.get_pos_z_world(a) && t.get_z(a) == 3.0f);

  t.link(a, parent, tf::kKeepWorld, 0);
  t.link(b, parent, tf::kKeepLocal, 0);
  const plugin::Range* first = t.get_linked(parent);
  bool first_ok = first->count == 2 && ((const Entity*)first->data)[0] == a && ((const Entity*)first->data)[1] == b && first->element_size == 4 &&
                  first->capacity == 0;
  const plugin::Range* second = t.get_linked(a);
  EXPECT("get_linked is one view, describing the latest entity's list", first_ok && second == first && second->count == 0);
  EXPECT("links through the table", t.get_link(a) == parent && near_f3(t.get_pos_world(a), {1, 2, 3}));
  t.unlink(a, parent, tf::kKeepWorld);
  EXPECT("unlink keeps the world place with action 2", t.get_link(a) == 0 && near_f3(t.get_pos(a), {1, 2, 3}));

  // scale_by takes the pivot before the scale; rotate_euler_by the angles before the pivot.
  t.set_scale(b, Float3{1, 1, 1}, true);
  t.set_pos(b, Float3{0, 0, 0}, true);
  t.scale_by(b, Float3{0, 0, 0}, Float3{1, 1, 1});
  EXPECT("scale_by adds the scale about the pivot", near_f3(t.get_scale(b), {2, 2, 2}) && near_f3(t.get_pos(b), {0, 0, 0}));
  t.rotate_euler_by(b, Float3{0, 0, 1.5707964f}, Float3{1, 0, 0});
  EXPECT("rotate_euler_by turns about the pivot", near_f3(t.get_pos(b), {1, -1, 0}));
  EXPECT("look_at toward points -z at the target",
         (t.look_at(b, Float3{1, 5, 0}, Float3{0, 0, 1}, true, true), near_f3(t.get_forward(b), {0, -1, 0})));
  plugin::Float4x4 m = t.get_world_matrix(a);
  m.m[12] = 7.0f;
  t.set_world_matrix(a, m);
  EXPECT("a world matrix goes in and comes back", t.get_world_matrix(a).m[12] == 7.0f && near_f3(t.get_pos_world(a), {7, 2, 3}));
  // sync_block answers whether it wrote a row: true for an entity with the modifier's row,
  // false for one without a transform.
  const Entity rowed = entity::create(w), bare = entity::create(w);
  modifier_create(tf::kModifier, rowed);
  test_support::settle_world(w);
  t.set_pos(rowed, Float3{4, 5, 6}, true);
  EXPECT("sync_block answers true for a row it wrote, false without a transform",
         t.sync_block(rowed, 0, 1) && !t.sync_block(bare, 0, 15));
  // A change that came from the row (block) or made it (init) is not written back: the row
  // keeps its value; the other kinds write the record's place.
  struct SyncKind {
    u32 kind;
    bool writes;
  };
  const SyncKind kinds[] = {{0, true}, {tf::kChangeNormal, true}, {tf::kChangeOverride, true}, {tf::kChangeInit, false}, {tf::kChangeBlock, false},
                            // Past a byte counts as normal, not as the low byte (block here).
                            {256 + tf::kChangeBlock, true}};
  const blocks::BlockStruct rows = tf::rows_block(w);
  const i32 pos_field = blocks::get_field_index(rows, strings::add("pos"));
  for (const SyncKind& k : kinds) {
    const f32 x = 10.0f + (f32)k.kind;
    t.set_pos(rowed, Float3{x, -2, 0.5f}, true);
    const bool answered = t.sync_block(rowed, k.kind, 1);
    const glm::dvec3 row = blocks::field_value(rows, blocks::get_instance(rows, rowed), pos_field).as.f64vec3;
    EXPECT("sync_block of change kind " + std::to_string(k.kind) + (k.writes ? " writes the row" : " leaves the row"),
           answered == k.writes && (row.x == (f64)x) == k.writes);
  }
  t.destroy(b);
  EXPECT("destroy removes the record", !tf::data(b) && t.get(b) == 0);
  const Entity gone = entity::create(w);
  entity::destroy(gone);
  test_support::settle_world(w);
  EXPECT("create_with on a destroyed entity answers 0 and makes no record",
         t.create_with(gone, Float3{1, 2, 3}, plugin::Float4{0, 0, 0, 1}, Float3{1, 1, 1}) == 0 && !tf::data(gone) && !t.has(gone));

  // get_linked of an entity without a record is an empty list.
  const Entity lone = entity::create(w);
  const plugin::Range* none = t.get_linked(lone);
  EXPECT("get_linked of an entity without a transform is an empty list", none->count == 0 && none->data == nullptr);
  destroy(w);
  process_pending_destroys();
}

// Every composing entry on a child already turned, scaled and moved under a parent turned,
// scaled and moved alike: the entity driven through the table ends where its twin driven by
// the engine's own call ends, so a swapped argument or a local entry bound to a world one shows.
void run_orders() {
  test_support::ScopedUniverse scope;
  tf::define_change_block();
  const plugin::WorldTransformTable& t = plugin::world_transform_table();
  World w = create(strings::add("transform.plugin.orders"));
  auto made = [&](const glm::vec3& pos, const glm::quat& r, const glm::vec3& scale) {
    Entity e = entity::create(w);
    tf::make_with(e, pos, r, scale);
    return e;
  };
  const Entity parent = made({1.5f, -2.0f, 3.25f}, glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3))), glm::vec3(2.0f));
  const Entity other = made({-3.0f, 0.5f, 2.0f}, glm::angleAxis(0.9f, glm::normalize(glm::vec3(0, 1, -1))), glm::vec3(1.5f));
  const glm::vec3 euler(0.3f, -0.5f, 0.8f), axis(0.48f, 0.6f, -0.64f), point(2.0f, -1.0f, 0.5f), delta(0.5f, -0.25f, 1.0f);
  const Float3 E{euler.x, euler.y, euler.z}, A{axis.x, axis.y, axis.z}, P{point.x, point.y, point.z}, D{delta.x, delta.y, delta.z};
  const Float3 target{4, 1, -2}, up{0, 1, 0}, tilt{1, 2, -0.5f}, from{1, 2, 3};
  struct Row {
    const char* what;
    std::function<void(Entity)> table, engine;
  };
  const Row rows[] = {
      {"translate", [&](Entity e) { t.translate(e, D); }, [&](Entity e) { tf::translate(e, delta); }},
      {"rotate2D", [&](Entity e) { t.rotate2D(e, 35.0f); }, [&](Entity e) { tf::rotate2D(e, 35.0f); }},
      {"rotate_euler", [&](Entity e) { t.rotate_euler(e, E); }, [&](Entity e) { tf::rotate_euler(e, euler); }},
      {"rotate_euler_world", [&](Entity e) { t.rotate_euler_world(e, E); }, [&](Entity e) { tf::rotate_euler_world(e, euler); }},
      {"rotate_angle_axis", [&](Entity e) { t.rotate_angle_axis(e, 35.0f, A); }, [&](Entity e) { tf::rotate_angle_axis(e, 35.0f, axis); }},
      {"rotate_angle_axis_world", [&](Entity e) { t.rotate_angle_axis_world(e, 35.0f, A); },
       [&](Entity e) { tf::rotate_angle_axis_world(e, 35.0f, axis); }},
      {"rotate_around", [&](Entity e) { t.rotate_around(e, P, A, 35.0f); }, [&](Entity e) { tf::rotate_around(e, point, axis, 35.0f); }},
      {"rotate_around_world", [&](Entity e) { t.rotate_around_world(e, P, A, 35.0f); },
       [&](Entity e) { tf::rotate_around_world(e, point, axis, 35.0f); }},
      {"look_at", [&](Entity e) { t.look_at(e, target, up, false, false); }, [&](Entity e) { tf::look_at(e, {4, 1, -2}, {0, 1, 0}, false); }},
      {"look_at_and_move", [&](Entity e) { t.look_at_and_move(e, from, target, up, true, false); },
       [&](Entity e) { tf::look_at_and_move(e, {1, 2, 3}, {4, 1, -2}, {0, 1, 0}, true); }},
      {"align_up", [&](Entity e) { t.align_up(e, tilt, false); }, [&](Entity e) { tf::align_up(e, {1, 2, -0.5f}); }},
      {"transform_by", [&](Entity e) { t.transform_by(e, other); }, [&](Entity e) { tf::transform_by(e, other); }},
      {"translate_by", [&](Entity e) { t.translate_by(e, other); }, [&](Entity e) { tf::translate_by(e, other); }},
      {"scale_by", [&](Entity e) { t.scale_by(e, P, D); }, [&](Entity e) { tf::scale_by(e, delta, point); }},
      {"rotate_euler_by", [&](Entity e) { t.rotate_euler_by(e, E, P); }, [&](Entity e) { tf::rotate_euler_by(e, euler, point); }},
  };
  auto same = [](Entity a, Entity b) {
    const glm::mat4 x = tf::get_world_matrix(a), y = tf::get_world_matrix(b);
    bool close = glm::length(tf::get_pos(a) - tf::get_pos(b)) <= 1e-4f && glm::length(tf::get_scale(a) - tf::get_scale(b)) <= 1e-4f &&
                 std::fabs(std::fabs(glm::dot(tf::get_rotation(a), tf::get_rotation(b))) - 1.0f) <= 1e-5f;
    for (i32 c = 0; c < 4; ++c) close = close && glm::length(x[c] - y[c]) <= 1e-4f;
    return close;
  };
  const glm::quat turned = glm::angleAxis(-1.1f, glm::normalize(glm::vec3(-2, 1, 0.5f)));
  for (const Row& row : rows) {
    const Entity by_table = made({0.5f, 1.25f, -0.75f}, turned, {1.5f, 0.5f, 2.0f});
    const Entity by_engine = made({0.5f, 1.25f, -0.75f}, turned, {1.5f, 0.5f, 2.0f});
    tf::link(by_table, parent, tf::kKeepLocal);
    tf::link(by_engine, parent, tf::kKeepLocal);
    const glm::mat4 before = tf::get_world_matrix(by_table);
    row.table(by_table);
    row.engine(by_engine);
    EXPECT(std::string(row.what) + ": the table's entity ends where the engine's call puts its twin",
           same(by_table, by_engine) && tf::get_world_matrix(by_table) != before);
  }
  destroy(w);
  process_pending_destroys();
}

void _vorn_test_register_world_transform_plugin() {
  vorn::test::register_test("world", "transform.plugin", run_table);
  vorn::test::register_test("world", "transform.plugin.orders", run_orders);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_transform_plugin);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::transform_plugin_test
