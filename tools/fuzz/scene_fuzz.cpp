// Scene and prototype files ("VORNSCNE", "VORNPROT"): every input must be read or refused
// without touching a byte outside it. A refused file leaves an empty load, a reason and no
// block alive; a file that reads holds even entity lists, override paths of at most 32
// elements, modifier rows naming its entities and data rows naming its overrides.
// Blocks come from a stand-in codec: a block is its bytes read as u32 caller handles (at least
// one), so that the row checks are exercised without the blocks store.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/world/vorn.world.scene.file.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

std::map<uint32_t, std::vector<uint32_t>> g_blocks;
uint32_t g_next = 1;

vorn::world::BlockCodec stand_in_codec() {
  vorn::world::BlockCodec c;
  c.parse = [](const uint8_t* p, uint64_t n) -> vorn::blocks::BlockStruct {
    if (n < 4 || n % 4) return 0;
    std::vector<uint32_t> handles(n / 4);
    memcpy(handles.data(), p, n);
    uint32_t id = g_next++;
    g_blocks[id] = std::move(handles);
    return id;
  };
  c.destroy = [](vorn::blocks::BlockStruct b) {
    if (!g_blocks.erase(b)) __builtin_trap();  // destroyed twice, or never made
  };
  c.handles = [](vorn::blocks::BlockStruct b, vn::Array<uint32_t>& out) {
    for (uint32_t h : g_blocks.at(b)) vn::array::push(out, h);
  };
  return c;
}

void check_load(const vorn::world::EntityLoad& load) {
  uint64_t n = load.names.count;
  if (load.visible.count != n || load.uuids.count != n || load.folders.count != n) __builtin_trap();
  if (load.modifier_types.count != load.modifier_blocks.count || load.data.count != load.data_sizes.count) __builtin_trap();
  for (const auto& o : load.overrides)
    if (o.count < 0 || o.count > vorn::world::kMaxOverridePath) __builtin_trap();
  for (vorn::blocks::BlockStruct b : load.modifier_blocks)
    for (uint32_t h : g_blocks.at(b))
      if (h < 1 || h > n) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::world;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  BlockCodec codec = stand_in_codec();
  std::string error;
  {
    EntityLoad load(vn::default_allocator());
    SceneFileParts parts(vn::default_allocator());
    bool ok = read_scene_file(bytes.data(), bytes.size(), load, parts, codec, error);
    if (ok) {
      check_load(load);
      if (parts.shared_types.count != parts.shared_blocks.count) __builtin_trap();
      if (parts.regions && (parts.regions < bytes.data() || parts.regions + parts.regions_size > bytes.data() + bytes.size()))
        __builtin_trap();
      clear_load(load, codec.destroy);
      clear_scene_parts(parts, codec);
    } else if (error.empty() || load.names.count || load.data.count || parts.shared_blocks.count) {
      __builtin_trap();
    }
  }
  {
    EntityLoad load(vn::default_allocator());
    vorn::UUID uuid{};
    bool ok = read_prototype_file(bytes.data(), bytes.size(), load, uuid, codec, error);
    if (ok) {
      check_load(load);
      clear_load(load, codec.destroy);
    } else if (load.names.count || load.modifier_blocks.count) {
      __builtin_trap();
    }
  }
  if (!g_blocks.empty()) __builtin_trap();  // a block outlived its file
  return 0;
}
