#pragma once

// Helpers shared by the OpenGL device suites: a device on the stand-in driver, a device on a
// real context in a hidden window (one SKIP line with the reason when there is none), scopes
// that put back what a device changes beyond itself, a vertex array for a scope's draws, and
// GLSL libraries and state builds.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/bind/vorn.gl.context.h"
#include "core/runtime/bind/vorn.gl.fake.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.library.testing.h"

namespace vorn::render::backend::gl_testing {

// Sets an integer setting for one scope and removes it again.
struct IntSetting {
  ID32 key;
  explicit IntSetting(ID32 k, i32 value) : key(k) {
    if (settings::initialized()) settings::set_int32(key, value, false);
  }
  ~IntSetting() {
    if (settings::initialized()) settings::remove(key);
  }
};

// What a device changes beyond itself: the handler table and the binding caches.
struct GlobalsScope {
  CommandHandler handlers[kCommandKinds];
  GLStateCache cache;
  GlobalsScope() : cache(gl_cache()) {
    memcpy(handlers, g_command_handlers, sizeof(handlers));
    gl_cache_reset();
  }
  ~GlobalsScope() {
    memcpy(g_command_handlers, handlers, sizeof(handlers));
    gl_cache() = cache;
  }
};

// A device on the stand-in driver.
struct FakeDevice {
  GlobalsScope globals;
  gl::fake::Driver driver;
  gl::fake::Scope scope;
  DeviceGL device;
  explicit FakeDevice(i32 major = 4, i32 minor = 5, bool init = true) : driver(make(major, minor)), scope(driver) {
    if (init) {
      device.init(runtime::game::bind::WindowDesc{});
      driver.log.clear();
      driver.calls.clear();
    }
  }
  static gl::fake::Driver make(i32 major, i32 minor) {
    gl::fake::Driver d;
    d.major = major, d.minor = minor;
    return d;
  }
  ~FakeDevice() { device.shutdown(); }
};

// A device on a real context; `ok` false (and one SKIP line for `suite` written) without one.
struct RealDevice {
  GlobalsScope globals;
  gl::HiddenContext context;
  DeviceGL* device = nullptr;
  bool ok = false;
  RealDevice(const char* suite, const char* what, bool init = true) {
    if (!context.ok()) {
      std::string d = std::string(what) + ": no OpenGL 4.5 context, GL case skipped";
      vorn::test::skip(suite, d.c_str(), context.reason(), __FILE__, __LINE__);
      return;
    }
    ok = true;
    device = new DeviceGL();
    if (init) device->init(runtime::game::bind::WindowDesc{});
  }
  ~RealDevice() {
    if (!device) return;
    device->shutdown();
    delete device;
  }
  RealDevice(const RealDevice&) = delete;
  RealDevice& operator=(const RealDevice&) = delete;
};

// Programs and states for the GL suites: ids interned for their texts, GLSL libraries written
// by the shader library writer and read back by the renderer's reader, state records and builds.

inline ID32 intern(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

inline emslc::FunctionInput input(const char* name, const char* block, int kind) {
  emslc::FunctionInput in;
  in.name = name;
  in.type = block;
  in.is_buffer = kind;
  return in;
}

// A library read back from the writer's bytes: one section of GLSL functions (input blocks from
// `module_text`).
struct Library {
  ZEDELibrary* lib = nullptr;
  Library(const char* name, std::vector<emslc::FunctionOutput> functions, const char* backend = "glsl.450",
          const char* module_text = "input Material { float4 base }\n") {
    intern(name);
    intern(backend);
    for (const emslc::FunctionOutput& f : functions) intern(f.name.c_str());
    emslc::NodePtr module = emslc::testing::module_of(module_text);
    std::vector<uint8_t> bytes = emslc::write_library(*module, {emslc::TargetResult{backend, functions, {}}});
    lib = zede_library_read(vn::default_allocator(), intern(name), bytes.data(), (i64)bytes.size()).library;
  }
  ~Library() {
    if (lib) zede_library_free(vn::default_allocator(), lib);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

inline emslc::FunctionOutput fn(const char* name, const char* code, std::vector<emslc::FunctionInput> inputs = {}) {
  return emslc::testing::glsl_function(name, code, std::move(inputs));
}

// A state record with these stages and attributes (name, format) in slots 0, 1, ...; a null
// name leaves its slot empty.
inline RenderStateInfo state_info(ID32 lib, const char* vs, const char* fs,
                           std::vector<std::pair<const char*, u32>> attributes = {}) {
  RenderStateInfo info;
  memset((void*)&info.format, 0, sizeof(info.format));
  info.vertex = StageFunction{lib, intern(vs)};
  info.fragment = StageFunction{lib, intern(fs)};
  for (size_t s = 0; s < attributes.size(); ++s) {
    if (!attributes[s].first) continue;
    info.format.attributes[s].name = intern(attributes[s].first);
    info.format.attributes[s].format = attributes[s].second;
  }
  return info;
}

// The three stage libraries of a build, for one call.
struct Stages {
  const ZEDELibrary* libs[3];
};

inline RenderState build(DeviceGL& d, const RenderStateInfo& info, const ZEDELibrary* lib, RenderStateBuild* out = nullptr) {
  RenderState s = 0;
  d.render_state_reserve(&s, info);
  RenderStateBuild b;
  d.build_render_state(s, info, Stages{{lib, lib, nullptr}}.libs, &b);
  if (out) *out = b;
  return s;
}


// A one-row uniform input buffer of the library's block `block` (bound as `input`), 0 when the
// library has no such block.
inline InputBuffer row_buffer(DeviceGL& d, const ZEDELibrary* lib, const char* block, const char* input) {
  const ZEDEInputBlock* found = nullptr;
  for (const ZEDEInputBlock* b : lib->input_blocks)
    if (b && b->name && strcmp(b->name, block) == 0) found = b;
  InputBuffer h = 0;
  if (found)
    d.create_input_buffer(&h, found, InputBufferDesc{0, lib->id, found->name_id, intern(input), 1, BufferUsage::uniform});
  return h;
}

// A vertex array object bound for one scope: a core context draws nothing without one.
struct VertexArray {
  u32 vao = 0;
  VertexArray() {
    gl::fn().GenVertexArrays(1, &vao);
    gl::fn().BindVertexArray(vao);
  }
  ~VertexArray() { gl::fn().BindVertexArray(0); }
  VertexArray(const VertexArray&) = delete;
  VertexArray& operator=(const VertexArray&) = delete;
};

// No pending GL error.
inline bool gl_clean() { return gl::fn().GetError() == gl::kNoError; }

// Position of the first fake-driver call equal to `line` from `from` on, or -1.
inline i64 call_at(const gl::fake::Driver& d, const std::string& line, i64 from = 0) {
  for (i64 i = from < 0 ? 0 : from; i < (i64)d.calls.size(); ++i)
    if (d.calls[(size_t)i] == line) return i;
  return -1;
}

// How many fake-driver calls are to `name`.
inline i32 calls_named(const gl::fake::Driver& d, const char* name) {
  i32 n = 0;
  size_t len = strlen(name);
  for (const std::string& c : d.calls)
    if (c.compare(0, len, name) == 0 && (c.size() == len || c[len] == ' ')) n += 1;
  return n;
}

// An rgba8 2D image of size x size on the device, and a pass that clears it as colour target 0.
inline RenderPassInfo clear_target_pass(DeviceGL& d, u32 size, Image* target) {
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = size;
  *target = 0;
  d.create_image(target, desc);
  RenderPassInfo pass;
  pass.color[0].image = *target;
  pass.color[0].load_action = (u32)LoadAction::clear;
  return pass;
}

// Records into one command buffer of a frame queue (its start and end included) and submits it.
template <typename Record>
void submit_recorded(DeviceGL& d, Record&& record) {
  Queue* q = d.create_queue(0);
  CommandBuffer* cb = create_command_buffer(q);
  record(cb);
  commit_command_buffer(cb);
  queue_submit(&d, q);
  d.destroy_queue(q);
}

}  // namespace vorn::render::backend::gl_testing
