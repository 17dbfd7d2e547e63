// The importers' rows in the mesh compile bridge: the FBX/OBJ and glTF entry operations behind
// the bridge's function table (material sets turned into the bridge's name/value texts).

#include <spdlog/spdlog.h>

#include <cstring>

#include "core/runtime/assets/mesh/vorn.mesh.fbx.h"
#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::mesh {

namespace {

bool row_import_level(const assets::DBItem& source, render::MeshLevel& level, const assets::AssetView& row,
                      const vn::Hash<ID32>& mapping, bool) {
  return mesh_import_fbx_level(source, level, row, mapping);
}

std::string number_text(double v) { return fmt::format("{:g}", v); }

std::string param_text(const MeshMaterialParam& p) {
  float f[4];
  memcpy(f, p.value, sizeof f);
  switch (p.kind) {
    case kMaterialParamId: {
      ID32 id;
      memcpy(&id, p.value, 4);
      const char* text = id && strings::initialized() ? strings::find(id) : nullptr;
      return text ? text : "";
    }
    case kMaterialParamNumber: {
      f64 d;
      memcpy(&d, p.value, 8);
      return number_text(d);
    }
    case kMaterialParamFloat2: return number_text(f[0]) + " " + number_text(f[1]);
    case kMaterialParamFloat3: return number_text(f[0]) + " " + number_text(f[1]) + " " + number_text(f[2]);
    case kMaterialParamFloat4: return number_text(f[0]) + " " + number_text(f[1]) + " " + number_text(f[2]) + " " + number_text(f[3]);
    default: return "";
  }
}

using MaterialLister = bool (*)(const char* path, vn::Array<MeshMaterialParams>& out);

bool material_info(MaterialLister list, const char* path, std::vector<render::MeshMaterialDesc>& out) {
  vn::Array<MeshMaterialParams> sets(vn::default_allocator());
  if (!list(path, sets)) return false;
  for (const MeshMaterialParams& set : sets) {
    render::MeshMaterialDesc d;
    for (u32 i = 0; i < set.count; ++i) {
      const char* found = strings::initialized() ? strings::find(set.params[i].name) : nullptr;
      const char* name = found ? found : "";
      if (i == 0 && strcmp(name, "name") == 0) d.name = param_text(set.params[i]);
      else {
        render::MeshMaterialProperty& p = d.properties.emplace_back();
        p.name = name;
        p.value = param_text(set.params[i]);
        p.kind = set.params[i].kind;
        memcpy(p.bytes, set.params[i].value, sizeof p.bytes);
      }
    }
    out.push_back(std::move(d));
  }
  return true;
}

bool row_material_info(const char* path, std::vector<render::MeshMaterialDesc>& out) {
  return material_info(mesh_list_fbx_materials, path, out);
}

bool gltf_row_material_info(const char* path, std::vector<render::MeshMaterialDesc>& out) {
  return material_info(mesh_list_gltf_materials, path, out);
}

bool gltf_row_import_level(const assets::DBItem& source, render::MeshLevel& level, const assets::AssetView& row,
                           const vn::Hash<ID32>& mapping, bool) {
  return mesh_import_gltf_level(source, level, row, mapping);
}

}  // namespace

void mesh_register_fbx_importer() {
  render::MeshImporter row;
  row.clip_list = mesh_list_fbx_clips;
  row.node_anim_list = mesh_list_fbx_node_anims;
  row.skeleton_roots = mesh_list_fbx_skeleton_roots;
  row.compile_node_anim = mesh_bake_fbx_node_anim;
  row.extract_clip = mesh_import_fbx_clip;
  row.import_level = row_import_level;
  row.material_info = row_material_info;
  row.skeleton_from_root = mesh_import_fbx_skeleton;
  render::mesh_set_importer(render::kMeshSourceFbx, row);
}

void mesh_register_gltf_importer() {
  render::MeshImporter row;
  row.import_level = gltf_row_import_level;
  row.material_info = gltf_row_material_info;
  row.clip_list = mesh_list_gltf_clips;
  row.node_anim_list = mesh_list_gltf_node_anims;
  row.compile_node_anim = mesh_bake_gltf_node_anim;
  row.skeleton_roots = mesh_list_gltf_skeleton_roots;
  row.extract_clip = mesh_import_gltf_clip;
  row.skeleton_from_root = mesh_import_gltf_skeleton;
  render::mesh_set_importer(render::kMeshSourceGltf, row);
}

}  // namespace vorn::mesh
