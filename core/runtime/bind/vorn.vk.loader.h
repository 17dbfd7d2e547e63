#pragma once

// The engine's Vulkan loader: the system's loader library opened at run time, one table of
// entry points resolved in three stages (global, then per instance, then per device), and the
// texts under which the Vulkan start reports what it finds: result, format, device-type and
// present-mode names, the debug-messenger callback and the limits report.
//
// Every Vulkan call of the engine goes through fn(). Checks may put recorders in place of
// entries (table()) and put the loaded ones back afterwards (snapshot()/restore()).

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include "core/runtime/core/vn/types.h"

namespace vorn::vk {

// X(name without "vk", stage): stage 0 global, 1 instance, 2 device. Entries of extensions
// stay null where the instance or device does not offer them.
#define VORN_VK_FUNCTIONS(X)                        \
  X(GetInstanceProcAddr, 0)                         \
  X(CreateInstance, 0)                              \
  X(EnumerateInstanceExtensionProperties, 0)        \
  X(EnumerateInstanceLayerProperties, 0)            \
  X(EnumerateInstanceVersion, 0)                    \
  X(DestroyInstance, 1)                             \
  X(EnumeratePhysicalDevices, 1)                    \
  X(GetPhysicalDeviceProperties, 1)                 \
  X(GetPhysicalDeviceProperties2, 1)                \
  X(GetPhysicalDeviceFeatures, 1)                   \
  X(GetPhysicalDeviceFeatures2, 1)                  \
  X(GetPhysicalDeviceQueueFamilyProperties, 1)      \
  X(GetPhysicalDeviceMemoryProperties, 1)           \
  X(GetPhysicalDeviceFormatProperties, 1)           \
  X(EnumerateDeviceExtensionProperties, 1)          \
  X(CreateDevice, 1)                                \
  X(GetDeviceProcAddr, 1)                           \
  X(DestroySurfaceKHR, 1)                           \
  X(GetPhysicalDeviceSurfaceSupportKHR, 1)          \
  X(GetPhysicalDeviceSurfaceCapabilitiesKHR, 1)     \
  X(GetPhysicalDeviceSurfaceFormatsKHR, 1)          \
  X(GetPhysicalDeviceSurfacePresentModesKHR, 1)     \
  X(CreateDebugUtilsMessengerEXT, 1)                \
  X(DestroyDebugUtilsMessengerEXT, 1)               \
  X(DestroyDevice, 2)                               \
  X(GetDeviceQueue, 2)                              \
  X(DeviceWaitIdle, 2)                              \
  X(CreateSwapchainKHR, 2)                          \
  X(DestroySwapchainKHR, 2)                         \
  X(GetSwapchainImagesKHR, 2)                       \
  X(CreateImageView, 2)                             \
  X(DestroyImageView, 2)                            \
  X(DestroyFramebuffer, 2)                          \
  X(AllocateMemory, 2)                              \
  X(FreeMemory, 2)                                  \
  X(MapMemory, 2)                                   \
  X(UnmapMemory, 2)                                 \
  X(FlushMappedMemoryRanges, 2)                     \
  X(InvalidateMappedMemoryRanges, 2)                \
  X(BindBufferMemory, 2)                            \
  X(BindImageMemory, 2)                             \
  X(GetBufferMemoryRequirements, 2)                 \
  X(GetImageMemoryRequirements, 2)                  \
  X(CreateBuffer, 2)                                \
  X(DestroyBuffer, 2)                               \
  X(CreateImage, 2)                               \
  X(DestroyImage, 2)                              \
  X(CreateCommandPool, 2)                         \
  X(DestroyCommandPool, 2)                        \
  X(ResetCommandPool, 2)                          \
  X(AllocateCommandBuffers, 2)                    \
  X(BeginCommandBuffer, 2)                        \
  X(EndCommandBuffer, 2)                          \
  X(CreateFence, 2)                               \
  X(DestroyFence, 2)                              \
  X(WaitForFences, 2)                             \
  X(ResetFences, 2)                               \
  X(CreateSemaphore, 2)                           \
  X(DestroySemaphore, 2)                          \
  X(QueueSubmit, 2)                               \
  X(QueueWaitIdle, 2)                             \
  X(QueuePresentKHR, 2)                           \
  X(AcquireNextImageKHR, 2)                       \
  X(CreateQueryPool, 2)                           \
  X(DestroyQueryPool, 2)                          \
  X(GetQueryPoolResults, 2)                       \
  X(CmdResetQueryPool, 2)                         \
  X(CmdWriteTimestamp, 2)                         \
  X(CreateDescriptorPool, 2)                      \
  X(DestroyDescriptorPool, 2)                     \
  X(CreateRenderPass, 2)                          \
  X(DestroyRenderPass, 2)                         \
  X(CreateFramebuffer, 2)                         \
  X(CmdPipelineBarrier, 2)                        \
  X(CmdFillBuffer, 2)                             \
  X(CmdCopyBuffer, 2)                             \
  X(CmdCopyBufferToImage, 2)                      \
  X(CmdCopyImageToBuffer, 2)                      \
  X(CmdBlitImage, 2)                              \
  X(CreatePipelineCache, 2)                       \
  X(DestroyPipelineCache, 2)                      \
  X(GetPipelineCacheData, 2)                      \
  X(CreateShaderModule, 2)                        \
  X(DestroyShaderModule, 2)                       \
  X(CreateDescriptorSetLayout, 2)                 \
  X(DestroyDescriptorSetLayout, 2)                \
  X(CreatePipelineLayout, 2)                      \
  X(DestroyPipelineLayout, 2)                     \
  X(AllocateDescriptorSets, 2)                    \
  X(FreeDescriptorSets, 2)                        \
  X(UpdateDescriptorSets, 2)                      \
  X(CreateGraphicsPipelines, 2)                   \
  X(CreateComputePipelines, 2)                    \
  X(DestroyPipeline, 2)                           \
  X(CreateSampler, 2)                             \
  X(DestroySampler, 2)                            \
  X(CmdBindPipeline, 2)                           \
  X(CmdBindDescriptorSets, 2)                     \
  X(CmdDispatch, 2)                               \
  X(CmdBeginRenderPass, 2)                        \
  X(CmdEndRenderPass, 2)                          \
  X(CmdResolveImage, 2)                           \
  X(CmdSetViewport, 2)                            \
  X(CmdSetScissor, 2)                             \
  X(CmdSetCullMode, 2)                            \
  X(CmdSetFrontFace, 2)                           \
  X(CmdSetBlendConstants, 2)                      \
  X(CmdSetStencilTestEnable, 2)                   \
  X(CmdSetStencilOp, 2)                           \
  X(CmdSetStencilCompareMask, 2)                  \
  X(CmdSetStencilWriteMask, 2)                    \
  X(CmdSetStencilReference, 2)                    \
  X(CmdSetPrimitiveTopology, 2)                   \
  X(CmdBindVertexBuffers, 2)                      \
  X(CmdBindIndexBuffer, 2)                        \
  X(CmdDraw, 2)                                   \
  X(CmdDrawIndexed, 2)                            \
  X(CmdDrawIndirect, 2)                           \
  X(CmdDrawIndexedIndirect, 2)                    \
  X(CmdDrawIndirectCount, 2)                      \
  X(CmdDrawIndexedIndirectCount, 2)               \
  X(GetPipelineExecutablePropertiesKHR, 2)        \
  X(GetPipelineExecutableStatisticsKHR, 2)        \
  X(CmdBeginDebugUtilsLabelEXT, 2)                \
  X(CmdEndDebugUtilsLabelEXT, 2)                  \
  X(SetDebugUtilsObjectNameEXT, 2)

struct Functions {
#define VORN_VK_FIELD(name, stage) PFN_vk##name name;
  VORN_VK_FUNCTIONS(VORN_VK_FIELD)
#undef VORN_VK_FIELD
};

// A zeroed structure of the given sType.
template <typename T>
T make(VkStructureType type) {
  T s{};
  s.sType = type;
  return s;
}

// One row per entry point, in table order.
struct Entry {
  const char* name;  // "vkCreateInstance"
  i32 stage;         // 0 global, 1 instance, 2 device
};
const Entry* entries();
i32 entry_count();

// The soname of the system's loader.
constexpr const char* kLoaderLibrary = "libvulkan.so.1";

// Opens the loader library (kLoaderLibrary unless a check named another with
// set_library_name) and resolves the global entry points through its vkGetInstanceProcAddr.
// False, with nothing kept, when the library or that symbol is missing. The library stays open.
bool open();
void set_library_name(const char* name);
const char* library_name();
// The global stage through a given vkGetInstanceProcAddr (open() ends here); false for null.
bool load_global(PFN_vkGetInstanceProcAddr get_instance_proc);
// The instance and device stages, right after the instance or device is created.
void load_instance(VkInstance instance);
void load_device(VkDevice device);
// Forgets every entry point.
void unload();

bool loaded();
const Functions& fn();
// The live table, for checks that swap entries for recorders.
Functions& table();
Functions snapshot();
void restore(const Functions& saved);

}  // namespace vorn::vk

namespace vorn::runtime::game::bind {

// The standard spelling of a VkResult or VkFormat enumerator ("VK_ERROR_OUT_OF_DATE_KHR",
// "VK_FORMAT_B8G8R8A8_UNORM"); "Unhandled VkResult" / "Unhandled VkFormat" for other values.
const char* vk_result_name(VkResult result);
const char* vk_format_name(VkFormat format);
// "other", "integrated", "discrete", "virtual", "cpu"; "unknown" otherwise.
const char* vk_device_type_name(VkPhysicalDeviceType type);
// "IMMEDIATE (no vsync, tearing)", "MAILBOX (no vsync, triple-buffer)", "FIFO (vsync)",
// "FIFO_RELAXED"; "unknown" otherwise.
const char* vk_present_mode_name(VkPresentModeKHR mode);
// Names of one debug-message severity bit and of a message-type mask (1 to 7).
const char* vk_severity_name(VkDebugUtilsMessageSeverityFlagBitsEXT severity);
const char* vk_message_type_name(VkDebugUtilsMessageTypeFlagsEXT type);

// The debug-utils messenger callback: one error-level log line per message, whatever its
// severity; answers VK_FALSE so the call goes on. Safe on any thread.
VKAPI_ATTR VkBool32 VKAPI_CALL vk_debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                 VkDebugUtilsMessageTypeFlagsEXT type,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);

// Logs a header line and one info line per member of the limits record, in declaration order.
void vk_log_device_limits(VkPhysicalDeviceLimits limits);

}  // namespace vorn::runtime::game::bind
