// Compiling one target: prelude and source as one text, every front-end pass
// in order, the gate, the back end chosen by name, and the skipped list.

#include "shader_compiler/driver/emslc.target.h"

#include <algorithm>
#include <stdexcept>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.requirements.h"
#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/fx/emslc.fx.h"
#include "shader_compiler/glsl/emslc.glsl.program.h"
#include "shader_compiler/hlsl/emslc.hlsl.driver.h"
#include "shader_compiler/msl/emslc.msl.program.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/sema/emslc.check.h"
#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.validate.h"
#include "shader_compiler/wgsl/emslc.wgsl.program.h"

namespace emslc {
namespace {

// The back ends linked into this build, by name; a back end's own issue sets its entry.
struct BackEndEntry {
  const char* name;
  BackEnd run;
};
constexpr BackEndEntry kBackEnds[] = {
    {"fx", fx::back_end}, {"hlsl", hlsl::back_end}, {"wgsl", wgsl::back_end}, {"glsl", glsl::back_end}, {"msl", msl::back_end},
};

std::vector<FunctionOutput> run_back_end(const Node& module, const std::string& target, const CompileRequest& r) {
  const char* name = back_end_name(target);
  for (const BackEndEntry& entry : kBackEnds) {
    if (std::string_view(entry.name) != name) continue;
    if (entry.run) return entry.run(module, target, r.debug, r.release, r.parallel);
    break;
  }
  FunctionOutput missing;
  missing.error = std::string("no ") + name + " back end in this build\n";
  return {std::move(missing)};
}

}  // namespace

const char* back_end_name(const std::string& target) {
  if (target == "fx") return "fx";
  if (target.starts_with("hlsl")) return "hlsl";
  if (target.starts_with("wgsl")) return "wgsl";
  if (!target.starts_with("msl")) return "glsl";
  return "msl";
}

bool is_instanced_block(const Node& input_block) { return meta_enabled(input_block.as<InputBlock>().metas, "instanced"); }

bool uses_instanced_block(const NodeList& declarations, const Node& stage_function) {
  for (const NodePtr& p : stage_function.as<StageFunction>().parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const std::string& type = p->as<Variable>().type;
    for (const NodePtr& d : declarations) {
      if (!d || d->kind != NodeKind::input_block || d->as<InputBlock>().name != type) continue;
      if (is_instanced_block(*d)) return true;
      break;
    }
  }
  return false;
}

std::vector<Meta> collect_metas(const NodeList& nodes) {
  std::vector<Meta> metas;
  for (const NodePtr& n : nodes)
    if (n && n->kind == NodeKind::meta) metas.push_back(n->as<Meta>());
  return metas;
}

namespace {

void compile_here(RunContext& run, size_t index) {
  const std::string& target = run.request.targets[index];
  TargetJob& job = run.jobs[index];
  job.output.target = target;
  const char* prelude = prelude_for_target(target);
  std::string_view prelude_text = prelude ? prelude : "";
  job.prelude_lines = static_cast<int32_t>(std::count(prelude_text.begin(), prelude_text.end(), '\n'));
  std::string text;
  text.reserve(prelude_text.size() + run.source.text.size());
  text.append(prelude_text).append(run.source.text);

  int count = 0;
  NodePtr module;
  parse_module(module, text, 0, count, &job.errors);
  job.module = std::move(module);
  if (count > 0 || !job.module) {
    job.status = 3;
    return;
  }

  std::vector<Diagnostic> link;
  link_namespaces(*job.module, link);
  TypeEnv env = infer_types(*job.module, -1);
  job.diagnostics = check_module(*job.module);
  std::vector<Diagnostic> validation = validate_module(*job.module, env);
  job.diagnostics.insert(job.diagnostics.end(), std::make_move_iterator(validation.begin()),
                         std::make_move_iterator(validation.end()));
  job.diagnostics.insert(job.diagnostics.end(), std::make_move_iterator(link.begin()),
                         std::make_move_iterator(link.end()));
  for (const Diagnostic& d : job.diagnostics)
    if (static_cast<int32_t>(d.severity) <= 2) {
      job.status = 3;
      return;
    }

  // One index of the module for every stage function's lookups.
  const HeldModuleIndex held(job.module->as<Module>().declarations);
  std::vector<FunctionOutput> outputs = run_back_end(*job.module, target, run.request);
  for (const FunctionOutput& f : outputs)
    if (f.failed()) job.status = 3;

  TargetFeatures features = parse_glsl_target(target);
  const NodeList& declarations = job.module->as<Module>().declarations;
  for (const NodePtr& d : declarations) {
    if (!d || d->kind != NodeKind::stage_function) continue;
    const StageFunction& s = d->as<StageFunction>();
    if (s.stage == "fx") continue;
    std::string need = requirement_name(features, declarations, *d);
    if (!need.empty()) job.output.skipped.push_back({s.name, s.stage, std::move(need)});
  }
  job.output.functions = std::move(outputs);
}

}  // namespace

void compile_target(RunContext& run, size_t index) {
  // The passes recurse once per level of the tree: a thread with less stack left than a tree at
  // the nesting limit takes compiles on a thread of its own.
  if (!vorn::stack::run_with(kNestingStack, [&] { compile_here(run, index); }))
    throw std::runtime_error("no thread with the stack for the compile could start");
}

}  // namespace emslc
