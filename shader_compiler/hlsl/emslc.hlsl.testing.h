#pragma once
// Helpers of the HLSL back end's suites: a typed module (the GLSL suites'
// helper), the text of one statement or stage, and a glslang check of a text.

#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/glsl/emslc.glsl.testing.h"
#include "shader_compiler/hlsl/emslc.hlsl.compile.h"
#include "shader_compiler/hlsl/emslc.hlsl.emit.h"
#include "shader_compiler/hlsl/emslc.hlsl.program.h"

namespace emslc::hlsl::testing {

using emslc::glsl::testing::declaration;
using emslc::glsl::testing::Typed;
using emslc::glsl::testing::typed;

// A context over the module's declarations; the stage as given.
inline EmitContext context_for(const Typed& t, std::string stage = "compute") {
  EmitContext c;
  c.module = &t.declarations();
  c.stage = std::move(stage);
  return c;
}

// The body block of the stage function `name`, or null.
inline const Node* body_of(const Typed& t, std::string_view name) {
  const Node* f = declaration(t, name);
  return f && f->kind == NodeKind::stage_function ? f->as<StageFunction>().body.get() : nullptr;
}

// The source of stage function `name`, emitted as the driver does.
inline StageSource stage_source(const Typed& t, std::string_view name, bool instanced = false, int model = 66) {
  StageSource s;
  EmitContext c;
  c.module = &t.declarations();
  c.shader_model = model;
  c.instanced = instanced;
  if (const Node* f = declaration(t, name)) emit_stage(s, c, *f);
  return s;
}

// The definition of module function `name` written in a context of `stage`;
// the helpers it adds stay in the context's declarations.
inline std::string function_text(const Typed& t, std::string_view name, EmitContext& context) {
  const Node* f = declaration(t, name);
  return f && f->kind == NodeKind::function_definition ? emit_function(context, *f) : "<no function " + std::string(name) + ">";
}

// A whole source around function definitions: the context's declarations, the
// globals given, the definitions and an entry `vn_check` of the stage that calls
// nothing, so glslang checks the definitions on their own.
inline std::string function_harness(const EmitContext& context, const std::string& globals,
                                    const std::string& functions) {
  std::string entry = "[numthreads(1, 1, 1)]\nvoid vn_check() {}\n";
  if (context.stage == "vertex") entry = "float4 vn_check() : SV_Position { return (float4)0; }\n";
  else if (context.stage == "fragment") entry = "float4 vn_check() : SV_Target0 { return (float4)0; }\n";
  return "#pragma pack_matrix(column_major)\n\n" + context.declarations + globals + functions + entry;
}

// The pieces of `want` that `text` lacks, each on a line, then the text; empty
// when every piece is there.
inline std::string missing_pieces(const std::string& text, const std::vector<std::string>& want) {
  std::string missing;
  for (const std::string& w : want)
    if (text.find(w) == std::string::npos) missing += "  missing: " + w + "\n";
  return missing.empty() ? missing : missing + "in:\n" + text;
}

// glslang's verdict on `text` as `stage` with `entry`: empty when it passed.
inline std::string check_error(const std::string& text, const std::string& stage, const std::string& entry,
                               int model = 66, const std::string& name = "case") {
  FunctionOutput out;
  out.name = name;
  out.stage = stage;
  out.code = text;
  check_source(out, model, entry);
  return out.error;
}

}  // namespace emslc::hlsl::testing
