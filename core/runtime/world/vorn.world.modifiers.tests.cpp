// Suite "world.modifiers": the tags, values, parallax2D, world text and shape modifiers on a
// universe of the case's own, headless.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.tags.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.values.h"

VORN_TEST_SUITE("world.modifiers");

namespace vorn::world::modifiers_test {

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
                        " { kind = \"nonsense\" name = \"skipped\" } ]");
  const ID32 color = id("color"), greeting = id("greeting"), on = id("on"), at = id("at");
  EXPECT("a colour element reads as type 6", values::get_type(e, color) == values::float4);
  EXPECT("and as doubles (1, 0, 0, 1)", values::get_float4(e, color, glm::dvec4(9)) == glm::dvec4(1, 0, 0, 1));
  u32 length = 0;
  const char* text = values::get_string(e, greeting, "x", length);
  EXPECT("a string element holds the interned text's bytes", length == 5 && memcmp(text, "hello", 5) == 0);
  EXPECT("booleans and float2 come through", values::get_bool(e, on, 0) == 1 && values::get_float2(e, at, {}) == glm::dvec2(2, 3));
  EXPECT("an unknown kind is skipped", !values::has_key(e, id("skipped")));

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
  EXPECT("every key is listed", keys.count == 4);
  values::clear_values(e);
  values::set_bool(e, on, true);
  EXPECT("removing the only key leaves an empty list", values::remove_key(e, on) && values::values_has(e) && !values::has_key(e, on));

  values::destroy_values(e);
  values::set_number(e, on, 1.0);
  EXPECT("after destroy_values the store is gone, setters do nothing",
         !values::values_has(e) && values::get_number(e, on, 3.0) == 3.0 && !values::remove_key(e, on));
  Entity f = with_block(w, values::kModifier, "values = [ { kind = \"number\" name = \"n\" number = 2 } ]");
  entity::destroy(f);
  test_support::settle_world(w);
  process_pending_destroys();
  EXPECT("a destroyed entity's values are freed", values::record_count(w) == 0);
  destroy(w);
  process_pending_destroys();
}

}  // namespace vorn::world::modifiers_test

static void register_world_modifiers() {
  using namespace vorn::world::modifiers_test;
  vorn::test::register_test("world.modifiers", "tags: block, edits and the reverse index", tags_block_and_edits);
  vorn::test::register_test("world.modifiers", "values: block, setters and typed getters", values_block_and_store);
}
VORN_TEST_REGISTRAR(register_world_modifiers);
