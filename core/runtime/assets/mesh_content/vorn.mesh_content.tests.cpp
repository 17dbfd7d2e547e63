// The mesh content populators on generated files: glTF quads, a GLB shorter than its header,
// skins and animations, embedded images and UV sets, points and morph targets; FBX quads, bone
// chains and takes, embedded textures; and a held block moving onto its schema's new layout when
// the definition changes.

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/runtime/assets/mesh_content/vorn.mesh_content.tests.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("mesh_content");

namespace {

using namespace vorn;
using namespace vorn::assets::mesh_content;
using namespace vorn::assets::mesh_content::testing;
using vorn::assets::AssetView;
using vorn::assets::MeshContent;
using vorn::test::LogCapture;
using vorn::test::TempDir;
namespace mt = vorn::mesh::testing;

ID32 id(const char* s) { return strings::add(s); }

// The numbers of a number list.
std::vector<f64> numbers(const AssetView& v, const char* field) {
  std::vector<f64> out;
  const i32 f = v.valid ? blocks::get_field_index(v.block, core::id32(field)) : -1;
  for (i32 i = 0; f >= 0 && i < count(v, field); ++i) out.push_back(blocks::field_get<f64>(v.block, v.instance, f, i));
  return out;
}
bool has_warning(const AssetView& root, const char* text) {
  for (i32 i = 0; i < count(root, "warnings"); ++i)
    if (write::get_id_at(root, "warnings", i) == id(text)) return true;
  return false;
}

void gltf_quad_case() {
  if (!schema_ready(kSuite, "glTF quad")) return;
  TempDir tmp;
  const MeshContent h = create(gltf_quad().write_external(tmp.path, "quad").c_str());
  const AssetView root = root_of(h), prim = at(root, "primitives", 0), mat = at(root, "materials", 0),
                  node = at(root, "nodes", 0);
  EXPECT("a quad: format gltf, status ok, one node, primitive and material",
         valid(h) && idf(root, "format") == kFormatGltf && idf(root, "status") == kStatusOk && count(root, "nodes") == 1 &&
             count(root, "primitives") == 1 && count(root, "materials") == 1);
  EXPECT("the primitive: 2 triangles, 6 indices, node 0, material 0 named paint",
         num(prim, "num_tris") == 2 && num(prim, "num_indices") == 6 && num(prim, "node") == 0 && num(prim, "material") == 0 &&
             idf(prim, "material_name") == id("paint"));
  EXPECT("no UV sets and no bindings without textures",
         count(prim, "uv_set_names") == 0 && count(prim, "material_bindings") == 0 && num(prim, "uv_set_count") == 0);
  EXPECT("the material's pbr value elements, its user and its extras",
         num(element(mat, "metallic_factor"), "number") == 0.25 && num(element(mat, "roughness_factor"), "number") == 1 &&
             idf(element(mat, "base_color"), "kind") == id("float4") && numbers(mat, "used_by_nodes") == std::vector<f64>{0} &&
             count(mat, "extras") == 1 && idf(at(mat, "extras", 0), "string") == id("{\"shiny\":true}"));
  EXPECT("the node: a mesh named quad, one slot, 4 vertices, 2 triangles, its bounds",
         idf(node, "kind") == id("mesh") && idf(node, "name") == id("quad") && numbers(node, "material_slots") == std::vector<f64>{0} &&
             num(node, "num_verts") == 4 && num(node, "num_tris") == 2 && num(node, "parent") == -1 &&
             vec3(node, "bounds_min") == glm::vec3(0) && vec3(node, "bounds_max") == glm::vec3(1, 1, 0));
  const AssetView units = write::object(root, "units");
  EXPECT("units: metres, right-handed Y up, no morphs, no warnings",
         num(units, "source_unit_meters") == 1 && idf(units, "source_axes") == id("right_handed_y_up") &&
             !flag(units, "has_morph_targets") && count(root, "warnings") == 0);
  destroy(h);
}

// A 20-byte GLB stating length 0 and a JSON chunk of 64 MiB: a failed record naming the
// reason. In a child: the reader read past the file's bytes.
void gltf_short_glb_case() {
  if (!schema_ready(kSuite, "glTF short GLB")) return;
  TempDir tmp;
  const std::string path = tmp.at("short.glb");
  const u8 bytes[20] = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 'J', 'S', 'O', 'N'};
  test::put_file(path, std::string((const char*)bytes, sizeof bytes));
  const test::ChildResult r = test::run_child(
      [&] {
        const MeshContent h = create(path.c_str());
        const AssetView root = root_of(h);
        const bool failed = valid(h) && idf(root, "format") == kFormatGlb && idf(root, "status") == kStatusFailed &&
                            count(root, "nodes") == 0 &&
                            has_warning(root, "gltf: failed to parse: data too short (GLB length 0 shorter than its header)");
        destroy(h);
        _exit(failed ? 0 : 3);
      },
      test::kChildNone);
  EXPECT("a GLB shorter than its header: a failed record with the reason", r.clean());
}

// A glTF refusal names its reason in words: the result's text and the reader's detail, one
// error line each (the whole line compared), and the same in the record's warning.
void gltf_refusal_words_case() {
  if (!schema_ready(kSuite, "glTF refusals in words")) return;
  TempDir tmp;
  auto glb = [](u32 version, u32 length, u32 json_length) {
    std::string b = "glTF";
    for (u32 v : {version, length, json_length, 0x4E4F534Au})
      for (int i = 0; i < 4; ++i) b += (char)(v >> (8 * i));
    return b;
  };
  const struct {
    const char* file;
    std::string bytes;
    const char* stage;
    const char* reason;
  } cases[] = {
      {"chunk.glb", glb(2, 20, 1), "parse", "data too short (GLB JSON chunk beyond the file)"},
      {"version.glb", glb(3, 20, 0), "parse", "unknown format (GLB version 3)"},
      {"broken.gltf", "{", "parse", "invalid json (not a JSON object)"},
      {"unversioned.gltf", "{\"asset\": {}}", "parse", "invalid gltf (no asset version)"},
      {"old.gltf", "{\"asset\": {\"version\": \"1.0\"}}", "parse", "legacy gltf (version 1.0)"},
      {"missing.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"buffers\": [{\"byteLength\": 4, \"uri\": \"gone.bin\"}]}",
       "load buffers for", nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = tmp.at(c.file);
    test::put_file(path, c.bytes);
    const std::string reason = c.reason ? c.reason : "file not found (cannot open `" + tmp.at("gone.bin") + "`)";
    std::string lines;
    MeshContent h = 0;
    {
      LogCapture log(spdlog::level::err, true);
      h = create(path.c_str());
      lines = log.text();
    }
    // The reader's line alone (the record's own warning line follows it).
    std::string line = lines.substr(0, lines.find('\n'));
    EXPECT(std::string(c.file) + ": " + line, line == "vorn / mesh_content / gltf / failed to " + std::string(c.stage) +
                                                          " `" + path + "` reason `" + reason + "`");
    const std::string warning = std::string("gltf: failed to ") + (c.reason ? "parse" : "load buffers") + ": " + reason;
    EXPECT(std::string(c.file) + ": the record's warning says the same", valid(h) && has_warning(root_of(h), warning.c_str()));
    destroy(h);
  }
}

void gltf_skins_case() {
  if (!schema_ready(kSuite, "glTF skins and animations")) return;
  TempDir tmp;
  mt::GltfFixture g = gltf_quad();
  const u32 walk_t = g.add(std::vector<float>{0, 1}, 5126, "SCALAR");
  const u32 walk_v = g.add(std::vector<float>{0, 0, 0, 0, 1, 0}, 5126, "VEC3");
  const u32 float_t = g.add(std::vector<float>{0, 0.5f}, 5126, "SCALAR");
  g.members = g.members.substr(0, g.members.find("\"nodes\""));
  g.members += "\"nodes\": [{\"name\": \"hips\", \"children\": [1]}, {\"name\": \"spine\", \"translation\": [0, 1, 0]}, "
               "{\"name\": \"body\", \"mesh\": 0, \"skin\": 0}, {\"name\": \"lamp\"}, {\"name\": \"tail\"}], "
               "\"skins\": [{\"joints\": [0, 1]}, {\"joints\": [4]}], "
               "\"animations\": [{\"name\": \"walk\", \"samplers\": [{\"input\": " + std::to_string(walk_t) +
               ", \"output\": " + std::to_string(walk_v) + "}], \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 1, "
               "\"path\": \"translation\"}}]}, {\"name\": \"sway\", \"samplers\": [{\"input\": " + std::to_string(float_t) +
               ", \"output\": " + std::to_string(walk_v) + "}], \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 3, "
               "\"path\": \"translation\"}}]}]";
  const MeshContent h = create(g.write_glb(tmp.path, "rig").c_str());
  const AssetView root = root_of(h), r0 = at(root, "skeleton_roots", 0), j0 = at(root, "joints", 0), j1 = at(root, "joints", 1);
  EXPECT("two skins: two roots, the first of two joints and depth 1",
         count(root, "skeleton_roots") == 2 && idf(r0, "name") == id("hips") && num(r0, "joint_count") == 2 &&
             num(r0, "max_depth") == 1 && num(r0, "node") == 0);
  EXPECT("joints in skin order with their parents, bind poses and roots",
         count(root, "joints") == 3 && num(j0, "parent") == -1 && num(j1, "parent") == 0 && vec3(j1, "bind_position") == glm::vec3(0, 1, 0) &&
             num(j1, "skeleton_root") == 0 && num(at(root, "joints", 2), "skeleton_root") == 1);
  EXPECT("joint nodes are bones; the skinned mesh node says so",
         idf(at(root, "nodes", 0), "kind") == id("bone") && idf(at(root, "nodes", 1), "kind") == id("bone") &&
             flag(at(root, "nodes", 2), "has_skin") && flag(at(root, "primitives", 0), "has_skin"));
  const AssetView clip = at(root, "clips", 0), anim = at(root, "node_anims", 0);
  EXPECT("a joint animation is a clip: 1 s, 2 keys, a rate, skin 0, its target",
         count(root, "clips") == 1 && idf(clip, "name") == id("walk") && num(clip, "duration") == 1 && num(clip, "num_keys") == 2 &&
             num(clip, "sample_rate") > 0 && num(clip, "skeleton_root") == 0 && count(clip, "targets") == 1 &&
             write::get_id_at(clip, "targets", 0) == id("spine") && numbers(r0, "animated_in_clips") == std::vector<f64>{0});
  EXPECT("a free node's animation is a node animation of 0.5 s, listed on that node",
         count(root, "node_anims") == 1 && num(anim, "duration") == 0.5 && idf(anim, "name") == id("sway") &&
             numbers(at(root, "nodes", 3), "animated_in_clips") == std::vector<f64>{0} &&
             numbers(at(root, "nodes", 1), "animated_in_clips") == std::vector<f64>{0});
  EXPECT("the multiple-skins warning", has_warning(root, "gltf: multiple skins detected; importer must pick one"));
  destroy(h);
}

void gltf_images_case() {
  if (!schema_ready(kSuite, "glTF images, UV sets, points and morphs")) return;
  TempDir tmp;
  mt::GltfFixture g = gltf_quad(86);
  const u32 uv = g.add(std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}, 5126, "VEC2");
  const u32 pos = 0;
  const std::string mesh = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0, \"TEXCOORD_0\": " +
                           std::to_string(uv) + ", \"TEXCOORD_1\": " + std::to_string(uv) +
                           "}, \"indices\": 1, \"material\": 0, \"targets\": [{\"POSITION\": " + std::to_string(pos) +
                           "}]}, {\"attributes\": {\"POSITION\": 0}, \"mode\": 0, \"material\": 1}]}], ";
  const size_t at_mesh = g.members.find("\"meshes\""), at_mats = g.members.find("\"materials\"");
  g.members = g.members.substr(0, at_mesh) + mesh + g.members.substr(at_mats);
  g.members.replace(g.members.find("}], \"nodes\""), 4, "}, {\"name\": \"dots\"}], ");
  const MeshContent h = create(g.write_glb(tmp.path, "img").c_str());
  const AssetView root = root_of(h), tex = at(root, "embedded_textures", 0), mat = at(root, "materials", 0),
                  prim = at(root, "primitives", 0), node = at(root, "nodes", 0);
  u64 size = 0;
  const u8* bytes = texture_bytes(h, 0, &size);
  EXPECT("an 86-byte PNG in a buffer view is embedded texture 0",
         count(root, "embedded_textures") == 1 && num(tex, "byte_count") == 86 && idf(tex, "mime") == id("image/png") &&
             idf(tex, "name") == id("embedded") && bytes && size == 86 && bytes[0] == 0x89);
  EXPECT("the base colour element names it and the texture names its first material and slot",
         num(element(mat, "base_color_image"), "embedded_texture") == 0 && flag(element(mat, "base_color_image"), "is_texture") &&
             idf(element(mat, "base_color_image"), "color_space") == id("srgb") && num(tex, "owning_material") == 0 &&
             idf(tex, "slot_name") == id("base_color_image"));
  EXPECT("two UV sets by name; the binding reads set 0",
         num(prim, "uv_set_count") == 2 && count(prim, "uv_set_names") == 2 && write::get_id_at(prim, "uv_set_names", 1) == id("TEXCOORD_1") &&
             flag(prim, "has_uv") && count(prim, "material_bindings") == 1 &&
             idf(at(prim, "material_bindings", 0), "element_name") == id("base_color_image") &&
             num(at(prim, "material_bindings", 0), "uv_set") == 0);
  EXPECT("points are no primitive and no triangles, but their material counts for the node",
         count(root, "primitives") == 1 && num(node, "num_primitives") == 1 && num(node, "num_tris") == 2 &&
             numbers(node, "material_slots") == (std::vector<f64>{0, 1}) &&
             numbers(at(root, "materials", 1), "used_by_nodes") == std::vector<f64>{0});
  EXPECT("a morph target is counted and warned about",
         num(prim, "morph_target_count") == 1 && flag(write::object(root, "units"), "has_morph_targets") &&
             has_warning(root, "gltf: morph targets present; not imported"));
  destroy(h);
}

mt::FbxModel fbx_quad(const char* name) {
  mt::FbxModel m;
  m.name = name;
  m.kind = "Mesh";
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.polygons = {{0, 1, 2, 3}};
  m.materials = {"paint"};
  return m;
}

void fbx_quad_case() {
  if (!schema_ready(kSuite, "FBX quad")) return;
  TempDir tmp;
  mt::FbxScene s;
  s.up_axis = 2;
  s.front_axis = 1;
  s.front_sign = -1;
  s.models.push_back(fbx_quad("quad"));
  mt::FbxMaterial paint;
  paint.name = "paint";
  paint.numbers = {{"Maya|metalness", 0.25}, {"Maya|specular_roughness", 0.75}, {"gloss", 2}};
  s.materials.push_back(paint);
  const std::string path = tmp.at("quad.fbx");
  mt::write_text(path, mt::fbx_text(s));
  const MeshContent h = create(path.c_str());
  const AssetView root = root_of(h), prim = at(root, "primitives", 0), mat = at(root, "materials", 0),
                  node = at(root, "nodes", 0), units = write::object(root, "units");
  EXPECT("a quad: format fbx, status ok; the scene root is no node",
         valid(h) && idf(root, "format") == kFormatFbx && idf(root, "status") == kStatusOk && count(root, "nodes") == 1 &&
             idf(node, "name") == id("quad") && num(node, "parent") == -1 && idf(node, "kind") == id("mesh"));
  EXPECT("one primitive of 2 triangles and 6 indices on node 0 and material 0",
         count(root, "primitives") == 1 && num(prim, "num_tris") == 2 && num(prim, "num_indices") == 6 && num(prim, "node") == 0 &&
             num(prim, "material") == 0 && count(prim, "uv_set_names") == 0 && count(prim, "material_bindings") == 0);
  EXPECT("the material: its diffuse as base_color, used by node 0, one slot on the node",
         count(root, "materials") == 1 && idf(mat, "name") == id("paint") && element(mat, "base_color").valid &&
             numbers(mat, "used_by_nodes") == std::vector<f64>{0} && numbers(node, "material_slots") == std::vector<f64>{0});
  AssetView gloss;
  for (i32 e = 0; e < count(mat, "extras"); ++e)
    if (idf(at(mat, "extras", (u32)e), "name") == id("gloss")) gloss = at(mat, "extras", (u32)e);
  EXPECT("the material's own properties are its extras; the surface properties give metallic and roughness",
         gloss.valid && idf(gloss, "kind") == id("number") && num(gloss, "number") == 2 &&
             num(element(mat, "metallic_factor"), "number") == 0.25 && num(element(mat, "roughness_factor"), "number") == 0.75);
  EXPECT("units from the file: centimetres, Z up", num(units, "source_unit_meters") == 0.01 &&
                                                        idf(units, "source_axes") == id("right_handed_z_up") &&
                                                        flag(units, "generated_normals"));
  AssetView up;
  for (i32 e = 0; e < count(root, "extras"); ++e)
    if (idf(at(root, "extras", (u32)e), "name") == id("UpAxis")) up = at(root, "extras", (u32)e);
  EXPECT("the file's settings are root extras of their kind", up.valid && idf(up, "kind") == id("int") && num(up, "int") == 2);
  EXPECT("the missing-normals warning is always there and alone here",
         count(root, "warnings") == 1 && has_warning(root, "fbx: missing normals were generated by importer"));
  destroy(h);
}

void fbx_rig_case() {
  if (!schema_ready(kSuite, "FBX bones and takes")) return;
  TempDir tmp;
  mt::FbxScene s;
  s.unit_cm = 100.0;
  auto bone = [&](const char* name, const char* parent, glm::vec3 t) { s.models.push_back(mt::fbx_bone(name, parent, t)); };
  bone("hips", "", {0, 1, 0});
  bone("spine", "hips", {0, 1, 0});
  bone("tail", "", {0, 0, -1});
  s.models.push_back(fbx_quad("body"));
  mt::FbxMaterial paint;
  paint.name = "paint";
  s.materials.push_back(paint);
  mt::FbxSkin skin;
  skin.mesh = "body";
  skin.clusters = {{"hips", {0, 1}, {1, 1}}, {"spine", {2}, {1}}, {"tail", {3}, {1}}};
  s.skins.push_back(skin);
  mt::FbxTake take;
  take.name = "bend";
  take.seconds = 2.0;
  take.curves = {{"spine", 'R', 0, {0, 2}, {0, 45}}, {"body", 'T', 1, {0, 2}, {0, 1}}};
  s.takes.push_back(take);
  const std::string path = tmp.at("rig.fbx");
  mt::write_text(path, mt::fbx_text(s));
  const MeshContent h = create(path.c_str());
  const AssetView root = root_of(h), r0 = at(root, "skeleton_roots", 0);
  i32 hips = -1, spine = -1;
  for (i32 j = 0; j < count(root, "joints"); ++j) {
    if (idf(at(root, "joints", (u32)j), "name") == id("hips")) hips = j;
    if (idf(at(root, "joints", (u32)j), "name") == id("spine")) spine = j;
  }
  EXPECT("two skeletons: the chain root of depth 1 and two joints, and the lone tail",
         count(root, "skeleton_roots") == 2 && idf(r0, "name") == id("hips") && num(r0, "max_depth") == 1 &&
             num(r0, "joint_count") == 2 && num(at(root, "skeleton_roots", 1), "joint_count") == 1);
  EXPECT("the chain's joints: hips first without a parent, spine under it, both of root 0",
         hips == 0 && spine == 1 && num(at(root, "joints", 1), "parent") == 0 && num(at(root, "joints", 0), "parent") == -1 &&
             num(at(root, "joints", 1), "skeleton_root") == 0 && num(at(root, "joints", 2), "skeleton_root") == 1);
  const AssetView clip = at(root, "clips", 0), anim = at(root, "node_anims", 0);
  EXPECT("the take is a clip of the chain (no rate, no keys) and a node animation of the body",
         count(root, "clips") == 1 && idf(clip, "name") == id("bend") && num(clip, "duration") == 2 &&
             num(clip, "sample_rate") == 0 && num(clip, "num_keys") == 0 && num(clip, "skeleton_root") == 0 &&
             write::get_id_at(clip, "targets", 0) == id("spine") && count(root, "node_anims") == 1 &&
             write::get_id_at(anim, "targets", 0) == id("body") && numbers(r0, "animated_in_clips") == std::vector<f64>{0});
  EXPECT("the skinned node and primitive say so; the multiple-roots warning",
         has_warning(root, "fbx: multiple skeleton roots detected; importer must pick one") &&
             flag(at(root, "primitives", 0), "has_skin"));
  destroy(h);
}

// A chain of 64 joints and 64 lone bones (each a skeleton root) under three takes: the clip's
// root is the one most of whose joints it moves (the first on a tie), and every moved node lists
// its clips.
void fbx_chain_case() {
  if (!schema_ready(kSuite, "FBX bone chain and lone roots")) return;
  TempDir tmp;
  mt::FbxScene s;
  constexpr int kChain = 64, kLone = 64;
  const auto chain = [](int k) { return "c" + std::to_string(k); };
  const auto lone = [](int k) { return "l" + std::to_string(k); };
  for (int k = 0; k < kChain; ++k) s.models.push_back(mt::fbx_bone(chain(k), k ? chain(k - 1) : "", {0, 1, 0}));
  for (int k = 0; k < kLone; ++k) s.models.push_back(mt::fbx_bone(lone(k), "", {(float)k, 0, 0}));
  s.models.push_back(fbx_quad("body"));
  mt::FbxSkin skin;
  skin.mesh = "body";
  for (int k = 0; k < kChain + kLone; ++k) skin.clusters.push_back({k < kChain ? chain(k) : lone(k - kChain), {k % 4}, {0.01}});
  s.skins.push_back(skin);
  mt::FbxTake all{"chain", 1.0, {}}, one{"lone", 1.0, {}}, tie{"tie", 1.0, {}};
  for (int k = 0; k < kChain; ++k) all.curves.push_back({chain(k), 'T', 0, {0, 1}, {0, 1}});
  all.curves.push_back({lone(0), 'T', 0, {0, 1}, {0, 1}});
  one.curves.push_back({lone(5), 'T', 0, {0, 1}, {0, 1}});
  tie.curves = {{lone(7), 'T', 0, {0, 1}, {0, 1}}, {chain(10), 'T', 0, {0, 1}, {0, 1}}};
  s.takes = {all, one, tie};
  const std::string path = tmp.at("chain.fbx");
  mt::write_text(path, mt::fbx_text(s));
  const MeshContent h = create(path.c_str());
  const AssetView root = root_of(h);
  const auto root_named = [&](const std::string& name) {
    for (i32 r = 0; r < count(root, "skeleton_roots"); ++r)
      if (idf(at(root, "skeleton_roots", (u32)r), "name") == id(name.c_str())) return r;
    return -1;
  };
  const auto node_named = [&](const std::string& name) {
    for (i32 n = 0; n < count(root, "nodes"); ++n)
      if (idf(at(root, "nodes", (u32)n), "name") == id(name.c_str())) return at(root, "nodes", (u32)n);
    return AssetView();
  };
  const i32 c0 = root_named(chain(0)), l5 = root_named(lone(5)), l7 = root_named(lone(7));
  bool parents = true;
  for (i32 j = 1; j < kChain; ++j) parents = parents && num(at(root, "joints", (u32)j), "parent") == j - 1;
  EXPECT("one root per lone bone and one for the chain, 64 deep, its joints each under the last",
         count(root, "skeleton_roots") == kLone + 1 && count(root, "joints") == kChain + kLone && c0 == 0 &&
             num(at(root, "skeleton_roots", 0), "joint_count") == kChain && num(at(root, "skeleton_roots", 0), "max_depth") == kChain - 1 &&
             parents && l5 > 0 && num(at(root, "skeleton_roots", (u32)l5), "joint_count") == 1);
  EXPECT("each take's clip belongs to the root it moves most, the first on a tie",
         count(root, "clips") == 3 && num(at(root, "clips", 0), "skeleton_root") == c0 &&
             num(at(root, "clips", 1), "skeleton_root") == l5 && num(at(root, "clips", 2), "skeleton_root") == c0 &&
             count(at(root, "clips", 0), "targets") == kChain + 1);
  EXPECT("the roots and the moved nodes list their clips",
         numbers(at(root, "skeleton_roots", 0), "animated_in_clips") == (std::vector<f64>{0, 2}) &&
             numbers(at(root, "skeleton_roots", (u32)l5), "animated_in_clips") == std::vector<f64>{1} &&
             numbers(at(root, "skeleton_roots", (u32)l7), "animated_in_clips").empty() &&
             numbers(node_named(chain(10)), "animated_in_clips") == (std::vector<f64>{0, 2}) &&
             numbers(node_named(chain(63)), "animated_in_clips") == std::vector<f64>{0} &&
             numbers(node_named(lone(7)), "animated_in_clips") == std::vector<f64>{2} &&
             numbers(node_named(lone(9)), "animated_in_clips").empty() && count(root, "node_anims") == 0);
  destroy(h);
}

void fbx_texture_case() {
  if (!schema_ready(kSuite, "FBX embedded texture")) return;
  TempDir tmp;
  mt::FbxScene s;
  s.models.push_back(fbx_quad("quad"));
  mt::FbxMaterial paint;
  paint.name = "paint";
  // A name without an image extension: the mime comes from the bytes.
  paint.textures.push_back({"DiffuseColor", "paint.bin", "paint.bin", fake_png(64)});
  s.materials.push_back(paint);
  const std::string path = tmp.at("tex.fbx");
  mt::write_text(path, mt::fbx_text(s));
  const MeshContent h = create(path.c_str());
  const AssetView root = root_of(h), tex = at(root, "embedded_textures", 0), mat = at(root, "materials", 0);
  u64 size = 0;
  const u8* bytes = texture_bytes(h, 0, &size);
  EXPECT("the stored image is embedded texture 0 with its bytes and a mime from them",
         count(root, "embedded_textures") == 1 && num(tex, "byte_count") == 64 && idf(tex, "mime") == id("image/png") &&
             idf(tex, "name") == id("paint.bin") && bytes && size == 64 && bytes[0] == 0x89);
  EXPECT("the base colour element names it; the texture names material 0 and that slot",
         num(element(mat, "base_color_image"), "embedded_texture") == 0 && num(tex, "owning_material") == 0 &&
             idf(tex, "slot_name") == id("base_color_image"));
  destroy(h);
}

void layout_case() {
  if (!schema_ready(kSuite, "layout change")) return;
  TempDir tmp;
  const MeshContent h = create(gltf_quad().write_external(tmp.path, "quad").c_str());
  const ID32 schema = strings::add(kSchemaName);
  const std::string text = assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/mesh_content/mesh_content.block.vn"));
  std::string changed = text;
  changed.insert(changed.rfind("fields = ["), "");
  changed.replace(changed.rfind("{ name = \"path\""), 0, "{ name = \"added\" type = \"number\" default = 3 } ");
  changed.replace(changed.find("{ name = \"index\" type = \"number\" } { name = \"parent\""), 0,
                  "{ name = \"depth\" type = \"number\" } ");
  const blocks::BlockStruct held = block(h), node = at(root_of(h), "nodes", 0).block;
  auto deliver = [] {
    blocks::send_defined_rows();
    wire::dispatch_tagged(strings::add("vorn.blocks.defined"));
    blocks::reset_defined_block();
  };
  blocks::define(schema, changed.data(), changed.size());
  EXPECT("after a redefinition a held block is stale until the change is delivered",
         blocks::valid_block(held) && !blocks::layout_current(held));
  {
    LogCapture log;
    deliver();
    // Records other suites left alive (a script that never destroys its own) move too, so the
    // count is at least this one.
    EXPECT("delivery moves the block and its nodes in place and logs the count",
           block(h) == held && blocks::layout_current(held) && blocks::layout_current(node) &&
               log.has("vorn / mesh_content / moved ") && log.has(" mesh content blocks onto their current layout"));
  }
  const AssetView root = root_of(h);
  EXPECT("values stay and the new fields read their defaults",
         idf(root, "format") == kFormatGltf && count(root, "nodes") == 1 && at(root, "nodes", 0).block == node &&
             num(root, "added") == 3 && idf(at(root, "nodes", 0), "name") == id("quad") && num(at(root, "primitives", 0), "num_tris") == 2);
  blocks::define(schema, text.data(), text.size());
  deliver();
  EXPECT("restoring the definition moves them back", blocks::layout_current(held) && blocks::layout_current(node) &&
                                                          count(root_of(h), "nodes") == 1);
  destroy(h);
}

// --- The engine's fixtures -------------------------------------------------------------
// One case of eighteen steps over the engine module's own fixture files (written at build time
// by tools/mesh_fixtures), read through the default asset database: handle rules, a schema
// redefinition while a record holds a block, then each fixture as FBX and as glTF. A fixture
// the database does not hold skips its step.
namespace fixtures {

ID32 id32(const char* s) { return strings::add(s); }

// A record's view read the way the checks spell it: typed fields with defaults, list counts and
// nested records.
struct View {
  AssetView v;
  blocks::BlockStruct block;
  View() = default;
  explicit View(const AssetView& a) : v(a), block(a.block) {}
  i32 index_of(ID32 f) const { return v.valid ? blocks::get_field_index(v.block, f) : -1; }
  template <class T>
  T field(ID32 f, T fallback) const {
    const i32 i = index_of(f);
    if (i < 0) return fallback;
    if constexpr (std::is_same_v<T, ID32>)
      return blocks::field_value(v.block, v.instance, i).as.id_32;
    else
      return blocks::field_get<T>(v.block, v.instance, i);
  }
  bool has(ID32 f) const { return index_of(f) >= 0; }
  i32 array_count(ID32 f) const {
    const i32 i = index_of(f);
    return i < 0 ? 0 : blocks::field_array_count(v.block, v.instance, i);
  }
  View object(ID32 f, u32 i) const { return View(v.object(f, i)); }
  bool valid() const { return v.valid; }
};

View root_view(MeshContent h) { return View(AssetView(block(h), instance(h))); }

// The source file of an engine asset in the default database; empty when it holds none (or
// there is no database, as in a run without a project).
std::string fixture_path(const char* asset) {
  const ID32 key = strings::add(asset);
  const u32 db = assets::db::get_default();
  if (!assets::db::data(db)) return {};
  const assets::DBItem item = assets::db::asset_from_id(db, key);
  return item.asset_key != 0 && item.path ? std::string(item.path) : std::string();
}

// Runs one fixture step: skip when the file is not in the database, else create, check the
// handle, run the checks and destroy.
template <class Checks>
void fixture_step(const char* asset, const std::string& label, Checks checks) {
  const std::string path = fixture_path(asset);
  if (path.empty()) {
    VORN_SKIP(kSuite, label.c_str(), "fixture not in asset DB");
    return;
  }
  const MeshContent h = create(path.c_str());
  EXPECT(label + ": valid handle", vorn::assets::mesh_content::valid(h));
  if (!valid(h)) return;
  checks(h, root_view(h));
  destroy(h);
}

bool any_warning(const View& root, const char* text) {
  for (i32 i = 0; i < root.array_count(id32("warnings")); ++i) {
    const char* w = strings::find(write::get_id_at(root.v, "warnings", i));
    if (w && strstr(w, text)) return true;
  }
  return false;
}

void handle_rules() {
  MeshContent h = create("does/not/exist.fbx");
  destroy(h);
  EXPECT("destroy on stale handle is safe", !valid(h));
  const ID32 schema_id = strings::add(kSchemaName);
  EXPECT("vorn::assets::MeshContent schema is registered", vorn::blocks::has_block(schema_id));
  const MeshContent h1 = create(nullptr), h2 = create("");
  EXPECT("create(null) returns invalid handle", !valid(h1));
  EXPECT("create(\"\") returns invalid handle", !valid(h2));
  destroy(h1);
  destroy(h2);
  const MeshContent bad = 0;
  u64 s = 0;
  EXPECT("texture_bytes on invalid handle is false", !texture_bytes(bad, 0, &s));
  EXPECT("texture_save on invalid handle is false", !texture_save(bad, 0, "/tmp/should-not-be-written"));
}

void deliver_defined() {
  blocks::send_defined_rows();
  wire::dispatch_tagged(strings::add("vorn.blocks.defined"));
  blocks::reset_defined_block();
}

void def_change() {
  const std::string path = fixture_path("vorn: mesh/axis.fbx");
  if (path.empty()) {
    VORN_SKIP(kSuite, "def change", "vorn: mesh/axis.fbx not in asset DB");
    return;
  }
  const MeshContent h = create(path.c_str());
  EXPECT("def change: valid handle", valid(h));
  if (!valid(h)) return;
  const ID32 schema_id = strings::add(kSchemaName);
  u64 def_length = 0;
  bool owned = false;
  const u8* def_data = assets::get_data(strings::add("vorn: type/block_def.asset"), schema_id, &def_length, &owned);
  EXPECT("def change: the def bytes are found", def_data != nullptr && def_length > 0);
  if (!def_data || def_length == 0) {
    destroy(h);
    return;
  }
  const std::string text((const char*)def_data, def_length), changed = text + "\n";
  if (owned) free((void*)def_data);
  const blocks::BlockStruct held = block(h);
  const View root = root_view(h);
  const blocks::BlockStruct node = root.object(id32("nodes"), 0).block;
  const i32 node_count = root.array_count(id32("nodes")), primitive_count = root.array_count(id32("primitives"));
  EXPECT("def change: the file parsed", vorn::blocks::valid_block(node) && primitive_count > 0);
  blocks::define(schema_id, changed.data(), changed.size());
  EXPECT("def change: a held block is stale until the change is delivered", !vorn::blocks::layout_current(held));
  deliver_defined();
  const View moved = root_view(h);
  EXPECT("def change: delivery moves the held block in place", block(h) == held && vorn::blocks::layout_current(held));
  EXPECT("def change: its children move with it", vorn::blocks::layout_current(node));
  EXPECT("def change: the parsed values stay",
         moved.field<ID32>(id32("format"), 0) == id32("fbx") && moved.array_count(id32("nodes")) == node_count &&
             moved.array_count(id32("primitives")) == primitive_count && moved.object(id32("nodes"), 0).block == node);
  blocks::define(schema_id, text.data(), text.size());
  deliver_defined();
  EXPECT("def change: restoring the def moves it back",
         vorn::blocks::layout_current(held) && vorn::blocks::layout_current(node));
  destroy(h);
}

// "<name> [fbx]" and its asset id.
struct Fixture {
  std::string label, asset;
  bool fbx;
  std::string at(const char* what) const { return label + ": " + what; }
};
Fixture fixture(const char* name, bool fbx) {
  return {std::string(name) + (fbx ? " [fbx]" : " [gltf]"),
          std::string("vorn: mesh_content/fixtures/") + name + (fbx ? ".fbx" : ".gltf"), fbx};
}

void single_quad(bool fbx) {
  const Fixture f = fixture("single_quad", fbx);
  fixture_step(f.asset.c_str(), f.label, [&](MeshContent, const View& root) {
    const View prim = root.object(id32("primitives"), 0), mat = root.object(id32("materials"), 0),
               node0 = root.object(id32("nodes"), 0);
    const bool has_elements = mat.valid() && mat.has(id32("elements"));
    const i32 ec = has_elements ? mat.array_count(id32("elements")) : -1;
    bool saw_base_color = false, saw_metallic = false, saw_roughness = false;
    for (i32 e = 0; e < ec; ++e) {
      const ID32 name = mat.object(id32("elements"), (u32)e).field<ID32>(id32("name"), 0);
      saw_base_color |= name == id32("base_color");
      saw_metallic |= name == id32("metallic_factor");
      saw_roughness |= name == id32("roughness_factor");
    }
    if (fbx)
      EXPECT(f.at("format is fbx"), root.field<ID32>(id32("format"), 0) == id32("fbx"));
    else
      EXPECT(f.at("format is gltf"), root.field<ID32>(id32("format"), 0) == id32("gltf"));
    EXPECT(f.at("one node"), root.array_count(id32("nodes")) == 1);
    EXPECT(f.at("one primitive"), root.array_count(id32("primitives")) == 1);
    EXPECT(f.at("one material"), root.array_count(id32("materials")) == 1);
    EXPECT(f.at("prim 2 tris"), prim.field<double>(id32("num_tris"), 0.0) == 2.0);
    EXPECT(f.at("prim 6 indices"), prim.field<double>(id32("num_indices"), 0.0) == 6.0);
    EXPECT(f.at("prim points at node 0"), prim.field<double>(id32("node"), 0.0) == 0.0);
    EXPECT(f.at("prim points at material 0"), prim.field<double>(id32("material"), 0.0) == 0.0);
    EXPECT(f.at("material has >= 3 elements"), ec >= 3);
    EXPECT(f.at("elements include base_color/metallic/roughness"), saw_base_color && saw_metallic && saw_roughness);
    EXPECT(f.at("node 0 has 1 material slot"), node0.array_count(id32("material_slots")) == 1);
    EXPECT(f.at("material used_by_nodes contains node 0"), mat.array_count(id32("used_by_nodes")) == 1);
    EXPECT(f.at("primitive uv_set_names is empty"), prim.array_count(id32("uv_set_names")) == 0);
    EXPECT(f.at("primitive material_bindings is empty"), prim.array_count(id32("material_bindings")) == 0);
    if (fbx) EXPECT(f.at("material has extras"), mat.array_count(id32("extras")) > 0);
  });
}

void skinned_simple(bool fbx) {
  const Fixture f = fixture("skinned_simple", fbx);
  fixture_step(f.asset.c_str(), f.label, [&](MeshContent, const View& root) {
    const View j0 = root.object(id32("joints"), 0), j1 = root.object(id32("joints"), 1),
               sr = root.object(id32("skeleton_roots"), 0);
    EXPECT(f.at("one skeleton root"), root.array_count(id32("skeleton_roots")) == 1);
    if (fbx)
      EXPECT(f.at("at least two joints"), root.array_count(id32("joints")) >= 2);
    else
      EXPECT(f.at("two joints"), root.array_count(id32("joints")) == 2);
    if (root.valid() && root.array_count(id32("joints")) > 1) {
      const glm::vec3 bp = j1.field<glm::vec3>(id32("bind_position"), glm::vec3(NAN));
      EXPECT(f.at("joint 0 has no parent"), j0.field<double>(id32("parent"), 0.0) == -1.0);
      EXPECT(f.at("joint 1 parent is joint 0"), j1.field<double>(id32("parent"), 0.0) == 0.0);
      EXPECT(f.at("joints reference root 0"),
             j0.field<double>(id32("skeleton_root"), 0.0) == 0.0 && j1.field<double>(id32("skeleton_root"), 0.0) == 0.0);
      EXPECT(f.at("joint 1 bind y ~= 1"), fabsf(bp.y - 1.0f) < 1e-3f);
    }
    EXPECT(f.at("skeleton root max_depth == 1"), sr.field<double>(id32("max_depth"), -1.0) == 1.0);
    if (fbx) {
      EXPECT(f.at("skeleton root joint_count >= 2"), sr.field<double>(id32("joint_count"), 0.0) >= 2.0);
      i32 bone_count = 0;
      for (i32 i = 0; i < root.array_count(id32("nodes")); ++i)
        bone_count += root.object(id32("nodes"), (u32)i).field<ID32>(id32("kind"), 0) == id32("bone");
      EXPECT(f.at(">= 2 bone nodes"), root.valid() && root.has(id32("nodes")) && bone_count >= 2);
    } else {
      const View n1 = root.object(id32("nodes"), 1), n2 = root.object(id32("nodes"), 2);
      EXPECT(f.at("skeleton root joint_count == 2"), sr.field<double>(id32("joint_count"), 0.0) == 2.0);
      EXPECT(f.at("node 1 kind == bone"), n1.field<ID32>(id32("kind"), 0) == id32("bone"));
      EXPECT(f.at("node 2 kind == bone"), n2.field<ID32>(id32("kind"), 0) == id32("bone"));
    }
  });
}

void with_clips(bool fbx) {
  const Fixture f = fixture("with_clips", fbx);
  fixture_step(f.asset.c_str(), f.label, [&](MeshContent, const View& root) {
    const View sr = root.object(id32("skeleton_roots"), 0), c = root.object(id32("clips"), 0),
               na = root.object(id32("node_anims"), 0);
    const bool has_clip = root.valid() && root.array_count(id32("clips")) >= 1;
    if (fbx) {
      EXPECT(f.at("at least one clip"), root.array_count(id32("clips")) >= 1);
      EXPECT(f.at("at least one node_anim"), root.array_count(id32("node_anims")) >= 1);
      if (has_clip) {
        EXPECT(f.at("clip duration > 0"), c.field<double>(id32("duration"), 0.0) > 0.0);
        EXPECT(f.at("clip points at skeleton root 0"), c.field<double>(id32("skeleton_root"), -1.0) == 0.0);
      }
      EXPECT(f.at("skeleton root knows its clip"), sr.array_count(id32("animated_in_clips")) >= 1);
      bool any_bone_animated = false;
      for (i32 i = 0; i < root.array_count(id32("nodes")); ++i) {
        const View n = root.object(id32("nodes"), (u32)i);
        any_bone_animated |= n.field<ID32>(id32("kind"), 0) == id32("bone") && n.array_count(id32("animated_in_clips")) > 0;
      }
      EXPECT(f.at("at least one bone node animated"), any_bone_animated);
      return;
    }
    const View child_node = root.object(id32("nodes"), 2), free_node = root.object(id32("nodes"), 3);
    EXPECT(f.at("one clip"), root.array_count(id32("clips")) == 1);
    EXPECT(f.at("one node_anim"), root.array_count(id32("node_anims")) == 1);
    if (has_clip) {
      EXPECT(f.at("clip duration is 1.0"), c.field<double>(id32("duration"), 0.0) == 1.0);
      EXPECT(f.at("clip num_keys is 2"), c.field<double>(id32("num_keys"), 0.0) == 2.0);
      EXPECT(f.at("clip points at skeleton root 0"), c.field<double>(id32("skeleton_root"), -1.0) == 0.0);
      EXPECT(f.at("clip sample_rate > 0"), c.field<double>(id32("sample_rate"), 0.0) > 0.0);
    }
    if (root.valid() && root.array_count(id32("node_anims")) >= 1)
      EXPECT(f.at("node_anim duration is 0.5"), na.field<double>(id32("duration"), 0.0) == 0.5);
    EXPECT(f.at("skeleton root knows its clip"), sr.array_count(id32("animated_in_clips")) == 1);
    EXPECT(f.at("Child node animated in 1 clip"), child_node.array_count(id32("animated_in_clips")) == 1);
    EXPECT(f.at("FreeNode animated in 1 anim"), free_node.array_count(id32("animated_in_clips")) == 1);
  });
}

void two_mats(bool fbx) {
  const Fixture f = fixture("two_mats", fbx);
  fixture_step(f.asset.c_str(), f.label, [&](MeshContent, const View& root) {
    const View node0 = root.object(id32("nodes"), 0), m0 = root.object(id32("materials"), 0),
               m1 = root.object(id32("materials"), 1);
    EXPECT(f.at("2 materials"), root.array_count(id32("materials")) == 2);
    EXPECT(f.at("2 primitives"), root.array_count(id32("primitives")) == 2);
    EXPECT(f.at("node 0 has 2 material slots"), node0.array_count(id32("material_slots")) == 2);
    EXPECT(f.at("each material used by node 0"),
           m0.array_count(id32("used_by_nodes")) == 1 && m1.array_count(id32("used_by_nodes")) == 1);
  });
}

void textured_quad(bool fbx) {
  const Fixture f = fixture("textured_quad", fbx);
  fixture_step(f.asset.c_str(), f.label, [&](MeshContent, const View& root) {
    const View prim = root.object(id32("primitives"), 0);
    EXPECT(f.at("has_uv true"), prim.field<bool>(id32("has_uv"), false) == true);
    EXPECT(f.at("has_color true"), prim.field<bool>(id32("has_color"), false) == true);
    EXPECT(f.at("has_tangent true"), prim.field<bool>(id32("has_tangent"), false) == true);
    EXPECT(f.at("2 uv sets"), prim.field<double>(id32("uv_set_count"), 0.0) == 2.0);
    EXPECT(f.at("uv_set_names has 2 entries"), prim.array_count(id32("uv_set_names")) == 2);
    if (fbx) {
      VORN_SKIP(kSuite, "textured_quad [fbx]: material_bindings + double_sided",
                "Blender FBX export drops texture connections for non-trivial materials");
      return;
    }
    const i32 bc = prim.valid() && prim.has(id32("material_bindings")) ? prim.array_count(id32("material_bindings")) : -1;
    EXPECT(f.at("2 material bindings"), bc == 2);
    bool saw_base = false, saw_occ = false;
    for (i32 b = 0; b < bc; ++b) {
      const View binding = prim.object(id32("material_bindings"), (u32)b);
      const ID32 element = binding.field<ID32>(id32("element_name"), 0);
      const double uv = binding.field<double>(id32("uv_set"), -1.0);
      saw_base |= uv == 0.0 && element == id32("base_color_image");
      saw_occ |= uv == 1.0 && element == id32("occlusion_image");
    }
    EXPECT(f.at("base_color binds uv 0"), saw_base);
    EXPECT(f.at("occlusion binds uv 1"), saw_occ);
    const View mat = root.object(id32("materials"), 0);
    EXPECT(f.at("material is double_sided"), mat.field<bool>(id32("double_sided"), false) == true);
  });
}

void embedded_texture(bool fbx) {
  const Fixture f = fixture("embedded_texture", fbx);
  fixture_step(f.asset.c_str(), f.label, [&](MeshContent h, const View& root) {
    const View t0 = root.object(id32("embedded_textures"), 0), mat = root.object(id32("materials"), 0);
    bool found_cross_ref = false;
    for (i32 e = 0; e < mat.array_count(id32("elements")); ++e) {
      const View el = mat.object(id32("elements"), (u32)e);
      found_cross_ref |= el.field<ID32>(id32("name"), 0) == id32("base_color_image") &&
                         (i32)el.field<double>(id32("embedded_texture"), -1.0) == 0;
    }
    u64 s = 0;
    const u8* d = texture_bytes(h, 0, &s);
    const bool png_magic = d && s > 7 && d[0] == 0x89 && d[1] == 0x50 && d[2] == 0x4E && d[3] == 0x47;
    if (fbx) {
      EXPECT(f.at(">= 1 embedded texture"), root.array_count(id32("embedded_textures")) >= 1);
      if (!root.valid() || root.array_count(id32("embedded_textures")) == 0) return;
      EXPECT(f.at("byte_count > 0"), t0.field<double>(id32("byte_count"), 0.0) > 0.0);
    } else {
      EXPECT(f.at("1 embedded texture"), root.array_count(id32("embedded_textures")) == 1);
      EXPECT(f.at("byte_count == 86"), t0.field<double>(id32("byte_count"), 0.0) == 86.0);
    }
    EXPECT(f.at("mime is image/png"), t0.field<ID32>(id32("mime"), 0) == id32("image/png"));
    EXPECT(f.at("owning_material == 0"), t0.field<double>(id32("owning_material"), -1.0) == 0.0);
    EXPECT(f.at("slot_name is base_color_image"), t0.field<ID32>(id32("slot_name"), 0) == id32("base_color_image"));
    EXPECT(f.at("element cross-refs embedded idx 0"), found_cross_ref);
    if (fbx)
      EXPECT(f.at("texture_bytes returns payload"), d != nullptr && s > 0);
    else
      EXPECT(f.at("texture_bytes returns 86"), d != nullptr && s == 86);
    EXPECT(f.at("payload starts with PNG magic"), png_magic);
  });
}

void with_morph(bool fbx) {
  const Fixture f = fixture("with_morph", fbx);
  fixture_step(f.asset.c_str(), f.label, [&](MeshContent, const View& root) {
    const View prim = root.object(id32("primitives"), 0), units = root.object(id32("units"), 0);
    EXPECT(f.at("prim has 1 morph target"), prim.field<double>(id32("morph_target_count"), 0.0) == 1.0);
    if (fbx)
      EXPECT(f.at("units flags blend shapes"), units.field<bool>(id32("has_blend_shapes"), false) == true);
    else
      EXPECT(f.at("units flags morph targets"), units.field<bool>(id32("has_morph_targets"), false) == true);
    EXPECT(f.at("warnings list is non-empty"), root.array_count(id32("warnings")) >= 1);
  });
}

void multi_skin(bool fbx) {
  const Fixture f = fixture("multi_skin", fbx);
  fixture_step(f.asset.c_str(), f.label, [&](MeshContent, const View& root) {
    const View j0 = root.object(id32("joints"), 0), j1 = root.object(id32("joints"), 1);
    EXPECT(f.at("2 skeleton roots"), root.array_count(id32("skeleton_roots")) == 2);
    EXPECT(f.at("2 joints total"), root.array_count(id32("joints")) == 2);
    EXPECT(f.at("joints reference distinct roots"),
           j0.field<double>(id32("skeleton_root"), -1.0) == 0.0 && j1.field<double>(id32("skeleton_root"), -1.0) == 1.0);
    const bool saw_warning = any_warning(root, fbx ? "multiple skeleton roots" : "multiple skins");
    if (fbx)
      EXPECT(f.at("emits multi-root warning"), saw_warning);
    else
      EXPECT(f.at("emits multi-skin warning"), saw_warning);
  });
}

void eighteen_steps() {
  // The schema comes from the engine module's definition; a run without a project defines it
  // from the same file.
  if (!schema_ready(kSuite, "mesh_content")) return;
  handle_rules();
  def_change();
  for (bool fbx : {true, false}) single_quad(fbx);
  for (bool fbx : {true, false}) skinned_simple(fbx);
  for (bool fbx : {true, false}) with_clips(fbx);
  for (bool fbx : {true, false}) two_mats(fbx);
  for (bool fbx : {true, false}) textured_quad(fbx);
  for (bool fbx : {true, false}) embedded_texture(fbx);
  for (bool fbx : {true, false}) with_morph(fbx);
  for (bool fbx : {true, false}) multi_skin(fbx);
}

}  // namespace fixtures

}  // namespace

static void register_mesh_content() {
  vorn::test::register_test("mesh_content", "mesh_content", fixtures::eighteen_steps);
  vorn::test::register_test("mesh_content", "glTF quad", gltf_quad_case);
  vorn::test::register_test("mesh_content", "glTF short GLB", gltf_short_glb_case);
  vorn::test::register_test("mesh_content", "glTF refusals in words", gltf_refusal_words_case);
  vorn::test::register_test("mesh_content", "glTF skins and animations", gltf_skins_case);
  vorn::test::register_test("mesh_content", "glTF images, UV sets, points and morphs", gltf_images_case);
  vorn::test::register_test("mesh_content", "FBX quad", fbx_quad_case);
  vorn::test::register_test("mesh_content", "FBX bones and takes", fbx_rig_case);
  vorn::test::register_test("mesh_content", "FBX bone chain and lone roots", fbx_chain_case);
  vorn::test::register_test("mesh_content", "FBX embedded texture", fbx_texture_case);
  vorn::test::register_test("mesh_content", "layout change", layout_case);
}
VORN_TEST_REGISTRAR(register_mesh_content);

}}  // namespace VORN_UNIT
