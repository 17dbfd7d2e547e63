// The Direct3D 12 device, in order: result texts and the fatal check, construction and
// teardown, descriptor heaps and their slots, transitions and debug names, the upload pool.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.intern.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::render::backend {

// --- result texts and the fatal check ------------------------------------------------------

namespace {

struct ResultText {
  HRESULT hr;
  const char* text;
};

// The codes Direct3D 12, DXGI and vkd3d answer with.
constexpr ResultText kResultTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "The call succeeded but did nothing (S_FALSE)."},
    {E_NOTIMPL, "Not implemented."},
    {E_NOINTERFACE, "No such interface supported."},
    {E_POINTER, "Invalid pointer."},
    {E_ABORT, "Operation aborted."},
    {E_FAIL, "Unspecified error."},
    {E_OUTOFMEMORY, "Not enough memory to complete the operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {DXGI_ERROR_INVALID_CALL, "The application made a call that is invalid."},
    {DXGI_ERROR_NOT_FOUND, "The object was not found."},
    {DXGI_ERROR_MORE_DATA, "The buffer supplied is too small for the requested data."},
    {DXGI_ERROR_UNSUPPORTED, "The requested functionality is not supported by the device or the driver."},
    {DXGI_ERROR_DEVICE_REMOVED, "The GPU device instance has been suspended."},
    {DXGI_ERROR_DEVICE_HUNG, "The GPU will not respond to more commands: the application sent invalid commands."},
    {DXGI_ERROR_DEVICE_RESET, "The GPU will not respond to more commands: the device was reset."},
    {DXGI_ERROR_WAS_STILL_DRAWING, "The GPU was busy when the operation was requested."},
    {DXGI_ERROR_DRIVER_INTERNAL_ERROR, "An internal issue prevented the driver from carrying out the operation."},
    {D3D12_ERROR_ADAPTER_NOT_FOUND, "The specified cached PSO was created on a different adapter."},
    {D3D12_ERROR_DRIVER_VERSION_MISMATCH, "The specified cached PSO was created on a different driver version."},
};

DeviceDX12* g_process_device = nullptr;

}  // namespace

const char* hr_text(HRESULT hr) {
  // Render-state builds run on workers: one buffer per thread.
  thread_local char buffer[256];
  buffer[0] = 0;
  for (const ResultText& r : kResultTexts)
    if (r.hr == hr) {
      snprintf(buffer, sizeof buffer, "%s", r.text);
      break;
    }
  size_t n = strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == ' ')) buffer[--n] = 0;
  return n ? buffer : "unknown error";
}

DeviceDX12* dx12_process_device() { return g_process_device; }
void set_dx12_process_device(DeviceDX12* device) { g_process_device = device; }

void report_device_removed() {
  DeviceDX12* d = g_process_device;
  if (!d || !d->device) return;
  HRESULT reason = d->device->GetDeviceRemovedReason();
  spdlog::error("vorn / render / dx12 / device removed reason: {:#x} {}\n", (u32)reason, hr_text(reason));
}

void check_hr(HRESULT hr, const char* file, i32 line) {
  if (hr >= 0) return;
  spdlog::error("vorn / render / dx12 / error / {}: {} at {}:{}\n", hr_text(hr), (u32)hr, file, line);
  if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) report_device_removed();
  spdlog::default_logger()->flush();
  debug_assert_failed(AssertSite{file, (u32)line}, "false");
}

// --- construction and teardown -------------------------------------------------------------

namespace {

bool dx12_setting_bool(ID32 key, bool def) { return settings::initialized() ? settings::get_bool(key, def) : def; }
i32 dx12_setting_int(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }

template <typename T>
void release_com(T*& p) {
  T* held = p;
  p = nullptr;
  if (held) held->Release();
}

}  // namespace

DeviceDX12::DeviceDX12()
    : allocator(vn::create_scoped("render_device", __FILE__, __LINE__)),
      rtv_free(allocator, 4),
      dsv_free(allocator, 4),
      srv_free(allocator, 4),
      sampler_free(allocator, 4) {
  allocator->name = [] { return "render device (dx12)"; };
  shader_backend_id = strings::initialized() ? strings::add("hlsl.sm66") : core::id32("hlsl.sm66");
  debug_pass = dx12_setting_int(kDX12DebugPassSetting, 0);
  pass_trace = dx12_setting_bool(kDX12DebugDrawSetting, false);
  debug_sync = dx12_setting_bool(kDX12DebugSyncSetting, false);
}

DeviceDX12::~DeviceDX12() {
  if (g_process_device == this) g_process_device = nullptr;
  if (timestamp_readback_alloc) timestamp_readback_alloc->Release();
  timestamp_readback_alloc = nullptr;
  release_com(timestamp_readback);
  release_com(timestamp_heap);
  // Pooled upload buffers still held: their resources go with their allocations.
  for (std::vector<UploadPoolEntry>& bucket : upload_pool) {
    for (UploadPoolEntry& e : bucket) {
      if (e.resource && e.mapped) e.resource->Unmap(0, nullptr);
      release_com(e.resource);
      if (e.allocation) e.allocation->Release();
    }
    bucket.clear();
  }
  for (ID3D12CommandSignature*& s : command_signatures) release_com(s);
  command_signatures.clear();
  deferred_releases.clear();
  upload_completions.clear();
  release_com(upload_fence);
  release_com(upload_list);
  release_com(upload_allocator);
  release_com(frame_fence);
  release_com(frames[1].allocator);
  release_com(frames[0].allocator);
  for (i32 i = kDX12MaxBackbuffers - 1; i >= 0; --i) release_com(backbuffers[i]);
  sampler_free = vn::Array<i32>();
  srv_free = vn::Array<i32>();
  dsv_free = vn::Array<i32>();
  rtv_free = vn::Array<i32>();
  release_com(sampler_heap);
  release_com(srv_heap);
  release_com(dsv_heap);
  release_com(rtv_heap);
  if (gpu_allocator) gpu_allocator->Release();
  gpu_allocator = nullptr;
  release_com(swapchain);
  release_com(queue);
  release_com(adapter);
  release_com(device);
  if (allocator) vn::destroy_scoped(allocator);
  allocator = nullptr;
}

void DeviceDX12::report_leak(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  spdlog::warn("vorn / render / dx12 / memory / leak / {}\n", line);
}

bool DeviceDX12::create_gpu_allocator() {
  dx12mem::AllocatorDesc desc;
  desc.device = device;
  desc.adapter = nullptr;
  desc.leak_report = report_leak;
  return SUCCEEDED(dx12mem::create_allocator(desc, &gpu_allocator));
}

// --- descriptor heaps and slots --------------------------------------------------------------

namespace {

i32 take_range(i32& used, i32 count, i32 capacity, const char* overflow) {
  if (count < 0 || used > capacity - count) {
    report_heap_overflow(overflow);
    return kNoSlot;
  }
  i32 first = used;
  used += count;
  return first;
}

}  // namespace

void report_heap_overflow(const char* text) { spdlog::error("vorn / render / dx12 / error / {}\n", text); }

i32 DeviceDX12::alloc_srv_range(i32 count) {
  return take_range(srv_heap_used, count, kSRVSlots, "SRV descriptor heap overflow (contiguous)");
}
i32 DeviceDX12::alloc_sampler_range(i32 count) {
  return take_range(sampler_heap_used, count, kSamplerSlots, "Sampler descriptor heap overflow (contiguous)");
}

D3D12_CPU_DESCRIPTOR_HANDLE DeviceDX12::cpu_handle(ID3D12DescriptorHeap* heap, u32 increment, i32 slot) {
  D3D12_CPU_DESCRIPTOR_HANDLE h{};
  if (!heap || slot < 0) return h;
  heap->GetCPUDescriptorHandleForHeapStart(&h);
  h.ptr += (SIZE_T)slot * increment;
  return h;
}

D3D12_CPU_DESCRIPTOR_HANDLE DeviceDX12::alloc_rtv() {
  return rtv_heap ? cpu_handle(rtv_heap, rtv_increment, alloc_rtv_slot()) : D3D12_CPU_DESCRIPTOR_HANDLE{};
}
D3D12_CPU_DESCRIPTOR_HANDLE DeviceDX12::alloc_dsv() {
  return dsv_heap ? cpu_handle(dsv_heap, dsv_increment, alloc_dsv_slot()) : D3D12_CPU_DESCRIPTOR_HANDLE{};
}
D3D12_CPU_DESCRIPTOR_HANDLE DeviceDX12::alloc_srv() {
  return srv_heap ? cpu_handle(srv_heap, srv_increment, alloc_srv_slot()) : D3D12_CPU_DESCRIPTOR_HANDLE{};
}
D3D12_CPU_DESCRIPTOR_HANDLE DeviceDX12::alloc_sampler() {
  return sampler_heap ? cpu_handle(sampler_heap, sampler_increment, alloc_sampler_slot())
                      : D3D12_CPU_DESCRIPTOR_HANDLE{};
}

namespace {
D3D12_GPU_DESCRIPTOR_HANDLE last_gpu_handle(ID3D12DescriptorHeap* heap, u32 increment, i32 used) {
  D3D12_GPU_DESCRIPTOR_HANDLE h{};
  if (!heap || used <= 0) return h;
  heap->GetGPUDescriptorHandleForHeapStart(&h);
  h.ptr += (UINT64)(used - 1) * increment;
  return h;
}
}  // namespace

D3D12_GPU_DESCRIPTOR_HANDLE DeviceDX12::last_srv_gpu_handle() {
  return last_gpu_handle(srv_heap, srv_increment, srv_heap_used);
}
D3D12_GPU_DESCRIPTOR_HANDLE DeviceDX12::last_sampler_gpu_handle() {
  return last_gpu_handle(sampler_heap, sampler_increment, sampler_heap_used);
}

bool DeviceDX12::create_descriptor_heaps() {
  struct HeapSpec {
    ID3D12DescriptorHeap** heap;
    u32* increment;
    D3D12_DESCRIPTOR_HEAP_TYPE type;
    i32 capacity;
    bool shader_visible;
    const char* name;
  };
  const HeapSpec specs[] = {
      {&rtv_heap, &rtv_increment, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, kRTVSlots, false, "Heap:RTV"},
      {&dsv_heap, &dsv_increment, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, kDSVSlots, false, "Heap:DSV"},
      {&srv_heap, &srv_increment, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kSRVSlots, true, "Heap:SRV"},
      {&sampler_heap, &sampler_increment, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, kSamplerSlots, true, "Heap:Sampler"},
  };
  if (!device) return false;
  for (const HeapSpec& s : specs) {
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = s.type;
    desc.NumDescriptors = (UINT)s.capacity;
    desc.Flags = s.shader_visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    HRESULT hr = device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, (void**)s.heap);
    if (FAILED(hr)) {
      spdlog::error("vorn / render / dx12 / error / {} creation failed: {:#x} {}\n", s.name, (u32)hr, hr_text(hr));
      for (const HeapSpec& m : specs) release_com(*m.heap);
      return false;
    }
    *s.increment = device->GetDescriptorHandleIncrementSize(s.type);
    set_debug_name(*s.heap, s.name);
  }
  return true;
}

// --- transitions and debug names -----------------------------------------------------------

void DeviceDX12::transition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, u32 before, u32 after) {
  d3d12::transition(list, resource, (D3D12_RESOURCE_STATES)before, (D3D12_RESOURCE_STATES)after);
}

void DeviceDX12::set_debug_name(ID3D12Object* object, const char* name) {
  if (!object || !name) return;
  // UTF-8 to wide characters (WCHAR is 32 bits here); a broken sequence becomes U+FFFD.
  std::vector<WCHAR> wide;
  const unsigned char* s = (const unsigned char*)name;
  while (*s) {
    u32 c = *s++;
    i32 extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && c < 0xC0) c = 0xFFFD;
    else if (extra) c &= 0x3Fu >> extra;
    for (i32 i = 0; i < extra; ++i) {
      if ((*s & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*s++ & 0x3F);
    }
    wide.push_back((WCHAR)c);
  }
  if (wide.empty()) return;
  wide.push_back(0);
  if (debug_name_observer) debug_name_observer(object, name);
  object->SetName(wide.data());
}

// --- the upload pool -------------------------------------------------------------------------

i64 upload_capacity(i64 size) {
  if (size <= 8) return 8;
  i64 c = 8;
  while (c < size) c <<= 1;
  return c;
}

i32 upload_bucket(i64 capacity) {
  i32 log = 0;
  while (((i64)1 << log) < capacity) ++log;
  return log - 3;
}

bool DeviceDX12::acquire_upload_buffer(i64 size, BufferDX12& out, const char* name) {
  i64 capacity = upload_capacity(size);
  i32 bucket = upload_bucket(capacity);
  if (bucket >= 0 && bucket < kUploadBuckets && !upload_pool[bucket].empty()) {
    UploadPoolEntry e = upload_pool[bucket].back();
    upload_pool[bucket].pop_back();
    out = BufferDX12{e.resource, e.allocation, e.mapped, size, e.capacity, true};
    if (name) set_debug_name(e.resource, name);
    return true;
  }
  if (!create_upload_buffer(capacity, out, name)) return false;
  out.size = size;
  out.capacity = capacity;
  return true;
}

bool DeviceDX12::create_upload_buffer(i64 size, BufferDX12& out, const char* name) {
  if (size < 9) size = 8;
  if (!gpu_allocator) return false;
  D3D12_RESOURCE_DESC rd = d3d12::buffer_desc((UINT64)size);
  dx12mem::AllocationDesc ad;
  ad.heap_type = D3D12_HEAP_TYPE_UPLOAD;
  ID3D12Resource* resource = nullptr;
  dx12mem::Allocation* allocation = nullptr;
  HRESULT hr = gpu_allocator->CreateResource(ad, rd, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, &allocation,
                                             IID_ID3D12Resource, (void**)&resource);
  if (FAILED(hr)) return false;
  void* mapped = nullptr;
  D3D12_RANGE none{0, 0};
  hr = resource->Map(0, &none, &mapped);
  if (FAILED(hr)) {
    spdlog::error("vorn / render / dx12 / error / upload buffer Map() failed: hr={:#x}\n", (u32)hr);
    allocation->Release();
    resource->Release();
    out.resource = nullptr;
    out.allocation = nullptr;
    out.mapped = nullptr;
    return false;
  }
  if (name) allocation->SetName(name);
  out = BufferDX12{resource, allocation, mapped, size, size, true};
  if (name) set_debug_name(resource, name);
  return true;
}

void DeviceDX12::release_upload_buffer(ID3D12Resource* resource, dx12mem::Allocation* allocation, void* mapped,
                                       i64 capacity) {
  i32 bucket = upload_bucket(capacity);
  if (bucket < 0 || bucket >= kUploadBuckets || capacity != ((i64)8 << bucket)) {
    if (mapped && resource) resource->Unmap(0, nullptr);
    if (allocation) allocation->Release();
    if (resource) resource->Release();
    return;
  }
  upload_pool[bucket].push_back(UploadPoolEntry{resource, allocation, mapped, capacity});
}

}  // namespace vorn::render::backend
