// Scene-data regions ("VORNSCND"), read into a bare context both as owned copies and as blobs
// pointing into the input. A refused region stores nothing; a read one stores at most the
// blobs it declares, each with an address no deeper than the reader allows, data inside the
// input (or an owned copy of the same bytes) and its tag and key texts interned. Releasing
// the context frees every blob (leaks are caught by the sanitizer).
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.scene.data.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  vorn::blocks::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::world;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  int32_t declared = 0;
  if (size >= 16) memcpy(&declared, bytes.data() + 12, 4);
  u64 held[2] = {0, 0};
  for (bool owned : {false, true}) {
    EntityContext context(vn::default_allocator());
    bool ok = scene::read_data_region(vn::default_allocator(), context, bytes.data(), bytes.size(), owned);
    u64 n = vn::hash::size(context.blobs);
    if (!ok && n) __builtin_trap();  // half a region stored
    if (ok && (declared < 0 || n > (u64)declared)) __builtin_trap();
    vn::Array<vorn::UUID> path(vn::default_allocator());
    for (const auto& entry : context.blobs) {
      const SceneDataBlob& b = entry.value;
      if (b.owned != owned || b.length > size || (b.length && !b.data)) __builtin_trap();
      bool inside = b.data >= bytes.data() && b.data + b.length <= bytes.data() + bytes.size();
      if (owned == inside && b.length) __builtin_trap();  // a copy must not alias, a view must
      if ((b.tag && !vorn::strings::find_text(b.tag)) || (b.key && !vorn::strings::find_text(b.key))) __builtin_trap();
      if (b.address && vorn::blocks::address_depth(b.address) > (u32)scene::kMaxBlobAddress) __builtin_trap();
      vn::array::clear(path);
      if (b.address) vorn::blocks::address_get_path(b.address, path);
      if (entry.key != scene::blob_key(context, path.items, path.count, b.tag)) __builtin_trap();
    }
    held[owned] = n;
    scene::release_data(vn::default_allocator(), context);
    if (vn::hash::size(context.blobs)) __builtin_trap();
  }
  if (held[0] != held[1]) __builtin_trap();
  return 0;
}
