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
#include "core/runtime/vorn.test.h"
#include "shader_compiler/driver/emslc.target.h"

VORN_TEST_SUITE("render.gl.zede");

namespace {

// What the ZEDE preludes define, written out in C++ as the reference.
uint32_t glzede_extract(uint32_t value, int offset, int bits) {
  if (bits <= 0) return 0u;
  if (bits >= 32) return value >> (uint32_t)offset;
  return (value >> (uint32_t)offset) & ((1u << (uint32_t)bits) - 1u);
}

uint32_t glzede_insert(uint32_t base, uint32_t insert, int offset, int bits) {
  if (bits <= 0) return base;
  uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << (uint32_t)bits) - 1u) << (uint32_t)offset;
  return (base & ~mask) | ((insert << (uint32_t)offset) & mask);
}

uint32_t glzede_reverse(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i)
    if (v & (1u << i)) r |= 1u << (31 - i);
  return r;
}

// One word of the storage buffer: it holds `first` when uploaded, the call's first argument,
// which the GPU reads back (so no compiler can fold the call away), and `function(first, rest)`
// after the dispatch, which must equal `expected`.
struct GlzedeProbe {
  const char* what;
  const char* function;
  uint32_t first;
  const char* rest;
  uint32_t expected;
};

std::vector<GlzedeProbe> glzede_probes() {
  const uint32_t yes = 1u, no = 0u;
  return {
      {"check_flag: every wanted bit set", "check_flag", 0x0Fu, ", 0x05u", yes},
      {"check_flag: one wanted bit missing", "check_flag", 0x0Au, ", 0x03u", no},
      {"check_flag: nothing wanted", "check_flag", 0u, ", 0u", yes},
      {"check_flag: the top bit", "check_flag", 0x7FFFFFFFu, ", 0x80000000u", no},
      {"instance_overrides: bit 31", "instance_overrides", 0x80000001u, ", 31u", yes},
      {"instance_overrides: bit 0", "instance_overrides", 0x80000001u, ", 0u", yes},
      {"instance_overrides: a clear bit", "instance_overrides", 0x80000001u, ", 1u", no},
      {"instance_overrides: bit 4 alone", "instance_overrides", 0x10u, ", 4u", yes},
      {"bit_extract: a middle byte", "bit_extract", 0xDEADBEEFu, ", 4, 8", glzede_extract(0xDEADBEEFu, 4, 8)},
      {"bit_extract: the top nibble", "bit_extract", 0xDEADBEEFu, ", 28, 4", glzede_extract(0xDEADBEEFu, 28, 4)},
      {"bit_extract: the whole word", "bit_extract", 0xDEADBEEFu, ", 0, 32", glzede_extract(0xDEADBEEFu, 0, 32)},
      {"bit_extract: no bits", "bit_extract", 0xDEADBEEFu, ", 3, 0", glzede_extract(0xDEADBEEFu, 3, 0)},
      {"bit_insert: a middle byte", "bit_insert", 0xFFFF0000u, ", 0xABu, 8, 8",
       glzede_insert(0xFFFF0000u, 0xABu, 8, 8)},
      {"bit_insert: the top nibble", "bit_insert", 0x12345678u, ", 0xFu, 28, 4",
       glzede_insert(0x12345678u, 0xFu, 28, 4)},
      {"bit_insert: the whole word", "bit_insert", 0x12345678u, ", 0xCAFEF00Du, 0, 32",
       glzede_insert(0x12345678u, 0xCAFEF00Du, 0, 32)},
      {"bit_insert: no bits", "bit_insert", 0x12345678u, ", 0xFFu, 5, 0", glzede_insert(0x12345678u, 0xFFu, 5, 0)},
      {"bit_reverse: one", "bit_reverse", 1u, "", glzede_reverse(1u)},
      {"bit_reverse: a pattern", "bit_reverse", 0x12345678u, "", glzede_reverse(0x12345678u)},
      {"bit_reverse: the top nibble", "bit_reverse", 0xF0000000u, "", glzede_reverse(0xF0000000u)},
      {"bit_reverse: zero", "bit_reverse", 0u, "", glzede_reverse(0u)},
  };
}

// The ZEDE source: one storage block of uint4 rows, each probe one component, read and then
// written in place; the words past the probes become zero.
std::string glzede_source(const std::vector<GlzedeProbe>& probes) {
  static const char* const kGlzedeLanes = "xyzw";
  std::string s = "#buffer #readwrite input Probe { uint4 v }\n"
                  "stage compute probe(input { Probe result }) {\n";
  for (size_t row = 0; row * 4 < probes.size(); ++row) {
    const std::string cell = "input.result[" + std::to_string(row) + "].v";
    s += "  " + cell + " = uint4(";
    for (size_t k = 0; k < 4; ++k) {
      size_t i = row * 4 + k;
      std::string e = "0u";
      if (i < probes.size()) {
        const GlzedeProbe& p = probes[i];
        e = std::string(p.function) + "(" + cell + "." + kGlzedeLanes[k] + p.rest + ")";
        if (p.function == std::string("check_flag") || p.function == std::string("instance_overrides"))
          e = "(" + e + " ? 1u : 0u)";
      }
      s += (k ? ", " : "") + e;
    }
    s += ");\n";
  }
  return s + "}\n";
}

emslc::TargetJob glzede_compile(const std::string& source) {
  emslc::CompileRequest request;
  request.source = source;
  request.targets = {"glsl.450"};
  emslc::ExpandedSource expanded{source, {}};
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
