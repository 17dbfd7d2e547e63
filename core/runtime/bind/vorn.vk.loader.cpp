#include "core/runtime/bind/vorn.vk.loader.h"

#include <dlfcn.h>

#include <spdlog/spdlog.h>

namespace vorn::vk {
// A named namespace: the batched builds compile several sources as one.
namespace vk_loader_detail {

Functions vk_table = {};
bool vk_loaded = false;
void* vk_library = nullptr;
const char* vk_library_name = kLoaderLibrary;

const Entry kVkEntries[] = {
#define VORN_VK_ROW(name, stage) {"vk" #name, stage},
    VORN_VK_FUNCTIONS(VORN_VK_ROW)
#undef VORN_VK_ROW
};

void** vk_slot(Functions& f, i32 index) {
  // Functions holds one pointer per row, in row order.
  static_assert(sizeof(Functions) == sizeof(kVkEntries) / sizeof(kVkEntries[0]) * sizeof(void*));
  return reinterpret_cast<void**>(&f) + index;
}

}  // namespace vk_loader_detail
using namespace vk_loader_detail;

const Entry* entries() { return kVkEntries; }
i32 entry_count() { return (i32)(sizeof(kVkEntries) / sizeof(kVkEntries[0])); }

void set_library_name(const char* name) { vk_library_name = name ? name : kLoaderLibrary; }
const char* library_name() { return vk_library_name; }

bool open() {
  unload();
  void* library = dlopen(vk_library_name, RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  auto get = (PFN_vkGetInstanceProcAddr)dlsym(library, "vkGetInstanceProcAddr");
  if (!get) {
    dlclose(library);
    return false;
  }
  // Kept open for the process: the window layer opens the same library for its surfaces.
  vk_library = library;
  return load_global(get);
}

bool load_global(PFN_vkGetInstanceProcAddr get_instance_proc) {
  unload();
  if (!get_instance_proc) return false;
  vk_table.GetInstanceProcAddr = get_instance_proc;
  for (i32 i = 1; i < entry_count(); ++i)
    if (kVkEntries[i].stage == 0) *vk_slot(vk_table, i) = (void*)get_instance_proc(VK_NULL_HANDLE, kVkEntries[i].name);
  vk_loaded = true;
  return true;
}

void load_instance(VkInstance instance) {
  if (!vk_table.GetInstanceProcAddr) return;
  for (i32 i = 0; i < entry_count(); ++i)
    if (kVkEntries[i].stage == 1) *vk_slot(vk_table, i) = (void*)vk_table.GetInstanceProcAddr(instance, kVkEntries[i].name);
}

void load_device(VkDevice device) {
  if (!vk_table.GetDeviceProcAddr) return;
  for (i32 i = 0; i < entry_count(); ++i)
    if (kVkEntries[i].stage == 2) *vk_slot(vk_table, i) = (void*)vk_table.GetDeviceProcAddr(device, kVkEntries[i].name);
}

void unload() {
  vk_table = {};
  vk_loaded = false;
}

bool loaded() { return vk_loaded; }
const Functions& fn() { return vk_table; }
Functions& table() { return vk_table; }
Functions snapshot() { return vk_table; }
void restore(const Functions& saved) {
  vk_table = saved;
  vk_loaded = saved.GetInstanceProcAddr != nullptr;
}

}  // namespace vorn::vk

namespace vorn::runtime::game::bind {

// The enumerators of the Vulkan headers the engine is built with (aliases left out: they
// share a value with the name listed).
#define VORN_VK_RESULTS(X) \
  X(VK_SUCCESS)   X(VK_NOT_READY) \
  X(VK_TIMEOUT)   X(VK_EVENT_SET) \
  X(VK_EVENT_RESET)   X(VK_INCOMPLETE) \
  X(VK_ERROR_OUT_OF_HOST_MEMORY)   X(VK_ERROR_OUT_OF_DEVICE_MEMORY) \
  X(VK_ERROR_INITIALIZATION_FAILED)   X(VK_ERROR_DEVICE_LOST) \
  X(VK_ERROR_MEMORY_MAP_FAILED)   X(VK_ERROR_LAYER_NOT_PRESENT) \
  X(VK_ERROR_EXTENSION_NOT_PRESENT)   X(VK_ERROR_FEATURE_NOT_PRESENT) \
  X(VK_ERROR_INCOMPATIBLE_DRIVER)   X(VK_ERROR_TOO_MANY_OBJECTS) \
  X(VK_ERROR_FORMAT_NOT_SUPPORTED)   X(VK_ERROR_FRAGMENTED_POOL) \
  X(VK_ERROR_UNKNOWN)   X(VK_ERROR_OUT_OF_POOL_MEMORY) \
  X(VK_ERROR_INVALID_EXTERNAL_HANDLE)   X(VK_ERROR_FRAGMENTATION) \
  X(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS)   X(VK_PIPELINE_COMPILE_REQUIRED) \
  X(VK_ERROR_SURFACE_LOST_KHR)   X(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR) \
  X(VK_SUBOPTIMAL_KHR)   X(VK_ERROR_OUT_OF_DATE_KHR) \
  X(VK_ERROR_INCOMPATIBLE_DISPLAY_KHR)   X(VK_ERROR_VALIDATION_FAILED_EXT) \
  X(VK_ERROR_INVALID_SHADER_NV)   X(VK_ERROR_IMAGE_USAGE_NOT_SUPPORTED_KHR) \
  X(VK_ERROR_VIDEO_PICTURE_LAYOUT_NOT_SUPPORTED_KHR)   X(VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR) \
  X(VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR)   X(VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR) \
  X(VK_ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR)   X(VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT) \
  X(VK_ERROR_NOT_PERMITTED_KHR)   X(VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT) \
  X(VK_THREAD_IDLE_KHR)   X(VK_THREAD_DONE_KHR) \
  X(VK_OPERATION_DEFERRED_KHR)   X(VK_OPERATION_NOT_DEFERRED_KHR) \
  X(VK_ERROR_COMPRESSION_EXHAUSTED_EXT)

#define VORN_VK_FORMATS(X) \
  X(VK_FORMAT_UNDEFINED)   X(VK_FORMAT_R4G4_UNORM_PACK8) \
  X(VK_FORMAT_R4G4B4A4_UNORM_PACK16)   X(VK_FORMAT_B4G4R4A4_UNORM_PACK16) \
  X(VK_FORMAT_R5G6B5_UNORM_PACK16)   X(VK_FORMAT_B5G6R5_UNORM_PACK16) \
  X(VK_FORMAT_R5G5B5A1_UNORM_PACK16)   X(VK_FORMAT_B5G5R5A1_UNORM_PACK16) \
  X(VK_FORMAT_A1R5G5B5_UNORM_PACK16)   X(VK_FORMAT_R8_UNORM) \
  X(VK_FORMAT_R8_SNORM)   X(VK_FORMAT_R8_USCALED) \
  X(VK_FORMAT_R8_SSCALED)   X(VK_FORMAT_R8_UINT) \
  X(VK_FORMAT_R8_SINT)   X(VK_FORMAT_R8_SRGB) \
  X(VK_FORMAT_R8G8_UNORM)   X(VK_FORMAT_R8G8_SNORM) \
  X(VK_FORMAT_R8G8_USCALED)   X(VK_FORMAT_R8G8_SSCALED) \
  X(VK_FORMAT_R8G8_UINT)   X(VK_FORMAT_R8G8_SINT) \
  X(VK_FORMAT_R8G8_SRGB)   X(VK_FORMAT_R8G8B8_UNORM) \
  X(VK_FORMAT_R8G8B8_SNORM)   X(VK_FORMAT_R8G8B8_USCALED) \
  X(VK_FORMAT_R8G8B8_SSCALED)   X(VK_FORMAT_R8G8B8_UINT) \
  X(VK_FORMAT_R8G8B8_SINT)   X(VK_FORMAT_R8G8B8_SRGB) \
  X(VK_FORMAT_B8G8R8_UNORM)   X(VK_FORMAT_B8G8R8_SNORM) \
  X(VK_FORMAT_B8G8R8_USCALED)   X(VK_FORMAT_B8G8R8_SSCALED) \
  X(VK_FORMAT_B8G8R8_UINT)   X(VK_FORMAT_B8G8R8_SINT) \
  X(VK_FORMAT_B8G8R8_SRGB)   X(VK_FORMAT_R8G8B8A8_UNORM) \
  X(VK_FORMAT_R8G8B8A8_SNORM)   X(VK_FORMAT_R8G8B8A8_USCALED) \
  X(VK_FORMAT_R8G8B8A8_SSCALED)   X(VK_FORMAT_R8G8B8A8_UINT) \
  X(VK_FORMAT_R8G8B8A8_SINT)   X(VK_FORMAT_R8G8B8A8_SRGB) \
  X(VK_FORMAT_B8G8R8A8_UNORM)   X(VK_FORMAT_B8G8R8A8_SNORM) \
  X(VK_FORMAT_B8G8R8A8_USCALED)   X(VK_FORMAT_B8G8R8A8_SSCALED) \
  X(VK_FORMAT_B8G8R8A8_UINT)   X(VK_FORMAT_B8G8R8A8_SINT) \
  X(VK_FORMAT_B8G8R8A8_SRGB)   X(VK_FORMAT_A8B8G8R8_UNORM_PACK32) \
  X(VK_FORMAT_A8B8G8R8_SNORM_PACK32)   X(VK_FORMAT_A8B8G8R8_USCALED_PACK32) \
  X(VK_FORMAT_A8B8G8R8_SSCALED_PACK32)   X(VK_FORMAT_A8B8G8R8_UINT_PACK32) \
  X(VK_FORMAT_A8B8G8R8_SINT_PACK32)   X(VK_FORMAT_A8B8G8R8_SRGB_PACK32) \
  X(VK_FORMAT_A2R10G10B10_UNORM_PACK32)   X(VK_FORMAT_A2R10G10B10_SNORM_PACK32) \
  X(VK_FORMAT_A2R10G10B10_USCALED_PACK32)   X(VK_FORMAT_A2R10G10B10_SSCALED_PACK32) \
  X(VK_FORMAT_A2R10G10B10_UINT_PACK32)   X(VK_FORMAT_A2R10G10B10_SINT_PACK32) \
  X(VK_FORMAT_A2B10G10R10_UNORM_PACK32)   X(VK_FORMAT_A2B10G10R10_SNORM_PACK32) \
  X(VK_FORMAT_A2B10G10R10_USCALED_PACK32)   X(VK_FORMAT_A2B10G10R10_SSCALED_PACK32) \
  X(VK_FORMAT_A2B10G10R10_UINT_PACK32)   X(VK_FORMAT_A2B10G10R10_SINT_PACK32) \
  X(VK_FORMAT_R16_UNORM)   X(VK_FORMAT_R16_SNORM) \
  X(VK_FORMAT_R16_USCALED)   X(VK_FORMAT_R16_SSCALED) \
  X(VK_FORMAT_R16_UINT)   X(VK_FORMAT_R16_SINT) \
  X(VK_FORMAT_R16_SFLOAT)   X(VK_FORMAT_R16G16_UNORM) \
  X(VK_FORMAT_R16G16_SNORM)   X(VK_FORMAT_R16G16_USCALED) \
  X(VK_FORMAT_R16G16_SSCALED)   X(VK_FORMAT_R16G16_UINT) \
  X(VK_FORMAT_R16G16_SINT)   X(VK_FORMAT_R16G16_SFLOAT) \
  X(VK_FORMAT_R16G16B16_UNORM)   X(VK_FORMAT_R16G16B16_SNORM) \
  X(VK_FORMAT_R16G16B16_USCALED)   X(VK_FORMAT_R16G16B16_SSCALED) \
  X(VK_FORMAT_R16G16B16_UINT)   X(VK_FORMAT_R16G16B16_SINT) \
  X(VK_FORMAT_R16G16B16_SFLOAT)   X(VK_FORMAT_R16G16B16A16_UNORM) \
  X(VK_FORMAT_R16G16B16A16_SNORM)   X(VK_FORMAT_R16G16B16A16_USCALED) \
  X(VK_FORMAT_R16G16B16A16_SSCALED)   X(VK_FORMAT_R16G16B16A16_UINT) \
  X(VK_FORMAT_R16G16B16A16_SINT)   X(VK_FORMAT_R16G16B16A16_SFLOAT) \
  X(VK_FORMAT_R32_UINT)   X(VK_FORMAT_R32_SINT) \
  X(VK_FORMAT_R32_SFLOAT)   X(VK_FORMAT_R32G32_UINT) \
  X(VK_FORMAT_R32G32_SINT)   X(VK_FORMAT_R32G32_SFLOAT) \
  X(VK_FORMAT_R32G32B32_UINT)   X(VK_FORMAT_R32G32B32_SINT) \
  X(VK_FORMAT_R32G32B32_SFLOAT)   X(VK_FORMAT_R32G32B32A32_UINT) \
  X(VK_FORMAT_R32G32B32A32_SINT)   X(VK_FORMAT_R32G32B32A32_SFLOAT) \
  X(VK_FORMAT_R64_UINT)   X(VK_FORMAT_R64_SINT) \
  X(VK_FORMAT_R64_SFLOAT)   X(VK_FORMAT_R64G64_UINT) \
  X(VK_FORMAT_R64G64_SINT)   X(VK_FORMAT_R64G64_SFLOAT) \
  X(VK_FORMAT_R64G64B64_UINT)   X(VK_FORMAT_R64G64B64_SINT) \
  X(VK_FORMAT_R64G64B64_SFLOAT)   X(VK_FORMAT_R64G64B64A64_UINT) \
  X(VK_FORMAT_R64G64B64A64_SINT)   X(VK_FORMAT_R64G64B64A64_SFLOAT) \
  X(VK_FORMAT_B10G11R11_UFLOAT_PACK32)   X(VK_FORMAT_E5B9G9R9_UFLOAT_PACK32) \
  X(VK_FORMAT_D16_UNORM)   X(VK_FORMAT_X8_D24_UNORM_PACK32) \
  X(VK_FORMAT_D32_SFLOAT)   X(VK_FORMAT_S8_UINT) \
  X(VK_FORMAT_D16_UNORM_S8_UINT)   X(VK_FORMAT_D24_UNORM_S8_UINT) \
  X(VK_FORMAT_D32_SFLOAT_S8_UINT)   X(VK_FORMAT_BC1_RGB_UNORM_BLOCK) \
  X(VK_FORMAT_BC1_RGB_SRGB_BLOCK)   X(VK_FORMAT_BC1_RGBA_UNORM_BLOCK) \
  X(VK_FORMAT_BC1_RGBA_SRGB_BLOCK)   X(VK_FORMAT_BC2_UNORM_BLOCK) \
  X(VK_FORMAT_BC2_SRGB_BLOCK)   X(VK_FORMAT_BC3_UNORM_BLOCK) \
  X(VK_FORMAT_BC3_SRGB_BLOCK)   X(VK_FORMAT_BC4_UNORM_BLOCK) \
  X(VK_FORMAT_BC4_SNORM_BLOCK)   X(VK_FORMAT_BC5_UNORM_BLOCK) \
  X(VK_FORMAT_BC5_SNORM_BLOCK)   X(VK_FORMAT_BC6H_UFLOAT_BLOCK) \
  X(VK_FORMAT_BC6H_SFLOAT_BLOCK)   X(VK_FORMAT_BC7_UNORM_BLOCK) \
  X(VK_FORMAT_BC7_SRGB_BLOCK)   X(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK) \
  X(VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK)   X(VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK) \
  X(VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK)   X(VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK) \
  X(VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK)   X(VK_FORMAT_EAC_R11_UNORM_BLOCK) \
  X(VK_FORMAT_EAC_R11_SNORM_BLOCK)   X(VK_FORMAT_EAC_R11G11_UNORM_BLOCK) \
  X(VK_FORMAT_EAC_R11G11_SNORM_BLOCK)   X(VK_FORMAT_ASTC_4x4_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_4x4_SRGB_BLOCK)   X(VK_FORMAT_ASTC_5x4_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_5x4_SRGB_BLOCK)   X(VK_FORMAT_ASTC_5x5_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_5x5_SRGB_BLOCK)   X(VK_FORMAT_ASTC_6x5_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_6x5_SRGB_BLOCK)   X(VK_FORMAT_ASTC_6x6_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_6x6_SRGB_BLOCK)   X(VK_FORMAT_ASTC_8x5_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_8x5_SRGB_BLOCK)   X(VK_FORMAT_ASTC_8x6_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_8x6_SRGB_BLOCK)   X(VK_FORMAT_ASTC_8x8_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_8x8_SRGB_BLOCK)   X(VK_FORMAT_ASTC_10x5_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_10x5_SRGB_BLOCK)   X(VK_FORMAT_ASTC_10x6_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_10x6_SRGB_BLOCK)   X(VK_FORMAT_ASTC_10x8_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_10x8_SRGB_BLOCK)   X(VK_FORMAT_ASTC_10x10_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_10x10_SRGB_BLOCK)   X(VK_FORMAT_ASTC_12x10_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_12x10_SRGB_BLOCK)   X(VK_FORMAT_ASTC_12x12_UNORM_BLOCK) \
  X(VK_FORMAT_ASTC_12x12_SRGB_BLOCK)   X(VK_FORMAT_G8B8G8R8_422_UNORM) \
  X(VK_FORMAT_B8G8R8G8_422_UNORM)   X(VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM) \
  X(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM)   X(VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM) \
  X(VK_FORMAT_G8_B8R8_2PLANE_422_UNORM)   X(VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM) \
  X(VK_FORMAT_R10X6_UNORM_PACK16)   X(VK_FORMAT_R10X6G10X6_UNORM_2PACK16) \
  X(VK_FORMAT_R10X6G10X6B10X6A10X6_UNORM_4PACK16)   X(VK_FORMAT_G10X6B10X6G10X6R10X6_422_UNORM_4PACK16) \
  X(VK_FORMAT_B10X6G10X6R10X6G10X6_422_UNORM_4PACK16)   X(VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_420_UNORM_3PACK16) \
  X(VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16)   X(VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_422_UNORM_3PACK16) \
  X(VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16)   X(VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_444_UNORM_3PACK16) \
  X(VK_FORMAT_R12X4_UNORM_PACK16)   X(VK_FORMAT_R12X4G12X4_UNORM_2PACK16) \
  X(VK_FORMAT_R12X4G12X4B12X4A12X4_UNORM_4PACK16)   X(VK_FORMAT_G12X4B12X4G12X4R12X4_422_UNORM_4PACK16) \
  X(VK_FORMAT_B12X4G12X4R12X4G12X4_422_UNORM_4PACK16)   X(VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_420_UNORM_3PACK16) \
  X(VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16)   X(VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_422_UNORM_3PACK16) \
  X(VK_FORMAT_G12X4_B12X4R12X4_2PLANE_422_UNORM_3PACK16)   X(VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_444_UNORM_3PACK16) \
  X(VK_FORMAT_G16B16G16R16_422_UNORM)   X(VK_FORMAT_B16G16R16G16_422_UNORM) \
  X(VK_FORMAT_G16_B16_R16_3PLANE_420_UNORM)   X(VK_FORMAT_G16_B16R16_2PLANE_420_UNORM) \
  X(VK_FORMAT_G16_B16_R16_3PLANE_422_UNORM)   X(VK_FORMAT_G16_B16R16_2PLANE_422_UNORM) \
  X(VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM)   X(VK_FORMAT_G8_B8R8_2PLANE_444_UNORM) \
  X(VK_FORMAT_G10X6_B10X6R10X6_2PLANE_444_UNORM_3PACK16)   X(VK_FORMAT_G12X4_B12X4R12X4_2PLANE_444_UNORM_3PACK16) \
  X(VK_FORMAT_G16_B16R16_2PLANE_444_UNORM)   X(VK_FORMAT_A4R4G4B4_UNORM_PACK16) \
  X(VK_FORMAT_A4B4G4R4_UNORM_PACK16)   X(VK_FORMAT_ASTC_4x4_SFLOAT_BLOCK) \
  X(VK_FORMAT_ASTC_5x4_SFLOAT_BLOCK)   X(VK_FORMAT_ASTC_5x5_SFLOAT_BLOCK) \
  X(VK_FORMAT_ASTC_6x5_SFLOAT_BLOCK)   X(VK_FORMAT_ASTC_6x6_SFLOAT_BLOCK) \
  X(VK_FORMAT_ASTC_8x5_SFLOAT_BLOCK)   X(VK_FORMAT_ASTC_8x6_SFLOAT_BLOCK) \
  X(VK_FORMAT_ASTC_8x8_SFLOAT_BLOCK)   X(VK_FORMAT_ASTC_10x5_SFLOAT_BLOCK) \
  X(VK_FORMAT_ASTC_10x6_SFLOAT_BLOCK)   X(VK_FORMAT_ASTC_10x8_SFLOAT_BLOCK) \
  X(VK_FORMAT_ASTC_10x10_SFLOAT_BLOCK)   X(VK_FORMAT_ASTC_12x10_SFLOAT_BLOCK) \
  X(VK_FORMAT_ASTC_12x12_SFLOAT_BLOCK)   X(VK_FORMAT_PVRTC1_2BPP_UNORM_BLOCK_IMG) \
  X(VK_FORMAT_PVRTC1_4BPP_UNORM_BLOCK_IMG)   X(VK_FORMAT_PVRTC2_2BPP_UNORM_BLOCK_IMG) \
  X(VK_FORMAT_PVRTC2_4BPP_UNORM_BLOCK_IMG)   X(VK_FORMAT_PVRTC1_2BPP_SRGB_BLOCK_IMG) \
  X(VK_FORMAT_PVRTC1_4BPP_SRGB_BLOCK_IMG)   X(VK_FORMAT_PVRTC2_2BPP_SRGB_BLOCK_IMG) \
  X(VK_FORMAT_PVRTC2_4BPP_SRGB_BLOCK_IMG)   X(VK_FORMAT_R16G16_S10_5_NV)

const char* vk_result_name(VkResult result) {
  switch (result) {
#define VORN_VK_CASE(e) \
  case e:               \
    return #e;
    VORN_VK_RESULTS(VORN_VK_CASE)
#undef VORN_VK_CASE
    default: return "Unhandled VkResult";
  }
}

const char* vk_format_name(VkFormat format) {
  switch (format) {
#define VORN_VK_CASE(e) \
  case e:               \
    return #e;
    VORN_VK_FORMATS(VORN_VK_CASE)
#undef VORN_VK_CASE
    default: return "Unhandled VkFormat";
  }
}

const char* vk_device_type_name(VkPhysicalDeviceType type) {
  static const char* kNames[] = {"other", "integrated", "discrete", "virtual", "cpu"};
  i64 i = (i64)type;
  return i >= 0 && i < 5 ? kNames[i] : "unknown";
}

const char* vk_present_mode_name(VkPresentModeKHR mode) {
  static const char* kNames[] = {"IMMEDIATE (no vsync, tearing)", "MAILBOX (no vsync, triple-buffer)", "FIFO (vsync)",
                                 "FIFO_RELAXED"};
  i64 i = (i64)mode;
  return i >= 0 && i < 4 ? kNames[i] : "unknown";
}

const char* vk_severity_name(VkDebugUtilsMessageSeverityFlagBitsEXT severity) {
  switch ((u32)severity) {
    case 0x1: return "VERBOSE";
    case 0x10: return "INFO";
    case 0x100: return "WARNING";
    case 0x1000: return "ERROR";
    default: return "UNKNOWN";
  }
}

const char* vk_message_type_name(VkDebugUtilsMessageTypeFlagsEXT type) {
  static const char* kNames[] = {"Unknown",
                                 "General",
                                 "Validation",
                                 "General | Validation",
                                 "Performance",
                                 "General | Performance",
                                 "Validation | Performance",
                                 "General | Validation | Performance"};
  return type >= 1 && type <= 7 ? kNames[type] : "Unknown";
}

VKAPI_ATTR VkBool32 VKAPI_CALL vk_debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                 VkDebugUtilsMessageTypeFlagsEXT type,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  (void)user;
  const char* message = data && data->pMessage ? data->pMessage : "";
  spdlog::error("vorn / render / vulkan / debug / - [{}: {}] {}\n", vk_severity_name(severity),
                vk_message_type_name(type), message);
  return VK_FALSE;
}

// The members of VkPhysicalDeviceLimits in declaration order, by how they print: U unsigned
// (sizes, counts, masks, VkBool32), I signed, F float, COUNT3 and SIZE3 the compute-group
// triples, BY the "{}x{}" pairs, PAIR the "{} {}" ranges.
#define VORN_VK_LIMITS(X) \
  X(U, maxImageDimension1D) \
  X(U, maxImageDimension2D) \
  X(U, maxImageDimension3D) \
  X(U, maxImageDimensionCube) \
  X(U, maxImageArrayLayers) \
  X(U, maxTexelBufferElements) \
  X(U, maxUniformBufferRange) \
  X(U, maxStorageBufferRange) \
  X(U, maxPushConstantsSize) \
  X(U, maxMemoryAllocationCount) \
  X(U, maxSamplerAllocationCount) \
  X(U, bufferImageGranularity) \
  X(U, sparseAddressSpaceSize) \
  X(U, maxBoundDescriptorSets) \
  X(U, maxPerStageDescriptorSamplers) \
  X(U, maxPerStageDescriptorUniformBuffers) \
  X(U, maxPerStageDescriptorStorageBuffers) \
  X(U, maxPerStageDescriptorSampledImages) \
  X(U, maxPerStageDescriptorStorageImages) \
  X(U, maxPerStageDescriptorInputAttachments) \
  X(U, maxPerStageResources) \
  X(U, maxDescriptorSetSamplers) \
  X(U, maxDescriptorSetUniformBuffers) \
  X(U, maxDescriptorSetUniformBuffersDynamic) \
  X(U, maxDescriptorSetStorageBuffers) \
  X(U, maxDescriptorSetStorageBuffersDynamic) \
  X(U, maxDescriptorSetSampledImages) \
  X(U, maxDescriptorSetStorageImages) \
  X(U, maxDescriptorSetInputAttachments) \
  X(U, maxVertexInputAttributes) \
  X(U, maxVertexInputBindings) \
  X(U, maxVertexInputAttributeOffset) \
  X(U, maxVertexInputBindingStride) \
  X(U, maxVertexOutputComponents) \
  X(U, maxTessellationGenerationLevel) \
  X(U, maxTessellationPatchSize) \
  X(U, maxTessellationControlPerVertexInputComponents) \
  X(U, maxTessellationControlPerVertexOutputComponents) \
  X(U, maxTessellationControlPerPatchOutputComponents) \
  X(U, maxTessellationControlTotalOutputComponents) \
  X(U, maxTessellationEvaluationInputComponents) \
  X(U, maxTessellationEvaluationOutputComponents) \
  X(U, maxGeometryShaderInvocations) \
  X(U, maxGeometryInputComponents) \
  X(U, maxGeometryOutputComponents) \
  X(U, maxGeometryOutputVertices) \
  X(U, maxGeometryTotalOutputComponents) \
  X(U, maxFragmentInputComponents) \
  X(U, maxFragmentOutputAttachments) \
  X(U, maxFragmentDualSrcAttachments) \
  X(U, maxFragmentCombinedOutputResources) \
  X(U, maxComputeSharedMemorySize) \
  X(COUNT3, maxComputeWorkGroupCount) \
  X(U, maxComputeWorkGroupInvocations) \
  X(SIZE3, maxComputeWorkGroupSize) \
  X(U, subPixelPrecisionBits) \
  X(U, subTexelPrecisionBits) \
  X(U, mipmapPrecisionBits) \
  X(U, maxDrawIndexedIndexValue) \
  X(U, maxDrawIndirectCount) \
  X(F, maxSamplerLodBias) \
  X(F, maxSamplerAnisotropy) \
  X(U, maxViewports) \
  X(BY, maxViewportDimensions) \
  X(BY, viewportBoundsRange) \
  X(U, viewportSubPixelBits) \
  X(U, minMemoryMapAlignment) \
  X(U, minTexelBufferOffsetAlignment) \
  X(U, minUniformBufferOffsetAlignment) \
  X(U, minStorageBufferOffsetAlignment) \
  X(I, minTexelOffset) \
  X(U, maxTexelOffset) \
  X(I, minTexelGatherOffset) \
  X(U, maxTexelGatherOffset) \
  X(F, minInterpolationOffset) \
  X(F, maxInterpolationOffset) \
  X(U, subPixelInterpolationOffsetBits) \
  X(U, maxFramebufferWidth) \
  X(U, maxFramebufferHeight) \
  X(U, maxFramebufferLayers) \
  X(U, framebufferColorSampleCounts) \
  X(U, framebufferDepthSampleCounts) \
  X(U, framebufferStencilSampleCounts) \
  X(U, framebufferNoAttachmentsSampleCounts) \
  X(U, maxColorAttachments) \
  X(U, sampledImageColorSampleCounts) \
  X(U, sampledImageIntegerSampleCounts) \
  X(U, sampledImageDepthSampleCounts) \
  X(U, sampledImageStencilSampleCounts) \
  X(U, storageImageSampleCounts) \
  X(U, maxSampleMaskWords) \
  X(U, timestampComputeAndGraphics) \
  X(F, timestampPeriod) \
  X(U, maxClipDistances) \
  X(U, maxCullDistances) \
  X(U, maxCombinedClipAndCullDistances) \
  X(U, discreteQueuePriorities) \
  X(PAIR, pointSizeRange) \
  X(PAIR, lineWidthRange) \
  X(F, pointSizeGranularity) \
  X(F, lineWidthGranularity) \
  X(U, strictLines) \
  X(U, standardSampleLocations) \
  X(U, optimalBufferCopyOffsetAlignment) \
  X(U, optimalBufferCopyRowPitchAlignment) \
  X(U, nonCoherentAtomSize)

void vk_log_device_limits(VkPhysicalDeviceLimits limits) {
  const VkPhysicalDeviceLimits& l = limits;
  spdlog::info("vorn / render/ vulkan / physical device limits: \n");
#define VORN_VK_LIMIT_U(n) spdlog::info("   - " #n ": {}\n", (u64)l.n);
#define VORN_VK_LIMIT_I(n) spdlog::info("   - " #n ": {}\n", (i64)l.n);
#define VORN_VK_LIMIT_F(n) spdlog::info("   - " #n ": {}\n", (f32)l.n);
#define VORN_VK_LIMIT_COUNT3(n) spdlog::info("   - " #n ": {} {} {}\n", l.n[0], l.n[1], l.n[2]);
#define VORN_VK_LIMIT_SIZE3(n) spdlog::info("   - " #n ": {} {} {} \n", l.n[0], l.n[1], l.n[2]);
#define VORN_VK_LIMIT_BY(n) spdlog::info("   - " #n ": {}x{}\n", l.n[0], l.n[1]);
#define VORN_VK_LIMIT_PAIR(n) spdlog::info("   - " #n ": {} {}\n", l.n[0], l.n[1]);
#define VORN_VK_LIMIT(kind, n) VORN_VK_LIMIT_##kind(n)
  VORN_VK_LIMITS(VORN_VK_LIMIT)
#undef VORN_VK_LIMIT
#undef VORN_VK_LIMIT_U
#undef VORN_VK_LIMIT_I
#undef VORN_VK_LIMIT_F
#undef VORN_VK_LIMIT_COUNT3
#undef VORN_VK_LIMIT_SIZE3
#undef VORN_VK_LIMIT_BY
#undef VORN_VK_LIMIT_PAIR
}

}  // namespace vorn::runtime::game::bind
