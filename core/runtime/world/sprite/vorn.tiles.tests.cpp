// Suite "world.tiles": tilemap keys and lookups, sizes that follow their visual, destroy and
// the pending lists, commit into geometry on a recording device (slot moves, whole and ranged
// uploads, bounds), the null device, tiles assets (coords, caps, non-finite tiles, rebuilds in
// "edit" worlds), the transform sync and the world teardown against the "render" allocator.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::tiles {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.tiles");

namespace {

using test_support::ScopedUniverse;

ID32 id(const char* s) { return strings::add(s); }

void visual(Entity e, u32 source, ID32 vis, glm::vec2 size, glm::vec4 uv = {0, 0, 1, 1}) {
  runtime::EventData p(vn::default_allocator());
  p.set(kPropSize, kFloat2, &size, 8);
  p.set(kPropUv, kFloat4, &uv, 16);
  define_visual(e, source, vis, p);
}

// A world with one entity carrying an empty tilemap.
struct Stage {
  ScopedUniverse scope;
  World w = 0;
  Entity e = 0;
  explicit Stage(const char* tags = "") {
    w = create(id("world.tiles.test"));
    if (tags[0]) tag_add(w, id(tags));
    e = entity::create(w);
    attach_empty(e, kDefaultGrid);
  }
  ~Stage() {
    if (valid(w)) destroy(w);
    process_pending_destroys();
  }
  Tilemap& map() { return *find(e); }
};

// The same on a recording device, with the fixture's plain material for sources.
struct Drawn {
  render::test::GeoFixture geo;
  Stage stage;
  Entity e = stage.e;
  Tilemap& map() { return stage.map(); }
  render::backend::DeviceRecording& device() { return geo.f.device; }
  render::Geometry geometry(u32 source) { return source_geometry(map(), source); }
  std::vector<f32> gpu(render::Geometry g, i32 slot) {
    const u32 vb = render::geometry::get_vertex_buffer(g, slot);
    std::vector<f32> out((size_t)device().vertex_buffer_get_size(vb) / 4);
    device().vertex_buffer_get_data(vb, out.data(), (i32)(out.size() * 4), 0);
    return out;
  }
};

std::vector<u32> all(Entity e) {
  vn::Array<u32> out(vn::default_allocator());
  tile_get_all(e, out);
  return std::vector<u32>(out.begin(), out.end());
}

std::vector<u32> at(Entity e, i32 x, i32 y) {
  vn::Array<u32> out(vn::default_allocator());
  tile_get_all_at(e, x, y, out);
  return std::vector<u32>(out.begin(), out.end());
}

std::vector<u32> at_depth(Entity e, f32 d) {
  vn::Array<u32> out(vn::default_allocator());
  tile_get_all_at_depth(e, d, out);
  return std::vector<u32>(out.begin(), out.end());
}

// --- keys and lookups ----------------------------------------------------------------------------

void keys_case() {
  {
    Stage s;
    EXPECT("x 3 and 65539 share a cell key", cell_key(3, 7) == cell_key(65539, 7) && cell_key(3, 7) != cell_key(4, 7));
    const u32 a = tile_create(s.e, 65539, 7, 0, id("grass"));
    EXPECT("x reads back as its low 16 bits", tile_get_coord_x(s.e, a) == 3 && tile_get_coord_y(s.e, a) == 7);
    EXPECT("the tile is found through the shared cell", tile_get_at(s.e, 3, 7, 0) == a);
    const u32 neg = tile_create(s.e, -3, 0, 0, id("grass"));
    EXPECT("x -3 reads back as -3", tile_get_coord_x(s.e, neg) == -3);

    const u32 z = tile_create(s.e, 9, 9, -0.0f, id("grass"));
    EXPECT("depth -0.0 is found by a cell lookup at 0.0", tile_get_at(s.e, 9, 9, 0.0f) == z);
    EXPECT("the depth stacks of -0.0 and 0.0 differ",
           at_depth(s.e, -0.0f) == std::vector<u32>{z} && at_depth(s.e, 0.0f) == (std::vector<u32>{neg, a}));
    const u32 nan = tile_create(s.e, 8, 8, NAN, id("grass"));
    EXPECT("a NaN depth is never found by cell and depth", nan != 0 && tile_get_at(s.e, 8, 8, NAN) == 0);
  }

  // One universe at a time: the second stage comes after the first.
  Stage o;
  const u32 t11 = tile_create(o.e, 1, 1, 0, id("v")), t01 = tile_create(o.e, 0, 1, 0, id("v")),
            t50 = tile_create(o.e, 5, 0, 0, id("v"));
  EXPECT("get_all lists (5, 0), (0, 1), (1, 1)", all(o.e) == (std::vector<u32>{t50, t01, t11}));
  const u64 added = o.map().added.count;
  EXPECT("create at a taken cell and depth gives that tile with the new visual",
         tile_create(o.e, 1, 1, 0, id("w")) == t11 && tile_get_visual(o.e, t11) == id("w") &&
             o.map().added.count == added);
  vn::Array<u32> with(vn::default_allocator());
  tile_get_all_with_visual(o.e, id("v"), with);
  EXPECT("the tile left its old visual's index", with.count == 2 && vn::array::index_of(with, t11) < 0);
  {
    // Forty tiles stacked in one cell (one sort key for all) come back each once, the cell's
    // listing and the visual's alike.
    std::vector<u32> stacked;
    for (i32 i = 0; i < 40; ++i) stacked.push_back(tile_create(o.e, 7, 3, (f32)i, id("stacked")));
    std::vector<u32> listed = at(o.e, 7, 3);
    vn::Array<u32> by_visual(vn::default_allocator());
    tile_get_all_with_visual(o.e, id("stacked"), by_visual);
    std::vector<u32> visual_list(by_visual.begin(), by_visual.end());
    std::sort(listed.begin(), listed.end());
    std::sort(visual_list.begin(), visual_list.end());
    std::sort(stacked.begin(), stacked.end());
    EXPECT("forty tiles of one cell are listed once each by the cell and by their visual",
           stacked.size() == 40 && stacked.front() != 0 && listed == stacked && visual_list == stacked);
    for (u32 t : stacked) tile_destroy(o.e, t);
  }

  take_failure();
  const u64 changed = o.map().changed.count;
  tile_set_offset(o.e, 0, {5, 5});
  EXPECT("tile handle 0 is refused and the reserved tile stays",
         take_failure() != nullptr && o.map().tiles[0].offset == glm::vec2(0, 0) && o.map().changed.count == changed);
  const std::pair<const char*, std::function<bool()>> zero_reads[] = {
      {"tile_get_depth", [&] { return tile_get_depth(o.e, 0) == 0.0f; }},
      {"tile_get_coord_x", [&] { return tile_get_coord_x(o.e, 0) == 0; }},
      {"tile_get_coord_y", [&] { return tile_get_coord_y(o.e, 0) == 0; }},
      {"tile_get_visual", [&] { return tile_get_visual(o.e, 0) == 0; }},
      {"tile_get_color", [&] { return tile_get_color(o.e, 0) == glm::vec4(0); }},
  };
  for (const auto& [name, zero] : zero_reads)
    EXPECT(std::string(name) + " through handle 0 gives the zero value", zero() && take_failure() != nullptr);

  Entity bare = entity::create(o.w);
  tile_create(bare, 0, 0, 0, id("v"));
  EXPECT("an entity without a tilemap is refused with has(entity)",
         std::string(take_failure() ? "has(entity)" : "") == "has(entity)" && !has(bare));
  // Each refused call: the text it records and, read back, nothing changed.
  struct Refused {
    const char* name;
    const char* text;
    std::function<bool()> call;
  };
  const Refused refused[] = {
      {"set_grid_size without a tilemap", "no tilemap attached to entity",
       [&] { set_grid_size(bare, {4, 4}); return !has(bare); }},
      {"get_grid_size without a tilemap", "no tilemap attached to entity",
       [&] { return get_grid_size(bare) == glm::vec2(0, 0); }},
      {"clear without a tilemap", "no tilemap attached to entity", [&] { clear(bare); return !has(bare); }},
      {"has_source of source 0", "source_id != 0", [&] { return !has_source(o.e, 0); }},
      {"has_source without a tilemap", "has(entity)", [&] { return !has_source(bare, 1); }},
      {"define_source of source 0", "source_id != 0",
       [&] {
         const u64 sources = vn::hash::size(o.map().sources);
         define_source(o.e, 0, 1);
         return vn::hash::size(o.map().sources) == sources;
       }},
      {"define_source without a tilemap", "has(entity)", [&] { define_source(bare, 1, 1); return !has(bare); }},
      {"define_visual without a tilemap", "has(entity)",
       [&] {
         runtime::EventData props(vn::default_allocator());
         const bool before = has_visual(bare, id("v"));
         define_visual(bare, 1, id("v"), props);
         return !before && !has(bare);
       }},
      {"undefine_visual without a tilemap", "has(entity)", [&] { undefine_visual(bare, 1, id("v")); return !has(bare); }},
      {"undefine_visual of a visual never defined", "vn::hash::has(map.visuals, visual_id)",
       [&] {
         const u64 visuals = vn::hash::size(o.map().visuals), pending = o.map().changed.count;
         undefine_visual(o.e, 1, id("never defined"));
         return vn::hash::size(o.map().visuals) == visuals && o.map().changed.count == pending;
       }},
      {"get_asset_id without a tilemap", "has(entity)", [&] { return get_asset_id(bare) == 0; }},
      {"tile_destroy_at without a tilemap", "has(entity)",
       [&] { tile_destroy_at(bare, 0, 0, 0); return all(o.e).size() == 3; }},
      {"tile_get_all_at without a tilemap", "has(entity)", [&] { return at(bare, 5, 0).empty(); }},
      {"tile_get_all_at_depth without a tilemap", "has(entity)", [&] { return at_depth(bare, 0).empty(); }},
      {"tile_get_all_with_visual without a tilemap", "has(entity)",
       [&] {
         vn::Array<u32> out(vn::default_allocator());
         tile_get_all_with_visual(bare, id("v"), out);
         return out.count == 0;
       }},
      {"tile_get_all_with_tag without a tilemap", "has(entity)",
       [&] {
         vn::Array<u32> out(vn::default_allocator());
         tile_get_all_with_tag(bare, id("v"), out);
         return out.count == 0;
       }},
      {"a second attach_empty", "only one tilemap can be attached to an entity",
       [&] {
         Tilemap* before = find(o.e);
         return !attach_empty(o.e, {4, 4}) && find(o.e) == before && get_grid_size(o.e) == kDefaultGrid &&
                all(o.e).size() == 3;
       }},
  };
  for (const Refused& row : refused) {
    take_failure();
    const bool unchanged = row.call();
    const char* text = take_failure();
    EXPECT(std::string(row.name) + " is refused with \"" + row.text + "\" and changes nothing",
           unchanged && text && std::string(text) == row.text);
  }

  const Entity fresh = entity::create(o.w);
  EXPECT("attach_empty on an entity without a tilemap answers true and attaches one of its grid",
         attach_empty(fresh, {8, 4}) && has(fresh) && get_grid_size(fresh) == glm::vec2(8, 4) && take_failure() == nullptr);

  // A destroyed entity has no tilemap, no map handle, and takes no tilemap.
  const Entity gone = entity::create(o.w);
  entity::destroy(gone);
  process_pending_destroys();
  take_failure();
  EXPECT("a destroyed entity has no tilemap and no map handle", !has(gone) && map_get_handle(gone) == 0);
  const bool attached = attach_empty(gone, kDefaultGrid);
  const char* attach_text = take_failure();
  EXPECT("attach_empty on a destroyed entity is refused with has(entity)",
         !attached && attach_text && std::string(attach_text) == "has(entity)" && !has(gone));
  clear(gone);
  const char* clear_text = take_failure();
  EXPECT("clear on a destroyed entity is refused", clear_text && std::string(clear_text) == "no tilemap attached to entity");
}

void sizes_case() {
  Stage s;
  visual(s.e, id("src"), id("small"), {16, 16});
  visual(s.e, id("src"), id("big"), {32, 32});
  const u32 t = tile_create(s.e, 0, 0, 0, id("small"));
  tile_set_size(s.e, t, {16, 16});
  EXPECT("the visual's own size keeps FLT_MAX", s.map().tiles[t].size == glm::vec2(kFollowVisual, kFollowVisual));
  EXPECT("get_size follows the visual", tile_get_size_x(s.e, t) == 16.0f);
  undefine_visual(s.e, 0, id("small"));
  visual(s.e, id("src"), id("small"), {24, 20});
  EXPECT("after the visual's size changes the tile follows it",
         tile_get_size_x(s.e, t) == 24.0f && tile_get_size_y(s.e, t) == 20.0f);
  const u32 b = tile_create(s.e, 1, 0, 0, id("big"));
  tile_set_size(s.e, b, {16, 32});
  EXPECT("(16, 32) over a (32, 32) visual stores (16, FLT_MAX)", s.map().tiles[b].size == glm::vec2(16, kFollowVisual));
  tile_reset_size(s.e, b);
  EXPECT("reset_size stores FLT_MAX and marks the tile changed",
         s.map().tiles[b].size.x == kFollowVisual && vn::array::back(s.map().changed) == b);
  const u32 u = tile_create(s.e, 2, 0, 0, id("nowhere"));
  take_failure();
  tile_set_size(s.e, u, {5, 5});
  EXPECT("sizes of a tile with an undefined visual are refused",
         std::string(take_failure()) == "tile has invalid visual!" && s.map().tiles[u].size.x == kFollowVisual);
  const f32 undefined_y = tile_get_size_y(s.e, u);
  const char* read_text = take_failure();
  EXPECT("reading the size of a tile with an undefined visual is refused and gives 0",
         undefined_y == 0.0f && read_text && std::string(read_text) == "tile has invalid visual!");
  // A size given as a number, not a float2, is no size: the tile follows (0, 0).
  runtime::EventData wide(vn::default_allocator());
  const f64 sixteen = 16;
  wide.set(kPropSize, kNumber, &sixteen, 8);
  define_visual(s.e, id("src"), id("wide"), wide);
  const u32 w = tile_create(s.e, 3, 0, 0, id("wide"));
  EXPECT("a visual whose size is a number gives its tiles size (0, 0)",
         tile_get_size_x(s.e, w) == 0.0f && tile_get_size_y(s.e, w) == 0.0f);
}

void destroy_case() {
  Stage s;
  const u32 t = tile_create(s.e, 2, 3, 1, id("v"));
  tile_add_tag(s.e, t, id("wall"));
  tile_set_value_number(s.e, t, id("hp"), 3);
  tile_destroy(s.e, t);
  vn::Array<u32> tagged(vn::default_allocator());
  tile_get_all_with_tag(s.e, id("wall"), tagged);
  EXPECT("a destroyed tile leaves every listing before the commit",
         at(s.e, 2, 3).empty() && all(s.e).empty() && at_depth(s.e, 1).empty() && tagged.count == 0);
  EXPECT("its tags and values are gone at once",
         !vn::hash::has(s.map().tile_tags, t) && !vn::hash::has(s.map().tile_values, t));
  tile_destroy(s.e, t);
  EXPECT("a second destroy queues nothing", s.map().removed.count == 1);
  const u32 again = tile_create(s.e, 2, 3, 1, id("v"));
  EXPECT("creating there makes a new tile, not the doomed one",
         again != 0 && again != t && tile_get_at(s.e, 2, 3, 1) == again);
  commit(s.e);
  EXPECT("the commit takes the created-and-destroyed tile out of the pool, stacks and lists",
         !parray<TileData>::valid(s.map().tiles, t) && at(s.e, 2, 3) == std::vector<u32>{again} &&
             s.map().added.count == 0 && s.map().removed.count == 0 &&
             map_get_tiles_at(s.map(), 2, 3, false)->count == 1 &&
             map_get_tiles_at_depth(s.map(), 1, false)->count == 1);

  // Tags and values.
  const u32 v = tile_create(s.e, 0, 0, 0, id("v"));
  tile_add_tag(s.e, v, id("a"));
  tile_add_tag(s.e, v, id("b"));
  tile_add_tag(s.e, v, id("a"));
  vn::Array<ID32> tags(vn::default_allocator());
  vn::array::push(tags, id("b"));
  tile_copy_tags(s.e, v, tags);
  EXPECT("copy_tags does not repeat a tag the list holds", tags.count == 2 && tags[1] == id("a"));
  tile_clear_tags(s.e, v);
  vn::Array<u32> with_a(vn::default_allocator());
  tile_get_all_with_tag(s.e, id("a"), with_a);
  EXPECT("after clear_tags the tile is in no tag's index", with_a.count == 0 && !tile_has_tag(s.e, v, id("a")));
  tile_set_value_number(s.e, v, id("n"), 256);
  tile_set_value_float2(s.e, v, id("p"), {1, 2});
  EXPECT("a number reads as a bool through its whole integer part", tile_get_value_bool(s.e, v, id("n"), false));
  EXPECT("another kind gives the default", tile_get_value_number(s.e, v, id("p"), 7) == 7 &&
                                               tile_get_value_float2(s.e, v, id("p"), {}) == glm::vec2(1, 2) &&
                                               tile_get_value_type(s.e, v, id("p")) == kFloat2 &&
                                               tile_get_value_type(s.e, v, id("none")) == 0);
  tile_set_value_number(s.e, v, id("half"), 0.5);
  EXPECT("as a bool: a number below 1 is false, another kind or no value gives the default",
         !tile_get_value_bool(s.e, v, id("half"), true) && tile_get_value_bool(s.e, v, id("p"), true) &&
             tile_get_value_bool(s.e, v, id("none"), true) && !tile_get_value_bool(s.e, v, id("none"), false));
  // Each setter on the destroyed tile names itself in one line and stores nothing.
  struct Setter {
    const char* op;
    std::function<void()> set;
  };
  const Setter setters[] = {
      {"tile_set_value_bool", [&] { tile_set_value_bool(s.e, t, id("k"), true); }},
      {"tile_set_value_number", [&] { tile_set_value_number(s.e, t, id("k"), 2); }},
      {"tile_set_value_string", [&] { tile_set_value_string(s.e, t, id("k"), "ab", 2); }},
      {"tile_set_value_float2", [&] { tile_set_value_float2(s.e, t, id("k"), {1, 2}); }},
      {"tile_set_value_float3", [&] { tile_set_value_float3(s.e, t, id("k"), {1, 2, 3}); }},
      {"tile_set_value_float4", [&] { tile_set_value_float4(s.e, t, id("k"), {1, 2, 3, 4}); }},
      {"tile_set_value_u64", [&] { tile_set_value_u64(s.e, t, id("k"), 9); }},
  };
  for (const Setter& c : setters) {
    const i32 lines = test::count_problem_lines(c.op, c.set);
    EXPECT(std::string(c.op) + " on a destroyed tile names itself once and stores nothing",
           lines == 1 && !vn::hash::has(s.map().tile_values, t));
  }
  // Moves and field edits of the destroyed tile: each names itself, queues no change and
  // leaves the live tile where it was.
  const Setter edits[] = {
      {"tile_set_coord_x", [&] { tile_set_coord_x(s.e, t, 6); }},
      {"tile_set_coord_y", [&] { tile_set_coord_y(s.e, t, 6); }},
      {"tile_set_offset_x", [&] { tile_set_offset_x(s.e, t, 1); }},
      {"tile_set_offset_y", [&] { tile_set_offset_y(s.e, t, 1); }},
      {"tile_reset_size", [&] { tile_reset_size(s.e, t); }},
      {"tile_set_flip", [&] { tile_set_flip(s.e, t, true, true); }},
      {"tile_set_flip_x", [&] { tile_set_flip_x(s.e, t, true); }},
      {"tile_set_flip_y", [&] { tile_set_flip_y(s.e, t, true); }},
      {"tile_set_angle", [&] { tile_set_angle(s.e, t, 1); }},
      {"tile_set_color", [&] { tile_set_color(s.e, t, {1, 0, 0, 1}); }},
  };
  for (const Setter& c : edits) {
    const u64 changed = s.map().changed.count;
    const i32 lines = test::count_problem_lines(c.op, c.set);
    EXPECT(std::string(c.op) + " on a destroyed tile names itself once and changes nothing",
           lines == 1 && s.map().changed.count == changed && at(s.e, 2, 3) == std::vector<u32>{again} &&
               at(s.e, 6, 3).empty() && at(s.e, 2, 6).empty());
  }

  // Removing a tag the map never saw, or from a tile without tags, changes nothing else.
  const u32 plain = tile_create(s.e, 4, 4, 0, id("v"));
  tile_add_tag(s.e, v, id("keep"));
  tile_remove_tag(s.e, v, id("never"));
  tile_remove_tag(s.e, plain, id("keep"));
  vn::Array<u32> kept(vn::default_allocator());
  tile_get_all_with_tag(s.e, id("keep"), kept);
  vn::Array<u32> never(vn::default_allocator());
  tile_get_all_with_tag(s.e, id("never"), never);
  EXPECT("removing an unknown tag, or a tag from a tile without tags, keeps the other tile's tag",
         tile_has_tag(s.e, v, id("keep")) && !tile_has_tag(s.e, plain, id("keep")) && kept.count == 1 && kept[0] == v &&
             never.count == 0 && !tile_has_tag(s.e, v, id("never")));
  // Value reads of each kind: a false bool over a true default, missing keys give the defaults,
  // a string read without asking its length.
  tile_set_value_bool(s.e, v, id("on"), true);
  EXPECT("beside a bool set true, a bool never set has no stored kind and reads either default",
         tile_get_value_type(s.e, v, id("on")) == kBool && tile_get_value_bool(s.e, v, id("on"), false) &&
             tile_get_value_type(s.e, v, id("off")) == 0 && tile_get_value_bool(s.e, v, id("off"), true) &&
             !tile_get_value_bool(s.e, v, id("off"), false));
  tile_set_value_bool(s.e, v, id("off"), false);
  tile_set_value_string(s.e, v, id("name"), "abc", 3);
  const bool read_false = tile_get_value_bool(s.e, v, id("off"), true);
  const u8 stored_as = tile_get_value_type(s.e, v, id("off"));
  EXPECT("a bool set false is stored as a bool and reads false over a true default, one set true still reads true",
         stored_as == kBool && !read_false && tile_get_value_bool(s.e, v, id("on"), false));
  EXPECT("a string reads back without its length asked",
         std::string(tile_get_value_string(s.e, v, id("name"), "def", nullptr)) == "abc");
  EXPECT("missing float3, float4 and u64 values give the defaults",
         tile_get_value_float3(s.e, v, id("none"), {1, 2, 3}) == glm::vec3(1, 2, 3) &&
             tile_get_value_float4(s.e, v, id("none"), {1, 2, 3, 4}) == glm::vec4(1, 2, 3, 4) &&
             tile_get_value_u64(s.e, v, id("none"), 77) == 77);
  // Destroying a tilemap hands back every list it made: the world's allocator ends where it
  // stood. The first round grows the world's own tables, the second is measured.
  {
    Stage m;
    vn::Allocator* a = entity_world_data(m.e)->_allocator;
    auto round = [&] {
      visual(m.e, id("a"), id("v"), {8, 8});
      visual(m.e, id("a"), id("w"), {4, 4});
      for (i32 i = 0; i < 6; ++i) {
        const u32 k = tile_create(m.e, i, i % 2, (f32)(i % 3), i % 2 ? id("v") : id("w"));
        tile_add_tag(m.e, k, id("wall"));
        tile_set_value_number(m.e, k, id("hp"), i);
      }
      commit(m.e);
      destroy(m.e);
    };
    round();
    const u64 before = a->total_allocated();
    attach_empty(m.e, kDefaultGrid);
    round();
    EXPECT("a destroyed tilemap leaves its visuals and its cell, depth, visual, tag and value lists in no allocator",
           !has(m.e) && a->total_allocated() == before);
  }
}

// --- geometry ------------------------------------------------------------------------------------

void commit_case() {
  Drawn d;
  const Entity e = d.e;
  define_source(e, id("a"), d.geo.plain);
  define_source(e, id("b"), d.geo.inst);
  visual(e, id("a"), id("va"), {16, 16}, {0, 0, 0.5f, 0.5f});
  visual(e, id("b"), id("vb"), {32, 32});
  const render::Geometry ga = d.geometry(id("a")), gb = d.geometry(id("b"));
  EXPECT("each material has a geometry in the world's render set",
         ga && gb && ga != gb && render_get_entity(d.stage.w, ga) == e);
  const u32 t0 = tile_create(e, 1, 2, 0.5f, id("va")), t1 = tile_create(e, 0, 0, 0, id("va")),
            t2 = tile_create(e, 3, 0, 0, id("va")), tb = tile_create(e, 0, 0, 1, id("vb"));
  commit(e);
  TileVerts& va = *vn::hash::get(d.map().source_to_verts, id("a"), (TileVerts*)nullptr);
  EXPECT("three tiles give 18 vertices in three equal streams",
         render::geometry::get_vert_count(ga) == 18 && va.pos.count == 72 && va.col.count == 72 && va.uvs.count == 72);
  // Tile (1, 2) on the 32 grid, 16 wide: x0 = 40, y0 = 72; V1 is the top-left corner.
  const std::vector<f32> pos = d.gpu(ga, 0);
  EXPECT("the GPU holds the first tile's corner (40, 88, 0.5, 1) and its uv (0, 0)",
         pos.size() == 72 && pos[0] == 40 && pos[1] == 88 && pos[2] == 0.5f && pos[3] == 1 && d.gpu(ga, 2)[1] == 0 &&
             d.gpu(ga, 2)[4 * 1 + 1] == 0.5f);
  const render::Bounds before = render::geometry::get_aabb(ga);

  tile_destroy(e, t2);
  commit(e);
  EXPECT("removing the last slot drops 6 vertices and moves nothing",
         render::geometry::get_vert_count(ga) == 12 && va.tiles.count == 2 && va.tiles[0] == t0 && va.tiles[1] == t1 &&
             d.map().changed.count == 0);
  const TileLoc l1 = vn::hash::get(d.map().tile_locs, t1, TileLoc{});
  tile_destroy(e, t0);
  commit(e);
  const TileLoc moved = vn::hash::get(d.map().tile_locs, t1, TileLoc{});
  EXPECT("a middle removal moves the last tile into the hole with its location",
         l1.tile_idx == 1 && moved.valid && moved.tile_idx == 0 && moved.pos.x == 0 && va.tiles.count == 1 &&
             va.tiles[0] == t1 && render::geometry::get_vert_count(ga) == 6);
  EXPECT("the moved tile was rewritten and sent", d.gpu(ga, 0)[0] == 8 && d.gpu(ga, 0)[1] == 24);

  // One added tile resends its own source only: b's buffer keeps what was put there.
  const u32 vbb = render::geometry::get_vertex_buffer(gb, 0);
  const std::vector<f32> marker(24, -7.0f);
  d.device().vertex_buffer_replace(vbb, (const char*)marker.data(), 96);
  // Of a visual of its own on a: it stays there when va moves to b below.
  visual(e, id("a"), id("va2"), {16, 16}, {0, 0, 0.5f, 0.5f});
  tile_create(e, 4, 4, 0, id("va2"));
  commit(e);
  EXPECT("one added tile resends only its source",
         d.gpu(gb, 0) == marker && d.gpu(ga, 0).size() == 48 && render::geometry::get_vert_count(ga) == 12);

  // A commit of changes sends ranges: a buffer made longer stays that long, only t1's range is written.
  const u32 vba = render::geometry::get_vertex_buffer(ga, 0);
  std::vector<f32> longer(64, -1.0f);
  d.device().vertex_buffer_replace(vba, (const char*)longer.data(), (i32)(longer.size() * 4));
  tile_set_offset(e, t1, {1, 0});
  commit(e);
  const std::vector<f32> ranged = d.gpu(ga, 0);
  EXPECT("a commit of changes only uploads ranges",
         ranged.size() == 64 && ranged[0] == 9 && ranged[24] == -1.0f && ranged[63] == -1.0f);
  tile_set_offset(e, t1, {1, 0});
  set_grid_size(e, {64, 64});
  // t1 at (0, 0), 16 wide, offset 1: x0 = 1 + 32 - 8.
  EXPECT("set_grid_size rewrites and sends every tile at once",
         d.gpu(ga, 0).size() == 48 && d.gpu(ga, 0)[0] == 25 && d.map().changed.count == 1);
  commit(e);

  // A vertex count of 0 keeps the old bounds.
  tile_destroy(e, tb);
  commit(e);
  const render::Bounds b_bounds = render::geometry::get_aabb(gb);
  EXPECT("b is empty and keeps its bounds", render::geometry::get_vert_count(gb) == 0 && b_bounds.radius[0] == 16 &&
                                                b_bounds.radius[1] == 16 && b_bounds.radius[2] == 0 &&
                                                before.radius[0] > 0);

  // A visual moved to another source takes its tile to that geometry.
  undefine_visual(e, 0, id("va"));
  visual(e, id("b"), id("va"), {16, 16});
  tile_set_visual(e, t1, id("va"));
  commit(e);
  TileVerts& vbv = *vn::hash::get(d.map().source_to_verts, id("b"), (TileVerts*)nullptr);
  EXPECT("a tile whose source changes moves its slot to the new geometry",
         vn::hash::get(d.map().tile_locs, t1, TileLoc{}).owner == &vbv && vbv.tiles.count == 1 && vbv.tiles[0] == t1 &&
             render::geometry::get_vert_count(gb) == 6 && render::geometry::get_vert_count(ga) == 6);
  // Each map geometry draws its own streams: two of one count never share an instancing key,
  // which would draw one's vertices for both.
  EXPECT("two tile geometries of the same count are never batched together",
         render::geometry::has_flag(ga, render::kGeometryNoBatching) && render::geometry::has_flag(gb, render::kGeometryNoBatching) &&
             render::geometry::instancing_key(ga) != render::geometry::instancing_key(gb));

  // A grid change before the commit of a tile's new source rewrites that tile where it still
  // lies: the new source's own tile keeps its quad.
  const std::vector<f32> a_quad = d.gpu(ga, 0);
  visual(e, id("a"), id("vc"), {16, 16});
  tile_set_visual(e, t1, id("vc"));
  set_grid_size(e, {64, 64});
  EXPECT("a grid change while a tile's source changes leaves the new source's tiles as they were",
         a_quad.size() == 24 && d.gpu(ga, 0) == a_quad);
  commit(e);
  const std::vector<f32> a_after = d.gpu(ga, 0);
  EXPECT("and the commit moves the tile after them",
         a_after.size() == 48 && std::equal(a_quad.begin(), a_quad.end(), a_after.begin()) && a_after[24] == 25);

  // Undefining the last source of a geometry releases it.
  undefine_source(e, id("a"));
  EXPECT("undefining the last source releases its geometry and its tiles' places in it",
         !render::geometry::valid(ga) && !vn::hash::has(d.map().geometry_to_verts, ga) &&
             !vn::hash::has(d.map().tile_locs, t1));
  // A tile of the gone source changed and committed writes nowhere.
  tile_set_offset(e, t1, {2, 0});
  commit(e);
  EXPECT("a tile of an undefined source is committed without a place", !vn::hash::has(d.map().tile_locs, t1));
  const u32 buffers = d.device().live_vertex_buffers();
  const bool mapped = render_get_entity(d.stage.w, gb) == e;
  destroy(e);
  EXPECT("destroying the tilemap destroys its geometries and buffers",
         !render::geometry::valid(gb) && d.device().live_vertex_buffers() == buffers - 3 && !has(e));
  EXPECT("... and the world no longer maps them to the entity", mapped && render_get_entity(d.stage.w, gb) == 0);
}

// The uvs each flip writes into the streams: the flipped axis's pair swaps, the other stays.
void flips_case() {
  Drawn d;
  const Entity e = d.e;
  define_source(e, id("a"), d.geo.plain);
  visual(e, id("a"), id("va"), {16, 16}, {0.25f, 0.125f, 0.75f, 1});
  struct Row {
    const char* name;
    bool x, y;
    glm::vec4 uv;  // the first vertex's (u, v) and the last's
  };
  const Row rows[] = {{"none", false, false, {0.25f, 0.125f, 0.75f, 1}},
                      {"x", true, false, {0.75f, 0.125f, 0.25f, 1}},
                      {"y", false, true, {0.25f, 1, 0.75f, 0.125f}},
                      {"both", true, true, {0.75f, 1, 0.25f, 0.125f}}};
  for (i32 i = 0; i < 4; ++i) tile_set_flip(e, tile_create(e, i, 0, 0, id("va")), rows[i].x, rows[i].y);
  commit(e);
  const std::vector<f32> uvs = d.gpu(d.geometry(id("a")), 2);
  EXPECT("four tiles, six uvs each", uvs.size() == 4 * 24);
  for (i32 i = 0; i < 4 && uvs.size() == 4 * 24; ++i) {
    const f32* t = uvs.data() + 24 * i;
    const glm::vec4 got(t[0], t[1], t[20], t[21]);
    EXPECT(std::string("flip ") + rows[i].name + ": the corners' uvs", got == rows[i].uv);
  }
  // A tile following a 24 x 8 visual draws 24 across and 8 down.
  visual(e, id("a"), id("wide"), {24, 8});
  tile_create(e, 6, 2, 0, id("wide"));
  commit(e);
  const std::vector<f32> pos = d.gpu(d.geometry(id("a")), 0);
  glm::vec2 lo(1e9f), hi(-1e9f);
  for (u64 v = 4 * 6; pos.size() == 5 * 24 && v < 5 * 6; ++v) lo = glm::min(lo, glm::vec2(pos[v * 4], pos[v * 4 + 1])), hi = glm::max(hi, glm::vec2(pos[v * 4], pos[v * 4 + 1]));
  EXPECT("a tile following a 24 x 8 visual spans 24 by 8", pos.size() == 5 * 24 && hi - lo == glm::vec2(24, 8));
}

// A tile leaving its geometry during a commit (its source changed, or its visual undefined):
// the last tile takes its slot, and the streams sent hold that tile, not what the one before left.
void leave_case() {
  struct Leave {
    const char* name;
    void (*leave)(Entity e, u32 tile);
  };
  const Leave leaves[] = {
      {"its visual moved to another source", [](Entity e, u32 t) { tile_set_visual(e, t, id("vb")); }},
      {"its visual undefined, then changed",
       [](Entity e, u32 t) {
         undefine_visual(e, id("a"), id("vx"));
         tile_set_color(e, t, {1, 1, 0, 1});
       }},
      {"its visual undefined, the tile left as it was", [](Entity e, u32) { undefine_visual(e, id("a"), id("vx")); }},
  };
  for (const Leave& l : leaves) {
    Drawn d;
    const Entity e = d.e;
    const u32 before = d.device().live_vertex_buffers();
    define_source(e, id("a"), d.geo.plain);
    define_source(e, id("b"), d.geo.inst);
    EXPECT(std::string(l.name) + ": two sources make three vertex buffers each",
           d.device().live_vertex_buffers() == before + 6);
    visual(e, id("a"), id("vx"), {16, 16}, {0, 0, 0.5f, 0.5f});
    visual(e, id("a"), id("va"), {16, 16}, {0.25f, 0.125f, 0.75f, 1});
    visual(e, id("b"), id("vb"), {16, 16});
    const u32 t0 = tile_create(e, 0, 0, 0, id("vx")), t1 = tile_create(e, 2, 0, 0.5f, id("va"));
    tile_set_color(e, t0, {1, 0, 0, 1});
    tile_set_color(e, t1, {0, 0.5f, 1, 0.25f});
    commit(e);
    const render::Geometry ga = d.geometry(id("a"));
    l.leave(e, t0);
    commit(e);
    // t1 at (2, 0) on the 32 grid, 16 wide: x0 = 72, y0 = 8; its first corner is (72, 24).
    const std::vector<f32> pos = d.gpu(ga, 0), col = d.gpu(ga, 1), uvs = d.gpu(ga, 2);
    const TileLoc loc = vn::hash::get(d.map().tile_locs, t1, TileLoc{});
    EXPECT(std::string(l.name) + ": the last tile takes the first slot, its quad, colour and uvs sent",
           render::geometry::get_vert_count(ga) == 6 && loc.valid && loc.tile_idx == 0 && pos.size() == 24 &&
               pos[0] == 72 && pos[1] == 24 && pos[2] == 0.5f && col.size() == 24 && col[0] == 0 && col[1] == 0.5f &&
               col[23] == 0.25f && uvs.size() == 24 && uvs[0] == 0.25f && uvs[1] == 0.125f);
    destroy(e);
    EXPECT(std::string(l.name) + ": the tilemap's end destroys every buffer it made",
           d.device().live_vertex_buffers() == before);
  }
  // A visual without a uv draws every corner at uv (0, 0).
  Drawn d;
  define_source(d.e, id("a"), d.geo.plain);
  runtime::EventData bare(vn::default_allocator());
  const glm::vec2 size(16, 16);
  bare.set(kPropSize, kFloat2, &size, 8);
  define_visual(d.e, id("a"), id("bare"), bare);
  tile_create(d.e, 0, 0, 0, id("bare"));
  commit(d.e);
  const std::vector<f32> uvs = d.gpu(d.geometry(id("a")), 2);
  EXPECT("a visual without a uv draws each corner at uv (0, 0)",
         uvs.size() == 24 && std::all_of(uvs.begin(), uvs.end(), [](f32 v) { return v == 0; }));
}

void shared_and_null_case() {
  {
    Drawn d;
    define_source(d.e, id("a"), d.geo.plain);
    define_source(d.e, id("a2"), d.geo.plain);
    EXPECT("two sources of one material share one geometry and vertex record",
           d.geometry(id("a")) == d.geometry(id("a2")) && vn::hash::size(d.map().geometry_to_verts) == 1);
    define_source(d.e, id("b"), d.geo.inst);
    EXPECT("a source of another material gets a geometry and vertex record of its own",
           d.geometry(id("b")) && d.geometry(id("b")) != d.geometry(id("a")) &&
               render::geometry::get_material(d.geometry(id("b"))) == d.geo.inst &&
               vn::hash::size(d.map().geometry_to_verts) == 2);
    define_source(d.e, id("a"), d.geo.plain);
    EXPECT("a source id defined twice is refused",
           std::string(take_failure()) == "!vn::hash::has(map.sources, source.id)");
    define_source(d.e, id("z"), 0);
    EXPECT("material 0 is refused", std::string(take_failure()) == "material != 0");
    undefine_source(d.e, id("a"));
    EXPECT("undefining one of two sharing sources keeps the geometry", render::geometry::valid(d.geometry(id("a2"))));
    // Source ids are any number but 0: id 1 is defined and undefined, 0 refused both ways.
    take_failure();
    define_source(d.e, 1, d.geo.plain);
    const bool one_defined = has_source(d.e, 1);
    undefine_source(d.e, 1);
    const bool one_gone = !has_source(d.e, 1) && take_failure() == nullptr;
    undefine_source(d.e, 0);
    const char* zero = take_failure();
    EXPECT("source 1 is defined and undefined; undefining source 0 is refused",
           one_defined && one_gone && zero && std::string(zero) == "source_id != 0");
    // Every removal of one commit is applied, the whole source emptied included.
    visual(d.e, id("a2"), id("v"), {8, 8});
    std::vector<u32> made;
    for (i32 i = 0; i < 4; ++i) made.push_back(tile_create(d.e, i, 0, 0, id("v")));
    commit(d.e);
    for (u32 t : made) tile_destroy(d.e, t);
    commit(d.e);
    bool gone = true;
    for (u32 t : made)
      gone = gone && !parray<TileData>::valid(d.map().tiles, t) && !vn::hash::has(d.map().tile_locs, t);
    EXPECT("removing every tile of a source in one commit takes them all out",
           gone && render::geometry::get_vert_count(d.geometry(id("a2"))) == 0 &&
               parray<TileData>::size(d.map().tiles) == 0);
  }
  // The null device hands out no buffers: vertices stay on the CPU, counts and bounds follow.
  render::test::NullRenderer null;
  render::test::load_basis_fixture();
  render::Material m = 0;
  render::create_material_from_basis(
      m, *null.r, render::define_basis_from(id("test: basis/tiles_null"), render::test::basis_desc()));
  Stage s;
  if (!m) {
    VORN_SKIP(kSuite, "null device", "the fixture basis did not define on the null renderer");
    return;
  }
  define_source(s.e, id("a"), m);
  visual(s.e, id("a"), id("v"), {8, 8});
  tile_create(s.e, 0, 0, 0, id("v"));
  commit(s.e);
  const render::Geometry g = source_geometry(s.map(), id("a"));
  EXPECT("on the null device the vertices stay on the CPU and the count and bounds are kept",
         g && render::geometry::get_vertex_buffer(g, 0) == 0 && render::geometry::get_vert_count(g) == 6 &&
             render::geometry::get_aabb(g).radius[0] == 4);
  destroy(s.e);
  EXPECT("destroying it there releases the geometry", !render::geometry::valid(g));
  // An entity destroyed through its world takes its tilemap and the map's geometry with it.
  const Entity other = entity::create(s.w);
  attach_empty(other, kDefaultGrid);
  define_source(other, id("a"), m);
  visual(other, id("a"), id("v"), {8, 8});
  tile_create(other, 0, 0, 0, id("v"));
  commit(other);
  const render::Geometry og = source_geometry(*find(other), id("a"));
  entity::destroy(other);
  process_pending_destroys();
  EXPECT("destroying the entity releases its map's geometry and its map",
         og && !render::geometry::valid(og) && !has(*entity_world_data(s.e), other));
  render::material::destroy(m);
}

// --- assets --------------------------------------------------------------------------------------

struct AssetStage {
  assets::testing::ScopedRegistry registry;
  bool ok = assets::testing::define_once(
                kTilesRowBlock,
                assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/asset/tiles.block.vn"))) &&
            assets::testing::define_once(kVisualRowBlock, assets::testing::read_text(assets::testing::source_path(
                                                              "modules/vorn/assets/asset/tiles_visual.block.vn")));
  blocks::BlockStruct tiles_rows = ok ? blocks::create(id(kTilesRowBlock)) : blocks::BlockStruct(0);
  blocks::BlockStruct visual_rows = ok ? blocks::create(id(kVisualRowBlock)) : blocks::BlockStruct(0);
  bool registered = register_blocks();
  std::unique_ptr<Stage> stage;

  bool register_blocks() {
    if (!ok) return false;
    assets::register_asset_block(kTilesAsset, tiles_rows, false);
    assets::register_asset_block(kVisualAsset, visual_rows, false);
    return true;
  }
  explicit AssetStage(const char* tags = "") { stage = std::make_unique<Stage>(tags); }
  ~AssetStage() {
    stage.reset();
    for (blocks::BlockStruct b : {tiles_rows, visual_rows})
      if (blocks::valid_block(b)) blocks::destroy(b);
  }
  blocks::BlockInstance write(bool tiles, const char* asset, const std::string& text) {
    blocks::BlockStruct b = tiles ? tiles_rows : visual_rows;
    if (blocks::BlockInstance old = blocks::get_instance(b, id(asset))) blocks::remove(b, old);
    blocks::BlockInstance x = blocks::add(b, id(asset));
    blocks::parse_fields_vn_text(b, x, text.c_str(), text.size());
    vn::Array<ID32> ids(vn::default_allocator());
    vn::array::push(ids, id(asset));
    assets::run_loaders(tiles ? kTilesAsset : kVisualAsset, ids, vn::Array<ID32>(vn::default_allocator()), 0);
    return x;
  }
};

const char kVisualRow[] =
    "sources = [ { id = \"s\" } { id = \"p\" pixelated = true } ] visuals = [ { id = \"grass\" local_source = \"s\" size = [32, 32] } "
    "{ id = \"small\" local_source = \"s\" size = [16, 16] uv = [0.25, 0.5, 0.75, 1] } ]";
const char kTilesRow[] =
    "grid = [16, 16] visuals = [ { local_id = \"ground\" asset = \"test: tiles/ground.tiles_visual\" } ] tiles = [ "
    "{ coord = [2.7, -1.5] depth = 1 visual = { local_id = \"ground\" visual_id = \"grass\" } tags = [\"wall\"] } "
    "{ coord = [0, 0] size = [32, 32] visual = { local_id = \"ground\" visual_id = \"small\" } color = [1, 0.5, 0.25, 0.75] "
    "angle = 0.5 offset = [3, -2] flip_v = true } "
    "{ coord = [1, 0] visual = { local_id = \"nothing\" visual_id = \"grass\" } } ]";

void assets_case() {
  AssetStage a;
  if (!a.ok) {
    VORN_SKIP(kSuite, "assets", "the row types of modules/vorn/assets/asset are not readable here");
    return;
  }
  a.write(false, "test: tiles/ground.tiles_visual", kVisualRow);
  a.write(true, "test: tiles/level.tiles", kTilesRow);
  const Entity e = a.stage->e;
  i32 missing =
      test::count_problem_lines("failed to find visual for tile", [&] { set_asset(e, id("test: tiles/level.tiles")); });
  Tilemap& m = a.stage->map();
  EXPECT("the asset's grid and id are recorded",
         m.grid_size == glm::vec2(16, 16) && m.asset == id("test: tiles/level.tiles"));
  const u32 t = tile_get_at(e, 2, -1, 1);
  EXPECT("coord (2.7, -1.5) loads at (2, -1)", t != 0 && tile_has_tag(e, t, id("wall")));
  EXPECT("a visual is named \"<local id> > <visual id>\", one for each of the asset's two",
         vn::hash::size(m.visuals) == 2 && has_visual(e, id("ground > grass")) && has_visual(e, id("ground > small")) &&
                                                               tile_get_visual(e, t) == id("ground > grass"));
  {
    // A visual's uv from its row, all four floats.
    const TileVisual* small = vn::hash::get(m.visuals, (u64)id("ground > small"), (TileVisual*)nullptr);
    const runtime::EventValue* uv = small ? small->props.get(kPropUv) : nullptr;
    glm::vec4 got(0);
    if (uv && uv->size == sizeof got && uv->data) memcpy(&got, uv->data, sizeof got);
    EXPECT("a visual takes the uv of its row", uv && uv->kind == kFloat4 && got == glm::vec4(0.25f, 0.5f, 0.75f, 1));
  }
  const u32 big = tile_get_at(e, 0, 0, 0);
  EXPECT("a size equal to the visual's follows it; another is stored",
         m.tiles[t].size.x == kFollowVisual && m.tiles[big].size == glm::vec2(32, 32));
  EXPECT("a tile's colour, angle, offset and flips come from its row",
         tile_get_color(e, big) == glm::vec4(1, 0.5f, 0.25f, 0.75f) && tile_get_angle(e, big) == 0.5f &&
             tile_get_offset_x(e, big) == 3.0f && tile_get_offset_y(e, big) == -2.0f && !tile_get_flip_x(e, big) &&
             tile_get_flip_y(e, big) && tile_get_color(e, t) == glm::vec4(1) && !tile_get_flip_y(e, t));
  EXPECT("a tile naming no visual asset is skipped with one line", missing == 1 && all(e).size() == 2);
  // With a renderer of the sprite basis (a started project), a source naming no material draws
  // on one of its own: the logo image, pixelated only when its row says so.
  if (render::current() && render::material::alt_of(core::id32("vorn: material_basis/sprite"), 0)) {
    const auto pixelated = [&](render::Material mat) {
      render::MaterialInput* px = mat ? render::material::find_input(mat, core::id32("sprite.pixelated")) : nullptr;
      u32 flag = 7;
      if (px && px->values && px->element_size == sizeof flag) memcpy(&flag, px->values, sizeof flag);
      return flag;
    };
    const render::Geometry sg = source_geometry(m, id("s"));
    const render::Material sm = sg ? render::geometry::get_material(sg) : 0;
    const render::Geometry pg = source_geometry(m, id("p"));
    const render::Material pm = pg ? render::geometry::get_material(pg) : 0;
    EXPECT("a source without a material draws on an own sprite material with the logo, not pixelated",
           sm && render::material::valid(sm) && vn::array::index_of(m.owned_materials, sm) >= 0 && pixelated(sm) == 0 &&
               render::material::get_input_image(sm, core::id32("sprite.image")) ==
                   assets::get::image(id("vorn: image/logo.sprite")));
    EXPECT("a source with pixelated = true draws on an own material of its own, pixelated",
           pm && pm != sm && vn::array::index_of(m.owned_materials, pm) >= 0 && pixelated(pm) == 1);
    // The source's geometry gives the sprite material its vertices' bounds as the rect (left,
    // bottom, right, top).
    {
      glm::vec4 rect(-1);
      const u8* v = sg ? render::instances::input_value(sg, render::instances::at(sg, 0), core::id32("sprite.rect")) : nullptr;
      if (v) memcpy(&rect, v, sizeof rect);
      const render::Bounds box = sg ? render::geometry::get_aabb(sg) : render::Bounds{};
      const glm::vec4 want(box.center[0] - box.radius[0], box.center[1] - box.radius[1], box.center[0] + box.radius[0],
                           box.center[1] + box.radius[1]);
      EXPECT("a source's geometry takes its vertices' bounds as the sprite rect, each edge in its place",
             v && want.x != want.y && want.z != want.w && want.x != want.z &&
                 glm::all(glm::lessThan(glm::abs(rect - want), glm::vec4(1e-4f))));
    }
    // Another asset in its place releases the map's geometries.
    set_asset(e, id("test: tiles/not loaded"));
    EXPECT("set_asset releases the geometry of the map it replaces", sg && !render::geometry::valid(sg));
    set_asset(e, id("test: tiles/level.tiles"));
  } else {
    VORN_SKIP(kSuite, "assets/source materials", "no renderer with the sprite basis (needs a started project)");
  }

  set_asset(e, id("test: tiles/not loaded"));
  EXPECT("an unloaded asset gives an empty 32 x 32 map", has(e) && find(e)->grid_size == kDefaultGrid &&
                                                             find(e)->asset == 0 && all(e).empty() &&
                                                             vn::hash::size(find(e)->visuals) == 0);

  // Over the cap: refused whole with one line.
  std::string many = "sources = [";
  for (u64 i = 0; i <= kMaxAssetSources; ++i) many += " { id = \"s" + std::to_string(i) + "\" }";
  many += " ]";
  a.write(false, "test: tiles/many.tiles_visual", many);
  a.write(true, "test: tiles/over.tiles",
          "visuals = [ { local_id = \"m\" asset = \"test: tiles/many.tiles_visual\" } ] tiles = [ { coord = [1, 1] "
          "visual = { local_id = \"m\" } } ]");
  const i32 refused = test::count_problem_lines("refused", [&] { set_asset(e, id("test: tiles/over.tiles")); });
  EXPECT("an asset over a cap gives the empty 32 x 32 map and one line",
         refused == 1 && find(e)->grid_size == kDefaultGrid && all(e).empty() && vn::hash::size(find(e)->sources) == 0);
  // The visuals over all visual assets, past their cap on their own (two assets, one each side
  // of half the cap): refused alike.
  {
    std::string half = "visuals = [";
    for (u64 i = 0; i < kMaxAssetVisuals / 2; ++i) half += " {}";
    a.write(false, "test: tiles/half.tiles_visual", half + " ]");
    a.write(false, "test: tiles/half_and_one.tiles_visual", half + " {} ]");
    a.write(true, "test: tiles/over_visuals.tiles",
            "visuals = [ { local_id = \"a\" asset = \"test: tiles/half.tiles_visual\" } "
            "{ local_id = \"b\" asset = \"test: tiles/half_and_one.tiles_visual\" } ]");
    const i32 over = test::count_problem_lines("refused", [&] { set_asset(e, id("test: tiles/over_visuals.tiles")); });
    EXPECT("an asset whose visual assets hold one visual past the cap together is refused with one line",
           over == 1 && find(e)->grid_size == kDefaultGrid && vn::hash::size(find(e)->visuals) == 0);
  }
  // At the cap exactly: taken.
  std::string capped = "sources = [";
  for (u64 i = 0; i < kMaxAssetSources; ++i) capped += " { id = \"s" + std::to_string(i) + "\" }";
  capped += " ]";
  a.write(false, "test: tiles/capped.tiles_visual", capped);
  a.write(true, "test: tiles/capped.tiles",
          "grid = [8, 8] visuals = [ { local_id = \"m\" asset = \"test: tiles/capped.tiles_visual\" } ]");
  const i32 at_cap = test::count_problem_lines("refused", [&] { set_asset(e, id("test: tiles/capped.tiles")); });
  take_failure();
  EXPECT("an asset with as many sources as the cap is taken",
         at_cap == 0 && find(e)->asset == id("test: tiles/capped.tiles") && find(e)->grid_size == glm::vec2(8, 8));

  // A visual asset that is not there: one line, the map loads without its visuals.
  a.write(true, "test: tiles/absent.tiles",
          "grid = [8, 8] visuals = [ { local_id = \"gone\" asset = \"test: tiles/absent.tiles_visual\" } ]");
  const i32 absent =
      test::count_problem_lines("which has a missing visual", [&] { set_asset(e, id("test: tiles/absent.tiles")); });
  EXPECT("a missing visual asset is named in one line and the map loads at its grid without visuals",
         absent == 1 && find(e)->grid_size == glm::vec2(8, 8) && find(e)->asset == id("test: tiles/absent.tiles") &&
             vn::hash::size(find(e)->visuals) == 0 && vn::hash::size(find(e)->sources) == 0);

  // A second attach keeps the map it has.
  const i32 second = test::count_problem_lines("only one tilemap can be attached",
                                               [&] { attach_asset(e, id("test: tiles/level.tiles")); });
  EXPECT("attaching a tiles asset to an entity that has a map is refused with one line, the map kept",
         second == 1 && find(e)->asset == id("test: tiles/absent.tiles") && find(e)->grid_size == glm::vec2(8, 8));

  // A non-finite number (or a coordinate past the cell range) refuses that tile only, each
  // field on its own.
  struct Bad {
    const char* field;
    bool number;  // an f64 field, else a float2 one
    f64 value;
    glm::vec2 pair;
  };
  const Bad bad[] = {
      {"depth", true, NAN, {}},
      {"angle", true, INFINITY, {}},
      {"offset", false, 0, {NAN, 0}},
      {"size", false, 0, {0, INFINITY}},
      {"coord", false, 0, {0, 3e9f}},
      {"coord", false, 0, {-3e9f, 0}},
  };
  for (const Bad& b : bad) {
    const blocks::BlockInstance row = a.write(true, "test: tiles/nan.tiles", kTilesRow);
    const i32 tiles_field = blocks::get_field_index(a.tiles_rows, id("tiles"));
    const blocks::BlockStruct first = blocks::field_get<blocks::BlockStruct>(a.tiles_rows, row, tiles_field, 0);
    const i32 field = blocks::get_field_index(first, id(b.field));
    if (b.number)
      blocks::field_set<f64>(first, blocks::get_instance_at(first, 0), field, -1, b.value);
    else
      blocks::field_set<glm::vec2>(first, blocks::get_instance_at(first, 0), field, -1, b.pair);
    set_asset(e, id("test: tiles/level.tiles"));
    const i32 nan_lines = test::count_problem_lines("not finite", [&] { set_asset(e, id("test: tiles/nan.tiles")); });
    EXPECT(std::string("a tile with a bad ") + b.field + " is refused with one line, the rest loads",
           field >= 0 && nan_lines == 1 && all(e).size() == 1 && tile_get_at(e, 0, 0, 0) != 0);
  }

  // A non-finite grid: one line and the 32 x 32 grid, the tiles load.
  const blocks::BlockInstance nan_grid = a.write(true, "test: tiles/nan_grid.tiles", kTilesRow);
  blocks::field_set<glm::vec2>(a.tiles_rows, nan_grid, blocks::get_field_index(a.tiles_rows, id("grid")), -1,
                               glm::vec2(NAN, 16));
  const i32 grid_lines =
      test::count_problem_lines("grid that is not finite", [&] { set_asset(e, id("test: tiles/nan_grid.tiles")); });
  EXPECT("a tiles asset with a NaN grid says so in one line and loads at 32 x 32 with its tiles",
         grid_lines == 1 && find(e)->grid_size == kDefaultGrid && all(e).size() == 2);

  const i32 listeners = blocks::listener_count(a.tiles_rows);
  a.stage.reset();
  EXPECT("the world's asset listener goes with the world",
         listeners >= 1 && blocks::listener_count(a.tiles_rows) == listeners - 1);
}

void rebuild_case() {
  for (const char* tags : {"edit", ""}) {
    AssetStage a(tags);
    if (!a.ok) {
      VORN_SKIP(kSuite, "rebuild", "the row types of modules/vorn/assets/asset are not readable here");
      return;
    }
    a.write(false, "test: tiles/ground.tiles_visual", kVisualRow);
    const blocks::BlockInstance row = a.write(true, "test: tiles/level.tiles", kTilesRow);
    const Entity e = a.stage->e, e2 = entity::create(a.stage->w);
    attach_empty(e2, kDefaultGrid);
    set_asset(e, id("test: tiles/level.tiles"));
    set_asset(e2, id("test: tiles/level.tiles"));
    const u32 before = map_get_handle(e), before2 = map_get_handle(e2);
    const i32 grid = blocks::get_field_index(a.tiles_rows, id("grid"));
    for (i32 i = 0; i < 10; ++i)
      blocks::field_set<glm::vec2>(a.tiles_rows, row, grid, -1, glm::vec2(8.0f + (f32)i, 8.0f));
    test_support::deliver_queued();
    EXPECT(tags[0] ? "nothing is rebuilt before the end of the frame" : "a plain world queues nothing",
           map_get_handle(e) == before && find(e)->reload_pending == (tags[0] ? 1 : 0));
    frame::process_tick_queue(vn::default_allocator(), frame::Queue::end);
    const u32 after = map_get_handle(e), after2 = map_get_handle(e2);
    // Handles are not reused here: each new record takes the next index.
    auto index = [](u32 h) { return h & parray<Tilemap*>::kIndexMask; };
    if (tags[0])
      EXPECT("ten asset edits in an edit world rebuild each tilemap once at frame end",
             index(after) - index(before) == 2 && index(after2) - index(before2) == 2 &&
                 find(e)->grid_size == glm::vec2(17, 8) && find(e)->reload_pending == 0 && all(e).size() == 2);
    else
      EXPECT("no rebuild happens in a plain world", after == before && after2 == before2);
    if (!tags[0]) continue;
    // An edit marks only the maps of the edited asset; a map given its asset again before the
    // frame end is fresh and is not built once more.
    a.write(true, "test: tiles/other.tiles",
            "visuals = [ { local_id = \"ground\" asset = \"test: tiles/ground.tiles_visual\" } ] tiles = [ "
            "{ coord = [9, 9] visual = { local_id = \"ground\" visual_id = \"grass\" } } ]");
    test_support::deliver_queued();
    frame::process_tick_queue(vn::default_allocator(), frame::Queue::end);
    set_asset(e2, id("test: tiles/other.tiles"));
    const u32 other_before = map_get_handle(e2);
    blocks::field_set<glm::vec2>(a.tiles_rows, row, grid, -1, glm::vec2(4, 4));
    test_support::deliver_queued();
    const bool other_unmarked = find(e2)->reload_pending == 0;
    set_asset(e, id("test: tiles/level.tiles"));
    const u32 fresh = map_get_handle(e);
    frame::process_tick_queue(vn::default_allocator(), frame::Queue::end);
    EXPECT("an edit leaves other assets' maps alone, and a map loaded again since is not rebuilt",
           other_unmarked && map_get_handle(e2) == other_before && map_get_handle(e) == fresh &&
               find(e)->grid_size == glm::vec2(4, 4));
  }
}

void hooks_case() {
  AssetStage a;
  if (!a.ok) {
    VORN_SKIP(kSuite, "hooks", "the row types of modules/vorn/assets/asset are not readable here");
    return;
  }
  a.write(false, "test: tiles/ground.tiles_visual", kVisualRow);
  a.write(true, "test: tiles/level.tiles", kTilesRow);
  a.write(true, "test: tiles/other.tiles",
          "visuals = [ { local_id = \"ground\" asset = \"test: tiles/ground.tiles_visual\" } ] tiles = [ "
          "{ coord = [9, 9] visual = { local_id = \"ground\" visual_id = \"grass\" } } ]");
  const World w = a.stage->w;
  const Entity e = entity::create(w), plain = entity::create(w);
  blocks::BlockStruct data = 0;
  blocks::BlockInstance row = 0;
  modifier_create(kModifier, e, [&](const ModifierInitInfo& info) {
    data = info.data;
    row = info.instance;
    const char text[] = "tiles = \"test: tiles/level.tiles\"";
    blocks::parse_fields_vn_text(info.data, info.instance, text, sizeof text - 1);
  });
  // Built by the pre hook itself, before the row's change events are delivered.
  const bool at_pre = has(e) && find(e)->asset == id("test: tiles/level.tiles") && all(e).size() == 2;
  modifier_create(kModifier, plain);
  test_support::settle_world(w);
  EXPECT("the pre hook builds the map from the modifier's asset",
         at_pre && has(e) && all(e).size() == 2 && find(e)->asset == id("test: tiles/level.tiles"));
  EXPECT("a modifier without an asset gives an empty 32 x 32 map",
         has(plain) && all(plain).empty() && find(plain)->grid_size == kDefaultGrid);
  const char other[] = "tiles = \"test: tiles/other.tiles\"";
  blocks::parse_fields_vn_text(data, row, other, sizeof other - 1);
  test_support::deliver_queued();
  test_support::settle_world(w);
  EXPECT("a change of the tiles field rebuilds the map from the new asset",
         find(e)->asset == id("test: tiles/other.tiles") && all(e).size() == 1 && tile_get_at(e, 9, 9, 0) != 0);
  std::string log;
  {
    test::LogCapture capture;
    modifier_destroy(kModifier, e);
    test_support::settle_world(w);
    test_support::deliver_queued();
    test_support::settle_world(w);
    log = capture.text();
  }
  EXPECT("detaching the modifier destroys the map", !has(e));
  EXPECT("and logs the line", log.find("- detached a tiles from") != std::string::npos);
  // The two row types reach the asset build: a tiles file and a visual file compile to rows.
  EXPECT("the tiles and tiles visual row compilers are registered",
         assets::has_compiler("tiles_row") && assets::has_compiler("tiles_visual_row"));
}

// --- world systems -------------------------------------------------------------------------------

void transform_case() {
  Drawn d;
  define_source(d.e, id("a"), d.geo.plain);
  transform::make_with(d.e, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  test_support::settle_world(d.stage.w);
  transform::set_pos(d.e, {10, 20, 0});
  transform::sync_world(d.stage.w);
  test_support::settle_world(d.stage.w);
  const render::Geometry g = d.geometry(id("a"));
  const render::float4x4 m = render::geometry::get_world(g);
  EXPECT("a tilemap on a moved entity follows at the next transform sync", m.m[3][0] == 10 && m.m[3][1] == 20);
}

void teardown_case() {
  render::test::GeoFixture geo;
  {
    // The pools grow once; the leak count starts after that.
    Stage warm;
    define_source(warm.e, id("a"), geo.plain);
  }
  render::test::RenderLeakWatch watch;
  const size_t live = watch.live->size();
  {
    Stage s;
    for (i32 k = 0; k < 3; ++k) {
      Entity e = k == 0 ? s.e : entity::create(s.w);
      if (k) attach_empty(e, kDefaultGrid);
      define_source(e, id("a"), geo.plain);
      define_source(e, id("b"), geo.inst);
      visual(e, id("a"), id("v"), {8, 8});
      for (i32 i = 0; i < 20; ++i) tile_create(e, i, k, 0, id("v"));
      commit(e);
    }
  }
  EXPECT("destroying a world that holds tilemaps leaves nothing in the render allocator", watch.live->size() == live);
}


// Whether every vertex of slot `slot` in a colour stream holds `want`.
bool slot_colour(const std::vector<f32>& c, u64 slot, glm::vec4 want) {
  if (c.size() < (slot + 1) * 24) return false;
  for (u64 v = 0; v < 6; ++v) {
    const f32* x = &c[slot * 24 + v * 4];
    if (glm::vec4(x[0], x[1], x[2], x[3]) != want) return false;
  }
  return true;
}

// What reaches the GPU besides positions: a tile's colour (also after its slot moves), the
// bounds of a turned tile, one tile's own upload; an added tile without a known visual is
// logged and left out.
void streams_case() {
  Drawn d;
  const Entity e = d.e;
  define_source(e, id("a"), d.geo.plain);
  define_source(e, id("b"), d.geo.inst);
  visual(e, id("a"), id("va"), {16, 16});
  visual(e, id("b"), id("vb"), {16, 16});
  const render::Geometry ga = d.geometry(id("a")), gb = d.geometry(id("b"));
  const glm::vec4 white(1), red(1, 0, 0, 0.5f);
  const u32 t0 = tile_create(e, 0, 0, 0, id("va")), t1 = tile_create(e, 1, 0, 0, id("va")),
            t2 = tile_create(e, 2, 0, 0, id("va"));
  tile_set_color(e, t2, red);
  commit(e);
  std::vector<f32> col = d.gpu(ga, 1);
  EXPECT("a tile's colour reaches each of its six vertices, the other tiles stay white",
         slot_colour(col, 2, red) && slot_colour(col, 0, white) && slot_colour(col, 1, white));
  tile_destroy(e, t0);
  commit(e);
  col = d.gpu(ga, 1);
  EXPECT("the last tile moved into the hole takes its colour along",
         vn::hash::get(d.map().tile_locs, t2, TileLoc{}).tile_idx == 0 && slot_colour(col, 0, red) &&
             slot_colour(col, 1, white));
  // Recoloured in place, the tile in the first slot shows its new colour.
  const glm::vec4 blue(0, 0.25f, 1, 0.75f);
  tile_set_color(e, t2, blue);
  commit(e);
  col = d.gpu(ga, 1);
  EXPECT("the tile in the first slot recoloured in place shows its new colour, the other stays white",
         slot_colour(col, 0, blue) && slot_colour(col, 1, white));

  // A turned tile alone: each of its corners is the only one at one side of its bounds.
  const u32 turned = tile_create(e, 0, 0, 0, id("vb"));
  tile_set_angle(e, turned, 30.0f);
  commit(e);
  const std::vector<f32> pos = d.gpu(gb, 0);
  const render::Bounds box = render::geometry::get_aabb(gb);
  bool inside = pos.size() == 24, touches[4] = {false, false, false, false};
  for (u64 v = 0; inside && v < 6; ++v) {
    const f32 x = pos[v * 4], y = pos[v * 4 + 1];
    const f32 lo_x = box.center[0] - box.radius[0], hi_x = box.center[0] + box.radius[0];
    const f32 lo_y = box.center[1] - box.radius[1], hi_y = box.center[1] + box.radius[1];
    inside = x >= lo_x - 1e-3f && x <= hi_x + 1e-3f && y >= lo_y - 1e-3f && y <= hi_y + 1e-3f;
    touches[0] = touches[0] || std::fabs(x - lo_x) < 1e-3f, touches[1] = touches[1] || std::fabs(x - hi_x) < 1e-3f;
    touches[2] = touches[2] || std::fabs(y - lo_y) < 1e-3f, touches[3] = touches[3] || std::fabs(y - hi_y) < 1e-3f;
  }
  EXPECT("a turned tile's bounds hold every corner and touch each side",
         inside && touches[0] && touches[1] && touches[2] && touches[3] && box.radius[0] > 10.0f);
  bool flat = pos.size() == 24;
  for (u64 v = 0; flat && v < 6; ++v) flat = pos[v * 4 + 2] == pos[2] && pos[v * 4 + 3] != pos[2];
  EXPECT("its bounds lie flat at its corners' depth", flat && box.center[2] == pos[2] && box.radius[2] == 0);

  // upload_tile sends that tile's ranges alone: the rest of each buffer keeps what it held.
  const u32 vb_pos = render::geometry::get_vertex_buffer(ga, 0), vb_col = render::geometry::get_vertex_buffer(ga, 1),
            vb_uv = render::geometry::get_vertex_buffer(ga, 2);
  const std::vector<f32> cpu_pos = d.gpu(ga, 0), cpu_uv = d.gpu(ga, 2);
  const std::vector<f32> marker(48, -7.0f);
  for (const u32 vb : {vb_pos, vb_col, vb_uv}) d.device().vertex_buffer_replace(vb, (const char*)marker.data(), 192);
  upload_tile(d.map(), t1);
  const std::vector<f32> sent_pos = d.gpu(ga, 0), sent_col = d.gpu(ga, 1), sent_uv = d.gpu(ga, 2);
  auto first = [](const std::vector<f32>& v) { return std::vector<f32>(v.begin(), v.begin() + std::min<size_t>(24, v.size())); };
  auto second = [](const std::vector<f32>& v) { return std::vector<f32>(v.begin() + std::min<size_t>(24, v.size()), v.begin() + std::min<size_t>(48, v.size())); };
  const bool kept = sent_pos.size() == 48 && sent_uv.size() == 48 && first(sent_pos) == first(marker) &&
                    first(sent_col) == first(marker) && first(sent_uv) == first(marker);
  EXPECT("upload_tile writes the tile's own slot of each stream and nothing else",
         kept && cpu_pos.size() >= 48 && cpu_uv.size() >= 48 && second(sent_pos) == second(cpu_pos) &&
             second(sent_uv) == second(cpu_uv) && second(cpu_uv) != second(marker) && slot_colour(sent_col, 1, white));

  const u32 pending = tile_create(e, 3, 0, 0, id("va"));
  upload_tile(d.map(), pending);
  EXPECT("upload_tile of a tile not committed yet sends nothing", d.gpu(ga, 0) == sent_pos && d.gpu(ga, 1) == sent_col);
  commit(e);

  const u64 verts = render::geometry::get_vert_count(ga);
  tile_create(e, 5, 5, 0, id("no such visual"));
  const i32 lines = test::count_problem_lines("skipping added tile with an unresolved source", [&] { commit(e); });
  EXPECT("an added tile whose visual is unknown is logged once and left out",
         lines == 1 && render::geometry::get_vert_count(ga) == verts);

  // A drawn tile moved to an unknown visual leaves its geometry with one line; moved back, it is
  // drawn again.
  tile_set_visual(e, pending, id("no such visual"));
  const i32 changed = test::count_problem_lines("skipping changed tile with an unresolved source", [&] { commit(e); });
  const u64 without = render::geometry::get_vert_count(ga);
  tile_set_visual(e, pending, id("va"));
  commit(e);
  EXPECT("a drawn tile moved to an unknown visual is logged once and leaves the geometry; moved back it is drawn again",
         changed == 1 && without == verts - 6 && render::geometry::get_vert_count(ga) == verts && d.gpu(ga, 0).size() == verts * 4);

  // The turned tile's visual undefined: the next commit takes it out of its geometry; the visual
  // defined again at half the size, the tile is drawn again at that size.
  undefine_visual(e, 0, id("vb"));
  commit(e);
  const u64 undefined = render::geometry::get_vert_count(gb);
  visual(e, id("b"), id("vb"), {8, 8});
  commit(e);
  const f32 half = 4.0f * (std::cos(glm::radians(30.0f)) + std::sin(glm::radians(30.0f)));
  EXPECT("a tile whose visual is undefined stops drawing; defined again it draws at the new size",
         undefined == 0 && render::geometry::get_vert_count(gb) == 6 && d.gpu(gb, 0).size() == 24 &&
             std::fabs(render::geometry::get_aabb(gb).radius[0] - half) < 1e-3f);

  // Bounds of a row three tiles wide and one high: x and y each take their own extent.
  const TileVerts& va = *vn::hash::get(d.map().source_to_verts, id("a"), (TileVerts*)nullptr);
  const u64 drawn = render::geometry::get_vert_count(ga);
  f32 lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (u64 v = 0; v < drawn; ++v)
    for (i32 k = 0; k < 2; ++k) lo[k] = std::min(lo[k], va.pos[v * 4 + k]), hi[k] = std::max(hi[k], va.pos[v * 4 + k]);
  const render::Bounds row = render::geometry::get_aabb(ga);
  bool fits = drawn > 0 && hi[0] - lo[0] != hi[1] - lo[1] && hi[0] != hi[1];
  for (i32 k = 0; k < 2; ++k)
    fits = fits && std::fabs(row.center[k] - 0.5f * (lo[k] + hi[k])) < 1e-3f &&
           std::fabs(row.radius[k] - 0.5f * (hi[k] - lo[k])) < 1e-3f;
  EXPECT("a wide row's bounds span its own x and y extents", fits);

  // A changed tile in a later slot is sent to that slot alone: the slots before and after keep
  // what the buffer held.
  const TileLoc later = vn::hash::get(d.map().tile_locs, t1, TileLoc{});
  const std::vector<f32> held(va.pos.count, -3.0f);
  for (i32 s = 0; s < 3; ++s)
    d.device().vertex_buffer_replace(render::geometry::get_vertex_buffer(ga, s), (const char*)held.data(),
                                     (i32)(held.size() * 4));
  tile_set_offset(e, t1, {0, 2});
  commit(e);
  bool in_slot = later.valid && later.pos.x > 0 && (u64)(later.pos.x + later.pos.y) < va.pos.count;
  for (i32 s = 0; in_slot && s < 3; ++s) {
    const std::vector<f32> sent = d.gpu(ga, s);
    const vn::Array<f32>& cpu = s == 0 ? va.pos : s == 1 ? va.col : va.uvs;
    in_slot = sent.size() == held.size();
    for (u64 f = 0; in_slot && f < sent.size(); ++f) {
      const bool own = f >= (u64)later.pos.x && f < (u64)(later.pos.x + later.pos.y);
      in_slot = own ? sent[f] == cpu[f] : sent[f] == -3.0f;
    }
  }
  EXPECT("a changed tile past the first slot is written at its own offset of each stream", in_slot);
}
}  // namespace

static void register_world_tiles() {
  test::register_test("world.tiles", "keys and lookups", keys_case);
  test::register_test("world.tiles", "sizes follow the visual", sizes_case);
  test::register_test("world.tiles", "destroy and the pending lists", destroy_case);
  test::register_test("world.tiles", "commit tables", commit_case);
  test::register_test("world.tiles", "colours, bounds and single uploads", streams_case);
  test::register_test("world.tiles", "flips as drawn", flips_case);
  test::register_test("world.tiles", "a tile leaving its geometry within a commit", leave_case);
  test::register_test("world.tiles", "shared sources and the null device", shared_and_null_case);
  test::register_test("world.tiles", "tiles assets", assets_case);
  test::register_test("world.tiles", "asset edits rebuild in edit worlds", rebuild_case);
  test::register_test("world.tiles", "modifier hooks", hooks_case);
  test::register_test("world.tiles", "transform sync", transform_case);
  test::register_test("world.tiles", "world teardown", teardown_case);
}
VORN_TEST_REGISTRAR(register_world_tiles);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::tiles
