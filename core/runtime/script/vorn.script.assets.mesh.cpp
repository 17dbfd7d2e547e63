// "vorn: assets": the mesh methods of Assets over the mesh compile bridge. The compiles build a
// mesh, skeleton, clip or node animation file from a source scene and answer whether it was
// written; the queries list a scene's materials, clips, node animations and skeleton roots.
// Every path comes from a script: it resolves as the mesh content texture saves do (a relative
// path under the project folder, no ".." out of it), and a refused path answers false or null.

#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/script/vorn.script.assets.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::assets {

namespace {

namespace mc = vorn::assets::mesh_content;

// The path in `slot` resolved into `out`; false when it is no String or is refused.
bool path_arg(WrenVM* vm, int slot, std::string& out, const char* what) {
  return mc::project_path(text_arg(vm, slot), out, what);
}

using RowCompile = bool (*)(ID32 asset, vorn::blocks::BlockStruct data, vorn::blocks::BlockInstance row, const char* output);

// (asset, block, instance, output): the compile's answer, false for a refused output.
void compile_row(WrenVM* vm, RowCompile compile, const char* what) {
  std::string output;
  ID32 asset = id_arg(vm, 1);
  bool ok = path_arg(vm, 4, output, what) && compile(asset, handle_arg(vm, 2), handle_arg(vm, 3), output.c_str());
  wrenSetSlotBool(vm, 0, ok);
}

void vorn_assets_Assets_compile_mesh(WrenVM* vm) { compile_row(vm, render::compile_mesh, "compile_mesh"); }

void vorn_assets_Assets_compile_mesh_skeleton(WrenVM* vm) {
  compile_row(vm, render::compile_mesh_skeleton, "compile_mesh_skeleton");
}

void vorn_assets_Assets_compile_mesh_clip(WrenVM* vm) {
  std::string output;
  ID32 asset = id_arg(vm, 1), skeleton_source = id_arg(vm, 4), skeleton_root = id_arg(vm, 5);
  bool ok = path_arg(vm, 6, output, "compile_mesh_clip") &&
            render::compile_mesh_clip(asset, handle_arg(vm, 2), handle_arg(vm, 3), skeleton_source, skeleton_root,
                                      output.c_str());
  wrenSetSlotBool(vm, 0, ok);
}

void vorn_assets_Assets_compile_mesh_node_anim(WrenVM* vm) {
  std::string source, output;
  const char* take = text_arg(vm, 2);
  bool ok = take && path_arg(vm, 1, source, "compile_mesh_node_anim") && path_arg(vm, 3, output, "compile_mesh_node_anim") &&
            render::compile_mesh_node_anim(source.c_str(), take, output.c_str());
  wrenSetSlotBool(vm, 0, ok);
}

// The names of a list query in slot 0 (two slots), or null when the scene was not read. A name
// without text is skipped, with the warning when one is given.
void write_names(WrenVM* vm, bool read, const vn::Array<ID32>& names, const char* warning, const std::string& path) {
  wrenEnsureSlots(vm, 2);
  if (!read) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenSetSlotNewList(vm, 0);
  for (ID32 name : names) {
    u32 length = 0;
    const char* text = vorn::strings::find(name, &length);
    if (!text) {
      if (warning) spdlog::warn(fmt::runtime(warning), name, path);
      continue;
    }
    wrenSetSlotBytes(vm, 1, text, length);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

using NameQuery = bool (*)(const char*, vn::Array<ID32>&);

void names_of(WrenVM* vm, NameQuery query, const char* what, const char* warning) {
  std::string path;
  vn::Array<ID32> names(vn::default_allocator());
  bool read = path_arg(vm, 1, path, what) && query(path.c_str(), names);
  write_names(vm, read, names, warning, path);
}

void vorn_assets_Assets_get_mesh_clip_list(WrenVM* vm) {
  names_of(vm, render::get_mesh_clip_list, "get_mesh_clip_list",
           "vorn / assets / mesh anim list / get anim list is missing a string? return list is incomplete - missing name "
           "`{}` for `{}`\n");
}

void vorn_assets_Assets_get_mesh_node_anim_list(WrenVM* vm) {
  names_of(vm, render::get_mesh_node_anim_list, "get_mesh_node_anim_list", nullptr);
}

void vorn_assets_Assets_get_mesh_skeleton_roots(WrenVM* vm) {
  names_of(vm, render::get_mesh_skeleton_roots, "get_mesh_skeleton_roots",
           "vorn / assets / mesh skeleton roots / get roots list is missing a string? return list is incomplete - missing "
           "name `{}` for `{}`\n");
}

void vorn_assets_Assets_get_mesh_materials(WrenVM* vm) {
  std::string path;
  std::vector<render::MeshMaterialDesc> materials;
  if (!path_arg(vm, 1, path, "get_mesh_materials") || !render::get_mesh_materials(path.c_str(), materials)) {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotNull(vm, 0);
    return;
  }
  write_material_list(vm, materials);
}

const Entry kMeshEntries[] = {
    {"compile_mesh(_,_,_,_)", vorn_assets_Assets_compile_mesh},
    {"compile_mesh_skeleton(_,_,_,_)", vorn_assets_Assets_compile_mesh_skeleton},
    {"compile_mesh_clip(_,_,_,_,_,_)", vorn_assets_Assets_compile_mesh_clip},
    {"compile_mesh_node_anim(_,_,_)", vorn_assets_Assets_compile_mesh_node_anim},
    {"get_mesh_materials(_)", vorn_assets_Assets_get_mesh_materials},
    {"get_mesh_clip_list(_)", vorn_assets_Assets_get_mesh_clip_list},
    {"get_mesh_node_anim_list(_)", vorn_assets_Assets_get_mesh_node_anim_list},
    {"get_mesh_skeleton_roots(_)", vorn_assets_Assets_get_mesh_skeleton_roots},
};

}  // namespace

void write_material_list(WrenVM* vm, const std::vector<render::MeshMaterialDesc>& materials) {
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewList(vm, 0);
  for (const render::MeshMaterialDesc& m : materials) {
    wrenSetSlotNewMap(vm, 1);
    wrenInsertInList(vm, 0, -1, 1);
    if (!m.name.empty()) {
      wrenSetSlotString(vm, 2, "name");
      wrenSetSlotBytes(vm, 3, m.name.data(), m.name.size());
      wrenSetMapValue(vm, 1, 2, 3);
    }
    for (const render::MeshMaterialProperty& p : m.properties) {
      if (p.name.empty()) continue;
      wrenSetSlotBytes(vm, 2, p.name.data(), p.name.size());
      f32 floats[4];
      memcpy(floats, p.bytes, sizeof floats);
      switch (p.kind) {
        case 1: {
          ID32 id;
          memcpy(&id, p.bytes, sizeof id);
          write_id_text(vm, 3, id);
          break;
        }
        case 2: {
          f64 number;
          memcpy(&number, p.bytes, sizeof number);
          wrenSetSlotDouble(vm, 3, number);
          break;
        }
        case 3:
        case 4:
        case 5:
          wrenSetSlotNewList(vm, 3);
          for (u32 i = 0; i < p.kind - 1; ++i) {
            wrenSetSlotDouble(vm, 4, floats[i]);
            wrenInsertInList(vm, 3, -1, 4);
          }
          break;
        default: wrenSetSlotNull(vm, 3); break;
      }
      wrenSetMapValue(vm, 1, 2, 3);
    }
  }
}

const Entry* mesh_entries(u32* count) {
  *count = (u32)(sizeof(kMeshEntries) / sizeof(kMeshEntries[0]));
  return kMeshEntries;
}

}  // namespace vorn::script::assets
