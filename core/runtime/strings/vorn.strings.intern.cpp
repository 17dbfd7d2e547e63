#include "core/runtime/strings/vorn.strings.intern.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"

namespace vorn::strings {
namespace {

struct Entry {
  ID32 key;
  u32 length;
  char* text;
};

struct State {
  explicit State(vn::Allocator* a) : table(a), paths(a), values(a), others(a) {}
  vn::Hash<Entry> table;
  // Absolute file paths, apart from the names: where a project lies on disk decides their ids,
  // so one of them may share an id with a name anywhere; the name keeps its text.
  vn::Hash<Entry> paths;
  vn::Array<Value> values;
  vn::Array<char*> others;  // kept texts whose id another text holds
};

vn::Allocator* g_alloc = nullptr;
State* g_state = nullptr;
thread_local bool t_access_forbidden = false;

constexpr const char* kPreInterned[] = {
    "engine.runtime.window.shown",     "engine.runtime.window.hidden",   "engine.runtime.window.exposed",
    "engine.runtime.window.moved",     "engine.runtime.window.resized",  "engine.runtime.window.size_changed",
    "engine.runtime.window.minimized", "engine.runtime.window.maximized", "engine.runtime.window.restored",
    "engine.runtime.window.enter",     "engine.runtime.window.leave",    "engine.runtime.window.focused",
    "engine.runtime.window.unfocused", "engine.runtime.window.close",    "engine.runtime.asset.change",
    "x",                               "y",                              "id",
    "type",                            "path",                           "root",
    "name",                            "event",                          "renamed",
    "changed",                         "created",                        "removed",
    "complete",                        "tick",                           "start",
    "font.pages",                      "Image",
};

inline void check_access() {
  bool access_forbidden = t_access_forbidden;
  VORN_ASSERT_MSG(!access_forbidden,
                  "vorn / strings / accessed from a thread that forbids it! strings aren't thread safe yet. pass the "
                  "string into your thread instead");
}

// "/...", "\\..." or a drive letter's "C:/..." / "C:\\...", within length (the table stands
// below the string helpers and their path test, which reads to a NUL).
inline bool is_absolute_path(const char* text, u32 length) {
  if (length == 0) return false;
  if (text[0] == '/' || text[0] == '\\') return true;
  const bool letter = (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
  return length >= 3 && letter && text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

// Bytes up to the first NUL within length.
inline u32 text_length(const char* text, u32 length) {
  const void* nul = memchr(text, 0, length);
  return nul ? (u32)((const char*)nul - text) : length;
}

}  // namespace

void init() {
  if (g_state) return;
  g_alloc = VN_CREATE_SCOPED("strings");
  g_state = VN_NEW_TAG(g_alloc, "init", State, g_alloc);
  for (const char* name : kPreInterned) add(name);
}

void shutdown() {
  if (!g_state) return;
  for (auto& e : g_state->table) g_alloc->deallocate(e.value.text);
  for (auto& e : g_state->paths) g_alloc->deallocate(e.value.text);
  for (char* text : g_state->others) g_alloc->deallocate(text);
  VN_DELETE(g_alloc, g_state);
  g_state = nullptr;
  vn::destroy_scoped(g_alloc);
  g_alloc = nullptr;
}

bool initialized() { return g_state != nullptr; }

vn::Allocator* alloc() { return g_alloc; }

ID32 add(const char* text) {
  if (!text) text = "";
  u64 n = strlen(text);
  ID32 id = core::hash_32(text, n);
  add_key(id, text, (u32)n);
  return id;
}

ID32 add(const char* text, u32 length) {
  ID32 id = core::hash_32(text, length);
  add_key(id, text, length);
  return id;
}

namespace {

// Stores the text under key unless its table holds it: the stored text, or null when another
// text holds the key (with the error lines), for id 0 or before init.
const char* store(ID32 key, const char* text, u32 length) {
  if (!g_state) {
    spdlog::error("vorn / strings / add_key called before init\n");
    return nullptr;
  }
  // Id 0 names nothing: a text kept under it would name every unset id for the process.
  if (key == 0) {
    spdlog::warn("vorn / strings / add_key refused id 0 for `{}`\n", text ? std::string(text, text + length) : std::string());
    return nullptr;
  }
  if (!text) {
    text = "";
    length = 0;
  }
  vn::Hash<Entry>& table = is_absolute_path(text, length) ? g_state->paths : g_state->table;
  if (Entry* e = vn::hash::get_ptr(table, key)) {
    u32 a = text_length(text, length);
    u32 b = text_length(e->text, e->length);
    if (a == b && memcmp(text, e->text, a) == 0) return e->text;
    spdlog::error("vorn / strings / error / uh oh, there's a duplicate hash detected when adding key `{}`\n", key);
    spdlog::error("vorn / strings / error /    - got hash `{}` for new string `{}`\n", core::hash_32(text, length),
                  std::string_view(text, a));
    spdlog::error("vorn / strings / error /    - got hash `{}` for existing string `{}`\n",
                  core::hash_32(e->text, e->length), std::string_view(e->text, b));
    return nullptr;
  }
  char* copy = (char*)VN_ALLOC_TAG(g_alloc, (u64)length + 1, 1, "add_key");
  if (!copy) return nullptr;
  if (length) memcpy(copy, text, length);
  copy[length] = 0;
  vn::hash::set(table, key, Entry{key, length, copy});
  return copy;
}

}  // namespace

void add_key(ID32 key, const char* text, u32 length) {
  check_access();
  store(key, text, length);
}

const char* find(ID32 id, u32* length) {
  check_access();
  if (!g_state) return nullptr;
  Entry* e = vn::hash::get_ptr(g_state->table, id);
  if (!e) e = vn::hash::get_ptr(g_state->paths, id);
  if (!e) return nullptr;
  if (length) *length = e->length;
  return e->text;
}

const char* find_text(ID32 id) { return find(id, nullptr); }

const char* keep(const char* text, u32 length) {
  check_access();
  if (!g_state) return nullptr;
  if (!text) {
    text = "";
    length = 0;
  }
  const u32 n = text_length(text, length);
  if (const char* stored = store(core::hash_32(text, n), text, n)) return stored;
  for (char* other : g_state->others)
    if (strlen(other) == n && memcmp(other, text, n) == 0) return other;
  char* copy = (char*)VN_ALLOC_TAG(g_alloc, (u64)n + 1, 1, "keep");
  if (!copy) return nullptr;
  if (n) memcpy(copy, text, n);
  copy[n] = 0;
  vn::array::push(g_state->others, copy);
  return copy;
}

const char* get(ID32 id) {
  const char* text = find(id, nullptr);
  return text ? text : "<unknown>";
}

void set_access_forbidden(bool forbidden) { t_access_forbidden = forbidden; }

void set_value(ID32 id, u64 value, u32 a, u32 b) {
  if (!g_state) {
    spdlog::error("vorn / strings / set_value called before init\n");
    return;
  }
  for (auto& v : g_state->values) {
    if (v.id == id) {
      v = Value{id, value, a, b};
      return;
    }
  }
  vn::array::push(g_state->values, Value{id, value, a, b});
}

bool get_value(ID32 id, Value* out) {
  if (!g_state) return false;
  for (auto& v : g_state->values) {
    if (v.id == id) {
      if (out) *out = v;
      return true;
    }
  }
  return false;
}

}  // namespace vorn::strings

namespace vorn {

u32 BytesReader::read_u32() {
  const u8* p = data + offset;
  offset += 4;
  return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

u64 BytesReader::read_u64() {
  u64 lo = read_u32();
  u64 hi = read_u32();
  return lo | hi << 32;
}

char* BytesReader::string(vn::Allocator* allocator, i32 length, i8 align) {
  if (length < 0) length = 0;
  char* out = (char*)VN_ALLOC_TAG(allocator, (u64)length + 1, 1, "string");
  if (!out) return nullptr;
  if (length) memcpy(out, data + offset, (size_t)length);
  out[length] = 0;
  u64 a = align > 0 ? (u64)align : 1;
  u64 n = (u64)length;
  offset += n + ((a - n % a) % a);
  return out;
}

}  // namespace vorn
