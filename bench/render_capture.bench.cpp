// The command capture's cost on the submission path: queue_submit with recording off (the hook
// is one flag test) beside the same replay with the hook compiled out, for an empty queue and
// for a frame of one pass with 64 draws; and, for scale, the same frame with recording on.
// The null device replays, so the handlers do nothing.
#include <benchmark/benchmark.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/vorn.profiler.h"

namespace {

using namespace vorn;
using namespace vorn::render;

constexpr i32 kCaptureBenchDraws = 64;

struct CaptureBenchDevice {
  backend::DeviceNone device;
  backend::Queue* queue = nullptr;
  CaptureBenchDevice() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    device.init(runtime::game::bind::WindowDesc{});
    queue = device.create_queue(0);
    capture::shutdown();
  }
  ~CaptureBenchDevice() {
    capture::shutdown();
    device.destroy_queue(queue);
  }
  void record_frame(i32 draws) {
    if (draws == 0) return;
    backend::CommandBuffer* cb = backend::create_command_buffer(queue);
    backend::RenderPassInfo pass{};
    backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);
    for (i32 i = 0; i < draws; ++i) {
      backend::CmdDraw d{};
      d.count = 3;
      d.instance_count = 1;
      backend::record_draw(cb, d);
    }
    backend::end_render_encoder(re);
    backend::commit_command_buffer(cb);
  }
};

// queue_submit as it reads without the capture hook. Kept as opaque as queue_submit, which lives
// in another source: no inlining or cloning, and no guessing the device's type from this
// source (which sees only the null device) to skip its virtual calls.
[[gnu::noipa, gnu::optimize("no-devirtualize", "no-devirtualize-speculatively")]] void capture_bench_replay_without_hook(backend::Device* device, backend::Queue* queue) {
  device->queue_submit_start(queue);
  profiler::push("vorn::render::backend::queue_submit");
  for (backend::CommandBuffer* cb : queue->buffers) {
    profiler::push("command buffer");
    for (backend::Command* c : cb->commands) {
      profiler::push(backend::command_name(c->handler));
      c->handler(queue->device, cb, c->payload(), 1);
      profiler::pop();
    }
    profiler::pop();
  }
  vn::array::clear(queue->buffers);
  device->queue_submit_end(queue);
  vn::reset_linear(queue->arena);
  profiler::pop();
}

// Arg: draws in the frame (0: an empty queue).
void BM_capture_off_queue_submit(benchmark::State& state) {
  CaptureBenchDevice b;
  const i32 draws = (i32)state.range(0);
  for (auto _ : state) {
    b.record_frame(draws);
    backend::queue_submit(&b.device, b.queue);
  }
  state.SetItemsProcessed(state.iterations() * (draws + 1));
}
BENCHMARK(BM_capture_off_queue_submit)->Arg(0)->Arg(kCaptureBenchDraws);

// Reference: the same recording and replay with the hook compiled out.
void BM_capture_off_queue_submit_reference(benchmark::State& state) {
  CaptureBenchDevice b;
  const i32 draws = (i32)state.range(0);
  for (auto _ : state) {
    b.record_frame(draws);
    capture_bench_replay_without_hook(&b.device, b.queue);
  }
  state.SetItemsProcessed(state.iterations() * (draws + 1));
}
BENCHMARK(BM_capture_off_queue_submit_reference)->Arg(0)->Arg(kCaptureBenchDraws);

// For scale: recording on, one captured frame per iteration.
void BM_capture_on_queue_submit(benchmark::State& state) {
  CaptureBenchDevice b;
  capture::set_enabled(true);
  const i32 draws = (i32)state.range(0);
  for (auto _ : state) {
    b.record_frame(draws);
    backend::queue_submit(&b.device, b.queue);
    capture::end_frame();
  }
  state.SetItemsProcessed(state.iterations() * (draws + 1));
}
BENCHMARK(BM_capture_on_queue_submit)->Arg(kCaptureBenchDraws);

}  // namespace
