// The FBX/OBJ importer on generated FBX 7.4 text fixtures: level import (instances, filters,
// UV sets, axis and unit conversion, skin weights and bindings), skeleton roots and skeletons,
// clip cuts, the node animation bake's text, material sets with embedded textures, refused
// files, the compile bridge reading a skinned fixture back, and one skinned mesh written as FBX
// and as glTF, compiled through the bridge and posed alike by the skin modifier.

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <zlib.h>
#include <glm/gtc/quaternion.hpp>

#include "core/runtime/assets/mesh/vorn.mesh.fbx.h"
#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"
#include "core/runtime/assets/mesh/vorn.mesh.scene_child.h"
#include "core/runtime/assets/mesh/vorn.mesh.testing.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/core/vorn.stack.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/mesh/vorn.world.skin.tests.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("mesh.import");

namespace {

using namespace vorn;
using namespace vorn::mesh;
using vorn::test::LogCapture;
using vorn::test::TempDir;
namespace mt = vorn::mesh::testing;
namespace ws = vorn::world::skin_test;
namespace fs = std::filesystem;

// Level objects of a mesh asset row, read from VN text.
struct Levels {
  assets::testing::ScopedRegistry registry;
  blocks::BlockStruct block = 0;
  assets::AssetView mesh;

  explicit Levels(const std::string& levels) {
    const char* name = "vorn: asset/mesh.block";
    assets::testing::define_once(
        name, assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/asset/mesh.block.vn")));
    block = blocks::has_block(mesh_id(name)) ? blocks::create(mesh_id(name)) : blocks::BlockStruct(0);
    if (!block) return;
    const blocks::BlockInstance r = blocks::add(block, mesh_id("test: row"));
    const std::string vn = "levels = [ " + levels + " ]";
    blocks::parse_fields_vn_text(block, r, vn.c_str(), vn.size());
    mesh = assets::AssetView(block, r);
  }
  ~Levels() {
    if (block) blocks::destroy(block);
  }
  assets::AssetView level(u32 i) const { return mesh.object(mesh_id("levels"), i); }
};

bool store_running(const char* what) {
  if (blocks::initialized() && strings::initialized()) return true;
  VORN_SKIP(kSuite, what, "the typed data store is not running");
  return false;
}

// Imports level `i` of `levels` from `path`.
bool import(const std::string& path, const Levels& levels, u32 i, render::MeshLevel& out,
            const vn::Hash<ID32>* materials = nullptr) {
  assets::DBItem item;
  item.path = const_cast<char*>(path.c_str());
  vn::Hash<ID32> none(vn::default_allocator());
  const bool ok = mesh_import_fbx_level(item, out, levels.level(i), materials ? *materials : none);
  item.path = nullptr;
  return ok;
}

const render::MeshAttribute* stream(const render::MeshElement& e, const char* name) {
  for (const render::MeshAttribute& a : e.attributes)
    if (a.name == mesh_id(name)) return &a;
  return nullptr;
}
glm::vec4 at4(const render::MeshAttribute* a, u64 v) {
  glm::vec4 out(0.0f);
  if (a && (v + 1) * 16 <= a->size) memcpy(&out, a->data + v * 16, 16);
  return out;
}
bool all_zero(const render::MeshAttribute* a) {
  if (!a) return false;
  for (u64 i = 0; i < a->size; ++i)
    if (a->data[i]) return false;
  return true;
}

// Three instances of one cube (two materials' worth of names), a child node without a mesh.
mt::FbxScene room_scene() {
  mt::FbxScene s;
  s.unit_cm = 100.0;
  mt::FbxModel box = mt::fbx_cube("box");
  box.materials = {"wood"};
  s.models.push_back(box);
  for (int i = 2; i <= 3; ++i) {
    mt::FbxModel inst;
    inst.name = "box" + std::to_string(i);
    inst.kind = "Mesh";
    inst.instance_of = "box";
    inst.translation = {5.0f * (float)i, 0.0f, 0.0f};
    inst.materials = {"wood"};
    s.models.push_back(inst);
  }
  mt::FbxModel group;
  group.name = "group";
  s.models.push_back(group);
  mt::FbxMaterial wood;
  wood.name = "wood";
  s.materials.push_back(wood);
  return s;
}

void fbx_levels() {
  if (!store_running("FBX level import")) return;
  TempDir temp;
  const std::string path = temp.at("room.fbx");
  mt::write_text(path, mt::fbx_text(room_scene()));
  Levels levels(
      "{ id = \"all\" node = \"<root>\" } "
      "{ id = \"none\" } "
      "{ id = \"ignored\" node = \"<root>\" elements_ignore = [\"*\"] } "
      "{ id = \"uv\" node = \"box\" include_children = false uv_index = 9 scale = 0.5 } "
      "{ id = \"empty\" node = \"group\" include_children = false }");
  if (!levels.block) {
    EXPECT("the mesh block is defined", false);
    return;
  }
  {
    render::MeshLevel level(vn::default_allocator());
    vn::Hash<ID32> materials(vn::default_allocator());
    vn::hash::set(materials, mesh_id("wood"), mesh_id("test: material/wood"));
    const bool ok = import(path, levels, 0, level, &materials);
    bool each = ok && level.elements.count == 3;
    for (u64 i = 0; each && i < 3; ++i) {
      const render::MeshElement& e = *level.elements[i];
      each = e.count == 36 && stream(e, "pos") && stream(e, "pos")->size / 16 == 24 && e.slot == mesh_id("wood") &&
             e.material == mesh_id("test: material/wood") && e.bones.entries.count == 0;
    }
    EXPECT("a mesh instanced by three nodes gives three elements of 36 indices and 24 welded vertices", each);
    const bool names = each && level.elements[0]->source == mesh_id("box") && level.elements[1]->source == mesh_id("box2") &&
                       level.elements[2]->source == mesh_id("box3");
    EXPECT("each element names its node and sits at that node's world position",
           names && glm::length(level.elements[0]->center) < 1e-4f &&
               glm::length(level.elements[2]->center - glm::vec3(15, 0, 0)) < 1e-3f &&
               glm::length(level.elements[2]->extent - glm::vec3(1.0f)) < 1e-3f);
    EXPECT("an unskinned element has zero bones and weights streams",
           each && all_zero(stream(*level.elements[0], "bones")) && all_zero(stream(*level.elements[0], "weights")));
  }
  {
    LogCapture log(spdlog::level::err);
    render::MeshLevel level(vn::default_allocator());
    EXPECT("a level without node fails with the missing-node line and no elements",
           !import(path, levels, 1, level) && log.has("failed to find mesh node") && level.elements.count == 0);
  }
  {
    render::MeshLevel level(vn::default_allocator());
    EXPECT("elements_ignore \"*\" skips every part", import(path, levels, 2, level) && level.elements.count == 0);
  }
  {
    LogCapture log(spdlog::level::err);
    render::MeshLevel level(vn::default_allocator());
    const bool ok = import(path, levels, 3, level);
    EXPECT("uv_index 9 logs its line and falls back; the node's mesh comes with every node instancing it; scale 0.5",
           ok && log.has("asked for uv_index `9` but only has") && level.elements.count == 3 &&
               glm::length(level.elements[0]->extent - glm::vec3(0.5f)) < 1e-4f);
  }
  {
    render::MeshLevel level(vn::default_allocator());
    EXPECT("a node without a mesh and without children gives true and no elements",
           import(path, levels, 4, level) && level.elements.count == 0);
  }
}

// The file's axes and unit: Z up in centimetres reads as Y up in metres.
void fbx_axes_units() {
  if (!store_running("FBX axes and units")) return;
  TempDir temp;
  mt::FbxScene s;
  s.up_axis = 2;
  s.front_axis = 1;
  s.front_sign = -1;
  s.unit_cm = 1.0;
  mt::FbxModel tall = mt::fbx_cube("tall", glm::vec3(0.0f, 0.0f, 300.0f));
  for (glm::vec3& p : tall.positions) p = glm::vec3(p.x * 100.0f, p.y * 100.0f, p.z);
  s.models.push_back(tall);
  const std::string path = temp.at("tall.fbx");
  mt::write_text(path, mt::fbx_text(s));
  Levels levels("{ id = \"lod0\" node = \"tall\" }");
  render::MeshLevel level(vn::default_allocator());
  const bool ok = import(path, levels, 0, level) && level.elements.count == 1;
  const glm::vec3 c = ok ? level.elements[0]->center : glm::vec3(0.0f), x = ok ? level.elements[0]->extent : glm::vec3(0.0f);
  EXPECT("a Z-up centimetre file comes Y up in metres (centre 3 m up, extent 1 m by 0.01 m)",
         ok && std::fabs(c.y - 3.0f) < 1e-3f && std::fabs(c.x) < 1e-3f && std::fabs(c.z) < 1e-3f &&
             std::fabs(x.x - 1.0f) < 1e-3f && std::fabs(x.y - 0.01f) < 1e-4f && std::fabs(x.z - 1.0f) < 1e-3f);
}

// Two bone hierarchies (hips > spine, tail), a skinned body and an unskinned prop.
mt::FbxScene rig_scene() {
  mt::FbxScene s;
  s.unit_cm = 100.0;
  auto bone = [&](const char* name, const char* parent, glm::vec3 t) { s.models.push_back(mt::fbx_bone(name, parent, t)); };
  bone("hips", "", {0, 1, 0});
  bone("spine", "hips", {0, 1, 0});
  bone("neck", "spine", {0, 0.5f, 0});
  bone("head", "neck", {0, 0.5f, 0});
  bone("arm", "spine", {1, 0, 0});
  bone("hand", "arm", {1, 0, 0});
  bone("tail", "", {0, 0, -1});
  mt::FbxModel body = mt::fbx_cube("body");
  body.materials = {"skin"};
  s.models.push_back(body);
  mt::FbxModel prop = mt::fbx_cube("prop", glm::vec3(4, 0, 0));
  prop.materials = {"skin"};
  s.models.push_back(prop);
  mt::FbxMaterial skin;
  skin.name = "skin";
  s.materials.push_back(skin);
  // Corner 0: six weights; corner 1: only the tail (outside the first skeleton); the rest hips.
  mt::FbxSkin sk;
  sk.mesh = "body";
  sk.clusters = {{"hips", {0, 2, 3, 4, 5, 6, 7}, {0.5, 1, 1, 1, 1, 1, 1}}, {"spine", {0}, {0.3}}, {"neck", {0}, {0.1}},
                 {"head", {0}, {0.05}},  {"arm", {0}, {0.03}},  {"hand", {0}, {0.02}}, {"tail", {1}, {1.0}}};
  s.skins.push_back(sk);
  mt::FbxTake walk;
  walk.name = "walk";
  walk.seconds = 3.0;
  walk.curves.push_back({"spine", 'T', 0, {0, 1, 2, 3}, {0, 10, 20, 30}});
  s.takes.push_back(walk);
  mt::FbxTake slide;
  slide.name = "slide";
  slide.seconds = 4.0;
  slide.curves.push_back({"prop", 'T', 0, {0, 2, 4}, {4, 6, 8}});
  s.takes.push_back(slide);
  return s;
}

void fbx_skins_and_skeletons() {
  if (!store_running("FBX skins and skeletons")) return;
  TempDir temp;
  const std::string path = temp.at("rig.fbx");
  mt::write_text(path, mt::fbx_text(rig_scene()));
  Levels levels("{ id = \"lod0\" node = \"<root>\" }");
  render::MeshLevel level(vn::default_allocator());
  const bool ok = import(path, levels, 0, level);
  const render::MeshElement* body = nullptr;
  const render::MeshElement* prop = nullptr;
  for (render::MeshElement* e : level.elements) (e->source == mesh_id("body") ? body : prop) = e;
  EXPECT("the rig imports two elements and a bone map of the first hierarchy's six joints",
         ok && level.elements.count == 2 && body && prop && vn::hash::size(level.bone_map) == 6 &&
             vn::hash::has(level.bone_map, mesh_id("hand")) && !vn::hash::has(level.bone_map, mesh_id("tail")));
  if (!body || !prop) return;
  // Find the welded vertices of corners 0 and 1 by position.
  const render::MeshAttribute* pos = stream(*body, "pos");
  const render::MeshAttribute* bones = stream(*body, "bones");
  const render::MeshAttribute* weights = stream(*body, "weights");
  bool six = false, outside = false;
  for (u64 v = 0; pos && v < pos->size / 16; ++v) {
    const glm::vec4 p = at4(pos, v), w = at4(weights, v), b = at4(bones, v);
    if (glm::length(glm::vec3(p) - glm::vec3(-1, -1, -1)) < 1e-4f)
      six = std::fabs(w.x - 0.5f) < 1e-6f && std::fabs(w.y - 0.3f) < 1e-6f && std::fabs(w.z - 0.1f) < 1e-6f &&
            std::fabs(w.w - 0.05f) < 1e-6f && b.x == (float)vn::hash::get(level.bone_map, mesh_id("hips"), 99u) &&
            b.y == (float)vn::hash::get(level.bone_map, mesh_id("spine"), 99u);
    if (glm::length(glm::vec3(p) - glm::vec3(1, -1, -1)) < 1e-4f) outside = w == glm::vec4(0.0f) && b == glm::vec4(0.0f);
  }
  EXPECT("six weights store the four largest unscaled (0.5, 0.3, 0.1, 0.05) with their joints", six);
  EXPECT("weights only on a bone outside the skeleton give zero bones and weights", outside);
  const render::MeshBone tail = vn::hash::get(body->bones, mesh_id("tail"), render::MeshBone{0, glm::mat4(0.0f), 7});
  const render::MeshBone hand = vn::hash::get(body->bones, mesh_id("hand"), render::MeshBone{0, glm::mat4(0.0f), -7});
  EXPECT("every cluster binds its bone, with joint -1 for one the skeleton lacks",
         vn::hash::size(body->bones) == 7 && tail.joint == -1 &&
             hand.joint == (i32)vn::hash::get(level.bone_map, mesh_id("hand"), 99u) && hand.name == mesh_id("hand"));
  EXPECT("the unskinned prop in the same file binds nothing and has zero skin streams",
         prop->bones.entries.count == 0 && all_zero(stream(*prop, "weights")) && all_zero(stream(*prop, "bones")));

  vn::Array<ID32> roots(vn::default_allocator());
  EXPECT("two hierarchies list two roots",
         mesh_list_fbx_skeleton_roots(path.c_str(), roots) && roots.count == 2 && roots[0] == mesh_id("hips") &&
             roots[1] == mesh_id("tail"));
  skeletal::RawSkeleton raw;
  const bool skel = mesh_import_fbx_skeleton(path.c_str(), "hips", raw);
  std::vector<std::string> names;
  for (const skeletal::RawJoint& j : raw.joints) names.push_back(j.name);
  EXPECT("the skeleton under hips holds that hierarchy alone, parents first, with local transforms",
         skel && names == std::vector<std::string>({"hips", "spine", "neck", "head", "arm", "hand"}) &&
             raw.joints[0].parent == skeletal::kNoParent && raw.joints[4].parent == 1 && raw.joints[5].parent == 4 &&
             glm::length(raw.joints[4].transform.translation - glm::vec3(1, 0, 0)) < 1e-5f);
  struct Refused {
    const char* what;
    const char* root;
    const char* line;
  };
  for (const Refused& r : {Refused{"a root that matches no node", "wing", "failed to find node `wing`"},
                           Refused{"a named root that is not a bone", "prop", "node `prop`"}}) {
    LogCapture log(spdlog::level::err);
    skeletal::RawSkeleton none;
    EXPECT(r.what, !mesh_import_fbx_skeleton(path.c_str(), r.root, none) && log.has(r.line));
  }
}

void fbx_clips() {
  if (!store_running("FBX clips")) return;
  TempDir temp;
  const std::string path = temp.at("rig.fbx");
  mt::write_text(path, mt::fbx_text(rig_scene()));
  vn::Array<ID32> clips(vn::default_allocator()), node_anims(vn::default_allocator());
  EXPECT("the bone take lists as a clip, the prop's take as a node animation",
         mesh_list_fbx_clips(path.c_str(), clips) && clips.count == 1 && clips[0] == mesh_id("walk") &&
             mesh_list_fbx_node_anims(path.c_str(), node_anims) && node_anims.count == 1 &&
             node_anims[0] == mesh_id("slide"));
  skeletal::RawSkeleton raw;
  raw.joints = {{"hips", skeletal::kNoParent, {}}, {"spine", 0, {}}, {"ghost", 1, {}}};
  skeletal::Skeleton skeleton(vn::default_allocator());
  if (!skeletal::build_skeleton(raw, skeleton)) {
    EXPECT("the test skeleton builds", false);
    return;
  }
  const i32 spine = 1, ghost = 2;
  struct Cut {
    const char* what;
    f64 start, end;
    f32 duration;
    std::vector<std::pair<f32, f32>> keys;  // time, x
  };
  const Cut cuts[] = {
      {"keys 0-3 cut to [1, 2] give keys at 0 and 1 and a duration of 1", 1.0, 2.0, 1.0f, {{0.0f, 10.0f}, {1.0f, 20.0f}}},
      {"end -1 runs to the take's end: duration 3 - 1", 1.0, -1.0, 2.0f, {{0.0f, 10.0f}, {1.0f, 20.0f}, {2.0f, 30.0f}}},
      {"the whole take", 0.0, -1.0, 3.0f, {{0.0f, 0.0f}, {1.0f, 10.0f}, {2.0f, 20.0f}, {3.0f, 30.0f}}},
  };
  for (const Cut& c : cuts) {
    skeletal::RawAnimation anim;
    const bool ok = mesh_import_fbx_clip(path.c_str(), "walk", c.start, c.end, skeleton, anim);
    bool keys = ok && anim.tracks.size() == 3 && anim.tracks[spine].translations.size() == c.keys.size();
    for (size_t k = 0; keys && k < c.keys.size(); ++k) {
      const skeletal::Float3Key& key = anim.tracks[spine].translations[k];
      keys = std::fabs(key.time - c.keys[k].first) < 1e-5f && std::fabs(key.value.x - c.keys[k].second) < 1e-4f;
    }
    EXPECT(c.what, keys && std::fabs(anim.duration - c.duration) < 1e-5f && anim.name == "walk");
  }
  skeletal::RawAnimation anim;
  const bool ok = mesh_import_fbx_clip(path.c_str(), "walk", 0.0, -1.0, skeleton, anim);
  const skeletal::RawTrack* g = ok ? &anim.tracks[ghost] : nullptr;
  EXPECT("a joint the file lacks gets the three identity keys at time 0",
         g && g->translations.size() == 1 && g->rotations.size() == 1 && g->scales.size() == 1 &&
             g->translations[0].value == glm::vec3(0.0f) && g->scales[0].value == glm::vec3(1.0f) &&
             g->rotations[0].value == glm::quat(1, 0, 0, 0));
  LogCapture log(spdlog::level::err);
  skeletal::RawAnimation none;
  EXPECT("a take the file lacks fails with its line",
         !mesh_import_fbx_clip(path.c_str(), "run", 0.0, -1.0, skeleton, none) &&
             log.has("failed to find anim take `run`"));
}

void fbx_node_anims() {
  if (!store_running("FBX node animation bake")) return;
  TempDir temp;
  mt::FbxScene s;
  s.unit_cm = 100.0;
  mt::FbxModel a;
  a.name = "a";
  s.models.push_back(a);
  mt::FbxModel b;
  b.name = "b\\q";
  s.models.push_back(b);
  mt::FbxTake take;
  take.name = "float";
  take.seconds = 4.0;
  take.curves.push_back({"a", 'T', 0, {0, 2, 4}, {0, 1, 2}});
  take.curves.push_back({"b\\q", 'T', 1, {0, 2, 4}, {2.5, 3, 2.5}});
  s.takes.push_back(take);
  const std::string path = temp.at("float.fbx");
  mt::write_text(path, mt::fbx_text(s));
  const std::string out = temp.at("float.anim");
  const bool ok = mesh_bake_fbx_node_anim(path.c_str(), "float", out.c_str());
  const std::string text = ok ? assets::testing::read_text(out) : "";
  const std::string first =
      "anim = {\n"
      "  rate = 4\n"
      "  loop = false\n"
      "  tracks = [\n"
      "    {\n"
      "      id = \"trk0\"\n"
      "      value = {\n"
      "        id = \"a.pos.x\"\n"
      "        interpolation = \"linear\"\n"
      "        kind = \"vorn: type/anim/modifier.anim_track\"\n"
      "        range = [0 2]\n"
      "        settings = {\n"
      "          modifier_type = \"vorn: system/transform.modifier\"\n"
      "          field = \"pos\"\n"
      "          channel = \"x\"\n"
      "          target_id = \"a\"\n"
      "          target_tag = \"entity\"\n"
      "          type = \"vorn: type/anim/modifier.anim_track\"\n"
      "        }\n"
      "        keys = [\n"
      "          { id = \"k0\" value = { time = 0  value = 0 } }\n"
      "          { id = \"k1\" value = { time = 0.5  value = 1 } }\n"
      "          { id = \"k2\" value = { time = 1  value = 2 } }\n"
      "        ]\n"
      "      }\n"
      "    }\n"
      "    {\n"
      "      id = \"trk1\"\n"
      "      value = {\n"
      "        id = \"a.pos.y\"\n";
  EXPECT("two nodes' position bake to six tracks: rate 4, key times 0, 0.5, 1, the golden first track",
         ok && text.compare(0, first.size(), first) == 0 && text.find("id = \"trk5\"") != std::string::npos &&
             text.find("trk6") == std::string::npos);
  EXPECT("keys are numbered k0 to k17 across the file, a constant channel's range widens by 1, names are escaped",
         text.find("{ id = \"k17\" value = { time = 1  value = 0 } }") != std::string::npos &&
             text.find("k18") == std::string::npos && text.find("range = [-1 1]") != std::string::npos &&
             text.find("range = [2.5 3]") != std::string::npos &&
             text.find("target_id = \"b\\\\q\"") != std::string::npos && text.substr(text.size() - 6) == "  ]\n}\n");

  const std::string bones_out = temp.at("walk.anim");
  mt::write_text(temp.at("rig.fbx"), mt::fbx_text(rig_scene()));
  LogCapture log(spdlog::level::info);
  EXPECT("a take that animates only bones bakes to nothing, with its line and no file",
         !mesh_bake_fbx_node_anim(temp.at("rig.fbx").c_str(), "walk", bones_out.c_str()) &&
             log.has("no animated non-bone nodes in take `walk`") && !fs::exists(bones_out));

  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";
  const std::string cut = mesh_fbx_anim_name(accented);
  EXPECT("a 300-byte name is cut on a character boundary; control characters are escaped",
         cut.size() == 254 && cut == accented.substr(0, 254) && mesh_fbx_anim_name("a\"b\x01") == "a\\\"b\\u0001");
  const glm::vec3 e = mesh_fbx_quat_to_euler(0.0f, std::sin(0.25f), 0.0f, std::cos(0.25f));
  EXPECT("a rotation about Y gives its yaw alone", std::fabs(e.y - 0.5f) < 1e-5f && std::fabs(e.x) < 1e-6f && std::fabs(e.z) < 1e-6f);
}

void fbx_materials() {
  if (!store_running("FBX materials")) return;
  TempDir temp;
  mt::FbxScene s = room_scene();
  s.materials[0].textures.push_back({"DiffuseColor", "C:\\art\\wood.png", "wood.png", "first wood bytes"});
  mt::FbxMaterial oak;
  oak.name = "oak";
  oak.shading = "lambert";
  oak.textures.push_back({"DiffuseColor", "D:\\other\\wood.png", "wood.png", "second wood bytes"});
  oak.textures.push_back({"ReflectionColor", "sky.png", "sky.png", ""});
  s.materials.push_back(oak);
  mt::FbxModel shelf = mt::fbx_cube("shelf", glm::vec3(0, 4, 0));
  shelf.materials = {"oak"};
  s.models.push_back(shelf);
  mt::FbxMaterial odd;
  odd.name = "odd";
  odd.textures.push_back({"DiffuseColor", "C:\\art\\..", "..", "escaping bytes"});
  s.materials.push_back(odd);
  mt::FbxModel stool = mt::fbx_cube("stool", glm::vec3(0, 8, 0));
  stool.materials = {"odd"};
  s.models.push_back(stool);
  const std::string path = temp.at("room.fbx");
  mt::write_text(path, mt::fbx_text(s));
  vn::Array<MeshMaterialParams> sets(vn::default_allocator());
  const bool ok = mesh_list_fbx_materials(path.c_str(), sets);
  auto find = [&](u32 set, const char* name, u32 nth = 0) -> const MeshMaterialParam* {
    for (u32 i = 0; set < sets.count && i < sets[set].count; ++i)
      if (sets[set].params[i].name == mesh_id(name) && nth-- == 0) return &sets[set].params[i];
    return nullptr;
  };
  auto id_of = [](const MeshMaterialParam* p) {
    ID32 id = 0;
    if (p) memcpy(&id, p->value, 4);
    return id;
  };
  u32 wood = 0, other = 1;
  for (u32 i = 0; i < sets.count; ++i) {
    if (id_of(find(i, "name")) == mesh_id("wood")) wood = i;
    if (id_of(find(i, "name")) == mesh_id("oak")) other = i;
  }
  const std::string folder = path + ".assets";
  EXPECT("each material lists its name, and a Phong one gets \"phong\"",
         ok && sets.count == 3 && id_of(find(wood, "name")) == mesh_id("wood") &&
             id_of(find(wood, "shader_type")) == mesh_id("phong"));
  float diffuse[3] = {};
  if (const MeshMaterialParam* p = find(wood, "base_color"); p && p->kind == kMaterialParamFloat3) memcpy(diffuse, p->value, 12);
  EXPECT("the base colour value comes from the legacy diffuse colour",
         std::fabs(diffuse[0] - 0.8f) < 1e-6f && std::fabs(diffuse[2] - 0.4f) < 1e-6f);
  EXPECT("an embedded texture lands in room.fbx.assets/wood.png and its parameter names that path",
         id_of(find(wood, "base_color_image")) == mesh_id((folder + "/wood.png").c_str()) &&
             assets::testing::read_text(folder + "/wood.png") == "first wood bytes");
  EXPECT("a second embedded texture of that name with other bytes gets wood_2.png",
         id_of(find(other, "base_color_image")) == mesh_id((folder + "/wood_2.png").c_str()) &&
             assets::testing::read_text(folder + "/wood_2.png") == "second wood bytes");
  EXPECT("a texture no map claims comes under its property's name, image only",
         find(other, "ReflectionColor_image") && !find(other, "ReflectionColor"));
  std::error_code ec;
  u32 files = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT("an embedded texture named \"..\" is not written; the folder holds the two others alone",
         files == 2 && !fs::exists(temp.at("escaping bytes")) && fs::is_directory(folder));
}

// The embedded textures a listing writes beside the file go by descriptor: with a link out on
// their way (a folder swapped right before its open, or the textures' folder a link from the
// start) none lands where it leads, the listing goes on and the refusal has its line.
void fbx_textures_past_links() {
  if (!store_running("FBX textures past a link out")) return;
  mt::FbxScene s = room_scene();
  s.materials[0].textures.push_back({"DiffuseColor", "C:\\art\\wood.png", "wood.png", "wood bytes"});
  for (const assets::testing::LinkOnTheWay& way : assets::testing::links_on_the_way("art/room.fbx.assets/wood.png")) {
    assets::testing::OwnFilesProject p;
    const std::string path = p.project + "/art/room.fbx";
    fs::create_directories(p.project + "/art");
    mt::write_text(path, mt::fbx_text(s));
    vn::Array<MeshMaterialParams> sets(vn::default_allocator());
    bool listed = false;
    LogCapture log(spdlog::level::warn);
    const std::string fault = p.past_link(way, [&] { listed = mesh_list_fbx_materials(path.c_str(), sets); });
    EXPECT(way.name() + ": no texture lands outside" + (fault.empty() ? "" : " (" + fault + ")"), fault.empty());
    EXPECT(way.name() + ": the material is listed, the refusal in one line",
           listed && sets.count == 1 && log.count("vorn / mesh / materials / `") == 1 &&
               log.count("is not written through it") == 1 && !log.has("failed to write embedded texture"));
  }
}

void fbx_refusals() {
  if (!store_running("FBX refusals")) return;
  TempDir temp;
  io::make_directory(temp.at("in").c_str());
  mt::write_text(temp.at("secret.mtl"), mt::obj_material("secret"));
  const std::string good = mt::fbx_text(room_scene());
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    const char* line;
  };
  const Case cases[] = {
      {"a path leaving the folder", "in/room.obj", mt::obj_cube("box", "../secret.mtl"), "leaves the source's folder"},
      {"a face past the vertices", "in/face.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "Failed to load"},
      {"a truncated file", "in/cut.fbx", good.substr(0, good.size() / 2), "Failed to load"},
  };
  Levels levels("{ id = \"lod0\" node = \"box\" }");
  for (const Case& c : cases) {
    const std::string path = temp.at(c.file);
    mt::write_text(path, c.text);
    LogCapture log(spdlog::level::err);
    render::MeshLevel level(vn::default_allocator());
    vn::Array<MeshMaterialParams> sets(vn::default_allocator());
    const bool imported = import(path, levels, 0, level);
    EXPECT(c.what, !imported && log.has(c.line) && level.elements.count == 0 && !mesh_list_fbx_materials(path.c_str(), sets) &&
                       sets.count == 0 && !fs::exists(path + ".assets"));
  }
  // The parser drops an FBX geometry whose polygon names a corner it lacks: no element.
  mt::FbxScene bad_face;
  mt::FbxModel box = mt::fbx_cube("box");
  box.polygons[0][2] = 40;
  bad_face.models.push_back(box);
  mt::write_text(temp.at("in/face.fbx"), mt::fbx_text(bad_face));
  render::MeshLevel level(vn::default_allocator());
  EXPECT("an FBX polygon past the vertices gives no element", import(temp.at("in/face.fbx"), levels, 0, level) &&
                                                                  level.elements.count == 0);
}

// The compile bridge through the FBX row: a skinned fixture compiles and reads back with the
// elements, index counts, bone bindings and bone map of a direct import.
void fbx_bridge() {
  if (!store_running("the compile bridge on an FBX source")) return;
  TempDir temp;
  const std::string path = temp.at("rig.fbx");
  mt::write_text(path, mt::fbx_text(rig_scene()));
  const u32 saved_db = assets::db::get_default();
  const render::MeshImporter saved = render::mesh_importer(render::kMeshSourceFbx);
  const u32 db = assets::db::init();
  assets::db::set_default(db);
  assets::db::define_root(db, temp.path.c_str(), "", "");
  assets::db::add_item(db, temp.path.c_str(), path.c_str(), false);
  assets::DBItem item = assets::db::make_item(db, temp.path.c_str(), path.c_str(), false);
  const std::string asset = item.asset ? item.asset : "";
  assets::db_free_item(item);
  mesh_register_fbx_importer();
  {
    Levels levels("{ id = \"lod0\" from = \"" + asset + "\" node = \"<root>\" }");
    const std::string out = temp.at("rig.mesh");
    const bool compiled = levels.block && render::compile_mesh(mesh_id("test: mesh/rig"), levels.block,
                                                               levels.mesh.instance, out.c_str());
    u64 size = 0;
    u8* bytes = compiled ? io::read_file(out.c_str(), &size) : nullptr;
    vn::Array<render::MeshLevel*> read(vn::default_allocator());
    const bool ok = bytes && render::mesh_read(bytes, size, vn::default_allocator(), read);
    free(bytes);
    render::MeshLevel direct(vn::default_allocator());
    const bool imported = import(path, levels, 0, direct);
    bool same = ok && imported && read.count == 1 && read[0]->elements.count == direct.elements.count &&
                vn::hash::size(read[0]->bone_map) == vn::hash::size(direct.bone_map) && vn::hash::size(direct.bone_map) == 6;
    for (const auto& entry : direct.bone_map)
      same = same && vn::hash::get(read[0]->bone_map, entry.key, 999u) == entry.value;
    bool skinned = false;
    for (u64 i = 0; same && i < direct.elements.count; ++i) {
      const render::MeshElement& a = *direct.elements[i];
      const render::MeshElement& b = *read[0]->elements[i];
      same = a.count == b.count && a.index_format == b.index_format && a.source == b.source && a.slot == b.slot &&
             vn::hash::size(a.bones) == vn::hash::size(b.bones) && a.attributes.count == b.attributes.count;
      for (const auto& bone : a.bones) {
        const render::MeshBone other = vn::hash::get(b.bones, bone.key, render::MeshBone{0, glm::mat4(0.0f), -9});
        same = same && other.name == bone.value.name && other.joint == bone.value.joint &&
               other.inverse_bind == bone.value.inverse_bind;
      }
      skinned = skinned || vn::hash::size(a.bones) > 0;
    }
    EXPECT("a skinned FBX compiles and reads back with the same elements, index counts, bindings and bone map",
           compiled && same && skinned);
    render::mesh_levels_release(read);
  }
  render::mesh_set_importer(render::kMeshSourceFbx, saved);
  assets::db::set_default(saved_db);
  assets::db::destroy(db);
}

// --- one skinned mesh as FBX and as glTF ------------------------------------------------------

// Joints hips (0, 1, 0) > spine (0, 1, 0) > arm (1, 0, 0), bound where they rest; a cube of
// side 2 about (0, 2, 0): lower corners on hips, upper ones on spine, the upper +x ones half
// on arm.
struct RigJoint {
  const char* name;
  const char* parent;
  glm::vec3 translation;
};
const RigJoint kBridgeRig[] = {{"hips", "", {0, 1, 0}}, {"spine", "hips", {0, 1, 0}}, {"arm", "spine", {1, 0, 0}}};

glm::mat4 bind_world(u32 joint) {
  glm::vec3 t(0.0f);
  for (u32 j = 0; j <= joint; ++j) t += kBridgeRig[j].translation;
  return glm::translate(glm::mat4(1.0f), t);
}

// Weights of cube corner i by joint of kBridgeRig.
std::vector<float> corner_weights(u32 i) {
  if (!(i & 2)) return {1, 0, 0};
  return i & 1 ? std::vector<float>{0, 0.5f, 0.5f} : std::vector<float>{0, 1, 0};
}

std::string write_bridge_fbx(const std::string& path) {
  mt::FbxScene s;
  s.unit_cm = 100.0;
  for (const RigJoint& j : kBridgeRig) s.models.push_back(mt::fbx_bone(j.name, j.parent, j.translation));
  mt::FbxModel body = mt::fbx_cube("body", glm::vec3(0, 2, 0));
  body.materials = {"skin"};
  s.models.push_back(body);
  mt::FbxMaterial skin_material;
  skin_material.name = "skin";
  s.materials.push_back(skin_material);
  mt::FbxSkin skin;
  skin.mesh = "body";
  for (u32 j = 0; j < 3; ++j) {
    mt::FbxCluster c{kBridgeRig[j].name, {}, {}, bind_world(j)};
    for (u32 i = 0; i < 8; ++i)
      if (corner_weights(i)[j] > 0.0f) {
        c.indices.push_back((i32)i);
        c.weights.push_back(corner_weights(i)[j]);
      }
    skin.clusters.push_back(c);
  }
  s.skins.push_back(skin);
  mt::write_text(path, mt::fbx_text(s));
  return path;
}

// The same rig and cube as a GLB; the skin lists its joints as arm, hips, spine.
std::string write_bridge_gltf(const std::string& dir) {
  const mt::FbxModel cube = mt::fbx_cube("body", glm::vec3(0, 2, 0));
  std::vector<float> pos, weights, ibm;
  std::vector<u8> joints;
  std::vector<u16> idx;
  const u32 skin_joint[3] = {1, 2, 0};  // kBridgeRig joint -> skin joint
  for (u32 i = 0; i < 8; ++i) {
    pos.insert(pos.end(), {cube.positions[i].x, cube.positions[i].y, cube.positions[i].z});
    const std::vector<float> w = corner_weights(i);
    u32 n = 0;
    for (u32 j = 0; j < 3; ++j)
      if (w[j] > 0.0f) {
        joints.push_back((u8)skin_joint[j]);
        weights.push_back(w[j]);
        ++n;
      }
    for (; n < 4; ++n) {
      joints.push_back(0);
      weights.push_back(0.0f);
    }
  }
  for (const auto& quad : cube.polygons)
    idx.insert(idx.end(), {(u16)quad[0], (u16)quad[1], (u16)quad[2], (u16)quad[0], (u16)quad[2], (u16)quad[3]});
  for (u32 j : {2u, 0u, 1u}) {
    const glm::mat4 m = glm::inverse(bind_world(j));
    ibm.insert(ibm.end(), &m[0][0], &m[0][0] + 16);
  }
  mt::GltfFixture f;
  const u32 p = f.add(pos, 5126, "VEC3"), jo = f.add(joints, 5121, "VEC4"), we = f.add(weights, 5126, "VEC4");
  const u32 ix = f.add(idx, 5123, "SCALAR"), inv = f.add_accessor(f.add_view(ibm), 5126, 3, "MAT4");
  auto n = [](u32 i) { return std::to_string(i); };
  f.members = "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": " + n(p) + ", \"JOINTS_0\": " + n(jo) +
              ", \"WEIGHTS_0\": " + n(we) + "}, \"indices\": " + n(ix) + "}]}], "
              "\"nodes\": [{\"name\": \"hips\", \"translation\": [0, 1, 0], \"children\": [1]}, "
              "{\"name\": \"spine\", \"translation\": [0, 1, 0], \"children\": [2]}, "
              "{\"name\": \"arm\", \"translation\": [1, 0, 0]}, {\"name\": \"body\", \"mesh\": 0, \"skin\": 0}], "
              "\"skins\": [{\"joints\": [2, 0, 1], \"inverseBindMatrices\": " + n(inv) + "}]";
  return f.write_glb(dir, "rig");
}

// Compiles a source through the bridge and reads level 0 back, keeping the compiled bytes in
// `bytes`; null on failure.
render::MeshLevel* compile_level(u32 db, const std::string& root, const std::string& path, vn::Array<render::MeshLevel*>& read,
                                 std::vector<u8>& bytes) {
  assets::db::add_item(db, root.c_str(), path.c_str(), false);
  assets::DBItem item = assets::db::make_item(db, root.c_str(), path.c_str(), false);
  const std::string asset = item.asset ? item.asset : "";
  assets::db_free_item(item);
  Levels levels("{ id = \"lod0\" from = \"" + asset + "\" node = \"<root>\" }");
  const std::string out = path + ".mesh";
  if (!levels.block || !render::compile_mesh(mesh_id(("test: mesh/" + asset).c_str()), levels.block, levels.mesh.instance, out.c_str()))
    return nullptr;
  u64 size = 0;
  u8* data = io::read_file(out.c_str(), &size);
  if (data) bytes.assign(data, data + size);
  const bool ok = data && render::mesh_read(data, size, vn::default_allocator(), read);
  free(data);
  return ok && read.count == 1 ? read[0] : nullptr;
}

// Slot matrices per element, as the skin modifier wrote them into the element's material.
using ElementSlots = std::vector<std::vector<glm::mat4>>;

// The compiled mesh `bytes` and a skeleton built from `raw`, loaded on an entity of the skin
// stage; the modifier's slots at rest, then with spine turned 90° about z and arm -45° about x.
struct Posed {
  ElementSlots rest, bent;
};
Posed modifier_slots(ws::SkinStage& st, const std::string& name, const skeletal::RawSkeleton& raw,
                     const std::vector<u8>& bytes, u32 elements) {
  Posed out;
  const render::Skeleton skeleton =
      st.load(render::kSkeletonAssetType, ("test: skeleton/" + name).c_str(), render::test::skeleton_bytes(raw));
  const render::Mesh mesh = st.load(render::kMeshAssetType, ("test: mesh/" + name).c_str(), bytes);
  if (!skeleton || !mesh) return out;
  const world::Entity e = st.entity(name.c_str(), skeleton, mesh, elements, elements);
  auto read = [&] {
    world::skin::tick(e);
    ElementSlots slots(elements);
    for (u32 i = 0; i < elements; ++i)
      for (u32 j = 0; j < world::skin::kMaxBones; ++j) slots[i].push_back(st.bone(st.geometry(e, i), j));
    return slots;
  };
  out.rest = read();
  const render::Pose pose = world::skeleton::get_pose(e);
  const render::PoseData* pd = render::pose_data(pose);
  if (!pd) return out;
  std::vector<skeletal::SoaTransform> locals(pd->locals.items, pd->locals.items + pd->locals.count);
  const std::pair<const char*, glm::quat> turns[] = {{"spine", glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1))},
                                                     {"arm", glm::angleAxis(glm::radians(-45.0f), glm::vec3(1, 0, 0))}};
  for (const auto& [joint, q] : turns) {
    const i32 j = vn::hash::get(pd->joint_index, mesh_id(joint), -1);
    if (j < 0 || (u64)j / 4 >= locals.size()) return out;
    skeletal::Transform t = skeletal::soa_get(locals[(u32)j / 4], j % 4);
    t.rotation = q;
    skeletal::soa_set(locals[(u32)j / 4], j % 4, t);
  }
  render::pose_set_locals(pose, locals.data(), locals.size());
  out.bent = read();
  return out;
}

// Every vertex of the level skinned by the slot matrices of its element (the "bones" stream
// names slots), as the vertex shader does.
std::vector<glm::vec3> skinned_positions(const render::MeshLevel& level, const ElementSlots& slots) {
  std::vector<glm::vec3> out;
  for (u64 i = 0; i < level.elements.count && i < slots.size(); ++i) {
    const render::MeshElement* e = level.elements[i];
    const render::MeshAttribute *pos = stream(*e, "pos"), *bones = stream(*e, "bones"), *weights = stream(*e, "weights");
    for (u64 v = 0; pos && bones && weights && v < pos->size / 16; ++v) {
      const glm::vec4 p = at4(pos, v), b = at4(bones, v), w = at4(weights, v);
      glm::vec4 sum(0.0f);
      for (int k = 0; k < 4; ++k) sum += w[k] * (slots[i][(u32)std::clamp(b[k], 0.0f, 255.0f)] * glm::vec4(glm::vec3(p), 1.0f));
      out.push_back(glm::vec3(sum));
    }
  }
  return out;
}

// Every slot of every element within 1e-4, entry by entry.
bool same_slots(const ElementSlots& a, const ElementSlots& b) {
  bool same = !a.empty() && a.size() == b.size();
  for (u64 i = 0; same && i < a.size(); ++i) {
    same = a[i].size() == b[i].size();
    for (u64 j = 0; same && j < a[i].size(); ++j)
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) same = same && std::fabs(a[i][j][c][r] - b[i][j][c][r]) < 1e-4f;
  }
  return same;
}

// Each point of `a` lies within 1e-4 of a point of `b` and the other way round.
bool same_points(const std::vector<glm::vec3>& a, const std::vector<glm::vec3>& b) {
  auto covered = [](const std::vector<glm::vec3>& from, const std::vector<glm::vec3>& to) {
    for (const glm::vec3& p : from) {
      bool found = false;
      for (const glm::vec3& q : to) found = found || glm::length(p - q) < 1e-4f;
      if (!found) return false;
    }
    return !from.empty();
  };
  return covered(a, b) && covered(b, a);
}

void gltf_fbx_bridge() {
  if (!store_running("one skinned mesh as FBX and glTF through the compile bridge")) return;
  TempDir temp;
  const std::string fbx = write_bridge_fbx(temp.at("rig.fbx")), gltf = write_bridge_gltf(temp.path);
  const u32 saved_db = assets::db::get_default();
  const render::MeshImporter saved_fbx = render::mesh_importer(render::kMeshSourceFbx);
  const render::MeshImporter saved_gltf = render::mesh_importer(render::kMeshSourceGltf);
  const u32 db = assets::db::init();
  assets::db::set_default(db);
  assets::db::define_root(db, temp.path.c_str(), "", "");
  mesh_register_fbx_importer();
  mesh_register_gltf_importer();
  {
    vn::Array<render::MeshLevel*> read_fbx(vn::default_allocator()), read_gltf(vn::default_allocator());
    std::vector<u8> bytes_fbx, bytes_gltf;
    const render::MeshLevel* a = compile_level(db, temp.path, fbx, read_fbx, bytes_fbx);
    const render::MeshLevel* b = compile_level(db, temp.path, gltf, read_gltf, bytes_gltf);
    bool bound = a && b && vn::hash::size(b->bone_map) == 3 && vn::hash::size(a->bone_map) == 3 && b->elements.count == 1;
    for (u64 i = 0; bound && i < b->elements.count; ++i) bound = vn::hash::size(b->elements[i]->bones) == 3;
    EXPECT("the skinned glTF compiles into an element with three bone bindings and a bone map", bound);
    bool same_order = bound;
    if (bound)
      for (const auto& entry : b->bone_map) same_order = same_order && vn::hash::get(a->bone_map, entry.key, 999u) == entry.value;
    skeletal::RawSkeleton raw_fbx, raw_gltf;
    const bool skeletons = mesh_import_fbx_skeleton(fbx.c_str(), "hips", raw_fbx) &&
                           mesh_import_gltf_skeleton(gltf.c_str(), "hips", raw_gltf) &&
                           raw_fbx.joints.size() == 3 && raw_gltf.joints.size() == 3;
    for (u64 j = 0; skeletons && j < 3; ++j) same_order = same_order && raw_fbx.joints[j].name == raw_gltf.joints[j].name;
    EXPECT("both give the same joint order (skeleton and bone map)", skeletons && same_order);
    if (bound && skeletons) {
      ws::SkinStage st;
      const Posed fbx_posed = modifier_slots(st, "rig.fbx", raw_fbx, bytes_fbx, (u32)a->elements.count);
      const Posed gltf_posed = modifier_slots(st, "rig.glb", raw_gltf, bytes_gltf, (u32)b->elements.count);
      const mt::FbxModel cube = mt::fbx_cube("body", glm::vec3(0, 2, 0));
      EXPECT("at rest the skin modifier's matrices give both cubes back",
             same_points(skinned_positions(*b, gltf_posed.rest), cube.positions) &&
                 same_points(skinned_positions(*a, fbx_posed.rest), cube.positions));
      const std::vector<glm::vec3> bent_gltf = skinned_positions(*b, gltf_posed.bent);
      EXPECT("in a bent pose the skin modifier writes the glTF the FBX's slot matrices (within 1e-4)",
             !same_slots(gltf_posed.bent, gltf_posed.rest) && same_slots(gltf_posed.bent, fbx_posed.bent));
      EXPECT("and poses the glTF like the FBX (within 1e-4), its upper corners moved",
             !same_points(bent_gltf, cube.positions) && same_points(bent_gltf, skinned_positions(*a, fbx_posed.bent)));
    } else {
      EXPECT("both skeletons import", false);
    }
    render::mesh_levels_release(read_fbx);
    render::mesh_levels_release(read_gltf);
  }
  render::mesh_set_importer(render::kMeshSourceFbx, saved_fbx);
  render::mesh_set_importer(render::kMeshSourceGltf, saved_gltf);
  assets::db::set_default(saved_db);
  assets::db::destroy(db);
}

}  // namespace

// --- reads in a child process --------------------------------------------------------------

// The engine runs its scene reads in a child of its own executable; the suites run inside it.
bool child_installed(const char* what) {
  if (scene_file_reader() && !scene_child_exe().empty()) return true;
  VORN_SKIP(kSuite, what, "this program reads scenes in its own process");
  return false;
}

// An importer that stops by a signal, standing in for a fault inside the library (the checks
// before it refuse the faults the library is known to have): reads of `g_stopping_source` run
// `g_stopping_exe`, a script that kills itself, every other read the engine's own child.
std::string g_stopping_exe, g_stopping_source;
bool read_stopping(const char* path, SceneFile& out, const SceneReadOptions& options, std::string* why) {
  const std::string& exe = g_stopping_source == path ? g_stopping_exe : scene_child_exe();
  return scene_file_read_in_child(exe.c_str(), path, out, options, why);
}

std::string scene_bytes(const SceneFile& s) {
  SceneResult r;
  r.ok = true;
  r.scene = s;
  return scene_result_encode(r);
}

void child_reads() {
  if (!store_running("reads through a child process") || !child_installed("reads through a child process")) return;
  TempDir temp;
  mt::FbxScene room = room_scene();
  room.materials[0].textures.push_back({"DiffuseColor", "C:\\art\\wood.png", "wood.png", "wood bytes"});
  room.materials[0].textures.push_back({"ReflectionColor", "sky.png", "sky.png", ""});
  mt::write_text(temp.at("room.fbx"), mt::fbx_text(room));
  mt::write_text(temp.at("rig.fbx"), mt::fbx_text(rig_scene()));
  mt::write_text(temp.at("room.mtl"), mt::obj_material("wood"));
  mt::write_text(temp.at("room.obj"), mt::obj_cube("box", "room.mtl"));
  SceneReadOptions bare;
  bare.materials = false;
  bare.animations = false;
  const struct {
    const char* what;
    const char* file;
    SceneReadOptions options;
  } rows[] = {
      {"an FBX file with materials and embedded textures", "room.fbx", {}},
      {"a skinned FBX file with takes", "rig.fbx", {}},
      {"the skinned file without materials and takes", "rig.fbx", bare},
      {"an OBJ file with its material library", "room.obj", {}},
  };
  for (const auto& row : rows) {
    const std::string path = temp.at(row.file);
    SceneFile here, child;
    std::string why_here = "x", why_child = "x";
    const bool ok_here = scene_file_read_here(path.c_str(), here, row.options, &why_here);
    const bool ok_child = scene_file_read_in_child(scene_child_exe().c_str(), path.c_str(), child, row.options, &why_child);
    bool same = ok_here && ok_child && why_child.empty() && scene_bytes(here) == scene_bytes(child) &&
                here.first_node == child.first_node && here.nodes.size() == child.nodes.size() &&
                here.meshes.size() == child.meshes.size() && here.materials.size() == child.materials.size();
    for (u64 i = 0; same && i < here.nodes.size(); ++i)
      same = here.nodes[i].name == child.nodes[i].name && here.nodes[i].world == child.nodes[i].world &&
             here.nodes[i].bone == child.nodes[i].bone;
    for (u64 i = 0; same && i < here.meshes.size(); ++i)
      same = here.meshes[i].positions == child.meshes[i].positions && here.meshes[i].indices == child.meshes[i].indices &&
             here.meshes[i].bones.size() == child.meshes[i].bones.size();
    for (u64 i = 0; same && i < here.materials.size(); ++i) {
      const SceneMaterial &a = here.materials[i], &b = child.materials[i];
      same = strcmp(a.shader_type, b.shader_type) == 0 && a.textures.size() == b.textures.size();
      for (u32 k = 0; same && k < kScenePbrMaps; ++k)
        same = strcmp(a.pbr[k].param, b.pbr[k].param) == 0 && (a.pbr[k].value_name == nullptr) == (b.pbr[k].value_name == nullptr) &&
               a.pbr[k].has_texture == b.pbr[k].has_texture && a.pbr[k].texture.path == b.pbr[k].texture.path;
    }
    for (u64 i = 0; same && i < here.embedded.size(); ++i) same = here.embedded[i].bytes == child.embedded[i].bytes;
    same = same && here.takes.size() == child.takes.size();
    EXPECT(row.what, same);
  }
  SceneFile rig;
  const bool read = scene_file_read_here(temp.at("rig.fbx").c_str(), rig);
  EXPECT("the fixtures hold what the comparison covers",
         read && !rig.takes.empty() && !rig.meshes.empty() && !rig.meshes[0].bones.empty());
  SceneFile missing;
  std::string why;
  {
    LogCapture log(spdlog::level::err);
    EXPECT("a file the reader refuses fails in the child with the reader's own reason and line",
           !scene_file_read_in_child(scene_child_exe().c_str(), temp.at("none.fbx").c_str(), missing, {}, &why) &&
               !why.empty() && why.find("importer") == std::string::npos &&
               log.has("vorn / mesh / import / `" + temp.at("none.fbx") + "`: failed to read scene: " + why));
  }

  // Results that are cut, overlong or whose indices leave their lists are refused.
  const std::string good = scene_bytes(rig);
  SceneResult back;
  EXPECT("a result reads back", scene_result_decode(good.data(), good.size(), back) && back.ok &&
                                     scene_bytes(back.scene) == good);
  bool every_cut = true;
  for (u64 n = 0; n < good.size(); ++n) every_cut = every_cut && !scene_result_decode(good.data(), n, back);
  EXPECT("every cut of a result is refused", every_cut);
  const std::string longer = good + '\0';
  EXPECT("a byte past the result is refused", !scene_result_decode(longer.data(), longer.size(), back));
  SceneResult refused;
  refused.why = "no such file";
  refused.lines = {{(u8)spdlog::level::warn, "a line\n"}};
  std::string failed = scene_result_encode(refused);
  EXPECT("a failed read carries its reason and lines",
         scene_result_decode(failed.data(), failed.size(), back) && !back.ok && back.why == "no such file" &&
             back.lines == refused.lines);
  refused.lines[0].first = 9;
  failed = scene_result_encode(refused);
  EXPECT("a line of no log level is refused", !scene_result_decode(failed.data(), failed.size(), back));
  const struct {
    const char* what;
    void (*mend)(SceneFile&);
  } broken[] = {
      {"a triangle past the vertices", [](SceneFile& s) { s.meshes[0].indices[0] = (u32)s.meshes[0].positions.size(); }},
      {"a weight past the vertices", [](SceneFile& s) { s.meshes[0].bones[0].weights[0].vertex = 1u << 30; }},
      {"a node whose parent comes after it", [](SceneFile& s) { s.nodes[1].parent = (i32)s.nodes.size(); }},
      {"a mesh no node list holds", [](SceneFile& s) { s.nodes[0].meshes.push_back((u32)s.meshes.size()); }},
      {"a channel of no node", [](SceneFile& s) { s.takes[0].channels[0].node = -2; }},
      {"a texture of no embedded bytes", [](SceneFile& s) { s.materials.emplace_back().textures.push_back({"x", {"x.png", 5}}); }},
      {"a shader type the reader never gives", [](SceneFile& s) { s.materials.emplace_back().shader_type = "toon"; }},
      {"normals not one per vertex", [](SceneFile& s) { s.meshes[0].normals.pop_back(); }},
  };
  for (const auto& row : broken) {
    SceneFile s = rig;
    row.mend(s);
    const std::string bytes = scene_bytes(s);
    EXPECT(row.what, !scene_result_decode(bytes.data(), bytes.size(), back));
  }
}

// `bytes` zero bytes as a zlib stream of fixed codes (about 160 bytes out a byte in, well
// inside what an array claim may take from its stream), deflated a block at a time.
std::string zlib_zeros(u64 bytes) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_FIXED);
  const std::vector<u8> zeros(1 << 16, 0);
  std::string out;
  u8 chunk[1 << 14];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && bytes > 0) {
      z.next_in = (Bytef*)zeros.data();
      z.avail_in = (uInt)std::min<u64>(bytes, zeros.size());
      bytes -= z.avail_in;
    }
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = deflate(&z, bytes == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append((const char*)chunk, sizeof chunk - z.avail_out);
    if (rc == Z_STREAM_ERROR) break;
  }
  deflateEnd(&z);
  return out;
}

// The child's address space is bounded: a sound file whose one array takes 48 MB fails under
// a 16 MiB bound with the bound's reason, and reads under 256 MiB; a small file reads under
// 16 MiB.
void child_memory() {
  const char* what = "the importer's memory bound";
  if (!child_installed(what)) return;
#if defined(VORN_STACK_SANITIZED)
  VORN_SKIP(kSuite, what, "a sanitizer build ends an allocation past the bound with its own report");
  return;
#endif
  TempDir temp;
  const u32 doubles = 6u << 20;
  const std::string stream = zlib_zeros((u64)doubles * 8);
  const std::string big = temp.at("big.fbx"), small = temp.at("small.fbx");
  mt::write_text(big, mt::fbx_binary_mesh(mt::FbxBinary::A('d', doubles, 1, stream)));
  const double corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  mt::write_text(small, mt::fbx_binary_mesh(mt::FbxBinary::A('d', 9, 0, std::string((const char*)corners, sizeof corners))));
  const struct {
    const char* what;
    const std::string* path;
    u64 bound;
    bool reads;
  } rows[] = {
      {"a small file reads under a 16 MiB bound", &small, 16u << 20, true},
      {"a 48 MB array passes a 16 MiB bound: the read fails with the bound", &big, 16u << 20, false},
      {"the same file reads under a 256 MiB bound", &big, 256u << 20, true},
      {"and without a bound", &big, 0, true},
  };
  for (const auto& row : rows) {
    SceneReadOptions options;
    options.child_memory_bytes = row.bound;
    SceneFile scene;
    std::string why;
    LogCapture log(spdlog::level::err);
    const bool ok = scene_file_read_in_child(scene_child_exe().c_str(), row.path->c_str(), scene, options, &why);
    const std::string bound = "the importer passed its memory bound of " + std::to_string(row.bound) + " bytes and was stopped";
    EXPECT(row.what, row.reads ? ok && why.empty() && scene.meshes.size() == 1 && scene.meshes[0].positions.size() == 3
                               : !ok && why == bound && log.has("`" + *row.path + "`: failed to read scene: " + bound));
  }
}

// A fault inside the library ends the child alone: that import fails with its message naming
// the file, and the next compile of the same run succeeds.
void child_fault() {
  if (!store_running("a fault inside the importer fails that import alone") ||
      !child_installed("a fault inside the importer fails that import alone"))
    return;
  TempDir temp;
  const std::string fault = temp.at("fault.fbx"), rig = temp.at("rig.fbx");
  mt::write_text(fault, mt::fbx_text(rig_scene()));
  mt::write_text(rig, mt::fbx_text(rig_scene()));
  g_stopping_exe = temp.at("stop.sh");
  g_stopping_source = fault;
  mt::write_text(g_stopping_exe, "#!/bin/sh\nkill -SEGV $$\n");
  const SceneReader saved_reader = scene_file_reader();
  if (chmod(g_stopping_exe.c_str(), 0700) != 0) {
    VORN_SKIP(kSuite, "a fault inside the importer fails that import alone", "no script can be made executable here");
    return;
  }
  scene_file_set_reader(read_stopping);
  {
    LogCapture log(spdlog::level::err);
    SceneFile scene;
    std::string why;
    const bool ok = scene_file_read(fault.c_str(), scene, {}, &why);
    EXPECT("the read fails with the stop as its reason", !ok && why == "the importer stopped (signal 11)");
    EXPECT("the line names the file", log.has("`" + fault + "`: failed to read scene: the importer stopped (signal 11)"));
  }
  const u32 saved_db = assets::db::get_default();
  const render::MeshImporter saved = render::mesh_importer(render::kMeshSourceFbx);
  const u32 db = assets::db::init();
  assets::db::set_default(db);
  assets::db::define_root(db, temp.path.c_str(), "", "");
  std::string assets_of[2];
  const std::string* sources[2] = {&fault, &rig};
  for (int i = 0; i < 2; ++i) {
    assets::db::add_item(db, temp.path.c_str(), sources[i]->c_str(), false);
    assets::DBItem item = assets::db::make_item(db, temp.path.c_str(), sources[i]->c_str(), false);
    assets_of[i] = item.asset ? item.asset : "";
    assets::db_free_item(item);
  }
  mesh_register_fbx_importer();
  bool compiled[2] = {true, false};
  LogCapture log(spdlog::level::err);
  for (int i = 0; i < 2; ++i) {
    Levels levels("{ id = \"lod0\" from = \"" + assets_of[i] + "\" node = \"<root>\" }");
    const std::string out = temp.at(i ? "rig.mesh" : "fault.mesh");
    compiled[i] = levels.block && render::compile_mesh(mesh_id(i ? "test: mesh/rig" : "test: mesh/fault"), levels.block,
                                                       levels.mesh.instance, out.c_str());
  }
  u64 size = 0;
  u8* bytes = compiled[1] ? io::read_file(temp.at("rig.mesh").c_str(), &size) : nullptr;
  vn::Array<render::MeshLevel*> read(vn::default_allocator());
  const bool ok = bytes && render::mesh_read(bytes, size, vn::default_allocator(), read);
  free(bytes);
  EXPECT("the faulty source's mesh fails with the importer's stop",
         !compiled[0] && log.has("(from `" + fault + "`), reason: the importer stopped ("));
  EXPECT("the next mesh of the run compiles and reads back", compiled[1] && ok && read.count == 1 && read[0]->elements.count > 0);
  render::mesh_levels_release(read);
  render::mesh_set_importer(render::kMeshSourceFbx, saved);
  scene_file_set_reader(saved_reader);
  assets::db::set_default(saved_db);
  assets::db::destroy(db);
}

static void register_mesh_fbx() {
  vorn::test::register_test("mesh.import", "FBX levels", fbx_levels);
  vorn::test::register_test("mesh.import", "FBX axes and units", fbx_axes_units);
  vorn::test::register_test("mesh.import", "FBX skins and skeletons", fbx_skins_and_skeletons);
  vorn::test::register_test("mesh.import", "FBX clips", fbx_clips);
  vorn::test::register_test("mesh.import", "FBX node animation bake", fbx_node_anims);
  vorn::test::register_test("mesh.import", "FBX materials", fbx_materials);
  vorn::test::register_test("mesh.import", "FBX textures past a link out", fbx_textures_past_links);
  vorn::test::register_test("mesh.import", "FBX refusals", fbx_refusals);
  vorn::test::register_test("mesh.import", "the compile bridge on an FBX source", fbx_bridge);
  vorn::test::register_test("mesh.import", "one skinned mesh as FBX and glTF through the compile bridge", gltf_fbx_bridge);
  vorn::test::register_test("mesh.import", "reads through a child process", child_reads);
  vorn::test::register_test("mesh.import", "a fault inside the importer fails that import alone", child_fault);
  vorn::test::register_test("mesh.import", "the importer's memory bound", child_memory);
}
VORN_TEST_REGISTRAR(register_mesh_fbx);

}}  // namespace VORN_UNIT
