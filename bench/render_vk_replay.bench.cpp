// The Vulkan device's command replay on a headless device (Mesa's CPU device where the loader is
// pinned to it, no validation): 10,000 draws, each a render state, two vertex streams, two input
// buffers and a draw, replayed on the render-submit thread (the queue's submit itself is a no-op,
// so nothing is executed or waited for), beside the same Vulkan calls recorded straight from a
// prepared array into one command buffer, on the main thread and on a thread of its own. The
// replay skips a bind equal to the bound state, so a second replay row alternates between two
// sets of streams and input buffers, where only the pipeline and topology are skipped. Every
// row times the CPU of the thread that records: the submit thread's run time from its
// schedstat, the reference's thread CPU clock ("wall_ms" is the wall time of the same span).
// Without a Vulkan device the rows are skipped.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/vorn.render.submit.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace vkt = vorn::render::backend::vk_testing;

constexpr i32 kDraws = 10000;

const char* const kSource = R"(
input BenchA { float4 a }
input BenchB { float4 b }
stage vertex BV(vertex in { float3 pos, float4 col }, input { BenchA x }) { stage.pos = float4(in.pos, 1.0) + 0.0 * (input.x.a + in.col); }
stage fragment BF(input { BenchB y }) { stage.color[0] = input.y.b; }
)";

ID32 intern(const char* t) { return strings::initialized() ? strings::add(t) : core::hash_32(t, strlen(t)); }

// The id of this process's thread with that name, or 0.
i32 thread_named(const char* name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  i32 found = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char path[320], comm[32] = {};
    snprintf(path, sizeof(path), "/proc/self/task/%s/comm", e->d_name);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    size_t n = fread(comm, 1, sizeof(comm) - 1, f);
    fclose(f);
    while (n > 0 && comm[n - 1] == '\n') comm[--n] = 0;
    if (strcmp(comm, name) == 0) {
      found = atoi(e->d_name);
      break;
    }
  }
  closedir(dir);
  return found;
}

// Nanoseconds a thread of this process has run on a CPU (exact while it sleeps), or -1.
i64 thread_run_ns(i32 tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%d/schedstat", tid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  long long ns = -1;
  if (fscanf(f, "%lld", &ns) != 1) ns = -1;
  fclose(f);
  return ns;
}

f64 own_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (f64)t.tv_sec + (f64)t.tv_nsec * 1e-9;
}

f64 wall_seconds() {
  return std::chrono::duration<f64>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

VKAPI_ATTR VkResult VKAPI_CALL no_submit(VkQueue, u32, const VkSubmitInfo*, VkFence) { return VK_SUCCESS; }

struct StringsStarted {
  StringsStarted() {
    if (!strings::initialized()) strings::init();
  }
};

// The device (its preferences folder under a temporary one), one state for an rgba8 pass, two
// streams and two input buffers.
struct ReplayFixture {
  StringsStarted strings_started;
  vkt::PrefsHome home;
  vkt::HeadlessDevice h{true, false};
  vkt::CompiledLibrary lib{"bench: vk/replay", kSource, {"BV", "BF", "BenchA", "BenchB", "x", "y", "glsl.450.vulkan"}};
  DeviceVK* d = nullptr;
  RenderState state = 0;
  Image target = 0;
  // Two sets of streams and input buffers: [0, 1] and [2, 3].
  VertexBuffer streams[4] = {0, 0, 0, 0};
  InputBuffer inputs[4] = {0, 0, 0, 0};
  RenderPassInfo pass;
  const char* error = nullptr;

  ReplayFixture() {
    if (!h.ok()) {
      error = h.reason();
      return;
    }
    if (!lib.lib) {
      error = "the fixture library does not compile";
      return;
    }
    d = h.d;
    d->frame_index = 0;
    d->create_image(&target, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 64));
    RenderStateInfo info;
    memset((void*)&info.format, 0, sizeof(info.format));
    info.vertex = backend::StageFunction{lib.lib->id, intern("BV")};
    info.fragment = backend::StageFunction{lib.lib->id, intern("BF")};
    info.format.attributes[0] = {intern("pos"), 15, 0, 0, 0};
    info.format.attributes[1] = {intern("col"), 16, 0, 1, 0};
    info.format.strides[0] = 12;
    info.format.strides[1] = 16;
    d->render_state_reserve(&state, info);
    PassDesc usage{};
    usage.valid = 1;
    usage.color_count = 1;
    usage.colors[0] = {(u32)PixelFormat::rgba8Unorm, 1};
    for (i32 i = 1; i < 4; ++i) usage.colors[i] = {0, 1};
    usage.depth = usage.stencil = {0, 1};
    vn::Array<PassDesc> list(vn::default_allocator());
    vn::array::push(list, usage);
    RenderStateBuild b;
    b.pass_usages = &list;
    b.alloc = vn::default_allocator();
    b.names.basis = "bench basis";
    b.staging = d->render_state_staging(state);
    const ZEDELibrary* libs[3] = {lib.lib, lib.lib, nullptr};
    d->build_render_state(state, info, libs, &b);
    d->publish_render_state(state);
    if (!d->render_state_ready(state)) {
      error = "the state does not build";
      return;
    }
    const f32 pos[9] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};
    const f32 col[12] = {};
    const char* names[2] = {"BenchA", "BenchB"};
    const char* input_names[2] = {"x", "y"};
    for (i32 pair = 0; pair < 4; pair += 2) {
      d->create_vertex_buffer(&streams[pair], pos, sizeof(pos));
      d->create_vertex_buffer(&streams[pair + 1], col, sizeof(col));
      for (i32 i = 0; i < 2; ++i)
        for (const ZEDEInputBlock* block : lib.lib->input_blocks)
          if (block->name_id == intern(names[i]))
            d->create_input_buffer(&inputs[pair + i], block,
                                   InputBufferDesc{0, lib.lib->id, block->name_id, intern(input_names[i]), 1, 0});
    }
    for (InputBuffer b : inputs)
      if (!b) error = "the input buffers are not made";
    pass.color[0].image = target;
    pass.color[0].load_action = 2;
  }

  // Puts back what a frame reset would: descriptor sets onto their stocks (the frame's set cache
  // emptied), command buffers free.
  void reset_frame() {
    FrameVK& fr = d->frames[0];
    d->return_frame_sets(fr);
    vk::fn().ResetCommandPool(d->device, fr.command_pool, 0);
    fr.free_command_buffers.insert(fr.free_command_buffers.end(), fr.used_command_buffers.begin(),
                                   fr.used_command_buffers.end());
    fr.used_command_buffers.clear();
  }
};

// Arg 0: every draw binds the same streams and input buffers (the replay records them once);
// arg 1: draws alternate between two sets of them, so each draw binds its streams and set.
void BM_VkReplay10kDraws(benchmark::State& state) {
  ReplayFixture f;
  if (f.error) return state.SkipWithError(f.error);
  DeviceVK* d = f.d;
  vk::Functions saved = vk::snapshot();
  vk::table().QueueSubmit = no_submit;
  Queue* q = d->create_queue(1);
  const InputBinding bindings[2][2] = {{{f.inputs[0], render::kUnbound, 0, 0}, {f.inputs[1], render::kUnbound, 0, 0}},
                                       {{f.inputs[2], render::kUnbound, 0, 0}, {f.inputs[3], render::kUnbound, 0, 0}}};
  const i32 alternate = (i32)state.range(0);
  CmdDraw draw{};
  draw.primitive = 3;
  draw.count = 3;
  draw.instance_count = 1;
  bool started_here = !render::submit_thread_started();
  render::submit_thread_start();
  // One frame's worth of commands, resolved.
  auto record = [&] {
    f.reset_frame();
    CommandBuffer* cb = create_command_buffer(q);
    create(cb, CmdPassLoad{f.pass});
    for (i32 i = 0; i < kDraws; ++i) {
      const i32 pair = alternate & i;
      create(cb, CmdSetRenderState{f.state});
      record_set_vertex_buffer(cb, f.streams[2 * pair], 0, 0, BufferKind::vertex);
      record_set_vertex_buffer(cb, f.streams[2 * pair + 1], 1, 1, BufferKind::vertex);
      record_set_input_buffers(cb, bindings[pair], 2);
      record_draw(cb, draw);
    }
    create(cb, CmdPassStore{f.pass});
    commit_command_buffer(cb);
    d->queue_resolve(q);
  };
  // A first replay outside the timing (it names the thread and fills the set stocks).
  record();
  render::submit_thread_post(d, q);
  render::submit_thread_join();
  const i32 tid = thread_named("render submit");
  f64 wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    record();
    state.ResumeTiming();
    i64 before = thread_run_ns(tid);
    f64 start = wall_seconds();
    render::submit_thread_post(d, q);
    render::submit_thread_join();
    wall += wall_seconds() - start;
    i64 after = thread_run_ns(tid);
    if (before < 0 || after < 0) {
      state.SkipWithError("the submit thread's run time is not readable");
      break;
    }
    state.SetIterationTime((f64)(after - before) * 1e-9);
  }
  if (started_here) render::submit_thread_stop();
  d->destroy_queue(q);
  vk::restore(saved);
  state.counters["draws"] = kDraws;
  state.counters["wall_ms"] = benchmark::Counter(wall * 1e3, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_VkReplay10kDraws)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The reference: the calls the replay makes per draw (pipeline, two vertex bindings, the
// descriptor writes of two buffers, the bound set, topology, draw), from prepared values. The
// main thread resets the command pool between iterations, as the device's frame reset does;
// with `on_worker` the calls are recorded on a thread of their own, as the submit thread records
// the replay (the driver's per-command host allocations then cross threads as they do there).
void replay_reference(benchmark::State& state, bool on_worker) {
  ReplayFixture f;
  if (f.error) return state.SkipWithError(f.error);
  DeviceVK* d = f.d;
  const vk::Functions& fn = vk::fn();
  PassVK pass = d->get_pass(f.pass);
  RenderStateVK* s = d->render_state(f.state);
  VkBuffer vbs[2] = {d->buffer_record(f.streams[0])->buffer, d->buffer_record(f.streams[1])->buffer};
  VkDeviceSize offsets[1] = {0};
  // The set and bindings the two stages declare for their blocks.
  i32 set_number = -1;
  u32 binding_of[2] = {0, 0};
  for (i32 k = 0; k < 2; ++k)
    for (const ZEDEInput* in : s->functions[k]->inputs) {
      const vn::Array<ZEDEResource>* u = in ? vk_input_resources(in, "Uniform") : nullptr;
      if (!u || u->count == 0 || u->items[0].binding < 0) continue;
      set_number = vk_input_set(in);
      binding_of[k] = (u32)u->items[0].binding;
    }
  if (set_number < 0 || set_number > 3) return state.SkipWithError("no uniform block in the fixture's stages");
  VkDescriptorSetLayout layout = s->set_layouts[set_number];
  std::vector<VkDescriptorSet> sets(kDraws);
  auto info = vk::make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  info.descriptorPool = d->frames[1].descriptor_pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  for (VkDescriptorSet& set : sets) vk_check(fn.AllocateDescriptorSets(d->device, &info, &set));
  VkDescriptorBufferInfo buffers[2] = {
      {d->input_buffer(f.inputs[0])->store.ring.slots.items[0].buffer, 0, 16},
      {d->input_buffer(f.inputs[1])->store.ring.slots.items[0].buffer, 0, 16}};
  VkCommandBuffer cb = d->get_command_buffer(d->frames[0]);
  // One recording; its thread's CPU seconds into cpu, the wall time added to wall.
  f64 wall = 0, cpu = 0;
  auto record = [&] {
    f64 cpu_start = own_cpu_seconds(), start = wall_seconds();
    auto begin = vk::make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    fn.BeginCommandBuffer(cb, &begin);
    auto rp = vk::make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    rp.renderPass = pass.render_pass;
    rp.framebuffer = pass.framebuffer;
    rp.renderArea = {{0, 0}, {64, 64}};
    fn.CmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    for (i32 i = 0; i < kDraws; ++i) {
      fn.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s->pipelines[0]);
      fn.CmdBindVertexBuffers(cb, 0, 1, &vbs[0], offsets);
      fn.CmdBindVertexBuffers(cb, 1, 1, &vbs[1], offsets);
      VkWriteDescriptorSet writes[2];
      for (i32 k = 0; k < 2; ++k) {
        writes[k] = vk::make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[k].dstSet = sets[(size_t)i];
        writes[k].dstBinding = binding_of[k];
        writes[k].descriptorCount = 1;
        writes[k].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        writes[k].pBufferInfo = &buffers[k];
      }
      fn.UpdateDescriptorSets(d->device, 2, writes, 0, nullptr);
      fn.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s->layout, (u32)set_number, 1, &sets[(size_t)i], 0,
                               nullptr);
      fn.CmdSetPrimitiveTopology(cb, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
      fn.CmdDraw(cb, 3, 1, 0, 0);
    }
    fn.CmdEndRenderPass(cb);
    fn.EndCommandBuffer(cb);
    wall += wall_seconds() - start;
    cpu = own_cpu_seconds() - cpu_start;
  };
  for (auto _ : state) {
    state.PauseTiming();
    vk::fn().ResetCommandPool(d->device, d->frames[0].command_pool, 0);
    state.ResumeTiming();
    if (on_worker) {
      std::thread worker(record);
      worker.join();
    } else {
      record();
    }
    state.SetIterationTime(cpu);
  }
  state.counters["draws"] = kDraws;
  state.counters["wall_ms"] = benchmark::Counter(wall * 1e3, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_VkReplay10kDrawsReference(benchmark::State& state) { replay_reference(state, false); }
BENCHMARK(BM_VkReplay10kDrawsReference)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_VkReplay10kDrawsReferenceWorker(benchmark::State& state) { replay_reference(state, true); }
BENCHMARK(BM_VkReplay10kDrawsReferenceWorker)->Unit(benchmark::kMillisecond)->UseManualTime();

}}  // namespace VORN_UNIT
