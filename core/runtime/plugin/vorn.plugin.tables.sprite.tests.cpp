// Suite "plugin.sprite": the "world_sprite" table on sprites of the engine's sprite basis, so the
// suite runs in a started project (tools/render_suite.sh); without one each case skips. Creation
// and sizes, the flags word as the change's source (what reaches the sprite's block), values and
// effects read back from the block, the world matrix and hit test, the neutral answers for an
// entity without a sprite, and a sprite made and flipped by the test plugin.

#include <string>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::plugin::sprite_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.sprite");

namespace wo = vorn::world;
namespace sp = vorn::world::sprite;
using plugin::testing::Project;
using plugin::testing::symbol;

constexpr const char* kNeedsBasis = "no renderer with the engine's sprite basis (needs a started project)";

bool ready(const char* name) {
  if (render::current() && render::material::alt_of(sp::kBasis, 0) && blocks::initialized()) return true;
  VORN_SKIP(kSuite, name, kNeedsBasis);
  return false;
}

// A world and a material of the sprite basis.
struct SpriteStage {
  wo::test_support::ScopedUniverse scope;
  wo::World w = 0;
  render::Material material = 0;
  const vnWorldSpriteTable* t = world_sprite_table(0);
  SpriteStage() {
    strings::add(sp::kModifierName);
    for (const char* s : {"none", "billboard", "fixed_scale", "fixed_screen_scale", "relative", "absolute"}) strings::add(s);
    w = wo::create(strings::add("plugin.sprite.world"));
    render::material::create(material, sp::kBasis, 0);
  }
  ~SpriteStage() {
    wo::destroy(w);
    wo::process_pending_destroys();
    render::material::destroy(material);
  }
  wo::Entity sprite(f32 width = 32, f32 height = 16) {
    const wo::Entity e = wo::entity::create(w);
    t->world_sprite_create_with_sized(e, material, width, height);
    return e;
  }
};

bool same2(vnFloat2 a, f32 x, f32 y) { return a.x == x && a.y == y; }
bool same4(vnFloat4 a, vnFloat4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

void creation_and_flags() {
  if (!ready("creation and flags")) return;
  SpriteStage st;
  const vnWorldSpriteTable* t = st.t;
  const wo::Entity a = st.sprite();
  EXPECT("create_with_sized 32 x 16: a sprite of that size drawing the material",
         t->world_sprite_has(a) && same2(t->world_sprite_get_size(a), 32, 16) && t->world_sprite_get_material(a) == st.material &&
             t->world_sprite_get_geometry(a) != 0);
  const wo::Entity b = wo::entity::create(st.w);
  t->world_sprite_create_sized(b, render::image::white(), 32, 16);
  EXPECT("create_sized 32 x 16 on an image gives that size and image",
         t->world_sprite_has(b) && same2(t->world_sprite_get_size(b), 32, 16) && t->world_sprite_get_image(b) == render::image::white());
  const wo::Entity c = wo::entity::create(st.w);
  t->world_sprite_create(c, render::image::white());
  t->world_sprite_create_with(c, st.material);
  EXPECT("create on an image, then create_with on the same entity: one sprite, now of the material",
         t->world_sprite_has(c) && t->world_sprite_get_material(c) == st.material);

  // Getters read the block: a change of source 3 is applied but never written there.
  struct Case {
    u32 flags;
    bool written;
  } cases[] = {{1, true}, {2, true}, {3, false}, {0, true}, {77, true}};
  for (const Case& k : cases) {
    const wo::Entity e = st.sprite();
    t->world_sprite_set_flip_h(e, true, k.flags);
    const sp::SpriteRecord* r = sp::find(e);
    EXPECT("set_flip_h with flags " + std::to_string(k.flags) + (k.written ? " writes \"flip_x\"" : " leaves \"flip_x\""),
           r && r->read_bool(sp::Field::flip_x) == k.written && t->world_sprite_get_flip_h(e) == k.written);
  }
  const wo::Entity v = st.sprite();
  t->world_sprite_set_flip_v(v, true, 1);
  const sp::SpriteRecord* rv = sp::find(v);
  EXPECT("set_flip_v writes \"flip_y\" and not \"flip_x\"",
         t->world_sprite_get_flip_v(v) && !t->world_sprite_get_flip_h(v) && rv && rv->read_bool(sp::Field::flip_y));
  t->world_sprite_destroy(a);
  EXPECT("destroy drops the sprite", !t->world_sprite_has(a) && t->world_sprite_get_geometry(a) == 0);
}

void values_and_effects() {
  if (!ready("values and effects")) return;
  SpriteStage st;
  const vnWorldSpriteTable* t = st.t;
  const wo::Entity e = st.sprite();
  t->world_sprite_set_color(e, {1, 0.5f, 0.25f, 1}, 1);
  t->world_sprite_set_alpha(e, 0.5f, 1);
  t->world_sprite_set_uv(e, {0, 0.5f, 0.25f, 1}, 1);
  t->world_sprite_set_origin(e, {0.5f, 0.25f}, 1);
  t->world_sprite_set_skew(e, {0.125f, 0}, 1);
  t->world_sprite_set_width(e, 10, 1);
  EXPECT("colour with the alpha set after it, uv, origin and skew read back",
         same4(t->world_sprite_get_color(e), {1, 0.5f, 0.25f, 0.5f}) && t->world_sprite_get_alpha(e) == 0.5f &&
             same4(t->world_sprite_get_uv(e), {0, 0.5f, 0.25f, 1}) && same2(t->world_sprite_get_origin(e), 0.5f, 0.25f) &&
             same2(t->world_sprite_get_skew(e), 0.125f, 0));
  EXPECT("set_width keeps the height, set_height the width", same2(t->world_sprite_get_size(e), 10, 16));
  t->world_sprite_set_height(e, 20, 1);
  EXPECT("then set_height 20", same2(t->world_sprite_get_size(e), 10, 20));
  t->world_sprite_set_size(e, {7, 9}, 1);
  EXPECT("set_size", same2(t->world_sprite_get_size(e), 7, 9));

  struct Kind {
    u32 in, out;
    const char* field;
  } kinds[] = {{2, 2, "fixed_scale"}, {3, 3, "fixed_screen_scale"}, {1, 1, "billboard"}, {9, 0, "none"}, {0, 0, "none"}};
  for (const Kind& k : kinds) {
    t->world_sprite_set_billboard(e, k.in, {0, 1, 0}, 1);
    const sp::SpriteRecord* r = sp::find(e);
    EXPECT("billboard kind " + std::to_string(k.in) + " reads back " + std::to_string(k.out) + ", \"" + k.field + "\" in the block",
           t->world_sprite_get_billboard(e) == k.out && r && r->read_id(sp::Field::billboard) == core::id32(k.field));
  }
  t->world_sprite_set_auto_size(e, true, 1);
  EXPECT("auto-size", t->world_sprite_get_auto_size(e));
  t->world_sprite_set_auto_size(e, false, 1);

  t->world_sprite_set_outline(e, true, {1, 0, 0, 1}, 3, 1);
  t->world_sprite_set_shadow(e, true, {2, -2}, {0, 0, 0, 1}, 0.5f, 1);
  t->world_sprite_set_shine(e, true, {1, 1, 1, 1}, {1, 0}, 0.25f, 2, 4, 1);
  t->world_sprite_set_dissolve(e, true, 0, {0, 0, 1, 1}, 0.75f, 1);
  t->world_sprite_set_pixelated(e, true, 1);
  const u32 input = strings::add("plugin.sprite.input");
  t->world_sprite_set_material_input(e, input, 1);
  const sp::SpriteRecord* r = sp::find(e);
  EXPECT("the effect setters write the members of their group",
         r && r->read_bool(sp::Field::outline_enabled) && r->read_number(sp::Field::outline_thickness) == 3 &&
             r->read_float4(sp::Field::outline_color) == glm::vec4(1, 0, 0, 1) && r->read_bool(sp::Field::shadow_enabled) &&
             r->read_float2(sp::Field::shadow_offset) == glm::vec2(2, -2) && r->read_number(sp::Field::shadow_softness) == 0.5 &&
             r->read_bool(sp::Field::shine_enabled) && r->read_number(sp::Field::shine_spacing) == 4 &&
             r->read_float2(sp::Field::shine_direction) == glm::vec2(1, 0) && r->read_bool(sp::Field::dissolve_enabled) &&
             r->read_number(sp::Field::dissolve_value) == 0.75 && r->read_bool(sp::Field::pixelated) &&
             r->read_id(sp::Field::material_input) == input);
  struct Mode {
    u32 mode;
    const char* field;
  } modes[] = {{core::id32("relative"), "relative"}, {core::id32("absolute"), "absolute"}, {0, "absolute"}};
  for (const Mode& m : modes) {
    t->world_sprite_set_hsv(e, true, 0.25f, 1, 1, m.mode, 1);
    EXPECT(std::string("HSV mode ") + std::to_string(m.mode) + " writes \"" + m.field + "\"",
           r->read_bool(sp::Field::hsv_enabled) && r->read_number(sp::Field::hsv_hue_change) == 0.25 &&
               r->read_id(sp::Field::hsv_mode) == core::id32(m.field));
  }
}

void matrix_and_neutral() {
  if (!ready("world matrix, contains and entities without a sprite")) return;
  SpriteStage st;
  const vnWorldSpriteTable* t = st.t;
  const wo::Entity e = st.sprite(32, 16);
  vnFloat4x4 at{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000, 2000, 0, 1}};
  const bool before = t->world_sprite_contains(e, {1000, 2000});
  t->world_sprite_set_world_matrix(e, at);
  const render::float4x4 m = render::geometry::get_world(t->world_sprite_get_geometry(e));
  EXPECT("set_world_matrix moves the sprite's geometry: its point is hit there, not before",
         m.m[3][0] == 1000 && m.m[3][1] == 2000 && !before && t->world_sprite_contains(e, {1000, 2000}) &&
             !t->world_sprite_contains(e, {0, 0}));

  const wo::Entity bare = wo::entity::create(st.w);
  t->world_sprite_set_color(bare, {1, 1, 1, 1}, 1);
  t->world_sprite_set_world_matrix(bare, at);
  t->world_sprite_set_flip_h(bare, true, 1);
  t->world_sprite_destroy(bare);
  EXPECT("an entity without a sprite: false, 0 and zero values, nothing attached",
         !t->world_sprite_has(bare) && !t->world_sprite_get_flip_h(bare) && t->world_sprite_get_image(bare) == 0 &&
             t->world_sprite_get_material(bare) == 0 && t->world_sprite_get_geometry(bare) == 0 &&
             same2(t->world_sprite_get_size(bare), 0, 0) && !t->world_sprite_contains(bare, {0, 0}) &&
             t->world_sprite_get_billboard(bare) == 0 && !sp::find(bare));
  t->world_sprite_create(0xfffff, render::image::white());
  EXPECT("create on a dead entity makes nothing", !t->world_sprite_has(0xfffff));
}

void through_plugin() {
  if (!ready("through the test plugin")) return;
  SpriteStage st;
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.sprite");
  load(project.copy("libvorn_test_plugin.so", "libsprite.so").c_str(), id, id);
  auto run = symbol<int (*)(u32, u32)>(id, "vorn_test_plugin_sprite");
  const wo::Entity e = wo::entity::create(st.w);
  const int flipped = run ? run(e, render::image::white()) : -2;
  const sp::SpriteRecord* r = sp::find(e);
  EXPECT("the plugin adds a sprite and flips it: read back flipped, \"flip_x\" in the block",
         flipped == 1 && st.t->world_sprite_has(e) && r && r->read_bool(sp::Field::flip_x));
  unload(id);
}

void _vorn_test_register_plugin_sprite() {
  using vorn::test::register_test;
  register_test("plugin.sprite", "world_sprite: creation, sizes and the flags word", creation_and_flags);
  register_test("plugin.sprite", "world_sprite: values and effects written back", values_and_effects);
  register_test("plugin.sprite", "world_sprite: world matrix, hit test, entities without a sprite", matrix_and_neutral);
  register_test("plugin.sprite", "world_sprite through the test plugin", through_plugin);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_sprite);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::sprite_test
