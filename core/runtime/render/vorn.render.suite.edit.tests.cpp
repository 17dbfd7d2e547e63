// The edit-keys sub-suite of the "text layout" case: edit buffers bound to fixture texts,
// checked through keys, clicks, UTF-8 handling, undo of multibyte edits, input-method
// composition, several cursors, the clipboard operations and column selection. Every scenario
// makes its own text and buffer and destroys both (the text with its cloned material).

#include <cstdlib>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/str.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::render::suite {

namespace { namespace VORN_UNIT {

#define EDIT_CHECK(description, expr) VORN_CHECK("render", description, expr)

constexpr edit::Key k_left = 65536, k_right = 65537, k_up = 65538, k_down = 65539, k_linestart = 65540,
                    k_delete = 65544, k_backspace = 65545, k_undo = 65546, k_redo = 65547, k_shift = 1073741824;

// One scenario's text and buffer; both go when it ends.
struct Scene {
  Text t = 0;
  edit::Buffer b = 0;
  // False when no fixture text could be made: the sub-suite stops.
  bool open(const char* s, i32 n, bool multiline, bool multi_cursor = false) {
    make_text(t);
    if (!t) return false;
    b = edit::create(t);
    if (multiline) edit::set_multiline(b, true);
    if (multi_cursor) edit::set_multi_cursor(b, true);
    if (s) edit::set_text(b, s, n);
    return true;
  }
  ~Scene() {
    edit::destroy(b);
    if (t) destroy_text(t);
  }
};

void put(edit::Buffer b, i32 at) { edit::set_selection(b, at, at); }

bool on(i32 p, std::initializer_list<i32> boundaries) {
  for (i32 v : boundaries)
    if (p == v) return true;
  return false;
}

glm::vec4 row_bounds(Text t, i32 row) {
  i32 first = 0, count = 0;
  glm::vec4 bounds(0);
  text::get_row(t, row, first, count, bounds);
  return bounds;
}

// Scenarios 1 to 16: movement, clicks, UTF-8 and multibyte undo.
bool movement() {
  {
    Scene f;
    if (!f.open("line 1\nline 2\nline 3", 20, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 13);
    EDIT_CHECK("edit/setup/cursor_at_line2_end", vorn::edit::cursor(b) == 13);
    edit::key(b, k_up);
    EDIT_CHECK("edit/k_up/from_line2_end_lands_on_line1_end", vorn::edit::cursor(b) == 6);
    const i32 before_top_up = edit::cursor(b);
    edit::key(b, k_up);
    EDIT_CHECK("edit/k_up/at_top_no_move", vorn::edit::cursor(b) == before_top_up);
    put(b, 6);
    edit::key(b, k_down);
    EDIT_CHECK("edit/k_down/preserves_column_to_eol_of_next", vorn::edit::cursor(b) == 13);
  }
  {
    Scene f;
    if (!f.open("aaaaaaa\nbbb\nccc", 15, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 7);
    edit::key(b, k_down);
    const i32 cur = edit::cursor(b);
    EDIT_CHECK("edit/k_down/shorter_target_stops_at_newline", cur == 11);
    edit::key(b, k_up);
    EDIT_CHECK("edit/k_up/back_up_one_row", vorn::edit::cursor(b) == 7);
  }
  {
    // A move down from inside a row walks over the characters before the goal.
    Scene f;
    if (!f.open("abcdef\nabcdef", 13, true)) return false;
    put(f.b, 3);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/k_down/from_column_3_to_column_3", vorn::edit::cursor(f.b) == 10);
  }
  {
    // A horizontal move and typing each drop the goal column of the moves before.
    Scene f;
    if (!f.open("abcdef\nabcdef\nabcdef", 20, true)) return false;
    put(f.b, 3);
    edit::key(f.b, k_right);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/k_down/after_a_right_move_from_its_column", vorn::edit::cursor(f.b) == 11);
    put(f.b, 1);
    edit::key(f.b, k_down);
    edit::key(f.b, k_right);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/k_down/a_right_move_between_two_drops_the_goal", vorn::edit::cursor(f.b) == 16);
    put(f.b, 1);
    edit::key(f.b, k_down);
    edit::insert_text(f.b, "bc", 2);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/k_down/after_typing_from_the_new_column", vorn::edit::cursor(f.b) == 19);
    // A click and a composition's preview drop it as well: the next move starts from the caret.
    put(f.b, 1);
    edit::key(f.b, k_down);
    const glm::vec4 r0 = row_bounds(f.t, 0), r1 = row_bounds(f.t, 1), e = text::get_character_bounds(f.t, 11);
    edit::click(f.b, e.x + 0.25f * e.z, r0.w + r1.w * 0.5f);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/k_down/after_a_click_from_the_clicked_column", vorn::edit::cursor(f.b) == 20);
    put(f.b, 1);
    edit::key(f.b, k_down);
    edit::composition_update(f.b, "cc", 2);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/k_down/after_a_composition's_preview_from_its_end", vorn::edit::cursor(f.b) == 20);
  }
  {
    // An undo drops the goal column too; a move down walks over a character of two bytes.
    Scene f;
    if (!f.open("abcdef\nabcdef", 13, true)) return false;
    put(f.b, 3);
    edit::key(f.b, 'X');
    edit::key(f.b, k_down);
    edit::key(f.b, k_undo);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/k_down/after_an_undo_from_the_caret's_column", vorn::edit::cursor(f.b) == 10);
  }
  {
    Scene f;
    if (!f.open("a\xC3\xA9" "b\na\xC3\xA9" "b", 9, true)) return false;
    put(f.b, 4);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/k_down/over_a_two_byte_character", vorn::edit::cursor(f.b) == 9);
  }
  {
    // Clicks beside a character of two bytes: in the right half of it lands after it, in the
    // left half of the next character before that one; one exactly on a character's middle
    // lands after it; a move down from a row's start keeps it.
    Scene f;
    if (!f.open("a\xC3\xA9" "b\nab", 7, true)) return false;
    const glm::vec4 r0 = row_bounds(f.t, 0);
    const glm::vec4 a = text::get_character_bounds(f.t, 0);
    edit::click(f.b, a.x + 0.5f * a.z, r0.w * 0.5f);
    EDIT_CHECK("edit/click/on_a_character's_middle_lands_after_it", vorn::edit::cursor(f.b) == 1);
    const glm::vec4 e = text::get_character_bounds(f.t, 1), b2 = text::get_character_bounds(f.t, 2);
    edit::click(f.b, e.x + 0.75f * e.z, r0.w * 0.5f);
    EDIT_CHECK("edit/click/right_half_of_a_two_byte_character", vorn::edit::cursor(f.b) == 3);
    edit::click(f.b, b2.x + 0.25f * b2.z, r0.w * 0.5f);
    EDIT_CHECK("edit/click/left_half_after_a_two_byte_character", vorn::edit::cursor(f.b) == 3);
    {
      // A click, a drag and a cursor added in the right half of a character before a stray
      // continuation byte each land after that byte.
      Scene g;
      if (!g.open("b\x80" "c", 3, true, true)) return false;
      const glm::vec4 gb = text::get_character_bounds(g.t, 0), g0 = row_bounds(g.t, 0);
      edit::click(g.b, gb.x + 0.75f * gb.z, g0.w * 0.5f);
      const i32 clicked = edit::cursor(g.b);
      put(g.b, 3);
      edit::drag(g.b, gb.x + 0.75f * gb.z, g0.w * 0.5f);
      i32 caret = 0, lo = 0, hi = 0;
      const bool dragged = edit::get_cursor(g.b, 0, caret, lo, hi);
      put(g.b, 3);
      edit::add_cursor_at_point(g.b, gb.x + 0.75f * gb.z, g0.w * 0.5f);
      i32 added = 0, alo = 0, ahi = 0;
      const bool point = edit::get_cursor(g.b, 0, added, alo, ahi);
      EDIT_CHECK("edit/click/before_a_stray_continuation_byte_lands_after_it",
                 clicked == 2 && dragged && caret == 2 && lo == 2 && point && added == 2);
    }
    put(f.b, 0);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/k_down/from_a_row's_start_to_the_next_row's_start", vorn::edit::cursor(f.b) == 5);
  }
  {
    // A click in the left half of the last of ten characters of two bytes lands before it:
    // the continuation bytes before it add no width.
    Scene f;
    if (!f.open("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 20, true))
      return false;
    const glm::vec4 r0 = row_bounds(f.t, 0), last = text::get_character_bounds(f.t, 9);
    edit::click(f.b, last.x + 0.25f * last.z, r0.w * 0.5f);
    EDIT_CHECK("edit/click/left_half_of_the_tenth_two_byte_character", vorn::edit::cursor(f.b) == 18);
  }
  {
    // A delete after a move down a shorter row drops the goal column.
    Scene f;
    if (!f.open("abcdef\nabc\nabcdef", 17, true)) return false;
    put(f.b, 5);
    edit::key(f.b, k_down);
    edit::key(f.b, k_delete);
    edit::key(f.b, k_up);
    EDIT_CHECK("edit/k_up/after_a_delete_from_the_caret's_column", vorn::edit::cursor(f.b) == 3);
  }
  {
    Scene f;
    if (!f.open("aaa\nbbb", 7, true)) return false;
    put(f.b, 7);
    const i32 before = edit::cursor(f.b);
    edit::key(f.b, k_up);
    const i32 after = edit::cursor(f.b);
    EDIT_CHECK("edit/k_up/from_end_of_buffer_moves_up", after < before && after <= 3);
  }
  {
    Scene f;
    if (!f.open("aaa\nbbb\n", 8, true)) return false;
    const edit::Buffer b = f.b;
    const i32 total = 8;
    put(b, 8);
    edit::key(b, k_up);
    EDIT_CHECK("edit/k_up/virtual_row_to_end_of_last_line", vorn::edit::cursor(b) == total - 1);
    edit::key(b, k_up);
    const i32 after = edit::cursor(b);
    EDIT_CHECK("edit/k_up/after_virtual_escape_moves_up", after >= 0 && after <= 3);
  }
  {
    Scene f;
    if (!f.open("line 1\nline 2", 13, true)) return false;
    const edit::Buffer b = f.b;
    const glm::vec4 r0 = row_bounds(f.t, 0);
    edit::click(b, r0.x + r0.z + 100, r0.w * 0.5f);
    EDIT_CHECK("edit/click/past_line1_lands_at_newline", vorn::edit::cursor(b) == 6);
    const glm::vec4 r1 = row_bounds(f.t, 1);
    edit::click(b, r1.x + r1.z + 100, r0.w + r1.w * 0.5f);
    EDIT_CHECK("edit/click/past_line2_lands_at_end", vorn::edit::cursor(b) == 13);
  }
  {
    Scene f;
    if (!f.open("line 1\nline 2\nline 3", 20, true)) return false;
    const edit::Buffer b = f.b;
    const glm::vec4 r0 = row_bounds(f.t, 0), r1 = row_bounds(f.t, 1);
    const f32 y = r0.w + r1.w * 0.5f;
    edit::click(b, r1.x + r1.z + 100, y);
    EDIT_CHECK("edit/click/3lines_past_line2_at_newline", vorn::edit::cursor(b) == 13);
    edit::click(b, r1.x + 1, y);
    const i32 cur = edit::cursor(b);
    EDIT_CHECK("edit/click/3lines_at_line2_start", cur == 7);
  }
  {
    Scene f;
    if (!f.open("line 20", 7, true)) return false;
    const edit::Buffer b = f.b;
    const i32 total = 7;
    put(b, 6);
    EDIT_CHECK("edit/setup/cursor_at_last_char_pos", vorn::edit::cursor(b) == total - 1);
    edit::key(b, k_right);
    EDIT_CHECK("edit/k_right/reaches_total_no_trailing_nl", vorn::edit::cursor(b) == total);
    edit::key(b, k_right);
    EDIT_CHECK("edit/k_right/past_total_is_noop", vorn::edit::cursor(b) == total);
  }
  {
    Scene f;
    if (!f.open("line 20\n", 8, true)) return false;
    const edit::Buffer b = f.b;
    const i32 total = 8;
    put(b, 7);
    edit::key(b, k_right);
    EDIT_CHECK("edit/k_right/crosses_trailing_newline", vorn::edit::cursor(b) == total);
  }
  {
    Scene f;
    if (!f.open("hello\xC2\xA7world\nline 2\nline 3", 26, true)) return false;
    const edit::Buffer b = f.b;
    EDIT_CHECK("edit/utf8/byte_to_cp_before_sigma", vorn::edit::byte_to_cp(b, 5) == 5);
    EDIT_CHECK("edit/utf8/byte_to_cp_after_sigma", vorn::edit::byte_to_cp(b, 7) == 6);
    EDIT_CHECK("edit/utf8/cp_to_byte_after_sigma", vorn::edit::cp_to_byte(b, 6) == 7);
    const glm::vec4 r0 = row_bounds(f.t, 0), r1 = row_bounds(f.t, 1);
    edit::click(b, r1.x + r1.z + 100, r0.w + r1.w * 0.5f);
    EDIT_CHECK("edit/utf8/click_past_line2_lands_at_newline", vorn::edit::cursor(b) == 19);
    put(b, 5);
    edit::key(b, k_right);
    EDIT_CHECK("edit/utf8/right_skips_multibyte", vorn::edit::cursor(b) == 7);
    edit::key(b, k_left);
    EDIT_CHECK("edit/utf8/left_skips_multibyte", vorn::edit::cursor(b) == 5);
  }
  {
    Scene f;
    const char* txt = "hello\xC2\xA7there";
    if (!f.open(txt, 12, false)) return false;
    const edit::Buffer b = f.b;
    const i32 total_bytes = (i32)strlen(txt);
    const i32 total_cp = edit::byte_to_cp(b, 12);
    EDIT_CHECK("edit/utf8/total_bytes_sanity", total_bytes == 12);
    EDIT_CHECK("edit/utf8/total_cp_equals_codepoints", total_cp == 11);
    put(b, 11);
    edit::key(b, k_right);
    EDIT_CHECK("edit/utf8/right_from_last_reaches_total", vorn::edit::cursor(b) == total_bytes);
    const i32 cursor_cp = edit::byte_to_cp(b, edit::cursor(b));
    EDIT_CHECK("edit/utf8/cursor_cp_at_end_equals_total_cp", cursor_cp == total_cp);
  }
  {
    Scene f;
    const char* txt = "1\xC2\xA7" "23";
    if (!f.open(txt, 5, false)) return false;
    const edit::Buffer b = f.b;
    EDIT_CHECK("edit/1sigma23/total_bytes", (int)strlen(txt) == 5);
    put(b, 0);
    edit::key(b, k_right);
    EDIT_CHECK("edit/1sigma23/after_press_1", vorn::edit::cursor(b) == 1);
    edit::key(b, k_right);
    EDIT_CHECK("edit/1sigma23/after_press_2", vorn::edit::cursor(b) == 3);
    edit::key(b, k_right);
    EDIT_CHECK("edit/1sigma23/after_press_3", vorn::edit::cursor(b) == 4);
    edit::key(b, k_right);
    EDIT_CHECK("edit/1sigma23/after_press_4_reaches_total", vorn::edit::cursor(b) == 5);
  }
  {
    Scene f;
    if (!f.open("hello\xC2\xA7there", 12, false)) return false;
    const edit::Buffer b = f.b;
    put(b, 11);
    EDIT_CHECK("edit/utf8/shift_right/setup", vorn::edit::cursor(b) == 11);
    edit::key(b, k_right | k_shift);
    EDIT_CHECK("edit/utf8/shift_right/cursor_at_total", vorn::edit::cursor(b) == 12);
    i32 sel_s = -1, sel_e = -1;
    const bool has_sel = edit::get_selection(b, sel_s, sel_e);
    EDIT_CHECK("edit/utf8/shift_right/has_selection", has_sel);
    EDIT_CHECK("edit/utf8/shift_right/sel_start", sel_s == 11);
    EDIT_CHECK("edit/utf8/shift_right/sel_end", sel_e == 12);
    const i32 cursor_cp = edit::byte_to_cp(b, edit::cursor(b)), total_cp = edit::byte_to_cp(b, 12);
    EDIT_CHECK("edit/utf8/shift_right/render_picks_past_end_branch", cursor_cp >= total_cp);
  }
  {
    Scene f;
    if (!f.open(nullptr, 0, true)) return false;
    const edit::Buffer b = f.b;
    vn::Array<char> lines(vn::scratch_allocator(), 1);
    for (i32 i = 1; i <= 20; ++i) vn::str::appendf(lines, "line %d\n", i);
    edit::set_text(b, lines.items, (i32)lines.count);
    put(b, (i32)lines.count);
    bool strictly_decreasing = true;
    for (i32 i = 0; i < 20; ++i) {
      const i32 before = edit::cursor(b);
      edit::key(b, k_up);
      if (edit::cursor(b) >= before) {
        strictly_decreasing = false;
        break;
      }
    }
    EDIT_CHECK("edit/k_up_chain/20_iterations_strictly_decreases", strictly_decreasing);
  }
  {
    Scene f;
    if (!f.open("a\xC2\xA7" "b", 4, false)) return false;
    const edit::Buffer b = f.b;
    put(b, 3);
    edit::key(b, k_backspace);
    i32 n = 0;
    const char* after = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/backspace_multibyte/after_len", n == 2);
    EDIT_CHECK("edit/undo/backspace_multibyte/after_content", after && after[0] == 'a' && after[1] == 'b');
    edit::key(b, k_undo);
    edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/backspace_multibyte/restored_len", n == 4);
    const bool on_boundary = on(edit::cursor(b), {0, 1, 3, 4});
    EDIT_CHECK("edit/undo/backspace_multibyte/cursor_on_boundary", on_boundary);
  }
  {
    Scene f;
    if (!f.open("a\xC2\xA7" "b", 4, false)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 1, 3);
    edit::key(b, k_delete);
    i32 n = 0;
    edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/cut_multibyte/after_len", n == 2);
    edit::key(b, k_undo);
    edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/cut_multibyte/restored_len", n == 4);
    const bool on_boundary = on(edit::cursor(b), {0, 1, 3, 4});
    EDIT_CHECK("edit/undo/cut_multibyte/cursor_on_boundary", on_boundary);
  }
  {
    Scene f;
    if (!f.open("", 0, false)) return false;
    const edit::Buffer b = f.b;
    edit::insert_text(b, "1\xC2\xA7" "2\xC2\xA7" "3", 7);
    const i32 cur_after_paste = edit::cursor(b);
    i32 n = 0;
    edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/paste_multibyte/paste_len", n == 7);
    edit::key(b, k_undo);
    edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/paste_multibyte/after_undo_empty", n == 0);
    edit::key(b, k_redo);
    edit::get_text(b, &n);
    const i32 cur_after_redo = edit::cursor(b);
    EDIT_CHECK("edit/undo/paste_multibyte/after_redo_len", n == 7);
    EDIT_CHECK("edit/undo/paste_multibyte/cursor_matches_post_paste", cur_after_redo == cur_after_paste);
    const bool on_boundary = on(cur_after_redo, {0, 1, 3, 4, 6, 7});
    EDIT_CHECK("edit/undo/paste_multibyte/cursor_on_boundary", on_boundary);
  }
  return true;
}

// Scenarios 17 to 23: composition, the single-cursor default, duplicate and line selection.
bool composition_and_lines() {
  {
    Scene f;
    if (!f.open("hi ", 3, false)) return false;
    const edit::Buffer b = f.b;
    put(b, 3);
    i32 n = 0;
    edit::composition_update(b, "n", 1);
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/ime/after_update_1/len", n == 4);
    EDIT_CHECK("edit/ime/after_update_1/content", s && memcmp(s, "hi n", 4) == 0);
    EDIT_CHECK("edit/ime/after_update_1/active", vorn::edit::composition_active(b));
    edit::composition_update(b, "ni", 2);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/ime/after_update_2/len", n == 5);
    EDIT_CHECK("edit/ime/after_update_2/content", s && memcmp(s, "hi ni", 5) == 0);
    // The preview reaches the render text: its rows and characters are those of "hi ni".
    i32 rs = -1, rc = -1;
    glm::vec4 rb(0);
    const bool row_ok = text::get_row(f.t, 0, rs, rc, rb);
    EDIT_CHECK("edit/ime/after_update_2/row_covers_preview", row_ok && rs == 0 && rc == 5);
    EDIT_CHECK("edit/ime/after_update_2/bounds_cover_preview",
               text::get_character_count(f.t) == 5 && text::get_character_bounds(f.t, 4).z > 0);
    i32 cs = -1, ce = -1;
    const bool has_range = edit::composition_range(b, cs, ce);
    EDIT_CHECK("edit/ime/range_active", has_range);
    EDIT_CHECK("edit/ime/range_start", cs == 3);
    EDIT_CHECK("edit/ime/range_end", ce == 5);
    edit::composition_commit(b, "\xE3\x81\xAB", 3);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/ime/after_commit/len", n == 6);
    EDIT_CHECK("edit/ime/after_commit/content", s && memcmp(s, "hi \xE3\x81\xAB", 6) == 0);
    EDIT_CHECK("edit/ime/after_commit/not_active", !vorn::edit::composition_active(b));
    edit::key(b, k_undo);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/ime/undo_after_commit/len", n == 3);
    EDIT_CHECK("edit/ime/undo_after_commit/content", s && memcmp(s, "hi ", 3) == 0);
  }
  {
    Scene f;
    if (!f.open("ab", 2, false)) return false;
    const edit::Buffer b = f.b;
    put(b, 1);
    edit::composition_update(b, "xyz", 3);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/ime/cancel/pre_len", n == 5);
    edit::composition_cancel(b);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/ime/cancel/after_len", n == 2);
    EDIT_CHECK("edit/ime/cancel/content", s && memcmp(s, "ab", 2) == 0);
    EDIT_CHECK("edit/ime/cancel/not_active", !vorn::edit::composition_active(b));
    EDIT_CHECK("edit/ime/cancel/cursor_at_start", vorn::edit::cursor(b) == 1);
  }
  {
    Scene f;
    if (!f.open("hello", 5, false)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 1, 4);
    edit::composition_update(b, "X", 1);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/ime/over_selection/len", n == 3);
    EDIT_CHECK("edit/ime/over_selection/content", s && memcmp(s, "hXo", 3) == 0);
    edit::composition_commit(b, "Y", 1);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/ime/over_selection/commit_len", n == 3);
    EDIT_CHECK("edit/ime/over_selection/commit_content", s && memcmp(s, "hYo", 3) == 0);
  }
  {
    Scene f;
    if (!f.open(nullptr, 0, true)) return false;
    const edit::Buffer b = f.b;
    EDIT_CHECK("edit/cursors/default_off", vorn::edit::is_multi_cursor(b) == false);
    EDIT_CHECK("edit/cursors/starts_at_one", vorn::edit::cursor_count(b) == 1);
    edit::set_text(b, "alpha\nbeta\ngamma", 16);
    EDIT_CHECK("edit/cursors/one_after_set_text", vorn::edit::cursor_count(b) == 1);
    put(b, 3);
    edit::insert_codepoint(b, 88);
    EDIT_CHECK("edit/cursors/one_after_insert", vorn::edit::cursor_count(b) == 1);
    edit::key(b, k_undo);
    EDIT_CHECK("edit/cursors/one_after_undo", vorn::edit::cursor_count(b) == 1);
    const bool added = edit::add_cursor(b, 8);
    EDIT_CHECK("edit/cursors/add_refused_when_off", added == false);
    EDIT_CHECK("edit/cursors/still_one_when_off", vorn::edit::cursor_count(b) == 1);
  }
  {
    Scene f;
    if (!f.open("hello", 5, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 0, 5);
    edit::duplicate(b);
    i32 n = 0, sel_s = -1, sel_e = -1;
    const char* s = edit::get_text(b, &n);
    const bool has_sel = edit::get_selection(b, sel_s, sel_e);
    EDIT_CHECK("edit/duplicate/selection_len", n == 10);
    EDIT_CHECK("edit/duplicate/selection_content", s && memcmp(s, "hellohello", 10) == 0);
    EDIT_CHECK("edit/duplicate/selects_the_copy", has_sel && sel_s == 5 && sel_e == 10);
  }
  {
    Scene f;
    if (!f.open("one\ntwo", 7, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 1);
    edit::duplicate(b);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/duplicate/line_len", n == 11);
    EDIT_CHECK("edit/duplicate/line_content", s && memcmp(s, "one\none\ntwo", 11) == 0);
    EDIT_CHECK("edit/duplicate/line_keeps_column", vorn::edit::cursor(b) == 5);
    EDIT_CHECK("edit/duplicate/line_no_selection", vorn::edit::has_selection(b) == false);
  }
  {
    Scene f;
    if (!f.open("one\ntwo", 7, true)) return false;
    const edit::Buffer b = f.b;
    i32 sel_s = -1, sel_e = -1;
    put(b, 1);
    edit::select_lines(b, false);
    edit::get_selection(b, sel_s, sel_e);
    EDIT_CHECK("edit/select_line/content_only", sel_s == 0 && sel_e == 3);
    put(b, 1);
    edit::select_lines(b, true);
    edit::get_selection(b, sel_s, sel_e);
    EDIT_CHECK("edit/select_line/with_newline", sel_s == 0 && sel_e == 4);
    put(b, 5);
    edit::select_lines(b, true);
    edit::get_selection(b, sel_s, sel_e);
    EDIT_CHECK("edit/select_line/last_line_takes_leading", sel_s == 3 && sel_e == 7);
  }
  return true;
}

// Positions of cursors 0 and 1.
void two(edit::Buffer b, i32& first, i32& second) {
  i32 s, e;
  first = second = -1;
  edit::get_cursor(b, 0, first, s, e);
  edit::get_cursor(b, 1, second, s, e);
}

// Scenarios 24 to 34: several cursors.
bool multi_cursor() {
  {
    Scene f;
    if (!f.open("hello world", 11, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 3);
    EDIT_CHECK("edit/merge/add_second", vorn::edit::add_cursor(b, 7) == true);
    EDIT_CHECK("edit/merge/two_distinct", vorn::edit::cursor_count(b) == 2);
    EDIT_CHECK("edit/merge/duplicate_refused", vorn::edit::add_cursor(b, 7) == false);
    EDIT_CHECK("edit/merge/still_two", vorn::edit::cursor_count(b) == 2);
    EDIT_CHECK("edit/merge/add_adjacent", vorn::edit::add_cursor(b, 8) == true);
    edit::normalize_cursors(b);
    EDIT_CHECK("edit/merge/adjacent_kept", vorn::edit::cursor_count(b) == 3);
    edit::key(b, k_linestart);
    EDIT_CHECK("edit/merge/converge_on_linestart", vorn::edit::cursor_count(b) == 1);
    EDIT_CHECK("edit/merge/converged_position", vorn::edit::cursor(b) == 0);
  }
  {
    // Two carets a move down puts on one place merge; the merged caret forgets the goal
    // column, so the next move down starts from the column it stands in.
    Scene f;
    if (!f.open("abcdef\nab\nabcdef", 16, true, true)) return false;
    put(f.b, 4);
    edit::add_cursor(f.b, 5);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/merge/two_carets_moved_down_onto_one_place",
               vorn::edit::cursor_count(f.b) == 1 && vorn::edit::cursor(f.b) == 9);
    edit::key(f.b, k_down);
    EDIT_CHECK("edit/merge/the_merged_caret_moves_down_from_its_own_column", vorn::edit::cursor(f.b) == 12);
  }
  {
    Scene f;
    if (!f.open("alpha beta gamma", 16, true, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 0, 7);
    EDIT_CHECK("edit/merge/sel_add_inside", vorn::edit::add_cursor(b, 3) == true);
    EDIT_CHECK("edit/merge/sel_two_before", vorn::edit::cursor_count(b) == 2);
    edit::normalize_cursors(b);
    i32 sel_s = -1, sel_e = -1;
    edit::get_selection(b, sel_s, sel_e);
    EDIT_CHECK("edit/merge/caret_inside_absorbed", vorn::edit::cursor_count(b) == 1);
    EDIT_CHECK("edit/merge/absorbed_keeps_range", sel_s == 0 && sel_e == 7);
  }
  {
    Scene f;
    if (!f.open("one two three", 13, false, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 0);
    edit::add_cursor(b, 4);
    edit::add_cursor(b, 8);
    EDIT_CHECK("edit/merge/three_before_off", vorn::edit::cursor_count(b) == 3);
    edit::set_multi_cursor(b, false);
    EDIT_CHECK("edit/merge/off_collapses", vorn::edit::cursor_count(b) == 1);
    EDIT_CHECK("edit/merge/off_refuses_add", vorn::edit::add_cursor(b, 4) == false);
  }
  {
    Scene f;
    if (!f.open("aaa bbb", 7, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 0);
    edit::add_cursor(b, 4);
    edit::insert_codepoint(b, 88);
    i32 n = 0, first, second;
    const char* s = edit::get_text(b, &n);
    two(b, first, second);
    EDIT_CHECK("edit/rebase/insert_both_len", n == 9);
    EDIT_CHECK("edit/rebase/insert_both_content", s && memcmp(s, "Xaaa Xbbb", 9) == 0);
    EDIT_CHECK("edit/rebase/insert_keeps_two", vorn::edit::cursor_count(b) == 2);
    EDIT_CHECK("edit/rebase/insert_first_pos", first == 1);
    EDIT_CHECK("edit/rebase/insert_second_pos", second == 6);
  }
  {
    Scene f;
    if (!f.open("aXaa bXbb", 9, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 2);
    edit::add_cursor(b, 7);
    edit::key(b, k_backspace);
    i32 n = 0, first, second;
    const char* s = edit::get_text(b, &n);
    two(b, first, second);
    EDIT_CHECK("edit/rebase/backspace_both_len", n == 7);
    EDIT_CHECK("edit/rebase/backspace_both_content", s && memcmp(s, "aaa bbb", 7) == 0);
    EDIT_CHECK("edit/rebase/backspace_first_pos", first == 1);
    EDIT_CHECK("edit/rebase/backspace_second_pos", second == 5);
  }
  {
    Scene f;
    if (!f.open("one\ntwo\nthree", 13, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 0);
    edit::add_cursor(b, 4);
    edit::add_cursor(b, 8);
    edit::insert_codepoint(b, 45);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/rebase/three_len", n == 16);
    EDIT_CHECK("edit/rebase/three_content", s && memcmp(s, "-one\n-two\n-three", 16) == 0);
    EDIT_CHECK("edit/rebase/three_kept", vorn::edit::cursor_count(b) == 3);
  }
  {
    Scene f;
    if (!f.open("cat dog cat bird cat", 20, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 0);
    edit::clear_selection(b);
    i32 sel_s = -1, sel_e = -1, caret, start = -1, end = -1;
    EDIT_CHECK("edit/occurrence/first_selects_word", vorn::edit::add_cursor_at_next_occurrence(b) == true);
    edit::get_selection(b, sel_s, sel_e);
    EDIT_CHECK("edit/occurrence/word_is_cat", sel_s == 0 && sel_e == 3);
    EDIT_CHECK("edit/occurrence/still_one_cursor", vorn::edit::cursor_count(b) == 1);
    EDIT_CHECK("edit/occurrence/second_adds", vorn::edit::add_cursor_at_next_occurrence(b) == true);
    EDIT_CHECK("edit/occurrence/now_two", vorn::edit::cursor_count(b) == 2);
    edit::get_cursor(b, 1, caret, start, end);
    EDIT_CHECK("edit/occurrence/second_at_8", start == 8 && end == 11);
    EDIT_CHECK("edit/occurrence/third_adds", vorn::edit::add_cursor_at_next_occurrence(b) == true);
    EDIT_CHECK("edit/occurrence/now_three", vorn::edit::cursor_count(b) == 3);
    edit::get_cursor(b, 2, caret, start, end);
    EDIT_CHECK("edit/occurrence/third_at_17", start == 17 && end == 20);
  }
  {
    Scene f;
    if (!f.open("one\ntwo\nthree", 13, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 1);
    EDIT_CHECK("edit/vertical/down_adds", vorn::edit::add_cursor_vertical(b, true) == true);
    EDIT_CHECK("edit/vertical/two_cursors", vorn::edit::cursor_count(b) == 2);
    i32 first, second;
    two(b, first, second);
    EDIT_CHECK("edit/vertical/down_same_column", second == 5);
    EDIT_CHECK("edit/vertical/down_again", vorn::edit::add_cursor_vertical(b, true) == true);
    EDIT_CHECK("edit/vertical/three_cursors", vorn::edit::cursor_count(b) == 3);
    edit::collapse_cursors(b);
    EDIT_CHECK("edit/vertical/collapse", vorn::edit::cursor_count(b) == 1);
    edit::set_multi_cursor(b, false);
    EDIT_CHECK("edit/vertical/refused_when_off", vorn::edit::add_cursor_vertical(b, true) == false);
  }
  {
    Scene f;
    if (!f.open("hello\nthere", 11, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 5);
    edit::add_cursor(b, 11);
    edit::insert_text(b, " ", 1);
    i32 n = 0, first, second;
    const char* s = edit::get_text(b, &n);
    two(b, first, second);
    EDIT_CHECK("edit/paste/every_cursor_len", n == 13);
    EDIT_CHECK("edit/paste/every_cursor_content", s && memcmp(s, "hello \nthere ", 13) == 0);
    EDIT_CHECK("edit/paste/keeps_two", vorn::edit::cursor_count(b) == 2);
    EDIT_CHECK("edit/paste/first_pos", first == 6);
    EDIT_CHECK("edit/paste/second_pos", second == 13);
    edit::insert_text(b, "ab", 2);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/paste/multibyte_len", n == 17);
    EDIT_CHECK("edit/paste/multibyte_content", s && memcmp(s, "hello ab\nthere ab", 17) == 0);
  }
  {
    Scene f;
    if (!f.open("aa bb", 5, true, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 0, 2);
    edit::add_cursor(b, 5);
    edit::insert_text(b, "X", 1);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/paste/replaces_selection_len", n == 5);
    EDIT_CHECK("edit/paste/replaces_selection_content", s && memcmp(s, "X bbX", 5) == 0);
  }
  {
    Scene f;
    if (!f.open("ab", 2, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 0);
    edit::add_cursor(b, 2);
    edit::composition_update(b, "X", 1);
    EDIT_CHECK("edit/ime/multi/preview_active", vorn::edit::composition_active(b) == true);
    edit::composition_commit(b, "Y", 1);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/ime/multi/commit_primary_only_len", n == 3);
    EDIT_CHECK("edit/ime/multi/commit_primary_only_content", s && memcmp(s, "Yab", 3) == 0);
    EDIT_CHECK("edit/ime/multi/cursors_kept", vorn::edit::cursor_count(b) == 2);
  }
  return true;
}

// Scenarios 35 to 40: undo and redo with cursors.
bool undo_with_cursors() {
  i32 cursor = -1, sel_start = -1, sel_end = -1;
  auto read = [&](edit::Buffer b, i32 index) { edit::get_cursor(b, index, cursor, sel_start, sel_end); };
  {
    Scene f;
    if (!f.open("ab\ncd", 5, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 0);
    edit::add_cursor(b, 3);
    edit::insert_text(b, "X", 1);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/group/typed_content", n == 7 && s && memcmp(s, "Xab\nXcd", 7) == 0);
    read(b, 0);
    EDIT_CHECK("edit/undo/group/typed_first_at_1", cursor == 1);
    read(b, 1);
    EDIT_CHECK("edit/undo/group/typed_second_at_5", cursor == 5);
    edit::key(b, k_undo);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/group/one_undo_reverts_all", n == 5 && s && memcmp(s, "ab\ncd", 5) == 0);
    EDIT_CHECK("edit/undo/group/restores_two_cursors", vorn::edit::cursor_count(b) == 2);
    read(b, 0);
    EDIT_CHECK("edit/undo/group/restored_first_at_0", cursor == 0);
    read(b, 1);
    EDIT_CHECK("edit/undo/group/restored_second_at_3", cursor == 3);
    edit::key(b, k_redo);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/group/one_redo_reapplies_all", n == 7 && s && memcmp(s, "Xab\nXcd", 7) == 0);
    EDIT_CHECK("edit/undo/group/redo_restores_two_cursors", vorn::edit::cursor_count(b) == 2);
    read(b, 0);
    EDIT_CHECK("edit/undo/group/redo_first_at_1", cursor == 1);
    read(b, 1);
    EDIT_CHECK("edit/undo/group/redo_second_at_5", cursor == 5);
    edit::key(b, k_backspace);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/group/backspace_all", n == 5 && s && memcmp(s, "ab\ncd", 5) == 0);
    edit::key(b, k_undo);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/group/backspace_undo_content", n == 7 && s && memcmp(s, "Xab\nXcd", 7) == 0);
    EDIT_CHECK("edit/undo/group/backspace_undo_cursors", vorn::edit::cursor_count(b) == 2);
  }
  {
    Scene f;
    if (!f.open("ab\ncd", 5, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 0);
    edit::add_cursor(b, 3);
    edit::insert_text(b, "X", 1);
    edit::collapse_cursors(b);
    put(b, 6);
    edit::key(b, k_left);
    edit::key(b, k_undo);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/group/moves_not_recorded", n == 5 && s && memcmp(s, "ab\ncd", 5) == 0);
    EDIT_CHECK("edit/undo/group/moves_restore_cursors", vorn::edit::cursor_count(b) == 2);
  }
  {
    Scene f;
    if (!f.open("ab", 2, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 2);
    edit::insert_text(b, "cd", 2);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/single/pasted", n == 4 && s && memcmp(s, "abcd", 4) == 0);
    edit::key(b, k_undo);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/single/reverted", n == 2 && s && memcmp(s, "ab", 2) == 0);
    EDIT_CHECK("edit/undo/single/one_cursor", vorn::edit::cursor_count(b) == 1);
    EDIT_CHECK("edit/undo/single/cursor_at_2", vorn::edit::cursor(b) == 2);
    edit::key(b, k_redo);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/single/redone", n == 4 && s && memcmp(s, "abcd", 4) == 0);
    EDIT_CHECK("edit/undo/single/redo_one_cursor", vorn::edit::cursor_count(b) == 1);
  }
  {
    Scene f;
    if (!f.open("hello\nhello", 11, true, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 0, 5);
    edit::add_cursor_at_next_occurrence(b);
    EDIT_CHECK("edit/undo/overtype/two_occurrences", vorn::edit::cursor_count(b) == 2);
    for (u32 cp : {116u, 104u, 101u, 114u, 101u}) edit::insert_codepoint(b, cp);
    i32 n = 0;
    const char* s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/overtype/typed", n == 11 && s && memcmp(s, "there\nthere", 11) == 0);
    for (i32 i = 0; i < 5; ++i) edit::key(b, k_undo);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/overtype/restored_text", n == 11 && s && memcmp(s, "hello\nhello", 11) == 0);
    EDIT_CHECK("edit/undo/overtype/still_two_cursors", vorn::edit::cursor_count(b) == 2);
    read(b, 0);
    EDIT_CHECK("edit/undo/overtype/first_at_5", cursor == 5);
    read(b, 1);
    EDIT_CHECK("edit/undo/overtype/second_at_11", cursor == 11);
    for (i32 i = 0; i < 5; ++i) edit::key(b, k_redo);
    s = edit::get_text(b, &n);
    EDIT_CHECK("edit/undo/overtype/redone_text", n == 11 && s && memcmp(s, "there\nthere", 11) == 0);
    EDIT_CHECK("edit/undo/overtype/redo_two_cursors", vorn::edit::cursor_count(b) == 2);
  }
  {
    Scene f;
    if (!f.open("hello\nhello", 11, true, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 0, 5);
    edit::add_cursor_at_next_occurrence(b);
    edit::insert_codepoint(b, 120);
    edit::key(b, k_undo);
    EDIT_CHECK("edit/undo/selection/two_cursors", vorn::edit::cursor_count(b) == 2);
    read(b, 0);
    EDIT_CHECK("edit/undo/selection/first_restored", sel_start == 0 && sel_end == 5);
    read(b, 1);
    EDIT_CHECK("edit/undo/selection/second_restored", sel_start == 6 && sel_end == 11);
    edit::key(b, k_redo);
    read(b, 0);
    EDIT_CHECK("edit/undo/selection/redo_collapses", sel_start == sel_end);
  }
  {
    Scene f;
    if (!f.open("one two", 7, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 0, 3);
    edit::key(b, k_backspace);
    edit::key(b, k_undo);
    read(b, 0);
    EDIT_CHECK("edit/undo/selection/single_delete_restored", sel_start == 0 && sel_end == 3);
    put(b, 7);
    edit::key(b, k_backspace);
    edit::key(b, k_undo);
    read(b, 0);
    EDIT_CHECK("edit/undo/selection/plain_backspace_no_select", sel_start == sel_end);
  }
  return true;
}

// Scenarios 41 to 45: clipboard, occurrences, the primary cursor and column selection.
bool clipboard_and_columns() {
  i32 cursor = -1, sel_start = -1, sel_end = -1;
  {
    Scene f;
    if (!f.open("aaa\nbbb", 7, true, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 0, 3);
    edit::add_cursor(b, 4);
    edit::set_cursor_selection(b, 1, 4, 7);
    EDIT_CHECK("edit/clipboard/any_selection", vorn::edit::has_any_selection(b) == true);
    i32 copied = 0;
    char* s = edit::copy_all(b, &copied);
    EDIT_CHECK("edit/clipboard/copy_all_count", copied == 2);
    EDIT_CHECK("edit/clipboard/copy_all_joined", s && strcmp(s, "aaa\nbbb") == 0);
    const bool distributed = edit::paste_distributed(b, "XX\nYY", 5);
    i32 n = 0;
    const char* text = edit::get_text(b, &n);
    EDIT_CHECK("edit/clipboard/distributed", distributed == true);
    EDIT_CHECK("edit/clipboard/distributed_content", n == 5 && text && memcmp(text, "XX\nYY", 5) == 0);
    EDIT_CHECK("edit/clipboard/distributed_cursors", vorn::edit::cursor_count(b) == 2);
    edit::key(b, k_undo);
    text = edit::get_text(b, &n);
    EDIT_CHECK("edit/clipboard/distributed_undo", n == 7 && text && memcmp(text, "aaa\nbbb", 7) == 0);
    EDIT_CHECK("edit/clipboard/distributed_undo_cursors", vorn::edit::cursor_count(b) == 2);
    free(s);
  }
  {
    Scene f;
    if (!f.open("aa\nbb", 5, true, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 0, 2);
    edit::add_cursor(b, 3);
    edit::set_cursor_selection(b, 1, 3, 5);
    const bool distributed = edit::paste_distributed(b, "ZZZ", 3);
    i32 n = 0;
    const char* text = edit::get_text(b, &n);
    EDIT_CHECK("edit/clipboard/mismatch_refused", distributed == false);
    EDIT_CHECK("edit/clipboard/mismatch_unchanged", n == 5 && text && memcmp(text, "aa\nbb", 5) == 0);
    edit::insert_text(b, "ZZZ", 3);
    text = edit::get_text(b, &n);
    EDIT_CHECK("edit/clipboard/fallback_all_carets", n == 7 && text && memcmp(text, "ZZZ\nZZZ", 7) == 0);
  }
  {
    Scene f;
    if (!f.open("cat\ndog\ncat\ncat", 15, true, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 0, 3);
    const bool selected = edit::select_all_occurrences(b);
    EDIT_CHECK("edit/occurrence/all_selected", selected == true);
    EDIT_CHECK("edit/occurrence/all_count", vorn::edit::cursor_count(b) == 3);
    edit::get_cursor(b, 1, cursor, sel_start, sel_end);
    EDIT_CHECK("edit/occurrence/all_second_span", sel_start == 8 && sel_end == 11);
    edit::get_cursor(b, 2, cursor, sel_start, sel_end);
    EDIT_CHECK("edit/occurrence/all_third_span", sel_start == 12 && sel_end == 15);
    edit::insert_codepoint(b, 122);
    i32 n = 0;
    const char* text = edit::get_text(b, &n);
    EDIT_CHECK("edit/occurrence/all_typed", n == 9 && text && memcmp(text, "z\ndog\nz\nz", 9) == 0);
  }
  {
    // A selection added at the next occurrence (found from the text's start) moves up from its
    // own caret's column, as the one it was found from does.
    Scene f;
    if (!f.open("xxxx\nab\nab\n", 11, true, true)) return false;
    const edit::Buffer b = f.b;
    edit::set_selection(b, 8, 10);
    const bool added = edit::add_cursor_at_next_occurrence(b);
    edit::key(b, k_up | k_shift);
    i32 c1 = 0, s1 = 0, e1 = 0;
    const bool read = edit::get_cursor(b, 0, cursor, sel_start, sel_end) && edit::get_cursor(b, 1, c1, s1, e1);
    EDIT_CHECK("edit/occurrence/an_added_selection_extends_up_from_its_caret's_column",
               added && read && cursor == 2 && sel_start == 2 && sel_end == 5 && c1 == 7 && s1 == 7 && e1 == 8);
  }
  {
    Scene f;
    if (!f.open("aaa\nbbb\nccc", 11, true, true)) return false;
    const edit::Buffer b = f.b;
    put(b, 0);
    EDIT_CHECK("edit/primary/starts_at_zero", vorn::edit::primary_index(b) == 0);
    edit::add_cursor(b, 8);
    EDIT_CHECK("edit/primary/follows_added", vorn::edit::primary_index(b) == 1);
    EDIT_CHECK("edit/primary/added_position", vorn::edit::primary_cursor(b) == 8);
    edit::add_cursor(b, 4);
    edit::normalize_cursors(b);
    EDIT_CHECK("edit/primary/survives_sort", vorn::edit::primary_cursor(b) == 4);
    EDIT_CHECK("edit/primary/sorted_index", vorn::edit::primary_index(b) == 1);
    EDIT_CHECK("edit/primary/not_first", vorn::edit::cursor(b) == 0);
    edit::insert_text(b, "X", 1);
    EDIT_CHECK("edit/primary/kept_after_edit", vorn::edit::primary_cursor(b) == 6);
    edit::collapse_cursors(b);
    EDIT_CHECK("edit/primary/collapse_resets", vorn::edit::primary_index(b) == 0);
  }
  {
    Scene f;
    if (!f.open("hello\nthere\nplease\nenter", 24, true, true)) return false;
    const edit::Buffer b = f.b;
    i32 s0 = 0, c0 = 0, s1 = 0, c1 = 0;
    glm::vec4 b0(0), b1(0);
    const bool rows_ok = text::get_row(f.t, 0, s0, c0, b0) && text::get_row(f.t, 1, s1, c1, b1);
    const f32 pitch = b0.y - b1.y;
    EDIT_CHECK("edit/column/pitch_valid", rows_ok && pitch > 0.0f);
    auto cursors_are = [&](const i32 (*spans)[2]) {
      for (i32 i = 0; i < 4; ++i) {
        if (!edit::get_cursor(b, i, cursor, sel_start, sel_end)) return false;
        if (sel_start != spans[i][0] || sel_end != spans[i][1] || cursor != spans[i][1]) return false;
      }
      return true;
    };
    bool dragged = edit::select_column(b, 0, 0.5f * pitch, 0, 3.5f * pitch);
    EDIT_CHECK("edit/column/vertical_ok", dragged == true);
    EDIT_CHECK("edit/column/vertical_count", vorn::edit::cursor_count(b) == 4);
    const i32 carets[4][2] = {{0, 0}, {6, 6}, {12, 12}, {19, 19}};
    const bool positions_ok = cursors_are(carets);
    EDIT_CHECK("edit/column/vertical_positions", positions_ok);
    bool zero_width = true;
    for (i32 i = 0; i < 4; ++i) zero_width = zero_width && edit::get_cursor(b, i, cursor, sel_start, sel_end) &&
                                             sel_start == sel_end;
    EDIT_CHECK("edit/column/vertical_zero_width", zero_width);
    EDIT_CHECK("edit/column/downward_primary_at_the_bottom",
               vorn::edit::primary_index(b) == 3 && vorn::edit::primary_cursor(b) == 19);
    dragged = edit::select_column(b, 0, 0.5f * pitch, 100000, 3.5f * pitch);
    EDIT_CHECK("edit/column/full_rows_ok", dragged == true);
    EDIT_CHECK("edit/column/full_rows_count", vorn::edit::cursor_count(b) == 4);
    const i32 spans[4][2] = {{0, 5}, {6, 11}, {12, 18}, {19, 24}};
    const bool spans_ok = cursors_are(spans);
    EDIT_CHECK("edit/column/full_rows_exclude_newline", spans_ok);
    edit::select_column(b, 0, 0.5f * pitch, 100000, 0.5f * pitch);
    EDIT_CHECK("edit/column/single_row_count", vorn::edit::cursor_count(b) == 1);
    edit::select_column(b, 0, 3.5f * pitch, 0, 0.5f * pitch);
    EDIT_CHECK("edit/column/upward_count", vorn::edit::cursor_count(b) == 4);
    EDIT_CHECK("edit/column/upward_primary_at_top", vorn::edit::primary_cursor(b) == 0);
    // An edge 0.4 of the way into a character takes that character's start.
    const glm::vec4 e = text::get_character_bounds(f.t, 1);
    edit::select_column(b, e.x + 0.4f * e.z, 0.5f * pitch, e.x + 0.4f * e.z, 0.5f * pitch);
    EDIT_CHECK("edit/column/edge_inside_a_character",
               vorn::edit::cursor_count(b) == 1 && edit::get_cursor(b, 0, cursor, sel_start, sel_end) && cursor == 1);
    // The carets a column drag makes move down from their own column.
    const glm::vec4 l = text::get_character_bounds(f.t, 2);
    edit::select_column(b, l.x, 0.5f * pitch, l.x, 1.5f * pitch);
    edit::key(b, k_down);
    i32 second = 0;
    const bool moved = edit::get_cursor(b, 0, cursor, sel_start, sel_end) && edit::get_cursor(b, 1, second, sel_start, sel_end);
    EDIT_CHECK("edit/column/carets_move_down_from_their_column", moved && cursor == 8 && second == 14);
    // A selection set by the caller or by select_lines extends down from its caret's column.
    edit::collapse_cursors(b);
    edit::set_cursor_selection(b, 0, 1, 2);
    edit::key(b, k_down | k_shift);
    const bool set_down = edit::get_cursor(b, 0, cursor, sel_start, sel_end) && cursor == 8 && sel_start == 1;
    edit::set_selection(b, 2, 2);
    edit::select_lines(b, false);
    edit::key(b, k_down | k_shift);
    EDIT_CHECK("edit/column/set_and_line_selections_extend_down_from_their_caret's_column",
               set_down && edit::get_cursor(b, 0, cursor, sel_start, sel_end) && cursor == 10 && sel_start == 0);
    edit::set_multi_cursor(b, false);
    dragged = edit::select_column(b, 0, 0.5f * pitch, 0, 3.5f * pitch);
    EDIT_CHECK("edit/column/refused_when_off", dragged == false);
  }
  return true;
}

}}  // namespace VORN_UNIT

void run_text_edit_tests() {
  using namespace VORN_UNIT;
  Renderer* r = current();
  if (!r || !draw::valid(r->_default_draw)) return;
  const i32 texts = parray<TextData*>::size(r->_texts), materials = parray<MaterialData*>::size(r->_materials);
  // Each group stops the sub-suite when a fixture text cannot be made.
  const bool made = movement() && composition_and_lines() && multi_cursor() && undo_with_cursors() &&
                    clipboard_and_columns();
  if (!made) return;
  EDIT_CHECK("edit/cleanup/texts_and_materials_released",
             parray<TextData*>::size(r->_texts) == texts && parray<MaterialData*>::size(r->_materials) == materials);
}

}  // namespace vorn::render::suite

#undef EDIT_CHECK
