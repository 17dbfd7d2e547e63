// libFuzzer entry over the "VORNMESH" reader: every input reads whole or is refused with a
// reason, leaving the output empty and nothing allocated; never read past its end. What reads
// obeys the reader's limits and writes back to bytes that read to the same levels.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using namespace vorn;
using namespace vorn::render;

struct Counting final : vn::Allocator {
  i64 live = 0;
  vn::MallocAllocator inner;
  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override {
    live += 1;
    return inner.allocate(size, align, file, function, line);
  }
  void deallocate(void* p) override {
    if (!p) return;
    live -= 1;
    inner.deallocate(p);
  }
  u64 allocated_size(void* p) override { return inner.allocated_size(p); }
  u64 allocated_size_exact(void* p) override { return inner.allocated_size_exact(p); }
  u64 total_allocated() override { return inner.total_allocated(); }
};

void free_levels(vn::Array<MeshLevel*>& levels, vn::Allocator* a) {
  for (MeshLevel* l : levels) VN_DELETE(a, l);
  vn::array::clear(levels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::fuzz::init();
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  Counting a;
  {
    vn::Array<MeshLevel*> levels(&a);
    std::string why;
    if (!mesh_read(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &a, levels, &why)) {
      if (why.empty() || levels.count) __builtin_trap();
    } else {
      for (const MeshLevel* l : levels) {
        if (l->tag_count > (i32)kMeshMaxTags) __builtin_trap();
        for (const auto& e : l->bone_map)
          if (e.value >= kMeshMaxJoints) __builtin_trap();
        for (const MeshElement* e : l->elements) {
          if ((e->index_format == kMeshIndex16 || e->index_format == kMeshIndex32) && e->indices.count != e->count)
            __builtin_trap();
          for (const auto& b : e->bones)
            if (b.value.joint < -1 || b.value.joint >= (i32)kMeshMaxJoints) __builtin_trap();
        }
      }
      // Written again, the levels read back and write the same bytes once more.
      vn::Array<u8> back(&a), again(&a);
      mesh_write(levels.items, levels.count, back);
      vn::Array<MeshLevel*> second(&a);
      if (!mesh_read(back.items, back.count, &a, second, &why)) __builtin_trap();
      mesh_write(second.items, second.count, again);
      if (again.count != back.count || memcmp(again.items, back.items, back.count) != 0) __builtin_trap();
      free_levels(second, &a);
    }
    free_levels(levels, &a);
  }
  if (a.live != 0) __builtin_trap();
  return 0;
}
