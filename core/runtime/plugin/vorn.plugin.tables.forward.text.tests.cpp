// Suite "plugin.tables", forwarding rows of the text and world system tables: "render_text"
// (font, style, runs and effects, layout queries, hover, rows) on a laid-out text of the test
// font; "world_text" (material, size, style, reveal, font, colour, bounds, language tick);
// "world_entity" contexts (a scene with a prototype instance in it); "world" phase lists and
// render sets; "world_modifier" hooks; the debug camera's tick; "world_tiles" tile setters;
// "world_vfx" module start; "assets_db" query rows; and, in suite "plugin.sprite" (it needs the
// engine's sprite basis, so a started project), "world_sprite". Each slot, taken from the table
// a plugin requests, is called with arguments of distinct values and compared with the
// engine's own function called the same way: a setter on one object beside the engine's setter
// on its twin, a query beside the engine's query.

#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vfx/vorn.world.vfx.system.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.text.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::plugin::forward_text_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace rd = vorn::render;
namespace tx = vorn::render::text;
namespace wo = vorn::world;
namespace tf = vorn::world::transform;
namespace sp = vorn::world::sprite;
using plugin::testing::requested;
using plugin::testing::Slot;

bool same(vnFloat4 a, glm::vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

bool same_attr(const rd::TextAttr& a, const rd::TextAttr& b) {
  return a.start == b.start && a.length == b.length && a.type == b.type && a.name == b.name && a.string == b.string &&
         a.float4 == b.float4 && a.float2 == b.float2 && a.number == b.number && a.handle == b.handle &&
         a.handle64 == b.handle64 && a.span == b.span;
}

bool same_effect(const rd::TextStyleEffect& a, const rd::TextStyleEffect& b) {
  return a.enabled == b.enabled && a.radius == b.radius && a.softness == b.softness && a.offset == b.offset &&
         a.color.color == b.color.color;
}

// The test font's stage with two texts of three rows ("ab cd", "efg", "hi"): `a` is given to
// the table's slots, `b` to the engine's functions.
struct TextRig {
  const vnRenderTextTable* t = nullptr;
  wo::text_fixture::TextStage* stage = nullptr;
  rd::Text a = 0, b = 0;
};
TextRig* g_text = nullptr;

constexpr char kRows[] = "ab cd\nefg\nhi";

rd::Text laid_out() {
  const rd::Text t = tx::create(g_text->stage->material, 18, g_text->stage->font, {1, 1, 1, 1}, 0);
  tx::set_text_buffer(t, kRows, (i32)sizeof kRows - 1);
  tx::commit(t);
  return t;
}

rd::TextData& da() { return *tx::data(g_text->a); }
rd::TextData& db() { return *tx::data(g_text->b); }

// The explicit runs of both texts agree, and there are `count` of them.
bool same_runs(u64 count) {
  if (da().explicit_attrs.count != count || db().explicit_attrs.count != count) return false;
  for (u64 i = 0; i < count; ++i)
    if (!same_attr(da().explicit_attrs[i], db().explicit_attrs[i])) return false;
  return true;
}

// A run slot on `a` and the engine's setter on `b`, each over [2, 5) after a whole-text run.
template <typename TableFn, typename EngineFn>
bool twin_run(TableFn table, EngineFn engine) {
  tx::attr_clear(g_text->a);
  tx::attr_clear(g_text->b);
  table(g_text->t, g_text->a);
  engine(g_text->b);
  const rd::TextAttr& run = da().explicit_attrs.count ? da().explicit_attrs[0] : rd::TextAttr{};
  return same_runs(1) && run.start == 2 && run.length == 3 && run.name == core::id32("test.run");
}

// The centre of character `i`'s box, in the text's world (the texts sit at the origin).
glm::vec2 centre_of(rd::Text t, i32 i) {
  const glm::vec4 b = tx::get_character_bounds(t, i);
  return {b.x + b.z * 0.5f, b.y + b.w * 0.5f};
}

void render_text_rows() {
  wo::text_fixture::TextStage stage(core::id32("test: font/plugin forward text"));
  if (!stage.font) return VORN_SKIP(kSuite, "render_text slots against the engine's own", "the Lato font file is not installed");
  TextRig rig;
  rig.stage = &stage;
  rig.t = requested<vnRenderTextTable>(VN_RENDER_TEXT_ID);
  g_text = &rig;
  EXPECT("the table is served", rig.t != nullptr);
  if (!rig.t) return;
  rig.a = laid_out();
  rig.b = laid_out();

  const Slot rows[] = {
      {"render_text_set_font",
       [] {
         const rd::Text t = tx::create(g_text->stage->material, 12, 0, {1, 1, 1, 1}, 0);
         g_text->t->render_text_set_font(t, g_text->stage->font);
         const bool ok = tx::get_font(t) == g_text->stage->font && g_text->stage->font != 0;
         tx::destroy(t);
         return ok;
       }},
      {"render_text_set_style / get_style",
       [] {
         g_text->t->render_text_set_style(g_text->a, 7);
         const bool set = tx::get_style(g_text->a) == 7;
         tx::set_style(g_text->a, 11);
         const bool got = g_text->t->render_text_get_style(g_text->a) == 11;
         tx::set_style(g_text->a, 0);
         return set && got;
       }},
      {"render_text_attr_clear",
       [] {
         for (rd::Text t : {g_text->a, g_text->b}) tx::set_attr_float(t, 0, 2, core::id32("test.run"), 0.5);
         g_text->t->render_text_attr_clear(g_text->a);
         tx::attr_clear(g_text->b);
         return same_runs(0) && da().attrs_dirty == db().attrs_dirty && da().attrs_dirty;
       }},
      {"render_text_set_outline",
       [] {
         g_text->t->render_text_set_outline(g_text->a, true, 0.75, 0.25, vnFloat4{0.1f, 0.2f, 0.3f, 0.4f}, vnFloat2{1.5f, -2.5f});
         tx::set_outline(g_text->b, true, 0.75f, 0.25f, {0.1f, 0.2f, 0.3f, 0.4f}, {1.5f, -2.5f});
         const bool ok = same_effect(da().outline, db().outline) && da().outline.enabled && da().outline.radius == 0.75f &&
                         da().outline.offset.y == -2.5f && same_effect(da().shadow, db().shadow) && !da().shadow.enabled;
         for (rd::Text t : {g_text->a, g_text->b}) tx::set_outline(t, false, 1, 1, {0, 0, 0, 1}, {0, 0});
         return ok;
       }},
      {"render_text_set_shadow",
       [] {
         g_text->t->render_text_set_shadow(g_text->a, true, 0.625, 0.125, vnFloat4{0.5f, 0.6f, 0.7f, 0.8f}, vnFloat2{-3.0f, 4.0f});
         tx::set_shadow(g_text->b, true, 0.625f, 0.125f, {0.5f, 0.6f, 0.7f, 0.8f}, {-3.0f, 4.0f});
         const bool ok = same_effect(da().shadow, db().shadow) && da().shadow.enabled && da().shadow.softness == 0.125f &&
                         da().shadow.offset.x == -3.0f && !da().outline.enabled;
         for (rd::Text t : {g_text->a, g_text->b}) tx::set_shadow(t, false, 1, 1, {0, 0, 0, 1}, {0, 0});
         return ok;
       }},
      {"render_text_set_attr_id",
       [] {
         return twin_run([](const vnRenderTextTable* t, rd::Text x) { t->render_text_set_attr_id(x, 2, 5, core::id32("test.run"), core::id32("v")); },
                         [](rd::Text x) { tx::set_attr_string(x, 2, 3, core::id32("test.run"), core::id32("v")); }) &&
                da().explicit_attrs[0].string == core::id32("v");
       }},
      {"render_text_set_attr_double",
       [] {
         return twin_run([](const vnRenderTextTable* t, rd::Text x) { t->render_text_set_attr_double(x, 2, 5, core::id32("test.run"), 0x1234500000007ull); },
                         [](rd::Text x) { tx::set_attr_handle64(x, 2, 3, core::id32("test.run"), 0x1234500000007ull); }) &&
                da().explicit_attrs[0].handle64 == 0x1234500000007ull;
       }},
      {"render_text_set_attr_float",
       [] {
         return twin_run([](const vnRenderTextTable* t, rd::Text x) { t->render_text_set_attr_float(x, 2, 5, core::id32("test.run"), -6.5f); },
                         [](rd::Text x) { tx::set_attr_float(x, 2, 3, core::id32("test.run"), -6.5); }) &&
                da().explicit_attrs[0].number == -6.5;
       }},
      {"render_text_set_attr_float4",
       [] {
         return twin_run([](const vnRenderTextTable* t, rd::Text x) { t->render_text_set_attr_float4(x, 2, 5, core::id32("test.run"), vnFloat4{1, 2, 3, 4}); },
                         [](rd::Text x) { tx::set_attr_float4(x, 2, 3, core::id32("test.run"), {1, 2, 3, 4}); }) &&
                da().explicit_attrs[0].float4 == glm::vec4(1, 2, 3, 4);
       }},
      {"render_text_set_attr_float2",
       [] {
         return twin_run([](const vnRenderTextTable* t, rd::Text x) { t->render_text_set_attr_float2(x, 2, 5, core::id32("test.run"), vnFloat2{5, -6}); },
                         [](rd::Text x) { tx::set_attr_float2(x, 2, 3, core::id32("test.run"), {5, -6}); }) &&
                da().explicit_attrs[0].float2 == glm::vec2(5, -6);
       }},
      {"render_text_set_attr_int",
       [] {
         return twin_run([](const vnRenderTextTable* t, rd::Text x) { t->render_text_set_attr_int(x, 2, 5, core::id32("test.run"), 9); },
                         [](rd::Text x) { tx::set_attr_handle(x, 2, 3, core::id32("test.run"), 9); }) &&
                da().explicit_attrs[0].handle == 9;
       }},
      {"render_text_get_attr_string",
       [] {
         const rd::Text t = laid_out();
         tx::set_attr_string(t, 3, 2, core::id32("test.tag"), core::id32("mid"));
         tx::set_attr_string(t, 0, 12, core::id32("test.other"), core::id32("all"));
         tx::commit(t);
         const ID32 name = core::id32("test.tag");
         const bool ok = g_text->t->render_text_get_attr_string(t, 4, name) == tx::get_attr_string(t, 4, name) &&
                         tx::get_attr_string(t, 4, name) == core::id32("mid") &&
                         g_text->t->render_text_get_attr_string(t, 1, name) == 0 &&
                         g_text->t->render_text_get_attr_string(t, 4, core::id32("test.other")) == core::id32("all");
         tx::destroy(t);
         return ok;
       }},
      {"render_text_get_character_bounds",
       [] {
         const vnFloat4 c = g_text->t->render_text_get_character_bounds(g_text->a, 7);
         const glm::vec4 e = tx::get_character_bounds(g_text->a, 7), first = tx::get_character_bounds(g_text->a, 0);
         return same(c, e) && e.z > 0 && e.w > 0 && e.x != first.x && e.y != first.y;
       }},
      {"render_text_character_at",
       [] {
         // Character 7 ("f") is on the second row, after the first character of that row.
         const glm::vec2 p = centre_of(g_text->a, 7);
         return g_text->t->render_text_character_at(g_text->a, vnFloat2{p.x, p.y}) == tx::character_at(g_text->a, p) &&
                tx::character_at(g_text->a, p) == 7 &&
                g_text->t->render_text_character_at(g_text->a, vnFloat2{p.y, p.x}) == tx::character_at(g_text->a, {p.y, p.x});
       }},
      {"render_text_cluster_at",
       [] {
         const glm::vec2 p = centre_of(g_text->a, 11);
         return g_text->t->render_text_cluster_at(g_text->a, vnFloat2{p.x, p.y}) == tx::character_at(g_text->a, p) &&
                tx::character_at(g_text->a, p) == 11;
       }},
      {"render_text_set_hover_point",
       [] {
         const glm::vec2 p = centre_of(g_text->a, 8);
         const int answered = g_text->t->render_text_set_hover_point(g_text->a, vnFloat2{p.x, p.y});
         const int hovered = tx::get_hover_cluster(g_text->a);
         const int engine = tx::set_hover_point(g_text->b, p);
         tx::set_hover_cluster(g_text->a, -1);
         tx::set_hover_cluster(g_text->b, -1);
         return answered == 8 && hovered == 8 && engine == answered;
       }},
      {"render_text_get_hover_active",
       [] {
         bool ok = true;
         for (i32 start : {4, -1}) {
           da().hover_start = start;
           ok = ok && g_text->t->render_text_get_hover_active(g_text->a) == tx::get_hover_active(g_text->a) &&
                tx::get_hover_active(g_text->a) == (start >= 0);
         }
         return ok;
       }},
      {"render_text_get_cluster_count",
       [] {
         return g_text->t->render_text_get_cluster_count(g_text->a) == tx::get_character_count(g_text->a) &&
                tx::get_character_count(g_text->a) == 12;
       }},
      {"render_text_get_row_of",
       [] {
         // Every character, so each row's last and first are read.
         bool ok = true;
         for (u32 c = 0; c < 12; ++c) ok = ok && g_text->t->render_text_get_row_of(g_text->a, c) == tx::get_row_of(g_text->a, (i32)c);
         return ok && tx::get_row_of(g_text->a, 7) == 1 && tx::get_row_of(g_text->a, 10) == 2 &&
                g_text->t->render_text_get_row_of(g_text->a, 0x80000000u) == -1;
       }},
      {"render_text_get_row_y",
       [] {
         bool ok = tx::get_row_count(g_text->a) == 3;
         for (int row : {1, 2}) ok = ok && g_text->t->render_text_get_row_y(g_text->a, row) == tx::get_line_offset(g_text->a, row);
         return ok && tx::get_line_offset(g_text->a, 2) > tx::get_line_offset(g_text->a, 1) && tx::get_line_offset(g_text->a, 1) > 0;
       }},
      {"render_text_contains",
       [] {
         // One wide row: inside at (x, y), its mirror (y, x) outside.
         const rd::Text t = tx::create(g_text->stage->material, 18, g_text->stage->font, {1, 1, 1, 1}, 0);
         tx::set_text_buffer(t, "abcdefghijkl", 12);
         tx::commit(t);
         const glm::vec4 e = tx::data(t)->extents;
         const glm::vec2 in{e.x + e.z * 0.9f, e.y + e.w * 0.1f}, out{in.y, in.x};
         const bool ok = e.z > 2 * e.w && tx::contains_point(t, in) && !tx::contains_point(t, out) &&
                         g_text->t->render_text_contains(t, vnFloat2{in.x, in.y}) &&
                         !g_text->t->render_text_contains(t, vnFloat2{out.x, out.y});
         tx::destroy(t);
         return ok;
       }},
  };
  plugin::testing::check_rows("render_text", rows);
  tx::destroy(rig.a);
  tx::destroy(rig.b);
  g_text = nullptr;
}

// World texts: `e` is given to the table's slots, `f` (its twin) to the engine's functions.
struct WorldRig {
  const vnWorldTextTable* t = nullptr;
  wo::text_fixture::TextStage* stage = nullptr;
  wo::World w = 0;
  wo::Entity e = 0, f = 0;
};
WorldRig* g_world = nullptr;

const ID32 kTickLanguage = core::id32("test: language/plugin tick");

wo::Entity world_text(wo::World w, rd::Font font) {
  const wo::Entity x = wo::entity::create(w);
  wo::text::create(x, g_world->stage->material, 16, font, {1, 1, 1, 1});
  wo::text::set_text_buffer(x, "abc", 3);
  wo::text::commit(x);
  return x;
}

std::string text_now(wo::Entity x) {
  i32 n = 0;
  const char* bytes = wo::text::get_text_buffer(x, &n);
  return bytes ? std::string(bytes, (size_t)n) : std::string();
}

void world_text_rows() {
  wo::text_fixture::TextStage stage(core::id32("test: font/plugin forward world text"));
  if (!stage.font) return VORN_SKIP(kSuite, "world_text slots against the engine's own", "the Lato font file is not installed");
  WorldRig rig;
  rig.stage = &stage;
  rig.t = requested<vnWorldTextTable>(VN_WORLD_TEXT_ID);
  g_world = &rig;
  EXPECT("the table is served", rig.t != nullptr);
  if (!rig.t) return;
  rig.w = wo::create(strings::add("plugin.tables.world_text"));
  rig.e = world_text(rig.w, stage.font);
  rig.f = world_text(rig.w, stage.font);

  const Slot rows[] = {
      {"world_text_tick",
       [] {
         // Two worlds with a localised text each; the language changes, the table ticks the first.
         const ID32 game = strings::add("game"), greet = strings::add("greet");
         loc::add(kTickLanguage, game, greet, "{0} greets {1}");
         const wo::World w2 = wo::create(strings::add("plugin.tables.world_text.other"));
         const wo::Entity x = world_text(g_world->w, g_world->stage->font), y = world_text(w2, g_world->stage->font);
         const ID32 args[2] = {strings::add("ann"), strings::add("bo")};
         for (wo::Entity z : {x, y}) wo::text::set_loc_with_args(z, game, greet, args, 2);
         const bool before = text_now(x) == "ann meets bo" && text_now(y) == "ann meets bo";
         const ID32 kept = loc::get_language();
         loc::set_language(kTickLanguage);
         g_world->t->world_text_tick(g_world->w, 0.25);
         const bool ticked = text_now(x) == "ann greets bo" && text_now(y) == "ann meets bo";
         wo::text::tick(w2, 0.25);
         const bool engine = text_now(y) == "ann greets bo";
         loc::set_language(kept);
         wo::entity::destroy(x);
         wo::destroy(w2);
         wo::process_pending_destroys();
         return before && ticked && engine;
       }},
      {"world_text_set_material",
       [] {
         const rd::Material shared = wo::text::get_material(g_world->e);
         rd::Material other = 0;
         rd::material_clone(other, shared);
         g_world->t->world_text_set_material(g_world->e, other);
         const bool set = wo::text::get_material(g_world->e) == other && other != shared &&
                          wo::text::get_material(g_world->f) == shared;
         wo::text::set_material(g_world->e, shared);
         rd::material::destroy(other);
         return set;
       }},
      {"world_text_set_own_material",
       [] {
         const wo::Entity x = world_text(g_world->w, g_world->stage->font), y = world_text(g_world->w, g_world->stage->font);
         const rd::Material shared = wo::text::get_material(x);
         g_world->t->world_text_set_own_material(x, true);
         wo::text::set_own_material(y, true);
         const rd::Text tx_ = wo::text::get_render_text(x), ty = wo::text::get_render_text(y);
         const bool ok = tx::get_own_material(tx_) && tx::get_own_material(tx_) == tx::get_own_material(ty) &&
                         wo::text::get_material(x) != shared;
         wo::entity::destroy(x);
         wo::entity::destroy(y);
         return ok;
       }},
      {"world_text_set_size",
       [] {
         g_world->t->world_text_set_size(g_world->e, 23.5f);
         return wo::text::get_size(g_world->e) == 23.5 && wo::text::get_size(g_world->f) == 16;
       }},
      {"world_text_set_style / get_style",
       [] {
         g_world->t->world_text_set_style(g_world->e, 7);
         const bool set = wo::text::get_style(g_world->e) == 7;
         wo::text::set_style(g_world->e, 11);
         const bool got = g_world->t->world_text_get_style(g_world->e) == 11;
         wo::text::set_style(g_world->e, 0);
         return set && got;
       }},
      {"world_text_set_max_visible / get_max_visible",
       [] {
         g_world->t->world_text_set_max_visible(g_world->e, 5);
         const bool set = wo::text::get_max_visible(g_world->e) == 5;
         wo::text::set_max_visible(g_world->e, 2);
         const bool got = g_world->t->world_text_get_max_visible(g_world->e) == 2;
         wo::text::set_max_visible(g_world->e, -1);
         return set && got;
       }},
      {"world_text_set_max_visible_rate / get_max_visible_rate",
       [] {
         g_world->t->world_text_set_max_visible_rate(g_world->e, 12.5f);
         const bool set = wo::text::get_max_visible_rate(g_world->e) == 12.5f;
         wo::text::set_max_visible_rate(g_world->e, 3.25f);
         const bool got = g_world->t->world_text_get_max_visible_rate(g_world->e) == 3.25f;
         wo::text::set_max_visible_rate(g_world->e, 0);
         return set && got;
       }},
      {"world_text_set_font",
       [] {
         const wo::Entity x = world_text(g_world->w, 0);
         g_world->t->world_text_set_font(x, g_world->stage->font);
         const bool ok = wo::text::get_font(x) == g_world->stage->font && g_world->stage->font != 0;
         wo::entity::destroy(x);
         return ok;
       }},
      {"world_text_set_color",
       [] {
         g_world->t->world_text_set_color(g_world->e, vnFloat4{0.1f, 0.2f, 0.3f, 0.4f});
         return wo::text::get_color(g_world->e) == glm::vec4(0.1f, 0.2f, 0.3f, 0.4f) &&
                wo::text::get_color(g_world->f) == glm::vec4(1, 1, 1, 1);
       }},
      {"world_text_set_bounds / get_bounds",
       [] {
         g_world->t->world_text_set_bounds(g_world->e, vnFloat4{1, 2, 30, 40});
         const bool set = wo::text::get_bounds(g_world->e) == glm::vec4(1, 2, 30, 40);
         wo::text::set_bounds(g_world->e, {-3, 4, 50, 6});
         return set && same(g_world->t->world_text_get_bounds(g_world->e), glm::vec4(-3, 4, 50, 6));
       }},
  };
  plugin::testing::check_rows("world_text", rows);
  wo::destroy(rig.w);
  wo::process_pending_destroys();
  g_world = nullptr;
}

// "world_entity" contexts: a scene (room, crate, lamp) with a prototype instance (door, knob)
// inside it, each file with transform rows, so the contexts hold created modifiers.
struct ContextRig {
  const vnWorldEntityTable* t = nullptr;
  wo::World w = 0;
  wo::Entity root = 0, crate = 0, inst = 0, knob = 0;
};
ContextRig* g_ctx = nullptr;

core::UUID ctx_uid(u64 n) { return core::UUID{0x7100000000000000ull + n, 0x7200000000000000ull + n}; }
using plugin::testing::same_uuid;

// The entities a list slot appended behind one item already in the range, as the engine lists them.
template <typename TableFn, typename EngineFn>
bool same_list(TableFn table, EngineFn engine, u64 at_least) {
  vnRange r{malloc(4), 1, 1, 4};
  *(u32*)r.data = 900;
  table(&r);
  vn::Array<wo::Entity> e(vn::default_allocator());
  engine(e);
  bool ok = e.count >= at_least && r.count == e.count + 1 && ((u32*)r.data)[0] == 900;
  for (u64 i = 0; ok && i < e.count; ++i) ok = ((u32*)r.data)[i + 1] == e[i];
  free(r.data);
  return ok;
}

void entity_context_rows() {
  wo::test_support::ScopedUniverse scope;
  wo::scene_fixture::SceneAssets assets;
  wo::scene_fixture::define_transform_rows();
  wo::scene_writer::FileSpec room;
  room.uuid = ctx_uid(1);
  room.entities = {{"room", 1, ctx_uid(1), ""}, {"crate", 1, ctx_uid(2), ""}, {"lamp", 1, ctx_uid(3), ""}};
  room.modifiers = {{tf::kModifierName, wo::scene_fixture::transform_rows(3)}};
  wo::scene_writer::FileSpec door;
  door.uuid = ctx_uid(20);
  door.entities = {{"door", 1, ctx_uid(20), ""}, {"knob", 1, ctx_uid(21), ""}};
  door.modifiers = {{tf::kModifierName, wo::scene_fixture::transform_rows(2)}};
  ContextRig rig;
  g_ctx = &rig;
  rig.t = requested<vnWorldEntityTable>(VN_WORLD_ENTITY_ID);
  EXPECT("the table is served", rig.t != nullptr);
  if (!rig.t) return;
  rig.w = wo::create(strings::add("plugin.tables.contexts"));
  const wo::Scene scene = assets.scene("test/plugin/forward_room.scene", room);
  const wo::Prototype proto = assets.prototype("test/plugin/forward_door", door);
  rig.root = wo::scene::load(rig.w, scene);
  wo::test_support::settle_world(rig.w);
  rig.crate = wo::entity::get_named_in(rig.root, strings::add("crate"));
  rig.inst = wo::prototype::create_into(rig.w, proto, rig.root, strings::add("door"), ctx_uid(9), strings::add("doors"));
  wo::test_support::settle_world(rig.w);
  rig.knob = wo::entity::get_named_in(rig.inst, strings::add("knob"));
  EXPECT("the scene and the instance in it are made", rig.root && rig.crate && rig.inst && rig.knob);
  if (!rig.knob) return;

  namespace en = wo::entity;
  const Slot rows[] = {
      {"world_entity_get_context_type",
       [] {
         const ContextRig& r = *g_ctx;
         return r.t->world_entity_get_context_type(r.inst) == (u32)en::get_context_type(r.inst) &&
                en::get_context_type(r.inst) == wo::EntityContextType::prototype &&
                r.t->world_entity_get_context_type(r.root) == (u32)wo::EntityContextType::scene;
       }},
      {"world_entity_get_context_instance_uuid",
       [] {
         const ContextRig& r = *g_ctx;
         return same_uuid(r.t->world_entity_get_context_instance_uuid(r.inst), en::get_context_instance_uuid(r.inst)) &&
                en::get_context_instance_uuid(r.inst) == ctx_uid(9);
       }},
      {"world_entity_get_context_data_uuid",
       [] {
         const ContextRig& r = *g_ctx;
         return same_uuid(r.t->world_entity_get_context_data_uuid(r.inst), en::get_context_data_uuid(r.inst)) &&
                en::get_context_data_uuid(r.inst) == ctx_uid(20);
       }},
      {"world_entity_get_context_id",
       [] {
         const ContextRig& r = *g_ctx;
         return r.t->world_entity_get_context_id(r.inst) == en::get_context_id(r.inst) &&
                r.t->world_entity_get_context_id(r.root) == en::get_context_id(r.root) &&
                en::get_context_id(r.inst) != en::get_context_id(r.root);
       }},
      {"world_entity_init_into_context",
       [] {
         const ContextRig& r = *g_ctx;
         const wo::Entity a = en::create(r.w), b = en::create(r.w);
         r.t->world_entity_init_into_context(a, r.inst);
         en::init_into_context(b, r.inst);
         vn::Array<core::UUID> path(vn::default_allocator());
         vn::array::push(path, en::get_uuid(a));
         return en::get_context(a) == r.inst && en::get_context(b) == r.inst && en::get_addressed_in(r.inst, path) == a;
       }},
      {"world_entity_init_into_context_uuid",
       [] {
         const ContextRig& r = *g_ctx;
         const wo::Entity a = en::create(r.w);
         r.t->world_entity_init_into_context_uuid(a, r.inst, uuid_out(ctx_uid(40)));
         vn::Array<core::UUID> path(vn::default_allocator());
         vn::array::push(path, ctx_uid(40));
         return en::get_context(a) == r.inst && en::get_addressed_in(r.inst, path) == a;
       }},
      {"world_entity_list_context_all",
       [] {
         return same_list([](vnRange* o) { g_ctx->t->world_entity_list_context_all(g_ctx->root, o); },
                          [](vn::Array<wo::Entity>& o) { en::list_context_all(g_ctx->root, o); }, 5);
       }},
      {"world_entity_list_context_direct",
       [] {
         vn::Array<wo::Entity> all(vn::default_allocator()), direct(vn::default_allocator());
         en::list_context_all(g_ctx->root, all);
         en::list_context_direct(g_ctx->root, direct);
         return direct.count < all.count &&
                same_list([](vnRange* o) { g_ctx->t->world_entity_list_context_direct(g_ctx->root, o); },
                          [](vn::Array<wo::Entity>& o) { en::list_context_direct(g_ctx->root, o); }, 3);
       }},
      {"world_entity_list_context_modifiers_created",
       [] {
         const ContextRig& r = *g_ctx;
         const u32 a = r.t->world_entity_list_context_modifiers_created(r.inst), b = en::list_context_modifiers_created(r.inst);
         bool ok = a && b && a != b && set::count(a) == 2;
         for (i32 i = 0; ok && i < 2; ++i) {
           const u32 x = set::at(a, i), y = set::at(b, i);
           ok = set::count(x) == set::count(y) && set::count(x) == 2;
           for (i32 k = 0; ok && k < (i32)set::count(x); ++k) ok = set::at(x, k) == set::at(y, k);
         }
         for (u32 owner : {a, b}) {
           for (i32 i = 0; i < (i32)set::count(owner); ++i) set::destroy(set::at(owner, i));
           set::destroy(owner);
         }
         return ok && r.t->world_entity_list_context_modifiers_created(r.crate) == 0;
       }},
      {"world_entity_get_relative_address",
       [] {
         const ContextRig& r = *g_ctx;
         vn::Array<core::UUID> engine(vn::default_allocator());
         en::get_relative_address(r.knob, r.crate, engine);
         vnRange out{nullptr, 0, 0, 16};
         r.t->world_entity_get_relative_address(r.knob, r.crate, &out);
         bool ok = engine.count > 0 && out.count == engine.count;
         for (u64 i = 0; ok && i < engine.count; ++i) ok = memcmp((const core::UUID*)out.data + i, &engine[i], 16) == 0;
         vn::Array<core::UUID> back(vn::default_allocator());
         en::get_relative_address(r.crate, r.knob, back);
         free(out.data);
         return ok && (back.count != engine.count || memcmp(back.items, engine.items, 16 * back.count) != 0);
       }},
      {"world_entity_get_context_asset_id / set_context_asset_id",
       [] {
         const ContextRig& r = *g_ctx;
         r.t->world_entity_set_context_asset_id(r.inst, "test/plugin/door.as.set");
         const char* set = en::get_context_asset_id(r.inst);
         const bool by_table = set && std::string(set) == "test/plugin/door.as.set";
         en::set_context_asset_id(r.root, "test/plugin/room.as.set");
         const char* got = r.t->world_entity_get_context_asset_id(r.root);
         const char* other = r.t->world_entity_get_context_asset_id(r.inst);
         return by_table && got && std::string(got) == "test/plugin/room.as.set" && other && std::string(other) == "test/plugin/door.as.set";
       }},
  };
  plugin::testing::check_rows("world_entity", rows);
  g_ctx = nullptr;
  wo::destroy(rig.w);
  wo::process_pending_destroys();
}

// "world": a world's phase lists (two modifier types placed by their assets) and its render set
// on a recording renderer: geometry added for an entity, mapped back, the entity's own set.
bool in_set(rd::RenderSet set, rd::Geometry g) {
  const rd::SetData* d = rd::set_data(set);
  return d && (vn::hash::has(d->visible, g) || vn::hash::has(d->not_visible, g));
}

struct WorldTableRig {
  const vnWorldTable* t = nullptr;
  rd::test::GeoFixture* fx = nullptr;
  wo::World w = 0, other = 0;
  ID32 x = 0, y = 0;
};
WorldTableRig* g_wt = nullptr;

rd::Geometry plain_geometry() { return rd::geometry::create(rd::PrimitiveType::triangles, g_wt->fx->plain, 3); }

void world_table_rows() {
  rd::test::GeoFixture fx;
  wo::test_support::ScopedUniverse scope;
  wo::test_support::ModifierAssets modifier_assets;
  WorldTableRig rig;
  g_wt = &rig;
  rig.fx = &fx;
  rig.t = requested<vnWorldTable>(VN_WORLD_ID);
  EXPECT("the table is served", rig.t != nullptr);
  if (!rig.t) return;
  rig.x = strings::add("vorn: world/test/forward_x.modifier");
  rig.y = strings::add("vorn: world/test/forward_y.modifier");
  modifier_assets.add(rig.x, {{"tick", "on", 2}});
  modifier_assets.add(rig.y, {{"tick", "on", 1}, {"late", "before", 0}});
  rig.w = wo::create(strings::add("plugin.tables.world.sets"));
  rig.other = wo::create(strings::add("plugin.tables.world.sets.other"));
  wo::modifier::get_blocks(rig.w, rig.x);
  wo::modifier::get_blocks(rig.w, rig.y);

  const Slot rows[] = {
      {"world_get_phase_modifiers",
       [] {
         bool ok = true;
         const char* lists[][2] = {{"tick", "on"}, {"late", "before"}, {"on", "tick"}};
         for (auto& l : lists) {
           vnRange r{malloc(4), 1, 1, 4};
           *(u32*)r.data = 900;
           g_wt->t->world_get_phase_modifiers(g_wt->w, strings::add(l[0]), strings::add(l[1]), &r);
           vn::Array<ID32> e(vn::default_allocator());
           wo::get_phase_modifiers(g_wt->w, strings::add(l[0]), strings::add(l[1]), e);
           ok = ok && r.count == e.count + 1 && ((u32*)r.data)[0] == 900;
           for (u64 i = 0; ok && i < e.count; ++i) ok = ((u32*)r.data)[i + 1] == e[i];
           free(r.data);
         }
         vn::Array<ID32> on(vn::default_allocator());
         wo::get_phase_modifiers(g_wt->w, strings::add("tick"), strings::add("on"), on);
         return ok && on.count == 2 && on[0] == g_wt->y && on[1] == g_wt->x;
       }},
      {"world_get_render_set",
       [] {
         const rd::RenderSet s = g_wt->t->world_get_render_set(g_wt->w);
         return s != 0 && s == wo::get_render_set(g_wt->w) && g_wt->t->world_get_render_set(g_wt->other) == wo::get_render_set(g_wt->other) &&
                s != wo::get_render_set(g_wt->other);
       }},
      {"world_render_set_add / render_get_entity / render_get_entity_set",
       [] {
         const wo::Entity a = wo::entity::create(g_wt->w), b = wo::entity::create(g_wt->w);
         const rd::Geometry ga = plain_geometry(), gb = plain_geometry(), gc = plain_geometry();
         g_wt->t->world_render_set_add(g_wt->w, ga, a);
         g_wt->t->world_render_set_add(g_wt->w, gc, a);
         wo::render_set_add(g_wt->w, gb, b);
         const rd::RenderSet world = wo::get_render_set(g_wt->w);
         const rd::RenderSet own = g_wt->t->world_render_get_entity_set(g_wt->w, a);
         const bool added = in_set(world, ga) && in_set(world, gc) && !in_set(wo::get_render_set(g_wt->other), ga) &&
                            wo::render_get_entity(g_wt->w, ga) == a && wo::render_get_entity(g_wt->w, gb) == b;
         const bool mapped = g_wt->t->world_render_get_entity(g_wt->w, ga) == a && g_wt->t->world_render_get_entity(g_wt->w, gb) == b &&
                             g_wt->t->world_render_get_entity(g_wt->other, ga) == 0;
         const bool sets = own != 0 && own != world && own == wo::render_get_entity_set(g_wt->w, a) && in_set(own, ga) &&
                           in_set(own, gc) && !in_set(own, gb) &&
                           g_wt->t->world_render_get_entity_set(g_wt->w, b) == wo::render_get_entity_set(g_wt->w, b);
         for (rd::Geometry g : {ga, gb, gc}) {
           wo::render_set_remove(g_wt->w, g, wo::render_get_entity(g_wt->w, g));
           rd::geometry::destroy(g);
         }
         return added && mapped && sets;
       }},
      {"world_render_set_remove",
       [] {
         const wo::Entity a = wo::entity::create(g_wt->w);
         const rd::Geometry ga = plain_geometry(), gb = plain_geometry();
         wo::render_set_add(g_wt->w, ga, a);
         wo::render_set_add(g_wt->w, gb, a);
         const rd::RenderSet own = wo::render_get_entity_set(g_wt->w, a);
         g_wt->t->world_render_set_remove(g_wt->w, ga, a);
         const rd::RenderSet world = wo::get_render_set(g_wt->w);
         const bool ok = !in_set(world, ga) && in_set(world, gb) && wo::render_get_entity(g_wt->w, ga) == 0 &&
                         wo::render_get_entity(g_wt->w, gb) == a && !in_set(own, ga) && in_set(own, gb);
         wo::render_set_remove(g_wt->w, gb, a);
         rd::geometry::destroy(ga);
         rd::geometry::destroy(gb);
         return ok;
       }},
  };
  plugin::testing::check_rows("world", rows);
  g_wt = nullptr;
  wo::destroy(rig.w);
  wo::destroy(rig.other);
  wo::process_pending_destroys();
}

// "world_modifier" hooks: each slot registers a function of the plugin's shape with a user
// pointer of its own; the engine's hook of the same kind on the same type sees the same batch.
struct HookSeen {
  int calls = 0;
  vnWorld world = 0;
  vnHandle32 block = 0;
  u32 rows = 0;
  u32 marked = 0;  // rows with a change id or tag, a path, a block event, or the transient or shared mark
};
enum HookSlot { kOnPre, kOnAttach, kOnDetach, kHookSlots };
int g_hook_users[kHookSlots];
HookSeen g_plugin_seen[kHookSlots], g_engine_seen[kHookSlots];

void record(HookSeen& s, vnWorld w, vnHandle32 block, const wo::EventSets& sets) {
  s.calls += 1;
  s.world = w;
  s.block = block;
  s.rows = sets.count();
  for (u32 i = 0; i < s.rows; ++i) {
    const wo::ModifierInstViewItem r = sets.item((i32)i);
    s.marked += r.change_id || r.change_tag || r.field_path || r.block_event || r.transient || r.shared ? 1u : 0u;
  }
}
void plugin_hook(vnWorld w, vnHandle32 block, const vnEventSets* events, void* user) {
  for (int k = 0; k < kHookSlots; ++k)
    if (user == &g_hook_users[k]) record(g_plugin_seen[k], w, block, *(const wo::EventSets*)events);
}
bool same_seen(HookSlot k, int calls, u32 rows) {
  const HookSeen &p = g_plugin_seen[k], &e = g_engine_seen[k];
  return p.calls == calls && e.calls == calls && p.world == e.world && p.block == e.block && p.block != 0 && p.rows == rows &&
         e.rows == rows;
}

void modifier_hook_rows() {
  wo::test_support::ScopedUniverse scope;
  const vnWorldModifierTable* t = requested<vnWorldModifierTable>(VN_WORLD_MODIFIER_ID);
  EXPECT("the table is served", t != nullptr);
  if (!t) return;
  const ID32 type = strings::add("vorn: plugin/test.forward_hooks.modifier");
  static const char definition[] = "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 0 tags = [] }\n  ]\n}";
  blocks::define(type, definition, sizeof(definition) - 1);
  for (HookSeen* s : {g_plugin_seen, g_engine_seen})
    for (int k = 0; k < kHookSlots; ++k) s[k] = HookSeen{};
  t->world_modifier_on_pre(type, plugin_hook, &g_hook_users[kOnPre]);
  t->world_modifier_on_attach(type, plugin_hook, &g_hook_users[kOnAttach]);
  t->world_modifier_on_detach(type, plugin_hook, &g_hook_users[kOnDetach]);
  wo::modifier::on_pre(type, [](wo::World w, blocks::BlockStruct b, const wo::EventSets& s) { record(g_engine_seen[kOnPre], w, b, s); });
  wo::modifier::on_attach(type, [](wo::World w, blocks::BlockStruct b, const wo::EventSets& s) { record(g_engine_seen[kOnAttach], w, b, s); });
  wo::modifier::on_detach(type, [](wo::World w, blocks::BlockStruct b, const wo::EventSets& s) { record(g_engine_seen[kOnDetach], w, b, s); });

  const wo::World w = wo::create(strings::add("plugin.tables.hooks"));
  const wo::Entity a = wo::entity::create(w), b = wo::entity::create(w), c = wo::entity::create(w);
  for (wo::Entity e : {a, b, c}) wo::modifier_create(type, e);
  const bool pre = g_plugin_seen[kOnPre].calls >= 1 && g_plugin_seen[kOnPre].calls == g_engine_seen[kOnPre].calls &&
                   g_plugin_seen[kOnPre].rows == g_engine_seen[kOnPre].rows && g_plugin_seen[kOnPre].world == w &&
                   g_plugin_seen[kOnPre].block == g_engine_seen[kOnPre].block && g_plugin_seen[kOnAttach].calls == 0;
  wo::test_support::settle_world(w);
  const bool attached = same_seen(kOnAttach, 1, 3) && g_plugin_seen[kOnAttach].world == w && g_plugin_seen[kOnDetach].calls == 0;
  wo::modifier_destroy(type, b);
  wo::modifier_destroy(type, c);
  wo::test_support::deliver_queued();
  wo::test_support::settle_world(w);
  const bool detached = same_seen(kOnDetach, 1, 2) && g_plugin_seen[kOnAttach].calls == 1;
  EXPECT("world_modifier / world_modifier_on_pre: the engine's pre batch, inside the create", pre);
  EXPECT("world_modifier / world_modifier_on_pre: a created row carries no change, path, event, transient or shared mark",
         g_plugin_seen[kOnPre].calls >= 1 && g_plugin_seen[kOnPre].marked == 0);
  EXPECT("world_modifier / world_modifier_on_attach: the engine's attach batch of three", attached);
  EXPECT("world_modifier / world_modifier_on_detach: the engine's detach batch of two", detached);
  wo::destroy(w);
  wo::process_pending_destroys();
}

// "world_camera": the debug camera's tick of one world beside the engine's on another; with no
// input it keeps the camera level (its yaw and pitch, no roll).
void camera_tick_rows() {
  wo::test_support::ScopedUniverse scope;
  const vnWorldCameraTable* t = requested<vnWorldCameraTable>(VN_WORLD_CAMERA_ID);
  EXPECT("the table is served", t != nullptr);
  if (!t) return;
  namespace cam = vorn::world::camera;
  const wo::World w1 = wo::create(strings::add("plugin.tables.camera_tick.a")), w2 = wo::create(strings::add("plugin.tables.camera_tick.b"));
  for (wo::World w : {w1, w2}) {
    cam::enable_debug(w, true);
    cam::debug_activate(w, true);
  }
  const wo::Entity c1 = cam::get_debug_camera(w1), c2 = cam::get_debug_camera(w2);
  const auto same_turn = [](wo::Entity x, const glm::quat& q) { return std::fabs(glm::dot(tf::get_rotation(x), q)) >= 1.0f - 1e-5f; };
  // The first tick takes the camera's pose; a roll given after it is levelled by the next.
  t->camera_tick(w1, 0.5);
  const bool first = cam::debug_state(w1)->has_last && !cam::debug_state(w2)->has_last;
  cam::debug_tick(w2, 0.5);
  const glm::quat rolled = glm::angleAxis(0.5f, glm::vec3(0, 1, 0)) * glm::angleAxis(0.4f, glm::vec3(0, 0, 1));
  for (wo::Entity c : {c1, c2}) tf::set_rotation(c, rolled);
  t->camera_tick(w1, 0.5);
  const glm::quat level = tf::get_rotation(c1);
  const bool levelled = !same_turn(c1, rolled) && same_turn(c2, rolled);
  cam::debug_tick(w2, 0.5);
  EXPECT("world_camera / camera_tick: the engine's debug tick of that world",
         c1 && c2 && first && levelled && same_turn(c2, level) &&
             std::fabs(glm::dot(cam::debug_state(w1)->last_rotation, cam::debug_state(w2)->last_rotation)) >= 1.0f - 1e-5f);
  for (wo::World w : {w1, w2}) cam::debug_activate(w, false);
  wo::destroy(w1);
  wo::destroy(w2);
  wo::process_pending_destroys();
}

// "world_tiles": a tile map of two visuals on the recording device; each setter on tile `a`
// read back with the tile system's getter, tile `b` (same cell, another depth) untouched.
struct TilesRig {
  const vnWorldTilesTable* t = nullptr;
  wo::World w = 0;
  wo::Entity e = 0;
  u32 a = 0, b = 0;
  ID32 grass = 0, stone = 0;
};
TilesRig* g_tiles = nullptr;

void tiles_rows() {
  rd::test::GeoFixture geo;
  wo::test_support::ScopedUniverse scope;
  namespace tl = wo::tiles;
  TilesRig rig;
  g_tiles = &rig;
  rig.t = requested<vnWorldTilesTable>(VN_WORLD_TILES_ID);
  EXPECT("the table is served", rig.t != nullptr);
  if (!rig.t) return;
  rig.w = wo::create(strings::add("plugin.tables.tiles"));
  rig.e = wo::entity::create(rig.w);
  tl::create_with_grid(rig.e, {16, 8});
  const ID32 src = strings::add("plugin.tables.tiles.src");
  rig.grass = strings::add("plugin.tables.tiles.grass");
  rig.stone = strings::add("plugin.tables.tiles.stone");
  tl::define_source(rig.e, src, geo.plain);
  for (ID32 v : {rig.grass, rig.stone}) {
    runtime::EventData props(vn::default_allocator());
    const glm::vec2 size = v == rig.grass ? glm::vec2{16, 8} : glm::vec2{12, 20};
    props.set(tl::kPropSize, tl::kFloat2, &size, 8);
    tl::define_visual(rig.e, src, v, props);
  }
  rig.a = tl::tile_create(rig.e, 2, -3, 0, rig.grass);
  rig.b = tl::tile_create(rig.e, 2, -3, 1, rig.grass);
  for (u32 tile : {rig.a, rig.b}) {
    tl::tile_set_offset(rig.e, tile, {0.5f, -0.75f});
    tl::tile_set_size(rig.e, tile, {9, 11});
  }

  const Slot rows[] = {
      {"world_tiles_set_float4",
       [] {
         const TilesRig& r = *g_tiles;
         const ID32 key = strings::add("plugin.tables.tiles.key");
         r.t->world_tiles_set_float4(r.e, r.a, key, vnFloat4{1.5f, -2, 3.25f, 4});
         const glm::vec4 none{9, 9, 9, 9};
         return tl::tile_get_value_float4(r.e, r.a, key, none) == glm::vec4(1.5f, -2, 3.25f, 4) &&
                tl::tile_get_value_float4(r.e, r.b, key, none) == none &&
                tl::tile_get_value_float4(r.e, r.a, strings::add("plugin.tables.tiles.other"), none) == none;
       }},
      {"world_tiles_set_offset_x",
       [] {
         const TilesRig& r = *g_tiles;
         r.t->world_tiles_set_offset_x(r.e, r.a, 2.5f);
         return tl::tile_get_offset_x(r.e, r.a) == 2.5f && tl::tile_get_offset_y(r.e, r.a) == -0.75f &&
                tl::tile_get_offset_x(r.e, r.b) == 0.5f;
       }},
      {"world_tiles_set_size_y",
       [] {
         const TilesRig& r = *g_tiles;
         r.t->world_tiles_set_size_y(r.e, r.a, 7);
         return tl::tile_get_size_y(r.e, r.a) == 7 && tl::tile_get_size_x(r.e, r.a) == 9 && tl::tile_get_size_y(r.e, r.b) == 11;
       }},
      {"world_tiles_set_flip_x",
       [] {
         const TilesRig& r = *g_tiles;
         r.t->world_tiles_set_flip_x(r.e, r.a, true);
         const bool on = tl::tile_get_flip_x(r.e, r.a) && !tl::tile_get_flip_y(r.e, r.a) && !tl::tile_get_flip_x(r.e, r.b);
         r.t->world_tiles_set_flip_x(r.e, r.a, false);
         return on && !tl::tile_get_flip_x(r.e, r.a);
       }},
      {"world_tiles_set_visual",
       [] {
         const TilesRig& r = *g_tiles;
         r.t->world_tiles_set_visual(r.e, r.a, r.stone);
         return tl::tile_get_visual(r.e, r.a) == r.stone && tl::tile_get_visual(r.e, r.b) == r.grass;
       }},
      {"world_tiles_create_with_asset",
       [] {
         // An asset that is not loaded: the engine's empty map of the default grid; a dead entity: false.
         const TilesRig& r = *g_tiles;
         const wo::Entity x = wo::entity::create(r.w), y = wo::entity::create(r.w);
         const ID32 asset = strings::add("test: tiles/forward not loaded");
         const bool made = r.t->world_tiles_create_with_asset(x, asset);
         tl::create_from_asset(y, asset);
         const bool same = tl::has(x) && tl::has(y) && tl::get_grid_size(x) == tl::get_grid_size(y) &&
                           tl::get_grid_size(x) != glm::vec2(16, 8) && tl::get_asset_id(x) == tl::get_asset_id(y);
         vorn::test::LogCapture quiet;
         const bool dead = !r.t->world_tiles_create_with_asset(0xfffff, asset);
         tl::destroy(x);
         tl::destroy(y);
         return made && same && dead;
       }},
  };
  plugin::testing::check_rows("world_tiles", rows);
  g_tiles = nullptr;
  wo::destroy(rig.w);
  wo::process_pending_destroys();
}

// "world_vfx": the module start in a universe of its own registers the engine's hooks for the
// VFX modifier type, one of each kind the engine's own start registers.
void vfx_init_rows() {
  namespace fx = wo::vfx;
  u32 by_table[wo::kHookKinds] = {}, by_engine[wo::kHookKinds] = {};
  for (u32* counts : {by_table, by_engine}) {
    wo::test_support::ScopedUniverse scope;
    u32 before[wo::kHookKinds];
    for (u32 k = 0; k < wo::kHookKinds; ++k) before[k] = wo::test_support::hook_count((wo::HookKind)k, fx::kModifier);
    if (counts == by_table)
      requested<vnWorldVfxTable>(VN_WORLD_VFX_ID)->world_vfx_init();
    else
      fx::init();
    for (u32 k = 0; k < wo::kHookKinds; ++k) counts[k] = wo::test_support::hook_count((wo::HookKind)k, fx::kModifier) - before[k];
  }
  bool same = true;
  for (u32 k = 0; k < wo::kHookKinds; ++k) same = same && by_table[k] == by_engine[k];
  EXPECT("world_vfx / world_vfx_init: the engine's hooks",
         same && by_table[wo::kHookPre] == 1 && by_table[wo::kHookTick] == 1 && by_table[wo::kHookDetach] == 1 &&
             blocks::has_block(fx::kModifier));
}

// "world_sprite" (suite "plugin.sprite": it needs the engine's sprite basis, so it runs in a
// started project and skips elsewhere): each slot on sprite `a`, the sprite system's function
// on its twin `b`, with a flags word whose source writes the block (1) and one that does not (3).
struct SpriteRig {
  const vnWorldSpriteTable* t = nullptr;
  wo::World w = 0;
  rd::Material material = 0;
};
SpriteRig* g_sprite = nullptr;

wo::Entity sprite_of(f32 width = 32, f32 height = 16) {
  const wo::Entity e = wo::entity::create(g_sprite->w);
  sp::create_with_sized(e, g_sprite->material, width, height);
  return e;
}

// The table's slot on `a` and the engine's on `b`, each on a fresh sprite; `same` compares them.
template <typename TableFn, typename EngineFn, typename Same>
bool twin_sprite(TableFn table, EngineFn engine, Same same) {
  const wo::Entity a = sprite_of(), b = sprite_of();
  table(g_sprite->t, a);
  engine(b);
  const bool ok = same(a, b);
  sp::destroy(a);
  sp::destroy(b);
  return ok;
}

ID32 block_id(wo::Entity e, sp::Field f) {
  const sp::SpriteRecord* r = sp::find(e);
  return r ? r->read_id(f) : 0;
}

void sprite_rows() {
  if (!(rd::current() && rd::material::alt_of(sp::kBasis, 0) && blocks::initialized()))
    return (void)VORN_SKIP("plugin.sprite", "world_sprite slots against the sprite system's own",
                           "no renderer with the engine's sprite basis (needs a started project)");
  wo::test_support::ScopedUniverse scope;
  strings::add(sp::kModifierName);
  SpriteRig rig;
  g_sprite = &rig;
  rig.t = requested<vnWorldSpriteTable>(VN_WORLD_SPRITE_ID);
  rig.w = wo::create(strings::add("plugin.tables.sprites"));
  rd::material::create(rig.material, sp::kBasis, 0);
  const Slot rows[] = {
      {"world_sprite_set_atlas",
       [] {
         const rd::Atlas atlas = rd::atlas::create({64, 32}, g_sprite->material);
         const ID32 one = strings::add("test: rect/forward one"), two = strings::add("test: rect/forward two");
         rd::atlas::rect_add(atlas, one, {0, 0, 16, 8}, {0, 0, 16, 8}, false);
         rd::atlas::rect_add(atlas, two, {16, 8, 32, 24}, {16, 8, 32, 24}, false);
         static rd::Atlas s_atlas;
         s_atlas = atlas;
         const bool written = twin_sprite(
             [](const vnWorldSpriteTable* t, wo::Entity e) { t->world_sprite_set_atlas(e, s_atlas, strings::add("test: rect/forward two"), 1); },
             [](wo::Entity e) { sp::set_atlas(e, s_atlas, strings::add("test: rect/forward two"), sp::SpriteSource::api); },
             [](wo::Entity a, wo::Entity b) {
               return sp::get_uv(a) == sp::get_uv(b) && sp::get_uv(a) != glm::vec4(0, 0, 1, 1) &&
                      block_id(a, sp::Field::atlas_image_id) == strings::add("test: rect/forward two") &&
                      sp::get_image(a) == sp::get_image(b);
             });
         const bool kept = twin_sprite(
             [](const vnWorldSpriteTable* t, wo::Entity e) { t->world_sprite_set_atlas(e, s_atlas, strings::add("test: rect/forward one"), 3); },
             [](wo::Entity e) { sp::set_atlas(e, s_atlas, strings::add("test: rect/forward one"), sp::SpriteSource::block); },
             [](wo::Entity a, wo::Entity b) { return block_id(a, sp::Field::atlas_image_id) == block_id(b, sp::Field::atlas_image_id); });
         rd::atlas::destroy(atlas);
         return written && kept && two != one;
       }},
      {"world_sprite_set_image",
       [] {
         const u8 px[32] = {};
         static rd::Image s_image;
         s_image = 0;
         rd::image::create_from_data(s_image, px, sizeof px, 4, 2, rd::PixelFormat::rgba8Unorm, 0);
         bool ok = true;
         for (bool explicit_size : {true, false}) {
           static bool s_explicit;
           s_explicit = explicit_size;
           ok = ok && twin_sprite([](const vnWorldSpriteTable* t, wo::Entity e) { t->world_sprite_set_image(e, s_image, 2, s_explicit); },
                                  [](wo::Entity e) { sp::set_image(e, s_image, sp::SpriteSource::attach, s_explicit); },
                                  [](wo::Entity a, wo::Entity b) {
                                    return sp::get_image(a) == s_image && sp::get_image(b) == s_image && sp::get_size(a) == sp::get_size(b);
                                  });
         }
         // With auto-size the two size modes differ: the size kept, or the image's 4 x 2.
         const wo::Entity x = wo::entity::create(g_sprite->w), y = wo::entity::create(g_sprite->w);
         for (wo::Entity z : {x, y}) sp::create(z, rd::image::white());
         wo::test_support::settle_world(g_sprite->w);
         for (wo::Entity z : {x, y}) sp::set_auto_size(z, true, sp::SpriteSource::api);
         const glm::vec2 kept = sp::get_size(x);
         g_sprite->t->world_sprite_set_image(x, s_image, 1, true);
         g_sprite->t->world_sprite_set_image(y, s_image, 1, false);
         ok = ok && sp::get_size(x) == kept && kept != glm::vec2(4, 2) && sp::get_size(y) == glm::vec2(4, 2);
         sp::destroy(x);
         sp::destroy(y);
         rd::image::destroy(s_image);
         return ok;
       }},
      {"world_sprite_set_material",
       [] {
         static rd::Material s_other;
         s_other = 0;
         rd::material_clone(s_other, g_sprite->material);
         const bool ok = twin_sprite([](const vnWorldSpriteTable* t, wo::Entity e) { t->world_sprite_set_material(e, s_other, 1); },
                                     [](wo::Entity e) { sp::set_material(e, s_other, sp::SpriteSource::api); },
                                     [](wo::Entity a, wo::Entity b) {
                                       return sp::get_material(a) == s_other && sp::get_material(b) == s_other && s_other != g_sprite->material;
                                     });
         rd::material::destroy(s_other);
         return ok;
       }},
      {"world_sprite_set_shape",
       [] {
         return twin_sprite([](const vnWorldSpriteTable* t, wo::Entity e) { t->world_sprite_set_shape(e, strings::add("test: shape/forward"), 1); },
                            [](wo::Entity e) { sp::set_shape(e, strings::add("test: shape/forward"), sp::SpriteSource::api); },
                            [](wo::Entity a, wo::Entity b) {
                              return block_id(a, sp::Field::shape) == strings::add("test: shape/forward") &&
                                     block_id(b, sp::Field::shape) == block_id(a, sp::Field::shape);
                            }) &&
                twin_sprite([](const vnWorldSpriteTable* t, wo::Entity e) { t->world_sprite_set_shape(e, strings::add("test: shape/forward"), 3); },
                            [](wo::Entity e) { sp::set_shape(e, strings::add("test: shape/forward"), sp::SpriteSource::block); },
                            [](wo::Entity a, wo::Entity b) { return block_id(a, sp::Field::shape) == block_id(b, sp::Field::shape) && block_id(a, sp::Field::shape) == 0; });
       }},
      {"world_sprite_set_slice",
       [] {
         return twin_sprite([](const vnWorldSpriteTable* t, wo::Entity e) { t->world_sprite_set_slice(e, strings::add("test: slice/forward"), 2); },
                            [](wo::Entity e) { sp::set_slice(e, strings::add("test: slice/forward"), sp::SpriteSource::attach); },
                            [](wo::Entity a, wo::Entity b) {
                              return block_id(a, sp::Field::slice) == strings::add("test: slice/forward") &&
                                     block_id(b, sp::Field::slice) == block_id(a, sp::Field::slice);
                            });
       }},
      {"world_sprite_set_geometry",
       [] {
         const wo::Entity a = sprite_of();
         const rd::Geometry old = sp::get_geometry(a);
         const rd::Geometry other = rd::geometry::create(rd::PrimitiveType::triangle_strip, g_sprite->material, 4);
         g_sprite->t->world_sprite_set_geometry(a, other);
         const bool ok = sp::get_geometry(a) == other && old != other;
         sp::set_geometry(a, old);
         rd::geometry::destroy(other);
         sp::destroy(a);
         return ok;
       }},
  };
  for (const Slot& r : rows) VORN_CHECK("plugin.sprite", std::string("world_sprite / ") + r.name + ": the engine's own answer", r.same());
  g_sprite = nullptr;
  wo::destroy(rig.w);
  wo::process_pending_destroys();
  rd::material::destroy(rig.material);
}

// "assets_db": a query row run on one database through the table and on another by the engine;
// each writes the asset keys it found into its own row's "results".
constexpr char kFilterBlock[] = R"(block = { fields = [
  { name = "ext" type = "string" }
  { name = "results" type = "[string]" count = 0 default = [] }
  { name = "elapsed_ms" type = "number" default = -1 }
] })";

std::string filter_results(blocks::BlockStruct b, blocks::BlockInstance row) {
  const i32 f = blocks::get_field_index(b, strings::add("results"));
  std::string s;
  for (i32 i = 0, n = blocks::field_array_count(b, row, f); i < n; ++i)
    s += (s.empty() ? "" : "|") + std::string(strings::get(blocks::field_get<u32>(b, row, f, i)));
  return s;
}

void assets_db_filter_rows() {
  assets::testing::ScopedRegistry registry;
  assets::testing::TestDb one, two;
  vorn::test::TempDir first, second;
  assets::testing::make_tree(first.path, {"a.png", "b.png", "c.txt"});
  assets::testing::make_tree(second.path, {"z.png", "y.txt"});
  for (auto [db, dir] : {std::pair{one.handle, &first}, std::pair{two.handle, &second}}) {
    assets::db::define_root(db, dir->path.c_str(), "", "");
    assets::db::index_root(db, 0);
  }
  const ID32 type = strings::add("vorn: assets/test/plugin_filter.block");
  if (!blocks::has_block(type)) blocks::define(type, kFilterBlock, sizeof kFilterBlock - 1);
  const blocks::BlockStruct b = blocks::create(type);
  const i32 ext = blocks::get_field_index(b, strings::add("ext"));
  blocks::BlockInstance rows[3];
  const char* exts[3] = {"png", "txt", "png"};
  for (int i = 0; i < 3; ++i) {
    rows[i] = blocks::add(b);
    blocks::field_set<u32>(b, rows[i], ext, 0, strings::add(exts[i]));
  }
  const vnAssetsDbTable* t = requested<vnAssetsDbTable>(VN_ASSETS_DB_ID);
  t->assets_db_filter(two.handle, b, rows[0]);
  t->assets_db_filter(one.handle, b, rows[1]);
  assets::db::filter(two.handle, b, rows[2]);
  EXPECT("assets_db / assets_db_filter: the engine's results, of that database and that row",
         filter_results(b, rows[0]) == "z.png" && filter_results(b, rows[1]) == "c.txt" &&
             filter_results(b, rows[0]) == filter_results(b, rows[2]) &&
             blocks::field_get<f64>(b, rows[0], blocks::get_field_index(b, strings::add("elapsed_ms"))) >= 0);
  blocks::destroy(b);
}

void _vorn_test_register_plugin_forward_text() {
  using vorn::test::register_test;
  register_test("plugin.tables", "forward: render_text runs, effects, queries and rows against the engine's own", render_text_rows);
  register_test("plugin.tables", "forward: world_text slots against the world text system's own", world_text_rows);
  register_test("plugin.tables", "forward: world_entity contexts against the engine's own", entity_context_rows);
  register_test("plugin.tables", "forward: world phase lists and render sets against the engine's own", world_table_rows);
  register_test("plugin.tables", "forward: world_modifier hooks against the engine's own", modifier_hook_rows);
  register_test("plugin.tables", "forward: world_camera debug tick against the engine's own", camera_tick_rows);
  register_test("plugin.tables", "forward: world_tiles tile setters and asset maps against the engine's own", tiles_rows);
  register_test("plugin.tables", "forward: world_vfx module start against the engine's own", vfx_init_rows);
  register_test("plugin.sprite", "forward: world_sprite slots against the sprite system's own", sprite_rows);
  register_test("plugin.tables", "forward: assets_db query rows against the engine's own", assets_db_filter_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_forward_text);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_text_test
