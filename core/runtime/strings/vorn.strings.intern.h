#pragma once

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vorn.id.h"

// The string table: remembers the text of every id made through it so that ids can be
// shown again. Absolute file paths ("/...", "\\...", "C:/...") are kept apart from names: a
// path's id depends on where a project lies, so it may meet a name's anywhere, and then both
// texts stay and the name is the one found. Two names (or two paths) of one id keep the
// first, with error lines. Not synchronised: main thread (or threads that never overlap it) only.
namespace vorn::strings {

// Side-table entry for plugins.
struct Value {
  ID32 id;
  u64 value;
  u32 a;
  u32 b;
};

// Creates the "strings" allocator and both tables, then interns the engine's fixed names.
void init();
// Frees every stored text and both tables, then destroys the "strings" allocator.
void shutdown();
bool initialized();

ID32 add(const char* text);
ID32 add(const char* text, u32 length);
void add_key(ID32 key, const char* text, u32 length);
// Stored text of id (a name's before a path's), or null; writes the stored length when asked.
const char* find(ID32 id, u32* length = nullptr);
const char* find_text(ID32 id);
// A stored copy of exactly this text (up to a NUL within length), kept until shutdown: the
// table's own, added now if new, or, when another text already holds its id, a copy of its own
// (found again for the same text). Null before init. For callers that keep the text, not the id.
const char* keep(const char* text, u32 length);
// Stored text of id, or "<unknown>".
const char* get(ID32 id);
// Stored text of id, or fallback for id 0, an id without text or before init.
inline const char* text_or(ID32 id, const char* fallback) {
  const char* t = id && initialized() ? find(id) : nullptr;
  return t ? t : fallback;
}
// As text_or, and fallback for an empty text too.
inline const char* filled_text_or(ID32 id, const char* fallback) {
  const char* t = id && initialized() ? find(id) : nullptr;
  return t && *t ? t : fallback;
}

// Marks the calling thread as one that must never touch the table.
void set_access_forbidden(bool forbidden);

void set_value(ID32 id, u64 value, u32 a, u32 b);
bool get_value(ID32 id, Value* out);

// The "strings" allocator.
vn::Allocator* alloc();

}  // namespace vorn::strings

namespace vorn {

// Reads little-endian values from a byte pointer; never checks an end.
struct BytesReader {
  u64 offset = 0;
  const u8* data = nullptr;

  u32 read_u32();
  u64 read_u64();
  // New NUL-terminated copy of length bytes at the offset (tag "string"); the offset then
  // advances by length rounded up to a multiple of align.
  char* string(vn::Allocator* allocator, i32 length, i8 align);
};

}  // namespace vorn
