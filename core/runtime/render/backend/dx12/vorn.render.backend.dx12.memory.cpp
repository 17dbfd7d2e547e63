// The Direct3D 12 device's memory allocator: committed resources with per-heap counts and the
// leak report.

#include <cstdio>
#include <cstring>

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.memory.h"

namespace vorn::render::backend::dx12mem {

void Allocation::SetName(const char* name) {
  snprintf(name_, sizeof name_, "%s", name ? name : "");
}

void Allocation::Release() {
  if (owner_) owner_->forget(this);
  if (resource_) resource_->Release();
  delete this;
}

void Allocator::forget(Allocation* a) {
  std::lock_guard<std::mutex> lock(mutex_);
  Budget& b = budgets_[(u32)a->heap_type_ < 4 ? (u32)a->heap_type_ : 0];
  b.allocation_count -= 1;
  b.allocation_bytes -= a->size_;
  if (a->prev_) a->prev_->next_ = a->next_;
  if (a->next_) a->next_->prev_ = a->prev_;
  if (live_ == a) live_ = a->next_;
  a->owner_ = nullptr;
}

HRESULT Allocator::CreateResource(const AllocationDesc& desc, const D3D12_RESOURCE_DESC& resource_desc,
                                  D3D12_RESOURCE_STATES initial_state, const D3D12_CLEAR_VALUE* clear,
                                  Allocation** allocation, REFIID iid, void** resource) {
  if (!allocation) return E_POINTER;
  *allocation = nullptr;
  if (resource) *resource = nullptr;
  D3D12_HEAP_PROPERTIES heap = d3d12::heap_properties(desc.heap_type);
  ID3D12Resource* made = nullptr;
  HRESULT hr = device_->CreateCommittedResource(&heap, desc.extra_heap_flags, &resource_desc, initial_state, clear,
                                                IID_ID3D12Resource, (void**)&made);
  if (FAILED(hr)) return hr;
  if (resource) {
    hr = made->QueryInterface(iid, resource);
    if (FAILED(hr)) {
      made->Release();
      return hr;
    }
  }
  D3D12_RESOURCE_ALLOCATION_INFO info;
  device_->GetResourceAllocationInfo(&info, 0, 1, &resource_desc);
  auto* a = new Allocation();
  a->owner_ = this;
  a->resource_ = made;
  a->size_ = info.SizeInBytes != ~0ull ? info.SizeInBytes : resource_desc.Width;
  a->heap_type_ = desc.heap_type;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Budget& b = budgets_[(u32)desc.heap_type < 4 ? (u32)desc.heap_type : 0];
    b.allocation_count += 1;
    b.allocation_bytes += a->size_;
    a->next_ = live_;
    if (live_) live_->prev_ = a;
    live_ = a;
  }
  *allocation = a;
  return S_OK;
}

Budget Allocator::GetBudget(D3D12_HEAP_TYPE heap_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  u32 t = (u32)heap_type;
  return t >= 1 && t < 4 ? budgets_[t] : Budget{};
}

void Allocator::Release() {
  // Leaked allocations keep their resources (their owners may still use them) but lose the
  // allocator.
  for (Allocation* a = live_; a; a = a->next_) {
    if (leak_report_)
      leak_report_("allocation `%s` of %llu bytes (heap type %d) still alive", a->name_[0] ? a->name_ : "(unnamed)",
                   (unsigned long long)a->size_, (int)a->heap_type_);
    a->owner_ = nullptr;
  }
  live_ = nullptr;
  if (device_) device_->Release();
  delete this;
}

HRESULT create_allocator(const AllocatorDesc& desc, Allocator** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!desc.device) return E_INVALIDARG;
  auto* a = new Allocator();
  a->device_ = desc.device;
  a->device_->AddRef();
  a->leak_report_ = desc.leak_report;
  *out = a;
  return S_OK;
}

}  // namespace vorn::render::backend::dx12mem
