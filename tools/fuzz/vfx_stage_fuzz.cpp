// libFuzzer entry over the particle machine's stage blobs: after a first byte that picks the
// stage (low bits) and the particle rows (high bits), any bytes are read as a stage blob into a
// one-emitter machine, listed, patched, checked and run over the rows. A blob is loaded or
// disabled with a line; patching writes only inside the code; a stage the check refuses never
// runs; one it passes runs without reading or writing outside its code and registers, and runs
// again (the check is made once) leaving the register storage its size.
#include <cstdint>
#include <cstring>

#include "core/runtime/render/vorn.render.h"
#include "core/runtime/world/vfx/vorn.world.vfx.testing.h"
#include "core/runtime/world/vorn.world.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own when linked with it
// No shader libraries and no world: the stages come from the input, the rig's machine names
// entity 0.
namespace vorn::render {
const ZEDELibrary* zede_library(ID32) { return nullptr; }
}  // namespace vorn::render
namespace vorn::world::entity {
bool valid(world::Entity) { return false; }
const char* name_string(world::Entity) { return ""; }
}  // namespace vorn::world::entity
#endif  // VORN_FUZZ_IN_ENGINE

namespace vfx = vorn::world::vfx;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int k = data[0] % vfx::kStageCount;
  const int rows = 1 + (data[0] >> 4) % 4;
  const std::vector<uint8_t> blob = vorn::fuzz::copy(data + 1, size - 1);
  vfx::testing::Rig rig;
  vfx::Stage& stage = rig.stage(k);
  vfx::load_stage(stage, blob.data(), blob.size());
  if (!stage.code.empty()) vfx::disassemble(stage.code.data(), stage.code.size(), "fuzz");
  rig.update(rows);
  rig.run(k, 0, rows, data[0]);
  if (!stage.verified) return 0;
  vfx::Emitter& e = rig.emitter();
  const size_t storage = e.registers.size();
  rig.run(k, 0, rows, data[0]);
  if (e.registers.size() != storage) __builtin_trap();
  return 0;
}
