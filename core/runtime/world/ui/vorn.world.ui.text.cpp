// The text control: an edit buffer bound to a render text object, driven by the UI's press,
// move, key, text, focus and wheel events. Typed, composed and pasted text is player text: it
// is taken with its byte length, invalid UTF-8 is replaced, the numeric filter and the maximum
// length apply to all of it, over-long clipboard or composition texts are refused, and a
// masked control never gives its text to the clipboard. The clipboard and the window's text
// input go through replaceable services (the window layer's by default).

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui {

namespace {

namespace bind = runtime::game::bind;

// Field names of the text control's row.
constexpr const char* kMask = "mask";
constexpr const char* kMultiLine = "multi_line";
constexpr const char* kMultiCursor = "multi_cursor";
constexpr const char* kMaxLength = "max_length";
constexpr const char* kSelectOnFocus = "select_all_on_focus";
constexpr const char* kTabInserts = "tab_inserts";
constexpr const char* kTabText = "tab_text";
constexpr const char* kReturnHandled = "return_handled";
constexpr const char* kArrowLines = "arrow_lines";
constexpr const char* kAutoIndent = "auto_indent";
constexpr const char* kWheelScroll = "wheel_scroll";
constexpr const char* kEmail = "email_keyboard";
constexpr const char* kAutocorrect = "autocorrect";
constexpr const char* kCapitalize = "capitalize";
constexpr const char* kEditBuffer = "edit_buffer";
constexpr const char* kSelectStart = "select_start";
constexpr const char* kSelectLength = "select_length";
constexpr const char* kCompositionLength = "composition_length";
constexpr const char* kColumnSelect = "column_select";
constexpr const char* kColumnAnchor = "column_anchor";
constexpr const char* kLastPressTime = "last_press_time";
constexpr const char* kLastPressPoint = "last_press_point";
constexpr const char* kClickCount = "click_count";
constexpr const char* kBlink = "blink";
constexpr const char* kNextBlink = "next_blink";
constexpr const char* kAppliedMultiLine = "applied_multi_line";
constexpr const char* kAppliedMultiCursor = "applied_multi_cursor";
constexpr const char* kLocalizedApplied = "localized_applied";
// Style setting: the most seconds between presses of one series.
constexpr const char* kDoubleClickSetting = "double_click_time";
// Style setting: lay out only the rows near the view of a long multi-line text.
constexpr const char* kLongTextSetting = "long_text";

// SDL key codes the control reads.
constexpr i32 kKeyHome = 0x4000004A, kKeyEnd = 0x4000004D, kKeyPageUp = 0x4000004B, kKeyPageDown = 0x4000004E;
constexpr i32 kKeyRight = 0x4000004F, kKeyLeft = 0x40000050, kKeyDown = 0x40000051, kKeyUp = 0x40000052;
constexpr i32 kKeyPadEnter = 0x40000058, kKeyLeftShift = 0x400000E1, kKeyLeftCtrl = 0x400000E0,
              kKeyRightCtrl = 0x400000E4, kKeyLeftAlt = 0x400000E2, kKeyRightAlt = 0x400000E6;

const TextServices kWindowServices = {bind::clipboard_get, bind::clipboard_set, bind::text_input_start,
                                      bind::text_input_stop, bind::text_input_area};
const TextServices* g_services = &kWindowServices;

// The control's own edit buffer. The "edit_buffer" field of the data row only shows it to
// scripts: a number written there (Block.field_set) never names the buffer used.
edit::Buffer buffer_of(const ControlData& d) { return d.edit_buffer && edit::valid(d.edit_buffer) ? d.edit_buffer : 0; }

std::string buffer_text(edit::Buffer b) {
  i32 n = 0;
  const char* t = edit::get_text(b, &n);
  return std::string(t, (size_t)n);
}

// Bytes of one well-formed UTF-8 sequence at s (n bytes left), 0 when it is not one.
u32 utf8_sequence(const u8* s, u64 n) {
  if (s[0] < 0x80) return 1;
  u32 len = 0, cp = 0;
  if ((s[0] & 0xE0) == 0xC0) len = 2, cp = s[0] & 0x1F;
  else if ((s[0] & 0xF0) == 0xE0) len = 3, cp = s[0] & 0x0F;
  else if ((s[0] & 0xF8) == 0xF0) len = 4, cp = s[0] & 0x07;
  else return 0;
  if (n < len) return 0;
  for (u32 i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  static const u32 least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool mod_shift(u32 m) { return m & 0x3u; }
bool mod_alt(u32 m) { return m & 0x30u; }
bool mod_command(u32 m) { return m & 0x44u; }

bool read_only(const Row& row) {
  Row loc = sub_view(row, "localization");
  return loc.valid && read_id(loc, "key", 0) != 0;
}

void reset_blink(const Row& row) {
  transient_write(row, [&] {
    write_bool(row, kBlink, false);
    write_number(row, kNextBlink, 0.0);
  });
}

void queue_commit(UIData& ui, Control c, const char* text, const char* before) {
  UIEvent e = new_event(ui, id("commit"), c);
  EventChange& p = payload_of<EventChange>(e);
  p.change_kind = 1;
  p.text = text;
  p.text_before = before;
  queue_event(ui, e);
}

glm::vec4 padding_of(const Row& row) { return read_vec4(row, kFieldTextPadding, glm::vec4(8.0f, 0.0f, 8.0f, 0.0f)); }

void stop_text_input() {
  if (g_services->input_stop) g_services->input_stop();
}

void clear_pending(UIData& ui) {
  if (ui.pending_text) free(ui.pending_text);
  ui.pending_text = nullptr;
}

void set_composition_state(const Row& row, edit::Buffer b) {
  i32 a = 0, z = 0;
  bool on = edit::composition_active(b) && edit::composition_range(b, a, z);
  i32 cps = on ? edit::byte_to_cp(b, z) - edit::byte_to_cp(b, a) : 0;
  transient_write(row, [&] {
    write_bool(row, "editing", on);
    write_number(row, kCompositionLength, (f64)cps);
  });
}

// Puts text at every cursor (through the newline key for a lone newline).
void insert_at_cursors(edit::Buffer b, const std::string& t) {
  if (t == "\n")
    edit::key(b, '\n');
  else if (!t.empty())
    edit::insert_text(b, t.data(), (i32)t.size());
}

// --- events ---

struct Batch {
  UIData& ui;
  ControlData& d;
  Row row;
  edit::Buffer b;
};

bool on_press(Batch& k, const UIEvent& e) {
  const EventPointer& p = payload_of<EventPointer>(e);
  if (!k.d.input_inside) {
    stop_text_input();
    unfocus(k.d.control);
    return false;
  }
  if (read_bool(k.row, "editing", false) || !k.b) return true;
  const f64 now = runtime::now();
  const f64 t = style_number(override_view(k.d), style_view(k.ui, k.d), kDoubleClickSetting, 0.45);
  const glm::vec2 at(p.x, p.y), last = read_vec2(k.row, kLastPressPoint, glm::vec2(0.0f));
  const f64 last_time = read_number(k.row, kLastPressTime, 0.0);
  const glm::vec2 dd = at - last;
  const bool series = last_time > 0.0 && now - last_time <= t && dd.x * dd.x + dd.y * dd.y <= 16.0f;
  i32 count = (i32)read_number(k.row, kClickCount, 0.0);
  count = series && count < 3 ? count + 1 : 1;
  transient_write(k.row, [&] {
    write_number(k.row, kLastPressTime, now);
    write_vec2(k.row, kLastPressPoint, at);
    write_number(k.row, kClickCount, (f64)count);
  });
  if (k.ui.focused != k.d.control && k.ui.marked == k.d.control) focus(k.d.control);
  const glm::vec2 q = text_point_to_local(k.d.control, at);
  const bool shift = input::key_state_down(kKeyLeftShift);
  const bool ctrl = input::key_state_down(kKeyLeftCtrl) || input::key_state_down(kKeyRightCtrl);
  const bool alt = input::key_state_down(kKeyLeftAlt) || input::key_state_down(kKeyRightAlt);
  bool column = alt && count == 1 && edit::is_multi_cursor(k.b);
  transient_write(k.row, [&] { write_bool(k.row, kColumnSelect, column); });
  if (column) {
    transient_write(k.row, [&] { write_vec2(k.row, kColumnAnchor, q); });
    edit::click(k.b, q.x, q.y);
  } else if (count == 1 && ctrl && edit::is_multi_cursor(k.b)) {
    edit::add_cursor_at_point(k.b, q.x, q.y);
  } else if (count == 1 && shift) {
    i32 lo = 0, hi = 0;
    i32 from = edit::get_selection(k.b, lo, hi) ? lo : edit::cursor(k.b);
    edit::click(k.b, q.x, q.y);
    edit::set_selection(k.b, from, edit::cursor(k.b));
  } else {
    edit::click_count(k.b, q.x, q.y, count);
  }
  transient_write(k.row, [&] { write_bool(k.row, "dragging", count == 1); });
  if (count == 1) capture(k.d.control);
  reset_blink(k.row);
  return true;
}

void on_focus(Batch& k) {
  reset_blink(k.row);
  const Control c = k.d.control;
  glm::vec4 a = control_get_bounds_abs(c);
  glm::ivec2 p0 = canvas_to_window(k.ui, glm::vec2(a.x, a.y)), p1 = canvas_to_window(k.ui, glm::vec2(a.x + a.z, a.y + a.w));
  u32 flags = 0;
  if (read_bool(k.row, kMultiLine, false)) flags |= 1;
  if (read_id(k.row, kMask, 0) && strings::find(read_id(k.row, kMask, 0), nullptr)) flags |= 2;
  if (read_bool(k.row, "numeric", false)) flags |= 4;
  if (read_bool(k.row, kEmail, false)) flags |= 8;
  if (read_bool(k.row, kAutocorrect, false)) flags |= 16;
  if (read_bool(k.row, kCapitalize, false)) flags |= 32;
  if (g_services->input_start) g_services->input_start(flags);
  if (g_services->input_area)
    g_services->input_area(std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::abs(p1.x - p0.x), std::abs(p1.y - p0.y));
  if (!k.b) return;
  clear_pending(k.ui);
  k.ui.pending_text = strings::dup(buffer_text(k.b).c_str());
  if (read_bool(k.row, kSelectOnFocus, false)) {
    edit::select_all(k.b);
  } else if (!read_bool(k.row, kMultiLine, false)) {
    i32 n = 0;
    edit::get_text(k.b, &n);
    edit::set_selection(k.b, n, n);
    edit::clear_selection(k.b);
  }
}

void on_unfocus(Batch& k) {
  // Whoever moved the focus, the input method closes with it.
  stop_text_input();
  if (k.b && edit::composition_active(k.b)) edit::composition_cancel(k.b);
  transient_write(k.row, [&] { write_number(k.row, kCompositionLength, 0.0); });
  const char* before = event_text(k.ui.pending_text ? k.ui.pending_text : "");
  std::string now = k.b ? buffer_text(k.b) : std::string();
  const char* after = event_text(now.data(), now.size());
  if (k.b) edit::clear_selection(k.b);
  transient_write(k.row, [&] {
    write_bool(k.row, "dragging", false);
    write_number(k.row, kLastPressTime, 0.0);
    write_bool(k.row, "editing", false);
  });
  clear_pending(k.ui);
  queue_commit(k.ui, k.d.control, after, before);
}

// The clipboard's text made safe to insert, or false (one warning for an over-long one).
bool clipboard_text(std::string& out) {
  char* got = g_services->clipboard_get ? g_services->clipboard_get() : nullptr;
  if (!got) return false;
  size_t n = strnlen(got, kTextInputCap + 1);
  bool ok = n <= kTextInputCap;
  if (ok)
    out = valid_utf8(got, n);
  else
    spdlog::warn("vorn / ui / text: a clipboard text over {} bytes was refused\n", kTextInputCap);
  free(got);
  return ok && !out.empty();
}

// Applies the numeric filter and the maximum length to text headed for the buffer.
std::string limit_text(const Row& row, edit::Buffer b, std::string t) {
  if (read_bool(row, "numeric", false)) t = numeric_filter(t.data(), t.size());
  f64 m = read_number(row, kMaxLength, -1.0);
  if (m > 0.0 && !t.empty()) t.resize(std::min(t.size(), text_fit_length(b, t.data(), t.size(), (i32)std::fmin(m, 2147483647.0))));
  return t;
}

void copy_out(edit::Buffer b, const Row& row) {
  // A masked control never hands its text out.
  if (read_id(row, kMask, 0)) return;
  i32 count = 0;
  char* text = edit::copy_all(b, &count);
  if (text && g_services->clipboard_set) g_services->clipboard_set(text);
  free(text);
}

// One key; false when the key is not one of the control's.
bool on_key(Batch& k, const EventKey& key) {
  edit::Buffer b = k.b;
  const Row& row = k.row;
  const bool ro = read_only(row), shift = mod_shift(key.mod), cmd = mod_command(key.mod), alt = mod_alt(key.mod);
  const edit::Key sh = shift ? edit::keys::shift : 0;
  const std::string before = buffer_text(b);
  bool change = false;
  const i32 kc = key.key;
  if (cmd && kc == 'c') {
    copy_out(b, row);
  } else if (cmd && kc == 'x') {
    if (ro || read_id(row, kMask, 0)) return true;
    if (!edit::has_any_selection(b)) edit::select_lines(b, true);
    copy_out(b, row);
    edit::key(b, edit::keys::backspace);
    change = true;
  } else if (cmd && kc == 'v') {
    if (ro) return true;
    std::string t;
    if (!clipboard_text(t)) return true;
    t = limit_text(row, b, t);
    i32 lines = 1;
    for (char ch : t) lines += ch == '\n';
    if (edit::cursor_count(b) > 1 && lines == edit::cursor_count(b))
      edit::paste_distributed(b, t.data(), (i32)t.size());
    else
      insert_at_cursors(b, t);
    change = true;
  } else if (cmd && kc == 'a') {
    edit::select_all(b);
  } else if (cmd && kc == 'z') {
    if (ro) return true;
    edit::key(b, shift ? edit::keys::redo : edit::keys::undo);
    change = true;
  } else if (cmd && kc == 'y') {
    if (ro) return true;
    edit::key(b, edit::keys::redo);
    change = true;
  } else if (cmd && kc == 'd') {
    if (ro) return true;
    if (shift) {
      edit::duplicate(b);
      change = true;
    } else {
      edit::add_cursor_at_next_occurrence(b);
    }
  } else if (cmd && shift && kc == 'l') {
    if (ro) return true;
    edit::select_all_occurrences(b);
  } else if (kc == kKeyHome) {
    edit::key(b, (cmd ? edit::keys::text_start : edit::keys::line_start) | sh);
  } else if (kc == kKeyEnd) {
    edit::key(b, (cmd ? edit::keys::text_end : edit::keys::line_end) | sh);
  } else if (kc == kKeyRight) {
    edit::key(b, (cmd ? edit::keys::word_right : edit::keys::right) | sh);
  } else if (kc == kKeyLeft) {
    edit::key(b, (cmd ? edit::keys::word_left : edit::keys::left) | sh);
  } else if ((kc == kKeyUp || kc == kKeyDown) && cmd && alt) {
    edit::add_cursor_vertical(b, kc == kKeyDown);
  } else if (kc == kKeyUp || kc == kKeyDown) {
    if (read_bool(row, kArrowLines, true)) edit::key(b, (kc == kKeyUp ? edit::keys::up : edit::keys::down) | sh);
  } else if (kc == 8) {
    if (ro) return true;
    if (cmd)
      edit::delete_word_left(b);
    else
      edit::key(b, edit::keys::backspace);
    change = true;
  } else if (kc == 127) {
    if (ro) return true;
    if (cmd)
      edit::delete_word_right(b);
    else
      edit::key(b, edit::keys::delete_forward);
    change = true;
  } else if (kc == 13 || kc == kKeyPadEnter) {
    if (!read_bool(row, kReturnHandled, true)) return true;
    if (ro || !read_bool(row, kMultiLine, false)) {
      stop_text_input();
      unfocus(k.d.control);
    } else {
      insert_at_cursors(b, limit_text(row, b, text_newline(b, read_bool(row, kAutoIndent, false))));
      change = true;
    }
  } else if (kc == 9) {
    if (!read_bool(row, kTabInserts, false) || ro) return false;
    ID32 tab = read_id(row, kTabText, 0);
    const char* t = tab ? strings::find(tab, nullptr) : "  ";
    if (t && *t) insert_at_cursors(b, limit_text(row, b, t));
    change = true;
  } else if (kc == 27) {
    if (edit::composition_active(b)) {
      edit::composition_cancel(b);
      set_composition_state(row, b);
      change = true;
    } else if (edit::cursor_count(b) <= 1) {
      if (k.ui.pending_text) edit::set_text(b, k.ui.pending_text, (i32)strlen(k.ui.pending_text));
      stop_text_input();
      unfocus(k.d.control);
    } else {
      edit::collapse_cursors(b);
    }
  } else if (kc == kKeyPageUp || kc == kKeyPageDown) {
    i32 rows = 1;
    render::Text t = (render::Text)read_number(row, kFieldTextObject, 0.0);
    if (read_bool(row, kMultiLine, false) && t && render::text::valid(t)) {
      f32 lp = render::text::get_line_pitch(t);
      glm::vec4 p = padding_of(row);
      f32 h = control_get_bounds_abs(k.d.control).w / absolute_scale_of(k.d.control) - p.y - p.w;
      if (lp > 0.0f) rows = std::max(1, (i32)std::floor(h / lp));
    }
    edit::set_page_rows(b, rows);
    edit::key(b, (kc == kKeyPageUp ? edit::keys::page_up : edit::keys::page_down) | sh);
  } else {
    return false;
  }
  if (change) {
    std::string after = buffer_text(b);
    queue_text_change(k.ui, k.d.control, after.c_str(), before.c_str());
  }
  reset_blink(row);
  return true;
}

void on_text(Batch& k, const EventText& e) {
  if (!k.b || read_only(k.row)) return;
  const std::string before = buffer_text(k.b);
  const char* raw = e.text ? e.text : "";
  size_t n = strnlen(raw, kTextInputCap + 1);
  if (n > kTextInputCap) {
    spdlog::warn("vorn / ui / text: a typed or composed text over {} bytes was refused\n", kTextInputCap);
    return;
  }
  std::string t = valid_utf8(raw, n);
  const bool composing = e.text_type == 1;
  if (composing) {
    f64 m = read_number(k.row, kMaxLength, -1.0);
    if (read_bool(k.row, "numeric", false)) t = numeric_filter(t.data(), t.size());
    if (m > 0.0 && !t.empty()) {
      // The preview replaces itself: the room is measured without it.
      i32 a = 0, z = 0;
      i32 held = edit::composition_range(k.b, a, z) ? edit::byte_to_cp(k.b, z) - edit::byte_to_cp(k.b, a) : 0;
      i32 room = (i32)std::fmin(m, 2147483647.0) + held;
      t.resize(text_fit_length(k.b, t.data(), t.size(), room));
    }
    edit::composition_update(k.b, t.data(), (i32)t.size());
  } else {
    t = limit_text(k.row, k.b, t);
    if (edit::composition_active(k.b))
      edit::composition_commit(k.b, t.data(), (i32)t.size());
    else if (!t.empty())
      edit::insert_text(k.b, t.data(), (i32)t.size());
  }
  set_composition_state(k.row, k.b);
  std::string after = buffer_text(k.b);
  queue_text_change(k.ui, k.d.control, after.c_str(), before.c_str());
  reset_blink(k.row);
}

void on_wheel(Batch& k, const UIEvent& e) {
  const EventPointer& p = payload_of<EventPointer>(e);
  if (!read_bool(k.row, kMultiLine, false) || !read_bool(k.row, kWheelScroll, false) || p.y == 0.0f) return;
  render::Text t = (render::Text)read_number(k.row, kFieldTextObject, 0.0);
  f32 lp = t && render::text::valid(t) ? render::text::get_line_pitch(t) : 0.0f;
  i32 rows = t && render::text::valid(t) ? render::text::get_row_count(t) : 0;
  glm::vec4 pad = padding_of(k.row);
  f32 h = control_get_bounds_abs(k.d.control).w / absolute_scale_of(k.d.control) - pad.y - pad.w;
  glm::vec2 off = read_vec2(k.row, "offset", glm::vec2(0.0f));
  f32 most = std::fmax(0.0f, (f32)rows * lp - h);
  f32 y = off.y + 3.0f * lp * p.y;
  off.y = std::isfinite(y) ? std::fmin(std::fmax(y, 0.0f), most) : off.y;
  transient_write(k.row, [&] { write_vec2(k.row, "offset", off); });
  event_cancel(k.ui.entity, e.id);
}

}  // namespace

// --- services and helpers ---------------------------------------------------------------------

void set_text_services(const TextServices* services) { g_services = services ? services : &kWindowServices; }

std::string valid_utf8(const char* text, size_t n) {
  std::string out;
  if (!text) return out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    u32 len = utf8_sequence((const u8*)text + i, n - i);
    if (len) {
      out.append(text + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += 1;
    }
  }
  return out;
}

std::string numeric_filter(const char* text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const u8 ch = (u8)text[i];
    if (ch >= 0x80 || (ch >= '0' && ch <= '9') || (ch && strchr("+,-.%()*/eE", (char)ch))) out.push_back((char)ch);
  }
  return out;
}

size_t text_fit_length(edit::Buffer b, const char* text, size_t n, i32 most) {
  i32 held = 0;
  edit::get_text(b, &held);
  const i32 c = edit::byte_to_cp(b, held);
  if (c >= most) return 0;
  i32 room = most - c;
  size_t at = 0;
  while (room > 0 && at < n) {
    const u8 lead = (u8)text[at];
    size_t len = lead < 0x80 ? 1 : (lead >= 0xC0 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                                                 : (lead >= 0xF0 && lead <= 0xF7) ? 4 : 1;
    // A truncated tail is never read past nor split.
    if (at + len > n) break;
    at += len;
    --room;
  }
  return at;
}

std::string text_newline(edit::Buffer b, bool auto_indent) {
  std::string out = "\n";
  i32 n = 0;
  const char* t = edit::get_text(b, &n);
  if (!auto_indent || n == 0) return out;
  i32 lo = 0, hi = 0;
  i32 at = edit::get_selection(b, lo, hi) ? lo : edit::cursor(b);
  at = std::min(std::max(at, 0), n);
  i32 start = at;
  while (start > 0 && t[start - 1] != '\n') --start;
  for (i32 i = start; i < at && (t[i] == ' ' || t[i] == '\t'); ++i) out.push_back(t[i]);
  return out;
}

glm::ivec2 canvas_to_window(const UIData& ui, glm::vec2 point) {
  glm::vec2 p = point;
  if (ui.camera && camera::has(ui.camera)) {
    i32 w = 0, h = 0;
    if (const auto size = camera::window_hooks().size) size(&w, &h);
    glm::vec3 s = camera::world_point_to_screen(ui.camera, glm::vec3(point, ui.pos.z), glm::vec2((f32)w, (f32)h));
    p = glm::vec2(s.x, (f32)h - s.y);
  }
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return glm::ivec2(0);
  return glm::ivec2((i32)std::fmax(std::fmin(p.x, 2e9f), -2e9f), (i32)std::fmax(std::fmin(p.y, 2e9f), -2e9f));
}

glm::vec2 text_point_to_local(Control c, glm::vec2 point) {
  ControlData* d = control_record(c);
  UIData* ui = d ? control_context(c) : nullptr;
  if (!d || !ui) return point;
  Row row = data_row(*d);
  glm::vec4 a = control_get_bounds_abs(c);
  glm::vec4 p = padding_of(row);
  return (point - glm::vec2(a.x, a.y)) / absolute_scale_of(c) - glm::vec2(p.x, p.y) +
         read_vec2(row, "offset", glm::vec2(0.0f));
}

void queue_text_change(UIData& ui, Control c, const char* text, const char* before) {
  UIEvent e = new_event(ui, id("change"), c);
  EventChange& p = payload_of<EventChange>(e);
  p.change_kind = 1;
  p.text = event_text(text);
  p.text_before = event_text(before);
  queue_event(ui, e);
}

std::string text_display_string(ControlData& d) {
  Row row = data_row(d);
  edit::Buffer b = buffer_of(d);
  if (b) {
    bool ml = read_bool(row, kMultiLine, false), mc = read_bool(row, kMultiCursor, false);
    // A line-mode change resets the buffer's editing state, multi-cursor editing with it.
    const bool line_mode = !has_field(row, kAppliedMultiLine) || read_bool(row, kAppliedMultiLine, false) != ml;
    if (line_mode) {
      edit::set_multiline(b, ml);
      transient_write(row, [&] { write_bool(row, kAppliedMultiLine, ml); });
    }
    if (line_mode || !has_field(row, kAppliedMultiCursor) || read_bool(row, kAppliedMultiCursor, false) != mc) {
      edit::set_multi_cursor(b, mc);
      transient_write(row, [&] { write_bool(row, kAppliedMultiCursor, mc); });
    }
  }
  if (read_only(row)) {
    std::string shown = control_shown_text(d.control);
    if (b && buffer_text(b) != shown) edit::set_text(b, shown.data(), (i32)shown.size());
    transient_write(row, [&] { write_bool(row, kLocalizedApplied, true); });
    return shown;
  }
  return b ? buffer_text(b) : std::string();
}

TextShown text_shown(UIData& ui, ControlData& d) {
  TextShown out;
  Row row = data_row(d);
  out.text = text_display_string(d);
  ID32 placeholder = read_id(row, "placeholder", 0);
  const char* ph = placeholder ? strings::find(placeholder, nullptr) : nullptr;
  ID32 mask = read_id(row, kMask, 0);
  const char* m = mask ? strings::find(mask, nullptr) : nullptr;
  if (out.text.empty() && ph && *ph && ui.focused != d.control) {
    out.text = ph;
    out.placeholder = true;
  } else if (m && *m) {
    const u8 lead = (u8)m[0];
    size_t len = std::min(strlen(m), (size_t)(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4));
    i32 count = render::text::utf8_count(out.text.data(), (i32)out.text.size());
    std::string masked;
    for (i32 i = 0; i < count; ++i) masked.append(m, len);
    out.text = masked;
    out.masked = true;
  }
  out.markup = read_bool(row, "markup", false) && !out.placeholder && ui.focused != d.control && !out.masked;
  return out;
}

void text_sync_state(ControlData& d) {
  Row row = data_row(d);
  edit::Buffer b = buffer_of(d);
  if (!b) return;
  i32 lo = 0, hi = 0, c = edit::cursor(b);
  bool sel = edit::get_selection(b, lo, hi);
  transient_write(row, [&] {
    write_number(row, "index", (f64)c);
    write_number(row, kSelectStart, (f64)(sel ? lo : c));
    write_number(row, kSelectLength, (f64)(sel ? hi - lo : 0));
  });
}

void text_scroll_to_cursor(ControlData& d, i32 byte) {
  UIData* ui = control_context(d.control);
  Row row = data_row(d);
  edit::Buffer b = buffer_of(d);
  render::Text t = (render::Text)read_number(row, kFieldTextObject, 0.0);
  if (!ui || !b || !t || !render::text::valid(t)) return;
  const f32 s = absolute_scale_of(d.control);
  const glm::vec4 p = padding_of(row), a = control_get_bounds_abs(d.control);
  const f32 W = a.z / s - p.x - p.z, H = a.w / s - p.y - p.w;
  const i32 L = render::text::get_character_count(t);
  // The caret of a composition stands at its end.
  i32 from = 0, to = 0;
  const i32 at = edit::byte_to_cp(b, edit::composition_active(b) && edit::composition_range(b, from, to) ? std::max(byte, to) : byte);
  f32 x = 0.0f;
  i32 line = 0;
  if (L > 0) {
    glm::vec4 cb = render::text::get_character_bounds(t, at < L ? at : L - 1);
    x = at < L ? cb.x : cb.x + cb.z;
    line = std::max(0, render::text::get_row_of(t, at < L ? at : L - 1));
  }
  glm::vec2 off = read_vec2(row, "offset", glm::vec2(0.0f));
  if (x < off.x + 8.0f) off.x = x - 8.0f;
  if (x > W + off.x - 8.0f) off.x = x - W + 8.0f;
  off.x = std::fmax(off.x, 0.0f);
  const f32 lp = render::text::get_line_pitch(t);
  if (!read_bool(row, kMultiLine, false) || L == 0 || lp <= 0.0f) {
    off.y = 0.0f;
  } else {
    f32 y = (f32)line * lp;
    if (off.y > y) off.y = y;
    if (lp + y > H + off.y) off.y = lp + y - H;
    off.y = std::fmax(off.y, 0.0f);
  }
  transient_write(row, [&] { write_vec2(row, "offset", off); });
}

// --- the handlers ------------------------------------------------------------------------------

u32 make_own_text(ControlData& d) {
  if (d.own_text_object && render::text::valid(d.own_text_object)) return d.own_text_object;
  // A text of its own over a copy of the context's text material; none without a draw target.
  UIData* ui = control_context(d.control);
  render::Material m = 0;
  if (ui && ui->render && ui->render->draw_target) render::material_clone(m, draw::get_text_material(ui->render->draw_target));
  if (!m || !render::material::valid(m)) return 0;
  const render::Font font =
      assets::initialized() ? assets::get_handle(render::kFontAssetType, core::id32("vorn: font/lato")) : 0;
  render::Text t = render::text::create(m, 14.0, font, glm::vec4(1.0f), 0);
  if (!t) render::material::destroy(m);
  d.own_text_material = t ? m : 0;
  d.own_text_object = t;
  return t;
}


void ui_control_text_init(UIData&, ControlData& d) {
  control_set_bounds(d.control, glm::vec4(0.0f, 0.0f, 96.0f, 32.0f));
  control_set_clip(d.control, true);
  control_set_allow_input(d.control, true);
  control_set_allow_keys(d.control, true);
  control_set_allow_tab(d.control, true);
  render::Text t = make_own_text(d);
  // Without a render text (no draw target yet) the buffer still edits; it only has no layout.
  edit::Buffer b = edit::create(t);
  if (b) edit::set_multiline(b, false);
  Row row = data_row(d);
  transient_write(row, [&] {
    write_number(row, kFieldTextObject, (f64)t);
    write_number(row, kEditBuffer, (f64)b);
  });
  d.edit_buffer = b;
}

void ui_control_text_render(UIData& ui, ControlData& d) {
  Row row = data_row(d);
  const Row style = style_view(ui, d), over = override_view(d);
  const f32 s = d.draw_scale;
  const glm::vec4 R = d.render_bounds;
  TextShown shown = text_shown(ui, d);
  text_sync_state(d);
  draw_style_box(ui, d, R, sub_view(style, "base"), sub_view(over, "base"), 0, read_id(row, "face", id("none")));
  const glm::vec4 p = padding_of(row) * s;
  const glm::vec2 off = read_vec2(row, "offset", glm::vec2(0.0f));
  glm::vec4 box(R.x + p.x - off.x * s, R.y + p.y - off.y * s, R.z - p.x - p.z, R.w - p.y - p.w);
  if (read_bool(row, kMultiLine, false) && off.y > 0.0f) box.w += 2.0f * off.y * s;
  render::Text own = (render::Text)read_number(row, kFieldTextObject, 0.0);
  if (own && !render::text::valid(own)) own = 0;
  if (own) {
    // Long texts: only the rows near the view are laid out.
    i32 first = 0, count = -1;
    const f32 lp = render::text::get_line_pitch(own);
    const f32 H = R.w / (s != 0.0f ? s : 1.0f) - padding_of(row).y - padding_of(row).w;
    i32 n = 1;
    for (const char *at = shown.text.data(), *end = at + shown.text.size();
         (at = (const char*)memchr(at, '\n', (size_t)(end - at))) != nullptr; ++at)
      ++n;
    const bool windowed = read_bool(row, kMultiLine, false) && style_number(over, style, kLongTextSetting, 0.0) != 0.0 &&
                          lp > 0.0f && lp * (f32)n > H + lp;
    if (windowed && !render::text::get_visible_range(own, off.y, H, 24, first, count)) {
      first = std::clamp((i32)std::floor(off.y / lp) - 24, 0, n - 1);
      count = std::min((i32)std::floor(H / lp) + 50, n - first);
    }
    if (!windowed) first = 0, count = -1;
    render::text::set_visible_lines(own, first, count);
  }
  ControlTextLook look = control_text_look(row);
  if (read_bool(row, kMultiLine, false)) look.align_vertical = (u32)render::TextAlign::top;
  look.markup = shown.markup;
  u32 t = draw_control_text(d.control, box, draw_depth_of(d.control, 1), shown.text.c_str(), shown.placeholder, own, false,
                            &look);
  if (t != own) transient_write(row, [&] { write_number(row, kFieldTextObject, (f64)t); });
  edit::Buffer b = buffer_of(d);
  if (!b || !t) return;
  TextBox tb;
  tb.box = box;
  tb.s = s;
  tb.lh = render::text::get_size(t) > 0.0 ? (f32)render::text::get_size(t) : 14.0f;
  tb.pad_top = padding_of(row).y;
  tb.align = look.align;
  tb.align_vertical = look.align_vertical;
  if (!d.disabled && ui.focused == d.control) {
    const f64 now = runtime::now();
    if (read_number(row, kNextBlink, 0.0) < now) {
      const f64 rate = style_number(over, style, "cursor_rate", 0.6);
      const bool on = !read_bool(row, kBlink, false);
      transient_write(row, [&] {
        write_bool(row, kBlink, on);
        write_number(row, kNextBlink, now + rate);
      });
    }
    if (read_bool(row, kBlink, false)) {
      const f32 cw = (f32)style_number(over, style, "cursor_width", 1.25) * s;
      const ID32 face = read_id(row, "cursor_face", id("none"));
      const i32 index = (i32)read_number(row, "index", 0.0);
      text_draw_cursor(ui, d, t, edit::byte_to_cp(b, index), tb, cw, face);
      // The state fields hold the first cursor; the others come from the buffer.
      for (i32 i = 1, caret = 0, lo = 0, hi = 0; edit::get_cursor(b, i, caret, lo, hi); ++i)
        text_draw_cursor(ui, d, t, edit::byte_to_cp(b, caret), tb, cw, face);
    }
  }
  i32 from = 0, to = 0;
  if (read_bool(row, "editing", false) && edit::composition_range(b, from, to)) {
    // The composition's underline along the box's foot.
    const i32 a = edit::byte_to_cp(b, from), z = edit::byte_to_cp(b, to);
    const f32 x = box.x + s * (a > 0 ? render::text::get_extents(t, 0, a).z : 0.0f);
    const f32 w = s * (z > a ? render::text::get_extents(t, a, z - a).z : 0.0f);
    draw_quad(d.control, x, box.y + box.w - 4.0f * s, draw_depth_of(d.control, 2), w, 2.0f * s, 0.0f,
              glm::vec4(1.0f, 1.0f, 1.0f, 0.6f));
  }
  const glm::vec4 color = style_color(ui, d, sub_view(over, "text"), sub_view(style, "text"), "colors.select",
                                      glm::vec4(1.0f, 1.0f, 1.0f, 0.1f), id("none"));
  const f64 start = read_number(row, kSelectStart, 0.0), length = read_number(row, kSelectLength, 0.0);
  if (length != 0.0 && std::isfinite(start) && std::isfinite(length)) {
    const f64 from = length < 0.0 ? start - std::fabs(length) : start;
    const i32 lo = (i32)std::fmax(from, 0.0), hi = (i32)std::fmin(from + std::fabs(length), 2147483647.0);
    text_draw_selection(d, t, edit::byte_to_cp(b, lo), edit::byte_to_cp(b, hi), tb, color);
  }
  for (i32 i = 1, caret = 0, lo = 0, hi = 0; edit::get_cursor(b, i, caret, lo, hi); ++i)
    text_draw_selection(d, t, edit::byte_to_cp(b, lo), edit::byte_to_cp(b, hi), tb, color);
}

void text_draw_cursor(UIData& ui, ControlData& d, u32 t, i32 i, const TextBox& tb, f32 width, ID32 face) {
  const render::TextData* td = render::text::data(t);
  if (!td) return;
  const i32 L = render::text::get_character_count(t);
  const f32 s = tb.s;
  f32 x = 0.0f, ry = 0.0f, rh = L > 0 ? 0.0f : tb.lh;
  if (L > 0) {
    const render::TextCharBounds& c = td->character_bounds.items[i < L ? (i >= 0 ? i : 0) : L - 1];
    // A character outside the laid-out rows has no place to show a cursor.
    if (c.line < 0) return;
    ry = c.min.y;
    rh = c.max.y - c.min.y;
    if (i < L) {
      x = c.min.x;
    } else if (c.max.x - c.min.x > 0.0f) {
      x = c.max.x;
    } else {
      // After a trailing newline: the start of the next row, one line pitch down.
      const f32 lp = render::text::get_line_pitch(t);
      x = 0.0f;
      ry -= lp > 0.0f ? lp : rh > 0.0f ? rh : tb.lh;
    }
  }
  glm::vec4 r(tb.box.x + s * x, 0.0f, width, s * (rh > 0.0f ? rh : tb.lh));
  r.y = td->byte_length > 0 ? tb.box.y + tb.box.w - s * (ry + rh) : tb.box.y + s * tb.pad_top;
  if (L == 0) {
    if (tb.align == (u32)render::TextAlign::right) r.x = tb.box.x + tb.box.z;
    if (tb.align == (u32)render::TextAlign::center) r.x = tb.box.x + tb.box.z / 2.0f;
    if (tb.align_vertical == (u32)render::TextAlign::bottom) r.y = tb.box.y + tb.box.w - s * tb.lh;
    if (tb.align_vertical == (u32)render::TextAlign::center) r.y = tb.box.y + (tb.box.w - s * tb.lh) / 2.0f;
  }
  const Row style = style_view(ui, d), over = override_view(d);
  draw_style_box(ui, d, r, sub_view(style, "cursor"), sub_view(over, "cursor"), 3, face);
}

void text_draw_selection(ControlData& d, u32 t, i32 a, i32 b, const TextBox& tb, glm::vec4 color) {
  const render::TextData* td = render::text::data(t);
  const i32 L = render::text::get_character_count(t);
  if (!td || a >= b || L == 0) return;
  // One quad a laid-out row, over the selected characters of that row only.
  const i32 first = render::text::get_visible_line_start(t), count = render::text::get_visible_line_count(t);
  const f32 s = tb.s, z = draw_depth_of(d.control, 0);
  const render::TextCharBounds* cb = td->character_bounds.items;
  i32 row = -1;
  f32 x0 = 0.0f, x1 = 0.0f, y0 = 0.0f, y1 = 0.0f;
  auto flush = [&] {
    if (row >= 0 && x1 > x0)
      draw_quad(d.control, tb.box.x + s * x0, tb.box.y + tb.box.w - s * y1, z, s * (x1 - x0), s * (y1 - y0), 0.0f, color);
  };
  for (i32 i = std::max(a, 0), end = std::min(b, L); i < end; ++i) {
    const render::TextCharBounds& c = cb[i];
    if (c.line < 0 || (count >= 0 && (c.line < first || c.line >= first + count))) continue;
    if (c.line != row) {
      flush();
      row = c.line;
      x0 = c.min.x, x1 = c.max.x, y0 = c.min.y, y1 = c.max.y;
    } else {
      x0 = std::fmin(x0, c.min.x), x1 = std::fmax(x1, c.max.x);
      y0 = std::fmin(y0, c.min.y), y1 = std::fmax(y1, c.max.y);
    }
  }
  flush();
}

void ui_control_text_process(UIData& ui, ControlData& d, const vn::Array<UIEvent>& events) {
  Batch k{ui, d, data_row(d), buffer_of(d)};
  const i32 was = k.b ? edit::primary_cursor(k.b) : 0;
  for (const UIEvent& e : events) {
    if (event_cancelled(ui, e.id) || e.control != d.control) continue;
    if (e.type == id("press")) {
      if (!on_press(k, e)) return;
    } else if (e.type == id("release")) {
      transient_write(k.row, [&] {
        write_bool(k.row, "dragging", false);
        write_bool(k.row, kColumnSelect, false);
      });
      uncapture(d.control);
    } else if (e.type == id("move")) {
      if (read_bool(k.row, "editing", false) || !k.b || !read_bool(k.row, "dragging", false)) continue;
      const EventMotion& m = payload_of<EventMotion>(e);
      glm::vec2 q = text_point_to_local(d.control, glm::vec2(m.x, m.y));
      if (read_bool(k.row, kColumnSelect, false)) {
        glm::vec2 a = read_vec2(k.row, kColumnAnchor, glm::vec2(0.0f));
        edit::select_column(k.b, a.x, a.y, q.x, q.y);
      } else {
        edit::drag(k.b, q.x, q.y);
      }
      reset_blink(k.row);
    } else if (e.type == id("focus")) {
      on_focus(k);
    } else if (e.type == id("unfocus")) {
      on_unfocus(k);
    } else if (e.type == id("key")) {
      const EventKey& key = payload_of<EventKey>(e);
      // Only Escape reaches a control while a composition runs: it cancels it.
      if (!key.down || !k.b || (key.key != 27 && read_bool(k.row, "editing", false))) continue;
      on_key(k, key);
    } else if (e.type == id("text")) {
      on_text(k, payload_of<EventText>(e));
    } else if (e.type == id("scroll")) {
      on_wheel(k, e);
    }
  }
  text_sync_state(d);
  if (k.b && edit::primary_cursor(k.b) != was) text_scroll_to_cursor(d, edit::primary_cursor(k.b));
}

// --- script operations --------------------------------------------------------------------------

void text_set_text(Control c, const char* text) {
  ControlData* d = control_record(c);
  UIData* ui = d ? control_context(c) : nullptr;
  if (!d || !ui) return;
  edit::Buffer b = buffer_of(*d);
  if (!b) return;
  std::string t = text ? valid_utf8(text, strlen(text)) : std::string();
  edit::set_text(b, t.data(), (i32)t.size());
  edit::set_selection(b, (i32)t.size(), (i32)t.size());
  edit::clear_selection(b);
  if (ui->focused != c) clear_pending(*ui);
  text_sync_state(*d);
}

std::string text_get_text(Control c) {
  ControlData* d = control_record(c);
  edit::Buffer b = d ? buffer_of(*d) : 0;
  return b ? buffer_text(b) : std::string();
}

void text_select_all(Control c) {
  ControlData* d = control_record(c);
  if (!d) return;
  Row row = data_row(*d);
  edit::Buffer b = buffer_of(*d);
  i32 n = 0;
  if (b) edit::get_text(b, &n);
  transient_write(row, [&] {
    write_number(row, "index", (f64)n);
    write_number(row, kSelectStart, 0.0);
    write_number(row, kSelectLength, (f64)n);
  });
  reset_blink(row);
}

bool text_has_selected(Control c) {
  ControlData* d = control_record(c);
  return d && read_number(data_row(*d), kSelectLength, 0.0) != 0.0;
}

void text_invalidate(Control c, const char* text) {
  UIData* ui = valid_control(c) ? control_context(c) : nullptr;
  if (!ui) return;
  clear_pending(*ui);
  if (text) ui->pending_text = strings::dup(text);
  if (ui->focused != c) focus(c);
}

void release_own_text(ControlData& d) {
  if (d.edit_buffer) edit::destroy(d.edit_buffer);
  d.edit_buffer = 0;
  if (d.own_text_object && render::text::valid(d.own_text_object)) render::text::destroy(d.own_text_object);
  d.own_text_object = 0;
  if (d.own_text_material && render::material::valid(d.own_text_material)) render::material::destroy(d.own_text_material);
  d.own_text_material = 0;
}

}  // namespace vorn::world::ui
