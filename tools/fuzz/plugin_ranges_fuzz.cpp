// libFuzzer entry over a plugin's ranges as the module tables take them: input ranges copied in
// (`copy_in`, for elements of 1, 4, 8 and 12 bytes) and output ranges appended to
// (`range_append`), with counts, capacities and element sizes as a plugin may claim them. The
// bytes a range claims are backed by the input where they fit; claims past what a range may hold
// are made without backing and must be refused before anything is read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own host when linked with it
namespace vorn::plugin {
vn::Allocator* alloc() { return nullptr; }
}  // namespace vorn::plugin
#endif

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint64_t u64() {
    uint64_t v = 0;
    const size_t k = n < 8 ? n : 8;
    if (k == 0) return 0;
    memcpy(&v, p, k);
    p += k, n -= k;
    return v;
  }
  uint8_t u8() { return n ? (n--, *p++) : 0; }
};

template <typename T>
void copy_case(Reader& r) {
  const uint8_t shape = r.u8();
  uint64_t count = r.u64();
  if (!(shape & 1)) count &= 0xffff;  // mostly counts the input can back
  const uint64_t element_size = (shape & 2) ? r.u64() : sizeof(T);
  std::vector<uint8_t> data(r.p, r.p + r.n);
  vnRange in{data.data(), count, count, element_size};
  const bool backed = element_size == sizeof(T) && count <= data.size() / sizeof(T);
  if (!backed && count <= vorn::plugin::kRangeMaxItems && element_size == sizeof(T)) return;  // would read past
  vn::Array<T> to = vorn::plugin::temp_array<T>();
  vn::array::push(to, T{});
  const bool copied = vorn::plugin::copy_in(&in, to, "fuzz");
  if (copied && count > 0) {
    if (!backed || to.count != count || memcmp(to.items, data.data(), count * sizeof(T)) != 0) __builtin_trap();
  } else if (!copied && to.count != 1) {
    __builtin_trap();  // a refusal leaves the array as it was
  }
  if (count > vorn::plugin::kRangeMaxItems && copied) __builtin_trap();
}

void append_case(Reader& r) {
  const uint64_t size = 1 + r.u8() % 16;
  const uint64_t capacity = r.u8() % 64;
  const uint8_t shape = r.u8();
  uint64_t count = r.u8() % 80;  // may claim more than the capacity
  const uint64_t claimed_size = (shape & 1) ? r.u64() : size;
  if (shape & 2) count = r.u64();
  void* storage = capacity ? calloc(capacity, size) : nullptr;
  vnRange out{storage, count, capacity, claimed_size};
  const uint64_t n = r.n / size;
  std::vector<uint8_t> elements(r.p, r.p + n * size);
  const bool appended = vorn::plugin::range_append(&out, elements.data(), n, size, "fuzz");
  const bool sound = claimed_size == size && count <= capacity;
  if (appended && n > 0) {
    if (!sound || out.count != count + n || out.capacity < out.count ||
        memcmp((uint8_t*)out.data + count * size, elements.data(), n * size) != 0)
      __builtin_trap();
  }
  if (!appended && (out.count != count || out.element_size != claimed_size)) __builtin_trap();
  free(out.data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  Reader r{bytes.data(), bytes.size()};
  switch (r.u8() % 5) {
    case 0: copy_case<uint8_t>(r); break;
    case 1: copy_case<uint32_t>(r); break;
    case 2: copy_case<uint64_t>(r); break;
    case 3: copy_case<vnFloat3>(r); break;
    default: append_case(r); break;
  }
  return 0;
}
