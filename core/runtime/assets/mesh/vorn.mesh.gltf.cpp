// The glTF/GLB importer: opening a source through the glTF reader, the level import (primitive
// checks first, then one element per triangle primitive and node through the attribute step,
// attributes converted from any component type), material sets and buffer-held images,
// skeletons, clips and the node animation bake.

#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::mesh {

namespace {

// Texture slots in the order the images are written.
const char* const kTextureSlots[] = {"normal", "emission_color", "occlusion", "base_color", "metallic_roughness"};

// The accessors of one primitive's attributes by kind (-1 when absent).
struct PrimitiveStreams {
  i32 position = -1, normal = -1, color = -1, joints = -1, weights = -1;
  i32 uv[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

PrimitiveStreams sort_attributes(const gltf::Primitive& p) {
  PrimitiveStreams s;
  for (const gltf::Attribute& a : p.attributes) {
    const std::string& n = a.name;
    if (n == "POSITION") s.position = a.accessor;
    else if (n == "NORMAL") s.normal = a.accessor;
    else if (n == "JOINTS_0") s.joints = a.accessor;
    else if (n == "WEIGHTS_0") s.weights = a.accessor;
    else if (n == "COLOR_0") s.color = a.accessor;
    else if (n.size() == 10 && n.compare(0, 9, "TEXCOORD_") == 0 && n[9] >= '0' && n[9] <= '7') s.uv[n[9] - '0'] = a.accessor;
  }
  return s;
}

enum class Check { kUse, kPass, kFail };

// Whether a primitive can be read: kPass (passed over, with a warning when its data is sparse
// or missing), kFail (logged error) or kUse.
Check check_primitive(const gltf::File& f, const gltf::Mesh& mesh, u64 pi, const PrimitiveStreams& s, i32 uv_slot,
                      const char* from) {
  const gltf::Primitive& p = mesh.primitives[pi];
  if (p.mode != gltf::kModeTriangles || s.position < 0) return Check::kPass;
  const gltf::Accessor& pos = f.accessors[(u32)s.position];
  if (pos.components != 3 || pos.count == 0) return Check::kPass;
  const i32 used[] = {s.position, s.normal, s.color, s.joints, s.weights, uv_slot >= 0 ? s.uv[uv_slot] : -1, p.indices};
  for (i32 a : used) {
    if (a < 0) continue;
    const gltf::Accessor& acc = f.accessors[(u32)a];
    if (acc.sparse || acc.view < 0) {
      spdlog::warn("vorn / mesh / import / `{}` mesh `{}` primitive {}: accessor {} is sparse or has no buffer view; passed over\n",
                   from, mesh.name, pi, a);
      return Check::kPass;
    }
    if (a != p.indices && acc.count < pos.count) {
      spdlog::error("vorn / mesh / import / `{}` mesh `{}` primitive {}: accessor {} holds {} values for {} vertices\n", from,
                    mesh.name, pi, a, acc.count, pos.count);
      return Check::kFail;
    }
  }
  if (p.indices >= 0) {
    const gltf::Accessor& ia = f.accessors[(u32)p.indices];
    const u32 t = ia.component_type;
    if (ia.components != 1 || (t != gltf::kUnsignedByte && t != gltf::kUnsignedShort && t != gltf::kUnsignedInt)) {
      spdlog::error("invalid indices format, expected u8/u16/u32!\n");
      return Check::kFail;
    }
    for (u64 i = 0; i < ia.count; ++i) {
      u32 index = 0;
      if (!gltf::read_index(f, ia, i, index) || index >= pos.count) {
        spdlog::error("vorn / mesh / import / `{}` mesh `{}` primitive {}: index {} past the vertex count {}\n", from,
                      mesh.name, pi, index, pos.count);
        return Check::kFail;
      }
    }
  }
  // Triangles are read whole (the mesh library's calls take whole ones only): a count that is not
  // a multiple of three is cut, and a primitive without one triangle passed over.
  const bool indexed = p.indices >= 0;
  const u64 count = indexed ? f.accessors[(u32)p.indices].count : pos.count;
  if (count % 3) {
    spdlog::warn("vorn / mesh / import / `{}` mesh `{}` primitive {}: {} {} not a multiple of three; {}\n", from, mesh.name,
                 pi, count, indexed ? "indices" : "vertices without indices",
                 count < 3 ? std::string("no whole triangle, passed over") : "cut to " + std::to_string(count / 3 * 3));
    if (count < 3) return Check::kPass;
  }
  return Check::kUse;
}

bool skin_skeleton(const gltf::File& f, const gltf::Skin& skin, const char* path, skeletal::RawSkeleton& out);

// The level's bone_map from the first skin's skeleton; false (with a warning) when none builds.
bool bind_skeleton(const gltf::File& f, render::MeshLevel& level) {
  spdlog::info("found a skin, binding to skeleton...\n");
  skeletal::RawSkeleton raw;
  skeletal::Skeleton skeleton(vn::default_allocator());
  if (!skin_skeleton(f, f.skins[0], f.path.c_str(), raw) || !skeletal::build_skeleton(raw, skeleton)) {
    spdlog::warn("vorn / mesh / skeleton / failed to build the first skin's skeleton! will have to skip skinning!\n");
    return false;
  }
  for (i32 j = 0; j < skeleton.joint_count(); ++j) vn::hash::set(level.bone_map, mesh_id(skeleton.name(j)), (u32)j);
  return true;
}

// Binds an element to its node's skin: one MeshBone per joint (inverse bind matrix, level
// joint or -1); answers the level joint of each skin joint.
std::vector<i32> bind_element(const gltf::File& f, const gltf::Skin& skin, render::MeshLevel& level, render::MeshElement& e) {
  std::vector<i32> joints;
  const gltf::Accessor* ibm = skin.inverse_bind_matrices >= 0 ? &f.accessors[(u32)skin.inverse_bind_matrices] : nullptr;
  for (u64 j = 0; j < skin.joints.size(); ++j) {
    const gltf::Node& node = f.nodes[(u32)skin.joints[j]];
    const ID32 id = mesh_id(node.name.c_str());
    const i32 joint = vn::hash::has(level.bone_map, id) ? (i32)vn::hash::get(level.bone_map, id, 0u) : -1;
    glm::mat4 m(1.0f);
    if (ibm && ibm->components == 16) gltf::read_floats(f, *ibm, j, &m[0][0], 16);
    vn::hash::set(e.bones, id, render::MeshBone{id, m, joint});
    joints.push_back(joint);
  }
  return joints;
}

void read4(const gltf::File& f, i32 accessor, u64 k, float* out) {
  if (accessor >= 0) gltf::read_floats(f, f.accessors[(u32)accessor], k, out, 4);
}

void emit(const gltf::File& f, const gltf::Node& node, const gltf::Primitive& p, const PrimitiveStreams& s, i32 uv_slot,
          const char* display, const MeshLevelSettings& settings, const vn::Hash<ID32>& materials, render::MeshLevel& level,
          bool skinning) {
  const gltf::Material* mat = p.material >= 0 ? &f.materials[(u32)p.material] : nullptr;
  const char* material_text = mat && mat->has_name ? mat->name.c_str() : "<unknown>";
  spdlog::info("     -> found element with material `{}`\n", material_text);
  const ID32 material_id = mesh_id(material_text);
  render::MeshElement* e = level.add_element();
  e->material = vn::hash::get(materials, material_id, (ID32)0);
  e->source = mesh_id(display);
  e->slot = mat ? material_id : 0;
  const gltf::Accessor& pos = f.accessors[(u32)s.position];
  MeshElementBuilder b;
  mesh_builder_init(b, e, pos.count);
  mesh_builder_configure(b, settings);
  if (p.indices >= 0) {
    const gltf::Accessor& ia = f.accessors[(u32)p.indices];
    const u64 whole = ia.count / 3 * 3;  // check_primitive warned of a cut
    vn::array::set_capacity(e->indices, whole);
    for (u64 i = 0; i < whole; ++i) {
      u32 index = 0;
      gltf::read_index(f, ia, i, index);
      vn::array::push(e->indices, index);
    }
  } else {
    vn::array::set_capacity(e->indices, pos.count / 3 * 3);
    for (u64 i = 0; i < pos.count / 3 * 3; ++i) vn::array::push(e->indices, (u32)i);
  }
  const bool skinned = node.skin >= 0;
  const std::vector<i32> joints = skinned && skinning ? bind_element(f, f.skins[(u32)node.skin], level, *e) : std::vector<i32>();
  const glm::mat4 world = skinned ? glm::mat4(1.0f) : node.world;
  const glm::mat3 normal_matrix = skinned ? glm::mat3(1.0f) : glm::transpose(glm::inverse(glm::mat3(world)));
  const i32 uv_accessor = uv_slot >= 0 ? s.uv[uv_slot] : -1;
  for (u64 k = 0; k < pos.count; ++k) {
    float v[4] = {0, 0, 0, 1}, n[4] = {0, 1, 0, 0}, uv4[4] = {0, 0, 0, 0}, color[4] = {1, 1, 1, 1};
    float bones[4] = {0, 0, 0, 0}, weights[4] = {0, 0, 0, 0};
    read4(f, s.position, k, v);
    read4(f, s.normal, k, n);
    read4(f, uv_accessor, k, uv4);
    read4(f, s.color, k, color);
    read4(f, s.joints, k, bones);
    read4(f, s.weights, k, weights);
    if (!joints.empty()) {
      // Skin joint indices become level joints; a joint outside the skeleton weighs 0.
      for (int i = 0; i < 4; ++i) {
        const float b = bones[i];
        const i32 joint = b >= 0.0f && b < (float)joints.size() ? joints[(u64)b] : -1;
        bones[i] = joint >= 0 && joint <= 255 ? (float)joint : 0.0f;
        if (joint < 0 || joint > 255) weights[i] = 0.0f;
      }
    }
    glm::vec3 position(v[0], v[1], v[2]), normal(n[0], n[1], n[2]);
    if (!skinned) {
      position = glm::vec3(world * glm::vec4(position, 1.0f));
      normal = normal_matrix * normal;
      const float length = glm::length(normal);
      normal = length > 0.0f && std::isfinite(length) ? normal / length : glm::vec3(0, 1, 0);
    }
    position *= (float)settings.scale;
    const float uv[2] = {uv4[0], uv4[1]};
    b.add_vertex(position, color, uv, normal, bones, weights);
  }
  mesh_builder_simplify(b);
  mesh_builder_finish(b);
  spdlog::info("     -> added `{}` indices with `{}` unique vertices\n", e->count, b.streams[kStreamPos].vertex_count());
  mesh_builder_release(b);
  spdlog::info("   -> added element, now at `{}` elements\n", level.elements.count);
}


// Parses a file for the skeleton and clip operations; logs and answers false on failure.
bool open_file(const char* path, gltf::File& file, bool buffers) {
  std::string why;
  gltf::Result r = gltf::parse_file(path ? path : "", file, &why);
  if (r != gltf::kSuccess) {
    spdlog::error("vorn / mesh / gltf / failed to load `{}` - reason `{}`\n", path ? path : "", gltf::result_text(r));
    return false;
  }
  if (buffers && (r = gltf::load_buffers(file, &why)) != gltf::kSuccess) {
    spdlog::error("vorn / mesh / gltf / failed to load buffers for `{}` - reason `{}`\n", path ? path : "", gltf::result_text(r));
    return false;
  }
  return true;
}

bool in_skin(const gltf::Skin& skin, i32 node) { return std::find(skin.joints.begin(), skin.joints.end(), node) != skin.joints.end(); }

// The first joint whose parent is no joint of the skin; -1 when none.
i32 first_root(const gltf::File& f, const gltf::Skin& skin) {
  for (i32 j : skin.joints)
    if (f.nodes[(u32)j].parent < 0 || !in_skin(skin, f.nodes[(u32)j].parent)) return j;
  return -1;
}

i32 skin_root(const gltf::File& f, const gltf::Skin& skin) { return skin.skeleton >= 0 ? skin.skeleton : first_root(f, skin); }

// The raw skeleton of a skin: its joints depth first from its first joint whose parent lies
// outside it.
bool skin_skeleton(const gltf::File& f, const gltf::Skin& skin_ref, const char* path, skeletal::RawSkeleton& out) {
  const gltf::Skin* skin = &skin_ref;
  const i32 top = first_root(f, *skin);
  if (top < 0) {
    spdlog::error("vorn / mesh / gltf / failed to find root joint in skin for `{}`\n", path);
    return false;
  }
  // Depth first, children in child order, parents before children.
  out.joints.clear();
  struct Item {
    i32 node, parent;
  };
  std::vector<Item> stack{{top, skeletal::kNoParent}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const gltf::Node& n = f.nodes[(u32)it.node];
    spdlog::info("vorn / mesh / gltf / joint `{}`\n", n.has_name ? n.name.c_str() : "?");
    skeletal::Transform t;
    t.translation = glm::vec3(n.translation[0], n.translation[1], n.translation[2]);
    t.rotation = glm::quat(n.rotation[3], n.rotation[0], n.rotation[1], n.rotation[2]);
    t.scale = glm::vec3(n.scale[0], n.scale[1], n.scale[2]);
    const i32 index = (i32)out.joints.size();
    out.joints.push_back({n.name, it.parent, t});
    for (auto c = n.children.rbegin(); c != n.children.rend(); ++c)
      if (in_skin(*skin, *c)) stack.push_back({*c, index});
  }
  std::string why;
  if (!out.validate(&why)) {
    spdlog::error("vorn / mesh / gltf / skeleton validation failed for `{}`\n", path);
    return false;
  }
  return true;
}

const char* animation_name(const gltf::Animation& a) { return a.has_name ? a.name.c_str() : "unnamed"; }

const gltf::Animation* find_animation(const gltf::File& f, const char* name) {
  const ID32 wanted = mesh_id(name);
  for (const gltf::Animation& a : f.animations)
    if (mesh_id(animation_name(a)) == wanted) return &a;
  return nullptr;
}

// The largest last key time over the animation's channels, 1 when not above 0.
double animation_length(const gltf::File& f, const gltf::Animation& anim) {
  double last = 0.0;
  for (const gltf::AnimationChannel& c : anim.channels) {
    const gltf::Accessor& in = f.accessors[(u32)anim.samplers[(u32)c.sampler].input];
    float t = 0.0f;
    if (in.count && gltf::read_floats(f, in, in.count - 1, &t, 1)) last = std::max(last, (double)t);
  }
  return last > 0.0 ? last : 1.0;
}

// The sampler's value of key k: element k, or the value between the tangents (3k + 1) of a
// cubic spline.
bool read_key_value(const gltf::File& f, const gltf::AnimationSampler& s, u64 k, float v[4]) {
  return gltf::read_floats(f, f.accessors[(u32)s.output], s.interpolation == "CUBICSPLINE" ? 3 * k + 1 : k, v, 4);
}

glm::quat key_rotation(const float v[4]) {
  glm::quat q(v[3], v[0], v[1], v[2]);
  if (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f) return glm::quat(1, 0, 0, 0);
  const float length = glm::length(q);
  return length > 0.0f && std::isfinite(length) ? q / length : glm::quat(1, 0, 0, 0);
}

bool has_buffer_image(const gltf::File& f, i32 texture) {
  if (texture < 0) return false;
  const i32 image = f.textures[(u32)texture].image;
  if (image < 0) return false;
  const gltf::Image& img = f.images[(u32)image];
  return !img.has_uri && img.view >= 0 && f.buffers[(u32)f.views[(u32)img.view].buffer].loaded;
}

const char* image_extension(const gltf::Image& img) {
  const ID32 mime = mesh_id(img.mime_type.c_str());
  return mime == mesh_id("image/jpeg") ? ".jpg" : mime == mesh_id("image/png") ? ".png" : "";
}

template <class Key>
void keep_first_of_equal_times(std::vector<Key>& keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
  keys.erase(std::unique(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time == b.time; }), keys.end());
}

}  // namespace

const char* mesh_gltf_result_text(i32 result) { return gltf::result_text(result); }

i32 mesh_gltf_pick_uv_set(const gltf::File& file, const gltf::Primitive& p, const i32 slots[8], i32 uv_index,
                          const char* from, const char* display) {
  if (uv_index >= 0) {
    if (uv_index <= 7 && slots[uv_index] >= 0) return uv_index;
    spdlog::error("vorn / mesh / import / `{}` node `{}` asked for uv_index `{}` but has no TEXCOORD_{}, guessing instead\n",
                  from, display, uv_index, uv_index);
  }
  const gltf::Material* mat = p.material >= 0 ? &file.materials[(u32)p.material] : nullptr;
  if (mat && mat->has_pbr && mat->base_color.texture >= 0) {
    const gltf::TextureView& t = mat->base_color;
    const i32 set = t.has_transform && t.transform_texcoord >= 0 ? t.transform_texcoord : t.texcoord;
    if (set >= 0 && set <= 7 && slots[set] >= 0) {
      if (set != 0)
        spdlog::info("vorn / mesh / import / `{}` node `{}` using TEXCOORD_{} named by the base color texture of `{}`\n",
                     from, display, set, mat->name);
      return set;
    }
  }
  for (i32 i = 0; i < 8; ++i)
    if (slots[i] >= 0) return i;
  return -1;
}

bool mesh_parse_gltf_data(const gltf::File& file, render::MeshLevel& level, const assets::AssetView& settings,
                          const vn::Hash<ID32>& materials) {
  MeshLevelSettings s(vn::default_allocator());
  mesh_read_level_settings(settings, s);
  return mesh_parse_gltf_data(file, level, s, materials);
}

bool mesh_parse_gltf_data(const gltf::File& f, render::MeshLevel& level, const MeshLevelSettings& s,
                          const vn::Hash<ID32>& materials) {
  const std::string from = s.from ? mesh_id_text(s.from) : f.path;
  spdlog::info("- found `{}` nodes\n", f.nodes.size());
  struct Part {
    u32 node, primitive;
    PrimitiveStreams streams;
    i32 uv_slot;
  };
  // Every part is chosen and checked before the level changes.
  std::vector<Part> parts;
  for (u64 ni = 0; ni < f.nodes.size(); ++ni) {
    const gltf::Node& node = f.nodes[ni];
    if (node.mesh < 0) continue;
    const gltf::Mesh& mesh = f.meshes[(u32)node.mesh];
    const char* display = node.has_name ? node.name.c_str() : mesh.has_name ? mesh.name.c_str() : "";
    spdlog::info("  - node `{}` -> mesh `{}`{}\n", display, mesh.name, node.skin >= 0 ? " (skinned)" : "");
    for (u64 pi = 0; pi < mesh.primitives.size(); ++pi) {
      const gltf::Primitive& p = mesh.primitives[pi];
      if (p.mode != gltf::kModeTriangles) continue;
      const gltf::Material* mat = p.material >= 0 ? &f.materials[(u32)p.material] : nullptr;
      const bool has_material_name = mat && mat->has_name;
      if (mesh_part_skipped(s, node.has_name || mesh.has_name ? mesh_id(display) : 0,
                            has_material_name ? mesh_id(mat->name.c_str()) : 0)) {
        spdlog::info("     -> skipped element `{}` / `{}` (filtered by level)\n", display,
                     has_material_name ? mat->name.c_str() : "");
        continue;
      }
      const PrimitiveStreams streams = sort_attributes(p);
      const i32 uv_slot = mesh_gltf_pick_uv_set(f, p, streams.uv, s.uv_index, from.c_str(), display);
      const Check c = check_primitive(f, mesh, pi, streams, uv_slot, from.c_str());
      if (c == Check::kFail) return false;
      if (c == Check::kUse) parts.push_back({(u32)ni, (u32)pi, streams, uv_slot});
    }
  }
  bool skins = false;
  for (const Part& part : parts) skins = skins || f.nodes[part.node].skin >= 0;
  const bool skinning = skins && bind_skeleton(f, level);
  vn::array::set_capacity(level.elements, level.elements.count + parts.size());
  for (const Part& part : parts) {
    const gltf::Node& node = f.nodes[part.node];
    const gltf::Mesh& mesh = f.meshes[(u32)node.mesh];
    const char* display = node.has_name ? node.name.c_str() : mesh.has_name ? mesh.name.c_str() : "";
    emit(f, node, mesh.primitives[part.primitive], part.streams, part.uv_slot, display, s, materials, level, skinning);
  }
  spdlog::info("- found `{}` materials\n", f.materials.size());
  const std::string folder = mesh_gltf_assets_folder(f.path.c_str());
  for (const gltf::Material& m : f.materials) {
    spdlog::info("  - found mat `{}`, checking for embedded textures\n", m.has_name ? m.name.c_str() : "<unknown>");
    for (const char* slot : kTextureSlots)
      if (const gltf::TextureView* t = mesh_gltf_material_texture(m, slot))
        mesh_gltf_write_embedded_image(f, t->texture, slot, folder);
  }
  return true;
}

bool mesh_import_gltf_level(const assets::DBItem& source, render::MeshLevel& level, const assets::AssetView& settings,
                            const vn::Hash<ID32>& materials) {
  MeshLevelSettings s(vn::default_allocator());
  mesh_read_level_settings(settings, s);
  const char* path = source.path ? source.path : "";
  gltf::File file;
  std::string why;
  gltf::Result r = gltf::parse_file(path, file, &why);
  if (r != gltf::kSuccess) {
    spdlog::error("vorn / asset / mesh / failed to load gltf `{}` at `{}` - reason `{}`\n", mesh_id_text(s.from), path,
                  mesh_gltf_result_text(r));
    spdlog::error("vorn / asset / mesh / gltf `{}`: {}\n", path, why);
    return false;
  }
  r = gltf::load_buffers(file, &why);
  if (r != gltf::kSuccess) {
    spdlog::error("vorn / asset / mesh / failed to load gltf buffers for `{}` at `{}` - reason `{}`\n", mesh_id_text(s.from),
                  path, mesh_gltf_result_text(r));
    spdlog::error("vorn / asset / mesh / gltf `{}`: {}\n", path, why);
    return false;
  }
  return mesh_parse_gltf_data(file, level, s, materials);
}

bool mesh_gltf_is_joint(const gltf::File& f, i32 node) {
  for (const gltf::Skin& skin : f.skins)
    if (in_skin(skin, node)) return true;
  return false;
}

bool mesh_list_gltf_skeleton_roots(const char* path, vn::Array<ID32>& out) {
  gltf::File f;
  if (!open_file(path, f, false)) return false;
  for (const gltf::Skin& skin : f.skins) {
    const i32 root = skin_root(f, skin);
    if (root < 0 || !f.nodes[(u32)root].has_name) continue;
    spdlog::info("vorn / mesh / gltf / found root joint `{}`\n", f.nodes[(u32)root].name);
    vn::array::push(out, mesh_id(f.nodes[(u32)root].name.c_str()));
  }
  return true;
}

bool mesh_import_gltf_skeleton(const char* path, const char* root, skeletal::RawSkeleton& out) {
  gltf::File f;
  if (!open_file(path, f, false)) return false;
  const ID32 wanted = mesh_id(root ? root : "");
  const gltf::Skin* skin = nullptr;
  for (const gltf::Skin& s : f.skins) {
    const i32 r = skin_root(f, s);
    if (r >= 0 && f.nodes[(u32)r].has_name && mesh_id(f.nodes[(u32)r].name.c_str()) == wanted) {
      skin = &s;
      break;
    }
  }
  if (!skin) {
    spdlog::error("vorn / mesh / gltf / failed to find skin with root `{}` in `{}`\n", root ? root : "", path);
    return false;
  }
  return skin_skeleton(f, *skin, path, out);
}

bool mesh_list_gltf_clips(const char* path, vn::Array<ID32>& out) {
  gltf::File f;
  if (!open_file(path, f, false)) return false;
  for (const gltf::Animation& a : f.animations)
    for (const gltf::AnimationChannel& c : a.channels)
      if (c.node >= 0 && mesh_gltf_is_joint(f, c.node)) {
        vn::array::push(out, mesh_id(animation_name(a)));
        break;
      }
  return true;
}

bool mesh_import_gltf_clip(const char* path, const char* name, f64 start, f64 end, const skeletal::Skeleton& skeleton,
                           skeletal::RawAnimation& out) {
  gltf::File f;
  if (!open_file(path, f, true)) return false;
  const gltf::Animation* anim = find_animation(f, name ? name : "");
  if (!anim) {
    spdlog::error("vorn / mesh / gltf / failed to find animation `{}` in `{}`\n", name ? name : "", path);
    return false;
  }
  const double last = animation_length(f, *anim);
  start = std::max(0.0, start);
  const double duration = (end < 0.0 ? last : end) - start;
  out.duration = (f32)duration;
  out.name = name ? name : "";
  out.tracks.assign((size_t)skeleton.joint_count(), skeletal::RawTrack{});
  // Each channel's target name interned once, the channels grouped by it in their order: a
  // joint finds its channels by one lookup.
  std::unordered_map<ID32, std::vector<const gltf::AnimationChannel*>> channels_of;
  for (const gltf::AnimationChannel& c : anim->channels)
    if (c.node >= 0 && f.nodes[(u32)c.node].has_name) channels_of[mesh_id(f.nodes[(u32)c.node].name.c_str())].push_back(&c);
  for (i32 j = 0; j < skeleton.joint_count(); ++j) {
    skeletal::RawTrack& track = out.tracks[(size_t)j];
    const auto found = channels_of.find(mesh_id(skeleton.name(j)));
    const size_t n = found == channels_of.end() ? 0 : found->second.size();
    for (size_t ci = 0; ci < n; ++ci) {
      const gltf::AnimationChannel& c = *found->second[ci];
      const gltf::AnimationSampler& smp = anim->samplers[(u32)c.sampler];
      const gltf::Accessor& in = f.accessors[(u32)smp.input];
      for (u64 k = 0; k < in.count; ++k) {
        float t = 0.0f, v[4] = {0, 0, 0, 0};
        if (!gltf::read_floats(f, in, k, &t, 1)) break;
        if (t < start || (end >= 0.0 && t > end)) continue;
        if (!read_key_value(f, smp, k, v)) break;
        const f32 time = (f32)std::min(duration, std::max(0.0, t - start));
        if (c.path == "translation") {
          track.translations.push_back({time, glm::vec3(v[0], v[1], v[2])});
          float next = 0.0f;
          if (smp.interpolation == "STEP" && k + 1 < in.count && gltf::read_floats(f, in, k + 1, &next, 1))
            track.translations.push_back({(f32)std::min(duration, std::max(0.0, next - start - 0.00001)), glm::vec3(v[0], v[1], v[2])});
        } else if (c.path == "rotation") {
          track.rotations.push_back({time, key_rotation(v)});
        } else if (c.path == "scale") {
          track.scales.push_back({time, glm::vec3(v[0], v[1], v[2])});
        }
      }
    }
    if (track.translations.empty()) track.translations.push_back({0.0f, glm::vec3(0.0f)});
    if (track.rotations.empty()) track.rotations.push_back({0.0f, glm::quat(1, 0, 0, 0)});
    if (track.scales.empty()) track.scales.push_back({0.0f, glm::vec3(1.0f)});
    keep_first_of_equal_times(track.translations);
    keep_first_of_equal_times(track.rotations);
    keep_first_of_equal_times(track.scales);
  }
  std::string why;
  if (!out.validate(&why)) {
    spdlog::error("vorn / mesh / gltf / anim validation failed for `{}` take `{}`: {}\n", path, name ? name : "", why);
    out.duration = 0.0f;
    return false;
  }
  return true;
}

// --- materials -----------------------------------------------------------------------------

const gltf::TextureView* mesh_gltf_material_texture(const gltf::Material& m, const char* slot) {
  const std::string s = slot ? slot : "";
  if (s == "normal") return &m.normal;
  if (s == "emission_color") return &m.emissive;
  if (s == "occlusion") return &m.occlusion;
  if (s == "base_color") return m.has_pbr ? &m.base_color : nullptr;
  if (s == "metallic_roughness") return m.has_pbr ? &m.metallic_roughness : nullptr;
  return nullptr;
}

bool mesh_gltf_has_buffer_image(const gltf::File& file, i32 texture) { return has_buffer_image(file, texture); }

std::string mesh_gltf_image_name(const gltf::File& f, i32 texture, const char* slot) {
  std::string name = slot ? slot : "";
  if (!has_buffer_image(f, texture)) return name;
  const i32 image = f.textures[(u32)texture].image;
  i32 first = -1;
  for (const gltf::Material& m : f.materials) {
    const gltf::TextureView* t = mesh_gltf_material_texture(m, slot);
    if (!t || !has_buffer_image(f, t->texture)) continue;
    const i32 other = f.textures[(u32)t->texture].image;
    if (first < 0) first = other;
    else if (other != first) {
      name += "_" + std::to_string(image);
      break;
    }
  }
  return name.size() > 255 ? name.substr(0, 255) : name;
}

std::string mesh_gltf_assets_folder(const char* path) {
  char* normal = strings::path_normalize(path ? path : "");
  std::string folder = normal ? normal : "";
  free(normal);
  return folder + ".assets";
}

void mesh_gltf_write_embedded_image(const gltf::File& f, i32 texture, const char* slot, const std::string& folder) {
  if (texture < 0 || f.textures[(u32)texture].image < 0) return;
  const gltf::Image& img = f.images[(u32)f.textures[(u32)texture].image];
  if (img.has_uri) {
    if (img.uri.compare(0, 5, "data:") != 0) {
      spdlog::info("    - found texture `{}` at `{}`\n", img.name.empty() ? slot : img.name.c_str(), img.uri);
      return;
    }
    const u64 comma = img.uri.find(',');
    spdlog::info("- media type for embedded image `{}`\n", img.uri.substr(5, comma == std::string::npos ? std::string::npos : comma - 5));
    if (comma == std::string::npos) spdlog::warn("- image in material is data uri but it's not valid?\n");
    return;
  }
  if (!has_buffer_image(f, texture)) return;
  if (img.mime_type.empty()) {
    spdlog::info("    - found texture `{}` with invalid mime type... ignoring\n", slot);
    return;
  }
  const std::string name = mesh_gltf_image_name(f, texture, slot);
  spdlog::info("    - found texture `{}` with buffer as mime `{}`\n", name, img.mime_type);
  const std::string target = folder + "/" + name + image_extension(img);
  const u8* bytes = gltf::view_bytes(f, img.view);
  const u64 size = f.views[(u32)img.view].length;
  if (!bytes) return;
  if (io::exists(target.c_str()) && io::file_size(target.c_str()) == (i64)size) {
    u64 got = 0;
    u8* old = io::read_file(target.c_str(), &got);
    const bool same = old && got == size && (size == 0 || memcmp(old, bytes, size) == 0);
    free(old);
    if (same) return;
  }
  spdlog::info("    - saving image `{}` to `{}` size `{}`\n", name, target, size);
  // Beside the source, in the project: by descriptor, never through a link out of the roots.
  assets::db::write_own(target.c_str(), bytes, size, "mesh / gltf", true);
}

void mesh_gltf_texture_param(const gltf::File& f, MeshMaterialParams& set, i32 texture, const char* param,
                             const char* slot, const std::string& record_folder) {
  if (texture < 0 || f.textures[(u32)texture].image < 0) return;
  const gltf::Image& img = f.images[(u32)f.textures[(u32)texture].image];
  if (img.has_uri && img.uri.compare(0, 5, "data:") == 0) return;
  if (!img.has_uri && img.mime_type.empty()) return;
  const std::string value =
      img.has_uri ? img.uri : record_folder + "/" + mesh_gltf_image_name(f, texture, slot) + image_extension(img);
  const ID32 id = mesh_id(value.c_str());
  mesh_material_add(set, mesh_id(param), kMaterialParamId, &id);
}

bool mesh_list_gltf_materials(const char* path, vn::Array<MeshMaterialParams>& out) {
  path = path ? path : "";
  gltf::File f;
  std::string why;
  gltf::Result r = gltf::parse_file(path, f, &why);
  if (r != gltf::kSuccess) {
    spdlog::error("vorn / asset / mesh / failed to load gltf `{}` - reason `{}`\n", path, mesh_gltf_result_text(r));
    return false;
  }
  if ((r = gltf::load_buffers(f, &why)) != gltf::kSuccess) {
    spdlog::error("vorn / asset / mesh / failed to load gltf buffers for `{}` - reason `{}`\n", path, mesh_gltf_result_text(r));
    return false;
  }
  const std::string folder = mesh_gltf_assets_folder(path);
  const u64 slash = folder.find_last_of('/');
  const std::string record = slash == std::string::npos ? folder : folder.substr(slash + 1);
  spdlog::info("- found `{}` materials\n", f.materials.size());
  auto* set = (MeshMaterialParams*)vn::default_allocator()->allocate(sizeof(MeshMaterialParams), 8, __FILE__, __func__,
                                                                     __LINE__);
  for (const gltf::Material& m : f.materials) {
    memset(set, 0, sizeof *set);
    for (const char* slot : kTextureSlots)
      if (const gltf::TextureView* t = mesh_gltf_material_texture(m, slot)) mesh_gltf_write_embedded_image(f, t->texture, slot, folder);
    auto image = [&](const char* param, const char* slot) {
      if (const gltf::TextureView* t = mesh_gltf_material_texture(m, slot)) mesh_gltf_texture_param(f, *set, t->texture, param, slot, record);
    };
    auto number = [&](const char* param, double v) { mesh_material_add(*set, mesh_id(param), kMaterialParamNumber, &v); };
    const ID32 name = mesh_id(m.has_name ? m.name.c_str() : "<unknown>");
    mesh_material_add(*set, mesh_id("name"), kMaterialParamId, &name);
    mesh_material_add(*set, mesh_id("base_color"), kMaterialParamFloat4, m.base_color_factor);
    number("metallic_factor", m.metallic_factor);
    number("roughness_factor", m.roughness_factor);
    image("base_color_image", "base_color");
    image("roughness_image", "metallic_roughness");
    image("metallic_image", "metallic_roughness");
    image("normal_image", "normal");
    image("emission_color_image", "emission_color");
    image("occlusion_image", "occlusion");
    mesh_material_add(*set, mesh_id("emission_color"), kMaterialParamFloat3, m.emissive_factor);
    number("double_sided", m.double_sided ? 1.0 : 0.0);
    number("unlit", m.unlit ? 1.0 : 0.0);
    const ID32 alpha = mesh_id(m.alpha_mode == "MASK" ? "mask" : m.alpha_mode == "BLEND" ? "blend" : "opaque");
    mesh_material_add(*set, mesh_id("alpha_mode"), kMaterialParamId, &alpha);
    number("alpha_cutoff", m.alpha_cutoff);
    mesh_material_append(out, *set);
  }
  vn::default_allocator()->deallocate(set);
  return true;
}

// --- node animations -----------------------------------------------------------------------

bool mesh_list_gltf_node_anims(const char* path, vn::Array<ID32>& out) {
  gltf::File f;
  if (!open_file(path, f, false)) return false;
  for (const gltf::Animation& a : f.animations)
    for (const gltf::AnimationChannel& c : a.channels)
      if (c.node >= 0 && !mesh_gltf_is_joint(f, c.node)) {
        vn::array::push(out, mesh_id(animation_name(a)));
        break;
      }
  return true;
}

// The most keys a node animation bakes into its text (three tracks a channel).
constexpr u64 kMaxBakedKeys = 1u << 20;

bool mesh_bake_gltf_node_anim(const char* path, const char* name, const char* output) {
  path = path ? path : "";
  name = name ? name : "";
  gltf::File f;
  if (!open_file(path, f, true)) return false;
  const gltf::Animation* anim = find_animation(f, name);
  if (!anim) {
    spdlog::error("vorn / mesh / gltf / failed to find animation `{}` in `{}`\n", name, path);
    return false;
  }
  const float rate = (float)animation_length(f, *anim);
  // Every joint of every skin once, rather than a scan of the skins per channel.
  std::unordered_set<i32> joints;
  for (const gltf::Skin& skin : f.skins) joints.insert(skin.joints.begin(), skin.joints.end());
  auto baked = [&](const gltf::AnimationChannel& c) -> const char* {
    if (c.node < 0 || joints.count(c.node) || !f.nodes[(u32)c.node].has_name) return nullptr;
    return c.path == "translation" ? "pos" : c.path == "rotation" ? "rotation" : c.path == "scale" ? "scale" : nullptr;
  };
  // Channels sharing a sampler each write its keys again: the text is bounded before any is read.
  u64 total = 0;
  for (const gltf::AnimationChannel& c : anim->channels)
    if (baked(c)) total += 3 * f.accessors[(u32)anim->samplers[(u32)c.sampler].input].count;
  if (total > kMaxBakedKeys) {
    spdlog::error("vorn / mesh / gltf / animation `{}` in `{}` bakes {} keys, more than {}; nothing written\n", name, path,
                  total, kMaxBakedKeys);
    return false;
  }
  std::vector<NodeAnimTrack> tracks;
  for (const gltf::AnimationChannel& c : anim->channels) {
    const char* field = baked(c);
    if (!field) continue;
    const gltf::AnimationSampler& smp = anim->samplers[(u32)c.sampler];
    const gltf::Accessor& in = f.accessors[(u32)smp.input];
    std::vector<std::pair<float, glm::vec3>> keys;
    for (u64 k = 0; k < in.count; ++k) {
      float t = 0.0f, v[4] = {0, 0, 0, 0};
      if (!gltf::read_floats(f, in, k, &t, 1) || !read_key_value(f, smp, k, v)) break;
      glm::vec3 value(v[0], v[1], v[2]);
      if (c.path == "rotation") {
        const glm::quat q = key_rotation(v);
        value = mesh_fbx_quat_to_euler(q.x, q.y, q.z, q.w) * 57.29578f;
      }
      keys.push_back({t / rate, value});
    }
    mesh_node_anim_add_tracks(tracks, mesh_fbx_anim_name(f.nodes[(u32)c.node].name), field, keys);
  }
  if (tracks.empty()) {
    spdlog::info("vorn / mesh / gltf / no animated non-skeletal nodes in `{}` animation `{}`\n", path, name);
    return false;
  }
  spdlog::info("vorn / mesh / gltf / writing {} tracks for `{}` to `{}`\n", tracks.size(), name, output ? output : "");
  const std::string text = mesh_node_anim_text(rate, tracks);
  return io::write_file(output, text.data(), text.size());
}

}  // namespace vorn::mesh
