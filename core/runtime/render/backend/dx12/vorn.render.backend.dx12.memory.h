#pragma once

// The Direct3D 12 device's memory allocator: every buffer and image is a committed resource of
// its own (a heap per resource, made by the device), and the allocator counts what it handed
// out per heap type. vkd3d has no budget query, so budgets answer 0. An allocation holds one
// reference to its resource; the caller of create_resource gets another. Releasing the
// allocator reports every allocation still alive through the leak hook, one call each. One
// mutex guards the counts. Include after every other header (vorn.d3d12.h).

#include <mutex>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/bind/vorn.d3d12.h"

namespace vorn::render::backend::dx12mem {

// Called once per leaked allocation with a printf-style format and its arguments.
using LeakReport = void (*)(const char* format, ...);

struct AllocatorDesc {
  ID3D12Device* device = nullptr;
  IUnknown* adapter = nullptr;  // kept for the record; not used
  LeakReport leak_report = nullptr;
};

struct AllocationDesc {
  D3D12_HEAP_TYPE heap_type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_HEAP_FLAGS extra_heap_flags = D3D12_HEAP_FLAG_NONE;
};

// Per heap type (default, upload, readback).
struct Budget {
  u32 allocation_count = 0;
  u64 allocation_bytes = 0;  // bytes of the resources handed out (their allocation info)
  u64 budget = 0;            // 0: no budget query here
};

class Allocator;

class Allocation {
 public:
  // Drops the allocation's reference to its resource and frees the record.
  void Release();
  ID3D12Resource* GetResource() const { return resource_; }
  UINT64 GetSize() const { return size_; }
  D3D12_HEAP_TYPE heap_type() const { return heap_type_; }
  void SetName(const char* name);
  const char* GetName() const { return name_; }

 private:
  friend class Allocator;
  Allocator* owner_ = nullptr;
  ID3D12Resource* resource_ = nullptr;
  UINT64 size_ = 0;
  D3D12_HEAP_TYPE heap_type_ = D3D12_HEAP_TYPE_DEFAULT;
  char name_[64] = {};
  Allocation* prev_ = nullptr;
  Allocation* next_ = nullptr;
};

class Allocator {
 public:
  // A committed resource in the heap type of `desc`; `resource` (optional) receives a new
  // reference of type iid. On failure nothing is left and *allocation is null.
  HRESULT CreateResource(const AllocationDesc& desc, const D3D12_RESOURCE_DESC& resource_desc,
                         D3D12_RESOURCE_STATES initial_state, const D3D12_CLEAR_VALUE* clear, Allocation** allocation,
                         REFIID iid, void** resource);
  // Heap types 1 (default), 2 (upload) and 3 (readback); a zeroed budget for others.
  Budget GetBudget(D3D12_HEAP_TYPE heap_type);
  // Reports the allocations still alive, then frees the allocator.
  void Release();

 private:
  friend class Allocation;
  friend HRESULT create_allocator(const AllocatorDesc&, Allocator**);
  Allocator() = default;
  ~Allocator() = default;
  void forget(Allocation* allocation);

  std::mutex mutex_;
  ID3D12Device* device_ = nullptr;
  LeakReport leak_report_ = nullptr;
  Budget budgets_[4];
  Allocation* live_ = nullptr;
};

// E_INVALIDARG without a device.
HRESULT create_allocator(const AllocatorDesc& desc, Allocator** out);

}  // namespace vorn::render::backend::dx12mem
