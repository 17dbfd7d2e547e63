// The "msl" target's entry: each job of the module emitted through the shared
// job driver with a fresh context, the context's problems becoming the record's
// error with the line counted in the source.

#include "shader_compiler/driver/emslc.jobs.h"
#include "shader_compiler/msl/emslc.msl.program.h"

namespace emslc::msl {

std::vector<FunctionOutput> compile(const Node& module, const std::string& target, bool, bool, bool parallel) {
  const NodeList& declarations = module.as<Module>().declarations;
  return run_stage_jobs(declarations, target, parallel, "msl", [&](FunctionOutput& out, const StageJob& job) {
    Context context;
    context.module_decls = &declarations;
    context.instanced = job.instanced;
    StageSource source;
    emit_stage_function(source, context, *job.function);
    out.code = std::move(source.code);
    out.inputs = std::move(source.inputs);
    out.error += problem_report("msl", out.name, context.problems, target);
  });
}

std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel) {
  return compile(module, target, debug, release, parallel);
}

}  // namespace emslc::msl
