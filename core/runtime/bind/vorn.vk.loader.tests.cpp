#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/bind/vorn.vk.loader.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("vk.loader");

namespace {

using namespace vorn;
using namespace vorn::runtime::game::bind;

// --- the three stages of the loader, through a recording vkGetInstanceProcAddr ----------------

struct Asked {
  void* handle;
  std::string name;
};
std::vector<Asked> g_asked;
const VkInstance kFakeInstance = (VkInstance)(uintptr_t)0x1234;
const VkDevice kFakeDevice = (VkDevice)(uintptr_t)0x5678;

VKAPI_ATTR void VKAPI_CALL recorded_entry() {}

VKAPI_ATTR VkResult VKAPI_CALL recorded_instance_version(u32* v) {
  *v = VK_API_VERSION_1_3;
  return VK_SUCCESS;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL recording_device_proc(VkDevice device, const char* name) {
  g_asked.push_back({device, name});
  return (PFN_vkVoidFunction)recorded_entry;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL recording_instance_proc(VkInstance instance, const char* name) {
  g_asked.push_back({instance, name});
  if (strcmp(name, "vkGetDeviceProcAddr") == 0) return (PFN_vkVoidFunction)recording_device_proc;
  if (strcmp(name, "vkEnumerateInstanceVersion") == 0) return (PFN_vkVoidFunction)recorded_instance_version;
  return (PFN_vkVoidFunction)recorded_entry;
}

// The stage an entry was asked for, by the handle it was asked with.
i32 stage_of(const Asked& a) { return a.handle == nullptr ? 0 : a.handle == (void*)kFakeInstance ? 1 : 2; }

void staged_loading() {
  vk::Functions saved = vk::snapshot();
  g_asked.clear();
  EXPECT("no vkGetInstanceProcAddr loads nothing", !vk::load_global(nullptr) && !vk::loaded());
  EXPECT("the global stage loads", vk::load_global(recording_instance_proc) && vk::loaded());
  EXPECT("global entries are there, the others not yet",
         vk::fn().CreateInstance && vk::fn().EnumerateInstanceVersion && !vk::fn().CreateDevice &&
             !vk::fn().DestroyDevice);
  vk::load_instance(kFakeInstance);
  EXPECT("the instance stage fills instance entries", vk::fn().CreateDevice && vk::fn().GetDeviceProcAddr &&
                                                          vk::fn().DestroySurfaceKHR && !vk::fn().DestroyDevice);
  vk::load_device(kFakeDevice);
  EXPECT("the device stage fills device entries", vk::fn().DestroyDevice && vk::fn().CreateSwapchainKHR);
  // Every entry but vkGetInstanceProcAddr itself was asked once, with the handle of its stage.
  bool each_once = true, right_handle = true;
  for (i32 i = 1; i < vk::entry_count(); ++i) {
    const vk::Entry& e = vk::entries()[i];
    i32 times = 0;
    for (const Asked& a : g_asked)
      if (a.name == e.name) {
        times += 1;
        right_handle = right_handle && stage_of(a) == e.stage;
      }
    each_once = each_once && times == 1;
    if (times != 1) EXPECT(std::string(e.name) + " asked once", times == 1);
  }
  EXPECT("each entry asked once", each_once);
  EXPECT("each with the handle of its stage", right_handle);

  // A check may swap an entry for a recorder and put the loaded table back.
  vk::Functions loaded = vk::snapshot();
  vk::table().DeviceWaitIdle = nullptr;
  EXPECT("a swapped entry shows through fn()", vk::fn().DeviceWaitIdle == nullptr);
  vk::restore(loaded);
  EXPECT("restore puts it back", vk::fn().DeviceWaitIdle != nullptr);
  vk::unload();
  EXPECT("unload forgets every entry", !vk::loaded() && !vk::fn().CreateInstance && !vk::fn().DestroyDevice);
  vk::restore(saved);
}

// A missing loader library: the step-2 line, no device, no window.
void missing_loader() {
  vk::Functions saved = vk::snapshot();
  SDL_Window* window_before = state().window;
  vk::set_library_name("libvorn-missing-vulkan-loader.so.1");
  render::backend::DeviceVK* device = nullptr;
  {
    test::LogCapture log;
    device = create_vulkan_device(WindowDesc{});
    EXPECT("the first step's line", log.has("vorn / sdl / vulkan / initializing...\n"));
    EXPECT("the missing-loader line",
           log.has("vorn / sdl / vulkan / failed to find vulkan loader, no vulkan available!\n"));
    EXPECT("nothing after it", !log.has("vorn / render / vulkan /"));
  }
  EXPECT("no device", device == nullptr);
  EXPECT("no window was opened", state().window == window_before);
  EXPECT("nothing loaded", !vk::loaded());
  vk::set_library_name(nullptr);
  EXPECT("the default name again", std::string(vk::library_name()) == "libvulkan.so.1");
  vk::restore(saved);
}

// --- names ------------------------------------------------------------------------------------

void name_tables() {
  struct Case {
    const char* what;
    const char* got;
    const char* want;
  };
  const Case cases[] = {
      {"device type 0", vk_device_type_name((VkPhysicalDeviceType)0), "other"},
      {"device type 1", vk_device_type_name((VkPhysicalDeviceType)1), "integrated"},
      {"device type 2", vk_device_type_name((VkPhysicalDeviceType)2), "discrete"},
      {"device type 3", vk_device_type_name((VkPhysicalDeviceType)3), "virtual"},
      {"device type 4", vk_device_type_name((VkPhysicalDeviceType)4), "cpu"},
      {"device type 5", vk_device_type_name((VkPhysicalDeviceType)5), "unknown"},
      {"device type 0x7FFFFFFF", vk_device_type_name(VK_PHYSICAL_DEVICE_TYPE_MAX_ENUM), "unknown"},
      {"present mode 0", vk_present_mode_name((VkPresentModeKHR)0), "IMMEDIATE (no vsync, tearing)"},
      {"present mode 1", vk_present_mode_name((VkPresentModeKHR)1), "MAILBOX (no vsync, triple-buffer)"},
      {"present mode 2", vk_present_mode_name((VkPresentModeKHR)2), "FIFO (vsync)"},
      {"present mode 3", vk_present_mode_name((VkPresentModeKHR)3), "FIFO_RELAXED"},
      {"shared demand refresh", vk_present_mode_name(VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR), "unknown"},
      {"present mode 0x7FFFFFFF", vk_present_mode_name(VK_PRESENT_MODE_MAX_ENUM_KHR), "unknown"},
      {"out of date by number", vk_result_name((VkResult)-1000001004), "VK_ERROR_OUT_OF_DATE_KHR"},
      {"success", vk_result_name(VK_SUCCESS), "VK_SUCCESS"},
      {"suboptimal", vk_result_name(VK_SUBOPTIMAL_KHR), "VK_SUBOPTIMAL_KHR"},
      {"device lost", vk_result_name(VK_ERROR_DEVICE_LOST), "VK_ERROR_DEVICE_LOST"},
      {"an alias names its first spelling", vk_result_name(VK_ERROR_OUT_OF_POOL_MEMORY_KHR),
       "VK_ERROR_OUT_OF_POOL_MEMORY"},
      {"a result nobody defined", vk_result_name((VkResult)12345), "Unhandled VkResult"},
      {"undefined format", vk_format_name(VK_FORMAT_UNDEFINED), "VK_FORMAT_UNDEFINED"},
      {"the swapchain format", vk_format_name(VK_FORMAT_B8G8R8A8_UNORM), "VK_FORMAT_B8G8R8A8_UNORM"},
      {"an extension format", vk_format_name(VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK), "VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK"},
      {"a format the headers do not know", vk_format_name((VkFormat)0x7fff0001), "Unhandled VkFormat"},
      {"severity 0x100", vk_severity_name((VkDebugUtilsMessageSeverityFlagBitsEXT)0x100), "WARNING"},
      {"severity 0x1100", vk_severity_name((VkDebugUtilsMessageSeverityFlagBitsEXT)0x1100), "UNKNOWN"},
      {"type 0", vk_message_type_name(0), "Unknown"},
      {"type 5", vk_message_type_name(5), "General | Performance"},
      {"type 8", vk_message_type_name(8), "Unknown"},
  };
  for (const Case& c : cases) EXPECT(std::string(c.what) + " is " + c.want + " (got " + c.got + ")", strcmp(c.got, c.want) == 0);

  // Every pixel format of the device's table has a named VkFormat and maps back.
  for (u32 p = 1; p < render::kPixelFormatCount; ++p) {
    VkFormat f = render::backend::vk_format_of((render::PixelFormat)p);
    std::string name = vk_format_name(f);
    EXPECT("pixel format " + std::to_string(p) + " is " + name,
           f != VK_FORMAT_UNDEFINED && name.rfind("VK_FORMAT_", 0) == 0);
    EXPECT("and maps back", render::backend::vk_pixel_format_of(f) == (render::PixelFormat)p);
  }
  EXPECT("invalid and out-of-range formats are undefined",
         render::backend::vk_format_of(render::PixelFormat::invalid) == VK_FORMAT_UNDEFINED &&
             render::backend::vk_format_of((render::PixelFormat)render::kPixelFormatCount) == VK_FORMAT_UNDEFINED);
  EXPECT("a VkFormat outside the table is the invalid pixel format",
         render::backend::vk_pixel_format_of(VK_FORMAT_R64_SFLOAT) == render::PixelFormat::invalid);
}

// --- the debug messenger callback -------------------------------------------------------------

void debug_callback() {
  struct Case {
    u32 severity, type;
    const char* line;
  };
  const Case cases[] = {
      {0x100, 2, "vorn / render / vulkan / debug / - [WARNING: Validation] the text"},
      {0x1000, 7, "vorn / render / vulkan / debug / - [ERROR: General | Validation | Performance] the text"},
      {0x1, 1, "vorn / render / vulkan / debug / - [VERBOSE: General] the text"},
      {0x10, 4, "vorn / render / vulkan / debug / - [INFO: Performance] the text"},
      {0x1100, 0, "vorn / render / vulkan / debug / - [UNKNOWN: Unknown] the text"},
      {0x100, 9, "vorn / render / vulkan / debug / - [WARNING: Unknown] the text"},
  };
  auto data = vk::make<VkDebugUtilsMessengerCallbackDataEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT);
  data.pMessage = "the text";
  for (const Case& c : cases) {
    {
      test::LogCapture log(spdlog::level::trace);
      VkBool32 r = vk_debug_callback((VkDebugUtilsMessageSeverityFlagBitsEXT)c.severity, c.type, &data, nullptr);
      EXPECT(std::string(c.line) + ": answers VK_FALSE", r == VK_FALSE);
      EXPECT(std::string(c.line) + ": logged", log.has(c.line));
    }
    // Whatever the severity, the line is an error line (a fresh text: repeats are folded).
    std::string fresh = std::string("counted once: ") + c.line;
    auto counted = data;
    counted.pMessage = fresh.c_str();
    EXPECT(std::string(c.line) + ": one error line", test::count_problem_lines(fresh.c_str(), [&] {
                                                        vk_debug_callback((VkDebugUtilsMessageSeverityFlagBitsEXT)c.severity,
                                                                          c.type, &counted, nullptr);
                                                      }) == 1);
  }
  EXPECT("no callback data still logs one line", test::count_problem_lines("vorn / render / vulkan / debug", [] {
                                                   vk_debug_callback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 2,
                                                                     nullptr, nullptr);
                                                 }) == 1);
}

// --- the limits report ------------------------------------------------------------------------

void limits_report() {
  VkPhysicalDeviceLimits l{};
  l.maxImageDimension1D = 16384;
  l.maxComputeWorkGroupCount[0] = 65535, l.maxComputeWorkGroupCount[1] = 65534, l.maxComputeWorkGroupCount[2] = 65533;
  l.maxComputeWorkGroupSize[0] = 1024, l.maxComputeWorkGroupSize[1] = 512, l.maxComputeWorkGroupSize[2] = 64;
  l.maxViewportDimensions[0] = 16384, l.maxViewportDimensions[1] = 8192;
  l.viewportBoundsRange[0] = -32768.0f, l.viewportBoundsRange[1] = 32767.0f;
  l.pointSizeRange[0] = 1.0f, l.pointSizeRange[1] = 255.875f;
  l.lineWidthRange[0] = 0.5f, l.lineWidthRange[1] = 8.0f;
  l.minTexelOffset = -32;
  l.minTexelGatherOffset = -8;
  l.timestampPeriod = 0.1f;
  l.maxSamplerLodBias = 14.5f;
  l.timestampComputeAndGraphics = VK_TRUE;
  l.framebufferColorSampleCounts = 0x5;
  l.bufferImageGranularity = 131072;
  l.minUniformBufferOffsetAlignment = 256;
  l.nonCoherentAtomSize = 64;
  test::LogCapture log;
  vk_log_device_limits(l);
  std::string text = log.text();
  i32 members = render::backend::vk_testing::lines_starting(text, "   - ");
  i32 headers = render::backend::vk_testing::lines_starting(text, "vorn / render/ vulkan / physical device limits: ");
  EXPECT("a header and one line per member: 107 lines", headers == 1 && members == 106);
  const char* lines[] = {
      "   - maxImageDimension1D: 16384\n",
      "   - maxComputeWorkGroupCount: 65535 65534 65533\n",
      "   - maxComputeWorkGroupSize: 1024 512 64 \n",
      "   - maxViewportDimensions: 16384x8192\n",
      "   - viewportBoundsRange: -32768x32767\n",
      "   - pointSizeRange: 1 255.875\n",
      "   - lineWidthRange: 0.5 8\n",
      "   - minTexelOffset: -32\n",
      "   - minTexelGatherOffset: -8\n",
      "   - timestampPeriod: 0.1\n",
      "   - maxSamplerLodBias: 14.5\n",
      "   - timestampComputeAndGraphics: 1\n",
      "   - framebufferColorSampleCounts: 5\n",
      "   - bufferImageGranularity: 131072\n",
      "   - nonCoherentAtomSize: 64\n",
  };
  for (const char* line : lines) EXPECT(std::string("the line ") + line, log.has(line));
  // Declaration order: the first member first and the last one last.
  EXPECT("in declaration order",
         text.find("maxImageDimension1D") < text.find("maxImageDimension2D") &&
             text.find("optimalBufferCopyRowPitchAlignment") < text.find("nonCoherentAtomSize"));
}

void register_vk_loader() {
  test::register_test("vk.loader", "global, instance and device stages through recorded entries", staged_loading);
  test::register_test("vk.loader", "a missing loader library gives null and no window", missing_loader);
  test::register_test("vk.loader", "device type, present mode, result, format and message names", name_tables);
  test::register_test("vk.loader", "the debug messenger callback", debug_callback);
  test::register_test("vk.loader", "the limits report", limits_report);
}

}  // namespace

VORN_TEST_REGISTRAR(register_vk_loader);

}}  // namespace VORN_UNIT
