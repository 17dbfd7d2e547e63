// The Vulkan device's images: the pixel-format table, the image types, definition (image,
// memory, view and first layout), creation, destruction three frames on, the queries, and the
// upload ring with uploads and read-back.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render::backend {

namespace vk_image_detail {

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


struct ImageTypeVK {
  VkImageType type;
  VkImageViewType view;
  i32 layers;  // 0: the description's
  VkImageCreateFlags flags;
};

// Index = ImageType value; invalid is taken as image2D.
constexpr ImageTypeVK kImageTypes[] = {
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 0, 0},
    {VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, 0, 0},
    {VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY, 0, 0},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 0, 0},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 0, 0},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 0, 0},
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, 6, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT},
    // A cube-array view needs a cube-compatible image.
    {VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 0, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT},
    {VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, 1, VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT},
};

const char* image_name(ID32 id, const char* fallback) {
  const char* text = id ? strings::find(id) : nullptr;
  return text ? text : fallback;
}

}  // namespace vk_image_detail
using namespace vk_image_detail;

VkFormat vk_format_of(PixelFormat format) {
  u32 i = (u32)format;
  return i < kPixelFormatCount ? kVkFormats[i] : VK_FORMAT_UNDEFINED;
}

PixelFormat vk_pixel_format_of(VkFormat format) {
  for (u32 i = 1; i < kPixelFormatCount; ++i)
    if (kVkFormats[i] == format) return (PixelFormat)i;
  return PixelFormat::invalid;
}

VkImageAspectFlags vk_aspect_of(VkFormat format) {
  switch (format) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_D32_SFLOAT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_S8_UINT: return VK_IMAGE_ASPECT_STENCIL_BIT;
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

// ---------------------------------------------------------------------------
// Definition

bool DeviceVK::define_image(ImageVK& r, const ImageDesc& desc) {
  const vk::Functions& f = vk::fn();
  u32 type_index = desc.type < std::size(kImageTypes) ? desc.type : 0;
  const ImageTypeVK& t = kImageTypes[type_index];
  VkFormat format = vk_format_of((PixelFormat)desc.format);
  VkImageAspectFlags aspect = vk_aspect_of(format);
  bool depth = (aspect & VK_IMAGE_ASPECT_COLOR_BIT) == 0;
  bool multisampled = desc.samples > 1;
  const char* name = image_name(desc.id, "image");

  // A multisampled image has one level; otherwise the full chain when mips are asked for.
  u32 w = desc.width ? desc.width : 1, h = desc.height ? desc.height : 1;
  i32 mips = 1;
  if (desc.levels >= 2 && !multisampled) mips = (i32)std::floor(std::log2((f32)(w > h ? w : h))) + 1;
  u32 layers = t.layers ? (u32)t.layers : (desc.layers ? desc.layers : 1);

  // What the device can do with the format in optimal tiling decides the usage: attachment
  // use only where offered (never for block-compressed formats), storage when asked for.
  VkFormatProperties props{};
  if (format != VK_FORMAT_UNDEFINED) f.GetPhysicalDeviceFormatProperties(physical_device, format, &props);
  VkFormatFeatureFlags features = props.optimalTilingFeatures;
  if (!(features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) && !(features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
    spdlog::error("vorn / render / vulkan / error / create image `{}`: format {} is not supported by this device\n",
                  name, runtime::game::bind::vk_format_name(format));
    return false;
  }
  VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (depth && (features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
    usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (!depth && (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if ((desc.usage & 2u) && (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)) usage |= VK_IMAGE_USAGE_STORAGE_BIT;

  auto info = vk::make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.flags = t.flags;
  info.imageType = t.type;
  info.format = format;
  info.extent = {w, t.type == VK_IMAGE_TYPE_1D ? 1u : h, t.type == VK_IMAGE_TYPE_3D && desc.depth ? desc.depth : 1u};
  info.mipLevels = (u32)mips;
  info.arrayLayers = layers;
  info.samples = multisampled ? (VkSampleCountFlagBits)desc.samples : VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult res = vkmem::create_image(memory_allocator, info, vkmem::MemoryUsage::gpu_only, name, &r.image,
                                     &r.allocation, nullptr);
  if (res == VK_ERROR_FORMAT_NOT_SUPPORTED) {
    spdlog::error("vorn / render / vulkan / error / create image `{}`: format {} is not supported by this device\n",
                  name, runtime::game::bind::vk_format_name(format));
    return false;
  }
  vk_check(res);
  r.mips = mips;
  set_allocation_name(r.allocation, name);
  set_debug_name(VK_OBJECT_TYPE_IMAGE, (u64)r.image, name);

  auto view = vk::make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = r.image;
  view.viewType = t.view;
  view.format = format;
  view.subresourceRange = {aspect, 0, (u32)mips, 0, layers};
  vk_check(f.CreateImageView(device, &view, nullptr, &r.view));
  spdlog::debug("vorn / render / vulkan / created image {} VkImage: {:#X}, VkImageView {:#X}\n", name, (u64)r.image,
                (u64)r.view);

  // Into the resting layout: general for colour, depth-stencil attachment for depth.
  VkImageSubresourceRange range = view.subresourceRange;
  submit_immediate([&](VkCommandBuffer cb) {
    auto barrier = vk::make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = r.image;
    barrier.subresourceRange = range;
    VkPipelineStageFlags dst = 0;
    if (depth) {
      barrier.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      barrier.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
      dst = VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    } else {
      barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
      dst = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    }
    f.CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, dst, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  });
  return true;
}

void DeviceVK::release_image(ImageVK& r) {
  const vk::Functions& f = vk::fn();
  if (r.view) f.DestroyImageView(device, r.view, nullptr);
  if (r.image) vkmem::destroy_image(memory_allocator, r.image, r.allocation);
  r.view = VK_NULL_HANDLE;
  r.image = VK_NULL_HANDLE;
  r.allocation = nullptr;
}

// ---------------------------------------------------------------------------
// Creation, destruction, queries

void DeviceVK::create_image(Image* out, const ImageDesc& desc) {
  *out = 0;
  auto* r = new ImageVK();
  if (!define_image(*r, desc)) {
    delete r;
    return;
  }
  r->desc = desc;
  set_debug_name(VK_OBJECT_TYPE_IMAGE, (u64)r->image, image_name(desc.id, "unknown image"));
  *out = images->add(r);
}

void DeviceVK::destroy_image(Image image) {
  ImageVK* r = image_record(image);
  if (!r) return;
  spdlog::debug("vorn / render / vulkan / destroy image {} VkImage: {:#X} VkImageView: {:#X}\n",
                image_name(r->desc.id, "image"), (u64)r->image, (u64)r->view);
  defer_release([this, image] {
    ImageVK* gone = images->remove(image);
    if (!gone) return;
    drop_passes_of(gone->image);
    release_image(*gone);
    delete gone;
  });
}

void DeviceVK::image_get_size(Image image, i32* width, i32* height) {
  ImageVK* r = image_record(image);
  if (!r) spdlog::error("vorn / render / backend / error / vulkan / image get size on an invalid image? {}\n", image);
  if (width) *width = r ? (i32)r->desc.width : 0;
  if (height) *height = r ? (i32)r->desc.height : 0;
}

ImageDesc DeviceVK::image_get_desc(Image image) {
  ImageVK* r = image_record(image);
  if (r) return r->desc;
  spdlog::error("vorn / render / backend / error / vulkan / image get desc on an invalid image? {}\n", image);
  return ImageDesc{};
}

SwapchainFormats DeviceVK::swapchain_formats() {
  SwapchainFormats out;
  out.color_format = (u32)vk_pixel_format_of(swapchain_format);
  out.depth_format = (u32)vk_pixel_format_of(depth_format);
  ImageVK* msaa = image_record(msaa_color_image);
  ImageVK* depth = image_record(depth_image);
  out.color_samples = msaa ? msaa->desc.samples : 1;
  out.depth_samples = depth ? depth->desc.samples : 1;
  return out;
}

}  // namespace vorn::render::backend

namespace vorn::render::backend {

// ---------------------------------------------------------------------------
// The upload ring, uploads and read-back

void DeviceVK::retire_upload(StagingSlotVK& s) {
  if (!s.in_use) return;
  const vk::Functions& f = vk::fn();
  vk_check(f.WaitForFences(device, 1, &s.fence, VK_TRUE, kVKFenceTimeoutNs));
  vk_check(f.ResetFences(device, 1, &s.fence));
  staging_pending_bytes -= (i64)s.staging.size;
  destroy_buffer(s.staging);
  s.in_use = false;
}

void DeviceVK::retire_all_uploads() {
  std::lock_guard<std::mutex> lock(staging_mutex);
  for (StagingSlotVK& s : staging_ring) retire_upload(s);
}

void DeviceVK::submit_upload(BufferVK& staging, const std::function<void(VkCommandBuffer)>& record) {
  const vk::Functions& f = vk::fn();
  std::lock_guard<std::mutex> lock(staging_mutex);
  i32 mib = settings::initialized() ? settings::get_int32(kVKStagingBudgetSetting, 64) : 64;
  i64 budget = (i64)mib * 1048576;
  for (i32 i = 0; i < kVKStagingSlots && staging_pending_bytes + (i64)staging.size > budget; ++i)
    retire_upload(staging_ring[(staging_next + i) % kVKStagingSlots]);
  StagingSlotVK& s = staging_ring[staging_next];
  staging_next = (staging_next + 1) % kVKStagingSlots;
  retire_upload(s);
  vk_check(f.ResetCommandPool(device, s.command_pool, 0));
  auto begin = vk::make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk_check(f.BeginCommandBuffer(s.command_buffer, &begin));
  record(s.command_buffer);
  vk_check(f.EndCommandBuffer(s.command_buffer));
  auto submit = vk::make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &s.command_buffer;
  {
    std::lock_guard<std::mutex> queue_lock(queue_mutex);
    vk_check(f.QueueSubmit(graphics_queue, 1, &submit, s.fence));
  }
  s.staging = staging;
  staging = BufferVK{};
  s.in_use = true;
  staging_pending_bytes += (i64)s.staging.size;
}

namespace {

// A barrier on one level and a run of layers of `aspect` (colour unless given).
void colour_barrier(VkCommandBuffer cb, VkImage image, i32 level, u32 layer, u32 layers, VkImageLayout from,
                    VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src,
                    VkPipelineStageFlags dst, VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
  auto b = vk::make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.oldLayout = from;
  b.newLayout = to;
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, (u32)level, 1, layer, layers};
  vk::fn().CmdPipelineBarrier(cb, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Layers an upload may address: six faces of a cube, the slices of a 3D image, else the layers.
i32 addressable_layers(const ImageDesc& d) {
  if (d.type == (u32)ImageType::imageCube) return 6;
  if (d.type == (u32)ImageType::image3D) return d.depth > 1 ? (i32)d.depth : 1;
  return d.layers > 1 ? (i32)d.layers : 1;
}

}  // namespace

void DeviceVK::image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 slice,
                             const void* data, i32 bytes) {
  ImageVK* r = image_record(image);
  if (!r || !r->image) return;
  if (!image_replace_check(r->desc, r->mips, addressable_layers(r->desc), x, y, width, height, level, slice, data,
                           bytes))
    return;
  // A depth or a stencil format copies its one plane, from and back to the layout it rests in;
  // depth with stencil has two planes and no packed layout, as for read-back.
  const VkImageAspectFlags aspect = vk_aspect_of(vk_format_of((PixelFormat)r->desc.format));
  if (aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
    spdlog::error(
        "vorn / render / vulkan / error / image_replace: `{}` is depth with stencil, which has no packed "
        "layout\n",
        image_name(r->desc.id, "image"));
    return;
  }
  const bool colour = aspect == VK_IMAGE_ASPECT_COLOR_BIT;
  const VkImageLayout rest = colour ? VK_IMAGE_LAYOUT_GENERAL : r->depth_layout;
  const VkAccessFlags before = colour ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  const VkAccessFlags after = colour ? VK_ACCESS_SHADER_READ_BIT
                                     : VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                           VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
  BufferVK staging;
  create_staging_buffer(staging, bytes);
  void* mapped = nullptr;
  vk_check(vkmem::map(memory_allocator, staging.allocation, &mapped));
  memcpy(mapped, data, (size_t)bytes);
  vkmem::flush(memory_allocator, staging.allocation, 0, (u64)bytes);
  vkmem::unmap(memory_allocator, staging.allocation);
  bool volume = r->desc.type == (u32)ImageType::image3D;
  u32 layer = volume ? 0 : (u32)slice;
  VkImage target = r->image;
  VkBuffer source = staging.buffer;
  submit_upload(staging, [&](VkCommandBuffer cb) {
    colour_barrier(cb, target, level, layer, 1, rest, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, before,
                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                   aspect);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {aspect, (u32)level, layer, 1};
    copy.imageOffset = {x, y, volume ? slice : 0};
    copy.imageExtent = {(u32)width, (u32)height, 1};
    vk::fn().CmdCopyBufferToImage(cb, source, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    colour_barrier(cb, target, level, layer, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, rest,
                   VK_ACCESS_TRANSFER_WRITE_BIT, after, VK_PIPELINE_STAGE_TRANSFER_BIT,
                   VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, aspect);
  });
}

// Copies one region of an image through a staging buffer into `out`, rows of `reversed_pitch`
// bytes last first when that is not 0; the image leaves and returns to `rest`.
void DeviceVK::read_back(VkImage source, const VkBufferImageCopy& copy, void* out, u64 count, u64 reversed_pitch,
                         VkImageLayout rest) {
  BufferVK staging;
  create_staging_buffer(staging, (i64)count);
  const u32 first_layer = copy.imageSubresource.baseArrayLayer, layer_count = copy.imageSubresource.layerCount;
  // Colour rests in the general layout shaders read; depth in `rest`, as its passes left it.
  const VkImageAspectFlags aspect = copy.imageSubresource.aspectMask;
  const bool depth = (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) != 0;
  const VkAccessFlags written = depth ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT
                                      : VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  const VkAccessFlags read_after = depth ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT
                                         : VK_ACCESS_SHADER_READ_BIT;
  submit_immediate([&](VkCommandBuffer cb) {
    const i32 level = (i32)copy.imageSubresource.mipLevel;
    colour_barrier(cb, source, level, first_layer, layer_count, rest, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, written,
                   VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                   aspect);
    vk::fn().CmdCopyImageToBuffer(cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &copy);
    colour_barrier(cb, source, level, first_layer, layer_count, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, rest,
                   VK_ACCESS_TRANSFER_READ_BIT, read_after, VK_PIPELINE_STAGE_TRANSFER_BIT,
                   depth ? VK_PIPELINE_STAGE_ALL_COMMANDS_BIT : VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, aspect);
  });
  void* mapped = nullptr;
  vk_check(vkmem::map(memory_allocator, staging.allocation, &mapped));
  vkmem::invalidate(memory_allocator, staging.allocation, 0, count);
  if (reversed_pitch == 0) {
    memcpy(out, mapped, (size_t)count);
  } else {
    const u64 rows = count / reversed_pitch;
    for (u64 row = 0; row < rows; ++row)
      memcpy((char*)out + row * reversed_pitch, (const char*)mapped + (rows - 1 - row) * reversed_pitch,
             (size_t)reversed_pitch);
  }
  vkmem::unmap(memory_allocator, staging.allocation);
  destroy_buffer(staging);
}

char* DeviceVK::image_get_bytes(Image image, i32* bytes, i32 face) {
  if (bytes) *bytes = 0;
  ImageVK* r = image_record(image);
  if (!r || !r->image) return nullptr;
  retire_all_uploads();
  const ImageDesc& d = r->desc;
  u32 block_edge = 0, block_bytes = 0;
  u64 px = (u64)pixel_format_bytes(d.format);
  // Colour, or depth without stencil (its one plane copies tightly packed).
  const VkImageAspectFlags aspect = vk_aspect_of(vk_format_of((PixelFormat)d.format));
  const bool readable = aspect == VK_IMAGE_ASPECT_COLOR_BIT || aspect == VK_IMAGE_ASPECT_DEPTH_BIT;
  if (px == 0 || !readable || pixel_format_block(d.format, &block_edge, &block_bytes)) {
    spdlog::error("vorn / render / vulkan / error / image_get_bytes: unsupported pixel format\n");
    return nullptr;
  }
  bool cube = d.type == (u32)ImageType::imageCube;
  if (cube && (face < 0 || face > 5)) {
    spdlog::error("vorn / render / vulkan / error / image_get_bytes: cube face {} is outside 0-5\n", face);
    return nullptr;
  }
  if (d.samples > 1) {
    spdlog::error("vorn / render / vulkan / error / image_get_bytes: a multisampled image cannot be read\n");
    return nullptr;
  }
  bool volume = d.type == (u32)ImageType::image3D;
  bool array = d.type == (u32)ImageType::image1DArray || d.type == (u32)ImageType::image2DArray ||
               d.type == (u32)ImageType::imageCubeArray;
  u64 w = d.width ? d.width : 1, h = d.height ? d.height : 1;
  u32 first_layer = cube ? (u32)face : 0;
  u32 layer_count = array ? (d.layers > 1 ? d.layers : 1) : 1;
  u32 depth = volume ? (d.depth > 1 ? d.depth : 1) : 1;
  u64 count = px * w * h * (u64)layer_count * (u64)depth;
  if (count > 0x7FFFFFFFull) {
    spdlog::error("vorn / render / vulkan / error / image_get_bytes: {} bytes do not fit one read\n", count);
    return nullptr;
  }
  char* out = (char*)malloc((size_t)count);
  if (!out) {
    spdlog::error("vorn / render / vulkan / error / image_get_bytes: no memory for {} bytes\n", count);
    return nullptr;
  }
  VkBufferImageCopy copy{};
  copy.imageSubresource = {aspect, 0, first_layer, layer_count};
  copy.imageExtent = {(u32)w, (u32)h, depth};
  read_back(r->image, copy, out, count, 0,
            aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? r->depth_layout : VK_IMAGE_LAYOUT_GENERAL);
  if (bytes) *bytes = (i32)count;
  return out;
}

bool DeviceVK::image_get_region(Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, bool last_row_first, void* out,
                                i64 bytes) {
  ImageVK* r = image_record(image);
  if (!r || !r->image) return false;
  const ImageDesc& d = r->desc;
  u32 block_edge = 0, block_bytes = 0;
  const i64 px = (i64)pixel_format_bytes(d.format);
  const bool colour = vk_aspect_of(vk_format_of((PixelFormat)d.format)) == VK_IMAGE_ASPECT_COLOR_BIT;
  const i64 layers = d.type == (u32)ImageType::image2DArray && d.layers > 1 ? (i64)d.layers : 1;
  const char* why = nullptr;
  if (d.type != (u32)ImageType::image2D && d.type != (u32)ImageType::image2DArray)
    why = "only 2d and 2d array images are read by region";
  else if (px == 0 || !colour || pixel_format_block(d.format, &block_edge, &block_bytes) || d.samples > 1)
    why = "unsupported pixel format";
  else if (width <= 0 || height <= 0 || x < 0 || y < 0 || (i64)x + width > (i64)d.width ||
           (i64)y + height > (i64)d.height || layer < 0 || layer >= layers)
    why = "the region leaves the image";
  else if (!out || bytes < px * width * height)
    why = "the region does not fit the room given";
  if (why) {
    spdlog::error("vorn / render / vulkan / error / image_get_region: {}\n", why);
    return false;
  }
  retire_all_uploads();
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, (u32)layer, 1};
  copy.imageOffset = {x, y, 0};
  copy.imageExtent = {(u32)width, (u32)height, 1};
  read_back(r->image, copy, out, (u64)(px * width * height), last_row_first ? (u64)(px * width) : 0);
  return true;
}

}  // namespace vorn::render::backend

namespace vorn::render::backend {

// ---------------------------------------------------------------------------
// Mip chains and redefinition

void DeviceVK::image_generate_mipmaps(Image image) {
  ImageVK* r = image_record(image);
  if (!r || !r->image || r->mips <= 1) return;
  const vk::Functions& f = vk::fn();
  VkFormat format = vk_format_of((PixelFormat)r->desc.format);
  VkFormatProperties props{};
  f.GetPhysicalDeviceFormatProperties(physical_device, format, &props);
  const VkFormatFeatureFlags blit = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
  if (vk_aspect_of(format) != VK_IMAGE_ASPECT_COLOR_BIT || (props.optimalTilingFeatures & blit) != blit) {
    spdlog::error("vorn / render / vulkan / error / image_generate_mipmaps: format {} cannot be blitted, no mips\n",
                  pixel_format_name(r->desc.format));
    return;
  }
  // Integer formats cannot be filtered: they take the nearest texel.
  VkFilter filter = (props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)
                        ? VK_FILTER_LINEAR
                        : VK_FILTER_NEAREST;
  u32 layers = r->desc.type == (u32)ImageType::image3D ? 1 : (u32)addressable_layers(r->desc);
  VkImage img = r->image;
  i32 w = (i32)(r->desc.width ? r->desc.width : 1), h = (i32)(r->desc.height ? r->desc.height : 1);
  i32 mips = r->mips;
  submit_immediate([&](VkCommandBuffer cb) {
    for (i32 i = 1; i < mips; ++i) {
      colour_barrier(cb, img, i - 1, 0, layers, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_PIPELINE_STAGE_TRANSFER_BIT);
      colour_barrier(cb, img, i, 0, layers, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkImageBlit region{};
      region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, (u32)(i - 1), 0, layers};
      region.srcOffsets[1] = {std::max(1, w >> (i - 1)), std::max(1, h >> (i - 1)), 1};
      region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, (u32)i, 0, layers};
      region.dstOffsets[1] = {std::max(1, w >> i), std::max(1, h >> i), 1};
      f.CmdBlitImage(cb, img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                     &region, filter);
      colour_barrier(cb, img, i - 1, 0, layers, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                     VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
      colour_barrier(cb, img, i, 0, layers, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT,
                     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT);
    }
  });
  r->desc.levels = (u32)r->mips;
}

void DeviceVK::image_redefine(Image image, const ImageDesc& desc) {
  ImageVK* r = image_record(image);
  if (!r) return;
  spdlog::debug("vorn / render / vulkan / destroy image (for redefine) {} VkImage: {:#X} VkImageView: {:#X}\n",
                image_name(r->desc.id, "image"), (u64)r->image, (u64)r->view);
  // Frames in flight may still use the old image: it goes with the deferred releases.
  ImageVK old = *r;
  defer_release([this, old]() mutable {
    drop_passes_of(old.image);
    release_image(old);
  });
  r->image = VK_NULL_HANDLE;
  r->allocation = nullptr;
  r->view = VK_NULL_HANDLE;
  if (define_image(*r, desc)) r->desc = desc;
}

}  // namespace vorn::render::backend
