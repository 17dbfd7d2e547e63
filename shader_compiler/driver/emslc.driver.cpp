// The compile run: expansion, name checks, target jobs on threads, gathering, the skipped
// report, the library and the dump.

#include "shader_compiler/driver/emslc.driver.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "shader_compiler/driver/emslc.library.h"
#include "shader_compiler/driver/emslc.log.h"
#include "shader_compiler/front/emslc.parse.h"

namespace emslc {
namespace {

CompileError internal_error(std::string message) {
  CompileError e;
  e.message = std::move(message);
  e.code = "internal-error";
  e.line = e.column = e.end_line = e.end_column = -1;
  return e;
}

void fail_target_job(TargetJob& job, const std::string& target, const char* what) {
  job.status = 3;
  if (job.output.target.empty()) job.output.target = target;
  job.errors.push_back(internal_error("target `" + target + "` failed: " + what));
}

void run_one_target_guarded(RunContext& run, TargetCompile compile, size_t index) {
  const std::string& target = run.request.targets[index];
  try {
    compile(run, index);
  } catch (const std::exception& e) {
    fail_target_job(run.jobs[index], target, e.what());
  } catch (...) {
    fail_target_job(run.jobs[index], target, "unknown exception");
  }
}

void write_dump_file(const std::string& path, const void* data, size_t size, bool text) {
  std::ofstream out(path, text ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out) return;
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

const char* dump_code_extension(const std::string& target) {
  if (target.starts_with("hlsl")) return ".hlsl";
  if (target.starts_with("wgsl")) return ".wgsl";
  if (target.starts_with("msl")) return ".msl";
  return ".glsl";
}

}  // namespace

bool is_safe_target_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_accepted_target(std::string_view name) {
  if (!is_safe_target_name(name)) return false;
  return name == "fx" || name.starts_with("glsl") || name.starts_with("hlsl") || name.starts_with("wgsl") ||
         name.starts_with("msl");
}

std::string path_file_name(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  if (cut != std::string_view::npos) return std::string(path.substr(cut + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(2));
  return std::string(path);
}

void run_target_jobs(RunContext& run, TargetCompile compile, TargetThreadStart start) {
  const size_t count = run.jobs.size();
  if (!run.request.parallel || count < 2) {
    for (size_t i = 0; i < count; ++i) run_one_target_guarded(run, compile, i);
    return;
  }
  std::vector<std::thread> threads(count);
  for (size_t i = 0; i < count; ++i) {
    std::function<void()> work = [&run, compile, i] { run_one_target_guarded(run, compile, i); };
    try {
      threads[i] = start ? start(work) : std::thread(work);
    } catch (const std::exception&) {
      work();  // no thread: this target runs here
    }
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

void dump_generated_code(const CompileRequest& request, const std::vector<TargetResult>& targets) {
  std::filesystem::create_directories(request.dump_dir);
  const std::string base = request.output_name.empty() ? path_file_name(request.path) : request.output_name;
  for (const TargetResult& t : targets) {
    for (const FunctionOutput& f : t.functions) {
      const std::string stem = request.dump_dir + "/" + base + "." + t.target + "." + f.name;
      if (t.target == "fx") {
        if (!f.bytecode.empty()) write_dump_file(stem + ".fx", f.bytecode.data(), f.bytecode.size(), false);
        continue;
      }
      if (!f.spirv.empty()) write_dump_file(stem + ".spv", f.spirv.data(), f.spirv.size() * 4, false);
      if (!f.bytecode.empty()) write_dump_file(stem + ".dxil", f.bytecode.data(), f.bytecode.size(), false);
      if (!f.code.empty()) write_dump_file(stem + dump_code_extension(t.target), f.code.data(), f.code.size(), true);
    }
  }
}

namespace {

CompileResult compile_here(const CompileRequest& request) {
  CompileResult result;
  ExpandedSource expanded;
  expand_imports(expanded, request.source, request.path, request.imports, request.verbosity);
  result.origins = std::move(expanded.origins);

  for (const std::string& target : request.targets)
    if (!is_accepted_target(target)) {
      result.status = 2;
      return result;
    }

  std::vector<TargetJob> jobs(request.targets.size());
  RunContext run{request, jobs, expanded};
  run_target_jobs(run);

  // A dropped import leaves the library without what it held: the run fails, whatever compiled.
  if (!expanded.failed_imports.empty()) result.status = 3;
  NodePtr held;
  for (TargetJob& job : jobs) {
    if (job.status != 0) result.status = job.status;
    result.errors = job.errors;
    result.diagnostics = job.diagnostics;
    result.prelude_lines = job.prelude_lines;
    if (job.module) held = std::move(job.module);
    job.output.errors = std::move(job.errors);
    job.output.diagnostics = std::move(job.diagnostics);
    job.output.prelude_lines = job.prelude_lines;
    result.targets.push_back(std::move(job.output));
  }

  if (request.verbosity > 0) {
    for (const TargetResult& t : result.targets) {
      for (const SkippedFunction& s : t.skipped)
        log_info("zede / %s / skipped `%s` (%s), %s cannot express `%s`\n", request.path.c_str(), s.name.c_str(),
                 s.stage.c_str(), t.target.c_str(), s.requirement.c_str());
      if (t.functions.empty() && !t.skipped.empty())
        log_info("zede / %s / no functions for `%s`, all %zu skipped\n", request.path.c_str(), t.target.c_str(),
                 t.skipped.size());
    }
  }

  if (result.status == 0 && held) result.library = write_library(*held, result.targets);
  if (!request.dump_dir.empty()) dump_generated_code(request, result.targets);
  return result;
}

}  // namespace

CompileResult compile_targets(const CompileRequest& request) {
  // The whole run, the last walk over the tree (its destructor) included, where a tree at the
  // nesting limit fits: on a thread of its own when the calling thread has less stack left.
  CompileResult result;
  if (vorn::stack::run_with(kNestingStack, [&] { result = compile_here(request); })) return result;
  result.status = 3;
  result.errors.push_back(internal_error("no thread with the stack for the compile could start"));
  return result;
}

}  // namespace emslc
