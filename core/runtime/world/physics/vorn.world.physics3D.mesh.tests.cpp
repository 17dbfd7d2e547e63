// The "physics3D" suite's mesh and convex hull collider cases: meshes loaded through the mesh
// loader on a recording renderer (non-indexed and indexed elements, skipped elements, levels,
// material lists), hulls from their own points and from point-set assets, changes that keep
// or rebuild a shape, and a mesh that loads after its collider attached.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"

namespace vorn::world::physics3D_mesh_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics3D");

using test_support::ScopedUniverse;
using namespace physics3D_test_support;
using render::MeshElement;
using render::MeshLevel;

// One element: positions of `value_type` (3 or 4 floats each, else 2), indices when given.
struct ElementSpec {
  u32 value_type;
  std::vector<f32> positions;
  std::vector<u32> indices;  // empty: not indexed
  const char* slot = "";
  u64 count = 0;  // corners; 0: as many as the positions or indices give
};

// A recording renderer, a private asset registry and universe, and meshes loaded from specs.
struct MeshScene {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  std::vector<std::vector<u8>> kept;
  World w = make_world("p3d.mesh");

  ~MeshScene() {
    destroy(w);
    process_pending_destroys();
  }
  ID32 mesh(const char* asset, const std::vector<std::vector<ElementSpec>>& levels) {
    std::vector<MeshLevel*> made;
    for (const auto& elements : levels) {
      MeshLevel* l = new MeshLevel(vn::default_allocator());
      for (const ElementSpec& spec : elements) {
        MeshElement& e = *l->add_element();
        const u32 stride = spec.value_type == render::kMeshFloat3 ? 3 : spec.value_type == render::kMeshFloat4 ? 4 : 2;
        e.index_format = spec.indices.empty() ? render::kMeshIndexNone : render::kMeshIndex32;
        e.count = spec.count ? spec.count : spec.indices.empty() ? spec.positions.size() / stride : spec.indices.size();
        if (!spec.indices.empty()) {
          vn::array::resize(e.indices, (u32)spec.indices.size());
          memcpy(e.indices.items, spec.indices.data(), spec.indices.size() * sizeof(u32));
        }
        e.add_attribute(id("pos"), 0, spec.value_type, spec.positions.data(), spec.positions.size() * sizeof(f32));
        e.slot = id(spec.slot);
        e.extent = glm::vec3(1.0f);
      }
      made.push_back(l);
    }
    vn::Array<u8> out(vn::default_allocator());
    render::mesh_write(made.data(), made.size(), out);
    for (MeshLevel* l : made) delete l;
    kept.emplace_back(out.items, out.items + out.count);
    assets::testing::load_bytes(render::kMeshAssetType, id(asset), kept.back().data(), kept.back().size());
    return id(asset);
  }
  // The collider's shape as its body holds it (the compound part's inner shape).
  r3::ShapeRef collider_shape(Entity c, Collider3DKind kind) { return find_collider_shape(data(w), phys(w), c, collider(kind)); }
};

// Six float3 positions: two triangles side by side in the x-z plane.
std::vector<f32> two_triangles() { return {0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1}; }

void mesh_colliders() {
  MeshScene s;
  const std::vector<f32> quad4 = {0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1};  // float4 positions
  const ID32 plain = s.mesh("p3d/plain.mesh", {{{render::kMeshFloat3, two_triangles(), {}}},
                                               {{render::kMeshFloat4, quad4, {0, 1, 2, 0, 2, 1}}}});
  Entity ground = entity::create(s.w);
  rows::add(s.w, collider(Collider3DKind::mesh), ground, "mesh = \"p3d/plain.mesh\"");
  r3::ShapeRef shape = s.collider_shape(ground, Collider3DKind::mesh);
  EXPECT("a non-indexed element of 6 vertices gives 2 triangles", r3::shape_kind(shape) == r3::ShapeKind::mesh &&
                                                                       r3::shape_triangle_count(shape) == 2);
  EXPECT("with neither a map nor a material there is no material list", r3::shape_mesh_material_count(shape) == 0);
  rows::edit(collider(Collider3DKind::mesh), ground, "level = 1");
  shape = s.collider_shape(ground, Collider3DKind::mesh);
  EXPECT("changing `level` rebuilds from that level: 6 indices over 4 float4 vertices give 2 triangles",
         r3::shape_kind(shape) == r3::ShapeKind::mesh && r3::shape_triangle_count(shape) == 2);
  // A level outside the mesh, within 32 bits or past them, is named as given.
  for (const char* level : {"5", "-2", "5000000000", "-3000000000"}) {
    std::string log;
    {
      test::LogCapture capture(spdlog::level::info);
      rows::edit(collider(Collider3DKind::mesh), ground, std::string("level = ") + level);
      log = capture.text();
    }
    EXPECT(std::string("a level of ") + level + " outside the mesh gives the empty shape and an error line naming it and the mesh",
           r3::shape_kind(s.collider_shape(ground, Collider3DKind::mesh)) == r3::ShapeKind::empty &&
               log.find(std::string("mesh p3d/plain.mesh has 2 levels, level ") + level + " is outside them") != std::string::npos);
  }

  // Elements that cannot be used are skipped with their line; the others still build.
  struct Case {
    const char* what;
    std::vector<ElementSpec> elements;
    const char* line;
    u32 triangles;  // 0: the empty shape
  };
  const Case cases[] = {
      {"a level whose only element has float2 positions: the skipping line, then the empty shape after the refusal line",
       {{14, {0, 0, 1, 0, 0, 1}, {}}}, "isn't float3 or float4", 0},
      {"an index past the vertices skips its element", {{render::kMeshFloat3, two_triangles(), {0, 1, 9}}, {render::kMeshFloat3, two_triangles(), {}}},
       "do not make whole triangles", 2},
      {"an index count that is not a multiple of 3 skips its element", {{render::kMeshFloat3, two_triangles(), {0, 1, 2, 3}}},
       "do not make whole triangles", 0},
      {"a first index past the vertices skips its element", {{render::kMeshFloat3, two_triangles(), {9, 1, 2}}, {render::kMeshFloat3, two_triangles(), {}}},
       "do not make whole triangles", 2},
      {"an index equal to the vertex count skips its element",
       {{render::kMeshFloat3, two_triangles(), {0, 1, 6}}, {render::kMeshFloat3, two_triangles(), {}}}, "do not make whole triangles", 2},
      {"a plain element naming 9 corners over its 6 vertices skips its element",
       {{render::kMeshFloat3, two_triangles(), {}, "", 9}, {render::kMeshFloat3, two_triangles(), {}}}, "do not make whole triangles", 2},
  };
  u32 n = 0;
  for (const Case& c : cases) {
    const std::string asset = "p3d/bad" + std::to_string(n++) + ".mesh";
    s.mesh(asset.c_str(), {c.elements});
    Entity e = entity::create(s.w);
    rows::add(s.w, collider(Collider3DKind::mesh), e, "mesh = \"p3d/plain.mesh\"");
    i32 skips = 0, refusals = 0;
    {
      test::LogCapture capture(spdlog::level::info);
      rows::edit(collider(Collider3DKind::mesh), e, "mesh = \"" + asset + "\"");
      const std::string text = capture.text();
      for (size_t at = text.find(c.line); at != std::string::npos; at = text.find(c.line, at + 1)) skips += 1;
      refusals = text.find("invalid mesh for collision!") != std::string::npos;
    }
    const r3::ShapeRef got = s.collider_shape(e, Collider3DKind::mesh);
    const bool built = c.triangles ? r3::shape_triangle_count(got) == c.triangles : r3::shape_kind(got) == r3::ShapeKind::empty && refusals == 1;
    EXPECT(c.what, skips == 1 && built);
  }

  // The triangles are where the mesh's positions put them: two at height 2 (float3 positions)
  // and two at height 3, 10 along x (float4), meet a ray down from 10 at 8 and 7, wherever
  // along either triangle it falls.
  struct Shelf {
    const char* asset;
    u32 value_type;
    f32 x, height;
  };
  for (const Shelf& sh : {Shelf{"p3d/raised.mesh", render::kMeshFloat3, 0, 2}, Shelf{"p3d/raised4.mesh", render::kMeshFloat4, 10, 3}}) {
    const std::vector<f32> flat = two_triangles();
    std::vector<f32> raised;
    for (size_t i = 0; i < flat.size(); i += 3) {
      raised.insert(raised.end(), {flat[i] + sh.x, sh.height, flat[i + 2]});
      if (sh.value_type == render::kMeshFloat4) raised.push_back(1.0f);
    }
    s.mesh(sh.asset, {{{sh.value_type, raised, {}}}});
    Entity shelf = entity::create(s.w);
    rows::add(s.w, collider(Collider3DKind::mesh), shelf, std::string("mesh = \"") + sh.asset + "\"");
    tick(s.w, 1.0 / 60.0);
    for (const glm::dvec2 xz : {glm::dvec2(0.75, 0.25), glm::dvec2(0.25, 0.75), glm::dvec2(0.9, 0.5), glm::dvec2(0.4, 0.9)}) {
      const glm::dvec3 from(xz.x + sh.x, 10, xz.y);
      const blocks::BlockStruct hit = physics3D_cast_ray_closest(s.w, from, {0, -1, 0}, 20.0, 0);
      const f64 at = hit && blocks::instance_count(hit) == 1
                         ? blocks::field_get<f64>(hit, blocks::get_instance_at(hit, 0), blocks::get_field_index(hit, id("distance")))
                         : -1.0;
      EXPECT(std::string(sh.asset) + ": a ray down from (" + std::to_string(from.x) + ", 10, " + std::to_string(from.z) +
                 ") meets the mesh at height " + std::to_string(sh.height) + " (at " + std::to_string(at) + ")",
             near(at, 10.0 - sh.height, 1e-3));
    }
  }
  // An indexed element is read through its indices: they name the last three of six positions,
  // the same triangle at height 2 (x shifted by 5); the first three put it at height 6.
  std::vector<f32> picked;
  for (f32 height : {6.0f, 2.0f})
    picked.insert(picked.end(), {5, height, 0, 6, height, 1, 6, height, 0});
  s.mesh("p3d/picked.mesh", {{{render::kMeshFloat3, picked, {3, 4, 5}}}});
  Entity picked_shelf = entity::create(s.w);
  rows::add(s.w, collider(Collider3DKind::mesh), picked_shelf, "mesh = \"p3d/picked.mesh\"");
  tick(s.w, 1.0 / 60.0);
  {
    const blocks::BlockStruct hit = physics3D_cast_ray_closest(s.w, {5.75, 10, 0.25}, {0, -1, 0}, 20.0, 0);
    const f64 at = hit && blocks::instance_count(hit) == 1
                       ? blocks::field_get<f64>(hit, blocks::get_instance_at(hit, 0), blocks::get_field_index(hit, id("distance")))
                       : -1.0;
    EXPECT("an indexed element's triangle is at the positions its indices name: height 2 (at " + std::to_string(at) + ")",
           near(at, 8.0, 1e-3));
  }

  // Materials: a map matching one element's name, and no collider material.
  physics::MaterialMap* map = physics::ensure_material_map(id("p3d/terrain.map"));
  vn::array::push(*map->by_name, physics::MaterialRule{id("wood"), id("p3d/wood.material"), physics::MatchKind::exact, 4});
  s.mesh("p3d/two.mesh", {{{render::kMeshFloat3, two_triangles(), {}, "stone"}, {render::kMeshFloat3, two_triangles(), {}, "wood"}}});
  Entity floor = entity::create(s.w);
  rows::add(s.w, collider(Collider3DKind::mesh), floor, "mesh = \"p3d/two.mesh\" material_map = \"p3d/terrain.map\"");
  shape = s.collider_shape(floor, Collider3DKind::mesh);
  EXPECT("the material list is [default, the matched material]",
         r3::shape_mesh_material_count(shape) == 2 && r3::shape_mesh_material(shape, 0) == 0 &&
             r3::shape_mesh_material(shape, 1) == id("p3d/wood.material"));
  EXPECT("the matched element's triangles have index 1, the others 0",
         r3::shape_triangle_material(shape, 0) == 0 && r3::shape_triangle_material(shape, 1) == 0 &&
             r3::shape_triangle_material(shape, 2) == 1 && r3::shape_triangle_material(shape, 3) == 1);

  // A mesh that is not loaded yet attaches the empty shape, with no line (it is waited for, not
  // out of levels); once loaded, a change picks it up.
  Entity later = entity::create(s.w);
  const i32 waiting_lines =
      test::count_problem_lines("vorn / physics / mesh collider", [&] { rows::add(s.w, collider(Collider3DKind::mesh), later, "mesh = \"p3d/later.mesh\""); });
  EXPECT("a collider whose mesh is not loaded yet says nothing about the mesh's levels", waiting_lines == 0);
  const bool empty_first = r3::shape_kind(s.collider_shape(later, Collider3DKind::mesh)) == r3::ShapeKind::empty;
  s.mesh("p3d/later.mesh", {{{render::kMeshFloat3, two_triangles(), {}}}});
  rows::edit(collider(Collider3DKind::mesh), later, "mesh = \"p3d/later.mesh\"");
  EXPECT("an unloaded mesh attaches an empty shape and a later loaded one replaces it",
         empty_first && r3::shape_kind(s.collider_shape(later, Collider3DKind::mesh)) == r3::ShapeKind::mesh);

  // A ray from below meets the mesh's back face.
  physics3D_resolve(s.w);
  blocks::BlockStruct hit = physics3D_cast_ray_closest(s.w, {0.6, -1, 0.3}, {0, 1, 0}, 5.0, 0);
  EXPECT("a mesh triangle is hit from behind", hit && blocks::instance_count(hit) >= 1);
  (void)plain;
}

void hull_colliders() {
  assets::testing::ScopedRegistry registry;
  ScopedUniverse scope;
  World w = make_world("p3d.hull");
  const ID32 hull = collider(Collider3DKind::convex_hull);
  const char* const tetra = "points = [[0 0 0] [1 0 0] [0 1 0] [0 0 1]]";
  Entity few = entity::create(w);
  i32 failed = 0;
  i32 lines = test::count_problem_lines("has 3 points, skipping", [&] {
    failed = test::count_problem_lines("ConvexHull failed", [&] { rows::add(w, hull, few, "points = [[0 0 0] [1 0 0] [0 1 0]]"); });
  });
  EXPECT("a hull of 3 points warns with the count alone and attaches nothing",
         lines == 1 && failed == 0 && !find_collider_shape(data(w), phys(w), few, hull) &&
             !vn::hash::has(phys(w).collider_owner, collider3D_key(hull, few)));
  Entity nan_hull = entity::create(w);
  lines = test::count_problem_lines("points, skipping", [&] { rows::add(w, hull, nan_hull, "points = [[0 0 0] [1 0 0] [0 1 0] [0 0 nan]]"); });
  EXPECT("a point that is not finite skips the hull with the same line", lines == 1 && !find_collider_shape(data(w), phys(w), nan_hull, hull));

  // (The harness checks that the line ends with its line feed.)
  Entity flat = entity::create(w);
  lines = test::count_problem_lines("ConvexHull failed: the points span no volume",
                                    [&] { rows::add(w, hull, flat, "points = [[0 0 0] [1 0 0] [0 1 0] [1 1 0]]"); });
  EXPECT("4 points in a plane warn that the hull failed and attach nothing", lines == 1 && !find_collider_shape(data(w), phys(w), flat, hull));

  physics::ensure_material(id("p3d/ice.material"));
  Entity rock = entity::create(w);
  rows::add(w, hull, rock, std::string(tetra) + " material = \"p3d/ice.material\"");
  r3::ShapeRef first = find_collider_shape(data(w), phys(w), rock, hull);
  EXPECT("4 points that span a volume attach a hull with the collider's material",
         r3::shape_kind(first) == r3::ShapeKind::convex_hull && r3::shape_material(first) == id("p3d/ice.material"));
  rows::edit(hull, rock, "points = [[0 0 0] [1 0 0]]");
  EXPECT("changing `points` to 2 keeps the old hull", find_collider_shape(data(w), phys(w), rock, hull) == first);
  rows::edit(hull, rock, "points = [[0 0 0] [2 0 0] [0 2 0] [0 0 2] [1 1 1]]");
  r3::ShapeRef rebuilt = find_collider_shape(data(w), phys(w), rock, hull);
  EXPECT("a rebuilt hull keeps the collider's material",
         rebuilt && rebuilt != first && r3::shape_hull_point_count(rebuilt) == 5 && r3::shape_material(rebuilt) == id("p3d/ice.material"));

  // A point-set asset wins over the collider's own points.
  blocks::BlockStruct sets = blocks::create(kPointSetAssetType);
  assets::register_asset_block(kPointSetAssetType, sets, false);
  const ID32 asset = id("p3d/rock.point_set");
  blocks::BlockInstance row = blocks::add(sets, asset);
  const char* const asset_points = "{ points = [[0 0 0] [3 0 0] [0 3 0] [0 0 3]] }";
  blocks::parse_fields_vn_text(sets, row, asset_points, strlen(asset_points));
  Entity from_asset = entity::create(w);
  rows::add(w, hull, from_asset, "points = [[0 0 0] [1 0 0] [0 1 0] [0 0 1] [1 1 1] [2 2 2]] shape = " + std::to_string(asset));
  r3::ShapeRef s = find_collider_shape(data(w), phys(w), from_asset, hull);
  EXPECT("a hull whose `shape` names a point-set asset uses the asset's points", r3::shape_hull_point_count(s) == 4 &&
                                                                                    std::abs(r3::shape_volume(s) - 4.5) < 1e-6);

  // At most kMaxHullPoints points: one more than that gives one line, exactly that none.
  auto points_text = [](u32 count) {
    std::string many = "points = [";
    for (u32 i = 0; i < count; ++i) {
      const f32 a = (f32)i * 0.618f, z = (f32)(i % 97) / 97.0f;
      many += "[" + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " " + std::to_string(z) + "] ";
    }
    return many + "]";
  };
  for (const u32 count : {kMaxHullPoints + 10, kMaxHullPoints}) {
    Entity big = entity::create(w);
    rows::add(w, hull, big, tetra);
    lines = test::count_problem_lines("the first 4096 are used", [&] { rows::edit(hull, big, points_text(count)); });
    EXPECT("a hull of " + std::to_string(count) + " points " + (count > kMaxHullPoints ? "takes the first 4,096 with one line" : "takes them all without a line"),
           lines == (count > kMaxHullPoints ? 1 : 0) && r3::shape_hull_point_count(find_collider_shape(data(w), phys(w), big, hull)) > 4);
  }
  destroy(w);
  blocks::destroy(sets);
}

void register_physics3D_mesh_tests() {
  vorn::test::register_test("physics3D", "mesh colliders", mesh_colliders);
  vorn::test::register_test("physics3D", "convex hull colliders", hull_colliders);
}

VORN_TEST_REGISTRAR(register_physics3D_mesh_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics3D_mesh_test
