// The case "physics.events" of the "world" suite: how joint breaks reach the listeners of
// single joints. A break only records a row; a later delivery hands each listener the rows of
// its own joint in a block reused from one delivery to the next; a break made during a
// delivery waits for the next one; the world's contact block lives and dies with the world.
// 3D joints first, then the same on 2D joints.

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::modifier_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.physics.events");

namespace physics_events_case {

struct Seen {
  i32 calls = 0;
  blocks::BlockStruct block = 0;
  i32 count = 0;
  f64 entity = 0.0;
  i32 third_calls = 0;
  bool break_third_on_delivery = false;
};
Seen physics_seen;
Entity physics_third = 0;

void record_joint_event(blocks::BlockStruct block) {
  physics_seen.calls += 1;
  physics_seen.block = block;
  physics_seen.count = (i32)blocks::instance_count(block);
  const i32 f = blocks::get_field_index(block, strings::add("joint_entity"));
  physics_seen.entity = 0.0;
  if (f >= 0 && physics_seen.count > 0)
    blocks::scalar_number(blocks::field_value(block, blocks::get_instance_at(block, 0), f), &physics_seen.entity);
}

// Three entities, each with the joint type and no bodies, after one step.
void joint_entities(World w, ID32 type, Entity* out, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    out[i] = entity::create(w);
    modifier_create(type, out[i]);
  }
  step_world(w);
}

void run() {
  test_support::ScopedUniverse scope;

  // 3D
  World w = world::create(strings::add("world.physics.events.test.3d"));
  Entity j[3];
  joint_entities(w, kJoint3DModifier, j, 3);
  const Entity first = j[0], second = j[1], third = j[2];
  EXPECT("physics events 3D / the joints attach", joint3D_has(first) && joint3D_has(second) && joint3D_has(third));
  physics_seen = Seen{};
  physics_third = third;
  joint3D_listen(first, [](u32 block) {
    record_joint_event(blocks::BlockStruct{block});
    if (physics_seen.break_third_on_delivery) {
      physics_seen.break_third_on_delivery = false;
      joint3D_break(physics_third);
    }
  });
  joint3D_listen(third, [](u32) { physics_seen.third_calls += 1; });
  joint3D_break(first);
  joint3D_break(second);
  EXPECT("physics events 3D / a break is recorded, no listener runs inside the call", physics_seen.calls == 0);
  const f64 first_tag = physics_tagged(first);
  physics3D_emit_events(w);
  EXPECT("physics events 3D / delivery hands a listener only its own joint's event",
         physics_seen.calls == 1 && physics_seen.count == 1 && physics_seen.entity == first_tag);
  const blocks::BlockStruct first_block = physics_seen.block;
  physics3D_emit_events(w);
  EXPECT("physics events 3D / nothing pending delivers nothing", physics_seen.calls == 1);
  joint3D_rebuild(first);
  physics_seen.break_third_on_delivery = true;
  joint3D_break(first);
  physics3D_emit_events(w);
  EXPECT("physics events 3D / the listener block is reused", physics_seen.calls == 2 && physics_seen.block == first_block);
  EXPECT("physics events 3D / a break made during delivery waits for the next one", physics_seen.third_calls == 0);
  physics3D_emit_events(w);
  EXPECT("physics events 3D / the next delivery sends it", physics_seen.third_calls == 1 && physics_seen.calls == 2);
  const blocks::BlockStruct contact_block = physics3D_contact_block(w);
  EXPECT("physics events 3D / the world's contact block is live", blocks::valid_block(contact_block));
  destroy(w);
  process_pending_destroys();
  EXPECT("physics events 3D / destroying the world destroys its contact block", !blocks::valid_block(contact_block));

  // 2D
  World w2 = world::create(strings::add("world.physics.events.test.2d"));
  Entity k[2];
  joint_entities(w2, kJoint2DModifier, k, 2);
  EXPECT("physics events 2D / the joints attach", joint2D_has(k[0]) && joint2D_has(k[1]));
  physics_seen = Seen{};
  physics_third = 0;
  joint2D_listen(k[0], [](u32 block) { record_joint_event(blocks::BlockStruct{block}); });
  joint2D_break(k[0]);
  joint2D_break(k[1]);
  EXPECT("physics events 2D / a break is recorded, no listener runs inside the call", physics_seen.calls == 0);
  joint2D_deliver_events(w2);
  EXPECT("physics events 2D / delivery hands a listener only its own joint's event",
         physics_seen.calls == 1 && physics_seen.count == 1 && physics_seen.entity == physics_tagged(k[0]));
  const blocks::BlockStruct first_block2 = physics_seen.block;
  joint2D_rebuild(k[0]);
  joint2D_break(k[0]);
  joint2D_deliver_events(w2);
  EXPECT("physics events 2D / the listener block is reused", physics_seen.calls == 2 && physics_seen.block == first_block2);
  destroy(w2);
  process_pending_destroys();
}

}  // namespace physics_events_case

void run_physics_event_tests() { physics_events_case::run(); }

void register_world_physics_events() {
  vorn::test::register_test("world", "physics.events", run_physics_event_tests);
}
VORN_TEST_REGISTRAR(register_world_physics_events);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::modifier_test
