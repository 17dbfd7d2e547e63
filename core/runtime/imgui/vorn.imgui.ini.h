#pragma once

// The checks the debug panel host runs over its ini text before ImGui and its own late handlers
// read it: one way to split lines and find headers for both, sections of ImGui's form only, and
// table sections ImGui 1.86 can take (it crashes at load on a column count below one or past its
// storage, reads out-of-range column values into its tables, asserts on a table with no column
// shown, and drops partial display orders). Header-only, so the fuzz target needs ImGui alone.

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vn/types.h"

namespace vorn::imgui {

namespace ini_detail {

// A blank inside a line (a line never holds a line end: `next_line` splits at them).
inline bool blank(char c) { return c == ' ' || c == '\t'; }

// A decimal integer at `at` (an optional minus, then digits), moved past; false when none or
// past the range.
inline bool read_int(std::string_view text, size_t& at, i64* value, i64 low, i64 high) {
  size_t i = at;
  const bool minus = i < text.size() && text[i] == '-';
  if (minus) ++i;
  i64 v = 0;
  const size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 12) v = v * 10 + (text[i++] - '0');
  if (i == first || (i < text.size() && text[i] >= '0' && text[i] <= '9')) return false;
  v = minus ? -v : v;
  if (v < low || v > high) return false;
  at = i;
  *value = v;
  return true;
}

// One to eight hex digits, after "0x" unless `prefix_optional` (ImGui 1.86 writes a column's
// user id without it and reads it with it).
inline bool read_hex(std::string_view text, size_t& at, bool prefix_optional = false) {
  const bool prefixed = text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
  if (!prefixed && !prefix_optional) return false;
  size_t i = at + (prefixed ? 2 : 0);
  const size_t first = i;
  while (i < text.size() && isxdigit((unsigned char)text[i])) ++i;
  if (i == first || i - first > 8) return false;
  at = i;
  return true;
}

// A finite number of at most 64 characters in [low, high].
inline bool read_real(std::string_view text, size_t& at, f64 low, f64 high) {
  size_t end = at;
  while (end < text.size() && !blank(text[end]) && end - at < 64) ++end;
  const std::string piece(text.substr(at, end - at));
  char* stop = nullptr;
  const f64 v = strtod(piece.c_str(), &stop);
  if (piece.empty() || !stop || *stop || !std::isfinite(v) || v < low || v > high) return false;
  at = end;
  return true;
}

// ImGui's hash of a text given by its bytes. ImGui takes a length of 0 as "up to a zero byte",
// so an empty text is never passed with its length: it would read on past it.
inline ImGuiID hash_text(std::string_view text) {
  return text.empty() ? ImHashStr("", 0) : ImHashStr(text.data(), text.size());
}

// One line at `at`, moved past its end: a line feed, a carriage return, or both in that order.
inline std::string_view next_line(const char* text, u64 length, u64& at) {
  u64 end = at;
  while (end < length && text[end] != '\n' && text[end] != '\r') ++end;
  const std::string_view line(text + at, end - at);
  at = end + (end + 1 < length && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  return line;
}

// A section header as ImGui's reader takes one: "[" first and "]" last, a "]" closing the type
// before the last character and a "[" after it opening the name. `strict` when that "[" follows
// the type's "]" at once, the only form ImGui writes.
struct Header {
  std::string_view type, name;
  bool strict = false;
};

inline bool read_header(std::string_view line, Header* out) {
  if (line.size() < 2 || line[0] != '[' || line.back() != ']') return false;
  const size_t close = line.find(']', 1);
  if (close >= line.size() - 1) return false;
  const size_t open = line.find('[', close + 1);
  if (open >= line.size() - 1) return false;
  out->type = line.substr(1, close - 1);
  out->name = line.substr(open + 1, line.size() - open - 2);
  out->strict = open == close + 1;
  return true;
}

// "[Table][0x<id>,<columns>]": a name ImGui's table settings take as they are.
inline bool table_header(std::string_view name, i64* columns) {
  size_t at = 0;
  return read_hex(name, at) && at < name.size() && name[at++] == ',' &&
         read_int(name, at, columns, 1, IMGUI_TABLE_MAX_COLUMNS) && at == name.size();
}

// One column of a table section as read: each field's text as written, unset ones empty or -1.
struct TableColumn {
  bool listed = false;
  std::string_view user_id, size_key, size, sort;
  i64 visible = -1, order = -1;
};

// A line of a table section as ImGui writes them: "RefScale=<scale>" or "Column <n>" with the
// column's fields, every value in the range ImGui's tables can hold, read into `columns` (a
// field given twice keeps the later one).
inline bool table_line(std::string_view line, i64 count, TableColumn* columns, std::string_view* ref_scale) {
  size_t at = 0;
  if (line.compare(0, 9, "RefScale=") == 0) {
    at = 9;
    if (!read_real(line, at, 1e-3, 1e3) || at != line.size()) return false;
    *ref_scale = line.substr(9);
    return true;
  }
  if (line.compare(0, 6, "Column") != 0) return false;
  at = 6;
  while (at < line.size() && blank(line[at])) ++at;
  i64 n = 0;
  if (!read_int(line, at, &n, 0, count - 1)) return false;
  TableColumn& c = columns[n];
  c.listed = true;
  while (at < line.size()) {
    if (!blank(line[at])) return false;
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size()) break;
    const size_t eq = line.find('=', at);
    if (eq == std::string_view::npos) return false;
    const std::string_view key = line.substr(at, eq - at);
    at = eq + 1;
    const size_t value = at;
    i64 v = 0;
    bool ok;
    // ImGui writes -1 for a width or weight never set and takes a negative one as unset; a
    // weight of zero fails its layout's assertion, and ImGui writes weights with four decimals,
    // so one below 10^-4 would come back as zero.
    if (key == "UserID") {
      ok = read_hex(line, at, true);
      if (ok) c.user_id = line.substr(value, at - value);
      if (ok && c.user_id.size() > 2 && (c.user_id[1] == 'x' || c.user_id[1] == 'X')) c.user_id.remove_prefix(2);
    } else if (key == "Width" || key == "Weight") {
      ok = key == "Width" ? read_int(line, at, &v, -1, 100000)
                          : (read_real(line, at, 1e-4, 1e6) || read_real(line, at, -1e6, -1e-4));
      if (ok) c.size_key = key, c.size = line.substr(value, at - value);
    } else if (key == "Visible") {
      ok = read_int(line, at, &c.visible, 0, 1);
    } else if (key == "Order") {
      ok = read_int(line, at, &c.order, 0, count - 1);
    } else if (key == "Sort") {
      ok = read_int(line, at, &v, 0, count - 1) && at < line.size() && (line[at] == 'v' || line[at] == '^') && ++at;
      if (ok) c.sort = line.substr(value, at - value);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

// Writes a checked table section whole, in the order ImGui reads a column's fields (it skips a
// field out of that order, and every field after a "UserID" without its "0x"). A table whose
// every column is hidden shows its first (ImGui's layout asserts on none shown), and display
// orders given on some columns only, or twice, are made a whole order: ImGui would drop them
// all at load and write the unset ones back as -1. The explicit orders keep their places
// first, the other columns follow in index order. Answers what was mended, or null.
inline const char* write_table(std::string& out, std::string_view header, i64 count, TableColumn* columns,
                               std::string_view ref_scale) {
  const char* mended = nullptr;
  bool hidden = true, any_order = false, whole = true;
  u64 seen = 0;
  for (i64 i = 0; i < count; ++i) {
    hidden = hidden && columns[i].visible == 0;
    any_order = any_order || columns[i].order >= 0;
    whole = whole && columns[i].order >= 0 && !(seen >> columns[i].order & 1);
    if (columns[i].order >= 0) seen |= u64(1) << columns[i].order;
  }
  if (hidden) {
    columns[0].visible = 1;
    mended = "every column hidden, the first shown";
  }
  if (any_order && !whole) {
    // Rank by (order given, or the index), then given before not, then index.
    i64 rank[IMGUI_TABLE_MAX_COLUMNS];
    for (i64 i = 0; i < count; ++i) {
      const i64 key_i = columns[i].order >= 0 ? columns[i].order : i;
      rank[i] = 0;
      for (i64 j = 0; j < count; ++j) {
        const i64 key_j = columns[j].order >= 0 ? columns[j].order : j;
        const bool given_i = columns[i].order >= 0, given_j = columns[j].order >= 0;
        rank[i] += key_j < key_i || (key_j == key_i && (given_j > given_i || (given_j == given_i && j < i)));
      }
    }
    for (i64 i = 0; i < count; ++i) columns[i].order = rank[i], columns[i].listed = true;
    mended = "column orders made whole";
  }
  out.append(header.data(), header.size());
  out += '\n';
  if (!ref_scale.empty()) out.append("RefScale=").append(ref_scale.data(), ref_scale.size()) += '\n';
  for (i64 i = 0; i < count; ++i) {
    const TableColumn& c = columns[i];
    if (!c.listed) continue;
    out += "Column " + std::to_string(i);
    if (!c.user_id.empty()) out.append(" UserID=0x").append(c.user_id.data(), c.user_id.size());
    if (!c.size.empty()) out.append(" ").append(c.size_key.data(), c.size_key.size()).append("=").append(c.size.data(), c.size.size());
    if (c.visible >= 0) out += " Visible=" + std::to_string(c.visible);
    if (c.order >= 0) out += " Order=" + std::to_string(c.order);
    if (!c.sort.empty()) out.append(" Sort=").append(c.sort.data(), c.sort.size());
    out += '\n';
  }
  return mended;
}

}  // namespace ini_detail

// What `checked_ini` left out and mended; `first` names the first problem and its line.
struct IniCheck {
  i32 dropped = 0;  // sections left out
  i32 mended = 0;   // table sections rewritten sound
  std::string first;
};

// The ini text ImGui and the host's later handlers can read safely, every section checked
// before any of it is taken. Lines end at a line feed, a carriage return or both (each written
// back as a line feed); a section starts at a line ImGui takes for a header (`read_header`), so
// a header-like line lacking the name's "[" belongs to the section before. A section is left
// out whole when its header is not "[type][name]", when it holds a zero byte or (outside
// tables) a line other than "key=value", blank or a comment ("; " or "#"), and lines before the
// first header other than those are left out too. Table sections ("[Table][0x<1 to 8 hex
// digits>,<1 to 64 columns>]", lines "RefScale=" and "Column <n>" with their fields in range)
// are written back whole by `write_table`, at most 19 bytes a column longer than read; every
// other section is kept as it is.
inline std::string checked_ini(const char* text, u64 length, IniCheck* check = nullptr) {
  using namespace ini_detail;
  static const ImGuiID kTableHash = ImHashStr("Table");
  IniCheck local;
  IniCheck& report = check ? *check : local;
  report = IniCheck();
  std::string out;
  out.reserve(length + 1);
  std::string section;  // the current section's lines, kept or dropped whole
  std::string_view header_line;
  bool table = false, started = false;
  const char* why = nullptr;  // the current section's first problem
  u64 why_line = 0, line_number = 0, header_number = 0;
  i64 columns = 0;
  TableColumn table_columns[IMGUI_TABLE_MAX_COLUMNS];
  std::string_view ref_scale;
  auto bad = [&](const char* what) {
    if (!why) why = what, why_line = line_number;
  };
  auto flush = [&] {
    if (why) {
      report.dropped += 1;
      if (report.first.empty()) report.first = "line " + std::to_string(why_line) + ": " + why;
    } else if (table) {
      const char* mended = write_table(out, header_line, columns, table_columns, ref_scale);
      if (mended) {
        report.mended += 1;
        if (report.first.empty()) report.first = "line " + std::to_string(header_number) + ": " + mended;
      }
    } else {
      out += section;
    }
    section.clear();
    table = false;
    why = nullptr;
  };
  u64 at = 0;
  while (at < length) {
    const std::string_view raw = next_line(text, length, at);
    line_number += 1;
    Header header;
    const bool is_header = read_header(raw, &header);
    if (is_header) {
      flush();
      started = true;
      header_line = raw;
      header_number = line_number;
      table = hash_text(header.type) == kTableHash;
      if (!header.strict) bad("a header not of the form [type][name]");
      if (table) {
        for (TableColumn& c : table_columns) c = TableColumn();
        ref_scale = {};
        if (header.strict && !table_header(header.name, &columns)) bad("a table header out of range");
      }
    }
    if (raw.find('\0') != std::string_view::npos) bad("a zero byte");
    if (!is_header) {
      size_t b = 0, e = raw.size();
      while (b < e && blank(raw[b])) ++b;
      while (e > b && blank(raw[e - 1])) --e;
      const std::string_view line = raw.substr(b, e - b);
      if (line.empty() || line[0] == ';' || line[0] == '#') {
      } else if (!started) {
        bad("a line before any section");
      } else if (table) {
        if (!why && !table_line(line, columns, table_columns, &ref_scale)) bad("a table line out of range");
      } else if (line.find('=') == std::string_view::npos) {
        bad("a line without '='");
      }
    }
    section.append(raw.data(), raw.size());
    section += '\n';
  }
  flush();
  return out;
}

}  // namespace vorn::imgui
