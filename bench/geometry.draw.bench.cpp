// Geometry kit II: stroking a 10,000-point polyline with round joins, count and write
// (target: under 2 ms) beside ImGui's ImDrawList::AddPolyline; the separating-axis test of two
// 8-gons (target: at least 2 M tests/s on one core) beside Box2D's b2CollidePolygons; an
// icosphere of 5 subdivisions, 20,480 triangles (target: under 5 ms). The peers are optional:
// each comparison is built only when CMake found its library.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/geometry/vorn.geometry.stroke.h"
#include "core/runtime/shapes/vorn.sat2d.h"
#include "core/runtime/shapes/vorn.shape2d.h"
#include "core/runtime/geometry/vorn.geometry.primitives.h"

#ifdef VORN_BENCH_IMGUI
#include <imgui.h>
#endif
#ifdef VORN_BENCH_BOX2D
#include <box2d/box2d.h>
#endif

namespace { namespace VORN_UNIT {

using namespace vorn;

void init_memory() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
}

// A wandering 10,000-point polyline with turns of every size.
const std::vector<glm::vec3>& polyline() {
  static std::vector<glm::vec3> points = [] {
    std::vector<glm::vec3> out;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> turn(-2.0f, 2.0f), step(2.0f, 12.0f);
    float x = 0, y = 0, heading = 0;
    for (int i = 0; i < 10000; ++i) {
      out.push_back({x, y, 0});
      heading += turn(rng);
      float s = step(rng);
      x += s * std::cos(heading);
      y += s * std::sin(heading);
    }
    return out;
  }();
  return points;
}

void BM_StrokeRoundJoins(benchmark::State& state) {
  const auto& p = polyline();
  draw::PathStyle style;
  style.thickness = 4.0f;
  style.join = geometry::kLineJoinRound;
  style.cap = geometry::kLineCapRound;
  std::vector<f32> pos, color;
  i64 vertices = 0;
  for (auto _ : state) {
    vertices = geometry::line_count(p.data(), (i32)p.size(), style, false);
    if ((i64)pos.size() < vertices * 4) {
      pos.resize((size_t)vertices * 4);
      color.resize((size_t)vertices * 4);
    }
    geometry::VertexSink sink;
    sink.pos = pos.data();
    sink.size_pos = 4;
    sink.pos_pad = 1;
    sink.pos_capacity = (i64)pos.size();
    sink.color = color.data();
    sink.size_color = 4;
    sink.color_capacity = (i64)color.size();
    geometry::line(sink, geometry::write_vertex, p.data(), (i32)p.size(), style, false);
    benchmark::DoNotOptimize(sink.count);
  }
  state.counters["vertices"] = (double)vertices;
  state.SetItemsProcessed(state.iterations() * vertices);
}
BENCHMARK(BM_StrokeRoundJoins)->Unit(benchmark::kMillisecond);

#ifdef VORN_BENCH_IMGUI
void BM_StrokeImGuiAddPolyline(benchmark::State& state) {
  const auto& p = polyline();
  std::vector<ImVec2> pts;
  for (const auto& q : p) pts.push_back(ImVec2(q.x, q.y));
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // write no settings file
  io.DisplaySize = ImVec2(1024, 1024);
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  int vertices = 0;
  for (auto _ : state) {
    dl->_ResetForNewFrame();
    dl->Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AllowVtxOffset;
    dl->PushClipRect(ImVec2(-1e6f, -1e6f), ImVec2(1e6f, 1e6f));
    dl->AddPolyline(pts.data(), (int)pts.size(), IM_COL32_WHITE, ImDrawFlags_None, 4.0f);
    vertices = dl->VtxBuffer.Size;
    benchmark::DoNotOptimize(dl->VtxBuffer.Data);
  }
  state.counters["vertices"] = (double)vertices;
  state.SetItemsProcessed(state.iterations() * vertices);
  ImGui::EndFrame();
  ImGui::DestroyContext();
}
BENCHMARK(BM_StrokeImGuiAddPolyline)->Unit(benchmark::kMillisecond);
#endif

void BM_Sat2dOctagons(benchmark::State& state) {
  init_memory();
  shape2d::init();
  u32 a = shape2d::create_ngon({0, 0}, 0, {1, 1}, 8, 1.0f);
  u32 b = shape2d::create_ngon({1.5f, 0.3f}, 10, {1, 1}, 8, 1.0f);
  i64 hits = 0;
  for (auto _ : state) {
    sat2d::CollisionResult2D r = sat2d::collide_shape(a, b);
    hits += r.collided;
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["collided"] = hits == (i64)state.iterations() ? 1 : 0;
  shape2d::destroy(a);
  shape2d::destroy(b);
}
BENCHMARK(BM_Sat2dOctagons);

#ifdef VORN_BENCH_BOX2D
void BM_Sat2dBox2DCollidePolygons(benchmark::State& state) {
  b2Vec2 verts[8];
  for (int k = 0; k < 8; ++k) {
    float a = (float)((3.14159265 - 6.2831853 / 8) / 2 - k * 6.2831853 / 8);
    verts[k].Set(std::cos(a), std::sin(a));
  }
  b2PolygonShape pa, pb;
  pa.Set(verts, 8);
  pb.Set(verts, 8);
  b2Transform xa, xb;
  xa.Set(b2Vec2(0, 0), 0);
  xb.Set(b2Vec2(1.5f, 0.3f), 10 * 0.017453292f);
  i64 hits = 0;
  for (auto _ : state) {
    b2Manifold m;
    b2CollidePolygons(&m, &pa, xa, &pb, xb);
    hits += m.pointCount > 0;
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["collided"] = hits == (i64)state.iterations() ? 1 : 0;
}
BENCHMARK(BM_Sat2dBox2DCollidePolygons);
#endif

void BM_Icosphere5(benchmark::State& state) {
  init_memory();
  geometry::PrimitiveMesh mesh(vn::default_allocator());
  for (auto _ : state) {
    geometry::icosphere(1.0f, 5, mesh);
    benchmark::DoNotOptimize(mesh.indices.items);
  }
  state.counters["triangles"] = (double)(mesh.indices.count / 3);
  state.SetItemsProcessed(state.iterations() * (int64_t)(mesh.indices.count / 3));
}
BENCHMARK(BM_Icosphere5)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
