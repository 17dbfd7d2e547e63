// An empty frame on the Vulkan device (Mesa's lavapipe where the loader is pinned to it) beside
// the same frame on the OpenGL device (Mesa's llvmpipe), each on its own window of the display
// (Xvfb in CI) without validation: a frame queue without commands resolved, submitted and
// presented. On the Vulkan device the time spent in fence waits and image acquires is counted
// through the loader and reported beside as `wait_ms` per frame, the time inside the driver's
// submit and present (a software device copies the image to the window there) as `driver_ms`;
// `cpu_ms` is the rest of the frame, the device's own work, which should stay under 1 ms.
// Without a display both are skipped with the reason.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <SDL2/SDL.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/bind/vorn.vk.loader.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render::backend;
namespace bind = vorn::runtime::game::bind;
using Clock = std::chrono::steady_clock;

const char* no_display() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!getenv("DISPLAY") || !driver || std::string(driver) != "x11")
    return "needs an X display and SDL_VIDEODRIVER=x11 (run under xvfb-run)";
  return nullptr;
}

// Nanoseconds spent inside the waits the frame does not control, and inside submit and present.
i64 g_wait_ns = 0, g_driver_ns = 0;
PFN_vkWaitForFences g_real_wait = nullptr;
PFN_vkAcquireNextImageKHR g_real_acquire = nullptr;
PFN_vkQueueSubmit g_real_submit = nullptr;
PFN_vkQueuePresentKHR g_real_present = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL timed_submit(VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f) {
  Clock::time_point start = Clock::now();
  VkResult r = g_real_submit(q, n, s, f);
  g_driver_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL timed_present(VkQueue q, const VkPresentInfoKHR* p) {
  Clock::time_point start = Clock::now();
  VkResult r = g_real_present(q, p);
  g_driver_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL timed_wait(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t t) {
  Clock::time_point start = Clock::now();
  VkResult r = g_real_wait(d, n, f, all, t);
  g_wait_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return r;
}

VKAPI_ATTR VkResult VKAPI_CALL timed_acquire(VkDevice d, VkSwapchainKHR s, uint64_t t, VkSemaphore sem, VkFence f,
                                             uint32_t* i) {
  Clock::time_point start = Clock::now();
  VkResult r = g_real_acquire(d, s, t, sem, f, i);
  g_wait_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return r;
}

// Empty frames on a frame queue: resolved, submitted, the device's tick, then `present`. Answers
// the nanoseconds they took; frames gets their count.
template <typename Present>
i64 run_frames(benchmark::State& state, Device* d, Present present, i64* frames) {
  Queue* q = d->create_queue(0);
  q->frame = 1;
  i64 total_ns = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    d->queue_resolve(q);
    queue_submit(d, q);
    d->tick();
    present();
    total_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    *frames += 1;
  }
  d->destroy_queue(q);
  return total_ns;
}

bind::WindowDesc window() {
  bind::WindowDesc desc;
  desc.width = 640;
  desc.height = 480;
  return desc;
}

void BM_EmptyFrameVulkan(benchmark::State& state) {
  if (const char* why = no_display()) {
    state.SkipWithError(why);
    return;
  }
  vk::Functions saved = vk::snapshot();
  DeviceVK* d = bind::create_vulkan_device(window());
  if (!d) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  bind::drawable_size(&d->backbuffer_size()[0], &d->backbuffer_size()[1]);
  d->init(window());
  g_real_wait = vk::fn().WaitForFences;
  g_real_acquire = vk::fn().AcquireNextImageKHR;
  vk::table().WaitForFences = timed_wait;
  vk::table().AcquireNextImageKHR = timed_acquire;
  g_real_submit = vk::fn().QueueSubmit;
  g_real_present = vk::fn().QueuePresentKHR;
  vk::table().QueueSubmit = timed_submit;
  vk::table().QueuePresentKHR = timed_present;
  g_wait_ns = g_driver_ns = 0;
  i64 frames = 0;
  i64 total_ns = run_frames(state, d, [] {}, &frames);
  delete d;
  bind::close_window();
  vk::restore(saved);
  fill_command_handlers(nullptr);
  if (frames) {
    state.counters["wait_ms"] = (f64)g_wait_ns / (f64)frames * 1e-6;
    state.counters["driver_ms"] = (f64)g_driver_ns / (f64)frames * 1e-6;
    state.counters["cpu_ms"] = (f64)(total_ns - g_wait_ns - g_driver_ns) / (f64)frames * 1e-6;
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_EmptyFrameVulkan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same frame on the OpenGL device, presented by swapping the window.
void BM_EmptyFrameOpenGL(benchmark::State& state) {
  if (const char* why = no_display()) {
    state.SkipWithError(why);
    return;
  }
  Device* d = bind::init_opengl(window());
  if (!d) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  d->init(window());
  i64 frames = 0;
  i64 total_ns = run_frames(state, d, [] { SDL_GL_SwapWindow(bind::state().window); }, &frames);
  d->shutdown();
  delete d;
  bind::close_window();
  fill_command_handlers(nullptr);
  if (frames) state.counters["cpu_ms"] = (f64)total_ns / (f64)frames * 1e-6;
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_EmptyFrameOpenGL)->Unit(benchmark::kMillisecond)->UseRealTime();

}}  // namespace VORN_UNIT
