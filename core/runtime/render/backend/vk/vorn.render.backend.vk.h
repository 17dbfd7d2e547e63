#pragma once

// The Vulkan device: the backend interface on a Vulkan 1.3 device, every call through the
// engine's loader (core/runtime/bind/vorn.vk.loader.h), memory through the device's allocator
// (vorn.render.backend.vk.memory.h).
//
// The window layer's bring-up (create_vulkan_device) creates the instance, the surface, the
// logical device and the first swapchain and hands them to a new DeviceVK; from then on the
// device owns them and its shutdown destroys them. Built here: the record, construction, the
// pixel-format table, the capability and identity answers, the memory allocator with its leak
// report, and the teardown of what the bring-up handed over. Frames, images, buffers, states and
// the command handlers come with their own sources; until then their operations are the null
// device's (NullResources).

#include <mutex>
#include <vector>

#include "core/runtime/bind/vorn.vk.bootstrap.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.memory.h"
#include "core/runtime/render/vorn.render.backend.h"

namespace vorn::render::backend {

// The VkFormat of a pixel format (VK_FORMAT_UNDEFINED for invalid and unknown values), and the
// pixel format of a VkFormat (invalid for one outside the table).
VkFormat vk_format_of(PixelFormat format);
PixelFormat vk_pixel_format_of(VkFormat format);

// Settings the device reads.
constexpr ID32 kVKDebugPassSetting = core::id32("engine.render.vulkan.debug.pass");

class DeviceVK final : public NullResources {
 public:
  DeviceVK();
  ~DeviceVK() override;

  void init(const runtime::game::bind::WindowDesc& window) override;
  void shutdown() override;

  bool supports(ID32 capability) override;
  void* native_device() override { return device; }
  ID32 get_id() override { return core::id32("vulkan"); }

  // The process-wide swapchain extent (width, height).
  i32* backbuffer_size() override;

  void shader_backend(ID32* out) override { *out = shader_backend_id; }
  double gpu_frame_duration() override { return gpu_frame_seconds; }

  // Frames begun so far.
  u64 frame_count() const { return frame_number; }
  // Makes memory_allocator for this device (with the leak report below); false when it fails.
  bool create_memory_allocator();
  // The allocator's leak hook: one warn line per leaked allocation.
  static void report_leak(const char* format, ...);

  // Allocation
  vkmem::MemoryAllocator* memory_allocator = nullptr;

  // Objects received from the window layer
  vk::Device bootstrap_device;
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT debug_messenger = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  bool subgroups_supported = false;
  bool shader_int64 = false;
  bool shader_f16 = false;
  bool atomics_int64 = false;
  bool bindless = false;
  bool vertex_writable_storage = false;
  bool multi_draw_indirect = false;
  bool indirect_count = false;
  bool pipeline_stats = false;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat swapchain_format = VK_FORMAT_UNDEFINED;
  VkImageUsageFlags swapchain_usage = 0;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  std::vector<VkImage> swapchain_images;
  std::vector<VkImageView> swapchain_views;

  // Swapchain state
  u32 swap_index = ~0u;
  i32 debug_pass = 0;
  Image depth_image = 0;
  i32 msaa_samples = 1;
  Image msaa_color_image = 0;
  bool rebuild_pending = false;
  i32 rebuild_extent[2] = {0, 0};
  bool frame_skipped = false;

  // Queues, frames and synchronisation
  VkQueue graphics_queue = VK_NULL_HANDLE;
  u32 graphics_family = 0;
  VkQueue present_queue = VK_NULL_HANDLE;
  u32 present_family = 0;
  std::mutex queue_mutex;
  std::mutex descriptor_mutex;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkRenderPass swapchain_render_pass = VK_NULL_HANDLE;
  std::vector<VkFramebuffer> swapchain_framebuffers;
  std::vector<VkSemaphore> image_ready_semaphores;
  std::vector<VkSemaphore> present_ready_semaphores;
  bool presented = false;
  i32 frame_index = -1;
  u64 frame_number = 0;

  // Pipelines and timing
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  ID32 shader_backend_id = 0;
  i32 depth_clamp_setting = 0;
  i32 descriptor_set_groups = 4;  // the descriptor-set group count of the pipeline code
  VkQueryPool timestamp_pool = VK_NULL_HANDLE;
  f32 timestamp_period = 0.0f;
  u64 timestamp_mask = 0;
  bool timestamps_written[2] = {false, false};
  f64 gpu_frame_seconds = 0.0;

 private:
  bool shut_down_ = false;
};

}  // namespace vorn::render::backend
