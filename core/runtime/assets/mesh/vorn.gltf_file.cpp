// The glTF 2.0 reader: GLB container and JSON parsing (iterative, depth-capped), the records
// with every index and byte range checked, buffer loading with confined URIs, and the
// converting accessor reads.

#include "core/runtime/assets/mesh/vorn.gltf_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "core/runtime/assets/mesh/vorn.rapidjson.h"
#include "core/runtime/core/vorn.base64.h"
#include "core/runtime/core/vorn.byte_reader.h"

namespace vorn::gltf {

namespace {

using Value = rapidjson::Value;

struct Fail {
  Result result;
  std::string why;
};

bool fail(Fail& f, Result r, std::string why) {
  f.result = r;
  f.why = std::move(why);
  return false;
}

// Deepest nesting of arrays and objects in JSON text (strings skipped).
u32 json_depth(const char* s, u64 n) {
  u32 depth = 0, deepest = 0;
  bool in_string = false;
  for (u64 i = 0; i < n; ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == '}' || c == ']') && depth) {
      --depth;
    }
  }
  return deepest;
}

std::string json_text(const Value& v) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  v.Accept(w);
  return std::string(sb.GetString(), sb.GetSize());
}

const Value* member(const Value& o, const char* key) {
  if (!o.IsObject()) return nullptr;
  auto it = o.FindMember(key);
  return it == o.MemberEnd() ? nullptr : &it->value;
}

std::string get_string(const Value& o, const char* key, bool* has = nullptr) {
  const Value* v = member(o, key);
  if (has) *has = v && v->IsString();
  return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

// An optional index into an array of `size`: -1 when absent; false when out of range.
bool get_index(const Value& o, const char* key, u64 size, i32& out, Fail& f, const char* what) {
  out = -1;
  const Value* v = member(o, key);
  if (!v) return true;
  if (!v->IsUint64() || v->GetUint64() >= size) return fail(f, kInvalidGltf, std::string(what) + " `" + key + "` out of range");
  out = (i32)v->GetUint64();
  return true;
}

bool get_u64(const Value& o, const char* key, u64 fallback, u64& out, Fail& f) {
  const Value* v = member(o, key);
  if (!v) {
    out = fallback;
    return true;
  }
  if (!v->IsUint64()) return fail(f, kInvalidGltf, std::string("`") + key + "` is not a non-negative integer");
  out = v->GetUint64();
  return true;
}

float get_float(const Value& o, const char* key, float fallback) {
  const Value* v = member(o, key);
  return v && v->IsNumber() ? (float)v->GetDouble() : fallback;
}

bool get_floats(const Value& o, const char* key, float* out, u32 n) {
  const Value* v = member(o, key);
  if (!v || !v->IsArray() || v->Size() != n) return false;
  for (u32 i = 0; i < n; ++i)
    if (!(*v)[i].IsNumber()) return false;
  for (u32 i = 0; i < n; ++i) out[i] = (float)(*v)[i].GetDouble();
  return true;
}

const Value* get_array(const Value& root, const char* key) {
  const Value* v = member(root, key);
  return v && v->IsArray() ? v : nullptr;
}

std::string extras_of(const Value& o, const char* key) {
  const Value* v = member(o, key);
  return v ? json_text(*v) : std::string();
}

u32 type_components(const std::string& t) {
  if (t == "SCALAR") return 1;
  if (t == "VEC2") return 2;
  if (t == "VEC3") return 3;
  if (t == "VEC4" || t == "MAT2") return 4;
  if (t == "MAT3") return 9;
  if (t == "MAT4") return 16;
  return 0;
}

bool read_texture_view(const Value& o, const char* key, u64 textures, TextureView& out, Fail& f, const char* scale_key) {
  const Value* v = member(o, key);
  if (!v || !v->IsObject()) return true;
  if (!get_index(*v, "index", textures, out.texture, f, "texture")) return false;
  if (out.texture < 0) return fail(f, kInvalidGltf, std::string("texture view `") + key + "` has no index");
  u64 tc = 0;
  if (!get_u64(*v, "texCoord", 0, tc, f)) return false;
  out.texcoord = tc > 255 ? 255 : (i32)tc;
  if (scale_key) out.scale = get_float(*v, scale_key, 1.0f);
  if (const Value* ext = member(*v, "extensions")) {
    if (const Value* tt = member(*ext, "KHR_texture_transform")) {
      out.has_transform = true;
      const Value* t = member(*tt, "texCoord");
      if (t && t->IsUint64()) out.transform_texcoord = t->GetUint64() > 255 ? 255 : (i32)t->GetUint64();
    }
  }
  return true;
}

bool parse_json(const char* text, u64 size, File& out, Fail& f) {
  if (json_depth(text, size) > kMaxJsonDepth) return fail(f, kInvalidJson, "nesting deeper than the cap");
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text, (size_t)size);
  if (doc.HasParseError() || !doc.IsObject()) return fail(f, kInvalidJson, "not a JSON object");
  const Value* asset = member(doc, "asset");
  const std::string version = asset ? get_string(*asset, "version") : "";
  if (version.empty()) return fail(f, kInvalidGltf, "no asset version");
  if (version[0] == '1' || version[0] == '0') return fail(f, kLegacyGltf, "version " + version);
  out.extras = extras_of(*asset, "extras");
  out.extensions = extras_of(doc, "extensions");

  const Value* buffers = get_array(doc, "buffers");
  const Value* views = get_array(doc, "bufferViews");
  const Value* accessors = get_array(doc, "accessors");
  const Value* meshes = get_array(doc, "meshes");
  const Value* nodes = get_array(doc, "nodes");
  const Value* materials = get_array(doc, "materials");
  const Value* textures = get_array(doc, "textures");
  const Value* images = get_array(doc, "images");
  const Value* samplers = get_array(doc, "samplers");
  const Value* skins = get_array(doc, "skins");
  const Value* animations = get_array(doc, "animations");
  const u64 n_buffers = buffers ? buffers->Size() : 0, n_views = views ? views->Size() : 0;
  const u64 n_accessors = accessors ? accessors->Size() : 0, n_meshes = meshes ? meshes->Size() : 0;
  const u64 n_nodes = nodes ? nodes->Size() : 0, n_materials = materials ? materials->Size() : 0;
  const u64 n_textures = textures ? textures->Size() : 0, n_images = images ? images->Size() : 0;
  const u64 n_samplers = samplers ? samplers->Size() : 0, n_skins = skins ? skins->Size() : 0;

  for (u64 i = 0; i < n_buffers; ++i) {
    const Value& b = (*buffers)[(rapidjson::SizeType)i];
    Buffer r;
    if (!get_u64(b, "byteLength", 0, r.length, f)) return false;
    if (r.length > kMaxBufferBytes) return fail(f, kInvalidGltf, "buffer " + std::to_string(i) + " above the size cap");
    r.uri = get_string(b, "uri", &r.has_uri);
    out.buffers.push_back(std::move(r));
  }
  for (u64 i = 0; i < n_views; ++i) {
    const Value& v = (*views)[(rapidjson::SizeType)i];
    BufferView r;
    if (!get_index(v, "buffer", n_buffers, r.buffer, f, "buffer view")) return false;
    if (r.buffer < 0) return fail(f, kInvalidGltf, "buffer view " + std::to_string(i) + " names no buffer");
    if (!get_u64(v, "byteOffset", 0, r.offset, f) || !get_u64(v, "byteLength", 0, r.length, f) ||
        !get_u64(v, "byteStride", 0, r.stride, f))
      return false;
    const u64 blen = out.buffers[(u32)r.buffer].length;
    if (r.offset > blen || r.length > blen - r.offset)
      return fail(f, kInvalidGltf, "buffer view " + std::to_string(i) + " overruns its buffer");
    if (r.stride && (r.stride < 4 || r.stride > 252)) return fail(f, kInvalidGltf, "buffer view stride out of range");
    out.views.push_back(r);
  }
  u64 buffer_bytes = 0;  // saturated: a count times an element stays below 2^39
  for (const Buffer& b : out.buffers) buffer_bytes = std::min(buffer_bytes + b.length, (u64)1 << 60);
  for (u64 i = 0; i < n_accessors; ++i) {
    const Value& a = (*accessors)[(rapidjson::SizeType)i];
    Accessor r;
    const std::string at = "accessor " + std::to_string(i);
    if (!get_index(a, "bufferView", n_views, r.view, f, "accessor")) return false;
    u64 ct = 0;
    if (!get_u64(a, "byteOffset", 0, r.offset, f) || !get_u64(a, "count", 0, r.count, f) ||
        !get_u64(a, "componentType", 0, ct, f))
      return false;
    r.component_type = (u32)ct;
    const u32 cs = ct > 0xffffffffull ? 0 : component_size(r.component_type);
    r.components = type_components(get_string(a, "type"));
    if (!cs || !r.components) return fail(f, kInvalidGltf, at + " has an unknown type");
    if (r.components > 4 && cs < 4) return fail(f, kInvalidGltf, at + ": padded matrix columns are not read");
    if (const Value* nv = member(a, "normalized")) r.normalized = nv->IsBool() && nv->GetBool();
    r.sparse = member(a, "sparse") != nullptr;
    if (r.count > 0xffffffffull) return fail(f, kInvalidGltf, at + " count above the cap");
    const u64 element = (u64)cs * r.components;
    r.stride = element;
    if (r.view >= 0) {
      const BufferView& v = out.views[(u32)r.view];
      if (v.stride) {
        if (v.stride < element) return fail(f, kInvalidGltf, at + " stride below its element size");
        r.stride = v.stride;
      }
      // offset + stride * (count - 1) + element within the view; every term below 2^40.
      if (r.count && (r.offset > v.length || r.stride * (r.count - 1) + element > v.length - r.offset))
        return fail(f, kInvalidGltf, at + " overruns its buffer view");
    } else if (r.count * element > buffer_bytes) {
      // Without a view the elements are zeros (and sparse values): no more of them than the
      // file's buffers could hold, so no reader loops over billions of them.
      return fail(f, kInvalidGltf, at + " has no buffer view and more elements than the buffers hold");
    }
    out.accessors.push_back(r);
  }
  for (u64 i = 0; i < n_textures; ++i) {
    const Value& t = (*textures)[(rapidjson::SizeType)i];
    Texture r;
    if (!get_index(t, "source", n_images, r.image, f, "texture") || !get_index(t, "sampler", n_samplers, r.sampler, f, "texture"))
      return false;
    out.textures.push_back(r);
  }
  for (u64 i = 0; i < n_images; ++i) {
    const Value& m = (*images)[(rapidjson::SizeType)i];
    Image r;
    r.name = get_string(m, "name");
    r.uri = get_string(m, "uri", &r.has_uri);
    r.mime_type = get_string(m, "mimeType");
    if (!get_index(m, "bufferView", n_views, r.view, f, "image")) return false;
    out.images.push_back(std::move(r));
  }
  for (u64 i = 0; i < n_materials; ++i) {
    const Value& m = (*materials)[(rapidjson::SizeType)i];
    Material r;
    r.name = get_string(m, "name", &r.has_name);
    if (const Value* pbr = member(m, "pbrMetallicRoughness"); pbr && pbr->IsObject()) {
      r.has_pbr = true;
      get_floats(*pbr, "baseColorFactor", r.base_color_factor, 4);
      r.metallic_factor = get_float(*pbr, "metallicFactor", 1.0f);
      r.roughness_factor = get_float(*pbr, "roughnessFactor", 1.0f);
      if (!read_texture_view(*pbr, "baseColorTexture", n_textures, r.base_color, f, nullptr) ||
          !read_texture_view(*pbr, "metallicRoughnessTexture", n_textures, r.metallic_roughness, f, nullptr))
        return false;
    }
    if (!read_texture_view(m, "normalTexture", n_textures, r.normal, f, "scale") ||
        !read_texture_view(m, "occlusionTexture", n_textures, r.occlusion, f, "strength") ||
        !read_texture_view(m, "emissiveTexture", n_textures, r.emissive, f, nullptr))
      return false;
    get_floats(m, "emissiveFactor", r.emissive_factor, 3);
    bool has_mode = false;
    const std::string mode = get_string(m, "alphaMode", &has_mode);
    if (has_mode) r.alpha_mode = mode;
    r.alpha_cutoff = get_float(m, "alphaCutoff", 0.5f);
    if (const Value* ds = member(m, "doubleSided")) r.double_sided = ds->IsBool() && ds->GetBool();
    r.extras = extras_of(m, "extras");
    r.extensions = extras_of(m, "extensions");
    if (const Value* ext = member(m, "extensions")) r.unlit = member(*ext, "KHR_materials_unlit") != nullptr;
    out.materials.push_back(std::move(r));
  }
  for (u64 i = 0; i < n_meshes; ++i) {
    const Value& m = (*meshes)[(rapidjson::SizeType)i];
    Mesh r;
    r.name = get_string(m, "name", &r.has_name);
    if (const Value* prims = get_array(m, "primitives")) {
      for (const Value& p : prims->GetArray()) {
        Primitive q;
        u64 mode = kModeTriangles;
        if (!get_u64(p, "mode", kModeTriangles, mode, f)) return false;
        q.mode = mode > 6 ? 7 : (u32)mode;
        if (!get_index(p, "indices", n_accessors, q.indices, f, "primitive") ||
            !get_index(p, "material", n_materials, q.material, f, "primitive"))
          return false;
        if (const Value* attrs = member(p, "attributes"); attrs && attrs->IsObject()) {
          for (auto it = attrs->MemberBegin(); it != attrs->MemberEnd(); ++it) {
            if (!it->value.IsUint64() || it->value.GetUint64() >= n_accessors)
              return fail(f, kInvalidGltf, "attribute accessor out of range");
            q.attributes.push_back({std::string(it->name.GetString(), it->name.GetStringLength()), (i32)it->value.GetUint64()});
          }
        }
        if (const Value* targets = get_array(p, "targets")) q.targets = (u32)targets->Size();
        r.primitives.push_back(std::move(q));
      }
    }
    out.meshes.push_back(std::move(r));
  }
  for (u64 i = 0; i < n_nodes; ++i) {
    const Value& n = (*nodes)[(rapidjson::SizeType)i];
    Node r;
    r.name = get_string(n, "name", &r.has_name);
    if (!get_index(n, "mesh", n_meshes, r.mesh, f, "node") || !get_index(n, "skin", n_skins, r.skin, f, "node")) return false;
    if (const Value* ch = get_array(n, "children")) {
      for (const Value& c : ch->GetArray()) {
        if (!c.IsUint64() || c.GetUint64() >= n_nodes) return fail(f, kInvalidGltf, "node child out of range");
        r.children.push_back((i32)c.GetUint64());
      }
    }
    float m[16];
    r.has_matrix = get_floats(n, "matrix", m, 16);
    r.has_translation = get_floats(n, "translation", r.translation, 3);
    r.has_rotation = get_floats(n, "rotation", r.rotation, 4);
    r.has_scale = get_floats(n, "scale", r.scale, 3);
    if (r.has_matrix) {
      r.local = glm::make_mat4(m);
    } else {
      const glm::quat q(r.rotation[3], r.rotation[0], r.rotation[1], r.rotation[2]);
      r.local = glm::translate(glm::mat4(1.0f), glm::make_vec3(r.translation)) * glm::mat4_cast(q) *
                glm::scale(glm::mat4(1.0f), glm::make_vec3(r.scale));
    }
    r.extras = extras_of(n, "extras");
    r.extensions = extras_of(n, "extensions");
    out.nodes.push_back(std::move(r));
  }
  // Parents: a node named as a child twice, or a child of itself through its descendants, is a cycle.
  for (u64 i = 0; i < out.nodes.size(); ++i)
    for (i32 c : out.nodes[i].children) {
      if (out.nodes[(u32)c].parent >= 0 || (u64)c == i) return fail(f, kInvalidGltf, "node " + std::to_string(c) + " has two parents or is its own");
      out.nodes[(u32)c].parent = (i32)i;
    }
  for (u64 i = 0; i < out.nodes.size(); ++i) {
    u64 steps = 0;
    for (i32 p = out.nodes[i].parent; p >= 0; p = out.nodes[(u32)p].parent)
      if (++steps > out.nodes.size()) return fail(f, kInvalidGltf, "node cycle through node " + std::to_string(i));
  }
  // World matrices: parents first (a chain is at most the node count long).
  std::vector<u8> done(out.nodes.size(), 0);
  std::vector<u32> chain;
  for (u64 i = 0; i < out.nodes.size(); ++i) {
    chain.clear();
    for (i32 p = (i32)i; p >= 0 && !done[(u32)p]; p = out.nodes[(u32)p].parent) chain.push_back((u32)p);
    for (u64 k = chain.size(); k-- > 0;) {
      Node& node = out.nodes[chain[k]];
      node.world = node.parent >= 0 ? out.nodes[(u32)node.parent].world * node.local : node.local;
      done[chain[k]] = 1;
    }
  }
  for (u64 i = 0; i < n_skins; ++i) {
    const Value& s = (*skins)[(rapidjson::SizeType)i];
    Skin r;
    r.name = get_string(s, "name");
    if (!get_index(s, "inverseBindMatrices", n_accessors, r.inverse_bind_matrices, f, "skin") ||
        !get_index(s, "skeleton", n_nodes, r.skeleton, f, "skin"))
      return false;
    if (const Value* j = get_array(s, "joints")) {
      for (const Value& v : j->GetArray()) {
        if (!v.IsUint64() || v.GetUint64() >= n_nodes) return fail(f, kInvalidGltf, "skin joint out of range");
        r.joints.push_back((i32)v.GetUint64());
      }
    }
    out.skins.push_back(std::move(r));
  }
  if (animations) {
    for (const Value& a : animations->GetArray()) {
      Animation r;
      r.name = get_string(a, "name", &r.has_name);
      if (const Value* ss = get_array(a, "samplers")) {
        for (const Value& s : ss->GetArray()) {
          AnimationSampler q;
          if (!get_index(s, "input", n_accessors, q.input, f, "animation sampler") ||
              !get_index(s, "output", n_accessors, q.output, f, "animation sampler"))
            return false;
          if (q.input < 0 || q.output < 0) return fail(f, kInvalidGltf, "animation sampler without input or output");
          bool has = false;
          const std::string interp = get_string(s, "interpolation", &has);
          if (has) q.interpolation = interp;
          r.samplers.push_back(std::move(q));
        }
      }
      if (const Value* cs = get_array(a, "channels")) {
        for (const Value& c : cs->GetArray()) {
          AnimationChannel q;
          if (!get_index(c, "sampler", r.samplers.size(), q.sampler, f, "animation channel")) return false;
          if (const Value* t = member(c, "target")) {
            if (!get_index(*t, "node", n_nodes, q.node, f, "animation target")) return false;
            q.path = get_string(*t, "path");
          }
          if (q.sampler < 0) return fail(f, kInvalidGltf, "animation channel without sampler");
          r.channels.push_back(std::move(q));
        }
      }
      out.animations.push_back(std::move(r));
    }
  }
  return true;
}

// A GLB container is read through a bounded reader over its stated length (checked against the
// file first): its chunks are held to the bytes left.
bool parse_bytes(const u8* bytes, u64 size, File& out, Fail& f) {
  if (size < 4 || memcmp(bytes, "glTF", 4) != 0) return parse_json((const char*)bytes, size, out, f);
  out.glb = true;
  if (size < 20) return fail(f, kDataTooShort, "GLB shorter than its header");
  u32 version = 0, length = 0;
  ByteReader header(bytes, size);
  header.skip(4), header.u32_(version), header.u32_(length);
  if (version < 2) return fail(f, kLegacyGltf, "GLB version " + std::to_string(version));
  if (version != 2) return fail(f, kUnknownFormat, "GLB version " + std::to_string(version));
  if (length < 20) return fail(f, kDataTooShort, "GLB length " + std::to_string(length) + " shorter than its header");
  if (length > size) return fail(f, kDataTooShort, "GLB length beyond the file");
  ByteReader glb(bytes, length);
  u32 json_length = 0, json_type = 0;
  const u8* json = nullptr;
  glb.skip(12), glb.u32_(json_length), glb.u32_(json_type);
  if (json_type != 0x4E4F534Au) return fail(f, kInvalidGltf, "first GLB chunk is not JSON");
  if (!glb.bytes(json, json_length)) return fail(f, kDataTooShort, "GLB JSON chunk beyond the file");
  u32 bin_length = 0, bin_type = 0;
  const u8* bin = nullptr;
  if (glb.remaining() >= 8 && glb.u32_(bin_length) && glb.u32_(bin_type) && bin_type == 0x004E4942u) {
    if (!glb.bytes(bin, bin_length)) return fail(f, kDataTooShort, "GLB binary chunk beyond the file");
    out.glb_bin.assign((const char*)bin, bin_length);
    out.has_glb_bin = true;
  }
  return parse_json((const char*)json, json_length, out, f);
}

bool read_whole(const std::string& path, u64 cap, std::string& out, Fail& f) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return fail(f, kFileNotFound, "cannot open `" + path + "`");
  bool ok = fseek(file, 0, SEEK_END) == 0;
  const long size = ok ? ftell(file) : -1;
  ok = ok && size >= 0 && fseek(file, 0, SEEK_SET) == 0;
  if (!ok) {
    fclose(file);
    return fail(f, kIoError, "cannot size `" + path + "`");
  }
  if ((u64)size > cap) {
    fclose(file);
    return fail(f, kIoError, "`" + path + "` above the size cap");
  }
  out.resize((u64)size);
  ok = size == 0 || fread(out.data(), 1, (u64)size, file) == (u64)size;
  fclose(file);
  return ok || fail(f, kIoError, "cannot read `" + path + "`");
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A relative URI as a path inside the source's folder; false when it leaves it or names a scheme.
bool confined_path(const std::string& uri, std::string& out) {
  std::string p;
  for (u64 i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
      p += (char)(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
      i += 2;
    } else {
      p += uri[i];
    }
  }
  if (p.empty() || p[0] == '/' || p[0] == '\\' || p.find(':') != std::string::npos || p.find('\0') != std::string::npos)
    return false;
  u64 start = 0;
  while (start <= p.size()) {
    u64 end = p.find_first_of("/\\", start);
    if (end == std::string::npos) end = p.size();
    if (p.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  out = p;
  return true;
}

bool decode_data_uri(const std::string& uri, u64 cap, std::string& out, Fail& f) {
  const u64 comma = uri.find(',');
  if (comma == std::string::npos || uri.compare(comma - 7 < comma ? comma - 7 : 0, 7, ";base64") != 0)
    return fail(f, kUnknownFormat, "data URI is not base64");
  const u64 chars = uri.size() - comma - 1;
  if (base64::decoded_size(chars) > cap) return fail(f, kDataTooShort, "data URI above the size cap");
  out.resize(base64::decoded_size(chars));
  base64::DecodeState state;
  out.resize(base64::decode_block(state, uri.data() + comma + 1, chars, out.data()));
  return true;
}

}  // namespace

const char* result_text(i32 result) {
  static const char* const texts[] = {"success",         "data too short", "unknown format", "invalid json",
                                      "invalid gltf",    "invalid options", "file not found", "io error",
                                      "out of memory",   "legacy gltf"};
  return result >= 0 && result <= 9 ? texts[result] : "unknown gltf error";
}

std::string reason_text(i32 result, const std::string& detail) {
  return std::string(result_text(result)) + (detail.empty() ? "" : " (" + detail + ")");
}

u32 component_size(u32 t) {
  switch (t) {
    case kByte:
    case kUnsignedByte: return 1;
    case kShort:
    case kUnsignedShort: return 2;
    case kUnsignedInt:
    case kFloat: return 4;
    default: return 0;
  }
}

Result parse_memory(const void* bytes, u64 size, const char* path, File& out, std::string* why) {
  out = File();
  out.path = path ? path : "";
  Fail f{kSuccess, {}};
  if (size > kMaxFileBytes) f = {kDataTooShort, "file above the size cap"};
  else if (!parse_bytes((const u8*)bytes, size, out, f) && f.result == kSuccess) f.result = kInvalidGltf;
  if (f.result != kSuccess) {
    if (why) *why = f.why;
    const std::string keep = out.path;
    out = File();
    out.path = keep;
  }
  return f.result;
}

Result parse_file(const char* path, File& out, std::string* why) {
  std::string bytes;
  Fail f{kSuccess, {}};
  if (!read_whole(path ? path : "", kMaxFileBytes, bytes, f)) {
    if (why) *why = f.why;
    return f.result;
  }
  return parse_memory(bytes.data(), bytes.size(), path, out, why);
}

Result load_buffers(File& file, std::string* why) {
  Fail f{kSuccess, {}};
  std::string folder = file.path;
  const u64 slash = folder.find_last_of("/\\");
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  for (u64 i = 0; i < file.buffers.size() && f.result == kSuccess; ++i) {
    Buffer& b = file.buffers[i];
    const std::string at = "buffer " + std::to_string(i);
    std::string rel;
    if (!b.has_uri) {
      if (i == 0 && file.has_glb_bin) b.data = file.glb_bin;
      else fail(f, kInvalidGltf, at + " has no data");
    } else if (b.uri.compare(0, 5, "data:") == 0) {
      decode_data_uri(b.uri, kMaxBufferBytes, b.data, f);
    } else if (!confined_path(b.uri, rel)) {
      fail(f, kInvalidGltf, at + " names `" + b.uri + "` outside the source's folder");
    } else {
      read_whole(folder + rel, kMaxBufferBytes, b.data, f);
    }
    if (f.result == kSuccess && b.data.size() < b.length) fail(f, kDataTooShort, at + " shorter than its byte length");
    b.loaded = f.result == kSuccess;
  }
  if (f.result != kSuccess && why) *why = f.why;
  return f.result;
}

const u8* view_bytes(const File& file, i32 view) {
  if (view < 0 || (u64)view >= file.views.size()) return nullptr;
  const BufferView& v = file.views[(u32)view];
  const Buffer& b = file.buffers[(u32)v.buffer];
  return b.loaded ? (const u8*)b.data.data() + v.offset : nullptr;
}

bool read_floats(const File& file, const Accessor& a, u64 index, float* out, u32 n) {
  if (index >= a.count) return false;
  if (a.view < 0) {
    for (u32 k = 0; k < n && k < a.components; ++k) out[k] = 0.0f;
    return true;
  }
  const u8* base = view_bytes(file, a.view);
  if (!base) return false;
  const u8* p = base + a.offset + a.stride * index;
  if (a.component_type == kFloat) {
    memcpy(out, p, 4 * (u64)std::min(n, a.components));
    return true;
  }
  for (u32 k = 0; k < n && k < a.components; ++k) {
    float v = 0.0f;
    switch (a.component_type) {
      case kFloat: memcpy(&v, p + 4 * k, 4); break;
      case kByte: {
        const i8 c = (i8)p[k];
        v = a.normalized ? (c < -127 ? -1.0f : c / 127.0f) : (float)c;
        break;
      }
      case kUnsignedByte: v = a.normalized ? p[k] / 255.0f : (float)p[k]; break;
      case kShort: {
        i16 c;
        memcpy(&c, p + 2 * k, 2);
        v = a.normalized ? (c < -32767 ? -1.0f : c / 32767.0f) : (float)c;
        break;
      }
      case kUnsignedShort: {
        u16 c;
        memcpy(&c, p + 2 * k, 2);
        v = a.normalized ? c / 65535.0f : (float)c;
        break;
      }
      case kUnsignedInt: {
        u32 c;
        memcpy(&c, p + 4 * k, 4);
        v = a.normalized ? (float)(c / 4294967295.0) : (float)c;
        break;
      }
      default: return false;
    }
    out[k] = v;
  }
  return true;
}

bool read_index(const File& file, const Accessor& a, u64 index, u32& out) {
  if (index >= a.count || a.components != 1) return false;
  const u8* base = view_bytes(file, a.view);
  if (!base) return false;
  const u8* p = base + a.offset + a.stride * index;
  switch (a.component_type) {
    case kUnsignedByte: out = p[0]; return true;
    case kUnsignedShort: {
      u16 c;
      memcpy(&c, p, 2);
      out = c;
      return true;
    }
    case kUnsignedInt: memcpy(&out, p, 4); return true;
    default: return false;
  }
}

}  // namespace vorn::gltf
