// The "wgsl" target's entry: each job of the module emitted through the shared
// job driver, the emitter's problems becoming the record's error with the line
// counted in the source (the target's prelude stands ahead of it in the tree).

#include <algorithm>
#include <string_view>

#include "shader_compiler/driver/emslc.jobs.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/wgsl/emslc.wgsl.program.h"

namespace emslc::wgsl {

std::vector<FunctionOutput> compile_wgsl(const Node& module, const std::string& target, bool, bool, bool parallel) {
  const NodeList& declarations = module.as<Module>().declarations;
  const char* prelude = prelude_for_target(target);
  const std::string_view prelude_text = prelude ? prelude : "";
  const int32_t prelude_lines = static_cast<int32_t>(std::count(prelude_text.begin(), prelude_text.end(), '\n'));
  return run_stage_jobs(declarations, target, parallel, "wgsl", [&](FunctionOutput& out, const StageJob& job) {
    WgslEmitter emitter;
    emitter.module = &declarations;
    emitter.instanced = job.instanced;
    ModuleText text = emit_module(emitter, *job.function);
    out.code = std::move(text.code);
    out.inputs = std::move(text.inputs);
    for (const EmitProblem& p : emitter.errors) {
      const std::string line = p.line > prelude_lines ? "line " + std::to_string(p.line - prelude_lines)
                                                      : "prelude line " + std::to_string(p.line);
      out.error += "wgsl: " + out.name + ": " + line + ": " + p.what + "\n";
    }
  });
}

std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel) {
  return compile_wgsl(module, target, debug, release, parallel);
}

}  // namespace emslc::wgsl
