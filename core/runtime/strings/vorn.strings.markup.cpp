#include "core/runtime/strings/vorn.strings.markup.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::strings {

namespace {

i32 utf8_length(unsigned char c) {
  if ((c & 0xF8) == 0xF0) return 4;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xE0) == 0xC0) return 2;
  return 1;
}

i32 encode_utf8(u32 cp, char* out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

i32 text_length(const char* text, i32 length) {
  if (!text) return 0;
  if (length < 0) return (i32)strlen(text);
  const void* zero = memchr(text, 0, (size_t)length);
  return zero ? (i32)((const char*)zero - text) : length;
}

inline bool ends_icon_name(char c) {
  return c == ' ' || c == '\n' || c == '(' || c == ')' || c == '[' || c == ']' || c == 0;
}

inline bool escapable(char c) {
  return c == '#' || c == '$' || c == '*' || c == '[' || c == '\\' || c == ']' || c == '`';
}

// The icon's code point and font; 0 when the icon does not exist or its setting is bad.
u32 icon_find(const char* name, i32 length, ID32* font) {
  if (!name || length <= 0 || !settings::initialized()) return 0;
  std::string key = "icon.";
  key.append(name, (size_t)length);
  u64 value_length = 0;
  const char* value = settings::get_string(core::hash_32(key.data(), key.size()), nullptr, &value_length);
  // Written like "\ue000": the digits start at the third character.
  if (!value || value_length < 3) return 0;
  std::string hex = "0x";
  hex.append(value + 2, (size_t)value_length - 2);
  char* end = nullptr;
  long cp = strtol(hex.c_str(), &end, 0);
  if (cp <= 0 || cp > 0x10FFFF) return 0;
  if (font) {
    *font = add(settings::get_string(kIconFontSetting, kDefaultIconFont));
    const char* dot = (const char*)memrchr(name, '.', (size_t)length);
    if (dot) {
      std::string group = "icon.";
      group.append(name, (size_t)(dot - name));
      group += ".icon_font";
      const char* own = settings::get_string(core::hash_32(group.data(), group.size()), nullptr);
      if (own && own[0]) *font = add(own);
    }
  }
  return (u32)cp;
}

struct Parser {
  const char* s;
  i32 n;
  vn::Array<char>& out;
  vn::Array<MarkupAttr>& attrs;

  i32 i = 0;
  i32 pos = 0;  // code points written
  bool line_start = true;
  bool bold = false, italic = false, code = false, header = false;
  i32 bold_start = 0, italic_start = 0, code_start = 0, header_start = 0, header_level = 0;
  vn::Array<MarkupAttr> open{vn::default_allocator(), 4};

  enum class List { none, before_key, in_key, before_value, in_value };
  List list = List::none;
  bool quoted = false;
  bool dropping = false;  // past the 32nd tag of the span
  bool warned = false;
  vn::Array<char> buf{vn::default_allocator(), 1};

  ID32 style = add("font.style");
  ID32 header_key = add("header");

  Parser(const char* text, i32 length, vn::Array<char>& o, vn::Array<MarkupAttr>& a)
      : s(text), n(length), out(o), attrs(a) {}

  void write_bytes(const char* bytes, i32 count) {
    vn::array::append(out, bytes, (u64)count);
    pos += 1;
  }
  // Writes the code point at i and steps over it.
  void write_here() {
    i32 len = utf8_length((unsigned char)s[i]);
    if (len > n - i) len = n - i;
    write_bytes(s + i, len);
    i += len;
  }
  void write_char(char c) { write_bytes(&c, 1); }

  void span(i32 start, ID32 k0, ID32 v0, ID32 k1 = 0, ID32 v1 = 0) {
    MarkupAttr a{};
    a.start = start;
    a.count = pos - start;
    a.tags[0] = {k0, v0};
    a.tag_count = 1;
    if (k1) {
      a.tags[1] = {k1, v1};
      a.tag_count = 2;
    }
    vn::array::push(attrs, a);
  }

  void close_header() {
    if (!header) return;
    header = false;
    if (pos > header_start) {
      char level[16];
      snprintf(level, sizeof(level), "%d", header_level);
      span(header_start, style, add("bold"), header_key, add(level));
    }
    header_level = 0;
  }

  // Reads the icon name after a '$' at i; writes the icon or the text as it stands.
  void icon() {
    i32 start = i + 1, end = start;
    while (end < n && !ends_icon_name(s[end])) ++end;
    ID32 font = 0;
    u32 cp = icon_find(s + start, end - start, &font);
    if (cp) {
      char bytes[4];
      i32 at = pos;
      write_bytes(bytes, encode_utf8(cp, bytes));
      span(at, add("font"), font);
      i = end;
      return;
    }
    while (i < end) write_here();
  }

  void begin_tag() {
    MarkupAttr& a = vn::array::back(open);
    vn::array::clear(buf);
    dropping = a.tag_count >= kMarkupMaxTags;
    if (dropping) {
      if (!warned)
        spdlog::warn("vorn / string / markup / a span holds at most {} tags, the rest are dropped\n", kMarkupMaxTags);
      warned = true;
      return;
    }
    a.tag_count += 1;
  }
  void end_key() {
    if (!dropping) vn::array::back(open).tags[vn::array::back(open).tag_count - 1].key_id = add(buf.items, (u32)buf.count);
  }
  void end_value() {
    if (!dropping) vn::array::back(open).tags[vn::array::back(open).tag_count - 1].value_id = add(buf.items, (u32)buf.count);
  }
  void end_list() {
    vn::array::push(attrs, vn::array::pop(open));
    list = List::none;
    warned = false;
  }

  // One character of a tag list.
  void list_step() {
    char c = s[i];
    switch (list) {
      case List::before_key:
        if (c == ')') end_list();
        else if (c != ' ') {
          begin_tag();
          vn::array::push(buf, c);
          list = List::in_key;
        }
        ++i;
        return;
      case List::in_key:
        if (c == '=') {
          end_key();
          list = List::before_value;
        } else if (c != ' ') {
          vn::array::push(buf, c);
        }
        ++i;
        return;
      case List::before_value:
        vn::array::clear(buf);
        if (c == ' ') {
          ++i;
          return;
        }
        list = List::in_value;
        quoted = c == '\'';
        if (c == ')') {
          end_value();
          end_list();
        } else if (!quoted) {
          vn::array::push(buf, c);
        }
        ++i;
        return;
      case List::in_value:
        if (c == '\\' && i + 1 < n && s[i + 1] == '\'') {
          vn::array::push(buf, '\'');
          i += 2;
          return;
        }
        if (c == '\'') {
          quoted = false;
        } else if (c == ')') {
          end_value();
          end_list();
        } else if (c == ' ' && !quoted) {
          end_value();
          list = List::before_key;
        } else {
          vn::array::push(buf, c);
        }
        ++i;
        return;
      case List::none:
        return;
    }
  }

  bool run() {
    while (i < n) {
      if (list != List::none) {
        list_step();
        continue;
      }
      char c = s[i];
      char next = i + 1 < n ? s[i + 1] : 0;
      bool at_line_start = line_start;
      line_start = false;

      if (code) {
        if (c == '\\' && next == 'n' && (i == 0 || s[i - 1] != '\\')) {
          close_header();
          write_char('\n');
          i += 2;
        } else if (c == '`') {
          code = false;
          span(code_start, style, add("code"));
          ++i;
        } else if (c == '\\' && next == '`') {
          write_char('`');
          i += 2;
        } else {
          if (c == '\n') close_header();
          write_here();
        }
        continue;
      }
      if (c == '\\' && next == 'n') {
        close_header();
        write_char('\n');
        i += 2;
        continue;
      }
      if (c == '$') {
        icon();
        continue;
      }
      if (c == '#' && at_line_start) {
        i32 level = 1, j = i + 1;
        while (j < n && (s[j] == '#' || s[j] == ' ')) {
          if (s[j] == '#' && s[j - 1] == '#') ++level;
          ++j;
        }
        i = j;
        if (j < n) {
          header = true;
          header_start = pos;
          header_level = level;
        }
        continue;
      }
      if (c == '[') {
        MarkupAttr a{};
        a.start = pos;
        vn::array::push(open, a);
        ++i;
        continue;
      }
      if (c == ']') {
        if (next != '(') return false;
        if (open.count == 0) {
          spdlog::warn("vorn / string / markup / too many closing `]`!\n");
          return false;
        }
        MarkupAttr& top = vn::array::back(open);
        top.count = pos - top.start;
        list = List::before_key;
        i += 2;
        continue;
      }
      if (c == '*') {
        if (next == '*') {
          if (bold) span(bold_start, style, add("bold"));
          else bold_start = pos;
          bold = !bold;
          i += 2;
        } else {
          if (italic) span(italic_start, style, add("italic"));
          else italic_start = pos;
          italic = !italic;
          ++i;
        }
        continue;
      }
      if (c == '`') {
        code = true;
        code_start = pos;
        ++i;
        continue;
      }
      if (c == '\\' && escapable(next)) {
        ++i;
        write_here();
        continue;
      }
      if (c == '\n') {
        close_header();
        line_start = true;
      }
      write_here();
    }
    close_header();
    if (open.count > 0) {
      spdlog::warn("vorn / string / markup / some tags are still open (not enough closing `]`or`)`)!\n");
      return false;
    }
    return true;
  }
};

}  // namespace

bool markup_parse(const char* text, i32 length, vn::Array<char>& out, vn::Array<MarkupAttr>& attrs) {
  i32 n = text_length(text, length);
  if (out.capacity < out.count + (u64)n) vn::array::set_capacity(out, out.count + (u64)n + 1);
  Parser p(text, n, out, attrs);
  bool ok = p.run();
  // Keep the plain text readable as a zero-terminated string without counting the zero.
  vn::array::push(out, '\0');
  out.count -= 1;
  return ok;
}

void strip_markup(const char* text, i32 length, vn::Array<char>& out) {
  vn::Array<MarkupAttr> attrs(vn::default_allocator(), 4);
  markup_parse(text, length, out, attrs);
}

bool icon_lookup(const char* name, char out[32], ID32* font) {
  if (!name || !name[0]) return false;
  ID32 f = 0;
  u32 cp = icon_find(name, (i32)strlen(name), &f);
  if (!cp) return false;
  memset(out, 0, 32);
  encode_utf8(cp, out);
  if (font) *font = f;
  return true;
}

void icons_apply(const char* text, i32 length, vn::Array<char>& out) {
  i32 n = text_length(text, length);
  i32 i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '\\' && i + 1 < n && text[i + 1] == '$') {
      vn::array::push(out, '$');
      i += 2;
      continue;
    }
    if (c == '$') {
      i32 start = i + 1, end = start;
      while (end < n && !ends_icon_name(text[end])) ++end;
      u32 cp = icon_find(text + start, end - start, nullptr);
      if (cp) {
        char bytes[4];
        vn::array::append(out, bytes, (u64)encode_utf8(cp, bytes));
      } else {
        vn::array::append(out, text + i, (u64)(end - i));
      }
      i = end;
      continue;
    }
    vn::array::push(out, c);
    ++i;
  }
  vn::array::push(out, '\0');
  out.count -= 1;
}

const char* icons_font(const char* name) {
  if (name && name[0] == '$') ++name;
  ID32 font = 0;
  if (!name || !icon_find(name, (i32)strlen(name), &font)) return nullptr;
  return find_text(font);
}

i32 icon_codepoint(const char* name) {
  if (name && name[0] == '$') ++name;
  if (!name) return -1;
  u32 cp = icon_find(name, (i32)strlen(name), nullptr);
  return cp ? (i32)cp : -1;
}

}  // namespace vorn::strings
