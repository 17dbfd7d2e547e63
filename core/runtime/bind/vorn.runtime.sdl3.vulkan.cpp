// The Vulkan bring-up of the window layer: the loader, the window, the instance (validation and
// the debug messenger on request), the surface, the listing and choice of the physical device,
// the feature probes, the logical device with its queues and the first swapchain, all handed
// to a new DeviceVK.

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/bind/vorn.vk.bootstrap.h"
#include "core/runtime/bind/vorn.vk.loader.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/vorn.render.h"

namespace vorn::runtime::game::bind {

// The value of a bootstrap result, or the failure line and the end of the process.
template <typename T>
T vk_unwrap(vk::Result<T> result, const char* step) {
  if (!result.ok()) {
    spdlog::error("vorn / render / vulkan / failed to {}! {} ({})\n", step, vk::error_name(result.error),
                  vk_result_name(result.vk_result));
    for (const auto& reason : result.reasons) spdlog::error("    - {}\n", reason);
    fatal_exit();
  }
  return std::move(result.value);
}

namespace {

bool vk_setting_bool(ID32 key, bool def) { return settings::initialized() ? settings::get_bool(key, def) : def; }
i32 vk_setting_int(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }

std::string version_of(u32 v) { return fmt::format("{}.{}.{}", v >> 22, (v >> 12) & 0x3ff, v & 0xfff); }

// Step 12: the capability probes, then what later work relies on when the device offers it.
void probe_features(vk::PhysicalDevice& pd, render::backend::DeviceVK* device, i32 debug_level) {
  auto core = [](auto set) {
    VkPhysicalDeviceFeatures f{};
    set(f);
    return f;
  };
  auto v12 = [](auto set) {
    auto f = vk::make<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    set(f);
    return f;
  };
  device->shader_int64 = pd.enable_features_if_present(core([](auto& f) { f.shaderInt64 = VK_TRUE; }));
  device->vertex_writable_storage = pd.enable_features_if_present(core([](auto& f) {
    f.vertexPipelineStoresAndAtomics = VK_TRUE;
    f.fragmentStoresAndAtomics = VK_TRUE;
  }));
  device->shader_f16 = pd.enable_extension_features_if_present(v12([](auto& f) { f.shaderFloat16 = VK_TRUE; }));
  device->atomics_int64 = pd.enable_extension_features_if_present(v12([](auto& f) {
    f.shaderBufferInt64Atomics = VK_TRUE;
    f.shaderSharedInt64Atomics = VK_TRUE;
  }));
  device->multi_draw_indirect = pd.enable_features_if_present(core([](auto& f) { f.multiDrawIndirect = VK_TRUE; }));
  device->indirect_count = pd.enable_extension_features_if_present(v12([](auto& f) { f.drawIndirectCount = VK_TRUE; }));
  device->bindless = pd.enable_extension_features_if_present(v12([](auto& f) {
    f.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
    f.shaderStorageBufferArrayNonUniformIndexing = VK_TRUE;
    f.shaderStorageImageArrayNonUniformIndexing = VK_TRUE;
    f.descriptorBindingVariableDescriptorCount = VK_TRUE;
    f.runtimeDescriptorArray = VK_TRUE;
  }));
  // Descriptor sets are written before they are bound, so these are used only when offered.
  bool update_after_bind = pd.enable_extension_features_if_present(v12([](auto& f) {
    f.descriptorBindingUniformBufferUpdateAfterBind = VK_TRUE;
    f.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
    f.descriptorBindingStorageImageUpdateAfterBind = VK_TRUE;
    f.descriptorBindingPartiallyBound = VK_TRUE;
  }));
  device->update_after_bind = update_after_bind;
  if (!update_after_bind)
    spdlog::info(
        "vorn / render / vulkan / no update-after-bind or partially-bound descriptors: descriptor sets are written "
        "in full before they are bound\n");
  // 8-bit indices, per-target blending, geometry stages, cube arrays, depth clamping and BC
  // textures.
  bool uint8_indices = false;
  if (pd.enable_extension_if_present(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME)) {
    auto f = vk::make<VkPhysicalDeviceIndexTypeUint8FeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT);
    f.indexTypeUint8 = VK_TRUE;
    uint8_indices = pd.enable_extension_features_if_present(f);
  }
  bool independent_blend = pd.enable_features_if_present(core([](auto& f) { f.independentBlend = VK_TRUE; }));
  bool geometry = pd.enable_features_if_present(core([](auto& f) { f.geometryShader = VK_TRUE; }));
  bool cube_array = pd.enable_features_if_present(core([](auto& f) { f.imageCubeArray = VK_TRUE; }));
  bool depth_clamp = pd.enable_features_if_present(core([](auto& f) { f.depthClamp = VK_TRUE; }));
  bool bc = pd.enable_features_if_present(core([](auto& f) { f.textureCompressionBC = VK_TRUE; }));
  spdlog::info(
      "vorn / render / vulkan / also enabled / index_type_uint8 {} independent_blend {} geometry_shader {} "
      "image_cube_array {} depth_clamp {} bc_formats {}\n",
      uint8_indices, independent_blend, geometry, cube_array, depth_clamp, bc);

  device->pipeline_stats = false;
  if (debug_level >= 1 && pd.enable_extension_if_present(VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME)) {
    auto f = vk::make<VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR);
    f.pipelineExecutableInfo = VK_TRUE;
    device->pipeline_stats = pd.enable_extension_features_if_present(f);
  }
}

}  // namespace

render::backend::DeviceVK* create_vulkan_device(WindowDesc desc) {
  // 1-2: the loader.
  spdlog::info("vorn / sdl / vulkan / initializing...\n");
  if (!vk::open()) {
    spdlog::error("vorn / sdl / vulkan / failed to find vulkan loader, no vulkan available!\n");
    return nullptr;
  }

  // 3-4: the device object, SDL and the window.
  auto* device = new render::backend::DeviceVK();
  init_sdl();
  create_window(desc, SDL_WINDOW_VULKAN, false);

  // 5: settings.
  i32 major = vk_setting_int(kVulkanApiMajorSetting, 1);
  i32 minor = vk_setting_int(kVulkanApiMinorSetting, 3);
  i32 patch = vk_setting_int(kVulkanApiPatchSetting, 0);
  bool debug = vk_setting_bool(kVulkanDebugMessengerSetting, false);
  bool validation = vk_setting_bool(kVulkanValidationSetting, false);
  bool sync_validation = vk_setting_bool(kVulkanSyncValidationSetting, false) && validation;
  if (validation) debug = true;
  spdlog::info("vorn / render / vulkan / debug extension + log enabled? {}\n", debug);
  spdlog::info("vorn / render / vulkan / validation enabled? {}\n", validation);
  spdlog::info("vorn / render / vulkan / sync validation enabled? {}\n", sync_validation);

  // 6-7: the instance.
  vk::InstanceBuilder instance_builder;
  instance_builder.set_app_name("vorn")
      .set_engine_name("vorn engine")
      .require_api_version(vk::api_version((u32)major, (u32)minor, (u32)patch))
      .request_validation_layers(validation);
  if (sync_validation) instance_builder.add_validation_feature_enable(VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT);
  if (debug) instance_builder.set_debug_callback(vk_debug_callback);
  vk::Instance instance = vk_unwrap(instance_builder.build(), "create the instance");
  device->instance = instance.instance;
  device->debug_messenger = instance.debug_messenger;
  vk::load_instance(instance.instance);

  // 8: the surface (a missing one fails the selection below).
  SDL_Vulkan_CreateSurface(state().window, device->instance, &device->surface);

  // 9: every device, suitable or not.
  const vk::Functions& f = vk::fn();
  u32 count = 0;
  f.EnumeratePhysicalDevices(device->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> handles(count);
  if (count) f.EnumeratePhysicalDevices(device->instance, &count, handles.data());
  spdlog::info("vorn / render / vulkan / listing {} physical device(s)\n", count);
  for (u32 i = 0; i < count; ++i) {
    VkPhysicalDeviceProperties p{};
    f.GetPhysicalDeviceProperties(handles[i], &p);
    spdlog::info("vorn / render / vulkan /   [{}] `{}` / type {} ({}) / api {}\n", i, p.deviceName, (i32)p.deviceType,
                 vk_device_type_name(p.deviceType), version_of(p.apiVersion));
  }

  // 10: the suitable devices.
  vk::PhysicalDeviceSelector selector(instance);
  selector.set_minimum_version((u32)major, (u32)minor).set_surface(device->surface);
  vk::Result<std::vector<vk::PhysicalDevice>> selected = selector.select_devices();
  if (!selected.ok()) {
    spdlog::error("vorn / render / vulkan / failed to select physical device!\n");
    if (selected.reasons.empty()) selected.reasons.push_back(vk::error_name(selected.error));
    for (const auto& reason : selected.reasons) spdlog::error("    - {}\n", reason);
    fatal_exit();
  }

  // 11: the choice.
  bool require_hardware = vk_setting_bool(kVulkanRequireHardwareSetting, false);
  i32 choice = vk::choose_device(selected.value, require_hardware);
  vk::PhysicalDevice* chosen = choice >= 0 ? &selected.value[(size_t)choice] : nullptr;
  if (!chosen) {
    spdlog::error(
        "vorn / render / vulkan / no hardware gpu found, only software (cpu) devices are available - set "
        "engine.render.vulkan.require_hardware false to allow software rendering\n");
    for (const vk::PhysicalDevice& pd : selected.value)
      spdlog::error("    - available: `{}` / type {}\n", pd.name, (i32)pd.properties.deviceType);
    fatal_exit();
  }

  // 12-13: features.
  probe_features(*chosen, device, vk_setting_int(render::kSettingBasisTiming, 0));
  spdlog::info(
      "vorn / render / vulkan / caps / shader_int64 {} shader_f16 {} atomics_int64 {} bindless {} "
      "vertex_writable_storage {} multi_draw_indirect {} indirect_count {} pipeline_stats {}\n",
      device->shader_int64, device->shader_f16, device->atomics_int64, device->bindless,
      device->vertex_writable_storage, device->multi_draw_indirect, device->indirect_count, device->pipeline_stats);

  // 14-15: every queue of the first two families, and the logical device.
  std::vector<vk::CustomQueueDescription> queues = vk::all_queues(chosen->queue_families, 2);
  device->bootstrap_device = vk_unwrap(vk::DeviceBuilder(*chosen).custom_queue_setup(queues).build(), "create the device");
  device->device = device->bootstrap_device.device;
  device->physical_device = chosen->physical_device;
  vk::load_device(device->device);

  // 16: both entries name the graphics queue.
  const vk::Device& boot = device->bootstrap_device;
  device->graphics_queue = vk_unwrap(boot.get_queue(vk::QueueType::graphics), "get the graphics queue");
  device->graphics_family = vk_unwrap(boot.get_queue_index(vk::QueueType::graphics), "get the graphics queue index");
  device->present_queue = vk_unwrap(boot.get_queue(vk::QueueType::graphics), "get the graphics queue");
  device->present_family = vk_unwrap(boot.get_queue_index(vk::QueueType::graphics), "get the graphics queue index");

  // 17: what was chosen.
  VkPhysicalDeviceProperties props{};
  f.GetPhysicalDeviceProperties(device->physical_device, &props);
  spdlog::info("vorn / render / vulkan / selected device - `{}` / type `{}` / id `{}` / vendor `{}` / api `{}` / driver `{}`\n",
               props.deviceName, (i32)props.deviceType, props.deviceID, props.vendorID, version_of(props.apiVersion),
               props.driverVersion);
  if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU)
    spdlog::warn(
        "vorn / render / vulkan / selected a software (cpu) device `{}`, no hardware gpu was usable - check your "
        "vulkan setup\n",
        props.deviceName);

  // 18: the first swapchain; transfer-destination use as every rebuild has it.
  vk::SwapchainBuilder swapchain_builder(device->physical_device, device->device, device->surface);
  bool vsync = vk_setting_bool(kVsyncSetting, true);
  spdlog::info("vorn / render / vulkan / vsync? {} (engine.render.vsync)\n", vsync);
  i32 wanted_w = desc.width, wanted_h = desc.height;
  drawable_size(&wanted_w, &wanted_h);
  swapchain_builder.set_desired_format({VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
  if (vsync) {
    swapchain_builder.set_desired_present_mode(VK_PRESENT_MODE_FIFO_KHR);
  } else {
    swapchain_builder.set_desired_present_mode(VK_PRESENT_MODE_MAILBOX_KHR)
        .add_fallback_present_mode(VK_PRESENT_MODE_IMMEDIATE_KHR)
        .add_fallback_present_mode(VK_PRESENT_MODE_FIFO_KHR);
  }
  swapchain_builder.set_desired_extent((u32)wanted_w, (u32)wanted_h)
      .add_image_usage_flags(VK_IMAGE_USAGE_TRANSFER_DST_BIT);

  // 19: sizes.
  log_metrics("vulkan initial swapchain");
  VkSurfaceCapabilitiesKHR caps{};
  f.GetPhysicalDeviceSurfaceCapabilitiesKHR(device->physical_device, device->surface, &caps);
  spdlog::debug(
      "vorn / render / vulkan / initial swapchain / desired {}x{} (drawable) / config.window {}x{} / surface current "
      "{}x{} / surface min {}x{} / surface max {}x{}\n",
      wanted_w, wanted_h, desc.width, desc.height, caps.currentExtent.width, caps.currentExtent.height,
      caps.minImageExtent.width, caps.minImageExtent.height, caps.maxImageExtent.width, caps.maxImageExtent.height);

  // 20-21: build it.
  vk::Swapchain swapchain = vk_unwrap(swapchain_builder.build(), "create the swapchain");
  spdlog::debug("vorn / render / vulkan / initial swapchain / built extent {}x{}\n", swapchain.extent.width,
                swapchain.extent.height);
  device->swapchain = swapchain.swapchain;
  device->swapchain_images = vk_unwrap(swapchain.get_images(), "get the swapchain images");
  device->swapchain_views = vk_unwrap(swapchain.get_image_views(), "get the swapchain image views");
  device->swapchain_format = swapchain.image_format;
  device->swapchain_usage = swapchain.image_usage;
  spdlog::info("vorn / render / vulkan / swapchain format: {}\n", vk_format_name(swapchain.image_format));
  spdlog::info("vorn / render / vulkan / present mode: {}\n", vk_present_mode_name(swapchain.present_mode));

  // 22: the limits report.
  if (debug) vk_log_device_limits(props.limits);
  return device;
}

}  // namespace vorn::runtime::game::bind
