// Suite "plugin.tables", the forwarding rows of the edit, wren and net tables. An edit row runs
// the slot on one buffer and the engine's own function, with the same arguments of distinct
// values, on a twin buffer of the same text and state, and asks that both end the same (text,
// cursors, modes, composition) and that the engine's call changed something; pointer rows lay
// the texts out in Lato. A wren row reads the slot's answer or effect on the running VM's slots
// against the engine's VM call; a net row compares with the engine's sockets on the loopback.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::forward_edit_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

using plugin::testing::check_rows;
using plugin::testing::requested;
using plugin::testing::Slot;
namespace ed = vorn::edit;

// --- edit ------------------------------------------------------------------------------------

const vnEditTable* ed_t() { return requested<vnEditTable>(VN_EDIT_ID); }

// What a buffer shows: text, modes, every cursor (caret and range), the primary cursor and the
// composition.
std::string state(ed::Buffer b) {
  i32 n = 0;
  const char* text = ed::get_text(b, &n);
  std::string out = std::string(text, (size_t)n) + "|" + (ed::is_multiline(b) ? "M" : "s") + (ed::is_multi_cursor(b) ? "C" : "c");
  for (i32 i = 0; i < ed::cursor_count(b); ++i) {
    i32 caret = 0, lo = 0, hi = 0;
    ed::get_cursor(b, i, caret, lo, hi);
    out += "|" + std::to_string(caret) + ":" + std::to_string(lo) + "-" + std::to_string(hi);
  }
  out += "|p" + std::to_string(ed::primary_index(b));
  i32 s = 0, e = 0;
  if (ed::composition_range(b, s, e)) out += "|ime " + std::to_string(s) + "-" + std::to_string(e);
  return out;
}

using Setup = void (*)(ed::Buffer);

// Two buffers of the same text and state over render texts of their own (0: none): `via` for
// the slot, `own` for the engine's function.
struct Twins {
  ed::Buffer via = 0, own = 0;
  std::string before;
  Twins(const char* text, Setup setup = nullptr, u32 via_text = 0, u32 own_text = 0) {
    via = ed::create(via_text);
    own = ed::create(own_text);
    for (const ed::Buffer b : {via, own}) {
      ed::set_text(b, text, (i32)strlen(text));
      if (setup) setup(b);
    }
    before = state(own);
  }
  ~Twins() {
    ed::destroy(via);
    ed::destroy(own);
  }
  // The engine's call changed the buffer and the slot's left its twin the same.
  bool same_change() const { return state(own) != before && state(via) == state(own); }
  // A query slot answers as the engine for both twins, set up to differ in what it asks.
  template <typename SlotFn, typename Own>
  bool answers(SlotFn slot, Own engine) const {
    return slot(via) == engine(via) && slot(own) == engine(own) && engine(via) != engine(own);
  }
};

void multi(ed::Buffer b) { ed::set_multi_cursor(b, true); }

// Four rows of three words on the renderer, laid out in Lato without wrapping.
struct LaidOut {
  assets::testing::ScopedRegistry registry;
  render::test::GeoFixture geo;
  render::Font font = 0;
  render::Text texts[2] = {};
  LaidOut() {
    static const std::vector<u8> compiled = render::test::compile_font(render::test::kLatoFile, {{0x20, 0x7e}});
    if (compiled.empty() || render::test::face_file(render::test::kLatoFile).empty()) return;
    render::ready(geo.f.r);
    const ID32 id = core::id32("test: font/plugin edit");
    render::test::load_face(id, render::test::face_file(render::test::kLatoFile));
    font = render::test::load_font(id, compiled);
    if (!font) return;
    for (render::Text& t : texts) {
      t = render::text::create(geo.plain, 14, font, glm::vec4(1), 0);
      render::text::set_bounds(t, glm::vec4(0, 0, 2000, 2000));
    }
  }
  ~LaidOut() {
    for (const render::Text t : texts)
      if (t) render::text::destroy(t);
  }
  bool ok() const { return font && texts[0] && texts[1]; }
  // The point inside the text at a character's left edge plus a fraction of its width, and a
  // fraction of a row down from its row's top.
  static glm::vec2 at(ed::Buffer b, i32 byte, f32 across, f32 down) {
    const render::Text t = ed::get_render_text(b);
    const glm::vec4 box = render::text::get_character_bounds(t, ed::byte_to_cp(b, byte));
    const f32 pitch = render::text::get_line_pitch(t);
    i32 row = 0;
    i32 n = 0;
    const char* text = ed::get_text(b, &n);
    for (i32 i = 0; i < byte && i < n; ++i) row += text[i] == '\n';
    return {box.x + box.z * across, pitch * ((f32)row + down)};
  }
};

const char* const kRows = "one two six\nten dog cat\nred sun map\nfox owl ant";

void edit_rows() {
  const Slot rows[] = {
      {"edit_set_multiline (off, then on again)",
       [] {
         Twins off("ab\ncd", [](ed::Buffer b) { ed::set_selection(b, 1, 4); });
         ed_t()->edit_set_multiline(off.via, false);
         ed::set_multiline(off.own, false);
         const bool single = off.same_change() && !ed::is_multiline(off.via);
         Twins on("ab\ncd", [](ed::Buffer b) { ed::set_multiline(b, false), ed::set_selection(b, 0, 3); });
         ed_t()->edit_set_multiline(on.via, true);
         ed::set_multiline(on.own, true);
         return single && on.same_change() && ed::is_multiline(on.via);
       }},
      {"edit_is_multiline",
       [] {
         Twins t("ab");
         ed::set_multiline(t.own, false);
         return t.answers(ed_t()->edit_is_multiline, ed::is_multiline);
       }},
      {"edit_byte_to_cp",
       [] {
         Twins t("a\xc3\xa9\xe2\x82\xac" "b");
         std::vector<int> via, own;
         for (int byte = -1; byte <= 9; ++byte) {
           via.push_back(ed_t()->edit_byte_to_cp(t.via, byte));
           own.push_back(ed::byte_to_cp(t.own, byte));
         }
         return via == own && own == std::vector<int>{0, 0, 1, 2, 2, 3, 3, 3, 4, 4, 4};
       }},
      {"edit_cp_to_byte",
       [] {
         Twins t("a\xc3\xa9\xe2\x82\xac" "b");
         std::vector<int> via, own;
         for (int cp = -1; cp <= 5; ++cp) {
           via.push_back(ed_t()->edit_cp_to_byte(t.via, cp));
           own.push_back(ed::cp_to_byte(t.own, cp));
         }
         return via == own && own == std::vector<int>{0, 0, 1, 3, 6, 7, 7};
       }},
      {"edit_has_selection",
       [] {
         Twins t("abcd");
         ed::set_selection(t.own, 1, 3);
         // Only the second cursor selects: the first cursor's answer is no.
         Twins second("abcdef", [](ed::Buffer b) { multi(b), ed::set_selection(b, 1, 1), ed::add_cursor(b, 4); });
         ed::set_cursor_selection(second.via, 1, 3, 5);
         return t.answers(ed_t()->edit_has_selection, ed::has_selection) && ed::has_any_selection(second.via) &&
                ed_t()->edit_has_selection(second.via) == ed::has_selection(second.via);
       }},
      {"edit_clear_selection",
       [] {
         Twins t("abcdef", [](ed::Buffer b) { ed::set_selection(b, 1, 4); });
         ed_t()->edit_clear_selection(t.via);
         ed::clear_selection(t.own);
         return t.same_change() && !ed::has_selection(t.via);
       }},
      {"edit_select_all",
       [] {
         Twins t("ab\ncd ef", [](ed::Buffer b) { ed::set_selection(b, 4, 4); });
         ed_t()->edit_select_all(t.via);
         ed::select_all(t.own);
         return t.same_change();
       }},
      {"edit_select_word",
       [] {
         Twins t("one two three");
         ed_t()->edit_select_word(t.via, 9);
         ed::select_word(t.own, 9);
         i32 s = 0, e = 0;
         return t.same_change() && ed::get_selection(t.via, s, e) && s == 8 && e == 13;
       }},
      {"edit_select_line",
       [] {
         Twins t("ab\ncd ef\ng");
         ed_t()->edit_select_line(t.via, 4);
         ed::select_line(t.own, 4);
         i32 s = 0, e = 0;
         return t.same_change() && ed::get_selection(t.via, s, e) && s == 3 && e == 8;
       }},
      {"edit_is_multi_cursor",
       [] {
         Twins t("ab");
         multi(t.own);
         return t.answers(ed_t()->edit_is_multi_cursor, ed::is_multi_cursor);
       }},
      {"edit_primary_cursor",
       [] {
         Twins t("abcdefgh", [](ed::Buffer b) {
           multi(b);
           ed::set_selection(b, 1, 1);
           ed::add_cursor(b, 6);
           ed::add_cursor(b, 3);
         });
         return ed_t()->edit_primary_cursor(t.via) == ed::primary_cursor(t.own) && ed::primary_cursor(t.own) == 3;
       }},
      {"edit_merge_cursors",
       [] {
         // Sorted and merged: the caret at 1 first, the one at 4 inside 3..5 gone.
         Twins t("abcdefgh", [](ed::Buffer b) {
           multi(b);
           ed::set_selection(b, 3, 5);
           ed::add_cursor(b, 1);
           ed::add_cursor(b, 4);
         });
         ed_t()->edit_merge_cursors(t.via);
         ed::normalize_cursors(t.own);
         i32 caret = 0, lo = 0, hi = 0;
         return t.same_change() && ed::cursor_count(t.via) == 2 && ed::get_cursor(t.via, 0, caret, lo, hi) && caret == 1;
       }},
      {"edit_add_cursor_vertical (below and above)",
       [] {
         bool all = true;
         for (const bool below : {true, false}) {
           Twins t("abc\ndef\nghi", [](ed::Buffer b) { multi(b), ed::set_selection(b, 4, 4); });
           const bool via = ed_t()->edit_add_cursor_vertical(t.via, below);
           all = all && via == ed::add_cursor_vertical(t.own, below) && via && t.same_change();
         }
         return all;
       }},
      {"edit_add_cursor_at_next_occurrence",
       [] {
         Twins t("ab xx ab yy ab", [](ed::Buffer b) { multi(b), ed::set_selection(b, 0, 2); });
         const bool via = ed_t()->edit_add_cursor_at_next_occurrence(t.via);
         return via == ed::add_cursor_at_next_occurrence(t.own) && via && t.same_change() && ed::cursor_count(t.via) == 2;
       }},
      {"edit_select_lines (with and without the line break)",
       [] {
         bool all = true;
         for (const bool with : {true, false}) {
           Twins t("ab\ncde\nfg", [](ed::Buffer b) { multi(b), ed::set_selection(b, 1, 1), ed::add_cursor(b, 8); });
           ed_t()->edit_select_lines(t.via, with);
           ed::select_lines(t.own, with);
           i32 caret = 0, lo = 0, hi = 0;
           all = all && t.same_change() && ed::get_cursor(t.via, 0, caret, lo, hi) && hi == (with ? 3 : 2);
         }
         return all;
       }},
      {"edit_duplicate",
       [] {
         Twins t("one two", [](ed::Buffer b) { ed::set_selection(b, 4, 7); });
         ed_t()->edit_duplicate(t.via);
         ed::duplicate(t.own);
         return t.same_change();
       }},
      {"edit_delete_word_left",
       [] {
         Twins t("one two three", [](ed::Buffer b) { ed::set_selection(b, 6, 6); });
         ed_t()->edit_delete_word_left(t.via);
         ed::delete_word_left(t.own);
         return t.same_change() && std::string(ed::get_text(t.via, nullptr)) == "one o three";
       }},
      {"edit_delete_word_right",
       [] {
         Twins t("one two three", [](ed::Buffer b) { ed::set_selection(b, 6, 6); });
         ed_t()->edit_delete_word_right(t.via);
         ed::delete_word_right(t.own);
         return t.same_change() && std::string(ed::get_text(t.via, nullptr)) == "one tw three";
       }},
      {"edit_copy_selection",
       [] {
         // Of two selections, the first cursor's.
         Twins t("one two three", [](ed::Buffer b) {
           multi(b), ed::set_selection(b, 8, 4), ed::add_cursor(b, 13), ed::set_cursor_selection(b, 1, 9, 13);
         });
         char* via = ed_t()->edit_copy_selection(t.via);
         char* own = ed::copy_selection(t.own);
         const bool same = via && own && std::string(via) == own && std::string(own) == "two ";
         free(via);
         free(own);
         return same;
       }},
      {"edit_has_any_selection",
       [] {
         // The first cursor has none; only the second one (on the "own" twin) selects.
         Twins t("abcdef", [](ed::Buffer b) {
           multi(b);
           ed::set_selection(b, 1, 1);
           ed::add_cursor(b, 4);
         });
         ed::set_cursor_selection(t.own, 1, 3, 5);
         return t.answers(ed_t()->edit_has_any_selection, ed::has_any_selection) && !ed::has_selection(t.own);
       }},
      {"edit_paste_per_cursor",
       [] {
         // Three of the four bytes: the second line is "Y".
         Twins t("ab\ncd", [](ed::Buffer b) { multi(b), ed::set_selection(b, 1, 1), ed::add_cursor(b, 4); });
         const bool via = ed_t()->edit_paste_per_cursor(t.via, "X\nYZ", 3);
         return via == ed::paste_distributed(t.own, "X\nYZ", 3) && via && t.same_change() &&
                std::string(ed::get_text(t.via, nullptr)) == "aXb\ncYd";
       }},
      {"edit_select_all_occurrences",
       [] {
         Twins t("ab xx ab yy ab", [](ed::Buffer b) { multi(b), ed::set_selection(b, 6, 8); });
         const bool via = ed_t()->edit_select_all_occurrences(t.via);
         return via == ed::select_all_occurrences(t.own) && via && t.same_change() && ed::cursor_count(t.via) == 3;
       }},
      {"edit_composition_set",
       [] {
         // Five of the six bytes: the preview is "\xe3\x81\xab" and "xy".
         Twins t("abcd", [](ed::Buffer b) { ed::set_selection(b, 2, 2); });
         ed_t()->edit_composition_set(t.via, "\xe3\x81\xabxyz", 5);
         ed::composition_update(t.own, "\xe3\x81\xabxyz", 5);
         i32 s = 0, e = 0;
         return t.same_change() && ed::composition_range(t.via, s, e) && s == 2 && e == 7;
       }},
      {"edit_composition_commit",
       [] {
         Twins t("abcd", [](ed::Buffer b) { ed::set_selection(b, 1, 1), ed::composition_update(b, "zz", 2); });
         ed_t()->edit_composition_commit(t.via, "PQR", 2);
         ed::composition_commit(t.own, "PQR", 2);
         return t.same_change() && !ed::composition_active(t.via) && std::string(ed::get_text(t.via, nullptr)) == "aPQbcd";
       }},
      {"edit_composition_cancel",
       [] {
         Twins t("abcd", [](ed::Buffer b) { ed::set_selection(b, 3, 3), ed::composition_update(b, "zz", 2); });
         ed_t()->edit_composition_cancel(t.via);
         ed::composition_cancel(t.own);
         return t.same_change() && std::string(ed::get_text(t.via, nullptr)) == "abcd";
       }},
      {"edit_composition_active",
       [] {
         Twins t("abcd");
         ed::composition_update(t.own, "zz", 2);
         return t.answers(ed_t()->edit_composition_active, ed::composition_active);
       }},
      {"edit_composition_range",
       [] {
         Twins t("abcd", [](ed::Buffer b) { ed::set_selection(b, 1, 1), ed::composition_update(b, "xyz", 3); });
         int s = -1, e = -1;
         i32 os = 0, oe = 0;
         const bool via = ed_t()->edit_composition_range(t.via, &s, &e);
         const bool own = ed::composition_range(t.own, os, oe);
         Twins none("abcd");
         int ns = -1, ne = -1;
         const bool idle = ed_t()->edit_composition_range(none.via, &ns, &ne);
         return via && own && s == os && e == oe && s == 1 && e == 4 &&
                ed_t()->edit_composition_range(t.via, nullptr, nullptr) && !idle;
       }},
      {"edit_input_char (a code point and a character key)",
       [] {
         Twins t("abcd", [](ed::Buffer b) { ed::set_selection(b, 1, 1); });
         ed_t()->edit_input_char(t.via, 0x20AC);
         ed::insert_codepoint(t.own, 0x20AC);
         const bool euro = t.same_change() && std::string(ed::get_text(t.via, nullptr)) == "a\xe2\x82\xac" "bcd";
         Twins k("abcd", [](ed::Buffer b) { ed::set_selection(b, 3, 3); });
         ed_t()->edit_input_char(k.via, 'q');
         ed::insert_codepoint(k.own, 'q');
         return euro && k.same_change() && std::string(ed::get_text(k.via, nullptr)) == "abcqd";
       }},
  };
  check_rows("edit", rows);
}

// The pointer slots on laid-out texts: each point a distinct x and y, so a swap lands elsewhere.
LaidOut* g_laid = nullptr;

Twins laid_twins(Setup setup = nullptr) { return Twins(kRows, setup, g_laid->texts[0], g_laid->texts[1]); }

void edit_pointer_rows() {
  LaidOut laid;
  if (!laid.ok())
    return (void)VORN_SKIP(kSuite, "edit / pointer slots", "the test font cannot be compiled here (no face file or font libraries)");
  g_laid = &laid;
  const Slot rows[] = {
      {"edit_click",
       [] {
         Twins t = laid_twins();
         const glm::vec2 p = LaidOut::at(t.own, 17, 0.8f, 0.5f);
         ed_t()->edit_click(t.via, p.x, p.y);
         ed::click(t.own, p.x, p.y);
         return t.same_change() && ed::cursor(t.via) == 18;
       }},
      {"edit_click_count (two and three clicks)",
       [] {
         bool all = true;
         for (const int clicks : {2, 3}) {
           Twins t = laid_twins();
           const glm::vec2 p = LaidOut::at(t.own, 29, 0.3f, 0.5f);
           ed_t()->edit_click_count(t.via, p.x, p.y, clicks);
           ed::click_count(t.own, p.x, p.y, clicks);
           i32 s = 0, e = 0;
           all = all && t.same_change() && ed::get_selection(t.via, s, e) && s == (clicks == 2 ? 28 : 24) && e == (clicks == 2 ? 31 : 35);
         }
         return all;
       }},
      {"edit_drag",
       [] {
         Twins t = laid_twins([](ed::Buffer b) { ed::set_selection(b, 2, 2); });
         const glm::vec2 p = LaidOut::at(t.own, 26, 0.2f, 0.5f);
         ed_t()->edit_drag(t.via, p.x, p.y);
         ed::drag(t.own, p.x, p.y);
         i32 s = 0, e = 0;
         return t.same_change() && ed::get_selection(t.via, s, e) && s == 2 && e == 26;
       }},
      {"edit_add_cursor_at_point",
       [] {
         Twins t = laid_twins([](ed::Buffer b) { multi(b), ed::set_selection(b, 1, 1); });
         const glm::vec2 p = LaidOut::at(t.own, 38, 0.7f, 0.5f);
         const bool via = ed_t()->edit_add_cursor_at_point(t.via, p.x, p.y);
         return via == ed::add_cursor_at_point(t.own, p.x, p.y) && via && t.same_change() && ed::primary_cursor(t.via) == 39;
       }},
      {"edit_column_select",
       [] {
         Twins t = laid_twins(multi);
         const glm::vec2 a = LaidOut::at(t.own, 14, 0.1f, 0.5f), z = LaidOut::at(t.own, 42, 0.1f, 0.5f);
         const bool via = ed_t()->edit_column_select(t.via, a.x, a.y, z.x, z.y);
         i32 caret = 0, lo = 0, hi = 0;
         return via == ed::select_column(t.own, a.x, a.y, z.x, z.y) && via && t.same_change() &&
                ed::cursor_count(t.via) == 3 && ed::get_cursor(t.via, 2, caret, lo, hi) && lo == 38 && hi == 42;
       }},
  };
  check_rows("edit", rows);
  g_laid = nullptr;
}

void _vorn_test_register_plugin_tables_forward_edit() {
  using vorn::test::register_test;
  register_test("plugin.tables", "edit: each slot the engine's change to a twin buffer", edit_rows);
  register_test("plugin.tables", "edit: the pointer slots on laid-out twin texts", edit_pointer_rows);
}

VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_forward_edit);

}}  // namespace ::VORN_UNIT

}  // namespace vorn::plugin::forward_edit_test
