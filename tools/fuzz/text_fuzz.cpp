// Small text readers: base64 (any text decodes; what decodes encodes and decodes back the
// same) and UUIDs in their dashed and base-62 forms (what parses prints and parses back).
#include <string>
#include <vector>

#include "core/runtime/core/vorn.base64.h"
#include "core/runtime/core/vorn.id.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  using namespace vorn::core;
  std::string text((const char*)data, size);

  // base64, fed in two pieces so that a group split between calls is exercised.
  std::vector<u8> bytes(base64::decoded_size(size) + 3);
  base64::DecodeState d;
  size_t half = size / 2;
  u64 n = base64::decode_block(d, text.data(), half, bytes.data());
  n += base64::decode_block(d, text.data() + half, size - half, bytes.data() + n);
  if (n > base64::decoded_size(size)) __builtin_trap();
  std::vector<char> encoded(base64::encoded_size(n) + 4);
  base64::EncodeState e;
  u64 m = base64::encode_block(e, bytes.data(), n, encoded.data());
  m += base64::encode_end(e, encoded.data() + m);
  if (m != base64::encoded_size(n)) __builtin_trap();
  std::vector<u8> again(base64::decoded_size(m) + 3);
  base64::DecodeState d2;
  u64 k = base64::decode_block(d2, encoded.data(), m, again.data());
  if (k != n || (n && memcmp(again.data(), bytes.data(), n) != 0)) __builtin_trap();

  // UUIDs: the text up to its first zero byte.
  std::string line = text.c_str();
  UUID u = uuid_parse(line.c_str());
  if (u.hi || u.lo) {
    char out[37];
    uuid_to_string(u, out);
    UUID back = uuid_parse(out);
    if (back.hi != u.hi || back.lo != u.lo) __builtin_trap();
  }
  // The base-62 reader takes "hi-lo" texts only (its callers make sure of the dash).
  if (line.find('-') != std::string::npos) {
    UUID b = uuid_from_base62(line.c_str());
    char* b62 = uuid_to_base62(b);
    UUID b_back = uuid_from_base62(b62);
    if (b_back.hi != b.hi || b_back.lo != b.lo) __builtin_trap();
    free(b62);
  }
  return 0;
}
