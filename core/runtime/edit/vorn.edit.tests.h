#pragma once

// What the edit-buffer checks share: a driver that reads a byte string as a starting text and a
// list of operations (keys, insertions, clicks, compositions, cursor additions, undo and redo)
// and runs them on a buffer, checking after every step that the text, the cursors and the undo
// store stay consistent and that the first cursor never rests inside a UTF-8 sequence after a
// key, an insertion or a selection the caller sets. The suite "edit" feeds it random bytes; the
// fuzz target "edit-keys" feeds it libFuzzer's.

#include <cstdlib>
#include <string>

#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/edit/vorn.edit.internal.h"

namespace vorn::edit::testing {

struct ScriptReader {
  const u8* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  u8 byte() { return at < size ? data[at++] : 0; }
  i32 small() { return (i32)byte() - 16; }  // positions a little outside the text too
  f32 coord() { return (f32)((i32)byte() - 32) * 0.5f; }
};

// Inside a character by the render text's rule: after a lead byte within three bytes before p
// whose sequence (cut at the first byte that is no continuation) still covers p. A position
// before a stray continuation byte lies between characters.
inline bool inside_sequence(const char* text, i32 n, i32 p) {
  if (p <= 0 || p >= n) return false;
  auto continuation = [&](i32 i) { return ((u8)text[i] & 0xC0) == 0x80; };
  if (!continuation(p)) return false;
  i32 q = p - 1;
  while (q > 0 && q > p - 3 && continuation(q)) --q;
  if (continuation(q)) return false;
  const u8 lead = (u8)text[q];
  const i32 length = (lead & 0xF8) == 0xF0 ? 4 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xE0) == 0xC0 ? 2 : 1;
  return p - q < length;
}

// "" while everything holds; otherwise what broke.
inline std::string check_buffer(Buffer b, bool first_on_boundary) {
  EditBuffer* e = buffer_of(b);
  if (!e) return "the buffer is gone";
  i32 n = -1;
  const char* text = get_text(b, &n);
  if (n != core::length(*e) || text[n] != 0) return "get_text disagrees with the text";
  const EditState& s = *e->state;
  if (s.cursor_count < 1 || s.cursor_count > kMaxCursors) return "cursor count out of range";
  for (i32 i = 0; i < s.cursor_count; ++i) {
    i32 caret, lo, hi;
    if (!get_cursor(b, i, caret, lo, hi)) return "a live cursor does not answer";
    if (caret < 0 || caret > n || lo < 0 || hi > n || lo > hi) return "cursor " + std::to_string(i) + " outside the text";
  }
  if (first_on_boundary) {
    const EditCursor& c = s.cursors[0];
    if (inside_sequence(text, n, c.cursor) || inside_sequence(text, n, c.sel_start) ||
        inside_sequence(text, n, c.sel_end))
      return "the first cursor rests inside a UTF-8 sequence";
  }
  i32 cs, ce;
  if (composition_range(b, cs, ce) && (cs < 0 || ce < cs || ce > n)) return "the composition lies outside the text";
  if (s.undo_top < 0 || s.undo_top > s.redo_top || s.redo_top > kUndoRecords) return "undo and redo slots overlap";
  if (s.undo_chars_used < 0 || s.undo_chars_used > s.redo_chars_start || s.redo_chars_start > kUndoChars)
    return "undo and redo text overlap";
  for (i32 i = 0; i < s.undo_top; ++i) {
    const EditUndoRecord& r = s.undo_records[i];
    if (r.chars_at >= 0 && (r.chars_at + r.restore_len > s.undo_chars_used)) return "an undo record's bytes lie outside";
  }
  for (i32 i = s.redo_top; i < kUndoRecords; ++i) {
    const EditUndoRecord& r = s.undo_records[i];
    if (r.chars_at >= 0 && (r.chars_at < s.redo_chars_start || r.chars_at + r.restore_len > kUndoChars))
      return "a redo record's bytes lie outside";
  }
  return "";
}

// Runs the script on `b`: the first byte sets the modes, the next gives the starting text's
// length, then the text, then one operation per byte with its arguments after it.
inline std::string run_script(Buffer b, const u8* data, size_t size) {
  static const Key named[] = {keys::left,      keys::right,      keys::up,        keys::down,
                              keys::line_start, keys::line_end,  keys::text_start, keys::text_end,
                              keys::delete_forward, keys::backspace, keys::undo,  keys::redo,
                              keys::word_left, keys::word_right, keys::page_up,   keys::page_down};
  ScriptReader in{data, size};
  const u8 modes = in.byte();
  const i32 length = in.byte();
  std::string start;
  for (i32 i = 0; i < length && !in.done(); ++i) start += (char)in.byte();
  set_text(b, start.data(), (i32)start.size());
  set_multiline(b, (modes & 1) == 0);
  set_multi_cursor(b, (modes & 2) != 0);
  if (modes & 4) set_page_rows(b, (modes >> 4) & 3);
  i32 n = 0;
  // Duplicating a whole text doubles it: a script stops once its text has grown large.
  while (!in.done() && (get_text(b, &n), n) < 8192) {
    const u8 op = in.byte();
    bool snapped = false;
    switch (op % 24) {
      case 0: case 1: case 2: case 3: case 4: {
        const u8 k = in.byte();
        key(b, named[k % 16] | ((k & 0x10) ? keys::shift : 0));
        snapped = true;
        break;
      }
      case 5: key(b, (Key)(in.byte() & 0x7F)); snapped = true; break;
      case 6: {
        char bytes[8];
        const i32 n = in.byte() % 8;
        for (i32 i = 0; i < n; ++i) bytes[i] = (char)in.byte();
        insert_text(b, bytes, n);
        snapped = true;
        break;
      }
      case 7: insert_codepoint(b, (u32)in.byte() << (in.byte() % 14)); break;
      case 8: set_selection(b, in.small(), in.small()); snapped = true; break;
      case 9: { const f32 x = in.coord(); click(b, x, in.coord()); snapped = true; break; }
      case 10: { const f32 x = in.coord(); drag(b, x, in.coord()); snapped = true; break; }
      case 11: {
        char bytes[4];
        const i32 n = in.byte() % 5;
        for (i32 i = 0; i < n; ++i) bytes[i] = (char)in.byte();
        const bool active = composition_active(b);
        composition_update(b, bytes, n);
        snapped = n > 0 || active;
        break;
      }
      case 12: {
        char bytes[4];
        const i32 n = in.byte() % 5;
        for (i32 i = 0; i < n; ++i) bytes[i] = (char)in.byte();
        const bool active = composition_active(b);
        composition_commit(b, bytes, n);
        snapped = n > 0 || active;
        break;
      }
      case 13: {
        const bool active = composition_active(b);
        composition_cancel(b);
        snapped = active;
        break;
      }
      case 14: add_cursor(b, in.small()); break;
      case 15: add_cursor_vertical(b, in.byte() & 1); break;
      case 16: { const f32 x = in.coord(); add_cursor_at_point(b, x, in.coord()); break; }
      case 17: {
        const f32 x0 = in.coord(), y0 = in.coord(), x1 = in.coord();
        select_column(b, x0, y0, x1, in.coord());
        break;
      }
      case 18: (in.byte() & 1) ? select_all_occurrences(b) : add_cursor_at_next_occurrence(b); break;
      case 19: {
        i32 count = 0;
        char* all = copy_all(b, &count);
        if (all) paste_distributed(b, all, (i32)strlen(all));
        free(all);
        free(copy_selection(b));
        break;
      }
      case 20: (in.byte() & 1) ? delete_word_left(b) : delete_word_right(b); snapped = true; break;
      case 21: duplicate(b); break;
      case 22: {
        const u8 which = in.byte();
        if (which & 1) select_lines(b, which & 2);
        else if (which & 2) select_word(b, in.small());
        else click_count(b, in.coord(), in.coord(), which >> 2 & 3);
        break;
      }
      default: {
        const u8 which = in.byte();
        if (which & 1) normalize_cursors(b);
        else if (which & 2) collapse_cursors(b);
        else {
          const i32 index = which >> 2 & 3;
          const i32 start = in.small();
          snapped = set_cursor_selection(b, index, start, in.small()) && index == 0;
        }
        break;
      }
    }
    std::string broke = check_buffer(b, snapped);
    if (!broke.empty()) return broke + " after operation " + std::to_string(op % 24) + " at byte " + std::to_string(in.at);
  }
  return "";
}

}  // namespace vorn::edit::testing
