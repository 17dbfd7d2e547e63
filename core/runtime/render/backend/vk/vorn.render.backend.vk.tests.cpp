// The window layer's Vulkan bring-up and the device it makes, on the machine's Vulkan driver
// (the "-xvfb" job pins the loader to Mesa's CPU device). The bring-up runs in this process and
// puts the window and the loader back afterwards; the one that ends the process runs in a fresh
// copy of the executable (a forked child would share this process's display connection).

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/vorn.test.support.h"

VORN_TEST_SUITE("render.vk");

namespace {

using namespace vorn;
using namespace vorn::runtime::game::bind;
using render::backend::DeviceVK;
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
    EXPECT("a device", d != nullptr);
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
                                         d->frame_count() == 0);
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

// Registered only in the process the case above starts.
void register_render_vk_child() {
  const char* role = getenv("VORN_VK_CHILD");
  if (!role || std::string(role) != "require_hardware") return;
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
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_vk);
VORN_TEST_REGISTRAR(register_render_vk_child);
