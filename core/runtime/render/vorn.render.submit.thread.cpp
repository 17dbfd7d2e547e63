// The render-submit thread: one mutex and two condition variables hand it one queue at a time
// to replay on the device while the main thread records the next frame. And the frame begin,
// which decides asynchronous submission for the frame and posts the queue the last tick
// deferred.

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render {

namespace {

struct SubmitThreadShared {
  bool started = false;  // main thread only
  bool stop = false;
  bool posted = false;
  bool busy = false;
  backend::Device* device = nullptr;
  backend::Queue* queue = nullptr;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable done;
  std::thread thread;
  u64 jobs_done = 0;  // under the mutex
};
SubmitThreadShared g_submit_thread;
SubmitState g_submit_state;

void submit_thread_body() {
  pthread_setname_np(pthread_self(), "render submit");
  SubmitThreadShared& s = g_submit_thread;
  for (;;) {
    backend::Device* device;
    backend::Queue* queue;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.work.wait(lock, [&] { return s.posted || s.stop; });
      if (s.stop) return;
      s.posted = false;
      device = s.device;
      queue = s.queue;
    }
    profiler::push("render submit");
    const bool log = g_submit_state.async_log;
    if (log) spdlog::debug("vorn / render / async / [worker] submit begin\n");
    backend::queue_submit(device, queue);
    if (log) spdlog::debug("vorn / render / async / [worker] submit end\n");
    profiler::pop();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.busy = false;
      s.jobs_done += 1;
    }
    s.done.notify_one();
  }
}

i32 submit_setting_int(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }

}  // namespace

SubmitState& submit_state() { return g_submit_state; }

void submit_thread_start() {
  SubmitThreadShared& s = g_submit_thread;
  if (s.started) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = false;
    s.posted = false;
    s.busy = false;
  }
  s.thread = std::thread(submit_thread_body);
  s.started = true;
}

bool submit_thread_started() { return g_submit_thread.started; }

void submit_thread_post(backend::Device* device, backend::Queue* queue) {
  SubmitThreadShared& s = g_submit_thread;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.device = device;
    s.queue = queue;
    s.posted = true;
    s.busy = true;
  }
  s.work.notify_one();
}

void submit_thread_join() {
  SubmitThreadShared& s = g_submit_thread;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait(lock, [&] { return !s.busy; });
}

void submit_thread_join_started() {
  if (g_submit_thread.started) submit_thread_join();
}

void submit_thread_stop() {
  SubmitThreadShared& s = g_submit_thread;
  if (!s.started) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
  }
  s.work.notify_one();
  s.thread.join();
  s.started = false;
  std::lock_guard<std::mutex> lock(s.mutex);
  // A job the thread never took is dropped; nobody waits for it any more.
  s.posted = false;
  s.busy = false;
  s.device = nullptr;
  s.queue = nullptr;
}

u64 submit_thread_jobs_done() {
  std::lock_guard<std::mutex> lock(g_submit_thread.mutex);
  return g_submit_thread.jobs_done;
}

void frame_begin_dispatch() {
  Renderer* r = current();
  if (!r) return;
  profiler::push("vorn::render::frame_begin_dispatch");
  basis_poll();
  constexpr ID32 kPendingPlot = core::id32("render.basis.pending");
  plot::record_defined(kPendingPlot, (f64)basis_pending_count());

  SubmitState& st = g_submit_state;
  st.async = submit_setting_int(kSettingAsyncSubmit, 0) > 0 && r->device && r->device->supports(kCapabilityAsyncSubmit);
  st.async_log = submit_setting_int(kSettingAsyncSubmitLog, 0) > 0;
  if (st.async) submit_thread_start();
  if (st.async && submit_thread_started() && st.deferred) {
    if (st.async_log) spdlog::debug("vorn / render / async / [main] begin: dispatch last frame\n");
    submit_thread_post(r->device, r->_pending_queue);
    st.dispatched = true;
    st.deferred = false;
  } else if (st.async && st.async_log) {
    spdlog::debug("vorn / render / async / [main] begin: nothing to dispatch (warm-up)\n");
  }
  profiler::pop();
}

}  // namespace vorn::render
