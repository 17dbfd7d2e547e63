// The GLSL back end's entry: each job of the module emitted and compiled
// through the shared job driver, and the listing.

#include "shader_compiler/driver/emslc.jobs.h"
#include "shader_compiler/glsl/emslc.glsl.compile.h"
#include "shader_compiler/glsl/emslc.glsl.program.h"

namespace emslc::glsl {

std::vector<FunctionOutput> emit_module(const Node& module, const std::string& target_name, bool debug, bool optimize,
                                        bool parallel) {
  // glslang's process set-up happens once, inside compile().
  const NodeList& declarations = module.as<Module>().declarations;
  const NameSet noinline = collect_noinline(declarations);
  const Target target = parse_target(target_name);
  return run_stage_jobs(declarations, target_name, parallel, "glsl", [&](FunctionOutput& out, const StageJob& job) {
    EmitContext context;
    context.module = &declarations;
    context.target = target;
    context.instanced = job.instanced;
    EmitResult result;
    emit_stage_program(result, context, *job.function);
    out.code = std::move(result.code);
    out.inputs = std::move(result.inputs);
    compile(out, target, debug, optimize, noinline);
  });
}

std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel) {
  return emit_module(module, target, debug, release, parallel);
}

std::string emit_listing(const Node& module, const std::string& target_name) {
  std::string text;
  for (const FunctionOutput& f : emit_module(module, target_name, false, false, true)) {
    text += "// --- " + f.name + " (" + f.stage + ") -----------------------\n\n" + f.code;
    if (!f.error.empty()) text += "\n// ERRORS:\n// " + f.error + "\n";
    text += "\n";
  }
  return text;
}

}  // namespace emslc::glsl
