// Suite "world.duplicate": copies of single entities (name, folder, notes, rows, hooks), of
// scene members, of whole prototype instances (fresh instance UUID, links re-pointed inside
// the copy, kept outside it) and of whole worlds.

#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.duplicate.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::duplicate_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.duplicate");

namespace sw = scene_writer;
using test_support::ScopedUniverse;

constexpr const char* kDupeType = "vorn: world/test/dupe.modifier";
constexpr const char* kDupeOther = "vorn: world/test/dupe_other.modifier";
constexpr char kDupeDefinition[] =
    "block = {\n  fields = [\n"
    "    { name = \"n\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"target\" type = \"link\" tags = [] }\n"
    "  ]\n}";

ID32 dp_id(const char* text) { return strings::add(text); }
UUID dp_uid(u64 n) { return UUID{0xd0000000000000ull + n, 0xd1000000000000ull + n}; }

// The n values the pre hook of the test type saw, per entity.
std::vector<std::pair<Entity, double>> g_dupe_pre_seen;

void dp_define() {
  blocks::define(dp_id(kDupeType), kDupeDefinition, sizeof(kDupeDefinition) - 1);
  blocks::define(dp_id(kDupeOther), kDupeDefinition, sizeof(kDupeDefinition) - 1);
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    modifier::on_pre(dp_id(kDupeType), [](World, blocks::BlockStruct block, const EventSets& rows) {
      i32 f = blocks::get_field_index(block, dp_id("n"));
      for (u32 i = 0; i < rows.count(); ++i) {
        ModifierInstViewItem r = rows.item((i32)i);
        g_dupe_pre_seen.push_back({(Entity)r.entity, blocks::field_value(block, r.instance, f).as.float64});
      }
    });
  }
  g_dupe_pre_seen.clear();
}

double dp_n(const char* type, Entity e) {
  ModifierView v = modifier::get_view(dp_id(type), e);
  return v.valid ? blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, dp_id("n"))).as.float64 : -1.0;
}

void dp_set_n(const char* type, Entity e, double n) {
  modifier_create(dp_id(type), e, [n](const ModifierInitInfo& info) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::number;
    v.as.float64 = n;
    blocks::field_set_value(info.data, info.instance, blocks::get_field_index(info.data, dp_id("n")), -1, v);
  });
}

// Sets the link field of e's test row to the path.
void dp_link(Entity e, const std::vector<UUID>& path) {
  ModifierView v = modifier::get_view(dp_id(kDupeType), e);
  vn::Array<UUID> p(vn::default_allocator());
  for (const UUID& u : path) vn::array::push(p, u);
  blocks::BlockFieldValue value;
  value.type = blocks::BlockFieldType::link;
  value.as.link = {};
  value.as.link.address = blocks::make_address(p);
  blocks::field_set_value(v.data, v.instance, blocks::get_field_index(v.data, dp_id("target")), -1, value);
}

// The entity e's link resolves to, relative to e.
Entity dp_linked(Entity e) {
  ModifierView v = modifier::get_view(dp_id(kDupeType), e);
  if (!v.valid) return 0;
  blocks::Address a = blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, dp_id("target"))).as.link.address;
  if (!a) return 0;
  vn::Array<UUID> p(vn::default_allocator());
  blocks::address_get_path(a, p);
  return entity::get_addressed(e, p);
}

std::vector<ID32> dp_notes(Entity e) {
  vn::Array<ID32> out(vn::default_allocator());
  entity::notes(e, out);
  return std::vector<ID32>(out.begin(), out.end());
}

struct DupeWorld {
  ScopedUniverse scope;
  scene_fixture::SceneAssets assets;
  World w = create(dp_id("world.duplicate.test"));
  World other = create(dp_id("world.duplicate.test.other"));
  DupeWorld() { dp_define(); }
  void step() {
    modifier_test::step_world(w);
    modifier_test::step_world(other);
  }
  ~DupeWorld() {
    destroy(w);
    destroy(other);
    process_pending_destroys();
  }
};

// --- single entities ------------------------------------------------------------------------

void single_entities() {
  DupeWorld fx;
  Entity e = entity::create_named(fx.w, dp_id("barrel"));
  entity::set_folder(e, dp_id("props/outside"));
  entity::note_add(e, dp_id("note.a"));
  entity::note_add(e, dp_id("note.b"));
  dp_set_n(kDupeType, e, 4.5);
  dp_set_n(kDupeOther, e, 9.0);
  fx.step();

  struct DupeInto {
    const char* what;
    World into;
  } cases[] = {{"same world", 0}, {"another world", fx.other}};
  for (const DupeInto& c : cases) {
    g_dupe_pre_seen.clear();
    Entity n = entity::duplicate(e, c.into);
    fx.step();
    World where = c.into ? c.into : fx.w;
    std::string w = std::string(c.what) + ": ";
    EXPECT(w + "the copy is a new entity of the target world with the same name and folder",
           n && n != e && entity::get_world(n) == where && entity::get_name(n) == dp_id("barrel") &&
               entity::get_folder(n) == dp_id("props/outside") && !(entity::get_uuid(n) == entity::get_uuid(e)));
    EXPECT(w + "the notes are copied in their order", dp_notes(n) == dp_notes(e) && dp_notes(n).size() == 2);
    EXPECT(w + "both rows hold the source's values", dp_n(kDupeType, n) == 4.5 && dp_n(kDupeOther, n) == 9.0);
    EXPECT(w + "the copy's pre hook saw the copied values",
           g_dupe_pre_seen.size() == 1 && g_dupe_pre_seen[0].first == n && g_dupe_pre_seen[0].second == 4.5);
    EXPECT(w + "the newest of the name is the copy", entity::get_named(where, dp_id("barrel")) == n);
    EXPECT(w + "a plain entity's copy is in no context", entity::get_context(n) == 0);
  }
  Entity gone = entity::create(fx.w);
  entity::destroy(gone);
  EXPECT("a destroyed entity is not duplicated", entity::duplicate(gone) == 0);
}

// --- scene members and instances -------------------------------------------------------------

// A prototype: root "cart", members "wheel" (its link names "axle") and "axle", and a nested
// "lamp" prototype; every entity carries the test type with n = its index.
sw::FileSpec dp_lamp() {
  sw::FileSpec f;
  f.uuid = dp_uid(40);
  f.entities = {{"lamp", 1, dp_uid(40), ""}, {"bulb", 1, dp_uid(41), ""}};
  return f;
}
std::vector<u8> dp_rows(u32 count) {
  blocks::BlockStruct b = blocks::create(dp_id(kDupeType));
  i32 f = blocks::get_field_index(b, dp_id("n"));
  for (u32 i = 1; i <= count; ++i) {
    blocks::BlockInstance x = blocks::add(b, i);
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::number;
    v.as.float64 = (double)i;
    blocks::field_set_value(b, x, f, -1, v);
  }
  u64 size = 0;
  u8* bytes = blocks::compile_to_bytes(b, size);
  std::vector<u8> out(bytes, bytes + size);
  blocks::free_bytes(bytes);
  blocks::destroy(b);
  return out;
}
sw::FileSpec dp_cart() {
  sw::FileSpec f;
  f.uuid = dp_uid(10);
  f.entities = {{"cart", 1, dp_uid(10), ""}, {"wheel", 1, dp_uid(11), ""}, {"axle", 1, dp_uid(12), ""}};
  f.modifiers = {{kDupeType, dp_rows(3)}};
  f.prototypes = {{"test/dupe/lamp", "lamp", dp_uid(30), ""}};
  return f;
}

void instances() {
  DupeWorld fx;
  fx.assets.prototype("test/dupe/lamp", dp_lamp());
  Prototype cart = fx.assets.prototype("test/dupe/cart", dp_cart());
  sw::FileSpec yard;
  yard.uuid = dp_uid(1);
  yard.entities = {{"yard", 1, dp_uid(1), ""}, {"post", 1, dp_uid(2), ""}};
  Scene s = fx.assets.scene("test/dupe/yard.scene", yard);
  Entity yard_root = scene::load(fx.w, s);
  Entity post = entity::get_named_in(yard_root, dp_id("post"));
  Entity root = prototype::create(fx.w, cart);
  fx.step();
  Entity wheel = entity::get_named_in(root, dp_id("wheel")), axle = entity::get_named_in(root, dp_id("axle"));
  dp_link(wheel, {dp_uid(12)});                   // inside the instance
  dp_link(axle, {entity::get_uuid(post)});        // outside it
  EXPECT("the fixture's links resolve", dp_linked(wheel) == axle && dp_linked(axle) == post);

  // A plain member of a scene: the copy joins the same context under its own UUID.
  Entity post2 = entity::duplicate(post);
  vn::Array<UUID> address(vn::default_allocator());
  entity::get_context_address(post2, yard_root, address);
  EXPECT("a scene member's copy is a direct member of the same scene, addressed by its own UUID",
         entity::get_context(post2) == yard_root && entity::get_context_is_direct(yard_root, post2) && address.count == 1 &&
             address[0] == entity::get_uuid(post2));

  vn::Array<Entity> before(vn::default_allocator());
  entity::list_context_all(root, before);
  Entity copy = entity::duplicate(root);
  fx.step();
  vn::Array<Entity> after(vn::default_allocator());
  entity::list_context_all(copy, after);
  Entity wheel2 = entity::get_named_in(copy, dp_id("wheel")), axle2 = entity::get_named_in(copy, dp_id("axle"));
  Entity bulb2 = entity::get_named_in(copy, dp_id("bulb"));
  EXPECT("the copy is a new instance of the same asset with its own instance UUID",
         copy && entity::get_context_id(copy) == entity::get_context_id(root) &&
             entity::get_context_type(copy) == EntityContextType::prototype &&
             entity::get_context_data_uuid(copy) == entity::get_context_data_uuid(root) &&
             !(entity::get_context_instance_uuid(copy) == entity::get_context_instance_uuid(root)));
  EXPECT("it holds as many entities as the source, its own copies, nested instance included",
         after.count == before.count && after.count == 5 && wheel2 && axle2 && bulb2 && wheel2 != wheel && axle2 != axle &&
             entity::get_context(bulb2) != entity::get_context(entity::get_named_in(root, dp_id("bulb"))));
  EXPECT("rows are copied", dp_n(kDupeType, wheel2) == 2.0 && dp_n(kDupeType, axle2) == 3.0);
  EXPECT("a link into the source instance now names the copy; the source keeps its own",
         dp_linked(wheel2) == axle2 && dp_linked(wheel) == axle);
  EXPECT("a link out of the instance keeps its target", dp_linked(axle2) == post);
  vn::Array<UUID> a1(vn::default_allocator()), a2(vn::default_allocator());
  entity::get_context_address(wheel, root, a1);
  entity::get_context_address(wheel2, copy, a2);
  EXPECT("members are addressed in the copy as in the source", a1.count == 1 && a2.count == 1 && a1[0] == a2[0]);
  vn::Array<UUID> r1(vn::default_allocator()), r2(vn::default_allocator());
  entity::get_context_address(root, root, r1);
  entity::get_context_address(copy, copy, r2);
  EXPECT("... and so is the root in its own context", r1.count == 1 && r2.count == 1 && r1[0] == r2[0] &&
                                                        entity::get_addressed_in(copy, r2) == copy);

  // The two instances live side by side: destroying the copy leaves the source whole.
  entity::destroy(copy);
  fx.step();
  vn::Array<Entity> left(vn::default_allocator());
  entity::list_context_all(root, left);
  EXPECT("destroying the copy takes only its own entities", !entity::valid_handle(wheel2) && !entity::valid_handle(bulb2) &&
                                                                left.count == before.count && entity::valid(wheel) && dp_linked(wheel) == axle);

  // Into another world: a top-level instance there.
  Entity far = entity::duplicate(root, fx.other);
  fx.step();
  vn::Array<Entity> far_all(vn::default_allocator());
  entity::list_context_all(far, far_all);
  Entity far_wheel = entity::get_named_in(far, dp_id("wheel"));
  EXPECT("an instance copied into another world forms its own top-level context there",
         far && entity::get_world(far) == fx.other && entity::get_context(far) == 0 && far_all.count == before.count &&
             far_wheel && entity::get_world(far_wheel) == fx.other && dp_linked(far_wheel) == entity::get_named_in(far, dp_id("axle")));
}

// --- expected types, asset ids and targets going away -----------------------------------------

void entity_edges() {
  // A type the copy made early, as one another type expects, still takes the source's row,
  // whichever of the two comes first in the world's order.
  if (!assets::initialized()) {
    VORN_SKIP("world.duplicate", "an expected type's row", "the asset module is not running");
  } else {
    const f64 orders[][2] = {{1, 2}, {2, 1}};
    for (const auto& order : orders) {
      DupeWorld fx;
      test_support::ModifierAssets modifier_assets;
      modifier_assets.add(dp_id(kDupeType), {{"tick", "on", order[0]}}, {dp_id(kDupeOther)});
      modifier_assets.add(dp_id(kDupeOther), {{"tick", "on", order[1]}});
      Entity e = entity::create(fx.w);
      dp_set_n(kDupeOther, e, 9.0);
      dp_set_n(kDupeType, e, 4.5);
      fx.step();
      const std::string w = "priorities " + std::to_string((int)order[0]) + ", " + std::to_string((int)order[1]) + ": ";
      EXPECT(w + "the source holds both rows", dp_n(kDupeType, e) == 4.5 && dp_n(kDupeOther, e) == 9.0);
      for (World into : {World(0), fx.other}) {
        Entity n = entity::duplicate(e, into);
        fx.step();
        EXPECT(w + "the copy holds both of the source's values", n && dp_n(kDupeType, n) == 4.5 && dp_n(kDupeOther, n) == 9.0);
      }
    }
  }

  DupeWorld fx;
  Entity e = entity::create(fx.w);
  entity::set_asset_id(e, "props/barrel.prototype");
  entity::set_context_asset_id(e, "levels/yard.scene");
  Entity n = entity::duplicate(e);
  entity::set_asset_id(e, "props/crate.prototype");
  entity::set_context_asset_id(e, nullptr);
  const char* asset = entity::get_asset_id(n);
  const char* context_asset = entity::get_context_asset_id(n);
  EXPECT("the copy keeps its own text of both asset ids",
         asset && std::string(asset) == "props/barrel.prototype" && context_asset && std::string(context_asset) == "levels/yard.scene");
  Entity bare = entity::duplicate(n, fx.other);
  entity::set_asset_id(bare, nullptr);
  Entity plain = entity::duplicate(bare);
  EXPECT("a copy of an entity without an asset id has none", plain && entity::get_asset_id(plain) == nullptr);

  // A target world marked destroyed, and one torn down, take no copy.
  destroy(fx.other);
  EXPECT("a world being destroyed takes no copy", entity::duplicate(e, fx.other) == 0);
  process_pending_destroys();
  EXPECT("a world torn down takes no copy", entity::duplicate(e, fx.other) == 0 && entity::duplicate(e) != 0);
}

// --- worlds -----------------------------------------------------------------------------------

void worlds() {
  DupeWorld fx;
  scene_fixture::define_transform_rows();
  transform::define_change_block();
  tag_add(fx.w, dp_id("tag.one"));
  tag_add(fx.w, dp_id("tag.two"));
  Prototype cart = fx.assets.prototype("test/dupe/cart", dp_cart());
  fx.assets.prototype("test/dupe/lamp", dp_lamp());
  Entity a = entity::create_named(fx.w, dp_id("a"));
  dp_set_n(kDupeType, a, 1.0);
  Entity b = entity::create_named(fx.w, dp_id("b"));
  dp_set_n(kDupeOther, b, 2.0);
  modifier_create(transform::kModifier, b);
  Entity root = prototype::create(fx.w, cart);
  fx.step();
  dp_link(a, {entity::get_uuid(b)});
  Entity wheel = entity::get_named_in(root, dp_id("wheel")), axle = entity::get_named_in(root, dp_id("axle"));
  Entity c = entity::create_named(fx.w, dp_id("c"));
  dp_set_n(kDupeType, c, 3.0);
  fx.step();
  vn::Array<UUID> to_wheel(vn::default_allocator());
  entity::get_relative_address(wheel, c, to_wheel);
  dp_link(c, std::vector<UUID>(to_wheel.begin(), to_wheel.end()));
  dp_link(wheel, {dp_uid(12)});
  EXPECT("links into the instance and inside it resolve", dp_linked(c) == wheel && dp_linked(wheel) == axle);
  World copy = duplicate(fx.w);
  modifier_test::step_world(copy);
  Entity a2 = entity::get_named(copy, dp_id("a")), b2 = entity::get_named(copy, dp_id("b"));
  Entity root2 = entity::get_context(entity::get_named(copy, dp_id("wheel")));
  EXPECT("the copy has the id and tags, and the id now finds it",
         copy && copy != fx.w && from_id(dp_id("world.duplicate.test")) == copy && tag_has(copy, dp_id("tag.one")) &&
             tag_has(copy, dp_id("tag.two")));
  EXPECT("each copy has exactly its source's rows, keyed by the copy",
         a2 && b2 && a2 != a && dp_n(kDupeType, a2) == 1.0 && !modifier_has(dp_id(kDupeOther), a2) && dp_n(kDupeOther, b2) == 2.0 &&
             !modifier_has(dp_id(kDupeType), b2) && dp_n(kDupeType, a) == 1.0);
  EXPECT("the systems' hooks ran for the copies", transform::data(b2) != nullptr && transform::data(b) != nullptr);
  EXPECT("a link between entities of the world names the copy", dp_linked(a2) == b2 && dp_linked(a) == b);
  vn::Array<Entity> all(vn::default_allocator()), all2(vn::default_allocator());
  entity::list_context_all(root, all);
  entity::list_context_all(root2, all2);
  EXPECT("an instance is copied whole", root2 && root2 != root && all2.count == all.count && all.count == 5);
  Entity wheel2 = entity::get_named_in(root2, dp_id("wheel"));
  EXPECT("links into an instance and inside it name the copy's members",
         wheel2 && wheel2 != wheel && dp_linked(entity::get_named(copy, dp_id("c"))) == wheel2 &&
             dp_linked(wheel2) == entity::get_named_in(root2, dp_id("axle")) && dp_linked(c) == wheel && dp_linked(wheel) == axle);
  destroy(copy);
  process_pending_destroys();
  EXPECT("a world that is not live gives 0", duplicate(copy) == 0);
}

void _vorn_test_register_world_duplicate() {
  vorn::test::register_test("world.duplicate", "entities", single_entities);
  vorn::test::register_test("world.duplicate", "instances", instances);
  vorn::test::register_test("world.duplicate", "entities: expected rows, asset ids, targets going away", entity_edges);
  vorn::test::register_test("world.duplicate", "worlds", worlds);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_duplicate);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::duplicate_test
