#pragma once
// The compiler's run: one ZEDE source for a list of targets. Imports are expanded once, the
// target names are checked, each target compiles (on a thread of its own when asked), the
// outcomes are gathered in target order, the library bytes are written when every target
// succeeded, and the generated code can be dumped into a folder.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shader_compiler/driver/emslc.imports.h"
#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/driver/emslc.target.h"

namespace emslc {

struct CompileResult {
  int32_t status = 0;  // 0 success, 2 a refused target name, 3 a failed target or import
  std::vector<uint8_t> library;
  std::vector<TargetResult> targets;
  std::vector<CompileError> errors;      // of the last target
  std::vector<Diagnostic> diagnostics;   // of the last target
  std::vector<LineOrigin> origins;       // one per line of the expanded source
  int32_t prelude_lines = 0;             // of the last target
};

// A target name the run compiles: "glsl...", "hlsl...", "wgsl...", "msl..." or "fx", made of
// letters, digits, '.', '_' and '-' only (names become dump file names).
bool is_accepted_target(std::string_view name);
// Letters, digits, '.', '_' and '-' only, and not empty.
bool is_safe_target_name(std::string_view name);

// The text after the last '/' or '\', or after a drive prefix when there is neither.
std::string path_file_name(std::string_view path);

using TargetCompile = void (*)(RunContext& run, size_t index);
// Starts a thread running `work`; throws std::system_error when it cannot.
using TargetThreadStart = std::thread (*)(std::function<void()> work);

// Runs `compile` for every job of the run: with `parallel` and two or more jobs one thread
// each, joined in target order; otherwise in order on the calling thread. An exception from a
// compile fails its job with the message; a job whose thread cannot start runs here instead.
void run_target_jobs(RunContext& run, TargetCompile compile = compile_target, TargetThreadStart start = nullptr);

// Writes the code of every function into request.dump_dir (made with its parents; throws
// std::filesystem::filesystem_error when it cannot be), one file per kind of output, named
// <base>.<target>.<function>.<ext> with base the output name or the source's file name. Files
// that cannot be written are skipped.
void dump_generated_code(const CompileRequest& request, const std::vector<TargetResult>& targets);

// The whole run; blocks until every target has ended. On a thread of its own when the calling
// thread has less than kNestingStack left (status 3 with an "internal-error" when none starts).
CompileResult compile_targets(const CompileRequest& request);

}  // namespace emslc
