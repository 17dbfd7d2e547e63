#pragma once

// What the Vulkan suites share: a headless Vulkan device (no window, no surface) made through
// the bootstrap layer with the validation layers on where they are installed, counting every
// message the layers send; a DeviceVK on it or on the window layer's bring-up; scopes that put
// back the command-handler table, swapped loader entries and settings; whether the window
// layer's bring-up can run here; counting log lines.

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/bind/vorn.vk.bootstrap.h"
#include "core/runtime/bind/vorn.vk.loader.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"

namespace vorn::render::backend::vk_testing {

// Warnings and errors the validation layers sent to the suites' messenger.
inline std::atomic<i32> g_layer_messages{0};
inline std::string g_last_layer_message;

inline VKAPI_ATTR VkBool32 VKAPI_CALL count_layer_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                          VkDebugUtilsMessageTypeFlagsEXT,
                                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  g_layer_messages += 1;
  g_last_layer_message = data && data->pMessage ? data->pMessage : "";
  return VK_FALSE;
}

// Mesa's CPU driver keeps a few allocations for the life of the process, reachable only from
// its own globals: when the loader unloads it, the leak checker reports them from an unknown
// module. Keeping the driver loaded once it is in keeps them reachable (and tools/lsan.supp names
// the driver where they are not). Nothing happens when another driver is in use.
inline void pin_cpu_driver() { dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE); }

// The first device the headless selection offers, with its entry points loaded (and the
// validation layers on where installed, unless `validation` is false). When none can be made,
// ok() is false and reason() says why. The end of its scope destroys what it made and puts the
// loader back as it found it.
class HeadlessVulkan {
 public:
  explicit HeadlessVulkan(bool validation = true) : saved_(vk::snapshot()) {
    if (!vk::open()) {
      reason_ = std::string("no Vulkan loader (") + vk::library_name() + ")";
      return;
    }
    vk::InstanceBuilder builder;
    builder.set_app_name("vorn tests").set_engine_name("vorn engine").require_api_version(vk::api_version(1, 3, 0));
    builder.set_headless(true).set_debug_callback(count_layer_message);
    if (validation && layers_installed()) builder.request_validation_layers(true);
    vk::Result<vk::Instance> inst = builder.build();
    if (!inst.ok()) {
      reason_ = std::string("no Vulkan 1.3 instance: ") + vk::error_name(inst.error);
      return;
    }
    instance_ = inst.value;
    vk::load_instance(instance_.instance);
    vk::Result<std::vector<vk::PhysicalDevice>> devices =
        vk::PhysicalDeviceSelector(instance_).set_minimum_version(1, 3).select_devices();
    if (!devices.ok()) {
      reason_ = std::string("no Vulkan 1.3 device: ") + vk::error_name(devices.error);
      return;
    }
    // Cube-array views need their feature, as the window layer's bring-up enables it.
    VkPhysicalDeviceFeatures cube_arrays{};
    cube_arrays.imageCubeArray = VK_TRUE;
    devices.value[0].enable_features_if_present(cube_arrays);
    vk::Result<vk::Device> dev = vk::DeviceBuilder(devices.value[0]).build();
    if (!dev.ok()) {
      reason_ = std::string("no logical device: ") + vk::error_name(dev.error);
      return;
    }
    device_ = dev.value;
    vk::load_device(device_.device);
    pin_cpu_driver();
    messages_before_ = g_layer_messages;
  }
  ~HeadlessVulkan() {
    if (device_.device) vk::fn().DestroyDevice(device_.device, nullptr);
    vk::destroy_debug_messenger(instance_.instance, instance_.debug_messenger);
    if (instance_.instance) vk::fn().DestroyInstance(instance_.instance, nullptr);
    vk::restore(saved_);
  }
  HeadlessVulkan(const HeadlessVulkan&) = delete;
  HeadlessVulkan& operator=(const HeadlessVulkan&) = delete;

  bool ok() const { return device_.device != VK_NULL_HANDLE; }
  const char* reason() const { return reason_.c_str(); }
  VkInstance instance() const { return instance_.instance; }
  VkDevice device() const { return device_.device; }
  VkPhysicalDevice physical_device() const { return device_.physical_device.physical_device; }
  const vk::PhysicalDevice& description() const { return device_.physical_device; }
  // Messages the layers sent since the device was made.
  i32 layer_messages() const { return g_layer_messages - messages_before_; }

  static bool layers_installed() {
    if (!vk::fn().EnumerateInstanceLayerProperties) return false;
    u32 n = 0;
    vk::fn().EnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> layers(n);
    if (n) vk::fn().EnumerateInstanceLayerProperties(&n, layers.data());
    for (u32 i = 0; i < n; ++i)
      if (std::string(layers[i].layerName) == "VK_LAYER_KHRONOS_validation") return true;
    return false;
  }

 private:
  vk::Functions saved_;
  std::string reason_;
  vk::Instance instance_;
  vk::Device device_;
  i32 messages_before_ = 0;
};

// Why the window layer's Vulkan bring-up cannot run here, or nullptr when it can: it needs an
// X display (the suites run under xvfb-run as their "-xvfb" jobs) and the loader.
inline const char* bring_up_unavailable() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!getenv("DISPLAY") || (driver && std::string(driver) != "x11"))
    return "no X display for a Vulkan window (runs under xvfb-run)";
  vk::Functions saved = vk::snapshot();
  bool loader = vk::open();
  vk::restore(saved);
  return loader ? nullptr : "no Vulkan loader";
}

// Lines of text that start with prefix.
inline i32 lines_starting(const std::string& text, const char* prefix) {
  i32 n = 0;
  size_t at = 0;
  std::string p = prefix;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, p.size(), p) == 0) ++n;
    at = end + 1;
  }
  return n;
}

// Puts back, at the end of its scope, the command-handler table and every loader entry a check
// swapped for a recorder.
struct GlobalsScope {
  CommandHandler handlers[kCommandKinds];
  vk::Functions loader;
  GlobalsScope() : loader(vk::snapshot()) { memcpy(handlers, g_command_handlers, sizeof(handlers)); }
  ~GlobalsScope() {
    memcpy(g_command_handlers, handlers, sizeof(handlers));
    vk::restore(loader);
  }
  GlobalsScope(const GlobalsScope&) = delete;
  GlobalsScope& operator=(const GlobalsScope&) = delete;
};

// The user preferences folder (pipeline cache files, SPIR-V dumps) under a TempDir for one scope.
struct PrefsHome {
  vorn::test::TempDir dir;
  char* saved = nullptr;
  PrefsHome() {
    saved = io::env_get("XDG_DATA_HOME");
    io::env_set("XDG_DATA_HOME", dir.path.c_str());
    active() += 1;
  }
  ~PrefsHome() {
    active() -= 1;
    if (saved)
      io::env_set("XDG_DATA_HOME", saved);
    else
      io::env_unset("XDG_DATA_HOME");
    free(saved);
  }
  PrefsHome(const PrefsHome&) = delete;
  PrefsHome& operator=(const PrefsHome&) = delete;
  // Scopes open now: a device made inside one writes there.
  static i32& active() {
    static i32 n = 0;
    return n;
  }
};

// A PrefsHome of its own unless a case's is open: every device the suites make writes its
// pipeline cache under a temporary folder, and a case that checks the files shares its own.
struct DevicePrefs {
  PrefsHome* own = PrefsHome::active() > 0 ? nullptr : new PrefsHome();
  DevicePrefs() = default;
  ~DevicePrefs() { delete own; }
  DevicePrefs(const DevicePrefs&) = delete;
  DevicePrefs& operator=(const DevicePrefs&) = delete;
};

// Settings for one scope, removed at its end.
struct SettingsScope {
  std::vector<ID32> keys;
  SettingsScope& set_bool(ID32 key, bool v) {
    if (settings::initialized()) settings::set_bool(key, v, false);
    keys.push_back(key);
    return *this;
  }
  SettingsScope& set_int(ID32 key, i32 v) {
    if (settings::initialized()) settings::set_int32(key, v, false);
    keys.push_back(key);
    return *this;
  }
  SettingsScope& set_string(ID32 key, const char* v) {
    if (settings::initialized()) settings::set_string(key, v, strlen(v), false);
    keys.push_back(key);
    return *this;
  }
  ~SettingsScope() {
    if (settings::initialized())
      for (ID32 k : keys) settings::remove(k);
  }
};

// A DeviceVK on the headless device: no surface and no swapchain, so frames never begin, but
// queues, one-off submissions, images and the pipeline cache work. `ok` false (with reason())
// when no device can be made. The headless device stays the owner of its instance and device.
struct HeadlessDevice {
  DevicePrefs prefs;  // first: it outlives the device's shutdown, which saves the cache
  GlobalsScope globals;
  HeadlessVulkan vulkan;
  DeviceVK* d = nullptr;
  explicit HeadlessDevice(bool init = true, bool validation = true) : vulkan(validation) {
    if (!vulkan.ok()) return;
    d = new DeviceVK();
    d->owns_handles = false;
    d->instance = vulkan.instance();
    d->device = vulkan.device();
    d->physical_device = vulkan.physical_device();
    vk::fn().GetPhysicalDeviceProperties(d->physical_device, &d->properties);
    vk::fn().GetDeviceQueue(d->device, 0, 0, &d->graphics_queue);
    d->present_queue = d->graphics_queue;
    if (init) d->init(runtime::game::bind::WindowDesc{});
  }
  ~HeadlessDevice() { delete d; }
  bool ok() const { return d != nullptr; }
  const char* reason() const { return vulkan.reason(); }
  HeadlessDevice(const HeadlessDevice&) = delete;
  HeadlessDevice& operator=(const HeadlessDevice&) = delete;
};

// True (with a SKIP of suite) when the headless device could not be made.
inline bool headless_skipped(const char* suite, const HeadlessDevice& h, const char* what) {
  if (h.ok()) return false;
  VORN_SKIP(suite, what, h.reason());
  return true;
}

inline ImageDesc image_desc(PixelFormat format, ImageType type, u32 w, u32 h, u32 levels = 1, u32 layers = 1,
                            u32 samples = 1) {
  ImageDesc d;
  d.format = (u32)format;
  d.type = (u32)type;
  d.width = w;
  d.height = h;
  d.levels = levels;
  d.layers = layers;
  d.samples = samples;
  return d;
}

// A stage library compiled in-process from `source` for glsl.450.vulkan and read back; lib is
// null when it does not compile (one error line). `names` are interned first, so the reader's
// ids have their texts.
struct CompiledLibrary {
  ZEDELibrary* lib = nullptr;
  CompiledLibrary(const char* name, const char* source, std::initializer_list<const char*> names) {
    auto intern = [](const char* t) { return strings::initialized() ? strings::add(t) : core::hash_32(t, strlen(t)); };
    for (const char* t : names) intern(t);
    intern(name);
    emslc::CompileRequest request;
    request.source = source;
    request.targets = {"glsl.450.vulkan"};
    emslc::CompileResult result = emslc::compile_targets(request);
    if (result.status != 0 || result.library.empty()) {
      spdlog::error("vorn / render / tests / the fixture library `{}` does not compile (status {})\n", name,
                    result.status);
      return;
    }
    lib = zede_library_read(vn::default_allocator(), intern(name), result.library.data(), (i64)result.library.size())
              .library;
  }
  ~CompiledLibrary() {
    if (lib) zede_library_free(vn::default_allocator(), lib);
  }
  CompiledLibrary(const CompiledLibrary&) = delete;
  CompiledLibrary& operator=(const CompiledLibrary&) = delete;
};

// Resolves the queue here, replays and submits it on the render-submit thread (started for the
// call when it is not running), then destroys it.
inline void replay_on_submit_thread(DeviceVK* d, Queue* q) {
  bool started_here = !render::submit_thread_started();
  render::submit_thread_start();
  d->queue_resolve(q);
  render::submit_thread_post(d, q);
  render::submit_thread_join();
  if (started_here) render::submit_thread_stop();
  d->destroy_queue(q);
}

// A DeviceVK from the window layer's bring-up on a window of desc's size, its swapchain extent
// written as the window layer does, initialised. The end of the scope deletes it (its
// shutdown runs) and puts the window, the loader and the handler table back.
struct WindowedDevice {
  DevicePrefs prefs;  // first: it outlives the device's shutdown, which saves the cache
  GlobalsScope globals;
  SDL_Window* saved_window = nullptr;
  DeviceVK* d = nullptr;
  explicit WindowedDevice(const runtime::game::bind::WindowDesc& desc, bool init = true) {
    using namespace runtime::game::bind;
    saved_window = state().window;
    state().window = nullptr;
    d = create_vulkan_device(desc);
    pin_cpu_driver();
    if (!d) return;
    i32* extent = d->backbuffer_size();
    drawable_size(&extent[0], &extent[1]);
    if (init) d->init(desc);
  }
  ~WindowedDevice() {
    using namespace runtime::game::bind;
    delete d;
    close_window();
    state().window = saved_window;
    state().activity = kActivityNone;
  }
  WindowedDevice(const WindowedDevice&) = delete;
  WindowedDevice& operator=(const WindowedDevice&) = delete;
};

}  // namespace vorn::render::backend::vk_testing
