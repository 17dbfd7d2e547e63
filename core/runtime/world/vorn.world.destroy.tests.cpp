// Cases "destroy", "destroy.many" and "entity.destroy" of the "world" suite: what destroying
// worlds and entities delivers and when. A destroy call only marks; detaches, the destroy
// event and the teardown come with the resolve (entities) or process_pending_destroys
// (worlds), which the cases call directly. The physics types are the engine's own.

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::modifier_test {

namespace destroy_case {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.destroy");

constexpr const char* kTestType = "vorn: world/test/reload.modifier";
const char kDefinitionA[] = "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 0 tags = [] }\n  ]\n}";

World destroy_world = 0;
std::string detach_order;

// Each hook call appends one letter, whatever its number of rows, for destroy_world only.
void register_destroy_recorders() {
  for (auto [type, letter] : {std::pair{kBody3DModifier, 'b'}, std::pair{kJoint3DModifier, 'j'}, std::pair{kPhysics3DModifier, 'p'},
                              std::pair{physics2D::kPhysics2D, 'q'}}) {
    char c = letter;
    modifier::on_detach(type, [c](World w, blocks::BlockStruct, const EventSets&) {
      if (w == destroy_world && destroy_world) detach_order += c;
    });
  }
}

// Every dense slot of the world pool holds a record that the pool maps back to by its handle.
bool worlds_consistent() {
  Universe* u = universe();
  if (!u) return false;
  parray<WorldData*>& pool = u->_worlds;
  for (u32 d = 1; d < (u32)pool._items.count; ++d) {
    WorldData* wd = pool._items.items[d];
    if (!wd || !parray<WorldData*>::valid(pool, wd->_handle) || pool[wd->_handle] != wd) return false;
  }
  return true;
}

void define_test_type(ID32 type) { blocks::define(type, kDefinitionA, sizeof(kDefinitionA) - 1); }

// --- "destroy" ------------------------------------------------------------------------------

void world_destroy() {
  test_support::ScopedUniverse scope;
  if (!assets::initialized()) {
    VORN_SKIP("world.destroy", "world destroy", "the asset module is not running (type order comes from modifier assets)");
    return;
  }
  register_destroy_recorders();
  ID32 modifier_id = strings::add(kTestType);
  define_test_type(modifier_id);
  register_order_handlers(modifier_id);

  ID32 world_id = strings::add("world.modifier.test.destroy");
  World w = world::create(world_id);
  Entity e = entity::create(w);
  modifier_create(modifier_id, e);
  Entity body = entity::create(w), joint = entity::create(w);
  modifier_create(kBody3DModifier, body);
  modifier_create(kJoint3DModifier, joint);
  step_world(w);
  blocks::BlockStruct contact_block = physics3D_contact_block(w);
  destroy_world = w;
  detach_order.clear();
  order.clear();
  detach_saw_invalid_entity = false;

  destroy(w);
  EXPECT("world destroy / the world reports invalid until the real destroy", !valid(w) && !exists(world_id) && from_id(world_id) == 0);
  EXPECT("world destroy / its entities report invalid", !entity::valid(e) && !entity::valid(body) && entity::valid_handle(e));
  EXPECT("world destroy / nothing detaches inside the destroy call", order.empty() && detach_order.empty());
  destroy(w);
  EXPECT("world destroy / a second destroy call changes nothing", order.empty() && !valid(w));

  World again = create(world_id);
  process_pending_destroys();
  size_t last_body = detach_order.find_last_of("bj"), first_physics = detach_order.find_first_of("pq");
  EXPECT("world destroy / the real destroy detaches, with the world and its entities valid during it",
          order == "d" && !detach_saw_invalid_entity);
  EXPECT("world destroy / the world is gone after", !valid(w) && !entity::valid_handle(e) && !entity::valid_handle(joint));
  EXPECT("world destroy / a world made with the same id meanwhile keeps it", valid(again) && from_id(world_id) == again);
  EXPECT("world destroy / the world's physics detaches too", contact_block != 0 && !blocks::valid_block(contact_block));
  EXPECT("world destroy / bodies and joints detach before the physics worlds",
          last_body != std::string::npos && first_physics != std::string::npos && last_body < first_physics &&
              detach_order.find('p') != std::string::npos && detach_order.find('q') != std::string::npos);

  destroy_world = 0;
  destroy(again);
  process_pending_destroys();
  EXPECT("world destroy / the second world goes the same way", !valid(again) && from_id(world_id) == 0);

  // Destroyed, made again under the id and destroyed again, all in one frame.
  World first = create(world_id);
  destroy(first);
  World second = create(world_id);
  destroy(second);
  process_pending_destroys();
  EXPECT("world destroy / made and destroyed twice in one frame leaves no id entry and no world",
          from_id(world_id) == 0 && !valid(first) && !valid(second) && !get_data_live(first) && !get_data_live(second) && worlds_consistent());
  frame::flush_tick_queue();
}

// --- "destroy.many" -------------------------------------------------------------------------

void world_destroy_many() {
  test_support::ScopedUniverse scope;
  auto make = [](const char* name) {
    World w = create(strings::add(name));
    return w;
  };
  World a = make("world.modifier.test.many.a"), b = make("world.modifier.test.many.b"), c = make("world.modifier.test.many.c");
  World keep = make("world.modifier.test.many.keep");
  for (World w : {a, b, c}) entity::create(w);
  destroy(a);
  destroy(b);
  destroy(c);
  process_pending_destroys();
  EXPECT("world destroy many / three worlds destroyed in one frame are all gone",
          !valid(a) && !valid(b) && !valid(c) && !get_data_live(a) && !get_data_live(b) && !get_data_live(c));
  EXPECT("world destroy many / a world made before them stays", valid(keep));
  EXPECT("world destroy many / every world left maps to its own handle", worlds_consistent());

  ID32 cache_id = strings::add("world.modifier.test.many.cache");
  World first = create(cache_id);
  entity::create(first);
  destroy(first);
  World second = create(cache_id);
  entity::create(second);
  destroy(second);
  World after = make("world.modifier.test.many.after");
  process_pending_destroys();
  EXPECT("world destroy many / cache worlds made and destroyed in one frame are gone",
          !valid(first) && !valid(second) && from_id(cache_id) == 0 && !vn::hash::has(universe()->_id_world, cache_id));
  EXPECT("world destroy many / worlds made around them stay", valid(keep) && valid(after) && from_id(strings::add("world.modifier.test.many.keep")) == keep);
  EXPECT("world destroy many / every world left still maps to its own handle", worlds_consistent());

  destroy(keep);
  destroy(after);
  process_pending_destroys();
  EXPECT("world destroy many / the rest go too", !valid(keep) && !valid(after) && worlds_consistent());
  frame::flush_tick_queue();
}

// --- "entity.destroy" -----------------------------------------------------------------------

World entity_destroy_world = 0;
std::vector<u64> detach_indices;

// The change index of every transform detach row in entity_destroy_world; registered once per
// process, since hooks outlive the case.
void register_detach_index_recorder() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  modifier::on_detach(transform::kModifier, [](World w, blocks::BlockStruct, const EventSets& rows) {
    if (w != entity_destroy_world || !entity_destroy_world) return;
    for (u32 i = 0; i < rows.count(); ++i) detach_indices.push_back(rows.item((i32)i).change_id);
  });
}

// The test scene: a root and three members, every entity with a transform row. A project that
// ships "scene/vfx.scene" is used as it is; otherwise this stand-in is registered under its id.
scene_writer::FileSpec destroy_scene_spec() {
  scene_writer::FileSpec f;
  f.uuid = UUID{0x5ce0e0000000001ull, 0x5ce0e0000000002ull};
  f.entities = {{"vfx", 1, f.uuid, ""},
                {"spark", 1, UUID{0x5ce0e0000000011ull, 1}, ""},
                {"smoke", 1, UUID{0x5ce0e0000000012ull, 2}, ""},
                {"flash", 1, UUID{0x5ce0e0000000013ull, 3}, "fx"}};
  f.modifiers = {{"vorn: system/transform.modifier", scene_fixture::transform_rows(4)}};
  return f;
}

// Destroying a loaded scene's root takes its whole context in the same resolve.
void entity_destroy_scene_steps(World w) {
  scene_fixture::SceneAssets fixture;
  ID32 scene_type = strings::add(kSceneAssetType), scene_id = strings::add("scene/vfx.scene");
  Scene scene = (Scene)assets::get_handle(scene_type, scene_id);
  if (!scene) {
    scene_fixture::define_transform_rows();
    scene = fixture.scene("scene/vfx.scene", destroy_scene_spec());
  }
  EXPECT("entity destroy / the test scene is found", scene != 0);
  if (!scene) return;
  register_detach_index_recorder();
  Entity root = scene::load(w, scene);
  step_world(w);
  std::vector<Entity> members;
  {
    vn::Array<Entity> all(vn::default_allocator());
    entity::list_context_all(root, all);
    for (Entity m : all)
      if (m != root) members.push_back(m);
  }
  EXPECT("entity destroy / the test scene has entities", root != 0 && members.size() > 0);

  entity_destroy_world = w;
  detach_indices.clear();
  entity::destroy(root);
  step_world(w);
  bool members_gone = true;
  for (Entity m : members) members_gone = members_gone && !entity::valid_handle(m);
  bool same_index = detach_indices.size() == members.size() + 1;
  for (u64 v : detach_indices) same_index = same_index && v == detach_indices[0];
  EXPECT("entity destroy / destroying a scene root takes its entities with it", !entity::valid_handle(root) && members_gone);
  EXPECT("entity destroy / they all detach with the root's change index", same_index);
  entity_destroy_world = 0;
  detach_indices.clear();
}

void entity_destroy() {
  test_support::ScopedUniverse scope;
  ID32 modifier_id = strings::add(kTestType);
  define_test_type(modifier_id);
  register_order_handlers(modifier_id);

  World w = create(strings::add("world.modifier.test.entity_destroy"));
  Entity e = entity::create(w);
  modifier_create(modifier_id, e);
  step_world(w);
  blocks::BlockStruct data = modifier::get_blocks(w, modifier_id).data;
  blocks::BlockInstance instance = blocks::get_instance(data, e);

  order.clear();
  detach_saw_invalid_entity = false;
  auto detached = std::make_shared<std::vector<ModifierInstViewItem>>();
  modifier::on_detach(modifier_id, [detached](World, blocks::BlockStruct, const EventSets& s) {
    for (u32 i = 0; i < s.count(); ++i) detached->push_back(s.item((i32)i));
  });
  entity::destroy(e);
  EXPECT("entity destroy / a destroyed entity reports invalid, its handle stays until the resolve",
          !entity::valid(e) && entity::valid_handle(e));
  EXPECT("entity destroy / nothing detaches inside the destroy call", order.empty());

  entity::destroy(e);
  step_world(w);
  EXPECT("entity destroy / the resolve detaches it once, destroying twice changes nothing", order == "d");
  EXPECT("entity destroy / the entity is valid during its detach", order == "d" && !detach_saw_invalid_entity);
  EXPECT("entity destroy / after the resolve the handle is gone and its modifier instance destroyed",
          !entity::valid_handle(e) && !blocks::valid_instance(data, instance));
  EXPECT("entity destroy / its detach row names the entity and its row, with no field, block event or flags",
         detached->size() == 1 && (*detached)[0].entity == e && (*detached)[0].type == ModifierEventType::detach &&
             (*detached)[0].instance == instance && (*detached)[0].field_path == 0 && (*detached)[0].block_event == 0 &&
             (*detached)[0].transient == 0 && (*detached)[0].shared == 0);

  // A detach hook that attaches a type to its dying entity is refused: the row would outlive it.
  {
    ID32 other = strings::add("vorn: world/test/destroy_other.modifier");
    define_test_type(other);
    modifier::on_detach(modifier_id, [other](World, blocks::BlockStruct, const EventSets& s) {
      for (u32 i = 0; i < s.count(); ++i) modifier_create(other, (Entity)s.item((i32)i).entity);
    });
    Entity doomed = entity::create(w);
    modifier_create(modifier_id, doomed);
    step_world(w);
    blocks::BlockStruct other_data = modifier::get_blocks(w, other).data;
    test::LogCapture log;
    entity::destroy(doomed);
    step_world(w);
    EXPECT("entity destroy / a detach hook cannot attach a type to the entity being destroyed",
            !entity::valid_handle(doomed) && blocks::instance_count(other_data) == 0 && log.has("which is being destroyed, ignored"));
  }

  order.clear();
  {
    test::LogCapture log;
    entity::destroy(e);
    step_world(w);
    EXPECT("entity destroy / destroying a gone entity is a warned no op",
            order.empty() && log.has("destroy on") && log.has("already destroyed or was never valid, ignored"));
  }

  entity_destroy_scene_steps(w);

  destroy(w);
  process_pending_destroys();
}

#undef D_CHECK

void _vorn_test_register_world_destroy() {
  vorn::test::register_test("world", "destroy", world_destroy);
  vorn::test::register_test("world", "destroy.many", world_destroy_many);
  vorn::test::register_test("world", "entity.destroy", entity_destroy);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_destroy);

}}  // namespace VORN_UNIT

}  // namespace destroy_case

}  // namespace vorn::world::modifier_test
