// The world systems as the world core sees them: one row per system with what it offers
// and its place in each sequence. An empty function is skipped. Sequence orders count from 1
// and 0 leaves a row out.

#include <spdlog/spdlog.h>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"
#include "core/runtime/world/mesh/vorn.world.nav.h"
#include "core/runtime/world/vorn.world.parallax.h"
#include "core/runtime/world/physics/vorn.world.physics.h"
#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.h"
#include "core/runtime/world/vorn.world.shape.h"
#include "core/runtime/world/mesh/vorn.world.skin.h"
#include "core/runtime/world/vorn.world.tags.h"
#include "core/runtime/world/vorn.world.text.h"
#include "core/runtime/world/vorn.world.values.h"
#include "core/runtime/world/vfx/vorn.world.vfx.system.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::world {

namespace {

using RegisterFn = void (*)();
using WorldFn = void (*)(WorldData&);
using EntityFn = void (*)(WorldData&, Entity);

enum class CreateStep : u8 { none, render, world };
enum class ReleaseStep : u8 { none, world, render };

struct SystemRow {
  const char* name;
  RegisterFn register_fn;  // at init
  u8 register_order;
  WorldFn create_fn;  // at world creation
  CreateStep create_step;
  u8 create_order;
  WorldFn release_fn;  // at world teardown
  ReleaseStep release_step;
  u8 release_order;
  EntityFn forget_fn;  // at entity teardown
  u8 forget_order;
};

void create_physics3D(WorldData& w) { init_physics3D(w._handle); }

using CS = CreateStep;
using RS = ReleaseStep;

// clang-format off
constexpr SystemRow kSystems[] = {
  // name            register      create                   release                     forget
  {"render set",     internal::render_register, 22,  internal::render_create_world, CS::render, 1,  internal::render_release_world, RS::render, 2,     internal::render_forget_entity, 11},
  {"draw context",   nullptr,  0,  internal::draw_create_world, CS::render, 2,  internal::draw_release_world, RS::render, 1,     nullptr, 0},
  {"physics",        physics::init,  1,  nullptr, CS::none,   0,  nullptr, RS::none,   0,     physics_forget_entity, 15},
  {"physics 2D",     register_physics2D,  2,  init_physics2D, CS::world,  4,  release_physics2D, RS::world,  15,    nullptr, 0},
  {"physics 3D",     register_physics3D,  3,  create_physics3D, CS::world,  3,  release_physics3D, RS::world,  16,    nullptr, 0},
  {"ui",             ui::init_ui,        4,  nullptr, CS::none,   0,  ui::shutdown_world, RS::world,  7,     ui::forget_entity, 10},
  {"sprite",         sprite::init,  5,  nullptr, CS::none,   0,  sprite::destroy_world_data, RS::world,  4,     sprite::forget_entity, 8},
  {"skeleton",       skeleton::init,  6,  skeleton::create_world, CS::world,  5,  skeleton::release_world, RS::world,  11,    nullptr, 0},
  {"skin",           skin::init,  7,  skin::init_world, CS::world,  6,  nullptr, RS::none,   0,     nullptr, 0},
  {"navigation",     nav::init,  8,  nav::init_world, CS::world,  7,  nav::release_world, RS::world,  17,    nullptr, 0},
  {"vfx",            vfx::init,  9,  vfx::create_world, CS::world,  8,  vfx::release_world, RS::world,  19,    vfx::forget_entity, 14},
  {"light",          light::init, 10,  nullptr, CS::none,   0,  light::release_world, RS::world,  9,     nullptr, 0},
  {"volume",         volume::init, 11,  nullptr, CS::none,   0,  volume::destroy_world, RS::world,  18,    nullptr, 0},
  {"camera",         camera::init, 12,  nullptr, CS::none,   0,  camera::release_world, RS::world,  10,    camera::forget_entity, 2},
  {"mesh",           mesh::register_system, 13,  mesh::init, CS::world,  1,  mesh::shutdown, RS::world,  3,     mesh::forget_entity, 5},
  {"values",         values::init, 14,  nullptr, CS::none,   0,  values::release_world, RS::world,  5,     values::forget_entity, 3},
  {"animation",      anim::init_system, 15,  anim::create_world, CS::world,  2,  anim::release_world, RS::world,  8,     anim::forget_entity, 7},
  {"tiles",          tiles::register_system, 16,  tiles::init_world, CS::world,  9,  tiles::destroy_world, RS::world,  2,     tiles::forget_entity, 9},
  {"tags",           tags::init, 17,  nullptr, CS::none,   0,  tags::release_world, RS::world,  6,     tags::forget_entity, 4},
  {"transform",      transform::init, 18,  nullptr, CS::none,   0,  transform::release_world, RS::world,  1,     transform::forget_entity, 1},
  {"shape",          shape::init, 19,  nullptr, CS::none,   0,  shape::release_world, RS::world,  13,    shape::forget_entity, 13},
  {"parallax",       parallax2D::init, 20,  nullptr, CS::none,   0,  parallax2D::release_world, RS::world,  12,    parallax2D::forget_entity, 12},
  {"text",           text::init, 21,  nullptr, CS::none,   0,  text::release_world, RS::world,  14,    text::forget_entity, 6},
};
// clang-format on

constexpr u32 kRowCount = sizeof(kSystems) / sizeof(kSystems[0]);

// The rows of one sequence in order, worked out at compile time.
struct Sequence {
  u8 rows[kRowCount] = {};
  u32 count = 0;
};

template <typename Key>
constexpr Sequence sequence_of(Key key) {
  Sequence s;
  for (u32 order = 1; order <= kRowCount; ++order)
    for (u32 i = 0; i < kRowCount; ++i)
      if (key(kSystems[i]) == order) s.rows[s.count++] = (u8)i;
  return s;
}

constexpr Sequence kRegister = sequence_of([](const SystemRow& r) { return (u32)r.register_order; });
constexpr Sequence kCreateRender =
    sequence_of([](const SystemRow& r) { return r.create_step == CS::render ? (u32)r.create_order : 0u; });
constexpr Sequence kCreateWorld =
    sequence_of([](const SystemRow& r) { return r.create_step == CS::world ? (u32)r.create_order : 0u; });
constexpr Sequence kReleaseWorld =
    sequence_of([](const SystemRow& r) { return r.release_step == RS::world ? (u32)r.release_order : 0u; });
constexpr Sequence kReleaseRender =
    sequence_of([](const SystemRow& r) { return r.release_step == RS::render ? (u32)r.release_order : 0u; });
constexpr Sequence kForget = sequence_of([](const SystemRow& r) { return (u32)r.forget_order; });

static_assert(kRegister.count == 22 && kCreateRender.count == 2 && kCreateWorld.count == 9);
static_assert(kReleaseWorld.count == 19 && kReleaseRender.count == 2 && kForget.count == 15);

void run_world(const Sequence& s, WorldFn SystemRow::*fn, WorldData& w) {
  for (u32 i = 0; i < s.count; ++i)
    if (WorldFn f = kSystems[s.rows[i]].*fn) f(w);
}

}  // namespace

void systems_register() {
  for (u32 i = 0; i < kRegister.count; ++i)
    if (RegisterFn f = kSystems[kRegister.rows[i]].register_fn) f();
}

void systems_create_render(WorldData& world) { run_world(kCreateRender, &SystemRow::create_fn, world); }
void systems_create_world(WorldData& world) { run_world(kCreateWorld, &SystemRow::create_fn, world); }
void systems_release_world(WorldData& world) { run_world(kReleaseWorld, &SystemRow::release_fn, world); }
void systems_release_render(WorldData& world) { run_world(kReleaseRender, &SystemRow::release_fn, world); }

void systems_forget_entity(WorldData& world, Entity e) {
  for (u32 i = 0; i < kForget.count; ++i)
    if (EntityFn f = kSystems[kForget.rows[i]].forget_fn) f(world, e);
}

void define_block_if_missing(const char* name, const char* text, u64 length) {
  if (!blocks::initialized() || !strings::initialized()) return;
  ID32 type = strings::add(name);
  if (!blocks::has_block(type)) blocks::define(type, text, length);
}

void log_detached(WorldData& world, const char* what, Entity e) {
  auto text = [](ID32 id) {
    const char* s = strings::initialized() ? strings::find(id) : nullptr;
    return s ? s : "<unknown>";
  };
  spdlog::info("- detached a {} from `{}` (`{}`) in world `{}` (`{}`)\n", what,
               text(vn::hash::get(world._entities, (u64)e, (ID32)0)), e, text(world._id), world._handle);
}

void log_detached(WorldData& world, const char* what, Entity first, u32 count) {
  if (count == 1) return log_detached(world, what, first);
  if (count == 0) return;
  const char* name = strings::initialized() ? strings::find(world._id) : nullptr;
  spdlog::info("- detached {} {}s in world `{}` (`{}`)\n", count, what, name ? name : "<unknown>", world._handle);
}

const char* name_or(Entity e, const char* fallback) { return strings::text_or(entity::get_name(e), fallback); }

}  // namespace vorn::world
