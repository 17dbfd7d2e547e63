// IO statics: hashes, Base64, the byte scrambler, 16-bit pairs and text helpers.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.base64.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.sha256.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.h"

namespace vorn::script::io {

namespace {

// Slot 1's bytes, or null after aborting with the argument message.
const char* string_arg(WrenVM* vm, int* length) {
  const char* bytes = slot_bytes(vm, 1, length);
  if (!bytes) abort_fiber(vm, "requires a string argument!");
  return bytes;
}

// The whole file named by slot 1 (free with free()), or null after aborting.
u8* file_arg(WrenVM* vm, u64* size) {
  const char* path = slot_text(vm, 1);
  if (!path) {
    abort_fiber(vm, "requires a string argument!");
    return nullptr;
  }
  u8* data = vorn::io::exists(path) && !vorn::io::is_directory(path) ? vorn::io::read_file(path, size) : nullptr;
  if (!data) {
    char message[4200];
    snprintf(message, sizeof(message), "failed to read file `%s`!", path);
    abort_fiber(vm, message);
  }
  return data;
}

void set_u64_text(WrenVM* vm, u64 value, bool hex) {
  char text[32];
  snprintf(text, sizeof(text), hex ? "%01llx" : "%llu", (unsigned long long)value);
  wrenSetSlotString(vm, 0, text);
}

void vorn_io_IO_hash_32(WrenVM* vm) {
  int n;
  if (const char* b = string_arg(vm, &n)) wrenSetSlotDouble(vm, 0, (double)core::hash_32(b, (u32)n));
}
void vorn_io_IO_hash_32_string(WrenVM* vm) {
  int n;
  if (const char* b = string_arg(vm, &n)) set_u64_text(vm, core::hash_32(b, (u32)n), false);
}
void vorn_io_IO_hash_32_hex(WrenVM* vm) {
  int n;
  if (const char* b = string_arg(vm, &n)) set_u64_text(vm, core::hash_32(b, (u32)n), true);
}
void vorn_io_IO_hash_64(WrenVM* vm) {
  int n;
  if (const char* b = string_arg(vm, &n)) wrenSetSlotDouble(vm, 0, (double)core::hash_64(b, (u64)n));
}
void vorn_io_IO_hash_64_string(WrenVM* vm) {
  int n;
  if (const char* b = string_arg(vm, &n)) set_u64_text(vm, core::hash_64(b, (u64)n), false);
}
void vorn_io_IO_hash_64_hex(WrenVM* vm) {
  int n;
  if (const char* b = string_arg(vm, &n)) set_u64_text(vm, core::hash_64(b, (u64)n), true);
}

void vorn_io_IO_hash_64_file(WrenVM* vm) {
  u64 size = 0;
  u8* data = file_arg(vm, &size);
  if (!data) return;
  set_u64_text(vm, core::hash_64(data, size), true);
  free(data);
}

void vorn_io_IO_hash_128_file(WrenVM* vm) {
  u64 size = 0;
  u8* data = file_arg(vm, &size);
  if (!data) return;
  UUID id{};
  core::hash_128(data, size, &id.hi, &id.lo);
  free(data);
  wrenSetSlotString(vm, 0, core::uuid_cstr(id));
}

void vorn_io_IO_sha256_file(WrenVM* vm) {
  u64 size = 0;
  u8* data = file_arg(vm, &size);
  if (!data) return;
  u8 digest[32];
  core::sha256(data, size, digest);
  free(data);
  char text[65];
  for (int i = 0; i < 32; ++i) snprintf(text + i * 2, 3, "%02x", digest[i]);
  wrenSetSlotString(vm, 0, text);
}

u64 number_bits(WrenVM* vm, int slot, bool wide) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  double d = wrenGetSlotDouble(vm, slot);
  if (!(d >= 0.0)) return wide ? 0 : (u64)(u32)slot_i64(vm, slot);
  if (wide) return d >= 18446744073709551616.0 ? 0 : (u64)d;
  return (u64)(u32)slot_i64(vm, slot);
}

void vorn_io_IO_hash_32_combine(WrenVM* vm) {
  u32 a = (u32)number_bits(vm, 1, false), b = (u32)number_bits(vm, 2, false);
  wrenSetSlotDouble(vm, 0, (double)core::hash_32_combine(a, b));
}
void vorn_io_IO_hash_64_combine(WrenVM* vm) {
  u64 a = number_bits(vm, 1, true), b = number_bits(vm, 2, true);
  wrenSetSlotDouble(vm, 0, (double)core::hash_64_combine(a, b));
}

void vorn_io_IO_mash(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  if (!bytes) {
    wrenSetSlotString(vm, 0, "");
    return;
  }
  vn::Allocator* a = allocator() ? allocator() : vn::default_allocator();
  void* out = VN_ALLOC_TAG(a, n > 0 ? (u64)n : 1, 8, "vorn_io_IO_mash");
  core::scramble(bytes, n, out);
  wrenSetSlotBytes(vm, 0, (const char*)out, (size_t)n);
  a->deallocate(out);
}

void vorn_io_IO_base64_encode(WrenVM* vm) {
  int n;
  const char* bytes = string_arg(vm, &n);
  if (!bytes) return;
  u64 size = base64::encoded_size((u64)n);
  char* out = (char*)malloc(size + 1);
  base64::EncodeState state;
  u64 written = base64::encode_block(state, bytes, (u64)n, out);
  written += base64::encode_end(state, out + written);
  wrenSetSlotBytes(vm, 0, out, written);
  free(out);
}

void vorn_io_IO_base64_decode(WrenVM* vm) {
  int n;
  const char* text = string_arg(vm, &n);
  if (!text) return;
  u8* out = (u8*)malloc(base64::decoded_size((u64)n) + 1);
  base64::DecodeState state;
  u64 written = base64::decode_block(state, text, (u64)n, out);
  wrenSetSlotBytes(vm, 0, (const char*)out, written);
  free(out);
}

void vorn_io_IO_pair_16(WrenVM* vm) {
  i32 x = slot_i32(vm, 1), y = slot_i32(vm, 2);
  wrenSetSlotDouble(vm, 0, (double)(i32)(((u32)x << 16) | ((u32)y & 0xffffu)));
}

void vorn_io_IO_unpair_16(WrenVM* vm) {
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    abort_fiber(vm, "expected a float2 (or more)");
    return;
  }
  if (wrenGetListCount(vm, 2) < 2) {
    abort_fiber(vm, "expected a float2 (or more)");
    return;
  }
  i32 key = slot_i32(vm, 1);
  WrenHandle* list = wrenGetSlotHandle(vm, 2);
  wrenEnsureSlots(vm, 4);
  wrenSetSlotDouble(vm, 3, (double)(key >> 16));
  wrenSetListElement(vm, 2, 0, 3);
  wrenSetSlotDouble(vm, 3, (double)(i16)(u16)((u32)key & 0xffffu));
  wrenSetListElement(vm, 2, 1, 3);
  wrenSetSlotHandle(vm, 0, list);
  wrenReleaseHandle(vm, list);
}

void vorn_io_IO_string_trim(WrenVM* vm) {
  int n = 0;
  const char* text = slot_bytes(vm, 1, &n);
  if (!text) {
    abort_fiber(vm, "requires a string argument!");
    return;
  }
  int start = 0, end = n;
  while (start < end && isspace((unsigned char)text[start])) ++start;
  while (end > start && isspace((unsigned char)text[end - 1])) --end;
  wrenSetSlotBytes(vm, 0, text + start, (size_t)(end - start));
}

void vorn_io_IO_wildcard_match(WrenVM* vm) {
  const char* pattern = slot_text(vm, 1);
  const char* text = slot_text(vm, 2);
  wrenSetSlotBool(vm, 0, pattern && text && vorn::strings::wildcard_match(pattern, text));
}

constexpr Entry kEntries[] = {
    {"string_trim(_)", vorn_io_IO_string_trim},
    {"wildcard_match(_,_)", vorn_io_IO_wildcard_match},
    {"base64_encode(_)", vorn_io_IO_base64_encode},
    {"base64_decode(_)", vorn_io_IO_base64_decode},
    {"pair_16(_,_)", vorn_io_IO_pair_16},
    {"unpair_16(_,_)", vorn_io_IO_unpair_16},
    {"hash_32_combine(_,_)", vorn_io_IO_hash_32_combine},
    {"hash_64_combine(_,_)", vorn_io_IO_hash_64_combine},
    {"hash_64(_)", vorn_io_IO_hash_64},
    {"hash_64_string(_)", vorn_io_IO_hash_64_string},
    {"hash_64_file(_)", vorn_io_IO_hash_64_file},
    {"hash_128_file(_)", vorn_io_IO_hash_128_file},
    {"sha256_file(_)", vorn_io_IO_sha256_file},
    {"hash_64_hex(_)", vorn_io_IO_hash_64_hex},
    {"hash_32(_)", vorn_io_IO_hash_32},
    {"hash_32_string(_)", vorn_io_IO_hash_32_string},
    {"hash_32_hex(_)", vorn_io_IO_hash_32_hex},
    {"mash(_)", vorn_io_IO_mash},
};

}  // namespace

const Entry* hash_entries(u32* count) {
  *count = sizeof(kEntries) / sizeof(kEntries[0]);
  return kEntries;
}

}  // namespace vorn::script::io
