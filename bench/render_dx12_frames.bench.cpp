// The Direct3D 12 device's frame and image round trip on vkd3d over the CPU Vulkan driver
// (headless: SDL_VIDEODRIVER=dummy), each beside the same vkd3d calls made directly in the same
// run: an empty frame (a frame queue's submit start and end, then tick) and image_replace then
// image_get_bytes of a 1024 x 1024 rgba8 image. Built with VORN_DX12 only; a run without a
// Vulkan driver reports the skip.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef VORN_DX12
#include "bench/bench.dx12.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render::backend;
using vorn::bench::dx12_device;

constexpr int kEdge = 1024;

void BM_DX12EmptyFrame(benchmark::State& state) {
  DeviceDX12* d = dx12_device();
  if (!d) {
    state.SkipWithError("no Direct3D 12 device (no Vulkan driver)");
    return;
  }
  Queue* q = d->create_queue(0);
  for (auto _ : state) {
    d->queue_submit_start(q);
    d->queue_submit_end(q);
    d->tick();
  }
  d->destroy_queue(q);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DX12EmptyFrame)->Unit(benchmark::kMicrosecond);

// The same calls made directly: two allocators, one list, one fence, the swap chain's present.
void BM_DX12EmptyFrameDirect(benchmark::State& state) {
  DeviceDX12* d = dx12_device();
  if (!d) {
    state.SkipWithError("no Direct3D 12 device (no Vulkan driver)");
    return;
  }
  ID3D12Device* dev = d->device;
  ID3D12CommandAllocator* alloc[2] = {};
  for (auto& a : alloc) dev->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, (void**)&a);
  ID3D12GraphicsCommandList* list = nullptr;
  dev->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc[0], nullptr, IID_ID3D12GraphicsCommandList,
                         (void**)&list);
  list->Close();
  ID3D12Fence* fence = nullptr;
  dev->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, (void**)&fence);
  HANDLE event = vkd3d_create_event();
  u64 value = 0, frame_values[2] = {0, 0};
  int frame = 0;
  ID3D12DescriptorHeap* heaps[] = {d->srv_heap, d->sampler_heap};
  for (auto _ : state) {
    list->Reset(alloc[frame], nullptr);
    list->SetDescriptorHeaps(2, heaps);
    list->EndQuery(d->timestamp_heap, D3D12_QUERY_TYPE_TIMESTAMP, (UINT)(2 * frame));
    list->EndQuery(d->timestamp_heap, D3D12_QUERY_TYPE_TIMESTAMP, (UINT)(2 * frame + 1));
    list->ResolveQueryData(d->timestamp_heap, D3D12_QUERY_TYPE_TIMESTAMP, (UINT)(2 * frame), 2, d->timestamp_readback,
                           (UINT64)(16 * frame));
    list->Close();
    ID3D12CommandList* lists[] = {list};
    d->queue->ExecuteCommandLists(1, lists);
    dxgi::wait_fence(fence, frame_values[frame ^ 1], event);
    d->swapchain->Present(1, 0);
    frame_values[frame] = ++value;
    d->queue->Signal(fence, value);
    frame ^= 1;
    dxgi::wait_fence(fence, frame_values[frame], event);
    alloc[frame]->Reset();
  }
  dxgi::wait_fence(fence, value, event);
  vkd3d_destroy_event(event);
  fence->Release();
  list->Release();
  for (auto* a : alloc) a->Release();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DX12EmptyFrameDirect)->Unit(benchmark::kMicrosecond);

// A kEdge x kEdge rgba8 image.
render::Image bench_image(DeviceDX12* d) {
  render::ImageDesc desc;
  desc.type = (u32)render::ImageType::image2D;
  desc.format = (u32)render::PixelFormat::rgba8Unorm;
  desc.width = desc.height = kEdge;
  render::Image img = 0;
  d->create_image(&img, desc);
  return img;
}

std::vector<u8> pattern() {
  std::vector<u8> px((size_t)kEdge * kEdge * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (u8)(i * 13);
  return px;
}

void BM_DX12ImageRoundTrip(benchmark::State& state) {
  DeviceDX12* d = dx12_device();
  if (!d) {
    state.SkipWithError("no Direct3D 12 device (no Vulkan driver)");
    return;
  }
  render::Image img = bench_image(d);
  std::vector<u8> px = pattern();
  for (auto _ : state) {
    d->image_replace(img, 0, 0, kEdge, kEdge, 0, 0, px.data(), (i32)px.size());
    i32 n = 0;
    char* back = d->image_get_bytes(img, &n, 0);
    benchmark::DoNotOptimize(back);
    free(back);
  }
  d->destroy_image(img);
  d->retire_now();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (int64_t)px.size());
}
BENCHMARK(BM_DX12ImageRoundTrip)->Unit(benchmark::kMillisecond);

// The same copy in and out recorded on one command list, with a staging and a read-back buffer
// made for each round as the device makes them.
void BM_DX12ImageRoundTripDirect(benchmark::State& state) {
  DeviceDX12* d = dx12_device();
  if (!d) {
    state.SkipWithError("no Direct3D 12 device (no Vulkan driver)");
    return;
  }
  render::Image img = bench_image(d);
  ID3D12Resource* texture = d->image_record(img)->resource;
  ID3D12Device* dev = d->device;
  ID3D12CommandAllocator* alloc = nullptr;
  dev->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator, (void**)&alloc);
  ID3D12GraphicsCommandList* list = nullptr;
  dev->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc, nullptr, IID_ID3D12GraphicsCommandList, (void**)&list);
  list->Close();
  ID3D12Fence* fence = nullptr;
  dev->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, (void**)&fence);
  HANDLE event = vkd3d_create_event();
  u64 value = 0;
  std::vector<u8> px = pattern();
  const UINT pitch = kEdge * 4;
  const u64 bytes = (u64)pitch * kEdge;
  for (auto _ : state) {
    BufferDX12 staging;
    d->create_upload_buffer((i64)bytes, staging, nullptr);
    for (int y = 0; y < kEdge; ++y) memcpy((u8*)staging.mapped + (size_t)y * pitch, px.data() + (size_t)y * pitch, pitch);
    staging.resource->Unmap(0, nullptr);
    dx12mem::AllocationDesc ad;
    ad.heap_type = D3D12_HEAP_TYPE_READBACK;
    dx12mem::Allocation* rb_alloc = nullptr;
    ID3D12Resource* readback = nullptr;
    d->gpu_allocator->CreateResource(ad, d3d12::buffer_desc(bytes), D3D12_RESOURCE_STATE_COPY_DEST, nullptr, &rb_alloc,
                                     IID_ID3D12Resource, (void**)&readback);
    alloc->Reset();
    list->Reset(alloc, nullptr);
    D3D12_TEXTURE_COPY_LOCATION tex{};
    tex.pResource = texture;
    tex.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    D3D12_TEXTURE_COPY_LOCATION buf{};
    buf.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    buf.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, (UINT)kEdge, (UINT)kEdge, 1, pitch};
    buf.pResource = staging.resource;
    d3d12::transition(list, texture, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
    list->CopyTextureRegion(&tex, 0, 0, 0, &buf, nullptr);
    d3d12::transition(list, texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
    buf.pResource = readback;
    list->CopyTextureRegion(&buf, 0, 0, 0, &tex, nullptr);
    d3d12::transition(list, texture, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COMMON);
    list->Close();
    ID3D12CommandList* lists[] = {list};
    d->queue->ExecuteCommandLists(1, lists);
    d->queue->Signal(fence, ++value);
    dxgi::wait_fence(fence, value, event);
    char* back = (char*)malloc((size_t)bytes);
    void* mapped = nullptr;
    readback->Map(0, nullptr, &mapped);
    for (int y = 0; y < kEdge; ++y) memcpy(back + (size_t)y * pitch, (const u8*)mapped + (size_t)y * pitch, pitch);
    D3D12_RANGE none{0, 0};
    readback->Unmap(0, &none);
    benchmark::DoNotOptimize(back);
    free(back);
    rb_alloc->Release();
    readback->Release();
    staging.allocation->Release();
    staging.resource->Release();
  }
  vkd3d_destroy_event(event);
  fence->Release();
  list->Release();
  alloc->Release();
  d->destroy_image(img);
  d->retire_now();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (int64_t)px.size());
}
BENCHMARK(BM_DX12ImageRoundTripDirect)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
#endif
