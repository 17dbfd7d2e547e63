// VN text to script values and back.

#include "core/runtime/script/vorn.script.values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"

namespace vorn::script {

namespace {

// Slots used while converting: 0 result, 1 holder list, 2.. scratch per depth.
struct Converter {
  WrenVM* vm;
  int holder;
  int next;  // first free slot
};

void hold(Converter& c, int slot) { wrenInsertInList(c.vm, c.holder, -1, slot); }

// Puts the node's value into slot `out`.
void convert(Converter& c, const VNNode& node, int out) {
  WrenVM* vm = c.vm;
  if (node.is_node()) {
    wrenSetSlotNewMap(vm, out);
    hold(c, out);
    int key = c.next, value = c.next + 1;
    c.next += 2;
    wrenEnsureSlots(vm, c.next + 2);
    char buffer[1024];
    for (u64 i = 0; i < node.values.count; ++i) {
      const VNASTNode& record = node.key_record(i);
      u64 used = (u64)record.length;
      memcpy(buffer, record.text, (size_t)used);
      if (record.tags() && record.tags_length() > 0 && used < 1022) {
        char canonical[1024];
        i32 n = vn_canonical_tags(record.tags(), record.tags_length(), canonical, (i32)sizeof(canonical), nullptr);
        if (n > 0 && used + 2 + (u64)n <= 1022) {
          buffer[used++] = '[';
          memcpy(buffer + used, canonical, (size_t)n);
          used += (u64)n;
          buffer[used++] = ']';
        }
      }
      wrenSetSlotBytes(vm, key, buffer, (size_t)used);
      hold(c, key);
      convert(c, *node.values.items[i], value);
      wrenSetMapValue(vm, out, key, value);
    }
    c.next -= 2;
    return;
  }
  if (node.is_list()) {
    wrenSetSlotNewList(vm, out);
    hold(c, out);
    int element = c.next++;
    wrenEnsureSlots(vm, c.next + 2);
    for (u64 i = 0; i < node.values.count; ++i) {
      convert(c, *node.values.items[i], element);
      wrenInsertInList(vm, out, -1, element);
    }
    c.next--;
    if (node.negated) {
      wrenSetSlotNewOption(vm, out, 1, out);
      hold(c, out);
    }
    return;
  }
  if (node.is_value()) {
    switch (node.value_type) {
      case VNValueType::none:
        wrenSetSlotNewOption(vm, out, 0, 0);
        hold(c, out);
        return;
      case VNValueType::string:
        wrenSetSlotBytes(vm, out, node.string ? node.string : "", (size_t)node.length);
        hold(c, out);
        return;
      case VNValueType::boolean:
        wrenSetSlotBool(vm, out, node.boolean != 0);
        return;
      case VNValueType::number:
        // NaNs of any payload become the canonical NaN: other payloads would read as boxed values.
        wrenSetSlotDouble(vm, out, std::isnan(node.number) ? std::nan("") : node.number);
        return;
      default:
        break;
    }
  }
  wrenSetSlotNull(vm, out);
}

// First key longer than the map-key limit, or null.
const VNASTNode* overlong_key(const VNNode& node) {
  if (node.is_node())
    for (u64 i = 0; i < node.values.count; ++i) {
      const VNASTNode& record = node.key_record(i);
      if (record.length > (i64)kMaxKeyBytes) return &record;
      if (const VNASTNode* r = overlong_key(*node.values.items[i])) return r;
    }
  if (node.is_list())
    for (u64 i = 0; i < node.values.count; ++i)
      if (const VNASTNode* r = overlong_key(*node.values.items[i])) return r;
  return nullptr;
}

}  // namespace

void vn_to_wren(WrenVM* vm, const VNNode& root, int out_slot, int holder_slot, int first_free_slot) {
  Converter c{vm, holder_slot, first_free_slot};
  wrenEnsureSlots(vm, first_free_slot + 2);
  convert(c, root, out_slot);
}

void vorn_vn_VN_parse_bytes(WrenVM* vm) {
  const char* source = wrenGetSlotType(vm, 1) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 1) : "";
  if (parse_debug()) spdlog::info("vorn / vn / parse / source `{}`\n", source);
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "bytes must be a string.");
    return;
  }
  int length = 0;
  const char* bytes = wrenGetSlotBytes(vm, 2, &length);
  bool json = wrenGetSlotType(vm, 3) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 3);
  ID32 source_id = vorn::strings::add(source);
  VNParser parser(source_id, bytes, (u64)length, json ? kVNJson : 0);

  char message[4096];
  const VNASTNode* long_key = parser.errors.count == 0 ? overlong_key(parser.root) : nullptr;
  if (parser.errors.count == 0 && !long_key) {
    wrenEnsureSlots(vm, 3);
    wrenSetSlotNewList(vm, 2);
    WrenHandle* holder = wrenGetSlotHandle(vm, 2);
    vn_to_wren(vm, parser.root, 1, 2, 3);
    wrenSetSlotNewResult(vm, 0, 0, 1);
    wrenReleaseHandle(vm, holder);
    return;
  }
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 1);
  wrenSetSlotNewResult(vm, 0, 1, 1);
  if (long_key) {
    snprintf(message, sizeof(message), "%s line %lld:%lld Key longer than %d bytes!", source,
             (long long)parser.line(*long_key), (long long)parser.column(*long_key), (int)kMaxKeyBytes);
    wrenSetSlotString(vm, 2, message);
    wrenInsertInList(vm, 1, -1, 2);
    return;
  }
  for (u64 i = 0; i < parser.errors.count; ++i) {
    const VNError& e = parser.errors.items[i];
    long long line = (long long)e.line, column = (long long)e.column;
    switch ((VNErrorCode)e.code) {
      case VNErrorCode::expected_token:
        if (e.token2 != VNTokenType::none)
          snprintf(message, sizeof(message), "%s line %lld:%lld Expected token %s or %s! (error %d)", source, line,
                   column, vn_token_name(e.token), vn_token_name(e.token2), (int)e.code);
        else
          snprintf(message, sizeof(message), "%s line %lld:%lld Expected token %s! (error %d)", source, line, column,
                   vn_token_name(e.token), (int)e.code);
        break;
      case VNErrorCode::unexpected:
        snprintf(message, sizeof(message), "%s line %lld:%lld Unexpected %s! (error %d)", source, line, column,
                 vn_token_name(e.token), (int)e.code);
        break;
      case VNErrorCode::expected_whitespace:
        snprintf(message, sizeof(message), "%s line %lld:%lld Expected whitespace here! (error %d)", source, line,
                 column, (int)e.code);
        break;
      case VNErrorCode::expected_comment:
        snprintf(message, sizeof(message), "%s line %lld:%lld Expected a comment here! (error %d)", source, line,
                 column, (int)e.code);
        break;
      case VNErrorCode::expected_separator:
        snprintf(message, sizeof(message), "%s line %lld:%lld Expected a separator here! (error %d)", source, line,
                 column, (int)e.code);
        break;
      case VNErrorCode::expected_key:
        snprintf(message, sizeof(message), "%s line %lld:%lld Expected a key here! (error %d)", source, line, column,
                 (int)e.code);
        break;
      case VNErrorCode::unexpected_end:
        snprintf(message, sizeof(message), "%s line %lld:%lld Unexpected end of file! (error %d)", source, line,
                 column, (int)e.code);
        break;
      default:
        snprintf(message, sizeof(message), "%s line %lld:%lld Unknown error! (error %d)", source, line, column,
                 (int)e.code);
        break;
    }
    wrenSetSlotString(vm, 2, message);
    wrenInsertInList(vm, 1, -1, 2);
  }
}

// --- writer ---------------------------------------------------------------------------------

namespace {

void put(vn::Array<char>& out, const char* text, u64 length) {
  for (u64 i = 0; i < length; ++i) vn::array::push(out, text[i]);
}
void put(vn::Array<char>& out, const char* text) { put(out, text, strlen(text)); }

}  // namespace

u64 number_text(double value, char* out, u64 size) {
  if (std::isnan(value)) return (u64)snprintf(out, size, "nan");
  if (std::isinf(value)) return (u64)snprintf(out, size, value > 0 ? "infinity" : "-infinity");
  int n = snprintf(out, size, "%.6f", value);
  // Six decimals when they read back as the same number and stay within the reader's
  // 17 significant digits; otherwise the shortest text that reads back equal.
  double back = 0.0;
  bool fits = n > 0 && (u64)n < size;
  if (fits) {
    int digits = 0;
    bool nonzero = false;
    for (int i = 0; i < n; ++i)
      if (out[i] >= '0' && out[i] <= '9') {
        if (out[i] != '0') nonzero = true;
        if (nonzero) ++digits;
      }
    back = strtod(out, nullptr);
    if (digits <= 17 && back == value) return (u64)n;
  }
  std::to_chars_result r = std::to_chars(out, out + size - 1, value);
  *r.ptr = 0;
  return (u64)(r.ptr - out);
}

bool key_needs_quotes(bool json, const char* key) {
  if (json || !key || !*key) return true;
  for (const char* p = key; *p; ++p)
    if (strchr("\t\n\r \",:=[]{}", *p)) return true;
  return false;
}

char* json_escape(const char* text, u64 length) {
  vn::Array<char> out(vn::default_allocator());
  for (u64 i = 0; i < length; ++i) {
    unsigned char ch = (unsigned char)text[i];
    switch (ch) {
      case '\b': put(out, "\\b"); break;
      case '\t': put(out, "\\t"); break;
      case '\n': put(out, "\\n"); break;
      case '\f': put(out, "\\f"); break;
      case '\r': put(out, "\\r"); break;
      case '"': put(out, "\\\""); break;
      case '\\': put(out, "\\\\"); break;
      default:
        if (ch < 0x20) {
          char u[8];
          snprintf(u, sizeof(u), "\\u%04x", ch);
          put(out, u);
        } else {
          vn::array::push(out, (char)ch);
        }
    }
  }
  char* result = (char*)malloc(out.count + 1);
  if (out.count) memcpy(result, out.items, out.count);
  result[out.count] = 0;
  return result;
}

bool split_key_tags(const char* key, char* name, const char** tags, i32* tags_length) {
  size_t length = strlen(key);
  if (length <= 3 || key[length - 1] != ']') return false;
  const char* open = strchr(key, '[');
  if (!open || open == key) return false;
  size_t name_length = (size_t)(open - key);
  if (name_length >= kMaxKeyBytes + 2) return false;
  const char* inner = open + 1;
  size_t inner_length = length - 1 - (size_t)(inner - key);
  if (inner_length == 0) return false;
  for (size_t i = 0; i < inner_length; ++i)
    if (inner[i] == '[' || inner[i] == ']') return false;
  char canonical[1024];
  if (vn_canonical_tags(inner, (i32)inner_length, canonical, (i32)sizeof(canonical), nullptr) <= 0) return false;
  memcpy(name, key, name_length);
  name[name_length] = 0;
  *tags = inner;
  *tags_length = (i32)inner_length;
  return true;
}

void StringifyState::stringify_string(const char* value, u64 length) {
  if (json) {
    char* escaped = json_escape(value, length);
    vn::array::push(output, '"');
    put(output, escaped);
    vn::array::push(output, '"');
    free(escaped);
    return;
  }
  // The VN reader keeps string bytes as they stand and skips a backslash with the byte after
  // it: a quote gets a backslash so that it cannot end the string, and an odd run of
  // backslashes at the end gets one more so that it cannot swallow the closing quote.
  vn::array::push(output, '"');
  u64 run = 0;
  for (u64 i = 0; i < length; ++i) {
    char ch = value[i];
    if (ch == '"' && run % 2 == 0) vn::array::push(output, '\\');
    run = ch == '\\' ? run + 1 : 0;
    vn::array::push(output, ch);
  }
  if (run % 2 == 1) vn::array::push(output, '\\');
  vn::array::push(output, '"');
}

void StringifyState::indent() {
  for (i32 i = 0; i < depth * width; ++i) vn::array::push(output, indent_char);
}

void primitive_text(WrenVM* vm, int slot, vn::Array<char>& output, bool json) {
  switch (wrenGetSlotType(vm, slot)) {
    case WREN_TYPE_BOOL:
      put(output, wrenGetSlotBool(vm, slot) ? "true" : "false");
      return;
    case WREN_TYPE_NULL:
      put(output, json ? "null" : "...");
      return;
    case WREN_TYPE_NUM: {
      char buffer[512];
      u64 n = number_text(wrenGetSlotDouble(vm, slot), buffer, sizeof(buffer));
      put(output, buffer, n);
      return;
    }
    case WREN_TYPE_STRING: {
      int length = 0;
      const char* bytes = wrenGetSlotBytes(vm, slot, &length);
      put(output, bytes, (u64)length);
      return;
    }
    default:
      if (wrenGetSlotOption(vm, slot, -1) == 0) {
        put(output, json ? "null" : "!!!");
        return;
      }
      // Other objects (Fixed, ranges, instances) have no VN form: written as null.
      put(output, json ? "null" : "...");
      return;
  }
}

bool option_is_some(WrenVM* vm, int slot) {
  int kind = wrenGetSlotOption(vm, slot, -1);
  VORN_ASSERT_MSG(kind >= 0, "option_is_some: the slot holds no Option");
  return kind == 1;
}

void option_value(WrenVM* vm, int slot, int out_slot) {
  int kind = wrenGetSlotOption(vm, slot, out_slot);
  VORN_ASSERT_MSG(kind >= 0, "option_value: the slot holds no Option");
  if (kind == 0) wrenSetSlotNull(vm, out_slot);
}

void StringifyState::stringify_value(int slot) {
  wrenEnsureSlots(vm, slot + 4);
  for (;;) {
    int kind = wrenGetSlotOption(vm, slot, slot);
    if (kind < 0) break;
    if (kind == 0) {
      put(output, json ? "null" : "!!!");
      return;
    }
    // JSON has no Some marker: the inner value stands alone.
    if (!json) vn::array::push(output, '!');
  }
  switch (wrenGetSlotType(vm, slot)) {
    case WREN_TYPE_LIST:
      stringify_list(slot);
      return;
    case WREN_TYPE_MAP:
      stringify_map(slot, true);
      return;
    case WREN_TYPE_STRING: {
      int length = 0;
      const char* bytes = wrenGetSlotBytes(vm, slot, &length);
      stringify_string(bytes, (u64)length);
      return;
    }
    default:
      primitive_text(vm, slot, output, json);
  }
}

void StringifyState::stringify_list(int slot) {
  int count = wrenGetListCount(vm, slot);
  if (count == 0) {
    put(output, "[]");
    return;
  }
  int element = slot + 1;
  wrenEnsureSlots(vm, element + 4);
  bool numbers = true, booleans = true;
  for (int i = 0; i < count && (numbers || booleans); ++i) {
    wrenGetListElement(vm, slot, i, element);
    WrenType type = wrenGetSlotType(vm, element);
    numbers = numbers && type == WREN_TYPE_NUM;
    booleans = booleans && type == WREN_TYPE_BOOL;
  }
  if ((count < 5 && (numbers || booleans)) || (count == 16 && numbers)) {
    vn::array::push(output, '[');
    for (int i = 0; i < count; ++i) {
      if (i > 0) put(output, json ? ", " : " ");
      wrenGetListElement(vm, slot, i, element);
      primitive_text(vm, element, output, json);
    }
    vn::array::push(output, ']');
    return;
  }
  put(output, "[\n");
  ++depth;
  for (int i = 0; i < count; ++i) {
    indent();
    wrenGetListElement(vm, slot, i, element);
    stringify_value(element);
    if (json && i + 1 < count) vn::array::push(output, ',');
    vn::array::push(output, '\n');
  }
  --depth;
  indent();
  vn::array::push(output, ']');
}

namespace {
struct KeyRef {
  int index;
  int kind;  // 0 null, 1 bool, 2 number, 3 string
  double number;
  const char* bytes;
  int length;
};
}  // namespace

void StringifyState::stringify_map(int slot, bool braces) {
  int count = wrenGetMapCount(vm, slot);
  if (braces) {
    vn::array::push(output, '{');
    if (count) vn::array::push(output, '\n');
  }
  // Keys into a list held in slot+1 (keeps them alive), then sorted by reference.
  int keys = slot + 1, key = slot + 2, item = slot + 3;
  wrenEnsureSlots(vm, slot + 6);
  wrenSetSlotNewList(vm, keys);
  wrenGetMapKeys(vm, slot, keys);
  vn::Array<KeyRef> refs(vn::scratch_allocator());
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, keys, i, key);
    KeyRef r{i, 0, 0.0, nullptr, 0};
    switch (wrenGetSlotType(vm, key)) {
      case WREN_TYPE_BOOL: r.kind = 1; r.number = wrenGetSlotBool(vm, key) ? 1 : 0; break;
      case WREN_TYPE_NUM: r.kind = 2; r.number = wrenGetSlotDouble(vm, key); break;
      case WREN_TYPE_STRING: r.kind = 3; r.bytes = wrenGetSlotBytes(vm, key, &r.length); break;
      default: r.kind = 0; break;
    }
    vn::array::push(refs, r);
  }
  std::sort(refs.items, refs.items + refs.count, [](const KeyRef& a, const KeyRef& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.kind == 3) {
      int n = a.length < b.length ? a.length : b.length;
      int c = memcmp(a.bytes, b.bytes, (size_t)n);
      return c != 0 ? c < 0 : a.length < b.length;
    }
    return a.number < b.number;
  });
  ++depth;
  const char* separator = json ? ":" : "=";
  vn::Array<char> key_text(vn::scratch_allocator());
  for (u64 e = 0; e < refs.count; ++e) {
    indent();
    wrenGetListElement(vm, keys, refs.items[e].index, key);
    vn::array::clear(key_text);
    primitive_text(vm, key, key_text, json);
    vn::array::push(key_text, '\0');
    const char* k = key_text.items;
    char name[1024];
    const char* tags = nullptr;
    i32 tags_length = 0;
    if (!json && split_key_tags(k, name, &tags, &tags_length)) {
      if (key_needs_quotes(false, name))
        stringify_string(name, strlen(name));
      else
        put(output, name);
      vn::array::push(output, '[');
      put(output, tags, (u64)tags_length);
      put(output, "] ");
      put(output, separator);
      vn::array::push(output, ' ');
    } else {
      if (key_needs_quotes(json, k))
        stringify_string(k, key_text.count - 1);
      else
        put(output, k, key_text.count - 1);
      vn::array::push(output, ' ');
      put(output, separator);
      vn::array::push(output, ' ');
    }
    wrenGetMapValue(vm, slot, key, item);
    WrenType type = wrenGetSlotType(vm, item);
    stringify_value(item);
    if (json && e + 1 < refs.count) vn::array::push(output, ',');
    if (!json && (type == WREN_TYPE_LIST || type == WREN_TYPE_MAP)) {
      // The comment ends at the line feed: line breaks of the key become blanks.
      put(output, " // ");
      for (u64 i = 0; i + 1 < key_text.count; ++i)
        vn::array::push(output, k[i] == '\n' || k[i] == '\r' ? ' ' : k[i]);
    }
    vn::array::push(output, '\n');
  }
  --depth;
  if (braces) {
    if (count) indent();
    vn::array::push(output, '}');
  }
}

void vorn_io_IO_stringify_vn(WrenVM* vm) {
  WrenType root = wrenGetSlotType(vm, 1);
  if (root != WREN_TYPE_LIST && root != WREN_TYPE_MAP) {
    abort_fiber(vm, "stringify expects a Wren list or a map as a root!");
    return;
  }
  i32 width = 0;
  if (!read_int32(vm, 2, "spaces", &width)) return;
  const char* indent_text = nullptr;
  if (!read_string(vm, 3, "whitespace_char", &indent_text)) return;
  bool with_root = false, json = false;
  if (!read_bool(vm, 4, "with_root", &with_root) || !read_bool(vm, 5, "is_json", &json)) return;
  if (width < 0 || width > 64) {
    abort_fiber(vm, "spaces out of bounds.");
    return;
  }
  StringifyState state(vm, allocator() ? allocator() : vn::default_allocator());
  state.width = width;
  state.indent_char = indent_text[0] ? indent_text[0] : ' ';
  state.json = json;
  WrenHandle* keep = wrenGetSlotHandle(vm, 1);
  wrenEnsureSlots(vm, 12);
  wrenSetSlotHandle(vm, 6, keep);
  if (root == WREN_TYPE_MAP) {
    state.depth = with_root ? 0 : -1;
    state.stringify_map(6, with_root);
  } else {
    state.stringify_value(6);
  }
  wrenReleaseHandle(vm, keep);
  wrenEnsureSlots(vm, 1);
  wrenSetSlotBytes(vm, 0, state.output.items ? state.output.items : "", state.output.count);
}

}  // namespace vorn::script
