// The case "physics.events" of the "world" suite: how joint breaks reach the listeners of
// single joints. A break only records a row; a later delivery hands each listener the rows of
// its own joint in a block reused from one delivery to the next; a break made during a
// delivery waits for the next one; the world's contact block lives and dies with the world.
// 3D joints first, then the same on 2D joints. Contact and query blocks of a project's own
// layout are still turned and filled.

#include <string>
#include <vector>

#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"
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

// Contact and query block types of the project's own, with the fields the engine fills placed
// first: a contact row is still turned to its listener's side, points and all, and a query row
// still gets its bounds.
void own_layouts() {
  test_support::ScopedUniverse scope;
  // The engine's definitions go back at every exit: the cases after this one use them.
  const vorn::test::blocks_fixture::DefinitionPutBack contact_back{physics::kContactBlockType, physics::contact_block_text()};
  const vorn::test::blocks_fixture::DefinitionPutBack query_back{core::id32(physics::kQueryBlockName), physics::query_block_text()};
  const auto field_of = [](blocks::BlockStruct b, const char* name) { return blocks::get_field_index(b, strings::add(name)); };
  // Each layout's fields in order; a layout without other_contacts keeps its points as they are,
  // one without body is left as it is.
  struct Layout {
    const char* what;
    std::vector<const char*> fields;
  };
  const Layout layouts[] = {{"contacts first", {"contacts", "other_contacts", "body", "other_body"}},
                            {"other_contacts first", {"other_contacts", "body", "contacts", "other_body"}},
                            {"body first", {"body", "other_body", "contacts", "other_contacts"}},
                            {"other_body first", {"other_body", "body", "other_contacts", "contacts"}},
                            {"without other_contacts", {"body", "other_body", "contacts"}},
                            {"without body", {"other_body", "contacts", "other_contacts"}}};
  for (const Layout& l : layouts) {
    std::string text = "block = {\n  fields = [\n";
    for (const char* f : l.fields)
      text += std::string("    { name = \"") + f + (std::string(f).find("body") != std::string::npos ? "\" type = \"number\" default = 0 }\n" : "\" type = \"[f64vec3]\" count = 4 }\n");
    text += "  ]\n}\n";
    if (!blocks::define(physics::kContactBlockType, text.c_str(), (u32)text.size())) {
      EXPECT(std::string("own contact block, ") + l.what + " / the definition is taken", false);
      continue;
    }
    blocks::BlockStruct b = blocks::create(physics::kContactBlockType);
    const blocks::BlockInstance row = blocks::add(b);
    const i32 points = field_of(b, "contacts"), other_points = field_of(b, "other_contacts");
    blocks::field_set<f64>(b, row, field_of(b, "body"), -1, physics_tagged(7));
    blocks::field_set<f64>(b, row, field_of(b, "other_body"), -1, physics_tagged(9));
    blocks::field_array_resize(b, row, points, 1);
    blocks::field_set<glm::dvec3>(b, row, points, 0, glm::dvec3(1, 2, 3));
    if (other_points >= 0) {
      blocks::field_array_resize(b, row, other_points, 2);
      blocks::field_set<glm::dvec3>(b, row, other_points, 0, glm::dvec3(4, 5, 6));
      blocks::field_set<glm::dvec3>(b, row, other_points, 1, glm::dvec3(7, 8, 9));
    }
    physics_own_side(b, row, 9);
    const bool bodiless = field_of(b, "body") < 0;
    const bool sides = bodiless ? blocks::field_get<f64>(b, row, field_of(b, "other_body")) == physics_tagged(9)
                                : blocks::field_get<f64>(b, row, field_of(b, "body")) == physics_tagged(9) &&
                                      blocks::field_get<f64>(b, row, field_of(b, "other_body")) == physics_tagged(7);
    const auto point = [&](i32 f, i32 i) { return blocks::field_get<glm::dvec3>(b, row, f, i); };
    const bool kept = blocks::field_array_count(b, row, points) == 1 && point(points, 0) == glm::dvec3(1, 2, 3);
    const bool swapped = blocks::field_array_count(b, row, points) == 2 && point(points, 1) == glm::dvec3(7, 8, 9) &&
                         blocks::field_array_count(b, row, other_points) == 1 && point(other_points, 0) == glm::dvec3(1, 2, 3);
    EXPECT(std::string("own contact block, ") + l.what +
               (bodiless ? " / left as it is" : other_points < 0 ? " / turned to the other body, its points kept" : " / turned to the other body, its points swap too"),
           sides && (other_points < 0 || bodiless ? kept : swapped));
    blocks::destroy(b);
  }

  const char kOwnQuery[] =
      "block = {\n  fields = [\n"
      "    { name = \"aabb_min\" type = \"float3\" default = [0 0 0] }\n"
      "    { name = \"aabb_max\" type = \"float3\" default = [0 0 0] }\n"
      "    { name = \"body_entity\" type = \"number\" default = 0 }\n"
      "  ]\n}\n";
  if (!blocks::define(core::id32(physics::kQueryBlockName), kOwnQuery, sizeof(kOwnQuery) - 1)) {
    EXPECT("own query block / the definition is taken", false);
    return;
  }
  World w = physics3D_test_support::make_world("world.physics.events.own");
  Entity box = physics3D_test_support::body_at(w, {20, 0, 0}, "motion_type = \"is_static\"");
  physics3D_test_support::rows::add(w, physics3D_test_support::collider(Collider3DKind::box), box, "size = [2 4 6]", box);
  physics3D_resolve(w);
  const blocks::BlockStruct found = physics3D_query_box(w, glm::dvec3(20, 0, 0), glm::vec3(1.0f), 0);
  bool bounds = found && blocks::instance_count(found) == 1;
  if (bounds) {
    const blocks::BlockInstance r = blocks::get_instance_at(found, 0);
    const glm::vec3 lo = blocks::field_get<glm::vec3>(found, r, field_of(found, "aabb_min"));
    const glm::vec3 hi = blocks::field_get<glm::vec3>(found, r, field_of(found, "aabb_max"));
    bounds = glm::length(lo - glm::vec3(19, -2, -3)) < 0.05f && glm::length(hi - glm::vec3(21, 2, 3)) < 0.05f &&
             blocks::field_get<f64>(found, r, field_of(found, "body_entity")) == physics_tagged(box);
  }
  EXPECT("own query block, aabb_min first / a query row holds the body and both corners of its bounds", bounds);
  destroy(w);
  process_pending_destroys();
}

}  // namespace physics_events_case

void run_physics_event_tests() { physics_events_case::run(); }
void run_own_layout_tests() { physics_events_case::own_layouts(); }

void register_world_physics_events() {
  vorn::test::register_test("world", "physics.events", run_physics_event_tests);
  vorn::test::register_test("world", "physics.events: contact and query blocks of the project's own layout", run_own_layout_tests);
}
VORN_TEST_REGISTRAR(register_world_physics_events);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::modifier_test
