// Suite "plugin.tables", the tables of the smaller world systems: nav meshes (points in and out,
// the path appended to a range, the raycast's point written back), volumes (distances, weights,
// tagged weights), tags, VFX, shapes, skeletons and skins, world texts (bounded texts, at most 16
// localisation arguments, runs, alignments) and tile maps on a recording device (packed cells,
// typed values, appended lists, refused preconditions), directly and through the test plugin.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/mesh/vorn.world.nav.tests.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.tags.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.text.tests.h"

namespace vorn::plugin::systems_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace wo = vorn::world;
using plugin::testing::Project;
using plugin::testing::symbol;

bool near(f32 a, f32 b) { return std::fabs(a - b) < 1e-4f; }

void nav_table() {
  wo::nav_fixture::NavStage st;
  const vnWorldNavTable* t = world_nav_table(0);
  const render::Mesh mesh = st.walled();
  const wo::Entity e = wo::entity::create(st.w);
  t->world_nav_init(st.w);
  t->world_nav_create(e);
  t->world_nav_build(e, mesh);
  EXPECT("create and build forward; the geometry is the mesh", t->world_nav_has(e) && t->world_nav_get_geometry(e) == mesh);
  const vnFloat3 from{-6, 0, 0}, to{6, 0, 0}, ext{2, 2, 2};
  vnRange points{nullptr, 0, 0, sizeof(vnFloat3)};
  const bool found = t->world_nav_get_path(e, from, to, ext, &points);
  const u64 capacity = points.capacity;
  const bool again = t->world_nav_get_path(e, from, to, ext, &points);
  vn::Array<glm::vec3> whole(vn::default_allocator());
  wo::nav::get_path(e, {-6, 0, 0}, {6, 0, 0}, {2, 2, 2}, whole);
  const vnFloat3* p = (const vnFloat3*)points.data;
  const u64 n = whole.count;
  EXPECT("get_path: an empty range grows from 8; a second call appends behind the first path",
         found && again && n > 2 && capacity >= 8 && capacity % 8 == 0 && points.count == 2 * n && near(p[0].x, whole[0].x) &&
             near(p[n].x, whole[0].x) && near(p[2 * n - 1].z, whole[n - 1].z));
  free(points.data);

  // A straight path of some 140 steps of 2 along a floor 300 long: more points than the first
  // ask makes room for, so the path is asked again with room for all of them.
  const wo::Entity far = wo::entity::create(st.w);
  t->world_nav_create(far);
  t->world_nav_build(far, st.load("test: mesh/plugin_long", {wo::nav_fixture::floor_element(0, -5, 300, 5)}));
  vnRange line{nullptr, 0, 0, sizeof(vnFloat3)};
  const bool long_found = t->world_nav_get_path(far, {5, 0, 0}, {290, 0, 0}, ext, &line);
  vn::Array<glm::vec3> steps(vn::default_allocator());
  wo::nav::get_path(far, {5, 0, 0}, {290, 0, 0}, {2, 2, 2}, steps);
  bool whole_line = long_found && steps.count > 64 && line.count == steps.count;
  for (u64 i = 0; whole_line && i < steps.count; ++i) {
    const vnFloat3& q = ((const vnFloat3*)line.data)[i];
    whole_line = near(q.x, steps[i].x) && near(q.y, steps[i].y) && near(q.z, steps[i].z);
  }
  EXPECT("get_path of more than 64 points appends every point, in order", whole_line);
  free(line.data);
  vnFloat3 hit{0, 0, 0}, nearest{0, 0, 0};
  EXPECT("raycast and nearest point write through their pointers",
         t->world_nav_raycast(e, from, to, ext, &hit) && hit.x < -1.0f && t->world_nav_nearest_point(e, from, ext, &nearest) &&
             near(nearest.x, -6.0f));
  t->world_nav_destroy(e);
  vnFloat3 kept{1, 2, 3};
  vnRange none{nullptr, 0, 0, sizeof(vnFloat3)};
  EXPECT("without a nav mesh: raycast false with *hit as the engine left its copy, no path appended",
         !t->world_nav_raycast(e, from, to, ext, &kept) && kept.x == 1 && kept.y == 2 && kept.z == 3 &&
             !t->world_nav_get_path(e, from, to, ext, &none) && none.count == 0 && !t->world_nav_raycast(e, from, to, ext, nullptr));
}

void volume_vfx_tables() {
  wo::nav_fixture::VolumeStage st;
  const vnWorldVolumeTable* v = world_volume_table(0);
  const wo::Entity sphere = st.add({0, 0, 0}, {4, 4, 4}, "kind = \"sphere\"");
  const wo::Entity blended = st.add({0, 0, 0}, {2, 2, 2}, "blend_time = 2");
  EXPECT("world_volume_get_modifier_id is the id of \"vorn: system/volume.modifier\"",
         v->world_volume_get_modifier_id() == core::id32("vorn: system/volume.modifier") && v->world_volume_has(sphere));
  EXPECT("distance_to of radius 2 and (3, 0, 0) is 1", near(v->world_volume_distance_to(sphere, {3, 0, 0}), 1.0f));
  EXPECT("weight_at with falloff 0 gives exactly 1 inside and 0 outside",
         v->world_volume_weight_at(sphere, {0, 0, 0}) == 1.0f && v->world_volume_weight_at(sphere, {5, 0, 0}) == 0.0f);
  const u32 tag = core::id32("plugin.volume.tag");
  const f32 start = v->world_volume_weight_tagged(blended, tag, {0, 0, 0}, 0.5f);
  const f32 one = v->world_volume_weight_tagged(blended, tag, {5, 0, 0}, 0.5f);
  const f32 two = v->world_volume_weight_tagged(blended, tag, {5, 0, 0}, 0.5f);
  v->world_volume_forget_tags(blended);
  EXPECT("tagged weights: the target first, then 0.75 and 0.5 moving out over a blend time of 2; forgotten, the target again",
         start == 1.0f && near(one, 0.75f) && near(two, 0.5f) && v->world_volume_weight_tagged(blended, tag, {5, 0, 0}, 0.5f) == 0.0f);

  const vnWorldVfxTable* fx = world_vfx_table(0);
  fx->world_vfx_set_value(sphere, 3);
  fx->world_vfx_destroy(sphere);
  EXPECT("an entity without VFX: has is false, set_value and destroy change nothing", !fx->world_vfx_has(sphere) && v->world_volume_has(sphere));
}

void tags_and_records() {
  wo::test_support::ScopedUniverse scope;
  strings::add(wo::tags::kModifierName);
  const wo::World w = wo::create(strings::add("plugin.tags.world"));
  const wo::Entity e = wo::entity::create(w);
  const vnWorldTagsTable* t = world_tags_table(0);
  t->world_tags_create(e);
  wo::test_support::settle_world(w);
  const u32 a = strings::add("plugin.tag.a"), b = strings::add("plugin.tag.b");
  t->world_tags_add(e, a);
  t->world_tags_add(e, b);
  vnRange ids{malloc(4), 1, 1, 4}, entities{nullptr, 0, 0, 4};
  *(u32*)ids.data = 5;
  t->world_tags_list(e, &ids);
  t->world_tags_list_tagged(w, b, &entities);
  EXPECT("tags: list appends after the item there; list_tagged gives the entity",
         t->world_tags_has(e) && ids.count == 3 && ((u32*)ids.data)[0] == 5 && t->world_tags_has_tag(e, a) && entities.count == 1 &&
             *(u32*)entities.data == e);
  free(ids.data);
  free(entities.data);
  t->world_tags_remove(e, a);
  t->world_tags_clear(e);
  EXPECT("remove and clear forward", !t->world_tags_has_tag(e, a) && !t->world_tags_has_tag(e, b) && t->world_tags_has(e));
  t->world_tags_destroy(e);

  const vnWorldSkeletonTable* sk = world_skeleton_table(0);
  const vnWorldSkinTable* sn = world_skin_table(0);
  const vnWorldShapeTable* sh = world_shape_table(0);
  sk->world_skeleton_set_skeleton(e, 9);
  sk->world_skeleton_reset_pose(e);
  sn->world_skin_set_value(e, 4);
  sn->world_skin_init(0xdead);
  sh->world_shape_refresh(e);
  sh->world_shape_apply_transform(e, vnFloat4x4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}});
  EXPECT("an entity without a skeleton, skin or shape gets the neutral answers",
         !sk->world_skeleton_has(e) && sk->world_skeleton_get_skeleton(e) == 0 && sk->world_skeleton_get_skeleton_or_none(e) == 0 &&
             sk->world_skeleton_get_pose(e) == 0 && !sn->world_skin_has(e) && sn->world_skin_get_value(e) == 0 &&
             sn->world_skin_get_skin(e) == 0);
  wo::destroy(w);
  wo::process_pending_destroys();
}

std::string text_of(const vnWorldTextTable* t, wo::Entity e, i32* length = nullptr) {
  i32 n = -5;
  const char* s = t->world_text_get_text(e, &n);
  if (length) *length = n;
  return s ? std::string(s, (size_t)(n > 0 ? n : 0)) : std::string("<null>");
}

void text_table() {
  wo::text_fixture::TextStage st(core::id32("test: font/plugin_text"));
  if (!st.font) return VORN_SKIP(kSuite, "world_text", "the Lato font file is not installed");
  const vnWorldTextTable* t = world_text_table(0);
  const wo::World w = wo::create(strings::add("plugin.text.world"));
  const wo::Entity e = wo::entity::create(w), bare = wo::entity::create(w);
  t->world_text_create_with(e, st.material, 16, st.font, {1, 0.5f, 0.25f, 1});
  EXPECT("create_with attaches a text with its material, size, font and colour",
         t->world_text_has(e) && t->world_text_get_material(e) == st.material && t->world_text_get_size(e) == 16 &&
             t->world_text_get_font(e) == st.font && t->world_text_get_color(e).y == 0.5f && t->world_text_get_render_text(e) != 0);
  const char kBytes[] = {'H', 'e', 'l', 'l', 'o', 'X', 'X'};  // no terminating zero
  t->world_text_set_text_buffer(e, kBytes, 5);
  i32 length = 0;
  EXPECT("set_text_buffer reads exactly its length; get_text writes the length back, the engine's own bytes",
         text_of(t, e, &length) == "Hello" && length == 5 &&
             t->world_text_get_text(e, nullptr) == wo::text::get_text_buffer(e, &length));
  t->world_text_set_text_buffer(e, kBytes, -3);
  const std::string negative = text_of(t, e);
  t->world_text_set_text_buffer(e, nullptr, 40);
  EXPECT("a negative length and a null text give the empty text", negative.empty() && text_of(t, e).empty());

  const u32 game = strings::add("game"), greet = strings::add("greet");
  std::vector<u32> args;
  for (int i = 0; i < 17; ++i) args.push_back(strings::add(("a" + std::to_string(i)).c_str()));
  vnRange sixteen{args.data(), 16, 16, 4}, all{args.data(), 17, 17, 4}, wide{args.data(), 8, 8, 8};
  t->world_text_set_loc_with_args(e, game, greet, &sixteen);
  const std::string with_sixteen = text_of(t, e);
  vnRange shifted{args.data() + 1, 16, 16, 4};
  t->world_text_set_loc_with_args(e, game, greet, &all);
  const std::string of_seventeen = text_of(t, e);
  t->world_text_set_loc_with_args(e, game, greet, &shifted);
  EXPECT("set_loc_with_args takes 16 arguments and of 17 the first 16, in order",
         with_sixteen == "a0 meets a1" && of_seventeen == "a0 meets a1" && text_of(t, e) == "a1 meets a2");
  vnRange one{args.data(), 1, 1, 4};
  t->world_text_set_loc_with_args(e, game, greet, &one);
  EXPECT("set_loc_with_args with one argument fills the first placeholder only", text_of(t, e) == "a0 meets {1}");
  t->world_text_set_loc_with_args(e, game, greet, &shifted);
  t->world_text_set_loc_with_args(e, game, greet, &wide);
  EXPECT("another element size is refused: the text stays", text_of(t, e) == "a1 meets a2");
  t->world_text_set_loc(e, game, greet);
  EXPECT("set_loc(key, table) is the script's (space, key); placeholders without arguments stay",
         text_of(t, e) == "{0} meets {1}");

  t->world_text_set_align_both(e, 2, 3);
  t->world_text_set_align(e, 1);
  const u32 h = t->world_text_get_align(e), v = t->world_text_get_align_vertical(e);
  t->world_text_set_align(e, 9);
  t->world_text_set_align_vertical(e, 11);
  EXPECT("alignments: both, then one; values past bottom give left and bottom",
         h == 1 && v == 3 && t->world_text_get_align(e) == 0 && t->world_text_get_align_vertical(e) == 4);

  t->world_text_set_text_buffer(e, "Hello", 5);
  t->world_text_attr_clear(e);
  t->world_text_set_attr_handle(e, 0, 4, core::id32("k.h"), 0x1234500000007ull);
  t->world_text_set_attr_int(e, 1, 2, core::id32("k.i"), -2);
  t->world_text_set_attr_number(e, 2, -1, core::id32("k.n"), 0.5);
  t->world_text_set_attr_float4(e, 0, 0, core::id32("k.f4"), {1, 2, 3, 4});
  t->world_text_set_attr_float2(e, -4, 1, core::id32("k.f2"), {5, 6});
  t->world_text_set_attr_id(e, 3, 1, core::id32("k.id"), core::id32("value"));
  const render::TextData* d = render::text::data(t->world_text_get_render_text(e));
  bool runs = d && d->explicit_attrs.count == 6;
  if (runs) {
    const render::TextAttr* a = d->explicit_attrs.items;
    using K = render::TextAttrType;
    runs = a[0].type == K::handle && a[0].handle == 7 && a[0].start == 0 && a[0].length == 5 && a[1].type == K::handle64 &&
           a[1].handle64 == (u64)-2 && a[1].start == 1 && a[1].length == 2 && a[2].type == K::number && a[2].number == 0.5 &&
           a[2].start == 2 && a[2].length == INT_MAX - 2 && a[3].type == K::float4 && a[3].float4 == glm::vec4(1, 2, 3, 4) &&
           a[3].length == 1 && a[4].type == K::float2 && a[4].start == 0 && a[4].length == 2 && a[5].type == K::string &&
           a[5].string == core::id32("value") && a[5].length == 0 && a[0].name == core::id32("k.h");
  }
  EXPECT("attribute runs span start to end, both included, a negative end to the end; handle keeps the low word", runs);
  t->world_text_commit(e);
  const vnFloat4 b = t->world_text_get_extents(e, 0, -1);
  const vnFloat4 first = t->world_text_get_extents(e, 0, 0);
  EXPECT("extents of the whole text and of its first character; a point inside is contained",
         b.z > 0 && b.w > 0 && first.z > 0 && first.z < b.z && t->world_text_contains(e, {b.x + b.z / 2, b.y + b.w / 2}));
  const vnFloat4 reversed = t->world_text_get_extents(e, 3, 1);
  EXPECT("an end before the start spans no character", reversed.z == 0 && reversed.w == 0);

  t->world_text_set_outline(e, 0, 0.5f, {1, 1, 1, 1}, {0, 0});
  t->world_text_set_shadow(e, 2, 0.5f, {0, 0, 0, 1}, {1, -1});
  t->world_text_set_world_matrix(e, vnFloat4x4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 0, 1}});
  EXPECT("the world matrix reaches the render text's geometry",
         render::geometry::get_world(t->world_text_get_geometry(e)).m[3][0] == 3);

  t->world_text_set_text_buffer(bare, "x", 1);
  t->world_text_set_loc_with_args(bare, game, greet, &sixteen);
  i32 none = 9;
  EXPECT("an entity without a text: false, 0, no text with length 0, vertical bottom",
         !t->world_text_has(bare) && t->world_text_get_text(bare, &none) == nullptr && none == 0 &&
             t->world_text_get_material(bare) == 0 && t->world_text_get_size(bare) == 0 &&
             t->world_text_get_align_vertical(bare) == 4 && !t->world_text_contains(bare, {0, 0}) &&
             t->world_text_get_render_text(bare) == 0);
  t->world_text_destroy(e);
  EXPECT("destroy drops the text", !t->world_text_has(e));
  {
    ScopedHost host;
    Project project;
    const u32 id = core::id32("plugin.text");
    load(project.copy("libvorn_test_plugin.so", "libtext.so").c_str(), id, id);
    auto run = symbol<int (*)(u32, u32, u32, u32, u32, const u32*, const char**)>(id, "vorn_test_plugin_text");
    const char* got = nullptr;
    const wo::Entity made = wo::entity::create(w);
    const int n = run ? run(made, st.material, st.font, game, greet, args.data() + 1, &got) : -1;
    EXPECT("the test plugin sets a world text with 16 localisation arguments",
           n == 11 && got && std::string(got, 11) == "a1 meets a2" && t->world_text_has(made));
    unload(id);
  }
  wo::destroy(w);
  wo::process_pending_destroys();
}

std::vector<u32> range_u32(const vnRange& r) {
  const u32* p = (const u32*)r.data;
  return std::vector<u32>(p, p + r.count);
}

void tiles_table() {
  render::test::GeoFixture geo;
  wo::test_support::ScopedUniverse scope;
  namespace tl = wo::tiles;
  const vnWorldTilesTable* t = world_tiles_table(0);
  const wo::World w = wo::create(strings::add("plugin.tiles.world"));
  const wo::Entity e = wo::entity::create(w), bare = wo::entity::create(w);
  t->world_tiles_create_with_grid(e, {16, 8});
  const vnFloat2 grid = t->world_tiles_get_grid_size(e);
  EXPECT("create_with_grid attaches a tile map of that grid",
         t->world_tiles_has(e) && grid.x == 16 && grid.y == 8 && t->world_tiles_get_map(e) != 0);
  const vnHandle32 listener = t->world_tiles_init(w);
  EXPECT("init answers the world's listener, the same again; 0 for a dead world",
         t->world_tiles_init(w) == listener && listener == tl::storage(*wo::get_data(w))->listener && t->world_tiles_init(0xdead) == 0);

  {
    // With the tiles asset block the world listens to it: init answers that listener.
    assets::testing::ScopedRegistry registry;
    const u32 rows_type = strings::add("plugin.tiles/rows");
    static const char kRows[] = "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 0 tags = [] }\n  ]\n}";
    blocks::define(rows_type, kRows, sizeof(kRows) - 1);
    const blocks::BlockStruct rows = blocks::create(rows_type);
    assets::register_asset_block(tl::kTilesAsset, rows, false);
    const i32 before = blocks::listener_count(rows);
    const wo::World listened = wo::create(strings::add("plugin.tiles.listened"));
    const vnHandle32 heard = t->world_tiles_init(listened);
    EXPECT("with the tiles asset block, init answers the world's listener on it",
           heard != 0 && t->world_tiles_init(listened) == heard && blocks::listener_count(rows) == before + 1);
    wo::destroy(listened);
    wo::process_pending_destroys();
    blocks::destroy(rows);
  }

  const u32 src = strings::add("plugin.tiles.src"), vis = strings::add("plugin.tiles.grass");
  t->world_tiles_define_source(e, src, geo.plain);
  runtime::EventData props(vn::default_allocator());
  const glm::vec2 size{16, 8};
  props.set(tl::kPropSize, tl::kFloat2, &size, 8);
  tl::define_visual(e, src, vis, props);
  EXPECT("define_source and the visual", t->world_tiles_has_source(e, src) && t->world_tiles_has_visual(e, vis));

  const vnHandle32 tile = t->world_tiles_create(e, 0, 0, 0, vis);
  t->world_tiles_set_coord(e, tile, 0x0002FFFFu);
  EXPECT("set_coord 0x0002FFFF puts the tile at (-1, 2)",
         t->world_tiles_get_coord_x(e, tile) == -1 && t->world_tiles_get_coord_y(e, tile) == 2 &&
             t->world_tiles_get_at(e, -1, 2, 0) == tile && t->world_tiles_exists_at(e, -1, 2, 0) && !t->world_tiles_exists_at(e, 0, 0, 0));
  const vnHandle32 deeper = t->world_tiles_create(e, -1, 2, 1, vis), elsewhere = t->world_tiles_create(e, 3, 3, 0, vis);
  vnRange cell{malloc(4), 1, 1, 4};
  *(u32*)cell.data = 99;
  t->world_tiles_get_all_at(e, -1, 2, &cell);
  std::vector<u32> got = range_u32(cell);
  EXPECT("get_all_at appends the cell's tiles at every depth behind the item there, none of another cell",
         got.size() == 3 && got[0] == 99 && std::count(got.begin(), got.end(), tile) == 1 && std::count(got.begin(), got.end(), deeper) == 1);
  free(cell.data);

  const u32 key = strings::add("plugin.tiles.key");
  const char kBytes[] = {'a', 'b', 'c', 'd', 'e'};
  t->world_tiles_set_string(e, tile, key, kBytes, 3);
  i32 length = -1;
  const char* text = t->world_tiles_get_string(e, tile, key, "fallback", &length);
  EXPECT("set_string of length 3 stores three bytes and a zero; get_string answers them with length 3",
         length == 3 && text && memcmp(text, "abc", 4) == 0);
  EXPECT("get_number of a string key gives the fallback", t->world_tiles_get_number(e, tile, key, 7.5) == 7.5);
  i32 kept = 42;
  const char* fallback = "none";
  EXPECT("get_string of a missing key: the fallback, *length unchanged",
         t->world_tiles_get_string(e, tile, strings::add("plugin.tiles.missing"), fallback, &kept) == fallback && kept == 42);
  t->world_tiles_set_string(e, tile, key, nullptr, 9);
  EXPECT("a null text stores the empty string",
         std::string(t->world_tiles_get_string(e, tile, key, "x", &length)).empty() && length == 0);
  struct Bool {
    double number;
    bool fallback, expect;
  } bools[] = {{2, false, true}, {0.5, true, false}, {-1, false, true}};
  for (const Bool& b : bools) {
    t->world_tiles_set_number(e, tile, key, b.number);
    EXPECT("get_bool of the number " + std::to_string(b.number) + " is " + (b.expect ? "true" : "false"),
           t->world_tiles_get_bool(e, tile, key, b.fallback) == b.expect);
  }
  t->world_tiles_set_u64(e, tile, key, 0xFFFFFFFFFFFFFFF0ull);
  const u64 big = t->world_tiles_get_u64(e, tile, key, 1);
  const double as_number = t->world_tiles_get_number(e, tile, key, 3);
  t->world_tiles_set_bool(e, tile, key, true);
  EXPECT("a 64-bit value round-trips whole and is not a number; a stored bool is read back",
         big == 0xFFFFFFFFFFFFFFF0ull && as_number == 3 && t->world_tiles_get_bool(e, tile, key, false) &&
             t->world_tiles_get_u64(e, tile, key, 5) == 5);
  t->world_tiles_set_float3(e, tile, key, {1, 2, 3});
  const vnFloat3 f3v = t->world_tiles_get_float3(e, tile, key, {0, 0, 0});
  const vnFloat4 f4v = t->world_tiles_get_float4(e, tile, key, {9, 9, 9, 9});
  EXPECT("float3 round-trips; get_float4 of it gives the fallback", f3v.x == 1 && f3v.z == 3 && f4v.x == 9 && f4v.w == 9);

  const u32 tag = strings::add("plugin.tiles.tag");
  t->world_tiles_add_tag(e, tile, tag);
  t->world_tiles_add_tag(e, elsewhere, tag);
  vnRange tags{nullptr, 0, 0, 4}, tagged{nullptr, 0, 0, 4}, everything{nullptr, 0, 0, 4}, by_visual{nullptr, 0, 0, 4},
      at_depth{nullptr, 0, 0, 4};
  t->world_tiles_get_tags(e, tile, &tags);
  t->world_tiles_get_all_with_tag(e, tag, &tagged);
  t->world_tiles_get_all(e, &everything);
  t->world_tiles_get_all_with_visual(e, vis, &by_visual);
  t->world_tiles_get_all_at_depth(e, 1, &at_depth);
  EXPECT("tags and the tile lists append handles",
         range_u32(tags) == std::vector<u32>{tag} && tagged.count == 2 && everything.count == 3 && by_visual.count == 3 &&
             range_u32(at_depth) == std::vector<u32>{deeper} && t->world_tiles_has_tag(e, tile, tag));
  for (vnRange* r : {&tags, &tagged, &everything, &by_visual, &at_depth}) free(r->data);
  t->world_tiles_remove_tag(e, elsewhere, tag);
  t->world_tiles_clear_tags(e, tile);
  EXPECT("remove_tag and clear_tags", !t->world_tiles_has_tag(e, tile, tag) && !t->world_tiles_has_tag(e, elsewhere, tag));

  t->world_tiles_set_offset(e, tile, {1, 2});
  t->world_tiles_set_offset_y(e, tile, 3);
  t->world_tiles_set_size(e, tile, {4, 5});
  t->world_tiles_set_size_x(e, tile, 6);
  t->world_tiles_set_flip(e, tile, true, false);
  t->world_tiles_set_flip_y(e, tile, true);
  t->world_tiles_set_angle(e, tile, 0.5f);
  t->world_tiles_set_color(e, tile, {1, 0, 0, 1});
  t->world_tiles_set_depth(e, tile, 2);
  t->world_tiles_set_coord_x(e, tile, 5);
  t->world_tiles_set_coord_y(e, tile, -7);
  EXPECT("the fields of a tile read back",
         t->world_tiles_get_offset_x(e, tile) == 1 && t->world_tiles_get_offset_y(e, tile) == 3 && t->world_tiles_get_size_x(e, tile) == 6 &&
             t->world_tiles_get_size_y(e, tile) == 5 && t->world_tiles_get_flip_x(e, tile) && t->world_tiles_get_flip_y(e, tile) &&
             t->world_tiles_get_angle(e, tile) == 0.5f && t->world_tiles_get_color(e, tile).x == 1 && t->world_tiles_get_depth(e, tile) == 2 &&
             t->world_tiles_get_coord_x(e, tile) == 5 && t->world_tiles_get_coord_y(e, tile) == -7 && t->world_tiles_get_visual(e, tile) == vis);
  t->world_tiles_reset_size(e, tile);
  EXPECT("reset_size follows the visual again", t->world_tiles_get_size_x(e, tile) == 16 && t->world_tiles_get_size_y(e, tile) == 8);
  t->world_tiles_commit(e);
  const render::Geometry g = tl::source_geometry(*tl::find(e), src);
  EXPECT("commit writes the tiles' vertices into the source's geometry",
         g != 0 && geo.f.device.vertex_buffer_get_size(render::geometry::get_vertex_buffer(g, 0)) >= 3 * 6 * 16);
  t->world_tiles_set_world_matrix(e, vnFloat4x4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1}});
  EXPECT("set_world_matrix reaches the source's geometry", render::geometry::get_world(g).m[3][0] == 7);

  t->world_tiles_set_asset_id(e, 1234);
  EXPECT("the asset id", t->world_tiles_get_asset_id(e) == 1234);
  EXPECT("undefine_visual and undefine_source: true for a known one, false (one line) for an unknown one",
         t->world_tiles_undefine_visual(e, 77, vis) && !t->world_tiles_undefine_visual(e, 0, vis) && t->world_tiles_undefine_source(e, src) &&
             !t->world_tiles_undefine_source(e, src) && !t->world_tiles_undefine_source(e, 0));
  t->world_tiles_destroy_tile(e, deeper);
  t->world_tiles_destroy_at(e, 3, 3, 0);
  EXPECT("destroy_tile and destroy_at", !t->world_tiles_exists_at(e, -1, 2, 1) && !t->world_tiles_exists_at(e, 3, 3, 0));
  t->world_tiles_clear(e);
  vnRange left{nullptr, 0, 0, 4};
  t->world_tiles_get_all(e, &left);
  EXPECT("clear removes every tile", left.count == 0);

  {
    vorn::test::LogCapture log;
    t->world_tiles_set_grid_size(bare, {1, 1});
    t->world_tiles_set_bool(bare, tile, key, true);
    EXPECT("an entity without a tile map: false, 0 and fallbacks, one line each, nothing attached",
           !t->world_tiles_has(bare) && t->world_tiles_get_map(bare) == 0 && t->world_tiles_get_at(bare, 0, 0, 0) == 0 &&
               !t->world_tiles_exists_at(bare, 0, 0, 0) && t->world_tiles_get_number(bare, tile, key, 4) == 4 &&
               !t->world_tiles_set_asset(bare, 5) && t->world_tiles_create(bare, 0, 0, 0, vis) == 0 &&
               log.has("vorn / world / tiles / set_grid_size: no tilemap attached to entity"));
  }
  t->world_tiles_define_source(e, src, geo.plain);
  tl::define_visual(e, src, vis, props);
  // A failure through an entry that answers nothing is not the next answer's.
  const u32 spare = strings::add("plugin.tiles.spare");
  t->world_tiles_define_source(e, spare, geo.plain);
  t->world_tiles_set_grid_size(bare, {1, 1});
  EXPECT("after a failed set_grid_size, undefine_source of a known source answers true", t->world_tiles_undefine_source(e, spare));
  {
    ScopedHost host;
    Project project;
    const u32 id = core::id32("plugin.tiles");
    load(project.copy("libvorn_test_plugin.so", "libtiles.so").c_str(), id, id);
    auto run = symbol<u32 (*)(u32, u32, i32*)>(id, "vorn_test_plugin_tiles");
    i32 cellxy[2] = {0, 0};
    const u32 made = run ? run(e, vis, cellxy) : 0;
    EXPECT("the test plugin sets a tile at (-1, 2) and reads it back",
           made != 0 && cellxy[0] == -1 && cellxy[1] == 2 && tl::tile_get_at(e, -1, 2, 0) == made);
    unload(id);
  }
  t->world_tiles_destroy(e);
  EXPECT("destroy drops the tile map", !t->world_tiles_has(e));
  wo::destroy(w);
  wo::process_pending_destroys();
}

void systems_through_plugin() {
  wo::nav_fixture::VolumeStage st;
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.systems");
  load(project.copy("libvorn_test_plugin.so", "libsystems.so").c_str(), id, id);
  auto run = symbol<void (*)(u32, u32, u32, u32, float*)>(id, "vorn_test_plugin_world_systems");
  strings::add(wo::tags::kModifierName);
  const wo::Entity tagged = wo::entity::create(st.w);
  wo::tags::create(tagged);
  wo::test_support::settle_world(st.w);
  const wo::Entity volume = st.add({0, 0, 0}, {2, 2, 2});
  float out[3] = {-1, -1, -1};
  if (run) run(tagged, core::id32("plugin.systems.tag"), volume, tagged, out);
  EXPECT("the plugin tags an entity and lists its tags", out[0] == 1.0f && wo::tags::has_tag(tagged, core::id32("plugin.systems.tag")));
  EXPECT("it reads a volume's weight inside and outside, and sets a VFX value on an entity without VFX",
         out[1] == 1.0f && out[2] == 0.0f);
  unload(id);
}

void _vorn_test_register_plugin_tables_systems() {
  using vorn::test::register_test;
  register_test("plugin.tables", "world_nav: build, queries, the path appended, raycast write-back", nav_table);
  register_test("plugin.tables", "world_volume and world_vfx: distances, weights, tagged weights", volume_vfx_tables);
  register_test("plugin.tables", "world_tags, world_skeleton, world_skin and world_shape", tags_and_records);
  register_test("plugin.tables", "world_text: bounded texts, 16 arguments, alignments, runs", text_table);
  register_test("plugin.tables", "world_tiles: packed cells, typed values, lists, refusals", tiles_table);
  register_test("plugin.tables", "the world system tables through the test plugin", systems_through_plugin);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_systems);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::systems_test
