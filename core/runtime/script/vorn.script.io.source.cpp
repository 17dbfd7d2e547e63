// Source: a file read and written by byte counts, with seek and tell.

#include <cstring>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"

namespace vorn::script::io {

namespace {

namespace bind = runtime::game::bind;

struct SourceData {
  SDL_RWops* stream;
};

SourceData* source_of(WrenVM* vm) { return (SourceData*)wrenGetSlotForeign(vm, 0); }

void vorn_io_Source_read_(WrenVM* vm) {
  SourceData* s = source_of(vm);
  i64 wanted = slot_i64(vm, 1);
  if (!s || !s->stream || wanted <= 0) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  vn::Allocator* a = allocator() ? allocator() : vn::default_allocator();
  void* buffer = VN_ALLOC_TAG(a, (u64)wanted, 8, "vorn_io_Source_read");
  u64 got = bind::file_read(&s->stream, buffer, 1, (u64)wanted);
  if (got > 0)
    wrenSetSlotBytes(vm, 0, (const char*)buffer, got);
  else
    wrenSetSlotNull(vm, 0);
  a->deallocate(buffer);
}

void write_counted(WrenVM* vm, const void* data, u64 length) {
  SourceData* s = source_of(vm);
  i64 wanted = slot_i64(vm, 2);
  u64 count = wanted <= 0 ? 0 : (u64)wanted < length ? (u64)wanted : length;
  u64 written = s && s->stream && count ? bind::file_write(&s->stream, data, 1, count) : 0;
  wrenSetSlotDouble(vm, 0, (double)written);
}

void vorn_io_Source_write_(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  write_counted(vm, bytes, bytes ? (u64)n : 0);
}

void vorn_io_Source_write_bytes_(WrenVM* vm) {
  const BytesData* b = read_bytes(vm, 1, "data");
  if (!b) return;
  write_counted(vm, b ? b->data : nullptr, b && b->data ? b->length : 0);
}

void vorn_io_Source_seek_(WrenVM* vm) {
  SourceData* s = source_of(vm);
  i32 origin = slot_i32(vm, 2);
  int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
  wrenSetSlotDouble(vm, 0, s && s->stream ? (double)bind::file_seek(&s->stream, slot_i64(vm, 1), whence) : -1.0);
}

void vorn_io_Source_tell_(WrenVM* vm) {
  SourceData* s = source_of(vm);
  wrenSetSlotDouble(vm, 0, s && s->stream ? (double)bind::file_tell(&s->stream) : 0.0);
}

void vorn_io_Source_close_(WrenVM* vm) {
  SourceData* s = source_of(vm);
  bool closed = s && s->stream && bind::file_close(&s->stream);
  if (s) s->stream = nullptr;
  wrenSetSlotDouble(vm, 0, closed ? 1.0 : 0.0);
}

constexpr Entry kEntries[] = {
    {"read_(_)", vorn_io_Source_read_},   {"write_(_,_)", vorn_io_Source_write_},
    {"write_bytes_(_,_)", vorn_io_Source_write_bytes_},
    {"seek_(_,_)", vorn_io_Source_seek_}, {"tell_()", vorn_io_Source_tell_},
    {"close_()", vorn_io_Source_close_},
};

}  // namespace

void allocate_source(WrenVM* vm) {
  wrenEnsureSlots(vm, 3);
  auto* s = (SourceData*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(SourceData));
  s->stream = nullptr;
  const char* path = slot_text(vm, 1);
  const char* mode = slot_text(vm, 2);
  if (path && mode) bind::file_open(&s->stream, path, mode);
}

void finalize_source(void* data) {
  auto* s = (SourceData*)data;
  if (s->stream) bind::file_close(&s->stream);
  s->stream = nullptr;
}

const Entry* source_entries(u32* count) {
  *count = sizeof(kEntries) / sizeof(kEntries[0]);
  return kEntries;
}

}  // namespace vorn::script::io
