#pragma once

// A renderer on the null device for the render benchmarks: memory and strings started when
// they are not running, the renderer made current, a shader library defined and a vertex
// format of one float3 attribute (12-byte stride). Shut down and made not current at the end.

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "shader_compiler/driver/emslc.library.testing.h"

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
    define(library_name, library, format_name, attribute);
  }
  // The library made by `make_library` once the services run (writing a library from a
  // module interns its names, as does the attribute's name).
  NullDeviceRenderer(ID32 library_name, std::vector<uint8_t> (*make_library)(), ID32 format_name,
                     const char* attribute)
      : NullDeviceRenderer() {
    define(library_name, make_library(), format_name, strings::add(attribute));
  }
  void define(ID32 library_name, const std::vector<uint8_t>& library, ID32 format_name, ID32 attribute) {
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

// A library laid out so its basis is instanced: the block `type` with one field, instanced at
// material rate and read as the storage buffer "<input>_inst" (its fields are found as
// "<input>.<field>"), and the block "<type>Draw" (the world) at draw rate.
inline std::vector<uint8_t> instanced_library(const std::string& input, const std::string& type,
                                              const std::string& field, const std::string& field_type) {
  auto buffer = [](const std::string& name, const std::string& block, i32 binding, const std::string& member,
                   const std::string& member_type) {
    emslc::FunctionInput in;
    in.name = name;
    in.type = block;
    in.binding = binding;
    in.is_buffer = 2;
    in.resources[emslc::ResourceKind::Uniform].push_back({member, member_type, name, name, member, 0, 0, 0, -1});
    return in;
  };
  const std::vector<emslc::FunctionInput> inputs = {buffer(input + "_inst", type, 0, field, field_type),
                                                    buffer("draw", type + "Draw", 1, "world", "mat4")};
  emslc::NodePtr module = emslc::testing::module_of("#material #instanced input " + type + " { " + field_type + " " +
                                                    field + " }\n#draw #instanced input " + type +
                                                    "Draw { mat4 world }\n");
  auto vs = emslc::testing::glsl_function("vs", "void main() {}", inputs);
  auto fs = emslc::testing::glsl_function("fs", "void main() {}", inputs);
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
}

}  // namespace vorn::bench
