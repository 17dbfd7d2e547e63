// 3D mesh and convex hull colliders: the triangles of one level of a loaded mesh with a
// material per element, the points of a hull (its own or a point-set asset's) and the two
// shape builders the collider hooks call. Mesh content and point lists are asset data: an
// element whose indices do not fit its vertices is skipped with a line, a level outside the
// mesh gives the empty shape, non-finite points skip the hull, and a hull takes at most
// kMaxHullPoints points.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.row.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"

namespace vorn::world {

namespace r3 = rigid3d;
using physics::FieldRow;

namespace {

const char kPointSetBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"points\" type = \"[float3]\" }\n"
    "  ]\n}\n";

// The float3 elements of an array field.
u32 read_points(blocks::BlockStruct data, blocks::BlockInstance row, std::vector<glm::vec3>& out) {
  const i32 f = blocks::valid_instance(data, row) ? blocks::get_field_index(data, core::id32("points")) : -1;
  if (f < 0 || !blocks::field_is_array(data, f)) return 0;
  const i32 n = blocks::field_array_count(data, row, f);
  for (i32 i = 0; i < n; ++i) {
    const blocks::BlockFieldValue v = blocks::field_value_at(data, row, f, i);
    out.push_back(v.type == blocks::BlockFieldType::f64vec3 ? glm::vec3(v.as.f64vec3) : v.as.f32vec3);
  }
  return (u32)n;
}

// A level's element as the mesh builder reads it: its positions and the corners of its
// triangles; false (with the line) when the element is not usable.
struct ElementView {
  const u8* positions = nullptr;
  u32 stride = 0;
  u64 vertex_count = 0;
};

bool view_element(const render::MeshElement& e, u32 index, ID32 mesh_id, i32 level, ElementView& out) {
  const render::MeshAttribute* pos = e.attributes.count ? &e.attributes.items[0] : nullptr;
  if (!pos || (pos->value_type != render::kMeshFloat3 && pos->value_type != render::kMeshFloat4)) {
    spdlog::info("vorn / physics / mesh collider / skipping element {} of mesh {} level {} because it's position attribute (0) "
                 "isn't float3 or float4\n",
                 index, strings::text_or(mesh_id, "unknown"), level);
    return false;
  }
  out.stride = pos->value_type == render::kMeshFloat3 ? 12 : 16;
  out.positions = pos->data;
  out.vertex_count = pos->data ? pos->size / out.stride : 0;
  const bool indexed = e.index_format == render::kMeshIndex16 || e.index_format == render::kMeshIndex32;
  bool fits = e.count % 3 == 0;
  if (indexed) {
    fits = fits && e.indices.count >= e.count;
    for (u64 i = 0; fits && i < e.count; ++i) fits = e.indices.items[i] < out.vertex_count;
  } else {
    fits = fits && e.count <= out.vertex_count;
  }
  if (!fits) {
    spdlog::warn("vorn / physics / mesh collider / skipping element {} of mesh {} level {}: {} corners do not make whole triangles "
                 "within its {} vertices\n",
                 index, strings::text_or(mesh_id, "unknown"), level, e.count, out.vertex_count);
    return false;
  }
  return true;
}

glm::vec3 position(const ElementView& v, u64 i) {
  f32 p[3];
  memcpy(p, v.positions + i * v.stride, sizeof(p));
  return glm::vec3(p[0], p[1], p[2]);
}

// The line of a level outside the mesh, naming the level as given.
void level_outside(ID32 mesh_id, u32 levels, f64 level) {
  spdlog::error("vorn / physics / mesh collider / mesh {} has {} levels, level {} is outside them - empty shape\n", strings::text_or(mesh_id, "unknown"),
                levels, level);
}

}  // namespace

r3::ShapeRef make_mesh3D(Entity, ID32 mesh_id, u32 handle, i32 level, const physics::MaterialMap* map, ID32 fallback) {
  if (!render::mesh_valid(handle)) return r3::make_empty();
  const u32 levels = render::mesh_level_count(handle);
  const render::MeshLevel* l = level >= 0 ? render::mesh_level(handle, (u32)level) : nullptr;
  if (!l) {
    level_outside(mesh_id, levels, (f64)level);
    return r3::make_empty();
  }
  struct Kept {
    const render::MeshElement* element;
    ElementView view;
    ID32 material;
  };
  std::vector<Kept> kept;
  u64 corners = 0;
  bool any_material = false;
  for (u32 i = 0; i < l->elements.count; ++i) {
    const render::MeshElement& e = *l->elements.items[i];
    if (e.primitive != (u32)render::PrimitiveType::triangles) continue;
    ElementView view;
    if (!view_element(e, i, mesh_id, level, view)) continue;
    ID32 material = physics::material_map_resolve(map, e.slot, e.material, fallback);
    if (material && !physics::ensure_material(material)) material = 0;
    any_material = any_material || material != 0;
    kept.push_back({&e, view, material});
    corners += e.count;
  }
  std::vector<glm::vec3> vertices;
  std::vector<r3::MeshTriangle> triangles;
  std::vector<u32> materials;
  vertices.reserve(corners);
  triangles.reserve(corners / 3);
  if (any_material) materials.push_back(0);  // the default material
  for (const Kept& k : kept) {
    u32 m = 0;
    if (k.material) {
      auto at = std::find(materials.begin(), materials.end(), (u32)k.material);
      m = (u32)(at - materials.begin());
      if (at == materials.end()) materials.push_back(k.material);
    }
    const render::MeshElement& e = *k.element;
    const bool indexed = e.index_format == render::kMeshIndex16 || e.index_format == render::kMeshIndex32;
    for (u64 t = 0; t + 3 <= e.count; t += 3) {
      const u32 n = (u32)vertices.size();
      for (u64 c = 0; c < 3; ++c) vertices.push_back(position(k.view, indexed ? e.indices.items[t + c] : t + c));
      triangles.push_back({n, n + 1, n + 2, m});
    }
  }
  const char* error = nullptr;
  r3::ShapeRef shape = r3::make_mesh(vertices.data(), (u32)vertices.size(), triangles.data(), (u32)triangles.size(), materials.data(),
                                     (u32)materials.size(), &error);
  if (shape) return shape;
  spdlog::info("vorn / physics / jolt / invalid mesh for collision! Got error from jolt: {}\n", error ? error : "unknown");
  return r3::make_empty();
}

u32 gather_hull_points(blocks::BlockStruct data, blocks::BlockInstance row, Entity collider, std::vector<glm::vec3>& out) {
  out.clear();
  const FieldRow r{data, row};
  const f64 asset = r.number("shape", 0.0);
  const blocks::BlockStruct block = asset > 0.0 && asset <= 4294967295.0 ? assets::get_block(kPointSetAssetType) : blocks::BlockStruct(0);
  const blocks::BlockInstance asset_row = blocks::valid_block(block) ? blocks::get_instance(block, (u32)asset) : 0;
  if (blocks::valid_instance(block, asset_row)) read_points(block, asset_row, out);
  else read_points(data, row, out);
  if (out.size() > kMaxHullPoints) {
    spdlog::warn("vorn / world / physics / convex_hull_collider3D / entity `{}` has {} points, the first {} are used\n", name_or(collider, "unknown"),
                 out.size(), kMaxHullPoints);
    out.resize(kMaxHullPoints);
  }
  return (u32)out.size();
}

r3::ShapeRef make_convex_hull3D(Entity collider, f64 density, f64 radius, const glm::vec3* points, u32 count) {
  if (count < 4) return {};
  const char* error = nullptr;
  r3::ShapeRef shape = r3::make_convex_hull(points, count, radius, &error);
  if (!shape) {
    spdlog::warn("vorn / world / physics / make_convex_hull / ConvexHull failed: {}\n", error ? error : "unknown");
    return {};
  }
  r3::shape_set_density(shape, density);
  r3::shape_set_user_data(shape, collider);
  return shape;
}

r3::ShapeRef collider3D_make_data_shape(Entity c, Collider3DKind kind) {
  const ID32 type = collider3D_type(kind);
  const ModifierView v = modifier::get_view(type, c);
  if (!v.valid) return {};
  const FieldRow row{v.data, v.instance};
  const ID32 material = row.id("material", 0);
  if (kind == Collider3DKind::mesh) {
    const ID32 mesh = row.id("mesh", 0);
    const u32 handle = mesh ? assets::get_handle(render::kMeshAssetType, mesh) : 0;
    const f64 level = row.number("level", 0.0);
    if (!(std::isfinite(level) && std::abs(level) < 2147483647.0)) {
      if (render::mesh_valid(handle)) level_outside(mesh, render::mesh_level_count(handle), level);
      return r3::make_empty();
    }
    const ID32 map_id = row.id("material_map", 0);
    return make_mesh3D(c, mesh, render::mesh_valid(handle) ? handle : 0, (i32)level, map_id ? physics::find_material_map(map_id) : nullptr,
                       material);
  }
  std::vector<glm::vec3> points;
  gather_hull_points(v.data, v.instance, c, points);
  // A point that is not finite skips the hull (the attach says so with the skipping line).
  for (glm::vec3 p : points)
    if (!finite3(p)) return {};
  r3::ShapeRef shape = make_convex_hull3D(c, row.number("density", 1000.0), row.number("radius", 0.05), points.data(), (u32)points.size());
  // The collider's material, at attach and at every rebuild.
  if (shape && material && physics::ensure_material(material)) r3::shape_set_material(shape, material);
  return shape;
}

void register_point_sets3D() { define_block_if_missing(kPointSetAssetTypeName, kPointSetBlock, sizeof(kPointSetBlock) - 1); }

}  // namespace vorn::world
