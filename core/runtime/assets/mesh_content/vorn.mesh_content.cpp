#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"

// The record pool, create and destroy, texture access, the layout listener, shutdown and the
// block writers shared by the populators.

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/mesh/vorn.gltf_file.h"
#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.internal.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.write.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::assets::mesh_content {

namespace {

using Pool = parray<MeshContentData>;
Pool* g_pool = nullptr;
vn::Allocator* g_alloc = nullptr;
ID32 g_schema = 0;
const char* g_schema_name = kSchemaName;
bool g_listening = false;


}  // namespace

// The elements' cached vertex bundles go with the level; index and vertex buffers stay with
// the geometries made from them.
void release_preview(MeshContentData& r) {
  if (!r.preview) return;
  for (render::MeshElement* e : r.preview->elements)
    if (e->vertices) {
      if (render::current()) render::vertices_destroy(e->vertices);
      e->vertices = 0;
    }
  VN_DELETE(r.preview->allocator, r.preview);
  r.preview = nullptr;
}

namespace {

void release_scene(MeshContentData& r) {
  if (r.fbx) VN_DELETE(g_alloc, r.fbx);
  if (r.gltf) VN_DELETE(g_alloc, r.gltf);
  r.fbx = nullptr;
  r.gltf = nullptr;
}

// Everything a record holds; the texture list goes before the scene its entries point into.
void release(MeshContentData& r) {
  release_preview(r);
  if (blocks::valid_block(r.block)) blocks::destroy(r.block);
  r.block = 0;
  r.instance = 0;
  if (r.textures) VN_DELETE(g_alloc, r.textures);
  r.textures = nullptr;
  release_scene(r);
}

// The lower-case format of an extension written all in lower or all in upper case.
ID32 format_of_extension(const char* ext) {
  if (!ext || !*ext) return kFormatUnknown;
  static const char* const kNames[][2] = {{"fbx", "FBX"}, {"obj", "OBJ"}, {"gltf", "GLTF"}, {"glb", "GLB"}};
  for (const auto& n : kNames)
    if (!strcmp(ext, n[0]) || !strcmp(ext, n[1])) return core::id32(n[0]);
  return kFormatUnknown;
}

// The extension of the last path segment, "" without one.
const char* extension_of(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const char* dot = strrchr(name, '.');
  return dot ? dot + 1 : "";
}

void log_failed(MeshContentData& r, const char* path, const std::string& why) {
  AssetView root(r.block, r.instance);
  write::id(root, "status", kStatusFailed);
  if (!why.empty()) write::push_id(root, "warnings", write::text(why));
  spdlog::warn("vorn / mesh_content / create / populator failed for `{}`\n", path);
}

}  // namespace

vn::Allocator* detail_alloc() {
  vn::Allocator* a = assets::allocator();
  return a ? a : vn::default_allocator();
}

void write_animated_in_clips(const AssetView& root) {
  // Each target name's clips, then its node animations, in index order (a list once per name).
  std::unordered_map<ID32, std::vector<i32>> lists[2];
  const char* const kLists[2] = {"clips", "node_anims"};
  for (int l = 0; l < 2; ++l) {
    const i32 count = write::count(root, kLists[l]);
    for (i32 k = 0; k < count; ++k) {
      const AssetView anim = root.object(core::id32(kLists[l]), (u32)k);
      const i32 targets = write::count(anim, "targets");
      for (i32 t = 0; t < targets; ++t) {
        std::vector<i32>& of_name = lists[l][write::get_id_at(anim, "targets", t)];
        if (of_name.empty() || of_name.back() != k) of_name.push_back(k);
      }
    }
  }
  const i32 nodes = write::count(root, "nodes");
  for (i32 n = 0; n < nodes; ++n) {
    const AssetView node = root.object(core::id32("nodes"), (u32)n);
    const ID32 name = write::get_id(node, "name");
    if (!name) continue;
    for (const auto& by_name : lists) {
      const auto found = by_name.find(name);
      if (found == by_name.end()) continue;
      for (i32 k : found->second) write::push_number(node, "animated_in_clips", k);
    }
  }
}

void set_schema_name(const char* name) {
  g_schema_name = name ? name : kSchemaName;
  g_schema = strings::add(g_schema_name);
}

void ready() {
  g_alloc = detail_alloc();
  if (!g_pool) g_pool = VN_NEW_TAG(g_alloc, "mesh_content", Pool, g_alloc);
  g_schema = strings::add(g_schema_name);
  // Connected once per process, as soon as the wire runs.
  if (!g_listening)
    g_listening = wire::connect(wire::make_id("vorn.blocks.defined"), [](u64, u32, u32) { on_blocks_defined(); }).id != 0;
}

MeshContent create(const char* path) {
  if (!g_pool || !g_listening) ready();
  if (!path || !*path) return 0;
  if (!blocks::has_block(g_schema)) {
    spdlog::error("vorn / mesh_content / create / schema `{}` is not registered (no .block.wren for it in the loaded modules)\n",
                  g_schema_name);
    return 0;
  }
  MeshContentData r{};
  r.path = strings::add(path);
  r.format = format_from_path(path);
  r.block = blocks::create(g_schema);
  if (!blocks::valid_block(r.block)) return 0;
  r.instance = blocks::add(r.block);
  const MeshContent handle = Pool::add(*g_pool, r);
  if (!handle) {
    blocks::destroy(r.block);
    return 0;
  }
  MeshContentData& rec = (*g_pool)[handle];
  rec.textures = VN_NEW_TAG(g_alloc, "mesh_content", vn::Array<EmbeddedTexture>, g_alloc, 8);
  AssetView root(rec.block, rec.instance);
  write::id(root, "path", rec.path);
  write::id(root, "format", rec.format);
  std::string why;
  if (rec.format == kFormatGltf || rec.format == kFormatGlb) {
    if (!populate_gltf(rec, &why)) log_failed(rec, path, why);
    else write::id(root, "status", kStatusOk);
  } else if (rec.format == kFormatFbx || rec.format == kFormatObj) {
    if (!populate_fbx(rec, &why)) log_failed(rec, path, why);
    else write::id(root, "status", kStatusOk);
  } else {
    write::id(root, "status", kStatusFailed);
    write::push_id(root, "warnings", strings::add("unknown format"));
    spdlog::warn("vorn / mesh_content / create / unknown format for `{}`\n", path);
  }
  return handle;
}

bool running() { return g_pool != nullptr; }

bool valid(MeshContent content) { return g_pool && Pool::valid(*g_pool, content); }

MeshContentData* data(MeshContent content) { return valid(content) ? &(*g_pool)[content] : nullptr; }

void destroy(MeshContent content) {
  if (!valid(content)) return;
  release((*g_pool)[content]);
  Pool::remove(*g_pool, content, nullptr);
}

blocks::BlockStruct block(MeshContent content) { return valid(content) ? (*g_pool)[content].block : blocks::BlockStruct(0); }

blocks::BlockInstance instance(MeshContent content) { return valid(content) ? (*g_pool)[content].instance : 0; }

const u8* texture_bytes(MeshContent content, i32 index, u64* size) {
  if (size) *size = 0;
  MeshContentData* r = data(content);
  if (!r || index < 0 || !r->textures || (u64)index >= r->textures->count) return nullptr;
  const EmbeddedTexture& t = r->textures->items[index];
  if (!t.data || t.size == 0) return nullptr;
  if (size) *size = t.size;
  return t.data;
}

bool project_path(const char* path, std::string& target, const char* what) {
  target.clear();
  if (!path || !*path) return false;
  char* s = strings::path_simplify(path);
  if (!s) return false;
  const std::string simple = s;
  free(s);
  if (strings::path_is_absolute(path)) {
    target = simple;
    return true;
  }
  if (simple.empty() || simple == "." || simple == ".." || simple.rfind("../", 0) == 0) {
    spdlog::error("vorn / mesh_content / {} / `{}` leaves the project folder\n", what ? what : "path", path);
    return false;
  }
  const char* root = config::project_root();
  target = root && *root ? std::string(root) + (std::string(root).back() == '/' ? "" : "/") + simple : simple;
  return true;
}

bool texture_save(MeshContent content, i32 index, const char* path) {
  if (!path || !*path) return false;
  u64 size = 0;
  const u8* bytes = texture_bytes(content, index, &size);
  if (!bytes) return false;
  std::string target;
  if (!project_path(path, target, "texture_save")) return false;
  // Its folders made and the file written by descriptor below the roots: no link leads it out.
  return assets::db::write_own(target.c_str(), bytes, size, "mesh_content / texture_save", true) == io::Beneath::done;
}

void on_blocks_defined() {
  if (!g_pool || Pool::size(*g_pool) == 0) return;
  i32 moved = 0;
  for (MeshContentData& r : *g_pool) {
    if (!blocks::valid_block(r.block)) continue;
    if (blocks::move_to_current_layout(r.block)) moved += 1;
    else moved += blocks::move_children_to_current_layout(r.block);
  }
  if (moved) spdlog::info("vorn / mesh_content / moved {} mesh content blocks onto their current layout\n", moved);
}

void shutdown() {
  if (!g_pool) return;
  for (MeshContentData& r : *g_pool) release(r);
  VN_DELETE(g_alloc, g_pool);
  g_pool = nullptr;
}

ID32 format_from_path(const char* path) { return path ? format_of_extension(extension_of(path)) : kFormatUnknown; }

ID32 mime_from_extension(const char* path) {
  if (!path) return 0;
  const char* ext = extension_of(path);
  static const char* const kMimes[][3] = {{"jpg", "JPG", "image/jpeg"}, {"jpeg", "JPEG", "image/jpeg"},
                                          {"ktx", "KTX", "image/ktx"},  {"png", "PNG", "image/png"},
                                          {"tga", "TGA", "image/x-tga"}};
  for (const auto& m : kMimes)
    if (!strcmp(ext, m[0]) || !strcmp(ext, m[1])) return strings::add(m[2]);
  return 0;
}

ID32 mime_from_bytes(const u8* b, u64 size) {
  if (!b || size < 4) return 0;
  if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G' && size >= 8) return strings::add("image/png");
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return strings::add("image/jpeg");
  if (b[0] == 0xAB && b[1] == 'K' && b[2] == 'T' && b[3] == 'X' && size >= 8) return strings::add("image/ktx");
  return 0;
}

void link_embedded_textures(const AssetView& root) {
  const i32 textures = write::count(root, "embedded_textures");
  const i32 materials = write::count(root, "materials");
  for (i32 m = 0; m < materials; ++m) {
    const AssetView mat = root.object(core::id32("materials"), (u32)m);
    const i32 elements = write::count(mat, "elements");
    for (i32 e = 0; e < elements; ++e) {
      const AssetView el = mat.object(core::id32("elements"), (u32)e);
      const f64 t = write::get_number(el, "embedded_texture", -1);
      if (t < 0 || t >= textures) continue;
      const AssetView tex = root.object(core::id32("embedded_textures"), (u32)t);
      if (write::get_number(tex, "owning_material", -1) != -1) continue;
      write::number(tex, "owning_material", m);
      write::id(tex, "slot_name", write::get_id(el, "name"));
    }
  }
}

// --- writers ------------------------------------------------------------------------------

namespace write {

namespace {
i32 field_of(const AssetView& v, const char* name) {
  if (!v.valid || !blocks::valid_block(v.block) || !blocks::valid_instance(v.block, v.instance)) return -1;
  return blocks::get_field_index(v.block, core::id32(name));
}
void set(const AssetView& v, const char* name, i32 element, blocks::BlockFieldType type, const void* bytes, u32 size) {
  const i32 f = field_of(v, name);
  if (f < 0) return;
  blocks::BlockFieldValue value;
  value.type = type;
  memcpy(value.as.bytes, bytes, size);
  blocks::field_set_value(v.block, v.instance, f, element, value);
}
void push(const AssetView& v, const char* name, blocks::BlockFieldType type, const void* bytes, u32 size) {
  const i32 f = field_of(v, name);
  if (f < 0 || !blocks::field_is_array(v.block, f)) return;
  const i32 n = blocks::field_array_count(v.block, v.instance, f);
  blocks::field_array_add(v.block, v.instance, f);
  if (blocks::field_array_count(v.block, v.instance, f) != n + 1) return;
  set(v, name, n, type, bytes, size);
}
}  // namespace

ID32 text(const char* s, u64 length, bool empty_zero) {
  if (!s || length == 0) return empty_zero ? 0 : strings::add("", 0);
  if (length > kTextMaxBytes) {
    length = kTextMaxBytes;
    while (length > 0 && ((u8)s[length] & 0xC0) == 0x80) --length;
  }
  return strings::add(s, (u32)length);
}

void number(const AssetView& v, const char* field, f64 value) {
  set(v, field, -1, blocks::BlockFieldType::float64, &value, sizeof value);
}
void boolean(const AssetView& v, const char* field, bool value) {
  const u32 b = value ? 1 : 0;
  set(v, field, -1, blocks::BlockFieldType::boolean, &b, sizeof b);
}
void id(const AssetView& v, const char* field, ID32 value) {
  set(v, field, -1, blocks::BlockFieldType::id32, &value, sizeof value);
}
void float3(const AssetView& v, const char* field, const glm::vec3& value) {
  set(v, field, -1, blocks::BlockFieldType::f32vec3, &value, sizeof value);
}
void float4(const AssetView& v, const char* field, const glm::vec4& value) {
  set(v, field, -1, blocks::BlockFieldType::f32vec4, &value, sizeof value);
}
void push_number(const AssetView& v, const char* field, f64 value) {
  push(v, field, blocks::BlockFieldType::float64, &value, sizeof value);
}
void push_id(const AssetView& v, const char* field, ID32 value) {
  push(v, field, blocks::BlockFieldType::string, &value, sizeof value);
}

AssetView push_object(const AssetView& v, const char* field) {
  const i32 f = field_of(v, field);
  if (f < 0 || !blocks::field_is_array(v.block, f) || blocks::field_type(v.block, f) != blocks::BlockFieldType::object)
    return AssetView();
  const i32 n = blocks::field_array_count(v.block, v.instance, f);
  blocks::field_array_add(v.block, v.instance, f);
  if (blocks::field_array_count(v.block, v.instance, f) != n + 1) return AssetView();
  return v.object(core::id32(field), (u32)n);
}

AssetView object(const AssetView& v, const char* field) {
  const i32 f = field_of(v, field);
  if (f < 0 || blocks::field_type(v.block, f) != blocks::BlockFieldType::object) return AssetView();
  return v.object(core::id32(field), 0);
}

i32 count(const AssetView& v, const char* field) {
  const i32 f = field_of(v, field);
  if (f < 0 || !blocks::field_is_array(v.block, f)) return 0;
  return blocks::field_array_count(v.block, v.instance, f);
}

f64 get_number(const AssetView& v, const char* field, f64 fallback) {
  const i32 f = field_of(v, field);
  if (f < 0) return fallback;
  f64 out = fallback;
  return blocks::scalar_number(blocks::field_value(v.block, v.instance, f), &out) ? out : fallback;
}

ID32 get_id(const AssetView& v, const char* field) {
  const i32 f = field_of(v, field);
  return f < 0 ? 0 : blocks::field_value(v.block, v.instance, f).as.id_32;
}

ID32 get_id_at(const AssetView& v, const char* field, i32 element) {
  const i32 f = field_of(v, field);
  return f < 0 ? 0 : blocks::field_value_at(v.block, v.instance, f, element).as.id_32;
}

}  // namespace write

}  // namespace vorn::assets::mesh_content
