// Build tool: writes the engine module's mesh fixtures, made with the FBX and glTF writers of
// the mesh import tests, into an assets folder:
//   vorn_mesh_fixtures <module>/assets
// gives mesh/axis.fbx and mesh_content/fixtures/<name>.fbx and .gltf for single_quad, two_mats,
// textured_quad, embedded_texture, skinned_simple, with_clips, with_morph and multi_skin. glTF
// files carry their buffer inline; the embedded image is a real 2 x 2 PNG of 86 bytes. Each file
// is written beside itself and renamed into place; any failure exits 1.

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

#include "core/runtime/assets/mesh/vorn.mesh.testing.h"

namespace {

using namespace vorn;
using namespace vorn::mesh::testing;

bool g_failed = false;

bool make_dirs(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

void put(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".part";
  FILE* f = fopen(tmp.c_str(), "wb");
  bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = f && fclose(f) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    remove(tmp.c_str());
    fprintf(stderr, "vorn_mesh_fixtures: cannot write %s\n", path.c_str());
    g_failed = true;
  }
}

// A 2 x 2 RGBA PNG, its pixel rows in one stored deflate block: 86 bytes.
std::string png_2x2() {
  auto be32 = [](std::string& s, u32 v) {
    for (int i = 3; i >= 0; --i) s += (char)(v >> (8 * i) & 0xff);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, (u32)data.size());
    const std::string body = type + data;
    out += body;
    be32(out, (u32)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
  };
  std::string ihdr;
  be32(ihdr, 2);
  be32(ihdr, 2);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  const std::string rows = std::string("\0\xff\x00\x00\xff\x00\xff\x00\xff", 9) + std::string("\0\x00\x00\xff\xff\xff\xff\xff\xff", 9);
  std::string z("\x78\x01", 2);
  z += '\x01';  // the last block, stored
  z += (char)(rows.size() & 0xff);
  z += (char)(rows.size() >> 8);
  z += (char)(~rows.size() & 0xff);
  z += (char)((~rows.size() >> 8) & 0xff);
  z += rows;
  be32(z, (u32)adler32(1, (const Bytef*)rows.data(), (uInt)rows.size()));
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

// --- FBX -----------------------------------------------------------------------------------

FbxModel quad(const std::string& name, const std::vector<std::string>& materials) {
  FbxModel m;
  m.name = name;
  m.kind = "Mesh";
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.polygons = {{0, 1, 2, 3}};
  m.materials = materials;
  return m;
}
FbxMaterial material(const std::string& name) {
  FbxMaterial m;
  m.name = name;
  // Metalness and roughness as the authoring tool's surface properties, and one of our own.
  m.numbers = {{"Maya|metalness", 0.25}, {"Maya|specular_roughness", 0.5}, {"gloss", 0.5}};
  return m;
}

FbxScene fbx_axis() {
  FbxScene s;
  const char* names[3] = {"x", "y", "z"};
  const char* paints[3] = {"red", "green", "blue"};
  for (int a = 0; a < 3; ++a) {
    FbxModel m = fbx_cube(names[a]);
    m.scale = glm::vec3(0.1f);
    m.scale[a] = 1.0f;
    m.translation[a] = 1.0f;
    m.materials = {paints[a]};
    s.models.push_back(m);
    s.materials.push_back(material(paints[a]));
  }
  return s;
}

FbxScene fbx_single_quad() {
  FbxScene s;
  s.models.push_back(quad("quad", {"paint"}));
  s.materials.push_back(material("paint"));
  return s;
}

FbxScene fbx_two_mats() {
  FbxScene s;
  FbxModel m = quad("pair", {"left", "right"});
  m.positions.push_back({2, 0, 0});
  m.positions.push_back({2, 1, 0});
  m.polygons = {{0, 1, 2, 3}, {1, 4, 5, 2}};
  m.polygon_materials = {0, 1};
  s.models.push_back(m);
  s.materials.push_back(material("left"));
  s.materials.push_back(material("right"));
  return s;
}

FbxScene fbx_textured_quad() {
  FbxScene s;
  FbxModel m = quad("quad", {"paint"});
  m.uv_sets = {{"base", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {"detail", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}}};
  m.colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  m.tangents.assign(4, glm::vec3(1, 0, 0));
  s.models.push_back(m);
  FbxMaterial paint = material("paint");
  paint.textures.push_back({"DiffuseColor", "albedo.png", "albedo.png", ""});
  s.materials.push_back(paint);
  return s;
}

FbxScene fbx_embedded_texture() {
  FbxScene s;
  s.models.push_back(quad("quad", {"paint"}));
  FbxMaterial paint = material("paint");
  paint.textures.push_back({"DiffuseColor", "albedo.png", "albedo.png", png_2x2()});
  s.materials.push_back(paint);
  return s;
}

// A quad skinned to a chain of bones "root" (at the origin) and "child" (1 up).
FbxScene fbx_skinned() {
  FbxScene s;
  s.models.push_back(fbx_bone("root", "", {0, 0, 0}));
  s.models.push_back(fbx_bone("child", "root", {0, 1, 0}));
  s.models.push_back(quad("body", {"paint"}));
  s.materials.push_back(material("paint"));
  FbxSkin skin;
  skin.mesh = "body";
  skin.clusters = {{"root", {0, 1}, {1, 1}}, {"child", {2, 3}, {1, 1}}};
  s.skins.push_back(skin);
  return s;
}

FbxScene fbx_with_clips() {
  FbxScene s = fbx_skinned();
  s.models.push_back(FbxModel{});
  s.models.back().name = "free";
  FbxTake bend;
  bend.name = "bend";
  bend.seconds = 1.0;
  bend.curves = {{"child", 'R', 2, {0, 1}, {0, 45}}};
  FbxTake drift;
  drift.name = "drift";
  drift.seconds = 0.5;
  drift.curves = {{"free", 'T', 0, {0, 0.5}, {0, 1}}};
  s.takes = {bend, drift};
  return s;
}

FbxScene fbx_with_morph() {
  FbxScene s = fbx_single_quad();
  s.models[0].shapes.push_back({"lift", {2, 3}, {{0, 0, 0.5f}, {0, 0, 0.5f}}});
  return s;
}

// Two quads, each skinned to its own lone bone.
FbxScene fbx_multi_skin() {
  FbxScene s;
  s.models.push_back(fbx_bone("bone_a", "", {0, 0, 0}));
  s.models.push_back(fbx_bone("bone_b", "", {3, 0, 0}));
  s.models.push_back(quad("body_a", {"paint"}));
  s.models.push_back(quad("body_b", {"paint"}));
  s.models.back().translation = {3, 0, 0};
  s.materials.push_back(material("paint"));
  s.skins.push_back({"body_a", {{"bone_a", {0, 1, 2, 3}, {1, 1, 1, 1}}}});
  s.skins.push_back({"body_b", {{"bone_b", {0, 1, 2, 3}, {1, 1, 1, 1}}}});
  return s;
}

// --- glTF ----------------------------------------------------------------------------------

std::string n(u32 v) { return std::to_string(v); }

// A quad's positions and indices; answers the position accessor, `indices` gets the other.
u32 quad_accessors(GltfFixture& g, u32& indices) {
  const u32 pos = g.add(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 5126, "VEC3",
                        "\"min\": [0, 0, 0], \"max\": [1, 1, 0]");
  indices = g.add(std::vector<u16>{0, 1, 2, 0, 2, 3}, 5123, "SCALAR");
  return pos;
}
const char* kPaint = "\"materials\": [{\"name\": \"paint\", \"pbrMetallicRoughness\": {\"metallicFactor\": 0.5}}]";

GltfFixture gltf_two_mats() {
  GltfFixture g;
  u32 idx = 0;
  const u32 pos = quad_accessors(g, idx);
  const u32 first = g.add(std::vector<u16>{0, 1, 2}, 5123, "SCALAR"), second = g.add(std::vector<u16>{0, 2, 3}, 5123, "SCALAR");
  g.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + n(pos) + "}, \"indices\": " + n(first) +
              ", \"material\": 0}, {\"attributes\": {\"POSITION\": " + n(pos) + "}, \"indices\": " + n(second) +
              ", \"material\": 1}]}], \"materials\": [{\"name\": \"left\", \"pbrMetallicRoughness\": {}}, "
              "{\"name\": \"right\", \"pbrMetallicRoughness\": {}}], \"nodes\": [{\"name\": \"pair\", \"mesh\": 0}]";
  return g;
}

GltfFixture gltf_textured_quad() {
  GltfFixture g;
  u32 idx = 0;
  const u32 pos = quad_accessors(g, idx);
  const u32 uv0 = g.add(std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}, 5126, "VEC2");
  const u32 uv1 = g.add(std::vector<float>{0, 0, 2, 0, 2, 2, 0, 2}, 5126, "VEC2");
  const u32 color = g.add(std::vector<float>{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1}, 5126, "VEC4");
  const u32 tangent = g.add(std::vector<float>{1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1}, 5126, "VEC4");
  const std::string png = png_2x2();
  const u32 albedo = g.add_view(std::vector<char>(png.begin(), png.end()));
  const u32 occlusion = g.add_view(std::vector<char>(png.begin(), png.end()));
  g.members = "\"images\": [{\"bufferView\": " + n(albedo) + ", \"mimeType\": \"image/png\"}, {\"bufferView\": " + n(occlusion) +
              ", \"mimeType\": \"image/png\"}], \"textures\": [{\"source\": 0}, {\"source\": 1}], "
              "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + n(pos) + ", \"TEXCOORD_0\": " + n(uv0) +
              ", \"TEXCOORD_1\": " + n(uv1) + ", \"COLOR_0\": " + n(color) + ", \"TANGENT\": " + n(tangent) +
              "}, \"indices\": " + n(idx) + ", \"material\": 0}]}], "
              "\"materials\": [{\"name\": \"paint\", \"doubleSided\": true, \"pbrMetallicRoughness\": "
              "{\"baseColorTexture\": {\"index\": 0, \"texCoord\": 0}}, \"occlusionTexture\": {\"index\": 1, \"texCoord\": 1}}], "
              "\"nodes\": [{\"name\": \"quad\", \"mesh\": 0}]";
  return g;
}

// A quad on node 0 skinned to joints `joints` (node indices), with `nodes` after it and the
// members `more` (animations and the like) at the end.
GltfFixture gltf_skinned(const std::string& nodes, const std::string& skins, const std::string& more = "") {
  GltfFixture g;
  u32 idx = 0;
  const u32 pos = quad_accessors(g, idx);
  const u32 joints = g.add(std::vector<u8>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 5121, "VEC4");
  const u32 weights = g.add(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 5126, "VEC4");
  g.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + n(pos) + ", \"JOINTS_0\": " + n(joints) +
              ", \"WEIGHTS_0\": " + n(weights) + "}, \"indices\": " + n(idx) + ", \"material\": 0}]}], " + kPaint +
              ", \"nodes\": [" + nodes + "], \"skins\": [" + skins + "]" + more;
  return g;
}

GltfFixture gltf_skinned_simple() {
  return gltf_skinned("{\"name\": \"Body\", \"mesh\": 0, \"skin\": 0}, {\"name\": \"Root\", \"children\": [2]}, "
                      "{\"name\": \"Child\", \"translation\": [0, 1, 0]}",
                      "{\"joints\": [1, 2]}");
}

GltfFixture gltf_with_clips() {
  GltfFixture g = gltf_skinned("{\"name\": \"Body\", \"mesh\": 0, \"skin\": 0}, {\"name\": \"Root\", \"children\": [2]}, "
                               "{\"name\": \"Child\", \"translation\": [0, 1, 0]}, {\"name\": \"FreeNode\"}",
                               "{\"joints\": [1, 2]}");
  const u32 wave_t = g.add(std::vector<float>{0, 1}, 5126, "SCALAR", "\"min\": [0], \"max\": [1]");
  const u32 wave_v = g.add(std::vector<float>{0, 1, 0, 0, 2, 0}, 5126, "VEC3");
  const u32 drift_t = g.add(std::vector<float>{0, 0.5f}, 5126, "SCALAR", "\"min\": [0], \"max\": [0.5]");
  const u32 drift_v = g.add(std::vector<float>{0, 0, 0, 1, 0, 0}, 5126, "VEC3");
  g.members += ", \"animations\": [{\"name\": \"wave\", \"samplers\": [{\"input\": " + n(wave_t) + ", \"output\": " + n(wave_v) +
               "}], \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 2, \"path\": \"translation\"}}]}, "
               "{\"name\": \"drift\", \"samplers\": [{\"input\": " + n(drift_t) + ", \"output\": " + n(drift_v) +
               "}], \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 3, \"path\": \"translation\"}}]}]";
  return g;
}

GltfFixture gltf_with_morph() {
  GltfFixture g;
  u32 idx = 0;
  const u32 pos = quad_accessors(g, idx);
  const u32 lift = g.add(std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0.5f}, 5126, "VEC3",
                         "\"min\": [0, 0, 0], \"max\": [0, 0, 0.5]");
  g.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + n(pos) + "}, \"indices\": " + n(idx) +
              ", \"material\": 0, \"targets\": [{\"POSITION\": " + n(lift) + "}]}], \"weights\": [0]}], " + kPaint +
              ", \"nodes\": [{\"name\": \"quad\", \"mesh\": 0}]";
  return g;
}

GltfFixture gltf_multi_skin() {
  return gltf_skinned("{\"name\": \"BodyA\", \"mesh\": 0, \"skin\": 0}, {\"name\": \"BodyB\", \"mesh\": 0, \"skin\": 1}, "
                      "{\"name\": \"BoneA\"}, {\"name\": \"BoneB\", \"translation\": [3, 0, 0]}",
                      "{\"joints\": [2]}, {\"joints\": [3]}");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vorn_mesh_fixtures <engine module assets folder>\n");
    return 2;
  }
  const std::string assets = argv[1];
  const std::string fixtures = assets + "/mesh_content/fixtures";
  if (!make_dirs(assets + "/mesh") || !make_dirs(fixtures)) {
    fprintf(stderr, "vorn_mesh_fixtures: cannot make the folders under %s\n", assets.c_str());
    return 1;
  }
  if (png_2x2().size() != 86) {
    fprintf(stderr, "vorn_mesh_fixtures: the embedded PNG is not 86 bytes\n");
    return 1;
  }
  put(assets + "/mesh/axis.fbx", fbx_text(fbx_axis()));
  const struct {
    const char* name;
    FbxScene fbx;
    GltfFixture gltf;
  } files[] = {
      {"single_quad", fbx_single_quad(), gltf_quad()},
      {"two_mats", fbx_two_mats(), gltf_two_mats()},
      {"textured_quad", fbx_textured_quad(), gltf_textured_quad()},
      {"embedded_texture", fbx_embedded_texture(), gltf_quad(png_2x2())},
      {"skinned_simple", fbx_skinned(), gltf_skinned_simple()},
      {"with_clips", fbx_with_clips(), gltf_with_clips()},
      {"with_morph", fbx_with_morph(), gltf_with_morph()},
      {"multi_skin", fbx_multi_skin(), gltf_multi_skin()},
  };
  for (const auto& f : files) {
    put(fixtures + "/" + f.name + ".fbx", fbx_text(f.fbx));
    put(fixtures + "/" + f.name + ".gltf", f.gltf.json_base64());
  }
  return g_failed ? 1 : 0;
}
