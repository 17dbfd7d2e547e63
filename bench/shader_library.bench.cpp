// Shader library loading: reading an "EMSLMETA" file into library records (and freeing them),
// beside a memcpy of the same bytes in the same run. Two shapes: shader-sized code (about 3 KB
// a function) and small functions (about 200 bytes), where the names and records dominate;
// and the first shape once more on a tracked allocator like the renderer's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "shader_compiler/driver/emslc.library.testing.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;

// 4 blocks of 8 fields, 2 text targets of `functions` functions with 3 inputs each.
std::vector<uint8_t> library_bytes(int functions, size_t code_bytes) {
  std::string source;
  for (int b = 0; b < 4; ++b) {
    source += "#instanced input Block" + std::to_string(b) + " { ";
    for (int f = 0; f < 8; ++f)
      source += (f ? ", " : "") + std::string(f % 3 == 2 ? "image2D" : "float4") + " field" + std::to_string(f);
    source += " }\n";
  }
  emslc::NodePtr module = emslc::testing::module_of(source);
  std::vector<emslc::TargetResult> targets;
  for (const char* target : {"glsl.450", "wgsl"}) {
    emslc::TargetResult t{target, {}, {}};
    for (int i = 0; i < functions; ++i) {
      std::vector<emslc::FunctionInput> inputs;
      for (int k = 0; k < 3; ++k) {
        emslc::FunctionInput in;
        in.name = "input" + std::to_string(k);
        in.type = "Block" + std::to_string(k);
        in.binding = k;
        for (int r = 0; r < 3; ++r)
          in.resources[r == 2 ? emslc::ResourceKind::ImageAndSampler : emslc::ResourceKind::Uniform].push_back(
              {"field" + std::to_string(r), "float4", in.name, in.name, in.name + "_field" + std::to_string(r), r, 0, 0, -1});
        inputs.push_back(std::move(in));
      }
      std::string code(code_bytes, 'x');
      t.functions.push_back(emslc::testing::glsl_function("function_" + std::to_string(i), code, std::move(inputs),
                                                          {emslc::Meta{"stage", std::string("fragment")}}));
    }
    targets.push_back(std::move(t));
  }
  return emslc::write_library(*module, targets);
}

// Read on a scoped allocator; `tracked` as the renderer's "render" allocator is (it records the
// call site of every allocation), else plain.
void parse(benchmark::State& state, int functions, size_t code_bytes, bool tracked) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!strings::initialized()) strings::init();
  std::vector<uint8_t> bytes = library_bytes(functions, code_bytes);
  vn::Allocator* a = vn::create_scoped("render", __FILE__, __LINE__);
  vn::set_tracking(a, tracked);
  for (auto _ : state) {
    ZedeReadResult r = zede_library_read(a, core::id32("bench: shader/library"), bytes.data(), (i64)bytes.size());
    if (!r.library) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.library);
    zede_library_free(a, r.library);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * bytes.size()));
  state.counters["file_bytes"] = (double)bytes.size();
  vn::destroy_scoped(a);
}

void copy(benchmark::State& state, int functions, size_t code_bytes) {
  std::vector<uint8_t> bytes = library_bytes(functions, code_bytes);
  std::vector<uint8_t> out(bytes.size());
  for (auto _ : state) {
    memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * bytes.size()));
}

void BM_shader_library_parse(benchmark::State& state) { parse(state, 64, 3000, false); }
void BM_shader_library_parse_small_functions(benchmark::State& state) { parse(state, 256, 200, false); }
void BM_shader_library_parse_tracked(benchmark::State& state) { parse(state, 64, 3000, true); }
void BM_shader_library_memcpy(benchmark::State& state) { copy(state, 64, 3000); }
void BM_shader_library_memcpy_small_functions(benchmark::State& state) { copy(state, 256, 200); }

BENCHMARK(BM_shader_library_parse);
BENCHMARK(BM_shader_library_memcpy);
BENCHMARK(BM_shader_library_parse_small_functions);
BENCHMARK(BM_shader_library_memcpy_small_functions);
BENCHMARK(BM_shader_library_parse_tracked);

}}  // namespace VORN_UNIT
