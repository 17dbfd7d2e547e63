// The ImGui bridge's end of frame: 20,000 vertices in 400 commands turned into pooled geometry
// and uploaded (target: under 0.5 ms, nothing allocated after warm-up), beside copying the
// same draw data into one buffer. The renderer runs on the null device.
// The plot layer: a 10,000-point line plot (target: under 0.3 ms) beside ImGui::PlotLines of the
// same points, and a 240-bar strip with one colour a bar (target: under 0.1 ms), each in a frame
// of a bridge instance that never renders (the frame's start and end are outside the timing).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <imgui.h>

#include "bench/bench.render.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace plot = vorn::imgui::plot;

constexpr int kCommands = 400;
constexpr int kVertsPerCommand = 50;
constexpr int kTrianglesPerCommand = 24;
const ID32 kBenchBasis = core::id32("bench: basis/imgui");

imgui::FrameDesc frame_desc() {
  imgui::FrameDesc f;
  f.target_size[0] = f.display_size[0] = 1280;
  f.target_size[1] = f.display_size[1] = 720;
  return f;
}

imgui::RenderDesc render_desc(render::RenderSet set) {
  imgui::RenderDesc d;
  d.set = set;
  for (int i = 0; i < 4; ++i) d.transform.m[i][i] = 1.0f;
  d.depth_near = 0.5f;
  d.depth_far = 9.5f;
  return d;
}

// 400 commands of 50 vertices and 24 triangles each, split by their clip rectangles.
void draw_commands(ImDrawList* dl) {
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  for (int c = 0; c < kCommands; ++c) {
    const f32 x = (f32)(c % 40) * 32, y = (f32)(c / 40) * 64;
    dl->PushClipRect(ImVec2(x, y), ImVec2(x + 31, y + 63), false);
    dl->PrimReserve(kTrianglesPerCommand * 3, kVertsPerCommand);
    const ImDrawIdx base = (ImDrawIdx)dl->_VtxCurrentIdx;
    for (int v = 0; v < kVertsPerCommand; ++v) dl->PrimWriteVtx(ImVec2(x + (f32)(v % 5), y + (f32)(v / 5)), uv, 0xFF00FF00);
    for (int t = 0; t < kTrianglesPerCommand; ++t) {
      dl->PrimWriteIdx((ImDrawIdx)(base + t));
      dl->PrimWriteIdx((ImDrawIdx)(base + t + 1));
      dl->PrimWriteIdx((ImDrawIdx)(base + t + 5));
    }
    dl->PopClipRect();
  }
}

struct ImguiBench {
  bench::NullDeviceRenderer renderer;
  bool own_draw = !draw::initialized();
  render::RenderSet set = 0;
  imgui::Instance* in = nullptr;
  ImguiBench() {
    draw::test::define_draw_basis(kBenchBasis);
    if (own_draw) draw::init();
    render::create_set(set);
    in = imgui::create(kBenchBasis);
  }
  ~ImguiBench() {
    imgui::destroy(in);
    render::destroy_set(set);
    if (own_draw) draw::shutdown();
  }
  // The atlas draws through a material of the basis.
  void use_material_atlas() {
    render::Material m = 0;
    render::material::create(m, kBenchBasis, 0);
    ImGui::GetIO().Fonts->SetTexID(imgui::material_texture_id(m));
  }
  void begin() {
    imgui::begin_frame(in, frame_desc());
    draw_commands(ImGui::GetForegroundDrawList());
  }
};

void BM_ImguiEndFrame(benchmark::State& state) {
  ImguiBench b;
  b.begin();
  ImGui::EndFrame();
  b.use_material_atlas();
  for (int i = 0; i < 8; ++i) {  // warm-up: the pool, the stagings and the page slots grow
    b.begin();
    imgui::end_frame(b.in, render_desc(b.set));
  }
  const u64 bytes_before = b.in->allocator->total_allocated();
  const u64 pool_before = b.in->pool.count;
  for (auto _ : state) {
    state.PauseTiming();
    b.begin();
    state.ResumeTiming();
    imgui::end_frame(b.in, render_desc(b.set));
  }
  const ImDrawData* data = ImGui::GetDrawData();
  state.counters["vertices"] = (double)data->TotalVtxCount;
  state.counters["geometries"] = (double)b.in->shown;
  state.counters["bytes_grown"] = (double)(b.in->allocator->total_allocated() - bytes_before);
  state.counters["pool_grown"] = (double)(b.in->pool.count - pool_before);
  state.SetItemsProcessed(state.iterations() * (int64_t)data->TotalVtxCount);
}
BENCHMARK(BM_ImguiEndFrame)->Unit(benchmark::kMillisecond);

// The reference: the same draw data copied into one vertex and one index buffer.
void BM_ImguiCopyDrawData(benchmark::State& state) {
  ImguiBench b;
  b.begin();
  ImGui::EndFrame();
  b.use_material_atlas();
  b.begin();
  ImGui::Render();
  const ImDrawData* data = ImGui::GetDrawData();
  std::vector<u8> vertices((size_t)data->TotalVtxCount * sizeof(ImDrawVert));
  std::vector<u32> indices((size_t)data->TotalIdxCount);
  for (auto _ : state) {
    u64 v = 0, i = 0;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      memcpy(vertices.data() + v * sizeof(ImDrawVert), list->VtxBuffer.Data, (size_t)list->VtxBuffer.Size * sizeof(ImDrawVert));
      for (int k = 0; k < list->IdxBuffer.Size; ++k) indices[i + (u64)k] = (u32)(v + list->IdxBuffer.Data[k]);
      v += (u64)list->VtxBuffer.Size;
      i += (u64)list->IdxBuffer.Size;
    }
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
  }
  state.counters["vertices"] = (double)data->TotalVtxCount;
  state.SetItemsProcessed(state.iterations() * (int64_t)data->TotalVtxCount);
}
BENCHMARK(BM_ImguiCopyDrawData)->Unit(benchmark::kMillisecond);

// An instance that never renders with one window open for the timed calls.
struct PlotFrames {
  imgui::Instance* in = imgui::create(core::id32("vorn: material_basis/imgui"));
  ~PlotFrames() { imgui::destroy(in); }
  void begin() {
    imgui::begin_frame(in, frame_desc());
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 700));
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoTitleBar);
  }
  void finish() {
    ImGui::End();
    ImGui::EndFrame();
  }
};

std::vector<f64> wave(int n) {
  std::vector<f64> ys((size_t)n);
  for (int i = 0; i < n; ++i) ys[(size_t)i] = std::sin(i * 0.01) * 100.0;
  return ys;
}

void BM_PlotLine10k(benchmark::State& state) {
  PlotFrames f;
  const std::vector<f64> ys = wave(10000);
  for (auto _ : state) {
    state.PauseTiming();
    f.begin();
    state.ResumeTiming();
    if (plot::begin("##line", ImVec2(1000, 300), plot::kPlotNoTitle)) {
      plot::setup_axis_limits(plot::kX, 0, 10000);
      plot::setup_axis_limits(plot::kY, -100, 100);
      plot::plot_line("##l", ys.data(), (i64)ys.size(), 1.0, 0.0);
      plot::end();
    }
    state.PauseTiming();
    f.finish();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)ys.size());
}
BENCHMARK(BM_PlotLine10k)->Unit(benchmark::kMillisecond);

// The reference: ImGui's own fixed-axis line plot of the same points (as floats, which it takes).
void BM_PlotLines10kImGui(benchmark::State& state) {
  PlotFrames f;
  const std::vector<f64> ys = wave(10000);
  std::vector<float> fs(ys.begin(), ys.end());
  for (auto _ : state) {
    state.PauseTiming();
    f.begin();
    state.ResumeTiming();
    ImGui::PlotLines("##l", fs.data(), (int)fs.size(), 0, nullptr, -100.0f, 100.0f, ImVec2(1000, 300));
    state.PauseTiming();
    f.finish();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)fs.size());
}
BENCHMARK(BM_PlotLines10kImGui)->Unit(benchmark::kMillisecond);

void BM_PlotBars240(benchmark::State& state) {
  PlotFrames f;
  std::vector<f64> xs(240), ys(240);
  std::vector<ImU32> colors(240);
  for (int i = 0; i < 240; ++i) {
    xs[(size_t)i] = i;
    ys[(size_t)i] = 1 + (i * 7) % 10;
    colors[(size_t)i] = 0xFF000000u | (u32)(i * 0x010203);
  }
  plot::BarStyle style;
  style.fills = colors.data();
  for (auto _ : state) {
    state.PauseTiming();
    f.begin();
    state.ResumeTiming();
    if (plot::begin("##bars", ImVec2(1000, 150), plot::kPlotNoTitle)) {
      plot::setup_axis_limits(plot::kX, -1, 240, plot::kAlways);
      plot::setup_axis_limits(plot::kY, 0, 11, plot::kAlways);
      plot::plot_bars("##b", xs.data(), ys.data(), 240, 0.8, style);
      plot::end();
    }
    state.PauseTiming();
    f.finish();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)xs.size());
}
BENCHMARK(BM_PlotBars240)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
