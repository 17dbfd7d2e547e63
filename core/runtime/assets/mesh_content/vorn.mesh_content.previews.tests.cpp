// Mesh content previews on a generated skinned glTF: geometry sets and the level they replace,
// skins over the preview level, skeletons and clips in the renderer's pools, and the refusals
// (bad level, index out of range, dead skeleton, destroyed record), each with its line.

#include <string>
#include <vector>

#include "core/runtime/assets/mesh_content/vorn.mesh_content.tests.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("mesh_content.previews");

namespace {

using namespace vorn;
using namespace vorn::assets::mesh_content;
using namespace vorn::assets::mesh_content::testing;
using vorn::assets::MeshContent;
using vorn::test::LogCapture;
using vorn::test::TempDir;
bool ready(const char* what) { return schema_ready(kSuite, what); }

void geometry_previews() {
  if (!ready("geometry previews")) return;
  render::test::GeoFixture fx;
  TempDir tmp;
  Settings settings;
  const MeshContent h = create(write_rig(tmp.path).c_str());
  EXPECT("a skin preview before any geometry preview is 0", valid(h) && build_skin_preview(h, 0) == 0);
  const u32 first = build_preview_geometries(h, settings.block, 0, fx.plain);
  const render::MeshLevel* level = data(h) ? data(h)->preview : nullptr;
  EXPECT("level 0 gives a geo set of one geometry and becomes the preview level",
         set::valid(first) && set::count(first) == 1 && level && level->elements.count == 1 &&
             render::geometry::valid(set::at(first, 0)));
  {
    LogCapture log;
    const u32 none = build_preview_geometries(h, settings.block, 5, fx.plain);
    EXPECT("a level index past \"levels\" logs its warning, gives an empty set and keeps the preview",
           none != 0 && set::count(none) == 0 && data(h)->preview == level &&
               log.has("vorn / mesh_content / build_preview_geometries_gltf / no level at index `5`"));
    set::destroy(none);
  }
  const u32 second = build_preview_geometries(h, settings.block, 0, fx.plain);
  EXPECT("a second preview replaces the level; the first geometries stay usable",
         set::count(second) == 1 && data(h)->preview && data(h)->preview->elements.count == 1 &&
             render::geometry::valid(set::at(first, 0)) && set::at(first, 0) != set::at(second, 0));
  const u32 skin = build_skin_preview(h, 7);
  EXPECT("a skin preview over the level names its source skeleton", skin != 0 && render::skin_get_source_skeleton(skin) == 7);
  for (u32 s : {first, second}) {
    for (u32 i = 0; i < set::count(s); ++i) render::geometry::destroy(set::at(s, (i32)i));
    set::destroy(s);
  }
  if (skin) render::skin_destroy(skin);
  destroy(h);
  const u32 dead = build_preview_geometries(h, settings.block, 0, fx.plain);
  EXPECT("a destroyed record gives a new empty set, never 0", dead != 0 && set::valid(dead) && set::count(dead) == 0);
  set::destroy(dead);
}

void skeleton_and_clip_previews() {
  if (!ready("skeleton and clip previews")) return;
  render::test::GeoFixture fx;
  TempDir tmp;
  const MeshContent h = create(write_rig(tmp.path).c_str());
  {
    LogCapture log;
    const bool past = build_skeleton_preview(h, 1) == 0 && log.has("build_skeleton_preview_gltf / index 1 out of range [0,1)");
    const bool below = build_skeleton_preview(h, -1) == 0 && log.has("build_skeleton_preview_gltf / index -1 out of range [0,1)");
    EXPECT("skeleton index N and -1 log the range and give 0", past && below);
  }
  const u32 skeleton = build_skeleton_preview(h, 0);
  const skeletal::Skeleton* built = render::skeleton_get(skeleton);
  EXPECT("root 0 gives a pooled skeleton of its two joints",
         render::skeleton_valid(skeleton) && built && built->joint_count() == 2 && std::string(built->name(1)) == "spine");
  const u32 clip = build_clip_preview(h, 0, skeleton);
  const render::ClipData* cd = render::clip_data(clip);
  EXPECT("a clip preview names its target skeleton and its own handle",
         render::clip_valid(clip) && cd && cd->skeleton == skeleton && cd->handle == clip && cd->animation->track_count() == 2);
  {
    LogCapture log;
    const bool range = build_clip_preview(h, 1, skeleton) == 0 && log.has("build_clip_preview_gltf / index 1 out of range [0,1)");
    render::skeleton_destroy(skeleton);
    const std::string line = "vorn / mesh_content / build_clip_preview_gltf / invalid target skeleton " + std::to_string(skeleton);
    const bool dead = build_clip_preview(h, 0, skeleton) == 0 && log.has(line);
    EXPECT("a clip index out of range and a destroyed skeleton log their lines and give 0", range && dead);
  }
  if (clip) render::clip_destroy(clip);
  destroy(h);
  EXPECT("previews of a destroyed record give 0", build_skeleton_preview(h, 0) == 0 && build_clip_preview(h, 0, 0) == 0);
}

void shutdown_with_previews() {
  if (!ready("shutdown with previews")) return;
  render::test::GeoFixture fx;
  TempDir tmp;
  Settings settings;
  const MeshContent h = create(write_rig(tmp.path).c_str());
  const u32 geos = build_preview_geometries(h, settings.block, 0, fx.plain);
  const bool had_level = data(h) && data(h)->preview;
  shutdown();
  EXPECT("shutdown with a preview level alive releases the record; its geometries stay the caller's",
         had_level && !valid(h) && !running() && set::count(geos) == 1 && render::geometry::valid(set::at(geos, 0)));
  for (u32 i = 0; i < set::count(geos); ++i) render::geometry::destroy(set::at(geos, (i32)i));
  set::destroy(geos);
}

}  // namespace

static void register_mesh_content_previews() {
  vorn::test::register_test("mesh_content.previews", "geometry previews", geometry_previews);
  vorn::test::register_test("mesh_content.previews", "skeleton and clip previews", skeleton_and_clip_previews);
  vorn::test::register_test("mesh_content.previews", "shutdown with previews", shutdown_with_previews);
}
VORN_TEST_REGISTRAR(register_mesh_content_previews);

}}  // namespace VORN_UNIT
