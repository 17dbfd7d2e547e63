#pragma once

// The records behind an edit buffer and the editing core that vorn.edit.cpp drives: one key or
// one insertion on one cursor record, the fixed undo store (99 records, 999 bytes of text, undo
// from the low end and redo from the high end), word boundaries, rows and points taken from
// the render text, and cursor normalisation. Every position is a byte offset.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/edit/vorn.edit.h"

namespace vorn::edit {

constexpr i32 kUndoRecords = 99;
constexpr i32 kUndoChars = 999;

struct EditCursor {
  i32 cursor;
  i32 sel_start;
  i32 sel_end;  // equal ends: no selection
  u8 has_goal_x;
  u8 primary;
  f32 goal_x;  // the column vertical moves keep, in character-bounds units
};

struct EditUndoRecord {
  i32 at;
  i32 restore_len;  // bytes applying the record inserts (stored at chars_at)
  i32 remove_len;   // bytes applying the record removes
  i32 chars_at;     // -1 when nothing is stored
  u32 group;
  i32 cursor_index;
  i32 sel_start;  // the cursor's selection before the edit
  i32 sel_end;
};
static_assert(sizeof(EditUndoRecord) == 32);

struct EditState {
  EditCursor cursors[kMaxCursors];
  i32 cursor_count;
  u8 multi_cursor;
  i32 page_rows;
  u8 single_line_mode;
  EditUndoRecord undo_records[kUndoRecords];
  char undo_chars[kUndoChars];
  i16 undo_top;  // undo records in [0, undo_top)
  i16 redo_top;  // redo records in [redo_top, 99)
  i32 undo_chars_used;
  i32 redo_chars_start;
  i32 edit_group;
  i32 current_cursor;
  i32 current_sel_start;
  i32 current_sel_end;
};

struct EditBuffer {
  vn::Array<char> text;
  u32 text_handle = 0;
  EditState* state = nullptr;
  u32 handle = 0;
  i32 composition_start = -1;
  i32 composition_end = -1;
  i32 cache_byte = 0;
  u32 cache_code_points = 0;
  // While above 0 the text goes to the render text once, when the outermost scope ends.
  i32 sync_depth = 0;
  u8 text_dirty = 0;

  explicit EditBuffer(vn::Allocator* a) : text(a, 1) {}
};

// What the core knows of one row (a logical line, its line break included).
struct EditRow {
  f32 left_x, right_x, top, bottom, advance;
  i32 length;
};

struct EditPositionInfo {
  f32 x, y, height;
  i32 row_start, row_length, prev_row_start;
};

// The record behind a live handle; null otherwise.
EditBuffer* buffer_of(Buffer b);

namespace core {

inline i32 length(const EditBuffer& b) { return (i32)b.text.count; }
inline bool is_continuation(u8 c) { return (c & 0xC0) == 0x80; }
// Bytes of the code point whose lead byte is c, by the rule the render text counts with.
inline i32 lead_length(u8 c) {
  if ((c & 0xF8) == 0xF0) return 4;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xE0) == 0xC0) return 2;
  return 1;
}
// The code point starting at p: its lead length, cut at a byte that is no continuation and at
// the end, so a cut sequence or a stray byte is one character.
i32 sequence_length(const EditBuffer& b, i32 p);
// p clamped to the text, moved back to the start of the character holding it when it lies
// inside one (after a lead byte whose sequence covers it).
i32 character_start(const EditBuffer& b, i32 p);

void reset_state(EditState& s, bool single_line);
inline bool has_selection(const EditCursor& c) { return c.sel_start != c.sel_end; }
inline i32 range_lo(const EditCursor& c) {
  return has_selection(c) ? (c.sel_start < c.sel_end ? c.sel_start : c.sel_end) : c.cursor;
}
inline i32 range_hi(const EditCursor& c) {
  return has_selection(c) ? (c.sel_start > c.sel_end ? c.sel_start : c.sel_end) : c.cursor;
}
void clamp_all(EditBuffer& b);
// p after an edit of d bytes at w (d < 0: a removal).
i32 shifted(i32 p, i32 w, i32 d);

// Text primitives: each change reaches the render text (at once, or when the sync scope ends).
void text_remove(EditBuffer& b, i32 at, i32 count);
void text_insert(EditBuffer& b, i32 at, const char* bytes, i32 count);
void sync_begin(EditBuffer& b);
void sync_end(EditBuffer& b);
// Hands the text to the render text now when it changed since the last time.
void sync_now(EditBuffer& b);
i32 byte_to_cp(EditBuffer& b, i32 byte);
i32 cp_to_byte(const EditBuffer& b, i32 code_points);

// Direct changes (no undo record) on behalf of cursor `self`: the other cursors shift.
void remove_direct(EditBuffer& b, i32 self, i32 at, i32 count);
void insert_direct(EditBuffer& b, i32 self, i32 at, const char* bytes, i32 count);

void apply_key(EditBuffer& b, EditCursor& c, i32 index, Key k);
void insert_at_cursor(EditBuffer& b, i32 index, const char* bytes, i32 count);
void undo_group(EditBuffer& b);
void redo_group(EditBuffer& b);

i32 word_start_before(const EditBuffer& b, i32 p);
i32 word_end_after(const EditBuffer& b, i32 p);
bool row_at(EditBuffer& b, i32 start, i32 line, EditRow& out);
i32 position_at_point(EditBuffer& b, f32 x, f32 y);
EditPositionInfo position_info(EditBuffer& b, i32 p);

void normalize_cursors(EditState& s);
void set_primary(EditState& s, i32 index);

}  // namespace core
}  // namespace vorn::edit
