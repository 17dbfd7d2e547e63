#include "core/runtime/bind/vorn.vk.bootstrap.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vorn::vk {
// A named namespace: the batched builds compile several sources as one.
namespace vk_bootstrap_detail {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
constexpr const char* kDebugUtils = "VK_EXT_debug_utils";
constexpr const char* kValidationFeatures = "VK_EXT_validation_features";
constexpr const char* kSurfaceExtensions[] = {"VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"};

template <typename T, typename F>
std::vector<T> enumerate(F&& call) {
  u32 count = 0;
  std::vector<T> out;
  if (call(&count, (T*)nullptr) != VK_SUCCESS) return out;
  out.resize(count);
  if (call(&count, out.data()) < 0) out.clear();
  out.resize(count);
  return out;
}

std::vector<std::string> instance_extensions(const char* layer) {
  std::vector<std::string> names;
  if (!fn().EnumerateInstanceExtensionProperties) return names;
  auto props = enumerate<VkExtensionProperties>(
      [&](u32* n, VkExtensionProperties* p) { return fn().EnumerateInstanceExtensionProperties(layer, n, p); });
  for (const auto& p : props) names.emplace_back(p.extensionName);
  return names;
}

bool listed(const std::vector<std::string>& list, const char* name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

void add_unique(std::vector<std::string>& list, const char* name) {
  if (!listed(list, name)) list.emplace_back(name);
}

// The members of a feature structure: the VkBool32 words after sType and pNext.
constexpr u32 kFeatureHeader = (u32)sizeof(VkBaseOutStructure);
const VkBool32* bools(const void* s) { return (const VkBool32*)((const u8*)s + kFeatureHeader); }
u32 bool_count(u32 size) { return (size - kFeatureHeader) / (u32)sizeof(VkBool32); }

// Every member true in `wanted` is true in `have`.
bool covers(const VkBool32* have, const VkBool32* wanted, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (wanted[i] && !have[i]) return false;
  return true;
}

constexpr u32 kCoreFeatureCount = (u32)(sizeof(VkPhysicalDeviceFeatures) / sizeof(VkBool32));

i32 kind_rank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 3;
    default: return 4;
  }
}

i32 first_family(const std::vector<VkQueueFamilyProperties>& families, VkQueueFlags flags) {
  for (size_t i = 0; i < families.size(); ++i)
    if (families[i].queueCount > 0 && (families[i].queueFlags & flags) == flags) return (i32)i;
  return -1;
}

bool presents(VkPhysicalDevice pd, u32 family, VkSurfaceKHR surface) {
  if (!fn().GetPhysicalDeviceSurfaceSupportKHR) return false;
  VkBool32 ok = VK_FALSE;
  return fn().GetPhysicalDeviceSurfaceSupportKHR(pd, family, surface, &ok) == VK_SUCCESS && ok == VK_TRUE;
}

i32 present_family(VkPhysicalDevice pd, const std::vector<VkQueueFamilyProperties>& families, VkSurfaceKHR surface,
                   i32 graphics) {
  if (graphics >= 0 && presents(pd, (u32)graphics, surface)) return graphics;
  for (u32 i = 0; i < (u32)families.size(); ++i)
    if (presents(pd, i, surface)) return (i32)i;
  return -1;
}

std::vector<VkQueueFamilyProperties> queue_families(VkPhysicalDevice pd) {
  std::vector<VkQueueFamilyProperties> out;
  if (!fn().GetPhysicalDeviceQueueFamilyProperties) return out;
  u32 count = 0;
  fn().GetPhysicalDeviceQueueFamilyProperties(pd, &count, nullptr);
  out.resize(count);
  fn().GetPhysicalDeviceQueueFamilyProperties(pd, &count, out.data());
  out.resize(count);
  return out;
}

PhysicalDevice describe(const Instance& instance, VkPhysicalDevice pd, VkSurfaceKHR surface) {
  PhysicalDevice d;
  d.physical_device = pd;
  d.instance = instance.instance;
  d.surface = surface;
  fn().GetPhysicalDeviceProperties(pd, &d.properties);
  d.name = d.properties.deviceName;
  if (fn().GetPhysicalDeviceFeatures) fn().GetPhysicalDeviceFeatures(pd, &d.features);
  if (fn().GetPhysicalDeviceMemoryProperties) fn().GetPhysicalDeviceMemoryProperties(pd, &d.memory_properties);
  d.queue_families = queue_families(pd);
  if (fn().EnumerateDeviceExtensionProperties) {
    auto props = enumerate<VkExtensionProperties>(
        [&](u32* n, VkExtensionProperties* p) { return fn().EnumerateDeviceExtensionProperties(pd, nullptr, n, p); });
    for (const auto& p : props) d.available_extensions.emplace_back(p.extensionName);
  }
  return d;
}

std::string version_text(u32 v) { return fmt::format("{}.{}.{}", v >> 22, (v >> 12) & 0x3ff, v & 0xfff); }

}  // namespace vk_bootstrap_detail
using namespace vk_bootstrap_detail;

const char* error_name(Error error) {
  switch (error) {
    case Error::none: return "none";
    case Error::vulkan_unavailable: return "vulkan_unavailable";
    case Error::vulkan_version_unavailable: return "vulkan_version_unavailable";
    case Error::requested_layers_not_present: return "requested_layers_not_present";
    case Error::requested_extensions_not_present: return "requested_extensions_not_present";
    case Error::failed_create_instance: return "failed_create_instance";
    case Error::failed_create_debug_messenger: return "failed_create_debug_messenger";
    case Error::surface_handle_not_provided: return "surface_handle_not_provided";
    case Error::no_physical_devices_found: return "no_physical_devices_found";
    case Error::no_suitable_device: return "no_suitable_device";
    case Error::failed_create_device: return "failed_create_device";
    case Error::queue_unavailable: return "queue_unavailable";
    case Error::failed_query_surface_support: return "failed_query_surface_support";
    case Error::failed_create_swapchain: return "failed_create_swapchain";
    case Error::failed_get_swapchain_images: return "failed_get_swapchain_images";
    case Error::failed_create_swapchain_image_views: return "failed_create_swapchain_image_views";
  }
  return "unknown";
}

// --- instance ---------------------------------------------------------------------------------

InstanceBuilder& InstanceBuilder::set_app_name(const char* name) {
  app_name_ = name ? name : "";
  return *this;
}
InstanceBuilder& InstanceBuilder::set_engine_name(const char* name) {
  engine_name_ = name ? name : "";
  return *this;
}
InstanceBuilder& InstanceBuilder::require_api_version(u32 version) {
  api_version_ = version;
  return *this;
}
InstanceBuilder& InstanceBuilder::request_validation_layers(bool on) {
  validation_ = on;
  return *this;
}
InstanceBuilder& InstanceBuilder::add_validation_feature_enable(VkValidationFeatureEnableEXT feature) {
  validation_features_.push_back(feature);
  return *this;
}
InstanceBuilder& InstanceBuilder::enable_extension(const char* name) {
  if (name) add_unique(extensions_, name);
  return *this;
}
InstanceBuilder& InstanceBuilder::set_debug_callback(PFN_vkDebugUtilsMessengerCallbackEXT callback) {
  debug_callback_ = callback;
  return *this;
}
InstanceBuilder& InstanceBuilder::set_headless(bool on) {
  headless_ = on;
  return *this;
}

Result<Instance> InstanceBuilder::build() const {
  using R = Result<Instance>;
  if (!loaded() || !fn().CreateInstance) return R::fail(Error::vulkan_unavailable);
  u32 have = api_version(1, 0, 0);
  if (fn().EnumerateInstanceVersion && fn().EnumerateInstanceVersion(&have) != VK_SUCCESS) have = api_version(1, 0, 0);
  if ((have >> 12) < (api_version_ >> 12)) {
    R r = R::fail(Error::vulkan_version_unavailable, VK_ERROR_INCOMPATIBLE_DRIVER);
    r.reasons.push_back(fmt::format("the loader offers {}, {} is required", version_text(have), version_text(api_version_)));
    return r;
  }

  std::vector<std::string> available = instance_extensions(nullptr);
  std::vector<std::string> layers;
  if (validation_) {
    std::vector<VkLayerProperties> props;
    if (fn().EnumerateInstanceLayerProperties)
      props = enumerate<VkLayerProperties>(
          [&](u32* n, VkLayerProperties* p) { return fn().EnumerateInstanceLayerProperties(n, p); });
    bool found = false;
    for (const auto& p : props) found = found || strcmp(p.layerName, kValidationLayer) == 0;
    if (!found) {
      R r = R::fail(Error::requested_layers_not_present, VK_ERROR_LAYER_NOT_PRESENT);
      r.reasons.push_back(fmt::format("layer {} is not installed", kValidationLayer));
      return r;
    }
    layers.emplace_back(kValidationLayer);
    for (const auto& e : instance_extensions(kValidationLayer)) add_unique(available, e.c_str());
  }

  std::vector<std::string> wanted = extensions_;
  if (debug_callback_) add_unique(wanted, kDebugUtils);
  bool features = validation_ && !validation_features_.empty();
  if (features) add_unique(wanted, kValidationFeatures);
  if (!headless_) {
    add_unique(wanted, "VK_KHR_surface");
    for (const char* e : kSurfaceExtensions)
      if (listed(available, e)) add_unique(wanted, e);
  }
  R missing = R::fail(Error::requested_extensions_not_present, VK_ERROR_EXTENSION_NOT_PRESENT);
  for (const auto& e : wanted)
    if (!listed(available, e.c_str())) missing.reasons.push_back(fmt::format("extension {} is not offered", e));
  if (!missing.reasons.empty()) return missing;

  std::vector<const char*> extension_ptrs, layer_ptrs;
  for (const auto& e : wanted) extension_ptrs.push_back(e.c_str());
  for (const auto& l : layers) layer_ptrs.push_back(l.c_str());

  auto app = make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = app_name_.c_str();
  app.pEngineName = engine_name_.c_str();
  app.apiVersion = api_version_;

  auto messenger = make<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
  messenger.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger.pfnUserCallback = debug_callback_;

  auto validation = make<VkValidationFeaturesEXT>(VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT);
  validation.enabledValidationFeatureCount = (u32)validation_features_.size();
  validation.pEnabledValidationFeatures = validation_features_.data();

  // Messages of instance creation and destruction reach the callback through the chain.
  const void* chain = nullptr;
  if (features) {
    validation.pNext = chain;
    chain = &validation;
  }
  if (debug_callback_) {
    messenger.pNext = chain;
    chain = &messenger;
  }

  auto info = make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  info.pNext = chain;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = (u32)extension_ptrs.size();
  info.ppEnabledExtensionNames = extension_ptrs.data();
  info.enabledLayerCount = (u32)layer_ptrs.size();
  info.ppEnabledLayerNames = layer_ptrs.data();

  Instance out;
  out.api_version = api_version_;
  out.headless = headless_;
  VkResult vr = fn().CreateInstance(&info, nullptr, &out.instance);
  if (vr != VK_SUCCESS) return R::fail(Error::failed_create_instance, vr);

  if (debug_callback_) {
    auto create = (PFN_vkCreateDebugUtilsMessengerEXT)fn().GetInstanceProcAddr(out.instance,
                                                                               "vkCreateDebugUtilsMessengerEXT");
    messenger.pNext = nullptr;
    vr = create ? create(out.instance, &messenger, nullptr, &out.debug_messenger) : VK_ERROR_EXTENSION_NOT_PRESENT;
    if (vr != VK_SUCCESS) {
      auto destroy = (PFN_vkDestroyInstance)fn().GetInstanceProcAddr(out.instance, "vkDestroyInstance");
      if (destroy) destroy(out.instance, nullptr);
      return R::fail(Error::failed_create_debug_messenger, vr);
    }
  }
  R r;
  r.value = out;
  return r;
}

void destroy_debug_messenger(VkInstance instance, VkDebugUtilsMessengerEXT messenger) {
  if (!instance || !messenger || !fn().GetInstanceProcAddr) return;
  auto destroy =
      (PFN_vkDestroyDebugUtilsMessengerEXT)fn().GetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT");
  if (destroy) destroy(instance, messenger, nullptr);
}

// --- physical devices -------------------------------------------------------------------------

bool PhysicalDevice::extension_present(const char* name) const { return listed(available_extensions, name); }

bool PhysicalDevice::enable_extension_if_present(const char* name) {
  if (!extension_present(name)) return false;
  add_unique(enabled_extensions, name);
  return true;
}

bool PhysicalDevice::extension_enabled(const char* name) const { return listed(enabled_extensions, name); }

bool PhysicalDevice::enable_features_if_present(const VkPhysicalDeviceFeatures& wanted) {
  const auto* w = (const VkBool32*)&wanted;
  if (!covers((const VkBool32*)&features, w, kCoreFeatureCount)) return false;
  auto* e = (VkBool32*)&enabled_features;
  for (u32 i = 0; i < kCoreFeatureCount; ++i) e[i] = e[i] || w[i];
  return true;
}

bool PhysicalDevice::features_enabled(const VkPhysicalDeviceFeatures& wanted) const {
  return covers((const VkBool32*)&enabled_features, (const VkBool32*)&wanted, kCoreFeatureCount);
}

bool PhysicalDevice::enable_node_if_present(VkStructureType type, const void* wanted, u32 size) {
  if (!fn().GetPhysicalDeviceFeatures2 || size > sizeof(FeatureNode::bytes) || size < kFeatureHeader) return false;
  FeatureNode have;
  auto* base = (VkBaseOutStructure*)have.bytes;
  base->sType = type;
  base->pNext = nullptr;
  auto query = make<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  query.pNext = base;
  fn().GetPhysicalDeviceFeatures2(physical_device, &query);
  if (!covers(bools(have.bytes), bools(wanted), bool_count(size))) return false;
  mark_node(type, wanted, size);
  return true;
}

void PhysicalDevice::mark_node(VkStructureType type, const void* wanted, u32 size) {
  for (FeatureNode& n : enabled_feature_nodes) {
    if (n.type != type) continue;
    auto* e = (VkBool32*)(n.bytes + kFeatureHeader);
    const VkBool32* w = bools(wanted);
    for (u32 i = 0; i < bool_count(size); ++i) e[i] = e[i] || w[i];
    return;
  }
  FeatureNode n;
  n.type = type;
  n.size = size;
  memcpy(n.bytes, wanted, size);
  ((VkBaseOutStructure*)n.bytes)->pNext = nullptr;
  enabled_feature_nodes.push_back(n);
}

bool PhysicalDevice::node_enabled(VkStructureType type, const void* wanted, u32 size) const {
  for (const FeatureNode& n : enabled_feature_nodes)
    if (n.type == type) return covers(bools(n.bytes), bools(wanted), bool_count(size));
  const VkBool32* w = bools(wanted);
  for (u32 i = 0; i < bool_count(size); ++i)
    if (w[i]) return false;
  return true;
}

PhysicalDeviceSelector::PhysicalDeviceSelector(const Instance& instance) : instance_(instance) {}

PhysicalDeviceSelector& PhysicalDeviceSelector::set_minimum_version(u32 major, u32 minor) {
  minimum_version_ = api_version(major, minor, 0);
  return *this;
}
PhysicalDeviceSelector& PhysicalDeviceSelector::set_required_features_12(const VkPhysicalDeviceVulkan12Features& f) {
  require_12_ = true;
  features_12_ = f;
  features_12_.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
  features_12_.pNext = nullptr;
  return *this;
}
PhysicalDeviceSelector& PhysicalDeviceSelector::add_required_extension(const char* name) {
  if (name) add_unique(extensions_, name);
  return *this;
}
PhysicalDeviceSelector& PhysicalDeviceSelector::set_surface(VkSurfaceKHR surface) {
  surface_ = surface;
  return *this;
}

Result<std::vector<PhysicalDevice>> PhysicalDeviceSelector::select_devices() const {
  using R = Result<std::vector<PhysicalDevice>>;
  if (!instance_.instance || !fn().EnumeratePhysicalDevices) return R::fail(Error::vulkan_unavailable);
  if (!surface_ && !instance_.headless) {
    R r = R::fail(Error::surface_handle_not_provided);
    r.reasons.push_back("no surface was given to present to");
    return r;
  }
  auto handles = enumerate<VkPhysicalDevice>(
      [&](u32* n, VkPhysicalDevice* p) { return fn().EnumeratePhysicalDevices(instance_.instance, n, p); });
  if (handles.empty()) return R::fail(Error::no_physical_devices_found, VK_ERROR_INITIALIZATION_FAILED);

  std::vector<std::string> required = extensions_;
  if (surface_) add_unique(required, "VK_KHR_swapchain");
  R out;
  for (VkPhysicalDevice pd : handles) {
    PhysicalDevice d = describe(instance_, pd, surface_);
    std::string why;
    auto reject = [&](const std::string& reason) {
      if (!why.empty()) why += "; ";
      why += reason;
    };
    if ((d.properties.apiVersion >> 12) < (minimum_version_ >> 12))
      reject(fmt::format("api {} is below the required {}.{}", version_text(d.properties.apiVersion),
                         minimum_version_ >> 22, (minimum_version_ >> 12) & 0x3ff));
    for (const auto& e : required)
      if (!d.extension_present(e.c_str())) reject(fmt::format("extension {} is missing", e));
    i32 graphics = first_family(d.queue_families, VK_QUEUE_GRAPHICS_BIT);
    if (graphics < 0) reject("no graphics queue family");
    if (surface_ && present_family(pd, d.queue_families, surface_, graphics) < 0)
      reject("no queue family presents to the surface");
    if (require_12_ && !d.enable_extension_features_if_present(features_12_))
      reject("required Vulkan 1.2 features are missing");
    if (!why.empty()) {
      out.reasons.push_back(fmt::format("`{}`: {}", d.name, why));
      continue;
    }
    for (const auto& e : required) add_unique(d.enabled_extensions, e.c_str());
    out.value.push_back(std::move(d));
  }
  if (out.value.empty()) {
    out.error = Error::no_suitable_device;
    return out;
  }
  std::stable_sort(out.value.begin(), out.value.end(), [](const PhysicalDevice& a, const PhysicalDevice& b) {
    return kind_rank(a.properties.deviceType) < kind_rank(b.properties.deviceType);
  });
  return out;
}

i32 choose_device(const std::vector<PhysicalDevice>& devices, bool require_hardware) {
  for (size_t i = 0; i < devices.size(); ++i)
    if (!require_hardware || devices[i].properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) return (i32)i;
  return -1;
}

// --- logical device ---------------------------------------------------------------------------

std::vector<CustomQueueDescription> all_queues(const std::vector<VkQueueFamilyProperties>& families, u32 first) {
  std::vector<CustomQueueDescription> out;
  for (u32 i = 0; i < (u32)families.size() && i < first; ++i)
    out.push_back({i, std::vector<f32>(families[i].queueCount, 1.0f)});
  return out;
}

DeviceBuilder::DeviceBuilder(const PhysicalDevice& physical_device) : physical_device_(physical_device) {}

DeviceBuilder& DeviceBuilder::custom_queue_setup(const std::vector<CustomQueueDescription>& queues) {
  queues_ = queues;
  return *this;
}

Result<Device> DeviceBuilder::build() const {
  using R = Result<Device>;
  if (!fn().CreateDevice) return R::fail(Error::vulkan_unavailable);
  std::vector<CustomQueueDescription> queues = queues_;
  if (queues.empty())
    for (u32 i = 0; i < (u32)physical_device_.queue_families.size(); ++i) queues.push_back({i, {1.0f}});
  std::vector<VkDeviceQueueCreateInfo> queue_infos;
  for (const auto& q : queues) {
    auto qi = make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qi.queueFamilyIndex = q.family;
    qi.queueCount = (u32)q.priorities.size();
    qi.pQueuePriorities = q.priorities.data();
    queue_infos.push_back(qi);
  }

  // The feature structures chained one after another, ending in the core features.
  std::vector<FeatureNode> nodes = physical_device_.enabled_feature_nodes;
  auto features2 = make<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  features2.features = physical_device_.enabled_features;
  void* chain = nullptr;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    ((VkBaseOutStructure*)it->bytes)->pNext = (VkBaseOutStructure*)chain;
    chain = it->bytes;
  }
  features2.pNext = chain;

  std::vector<const char*> extensions;
  for (const auto& e : physical_device_.enabled_extensions) extensions.push_back(e.c_str());

  auto info = make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  info.queueCreateInfoCount = (u32)queue_infos.size();
  info.pQueueCreateInfos = queue_infos.data();
  info.enabledExtensionCount = (u32)extensions.size();
  info.ppEnabledExtensionNames = extensions.data();
  if (fn().GetPhysicalDeviceFeatures2) {
    info.pNext = &features2;
  } else {
    info.pEnabledFeatures = &physical_device_.enabled_features;
  }

  R r;
  VkResult vr = fn().CreateDevice(physical_device_.physical_device, &info, nullptr, &r.value.device);
  if (vr != VK_SUCCESS) return R::fail(Error::failed_create_device, vr);
  r.value.physical_device = physical_device_;
  r.value.surface = physical_device_.surface;
  r.value.queue_families = physical_device_.queue_families;
  return r;
}

namespace {
i32 queue_family_of(const Device& d, QueueType type) {
  switch (type) {
    case QueueType::graphics: return first_family(d.queue_families, VK_QUEUE_GRAPHICS_BIT);
    case QueueType::compute: return first_family(d.queue_families, VK_QUEUE_COMPUTE_BIT);
    case QueueType::transfer: return first_family(d.queue_families, VK_QUEUE_TRANSFER_BIT);
    case QueueType::present:
      if (!d.surface) return -1;
      return present_family(d.physical_device.physical_device, d.queue_families, d.surface,
                            first_family(d.queue_families, VK_QUEUE_GRAPHICS_BIT));
  }
  return -1;
}
}  // namespace

Result<u32> Device::get_queue_index(QueueType type) const {
  i32 family = queue_family_of(*this, type);
  if (family < 0) return Result<u32>::fail(Error::queue_unavailable);
  Result<u32> r;
  r.value = (u32)family;
  return r;
}

Result<VkQueue> Device::get_queue(QueueType type) const {
  Result<u32> index = get_queue_index(type);
  if (!index.ok() || !fn().GetDeviceQueue) return Result<VkQueue>::fail(Error::queue_unavailable);
  Result<VkQueue> r;
  fn().GetDeviceQueue(device, index.value, 0, &r.value);
  if (!r.value) return Result<VkQueue>::fail(Error::queue_unavailable);
  return r;
}

// --- swapchain --------------------------------------------------------------------------------

Result<std::vector<VkImage>> Swapchain::get_images() const {
  using R = Result<std::vector<VkImage>>;
  if (!fn().GetSwapchainImagesKHR) return R::fail(Error::failed_get_swapchain_images);
  u32 count = 0;
  VkResult vr = fn().GetSwapchainImagesKHR(device, swapchain, &count, nullptr);
  R r;
  r.value.resize(count);
  if (vr == VK_SUCCESS) vr = fn().GetSwapchainImagesKHR(device, swapchain, &count, r.value.data());
  if (vr != VK_SUCCESS) return R::fail(Error::failed_get_swapchain_images, vr);
  r.value.resize(count);
  return r;
}

Result<std::vector<VkImageView>> Swapchain::get_image_views() const {
  using R = Result<std::vector<VkImageView>>;
  Result<std::vector<VkImage>> images = get_images();
  if (!images.ok()) return R::fail(images.error, images.vk_result);
  R r;
  for (VkImage image : images.value) {
    auto info = make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = image_format;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    VkResult vr = fn().CreateImageView(device, &info, nullptr, &view);
    if (vr != VK_SUCCESS) {
      for (VkImageView v : r.value) fn().DestroyImageView(device, v, nullptr);
      return R::fail(Error::failed_create_swapchain_image_views, vr);
    }
    r.value.push_back(view);
  }
  return r;
}

SwapchainBuilder::SwapchainBuilder(VkPhysicalDevice physical_device, VkDevice device, VkSurfaceKHR surface,
                                   i32 graphics_family, i32 present_family)
    : physical_device_(physical_device),
      device_(device),
      surface_(surface),
      graphics_family_(graphics_family),
      present_family_(present_family) {}

SwapchainBuilder::SwapchainBuilder(const Device& device)
    : SwapchainBuilder(device.physical_device.physical_device, device.device, device.surface) {}

SwapchainBuilder& SwapchainBuilder::set_desired_format(VkSurfaceFormatKHR format) {
  format_ = format;
  return *this;
}
SwapchainBuilder& SwapchainBuilder::set_desired_present_mode(VkPresentModeKHR mode) {
  present_modes_.insert(present_modes_.begin(), mode);
  return *this;
}
SwapchainBuilder& SwapchainBuilder::add_fallback_present_mode(VkPresentModeKHR mode) {
  present_modes_.push_back(mode);
  return *this;
}
SwapchainBuilder& SwapchainBuilder::set_desired_extent(u32 width, u32 height) {
  width_ = width;
  height_ = height;
  return *this;
}
SwapchainBuilder& SwapchainBuilder::add_image_usage_flags(VkImageUsageFlags usage) {
  usage_ |= usage;
  return *this;
}
SwapchainBuilder& SwapchainBuilder::set_old_swapchain(VkSwapchainKHR old) {
  old_ = old;
  return *this;
}

VkSurfaceFormatKHR SwapchainBuilder::choose_format(const std::vector<VkSurfaceFormatKHR>& offered,
                                                   VkSurfaceFormatKHR desired) {
  for (const auto& f : offered)
    if (f.format == desired.format && f.colorSpace == desired.colorSpace) return f;
  return offered.empty() ? desired : offered[0];
}

VkPresentModeKHR SwapchainBuilder::choose_present_mode(const std::vector<VkPresentModeKHR>& offered,
                                                       const std::vector<VkPresentModeKHR>& wanted) {
  for (VkPresentModeKHR m : wanted)
    if (std::find(offered.begin(), offered.end(), m) != offered.end()) return m;
  return VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D SwapchainBuilder::choose_extent(const VkSurfaceCapabilitiesKHR& caps, u32 width, u32 height) {
  VkExtent2D e{width, height};
  e.width = std::clamp(e.width, caps.minImageExtent.width, std::max(caps.minImageExtent.width, caps.maxImageExtent.width));
  e.height =
      std::clamp(e.height, caps.minImageExtent.height, std::max(caps.minImageExtent.height, caps.maxImageExtent.height));
  return e;
}

Result<Swapchain> SwapchainBuilder::build() const {
  using R = Result<Swapchain>;
  if (!surface_) return R::fail(Error::surface_handle_not_provided);
  if (!fn().CreateSwapchainKHR || !fn().GetPhysicalDeviceSurfaceCapabilitiesKHR)
    return R::fail(Error::failed_create_swapchain, VK_ERROR_EXTENSION_NOT_PRESENT);
  std::vector<VkQueueFamilyProperties> families = queue_families(physical_device_);
  i32 graphics = graphics_family_ >= 0 ? graphics_family_ : first_family(families, VK_QUEUE_GRAPHICS_BIT);
  i32 present = present_family_ >= 0 ? present_family_ : present_family(physical_device_, families, surface_, graphics);
  if (graphics < 0 || present < 0) return R::fail(Error::queue_unavailable);

  VkSurfaceCapabilitiesKHR caps{};
  VkResult vr = fn().GetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device_, surface_, &caps);
  if (vr != VK_SUCCESS) return R::fail(Error::failed_query_surface_support, vr);
  auto formats = enumerate<VkSurfaceFormatKHR>([&](u32* n, VkSurfaceFormatKHR* p) {
    return fn().GetPhysicalDeviceSurfaceFormatsKHR(physical_device_, surface_, n, p);
  });
  auto modes = enumerate<VkPresentModeKHR>([&](u32* n, VkPresentModeKHR* p) {
    return fn().GetPhysicalDeviceSurfacePresentModesKHR(physical_device_, surface_, n, p);
  });
  if (formats.empty() || modes.empty()) return R::fail(Error::failed_query_surface_support, VK_ERROR_SURFACE_LOST_KHR);
  if ((caps.supportedUsageFlags & usage_) != usage_) {
    R r = R::fail(Error::failed_create_swapchain, VK_ERROR_FEATURE_NOT_PRESENT);
    r.reasons.push_back(fmt::format("the surface does not offer image usage 0x{:x}", usage_));
    return r;
  }

  VkSurfaceFormatKHR format = choose_format(formats, format_);
  VkPresentModeKHR mode = choose_present_mode(modes, present_modes_);
  VkExtent2D extent = choose_extent(caps, width_, height_);
  u32 count = caps.minImageCount + 1;
  if (caps.maxImageCount > 0 && count > caps.maxImageCount) count = caps.maxImageCount;
  VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & alpha))
    for (u32 bit = 1; bit <= 8; bit <<= 1)
      if (caps.supportedCompositeAlpha & bit) {
        alpha = (VkCompositeAlphaFlagBitsKHR)bit;
        break;
      }

  u32 family_indices[2] = {(u32)graphics, (u32)present};
  auto info = make<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  info.surface = surface_;
  info.minImageCount = count;
  info.imageFormat = format.format;
  info.imageColorSpace = format.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = usage_;
  if (graphics != present) {
    info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
    info.queueFamilyIndexCount = 2;
    info.pQueueFamilyIndices = family_indices;
  } else {
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  }
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = alpha;
  info.presentMode = mode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = old_;

  R r;
  vr = fn().CreateSwapchainKHR(device_, &info, nullptr, &r.value.swapchain);
  if (vr != VK_SUCCESS) return R::fail(Error::failed_create_swapchain, vr);
  r.value.device = device_;
  r.value.image_format = format.format;
  r.value.color_space = format.colorSpace;
  r.value.image_usage = usage_;
  r.value.extent = extent;
  r.value.present_mode = mode;
  Result<std::vector<VkImage>> images = r.value.get_images();
  r.value.image_count = images.ok() ? (u32)images.value.size() : 0;
  return r;
}

}  // namespace vorn::vk
