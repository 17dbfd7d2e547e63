// "vorn: bytes": Bytes, Floats, Uint16 and Uint32, raw memory outside the script heap.
// Every access is checked against the object's size before memory is touched.

#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_set>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.bytes.h"
#include "core/runtime/script/vorn.script.core.h"

namespace vorn::script {

namespace cc = core_classes;

namespace {

// Counts above this are refused rather than handed to an allocator.
constexpr u64 kMaxElements = 1ull << 31;
constexpr u64 kMaxBytes = 1ull << 36;

constexpr const char* kReadOut = "trying to read out of bounds in bytes!";
constexpr const char* kWriteOut = "trying to write out of bounds in bytes!";
constexpr const char* kFloatsIndex = "index out of range for floats";

struct FloatsData {
  vn::Array<float> items;
};
struct Uint32Data {
  vn::Array<u32> items;
};
// Same layout as BytesData: byte length (2 x n) and data.
using Uint16Data = BytesData;

vn::Allocator* host_allocator() {
  vn::Allocator* a = allocator();
  return a ? a : vn::default_allocator();
}

// Records of live Bytes and Floats objects, so that an argument can be checked to be one.
std::unordered_set<const void*>& live_bytes() {
  static std::unordered_set<const void*> live;
  return live;
}
std::unordered_set<const void*>& live_floats() {
  static std::unordered_set<const void*> live;
  return live;
}
std::unordered_set<const void*>& live_uint16() {
  static std::unordered_set<const void*> live;
  return live;
}
std::unordered_set<const void*>& live_uint32() {
  static std::unordered_set<const void*> live;
  return live;
}

// Constructor size: a number truncated toward zero; n <= 0 gives 0.
bool read_size(WrenVM* vm, u64 max, u64* out) {
  double value = 0.0;
  if (!read_number(vm, 1, "size", &value)) return false;
  if (std::isnan(value)) {
    abort_fiber(vm, "size must be a number.");
    return false;
  }
  double t = std::trunc(value);
  if (t <= 0.0) {
    *out = 0;
    return true;
  }
  if (t > (double)max) {
    abort_fiber(vm, "size is too large.");
    return false;
  }
  *out = (u64)t;
  return true;
}

u8* allocate_zeroed(vn::Allocator* a, u64 size, const char* tag) {
  u8* p = (u8*)VN_ALLOC_TAG(a, size, 8, tag);
  if (p) memset(p, 0, size);
  return p;
}

// --- allocate and finalize -------------------------------------------------------------------

void bytes_allocate(WrenVM* vm) {
  BytesData* b = (BytesData*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(BytesData));
  *b = BytesData{0, nullptr, host_allocator()};
  live_bytes().insert(b);
  u64 n = 0;
  if (!read_size(vm, kMaxBytes, &n) || n == 0) return;
  b->data = allocate_zeroed(b->allocator, n, "vorn_bytes_Bytes_allocate");
  if (!b->data) {
    abort_fiber(vm, "Bytes allocation failed.");
    return;
  }
  b->length = n;
}

void bytes_finalize(void* data) {
  BytesData* b = (BytesData*)data;
  live_bytes().erase(b);
  if (b->data) b->allocator->deallocate(b->data);
  b->data = nullptr;
  b->length = 0;
}

void uint16_allocate(WrenVM* vm) {
  Uint16Data* b = (Uint16Data*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(Uint16Data));
  *b = Uint16Data{0, nullptr, host_allocator()};
  live_uint16().insert(b);
  u64 n = 0;
  if (!read_size(vm, kMaxElements, &n) || n == 0) return;
  b->data = allocate_zeroed(b->allocator, 2 * n, "vorn_bytes_Uint16_allocate");
  if (!b->data) {
    abort_fiber(vm, "Uint16 allocation failed.");
    return;
  }
  b->length = 2 * n;
}

void uint16_finalize(void* data) {
  Uint16Data* b = (Uint16Data*)data;
  live_uint16().erase(b);
  if (b->data) b->allocator->deallocate(b->data);
  b->data = nullptr;
  b->length = 0;
}

template <typename Data, typename T>
void array_allocate(WrenVM* vm) {
  Data* d = (Data*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(Data));
  new (d) Data{vn::Array<T>(host_allocator(), alignof(T))};
  if constexpr (std::is_same_v<Data, FloatsData>) live_floats().insert(d);
  if constexpr (std::is_same_v<Data, Uint32Data>) live_uint32().insert(d);
  u64 n = 0;
  if (!read_size(vm, kMaxElements, &n) || n == 0) return;
  vn::array::resize(d->items, n);
  if (d->items.count != n) {
    abort_fiber(vm, "array allocation failed.");
    return;
  }
  memset(d->items.items, 0, n * sizeof(T));
}

template <typename Data>
void array_finalize(void* data) {
  if constexpr (std::is_same_v<Data, FloatsData>) live_floats().erase(data);
  if constexpr (std::is_same_v<Data, Uint32Data>) live_uint32().erase(data);
  ((Data*)data)->~Data();
}

// --- shared reads ------------------------------------------------------------------------------

// Value to the low bits of its integer part, wrapping modulo 2^64.
u64 wrap_bits(double value) {
  double t = std::trunc(value);
  double m = std::fmod(t, 18446744073709551616.0);
  if (m >= 0.0) return (u64)m;
  return (u64)0 - (u64)(-m);
}

// Number of elements of a list argument; -1 (fiber aborted) when the slot holds no list.
int list_count(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    abort_fiber(vm, "list expected as input");
    return -1;
  }
  return wrenGetListCount(vm, slot);
}

// Element i of the list in slot as a number, through the scratch slot.
bool list_number(WrenVM* vm, int slot, int i, int scratch, double* out) {
  wrenGetListElement(vm, slot, i, scratch);
  if (wrenGetSlotType(vm, scratch) != WREN_TYPE_NUM) {
    abort_fiber(vm, "list elements must be numbers.");
    return false;
  }
  *out = wrenGetSlotDouble(vm, scratch);
  return true;
}

// A signed count argument (to, from, count): an integer; negative values are returned as is.
bool read_signed(WrenVM* vm, int slot, const char* role, i64* out) { return read_integer(vm, slot, role, out); }

// --- Bytes ---------------------------------------------------------------------------------------

BytesData* self_bytes(WrenVM* vm) { return (BytesData*)wrenGetSlotForeign(vm, 0); }

// Offset of an access of width bytes that must lie inside the buffer.
bool bytes_offset(WrenVM* vm, const BytesData* b, u64 width, const char* message, u64* out) {
  u64 limit = b->length >= width ? b->length - width : 0;
  if (b->length < width) {
    double ignored = 0.0;
    if (!read_number(vm, 1, "offset", &ignored)) return false;
    abort_fiber(vm, message);
    return false;
  }
  return cc::read_offset(vm, 1, limit, message, out);
}

template <typename T>
void bytes_get(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  u64 at = 0;
  if (!bytes_offset(vm, b, sizeof(T), kReadOut, &at)) return;
  T v;
  memcpy(&v, b->data + at, sizeof(T));
  wrenSetSlotDouble(vm, 0, (double)v);
}

template <typename T>
void bytes_set_int(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  u64 at = 0;
  if (!bytes_offset(vm, b, sizeof(T), kWriteOut, &at)) return;
  u64 bits = 0;
  if (!cc::read_wrapped(vm, 2, "value", &bits)) return;
  T v = (T)bits;
  memcpy(b->data + at, &v, sizeof(T));
}

void bytes_set_uint16(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  double offset = 0.0;
  if (!read_number(vm, 1, "offset", &offset)) return;
  double t = std::trunc(offset);
  if (!(t >= 0.0) || t + 2.0 > (double)b->length) {
    spdlog::error("writing to index `{}` but there are `{}` items\n", offset, b->length);
    abort_fiber(vm, kWriteOut);
    return;
  }
  u64 bits = 0;
  if (!cc::read_wrapped(vm, 2, "value", &bits)) return;
  u16 v = (u16)bits;
  memcpy(b->data + (u64)t, &v, 2);
}

void bytes_set_float32(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  u64 at = 0;
  double value = 0.0;
  if (!bytes_offset(vm, b, 4, kWriteOut, &at) || !read_number(vm, 2, "value", &value)) return;
  float v = (float)value;
  memcpy(b->data + at, &v, 4);
}

void bytes_set_float64(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  u64 at = 0;
  double value = 0.0;
  if (!bytes_offset(vm, b, 8, kWriteOut, &at) || !read_number(vm, 2, "value", &value)) return;
  memcpy(b->data + at, &value, 8);
}

void vorn_bytes_Bytes_set_from(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  BytesData* other = read_bytes(vm, 1, "other");
  if (!other || other == b) return;
  u8* fresh = nullptr;
  if (other->length) {
    fresh = (u8*)VN_ALLOC_TAG(b->allocator, other->length, 8, "vorn_bytes_Bytes_set_from");
    if (!fresh) {
      abort_fiber(vm, "Bytes allocation failed.");
      return;
    }
    memcpy(fresh, other->data, other->length);
  }
  if (b->data) b->allocator->deallocate(b->data);
  b->data = fresh;
  b->length = other->length;
}

bool copy_check(WrenVM* vm, bool ok, const char* condition) {
  if (ok) return true;
  char message[96];
  snprintf(message, sizeof(message), "Bytes.copy out of bounds: %s", condition);
  abort_fiber(vm, message);
  return false;
}

void vorn_bytes_Bytes_copy3(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  BytesData* other = read_bytes(vm, 1, "other");
  i64 at = 0, length = 0;
  if (!other || !read_signed(vm, 2, "at", &at) || !read_signed(vm, 3, "length", &length)) return;
  i64 n = (i64)b->length;
  if (!copy_check(vm, at >= 0, "at >= 0") || !copy_check(vm, length > 0, "length > 0") ||
      !copy_check(vm, at < n, "at < bytes->length") || !copy_check(vm, length <= n, "length <= bytes->length") ||
      !copy_check(vm, at + length <= n, "at + length <= bytes->length") ||
      !copy_check(vm, (u64)length <= other->length, "length <= other->length"))
    return;
  memmove(b->data + at, other->data, (u64)length);
}

void vorn_bytes_Bytes_copy4(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  BytesData* other = read_bytes(vm, 1, "other");
  i64 to = 0, from = 0, length = 0;
  if (!other || !read_signed(vm, 2, "to", &to) || !read_signed(vm, 3, "from", &from) ||
      !read_signed(vm, 4, "length", &length))
    return;
  i64 n = (i64)b->length;
  if (!copy_check(vm, to >= 0, "to >= 0") || !copy_check(vm, length > 0, "length > 0") ||
      !copy_check(vm, to < n, "to < bytes->length") || !copy_check(vm, length <= n, "length <= bytes->length") ||
      !copy_check(vm, to + length <= n, "to + length <= bytes->length") || !copy_check(vm, from >= 0, "from >= 0") ||
      !copy_check(vm, (u64)from <= other->length && (u64)length <= other->length - (u64)from,
                  "from + length <= other->length"))
    return;
  memmove(b->data + to, other->data + from, (u64)length);
}

void vorn_bytes_Bytes_clear(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  if (b->data) memset(b->data, 0, b->length);
}

void vorn_bytes_Bytes_length(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)self_bytes(vm)->length); }

void vorn_bytes_Bytes_bytes(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  wrenSetSlotBytes(vm, 0, b->data ? (const char*)b->data : "", b->length);
}

void vorn_bytes_Bytes_from_handle(WrenVM* vm) {
  u32 handle = 0;
  if (!read_handle(vm, 1, "handle", &handle)) return;
  bool valid = handle != 0 && vorn::bytes::valid(handle);
  const void* data = valid ? vorn::bytes::data(handle) : nullptr;
  u64 size = valid && data ? vorn::bytes::size(handle) : 0;
  make_bytes(vm, data, size);
}

void vorn_bytes_Bytes_destroy_handle(WrenVM* vm) {
  u32 handle = 0;
  if (!read_handle(vm, 1, "handle", &handle)) return;
  if (handle != 0) vorn::bytes::destroy(handle);
}

// The at argument of the string methods: at < length, else "index out of range for bytes".
bool string_at(WrenVM* vm, const BytesData* b, u64* at) {
  if (b->length == 0) {
    double ignored = 0.0;
    if (!read_number(vm, 1, "at", &ignored)) return false;
    abort_fiber(vm, "index out of range for bytes");
    return false;
  }
  return cc::read_offset(vm, 1, b->length - 1, "index out of range for bytes", at);
}

void vorn_bytes_Bytes_set_string2(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  u64 at = 0;
  const char* text = nullptr;
  int length = 0;
  if (!string_at(vm, b, &at) || !read_string(vm, 2, "text", &text, &length)) return;
  if ((u64)length > b->length - at) {
    abort_fiber(vm, "set_string out of range for bytes: at + length <= bytes->length");
    return;
  }
  memmove(b->data + at, text, (u64)length);
}

void vorn_bytes_Bytes_set_string3(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  u64 at = 0;
  const char* text = nullptr;
  int src_len = 0;
  i64 length = 0;
  if (!string_at(vm, b, &at) || !read_string(vm, 2, "text", &text, &src_len) ||
      !read_signed(vm, 3, "length", &length))
    return;
  if (length < 0 || length > src_len) {
    abort_fiber(vm, "set_string out of range: length <= src_len");
    return;
  }
  if ((u64)length > b->length - at) {
    abort_fiber(vm, "set_string out of range for bytes: at + length <= bytes->length");
    return;
  }
  memmove(b->data + at, text, (u64)length);
}

void vorn_bytes_Bytes_get_string(WrenVM* vm) {
  BytesData* b = self_bytes(vm);
  u64 at = 0;
  i64 length = 0;
  if (!string_at(vm, b, &at) || !read_signed(vm, 2, "length", &length)) return;
  if (length < 0 || (u64)length > b->length - at) {
    abort_fiber(vm, "get_string out of range for bytes: at + length <= bytes->length");
    return;
  }
  wrenSetSlotBytes(vm, 0, (const char*)b->data + at, (size_t)length);
}

// --- Floats ------------------------------------------------------------------------------------

vn::Array<float>& self_floats(WrenVM* vm) { return ((FloatsData*)wrenGetSlotForeign(vm, 0))->items; }

// Count argument of resize: negative gives 0; above the limit is refused.
bool read_count(WrenVM* vm, int slot, u64* out) {
  double value = 0.0;
  if (!read_number(vm, slot, "count", &value)) return false;
  double t = std::trunc(value);
  if (std::isnan(t) || t > (double)kMaxElements) {
    abort_fiber(vm, "count out of range.");
    return false;
  }
  *out = t > 0.0 ? (u64)t : 0;
  return true;
}

bool floats_resize(WrenVM* vm, vn::Array<float>& a, u64 n) {
  vn::array::resize(a, n);
  if (a.count == n) return true;
  abort_fiber(vm, "Floats allocation failed.");
  return false;
}

void vorn_bytes_Floats_resize(WrenVM* vm) {
  u64 n = 0;
  if (read_count(vm, 1, &n)) floats_resize(vm, self_floats(vm), n);
}

void vorn_bytes_Floats_get(WrenVM* vm) {
  vn::Array<float>& a = self_floats(vm);
  u64 i = 0;
  if (a.count == 0) {
    double ignored = 0.0;
    if (read_number(vm, 1, "index", &ignored)) abort_fiber(vm, kFloatsIndex);
    return;
  }
  if (!cc::read_offset(vm, 1, a.count - 1, kFloatsIndex, &i)) return;
  wrenSetSlotDouble(vm, 0, (double)a.items[i]);
}

void vorn_bytes_Floats_set2(WrenVM* vm) {
  vn::Array<float>& a = self_floats(vm);
  u64 i = 0;
  double value = 0.0;
  if (a.count == 0) {
    double ignored = 0.0;
    if (read_number(vm, 1, "index", &ignored)) abort_fiber(vm, kFloatsIndex);
    return;
  }
  if (!cc::read_offset(vm, 1, a.count - 1, kFloatsIndex, &i) || !read_number(vm, 2, "value", &value)) return;
  a.items[i] = (float)value;
}

void vorn_bytes_Floats_set1(WrenVM* vm) {
  vn::Array<float>& a = self_floats(vm);
  int count = list_count(vm, 1);
  if (count < 0) return;
  wrenEnsureSlots(vm, 3);
  // Read every element first so that a bad element leaves the array untouched.
  vn::Array<float> values(vn::scratch_allocator());
  vn::array::resize(values, (u64)count);
  for (int i = 0; i < count; ++i) {
    double v = 0.0;
    if (!list_number(vm, 1, i, 2, &v)) return;
    values.items[i] = (float)v;
  }
  if (!floats_resize(vm, a, (u64)count)) return;
  if (count) memcpy(a.items, values.items, (u64)count * sizeof(float));
}

void vorn_bytes_Floats_set4(WrenVM* vm) {
  vn::Array<float>& a = self_floats(vm);
  int list = list_count(vm, 1);
  i64 to = 0, from = 0, count = 0;
  if (list < 0 || !read_signed(vm, 2, "to", &to) || !read_signed(vm, 3, "from", &from) ||
      !read_signed(vm, 4, "count", &count))
    return;
  if (to < 0 || from < 0 || count < 0 || to > (i64)kMaxElements || count > (i64)kMaxElements) {
    abort_fiber(vm, "index out of range for floats");
    return;
  }
  if (from + count > (i64)list) {
    abort_fiber(vm, "insufficient elements in source list");
    return;
  }
  wrenEnsureSlots(vm, 6);
  for (i64 i = 0; i < count; ++i) {
    double v = 0.0;
    if (!list_number(vm, 1, (int)(from + i), 5, &v)) return;
  }
  u64 end = (u64)(to + count);
  if (a.count < end && !floats_resize(vm, a, end)) return;
  for (i64 i = 0; i < count; ++i) {
    double v = 0.0;
    list_number(vm, 1, (int)(from + i), 5, &v);
    a.items[to + i] = (float)v;
  }
}

void vorn_bytes_Floats_length(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)(self_floats(vm).count * 4)); }
void vorn_bytes_Floats_capacity(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)self_floats(vm).capacity); }
void vorn_bytes_Floats_size(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)self_floats(vm).count); }

bool read_floats(WrenVM* vm, int count, float* out) {
  for (int i = 0; i < count; ++i) {
    double v = 0.0;
    if (!read_number(vm, i + 1, "argument", &v)) return false;
    out[i] = (float)v;
  }
  return true;
}

void store_matrix(WrenVM* vm, const glm::mat4& m) {
  vn::Array<float>& a = self_floats(vm);
  if (!floats_resize(vm, a, 16)) return;
  memcpy(a.items, &m[0][0], 16 * sizeof(float));
}

void vorn_bytes_Floats_ortho(WrenVM* vm) {
  float v[6];
  if (!read_floats(vm, 6, v)) return;
  // left, top, right, bottom, near, far: right-handed, depth 0 to 1.
  store_matrix(vm, glm::orthoRH_ZO(v[0], v[2], v[3], v[1], v[4], v[5]));
}

void vorn_bytes_Floats_perspective(WrenVM* vm) {
  float v[4];
  if (!read_floats(vm, 4, v)) return;
  float fov = v[0], aspect = v[1], near = v[2], far = v[3];
  float t = tanf(fov * 0.017453292f * 0.5f);
  glm::mat4 m(0.0f);
  m[0][0] = 1.0f / (t * aspect);
  m[1][1] = 1.0f / t;
  m[2][2] = far / (near - far);
  m[2][3] = -1.0f;
  m[3][2] = near * far / (near - far);
  store_matrix(vm, m);
}

void vorn_bytes_Floats_transform(WrenVM* vm) {
  float v[9];
  if (!read_floats(vm, 9, v)) return;
  float cx = cosf(v[3] * 0.5f), cy = cosf(v[4] * 0.5f), cz = cosf(v[5] * 0.5f);
  float sx = sinf(v[3] * 0.5f), sy = sinf(v[4] * 0.5f), sz = sinf(v[5] * 0.5f);
  glm::quat q(cx * cy * cz + sx * sy * sz, sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz,
              cx * cy * sz - sx * sy * cz);
  glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(v[0], v[1], v[2])) * glm::mat4_cast(q) *
                glm::scale(glm::mat4(1.0f), glm::vec3(v[6], v[7], v[8]));
  store_matrix(vm, m);
}

// --- Uint16 and Uint32 ---------------------------------------------------------------------------

// Element access shared by both widths: n elements of type T at data.
template <typename T>
struct UintView {
  T* data;
  u64 n;
  const char* name;
};

UintView<u16> view16(WrenVM* vm) {
  Uint16Data* d = (Uint16Data*)wrenGetSlotForeign(vm, 0);
  return {(u16*)d->data, d->length / 2, "Uint16"};
}
UintView<u32> view32(WrenVM* vm) {
  vn::Array<u32>& a = ((Uint32Data*)wrenGetSlotForeign(vm, 0))->items;
  return {a.items, a.count, "Uint32"};
}

template <typename T>
bool uint_index(WrenVM* vm, const UintView<T>& v, u64* out) {
  char message[64];
  snprintf(message, sizeof(message), "index out of range for %s", v.name);
  if (v.n == 0) {
    double ignored = 0.0;
    if (read_number(vm, 1, "index", &ignored)) abort_fiber(vm, message);
    return false;
  }
  return cc::read_offset(vm, 1, v.n - 1, message, out);
}

template <typename T>
void uint_get(WrenVM* vm, const UintView<T>& v) {
  u64 i = 0;
  if (!uint_index(vm, v, &i)) return;
  T value;
  memcpy(&value, v.data + i, sizeof(T));
  wrenSetSlotDouble(vm, 0, (double)value);
}

template <typename T>
void uint_set2(WrenVM* vm, const UintView<T>& v) {
  u64 i = 0, bits = 0;
  if (!uint_index(vm, v, &i) || !cc::read_wrapped(vm, 2, "value", &bits)) return;
  T value = (T)bits;
  memcpy(v.data + i, &value, sizeof(T));
}

// Reads count list elements from `from` as wrapped integers into out (scratch).
template <typename T>
bool read_list_bits(WrenVM* vm, int from, int count, vn::Array<T>& out) {
  wrenEnsureSlots(vm, 6);
  vn::array::resize(out, (u64)count);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 1, from + i, 5);
    u64 bits = 0;
    if (!cc::read_wrapped(vm, 5, "list element", &bits)) return false;
    out.items[i] = (T)bits;
  }
  return true;
}

template <typename T>
void uint_set1(WrenVM* vm, const UintView<T>& v) {
  int count = list_count(vm, 1);
  if (count < 0) return;
  if ((u64)count > v.n) {
    char message[64];
    snprintf(message, sizeof(message), "%s array is too small to contain list.", v.name);
    abort_fiber(vm, message);
    return;
  }
  vn::Array<T> values(vn::scratch_allocator());
  if (!read_list_bits(vm, 0, count, values)) return;
  if (count) memcpy(v.data, values.items, (u64)count * sizeof(T));
}

template <typename T>
void uint_set4(WrenVM* vm, const UintView<T>& v) {
  int list = list_count(vm, 1);
  i64 to = 0, from = 0, count = 0;
  if (list < 0 || !read_signed(vm, 2, "to", &to) || !read_signed(vm, 3, "from", &from) ||
      !read_signed(vm, 4, "count", &count))
    return;
  if (to < 0 || count < 0 || to > (i64)v.n || count > (i64)v.n - to) {
    abort_fiber(vm, "Trying to write into array out of bounds.");
    return;
  }
  if (from < 0 || count > (i64)list || from > (i64)list - count) {
    abort_fiber(vm, "Trying to read from list out of bounds.");
    return;
  }
  vn::Array<T> values(vn::scratch_allocator());
  if (!read_list_bits(vm, (int)from, (int)count, values)) return;
  if (count) memcpy(v.data + to, values.items, (u64)count * sizeof(T));
}

void vorn_bytes_Uint16_get(WrenVM* vm) { uint_get(vm, view16(vm)); }
void vorn_bytes_Uint16_set2(WrenVM* vm) { uint_set2(vm, view16(vm)); }
void vorn_bytes_Uint16_set1(WrenVM* vm) { uint_set1(vm, view16(vm)); }
void vorn_bytes_Uint16_set4(WrenVM* vm) { uint_set4(vm, view16(vm)); }
void vorn_bytes_Uint16_length(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)(view16(vm).n * 2)); }
void vorn_bytes_Uint32_get(WrenVM* vm) { uint_get(vm, view32(vm)); }
void vorn_bytes_Uint32_set2(WrenVM* vm) { uint_set2(vm, view32(vm)); }
void vorn_bytes_Uint32_set1(WrenVM* vm) { uint_set1(vm, view32(vm)); }
void vorn_bytes_Uint32_set4(WrenVM* vm) { uint_set4(vm, view32(vm)); }
void vorn_bytes_Uint32_length(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)(view32(vm).n * 4)); }

#define M "vorn: bytes"
const CoreBinding kBindings[] = {
    {M, "Bytes", "set_from(_)", vorn_bytes_Bytes_set_from},
    {M, "Bytes", "copy(_,_,_)", vorn_bytes_Bytes_copy3},
    {M, "Bytes", "copy(_,_,_,_)", vorn_bytes_Bytes_copy4},
    {M, "Bytes", "clear()", vorn_bytes_Bytes_clear},
    {M, "Bytes", "get(_)", bytes_get<i8>},
    {M, "Bytes", "set(_,_)", bytes_set_int<i8>},
    {M, "Bytes", "length_()", vorn_bytes_Bytes_length},
    {M, "Bytes", "bytes()", vorn_bytes_Bytes_bytes},
    {M, "Bytes", "from_handle(_)", vorn_bytes_Bytes_from_handle},
    {M, "Bytes", "destroy_handle(_)", vorn_bytes_Bytes_destroy_handle},
    {M, "Bytes", "set_string(_,_)", vorn_bytes_Bytes_set_string2},
    {M, "Bytes", "set_string(_,_,_)", vorn_bytes_Bytes_set_string3},
    {M, "Bytes", "get_string(_,_)", vorn_bytes_Bytes_get_string},
    {M, "Bytes", "set_int8(_,_)", bytes_set_int<i8>},
    {M, "Bytes", "set_int16(_,_)", bytes_set_int<i16>},
    {M, "Bytes", "set_int32(_,_)", bytes_set_int<i32>},
    {M, "Bytes", "set_int64(_,_)", bytes_set_int<i64>},
    {M, "Bytes", "set_uint8(_,_)", bytes_set_int<u8>},
    {M, "Bytes", "set_uint16(_,_)", bytes_set_uint16},
    {M, "Bytes", "set_uint32(_,_)", bytes_set_int<u32>},
    {M, "Bytes", "set_uint64(_,_)", bytes_set_int<u64>},
    {M, "Bytes", "set_float32(_,_)", bytes_set_float32},
    {M, "Bytes", "set_float64(_,_)", bytes_set_float64},
    {M, "Bytes", "get_int8(_)", bytes_get<i8>},
    {M, "Bytes", "get_int16(_)", bytes_get<i16>},
    {M, "Bytes", "get_int32(_)", bytes_get<i32>},
    {M, "Bytes", "get_int64(_)", bytes_get<i64>},
    {M, "Bytes", "get_uint8(_)", bytes_get<u8>},
    {M, "Bytes", "get_uint16(_)", bytes_get<u16>},
    {M, "Bytes", "get_uint32(_)", bytes_get<u32>},
    {M, "Bytes", "get_uint64(_)", bytes_get<u64>},
    {M, "Bytes", "get_float32(_)", bytes_get<float>},
    {M, "Bytes", "get_float64(_)", bytes_get<double>},
    {M, "Floats", "resize(_)", vorn_bytes_Floats_resize},
    {M, "Floats", "get(_)", vorn_bytes_Floats_get},
    {M, "Floats", "set(_,_)", vorn_bytes_Floats_set2},
    {M, "Floats", "set(_)", vorn_bytes_Floats_set1},
    {M, "Floats", "set(_,_,_,_)", vorn_bytes_Floats_set4},
    {M, "Floats", "length_()", vorn_bytes_Floats_length},
    {M, "Floats", "capacity_()", vorn_bytes_Floats_capacity},
    {M, "Floats", "size_()", vorn_bytes_Floats_size},
    {M, "Floats", "ortho(_,_,_,_,_,_)", vorn_bytes_Floats_ortho},
    {M, "Floats", "perspective(_,_,_,_)", vorn_bytes_Floats_perspective},
    {M, "Floats", "transform(_,_,_,_,_,_,_,_,_)", vorn_bytes_Floats_transform},
    {M, "Uint16", "get(_)", vorn_bytes_Uint16_get},
    {M, "Uint16", "set(_,_)", vorn_bytes_Uint16_set2},
    {M, "Uint16", "set(_)", vorn_bytes_Uint16_set1},
    {M, "Uint16", "set(_,_,_,_)", vorn_bytes_Uint16_set4},
    {M, "Uint16", "length_()", vorn_bytes_Uint16_length},
    {M, "Uint32", "get(_)", vorn_bytes_Uint32_get},
    {M, "Uint32", "set(_,_)", vorn_bytes_Uint32_set2},
    {M, "Uint32", "set(_)", vorn_bytes_Uint32_set1},
    {M, "Uint32", "set(_,_,_,_)", vorn_bytes_Uint32_set4},
    {M, "Uint32", "length_()", vorn_bytes_Uint32_length},
};
#undef M

}  // namespace

namespace core_classes {

bool read_offset(WrenVM* vm, int slot, u64 limit, const char* message, u64* out) {
  double value = 0.0;
  if (!read_number(vm, slot, "offset", &value)) return false;
  double t = std::trunc(value);
  // NaN fails both comparisons.
  if (!(t >= 0.0) || !(t <= (double)limit) || t >= 18446744073709551616.0) {
    abort_fiber(vm, message);
    return false;
  }
  u64 at = (u64)t;
  if (at > limit) {
    abort_fiber(vm, message);
    return false;
  }
  *out = at;
  return true;
}

bool read_wrapped(WrenVM* vm, int slot, const char* role, u64* out) {
  double value = 0.0;
  if (!read_number(vm, slot, role, &value)) return false;
  if (!std::isfinite(value)) {
    char message[96];
    snprintf(message, sizeof(message), "%s must be a finite number.", role);
    abort_fiber(vm, message);
    return false;
  }
  *out = wrap_bits(value);
  return true;
}

Table bytes_table() { return {kBindings, (u32)(sizeof(kBindings) / sizeof(kBindings[0]))}; }

WrenForeignClassMethods bytes_class(WrenVM*, const char* module, const char* class_name) {
  WrenForeignClassMethods none{nullptr, nullptr};
  if (strcmp(module, "vorn: bytes") != 0) return none;
  if (strcmp(class_name, "Bytes") == 0) return {bytes_allocate, bytes_finalize};
  if (strcmp(class_name, "Floats") == 0) return {array_allocate<FloatsData, float>, array_finalize<FloatsData>};
  if (strcmp(class_name, "Uint16") == 0) return {uint16_allocate, uint16_finalize};
  if (strcmp(class_name, "Uint32") == 0) return {array_allocate<Uint32Data, u32>, array_finalize<Uint32Data>};
  return none;
}

}  // namespace core_classes

bool make_bytes(WrenVM* vm, const void* data, u64 length) {
  wrenEnsureSlots(vm, 2);
  if (!wrenHasVariable(vm, "vorn: bytes", "Bytes")) {
    abort_fiber(vm, "make_bytes needs the module `vorn: bytes` to be imported");
    return false;
  }
  wrenGetVariable(vm, "vorn: bytes", "Bytes", 1);
  BytesData* b = (BytesData*)wrenSetSlotNewForeign(vm, 0, 1, sizeof(BytesData));
  *b = BytesData{0, nullptr, host_allocator()};
  live_bytes().insert(b);
  b->data = (u8*)VN_ALLOC_TAG(b->allocator, length > 1 ? length : 1, 8, "make_bytes");
  if (!b->data) {
    abort_fiber(vm, "Bytes allocation failed.");
    return false;
  }
  b->length = length;
  if (length && data) memcpy(b->data, data, length);
  return true;
}

// The record of the live object of one class in the slot; otherwise aborts the fiber with
// "<role> must be a <kind>." and answers null.
static void* live_foreign(WrenVM* vm, int slot, const std::unordered_set<const void*>& live, const char* role,
                          const char* kind) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_FOREIGN) {
    void* record = wrenGetSlotForeign(vm, slot);
    if (live.count(record)) return record;
  }
  char message[96];
  snprintf(message, sizeof(message), "%s must be a %s.", role ? role : "Argument", kind);
  abort_fiber(vm, message);
  return nullptr;
}

BytesData* read_bytes(WrenVM* vm, int slot, const char* role) {
  return (BytesData*)live_foreign(vm, slot, live_bytes(), role, "Bytes");
}

vn::Array<float>* read_floats(WrenVM* vm, int slot, const char* role) {
  auto* f = (FloatsData*)live_foreign(vm, slot, live_floats(), role, "Floats");
  return f ? &f->items : nullptr;
}

BytesData* read_uint16(WrenVM* vm, int slot, const char* role) {
  return (BytesData*)live_foreign(vm, slot, live_uint16(), role, "Uint16");
}

vn::Array<u32>* read_uint32(WrenVM* vm, int slot, const char* role) {
  auto* d = (Uint32Data*)live_foreign(vm, slot, live_uint32(), role, "Uint32");
  return d ? &d->items : nullptr;
}

}  // namespace vorn::script
