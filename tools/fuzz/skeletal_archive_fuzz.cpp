// libFuzzer entry over the skeleton and animation archive readers (the environment variable
// VORN_SKELETAL_FUZZ="animation" selects the animation reader): every input is read whole or
// refused with a reason and an empty object, never read past its end, and what reads writes
// back to the same bytes in its own byte order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using namespace vorn::skeletal;

bool same(const vn::Array<u8>& back, const std::vector<uint8_t>& bytes) {
  return back.count == bytes.size() && memcmp(back.items, bytes.data(), bytes.size()) == 0;
}

void animation(const std::vector<uint8_t>& bytes) {
  vn::Allocator* a = vn::default_allocator();
  Animation object(a);
  std::string why;
  if (read_animation(bytes.empty() ? nullptr : bytes.data(), bytes.size(), object, &why) != ArchiveResult::ok) {
    if (why.empty() || object.track_count() || object.translations.count || object.rotations.count ||
        object.scales.count)
      __builtin_trap();
    return;
  }
  if (object.track_count() > kMaxJoints) __builtin_trap();
  vn::Array<u8> back(a);
  write_animation(object, back, (ByteOrder)bytes[0]);
  if (!same(back, bytes)) __builtin_trap();
}

void skeleton(const std::vector<uint8_t>& bytes) {
  vn::Allocator* a = vn::default_allocator();
  Skeleton object(a);
  std::string why;
  if (read_skeleton(bytes.empty() ? nullptr : bytes.data(), bytes.size(), object, &why) != ArchiveResult::ok) {
    if (why.empty() || object.joint_count() || object.rest.count || object.names.count) __builtin_trap();
    return;
  }
  i32 n = object.joint_count();
  if (n > kMaxJoints || object.rest.count != (u64)soa_count(n)) __builtin_trap();
  for (i32 j = 0; j < n; ++j)
    if (object.parents[j] >= j) __builtin_trap();
  // The models of a skeleton that reads are computed without a fault.
  std::vector<glm::mat4> models((size_t)n);
  if (!LocalToModelJob::whole(object, object.rest.items, object.rest.count, models.data(), models.size()).run())
    __builtin_trap();
  vn::Array<u8> back(a);
  write_skeleton(object, back, (ByteOrder)bytes[0]);
  if (!same(back, bytes)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::fuzz::init();
  static const bool kAnimation = [] {
    const char* which = getenv("VORN_SKELETAL_FUZZ");
    return which && strcmp(which, "animation") == 0;
  }();
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  if (kAnimation)
    animation(bytes);
  else
    skeleton(bytes);
  return 0;
}
