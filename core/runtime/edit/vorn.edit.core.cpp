// The editing core of edit buffers: text primitives, the undo store, keys on one cursor, word
// boundaries, rows and points from the render text, and cursor normalisation.

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/edit/vorn.edit.internal.h"

namespace vorn::edit::core {

namespace {

constexpr i32 kMaxText = INT_MAX / 2;

bool is_break(u8 c) { return c == '\n'; }

// 0 blank, 1 word, 2 other, 3 line break.
i32 word_class(u8 c) {
  if (c == '\t' || c == 11 || c == 12 || c == ' ') return 0;
  if (c == 10 || c == 13) return 3;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 128) return 1;
  return 2;
}

u8 at(const EditBuffer& b, i32 i) {
  VORN_ASSERT(i >= 0 && i < length(b));
  return (u8)b.text.items[i];
}

void clear_goal(EditCursor& c) {
  c.has_goal_x = 0;
  c.goal_x = 0;
}

void set_caret(EditCursor& c, i32 p) {
  c.cursor = c.sel_start = c.sel_end = p;
  clear_goal(c);
}

void clamp_one(EditCursor& c, i32 n) {
  if (has_selection(c)) {
    c.sel_start = std::min(c.sel_start, n);
    c.sel_end = std::min(c.sel_end, n);
    if (c.sel_start == c.sel_end) c.cursor = c.sel_start;
  } else {
    c.sel_start = std::clamp(c.sel_start, 0, n);
    c.sel_end = c.sel_start;
  }
  c.cursor = std::clamp(c.cursor, 0, n);
}

void shift_others(EditState& s, i32 self, i32 w, i32 d) {
  for (i32 i = 0; i < s.cursor_count; ++i) {
    if (i == self) continue;
    EditCursor& c = s.cursors[i];
    c.cursor = shifted(c.cursor, w, d);
    c.sel_start = shifted(c.sel_start, w, d);
    c.sel_end = shifted(c.sel_end, w, d);
  }
}

void collapse_start(EditCursor& c) {
  if (!has_selection(c)) return;
  set_caret(c, range_lo(c));
}

void collapse_end(EditBuffer& b, EditCursor& c) {
  clamp_one(c, length(b));
  if (!has_selection(c)) return;
  set_caret(c, range_hi(c));
}

void prepare_selection(EditCursor& c) {
  if (!has_selection(c))
    c.sel_start = c.sel_end = c.cursor;
  else
    c.cursor = c.sel_end;
}

// ---------------------------------------------------------------------------
// The undo store

void drop_oldest_undo(EditState& s) {
  if (s.undo_top <= 0) return;
  const EditUndoRecord& oldest = s.undo_records[0];
  if (oldest.chars_at >= 0 && oldest.restore_len > 0) {
    const i32 n = std::min(oldest.restore_len, s.undo_chars_used);
    memmove(s.undo_chars, s.undo_chars + n, (size_t)(s.undo_chars_used - n));
    s.undo_chars_used -= n;
    for (i32 i = 1; i < s.undo_top; ++i)
      if (s.undo_records[i].chars_at >= 0) s.undo_records[i].chars_at -= n;
  }
  memmove(s.undo_records, s.undo_records + 1, sizeof(EditUndoRecord) * (size_t)(s.undo_top - 1));
  s.undo_top -= 1;
  if (s.undo_top == 0) s.undo_chars_used = 0;
}

void drop_oldest_redo(EditState& s) {
  if (s.redo_top >= kUndoRecords) return;
  const EditUndoRecord oldest = s.undo_records[kUndoRecords - 1];
  if (oldest.chars_at >= 0 && oldest.restore_len > 0) {
    const i32 n = oldest.restore_len;
    // The rest of the redo text lies below the oldest's bytes and moves up over them.
    memmove(s.undo_chars + s.redo_chars_start + n, s.undo_chars + s.redo_chars_start,
            (size_t)(oldest.chars_at - s.redo_chars_start));
    s.redo_chars_start += n;
    for (i32 i = s.redo_top; i < kUndoRecords - 1; ++i)
      if (s.undo_records[i].chars_at >= 0) s.undo_records[i].chars_at += n;
  }
  memmove(s.undo_records + s.redo_top + 1, s.undo_records + s.redo_top,
          sizeof(EditUndoRecord) * (size_t)(kUndoRecords - 1 - s.redo_top));
  s.redo_top += 1;
  if (s.redo_top == kUndoRecords) s.redo_chars_start = kUndoChars;
}

// One record: the bytes it stores (restore) are `bytes`, `restore_len` of them.
void record(EditState& s, i32 w, i32 restore_len, i32 remove_len, const char* bytes) {
  s.redo_top = kUndoRecords;
  s.redo_chars_start = kUndoChars;
  if (s.undo_top == kUndoRecords) drop_oldest_undo(s);
  if (restore_len > kUndoChars) {
    s.undo_top = 0;
    s.undo_chars_used = 0;
    return;
  }
  while (s.undo_top > 0 && s.undo_chars_used + restore_len > kUndoChars) drop_oldest_undo(s);
  EditUndoRecord& u = s.undo_records[s.undo_top++];
  u.at = w;
  u.restore_len = restore_len;
  u.remove_len = remove_len;
  u.group = (u32)s.edit_group;
  u.cursor_index = s.current_cursor;
  u.sel_start = s.current_sel_start;
  u.sel_end = s.current_sel_end;
  u.chars_at = restore_len > 0 ? s.undo_chars_used : -1;
  if (restore_len > 0) {
    memcpy(s.undo_chars + s.undo_chars_used, bytes, (size_t)restore_len);
    s.undo_chars_used += restore_len;
  }
}

// A deletion on cursor `self`: recorded, removed, the others shifted.
void delete_range(EditBuffer& b, i32 self, EditCursor& c, i32 w, i32 count) {
  const i32 n = length(b);
  if (w < 0 || w >= n || count <= 0) return;
  count = std::min(count, n - w);
  record(*b.state, w, count, 0, b.text.items + w);
  text_remove(b, w, count);
  shift_others(*b.state, self, w, -count);
  clear_goal(c);
}

void delete_selection(EditBuffer& b, i32 self, EditCursor& c) {
  clamp_all(b);
  if (!has_selection(c)) return;
  const i32 lo = range_lo(c), hi = range_hi(c);
  delete_range(b, self, c, lo, hi - lo);
  set_caret(c, lo);
}

void insert_recorded(EditBuffer& b, i32 self, EditCursor& c, const char* bytes, i32 count) {
  const i32 p = std::clamp(c.cursor, 0, length(b));
  if (count <= 0 || length(b) + (i64)count > kMaxText) return;
  const i32 before = length(b);
  text_insert(b, p, bytes, count);
  if (length(b) != before + count) return;  // the allocator refused
  record(*b.state, p, 0, count, nullptr);
  shift_others(*b.state, self, p, count);
  set_caret(c, p + count);
}

struct CursorEntry {
  i32 caret, sel_start, sel_end, index;
};

void shift_entry(CursorEntry& e, i32 w, i32 d) {
  e.caret = shifted(e.caret, w, d);
  e.sel_start = shifted(e.sel_start, w, d);
  e.sel_end = shifted(e.sel_end, w, d);
}

struct EntryList {
  CursorEntry items[kMaxCursors];
  i32 count = 0;

  void add(const CursorEntry& e, i32 w, i32 d) {
    for (i32 i = 0; i < count; ++i) shift_entry(items[i], w, d);
    for (i32 i = 0; i < count; ++i)
      if (items[i].index == e.index) {
        items[i] = e;
        return;
      }
    if (count < kMaxCursors) items[count++] = e;
  }
};

// A record's position and lengths cut to the text as it is now (composition previews change the
// text without records).
void fit_record(const EditBuffer& b, EditUndoRecord& r) {
  const i32 n = length(b);
  r.at = std::clamp(r.at, 0, n);
  r.remove_len = std::clamp(r.remove_len, 0, n - r.at);
}

// The record that takes a step back: its lengths swapped, nothing stored yet.
EditUndoRecord inverse(const EditUndoRecord& x) {
  EditUndoRecord r = x;
  r.restore_len = x.remove_len;
  r.remove_len = x.restore_len;
  r.chars_at = -1;
  return r;
}

bool undo_one(EditBuffer& b, EntryList& list) {
  EditState& s = *b.state;
  if (s.undo_top <= 0) return false;
  EditUndoRecord u = s.undo_records[s.undo_top - 1];
  fit_record(b, u);
  EditUndoRecord r = inverse(u);
  if (u.remove_len > 0) {
    if (s.undo_chars_used + u.remove_len >= kUndoChars) {
      r.restore_len = 0;
    } else {
      while (s.redo_top < kUndoRecords && s.redo_chars_start < s.undo_chars_used + u.remove_len) drop_oldest_redo(s);
      s.redo_chars_start -= u.remove_len;
      r.chars_at = s.redo_chars_start;
      memcpy(s.undo_chars + r.chars_at, b.text.items + u.at, (size_t)u.remove_len);
    }
    text_remove(b, u.at, u.remove_len);
  }
  if (u.restore_len > 0) {
    if (u.chars_at >= 0) text_insert(b, u.at, s.undo_chars + u.chars_at, u.restore_len);
    s.undo_chars_used = std::max(0, s.undo_chars_used - u.restore_len);
  }
  s.undo_top -= 1;
  s.redo_top -= 1;
  s.undo_records[s.redo_top] = r;
  list.add({u.at + u.restore_len, u.sel_start, u.sel_end, u.cursor_index}, u.at, u.restore_len - u.remove_len);
  return true;
}

bool redo_one(EditBuffer& b, EntryList& list) {
  EditState& s = *b.state;
  if (s.redo_top >= kUndoRecords) return false;
  EditUndoRecord r = s.undo_records[s.redo_top];
  fit_record(b, r);
  EditUndoRecord u = inverse(r);
  if (r.remove_len > 0) {
    if (s.undo_chars_used + r.remove_len > s.redo_chars_start) {
      u.restore_len = 0;
      u.remove_len = 0;
    } else {
      u.chars_at = s.undo_chars_used;
      memcpy(s.undo_chars + u.chars_at, b.text.items + r.at, (size_t)r.remove_len);
      s.undo_chars_used += r.remove_len;
    }
    text_remove(b, r.at, r.remove_len);
  }
  if (r.restore_len > 0) {
    if (r.chars_at >= 0) text_insert(b, r.at, s.undo_chars + r.chars_at, r.restore_len);
    s.redo_chars_start = std::min(kUndoChars, s.redo_chars_start + r.restore_len);
  }
  s.undo_records[s.undo_top] = u;
  s.undo_top += 1;
  s.redo_top += 1;
  if (s.redo_top == kUndoRecords) s.redo_chars_start = kUndoChars;
  const i32 caret = r.at + r.restore_len;
  list.add({caret, caret, caret, r.cursor_index}, r.at, r.restore_len - r.remove_len);
  return true;
}

void apply_entries(EditBuffer& b, const EntryList& list) {
  if (list.count == 0) return;
  EditState& s = *b.state;
  s.cursor_count = s.multi_cursor ? list.count : 1;
  for (i32 i = 0; i < s.cursor_count; ++i) {
    EditCursor& c = s.cursors[i];
    c.cursor = list.items[i].caret;
    c.sel_start = list.items[i].sel_start;
    c.sel_end = list.items[i].sel_end;
    c.primary = 0;
    clear_goal(c);
  }
  clamp_all(b);
  normalize_cursors(s);
}

// ---------------------------------------------------------------------------
// Rows

// The width of the character at byte p: 0 for a continuation byte or past the end, -1 for a
// zero-width character (which ends a row scan).
f32 char_width(EditBuffer& b, i32 p) {
  if (p < 0 || p >= length(b) || is_continuation(at(b, p))) return 0;
  const f32 w = render::text::get_character_bounds(b.text_handle, byte_to_cp(b, p)).z;
  return w > 0 ? w : -1.0f;
}

i32 row_length(const EditBuffer& b, i32 start) {
  const i32 n = length(b);
  if (start >= n) return 0;
  const void* nl = memchr(b.text.items + start, '\n', (size_t)(n - start));
  return nl ? (i32)((const char*)nl - (b.text.items + start)) + 1 : n - start;
}

// From the row's left x, the caret moves over each character whose right edge stays within
// the target.
i32 walk_row(EditBuffer& b, i32 start, f32 target) {
  EditRow row;
  if (!row_at(b, start, 0, row)) return length(b);
  f32 x = row.left_x;
  i32 p = start;
  for (i32 k = 0; k < row.length; ++k) {
    const f32 w = char_width(b, start + k);
    if (w < 0) break;
    if (x + w > target) break;
    x += w;
    ++p;
  }
  return p;
}

i32 previous_break_after(const EditBuffer& b, i32 p) {
  for (i32 i = std::min(p, length(b)) - 1; i >= 0; --i)
    if (is_break(at(b, i))) return i + 1;
  return 0;
}

i32 next_break(const EditBuffer& b, i32 p) {
  const i32 n = length(b);
  for (i32 i = std::max(p, 0); i < n; ++i)
    if (is_break(at(b, i))) return i;
  return n;
}

void vertical(EditBuffer& b, EditCursor& c, bool down, bool extend, i32 rows) {
  if (extend)
    prepare_selection(c);
  else if (down)
    collapse_end(b, c);
  else
    collapse_start(c);
  clamp_all(b);
  c.cursor = std::clamp(c.cursor, 0, length(b));
  const EditPositionInfo info = position_info(b, c.cursor);
  const f32 target = c.has_goal_x ? c.goal_x : info.x;
  i32 current = info.row_start, current_length = info.row_length, previous = info.prev_row_start;
  for (i32 r = 0; r < rows; ++r) {
    i32 next;
    if (down) {
      if (current_length <= 0) break;
      next = current + current_length;
    } else {
      if (previous == current) break;
      next = previous;
    }
    c.cursor = std::clamp(walk_row(b, next, target), 0, length(b));
    c.has_goal_x = 1;
    c.goal_x = target;
    if (extend) c.sel_end = c.cursor;
    if (down) {
      current = next;
      current_length = row_length(b, next);
    } else {
      current = next;
      // The row before the new current one: just after the last line break before its own.
      previous = current > 0 ? previous_break_after(b, current - 1) : 0;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Basics

i32 sequence_length(const EditBuffer& b, i32 p) {
  const i32 n = length(b);
  if (p < 0 || p >= n) return 0;
  const i32 len = std::min(lead_length(at(b, p)), n - p);
  i32 k = 1;
  while (k < len && is_continuation(at(b, p + k))) ++k;
  return k;
}

i32 character_start(const EditBuffer& b, i32 p) {
  p = std::clamp(p, 0, length(b));
  for (i32 q = p - 1; q >= 0 && q >= p - 3; --q)
    if (!is_continuation(at(b, q))) return q + sequence_length(b, q) > p ? q : p;
  return p;
}

void reset_state(EditState& s, bool single_line) {
  s.undo_top = 0;
  s.redo_top = kUndoRecords;
  s.undo_chars_used = 0;
  s.redo_chars_start = kUndoChars;
  s.cursors[0] = EditCursor{};
  s.cursor_count = 1;
  s.multi_cursor = 0;
  s.page_rows = 0;
  s.edit_group = 0;
  s.current_cursor = s.current_sel_start = s.current_sel_end = 0;
  s.single_line_mode = single_line ? 1 : 0;
}

void clamp_all(EditBuffer& b) {
  const i32 n = length(b);
  for (i32 i = 0; i < b.state->cursor_count; ++i) clamp_one(b.state->cursors[i], n);
}

i32 shifted(i32 p, i32 w, i32 d) {
  if (w >= p) return p;
  if (d < 0 && (i64)p <= (i64)w - d) return w;
  return p + d;
}

void text_remove(EditBuffer& b, i32 at, i32 count) {
  const i32 n = length(b);
  if (at < 0 || at >= n || count <= 0) return;
  count = std::min(count, n - at);
  memmove(b.text.items + at, b.text.items + at + count, (size_t)(n - at - count));
  b.text.count -= (u64)count;
  b.cache_byte = 0;
  b.cache_code_points = 0;
  b.text_dirty = 1;
  if (b.sync_depth == 0) sync_now(b);
}

void text_insert(EditBuffer& b, i32 at, const char* bytes, i32 count) {
  const i32 n = length(b);
  if (!bytes || count <= 0 || (i64)n + count > kMaxText) return;
  at = std::clamp(at, 0, n);
  // Bytes from inside the text itself are copied before the text may move.
  std::string own;
  if (b.text.items && bytes >= b.text.items && bytes < b.text.items + b.text.capacity) {
    own.assign(bytes, (size_t)count);
    bytes = own.data();
  }
  vn::array::resize(b.text, (u64)n + (u64)count);
  if (b.text.count != (u64)n + (u64)count) return;
  memmove(b.text.items + at + count, b.text.items + at, (size_t)(n - at));
  memcpy(b.text.items + at, bytes, (size_t)count);
  b.cache_byte = 0;
  b.cache_code_points = 0;
  b.text_dirty = 1;
  if (b.sync_depth == 0) sync_now(b);
}

void sync_begin(EditBuffer& b) { b.sync_depth += 1; }

void sync_end(EditBuffer& b) {
  if (b.sync_depth > 0) b.sync_depth -= 1;
  if (b.sync_depth == 0) sync_now(b);
}

void sync_now(EditBuffer& b) {
  if (!b.text_dirty) return;
  b.text_dirty = 0;
  render::text::set_text_buffer(b.text_handle, b.text.items ? b.text.items : "", length(b));
  render::text::commit(b.text_handle);
}

i32 byte_to_cp(EditBuffer& b, i32 byte) {
  const i32 n = length(b);
  if (byte <= 0 || n == 0) return 0;
  const i32 end = std::min(byte, n);
  i32 i = 0;
  u32 count = 0;
  if (b.cache_byte > 0 && b.cache_byte <= end) {
    i = b.cache_byte;
    count = b.cache_code_points;
  }
  while (i < end) {
    i += std::min(lead_length(at(b, i)), n - i);
    ++count;
  }
  // The cache keeps a code-point start (i may have stepped past an offset inside one).
  b.cache_byte = i;
  b.cache_code_points = count;
  return (i32)count;
}

i32 cp_to_byte(const EditBuffer& b, i32 code_points) {
  const i32 n = length(b);
  i32 i = 0;
  for (i32 k = 0; k < code_points && i < n; ++k) i += std::min(lead_length(at(b, i)), n - i);
  return i;
}

void remove_direct(EditBuffer& b, i32 self, i32 at_, i32 count) {
  const i32 n = length(b);
  if (at_ < 0 || at_ >= n || count <= 0) return;
  count = std::min(count, n - at_);
  text_remove(b, at_, count);
  shift_others(*b.state, self, at_, -count);
}

void insert_direct(EditBuffer& b, i32 self, i32 at_, const char* bytes, i32 count) {
  const i32 before = length(b);
  at_ = std::clamp(at_, 0, before);
  text_insert(b, at_, bytes, count);
  if (length(b) != before) shift_others(*b.state, self, at_, length(b) - before);
}

// ---------------------------------------------------------------------------
// Keys and insertions on one cursor

void apply_key(EditBuffer& b, EditCursor& c, i32 index, Key k) {
  EditState& s = *b.state;
  const bool extend = (k & keys::shift) != 0;
  const Key base = k & ~keys::shift;
  if (base >= 1 && base <= 127) {
    if (extend) return;
    if (base == '\n' && s.single_line_mode) return;
    delete_selection(b, index, c);
    const char ch = (char)base;
    insert_recorded(b, index, c, &ch, 1);
    return;
  }
  if (base < keys::left || base > keys::page_down) return;
  if (s.single_line_mode && (base == keys::up || base == keys::down)) {
    apply_key(b, c, index, (base == keys::up ? keys::left : keys::right) | (k & keys::shift));
    return;
  }
  switch (base) {
    case keys::left:
    case keys::right: {
      const bool back = base == keys::left;
      if (extend) {
        clamp_all(b);
        prepare_selection(c);
        c.sel_end = back ? std::max(0, c.sel_end - 1) : c.sel_end + 1;
        clamp_all(b);
        c.cursor = c.sel_end = std::min(c.sel_end, length(b));
      } else if (has_selection(c)) {
        if (back)
          collapse_start(c);
        else
          collapse_end(b, c);
      } else {
        c.cursor = back ? std::max(0, c.cursor - 1) : c.cursor + 1;
        clamp_all(b);
      }
      break;
    }
    case keys::word_left:
    case keys::word_right: {
      const bool back = base == keys::word_left;
      if (extend) {
        if (!has_selection(c)) c.sel_start = c.sel_end = c.cursor;
        c.cursor = back ? word_start_before(b, c.cursor) : word_end_after(b, c.cursor);
        c.sel_end = c.cursor;
      } else if (has_selection(c)) {
        if (back)
          collapse_start(c);
        else
          collapse_end(b, c);
      } else {
        c.cursor = back ? word_start_before(b, c.cursor) : word_end_after(b, c.cursor);
      }
      clamp_all(b);
      break;
    }
    case keys::line_start:
    case keys::line_end: {
      const bool start = base == keys::line_start;
      clamp_all(b);
      if (extend)
        prepare_selection(c);
      else
        collapse_start(c);
      if (s.single_line_mode)
        c.cursor = start ? 0 : length(b);
      else
        c.cursor = start ? previous_break_after(b, c.cursor) : next_break(b, c.cursor);
      if (extend) c.sel_end = c.cursor;
      break;
    }
    case keys::text_start:
    case keys::text_end: {
      const i32 to = base == keys::text_start ? 0 : length(b);
      if (extend) {
        prepare_selection(c);
        c.cursor = c.sel_end = to;
      } else {
        c.cursor = to;
        c.sel_start = c.sel_end = 0;
      }
      break;
    }
    case keys::delete_forward:
      if (has_selection(c))
        delete_selection(b, index, c);
      else if (c.cursor >= 0 && c.cursor < length(b))
        delete_range(b, index, c, c.cursor, 1);
      break;
    case keys::backspace:
      if (has_selection(c)) {
        delete_selection(b, index, c);
      } else {
        clamp_all(b);
        if (c.cursor > 0) {
          const i32 p = c.cursor - 1;
          delete_range(b, index, c, p, 1);
          set_caret(c, p);
        }
      }
      break;
    case keys::undo:
      if (!extend) undo_group(b);
      return;
    case keys::redo:
      if (!extend) redo_group(b);
      return;
    case keys::up:
    case keys::down:
    case keys::page_up:
    case keys::page_down: {
      const bool page = base == keys::page_up || base == keys::page_down;
      const i32 rows = page ? s.page_rows : 1;
      if (rows <= 0) return;
      vertical(b, c, base == keys::down || base == keys::page_down, extend, rows);
      return;  // the goal stays
    }
    default:
      return;
  }
  clamp_one(c, length(b));
  clear_goal(c);
}

void insert_at_cursor(EditBuffer& b, i32 index, const char* bytes, i32 count) {
  EditCursor& c = b.state->cursors[index];
  clamp_all(b);
  delete_selection(b, index, c);
  insert_recorded(b, index, c, bytes, count);
}

void undo_group(EditBuffer& b) {
  EditState& s = *b.state;
  if (s.undo_top <= 0) return;
  const u32 group = s.undo_records[s.undo_top - 1].group;
  EntryList list;
  sync_begin(b);
  while (s.undo_top > 0 && s.undo_records[s.undo_top - 1].group == group) undo_one(b, list);
  sync_end(b);
  apply_entries(b, list);
}

void redo_group(EditBuffer& b) {
  EditState& s = *b.state;
  if (s.redo_top >= kUndoRecords) return;
  const u32 group = s.undo_records[s.redo_top].group;
  EntryList list;
  sync_begin(b);
  while (s.redo_top < kUndoRecords && s.undo_records[s.redo_top].group == group) redo_one(b, list);
  sync_end(b);
  apply_entries(b, list);
}

// ---------------------------------------------------------------------------
// Words

i32 word_start_before(const EditBuffer& b, i32 p) {
  p = std::min(p, length(b));
  if (p <= 0) return 0;
  i32 q = p - 1;
  if (word_class(at(b, q)) == 3) return q;
  while (q > 0 && word_class(at(b, q)) == 0) --q;
  if (q == 0 && word_class(at(b, q)) == 0) return 0;
  if (word_class(at(b, q)) == 3) return q + 1;
  while (q > 0 && word_class(at(b, q - 1)) == word_class(at(b, q))) --q;
  return q;
}

i32 word_end_after(const EditBuffer& b, i32 p) {
  const i32 n = length(b);
  if (p >= n) return n;
  p = std::max(p, 0);
  const i32 cls = word_class(at(b, p));
  if (cls == 3) return p + 1;
  i32 q = p;
  if (cls == 0) {
    while (q < n && word_class(at(b, q)) == 0) ++q;
    return q;
  }
  while (q < n && word_class(at(b, q)) == cls) ++q;
  return q;
}

// ---------------------------------------------------------------------------
// Rows and points

bool row_at(EditBuffer& b, i32 start, i32 line, EditRow& out) {
  const i32 n = length(b);
  if (start < 0 || start >= n) return false;
  sync_now(b);
  const u32 t = b.text_handle;
  out.left_x = render::text::get_character_bounds(t, byte_to_cp(b, start)).x;
  out.right_x = out.left_x + 1000000.0f;
  const f32 y0 = render::text::get_line_offset(t, line), y1 = render::text::get_line_offset(t, line + 1);
  f32 h;
  if (y0 >= 0 && y1 >= 0) {
    h = y1 - y0;
  } else {
    const f32 pitch = render::text::get_line_pitch(t);
    h = pitch > 0 ? pitch : 1.0f;
  }
  out.top = 0;
  out.bottom = h;
  out.advance = h;
  out.length = row_length(b, start);
  return true;
}

i32 position_at_point(EditBuffer& b, f32 x, f32 y) {
  const i32 n = length(b);
  f32 base = 0;
  i32 line = 0;
  for (i32 i = 0; i < n; ++line) {
    EditRow row;
    if (!row_at(b, i, line, row) || row.length == 0) return n;
    if (i == 0 && y < base + row.top) return 0;
    if (y < base + row.bottom) {
      if (x < row.left_x) return i;
      if (x < row.right_x) {
        f32 run = row.left_x;
        for (i32 k = 0; k < row.length; ++k) {
          const f32 w = char_width(b, i + k);
          if (w < 0) break;
          if (x < run + w) return x >= run + w / 2 ? i + k + sequence_length(b, i + k) : i + k;
          run += w;
        }
      }
      const i32 end = i + row.length;
      return is_break(at(b, end - 1)) ? end - 1 : end;
    }
    base += row.advance;
    i += row.length;
  }
  return n;
}

EditPositionInfo position_info(EditBuffer& b, i32 p) {
  const i32 n = length(b);
  p = std::clamp(p, 0, n);
  EditPositionInfo info{0, 0, 1, 0, 0, 0};
  f32 y = 0;
  i32 previous = 0, line = 0;
  for (i32 i = 0; i < n; ++line) {
    EditRow row;
    if (!row_at(b, i, line, row) || row.length == 0) break;
    if (p < i + row.length) {
      f32 x = row.left_x;
      for (i32 k = i; k < p; ++k) x += std::max(0.0f, char_width(b, k));
      return {x, y, row.bottom - row.top, i, row.length, previous};
    }
    previous = i;
    y += row.advance;
    i += row.length;
  }
  // At the end: an empty row after the last one.
  info.row_start = n;
  info.prev_row_start = previous;
  return info;
}

// ---------------------------------------------------------------------------
// Cursors

void normalize_cursors(EditState& s) {
  if (s.cursor_count < 2) return;
  EditCursor* c = s.cursors;
  for (i32 i = 1; i < s.cursor_count; ++i) {
    const EditCursor v = c[i];
    i32 j = i;
    while (j > 0 && range_lo(c[j - 1]) > range_lo(v)) {
      c[j] = c[j - 1];
      --j;
    }
    c[j] = v;
  }
  i32 k = 0;
  for (i32 j = 1; j < s.cursor_count; ++j) {
    if (range_hi(c[k]) < range_lo(c[j])) {
      c[++k] = c[j];
      continue;
    }
    const i32 lo = range_lo(c[k]), hi = std::max(range_hi(c[k]), range_hi(c[j]));
    c[k].sel_start = lo;
    c[k].sel_end = c[k].cursor = hi;
    clear_goal(c[k]);
    if (c[j].primary) c[k].primary = 1;
  }
  s.cursor_count = k + 1;
  bool any = false;
  for (i32 i = 0; i < s.cursor_count; ++i) any = any || c[i].primary;
  if (!any) c[0].primary = 1;
}

void set_primary(EditState& s, i32 index) {
  for (i32 i = 0; i < s.cursor_count; ++i) s.cursors[i].primary = 0;
  if (index < 0 || index >= s.cursor_count) index = 0;
  s.cursors[index].primary = 1;
}

}  // namespace vorn::edit::core
