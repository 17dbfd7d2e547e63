// "vorn: mesh_content": the static methods of MeshContent over the engine's mesh content
// records. Record, block and instance handles travel as plain numbers; materials arrive tagged
// mat and the set of preview geometries leaves tagged set. Texture bytes are copied into the
// script string with their length while the record is alive.

#include <cstring>

#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.assets.h"
#include "core/runtime/script/vorn.script.h"

namespace vorn::script::mesh_content {

namespace {

namespace mc = vorn::assets::mesh_content;
using vorn::assets::MeshContent;
using vorn::script::assets::handle_arg;
using vorn::script::assets::text_arg;

MeshContent content_arg(WrenVM* vm) { return MeshContent(handle_arg(vm, 1)); }

// An index argument truncated toward zero; out of the i32 range it is -1 (no such index).
i32 index_arg(WrenVM* vm, int slot) {
  i64 out = -1;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM || !number_to_integer(wrenGetSlotDouble(vm, slot), INT32_MIN, INT32_MAX, &out))
    return -1;
  return (i32)out;
}

void number(WrenVM* vm, u64 value) { wrenSetSlotDouble(vm, 0, (double)value); }

void vorn_mesh_content_MeshContent_create(WrenVM* vm) {
  const char* path = text_arg(vm, 1);
  number(vm, path && *path ? (u32)mc::create(path) : 0u);
}

void vorn_mesh_content_MeshContent_valid(WrenVM* vm) { wrenSetSlotBool(vm, 0, mc::valid(content_arg(vm))); }

void vorn_mesh_content_MeshContent_destroy(WrenVM* vm) {
  mc::destroy(content_arg(vm));
  wrenSetSlotNull(vm, 0);
}

void vorn_mesh_content_MeshContent_block(WrenVM* vm) { number(vm, (u32)mc::block(content_arg(vm))); }

void vorn_mesh_content_MeshContent_instance(WrenVM* vm) { number(vm, (u32)mc::instance(content_arg(vm))); }

void vorn_mesh_content_MeshContent_texture_bytes(WrenVM* vm) {
  u64 size = 0;
  const u8* bytes = mc::texture_bytes(content_arg(vm), index_arg(vm, 2), &size);
  if (bytes && size)
    wrenSetSlotBytes(vm, 0, (const char*)bytes, (size_t)size);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_mesh_content_MeshContent_texture_save(WrenVM* vm) {
  const char* path = text_arg(vm, 3);
  wrenSetSlotBool(vm, 0, path && *path && mc::texture_save(content_arg(vm), index_arg(vm, 2), path));
}

void vorn_mesh_content_MeshContent_build_preview_geometries(WrenVM* vm) {
  const MeshContent content = content_arg(vm);
  const u32 settings = handle_arg(vm, 2);
  const i32 level = index_arg(vm, 3);
  // 0 is no material; anything else must carry the mat tag.
  const WrenType kind = wrenGetSlotType(vm, 4);
  if (kind == WREN_TYPE_NULL) {
    abort_fiber(vm, "invalid material (null)");
    return;
  }
  const double value = kind == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 4) : -1.0;
  u32 material = 0;
  if (value != 0.0) {
    const u64 tagged = value > 0.0 && value < 9007199254740992.0 ? (u64)value : 0;
    if (!core::check_tag(tagged, core::Tag::mat)) {
      abort_fiber(vm, "invalid material");
      return;
    }
    material = (u32)tagged;
  }
  const u32 set = mc::build_preview_geometries(content, settings, level, material);
  wrenEnsureSlots(vm, 1);
  number(vm, core::tag(set, core::Tag::set));
}

void vorn_mesh_content_MeshContent_build_skin_preview(WrenVM* vm) {
  number(vm, mc::build_skin_preview(content_arg(vm), handle_arg(vm, 2)));
}

void vorn_mesh_content_MeshContent_build_skeleton_preview(WrenVM* vm) {
  number(vm, mc::build_skeleton_preview(content_arg(vm), index_arg(vm, 2)));
}

void vorn_mesh_content_MeshContent_build_clip_preview(WrenVM* vm) {
  number(vm, mc::build_clip_preview(content_arg(vm), index_arg(vm, 2), handle_arg(vm, 3)));
}

const vorn::script::assets::Entry kMeshContent[] = {
    {"create(_)", vorn_mesh_content_MeshContent_create},
    {"valid(_)", vorn_mesh_content_MeshContent_valid},
    {"destroy(_)", vorn_mesh_content_MeshContent_destroy},
    {"block(_)", vorn_mesh_content_MeshContent_block},
    {"instance(_)", vorn_mesh_content_MeshContent_instance},
    {"texture_bytes(_,_)", vorn_mesh_content_MeshContent_texture_bytes},
    {"texture_save(_,_,_)", vorn_mesh_content_MeshContent_texture_save},
    {"build_preview_geometries(_,_,_,_)", vorn_mesh_content_MeshContent_build_preview_geometries},
    {"build_skin_preview(_,_)", vorn_mesh_content_MeshContent_build_skin_preview},
    {"build_skeleton_preview(_,_)", vorn_mesh_content_MeshContent_build_skeleton_preview},
    {"build_clip_preview(_,_,_)", vorn_mesh_content_MeshContent_build_clip_preview},
};

WrenForeignMethodFn bind_method(WrenVM*, const char*, const char* class_name, bool, const char* signature) {
  if (!class_name || !signature || strcmp(class_name, "MeshContent") != 0) return nullptr;
  for (const auto& e : kMeshContent)
    if (strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

const bool g_installed = [] {
  set_method_binder(Binder::mesh_content, bind_method);
  return true;
}();

}  // namespace

}  // namespace vorn::script::mesh_content
