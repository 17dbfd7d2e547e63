// The bootstrap layer's choices and its device creation, without a driver: the physical-device
// and device entries of the loader are recorders that answer from a described device.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.vk.bootstrap.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("vk.bootstrap");

namespace {

using namespace vorn;

// --- recorders --------------------------------------------------------------------------------

// What the described device offers and what vkCreateDevice was given.
struct FakeDevice {
  VkPhysicalDeviceFeatures core{};
  VkPhysicalDeviceVulkan12Features v12{};
  VkPhysicalDeviceIndexTypeUint8FeaturesEXT uint8{};
  // Seen by vkCreateDevice.
  std::vector<VkDeviceQueueCreateInfo> queues;
  std::vector<std::vector<f32>> priorities;
  std::vector<std::string> extensions;
  bool core_from_chain = false;
  VkPhysicalDeviceFeatures core_enabled{};
  VkPhysicalDeviceVulkan12Features v12_enabled{};
  i32 v12_nodes = 0;
  bool uint8_enabled = false;
};
FakeDevice* g_fake = nullptr;
const VkDevice kMadeDevice = (VkDevice)(uintptr_t)0xD00D;

VKAPI_ATTR void VKAPI_CALL fake_features2(VkPhysicalDevice, VkPhysicalDeviceFeatures2* out) {
  out->features = g_fake->core;
  for (auto* s = (VkBaseOutStructure*)out->pNext; s; s = s->pNext) {
    if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES) {
      auto* v = (VkPhysicalDeviceVulkan12Features*)s;
      VkBaseOutStructure* next = s->pNext;
      *v = g_fake->v12;
      v->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
      v->pNext = (void*)next;
    } else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT) {
      ((VkPhysicalDeviceIndexTypeUint8FeaturesEXT*)s)->indexTypeUint8 = g_fake->uint8.indexTypeUint8;
    }
  }
}

VKAPI_ATTR VkResult VKAPI_CALL fake_create_device(VkPhysicalDevice, const VkDeviceCreateInfo* info,
                                                  const VkAllocationCallbacks*, VkDevice* out) {
  FakeDevice& f = *g_fake;
  for (u32 i = 0; i < info->queueCreateInfoCount; ++i) {
    f.queues.push_back(info->pQueueCreateInfos[i]);
    const VkDeviceQueueCreateInfo& q = info->pQueueCreateInfos[i];
    f.priorities.emplace_back(q.pQueuePriorities, q.pQueuePriorities + q.queueCount);
  }
  for (u32 i = 0; i < info->enabledExtensionCount; ++i) f.extensions.emplace_back(info->ppEnabledExtensionNames[i]);
  for (auto* s = (const VkBaseInStructure*)info->pNext; s; s = s->pNext) {
    if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2) {
      f.core_from_chain = info->pEnabledFeatures == nullptr;
      f.core_enabled = ((const VkPhysicalDeviceFeatures2*)s)->features;
    } else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES) {
      f.v12_enabled = *(const VkPhysicalDeviceVulkan12Features*)s;
      f.v12_nodes += 1;
    } else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT) {
      f.uint8_enabled = ((const VkPhysicalDeviceIndexTypeUint8FeaturesEXT*)s)->indexTypeUint8;
    }
  }
  *out = kMadeDevice;
  return VK_SUCCESS;
}

// Puts the recorders into the loader for one scope.
struct Recorders {
  vk::Functions saved = vk::snapshot();
  FakeDevice fake;
  Recorders() {
    g_fake = &fake;
    fake.v12 = vk::make<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    fake.uint8 = vk::make<VkPhysicalDeviceIndexTypeUint8FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT);
    vk::table().GetPhysicalDeviceFeatures2 = fake_features2;
    vk::table().CreateDevice = fake_create_device;
  }
  ~Recorders() {
    vk::restore(saved);
    g_fake = nullptr;
  }
  // The device as the selection would describe it.
  vk::PhysicalDevice described(std::vector<u32> queue_counts, std::vector<std::string> extensions = {}) const {
    vk::PhysicalDevice d;
    d.name = "fake";
    d.physical_device = (VkPhysicalDevice)(uintptr_t)0xFA;
    d.features = fake.core;
    for (u32 n : queue_counts) {
      VkQueueFamilyProperties q{};
      q.queueFlags = VK_QUEUE_GRAPHICS_BIT;
      q.queueCount = n;
      d.queue_families.push_back(q);
    }
    d.available_extensions = std::move(extensions);
    return d;
  }
};

VkPhysicalDeviceVulkan12Features v12() {
  return vk::make<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
}

// --- cases ------------------------------------------------------------------------------------

void feature_probes() {
  Recorders r;
  r.fake.core.shaderInt64 = VK_TRUE;
  r.fake.core.vertexPipelineStoresAndAtomics = VK_TRUE;
  r.fake.v12.shaderFloat16 = VK_TRUE;
  r.fake.v12.shaderBufferInt64Atomics = VK_TRUE;  // but not the shared-memory one
  r.fake.v12.drawIndirectCount = VK_TRUE;
  vk::PhysicalDevice d = r.described({1});

  VkPhysicalDeviceFeatures int64{};
  int64.shaderInt64 = VK_TRUE;
  VkPhysicalDeviceFeatures storage{};
  storage.vertexPipelineStoresAndAtomics = VK_TRUE;
  storage.fragmentStoresAndAtomics = VK_TRUE;
  auto f16 = v12();
  f16.shaderFloat16 = VK_TRUE;
  auto atomics = v12();
  atomics.shaderBufferInt64Atomics = VK_TRUE;
  atomics.shaderSharedInt64Atomics = VK_TRUE;
  auto count = v12();
  count.drawIndirectCount = VK_TRUE;

  EXPECT("an offered core feature is enabled", d.enable_features_if_present(int64) && d.features_enabled(int64));
  EXPECT("a probe with one missing member fails", !d.enable_features_if_present(storage));
  VkPhysicalDeviceFeatures vertex_only{};
  vertex_only.vertexPipelineStoresAndAtomics = VK_TRUE;
  EXPECT("and enables none of its members", !d.features_enabled(vertex_only));
  EXPECT("a Vulkan 1.2 feature through the chain", d.enable_extension_features_if_present(f16));
  EXPECT("a partial 1.2 probe fails", !d.enable_extension_features_if_present(atomics));
  auto buffer_only = v12();
  buffer_only.shaderBufferInt64Atomics = VK_TRUE;
  EXPECT("and marks nothing", !d.extension_features_enabled(buffer_only));
  EXPECT("two 1.2 probes merge into one structure",
         d.enable_extension_features_if_present(count) && d.enabled_feature_nodes.size() == 1 &&
             d.extension_features_enabled(f16) && d.extension_features_enabled(count));
  EXPECT("an extension the device lacks is not enabled",
         !d.enable_extension_if_present("VK_EXT_index_type_uint8") && !d.extension_enabled("VK_EXT_index_type_uint8"));

  // What the logical device is given: the core features in the chain, one 1.2 structure.
  vk::Result<vk::Device> made = vk::DeviceBuilder(d).custom_queue_setup(vk::all_queues(d.queue_families, 2)).build();
  EXPECT("the device is made", made.ok() && made.value.device == kMadeDevice);
  EXPECT("core features ride in the chain", r.fake.core_from_chain && r.fake.core_enabled.shaderInt64 &&
                                                !r.fake.core_enabled.vertexPipelineStoresAndAtomics);
  EXPECT("one 1.2 structure with the merged members",
         r.fake.v12_nodes == 1 && r.fake.v12_enabled.shaderFloat16 && r.fake.v12_enabled.drawIndirectCount &&
             !r.fake.v12_enabled.shaderBufferInt64Atomics);
}

void extension_features() {
  Recorders r;
  r.fake.uint8.indexTypeUint8 = VK_TRUE;
  vk::PhysicalDevice d = r.described({1}, {"VK_EXT_index_type_uint8", "VK_KHR_swapchain"});
  auto uint8 = vk::make<VkPhysicalDeviceIndexTypeUint8FeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT);
  uint8.indexTypeUint8 = VK_TRUE;
  EXPECT("the extension is enabled when offered", d.enable_extension_if_present("VK_EXT_index_type_uint8"));
  EXPECT("and its feature", d.enable_extension_features_if_present(uint8));
  vk::Result<vk::Device> made = vk::DeviceBuilder(d).build();
  EXPECT("the device gets the extension and the feature",
         made.ok() && r.fake.extensions == std::vector<std::string>{"VK_EXT_index_type_uint8"} && r.fake.uint8_enabled);
}

void queue_setup() {
  struct Case {
    const char* what;
    std::vector<u32> families;
    std::vector<u32> asked;  // queues asked of each family, in order
  };
  const Case cases[] = {
      {"one family: all its queues", {1}, {1}},
      {"two families: all of both", {16, 2}, {16, 2}},
      {"the third family gets none", {4, 1, 8}, {4, 1}},
  };
  for (const Case& c : cases) {
    Recorders r;
    vk::PhysicalDevice d = r.described(c.families);
    vk::Result<vk::Device> made = vk::DeviceBuilder(d).custom_queue_setup(vk::all_queues(d.queue_families, 2)).build();
    std::vector<u32> asked;
    bool ones = true;
    for (size_t i = 0; i < r.fake.queues.size(); ++i) {
      asked.push_back(r.fake.queues[i].queueCount);
      ones = ones && r.fake.queues[i].queueFamilyIndex == i;
      for (f32 p : r.fake.priorities[i]) ones = ones && p == 1.0f;
    }
    EXPECT(std::string(c.what), made.ok() && asked == c.asked);
    EXPECT(std::string(c.what) + ": families in order, priority 1", ones);
  }
}

void device_choice() {
  auto dev = [](VkPhysicalDeviceType type) {
    vk::PhysicalDevice d;
    d.properties.deviceType = type;
    return d;
  };
  const auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU, gpu = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  struct Case {
    const char* what;
    std::vector<VkPhysicalDeviceType> list;
    bool require_hardware;
    i32 chosen;
  };
  const Case cases[] = {
      {"a CPU device first is taken", {cpu, gpu}, false, 0},
      {"require_hardware skips it for the GPU", {cpu, gpu}, true, 1},
      {"require_hardware with only CPU devices", {cpu, cpu}, true, -1},
      {"an empty list", {}, false, -1},
      {"integrated devices are hardware", {cpu, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}, true, 1},
  };
  for (const Case& c : cases) {
    std::vector<vk::PhysicalDevice> list;
    for (auto t : c.list) list.push_back(dev(t));
    EXPECT(c.what, vk::choose_device(list, c.require_hardware) == c.chosen);
  }
}

void swapchain_choices() {
  using M = std::vector<VkPresentModeKHR>;
  const auto fifo = VK_PRESENT_MODE_FIFO_KHR, mailbox = VK_PRESENT_MODE_MAILBOX_KHR,
             immediate = VK_PRESENT_MODE_IMMEDIATE_KHR;
  struct ModeCase {
    const char* what;
    M offered, wanted;
    VkPresentModeKHR got;
  };
  const ModeCase modes[] = {
      {"vsync: FIFO", {immediate, fifo, mailbox}, {fifo}, fifo},
      {"no vsync with mailbox", {fifo, mailbox, immediate}, {mailbox, immediate, fifo}, mailbox},
      {"no vsync on FIFO and IMMEDIATE only", {fifo, immediate}, {mailbox, immediate, fifo}, immediate},
      {"no vsync on FIFO only", {fifo}, {mailbox, immediate, fifo}, fifo},
      {"nothing wanted is offered: FIFO", {fifo}, {mailbox}, fifo},
  };
  for (const ModeCase& c : modes) EXPECT(c.what, vk::SwapchainBuilder::choose_present_mode(c.offered, c.wanted) == c.got);

  const VkSurfaceFormatKHR bgra{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR bgra_srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR rgba{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  EXPECT("the desired format when offered", vk::SwapchainBuilder::choose_format({bgra_srgb, bgra}, bgra).format ==
                                                VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT("else the first offered", vk::SwapchainBuilder::choose_format({rgba, bgra_srgb}, bgra).format ==
                                       VK_FORMAT_R8G8B8A8_UNORM);

  struct ExtentCase {
    const char* what;
    u32 min_w, min_h, max_w, max_h, w, h, got_w, got_h;
  };
  const ExtentCase extents[] = {
      {"inside the limits", 1, 1, 4096, 4096, 320, 240, 320, 240},
      {"clamped down", 1, 1, 800, 600, 1920, 1080, 800, 600},
      {"clamped up", 64, 64, 4096, 4096, 0, 10, 64, 64},
      {"a fixed surface size", 640, 480, 640, 480, 320, 240, 640, 480},
  };
  for (const ExtentCase& c : extents) {
    VkSurfaceCapabilitiesKHR caps{};
    caps.minImageExtent = {c.min_w, c.min_h};
    caps.maxImageExtent = {c.max_w, c.max_h};
    VkExtent2D e = vk::SwapchainBuilder::choose_extent(caps, c.w, c.h);
    EXPECT(c.what, e.width == c.got_w && e.height == c.got_h);
  }
}

void failures() {
  vk::Functions saved = vk::snapshot();
  vk::unload();
  vk::Result<vk::Instance> none = vk::InstanceBuilder().build();
  EXPECT("no loader: no instance", !none.ok() && none.error == vk::Error::vulkan_unavailable);
  vk::restore(saved);
  vk::Instance windowed;
  windowed.instance = (VkInstance)(uintptr_t)0x1;
  Recorders r;
  vk::table().EnumeratePhysicalDevices = [](VkInstance, u32* n, VkPhysicalDevice*) -> VkResult {
    *n = 0;
    return VK_SUCCESS;
  };
  vk::Result<std::vector<vk::PhysicalDevice>> no_surface = vk::PhysicalDeviceSelector(windowed).select_devices();
  EXPECT("a windowed selection without a surface fails with its reason",
         !no_surface.ok() && no_surface.error == vk::Error::surface_handle_not_provided && !no_surface.reasons.empty());
  windowed.headless = true;
  vk::Result<std::vector<vk::PhysicalDevice>> empty = vk::PhysicalDeviceSelector(windowed).select_devices();
  EXPECT("no devices at all", !empty.ok() && empty.error == vk::Error::no_physical_devices_found);
  EXPECT("error texts", std::string(vk::error_name(vk::Error::failed_create_instance)) == "failed_create_instance" &&
                            std::string(vk::error_name(vk::Error::failed_create_swapchain)) == "failed_create_swapchain");
}

void register_vk_bootstrap() {
  test::register_test("vk.bootstrap", "enable-if-present probes and what the device is given", feature_probes);
  test::register_test("vk.bootstrap", "an extension with its feature structure", extension_features);
  test::register_test("vk.bootstrap", "queues of the first two families", queue_setup);
  test::register_test("vk.bootstrap", "the device choice and require_hardware", device_choice);
  test::register_test("vk.bootstrap", "present mode, format and extent choices", swapchain_choices);
  test::register_test("vk.bootstrap", "failures without a loader, a surface or devices", failures);
}

}  // namespace

VORN_TEST_REGISTRAR(register_vk_bootstrap);

}}  // namespace VORN_UNIT
