// Creating a material from a basis of 32 material inputs (two blocks of 16 float4 fields) on
// the null device, beside copying the same 32 inputs' values in the same run (the floor of
// any creation).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "bench/bench.render.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "shader_compiler/driver/emslc.library.testing.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;

const ID32 kMatBenchLib = core::id32("bench: shader/material");
const ID32 kMatBenchFormat = core::id32("bench: vertex/material");

std::vector<uint8_t> material_bench_library() {
  std::string source;
  std::vector<emslc::FunctionInput> inputs;
  for (int b = 0; b < 2; ++b) {
    std::string type = "MatBlock" + std::to_string(b);
    source += "#material input " + type + " { ";
    emslc::FunctionInput in;
    in.name = "mat" + std::to_string(b);
    in.type = type;
    in.binding = b;
    for (int f = 0; f < 16; ++f) {
      std::string name = "m" + std::to_string(b) + "f" + std::to_string(f);
      source += (f ? ", float4 " : "float4 ") + name;
      in.resources[emslc::ResourceKind::Uniform].push_back({name, "float4", in.name, in.name, name, 0, 0, 0, -1});
    }
    source += " }\n";
    inputs.push_back(std::move(in));
  }
  emslc::NodePtr module = emslc::testing::module_of(source);
  auto vs = emslc::testing::glsl_function("vs", "void main() {}");
  auto fs = emslc::testing::glsl_function("fs", "void main() {}", inputs);
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
}

struct MaterialBenchRenderer : bench::NullDeviceRenderer {
  MaterialBasis basis = 0;
  MaterialBenchRenderer()
      : NullDeviceRenderer(kMatBenchLib, material_bench_library, kMatBenchFormat, "position") {
    backend::RenderStateDesc d;
    d.vertex_format = kMatBenchFormat;
    d.vertex = {kMatBenchLib, core::id32("vs")};
    d.fragment = {kMatBenchLib, core::id32("fs")};
    d.instanced = 0;
    basis = define_basis_from(strings::add("bench: basis/material"), d);
  }
};

// 64 creations per iteration (the destruction is paused); "per_material" is the time of one.
void BM_material_create_32_inputs(benchmark::State& state) {
  MaterialBenchRenderer nr;
  Material made[64];
  for (auto _ : state) {
    for (Material& m : made) create_material_from_basis(m, *nr.r, nr.basis);
    benchmark::DoNotOptimize(made);
    state.PauseTiming();
    for (Material m : made) material::destroy(m);
    state.ResumeTiming();
  }
  BasisData* data = basis_data(nr.basis);
  state.counters["inputs"] = data ? (double)data->inputs.count : 0;
  state.counters["per_material"] =
      benchmark::Counter(64, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_material_create_32_inputs)->Unit(benchmark::kMicrosecond);

// Reference: copying 32 input records with their float4 values into fresh memory, 64 times.
void BM_material_input_copy_32(benchmark::State& state) {
  std::vector<MaterialInput> src(32);
  std::vector<float> values(32 * 4, 0.5f);
  for (int i = 0; i < 32; ++i) src[i] = MaterialInput{(ID32)i, 0, 0, 0, MaterialInputType::float4, 16, 0, (u8*)&values[i * 4]};
  for (auto _ : state) {
    for (int k = 0; k < 64; ++k) {
      std::vector<MaterialInput> out(src);
      for (MaterialInput& in : out) {
        u8* v = new u8[16];
        memcpy(v, in.values, 16);
        in.values = v;
      }
      benchmark::DoNotOptimize(out.data());
      for (MaterialInput& in : out) delete[] in.values;
    }
  }
  state.counters["per_material"] =
      benchmark::Counter(64, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_material_input_copy_32)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
