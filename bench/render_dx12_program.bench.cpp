// The Direct3D 12 device's state building on vkd3d over the CPU Vulkan driver (headless:
// SDL_VIDEODRIVER=dummy). The root signature of the engine basis whose signature is the largest
// (most DWORDs, then most parameters) laid out from its "hlsl.sm66" records and created, beside
// serialising and creating the same description, made once beforehand, directly. And
// build_render_state of the fixture state for 8 pass usages, reporting from the build's own
// timings the share of its walk and layouts and of its pipeline loop (keys and
// CreateGraphicsPipelineState) in the whole call. Built with VORN_DX12 only; a run without a
// Vulkan driver reports the skip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#ifdef VORN_DX12
#include <spdlog/spdlog.h>

// The shared compile helpers' target list; this file names its one target itself.
#ifndef VORN_SHADER_TARGETS
#define VORN_SHADER_TARGETS "hlsl.sm66"
#endif
#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/vorn.runtime.clock.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.testing.h"

#include "bench/bench.dx12.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace dxt = vorn::render::backend::dx12_testing;
namespace rtest = vorn::render::test;
using vorn::bench::dx12_device;
using vorn::bench::StringsStarted;

// The engine's "builtin" form compiled in-process for the one target read here.
const emslc::CompileResult& builtin_hlsl() {
  static const emslc::CompileResult result = emslc::compile_targets(
      rtest::zede_file_request(rtest::builtin_source_folder() + "/builtin.zede", {"hlsl.sm66"}));
  return result;
}

// The built-in library and its largest basis: the stage pair, and its signature's description
// copied out once for the reference.
struct LargestBasis {
  StringsStarted strings_started;
  dxt::Library builtin{"vorn: shader/builtin", builtin_hlsl()};
  const ZEDEFunction* fns[2] = {nullptr, nullptr};
  std::string file;
  u32 dwords = 0;
  i32 params = 0;
  std::vector<D3D12_ROOT_PARAMETER> direct_params;
  std::vector<D3D12_DESCRIPTOR_RANGE> direct_ranges;
  D3D12_ROOT_SIGNATURE_DESC direct{};
  LargestBasis() {
    RootSignatureDX12 best;
    for (const rtest::BuiltinBasisRow& row : rtest::builtin_basis_rows()) {
      const ZEDEFunction* pair[2] = {builtin.function(row.vertex), builtin.function(row.fragment)};
      if (!pair[0] || !pair[1]) continue;
      RootTablesDX12 tables;
      RootSignatureDX12 sig;
      dx12_root_layout(pair, 2, false, row.file.c_str(), tables, sig);
      if (sig.dwords() > kDX12RootBudget) continue;
      if (sig.dwords() < dwords || (sig.dwords() == dwords && sig.param_count <= params)) continue;
      fns[0] = pair[0], fns[1] = pair[1];
      file = row.file;
      dwords = sig.dwords();
      params = sig.param_count;
      best = sig;
    }
    // The same description in arrays of the reference's own; each table's one range moved along.
    direct_params.assign(best.params, best.params + best.param_count);
    direct_ranges.assign(best.ranges, best.ranges + best.param_count);
    for (i32 i = 0; i < best.param_count; ++i)
      if (direct_params[i].ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
        direct_params[i].DescriptorTable = {1, &direct_ranges[i]};
    direct.NumParameters = (UINT)best.param_count;
    direct.pParameters = direct_params.data();
    direct.Flags = best.flags;
  }
  bool ok() const { return fns[0] && params > 0; }
};

LargestBasis& largest_basis() {
  static LargestBasis b;
  return b;
}

void BM_DX12RootSignatureLargestBasis(benchmark::State& state) {
  DeviceDX12* d = dx12_device();
  if (!d) return state.SkipWithError("no Direct3D 12 device (no Vulkan driver)");
  LargestBasis& b = largest_basis();
  if (!b.ok()) return state.SkipWithError("no engine basis gave a root signature within the budget");
  for (auto _ : state) {
    RootTablesDX12 tables;
    RootSignatureDX12 sig;
    dx12_root_layout(b.fns, 2, false, b.file.c_str(), tables, sig);
    ID3D12RootSignature* root = dx12_create_root_signature(d->device, sig, "bench basis");
    if (!root) return state.SkipWithError("the basis's root signature did not create");
    root->Release();
  }
  state.SetLabel(b.file + ": " + std::to_string(b.params) + " parameters, " + std::to_string(b.dwords) + " DWORDs");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DX12RootSignatureLargestBasis)->Unit(benchmark::kMicrosecond);

// The reference: the same description serialised and created directly.
void BM_DX12RootSignatureDirectReference(benchmark::State& state) {
  DeviceDX12* d = dx12_device();
  if (!d) return state.SkipWithError("no Direct3D 12 device (no Vulkan driver)");
  LargestBasis& b = largest_basis();
  if (!b.ok()) return state.SkipWithError("no engine basis gave a root signature within the budget");
  for (auto _ : state) {
    ID3DBlob* blob = nullptr;
    ID3DBlob* error = nullptr;
    HRESULT hr = D3D12SerializeRootSignature(&b.direct, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error);
    ID3D12RootSignature* root = nullptr;
    if (SUCCEEDED(hr) && blob)
      hr = d->device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
                                          (void**)&root);
    if (blob) blob->Release();
    if (error) error->Release();
    if (FAILED(hr) || !root) return state.SkipWithError("the direct description did not create");
    root->Release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DX12RootSignatureDirectReference)->Unit(benchmark::kMicrosecond);

constexpr i32 kPassUsages = 8;

// The fixture library, its description and 8 pass usages: four colour formats, each without
// and with a depth target (one triangle pipeline per pass).
struct FixtureBuild {
  StringsStarted strings_started;
  DeviceDX12* d = dx12_device();
  dxt::FixtureLibrary fx{"bench fixtures"};
  vn::Array<PassDesc> passes{vn::default_allocator()};
  RenderStateInfo info{};
  RenderState handle = 0;
  FixtureBuild() {
    // The build times its steps on the runtime clock.
    if (runtime::now() == 0) runtime::init_clock();
    if (!d || !fx.lib) return;
    const PixelFormat colors[4] = {PixelFormat::rgba8Unorm, PixelFormat::bgra8Unorm, PixelFormat::rgba16Float,
                                   PixelFormat::rgba32Float};
    for (PixelFormat c : colors) {
      vn::array::push(passes, dxt::pass_of({c}));
      vn::array::push(passes, dxt::pass_of({c}, PixelFormat::depth32Float));
    }
    info = dxt::fixture_info(fx);
    d->render_state_reserve(&handle, info);
  }
};

void BM_DX12BuildRenderState8Passes(benchmark::State& state) {
  DeviceDX12* d = dx12_device();
  if (!d) return state.SkipWithError("no Direct3D 12 device (no Vulkan driver)");
  static FixtureBuild f;
  if (!f.fx.lib || !f.handle) return state.SkipWithError("the fixture library did not build");
  const ZEDELibrary* libs[3] = {f.fx.lib, f.fx.lib, nullptr};
  // The build's progress lines are left out of the timings (their sink is not the build's work).
  const spdlog::level::level_enum level = spdlog::get_level();
  spdlog::set_level(spdlog::level::warn);
  f64 whole = 0, own = 0, loop = 0;
  i32 pipelines = 0;
  for (auto _ : state) {
    RenderStateBuild b;
    b.names.attributes[0] = "position";
    b.pass_usages = &f.passes;
    b.alloc = vn::default_allocator();
    state.PauseTiming();
    b.staging = d->render_state_staging(f.handle);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    d->build_render_state(f.handle, f.info, libs, &b);
    whole += std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - start).count();
    own += b.state_ms + b.layouts_ms;
    loop += b.pipelines_ms;
    pipelines += b.pipelines;
    state.PauseTiming();
    auto* s = static_cast<RenderStateDX12*>(b.staging);
    const bool valid = s->valid && b.pipelines == kPassUsages;
    for (ID3D12PipelineState*& p : s->pipelines)
      if (p) p->Release(), p = nullptr;
    if (s->root_signature) s->root_signature->Release(), s->root_signature = nullptr;
    state.ResumeTiming();
    if (!valid) {
      spdlog::set_level(level);
      return state.SkipWithError("the fixture state did not build 8 pipelines");
    }
  }
  spdlog::set_level(level);
  // Shares of the whole call in percent: the walk and layouts, the pipeline loop, and the rest
  // (the root signature's creation and the debug names).
  state.counters["own_pct"] = whole > 0 ? 100.0 * own / whole : 0;
  state.counters["pipelines_pct"] = whole > 0 ? 100.0 * loop / whole : 0;
  state.counters["rest_pct"] = whole > 0 ? 100.0 * (whole - own - loop) / whole : 0;
  state.SetItemsProcessed(pipelines);
}
BENCHMARK(BM_DX12BuildRenderState8Passes)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
#endif
