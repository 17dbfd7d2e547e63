// OpenGL device state commands: a submit of identical viewport and scissor commands beside
// the same number of commands that change every time (the reference: one GL call each).
// GL calls are counted through the loader and reported per submit as `gl_calls`, beside those of
// a submit of one pair of the same commands (`one_pair_gl_calls`: the buffer's start and end set
// state of their own); the identical run fails when its submits make more calls than that. Both
// run on the stand-in driver, and again on Mesa when a display gives an OpenGL 4.5 context.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/runtime/bind/vorn.gl.context.h"
#include "core/runtime/bind/vorn.gl.fake.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render::backend;

constexpr u32 kCommands = 10000;

// The device and its driver for one benchmark: the stand-in, or a hidden real context.
struct Bench {
  std::unique_ptr<gl::fake::Driver> driver;
  std::unique_ptr<gl::fake::Scope> scope;
  std::unique_ptr<gl::HiddenContext> context;
  std::unique_ptr<DeviceGL> device;
  Queue* queue = nullptr;

  explicit Bench(bool real) {
    if (real) {
      context = std::make_unique<gl::HiddenContext>();
      if (!context->ok()) return;
    } else {
      driver = std::make_unique<gl::fake::Driver>();
      driver->record = false;
      scope = std::make_unique<gl::fake::Scope>(*driver);
    }
    gl_cache_reset();
    device = std::make_unique<DeviceGL>();
    device->init(runtime::game::bind::WindowDesc{});
    gl_cache().target_size[0] = 1024, gl_cache().target_size[1] = 1024;
    device->pass_viewport[2] = 1024, device->pass_viewport[3] = 1024;
    queue = device->create_queue(0);
  }
  ~Bench() {
    if (!device) return;
    device->destroy_queue(queue);
    device->shutdown();
    device.reset();
    fill_command_handlers(nullptr);
  }
  bool ok() const { return device != nullptr; }

  // One buffer of `pairs` viewport and scissor commands in turn; `changing` moves both every
  // time.
  void submit(bool changing, u32 pairs = kCommands / 2) {
    CommandBuffer* cb = create_command_buffer(queue);
    for (u32 i = 0; i < pairs; ++i) {
      f32 d = changing ? (f32)(i & 1) : 0.0f;
      create(cb, CmdSetViewport{{d, 0, 512, 512}});
      create(cb, CmdSetScissor{{d * 0.25f, 0, 0.5f, 0.5f}, 0});
    }
    commit_command_buffer(cb);
    queue_submit(device.get(), queue);
  }
};

void run(benchmark::State& state, bool real, bool changing) {
  Bench b(real);
  if (!b.ok()) {
    state.SkipWithError(b.context ? b.context->reason() : "no device");
    return;
  }
  gl::set_counting(true);
  b.submit(changing);  // the first submit sets the state once
  gl::reset_calls();
  b.submit(changing, 1);
  const u64 one_pair = gl::calls();
  gl::reset_calls();
  u64 submits = 0;
  for (auto _ : state) {
    b.submit(changing);
    submits += 1;
  }
  u64 calls = gl::calls();
  gl::set_counting(false);
  state.counters["gl_calls"] = benchmark::Counter((double)calls / (double)(submits ? submits : 1));
  state.counters["one_pair_gl_calls"] = benchmark::Counter((double)one_pair);
  state.SetItemsProcessed(state.iterations() * kCommands);
  if (!changing && calls > submits * one_pair) state.SkipWithError("identical state commands reached GL");
}

void BM_gl_state_identical_stand_in(benchmark::State& state) { run(state, false, false); }
void BM_gl_state_changing_stand_in(benchmark::State& state) { run(state, false, true); }
void BM_gl_state_identical_mesa(benchmark::State& state) { run(state, true, false); }
void BM_gl_state_changing_mesa(benchmark::State& state) { run(state, true, true); }
BENCHMARK(BM_gl_state_identical_stand_in);
BENCHMARK(BM_gl_state_changing_stand_in);
BENCHMARK(BM_gl_state_identical_mesa);
BENCHMARK(BM_gl_state_changing_mesa);

}}  // namespace VORN_UNIT
