// The plugin table "edit": text-edit buffers (text, selections, several cursors, composition,
// keys and pointer input). Outputs through pointers are written only when the pointer is set;
// lengths are the engine's, which clamps them to the text.

#include <cstring>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/edit/vorn.edit.h"

namespace vorn::plugin {

namespace {

namespace ed = vorn::edit;

static_assert(core::id32("edit") == VN_EDIT_ID);

void edit_put(int* to, i32 value) {
  if (to) *to = value;
}

// A pair of outputs through two optional pointers.
template <typename Fn>
bool edit_pair_out(int* a, int* b, Fn fn) {
  i32 x = 0, y = 0;
  bool ok = fn(x, y);
  edit_put(a, x);
  edit_put(b, y);
  return ok;
}

bool edit_get_cursor_out(vnHandle32 b, int index, int* caret, int* start, int* end) {
  i32 c = 0, s = 0, e = 0;
  bool ok = ed::get_cursor(b, index, c, s, e);
  edit_put(caret, c);
  edit_put(start, s);
  edit_put(end, e);
  return ok;
}

// The copy's length in bytes (the engine counts the cursors).
char* edit_copy_all_out(vnHandle32 b, int* length) {
  i32 cursors = 0;
  char* text = ed::copy_all(b, &cursors);
  edit_put(length, text ? (i32)strlen(text) : 0);
  return text;
}

}  // namespace

const vnEditTable* edit_table(u32 version) {
  static const vnEditTable table = {
      [](vnHandle32 text) -> vnHandle32 { return ed::create(text); },
      [](vnHandle32 b) { ed::destroy(b); },
      [](vnHandle32 b) { return ed::valid(b); },
      [](vnHandle32 b) -> vnHandle32 { return ed::get_render_text(b); },
      [](vnHandle32 b, bool on) { ed::set_multiline(b, on); },
      [](vnHandle32 b) { return ed::is_multiline(b); },
      [](vnHandle32 b, int rows) { ed::set_page_rows(b, rows); },
      [](vnHandle32 b, int byte) { return ed::byte_to_cp(b, byte); },
      [](vnHandle32 b, int cp) { return ed::cp_to_byte(b, cp); },
      [](vnHandle32 b, const char* text, int length) { ed::set_text(b, text, length); },
      [](vnHandle32 b, int* length) {
        i32 n = 0;
        const char* text = ed::get_text(b, &n);
        edit_put(length, n);
        return text;
      },
      [](vnHandle32 b) { return ed::cursor(b); },
      [](vnHandle32 b, int* start, int* end) {
        return edit_pair_out(start, end, [b](i32& s, i32& e) { return ed::get_selection(b, s, e); });
      },
      [](vnHandle32 b) { return ed::has_selection(b); },
      [](vnHandle32 b) { ed::clear_selection(b); },
      [](vnHandle32 b, int start, int end) { ed::set_selection(b, start, end); },
      [](vnHandle32 b) { ed::select_all(b); },
      [](vnHandle32 b, int at) { ed::select_word(b, at); },
      [](vnHandle32 b, int at) { ed::select_line(b, at); },
      [](vnHandle32 b, bool on) { ed::set_multi_cursor(b, on); },
      [](vnHandle32 b) { return ed::is_multi_cursor(b); },
      [](vnHandle32 b) { return ed::cursor_count(b); },
      [](vnHandle32 b) { return ed::primary_cursor(b); },
      [](vnHandle32 b) { return ed::primary_index(b); },
      [](vnHandle32 b, int at) { return ed::add_cursor(b, at); },
      [](vnHandle32 b) { ed::collapse_cursors(b); },
      [](vnHandle32 b) { ed::normalize_cursors(b); },
      [](vnHandle32 b, float x, float y) { return ed::add_cursor_at_point(b, x, y); },
      [](vnHandle32 b, float x0, float y0, float x1, float y1) { return ed::select_column(b, x0, y0, x1, y1); },
      [](vnHandle32 b, bool below) { return ed::add_cursor_vertical(b, below); },
      [](vnHandle32 b) { return ed::add_cursor_at_next_occurrence(b); },
      edit_get_cursor_out,
      [](vnHandle32 b, bool with_newline) { ed::select_lines(b, with_newline); },
      [](vnHandle32 b) { ed::duplicate(b); },
      [](vnHandle32 b) { ed::delete_word_left(b); },
      [](vnHandle32 b) { ed::delete_word_right(b); },
      [](vnHandle32 b) { return ed::copy_selection(b); },
      [](vnHandle32 b, int index, int start, int end) { return ed::set_cursor_selection(b, index, start, end); },
      [](vnHandle32 b) { return ed::has_any_selection(b); },
      edit_copy_all_out,
      [](vnHandle32 b, const char* text, int length) { return ed::paste_distributed(b, text, length); },
      [](vnHandle32 b) { return ed::select_all_occurrences(b); },
      [](vnHandle32 b, const char* text, int length) { ed::composition_update(b, text, length); },
      [](vnHandle32 b, const char* text, int length) { ed::composition_commit(b, text, length); },
      [](vnHandle32 b) { ed::composition_cancel(b); },
      [](vnHandle32 b) { return ed::composition_active(b); },
      [](vnHandle32 b, int* start, int* end) {
        return edit_pair_out(start, end, [b](i32& s, i32& e) { return ed::composition_range(b, s, e); });
      },
      [](vnHandle32 b, int key) { ed::key(b, (ed::Key)key); },
      [](vnHandle32 b, float x, float y) { ed::click(b, x, y); },
      [](vnHandle32 b, float x, float y, int clicks) { ed::click_count(b, x, y, clicks); },
      [](vnHandle32 b, float x, float y) { ed::drag(b, x, y); },
      [](vnHandle32 b, const char* text, int length) { ed::insert_text(b, text, length); },
      [](vnHandle32 b, uint32_t cp) { ed::insert_codepoint(b, cp); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
