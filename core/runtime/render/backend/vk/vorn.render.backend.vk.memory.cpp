#include "core/runtime/render/backend/vk/vorn.render.backend.vk.memory.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::render::backend::vkmem {

struct Block;

struct Allocation {
  Block* block = nullptr;
  u64 offset = 0;     // where the resource starts
  u64 start = 0;      // the piece taken from the block: [start, end)
  u64 end = 0;
  u64 size = 0;       // bytes asked for
  i32 map_count = 0;
  std::string name;
};

struct Range {
  u64 offset, size;
};

struct Block {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  u64 size = 0;
  u32 type = 0;
  bool dedicated = false;
  u8* mapped = nullptr;  // the whole block, mapped once and kept so while it lives
  std::vector<Range> free;  // by offset, never adjacent
  std::vector<Allocation*> live;
};

struct MemoryAllocator {
  std::mutex mutex;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  u64 granularity = 1;
  u64 atom = 1;  // nonCoherentAtomSize
  LeakReport leak_report = nullptr;
  std::vector<Block*> blocks[VK_MAX_MEMORY_TYPES];
};

// A named namespace: the batched builds compile several sources as one.
namespace vk_memory_detail {

u64 align_up(u64 v, u64 a) { return a <= 1 ? v : (v + a - 1) / a * a; }
u64 align_down(u64 v, u64 a) { return a <= 1 ? v : v / a * a; }

u32 bit_count(u32 v) {
  u32 n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

}  // namespace vk_memory_detail

// The best memory type of the mask for a usage: required flags must all be there; then the
// most preferred flags and the fewest unwanted ones win; the lowest index breaks ties.
i32 choose_type(const VkPhysicalDeviceMemoryProperties& mem, u32 type_bits, MemoryUsage usage) {
  VkMemoryPropertyFlags required = 0, preferred = 0, unwanted = 0;
  switch (usage) {
    case MemoryUsage::gpu_only: preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case MemoryUsage::cpu_to_gpu:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
      preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      break;
    case MemoryUsage::cpu_only:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
      preferred = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      unwanted = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      break;
  }
  i32 best = -1, best_score = -1000;
  for (u32 i = 0; i < mem.memoryTypeCount; ++i) {
    if (!(type_bits & (1u << i))) continue;
    VkMemoryPropertyFlags f = mem.memoryTypes[i].propertyFlags;
    if ((f & required) != required) continue;
    i32 score = (i32)vk_memory_detail::bit_count(f & preferred) * 2 -
                (i32)vk_memory_detail::bit_count(f & unwanted);
    if (score > best_score) best = (i32)i, best_score = score;
  }
  return best;
}

namespace vk_memory_detail {

bool host_visible(const MemoryAllocator* a, u32 type) {
  return a->memory.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
}

// Maps the whole block once; the pointer stays until the block is freed.
VkResult map_block(MemoryAllocator* a, Block* b) {
  if (b->mapped) return VK_SUCCESS;
  if (!host_visible(a, b->type)) return VK_ERROR_MEMORY_MAP_FAILED;
  void* p = nullptr;
  VkResult r = vk::fn().MapMemory(a->device, b->memory, 0, VK_WHOLE_SIZE, 0, &p);
  if (r == VK_SUCCESS) b->mapped = (u8*)p;
  return r;
}

void free_block(MemoryAllocator* a, Block* b) {
  if (b->mapped) vk::fn().UnmapMemory(a->device, b->memory);
  vk::fn().FreeMemory(a->device, b->memory, nullptr);
  delete b;
}

// First fit: the first free range that holds the resource at its alignment. An optimal image
// takes whole granularity pages, so it never shares one with a linear resource.
bool place(Block* b, u64 size, u64 alignment, bool optimal, u64 granularity, Allocation* out) {
  for (size_t i = 0; i < b->free.size(); ++i) {
    Range r = b->free[i];
    u64 start = align_up(r.offset, alignment);
    u64 end = start + size;
    if (optimal) {
      start = align_up(start, granularity);
      end = align_up(start + size, granularity);
    }
    if (end > r.offset + r.size) continue;
    // The piece runs from the range's start (the padding goes with it) to its end.
    out->block = b;
    out->offset = start;
    out->start = r.offset;
    out->end = end;
    u64 rest = r.offset + r.size - end;
    if (rest > 0)
      b->free[i] = Range{end, rest};
    else
      b->free.erase(b->free.begin() + (i64)i);
    return true;
  }
  return false;
}

void give_back(Block* b, u64 start, u64 end) {
  auto it = std::lower_bound(b->free.begin(), b->free.end(), start,
                             [](const Range& r, u64 at) { return r.offset < at; });
  it = b->free.insert(it, Range{start, end - start});
  // Merge with the next, then the previous range.
  auto next = it + 1;
  if (next != b->free.end() && it->offset + it->size == next->offset) {
    it->size += next->size;
    it = b->free.erase(next) - 1;
  }
  if (it != b->free.begin()) {
    auto prev = it - 1;
    if (prev->offset + prev->size == it->offset) {
      prev->size += it->size;
      b->free.erase(it);
    }
  }
}

VkResult new_block(MemoryAllocator* a, u32 type, u64 size, bool dedicated, Block** out) {
  auto info = vk::make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  info.allocationSize = size;
  info.memoryTypeIndex = type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkResult r = vk::fn().AllocateMemory(a->device, &info, nullptr, &memory);
  if (r != VK_SUCCESS) return r;
  auto* b = new Block;
  b->memory = memory;
  b->size = size;
  b->type = type;
  b->dedicated = dedicated;
  b->free.push_back(Range{0, size});
  a->blocks[type].push_back(b);
  *out = b;
  return VK_SUCCESS;
}

u64 block_bytes_for(const MemoryAllocator* a, u32 type) {
  u64 heap = a->memory.memoryHeaps[a->memory.memoryTypes[type].heapIndex].size;
  u64 bytes = kBlockBytes;
  // A small heap gets blocks of an eighth of it.
  while (bytes > (1u << 20) && bytes > heap / 8) bytes /= 2;
  return bytes;
}

VkResult allocate_locked(MemoryAllocator* a, const VkMemoryRequirements& req, MemoryUsage usage, bool optimal,
                         const char* name, Allocation** out) {
  *out = nullptr;
  i32 type = choose_type(a->memory, req.memoryTypeBits, usage);
  if (type < 0) return VK_ERROR_FEATURE_NOT_PRESENT;
  auto* al = new Allocation;
  al->size = req.size;
  al->name = name ? name : "";
  u64 block_bytes = block_bytes_for(a, (u32)type);
  bool placed = false;
  if (req.size <= block_bytes / 2) {
    for (Block* b : a->blocks[type])
      if (!b->dedicated && place(b, req.size, req.alignment, optimal, a->granularity, al)) {
        placed = true;
        break;
      }
    if (!placed) {
      Block* b = nullptr;
      VkResult r = new_block(a, (u32)type, block_bytes, false, &b);
      if (r != VK_SUCCESS) {
        delete al;
        return r;
      }
      placed = place(b, req.size, req.alignment, optimal, a->granularity, al);
    }
  } else {
    Block* b = nullptr;
    VkResult r = new_block(a, (u32)type, req.size, true, &b);
    if (r != VK_SUCCESS) {
      delete al;
      return r;
    }
    b->free.clear();
    al->block = b, al->offset = 0, al->start = 0, al->end = req.size;
    placed = true;
  }
  if (!placed) {
    delete al;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  if (usage == MemoryUsage::cpu_to_gpu) {
    VkResult r = map_block(a, al->block);
    if (r != VK_SUCCESS) {
      give_back(al->block, al->start, al->end);
      delete al;
      return r;
    }
  }
  al->block->live.push_back(al);
  *out = al;
  return VK_SUCCESS;
}

void free_locked(MemoryAllocator* a, Allocation* al) {
  Block* b = al->block;
  b->live.erase(std::find(b->live.begin(), b->live.end(), al));
  if (!b->dedicated) give_back(b, al->start, al->end);
  delete al;
  if (!b->live.empty()) return;
  // An empty block goes, unless it is the only shared block of its type (kept for reuse).
  auto& list = a->blocks[b->type];
  i32 shared = 0;
  for (Block* x : list) shared += x->dedicated ? 0 : 1;
  if (!b->dedicated && shared == 1) return;
  list.erase(std::find(list.begin(), list.end(), b));
  free_block(a, b);
}

AllocationInfo info_of(const Allocation* al) {
  AllocationInfo i;
  i.memory = al->block->memory;
  i.offset = al->offset;
  i.size = al->size;
  i.memory_type = al->block->type;
  i.dedicated = al->block->dedicated;
  i.mapped = al->block->mapped ? al->block->mapped + al->offset : nullptr;
  return i;
}

}  // namespace vk_memory_detail
using namespace vk_memory_detail;

VkResult create_allocator(const AllocatorCreateInfo& info, MemoryAllocator** out) {
  *out = nullptr;
  const vk::Functions& f = vk::fn();
  if (!info.device || !info.physical_device || !f.AllocateMemory || !f.FreeMemory || !f.MapMemory ||
      !f.GetPhysicalDeviceMemoryProperties || !f.GetPhysicalDeviceProperties)
    return VK_ERROR_INITIALIZATION_FAILED;
  auto* a = new MemoryAllocator;
  a->device = info.device;
  a->leak_report = info.leak_report;
  f.GetPhysicalDeviceMemoryProperties(info.physical_device, &a->memory);
  VkPhysicalDeviceProperties props{};
  f.GetPhysicalDeviceProperties(info.physical_device, &props);
  a->granularity = std::max<u64>(1, props.limits.bufferImageGranularity);
  a->atom = std::max<u64>(1, props.limits.nonCoherentAtomSize);
  *out = a;
  return VK_SUCCESS;
}

void destroy_allocator(MemoryAllocator* a) {
  if (!a) return;
  {
    std::lock_guard<std::mutex> lock(a->mutex);
    for (auto& list : a->blocks) {
      for (Block* b : list) {
        for (Allocation* al : b->live) {
          if (a->leak_report)
            a->leak_report("unfreed allocation `%s` of %llu bytes at offset %llu of memory type %u", al->name.c_str(),
                           (unsigned long long)al->size, (unsigned long long)al->offset, b->type);
          delete al;
        }
        free_block(a, b);
      }
      list.clear();
    }
  }
  delete a;
}

VkResult allocate(MemoryAllocator* a, const VkMemoryRequirements& req, MemoryUsage usage, bool optimal,
                  const char* name, Allocation** out) {
  std::lock_guard<std::mutex> lock(a->mutex);
  return allocate_locked(a, req, usage, optimal, name, out);
}

void free_memory(MemoryAllocator* a, Allocation* al) {
  if (!a || !al) return;
  std::lock_guard<std::mutex> lock(a->mutex);
  free_locked(a, al);
}

namespace vk_memory_detail {

// Gives a made resource its memory and binds it; on failure the resource is destroyed too.
template <typename Handle, typename Requirements, typename Bind, typename Destroy>
VkResult bind_new(MemoryAllocator* a, Handle* handle, MemoryUsage usage, bool optimal, const char* name,
                  Allocation** allocation, AllocationInfo* out_info, Requirements requirements, Bind bind,
                  Destroy destroy) {
  VkMemoryRequirements req{};
  requirements(a->device, *handle, &req);
  std::lock_guard<std::mutex> lock(a->mutex);
  VkResult r = allocate_locked(a, req, usage, optimal, name, allocation);
  if (r == VK_SUCCESS) r = bind(a->device, *handle, (*allocation)->block->memory, (*allocation)->offset);
  if (r != VK_SUCCESS) {
    if (*allocation) free_locked(a, *allocation);
    destroy(a->device, *handle, nullptr);
    *handle = VK_NULL_HANDLE;
    *allocation = nullptr;
    return r;
  }
  if (out_info) *out_info = info_of(*allocation);
  return VK_SUCCESS;
}

}  // namespace vk_memory_detail

VkResult create_buffer(MemoryAllocator* a, const VkBufferCreateInfo& create, MemoryUsage usage, const char* name,
                       VkBuffer* buffer, Allocation** allocation, AllocationInfo* out_info) {
  *buffer = VK_NULL_HANDLE;
  *allocation = nullptr;
  const vk::Functions& f = vk::fn();
  VkResult r = f.CreateBuffer(a->device, &create, nullptr, buffer);
  if (r != VK_SUCCESS) return r;
  return bind_new(a, buffer, usage, false, name, allocation, out_info, f.GetBufferMemoryRequirements,
                  f.BindBufferMemory, f.DestroyBuffer);
}

void destroy_buffer(MemoryAllocator* a, VkBuffer buffer, Allocation* allocation) {
  if (buffer) vk::fn().DestroyBuffer(a->device, buffer, nullptr);
  free_memory(a, allocation);
}

VkResult create_image(MemoryAllocator* a, const VkImageCreateInfo& create, MemoryUsage usage, const char* name,
                      VkImage* image, Allocation** allocation, AllocationInfo* out_info) {
  *image = VK_NULL_HANDLE;
  *allocation = nullptr;
  const vk::Functions& f = vk::fn();
  VkResult r = f.CreateImage(a->device, &create, nullptr, image);
  if (r != VK_SUCCESS) return r;
  return bind_new(a, image, usage, create.tiling == VK_IMAGE_TILING_OPTIMAL, name, allocation, out_info,
                  f.GetImageMemoryRequirements, f.BindImageMemory, f.DestroyImage);
}

void destroy_image(MemoryAllocator* a, VkImage image, Allocation* allocation) {
  if (image) vk::fn().DestroyImage(a->device, image, nullptr);
  free_memory(a, allocation);
}

VkResult map(MemoryAllocator* a, Allocation* al, void** out) {
  *out = nullptr;
  std::lock_guard<std::mutex> lock(a->mutex);
  VkResult r = map_block(a, al->block);
  if (r != VK_SUCCESS) return r;
  al->map_count += 1;
  *out = al->block->mapped + al->offset;
  return VK_SUCCESS;
}

void unmap(MemoryAllocator* a, Allocation* al) {
  std::lock_guard<std::mutex> lock(a->mutex);
  if (al->map_count > 0) al->map_count -= 1;
}

// The atom-aligned range of an allocation's bytes [offset, offset + size), kept inside its block;
// false on host-coherent memory, which needs no flush or invalidate.
bool non_coherent_range(MemoryAllocator* a, const Allocation* al, u64 offset, u64 size, VkMappedMemoryRange* out) {
  const Block* b = al->block;
  if (a->memory.memoryTypes[b->type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) return false;
  if (size == VK_WHOLE_SIZE || offset + size > al->size) size = al->size > offset ? al->size - offset : 0;
  *out = vk::make<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
  out->memory = b->memory;
  out->offset = align_down(al->offset + offset, a->atom);
  u64 end = std::min(align_up(al->offset + offset + size, a->atom), b->size);
  out->size = end - out->offset;
  return true;
}

VkResult flush(MemoryAllocator* a, Allocation* al, u64 offset, u64 size) {
  std::lock_guard<std::mutex> lock(a->mutex);
  VkMappedMemoryRange range;
  if (!non_coherent_range(a, al, offset, size, &range)) return VK_SUCCESS;
  return vk::fn().FlushMappedMemoryRanges(a->device, 1, &range);
}

VkResult invalidate(MemoryAllocator* a, Allocation* al, u64 offset, u64 size) {
  std::lock_guard<std::mutex> lock(a->mutex);
  VkMappedMemoryRange range;
  if (!non_coherent_range(a, al, offset, size, &range)) return VK_SUCCESS;
  return vk::fn().InvalidateMappedMemoryRanges(a->device, 1, &range);
}

void set_name(MemoryAllocator* a, Allocation* al, const char* text) {
  std::lock_guard<std::mutex> lock(a->mutex);
  al->name = text ? text : "";
}

const char* name(const Allocation* al) { return al ? al->name.c_str() : ""; }

AllocationInfo info(MemoryAllocator* a, const Allocation* al) {
  std::lock_guard<std::mutex> lock(a->mutex);
  return info_of(al);
}

u32 heap_count(MemoryAllocator* a) { return a->memory.memoryHeapCount; }

void heap_budgets(MemoryAllocator* a, HeapBudget* out) {
  std::lock_guard<std::mutex> lock(a->mutex);
  for (u32 h = 0; h < a->memory.memoryHeapCount; ++h) {
    out[h] = HeapBudget{};
    out[h].budget = a->memory.memoryHeaps[h].size / 10 * 8;
  }
  for (u32 t = 0; t < a->memory.memoryTypeCount; ++t) {
    HeapBudget& hb = out[a->memory.memoryTypes[t].heapIndex];
    for (const Block* b : a->blocks[t]) {
      hb.block_count += 1;
      hb.block_bytes += b->size;
      hb.allocation_count += (u32)b->live.size();
      for (const Allocation* al : b->live) hb.allocation_bytes += al->size;
    }
  }
}

}  // namespace vorn::render::backend::vkmem
