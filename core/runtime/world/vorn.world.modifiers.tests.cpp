// Suite "world.modifiers": the tags, values, parallax2D, world text and shape modifiers on a
// universe of the case's own, headless.

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/geometry/vorn.geometry.tests.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.parallax.h"
#include "core/runtime/world/vorn.world.shape.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.tags.h"
#include "core/runtime/world/vorn.world.text.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/vorn.world.values.h"

namespace vorn::world::modifiers_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.modifiers");

using test_support::ScopedUniverse;

ID32 id(const char* text) { return strings::add(text); }

std::vector<Entity> entities_of(World w, ID32 tag) {
  vn::Array<Entity> out(vn::default_allocator());
  tags::list(w, tag, out);
  return std::vector<Entity>(out.begin(), out.end());
}

std::vector<ID32> tags_of(Entity e) {
  vn::Array<ID32> out(vn::default_allocator());
  tags::list(e, out);
  std::vector<ID32> v(out.begin(), out.end());
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<ID32> sorted(std::vector<ID32> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Sets a row's block fields from block text and delivers the change events.
void edit(ID32 modifier, Entity e, const std::string& fields) {
  ModifierView v = modifier::get_view(modifier, e);
  std::string text = "{ " + fields + " }";
  blocks::parse_fields_vn_text(v.data, v.instance, text.data(), text.size());
  test_support::deliver_queued();
  test_support::settle_world(v.world);
}

Entity with_block(World w, ID32 modifier, const std::string& fields) {
  Entity e = entity::create(w);
  modifier_create(modifier, e, [fields](const ModifierInitInfo& info) {
    std::string text = "{ " + fields + " }";
    blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
  });
  test_support::settle_world(w);
  return e;
}

// --- tags ------------------------------------------------------------------------------------

void tags_block_and_edits() {
  ScopedUniverse scope;
  World w = create(id("tags.test"));
  const ID32 a = id("a"), b = id("b"), c = id("c");
  Entity e = with_block(w, tags::kModifier, "tags = [\"a\" \"b\"]");
  Entity other = with_block(w, tags::kModifier, "tags = [\"a\"]");
  EXPECT("the pre hook takes the block's list", tags::has(e) && tags_of(e) == sorted({a, b}));
  EXPECT("the reverse index lists both carriers of a", entities_of(w, a).size() == 2);

  edit(tags::kModifier, e, "tags = [\"b\" \"c\"]");
  EXPECT("an edit from [a, b] to [b, c] leaves b and c", tags_of(e) == sorted({b, c}) && tags::has_tag(e, c) && !tags::has_tag(e, a));
  EXPECT("the entity leaves a's list, the other carrier stays", entities_of(w, a) == std::vector<Entity>{other});
  EXPECT("b and c list the entity once", entities_of(w, b) == std::vector<Entity>{e} && entities_of(w, c) == std::vector<Entity>{e});

  tags::add(e, c);
  tags::add(e, c);
  EXPECT("a double add keeps one entry on both sides", tags_of(e).size() == 2 && entities_of(w, c).size() == 1);
  tags::remove(e, a);
  EXPECT("removing a tag the entity lacks changes nothing", tags_of(e).size() == 2 && entities_of(w, a).size() == 1);

  vn::Array<Entity> untouched(vn::default_allocator());
  vn::array::push(untouched, (Entity)77);
  tags::list(w, id("never"), untouched);
  EXPECT("listing a tag nobody had leaves the out array as it was", untouched.count == 1 && untouched[0] == 77);
  tags::remove(other, a);
  tags::list(w, a, untouched);
  EXPECT("a tag whose last carrier dropped it lists nothing", untouched.count == 0);

  tags::clear(e);
  EXPECT("clear empties the list and keeps the entity mapped", tags::has(e) && tags_of(e).empty() && entities_of(w, b).empty());
  tags::add(e, a);
  tags::destroy(e);
  EXPECT("destroy drops the list and the reverse entries", !tags::has(e) && entities_of(w, a).empty());
  tags::add(e, b);
  tags::remove(e, b);
  EXPECT("add and remove without a list touch neither map", !tags::has(e) && entities_of(w, b).empty() && !tags::has_tag(e, b));

  Entity gone = with_block(w, tags::kModifier, "tags = [\"c\"]");
  entity::destroy(gone);
  test_support::settle_world(w);
  process_pending_destroys();
  EXPECT("a destroyed entity leaves every tag's list", entities_of(w, c).empty());
  modifier_destroy(tags::kModifier, other);
  test_support::deliver_queued();
  test_support::settle_world(w);
  EXPECT("the detach hook drops the record", !tags::has(other) && tags::record_count(w) == 0);
  destroy(w);
  process_pending_destroys();
}

// A record made twice keeps its tags, and the block's list replaces a record made before it; a
// world without tag records counts none.
void tags_records_and_counts() {
  ScopedUniverse scope;
  World w = create(id("tags.test.records"));
  World quiet = create(id("tags.test.quiet"));
  EXPECT("worlds whose entities never had tags count no record", tags::record_count(w) == 0 && tags::record_count(quiet) == 0);
  const ID32 a = id("a"), x = id("x");
  Entity e = entity::create(w);
  tags::make(e);
  tags::add(e, x);
  tags::make(e);
  EXPECT("making the record again keeps its tags on both sides",
         tags_of(e) == std::vector<ID32>{x} && entities_of(w, x) == std::vector<Entity>{e});
  modifier_create(tags::kModifier, e, [](const ModifierInitInfo& info) {
    const std::string text = "{ tags = [\"a\"] }";
    blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
  });
  test_support::settle_world(w);
  EXPECT("the block's list replaces a record made before it, on both sides",
         tags_of(e) == std::vector<ID32>{a} && entities_of(w, x).empty() && entities_of(w, a) == std::vector<Entity>{e} &&
             tags::record_count(w) == 1);
  EXPECT("the other world still counts none", tags::record_count(quiet) == 0);
  destroy(quiet);
  process_pending_destroys();
  EXPECT("a world that is gone counts none", tags::record_count(quiet) == 0 && tags::record_count(0) == 0);
  destroy(w);
  process_pending_destroys();
}

// --- values ----------------------------------------------------------------------------------

void values_block_and_store() {
  ScopedUniverse scope;
  World w = create(id("values.test"));
  id("hello");
  Entity e = with_block(w, values::kModifier,
                        "values = [ { kind = \"color\" name = \"color\" color = [1 0 0 1] }"
                        " { kind = \"string\" name = \"greeting\" string = \"hello\" }"
                        " { kind = \"boolean\" name = \"on\" boolean = true }"
                        " { kind = \"float2\" name = \"at\" float2 = [2 3] }"
                        " { kind = \"number\" name = \"speed\" number = -2.5 }"
                        " { kind = \"float4\" name = \"box\" float4 = [1 2 3 4] }"
                        " { kind = \"float3\" name = \"where\" float3 = [5 6 7] }"
                        " { kind = \"nonsense\" name = \"skipped\" } ]");
  const ID32 color = id("color"), greeting = id("greeting"), on = id("on"), at = id("at");
  EXPECT("a colour element reads as type 6", values::get_type(e, color) == values::float4);
  EXPECT("and as doubles (1, 0, 0, 1)", values::get_float4(e, color, glm::dvec4(9)) == glm::dvec4(1, 0, 0, 1));
  u32 length = 0;
  const char* text = values::get_string(e, greeting, "x", length);
  EXPECT("a string element holds the interned text's bytes", length == 5 && memcmp(text, "hello", 5) == 0);
  EXPECT("booleans and float2 come through", values::get_bool(e, on, 0) == 1 && values::get_float2(e, at, {}) == glm::dvec2(2, 3));
  values::set_bool(e, on, false);
  const u8 off = values::get_bool(e, on, 7);
  values::set_bool(e, on, true);
  EXPECT("a boolean set false reads 0, and 1 once set true again", off == 0 && values::get_bool(e, on, 7) == 1);
  EXPECT("an unknown kind is skipped", !values::has_key(e, id("skipped")));
  EXPECT("number, float4 and float3 elements come through with their types",
         values::get_type(e, id("speed")) == values::number && values::get_number(e, id("speed"), 0) == -2.5 &&
             values::get_type(e, id("box")) == values::float4 && values::get_float4(e, id("box"), {}) == glm::dvec4(1, 2, 3, 4) &&
             values::get_type(e, id("where")) == values::float3 && values::get_float3(e, id("where"), {}) == glm::dvec3(5, 6, 7));

  values::set_number(e, color, 4.5);
  const values::ValueEntry* v = values::find(e, color);
  EXPECT("a float4 key set to a number becomes type 2 with 8 bytes", v && v->type == values::number && v->size == 8 &&
                                                                          values::get_number(e, color, 0) == 4.5);
  void* before = values::find(e, greeting)->data;
  values::set_string(e, greeting, "world", 5);
  length = 0;
  text = values::get_string(e, greeting, "x", length);
  EXPECT("a same-length string reuses its allocation", values::find(e, greeting)->data == before && memcmp(text, "world", 5) == 0);
  values::set_string(e, greeting, "a\0b", 3);
  text = values::get_string(e, greeting, "x", length);
  EXPECT("a string keeps its own length, zero bytes included", length == 3 && memcmp(text, "a\0b", 3) == 0);

  // Reads of another type answer the default and never read past the stored bytes.
  EXPECT("a bool read as a number gives the default", values::get_number(e, on, -1.0) == -1.0);
  EXPECT("a number read as a float4 gives the default", values::get_float4(e, color, glm::dvec4(7)) == glm::dvec4(7));
  length = 42;
  const char* def = "dflt";
  EXPECT("a missing string gives the default and leaves the length", values::get_string(e, id("nope"), def, length) == def && length == 42);
  EXPECT("a missing key's type is 0", values::get_type(e, id("nope")) == values::none);

  EXPECT("remove_key of a missing key returns false", !values::remove_key(e, id("nope")));
  vn::Array<ID32> keys(vn::default_allocator());
  values::get_keys(e, keys);
  EXPECT("every key is listed", keys.count == 7);
  values::clear_values(e);
  values::set_bool(e, on, true);
  EXPECT("removing the only key leaves an empty list", values::remove_key(e, on) && values::values_has(e) && !values::has_key(e, on));

  values::destroy_values(e);
  values::set_number(e, on, 1.0);
  EXPECT("after destroy_values the store is gone, setters do nothing",
         !values::values_has(e) && values::get_number(e, on, 3.0) == 3.0 && !values::remove_key(e, on));
  // With the modifier still attached, create makes the record again from the row; on an entity
  // without it, create attaches the modifier.
  values::create(e);
  EXPECT("create after destroy_values reads the row again",
         values::values_has(e) && values::get_number(e, id("speed"), 0) == -2.5 && values::get_bool(e, on, 0) == 1);
  values::destroy_values(e);
  Entity g = entity::create(w);
  values::create(g);
  test_support::settle_world(w);
  EXPECT("create on an entity without the modifier attaches it", modifier_has(values::kModifier, g) && values::values_has(g));
  entity::destroy(g);
  Entity f = with_block(w, values::kModifier, "values = [ { kind = \"number\" name = \"n\" number = 2 } ]");
  entity::destroy(f);
  test_support::settle_world(w);
  process_pending_destroys();
  EXPECT("a destroyed entity's values are freed", values::record_count(w) == 0);
  destroy(w);
  process_pending_destroys();
}

// An empty string is a stored value, not a missing one; detaching the block frees the record.
void values_empty_strings_and_detach() {
  ScopedUniverse scope;
  World w = create(id("values.test.detach"));
  Entity e = with_block(w, values::kModifier, "values = [ { kind = \"number\" name = \"n\" number = 2 } ]");
  Entity kept = 0;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    kept = with_block(w, values::kModifier,
                      "values = [ { kind = \"number\" name = \"n\" number = 3 } { kind = \"boolean\" name = \"b\" boolean = false } ]");
    EXPECT("attaching the block logs how many values it listed",
           log.has("attached values to `" + std::to_string(kept) + "` in world `" + std::to_string(w) + "` with `2` values"));
  }
  const ID32 s = id("s"), t = id("t"), n = id("n");
  const char* def = "dflt";
  struct Case {
    const char* name;
    const char* text;
    u32 length;
  } cases[] = {{"an empty text", "", 0}, {"a null text with a length", nullptr, 4}};
  for (const Case& c : cases) {
    values::set_string(e, s, "hello", 5);
    values::set_string(e, s, c.text, c.length);
    u32 length = 9;
    const char* got = values::get_string(e, s, def, length);
    EXPECT(std::string(c.name) + " reads back as an empty string, not the default",
           got != def && got && length == 0 && values::get_type(e, s) == values::string);
  }
  values::set_string(e, t, "", 0);
  u32 length = 9;
  EXPECT("an empty string set first reads back empty too", values::get_string(e, t, def, length) != def && length == 0);
  {
    vorn::test::LogCapture log(spdlog::level::info);
    modifier_destroy(values::kModifier, e);
    test_support::deliver_queued();
    test_support::settle_world(w);
    EXPECT("the detach hook drops the record and its values, and logs the detach",
           !values::values_has(e) && values::get_number(e, n, -1.0) == -1.0 && values::record_count(w) == 1 &&
               log.has("- detached a values from `") && log.has("(`" + std::to_string(e) + "`) in world `values.test.detach`"));
  }
  EXPECT("the other entity keeps its record, its false boolean read as 0",
         values::values_has(kept) && values::get_number(kept, n, -1.0) == 3.0 && values::get_bool(kept, id("b"), 7) == 0);
  destroy(w);
  process_pending_destroys();
}

// clear_values empties the list and frees what it held; worlds without value records count none.
void values_clear_and_counts() {
  ScopedUniverse scope;
  World w = create(id("values.test.clear"));
  World quiet = create(id("values.test.quiet"));
  EXPECT("worlds whose entities never had values count no record", values::record_count(w) == 0 && values::record_count(quiet) == 0);
  Entity bare = entity::create(w);
  values::clear_values(bare);
  EXPECT("clearing an entity without a record makes none", !values::values_has(bare) && values::record_count(w) == 0);
  Entity e = with_block(w, values::kModifier, "values = [ { kind = \"number\" name = \"n\" number = 2 } ]");
  const ID32 s = id("s"), on = id("on"), n = id("n");
  values::set_string(e, s, "a text longer than sixteen bytes", 32);
  values::set_bool(e, on, true);
  values::clear_values(e);
  vn::Array<ID32> keys(vn::default_allocator());
  values::get_keys(e, keys);
  EXPECT("clear drops every key and keeps the record",
         keys.count == 0 && values::values_has(e) && !values::has_key(e, n) && !values::has_key(e, s) && values::get_bool(e, on, 7) == 7);
  values::set_number(e, n, 5.0);
  EXPECT("a cleared record takes new values", values::get_number(e, n, 0.0) == 5.0 && values::record_count(w) == 1);
  values::clear_values(e);
  destroy(quiet);
  process_pending_destroys();
  EXPECT("a world that is gone counts none", values::record_count(quiet) == 0);
  destroy(w);
  process_pending_destroys();
  EXPECT("the cleared values were freed: no leak at world teardown", get_data_live(w) == nullptr && last_teardown_leak_bytes() == 0);
}

// --- parallax2D ------------------------------------------------------------------------------

bool near(glm::vec3 a, glm::vec3 b) { return glm::all(glm::lessThan(glm::abs(a - b), glm::vec3(1e-3f))); }

// A world whose default camera is 2D, 800 × 600, centred on its entity.
struct ParallaxStage {
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  World w = create(id("parallax.test"));
  Entity cam = camera_at({0, 0, 0});

  ~ParallaxStage() {
    destroy(w);
    process_pending_destroys();
  }
  Entity camera_at(glm::vec3 p) {
    Entity c = entity::create(w);
    transform::make_with(c, p, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    camera::create(c);
    camera::set2D(c, -400, -300, 800, 600, -10, 10, camera::kFromBlock);
    camera::set_default(w, c);
    transform::sync_world(w);
    return c;
  }
  Entity layer(const std::string& fields, glm::vec3 pos = glm::vec3(0.0f), glm::vec3 scale = glm::vec3(1.0f)) {
    Entity e = entity::create(w);
    transform::make_with(e, pos, glm::quat(1, 0, 0, 0), scale);
    modifier_create(parallax2D::kModifier, e, [fields](const ModifierInitInfo& info) {
      std::string text = "{ " + fields + " }";
      blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
    });
    test_support::settle_world(w);
    return e;
  }
  void tick(f64 dt = 0.0) {
    modifier_tick(w, parallax2D::kModifier, dt);
    transform::sync_world(w);
  }
  void move_camera(glm::vec3 by) { transform::set_pos(cam, transform::get_pos(cam) + by); }
};

void parallax_follow_table() {
  struct Case {
    const char* name;
    const char* fields;
    glm::vec2 camera_move;
    glm::vec2 layer_move;
    glm::vec2 factor;
  };
  const Case cases[] = {
      {"a background layer at distance 0.5 moves half the camera's way", "distance = 0.5", {100, 0}, {50, 0}, {0.5f, 0.5f}},
      {"at distance 0 it stays with the world", "distance = 0", {100, 0}, {0, 0}, {1, 1}},
      {"at distance 1 it stays with the camera", "distance = 1", {100, 0}, {100, 0}, {0, 0}},
      {"a foreground layer at 0.5 with ratio 2 passes at 1.5", "mode = \"foreground\" distance = 0.5 foreground_ratio = 2", {100, 0}, {-50, 0}, {1.5f, 1.5f}},
      {"a foreground layer at 1 with ratio 2 has factor 2", "mode = \"foreground\" distance = 1 foreground_ratio = 2", {100, 0}, {-100, 0}, {2, 2}},
      {"axes x leaves y with the world", "distance = 0.5 axes = \"x\"", {100, 100}, {50, 0}, {0.5f, 1}},
      {"a custom ratio applies per axis and ignores axes", "mode = \"custom\" ratio = [0.25 0.75] axes = \"x\"", {100, 100}, {75, 25}, {0.25f, 0.75f}},
  };
  for (const Case& c : cases) {
    ParallaxStage st;
    Entity e = st.layer(c.fields, {10, 20, 0});
    st.move_camera({c.camera_move, 0});
    st.tick();
    EXPECT(std::string(c.name) + ": the first tick takes the camera as its base", near(transform::get_pos(e), {10, 20, 0}));
    st.move_camera({c.camera_move, 0});
    st.tick();
    EXPECT(std::string(c.name), near(transform::get_pos(e), glm::vec3(glm::vec2(10, 20) + c.layer_move, 0)));
    EXPECT(std::string(c.name) + ": get_factor", glm::all(glm::lessThan(glm::abs(parallax2D::get_factor(e) - c.factor), glm::vec2(1e-5f))));
  }
}

void parallax_base_scroll_and_switch() {
  ParallaxStage st;
  Entity e = st.layer("distance = 0.5 autoscroll = [10 0]");
  st.tick(0.5);
  st.tick(0.5);
  EXPECT("autoscroll with a still camera moves 10 × delta per tick", near(transform::get_pos(e), {10, 0, 0}));
  transform::set_pos(e, {0, 50, 0});
  st.move_camera({100, 0, 0});
  st.tick(0.0);
  EXPECT("a gameplay move between ticks stays and the parallax adds to it", near(transform::get_pos(e), {50, 50, 0}));
  st.move_camera({100, 0, 0});
  parallax2D::rebase(e);
  st.tick(0.0);
  EXPECT("rebase drops the camera move before it", near(transform::get_pos(e), {50, 50, 0}));

  Entity other = st.camera_at({1000, 0, 0});
  EXPECT("the layer follows the default camera", parallax2D::get_camera(e) == other);
  st.tick(0.0);
  EXPECT("switching the camera does not jump the layer", near(transform::get_pos(e), {50, 50, 0}));
  st.move_camera({100, 0, 0});  // the old camera
  transform::set_pos(other, {1040, 0, 0});
  st.tick(0.0);
  EXPECT("then only the new camera moves it", near(transform::get_pos(e), {70, 50, 0}));
  Entity plain = entity::create(st.w);
  EXPECT("getters answer their defaults without a row", parallax2D::get_camera(plain) == 0 &&
                                                          parallax2D::get_factor(plain) == glm::vec2(1.0f) &&
                                                          parallax2D::get_zoom_factor(plain) == 1.0f);
}

void parallax_zoom() {
  ParallaxStage st;
  transform::set_pos(st.cam, {100, 0, 0});
  Entity far = st.layer("distance = 1", {300, 40, 0});
  Entity world_layer = st.layer("distance = 0", {300, 40, 0});
  st.tick();
  camera::set_zoom2D(st.cam, 2.0f, camera::kFromBlock);
  st.tick();
  EXPECT("zoom 2 halves a layer of zoom depth 0", near(transform::get_scale(far), {0.5f, 0.5f, 1}));
  EXPECT("scaled around the camera", near(transform::get_pos(far), {200, 20, 0}));
  EXPECT("a layer of zoom depth 1 keeps its scale", near(transform::get_scale(world_layer), {1, 1, 1}) &&
                                                          near(transform::get_pos(world_layer), {300, 40, 0}));
  for (int i = 0; i < 5; ++i) {
    camera::set_zoom2D(st.cam, 1.0f, camera::kFromBlock);
    st.tick();
    camera::set_zoom2D(st.cam, 2.0f, camera::kFromBlock);
    st.tick();
  }
  camera::set_zoom2D(st.cam, 1.0f, camera::kFromBlock);
  st.tick();
  EXPECT("zooming back restores scale and position without drift",
         near(transform::get_scale(far), {1, 1, 1}) && near(transform::get_pos(far), {300, 40, 0}));
}

void parallax_wrap_and_snap() {
  ParallaxStage st;
  Entity layer = st.layer("distance = 0 span = [400 0]");
  Entity child = entity::create(st.w), inside = entity::create(st.w);
  transform::make_with(child, {300, 7, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::make_with(inside, {-200, 9, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::link(child, layer, transform::kKeepLocal);
  transform::link(inside, layer, transform::kKeepLocal);
  st.tick();
  EXPECT("span (400, 0): a child at 300 moves to -100", near(transform::get_pos(child), {-100, 7, 0}));
  EXPECT("a child inside [-200, 200) stays", near(transform::get_pos(inside), {-200, 9, 0}));

  Entity alone = st.layer("distance = 0 span = [400 0]", {500, 0, 0}, {2, 2, 1});
  st.tick();
  EXPECT("a childless layer wraps itself by its own scaled span", near(transform::get_pos(alone), {-300, 0, 0}));

  Entity snapped = st.layer("autoscroll = [0.4 0]");
  transform::set_snap(snapped, {1, 1, 1});
  for (int i = 0; i < 10; ++i) st.tick(1.0);
  EXPECT("moves of 0.4 under snap step 1 add up", near(transform::get_pos(snapped), {4, 0, 0}));
  modifier_destroy(parallax2D::kModifier, snapped);
  test_support::deliver_queued();
  test_support::settle_world(st.w);
  EXPECT("detach drops the state", !parallax2D::state(snapped) && parallax2D::record_count(st.w) == 2);
}

// --- shape -----------------------------------------------------------------------------------

// A world on a recording renderer whose draw module has the solid and line bases.
struct ShapeStage {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  bool own_draw = !draw::initialized();
  World w = 0;

  ShapeStage() {
    draw::test::define_draw_basis(draw::kSolidBasis);
    draw::test::define_draw_basis(draw::kLineBasis);
    if (own_draw) draw::init();
    w = create(id("shape.test"));
  }
  ~ShapeStage() {
    destroy(w);
    process_pending_destroys();
    if (own_draw) draw::shutdown();
  }
  Entity shaped(const std::string& fields, glm::vec3 pos = glm::vec3(0.0f)) {
    Entity e = entity::create(w);
    transform::make_with(e, pos, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    modifier_create(shape::kModifier, e, [fields](const ModifierInitInfo& info) {
      std::string text = "{ " + fields + " }";
      blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
    });
    test_support::settle_world(w);
    return e;
  }
  std::vector<glm::vec4> read(render::Geometry g, i32 slot) {
    const u64 start = render::geometry::get_vert_start(g), count = render::geometry::get_vert_count(g);
    std::vector<glm::vec4> out(count);
    if (count)
      renderer.device.vertex_buffer_get_data(render::geometry::get_vertex_buffer(g, slot), out.data(), (i32)(count * 16),
                                             (i32)(start * 16));
    return out;
  }
  draw::Context ctx(Entity e) { return shape::record(e) ? shape::record(e)->context : 0; }
  // The committed outline's centre-line points and filled triangle corners, in the shape's space.
  std::vector<glm::vec4> line_points(Entity e) { return read(draw::get_line_geometry(ctx(e)), 0); }
  std::vector<glm::vec4> fill_points(Entity e) { return read(draw::get_geometry(ctx(e)), 0); }
  // Half extents of the filled points (2D outlines are filled strokes).
  glm::vec2 half_extent(Entity e) {
    glm::vec2 m(0.0f);
    for (glm::vec4 p : fill_points(e)) m = glm::max(m, glm::abs(glm::vec2(p)));
    return m;
  }
};

bool close(f32 a, f32 b) { return std::fabs(a - b) < 1e-4f; }

f32 fill_area(const std::vector<glm::vec4>& v) {
  f32 area = 0.0f;
  for (u64 i = 0; i + 2 < v.size(); i += 3) {
    glm::vec2 a(v[i]), b(v[i + 1]), c(v[i + 2]);
    area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0f;
  }
  return area;
}

bool inside_any(const std::vector<glm::vec4>& v, glm::vec2 p) {
  auto side = [](glm::vec2 a, glm::vec2 b, glm::vec2 c) { return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y); };
  for (u64 i = 0; i + 2 < v.size(); i += 3) {
    f32 d1 = side(v[i], v[i + 1], p), d2 = side(v[i + 1], v[i + 2], p), d3 = side(v[i + 2], v[i], p);
    if ((d1 > 0 && d2 > 0 && d3 > 0) || (d1 < 0 && d2 < 0 && d3 < 0)) return true;
  }
  return false;
}

void shape_placement_and_outlines() {
  ShapeStage st;
  Entity corner = st.shaped("origin = [0 0] size = [2 1]", {5, 0, 0});
  glm::mat4 placed = draw::get_world(st.ctx(corner));
  EXPECT("origin (0, 0) with size (2, 1) offsets the context by (1, 0.5, 0)", near(glm::vec3(placed[3]), {6, 0.5f, 0}));
  EXPECT("the fill is a w × h quad around the local origin", close(fill_area(st.fill_points(corner)), 2.0f));

  struct Case {
    const char* position;
    f32 half;
  };
  // A stroke of thickness 0.2 reaches 0.1 past its box.
  for (Case c : {Case{"outside", 0.6f}, Case{"inside", 0.4f}, Case{"center", 0.5f}}) {
    Entity e = st.shaped(std::string("solid = false outline = true outline_thickness = 0.2 outline_join = \"miter\" "
                                     "outline_position = \"") + c.position + "\"");
    glm::vec2 half = st.half_extent(e) - glm::vec2(0.1f);
    EXPECT(std::string("outline ") + c.position + " boxes " + std::to_string(2 * c.half), close(half.x, c.half) && close(half.y, c.half));
    EXPECT(std::string("outline ") + c.position + " leaves the inside unfilled", !inside_any(st.fill_points(e), {0, 0}));
  }
  auto inside_rounded = [&](const char* radius) {
    return st.fill_points(st.shaped(std::string("kind = \"rect_detailed\" solid = false outline = true outline_thickness = 0.2 "
                                                "outline_position = \"inside\" corner_radius = [") + radius + " 0.3 0.3 0.3]"));
  };
  const std::vector<glm::vec4> clamped = inside_rounded("0.05"), sharp = inside_rounded("0");
  EXPECT("an inside radius below half the thickness draws as radius 0", !sharp.empty() && clamped == sharp);
  EXPECT("a larger one keeps its rounding", inside_rounded("0.3") != sharp);

  Entity line = st.shaped("kind = \"line\" solid = true outline = false");
  EXPECT("a solid line without outline draws nothing", st.line_points(line).empty() && st.fill_points(line).empty());
  Entity stroke = st.shaped("kind = \"line\" outline = true line_from = [-2 0] line_to = [3 0]");
  EXPECT("an outlined line runs between its ends", close(st.half_extent(stroke).x, 3.0f));
  Entity unknown = st.shaped("kind = \"blob\"");
  EXPECT("an unknown kind draws nothing", st.fill_points(unknown).empty() && st.line_points(unknown).empty());
}

void shape_counts_and_polygons() {
  ShapeStage st;
  auto outline_verts = [&](const std::string& fields) { return st.fill_points(st.shaped("solid = false outline = true " + fields)).size(); };
  const u64 two = outline_verts("kind = \"ngon\" sides = 2"), three = outline_verts("kind = \"ngon\" sides = 3");
  EXPECT("sides 2 draws a triangle", two > 0 && two == three && three != outline_verts("kind = \"ngon\" sides = 4"));
  EXPECT("a filled ngon of sides 2 covers the triangle's area",
         close(fill_area(st.fill_points(st.shaped("kind = \"ngon\" sides = 2 size = [2 2]"))),
               fill_area(st.fill_points(st.shaped("kind = \"ngon\" sides = 3 size = [2 2]")))));
  const u64 one = outline_verts("kind = \"circle\" smoothness = 1");
  EXPECT("smoothness 1 is drawn as 3", one > 0 && one == outline_verts("kind = \"circle\" smoothness = 3") &&
                                            one != outline_verts("kind = \"circle\" smoothness = 4") &&
                                            one != outline_verts("kind = \"circle\" smoothness = 8"));
  // A count past the 32-bit range is held at its end, not wrapped (a line draws neither count).
  struct Count {
    const char* fields;
    i32 smoothness, sides;
  };
  for (Count c : {Count{"smoothness = 3000000000 sides = -3000000000", 2147483647, -2147483647 - 1},
                  Count{"smoothness = -3000000000 sides = 3000000000", -2147483647 - 1, 2147483647},
                  Count{"smoothness = 2147483647 sides = -2147483648", 2147483647, -2147483647 - 1}}) {
    const shape::ShapeData* r = shape::record(st.shaped(std::string("kind = \"line\" ") + c.fields));
    EXPECT(std::string("the counts of ") + c.fields + " are held at the 32-bit ends",
           r && r->smoothness == c.smoothness && r->sides == c.sides);
  }

  // Polygon assets: rows of the polygon type keyed by their handle.
  blocks::BlockStruct polygons = blocks::create(id(shape::kPolygonAssetTypeName));
  auto add_polygon = [&](u32 handle, const char* points) {
    blocks::BlockInstance row = blocks::add(polygons, handle);
    std::string text = std::string("{ points = ") + points + " }";
    blocks::parse_fields_vn_text(polygons, row, text.data(), text.size());
  };
  add_polygon(7, "[[0 0] [2 0] [2 2] [1 1] [0 2]]");
  add_polygon(8, "[[0 0] [1 0]]");
  add_polygon(9, "[[0 0] [2 0] [0 1]]");
  assets::merge_asset_block(shape::kPolygonAssetType, polygons, false);
  Entity notch = st.shaped("kind = \"polygon\" polygon = 7 outline = true");
  std::vector<glm::vec4> fill = st.fill_points(notch);
  EXPECT("a concave polygon fills its area only", close(fill_area(fill), 3.0f));
  EXPECT("its notch stays empty and its body is filled", !inside_any(fill, {1.0f, 1.5f}) && inside_any(fill, {1.0f, 0.5f}));
  EXPECT("its outline is drawn", !st.line_points(notch).empty());
  EXPECT("a polygon of three points fills its triangle", close(fill_area(st.fill_points(st.shaped("kind = \"polygon\" polygon = 9"))), 1.0f));
  // A comb of 7 corners (area 10, its notch down to (2, 1)): each of its 5 triangles once, on its
  // own corners.
  const std::vector<glm::vec2> comb{{0, 0}, {4, 0}, {4, 3}, {3, 3}, {2, 1}, {1, 3}, {0, 3}};
  add_polygon(11, "[[0 0] [4 0] [4 3] [3 3] [2 1] [1 3] [0 3]]");
  assets::merge_asset_block(shape::kPolygonAssetType, polygons, false);
  const std::vector<glm::vec4> comb_fill = st.fill_points(st.shaped("kind = \"polygon\" polygon = 11"));
  bool on_corners = true;
  for (glm::vec4 p : comb_fill) on_corners = on_corners && std::find(comb.begin(), comb.end(), glm::vec2(p)) != comb.end();
  EXPECT("a comb of 7 corners fills 5 triangles of its corners", comb_fill.size() == 15 && on_corners);
  EXPECT("the comb's triangles cover its area once and leave its notch empty",
         close(fill_area(comb_fill), 10.0f) && !inside_any(comb_fill, {2.0f, 2.5f}) && inside_any(comb_fill, {0.5f, 2.5f}) &&
             inside_any(comb_fill, {3.5f, 2.5f}));
  Entity two_points = st.shaped("kind = \"polygon\" polygon = 8 outline = true");
  i32 warned = 0;
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    shape::rebuild(two_points);
    for (size_t at = log.text().find("at least 3"); at != std::string::npos; at = log.text().find("at least 3", at + 1)) ++warned;
  }
  EXPECT("a polygon of two points is refused with one line and draws nothing",
         warned == 1 && st.fill_points(two_points).empty() && st.line_points(two_points).empty());
}

// Each kind's drawing equals the draw module's own calls with the record's values: every field
// given a value of its own (width unlike height, z unlike the outline's z), both halves (fill and
// outline), each outline cap and position, and the shape2D debug modes.
void shape_kinds_as_draw_calls() {
  ShapeStage st;
  vorn::test::Shape2DAssets shapes;
  const ID32 framed = shapes.add("shape/kinds.framed", "paths = [ { points = [ [0 0] [4 0] [4 4] [0 4] ] }"
                                                       " { points = [ [1 1] [3 1] [3 3] [1 3] ] } ]");
  const draw::Context ref = draw::create(get_render_set(st.w));
  blocks::BlockStruct quads = blocks::create(id(shape::kPolygonAssetTypeName));
  const char* quad_points = "{ points = [[0 0] [3 0] [3 1] [0 2]] }";
  blocks::parse_fields_vn_text(quads, blocks::add(quads, 10), quad_points, strlen(quad_points));
  blocks::parse_fields_vn_text(quads, blocks::add(quads, 1), quad_points, strlen(quad_points));
  assets::merge_asset_block(shape::kPolygonAssetType, quads, false);
  const glm::vec4 fill{0.2f, 0.4f, 0.6f, 0.8f};
  // The outline of every row: thickness 0.2, colour (0.9, 0.1, 0.3, 1), round joins, miter limit 3.
  auto outline = [](i32 cap = 0, i32 join = 1) {
    draw::PathStyle p;
    p.color = {0.9f, 0.1f, 0.3f, 1.0f};
    p.thickness = 0.2f;
    p.cap = cap;
    p.join = join;
    p.miter_limit = 3.0f;
    return p;
  };
  const std::string base = "fill_color = [0.2 0.4 0.6 0.8] outline_color = [0.9 0.1 0.3 1] outline_thickness = 0.2 "
                           "outline_miter_limit = 3 z_offset = 0.3 outline_z_offset = 0.1 ";
  const std::string common = base + "outline_join = \"round\" ";
  const f32 z = 0.3f, oz = 0.2f;
  struct Case {
    std::string what, fields;
    std::function<void(draw::Context)> expect;
  };
  std::vector<Case> cases = {
      {"rect, outline outside", "size = [3 1.5] angle = 30 outline = true outline_position = \"outside\"",
       [&](draw::Context c) {
         draw::quad(c, -1.5f, -0.75f, z, 3, 1.5f, 30, fill, nullptr, nullptr);
         draw::rect(c, -1.6f, -0.85f, oz, 3.2f, 1.7f, 30, outline(), nullptr, nullptr);
       }},
      {"rect_detailed, outline inside", "kind = \"rect_detailed\" size = [2 1] angle = 10 corner_radius = [0.3 0.2 0.05 0.4] "
       "corner_smoothness = [2 3 4 5] outline = true outline_position = \"inside\"",
       [&](draw::Context c) {
         draw::quad_detailed(c, -1, -0.5f, z, 2, 1, 10, {0.3f, 0.2f, 0.05f, 0.4f}, {2, 3, 4, 5}, fill, nullptr, nullptr);
         draw::rect_detailed(c, -0.9f, -0.4f, oz, 1.8f, 0.8f, 10, {0.2f, 0.1f, 0, 0.3f}, {2, 3, 4, 5}, outline(), nullptr, nullptr);
       }},
      {"circle arc, outline outside", "kind = \"circle\" size = [2 1] start_angle = 30 end_angle = 200 smoothness = 9 "
       "outline = true outline_position = \"outside\"",
       [&](draw::Context c) {
         draw::circle(c, {0, 0, z}, {1, 0.5f}, 30, 200, 9, fill, nullptr, nullptr);
         draw::ring(c, {0, 0, oz}, {1.1f, 0.6f}, 30, 200, 9, outline(), nullptr, nullptr);
       }},
      {"ngon, outline centred", "kind = \"ngon\" size = [2 1] sides = 5 angle = 15 outline = true",
       [&](draw::Context c) {
         draw::ngon_solid(c, {0, 0, z}, {1, 0.5f}, 5, 15, fill, nullptr, nullptr);
         draw::ngon(c, {0, 0, oz}, {1, 0.5f}, 5, 15, outline(), nullptr, nullptr);
       }},
      {"ngon, outline only", "kind = \"ngon\" size = [1 2] sides = 7 solid = false outline = true outline_position = \"inside\"",
       [&](draw::Context c) { draw::ngon(c, {0, 0, oz}, {0.4f, 0.9f}, 7, 0, outline(), nullptr, nullptr); }},
      // Filled only: no outline drawn.
      {"rect_detailed, filled only", "kind = \"rect_detailed\" size = [1 3] corner_radius = [0.1 0.2 0.3 0.4] corner_smoothness = [1 2 1 2] outline = false",
       [&](draw::Context c) { draw::quad_detailed(c, -0.5f, -1.5f, z, 1, 3, 0, {0.1f, 0.2f, 0.3f, 0.4f}, {1, 2, 1, 2}, fill, nullptr, nullptr); }},
      {"circle, filled only", "kind = \"circle\" size = [1 2] start_angle = 0 end_angle = 90 smoothness = 6 outline = false",
       [&](draw::Context c) { draw::circle(c, {0, 0, z}, {0.5f, 1}, 0, 90, 6, fill, nullptr, nullptr); }},
      {"filled triangle, no outline", "kind = \"triangle\" tri_a = [0 0] tri_b = [3 0.5] tri_c = [1 2] outline = false",
       [&](draw::Context c) { draw::triangle3D_solid(c, {0, 0, z}, {3, 0.5f, z}, {1, 2, z}, fill); }},
      {"triangle, filled and outlined", "kind = \"triangle\" tri_a = [-1 -0.5] tri_b = [2 -0.25] tri_c = [0.5 1.5] outline = true",
       [&](draw::Context c) {
         draw::triangle3D_solid(c, {-1, -0.5f, z}, {2, -0.25f, z}, {0.5f, 1.5f, z}, fill);
         vn::Array<glm::vec3> corners(vn::default_allocator());
         for (glm::vec3 p : {glm::vec3(-1, -0.5f, oz), glm::vec3(2, -0.25f, oz), glm::vec3(0.5f, 1.5f, oz), glm::vec3(-1, -0.5f, oz)})
           vn::array::push(corners, p);
         draw::path(c, corners, outline(), true, nullptr, nullptr);
       }},
      {"shape2D, filled and outlined", "kind = \"shape2D\" size = [2 0.5] outline = true shape = " + std::to_string(framed),
       [&](draw::Context c) {
         draw::shape2D_solid(c, framed, {2, 0.5f}, z, fill);
         draw::shape2D_outline(c, framed, {2, 0.5f}, oz, outline());
       }},
      {"shape2D, debug triangles in the row's colours", "kind = \"shape2D\" size = [1 3] debug = \"triangles\" "
       "triangle_colors = [[1 0 0 1] [0 1 0 0.5] [0 0 1 0.25]] shape = " + std::to_string(framed),
       [&](draw::Context c) {
         vn::Array<glm::vec4> colors(vn::default_allocator());
         for (glm::vec4 k : {glm::vec4(1, 0, 0, 1), glm::vec4(0, 1, 0, 0.5f), glm::vec4(0, 0, 1, 0.25f)}) vn::array::push(colors, k);
         draw::shape2D_colors(c, framed, {1, 3}, z, colors);
       }},
      {"shape2D, debug triangle edges", "kind = \"shape2D\" size = [3 1] debug = \"triangle_edges\" shape = " + std::to_string(framed),
       [&](draw::Context c) { draw::shape2D_triangles(c, framed, {3, 1}, z, outline()); }},
      {"shape2D without a shape draws nothing", "kind = \"shape2D\" outline = true", [](draw::Context) {}},
      {"polygon outline only, closed", "kind = \"polygon\" polygon = 10 solid = false outline = true",
       [&](draw::Context c) {
         vn::Array<glm::vec3> ring(vn::default_allocator());
         for (glm::vec3 p : {glm::vec3(0, 0, oz), glm::vec3(3, 0, oz), glm::vec3(3, 1, oz), glm::vec3(0, 2, oz)}) vn::array::push(ring, p);
         draw::path3D(c, ring, outline(), true);
       }},
  };
  // Round and miter joins on the polygon's corners (a row's join of its own, not the common one).
  const char* joins[] = {"bevel", "round", "miter"};
  for (i32 k = 1; k < 3; ++k)
    cases.push_back({std::string("polygon outline, join ") + joins[k],
                     std::string("kind = \"polygon\" polygon = 10 solid = false outline = true outline_join = \"") + joins[k] + "\"",
                     [&, k](draw::Context c) {
                       vn::Array<glm::vec3> ring(vn::default_allocator());
                       for (glm::vec3 p : {glm::vec3(0, 0, oz), glm::vec3(3, 0, oz), glm::vec3(3, 1, oz), glm::vec3(0, 2, oz)}) vn::array::push(ring, p);
                       draw::path3D(c, ring, outline(0, k), true);
                     }});
  // No polygon named: nothing is drawn, though an asset row of handle 1 is there.
  cases.push_back({"polygon without a polygon draws nothing", "kind = \"polygon\" outline = true", [](draw::Context) {}});
  const char* caps[] = {"none", "round", "square", "triangle", "arrow", "arrow_in"};
  for (i32 k = 0; k < 6; ++k)
    cases.push_back({std::string("line, cap ") + caps[k],
                     std::string("kind = \"line\" outline = true line_from = [-2 1] line_to = [3 -1] outline_cap = \"") + caps[k] + "\"",
                     [&, k](draw::Context c) { draw::line(c, {-2, 1, oz}, {3, -1, oz}, outline(k), nullptr, nullptr); }});
  auto same = [](const std::vector<glm::vec4>& a, const std::vector<glm::vec4>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!glm::all(glm::lessThan(glm::abs(a[i] - b[i]), glm::vec4(1e-4f)))) return false;
    return true;
  };
  std::vector<std::vector<glm::vec4>> cap_fills;
  for (const Case& c : cases) {
    Entity e = st.shaped((c.fields.find("outline_join") == std::string::npos ? common : base) + c.fields);
    draw::clear(ref);
    c.expect(ref);
    draw::commit(ref);
    // The fill and the lines, position and colour.
    const render::Geometry got_of[2] = {draw::get_geometry(st.ctx(e)), draw::get_line_geometry(st.ctx(e))},
                           want_of[2] = {draw::get_geometry(ref), draw::get_line_geometry(ref)};
    bool equal = true, drawn = false;
    for (i32 k = 0; k < 2; ++k)
      for (i32 slot : {0, 1}) {
        const std::vector<glm::vec4> got = st.read(got_of[k], slot), want = st.read(want_of[k], slot);
        equal = equal && same(got, want);
        drawn = drawn || !want.empty();
      }
    if (c.what.rfind("line, cap", 0) == 0) cap_fills.push_back(st.read(draw::get_geometry(st.ctx(e)), 0));
    if (c.what.rfind("triangle", 0) == 0)
      EXPECT("a triangle's outline is drawn around its fill", st.fill_points(e).size() > 3);
    EXPECT("shape " + c.what + ": the draw module's own calls", equal && (drawn || c.what.find("nothing") != std::string::npos));
  }
  // A 2D stroke draws ends for none, round and square only (the other caps are for 3D lines).
  bool distinct = cap_fills.size() == 6;
  for (size_t i = 0; distinct && i < 3; ++i)
    for (size_t j = i + 1; distinct && j < 3; ++j) distinct = !same(cap_fills[i], cap_fills[j]);
  EXPECT("caps none, round and square draw ends of their own", distinct);

  // The bevel join (the block's default) draws corners of its own, neither round nor miter.
  std::vector<std::vector<glm::vec4>> join_lines;
  for (const char* j : joins)
    join_lines.push_back(st.line_points(st.shaped(base + "kind = \"polygon\" polygon = 10 solid = false outline = true outline_join = \"" + j + "\"")));
  EXPECT("a bevel join draws other corners than round and miter ones",
         !join_lines[0].empty() && !same(join_lines[0], join_lines[1]) && !same(join_lines[0], join_lines[2]) && !same(join_lines[1], join_lines[2]));

  // A detached shape's draw context goes with it; a world's end takes its shapes' contexts.
  Entity gone = st.shaped("size = [1 1]");
  const draw::Context gone_ctx = st.ctx(gone);
  modifier_destroy(shape::kModifier, gone);
  test_support::deliver_queued();
  test_support::settle_world(st.w);
  EXPECT("detaching a shape destroys its draw context", gone_ctx && !draw::valid(gone_ctx) && !shape::has(gone));
  World other = create(id("shape.test.other"));
  Entity kept = entity::create(other);
  transform::make_with(kept, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  modifier_create(shape::kModifier, kept, [](const ModifierInitInfo&) {});
  test_support::settle_world(other);
  const draw::Context kept_ctx = shape::record(kept) ? shape::record(kept)->context : 0;
  destroy(other);
  process_pending_destroys();
  EXPECT("a world's end destroys its shapes' draw contexts", kept_ctx && !draw::valid(kept_ctx));
  draw::destroy(ref);

  // A polygon with a point that is not finite is refused with one line.
  blocks::BlockStruct polygons = blocks::create(id(shape::kPolygonAssetTypeName));
  blocks::BlockInstance row = blocks::add(polygons, 9);
  const char* square = "{ points = [[0 0] [1 0] [1 1] [0 1]] }";
  blocks::parse_fields_vn_text(polygons, row, square, strlen(square));
  const i32 points = blocks::get_field_index(polygons, id("points"));
  blocks::BlockFieldValue bad = blocks::field_value_at(polygons, row, points, 2);
  bad.as.f32vec2.y = std::numeric_limits<f32>::quiet_NaN();
  blocks::field_set_value(polygons, row, points, 2, bad);
  assets::merge_asset_block(shape::kPolygonAssetType, polygons, false);
  i32 lines = 0;
  Entity e = st.shaped("kind = \"polygon\" polygon = 9 outline = true");
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    shape::rebuild(e);
    for (size_t at = log.text().find("not finite"); at != std::string::npos; at = log.text().find("not finite", at + 1)) ++lines;
  }
  EXPECT("a polygon with a point that is not finite is refused with one line a rebuild and draws nothing",
         lines == 1 && st.fill_points(e).empty() && st.line_points(e).empty());
}

void shape_follows_and_rebuilds() {
  ShapeStage st;
  Entity e = st.shaped("size = [1 1]");
  transform::set_pos(e, {3, 4, 0});
  ModifierView v = modifier::get_view(shape::kModifier, e);
  const char* wider = "{ size = [4 1] }";
  blocks::parse_fields_vn_text(v.data, v.instance, wider, strlen(wider));
  modifier_tick(st.w, shape::kModifier, 0.0);
  EXPECT("a move follows on the next tick", near(glm::vec3(draw::get_world(st.ctx(e))[3]), {3, 4, 0}));
  EXPECT("the tick does not rebuild", shape::record(e)->size == glm::vec2(1, 1) && close(fill_area(st.fill_points(e)), 1.0f));
  test_support::deliver_queued();
  test_support::settle_world(st.w);
  EXPECT("a block change rebuilds", shape::record(e)->size == glm::vec2(4, 1) && close(fill_area(st.fill_points(e)), 4.0f));
  modifier_destroy(shape::kModifier, e);
  test_support::deliver_queued();
  test_support::settle_world(st.w);
  EXPECT("detach frees the record", !shape::has(e) && shape::record_count(st.w) == 0);
}

// --- world text ------------------------------------------------------------------------------

// A world on a recording renderer whose default text material is loaded, with localised
// strings in two languages.
struct TextStage {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  render::Material material = 0;
  bool own_loc = !loc::initialized();
  ID32 kept_language = 0;
  World w = 0;
  const ID32 en = id("en"), fr = id("fr"), game = id("game"), greet = id("greet");

  TextStage() {
    if (own_loc) loc::init();
    kept_language = loc::get_language();
    loc::add(en, game, greet, "{0} meets {1}");
    loc::add(fr, game, greet, "{0} rencontre {1}");
    loc::set_language(en);
    draw::test::define_draw_basis(id("test: basis/text"));
    render::create_material_from_basis(material, *renderer.r, render::get_basis(id("test: basis/text")));
    assets::set_handle(render::kMaterialAssetType, strings::add(text::kDefaultMaterialName), material);
    w = create(id("text.test"));
  }
  ~TextStage() {
    destroy(w);
    process_pending_destroys();
    render::material::destroy(material);
    loc::set_language(kept_language);
    if (own_loc) loc::shutdown();
  }
  Entity texted(const std::string& fields) { return with_block(w, text::kModifier, fields); }
  static std::string shown(Entity e) {
    i32 length = 0;
    const char* bytes = text::get_text_buffer(e, &length);
    return bytes ? std::string(bytes, (size_t)length) : std::string();
  }
  static u32 layouts(Entity e) { return render::text::data(text::get_render_text(e))->layout_version; }
  std::vector<render::Geometry> visual(Entity e) {
    vn::Array<render::Geometry> out(vn::default_allocator());
    entity::collect_visual_geometry(e, out);
    return std::vector<render::Geometry>(out.begin(), out.end());
  }
};

void text_fallbacks_and_block() {
  TextStage st;
  Entity e = 0;
  const auto missing = [](const char* kind, const char* what) {
    return std::string("text missing ") + kind + "! `" + what + "` - reverting to default " + kind;
  };
  {
    // Made and then given the change of its row's fields: each missing asset warns once.
    vorn::test::LogCapture log(spdlog::level::warn);
    e = st.texted("text = \"hello\" material = \"test: material/none\" font = \"test: font/none\"");
    const size_t materials = log.count(missing("material", "test: material/none")),
                 fonts = log.count(missing("font", "test: font/none"));
    EXPECT("a missing material warns once and falls back (" + std::to_string(materials) + " lines)", materials == 1);
    EXPECT("a missing font warns once and falls back (" + std::to_string(fonts) + " lines)", fonts == 1);
  }
  {
    // A row that leaves the font at the block's default, which is not loaded: the text is made
    // on the fallback with one line, from the make itself (no field of it changes).
    const char* kDefault = "vorn: font/lato";
    if (assets::get_handle(render::kFontAssetType, id(kDefault))) {
      VORN_SKIP("world.modifiers", "a text on an unloaded default font", "the default font is loaded here");
    } else {
      vorn::test::LogCapture log(spdlog::level::warn);
      const Entity plain = st.texted("text = \"plain\"");
      const std::string all = log.text(), line = std::string("text missing font! `") + kDefault + "` - reverting to default font";
      size_t lines = 0;
      for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++lines;
      EXPECT("a text left on an unloaded default font warns once as it is made (" + std::to_string(lines) + " lines)",
             text::has(plain) && TextStage::shown(plain) == "plain" && lines == 1);
      entity::destroy(plain);
      test_support::settle_world(st.w);
    }
  }
  EXPECT("the text is still made, showing the block's text", text::has(e) && TextStage::shown(e) == "hello");
  EXPECT("with the default text material", st.material && text::get_material(e) == st.material);
  EXPECT("its geometry is in the world's render set", st.visual(e).size() == 1 && st.visual(e)[0] == text::get_geometry(e));

  Entity inherits = st.texted("");
  set_color_space(st.w, id("linear"));
  test_support::deliver_queued();
  EXPECT("a text on inherit takes the world's colour space when it changes",
         render::text::get_color_space(text::get_render_text(inherits)) == get_color_space_resolved(st.w) &&
             get_color_space_resolved(st.w) == id("linear"));
  {
    // A world that never held a text has no text storage: its change is passed over.
    const World bare = create(id("text.test.bare"));
    set_color_space(bare, id("linear"));
    test_support::deliver_queued();
    EXPECT("a colour-space change of a world without texts leaves the other world's text as it was",
           get_color_space_resolved(bare) == id("linear") &&
               render::text::get_color_space(text::get_render_text(inherits)) == id("linear"));
    destroy(bare);
    process_pending_destroys();
  }
  {
    // A change to other unloaded assets warns of each once more.
    vorn::test::LogCapture log(spdlog::level::warn);
    edit(text::kModifier, e, "material = \"test: material/other\" font = \"test: font/other\"");
    EXPECT("a change to another missing material and font warns of each once",
           log.count(missing("material", "test: material/other")) == 1 &&
               log.count(missing("font", "test: font/other")) == 1 && text::get_material(e) == st.material);
  }
  {
    // A loaded font is taken without a line; each move from it to a missing one warns again.
    if (render::test::lato_ascii().empty()) {
      VORN_SKIP("world.modifiers", "a text on a loaded font", "no Lato face file or font compiler here");
    } else {
      render::ready(render::current());
      render::register_loaders();
      const ID32 loaded = id("test: font/loaded");
      render::test::load_face(loaded, render::test::face_file(render::test::kLatoFile));
      const render::Font font = render::test::load_font(loaded, render::test::lato_ascii());
      if (!font) {
        VORN_SKIP("world.modifiers", "a text on a loaded font", "the compiled Lato font does not load here");
      } else {
        vorn::test::LogCapture log(spdlog::level::warn);
        const Entity t = st.texted("text = \"hi\" font = \"test: font/loaded\"");
        const bool made = text::get_font(t) == font && log.count("text missing font") == 0;
        for (const char* font_id : {"test: font/gone", "test: font/loaded", "test: font/gone"})
          edit(text::kModifier, t, std::string("font = \"") + font_id + "\"");
        const size_t warned = log.count(missing("font", "test: font/gone"));
        EXPECT("a text made on a loaded font takes it without a warning", made);
        EXPECT("a move to a missing font warns, and again after the loaded font in between (" + std::to_string(warned) + " lines)",
               warned == 2 && text::get_font(t) != font);
        // The font set by handle in between (as a script or plugin does), the row's same missing
        // font warns again.
        edit(text::kModifier, t, "font = \"test: font/other gone\"");
        text::set_font(t, font);
        edit(text::kModifier, t, "font = \"test: font/other gone\"");
        EXPECT("after a font set by handle the row's missing font warns again",
               log.count(missing("font", "test: font/other gone")) == 2);
        entity::destroy(t);
        test_support::settle_world(st.w);
      }
    }
  }
  u32 before = TextStage::layouts(e);
  edit(text::kModifier, e, "size = 30");
  EXPECT("a change of size is committed", text::get_size(e) == 30.0 && TextStage::layouts(e) > before);
  render::text::set_size(text::get_render_text(e), 12.0);  // pending until a commit
  before = TextStage::layouts(e);
  edit(text::kModifier, e, "color_space = \"linear\"");
  EXPECT("a change of color_space alone is applied and not committed",
         text::get_color_space(e) == id("linear") && TextStage::layouts(e) == before);
  edit(text::kModifier, e, "text = \"again\"");
  EXPECT("a change of text is shown", TextStage::shown(e) == "again" && TextStage::layouts(e) > before);
  {
    // Each layout field changed in the row reaches the text and is committed; the other
    // fields keep their values.
    const render::Text t = text::get_render_text(e);
    struct FieldRow {
      const char* edit;
      std::function<bool()> applied;
    };
    const FieldRow rows[] = {
        {"wrap = \"char\"", [&] { return render::text::get_wrap(t) == id("char"); }},
        {"bounds = [1 2 30 40]", [&] { return text::get_bounds(e) == glm::vec4(1, 2, 30, 40); }},
        {"color = [0.25 0.5 0.75 0.125]", [&] { return render::text::get_color(t) == glm::vec4(0.25f, 0.5f, 0.75f, 0.125f); }},
        {"align = \"right\"", [&] { return render::text::get_align_horizontal(t) == render::TextAlign::right; }},
        {"vertical = \"bottom\"", [&] { return render::text::get_align_vertical(t) == render::TextAlign::bottom; }},
        {"fit = \"shrink\"", [&] { return text::get_fit(e) == id("shrink"); }},
        {"own_material = true",
         [&] { return render::text::get_own_material(t) && text::get_material(e) && text::get_material(e) != st.material; }},
    };
    for (const FieldRow& row : rows) {
      before = TextStage::layouts(e);
      edit(text::kModifier, e, row.edit);
      EXPECT(std::string("a change of ") + row.edit + " is applied and committed", row.applied() && TextStage::layouts(e) > before);
    }
    EXPECT("the earlier changes stay: wrap, right and bottom alignment, the colour",
           render::text::get_wrap(t) == id("char") && render::text::get_align_horizontal(t) == render::TextAlign::right &&
               render::text::get_align_vertical(t) == render::TextAlign::bottom &&
               render::text::get_color(t) == glm::vec4(0.25f, 0.5f, 0.75f, 0.125f));
    text::set_wrap(e, id("none"));
    text::set_fit(e, id("scale"));
    EXPECT("set_wrap and set_fit change the text's modes", render::text::get_wrap(t) == id("none") && text::get_fit(e) == id("scale"));
  }

  transform::make_with(e, {4, 5, 6}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  transform::set_pos(e, {7, 8, 9});
  transform::sync_world(st.w);
  const render::GeometryData* g = render::geometry::data(text::get_geometry(e));
  EXPECT("the transform sync moves the text", g && g->world.m[3][0] == 7 && g->world.m[3][1] == 8 && g->world.m[3][2] == 9);

  render::Geometry geometry = text::get_geometry(e);
  auto in_world_set = [&](render::Geometry g) {
    vn::Array<render::Geometry> all(vn::default_allocator());
    render::set_get_geometry_all(get_data(st.w)->_render_set, all);
    return vn::array::index_of(all, g) >= 0;
  };
  EXPECT("the world's render set holds the text's geometry", in_world_set(geometry));
  entity::destroy(e);
  test_support::settle_world(st.w);
  process_pending_destroys();
  EXPECT("destroying the entity removes the text and its geometry from the render set",
         !text::has(e) && text::record_count(st.w) == 1 && !in_world_set(geometry));
}

void text_localisation() {
  TextStage st;
  Entity e = st.texted("text = \"plain\"");
  const ID32 alice = id("alice"), bob = id("bob"), one = id("{1}"), dollars = id("A$$B");
  struct Case {
    const char* name;
    std::vector<ID32> args;
    const char* expected;
  };
  const Case cases[] = {
      {"two arguments fill both places", {alice, bob}, "alice meets bob"},
      {"with one argument the placeholder of argument 1 stays", {alice}, "alice meets {1}"},
      {"argument 0 holding {1} shows argument 1's text", {one, bob}, "bob meets bob"},
      {"an argument is inserted as typed", {dollars, bob}, "A$$B meets bob"},
      {"an argument with no text shows MISSING.STRING", {12345, bob}, "MISSING.STRING meets bob"},
  };
  for (const Case& c : cases) {
    text::set_loc_with_args(e, st.game, st.greet, c.args.data(), (i32)c.args.size());
    EXPECT(c.name, TextStage::shown(e) == c.expected);
  }
  EXPECT("a fill of more placeholders than arguments keeps the rest", text::fill_args("{0}{1}{2}", &alice, 1) == "alice{1}{2}");
  {
    // A key with its arguments leaves the text's colour space, its own or inherited, as it was.
    const Entity spaced = st.texted("text = \"plain\" color_space = \"linear\"");
    text::set_loc_with_args(spaced, st.game, st.greet, std::vector<ID32>{alice, bob}.data(), 2);
    set_color_space(st.w, id("linear"));
    test_support::deliver_queued();
    EXPECT("a localised text keeps its colour space, and one on inherit still follows the world",
           TextStage::shown(spaced) == "alice meets bob" && text::get_color_space(spaced) == id("linear") &&
               text::get_color_space(e) == kColorInherit &&
               render::text::get_color_space(text::get_render_text(e)) == id("linear"));
    entity::destroy(spaced);
    test_support::settle_world(st.w);
  }
  text::set_loc_with_args(e, st.game, st.greet, std::vector<ID32>{alice, bob}.data(), 2);
  Entity plain = st.texted("text = \"plain\"");
  Entity unbound = st.texted("");
  text::set_loc(unbound, st.game, st.greet);
  text::set_text_buffer(unbound, "typed", 5);
  loc::set_language(st.fr);
  text::tick(st.w, 0.0);
  EXPECT("a language switch re-applies the localised text", TextStage::shown(e) == "alice rencontre bob");
  EXPECT("and leaves plain texts alone", TextStage::shown(plain) == "plain" && TextStage::shown(unbound) == "typed");
  text::set_loc(e, st.game, 0);
  EXPECT("key 0 empties the text", TextStage::shown(e).empty());
  loc::set_language(st.en);
  text::tick(st.w, 0.0);
  EXPECT("an unbound text stays empty after another switch", TextStage::shown(e).empty());
  text::set_loc(e, st.game, id("no such key"));
  EXPECT("a missing key shows MISSING.STRING", TextStage::shown(e) == "MISSING.STRING");
  // e is now the only (first) localised text: typed text takes it off the list.
  text::set_text_buffer(e, "typed over", 10);
  loc::set_language(st.fr);
  text::tick(st.w, 0.0);
  EXPECT("the first localised text typed over stays typed after a switch", TextStage::shown(e) == "typed over");
  text::set_loc(e, st.game, st.greet);
  const u32 before = TextStage::layouts(e);
  text::set_loc(e, st.game, 0);
  EXPECT("clearing the key commits the empty text", TextStage::shown(e).empty() && TextStage::layouts(e) > before);
}

void text_attach_fields() {
  TextStage st;
  EXPECT("a world without texts counts none", text::record_count(st.w) == 0);
  EXPECT("the world starts on another colour space than linear", get_color_space_resolved(st.w) != id("linear"));
  Entity e = st.texted(
      "text = \"hi\" size = 30 align = \"right\" vertical = \"bottom\" color = [0.25 0.5 0.75 0.125] "
      "bounds = [1 2 30 40] wrap = \"char\" fit = \"shrink\" color_space = \"linear\" own_material = true");
  const render::Text t = text::get_render_text(e);
  struct FieldRow {
    const char* field;
    std::function<bool()> applied;
  };
  const FieldRow rows[] = {
      {"text", [&] { return TextStage::shown(e) == "hi"; }},
      {"size", [&] { return text::get_size(e) == 30.0; }},
      {"align", [&] { return render::text::get_align_horizontal(t) == render::TextAlign::right; }},
      {"vertical", [&] { return render::text::get_align_vertical(t) == render::TextAlign::bottom; }},
      {"color", [&] { return text::get_color(e) == glm::vec4(0.25f, 0.5f, 0.75f, 0.125f); }},
      {"bounds", [&] { return text::get_bounds(e) == glm::vec4(1, 2, 30, 40); }},
      {"wrap", [&] { return render::text::get_wrap(t) == id("char"); }},
      {"fit", [&] { return text::get_fit(e) == id("shrink"); }},
      {"color_space", [&] { return text::get_color_space(e) == id("linear") && render::text::get_color_space(t) == id("linear"); }},
      {"own_material", [&] { return render::text::get_own_material(t); }},
  };
  for (const FieldRow& row : rows) EXPECT(std::string("the block's ") + row.field + " reaches a new text", t && row.applied());

  // The text's clock answers with its world's frame delta and elapsed time.
  WorldData* wd = get_data(st.w);
  wd->_delta = 0.25;
  wd->_time = 7.5;
  const render::TextData* d = render::text::data(t);
  const bool clocked = d && d->clock;
  EXPECT("a new text runs on its world's clock",
         clocked && d->clock(render::TextTimingScope::frame, 1.0, 2.0) == 0.25 &&
             d->clock(render::TextTimingScope::effect, 1.0, 2.0) == 7.5);

  // An entity that already has a transform gives a new text its place at once.
  Entity placed = entity::create(st.w);
  transform::make_with(placed, {4, 5, 6}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  modifier_create(text::kModifier, placed);
  test_support::settle_world(st.w);
  const render::GeometryData* g = render::geometry::data(text::get_geometry(placed));
  EXPECT("a text made on a placed entity starts at its place",
         text::has(placed) && g && g->world.m[3][0] == 4 && g->world.m[3][1] == 5 && g->world.m[3][2] == 6);

  // set_color_space reaches the render text, and inherit follows the world again.
  text::set_color_space(placed, id("linear"));
  const render::Text pt = text::get_render_text(placed);
  const bool own = render::text::get_color_space(pt) == id("linear");
  text::set_color_space(placed, kColorInherit);
  EXPECT("set_color_space applies the space and inherit the world's",
         own && render::text::get_color_space(pt) == get_color_space_resolved(st.w));

  // Removing the modifier from a live entity drops its text and geometry.
  const render::Geometry pg = text::get_geometry(placed);
  modifier_destroy(text::kModifier, placed);
  test_support::deliver_queued();
  test_support::settle_world(st.w);
  EXPECT("the detach hook drops the record, the render text and its geometry",
         !text::has(placed) && !render::text::valid(pt) && st.visual(placed).empty() && text::record_count(st.w) == 1 &&
             pg != text::get_geometry(e));

  // text::create takes the given material, size and colour over the block's defaults.
  render::Material other = 0;
  render::create_material_from_basis(other, *st.renderer.r, render::get_basis(id("test: basis/text")));
  Entity made = entity::create(st.w);
  text::create(made, other, 24.0, text::get_font(e), glm::vec4(0.5f, 0.25f, 1, 1));
  EXPECT("create applies its material, size and colour",
         other && other != st.material && text::get_material(made) == other && text::get_size(made) == 24.0 &&
             text::get_color(made) == glm::vec4(0.5f, 0.25f, 1, 1));
  text::destroy(made);
  render::material::destroy(other);

  // A row filled as the modifier is made (as a scene loads it) gives the new text its size and
  // its font at once: the default font, handle 0 here, where no font asset is loaded.
  Entity filled = with_block(st.w, text::kModifier, "text = \"y\" size = 21");
  EXPECT("a text made from a filled row has the row's size 21 and the default font (" + std::to_string(text::get_size(filled)) +
             ", font " + std::to_string(text::get_font(filled)) + ")",
         text::get_size(filled) == 21.0 && text::get_font(filled) == 0);
  const render::Geometry filled_geo = text::get_geometry(filled);
  const bool filled_mapped = render_get_entity(st.w, filled_geo) == filled;
  // Outline and shadow set through the world text keep each value in its place.
  text::set_outline(filled, true, 2, 0.5f, glm::vec4(0.1f, 0.2f, 0.3f, 1), glm::vec2(1, -3));
  text::set_shadow(filled, true, 3, 0.25f, glm::vec4(0.4f, 0.5f, 0.6f, 1), glm::vec2(-2, 4));
  const render::TextData* fd = render::text::data(text::get_render_text(filled));
  EXPECT("a world text's outline and shadow take their radius, softness, colour and offset",
         fd && fd->outline.enabled && fd->outline.radius == 2 && fd->outline.softness == 0.5f &&
             fd->outline.color.color == glm::vec4(0.1f, 0.2f, 0.3f, 1) && fd->outline.offset == glm::vec2(1, -3) &&
             fd->shadow.enabled && fd->shadow.radius == 3 && fd->shadow.softness == 0.25f &&
             fd->shadow.color.color == glm::vec4(0.4f, 0.5f, 0.6f, 1) && fd->shadow.offset == glm::vec2(-2, 4));
  text::destroy(filled);
  EXPECT("a destroyed text's geometry no longer maps to its entity",
         filled_mapped && render_get_entity(st.w, filled_geo) == 0);

  // A world's teardown destroys its render texts.
  World gone = create(id("text.teardown"));
  Entity x = with_block(gone, text::kModifier, "text = \"x\"");
  const render::Text xt = text::get_render_text(x);
  const bool made_one = render::text::valid(xt);
  destroy(gone);
  process_pending_destroys();
  EXPECT("a destroyed world's texts are destroyed with it", made_one && !render::text::valid(xt));
}

// --- teardown --------------------------------------------------------------------------------

void teardown_with_every_modifier() {
  ShapeStage st;  // draw contexts for the shapes
  const bool own_loc = !loc::initialized();
  if (own_loc) loc::init();
  World w = create(id("modifiers.teardown"));
  std::vector<Entity> made;
  for (u32 i = 0; i < 1000; ++i) {
    Entity e = entity::create(w);
    made.push_back(e);
    transform::make_with(e, glm::vec3((f32)i, 0, 0), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    modifier_create(tags::kModifier, e, [](const ModifierInitInfo& info) {
      const char* t = "{ tags = [\"a\" \"b\"] }";
      blocks::parse_fields_vn_text(info.data, info.instance, t, strlen(t));
    });
    modifier_create(values::kModifier, e, [](const ModifierInitInfo& info) {
      const char* t = "{ values = [ { kind = \"number\" name = \"n\" number = 1 } ] }";
      blocks::parse_fields_vn_text(info.data, info.instance, t, strlen(t));
    });
    modifier_create(parallax2D::kModifier, e);
    modifier_create(shape::kModifier, e);
    modifier_create(text::kModifier, e);
    values::set_string(e, id("s"), "bytes", 5);
  }
  test_support::settle_world(w);
  const bool all = tags::record_count(w) == 1000 && values::record_count(w) == 1000 && parallax2D::record_count(w) == 1000 &&
                   shape::record_count(w) == 1000 && text::record_count(w) == 1000;
  EXPECT("1,000 entities carry all five modifiers", all);
  EXPECT("the world's allocator holds their records", get_data(w)->_allocator->total_allocated() > 0);
  for (u32 i = 0; i < 1000; i += 2) entity::destroy(made[i]);
  test_support::settle_world(w);
  process_pending_destroys();
  const bool half = tags::record_count(w) == 500 && values::record_count(w) == 500 && parallax2D::record_count(w) == 500 &&
                    shape::record_count(w) == 500 && text::record_count(w) == 500;
  EXPECT("destroyed entities leave every system's records", half);
  destroy(w);
  process_pending_destroys();
  EXPECT("world teardown frees the rest: no leak in the world allocator", get_data_live(w) == nullptr && last_teardown_leak_bytes() == 0);
  if (own_loc) loc::shutdown();
}

static void register_world_modifiers() {
  vorn::test::register_test("world.modifiers", "tags: block, edits and the reverse index", tags_block_and_edits);
  vorn::test::register_test("world.modifiers", "tags: records made twice, counts of worlds without records", tags_records_and_counts);
  vorn::test::register_test("world.modifiers", "values: block, setters and typed getters", values_block_and_store);
  vorn::test::register_test("world.modifiers", "values: empty strings and the detach hook", values_empty_strings_and_detach);
  vorn::test::register_test("world.modifiers", "values: clear and counts of worlds without records", values_clear_and_counts);
  vorn::test::register_test("world.modifiers", "parallax: movement factors", parallax_follow_table);
  vorn::test::register_test("world.modifiers", "parallax: base, autoscroll, rebase and camera switch", parallax_base_scroll_and_switch);
  vorn::test::register_test("world.modifiers", "parallax: zoom", parallax_zoom);
  vorn::test::register_test("world.modifiers", "parallax: wrap and snap", parallax_wrap_and_snap);
  vorn::test::register_test("world.modifiers", "shape: placement and outlines", shape_placement_and_outlines);
  vorn::test::register_test("world.modifiers", "shape: side and segment counts, polygons", shape_counts_and_polygons);
  vorn::test::register_test("world.modifiers", "shape: follows moves, rebuilds on block changes", shape_follows_and_rebuilds);
  vorn::test::register_test("world.modifiers", "shape: each kind as the draw module's calls", shape_kinds_as_draw_calls);
  vorn::test::register_test("world.modifiers", "text: fallbacks, block changes and teardown", text_fallbacks_and_block);
  vorn::test::register_test("world.modifiers", "text: localisation and language switches", text_localisation);
  vorn::test::register_test("world.modifiers", "text: every block field on a new text", text_attach_fields);
  vorn::test::register_test("world.modifiers", "teardown with every modifier on 1,000 entities", teardown_with_every_modifier);
}
VORN_TEST_REGISTRAR(register_world_modifiers);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::modifiers_test
