#pragma once

// The Vulkan device's memory allocator: buffers and images get their memory as pieces of
// 64 MiB blocks (one list of blocks per memory type; larger requests get memory of their own),
// placed at their alignment and kept apart from resources of the other tiling class by the
// device's bufferImageGranularity. Three usages choose the memory type: GPU-only,
// CPU-to-GPU (mapped for its whole life, at a pointer that never moves) and CPU-only.
// Allocations carry names; per-heap counts give the usage against a budget of 80 % of the
// heap. Destroying the allocator reports every allocation still alive through the leak hook,
// one call each. One mutex guards everything.

#include "core/runtime/bind/vorn.vk.loader.h"

namespace vorn::render::backend::vkmem {

enum class MemoryUsage : u32 { gpu_only = 1, cpu_to_gpu = 2, cpu_only = 3 };

// Called once per leaked allocation with a printf-style format and its arguments.
using LeakReport = void (*)(const char* format, ...);

constexpr u64 kBlockBytes = 64ull << 20;

struct AllocatorCreateInfo {
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkInstance instance = VK_NULL_HANDLE;
  LeakReport leak_report = nullptr;
};

struct MemoryAllocator;
struct Allocation;

struct AllocationInfo {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  u64 offset = 0;
  u64 size = 0;              // bytes asked for
  void* mapped = nullptr;    // CPU-to-GPU allocations: always; others: while mapped
  u32 memory_type = 0;
  bool dedicated = false;    // memory of its own, not a piece of a block
};

// Per memory heap.
struct HeapBudget {
  u32 block_count = 0;       // device memory objects, blocks and dedicated ones
  u32 allocation_count = 0;
  u64 block_bytes = 0;       // bytes of those memory objects: the heap's usage
  u64 allocation_bytes = 0;  // bytes handed out
  u64 budget = 0;            // 80 % of the heap
};

// The memory type of `type_bits` a usage takes (-1 when none has its required flags).
i32 choose_type(const VkPhysicalDeviceMemoryProperties& memory, u32 type_bits, MemoryUsage usage);
// Fills the allocator from the loader's entry points; VK_ERROR_INITIALIZATION_FAILED when the
// device ones are not loaded.
VkResult create_allocator(const AllocatorCreateInfo& info, MemoryAllocator** out);
// Reports what is still allocated, then frees every block and the allocator.
void destroy_allocator(MemoryAllocator* allocator);

// Memory for given requirements; `optimal` is true for an image with optimal tiling.
VkResult allocate(MemoryAllocator* allocator, const VkMemoryRequirements& requirements, MemoryUsage usage, bool optimal,
                  const char* name, Allocation** out);
void free_memory(MemoryAllocator* allocator, Allocation* allocation);

// A buffer or image with its memory bound (info may be null). On failure nothing is left.
VkResult create_buffer(MemoryAllocator* allocator, const VkBufferCreateInfo& create, MemoryUsage usage,
                       const char* name, VkBuffer* buffer, Allocation** allocation, AllocationInfo* info);
void destroy_buffer(MemoryAllocator* allocator, VkBuffer buffer, Allocation* allocation);
VkResult create_image(MemoryAllocator* allocator, const VkImageCreateInfo& create, MemoryUsage usage,
                      const char* name, VkImage* image, Allocation** allocation, AllocationInfo* info);
void destroy_image(MemoryAllocator* allocator, VkImage image, Allocation* allocation);

// Maps host-visible memory (the pointer of an allocation stays the same while it lives);
// VK_ERROR_MEMORY_MAP_FAILED for memory the CPU cannot see. Every map pairs with an unmap.
VkResult map(MemoryAllocator* allocator, Allocation* allocation, void** out);
void unmap(MemoryAllocator* allocator, Allocation* allocation);
// Makes CPU writes visible on memory that is not host-coherent (nothing to do otherwise).
VkResult flush(MemoryAllocator* allocator, Allocation* allocation, u64 offset, u64 size);
// Makes GPU writes visible to CPU reads on memory that is not host-coherent (nothing to do
// otherwise); call it before reading mapped memory the GPU wrote.
VkResult invalidate(MemoryAllocator* allocator, Allocation* allocation, u64 offset, u64 size);

void set_name(MemoryAllocator* allocator, Allocation* allocation, const char* name);
const char* name(const Allocation* allocation);
AllocationInfo info(MemoryAllocator* allocator, const Allocation* allocation);

u32 heap_count(MemoryAllocator* allocator);
// One entry per heap into out (at least VK_MAX_MEMORY_HEAPS long).
void heap_budgets(MemoryAllocator* allocator, HeapBudget* out);

}  // namespace vorn::render::backend::vkmem
