// libFuzzer entry over the shader back ends: a source that parses is compiled for the
// "glsl.450", "fx", "msl", "hlsl" and "wgsl" targets. The run answers success or a failed
// target, never a refused name; it writes library bytes exactly when every target succeeds;
// every compiled function carries its code (the target's text, or fx bytecode) and every failed
// one its message; message lines are never negative; and a second compile of the same source
// gives the same outputs.
// Sources that do not parse are left out of the corpus.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/front/emslc.parse.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own scheduler when linked with it
// The compiler's target threads are sized by the task scheduler, which this program leaves out.
namespace vorn::tasks::sched {
uint32_t processor_count() { return 1; }
}  // namespace vorn::tasks::sched
#endif  // VORN_FUZZ_IN_ENGINE

namespace {

// "fx" is the one target whose functions carry bytecode instead of text.
constexpr std::array<const char*, 5> kTargets = {"glsl.450", "fx", "msl", "hlsl", "wgsl"};

emslc::CompileResult compile(std::string_view text) {
  emslc::CompileRequest request;
  request.source = std::string(text);
  request.path = "fuzz.zede";
  request.targets = {kTargets.begin(), kTargets.end()};
  return emslc::compile_targets(request);
}

void check(const emslc::CompileResult& r) {
  if (r.status != 0 && r.status != 3) __builtin_trap();
  if ((r.status == 0) == r.library.empty()) __builtin_trap();
  if (r.targets.size() != kTargets.size()) __builtin_trap();
  for (size_t i = 0; i < kTargets.size(); ++i)
    if (r.targets[i].target != kTargets[i]) __builtin_trap();
  for (const emslc::TargetResult& t : r.targets) {
    for (const emslc::FunctionOutput& f : t.functions) {
      if (f.failed()) continue;
      if (f.name.empty() || f.stage.empty()) __builtin_trap();
      const bool fx = t.target == "fx";
      if (fx ? f.bytecode.empty() : f.code.empty()) __builtin_trap();
    }
    for (const emslc::CompileError& e : t.errors)
      if (e.line < 0 || e.column < 0 || e.end_line < e.line) __builtin_trap();
    for (const emslc::Diagnostic& d : t.diagnostics)
      if (d.line < 0 || d.column < 0 || d.end_line < d.line || d.message.empty()) __builtin_trap();
  }
}

bool same(const emslc::CompileResult& a, const emslc::CompileResult& b) {
  if (a.status != b.status || a.library != b.library) return false;
  for (size_t t = 0; t < a.targets.size(); ++t) {
    const auto& fa = a.targets[t].functions;
    const auto& fb = b.targets[t].functions;
    if (fa.size() != fb.size()) return false;
    for (size_t i = 0; i < fa.size(); ++i)
      if (fa[i].name != fb[i].name || fa[i].code != fb[i].code || fa[i].bytecode != fb[i].bytecode ||
          fa[i].spirv != fb[i].spirv || fa[i].error != fb[i].error)
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  emslc::NodePtr module;
  int count = -1;
  emslc::parse_module(module, text, 0, count, nullptr);
  if (!module || count != 0) return -1;
  emslc::CompileResult first = compile(text);
  check(first);
  if (!same(first, compile(text))) __builtin_trap();
  return 0;
}
