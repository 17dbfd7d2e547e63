#pragma once

// The engine's DXGI layer over vkd3d: a factory whose adapters are the Vulkan devices of one
// vkd3d instance (listed through the engine's Vulkan loader), the Direct3D 12 device made on a
// chosen adapter, and a swap chain of committed back buffers for an SDL window whose Present
// copies the current buffer into the window's surface.
//
// The calls keep DXGI's names, arguments and results where the engine uses them; objects are
// counted references (AddRef/Release). Tearing is never offered. Include after every other
// header (it includes vorn.d3d12.h).

#include <vector>

#include "core/runtime/core/vn/types.h"

struct SDL_Window;

#include "core/runtime/bind/vorn.d3d12.h"

namespace vorn::dxgi {

// Flags and values of the calls below (DXGI's numbers).
constexpr UINT kCreateFactoryDebug = 0x1;          // DXGI_CREATE_FACTORY_DEBUG
constexpr UINT kAdapterFlagSoftware = 0x2;         // DXGI_ADAPTER_FLAG_SOFTWARE
constexpr UINT kGpuPreferenceHighPerformance = 2;  // DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE
constexpr UINT kFeaturePresentAllowTearing = 0;    // DXGI_FEATURE_PRESENT_ALLOW_TEARING
constexpr UINT kSwapChainFlagAllowTearing = 0x800; // DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING
constexpr UINT kUsageRenderTargetOutput = 0x20;    // DXGI_USAGE_RENDER_TARGET_OUTPUT
constexpr UINT kScalingStretch = 0;                // DXGI_SCALING_STRETCH
constexpr UINT kSwapEffectFlipDiscard = 4;         // DXGI_SWAP_EFFECT_FLIP_DISCARD
constexpr UINT kAlphaModeIgnore = 3;               // DXGI_ALPHA_MODE_IGNORE
constexpr UINT kMwaNoAltEnter = 0x2;               // DXGI_MWA_NO_ALT_ENTER
constexpr UINT kPresentAllowTearing = 0x200;       // DXGI_PRESENT_ALLOW_TEARING
constexpr UINT kMaxBuffers = 16;

// DXGI_ADAPTER_DESC1.
struct AdapterDesc1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
};

// DXGI_SWAP_CHAIN_DESC1.
struct SwapChainDesc1 {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  BOOL Stereo;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage;
  UINT BufferCount;
  UINT Scaling;
  UINT SwapEffect;
  UINT AlphaMode;
  UINT Flags;
};

// A counted reference: Release deletes the object when the last reference goes.
class Object {
 public:
  virtual ~Object() = default;
  ULONG AddRef() { return ++refs_; }
  ULONG Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ULONG refs_ = 1;
};

// One Vulkan device of the factory's instance.
class Adapter final : public Object {
 public:
  Adapter(vkd3d_instance* instance, VkPhysicalDevice physical_device, const AdapterDesc1& desc);
  ~Adapter() override;
  HRESULT GetDesc1(AdapterDesc1* out) const;

  vkd3d_instance* instance() const { return instance_; }
  VkPhysicalDevice physical_device() const { return physical_device_; }
  // The Vulkan device type (VkPhysicalDeviceType), kept for the preference order.
  i32 vk_type = 0;

 private:
  vkd3d_instance* instance_;
  VkPhysicalDevice physical_device_;
  AdapterDesc1 desc_;
};

class SwapChain;

class Factory final : public Object {
 public:
  Factory(vkd3d_instance* instance, UINT flags);
  ~Factory() override;

  // DXGI_ERROR_NOT_FOUND past the last adapter. The plain order is the Vulkan listing's;
  // high performance puts discrete, then integrated, virtual, other and CPU devices first.
  HRESULT EnumAdapters1(UINT index, Adapter** out);
  HRESULT EnumAdapterByGpuPreference(UINT index, UINT preference, Adapter** out);
  // Tearing: S_OK with FALSE written (never offered here); other features E_INVALIDARG.
  HRESULT CheckFeatureSupport(UINT feature, void* data, UINT size);
  // Back buffers of desc (a width or height of 0 takes the window's size in pixels), made on
  // the queue's device.
  HRESULT CreateSwapChainForHwnd(ID3D12CommandQueue* queue, SDL_Window* window, const SwapChainDesc1* desc,
                                 const void* fullscreen_desc, const void* restrict_to_output, SwapChain** out);
  // Full-screen switching is the window layer's here: the call only checks its arguments.
  HRESULT MakeWindowAssociation(SDL_Window* window, UINT flags);

  UINT flags() const { return flags_; }
  size_t adapter_count() const { return adapters_.size(); }

 private:
  vkd3d_instance* instance_;
  UINT flags_;
  std::vector<Adapter*> adapters_;
};

class SwapChain final : public Object {
 public:
  ~SwapChain() override;
  HRESULT GetDesc1(SwapChainDesc1* out) const;
  // A new reference to back buffer `index`.
  HRESULT GetBuffer(UINT index, REFIID iid, void** out);
  UINT GetCurrentBackBufferIndex() const { return current_; }
  // Waits for the queue, copies the current buffer into the window's surface (nothing without
  // a window) and moves on to the next buffer. DXGI_ERROR_INVALID_CALL for tearing flags.
  HRESULT Present(UINT sync_interval, UINT flags);
  // Remakes the buffers (a count of 0 keeps the count, DXGI_FORMAT_UNKNOWN the format, a size
  // of 0 takes the window's); the caller holds no reference to the old ones.
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags);

 private:
  friend class Factory;
  SwapChain(ID3D12Device* device, ID3D12CommandQueue* queue, SDL_Window* window);
  HRESULT make_buffers();
  void release_buffers();
  HRESULT copy_to_window(ID3D12Resource* buffer);

  ID3D12Device* device_ = nullptr;
  ID3D12CommandQueue* queue_ = nullptr;
  SDL_Window* window_ = nullptr;
  SwapChainDesc1 desc_{};
  ID3D12Resource* buffers_[kMaxBuffers] = {};
  UINT current_ = 0;
  // The read-back of Present, made on first use.
  ID3D12CommandAllocator* copy_allocator_ = nullptr;
  ID3D12GraphicsCommandList* copy_list_ = nullptr;
  ID3D12Resource* readback_ = nullptr;
  UINT64 readback_size_ = 0;
  ID3D12Fence* fence_ = nullptr;
  UINT64 fence_value_ = 0;
  HANDLE event_ = nullptr;
};

// CreateDXGIFactory2: a vkd3d instance (its events signalled through vkd3d_signal_event) and
// one adapter per Vulkan device. Fails with the instance's result when no Vulkan driver runs.
HRESULT create_factory(UINT flags, Factory** out);

// D3D12CreateDevice on the adapter's Vulkan device at `level` (vkd3d-utils' own entry ignores
// its adapter). With a null `out` it only answers whether the device can be made.
HRESULT create_device(Adapter* adapter, D3D_FEATURE_LEVEL level, REFIID iid, void** out);

// Waits for `value` on `fence` through `event` (vkd3d events wait without a timeout only).
HRESULT wait_fence(ID3D12Fence* fence, UINT64 value, HANDLE event);

}  // namespace vorn::dxgi
