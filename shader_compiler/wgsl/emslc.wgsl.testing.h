#pragma once
// Helpers of the WGSL back end's suites: a typed module (the GLSL suites'
// helper), an emitter over its declarations, and the WGSL validator: Node.js
// running tools/wgsl-check/check.mjs (reflect.mjs for the bind groups,
// pipeline.mjs for a render pipeline) on texts written to a private temporary
// folder, with a fixed argument list and no shell.
//
// The validator's npm packages are found in $VORN_WGSL_CHECK/node_modules, else in
// build/wgsl-check/node_modules of the source tree, where tools/setup.sh installs them.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/io/vorn.process.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/glsl/emslc.glsl.testing.h"
#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/wgsl/emslc.wgsl.names.h"

namespace emslc::wgsl::testing {

using emslc::glsl::testing::declaration;
using emslc::glsl::testing::Typed;
using emslc::glsl::testing::typed;
using vorn::test::find_on_path;

// An emitter over the module's declarations, in the given stage.
inline WgslEmitter emitter_for(const Typed& t, std::string stage = "fragment") {
  WgslEmitter e;
  e.module = &t.declarations();
  e.stage = std::move(stage);
  return e;
}

// The emitter's problems, one "line: what" line each.
inline std::string problems_text(const WgslEmitter& e) {
  std::string out;
  for (const EmitProblem& p : e.errors) out += std::to_string(p.line) + ": " + p.what + "\n";
  return out;
}

// A validator's answer on one text: passed, or the first error with its line and column.
struct Verdict {
  bool passed = false;
  std::string message;
};

// The folder holding the validator's packages.
inline std::string validator_modules() {
  const char* own = std::getenv("VORN_WGSL_CHECK");
  const std::string base = own && *own ? std::string(own) : std::string(vorn::test::source_root()) + "build/wgsl-check";
  return base + "/node_modules";
}

// Why the validator cannot run here (Node.js or a package missing), or empty.
inline std::string validator_missing() {
  if (find_on_path("node").empty()) return "Node.js (`node`) is not installed: add `nodejs` (tools/setup.sh)";
  const std::string modules = validator_modules();
  for (const char* package : {"webgpu", "wgsl_reflect"})
    if (access((modules + "/" + package + "/package.json").c_str(), R_OK) != 0)
      return "the npm package `" + std::string(package) + "` is not in " + modules +
             ": run tools/setup.sh (npm ci of tools/wgsl-check)";
  return {};
}

// Whether the validator can run here with a private folder for its texts; else `missing` says why.
inline bool can_check(const vorn::test::TempDir& dir, std::string& missing) {
  missing = validator_missing();
  if (missing.empty() && dir.path.empty()) missing = "no temporary folder for the texts";
  return missing.empty();
}

// Runs Node.js on a script of tools/wgsl-check with the packages' folder and `arguments`, in
// `cwd`, with a fixed argument list and no shell; gives the output and sets the exit code.
inline std::string run_check_script(const char* script_name, const std::vector<std::string>& arguments,
                                    const char* cwd, i32& code) {
  const std::string node = find_on_path("node");
  const std::string script = std::string(vorn::test::source_root()) + "tools/wgsl-check/" + script_name;
  const std::string modules = validator_modules();
  vn::Array<const char*> args(vn::default_allocator());
  for (const std::string* a : {&node, &script, &modules}) vn::array::push(args, a->c_str());
  for (const std::string& a : arguments) vn::array::push(args, a.c_str());
  vn::array::push(args, static_cast<const char*>(nullptr));
  vorn::process::Options options;
  options.stdin = vorn::process::kNone;
  options.stderr_to_stdout = true;
  options.cwd = cwd;
  i64 size = 0;
  code = 0;
  char* raw = vorn::process::run(options, args, &size, &code);
  const std::string output = raw ? std::string(raw, static_cast<size_t>(size)) : std::string();
  vorn::process::free_output(raw);
  return output;
}

// Validates each text as one WGSL module. When the validator cannot run, `missing` gets the
// reason and the result is empty; a text without a verdict of its own fails with the output.
inline std::vector<Verdict> validate(const std::vector<std::string>& texts, std::string& missing) {
  vorn::test::TempDir dir;
  if (!can_check(dir, missing)) return {};
  std::vector<std::string> files;
  for (size_t i = 0; i < texts.size(); ++i) {
    files.push_back(dir.at("case" + std::to_string(i) + ".wgsl"));
    std::ofstream(files.back(), std::ios::binary) << texts[i];
  }
  i32 code = 0;
  const std::string output = run_check_script("check.mjs", files, dir.path.c_str(), code);

  std::vector<Verdict> verdicts(texts.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string head = files[i] + ": ";
    const size_t at = output.find(head);
    if (at == std::string::npos || (at > 0 && output[at - 1] != '\n')) {
      verdicts[i].message = "no verdict (exit code " + std::to_string(code) + "): " + output;
      continue;
    }
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at + head.size(), end == std::string::npos ? end : end - at - head.size());
    verdicts[i].passed = line == "PASS";
    verdicts[i].message = line.starts_with("FAIL ") ? line.substr(5) : line;
  }
  return verdicts;
}

// Runs a compute module on the validator's CPU interpreter (tools/wgsl-check/run.mjs): its entry
// `main` writes the array<f32> at group 0 binding 0. Gives the first `count` values, or an
// empty list with `missing` (cannot run here) or `failure` (the run failed) set.
inline std::vector<float> run_compute(const std::string& text, size_t count, std::string& missing,
                                      std::string& failure) {
  vorn::test::TempDir dir;
  if (!can_check(dir, missing)) return {};
  const std::string file = dir.at("run.wgsl");
  std::ofstream(file, std::ios::binary) << text;
  i32 code = 0;
  const std::string output = run_check_script("run.mjs", {file, std::to_string(count)}, dir.path.c_str(), code);
  const size_t at = output.find("OUT ");
  if (code != 0 || at == std::string::npos) {
    failure = "exit code " + std::to_string(code) + ": " + output;
    return {};
  }
  std::vector<float> values;
  const char* p = output.c_str() + at + 4;
  while (values.size() < count) {
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    if (end == p) break;
    values.push_back(v);
    p = end;
  }
  return values;
}

// The resources of one text as wgsl_reflect lists them (tools/wgsl-check/reflect.mjs):
// "VAR <group> <binding> <name>" and "MEMBER <variable> <member> <offset>" lines, in order.
// When the reflection cannot run, `missing` gets the reason and the result is empty.
inline std::vector<std::string> reflect(const std::string& text, std::string& missing) {
  vorn::test::TempDir dir;
  if (!can_check(dir, missing)) return {};
  const std::string file = dir.at("reflect.wgsl");
  std::ofstream(file, std::ios::binary) << text;
  i32 code = 0;
  const std::string output = run_check_script("reflect.mjs", {file}, dir.path.c_str(), code);
  std::vector<std::string> lines;
  const std::string head = file + ": ";
  for (size_t at = output.find(head); at != std::string::npos; at = output.find(head, at + 1)) {
    const size_t end = output.find('\n', at);
    lines.push_back(output.substr(at + head.size(), end == std::string::npos ? end : end - at - head.size()));
  }
  return lines;
}

// Whether a vertex and a fragment module make one render pipeline on the null device
// (tools/wgsl-check/pipeline.mjs), with the failure's message.
inline Verdict pipeline(const std::string& vertex, const std::string& fragment, std::string& missing) {
  vorn::test::TempDir dir;
  if (!can_check(dir, missing)) return {};
  const std::string vs = dir.at("vertex.wgsl"), fs = dir.at("fragment.wgsl");
  std::ofstream(vs, std::ios::binary) << vertex;
  std::ofstream(fs, std::ios::binary) << fragment;
  i32 code = 0;
  const std::string output = run_check_script("pipeline.mjs", {vs, fs}, dir.path.c_str(), code);
  Verdict v;
  v.passed = code == 0 && output.find("PIPELINE PASS") != std::string::npos;
  v.message = output;
  return v;
}

// The reflection's "VAR <group> <binding> <name>" lines that the records of one module call for:
// each image, sampler and storage texture by its symbol (a sampled image's sampler one binding on),
// each buffer by the variable the declarations place at its members' binding.
inline std::set<std::string> record_variables(const std::vector<emslc::FunctionInput>& inputs, const std::string& declarations) {
  std::set<std::string> out;
  for (const emslc::FunctionInput& i : inputs) {
    const std::string group = std::to_string(i.binding);
    for (const auto& [kind, list] : i.resources) {
      for (const emslc::Resource& r : list) {
        const std::string at = group + " " + std::to_string(r.binding) + " ";
        if (kind == emslc::ResourceKind::Uniform) {
          // The buffer variable: the one the declarations place at this binding.
          const std::string head = "@group(" + group + ") @binding(" + std::to_string(r.binding) + ") var<";
          const size_t found = declarations.find(head);
          if (found == std::string::npos) continue;
          const size_t name = declarations.find("> ", found) + 2;
          out.insert("VAR " + at + declarations.substr(name, declarations.find(" : ", name) - name));
        } else {
          out.insert("VAR " + at + r.target);
          if (kind == emslc::ResourceKind::ImageAndSampler)
            out.insert("VAR " + group + " " + std::to_string(r.binding + 1) + " " + r.target + "_sampler");
        }
      }
    }
  }
  return out;
}

}  // namespace emslc::wgsl::testing
