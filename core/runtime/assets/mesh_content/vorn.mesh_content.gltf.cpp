// The glTF/GLB populator: parses the file with our glTF reader, loads its buffers, keeps the
// file in the record and writes units, embedded images, nodes, materials, triangle primitives,
// skins and joints, clips and node animations, warnings and extras into the record's block.

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/mesh/vorn.gltf_file.h"
#include "core/runtime/assets/mesh/vorn.rapidjson.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.write.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::assets::mesh_content {

namespace {

using gltf::File;

ID32 name_id(const std::string& s, bool has = true) { return has ? write::text(s) : 0; }

bool has_attribute(const gltf::Primitive& p, const char* prefix, bool exact) {
  for (const gltf::Attribute& a : p.attributes)
    if (exact ? a.name == prefix : a.name.rfind(prefix, 0) == 0) return true;
  return false;
}
i32 position_accessor(const gltf::Primitive& p) {
  for (const gltf::Attribute& a : p.attributes)
    if (a.name == "POSITION") return a.accessor;
  return -1;
}

// {"extras", string} for an extras text, then one string element per extension.
void write_extras(const AssetView& v, const std::string& extras, const std::string& extensions) {
  if (!extras.empty()) {
    AssetView e = write::push_object(v, "extras");
    write::id(e, "name", strings::add("extras"));
    write::id(e, "kind", strings::add("string"));
    write::id(e, "string", write::text(extras, false));
  }
  if (extensions.empty()) return;
  rapidjson::Document doc;
  doc.Parse(extensions.c_str(), extensions.size());
  if (doc.HasParseError() || !doc.IsObject()) return;
  // Const iterators: the members' mutable iterator makes `!=` ambiguous under C++20's rewritten
  // comparisons.
  const rapidjson::Document& members = doc;
  for (auto it = members.MemberBegin(); it != members.MemberEnd(); ++it) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    it->value.Accept(w);
    AssetView e = write::push_object(v, "extras");
    write::id(e, "name", write::text(it->name.GetString(), it->name.GetStringLength()));
    write::id(e, "kind", strings::add("string"));
    write::id(e, "string", write::text(out.GetString(), out.GetSize(), false));
  }
}

ID32 mime_of_ext(const std::string& text) {
  const size_t slash = text.find_last_of('/');
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "jpg" || ext == "JPG" || ext == "jpeg" || ext == "JPEG") return strings::add("image/jpeg");
  if (ext == "png" || ext == "PNG") return strings::add("image/png");
  return 0;
}

void write_texture_element(const File& f, const AssetView& mat, const char* name, const gltf::TextureView& view,
                           const std::vector<i32>& image_map) {
  if (view.texture < 0 || view.texture >= (i32)f.textures.size()) return;
  const i32 image = f.textures[view.texture].image;
  if (image < 0 || image >= (i32)f.images.size()) return;
  const gltf::Image& img = f.images[image];
  AssetView e = write::push_object(mat, "elements");
  write::id(e, "name", strings::add(name));
  write::id(e, "kind", strings::add("string"));
  write::boolean(e, "is_texture", true);
  if (img.has_uri) {
    write::id(e, "string", write::text(img.uri, false));
    write::id(e, "relative_path", write::text(img.uri, false));
  }
  const bool srgb = !strcmp(name, "base_color_image") || !strcmp(name, "emission_color_image");
  write::id(e, "color_space", strings::add(srgb ? "srgb" : "linear"));
  if (image_map[image] != -1) write::number(e, "embedded_texture", image_map[image]);
}

void write_value(const AssetView& mat, const char* name, const char* kind, const float* v, u32 n) {
  AssetView e = write::push_object(mat, "elements");
  write::id(e, "name", strings::add(name));
  write::id(e, "kind", strings::add(kind));
  if (n == 1) write::number(e, "number", v[0]);
  else if (n == 3) write::float3(e, "float3", glm::vec3(v[0], v[1], v[2]));
  else write::float4(e, "float4", glm::vec4(v[0], v[1], v[2], v[3]));
}

bool mesh_uses_material(const File& f, i32 mesh, i32 material) {
  if (mesh < 0 || mesh >= (i32)f.meshes.size()) return false;
  for (const gltf::Primitive& p : f.meshes[mesh].primitives)
    if (p.material == material) return true;
  return false;
}

}  // namespace

ID32 gltf_image_mime(const gltf::Image& image) {
  if (!image.mime_type.empty()) return write::text(image.mime_type);
  if (image.has_uri && !image.uri.empty() && image.uri.rfind("data:", 0) != 0) return mime_of_ext(image.uri);
  return image.name.empty() ? 0 : mime_of_ext(image.name);
}

bool populate_gltf(MeshContentData& r, std::string* why) {
  const char* path = strings::find(r.path);
  if (!path) return false;
  auto* f = VN_NEW_TAG(detail_alloc(), "mesh_content", File);
  std::string detail;
  gltf::Result res = gltf::parse_file(path, *f, &detail);
  if (res != gltf::kSuccess) {
    spdlog::error("vorn / mesh_content / gltf / failed to parse `{}` reason `{}`\n", path, gltf::reason_text(res, detail));
    if (why) *why = "gltf: failed to parse: " + gltf::reason_text(res, detail);
    VN_DELETE(detail_alloc(), f);
    return false;
  }
  res = gltf::load_buffers(*f, &detail);
  if (res != gltf::kSuccess) {
    spdlog::error("vorn / mesh_content / gltf / failed to load buffers for `{}` reason `{}`\n", path,
                  gltf::reason_text(res, detail));
    if (why) *why = "gltf: failed to load buffers: " + gltf::reason_text(res, detail);
    VN_DELETE(detail_alloc(), f);
    return false;
  }
  r.gltf = f;
  const AssetView root(r.block, r.instance);

  bool morphs = false;
  for (const gltf::Mesh& m : f->meshes)
    for (const gltf::Primitive& p : m.primitives) morphs |= p.targets > 0;

  // Units: glTF is metres, right-handed, Y up.
  {
    AssetView u = write::object(root, "units");
    write::number(u, "source_unit_meters", 1);
    write::number(u, "target_unit_meters", 1);
    write::id(u, "source_axes", strings::add("right_handed_y_up"));
    write::id(u, "target_axes", strings::add("right_handed_y_up"));
    write::boolean(u, "generated_normals", false);
    write::boolean(u, "has_blend_shapes", false);
    write::boolean(u, "has_morph_targets", morphs);
  }

  // Embedded images: those in a buffer view of a loaded buffer.
  std::vector<i32> image_map(f->images.size(), -1);
  for (size_t i = 0; i < f->images.size(); ++i) {
    const gltf::Image& img = f->images[i];
    if (img.view < 0 || img.view >= (i32)f->views.size()) continue;
    const u8* bytes = gltf::view_bytes(*f, img.view);
    const u64 size = f->views[img.view].length;
    if (!bytes || size == 0) continue;
    const ID32 name = img.name.empty() ? strings::add("embedded") : write::text(img.name);
    const ID32 mime = gltf_image_mime(img);
    image_map[i] = (i32)r.textures->count;
    vn::array::push(*r.textures, EmbeddedTexture{name, mime, bytes, size});
    AssetView t = write::push_object(root, "embedded_textures");
    write::number(t, "index", image_map[i]);
    write::id(t, "name", name);
    write::id(t, "mime", mime);
    write::number(t, "byte_count", (f64)size);
    write::number(t, "owning_material", -1);
  }

  // Nodes.
  for (size_t n = 0; n < f->nodes.size(); ++n) {
    const gltf::Node& node = f->nodes[n];
    AssetView v = write::push_object(root, "nodes");
    write::number(v, "index", (f64)n);
    write::number(v, "parent", node.parent);
    write::id(v, "name", name_id(node.name, node.has_name));
    const bool has_mesh = node.mesh >= 0 && node.mesh < (i32)f->meshes.size();
    write::id(v, "kind", strings::add(has_mesh ? "mesh" : "empty"));
    write::boolean(v, "has_mesh", has_mesh);
    write::boolean(v, "has_skin", node.skin >= 0);
    if (has_mesh) {
      std::vector<i32> slots;
      u64 verts = 0, tris = 0, prims = 0;
      glm::vec3 lo(1e30f), hi(-1e30f);
      bool bounded = false;
      for (const gltf::Primitive& p : f->meshes[node.mesh].primitives) {
        if (p.material >= 0 && std::find(slots.begin(), slots.end(), p.material) == slots.end()) slots.push_back(p.material);
        if (p.mode != gltf::kModeTriangles) continue;
        prims += 1;
        const i32 pos = position_accessor(p);
        if (pos >= 0) {
          const gltf::Accessor& a = f->accessors[pos];
          verts += a.count;
          float xyz[3];
          for (u64 k = 0; k < a.count; ++k) {
            xyz[0] = xyz[1] = xyz[2] = 0.0f;
            if (!gltf::read_floats(*f, a, k, xyz, 3)) break;
            lo = glm::min(lo, glm::vec3(xyz[0], xyz[1], xyz[2]));
            hi = glm::max(hi, glm::vec3(xyz[0], xyz[1], xyz[2]));
            bounded = true;
          }
        }
        if (p.indices >= 0) tris += f->accessors[p.indices].count / 3;
      }
      for (i32 s : slots) write::push_number(v, "material_slots", s);
      write::number(v, "num_verts", (f64)verts);
      write::number(v, "num_tris", (f64)tris);
      write::number(v, "num_primitives", (f64)prims);
      if (bounded) {
        write::float3(v, "bounds_min", lo);
        write::float3(v, "bounds_max", hi);
      }
    }
    write::float3(v, "local_position", glm::vec3(node.translation[0], node.translation[1], node.translation[2]));
    write::float4(v, "local_rotation", glm::vec4(node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]));
    write::float3(v, "local_scale", glm::vec3(node.scale[0], node.scale[1], node.scale[2]));
    write_extras(v, node.extras, node.extensions);
  }

  // Materials and their elements.
  for (size_t m = 0; m < f->materials.size(); ++m) {
    const gltf::Material& mat = f->materials[m];
    AssetView v = write::push_object(root, "materials");
    write::number(v, "index", (f64)m);
    write::id(v, "name", name_id(mat.name, mat.has_name));
    write::boolean(v, "double_sided", mat.double_sided);
    write::boolean(v, "unlit", mat.unlit);
    if (mat.has_pbr) {
      write_value(v, "base_color", "float4", mat.base_color_factor, 4);
      write_value(v, "metallic_factor", "number", &mat.metallic_factor, 1);
      write_value(v, "roughness_factor", "number", &mat.roughness_factor, 1);
      write_texture_element(*f, v, "base_color_image", mat.base_color, image_map);
      write_texture_element(*f, v, "roughness_image", mat.metallic_roughness, image_map);
      write_texture_element(*f, v, "metallic_image", mat.metallic_roughness, image_map);
    }
    write_value(v, "emission_color", "float3", mat.emissive_factor, 3);
    write_texture_element(*f, v, "normal_image", mat.normal, image_map);
    write_texture_element(*f, v, "occlusion_image", mat.occlusion, image_map);
    write_texture_element(*f, v, "emission_color_image", mat.emissive, image_map);
    write_extras(v, mat.extras, mat.extensions);
    for (size_t n = 0; n < f->nodes.size(); ++n)
      if (mesh_uses_material(*f, f->nodes[n].mesh, (i32)m)) write::push_number(v, "used_by_nodes", (f64)n);
  }
  link_embedded_textures(root);

  // Triangle primitives of every mesh node.
  i32 counter = 0;
  for (size_t n = 0; n < f->nodes.size(); ++n) {
    const gltf::Node& node = f->nodes[n];
    if (node.mesh < 0 || node.mesh >= (i32)f->meshes.size()) continue;
    for (const gltf::Primitive& p : f->meshes[node.mesh].primitives) {
      if (p.mode != gltf::kModeTriangles) continue;
      AssetView v = write::push_object(root, "primitives");
      write::number(v, "index", counter++);
      write::number(v, "node", (f64)n);
      write::number(v, "material", p.material);
      const gltf::Material* mat = p.material >= 0 ? &f->materials[p.material] : nullptr;
      if (mat) write::id(v, "material_name", name_id(mat->name, mat->has_name));
      const u64 indices = p.indices >= 0 ? f->accessors[p.indices].count : 0;
      write::number(v, "num_indices", (f64)indices);
      write::number(v, "num_tris", (f64)(indices / 3));
      write::boolean(v, "has_normal", has_attribute(p, "NORMAL", true));
      write::boolean(v, "has_tangent", has_attribute(p, "TANGENT", true));
      write::boolean(v, "has_uv", has_attribute(p, "TEXCOORD_", false));
      write::boolean(v, "has_color", has_attribute(p, "COLOR_", false));
      write::boolean(v, "has_skin", node.skin >= 0);
      write::boolean(v, "normals_generated", false);
      write::number(v, "morph_target_count", p.targets);
      i32 uv_sets = 0;
      for (const gltf::Attribute& a : p.attributes) {
        if (a.name.rfind("TEXCOORD_", 0) != 0) continue;
        const std::string name = a.name.empty() ? "TEXCOORD_" + std::to_string(uv_sets) : a.name;
        write::push_id(v, "uv_set_names", write::text(name));
        uv_sets += 1;
      }
      write::number(v, "uv_set_count", uv_sets);
      if (!mat) continue;
      auto bind = [&](const char* name, const gltf::TextureView& view) {
        if (view.texture < 0) return;
        AssetView b = write::push_object(v, "material_bindings");
        write::id(b, "element_name", strings::add(name));
        write::number(b, "uv_set", view.texcoord);
      };
      if (mat->has_pbr) {
        bind("base_color_image", mat->base_color);
        bind("roughness_image", mat->metallic_roughness);
        bind("metallic_image", mat->metallic_roughness);
      }
      bind("normal_image", mat->normal);
      bind("occlusion_image", mat->occlusion);
      bind("emission_color_image", mat->emissive);
    }
  }

  // Skins as skeleton roots, their joints, and joint nodes as bones.
  i32 joints_before = 0;
  for (size_t s = 0; s < f->skins.size(); ++s) {
    const gltf::Skin& skin = f->skins[s];
    // Each node's first place in the skin's joints, found by lookup.
    std::unordered_map<i32, i32> place;
    for (size_t k = 0; k < skin.joints.size(); ++k) place.emplace(skin.joints[k], (i32)k);
    auto position = [&](i32 node) {
      const auto it = place.find(node);
      return it == place.end() ? -1 : it->second;
    };
    i32 root_node = skin.skeleton;
    if (root_node < 0)
      for (i32 j : skin.joints) {
        const i32 parent = f->nodes[j].parent;
        if (parent < 0 || position(parent) < 0) {
          root_node = j;
          break;
        }
      }
    if (root_node < 0 && !skin.joints.empty()) root_node = skin.joints[0];
    AssetView v = write::push_object(root, "skeleton_roots");
    write::number(v, "index", (f64)s);
    write::id(v, "name", root_node >= 0 ? name_id(f->nodes[root_node].name, f->nodes[root_node].has_name) : write::text(skin.name));
    write::number(v, "node", root_node);
    // A joint's depth is its run of joint ancestors, at most the joint count (so a parent cycle
    // is bounded): each joint's depth is found once, from the first known one up its chain.
    const i32 count = (i32)skin.joints.size();
    std::vector<i32> depth((size_t)count, -1);  // -2 while on the current walk
    std::vector<i32> walk;
    i32 max_depth = 0;
    for (i32 k = 0; k < count; ++k) {
      walk.clear();
      i32 at = k, base = -1;
      while (true) {
        if (depth[(size_t)at] >= 0) {
          base = depth[(size_t)at];
          walk.push_back(-1);  // `at` known: the walk's last joint is one below it
          break;
        }
        if (depth[(size_t)at] == -2) {
          base = count;  // a cycle: every joint on it or leading to it walks to the bound
          break;
        }
        depth[(size_t)at] = -2;
        walk.push_back(at);
        const i32 parent = f->nodes[skin.joints[(size_t)at]].parent;
        const i32 up = parent >= 0 ? position(parent) : -1;
        if (up < 0) break;  // a root joint: depth 0
        at = up;
      }
      if (!walk.empty() && walk.back() == -1) walk.pop_back();
      i32 d = base;
      for (size_t w = walk.size(); w-- > 0;) {
        d = std::min(d + 1, count);
        depth[(size_t)walk[w]] = d;
      }
    }
    for (i32 d : depth) max_depth = std::max(max_depth, d);
    write::number(v, "max_depth", max_depth);
    for (size_t k = 0; k < skin.joints.size(); ++k) {
      const gltf::Node& jn = f->nodes[skin.joints[k]];
      AssetView j = write::push_object(root, "joints");
      write::number(j, "index", joints_before + (f64)k);
      const i32 parent = jn.parent >= 0 ? position(jn.parent) : -1;
      write::number(j, "parent", parent >= 0 ? joints_before + parent : -1);
      write::number(j, "skeleton_root", (f64)s);
      write::id(j, "name", name_id(jn.name, jn.has_name));
      write::float3(j, "bind_position", glm::vec3(jn.translation[0], jn.translation[1], jn.translation[2]));
      write::float4(j, "bind_rotation", glm::vec4(jn.rotation[0], jn.rotation[1], jn.rotation[2], jn.rotation[3]));
      write::float3(j, "bind_scale", glm::vec3(jn.scale[0], jn.scale[1], jn.scale[2]));
    }
    write::number(v, "joint_count", (f64)skin.joints.size());
    joints_before += (i32)skin.joints.size();
  }
  for (const gltf::Skin& skin : f->skins)
    for (i32 j : skin.joints) write::id(root.object(core::id32("nodes"), (u32)j), "kind", strings::add("bone"));

  // Animations: clips when they move joints, node animations when they move other nodes.
  // Each joint node's first skin, in skin order.
  std::unordered_map<i32, i32> first_skin;
  for (size_t s = 0; s < f->skins.size(); ++s)
    for (i32 j : f->skins[s].joints) first_skin.emplace(j, (i32)s);
  for (const gltf::Animation& anim : f->animations) {
    Targets joints, others;
    i32 skin_found = -1;
    u64 keys = 0;
    f64 duration = 0.0;
    for (const gltf::AnimationChannel& c : anim.channels) {
      if (c.node < 0 || c.node >= (i32)f->nodes.size()) continue;
      const ID32 name = name_id(f->nodes[c.node].name, f->nodes[c.node].has_name);
      const auto skin_of = first_skin.find(c.node);
      const bool is_joint = skin_of != first_skin.end();
      if (is_joint && skin_found < 0) skin_found = skin_of->second;
      if (is_joint) {
        if (name) joints.add(name);
      } else {
        others.add(name);
      }
      if (c.sampler >= 0 && c.sampler < (i32)anim.samplers.size()) {
        const i32 input = anim.samplers[c.sampler].input;
        if (input >= 0 && input < (i32)f->accessors.size()) {
          const gltf::Accessor& a = f->accessors[input];
          keys += a.count;
          float t = 0.0f;
          for (u64 k = 0; k < a.count; ++k)
            if (gltf::read_floats(*f, a, k, &t, 1)) duration = std::max(duration, (f64)t);
        }
      }
    }
    const ID32 anim_name = name_id(anim.name, anim.has_name);
    if (!joints.names.empty()) {
      const i32 index = write::count(root, "clips");
      AssetView v = write::push_object(root, "clips");
      write::number(v, "index", index);
      write::id(v, "name", anim_name);
      write::number(v, "duration", duration);
      write::number(v, "sample_rate", keys > 0 && duration > 0 ? (f64)keys / duration : 0.0);
      write::number(v, "num_keys", (f64)keys);
      write::number(v, "skeleton_root", skin_found);
      for (ID32 t : joints.names) write::push_id(v, "targets", t);
      if (skin_found >= 0) write::push_number(root.object(core::id32("skeleton_roots"), (u32)skin_found), "animated_in_clips", index);
    }
    if (!others.names.empty()) {
      const i32 index = write::count(root, "node_anims");
      AssetView v = write::push_object(root, "node_anims");
      write::number(v, "index", index);
      write::id(v, "name", anim_name);
      write::number(v, "duration", duration);
      for (ID32 t : others.names) write::push_id(v, "targets", t);
    }
  }
  write_animated_in_clips(root);

  if (morphs) write::push_id(root, "warnings", strings::add("gltf: morph targets present; not imported"));
  if (f->skins.size() >= 2) write::push_id(root, "warnings", strings::add("gltf: multiple skins detected; importer must pick one"));
  write_extras(root, f->extras, f->extensions);
  return true;
}

}  // namespace vorn::assets::mesh_content
