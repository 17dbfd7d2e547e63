#pragma once

// What the Direct3D 12 suites share: the CPU Vulkan driver kept loaded while vkd3d comes and
// goes (the Vulkan suites' pin), a DeviceDX12 from the window layer's bring-up on its test
// path (the software adapter taken) with or without its heaps and memory allocator, the same
// after its init, and the count of live "render_device" allocators. Include after every other
// header.

#include <cstring>
#include <string>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/vorn.test.support.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::render::backend::dx12_testing {

// Loads the Vulkan driver through a factory of the DXGI layer and pins it (vk_testing), so that
// instances made and destroyed later leave nothing behind. False when no Vulkan driver runs.
inline bool pin_driver() {
  dxgi::Factory* factory = nullptr;
  if (FAILED(dxgi::create_factory(0, &factory))) return false;
  vk_testing::pin_cpu_driver();
  factory->Release();
  return true;
}

// Live scoped allocators named "render_device" (one per device record).
inline i32 render_device_allocators() {
  vn::Array<vn::ScopedEntry> entries(vn::default_allocator());
  vn::list_scoped(entries);
  i32 n = 0;
  for (const vn::ScopedEntry& e : entries)
    if (e.name && strcmp(e.name, "render_device") == 0) ++n;
  return n;
}

// A DeviceDX12 from create_dx12_device's test path on a window of desc's size, with its heaps
// and memory allocator unless `bare`. The end of the scope deletes it and puts the window back.
struct WindowedDevice {
  SDL_Window* saved_window = nullptr;
  DeviceDX12* d = nullptr;
  std::string reason;
  explicit WindowedDevice(const runtime::game::bind::WindowDesc& desc = {}, bool bare = false) {
    using namespace runtime::game::bind;
    if (!pin_driver()) {
      reason = "no Vulkan driver for vkd3d";
      return;
    }
    saved_window = state().window;
    state().window = nullptr;
    d = create_dx12_device(desc, true);
    if (!d) {
      reason = "the bring-up's test path gave no device";
      return;
    }
    if (!bare && (!d->create_descriptor_heaps() || !d->create_gpu_allocator())) reason = "no heaps or allocator";
  }
  ~WindowedDevice() {
    using namespace runtime::game::bind;
    delete d;
    if (reason != "no Vulkan driver for vkd3d") {
      close_window();
      state().window = saved_window;
    }
  }
  WindowedDevice(const WindowedDevice&) = delete;
  WindowedDevice& operator=(const WindowedDevice&) = delete;
  bool ok() const { return d && reason.empty(); }
};

// True (with a SKIP of the suite) when the device could not be made.
inline bool device_skipped(const char* suite, const WindowedDevice& w, const char* what) {
  if (w.ok()) return false;
  VORN_SKIP(suite, what, w.reason.c_str());
  return true;
}

// A bare WindowedDevice after its init (frame 0 current); shut down at the end of the scope.
struct RunningDevice {
  WindowedDevice w;
  DeviceDX12* d = nullptr;
  explicit RunningDevice(const runtime::game::bind::WindowDesc& desc = {}) : w(desc, true) {
    if (!w.d || !w.reason.empty()) return;
    w.d->init(desc);
    d = w.d;
  }
  ~RunningDevice() {
    if (d) d->shutdown();
  }
  RunningDevice(const RunningDevice&) = delete;
  RunningDevice& operator=(const RunningDevice&) = delete;
};

inline bool device_skipped(const char* suite, const RunningDevice& r, const char* what) {
  return device_skipped(suite, r.w, what);
}

// Slots of a heap in use: handed out and not given back.
inline i32 live_slots(i32 used, const vn::Array<i32>& free) { return used - (i32)free.count; }

}  // namespace vorn::render::backend::dx12_testing
