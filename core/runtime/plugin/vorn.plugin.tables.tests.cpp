// Suite "plugin.tables": the module tables beyond the script table: every slot filled and each
// table of its directory size, and the test plugin driving forwards and each conversion kind
// (callbacks with user last, output ranges appended after existing items, input ranges,
// records by value), with the registrations it leaves removed at unload.

#include <dlfcn.h>

#include <cmath>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.tests.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/blocks/vorn.blocks.anim.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/geometry/vorn.geometry.tests.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/world/vorn.anim.tests.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.transform.tests.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/vorn.world.tick.h"

namespace vorn::plugin::tables_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

using plugin::testing::Project;

// A table's slots are all set: it is `slots` pointers, none null.
template <typename Table>
bool filled(const void* table, u32 slots) {
  if (!table || sizeof(Table) != slots * sizeof(void*)) return false;
  void* const* p = (void* const*)table;
  for (u32 i = 0; i < slots; ++i)
    if (!p[i]) return false;
  return true;
}

void directory() {
  struct Row {
    u32 id;
    const char* name;
    bool ok;
  };
  const Row rows[] = {
      {VN_ASSETS_ID, "assets", filled<vnAssetsTable>(api_request(VN_ASSETS_ID, 0), 8)},
      {VN_ASSETS_DB_ID, "assets_db", filled<vnAssetsDbTable>(api_request(VN_ASSETS_DB_ID, 0), 52)},
      {VN_ASSETS_GET_ID, "assets_get", filled<vnAssetsGetTable>(api_request(VN_ASSETS_GET_ID, 0), 13)},
      {VN_AUDIO_ID, "audio", filled<vnAudioTable>(api_request(VN_AUDIO_ID, 0), 25)},
      {VN_BLOCKS_ANIM_ID, "blocks_anim", filled<vnBlocksAnimTable>(api_request(VN_BLOCKS_ANIM_ID, 0), 21)},
      {VN_COLORS_ID, "colors", filled<vnColorsTable>(api_request(VN_COLORS_ID, 0), 8)},
      {VN_CONFIG_ID, "config", filled<vnConfigTable>(api_request(VN_CONFIG_ID, 0), 22)},
      {VN_CORE_ID, "core", filled<vnCoreTable>(api_request(VN_CORE_ID, 0), 26)},
      {VN_CURVE_ID, "curve", filled<vnCurveTable>(api_request(VN_CURVE_ID, 0), 28)},
      {VN_EASING_ID, "easing", filled<vnEasingTable>(api_request(VN_EASING_ID, 0), 28)},
      {VN_FRAME_ID, "frame", filled<vnFrameTable>(api_request(VN_FRAME_ID, 0), 22)},
      {VN_GEOMETRY_ID, "geometry", filled<vnGeometryTable>(api_request(VN_GEOMETRY_ID, 0), 1)},
      {VN_BYTES_ID, "bytes", filled<vnBytesTable>(api_request(VN_BYTES_ID, 0), 6)},
      {VN_BLOCKS_ID, "blocks", filled<vnBlocksTable>(api_request(VN_BLOCKS_ID, 0), 120)},
      {VN_WORLD_ANIM_ID, "world_anim", filled<vnWorldAnimTable>(api_request(VN_WORLD_ANIM_ID, 0), 58)},
      {VN_WORLD_ID, "world", filled<vnWorldTable>(api_request(VN_WORLD_ID, 0), 41)},
      {VN_WORLD_CAMERA_ID, "world_camera", filled<vnWorldCameraTable>(api_request(VN_WORLD_CAMERA_ID, 0), 35)},
      {VN_WORLD_ENTITY_ID, "world_entity", filled<vnWorldEntityTable>(api_request(VN_WORLD_ENTITY_ID, 0), 49)},
      {VN_WORLD_MODIFIER_ID, "world_modifier", filled<vnWorldModifierTable>(api_request(VN_WORLD_MODIFIER_ID, 0), 15)},
      {VN_WORLD_PROTOTYPE_ID, "world_prototype", filled<vnWorldPrototypeTable>(api_request(VN_WORLD_PROTOTYPE_ID, 0), 3)},
      {VN_WORLD_SCENE_ID, "world_scene", filled<vnWorldSceneTable>(api_request(VN_WORLD_SCENE_ID, 0), 2)},
      {VN_RENDER_ID, "render", filled<vnRenderTable>(api_request(VN_RENDER_ID, 0), 137)},
      {VN_RENDER_ATLAS_ID, "render_atlas", filled<vnRenderAtlasTable>(api_request(VN_RENDER_ATLAS_ID, 0), 16)},
      {VN_RENDER_CLIP_ID, "render_clip", filled<vnRenderClipTable>(api_request(VN_RENDER_CLIP_ID, 0), 3)},
      {VN_RENDER_FONT_ID, "render_font", filled<vnRenderFontTable>(api_request(VN_RENDER_FONT_ID, 0), 3)},
      {VN_RENDER_GEOMETRY_ID, "render_geometry", filled<vnRenderGeometryTable>(api_request(VN_RENDER_GEOMETRY_ID, 0), 36)},
      {VN_RENDER_IMAGE_ID, "render_image", filled<vnRenderImageTable>(api_request(VN_RENDER_IMAGE_ID, 0), 19)},
      {VN_RENDER_MATERIAL_ID, "render_material", filled<vnRenderMaterialTable>(api_request(VN_RENDER_MATERIAL_ID, 0), 22)},
      {VN_RENDER_MATERIAL_INPUT_BLOCK_ID, "render_material_input_block",
       filled<vnRenderMaterialInputBlockTable>(api_request(VN_RENDER_MATERIAL_INPUT_BLOCK_ID, 0), 3)},
      {VN_RENDER_POSE_ID, "render_pose", filled<vnRenderPoseTable>(api_request(VN_RENDER_POSE_ID, 0), 13)},
      {VN_RENDER_POSE_GRAPH_ID, "render_pose_graph", filled<vnRenderPoseGraphTable>(api_request(VN_RENDER_POSE_GRAPH_ID, 0), 12)},
      {VN_RENDER_POSE_NODE_ID, "render_pose_node", filled<vnRenderPoseNodeTable>(api_request(VN_RENDER_POSE_NODE_ID, 0), 6)},
      {VN_RENDER_SKELETON_ID, "render_skeleton", filled<vnRenderSkeletonTable>(api_request(VN_RENDER_SKELETON_ID, 0), 2)},
      {VN_RENDER_SKIN_ID, "render_skin", filled<vnRenderSkinTable>(api_request(VN_RENDER_SKIN_ID, 0), 8)},
      {VN_ASSETS_MESH_CONTENT_ID, "assets_mesh_content", filled<vnAssetsMeshContentTable>(api_request(VN_ASSETS_MESH_CONTENT_ID, 0), 11)},
      {VN_EDIT_ID, "edit", filled<vnEditTable>(api_request(VN_EDIT_ID, 0), 53)},
      {VN_INPUT_ID, "input", filled<vnInputTable>(api_request(VN_INPUT_ID, 0), 74)},
      {VN_IO_ID, "io", filled<vnIoTable>(api_request(VN_IO_ID, 0), 24)},
      {VN_LOC_ID, "loc", filled<vnLocTable>(api_request(VN_LOC_ID, 0), 13)},
      {VN_MARKS_ID, "marks", filled<vnMarksTable>(api_request(VN_MARKS_ID, 0), 2)},
      {VN_NET_ID, "net", filled<vnNetTable>(api_request(VN_NET_ID, 0), 20)},
      {VN_PLOT_ID, "plot", filled<vnPlotTable>(api_request(VN_PLOT_ID, 0), 9)},
      {VN_PROCESS_ID, "process", filled<vnProcessTable>(api_request(VN_PROCESS_ID, 0), 14)},
      {VN_RANDOM_ID, "random", filled<vnRandomTable>(api_request(VN_RANDOM_ID, 0), 24)},
      {VN_SET_ID, "set", filled<vnSetTable>(api_request(VN_SET_ID, 0), 15)},
      {VN_SETTINGS_ID, "settings", filled<vnSettingsTable>(api_request(VN_SETTINGS_ID, 0), 19)},
      {VN_STREAM_ID, "stream", filled<vnStreamTable>(api_request(VN_STREAM_ID, 0), 6)},
      {VN_STRINGS_ID, "strings", filled<vnStringsTable>(api_request(VN_STRINGS_ID, 0), 24)},
      {VN_TASKS_ID, "tasks", filled<vnTasksTable>(api_request(VN_TASKS_ID, 0), 3)},
      {VN_TOGGLE_ID, "toggle", filled<vnToggleTable>(api_request(VN_TOGGLE_ID, 0), 9)},
      {VN_WIRE_ID, "wire", filled<vnWireTable>(api_request(VN_WIRE_ID, 0), 3)},
      {VN_WORLD_NAV_ID, "world_nav", filled<vnWorldNavTable>(api_request(VN_WORLD_NAV_ID, 0), 9)},
      {VN_WORLD_SHAPE_ID, "world_shape", filled<vnWorldShapeTable>(api_request(VN_WORLD_SHAPE_ID, 0), 2)},
      {VN_WORLD_SKELETON_ID, "world_skeleton", filled<vnWorldSkeletonTable>(api_request(VN_WORLD_SKELETON_ID, 0), 13)},
      {VN_WORLD_SKIN_ID, "world_skin", filled<vnWorldSkinTable>(api_request(VN_WORLD_SKIN_ID, 0), 9)},
      {VN_WORLD_TAGS_ID, "world_tags", filled<vnWorldTagsTable>(api_request(VN_WORLD_TAGS_ID, 0), 9)},
      {VN_WORLD_VFX_ID, "world_vfx", filled<vnWorldVfxTable>(api_request(VN_WORLD_VFX_ID, 0), 4)},
      {VN_WORLD_VOLUME_ID, "world_volume", filled<vnWorldVolumeTable>(api_request(VN_WORLD_VOLUME_ID, 0), 6)},
      {VN_WORLD_SPRITE_ID, "world_sprite", filled<vnWorldSpriteTable>(api_request(VN_WORLD_SPRITE_ID, 0), 46)},
      {VN_WORLD_TEXT_ID, "world_text", filled<vnWorldTextTable>(api_request(VN_WORLD_TEXT_ID, 0), 45)},
      {VN_WORLD_TILES_ID, "world_tiles", filled<vnWorldTilesTable>(api_request(VN_WORLD_TILES_ID, 0), 75)},
      {VN_RENDER_TEXT_ID, "render_text", filled<vnRenderTextTable>(api_request(VN_RENDER_TEXT_ID, 0), 72)},
      {VN_RENDER_TEXT_STYLE_ID, "render_text_style", filled<vnRenderTextStyleTable>(api_request(VN_RENDER_TEXT_STYLE_ID, 0), 1)},
      {VN_DRAW_ID, "draw", filled<vnDrawTable>(api_request(VN_DRAW_ID, 0), 62)},
      {VN_WORLD_MESH_ID, "world_mesh", filled<vnWorldMeshTable>(api_request(VN_WORLD_MESH_ID, 0), 56)},
      {VN_WORLD_UI_ID, "world_ui", filled<vnWorldUiTable>(api_request(VN_WORLD_UI_ID, 0), 228)},
  };
  for (const Row& r : rows) {
    EXPECT(std::string(r.name) + ": every slot set, the directory's count", r.ok);
    EXPECT(std::string(r.name) + ": one address, null for version 1",
           api_request(r.id, 0) == api_request(r.id, 0) && !api_request(r.id, 1) && r.id == core::id32(r.name));
  }
}

using plugin::testing::symbol;

// A database over a folder of a.png (with tags) and b.png, indexed.
struct Assets : assets::testing::TestDb {
  vorn::test::TempDir temp;
  Assets() {
    assets::testing::make_tree(temp.path, {"a.png", "b.png"});
    std::string meta = assets::testing::meta_text("6f1d2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b");
    io::write_file((temp.path + "/a.png.meta.vn").c_str(), meta.data(), meta.size());
    assets::db::define_root(handle, temp.path.c_str(), "", "");
    assets::db::index_root(handle, 0);
  }
  std::string path(const char* rel) const { return temp.path + "/" + rel; }
};

void assets_tables() {
  ScopedHost host;
  Project project;
  assets::testing::ScopedRegistry registry;
  Assets db;
  const u32 id = core::id32("plugin.assets");
  load(project.copy("libvorn_test_plugin.so", "libassets.so").c_str(), id, id);
  auto run = symbol<void (*)(u32, u32, u32, u32, const u32*, int*)>(id, "vorn_test_plugin_assets");
  const u32 type = core::id32("vorn: type/image.asset"), a = strings::add("a.png");
  assets::set_handle(type, a, 7);
  const u32 tags[2] = {strings::add("tag.one"), strings::add("tag.two")};
  int out[7] = {-9, -9, -9, -9, -9, -9, -9};
  if (run) run(db.handle, type, a, core::id32("no such asset"), tags, out);
  EXPECT("a forward answers the stored handle", out[0] == 7);
  EXPECT("assets_db_list appends both items after the three already there", out[1] == 5 && out[2] == 1);
  EXPECT("an unknown id's item by value: root index -1, not valid", out[3] == -1 && out[4] == 0);
  EXPECT("add_tags reads its input range", out[5] == 2);
  EXPECT("assets_get_image(0) is 0", out[6] == 0);

  const vnAssetsGetTable* get = assets_get_table(0);
  vnAssetRef stored{a, 0, 0xabcd00000000ull | 42u}, by_id{a, 0, 0};
  EXPECT("a reference's own handle comes first, else the stored one",
         get->assets_get_ref(&stored, type) == 42 && get->assets_get_ref(&by_id, type) == 7 &&
             get->assets_get_ref(nullptr, type) == 0);

  const vnAssetsDbTable* t = assets_db_table(0);
  vnRange wrong{(void*)tags, 2, 0, 8};
  vnRange got{nullptr, 0, 0, 4};
  i32 lines = vorn::test::count_problem_lines("input element_size 8 where 4", [&] {
    t->assets_db_get_tagged_from_list(db.handle, &wrong, &got);
  });
  EXPECT("an input range of the wrong element size is refused", lines == 1 && got.count == 0);
  vnRange one{(void*)tags, 1, 0, 4};
  t->assets_db_get_tagged_from_list(db.handle, &one, &got);
  EXPECT("get_tagged_from_list answers the tagged asset", got.count == 1 && ((u32*)got.data)[0] == a);
  free(got.data);
  unload(id);
}

void loaders() {
  ScopedHost host;
  Project project;
  assets::testing::Scope scope;
  assets::testing::ScopedRegistry registry;
  const u32 id = core::id32("plugin.loaders");
  load(project.copy("libvorn_test_plugin.so", "libloaders.so").c_str(), id, id);
  auto reg = symbol<u32 (*)(u32, int*)>(id, "vorn_test_plugin_assets_loader");
  const u32 type = core::id32("vorn: type/thing.asset");
  int seen[5] = {};
  u32 handle = reg ? reg(type, seen) : 0;
  vn::Array<ID32> rows(vn::default_allocator()), data(vn::default_allocator());
  vn::array::push(rows, core::id32("x"));
  vn::array::push(rows, core::id32("y"));
  vn::array::push(data, core::id32("x"));
  vn::array::push(data, core::id32("y"));
  assets::run_loaders(type, rows, data, 5);
  EXPECT("the loader sees two views of equal count, user last, the tag passed through",
         handle && seen[0] == 1 && seen[1] == 2 && seen[2] == 2 && seen[3] == 1 && seen[4] == 5);
  EXPECT("the loader is the plugin's registration", tracked_count(id) == 1);

  u32 empty = 0;
  i32 lines = vorn::test::count_problem_lines("an empty loader is registered", [&] {
    empty = assets_table(0)->assets_register_loader(type, nullptr, nullptr);
    assets::run_loaders(type, rows, data, 5);
  });
  EXPECT("a null loader gets a handle, one warning, and never runs",
         empty && empty != handle && lines == 1 && seen[0] == 2);

  unload(id);
  assets::run_loaders(type, rows, data, 5);
  EXPECT("after unload its loader is no longer called", seen[0] == 2);
}

void commits() {
  assets::testing::ScopedRegistry registry;
  Assets db;
  const vnAssetsDbTable* t = assets_db_table(0);
  assets::db::add_dependency(db.handle, strings::add("a.png"), strings::add("b.png"));
  assets::db_unmodified(db.data(), "image", "v1", strings::add("a.png"));
  const std::string times_file = db.data().roots.items[0].times_path;
  t->assets_db_commit(db.handle);
  t->assets_db_commit_post(db.handle);
  t->assets_db_commit_refs(db.handle);
  EXPECT("the three commit slots write the memory, times and references files",
         io::exists(db.path("vorn.project/assets.vn").c_str()) && io::exists(times_file.c_str()) &&
             io::exists(db.path("vorn.project/refs.vn").c_str()));
  vnDBItem item = t->assets_db_asset_from_id(db.handle, strings::add("a.png"));
  EXPECT("an item by value carries the record's texts", item.valid && item.root_index == 0 &&
                                                              item.asset_id == strings::add("a.png") &&
                                                              std::string(item.asset, (size_t)item.asset_len) == "a.png");
}

// The database table's answers a plugin reads: roots by their prefix's id, an item it adds, a
// list filtered by subtype, a record by its meta UUID, and the compile state of a record.
void db_answers() {
  assets::testing::ScopedRegistry registry;
  Assets db;
  const vnAssetsDbTable* t = assets_db_table(0);
  vorn::test::TempDir second;
  assets::testing::make_tree(second.path, {"c.png"});
  const i32 extra = t->assets_db_define_root(db.handle, second.path.c_str(), "", "extra/");
  const vnID32 prefix = strings::add("extra/"), unknown = core::id32("plugin.db.no such prefix");
  EXPECT("a root by its prefix's id: its index and folder; no id or an id without a text: -1 and null",
         extra == 1 && t->assets_db_root_index(db.handle, &prefix) == 1 &&
             std::string(t->assets_db_root_path(db.handle, &prefix)) == second.path &&
             t->assets_db_root_index(db.handle, nullptr) == -1 && t->assets_db_root_index(db.handle, &unknown) == -1 &&
             t->assets_db_root_path(db.handle, &unknown) == nullptr);

  const std::string c = second.path + "/c.png";
  EXPECT("the new root's file is not indexed yet", !t->assets_db_has(db.handle, strings::add("extra/c.png")));
  t->assets_db_add_item(db.handle, c.c_str(), second.path.c_str(), false);
  EXPECT("add_item adds the file under its root's prefix", t->assets_db_has(db.handle, strings::add("extra/c.png")));

  vnRange any{nullptr, 0, 0, sizeof(vnDBItem)}, none{nullptr, 0, 0, sizeof(vnDBItem)}, empty{nullptr, 0, 0, sizeof(vnDBItem)};
  t->assets_db_list_in(db.handle, "png", nullptr, &any);
  t->assets_db_list_in(db.handle, "png", "", &empty);
  t->assets_db_list_in(db.handle, "png", "x", &none);
  EXPECT("list_in: no subtype and an empty one list every png, a one-letter subtype none of them",
         any.count == 3 && empty.count == 3 && none.count == 0);
  free(any.data);
  free(empty.data);
  free(none.data);

  const UUID uuid = core::uuid_parse("6f1d2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b");
  const vnDBItem by_uuid = t->assets_db_asset_from_uuid(db.handle, vnUUID{uuid.hi, uuid.lo});
  EXPECT("a record by its meta UUID", by_uuid.valid && by_uuid.asset_id == strings::add("a.png") && by_uuid.root_index == 0);

  assets::db_unmodified(db.data(), nullptr, "v1", strings::add("a.png"));
  EXPECT("is_modified: a record compiled at that version is not, one never compiled is, a dead database never",
         !t->assets_db_is_modified(db.handle, "v1", "a.png") && t->assets_db_is_modified(db.handle, "v1", "b.png") &&
             !t->assets_db_is_modified(0x5151, "v1", "b.png"));
}

void audio_play() {
  ScopedHost host;
  Project project;
  audio::testing::Offline offline;
  const u32 id = core::id32("plugin.audio");
  load(project.copy("libvorn_test_plugin.so", "libaudio.so").c_str(), id, id);
  auto play = symbol<u32 (*)(u32)>(id, "vorn_test_plugin_audio_play");
  EXPECT("audio_play of an invalid playable answers all bits set", play && play(12345) == 0xffffffffu);
  const vnAudioTable* t = audio_table(0);
  EXPECT("voice getters of a dead voice answer their neutral values",
         !t->audio_playing(0xffffffffu) && t->audio_volume_of(0xffffffffu) == 0.0f && !t->audio_pause_of(0xffffffffu));
  unload(id);
}

// A tween pool and a row of the blocks fixture type whose number field is "value".
struct Tweens {
  vorn::test::blocks_fixture::Scope scope;
  blocks::BlockAnims pool = blocks::anim::create();
  blocks::BlockStruct target = blocks::create(strings::add("vorn: blocks/test/test.block"));
  blocks::BlockInstance row = blocks::add(target);
  ~Tweens() {
    blocks::destroy(target);
    blocks::anim::destroy(pool);
  }
  f64 value() const { return blocks::field_value(target, row, 0).as.float64; }
};

void tweens() {
  ScopedHost host;
  Project project;
  Tweens rig;
  const u32 id = core::id32("plugin.tweens");
  load(project.copy("libvorn_test_plugin.so", "libtweens.so").c_str(), id, id);
  auto tween = symbol<u32 (*)(u32, u32, u32, const char*, f64, f64, int*)>(id, "vorn_test_plugin_tween");
  const vnBlocksAnimTable* t = blocks_anim_table(0);
  int seen[3] = {};

  u32 now = tween ? tween(rig.pool.id, rig.target, rig.row, "value", 4.0, 0.0, seen) : 0;
  EXPECT("a tween is the plugin's registration until it ends", now && tracked_count(id) == 1);
  if (!tween) return;  // the library was refused: the check above failed, nothing to call
  t->blocks_anim_tick(rig.pool.id, 0.016);
  EXPECT("duration 0 completes on the next tick with its end value, user last, not aborted",
         rig.value() == 4.0 && seen[0] == 1 && seen[1] == 0 && seen[2] == 1 && t->blocks_anim_count(rig.pool.id) == 0);
  EXPECT("an ended tween is no longer tracked", tracked_count(id) == 0);

  u32 cancelled = tween(rig.pool.id, rig.target, rig.row, "value", 9.0, 1.0, seen);
  t->blocks_anim_cancel(rig.pool.id, cancelled);
  t->blocks_anim_tick(rig.pool.id, 2.0);
  EXPECT("cancel never calls the completion and writes nothing", seen[0] == 1 && rig.value() == 4.0 &&
                                                                     tracked_count(id) == 0);
  EXPECT("an empty path adds nothing", tween(rig.pool.id, rig.target, rig.row, "", 1.0, 1.0, seen) == 0);

  u32 left = tween(rig.pool.id, rig.target, rig.row, "value", 8.0, 1.0, seen);
  t->blocks_anim_tick(rig.pool.id, 0.5);
  EXPECT("half way: progress 0.5, the value between", t->blocks_anim_get_progress(rig.pool.id, left) == 0.5 &&
                                                          rig.value() == 6.0);
  unload(id);
  t->blocks_anim_tick(rig.pool.id, 5.0);
  EXPECT("after unload the tween ends without calling into the plugin", seen[0] == 1 && rig.value() == 8.0 &&
                                                                            t->blocks_anim_count(rig.pool.id) == 0);
}

// A number value as a plugin passes it.
vnBlockFieldValue number(f64 v) {
  vnBlockFieldValue out{};
  out.type = core::id32("number");
  memcpy(out.as.bytes, &v, sizeof v);
  return out;
}

blocks::BlockFieldValue engine_number(f64 v) {
  const vnBlockFieldValue n = number(v);
  return value_in(&n);
}

// Three rows tweened alike (0 to 10 over one second, linear), a quarter second in: `slot` acts
// on the first through the table, `engine` on the second through the engine, `baseline` (if
// any) on the third. After another quarter second the first two agree (value, progress,
// activity) and differ from the third, so the operation was seen.
using TweenOp = void (*)(const vnBlocksAnimTable*, u32 pool, u32 tween);
using EngineOp = void (*)(blocks::BlockAnims pool, u32 tween);
bool tween_twins(TweenOp slot, EngineOp engine, EngineOp baseline) {
  Tweens rig;
  const vnBlocksAnimTable* t = (const vnBlocksAnimTable*)api_request(VN_BLOCKS_ANIM_ID, 0);
  blocks::BlockInstance rows[3] = {rig.row, blocks::add(rig.target), blocks::add(rig.target)};
  u32 tweens[3];
  for (int i = 0; i < 3; ++i)
    tweens[i] = blocks::anim::add(rig.pool, rig.target, rows[i], "value", value_in(nullptr), engine_number(10), 1.0,
                                  core::id32("linear"));
  blocks::anim::tick(rig.pool, 0.25);
  slot(t, rig.pool.id, tweens[0]);
  engine(rig.pool, tweens[1]);
  if (baseline) baseline(rig.pool, tweens[2]);
  blocks::anim::tick(rig.pool, 0.25);
  struct Seen {
    f64 value, progress;
    bool active;
    bool operator==(const Seen& o) const { return value == o.value && progress == o.progress && active == o.active; }
  } seen[3];
  for (int i = 0; i < 3; ++i)
    seen[i] = {blocks::field_value(rig.target, rows[i], 0).as.float64, blocks::anim::get_progress(rig.pool, tweens[i]),
               blocks::anim::is_active(rig.pool, tweens[i])};
  return seen[0] == seen[1] && !(seen[0] == seen[2]);
}

void blocks_anim_rows() {
  using A = const vnBlocksAnimTable*;
  using P = blocks::BlockAnims;
  struct Row {
    const char* name;
    TweenOp slot;
    EngineOp engine;
    EngineOp baseline = nullptr;
  };
  const Row rows[] = {
      {"blocks_anim_pause", [](A t, u32 p, u32 w) { t->blocks_anim_pause(p, w); }, [](P p, u32 w) { blocks::anim::pause(p, w); }},
      {"blocks_anim_resume",
       [](A t, u32 p, u32 w) {
         blocks::anim::pause(P{p}, w);
         t->blocks_anim_resume(p, w);
       },
       [](P p, u32 w) {
         blocks::anim::pause(p, w);
         blocks::anim::resume(p, w);
       },
       [](P p, u32 w) { blocks::anim::pause(p, w); }},
      {"blocks_anim_stop", [](A t, u32 p, u32 w) { t->blocks_anim_stop(p, w); }, [](P p, u32 w) { blocks::anim::stop(p, w); }},
      {"blocks_anim_set_from",
       [](A t, u32 p, u32 w) {
         const vnBlockFieldValue v = number(4);
         t->blocks_anim_set_from(p, w, &v);
       },
       [](P p, u32 w) { blocks::anim::update_from(p, w, engine_number(4)); }},
      {"blocks_anim_set_to",
       [](A t, u32 p, u32 w) {
         const vnBlockFieldValue v = number(30);
         t->blocks_anim_set_to(p, w, &v);
       },
       [](P p, u32 w) { blocks::anim::update_to(p, w, engine_number(30)); }},
      {"blocks_anim_set_duration", [](A t, u32 p, u32 w) { t->blocks_anim_set_duration(p, w, 3.0); },
       [](P p, u32 w) { blocks::anim::update_duration(p, w, 3.0); }},
      {"blocks_anim_set_easing", [](A t, u32 p, u32 w) { t->blocks_anim_set_easing(p, w, core::id32("in_cubic")); },
       [](P p, u32 w) { blocks::anim::update_easing(p, w, core::id32("in_cubic")); }},
      {"blocks_anim_reset", [](A t, u32 p, u32 w) { t->blocks_anim_reset(p, w); }, [](P p, u32 w) { blocks::anim::reset_elapsed(p, w); }},
      {"blocks_anim_set_from_current",
       [](A t, u32 p, u32 w) {
         const vnBlockFieldValue v = number(-6);
         t->blocks_anim_set_from_current(p, w, &v);
       },
       [](P p, u32 w) { blocks::anim::retarget(p, w, engine_number(-6)); }},
  };
  for (const Row& r : rows)
    EXPECT(std::string("blocks_anim / ") + r.name + ": the engine's own effect on the tween", tween_twins(r.slot, r.engine, r.baseline));

  const vnBlocksAnimTable* t = (const vnBlocksAnimTable*)api_request(VN_BLOCKS_ANIM_ID, 0);
  {
    Tweens rig;
    const u32 w = blocks::anim::add(rig.pool, rig.target, rig.row, "value", value_in(nullptr),
                                    engine_number(10), 1.0, core::id32("linear"));
    const bool running = t->blocks_anim_is_active(rig.pool.id, w) == blocks::anim::is_active(rig.pool, w) &&
                         t->blocks_anim_is_active(rig.pool.id, w);
    blocks::anim::pause(rig.pool, w);
    EXPECT("blocks_anim_is_active: the engine's answer running and paused",
           running && t->blocks_anim_is_active(rig.pool.id, w) == blocks::anim::is_active(rig.pool, w) &&
               !t->blocks_anim_is_active(rig.pool.id, w));
  }
  {
    vorn::test::blocks_fixture::Scope scope;
    const u32 pool = t->blocks_anim_create();
    const bool made = blocks::anim::valid(blocks::BlockAnims{pool}) && t->blocks_anim_valid(pool);
    t->blocks_anim_destroy(pool);
    EXPECT("blocks_anim_create / _valid / _destroy: a live pool, then none",
           made && !blocks::anim::valid(blocks::BlockAnims{pool}) && !t->blocks_anim_valid(pool));
  }
}

bool near(vnFloat3 a, f32 r, f32 g, f32 b) {
  return std::fabs(a.x - r) < 1e-5f && std::fabs(a.y - g) < 1e-5f && std::fabs(a.z - b) < 1e-5f;
}

void small_tables() {
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.core");
  load(project.copy("libvorn_test_plugin.so", "libcore.so").c_str(), id, id);
  auto run = symbol<void (*)(const char*, f64, vnFloat3*, f64*, int*)>(id, "vorn_test_plugin_core");
  vnFloat3 green{-1, -1, -1};
  f64 number = 0;
  int valid[2] = {-1, -1};
  if (run) run("no_such_config.field", 2.5, &green, &number, valid);
  EXPECT("through the plugin: hue 1/3 is green, an unknown key answers the fallback, UUID records by value",
         near(green, 0, 1, 0) && number == 2.5 && valid[0] == 0 && valid[1] == 1);
  unload(id);

  const vnColorsTable* c = colors_table(0);
  EXPECT("hues 0, 1/3 and 2/3 are red, green and blue; 1.25 is 0.25",
         near(c->colors_hue_to_rgb(0), 1, 0, 0) && near(c->colors_hue_to_rgb(1.0f / 3), 0, 1, 0) &&
             near(c->colors_hue_to_rgb(2.0f / 3), 0, 0, 1) &&
             near(c->colors_hue_to_rgb(1.25f), c->colors_hue_to_rgb(0.25f).x, c->colors_hue_to_rgb(0.25f).y,
                  c->colors_hue_to_rgb(0.25f).z));

  const vnConfigTable* cf = config_table(0);
  EXPECT("config: outside the records there is no name, block or row",
         !cf->config_name_at(-1) && !cf->config_name_at(cf->config_count()) && cf->config_block_at(-1) == 0 &&
             cf->config_instance_at(cf->config_count()) == 0);

  const vnCoreTable* k = core_table(0);
  const char text[] = "scramble me twice";
  char once[sizeof text], twice[sizeof text];
  k->core_scramble(text, (int)sizeof text, once);
  k->core_scramble(once, (int)sizeof text, twice);
  EXPECT("scramble twice restores the input", memcmp(once, text, sizeof text) != 0 && memcmp(twice, text, sizeof text) == 0);

  char digits[6] = "xxxxx";
  k->core_base62_u32(62, digits, 1, 6);
  EXPECT("base62_u32 of 62 writes 0 then 1 from the offset", std::string(digits) == "x01xx");
  char tight[6] = "xxxxx";
  i32 refused = vorn::test::count_problem_lines("core_base62_u32", [&] {
    k->core_base62_u32(62, tight, 3, 5);
    k->core_base62_u32(7, tight, -1, 5);
  });
  EXPECT("base62_u32 writes nothing at or past max - 1, nor before the buffer", refused == 2 && std::string(tight) == "xxxxx");
  k->core_base62_u32(62, tight, 2, 5);
  EXPECT("a digit just below max - 1 is written", std::string(tight) == "xx01x");

  vnUUID u = k->core_uuid_random();
  char* b62 = k->core_uuid_base62(u);
  vnUUID back = k->core_uuid_from_base62(b62);
  free(b62);
  vnUUID none{1, 1};
  i32 lines = vorn::test::count_problem_lines("has no '-'", [&] { none = k->core_uuid_from_base62("abc"); });
  EXPECT("a base-62 UUID reads back; a text without '-' is refused with one line",
         back.a == u.a && back.b == u.b && none.a == 0 && none.b == 0 && lines == 1);
  EXPECT("uuid_valid is false with a zero word",
         !k->core_uuid_valid({0, 5}) && !k->core_uuid_valid({5, 0}) && k->core_uuid_valid({5, 5}));
  u64 tagged = k->core_tag(42, 23);
  EXPECT("tags: a tagged handle checks and untags; a null handle stays 0",
         k->core_check_tag(tagged, 23) && !k->core_check_tag(tagged, 22) && k->core_untag(tagged) == 42 &&
             k->core_tag(0, 23) == 0);

  // Null texts, outputs and states: the empty input's answer, nothing written.
  char kept[8] = "kkkkkkk";
  vnUUID parsed = k->core_uuid_parse(nullptr);
  k->core_to_base62(99, nullptr, 0, 8);
  k->core_to_base62(99, kept, -1, 8);
  k->core_random_base62(nullptr, 4);
  u32 state[20] = {1};
  k->core_random_base62_from(nullptr, kept, 4);
  k->core_random_base62_from(state, nullptr, 4);
  k->core_scramble(nullptr, 4, kept);
  k->core_scramble("abcd", 4, nullptr);
  k->core_scramble("abcd", 0, kept);
  refused = vorn::test::count_problem_lines("core_base62_u32", [&] { k->core_base62_u32(5, nullptr, 0, 4); });
  uint64_t low = 1, high = 1;
  k->core_hash_128(nullptr, 0, &low, &high);
  u64 e_hi = 0, e_lo = 0;
  core::hash_128("", 0, &e_hi, &e_lo);
  uint64_t only_low = 0;
  k->core_hash_128("ab", 2, &only_low, nullptr);
  u64 ab_hi = 0, ab_lo = 0;
  core::hash_128("ab", 2, &ab_hi, &ab_lo);
  uint64_t only_high = 0;
  k->core_hash_128("ab", 2, nullptr, &only_high);
  uint64_t untouched_low = 3, untouched_high = 3;
  k->core_hash_128(nullptr, 5, &untouched_low, &untouched_high);
  EXPECT("null texts and outputs: the empty input's hash and UUID, nothing written, one line for base62_u32",
         parsed.a == 0 && parsed.b == 0 && std::string(kept) == "kkkkkkk" && refused == 1 &&
             k->core_uuid_to_string(u, nullptr) == 0 && k->core_hash_32(nullptr, 9) == core::hash_32("", 0) &&
             k->core_hash_64(nullptr, 9) == core::hash_64("", 0) && low == e_lo && high == e_hi && only_low == ab_lo &&
             only_high == ab_hi && ab_hi != e_hi && untouched_low == 0 && untouched_high == 0 &&
             plugin::testing::same_uuid(k->core_uuid_from_name(nullptr), core::uuid_from_name("")));
  const vnConfigTable* conf = config_table(0);
  EXPECT("config_get_string without a length pointer answers the fallback",
         std::string(conf->config_get_string("no_such_config.text", "fallback", nullptr)) == "fallback");
  const vnBytesTable* by = bytes_table(0);
  const vnHandle32 empty = by->bytes_create(nullptr, 4, true);
  EXPECT("an owned record of no data keeps none", by->bytes_valid(empty) && by->bytes_data(empty) == nullptr);
  by->bytes_destroy(empty);
}

// The curve module for a case, started when the process has not.
struct Curves {
  vorn::test::blocks_fixture::Scope blocks;
  bool owned = !curve::initialized();
  Curves() {
    if (owned) curve::init();
  }
  ~Curves() {
    if (owned) curve::shutdown();
  }
};

vnCurveKey key_at(f64 time, f64 value) {
  vnCurveKey k{};
  k.time = time;
  k.value = value;
  k.interp = core::id32("linear");
  k.tangent_in = k.tangent_out = core::id32("free");
  return k;
}

void curves() {
  ScopedHost host;
  Project project;
  Curves modules;
  const u32 id = core::id32("plugin.curve");
  load(project.copy("libvorn_test_plugin.so", "libcurve.so").c_str(), id, id);
  auto make = symbol<u32 (*)(const vnCurveKey*, const vnCurveKey*, f64, f64*)>(id, "vorn_test_plugin_curve");
  const vnCurveKey two[2] = {key_at(0, 0), key_at(2, 4)};
  const vnCurveKey third = key_at(1, 10);
  f64 out[3] = {-1, -1, -1};
  u32 c = make ? make(two, &third, 0.5, out) : 0;
  EXPECT("keys from an input range and by pointer, read by value", c && out[1] == 3 && out[2] == 1.0 && out[0] == 5.0);
  unload(id);

  const vnCurveTable* t = curve_table(0);
  vnCurveKey early = key_at(-3, 1);
  t->curve_set_key(c, 1, &early);
  EXPECT("set_key keeps a key 1e-5 after the previous one", std::fabs(t->curve_get_key(c, 1).time - 1e-5) < 1e-12);
  vnRange none{nullptr, 0, 0, sizeof(vnCurveKey)};
  t->curve_set_keys(c, &none);
  EXPECT("an empty range clears the keys", t->curve_key_count(c) == 0);
  vnEasing e = t->curve_get_easing(c);
  EXPECT("a keys curve's easing is {linear, ease_out}",
         e.shape == core::id32("linear") && e.dir == core::id32("ease_out") && t->curve_get_mode(c) == core::id32("keys"));
  for (int budget : {0, 1, 2}) {
    u32 eased = t->curve_create_easing(vnEasing{core::id32("quad"), core::id32("ease_in_out")});
    t->curve_bake_easing(eased, budget);
    EXPECT("bake_easing with max_keys " + std::to_string(budget) + " keeps at most two keys",
           t->curve_key_count(eased) <= 2 && t->curve_key_count(eased) >= 1 && t->curve_get_mode(eased) == core::id32("keys"));
    t->curve_destroy(eased);
  }
  t->curve_destroy(c);
  EXPECT("a dead curve answers the default key", t->curve_get_key(c, 0).interp == core::id32("unknown"));
}

void easings() {
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.easing");
  load(project.copy("libvorn_test_plugin.so", "libeasing.so").c_str(), id, id);
  auto ease = symbol<float (*)(const char*, float)>(id, "vorn_test_plugin_ease");
  const vnEasingTable* e = easing_table(0);
  EXPECT("through the plugin: \"quad_in\" at 0.5 is 0.25, an unknown name eases linearly",
         ease && ease("quad_in", 0.5f) == 0.25f && ease("nope", 0.3f) == 0.3f);
  unload(id);
  vnEasing nope = e->easing_parse("nope"), back = e->easing_parse("back_in"), none = e->easing_parse(nullptr);
  EXPECT("easing_parse: \"nope\" and null are {linear, ease_out}; \"back_in\" is {back, ease_in}",
         nope.shape == core::id32("linear") && nope.dir == core::id32("ease_out") && none.shape == nope.shape &&
             none.dir == nope.dir && back.shape == core::id32("back") && back.dir == core::id32("ease_in"));
  EXPECT("each curve function is the engine's evaluation of its shape and direction",
         e->easing_cubic_out(0.5f) == e->easing_evaluate(core::id32("cubic"), core::id32("ease_out"), 0.5f) &&
             e->easing_bounce_out(0.3f) == e->easing_evaluate(core::id32("bounce"), core::id32("ease_out"), 0.3f) &&
             e->easing_elastic_in_out(0.7f) ==
                 e->easing_evaluate(core::id32("elastic"), core::id32("ease_in_out"), 0.7f) &&
             e->easing_linear(1.7f) == 1.7f);
}

// One frame: the clock moved forward, then the sections and queues.
void step(f64 dt) {
  runtime::advance_clock(dt);
  runtime::tick_callbacks(dt);
}

void frames() {
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.frame");
  load(project.copy("libvorn_test_plugin.so", "libframe.so").c_str(), id, id);
  auto add = symbol<void (*)(u32, f64, int, int*, u32*)>(id, "vorn_test_plugin_frame");
  int seen[9] = {};
  u32 h[5] = {};
  i32 warned = vorn::test::count_problem_lines("never called", [&] {
    if (add) add(frame::kSectionSim, 0.5, 3, seen, h);
  });
  EXPECT("every registration answers a handle; the null tick warns once",
         h[0] && h[1] && h[2] && h[3] && h[4] && warned == 1);
  step(0.2);
  EXPECT("ticks run highest order first: 1, the once tick at 0.5, then -1; the null tick never",
         seen[0] == 3 && seen[1] == 1 && seen[2] == 2 && seen[3] == -1);
  EXPECT("the once tick is removed after its run: on-remove gets data, then remove_user",
         seen[5] == 1 && seen[6] == 1);
  EXPECT("the queued callback ran once", seen[8] == 1);
  const vnFrameTable* f = frame_table(0);
  EXPECT("tick_off refuses 0 and a handle that is no longer live", !f->frame_tick_off(0) && !f->frame_tick_off(h[2]));
  EXPECT("an id that is no section answers 0",
         f->frame_tick_on(core::id32("no section"), [](double, void*) {}, nullptr, 0.0f) == 0);
  int own = 0;
  const u32 live = f->frame_tick_on(frame::kSectionSim, [](double, void* user) { ++*(int*)user; }, &own, 0.0f);
  step(0.2);
  const int before_off = own;
  const bool off = f->frame_tick_off(live), again = f->frame_tick_off(live);
  step(0.2);
  EXPECT("tick_off of a live tick is true once, and the tick runs no more", before_off == 1 && off && !again && own == 1);
  const i32 null_queued = vorn::test::count_problem_lines("never called", [&] {
    f->frame_tick_queue(nullptr, nullptr);
    f->frame_tick_end(nullptr, nullptr);
  });
  frame::flush_tick_queue();
  EXPECT("tick_queue and tick_end without a function warn once each and call nothing", null_queued == 2);
  for (int i = 0; i < 11; ++i) step(0.2);
  EXPECT("tick_schedule(0.5, 3) runs three times, then its on-remove once", seen[7] == 3 && seen[5] == 2);
  EXPECT("what is still registered is the plugin's: two ticks and the null tick", tracked_count(id) == 3);
  int ticks = seen[0];
  unload(id);
  EXPECT("unload removes the null tick through the engine: its on-remove runs once", seen[5] == 3);
  step(0.2);
  EXPECT("after unload the next frame calls none of its ticks", seen[0] == ticks && seen[8] == 1);
}

void queued_at_unload() {
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.queued");
  load(project.copy("libvorn_test_plugin.so", "libqueued.so").c_str(), id, id);
  auto add = symbol<void (*)(u32, f64, int, int*, u32*)>(id, "vorn_test_plugin_frame");
  int seen[9] = {};
  u32 h[5] = {};
  if (add) add(frame::kSectionSim, 0.0, 0, seen, h);
  EXPECT("a queue, ticks and a timed callback are registered", tracked_count(id) == 6);
  unload(id);
  step(0.2);
  EXPECT("unloaded before the frame: nothing of the plugin runs, the timed callback is gone",
         seen[0] == 0 && seen[7] == 0 && seen[8] == 0 && !frame::schedule_valid(h[4]) && tracked_count(id) == 0);
}

void shapes() {
  ScopedHost host;
  Project project;
  vorn::test::Shape2DAssets assets;
  const ID32 star = assets.add("shape/plugin", "paths = [ { points = [ [0 0] [2 0] [1 2] ] } { points = [ [5 5] [6 5] [6 6] [5 6] ] } ]");
  const u32 id = core::id32("plugin.geometry");
  load(project.copy("libvorn_test_plugin.so", "libgeometry.so").c_str(), id, id);
  auto paths = symbol<int (*)(u32, vnRange*, vnRange*)>(id, "vorn_test_plugin_shape");
  vnRange points{nullptr, 0, 0, 8}, ends{nullptr, 0, 0, 4};
  int first = paths ? paths(star, &points, &ends) : -1;
  int second = paths ? paths(star, &points, &ends) : -1;
  const u32* e = (const u32*)ends.data;
  const vnFloat2* p = (const vnFloat2*)points.data;
  EXPECT("3 + 4 points: 7 points and ends 0, 3, 7, twice over",
         first == 2 && second == 2 && points.count == 14 && ends.count == 6 && e[0] == 0 && e[1] == 3 && e[2] == 7 &&
             e[3] == 0 && e[5] == 7 && p[8].x == 2 && p[13].x == 5 && p[13].y == 6);
  vnRange wrong{nullptr, 0, 0, 12};
  i32 refused = vorn::test::count_problem_lines("element_size 8 and ends 4", [&] {
    EXPECT("a wrong element size writes nothing", paths(star, &wrong, &ends) == 0 && ends.count == 6 && !wrong.data);
  });
  EXPECT("and logs one line", refused == 1);
  EXPECT("an unknown shape answers 0 and leaves both ranges", paths(core::id32("shape/none"), &points, &ends) == 0 &&
                                                                  points.count == 14 && ends.count == 6);
  free(points.data);
  free(ends.data);
  unload(id);
}

// Rows of the fixture types: "value" (a number) and "values" (an array of numbers).
struct BlockRows {
  vorn::test::blocks_fixture::Scope scope;
  const vnBlocksTable* t = blocks_table(0);
  blocks::BlockStruct plain = blocks::create(strings::add("vorn: blocks/test/test.block"));
  blocks::BlockStruct list = blocks::create(strings::add("vorn: blocks/test/test_array.block"));
  blocks::BlockInstance row = blocks::add(plain, 11);
  blocks::BlockInstance items = blocks::add(list, 12);
  ~BlockRows() {
    blocks::destroy(plain);
    blocks::destroy(list);
  }
};

void blocks_through_plugin() {
  ScopedHost host;
  Project project;
  BlockRows rig;
  const u32 id = core::id32("plugin.blocks");
  load(project.copy("libvorn_test_plugin.so", "libblocks.so").c_str(), id, id);
  auto listen = symbol<u32 (*)(u32, int*)>(id, "vorn_test_plugin_blocks_listen");
  auto run = symbol<void (*)(u32, u32, const vnUUID*, f64, vnRange*, f64*)>(id, "vorn_test_plugin_blocks");
  int seen[4] = {};
  u32 listener = listen ? listen(rig.plain, seen) : 0;
  EXPECT("a change listener is the plugin's registration", listener && tracked_count(id) == 1);

  const vnUUID ids[2] = {{1, 2}, {3, 4}};
  vnRange path{malloc(3 * sizeof(vnUUID)), 3, 3, sizeof(vnUUID)};
  memset(path.data, 0, 3 * sizeof(vnUUID));
  f64 out[4] = {};
  if (run) run(rig.plain, rig.row, ids, 2.5, &path, out);
  EXPECT("an address of two ids from an input range has depth 2", out[0] == 2);
  EXPECT("its path is appended behind the three ids already there", out[1] == 5 && out[3] == 1);
  EXPECT("a value set through a path made from text reads back by value", out[2] == 2.5);
  EXPECT("the listener hears nothing inside the change", seen[0] == 0);
  frame::flush_tick_queue();
  EXPECT("then field.set on path \"value\", user last", seen[0] == 1 && seen[1] == 1 &&
                                                            (u32)seen[2] == blocks::events::field_set && seen[3] == 1);
  free(path.data);

  unload(id);
  EXPECT("unload removes the listener", tracked_count(id) == 0 && blocks::listener_count(rig.plain) == 0);
  blocks::field_set<f64>(rig.plain, rig.row, 0, -1, 7.0);
  frame::flush_tick_queue();
  EXPECT("after unload no change reaches the plugin", seen[0] == 1);
}

void blocks_edges() {
  BlockRows rig;
  const vnBlocksTable* t = rig.t;
  int element = -9;
  EXPECT("special index: (4095, 0) is 4095, (4096, 1) is 4096, 12293 splits into field 5, element 3",
         t->blocks_make_special_index(4095, 0) == 4095 && t->blocks_make_special_index(4096, 1) == 4096 &&
             t->blocks_split_special_index(12293, &element) == 5 && element == 3 && t->blocks_make_special_index(5, 3) == 12293);

  std::vector<vnUUID> many(65, vnUUID{9, 9});
  vnRange too_deep{many.data(), 65, 0, sizeof(vnUUID)};
  u32 refused = 1;
  i32 lines = vorn::test::count_problem_lines("at most 64 make an address", [&] { refused = t->blocks_make_address(&too_deep); });
  EXPECT("65 ids make no address, with one line", refused == 0 && lines == 1);
  vnRange two{many.data(), 2, 0, sizeof(vnUUID)};
  u32 address = t->blocks_make_address(&two);
  vnRange got{nullptr, 0, 0, sizeof(vnUUID)};
  t->blocks_address_get_path(address, &got);
  t->blocks_address_get_path(address, &got);
  vnUUID past = t->blocks_address_get(address, 2);
  EXPECT("address_get_path twice doubles; an index past the path is the zero id",
         got.count == 4 && past.a == 0 && past.b == 0 && t->blocks_address_get(address, 1).a == 9);
  free(got.data);
  EXPECT("destroy_address is true once", t->blocks_destroy_address(address) && !t->blocks_destroy_address(address) &&
                                             t->blocks_address_depth(address) == 0);

  // The handle list of filter_handles is in and out.
  blocks::BlockInstance third = blocks::add(rig.plain, 13);
  u32 wanted[3] = {13, 99, 11};
  vnRange handles{malloc(sizeof wanted), 3, 3, 4};
  memcpy(handles.data, wanted, sizeof wanted);
  vnRange instances{nullptr, 0, 0, 4};
  t->blocks_filter_handles(rig.plain, &handles, &instances, false);
  const u32* h = (const u32*)handles.data;
  const u32* x = (const u32*)instances.data;
  EXPECT("filter_handles keeps the matched handles and gives their instances in row order",
         handles.count == 2 && instances.count == 2 && x[0] == rig.row && x[1] == third && h[0] == 11 && h[1] == 13);
  free(handles.data);
  free(instances.data);

  u64 size = 0;
  const uint8_t* bytes = t->blocks_compile_to_bytes(rig.plain, &size);
  vnBlockStruct back = bytes ? t->blocks_parse(bytes, size) : 0;
  vnBlockStruct short_read = 1;
  vorn::test::count_problem_lines("", [&] { short_read = bytes ? t->blocks_parse(bytes, size / 2) : 1; });
  EXPECT("compile_to_bytes is a C-heap copy that parses back with its size",
         bytes && size > 0 && back && t->blocks_instance_count(back) == 2);
  EXPECT("a size short of the bytes is refused, never over-read", short_read == 0);
  free((void*)bytes);
  t->blocks_destroy(back);

  vnBlockFieldPath path{};
  t->blocks_field_path_push(&path, rig.list, rig.items, 0, 5);
  EXPECT("field_path_push with an index outside the array pushes the field with an empty element id",
         path.count == 1 && path.path[0].field_index == 0 && path.path[0].element.id[0] == 0);
  t->blocks_field_array_resize(rig.list, rig.items, 0, 0);
  vnBlockOrderRange empty = t->blocks_field_array_get_element_order_range(rig.list, rig.items, 0);
  vnBlockOrderRange plain = t->blocks_field_array_get_element_order_range(rig.plain, rig.row, 0);
  EXPECT("order range: {-1, -1} for a plain field, {INT_MAX, INT_MIN} for an empty array",
         plain.lowest == -1 && plain.highest == -1 && empty.lowest == INT32_MAX && empty.highest == INT32_MIN);
  t->blocks_field_array_add(rig.list, rig.items, 0);
  vnBlockElementID first = t->blocks_field_array_get_element_id(rig.list, rig.items, 0, 0);
  EXPECT("an element id reads back its index; a shorter text is refused",
         t->blocks_field_array_index_of_element_id(rig.list, rig.items, 0, first.id) == 0 &&
             t->blocks_field_array_index_of_element_id(rig.list, rig.items, 0, "abc") == -1);

  t->blocks_set_record_history(rig.plain, true);
  EXPECT("set_transient(true, false) on a block that records history keeps a snapshot",
         t->blocks_set_transient(rig.plain, rig.row, true, false) && t->blocks_get_transient_snapshot(rig.plain, rig.row) != 0);
  t->blocks_set_transient(rig.plain, rig.row, false, false);
  t->blocks_set_history_count(rig.plain, -4);
  EXPECT("set_history_count stores a negative count as 0", blocks::get_internal_data(rig.plain)->history_count == 0);

  u32 silent = 0;
  i32 warned = vorn::test::count_problem_lines("an empty listener is registered",
                                               [&] { silent = t->blocks_listen(rig.plain, nullptr, nullptr); });
  blocks::field_set<f64>(rig.plain, rig.row, 0, -1, 3.0);
  frame::flush_tick_queue();
  EXPECT("a null listener gets a handle and one warning", silent && warned == 1 && t->blocks_unlisten(rig.plain, silent) &&
                                                              !t->blocks_unlisten(rig.plain, silent));
}

// Dead blocks, rows, fields, elements and paths answer the neutral value without reaching the
// store's assertions.
void blocks_refusals() {
  BlockRows rig;
  const vnBlocksTable* t = rig.t;
  const vnBlockStruct dead = 0xdead;
  vnBlockFieldPath bad{};
  bad.count = 1;
  bad.path[0].field_index = 40;
  vnBlockFieldPath overlong{};
  overlong.count = 17;
  vnBlockParent parent = t->blocks_get_parent(dead);
  vnBlockFieldValue none = t->blocks_field_value(rig.plain, 0xbeef, 0);
  vnBlockInstance leaf_row = rig.row;
  struct Row {
    const char* what;
    bool ok;
  };
  const Row rows[] = {
      {"dead block: not valid, no rows, no fields, no copy", !t->blocks_valid(dead) && t->blocks_instance_count(dead) == 0 &&
                                                                 t->blocks_field_count(dead) == 0 && t->blocks_duplicate(dead) == 0},
      {"get_parent of a dead block is {0, 0, 0, -1}",
       parent.block == 0 && parent.instance == 0 && parent.field_index == 0 && parent.array_index == -1},
      {"add to a dead block is 0, remove of a dead row false", t->blocks_add(dead, 1, 0) == 0 &&
                                                                  !t->blocks_remove(rig.plain, 0xbeef, 0)},
      {"a dead row's value is the empty value", none.type == 0},
      {"a field past the block has no name, type or value",
       t->blocks_field_name(rig.plain, 40) == 0 && t->blocks_field_type(rig.plain, -1) == 0 &&
           t->blocks_field_value(rig.plain, rig.row, 40).type == 0},
      {"an element past the array reads the empty value", t->blocks_field_value_at(rig.list, rig.items, 0, 9).type == 0},
      {"a path naming no field, or of 17 steps, reads nothing",
       t->blocks_field_path_value(rig.plain, rig.row, &bad).type == 0 &&
           t->blocks_field_path_value(rig.plain, rig.row, &overlong).type == 0 &&
           t->blocks_field_path_leaf(rig.plain, &leaf_row, &bad) == 0 &&
           t->blocks_get_root_path(&bad, rig.plain, rig.row) == nullptr},
      {"listen on a dead block is 0", t->blocks_listen(dead, nullptr, nullptr) == 0 && !t->blocks_unlisten(dead, 1)},
      {"array entries on a plain field answer -1", t->blocks_field_array_count(rig.plain, rig.row, 0) == -1 &&
                                                       t->blocks_field_array_get_element_order(rig.plain, rig.row, 0, 0) == -1},
      {"texts of a dead block are null", t->blocks_compile_to_vn(dead) == nullptr &&
                                             t->blocks_compile_instance_to_vn(rig.plain, 0xbeef, true) == nullptr},
  };
  for (const Row& r : rows) EXPECT(r.what, r.ok);
  t->blocks_field_array_add(rig.list, rig.items, 0);
  const i32 elements = blocks::field_array_count(rig.list, rig.items, 0);
  t->blocks_field_set_value(rig.plain, 0xbeef, 0, -1, &none);
  t->blocks_field_array_remove(rig.list, rig.items, 0, 9);
  t->blocks_field_array_swap(rig.list, rig.items, 0, 0, 9);
  t->blocks_field_path_set(rig.plain, rig.row, &bad, &none);
  t->blocks_destroy(dead);
  EXPECT("writes through dead rows, elements and paths change nothing", blocks::instance_count(rig.plain) == 1 &&
                                                                            elements == 1 && blocks::field_array_count(rig.list, rig.items, 0) == 1);
}

// What a plugin reads back after its own writes: plain values at either index, addresses from
// their first id, modified marks set to 1, pushed path entries; and the neutral answers of the
// entries the refusal table does not reach.
void blocks_read_back() {
  BlockRows rig;
  const vnBlocksTable* t = rig.t;
  auto number = [&](f64 n) {
    vnBlockFieldValue v = t->blocks_field_value(rig.plain, rig.row, 0);
    memcpy(v.as.bytes, &n, sizeof n);
    return v;
  };
  auto read = [&] {
    vnBlockFieldValue v = t->blocks_field_value(rig.plain, rig.row, 0);
    f64 n = 0;
    memcpy(&n, v.as.bytes, sizeof n);
    return n;
  };
  const vnBlockFieldValue four = number(4.0), five = number(5.0);
  t->blocks_field_set_value(rig.plain, rig.row, 0, -1, &four);
  const f64 at_minus_one = read();
  t->blocks_field_set_value(rig.plain, rig.row, 0, 0, &five);
  EXPECT("a plain field takes a value at index -1 and at 0", at_minus_one == 4.0 && read() == 5.0);

  const vnUUID ids[2] = {{1, 2}, {3, 4}};
  vnRange two{(void*)ids, 2, 0, sizeof(vnUUID)};
  u32 address = t->blocks_make_address(&two);
  vnUUID first = t->blocks_address_get(address, 0);
  EXPECT("address_get(0) is the first id", first.a == 1 && first.b == 2);
  t->blocks_destroy_address(address);

  t->blocks_field_array_add(rig.list, rig.items, 0);
  t->blocks_field_array_add(rig.list, rig.items, 0);
  t->blocks_clear_modified(rig.list, rig.items);
  t->blocks_field_set_modified_at(rig.list, rig.items, 0, 1, 1);
  EXPECT("set_modified_at(1) marks that element only", t->blocks_field_get_modified_at(rig.list, rig.items, 0, 1) == 1 &&
                                                            t->blocks_field_get_modified_at(rig.list, rig.items, 0, 0) == 0);
  t->blocks_field_set_modified_at(rig.list, rig.items, 0, 1, 0);
  EXPECT("and set_modified_at(0) clears it", t->blocks_field_get_modified_at(rig.list, rig.items, 0, 1) == 0);

  vnBlockFieldPath value{};
  t->blocks_field_path_push(&value, rig.plain, rig.row, 0, -1);
  t->blocks_clear_modified(rig.plain, rig.row);
  t->blocks_field_path_set_modified(rig.plain, rig.row, &value, 1);
  const int marked = t->blocks_field_path_get_modified(rig.plain, rig.row, &value);
  t->blocks_field_path_set_modified(rig.plain, rig.row, &value, 0);
  EXPECT("path_set_modified(1) marks the field, (0) clears it",
         marked == 1 && t->blocks_field_path_get_modified(rig.plain, rig.row, &value) == 0);

  vnBlockFieldPath pushed{};
  vnBlockFieldPathElement entry{};
  entry.field_index = 0;
  memcpy(entry.element.id, "abcdef", 7);
  t->blocks_field_path_push_element(&pushed, &entry);
  t->blocks_field_path_push_element(&pushed, &entry);
  EXPECT("path_push_element appends the entry, its element id too",
         pushed.count == 2 && pushed.path[1].field_index == 0 && memcmp(pushed.path[1].element.id, "abcdef", 7) == 0);

  vnBlockFieldPath bad{};
  bad.count = 1;
  bad.path[0].field_index = 40;
  vnBlockInstance at = rig.row;
  const vnBlockTypeKey dead_type = t->blocks_get_type(0xdead);
  const vnBlockElementID past = t->blocks_field_array_get_element_id(rig.list, rig.items, 0, 9);
  bool past_empty = true;
  for (char c : past.id) past_empty = past_empty && c == 0;
  struct Row {
    const char* what;
    bool ok;
  };
  const Row rows[] = {
      {"a dead block's type is {0, 0}", dead_type.source == 0 && dead_type.type == 0},
      {"a field past the block has no default tag", t->blocks_field_get_tag(rig.plain, 40) == 0},
      {"a path naming no field is not modified", t->blocks_field_path_get_modified(rig.plain, rig.row, &bad) == 0},
      {"an element past the array has the empty id", past_empty},
      {"a root block below index -1 is 0", t->blocks_get_root_block(rig.plain, &at, 0, -2, nullptr) == 0},
  };
  for (const Row& r : rows) EXPECT(r.what, r.ok);
}

void bytes_records() {
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.bytes");
  load(project.copy("libvorn_test_plugin.so", "libbytes.so").c_str(), id, id);
  auto make = symbol<u32 (*)(const char*, int*)>(id, "vorn_test_plugin_bytes");
  const vnBytesTable* t = bytes_table(0);
  char text[] = "seven!";
  int same = 1;
  u32 h = make ? make(text, &same) : 0;
  EXPECT("an owned record keeps a copy of the plugin's bytes", h && !same && t->bytes_size(h) == 7 &&
                                                                   strcmp((const char*)t->bytes_data(h), "seven!") == 0);
  text[0] = 'S';
  EXPECT("the copy does not follow the plugin's buffer", ((const char*)t->bytes_data(h))[0] == 's');
  t->bytes_set(h, text, 3, false);
  EXPECT("a borrowed record points at the caller's data", t->bytes_data(h) == (const void*)text && t->bytes_size(h) == 3);
  EXPECT("destroy is true once; a dead record answers null and 0",
         t->bytes_destroy(h) && !t->bytes_destroy(h) && !t->bytes_valid(h) && !t->bytes_data(h) && t->bytes_size(h) == 0);
  t->bytes_set(h, text, 3, true);
  EXPECT("set on a dead record makes nothing", !t->bytes_valid(h));
  unload(id);
}


// --- world and world_anim ---------------------------------------------------------------------

namespace wo = vorn::world;

// A plugin's output range that already holds `n` items of 4 bytes in room for `capacity`.
struct OwnedRange {
  vnRange r{};
  OwnedRange(u32 n, u32 capacity, u64 element_size = 4) {
    r.data = capacity ? malloc(capacity * element_size) : nullptr;
    for (u32 i = 0; i < n; ++i) ((u32*)r.data)[i] = 900 + i;
    r.count = n;
    r.capacity = capacity;
    r.element_size = element_size;
  }
  ~OwnedRange() { free(r.data); }
  u32 at(u32 i) const { return ((const u32*)r.data)[i]; }
};

void world_forwards() {
  wo::test_support::ScopedUniverse scope;
  const vnWorldTable* t = world_table(0);
  const u32 name = strings::add("plugin.world.a");
  vnWorld w = t->world_create(name);
  EXPECT("create, valid, exists, get_id and from_id agree",
         w && t->world_valid(w) && t->world_exists(name) && t->world_get_id(w) == name && t->world_from_id(name) == w);
  t->world_tag_add(w, core::id32("tag.a"));
  EXPECT("tags forward", t->world_tag_has(w, core::id32("tag.a")) && !t->world_tag_has(w, core::id32("tag.b")));
  t->world_tag_remove(w, core::id32("tag.a"));
  EXPECT("tag_remove forwards", !t->world_tag_has(w, core::id32("tag.a")));
  t->world_set_rate(w, 0.5);
  t->world_set_time(w, 3.0);
  EXPECT("rate and time are stored as given", t->world_get_rate(w) == 0.5 && t->world_get_time(w) == 3.0);

  // Lists append behind what the range holds: 6 of 8 plus the three phases grows to 16.
  OwnedRange phases(6, 8);
  t->world_get_phases(w, &phases.r);
  EXPECT("get_phases appends after six items and grows 8 to 16",
         phases.r.count == 9 && phases.r.capacity == 16 && phases.at(5) == 905 && phases.at(6) == core::id32("early") &&
             phases.at(8) == core::id32("late"));
  OwnedRange empty(0, 0);
  t->world_get_phases(w, &empty.r);
  EXPECT("an empty range grows to 8", empty.r.count == 3 && empty.r.capacity == 8);
  OwnedRange wide(1, 2, 8);
  t->world_get_sorted_modifiers(w, &wide.r);
  t->world_get_phases(w, &wide.r);
  EXPECT("another element_size is refused and the range left as it was", wide.r.count == 1 && wide.r.capacity == 2);

  vnWorldPhase p = t->world_create_phase(w, core::id32("extra"));
  vnWorldPhase again = t->world_create_phase(w, core::id32("extra"));
  vnWorldPhase tick = t->world_create_phase(w, core::id32("tick"));
  OwnedRange after(0, 0);
  t->world_get_phases(w, &after.r);
  EXPECT("create_phase appends a phase once and answers its three lists",
         p.name == core::id32("extra") && p.on && p.before && p.after && p.on != p.before && again.on == p.on &&
             after.r.count == 4 && after.at(3) == core::id32("extra"));
  EXPECT("create_phase of an existing phase answers that phase", tick.name == core::id32("tick") && tick.on != p.on);

  {
    vnWorld other = wo::create(strings::add("plugin.world.other"));
    t->world_set_id(other, core::id32("plugin.world.renamed"));
    const bool renamed = wo::get_id(other) == core::id32("plugin.world.renamed") && wo::get_id(w) == name;
    const wo::World was = wo::get_default();
    t->world_set_default(other);
    const bool chosen = wo::get_default() == other;
    wo::set_default(w);
    const bool read = t->world_get_default() == w;
    wo::set_default(was);
    const wo::Entity gone = wo::entity::create(other), kept = wo::entity::create(w);
    t->world_clear(other);
    EXPECT("set_id, set_default, get_default and clear: the engine's world, not another",
           renamed && chosen && read && !wo::entity::valid(gone) && wo::entity::valid(kept) && wo::valid(other));
    wo::destroy(other);
  }

  wo::Entity e = wo::entity::create(w);
  t->world_set_visible(w, false);
  bool hidden = !t->world_render_get_visible(w, e, core::id32("world")) && !t->world_render_get_visible_all(w, e) &&
                t->world_render_get_visible(w, e, core::id32("default"));
  t->world_set_visible(w, true);
  EXPECT("set_visible hides every entity under the reason \"world\" and shows it again",
         hidden && t->world_render_get_visible_all(w, e));

  // A system listener hears a new modifier's record as ("register", type) with its world and
  // user at the next drain (the world's own types are heard too), and nothing once it is off.
  wo::do_tick(w, 0.0);
  frame::flush_tick_queue();
  struct Heard {
    u32 count = 0, ours = 0;
    vnWorld world = 0;
    vnID32 event = 0, watched = 0;
  } heard;
  heard.watched = strings::add("plugin.world/systems.modifier");
  vnHandle32 systems = t->world_on_register_system(w, [](vnWorld world, vnID32 event, vnID32 modifier, void* user) {
    Heard* h = (Heard*)user;
    h->count += 1;
    if (modifier != h->watched) return;
    h->ours += 1;
    h->world = world;
    h->event = event;
  }, &heard);
  world_modifier_table(0)->world_modifier_get_blocks(w, heard.watched);
  frame::flush_tick_queue();
  EXPECT("the system listener hears \"register\" with the type, its world and user",
         systems && heard.ours == 1 && heard.world == w && heard.event == core::id32("register"));
  t->world_off_register_system(w, systems);
  const u32 before = heard.count;
  world_modifier_table(0)->world_modifier_get_blocks(w, strings::add("plugin.world/systems.other"));
  frame::flush_tick_queue();
  EXPECT("off_register_system silences it", heard.count == before);

  vnWorld copy = t->world_duplicate(w);
  EXPECT("duplicate answers another live world", copy && copy != w && t->world_valid(copy));
  t->world_destroy(copy);
  t->world_destroy(w);
  wo::process_pending_destroys();

  // A dead world reaches the engine's own checks: neutral answers, nothing asserted.
  OwnedRange none(0, 0);
  t->world_get_phases(w, &none.r);
  t->world_get_sorted_modifiers(w, &none.r);
  t->world_get_scene_roots(w, &none.r);
  t->world_tag_add(w, 1);
  t->world_set_visible(w, false);
  t->world_off_event(w, 1);
  vnWorldPhase dead = t->world_create_phase(w, core::id32("extra"));
  EXPECT("a dead world gives neutral answers",
         !t->world_valid(w) && none.r.count == 0 && !t->world_tag_has(w, 1) && t->world_get_delta(w) == 0.0 &&
             !dead.on && !t->world_schedule(w, 1.0, 1, [](void*) {}, nullptr, nullptr, nullptr, nullptr) &&
             !t->world_unschedule(w, 1) && t->world_tick_systems(w) == 0.0 && t->world_duplicate(w) == 0);
}

// One world tick and the frame queue it fills (scheduled runs, animation events).
void world_step(wo::World w, f64 dt) {
  wo::do_tick(w, dt);
  frame::flush_tick_queue();
}

void world_callbacks() {
  wo::test_support::ScopedUniverse scope;
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.world");
  load(project.copy("libvorn_test_plugin.so", "libworld.so").c_str(), id, id);
  auto add = symbol<void (*)(u32, f64, int, int*, u32*)>(id, "vorn_test_plugin_world");
  const vnWorldTable* t = world_table(0);
  vnWorld w = t->world_create(strings::add("plugin.world.b"));
  int seen[10] = {};
  u32 h[4] = {};
  i32 warned = vorn::test::count_problem_lines("never called", [&] {
    if (add) add(w, 0.1, 3, seen, h);
  });
  EXPECT("every registration answers a handle; each null function warns once", h[0] && h[1] && h[2] && h[3] && warned == 2);
  EXPECT("the plugin's registrations are recorded: both schedules and the listener", tracked_count(id) == 3);
  for (int i = 0; i < 5; ++i) world_step(w, 0.1);
  EXPECT("schedule(0.1, 3) ran three times; the null schedule never", seen[0] == 3);
  EXPECT("each ended schedule called its on-remove once with (user, remove_user)", seen[1] == 2 && seen[2] == 1);
  EXPECT("the world listener heard five ticks with its world and user unchanged", seen[4] == 5 && seen[5] == 1);
  EXPECT("the world's delta read inside the tick event", seen[9] == 100);
  EXPECT("ended schedules are no longer recorded: the listener is left", tracked_count(id) == 1);
  int events = seen[3];
  unload(id);
  EXPECT("unload removes the listener through the engine", tracked_count(id) == 0 && !wo::off_event(w, h[2]));
  world_step(w, 0.1);
  EXPECT("after unload the next tick calls none of its callbacks", seen[3] == events);

  // Registrations that end with their world are forgotten with it.
  load(project.copy("libvorn_test_plugin.so", "libworld2.so").c_str(), id, id);
  add = symbol<void (*)(u32, f64, int, int*, u32*)>(id, "vorn_test_plugin_world");
  int seen2[10] = {};
  if (add) add(w, 10.0, 0, seen2, h);
  t->world_destroy(w);
  wo::process_pending_destroys();
  EXPECT("a destroyed world leaves none of the plugin's registrations recorded", tracked_count(id) == 0);
  unload(id);
}

// What a plugin leaves registered at its unload is removed through the engine: a block's history
// listener, a world's system listener and a schedule without end.
void registrations_left_at_unload() {
  wo::test_support::ScopedUniverse scope;
  ScopedHost host;
  Project project;
  BlockRows rig;
  const u32 id = core::id32("plugin.kept");
  load(project.copy("libvorn_test_plugin.so", "libkept.so").c_str(), id, id);
  auto keep = symbol<void (*)(u32, u32, f64, int*, u32*)>(id, "vorn_test_plugin_keep");
  wo::World w = world_table(0)->world_create(strings::add("plugin.kept.w"));
  blocks::set_record_history(rig.plain, true);
  int seen[3] = {};
  u32 h[3] = {};
  if (keep) keep(rig.plain, w, 0.1, seen, h);
  EXPECT("three registrations answer handles and are the plugin's", h[0] && h[1] && h[2] && tracked_count(id) == 3);
  blocks::field_set<f64>(rig.plain, rig.row, 0, -1, 3.0);
  frame::flush_tick_queue();
  world_step(w, 0.15);
  EXPECT("the history listener heard the change and the schedule ran", seen[0] == 1 && seen[2] == 1);

  unload(id);
  struct Removed {
    const char* what;
    bool still_there;
  };
  const Removed rows[] = {
      {"the history listener", blocks::history_unlisten(rig.plain, h[0])},
      {"the system listener", wo::off_register_system(w, h[1])},
      {"the schedule", wo::unschedule(w, h[2])},
  };
  for (const Removed& r : rows) EXPECT((std::string("unload removed ") + r.what).c_str(), !r.still_there);
  EXPECT("nothing of the plugin is recorded", tracked_count(id) == 0);
  blocks::field_set<f64>(rig.plain, rig.row, 0, -1, 4.0);
  frame::flush_tick_queue();
  world_step(w, 0.15);
  EXPECT("after unload neither a change nor a tick reaches the plugin", seen[0] == 1 && seen[2] == 1);
  blocks::set_record_history(rig.plain, false);
  world_table(0)->world_destroy(w);
  wo::process_pending_destroys();
}

void anim_tables() {
  using namespace wo::anim_fixtures;
  wo::test_support::ScopedUniverse scope;
  define_anim_blocks();
  const u32 kind = strings::add("vorn: plugin/test.anim_track");
  wo::anim::register_track_type(kind, nullptr, nullptr, nullptr, nullptr, nullptr);
  const vnWorldAnimTable* t = world_anim_table(0);
  vnWorld w = wo::create(strings::add("plugin.anim"));

  // Interval floats are stored as given and read back unchanged.
  vnHandle32 ih = t->world_anim_interval_create(w, 2.0, 1.0);
  vnAnimInterval in = (vnAnimInterval)w | ((vnAnimInterval)ih << 32);
  const float starts[] = {0.1f, 0.3333333f, 1.0e-7f, 123.456f};
  bool stored = ih != 0;
  for (float v : starts) {
    t->world_anim_interval_set_duration(in, v * 4.0f);
    t->world_anim_interval_set_start(in, v);
    t->world_anim_interval_set_end(in, v * 3.0f);
    stored = stored && t->world_anim_interval_get_start(in) == v && t->world_anim_interval_get_end(in) == v * 3.0f &&
             t->world_anim_interval_get_duration(in) == v * 4.0f;
  }
  t->world_anim_interval_set_play_count(in, -4);
  t->world_anim_interval_set_rate(in, 0.75f);
  EXPECT("interval floats are stored as given", stored && t->world_anim_interval_get_play_count(in) == -4 &&
                                                     t->world_anim_interval_get_rate(in) == 0.75f);
  vnHandle32 clock = t->world_anim_clock_create(w, 2.0f, 1);
  t->world_anim_interval_set_clock(in, clock);
  wo::do_tick(w, 0.25);
  EXPECT("a running clock moves by rate x delta and answers its delta",
         t->world_anim_interval_get_clock(in) == clock && std::fabs(t->world_anim_clock_time(w, clock) - 0.5) < 1e-9 &&
             std::fabs(t->world_anim_clock_delta(w, clock) - 0.5) < 1e-9);
  t->world_anim_interval_destroy(in);
  vnAnimInterval stale = in;
  EXPECT("a destroyed interval reads 0", t->world_anim_interval_get_start(stale) == 0.0f &&
                                           t->world_anim_interval_get_play_count(stale) == 0);

  wo::Entity e = wo::entity::create(w);
  t->world_anim_create(e);
  wo::do_tick(w, 0.0);
  blocks::BlockStruct b = anim_block(std::string("tracks = [ { id = \"a\" kind = \"") +
                                     "vorn: plugin/test.anim_track" + "\" keys = [ { time = 0 value = 0 } { time = 2 value = 1 } ] } ]");
  vnAnim a = t->world_anim_play_block(e, 0, b, row0(b), 0.0f, -1.0, false);
  EXPECT("play_block plays on the entity", t->world_anim_has(e) && a && t->world_anim_valid(e, a));
  EXPECT("get_state widens the playing state; a stopped one is 0",
         t->world_anim_get_state(e, a) == 1 && t->world_anim_get_state(e, a + 1000) == 0);
  t->world_anim_set_rate(e, a, 0.5f);
  t->world_anim_set_play_count(e, a, 3);
  EXPECT("the animation's interval setters reach its interval",
         t->world_anim_get_rate(e, a) == 0.5f && t->world_anim_get_play_count(e, a) == 3);
  vnDouble2 range = t->world_anim_track_get_range(e, a, core::id32("a"));
  t->world_anim_track_set_range(e, a, core::id32("a"), 0.25, 0.75);
  vnDouble2 set = t->world_anim_track_get_range(e, a, core::id32("a"));
  EXPECT("track ranges by value", range.x == 0.0 && range.y == 1.0 && set.x == 0.25 && set.y == 0.75);

  OwnedRange active(2, 2);
  t->world_anim_get_active_anims(e, &active.r);
  EXPECT("get_active_anims appends behind two items, growing 2 to 4",
         active.r.count == 3 && active.r.capacity == 4 && active.at(1) == 901 && active.at(2) == a);
  OwnedRange ids(0, 0);
  ids.r.data = malloc(8);
  ((u32*)ids.r.data)[0] = core::id32("x.anim");
  ((u32*)ids.r.data)[1] = core::id32("y.anim");
  ids.r.count = 2;
  t->world_anim_set_list(e, &ids.r);
  OwnedRange list(0, 0);
  t->world_anim_get_list(e, &list.r);
  EXPECT("set_list copies the ids in; get_list lists them",
         list.r.count == 2 && list.at(0) == core::id32("x.anim") && list.at(1) == core::id32("y.anim"));

  t->world_anim_clear_active(e);
  OwnedRange after(0, 0);
  t->world_anim_get_active_anims(e, &after.r);
  EXPECT("clear_active stops every animation and empties the list", after.r.count == 0 && !t->world_anim_valid(e, a));
  EXPECT("an animation that is not valid has no interval controls",
         t->world_anim_get_rate(e, a) == 0.0f && t->world_anim_get_play_count(e, a) == 0);
  wo::Entity bare = wo::entity::create(w);
  OwnedRange bare_list(0, 0);
  t->world_anim_get_active_anims(bare, &bare_list.r);
  EXPECT("an entity without the modifier answers nothing",
         !t->world_anim_has(bare) && !t->world_anim_play_on(bare, 1.0f, 0.0) && bare_list.r.count == 0 &&
             t->world_anim_tracks_add(bare, kind) == 0);
  wo::destroy(w);
  blocks::destroy(b);
}

void anim_listener() {
  using namespace wo::anim_fixtures;
  wo::test_support::ScopedUniverse scope;
  ScopedHost host;
  Project project;
  define_anim_blocks();
  wo::anim::register_track_type(strings::add("vorn: plugin/test.anim_track"), nullptr, nullptr, nullptr, nullptr, nullptr);
  const u32 id = core::id32("plugin.anim");
  load(project.copy("libvorn_test_plugin.so", "libanim.so").c_str(), id, id);
  auto add = symbol<void (*)(u32, f64, int, int*, u32*)>(id, "vorn_test_plugin_world");
  auto listen = symbol<void (*)(u32, u32)>(id, "vorn_test_plugin_anim_listen");
  const vnWorldAnimTable* t = world_anim_table(0);
  vnWorld w = wo::create(strings::add("plugin.anim.listen"));
  wo::Entity e = wo::entity::create(w);
  t->world_anim_create(e);
  wo::do_tick(w, 0.0);
  blocks::BlockStruct b = anim_block("tracks = [ { id = \"a\" kind = \"vorn: plugin/test.anim_track\" keys = [ { time = 0 value = 0 } { time = 1 value = 1 } ] } ]");
  int seen[10] = {};
  u32 h[4] = {};
  if (add) add(0, 1.0, 1, seen, h);  // no world: only the record is set
  vnAnim a = t->world_anim_play_block(e, 0, b, row0(b), 0.0f, -1.0, false);
  if (listen) listen(e, a);
  EXPECT("the animation listener is the plugin's", tracked_count(id) == 1);
  world_step(w, 0.25);
  EXPECT("the listener heard the start with its entity, animation and user",
         seen[6] >= 1 && seen[7] == 1 && seen[8] != 0);
  vnAnim second = t->world_anim_play_block(e, 0, b, row0(b), 0.0f, -1.0, false);
  if (listen) listen(e, second);
  EXPECT("each animation's listener is recorded", tracked_count(id) == 2);
  t->world_anim_stop(e, a, true);
  frame::flush_tick_queue();
  EXPECT("a stopped animation's listener is forgotten once its complete event ran",
         tracked_count(id) == 1 && seen[8] == (int)core::id32("complete"));
  world_step(w, 0.25);
  int heard = seen[6];
  // The stop queues a complete event for the listener; the plugin goes before the queue runs.
  t->world_anim_stop(e, second, false);
  unload(id);
  world_step(w, 0.25);
  EXPECT("unload removes the animation listener: an event queued before it is not delivered",
         tracked_count(id) == 0 && seen[6] == heard);
  vnAnim third = t->world_anim_play_block(e, 0, b, row0(b), 0.0f, -1.0, false);
  i32 warned = vorn::test::count_problem_lines("never called", [&] { t->world_anim_on_event(e, third, nullptr, nullptr); });
  EXPECT("a null animation listener warns once", warned == 1);
  wo::destroy(w);
  blocks::destroy(b);
}

// The plugin makes an interval, plays the entity's inline animation on its timing and reads
// both back as the world ticks: two plays of 2 s, then the end steps and the stop.
void anim_through_plugin() {
  using namespace wo::anim_fixtures;
  wo::test_support::ScopedUniverse scope;
  ScopedHost host;
  Project project;
  define_anim_blocks();
  const u32 kind = strings::add("vorn: plugin/test.anim_track");
  wo::anim::register_track_type(kind, nullptr, nullptr, nullptr, nullptr, nullptr);
  const u32 id = core::id32("plugin.anim.play");
  load(project.copy("libvorn_test_plugin.so", "libanimplay.so").c_str(), id, id);
  auto play = symbol<vnAnim (*)(u32, u32, u32, float, int, vnHandle32*)>(id, "vorn_test_plugin_anim_play");
  auto read = symbol<void (*)(u32, u32, u32, vnHandle32, double*)>(id, "vorn_test_plugin_anim_read");
  if (!play || !read) {
    EXPECT("the test plugin exports anim_play and anim_read", false);
    unload(id);
    return;
  }
  vnWorld w = wo::create(strings::add("plugin.anim.play"));
  wo::Entity e = wo::entity::create(w);
  world_step(w, 0.0);
  vnHandle32 interval = 7;
  EXPECT("without the modifier the plugin attaches it and plays nothing",
         play(w, e, kind, 2.0f, 2, &interval) == 0 && interval == 0);
  world_step(w, 0.0);
  vnAnim a = play(w, e, kind, 2.0f, 2, &interval);
  double s[6] = {};
  read(w, e, a, interval, s);
  EXPECT("the plugin plays on its interval: playing at 0 with its duration and play count",
         a && interval && s[0] == 0.0 && s[1] == 0.0 && s[2] == 1 && s[3] == 1 && s[4] == 2 && s[5] == 2.0);

  struct Step {
    f64 dt;
    double time;  // both the interval's and the animation's
    int state;
    bool valid;
  };
  const Step steps[] = {
      {0.5, 0.25, 1, true},  // a quarter into the first play
      {1.0, 0.75, 1, true},
      {1.0, 0.25, 1, true},  // the second play
      {1.5, 1.0, 2, true},   // both plays done: the first end step
      {0.1, 1.0, 3, true},
  };
  bool agree = true;
  for (const Step& st : steps) {
    world_step(w, st.dt);
    read(w, e, a, interval, s);
    agree = agree && std::fabs(s[0] - st.time) < 1e-6 && std::fabs(s[1] - st.time) < 1e-6 && s[2] == st.state &&
            (s[3] != 0) == st.valid;
  }
  EXPECT("interval and animation read the same time; the end steps follow the last play", agree);
  world_step(w, 0.1);
  read(w, e, a, interval, s);
  EXPECT("the last end step stops the animation; its interval still reads its end",
         s[0] == 1.0 && s[2] == 0 && s[3] == 0 && s[1] == 0.0);
  wo::destroy(w);
  unload(id);
}


// A camera on an entity with its modifier row, on a recording renderer.
struct CameraScene {
  render::test::RecordingRenderer renderer{false};
  wo::test_support::ScopedUniverse scope;
  wo::World w = 0;
  wo::Entity e = 0;
  CameraScene() {
    wo::camera::define_block();
    wo::transform_test_support::define_transform_block();
    strings::add(wo::camera::kModifierName);
    for (const char* s : {"2d", "3d", "render", "cull"}) strings::add(s);
    w = wo::create(strings::add("plugin.camera"));
    e = wo::entity::create(w);
    wo::camera::attach(e);
    wo::test_support::settle_world(w);
  }
  ~CameraScene() {
    wo::destroy(w);
    wo::process_pending_destroys();
  }
  template <typename T>
  T field(const char* name) {
    wo::ModifierView v = wo::modifier::get_view(wo::camera::kModifier, e);
    return blocks::field_get<T>(v.data, v.instance, blocks::get_field_index(v.data, core::id32(name)));
  }
};

bool near3(const vnFloat3& a, const glm::vec3& b) { return glm::length(glm::vec3(a.x, a.y, a.z) - b) <= 1e-4f; }

void camera_tables() {
  CameraScene s;
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.camera");
  load(project.copy("libvorn_test_plugin.so", "libcamera.so").c_str(), id, id);
  auto screen_point = symbol<vnFloat3 (*)(u32, float, float, float, float, vnFloat3*)>(id, "vorn_test_plugin_screen_point");
  const vnWorldCameraTable* t = world_camera_table(0);
  EXPECT("the modifier's camera is seen", t->camera_has(s.e) && t->camera_get(s.e) != 0);

  // Source 3 changes the camera and leaves the block's fields; any other source writes them.
  t->camera_set3D(s.e, 60.0f, 1.5f, 0.1f, 100.0f, 1);
  bool written = s.field<f64>("fov_vertical") == 60.0 && s.field<ID32>("kind") == core::id32("3d");
  t->camera_set_fov_vertical(s.e, 30.0f, 3);
  bool kept = s.field<f64>("fov_vertical") == 60.0 && wo::camera::record(s.e)->fov_vertical == 30.0f;
  t->camera_set_fov_vertical(s.e, 45.0f, 1);
  EXPECT("set_fov_vertical with source 3 leaves the block fields, with 1 writes them",
         written && kept && s.field<f64>("fov_vertical") == 45.0);
  EXPECT("get_projection widens the kind: 1 perspective", t->camera_get_projection(s.e) == 1);
  t->camera_set3D(s.e, 50.0f, 2.0f, 0.5f, 10.0f, 3);
  EXPECT("set3D with source 3 leaves the block fields", s.field<f64>("fov_vertical") == 45.0 &&
                                                            wo::camera::record(s.e)->aspect == 2.0f);

  // A ray through the screen centre, through the plugin: the direction is written back.
  t->camera_look_at(s.e, vnFloat3{0, 0, 5}, vnFloat3{0, 0, 0}, vnFloat3{0, 1, 0});
  glm::vec3 origin, dir;
  wo::camera::screen_point_to_world(s.e, glm::vec2(400, 300), glm::vec2(800, 600), origin, dir);
  vnFloat3 direction{9, 9, 9};
  vnFloat3 at = screen_point ? screen_point(s.e, 400, 300, 800, 600, &direction) : vnFloat3{};
  vnFloat3 alone = screen_point ? screen_point(s.e, 400, 300, 800, 600, nullptr) : vnFloat3{};
  EXPECT("screen_point_to_world answers the origin and writes the direction",
         near3(at, origin) && near3(direction, dir) && near3(direction, {0, 0, -1}) && near3(alone, origin));

  vnFloat3 clip = t->camera_world_point_to_clip(s.e, vnFloat3{1, 2, -3});
  vnFloat4x4 view;
  memcpy(view.m, &wo::camera::record(s.e)->view[0][0], sizeof view.m);
  EXPECT("clip_point_to_world_with the camera's own view is clip_point_to_world",
         near3(t->camera_clip_point_to_world_with(s.e, vnFloat3{0.2f, -0.1f, 0.5f}, view),
               wo::camera::clip_point_to_world(s.e, glm::vec3(0.2f, -0.1f, 0.5f))) &&
             near3(clip, wo::camera::world_point_to_clip(s.e, glm::vec3(1, 2, -3))));
  const vnFloat3 on_screen = t->camera_world_point_to_screen(s.e, vnFloat3{0.5f, -0.25f, -2}, vnFloat2{800, 600});
  EXPECT("world_point_to_screen and clip_point_to_world: the engine's answers (x and y apart)",
         near3(on_screen, wo::camera::world_point_to_screen(s.e, glm::vec3(0.5f, -0.25f, -2), glm::vec2(800, 600))) &&
             !near3(on_screen, wo::camera::world_point_to_screen(s.e, glm::vec3(0.5f, -0.25f, -2), glm::vec2(600, 800))) &&
             near3(t->camera_clip_point_to_world(s.e, vnFloat3{0.3f, -0.6f, 0.25f}),
                   wo::camera::clip_point_to_world(s.e, glm::vec3(0.3f, -0.6f, 0.25f))));
  const wo::Entity other = wo::entity::create(s.w);
  t->camera_set_default(s.w, other);
  const bool set_other = wo::camera::get_default(s.w) == other;
  wo::camera::set_default(s.w, s.e);
  EXPECT("set_default and get_default: the engine's default camera of the world",
         set_other && t->camera_get_default(s.w) == s.e);
  EXPECT("view conversions round-trip",
         near3(t->camera_view_point_to_world(s.e, t->camera_world_point_to_view(s.e, vnFloat3{1, 2, 3})), {1, 2, 3}));

  OwnedRange corners(0, 0, 12);
  t->camera_get_frustum(s.e, &corners.r);
  t->camera_get_frustum_range(s.e, 1.0f, 2.0f, &corners.r);
  vn::Array<glm::vec3> engine(vn::default_allocator());
  wo::camera::get_frustum(s.e, engine);
  bool same = corners.r.count == 16 && corners.r.capacity == 16;
  for (u32 i = 0; same && i < 8; ++i) same = near3(((const vnFloat3*)corners.r.data)[i], engine.items[i]);
  OwnedRange narrow(0, 0, 4);
  t->camera_get_frustum(s.e, &narrow.r);
  EXPECT("frusta append eight vnFloat3 corners each; element_size 4 is refused", same && narrow.r.count == 0);

  int first = -1, second = -1;
  t->camera_get_cull_stats(s.e, &first, &second);
  t->camera_get_cull_stats(s.e, nullptr, nullptr);
  EXPECT("cull stats are written through both pointers", first == 0 && second == 0);
  // As a cull leaves them: 5 tested, 2 visible, each through its own pointer.
  wo::camera::record(s.e)->cull_stats[0] = 5;
  wo::camera::record(s.e)->cull_stats[1] = 2;
  t->camera_get_cull_stats(s.e, &first, &second);
  EXPECT("cull stats read tested into the first pointer and visible into the second", first == 5 && second == 2);

  // set2D after a perspective: the box (10, 20) to (50, 50) spans the clip square under an
  // identity view, and source 1 writes the box back to the block.
  vnFloat4x4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i * 5] = 1.0f;
  t->camera_set3D(s.e, 50.0f, 2.0f, 0.5f, 10.0f, 1);
  t->camera_set_view_matrix(s.e, identity);
  t->camera_set2D(s.e, 10.0f, 20.0f, 40.0f, 30.0f, -1.0f, 1.0f, 1);
  const vnFloat3 low = t->camera_world_point_to_clip(s.e, vnFloat3{10, 20, 0});
  const vnFloat3 high = t->camera_world_point_to_clip(s.e, vnFloat3{50, 50, 0});
  EXPECT("set2D makes an orthographic camera over its box",
         t->camera_get_projection(s.e) == 0 && std::fabs(low.x + 1) < 1e-5f && std::fabs(low.y + 1) < 1e-5f &&
             std::fabs(high.x - 1) < 1e-5f && std::fabs(high.y - 1) < 1e-5f && s.field<ID32>("kind") == core::id32("2d"));
  t->camera_set_view_matrix(s.e, view);

  t->camera_set_ortho(s.e, -4.0f, 3.0f, 4.0f, -3.0f, -10.0f, 10.0f);
  t->camera_set_zoom2D(s.e, 2.0f, 3);
  EXPECT("set_ortho makes an orthographic camera; zoom with source 3 leaves the block",
         t->camera_get_projection(s.e) == 0 && t->camera_get_zoom2D(s.e) == 2.0f && s.field<f64>("zoom") == 1.0);

  t->camera_set_default_for(s.w, core::id32("render"), s.e);
  EXPECT("default slots forward", t->camera_get_default_for(s.w, core::id32("render")) == s.e);

  wo::Entity bare = wo::entity::create(s.w);
  vnFloat3 d{7, 7, 7};
  t->camera_screen_point_to_world(bare, vnFloat2{1, 1}, vnFloat2{2, 2}, &d);
  t->camera_set_fov_vertical(bare, 10.0f, 1);
  t->camera_set_view_matrix(bare, view);
  EXPECT("an entity without a camera gives neutral answers",
         !t->camera_has(bare) && t->camera_get(bare) == 0 && t->camera_get_render_view(bare) == 0 &&
             t->camera_get_zoom2D(bare) == 1.0f);
  unload(id);
}


// FNV-1a 64 of a record's bytes.
u64 fnv1a64(const void* data, size_t n) {
  u64 h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ ((const u8*)data)[i]) * 1099511628211ull;
  return h;
}

void entity_tables() {
  wo::test_support::ScopedUniverse scope;
  const vnWorldEntityTable* t = world_entity_table(0);
  vnWorld w = wo::create(strings::add("plugin.entity"));
  const u32 name = strings::add("plugin.entity.one");
  vnEntity a = t->world_entity_create_named(w, name);
  vnEntity b = t->world_entity_create_with_uuid(w, name, vnUUID{0x1122334455667788ull, 0x99aabbccddeeff00ull});
  EXPECT("create, valid, names and worlds forward",
         a && b && t->world_entity_valid(a) && t->world_entity_get_world(a) == w && t->world_entity_get_name(a) == name &&
             t->world_entity_get_named(w, name) != 0 && std::string(t->world_entity_name_string(a)) == "plugin.entity.one");
  vnUUID ub = t->world_entity_get_uuid(b);
  EXPECT("create_with_uuid keeps the UUID's words", ub.a == 0x1122334455667788ull && ub.b == 0x99aabbccddeeff00ull);

  // The UUID hash is FNV-1a 64 of get_uuid's 16 bytes, and those bytes find the entity again.
  vnUUID ua = t->world_entity_get_uuid(a);
  EXPECT("get_uuid_hash is FNV-1a 64 of the UUID bytes; get finds the entity by them",
         t->world_entity_get_uuid_hash(a) == fnv1a64(&ua, sizeof ua) && t->world_entity_get(ua) == a &&
             t->world_entity_get(ub) == b && t->world_entity_get(vnUUID{1, 2}) == 0);

  OwnedRange named(2, 2);
  t->world_entity_get_named_all(w, name, &named.r);
  EXPECT("get_named_all appends behind two items, growing 2 to 4",
         named.r.count == 4 && named.r.capacity == 4 && named.at(0) == 900 && named.at(1) == 901 &&
             ((named.at(2) == a && named.at(3) == b) || (named.at(2) == b && named.at(3) == a)));

  t->world_entity_note_add(a, core::id32("note.a"));
  OwnedRange notes(0, 0);
  t->world_entity_notes(a, &notes.r);
  t->world_entity_set_folder(a, core::id32("folder"));
  t->world_entity_set_asset_id(a, "asset/one");
  EXPECT("notes, folders and asset ids forward",
         t->world_entity_note_has(a, core::id32("note.a")) && notes.r.count == 1 && notes.at(0) == core::id32("note.a") &&
             t->world_entity_get_folder(a) == core::id32("folder") && std::string(t->world_entity_get_asset_id(a)) == "asset/one");
  t->world_entity_note_add(a, core::id32("note.b"));
  t->world_entity_note_remove(a, core::id32("note.a"));
  EXPECT("note_remove takes the one note away, the other stays",
         !wo::entity::note_has(a, core::id32("note.a")) && wo::entity::note_has(a, core::id32("note.b")));
  t->world_entity_set_name(b, strings::add("plugin.entity.two"));
  EXPECT("set_name renames the one entity", wo::entity::get_name(b) == strings::add("plugin.entity.two") &&
                                                wo::entity::get_name(a) == name);
  EXPECT("valid_handle: the engine's answer for a live entity and a made-up handle",
         t->world_entity_valid_handle(a) == wo::entity::valid_handle(a) && t->world_entity_valid_handle(a) &&
             t->world_entity_valid_handle(0x7fff1234u) == wo::entity::valid_handle(0x7fff1234u));
  t->world_entity_set_asset_id(a, nullptr);
  t->world_entity_set_uuid(a, nullptr);
  EXPECT("a null text clears", t->world_entity_get_asset_id(a) == nullptr);

  // Addresses: one UUID finds the entity of that UUID in the same world.
  OwnedRange address(0, 0, 16);
  address.r.data = malloc(16);
  memcpy(address.r.data, &ub, 16);
  address.r.count = 1;
  OwnedRange wrong(0, 0, 8);
  wrong.r.data = malloc(16);
  memcpy(wrong.r.data, &ub, 16);
  wrong.r.count = 2;
  EXPECT("get_addressed reads the address; another element_size finds nothing",
         t->world_entity_get_addressed(a, &address.r) == b && t->world_entity_get_addressed(a, &wrong.r) == 0 &&
             t->world_entity_get_addressed(a, nullptr) == 0);

  vn::Array<core::UUID> path(vn::default_allocator());
  vn::array::push(path, uuid_in(ub));
  blocks::Address to_b = blocks::make_address(path);
  vnEntity c = t->world_entity_create(w);
  EXPECT("resolve_link answers a live linked entity, else what its address finds, else 0",
         t->world_entity_resolve_link(vnEntityLink{0, 0, c}, a) == c && t->world_entity_resolve_link(vnEntityLink{to_b, 0, 0}, a) == b &&
             t->world_entity_resolve_link(vnEntityLink{0, 0, 0}, a) == 0);

  vnEntity copy = t->world_entity_duplicate(a, 0, 7);
  EXPECT("duplicate copies into the entity's world (flags ignored)", copy && copy != a && t->world_entity_get_world(copy) == w &&
                                                                    t->world_entity_get_name(copy) == name);
  t->world_entity_destroy(c);
  wo::resolve(w);
  OwnedRange none(0, 0);
  t->world_entity_notes(c, &none.r);
  t->world_entity_get_visual_obb(c, &none.r);
  EXPECT("a destroyed entity gives neutral answers",
         !t->world_entity_valid(c) && t->world_entity_get_world(c) == 0 && t->world_entity_get_name(c) == 0 && none.r.count == 0 &&
             t->world_entity_get_uuid(c).a == 0 && t->world_entity_get_uuid(c).b == 0 && t->world_entity_get_context(c) == 0);
  blocks::address_destroy(to_b);
  wo::destroy(w);
}

// A scene loaded through "world_scene" with a prototype instance inside it through
// "world_prototype"; names, context addresses and their lookups read back through "world_entity".
void context_tables() {
  wo::test_support::ScopedUniverse scope;
  wo::scene_fixture::SceneAssets assets;
  const auto uid = [](u64 n) { return core::UUID{0x6d00000000000000ull + n, 0x6e00000000000000ull + n}; };
  wo::scene_writer::FileSpec room;
  room.uuid = uid(1);
  room.entities = {{"room", 1, uid(1), ""}, {"crate", 1, uid(2), ""}};
  wo::scene_writer::FileSpec door;
  door.uuid = uid(20);
  door.entities = {{"door", 1, uid(20), ""}, {"knob", 1, uid(21), ""}};
  const vnWorldEntityTable* t = world_entity_table(0);
  const vnWorldSceneTable* sc = world_scene_table(0);
  const vnWorldPrototypeTable* pr = world_prototype_table(0);
  vnWorld w = wo::create(strings::add("plugin.context"));
  const wo::Scene scene = assets.scene("test/plugin/room.scene", room);
  const wo::Prototype proto = assets.prototype("test/plugin/door", door);
  vnEntity root = sc->world_scene_create(w, scene);
  wo::test_support::settle_world(w);
  const u32 crate_name = strings::add("crate");
  vnEntity crate = t->world_entity_get_named_in(root, crate_name);
  EXPECT("scene_create answers the scene's root and the scene reads loaded",
         root && sc->world_scene_loaded(w, scene) && crate && crate != root);
  const core::UUID instance = uid(9);
  vnEntity inst = pr->world_prototype_create_into(w, proto, root, strings::add("door"), uuid_out(instance), strings::add("doors"));
  wo::test_support::settle_world(w);
  vnEntity knob = t->world_entity_get_named_in(inst, strings::add("knob"));
  EXPECT("create_into makes the instance inside the scene", inst && knob && t->world_entity_get_context(inst) == root);
  vnEntity detached = pr->world_prototype_create_detached(w, proto, root, strings::add("door.a"), strings::add("doors.a"));
  const wo::Entity by_engine = wo::prototype::create_detached(w, proto, root, strings::add("door.b"), strings::add("doors.a"));
  wo::test_support::settle_world(w);
  EXPECT("create_detached: the engine's instance, under the name given (not the context's)",
         detached && by_engine && wo::entity::get_name(detached) == strings::add("door.a") &&
             t->world_entity_get_context(detached) == wo::entity::get_context(by_engine) &&
             t->world_entity_get_context_is_direct(detached, root) == wo::entity::get_context_is_direct(by_engine, root));

  OwnedRange named(1, 1);
  t->world_entity_get_named_all_in(root, crate_name, &named.r);
  EXPECT("get_named_all_in appends the context's entity of the name behind one item",
         named.r.count == 2 && named.at(0) == 900 && named.at(1) == crate);

  // The knob's address in the scene: what the engine answers, and it finds the knob again.
  vn::Array<core::UUID> engine(vn::default_allocator());
  wo::entity::get_context_address(knob, root, engine);
  OwnedRange address(0, 0, 16);
  t->world_entity_get_context_address(knob, root, &address.r);
  bool same = engine.count > 0 && address.r.count == engine.count;
  for (u64 i = 0; same && i < engine.count; ++i) same = memcmp((const core::UUID*)address.r.data + i, &engine.items[i], 16) == 0;
  EXPECT("get_context_address writes the knob's address in the scene",
         same && t->world_entity_get_addressed_in(root, &address.r) == knob &&
             t->world_entity_get_addressed_context(crate, &address.r) == knob);
  OwnedRange wide(0, 0, 8);
  wide.r.data = malloc(address.r.count * 16);
  memcpy(wide.r.data, address.r.data, address.r.count * 16);
  wide.r.count = address.r.count * 2;
  EXPECT("another element_size finds nothing", t->world_entity_get_addressed_in(root, &wide.r) == 0);

  vn::array::clear(engine);
  wo::entity::get_origin_address(knob, engine);
  OwnedRange origin(0, 0, 16);
  t->world_entity_get_origin_address(knob, &origin.r);
  same = engine.count > 0 && origin.r.count == engine.count;
  for (u64 i = 0; same && i < engine.count; ++i) same = memcmp((const core::UUID*)origin.r.data + i, &engine.items[i], 16) == 0;
  EXPECT("get_origin_address writes the knob's address from its origin, which finds it",
         same && t->world_entity_get_addressed_in(t->world_entity_get_context_origin(knob), &origin.r) == knob);
  wo::destroy(w);
  wo::process_pending_destroys();
}

void modifier_tables() {
  wo::test_support::ScopedUniverse scope;
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.modifier");
  load(project.copy("libvorn_test_plugin.so", "libmodifier.so").c_str(), id, id);
  auto add = symbol<void (*)(u32, int*)>(id, "vorn_test_plugin_modifier");
  const vnWorldModifierTable* t = world_modifier_table(0);
  const u32 type = strings::add("vorn: plugin/test.modifier");
  static const char definition[] = "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 0 tags = [] }\n  ]\n}";
  blocks::define(type, definition, sizeof(definition) - 1);
  int seen[18] = {};
  i32 warned = vorn::test::count_problem_lines("never called", [&] {
    if (add) add(type, seen);
  });
  EXPECT("the tick hook is the plugin's; the null changed hook warns once and is not recorded",
         tracked_count(id) == 1 && warned == 1);
  // An engine hook after the plugin's sees the same batch: the record the plugin got is it.
  struct Batch {
    const void* address = nullptr;
    wo::EventSets sets;
    u32 rows = 0;
    u32 first = 0;
  } batch;
  wo::modifier::on_tick(type, [&batch](wo::World, blocks::BlockStruct, const wo::EventSets& s, double) {
    batch.address = &s;
    batch.sets = s;
    batch.rows = set::count(s.columns[wo::EventSets::entity]);
    batch.first = batch.rows ? set::at(s.columns[wo::EventSets::entity], 0) : 0;
  });

  vnWorld w = wo::create(strings::add("plugin.modifier.world"));
  vnEntity a = wo::entity::create(w), b = wo::entity::create(w);
  t->world_modifier_create(type, a);
  t->world_modifier_create(type, b);
  world_step(w, 0.25);
  vnModifierBlocks blocks_of = t->world_modifier_get_blocks(w, type);
  EXPECT("the plugin's tick hook ran with its world's delta and user unchanged",
         seen[0] == 1 && seen[1] == 1 && seen[2] == 250 && seen[3] == 250);
  EXPECT("it got the modifier's block and the engine's own event record",
         (u32)seen[4] == blocks_of.block && blocks_of.block != 0 && (u32)seen[5] == (u32)(uintptr_t)batch.address &&
             memcmp(&seen[6], &batch.sets, sizeof(vnEventSets)) == 0 && batch.rows == 2);
  EXPECT("the plugin read the entity column's items through \"set\"",
         seen[16] == 2 && (u32)seen[17] == batch.first && batch.first != 0);
  EXPECT("has and get_modifier_id forward", t->world_modifier_has(type, a) && t->world_modifier_get_modifier_id(w, blocks_of.block) == type);
  blocks::BlockStruct foreign = blocks::create(type);
  EXPECT("get_modifier_id of a block of no modifier is 0", t->world_modifier_get_modifier_id(w, foreign) == 0);
  {
    vnWorld gone = wo::create(strings::add("plugin.modifier.world.gone"));
    wo::destroy(gone);
    wo::process_pending_destroys();
    const struct {
      const char* what;
      vnWorld world;
      vnBlockStruct block;
    } none[] = {{"block 0", w, 0}, {"a world that is gone", gone, blocks_of.block}, {"world 0", 0, blocks_of.block}};
    for (const auto& c : none)
      EXPECT((std::string("get_modifier_id answers 0 for ") + c.what).c_str(), t->world_modifier_get_modifier_id(c.world, c.block) == 0);
  }
  blocks::destroy(foreign);
  EXPECT("has is false for an invalid entity and a type never created",
         !t->world_modifier_has(type, 0) && !t->world_modifier_has(type, 0xdeadbeef) &&
             !t->world_modifier_has(core::id32("no such modifier"), a));

  vnHandle32 first = t->world_modifier_take_created();
  vnHandle32 second = t->world_modifier_take_created();
  EXPECT("take_created twice: the second answers two empty sets",
         set::count(first) == 2 && set::count(second) == 2 && set::count(set::at(second, 0)) == 0 &&
             set::count(set::at(second, 1)) == 0);
  for (vnHandle32 s : {first, second}) {
    set::destroy(set::at(s, 0));
    set::destroy(set::at(s, 1));
    set::destroy(s);
  }
  vnHandle32 attached = t->world_modifier_get_attached(a);
  EXPECT("get_attached answers a set of the entity's types", set::count(attached) == 1 && set::at(attached, 0) == type);
  set::destroy(attached);
  t->world_modifier_set_error(w, type, core::id32("broken"), true);
  EXPECT("errors are keyed by the type", t->world_modifier_has_errors(w, type) && t->world_modifier_has_error(w, type, core::id32("broken")));

  unload(id);
  world_step(w, 0.25);
  EXPECT("after unload the next tick calls none of its hooks", seen[0] == 1 && tracked_count(id) == 0);
  t->world_modifier_destroy(type, a);
  wo::resolve(w);
  EXPECT("destroy forwards", !t->world_modifier_has(type, a));
  wo::destroy(w);
}

void prototype_scene_tables() {
  wo::test_support::ScopedUniverse scope;
  vnWorld w = wo::create(strings::add("plugin.scene.world"));
  const vnWorldSceneTable* sc = world_scene_table(0);
  const vnWorldPrototypeTable* p = world_prototype_table(0);
  EXPECT("an asset handle that is no scene or prototype answers no root",
         sc->world_scene_create(w, 0) == 0 && !sc->world_scene_loaded(w, 0) && p->world_prototype_create(w, 0) == 0);
  wo::destroy(w);
}


void scene_through_plugin() {
  wo::test_support::ScopedUniverse scope;
  wo::transform_test_support::define_transform_block();
  wo::transform::define_change_block();
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.scene");
  load(project.copy("libvorn_test_plugin.so", "libscene.so").c_str(), id, id);
  auto scene = symbol<vnFloat3 (*)(u32, float, float, float, u32*)>(id, "vorn_test_plugin_scene");
  auto heard = symbol<int (*)()>(id, "vorn_test_plugin_heard");
  u32 out[2] = {};
  vnFloat3 at = scene ? scene(strings::add("plugin.scene.world"), 1.0f, 2.0f, 3.0f, out) : vnFloat3{};
  world_step(out[0], 0.0);
  EXPECT("the plugin made a world and an entity and moved its transform",
         out[0] && wo::valid(out[0]) && wo::entity::get_world(out[1]) == out[0] && near3(at, {1, 2, 3}));
  EXPECT("its transform listener heard the move and is the plugin's registration",
         heard && heard() >= 1 && tracked_count(id) == 1);
  unload(id);
  EXPECT("unload removes the transform listener", tracked_count(id) == 0);
  wo::destroy(out[0]);
}

void _vorn_test_register_plugin_tables() {
  using vorn::test::register_test;
  register_test("plugin.tables", "directory: slots and sizes", directory);
  register_test("plugin.tables", "assets: forwards, ranges and records through the test plugin", assets_tables);
  register_test("plugin.tables", "assets: loaders, empty loaders, unload", loaders);
  register_test("plugin.tables", "assets_db: commits and items", commits);
  register_test("plugin.tables", "assets_db: roots, an added item, subtypes, UUIDs, compile state", db_answers);
  register_test("plugin.tables", "audio: a failed play", audio_play);
  register_test("plugin.tables", "blocks_anim: completions, cancel, unload", tweens);
  register_test("plugin.tables", "blocks_anim: each tween slot the engine's own effect", blocks_anim_rows);
  register_test("plugin.tables", "colors, config and core", small_tables);
  register_test("plugin.tables", "curve: keys, ranges, easings", curves);
  register_test("plugin.tables", "easing: functions and names", easings);
  register_test("plugin.tables", "frame: ticks, once, timed, queued, unload", frames);
  register_test("plugin.tables", "frame: registrations left at unload", queued_at_unload);
  register_test("plugin.tables", "geometry: shape outlines", shapes);
  register_test("plugin.tables", "blocks: a listener, ranges and records through the test plugin", blocks_through_plugin);
  register_test("plugin.tables", "blocks: special indices, addresses, filters, bytes, paths, orders, history", blocks_edges);
  register_test("plugin.tables", "blocks: dead handles, fields, elements and paths", blocks_refusals);
  register_test("plugin.tables", "blocks: values, marks and paths read back, neutral answers", blocks_read_back);
  register_test("plugin.tables", "bytes: owned copies, borrowed data, dead records", bytes_records);
  register_test("plugin.tables", "world: forwards, lists, phases, visibility, dead worlds", world_forwards);
  register_test("plugin.tables", "world: schedules, listeners, null functions, unload", world_callbacks);
  register_test("plugin.tables", "blocks and world: registrations left at unload", registrations_left_at_unload);
  register_test("plugin.tables", "world_anim: intervals, clocks, playback, lists", anim_tables);
  register_test("plugin.tables", "world_anim: the event listener and unload", anim_listener);
  register_test("plugin.tables", "world_anim: the plugin plays an animation on its interval", anim_through_plugin);
  register_test("plugin.tables", "world_camera: sources, conversions, frusta, neutral answers", camera_tables);
  register_test("plugin.tables", "world_entity: names, UUIDs, lists, addresses, links, dead entities", entity_tables);
  register_test("plugin.tables", "world_entity: a scene's contexts, names and addresses", context_tables);
  register_test("plugin.tables", "world_modifier: a plugin's tick hook, created sets, errors, unload", modifier_tables);
  register_test("plugin.tables", "world_prototype and world_scene: no asset, no root", prototype_scene_tables);
  register_test("plugin.tables", "a world, an entity and a listened transform made by the plugin", scene_through_plugin);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::tables_test
