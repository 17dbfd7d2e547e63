#pragma once
// Helpers of the HLSL back end's suites: a typed module (the GLSL suites'
// helper), the text of one statement or stage, and a glslang check of a text.

#include <string>
#include <string_view>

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
