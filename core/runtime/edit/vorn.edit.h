#pragma once

// Text-edit buffers: an editable UTF-8 text with up to 64 cursors and selections, an undo
// history of fixed size, an input-method composition and a render text object that shows the
// text and answers where its characters are. Buffers live in one handle array; every operation
// takes the buffer handle first and does nothing (answering 0, false, null or an empty text)
// for a dead or zero handle. Positions are byte offsets unless an operation says code points;
// positions handed in are clamped to the text. Main thread only.
//
// The first cursor is the first live cursor (after normalising, the one with the lowest range
// start); cursor, selection, copy, duplicate and composition act on it. Key and insertion
// requests reach every cursor, as one undo step.

#include "core/runtime/core/vn/types.h"

namespace vorn::edit {

using Buffer = u32;
using Key = u32;

// Key codes. 1 to 127 insert that character; `shift` or-ed to a movement key extends the
// selection (with a character, undo or redo the key does nothing). Other values do nothing.
namespace keys {
constexpr Key left = 0x10000;
constexpr Key right = 0x10001;
constexpr Key up = 0x10002;
constexpr Key down = 0x10003;
constexpr Key line_start = 0x10004;
constexpr Key line_end = 0x10005;
constexpr Key text_start = 0x10006;
constexpr Key text_end = 0x10007;
constexpr Key delete_forward = 0x10008;
constexpr Key backspace = 0x10009;
constexpr Key undo = 0x1000A;
constexpr Key redo = 0x1000B;
constexpr Key word_left = 0x1000C;
constexpr Key word_right = 0x1000D;
constexpr Key page_up = 0x1000E;
constexpr Key page_down = 0x1000F;
constexpr Key shift = 0x40000000;
}  // namespace keys

constexpr i32 kMaxCursors = 64;

// ---------------------------------------------------------------------------
// Buffers

// A new buffer over a render text (not owned; its markup is switched off): empty text, one
// cursor at 0, multi-line, multi-cursor off. 0 when the string table is not running.
Buffer create(u32 render_text);
void destroy(Buffer b);
bool valid(Buffer b);
u32 get_render_text(Buffer b);
// Resets cursors, undo history, multi-cursor and page rows; the text stays.
void set_multiline(Buffer b, bool multiline);
bool is_multiline(Buffer b);
// Rows moved by page up and down (at least 1).
void set_page_rows(Buffer b, i32 rows);
// Code points whose first byte lies before the offset (one inside a code point counts it).
i32 byte_to_cp(Buffer b, i32 byte);
// The byte offset after that many code points, at most the length.
i32 cp_to_byte(Buffer b, i32 code_points);
// Replaces the text and resets the state as multi-line (the multi-cursor switch stays); ends
// any composition.
void set_text(Buffer b, const char* bytes, i32 length);
// The text, zero-terminated (the zero is not counted); "" for a dead buffer.
const char* get_text(Buffer b, i32* length);

// ---------------------------------------------------------------------------
// The first cursor

i32 cursor(Buffer b);
// False without a selection; otherwise its range, lower end first.
bool get_selection(Buffer b, i32& start, i32& end);
bool has_selection(Buffer b);
void clear_selection(Buffer b);
// The caret goes to `end`.
void set_selection(Buffer b, i32 start, i32 end);
void select_all(Buffer b);
// The run of word bytes (letters, digits, '_', bytes from 128) at or just before the position.
void select_word(Buffer b, i32 position);
// The line holding the position, without its line break.
void select_line(Buffer b, i32 position);
// A copy of the selection after it, selected; without one, the line copied below it.
void duplicate(Buffer b);
void delete_word_left(Buffer b);
void delete_word_right(Buffer b);
// A new zero-terminated copy of the selected bytes (free it with free); null without one.
char* copy_selection(Buffer b);

// ---------------------------------------------------------------------------
// Requests and pointer input

void key(Buffer b, Key k);
// Points are in the render text's layout units: x from its left edge, y down from its top.
void click(Buffer b, f32 x, f32 y);
// Two clicks select the word, three or more the line (all of a single-line text).
void click_count(Buffer b, f32 x, f32 y, i32 clicks);
void drag(Buffer b, f32 x, f32 y);
// The bytes replace the selection at every cursor.
void insert_text(Buffer b, const char* bytes, i32 length);
// Below 128 a key request; otherwise the code point's UTF-8 form (none above U+10FFFF).
void insert_codepoint(Buffer b, u32 code_point);

// ---------------------------------------------------------------------------
// Input-method composition: a preview range at the first cursor that never enters the history

void composition_update(Buffer b, const char* bytes, i32 length);
// Replaces the preview by the bytes as one undo step and ends the composition.
void composition_commit(Buffer b, const char* bytes, i32 length);
void composition_cancel(Buffer b);
bool composition_active(Buffer b);
bool composition_range(Buffer b, i32& start, i32& end);

// ---------------------------------------------------------------------------
// Several cursors (refused, false, while multi-cursor editing is off or 64 cursors are live)

// Switching off leaves the first cursor.
void set_multi_cursor(Buffer b, bool on);
bool is_multi_cursor(Buffer b);
i32 cursor_count(Buffer b);
// The caret of the primary cursor (the one most recently added).
i32 primary_cursor(Buffer b);
i32 primary_index(Buffer b);
// A caret at the position, made primary; refused where a caret already stands. Not normalised.
bool add_cursor(Buffer b, i32 position);
void collapse_cursors(Buffer b);
// Sorts by range start and merges overlapping or touching ranges and equal carets.
void normalize_cursors(Buffer b);
bool add_cursor_at_point(Buffer b, f32 x, f32 y);
// One cursor per display row between the two points, each selecting from x0 to x1 in its row.
bool select_column(Buffer b, f32 x0, f32 y0, f32 x1, f32 y1);
// A caret one row below the lowest cursor (or above the highest), keeping its column.
bool add_cursor_vertical(Buffer b, bool down);
// Without a selection selects the word at the first cursor; otherwise adds a cursor selecting
// the next occurrence of the first cursor's selected bytes.
bool add_cursor_at_next_occurrence(Buffer b);
// False for an index outside the live cursors; otherwise its caret and range (lo, hi).
bool get_cursor(Buffer b, i32 index, i32& caret, i32& start, i32& end);
// Every cursor selects its line (with the line break: the one after it, or on a last line
// without one the one before it).
void select_lines(Buffer b, bool with_line_break);
// Sets one cursor's selection (clamped), the caret at `end`; no normalising.
bool set_cursor_selection(Buffer b, i32 index, i32 start, i32 end);
bool has_any_selection(Buffer b);
// Every cursor's range joined by line breaks (free it with free); null and 0 when no cursor
// has a selection. `count` gets the number of cursors.
char* copy_all(Buffer b, i32* count);
// One line of the text per cursor, as one undo step; refused (false, nothing changed) when
// the line count differs from the cursor count, fewer than 2 cursors exist, or over 64 lines.
bool paste_distributed(Buffer b, const char* bytes, i32 length);
bool select_all_occurrences(Buffer b);

}  // namespace vorn::edit
