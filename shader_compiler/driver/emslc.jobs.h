#pragma once
// The job driver of the text back ends: which stage functions a target
// compiles (never fx, never one the target cannot express, an instanced twin
// after each function that reads an instanced block), and the run of their
// jobs in order or on worker threads, each filling its own record.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

// One record to produce: its place in the output list, the stage function and
// whether it is the function's instanced twin.
struct StageJob {
  uint64_t index = 0;
  const Node* function = nullptr;
  bool instanced = false;
};

// The jobs of a module for a target: stage functions the target can express
// (never fx), each followed by its instanced twin when the target has storage
// buffers and a parameter names an instanced block.
std::vector<StageJob> list_stage_jobs(const NodeList& declarations, std::string_view target_name);

// Emits and compiles one job into a record whose name and stage are set.
using StageWork = std::function<void(FunctionOutput& output, const StageJob& job)>;

// The threads a parallel run of `jobs` jobs uses, the calling thread included:
// one per job up to the processors the calling thread may run on (its affinity
// mask, not the machine's count: more threads than processors only take turns).
size_t stage_job_threads(size_t jobs);

// Runs `work` for every job of the module and returns the records in job order.
// With `parallel` and two or more jobs, the calling thread and up to
// stage_job_threads(jobs) - 1 workers kept for the process claim jobs through
// one counter (a second run at the same time starts threads of its own); a
// worker that cannot start leaves its share to the calling thread. A job that
// throws keeps its record with "<label>: <name>: " and the reason in `error`;
// each record gets the time its work took and the function's metas (the twin's
// end with "instanced").
std::vector<FunctionOutput> run_stage_jobs(const NodeList& declarations, std::string_view target_name,
                                           bool parallel, const char* label, const StageWork& work);

// An emitter's problems as a record's error, one "<label>: <name>: line N: <what>\n"
// each, N counted in the source after the target's prelude ("prelude line N" inside it).
std::string problem_report(std::string_view label, const std::string& name, const std::vector<EmitProblem>& problems,
                           std::string_view target);

}  // namespace emslc
