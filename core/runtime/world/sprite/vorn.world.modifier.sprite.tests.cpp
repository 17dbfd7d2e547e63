// Cases "modifier.sprite_icon", "modifier.sprite_size", "modifier.sprite_block_change" and
// "modifier.sprite_blend" of the "world" suite (registered here): a sprite follows its creation
// calls and the writes to its block (an icon glyph shown and cleared, its drawn uv and size; explicit sizes against
// autosizing through the change events; fit, a uv, a cleared, re-set and other image, a
// dissolve image naming no live image, a row made with its own size, and a shape; blend modes,
// shared materials and the basis alts, through a shape rebuild). They read the engine's sprite basis, logo image and
// code icon font (with its icon settings applied) and the render test project's material
// "vorn: material/logo.sprite" and 2D shape, so they run in a started project
// (tools/render_suite.sh); without one they skip, and on the null device (no texels, no draws)
// they skip for the device.

#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::modifier_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.modifier");

namespace {

namespace sp = sprite;

ID32 sid(const char* s) { return strings::add(s); }

// The render test project's 2D shape (a row of the shape2D asset type).
constexpr const char* kShapeAsset = "vorn: curve/vorn.shape2D.vn";

// True when the project's renderer has the sprite basis and the device makes images; reports
// the skip otherwise.
bool sprite_ready(const char* name) {
  if (!render::current() || !render::material::alt_of(sp::kBasis, 0) || !blocks::initialized() ||
      !assets::initialized()) {
    VORN_SKIP(kSuite, name, "no renderer with the engine's sprite basis (needs a started project)");
    return false;
  }
  auto* device = render::current()->device;
  if (device && device->get_id() == core::id32("none")) {
    VORN_SKIP(kSuite, name, "device is none");
    return false;
  }
  return true;
}

// One step, then the queued block events and the resolve they cause.
void step(World w) {
  step_world(w);
  test_support::deliver_queued();
  test_support::settle_world(w);
  test_support::deliver_queued();
  test_support::settle_world(w);
}

// Element 0 of a field of the entity's sprite row.
void set_value(Entity e, const char* field, const blocks::BlockFieldValue& v) {
  const ModifierView view = modifier::get_view(sp::kModifier, e);
  if (view.valid) blocks::field_path_set(view.data, view.instance, blocks::field_path_from_cstr(view.data, view.instance, field), v);
}
void set_option(Entity e, const char* field, const char* option) {
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::id32;
  v.as.id_32 = sid(option);
  set_value(e, field, v);
}
void set_asset(Entity e, const char* field, ID32 asset) {
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::asset;
  v.as.asset = blocks::BlockAsset{asset, 0, 0};
  set_value(e, field, v);
}

// The value of a sprite input in the first instance row of the entity's geometry (what the
// draw reads).
glm::vec4 input_vec4(Entity e, ID32 name) {
  const render::Geometry g = sp::get_geometry(e);
  glm::vec4 out(-1);
  const u8* v = g ? render::instances::input_value(g, render::instances::at(g, 0), name) : nullptr;
  if (v) memcpy(&out, v, sizeof out);
  return out;
}

render::MaterialBasis sprite_basis_of(Entity e) {
  return render::material::basis_of(render::geometry::get_material(sp::get_geometry(e)));
}

// A world of the case's own, torn down with its tick queue flushed.
struct SpriteWorld {
  test_support::ScopedUniverse scope;
  World w;
  explicit SpriteWorld(const char* name) {
    strings::add(sp::kModifierName);
    for (i32 i = 0; i < sp::kFieldCount; ++i) strings::add(sp::kFieldNames[i]);
    for (const char* s : {"fill", "contain", "alpha", "additive", "alpha_premultiplied", "vorn: image/logo.sprite"})
      strings::add(s);
    w = create(sid(name));
  }
  ~SpriteWorld() {
    destroy(w);
    process_pending_destroys();
    frame::flush_tick_queue();
  }
  Entity entity() { return entity::create(w); }
};

render::Image logo() { return assets::get::image(sid("vorn: image/logo.sprite")); }

}  // namespace

void sprite_icon_case() {
  if (!sprite_ready("modifier.sprite_icon")) return;
  const render::Font font = assets::get_handle(render::kFontAssetType, sid("vorn: font/code/codeicons"));
  const i32 code = strings::icon_codepoint("$code.error");
  render::GlyphInfo glyph;
  const bool has_glyph = font && code >= 0 && render::font::get_glyph(font, (u32)code, glyph);
  EXPECT("sprite icon / the test icon resolves to a glyph", has_glyph);
  if (!has_glyph) return;
  SpriteWorld s("world.modifier.test.sprite_icon");
  const Entity entity = s.entity();
  modifier_create(sp::kModifier, entity);
  step(s.w);
  EXPECT("sprite icon / the sprite is attached", sp::has(entity));
  if (!sp::has(entity)) return;
  const render::Image image_before = sp::get_image(entity);
  const glm::vec4 uv_before = sp::get_uv(entity);
  set_option(entity, "icon", "$code.error");
  step(s.w);
  glm::vec4 uv = sp::get_uv(entity);
  EXPECT("sprite icon / the image is the glyph's page",
         sp::get_image(entity) == render::font::get_page_image(font, glyph.page));
  EXPECT("sprite icon / the uv is the glyph's uv", uv == glyph.uv);
  EXPECT("sprite icon / the drawn uv is the glyph's uv", input_vec4(entity, sp::input::uv) == glyph.uv);
  i32 page_w = 0, page_h = 0;
  render::image::get_size(render::font::get_page_image(font, glyph.page), &page_w, &page_h);
  const glm::vec2 glyph_size((f32)page_w * (glyph.uv.z - glyph.uv.x), (f32)page_h * (glyph.uv.w - glyph.uv.y));
  EXPECT("sprite icon / auto-size takes the glyph's size on its page", sp::get_size(entity) == glyph_size);
  auto distance_field = [&] {
    const render::Geometry g = sp::get_geometry(entity);
    u32 out = 7;
    const u8* v = g ? render::instances::input_value(g, render::instances::at(g, 0), sp::input::distance_field) : nullptr;
    if (v) memcpy(&out, v, sizeof out);
    return out;
  };
  const u32 shown_field = distance_field();
  EXPECT("sprite icon / the drawn material takes the glyph's page",
         render::material::get_input_image(render::geometry::get_material(sp::get_geometry(entity)), sp::input::image) ==
             render::font::get_page_image(font, glyph.page));
  const i32 clear_warned = test::count_problem_lines("did not resolve to a glyph", [&] {
    set_option(entity, "icon", "");
    step(s.w);
  });
  uv = sp::get_uv(entity);
  EXPECT("sprite icon / clearing with the empty text warns nothing", clear_warned == 0);
  EXPECT("sprite icon / clearing restores the image", sp::get_image(entity) == image_before);
  EXPECT("sprite icon / the distance field is on while the icon shows and off after", shown_field == 1 && distance_field() == 0);
  EXPECT("sprite icon / clearing restores the uv", uv == uv_before);
  // A uv written to the row while the icon shows is the one the sprite comes back to.
  set_option(entity, "icon", "$code.error");
  step(s.w);
  blocks::BlockFieldValue half;
  half.type = blocks::BlockFieldType::float4;
  half.as.f32vec4 = glm::vec4(0, 0, 0.5f, 0.5f);
  set_value(entity, "uv", half);
  step(s.w);
  const glm::vec4 shown = sp::get_uv(entity);
  set_option(entity, "icon", "");
  step(s.w);
  EXPECT("sprite icon / a uv written while the icon shows is kept for when it goes",
         shown == glyph.uv && sp::get_uv(entity) == glm::vec4(0, 0, 0.5f, 0.5f));
  // The name without its '$' is the same icon.
  const i32 warned = test::count_problem_lines("did not resolve to a glyph", [&] {
    set_option(entity, "icon", "code.error");
    step(s.w);
  });
  EXPECT("sprite icon / a name written without its '$' shows the same glyph",
         warned == 0 && sp::get_uv(entity) == glyph.uv &&
             sp::get_image(entity) == render::font::get_page_image(font, glyph.page));
  // Icon 0 clears as the empty text does, without a warning.
  const i32 zero_warned = test::count_problem_lines("did not resolve to a glyph", [&] {
    blocks::BlockFieldValue none;
    none.type = blocks::BlockFieldType::id32;
    none.as.id_32 = 0;
    set_value(entity, "icon", none);
    step(s.w);
  });
  EXPECT("sprite icon / icon 0 clears the glyph without a warning",
         zero_warned == 0 && sp::get_image(entity) == image_before && distance_field() == 0);
}

void sprite_size_case() {
  if (!sprite_ready("modifier.sprite_size")) return;
  SpriteWorld s("world.modifier.test.sprite_size");
  const render::Material material = assets::get::material(sid("vorn: material/logo.sprite"));
  const render::Image image = logo();
  EXPECT("sprite size / the test material and image load", material != 0 && image != 0);
  if (!material || !image) return;
  const Entity e1 = s.entity();
  sp::create_with_at(e1, material, 64, 48);
  EXPECT("sprite size / create_with_at applies the explicit size", sp::get_size(e1) == glm::vec2(64, 48));
  step(s.w);
  EXPECT("sprite size / the explicit size survives the material change event", sp::get_size(e1) == glm::vec2(64, 48));
  const Entity e2 = s.entity();
  sp::create_at(e2, image, 32, 24);
  EXPECT("sprite size / create_at applies the explicit size", sp::get_size(e2) == glm::vec2(32, 24));
  step(s.w);
  EXPECT("sprite size / the explicit size survives the image change event", sp::get_size(e2) == glm::vec2(32, 24));
  const Entity e3 = s.entity();
  sp::create(e3, image);
  step(s.w);
  EXPECT("sprite size / a sprite with no explicit size still autosizes to the image",
         sp::get_size(e3) == glm::vec2(256, 256));
  const Entity e4 = s.entity();
  sp::create(e4, image);
  step(s.w);
  sp::set_size(e4, {10, 20}, sp::SpriteSource::api);
  step(s.w);
  EXPECT("sprite size / setting a size after an autosize sticks", sp::get_size(e4) == glm::vec2(10, 20));
  // The first pre hook with no field paths bound (as in a fresh process) binds them before it
  // reads the row: the sprite comes out as a later one does.
  sp::reset_paths();
  const Entity e5 = s.entity();
  modifier_create(sp::kModifier, e5);
  step(s.w);
  const Entity e6 = s.entity();
  modifier_create(sp::kModifier, e6);
  step(s.w);
  EXPECT("sprite size / the first pre hook reads the row as later ones do",
         sp::has(e5) && sp::has(e6) && sp::get_size(e5) == sp::get_size(e6) && sp::get_size(e6) != glm::vec2(0, 0));
}

void sprite_block_change_case() {
  if (!sprite_ready("modifier.sprite_block_change")) return;
  const render::Image image = logo();
  EXPECT("sprite block change / the test image loads", image != 0);
  if (!image) return;
  SpriteWorld s("world.modifier.test.sprite_block_change");
  const Entity e = s.entity();
  sp::create_at(e, image, 64, 32);
  step(s.w);
  const render::Bounds fill_box = render::geometry::get_aabb(sp::get_geometry(e));
  set_option(e, "fit", "contain");
  step(s.w);
  const render::Bounds contain_box = render::geometry::get_aabb(sp::get_geometry(e));
  EXPECT("sprite block change / a fit change through the block reaches the geometry",
         fill_box.radius[0] == 32.0f && contain_box.radius[0] == 16.0f);
  set_option(e, "fit", "fill");
  step(s.w);
  EXPECT("sprite block change / and changing fit back reaches it too",
         render::geometry::get_aabb(sp::get_geometry(e)).radius[0] == 32.0f);
  set_asset(e, "image", 0);
  step(s.w);
  const glm::vec2 cleared_size = sp::get_size(e);
  EXPECT("sprite block change / clearing the image falls back to white", sp::get_image(e) == render::image::white());
  EXPECT("sprite block change / and keeps the size", cleared_size == glm::vec2(64, 32));
  set_asset(e, "image", sid("vorn: image/logo.sprite"));
  step(s.w);
  EXPECT("sprite block change / setting an image after clearing it applies", sp::get_image(e) == image);
  {
    // A uv written to the row reaches the drawn quad.
    blocks::BlockFieldValue uv;
    uv.type = blocks::BlockFieldType::float4;
    uv.as.f32vec4 = glm::vec4(0, 0, 0.5f, 0.5f);
    set_value(e, "uv", uv);
    step(s.w);
    EXPECT("sprite block change / a uv through the block reaches the drawn quad",
           input_vec4(e, sp::input::uv) == glm::vec4(0, 0, 0.5f, 0.5f));
    uv.as.f32vec4 = glm::vec4(0, 0, 1, 1);
    set_value(e, "uv", uv);
    step(s.w);
  }
  {
    // Another image through the block: an edit, not a replace, so auto-size takes its size.
    // A dissolve image whose asset names no live image is refused with its line.
    // Both asset names live in a registry of the block's own.
    const Entity other = s.entity();
    sp::create_at(other, image, 64, 32);
    step(s.w);
    render::Image wide = 0;
    u8 px[64 * 16 * 4] = {};
    render::image::create_from_data(wide, px, sizeof px, 64, 16, render::PixelFormat::rgba8Unorm, 0);
    // A handle no image holds (a destroyed one may live on until the device's frame ends).
    const render::Image gone = 0xfffffu;
    {
      assets::testing::ScopedRegistry registry;
      assets::set_handle(render::kImageAssetType, sid("test: image/wide"), wide);
      assets::set_handle(render::kImageAssetType, sid("test: image/gone"), gone);
      set_asset(other, "image", sid("test: image/wide"));
      step(s.w);
      EXPECT("sprite block change / another image through the block auto-sizes to it",
             sp::get_image(other) == wide && sp::get_size(other) == glm::vec2(64, 16));
      vorn::test::LogCapture log(spdlog::level::warn);
      set_asset(other, "advanced.dissolve.image", sid("test: image/gone"));
      step(s.w);
      EXPECT("sprite block change / a dissolve image naming no live image is refused with its line",
             log.has("missing dissolve image! `test: image/gone`"));
    }
    sp::destroy(other);
    render::image::destroy(wide);
  }
  {
    // A row that arrives with an image and a size (as a scene's does): the row's size wins
    // over the image's.
    const Entity made = s.entity();
    modifier_create(sp::kModifier, made, [](const ModifierInitInfo& info) {
      if (!info.valid) return;
      const std::string text = "image = \"vorn: image/logo.sprite\" size = [40 20]";
      blocks::parse_fields_vn_text(info.data, info.instance, text.data(), text.size());
    });
    step(s.w);
    EXPECT("sprite block change / a row made with an image and a size keeps its size",
           sp::get_image(made) == image && sp::get_size(made) == glm::vec2(40, 20) &&
               render::geometry::get_aabb(sp::get_geometry(made)).radius[0] == 20.0f);
  }
  const render::Geometry quad_geo = sp::get_geometry(e);
  set_asset(e, "shape", sid(kShapeAsset));
  step(s.w);
  EXPECT("sprite block change / a shape change through the block reaches set_shape",
         sp::get_geometry(e) != quad_geo);
}

void sprite_blend_case() {
  if (!sprite_ready("modifier.sprite_blend")) return;
  const render::Image image = logo();
  const render::Material custom = assets::get::material(sid("vorn: material/logo.sprite"));
  EXPECT("sprite blend / the test image and material load", image != 0 && custom != 0);
  if (!image || !custom) return;
  // Sprites without a palette or gradient draw on the plain alts of their blend.
  const render::MaterialBasis base = render::material::alt_of(sp::kBasis, sid("plain"));
  const render::MaterialBasis additive = render::material::alt_of(sp::kBasis, sid("additive_plain"));
  const render::MaterialBasis premultiplied = render::material::alt_of(sp::kBasis, sid("alpha_premultiplied_plain"));
  EXPECT("sprite blend / the basis has the alts", additive != base && premultiplied != base && additive != premultiplied);
  SpriteWorld s("world.modifier.test.sprite_blend");
  const Entity first = s.entity(), second = s.entity(), other = s.entity();
  for (Entity e : {first, second, other}) sp::create_at(e, image, 32, 32);
  step(s.w);
  const render::Material alpha_mat = sp::get_material(first);
  EXPECT("sprite blend / alpha is the default and draws on the base",
         sp::get_blend(first) == sid("alpha") && sprite_basis_of(first) == base);
  EXPECT("sprite blend / sprites on one image share a material", sp::get_material(second) == alpha_mat);
  set_option(first, "blend", "additive");
  set_option(second, "blend", "additive");
  step(s.w);
  const render::Material additive_mat = sp::get_material(first);
  EXPECT("sprite blend / a blend change through the block moves the geometry to the alt",
         additive_mat != alpha_mat && sprite_basis_of(first) == additive);
  EXPECT("sprite blend / sprites on one image and blend share the alt material", sp::get_material(second) == additive_mat);
  EXPECT("sprite blend / a sprite left on alpha keeps the shared base material",
         sp::get_material(other) == alpha_mat && sprite_basis_of(other) == base);
  sp::set_blend(second, sid("alpha"), sp::SpriteSource::api);
  step(s.w);
  EXPECT("sprite blend / set_blend writes the block and returns to the cached base material",
         sp::get_blend(second) == sid("alpha") && sp::get_material(second) == alpha_mat);
  EXPECT("sprite blend / and leaves the other sprite on the alt", sp::get_material(first) == additive_mat);
  sp::set_image(first, render::image::white(), sp::SpriteSource::api, false);
  step(s.w);
  EXPECT("sprite blend / an image change keeps the blend",
         sprite_basis_of(first) == additive && sp::get_material(first) != additive_mat);
  const Entity shaped = s.entity();
  sp::create_at(shaped, image, 32, 32);
  step(s.w);
  set_option(shaped, "blend", "alpha_premultiplied");
  step(s.w);
  set_asset(shaped, "shape", sid(kShapeAsset));
  step(s.w);
  EXPECT("sprite blend / a shape rebuild keeps the blend", sprite_basis_of(shaped) == premultiplied);
  const Entity with_custom = s.entity();
  sp::create_with_at(with_custom, custom, 32, 32);
  step(s.w);
  set_option(with_custom, "blend", "additive");
  step(s.w);
  EXPECT("sprite blend / a custom material ignores the blend", sp::get_material(with_custom) == custom);
}

void register_world_modifier_sprite() {
  vorn::test::register_test("world", "modifier.sprite_icon", sprite_icon_case);
  vorn::test::register_test("world", "modifier.sprite_size", sprite_size_case);
  vorn::test::register_test("world", "modifier.sprite_block_change", sprite_block_change_case);
  vorn::test::register_test("world", "modifier.sprite_blend", sprite_blend_case);
}
VORN_TEST_REGISTRAR(register_world_modifier_sprite);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::modifier_test
