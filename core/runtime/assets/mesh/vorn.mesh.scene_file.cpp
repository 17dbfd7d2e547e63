// The scene-file reader on assimp: an IO system confined to the source's folder (no absolute
// paths, no ".." leaving it, no link leading out of it, a size cap), the load profile (Y up,
// metres, triangles, generated normals, no pivot helper nodes) and the copy of the scene into
// plain records with every face, weight and key list checked against its mesh or channel: the
// material table of PBR and legacy maps, embedded textures and takes in seconds.

#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "core/runtime/assets/mesh/vorn.mesh.fbx_links.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"

namespace vorn::mesh {

namespace {

namespace fs = std::filesystem;

class FileStream final : public Assimp::IOStream {
 public:
  FileStream(FILE* f, size_t size) : file_(f), size_(size) {}
  ~FileStream() override { fclose(file_); }
  size_t Read(void* buffer, size_t size, size_t count) override { return fread(buffer, size, count, file_); }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  aiReturn Seek(size_t offset, aiOrigin origin) override {
    const int whence = origin == aiOrigin_SET ? SEEK_SET : origin == aiOrigin_CUR ? SEEK_CUR : SEEK_END;
    return fseeko(file_, (off_t)offset, whence) == 0 ? aiReturn_SUCCESS : aiReturn_FAILURE;
  }
  size_t Tell() const override { return (size_t)ftello(file_); }
  size_t FileSize() const override { return size_; }
  void Flush() override {}

 private:
  FILE* file_;
  size_t size_;
};

// Opens files below one folder only; any refusal is remembered and fails the read.
class ConfinedIO final : public Assimp::IOSystem {
 public:
  ConfinedIO(std::string root, std::string source, u64 max_bytes)
      : root_(std::move(root)), source_(std::move(source)), max_(max_bytes) {
    std::error_code ec;
    canonical_root_ = fs::weakly_canonical(root_, ec);
  }
  bool refused() const { return refused_; }

  bool Exists(const char* file) const override {
    std::string full;
    if (!resolve(file, full)) return false;
    struct stat st;
    return stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    std::string full;
    if (!resolve(file, full)) return nullptr;
    if (!mode || strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+')) {
      refuse(file, "is opened for writing");
      return nullptr;
    }
    struct stat st;
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if ((u64)st.st_size > max_) {
      refuse(file, fmt::format("is larger than `{}` bytes", max_).c_str());
      return nullptr;
    }
    FILE* f = fopen(full.c_str(), "rb");
    return f ? new FileStream(f, (size_t)st.st_size) : nullptr;
  }
  void Close(Assimp::IOStream* stream) override { delete stream; }

 private:
  // One line per refused file, however often the parser asks for it.
  void refuse(const char* file, const char* why) const {
    refused_ = true;
    if (!refused_names_.insert(file ? file : "").second) return;
    spdlog::error("vorn / mesh / import / `{}`: file `{}` {}; refused\n", source_, file ? file : "", why);
  }
  bool resolve(const char* file, std::string& full) const {
    if (!file || !file[0]) return false;
    if (strings::path_is_absolute(file)) {
      refuse(file, "is an absolute path");
      return false;
    }
    char* simple = strings::path_simplify(file);
    const bool leaves = !simple || strcmp(simple, "..") == 0 || strncmp(simple, "../", 3) == 0;
    if (!leaves) full = root_ + "/" + simple;
    free(simple);
    if (leaves) {
      refuse(file, "leaves the source's folder");
      return false;
    }
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(full, ec);
    const auto rel = real.lexically_relative(canonical_root_).string();
    if (ec || rel.empty() || rel == ".." || rel.rfind("../", 0) == 0) {
      refuse(file, "leads out of the source's folder");
      return false;
    }
    return true;
  }

  std::string root_, source_;
  fs::path canonical_root_;
  u64 max_;
  mutable bool refused_ = false;
  mutable std::set<std::string> refused_names_;
};

glm::mat4 to_glm(const aiMatrix4x4& m) { return glm::transpose(glm::make_mat4(&m.a1)); }

i32 meta_int(const aiScene* scene, const char* key, i32 fallback) {
  if (!scene->mMetaData) return fallback;
  i32 v = fallback;
  if (scene->mMetaData->Get(key, v)) return v;
  u64 w = 0;
  if (scene->mMetaData->Get(key, w)) return (i32)w;
  return fallback;
}

// Centimetres per file unit (FBX's "UnitScaleFactor"); 100 (metres) without metadata.
double unit_scale(const aiScene* scene) {
  if (!scene->mMetaData) return 100.0;
  double d = 0.0;
  float f = 0.0f;
  if (scene->mMetaData->Get("UnitScaleFactor", d) && d > 0.0) return d;
  if (scene->mMetaData->Get("UnitScaleFactor", f) && f > 0.0f) return f;
  return 100.0;
}

// The rotation from the file's axes (its metadata) into right-handed Y up; identity without
// metadata.
glm::mat4 axis_basis(const aiScene* scene) {
  const i32 up = meta_int(scene, "UpAxis", 1), up_sign = meta_int(scene, "UpAxisSign", 1);
  const i32 front = meta_int(scene, "FrontAxis", 2), front_sign = meta_int(scene, "FrontAxisSign", 1);
  const i32 coord = meta_int(scene, "CoordAxis", 0), coord_sign = meta_int(scene, "CoordAxisSign", 1);
  if (up < 0 || up > 2 || front < 0 || front > 2 || coord < 0 || coord > 2 || up == front || up == coord ||
      front == coord)
    return glm::mat4(1.0f);
  glm::mat4 m(0.0f);
  m[coord][0] = (float)(coord_sign < 0 ? -1 : 1);
  m[up][1] = (float)(up_sign < 0 ? -1 : 1);
  m[front][2] = (float)(front_sign < 0 ? -1 : 1);
  m[3][3] = 1.0f;
  return m;
}

// Metadata entries as properties (nested tables are passed over).
void copy_props(const aiMetadata* meta, std::vector<SceneProp>& out) {
  if (!meta) return;
  for (u32 i = 0; i < meta->mNumProperties; ++i) {
    const aiMetadataEntry& e = meta->mValues[i];
    if (!e.mData) continue;
    SceneProp p;
    p.name = meta->mKeys[i].C_Str();
    switch (e.mType) {
      case AI_BOOL: p.kind = 'b', p.value[0] = *(const bool*)e.mData ? 1 : 0; break;
      case AI_INT32: p.kind = 'i', p.value[0] = *(const i32*)e.mData; break;
      case AI_UINT64: p.kind = 'i', p.value[0] = (double)*(const u64*)e.mData; break;
      case AI_FLOAT: p.kind = 'n', p.value[0] = *(const float*)e.mData; break;
      case AI_DOUBLE: p.kind = 'n', p.value[0] = *(const double*)e.mData; break;
      case AI_AISTRING: p.kind = 's', p.text = ((const aiString*)e.mData)->C_Str(); break;
      case AI_AIVECTOR3D: {
        const aiVector3D& v = *(const aiVector3D*)e.mData;
        p.kind = 'v', p.value[0] = v.x, p.value[1] = v.y, p.value[2] = v.z;
        break;
      }
      default: continue;
    }
    out.push_back(std::move(p));
  }
}

// Adds the node and those below it depth first, children in order (a loop, not a recursion:
// a chain may be as deep as the file is long).
void add_node(const aiNode* top, i32 top_parent, const glm::mat4& top_world, SceneFile& out) {
  struct Item {
    const aiNode* node;
    i32 parent;
    glm::mat4 parent_world;
  };
  std::vector<Item> stack{{top, top_parent, top_world}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const aiNode* node = it.node;
    const u32 index = (u32)out.nodes.size();
    out.nodes.emplace_back();
    SceneNode& n = out.nodes.back();
    n.name = node->mName.C_Str();
    n.parent = it.parent;
    n.local = to_glm(node->mTransformation);
    n.world = it.parent_world * n.local;
    n.meshes.assign(node->mMeshes, node->mMeshes + node->mNumMeshes);
    copy_props(node->mMetaData, n.props);
    out.first_node.emplace(n.name, (i32)index);
    if (it.parent >= 0) out.nodes[(u32)it.parent].children.push_back(index);
    const glm::mat4 world = n.world;
    for (u32 i = node->mNumChildren; i-- > 0;) stack.push_back({node->mChildren[i], (i32)index, world});
  }
}

// Copies one mesh; false (with a line) when a face or weight names a vertex it lacks.
bool copy_mesh(const char* path, const aiMesh* m, SceneMesh& out) {
  out.name = m->mName.C_Str();
  out.material = m->mMaterialIndex;
  const u32 n = m->mNumVertices;
  for (u32 f = 0; f < m->mNumFaces; ++f) {
    const aiFace& face = m->mFaces[f];
    if (face.mNumIndices != 3) continue;
    for (u32 k = 0; k < 3; ++k)
      if (face.mIndices[k] >= n) {
        spdlog::error("vorn / mesh / import / `{}`: mesh `{}` face `{}` names vertex `{}` of `{}`; element refused\n",
                      path, out.name, f, face.mIndices[k], n);
        return false;
      }
  }
  out.positions.resize(n);
  out.normals.resize(n);
  out.morph_targets = m->mNumAnimMeshes;
  out.has_tangents = m->mTangents != nullptr;
  for (u32 v = 0; v < n; ++v) {
    out.positions[v] = {m->mVertices[v].x, m->mVertices[v].y, m->mVertices[v].z};
    if (m->mNormals) out.normals[v] = {m->mNormals[v].x, m->mNormals[v].y, m->mNormals[v].z};
  }
  if (m->mColors[0]) {
    out.colors.resize(n);
    for (u32 v = 0; v < n; ++v) out.colors[v] = {m->mColors[0][v].r, m->mColors[0][v].g, m->mColors[0][v].b, m->mColors[0][v].a};
  }
  for (u32 s = 0; s < kSceneMaxUvSets && s < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++s) {
    if (!m->mTextureCoords[s]) continue;
    out.uvs[s].resize(n);
    if (const aiString* uv_name = m->GetTextureCoordsName(s)) out.uv_names[s] = uv_name->C_Str();
    for (u32 v = 0; v < n; ++v) out.uvs[s][v] = {m->mTextureCoords[s][v].x, m->mTextureCoords[s][v].y, m->mTextureCoords[s][v].z};
  }
  out.indices.reserve((u64)m->mNumFaces * 3);
  for (u32 f = 0; f < m->mNumFaces; ++f) {
    const aiFace& face = m->mFaces[f];
    if (face.mNumIndices == 3) out.indices.insert(out.indices.end(), face.mIndices, face.mIndices + 3);
  }
  for (u32 b = 0; b < m->mNumBones; ++b) {
    const aiBone* bone = m->mBones[b];
    SceneBone sb;
    sb.name = bone->mName.C_Str();
    sb.offset = to_glm(bone->mOffsetMatrix);
    for (u32 w = 0; w < bone->mNumWeights; ++w) {
      if (bone->mWeights[w].mVertexId >= n) {
        spdlog::error("vorn / mesh / import / `{}`: mesh `{}` bone `{}` weights vertex `{}` of `{}`; element refused\n",
                      path, out.name, sb.name, bone->mWeights[w].mVertexId, n);
        return false;
      }
    }
    sb.weights.reserve(bone->mNumWeights);
    for (u32 w = 0; w < bone->mNumWeights; ++w) sb.weights.push_back({bone->mWeights[w].mVertexId, bone->mWeights[w].mWeight});
    out.bones.push_back(std::move(sb));
  }
  return true;
}


// The material table: which texture type and value key give each map.
struct MapSource {
  const char* param;
  aiTextureType texture;  // aiTextureType_NONE: no texture
  const char* key;        // value key, null: no value
  const char* value_name;
  const char* raw = nullptr;  // the file's own property that stands in when `key` is missing
};
constexpr MapSource kPbrMaps[kScenePbrMaps] = {
    {"occlusion", aiTextureType_AMBIENT_OCCLUSION, nullptr, nullptr},
    {"base_color", aiTextureType_BASE_COLOR, "$clr.base", nullptr},
    {"base_factor", aiTextureType_NONE, nullptr, nullptr},
    {"emission_color", aiTextureType_EMISSION_COLOR, nullptr, nullptr},
    {"emission_factor", aiTextureType_NONE, "$mat.emissiveIntensity", nullptr},
    {"metallic", aiTextureType_METALNESS, "$mat.metallicFactor", "metallic_factor", "$raw.Maya|metalness"},
    {"normal", aiTextureType_NORMAL_CAMERA, nullptr, nullptr},
    {"roughness", aiTextureType_DIFFUSE_ROUGHNESS, "$mat.roughnessFactor", "roughness_factor",
     "$raw.Maya|specular_roughness"},
    {"opacity", aiTextureType_OPACITY, "$mat.opacity", nullptr},
    {"displacement", aiTextureType_NONE, nullptr, nullptr},
    {"specular_anisotropy", aiTextureType_NONE, "$mat.anisotropyFactor", nullptr},
    {"specular_color", aiTextureType_NONE, nullptr, nullptr},
    {"specular_factor", aiTextureType_NONE, "$mat.specularFactor", nullptr},
    {"tangent", aiTextureType_NONE, nullptr, nullptr},
};
constexpr MapSource kLegacyMaps[kSceneLegacyMaps] = {
    {"base_color", aiTextureType_DIFFUSE, "$clr.diffuse", nullptr},
    {"normal", aiTextureType_NORMALS, nullptr, nullptr},
    {"bump", aiTextureType_HEIGHT, nullptr, nullptr},
    {"emission_color", aiTextureType_EMISSIVE, "$clr.emissive", nullptr},
    {"displacement", aiTextureType_DISPLACEMENT, nullptr, nullptr},
    {"specular_color", aiTextureType_SPECULAR, "$clr.specular", nullptr},
};

// A texture path as the material gives it: "*N" names embedded texture N, and so does a path
// the scene stores bytes under.
SceneTexture texture_of(const aiScene* scene, const char* path) {
  SceneTexture t;
  t.path = path;
  if (path[0] == '*') {
    char* end = nullptr;
    const long i = strtol(path + 1, &end, 10);
    if (end && !*end && i >= 0 && (u64)i < scene->mNumTextures) {
      t.embedded = (i32)i;
      t.path = scene->mTextures[i]->mFilename.C_Str();
    }
    return t;
  }
  for (u32 i = 0; i < scene->mNumTextures && t.embedded < 0; ++i)
    if (strcmp(scene->mTextures[i]->mFilename.C_Str(), path) == 0) t.embedded = (i32)i;
  return t;
}

void read_map(const aiScene* scene, const aiMaterial* m, const MapSource& src, SceneMaterialMap& out) {
  out.param = src.param;
  out.value_name = src.value_name;
  aiString path;
  if (src.texture != aiTextureType_NONE && m->GetTexture(src.texture, 0, &path) == AI_SUCCESS && path.length) {
    out.has_texture = true;
    out.texture = texture_of(scene, path.C_Str());
  }
  if (!src.key) return;
  const aiMaterialProperty* p = nullptr;
  if ((aiGetMaterialProperty(m, src.key, 0, 0, &p) != AI_SUCCESS || !p) &&
      (!src.raw || aiGetMaterialProperty(m, src.raw, 0, 0, &p) != AI_SUCCESS || !p))
    return;
  if (p->mType == aiPTI_Float && p->mDataLength % sizeof(float) == 0) {
    out.components = std::min<u32>(4, p->mDataLength / sizeof(float));
    for (u32 i = 0; i < out.components; ++i) {
      float v;
      memcpy(&v, p->mData + i * sizeof(float), sizeof v);
      out.value[i] = v;
    }
  } else if (p->mType == aiPTI_Double && p->mDataLength % sizeof(double) == 0) {
    out.components = std::min<u32>(4, p->mDataLength / sizeof(double));
    memcpy(out.value, p->mData, out.components * sizeof(double));
  }
}

const char* shader_type(const aiMaterial* m, bool obj) {
  if (obj) return "wavefront_mtl";
  i32 mode = 0;
  if (m->Get(AI_MATKEY_SHADING_MODEL, mode) != AI_SUCCESS) return "unknown";
  switch (mode) {
    case aiShadingMode_Flat:
    case aiShadingMode_Gouraud: return "lambert";
    case aiShadingMode_Phong:
    case aiShadingMode_Blinn: return "phong";
    case aiShadingMode_PBR_BRDF: return "gltf";
    default: return "unknown";
  }
}

void copy_material(const aiScene* scene, const aiMaterial* m, bool obj, SceneMaterial& out) {
  aiString name;
  if (m->Get(AI_MATKEY_NAME, name) == AI_SUCCESS) out.name = name.C_Str();
  for (u32 i = 0; i < kScenePbrMaps; ++i) read_map(scene, m, kPbrMaps[i], out.pbr[i]);
  for (u32 i = 0; i < kSceneLegacyMaps; ++i) read_map(scene, m, kLegacyMaps[i], out.legacy[i]);
  // The texture list: "$raw.<property>|file" entries, else one per texture type and slot.
  const std::string prefix = "$raw.", suffix = "|file";
  for (u32 i = 0; i < m->mNumProperties; ++i) {
    const aiMaterialProperty* p = m->mProperties[i];
    const std::string key = p->mKey.C_Str();
    if (p->mType != aiPTI_String || key.rfind(prefix, 0) != 0 || key.size() <= prefix.size() + suffix.size() ||
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    aiString path;
    if (aiGetMaterialString(m, p->mKey.C_Str(), p->mSemantic, p->mIndex, &path) != AI_SUCCESS || !path.length) continue;
    out.textures.emplace_back(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()),
                              texture_of(scene, path.C_Str()));
  }
  if (out.textures.empty())
    for (u32 type = aiTextureType_DIFFUSE; type <= AI_TEXTURE_TYPE_MAX; ++type)
      for (u32 k = 0, n = m->GetTextureCount((aiTextureType)type); k < n; ++k) {
        aiString path;
        if (m->GetTexture((aiTextureType)type, k, &path) == AI_SUCCESS && path.length)
          out.textures.emplace_back(aiTextureTypeToString((aiTextureType)type), texture_of(scene, path.C_Str()));
      }
  // Several embedded textures can share a file name: a map takes the one its own material's
  // texture list names.
  auto own = [&](SceneMaterialMap& map) {
    if (!map.has_texture || map.texture.embedded < 0) return;
    for (const auto& entry : out.textures)
      if (entry.second.embedded >= 0 && entry.second.path == map.texture.path) {
        map.texture = entry.second;
        return;
      }
  };
  for (SceneMaterialMap& map : out.pbr) own(map);
  for (SceneMaterialMap& map : out.legacy) own(map);
  // The file's properties as the reader passes them through ("$raw.<name>"); the texture
  // entries ("$raw.<name>|file" and the like) are slots, not properties.
  for (u32 i = 0; i < m->mNumProperties; ++i) {
    const aiMaterialProperty* p = m->mProperties[i];
    const std::string key = p->mKey.C_Str();
    if (key.rfind(prefix, 0) != 0 || key.size() == prefix.size() || p->mSemantic != aiTextureType_NONE) continue;
    SceneProp prop;
    prop.name = key.substr(prefix.size());
    if (p->mType == aiPTI_Float && (p->mDataLength == sizeof(float) || p->mDataLength == 3 * sizeof(float))) {
      const u32 n = p->mDataLength / sizeof(float);
      prop.kind = n == 1 ? 'n' : 'v';
      for (u32 k = 0; k < n; ++k) {
        float v;
        memcpy(&v, p->mData + k * sizeof(float), sizeof v);
        prop.value[k] = v;
      }
    } else if (p->mType == aiPTI_Integer && p->mDataLength == sizeof(i32)) {
      i32 v;
      memcpy(&v, p->mData, sizeof v);
      prop.kind = 'i', prop.value[0] = v;
    } else if (p->mType == aiPTI_String) {
      aiString text;
      if (aiGetMaterialString(m, p->mKey.C_Str(), p->mSemantic, p->mIndex, &text) != AI_SUCCESS) continue;
      prop.kind = 's', prop.text = text.C_Str();
    } else {
      continue;
    }
    out.props.push_back(std::move(prop));
  }
  out.shader_type = shader_type(m, obj);
  i32 flag = 0;
  out.double_sided = m->Get(AI_MATKEY_TWOSIDED, flag) == AI_SUCCESS && flag;
  i32 mode = 0;
  out.unlit = m->Get(AI_MATKEY_SHADING_MODEL, mode) == AI_SUCCESS && mode == aiShadingMode_Unlit;
}

// Copies one take in seconds; false (with a line) when a channel counts keys it lacks.
// Channels of nodes the scene lacks are passed over.
bool copy_take(const char* path, const aiAnimation* a, const SceneFile& scene, SceneTake& out) {
  out.name = a->mName.C_Str();
  const double rate = a->mTicksPerSecond > 0.0 ? a->mTicksPerSecond : 1.0;
  out.duration = a->mDuration / rate;
  for (u32 c = 0; c < a->mNumChannels; ++c) {
    const aiNodeAnim* ch = a->mChannels ? a->mChannels[c] : nullptr;
    if (!ch || (ch->mNumPositionKeys && !ch->mPositionKeys) || (ch->mNumRotationKeys && !ch->mRotationKeys) ||
        (ch->mNumScalingKeys && !ch->mScalingKeys)) {
      spdlog::error("vorn / mesh / import / `{}`: take `{}` channel `{}` lacks the keys it counts; take refused\n",
                    path, out.name, c);
      return false;
    }
    SceneChannel sc;
    sc.node = scene_find_node(scene, ch->mNodeName.C_Str());
    if (sc.node < 0) continue;
    sc.positions.reserve(ch->mNumPositionKeys);
    for (u32 k = 0; k < ch->mNumPositionKeys; ++k) {
      const aiVectorKey& key = ch->mPositionKeys[k];
      sc.positions.push_back({key.mTime / rate, {key.mValue.x, key.mValue.y, key.mValue.z}});
    }
    sc.rotations.reserve(ch->mNumRotationKeys);
    for (u32 k = 0; k < ch->mNumRotationKeys; ++k) {
      const aiQuatKey& key = ch->mRotationKeys[k];
      sc.rotations.push_back({key.mTime / rate, {key.mValue.x, key.mValue.y, key.mValue.z, key.mValue.w}});
    }
    sc.scales.reserve(ch->mNumScalingKeys);
    for (u32 k = 0; k < ch->mNumScalingKeys; ++k) {
      const aiVectorKey& key = ch->mScalingKeys[k];
      sc.scales.push_back({key.mTime / rate, {key.mValue.x, key.mValue.y, key.mValue.z}});
    }
    out.channels.push_back(std::move(sc));
  }
  return true;
}

// An OBJ file's line continuations: the parser joins a line ending in a backslash to the next
// by searching on for a line feed, also from a carriage return without one, a form feed or a
// zero byte (its other line ends), and then cuts its lines wrongly (an erase of a negative
// length in 5.2.5, a read past its buffer when no line feed follows). A backslash before one of
// those is refused; one before a line feed, or a carriage return and a line feed, passes.
// The file is read in pieces: the two bytes a backslash's verdict needs carry over to the next.
bool obj_continuations_sound(const char* path, std::string* why) {
  constexpr u64 kPiece = 1u << 20;
  io::FileReader file;
  if (!file.open(path)) return true;
  std::vector<u8> bytes(kPiece + 2);
  u64 kept = 0, base = 0;  // bytes carried over; the file offset of bytes[0]
  for (;;) {
    const u64 size = kept + file.read(bytes.data() + kept, kPiece);
    const bool last = size < kept + kPiece;
    // A read that fails before the end leaves the verdict to the parser's own read.
    if (last && base + size != file.size()) return true;
    // Before the end, a backslash is judged once the two bytes after it are here.
    const u64 judged = last ? size : (size >= 2 ? size - 2 : 0);
    for (u64 at = 0; at < judged && at + 1 < size; ++at) {
      if (bytes[at] != '\\') continue;
      const u8 next = bytes[at + 1];
      const bool lone_return = next == '\r' && (at + 2 >= size || bytes[at + 2] != '\n');
      if (!lone_return && next != '\f' && next != '\0') continue;
      if (why)
        *why = "the line continuation at byte " + std::to_string(base + at) +
               " is followed by a line end other than a line feed";
      return false;
    }
    if (last) return true;
    kept = size - judged;
    memmove(bytes.data(), bytes.data() + judged, kept);
    base += judged;
  }
}

// An FBX file's nesting, object links, array claims, video contents and model property types,
// and an OBJ file's line continuations, checked before the parser reads them (other files, and
// files that cannot be read here, pass: the parser's own read decides).
bool source_sound(const fs::path& source, u64 max_bytes, std::string* why) {
  std::string ext = source.extension().string();
  for (char& c : ext) c = (char)tolower((unsigned char)c);
  std::error_code ec;
  const u64 size = fs::file_size(source, ec);
  if ((ext != ".fbx" && ext != ".obj") || ec || size > max_bytes) return true;
  if (ext == ".obj") return obj_continuations_sound(source.c_str(), why);
  std::vector<u8> bytes(size);
  FILE* f = fopen(source.c_str(), "rb");
  if (!f) return true;
  const bool read = fread(bytes.data(), 1, size, f) == size;
  fclose(f);
  if (!read) return true;
  return fbx_checks_sound(bytes.data(), size, why);
}

}  // namespace

u32 SceneMesh::uv_set_count() const {
  u32 n = 0;
  while (n < kSceneMaxUvSets && !uvs[n].empty()) ++n;
  return n;
}

namespace {
std::atomic<SceneReader> g_scene_reader{nullptr};
}  // namespace

void scene_file_set_reader(SceneReader reader) { g_scene_reader.store(reader); }
SceneReader scene_file_reader() { return g_scene_reader.load(); }

void scene_material_name_maps(SceneMaterial& material) {
  for (u32 i = 0; i < kScenePbrMaps; ++i) material.pbr[i].param = kPbrMaps[i].param, material.pbr[i].value_name = kPbrMaps[i].value_name;
  for (u32 i = 0; i < kSceneLegacyMaps; ++i)
    material.legacy[i].param = kLegacyMaps[i].param, material.legacy[i].value_name = kLegacyMaps[i].value_name;
}

bool scene_file_read(const char* path, SceneFile& out, const SceneReadOptions& options, std::string* why) {
  const SceneReader reader = g_scene_reader.load();
  return reader ? reader(path, out, options, why) : scene_file_read_here(path, out, options, why);
}

bool scene_file_read_here(const char* path, SceneFile& out, const SceneReadOptions& options, std::string* why) {
  out = SceneFile{};
  if (why) why->clear();
  if (!path || !path[0]) {
    spdlog::error("vorn / mesh / import / no source path\n");
    if (why) *why = "no source path";
    return false;
  }
  const fs::path source(path);
  std::string folder = source.parent_path().string();
  if (folder.empty()) folder = ".";
  std::string unsound;
  if (!source_sound(source, options.max_bytes, &unsound)) {
    spdlog::error("vorn / mesh / import / `{}`: refused: {}\n", path, unsound);
    if (why) *why = unsound;
    return false;
  }
  auto* io = new ConfinedIO(folder, path, options.max_bytes);
  Assimp::Importer importer;
  importer.SetIOHandler(io);  // owned by the importer from here
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  // Units are converted below from the file's metadata; the parser's own conversion is off.
  importer.SetPropertyBool(AI_CONFIG_FBX_CONVERT_TO_M, false);
  const unsigned flags = aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure;
  const aiScene* scene = importer.ReadFile(source.filename().string(), flags);
  if (io->refused()) {
    spdlog::error("vorn / mesh / import / `{}`: failed to read scene: a file was refused\n", path);
    if (why) *why = "a file was refused";
    return false;
  }
  if (!scene || !scene->mRootNode) {
    spdlog::error("vorn / mesh / import / `{}`: failed to read scene: {}\n", path, importer.GetErrorString());
    if (why) *why = importer.GetErrorString();
    return false;
  }
  out.path = path;
  const std::string ext = source.extension().string();
  out.obj = ext == ".obj" || ext == ".OBJ";
  out.unit_meters = unit_scale(scene) / 100.0;
  out.has_axes = scene->mMetaData && meta_int(scene, "UpAxis", -1) >= 0;
  out.up_axis = meta_int(scene, "UpAxis", 1);
  out.up_sign = meta_int(scene, "UpAxisSign", 1);
  out.coord_axis = meta_int(scene, "CoordAxis", 0);
  out.coord_sign = meta_int(scene, "CoordAxisSign", 1);
  copy_props(scene->mMetaData, out.props);
  add_node(scene->mRootNode, -1, glm::scale(axis_basis(scene), glm::vec3((float)(unit_scale(scene) / 100.0))), out);
  out.meshes.resize(scene->mNumMeshes);
  for (u32 i = 0; i < scene->mNumMeshes; ++i)
    if (!copy_mesh(path, scene->mMeshes[i], out.meshes[i])) out.meshes[i] = SceneMesh{};
  for (u32 i = 0; i < out.nodes.size(); ++i)
    for (u32 mesh : out.nodes[i].meshes)
      if (mesh < out.meshes.size()) out.meshes[mesh].instances.push_back(i);
  for (const SceneMesh& m : out.meshes)
    for (const SceneBone& b : m.bones) {
      const i32 node = scene_find_node(out, b.name.c_str());
      if (node >= 0) out.nodes[(u32)node].bone = true;
    }
  out.materials.resize(scene->mNumMaterials);
  for (u32 i = 0; i < scene->mNumMaterials; ++i) {
    aiString name;
    if (!options.materials) {
      if (scene->mMaterials[i]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS) out.materials[i].name = name.C_Str();
      continue;
    }
    copy_material(scene, scene->mMaterials[i], out.obj, out.materials[i]);
  }
  if (options.materials)
    for (u32 i = 0; i < scene->mNumTextures; ++i) {
      const aiTexture* t = scene->mTextures[i];
      SceneEmbedded e;
      e.name = t->mFilename.C_Str();
      // Only compressed images (a whole file's bytes) are kept.
      if (t->mHeight == 0 && t->pcData) e.bytes.assign((const char*)t->pcData, t->mWidth);
      out.embedded.push_back(std::move(e));
    }
  if (options.animations)
    for (u32 i = 0; i < scene->mNumAnimations; ++i) {
      SceneTake take;
      if (!scene->mAnimations[i] || !copy_take(path, scene->mAnimations[i], out, take)) continue;
      out.takes.push_back(std::move(take));
    }
  return true;
}

i32 scene_find_node(const SceneFile& scene, const char* name) {
  if (!scene.first_node.empty()) {
    const auto found = scene.first_node.find(name);
    return found == scene.first_node.end() ? -1 : found->second;
  }
  for (u64 i = 0; i < scene.nodes.size(); ++i)
    if (scene.nodes[i].name == name) return (i32)i;
  return -1;
}

}  // namespace vorn::mesh
