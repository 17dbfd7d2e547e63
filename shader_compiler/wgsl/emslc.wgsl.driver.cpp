// The "wgsl" target's entry: each job of the module emitted through the shared
// job driver, the emitter's problems becoming the record's error with the line
// counted in the source (the target's prelude stands ahead of it in the tree).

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
    out.error += problem_report("wgsl", out.name, emitter.errors, target);
  });
}

std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel) {
  return compile_wgsl(module, target, debug, release, parallel);
}

}  // namespace emslc::wgsl
