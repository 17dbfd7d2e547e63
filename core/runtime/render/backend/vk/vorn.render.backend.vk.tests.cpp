// The window layer's Vulkan bring-up and the device it makes, on the machine's Vulkan driver
// (the "-xvfb" job pins the loader to Mesa's CPU device). The bring-up runs in this process and
// puts the window and the loader back afterwards; the one that ends the process runs in a fresh
// copy of the executable (a forked child would share this process's display connection).

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vk");

namespace {

using namespace vorn;
using namespace vorn::runtime::game::bind;
using render::Image;
using render::ImageDesc;
using render::ImageType;
using render::PixelFormat;
using render::backend::BufferVK;
using render::backend::DeviceVK;
using render::backend::ImageVK;
using render::backend::fill_buffer;
using render::backend::vk_aspect_of;
using render::backend::vk_format_of;
using render::backend::PassKeyVK;
using render::backend::vk_sample_count;
namespace vkmem = render::backend::vkmem;
namespace vkt = vorn::render::backend::vk_testing;

// Settings of one bring-up.
struct BringUp {
  bool validation = true;
  bool sync_validation = true;
  bool require_hardware = false;
};

void apply(const BringUp& b) {
  if (!settings::initialized()) return;
  settings::set_bool(kVulkanValidationSetting, b.validation, false);
  settings::set_bool(kVulkanSyncValidationSetting, b.sync_validation, false);
  settings::set_bool(kVulkanRequireHardwareSetting, b.require_hardware, false);
}

void forget_settings() {
  for (ID32 key : {kVulkanValidationSetting, kVulkanSyncValidationSetting, kVulkanRequireHardwareSetting})
    settings::remove(key);
}


bool skipped(const char* what) {
  if (const char* why = vkt::bring_up_unavailable()) {
    VORN_SKIP(kSuite, what, why);
    return true;
  }
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, what, "settings are not running");
    return true;
  }
  return false;
}


// Runs the bring-up with these settings on a 320 x 240 window, hands the device to check, then
// deletes it (its shutdown runs) and puts the window, the loader and the settings back. Answers
// the log, debug lines included.
std::string with_bring_up(const BringUp& b, const std::function<void(DeviceVK*, const WindowDesc&)>& check) {
  vkt::DevicePrefs prefs;  // the device's pipeline cache goes under a temporary folder
  apply(b);
  vk::Functions saved_loader = vk::snapshot();
  SDL_Window* saved_window = state().window;
  state().window = nullptr;
  std::string log;
  {
    test::LogCapture capture(spdlog::level::debug);
    WindowDesc desc;
    desc.width = 320;
    desc.height = 240;
    DeviceVK* d = create_vulkan_device(desc);
    vkt::pin_cpu_driver();
    EXPECT("a device", d != nullptr);
    if (d) drawable_size(&d->backbuffer_size()[0], &d->backbuffer_size()[1]);
    if (d) check(d, desc);
    delete d;
    log = capture.text();
  }
  close_window();
  state().window = saved_window;
  forget_settings();
  vk::restore(saved_loader);
  return log;
}

void bring_up() {
  if (skipped("bring-up with validation and sync validation")) return;
  std::string log = with_bring_up(BringUp{}, [](DeviceVK* d, const WindowDesc& desc) {
    EXPECT("the handles are kept", d->instance && d->device && d->physical_device && d->surface &&
                                       d->debug_messenger && d->swapchain && d->bootstrap_device.device == d->device);
    EXPECT("both queue entries name the graphics queue",
           d->graphics_queue && d->graphics_queue == d->present_queue && d->graphics_family == d->present_family);
    EXPECT("one view per swapchain image, in the asked format",
           !d->swapchain_images.empty() && d->swapchain_images.size() == d->swapchain_views.size() &&
               d->swapchain_format == VK_FORMAT_B8G8R8A8_UNORM);
    // The first swapchain can be a transfer destination, as the rebuilt ones are.
    EXPECT("transfer-destination usage", (d->swapchain_usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) &&
                                             (d->swapchain_usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
    ID32 backend = 0;
    d->init(desc);
    d->shader_backend(&backend);
    EXPECT("identity and allocator", d->get_id() == core::id32("vulkan") &&
                                         backend == core::id32("glsl.450.vulkan") && d->memory_allocator &&
                                         d->frame_count() == 1);
    EXPECT("capability answers", d->supports(core::id32("indirect")) && d->supports(core::id32("compute")) &&
                                     !d->supports(core::id32("pipeline_stats")) &&
                                     !d->supports(core::id32("no such thing")) &&
                                     d->supports(core::id32("shader_int64")) == d->shader_int64 &&
                                     d->supports(core::id32("bindless")) == d->bindless);
    const vk::PhysicalDevice& pd = d->bootstrap_device.physical_device;
    auto uint8 = vk::make<VkPhysicalDeviceIndexTypeUint8FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT);
    uint8.indexTypeUint8 = VK_TRUE;
    bool offered_uint8 = pd.extension_present(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME);
    EXPECT("8-bit indices enabled where offered",
           !offered_uint8 || (pd.extension_enabled(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME) &&
                              pd.extension_features_enabled(uint8)));
    // Each extra core feature is on exactly when the device offers it.
    struct Extra {
      const char* what;
      VkBool32 VkPhysicalDeviceFeatures::*member;
    };
    const Extra extras[] = {{"independentBlend", &VkPhysicalDeviceFeatures::independentBlend},
                            {"geometryShader", &VkPhysicalDeviceFeatures::geometryShader},
                            {"imageCubeArray", &VkPhysicalDeviceFeatures::imageCubeArray},
                            {"depthClamp", &VkPhysicalDeviceFeatures::depthClamp},
                            {"textureCompressionBC", &VkPhysicalDeviceFeatures::textureCompressionBC}};
    for (const Extra& e : extras)
      EXPECT(std::string(e.what) + " enabled exactly when offered",
             pd.features.*e.member == pd.enabled_features.*e.member);
  });
  struct Line {
    const char* what;
    const char* text;
  };
  const Line lines[] = {
      {"validation reported on", "vorn / render / vulkan / validation enabled? true\n"},
      {"sync validation reported on", "vorn / render / vulkan / sync validation enabled? true\n"},
      {"the debug value follows validation", "vorn / render / vulkan / debug extension + log enabled? true\n"},
      {"the listing", "vorn / render / vulkan / listing 1 physical device(s)\n"},
      {"the CPU device in the listing", "` / type 4 (cpu) / api 1.3.230\n"},
      {"the software warning", "vorn / render / vulkan / selected a software (cpu) device `llvmpipe"},
      {"the caps line: no bindless", " bindless false "},
      {"the caps line: no pipeline statistics", " pipeline_stats false\n"},
      {"vsync", "vorn / render / vulkan / vsync? true (engine.render.vsync)\n"},
      {"the present mode", "vorn / render / vulkan / present mode: FIFO (vsync)\n"},
      {"the swapchain format", "vorn / render / vulkan / swapchain format: VK_FORMAT_B8G8R8A8_UNORM\n"},
      {"the sizes", "vorn / render / vulkan / initial swapchain / desired 320x240 (drawable) / config.window 320x240"},
      {"the built extent", "vorn / render / vulkan / initial swapchain / built extent 320x240\n"},
      {"the extras line", "vorn / render / vulkan / also enabled / index_type_uint8 true"},
      {"no update-after-bind on this device", "vorn / render / vulkan / no update-after-bind or partially-bound"},
  };
  for (const Line& l : lines) EXPECT(l.what, log.find(l.text) != std::string::npos);
  EXPECT("the limits report: a header and 106 member lines",
         vkt::lines_starting(log, "vorn / render/ vulkan / physical device limits: ") == 1 &&
             vkt::lines_starting(log, "   - ") == 106);
  EXPECT("the caps line",
         log.find("vorn / render / vulkan / caps / shader_int64 true shader_f16 true") != std::string::npos);
  EXPECT("no message from the layers or the driver, teardown included",
         log.find("vorn / render / vulkan / debug /") == std::string::npos);
  EXPECT("no failure line", log.find("failed") == std::string::npos);
  EXPECT("no leak line", log.find("vma / leak") == std::string::npos);
}

// Synchronisation validation asked for without validation, and no messenger: none of the three,
// no messenger handle, no limits report.
void quiet_bring_up() {
  if (skipped("bring-up without validation")) return;
  BringUp b;
  b.validation = false;
  b.sync_validation = true;
  std::string log = with_bring_up(b, [](DeviceVK* d, const WindowDesc&) {
    EXPECT("no messenger", d->debug_messenger == VK_NULL_HANDLE && d->instance && d->swapchain);
  });
  EXPECT("the debug value is off", log.find("debug extension + log enabled? false\n") != std::string::npos);
  EXPECT("validation is off", log.find("vorn / render / vulkan / validation enabled? false\n") != std::string::npos);
  EXPECT("sync validation needs validation", log.find("sync validation enabled? false\n") != std::string::npos);
  EXPECT("no limits report", log.find("physical device limits") == std::string::npos);
  EXPECT("the device still comes up", log.find("vorn / render / vulkan / present mode: ") != std::string::npos);
}

// require_hardware on a machine with only the CPU device: the hint, the list, exit code -1.
void require_hardware() {
  if (skipped("require_hardware with only a CPU device")) return;
  const char* args[] = {"--run-tests=render.vk-child*", nullptr};
  std::string out;
  int code = test::run_self(args, "VORN_VK_CHILD=require_hardware", out);
  EXPECT("the child ends with exit code -1", code == 255);
  EXPECT("the hint", out.find("vorn / render / vulkan / no hardware gpu found, only software (cpu) devices are "
                              "available - set engine.render.vulkan.require_hardware false to allow software "
                              "rendering") != std::string::npos);
  EXPECT("the CPU device listed",
         out.find("    - available: `llvmpipe") != std::string::npos && out.find("` / type 4") != std::string::npos);
  EXPECT("no device came back", out.find("vorn / render / vk / child / returned") == std::string::npos);
  if (code != 255) fprintf(stderr, "%s\n", out.c_str());
}


// ---------------------------------------------------------------------------
// Frames, swapchain, queues, timing, images and the pipeline cache

// Loader entries that checks replace: counters of calls, and failures on request.
std::atomic<i32> g_submits{0}, g_acquires{0}, g_presents{0};
PFN_vkQueueSubmit g_real_submit = nullptr;
PFN_vkAcquireNextImageKHR g_real_acquire = nullptr;
PFN_vkQueuePresentKHR g_real_present = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL counting_submit(VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f) {
  g_submits += 1;
  return g_real_submit(q, n, s, f);
}
VKAPI_ATTR VkResult VKAPI_CALL counting_acquire(VkDevice d, VkSwapchainKHR sc, uint64_t t, VkSemaphore s, VkFence f,
                                                uint32_t* i) {
  g_acquires += 1;
  return g_real_acquire(d, sc, t, s, f, i);
}
VKAPI_ATTR VkResult VKAPI_CALL counting_present(VkQueue q, const VkPresentInfoKHR* p) {
  g_presents += 1;
  return g_real_present(q, p);
}
PFN_vkCreateImageView g_real_create_view = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL failing_create_view(VkDevice, const VkImageViewCreateInfo*, const VkAllocationCallbacks*,
                                                   VkImageView*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failing_create_swapchain(VkDevice, const VkSwapchainCreateInfoKHR*,
                                                        const VkAllocationCallbacks*, VkSwapchainKHR*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Whether the device's queue lock is held while vkDeviceWaitIdle runs (asked from another
// thread, where trying the lock is well defined).
DeviceVK* g_waiting_device = nullptr;
PFN_vkDeviceWaitIdle g_real_wait_idle = nullptr;
std::atomic<i32> g_idle_waits{0}, g_idle_waits_locked{0};
VKAPI_ATTR VkResult VKAPI_CALL checked_wait_idle(VkDevice device) {
  g_idle_waits += 1;
  bool held = false;
  std::thread([&] {
    if (g_waiting_device->queue_mutex.try_lock())
      g_waiting_device->queue_mutex.unlock();
    else
      held = true;
  }).join();
  if (held) g_idle_waits_locked += 1;
  return g_real_wait_idle(device);
}

void count_calls() {
  vk::Functions& t = vk::table();
  g_real_wait_idle = vk::fn().DeviceWaitIdle;
  t.DeviceWaitIdle = checked_wait_idle;
  g_idle_waits = g_idle_waits_locked = 0;
  g_real_create_view = vk::fn().CreateImageView;
  g_real_submit = vk::fn().QueueSubmit;
  g_real_acquire = vk::fn().AcquireNextImageKHR;
  g_real_present = vk::fn().QueuePresentKHR;
  t.QueueSubmit = counting_submit;
  t.AcquireNextImageKHR = counting_acquire;
  t.QueuePresentKHR = counting_present;
  g_submits = g_acquires = g_presents = 0;
}

// One frame as the main loop runs it: a frame queue resolved, replayed and submitted, then the
// present.
void run_frame(DeviceVK* d, render::backend::Queue* q) {
  d->queue_resolve(q);
  render::backend::queue_submit(d, q);
  d->tick();
}

bool windowed_skipped(const char* what) {
  if (skipped(what)) return true;
  return false;
}

const char* kLayerLine = "vorn / render / vulkan / debug /";

// Runs check on an initialised device of the bring-up (validation and sync validation on) on a
// window of desc's size, then deletes it; answers the log from `level` up, with no message from
// the layers (the first one is printed).
std::string on_windowed_device(const WindowDesc& desc, spdlog::level::level_enum level, const std::string& what,
                               const std::function<void(DeviceVK*)>& check) {
  apply(BringUp{});
  std::string log;
  {
    test::LogCapture capture(level);
    {
      vkt::WindowedDevice w(desc);
      EXPECT(what + ": a device", w.d != nullptr);
      if (w.d) check(w.d);
    }
    log = capture.text();
  }
  forget_settings();
  size_t layer = log.find(kLayerLine);
  EXPECT(what + ": no message from the layers, shutdown included", layer == std::string::npos);
  if (layer != std::string::npos) fprintf(stderr, "%s\n", log.substr(layer, 600).c_str());
  return log;
}

WindowDesc window_of(i32 width, i32 height) {
  WindowDesc desc;
  desc.width = width;
  desc.height = height;
  return desc;
}

// A frame queue as the renderer makes one.
render::backend::Queue* frame_queue(DeviceVK* d) {
  render::backend::Queue* q = d->create_queue(0);
  q->frame = 1;
  return q;
}

// A pass clearing the window to green, and one frame with only that pass.
render::backend::RenderPassInfo green_window_pass() {
  render::backend::RenderPassInfo pass;
  pass.color[0].image = 1;  // the window
  pass.color[0].load_action = 2;
  pass.color[0].clear[1] = 1;
  pass.color[0].clear[3] = 1;
  return pass;
}
void green_window_frame(DeviceVK* d, render::backend::Queue* q) {
  const render::backend::RenderPassInfo pass = green_window_pass();
  render::backend::CommandBuffer* cb = render::backend::create_command_buffer(q);
  render::backend::create(cb, render::backend::CmdPassLoad{pass});
  render::backend::create(cb, render::backend::CmdPassStore{pass});
  render::backend::commit_command_buffer(cb);
  run_frame(d, q);
}

void frames_and_capabilities() {
  if (windowed_skipped("frames, timing, deferred releases and capabilities")) return;
  std::string log = on_windowed_device(window_of(320, 240), spdlog::level::debug, "frames", [](DeviceVK* d) {
    ID32 backend = 0;
    d->shader_backend(&backend);
    EXPECT("identity", d->get_id() == core::id32("vulkan") && backend == core::id32("glsl.450.vulkan") &&
                           d->native_device() == (void*)d->device);
    struct Cap {
      const char* name;
      bool expected;
    };
    const Cap caps[] = {{"indirect", true},  {"async_submit", true}, {"async_render_state", true},
                        {"compute", true},   {"bindless", false},    {"pipeline_stats", false},
                        {"not a capability", false}};
    for (const Cap& c : caps) EXPECT(std::string("supports ") + c.name, d->supports(core::id32(c.name)) == c.expected);
    EXPECT("subgroups answered from the device", d->supports(core::id32("subgroups")) == d->subgroups_supported);
    EXPECT("the first frame is begun by init", d->frame_count() == 1 && d->frame_index == 0 && !d->frame_skipped);
    EXPECT("the swapchain depth image", d->valid_image(d->depth_image) &&
                                            d->image_get_desc(d->depth_image).samples == (u32)d->msaa_samples);

    render::backend::Queue* q = frame_queue(d);
    u64 deferred_at = 0, ran_at = 0;
    bool timed_from_third = true;
    for (i32 i = 0; i < 300; ++i) {
      if (i == 10) {
        deferred_at = d->frame_count();
        d->defer_release([&] { ran_at = d->frame_count(); });
      }
      run_frame(d, q);
      if (d->frame_count() >= 3 && !(d->gpu_frame_duration() > 0.0)) timed_from_third = false;
    }
    d->destroy_queue(q);
    EXPECT("300 frames presented", d->presented && d->frame_count() == 301);
    EXPECT("a release deferred at frame n runs at n + 3", deferred_at > 0 && ran_at == deferred_at + 3);
    EXPECT("the GPU frame time is measured from frame 3 on", !d->timestamp_pool || timed_from_third);
    EXPECT("timestamps on lavapipe", d->timestamp_pool != VK_NULL_HANDLE);
  });
  EXPECT("the subgroups line", log.find("vorn / render / vulkan / subgroups yes (size ") != std::string::npos);
  EXPECT("no rebuild", log.find("rebuilding swapchain") == std::string::npos);
  EXPECT("no leak line", log.find("vma / leak") == std::string::npos);
}

// The frame's two timestamps as the loader answers them: set bits above the mask, and the
// end's low bits below the begin's for the rows that wrapped.
struct TimestampRead {
  u32 first = 0, count = 0;
  i32 calls = 0;
  bool wrapped = false;
};
TimestampRead g_timestamps;
VKAPI_ATTR VkResult VKAPI_CALL answered_timestamps(VkDevice, VkQueryPool, u32 first, u32 count, size_t, void* data,
                                                   VkDeviceSize, VkQueryResultFlags) {
  g_timestamps.first = first;
  g_timestamps.count = count;
  g_timestamps.calls += 1;
  u64 t[2] = {(3ull << 40) | 5000, (5ull << 40) | (g_timestamps.wrapped ? 4000 : 5000 + 300ull * (first + 1))};
  memcpy(data, t, sizeof(t));
  return VK_SUCCESS;
}

// The GPU frame time: the period times the masked ticks between the frame's own two
// timestamps, in seconds, and no time for a counter that wrapped.
void gpu_frame_time() {
  if (windowed_skipped("the GPU frame time from the frame's two timestamps")) return;
  on_windowed_device(window_of(64, 48), spdlog::level::info, "gpu frame time", [](DeviceVK* d) {
    EXPECT("timestamps on lavapipe", d->timestamp_pool != VK_NULL_HANDLE);
    if (!d->timestamp_pool) return;
    d->timestamp_period = 1.5f;
    d->timestamp_mask = (1ull << 40) - 1;
    vk::table().GetQueryPoolResults = answered_timestamps;
    g_timestamps = TimestampRead{};
    render::backend::Queue* q = frame_queue(d);
    for (i32 i = 0; i < 6; ++i) {
      g_timestamps.wrapped = i == 4;
      const i32 calls = g_timestamps.calls;
      run_frame(d, q);
      // The second index has written no timestamps before the first frame ends.
      if (i == 0) EXPECT("no read of an index before its timestamps are written", g_timestamps.calls == 0);
      if (g_timestamps.calls == calls) continue;
      const std::string what = "frame " + std::to_string(i) + " (index " + std::to_string(d->frame_index) + ")";
      EXPECT(what + ": the pair of the frame's own index", g_timestamps.first == (u32)(2 * d->frame_index) &&
                                                                g_timestamps.count == 2);
      const f64 want = g_timestamps.wrapped ? 0.0 : 1.5 * 300.0 * (g_timestamps.first + 1) * 1e-9;
      const f64 got = d->gpu_frame_duration();
      EXPECT(what + ": " + std::to_string(got * 1e9) + " ns", got >= want * (1 - 1e-9) && got <= want * (1 + 1e-9));
    }
    d->destroy_queue(q);
    EXPECT("both frame indices read", g_timestamps.calls >= 4);
  });
}

// The sample count and the depth format init chooses (lavapipe shares sample counts 1 and 4),
// and frames on them: "Prepare Frame" moves the depth image with the aspects its format has.
void msaa_and_depth_choice() {
  if (windowed_skipped("MSAA sample count and depth format")) return;
  struct Case {
    i32 asked;
    i32 depth_bits, stencil_bits;
    i32 chosen;
    VkFormat depth;  // UNDEFINED: 24:8, or 32:8 where 24:8 cannot be attached
  };
  const Case cases[] = {{0, 24, 8, 1, VK_FORMAT_UNDEFINED},
                        {2, 32, 0, 1, VK_FORMAT_D32_SFLOAT},
                        {4, 32, 8, 4, VK_FORMAT_D32_SFLOAT_S8_UINT},
                        {8, 32, 0, 4, VK_FORMAT_D32_SFLOAT}};
  for (const Case& c : cases) {
    std::string what = "antialiasing " + std::to_string(c.asked) + ", depth " + std::to_string(c.depth_bits) + ":" +
                       std::to_string(c.stencil_bits);
    WindowDesc desc = window_of(160, 120);
    desc.antialiasing = c.asked;
    desc.depth_bits = c.depth_bits;
    desc.stencil_bits = c.stencil_bits;
    std::string log = on_windowed_device(desc, spdlog::level::info, what, [&](DeviceVK* d) {
      render::backend::Queue* q = frame_queue(d);
      for (i32 i = 0; i < 3; ++i) run_frame(d, q);
      d->destroy_queue(q);
      EXPECT(what + ": the multisampled colour image exactly when chosen",
             d->valid_image(d->msaa_color_image) == (c.chosen > 1) &&
                 d->swapchain_formats().color_samples == (u32)c.chosen &&
                 d->swapchain_formats().depth_samples == (u32)c.chosen);
      VkFormatProperties fp{};
      vk::fn().GetPhysicalDeviceFormatProperties(d->physical_device, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
      bool attach24 = (fp.linearTilingFeatures | fp.optimalTilingFeatures) &
                      VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
      VkFormat expected = c.depth != VK_FORMAT_UNDEFINED ? c.depth
                          : attach24                     ? VK_FORMAT_D24_UNORM_S8_UINT
                                                         : VK_FORMAT_D32_SFLOAT_S8_UINT;
      EXPECT(what + ": the depth format",
             d->depth_format == expected &&
                 d->swapchain_formats().depth_format == (u32)render::backend::vk_pixel_format_of(expected));
    });
    EXPECT(what + ": the sample count line",
           log.find("vorn / render / vulkan / MSAA sample count: " + std::to_string(c.chosen) + "\n") !=
               std::string::npos);
  }
}

// A window taller than wide, multisampled: its depth image takes the window's width and
// height, and frames cleared into the window resolve into it whole (a resolve of another size
// or from the wrong image is a message from the layers; one of too few rows leaves the
// window's centre without the clear, read off the X screen).
void tall_multisampled_window() {
  if (windowed_skipped("a tall multisampled window")) return;
  WindowDesc desc = window_of(96, 160);
  desc.antialiasing = 4;
  on_windowed_device(desc, spdlog::level::info, "a tall multisampled window", [](DeviceVK* d) {
    const i32* extent = d->backbuffer_size();
    const ImageDesc depth = d->image_get_desc(d->depth_image);
    EXPECT("a tall window: multisampled, its depth image 96 x 160",
           d->valid_image(d->msaa_color_image) && extent[0] == 96 && extent[1] == 160 && depth.width == 96 &&
               depth.height == 160);
    render::backend::Queue* q = frame_queue(d);
    for (i32 i = 0; i < 3; ++i) green_window_frame(d, q);
    d->destroy_queue(q);
    // The last frame shown: green at the window's centre, so the resolve covered more than its
    // top rows.
    SDL_Window* window = state().window;
    i32 x = 0, y = 0, w = 0, h = 0;
    if (window) SDL_GetWindowPosition(window, &x, &y), SDL_GetWindowSize(window, &w, &h);
    u8 rgb[3] = {};
    std::string why = window ? "" : "no window";
    if (!window || !vorn::test::screen_pixel(x + w / 2, y + h / 2, rgb, why))
      VORN_SKIP(kSuite, "the tall window's centre", why.c_str());
    else
      EXPECT("the tall window's centre shows the clear", rgb[0] <= 5 && rgb[1] >= 250 && rgb[2] <= 5);
  });
}

// Resizing schedules one rebuild that the next present runs; a minimised window submits
// nothing; a failed build acquires and presents nothing until a build succeeds.
void swapchain_changes() {
  if (windowed_skipped("resize, minimise and a failed rebuild")) return;
  std::string log = on_windowed_device(window_of(320, 240), spdlog::level::info, "swapchain", [](DeviceVK* d) {
    render::backend::Queue* q = frame_queue(d);
    g_waiting_device = d;
    count_calls();

    // Same size and a zero side schedule nothing.
    d->resize_swapchain(d->backbuffer_size()[0], d->backbuffer_size()[1]);
    d->resize_swapchain(0, 600);
    EXPECT("no rebuild for the same size or a zero side", !d->rebuild_pending);

    // Each side alone, from the built 320x240 and over a rebuild already scheduled; no frame
    // runs between rows, so each row's schedule is dropped after it is read.
    struct Resize {
      i32 pending[2];  // {0, 0}: nothing scheduled before the row
      i32 asked[2];
      bool schedules;
    };
    const Resize resizes[] = {
        {{0, 0}, {600, 0}, false},       {{0, 0}, {-4, 240}, false},     {{0, 0}, {320, -4}, false},
        {{0, 0}, {1, 240}, true},        {{0, 0}, {320, 1}, true},       {{0, 0}, {320, 300}, true},
        {{0, 0}, {400, 240}, true},      {{400, 300}, {300, 300}, true}, {{400, 300}, {400, 400}, true},
        {{400, 300}, {320, 240}, true},  {{400, 300}, {400, 0}, false},
    };
    for (const Resize& r : resizes) {
      const bool over = r.pending[0] > 0;
      if (over) d->resize_swapchain(r.pending[0], r.pending[1]);
      d->resize_swapchain(r.asked[0], r.asked[1]);
      const i32* want = r.schedules ? r.asked : r.pending;
      EXPECT("a resize to " + std::to_string(r.asked[0]) + "x" + std::to_string(r.asked[1]) +
                 (over ? " over " + std::to_string(r.pending[0]) + "x" + std::to_string(r.pending[1]) : ""),
             d->rebuild_pending == (r.schedules || over) &&
                 (!d->rebuild_pending || (d->rebuild_extent[0] == want[0] && d->rebuild_extent[1] == want[1])));
      d->rebuild_pending = false;
    }

    // Window passes made for each of the old images, and a release deferred before the rebuild.
    const u32 drawn_into = d->swap_index;
    for (u32 i = 0; i < (u32)d->swapchain_images.size(); ++i) d->swap_index = i, d->get_pass(green_window_pass());
    d->swap_index = drawn_into;
    green_window_frame(d, q);
    bool released = false;
    d->defer_release([&] { released = true; });
    SDL_SetWindowSize(runtime::game::bind::state().window, 400, 300);
    d->resize_swapchain(400, 300);
    EXPECT("resize only schedules", d->rebuild_pending && d->backbuffer_size()[0] == 320);
    run_frame(d, q);  // presents, then rebuilds before the next frame begins
    EXPECT("the rebuild ran at the new size",
           !d->rebuild_pending && d->backbuffer_size()[0] == 400 && d->backbuffer_size()[1] == 300);
    EXPECT("the rebuild waited for the device under the queue lock", g_idle_waits == 1 && g_idle_waits_locked == 1);
    EXPECT("the rebuild ran the release deferred before it", released);
    EXPECT("the rebuilt images keep the format and the transfer use",
           d->swapchain_format == VK_FORMAT_B8G8R8A8_UNORM && (d->swapchain_usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    EXPECT("the window's depth image made again at the new size",
           d->valid_image(d->depth_image) && d->image_get_desc(d->depth_image).width == 400 &&
               d->image_get_desc(d->depth_image).height == 300);
    const u32 acquired = d->swap_index;
    for (u32 i = 0; i < (u32)d->swapchain_images.size(); ++i) {
      d->swap_index = i;
      const render::backend::PassVK window = d->get_pass(green_window_pass());
      EXPECT("the window's pass into new image " + std::to_string(i), window.extent[0] == 400 &&
                                                                         window.extent[1] == 300 &&
                                                                         window.color_images[0] == d->swapchain_images[i]);
    }
    d->swap_index = acquired;
    for (i32 i = 0; i < 4; ++i) green_window_frame(d, q);

    // Minimised: no acquire, no submit, no present.
    runtime::game::bind::state().activity = runtime::game::bind::kActivityMinimized;
    run_frame(d, q);  // presents the frame begun before
    u64 frames_before = d->frame_count();
    i32 submits = g_submits, acquires = g_acquires, presents = g_presents;
    for (i32 i = 0; i < 3; ++i) run_frame(d, q);
    EXPECT("minimised frames submit nothing", g_submits == submits && g_acquires == acquires &&
                                                  g_presents == presents && d->frame_count() == frames_before);
    runtime::game::bind::state().activity = runtime::game::bind::kActivityFocused;
    run_frame(d, q);
    EXPECT("frames begin again with the focus", d->frame_count() == frames_before + 1 && !d->frame_skipped);

    // A failed build: nothing is acquired or presented until a build succeeds.
    // With vsync off from here on.
    settings::set_bool(kVsyncSetting, false, false);
    PFN_vkCreateSwapchainKHR real_create = vk::fn().CreateSwapchainKHR;
    vk::table().CreateSwapchainKHR = failing_create_swapchain;
    SDL_SetWindowSize(runtime::game::bind::state().window, 352, 264);
    d->resize_swapchain(352, 264);
    run_frame(d, q);
    acquires = g_acquires;
    presents = g_presents;
    for (i32 i = 0; i < 3; ++i) run_frame(d, q);
    EXPECT("a failed build stays pending with no images",
           d->rebuild_pending && d->swapchain_images.empty() && d->frame_skipped);
    EXPECT("nothing acquired or presented after a failed build", g_acquires == acquires && g_presents == presents);
    vk::table().CreateSwapchainKHR = real_create;
    run_frame(d, q);
    run_frame(d, q);
    EXPECT("the next build succeeds and frames resume",
           !d->rebuild_pending && !d->swapchain_images.empty() && g_presents > presents &&
               d->backbuffer_size()[0] == 352);
    settings::remove(kVsyncSetting);

    // A build whose image views cannot be made: its swapchain goes, and nothing is shown until a
    // build succeeds.
    vk::table().CreateImageView = failing_create_view;
    SDL_SetWindowSize(runtime::game::bind::state().window, 384, 288);
    d->resize_swapchain(384, 288);
    run_frame(d, q);
    run_frame(d, q);
    EXPECT("a build without views stays pending with no images",
           d->rebuild_pending && d->swapchain_images.empty() && d->swapchain_views.empty() && d->frame_skipped);
    vk::table().CreateImageView = g_real_create_view;
    run_frame(d, q);
    green_window_frame(d, q);
    EXPECT("then a build with views succeeds", !d->rebuild_pending && d->backbuffer_size()[0] == 384 &&
                                                  d->swapchain_views.size() == d->swapchain_images.size() &&
                                                  !d->swapchain_images.empty());
    d->destroy_queue(q);
  });
  // Every build, the failed ones too, asks the size the window was resized to.
  std::vector<std::string> sizes;
  const std::string rebuilding = "vorn / render / vulkan / rebuilding swapchain ";
  for (size_t at = log.find(rebuilding); at != std::string::npos; at = log.find(rebuilding, at + 1))
    sizes.push_back(log.substr(at + rebuilding.size(), log.find('\n', at) - at - rebuilding.size()));
  const size_t builds = sizes.size();
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  const std::vector<std::string> asked = {"400x300", "352x264", "384x288"};
  EXPECT("the builds' sizes: 400x300, then 352x264 and 384x288 until each succeeds", builds >= 5 && sizes == asked);
  const size_t vsync_on = log.find("vorn / render / vulkan / present mode: FIFO (vsync) (engine.render.vsync=true)\n");
  const size_t vsync_off =
      log.find("vorn / render / vulkan / present mode: MAILBOX (no vsync, triple-buffer) (engine.render.vsync=false)\n");
  EXPECT("the present mode with vsync on, then off", vsync_on != std::string::npos && vsync_off != std::string::npos &&
                                                         vsync_on < vsync_off);
  size_t rebuilt = log.find("rebuilding swapchain 400x300");
  EXPECT("the window resize rebuilt once",
         rebuilt != std::string::npos && rebuilt == log.rfind("rebuilding swapchain 400x300"));
  EXPECT("the failed build is reported",
         log.find("vorn / render / vulkan / failed to rebuild swapchain: ") != std::string::npos);
}

// ---------------------------------------------------------------------------
// On the headless device

// The families queues are asked from, told apart by numbering the present family 5 (the driver
// has one family; its queue is answered for any).
std::vector<u32> g_queue_families;
PFN_vkGetDeviceQueue g_real_get_queue = nullptr;
VKAPI_ATTR void VKAPI_CALL recorded_get_queue(VkDevice device, u32 family, u32 index, VkQueue* queue) {
  g_queue_families.push_back(family);
  g_real_get_queue(device, 0, index, queue);
}

void queue_families() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "queues of each kind")) return;
  DeviceVK* d = h.d;
  const vk::Functions saved = vk::snapshot();
  g_real_get_queue = vk::fn().GetDeviceQueue;
  vk::table().GetDeviceQueue = recorded_get_queue;
  const u32 present = d->present_family;
  d->present_family = 5;
  struct Row {
    u8 kind;
    u32 family;
    bool one_off;
  };
  const Row rows[] = {{0, d->graphics_family, false}, {1, 5, true}};
  for (const Row& r : rows) {
    g_queue_families.clear();
    auto* q = static_cast<render::backend::CommandQueueVK*>(d->create_queue(r.kind));
    EXPECT("a queue of kind " + std::to_string(r.kind) + ": its family, asked once, and one-off or not",
           q && q->family == r.family && (q->one_off != 0) == r.one_off && q->queue == d->graphics_queue &&
               g_queue_families == std::vector<u32>{r.family});
    if (q) d->destroy_queue(q);
  }
  d->present_family = present;
  vk::restore(saved);
}

void image_creation() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "image creation")) return;
  DeviceVK* d = h.d;
  struct Case {
    const char* what;
    ImageDesc desc;
    i32 mips;
    VkImageAspectFlags aspect;
  };
  const Case cases[] = {
      {"rgba8 with a mip chain", vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 256, 64, 2), 9,
       VK_IMAGE_ASPECT_COLOR_BIT},
      {"rgba8 without mips", vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 256, 64, 1), 1,
       VK_IMAGE_ASPECT_COLOR_BIT},
      {"depth16", vkt::image_desc(PixelFormat::depth16Unorm, ImageType::image2D, 64, 64), 1, VK_IMAGE_ASPECT_DEPTH_BIT},
      {"stencil8", vkt::image_desc(PixelFormat::stencil8, ImageType::image2D, 64, 64), 1, VK_IMAGE_ASPECT_STENCIL_BIT},
      {"depth32 stencil8", vkt::image_desc(PixelFormat::depth32Float_stencil8, ImageType::image2D, 64, 64), 1,
       VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT},
      {"cube", vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::imageCube, 32, 32, 1, 1), 1, VK_IMAGE_ASPECT_COLOR_BIT},
      {"cube array", vkt::image_desc(PixelFormat::rgba16Float, ImageType::imageCubeArray, 32, 32, 1, 12), 1,
       VK_IMAGE_ASPECT_COLOR_BIT},
      {"3D", vkt::image_desc(PixelFormat::r8Unorm, ImageType::image3D, 16, 16), 1, VK_IMAGE_ASPECT_COLOR_BIT},
      {"multisampled keeps one level", vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DMultisample, 64, 64, 2, 1, 4),
       1, VK_IMAGE_ASPECT_COLOR_BIT},
      {"bc1 sampled only", vkt::image_desc(PixelFormat::bc1_rgba, ImageType::image2D, 64, 64), 1, VK_IMAGE_ASPECT_COLOR_BIT},
  };
  i32 before = h.vulkan.layer_messages();
  for (const Case& c : cases) {
    Image img = 0;
    d->create_image(&img, c.desc);
    ImageVK* r = d->image_record(img);
    EXPECT(std::string(c.what) + ": made", r && r->image && r->view);
    if (!r) continue;
    EXPECT(std::string(c.what) + ": levels", r->mips == c.mips);
    EXPECT(std::string(c.what) + ": aspect", vk_aspect_of(vk_format_of((PixelFormat)c.desc.format)) == c.aspect);
    EXPECT(std::string(c.what) + ": the description kept", d->image_get_desc(img).width == c.desc.width &&
                                                             d->image_get_desc(img).levels == c.desc.levels);
    d->destroy_image(img);
    EXPECT(std::string(c.what) + ": valid until the release runs", d->valid_image(img));
    d->flush_deferred_releases();
    EXPECT(std::string(c.what) + ": gone after the release", !d->valid_image(img));
  }
  EXPECT("no message from the layers", h.vulkan.layer_messages() == before);
  if (h.vulkan.layer_messages() != before) fprintf(stderr, "%s\n", vkt::g_last_layer_message.c_str());

  // A format the device lacks: an error line and handle 0.
  VkFormatProperties fp{};
  vk::fn().GetPhysicalDeviceFormatProperties(d->physical_device, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, &fp);
  if (fp.optimalTilingFeatures) {
    VORN_SKIP(kSuite, "an image of a format the device lacks", "this device offers ASTC");
  } else {
    test::LogCapture capture(spdlog::level::info);
    Image img = 7;
    d->create_image(&img, vkt::image_desc(PixelFormat::astc4x4_rgba, ImageType::image2D, 64, 64));
    EXPECT("astc on a device without it: handle 0", img == 0);
    EXPECT("astc: the error line", capture.has("format VK_FORMAT_ASTC_4x4_UNORM_BLOCK is not supported"));
  }
  {
    test::LogCapture capture(spdlog::level::info);
    i32 w = 5, hh = 5;
    d->image_get_size(12345, &w, &hh);
    ImageDesc desc = d->image_get_desc(12345);
    EXPECT("queries of an invalid image: defaults and error lines",
           w == 0 && hh == 0 && desc.id == core::id32("Image") && desc.width == 1 &&
               capture.has("image get size on an invalid image? 12345") &&
               capture.has("image get desc on an invalid image? 12345"));
  }
}

// Buffers filled on the GPU through the one-off submission, and its lock: the render-submit
// thread submits queues, reading image records in a command, while this thread creates and
// destroys images and fills buffers.
std::atomic<i32> g_seen_images{0};
// A buffer made without a name is named from its usage, each usage alone, index before vertex
// before storage before uniform before indirect, and "buffer" for none of them.
void buffer_names_from_usage() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "buffer names from their usage")) return;
  struct Row {
    VkBufferUsageFlags usage;
    const char* name;
  };
  const Row rows[] = {{VK_BUFFER_USAGE_INDEX_BUFFER_BIT, "ib"},
                      {VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, "vb"},
                      {VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, "ssbo"},
                      {VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, "ub"},
                      {VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, "indirect"},
                      {VK_BUFFER_USAGE_TRANSFER_DST_BIT, "buffer"},
                      {VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, "ib"},
                      {VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, "vb"},
                      {VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, "ssbo"},
                      {VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, "ub"}};
  for (const Row& r : rows) {
    BufferVK b;
    h.d->create_host_buffer(b, 16, r.usage, nullptr);
    const char* name = b.allocation ? vkmem::name(b.allocation) : nullptr;
    EXPECT(std::string("usage ") + std::to_string(r.usage) + ": named `" + r.name + "`",
           name && strcmp(name, r.name) == 0);
    h.d->destroy_buffer(b);
  }
}

// Each submit adds one to "render.submits.frame" and sets "render.image.total" to the images
// alive, only where those series are defined (a run without a renderer has none, and no line).
void submit_figures() {
  if (!plot::initialized()) {
    VORN_SKIP(kSuite, "the submit figures", "plots are not running");
    return;
  }
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "the submit figures")) return;
  DeviceVK* d = h.d;
  const ID32 submits = core::id32("render.submits.frame"), images = core::id32("render.image.total");
  struct Kept {
    bool defined = false;
    u32 kind = 0;
    i32 history = 0;
    ID32 unit = 0;
  } kept[2];
  const ID32 ids[2] = {submits, images};
  for (i32 i = 0; i < 2; ++i) {
    kept[i].defined = plot::info(ids[i], &kept[i].kind, &kept[i].history, &kept[i].unit);
    plot::remove(ids[i]);
  }
  render::backend::Queue* q = d->create_queue(1);
  {
    test::LogCapture log(spdlog::level::info);
    d->queue_submit_end(q);
    EXPECT("undefined: nothing recorded, no line", !plot::info(submits, nullptr, nullptr, nullptr) &&
                                                     !plot::info(images, nullptr, nullptr, nullptr) &&
                                                     !log.has("missing plot id"));
  }
  plot::define(submits, plot::kCounter, 60, core::id32("count"));
  plot::define(images, plot::kNormal, 60, core::id32("count"));
  Image made[3] = {};
  for (Image& m : made) d->create_image(&m, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 4, 4));
  d->queue_submit_end(q);
  d->queue_submit_end(q);
  EXPECT("two submits counted, the live images shown",
         plot::latest(submits) == 2.0 && plot::latest(images) == (f64)d->image_count() && d->image_count() >= 3);
  for (Image m : made) d->destroy_image(m);
  d->destroy_queue(q);
  for (i32 i = 0; i < 2; ++i) {
    plot::remove(ids[i]);
    if (kept[i].defined) plot::define(ids[i], kept[i].kind, kept[i].history, kept[i].unit);
  }
}

// retire_now waits for the device to go idle before it runs every deferred release, the
// young ones and those they defer.
i32 g_idles = 0;
PFN_vkDeviceWaitIdle g_real_idle = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL counted_idle(VkDevice device) {
  g_idles += 1;
  return g_real_idle(device);
}

void retire_now_waits_first() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "retire_now waits, then runs every deferred release")) return;
  DeviceVK* d = h.d;
  g_real_idle = vk::fn().DeviceWaitIdle;
  vk::table().DeviceWaitIdle = counted_idle;
  g_idles = 0;
  i32 waits_seen = -1, nested_ran = 0;
  d->defer_release([&] {
    waits_seen = g_idles;
    d->defer_release([&] { nested_ran += 1; });
  });
  d->retire_now();
  EXPECT("one wait for the device, before the release ran", g_idles == 1 && waits_seen == 1);
  EXPECT("the release it deferred ran too, and nothing is left", nested_ran == 1 && d->deferred_releases.empty());
}

// The queue waits and fence waits a submit makes, and the command buffers it allocates.
PFN_vkQueueWaitIdle g_real_queue_idle = nullptr;
PFN_vkWaitForFences g_real_fence_wait = nullptr;
PFN_vkAllocateCommandBuffers g_real_allocate_cbs = nullptr;
i32 g_queue_idles = 0, g_cbs_allocated = 0;
std::vector<VkFence> g_fences_waited;
VKAPI_ATTR VkResult VKAPI_CALL counted_queue_idle(VkQueue q) {
  g_queue_idles += 1;
  return g_real_queue_idle(q);
}
VKAPI_ATTR VkResult VKAPI_CALL recorded_fence_wait(VkDevice d, u32 n, const VkFence* fences, VkBool32 all, u64 t) {
  g_fences_waited.insert(g_fences_waited.end(), fences, fences + n);
  return g_real_fence_wait(d, n, fences, all, t);
}
VKAPI_ATTR VkResult VKAPI_CALL counted_allocate_cbs(VkDevice d, const VkCommandBufferAllocateInfo* info,
                                                    VkCommandBuffer* out) {
  g_cbs_allocated += (i32)info->commandBufferCount;
  return g_real_allocate_cbs(d, info, out);
}
void record_submit_waits() {
  vk::Functions& t = vk::table();
  g_real_queue_idle = vk::fn().QueueWaitIdle;
  g_real_fence_wait = vk::fn().WaitForFences;
  g_real_allocate_cbs = vk::fn().AllocateCommandBuffers;
  t.QueueWaitIdle = counted_queue_idle;
  t.WaitForFences = recorded_fence_wait;
  t.AllocateCommandBuffers = counted_allocate_cbs;
  g_queue_idles = g_cbs_allocated = 0;
  g_fences_waited.clear();
}

// A submit waits for its queue when the force-sync setting was on at the device's first submit,
// or when it is a one-off that asks to; the setting is not read again. Every submit leaves the
// queue unresolved, so its next replay reads live state.
void submit_waits_for_the_queue() {
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "a submit's wait for the queue", "settings are not running");
    return;
  }
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "a submit's wait for the queue")) return;
  DeviceVK* d = h.d;
  record_submit_waits();
  enum Setting : i32 { kUnset, kOff, kOn };
  struct Row {
    const char* what;
    Setting first, second;  // the setting at the first submit and at the second
    u8 kind, wait;
    i32 waits;  // per submit
  };
  const Row rows[] = {
      {"no setting, a queue", kUnset, kUnset, 0, 0, 0},
      {"no setting, a one-off that waits", kUnset, kUnset, 1, 1, 1},
      {"no setting, a one-off that does not wait", kUnset, kUnset, 1, 0, 0},
      {"off, a queue asking to wait", kOff, kOff, 0, 1, 0},
      {"on, a queue", kOn, kOn, 0, 0, 1},
      {"off at the first submit, on at the second", kOff, kOn, 0, 0, 0},
      {"on at the first submit, gone at the second", kOn, kUnset, 0, 0, 1},
  };
  auto put = [](Setting s) {
    if (s == kUnset)
      settings::remove(render::backend::kVKForceSyncSetting);
    else
      settings::set_bool(render::backend::kVKForceSyncSetting, s == kOn, false);
  };
  for (const Row& r : rows) {
    vkt::SettingsScope scope;
    scope.keys.push_back(render::backend::kVKForceSyncSetting);
    d->force_sync = -1;  // as on a device that has not submitted yet
    render::backend::Queue* q = d->create_queue(r.kind);
    q->wait = r.wait;
    i32 waits[2] = {0, 0};
    bool unresolved = true;
    for (i32 i = 0; i < 2; ++i) {
      put(i == 0 ? r.first : r.second);
      d->queue_resolve(q);
      g_queue_idles = 0;
      d->queue_submit_end(q);
      waits[i] = g_queue_idles;
      unresolved = unresolved && !static_cast<render::backend::CommandQueueVK*>(q)->resolved;
    }
    d->destroy_queue(q);
    EXPECT(std::string(r.what) + ": the queue waits of each submit", waits[0] == r.waits && waits[1] == r.waits);
    EXPECT(std::string(r.what) + ": left unresolved", unresolved);
  }
}

// A frame queue of a frame that was not begun (here: no swapchain) hands its command buffers to
// the frame once, submits nothing, and is left unresolved.
void skipped_frame_queue_hands_back() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "a skipped frame's queue hands its command buffers back once")) return;
  DeviceVK* d = h.d;
  g_real_submit = vk::fn().QueueSubmit;
  vk::table().QueueSubmit = counting_submit;
  g_submits = 0;
  render::backend::Queue* q = frame_queue(d);
  auto* vq = static_cast<render::backend::CommandQueueVK*>(q);
  std::vector<VkCommandBuffer>& used = d->frames[0].used_command_buffers;
  size_t before = used.size();
  VkCommandBuffer cb = d->get_command_buffer(d->frames[0]);
  vq->command_buffers.push_back(cb);
  bool unresolved = true;
  for (i32 i = 0; i < 2; ++i) {
    d->queue_resolve(q);
    d->queue_submit_end(q);
    unresolved = unresolved && !vq->resolved;
  }
  d->destroy_queue(q);
  EXPECT("handed back once over two submits",
         used.size() == before + 1 && std::count(used.begin(), used.end(), cb) == 1);
  EXPECT("nothing submitted, left unresolved", g_submits == 0 && unresolved);
}

// After a frame queue's submit the CPU waits for the other frame's fence, so it is at most two
// frames ahead; each frame's command buffers go back to it, so frames stop allocating.
void frame_submits_wait_and_reuse() {
  if (windowed_skipped("frame submits wait for the other frame and reuse their command buffers")) return;
  on_windowed_device(window_of(320, 240), spdlog::level::warn, "frame submits", [](DeviceVK* d) {
    record_submit_waits();
    render::backend::Queue* q = frame_queue(d);
    i32 checked = 0, wrong = 0, allocated_by_frame_4 = -1;
    for (i32 i = 0; i < 12; ++i) {
      d->queue_resolve(q);
      const render::backend::FrameVK& other = d->frames[(d->frame_index + 1) % render::backend::kVKFrames];
      bool pending = other.fence_pending;
      g_fences_waited.clear();
      render::backend::queue_submit(d, q);
      if (pending) {
        checked += 1;
        if (g_fences_waited != std::vector<VkFence>{other.fence}) wrong += 1;
      }
      d->tick();
      if (i == 3) allocated_by_frame_4 = g_cbs_allocated;
    }
    d->destroy_queue(q);
    EXPECT("each submit after the first frame waits once, for the other frame's fence", checked >= 10 && wrong == 0);
    EXPECT("no command buffer allocated after frame 4", g_cbs_allocated == allocated_by_frame_4);
  });
}

// The names handed to the driver: (type, handle, name) of each call.
struct NameCall {
  VkObjectType type;
  u64 handle;
  std::string name;
};
std::vector<NameCall> g_names;
VKAPI_ATTR VkResult VKAPI_CALL recorded_name(VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
  g_names.push_back(NameCall{info->objectType, info->objectHandle, info->pObjectName ? info->pObjectName : ""});
  return VK_SUCCESS;
}

// An object's debug name reaches the driver with its type and handle; a null handle, which
// names nothing, is not handed over.
void debug_names() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "debug names")) return;
  DeviceVK* d = h.d;
  BufferVK b;
  d->create_gpu_buffer(b, 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, "named");
  vk::table().SetDebugUtilsObjectNameEXT = recorded_name;
  g_names.clear();
  d->set_debug_name(VK_OBJECT_TYPE_BUFFER, (u64)b.buffer, "the probe");
  d->set_debug_name(VK_OBJECT_TYPE_BUFFER, 0, "nothing");
  EXPECT("one name handed over, the buffer's", g_names.size() == 1 && g_names[0].type == VK_OBJECT_TYPE_BUFFER &&
                                                   g_names[0].handle == (u64)b.buffer && g_names[0].name == "the probe");
  d->destroy_buffer(b);
}

// Host and GPU buffers are 8 bytes at least and otherwise as large as asked; a host buffer
// takes a write of its whole size and refuses one byte more.
void buffer_sizes() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "host and GPU buffer sizes")) return;
  DeviceVK* d = h.d;
  const u8 bytes[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  for (i64 asked : {0, 1, 7, 8, 9, 16, 17}) {
    const u64 want = asked > 8 ? (u64)asked : 8;
    BufferVK host, gpu;
    d->create_host_buffer(host, asked, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, nullptr);
    d->create_gpu_buffer(gpu, asked, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, nullptr);
    const std::string what = std::to_string(asked) + " bytes asked";
    EXPECT(what + ": a host buffer of " + std::to_string(want), host.buffer && host.size == want);
    EXPECT(what + ": a GPU buffer of " + std::to_string(want), gpu.buffer && gpu.size == want);
    EXPECT(what + ": the host buffer takes its whole size, not a byte more",
           d->write_mapped(host, bytes, 0, want) && memcmp(host.info.mapped, bytes, want) == 0 &&
               !d->write_mapped(host, bytes, 1, want));
    d->destroy_buffer(host);
    d->destroy_buffer(gpu);
  }
}

Image g_probe_image = 0;
BufferVK g_probe_buffer;
void probe_image(render::backend::Device* device, render::backend::CommandBuffer*, const void*, i32 mode) {
  if (mode != 1) return;
  auto* d = static_cast<DeviceVK*>(device);
  ImageVK* r = d->image_record(g_probe_image);
  if (r && r->desc.width == 8) g_seen_images += 1;
  fill_buffer(d, g_probe_buffer, 7);  // a one-off submission from this thread too
}

void one_off_work_across_threads() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "one-off work beside the render-submit thread")) return;
  DeviceVK* d = h.d;
  BufferVK host, gpu;
  d->create_host_buffer(host, 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, nullptr);
  d->create_gpu_buffer(gpu, 64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, "filled");
  EXPECT("buffers of 8 bytes at least, mapped host memory", host.size == 8 && host.info.mapped && gpu.size == 64);
  EXPECT("names from the caller or the usage", strcmp(vkmem::name(host.allocation), "ssbo") == 0 &&
                                                  strcmp(vkmem::name(gpu.allocation), "filled") == 0);
  memset(host.info.mapped, 0, 8);
  fill_buffer(d, host, 0xA5A5A5A5u);
  u32 words[2];
  memcpy(words, host.info.mapped, 8);
  EXPECT("fill_buffer wrote every word and waited", words[0] == 0xA5A5A5A5u && words[1] == 0xA5A5A5A5u);

  d->create_gpu_buffer(g_probe_buffer, 16, 0, "probe");
  ImageDesc probe = vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 8, 8);
  d->create_image(&g_probe_image, probe);
  g_seen_images = 0;
  bool started_here = !render::submit_thread_started();
  render::submit_thread_start();
  render::backend::Queue* q = d->create_queue(1);
  q->wait = 1;
  // The headless device begins no frame; the replay's start takes its command buffer from one.
  d->frame_index = 0;
  const i32 rounds = 20;
  for (i32 i = 0; i < rounds; ++i) {
    render::backend::CommandBuffer* cb = render::backend::create_command_buffer(q);
    render::backend::Command* c = render::backend::create<render::backend::CmdStart>(cb, render::backend::CmdStart{});
    c->handler = probe_image;
    render::backend::commit_command_buffer(cb);
    d->queue_resolve(q);
    render::submit_thread_post(d, q);
    // Meanwhile: new records and one-off submissions on this thread.
    Image extra = 0;
    d->create_image(&extra, vkt::image_desc(PixelFormat::r8Unorm, ImageType::image2D, 4, 4));
    fill_buffer(d, gpu, (u32)i);
    d->destroy_image(extra);
    render::submit_thread_join();
  }
  if (started_here) render::submit_thread_stop();
  d->destroy_queue(q);
  EXPECT("the submit thread read the record every round", g_seen_images == rounds);
  d->flush_deferred_releases();
  EXPECT("only the probe image is left", d->image_count() == 3 /* the depth image, the fallback and the probe */);
  d->destroy_image(g_probe_image);
  d->destroy_buffer(host);
  d->destroy_buffer(gpu);
  d->destroy_buffer(g_probe_buffer);
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
  if (h.vulkan.layer_messages() != 0) fprintf(stderr, "%s\n", vkt::g_last_layer_message.c_str());
}

// A one-off submission whose fence does not signal in time ends the process without resetting
// the fence or the pool the GPU may still use.
VKAPI_ATTR VkResult VKAPI_CALL timed_out_wait(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) {
  return VK_TIMEOUT;
}
VKAPI_ATTR VkResult VKAPI_CALL noted_reset_fences(VkDevice, uint32_t, const VkFence*) {
  fprintf(stderr, "reset a fence\n");
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL noted_reset_pool(VkDevice, VkCommandPool, VkCommandPoolResetFlags) {
  fprintf(stderr, "reset a pool\n");
  return VK_SUCCESS;
}

// The child's side: a fresh process (a forked one could inherit a driver lock held by one of
// this process's driver threads), started by the case below.
void one_off_timeout_child() {
  // The cache goes under the parent's preferences folder (XDG_DATA_HOME, its case's own): this
  // child ends by abort and would leave a folder of its own behind.
  struct InheritedPrefs {
    InheritedPrefs() { vkt::PrefsHome::active() += 1; }
    ~InheritedPrefs() { vkt::PrefsHome::active() -= 1; }
  } inherited;
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "child: a one-off submission that times out")) return;
  DeviceVK* d = h.d;
  vk::table().WaitForFences = timed_out_wait;
  vk::table().ResetFences = noted_reset_fences;
  vk::table().ResetCommandPool = noted_reset_pool;
  BufferVK b;
  d->create_gpu_buffer(b, 16, 0, "timeout");
  fill_buffer(d, b, 1);
  fprintf(stderr, "returned\n");
}

void one_off_timeout() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "a one-off submission that times out")) return;
  const char* args[] = {"--run-tests=render.vk-child*", nullptr};
  std::string out;
  int code = test::run_self(args, "VORN_VK_CHILD=one_off_timeout", out);
  // The child ends by abort: not a normal exit.
  EXPECT("the process ends with the error line",
         code == -1002 && out.find("vorn / render / vulkan / error VK_TIMEOUT") != std::string::npos);
  EXPECT("nothing in use was reset",
         out.find("reset a") == std::string::npos && out.find("returned") == std::string::npos);
  if (code != -1002) fprintf(stderr, "%s\n", out.c_str());
}

// The descriptor pools the device makes, as the loader is asked for them.
struct PoolMade {
  u32 max_sets = 0;
  std::vector<VkDescriptorPoolSize> sizes;
};
std::vector<PoolMade> g_pools;
PFN_vkCreateDescriptorPool g_real_create_pool = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL recorded_create_pool(VkDevice device, const VkDescriptorPoolCreateInfo* info,
                                                    const VkAllocationCallbacks* a, VkDescriptorPool* out) {
  g_pools.push_back(PoolMade{info->maxSets, std::vector<VkDescriptorPoolSize>(
                                                info->pPoolSizes, info->pPoolSizes + info->poolSizeCount)});
  return g_real_create_pool(device, info, a, out);
}

// The descriptor pool size as a game sets it: the device's pools, and the figure the Render panel
// shows beside the sets used, take the setting, or the default when it is unset or not above 0.
void descriptor_pool_size_setting() {
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "descriptor pool size setting", "settings are not running");
    return;
  }
  struct Row {
    const char* what;
    bool set;
    i32 value;
    u32 want;
  };
  const u32 def = (u32)render::backend::kVKDefaultDescriptorPool;
  const Row rows[] = {{"unset", false, 0, def}, {"0", true, 0, def}, {"-1", true, -1, def},
                      {"the lowest int32", true, INT32_MIN, def}, {"1", true, 1, 1}, {"96", true, 96, 96}};
  for (const Row& row : rows) {
    vkt::SettingsScope s;
    if (row.set) s.set_int(render::backend::kVKDescriptorPoolSizeSetting, row.value);
    vkt::HeadlessDevice h(false);
    if (vkt::headless_skipped(kSuite, h, "descriptor pool size setting")) return;
    g_real_create_pool = vk::fn().CreateDescriptorPool;
    vk::table().CreateDescriptorPool = recorded_create_pool;
    g_pools.clear();
    h.d->init(WindowDesc{});
    // The device's pool and each frame's: sets and every descriptor type at the size.
    bool sized = g_pools.size() == 1 + render::backend::kVKFrames;
    for (const PoolMade& m : g_pools) {
      sized = sized && m.max_sets == row.want && m.sizes.size() == 5;
      for (VkDescriptorType type : {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                    VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}) {
        i32 found = 0;
        for (const VkDescriptorPoolSize& z : m.sizes) found += z.type == type && z.descriptorCount == row.want;
        sized = sized && found == 1;
      }
    }
    EXPECT(std::string("three pools of that many sets, each descriptor type at that many, ") + row.what, sized);
    bool pools = h.d->descriptor_pool != VK_NULL_HANDLE;
    for (const render::backend::FrameVK& f : h.d->frames) pools = pools && f.descriptor_pool != VK_NULL_HANDLE;
    EXPECT(std::string("the device's pools are made with the size, ") + row.what,
           pools && h.d->descriptor_pool_size == row.want);
    EXPECT(std::string("and the panel's figure is that size, ") + row.what, render::backend::vk_descriptor_pool_size() == row.want);
  }
}

// The graphics family's timestamp bits, as the device reports them for each row.
u32 g_valid_bits = 0;
PFN_vkGetPhysicalDeviceQueueFamilyProperties g_real_families = nullptr;
void VKAPI_CALL families_with_bits(VkPhysicalDevice p, u32* n, VkQueueFamilyProperties* out) {
  g_real_families(p, n, out);
  if (out)
    for (u32 i = 0; i < *n; ++i) out[i].timestampValidBits = g_valid_bits;
}

// The timestamp mask keeps exactly the valid low bits (all 64 of a full counter), and a family
// without timestamps makes no query pool.
void timestamp_bits() {
  struct Row {
    u32 bits;
    u64 mask;
  };
  const Row rows[] = {{64, ~0ull}, {63, ~0ull >> 1}, {36, (1ull << 36) - 1}, {1, 1}, {0, 0}};
  for (const Row& r : rows) {
    vkt::HeadlessDevice h(false);
    if (vkt::headless_skipped(kSuite, h, "timestamp bits")) return;
    g_real_families = vk::fn().GetPhysicalDeviceQueueFamilyProperties;
    vk::table().GetPhysicalDeviceQueueFamilyProperties = families_with_bits;
    g_valid_bits = r.bits;
    test::LogCapture log(spdlog::level::info);
    h.d->init(WindowDesc{});
    const std::string what = std::to_string(r.bits) + " valid bits";
    EXPECT(what + ": the mask", h.d->timestamp_mask == r.mask);
    EXPECT(what + (r.bits ? ": a query pool" : ": no query pool, with its line"),
           (h.d->timestamp_pool != VK_NULL_HANDLE) == (r.bits != 0) &&
               log.has("gpu timing unavailable (timestampPeriod=") == (r.bits == 0));
  }
}

// Each capability the device reads from a field answers that field alone; the fixed ones answer
// true on any device.
void capabilities_each_alone() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "capabilities each alone")) return;
  DeviceVK* d = h.d;
  struct Field {
    const char* name;
    bool DeviceVK::*member;
  };
  const Field fields[] = {{"subgroups", &DeviceVK::subgroups_supported},
                          {"shader_int64", &DeviceVK::shader_int64},
                          {"shader_f16", &DeviceVK::shader_f16},
                          {"atomics_int64", &DeviceVK::atomics_int64},
                          {"bindless", &DeviceVK::bindless},
                          {"vertex_writable_storage", &DeviceVK::vertex_writable_storage},
                          {"multi_draw_indirect", &DeviceVK::multi_draw_indirect},
                          {"indirect_count", &DeviceVK::indirect_count}};
  bool kept[8] = {};
  for (i32 i = 0; i < 8; ++i) kept[i] = d->*fields[i].member;
  for (const Field& on : fields) {
    for (const Field& f : fields) d->*f.member = &f == &on;
    bool alone = true;
    for (const Field& f : fields) alone = alone && d->supports(core::id32(f.name)) == (&f == &on);
    EXPECT(std::string(on.name) + " set alone: only it is supported", alone);
  }
  for (const Field& f : fields) d->*f.member = false;
  for (const char* name : {"compute", "shader_bitops", "indirect", "texture_gather", "async_render_state", "async_submit"})
    EXPECT(std::string(name) + ": supported with every field off", d->supports(core::id32(name)));
  for (const char* name : {"pipeline_stats", "subgroup", "computes", ""})
    EXPECT(std::string("`") + name + "`: not supported", !d->supports(core::id32(name)));
  for (i32 i = 0; i < 8; ++i) d->*fields[i].member = kept[i];
}

// The window's sample count from the counts colour and depth targets share, on devices unlike
// the CPU one (which shares 1 and 4): the largest power of two at most the asked count, then
// the next smaller ones down to 2.
void sample_count_choice() {
  struct Row {
    i32 asked;
    u32 shared;
    i32 chosen;
  };
  const Row rows[] = {{0, 0x7F, 1}, {1, 0x7F, 1},  {-4, 0x7F, 1},  {2, 0x3, 2},  {3, 0x3, 2},    {2, 0x5, 1},
                      {4, 0x3, 2},  {4, 0x5, 4},   {8, 0x5, 4},    {6, 0xF, 4},  {16, 0x9, 8},   {64, 0x7F, 64},
                      {8, 0x1, 1},  {32, 0x3, 2},  {4, 0x6, 4}};
  for (const Row& r : rows) {
    char what[64];
    snprintf(what, sizeof what, "antialiasing %d with counts 0x%X gives %d", r.asked, r.shared, r.chosen);
    EXPECT(what, vk_sample_count(r.asked, r.shared) == r.chosen);
  }
}

// At two samples the window's passes carry two samples in their compatibility key, as the
// window's formats do for pipelines made for it. The CPU device offers no 2-sample image, so a
// 4-sample image's record stands for the window's multisampled image of a device that does.
void window_compat_key_at_two_samples() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "the window's compatibility key at two samples")) return;
  DeviceVK* d = h.d;
  Image msaa = 0;
  d->create_image(&msaa, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 8, 8, 1, 1, 4));
  ImageVK* record = d->image_record(msaa);
  if (!record) {
    EXPECT("a multisampled image", false);
    return;
  }
  record->desc.samples = 2;
  d->msaa_samples = 2;
  d->msaa_color_image = msaa;
  render::backend::RenderPassInfo window;
  window.color[0].image = 1;
  const PassKeyVK key = d->pass_compat_key(window);
  EXPECT("the window's key: its format at two samples",
         key.color_formats[0] == (u32)d->swapchain_format && key.color_samples[0] == 2 &&
             d->swapchain_formats().color_samples == 2);
  d->msaa_samples = 1;
  d->msaa_color_image = 0;
  record->desc.samples = 4;
  d->destroy_image(msaa);
  EXPECT("the layers saw nothing wrong", h.vulkan.layer_messages() == 0);
}

// A device made by a case that opens no preferences scope of its own still keeps its pipeline
// cache out of the user's preferences folder.
void devices_write_under_a_temporary_folder() {
  char* real = io::prefs_directory(io::kPrefsOrganisation, io::kPrefsApplication);
  std::string user = real ? real : "";
  free(real);
  std::string path;
  {
    vkt::HeadlessDevice h;
    if (vkt::headless_skipped(kSuite, h, "devices write under a temporary folder")) return;
    path = h.d->pipeline_cache_path();
  }
  EXPECT("the cache file of a suite's device is not in the user's preferences folder (" + path + ")",
         !path.empty() && (user.empty() || path.rfind(user, 0) != 0));
  EXPECT("nothing is left at that path once the device is gone", !io::exists(path.c_str()));
}

// A device deleted without its shutdown runs the shutdown itself: its pipeline cache is saved.
void deleted_device_shuts_down() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "a deleted device shuts down")) return;
  std::string path = h.d->pipeline_cache_path();
  io::remove_file(path.c_str());
  delete h.d;
  h.d = nullptr;
  EXPECT("the cache file saved by the shutdown the deletion ran", !path.empty() && io::exists(path.c_str()));
}

// The bytes the last pipeline cache was made from, as the driver was handed them.
std::vector<u8> g_cache_data;
PFN_vkCreatePipelineCache g_real_create_cache = nullptr;
bool g_cache_fails = false;
VKAPI_ATTR VkResult VKAPI_CALL recorded_create_cache(VkDevice device, const VkPipelineCacheCreateInfo* info,
                                                     const VkAllocationCallbacks* a, VkPipelineCache* out) {
  const u8* data = (const u8*)info->pInitialData;
  g_cache_data.assign(data, data ? data + info->initialDataSize : data);
  if (g_cache_fails) return VK_ERROR_OUT_OF_HOST_MEMORY;
  return g_real_create_cache(device, info, a, out);
}

// The driver's answers when the cache is saved: 1 an empty cache, 2 a failed read of its data.
i32 g_cache_save = 0;
PFN_vkGetPipelineCacheData g_real_cache_data = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL answered_cache_data(VkDevice device, VkPipelineCache cache, size_t* size, void* data) {
  if (g_cache_save == 1) {
    *size = 0;
    return VK_SUCCESS;
  }
  if (g_cache_save == 2 && data) return VK_ERROR_OUT_OF_HOST_MEMORY;
  return g_real_cache_data(device, cache, size, data);
}

// One run of the cache at this mode (below 0: the setting not given).
std::string run_cache(vkt::HeadlessDevice& h, i32 mode) {
  test::LogCapture capture(spdlog::level::info);
  vkt::SettingsScope s;
  if (mode >= 0) s.set_int(render::backend::kVKPipelineCacheSetting, mode);
  g_real_create_cache = vk::fn().CreatePipelineCache;
  vk::table().CreatePipelineCache = recorded_create_cache;
  g_cache_data.clear();
  h.d->create_pipeline_cache();
  vk::table().CreatePipelineCache = g_real_create_cache;
  h.d->save_and_destroy_pipeline_cache();
  return capture.text();
}

void pipeline_cache_file() {
  vkt::HeadlessDevice h(false);
  if (vkt::headless_skipped(kSuite, h, "pipeline cache file")) return;
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "pipeline cache file", "settings are not running");
    return;
  }
  vkt::PrefsHome home;
  vkt::SettingsScope project;
  project.set_string(kProjectNameSetting, "demo game");
  DeviceVK* d = h.d;
  const VkPhysicalDeviceProperties& p = d->properties;
  char tail[80];
  snprintf(tail, sizeof(tail), ".vk.%08x.%08x.", p.vendorID, p.deviceID);
  std::string path = d->pipeline_cache_path();
  std::string folder = home.dir.path + "/zoverevovi/vorn/pipeline/";
  EXPECT("the file name", path.rfind(folder + "demo_game" + tail, 0) == 0 && path.size() > 4 &&
                              path.compare(path.size() - 4, 4, ".bin") == 0 &&
                              path.size() == folder.size() + strlen("demo_game") + strlen(tail) + 32 + 4);

  std::string first = run_cache(h, 2);
  EXPECT("first run: started and saved", first.find("pipeline cache started (mode 2)") != std::string::npos &&
                                              first.find("pipeline cache saved ") != std::string::npos &&
                                              io::exists(path.c_str()));
  // The driver's data follows its header (a driver may keep nothing beyond the header, which
  // alone is not worth reading: a payload stands in for its data).
  u64 size = 0;
  u8* good = io::read_file(path.c_str(), &size);
  EXPECT("the saved file starts with this device's header",
         good && size >= 32 && memcmp(good + 8, &p.vendorID, 4) == 0 && memcmp(good + 16, p.pipelineCacheUUID, 16) == 0);
  std::vector<u8> saved(good, good + (size < 32 ? size : 32));
  free(good);
  saved.resize(64, 0x5A);
  io::write_file(path.c_str(), saved.data(), saved.size());
  std::string second = run_cache(h, 2);
  EXPECT("next run: loaded, the driver handed the whole file",
         second.find("pipeline cache loaded (mode 2)") != std::string::npos && g_cache_data == saved);
  // Without the setting: mode 2, which reads the file and saves over it.
  io::write_file(path.c_str(), saved.data(), saved.size());
  std::string unset = run_cache(h, -1);
  EXPECT("without the setting: loaded at mode 2", unset.find("pipeline cache loaded (mode 2)") != std::string::npos);
  io::remove_file(path.c_str());
  unset = run_cache(h, -1);
  EXPECT("without the setting: started at mode 2 and saved",
         unset.find("pipeline cache started (mode 2)") != std::string::npos && io::exists(path.c_str()));
  // The header and one byte of data are worth reading, and a header as long as its file.
  io::write_file(path.c_str(), saved.data(), 33);
  EXPECT("33 bytes: loaded", run_cache(h, 2).find("pipeline cache loaded (mode 2)") != std::string::npos);
  {
    std::vector<u8> whole = saved;
    u32 v = (u32)whole.size();
    memcpy(whole.data(), &v, 4);
    io::write_file(path.c_str(), whole.data(), whole.size());
    EXPECT("a header size of the whole file: loaded",
           run_cache(h, 2).find("pipeline cache loaded (mode 2)") != std::string::npos);
  }
  // The largest file read, and one byte more (the header, then a hole).
  for (u64 bytes : {render::backend::kVKPipelineCacheFileLimit, render::backend::kVKPipelineCacheFileLimit + 1}) {
    io::write_file(path.c_str(), saved.data(), saved.size());
    std::error_code e;
    std::filesystem::resize_file(path, bytes, e);
    const bool read = bytes == render::backend::kVKPipelineCacheFileLimit;
    std::string log = run_cache(h, 2);
    EXPECT(std::to_string(bytes) + " bytes: " + (read ? "loaded" : "starts fresh, with the limit's line"),
           !e && (read ? log.find("pipeline cache loaded (mode 2)") != std::string::npos
                       : log.find("pipeline cache started (mode 2)") != std::string::npos &&
                             log.find("pipeline cache file is larger than 67108864 bytes, starting fresh") !=
                                 std::string::npos));
  }

  // Headers that do not fit this device, and a file too short to hold one.
  struct Bad {
    const char* what;
    std::function<void(std::vector<u8>&)> change;
    bool message;
  };
  const Bad bad[] = {
      {"another vendor", [](std::vector<u8>& b) { b[8] ^= 0xFF; }, true},
      {"another device of the same vendor", [](std::vector<u8>& b) { b[12] ^= 0xFF; }, true},
      {"another driver (UUID)", [](std::vector<u8>& b) { b[20] ^= 0xFF; }, true},
      {"a header size past the file", [](std::vector<u8>& b) { u32 v = (u32)b.size() + 1; memcpy(b.data(), &v, 4); }, true},
      {"a header size below 32", [](std::vector<u8>& b) { u32 v = 16; memcpy(b.data(), &v, 4); }, true},
      {"a header size of 31", [](std::vector<u8>& b) { u32 v = 31; memcpy(b.data(), &v, 4); }, true},
      {"another header version", [](std::vector<u8>& b) { u32 v = 2; memcpy(b.data() + 4, &v, 4); }, true},
      {"32 bytes", [](std::vector<u8>& b) { b.resize(32); }, false},
  };
  // Each byte of the header alone.
  for (i32 at = 0; at < 32; ++at) {
    std::vector<u8> bytes = saved;
    bytes[at] ^= 0x80;
    io::write_file(path.c_str(), bytes.data(), bytes.size());
    std::string log = run_cache(h, 2);
    EXPECT("header byte " + std::to_string(at) + " changed: starts fresh with the message",
           log.find("pipeline cache started (mode 2)") != std::string::npos &&
               log.find("pipeline cache is from another gpu or driver, starting fresh") != std::string::npos);
  }
  for (const Bad& c : bad) {
    std::vector<u8> bytes = saved;
    c.change(bytes);
    io::write_file(path.c_str(), bytes.data(), bytes.size());
    std::string log = run_cache(h, 2);
    bool said = log.find("pipeline cache is from another gpu or driver, starting fresh") != std::string::npos;
    EXPECT(std::string(c.what) + ": starts fresh, the driver handed nothing",
           log.find("pipeline cache started (mode 2)") != std::string::npos && g_cache_data.empty());
    EXPECT(std::string(c.what) + (c.message ? ": with the message" : ": silently"), said == c.message);
    u64 now = 0;
    u8* rewritten = io::read_file(path.c_str(), &now);
    EXPECT(std::string(c.what) + ": the save replaced it", rewritten && now >= 32 && memcmp(rewritten + 8, &p.vendorID, 4) == 0);
    free(rewritten);
  }

  // Mode 1 neither reads nor writes; mode 0 makes no cache.
  io::remove_file(path.c_str());
  std::string mode1 = run_cache(h, 1);
  EXPECT("mode 1: a fresh cache, no file", mode1.find("pipeline cache started (mode 1)") != std::string::npos &&
                                               !io::exists(path.c_str()));
  io::write_file(path.c_str(), saved.data(), saved.size());
  mode1 = run_cache(h, 1);
  u64 kept_size = 0;
  u8* kept = io::read_file(path.c_str(), &kept_size);
  EXPECT("mode 1: a good file neither read nor replaced",
         mode1.find("pipeline cache started (mode 1)") != std::string::npos && kept &&
             kept_size == saved.size() && memcmp(kept, saved.data(), kept_size) == 0);
  free(kept);
  io::remove_file(path.c_str());
  std::string mode0 = run_cache(h, 0);
  EXPECT("mode 0: disabled", mode0.find("pipeline cache disabled") != std::string::npos && !d->pipeline_cache);
  // A driver answering an empty cache, or failing to hand its data over: nothing is saved.
  for (i32 answer : {1, 2}) {
    io::write_file(path.c_str(), saved.data(), saved.size());
    g_real_cache_data = vk::fn().GetPipelineCacheData;
    vk::table().GetPipelineCacheData = answered_cache_data;
    g_cache_save = answer;
    std::string log = run_cache(h, 2);
    g_cache_save = 0;
    vk::table().GetPipelineCacheData = g_real_cache_data;
    kept = io::read_file(path.c_str(), &kept_size);
    EXPECT(std::string(answer == 1 ? "an empty cache" : "a failed read of the cache's data") +
               ": the file left as it was, no saved line",
           log.find("pipeline cache saved") == std::string::npos && kept && kept_size == saved.size() &&
               memcmp(kept, saved.data(), kept_size) == 0);
    free(kept);
  }
  // A driver that cannot make the cache: its line, no cache, and the file left as it was.
  io::write_file(path.c_str(), saved.data(), saved.size());
  g_cache_fails = true;
  std::string failed = run_cache(h, 2);
  g_cache_fails = false;
  kept = io::read_file(path.c_str(), &kept_size);
  EXPECT("a cache the driver cannot make: its line, none kept, the file unchanged",
         failed.find("could not create the pipeline cache, pipelines will build from scratch") != std::string::npos &&
             !d->pipeline_cache && kept && kept_size == saved.size() && memcmp(kept, saved.data(), kept_size) == 0);
  free(kept);

  // Project names cannot leave the folder.
  struct Name {
    const char* project;
    const char* part;
  };
  // Each replaced byte alone, and its neighbours, which stay.
  const Name names[] = {{"../x", ".._x"}, {"..", "project"}, {"", "project"}, {"a:b\\c", "a_b_c"},
                        {"a b", "a_b"},   {"a/b", "a_b"},      {"a\\b", "a_b"},  {"a:b", "a_b"},
                        {"!.0;9[]", "!.0;9[]"}};
  for (const Name& n : names) {
    vkt::SettingsScope s;
    s.set_string(kProjectNameSetting, n.project);
    std::string at = d->pipeline_cache_path();
    EXPECT(std::string("project `") + n.project + "` stays in the folder",
           at.rfind(folder + n.part + ".vk.", 0) == 0 && at.find('/', folder.size()) == std::string::npos);
  }
  // A path of 4095 bytes is kept; one byte longer there is no cache file.
  const size_t around = path.size() - strlen("demo_game");
  for (size_t total : {(size_t)4094, (size_t)4095, (size_t)4096, (size_t)4097}) {
    vkt::SettingsScope s;
    s.set_string(kProjectNameSetting, std::string(total - around, 'n').c_str());
    std::string at = d->pipeline_cache_path();
    EXPECT("a path of " + std::to_string(total) + " bytes" + (total < 4096 ? ": kept" : ": none"),
           total < 4096 ? at.size() == total : at.empty());
  }
}

// Registered only in the processes the cases above start.
void register_render_vk_child() {
  const char* role = getenv("VORN_VK_CHILD");
  if (!role) return;
  if (std::string(role) == "one_off_timeout") {
  test::register_test("render.vk", "child: a one-off submission that times out", one_off_timeout_child);
    return;
  }
  if (std::string(role) != "require_hardware") return;
  test::register_test("render.vk", "child: bring-up with require_hardware", [] {
    BringUp b;
    b.validation = b.sync_validation = false;
    b.require_hardware = true;
    apply(b);
    DeviceVK* d = create_vulkan_device(WindowDesc{});
    printf("vorn / render / vk / child / returned %p\n", (void*)d);
  });
}

void register_render_vk() {
  test::register_test("render.vk", "bring-up, device record and teardown on the CPU device", bring_up);
  test::register_test("render.vk", "bring-up without validation or messenger", quiet_bring_up);
  test::register_test("render.vk", "require_hardware refuses the CPU device", require_hardware);
  test::register_test("render.vk", "frames, timing, deferred releases and capabilities", frames_and_capabilities);
  test::register_test("render.vk", "the GPU frame time from the frame's two timestamps", gpu_frame_time);
  test::register_test("render.vk", "MSAA sample count and depth format", msaa_and_depth_choice);
  test::register_test("render.vk", "a tall multisampled window's depth image and resolve", tall_multisampled_window);
  test::register_test("render.vk", "resize, minimise and a failed rebuild", swapchain_changes);
  test::register_test("render.vk", "image creation, aspects, levels and unsupported formats", image_creation);
  test::register_test("render.vk", "queues of each kind from their families", queue_families);
  test::register_test("render.vk", "host and GPU buffer sizes", buffer_sizes);
  test::register_test("render.vk", "buffer names from their usage", buffer_names_from_usage);
  test::register_test("render.vk", "debug names", debug_names);
  test::register_test("render.vk", "the submit figures", submit_figures);
  test::register_test("render.vk", "retire_now waits, then runs every deferred release", retire_now_waits_first);
  test::register_test("render.vk", "a submit's wait for the queue", submit_waits_for_the_queue);
  test::register_test("render.vk", "a skipped frame's queue hands its command buffers back once",
                      skipped_frame_queue_hands_back);
  test::register_test("render.vk", "frame submits wait for the other frame and reuse their command buffers",
                      frame_submits_wait_and_reuse);
  test::register_test("render.vk", "one-off work beside the render-submit thread", one_off_work_across_threads);
  test::register_test("render.vk", "a one-off submission that times out", one_off_timeout);
  test::register_test("render.vk", "pipeline cache file", pipeline_cache_file);
  test::register_test("render.vk", "devices write under a temporary folder", devices_write_under_a_temporary_folder);
  test::register_test("render.vk", "a deleted device shuts down", deleted_device_shuts_down);
  test::register_test("render.vk", "descriptor pool size setting", descriptor_pool_size_setting);
  test::register_test("render.vk", "capabilities, each alone", capabilities_each_alone);
  test::register_test("render.vk", "timestamp bits and mask", timestamp_bits);
  test::register_test("render.vk", "sample count from the counts a device offers", sample_count_choice);
  test::register_test("render.vk", "the window's compatibility key at two samples", window_compat_key_at_two_samples);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_vk);
VORN_TEST_REGISTRAR(register_render_vk_child);

}}  // namespace VORN_UNIT
