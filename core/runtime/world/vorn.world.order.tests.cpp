// The case "modifier.order" of the "world" suite: the order in which one frame's modifier
// events reach hooks and entity-event listeners. Attach, detach and change hooks of the body,
// joint and physics world types record one entry per row ("aB1": attach, body, entity 1), so
// each step compares one joined text. The types are the engine's 3D physics world, body and
// joint modifiers, ordered by the engine's physics modifier assets.

#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::modifier_test {

namespace order_case {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.modifier.order");

std::vector<std::string> runs;
std::vector<Entity> order_entities;
World order_world = 0;
std::string batches;
i32 destroy_events = 0;

i32 index_of(Entity e) {
  for (i32 i = (i32)order_entities.size() - 1; i >= 0; --i)
    if (order_entities[i] == e) return i;
  return -1;
}

void record_runs(char event_letter, char type_letter, World world, const EventSets& sets) {
  if (world != order_world || !order_world) return;
  ID32 break_force = strings::add("break_force");
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    if (event_letter == 'c' && row.field_path != break_force) continue;
    runs.push_back(std::string(1, event_letter) + type_letter + std::to_string(index_of((Entity)row.entity)));
  }
}

void register_recorders() {
  auto hook = [](char event, char type) {
    return [event, type](World w, blocks::BlockStruct, const EventSets& s) { record_runs(event, type, w, s); };
  };
  modifier::on_attach(kBody3DModifier, hook('a', 'B'));
  modifier::on_detach(kBody3DModifier, hook('d', 'B'));
  modifier::on_attach(kJoint3DModifier, hook('a', 'J'));
  modifier::on_detach(kJoint3DModifier, hook('d', 'J'));
  modifier::on_changed(kJoint3DModifier, hook('c', 'J'));
  modifier::on_detach(kPhysics3DModifier, hook('d', 'P'));
}

std::string runs_joined() {
  std::string out;
  for (const std::string& r : runs) out += (out.empty() ? "" : " ") + r;
  return out;
}

World make_order_world(const char* name) {
  World w = world::create(strings::add(name));
  step_world(w);
  order_world = w;
  order_entities.clear();
  runs.clear();
  return w;
}

Entity add_order_entity(World w, ID32 type) {
  Entity e = entity::create(w);
  order_entities.push_back(e);
  if (type) modifier_create(type, e);
  return e;
}

void settle_order_world(World w) {
  step_world(w);
  step_world(w);
  runs.clear();
}

void end_order_world(World w) {
  order_world = 0;
  destroy(w);
  process_pending_destroys();
  frame::flush_tick_queue();
}

void change_break_force(Entity e) {
  blocks::BlockStruct data = modifier::get_blocks(entity::get_world(e), kJoint3DModifier).data;
  blocks::BlockInstance x = blocks::get_instance(data, e);
  blocks::field_set<double>(data, x, blocks::get_field_index(data, strings::add("break_force")), -1, 5.0);
}

// Batches of the body type as "[" + one letter per row ('d' detach, 'a' otherwise) + "]".
void record_batches(World w, const vn::Array<EntityEventInfo>& events) {
  if (w != order_world || !order_world) return;
  for (const EntityEventInfo& e : events) {
    if (e.kind != kModifierBatch || e.modifier != kBody3DModifier) continue;
    EventSets sets = EventSets::view(e.set);
    batches += "[";
    for (u32 i = 0; i < sets.count(); ++i) batches += sets.item((i32)i).type == ModifierEventType::detach ? "d" : "a";
    batches += "]";
  }
}

void record_listener(World w, const vn::Array<EntityEventInfo>& events) {
  if (w != order_world || !order_world) return;
  for (const EntityEventInfo& e : events) {
    if (e.kind != kModifierBatch) continue;
    EventSets sets = EventSets::view(e.set);
    for (u32 i = 0; i < sets.count(); ++i) {
      if (sets.item((i32)i).type != ModifierEventType::detach) continue;
      if (e.modifier == kBody3DModifier) runs.push_back("lB");
      if (e.modifier == kJoint3DModifier) runs.push_back("lJ");
    }
  }
}

void run() {
  test_support::ScopedUniverse scope;
  if (!assets::initialized()) {
    VORN_SKIP("world.modifier.order", "modifier order", "the asset module is not running (type order comes from modifier assets)");
    return;
  }
  register_recorders();
  const ID32 body = kBody3DModifier, joint = kJoint3DModifier;

  // Steps that end with one joined trace; each runs on a fresh world.
  struct Step {
    const char* world;
    const char* description;
    void (*body)(World w);
    const char* expected;
  };
  // clang-format off
  const Step steps[] = {
    {"world.modifier.test.order.attach", "attaches in one frame go by type, body before joint",
     [](World w) { add_order_entity(w, kJoint3DModifier); add_order_entity(w, kBody3DModifier); step_world(w); }, "aB1 aJ0"},
    {"world.modifier.test.order.detach", "detaches in one frame go by type in reverse, joint before body",
     [](World w) {
       Entity e0 = add_order_entity(w, kBody3DModifier), e1 = add_order_entity(w, kJoint3DModifier);
       settle_order_world(w);
       entity::destroy(e0);
       entity::destroy(e1);
       step_world(w);
     }, "dJ1 dB0"},
    {"world.modifier.test.order.arrival", "within a type detaches keep the order they happened",
     [](World w) {
       Entity e0 = add_order_entity(w, kBody3DModifier), e1 = add_order_entity(w, kBody3DModifier);
       step_world(w);
       runs.clear();
       entity::destroy(e1);
       entity::destroy(e0);
       step_world(w);
     }, "dB1 dB0"},
    {"world.modifier.test.order.attach_change", "A(joint) C(joint) A(body) goes A(body) A(joint) C(joint)",
     [](World w) {
       Entity e0 = add_order_entity(w, kJoint3DModifier);
       frame::flush_tick_queue();
       change_break_force(e0);
       add_order_entity(w, kBody3DModifier);
       step_world(w);
     }, "aB1 aJ0 cJ0"},
    {"world.modifier.test.order.change_after_create", "a change made right after create arrives after its attach",
     [](World w) { change_break_force(add_order_entity(w, kJoint3DModifier)); step_world(w); }, "aJ0 cJ0"},
    {"world.modifier.test.order.across", "across types events keep the order they happened, A(joint) then D(body)",
     [](World w) {
       Entity e0 = add_order_entity(w, 0), e1 = add_order_entity(w, kBody3DModifier);
       settle_order_world(w);
       modifier_create(kJoint3DModifier, e0);
       frame::flush_tick_queue();
       modifier_destroy(kBody3DModifier, e1);
       step_world(w);
     }, "aJ0 dB1"},
    {"world.modifier.test.order.detach_attach", "a detach before an attach of another type goes first, whatever the types",
     [](World w) {
       Entity e0 = add_order_entity(w, kJoint3DModifier), e1 = add_order_entity(w, 0);
       settle_order_world(w);
       modifier_destroy(kJoint3DModifier, e0);
       frame::flush_tick_queue();
       modifier_create(kBody3DModifier, e1);
       step_world(w);
     }, "dJ0 aB1"},
    {"world.modifier.test.order.create_destroy", "created and destroyed in one frame attaches then detaches",
     [](World w) {
       Entity e0 = add_order_entity(w, kBody3DModifier);
       frame::flush_tick_queue();
       entity::destroy(e0);
       step_world(w);
     }, "aB0 dB0"},
    {"world.modifier.test.order.stale", "D(body) D(joint) C(joint) detaches joint then body, drops the gone joint's change",
     [](World w) {
       Entity e0 = add_order_entity(w, kBody3DModifier), e1 = add_order_entity(w, kJoint3DModifier), e2 = add_order_entity(w, kJoint3DModifier);
       settle_order_world(w);
       modifier_destroy(kBody3DModifier, e0);
       modifier_destroy(kJoint3DModifier, e1);
       frame::flush_tick_queue();
       change_break_force(e1);
       change_break_force(e2);
       step_world(w);
     }, "dJ1 dB0 cJ2"},
    {"world.modifier.test.order.other_field", "a change of another joint field is not recorded, a break_force change is",
     [](World w) {
       Entity e0 = add_order_entity(w, kJoint3DModifier);
       settle_order_world(w);
       blocks::BlockStruct data = modifier::get_blocks(w, kJoint3DModifier).data;
       blocks::field_set<double>(data, blocks::get_instance(data, e0), blocks::get_field_index(data, strings::add("n")), -1, 2.0);
       change_break_force(e0);
       step_world(w);
     }, "cJ0"},
  };
  // clang-format on
  for (const Step& s : steps) {
    World w = make_order_world(s.world);
    s.body(w);
    EXPECT((std::string("modifier order / ") + s.description).c_str(), runs_joined() == s.expected);
    end_order_world(w);
  }

  // Removed and added again in one frame.
  {
    World w = make_order_world("world.modifier.test.order.readd");
    Entity e0 = add_order_entity(w, body);
    step_world(w);
    runs.clear();
    batches.clear();
    entity_on_event(w, record_batches);
    blocks::BlockStruct data = modifier::get_blocks(w, body).data;
    blocks::BlockInstance old_instance = blocks::get_instance(data, e0);
    modifier_destroy(body, e0);
    modifier_create(body, e0);
    blocks::BlockInstance new_instance = blocks::get_instance(data, e0);
    step_world(w);
    EXPECT("modifier order / removed and added again in one frame detaches before it attaches", runs_joined() == "dB0 aB0");
    EXPECT("modifier order / the detach and the attach of one type go out as separate batches", batches == "[d][a]");
    EXPECT("modifier order / removed and added again in one frame is attached after", modifier_has(body, e0));
    EXPECT("modifier order / the old instance is gone and the entity maps to the new one",
            old_instance != new_instance && !blocks::valid_instance(data, old_instance) && blocks::valid_instance(data, new_instance) &&
                blocks::get_instance(data, e0) == new_instance);
    end_order_world(w);
  }

  // Each batch reaches the hooks (the world's own dispatcher) and then every listener.
  {
    World w = make_order_world("world.modifier.test.order.listeners");
    Entity e0 = add_order_entity(w, body), e1 = add_order_entity(w, joint);
    settle_order_world(w);
    entity_on_event(w, record_listener);
    entity::destroy(e0);
    entity::destroy(e1);
    step_world(w);
    std::string seen;
    for (const std::string& r : runs) seen += (seen.empty() ? "" : " ") + (r[0] == 'l' ? r : "n" + r.substr(1, 1));
    EXPECT("modifier order / each batch reaches every listener before the next batch", seen == "nJ lJ nB lB");
    end_order_world(w);
  }

  // A world destroy: every detach in one run, in reverse type order, then one destroy event.
  {
    World w = make_order_world("world.modifier.test.order.world");
    add_order_entity(w, body);
    add_order_entity(w, joint);
    add_order_entity(w, body);
    add_order_entity(w, joint);
    settle_order_world(w);
    destroy_events = 0;
    on_event(w, [](World, const WorldEventInfo& e, f64) {
      if (e.kind == kWorldTornDown) destroy_events += 1;
    });
    blocks::BlockStruct contact_block = physics3D_contact_block(w);
    order_world = w;
    destroy(w);
    process_pending_destroys();
    order_world = 0;
    std::string kinds;
    for (const std::string& r : runs) kinds += r.substr(0, 2);
    size_t last_joint = kinds.rfind("dJ"), first_body = kinds.find("dB"), last_body = kinds.rfind("dB"), physics_at = kinds.find("dP");
    EXPECT("modifier order / a world destroy detaches joints, then bodies, then physics, in one pass",
            last_joint != std::string::npos && first_body != std::string::npos && physics_at != std::string::npos && last_joint < first_body &&
                last_body < physics_at && physics_at == kinds.size() - 2);
    EXPECT("modifier order / a world destroy sends one destroy event", destroy_events == 1);
    EXPECT("modifier order / and frees the contact block", contact_block != 0 && !blocks::valid_block(contact_block));
    frame::flush_tick_queue();
  }

  // Recorders ignore other worlds: a world made outside the case leaves the traces alone.
  {
    World other = world::create(strings::add("world.modifier.test.order.other"));
    order_world = make_order_world("world.modifier.test.order.kept");
    World kept = order_world;
    Entity e = entity::create(other);
    modifier_create(body, e);
    batches.clear();
    entity_on_event(other, record_batches);
    step_world(other);
    entity::destroy(e);
    step_world(other);
    EXPECT("modifier order / the recorders ignore the events of other worlds", runs.empty() && batches.empty());
    end_order_world(kept);
    destroy(other);
    process_pending_destroys();
  }
  order_entities.clear();
  runs.clear();
  batches.clear();

  // The types' order comes from the engine's physics modifier assets, which every case above
  // left in place: a world made now still sorts them.
  {
    World w = world::create(strings::add("world.modifier.test.order.after"));
    modifier_create(joint, entity::create(w));
    modifier_create(body, entity::create(w));
    step_world(w);
    vn::Array<ID32> sorted(vn::default_allocator());
    get_sorted_modifiers(w, sorted);
    auto at = [&](ID32 t) { return vn::array::index_of(sorted, t); };
    EXPECT("modifier order / a world made after the cases sorts the physics worlds, then bodies, then joints",
           at(kPhysics3DModifier) == 0 && at(physics2D::kPhysics2D) == 1 && at(body) > 1 && at(joint) > at(body));
    // One frame's events sorted for dispatch: each stretch of detaches or of other events on
    // its own, by type (detaches in reverse), ties by arrival; a type without a place sorts
    // after every placed one.
    const ID32 loose = strings::add("world.modifier.test.order.loose"), other = strings::add("world.modifier.test.order.other");
    struct Ev {
      char kind;  // a attach, c change, d detach
      ID32 type;
      u32 order;
    };
    auto letter = [&](ID32 t) { return t == kPhysics3DModifier ? 'P' : t == body ? 'B' : t == joint ? 'J' : t == loose ? 'L' : 'O'; };
    struct Row {
      const char* what;
      std::vector<Ev> in;
      const char* want;  // kind, type letter and order of each event after the sort
    };
    const Row rows[] = {
        {"changes and attaches by type, ties by arrival",
         {{'c', joint, 1}, {'a', body, 2}, {'a', kPhysics3DModifier, 3}, {'c', joint, 4}, {'a', body, 5}},
         "aP3 aB2 aB5 cJ1 cJ4"},
        {"detaches in reverse type order, ties by arrival",
         {{'d', body, 1}, {'d', joint, 2}, {'d', kPhysics3DModifier, 3}, {'d', joint, 4}},
         "dJ2 dJ4 dB1 dP3"},
        {"each stretch on its own",
         {{'a', joint, 1}, {'a', body, 2}, {'d', body, 3}, {'d', joint, 4}, {'a', kPhysics3DModifier, 5}, {'a', body, 6}},
         "aB2 aJ1 dJ4 dB3 aP5 aB6"},
        {"types without a place after the placed ones, each by its first arrival",
         {{'c', loose, 1}, {'c', body, 2}, {'c', other, 3}, {'c', loose, 4}, {'d', loose, 5}, {'d', body, 6}},
         "cB2 cL1 cL4 cO3 dL5 dB6"},
        {"unplaced types interleaved by entity go as one run a type, detaches reversed",
         {{'a', loose, 1}, {'a', other, 2}, {'a', loose, 3}, {'a', other, 4}, {'d', loose, 5}, {'d', other, 6},
          {'d', loose, 7}, {'d', other, 8}},
         "aL1 aL3 aO2 aO4 dO6 dO8 dL5 dL7"},
        {"an already sorted frame as it was", {{'a', body, 1}, {'a', body, 2}, {'c', joint, 3}}, "aB1 aB2 cJ3"},
        {"arrival read from the events' order", {{'a', joint, 4}, {'a', body, 9}, {'a', body, 2}, {'a', joint, 1}},
         "aB2 aB9 aJ1 aJ4"},
    };
    for (const Row& row : rows) {
      vn::Array<ModifierEvent> events(vn::default_allocator());
      for (const Ev& ev : row.in) {
        ModifierEvent e{};
        e.type = ev.kind == 'd' ? ModifierEventType::detach : ev.kind == 'a' ? ModifierEventType::attach : ModifierEventType::change;
        e.modifier = ev.type;
        e.order = ev.order;
        e.entity = ev.order;
        vn::array::push(events, e);
      }
      sort_modifier_event_runs(*get_data(w), events);
      std::string got;
      for (const ModifierEvent& e : events) {
        const char kind = e.type == ModifierEventType::detach ? 'd' : e.type == ModifierEventType::attach ? 'a' : 'c';
        got += (got.empty() ? "" : " ") + std::string(1, kind) + letter(e.modifier) + std::to_string(e.order);
      }
      EXPECT((std::string("modifier order / sorted events: ") + row.what).c_str(), got == row.want);
    }
    destroy(w);
    process_pending_destroys();
    frame::flush_tick_queue();
  }
}

#undef O_CHECK

void _vorn_test_register_world_order() { vorn::test::register_test("world", "modifier.order", run); }
VORN_TEST_REGISTRAR(_vorn_test_register_world_order);

}}  // namespace VORN_UNIT

}  // namespace order_case

}  // namespace vorn::world::modifier_test
