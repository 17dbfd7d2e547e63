// Edit buffers: the registry, the operations by handle, requests that reach every cursor, the
// input-method composition and the operations on several cursors. The editing core is in
// vorn.edit.core.cpp.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/edit/vorn.edit.internal.h"

namespace vorn::edit {

namespace {

using namespace core;
using Registry = parray<EditBuffer*>;

// Made on the first create; freed when the last buffer goes, so the "strings" allocator ends
// with nothing of it left.
Registry* g_handles = nullptr;

EditBuffer* lookup(Buffer b) {
  if (!b || !g_handles || !Registry::valid(*g_handles, b)) return nullptr;
  return (*g_handles)[b];
}

EditCursor& first(EditBuffer& e) { return e.state->cursors[0]; }

char* copy_bytes(const char* bytes, i32 count) {
  char* out = (char*)malloc((size_t)count + 1);
  if (!out) return nullptr;
  if (count > 0) memcpy(out, bytes, (size_t)count);
  out[count] = 0;
  return out;
}

// Keeps every live cursor off the inside of a UTF-8 sequence.
void snap(EditBuffer& e, bool forward) {
  const i32 n = length(e);
  auto one = [&](i32 p) {
    p = std::clamp(p, 0, n);
    if (forward) {
      while (p < n && is_continuation((u8)e.text.items[p])) ++p;
    } else {
      while (p > 0 && p < n && is_continuation((u8)e.text.items[p])) --p;
    }
    return p;
  };
  EditState& s = *e.state;
  for (i32 i = 0; i < s.cursor_count; ++i) {
    EditCursor& c = s.cursors[i];
    c.cursor = one(c.cursor);
    c.sel_start = one(c.sel_start);
    c.sel_end = one(c.sel_end);
  }
  normalize_cursors(s);
}

// A request that reaches every cursor, from the last to the first, as one edit group.
template <typename Fn>
void request(EditBuffer& e, Fn&& on_cursor) {
  EditState& s = *e.state;
  s.edit_group += 1;
  normalize_cursors(s);
  sync_begin(e);
  for (i32 i = s.cursor_count - 1; i >= 0; --i) {
    EditCursor& c = s.cursors[i];
    s.current_cursor = i;
    s.current_sel_start = c.sel_start;
    s.current_sel_end = c.sel_end;
    on_cursor(c, i);
  }
  normalize_cursors(s);
  sync_end(e);
}

void key_request(EditBuffer& e, Key k) {
  const Key base = k & ~(keys::shift | 0x20000000u);
  if (base == keys::undo || base == keys::redo) {
    if (k & keys::shift) return;
    if (base == keys::undo)
      undo_group(e);
    else
      redo_group(e);
    return;
  }
  request(e, [&](EditCursor& c, i32 i) { apply_key(e, c, i, k); });
}

void insert_request(EditBuffer& e, const char* bytes, i32 count) {
  if (!bytes || count <= 0) return;
  request(e, [&](EditCursor&, i32 i) { insert_at_cursor(e, i, bytes, count); });
}

void set_first_selection(EditBuffer& e, i32 start, i32 end) {
  EditCursor& c = first(e);
  c.sel_start = character_start(e, start);
  c.sel_end = character_start(e, end);
  c.cursor = c.sel_end;
  c.has_goal_x = 0;
  c.goal_x = 0;
}

i32 line_start_at(const EditBuffer& e, i32 p) {
  for (i32 i = std::min(p, length(e)) - 1; i >= 0; --i)
    if (e.text.items[i] == '\n') return i + 1;
  return 0;
}

i32 line_end_at(const EditBuffer& e, i32 p) {
  const i32 n = length(e);
  for (i32 i = std::max(p, 0); i < n; ++i)
    if (e.text.items[i] == '\n') return i;
  return n;
}

bool word_byte(u8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 128;
}

void select_word_at(EditBuffer& e, i32 p) {
  const i32 n = length(e);
  p = std::clamp(p, 0, n);
  const char* t = e.text.items;
  i32 lo = p, hi = p;
  if (p < n && word_byte((u8)t[p])) {
    while (lo > 0 && word_byte((u8)t[lo - 1])) --lo;
    while (hi < n && word_byte((u8)t[hi])) ++hi;
  } else if (p > 0 && word_byte((u8)t[p - 1])) {
    while (lo > 0 && word_byte((u8)t[lo - 1])) --lo;
  }
  set_first_selection(e, lo, hi);
}

// A new live cursor at the end of the list.
bool append_cursor(EditState& s, const EditCursor& c) {
  if (s.cursor_count >= kMaxCursors) return false;
  s.cursors[s.cursor_count] = c;
  s.cursors[s.cursor_count].primary = 0;
  s.cursor_count += 1;
  set_primary(s, s.cursor_count - 1);
  return true;
}

EditCursor caret_at(i32 p) { return EditCursor{p, p, p, 0, 0, 0}; }

bool can_add(const EditState& s) { return s.multi_cursor && s.cursor_count < kMaxCursors; }

// The byte in display row `row` nearest x; false when the render text has no such row.
bool nearest_in_row(EditBuffer& e, i32 row, f32 x, i32& out) {
  i32 first_cp = 0, count = 0;
  glm::vec4 bounds(0);
  if (!render::text::get_row(e.text_handle, row, first_cp, count, bounds) || count <= 0) return false;
  const i32 lo = cp_to_byte(e, first_cp);
  i32 hi = cp_to_byte(e, first_cp + count);
  while (hi > lo && (e.text.items[hi - 1] == '\n' || e.text.items[hi - 1] == '\r')) --hi;
  i32 p = hi;
  for (i32 k = 0; k < count; ++k) {
    const glm::vec4 cb = render::text::get_character_bounds(e.text_handle, first_cp + k);
    if (cb.x + cb.z / 2 > x) {
      p = cp_to_byte(e, first_cp + k);
      break;
    }
  }
  out = std::clamp(p, lo, hi);
  return true;
}

i32 display_row_of(EditBuffer& e, i32 byte) {
  const i32 total = byte_to_cp(e, length(e));
  if (total <= 0) return -1;
  return render::text::get_row_of(e.text_handle, std::min(byte_to_cp(e, byte), total - 1));
}

// A whole code point at or before the caret as the selection, so that one delete takes it.
void select_code_point(EditBuffer& e, EditCursor& c, bool forward) {
  if (has_selection(c)) return;
  const i32 n = length(e), p = c.cursor;
  if (forward) {
    if (p < 0 || p >= n - 1) return;
    const i32 len = sequence_length(e, p);
    if (len > 1) {
      c.sel_start = p;
      c.sel_end = c.cursor = p + len;
    }
    return;
  }
  if (p < 2 || p > n) return;
  i32 q = p - 1;
  while (q > 0 && p - q < 4 && is_continuation((u8)e.text.items[q])) --q;
  if (q < p - 1 && q + sequence_length(e, q) >= p) {
    c.sel_start = q;
    c.sel_end = c.cursor = p;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffers

EditBuffer* buffer_of(Buffer b) { return lookup(b); }

Buffer create(u32 render_text) {
  vn::Allocator* a = strings::alloc();
  if (!a) {
    spdlog::error("vorn / edit / create: the string table is not running\n");
    return 0;
  }
  if (!g_handles) g_handles = VN_NEW_TAG(a, "handles", Registry, a);
  EditBuffer* e = VN_NEW_TAG(a, "create", EditBuffer, a);
  e->state = (EditState*)VN_ALLOC_TAG(a, sizeof(EditState), alignof(EditState), "create");
  if (!e->state) {
    VN_DELETE(a, e);
    return 0;
  }
  memset((void*)e->state, 0, sizeof(EditState));
  reset_state(*e->state, false);
  e->text_handle = render_text;
  const Buffer h = Registry::add(*g_handles, e);
  if (!h) {
    a->deallocate(e->state);
    VN_DELETE(a, e);
    return 0;
  }
  e->handle = h;
  render::text::set_enable_markup(render_text, false);
  // Keystrokes change a paragraph or a few: the render text lays out only those again.
  render::text::set_keep_layout(render_text, true);
  return h;
}

void destroy(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  vn::Allocator* a = g_handles->_allocator;
  render::text::set_keep_layout(e->text_handle, false);
  Registry::remove(*g_handles, b, nullptr);
  a->deallocate(e->state);
  VN_DELETE(a, e);
  if (Registry::size(*g_handles) == 0) {
    VN_DELETE(a, g_handles);
    g_handles = nullptr;
  }
}

bool valid(Buffer b) { return lookup(b) != nullptr; }

u32 get_render_text(Buffer b) {
  EditBuffer* e = lookup(b);
  return e ? e->text_handle : 0;
}

void set_multiline(Buffer b, bool multiline) {
  if (EditBuffer* e = lookup(b)) reset_state(*e->state, !multiline);
}

bool is_multiline(Buffer b) {
  EditBuffer* e = lookup(b);
  return e && !e->state->single_line_mode;
}

void set_page_rows(Buffer b, i32 rows) {
  if (EditBuffer* e = lookup(b)) e->state->page_rows = std::max(rows, 1);
}

i32 byte_to_cp(Buffer b, i32 byte) {
  EditBuffer* e = lookup(b);
  return e ? core::byte_to_cp(*e, byte) : 0;
}

i32 cp_to_byte(Buffer b, i32 code_points) {
  EditBuffer* e = lookup(b);
  return e ? core::cp_to_byte(*e, code_points) : 0;
}

void set_text(Buffer b, const char* bytes, i32 length) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  const u8 multi = e->state->multi_cursor;
  if (!bytes || length < 0) length = 0;
  // Bytes from inside the text are kept while the text is replaced.
  sync_begin(*e);
  text_remove(*e, 0, core::length(*e));
  text_insert(*e, 0, bytes, length);
  e->text_dirty = 1;
  sync_end(*e);
  reset_state(*e->state, false);
  e->state->multi_cursor = multi;
  e->composition_start = e->composition_end = -1;
}

const char* get_text(Buffer b, i32* length) {
  EditBuffer* e = lookup(b);
  if (length) *length = 0;
  if (!e) return "";
  vn::Array<char>& t = e->text;
  if (t.capacity <= t.count) vn::array::set_capacity(t, t.count + 1);
  if (t.capacity <= t.count) return "";
  t.items[t.count] = 0;
  if (length) *length = (i32)t.count;
  return t.items;
}

// ---------------------------------------------------------------------------
// The first cursor

i32 cursor(Buffer b) {
  EditBuffer* e = lookup(b);
  return e ? first(*e).cursor : 0;
}

bool get_selection(Buffer b, i32& start, i32& end) {
  EditBuffer* e = lookup(b);
  if (!e || !core::has_selection(first(*e))) return false;
  start = range_lo(first(*e));
  end = range_hi(first(*e));
  return true;
}

bool has_selection(Buffer b) {
  EditBuffer* e = lookup(b);
  return e && core::has_selection(first(*e));
}

void clear_selection(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  EditCursor& c = first(*e);
  c.sel_start = c.sel_end = c.cursor;
}

void set_selection(Buffer b, i32 start, i32 end) {
  if (EditBuffer* e = lookup(b)) set_first_selection(*e, start, end);
}

void select_all(Buffer b) {
  if (EditBuffer* e = lookup(b)) set_first_selection(*e, 0, core::length(*e));
}

void select_word(Buffer b, i32 position) {
  if (EditBuffer* e = lookup(b)) select_word_at(*e, position);
}

void select_line(Buffer b, i32 position) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  const i32 p = std::clamp(position, 0, core::length(*e));
  set_first_selection(*e, line_start_at(*e, p), line_end_at(*e, p));
}

void duplicate(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  EditCursor& c = first(*e);
  clamp_all(*e);
  if (core::has_selection(c)) {
    const i32 lo = range_lo(c), hi = range_hi(c);
    std::string copy(e->text.items + lo, (size_t)(hi - lo));
    c.cursor = c.sel_start = c.sel_end = hi;
    insert_text(b, copy.data(), (i32)copy.size());
    set_first_selection(*e, hi, hi + (i32)copy.size());
    return;
  }
  const i32 lo = line_start_at(*e, c.cursor), hi = line_end_at(*e, c.cursor);
  const i32 column = c.cursor - lo;
  std::string copy = "\n";
  copy.append(e->text.items + lo, (size_t)(hi - lo));
  c.cursor = c.sel_start = c.sel_end = hi;
  insert_text(b, copy.data(), (i32)copy.size());
  const i32 caret = std::min(hi + 1 + column, core::length(*e));
  set_first_selection(*e, caret, caret);
}

void delete_word_left(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  if (!core::has_selection(first(*e))) key(b, keys::shift | keys::word_left);
  key(b, keys::backspace);
}

void delete_word_right(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  if (!core::has_selection(first(*e))) key(b, keys::shift | keys::word_right);
  key(b, keys::delete_forward);
}

char* copy_selection(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e) return nullptr;
  clamp_all(*e);
  const EditCursor& c = first(*e);
  if (!core::has_selection(c)) return nullptr;
  return copy_bytes(e->text.items + range_lo(c), range_hi(c) - range_lo(c));
}

// ---------------------------------------------------------------------------
// Requests and pointer input

void key(Buffer b, Key k) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  EditState& s = *e->state;
  const Key base = k & ~(keys::shift | 0x20000000u);
  const bool extend = (k & keys::shift) != 0;
  clamp_all(*e);
  EditCursor& c = first(*e);
  const i32 n = core::length(*e);
  if ((base == keys::up || base == keys::page_up) && n > 0 && c.cursor == n) {
    if (e->text.items[n - 1] == '\n') {
      if (extend) {
        if (!core::has_selection(c)) c.sel_start = n;
        c.sel_end = c.cursor = n - 1;
      } else {
        c.cursor = c.sel_start = c.sel_end = n - 1;
      }
      return;
    }
    c.cursor = n - 1;
    if (!core::has_selection(c)) c.sel_start = c.sel_end = c.cursor;
  }
  if (base == keys::delete_forward || base == keys::backspace)
    for (i32 i = 0; i < s.cursor_count; ++i) select_code_point(*e, s.cursors[i], base == keys::delete_forward);
  const i32 before = c.cursor;
  key_request(*e, k);
  snap(*e, first(*e).cursor > before);
}

void click(Buffer b, f32 x, f32 y) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  e->state->cursor_count = 1;
  if (e->state->single_line_mode) y = 0;
  const i32 p = position_at_point(*e, x, y);
  EditCursor& c = first(*e);
  c.cursor = c.sel_start = c.sel_end = p;
  c.has_goal_x = 0;
  c.goal_x = 0;
  snap(*e, true);
}

void click_count(Buffer b, f32 x, f32 y, i32 clicks) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  click(b, x, y);
  if (clicks == 2) {
    select_word_at(*e, first(*e).cursor);
  } else if (clicks >= 3) {
    if (e->state->single_line_mode)
      select_all(b);
    else
      select_line(b, first(*e).cursor);
  }
}

void drag(Buffer b, f32 x, f32 y) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  if (e->state->single_line_mode) y = 0;
  EditCursor& c = first(*e);
  if (!core::has_selection(c)) c.sel_start = c.cursor;
  c.cursor = c.sel_end = position_at_point(*e, x, y);
  snap(*e, true);
}

void insert_text(Buffer b, const char* bytes, i32 length) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  insert_request(*e, bytes, length);
  snap(*e, true);
}

void insert_codepoint(Buffer b, u32 cp) {
  EditBuffer* e = lookup(b);
  if (!e || cp == 0 || cp > 0x10FFFF) return;
  if (cp < 128) {
    key_request(*e, cp);
    return;
  }
  char u[4];
  i32 n;
  if (cp < 0x800) {
    u[0] = (char)(0xC0 | (cp >> 6));
    u[1] = (char)(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    u[0] = (char)(0xE0 | (cp >> 12));
    u[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    u[2] = (char)(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    u[0] = (char)(0xF0 | (cp >> 18));
    u[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    u[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    u[3] = (char)(0x80 | (cp & 0x3F));
    n = 4;
  }
  insert_text(b, u, n);
}

// ---------------------------------------------------------------------------
// Composition

void composition_update(Buffer b, const char* bytes, i32 length) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  if (!bytes || length <= 0) {
    composition_cancel(b);
    return;
  }
  clamp_all(*e);
  EditCursor& c = first(*e);
  sync_begin(*e);
  if (e->composition_start < 0) {
    if (core::has_selection(c)) {
      const i32 lo = range_lo(c), hi = range_hi(c);
      remove_direct(*e, 0, lo, hi - lo);
      c.cursor = lo;
    }
    e->composition_start = e->composition_end = c.cursor;
  }
  const i32 n = core::length(*e);
  const i32 cs = std::clamp(e->composition_start, 0, n), ce = std::clamp(e->composition_end, cs, n);
  remove_direct(*e, 0, cs, ce - cs);
  insert_direct(*e, 0, cs, bytes, length);
  e->composition_start = cs;
  e->composition_end = cs + (core::length(*e) - (n - (ce - cs)));
  c.cursor = c.sel_start = c.sel_end = e->composition_end;
  c.has_goal_x = 0;
  c.goal_x = 0;
  // The preview reaches the render text too, so the caret and rows answer for it.
  e->text_dirty = 1;
  sync_end(*e);
  snap(*e, true);
}

void composition_commit(Buffer b, const char* bytes, i32 length) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  if (e->composition_start < 0) {
    if (bytes && length > 0) insert_text(b, bytes, length);
    return;
  }
  EditState& s = *e->state;
  sync_begin(*e);
  const i32 n = core::length(*e);
  const i32 cs = std::clamp(e->composition_start, 0, n), ce = std::clamp(e->composition_end, cs, n);
  remove_direct(*e, 0, cs, ce - cs);
  EditCursor& c = first(*e);
  c.cursor = c.sel_start = c.sel_end = cs;
  e->composition_start = e->composition_end = -1;
  if (bytes && length > 0) {
    s.edit_group += 1;
    s.current_cursor = 0;
    s.current_sel_start = s.current_sel_end = cs;
    insert_at_cursor(*e, 0, bytes, length);
  }
  e->text_dirty = 1;
  sync_end(*e);
  snap(*e, true);
}

void composition_cancel(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e || e->composition_start < 0) return;
  const i32 n = core::length(*e);
  const i32 cs = std::clamp(e->composition_start, 0, n), ce = std::clamp(e->composition_end, cs, n);
  sync_begin(*e);
  remove_direct(*e, 0, cs, ce - cs);
  EditCursor& c = first(*e);
  c.cursor = c.sel_start = c.sel_end = cs;
  e->composition_start = e->composition_end = -1;
  e->text_dirty = 1;
  sync_end(*e);
  // Edits since the preview began may have moved its start off a code point.
  snap(*e, true);
}

bool composition_active(Buffer b) {
  EditBuffer* e = lookup(b);
  return e && e->composition_start >= 0;
}

bool composition_range(Buffer b, i32& start, i32& end) {
  EditBuffer* e = lookup(b);
  if (!e || e->composition_start < 0) return false;
  // Keys and insertions since the preview began may have shortened the text under it.
  const i32 n = core::length(*e);
  start = std::clamp(e->composition_start, 0, n);
  end = std::clamp(e->composition_end, start, n);
  return true;
}

// ---------------------------------------------------------------------------
// Several cursors

void set_multi_cursor(Buffer b, bool on) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  e->state->multi_cursor = on ? 1 : 0;
  if (!on) e->state->cursor_count = 1;
}

bool is_multi_cursor(Buffer b) {
  EditBuffer* e = lookup(b);
  return e && e->state->multi_cursor;
}

i32 cursor_count(Buffer b) {
  EditBuffer* e = lookup(b);
  return e ? e->state->cursor_count : 0;
}

i32 primary_index(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e) return 0;
  for (i32 i = 0; i < e->state->cursor_count; ++i)
    if (e->state->cursors[i].primary) return i;
  return 0;
}

i32 primary_cursor(Buffer b) {
  EditBuffer* e = lookup(b);
  return e ? e->state->cursors[primary_index(b)].cursor : 0;
}

bool add_cursor(Buffer b, i32 position) {
  EditBuffer* e = lookup(b);
  if (!e || !can_add(*e->state)) return false;
  EditState& s = *e->state;
  const i32 p = core::character_start(*e, position);
  for (i32 i = 0; i < s.cursor_count; ++i)
    if (s.cursors[i].cursor == p) return false;
  return append_cursor(s, caret_at(p));
}

void collapse_cursors(Buffer b) {
  if (EditBuffer* e = lookup(b)) e->state->cursor_count = 1;
}

void normalize_cursors(Buffer b) {
  if (EditBuffer* e = lookup(b)) core::normalize_cursors(*e->state);
}

bool add_cursor_at_point(Buffer b, f32 x, f32 y) {
  EditBuffer* e = lookup(b);
  if (!e || !can_add(*e->state)) return false;
  if (e->state->single_line_mode) y = 0;
  append_cursor(*e->state, caret_at(position_at_point(*e, x, y)));
  core::normalize_cursors(*e->state);
  snap(*e, true);
  return true;
}

bool select_column(Buffer b, f32 x0, f32 y0, f32 x1, f32 y1) {
  EditBuffer* e = lookup(b);
  if (!e || !e->state->multi_cursor) return false;
  sync_now(*e);
  const i32 row0 = display_row_of(*e, position_at_point(*e, x0, y0));
  const i32 row1 = display_row_of(*e, position_at_point(*e, x1, y1));
  if (row0 < 0 || row1 < 0) return false;
  EditCursor made[kMaxCursors];
  i32 count = 0;
  for (i32 row = std::min(row0, row1); row <= std::max(row0, row1) && count < kMaxCursors; ++row) {
    i32 from, to;
    if (!nearest_in_row(*e, row, x0, from) || !nearest_in_row(*e, row, x1, to)) continue;
    made[count++] = EditCursor{to, from, to, 0, 0, 0};
  }
  if (count == 0) return false;
  EditState& s = *e->state;
  for (i32 i = 0; i < count; ++i) s.cursors[i] = made[i];
  s.cursor_count = count;
  set_primary(s, row1 < row0 ? 0 : count - 1);
  core::normalize_cursors(s);
  return true;
}

bool add_cursor_vertical(Buffer b, bool down) {
  EditBuffer* e = lookup(b);
  if (!e || !can_add(*e->state)) return false;
  EditState& s = *e->state;
  clamp_all(*e);
  i32 pick = 0;
  for (i32 i = 1; i < s.cursor_count; ++i)
    if (down ? s.cursors[i].cursor > s.cursors[pick].cursor : s.cursors[i].cursor < s.cursors[pick].cursor) pick = i;
  // The copy is moved in the first free slot, outside the live cursors.
  EditCursor& copy = s.cursors[s.cursor_count];
  copy = s.cursors[pick];
  const i32 before = copy.cursor;
  apply_key(*e, copy, s.cursor_count, down ? keys::down : keys::up);
  if (copy.cursor == before) return false;
  copy.sel_start = copy.sel_end = copy.cursor;
  const EditCursor moved = copy;
  append_cursor(s, moved);
  core::normalize_cursors(s);
  return true;
}

bool add_cursor_at_next_occurrence(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e || !e->state->multi_cursor) return false;
  EditState& s = *e->state;
  clamp_all(*e);
  EditCursor& c = first(*e);
  if (!core::has_selection(c)) {
    select_word_at(*e, c.cursor);
    return core::has_selection(first(*e));
  }
  if (s.cursor_count >= kMaxCursors) return false;
  const i32 n = core::length(*e);
  const std::string_view text(e->text.items, (size_t)n);
  const std::string_view needle = text.substr((size_t)range_lo(c), (size_t)(range_hi(c) - range_lo(c)));
  i32 from = 0;
  for (i32 i = 0; i < s.cursor_count; ++i) from = std::max(from, range_hi(s.cursors[i]));
  size_t found = text.find(needle, (size_t)from);
  if (found == std::string_view::npos) found = text.find(needle, 0);
  if (found == std::string_view::npos) return false;
  const i32 lo = (i32)found, hi = lo + (i32)needle.size();
  for (i32 i = 0; i < s.cursor_count; ++i)
    if (range_lo(s.cursors[i]) == lo && range_hi(s.cursors[i]) == hi && core::has_selection(s.cursors[i])) return false;
  append_cursor(s, EditCursor{hi, lo, hi, 0, 0, 0});
  core::normalize_cursors(s);
  return true;
}

bool get_cursor(Buffer b, i32 index, i32& caret, i32& start, i32& end) {
  EditBuffer* e = lookup(b);
  if (!e || index < 0 || index >= e->state->cursor_count) return false;
  const EditCursor& c = e->state->cursors[index];
  caret = c.cursor;
  start = range_lo(c);
  end = range_hi(c);
  return true;
}

void select_lines(Buffer b, bool with_line_break) {
  EditBuffer* e = lookup(b);
  if (!e) return;
  EditState& s = *e->state;
  const i32 n = core::length(*e);
  for (i32 i = 0; i < s.cursor_count; ++i) {
    EditCursor& c = s.cursors[i];
    const i32 p = std::clamp(c.cursor, 0, n);
    i32 lo = line_start_at(*e, p), hi = line_end_at(*e, p);
    if (with_line_break) {
      if (hi < n)
        hi += 1;
      else if (lo > 0)
        lo -= 1;
    }
    c.sel_start = lo;
    c.sel_end = c.cursor = hi;
    c.has_goal_x = 0;
    c.goal_x = 0;
  }
  core::normalize_cursors(s);
}

bool set_cursor_selection(Buffer b, i32 index, i32 start, i32 end) {
  EditBuffer* e = lookup(b);
  if (!e || index < 0 || index >= e->state->cursor_count) return false;
  EditCursor& c = e->state->cursors[index];
  c.sel_start = core::character_start(*e, start);
  c.sel_end = core::character_start(*e, end);
  c.cursor = c.sel_end;
  c.has_goal_x = 0;
  c.goal_x = 0;
  return true;
}

bool has_any_selection(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e) return false;
  for (i32 i = 0; i < e->state->cursor_count; ++i)
    if (core::has_selection(e->state->cursors[i])) return true;
  return false;
}

char* copy_all(Buffer b, i32* count) {
  if (count) *count = 0;
  EditBuffer* e = lookup(b);
  if (!e || !has_any_selection(b)) return nullptr;
  clamp_all(*e);
  const EditState& s = *e->state;
  std::string out;
  for (i32 i = 0; i < s.cursor_count; ++i) {
    if (i > 0) out += '\n';
    const EditCursor& c = s.cursors[i];
    out.append(e->text.items + range_lo(c), (size_t)(range_hi(c) - range_lo(c)));
  }
  if (count) *count = s.cursor_count;
  return copy_bytes(out.data(), (i32)out.size());
}

bool paste_distributed(Buffer b, const char* bytes, i32 length) {
  EditBuffer* e = lookup(b);
  if (!e || !bytes || length <= 0) return false;
  struct Piece {
    i32 at, count;
  };
  Piece pieces[kMaxCursors];
  i32 count = 0;
  for (i32 i = 0; i < length;) {
    const void* nl = memchr(bytes + i, '\n', (size_t)(length - i));
    const i32 end = nl ? (i32)((const char*)nl - bytes) : length;
    if (count == kMaxCursors) return false;
    i32 len = end - i;
    if (len > 0 && bytes[i + len - 1] == '\r') --len;
    pieces[count++] = {i, len};
    i = end + 1;
  }
  EditState& s = *e->state;
  if (!s.multi_cursor) return false;
  core::normalize_cursors(s);
  if (s.cursor_count < 2 || count != s.cursor_count) return false;
  s.edit_group += 1;
  sync_begin(*e);
  for (i32 k = s.cursor_count - 1; k >= 0; --k) {
    EditCursor& c = s.cursors[k];
    s.current_cursor = k;
    s.current_sel_start = c.sel_start;
    s.current_sel_end = c.sel_end;
    // An empty line only removes the selection.
    insert_at_cursor(*e, k, bytes + pieces[k].at, pieces[k].count);
  }
  core::normalize_cursors(s);
  sync_end(*e);
  return true;
}

bool select_all_occurrences(Buffer b) {
  EditBuffer* e = lookup(b);
  if (!e || !e->state->multi_cursor) return false;
  if (!core::has_selection(first(*e))) {
    select_word_at(*e, first(*e).cursor);
    if (!core::has_selection(first(*e))) return false;
  }
  EditState& s = *e->state;
  if (s.cursor_count >= kMaxCursors) return false;
  bool first_added = false;
  for (bool first_call = true; s.cursor_count < kMaxCursors; first_call = false) {
    const i32 before = s.cursor_count;
    const bool added = add_cursor_at_next_occurrence(b);
    if (first_call) first_added = added && s.cursor_count != before;
    if (!added || s.cursor_count == before) break;
  }
  return first_added;
}

}  // namespace vorn::edit
