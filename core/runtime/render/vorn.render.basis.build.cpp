// Basis builds: the build record of one render state, the pending and done lists under one
// lock, the in-flight count, the job that runs a device build on a task worker, and the
// main-thread finish (publish, readiness, the "bases ready" line of a burst) and waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

namespace internal {

struct BasisBuild {
  vn::Array<PassDesc> passes;
  backend::RenderStateBuild build;
  backend::RenderStateInfo info;
  const ZEDELibrary* libraries[3];
  backend::RenderState state;
  ID32 basis;
  bool async;
  backend::Device* device;
  explicit BasisBuild(vn::Allocator* a) : passes(a, 8) {}
};

}  // namespace internal

namespace {

using internal::BasisBuild;

struct BuildShared {
  bool started = false;
  vn::Allocator* allocator = nullptr;
  vn::Array<BasisBuild*>* pending = nullptr;
  vn::Array<BasisBuild*>* done = nullptr;
  vn::Array<vn::Allocator*>* workers = nullptr;
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<i32> in_flight{0};
  i32 outstanding = 0;
  // The open burst of asynchronous builds.
  bool burst = false;
  u32 burst_queued = 0;
  u32 burst_finished = 0;
  std::chrono::steady_clock::time_point burst_start;
  f64 slowest_ms = 0;
  ID32 slowest_basis = 0;
};
BuildShared g_build;

i32 build_setting(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }

const char* name_text(ID32 id) {
  if (!id || !strings::initialized()) return nullptr;
  return strings::find(id);
}

vn::Allocator* thread_allocator(u32 thread) {
  if (!g_build.workers || g_build.workers->count == 0) return g_build.allocator;
  if (thread >= g_build.workers->count) thread = 0;
  return g_build.workers->items[thread];
}

void build_run(BasisBuild* b, u32 thread) {
  b->build.alloc = thread_allocator(thread);
  backend::RenderStateInfo info = b->info;
  const ZEDELibrary* libs[3] = {b->libraries[0], b->libraries[1], b->libraries[2]};
  auto t0 = std::chrono::steady_clock::now();
  if (b->device) b->device->build_render_state(b->state, info, libs, &b->build);
  if (b->build.state_ms == 0)
    b->build.state_ms = std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void build_timing(const BasisBuild* b) {
  if (build_setting(kSettingBasisTiming, 0) <= 0 &&
      b->build.state_ms < (f64)build_setting(kSettingBasisTimingSlowMs, 100))
    return;
  const auto& t = b->build;
  const char* basis = internal::text_of(b->basis);
  spdlog::info(
      "vorn / render / basis / timing `{}`   state {:.3f}ms = shaders {:.3f} + layouts {:.3f} + pass_usages {:.3f} + "
      "render_passes {:.3f} + {} pipelines {:.3f} (slowest `{}` {:.3f}ms), publish {:.3f}ms\n",
      basis, t.state_ms, t.shaders_ms, t.layouts_ms, t.pass_usages_ms, t.render_passes_ms, t.pipelines, t.pipelines_ms,
      t.slowest ? t.slowest : "<unknown>", t.slowest_ms, t.publish_ms);
  spdlog::info("vorn / render / basis / timing `{}`   spirv vertex {} bytes, fragment {} bytes, geometry {} bytes\n",
               basis, t.spirv_bytes[0], t.spirv_bytes[1], t.spirv_bytes[2]);
}

void build_finish(BasisBuild* b) {
  Renderer* r = current();
  vn::Allocator* a = g_build.allocator;
  if (r && r->device) {
    auto t0 = std::chrono::steady_clock::now();
    r->device->publish_render_state(b->state);
    b->build.publish_ms = std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // A basis redefined with another state, or removed meanwhile, is left alone.
    MaterialBasis handle = vn::hash::get(r->_basis_names, b->basis, 0u);
    if (BasisData* data = basis_data(handle); data && data->state == b->state)
      data->state_ready = r->device->render_state_ready(b->state);
  }
  if (b->async) g_build.outstanding -= 1;
  g_build.burst_finished += 1;
  if (b->build.state_ms > g_build.slowest_ms) {
    g_build.slowest_ms = b->build.state_ms;
    g_build.slowest_basis = b->basis;
  }
  if (b->async && build_setting(kSettingBasisAsyncLog, 0) > 0)
    spdlog::info("vorn / render / basis / async / built `{}` in {:.1f}ms, {} pipelines ({} still building)\n",
                 internal::text_of(b->basis), b->build.state_ms, b->build.pipelines, g_build.in_flight.load());
  build_timing(b);
  VN_DELETE(a, b);
}

// The task-system job: the device build only, then hand the record to the main thread.
void build_job(u32, u32, u32 thread, void* user) {
  auto* b = (BasisBuild*)user;
  strings::set_access_forbidden(true);
  build_run(b, thread);
  strings::set_access_forbidden(false);
  {
    std::lock_guard<std::mutex> lock(g_build.mutex);
    vn::array::push(*g_build.done, b);
    vn::Array<BasisBuild*>& p = *g_build.pending;
    for (u64 i = 0; i < p.count; ++i)
      if (p.items[i] == b) {
        memmove(p.items + i, p.items + i + 1, (p.count - i - 1) * sizeof(BasisBuild*));
        p.count -= 1;
        break;
      }
  }
  g_build.in_flight.fetch_sub(1);
  g_build.cv.notify_all();
}

}  // namespace

namespace internal {

void basis_build_init(vn::Allocator* a) {
  if (g_build.started) return;
  g_build.started = true;
  g_build.allocator = a;
  g_build.pending = VN_NEW(a, vn::Array<BasisBuild*>, a, 8);
  g_build.done = VN_NEW(a, vn::Array<BasisBuild*>, a, 8);
  g_build.workers = VN_NEW(a, vn::Array<vn::Allocator*>, a, 8);
  u32 threads = tasks::initialized() ? tasks::thread_count() : 1;
  for (u32 i = 0; i < threads + 1; ++i) {
    void* mem = VN_ALLOC(vn::system_allocator(), sizeof(vn::MallocAllocator), 8);
    vn::array::push(*g_build.workers, (vn::Allocator*)new (mem) vn::MallocAllocator());
  }
  g_build.in_flight.store(0);
  g_build.outstanding = 0;
  g_build.burst = false;
  g_build.burst_queued = g_build.burst_finished = 0;
  g_build.slowest_ms = 0;
  g_build.slowest_basis = 0;
}

void basis_build_shutdown() {
  if (!g_build.started) return;
  basis_wait_all();
  vn::Allocator* a = g_build.allocator;
  for (vn::Allocator* w : *g_build.workers) {
    w->~Allocator();
    vn::system_allocator()->deallocate(w);
  }
  VN_DELETE(a, g_build.workers);
  VN_DELETE(a, g_build.pending);
  VN_DELETE(a, g_build.done);
  g_build.workers = nullptr;
  g_build.pending = nullptr;
  g_build.done = nullptr;
  g_build.allocator = nullptr;
  g_build.started = false;
  g_build.in_flight.store(0);
  g_build.outstanding = 0;
  g_build.burst = false;
}

BasisBuild* basis_build_create(Renderer* r, ID32 basis, const backend::RenderStateInfo& info,
                               const ZEDELibrary* const libraries[3], backend::RenderState state) {
  vn::Allocator* a = g_build.allocator ? g_build.allocator : r->_allocator;
  auto* b = VN_NEW_TAG(a, "create", BasisBuild, a);
  b->info = info;
  for (int i = 0; i < 3; ++i) b->libraries[i] = libraries[i];
  b->state = state;
  b->basis = basis;
  b->async = false;
  b->device = r->device;
  // Everything the job needs as text is resolved here: it runs with the string table closed.
  const backend::RenderStateDesc& d = info.desc;
  collect_pass_usages(basis, d.pass_usage, d.pass_usage_count, b->passes, d.origin);
  backend::RenderStateBuild& s = b->build;
  s.pass_usages = &b->passes;
  s.alloc = a;
  s.staging = r->device->render_state_staging(state);
  if (const i32* size = r->device->backbuffer_size()) {
    s.backbuffer[0] = size[0];
    s.backbuffer[1] = size[1];
  }
  s.names.basis = name_text(d.id);
  s.names.backend = name_text(shader_backend());
  s.names.vertex_library = name_text(info.vertex.library);
  s.names.vertex_function = name_text(info.vertex.function);
  s.names.fragment_library = name_text(info.fragment.library);
  s.names.fragment_function = name_text(info.fragment.function);
  s.names.geometry_library = name_text(info.geometry.library);
  s.names.geometry_function = name_text(info.geometry.function);
  for (i32 i = 0; i < kVertexAttributes; ++i) s.names.attributes[i] = name_text(info.format.attributes[i].name);
  for (u32 i = 0; i < backend::kBasisPassUsages && i < b->passes.count; ++i)
    s.names.passes[i] = name_text(b->passes.items[i].name);
  return b;
}

void basis_build_queue(BasisBuild* b) {
  b->async = true;
  if (!g_build.burst) {
    g_build.burst = true;
    g_build.burst_start = std::chrono::steady_clock::now();
    g_build.burst_finished = 0;
    g_build.burst_queued = 0;
    g_build.slowest_ms = 0;
    g_build.slowest_basis = 0;
  }
  g_build.burst_queued += 1;
  g_build.outstanding += 1;
  {
    std::lock_guard<std::mutex> lock(g_build.mutex);
    vn::array::push(*g_build.pending, b);
  }
  i32 building = g_build.in_flight.fetch_add(1) + 1;
  if (build_setting(kSettingBasisAsyncLog, 0) > 0)
    spdlog::info("vorn / render / basis / async / queued `{}` ({} building)\n", internal::text_of(b->basis), building);
  // The task system runs the job at once on this thread when it has no free slot.
  tasks::run(&build_job, b, 1);
}

void basis_build_inline(BasisBuild* b) {
  build_run(b, 0);
  build_finish(b);
}

const backend::RenderStateBuild& basis_build_record(const BasisBuild* b) { return b->build; }
const vn::Array<PassDesc>& basis_build_passes(const BasisBuild* b) { return b->passes; }

void basis_build_discard(BasisBuild* b) {
  if (!b) return;
  vn::Allocator* a = b->passes.allocator;  // the allocator basis_build_create took
  VN_DELETE(a, b);
}

}  // namespace internal

i32 basis_in_flight() { return g_build.in_flight.load(); }
i32 basis_unpublished() { return g_build.outstanding; }
u32 basis_pending_count() { return (u32)g_build.in_flight.load(); }
u32 basis_worker_allocators() { return g_build.workers ? (u32)g_build.workers->count : 0; }

void basis_poll() {
  if (!g_build.started) return;
  for (;;) {
    BasisBuild* b = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_build.mutex);
      vn::Array<BasisBuild*>& d = *g_build.done;
      if (d.count == 0) break;
      b = d.items[0];
      memmove(d.items, d.items + 1, (d.count - 1) * sizeof(BasisBuild*));
      d.count -= 1;
    }
    build_finish(b);
  }
  if (g_build.burst && g_build.in_flight.load() == 0) {
    f64 ms = std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - g_build.burst_start).count();
    spdlog::info("vorn / render / basis / async / {} bases ready after {:.1f}ms, slowest `{}` {:.1f}ms\n",
                 g_build.burst_finished, ms, internal::text_of(g_build.slowest_basis), g_build.slowest_ms);
    g_build.burst = false;
    g_build.burst_queued = 0;
    g_build.burst_finished = 0;
  }
}

bool basis_state_pending(backend::RenderState state) {
  if (!g_build.started || !state) return false;
  std::lock_guard<std::mutex> lock(g_build.mutex);
  for (BasisBuild* b : *g_build.pending)
    if (b->state == state) return true;
  for (BasisBuild* b : *g_build.done)
    if (b->state == state) return true;
  return false;
}

void basis_wait_state(backend::RenderState state) {
  while (basis_state_pending(state)) {
    basis_poll();
    std::unique_lock<std::mutex> lock(g_build.mutex);
    g_build.cv.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void basis_wait_all() {
  if (!g_build.started) return;
  basis_poll();
  while (g_build.in_flight.load() != 0) {
    {
      std::unique_lock<std::mutex> lock(g_build.mutex);
      g_build.cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    basis_poll();
  }
  basis_poll();
}

void basis_wait() { basis_wait_all(); }

}  // namespace vorn::render
