// The DXGI layer: the factory with its adapters (the Vulkan devices of a vkd3d instance), the
// device on a chosen adapter, and the swap chain whose Present copies into the SDL window.
// This unit defines the interface ids of the Direct3D 12 headers (INITGUID).

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.vk.loader.h"

#define INITGUID
#include "core/runtime/bind/vorn.dxgi.h"

namespace vorn::dxgi {

namespace {

// Preference rank of a Vulkan device type for high performance (lower first).
i32 performance_rank(i32 vk_type) {
  switch (vk_type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 4;
    default: return 3;
  }
}

HRESULT hand_out(Adapter* adapter, Adapter** out) {
  if (!out) return E_POINTER;
  adapter->AddRef();
  *out = adapter;
  return S_OK;
}

// The window's size in pixels (0 x 0 without a window).
void window_pixels(SDL_Window* window, UINT* w, UINT* h) {
  int pw = 0, ph = 0;
  if (window) SDL_GetWindowSizeInPixels(window, &pw, &ph);
  *w = pw > 0 ? (UINT)pw : 0;
  *h = ph > 0 ? (UINT)ph : 0;
}

template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

// --- adapters and the factory ------------------------------------------------------------

Adapter::Adapter(vkd3d_instance* instance, VkPhysicalDevice physical_device, const AdapterDesc1& desc)
    : instance_(instance), physical_device_(physical_device), desc_(desc) {
  vkd3d_instance_incref(instance_);
}

Adapter::~Adapter() { vkd3d_instance_decref(instance_); }

HRESULT Adapter::GetDesc1(AdapterDesc1* out) const {
  if (!out) return E_INVALIDARG;
  *out = desc_;
  return S_OK;
}

Factory::Factory(vkd3d_instance* instance, UINT flags) : instance_(instance), flags_(flags) {
  // The engine's loader has one table, which the Vulkan device uses too: list through it and
  // put it back as it was.
  vk::Functions saved = vk::snapshot();
  if (vk::open()) {
    VkInstance vk_instance = vkd3d_instance_get_vk_instance(instance_);
    vk::load_instance(vk_instance);
    const vk::Functions& f = vk::fn();
    u32 count = 0;
    if (f.EnumeratePhysicalDevices) f.EnumeratePhysicalDevices(vk_instance, &count, nullptr);
    std::vector<VkPhysicalDevice> handles(count);
    if (count) f.EnumeratePhysicalDevices(vk_instance, &count, handles.data());
    for (u32 i = 0; i < count; ++i) {
      VkPhysicalDeviceProperties p{};
      f.GetPhysicalDeviceProperties(handles[i], &p);
      AdapterDesc1 desc{};
      for (u32 c = 0; c < 127 && p.deviceName[c]; ++c) desc.Description[c] = (WCHAR)(unsigned char)p.deviceName[c];
      desc.VendorId = p.vendorID;
      desc.DeviceId = p.deviceID;
      desc.AdapterLuid.LowPart = i + 1;
      desc.Flags = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ? kAdapterFlagSoftware : 0;
      auto* adapter = new Adapter(instance_, handles[i], desc);
      adapter->vk_type = (i32)p.deviceType;
      adapters_.push_back(adapter);
    }
  }
  vk::restore(saved);
}

Factory::~Factory() {
  for (Adapter* a : adapters_) a->Release();
  vkd3d_instance_decref(instance_);
}

HRESULT Factory::EnumAdapters1(UINT index, Adapter** out) {
  if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
  return hand_out(adapters_[index], out);
}

HRESULT Factory::EnumAdapterByGpuPreference(UINT index, UINT preference, Adapter** out) {
  if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
  std::vector<Adapter*> order = adapters_;
  if (preference == kGpuPreferenceHighPerformance)
    std::stable_sort(order.begin(), order.end(),
                     [](Adapter* a, Adapter* b) { return performance_rank(a->vk_type) < performance_rank(b->vk_type); });
  return hand_out(order[index], out);
}

HRESULT Factory::CheckFeatureSupport(UINT feature, void* data, UINT size) {
  if (feature != kFeaturePresentAllowTearing || !data || size != sizeof(BOOL)) return E_INVALIDARG;
  *(BOOL*)data = FALSE;
  return S_OK;
}

HRESULT Factory::CreateSwapChainForHwnd(ID3D12CommandQueue* queue, SDL_Window* window, const SwapChainDesc1* desc,
                                        const void*, const void*, SwapChain** out) {
  if (!queue || !desc || !out) return DXGI_ERROR_INVALID_CALL;
  *out = nullptr;
  if (desc->BufferCount < 2 || desc->BufferCount > kMaxBuffers || desc->SampleDesc.Count != 1 ||
      (desc->Flags & kSwapChainFlagAllowTearing))
    return DXGI_ERROR_INVALID_CALL;
  ID3D12Device* device = nullptr;
  if (FAILED(queue->GetDevice(IID_ID3D12Device, (void**)&device))) return DXGI_ERROR_INVALID_CALL;
  auto* chain = new SwapChain(device, queue, window);
  device->Release();
  chain->desc_ = *desc;
  HRESULT hr = chain->make_buffers();
  if (FAILED(hr)) {
    chain->Release();
    return hr;
  }
  *out = chain;
  return S_OK;
}

HRESULT Factory::MakeWindowAssociation(SDL_Window* window, UINT flags) {
  (void)flags;
  return window ? S_OK : DXGI_ERROR_INVALID_CALL;
}

HRESULT create_factory(UINT flags, Factory** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  vkd3d_instance_create_info info{};
  info.type = VKD3D_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pfn_signal_event = vkd3d_signal_event;
  info.wchar_size = sizeof(WCHAR);
  vkd3d_instance* instance = nullptr;
  HRESULT hr = vkd3d_create_instance(&info, &instance);
  if (FAILED(hr)) return hr;
  *out = new Factory(instance, flags);
  return S_OK;
}

HRESULT create_device(Adapter* adapter, D3D_FEATURE_LEVEL level, REFIID iid, void** out) {
  if (!adapter) return E_INVALIDARG;
  vkd3d_device_create_info info{};
  info.type = VKD3D_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.minimum_feature_level = level;
  info.instance = adapter->instance();
  info.vk_physical_device = adapter->physical_device();
  AdapterDesc1 desc{};
  adapter->GetDesc1(&desc);
  info.adapter_luid = desc.AdapterLuid;
  void* device = nullptr;
  HRESULT hr = vkd3d_create_device(&info, iid, &device);
  if (FAILED(hr)) return hr;
  if (out)
    *out = device;
  else
    ((IUnknown*)device)->Release();
  return out ? S_OK : S_FALSE;
}

HRESULT wait_fence(ID3D12Fence* fence, UINT64 value, HANDLE event) {
  if (fence->GetCompletedValue() >= value) return S_OK;
  HRESULT hr = fence->SetEventOnCompletion(value, event);
  if (FAILED(hr)) return hr;
  return vkd3d_wait_event(event, VKD3D_INFINITE) == VKD3D_WAIT_OBJECT_0 ? S_OK : E_FAIL;
}

// --- the swap chain ----------------------------------------------------------------------

SwapChain::SwapChain(ID3D12Device* device, ID3D12CommandQueue* queue, SDL_Window* window)
    : device_(device), queue_(queue), window_(window) {
  device_->AddRef();
  queue_->AddRef();
}

SwapChain::~SwapChain() {
  // The GPU may still read the buffers: wait for the queue first.
  if (fence_ && event_) {
    queue_->Signal(fence_, ++fence_value_);
    wait_fence(fence_, fence_value_, event_);
  }
  release_buffers();
  release(copy_list_);
  release(copy_allocator_);
  release(readback_);
  release(fence_);
  if (event_) vkd3d_destroy_event(event_);
  release(queue_);
  release(device_);
}

void SwapChain::release_buffers() {
  for (ID3D12Resource*& b : buffers_) release(b);
}

HRESULT SwapChain::make_buffers() {
  UINT w = desc_.Width, h = desc_.Height;
  if (w == 0 || h == 0) {
    UINT ww = 0, wh = 0;
    window_pixels(window_, &ww, &wh);
    if (w == 0) w = ww;
    if (h == 0) h = wh;
  }
  if (w == 0 || h == 0) return DXGI_ERROR_INVALID_CALL;
  desc_.Width = w;
  desc_.Height = h;
  D3D12_HEAP_PROPERTIES heap = d3d12::heap_properties(D3D12_HEAP_TYPE_DEFAULT);
  D3D12_RESOURCE_DESC rd{};
  rd.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  rd.Width = w;
  rd.Height = h;
  rd.DepthOrArraySize = 1;
  rd.MipLevels = 1;
  rd.Format = desc_.Format;
  rd.SampleDesc.Count = 1;
  rd.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  rd.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  for (UINT i = 0; i < desc_.BufferCount; ++i) {
    HRESULT hr = device_->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &rd, D3D12_RESOURCE_STATE_PRESENT,
                                                  nullptr, IID_ID3D12Resource, (void**)&buffers_[i]);
    if (FAILED(hr)) {
      release_buffers();
      return hr;
    }
  }
  current_ = 0;
  return S_OK;
}

HRESULT SwapChain::GetDesc1(SwapChainDesc1* out) const {
  if (!out) return E_INVALIDARG;
  *out = desc_;
  return S_OK;
}

HRESULT SwapChain::GetBuffer(UINT index, REFIID iid, void** out) {
  if (!out || index >= desc_.BufferCount || !buffers_[index]) return DXGI_ERROR_INVALID_CALL;
  return buffers_[index]->QueryInterface(iid, out);
}

HRESULT SwapChain::copy_to_window(ID3D12Resource* buffer) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return S_OK;  // a driver without window surfaces shows nothing
  Uint32 source_format = desc_.Format == DXGI_FORMAT_R8G8B8A8_UNORM   ? SDL_PIXELFORMAT_ABGR8888
                         : desc_.Format == DXGI_FORMAT_B8G8R8A8_UNORM ? SDL_PIXELFORMAT_ARGB8888
                                                                      : 0;
  if (!source_format) return S_OK;
  D3D12_RESOURCE_DESC rd;
  buffer->GetDesc(&rd);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT rows = 0;
  UINT64 row_bytes = 0, total = 0;
  device_->GetCopyableFootprints(&rd, 0, 1, 0, &footprint, &rows, &row_bytes, &total);
  HRESULT hr = S_OK;
  if (!fence_) {
    hr = device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, (void**)&fence_);
    if (FAILED(hr)) return hr;
    event_ = vkd3d_create_event();
  }
  if (!copy_allocator_) {
    hr = device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                         (void**)&copy_allocator_);
    if (FAILED(hr)) return hr;
    hr = device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, copy_allocator_, nullptr,
                                    IID_ID3D12GraphicsCommandList, (void**)&copy_list_);
    if (FAILED(hr)) return hr;
    copy_list_->Close();
  }
  if (readback_size_ < total) {
    release(readback_);
    D3D12_HEAP_PROPERTIES heap = d3d12::heap_properties(D3D12_HEAP_TYPE_READBACK);
    D3D12_RESOURCE_DESC bd = d3d12::buffer_desc(total);
    hr = device_->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bd, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                          IID_ID3D12Resource, (void**)&readback_);
    if (FAILED(hr)) return hr;
    readback_size_ = total;
  }
  copy_allocator_->Reset();
  copy_list_->Reset(copy_allocator_, nullptr);
  d3d12::transition(copy_list_, buffer, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION dst{};
  dst.pResource = readback_;
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION src{};
  src.pResource = buffer;
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src.SubresourceIndex = 0;
  copy_list_->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  d3d12::transition(copy_list_, buffer, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_PRESENT);
  copy_list_->Close();
  ID3D12CommandList* lists[] = {copy_list_};
  queue_->ExecuteCommandLists(1, lists);
  queue_->Signal(fence_, ++fence_value_);
  hr = wait_fence(fence_, fence_value_, event_);
  if (FAILED(hr)) return hr;
  void* mapped = nullptr;
  D3D12_RANGE read{0, (SIZE_T)total};
  hr = readback_->Map(0, &read, &mapped);
  if (FAILED(hr)) return hr;
  int w = std::min(surface->w, (int)footprint.Footprint.Width);
  int h = std::min(surface->h, (int)footprint.Footprint.Height);
  bool locked = SDL_MUSTLOCK(surface) ? SDL_LockSurface(surface) == 0 : true;
  if (locked && w > 0 && h > 0)
    SDL_ConvertPixels(w, h, source_format, mapped, (int)footprint.Footprint.RowPitch, surface->format->format,
                      surface->pixels, surface->pitch);
  if (SDL_MUSTLOCK(surface) && locked) SDL_UnlockSurface(surface);
  D3D12_RANGE none{0, 0};
  readback_->Unmap(0, &none);
  SDL_UpdateWindowSurface(window_);
  return S_OK;
}

HRESULT SwapChain::Present(UINT sync_interval, UINT flags) {
  (void)sync_interval;
  if (flags & kPresentAllowTearing) return DXGI_ERROR_INVALID_CALL;
  if (window_) {
    HRESULT hr = copy_to_window(buffers_[current_]);
    if (FAILED(hr)) return hr;
  }
  current_ = (current_ + 1) % desc_.BufferCount;
  return S_OK;
}

HRESULT SwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) {
  if (count > kMaxBuffers || (count == 1) || (flags & kSwapChainFlagAllowTearing)) return DXGI_ERROR_INVALID_CALL;
  for (ID3D12Resource* b : buffers_) {
    if (!b) continue;
    // The caller must have let go of every buffer: only the chain's own reference is left.
    b->AddRef();
    if (b->Release() != 1) return DXGI_ERROR_INVALID_CALL;
  }
  if (fence_ && event_) {
    queue_->Signal(fence_, ++fence_value_);
    wait_fence(fence_, fence_value_, event_);
  }
  SwapChainDesc1 saved = desc_;
  release_buffers();
  if (count) desc_.BufferCount = count;
  if (format != DXGI_FORMAT_UNKNOWN) desc_.Format = format;
  desc_.Width = width;
  desc_.Height = height;
  desc_.Flags = flags;
  HRESULT hr = make_buffers();
  if (FAILED(hr)) {
    desc_ = saved;
    if (FAILED(make_buffers())) spdlog::error("vorn / dxgi / the swap chain lost its buffers\n");
  }
  return hr;
}

}  // namespace vorn::dxgi
