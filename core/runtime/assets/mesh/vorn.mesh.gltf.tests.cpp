// The glTF importer on generated fixtures: GLB, base64 and external buffers, shared meshes and
// skipped strips, index widening and generated indices, converted attribute types, the
// texture-coordinate fallback, zero-length normals, skeletons and clip cuts, refused files (each
// with its error line, false and an unchanged level), GLB container lengths, index counts cut to
// whole triangles, material sets with their buffer-held images, and the node animation bake.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"
#include "core/runtime/assets/mesh/vorn.mesh.testing.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("mesh.import");

namespace {

using namespace vorn;
using namespace vorn::mesh;
using vorn::test::LogCapture;
using vorn::test::TempDir;
namespace mt = vorn::mesh::testing;
namespace fs = std::filesystem;

// A unit quad in the XY plane: four corners, two triangles.
const std::vector<float> kQuad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<u16> kQuadIndices = {0, 1, 2, 0, 2, 3};

// Parses, loads and imports with default settings (scale and uv_index as given).
bool import_file(const std::string& path, render::MeshLevel& level, double scale = 1.0, i32 uv_index = -1) {
  gltf::File file;
  if (gltf::parse_file(path.c_str(), file) != gltf::kSuccess || gltf::load_buffers(file) != gltf::kSuccess) return false;
  MeshLevelSettings s(vn::default_allocator());
  s.scale = scale;
  s.uv_index = uv_index;
  vn::Hash<ID32> none(vn::default_allocator());
  return mesh_parse_gltf_data(file, level, s, none);
}

// The entry operation, as the compile bridge calls it.
bool import_level(const std::string& path, render::MeshLevel& level) {
  assets::DBItem item;
  item.path = const_cast<char*>(path.c_str());
  vn::Hash<ID32> none(vn::default_allocator());
  const bool ok = mesh_import_gltf_level(item, level, assets::AssetView(), none);
  item.path = nullptr;
  return ok;
}

// Value c of vertex v of a stream of the element, NaN when absent.
float at(const render::MeshElement& e, const char* name, u64 v, u32 c) {
  for (const render::MeshAttribute& a : e.attributes) {
    if (a.name != mesh_id(name)) continue;
    const u32 per = a.value_type == render::kMeshFloat3 ? 3 : 4;
    if ((v * per + c + 1) * 4 > a.size) break;
    float f;
    memcpy(&f, a.data + (v * per + c) * 4, 4);
    return f;
  }
  return NAN;
}

u64 vertex_count(const render::MeshElement& e) {
  for (const render::MeshAttribute& a : e.attributes)
    if (a.name == mesh_id("pos")) return a.size / 16;
  return 0;
}

// The element's triangles as position triples, for comparing imports whatever their vertex order.
std::vector<float> triangle_positions(const render::MeshElement& e) {
  std::vector<float> out;
  for (u32 i : e.indices)
    for (u32 c = 0; c < 3; ++c) out.push_back(at(e, "pos", i, c));
  return out;
}

std::string quad_members(u32 pos, u32 idx, const std::string& extra_attributes = "", const std::string& nodes = "") {
  return "\"meshes\": [{\"name\": \"quad\", \"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
         extra_attributes + "}, \"indices\": " + std::to_string(idx) + "}]}], \"nodes\": [" +
         (nodes.empty() ? "{\"name\": \"n\", \"mesh\": 0}" : nodes) + "]";
}

// The quad as accessors 0 (positions) and 1 (u16 indices) with one mesh and the given nodes.
mt::GltfFixture quad_fixture(const std::string& nodes = "") {
  mt::GltfFixture f;
  const u32 pos = f.add(kQuad, gltf::kFloat, "VEC3");
  const u32 idx = f.add(kQuadIndices, gltf::kUnsignedShort, "SCALAR");
  f.members = quad_members(pos, idx, "", nodes);
  return f;
}

void gltf_containers() {
  TempDir temp;
  const mt::GltfFixture f = quad_fixture("{\"name\": \"n\", \"mesh\": 0, \"translation\": [5, 0, 0]}");
  const std::string paths[] = {f.write_external(temp.path, "ext"), f.write_base64(temp.path, "b64"),
                               f.write_glb(temp.path, "bin")};
  std::vector<float> first;
  for (const std::string& path : paths) {
    render::MeshLevel level(vn::default_allocator());
    VORN_CHECK(kSuite, "each container imports", import_level(path, level));
    VORN_CHECK(kSuite, "one element per container", level.elements.count == 1);
    if (level.elements.count != 1) continue;
    const render::MeshElement& e = *level.elements[0];
    VORN_CHECK(kSuite, "six indices over four vertices", e.count == 6 && vertex_count(e) == 4);
    VORN_CHECK(kSuite, "the node's translation moves the positions", e.center.x == 5.5f);
    VORN_CHECK(kSuite, "node name and no material", e.source == mesh_id("n") && e.slot == 0);
    const std::vector<float> tris = triangle_positions(e);
    if (first.empty()) first = tris;
    VORN_CHECK(kSuite, "GLB, base64 and external buffers give the same triangles", tris == first);
  }
}

void gltf_nodes_and_primitives() {
  TempDir temp;
  mt::GltfFixture f;
  const u32 pos = f.add(kQuad, gltf::kFloat, "VEC3");
  const u32 idx = f.add(kQuadIndices, gltf::kUnsignedShort, "SCALAR");
  const u32 idx8 = f.add(std::vector<u8>{0, 1, 2, 0, 2, 3}, gltf::kUnsignedByte, "SCALAR");
  const std::string p = "{\"attributes\": {\"POSITION\": " + std::to_string(pos) + "}, \"indices\": " + std::to_string(idx) + "}";
  const std::string p8 = "{\"attributes\": {\"POSITION\": " + std::to_string(pos) + "}, \"indices\": " + std::to_string(idx8) + "}";
  const std::string strip = "{\"attributes\": {\"POSITION\": " + std::to_string(pos) + "}, \"mode\": 5}";
  const std::string plain = "{\"attributes\": {\"POSITION\": " + std::to_string(pos) + "}}";
  f.members = "\"meshes\": [{\"name\": \"three\", \"primitives\": [" + p + ", " + p8 + ", " + strip + ", " + plain +
              "]}], \"nodes\": [{\"name\": \"a\", \"mesh\": 0, \"children\": [1]}, {\"name\": \"b\", \"mesh\": 0, "
              "\"translation\": [0, 0, 2]}]";
  render::MeshLevel level(vn::default_allocator());
  LogCapture log;
  VORN_CHECK(kSuite, "the shared mesh imports", import_file(f.write_glb(temp.path, "shared"), level, 2.0));
  VORN_CHECK(kSuite, "two nodes by three triangle primitives give six elements (the strip none)", level.elements.count == 6);
  if (level.elements.count != 6) return;
  VORN_CHECK(kSuite, "the first three belong to node a, the rest to b",
             level.elements[0]->source == mesh_id("a") && level.elements[2]->source == mesh_id("a") &&
                 level.elements[3]->source == mesh_id("b"));
  VORN_CHECK(kSuite, "node b's world transform and the scale apply", level.elements[3]->center.z == 4.0f &&
                                                                         level.elements[0]->center.z == 0.0f);
  VORN_CHECK(kSuite, "scale 2 doubles the bounds", level.elements[0]->extent.x == 1.0f);
  VORN_CHECK(kSuite, "u8 indices are widened to the same triangles",
             triangle_positions(*level.elements[1]) == triangle_positions(*level.elements[0]));
  VORN_CHECK(kSuite, "a primitive without indices gets 0, 1, 2 (four corners: one triangle)", level.elements[2]->count == 3);
  VORN_CHECK(kSuite, "a material-less part logs <unknown>", log.has("found element with material `<unknown>`"));
  VORN_CHECK(kSuite, "the normal defaults to up", at(*level.elements[0], "normal", 0, 1) == 1.0f);
}

// An unnamed node's element takes its mesh's name (the quad's mesh is named "quad").
void gltf_element_names() {
  TempDir temp;
  render::MeshLevel level(vn::default_allocator());
  const bool ok = import_file(quad_fixture("{\"mesh\": 0}").write_glb(temp.path, "names"), level);
  VORN_CHECK(kSuite, "an unnamed node's element is named `quad`",
             ok && level.elements.count == 1 && level.elements[0]->source == mesh_id("quad"));
}

void gltf_attribute_types() {
  TempDir temp;
  mt::GltfFixture f;
  // Quantised positions: u16, not normalised (ten values: three vertices and a pad).
  const u32 pos = f.add(std::vector<u16>{0, 0, 0, 300, 0, 0, 0, 7, 0, 0}, gltf::kUnsignedShort, "VEC3");
  const u32 joints = f.add(std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, gltf::kUnsignedByte, "VEC4");
  const u32 weights = f.add(std::vector<u16>{65535, 0, 0, 0, 32768, 32767, 0, 0, 0, 0, 65535, 0}, gltf::kUnsignedShort,
                            "VEC4", "\"normalized\": true");
  const u32 colors = f.add(std::vector<u8>{255, 0, 51, 255, 0, 0, 0, 0, 255}, gltf::kUnsignedByte, "VEC3",
                           "\"normalized\": true");
  const u32 normals = f.add(std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0}, gltf::kFloat, "VEC3");
  const u32 uv = f.add(std::vector<i16>{32767, -32768, 0, 0, 0, 0}, gltf::kShort, "VEC2", "\"normalized\": true");
  f.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
              ", \"JOINTS_0\": " + std::to_string(joints) + ", \"WEIGHTS_0\": " + std::to_string(weights) +
              ", \"COLOR_0\": " + std::to_string(colors) + ", \"NORMAL\": " + std::to_string(normals) +
              ", \"TEXCOORD_0\": " + std::to_string(uv) + "}}]}], \"nodes\": [{\"mesh\": 0}]";
  render::MeshLevel level(vn::default_allocator());
  LogCapture log;
  VORN_CHECK(kSuite, "converted attributes import", import_file(f.write_external(temp.path, "types"), level, 1.0, 9));
  VORN_CHECK(kSuite, "uv_index 9 logs and falls back", log.has("asked for uv_index `9` but has no TEXCOORD_9"));
  VORN_CHECK(kSuite, "one element", level.elements.count == 1);
  if (level.elements.count != 1) return;
  const render::MeshElement& e = *level.elements[0];
  VORN_CHECK(kSuite, "unnamed node and mesh give the empty name", e.source == mesh_id(""));
  // Find the vertex that came from source vertex 1 (x = 300) whatever the optimiser's order.
  u64 v1 = 0, v2 = 0;
  for (u64 v = 0; v < vertex_count(e); ++v) {
    if (at(e, "pos", v, 0) == 300.0f) v1 = v;
    if (at(e, "pos", v, 1) == 7.0f) v2 = v;
  }
  VORN_CHECK(kSuite, "16-bit quantised positions import at their values", at(e, "pos", v1, 0) == 300.0f && at(e, "pos", v2, 1) == 7.0f);
  VORN_CHECK(kSuite, "u8 joints read as their values",
             at(e, "bones", v1, 0) == 5.0f && at(e, "bones", v1, 3) == 8.0f && at(e, "bones", v2, 2) == 11.0f);
  VORN_CHECK(kSuite, "normalised u16 weights read as 0..1",
             std::fabs(at(e, "weights", v1, 0) - 32768.0f / 65535.0f) < 1e-6f && at(e, "weights", v2, 2) == 1.0f);
  VORN_CHECK(kSuite, "RGB u8 colours normalised with alpha 1",
             at(e, "color", v1, 0) == 1.0f && at(e, "color", v1, 2) == 0.0f && at(e, "color", v1, 3) == 1.0f &&
                 std::fabs(at(e, "color", v2, 2) - 1.0f) < 1e-6f && at(e, "color", v2, 3) == 1.0f);
  u64 v0 = 0;
  for (u64 v = 0; v < vertex_count(e); ++v)
    if (at(e, "pos", v, 0) == 0.0f && at(e, "pos", v, 1) == 0.0f) v0 = v;
  VORN_CHECK(kSuite, "normalised shorts give 1 and -1 (no flip)", at(e, "uv", v0, 0) == 1.0f && at(e, "uv", v0, 1) == -1.0f);
  VORN_CHECK(kSuite, "a zero-length normal becomes (0, 1, 0)",
             at(e, "normal", v0, 0) == 0.0f && at(e, "normal", v0, 1) == 1.0f && at(e, "normal", v0, 2) == 0.0f);
}

// Normals under a node scaled (1, 2, 4): the inverse transpose scales them by (1, 1/2, 1/4) before
// they are made unit length, so every component and both steps change the result.
void gltf_normals_through_the_node() {
  TempDir temp;
  mt::GltfFixture f;
  const u32 pos = f.add(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 1}, gltf::kFloat, "VEC3");
  const u32 normals = f.add(std::vector<float>{0, 1, 0, 3, 0, 4, 0, 0, 2}, gltf::kFloat, "VEC3");
  f.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) + ", \"NORMAL\": " +
              std::to_string(normals) + "}}]}], \"nodes\": [{\"mesh\": 0, \"scale\": [1, 2, 4]}]";
  render::MeshLevel level(vn::default_allocator());
  const bool ok = import_file(f.write_external(temp.path, "normals"), level) && level.elements.count == 1 &&
                  vertex_count(*level.elements[0]) == 3;
  VORN_CHECK(kSuite, "the scaled triangle imports", ok);
  if (!ok) return;
  const render::MeshElement& e = *level.elements[0];
  const struct {
    float pos[3], normal[3];
  } want[] = {{{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0.9486833f, 0, 0.3162278f}}, {{0, 2, 4}, {0, 0, 1}}};
  for (const auto& w : want) {
    bool found = false;
    for (u64 v = 0; v < 3; ++v) {
      if (at(e, "pos", v, 0) != w.pos[0] || at(e, "pos", v, 1) != w.pos[1] || at(e, "pos", v, 2) != w.pos[2]) continue;
      found = std::fabs(at(e, "normal", v, 0) - w.normal[0]) < 1e-5f && std::fabs(at(e, "normal", v, 1) - w.normal[1]) < 1e-5f &&
              std::fabs(at(e, "normal", v, 2) - w.normal[2]) < 1e-5f;
    }
    VORN_CHECK(kSuite, "the vertex at (" + std::to_string(w.pos[0]) + ", " + std::to_string(w.pos[1]) + ", " +
                           std::to_string(w.pos[2]) + ") and its normal", found);
  }
}

// The converting reads, each component type alone with and without normalising, at the ends of
// its range and one value inside: the first element of each accessor is read into a row of
// sentinels, so a value converted wrongly or a byte written past the asked count shows; then
// each index width.
void gltf_accessor_reads() {
  mt::GltfFixture f, f2;
  const auto view_less = [&f](u64 count, const char* type) {
    f.accessors += ", {\"componentType\": 5126, \"count\": " + std::to_string(count) + ", \"type\": \"" + type + "\"}";
    return f.accessor_count++;
  };
  const struct {
    const char* what;
    u32 accessor;
    u32 n;                    // floats asked for
    std::vector<float> want;  // then sentinels up to ten
  } rows[] = {
      {"normalised i8 -128 and -127 give -1, 127 gives 1",
       f.add(std::vector<i8>{-128, -127, 127, 64}, gltf::kByte, "VEC4", "\"normalized\": true"), 4,
       {-1.0f, -1.0f, 1.0f, 64.0f / 127.0f}},
      {"i8 as it is", f.add(std::vector<i8>{-128, 5}, gltf::kByte, "VEC2"), 2, {-128.0f, 5.0f}},
      {"normalised u8", f.add(std::vector<u8>{255, 51, 0, 0}, gltf::kUnsignedByte, "VEC3", "\"normalized\": true"), 3,
       {1.0f, 0.2f, 0.0f}},
      {"normalised i16 -32768 and -32767 give -1",
       f.add(std::vector<i16>{-32768, -32767, 32767, 16384}, gltf::kShort, "VEC4", "\"normalized\": true"), 4,
       {-1.0f, -1.0f, 1.0f, 16384.0f / 32767.0f}},
      {"i16 as it is", f.add(std::vector<i16>{-300, 7}, gltf::kShort, "VEC2"), 2, {-300.0f, 7.0f}},
      {"normalised u16", f.add(std::vector<u16>{65535, 13107}, gltf::kUnsignedShort, "VEC2", "\"normalized\": true"), 2,
       {1.0f, 0.2f}},
      {"normalised u32", f.add(std::vector<u32>{4294967295u, 858993459u}, gltf::kUnsignedInt, "VEC2", "\"normalized\": true"),
       2, {1.0f, 0.2f}},
      {"u32 as it is", f.add(std::vector<u32>{16777216u, 3u, 70000u}, gltf::kUnsignedInt, "VEC3"), 3,
       {16777216.0f, 3.0f, 70000.0f}},
      {"two floats of a VEC3, nothing past them", f.add(std::vector<float>{1.5f, -2.5f, 9.0f}, gltf::kFloat, "VEC3"), 2,
       {1.5f, -2.5f}},
      {"two bytes of a VEC3, nothing past them", f.add(std::vector<u8>{4, 5, 6, 0}, gltf::kUnsignedByte, "VEC3"), 2,
       {4.0f, 5.0f}},
      {"a view-less accessor within the buffers' bytes reads zeros", view_less(2, "VEC3"), 2, {0.0f, 0.0f}},
      {"a MAT3 of floats, all nine", f.add_accessor(f.add_view(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}), gltf::kFloat, 1, "MAT3"), 9,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  const std::string bytes = f.glb();
  gltf::File file;
  const bool parsed = gltf::parse_memory(bytes.data(), bytes.size(), "reads.glb", file) == gltf::kSuccess &&
                      gltf::load_buffers(file) == gltf::kSuccess;
  VORN_CHECK(kSuite, "the accessors parse and load", parsed);
  if (!parsed) return;
  constexpr float kSentinel = 12345.0f;
  for (const auto& r : rows) {
    float out[10];
    std::fill(out, out + 10, kSentinel);
    const bool read = gltf::read_floats(file, file.accessors[r.accessor], 0, out, r.n);
    bool same = read;
    for (u32 k = 0; k < 10; ++k)
      same = same && (k < r.want.size() ? std::fabs(out[k] - r.want[k]) <= 1e-6f * std::fmax(1.0f, std::fabs(r.want[k]))
                                        : out[k] == kSentinel);
    VORN_CHECK(kSuite, std::string("accessor read: ") + r.what, same);
  }
  // Indices of each width, wider than a byte where the width allows, read over a held value
  // with a guard word after it.
  const struct {
    const char* what;
    u32 accessor;
    u32 want[2];
  } indices[] = {
      {"u8 indices", f2.add(std::vector<u8>{7, 255}, gltf::kUnsignedByte, "SCALAR"), {7, 255}},
      {"u16 indices", f2.add(std::vector<u16>{258, 65535}, gltf::kUnsignedShort, "SCALAR"), {258, 65535}},
      {"u32 indices", f2.add(std::vector<u32>{0x01020304u, 5}, gltf::kUnsignedInt, "SCALAR"), {0x01020304u, 5}},
  };
  const std::string index_bytes = f2.glb();
  gltf::File index_file;
  const bool index_parsed = gltf::parse_memory(index_bytes.data(), index_bytes.size(), "indices.glb", index_file) ==
                                gltf::kSuccess &&
                            gltf::load_buffers(index_file) == gltf::kSuccess;
  VORN_CHECK(kSuite, "the index accessors parse and load", index_parsed);
  if (!index_parsed) return;
  for (const auto& r : indices) {
    bool same = true;
    for (u32 i = 0; i < 2; ++i) {
      u32 out[2] = {0xAAAAAAAAu, 0xBBBBBBBBu};
      same = same && gltf::read_index(index_file, index_file.accessors[r.accessor], i, out[0]) && out[0] == r.want[i] &&
             out[1] == 0xBBBBBBBBu;
    }
    VORN_CHECK(kSuite, std::string("index read: ") + r.what, same);
  }
}

// A texture view's uv set as the material record writes it, past the largest a set may be: 255
// kept, 256 held at 255, in the view and in its texture transform.
void gltf_texture_view_sets() {
  mt::GltfFixture f;
  f.members = "\"images\": [{\"uri\": \"a.png\"}], \"textures\": [{\"source\": 0}], \"materials\": [{\"pbrMetallicRoughness\": "
              "{\"baseColorTexture\": {\"index\": 0, \"texCoord\": 256, \"extensions\": {\"KHR_texture_transform\": "
              "{\"texCoord\": 256}}}}, \"normalTexture\": {\"index\": 0, \"texCoord\": 255, \"extensions\": "
              "{\"KHR_texture_transform\": {\"texCoord\": 255}}}}]";
  const std::string glb = f.glb();
  gltf::File file;
  const bool parsed = gltf::parse_memory(glb.data(), glb.size(), "sets.glb", file) == gltf::kSuccess && file.materials.size() == 1;
  VORN_CHECK(kSuite, "the material parses", parsed);
  if (!parsed) return;
  const gltf::Material& m = file.materials[0];
  VORN_CHECK(kSuite, "uv set 256 is held at 255, in the view and its transform",
             m.base_color.texcoord == 255 && m.base_color.transform_texcoord == 255);
  VORN_CHECK(kSuite, "uv set 255 is kept, in the view and its transform",
             m.normal.texcoord == 255 && m.normal.transform_texcoord == 255);
}

// A buffer view's stride: each end of the accepted 4 to 252 and the value past it; an accepted
// stride places the second element.
void gltf_view_strides() {
  const struct {
    u32 stride;
    bool read;
  } rows[] = {{3, false}, {4, true}, {252, true}, {253, false}};
  for (const auto& r : rows) {
    mt::GltfFixture f;
    std::vector<u8> bytes(r.stride + 1, 0);
    bytes[0] = 10;
    bytes[r.stride] = 20;
    const u32 view = f.add_view(bytes, r.stride);
    const u32 acc = f.add_accessor(view, gltf::kUnsignedByte, 2, "SCALAR");
    const std::string glb = f.glb();
    gltf::File file;
    std::string why;
    const gltf::Result res = gltf::parse_memory(glb.data(), glb.size(), "stride.glb", file, &why);
    const std::string what = "a view stride of " + std::to_string(r.stride) + " ";
    if (!r.read) {
      VORN_CHECK(kSuite, what + "is refused", res == gltf::kInvalidGltf && why == "buffer view stride out of range");
      continue;
    }
    float v[2] = {0, 0};
    VORN_CHECK(kSuite, what + "places the second element",
               res == gltf::kSuccess && gltf::load_buffers(file) == gltf::kSuccess &&
                   gltf::read_floats(file, file.accessors[acc], 0, &v[0], 1) &&
                   gltf::read_floats(file, file.accessors[acc], 1, &v[1], 1) && v[0] == 10.0f && v[1] == 20.0f);
  }
}

// Node transforms, each way a node states one, with inputs where every term moves the point:
// translation, a quarter turn about y and an unequal scale; a column-major matrix with a shear;
// a child listed before its parent, placed by the parent's world.
void gltf_node_transforms() {
  const float s = std::sqrt(0.5f);
  const std::string half = std::to_string(s);
  mt::GltfFixture f;
  f.members = "\"nodes\": [{\"translation\": [0, 0, 5]}, "
              "{\"translation\": [1, 2, 3], \"rotation\": [0, " + half + ", 0, " + half + "], \"scale\": [2, 3, 4], "
              "\"children\": [0]}, "
              "{\"matrix\": [2, 0, 0, 0, 1, 3, 0, 0, 0, 0, 4, 0, 7, 8, 9, 1]}]";
  const std::string bytes = f.glb();
  gltf::File file;
  const bool parsed = gltf::parse_memory(bytes.data(), bytes.size(), "nodes.glb", file) == gltf::kSuccess;
  VORN_CHECK(kSuite, "three nodes parse", parsed && file.nodes.size() == 3);
  if (!parsed || file.nodes.size() != 3) return;
  const struct {
    const char* what;
    u32 node;
    glm::vec3 point, want;
  } rows[] = {
      {"scaled, turned a quarter about y, then moved", 1, {1, 2, 3}, {13, 8, 1}},
      {"a matrix's columns in order, the shear in the second", 2, {1, 2, 3}, {11, 14, 21}},
      {"a child listed first moves with its parent", 0, {0, 0, 0}, {21, 2, 3}},
  };
  for (const auto& r : rows) {
    const glm::vec4 p = file.nodes[r.node].world * glm::vec4(r.point, 1.0f);
    VORN_CHECK(kSuite, std::string("node transform: ") + r.what,
               std::fabs(p.x - r.want.x) < 1e-4f && std::fabs(p.y - r.want.y) < 1e-4f && std::fabs(p.z - r.want.z) < 1e-4f);
  }
}

// Each uv set a primitive may name, alone beside TEXCOORD_0, and the one past them: uv_index k
// reads TEXCOORD_k's (0.75, 0.125); uv_index 8 has none, logs and falls back to TEXCOORD_0's.
void gltf_uv_sets() {
  for (int k = 0; k <= 8; ++k) {
    TempDir temp;
    mt::GltfFixture f;
    const u32 pos = f.add(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, gltf::kFloat, "VEC3");
    const u32 first = f.add(std::vector<float>{0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f}, gltf::kFloat, "VEC2");
    const u32 set = f.add(std::vector<float>{0.75f, 0.125f, 0.75f, 0.125f, 0.75f, 0.125f}, gltf::kFloat, "VEC2");
    const std::string name = "TEXCOORD_" + std::to_string(k);
    f.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                ", \"TEXCOORD_0\": " + std::to_string(k == 0 ? set : first) +
                (k == 0 ? std::string() : ", \"" + name + "\": " + std::to_string(set)) + "}}]}], \"nodes\": [{\"mesh\": 0}]";
    render::MeshLevel level(vn::default_allocator());
    LogCapture log;
    const bool imported = import_file(f.write_external(temp.path, "uv"), level, 1.0, k);
    const bool read = imported && level.elements.count == 1 && vertex_count(*level.elements[0]) == 3;
    const float u = read ? at(*level.elements[0], "uv", 0, 0) : -1, v = read ? at(*level.elements[0], "uv", 0, 1) : -1;
    const std::string what = "uv_index " + std::to_string(k) + " beside " + name + ": ";
    if (k <= 7)
      VORN_CHECK(kSuite, what + "its uvs, no line", read && u == 0.75f && v == 0.125f && !log.has("asked for uv_index"));
    else
      VORN_CHECK(kSuite, what + "TEXCOORD_0's uvs, with the line",
                 read && u == 0.25f && v == 0.5f && log.has("asked for uv_index `8` but has no TEXCOORD_8"));
  }
}

// The uv set a base colour texture names, each of the eight and the one past them, with every
// slot present (a ninth slot past the table, so a read past it would be picked): the named set,
// or the first present past the eight. A texture transform's set comes before the view's; a set
// the primitive lacks, and no material, give the first present, TEXCOORD_7 when alone.
void gltf_uv_set_of_the_base_colour() {
  gltf::File file;
  file.materials.resize(1);
  gltf::Material& m = file.materials[0];
  m.has_pbr = true;
  m.base_color.texture = 0;
  gltf::Primitive p;
  p.material = 0;
  const i32 all[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (i32 set = 0; set <= 8; ++set) {
    m.base_color.texcoord = set;
    const i32 want = set <= 7 ? set : 0;
    VORN_CHECK(kSuite, "base colour texture on TEXCOORD_" + std::to_string(set) + ": set " + std::to_string(want),
               mesh_gltf_pick_uv_set(file, p, all, -1, "t", "n") == want);
  }
  m.base_color.texcoord = 5;
  m.base_color.has_transform = true;
  m.base_color.transform_texcoord = 3;
  VORN_CHECK(kSuite, "a texture transform's set before the view's", mesh_gltf_pick_uv_set(file, p, all, -1, "t", "n") == 3);
  const i32 two[8] = {-1, 1, 2, -1, -1, -1, -1, -1};
  VORN_CHECK(kSuite, "a set the primitive lacks: the first present", mesh_gltf_pick_uv_set(file, p, two, -1, "t", "n") == 1);
  const i32 last[8] = {-1, -1, -1, -1, -1, -1, -1, 7};
  p.material = -1;
  VORN_CHECK(kSuite, "no material and TEXCOORD_7 alone: set 7", mesh_gltf_pick_uv_set(file, p, last, -1, "t", "n") == 7);
}

// Attribute names just outside the uv set class ('/' and ':' beside the digits, 8 past the last
// set, a two-digit set) are not read: the triangle imports as it does without them.
void gltf_uv_names_outside() {
  auto import_with = [](const std::string& extra, std::vector<std::vector<u8>>& streams) {
    TempDir temp;
    mt::GltfFixture f;
    const u32 pos = f.add(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, gltf::kFloat, "VEC3");
    const u32 first = f.add(std::vector<float>{0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f}, gltf::kFloat, "VEC2");
    const u32 other = f.add(std::vector<float>{0.75f, 0.125f, 0.75f, 0.125f, 0.75f, 0.125f}, gltf::kFloat, "VEC2");
    f.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                ", \"TEXCOORD_0\": " + std::to_string(first) +
                (extra.empty() ? std::string() : ", \"" + extra + "\": " + std::to_string(other)) +
                "}}]}], \"nodes\": [{\"mesh\": 0}]";
    render::MeshLevel level(vn::default_allocator());
    if (!import_file(f.write_external(temp.path, "uv"), level) || level.elements.count != 1) return false;
    for (const render::MeshAttribute& a : level.elements[0]->attributes) streams.emplace_back(a.data, a.data + a.size);
    return true;
  };
  std::vector<std::vector<u8>> plain;
  const bool base = import_with("", plain);
  for (const char* name : {"TEXCOORD_/", "TEXCOORD_:", "TEXCOORD_8", "TEXCOORD_00"}) {
    std::vector<std::vector<u8>> streams;
    VORN_CHECK(kSuite, std::string(name) + " is not read", base && import_with(name, streams) && streams == plain);
  }
}

// A quad whose positions and clip key times are an accessor without a buffer view of
// 2^32 - 1 elements: zeros that no buffer of the file holds.
std::string write_view_less_zeros(const std::string& dir) {
  mt::GltfFixture f = quad_fixture();
  f.accessors += ", {\"componentType\": 5126, \"count\": 4294967295, \"type\": \"VEC3\"}";
  const std::string huge = std::to_string(f.accessor_count++);
  f.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + huge +
              "}}]}], \"nodes\": [{\"mesh\": 0}], \"animations\": [{\"channels\": [{\"sampler\": 0, "
              "\"target\": {\"node\": 0, \"path\": \"translation\"}}], \"samplers\": [{\"input\": " + huge +
              ", \"output\": " + huge + "}]}]";
  return f.write_glb(dir, "zeros");
}

void gltf_refusals() {
  TempDir temp;
  struct Case {
    const char* what;
    const char* line;  // expected in the error log
    std::string (*write)(const std::string& dir);
  };
  static const Case cases[] = {
      {"an index past the vertex count", "past the vertex count",
       [](const std::string& dir) {
         mt::GltfFixture f;
         const u32 pos = f.add(kQuad, gltf::kFloat, "VEC3");
         const u32 good = f.add(kQuadIndices, gltf::kUnsignedShort, "SCALAR");
         const u32 bad = f.add(std::vector<u16>{0, 1, 4}, gltf::kUnsignedShort, "SCALAR");
         // A good primitive first: the failure must leave the level without it too.
         f.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                     "}, \"indices\": " + std::to_string(good) + "}, {\"attributes\": {\"POSITION\": " +
                     std::to_string(pos) + "}, \"indices\": " + std::to_string(bad) + "}]}], \"nodes\": [{\"mesh\": 0}]";
         return f.write_glb(dir, "index");
       }},
      {"an accessor overrunning its view", "failed to load gltf",
       [](const std::string& dir) {
         mt::GltfFixture f;
         const u32 view = f.add_view(kQuad);
         const u32 pos = f.add_accessor(view, gltf::kFloat, 4, "VEC3", "", 4);
         const u32 idx = f.add(kQuadIndices, gltf::kUnsignedShort, "SCALAR");
         f.members = quad_members(pos, idx);
         return f.write_glb(dir, "overrun");
       }},
      {"a missing buffer file", "failed to load gltf buffers",
       [](const std::string& dir) {
         const mt::GltfFixture f = quad_fixture();
         const std::string path = f.write_external(dir, "missing");
         std::remove((dir + "/missing.bin").c_str());
         return path;
       }},
      {"a URI with ..", "failed to load gltf buffers",
       [](const std::string& dir) {
         const mt::GltfFixture f = quad_fixture();
         io::make_directory((dir + "/sub").c_str());
         mt::write_text(dir + "/up.bin", f.bin);
         mt::write_text(dir + "/sub/up.gltf", f.json(f.buffer_member("../up.bin")));
         return dir + "/sub/up.gltf";
       }},
      {"a short GLB chunk", "reason `data too short`",
       [](const std::string& dir) {
         const mt::GltfFixture f = quad_fixture();
         return f.write_glb(dir, "short", 8);
       }},
      {"a node cycle", "failed to load gltf",
       [](const std::string& dir) {
         const mt::GltfFixture f = quad_fixture("{\"mesh\": 0, \"children\": [1]}, {\"children\": [0]}");
         return f.write_glb(dir, "cycle");
       }},
      {"a mesh index out of range", "failed to load gltf",
       [](const std::string& dir) {
         const mt::GltfFixture f = quad_fixture("{\"mesh\": 3}");
         return f.write_glb(dir, "range");
       }},
      {"JSON nested past the cap", "reason `invalid json`",
       [](const std::string& dir) {
         mt::write_text(dir + "/deep.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"extras\": " + std::string(100, '[') +
                                                std::string(100, ']') + "}");
         return dir + "/deep.gltf";
       }},
      {"a view-less accessor of 2^32 - 1 zeros", "failed to load gltf", write_view_less_zeros},
      {"signed indices", "invalid indices format, expected u8/u16/u32!",
       [](const std::string& dir) {
         mt::GltfFixture f;
         const u32 pos = f.add(kQuad, gltf::kFloat, "VEC3");
         const u32 idx = f.add(std::vector<i16>{0, 1, 2}, gltf::kShort, "SCALAR");
         f.members = quad_members(pos, idx);
         return f.write_glb(dir, "signed");
       }},
  };
  for (const Case& c : cases) {
    const std::string path = c.write(temp.path);
    render::MeshLevel level(vn::default_allocator());
    LogCapture log(spdlog::level::err);
    const bool ok = import_level(path, level);
    VORN_CHECK(kSuite, c.what, !ok && level.elements.count == 0 && log.has(c.line));
  }
  // The reader refuses the view-less count itself, before any caller loops over it.
  gltf::File zeros;
  std::string why;
  VORN_CHECK(kSuite, "a view-less accessor is refused by the reader with its reason",
             gltf::parse_file(write_view_less_zeros(temp.path).c_str(), zeros, &why) == gltf::kInvalidGltf &&
                 why.find("accessor 2 has no buffer view and more elements than the buffers hold") != std::string::npos);
}

// Every result of the reader has its words: each code alone, and past the table.
void gltf_result_texts() {
  const struct {
    i32 code;
    const char* text;
  } rows[] = {
      {gltf::kSuccess, "success"},           {gltf::kDataTooShort, "data too short"},
      {gltf::kUnknownFormat, "unknown format"}, {gltf::kInvalidJson, "invalid json"},
      {gltf::kInvalidGltf, "invalid gltf"},  {gltf::kInvalidOptions, "invalid options"},
      {gltf::kFileNotFound, "file not found"}, {gltf::kIoError, "io error"},
      {gltf::kOutOfMemory, "out of memory"}, {gltf::kLegacyGltf, "legacy gltf"},
      {10, "unknown gltf error"},            {-1, "unknown gltf error"},
  };
  for (const auto& r : rows)
    VORN_CHECK(kSuite, "result " + std::to_string(r.code) + " is `" + r.text + "`",
               gltf::result_text(r.code) == std::string(r.text) && mesh_gltf_result_text(r.code) == std::string(r.text));
  VORN_CHECK(kSuite, "a reason is the result's text and the reader's detail",
             gltf::reason_text(gltf::kDataTooShort, "GLB JSON chunk beyond the file") ==
                     "data too short (GLB JSON chunk beyond the file)" &&
                 gltf::reason_text(gltf::kIoError, "") == "io error");
}

// A GLB container of exactly the bytes given (so a read past them is a sanitiser's fault): the
// header with its stated length, a JSON chunk header with its stated length, then `rest`.
std::vector<u8> glb_bytes(u32 length, u32 json_length, const std::string& rest = "") {
  std::vector<u8> out;
  auto u32le = [&](u32 v) {
    for (int i = 0; i < 4; ++i) out.push_back((u8)(v >> (8 * i)));
  };
  for (char c : {'g', 'l', 'T', 'F'}) out.push_back((u8)c);
  u32le(2);
  u32le(length);
  u32le(json_length);
  u32le(0x4E4F534Au);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Every length of the container is checked against the header and the file before a difference
// of them is taken: a GLB stating length 0 read 4 GiB past its 20 bytes. In a child, since the
// read faulted.
// A buffer's URI, one byte or escape at a time: each end of the escape's hex digits and the
// byte past it (no escape: the '%' stays), the separators and the bytes that lead out of the
// source's folder.
void gltf_buffer_uris() {
  const mt::GltfFixture f = quad_fixture();
  struct Row {
    const char* uri;
    const char* file;  // where the buffer is read from, below the folder; null: refused
  };
  const Row rows[] = {
      {"%30%39.bin", "09.bin"},       {"%4a%4f.bin", "JO.bin"},       {"%4A%4F.bin", "JO.bin"},
      {"x%41", "xA"},                 {"%g1.bin", "%g1.bin"},
      {"%2g.bin", "%2g.bin"},         {"%2G.bin", "%2G.bin"},         {"%2/x.bin", "%2/x.bin"},
      {"%2:x.bin", nullptr},          {"%2`.bin", "%2`.bin"},         {"%2@.bin", "%2@.bin"},
      {"%4", "%4"},                   {"sub%2fb.bin", "sub/b.bin"},   {"sub%5Cc.bin", "sub\\c.bin"},
      {"..x/d.bin", "..x/d.bin"},     {"x../e.bin", "x../e.bin"},     {".../f.bin", ".../f.bin"},
      {"../g.bin", nullptr},          {"%2e%2E/h.bin", nullptr},      {"sub/../i.bin", nullptr},
      {"sub\\..\\j.bin", nullptr},    {"/k.bin", nullptr},            {"\\l.bin", nullptr},
      {"c:m.bin", nullptr},           {"n%00.bin", nullptr},          {"..", nullptr},
  };
  for (const Row& r : rows) {
    TempDir temp;
    const std::string dir = temp.path + "/in";
    io::make_directory((dir + "/sub").c_str());
    if (r.file) {
      const std::string at = dir + "/" + r.file;
      io::make_parent_directory(at.c_str());
      mt::write_text(at, f.bin);
    }
    mt::write_text(temp.path + "/g.bin", f.bin);
    std::string quoted;  // the URI as a JSON text holds it
    for (const char* c = r.uri; *c; ++c) quoted += *c == '\\' ? std::string("\\\\") : std::string(1, *c);
    mt::write_text(dir + "/uri.gltf", f.json(f.buffer_member(quoted)));
    gltf::File file;
    std::string why;
    const bool parsed = gltf::parse_file((dir + "/uri.gltf").c_str(), file) == gltf::kSuccess;
    const gltf::Result loaded = parsed ? gltf::load_buffers(file, &why) : gltf::kInvalidJson;
    const std::string what = std::string("the URI `") + r.uri + "` ";
    if (r.file)
      VORN_CHECK(kSuite, what + "reads `" + r.file + "` (" + why + ")",
                 loaded == gltf::kSuccess && file.buffers.size() == 1 && file.buffers[0].data == f.bin);
    else
      VORN_CHECK(kSuite, what + "is refused as outside the folder (" + why + ")",
                 parsed && loaded == gltf::kInvalidGltf && why.find("outside the source's folder") != std::string::npos);
  }
}

// A data URI's media type before ";base64" may be empty; a comma at the sixth byte is no base64.
void gltf_data_uris() {
  const mt::GltfFixture f = quad_fixture();
  const std::string typed = f.json_base64();
  const std::string prefix = "data:application/octet-stream;base64,";
  const struct {
    const char* what;
    std::string media;  // in place of the prefix
    bool loads;
  } rows[] = {{"an empty media type", "data:;base64,", true}, {"a comma at the sixth byte", "data:a,", false}};
  for (const auto& r : rows) {
    std::string json = typed;
    json.replace(json.find(prefix), prefix.size(), r.media);
    gltf::File file;
    std::string why;
    const bool parsed = gltf::parse_memory(json.data(), json.size(), "data.gltf", file) == gltf::kSuccess;
    const gltf::Result loaded = parsed ? gltf::load_buffers(file, &why) : gltf::kInvalidJson;
    VORN_CHECK(kSuite, std::string("a data URI with ") + r.what + (r.loads ? " loads" : " is refused"),
               r.loads ? loaded == gltf::kSuccess && file.buffers[0].data == f.bin
                       : loaded == gltf::kUnknownFormat && why == "data URI is not base64");
  }
}

void gltf_container_lengths() {
  std::string json = "{\"asset\":{\"version\":\"2.0\"}}";
  json.resize(32, ' ');
  std::string bin_header(8, '\0');
  for (int i = 0; i < 4; ++i) bin_header[(u64)i] = (char)(0xFFFFFFF0u >> (8 * i)), bin_header[(u64)(4 + i)] = "BIN\0"[i];
  const std::vector<u8> c19 = glb_bytes(20, 0);
  const struct {
    const char* what;
    std::vector<u8> bytes;
    const char* why;
  } cases[] = {
      {"length 0 and a JSON chunk of 64 MiB", glb_bytes(0, 0x04000000), "GLB length 0 shorter than its header"},
      {"length 19", glb_bytes(19, 0), "GLB length 19 shorter than its header"},
      {"length 20 and a JSON chunk of one byte", glb_bytes(20, 1), "GLB JSON chunk beyond the file"},
      {"a length past the file", glb_bytes(0xFFFFFFFFu, 0), "GLB length beyond the file"},
      {"a binary chunk past the file", glb_bytes(20 + 32 + 8, 32, json + bin_header), "GLB binary chunk beyond the file"},
      {"the magic alone", std::vector<u8>{'g', 'l', 'T', 'F'}, "GLB shorter than its header"},
      {"19 bytes", std::vector<u8>(c19.begin(), c19.end() - 1), "GLB shorter than its header"},
  };
  for (const auto& c : cases) {
    const test::ChildResult r = test::run_child(
        [&] {
          gltf::File file;
          std::string why;
          const gltf::Result res = gltf::parse_memory(c.bytes.data(), c.bytes.size(), "short.glb", file, &why);
          _exit(res == gltf::kDataTooShort && why == c.why ? 0 : 3);
        },
        test::kChildNone);
    VORN_CHECK(kSuite, std::string("a GLB container refused with its reason: ") + c.what, r.clean());
  }
  const std::vector<u8> sound = glb_bytes(20 + 32, 32, json);
  // The container's version: 1 is the legacy one, 3 unknown.
  const struct {
    u8 version;
    gltf::Result result;
  } versions[] = {{1, gltf::kLegacyGltf}, {3, gltf::kUnknownFormat}};
  for (const auto& v : versions) {
    std::vector<u8> bytes = sound;
    bytes[4] = v.version;
    gltf::File other;
    std::string why;
    VORN_CHECK(kSuite, "a GLB of version " + std::to_string(v.version) + " refused with its reason",
               gltf::parse_memory(bytes.data(), bytes.size(), "version.glb", other, &why) == v.result &&
                   why == "GLB version " + std::to_string(v.version));
  }
  gltf::File file;
  VORN_CHECK(kSuite, "a GLB of its header and a JSON chunk alone parses",
             gltf::parse_memory(sound.data(), sound.size(), "sound.glb", file) == gltf::kSuccess && !file.has_glb_bin);
}

// Triangles are read whole: an index count (or, without indices, a vertex count) that is not a
// multiple of three is cut to whole triangles with a warning, and a primitive without one is
// passed over, before the mesh library's calls (whose assertion aborted on the remainder). In
// a child each.
void gltf_index_counts() {
  const struct {
    const char* what;
    std::vector<u16> indices;  // empty: no indices
    u64 positions;
    i32 elements;
    u32 count;
    const char* line;
  } cases[] = {
      {"4 indices over 3 vertices", {0, 1, 2, 0}, 3, 1, 3, "4 indices not a multiple of three; cut to 3"},
      {"2 indices over 3 vertices", {0, 1}, 3, 0, 0, "2 indices not a multiple of three; no whole triangle, passed over"},
      {"7 indices over 4 vertices", {0, 1, 2, 0, 2, 3, 1}, 4, 1, 6, "7 indices not a multiple of three; cut to 6"},
      {"4 vertices without indices", {}, 4, 1, 3, "4 vertices without indices not a multiple of three; cut to 3"},
      {"6 indices over 4 vertices", {0, 1, 2, 0, 2, 3}, 4, 1, 6, nullptr},
      {"3 indices over 3 vertices", {0, 1, 2}, 3, 1, 3, nullptr},
      {"6 vertices without indices", {}, 6, 1, 6, nullptr},
  };
  for (const auto& c : cases) {
    TempDir temp;
    mt::GltfFixture f;
    std::vector<float> corners = kQuad;  // and two more corners for a second unindexed triangle
    corners.insert(corners.end(), {0, 0, 1, 1, 0, 1});
    const u32 pos = f.add(std::vector<float>(corners.begin(), corners.begin() + (long)(3 * c.positions)), gltf::kFloat, "VEC3");
    if (c.indices.empty()) {
      f.members = "\"meshes\": [{\"name\": \"m\", \"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
                  "}}]}], \"nodes\": [{\"name\": \"n\", \"mesh\": 0}]";
    } else {
      f.members = quad_members(pos, f.add(c.indices, gltf::kUnsignedShort, "SCALAR"));
    }
    const std::string path = f.write_glb(temp.path, "counts");
    const test::ChildResult r = test::run_child(
        [&] {
          render::MeshLevel level(vn::default_allocator());
          LogCapture log(spdlog::level::warn);
          const bool ok = import_level(path, level);
          const bool counted = (i32)level.elements.count == c.elements && (c.elements == 0 || level.elements[0]->count == c.count);
          const bool said = c.line ? log.has(c.line) : !log.has("not a multiple of three");
          _exit(ok && counted && said ? 0 : 3);
        },
        test::kChildNone);
    VORN_CHECK(kSuite, std::string("whole triangles only: ") + c.what, r.clean());
  }
}

// Two joints (hips, spine) in one skin, spine with a translation, rotation and scale whose
// components all differ; "walk" moves hips through two channels with the same key times (0 to
// 3 s), and spine with a step channel and a scale channel; an unnamed animation moves spine by
// a cubic spline of two keys.
std::string write_rig(const std::string& dir) {
  mt::GltfFixture f;
  const u32 t4 = f.add(std::vector<float>{0, 1, 2, 3}, gltf::kFloat, "SCALAR");
  const u32 hips = f.add(std::vector<float>{10, 0, 7, 11, 0, 7, 12, 0, 7, 13, 0, 7}, gltf::kFloat, "VEC3");
  const u32 again = f.add(std::vector<float>{20, 0, 0, 21, 0, 0, 22, 0, 0, 23, 0, 0}, gltf::kFloat, "VEC3");
  const u32 t2 = f.add(std::vector<float>{0, 1}, gltf::kFloat, "SCALAR");
  const u32 step = f.add(std::vector<float>{5, 0, 8, 6, 0, 9}, gltf::kFloat, "VEC3");
  const u32 grow = f.add(std::vector<float>{1, 2, 3, 4, 5, 6}, gltf::kFloat, "VEC3");
  const u32 cubic = f.add(std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0}, gltf::kFloat, "VEC3");
  // A skinned triangle: skin joint 0 is spine, 1 is hips; inverse bind matrices translate by
  // -1 and -2 in x.
  const u32 pos = f.add(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, gltf::kFloat, "VEC3");
  const u32 joints = f.add(std::vector<u8>{0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, gltf::kUnsignedByte, "VEC4");
  const u32 weights = f.add(std::vector<float>{0.75f, 0.25f, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0}, gltf::kFloat, "VEC4");
  std::vector<float> ibm(32, 0.0f);
  for (int m = 0; m < 2; ++m) {
    for (int d = 0; d < 4; ++d) ibm[(u64)(16 * m + 5 * d)] = 1.0f;
    ibm[(u64)(16 * m + 12)] = -1.0f - (float)m;
  }
  ibm[31] = 2.0f;  // the last element of hips' matrix is read too
  const u32 inverse = f.add_accessor(f.add_view(ibm), gltf::kFloat, 2, "MAT4");
  auto n = [](u32 i) { return std::to_string(i); };
  f.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + n(pos) + ", \"JOINTS_0\": " + n(joints) +
              ", \"WEIGHTS_0\": " + n(weights) + "}}]}], "
              "\"nodes\": [{\"name\": \"hips\", \"children\": [1], \"translation\": [0, 1, 0]}, {\"name\": \"spine\", "
              "\"translation\": [0, 2, 3], \"rotation\": [0.1, 0.3, 0.5, 0.8062258], \"scale\": [1, 2, 3]}, {\"name\": \"body\", \"mesh\": 0, \"skin\": 0, \"translation\": [9, 9, 9]}], "
              "\"skins\": [{\"joints\": [1, 0], \"inverseBindMatrices\": " + n(inverse) + "}], \"animations\": [{\"name\": \"walk\", "
              "\"samplers\": [{\"input\": " + n(t4) + ", \"output\": " + n(hips) + "}, {\"input\": " + n(t4) + ", \"output\": " +
              n(again) + "}, {\"input\": " + n(t2) + ", \"output\": " + n(step) + ", \"interpolation\": \"STEP\"}, {\"input\": " + n(t2) +
              ", \"output\": " + n(grow) + "}], "
              "\"channels\": [{\"sampler\": 0, \"target\": {\"node\": 0, \"path\": \"translation\"}}, {\"sampler\": 1, "
              "\"target\": {\"node\": 0, \"path\": \"translation\"}}, {\"sampler\": 2, \"target\": {\"node\": 1, \"path\": "
              "\"translation\"}}, {\"sampler\": 3, \"target\": {\"node\": 1, \"path\": \"scale\"}}]}, {\"samplers\": [{\"input\": " + n(t2) + ", \"output\": " + n(cubic) +
              ", \"interpolation\": \"CUBICSPLINE\"}], \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 1, \"path\": "
              "\"translation\"}}]}]";
  return f.write_glb(dir, "rig");
}

void gltf_skeletons_and_clips() {
  TempDir temp;
  const std::string path = write_rig(temp.path);
  vn::Array<ID32> roots(vn::default_allocator()), clips(vn::default_allocator());
  VORN_CHECK(kSuite, "roots list", mesh_list_gltf_skeleton_roots(path.c_str(), roots) && roots.count == 1 &&
                                       roots[0] == mesh_id("hips"));
  VORN_CHECK(kSuite, "clips list names the unnamed animation \"unnamed\"",
             mesh_list_gltf_clips(path.c_str(), clips) && clips.count == 2 && clips[0] == mesh_id("walk") &&
                 clips[1] == mesh_id("unnamed"));
  skeletal::RawSkeleton raw;
  VORN_CHECK(kSuite, "the skeleton imports from its root", mesh_import_gltf_skeleton(path.c_str(), "hips", raw));
  VORN_CHECK(kSuite, "joints depth first with their TRS",
             raw.joints.size() == 2 && raw.joints[0].name == "hips" && raw.joints[1].parent == 0 &&
                 raw.joints[1].transform.translation.y == 2.0f);
  if (raw.joints.size() == 2) {
    const skeletal::Transform& t = raw.joints[1].transform;
    VORN_CHECK(kSuite, "a joint's translation, rotation and scale, each component read from its own place",
               t.translation == glm::vec3(0, 2, 3) && t.scale == glm::vec3(1, 2, 3) && std::fabs(t.rotation.x - 0.1f) < 1e-6f &&
                   std::fabs(t.rotation.y - 0.3f) < 1e-6f && std::fabs(t.rotation.z - 0.5f) < 1e-6f &&
                   std::fabs(t.rotation.w - 0.8062258f) < 1e-6f);
  }
  VORN_CHECK(kSuite, "an unknown root fails", !mesh_import_gltf_skeleton(path.c_str(), "wing", raw));
  skeletal::RawSkeleton rig;
  mesh_import_gltf_skeleton(path.c_str(), "hips", rig);
  skeletal::Skeleton skeleton(vn::default_allocator());
  if (!skeletal::build_skeleton(rig, skeleton) || skeleton.joint_count() != 2) {
    VORN_CHECK(kSuite, "the rig builds", false);
    return;
  }
  const i32 hips = strcmp(skeleton.name(0), "hips") == 0 ? 0 : 1, spine = 1 - hips;
  skeletal::RawAnimation all;
  VORN_CHECK(kSuite, "two channels at equal times validate (the first kept)",
             mesh_import_gltf_clip(path.c_str(), "walk", 0, -1, skeleton, all) && all.duration == 3.0f &&
                 all.tracks[(u32)hips].translations.size() == 4 && all.tracks[(u32)hips].translations[1].value.x == 11.0f);
  const auto& st = all.tracks[(u32)spine].translations;
  VORN_CHECK(kSuite, "a step key is held until 0.99999", st.size() == 3 && std::fabs(st[1].time - 0.99999f) < 1e-6f &&
                                                            st[1].value.x == 5.0f && st[2].value.x == 6.0f);
  const auto& sc = all.tracks[(u32)spine].scales;
  VORN_CHECK(kSuite, "translation and scale keys keep their three components, the held step key too",
             all.tracks[(u32)hips].translations.size() == 4 && all.tracks[(u32)hips].translations[1].value == glm::vec3(11, 0, 7) &&
                 st.size() == 3 && st[0].value == glm::vec3(5, 0, 8) && st[1].value == glm::vec3(5, 0, 8) &&
                 st[2].value == glm::vec3(6, 0, 9) && sc.size() == 2 && sc[0].value == glm::vec3(1, 2, 3) &&
                 sc[1].value == glm::vec3(4, 5, 6));
  skeletal::RawAnimation early;
  VORN_CHECK(kSuite, "a start before 0 is taken as 0: the keys keep their times",
             mesh_import_gltf_clip(path.c_str(), "walk", -1, -1, skeleton, early) && early.duration == 3.0f &&
                 early.tracks[(u32)hips].translations.size() == 4 && early.tracks[(u32)hips].translations[0].time == 0.0f &&
                 early.tracks[(u32)hips].translations[3].time == 3.0f);
  skeletal::RawAnimation cut;
  const bool cut_ok = mesh_import_gltf_clip(path.c_str(), "walk", 1, 2, skeleton, cut);
  const auto& ct = cut.tracks.empty() ? st : cut.tracks[(u32)hips].translations;
  VORN_CHECK(kSuite, "keys 0-3 cut to [1, 2] give times 0 and 1 and a duration of 1",
             cut_ok && cut.duration == 1.0f && ct.size() == 2 && ct[0].time == 0.0f && ct[1].time == 1.0f &&
                 ct[0].value.x == 11.0f && ct[1].value.x == 12.0f);
  skeletal::RawAnimation cubic;
  VORN_CHECK(kSuite, "cubic reads elements 1 and 4",
             mesh_import_gltf_clip(path.c_str(), "unnamed", 0, -1, skeleton, cubic) &&
                 cubic.tracks[(u32)spine].translations.size() == 2 &&
                 cubic.tracks[(u32)spine].translations[0].value.x == 1.0f &&
                 cubic.tracks[(u32)spine].translations[1].value.x == 4.0f);
  VORN_CHECK(kSuite, "an unknown animation fails", !mesh_import_gltf_clip(path.c_str(), "run", 0, -1, skeleton, cubic));
  render::MeshLevel level(vn::default_allocator());
  LogCapture log;
  VORN_CHECK(kSuite, "the skinned level imports", import_file(path, level) && level.elements.count == 1);
  if (level.elements.count != 1) return;
  const render::MeshElement& e = *level.elements[0];
  VORN_CHECK(kSuite, "bone_map follows the skeleton's joint order",
             vn::hash::size(level.bone_map) == 2 && vn::hash::get(level.bone_map, mesh_id("hips"), 9u) == (u32)hips &&
                 vn::hash::get(level.bone_map, mesh_id("spine"), 9u) == (u32)spine);
  const render::MeshBone none{0, glm::mat4(0.0f), -2};
  const render::MeshBone sb = vn::hash::get(e.bones, mesh_id("spine"), none);
  const render::MeshBone hb = vn::hash::get(e.bones, mesh_id("hips"), none);
  VORN_CHECK(kSuite, "bindings carry the inverse bind matrices and level joints",
             vn::hash::size(e.bones) == 2 && sb.joint == spine && sb.inverse_bind[3][0] == -1.0f && hb.joint == hips &&
                 hb.inverse_bind[3][0] == -2.0f && hb.inverse_bind[3][3] == 2.0f && sb.inverse_bind[3][3] == 1.0f);
  u64 v1 = 0;
  for (u64 v = 0; v < vertex_count(e); ++v)
    if (at(e, "pos", v, 0) == 1.0f) v1 = v;
  VORN_CHECK(kSuite, "skinned positions stay in mesh space", at(e, "pos", v1, 1) == 0.0f && at(e, "pos", v1, 2) == 0.0f);
  VORN_CHECK(kSuite, "the bones stream holds level joints (skin joint 1 is hips)",
             at(e, "bones", v1, 0) == (float)hips && at(e, "weights", v1, 0) == 1.0f);
  VORN_CHECK(kSuite, "each of the four bones becomes its level joint (skin joint 0 is spine)",
             at(e, "bones", v1, 1) == (float)spine && at(e, "bones", v1, 2) == (float)spine && at(e, "bones", v1, 3) == (float)spine);
  VORN_CHECK(kSuite, "the skinned node logs (skinned)", log.has("-> mesh `` (skinned)"));
}

// A skin of 258 joints (a root and 257 children, level joints in node order): the bones stream
// holds level joints up to 255; a vertex bound to 256 or past gets bone 0 and weight 0 there.
// Of two sets of four (JOINTS_0 and _1), the first is read.
void gltf_skin_joints_past_255() {
  TempDir temp;
  mt::GltfFixture f;
  const u32 pos = f.add(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, gltf::kFloat, "VEC3");
  std::vector<u16> bound;
  std::vector<float> weights;
  for (int v = 0; v < 3; ++v) {
    bound.insert(bound.end(), {255, 256, 254, 257});
    weights.insert(weights.end(), {0.125f, 0.25f, 0.5f, 0.125f});
  }
  const u32 joints = f.add(bound, gltf::kUnsignedShort, "VEC4");
  const u32 w = f.add(weights, gltf::kFloat, "VEC4");
  // A second set of four after the first: the bones and weights come from the first.
  const u32 joints1 = f.add(std::vector<u16>(12, 7), gltf::kUnsignedShort, "VEC4");
  const u32 w1 = f.add(std::vector<float>(12, 0.0625f), gltf::kFloat, "VEC4");
  std::string nodes = "{\"name\": \"j0\", \"children\": [", skin;
  for (int j = 1; j <= 257; ++j) nodes += (j > 1 ? ", " : "") + std::to_string(j);
  nodes += "]}";
  for (int j = 0; j <= 257; ++j) {
    if (j) nodes += ", {\"name\": \"j" + std::to_string(j) + "\"}";
    skin += (j ? ", " : "") + std::to_string(j);
  }
  f.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + std::to_string(pos) +
              ", \"JOINTS_0\": " + std::to_string(joints) + ", \"WEIGHTS_0\": " + std::to_string(w) +
              ", \"JOINTS_1\": " + std::to_string(joints1) + ", \"WEIGHTS_1\": " + std::to_string(w1) + "}}]}], \"nodes\": [" + nodes + ", {\"name\": \"body\", \"mesh\": 0, \"skin\": 0}], \"skins\": [{\"joints\": [" +
              skin + "]}]";
  render::MeshLevel level(vn::default_allocator());
  const bool ok = import_file(f.write_glb(temp.path, "wide"), level) && level.elements.count == 1;
  VORN_CHECK(kSuite, "the wide skin imports, level joints in node order",
             ok && vn::hash::size(level.bone_map) == 258 && vn::hash::get(level.bone_map, mesh_id("j255"), 0u) == 255u &&
                 vn::hash::get(level.bone_map, mesh_id("j256"), 0u) == 256u);
  if (!ok) return;
  const render::MeshElement& e = *level.elements[0];
  const float want_bones[] = {255, 0, 254, 0}, want_weights[] = {0.125f, 0, 0.5f, 0};
  for (u32 i = 0; i < 4; ++i)
    VORN_CHECK(kSuite, "bone " + std::to_string(i) + " of a vertex bound to 255, 256, 254, 257",
               at(e, "bones", 0, i) == want_bones[i] && at(e, "weights", 0, i) == want_weights[i]);
}

// --- materials -------------------------------------------------------------------------------

const MeshMaterialParam* find_param(const MeshMaterialParams& set, const char* name) {
  for (u32 i = 0; i < set.count; ++i)
    if (set.params[i].name == mesh_id(name)) return &set.params[i];
  return nullptr;
}
ID32 id_param(const MeshMaterialParams& set, const char* name) {
  ID32 id = 0;
  if (const MeshMaterialParam* p = find_param(set, name); p && p->kind == kMaterialParamId) memcpy(&id, p->value, 4);
  return id;
}
double number_param(const MeshMaterialParams& set, const char* name) {
  f64 v = NAN;
  if (const MeshMaterialParam* p = find_param(set, name); p && p->kind == kMaterialParamNumber) memcpy(&v, p->value, 8);
  return v;
}

// Five images: 0 and 4 PNG bytes in the buffer, 1 JPEG bytes, 2 an external file, 3 a data URI.
// "red" uses 0 (base colour) and 4 (normal and occlusion); "blue" 1 (base colour) and 2
// (emissive); an unnamed material without the metallic-roughness model 3 (emissive); "pink"
// 0 again (base colour).
std::string write_materials(const std::string& dir) {
  mt::GltfFixture f;
  const std::string png = mt::fake_png(40), jpg = "\xff\xd8\xff jpeg bytes", other = mt::fake_png(24);
  const u32 v0 = f.add_view(std::vector<char>(png.begin(), png.end()));
  const u32 v1 = f.add_view(std::vector<char>(jpg.begin(), jpg.end()));
  const u32 v4 = f.add_view(std::vector<char>(other.begin(), other.end()));
  auto n = [](u32 i) { return std::to_string(i); };
  f.members = "\"images\": [{\"bufferView\": " + n(v0) + ", \"mimeType\": \"image/png\"}, {\"bufferView\": " + n(v1) +
              ", \"mimeType\": \"image/jpeg\"}, {\"name\": \"wood\", \"uri\": \"tex/wood.png\"}, "
              "{\"uri\": \"data:image/png;base64,AAAA\"}, {\"bufferView\": " + n(v4) + ", \"mimeType\": \"image/png\"}], "
              "\"textures\": [{\"source\": 0}, {\"source\": 1}, {\"source\": 2}, {\"source\": 3}, {\"source\": 4}], "
              "\"materials\": ["
              "{\"name\": \"red\", \"pbrMetallicRoughness\": {\"metallicFactor\": 0.25, \"baseColorTexture\": {\"index\": 0}}, "
              "\"normalTexture\": {\"index\": 4}, \"occlusionTexture\": {\"index\": 4}}, "
              "{\"name\": \"blue\", \"pbrMetallicRoughness\": {\"baseColorFactor\": [0, 0, 1, 0.5], \"baseColorTexture\": "
              "{\"index\": 1}}, \"emissiveTexture\": {\"index\": 2}, \"emissiveFactor\": [1, 0.5, 0]}, "
              "{\"emissiveTexture\": {\"index\": 3}, \"alphaMode\": \"MASK\", \"alphaCutoff\": 0.25, \"doubleSided\": true, "
              "\"extensions\": {\"KHR_materials_unlit\": {}}}, "
              "{\"name\": \"pink\", \"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0}}}]";
  return f.write_glb(dir, "mats");
}

void gltf_materials() {
  TempDir temp;
  const std::string path = write_materials(temp.path);
  const std::string folder = path + ".assets", record = "mats.glb.assets/";
  vn::Array<MeshMaterialParams> sets(vn::default_allocator());
  bool ok = false;
  {
    LogCapture log;
    ok = mesh_list_gltf_materials(path.c_str(), sets);
    VORN_CHECK(kSuite, "a texture with an external URI logs where it is; a data URI logs its media type",
               log.has("found texture `wood` at `tex/wood.png`") &&
                   log.has("media type for embedded image `image/png;base64`"));
  }
  VORN_CHECK(kSuite, "four materials listed", ok && sets.count == 4);
  if (sets.count != 4) return;
  const MeshMaterialParams &red = sets[0], &blue = sets[1], &plain = sets[2], &pink = sets[3];
  VORN_CHECK(kSuite, "names, \"<unknown>\" without one",
             id_param(red, "name") == mesh_id("red") && id_param(plain, "name") == mesh_id("<unknown>"));
  VORN_CHECK(kSuite, "two buffer-held base colour images are named base_color_<image index>",
             id_param(red, "base_color_image") == mesh_id((record + "base_color_0.png").c_str()) &&
                 id_param(pink, "base_color_image") == mesh_id((record + "base_color_0.png").c_str()) &&
                 id_param(blue, "base_color_image") == mesh_id((record + "base_color_1.jpg").c_str()) &&
                 assets::testing::read_text(folder + "/base_color_0.png") == mt::fake_png(40) &&
                 assets::testing::read_text(folder + "/base_color_1.jpg") == "\xff\xd8\xff jpeg bytes");
  VORN_CHECK(kSuite, "one image in the normal and occlusion slots is written once per slot name",
             id_param(red, "normal_image") == mesh_id((record + "normal.png").c_str()) &&
                 id_param(red, "occlusion_image") == mesh_id((record + "occlusion.png").c_str()) &&
                 assets::testing::read_text(folder + "/normal.png") == mt::fake_png(24) &&
                 assets::testing::read_text(folder + "/occlusion.png") == mt::fake_png(24));
  VORN_CHECK(kSuite, "an external image is named by its URI as written and not copied",
             id_param(blue, "emission_color_image") == mesh_id("tex/wood.png") && !fs::exists(folder + "/wood.png"));
  VORN_CHECK(kSuite, "a data URI image adds no parameter", !find_param(plain, "emission_color_image"));
  std::error_code ec;
  u32 files = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files += entry.is_regular_file() ? 1 : 0;
  VORN_CHECK(kSuite, "the folder holds the four buffer-held images alone", files == 4);
  VORN_CHECK(kSuite, "metallic-roughness factors and the image count (red: 9 + base, normal, occlusion)",
             number_param(red, "metallic_factor") == 0.25 && number_param(red, "roughness_factor") == 1.0 && red.count == 12 &&
                 id_param(red, "roughness_image") == 0);
  float color[4] = {}, emission[3] = {};
  if (const MeshMaterialParam* p = find_param(blue, "base_color"); p && p->kind == kMaterialParamFloat4) memcpy(color, p->value, 16);
  if (const MeshMaterialParam* p = find_param(blue, "emission_color"); p && p->kind == kMaterialParamFloat3) memcpy(emission, p->value, 12);
  VORN_CHECK(kSuite, "base colour and emission factors", color[2] == 1.0f && color[3] == 0.5f && emission[1] == 0.5f);
  VORN_CHECK(kSuite, "without the metallic-roughness model: glTF's defaults, no base colour or metallic-roughness image",
             number_param(plain, "metallic_factor") == 1.0 && number_param(plain, "roughness_factor") == 1.0 &&
                 find_param(plain, "base_color") && !find_param(plain, "base_color_image") && plain.count == 9);
  VORN_CHECK(kSuite, "flags: double-sided, unlit, alpha mode and cutoff",
             number_param(plain, "double_sided") == 1.0 && number_param(plain, "unlit") == 1.0 &&
                 id_param(plain, "alpha_mode") == mesh_id("mask") && number_param(plain, "alpha_cutoff") == 0.25 &&
                 number_param(red, "double_sided") == 0.0 && id_param(red, "alpha_mode") == mesh_id("opaque"));

  mt::write_text(folder + "/normal.png", "edited");
  {
    vn::Array<MeshMaterialParams> again(vn::default_allocator());
    LogCapture log;
    mesh_list_gltf_materials(path.c_str(), again);
    VORN_CHECK(kSuite, "a second listing rewrites only the file whose bytes changed",
               log.has("saving image `normal`") && !log.has("saving image `occlusion`") &&
                   !log.has("saving image `base_color_0`") && assets::testing::read_text(folder + "/normal.png") == mt::fake_png(24));
  }
  {
    vn::Array<MeshMaterialParams> third(vn::default_allocator());
    LogCapture log;
    mesh_list_gltf_materials(path.c_str(), third);
    VORN_CHECK(kSuite, "a listing over an unchanged file writes nothing", third.count == 4 && !log.has("saving image"));
  }
  {
    vn::Array<MeshMaterialParams> none(vn::default_allocator());
    LogCapture log;
    VORN_CHECK(kSuite, "no path: nothing listed, with its line",
               !mesh_list_gltf_materials(nullptr, none) && none.count == 0 && log.has("failed to load gltf `` - reason"));
  }

  // One buffer-held base colour image shared by two materials: "base_color", written by the
  // level import beside the source (not under the level's `from` text).
  mt::GltfFixture shared = mt::gltf_quad(mt::fake_png(16));
  shared.members += ", \"scenes\": [{\"nodes\": [0]}]";
  const std::string quad = shared.write_glb(temp.path, "quad");
  gltf::File file;
  const bool loaded = gltf::parse_file(quad.c_str(), file) == gltf::kSuccess && gltf::load_buffers(file) == gltf::kSuccess;
  MeshLevelSettings s(vn::default_allocator());
  s.from = mesh_id("test: mesh/quad");
  render::MeshLevel level(vn::default_allocator());
  vn::Hash<ID32> none(vn::default_allocator());
  VORN_CHECK(kSuite, "the level import writes the material's image into <source path>.assets/",
             loaded && mesh_parse_gltf_data(file, level, s, none) &&
                 assets::testing::read_text(quad + ".assets/base_color.png") == mt::fake_png(16) &&
                 !fs::exists("test: mesh/quad.assets"));
  vn::Array<MeshMaterialParams> one(vn::default_allocator());
  VORN_CHECK(kSuite, "a single buffer-held image in a slot is named after the slot",
             mesh_list_gltf_materials(quad.c_str(), one) && one.count == 1 &&
                 id_param(one[0], "base_color_image") == mesh_id("quad.glb.assets/base_color.png"));
  LogCapture errors(spdlog::level::err);
  VORN_CHECK(kSuite, "a file that does not parse lists nothing, with its line",
             !mesh_list_gltf_materials((temp.path + "/none.glb").c_str(), one) && one.count == 1 &&
                 errors.has("failed to load gltf"));
}

// The images a listing takes out of the file are written beside it by descriptor: with a link
// out on their way (a folder swapped right before its open, or the images' folder a link from
// the start) none lands where it leads, the listing goes on and the refusal has its line.
void gltf_images_past_links() {
  for (const assets::testing::LinkOnTheWay& way : assets::testing::links_on_the_way("art/mats.glb.assets/normal.png")) {
    assets::testing::OwnFilesProject p;
    fs::create_directories(p.project + "/art");
    const std::string path = write_materials(p.project + "/art");
    vn::Array<MeshMaterialParams> sets(vn::default_allocator());
    bool listed = false;
    LogCapture log(spdlog::level::warn);
    const std::string fault = p.past_link(way, [&] { listed = mesh_list_gltf_materials(path.c_str(), sets); });
    VORN_CHECK(kSuite, way.name() + ": no image lands outside" + (fault.empty() ? "" : " (" + fault + ")"), fault.empty());
    VORN_CHECK(kSuite, way.name() + ": the materials are listed, the refusal in one line",
               listed && sets.count == 4 && log.count("vorn / mesh / gltf / `") == 1 &&
                   log.count("is not written through it") == 1);
  }
}

// --- node animations -------------------------------------------------------------------------

// Nodes door, lift, an unnamed node, lamp and the joint bone. "open" (4 s): door translation
// 0-2-4 s, lift translation by steps 0-1-2 s, door rotation (first key four zeros), the unnamed
// node, the bone, door translation again, lamp with one key. "bones" moves the bone alone; an
// unnamed animation moves the door.
std::string write_props(const std::string& dir) {
  mt::GltfFixture f;
  auto n = [](u32 i) { return std::to_string(i); };
  const u32 t3 = f.add(std::vector<float>{0, 2, 4}, gltf::kFloat, "SCALAR");
  const u32 t3b = f.add(std::vector<float>{0, 1, 2}, gltf::kFloat, "SCALAR");
  const u32 t2 = f.add(std::vector<float>{0, 2}, gltf::kFloat, "SCALAR");
  const u32 t1 = f.add(std::vector<float>{1}, gltf::kFloat, "SCALAR");
  const u32 door = f.add(std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0}, gltf::kFloat, "VEC3");
  const u32 lift = f.add(std::vector<float>{0, 5, 8, 0, 6, 8, 0, 7, 9}, gltf::kFloat, "VEC3");
  const u32 turn = f.add(std::vector<float>{0, 0, 0, 0, 0, 0.70710678f, 0, 0.70710678f}, gltf::kFloat, "VEC4");
  const u32 again = f.add(std::vector<float>{3, 3, 3, 4, 4, 4, 5, 5, 5}, gltf::kFloat, "VEC3");
  const u32 one = f.add(std::vector<float>{1, 1, 1}, gltf::kFloat, "VEC3");
  auto sampler = [&](u32 in, u32 out, const char* mode = "LINEAR") {
    return "{\"input\": " + n(in) + ", \"output\": " + n(out) + ", \"interpolation\": \"" + mode + "\"}";
  };
  auto channel = [&](u32 sampler_index, u32 node, const char* path) {
    return "{\"sampler\": " + n(sampler_index) + ", \"target\": {\"node\": " + n(node) + ", \"path\": \"" + path + "\"}}";
  };
  f.members = "\"nodes\": [{\"name\": \"door\"}, {\"name\": \"lift\"}, {}, {\"name\": \"lamp\"}, {\"name\": \"bone\"}], "
              "\"skins\": [{\"joints\": [4]}], \"animations\": [{\"name\": \"open\", \"samplers\": [" +
              sampler(t3, door) + ", " + sampler(t3b, lift, "STEP") + ", " + sampler(t2, turn) + ", " + sampler(t3, again) +
              ", " + sampler(t1, one) + "], \"channels\": [" + channel(0, 0, "translation") + ", " +
              channel(1, 1, "translation") + ", " + channel(2, 0, "rotation") + ", " + channel(0, 2, "translation") + ", " +
              channel(0, 4, "translation") + ", " + channel(3, 0, "translation") + ", " + channel(4, 3, "scale") +
              "]}, {\"name\": \"bones\", \"samplers\": [" + sampler(t3, door) + "], \"channels\": [" +
              channel(0, 4, "translation") + "]}, {\"samplers\": [" + sampler(t3, door) + "], \"channels\": [" +
              channel(0, 0, "scale") + "]}]";
  return f.write_external(dir, "props");
}

u64 occurrences(const std::string& text, const std::string& what) {
  u64 count = 0;
  for (u64 at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

void gltf_node_anims() {
  TempDir temp;
  const std::string path = write_props(temp.path);
  vn::Array<ID32> list(vn::default_allocator());
  VORN_CHECK(kSuite, "animations moving a non-joint node list, each once; one moving only a joint does not",
             mesh_list_gltf_node_anims(path.c_str(), list) && list.count == 2 && list[0] == mesh_id("open") &&
                 list[1] == mesh_id("unnamed"));
  const std::string out = temp.path + "/open.anim";
  const bool ok = mesh_bake_gltf_node_anim(path.c_str(), "open", out.c_str());
  const std::string text = ok ? assets::testing::read_text(out) : "";
  VORN_CHECK(kSuite, "rate 4 and door keys at 0, 0.5 and 1",
             ok && text.compare(0, 27, "anim = {\n  rate = 4\n  loop ") == 0 &&
                 text.find("{ id = \"k1\" value = { time = 0.5  value = 1 } }") != std::string::npos &&
                 text.find("{ id = \"k2\" value = { time = 1  value = 2 } }") != std::string::npos);
  VORN_CHECK(kSuite, "a step channel ending at 2 s: linear keys at 0, 0.25 and 0.5, no extra keys",
             text.find("id = \"lift.pos.y\"") != std::string::npos &&
                 text.find("{ id = \"k12\" value = { time = 0  value = 5 } }") != std::string::npos &&
                 text.find("{ id = \"k13\" value = { time = 0.25  value = 6 } }") != std::string::npos &&
                 text.find("{ id = \"k14\" value = { time = 0.5  value = 7 } }") != std::string::npos);
  VORN_CHECK(kSuite, "a translation's z from the key's third component: lift.pos.z spans 8 to 9",
             text.find("id = \"lift.pos.z\"") != std::string::npos && text.find("range = [8 9]") != std::string::npos);
  VORN_CHECK(kSuite, "rotation in degrees; four zeros are the identity",
             text.find("id = \"door.rotation.y\"") != std::string::npos &&
                 text.find("{ id = \"k20\" value = { time = 0  value = 0 } }") != std::string::npos &&
                 text.find("{ id = \"k21\" value = { time = 0.5  value = 90 } }") != std::string::npos);
  VORN_CHECK(kSuite, "two channels on one translation give two sets of tracks; unnamed, joint and one-key nodes none",
             occurrences(text, "id = \"door.pos.x\"") == 2 && text.find("id = \"trk11\"") != std::string::npos &&
                 text.find("trk12") == std::string::npos && text.find("bone") == std::string::npos &&
                 text.find("lamp") == std::string::npos && text.find("range = [3 5]") != std::string::npos && text.find("range = [-1 1]") != std::string::npos);
  const std::string bones = temp.path + "/bones.anim";
  LogCapture log;
  VORN_CHECK(kSuite, "an animation of joints alone bakes nothing, with its line and no file",
             !mesh_bake_gltf_node_anim(path.c_str(), "bones", bones.c_str()) &&
                 log.has("no animated non-skeletal nodes in") && !fs::exists(bones));
  VORN_CHECK(kSuite, "an unknown animation fails with its line",
             !mesh_bake_gltf_node_anim(path.c_str(), "close", bones.c_str()) && log.has("failed to find animation `close`"));
  VORN_CHECK(kSuite, "no animation name: none found, with its line, no file",
             !mesh_bake_gltf_node_anim(path.c_str(), nullptr, bones.c_str()) && log.has("failed to find animation `` in") &&
                 !fs::exists(bones));

  // 1,000 nodes moved by one sampler of 400 keys: 1.2 million keys to write, past the bound.
  mt::GltfFixture many;
  std::vector<float> times(400), values(1200, 0.0f);
  for (size_t k = 0; k < times.size(); ++k) times[k] = (float)k;
  const u32 in = many.add(times, gltf::kFloat, "SCALAR");
  const u32 vals = many.add(values, gltf::kFloat, "VEC3");
  std::string nodes, channels;
  for (int i = 0; i < 1000; ++i) {
    nodes += std::string(i ? ", " : "") + "{\"name\": \"n" + std::to_string(i) + "\"}";
    channels += std::string(i ? ", " : "") + "{\"sampler\": 0, \"target\": {\"node\": " + std::to_string(i) +
                ", \"path\": \"translation\"}}";
  }
  many.members = "\"nodes\": [" + nodes + "], \"animations\": [{\"name\": \"crowd\", \"channels\": [" + channels +
                 "], \"samplers\": [{\"input\": " + std::to_string(in) + ", \"output\": " + std::to_string(vals) + "}]}]";
  const std::string crowd = many.write_glb(temp.path, "crowd");
  const std::string crowd_out = temp.path + "/crowd.anim";
  VORN_CHECK(kSuite, "a bake past a million keys is refused with its line, no file written",
             !mesh_bake_gltf_node_anim(crowd.c_str(), "crowd", crowd_out.c_str()) &&
                 log.has("animation `crowd` in `" + crowd + "` bakes 1200000 keys, more than 1048576; nothing written") &&
                 !fs::exists(crowd_out));
}

}  // namespace

static void register_mesh_gltf() {
  vorn::test::register_test("mesh.import", "glTF containers", gltf_containers);
  vorn::test::register_test("mesh.import", "glTF nodes and primitives", gltf_nodes_and_primitives);
  vorn::test::register_test("mesh.import", "glTF an unnamed node's element takes its mesh's name", gltf_element_names);
  vorn::test::register_test("mesh.import", "glTF attribute types", gltf_attribute_types);
  vorn::test::register_test("mesh.import", "glTF normals through a scaled node", gltf_normals_through_the_node);
  vorn::test::register_test("mesh.import", "glTF accessor reads, each component type", gltf_accessor_reads);
  vorn::test::register_test("mesh.import", "glTF node transforms, every term", gltf_node_transforms);
  vorn::test::register_test("mesh.import", "glTF view strides, each end", gltf_view_strides);
  vorn::test::register_test("mesh.import", "glTF texture view uv sets past 255", gltf_texture_view_sets);
  vorn::test::register_test("mesh.import", "glTF uv sets, each alone", gltf_uv_sets);
  vorn::test::register_test("mesh.import", "glTF uv set names just outside their class", gltf_uv_names_outside);
  vorn::test::register_test("mesh.import", "glTF the uv set of the base colour texture", gltf_uv_set_of_the_base_colour);
  vorn::test::register_test("mesh.import", "glTF refusals", gltf_refusals);
  vorn::test::register_test("mesh.import", "glTF buffer URIs, one byte at a time", gltf_buffer_uris);
  vorn::test::register_test("mesh.import", "glTF container lengths", gltf_container_lengths);
  vorn::test::register_test("mesh.import", "glTF data URIs", gltf_data_uris);
  vorn::test::register_test("mesh.import", "glTF result texts", gltf_result_texts);
  vorn::test::register_test("mesh.import", "glTF index counts", gltf_index_counts);
  vorn::test::register_test("mesh.import", "glTF skeletons and clips", gltf_skeletons_and_clips);
  vorn::test::register_test("mesh.import", "glTF skin joints past 255 and the first set of four", gltf_skin_joints_past_255);
  vorn::test::register_test("mesh.import", "glTF materials and images", gltf_materials);
  vorn::test::register_test("mesh.import", "glTF images past a link out", gltf_images_past_links);
  vorn::test::register_test("mesh.import", "glTF node animation bake", gltf_node_anims);
}
VORN_TEST_REGISTRAR(register_mesh_gltf);

}}  // namespace VORN_UNIT
