#pragma once

// A renderer on the null device for the render benchmarks: memory and strings started when
// they are not running, the renderer made current, a shader library defined and a vertex
// format of one float3 attribute (12-byte stride). Shut down and made not current at the end.

#include <cstdint>
#include <vector>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::bench {

struct NullDeviceRenderer {
  render::backend::DeviceNone device;
  render::Renderer* r = nullptr;
  // The renderer alone.
  NullDeviceRenderer() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!strings::initialized()) strings::init();
    runtime::game::bind::WindowDesc window;
    device.init(window);
    r = render::init(&device);
    render::set_current(r);
  }
  NullDeviceRenderer(ID32 library_name, std::vector<uint8_t> library, ID32 format_name, ID32 attribute)
      : NullDeviceRenderer() {
    render::define_zede_library(library_name, library.data(), (i32)library.size());
    render::VertexFormat f{};
    f.attributes[0] = {attribute, 15, 0, 0, 0};
    f.strides[0] = 12;
    render::define_vertex_format(format_name, f);
  }
  ~NullDeviceRenderer() {
    render::shutdown(r);
    render::set_current(nullptr);
  }
  NullDeviceRenderer(const NullDeviceRenderer&) = delete;
  NullDeviceRenderer& operator=(const NullDeviceRenderer&) = delete;
};

}  // namespace vorn::bench
