// The ImGui bridge's end of frame: 20,000 vertices in 400 commands turned into pooled geometry
// and uploaded (target: under 0.5 ms, nothing allocated after warm-up), beside copying the
// same draw data into one buffer. The renderer runs on the null device.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <imgui.h>

#include "bench/bench.render.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"

namespace {

using namespace vorn;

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
  // The null device makes no images: the atlas draws through a material of the basis instead.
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
}
BENCHMARK(BM_ImguiCopyDrawData)->Unit(benchmark::kMillisecond);

}  // namespace
