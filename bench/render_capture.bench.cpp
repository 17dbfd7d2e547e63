// The command capture's cost on the submission path: queue_submit with recording off (the hook
// is one flag test) beside the same replay with the hook compiled out, for an empty queue and
// for a frame of one pass with 64 draws; and, for scale, the same frame with recording on.
// The null device replays, so the handlers do nothing. Then the render debug window's frame
// tab: decoding a captured frame of 10,000 draws and laying out the tab over it (the frame bar
// and the pass list opened on its draws), against decoding the same frame alone (target: at
// most 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/render/vorn.render.debugvis.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace { namespace VORN_UNIT {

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

constexpr i32 kCaptureBenchTabDraws = 10000;

// One captured frame of 10,000 draws in one pass "main".
struct CaptureBenchFrame : CaptureBenchDevice {
  u64 frame = 0;
  CaptureBenchFrame() {
    capture::set_enabled(true);
    runtime::frame_counters_begin();
    frame = frame::index();
    backend::CommandBuffer* cb = backend::create_command_buffer(queue);
    backend::RenderPassInfo pass{};
    pass.label = core::id32("main");
    backend::RenderEncoder* re = backend::create_render_encoder(cb, pass);
    for (i32 i = 0; i < kCaptureBenchTabDraws; ++i) {
      backend::CmdDraw d{};
      d.primitive = 3;
      d.count = 3 + (u64)i;
      d.instance_count = 1;
      backend::record_draw(cb, d);
    }
    backend::end_render_encoder(re);
    backend::commit_command_buffer(cb);
    backend::queue_submit(&device, queue);
    capture::end_frame();
    capture::set_enabled(false);
  }
  ~CaptureBenchFrame() { render::debugvis::shutdown(); }
};

// Reference: capture::decode of the frame alone.
void BM_capture_decode_10k(benchmark::State& state) {
  CaptureBenchFrame b;
  capture::DecodedFrame out(vn::default_allocator());
  for (auto _ : state) {
    benchmark::DoNotOptimize(capture::decode(b.frame, &out));
    benchmark::DoNotOptimize(out.draws.items);
  }
  if (out.draws.count != (u64)kCaptureBenchTabDraws) state.SkipWithError("the frame did not decode");
  state.SetItemsProcessed(state.iterations() * kCaptureBenchTabDraws);
}
BENCHMARK(BM_capture_decode_10k)->Unit(benchmark::kMicrosecond);

void capture_bench_set_filter(const char* text) {
  if (imgui::TextFilter* filter = render::debugvis::state().frame_filter) {
    snprintf(filter->InputBuf, sizeof filter->InputBuf, "%s", text);
    filter->Build();
  }
}

// The frame tab: the decode a press on the bar makes, then the tab laid out over the frame
// with the pass open (a first frame filtered on text every draw label holds opens it, and it
// stays open once the filter is emptied); the list clipper lays out the visible draws.
// Arg 1: the filter stays, so every draw's label is formatted and matched each frame (for scale).
void BM_capture_decode_frame_tab_10k(benchmark::State& state) {
  CaptureBenchFrame b;
  imgui::test::Frame fixture(1024, ImVec2(1000, 700));
  const u64 frame = b.frame;
  auto body = [frame] {
    render::debugvis::decode_frame(frame);
    render::debugvis::frame_tab();
  };
  fixture.frame(body);
  capture_bench_set_filter("x1");
  fixture.frame(body);
  if (state.range(0) == 0) capture_bench_set_filter("");
  for (auto _ : state) fixture.frame(body);
  const capture::DecodedFrame* decoded = render::debugvis::state().decoded;
  if (!render::debugvis::state().decode_ok || !decoded || decoded->draws.count != (u64)kCaptureBenchTabDraws)
    state.SkipWithError("the frame did not decode");
  state.SetItemsProcessed(state.iterations() * kCaptureBenchTabDraws);
}
BENCHMARK(BM_capture_decode_frame_tab_10k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
