// Suite "world.skin": the skin modifier's records and hooks and its tick, on the recording
// renderer of the stage in vorn.world.skin.tests.h. Skeletons load from layer-written archives;
// the mesh records hold geometries handed in by the cases and a mesh loaded through the mesh
// loader.

#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/mesh/vorn.world.skin.tests.h"

namespace vorn::world::skin_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.skin");

// 'count' root joints "j0", "j1", ...; joint j sits at offset × j.
std::vector<u8> skeleton_archive(u32 count, glm::vec3 offset) {
  skeletal::RawSkeleton raw;
  for (u32 j = 0; j < count; ++j) raw.joints.push_back({"j" + std::to_string(j), -1, render::test::xf(offset * (f32)j)});
  return render::test::skeleton_bytes(raw);
}

Skin skin_of(u32 elements, u32 slots, ID32 bone, const glm::mat4& bind) {
  Skin s = skin_create(0);
  for (u32 i = 0; i < elements; ++i) {
    skin_add_element(s, 4);
    for (u32 j = 0; j < slots; ++j)
      skin_set_joint(s, (i32)i, bone, (i32)j, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, (f32)j)) * bind);
  }
  return s;
}

// --- cases ----------------------------------------------------------------------------------

void inputs_and_elements() {
  SkinStage st;
  EXPECT("the default input names are skin.bone_count and skin.bone_mats",
         sk::bone_count_input() == sid("skin.bone_count") && sk::bone_mats_input() == sid("skin.bone_mats"));
  {
    // The prefix is read once: a prefix set later renames no input. The setting is put back after.
    u64 length = 0;
    const char* before = settings::get_string(sk::kSettingInputPrefix, nullptr, &length);
    const std::string kept = before ? std::string(before, length) : std::string();
    settings::set_string(sk::kSettingInputPrefix, "other", 5, false);
    const bool same = sk::bone_count_input() == sid("skin.bone_count") && sk::bone_mats_input() == sid("skin.bone_mats");
    if (before) settings::set_string(sk::kSettingInputPrefix, kept.data(), kept.size(), false);
    else settings::remove(sk::kSettingInputPrefix);
    EXPECT("the input prefix is read once: a prefix set later renames no input", same);
  }
  Skeleton skel = st.load(kSkeletonAssetType, "test: skeleton/three", skeleton_archive(3, {1, 0, 0}));
  Skin three = skin_of(3, 2, sid("j2"), glm::mat4(1.0f));
  Entity e = st.entity("three", skel, 0, 2, 3, three);
  EXPECT("the on_pre hook makes a record holding the row's live skin", sk::has(e) && sk::get_skin(e) == three);
  sk::tick(e);
  glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 0)) *
                       glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1));
  EXPECT("a 3-element skin on a 2-element level writes the two drawn elements",
         st.bone_count(st.geometry(e, 0)) == 3 && st.bone_count(st.geometry(e, 1)) == 3 &&
             st.bone(st.geometry(e, 1), 1) == expected && st.bone(st.geometry(e, 1), 5) == glm::mat4(1.0f) &&
             st.bone_count(st.geometry(e, 2)) == 0);
  EXPECT("each slot is its joint's model matrix times the slot's inverse bind",
         st.bone(st.geometry(e, 0), 0) == glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 0)));
  world::mesh::level_set_active(e, 1, true);
  modifier_tick(st.w, sk::kModifier, 0.016);  // the modifier's tick hook, as a frame runs it
  EXPECT("with level 1 active the modifier's tick writes that level's element",
         world::mesh::level_get_active(e) == 1 && st.bone_count(st.geometry(e, 2)) == 3 &&
             st.bone(st.geometry(e, 2), 0) == glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 0)));

  Skeleton big = st.load(kSkeletonAssetType, "test: skeleton/big", skeleton_archive(300, {0, 1, 0}));
  Skin wide = skin_of(1, 300, sid("j299"), glm::mat4(1.0f));
  Entity f = st.entity("wide", big, 0, 1, 1, wide);
  // Matrices past the 256th keep what the material held.
  MaterialInput* mats = material::find_input(st.material, sid("skin.bone_mats"));
  const glm::mat4 marker(7.0f);
  if (mats && mats->values && material_input_elements(*mats) == kMatsInLibrary)
    for (u32 j : {256u, 299u}) memcpy(mats->values + j * 64, &marker, 64);
  sk::tick(f);
  Geometry g = st.geometry(f, 0);
  EXPECT("300 slots write the first 256 matrices; bone_count is the joint count capped at 256",
         st.bone_count(g) == 256 &&
             st.bone(g, 255) == glm::translate(glm::mat4(1.0f), glm::vec3(0, 299, 255)) &&
             st.bone(g, 256) == marker && st.bone(g, 299) == marker);

  sk::set_value(f, 42);
  EXPECT("the value field is the interface's own", sk::get_value(f) == 42 && sk::get_value(e) == 0 && sk::get_value(0) == 0);
}

void fallback_and_detach() {
  SkinStage st;
  Skeleton skel = st.load(kSkeletonAssetType, "test: skeleton/two", skeleton_archive(2, {0, 0, 3}));
  Mesh m = st.mesh("test: mesh/skinned", 2);
  Entity e = st.entity("fallback", skel, m, 2, 2);
  sk::tick(e);
  EXPECT("an empty skin field falls back to the mesh's skin from the first tick and keeps it",
         mesh_get_skin(m) != 0 && sk::get_skin(e) == mesh_get_skin(m) &&
             st.bone(st.geometry(e, 0), 0) == glm::mat4(1.0f) &&
             st.bone(st.geometry(e, 0), 1) == glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3)));

  Skin own = skin_of(1, 1, sid("j0"), glm::mat4(1.0f));
  st.edit_skin(e, own);
  EXPECT("changing the field to a live skin uses it", sk::get_skin(e) == own);
  skin_destroy(own);
  st.edit_skin(e, own);
  EXPECT("changing the field to a destroyed skin clears the record's skin", sk::get_skin(e) == 0);
  sk::tick(e);
  EXPECT("the next tick falls back to the mesh's skin", sk::get_skin(e) == mesh_get_skin(m));

  Entity other = st.entity("other", skel, m, 2, 2);
  {
    LogCapture log(spdlog::level::info);
    modifier_destroy(sk::kModifier, e);
    modifier_destroy(sk::kModifier, other);
    test_support::deliver_queued();
    test_support::settle_world(st.w);
    std::string text = log.text();
    size_t lines = 0;
    for (size_t at = text.find("- detached a skin from"); at != std::string::npos; at = text.find("- detached a skin from", at + 1))
      ++lines;
    EXPECT("detaching logs one info line per entity and drops the records",
           lines == 2 && log.has("- detached a skin from `fallback` (`" + std::to_string(e) + "`) in world `skin.test`") &&
               !sk::has(e) && !sk::has(other));
  }
  EXPECT("operations on an entity without a record do nothing", (sk::set_skin(e, 5), sk::get_skin(e) == 0));
  // Records made after the detach take the freed places: the detached entities find none of them.
  Skin later = skin_of(1, 1, sid("j1"), glm::mat4(1.0f));
  Entity next = st.entity("next", skel, m, 2, 2, later), after = st.entity("after", skel, m, 2, 2, later);
  EXPECT("entities made after a detach hold their own records; the detached ones still hold none",
         sk::get_skin(next) == later && sk::get_skin(after) == later && !sk::has(e) && !sk::has(other) && sk::get_skin(e) == 0 &&
             sk::get_skin(other) == 0);
  sk::destroy(after);
  EXPECT("destroy takes one entity's record and leaves the other's", !sk::has(after) && sk::get_skin(after) == 0 && sk::get_skin(next) == later);

  // A skinned entity destroyed, and one whose world went: neither holds a skin any more.
  Entity dead = st.entity("dead", skel, m, 2, 2, mesh_get_skin(m));
  const bool had = sk::has(dead) && sk::get_skin(dead) == mesh_get_skin(m);
  entity::destroy(dead);
  test_support::settle_world(st.w);
  process_pending_destroys();
  const World gone = world::create(sid("skin.gone"));
  Entity orphan = entity::create_named(gone, sid("orphan"));
  sk::create(orphan);
  test_support::settle_world(gone);
  const bool orphan_had = sk::has(orphan);
  world::destroy(gone);
  process_pending_destroys();
  for (Entity x : {dead, orphan}) {
    sk::set_skin(x, mesh_get_skin(m));
    sk::set_value(x, 9);
    sk::destroy(x);
    EXPECT(std::string(x == dead ? "a destroyed entity" : "an entity of a destroyed world") + " has no skin record",
           had && orphan_had && !sk::has(x) && sk::get_skin(x) == 0 && sk::get_value(x) == 0);
  }
}

void shared_mesh_keeps_poses() {
  SkinStage st;
  Skeleton a = st.load(kSkeletonAssetType, "test: skeleton/a", skeleton_archive(2, {1, 0, 0}));
  Skeleton b = st.load(kSkeletonAssetType, "test: skeleton/b", skeleton_archive(2, {0, 5, 0}));
  Mesh m = st.mesh("test: mesh/shared", 1);
  Entity x = st.entity("x", a, m, 1, 1), y = st.entity("y", b, m, 1, 1);
  EXPECT("both geometries start on the mesh's one material",
         render::geometry::get_material(st.geometry(x, 0)) == st.material && render::geometry::get_material(st.geometry(y, 0)) == st.material);
  sk::tick(x);
  sk::tick(y);
  EXPECT("two skinned entities on one mesh keep their own poses",
         st.bone(st.geometry(x, 0), 1) == glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)) &&
             st.bone(st.geometry(y, 0), 1) == glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 0)) &&
             render::geometry::get_material(st.geometry(x, 0)) != render::geometry::get_material(st.geometry(y, 0)));
  Material first = render::geometry::get_material(st.geometry(x, 0));
  sk::tick(x);
  EXPECT("the private copy is made once", render::geometry::get_material(st.geometry(x, 0)) == first);
  MaterialInput* shared = material::find_input(st.material, sid("skin.bone_count"));
  EXPECT("the shared material itself is not written", shared && shared->values && memcmp(shared->values, "\0\0\0\0", 4) == 0);
}

// What the tick leaves alone: slots naming no bone or a bone the skeleton lacks stay identity;
// an entity without the skeleton modifier, or whose skeleton is not loaded, is not written (its
// geometry keeps the shared material).
void slots_and_missing_parts() {
  SkinStage st;
  Skeleton skel = st.load(kSkeletonAssetType, "test: skeleton/three", skeleton_archive(3, {1, 0, 0}));
  Skin mixed = skin_create(0);
  skin_add_element(mixed, 4);
  skin_set_joint(mixed, 0, sid("j1"), 0, glm::mat4(1.0f));
  skin_set_joint(mixed, 0, sid("nowhere"), 1, glm::mat4(1.0f));
  skin_set_joint(mixed, 0, 0, 2, glm::mat4(1.0f));
  skin_set_joint(mixed, 0, sid("j2"), 3, glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0)));
  Entity e = st.entity("mixed", skel, 0, 1, 1, mixed);
  sk::tick(e);
  const Geometry g = st.geometry(e, 0);
  EXPECT("slots: a bone of the skeleton takes its model matrix, no bone or an unknown one identity",
         st.bone(g, 0) == glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)) && st.bone(g, 1) == glm::mat4(1.0f) &&
             st.bone(g, 2) == glm::mat4(1.0f) && st.bone(g, 3) == glm::translate(glm::mat4(1.0f), glm::vec3(2, 1, 0)) &&
             st.bone_count(g) == 3);

  // The root joint away from the origin: a slot naming it takes its matrix, one naming no joint
  // of the skeleton stays identity (not the root's).
  {
    skeletal::RawSkeleton raw;
    raw.joints = {{"j0", -1, render::test::xf({0, 0, 5})}, {"j1", 0, render::test::xf({1, 0, 0})}};
    Skeleton raised = st.load(kSkeletonAssetType, "test: skeleton/raised", render::test::skeleton_bytes(raw));
    Skin root_and_stranger = skin_create(0);
    skin_add_element(root_and_stranger, 4);
    skin_set_joint(root_and_stranger, 0, sid("j0"), 0, glm::mat4(1.0f));
    skin_set_joint(root_and_stranger, 0, sid("stranger"), 1, glm::mat4(1.0f));
    skin_set_joint(root_and_stranger, 0, sid("j1"), 2, glm::mat4(1.0f));
    Entity r = st.entity("raised", raised, 0, 1, 1, root_and_stranger);
    sk::tick(r);
    const Geometry rg = st.geometry(r, 0);
    EXPECT("a slot on a root away from the origin takes its matrix; an unknown bone stays identity",
           st.bone(rg, 0) == glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5)) && st.bone(rg, 1) == glm::mat4(1.0f) &&
               st.bone(rg, 2) == glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 5)));
  }

  // A skin and a mesh without the skeleton modifier.
  Entity bare = entity::create_named(st.w, sid("bare"));
  world::mesh::create(bare);
  test_support::settle_world(st.w);
  st.geometries[bare].push_back(render::geometry::create(PrimitiveType::triangles, st.material, 3));
  world::mesh::set_geometry(bare, 0, 0, st.geometries[bare].back());
  modifier_create(sk::kModifier, bare, [&](const ModifierInitInfo& info) {
    blocks::field_set<u32>(info.data, info.instance, blocks::get_field_index(info.data, sk::kFieldSkin), -1, mixed);
  });
  test_support::settle_world(st.w);
  sk::tick(bare);
  const Skeleton missing = st.load(kSkeletonAssetType, "test: skeleton/gone", skeleton_archive(3, {1, 0, 0}));
  Entity unloaded = st.entity("unloaded", missing, 0, 1, 1, mixed);
  skeleton_destroy(missing);
  sk::tick(unloaded);
  EXPECT("no skeleton modifier, or a skeleton no longer loaded: nothing is written",
         sk::has(bare) && st.bone_count(st.geometry(bare, 0)) == 0 && render::geometry::get_material(st.geometry(bare, 0)) == st.material &&
             sk::has(unloaded) && st.bone_count(st.geometry(unloaded, 0)) == 0 &&
             render::geometry::get_material(st.geometry(unloaded, 0)) == st.material);
}

// Per element the tick writes only the inputs its material carries, and copies no material
// that carries neither; a level with more elements than the skin leaves the extra ones alone;
// an entity without a skin of its own or its mesh's, or without the skin modifier, is skipped.
void partial_inputs_and_skips() {
  SkinStage st;
  Skeleton skel = st.load(kSkeletonAssetType, "test: skeleton/three", skeleton_archive(3, {1, 0, 0}));
  const glm::mat4 at2 = glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 0));
  Skin four = skin_of(4, 1, sid("j2"), glm::mat4(1.0f));
  Entity e = st.entity("partial", skel, 0, 4, 4, four);
  const Material count_only = st.material_with("count", true, false), mats_only = st.material_with("mats", false, true),
                 neither = st.material_with("neither", false, false);
  render::geometry_set_material(st.geometry(e, 1), count_only, false);
  render::geometry_set_material(st.geometry(e, 2), mats_only, false);
  render::geometry_set_material(st.geometry(e, 3), neither, false);
  sk::tick(e);
  EXPECT("both inputs: count and matrices written",
         st.bone_count(st.geometry(e, 0)) == 3 && st.bone(st.geometry(e, 0), 0) == at2);
  EXPECT("bone_count only: the count is written on a private copy",
         st.bone_count(st.geometry(e, 1)) == 3 && render::geometry::get_material(st.geometry(e, 1)) != count_only);
  EXPECT("bone_mats only: the matrices are written on a private copy",
         st.bone(st.geometry(e, 2), 0) == at2 && render::geometry::get_material(st.geometry(e, 2)) != mats_only);
  EXPECT("neither input: the element keeps the shared material",
         render::geometry::get_material(st.geometry(e, 3)) == neither);

  Skin one = skin_of(1, 1, sid("j1"), glm::mat4(1.0f));
  Entity narrow = st.entity("narrow", skel, 0, 2, 2, one);
  sk::tick(narrow);
  EXPECT("a 1-element skin on a 2-element level writes the first element only",
         st.bone_count(st.geometry(narrow, 0)) == 3 && st.bone_count(st.geometry(narrow, 1)) == 0 &&
             render::geometry::get_material(st.geometry(narrow, 1)) == st.material);

  Entity none = st.entity("none", skel, 0, 1, 1);
  sk::tick(none);
  EXPECT("no skin in the field and no mesh skin: nothing written, no skin taken",
         sk::has(none) && sk::get_skin(none) == 0 && st.bone_count(st.geometry(none, 0)) == 0 &&
             render::geometry::get_material(st.geometry(none, 0)) == st.material);

  Entity gone = st.entity("gone", skel, 0, 1, 1, one);
  modifier_destroy(sk::kModifier, gone);
  test_support::deliver_queued();
  test_support::settle_world(st.w);
  sk::tick(gone);
  EXPECT("after the skin modifier is detached the tick writes nothing",
         !sk::has(gone) && st.bone_count(st.geometry(gone, 0)) == 0 &&
             render::geometry::get_material(st.geometry(gone, 0)) == st.material);
}

static void register_world_skin() {
  vorn::test::register_test("world.skin", "inputs and elements", inputs_and_elements);
  vorn::test::register_test("world.skin", "fallback and detach", fallback_and_detach);
  vorn::test::register_test("world.skin", "a shared mesh keeps each pose", shared_mesh_keeps_poses);
  vorn::test::register_test("world.skin", "slots and missing parts", slots_and_missing_parts);
  vorn::test::register_test("world.skin", "partial inputs and skipped entities", partial_inputs_and_skips);
}
VORN_TEST_REGISTRAR(register_world_skin);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::skin_test
