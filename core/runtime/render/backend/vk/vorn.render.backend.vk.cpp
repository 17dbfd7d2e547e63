// The Vulkan device, in order: the pixel-format table, construction, init, capabilities, the
// memory allocator and its leak report, and shutdown.

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"

#include <cstdarg>
#include <cstdio>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"

namespace vorn::render::backend {

// Named namespaces: the batched builds compile several sources as one.
namespace vk_device_detail {

// Shared by every Vulkan device: the window layer writes the window's pixel size here.
i32 vk_swapchain_extent[2] = {0, 0};

i32 vk_setting_int(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }

// The depth-clamp setting and the descriptor-set group count of the pipeline code.
constexpr ID32 kVKDepthClampSetting = 0x0460A4ABu;
static_assert(kVKDepthClampSetting == core::id32("engine.render.vulkan.enable_depth_clamp"));
constexpr ID32 kVKDescriptorSetGroupsSetting = 0x530F8650u;

// Index = PixelFormat value.
constexpr VkFormat kVkFormats[kPixelFormatCount] = {
    VK_FORMAT_UNDEFINED,                 // invalid
    VK_FORMAT_R8G8B8A8_UNORM,            // rgba8Unorm
    VK_FORMAT_R8G8B8A8_SRGB,             // rgba8Unorm_srgb
    VK_FORMAT_R8G8B8A8_SNORM,            // rgba8Snorm
    VK_FORMAT_R8G8B8A8_UINT,             // rgba8Uint
    VK_FORMAT_R8G8B8A8_SINT,             // rgba8Sint
    VK_FORMAT_R16G16B16A16_UNORM,        // rgba16Unorm
    VK_FORMAT_R16G16B16A16_SNORM,        // rgba16Snorm
    VK_FORMAT_R16G16B16A16_UINT,         // rgba16Uint
    VK_FORMAT_R16G16B16A16_SINT,         // rgba16Sint
    VK_FORMAT_R16G16B16A16_SFLOAT,       // rgba16Float
    VK_FORMAT_R32G32B32A32_UINT,         // rgba32Uint
    VK_FORMAT_R32G32B32A32_SINT,         // rgba32Sint
    VK_FORMAT_R32G32B32A32_SFLOAT,       // rgba32Float
    VK_FORMAT_B10G11R11_UFLOAT_PACK32,   // r11g11b10Float
    VK_FORMAT_B8G8R8A8_UNORM,            // bgra8Unorm
    VK_FORMAT_B8G8R8A8_SRGB,             // bgra8Unorm_srgb
    VK_FORMAT_D16_UNORM,                 // depth16Unorm
    VK_FORMAT_D32_SFLOAT,                // depth32Float
    VK_FORMAT_S8_UINT,                   // stencil8
    VK_FORMAT_D24_UNORM_S8_UINT,         // depth24Unorm_stencil8
    VK_FORMAT_D32_SFLOAT_S8_UINT,        // depth32Float_stencil8
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,      // bc1_rgba
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK,       // bc1_rgba_srgb
    VK_FORMAT_BC3_UNORM_BLOCK,           // bc3_rgba
    VK_FORMAT_BC3_SRGB_BLOCK,            // bc3_rgba_srgb
    VK_FORMAT_BC4_UNORM_BLOCK,           // bc4_r
    VK_FORMAT_BC5_UNORM_BLOCK,           // bc5_rg
    VK_FORMAT_BC6H_UFLOAT_BLOCK,         // bc6h_uf16
    VK_FORMAT_BC6H_SFLOAT_BLOCK,         // bc6h_sf16
    VK_FORMAT_BC7_UNORM_BLOCK,           // bc7_rgba
    VK_FORMAT_BC7_SRGB_BLOCK,            // bc7_rgba_srgb
    VK_FORMAT_ASTC_4x4_UNORM_BLOCK,      // astc4x4_rgba
    VK_FORMAT_ASTC_4x4_SRGB_BLOCK,       // astc4x4_rgba_srgb
    VK_FORMAT_ASTC_6x6_UNORM_BLOCK,      // astc6x6_rgba
    VK_FORMAT_ASTC_8x8_UNORM_BLOCK,      // astc8x8_rgba
    VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK,     // astc4x4_hdr
    VK_FORMAT_R8_UNORM,                  // r8Unorm
    VK_FORMAT_R8_SNORM,                  // r8Snorm
    VK_FORMAT_R8_UINT,                   // r8Uint
    VK_FORMAT_R8_SINT,                   // r8Sint
    VK_FORMAT_R8G8_UNORM,                // rg8Unorm
    VK_FORMAT_R8G8_SNORM,                // rg8Snorm
    VK_FORMAT_R8G8_UINT,                 // rg8Uint
    VK_FORMAT_R8G8_SINT,                 // rg8Sint
    VK_FORMAT_R16_UINT,                  // r16Uint
    VK_FORMAT_R16_SINT,                  // r16Sint
    VK_FORMAT_R16_SFLOAT,                // r16Float
    VK_FORMAT_R16G16_UINT,               // rg16Uint
    VK_FORMAT_R16G16_SINT,               // rg16Sint
    VK_FORMAT_R16G16_SFLOAT,             // rg16Float
    VK_FORMAT_R32_UINT,                  // r32Uint
    VK_FORMAT_R32_SINT,                  // r32Sint
    VK_FORMAT_R32_SFLOAT,                // r32Float
    VK_FORMAT_R32G32_UINT,               // rg32Uint
    VK_FORMAT_R32G32_SINT,               // rg32Sint
    VK_FORMAT_R32G32_SFLOAT,             // rg32Float
};

}  // namespace vk_device_detail
using namespace vk_device_detail;

VkFormat vk_format_of(PixelFormat format) {
  u32 i = (u32)format;
  return i < kPixelFormatCount ? kVkFormats[i] : VK_FORMAT_UNDEFINED;
}

PixelFormat vk_pixel_format_of(VkFormat format) {
  for (u32 i = 1; i < kPixelFormatCount; ++i)
    if (kVkFormats[i] == format) return (PixelFormat)i;
  return PixelFormat::invalid;
}

// ---------------------------------------------------------------------------
// Construction and init

DeviceVK::DeviceVK() {
  allocator_ = vn::create_scoped("render_device", __FILE__, __LINE__);
  debug_pass = vk_setting_int(kVKDebugPassSetting, 0);
  allocator_->name = [] { return "render device (vulkan)"; };
}

DeviceVK::~DeviceVK() {
  // A device dropped without its shutdown still gives its handles back.
  if (!shut_down_) shutdown();
  if (allocator_) vn::destroy_scoped(allocator_);
  allocator_ = nullptr;
}

void DeviceVK::init(const runtime::game::bind::WindowDesc& window) {
  (void)window;
  // No command handlers yet: recorded commands replay as nothing.
  fill_command_handlers(nullptr);
  if (physical_device) vk::fn().GetPhysicalDeviceProperties(physical_device, &properties);
  if (!memory_allocator) create_memory_allocator();
  shader_backend_id = core::id32("glsl.450.vulkan");
  depth_clamp_setting = vk_setting_int(kVKDepthClampSetting, 0);
  descriptor_set_groups = vk_setting_int(kVKDescriptorSetGroupsSetting, 4);
}

bool DeviceVK::supports(ID32 capability) {
  switch (capability) {
    case core::id32("subgroups"): return subgroups_supported;
    case core::id32("compute"):
    case core::id32("shader_bitops"):
    case core::id32("indirect"):
    case core::id32("texture_gather"):
    case core::id32("async_render_state"):
    case core::id32("async_submit"): return true;
    case core::id32("shader_int64"): return shader_int64;
    case core::id32("shader_f16"): return shader_f16;
    case core::id32("atomics_int64"): return atomics_int64;
    case core::id32("bindless"): return bindless;
    case core::id32("vertex_writable_storage"): return vertex_writable_storage;
    case core::id32("multi_draw_indirect"): return multi_draw_indirect;
    case core::id32("indirect_count"): return indirect_count;
    default: return false;
  }
}

i32* DeviceVK::backbuffer_size() { return vk_swapchain_extent; }

// ---------------------------------------------------------------------------
// Memory

void DeviceVK::report_leak(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  spdlog::warn("vorn / render / vulkan / vma / leak / {}\n", line);
}

bool DeviceVK::create_memory_allocator() {
  vkmem::AllocatorCreateInfo info;
  info.physical_device = physical_device;
  info.device = device;
  info.instance = instance;
  info.leak_report = &DeviceVK::report_leak;
  return vkmem::create_allocator(info, &memory_allocator) == VK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Shutdown

void DeviceVK::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  const vk::Functions& f = vk::fn();
  if (device && f.DeviceWaitIdle) f.DeviceWaitIdle(device);

  // What the window layer handed over: the swapchain with its views and framebuffers...
  if (device) {
    for (VkFramebuffer fb : swapchain_framebuffers) f.DestroyFramebuffer(device, fb, nullptr);
    for (VkImageView v : swapchain_views) f.DestroyImageView(device, v, nullptr);
    if (swapchain) f.DestroySwapchainKHR(device, swapchain, nullptr);
  }
  swapchain_framebuffers.clear();
  swapchain_views.clear();
  swapchain_images.clear();
  swapchain = VK_NULL_HANDLE;

  // ...then the allocator, the device, the surface, the messenger and the instance.
  vkmem::destroy_allocator(memory_allocator);
  memory_allocator = nullptr;
  if (device) f.DestroyDevice(device, nullptr);
  device = VK_NULL_HANDLE;
  bootstrap_device.device = VK_NULL_HANDLE;
  if (instance && surface && f.DestroySurfaceKHR) f.DestroySurfaceKHR(instance, surface, nullptr);
  surface = VK_NULL_HANDLE;
  vk::destroy_debug_messenger(instance, debug_messenger);
  debug_messenger = VK_NULL_HANDLE;
  if (instance && f.DestroyInstance) f.DestroyInstance(instance, nullptr);
  instance = VK_NULL_HANDLE;
  physical_device = VK_NULL_HANDLE;
  graphics_queue = present_queue = VK_NULL_HANDLE;
}

}  // namespace vorn::render::backend
