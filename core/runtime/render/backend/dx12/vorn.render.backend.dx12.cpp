// The Direct3D 12 device, in order: result texts and the fatal check, construction and
// teardown, descriptor heaps and their slots, transitions and debug names, the upload pool;
// init, capabilities and shutdown; frames and deferred releases, presentation,
// queues, the upload list and batches, and resizing the swap chain.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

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
  allocator_ = allocator;
  images = VN_NEW(allocator, parray<ImageDX12>, allocator);
  buffers = VN_NEW(allocator, parray<BufferDX12>, allocator);
  input_buffers = VN_NEW(allocator, parray<InputBufferDX12*>, allocator);
  render_states = VN_NEW(allocator, parray<RenderStateDX12*>, allocator);
  compute_states = VN_NEW(allocator, parray<ComputeStateDX12*>, allocator);
  samplers = VN_NEW(allocator, parray<u64>, allocator);
  staging = vn::Hash<RenderStateDX12*>(allocator);
  compute_cache = vn::Hash<u32>(allocator);
  reported = vn::Hash<i32>(allocator);
  shader_backend_id = strings::initialized() ? strings::add("hlsl.sm66") : core::id32("hlsl.sm66");
  debug_pass = dx12_setting_int(kDX12DebugPassSetting, 0);
  pass_trace = dx12_setting_bool(kDX12DebugDrawSetting, false);
  debug_sync = dx12_setting_bool(kDX12DebugSyncSetting, false);
}

DeviceDX12::~DeviceDX12() {
  if (g_process_device == this) g_process_device = nullptr;
  // Releases still waiting (a device never shut down) run now: nothing submits any more, and
  // what they free (records, pooled upload buffers) would otherwise be lost.
  run_all_releases();
  release_timing_and_pool();
  for (CommandSignatureDX12& s : signatures) release_com(s.signature);
  signatures.clear();
  release_programs();
  release_input_buffers();
  release_buffers();
  release_images();
  if (samplers) VN_DELETE(allocator, samplers);
  if (compute_states) VN_DELETE(allocator, compute_states);
  if (render_states) VN_DELETE(allocator, render_states);
  samplers = nullptr;
  compute_states = nullptr;
  render_states = nullptr;
  staging = vn::Hash<RenderStateDX12*>();
  compute_cache = vn::Hash<u32>();
  reported = vn::Hash<i32>();
  if (input_buffers) VN_DELETE(allocator, input_buffers);
  if (buffers) VN_DELETE(allocator, buffers);
  if (images) VN_DELETE(allocator, images);
  images = nullptr;
  buffers = nullptr;
  input_buffers = nullptr;
  if (frame_event) vkd3d_destroy_event(frame_event);
  if (upload_event) vkd3d_destroy_event(upload_event);
  frame_event = upload_event = nullptr;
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
  release_com(sampler_staging_heap);
  release_com(srv_staging_heap);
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

void DeviceDX12::release_timing_and_pool() {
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
}

void DeviceDX12::release_images() {
  if (!images) return;
  for (ImageDX12& im : *images) {
    if (im.allocation) im.allocation->Release();
    release_com(im.resource);
    im.allocation = nullptr;
  }
  parray<ImageDX12>::reset(*images);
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

void DeviceDX12::set_shader_heaps(ID3D12GraphicsCommandList* list) {
  ID3D12DescriptorHeap* heaps[] = {srv_heap, sampler_heap};
  list->SetDescriptorHeaps((UINT)std::size(heaps), heaps);
}

D3D12_GPU_DESCRIPTOR_HANDLE DeviceDX12::gpu_handle(ID3D12DescriptorHeap* heap, u32 increment, i32 slot) {
  D3D12_GPU_DESCRIPTOR_HANDLE h{};
  if (!heap || slot == kNoSlot) return h;
  heap->GetGPUDescriptorHandleForHeapStart(&h);
  h.ptr += (UINT64)slot * increment;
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
  return used > 0 ? DeviceDX12::gpu_handle(heap, increment, used - 1) : D3D12_GPU_DESCRIPTOR_HANDLE{};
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
      // The sources of image-array descriptor copies, slot for slot (a copy may not read a
      // shader-visible heap).
      {&srv_staging_heap, &srv_increment, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kSRVSlots, false, "Heap:SRV staging"},
      {&sampler_staging_heap, &sampler_increment, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, kSamplerSlots, false,
       "Heap:Sampler staging"},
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
  if (transition_observer && before != after) transition_observer(resource, before, after);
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

// --- init, capabilities, shutdown ------------------------------------------------------------

namespace {

// A profiler zone for one scope.
struct DX12Zone {
  explicit DX12Zone(const char* name) { profiler::push(name); }
  ~DX12Zone() { profiler::pop(); }
  DX12Zone(const DX12Zone&) = delete;
  DX12Zone& operator=(const DX12Zone&) = delete;
};

// The twelfth options record (D3D12_FEATURE_D3D12_OPTIONS9), which vkd3d's headers lack. A
// number, not the enum: 37 is outside the headers' enum, whose variables may not hold it.
constexpr UINT kFeatureOptions9 = 37;
struct FeatureOptions9 {
  BOOL MeshShaderPipelineStatsSupported;
  BOOL MeshShaderSupportsFullRangeRenderTargetArrayIndex;
  BOOL AtomicInt64OnTypedResourceSupported;
  BOOL AtomicInt64OnGroupSharedSupported;
  BOOL DerivativesInMeshAndAmplificationShadersSupported;
  UINT WaveMMATier;
};

template <typename T>
bool feature(ID3D12Device* device, UINT which, T& out) {
  return SUCCEEDED(device->CheckFeatureSupport(static_cast<D3D12_FEATURE>(which), &out, sizeof out));
}
template <typename T>
bool feature(const DX12FeatureCheck& check, UINT which, T& out) {
  return check(which, &out, sizeof out);
}

HANDLE make_event() { return vkd3d_create_event(); }
void close_event(HANDLE& event) {
  if (event) vkd3d_destroy_event(event);
  event = nullptr;
}

// The last vsync value the present logged: -1 before the first present of the process.
i32 g_vsync_logged = -1;

}  // namespace

i32 dx12_sample_count(i32 asked, const std::function<bool(i32 samples)>& offered) {
  for (i32 n = asked; n >= 2; n /= 2)
    if (offered(n)) return n;
  return 1;
}

void dx12_read_caps(DeviceDX12& d, const DX12FeatureCheck& check) {
  D3D12_FEATURE_DATA_D3D12_OPTIONS1 o1{};
  if (feature(check, D3D12_FEATURE_D3D12_OPTIONS1, o1)) {
    d.cap_subgroups = o1.WaveOps;
    d.cap_shader_int64 = o1.Int64ShaderOps;
  }
  D3D12_FEATURE_DATA_D3D12_OPTIONS4 o4{};
  if (feature(check, D3D12_FEATURE_D3D12_OPTIONS4, o4)) d.cap_shader_f16 = o4.Native16BitShaderOpsSupported;
  FeatureOptions9 o9{};
  if (feature(check, kFeatureOptions9, o9))
    d.cap_atomics_int64 = o9.AtomicInt64OnTypedResourceSupported && o9.AtomicInt64OnGroupSharedSupported;
  D3D12_FEATURE_DATA_D3D12_OPTIONS o0{};
  if (feature(check, D3D12_FEATURE_D3D12_OPTIONS, o0))
    d.cap_bindless = o0.ResourceBindingTier >= D3D12_RESOURCE_BINDING_TIER_2;
}

void DeviceDX12::init(const runtime::game::bind::WindowDesc& window) {
  set_dx12_process_device(this);

  dx12_read_caps(*this, [this](UINT which, void* data, UINT size) {
    return SUCCEEDED(device->CheckFeatureSupport(static_cast<D3D12_FEATURE>(which), data, size));
  });
  spdlog::info("vorn / render / dx12 / caps / subgroups {} shader_int64 {} shader_f16 {} atomics_int64 {} bindless {}\n",
               cap_subgroups, cap_shader_int64, cap_shader_f16, cap_atomics_int64, cap_bindless);

  dx12_rebuild_format_map();
  dx12_install_command_handlers();

  dxgi::SwapChainDesc1 sd{};
  if (swapchain && SUCCEEDED(swapchain->GetDesc1(&sd))) {
    backbuffer_extent[0] = (i32)sd.Width;
    backbuffer_extent[1] = (i32)sd.Height;
  }
  if (!gpu_allocator && !create_gpu_allocator()) VORN_DX12_CHECK(E_FAIL);
  if (!rtv_heap && !create_descriptor_heaps()) VORN_DX12_CHECK(E_FAIL);

  // Null views for unbound image inputs.
  D3D12_GPU_DESCRIPTOR_HANDLE* nulls[] = {&null_srv_2d, &null_srv_cube, &null_srv_3d};
  const D3D12_SRV_DIMENSION dims[] = {D3D12_SRV_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURECUBE,
                                      D3D12_SRV_DIMENSION_TEXTURE3D};
  for (i32 i = 0; i < 3; ++i) {
    D3D12_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    v.ViewDimension = dims[i];
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    v.Texture2D.MipLevels = 1;  // the same place in the cube and 3D records
    device->CreateShaderResourceView(nullptr, &v, alloc_srv());
    *nulls[i] = last_srv_gpu_handle();
  }
  D3D12_UNORDERED_ACCESS_VIEW_DESC storage{};
  storage.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  storage.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
  device->CreateUnorderedAccessView(nullptr, nullptr, &storage, alloc_srv());
  null_uav_2d = last_srv_gpu_handle();
  D3D12_SAMPLER_DESC sampler{};
  sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MaxLOD = 3.402823466e38f;
  device->CreateSampler(&sampler, alloc_sampler());
  default_sampler = last_sampler_gpu_handle();

  if (!swapchain) VORN_DX12_CHECK(E_NOINTERFACE);
  swapchain_format = DXGI_FORMAT_R8G8B8A8_UNORM;
  backbuffer_index = (i32)swapchain->GetCurrentBackBufferIndex();
  for (i32 i = 0; i < swapchain_buffer_count && i < kDX12MaxBackbuffers; ++i) {
    VORN_DX12_CHECK(swapchain->GetBuffer((UINT)i, IID_ID3D12Resource, (void**)&backbuffers[i]));
    backbuffer_rtvs[i] = alloc_rtv();
    backbuffer_states[i] = 0;
    device->CreateRenderTargetView(backbuffers[i], nullptr, backbuffer_rtvs[i]);
    char name[32];
    snprintf(name, sizeof name, "Swapchain %d", i);
    set_debug_name(backbuffers[i], name);
  }
  pass_dsv_scratch = alloc_dsv();
  for (D3D12_CPU_DESCRIPTOR_HANDLE& h : pass_rtv_scratch) h = alloc_rtv();

  for (i32 f = 0; f < kDX12FramesInFlight; ++f) {
    VORN_DX12_CHECK(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                   (void**)&frames[f].allocator));
    frames[f].fence_value = 0;
    char name[32];
    snprintf(name, sizeof name, "CmdAlloc:Frame %d", f);
    set_debug_name(frames[f].allocator, name);
  }
  VORN_DX12_CHECK(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, (void**)&frame_fence));
  set_debug_name(frame_fence, "FrameFence");
  frame_event = make_event();
  frame_fence_value = 0;
  frame_count = 0;

  VORN_DX12_CHECK(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                 (void**)&upload_allocator));
  set_debug_name(upload_allocator, "CmdAlloc:Upload");
  VORN_DX12_CHECK(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, upload_allocator, nullptr,
                                            IID_ID3D12GraphicsCommandList, (void**)&upload_list));
  set_debug_name(upload_list, "CmdList:Upload");
  VORN_DX12_CHECK(upload_list->Close());
  VORN_DX12_CHECK(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, (void**)&upload_fence));
  set_debug_name(upload_fence, "Fence:Upload");
  upload_event = make_event();
  upload_fence_value = 0;

  msaa_samples = dx12_sample_count(window.antialiasing, [this](i32 n) {
    D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS q{};
    q.Format = (DXGI_FORMAT)swapchain_format;
    q.SampleCount = (UINT)n;
    q.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
    return feature(device, D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, q) && q.NumQualityLevels > 0;
  });
  spdlog::info("vorn / render / dx12 / MSAA sample count: {}\n", msaa_samples);

  PixelFormat depth = PixelFormat::depth24Unorm_stencil8;
  if (window.depth_bits == 32 && window.stencil_bits == 8) depth = PixelFormat::depth32Float_stencil8;
  if (window.depth_bits == 32 && window.stencil_bits == 0) depth = PixelFormat::depth32Float;
  swapchain_depth_format = dx12_format_of((u32)depth);
  make_swapchain_images((u32)depth);

  timestamp_frequency = 0;
  UINT64 frequency = 0;
  if (SUCCEEDED(queue->GetTimestampFrequency(&frequency)) && frequency) {
    timestamp_frequency = frequency;
    D3D12_QUERY_HEAP_DESC qd{};
    qd.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    qd.Count = kDX12TimestampQueries;
    VORN_DX12_CHECK(device->CreateQueryHeap(&qd, IID_ID3D12QueryHeap, (void**)&timestamp_heap));
    dx12mem::AllocationDesc ad;
    ad.heap_type = D3D12_HEAP_TYPE_READBACK;
    VORN_DX12_CHECK(gpu_allocator->CreateResource(ad, d3d12::buffer_desc(32), D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                  &timestamp_readback_alloc, IID_ID3D12Resource,
                                                  (void**)&timestamp_readback));
  } else {
    spdlog::info("vorn / render / dx12 / gpu timing unavailable (no timestamp frequency)\n");
  }

  frame_index = -1;
  frame_count = 0;
  begin_frame();
}

void DeviceDX12::make_swapchain_images(u32 depth_format) {
  ImageDesc d;
  d.id = strings::initialized() ? strings::add("swapchain depth") : core::id32("swapchain depth");
  d.type = (u32)ImageType::image2D;
  d.format = depth_format;
  d.width = (u32)backbuffer_extent[0];
  d.height = (u32)backbuffer_extent[1];
  d.samples = (u32)msaa_samples;
  d.usage = 4;
  create_image(&swapchain_depth_image, d);
  if (msaa_samples > 1) {
    d.id = strings::initialized() ? strings::add("msaa color") : core::id32("msaa color");
    d.type = (u32)ImageType::image2DMultisample;
    d.format = (u32)PixelFormat::rgba8Unorm;
    create_image(&msaa_color_image, d);
  }
}

bool DeviceDX12::supports(ID32 capability) {
  switch (capability) {
    case core::id32("subgroups"): return cap_subgroups;
    case core::id32("shader_int64"): return cap_shader_int64;
    case core::id32("shader_f16"): return cap_shader_f16;
    case core::id32("atomics_int64"): return cap_atomics_int64;
    case core::id32("bindless"): return cap_bindless;
    case core::id32("compute"):
    case core::id32("shader_bitops"):
    case core::id32("indirect"):
    case core::id32("indirect_count"):
    case core::id32("multi_draw_indirect"):
    case core::id32("texture_gather"):
    case core::id32("vertex_writable_storage"):
    case core::id32("async_render_state"): return true;
    default: return false;  // "async_submit" among them: queues replay on the main thread
  }
}

void DeviceDX12::shutdown() {
  info_queue_cookie = 0;
  if (frame_fence) {
    wait_for_frame(0);
    wait_for_frame(1);
  }
  // Whatever their fence values: the GPU is idle.
  run_all_releases();
  release_timing_and_pool();
  close_event(frame_event);
  close_event(upload_event);
  release_programs();
  release_input_buffers();
  release_buffers();
  release_images();
  swapchain_depth_image = msaa_color_image = 0;
  if (gpu_allocator) gpu_allocator->Release();
  gpu_allocator = nullptr;
}

// --- frames ----------------------------------------------------------------------------------

void DeviceDX12::wait_for_frame(i32 frame) {
  DX12Zone zone("vorn::render::backend::DeviceDX12::wait_for_frame");
  if (!frame_fence || frame < 0 || frame >= kDX12FramesInFlight) return;
  dxgi::wait_fence(frame_fence, frames[frame].fence_value, frame_event);
}

void DeviceDX12::begin_frame() {
  frame_count += 1;
  frame_index = (frame_index + 1) % kDX12FramesInFlight;
  wait_for_frame(frame_index);
  if (timestamp_heap && timestamp_readback && timestamp_pending[frame_index]) {
    D3D12_RANGE read{(SIZE_T)(16 * frame_index), (SIZE_T)(16 * frame_index + 16)};
    void* p = nullptr;
    if (SUCCEEDED(timestamp_readback->Map(0, &read, &p)) && p) {
      u64 ticks[2];
      memcpy(ticks, (const u8*)p + 16 * frame_index, sizeof ticks);
      u64 span = ticks[1] >= ticks[0] ? ticks[1] - ticks[0] : 0;
      gpu_frame_seconds = (double)span / (double)timestamp_frequency;
      D3D12_RANGE none{0, 0};
      timestamp_readback->Unmap(0, &none);
    }
  }
  run_deferred_releases();
  recycle_frame_ranges(frame_index);
  VORN_DX12_CHECK(frames[frame_index].allocator->Reset());
  if (swapchain) backbuffer_index = (i32)swapchain->GetCurrentBackBufferIndex();
}

void DeviceDX12::run_all_releases() {
  std::vector<std::function<void()>> done;
  done.swap(upload_completions);
  for (std::function<void()>& f : done) f();
  // In list order; a release that defers another runs it too.
  while (!deferred_releases.empty()) {
    std::vector<DeferredRelease> all;
    all.swap(deferred_releases);
    for (DeferredRelease& r : all) r.release();
  }
}

void DeviceDX12::defer_release(std::function<void()> release) {
  deferred_releases.push_back(DeferredRelease{kPresentPending, std::move(release)});
}

void DeviceDX12::run_deferred_releases() {
  if (!frame_fence) return;
  u64 completed = frame_fence->GetCompletedValue();
  // Newest first; a release may defer another, which waits for the next present.
  for (size_t i = deferred_releases.size(); i-- > 0;) {
    if (i >= deferred_releases.size() || deferred_releases[i].fence_value > completed) continue;
    std::function<void()> release = std::move(deferred_releases[i].release);
    deferred_releases.erase(deferred_releases.begin() + (std::ptrdiff_t)i);
    release();
  }
}

void DeviceDX12::retire_now() {
  if (upload_open) upload_end();
  if (!frame_fence || !queue) return;
  frame_fence_value += 1;
  for (DeferredRelease& r : deferred_releases)
    if (r.fence_value == kPresentPending) r.fence_value = frame_fence_value;
  VORN_DX12_CHECK(queue->Signal(frame_fence, frame_fence_value));
  dxgi::wait_fence(frame_fence, frame_fence_value, frame_event);
  run_deferred_releases();
}

void DeviceDX12::transition_backbuffer_to_present() {
  ID3D12Resource* buffer = backbuffers[backbuffer_index];
  submit_immediate([buffer](ID3D12GraphicsCommandList* list) { transition(list, buffer, 4, 0); });
}

void DeviceDX12::tick() {
  if (!swapchain) {
    spdlog::error("vorn / render / dx12 / error / tick: failed to get IDXGISwapChain3\n");
    return;
  }
  // The batch's work (the back buffer's transition among it) runs before the present.
  if (upload_open) upload_end();
  if (backbuffer_states[backbuffer_index] == 4) {
    spdlog::warn("vorn / render / dx12 / swapchain buffer still in RT state at tick - missing render_pass_store?\n");
    transition_backbuffer_to_present();
    backbuffer_states[backbuffer_index] = 0;
  }
  bool vsync = settings::initialized() ? settings::get_bool(runtime::game::bind::kVsyncSetting, true) : true;
  if ((i32)vsync != g_vsync_logged) {
    spdlog::info("vorn / render / dx12 / vsync? {} (engine.render.vsync){}\n", vsync,
                 !vsync && !tearing_supported ? " \u2014 tearing not supported" : "");
    g_vsync_logged = vsync ? 1 : 0;
  }
  UINT flags = !vsync && tearing_supported ? dxgi::kPresentAllowTearing : 0;
  HRESULT hr = swapchain->Present(vsync ? 1 : 0, flags);
  if (FAILED(hr)) {
    spdlog::error("vorn / render / dx12 / Present failed: {}\n", hr_text(hr));
    if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) report_device_removed();
  }
  frame_fence_value += 1;
  frames[frame_index].fence_value = frame_fence_value;
  // The frame's releases wait for this signal, not for a GPU-sync signal made mid-frame.
  for (DeferredRelease& r : deferred_releases)
    if (r.fence_value == kPresentPending) r.fence_value = frame_fence_value;
  VORN_DX12_CHECK(queue->Signal(frame_fence, frame_fence_value));
  begin_frame();
}

// --- queues ----------------------------------------------------------------------------------

CommandQueueDX12::~CommandQueueDX12() {
  if (command_list) command_list->Release();
  command_list = nullptr;
}

Queue* DeviceDX12::create_queue(u8 kind) {
  auto* q = VN_NEW(allocator, CommandQueueDX12, this, allocator);
  if (!q) return nullptr;
  q->primary = kind == 0;
  q->frame = kind == 0 ? 1 : 0;
  q->one_off = kind == 1 ? 1 : 0;
  return q;
}

void DeviceDX12::destroy_queue(Queue* queue) { VN_DELETE(allocator, static_cast<CommandQueueDX12*>(queue)); }

void DeviceDX12::queue_submit_start(Queue* queue_) {
  DX12Zone zone("virtual vorn::render::backend::DeviceDX12::queue_submit_start");
  auto* q = static_cast<CommandQueueDX12*>(queue_);
  ID3D12CommandAllocator* frame_allocator = frames[frame_index < 0 ? 0 : frame_index].allocator;
  if (!q->command_list) {
    VORN_DX12_CHECK(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, frame_allocator, nullptr,
                                              IID_ID3D12GraphicsCommandList, (void**)&q->command_list));
    set_debug_name(q->command_list, q->primary ? "CmdList:Primary" : "CmdList:Immediate");
    VORN_DX12_CHECK(q->command_list->Close());
    q->list_open = false;
  }
  VORN_DX12_CHECK(q->command_list->Reset(frame_allocator, nullptr));
  q->list_open = true;
  set_shader_heaps(q->command_list);
  if (q->primary && timestamp_heap)
    q->command_list->EndQuery(timestamp_heap, D3D12_QUERY_TYPE_TIMESTAMP, (UINT)(2 * frame_index));
}

void DeviceDX12::queue_submit_end(Queue* queue_) {
  DX12Zone zone("virtual vorn::render::backend::DeviceDX12::queue_submit_end");
  auto* q = static_cast<CommandQueueDX12*>(queue_);
  if (!q->command_list || !q->list_open) return;
  ID3D12GraphicsCommandList* list = q->command_list;
  i32& state = backbuffer_states[backbuffer_index];
  if (state != 0) {
    spdlog::warn("vorn / render / dx12 / forcing swapchain PRESENT transition in queue_submit_end\n");
    transition(list, backbuffers[backbuffer_index], (u32)state, 0);
    state = 0;
  }
  if (q->primary && timestamp_heap && timestamp_readback) {
    list->EndQuery(timestamp_heap, D3D12_QUERY_TYPE_TIMESTAMP, (UINT)(2 * frame_index + 1));
    list->ResolveQueryData(timestamp_heap, D3D12_QUERY_TYPE_TIMESTAMP, (UINT)(2 * frame_index), 2,
                           timestamp_readback, (UINT64)(16 * frame_index));
    timestamp_pending[frame_index] = true;
  }
  VORN_DX12_CHECK(list->Close());
  q->list_open = false;
  {
    DX12Zone execute("ExecuteCommandLists");
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
  }
  plot::record_defined(core::id32("render.submits.frame"), 1.0);
  plot::record_defined(core::id32("render.vb.total"), buffers ? (f64)parray<BufferDX12>::size(*buffers) : 0.0);
  plot::record_defined(core::id32("render.image.total"), images ? (f64)parray<ImageDX12>::size(*images) : 0.0);
  if (force_sync < 0) force_sync = dx12_setting_bool(kVKForceSyncSetting, false) ? 1 : 0;
  if (debug_sync || force_sync == 1 || (q->one_off && q->wait)) {
    DX12Zone sync("gpu sync wait");
    frame_fence_value += 1;
    queue->Signal(frame_fence, frame_fence_value);
    dxgi::wait_fence(frame_fence, frame_fence_value, frame_event);
  }
  if (q->primary) {
    DX12Zone frames_zone("wait frames-in-flight (gpu/vsync)");
    wait_for_frame((frame_index + 1) % kDX12FramesInFlight);
  }
}

// --- uploads ---------------------------------------------------------------------------------

void DeviceDX12::submit_immediate(const std::function<void(ID3D12GraphicsCommandList*)>& record) {
  if (upload_open) {
    record(upload_list);
    return;
  }
  VORN_DX12_CHECK(upload_allocator->Reset());
  VORN_DX12_CHECK(upload_list->Reset(upload_allocator, nullptr));
  record(upload_list);
  execute_upload_list();
}

void DeviceDX12::execute_upload_list() {
  VORN_DX12_CHECK(upload_list->Close());
  ID3D12CommandList* lists[] = {upload_list};
  queue->ExecuteCommandLists(1, lists);
  upload_fence_value += 1;
  VORN_DX12_CHECK(queue->Signal(upload_fence, upload_fence_value));
  dxgi::wait_fence(upload_fence, upload_fence_value, upload_event);
}

void DeviceDX12::upload_begin() {
  if (upload_open || !upload_list) return;
  VORN_DX12_CHECK(upload_allocator->Reset());
  VORN_DX12_CHECK(upload_list->Reset(upload_allocator, nullptr));
  upload_open = true;
}

void DeviceDX12::upload_end() {
  if (!upload_open) return;
  execute_upload_list();
  upload_open = false;
  std::vector<std::function<void()>> done;
  done.swap(upload_completions);
  for (std::function<void()>& f : done) f();
}

// --- the swap chain --------------------------------------------------------------------------

void DeviceDX12::resize_swapchain(i32 width, i32 height) {
  if (width <= 0 || height <= 0 || (width == backbuffer_extent[0] && height == backbuffer_extent[1])) return;
  if (!swapchain) return;
  spdlog::info("vorn / render / dx12 / resize_swapchain {}x{}\n", width, height);
  wait_for_frame(0);
  wait_for_frame(1);
  run_deferred_releases();
  for (i32 i = 0; i < swapchain_buffer_count && i < kDX12MaxBackbuffers; ++i) release_com(backbuffers[i]);
  VORN_DX12_CHECK(swapchain->ResizeBuffers((UINT)swapchain_buffer_count, (UINT)width, (UINT)height,
                                           DXGI_FORMAT_UNKNOWN, swapchain_flags));
  for (i32 i = 0; i < swapchain_buffer_count && i < kDX12MaxBackbuffers; ++i) {
    VORN_DX12_CHECK(swapchain->GetBuffer((UINT)i, IID_ID3D12Resource, (void**)&backbuffers[i]));
    backbuffer_states[i] = 0;
    device->CreateRenderTargetView(backbuffers[i], nullptr, backbuffer_rtvs[i]);
    char name[32];
    snprintf(name, sizeof name, "Swapchain %d", i);
    set_debug_name(backbuffers[i], name);
  }
  backbuffer_extent[0] = width;
  backbuffer_extent[1] = height;
  // The old depth and colour targets go with the frame's releases; new ones at the new size.
  u32 depth = dx12_pixel_format_of(swapchain_depth_format);
  destroy_image(swapchain_depth_image);
  swapchain_depth_image = 0;
  if (msaa_samples >= 2 && msaa_color_image) destroy_image(msaa_color_image);
  msaa_color_image = 0;
  make_swapchain_images(depth ? depth : (u32)PixelFormat::depth24Unorm_stencil8);
  backbuffer_index = (i32)swapchain->GetCurrentBackBufferIndex();
  spdlog::info("vorn / render / dx12 / resize_swapchain complete, swap_index={}\n", backbuffer_index);
}

}  // namespace vorn::render::backend
