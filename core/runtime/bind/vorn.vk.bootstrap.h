#pragma once

// The Vulkan bootstrap layer: builders that create the instance (layers, validation features,
// debug messenger, window-surface extensions), select physical devices (with a failure reason
// per rejected device), collect the features to enable (enable-if-present probes), create the
// logical device with its queues, and build swapchains (format and present-mode fallbacks,
// extent clamped to the surface, old swapchain, image views).
//
// Every call goes through the engine's loader (vorn.vk.loader.h): the global entry points must
// be loaded before an instance is built, the instance ones before devices are selected, and
// the device ones before queues are fetched or a swapchain is built.

#include <string>
#include <vector>

#include "core/runtime/bind/vorn.vk.loader.h"

namespace vorn::vk {

enum class Error : i32 {
  none = 0,
  vulkan_unavailable,
  vulkan_version_unavailable,
  requested_layers_not_present,
  requested_extensions_not_present,
  failed_create_instance,
  failed_create_debug_messenger,
  surface_handle_not_provided,
  no_physical_devices_found,
  no_suitable_device,
  failed_create_device,
  queue_unavailable,
  failed_query_surface_support,
  failed_create_swapchain,
  failed_get_swapchain_images,
  failed_create_swapchain_image_views,
};
// The error's text ("failed_create_instance", "no_suitable_device", ...).
const char* error_name(Error error);

// A value, or the error with the VkResult behind it (VK_SUCCESS when no call failed) and, for
// a device selection, one reason per rejected device.
template <typename T>
struct Result {
  T value{};
  Error error = Error::none;
  VkResult vk_result = VK_SUCCESS;
  std::vector<std::string> reasons;
  bool ok() const { return error == Error::none; }
  static Result fail(Error e, VkResult r = VK_SUCCESS) {
    Result out;
    out.error = e;
    out.vk_result = r;
    return out;
  }
};

// The API version word of major.minor.patch (variant 0).
constexpr u32 api_version(u32 major, u32 minor, u32 patch) { return major << 22 | minor << 12 | patch; }

struct Instance {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT debug_messenger = VK_NULL_HANDLE;
  u32 api_version = 0;  // the version asked for
  bool headless = false;
};

class InstanceBuilder {
 public:
  InstanceBuilder& set_app_name(const char* name);
  InstanceBuilder& set_engine_name(const char* name);
  InstanceBuilder& require_api_version(u32 version);
  InstanceBuilder& request_validation_layers(bool on);
  InstanceBuilder& add_validation_feature_enable(VkValidationFeatureEnableEXT feature);
  InstanceBuilder& enable_extension(const char* name);
  // Enables "VK_EXT_debug_utils" and a messenger for warnings and errors of the general,
  // validation and performance kinds.
  InstanceBuilder& set_debug_callback(PFN_vkDebugUtilsMessengerCallbackEXT callback);
  // No window-surface extensions.
  InstanceBuilder& set_headless(bool on);
  Result<Instance> build() const;

 private:
  std::string app_name_ = "vorn";
  std::string engine_name_ = "vorn";
  u32 api_version_ = api_version(1, 0, 0);
  bool validation_ = false;
  bool headless_ = false;
  std::vector<VkValidationFeatureEnableEXT> validation_features_;
  std::vector<std::string> extensions_;
  PFN_vkDebugUtilsMessengerCallbackEXT debug_callback_ = nullptr;
};

// Destroys a messenger made by InstanceBuilder (null does nothing).
void destroy_debug_messenger(VkInstance instance, VkDebugUtilsMessengerEXT messenger);

// One feature structure of an extension or a core version (anything with sType and pNext
// followed by VkBool32 members), kept by value for the device's pNext chain.
struct FeatureNode {
  VkStructureType type = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  u32 size = 0;
  alignas(8) u8 bytes[512] = {};
};

// A physical device as the selection describes it, with what the device builder will enable.
struct PhysicalDevice {
  std::string name;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures features{};
  VkPhysicalDeviceMemoryProperties memory_properties{};
  std::vector<VkQueueFamilyProperties> queue_families;
  std::vector<std::string> available_extensions;

  VkPhysicalDeviceFeatures enabled_features{};
  std::vector<std::string> enabled_extensions;
  std::vector<FeatureNode> enabled_feature_nodes;

  bool extension_present(const char* name) const;
  // Marks the extension for enabling when the device has it; answers whether it has.
  bool enable_extension_if_present(const char* name);
  // Marks every true member of `wanted` for enabling when the device offers all of them;
  // answers whether it does (then nothing is marked).
  bool enable_features_if_present(const VkPhysicalDeviceFeatures& wanted);
  template <typename T>
  bool enable_extension_features_if_present(const T& wanted) {
    static_assert(sizeof(T) <= sizeof(FeatureNode::bytes));
    return enable_node_if_present(wanted.sType, &wanted, (u32)sizeof(T));
  }
  // Whether every true member of `wanted` is marked for enabling.
  bool features_enabled(const VkPhysicalDeviceFeatures& wanted) const;
  template <typename T>
  bool extension_features_enabled(const T& wanted) const {
    return node_enabled(wanted.sType, &wanted, (u32)sizeof(T));
  }
  bool extension_enabled(const char* name) const;

  bool enable_node_if_present(VkStructureType type, const void* wanted, u32 size);
  bool node_enabled(VkStructureType type, const void* wanted, u32 size) const;
  void mark_node(VkStructureType type, const void* wanted, u32 size);
};

class PhysicalDeviceSelector {
 public:
  explicit PhysicalDeviceSelector(const Instance& instance);
  PhysicalDeviceSelector& set_minimum_version(u32 major, u32 minor);
  PhysicalDeviceSelector& set_required_features_12(const VkPhysicalDeviceVulkan12Features& features);
  PhysicalDeviceSelector& add_required_extension(const char* name);
  // A device must present to the surface; without one the selection fails unless the
  // instance is headless.
  PhysicalDeviceSelector& set_surface(VkSurfaceKHR surface);
  // Every suitable device, discrete before integrated, virtual, cpu and other devices, in
  // enumeration order within a kind.
  Result<std::vector<PhysicalDevice>> select_devices() const;

 private:
  Instance instance_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  u32 minimum_version_ = api_version(1, 0, 0);
  bool require_12_ = false;
  VkPhysicalDeviceVulkan12Features features_12_{};
  std::vector<std::string> extensions_;
};

// The device the bring-up takes from a selection: the first, or with require_hardware the first
// that is not a CPU device; -1 when none qualifies.
i32 choose_device(const std::vector<PhysicalDevice>& devices, bool require_hardware);

enum class QueueType : i32 { graphics = 0, present, compute, transfer };

struct CustomQueueDescription {
  u32 family = 0;
  std::vector<f32> priorities;
};

struct Device {
  VkDevice device = VK_NULL_HANDLE;
  PhysicalDevice physical_device;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::vector<VkQueueFamilyProperties> queue_families;
  // Queue 0 of the first family of the kind (the device's entry points must be loaded).
  Result<VkQueue> get_queue(QueueType type) const;
  Result<u32> get_queue_index(QueueType type) const;
};

// Every queue of the first `families` queue families, each of priority 1.
std::vector<CustomQueueDescription> all_queues(const std::vector<VkQueueFamilyProperties>& families, u32 first);

class DeviceBuilder {
 public:
  explicit DeviceBuilder(const PhysicalDevice& physical_device);
  // Without a setup every family gets one queue of priority 1.
  DeviceBuilder& custom_queue_setup(const std::vector<CustomQueueDescription>& queues);
  Result<Device> build() const;

 private:
  PhysicalDevice physical_device_;
  std::vector<CustomQueueDescription> queues_;
};

struct Swapchain {
  VkDevice device = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  u32 image_count = 0;
  VkFormat image_format = VK_FORMAT_UNDEFINED;
  VkColorSpaceKHR color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  VkImageUsageFlags image_usage = 0;
  VkExtent2D extent{};
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
  Result<std::vector<VkImage>> get_images() const;
  // One 2D colour view per image, in image order; the caller owns them.
  Result<std::vector<VkImageView>> get_image_views() const;
};

class SwapchainBuilder {
 public:
  // Family indices of -1 are found on the device: the first graphics family, and the first
  // family presenting to the surface (the graphics one when it does).
  SwapchainBuilder(VkPhysicalDevice physical_device, VkDevice device, VkSurfaceKHR surface, i32 graphics_family = -1,
                   i32 present_family = -1);
  explicit SwapchainBuilder(const Device& device);
  SwapchainBuilder& set_desired_format(VkSurfaceFormatKHR format);
  SwapchainBuilder& set_desired_present_mode(VkPresentModeKHR mode);
  SwapchainBuilder& add_fallback_present_mode(VkPresentModeKHR mode);
  SwapchainBuilder& set_desired_extent(u32 width, u32 height);
  SwapchainBuilder& add_image_usage_flags(VkImageUsageFlags usage);
  SwapchainBuilder& set_old_swapchain(VkSwapchainKHR old);
  Result<Swapchain> build() const;

  // The choices build makes, apart for checks: the desired format when offered, else the
  // first offered; the first offered of the desired mode and the fallbacks, else FIFO; the
  // desired extent clamped to the surface's limits.
  static VkSurfaceFormatKHR choose_format(const std::vector<VkSurfaceFormatKHR>& offered, VkSurfaceFormatKHR desired);
  static VkPresentModeKHR choose_present_mode(const std::vector<VkPresentModeKHR>& offered,
                                             const std::vector<VkPresentModeKHR>& wanted);
  static VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, u32 width, u32 height);

 private:
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  i32 graphics_family_ = -1;
  i32 present_family_ = -1;
  VkSurfaceFormatKHR format_{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  std::vector<VkPresentModeKHR> present_modes_;
  u32 width_ = 256, height_ = 256;
  VkImageUsageFlags usage_ = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VkSwapchainKHR old_ = VK_NULL_HANDLE;
};

}  // namespace vorn::vk
