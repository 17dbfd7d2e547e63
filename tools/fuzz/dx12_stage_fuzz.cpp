// libFuzzer entry over the Direct3D 12 stage bytes check (`render::dxbc::check_container`): the
// input is re-signed first (its checksum written into its header), so that changed bytes reach
// the chunk and token checks. Every input passes with its own size or is refused with a reason,
// never read outside; in the libFuzzer program (VORN_FUZZ_VKD3D) a container that passes is
// handed to vkd3d-shader, translated and scanned as a pipeline call would, which must come back
// (an assertion inside it aborts the run).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.dxbc.h"
#include "tools/fuzz/fuzz_support.h"

#ifdef VORN_FUZZ_VKD3D
#include <vkd3d_shader.h>

namespace {
void translate(const std::vector<uint8_t>& bytes, uint32_t size) {
  vkd3d_shader_compile_info info{};
  info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
  info.source = {bytes.data(), size};
  info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
  info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
  info.log_level = VKD3D_SHADER_LOG_NONE;
  vkd3d_shader_code out{};
  vkd3d_shader_compile(&info, &out, nullptr);
  vkd3d_shader_free_shader_code(&out);
  vkd3d_shader_scan(&info, nullptr);
  vkd3d_shader_signature signature{};
  if (vkd3d_shader_parse_input_signature(&info.source, &signature, nullptr) == 0)
    vkd3d_shader_free_shader_signature(&signature);
}
}  // namespace
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  // Signed over the container's own size where that lies inside the input, else over all of it.
  if (bytes.size() >= 32) {
    uint32_t own = 0;
    memcpy(&own, bytes.data() + 24, 4);
    const uint64_t signed_bytes = own >= 32 && own <= bytes.size() ? own : bytes.size();
    uint32_t sum[4];
    vorn::render::dxbc::checksum(bytes.data(), signed_bytes, sum);
    memcpy(bytes.data() + 4, sum, 16);
  }
  std::string why;
  const uint32_t own = vorn::render::dxbc::check_container(bytes.data(), bytes.size(), why);
  if (own == 0) {
    if (why.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (!why.empty() || own < 32 || own > bytes.size() || memcmp(bytes.data(), "DXBC", 4) != 0) __builtin_trap();
#ifdef VORN_FUZZ_VKD3D
  translate(bytes, own);
#endif
  return 0;
}
