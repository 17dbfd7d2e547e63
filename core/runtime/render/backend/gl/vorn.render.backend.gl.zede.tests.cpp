// "render.gl.zede": a ZEDE compute function compiled for glsl.450 by the shader compiler, run on
// a real OpenGL context in a hidden window, its storage output read back. It checks the flag
// tests and the bit functions on the GPU against the rules the ZEDE preludes define, with bit
// counts in range (glsl.450 maps the bit functions onto GL's native bitfield calls).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.gl.context.h"
#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/render/backend/vorn.render.backend.zede.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.target.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.gl.zede");

namespace {

using namespace vorn::render::backend::zede_testing;

emslc::TargetJob glzede_compile(const std::string& source) {
  emslc::CompileRequest request;
  request.source = source;
  request.targets = {"glsl.450"};
  emslc::ExpandedSource expanded{source, {}, {}};
  std::vector<emslc::TargetJob> jobs(1);
  emslc::RunContext run{request, jobs, expanded};
  emslc::compile_target(run, 0);
  return std::move(jobs[0]);
}

// Compiles and links one compute shader; 0 and the log in `log` when either fails.
vorn::gl::GLuint glzede_program(const std::string& code, std::string& log) {
  const vorn::gl::Functions& g = vorn::gl::fn();
  vorn::gl::GLuint shader = g.CreateShader(vorn::gl::kComputeShader);
  const char* text = code.c_str();
  g.ShaderSource(shader, 1, &text, nullptr);
  g.CompileShader(shader);
  vorn::gl::GLint ok = 0;
  char buffer[2048] = {};
  g.GetShaderiv(shader, vorn::gl::kCompileStatus, &ok);
  if (!ok) {
    g.GetShaderInfoLog(shader, sizeof(buffer) - 1, nullptr, buffer);
    log = std::string("compile: ") + buffer;
    g.DeleteShader(shader);
    return 0;
  }
  vorn::gl::GLuint program = g.CreateProgram();
  g.AttachShader(program, shader);
  g.LinkProgram(program);
  g.DeleteShader(shader);
  g.GetProgramiv(program, vorn::gl::kLinkStatus, &ok);
  if (!ok) {
    g.GetProgramInfoLog(program, sizeof(buffer) - 1, nullptr, buffer);
    log = std::string("link: ") + buffer;
    g.DeleteProgram(program);
    return 0;
  }
  return program;
}

void glzede_flags_and_bits() {
  const std::vector<GlzedeProbe> probes = glzede_probes();
  const std::string source = glzede_source(probes);
  emslc::TargetJob job = glzede_compile(source);
  const emslc::FunctionOutput* out = nullptr;
  for (const emslc::FunctionOutput& f : job.output.functions)
    if (f.name == "probe") out = &f;
  EXPECT("the compute function compiles for glsl.450" + (out ? "\n" + out->error : std::string(" (no output)")),
         out && out->error.empty() && out->stage == "compute");
  if (!out || !out->error.empty()) return;
  const bool native = out->code.find("bitfieldExtract(") != std::string::npos &&
                      out->code.find("bitfieldInsert(") != std::string::npos &&
                      out->code.find("bitfieldReverse(") != std::string::npos &&
                      out->code.find("uint bit_extract(") == std::string::npos;
  EXPECT("glsl.450 calls GL's bitfield functions and defines no bit_* of its own" + (native ? "" : "\n" + out->code),
         native);

  vorn::render::backend::gl_testing::GlobalsScope globals;
  vorn::gl::HiddenContext context;
  if (!context.ok()) {
    vorn::test::skip("render.gl.zede", "compute probe: no OpenGL 4.5 context, GL case skipped", context.reason(),
                     __FILE__, __LINE__);
    return;
  }
  const vorn::gl::Functions& g = vorn::gl::fn();
  std::string log;
  vorn::gl::GLuint program = glzede_program(out->code, log);
  EXPECT("the program builds on the context" + (program ? std::string() : ": " + log + "\n" + out->code), program != 0);
  if (!program) return;

  const size_t words = (probes.size() + 3) / 4 * 4;
  std::vector<uint32_t> data(words, 0xA5A5A5A5u);
  for (size_t i = 0; i < probes.size(); ++i) data[i] = probes[i].first;
  vorn::gl::GLuint buffer = 0;
  g.GenBuffers(1, &buffer);
  g.BindBuffer(vorn::gl::kShaderStorageBuffer, buffer);
  g.BufferData(vorn::gl::kShaderStorageBuffer, (vorn::gl::GLsizeiptr)(words * 4), data.data(), vorn::gl::kDynamicDraw);
  g.BindBufferBase(vorn::gl::kShaderStorageBuffer, 0, buffer);
  g.UseProgram(program);
  g.DispatchCompute(1, 1, 1);
  g.MemoryBarrier(vorn::gl::kAllBarrierBits);
  std::vector<uint32_t> back(words, 0u);
  g.GetBufferSubData(vorn::gl::kShaderStorageBuffer, 0, (vorn::gl::GLsizeiptr)(words * 4), back.data());
  for (size_t i = 0; i < probes.size(); ++i) {
    char got[64];
    snprintf(got, sizeof(got), ": got 0x%08X, want 0x%08X", back[i], probes[i].expected);
    EXPECT(std::string(probes[i].what) + got, back[i] == probes[i].expected);
  }
  EXPECT("the unused words are written as zero", [&] {
    for (size_t i = probes.size(); i < words; ++i)
      if (back[i] != 0u) return false;
    return true;
  }());
  g.UseProgram(0);
  g.BindBufferBase(vorn::gl::kShaderStorageBuffer, 0, 0);
  g.BindBuffer(vorn::gl::kShaderStorageBuffer, 0);
  g.DeleteBuffers(1, &buffer);
  g.DeleteProgram(program);
  EXPECT("no GL error", vorn::render::backend::gl_testing::gl_clean());
}

void register_render_gl_zede() {
  vorn::test::register_test("render.gl.zede", "a compute function's flag tests and bit functions on the GPU",
                            glzede_flags_and_bits);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_gl_zede);

}}  // namespace VORN_UNIT
