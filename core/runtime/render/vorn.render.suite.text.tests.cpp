// The case "text layout" of suite "render": texts made like the debug draw context's (its text
// material cloned, the engine font "vorn: font/lato") and checked through effects and markup
// (vorn.render.suite.text_effects.tests.cpp), the row queries, the rules by which a commit lays
// out again or skips, edit buffers over them (vorn.render.suite.edit.tests.cpp), the line-based
// pass against the normal one, and the visible-lines window. Without a renderer or its draw
// context nothing runs. The case "font pages": the font basis's page array drawn and read back.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

#include <spdlog/spdlog.h>

namespace vorn::render::suite {

bool text_fixture_ready() {
  Renderer* r = current();
  return r && draw::valid(r->_default_draw);
}

// The fixture every scenario starts from: white, size 14, markup off, unwrapped, left and top
// aligned in a 4000 by 2000 box at the origin, with its own clone of the draw context's text
// material.
void make_text(Text& out) {
  out = 0;
  Renderer* r = current();
  if (!r || !draw::valid(r->_default_draw)) return;
  Material m = 0;
  material_clone(m, draw::get_text_material(r->_default_draw));
  const Font font = assets::get_handle(kFontAssetType, core::id32("vorn: font/lato"));
  out = text::create(m, 14, font, glm::vec4(1, 1, 1, 1), 0);
  if (!out) return;
  text::set_enable_markup(out, false);
  text::set_wrap(out, core::id32("none"));
  text::set_align(out, TextAlign::left, TextAlign::top);
  text::set_bounds(out, glm::vec4(0, 0, 4000, 2000));
}

// The fixture's material goes with its text.
void destroy_text(Text t) {
  const Material m = text::get_material(t);
  text::destroy(t);
  if (material::valid(m)) material::destroy(m);
}

void set_and_commit(Text t, const char* s) {
  text::set_text_buffer(t, s, (i32)strlen(s));
  text::commit(t);
}

namespace { namespace VORN_UNIT {

using namespace vorn::render;

#define TEXT_CHECK(description, expr) VORN_CHECK("render", description, expr)

bool layout_f4_eq(const glm::vec4& a, const glm::vec4& b, f32 eps) {
  for (i32 i = 0; i < 4; ++i)
    if (!(std::fabs(a[i] - b[i]) <= eps)) return false;
  return true;
}

struct LayoutSnapshot {
  i32 row_count = 0;
  std::vector<i32> row_starts, row_counts, char_rows;
  std::vector<glm::vec4> row_bounds, char_bounds;
  glm::vec4 extents{0, 0, 0, 0};
};

void capture_layout(LayoutSnapshot& s, Text t, i32 n) {
  s = LayoutSnapshot{};
  s.row_count = text::get_row_count(t);
  for (i32 i = 0; i < s.row_count; ++i) {
    i32 start = 0, count = 0;
    glm::vec4 b(0);
    text::get_row(t, i, start, count, b);
    s.row_starts.push_back(start);
    s.row_counts.push_back(count);
    s.row_bounds.push_back(b);
  }
  for (i32 i = 0; i < n; ++i) {
    s.char_rows.push_back(text::get_row_of(t, i));
    s.char_bounds.push_back(text::get_character_bounds(t, i));
  }
  s.extents = text::get_extents(t, 0, -1);
}

bool same_rows(const LayoutSnapshot& a, const LayoutSnapshot& b, f32 eps) {
  if (a.row_count != b.row_count) return false;
  for (i32 i = 0; i < a.row_count; ++i)
    if (a.row_starts[i] != b.row_starts[i] || a.row_counts[i] != b.row_counts[i] ||
        !layout_f4_eq(a.row_bounds[i], b.row_bounds[i], eps))
      return false;
  return true;
}

bool same_chars(const LayoutSnapshot& a, const LayoutSnapshot& b, f32 eps) {
  if (a.char_rows.size() != b.char_rows.size()) return false;
  for (size_t i = 0; i < a.char_rows.size(); ++i)
    if (a.char_rows[i] != b.char_rows[i] || !layout_f4_eq(a.char_bounds[i], b.char_bounds[i], eps)) return false;
  return true;
}

// Puts the line-based setting back to what it was when made.
struct LineBasedSetting {
  bool was = settings::get_bool(text_names::kSettingLineBased, false);
  ~LineBasedSetting() { settings::set_bool(text_names::kSettingLineBased, was, false); }
  static void set(bool on) { settings::set_bool(text_names::kSettingLineBased, on, false); }
};

void run_text_row_tests() {
  if (!text_fixture_ready()) return;
  Text t;
  {
    make_text(t);
    if (!t) return;
    set_and_commit(t, "hello");
    TEXT_CHECK("text/single_row/row_count", text::get_row_count(t) == 1);
    i32 rs = -1, rc = -1;
    glm::vec4 rb(0);
    const bool got = text::get_row(t, 0, rs, rc, rb);
    TEXT_CHECK("text/single_row/get_row_ok", got);
    TEXT_CHECK("text/single_row/start_zero", rs == 0);
    TEXT_CHECK("text/single_row/count_all", rc == 5);
    bool all_row_0 = true;
    for (i32 i = 0; i < 5; ++i) all_row_0 = all_row_0 && text::get_row_of(t, i) == 0;
    TEXT_CHECK("text/single_row/all_chars_row_0", all_row_0);
    destroy_text(t);
  }
  {
    make_text(t);
    if (!t) return;
    const i32 total = 13;
    set_and_commit(t, "line 1\nline 2");
    TEXT_CHECK("text/two_rows/row_count", text::get_row_count(t) == 2);
    i32 rs0 = -1, rc0 = -1, rs1 = -1, rc1 = -1;
    glm::vec4 rb0(0), rb1(0);
    const bool got0 = text::get_row(t, 0, rs0, rc0, rb0);
    const bool got1 = text::get_row(t, 1, rs1, rc1, rb1);
    TEXT_CHECK("text/two_rows/row0_ok", got0);
    TEXT_CHECK("text/two_rows/row1_ok", got1);
    TEXT_CHECK("text/two_rows/row0_start_zero", rs0 == 0);
    TEXT_CHECK("text/two_rows/row0_count_includes_newline", rc0 == 7);
    TEXT_CHECK("text/two_rows/row1_start_after_newline", rs1 == 7);
    TEXT_CHECK("text/two_rows/row1_count_no_newline", rc1 == 6);
    TEXT_CHECK("text/two_rows/rows_sum_to_total", (rs0 + rc0 + rc1) == total);
    TEXT_CHECK("text/two_rows/newline_on_ending_line", text::get_row_of(t, 6) == 0);
    TEXT_CHECK("text/two_rows/first_char_of_line2_on_row1", text::get_row_of(t, 7) == 1);
    const glm::vec4 cb_nl = text::get_character_bounds(t, 6), cb_last = text::get_character_bounds(t, 5);
    TEXT_CHECK("text/two_rows/newline_zero_width", cb_nl.z <= 0.0f);
    TEXT_CHECK("text/two_rows/newline_at_end_of_visible", cb_nl.x >= cb_last.x);
    TEXT_CHECK("text/two_rows/row0_above_row1_y_up", rb0.y > rb1.y);
    destroy_text(t);
  }
  {
    make_text(t);
    if (!t) return;
    set_and_commit(t, "line 1\n");
    TEXT_CHECK("text/trailing_newline/row_count", text::get_row_count(t) == 1);
    TEXT_CHECK("text/trailing_newline/newline_on_ending_line", text::get_row_of(t, 6) == 0);
    i32 rs = -1, rc = -1;
    glm::vec4 rb(0);
    text::get_row(t, 0, rs, rc, rb);
    TEXT_CHECK("text/trailing_newline/row_covers_all", rs == 0 && rc == 7);
    const glm::vec4 cb = text::get_character_bounds(t, 6);
    TEXT_CHECK("text/trailing_newline/newline_zero_width", cb.z <= 0.0f);
    destroy_text(t);
  }
  {
    make_text(t);
    if (!t) return;
    const i32 total = 4;
    set_and_commit(t, "a\n\nb");
    TEXT_CHECK("text/blank_line/row_count", text::get_row_count(t) == 3);
    i32 rs0 = -1, rc0 = -1, rs1 = -1, rc1 = -1, rs2 = -1, rc2 = -1;
    glm::vec4 rb(0);
    const bool ok0 = text::get_row(t, 0, rs0, rc0, rb);
    const bool ok1 = text::get_row(t, 1, rs1, rc1, rb);
    const bool ok2 = text::get_row(t, 2, rs2, rc2, rb);
    TEXT_CHECK("text/blank_line/all_rows_ok", ok0 && ok1 && ok2);
    TEXT_CHECK("text/blank_line/row0_is_a_nl", rs0 == 0 && rc0 == 2);
    TEXT_CHECK("text/blank_line/row1_is_just_nl", rs1 == 2 && rc1 == 1);
    TEXT_CHECK("text/blank_line/row2_is_b", rs2 == 3 && rc2 == 1);
    TEXT_CHECK("text/blank_line/sum_to_total", (rc0 + rc1 + rc2) == total);
    TEXT_CHECK("text/blank_line/nl0_on_row_0", text::get_row_of(t, 1) == 0);
    TEXT_CHECK("text/blank_line/nl1_on_row_1", text::get_row_of(t, 2) == 1);
    TEXT_CHECK("text/blank_line/b_on_row_2", text::get_row_of(t, 3) == 2);
    destroy_text(t);
  }
  {
    make_text(t);
    if (!t) return;
    std::string lines;
    char line[32];
    for (i32 i = 1; i <= 20; ++i) {
      snprintf(line, sizeof line, "line %d\n", i);
      lines += line;
    }
    const i32 total = (i32)lines.size();
    text::set_text_buffer(t, lines.data(), total);
    text::commit(t);
    TEXT_CHECK("text/twenty/row_count", text::get_row_count(t) == 20);
    bool all_get_ok = true, all_positive = true;
    i32 sum = 0;
    for (i32 row = 0; row < 20; ++row) {
      i32 rs = -1, rc = -1;
      glm::vec4 rb(0);
      if (!text::get_row(t, row, rs, rc, rb)) {
        all_get_ok = false;
        break;
      }
      if (rc <= 0) {
        all_positive = false;
        break;
      }
      sum += rc;
    }
    TEXT_CHECK("text/twenty/all_rows_get_ok", all_get_ok);
    TEXT_CHECK("text/twenty/all_rows_positive_count", all_positive);
    TEXT_CHECK("text/twenty/sum_equals_total", sum == total);
    bool no_phantom = true;
    for (i32 i = 0; i < total; ++i) {
      const i32 row = text::get_row_of(t, i);
      no_phantom = no_phantom && row >= 0 && row <= 19;
    }
    TEXT_CHECK("text/twenty/no_phantom_row", no_phantom);
    destroy_text(t);
  }
}

void skip_effect(const TextEffectContext&, TextEffectParams&) {}

void run_text_skip_tests() {
  if (!text_fixture_ready()) return;
  Text t;
  make_text(t);
  if (!t) return;
  TextData* td = text::data(t);
  set_and_commit(t, "skip me");
  const u32 v0 = td->layout_version;
  text::commit(t);
  TEXT_CHECK("text/skip/same_inputs_skip", td->layout_version == v0);
  set_and_commit(t, "skip me");
  TEXT_CHECK("text/skip/same_buffer_skip", td->layout_version == v0);

  u32 before = 0;
  auto pair = [&](const char* relayouts, const char* then_skips, auto&& change) {
    change();
    before = td->layout_version;
    text::commit(t);
    VORN_CHECK("render", relayouts, td->layout_version != before);
    before = td->layout_version;
    text::commit(t);
    VORN_CHECK("render", then_skips, td->layout_version == before);
  };
  pair("text/skip/color_relayouts", "text/skip/color_then_skips",
       [&] { text::set_color(t, glm::vec4(0.5f, 0.5f, 0.5f, 1)); });
  pair("text/skip/bounds_relayouts", "text/skip/bounds_then_skips",
       [&] { text::set_bounds(t, glm::vec4(10, 20, 4000, 2000)); });
  pair("text/skip/size_relayouts", "text/skip/size_then_skips", [&] { text::set_size(t, 20); });
  pair("text/skip/align_relayouts", "text/skip/align_then_skips",
       [&] { text::set_align(t, TextAlign::center, TextAlign::top); });
  pair("text/skip/align_vertical_relayouts", "text/skip/align_vertical_then_skips",
       [&] { text::set_align_vertical(t, TextAlign::bottom); });
  pair("text/skip/wrap_relayouts", "text/skip/wrap_then_skips", [&] { text::set_wrap(t, core::id32("word")); });
  pair("text/skip/interact_relayouts", "text/skip/interact_then_skips",
       [&] { text::set_interact(t, core::id32("hover")); });
  pair("text/skip/visible_lines_relayouts", "text/skip/visible_lines_then_skips",
       [&] { text::set_visible_lines(t, 0, 4); });

  const Font font = text::get_font(t);
  const Font code = assets::get_handle(kFontAssetType, core::id32("vorn: font/code/codeicons"));
  TEXT_CHECK("text/skip/second_font_loaded", code != 0 && code != font);
  pair("text/skip/font_relayouts", "text/skip/font_then_skips", [&] { text::set_font(t, code); });
  pair("text/skip/font_back_relayouts", "text/skip/font_back_then_skips", [&] { text::set_font(t, font); });

  const Material first = text::get_material(t);
  Material clone = 0;
  material_clone(clone, first);
  pair("text/skip/material_relayouts", "text/skip/material_then_skips", [&] { text::set_material(t, clone); });
  pair("text/skip/material_back_relayouts", "text/skip/material_back_then_skips",
       [&] { text::set_material(t, first); });
  material::destroy(clone);

  before = td->layout_version;
  set_and_commit(t, "skip you");
  TEXT_CHECK("text/skip/string_relayouts", td->layout_version != before);
  before = td->layout_version;
  text::set_attr_float(t, 0, 3, core::id32("test.skip.attr"), 1.0);
  set_and_commit(t, "skip you");
  TEXT_CHECK("text/skip/attr_relayouts", td->layout_version != before);
  before = td->layout_version;
  text::text_effect_register(core::id32("test.skip.effect"), skip_effect);
  text::commit(t);
  TEXT_CHECK("text/skip/epoch_relayouts", td->layout_version != before);
  destroy_text(t);

  const ID32 block_type = core::id32("vorn: blocks/test/test.block");
  if (blocks::has_block(block_type)) {
    make_text(t);
    if (!t) return;
    td = text::data(t);
    set_and_commit(t, "styled");
    blocks::BlockStruct block = blocks::create(block_type);
    blocks::BlockInstance inst = blocks::add(block);
    before = td->layout_version;
    text::set_style_blocks(t, block, inst, 0, 0);
    text::commit(t);
    TEXT_CHECK("text/skip/style_block_set_relayouts", td->layout_version != before);
    before = td->layout_version;
    text::commit(t);
    TEXT_CHECK("text/skip/style_block_same_skips", td->layout_version == before);
    blocks::field_set<f64>(block, inst, 0, 0, 7.5);
    before = td->layout_version;
    text::commit(t);
    TEXT_CHECK("text/skip/style_block_field_relayouts", td->layout_version != before);
    text::set_style_blocks(t, 0, 0, 0, 0);
    blocks::destroy(block);
    destroy_text(t);
  }

  {
    make_text(t);
    if (!t) return;
    text::set_bounds(t, glm::vec4(10, 20, 4000, 2000));
    set_and_commit(t, "bounds");
    const glm::vec4 char_before = text::get_character_bounds(t, 2), range_before = text::get_extents(t, 1, 3);
    set_and_commit(t, "bounds");
    const glm::vec4 char_skip = text::get_character_bounds(t, 2), range_skip = text::get_extents(t, 1, 3);
    TEXT_CHECK("text/skip/character_bounds_kept", layout_f4_eq(char_before, char_skip, 1e-4f) && char_before.z > 0);
    TEXT_CHECK("text/skip/extents_range_kept", layout_f4_eq(range_before, range_skip, 1e-4f) && range_before.z > 0);
    text::set_color(t, glm::vec4(0.25f, 0.5f, 1, 1));
    text::commit(t);
    const glm::vec4 char_relayout = text::get_character_bounds(t, 2);
    TEXT_CHECK("text/skip/character_bounds_relayout_no_accumulate", layout_f4_eq(char_before, char_relayout, 1e-4f));
    destroy_text(t);
  }
  {
    make_text(t);
    if (!t) return;
    td = text::data(t);
    set_and_commit(t, "clear");
    u32 content = td->content_version;
    text::attr_clear(t);
    text::set_text_buffer(t, "clear", 5);
    TEXT_CHECK("text/skip/attr_clear_empty_keeps_buffer", td->content_version == content);
    text::set_attr_float(t, 0, 2, core::id32("test.skip.attr"), 1.0);
    set_and_commit(t, "clear");
    content = td->content_version;
    text::attr_clear(t);
    text::set_text_buffer(t, "clear", 5);
    TEXT_CHECK("text/skip/attr_clear_explicit_rebuilds", td->content_version != content);
    destroy_text(t);
  }
  {
    make_text(t);
    if (!t) return;
    set_and_commit(t, "abc");
    const Geometry geo = text::get_geometry(t);
    const u64 plain = geometry::get_vert_count(geo);
    text::set_outline(t, true, 1, 1, glm::vec4(0, 0, 0, 1), glm::vec2(0, 0));
    set_and_commit(t, "abc");
    const u64 outlined = geometry::get_vert_count(geo);
    TEXT_CHECK("text/skip/outline_applies_same_string", plain > 0 && outlined == plain * 2);
    text::set_outline(t, false, 1, 1, glm::vec4(0, 0, 0, 1), glm::vec2(0, 0));
    set_and_commit(t, "abc");
    TEXT_CHECK("text/skip/outline_removes_same_string", geometry::get_vert_count(geo) == plain);
    text::set_shadow(t, true, 1, 1, glm::vec4(0, 0, 0, 1), glm::vec2(1, -1));
    set_and_commit(t, "abc");
    TEXT_CHECK("text/skip/shadow_applies_same_string", geometry::get_vert_count(geo) == plain * 2);
    destroy_text(t);
  }
}

void run_text_line_based_tests() {
  if (!text_fixture_ready()) return;
  struct Row {
    const char* name;
    const char* text;
    const char* wrap;
    f32 width;
    TextAlign align;
  };
  const Row table[] = {
      {"hello", "hello", "none", 4000, TextAlign::left},
      {"multi", "line one\nline two\nthird line", "none", 4000, TextAlign::left},
      {"blank", "a\n\nb", "none", 4000, TextAlign::left},
      {"trailnl", "abc\n", "none", 4000, TextAlign::left},
      {"center", "short\na longer line\nx", "none", 4000, TextAlign::center},
      {"right", "short\na longer line\nx", "none", 4000, TextAlign::right},
      {"wrap", "the quick brown fox jumps over the lazy dog and keeps going", "word", 200, TextAlign::left},
  };
  const f32 eps = 0.001f;
  LineBasedSetting restore;
  for (const Row& row : table) {
    Text t;
    make_text(t);
    if (!t) return;
    text::set_wrap(t, core::id32(row.wrap));
    text::set_align(t, row.align, TextAlign::top);
    text::set_bounds(t, glm::vec4(0, 0, row.width, 2000));
    const i32 n = (i32)strlen(row.text);
    LayoutSnapshot a, b;
    LineBasedSetting::set(false);
    text::set_text_buffer(t, row.text, n);
    text::commit(t);
    capture_layout(a, t, n);
    LineBasedSetting::set(true);
    text::set_text_buffer(t, row.text, n);
    text::commit(t);
    capture_layout(b, t, n);
    LineBasedSetting::set(false);
    const std::string prefix = std::string("text/line_based/") + row.name;
    const bool rows_ok = same_rows(a, b, eps), cb_ok = same_chars(a, b, eps);
    VORN_CHECK("render", prefix + "/row_count", a.row_count == b.row_count);
    VORN_CHECK("render", prefix + "/rows", rows_ok);
    VORN_CHECK("render", prefix + "/char_bounds", cb_ok);
    VORN_CHECK("render", prefix + "/extents", layout_f4_eq(a.extents, b.extents, eps));
    destroy_text(t);
  }
}

void run_text_windowing_tests() {
  if (!text_fixture_ready()) return;
  Text t;
  make_text(t);
  if (!t) return;
  const f32 eps = 0.001f;
  const char* s = "aaa\nbbbb\ncc\nddddd\ne\nffff\nggg\nhh";
  const i32 n = 31;
  LineBasedSetting restore;
  text::set_wrap(t, core::id32("none"));
  text::set_align(t, TextAlign::left, TextAlign::top);
  text::set_bounds(t, glm::vec4(0, 0, 4000, 2000));
  LineBasedSetting::set(true);
  text::set_visible_lines(t, 0, -1);
  text::set_text_buffer(t, s, n);
  text::commit(t);
  LayoutSnapshot full, again, sub;
  capture_layout(full, t, n);
  const f32 full_pitch = text::get_line_pitch(t);

  text::set_visible_lines(t, 0, full.row_count);
  text::set_text_buffer(t, s, n);
  text::commit(t);
  capture_layout(again, t, n);
  const bool ok = again.row_count == full.row_count && same_chars(full, again, eps);
  TEXT_CHECK("text/windowing/full_range_equals_full", ok);

  text::set_visible_lines(t, 2, 3);
  text::set_text_buffer(t, s, n);
  text::commit(t);
  capture_layout(sub, t, n);
  bool row_ok = true, xy_ok = true;
  i32 checked = 0;
  for (i32 i = 0; i < n; ++i) {
    const i32 row = full.char_rows[i];
    if (row < 2 || row > 4) continue;
    row_ok = row_ok && sub.char_rows[i] == row;
    xy_ok = xy_ok && layout_f4_eq(sub.char_bounds[i], full.char_bounds[i], eps);
    ++checked;
  }
  TEXT_CHECK("text/windowing/subrange_row", row_ok && checked > 0);
  TEXT_CHECK("text/windowing/subrange_bounds", xy_ok && checked > 0);
  bool getrow_ok = true;
  for (i32 row = 2; row <= 4 && row < full.row_count; ++row) {
    i32 rs = -1, rc = -1;
    glm::vec4 rb(0);
    getrow_ok = getrow_ok && text::get_row(t, row, rs, rc, rb) && rs == full.row_starts[row] &&
                rc == full.row_counts[row] && layout_f4_eq(rb, full.row_bounds[row], eps);
  }
  TEXT_CHECK("text/windowing/subrange_get_row", getrow_ok);
  TEXT_CHECK("text/windowing/subrange_row_count", text::get_row_count(t) == full.row_count);
  TEXT_CHECK("text/windowing/line_pitch_stable",
             full_pitch > 0.0f && layout_f4_eq(glm::vec4(text::get_line_pitch(t), 0, 0, 0),
                                               glm::vec4(full_pitch, 0, 0, 0), eps));
  bool pitch_spacing_ok = full.row_count >= 2 && full_pitch > 0;
  for (i32 i = 0; pitch_spacing_ok && i + 1 < full.row_count; ++i)
    pitch_spacing_ok = std::fabs(full.row_bounds[i].y - full.row_bounds[i + 1].y - full_pitch) <= 0.5f;
  TEXT_CHECK("text/windowing/pitch_matches_row_spacing", pitch_spacing_ok);
  LineBasedSetting::set(false);
  text::set_visible_lines(t, 0, -1);
  destroy_text(t);
}

// A window moved over a text (down, up, to the whole text and back, past the end) lays out
// exactly as a fresh text laid out at that window: a layout resets only the span of
// characters the one before it placed, so stale bounds would show here.
void run_text_window_moves_tests() {
  if (!text_fixture_ready()) return;
  const char* s = "aaa\nbbbb\ncc\nddddd\ne\nffff\nggg\nhh";
  const i32 n = 31;
  LineBasedSetting restore;
  LineBasedSetting::set(true);
  auto setup = [&](Text x) {
    text::set_wrap(x, core::id32("none"));
    text::set_align(x, TextAlign::left, TextAlign::top);
    text::set_bounds(x, glm::vec4(0, 0, 4000, 2000));
  };
  Text moved;
  make_text(moved);
  if (!moved) return;
  setup(moved);
  text::set_text_buffer(moved, s, n);
  const i32 windows[][2] = {{0, 3}, {4, 2}, {1, 5}, {0, -1}, {6, 2}, {2, 1}, {7, 4}, {0, 2}};
  bool ok = true;
  for (const auto& w : windows) {
    text::set_visible_lines(moved, w[0], w[1]);
    text::commit(moved);
    Text fresh;
    make_text(fresh);
    if (!fresh) break;
    setup(fresh);
    text::set_visible_lines(fresh, w[0], w[1]);
    text::set_text_buffer(fresh, s, n);
    text::commit(fresh);
    LayoutSnapshot a, b;
    capture_layout(a, moved, n);
    capture_layout(b, fresh, n);
    ok = ok && same_chars(a, b, 0.0f) && same_rows(a, b, 0.0f);
    destroy_text(fresh);
  }
  TEXT_CHECK("text/windowing/moved_window_equals_fresh", ok);
  LineBasedSetting::set(false);
  destroy_text(moved);
}

}}  // namespace VORN_UNIT

// The font basis samples page k of a glyph quad from element k of its "pages" array. Eight
// strips, strip k at page k, over pages that are white (full distance: the quad's colour) or
// black (nothing drawn) in a pattern no binding of one element for all, or of element 0 alone,
// gives; and a material with only its first page set still draws that page.
void font_pages_case(Renderer* r) {
  if (!r) return;
  if (!r->device || r->device->get_id() == core::id32("none")) {
    VORN_SKIP("render", "font pages", kDeviceIsNone);
    return;
  }
  if (!get_basis(draw::kFontBasis)) {
    VORN_SKIP("render", "font pages", "`vorn: material_basis/font` is not loaded");
    return;
  }
  constexpr i32 kStrips = 8, kSize = 16;
  const u8 white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  const u8 black[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  struct Row {
    const char* what;
    i32 pages;         // elements set, from 0
    bool on[kStrips];  // page k white
  };
  const Row rows[] = {
      {"font pages/each strip samples its own element", kStrips, {true, false, true, true, false, false, true, false}},
      {"font pages/only the first page set: it still draws", 1, {true}},
  };
  for (const Row& row : rows) {
    Image pages[kStrips] = {};
    for (i32 k = 0; k < row.pages; ++k)
      image::create_from_data(pages[k], row.on[k] ? white : black, sizeof white, 2, 2, PixelFormat::rgba8Unorm,
                              strings::add("test: font/page"));
    Material m = 0;
    material::create(m, draw::kFontBasis, 0);
    material::set_input_images(m, core::id32("pages"), pages, row.pages);
    std::vector<std::vector<glm::vec4>> streams(5);
    const i32 strips = row.pages;
    for (i32 k = 0; k < strips; ++k) {
      const f32 x0 = -1.0f + 2.0f * (f32)k / (f32)strips, x1 = -1.0f + 2.0f * (f32)(k + 1) / (f32)strips;
      const f32 corners[6][2] = {{x0, -1}, {x1, -1}, {x1, 1}, {x0, -1}, {x1, 1}, {x0, 1}};
      for (const auto& c : corners) {
        streams[0].push_back(glm::vec4(c[0], c[1], 0.0f, (f32)k));
        streams[1].push_back(glm::vec4(1.0f));
        streams[2].push_back(glm::vec4(0.5f, 0.5f, 0.0f, 0.0f));
        streams[3].push_back(glm::vec4(0.0f));
        streams[4].push_back(glm::vec4(0.0f));
      }
    }
    const f32 clear[4] = {0, 0, 0, 0};
    std::vector<u8> px;
    bool ok = material::valid(m) && draw_streams(r, m, streams, clear, kSize, px);
    const i32 strip_width = kSize / strips;
    for (i32 k = 0; ok && k < strips; ++k) {
      const u8* p = px.data() + ((size_t)(kSize / 2) * kSize + (size_t)(k * strip_width + strip_width / 2)) * 4;
      const bool lit = p[0] > 200 && p[3] > 200, dark = p[0] < 30 && p[3] < 30;
      if (row.on[k] ? !lit : !dark) {
        spdlog::info("  font pages: strip {} reads ({}, {}, {}, {}), page {}\n", k, p[0], p[1], p[2], p[3],
                     row.on[k] ? "white" : "black");
        ok = false;
      }
    }
    VORN_CHECK("render", row.what, ok);
    if (material::valid(m)) material::destroy(m);
    for (Image im : pages)
      if (im) image::destroy(im);
  }
}

void text_layout_case() {
  using namespace VORN_UNIT;
  if (!current()) return;
  // Effects and markup, and the edit keys, come in their own sub-suites at their places.
  run_text_effect_tests();
  run_text_row_tests();
  run_text_skip_tests();
  run_text_edit_tests();
  run_text_line_based_tests();
  run_text_windowing_tests();
  run_text_window_moves_tests();
}

}  // namespace vorn::render::suite

#undef TEXT_CHECK
