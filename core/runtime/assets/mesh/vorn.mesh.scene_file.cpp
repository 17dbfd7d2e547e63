// The scene-file reader on assimp: an IO system confined to the source's folder (no absolute
// paths, no ".." leaving it, no link leading out of it, a size cap), the load profile (Y up,
// metres, triangles, generated normals, no pivot helper nodes) and the copy of the scene into
// plain records with every face and weight checked against its mesh.

#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include <glm/gtc/type_ptr.hpp>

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

void add_node(const aiNode* node, i32 parent, const glm::mat4& parent_world, SceneFile& out) {
  const u32 index = (u32)out.nodes.size();
  out.nodes.emplace_back();
  {
    SceneNode& n = out.nodes.back();
    n.name = node->mName.C_Str();
    n.parent = parent;
    n.local = to_glm(node->mTransformation);
    n.world = parent_world * n.local;
    n.meshes.assign(node->mMeshes, node->mMeshes + node->mNumMeshes);
  }
  if (parent >= 0) out.nodes[(u32)parent].children.push_back(index);
  const glm::mat4 world = out.nodes[index].world;
  for (u32 i = 0; i < node->mNumChildren; ++i) add_node(node->mChildren[i], (i32)index, world, out);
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

}  // namespace

bool scene_file_read(const char* path, SceneFile& out, const SceneReadOptions& options) {
  out = SceneFile{};
  if (!path || !path[0]) {
    spdlog::error("vorn / mesh / import / no source path\n");
    return false;
  }
  const fs::path source(path);
  std::string folder = source.parent_path().string();
  if (folder.empty()) folder = ".";
  auto* io = new ConfinedIO(folder, path, options.max_bytes);
  Assimp::Importer importer;
  importer.SetIOHandler(io);  // owned by the importer from here
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  importer.SetPropertyBool(AI_CONFIG_FBX_CONVERT_TO_M, true);
  const unsigned flags = aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure;
  const aiScene* scene = importer.ReadFile(source.filename().string(), flags);
  if (io->refused()) {
    spdlog::error("vorn / mesh / import / `{}`: failed to read scene: a file was refused\n", path);
    return false;
  }
  if (!scene || !scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
    spdlog::error("vorn / mesh / import / `{}`: failed to read scene: {}\n", path, importer.GetErrorString());
    return false;
  }
  add_node(scene->mRootNode, -1, axis_basis(scene), out);
  out.meshes.resize(scene->mNumMeshes);
  for (u32 i = 0; i < scene->mNumMeshes; ++i)
    if (!copy_mesh(path, scene->mMeshes[i], out.meshes[i])) out.meshes[i] = SceneMesh{};
  out.materials.resize(scene->mNumMaterials);
  for (u32 i = 0; i < scene->mNumMaterials; ++i) {
    aiString name;
    if (scene->mMaterials[i]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS) out.materials[i].name = name.C_Str();
  }
  return true;
}

i32 scene_find_node(const SceneFile& scene, const char* name) {
  for (u64 i = 0; i < scene.nodes.size(); ++i)
    if (scene.nodes[i].name == name) return (i32)i;
  return -1;
}

}  // namespace vorn::mesh
