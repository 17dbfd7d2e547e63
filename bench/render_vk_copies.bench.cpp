// Copies of the Vulkan device on a headless device (Mesa's CPU device where the loader is pinned
// to it, no validation): `image_replace` then `image_get_bytes` of a 1024 x 1024 rgba8 image
// beside the same two copies recorded into one one-shot command buffer through staging buffers
// made once; `vertex_buffer_update` of 64 KiB beside `memcpy` of the same bytes. Without a Vulkan
// device the device rows are skipped with the reason.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace vkt = vorn::render::backend::vk_testing;

constexpr u32 kSide = 1024;
constexpr i32 kImageBytes = (i32)(kSide * kSide * 4);
constexpr i32 kUpdateBytes = 64 * 1024;

std::vector<u8> pattern(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (u8)(i * 31 + 7);
  return v;
}

void BM_VkImageReplaceGetBytes1024(benchmark::State& state) {
  vkt::HeadlessDevice h(true, false);
  if (!h.ok()) return state.SkipWithError(h.reason());
  DeviceVK* d = h.d;
  Image img = 0;
  d->create_image(&img, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, kSide, kSide));
  const std::vector<u8> data = pattern((size_t)kImageBytes);
  bool same = true;
  for (auto _ : state) {
    d->image_replace(img, 0, 0, (i32)kSide, (i32)kSide, 0, 0, data.data(), kImageBytes);
    i32 count = 0;
    char* back = d->image_get_bytes(img, &count, 0);
    same = same && back && count == kImageBytes && memcmp(back, data.data(), (size_t)count) == 0;
    free(back);
  }
  d->destroy_image(img);
  if (!same) state.SkipWithError("the bytes read back differ");
  state.SetBytesProcessed(state.iterations() * 2 * (i64)kImageBytes);
}
BENCHMARK(BM_VkImageReplaceGetBytes1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
             VkAccessFlags dst) {
  auto b = vk::make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.oldLayout = from;
  b.newLayout = to;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk::fn().CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                              nullptr, 0, nullptr, 1, &b);
}

void BM_VkImageCopiesOneCommandBufferReference(benchmark::State& state) {
  vkt::HeadlessDevice h(true, false);
  if (!h.ok()) return state.SkipWithError(h.reason());
  DeviceVK* d = h.d;
  Image img = 0;
  d->create_image(&img, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, kSide, kSide));
  ImageVK* record = d->image_record(img);
  if (!record) return state.SkipWithError("no image");
  const std::vector<u8> data = pattern((size_t)kImageBytes);
  std::vector<u8> back((size_t)kImageBytes);
  BufferVK up, down;
  d->create_staging_buffer(up, kImageBytes);
  d->create_staging_buffer(down, kImageBytes);
  const VkImage image = record->image;
  for (auto _ : state) {
    void* mapped = nullptr;
    vkmem::map(d->memory_allocator, up.allocation, &mapped);
    memcpy(mapped, data.data(), (size_t)kImageBytes);
    vkmem::unmap(d->memory_allocator, up.allocation);
    d->submit_immediate([&](VkCommandBuffer cb) {
      VkBufferImageCopy copy{};
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {kSide, kSide, 1};
      barrier(cb, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
              VK_ACCESS_TRANSFER_WRITE_BIT);
      vk::fn().CmdCopyBufferToImage(cb, up.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
      barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      vk::fn().CmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, down.buffer, 1, &copy);
      barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT,
              VK_ACCESS_SHADER_READ_BIT);
    });
    vkmem::map(d->memory_allocator, down.allocation, &mapped);
    memcpy(back.data(), mapped, (size_t)kImageBytes);
    vkmem::unmap(d->memory_allocator, down.allocation);
    benchmark::DoNotOptimize(back.data());
  }
  d->destroy_buffer(up);
  d->destroy_buffer(down);
  d->destroy_image(img);
  if (back != data) state.SkipWithError("the bytes read back differ");
  state.SetBytesProcessed(state.iterations() * 2 * (i64)kImageBytes);
}
BENCHMARK(BM_VkImageCopiesOneCommandBufferReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VkVertexBufferUpdate64K(benchmark::State& state) {
  vkt::HeadlessDevice h(true, false);
  if (!h.ok()) return state.SkipWithError(h.reason());
  DeviceVK* d = h.d;
  const std::vector<u8> data = pattern((size_t)kUpdateBytes);
  VertexBuffer vb = 0;
  d->create_vertex_buffer(&vb, data.data(), kUpdateBytes);
  for (auto _ : state) {
    d->vertex_buffer_update(vb, (const char*)data.data(), kUpdateBytes, 0, 0);
    benchmark::ClobberMemory();
  }
  d->destroy_vertex_buffer(vb);
  state.SetBytesProcessed(state.iterations() * (i64)kUpdateBytes);
}
BENCHMARK(BM_VkVertexBufferUpdate64K)->Unit(benchmark::kMicrosecond);

void BM_Memcpy64KReference(benchmark::State& state) {
  const std::vector<u8> data = pattern((size_t)kUpdateBytes);
  std::vector<u8> target((size_t)kUpdateBytes);
  for (auto _ : state) {
    memcpy(target.data(), data.data(), (size_t)kUpdateBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (i64)kUpdateBytes);
}
BENCHMARK(BM_Memcpy64KReference)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
