// The Vulkan device's memory allocator on a headless device (Mesa's CPU device where the loader
// is pinned to it, no validation): 10,000 allocations of 256 B to 64 KiB made and freed through
// the allocator, beside one vkAllocateMemory and vkFreeMemory each for the same sizes in the
// same run. Without a Vulkan device both are skipped with the reason.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.memory.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render::backend;

constexpr u32 kAllocations = 10000;

// The sizes, drawn once: 256 B to 64 KiB, multiples of 256.
const std::vector<u64>& sizes() {
  static const std::vector<u64> s = [] {
    std::mt19937 rng(7);
    std::uniform_int_distribution<u32> steps(1, 256);
    std::vector<u64> out(kAllocations);
    for (u64& v : out) v = (u64)steps(rng) * 256;
    return out;
  }();
  return s;
}

// The first GPU-only memory type, as the allocator would choose for it.
u32 device_local_type(const vk_testing::HeadlessVulkan& vk) {
  const VkPhysicalDeviceMemoryProperties& m = vk.description().memory_properties;
  for (u32 t = 0; t < m.memoryTypeCount; ++t)
    if (m.memoryTypes[t].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) return t;
  return 0;
}

void BM_VkAllocator10000(benchmark::State& state) {
  vk_testing::HeadlessVulkan vk(false);
  if (!vk.ok()) return state.SkipWithError(vk.reason());
  vkmem::AllocatorCreateInfo info;
  info.physical_device = vk.physical_device();
  info.device = vk.device();
  info.instance = vk.instance();
  vkmem::MemoryAllocator* allocator = nullptr;
  if (vkmem::create_allocator(info, &allocator) != VK_SUCCESS) return state.SkipWithError("no allocator");
  std::vector<vkmem::Allocation*> live(kAllocations, nullptr);
  const std::vector<u64>& s = sizes();
  bool failed = false;
  for (auto _ : state) {
    for (u32 i = 0; i < kAllocations; ++i)
      failed |= vkmem::allocate(allocator, VkMemoryRequirements{s[i], 256, ~0u}, vkmem::MemoryUsage::gpu_only, false,
                                "bench", &live[i]) != VK_SUCCESS;
    for (u32 i = 0; i < kAllocations; ++i) vkmem::free_memory(allocator, live[i]);
  }
  vkmem::destroy_allocator(allocator);
  if (failed) state.SkipWithError("an allocation failed");
  state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_VkAllocator10000)->Unit(benchmark::kMillisecond);

void BM_VkAllocateMemory10000Reference(benchmark::State& state) {
  vk_testing::HeadlessVulkan vk(false);
  if (!vk.ok()) return state.SkipWithError(vk.reason());
  const u32 type = device_local_type(vk);
  std::vector<VkDeviceMemory> live(kAllocations, VK_NULL_HANDLE);
  const std::vector<u64>& s = sizes();
  bool failed = false;
  for (auto _ : state) {
    for (u32 i = 0; i < kAllocations; ++i) {
      auto a = vk::make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
      a.allocationSize = s[i];
      a.memoryTypeIndex = type;
      failed |= vk::fn().AllocateMemory(vk.device(), &a, nullptr, &live[i]) != VK_SUCCESS;
    }
    for (u32 i = 0; i < kAllocations; ++i) vk::fn().FreeMemory(vk.device(), live[i], nullptr);
  }
  if (failed) state.SkipWithError("an allocation failed");
  state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_VkAllocateMemory10000Reference)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
