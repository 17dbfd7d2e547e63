// The GLSL back end's entry: the job list of a module, each job emitted and
// compiled on its own (in order or on worker threads), and the listing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "shader_compiler/driver/emslc.requirements.h"
#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/glsl/emslc.glsl.compile.h"
#include "shader_compiler/glsl/emslc.glsl.program.h"

namespace emslc::glsl {

namespace {

struct GlsldrvShared {
  const NodeList& declarations;
  Target target;
  bool debug = false;
  bool optimize = false;
  const NameSet& noinline;
  const std::vector<Job>& jobs;
  std::vector<FunctionOutput>& outputs;
};

void glsldrv_run_job(GlsldrvShared& shared, const Job& job) {
  const StageFunction& s = job.function->as<StageFunction>();
  FunctionOutput out;
  out.name = s.name + (job.instanced ? ".instanced" : "");
  out.stage = s.stage;
  const auto start = std::chrono::steady_clock::now();
  try {
    EmitContext context;
    context.module = &shared.declarations;
    context.target = shared.target;
    context.instanced = job.instanced;
    EmitResult result;
    emit_stage_program(result, context, *job.function);
    out.code = std::move(result.code);
    out.inputs = std::move(result.inputs);
    compile(out, shared.target, shared.debug, shared.optimize, shared.noinline);
  } catch (const std::exception& e) {
    out.spirv.clear();
    out.error = std::string("glsl: ") + out.name + ": " + e.what() + "\n";
  } catch (...) {
    out.spirv.clear();
    out.error = "glsl: " + out.name + ": unknown failure\n";
  }
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  out.milliseconds = static_cast<uint32_t>(ns / 1000000);
  try {
    out.metas = collect_metas(s.metas);
    if (job.instanced) out.metas.push_back(Meta{"instanced", std::nullopt});
  } catch (...) {
    out.error += "glsl: " + out.name + ": its attributes could not be copied\n";
  }
  shared.outputs[job.index] = std::move(out);
}

void glsldrv_worker(GlsldrvShared& shared, std::atomic<size_t>& next) {
  for (;;) {
    size_t i = next.fetch_add(1);
    if (i >= shared.jobs.size()) return;
    glsldrv_run_job(shared, shared.jobs[i]);
  }
}

}  // namespace

std::vector<Job> list_jobs(const NodeList& declarations, std::string_view target_name) {
  const TargetFeatures features = parse_glsl_target(target_name);
  const bool storage = features.has[1];
  std::vector<Job> jobs;
  for (const NodePtr& d : declarations) {
    if (!d || d->kind != NodeKind::stage_function) continue;
    if (d->as<StageFunction>().stage == "fx") continue;
    if (!requirement_name(features, declarations, *d).empty()) continue;
    jobs.push_back({jobs.size(), d.get(), false});
    if (storage && uses_instanced_block(declarations, *d)) jobs.push_back({jobs.size(), d.get(), true});
  }
  return jobs;
}

std::vector<FunctionOutput> emit_module(const Node& module, const std::string& target_name, bool debug, bool optimize,
                                        bool parallel) {
  // glslang's process set-up happens once, inside compile().
  const NodeList& declarations = module.as<Module>().declarations;
  const NameSet noinline = collect_noinline(declarations);
  const std::vector<Job> jobs = list_jobs(declarations, target_name);
  std::vector<FunctionOutput> outputs(jobs.size());
  GlsldrvShared shared{declarations, parse_target(target_name), debug, optimize, noinline, jobs, outputs};
  if (!parallel || jobs.size() < 2) {
    for (const Job& job : jobs) glsldrv_run_job(shared, job);
    return outputs;
  }
  const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t count = std::min(jobs.size(), hardware);
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  bool short_of_workers = false;
  for (size_t i = 0; i < count; ++i) {
    try {
      workers.emplace_back([&shared, &next] { glsldrv_worker(shared, next); });
    } catch (...) {
      short_of_workers = true;  // the calling thread takes the remaining jobs
      break;
    }
  }
  if (short_of_workers || workers.empty()) glsldrv_worker(shared, next);
  for (std::thread& t : workers) t.join();
  return outputs;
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
