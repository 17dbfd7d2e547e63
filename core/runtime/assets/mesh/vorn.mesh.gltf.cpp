// The glTF/GLB importer: opening a source through the glTF reader, the level import (primitive
// checks first, then one element per triangle primitive and node through the attribute step,
// attributes converted from any component type).

#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <string>

#include <glm/mat3x3.hpp>

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::mesh {

namespace {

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
    else if (n.compare(0, 7, "JOINTS_") == 0) s.joints = a.accessor;
    else if (n.compare(0, 8, "WEIGHTS_") == 0) s.weights = a.accessor;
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
  return Check::kUse;
}

void read4(const gltf::File& f, i32 accessor, u64 k, float* out) {
  if (accessor >= 0) gltf::read_floats(f, f.accessors[(u32)accessor], k, out, 4);
}

void emit(const gltf::File& f, const gltf::Node& node, const gltf::Primitive& p, const PrimitiveStreams& s, i32 uv_slot,
          const char* display, const MeshLevelSettings& settings, const vn::Hash<ID32>& materials, render::MeshLevel& level) {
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
    vn::array::set_capacity(e->indices, ia.count);
    for (u64 i = 0; i < ia.count; ++i) {
      u32 index = 0;
      gltf::read_index(f, ia, i, index);
      vn::array::push(e->indices, index);
    }
  } else {
    vn::array::set_capacity(e->indices, pos.count / 3 * 3);
    for (u64 i = 0; i < pos.count / 3 * 3; ++i) vn::array::push(e->indices, (u32)i);
  }
  const bool skinned = node.skin >= 0;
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
  vn::array::set_capacity(level.elements, level.elements.count + parts.size());
  for (const Part& part : parts) {
    const gltf::Node& node = f.nodes[part.node];
    const gltf::Mesh& mesh = f.meshes[(u32)node.mesh];
    const char* display = node.has_name ? node.name.c_str() : mesh.has_name ? mesh.name.c_str() : "";
    emit(f, node, mesh.primitives[part.primitive], part.streams, part.uv_slot, display, s, materials, level);
  }
  spdlog::info("- found `{}` materials\n", f.materials.size());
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

}  // namespace vorn::mesh
