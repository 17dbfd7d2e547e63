#pragma once

// The Direct3D 12 benchmarks' one device: made on first use on the bring-up's test path (the
// software adapter taken) and initialised; null without a Vulkan driver. And the string table
// started ahead of a fixture's members. Include after every other header (it brings
// vorn.d3d12.h).

#include "core/runtime/bind/vorn.runtime.sdl3.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::bench {

// A member first in a fixture: the string table up before the members that intern names.
struct StringsStarted {
  StringsStarted() {
    if (!strings::initialized()) strings::init();
  }
};

inline render::backend::DeviceDX12* dx12_device() {
  static render::backend::DeviceDX12* d = [] {
    runtime::game::bind::WindowDesc desc;
    desc.width = 320;
    desc.height = 200;
    render::backend::DeviceDX12* made = runtime::game::bind::create_dx12_device(desc, true);
    if (made) made->init(desc);
    return made;
  }();
  return d;
}

}  // namespace vorn::bench
