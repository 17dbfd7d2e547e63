// Suite "plugin.tables", the forwarding rows of the edit, wren and net tables. An edit row runs
// the slot on one buffer and the engine's own function, with the same arguments of distinct
// values, on a twin buffer of the same text and state, and asks that both end the same (text,
// cursors, modes, composition) and that the engine's call changed something; pointer rows lay
// the texts out in Lato. A wren row reads the slot's answer or effect on the running VM's slots
// against the engine's VM call; a net row compares with the engine's sockets on the loopback.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

extern "C" {
#include "core/runtime/lib/wren/wren_vm.h"
}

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
  // The same change, leaving the slot's twin selecting lo to hi.
  bool same_selection(i32 lo, i32 hi) const {
    i32 s = 0, e = 0;
    return same_change() && ed::get_selection(via, s, e) && s == lo && e == hi;
  }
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
         return t.same_selection(8, 13);
       }},
      {"edit_select_line",
       [] {
         Twins t("ab\ncd ef\ng");
         ed_t()->edit_select_line(t.via, 4);
         ed::select_line(t.own, 4);
         return t.same_selection(3, 8);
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
         // Without a composition: false, and zeros written.
         return via && own && s == os && e == oe && s == 1 && e == 4 &&
                ed_t()->edit_composition_range(t.via, nullptr, nullptr) && !idle && ns == 0 && ne == 0;
       }},
      {"edit_get_cursor of an index past the cursors",
       [] {
         // False, and zeros written where the engine leaves its outputs alone.
         Twins t("abcdef", [](ed::Buffer b) { multi(b), ed::set_selection(b, 2, 4), ed::add_cursor(b, 5); });
         int caret = 7, start = 7, end = 7;
         i32 c = 7, lo = 7, hi = 7;
         const bool via = ed_t()->edit_get_cursor(t.via, 2, &caret, &start, &end);
         return !via && !ed::get_cursor(t.own, 2, c, lo, hi) && caret == 0 && start == 0 && end == 0 &&
                ed_t()->edit_get_cursor(t.via, 1, &caret, &start, &end) && caret == 5 && start == 5 && end == 5;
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
           all = all && (clicks == 2 ? t.same_selection(28, 31) : t.same_selection(24, 35));
         }
         return all;
       }},
      {"edit_drag",
       [] {
         Twins t = laid_twins([](ed::Buffer b) { ed::set_selection(b, 2, 2); });
         const glm::vec2 p = LaidOut::at(t.own, 26, 0.2f, 0.5f);
         ed_t()->edit_drag(t.via, p.x, p.y);
         ed::drag(t.own, p.x, p.y);
         return t.same_selection(2, 26);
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

// --- wren ------------------------------------------------------------------------------------

const vnWrenTable* wr_t() { return requested<vnWrenTable>(VN_WREN_ID); }
WrenVM* g_vm = nullptr;

// A module of its own per run (the VM keeps its modules), with the source interpreted in it.
std::string fresh_module(const char* source) {
  static int serial = 0;
  const std::string module = "plugin tables wren " + std::to_string(++serial);
  vorn::test::LogCapture quiet(spdlog::level::err);  // a foreign class binds nothing here
  if (wrenInterpret(g_vm, module.c_str(), source) != WREN_RESULT_SUCCESS) return "";
  return module;
}

std::string slot_text(int slot) {
  return wrenGetSlotType(g_vm, slot) == WREN_TYPE_STRING ? wrenGetSlotString(g_vm, slot) : "<not a string>";
}

// Slots 1 to 4 hold true, 7.5, "alpha" and false.
void fill_slots() {
  wrenEnsureSlots(g_vm, 10);
  wrenSetSlotBool(g_vm, 1, true);
  wrenSetSlotDouble(g_vm, 2, 7.5);
  wrenSetSlotString(g_vm, 3, "alpha");
  wrenSetSlotBool(g_vm, 4, false);
}

// The numbers of the list in a slot, through slot 9.
std::vector<double> list_numbers(int slot) {
  std::vector<double> out;
  for (int i = 0; i < wrenGetListCount(g_vm, slot); ++i) {
    wrenGetListElement(g_vm, slot, i, 9);
    out.push_back(wrenGetSlotDouble(g_vm, 9));
  }
  return out;
}

// A list of 10, 20 and 30 in the slot.
void three_numbers(int slot) {
  wrenSetSlotNewList(g_vm, slot);
  for (const double v : {10.0, 20.0, 30.0}) {
    wrenSetSlotDouble(g_vm, 9, v);
    wrenInsertInList(g_vm, slot, -1, 9);
  }
}

int live_handles() {
  int n = 0;
  for (WrenHandle* h = g_vm->handles; h; h = h->next) ++n;
  return n;
}
bool handle_listed(WrenHandle* handle) {
  for (WrenHandle* h = g_vm->handles; h; h = h->next)
    if (h == handle) return true;
  return false;
}

// Foreign methods of a loaded plugin's record: each aborts its fiber with its first argument
// (slot 1), through the slot or the engine's VM.
void abort_via(WrenVM*) { wr_t()->abort_fiber(1); }
void abort_own(WrenVM* vm) { wrenAbortFiber(vm, 1); }

void wren_rows() {
  g_vm = script::vm();
  if (!g_vm) return (void)VORN_SKIP(kSuite, "wren / VM slots", "no script VM in this run");
  const Slot rows[] = {
      {"collect_garbage",
       [] {
         // Garbage first, and a frame cycle left in its sweep; the slot ends that cycle before
         // its own, and after it the engine's collection finds nothing more.
         script::gc::collect_whole(g_vm);  // no cycle of an earlier case under way
         const std::string module =
             fresh_module("var Kept = [\"kept\", 7]\nfor (i in 0...3000) {\n  var dropped = [\"garbage %(i)\", i]\n}\n");
         if (module.empty()) return false;
         const u64 before = g_vm->bytesAllocated;
         script::gc::start_cycle(g_vm);
         script::gc::mark_step(g_vm);
         script::gc::sweep_step(g_vm);
         const bool midway = script::gc::state() != script::gc::kIdle;
         wr_t()->collect_garbage();
         const bool ended = script::gc::state() == script::gc::kIdle;
         const u64 collected = g_vm->bytesAllocated;
         wrenCollectGarbage(g_vm);
         const u64 again = g_vm->bytesAllocated;
         wrenEnsureSlots(g_vm, 2);
         wrenGetVariable(g_vm, module.c_str(), "Kept", 0);
         wrenGetListElement(g_vm, 0, 0, 1);
         const bool kept = wrenGetSlotType(g_vm, 1) == WREN_TYPE_STRING && std::string(wrenGetSlotString(g_vm, 1)) == "kept";
         return midway && ended && kept && collected < before && again == collected;
       }},
      {"release_handle",
       [] {
         fill_slots();
         WrenHandle* via = wrenGetSlotHandle(g_vm, 3);
         WrenHandle* own = wrenGetSlotHandle(g_vm, 2);
         const int live = live_handles();
         wr_t()->release_handle(via);
         const bool released = live_handles() == live - 1 && !handle_listed(via) && handle_listed(own);
         wrenReleaseHandle(g_vm, own);
         return released && live_handles() == live - 2;
       }},
      {"get_slot_type",
       [] {
         fill_slots();
         wrenSetSlotNull(g_vm, 5);
         wrenSetSlotNewList(g_vm, 6);
         wrenSetSlotNewMap(g_vm, 7);
         std::vector<int> via, own;
         for (int slot = 1; slot <= 7; ++slot) {
           via.push_back(wr_t()->get_slot_type(slot));
           own.push_back(wrenGetSlotType(g_vm, slot));
         }
         return via == own && own == std::vector<int>{WREN_TYPE_BOOL, WREN_TYPE_NUM, WREN_TYPE_STRING, WREN_TYPE_BOOL,
                                                      WREN_TYPE_NULL, WREN_TYPE_LIST, WREN_TYPE_MAP};
       }},
      {"get_slot_bool",
       [] {
         fill_slots();
         return wr_t()->get_slot_bool(1) == wrenGetSlotBool(g_vm, 1) && wr_t()->get_slot_bool(4) == wrenGetSlotBool(g_vm, 4) &&
                wr_t()->get_slot_bool(1) && !wr_t()->get_slot_bool(4);
       }},
      {"set_slot_new_foreign and get_slot_foreign",
       [] {
         // The class in slot 5; the slot's object of 4096 bytes in slot 6, the engine's in 7.
         const std::string module = fresh_module("foreign class Blob {}\n");
         if (module.empty()) return false;
         fill_slots();
         wrenGetVariable(g_vm, module.c_str(), "Blob", 5);
         const u64 start = g_vm->bytesAllocated;
         void* via = wr_t()->set_slot_new_foreign(6, 5, 4096);
         const u64 grown_via = g_vm->bytesAllocated - start;
         void* own = wrenSetSlotNewForeign(g_vm, 7, 5, 4096);
         const u64 grown_own = g_vm->bytesAllocated - start - grown_via;
         if (!via || !own) return false;
         memset(via, 0x5a, 4096);
         return via != own && grown_via == grown_own && grown_via >= 4096 && wrenGetSlotType(g_vm, 6) == WREN_TYPE_FOREIGN &&
                wrenGetSlotForeign(g_vm, 6) == via && wr_t()->get_slot_foreign(6) == via &&
                wr_t()->get_slot_foreign(7) == wrenGetSlotForeign(g_vm, 7) && wrenGetSlotForeign(g_vm, 7) == own &&
                wrenGetSlotType(g_vm, 5) != WREN_TYPE_FOREIGN;
       }},
      {"get_slot_handle",
       [] {
         fill_slots();
         wrenSetSlotString(g_vm, 2, "beta");
         WrenHandle* via = wr_t()->get_slot_handle(3);
         WrenHandle* own = wrenGetSlotHandle(g_vm, 3);
         const bool same = via && own && via->value == own->value && handle_listed(via);
         wrenSetSlotHandle(g_vm, 5, via);
         const bool holds = slot_text(5) == "alpha";
         wrenReleaseHandle(g_vm, via);
         wrenReleaseHandle(g_vm, own);
         return same && holds;
       }},
      {"set_slot_handle",
       [] {
         fill_slots();
         WrenHandle* h = wrenGetSlotHandle(g_vm, 3);
         wr_t()->set_slot_handle(5, h);
         wrenSetSlotHandle(g_vm, 6, h);
         wrenReleaseHandle(g_vm, h);
         return slot_text(5) == slot_text(6) && slot_text(5) == "alpha" && wrenGetSlotType(g_vm, 3) == WREN_TYPE_STRING;
       }},
      {"set_slot_bytes",
       [] {
         // Four of the five bytes, a zero among them.
         fill_slots();
         wr_t()->set_slot_bytes(5, "a\0bcd", 4);
         wrenSetSlotBytes(g_vm, 6, "a\0bcd", 4);
         int nv = 0, no = 0;
         const char* via = wrenGetSlotBytes(g_vm, 5, &nv);
         const char* own = wrenGetSlotBytes(g_vm, 6, &no);
         return via && own && nv == 4 && no == 4 && std::string(via, 4) == std::string(own, 4) &&
                std::string(via, 4) == std::string("a\0bc", 4);
       }},
      {"set_slot_new_list",
       [] {
         fill_slots();
         wr_t()->set_slot_new_list(3);
         wrenSetSlotNewList(g_vm, 4);
         return wrenGetSlotType(g_vm, 3) == WREN_TYPE_LIST && wrenGetSlotType(g_vm, 4) == WREN_TYPE_LIST &&
                wrenGetListCount(g_vm, 3) == 0 && wrenGetSlotType(g_vm, 2) == WREN_TYPE_NUM;
       }},
      {"set_slot_null",
       [] {
         fill_slots();
         wr_t()->set_slot_null(3);
         wrenSetSlotNull(g_vm, 1);
         return wrenGetSlotType(g_vm, 3) == WREN_TYPE_NULL && wrenGetSlotType(g_vm, 1) == WREN_TYPE_NULL &&
                wrenGetSlotType(g_vm, 2) == WREN_TYPE_NUM && wrenGetSlotType(g_vm, 4) == WREN_TYPE_BOOL;
       }},
      {"set_slot_string",
       [] {
         fill_slots();
         wr_t()->set_slot_string(2, "gamma ray");
         wrenSetSlotString(g_vm, 4, "gamma ray");
         return slot_text(2) == slot_text(4) && slot_text(2) == "gamma ray" && slot_text(3) == "alpha";
       }},
      {"get_list_element",
       [] {
         // The list in slot 2, its element 1 into slot 5 through the slot and 6 through the VM.
         fill_slots();
         three_numbers(2);
         wr_t()->get_list_element(2, 1, 5);
         wrenGetListElement(g_vm, 2, 1, 6);
         return wrenGetSlotType(g_vm, 5) == WREN_TYPE_NUM && wrenGetSlotDouble(g_vm, 5) == wrenGetSlotDouble(g_vm, 6) &&
                wrenGetSlotDouble(g_vm, 5) == 20.0;
       }},
      {"insert_in_list",
       [] {
         // 99 (slot 3) into the list of slot 2 at index 1; the engine's twin list is in slot 4.
         fill_slots();
         three_numbers(2);
         three_numbers(4);
         wrenSetSlotDouble(g_vm, 3, 99);
         wr_t()->insert_in_list(2, 1, 3);
         wrenInsertInList(g_vm, 4, 1, 3);
         return list_numbers(2) == list_numbers(4) && list_numbers(2) == std::vector<double>{10, 99, 20, 30};
       }},
      {"get_variable",
       [] {
         const std::string module = fresh_module("var Answer = 42\nvar Other = 7\n");
         if (module.empty()) return false;
         fill_slots();
         wr_t()->get_variable(module.c_str(), "Answer", 3);
         wrenGetVariable(g_vm, module.c_str(), "Answer", 4);
         return wrenGetSlotType(g_vm, 3) == WREN_TYPE_NUM && wrenGetSlotDouble(g_vm, 3) == 42.0 &&
                wrenGetSlotDouble(g_vm, 4) == 42.0 && wrenGetSlotDouble(g_vm, 2) == 7.5;
       }},
  };
  check_rows("wren", rows);
  g_vm = nullptr;
}

// abort_fiber needs a running foreign call: a script calls the methods a loaded copy of the
// test plugin registered, each in a fiber of its own, and reads the fibers' errors.
void wren_abort_fiber() {
  g_vm = script::vm();
  if (!g_vm) return (void)VORN_SKIP(kSuite, "wren / abort_fiber", "no script VM in this run");
  ScopedHost host;
  plugin::testing::Project project;
  const u32 id = core::id32("plugin.tables.wren");
  load(project.copy("libvorn_test_plugin.so", "libwrenrows.so").c_str(), id, id);
  auto* record = const_cast<PluginRecord*>(find(id));
  if (!record) return (void)EXPECT("wren / abort_fiber: the test plugin loads", false);
  wr_t()->register_method_in_module(record, "plugin-rows", "Abort", "via(_,_)", abort_via);
  wr_t()->register_method_in_module(record, "plugin-rows", "Abort", "own(_,_)", abort_own);
  static int serial = 0;
  const std::string module = "plugin-rows: abort " + std::to_string(++serial);
  const bool ran = wrenInterpret(g_vm, module.c_str(),
                                 "class Abort {\n  foreign static via(a, b)\n  foreign static own(a, b)\n}\n"
                                 "var Via = Fiber.new { Abort.via(\"first\", \"second\") }.try()\n"
                                 "var Own = Fiber.new { Abort.own(\"first\", \"second\") }.try()\n") == WREN_RESULT_SUCCESS;
  wrenEnsureSlots(g_vm, 2);
  wrenGetVariable(g_vm, module.c_str(), "Via", 0);
  wrenGetVariable(g_vm, module.c_str(), "Own", 1);
  EXPECT("wren / abort_fiber: the fiber's error is its first argument, as the engine's abort",
         ran && slot_text(0) == slot_text(1) && slot_text(0) == "first");
  unload(id);
  g_vm = nullptr;
}

// --- net -------------------------------------------------------------------------------------

const vnNetTable* net_t() { return requested<vnNetTable>(VN_NET_ID); }

// The stream and network modules for one case, put back as they were.
struct Net {
  bool had_streams = stream::initialized(), had_net = net::initialized();
  Net() {
    if (!had_streams) stream::init();
    if (!had_net) net::init();
  }
  ~Net() {
    if (!had_net) net::shutdown();
    if (!had_streams) stream::shutdown();
  }
};

void net_ticks() {
  usleep(2000);
  net::tick(0.0);
  stream::tick(0.0);
}

// A client of the server, once one is waiting: through the accept given.
template <typename Accept>
u32 accepted(u32 server, Accept accept) {
  u32 client = 0;
  vorn::test::wait_until([&] { return (client = accept(server)) != 0; }, net_ticks);
  return client;
}

u32 udp_socket() { return net::udp_open(0, "127.0.0.1"); }

int g_datagrams = 0;
std::string g_datagram;
void count_datagram(u32, const u8* bytes, i32 length, const char*, u16, void*) {
  ++g_datagrams;
  g_datagram.assign((const char*)bytes, (size_t)length);
}

void net_rows() {
  Net modules;
  const Slot rows[] = {
      {"net_shutdown and net_init",
       [] {
         net_t()->net_shutdown();
         const bool down = !net::initialized();
         net_t()->net_init();
         return down && net::initialized();
       }},
      {"net_tick",
       [] {
         // A socket with a data callback hears a datagram from the slot's ticks, then from
         // the engine's.
         const u32 to = udp_socket(), from = udp_socket();
         net::udp_on_data(to, count_datagram, nullptr);
         g_datagrams = 0;
         net::udp_send(from, "127.0.0.1", net::local_port(to), "tick one", 8);
         const bool via = vorn::test::wait_until([] { return g_datagrams == 1; }, [] { usleep(2000), net_t()->net_tick(); });
         const std::string first = g_datagram;
         net::udp_send(from, "127.0.0.1", net::local_port(to), "tick two", 8);
         const bool own = vorn::test::wait_until([] { return g_datagrams == 2; }, [] { usleep(2000), net::tick(0.0); });
         net::udp_close(to);
         net::udp_close(from);
         return via && own && first == "tick one" && g_datagram == "tick two";
       }},
      {"net_address_resolve, net_address_wait and net_address_string",
       [] {
         const u32 via = net_t()->net_address_resolve("127.0.0.2"), own = net::address_resolve("127.0.0.3");
         const int waited = net_t()->net_address_wait(via, -1);
         const bool ready = waited == (u8)net::address_wait(own, -1) && waited == 1;
         const char* text = net_t()->net_address_string(via);
         const bool same = text && net::address_string(via) == text && std::string(text) == "127.0.0.2" &&
                           std::string(net_t()->net_address_string(own)) == "127.0.0.3";
         // A name goes to the resolver thread: the wait, not a poll, answers it ready.
         const u32 named = net_t()->net_address_resolve("localhost");
         const bool named_ready = net_t()->net_address_wait(named, -1) == 1 && net::address_string(named);
         net::address_close(named);
         net::address_close(via);
         net::address_close(own);
         // A dead handle: the engine's failure, widened.
         return ready && same && named_ready && net_t()->net_address_wait(via, 0) == (u8)net::address_wait(via, 0) &&
                net_t()->net_address_wait(via, 0) == 255 && !net_t()->net_address_string(via);
       }},
      {"net_address_status",
       [] {
         const u32 a = net::address_resolve("127.0.0.1");
         net::address_wait(a, -1);
         const bool ready = net_t()->net_address_status(a) == (u8)net::address_status(a) && net_t()->net_address_status(a) == 1;
         net::address_close(a);
         return ready && net_t()->net_address_status(a) == (u8)net::address_status(a) && net_t()->net_address_status(a) == 255;
       }},
      {"net_address_close",
       [] {
         const u32 gone = net::address_resolve("127.0.0.1"), kept = net::address_resolve("127.0.0.4");
         net::address_wait(gone, -1);
         net::address_wait(kept, -1);
         net_t()->net_address_close(gone);
         const bool closed = !net::address_string(gone) && net::address_status(gone) == net::NetAddressStatus::failed &&
                             net::address_status(kept) == net::NetAddressStatus::ready;
         net::address_close(kept);
         return closed;
       }},
      {"net_tcp_connect",
       [] {
         // Two servers: the slot's client reaches the first, the engine's the second.
         const u32 first = net::tcp_listen(0, "127.0.0.1"), second = net::tcp_listen(0, "127.0.0.1");
         const u32 via = net_t()->net_tcp_connect("127.0.0.1", net::local_port(first));
         const u32 own = net::tcp_connect("127.0.0.1", net::local_port(second));
         const u32 a = accepted(first, net::tcp_accept), b = accepted(second, net::tcp_accept);
         const bool one_each = via && own && a && b && net::tcp_accept(first) == 0 && net::tcp_accept(second) == 0;
         for (const u32 s : {via, own, a, b}) stream::close(s);
         net::tcp_close(first);
         net::tcp_close(second);
         return one_each;
       }},
      {"net_tcp_connect_to",
       [] {
         const u32 first = net::tcp_listen(0, "127.0.0.1"), second = net::tcp_listen(0, "127.0.0.1");
         const u32 address = net::address_resolve("127.0.0.1");
         net::address_wait(address, -1);
         const u32 via = net_t()->net_tcp_connect_to(address, net::local_port(second));
         const u32 own = net::tcp_connect_to(address, net::local_port(first));
         const u32 a = accepted(first, net::tcp_accept), b = accepted(second, net::tcp_accept);
         const bool one_each = via && own && a && b && net::tcp_accept(first) == 0 && net::tcp_accept(second) == 0;
         for (const u32 s : {via, own, a, b}) stream::close(s);
         net::tcp_close(first);
         net::tcp_close(second);
         net::address_close(address);
         return one_each;
       }},
      {"net_tcp_accept",
       [] {
         // Two clients of the first server: the engine accepts one, the slot the other; the
         // second server has none for either.
         const u32 first = net::tcp_listen(0, "127.0.0.1"), second = net::tcp_listen(0, "127.0.0.1");
         const u32 c1 = net::tcp_connect("127.0.0.1", net::local_port(first)), c2 = net::tcp_connect("127.0.0.1", net::local_port(first));
         const u32 own = accepted(first, net::tcp_accept);
         const u32 via = accepted(first, net_t()->net_tcp_accept);
         const bool each = own && via && own != via && stream::valid(via) && net_t()->net_tcp_accept(first) == 0 &&
                           net_t()->net_tcp_accept(second) == 0 && net::tcp_accept(second) == 0;
         for (const u32 s : {c1, c2, own, via}) stream::close(s);
         net::tcp_close(first);
         net::tcp_close(second);
         return each;
       }},
      {"net_udp_recv",
       [] {
         // Four bytes into a buffer of 16, the sender cut to 6 bytes and a zero, its port.
         const u32 to = udp_socket(), from = udp_socket();
         char via[16] = {}, own[16] = {}, via_from[16] = {}, own_from[16] = {};
         uint16_t via_port = 0, own_port = 0;
         i64 got_via = 0, got_own = 0;
         net::udp_send(from, "127.0.0.1", net::local_port(to), "datagram", 8);
         vorn::test::wait_until([&] { return (got_via = net_t()->net_udp_recv(to, via, 4, via_from, 7, &via_port)) != 0; },
                                [] { usleep(2000); });
         net::udp_send(from, "127.0.0.1", net::local_port(to), "datagram", 8);
         vorn::test::wait_until([&] { return (got_own = net::udp_receive(to, own, 4, own_from, 7, &own_port)) != 0; },
                                [] { usleep(2000); });
         const bool same = got_via == 4 && got_own == 4 && std::string(via) == own && std::string(via) == "data" &&
                           std::string(via_from) == own_from && std::string(via_from) == "127.0." && via_port == own_port &&
                           via_port == net::local_port(from);
         net::udp_close(to);
         net::udp_close(from);
         return same;
       }},
      {"net_udp_open and net_tcp_listen of port 0 (a free port picked)",
       [] {
         const u32 socket = net_t()->net_udp_open(0), server = net_t()->net_tcp_listen(0);
         const bool picked = socket && server && net::local_port(socket) != 0 && net::local_port(server) != 0;
         net::udp_close(socket);
         net::tcp_close(server);
         return picked;
       }},
      {"net_udp_on_data with no function stops the deliveries",
       [] {
         // The datagram sent after the callback is cleared waits for a poll instead, through
         // the ticks run before each poll.
         const u32 to = udp_socket(), from = udp_socket();
         static int heard = 0;
         heard = 0;
         net_t()->net_udp_on_data(to, [](vnHandle32, const char*, int, const char*, uint16_t, void*) { ++heard; }, nullptr);
         net::udp_send(from, "127.0.0.1", net::local_port(to), "one", 3);
         const bool delivered = vorn::test::wait_until([] { return heard == 1; }, net_ticks);
         const i32 warned = vorn::test::count_problem_lines("net_udp_on_data", [&] { net_t()->net_udp_on_data(to, nullptr, nullptr); });
         net::udp_send(from, "127.0.0.1", net::local_port(to), "two", 3);
         char bytes[8] = {};
         i64 got = 0;
         const bool polled = vorn::test::wait_until(
             [&] { return net_ticks(), (got = net::udp_receive(to, bytes, 8, nullptr, 0, nullptr)) > 0; }, [] {});
         net::udp_close(to);
         net::udp_close(from);
         return delivered && warned == 1 && polled && std::string(bytes) == "two" && heard == 1;
       }},
      {"net_udp_close",
       [] {
         const u32 gone = udp_socket(), kept = udp_socket();
         net_t()->net_udp_close(gone);
         const bool closed = net::local_port(gone) == 0 && net::local_port(kept) != 0;
         net::udp_close(kept);
         return closed;
       }},
  };
  check_rows("net", rows);
}

void _vorn_test_register_plugin_tables_forward_edit() {
  using vorn::test::register_test;
  register_test("plugin.tables", "edit: each slot the engine's change to a twin buffer", edit_rows);
  register_test("plugin.tables", "edit: the pointer slots on laid-out twin texts", edit_pointer_rows);
  register_test("plugin.tables", "wren: each slot the engine's VM call on the API slots", wren_rows);
  register_test("plugin.tables", "wren: abort_fiber from a plugin's foreign method", wren_abort_fiber);
  register_test("plugin.tables", "net: each slot the engine's sockets on the loopback", net_rows);
}

VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_forward_edit);

}}  // namespace ::VORN_UNIT

}  // namespace vorn::plugin::forward_edit_test
