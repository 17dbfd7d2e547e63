// The first sub-suite of the case "text layout": effect and gate attributes, palette slot names,
// effect defaults, quoted values, the engine gradient curve and its wrap modes, effect presets and
// colour parameters; decoration quads, scramble candidates and font queries; then the reveal
// state of a re-set buffer, span colours and nesting, colour composition, and the clocks and
// reveal amounts that registered effects receive. Each scenario makes its own fixture text.

#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.text.effects.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::render::suite {

namespace { namespace VORN_UNIT {

using core::id32;

#define FX_CHECK(description, expr) VORN_CHECK("render", description, expr)

bool close_to(f32 a, f32 b) { return std::fabs(a - b) < 0.01f; }
bool near_enough(f32 a, f32 b) { return std::fabs(a - b) < 1e-4f; }
bool same(const glm::vec4& a, const glm::vec4& b) {
  return std::fabs(a.r - b.r) < 1e-4f && std::fabs(a.g - b.g) < 1e-4f && std::fabs(a.b - b.b) < 1e-4f;
}
bool near4(const glm::vec4& a, const glm::vec4& b) { return same(a, b) && std::fabs(a.a - b.a) < 1e-4f; }

// Indices of the solid quads (page below 0).
std::vector<u64> solid_of(const TextData* td) {
  std::vector<u64> out;
  for (u64 i = 0; td && i < td->effect_glyphs.count; ++i)
    if (td->effect_glyphs.items[i].page < 0) out.push_back(i);
  return out;
}

// What the two test effects saw, by character index (below 0: never called).
f32 g_text_clock_seen[8];
f32 g_text_reveal_seen[8];
void test_clock(const TextEffectContext& c, TextEffectParams&) {
  if (c.index >= 0 && c.index < 8) g_text_clock_seen[c.index] = c.time;
}
void test_reveal(const TextEffectContext& c, TextEffectParams&) {
  if (c.index >= 0 && c.index < 8) g_text_reveal_seen[c.index] = c.reveal;
}
void clear_seen(f32 (&seen)[8]) {
  for (f32& v : seen) v = -1.0f;
}

// A fixture with markup on and its text set; 0 without the draw context.
Text markup_text(const char* s) {
  Text t;
  make_text(t);
  if (!t) return 0;
  text::set_enable_markup(t, true);
  set_and_commit(t, s);
  return t;
}

ID32 attr0(Text t, const char* name) { return text::get_attr_string(t, 0, id32(name)); }

// Scenarios A to F: attributes, palette slots, defaults, curves, presets and colours.
bool attribute_scenarios() {
  const ID32 dark = id32("vorn: palette/ui-dark");
  const ID32 srgb = id32("srgb");
  Text t = markup_text("[abc](fx=dim dim.amount=0.5 fx.hover.out=dim)");
  if (!t) return false;
  FX_CHECK("text/effect/dim_attr_parsed", attr0(t, "fx") == id32("dim"));
  FX_CHECK("text/effect/hover_out_attr_parsed", attr0(t, "fx.hover.out") == id32("dim"));
  FX_CHECK("text/effect/marks_animated", text::get_animated(t));
  FX_CHECK("text/effect/wants_input", text::get_wants_input(t));
  text::set_hover_cluster(t, 1);
  FX_CHECK("text/effect/hover_out_span_is_hoverable", text::get_hover_cluster(t) == 1);
  destroy_text(t);

  if (!(t = markup_text("[abc](fx=blend blend.from=border1 blend.to=#503030 fx.hover.rate=4)"))) return false;
  const ID32 blend_from = attr0(t, "blend.from");
  FX_CHECK("text/effect/blend_attr_parsed", attr0(t, "fx") == id32("blend"));
  FX_CHECK("text/effect/blend_slot_endpoint_kept", blend_from == id32("border1"));
  FX_CHECK("text/effect/blend_literal_endpoint_kept", attr0(t, "blend.to") == strings::add("#503030"));
  FX_CHECK("text/effect/blend_marks_animated", text::get_animated(t));
  FX_CHECK("text/effect/blend_wants_input", text::get_wants_input(t));
  text::set_hover_cluster(t, 1);
  FX_CHECK("text/effect/blend_span_is_hoverable", text::get_hover_cluster(t) == 1);
  glm::vec4 slot;
  FX_CHECK("text/effect/blend_slot_resolves_in_palette", palette::get_color(dark, blend_from, &slot));
  destroy_text(t);

  if (!(t = markup_text("[abc](outline.color_id=text0 shadow.color_id=base0 shadow.color_opacity=0.5)"))) return false;
  const ID32 outline_id = attr0(t, "outline.color_id"), shadow_id = attr0(t, "shadow.color_id");
  FX_CHECK("text/style/outline_color_id_parsed", outline_id == id32("text0"));
  FX_CHECK("text/style/shadow_color_id_parsed", shadow_id == id32("base0"));
  glm::vec4 outline_slot(0), shadow_slot(0);
  FX_CHECK("text/style/outline_color_id_resolves", palette::get_color(dark, outline_id, &outline_slot));
  FX_CHECK("text/style/shadow_color_id_resolves", palette::get_color(dark, shadow_id, &shadow_slot));
  FX_CHECK("text/style/outline_and_shadow_slots_differ",
           outline_slot.r != shadow_slot.r || outline_slot.g != shadow_slot.g || outline_slot.b != shadow_slot.b);
  destroy_text(t);

  if (!(t = markup_text("[abc](fx=rainbow)"))) return false;
  FX_CHECK("text/effect/textfx_default_materialized", attr0(t, "rainbow.mode") == id32("glyph"));
  set_and_commit(t, "[abc](fx=rainbow rainbow.mode=range)");
  FX_CHECK("text/effect/markup_beats_textfx_default", attr0(t, "rainbow.mode") == id32("range"));
  destroy_text(t);

  if (!(t = markup_text("[abc](fx=gradient gradient.curve='vorn: curve/gradient' fx.reveal=gradient)"))) return false;
  const ID32 curve_id = attr0(t, "gradient.curve");
  FX_CHECK("text/effect/gradient_curve_quoted_id_kept", curve_id == strings::add("vorn: curve/gradient"));
  FX_CHECK("text/effect/tag_after_quoted_value_kept", attr0(t, "fx.reveal") == id32("gradient"));
  const curve::Curve curve{assets::get_handle(curve::kCurveAssetType, curve_id)};
  const i32 stops = curve::stop_count(curve);
  FX_CHECK("text/effect/gradient_curve_resolves", stops > 0);
  const glm::vec4 first = curve::evaluate_color(curve, 0, srgb);
  const curve::GradientStop stop = curve::get_stop(curve, 0), last = curve::get_stop(curve, stops > 0 ? stops - 1 : 0);
  FX_CHECK("text/effect/gradient_curve_space_overload_hits_first_stop",
           first.r == stop.value.r && first.g == stop.value.g && first.b == stop.value.b);
  FX_CHECK("text/effect/gradient_curve_stored_clamp_holds_past_end",
           same(curve::evaluate_color(curve, 1.25, srgb), last.value));
  FX_CHECK("text/effect/gradient_curve_wrap_pingpong_mirrors",
           same(curve::evaluate_color(curve, 1.25, srgb, curve::CurveWrap::pingpong),
                curve::evaluate_color(curve, 0.75, srgb)));
  FX_CHECK("text/effect/gradient_curve_wrap_loop_repeats",
           same(curve::evaluate_color(curve, 1.25, srgb, curve::CurveWrap::loop),
                curve::evaluate_color(curve, 0.25, srgb)));
  set_and_commit(t, "[abc](fx=gradient gradient.curve='vorn: curve/gradient' gradient.wrap=pingpong)");
  FX_CHECK("text/effect/gradient_wrap_override_parsed", attr0(t, "gradient.wrap") == id32("pingpong"));
  FX_CHECK("text/effect/gradient_wrap_loop", near_enough(text_gradient_wrap(1.25f, id32("loop")), 0.25f) &&
                                                 near_enough(text_gradient_wrap(-0.25f, id32("loop")), 0.75f));
  FX_CHECK("text/effect/gradient_wrap_pingpong",
           near_enough(text_gradient_wrap(1.25f, id32("pingpong")), 0.75f) &&
               near_enough(text_gradient_wrap(-0.25f, id32("pingpong")), 0.25f));
  FX_CHECK("text/effect/gradient_wrap_clamp", near_enough(text_gradient_wrap(1.25f, id32("clamp")), 1.0f) &&
                                                  near_enough(text_gradient_wrap(-0.25f, id32("clamp")), 0.0f));
  FX_CHECK("text/effect/gradient_wrap_extrapolation_holds_like_clamp",
           near_enough(text_gradient_wrap(1.25f, id32("linear_extrapolation")), 1.0f));
  bool coherent = stops > 0;
  for (const char* mode : {"clamp", "loop", "pingpong", "linear_extrapolation"})
    for (f32 x : {-1.3f, -0.25f, 0.4f, 1.25f, 2.6f})
      coherent = coherent && same(curve::evaluate_color(curve, text_gradient_wrap(x, id32(mode)), srgb),
                                  curve::evaluate_color(curve, x, srgb, (curve::CurveWrap)id32(mode)));
  FX_CHECK("text/effect/gradient_wrap_matches_curve_wrap", coherent);
  set_and_commit(t, "[abc](fx.preset=vorn.gradient)");
  FX_CHECK("text/effect/module_preset_dotted_name_expands",
           attr0(t, "gradient.curve") == strings::add("vorn: curve/gradient"));
  FX_CHECK("text/effect/module_preset_keeps_tags_after_quote", attr0(t, "gradient.wrap") == id32("pingpong"));
  set_and_commit(t, "[abc](fx.preset=vorn.shine)");
  FX_CHECK("text/effect/module_preset_shine_expands", attr0(t, "rainbow.curve") == strings::add("vorn: curve/gradient") &&
                                                          attr0(t, "rainbow.blend") == id32("mix") &&
                                                          attr0(t, "fx.reveal") == id32("rainbow"));
  destroy_text(t);

  if (!(t = markup_text("[abc](fx=gradient gradient.from=#ff8000 gradient.to=0,0.5,1)"))) return false;
  glm::vec4 from(-1), to(-1);
  for (const TextAttr& a : text::data(t)->attrs) {
    if (a.type != TextAttrType::string) continue;
    if (a.name == id32("gradient.from")) from = a.float4;
    if (a.name == id32("gradient.to")) to = a.float4;
  }
  FX_CHECK("text/effect/color_param_hex", std::fabs(from.r - 1.0f) < 1e-5f && std::fabs(from.g - 128.0f / 255.0f) < 1e-5f &&
                                              std::fabs(from.b) < 1e-5f && std::fabs(from.a - 1.0f) < 1e-5f);
  FX_CHECK("text/effect/color_param_rgb", std::fabs(to.r) < 1e-5f && std::fabs(to.g - 0.5f) < 1e-5f &&
                                              std::fabs(to.b - 1.0f) < 1e-5f && std::fabs(to.a - 1.0f) < 1e-5f);
  destroy_text(t);
  return true;
}

// The one solid quad of a scenario, or null.
const TextEffectGlyph* only_solid(const TextData* td, const std::vector<u64>& solid) {
  return solid.size() == 1 ? &td->effect_glyphs.items[solid[0]] : nullptr;
}

// Scenarios G to S: decoration quads, scramble candidates and font queries.
bool decoration_scenarios() {
  Renderer* r = current();
  Text t = markup_text("[abc](background.enabled=1 background.color=#ff0000 fx=dim dim.amount=1)");
  if (!t) return false;
  TextData* td = text::data(t);
  std::vector<u64> solid = solid_of(td);
  const TextEffectGlyph* bg = only_solid(td, solid);
  const bool one = bg != nullptr;
  TextCharBounds first = td->character_bounds.items[0], last = td->character_bounds.items[2];
  f32 line_h = first.max.y - first.min.y;
  FX_CHECK("text/background/one_quad_per_line", one);
  FX_CHECK("text/background/drawn_before_glyphs", one && solid[0] == 0);
  FX_CHECK("text/background/color", bg && close_to(bg->base_color.r, 1.0f) && close_to(bg->base_color.g, 0.0f) &&
                                        close_to(bg->base_color.a, 1.0f));
  FX_CHECK("text/background/not_tinted", bg && !bg->fill);
  FX_CHECK("text/background/spans_range",
           bg && close_to(bg->pos.x, first.min.x) && close_to(bg->size.x, last.max.x - first.min.x));
  FX_CHECK("text/background/covers_line_box",
           bg && close_to(bg->pos.y, first.max.y) && close_to(bg->size.y, first.max.y - first.min.y));
  destroy_text(t);

  // One background over characters 0 to 2 with this markup; its quad, bounds and line height.
  auto one_bg = [&](const char* markup) {
    t = markup_text(markup);
    td = text::data(t);
    solid = solid_of(td);
    bg = only_solid(td, solid);
    first = td->character_bounds.items[0], last = td->character_bounds.items[2];
    line_h = first.max.y - first.min.y;
  };
  one_bg("[abc](background.enabled=1 background.padding=0.25 fx=dim dim.amount=1)");
  FX_CHECK("text/background/padding_is_line_fraction",
           bg && close_to(bg->size.y, line_h * 1.5f) && close_to(bg->size.x, (last.max.x - first.min.x) + line_h * 0.5f));
  FX_CHECK("text/background/padding_extends_left", bg && close_to(bg->pos.x, first.min.x - line_h * 0.25f));
  destroy_text(t);
  one_bg("[abc](background.enabled=1 background.padding=-0.05,0 fx=dim dim.amount=1)");
  FX_CHECK("text/background/padding_zero_y_is_kept",
           bg && close_to(bg->size.y, line_h) && close_to(bg->size.x, (last.max.x - first.min.x) - line_h * 0.1f));
  destroy_text(t);
  one_bg("[abc](background.enabled=1 background.offset=0.1,-0.2 fx=dim dim.amount=1)");
  FX_CHECK("text/background/offset_is_line_fraction",
           bg && close_to(bg->pos.x, first.min.x + line_h * 0.1f) && close_to(bg->pos.y, first.max.y - line_h * 0.2f));
  FX_CHECK("text/background/offset_keeps_size",
           bg && close_to(bg->size.x, last.max.x - first.min.x) && close_to(bg->size.y, line_h));
  destroy_text(t);

  t = markup_text("[ab\ncd](background.enabled=1 fx=dim dim.amount=1)");
  td = text::data(t);
  solid = solid_of(td);
  FX_CHECK("text/background/newline_splits_lines", solid.size() == 2);
  FX_CHECK("text/background/lines_in_order", solid.size() == 2 && td->effect_glyphs.items[solid[0]].line == 0 &&
                                                 td->effect_glyphs.items[solid[1]].line == 1);
  destroy_text(t);

  t = markup_text("aaaa bbbb");
  const f32 e = text::get_extents(t, 0, 4).z;
  text::set_wrap(t, id32("word"));
  text::set_bounds(t, glm::vec4(0, 0, 1.5f * e, 2000));
  set_and_commit(t, "[aaaa bbbb](background.enabled=1 fx=dim dim.amount=1)");
  td = text::data(t);
  solid = solid_of(td);
  FX_CHECK("text/background/wrap_splits_lines", solid.size() == 2);
  FX_CHECK("text/wrap/rewound_bounds_on_new_line",
           td->character_bounds.items[5].line == 1 && close_to(td->character_bounds.items[5].min.x, 0.0f));
  FX_CHECK("text/background/wrapped_line_starts_left",
           solid.size() == 2 && close_to(td->effect_glyphs.items[solid[1]].pos.x, td->character_bounds.items[5].min.x));
  destroy_text(t);

  auto outer_first = [&](const char* markup) {
    t = markup_text(markup);
    td = text::data(t);
    solid = solid_of(td);
    const bool ok = solid.size() == 2 && close_to(td->effect_glyphs.items[solid[0]].base_color.r, 1.0f) &&
                    close_to(td->effect_glyphs.items[solid[1]].base_color.g, 1.0f);
    const bool two = solid.size() == 2;
    destroy_text(t);
    return std::pair<bool, bool>(two, ok);
  };
  const auto nested = outer_first(
      "[out [in](background.enabled=1 background.color=0,1,0) side](background.enabled=1 background.color=1,0,0 fx=dim "
      "dim.amount=1)");
  FX_CHECK("text/background/nested_both_drawn", nested.first);
  FX_CHECK("text/background/nested_outer_first", nested.second);
  FX_CHECK("text/background/same_span_outer_first",
           outer_first("[[abc](background.enabled=1 background.color=0,1,0)](background.enabled=1 "
                       "background.color=1,0,0 fx=dim dim.amount=1)")
               .second);

  t = markup_text("[abc](background.enabled=0 fx=dim dim.amount=1)");
  FX_CHECK("text/background/disabled_draws_nothing", solid_of(text::data(t)).empty());
  destroy_text(t);

  t = markup_text(
      "[abc](color=0,0,1 strike.enabled=1 underline.enabled=1 underline.color=#00ff00 strike.thickness=0.1 fx=dim "
      "dim.amount=1)");
  td = text::data(t);
  solid = solid_of(td);
  first = td->character_bounds.items[0];
  line_h = first.max.y - first.min.y;
  const u64 total = td->effect_glyphs.count;
  const bool two = solid.size() == 2;
  const TextEffectGlyph* strike = two ? &td->effect_glyphs.items[solid[0]] : nullptr;
  const TextEffectGlyph* underline = two ? &td->effect_glyphs.items[solid[1]] : nullptr;
  FX_CHECK("text/strike/drawn_after_glyphs", two && solid[0] == total - 2 && solid[1] == total - 1);
  FX_CHECK("text/strike/thickness_is_line_fraction", strike && close_to(strike->size.y, line_h * 0.1f));
  FX_CHECK("text/strike/above_baseline", strike && strike->pos.y - strike->size.y > first.baseline);
  FX_CHECK("text/underline/below_baseline", underline && underline->pos.y < first.baseline);
  FX_CHECK("text/underline/color",
           underline && close_to(underline->base_color.g, 1.0f) && close_to(underline->base_color.r, 0.0f));
  FX_CHECK("text/strike/color_from_text", strike && close_to(strike->base_color.r, 0.0f) &&
                                              close_to(strike->base_color.g, 0.0f) && close_to(strike->base_color.b, 1.0f));
  destroy_text(t);

  t = markup_text("[a `bc` d](fx=dim dim.amount=1)");
  td = text::data(t);
  solid = solid_of(td);
  bg = only_solid(td, solid);
  first = td->character_bounds.items[2], last = td->character_bounds.items[3];
  line_h = first.max.y - first.min.y;
  FX_CHECK("text/code/draws_a_background", bg != nullptr);
  FX_CHECK("text/code/background_behind_glyphs", solid.size() == 1 && solid[0] == 0);
  FX_CHECK("text/code/default_padding",
           bg && close_to(bg->size.x, (last.max.x - first.min.x) + line_h * 0.3f) && close_to(bg->size.y, line_h));
  FX_CHECK("text/code/default_background_color",
           bg && close_to(bg->base_color.r, 0.5f) && close_to(bg->base_color.a, 0.25f));
  destroy_text(t);

  make_text(t);
  if (!t) return false;
  const ID32 dark = id32("vorn: palette/ui-dark");
  text::set_style(t, assets::get_handle(kTextStyleAssetType, id32("vorn: style/default")));
  text::set_palette(t, dark);
  text::set_enable_markup(t, true);
  set_and_commit(t, "[a `bc` d](fx=dim dim.amount=1)");
  td = text::data(t);
  solid = solid_of(td);
  bg = only_solid(td, solid);
  glm::vec4 surface(0);
  const bool has_slot = palette::get_color(dark, id32("surface1"), &surface);
  FX_CHECK("text/code/style_background_from_palette", has_slot && bg && close_to(bg->base_color.r, surface.x) &&
                                                          close_to(bg->base_color.g, surface.y) &&
                                                          close_to(bg->base_color.b, surface.z));
  destroy_text(t);

  t = markup_text("[AB](fx=scramble scramble.chars=AB)");
  td = text::data(t);
  const TextEffectGlyph* glyph_a = nullptr;
  for (const TextEffectGlyph& g : td->effect_glyphs)
    if (!glyph_a && g.character == 0 && g.size.x > 0) glyph_a = &g;
  const TextScrambleCandidate* cand_a = nullptr;
  for (const TextScrambleCandidate& c : td->scramble_cands)
    if (!cand_a && glyph_a && c.font == glyph_a->font && c.codepoint == 65) cand_a = &c;
  auto uv_same = [](const glm::vec4& a, const glm::vec4& b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f &&
           std::fabs(a.w - b.w) < 1e-5f;
  };
  FX_CHECK("text/effect/scramble_cands_built", glyph_a != nullptr && cand_a != nullptr);
  FX_CHECK("text/effect/scramble_cand_matches_laid_out_glyph",
           glyph_a && cand_a && cand_a->page == glyph_a->page && uv_same(cand_a->uv, glyph_a->uv));
  const Font lato = assets::get_handle(kFontAssetType, id32("vorn: font/lato"));
  GlyphInfo glyph_info;
  const bool found = font::get_glyph(lato, 'A', glyph_info);
  FX_CHECK("font/get_glyph_matches_laid_out_glyph",
           found && glyph_a && glyph_info.page == glyph_a->page && uv_same(glyph_info.uv, glyph_a->uv));
  FX_CHECK("font/get_glyph_missing_codepoint", !font::get_glyph(lato, 0x10FFFD, glyph_info));
  FX_CHECK("font/get_sdf_radius_matches_font", font::valid(lato) && r->_font[lato]->data &&
                                                   font::get_sdf_radius(lato) == r->_font[lato]->data->sdf_radius &&
                                                   font::get_sdf_radius(lato) > 0.0f);
  destroy_text(t);
  return true;
}

// The span colour and scale the style resolver gives character `index` of a text's markup.
void resolved_at(Text t, const char* markup, i32 index, glm::vec4& color, glm::vec2& scale) {
  set_and_commit(t, markup);
  TextData* d = text::data(t);
  vn::Array<const TextAttr*> at(vn::default_allocator());
  text::attrs_at(index, d->attrs, d->character_count, at);
  TextStyle style;
  TextStyleEffect outline, shadow;
  color = d->color;
  text::apply_style_attrs(at, 0, d->style, d->palette, d->style_blocks, d->style_instances, glm::vec2(1, 1), d->color,
                          style, color, outline, shadow);
  scale = style.scale;
}
glm::vec4 resolved_span_color(Text t, const char* markup) {
  glm::vec4 c;
  glm::vec2 s;
  resolved_at(t, markup, 0, c, s);
  return c;
}
f32 nested_scale(Text t, const char* markup) {
  glm::vec4 c;
  glm::vec2 s;
  // The character "b" of the plain text.
  set_and_commit(t, markup);
  i32 length = 0;
  const char* plain = text::get_text_buffer(t, &length);
  const char* b = plain ? (const char*)memchr(plain, 'b', (size_t)length) : nullptr;
  resolved_at(t, markup, b ? (i32)(b - plain) : 0, c, s);
  return s.y;
}

// Scenarios T to Y: reveal state, span colours, composition, effect clocks and span reveal.
bool reveal_scenarios() {
  Renderer* r = current();
  Text t = markup_text("[abcdef](reveal.rate=10)");
  if (!t) return false;
  TextData* td = text::data(t);
  td->reveal_pos = 3;
  text::set_text_buffer(t, "[abcdef](reveal.rate=10)", 24);
  FX_CHECK("text/reveal/same_buffer_keeps_reveal", td->reveal_pos == 3.0f);
  text::commit(t);
  FX_CHECK("text/reveal/commit_keeps_reveal", td->reveal_pos == 3.0f);
  set_and_commit(t, "[abcdefg](reveal.rate=10)");
  FX_CHECK("text/reveal/new_buffer_restarts_reveal", td->reveal_pos == 0.0f);
  const ID32 explicit_name = id32("test.explicit");
  text::set_attr_float(t, 0, 3, explicit_name, 5.0);
  set_and_commit(t, "[abcdefg](reveal.rate=10)");
  bool explicit_applied = false;
  for (const TextAttr& a : td->attrs) explicit_applied = explicit_applied || (a.name == explicit_name && a.number == 5.0);
  FX_CHECK("text/reveal/explicit_attr_applies_on_same_buffer", explicit_applied);
  destroy_text(t);

  if (!(t = markup_text(""))) return false;
  const glm::vec4 multiply = resolved_span_color(t, "[abc](color=0.2,0.4,0.6 fx=gradient)");
  const glm::vec4 mix = resolved_span_color(t, "[abc](color=0.2,0.4,0.6 fx=gradient gradient.blend=mix)");
  const glm::vec4 rainbow_mix = resolved_span_color(t, "[abc](color=0.2,0.4,0.6 fx=rainbow rainbow.blend=mix)");
  FX_CHECK("text/effect/gradient_multiply_keeps_span_color",
           std::fabs(multiply.r - 0.2f) < 1e-4f && std::fabs(multiply.b - 0.6f) < 1e-4f);
  FX_CHECK("text/effect/gradient_mix_forces_white_base", mix.r == 1.0f && mix.g == 1.0f && mix.b == 1.0f);
  FX_CHECK("text/effect/rainbow_mix_keeps_span_color",
           std::fabs(rainbow_mix.r - 0.2f) < 1e-4f && std::fabs(rainbow_mix.b - 0.6f) < 1e-4f);
  FX_CHECK("text/markup/nested_inner_scale_wins", std::fabs(nested_scale(t, "[a [b](scale=2)](scale=1.5)") - 2.0f) < 1e-4f);
  FX_CHECK("text/markup/nested_inner_scale_wins_either_order",
           std::fabs(nested_scale(t, "[[b](scale=2) a](scale=1.5)") - 2.0f) < 1e-4f);

  // Composition of one glyph's output with the span colour (0.2, 0.4, 0.6, 1).
  const glm::vec4 span(0.2f, 0.4f, 0.6f, 1);
  auto glyph = [](f32 amount, glm::vec3 tint, glm::vec4 layer) {
    TextEffectParams p;
    p.tint = tint;
    p.tint_amount = amount;
    p.corners[0] = layer;
    return p;
  };
  const glm::vec3 red(1, 0, 0), black(0);
  const glm::vec4 white(1), grey(0.5f, 0.5f, 0.5f, 1);
  FX_CHECK("text/effect/compose_full_tint_is_absolute",
           near4(text_effect_compose(glyph(1, red, white), 0, span, true, false), glm::vec4(1, 0, 0, 1)));
  FX_CHECK("text/effect/compose_no_tint_keeps_span_color",
           near4(text_effect_compose(glyph(0, red, white), 0, span, true, false), span));
  FX_CHECK("text/effect/compose_half_tint_blends_from_span",
           near4(text_effect_compose(glyph(0.5f, red, white), 0, span, true, false), glm::vec4(0.6f, 0.2f, 0.3f, 1)));
  FX_CHECK("text/effect/compose_shadow_ignores_tint",
           near4(text_effect_compose(glyph(1, red, white), 0, span, false, false), span));
  FX_CHECK("text/effect/compose_multiply_scales_span_color",
           near4(text_effect_compose(glyph(0, black, grey), 0, span, true, false), glm::vec4(0.1f, 0.2f, 0.3f, 1)));
  FX_CHECK("text/effect/compose_ignore_fx_keeps_color",
           near4(text_effect_compose(glyph(0, black, grey), 0, span, false, true), span));
  destroy_text(t);

  text::text_effect_register(id32("test.clock"), test_clock);
  if (!(t = markup_text("[abcd](reveal.rate=10 reveal.window=4 fx=test.clock fx.reveal=test.clock)"))) return false;
  td = text::data(t);
  clear_seen(g_text_clock_seen);
  td->reveal_pos = 2.5f;
  text::update_effects(r, td, 1000);
  FX_CHECK("text/effect/reveal_clock_starts_per_glyph_0", std::fabs(g_text_clock_seen[0] - 0.25f) < 1e-4f);
  FX_CHECK("text/effect/reveal_clock_starts_per_glyph_2", std::fabs(g_text_clock_seen[2] - 0.05f) < 1e-4f);
  FX_CHECK("text/effect/reveal_clock_skips_unrevealed", g_text_clock_seen[3] < 0.0f);
  clear_seen(g_text_clock_seen);
  td->reveal_pos = 2.5f;
  text::update_effects(r, td, 7.3f);
  FX_CHECK("text/effect/reveal_clock_ignores_frame_time", std::fabs(g_text_clock_seen[0] - 0.25f) < 1e-4f);
  destroy_text(t);

  if (!(t = markup_text("[abcd](fx=test.clock fx.hover=test.clock fx.hover.rate=4)"))) return false;
  td = text::data(t);
  text::set_hover_cluster(t, 1);
  clear_seen(g_text_clock_seen);
  text::tick(r, 0.05);
  text::tick(r, 0.05);
  FX_CHECK("text/effect/hover_clock_counts_from_enter", std::fabs(td->hover_time - 0.1f) < 1e-4f);
  FX_CHECK("text/effect/hover_clock_reaches_effect", std::fabs(g_text_clock_seen[1] - 0.1f) < 1e-4f);
  destroy_text(t);

  text::text_effect_register(id32("test.reveal"), test_reveal);
  if (!(t = markup_text("[[ab](reveal.rate=10 reveal.window=1)cd[ef](reveal.rate=10)](fx=test.reveal)"))) return false;
  td = text::data(t);
  FX_CHECK("text/reveal/span_starts_at_first_span", td->reveal_pos == 0.0f);
  FX_CHECK("text/reveal/span_leaves_shader_unlimited", td->max_visible == -1);
  clear_seen(g_text_reveal_seen);
  text::update_effects(r, td, 0);
  FX_CHECK("text/reveal/span_hides_inside", g_text_reveal_seen[0] == 0.0f && g_text_reveal_seen[5] == 0.0f);
  FX_CHECK("text/reveal/span_outside_is_revealed", g_text_reveal_seen[2] == 1.0f && g_text_reveal_seen[3] == 1.0f);
  td->reveal_pos = 2.9f;
  text::tick(r, 0.05);
  FX_CHECK("text/reveal/span_jumps_gap", td->reveal_pos == 4.0f);
  FX_CHECK("text/reveal/span_keeps_shader_unlimited", td->max_visible == -1);
  td->reveal_pos = 6.9f;
  text::tick(r, 0.1);
  FX_CHECK("text/reveal/span_caps_at_last_span", td->reveal_pos == 7.0f);
  text::set_max_visible_rate(t, 10);
  FX_CHECK("text/reveal/span_replay_restarts_at_first_span", td->reveal_pos == 0.0f && td->max_visible == -1);
  destroy_text(t);
  return true;
}

}}  // namespace VORN_UNIT

void run_text_effect_tests() {
  using namespace VORN_UNIT;
  if (!text_fixture_ready()) return;
  // A fixture that comes back as 0 ends the sub-suite where it stands.
  if (!attribute_scenarios()) return;
  if (!decoration_scenarios()) return;
  reveal_scenarios();
}

}  // namespace vorn::render::suite

#undef FX_CHECK
