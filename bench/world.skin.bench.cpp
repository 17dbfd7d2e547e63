// Skin modifier: one world tick's skin work for 100 entities, each with a 64-joint skeleton pose
// and a mesh of two elements whose skin binds all 64 joints (target: under 1 ms per tick), on
// the null device. Each entity's pose is its skeleton modifier's; the mesh system is played by a
// stand-in answering from plain arrays. Beside it, a reference does the same matrix products in a plain loop and copies each
// element's matrices into a buffer of the material's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "bench/bench.render.h"
#include "bench/bench.world.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.h"
#include "core/runtime/world/mesh/vorn.world.skin.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace sk = vorn::world::skin;

constexpr u32 kEntities = 100;
constexpr u32 kJoints = 64;
constexpr u32 kElements = 2;

const ID32 kSkinLib = core::id32("bench: shader/skin");
const ID32 kSkinFormat = core::id32("bench: vertex/skin");

// A library whose material block holds the bone count and kMaxBones bone matrices.
std::vector<uint8_t> skin_library() {
  emslc::FunctionInput in = render::test::basis_input("skin", "Skin", 0, {{"skin.bone_count", "int"}});
  in.resources[emslc::ResourceKind::Uniform].push_back(
      {"skin.bone_mats", "mat4", "skin", "skin", "skin.bone_mats", 0, (int32_t)sk::kMaxBones, 0, -1});
  auto vs = emslc::testing::glsl_function("skin_vs", "void main() {}", {in});
  auto fs = emslc::testing::glsl_function("skin_fs", "void main() {}", {in});
  emslc::NodePtr module = emslc::testing::module_of("#material input Skin { int bone_count, float4x4 bone_mats }\n");
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
}

std::string joint_name(u32 j) {
  char text[16];
  snprintf(text, sizeof text, "j%u", j);
  return text;
}

// kJoints joints "j0", "j1", ... in one chain, each one unit above its parent.
std::vector<u8> skeleton_archive() {
  skeletal::RawSkeleton raw;
  for (u32 j = 0; j < kJoints; ++j) {
    skeletal::Transform t{};
    t.translation = glm::vec3(0.0f, 1.0f, 0.0f);
    t.rotation = glm::quat(1, 0, 0, 0);
    t.scale = glm::vec3(1);
    raw.joints.push_back({joint_name(j), (i32)j - 1, t});
  }
  skeletal::Skeleton s(vn::default_allocator());
  skeletal::build_skeleton(raw, s);
  vn::Array<u8> out(vn::default_allocator());
  skeletal::write_skeleton(s, out);
  return std::vector<u8>(out.items, out.items + out.count);
}

glm::mat4 inverse_bind(u32 element, u32 joint) {
  return glm::translate(glm::mat4(1.0f), glm::vec3((f32)element, -(f32)joint, 0.5f));
}

// What the stand-in mesh system answers, by entity index.
struct StandIns {
  world::Entity first = 0;
  render::Skeleton skeleton = 0;
  std::vector<render::Geometry> geometries;  // kElements per entity
};
StandIns* g_stand_ins = nullptr;

u32 slot(world::Entity e) { return e - g_stand_ins->first; }

sk::Sources stand_in_sources() {
  sk::Sources s;
  s.mesh_has = [](world::Entity) { return true; };
  s.mesh_get = [](world::Entity) { return 0u; };
  s.mesh_level = [](world::Entity) { return 0u; };
  s.mesh_element_count = [](world::Entity, u32) { return kElements; };
  s.mesh_geometry = [](world::Entity e, u32, u32 i) { return g_stand_ins->geometries[slot(e) * kElements + i]; };
  return s;
}

struct SkinScene {
  assets::testing::ScopedRegistry registry;
  bench::NullDeviceRenderer renderer{kSkinLib, skin_library(), kSkinFormat, core::id32("position")};
  world::Universe* u = nullptr;
  world::World w = 0;
  StandIns stand_ins;
  sk::Sources saved = sk::sources();
  std::vector<u8> skeleton_bytes = skeleton_archive();
  render::Material material = 0;
  render::Skin skin = 0;
  bool ready = false;

  SkinScene() {
    bench::start_world_modules();
    u = bench::init_universe();
    g_stand_ins = &stand_ins;
    sk::set_sources(stand_in_sources());
    for (const char* s : {"skin", "Skin", "skin.bone_count", "skin.bone_mats", "skin_vs", "skin_fs", sk::kModifierName})
      strings::add(s);
    render::backend::RenderStateDesc d;
    d.vertex_format = kSkinFormat;
    d.vertex = {kSkinLib, core::id32("skin_vs")};
    d.fragment = {kSkinLib, core::id32("skin_fs")};
    render::create_material_from_basis(material, *renderer.r,
                                       render::define_basis_from(strings::add("bench: basis/skin"), d));
    stand_ins.skeleton = assets::testing::load_bytes(render::kSkeletonAssetType, strings::add("bench: skeleton/skin"),
                                                     skeleton_bytes.data(), skeleton_bytes.size());
    skin = render::skin_create(0);
    for (u32 i = 0; i < kElements; ++i) {
      render::skin_add_element(skin, 4);
      for (u32 j = 0; j < kJoints; ++j)
        render::skin_set_joint(skin, (i32)i, strings::add(joint_name(j).c_str()), (i32)j, inverse_bind(i, j));
    }
    static const char kSkinBlock[] =
        "block = {\n  fields = [\n    { name = \"skin\" type = \"uint32\" default = 0 tags = [] }\n  ]\n}";
    if (!blocks::has_block(sk::kModifier)) blocks::define(sk::kModifier, kSkinBlock, sizeof(kSkinBlock) - 1);
    w = world::create(strings::add("bench.skin"));
    for (u32 n = 0; n < kEntities; ++n) {
      world::Entity e = world::entity::create(w);
      if (n == 0) stand_ins.first = e;
      if (e != stand_ins.first + n) return;  // the stand-ins index entities by their order
      world::modifier_create(world::skeleton::kModifier, e, [](const world::ModifierInitInfo& info) {
        blocks::field_set<blocks::BlockAsset>(
            info.data, info.instance, blocks::get_field_index(info.data, world::skeleton::kFieldSkeleton), -1,
            blocks::BlockAsset{core::id32("bench: skeleton/skin"), 0, 0});
      });
      for (u32 i = 0; i < kElements; ++i)
        stand_ins.geometries.push_back(render::geometry::create(render::PrimitiveType::triangles, material, 3));
      u32 field = skin;
      world::modifier_create(sk::kModifier, e, [field](const world::ModifierInitInfo& info) {
        blocks::field_set<u32>(info.data, info.instance, blocks::get_field_index(info.data, sk::kFieldSkin), -1, field);
      });
    }
    frame::flush_tick_queue();
    while (world::resolve(w)) {
    }
    // The first tick gives each geometry its own material (each copy warns that the null device
    // attached no vertex buffer); the timed ticks only write.
    {
      bench::QuietLog quiet;
      world::modifier_tick(w, sk::kModifier, 1.0 / 60.0);
    }
    ready = render::skeleton_valid(stand_ins.skeleton) && bone_count(stand_ins.geometries.back()) == (i32)kJoints;
  }
  ~SkinScene() {
    for (render::Geometry g : stand_ins.geometries) render::geometry::destroy(g);
    bench::QuietLog quiet;  // detaching logs a line per entity
    world::destroy(w);
    world::process_pending_destroys();
    render::skin_destroy(skin);
    world::before_end();
    bench::shutdown_universe(u);
    sk::set_sources(saved);
    g_stand_ins = nullptr;
  }
  i32 bone_count(render::Geometry g) {
    render::MaterialInput* in = render::material::find_input(render::geometry::get_material(g), sk::bone_count_input());
    i32 v = -1;
    if (in && in->values) memcpy(&v, in->values, 4);
    return v;
  }
};

void BM_SkinTick100x64x2(benchmark::State& state) {
  SkinScene scene;
  if (!scene.ready) {
    state.SkipWithError("the skin scene did not come up");
    return;
  }
  for (auto _ : state) world::modifier_tick(scene.w, sk::kModifier, 1.0 / 60.0);
  state.SetItemsProcessed(state.iterations() * kEntities * kElements * kJoints);
}
BENCHMARK(BM_SkinTick100x64x2)->Unit(benchmark::kMicrosecond);

// Reference: per entity and element, each joint's model matrix looked up by slot and multiplied
// by the slot's inverse bind into a kMaxBones array (the rest identity), which is copied into a
// buffer of the material input's size.
void BM_ReferenceSkinProducts100x64x2(benchmark::State& state) {
  std::vector<glm::mat4> models(kEntities * kJoints), binds(kElements * kJoints);
  std::vector<u32> joint_of(kElements * kJoints);
  for (u32 n = 0; n < kEntities; ++n)
    for (u32 j = 0; j < kJoints; ++j)
      models[n * kJoints + j] = glm::translate(glm::mat4(1.0f), glm::vec3(0, (f32)j, 0));
  for (u32 i = 0; i < kElements; ++i)
    for (u32 j = 0; j < kJoints; ++j) {
      binds[i * kJoints + j] = inverse_bind(i, j);
      joint_of[i * kJoints + j] = j;
    }
  std::vector<glm::mat4> out(kEntities * kElements * sk::kMaxBones);
  glm::mat4 mats[sk::kMaxBones];
  for (auto _ : state) {
    for (u32 n = 0; n < kEntities; ++n)
      for (u32 i = 0; i < kElements; ++i) {
        for (glm::mat4& m : mats) m = glm::mat4(1.0f);
        for (u32 j = 0; j < kJoints; ++j)
          mats[j] = models[n * kJoints + joint_of[i * kJoints + j]] * binds[i * kJoints + j];
        memcpy(&out[(n * kElements + i) * sk::kMaxBones], mats, sizeof mats);
      }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntities * kElements * kJoints);
}
BENCHMARK(BM_ReferenceSkinProducts100x64x2)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
