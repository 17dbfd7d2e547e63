// The HLSL back end's entry: each job of the module emitted and checked
// through the shared job driver.

#include "shader_compiler/driver/emslc.jobs.h"
#include "shader_compiler/hlsl/emslc.hlsl.compile.h"
#include "shader_compiler/hlsl/emslc.hlsl.driver.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"
#include "shader_compiler/hlsl/emslc.hlsl.program.h"

namespace emslc::hlsl {

std::vector<FunctionOutput> compile_module(const Node& module, const std::string& target, bool, bool,
                                           bool parallel) {
  const NodeList& declarations = module.as<Module>().declarations;
  const int shader_model = shader_model_from_target(target);
  return run_stage_jobs(declarations, target, parallel, "hlsl", [&](FunctionOutput& out, const StageJob& job) {
    EmitContext context;
    context.module = &declarations;
    context.shader_model = shader_model;
    context.instanced = job.instanced;
    StageSource source;
    emit_stage(source, context, *job.function);
    out.code = std::move(source.source);
    out.inputs = std::move(source.inputs);
    check_source(out, shader_model, job.function->as<StageFunction>().name);
  });
}

std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel) {
  return compile_module(module, target, debug, release, parallel);
}

}  // namespace emslc::hlsl
