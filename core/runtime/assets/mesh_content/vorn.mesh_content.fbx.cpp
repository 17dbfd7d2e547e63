// The FBX/OBJ populator: reads the file with the scene-file reader, keeps the scene in the
// record and writes units, embedded textures, nodes (the scene root left out), materials with
// their elements, primitives (one per mesh part with triangles), skeletons and joints, clips
// and node animations and the warnings into the record's block.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.internal.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.write.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::assets::mesh_content {

namespace {

using mesh::SceneFile;
using mesh::SceneMaterialMap;

struct Trs {
  glm::vec3 position{0.0f}, scale{1.0f};
  glm::vec4 rotation{0, 0, 0, 1};
};
Trs decompose(const glm::mat4& m) {
  Trs t;
  glm::vec3 skew;
  glm::vec4 perspective;
  glm::quat q(1, 0, 0, 0);
  if (glm::decompose(m, t.scale, q, t.position, skew, perspective)) t.rotation = glm::vec4(q.x, q.y, q.z, q.w);
  return t;
}

// The maps of a material in element order: map, element name, value element name.
struct MapRow {
  bool legacy;
  u32 index;
  const char* name;
  const char* value_name;
};
constexpr MapRow kMapRows[] = {
    {false, mesh::kPbrBaseColor, "base_color", "base_color"},
    {false, 2, "base_factor", "base_factor"},
    {false, 5, "metallic", "metallic_factor"},
    {false, 7, "roughness", "roughness_factor"},
    {false, mesh::kPbrNormal, "normal", "normal"},
    {false, 0, "occlusion", "occlusion"},
    {false, mesh::kPbrEmissionColor, "emission_color", "emission_color"},
    {false, 4, "emission_factor", "emission_factor"},
    {false, 8, "opacity", "opacity"},
    {true, mesh::kLegacyBaseColor, "base_color", "base_color"},
    {true, mesh::kLegacyNormal, "normal", "normal"},
    {true, mesh::kLegacyBump, "bump", "bump"},
    {true, mesh::kLegacyEmission, "emission_color", "emission_color"},
    {true, mesh::kLegacyDisplacement, "displacement", "displacement"},
    {true, mesh::kLegacySpecular, "specular_color", "specular_color"},
};
// The maps whose textures a primitive binds, with their element names.
constexpr MapRow kBindingRows[] = {
    {false, mesh::kPbrBaseColor, "base_color_image", nullptr}, {false, 5, "metallic_factor_image", nullptr},
    {false, 7, "roughness_factor_image", nullptr},            {false, mesh::kPbrNormal, "normal_image", nullptr},
    {false, 0, "occlusion_image", nullptr},                   {false, mesh::kPbrEmissionColor, "emission_color_image", nullptr},
    {false, 8, "opacity_image", nullptr},
};

// A legacy map stands in for its PBR twin only while the twin has no texture.
bool legacy_applies(const mesh::SceneMaterial& m, u32 legacy) {
  switch (legacy) {
    case mesh::kLegacyBaseColor: return !m.pbr[mesh::kPbrBaseColor].has_texture;
    case mesh::kLegacyNormal: return !m.pbr[mesh::kPbrNormal].has_texture;
    case mesh::kLegacyBump: return !m.pbr[mesh::kPbrNormal].has_texture && !m.legacy[mesh::kLegacyNormal].has_texture;
    case mesh::kLegacyEmission: return !m.pbr[mesh::kPbrEmissionColor].has_texture;
    case mesh::kLegacyDisplacement: return !m.pbr[mesh::kPbrDisplacement].has_texture;
    default: return true;
  }
}

void write_texture_element(const AssetView& mat, const std::string& map_name, const mesh::SceneTexture& tex,
                           const std::vector<i32>& texture_map) {
  const i32 embedded = tex.embedded >= 0 && tex.embedded < (i32)texture_map.size() ? texture_map[tex.embedded] : -1;
  if (tex.path.empty() && embedded < 0) return;
  AssetView e = write::push_object(mat, "elements");
  write::id(e, "name", write::text(map_name + "_image"));
  write::id(e, "kind", strings::add("string"));
  write::id(e, "string", write::text(tex.path, false));
  write::boolean(e, "is_texture", true);
  const bool srgb = map_name == "base_color" || map_name == "emission_color";
  write::id(e, "color_space", strings::add(srgb ? "srgb" : "linear"));
  if (embedded >= 0) write::number(e, "embedded_texture", embedded);
  if (!tex.path.empty()) {
    const bool absolute = tex.path[0] == '/' || (tex.path.size() > 2 && tex.path[1] == ':');
    write::id(e, absolute ? "absolute_path" : "relative_path", write::text(tex.path));
  }
}

void write_map(const AssetView& mat, const MapRow& row, const SceneMaterialMap& map, const std::vector<i32>& texture_map) {
  if (map.has_texture) write_texture_element(mat, row.name, map.texture, texture_map);
  if (map.components != 1 && map.components != 3 && map.components != 4) return;
  AssetView e = write::push_object(mat, "elements");
  write::id(e, "name", strings::add(row.value_name));
  if (map.components == 1) {
    write::id(e, "kind", strings::add("number"));
    write::number(e, "number", map.value[0]);
  } else if (map.components == 3) {
    write::id(e, "kind", strings::add("float3"));
    write::float3(e, "float3", glm::vec3((float)map.value[0], (float)map.value[1], (float)map.value[2]));
  } else {
    write::id(e, "kind", strings::add("float4"));
    write::float4(e, "float4", glm::vec4((float)map.value[0], (float)map.value[1], (float)map.value[2], (float)map.value[3]));
  }
}

const SceneMaterialMap& map_of(const mesh::SceneMaterial& m, const MapRow& row) {
  return row.legacy ? m.legacy[row.index] : m.pbr[row.index];
}

// One extra per property; only the value field of its kind is written.
void write_extras(const AssetView& v, const std::vector<mesh::SceneProp>& props) {
  for (const mesh::SceneProp& p : props) {
    AssetView e = write::push_object(v, "extras");
    write::id(e, "name", write::text(p.name));
    switch (p.kind) {
      case 'b':
        write::id(e, "kind", strings::add("bool"));
        write::boolean(e, "bool", p.value[0] != 0);
        break;
      case 'i':
        write::id(e, "kind", strings::add("int"));
        write::number(e, "int", p.value[0]);
        break;
      case 'n':
        write::id(e, "kind", strings::add("number"));
        write::number(e, "number", p.value[0]);
        break;
      case 'v':
        write::id(e, "kind", strings::add("float3"));
        write::float3(e, "float3", glm::vec3((float)p.value[0], (float)p.value[1], (float)p.value[2]));
        break;
      case 's':
        write::id(e, "kind", strings::add("string"));
        if (!p.text.empty()) write::id(e, "string", write::text(p.text));
        break;
      default: break;
    }
  }
}

bool node_uses(const SceneFile& s, u32 node, u32 material) {
  for (u32 mesh : s.nodes[node].meshes)
    if (mesh < s.meshes.size() && s.meshes[mesh].material == material) return true;
  return false;
}

}  // namespace

bool populate_fbx(MeshContentData& r, std::string* why) {
  const char* path = strings::find(r.path);
  if (!path) return false;
  auto* s = VN_NEW_TAG(detail_alloc(), "mesh_content", SceneFile);
  std::string reason;
  if (!mesh::scene_file_read(path, *s, mesh::SceneReadOptions{}, &reason)) {
    spdlog::error("vorn / mesh_content / fbx / failed to load `{}` reason `{}`\n", path, reason);
    if (why) *why = "fbx: failed to load: " + reason;
    VN_DELETE(detail_alloc(), s);
    return false;
  }
  r.fbx = s;
  const AssetView root(r.block, r.instance);
  const u32 node_count = (u32)s->nodes.size();

  bool blend = false;
  for (const mesh::SceneMesh& m : s->meshes) blend |= m.morph_targets > 0;

  // Units and axes of the file itself.
  {
    AssetView u = write::object(root, "units");
    write::number(u, "source_unit_meters", s->unit_meters);
    write::number(u, "target_unit_meters", 1);
    write::boolean(u, "generated_normals", true);
    const char* axes = "unknown";
    if (s->has_axes && s->coord_axis == 0 && s->coord_sign > 0 && s->up_sign > 0)
      axes = s->up_axis == 1 ? "right_handed_y_up" : s->up_axis == 2 ? "right_handed_z_up" : "unknown";
    write::id(u, "source_axes", strings::add(axes));
    write::id(u, "target_axes", strings::add("right_handed_y_up"));
    write::boolean(u, "has_blend_shapes", blend);
    write::boolean(u, "has_morph_targets", false);
  }

  // Embedded textures with their bytes.
  std::vector<i32> texture_map(s->embedded.size(), -1);
  for (size_t i = 0; i < s->embedded.size(); ++i) {
    const mesh::SceneEmbedded& e = s->embedded[i];
    if (e.bytes.empty()) continue;
    const std::string name = e.name.empty() ? "embedded" : e.name;
    const u8* bytes = (const u8*)e.bytes.data();
    ID32 mime = mime_from_extension(name.c_str());
    if (!mime) mime = mime_from_bytes(bytes, e.bytes.size());
    texture_map[i] = (i32)r.textures->count;
    const ID32 name_id = write::text(name);
    vn::array::push(*r.textures, EmbeddedTexture{name_id, mime, bytes, (u64)e.bytes.size()});
    AssetView t = write::push_object(root, "embedded_textures");
    write::number(t, "index", texture_map[i]);
    write::id(t, "name", name_id);
    write::id(t, "mime", mime);
    write::number(t, "byte_count", (f64)e.bytes.size());
    write::number(t, "owning_material", -1);
  }

  // Nodes: every node but the scene root, whose position is its index less one.
  for (u32 i = 1; i < node_count; ++i) {
    const mesh::SceneNode& n = s->nodes[i];
    AssetView v = write::push_object(root, "nodes");
    write::number(v, "index", i - 1);
    write::number(v, "parent", n.parent > 0 ? n.parent - 1 : -1);
    write::id(v, "name", write::text(n.name));
    const bool has_mesh = !n.meshes.empty();
    write::id(v, "kind", strings::add(has_mesh ? "mesh" : n.bone ? "bone" : "empty"));
    write::boolean(v, "has_mesh", has_mesh);
    bool skin = false;
    std::vector<u32> slots;
    u64 verts = 0, tris = 0, parts = 0;
    glm::vec3 lo(1e30f), hi(-1e30f);
    bool bounded = false;
    for (u32 mi : n.meshes) {
      if (mi >= s->meshes.size()) continue;
      const mesh::SceneMesh& m = s->meshes[mi];
      skin |= !m.bones.empty();
      if (m.material < s->materials.size() && std::find(slots.begin(), slots.end(), m.material) == slots.end())
        slots.push_back(m.material);
      verts += m.positions.size();
      tris += m.indices.size() / 3;
      parts += m.indices.size() >= 3 ? 1 : 0;
      for (const glm::vec3& p : m.positions) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
        bounded = true;
      }
    }
    write::boolean(v, "has_skin", skin);
    for (u32 m : slots) write::push_number(v, "material_slots", m);
    if (has_mesh) {
      write::number(v, "num_verts", (f64)verts);
      write::number(v, "num_tris", (f64)tris);
      write::number(v, "num_primitives", (f64)parts);
      if (bounded) {
        write::float3(v, "bounds_min", lo);
        write::float3(v, "bounds_max", hi);
      }
    }
    const Trs t = decompose(n.local);
    write::float3(v, "local_position", t.position);
    write::float4(v, "local_rotation", t.rotation);
    write::float3(v, "local_scale", t.scale);
    write_extras(v, n.props);
  }

  // Materials.
  for (u32 mi = 0; mi < s->materials.size(); ++mi) {
    const mesh::SceneMaterial& m = s->materials[mi];
    AssetView v = write::push_object(root, "materials");
    write::number(v, "index", mi);
    write::id(v, "name", write::text(m.name));
    write::boolean(v, "double_sided", m.double_sided);
    write::boolean(v, "unlit", m.unlit);
    std::vector<std::string> seen;
    for (const SceneMaterialMap& map : m.pbr)
      if (map.has_texture) seen.push_back(map.texture.path);
    for (const SceneMaterialMap& map : m.legacy)
      if (map.has_texture) seen.push_back(map.texture.path);
    for (const MapRow& row : kMapRows)
      if (!row.legacy || legacy_applies(m, row.index)) write_map(v, row, map_of(m, row), texture_map);
    // The material's further textures, under their property's name.
    for (const auto& [prop, tex] : m.textures) {
      if (std::find(seen.begin(), seen.end(), tex.path) != seen.end()) continue;
      write_texture_element(v, prop.empty() ? "extra" : prop, tex, texture_map);
      if (seen.size() < 64) seen.push_back(tex.path);
    }
    write_extras(v, m.props);
    for (u32 ni = 1; ni < node_count; ++ni)
      if (node_uses(*s, ni, mi)) write::push_number(v, "used_by_nodes", ni - 1);
  }
  link_embedded_textures(root);

  // Primitives: each mesh part with triangles of each mesh node.
  i32 counter = 0;
  for (u32 ni = 1; ni < node_count; ++ni)
    for (u32 mi : s->nodes[ni].meshes) {
      if (mi >= s->meshes.size() || s->meshes[mi].indices.size() < 3) continue;
      const mesh::SceneMesh& m = s->meshes[mi];
      AssetView v = write::push_object(root, "primitives");
      write::number(v, "index", counter++);
      write::number(v, "node", ni - 1);
      const bool has_material = m.material < s->materials.size();
      write::number(v, "material", has_material ? (f64)m.material : -1.0);
      if (has_material) write::id(v, "material_name", write::text(s->materials[m.material].name));
      const u64 t = m.indices.size() / 3;
      write::number(v, "num_indices", (f64)(3 * t));
      write::number(v, "num_tris", (f64)t);
      const u32 uv_sets = m.uv_set_count();
      write::boolean(v, "has_uv", uv_sets > 0);
      write::boolean(v, "has_color", !m.colors.empty());
      write::boolean(v, "has_normal", !m.normals.empty());
      write::boolean(v, "has_tangent", m.has_tangents);
      write::boolean(v, "has_skin", !m.bones.empty());
      write::boolean(v, "normals_generated", false);
      write::number(v, "uv_set_count", uv_sets);
      write::number(v, "morph_target_count", m.morph_targets);
      for (u32 k = 0; k < uv_sets; ++k) write::push_id(v, "uv_set_names", write::text(m.uv_names[k]));
      if (!has_material) continue;
      for (const MapRow& row : kBindingRows) {
        if (!map_of(s->materials[m.material], row).has_texture) continue;
        AssetView b = write::push_object(v, "material_bindings");
        write::id(b, "element_name", strings::add(row.name));
        write::number(b, "uv_set", 0);
      }
    }

  // Skeleton roots: bone nodes whose parent is no bone; their joints depth first. Each joint's
  // name and root are kept for the takes below.
  i32 roots = 0;
  std::vector<std::pair<ID32, i32>> joint_rows;
  for (u32 ni = 1; ni < node_count; ++ni) {
    const mesh::SceneNode& n = s->nodes[ni];
    if (!n.bone || (n.parent > 0 && s->nodes[n.parent].bone)) continue;
    AssetView v = write::push_object(root, "skeleton_roots");
    write::number(v, "index", roots);
    write::id(v, "name", write::text(n.name));
    write::number(v, "node", -1);
    struct Item {
      u32 node;
      i32 parent_joint, depth;
    };
    std::vector<Item> stack{{ni, -1, 0}};
    i32 max_depth = 0, joint_count = 0;
    while (!stack.empty()) {
      const Item it = stack.back();
      stack.pop_back();
      const mesh::SceneNode& jn = s->nodes[it.node];
      const i32 index = (i32)joint_rows.size();
      const ID32 joint_name = write::text(jn.name);
      joint_rows.push_back({joint_name, roots});
      AssetView j = write::push_object(root, "joints");
      write::number(j, "index", index);
      write::number(j, "parent", it.parent_joint);
      write::number(j, "skeleton_root", roots);
      write::id(j, "name", joint_name);
      const Trs t = decompose(jn.local);
      write::float3(j, "bind_position", t.position);
      write::float4(j, "bind_rotation", t.rotation);
      write::float3(j, "bind_scale", t.scale);
      joint_count += 1;
      max_depth = std::max(max_depth, it.depth);
      // Children pushed in reverse so they come off the stack in child order.
      for (auto c = jn.children.rbegin(); c != jn.children.rend(); ++c)
        if (*c < node_count && s->nodes[*c].bone) stack.push_back({*c, index, it.depth + 1});
    }
    write::number(v, "max_depth", max_depth);
    write::number(v, "joint_count", joint_count);
    roots += 1;
  }

  // For each joint name, the roots holding joints of that name and how many, in root order.
  std::unordered_map<ID32, std::vector<std::pair<i32, i32>>> roots_of_name;
  for (const auto& [joint_name, joint_root] : joint_rows) {
    std::vector<std::pair<i32, i32>>& list = roots_of_name[joint_name];
    if (list.empty() || list.back().first != joint_root) list.push_back({joint_root, 0});
    list.back().second += 1;
  }

  // Takes: clips for the joints they move, node animations for the other nodes.
  std::vector<i32> moved(roots, 0);
  std::vector<i32> touched;
  for (const mesh::SceneTake& take : s->takes) {
    Targets joints, others;
    for (const mesh::SceneChannel& c : take.channels) {
      if (c.node < 0 || c.node >= (i32)node_count) continue;
      const ID32 name = write::text(s->nodes[c.node].name, false);
      (s->nodes[c.node].bone ? joints : others).add(name);
    }
    const ID32 name = write::text(take.name, false);
    if (!joints.names.empty()) {
      // The root most of whose joints the take moves; the first on a tie.
      touched.clear();
      for (ID32 t : joints.names) {
        const auto found = roots_of_name.find(t);
        if (found == roots_of_name.end()) continue;
        for (const auto& [k, n] : found->second) {
          if (!moved[k]) touched.push_back(k);
          moved[k] += n;
        }
      }
      i32 best = -1, best_count = 0;
      for (i32 k : touched) {
        if (moved[k] > best_count || (moved[k] == best_count && k < best)) {
          best = k;
          best_count = moved[k];
        }
        moved[k] = 0;
      }
      const i32 index = write::count(root, "clips");
      AssetView v = write::push_object(root, "clips");
      write::number(v, "index", index);
      write::id(v, "name", name);
      write::number(v, "duration", take.duration);
      write::number(v, "sample_rate", 0);
      write::number(v, "num_keys", 0);
      write::number(v, "skeleton_root", best);
      for (ID32 t : joints.names) write::push_id(v, "targets", t);
      if (best >= 0) write::push_number(root.object(core::id32("skeleton_roots"), (u32)best), "animated_in_clips", index);
    }
    if (!others.names.empty()) {
      const i32 index = write::count(root, "node_anims");
      AssetView v = write::push_object(root, "node_anims");
      write::number(v, "index", index);
      write::id(v, "name", name);
      write::number(v, "duration", take.duration);
      for (ID32 t : others.names) write::push_id(v, "targets", t);
    }
  }
  write_animated_in_clips(root);

  if (blend) write::push_id(root, "warnings", strings::add("fbx: blend shapes present; not imported"));
  if (roots >= 2) write::push_id(root, "warnings", strings::add("fbx: multiple skeleton roots detected; importer must pick one"));
  write::push_id(root, "warnings", strings::add("fbx: missing normals were generated by importer"));
  write_extras(root, s->props);
  if (node_count > 0) write_extras(root, s->nodes[0].props);
  return true;
}

}  // namespace vorn::assets::mesh_content
