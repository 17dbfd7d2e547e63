// Render command recording and replay, draw-item sorting and constant-ring writes, each
// beside a plain reference in the same run: recording beside pushing the same records into
// a std::vector, replay beside calling the same handlers from an array, sorting beside
// sorting bare 64-bit keys, constant writes beside a memcpy into a flat buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.tests.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;

constexpr u32 kCommands = 10000;

struct NullQueue {
  DeviceNone device;
  Queue* queue;
  NullQueue() {
    device.init(runtime::game::bind::WindowDesc{});
    queue = device.create_queue(0);
  }
  ~NullQueue() { device.destroy_queue(queue); }
};

// One buffer with one pass of kCommands commands (cull and draw in turn).
void record_batch(Queue* q) {
  CommandBuffer* cb = create_command_buffer(q);
  RenderEncoder* re = create_render_encoder(cb, RenderPassInfo{});
  CmdDraw draw{};
  draw.count = 3;
  draw.instance_count = 1;
  for (u32 i = 0; i < kCommands / 2; ++i) {
    create(cb, CmdSetCull{i & 1});
    record_draw(cb, draw);
  }
  end_render_encoder(re);
  commit_command_buffer(cb);
}

void BM_record_commands(benchmark::State& state) {
  NullQueue nq;
  for (auto _ : state) {
    record_batch(nq.queue);
    vn::array::clear(nq.queue->buffers);
    vn::reset_linear(nq.queue->arena);
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_record_commands);

struct PlainCommand {
  CommandHandler handler;
  u8 payload[88];
};

void BM_record_reference_vector(benchmark::State& state) {
  std::vector<PlainCommand> list;
  list.reserve(kCommands + 4);
  CmdDraw draw{};
  for (auto _ : state) {
    list.clear();
    for (u32 i = 0; i < kCommands / 2; ++i) {
      PlainCommand c{g_command_handlers[0], {}};
      u32 cull = i & 1;
      memcpy(c.payload, &cull, 4);
      list.push_back(c);
      memcpy(c.payload, &draw, sizeof(draw));
      list.push_back(c);
    }
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_record_reference_vector);

void BM_replay_noop_commands(benchmark::State& state) {
  NullQueue nq;
  for (auto _ : state) {
    state.PauseTiming();
    record_batch(nq.queue);
    state.ResumeTiming();
    queue_submit(&nq.device, nq.queue);
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_replay_noop_commands);

void BM_replay_reference_calls(benchmark::State& state) {
  NullQueue nq;
  std::vector<PlainCommand> list(kCommands, PlainCommand{g_command_handlers[(u32)CommandKind::draw], {}});
  for (auto _ : state) {
    for (PlainCommand& c : list) c.handler(&nq.device, nullptr, c.payload, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_replay_reference_calls);

std::vector<DrawSortItem> sort_items(u32 n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> depth(0.1f, 500.0f);
  std::vector<DrawSortItem> items(n);
  for (DrawSortItem& it : items) {
    it.key = float_order_key(depth(rng));
    it.state = rng() & 0xfff;
    it.material = rng() % 64;
    it.group = rng() % 8;
    it.z = depth(rng);
    it.geometry = rng();
  }
  return items;
}

// Sorting 100,000 draw items by a layer's sort mode (0 front to back, 1 back to front).
void BM_sort_draw_items(benchmark::State& state) {
  const std::vector<DrawSortItem> source = sort_items(100000);
  u32 mode = (u32)state.range(0);
  std::vector<DrawSortItem> items;
  for (auto _ : state) {
    state.PauseTiming();
    items = source;
    state.ResumeTiming();
    std::sort(items.begin(), items.end(),
              [mode](const DrawSortItem& a, const DrawSortItem& b) { return draw_sort_less(a, b, mode); });
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * (i64)source.size());
}
BENCHMARK(BM_sort_draw_items)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_sort_reference_keys(benchmark::State& state) {
  std::vector<u64> source;
  for (const DrawSortItem& it : sort_items(100000)) source.push_back(it.key);
  std::vector<u64> keys;
  for (auto _ : state) {
    state.PauseTiming();
    keys = source;
    state.ResumeTiming();
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
  state.SetItemsProcessed(state.iterations() * (i64)source.size());
}
BENCHMARK(BM_sort_reference_keys)->Unit(benchmark::kMillisecond);

// 600 draw rows per frame through the draw ring, then the frame flip; the counter reports
// the bytes the "render" allocator gained after the first frame (0 means allocation-free).
void BM_constants_write(benchmark::State& state) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!strings::initialized()) strings::init();
  render::test::RecordingRenderer f;
  float row[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto frame = [&] {
    ConstantRing* ring = draw_constants();
    for (int i = 0; i < 600; ++i) benchmark::DoNotOptimize(constants_write(ring, row, 64));
    constants_frame_flip();
  };
  frame();
  frame();
  u64 before = f.r->_allocator->total_allocated();
  for (auto _ : state) frame();
  state.counters["render_bytes_after_first_frame"] = (double)(f.r->_allocator->total_allocated() - before);
  state.SetItemsProcessed(state.iterations() * 600);
}
BENCHMARK(BM_constants_write);

void BM_constants_reference_memcpy(benchmark::State& state) {
  std::vector<u8> flat(600 * 80);
  float row[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (auto _ : state) {
    for (int i = 0; i < 600; ++i) memcpy(flat.data() + i * 80, row, 64);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 600);
}
BENCHMARK(BM_constants_reference_memcpy);

}}  // namespace VORN_UNIT
