#pragma once

// Helpers shared by the OpenGL device suites: a device on the stand-in driver, a device on a
// real context in a hidden window (one SKIP line with the reason when there is none), and
// scopes that put back what a device changes beyond itself.

#include <cstring>
#include <string>

#include "core/runtime/bind/vorn.gl.context.h"
#include "core/runtime/bind/vorn.gl.fake.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.backend.gl.h"
#include "core/runtime/vorn.test.h"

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
      test::skip(suite, d.c_str(), context.reason(), __FILE__, __LINE__);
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

// No pending GL error.
inline bool gl_clean() { return gl::fn().GetError() == gl::kNoError; }

}  // namespace vorn::render::backend::gl_testing
