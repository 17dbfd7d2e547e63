// Mesh content previews: render geometries of one import level (the importers run on the
// record's open scene), a skin over that level, and a skeleton and a clip built from the file
// and handed to the renderer's pools through an archive round trip.

#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/mesh/vorn.gltf_file.h"
#include "core/runtime/assets/mesh/vorn.mesh.fbx.h"
#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"
#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.internal.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.write.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::assets::mesh_content {

namespace {

constexpr u8 kGeoSetTag = 3;

bool is_fbx(ID32 format) { return format == kFormatFbx || format == kFormatObj; }
bool is_gltf(ID32 format) { return format == kFormatGltf || format == kFormatGlb; }
const char* form(const MeshContentData& r) { return is_fbx(r.format) ? "fbx" : "gltf"; }

}  // namespace

u32 build_preview_geometries(MeshContent content, blocks::BlockStruct settings, i32 level_index, u32 material) {
  const u32 set = set::create(kGeoSetTag);
  MeshContentData* r = data(content);
  if (!r) return set;
  if (!is_fbx(r->format) && !is_gltf(r->format)) {
    spdlog::warn("vorn / mesh_content / build_preview_geometries / unknown format `{}`\n", strings::get(r->format));
    return set;
  }
  if (!r->fbx && !r->gltf) return set;
  AssetView level_view;
  if (blocks::valid_block(settings)) {
    const AssetView row(settings, blocks::get_instance_at(settings, 0));
    if (row.valid && level_index >= 0) level_view = row.object(core::id32("levels"), (u32)level_index);
  }
  if (!level_view.valid) {
    spdlog::warn("vorn / mesh_content / build_preview_geometries_{} / no level at index `{}`\n", form(*r), level_index);
    return set;
  }
  release_preview(*r);
  vn::Allocator* a = detail_alloc();
  auto* level = VN_NEW_TAG(a, "mesh_content preview", render::MeshLevel, a);
  vn::Hash<ID32> materials(a);
  const bool ok = r->fbx ? mesh::mesh_parse_fbx_scene(*r->fbx, *level, level_view, materials)
                         : mesh::mesh_parse_gltf_data(*r->gltf, *level, level_view, materials);
  if (!ok) {
    render::mesh_level_release(level);
    return set;
  }
  r->preview = level;
  for (render::MeshElement* e : level->elements)
    if (const render::Geometry g = render::mesh_element_geometry(e, material)) set::add(set, g);
  return set;
}

u32 build_skin_preview(MeshContent content, u32 source_skeleton) {
  MeshContentData* r = data(content);
  if (!r || !r->preview) return 0;
  return render::skin_from_mesh_level(*r->preview, source_skeleton);
}

u32 build_skeleton_preview(MeshContent content, i32 root) {
  MeshContentData* r = data(content);
  if (!r) return 0;
  if (!is_fbx(r->format) && !is_gltf(r->format)) {
    spdlog::warn("vorn / mesh_content / build_skeleton_preview / unknown format `{}`\n", strings::get(r->format));
    return 0;
  }
  if (!r->fbx && !r->gltf) return 0;
  const char* f = form(*r);
  const AssetView view(r->block, r->instance);
  if (!view.valid || blocks::get_field_index(r->block, core::id32("skeleton_roots")) < 0) {
    spdlog::error("vorn / mesh_content / build_skeleton_preview_{} / no skeleton_roots field\n", f);
    return 0;
  }
  const i32 n = write::count(view, "skeleton_roots");
  if (root < 0 || root >= n) {
    spdlog::error("vorn / mesh_content / build_skeleton_preview_{} / index {} out of range [0,{})\n", f, root, n);
    return 0;
  }
  const AssetView rv = view.object(core::id32("skeleton_roots"), (u32)root);
  if (!rv.valid) return 0;
  const char* name = strings::find(write::get_id(rv, "name"));
  const char* path = strings::find(r->path);
  skeletal::RawSkeleton raw;
  const bool parsed = r->fbx ? mesh::mesh_parse_fbx_skeleton(*r->fbx, path, name, raw)
                             : mesh::mesh_import_gltf_skeleton(path, name, raw);
  if (!parsed) {
    spdlog::error("vorn / mesh_content / build_skeleton_preview_{} / parse failed for root `{}`\n", f, name ? name : "");
    return 0;
  }
  vn::Allocator* a = detail_alloc();
  skeletal::Skeleton built(a);
  if (!skeletal::build_skeleton(raw, built)) {
    spdlog::error("vorn / mesh_content / build_skeleton_preview_{} / SkeletonBuilder failed for root `{}`\n", f, name ? name : "");
    return 0;
  }
  vn::Array<u8> bytes(a);
  skeletal::write_skeleton(built, bytes);
  const render::Skeleton handle = render::skeleton_add_from_archive(bytes.items, bytes.count);
  if (!handle)
    spdlog::error("vorn / mesh_content / build_skeleton_preview_{} / archive round-trip failed for root `{}`\n", f, name ? name : "");
  return handle;
}

u32 build_clip_preview(MeshContent content, i32 clip, u32 target) {
  MeshContentData* r = data(content);
  if (!r) return 0;
  if (!is_fbx(r->format) && !is_gltf(r->format)) {
    spdlog::warn("vorn / mesh_content / build_clip_preview / unknown format `{}`\n", strings::get(r->format));
    return 0;
  }
  if (!r->fbx && !r->gltf) return 0;
  const char* f = form(*r);
  const skeletal::Skeleton* skeleton = render::skeleton_valid(target) ? render::skeleton_get(target) : nullptr;
  if (!skeleton) {
    spdlog::error("vorn / mesh_content / build_clip_preview_{} / invalid target skeleton {}\n", f, target);
    return 0;
  }
  const AssetView view(r->block, r->instance);
  if (!view.valid || blocks::get_field_index(r->block, core::id32("clips")) < 0) return 0;
  const i32 n = write::count(view, "clips");
  if (clip < 0 || clip >= n) {
    spdlog::error("vorn / mesh_content / build_clip_preview_{} / index {} out of range [0,{})\n", f, clip, n);
    return 0;
  }
  const AssetView cv = view.object(core::id32("clips"), (u32)clip);
  if (!cv.valid) return 0;
  const char* name = strings::find(write::get_id(cv, "name"));
  const char* path = strings::find(r->path);
  skeletal::RawAnimation raw;
  const bool parsed = r->fbx ? mesh::mesh_import_fbx_clip(path, name, 0.0, -1.0, *skeleton, raw)
                             : mesh::mesh_import_gltf_clip(path, name, 0.0, -1.0, *skeleton, raw);
  if (!parsed) {
    spdlog::error("vorn / mesh_content / build_clip_preview_{} / parse failed for clip `{}`\n", f, name ? name : "");
    return 0;
  }
  vn::Allocator* a = detail_alloc();
  skeletal::Animation built(a);
  if (!skeletal::build_animation(raw, built)) {
    spdlog::error("vorn / mesh_content / build_clip_preview_{} / AnimationBuilder failed for clip `{}`\n", f, name ? name : "");
    return 0;
  }
  vn::Array<u8> bytes(a);
  skeletal::write_animation(built, bytes);
  const render::Clip handle = render::clip_add_from_archive(bytes.items, bytes.count, target);
  if (!handle)
    spdlog::error("vorn / mesh_content / build_clip_preview_{} / archive round-trip failed for clip `{}`\n", f, name ? name : "");
  return handle;
}

}  // namespace vorn::assets::mesh_content
