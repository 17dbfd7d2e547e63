// Case "transform.plugin" of the "world" suite: the plugin table "world_transform" (slot
// order, skip_if_same, the linked-list view, links, argument order of the pivot entries).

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
  const SyncKind kinds[] = {{0, true}, {tf::kChangeNormal, true}, {tf::kChangeOverride, true}, {tf::kChangeInit, false}, {tf::kChangeBlock, false}};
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
  destroy(w);
  process_pending_destroys();
}

void _vorn_test_register_world_transform_plugin() {
  vorn::test::register_test("world", "transform.plugin", run_table);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_transform_plugin);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::transform_plugin_test
