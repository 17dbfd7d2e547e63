// libFuzzer entry over the FBX/OBJ reader child's result file as the parent reads it back
// (`scene_result_decode`): any bytes decode or are refused. A decoded result encodes to bytes
// that decode again to the same encoding; a successful one keeps every index inside its list.
#include <cstdint>
#include <string>

#include "core/runtime/assets/mesh/vorn.mesh.scene_child.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
// The child's process calls are linked, never run: reading a result starts no process.
namespace vorn::frame {
bool ticks_initialized() { return false; }
u32 tick_on(ID32, TickFn, float) { __builtin_trap(); }
bool tick_off(u32) { __builtin_trap(); }
}  // namespace vorn::frame
namespace vorn::stream {
u32 make(const Backend&) { __builtin_trap(); }
void close(u32) { __builtin_trap(); }
}  // namespace vorn::stream
namespace vorn::runtime {
bool stop_signal_pending() { __builtin_trap(); }
}  // namespace vorn::runtime
#endif  // VORN_FUZZ_IN_ENGINE

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::mesh;
  const std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  SceneResult result;
  if (!scene_result_decode(bytes.data(), bytes.size(), result)) {
    if (result.ok || !result.scene.nodes.empty()) __builtin_trap();  // a refusal keeps nothing
    return 0;
  }
  const std::string encoded = scene_result_encode(result);
  SceneResult again;
  if (!scene_result_decode(encoded.data(), encoded.size(), again) || scene_result_encode(again) != encoded)
    __builtin_trap();
  if (result.ok) {
    const SceneFile& s = result.scene;
    for (size_t i = 0; i < s.nodes.size(); ++i)
      for (uint32_t m : s.nodes[i].meshes)
        if (m >= s.meshes.size()) __builtin_trap();
    for (const SceneMesh& m : s.meshes)
      for (uint32_t i : m.indices)
        if (i >= m.positions.size()) __builtin_trap();
  }
  return 0;
}
