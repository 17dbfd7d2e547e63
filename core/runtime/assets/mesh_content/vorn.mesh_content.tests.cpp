// The mesh content populators on generated files: glTF quads, skins and animations, embedded
// images and UV sets, points and morph targets; FBX quads, bone chains and takes, embedded
// textures; and a held block moving onto its schema's new layout when the definition changes.

#include <string>
#include <vector>

#include "core/runtime/assets/mesh_content/vorn.mesh_content.tests.h"
#include "core/runtime/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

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
    EXPECT("delivery moves the block and its nodes in place and logs the count",
           block(h) == held && blocks::layout_current(held) && blocks::layout_current(node) &&
               log.has("vorn / mesh_content / moved 1 mesh content blocks onto their current layout"));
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

}  // namespace

static void register_mesh_content() {
  vorn::test::register_test("mesh_content", "glTF quad", gltf_quad_case);
  vorn::test::register_test("mesh_content", "glTF skins and animations", gltf_skins_case);
  vorn::test::register_test("mesh_content", "glTF images, UV sets, points and morphs", gltf_images_case);
  vorn::test::register_test("mesh_content", "FBX quad", fbx_quad_case);
  vorn::test::register_test("mesh_content", "FBX bones and takes", fbx_rig_case);
  vorn::test::register_test("mesh_content", "FBX embedded texture", fbx_texture_case);
  vorn::test::register_test("mesh_content", "layout change", layout_case);
}
VORN_TEST_REGISTRAR(register_mesh_content);
