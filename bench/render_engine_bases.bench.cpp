// The engine's bases on Mesa's OpenGL (a hidden 4.5 context; skipped without a display, run it
// under xvfb-run): the render state of every basis row of the engine module built on the OpenGL
// device (shader compiles, the link and the bindings after it), beside compiling and linking the
// same GLSL, taken from the compiled built-in library, directly through the loader with the same
// attribute locations. Target: within 1.3x of the reference.
//
// The library is the "builtin" form compiled in-process as the build compiles it; the formats
// and rows are the engine module's files. A basis's overrides share its program.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.gl.context.h"
#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;

// One engine basis: the device's description and the GLSL of its two stages.
struct EngineBasis {
  RenderStateInfo info{};
  std::string vertex, fragment;
  std::vector<std::string> attributes;
  RenderState state = 0;
};

// A hidden context with the OpenGL device on it, the built-in library read from the in-process
// compile, and every engine basis with its render state reserved.
struct BasesBench {
  std::unique_ptr<gl::HiddenContext> context;
  std::unique_ptr<DeviceGL> device;
  ZEDELibrary* library = nullptr;
  std::vector<EngineBasis> bases;
  std::string problem;

  BasesBench() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!strings::initialized()) strings::init();
    context = std::make_unique<gl::HiddenContext>();
    if (!context->ok()) {
      problem = context->reason();
      return;
    }
    emslc::CompileResult compiled = emslc::compile_targets(render::test::builtin_request("builtin"));
    if (compiled.status != 0) {
      problem = "the built-in library did not compile";
      return;
    }
    library = zede_library_read(vn::default_allocator(), kBuiltinLibrary, compiled.library.data(),
                                (i64)compiled.library.size())
                  .library;
    if (!library) {
      problem = "the built-in library did not read";
      return;
    }
    const auto formats = render::test::builtin_format_attributes();
    for (const render::test::BuiltinBasisRow& row : render::test::builtin_basis_rows()) {
      const emslc::FunctionOutput* vs = render::test::builtin_function(compiled, "glsl.450", row.vertex);
      const emslc::FunctionOutput* fs = render::test::builtin_function(compiled, "glsl.450", row.fragment);
      auto format = formats.find(row.format);
      if (!vs || !fs || format == formats.end()) {
        problem = "the basis row " + row.file + " has no programs or no format";
        return;
      }
      EngineBasis b;
      b.vertex = vs->code;
      b.fragment = fs->code;
      b.attributes = format->second;
      b.info.vertex = {kBuiltinLibrary, strings::add(row.vertex.c_str())};
      b.info.fragment = {kBuiltinLibrary, strings::add(row.fragment.c_str())};
      b.info.desc.vertex = b.info.vertex;
      b.info.desc.fragment = b.info.fragment;
      for (size_t i = 0; i < b.attributes.size() && i < kVertexAttributes; ++i)
        b.info.format.attributes[i] = {strings::add(b.attributes[i].c_str()),
                                       vertex_attribute_format_from_id(core::id32("float4")), 0, (u32)i, 0};
      bases.push_back(std::move(b));
    }
    if (bases.empty()) {
      problem = "the engine module holds no basis rows";
      return;
    }
    gl_cache_reset();
    device = std::make_unique<DeviceGL>();
    device->init(runtime::game::bind::WindowDesc{});
    for (EngineBasis& b : bases) device->render_state_reserve(&b.state, b.info);
  }
  ~BasesBench() {
    if (device) {
      device->shutdown();
      device.reset();
      fill_command_handlers(nullptr);
    }
    if (library) zede_library_free(vn::default_allocator(), library);
  }
  bool ok(benchmark::State& state) {
    if (!problem.empty()) state.SkipWithError(problem.c_str());
    return problem.empty();
  }
};

// One context for both benchmarks, made at first use: SDL's X11 video does not always start
// again right after a context's scope closed it.
BasesBench& bases_bench() {
  static BasesBench b;
  return b;
}

// Every state is built again each turn: a state that holds a program rebuilds it in place.
void BM_render_engine_bases_device_states(benchmark::State& state) {
  BasesBench& b = bases_bench();
  if (!b.ok(state)) return;
  const ZEDELibrary* const libraries[3] = {b.library, b.library, nullptr};
  bool ready = true;
  for (auto _ : state)
    for (EngineBasis& basis : b.bases) {
      b.device->build_render_state(basis.state, basis.info, libraries, nullptr);
      ready = ready && b.device->render_state_ready(basis.state);
    }
  if (!ready) state.SkipWithError("a render state did not build");
  state.counters["bases"] = (double)b.bases.size();
  state.SetItemsProcessed(state.iterations() * (int64_t)b.bases.size());
}
BENCHMARK(BM_render_engine_bases_device_states)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);

bool compiled_ok(const gl::Functions& g, gl::GLuint shader) {
  gl::GLint status = 0;
  g.GetShaderiv(shader, gl::kCompileStatus, &status);
  return status != 0;
}

// The reference: the same two stages compiled, their attributes bound and the program linked.
void BM_render_engine_bases_direct_gl(benchmark::State& state) {
  BasesBench& b = bases_bench();
  if (!b.ok(state)) return;
  const gl::Functions& g = gl::fn();
  bool linked = true;
  for (auto _ : state)
    for (const EngineBasis& basis : b.bases) {
      gl::GLuint program = g.CreateProgram();
      gl::GLuint shaders[2] = {g.CreateShader(gl::kVertexShader), g.CreateShader(gl::kFragmentShader)};
      const std::string* sources[2] = {&basis.vertex, &basis.fragment};
      for (int s = 0; s < 2; ++s) {
        const gl::GLchar* code = sources[s]->c_str();
        gl::GLint length = (gl::GLint)sources[s]->size();
        g.ShaderSource(shaders[s], 1, &code, &length);
        g.CompileShader(shaders[s]);
        linked = linked && compiled_ok(g, shaders[s]);
        g.AttachShader(program, shaders[s]);
      }
      for (size_t i = 0; i < basis.attributes.size(); ++i)
        g.BindAttribLocation(program, (gl::GLuint)i, ("v_in_" + basis.attributes[i]).c_str());
      g.LinkProgram(program);
      gl::GLint status = 0;
      g.GetProgramiv(program, gl::kLinkStatus, &status);
      linked = linked && status != 0;
      g.DeleteProgram(program);
      for (gl::GLuint s : shaders) g.DeleteShader(s);
    }
  if (!linked) state.SkipWithError("a program did not compile or link");
  state.counters["bases"] = (double)b.bases.size();
  state.SetItemsProcessed(state.iterations() * (int64_t)b.bases.size());
}
BENCHMARK(BM_render_engine_bases_direct_gl)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
