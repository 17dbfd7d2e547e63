// The Direct3D 12 bring-up of the window layer: the window, the debug layer when asked, the
// DXGI factory, the adapter search, the device, the main queue, tearing and the swap chain,
// all handed to a new DeviceDX12. Every failure logs its line, releases what was made and
// answers null.

#include <SDL2/SDL.h>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.settings.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::runtime::game::bind {

namespace {

// The levels asked for, highest first: vkd3d's headers end at 12_1, and its devices here take
// 11_0 only.
constexpr D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_0,
                                                D3D_FEATURE_LEVEL_11_0};

template <typename T>
void release_local(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

render::backend::Device* open_dx12_device(WindowDesc desc) { return create_dx12_device(desc); }

render::backend::DeviceDX12* create_dx12_device(WindowDesc desc, bool take_software_adapter) {
  using namespace render::backend;
  // 1-3: the device object, SDL, the window and its native handle (the SDL window here).
  auto* device = new DeviceDX12();
  init_sdl();
  create_window(desc, 0, false);
  SDL_Window* window = state().window;

  dxgi::Factory* factory = nullptr;
  dxgi::Adapter* adapter = nullptr;
  auto fail = [&](const char* line) -> DeviceDX12* {
    spdlog::error("vorn / render / dx12 / {}\n", line);
    release_local(adapter);
    release_local(factory);
    delete device;
    return nullptr;
  };

  // 4: the debug layer (vkd3d answers E_NOTIMPL: skipped silently, as a missing layer is).
  device->debug_layer = settings::initialized() ? settings::get_bool(kDX12DebugSetting, true) : true;
  if (device->debug_layer) {
    ID3D12Debug* debug = nullptr;
    if (SUCCEEDED(D3D12GetDebugInterface(IID_ID3D12Debug, (void**)&debug)) && debug) debug->EnableDebugLayer();
    release_local(debug);
  }

  // 5-6: the factory (it enumerates by preference too).
  if (FAILED(dxgi::create_factory(device->debug_layer ? dxgi::kCreateFactoryDebug : 0, &factory)))
    return fail("DXGI factory creation failed!");

  // 7: the first hardware adapter in high-performance order that takes one of the levels.
  D3D_FEATURE_LEVEL level = (D3D_FEATURE_LEVEL)0;
  for (UINT i = 0;; ++i) {
    if (FAILED(factory->EnumAdapterByGpuPreference(i, dxgi::kGpuPreferenceHighPerformance, &adapter))) break;
    dxgi::AdapterDesc1 ad{};
    adapter->GetDesc1(&ad);
    if ((ad.Flags & dxgi::kAdapterFlagSoftware) && !take_software_adapter) {
      release_local(adapter);
      continue;
    }
    for (D3D_FEATURE_LEVEL l : kFeatureLevels)
      if (SUCCEEDED(dxgi::create_device(adapter, l, IID_ID3D12Device, nullptr))) {
        level = l;
        break;
      }
    if (level) break;
    release_local(adapter);
  }
  // 8-10: the device on it.
  if (!adapter) return fail("failed to find a D3D12 capable adapter!");
  if (FAILED(dxgi::create_device(adapter, level, IID_ID3D12Device, (void**)&device->device)))
    return fail("device creation failed!");
  device->feature_level = level;
  device->adapter = adapter;
  adapter = nullptr;

  // 11: the main queue.
  D3D12_COMMAND_QUEUE_DESC qd{};
  qd.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  qd.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  qd.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  qd.NodeMask = 0;
  if (FAILED(device->device->CreateCommandQueue(&qd, IID_ID3D12CommandQueue, (void**)&device->queue)))
    return fail("command queue creation failed!");
  DeviceDX12::set_debug_name(device->queue, "CommandQueue:Main");

  // 12: tearing (never offered by this layer).
  BOOL tearing = FALSE;
  if (SUCCEEDED(factory->CheckFeatureSupport(dxgi::kFeaturePresentAllowTearing, &tearing, sizeof tearing)) &&
      tearing) {
    device->tearing_supported = true;
    device->swapchain_flags |= dxgi::kSwapChainFlagAllowTearing;
    spdlog::info("vorn / render / dx12 / tearing (VRR) supported\n");
  }

  // 13-16: the swap chain at the window's size in pixels.
  i32 w = desc.width, h = desc.height;
  drawable_size(&w, &h);
  dxgi::SwapChainDesc1 sd{};
  sd.Width = (UINT)(w > 0 ? w : 0);
  sd.Height = (UINT)(h > 0 ? h : 0);
  sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.Stereo = FALSE;
  sd.SampleDesc.Count = 1;
  sd.SampleDesc.Quality = 0;
  sd.BufferUsage = dxgi::kUsageRenderTargetOutput;
  sd.BufferCount = (UINT)device->swapchain_buffer_count;
  sd.Scaling = dxgi::kScalingStretch;
  sd.SwapEffect = dxgi::kSwapEffectFlipDiscard;
  sd.AlphaMode = dxgi::kAlphaModeIgnore;
  sd.Flags = device->swapchain_flags;
  if (FAILED(factory->CreateSwapChainForHwnd(device->queue, window, &sd, nullptr, nullptr, &device->swapchain)))
    return fail("Swap chain creation failed!");

  // 17-18: no Alt+Enter switching by DXGI; the factory is not kept.
  factory->MakeWindowAssociation(window, dxgi::kMwaNoAltEnter);
  release_local(factory);
  return device;
}

}  // namespace vorn::runtime::game::bind
