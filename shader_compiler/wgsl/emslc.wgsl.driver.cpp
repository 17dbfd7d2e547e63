// The "wgsl" target's entry: each job of the module emitted through the shared
// job driver, the emitter's problems becoming the record's error.

#include "shader_compiler/driver/emslc.jobs.h"
#include "shader_compiler/wgsl/emslc.wgsl.program.h"

namespace emslc::wgsl {

std::vector<FunctionOutput> compile_wgsl(const Node& module, const std::string& target, bool, bool, bool parallel) {
  const NodeList& declarations = module.as<Module>().declarations;
  return run_stage_jobs(declarations, target, parallel, "wgsl", [&](FunctionOutput& out, const StageJob& job) {
    WgslEmitter emitter;
    emitter.module = &declarations;
    emitter.instanced = job.instanced;
    ModuleText text = emit_module(emitter, *job.function);
    out.code = std::move(text.code);
    out.inputs = std::move(text.inputs);
    for (const EmitProblem& p : emitter.errors)
      out.error += "wgsl: " + out.name + ": line " + std::to_string(p.line) + ": " + p.what + "\n";
  });
}

std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel) {
  return compile_wgsl(module, target, debug, release, parallel);
}

}  // namespace emslc::wgsl
