// Render from scripts: a Render.make_key cache hit on the host VM (whose hits must not allocate
// in the VM), beside fmt::format of the same pattern; and Render.submit_view_ of an empty set
// on the null device through its binding, beside render::submit_view called directly.
// Targets: a make_key hit at most 200 ns with no VM allocation; the submit binding's overhead
// under 20 us.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "bench/bench.render.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

void ignore_quit(int) {}

WrenVM* host_vm() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!core::alloc()) core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  if (!strings::initialized()) strings::init();
  frame::init_ticks();
  script::set_quit_fn(ignore_quit);
  if (!script::vm()) script::init("");
  return script::vm();
}

void BM_ScriptRenderMakeKeyHit(benchmark::State& state) {
  WrenVM* vm = host_vm();
  WrenForeignMethodFn fn = script::render::bind_method(vm, "vorn: render", "Render", true, "make_key(_,_)");
  if (!vm || !fn) return state.SkipWithError("no host VM or no make_key binding");
  wrenEnsureSlots(vm, 8);
  wrenSetSlotString(vm, 1, "Downsample {0}");
  WrenHandle* format = wrenGetSlotHandle(vm, 1);
  wrenSetSlotDouble(vm, 2, 3);
  fn(vm);
  u64 before = wrenGetBytesAllocated(vm);
  for (auto _ : state) {
    wrenSetSlotHandle(vm, 1, format);
    wrenSetSlotDouble(vm, 2, 3);
    fn(vm);
    benchmark::DoNotOptimize(wrenGetSlotType(vm, 0));
  }
  u64 after = wrenGetBytesAllocated(vm);
  state.counters["vm_bytes_per_hit"] = after >= before ? (double)(after - before) / (double)state.iterations() : -1.0;
  wrenReleaseHandle(vm, format);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptRenderMakeKeyHit);

void BM_ScriptRenderMakeKeyFmt(benchmark::State& state) {
  for (auto _ : state) {
    std::string key = fmt::format("Downsample {}", 3);
    benchmark::DoNotOptimize(key.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptRenderMakeKeyFmt);

// An empty set, an empty path and a view on the null device.
struct Submission {
  bench::NullDeviceRenderer renderer;
  render::RenderSet set = 0;
  render::RenderPath path = 0;
  render::RenderView view = 0;
  Submission() {
    render::create_set(set);
    path = render::create_path();
    view = render::create_render_view(render::default_render_view());
  }
  ~Submission() {
    render::destroy_render_view(view);
    render::destroy_path(path);
    render::destroy_set(set);
  }
};

void BM_ScriptRenderSubmitViewBinding(benchmark::State& state) {
  WrenVM* vm = host_vm();
  Submission s;
  WrenForeignMethodFn fn = script::render::bind_method(vm, "vorn: render", "Render", true, "submit_view_(_,_,_)");
  if (!vm || !fn) return state.SkipWithError("no host VM or no submit_view_ binding");
  wrenEnsureSlots(vm, 4);
  for (auto _ : state) {
    wrenSetSlotDouble(vm, 1, (double)core::tag(s.set, core::Tag::render_set));
    wrenSetSlotDouble(vm, 2, (double)core::tag(s.path, core::Tag::path));
    wrenSetSlotDouble(vm, 3, (double)core::tag(s.view, core::Tag::render_view));
    fn(vm);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptRenderSubmitViewBinding);

void BM_ScriptRenderSubmitViewDirect(benchmark::State& state) {
  Submission s;
  for (auto _ : state) render::submit_view(s.set, s.path, s.view);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptRenderSubmitViewDirect);

}}  // namespace VORN_UNIT
