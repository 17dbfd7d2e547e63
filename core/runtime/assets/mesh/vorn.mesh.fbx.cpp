// The FBX/OBJ importer on the scene-file reader: level import (mesh gathering, skin binding,
// one element per material part and instancing node through the attribute step), material
// parameter sets with embedded textures written beside the source, skeletons and clips in the
// skeletal layer's raw forms and the node animation bake into anim text.

#include "core/runtime/assets/mesh/vorn.mesh.fbx.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::mesh {

namespace {

ID32 hash_of(const std::string& s) { return core::hash_32(s.data(), (u32)s.size()); }

// Reads the scene of an entry operation; on failure logs "<what> / failed to load `path`,
// reason: ..." and answers false.
bool open_scene(const char* path, SceneFile& scene, const char* what, bool animations = true) {
  SceneReadOptions options;
  options.animations = animations;
  std::string why;
  if (scene_file_read(path, scene, options, &why)) return true;
  spdlog::error("{} / failed to load `{}`, reason: {}\n", what, path ? path : "", why);
  return false;
}

// The distinct bone names of the scene's skins, in mesh and skin order, as nodes.
std::vector<i32> scene_bones(const SceneFile& scene) {
  std::vector<i32> out;
  for (const SceneMesh& m : scene.meshes)
    for (const SceneBone& b : m.bones) {
      const i32 node = scene_find_node(scene, b.name.c_str());
      if (node >= 0 && std::find(out.begin(), out.end(), node) == out.end()) out.push_back(node);
    }
  return out;
}

bool in_subtree(const SceneFile& scene, i32 node, i32 root) {
  for (i32 n = node; n >= 0; n = scene.nodes[(u32)n].parent)
    if (n == root) return true;
  return false;
}

void list_nodes(const SceneFile& scene, u32 node, u32 depth) {
  const SceneNode& n = scene.nodes[node];
  spdlog::info("{:{}}- found node `{}` with {} children\n", "", depth * 2, n.name, n.children.size());
  for (u32 c : n.children) list_nodes(scene, c, depth + 1);
}

void collect_meshes(const SceneFile& scene, u32 node, bool recursive, std::vector<u32>& out) {
  for (u32 m : scene.nodes[node].meshes)
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  if (recursive)
    for (u32 c : scene.nodes[node].children) collect_meshes(scene, c, true, out);
}

// The UV set of a mesh: the asked one when it exists, else by name, else set 0.
u32 pick_uv_set(const SceneMesh& m, i32 uv_index, const char* from) {
  const u32 sets = m.uv_set_count();
  if (uv_index >= 0) {
    if ((u32)uv_index < sets) return (u32)uv_index;
    spdlog::error("vorn / mesh / import / `{}` mesh `{}` asked for uv_index `{}` but only has `{}` uv sets, guessing "
                  "instead\n",
                  from, m.name, uv_index, sets);
  }
  if (sets < 2) return 0;
  for (const char* name : {"UVMap", "map1", "UVChannel_1", "uv"})
    for (u32 s = 0; s < sets; ++s)
      if (m.uv_names[s] == name) {
        if (s)
          spdlog::info("vorn / mesh / import / `{}` mesh `{}` using uv set `{}` (`{}`) by name, set 0 is `{}`\n", from,
                       m.name, s, name, m.uv_names[0]);
        return s;
      }
  return 0;
}

skeletal::Transform transform_of(const glm::mat4& m) {
  skeletal::Transform t;
  t.translation = glm::vec3(m[3]);
  glm::mat3 r(m);
  for (int c = 0; c < 3; ++c) {
    t.scale[c] = glm::length(r[c]);
    if (t.scale[c] > 0.0f) r[c] /= t.scale[c];
  }
  if (glm::determinant(r) < 0.0f) {
    t.scale.x = -t.scale.x;
    r[0] = -r[0];
  }
  t.rotation = glm::normalize(glm::quat_cast(r));
  if (!std::isfinite(t.rotation.w)) t.rotation = glm::quat(1, 0, 0, 0);
  return t;
}

// Per-vertex skin weights of a mesh: (cluster, weight) in cluster order.
std::vector<std::vector<std::pair<u32, float>>> vertex_weights(const SceneMesh& m) {
  std::vector<std::vector<std::pair<u32, float>>> out(m.positions.size());
  for (u32 b = 0; b < m.bones.size(); ++b)
    for (const SceneBoneWeight& w : m.bones[b].weights) out[w.vertex].push_back({b, w.weight});
  return out;
}

// The four strongest weights of a vertex: scaled only when they add to more than 1.
void skin_vertex(const SceneMesh& m, const std::vector<ID32>& bone_ids, const vn::Hash<u32>& bone_map,
                 const std::vector<std::pair<u32, float>>& weights, float bones[4], float out[4]) {
  struct Entry {
    i32 joint;
    float weight;
  };
  Entry collected[16];
  u32 n = 0;
  float sum = 0.0f;
  for (const auto& [cluster, weight] : weights) {
    if (n >= 16) break;
    if (cluster > 255 || cluster >= m.bones.size()) continue;
    const ID32 bone = bone_ids[cluster];
    collected[n] = vn::hash::has(bone_map, bone) ? Entry{(i32)vn::hash::get(bone_map, bone, 0u), weight} : Entry{0, 0.0f};
    sum += collected[n].weight;
    ++n;
  }
  for (int i = 0; i < 4; ++i) bones[i] = out[i] = 0.0f;
  if (sum <= 0.0f) return;
  std::sort(collected, collected + n, [](const Entry& a, const Entry& b) { return a.weight > b.weight; });
  const u32 top = std::min<u32>(4, n);
  float s = 0.0f;
  for (u32 i = 0; i < top; ++i) s += collected[i].weight;
  const float k = std::min(1.0f, std::max(0.0f, 1.0f / s));
  for (u32 i = 0; i < top; ++i) {
    bones[i] = (float)std::min(255, std::max(0, collected[i].joint));
    out[i] = std::min(1.0f, std::max(0.0f, k * collected[i].weight));
  }
}

// Binds the level to the skeleton under the scene's first root bone; false (with a warning)
// when no skeleton can be made.
bool bind_skeleton(const SceneFile& scene, render::MeshLevel& level) {
  spdlog::info("found a skin, binding to skeleton...\n");
  vn::Array<ID32> roots(vn::default_allocator());
  mesh_find_fbx_skeleton_roots(scene, scene.path.c_str(), roots);
  if (!roots.count) {
    spdlog::warn("vorn / mesh / skeleton / failed to find skeleton roots despite skins in the file! will have to skip "
                 "skinning!\n");
    return false;
  }
  const i32 root_node = mesh_fbx_find_node(scene, roots[0]);
  if (root_node < 0) {
    spdlog::warn("vorn / mesh / skeleton / failed to find skeleton root name! will have to skip skinning!\n");
    return false;
  }
  const std::string& root = scene.nodes[(u32)root_node].name;
  skeletal::RawSkeleton raw;
  if (!mesh_parse_fbx_skeleton(scene, scene.path.c_str(), root.c_str(), raw)) {
    spdlog::warn("vorn / mesh / skeleton / failed to parse skeleton from root `{}`! will have to skip skinning!\n", root);
    return false;
  }
  skeletal::Skeleton skeleton(vn::default_allocator());
  if (!skeletal::build_skeleton(raw, skeleton)) {
    spdlog::warn("vorn / mesh / skeleton / failed to compiled skeleton for bone map! will have to skip skinning!\n");
    return false;
  }
  for (i32 j = 0; j < skeleton.joint_count(); ++j) vn::hash::set(level.bone_map, mesh_id(skeleton.name(j)), (u32)j);
  return true;
}

// One element of a mesh part as instanced by one node.
void emit_element(const SceneFile& scene, const SceneMesh& m, u32 node_index, bool skinned, u32 uv_set,
                  const MeshLevelSettings& s, const vn::Hash<ID32>& materials, render::MeshLevel& level) {
  const SceneNode& node = scene.nodes[node_index];
  const bool has_material = m.material < scene.materials.size() && !scene.materials[m.material].name.empty();
  const std::string material_name = has_material ? scene.materials[m.material].name : "<unknown>";
  const ID32 material_id = has_material ? mesh_id(material_name.c_str()) : 0;
  spdlog::info("     -> found part with material `{}` (`{}`)\n", material_name, material_id);
  const ID32 node_id = mesh_id(node.name.c_str());
  if (mesh_part_skipped(s, node_id, material_id)) {
    spdlog::info("     -> skipped element `{}` / `{}` (filtered by level)\n", node.name,
                 has_material ? material_name : "");
    return;
  }
  render::MeshElement* e = level.add_element();
  e->material = vn::hash::get(materials, material_id, (ID32)0);
  e->source = node_id;
  e->slot = material_id;
  MeshElementBuilder b;
  mesh_builder_init(b, e, m.indices.size());
  mesh_builder_configure(b, s);
  const glm::mat4 world = node.world;
  const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(world)));
  std::vector<ID32> bone_ids;
  std::vector<std::vector<std::pair<u32, float>>> weights;
  if (skinned) {
    for (const SceneBone& bone : m.bones) {
      const ID32 id = mesh_id(bone.name.c_str());
      bone_ids.push_back(id);
      const i32 joint = vn::hash::has(level.bone_map, id) ? (i32)vn::hash::get(level.bone_map, id, 0u) : -1;
      vn::hash::set(e->bones, id, render::MeshBone{id, bone.offset, joint});
    }
    weights = vertex_weights(m);
  }
  const std::vector<glm::vec3>& uvs = m.uvs[uv_set];
  for (u32 i : m.indices) {
    glm::vec3 pos = m.positions[i];
    glm::vec3 normal = m.normals.empty() ? glm::vec3(0, 1, 0) : m.normals[i];
    float bones[4] = {0, 0, 0, 0}, bone_weights[4] = {0, 0, 0, 0};
    if (skinned) {
      skin_vertex(m, bone_ids, level.bone_map, weights[i], bones, bone_weights);
    } else {
      pos = glm::vec3(world * glm::vec4(pos, 1.0f));
      normal = normal_matrix * normal;
    }
    normal = glm::normalize(normal);
    if (std::isnan(normal.x) || std::isnan(normal.y) || std::isnan(normal.z)) normal = glm::vec3(0, 1, 0);
    pos *= (float)s.scale;
    const float uv[2] = {uvs.empty() ? 0.0f : uvs[i].x, uvs.empty() ? 0.0f : 1.0f - uvs[i].y};
    const glm::vec4 c = m.colors.empty() ? glm::vec4(1.0f) : m.colors[i];
    const float color[4] = {c.r, c.g, c.b, c.a};
    vn::array::push(e->indices, (u32)e->indices.count);
    b.add_vertex(pos, color, uv, normal, bones, bone_weights);
  }
  spdlog::info("     -> flattened indices count `{}`\n", e->indices.count);
  spdlog::info("     -> reindexed indices count `{}`\n", mesh_builder_reindex(b));
  mesh_builder_simplify(b);
  mesh_builder_finish(b);
  spdlog::info("     -> added `{}` indices with `{}` unique vertices\n", e->count, b.streams[kStreamPos].vertex_count());
  mesh_builder_release(b);
  spdlog::info("   -> added element, now at `{}` elements\n", level.elements.count);
}

// --- materials ---------------------------------------------------------------------------

// Embedded textures written by one listing: file name -> the bytes it holds, so that a second
// texture of the same name with other bytes gets "name_2.ext" instead of overwriting it.
struct TextureFiles {
  std::string folder;
  std::map<std::string, std::string> written;   // file name -> bytes
  std::map<i32, std::string> names;             // embedded index -> file name

  // The file an embedded texture is stored under, written on first use; empty when refused.
  std::string file_of(const SceneFile& scene, i32 index) {
    if (names.count(index)) return names[index];
    std::string name = scene.embedded[(u32)index].name;
    std::replace(name.begin(), name.end(), '\\', '/');
    name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") {
      spdlog::error("vorn / mesh / materials / `{}`: embedded texture `{}` has no usable file name; not written\n",
                    scene.path, scene.embedded[(u32)index].name);
      return names[index] = "";
    }
    const std::string& bytes = scene.embedded[(u32)index].bytes;
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
    std::string file = name;
    for (u32 n = 2; written.count(file) && written[file] != bytes; ++n) file = stem + "_" + std::to_string(n) + ext;
    if (!written.count(file)) {
      written[file] = bytes;
      // Beside the source, in the project: by descriptor, never through a link out of the roots
      // (a refusal has its own line).
      const std::string path = folder + "/" + file;
      if (bytes.empty() ||
          assets::db::write_own(path.c_str(), bytes.data(), bytes.size(), "mesh / materials", true) == io::Beneath::failed)
        spdlog::error("vorn / mesh / materials / `{}`: failed to write embedded texture `{}`\n", scene.path, file);
    }
    return names[index] = file;
  }
};

// Adds a map's image and value parameters.
void map_params(const char* param, const SceneMaterialMap& map, MeshMaterialParams& set, const SceneFile& scene,
                TextureFiles& files) {
  if (set.count > 255 || (!map.has_texture && !map.components)) return;
  if (map.has_texture && !map.texture.path.empty()) {
    std::string value = map.texture.path;
    if (map.texture.embedded >= 0 && (u64)map.texture.embedded < scene.embedded.size()) {
      const std::string file = files.file_of(scene, map.texture.embedded);
      if (!file.empty()) value = files.folder + "/" + file;
    }
    const ID32 id = mesh_id(value.c_str());
    mesh_material_add(set, mesh_id((std::string(param) + "_image").c_str()), kMaterialParamId, &id);
  }
  const ID32 name = mesh_id(map.value_name ? map.value_name : param);
  if (map.components == 1) {
    mesh_material_add(set, name, kMaterialParamNumber, &map.value[0]);
  } else if (map.components >= 2) {
    const float v[4] = {(float)map.value[0], (float)map.value[1], (float)map.value[2], (float)map.value[3]};
    mesh_material_add(set, name, kMaterialParamFloat2 + map.components - 2, v);
  }
}

void material_set(const SceneFile& scene, const SceneMaterial& m, TextureFiles& files, MeshMaterialParams& set) {
  set.count = 0;
  const ID32 name = mesh_id(m.name.c_str());
  mesh_material_add(set, mesh_id("name"), kMaterialParamId, &name);
  // Legacy maps take over only where the PBR map has no texture.
  const bool legacy_used[kSceneLegacyMaps] = {
      !m.pbr[kPbrBaseColor].has_texture,
      !m.pbr[kPbrNormal].has_texture,
      !m.pbr[kPbrNormal].has_texture && !m.legacy[kLegacyNormal].has_texture,
      !m.pbr[kPbrEmissionColor].has_texture,
      !m.pbr[kPbrDisplacement].has_texture,
      !m.pbr[kPbrSpecularColor].has_texture,
  };
  std::vector<std::string> claimed;
  auto claim = [&](const SceneMaterialMap& map) {
    if (map.has_texture && claimed.size() < 64) claimed.push_back(map.texture.path);
  };
  for (const SceneMaterialMap& map : m.pbr) {
    map_params(map.param, map, set, scene, files);
    claim(map);
  }
  for (u32 i = 0; i < kSceneLegacyMaps; ++i) {
    if (legacy_used[i]) map_params(m.legacy[i].param, m.legacy[i], set, scene, files);
    claim(m.legacy[i]);
  }
  for (const auto& [property, texture] : m.textures) {
    if (std::find(claimed.begin(), claimed.end(), texture.path) != claimed.end()) continue;
    if (set.count >= kMeshMaterialMaxParams) break;
    SceneMaterialMap map;
    map.has_texture = true;
    map.texture = texture;
    map_params(property.c_str(), map, set, scene, files);
    if (claimed.size() < 64) claimed.push_back(texture.path);
  }
  const ID32 shader = mesh_id(m.shader_type);
  const f64 double_sided = m.double_sided ? 1.0 : 0.0, unlit = m.unlit ? 1.0 : 0.0, gloss = 0.0;
  if (mesh_material_add(set, mesh_id("shader_type"), kMaterialParamId, &shader) &&
      mesh_material_add(set, mesh_id("double_sided"), kMaterialParamNumber, &double_sided) &&
      mesh_material_add(set, mesh_id("unlit"), kMaterialParamNumber, &unlit))
    mesh_material_add(set, mesh_id("roughness_as_glossiness"), kMaterialParamNumber, &gloss);
}

// --- clips and node animations -------------------------------------------------------------

const SceneTake* find_take(const SceneFile& scene, const char* take) {
  const ID32 id = core::hash_32(take, (u32)strlen(take));
  for (const SceneTake& t : scene.takes)
    if (hash_of(t.name) == id) return &t;
  return nullptr;
}

const SceneChannel* find_channel(const SceneTake& take, i32 node) {
  for (const SceneChannel& c : take.channels)
    if (c.node == node) return &c;
  return nullptr;
}

// Takes with a channel on a bone (bones true) or on a non-bone node (bones false).
void list_takes(const SceneFile& scene, bool bones, vn::Array<ID32>& out) {
  for (const SceneTake& t : scene.takes)
    for (const SceneChannel& c : t.channels)
      if (scene.nodes[(u32)c.node].bone == bones) {
        vn::array::push(out, mesh_id(t.name.c_str()));
        break;
      }
}

// Keys of one kind cut to [start, end], shifted to start at 0 and clamped to the duration,
// sorted, with only the first of equal times kept.
template <typename Key, typename Out, typename Convert>
void cut_keys(const std::vector<Key>& keys, f64 start, f64 end, f32 duration, std::vector<Out>& out, Convert convert) {
  for (const Key& k : keys) {
    if (k.time < 0.0 || k.time < start || (end >= 0.0 && k.time > end)) continue;
    out.push_back({std::min(duration, (f32)std::max(0.0, k.time - start)), convert(k.value)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Out& a, const Out& b) { return a.time < b.time; });
  out.erase(std::unique(out.begin(), out.end(), [](const Out& a, const Out& b) { return a.time == b.time; }), out.end());
}

// Three tracks of one field when its keys change.
void add_tracks(std::vector<NodeAnimTrack>& out, const std::string& node, const char* field,
                const std::vector<std::pair<float, glm::vec3>>& keys) {
  bool constant = true;
  for (const auto& k : keys) constant = constant && k.second == keys[0].second;
  if (!constant) mesh_node_anim_add_tracks(out, node, field, keys);
}

}  // namespace

i32 mesh_fbx_find_node(const SceneFile& scene, ID32 name) {
  const bool root = name == core::id32("<root>");
  for (u64 i = 0; i < scene.nodes.size(); ++i)
    if (hash_of(scene.nodes[i].name) == name || (root && scene.nodes[i].parent < 0)) return (i32)i;
  return -1;
}

bool mesh_parse_fbx_scene(const SceneFile& scene, render::MeshLevel& level, const assets::AssetView& settings,
                          const vn::Hash<ID32>& materials) {
  MeshLevelSettings s(vn::default_allocator());
  mesh_read_level_settings(settings, s);
  return mesh_parse_fbx_scene(scene, level, s, materials);
}

bool mesh_parse_fbx_scene(const SceneFile& scene, render::MeshLevel& level, const MeshLevelSettings& s,
                          const vn::Hash<ID32>& materials) {
  const std::string from = s.from ? mesh_id_text(s.from) : scene.path;
  spdlog::info("vorn / mesh / import / listing nodes in `{}`:\n", from);
  if (!scene.nodes.empty()) list_nodes(scene, 0, 1);
  const i32 node = mesh_fbx_find_node(scene, s.node);
  if (node < 0) {
    spdlog::error("vorn / mesh / import / failed to find mesh node `{}` in `{}`!\n", mesh_id_text(s.node), from);
    return false;
  }
  std::vector<u32> meshes;
  collect_meshes(scene, (u32)node, s.include_children, meshes);
  spdlog::info("found {} meshes in {}\n", meshes.size(), mesh_id_text(s.node));
  bool skins = false;
  for (const SceneMesh& m : scene.meshes) skins = skins || !m.bones.empty();
  const bool skinning = skins && bind_skeleton(scene, level);
  for (u32 mi : meshes) {
    const SceneMesh& m = scene.meshes[mi];
    const bool skinned = skinning && !m.bones.empty();
    const u32 uv_set = pick_uv_set(m, s.uv_index, from.c_str());
    for (u32 instance : m.instances) {
      spdlog::info(" - processing mesh with name {} faces {}\n", scene.nodes[instance].name, m.indices.size() / 3);
      if (m.indices.empty()) continue;
      vn::array::set_capacity(level.elements, level.elements.count + 1);
      spdlog::info("   - max tris {} max parts {} - at {} elements in level\n", m.indices.size() / 3, 1,
                   level.elements.count);
      emit_element(scene, m, instance, skinned, uv_set, s, materials, level);
    }
  }
  return true;
}

bool mesh_import_fbx_level(const assets::DBItem& source, render::MeshLevel& level, const assets::AssetView& settings,
                           const vn::Hash<ID32>& materials) {
  SceneFile scene;
  std::string why;
  SceneReadOptions options;
  options.animations = false;
  options.materials = false;
  if (!scene_file_read(source.path, scene, options, &why)) {
    MeshLevelSettings s(vn::default_allocator());
    mesh_read_level_settings(settings, s);
    spdlog::error("Failed to load `{}` (from `{}`), reason: {}\n", mesh_id_text(s.from), source.path ? source.path : "", why);
    return false;
  }
  return mesh_parse_fbx_scene(scene, level, settings, materials);
}

bool mesh_list_fbx_materials(const char* path, vn::Array<MeshMaterialParams>& out) {
  SceneFile scene;
  if (!open_scene(path, scene, "vorn / assets / mesh", false)) return false;
  TextureFiles files;
  files.folder = scene.path + ".assets";
  auto* set = (MeshMaterialParams*)vn::default_allocator()->allocate(sizeof(MeshMaterialParams), 8, __FILE__, __func__,
                                                                     __LINE__);
  for (const SceneMaterial& m : scene.materials) {
    memset(set, 0, sizeof *set);
    material_set(scene, m, files, *set);
    mesh_material_append(out, *set);
  }
  vn::default_allocator()->deallocate(set);
  return true;
}

bool mesh_find_fbx_skeleton_roots(const SceneFile& scene, const char* path, vn::Array<ID32>& out) {
  const std::vector<i32> bones = scene_bones(scene);
  if (bones.empty()) {
    spdlog::warn("vorn / mesh / import skeleton roots / failed to find any bones in `{}`\n", path ? path : "");
    return true;
  }
  for (i32 b : bones) {
    const SceneNode& n = scene.nodes[(u32)b];
    if (n.parent > 0 && scene.nodes[(u32)n.parent].bone) continue;
    spdlog::info("found root bone `{}`\n", n.name);
    vn::array::push(out, mesh_id(n.name.c_str()));
  }
  return true;
}

bool mesh_list_fbx_skeleton_roots(const char* path, vn::Array<ID32>& out) {
  SceneFile scene;
  if (!open_scene(path, scene, "vorn / mesh / import skeleton roots", false)) return false;
  return mesh_find_fbx_skeleton_roots(scene, path, out);
}

bool mesh_parse_fbx_skeleton(const SceneFile& scene, const char* path, const char* root, skeletal::RawSkeleton& out) {
  path = path ? path : "";
  root = root ? root : "";
  spdlog::info("vorn / mesh / import skeleton / using node `{}` (from `{}`)\n", root, path);
  const i32 root_node = mesh_fbx_find_node(scene, core::hash_32(root, (u32)strlen(root)));
  if (root_node < 0) {
    spdlog::error("vorn / mesh / import skeleton / failed to find node `{}` (from `{}`)\n", root, path);
    return false;
  }
  if (!scene.nodes[(u32)root_node].bone) {
    spdlog::error("vorn / mesh / import skeleton / node `{}` (from `{}`) is not a bone\n", root, path);
    return false;
  }
  // The bone tree below the root: children in the order the bones are met.
  std::map<i32, std::vector<i32>> children;
  for (i32 b : scene_bones(scene)) {
    if (!in_subtree(scene, b, root_node) || b == root_node) continue;
    const i32 parent = scene.nodes[(u32)b].parent;
    if (parent >= 0 && scene.nodes[(u32)parent].bone) children[parent].push_back(b);
  }
  out.joints.clear();
  struct Item {
    i32 node, parent;
    u32 depth;
  };
  std::vector<Item> stack{{root_node, skeletal::kNoParent, 0}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const SceneNode& n = scene.nodes[(u32)it.node];
    spdlog::info("{:{}}- bone `{}`\n", "", it.depth * 2, n.name);
    const i32 index = (i32)out.joints.size();
    out.joints.push_back({n.name, it.parent, transform_of(n.local)});
    const std::vector<i32>& kids = children[it.node];
    for (auto c = kids.rbegin(); c != kids.rend(); ++c) stack.push_back({*c, index, it.depth + 1});
  }
  std::string why;
  if (!out.validate(&why)) {
    spdlog::error("vorn / mesh / import skeleton / failed to validate imported skeleton (from `{}`): {}\n", path, why);
    return false;
  }
  return true;
}

bool mesh_import_fbx_skeleton(const char* path, const char* root, skeletal::RawSkeleton& out) {
  SceneFile scene;
  std::string why;
  SceneReadOptions options;
  options.animations = false;
  if (!scene_file_read(path, scene, options, &why)) {
    spdlog::error("vorn / mesh / import skeleton / failed to load `{}` (from `{}`), reason: {}\n", root ? root : "",
                  path ? path : "", why);
    return false;
  }
  return mesh_parse_fbx_skeleton(scene, path, root, out);
}

bool mesh_list_fbx_clips(const char* path, vn::Array<ID32>& out) {
  SceneFile scene;
  if (!open_scene(path, scene, "vorn / mesh / import anim")) return false;
  list_takes(scene, true, out);
  return true;
}

bool mesh_import_fbx_clip(const char* path, const char* take_name, f64 start, f64 end, const skeletal::Skeleton& skeleton,
                          skeletal::RawAnimation& out) {
  SceneFile scene;
  path = path ? path : "";
  take_name = take_name ? take_name : "";
  if (!open_scene(path, scene, "vorn / mesh / import anim")) return false;
  const SceneTake* take = find_take(scene, take_name);
  if (!take) {
    spdlog::error("vorn / mesh / import anim / failed to find anim take `{}` in `{}`\n", take_name, path);
    return false;
  }
  start = std::max(0.0, start);
  out.duration = (f32)((end < 0.0 ? take->duration : end) - start);
  out.name = take_name;
  out.tracks.assign((size_t)skeleton.joint_count(), skeletal::RawTrack{});
  for (i32 j = 0; j < skeleton.joint_count(); ++j) {
    skeletal::RawTrack& track = out.tracks[(size_t)j];
    const char* name = skeleton.name(j);
    const i32 node = mesh_fbx_find_node(scene, core::hash_32(name, (u32)strlen(name)));
    const SceneChannel* channel = node >= 0 ? find_channel(*take, node) : nullptr;
    if (!channel) {
      track.translations.push_back({0.0f, glm::vec3(0.0f)});
      track.rotations.push_back({0.0f, glm::quat(1, 0, 0, 0)});
      track.scales.push_back({0.0f, glm::vec3(1.0f)});
      continue;
    }
    auto vec = [](const glm::dvec3& v) { return glm::vec3(v); };
    cut_keys(channel->positions, start, end, out.duration, track.translations, vec);
    cut_keys(channel->scales, start, end, out.duration, track.scales, vec);
    cut_keys(channel->rotations, start, end, out.duration, track.rotations, [](const glm::dvec4& v) {
      glm::quat q((float)v.w, (float)v.x, (float)v.y, (float)v.z);
      if (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f) q = glm::quat(1, 0, 0, 0);
      return glm::normalize(q);
    });
  }
  std::string why;
  if (!out.validate(&why)) {
    spdlog::info("vorn / fbx / anim / failed to validate animation tracks: {}\n", why);
    out.duration = 0.0f;
    return false;
  }
  return true;
}

bool mesh_list_fbx_node_anims(const char* path, vn::Array<ID32>& out) {
  SceneFile scene;
  if (!open_scene(path, scene, "vorn / mesh / node anim list")) return false;
  list_takes(scene, false, out);
  return true;
}

bool mesh_bake_fbx_node_anim(const char* path, const char* take_name, const char* output) {
  SceneFile scene;
  path = path ? path : "";
  take_name = take_name ? take_name : "";
  if (!open_scene(path, scene, "vorn / mesh / node anim")) return false;
  const SceneTake* take = find_take(scene, take_name);
  if (!take) {
    spdlog::error("vorn / mesh / node anim / failed to find take `{}` in `{}`\n", take_name, path);
    return false;
  }
  const float rate = take->duration > 0.0 ? (float)take->duration : 1.0f;
  std::vector<NodeAnimTrack> tracks;
  for (const SceneChannel& c : take->channels) {
    const SceneNode& node = scene.nodes[(u32)c.node];
    if (node.name.empty() || node.bone) continue;
    const std::string name = mesh_fbx_anim_name(node.name);
    std::vector<std::pair<float, glm::vec3>> keys;
    for (const SceneVecKey& k : c.positions) keys.push_back({(float)k.time / rate, glm::vec3(k.value)});
    add_tracks(tracks, name, "pos", keys);
    keys.clear();
    for (const SceneQuatKey& k : c.rotations) {
      glm::vec4 q(k.value);
      if (q == glm::vec4(0.0f)) q = glm::vec4(0, 0, 0, 1);
      const float length = glm::length(q);
      q = length > 0.0f ? q / length : glm::vec4(0, 0, 0, 1);
      keys.push_back({(float)k.time / rate, mesh_fbx_quat_to_euler(q.x, q.y, q.z, q.w) * 57.29578f});
    }
    add_tracks(tracks, name, "rotation", keys);
    keys.clear();
    for (const SceneVecKey& k : c.scales) keys.push_back({(float)k.time / rate, glm::vec3(k.value)});
    add_tracks(tracks, name, "scale", keys);
  }
  if (tracks.empty()) {
    spdlog::info("vorn / mesh / node anim / no animated non-bone nodes in take `{}` of `{}`\n", take_name, path);
    return false;
  }
  spdlog::info("vorn / mesh / node anim / writing {} tracks for take `{}` to `{}`\n", tracks.size(), take_name,
               output ? output : "");
  const std::string text = mesh_node_anim_text(rate, tracks);
  return io::write_file(output, text.data(), text.size());
}

}  // namespace vorn::mesh
