#pragma once
// One target of a compile run: its prelude ahead of the expanded source, the
// parse, namespace linking, typing, checks and validation, the gate on errors
// and warnings, the back end its name selects and the stage functions the
// target cannot express. Also the record helpers every back end uses.

#include <cstdint>
#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.imports.h"
#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

struct CompileRequest {
  std::string source;
  std::string path;
  std::vector<std::string> targets;
  bool debug = false;
  bool release = false;
  bool parallel = false;
  int32_t verbosity = 0;
  ImportRegistry imports;
  std::string dump_dir;
  std::string output_name;
};

struct TargetJob {
  NodePtr module;
  TargetResult output;
  std::vector<CompileError> errors;
  std::vector<Diagnostic> diagnostics;
  int32_t prelude_lines = 0;
  int32_t status = 0;  // 3 when the target failed
};

struct RunContext {
  const CompileRequest& request;
  std::vector<TargetJob>& jobs;
  const ExpandedSource& source;
};

// Compiles target `index` of the run into jobs[index]; touches nothing else shared. On a thread
// of its own when the calling thread has less than kNestingStack left.
void compile_target(RunContext& run, size_t index);

// A back end's entry: the tree, the target name and the request's flags.
using BackEnd = std::vector<FunctionOutput> (*)(const Node& module, const std::string& target, bool debug,
                                                bool release, bool parallel);
// "fx", "hlsl", "wgsl", "glsl" or "msl" for a target name.
const char* back_end_name(const std::string& target);

// True when the block's first "instanced" meta has no value or one other than "0" and "false".
bool is_instanced_block(const Node& input_block);
// Whether a parameter of the stage function names an instanced input block.
bool uses_instanced_block(const NodeList& declarations, const Node& stage_function);
// The metas among `nodes`, in order.
std::vector<Meta> collect_metas(const NodeList& nodes);

}  // namespace emslc
