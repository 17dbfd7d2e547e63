// The Direct3D 12 device's command replay on vkd3d over the CPU Vulkan driver (headless:
// SDL_VIDEODRIVER=dummy): 10,000 draws of the fixture render state, each a render state, two
// vertex streams, two input buffers and a draw, replayed through the handler table onto a
// command list, beside the same command-list calls recorded straight from a prepared array onto
// the same list. The list is reset before and closed after each round, never executed; each row
// times the recording thread's CPU. Built with VORN_DX12 only; a run without a Vulkan driver
// reports the skip.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

#ifdef VORN_DX12
#include "core/runtime/render/vorn.render.tests.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.testing.h"

#include "bench/bench.dx12.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace dxt = vorn::render::backend::dx12_testing;
using vorn::bench::dx12_device;
using vorn::bench::StringsStarted;

constexpr i32 kDraws = 10000;

// Seconds of CPU the calling thread has run (a loaded machine's waits left out).
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The fixture state, two streams, two colour blocks and a list of the bench's own.
struct Scene {
  StringsStarted strings_started;
  DeviceDX12* d = dx12_device();
  dxt::FixtureLibrary fx{"bench fixtures"};
  ZEDELibrary* blocks = nullptr;
  vn::Array<PassDesc> passes{vn::default_allocator()};
  RenderState state = 0;
  VertexBuffer streams[2] = {};
  InputBuffer inputs[2] = {};
  ID3D12CommandAllocator* allocator = nullptr;
  ID3D12GraphicsCommandList* list = nullptr;
  bool ok = false;
  Scene() {
    if (!d || !fx.lib) return;
    vn::array::push(passes, dxt::pass_of({PixelFormat::rgba8Unorm}));
    state = dxt::fixture_state(d, fx, passes);
    const f32 corners[12] = {-0.5f, -0.5f, 0, 1, 0.0f, 0.5f, 0, 1, 0.5f, -0.5f, 0, 1};
    for (VertexBuffer& vb : streams) d->create_vertex_buffer(&vb, corners, sizeof corners);
    blocks = vorn::render::test::new_library(vn::default_allocator(), dxt::intern("bench: dx12/replay"));
    ZEDEInputBlock* block = vorn::render::test::add_block(vn::default_allocator(), blocks, "Frame", {{"float4", "colour", 0}});
    for (InputBuffer& in : inputs)
      d->create_input_buffer(&in, block, InputBufferDesc{0, blocks->id, block->name_id, dxt::intern("frame"), 1, 0});
    d->device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, (void**)&allocator);
    d->device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_ID3D12GraphicsCommandList,
                                 (void**)&list);
    list->Close();
    ok = state && streams[1] && inputs[1] && list;
  }
  ~Scene() {
    if (list) list->Release();
    if (allocator) allocator->Release();
    if (blocks) zede_library_free(vn::default_allocator(), blocks);
  }
  void begin() {
    allocator->Reset();
    list->Reset(allocator, nullptr);
    ID3D12DescriptorHeap* heaps[] = {d->srv_heap, d->sampler_heap};
    list->SetDescriptorHeaps(2, heaps);
  }
};

void BM_DX12Replay10kDraws(benchmark::State& state) {
  Scene s;
  if (!s.ok) {
    state.SkipWithError("no Direct3D 12 device or fixture state (no Vulkan driver)");
    return;
  }
  DeviceDX12* d = s.d;
  auto* q = static_cast<CommandQueueDX12*>(d->create_queue(1));
  CommandBuffer* cb = create_command_buffer(q);
  const InputBinding bindings[2] = {{s.inputs[0], 2, 0, 0}, {s.inputs[1], 3, 0, 0}};
  for (i32 i = 0; i < kDraws; ++i) {
    create(cb, CmdSetRenderState{s.state});
    create(cb, CmdSetVertexBuffer{s.streams[0], 0, 0, 0, BufferKind::vertex});
    create(cb, CmdSetVertexBuffer{s.streams[1], 0, 1, 0, BufferKind::vertex});
    record_set_input_buffers(cb, bindings, 2);
    CmdDraw draw{};
    draw.primitive = (u32)PrimitiveType::triangles;
    draw.count = 3;
    draw.instance_count = 1;
    create(cb, draw);
  }
  ID3D12GraphicsCommandList* own = q->command_list;
  q->command_list = s.list;
  for (auto _ : state) {
    s.begin();
    const double t0 = thread_seconds();
    for (Command* c : cb->commands) c->handler(d, cb, c->payload(), 1);
    const double t1 = thread_seconds();
    s.list->Close();
    state.SetIterationTime(t1 - t0);
  }
  q->command_list = own;
  d->destroy_queue(q);
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_DX12Replay10kDraws)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same command-list calls from a prepared array.
void BM_DX12Direct10kDraws(benchmark::State& state) {
  Scene s;
  if (!s.ok) {
    state.SkipWithError("no Direct3D 12 device or fixture state (no Vulkan driver)");
    return;
  }
  DeviceDX12* d = s.d;
  RenderStateDX12* rs = d->render_state(s.state);
  struct Draw {
    ID3D12PipelineState* pipeline;
    ID3D12RootSignature* root;
    D3D12_VERTEX_BUFFER_VIEW views[2];
    u64 constants[2];
  };
  std::vector<Draw> draws((size_t)kDraws);
  const i32 param = rs->tables.binding_root_params[2];
  for (Draw& w : draws) {
    w.pipeline = rs->pipelines[0];
    w.root = rs->root_signature;
    for (i32 k = 0; k < 2; ++k) {
      BufferDX12* b = d->buffer_record(s.streams[k]);
      w.views[k] = {b->resource->GetGPUVirtualAddress(), (UINT)b->size, (UINT)rs->vertex_strides[k]};
      w.constants[k] = store_slot(d->input_buffer(s.inputs[k])->store, d->frame_count)->resource->GetGPUVirtualAddress();
    }
  }
  for (auto _ : state) {
    s.begin();
    const double t0 = thread_seconds();
    ID3D12GraphicsCommandList* list = s.list;
    for (const Draw& w : draws) {
      list->SetPipelineState(w.pipeline);
      list->SetGraphicsRootSignature(w.root);
      list->IASetVertexBuffers(0, 1, &w.views[0]);
      list->IASetVertexBuffers(1, 1, &w.views[1]);
      list->SetGraphicsRootConstantBufferView((UINT)param, w.constants[0]);
      list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      list->DrawInstanced(3, 1, 0, 0);
    }
    const double t1 = thread_seconds();
    list->Close();
    state.SetIterationTime(t1 - t0);
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_DX12Direct10kDraws)->Unit(benchmark::kMillisecond)->UseManualTime();

}}  // namespace VORN_UNIT
#endif
