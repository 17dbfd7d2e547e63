// The mesh asset compile bridge: mesh levels from importers and generators into "VORNMESH",
// skeleton and clip archives, source queries, the sRGB decode of vertex colours and the
// geometry of one mesh element.

#include "core/runtime/render/vorn.render.mesh.compile.h"

#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

using internal::text_of;

namespace {

MeshGenerators g_generators;
MeshImporter g_importers[3];

// Text of an id, empty when it has none.
const char* text_or_empty(ID32 id) {
  const char* s = id && strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "";
}

bool has_text(ID32 id) { return text_or_empty(id)[0] != 0; }

assets::AssetView view_of(blocks::BlockStruct data, blocks::BlockInstance row) {
  if (!blocks::initialized() || !blocks::valid_block(data) || !blocks::valid_instance(data, row)) return {};
  return assets::AssetView(data, row);
}

// The index width an element of `count` indices needs: 16 bits only below 65,536 indices that
// all fit.
u32 index_width(u64 count, u32 max_index) { return count < 65536 && max_index <= 0xFFFF ? kMeshIndex16 : kMeshIndex32; }

// The first produced mesh as an element of the level.
bool generated_level(u32 i, const assets::AssetView& lv, ID32 generator, const vn::Hash<ID32>& mapping, MeshLevel& level) {
  const MeshGenerators& g = g_generators;
  if (!g.find && !g.run) {
    spdlog::error("vorn / asset / mesh / level `{}` references generator `{}`, but no mesh generators are built in\n", i,
                  text_of(generator));
    return false;
  }
  if (g.ensure) g.ensure();
  assets::AssetView settings = lv.object(kMeshKeySettings, 0);
  GeneratorOutput out;
  MeshGeneratorFn fn = g.run ? nullptr : g.find(generator);
  if (g.run ? !g.run(generator, settings.block, settings.instance, out) : !fn) {
    spdlog::error("vorn / asset / mesh / level `{}` references unknown generator `{}`\n", i, text_of(generator));
    return false;
  }
  if (fn) fn(settings.block, settings.instance, out);
  if (fn && g.post_process) g.post_process(settings.block, settings.instance, out);
  if (out.empty()) {
    spdlog::error("vorn / asset / mesh / generator `{}` produced no elements\n", text_of(generator));
    return false;
  }
  const GeneratedMesh& m = out.front();
  if (m.vertex_count == 0 || m.indices.empty() || m.positions.size() != m.vertex_count) {
    spdlog::error("vorn / asset / mesh / generator `{}` produced empty mesh\n", text_of(generator));
    return false;
  }
  MeshElement& e = *level.add_element();
  e.source = internal::intern_text("generated");
  e.slot = internal::intern_text("Material");
  e.material = vn::hash::get(mapping, e.slot, (ID32)0);
  e.primitive = m.primitive;
  e.center = m.center;
  e.extent = m.extent;
  e.count = m.indices.size();
  vn::array::resize(e.indices, e.count);
  if (e.count) memcpy(e.indices.items, m.indices.data(), e.count * sizeof(u32));
  e.index_format = index_width(e.count, mesh_max_index(e));
  const u64 n = m.vertex_count;
  e.add_attribute(internal::intern_text("pos"), 0, kMeshFloat4, m.positions.data(), n * 16);
  if (m.colors.size() == n) e.add_attribute(internal::intern_text("color"), 1, kMeshFloat4, m.colors.data(), n * 16);
  if (m.uvs.size() == n) e.add_attribute(internal::intern_text("uv"), 2, kMeshFloat4, m.uvs.data(), n * 16);
  if (m.normals.size() == n) e.add_attribute(internal::intern_text("normal"), 3, kMeshFloat3, m.normals.data(), n * 12);
  spdlog::info(" - level `{}` - generator `{}` produced `{}` verts, `{}` indices\n", i, text_of(generator), n, e.count);
  return true;
}

bool imported_level(u32 i, const assets::AssetView& lv, ID32 from, ID32 color_space, const vn::Hash<ID32>& mapping,
                    MeshLevel& level) {
  assets::DBItem source = assets::db::asset_from_id(assets::db::get_default(), from);
  if (source.root_index < 0) {
    spdlog::error("vorn / asset / mesh / import mesh failed, asset `{}` wasn't found?\n", text_of(from));
    return false;
  }
  spdlog::info(" - level `{}` - with children `{}` and scale `{}` with node `{}` from `{}`\n", i,
               rows::row_bool(lv, kMeshKeyIncludeChildren, true), rows::row_num(lv, kMeshKeyScale, 1.0),
               text_of(rows::row_id(lv, kMeshKeyNode, 0)), text_of(from));
  u32 kind = mesh_source_kind(source.ext_key);
  if (kind == kMeshSourceUnknown) {
    spdlog::error(
        "vorn / mesh / import / unknown mesh type from extension, failed to process `{}` - extension should be "
        "lowercase typically?\n",
        source.path ? source.path : "");
    return false;
  }
  const MeshImporter& importer = g_importers[kind];
  if (!importer.import_level) {
    spdlog::error("vorn / asset / mesh / level `{}`: no importer for `{}` sources is built in\n", i,
                  source.ext ? source.ext : "");
    return false;
  }
  bool glb = source.ext && strcmp(source.ext, "glb") == 0;
  if (!importer.import_level(source, level, lv, mapping, glb)) return false;
  if (color_space == kMeshColorSrgb || (color_space == kMeshColorAuto && kind == kMeshSourceFbx)) {
    spdlog::info(" - level `{}` - vertex colors decoded from srgb to linear\n", i);
    mesh_colors_srgb_to_linear(level.elements.items, level.elements.count);
  }
  return true;
}

bool build_level(u32 i, const assets::AssetView& lv, ID32 color_space, MeshLevel& level) {
  level.name = lv.valid ? rows::row_id(lv, kMeshKeyId, 0) : 0;
  i32 tags = rows::row_count(lv, kMeshKeyTags);
  if (tags > (i32)kMeshMaxTags) {
    spdlog::warn("vorn / asset / mesh / level `{}` has `{}` tags, only the first `{}` are kept\n", i, tags, kMeshMaxTags);
    tags = (i32)kMeshMaxTags;
  }
  for (i32 t = 0; t < tags; ++t) {
    ID32 tag = rows::row_id_value(rows::row_value(lv, kMeshKeyTags, t));
    if (has_text(tag)) level.tags[level.tag_count++] = tag;
  }
  vn::Hash<ID32> mapping(vn::default_allocator());
  for (i32 m = 0, n = rows::row_count(lv, kMeshKeyMaterials); m < n; ++m) {
    assets::AssetView entry = lv.object(kMeshKeyMaterials, (u32)m);
    if (!entry.valid) continue;
    ID32 name = rows::row_id(entry, kMeshKeyName, 0), material = rows::row_id(entry, kMeshKeyMaterial, 0);
    vn::hash::set(mapping, name, material);
    spdlog::info(" > mapping `{}` => `{}`\n", text_of(name), text_of(material));
  }
  ID32 generator = lv.valid ? rows::row_id(lv, kMeshKeyGenerator, 0) : 0;
  if (generator) return generated_level(i, lv, generator, mapping, level);
  ID32 from = lv.valid ? rows::row_id(lv, kMeshKeyFrom, 0) : 0;
  if (!from) {
    spdlog::info(" - level `{}` - no source and no generator, an empty level that draws nothing\n", i);
    return true;
  }
  return imported_level(i, lv, from, color_space, mapping, level);
}

// The importer of a path's kind; null (with the error line `unknown`) for an unknown kind, or
// (with one line) when that importer lacks the function.
template <typename Fn>
Fn importer_fn(const char* path, Fn MeshImporter::*fn, const char* what) {
  u32 kind = mesh_source_kind_of_path(path);
  if (kind == kMeshSourceUnknown) {
    spdlog::error("vorn / mesh / {} / unknown mesh type, failed to process `{}`\n", what, path ? path : "");
    return nullptr;
  }
  Fn f = g_importers[kind].*fn;
  if (!f) spdlog::error("vorn / mesh / {} / no importer for `{}` is built in\n", what, path ? path : "");
  return f;
}

bool write_archive(const vn::Array<u8>& bytes, const char* output, const char* what) {
  if (io::write_file(output, bytes.items, bytes.count)) return true;
  spdlog::error("vorn / asset / mesh / import mesh {} failed, failed to open output file `{}`)\n", what,
                output ? output : "");
  return false;
}

}  // namespace

void mesh_set_generators(const MeshGenerators& generators) { g_generators = generators; }
const MeshGenerators& mesh_generators() { return g_generators; }
void mesh_set_importer(u32 kind, const MeshImporter& importer) {
  if (kind == kMeshSourceFbx || kind == kMeshSourceGltf) g_importers[kind] = importer;
}
const MeshImporter& mesh_importer(u32 kind) { return g_importers[kind == kMeshSourceFbx || kind == kMeshSourceGltf ? kind : 0]; }

u32 mesh_source_kind(ID32 extension) {
  switch (extension) {
    case core::id32("fbx"):
    case core::id32("FBX"):
    case core::id32("obj"):
    case core::id32("OBJ"):
      return kMeshSourceFbx;
    case core::id32("gltf"):
    case core::id32("GLTF"):
    case core::id32("glb"):
    case core::id32("GLB"):
      return kMeshSourceGltf;
    default:
      return kMeshSourceUnknown;
  }
}

u32 mesh_source_kind_of_path(const char* path) {
  const char* ext = path ? strings::path_ext(path) : nullptr;
  if (!ext) return kMeshSourceUnknown;
  if (*ext == '.') ++ext;
  return mesh_source_kind(core::hash_32(ext, strlen(ext)));
}

bool compile_mesh(ID32 asset, blocks::BlockStruct data, blocks::BlockInstance row, const char* output) {
  spdlog::info("vorn / assets / compile mesh for `{}`\n", text_of(asset));
  assets::AssetView root = view_of(data, row);
  i32 level_count = root.valid ? rows::row_count(root, kMeshKeyLevels) : 0;
  ID32 color_space = root.valid ? rows::row_id(root, kMeshKeyColorSpace, kMeshColorAuto) : kMeshColorAuto;
  vn::Allocator* a = vn::default_allocator();
  vn::Array<MeshLevel*> levels(a, 8);
  bool ok = true;
  for (i32 i = 0; i < level_count && ok; ++i) {
    auto* level = VN_NEW_TAG(a, "compile_mesh", MeshLevel, a);
    vn::array::push(levels, level);
    ok = build_level((u32)i, root.object(kMeshKeyLevels, (u32)i), color_space, *level);
  }
  if (ok) {
    vn::Array<u8> bytes(a);
    mesh_write(levels.items, levels.count, bytes, true);
    spdlog::info("> writing mesh to `{}` as `{}` bytes\n", output ? output : "", bytes.count);
    ok = io::write_file(output, bytes.items, bytes.count);
  }
  mesh_levels_release(levels);
  return ok;
}

bool get_mesh_skeleton(const char* path, const char* root, skeletal::RawSkeleton& out) {
  spdlog::info("vorn / assets / get skeleton `{}` for `{}`\n", root ? root : "", path ? path : "");
  auto fn = importer_fn(path, &MeshImporter::skeleton_from_root, "skeleton");
  return fn && fn(path, root ? root : "", out);
}

bool compile_mesh_skeleton(ID32 asset, blocks::BlockStruct data, blocks::BlockInstance row, const char* output) {
  spdlog::info("vorn / assets / compile mesh skeleton for `{}`\n", text_of(asset));
  assets::AssetView v = view_of(data, row);
  ID32 from = v.valid ? rows::row_id(v, kMeshKeyFrom, 0) : 0, root = v.valid ? rows::row_id(v, kMeshKeyRoot, 0) : 0;
  if (!from || !root) {
    spdlog::info("vorn / assets / missing from or root for sksleton `{}`\n", text_of(asset));
    return false;
  }
  assets::DBItem source = assets::db::asset_from_id(assets::db::get_default(), from);
  if (source.root_index < 0) {
    spdlog::error("vorn / asset / mesh / import mesh skeleton failed, asset `{}` wasn't found?\n", text_of(from));
    return false;
  }
  if (!has_text(root)) {
    spdlog::error("vorn / asset / mesh / import mesh skeleton failed, missing string for root name?\n");
    return false;
  }
  skeletal::RawSkeleton raw;
  if (!get_mesh_skeleton(source.path, text_or_empty(root), raw)) {
    spdlog::error("vorn / asset / mesh / import mesh skeleton failed, failed to extract skeleton via root `{}` from `{}`\n",
                  text_or_empty(root), source.path);
    return false;
  }
  vn::Allocator* a = vn::default_allocator();
  skeletal::Skeleton skeleton(a);
  std::string why;
  if (!skeletal::build_skeleton(raw, skeleton, &why)) {
    spdlog::error("vorn / asset / mesh / import mesh skeleton failed, the skeleton under `{}` from `{}` is refused: {}\n",
                  text_or_empty(root), source.path, why);
    return false;
  }
  vn::Array<u8> bytes(a);
  skeletal::write_skeleton(skeleton, bytes);
  if (!write_archive(bytes, output, "skeleton")) return false;
  spdlog::info("vorn / asset / mesh / extracted mesh skeleton root `{}` from `{}` to `{}`\n", text_or_empty(root),
               source.path, output);
  return true;
}

bool compile_mesh_clip(ID32 asset, blocks::BlockStruct data, blocks::BlockInstance row, ID32 skeleton_source,
                       ID32 skeleton_root, const char* output) {
  spdlog::info("vorn / assets / compile mesh clip for `{}`\n", text_of(asset));
  assets::AssetView v = view_of(data, row);
  ID32 from = v.valid ? rows::row_id(v, kMeshKeyFrom, 0) : 0, name = v.valid ? rows::row_id(v, kMeshKeyName, 0) : 0;
  f64 start = rows::row_num(v, kMeshKeyStart, 0.0), end = rows::row_num(v, kMeshKeyEnd, -1.0);
  if (!skeleton_source || !skeleton_root || !name || !from) {
    spdlog::info("vorn / assets / missing from, clip, skeleton source or skeleton root: compile mesh clip for `{}`\n",
                 text_of(asset));
    return false;
  }
  u32 db = assets::db::get_default();
  assets::DBItem clip_source = assets::db::asset_from_id(db, from);
  if (clip_source.root_index < 0) {
    spdlog::error("vorn / asset / mesh / import mesh clip failed, asset `{}` wasn't found?\n", text_of(from));
    return false;
  }
  assets::DBItem skel_source = assets::db::asset_from_id(db, skeleton_source);
  if (skel_source.root_index < 0) {
    spdlog::error("vorn / asset / mesh / import mesh clip failed, skeleton source `{}` wasn't found?\n",
                  text_of(skeleton_source));
    return false;
  }
  if (!has_text(name) || !has_text(skeleton_root)) {
    spdlog::error("vorn / asset / mesh / import mesh clip failed, missing string for clip name or root name?\n");
    return false;
  }
  const char* clip_name = text_or_empty(name);
  const char* root = text_or_empty(skeleton_root);
  skeletal::RawSkeleton raw;
  vn::Allocator* a = vn::default_allocator();
  skeletal::Skeleton skeleton(a);
  if (!get_mesh_skeleton(skel_source.path, root, raw) || !skeletal::build_skeleton(raw, skeleton)) {
    spdlog::error(
        "vorn / asset / mesh / import mesh clip failed, failed to extract skeleton via root `{}` from `{}` (for clip `{}` "
        "in `{}`)\n",
        root, skel_source.path, clip_name, clip_source.path);
    return false;
  }
  u32 kind = mesh_source_kind(clip_source.ext_key);
  if (kind == kMeshSourceUnknown) {
    spdlog::error("vorn / mesh / import / unknown mesh type from extension, failed to process `{}`\n", clip_source.path);
    return false;
  }
  skeletal::RawAnimation raw_clip;
  auto extract = g_importers[kind].extract_clip;
  if (!extract) spdlog::error("vorn / mesh / clip / no importer for `{}` is built in\n", clip_source.path);
  if (!extract || !extract(clip_source.path, clip_name, start, end, skeleton, raw_clip)) {
    spdlog::error("vorn / asset / mesh / import mesh clip failed, failed to extract anim clip `{}` in `{}`)\n", clip_name,
                  clip_source.path);
    return false;
  }
  skeletal::Animation animation(a);
  std::string why;
  if (!skeletal::build_animation(raw_clip, animation, &why)) {
    spdlog::error("vorn / asset / mesh / import mesh clip failed, the clip `{}` in `{}` is refused: {}\n", clip_name,
                  clip_source.path, why);
    return false;
  }
  vn::Array<u8> bytes(a);
  skeletal::write_animation(animation, bytes);
  if (!write_archive(bytes, output, "clip")) return false;
  spdlog::info("vorn / asset / mesh / extracted mesh clip `{}` from `{}` with skeleton root `{}` from `{}` to `{}`\n",
               clip_name, clip_source.path, root, skel_source.path, output);
  return true;
}

bool compile_mesh_node_anim(const char* path, const char* take, const char* output) {
  spdlog::info("vorn / assets / compile node anim `{}` from `{}`\n", take ? take : "", path ? path : "");
  auto fn = importer_fn(path, &MeshImporter::compile_node_anim, "node anim");
  return fn && fn(path, take ? take : "", output);
}

bool get_mesh_materials(const char* path, std::vector<MeshMaterialDesc>& out) {
  spdlog::info("vorn / assets / get mesh info for `{}`\n", path ? path : "");
  auto fn = importer_fn(path, &MeshImporter::material_info, "materials");
  return fn && fn(path, out);
}

bool get_mesh_clip_list(const char* path, vn::Array<ID32>& out) {
  spdlog::info("vorn / assets / get clip anims for `{}`\n", path ? path : "");
  auto fn = importer_fn(path, &MeshImporter::clip_list, "anim list");
  return fn && fn(path, out);
}

bool get_mesh_node_anim_list(const char* path, vn::Array<ID32>& out) {
  spdlog::info("vorn / assets / get node anim list for `{}`\n", path ? path : "");
  auto fn = importer_fn(path, &MeshImporter::node_anim_list, "node anim list");
  return fn && fn(path, out);
}

bool get_mesh_skeleton_roots(const char* path, vn::Array<ID32>& out) {
  spdlog::info("vorn / assets / get skeleton roots for `{}`\n", path ? path : "");
  auto fn = importer_fn(path, &MeshImporter::skeleton_roots, "skeleton roots");
  return fn && fn(path, out);
}

void mesh_colors_srgb_to_linear(MeshElement* const* elements, u64 count) {
  const ID32 color = internal::intern_text("color");
  for (u64 i = 0; i < count; ++i) {
    if (!elements[i]) continue;
    for (MeshAttribute& at : elements[i]->attributes) {
      if (at.name != color || !at.data) continue;
      for (u64 v = 0; v < at.size / 16; ++v) {
        f32 rgba[4];
        memcpy(rgba, at.data + v * 16, 16);
        for (i32 c = 0; c < 3; ++c) {
          f32 x = rgba[c] > 0.0f ? rgba[c] : 0.0f;
          rgba[c] = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
        }
        memcpy(at.data + v * 16, rgba, 16);
      }
    }
  }
}

Geometry mesh_element_geometry(MeshElement* element, Material material) {
  if (!element) return 0;
  MeshElement& e = *element;
  bool indexed = (e.index_format == kMeshIndex16 || e.index_format == kMeshIndex32) && e.count > 0 &&
                 e.indices.count >= e.count;
  // 16 bits only when every index fits.
  u32 width = e.index_format == kMeshIndex16 && mesh_max_index(e) > 0xFFFF ? kMeshIndex32 : e.index_format;
  if (indexed && !e.index_buffer) {
    if (width == kMeshIndex32) {
      create_index_buffer(&e.index_buffer, e.indices.items, (i32)(e.count * 4));
    } else {
      vn::Array<u16> narrow(vn::default_allocator());
      vn::array::resize(narrow, e.count);
      for (u64 i = 0; i < narrow.count; ++i) narrow.items[i] = (u16)e.indices.items[i];
      create_index_buffer(&e.index_buffer, narrow.items, (i32)(narrow.count * 2));
    }
  }
  for (MeshAttribute& at : e.attributes)
    if (!at.buffer && at.data && at.size) create_vertex_buffer(&at.buffer, at.data, (i32)at.size);
  Geometry g = indexed ? geometry::create_indexed((PrimitiveType)e.primitive, material, e.count, width, e.index_buffer)
                       : geometry::create((PrimitiveType)e.primitive, material, e.count);
  if (!g) return 0;
  geometry_set_material(g, material, false);
  geometry::set_aabb(g, e.center, e.extent);
  geometry::set_stencil_references(g, e.stencil_back, e.stencil_front);
  set_geometry_debug_names(g, e.source, e.slot);
  for (const MeshAttribute& at : e.attributes) geometry::set_vertex_buffer(g, (i32)at.slot, at.buffer, BufferKind::vertex);
  return g;
}

}  // namespace vorn::render
