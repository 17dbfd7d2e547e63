#pragma once

// Fixtures of the nav and volume suites: mesh elements written by the cases (floors, quads, a
// floor with a wall) loaded through the mesh loader, a stage with a recording renderer, the
// debug materials and a universe, a watch over the "world" and "render" allocators, and a
// world of volumes.

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/world/mesh/vorn.world.nav.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::nav_fixture {

// One element as the cases write it: float3 positions (or float4 or float2), 32-bit indices.
struct Element {
  u32 primitive = (u32)render::PrimitiveType::triangles;
  u32 index_format = render::kMeshIndex32;
  u32 value_type = render::kMeshFloat3;
  u32 components = 3;
  std::vector<f32> positions;
  std::vector<u32> indices;

  void add_quad(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& d) {
    const u32 base = (u32)(positions.size() / components);
    for (const glm::vec3& p : {a, b, c, d}) positions.insert(positions.end(), {p.x, p.y, p.z});
    // Corners run counter-clockwise seen from above; the normal points up.
    indices.insert(indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
  }
  void recast(u32 type, u32 n) {
    std::vector<f32> out;
    for (size_t v = 0; v < positions.size() / 3; ++v)
      for (u32 k = 0; k < n; ++k) out.push_back(k < 3 ? positions[v * 3 + k] : 1.0f);
    positions = out;
    value_type = type;
    components = n;
  }
  void as_float4() { recast(render::kMeshFloat4, 4); }
  // Format 14: not a position format the build takes.
  void as_float2() { recast(14, 2); }
};

// A flat quad at y = 0 from (x0, z0) to (x1, z1).
inline Element floor_element(f32 x0, f32 z0, f32 x1, f32 z1) {
  Element e;
  e.add_quad({x0, 0, z0}, {x1, 0, z0}, {x1, 0, z1}, {x0, 0, z1});
  return e;
}

inline Element quad_element(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& d) {
  Element e;
  e.add_quad(a, b, c, d);
  return e;
}

// The four sides and the top of a box standing on y = 0.
inline Element box_element(const glm::vec3& mn, const glm::vec3& mx) {
  Element e;
  e.add_quad({mn.x, mx.y, mn.z}, {mx.x, mx.y, mn.z}, {mx.x, mx.y, mx.z}, {mn.x, mx.y, mx.z});
  e.add_quad({mn.x, mn.y, mn.z}, {mx.x, mn.y, mn.z}, {mx.x, mx.y, mn.z}, {mn.x, mx.y, mn.z});
  e.add_quad({mn.x, mn.y, mx.z}, {mx.x, mn.y, mx.z}, {mx.x, mx.y, mx.z}, {mn.x, mx.y, mx.z});
  e.add_quad({mn.x, mn.y, mn.z}, {mn.x, mn.y, mx.z}, {mn.x, mx.y, mx.z}, {mn.x, mx.y, mn.z});
  e.add_quad({mx.x, mn.y, mn.z}, {mx.x, mn.y, mx.z}, {mx.x, mx.y, mx.z}, {mx.x, mx.y, mn.z});
  return e;
}

// The bytes of a one-level mesh file; every element carries the bounds of all of them, so the
// level's bounds are theirs.
inline std::vector<u8> mesh_bytes(const std::vector<Element>& elements) {
  glm::vec3 mn(1e30f), mx(-1e30f);
  for (const Element& el : elements)
    for (size_t v = 0; v + 2 < el.positions.size(); v += el.components) {
      const glm::vec3 p(el.positions[v], el.positions[v + 1], el.components > 2 ? el.positions[v + 2] : 0.0f);
      mn = glm::min(mn, p);
      mx = glm::max(mx, p);
    }
  mn.y -= 1.0f;
  mx.y += 1.0f;
  // Flat float2 elements still get a level with area.
  if (mx.z - mn.z < 2.0f) {
    mn.z -= 1.0f;
    mx.z += 1.0f;
  }
  render::MeshLevel level(vn::default_allocator());
  level.name = strings::add("lod0");
  for (const Element& el : elements) {
    render::MeshElement& e = *level.add_element();
    e.primitive = el.primitive;
    e.index_format = el.index_format;
    if (el.index_format != render::kMeshIndexNone) {
      vn::array::resize(e.indices, el.indices.size());
      if (!el.indices.empty()) memcpy(e.indices.items, el.indices.data(), el.indices.size() * 4);
      e.count = el.indices.size();
    } else {
      e.count = el.positions.size() / el.components;
    }
    e.center = (mn + mx) * 0.5f;
    e.extent = (mx - mn) * 0.5f;
    e.add_attribute(strings::add("pos"), 0, el.value_type, el.positions.data(), el.positions.size() * 4);
  }
  const render::MeshLevel* levels[] = {&level};
  vn::Array<u8> out(vn::default_allocator());
  render::mesh_write(levels, 1, out);
  return std::vector<u8>(out.items, out.items + out.count);
}

// Records the allocations of the "world" allocator given to arm() and of every "render"
// allocator made while the watch lives, from arm() on; frees take them out again.
struct LeakWatch {
  static inline std::unordered_map<void*, std::string>* live = nullptr;
  static inline bool armed = false;
  static inline u64 seen_count = 0;
  vn::AllocationHook saved;
  u64 seen = 0;

  LeakWatch() : saved(vn::allocation_hook()) {
    live = new std::unordered_map<void*, std::string>();
    armed = false;
    seen_count = 0;
    vn::set_allocation_hook(&hook);
    render::set_track_allocations(true);
  }
  ~LeakWatch() {
    render::set_track_allocations(false);
    vn::set_allocation_hook(saved);
    delete live;
    live = nullptr;
    armed = false;
  }
  void arm(vn::Allocator* world) {
    vn::set_tracking(world, true);
    armed = true;
  }
  static void hook(vn::Allocator* allocator, u8 kind, u64, u64, void* pointer, const char* file, const char* function,
                   i32 line, const u64*, i32) {
    const char* name = vn::scoped_name(allocator);
    if (!live || !name || (std::string(name) != "render" && std::string(name) != "world")) return;
    if (kind == 1) {
      if (!armed) return;
      seen_count += 1;
      (*live)[pointer] = std::string(name) + " " + vn::path_last_component(file ? file : "?") + ":" + std::to_string(line) +
                         " " + (function ? function : "");
    } else {
      live->erase(pointer);
    }
  }
  // Distinct allocation sites still live.
  std::vector<std::string> sites() {
    seen = seen_count;
    std::vector<std::string> out;
    for (auto& [p, site] : *live) {
      bool dup = false;
      for (auto& s : out) dup = dup || s == site;
      if (!dup) out.push_back(site);
    }
    return out;
  }
};

// A recording renderer with a material standing in for the two debug materials, an asset
// registry, a universe and one world.
struct NavStage {
  assets::testing::ScopedRegistry registry;
  render::test::GeoFixture geo;
  test_support::ScopedUniverse scope;
  std::vector<std::vector<u8>> kept;
  World w = 0;

  NavStage() {
    for (const char* s : {nav::kModifierName, "vorn: type/material.asset", "watershed", "monotone", "layers", "pos", "lod0"})
      strings::add(s);
    assets::set_handle(core::id32("vorn: type/material.asset"), nav::kDebugTrianglesMaterial, geo.plain);
    assets::set_handle(core::id32("vorn: type/material.asset"), nav::kDebugLinesMaterial, geo.plain);
    w = create(strings::add("nav.test"));
  }
  ~NavStage() {
    if (w) destroy(w);
    process_pending_destroys();
  }
  render::Mesh load(const std::string& asset, const std::vector<Element>& elements) {
    kept.push_back(mesh_bytes(elements));
    return assets::testing::load_bytes(render::kMeshAssetType, strings::add(asset.c_str()), kept.back().data(), kept.back().size());
  }
  render::Mesh mesh(const char* asset) { return assets::get_handle(render::kMeshAssetType, strings::add(asset)); }
  // A 20 x 20 floor centred on the origin with a wall 2 wide and 3 high across x = 0, from
  // z = -10 to z = 5: the way around is at z > 5.
  render::Mesh walled() {
    return load("test: mesh/walled", {floor_element(-10, -10, 10, 10), box_element({-1, 0, -10}, {1, 3, 5})});
  }
  Entity nav_entity(const char* name) {
    Entity e = entity::create_named(w, strings::add(name));
    nav::create(e);
    return e;
  }
  // An entity whose nav modifier row holds `fields` (block text), attached and resolved.
  Entity modifier_entity(const char* name, const std::string& fields, World in = 0) {
    Entity e = entity::create_named(in ? in : w, strings::add(name));
    modifier_create(nav::kModifier, e, [fields](const ModifierInitInfo& info) {
      const std::string t = "{ " + fields + " }";
      blocks::parse_fields_vn_text(info.data, info.instance, t.c_str(), t.size());
    });
    test_support::deliver_queued();
    test_support::settle_world(in ? in : w);
    return e;
  }
  void edit(Entity e, const std::string& fields) {
    ModifierView v = modifier::get_view(nav::kModifier, e);
    const std::string t = "{ " + fields + " }";
    blocks::parse_fields_vn_text(v.data, v.instance, t.c_str(), t.size());
    test_support::deliver_queued();
    test_support::settle_world(w);
  }
};

// A universe with a world of volumes (the volume suite and the plugin tables).
struct VolumeStage {
  test_support::ScopedUniverse scope;
  World w = 0;

  VolumeStage() {
    for (const char* s : {volume::kModifierName, "box", "sphere", "inside", "outside", "centered", "aabb", "point", "nearest", "frustum"})
      strings::add(s);
    transform::define_change_block();
    w = create(strings::add("volume.test"));
  }
  ~VolumeStage() {
    if (w) destroy(w);
    process_pending_destroys();
  }
  // Index updates from transform changes arrive on the wire after a first settle.
  void settle() {
    for (int round = 0; round < 2; ++round) {
      test_support::deliver_queued();
      test_support::settle_world(w);
    }
  }
  // A volume at `pos` with `scale` whose row holds `fields` (block text).
  Entity add(const glm::vec3& pos, const glm::vec3& scale, const std::string& fields = "",
             const glm::quat& rotation = glm::quat(1, 0, 0, 0)) {
    Entity e = entity::create(w);
    transform::make_with(e, pos, rotation, scale);
    modifier_create(volume::kModifier, e, [fields](const ModifierInitInfo& info) {
      const std::string t = "{ " + fields + " }";
      blocks::parse_fields_vn_text(info.data, info.instance, t.c_str(), t.size());
    });
    settle();
    return e;
  }
};

}  // namespace vorn::world::nav_fixture
