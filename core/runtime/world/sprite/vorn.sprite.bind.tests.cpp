// Suite "script.sprite": the class Sprite of "vorn: system/sprite.modifier" driven through a
// VM of the case's own: the engine's module binds whole, the refusals of bad arguments and of
// entities without a sprite (a refused create attaches nothing), and, with a renderer that has
// the engine's sprite basis (a started project, tools/render_suite.sh), the values a script
// sets and reads back and their write-back into the modifier's block.

#include <string>

#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::sprite {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.sprite");

namespace {

const char kModuleFile[] = "modules/vorn/assets/system/sprite.modifier.wren";

struct SpriteVM {
  test_support::ScopedUniverse scope;
  World w = 0;
  test_support::BindingVM script{"sprite_bind_case_", std::string("import \"") + kModifierName + "\" for Sprite\n"};
  bool declared = false;
  SpriteVM() {
    w = world::create(strings::add("script.sprite.test"));
    const std::string source = test::blocks_fixture::read_source(kModuleFile);
    declared = !source.empty() && script.declare(kModifierName, source.c_str());
  }
  ~SpriteVM() {
    script.close();
    world::destroy(w);
    process_pending_destroys();
  }
  Entity entity() { return entity::create(w); }
  std::string run(const std::string& body) { return script.run(body); }
};

std::string handle(u32 h, core::Tag tag) { return test_support::script_handle(h, tag); }

void module_case() {
  SpriteVM t;
  EXPECT("the engine's sprite module declares with every method bound", t.declared);
  EXPECT("Sprite has 38 rows", bind::bound_signatures(kModifierName, "Sprite").size() == 38);
}

// Refusals hold with or without a renderer: each raises its message and attaches nothing.
void refusal_case() {
  SpriteVM t;
  const Entity e = t.entity();
  const std::string E = test_support::script_entity(e);
  const std::string dead_material = handle(0xfffff, core::Tag::mat), dead_image = handle(0xfffff, core::Tag::image);
  struct Case {
    std::string body, expect;
  };
  const Case cases[] = {
      {"Sprite.create(" + E + ", 12345)", "!expected an image or material for Sprite.create, got unknown value"},
      {"Sprite.create(" + E + ", \"vorn: image/logo.sprite\")",
       "!expected an image or material for Sprite.create, got unknown value"},
      {"Sprite.create(" + E + ", null)", "!expected an image or material for Sprite.create, got null"},
      {"Sprite.create(" + E + ", " + dead_image + ", 64, 48)", "!invalid image passed to Sprite.create"},
      {"Sprite.create(" + E + ", " + dead_material + ")", "!invalid material passed to Sprite.create"},
      {"Sprite.create_with(" + E + ", null, 1, 1)", "!expected an image or material for Sprite.create, got null"},
      {"Sprite.create_with(" + E + ", " + dead_image + ")", "!invalid material"},
      {"Sprite.create_with(" + E + ", 0)", "!invalid material passed to Sprite.create"},
      {"Sprite.create(" + E + ", null, \"frame\")", "!expected an atlas for Sprite.create, got null"},
      {"Sprite.create(" + E + ", " + dead_image + ", \"frame\")", "!invalid atlas"},
      {"Sprite.create(" + E + ", " + handle(0xfffff, core::Tag::atlas) + ", \"frame\")",
       "!invalid atlas passed to Sprite.create"},
      {"return Sprite.has(" + E + ")", "false"},
      {"Sprite.set_geometry(" + E + ", 0)", "!invalid geometry"},
      {"Sprite.set_color(" + E + ", [1, 0.5, 0.25])", "!float4 arguments require at least 4 elements (x,y,z,w)"},
      {"Sprite.set_color(" + E + ", 1)", "!float4 expected a list as input"},
      {"Sprite.set_billboard(" + E + ", \"billboard\", [1])",
       "!float3 arguments require at least 2 elements (x,y,?z)"},
      {"Sprite.set_image(" + E + ", " + dead_material + ")", "!invalid image"},
      {"Sprite.set_material(" + E + ", null)", "!invalid material (null)"},
      // An entity without a sprite: every method names itself.
      {"return Sprite.contains(" + E + ", 0, 0)", "!Missing Sprite modifier on entity used with Sprite.contains"},
      {"return Sprite.get_uv(" + E + ")", "!Missing Sprite modifier on entity used with Sprite.get_uv"},
      {"Sprite.set_size(" + E + ", 4, 4)", "!Missing Sprite modifier on entity used with Sprite.set_size"},
      {"Sprite.set_width(" + E + ", 4)", "!Missing Sprite modifier on entity used with Sprite.set_width"},
      {"Sprite.set_billboard(" + E + ", \"billboard\", [0, 1])",
       "!Missing Sprite modifier on entity used with Sprite.set_billboard"},
      {"Sprite.destroy(" + E + ")", "!Missing Sprite modifier on entity used with Sprite.destroy"},
      // The entity check comes first.
      {"return Sprite.has(" + test_support::script_world(t.w) + ")", "!invalid entity"},
      {"Sprite.set_billboard(" + test_support::script_world(t.w) + ", \"billboard\", [0, 1])", "!invalid entity"},
      {"return Sprite.has(" + handle(0xfffff, core::Tag::entity) + ")",
       "!invalid or destroyed entity `1048575` for arg `entity`!"},
      {"return Sprite.has(" + E + ")", "false"},
  };
  for (const Case& c : cases) EXPECT(c.body.c_str(), t.run(c.body) == c.expect);

  // A sprite row ticks whether or not it made a sprite: without a renderer it makes none.
  const Entity row = t.entity();
  const std::string R = test_support::script_entity(row);
  t.run("Sprite.create(" + R + ")");
  test_support::deliver_queued();
  test_support::settle_world(t.w);
  modifier_tick(t.w, kModifier, 0.1);
  EXPECT("a world ticks its sprite row, which holds a sprite only with a renderer",
         modifier_has(kModifier, row) && t.run("return Sprite.has(" + R + ")") == (render::current() ? "true" : "false"));
}

constexpr const char* kNeedsBasis = "no renderer with the engine's sprite basis (needs a started project)";

// The values of a sprite on a material of the sprite basis (no image handles are needed, so
// this holds on the null device too).
void values_case() {
  if (!render::current() || !render::material::alt_of(kBasis, 0) || !blocks::initialized())
    return VORN_SKIP(kSuite, "values", kNeedsBasis);
  SpriteVM t;
  render::Material m = 0;
  render::material::create(m, kBasis, 0);
  EXPECT("a material of the sprite basis is made", m != 0);
  const Entity e = t.entity(), warned = t.entity();
  const std::string E = test_support::script_entity(e), M = handle(m, core::Tag::mat);
  EXPECT("create_with(_,_,_,_) attaches a sprite of that size and material",
         t.run("Sprite.create_with(" + E + ", " + M + ", 64, 48)\nreturn [Sprite.has(" + E + "), Sprite.get_size(" + E +
               "), Sprite.get_material(" + E + ") == " + M + "]") == "[true, [64, 48], true]");
  struct Case {
    std::string body, expect;
  };
  const Case cases[] = {
      {"Sprite.set_width(" + E + ", 10)\nreturn Sprite.get_size(" + E + ")", "[10, 48]"},
      {"Sprite.set_height(" + E + ", 20)\nreturn [Sprite.get_width(" + E + "), Sprite.get_height(" + E + ")]",
       "[10, 20]"},
      {"Sprite.set_billboard(" + E + ", \"fixed_scale\", [0, 1])\nreturn Sprite.get_billboard(" + E + ")",
       "fixed_scale"},
      {"Sprite.set_billboard(" + E + ", \"sideways\", [0, 1, 0])\nreturn Sprite.get_billboard(" + E + ")", "none"},
      {"Sprite.set_color(" + E + ", [1, 0.5, 0.25, 1])\nreturn Sprite.get_color(" + E + ")", "[1, 0.5, 0.25, 1]"},
      {"Sprite.set_color(" + E + ", 0.25, 0.5, 1, 0.5)\nreturn Sprite.get_color(" + E + ")", "[0.25, 0.5, 1, 0.5]"},
      {"Sprite.set_uv(" + E + ", 0, 0.5, 0.25, 1)\nreturn Sprite.get_uv(" + E + ")", "[0, 0.5, 0.25, 1]"},
      {"Sprite.set_origin(" + E + ", 0.5, 0.25)\nreturn Sprite.get_origin(" + E + ")", "[0.5, 0.25]"},
      {"Sprite.set_skew(" + E + ", 0.125, 0)\nreturn Sprite.get_skew(" + E + ")", "[0.125, 0]"},
      {"Sprite.set_flip_h(" + E + ", true)\nreturn [Sprite.get_flip_h(" + E + "), Sprite.get_flip_v(" + E + ")]",
       "[true, false]"},
      // A flag given no bool is refused and left as it was.
      {"Sprite.set_flip_h(" + E + ", 0)", "!value must be a bool."},
      {"return Sprite.get_flip_h(" + E + ")", "true"},
      {"Sprite.set_alpha(" + E + ", 0.75)\nreturn Sprite.get_alpha(" + E + ")", "0.75"},
      // A width or height that is no number is refused by its own name and keeps the size.
      {"Sprite.set_width(" + E + ", \"wide\")", "!width must be a number."},
      {"Sprite.set_height(" + E + ", null)", "!height must be a number."},
      {"return Sprite.get_size(" + E + ")", "[10, 20]"},
      // A colour with an argument that is no number is refused and leaves the colour as it was.
      {"Sprite.set_color(" + E + ", 1, 0, \"red\", 1)", "!argument must be a number."},
      {"return Sprite.get_color(" + E + ")", "[0.25, 0.5, 1, 0.75]"},
      {"return Sprite.get_geometry(" + E + ") == " + handle(get_geometry(e), core::Tag::geo), "true"},
      {"return Sprite.contains(" + E + ", 1000000, 1000000)", "false"},
  };
  for (const Case& c : cases) EXPECT(c.body.c_str(), t.run(c.body) == c.expect);

  const SpriteRecord* r = find(e);
  EXPECT("script changes are written back into the block",
         r && r->read_float2(Field::size) == glm::vec2(10, 20) && r->read_float4(Field::color) == glm::vec4(0.25f, 0.5f, 1, 0.75f) &&
             r->read_bool(Field::flip_x) && r->read_id(Field::billboard) == strings::add("none"));

  // The handle methods and the other creates on a sprite that exists, each read back; the
  // geometry handle swapped out and back.
  {
    render::Material other = 0;
    render::material::create(other, kBasis, 0);
    const render::Image white = render::image::white();
    // A plain create sizes the sprite to its image.
    i32 white_w = 0, white_h = 0;
    render::image::get_size(white, &white_w, &white_h);
    const render::Geometry own = get_geometry(e);
    const u32 atlas = render::atlas::create(glm::vec2(64, 32), 0);
    render::atlas::rect_add(atlas, strings::add("frame"), glm::vec4(0, 0, 16, 16), glm::vec4(16, 0, 16, 16), false);
    if (render::AtlasData* ad = render::atlas::data(atlas)) ad->image = white;
    const Entity imaged = t.entity(), atlased = t.entity(), bare = t.entity();
    const std::string I = handle(white, core::Tag::image), Z = handle(render::image::zero(), core::Tag::image),
                      O = handle(other, core::Tag::mat), G = handle(own, core::Tag::geo), A = handle(atlas, core::Tag::atlas),
                      IE = test_support::script_entity(imaged), AE = test_support::script_entity(atlased),
                      B = test_support::script_entity(bare);
    const Case handles[] = {
        {"Sprite.set_size(" + E + ", 12, 14)\nreturn Sprite.get_size(" + E + ")", "[12, 14]"},
        {"Sprite.set_flip_v(" + E + ", true)\nreturn Sprite.get_flip_v(" + E + ")", "true"},
        {"Sprite.set_material(" + E + ", " + O + ")\nreturn Sprite.get_material(" + E + ") == " + O, "true"},
        {"Sprite.create_with(" + E + ", " + M + ")\nreturn [Sprite.get_material(" + E + ") == " + M + ", Sprite.get_size(" +
             E + ")]",
         "[true, [12, 14]]"},
        {"Sprite.set_image(" + E + ", " + Z + ")\nreturn Sprite.get_image(" + E + ") == " + Z, "true"},
        {"Sprite.create(" + IE + ", " + I + ")\nreturn [Sprite.has(" + IE + "), Sprite.get_image(" + IE + ") == " + I +
             ", Sprite.get_size(" + IE + ")]",
         "[true, true, [" + std::to_string(white_w) + ", " + std::to_string(white_h) + "]]"},
        {"Sprite.set_geometry(" + E + ", " + handle(0xfffff, core::Tag::geo) + ")\nreturn Sprite.get_geometry(" + E +
             ") == " + G,
         "false"},
        {"Sprite.set_geometry(" + E + ", " + G + ")\nreturn Sprite.get_geometry(" + E + ") == " + G, "true"},
        {"Sprite.set_geometry(" + B + ", " + G + ")", "!Missing Sprite modifier on entity used with Sprite.set_geometry"},
        {"Sprite.create(" + AE + ", " + A + ", 5)\nreturn Sprite.has(" + AE + ")", "!image id must be a string."},
        {"return Sprite.has(" + AE + ")", "false"},
        {"Sprite.create(" + AE + ", " + A + ", \"frame\")\nreturn [Sprite.has(" + AE + "), Sprite.get_uv(" + AE + ")]",
         "[true, [0.25, 0, 0.5, 0.5]]"},
    };
    for (const Case& c : handles) EXPECT(c.body.c_str(), t.run(c.body) == c.expect);
    t.run("Sprite.destroy(" + IE + ")\nSprite.destroy(" + AE + ")");
    render::atlas::destroy(atlas);
    render::material::destroy(other);
  }

  {
    test::LogCapture log;
    EXPECT("create(_,_,_,_) with a material warns and then does what create_with does",
           t.run("Sprite.create(" + test_support::script_entity(warned) + ", " + M + ", 8, 6)\nreturn Sprite.get_size(" +
                 test_support::script_entity(warned) + ")") == "[8, 6]" &&
               log.has("please switch to Sprite.create_with() when using a material!"));
  }
  EXPECT("destroy drops the sprite", t.run("Sprite.destroy(" + E + ")\nreturn Sprite.has(" + E + ")") == "false");
  t.run("Sprite.destroy(" + test_support::script_entity(warned) + ")");
  {
    // A sprite over x in [0, 20] and y in [-10, 0]: a point inside, and each coordinate alone moved out.
    const std::string H = test_support::script_entity(t.entity());
    t.run("Sprite.create_with(" + H + ", " + M + ", 20, 10)\nSprite.set_origin(" + H + ", 0, 1)");
    EXPECT("contains reads x and y each from its own argument",
           t.run("return [Sprite.contains(" + H + ", 15, -5), Sprite.contains(" + H + ", 15, 5), Sprite.contains(" + H +
                 ", -5, -5)]") == "[true, false, false]");
    t.run("Sprite.destroy(" + H + ")");
  }
  render::material::destroy(m);
}

}  // namespace

// The older create(_,_) and create(_,_,_,_) with a material: after the warning, the sprite draws
// with that material, as create_with's does.
void create_with_material_case() {
  if (!render::current() || !render::material::alt_of(kBasis, 0) || !blocks::initialized())
    return VORN_SKIP(kSuite, "create with a material", kNeedsBasis);
  SpriteVM t;
  render::Material m = 0;
  render::material::create(m, kBasis, 0);
  const std::string M = handle(m, core::Tag::mat);
  struct Row {
    const char* what;
    std::string args;
  };
  const Row rows[] = {{"create(_,_)", M}, {"create(_,_,_,_)", M + ", 8, 8"}};
  for (const Row& r : rows) {
    const Entity e = t.entity();
    const std::string E = test_support::script_entity(e);
    test::LogCapture log;
    const std::string got =
        t.run("Sprite.create(" + E + ", " + r.args + ")\nreturn [Sprite.has(" + E + "), Sprite.get_material(" + E + ") == " + M + "]");
    EXPECT(std::string("create with a material/") + r.what + " attaches a sprite drawn with that material (got " + got + ")",
           got == "[true, true]" && log.has("please switch to Sprite.create_with() when using a material!"));
    t.run("Sprite.destroy(" + E + ")");
  }
  render::material::destroy(m);
}

static void register_script_sprite() {
  test::register_test("script.sprite", "module", module_case);
  test::register_test("script.sprite", "refusals", refusal_case);
  test::register_test("script.sprite", "values", values_case);
  test::register_test("script.sprite", "create with a material", create_with_material_case);
}
VORN_TEST_REGISTRAR(register_script_sprite);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::sprite
