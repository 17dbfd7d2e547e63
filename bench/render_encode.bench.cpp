// Layer encoding on the recording device: 10,000 gathered items of one render layer sorted and
// encoded into a command buffer (target: under 3 ms), sorted front to back or kept in order, beside recording the same commands
// straight into a buffer with no lookups, sorting or constants. Replay is outside the timing.
// Also sort_layer's stable sort of 100,000 items with many ties (target: under 10 ms and at most
// 1.2 times std::sort of the same items under the same comparison).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench.tasks.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.encode.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
namespace geometry = vorn::render::geometry;

constexpr i32 kEncodeBenchItems = 10000;

struct EncodeBenchScene {
  test::Quiet quiet;
  test::GeoFixture* geo = nullptr;
  RenderPath path = 0;
  PathLayer* layer = nullptr;
  std::vector<Geometry> geos;
  std::vector<DrawItem> items;
  RenderViewData view{};

  explicit EncodeBenchScene(u32 sort = (u32)SortType::front_to_back) {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!strings::initialized()) strings::init();
    bench::ensure_tasks();  // large layers gather on the task workers, as in the engine
    geo = new test::GeoFixture();
    ready(geo->f.r);
    path = create_path();
    RenderLayerDesc d{};
    d.label = strings::add("bench: encode layer");
    d.sort = sort;
    d.dest.region[2] = d.dest.region[3] = 1;
    d.dest.color[0].target_name = core::id32("screen");
    path_add_render_layer(path, core::id32("opaque"), d, nullptr, nullptr);
    layer = path_layers(path)->items[0];
    VertexBuffer pos = geo->vertex_buffer(3), normal = geo->vertex_buffer(3);
    for (i32 i = 0; i < kEncodeBenchItems; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, geo->plain, 3);
      Vertices v = geometry::get_vertices(g);
      vertices_set_buffer(v, 0, pos, false, backend::BufferKind::vertex);
      vertices_set_buffer(v, 1, normal, false, backend::BufferKind::vertex);
      geometry::set_world(g, test::geo_translation((f32)(i % 100), 0, -(f32)(i / 100)));
      if (i % 3 == 0) geometry::set_scissor(g, glm::vec4(0, 0, 0.5f + (f32)(i % 2) * 0.25f, 0.5f));
      geos.push_back(g);
      items.push_back(DrawItem{(u64)((i * 7919) % kEncodeBenchItems), 0, geo->plain, nullptr, (f32)i, g});
    }
    view = default_render_view();
    make_perspective(view.projection, 60.0f, 16.0f / 9.0f, 0.1f, 1000.0f);
    view.target = core::id32("screen");
    view.region[2] = view.region[3] = 1;
    view.near_plane = 0.1f;
    view.far_plane = 1000.0f;
  }
  ~EncodeBenchScene() {
    for (Geometry g : geos) geometry::destroy(g);
    destroy_path(path);
    delete geo;
  }
  void replay() {
    backend::queue_submit(&geo->f.device, geo->f.r->_frame_queue);
    geo->f.device.clear_calls();
    constants_frame_flip();
    constants_frame_flip();
  }
};

// Arg: the layer's sort. front_to_back (0) orders the shuffled depths, so records are visited in
// random memory order; none (4) visits them in creation order.
void BM_encode_render_layer_10k(benchmark::State& state) {
  EncodeBenchScene s((u32)state.range(0));
  u64 draws = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vn::array::clear(s.layer->items);
    for (const DrawItem& d : s.items) vn::array::push(s.layer->items, d);
    state.ResumeTiming();
    s.layer->submit(s.geo->f.r->_frame_queue, s.layer, &s.view);
    state.PauseTiming();
    draws = s.geo->f.r->_frame_queue->counters[backend::kCountDraws];
    s.geo->f.r->_frame_queue->counters[backend::kCountDraws] = 0;
    s.replay();
    state.ResumeTiming();
  }
  state.counters["draws"] = (double)draws;
  state.SetItemsProcessed(state.iterations() * (int64_t)draws);
}
BENCHMARK(BM_encode_render_layer_10k)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// Reference: the same per-draw commands (two vertex buffers, one binding list, a stencil
// reference and a draw) recorded straight into one command buffer.
void BM_encode_render_layer_10k_reference(benchmark::State& state) {
  EncodeBenchScene s;
  backend::Queue* q = s.geo->f.r->_frame_queue;
  const InputBinding bindings[3] = {{1, 0, 0, 0}, {2, 1, 0, 0}, {3, 2, 0, 0}};
  VertexBuffer vb = vertices_get_buffer(geometry::get_vertices(s.geos[0]), 0);
  for (auto _ : state) {
    backend::CommandBuffer* cb = backend::create_command_buffer(q);
    backend::RenderPassInfo pass{};
    backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);
    for (i32 i = 0; i < kEncodeBenchItems; ++i) {
      backend::record_set_vertex_buffer(cb, vb, 0, 0, backend::BufferKind::vertex);
      backend::record_set_vertex_buffer(cb, vb, 1, 1, backend::BufferKind::vertex);
      backend::record_set_input_buffers(cb, bindings, 3);
      backend::create(cb, backend::CmdSetStencilReference{0, 0});
      backend::CmdDraw d{};
      d.count = 3;
      d.instance_count = 1;
      d.geometry = s.geos[(size_t)i];
      backend::record_draw(cb, d);
    }
    backend::end_render_encoder(re);
    backend::commit_command_buffer(cb);
    state.PauseTiming();
    s.replay();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEncodeBenchItems);
}
BENCHMARK(BM_encode_render_layer_10k_reference)->Unit(benchmark::kMillisecond);

// 100,000 items, shuffled depths over 1,000 keys, four states, eight materials and a few groups:
// most comparisons meet ties. Arg: the sort type.
std::vector<DrawItem> sort_bench_items() {
  std::vector<DrawItem> items;
  u32 seed = 12345;
  for (u32 i = 0; i < 100000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const u32 depth = (seed >> 8) % 1000;
    items.push_back(DrawItem{float_order_key((f32)depth), (seed >> 20) % 4, (seed >> 24) % 8 + 1, nullptr,
                             (f32)(depth % 50), i + 1});
  }
  return items;
}

void BM_sort_layer_stable_100k(benchmark::State& state) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  RenderLayerDesc desc{};
  desc.sort = (u32)state.range(0);
  PathLayer layer{0, 0, kLayerKindRender, &desc, nullptr, vn::Array<ID32>(vn::default_allocator()),
                  vn::Array<ID32>(vn::default_allocator()), vn::Array<DrawItem>(vn::default_allocator())};
  const std::vector<DrawItem> items = sort_bench_items();
  for (auto _ : state) {
    state.PauseTiming();
    vn::array::clear(layer.items);
    for (const DrawItem& d : items) vn::array::push(layer.items, d);
    state.ResumeTiming();
    internal::sort_layer(&layer);
    benchmark::DoNotOptimize(layer.items.items);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)items.size());
}
BENCHMARK(BM_sort_layer_stable_100k)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Reference: std::sort of the same items with the same comparison (not stable).
void BM_sort_layer_std_sort_100k_reference(benchmark::State& state) {
  const u32 mode = (u32)state.range(0);
  const std::vector<DrawItem> items = sort_bench_items();
  std::vector<DrawItem> work;
  auto as_sort = [](const DrawItem& d) {
    return DrawSortItem{d.depth_key, d.basis_index, d.material, (u64)(uintptr_t)d.group, d.z, d.geometry};
  };
  for (auto _ : state) {
    state.PauseTiming();
    work = items;
    state.ResumeTiming();
    std::sort(work.begin(), work.end(),
              [&](const DrawItem& a, const DrawItem& b) { return draw_sort_less(as_sort(a), as_sort(b), mode); });
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)items.size());
}
BENCHMARK(BM_sort_layer_std_sort_100k_reference)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
