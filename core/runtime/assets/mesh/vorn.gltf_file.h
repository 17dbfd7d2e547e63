#pragma once

// Our glTF 2.0 reader: parses a ".gltf" text or ".glb" container into plain records (buffers,
// views, accessors, meshes, nodes with world matrices, materials with their texture views,
// textures, images, skins, animations), loads buffer bytes (GLB chunk, base64 "data:" URIs,
// files beside the source) and reads accessor elements as floats, converting every component
// type. Every index is checked against its array and every accessor against its view and
// buffer when parsed, so reads through the records stay inside the loaded bytes.

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "core/runtime/core/vn/types.h"

namespace vorn::gltf {

enum Result : i32 {
  kSuccess = 0,
  kDataTooShort = 1,
  kUnknownFormat = 2,
  kInvalidJson = 3,
  kInvalidGltf = 4,
  kInvalidOptions = 5,
  kFileNotFound = 6,
  kIoError = 7,
  kOutOfMemory = 8,
  kLegacyGltf = 9,
};
// "success", "data too short", …; "unknown gltf error" outside the table.
const char* result_text(i32 result);
// The result's text and the reader's detail after it, when there is one: "data too short
// (GLB JSON chunk beyond the file)".
std::string reason_text(i32 result, const std::string& detail);

constexpr u64 kMaxFileBytes = 1ull << 30;
constexpr u64 kMaxBufferBytes = 1ull << 30;
constexpr u32 kMaxJsonDepth = 64;

enum ComponentType : u32 {
  kByte = 5120,
  kUnsignedByte = 5121,
  kShort = 5122,
  kUnsignedShort = 5123,
  kUnsignedInt = 5125,
  kFloat = 5126,
};
enum : u32 { kModePoints = 0, kModeTriangles = 4 };

struct Buffer {
  u64 length = 0;
  std::string uri;
  bool has_uri = false;
  std::string data;  // the loaded bytes (at least `length`)
  bool loaded = false;
};
struct BufferView {
  i32 buffer = -1;
  u64 offset = 0, length = 0, stride = 0;
};
struct Accessor {
  i32 view = -1;  // -1: no buffer view (zeros or sparse only)
  u64 offset = 0;
  u32 component_type = 0;
  bool normalized = false;
  u64 count = 0;
  u32 components = 0;  // 1 to 16
  u64 stride = 0;      // the view's stride, else the element size
  bool sparse = false;
};
struct Attribute {
  std::string name;
  i32 accessor = -1;
};
struct Primitive {
  u32 mode = kModeTriangles;
  i32 indices = -1;
  i32 material = -1;
  std::vector<Attribute> attributes;
  u32 targets = 0;  // morph targets
};
struct Mesh {
  std::string name;
  bool has_name = false;
  std::vector<Primitive> primitives;
};
struct Node {
  std::string name;
  bool has_name = false;
  i32 parent = -1;
  i32 mesh = -1, skin = -1;
  std::vector<i32> children;
  bool has_matrix = false, has_translation = false, has_rotation = false, has_scale = false;
  float translation[3] = {0, 0, 0}, rotation[4] = {0, 0, 0, 1}, scale[3] = {1, 1, 1};
  glm::mat4 local{1.0f};
  glm::mat4 world{1.0f};  // local times the ancestors' locals
  std::string extras, extensions;  // JSON text, empty when absent
};
struct TextureView {
  i32 texture = -1;  // -1: none
  i32 texcoord = 0;
  float scale = 1.0f;  // normal scale or occlusion strength
  bool has_transform = false;
  i32 transform_texcoord = -1;  // set by KHR_texture_transform's texCoord, -1 when absent
};
struct Material {
  std::string name;
  bool has_name = false;
  bool has_pbr = false;
  float base_color_factor[4] = {1, 1, 1, 1};
  float metallic_factor = 1.0f, roughness_factor = 1.0f;
  float emissive_factor[3] = {0, 0, 0};
  TextureView base_color, metallic_roughness, normal, occlusion, emissive;
  std::string alpha_mode = "OPAQUE";
  float alpha_cutoff = 0.5f;
  bool double_sided = false;
  bool unlit = false;  // KHR_materials_unlit
  std::string extras, extensions;
};
struct Texture {
  i32 image = -1, sampler = -1;
};
struct Image {
  std::string name, uri, mime_type;
  bool has_uri = false;
  i32 view = -1;
};
struct Skin {
  std::string name;
  i32 inverse_bind_matrices = -1;
  i32 skeleton = -1;
  std::vector<i32> joints;
};
struct AnimationSampler {
  i32 input = -1, output = -1;
  std::string interpolation = "LINEAR";
};
struct AnimationChannel {
  i32 sampler = -1, node = -1;
  std::string path;  // "translation", "rotation", "scale", "weights"
};
struct Animation {
  std::string name;
  bool has_name = false;
  std::vector<AnimationSampler> samplers;
  std::vector<AnimationChannel> channels;
};

struct File {
  std::string path;
  bool glb = false;
  std::vector<Buffer> buffers;
  std::vector<BufferView> views;
  std::vector<Accessor> accessors;
  std::vector<Mesh> meshes;
  std::vector<Node> nodes;
  std::vector<Material> materials;
  std::vector<Texture> textures;
  std::vector<Image> images;
  std::vector<Skin> skins;
  std::vector<Animation> animations;
  std::string extras, extensions;  // the asset's extras and the file's extensions, JSON text
  std::string glb_bin;  // the GLB binary chunk
  bool has_glb_bin = false;
};

// Parses a file (GLB when it starts with "glTF", else JSON text); `why` gets the detail of a
// failure. Buffers are not loaded.
Result parse_file(const char* path, File& out, std::string* why = nullptr);
Result parse_memory(const void* bytes, u64 size, const char* path, File& out, std::string* why = nullptr);
// Loads every buffer: the GLB chunk, a base64 "data:" URI, or a file in the source's folder
// (no absolute path, no "..", no other scheme). A buffer shorter than its byte length fails.
Result load_buffers(File& file, std::string* why = nullptr);

// Bytes of one component (0 for an unknown type).
u32 component_size(u32 component_type);
// Reads element `index` of an accessor as `n` floats (components past the accessor's are left
// as they are; normalised integers converted to 0..1 or -1..1). False without loaded bytes or
// past the count.
bool read_floats(const File& file, const Accessor& accessor, u64 index, float* out, u32 n);
// Reads element `index` of a scalar integer accessor (u8, u16 or u32).
bool read_index(const File& file, const Accessor& accessor, u64 index, u32& out);
// The bytes of a buffer view, nullptr when its buffer is not loaded.
const u8* view_bytes(const File& file, i32 view);

}  // namespace vorn::gltf
