#pragma once

// The checks the debug panel host runs over its ini text before ImGui reads it: ImGui 1.86's
// table settings crash at load on a column count below one or past their storage, and read
// out-of-range column values into their tables. Header-only, so the fuzz target needs ImGui alone.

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

// A blank inside a line (a line never holds a line end: the check splits at them).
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

// "[Table][0x<id>,<columns>]": a name ImGui's table settings take as they are.
inline bool table_header(std::string_view name, i64* columns) {
  size_t at = 0;
  return read_hex(name, at) && at < name.size() && name[at++] == ',' &&
         read_int(name, at, columns, 1, IMGUI_TABLE_MAX_COLUMNS) && at == name.size();
}

// A line of a table section as ImGui writes them: "RefScale=<scale>" or "Column <n>" with the
// column's fields, every value in the range ImGui's tables can hold.
inline bool table_line(std::string_view line, i64 columns) {
  size_t at = 0;
  if (line.compare(0, 9, "RefScale=") == 0) {
    at = 9;
    return read_real(line, at, 1e-3, 1e3) && at == line.size();
  }
  if (line.compare(0, 6, "Column") != 0) return false;
  at = 6;
  while (at < line.size() && blank(line[at])) ++at;
  i64 n = 0;
  if (!read_int(line, at, &n, 0, columns - 1)) return false;
  while (at < line.size()) {
    if (!blank(line[at])) return false;
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size()) break;
    const size_t eq = line.find('=', at);
    if (eq == std::string_view::npos) return false;
    const std::string_view key = line.substr(at, eq - at);
    at = eq + 1;
    i64 v = 0;
    bool ok;
    // ImGui writes -1 for a width or weight never set and takes a negative one as unset; a
    // weight of zero fails its layout's assertion.
    if (key == "UserID")
      ok = read_hex(line, at, true);
    else if (key == "Width")
      ok = read_int(line, at, &v, -1, 100000);
    else if (key == "Weight")
      ok = (read_real(line, at, 1e-6, 1e6) || read_real(line, at, -1e6, -1e-6));
    else if (key == "Visible")
      ok = read_int(line, at, &v, 0, 1);
    else if (key == "Order")
      ok = read_int(line, at, &v, 0, columns - 1);
    else if (key == "Sort")
      ok = read_int(line, at, &v, 0, columns - 1) && at < line.size() && (line[at] == 'v' || line[at] == '^') && ++at;
    else
      ok = false;
    if (!ok) return false;
  }
  return true;
}

}  // namespace ini_detail

// The ini text without the table sections ImGui cannot take safely: a header other than
// "[Table][0x<1 to 8 hex digits>,<1 to 64 columns>]", or a line other than "RefScale=" and
// "Column <n>" with its fields in range. `dropped` counts the sections left out; everything else
// is kept as it is.
//
// Lines and sections are found as ImGui's reader finds them, since ImGui reads the text this
// returns: a line ends at a line feed, a carriage return or a zero byte (each written back as a
// line feed, so no line ImGui reads holds another); a section starts at a line that begins with
// "[" and ends with "]" with a "][" or "]...[" between (blanks around it make it no header); a
// line that looks like a header but lacks the second "[" starts nothing, so the lines after it
// still belong to the section before; and the type is a table's when ImGui's hash of it is.
inline std::string checked_ini(const char* text, u64 length, i32* dropped) {
  using namespace ini_detail;
  static const ImGuiID kTableHash = ImHashStr("Table");
  std::string out;
  out.reserve(length + 1);
  i32 bad = 0;
  std::string section;  // the current section's lines, kept or dropped whole
  bool table = false, section_ok = true;
  i64 columns = 0;
  auto flush = [&] {
    if (section_ok)
      out += section;
    else
      bad += 1;
    section.clear();
    table = false;
    section_ok = true;
  };
  u64 at = 0;
  while (at < length) {
    u64 end = at;
    while (end < length && text[end] != '\n' && text[end] != '\r' && text[end] != '\0') ++end;
    const std::string_view raw(text + at, end - at);
    at = end + 1;
    const size_t first_close = raw.size() > 1 ? raw.find(']', 1) : std::string_view::npos;
    const bool header = raw.size() > 1 && raw[0] == '[' && raw.back() == ']' && first_close < raw.size() - 1 &&
                        raw.find('[', first_close + 1) < raw.size() - 1;
    if (header) {
      flush();
      const std::string_view type = raw.substr(1, first_close - 1);
      table = ImHashStr(type.data(), type.size()) == kTableHash;
      if (table)
        section_ok = raw[first_close + 1] == '[' &&
                     table_header(raw.substr(first_close + 2, raw.size() - first_close - 3), &columns);
    } else if (table) {
      size_t b = 0, e = raw.size();
      while (b < e && blank(raw[b])) ++b;
      while (e > b && blank(raw[e - 1])) --e;
      const std::string_view line = raw.substr(b, e - b);
      if (!line.empty() && line[0] != ';' && line[0] != '#') section_ok = section_ok && table_line(line, columns);
    }
    section.append(raw.data(), raw.size());
    section += '\n';
  }
  flush();
  if (dropped) *dropped = bad;
  return out;
}

}  // namespace vorn::imgui
