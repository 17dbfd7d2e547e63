// Suite "plugin.tables", the tables of the smaller world systems: nav meshes (points in and out,
// the path appended to a range, the raycast's point written back), volumes (distances, weights,
// tagged weights), tags, VFX, shapes, skeletons and skins, world texts (bounded texts, at most 16
// localisation arguments, runs, alignments), directly and through the test plugin.

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/world/mesh/vorn.world.nav.tests.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"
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
  register_test("plugin.tables", "the world system tables through the test plugin", systems_through_plugin);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_systems);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::systems_test
