// The Vulkan device, in order: construction, init, capabilities, the memory allocator and its
// leak report, GPU buffers and the one-off submission, frames in flight (begin, present, the
// swapchain rebuild, deferred releases), queues with their submission and GPU frame timing,
// the pipeline cache file, the render-pass cache, and shutdown.

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.hash_words.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render::backend {

// Named namespaces: the batched builds compile several sources as one.
namespace vk_device_detail {

// Shared by every Vulkan device: the window layer writes the window's pixel size here.
i32 vk_swapchain_extent[2] = {0, 0};

i32 vk_setting_int(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }
bool vk_setting_bool(ID32 key, bool def) { return settings::initialized() ? settings::get_bool(key, def) : def; }

static_assert(kVKDepthClampSetting == core::id32("engine.render.vulkan.enable_depth_clamp"));
static_assert(kVKForceSyncSetting == core::id32("engine.render.debug.force_sync"));
static_assert(kVKStagingBudgetSetting == core::id32("engine.render.upload.pending_mb"));

VkCommandPool make_command_pool(VkDevice device, u32 family) {
  auto info = vk::make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  info.queueFamilyIndex = family;
  VkCommandPool pool = VK_NULL_HANDLE;
  vk_check(vk::fn().CreateCommandPool(device, &info, nullptr, &pool));
  return pool;
}

VkCommandBuffer make_command_buffer(VkDevice device, VkCommandPool pool) {
  auto info = vk::make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  info.commandPool = pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  vk_check(vk::fn().AllocateCommandBuffers(device, &info, &cb));
  return cb;
}

VkFence make_fence(VkDevice device, bool signalled) {
  auto info = vk::make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  if (signalled) info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  VkFence fence = VK_NULL_HANDLE;
  vk_check(vk::fn().CreateFence(device, &info, nullptr, &fence));
  return fence;
}

VkSemaphore make_semaphore(VkDevice device) {
  auto info = vk::make<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  VkSemaphore s = VK_NULL_HANDLE;
  vk_check(vk::fn().CreateSemaphore(device, &info, nullptr, &s));
  return s;
}

// Pools for update-after-bind layouts where the device enabled them.
VkDescriptorPool make_descriptor_pool(VkDevice device, u32 count, bool update_after_bind) {
  const VkDescriptorType types[] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                    VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
  VkDescriptorPoolSize sizes[5];
  for (u32 i = 0; i < 5; ++i) sizes[i] = {types[i], count};
  auto info = vk::make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  info.maxSets = count;
  // Sets go back one by one: the stocks of replaced render states return theirs.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  if (update_after_bind) info.flags |= VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
  info.poolSizeCount = 5;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  vk_check(vk::fn().CreateDescriptorPool(device, &info, nullptr, &pool));
  return pool;
}

void begin_one_time(VkCommandBuffer cb) {
  auto info = vk::make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk_check(vk::fn().BeginCommandBuffer(cb, &info));
}

// A name for a buffer from its usage when the caller gives none.
const char* buffer_name(VkBufferUsageFlags usage) {
  if (usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT) return "ib";
  if (usage & VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) return "vb";
  if (usage & VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) return "ssbo";
  if (usage & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) return "ub";
  if (usage & VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT) return "indirect";
  return "buffer";
}

// The project name as one file-name part: separators, drive colons and blanks become '_', and
// a name that would climb out of the folder becomes "project".
std::string cache_file_part(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out)
    if (c == ' ' || c == '/' || c == '\\' || c == ':') c = '_';
  if (out.empty() || out == "." || out == "..") out = "project";
  return out;
}

// A profiler zone for one scope.
struct Zone {
  explicit Zone(const char* name) { profiler::push(name); }
  ~Zone() { profiler::pop(); }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;
};

u32 read_u32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace vk_device_detail
using namespace vk_device_detail;

u32 vk_descriptor_pool_size() {
  const i32 n = vk_setting_int(kVKDescriptorPoolSizeSetting, kVKDefaultDescriptorPool);
  return (u32)(n > 0 ? n : kVKDefaultDescriptorPool);
}
i32 vk_sample_count(i32 asked, u32 shared) {
  u32 r = asked >= 2 ? 1u << (31 - __builtin_clz((u32)asked)) : 0;
  while (r >= 2) {
    if (r & shared) return (i32)r;
    if (r <= 3) break;
    r >>= 1;
  }
  return 1;
}

using runtime::game::bind::vk_result_name;
using runtime::game::bind::vk_format_name;

void vk_fatal(VkResult result) {
  spdlog::error("vorn / render / vulkan / error {}\n", vk_result_name(result));
  spdlog::default_logger()->flush();
  std::abort();
}

// ---------------------------------------------------------------------------
// Construction and init

DeviceVK::DeviceVK() {
  allocator_ = vn::create_scoped("render_device", __FILE__, __LINE__);
  images = std::make_unique<RecordTableVK<ImageVK>>(allocator_);
  buffers = std::make_unique<RecordTableVK<BufferVK>>(allocator_);
  input_buffers = std::make_unique<RecordTableVK<InputBufferVK>>(allocator_);
  render_states = std::make_unique<RecordTableVK<RenderStateVK>>(allocator_);
  compute_states = std::make_unique<RecordTableVK<ComputeStateVK>>(allocator_);
  samplers = std::make_unique<RecordTableVK<SamplerVK>>(allocator_);
  shader_registry = std::make_unique<ShaderRegistryVK>(allocator_);
  staging_states = vn::Hash<RenderStateVK*>(allocator_);
  compute_cache = vn::Hash<u32>(allocator_);
  pass_cache = vn::Hash<PassVK>(allocator_);
  pass_error_counts = vn::Hash<i32>(allocator_);
  layout_mismatch_reported = vn::Hash<u8>(allocator_);
  debug_pass = vk_setting_int(kVKDebugPassSetting, 0);
  allocator_->name = [] { return "render device (vulkan)"; };
}

DeviceVK::~DeviceVK() {
  // A device dropped without its shutdown still gives its handles back.
  if (!shut_down_) shutdown();
  images.reset();
  buffers.reset();
  input_buffers.reset();
  render_states.reset();
  compute_states.reset();
  samplers.reset();
  shader_registry.reset();
  staging_states = vn::Hash<RenderStateVK*>();
  compute_cache = vn::Hash<u32>();
  pass_cache = vn::Hash<PassVK>();
  pass_error_counts = vn::Hash<i32>();
  layout_mismatch_reported = vn::Hash<u8>();
  if (allocator_) vn::destroy_scoped(allocator_);
  allocator_ = nullptr;
}

void DeviceVK::init(const runtime::game::bind::WindowDesc& window) {
  vk_install_command_handlers();
  shader_backend_id = core::id32("glsl.450.vulkan");
  depth_clamp_setting = vk_setting_int(kVKDepthClampSetting, 0);
  descriptor_set_groups = vk_setting_int(kVKDescriptorSetGroupsSetting, 4);
  if (!device || !physical_device) return;
  const vk::Functions& f = vk::fn();
  f.GetPhysicalDeviceProperties(physical_device, &properties);

  // Subgroups: compute stage with basic, vote, arithmetic, ballot, shuffle, relative shuffle and quad.
  auto subgroup = vk::make<VkPhysicalDeviceSubgroupProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES);
  auto props2 = vk::make<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
  props2.pNext = &subgroup;
  f.GetPhysicalDeviceProperties2(physical_device, &props2);
  subgroups_supported = (subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) &&
                        (subgroup.supportedOperations & 0xBFu) == 0xBFu;
  spdlog::info("vorn / render / vulkan / subgroups {} (size {}, ops 0x{:x}, stages 0x{:x})\n",
               subgroups_supported ? "yes" : "no", subgroup.subgroupSize, subgroup.supportedOperations,
               subgroup.supportedStages);

  // GPU timing: two timestamps per frame when the graphics family has them.
  timestamp_period = properties.limits.timestampPeriod;
  u32 family_count = 0;
  f.GetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  if (family_count) f.GetPhysicalDeviceQueueFamilyProperties(physical_device, &family_count, families.data());
  u32 valid_bits = graphics_family < family_count ? families[graphics_family].timestampValidBits : 0;
  timestamp_mask = valid_bits >= 64 ? ~0ull : ((1ull << valid_bits) - 1);
  if (valid_bits && timestamp_period > 0) {
    auto info = vk::make<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 2 * kVKFrames;
    vk_check(f.CreateQueryPool(device, &info, nullptr, &timestamp_pool));
  } else {
    spdlog::info("vorn / render / vulkan / gpu timing unavailable (timestampPeriod={} validBits={})\n",
                 timestamp_period, valid_bits);
  }

  msaa_samples = vk_sample_count(window.antialiasing, properties.limits.framebufferColorSampleCounts &
                                                         properties.limits.framebufferDepthSampleCounts);
  spdlog::info("vorn / render / vulkan / MSAA sample count: {}\n", msaa_samples);

  if (!memory_allocator) create_memory_allocator();

  for (i32 i = 0; i < kVKFrames; ++i) {
    frames[i].index = (u32)i;
    frames[i].free_command_buffers.reserve(64);
    frames[i].used_command_buffers.reserve(64);
    frames[i].pending_returns.reserve(64);
    frames[i].command_pool = make_command_pool(device, graphics_family);
  }
  upload_pool = make_command_pool(device, graphics_family);

  descriptor_pool_size = vk_descriptor_pool_size();
  descriptor_pool = make_descriptor_pool(device, descriptor_pool_size, update_after_bind);
  for (FrameVK& fr : frames) fr.descriptor_pool = make_descriptor_pool(device, descriptor_pool_size, update_after_bind);

  upload_command_buffer = make_command_buffer(device, upload_pool);
  upload_fence = make_fence(device, false);

  staging_next = 0;
  staging_pending_bytes = 0;
  for (StagingSlotVK& s : staging_ring) {
    s.in_use = false;
    s.command_pool = make_command_pool(device, graphics_family);
    s.command_buffer = make_command_buffer(device, s.command_pool);
    s.fence = make_fence(device, false);
  }

  for (FrameVK& fr : frames) fr.acquire_semaphore = make_semaphore(device);
  create_present_semaphores();
  for (FrameVK& fr : frames) {
    fr.fence = make_fence(device, true);
    fr.fence_pending = true;
  }

  // Depth: 24:8 unless the device cannot attach it; the creation record may ask for 32 bits.
  PixelFormat depth = PixelFormat::depth24Unorm_stencil8;
  VkFormatProperties fp{};
  f.GetPhysicalDeviceFormatProperties(physical_device, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
  if (!((fp.linearTilingFeatures | fp.optimalTilingFeatures) & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
    spdlog::info("vorn / render / vulkan / default depth upgraded from 24:8 to 32:8\n");
    depth = PixelFormat::depth32Float_stencil8;
  }
  if (window.depth_bits == 32 && window.stencil_bits == 8) depth = PixelFormat::depth32Float_stencil8;
  if (window.depth_bits == 32 && window.stencil_bits == 0) depth = PixelFormat::depth32Float;
  depth_format = vk_format_of(depth);

  create_fallbacks();
  create_swapchain_targets();
  frame_begin_vk();
  create_pipeline_cache();
  initialized_ = true;
}

// The depth image, the multisampled colour image, the swapchain render pass and one
// framebuffer per swapchain image, at the current extent.
void DeviceVK::create_swapchain_targets() {
  const vk::Functions& f = vk::fn();
  ImageDesc d;
  d.id = strings::initialized() ? strings::add("swapchain depth") : core::id32("swapchain depth");
  d.type = (u32)ImageType::image2D;
  d.format = (u32)vk_pixel_format_of(depth_format);
  d.width = (u32)(vk_swapchain_extent[0] > 0 ? vk_swapchain_extent[0] : 1);
  d.height = (u32)(vk_swapchain_extent[1] > 0 ? vk_swapchain_extent[1] : 1);
  d.samples = (u32)msaa_samples;
  d.usage = 4;
  create_image(&depth_image, d);
  if (msaa_samples > 1) {
    d.id = strings::initialized() ? strings::add("msaa color") : core::id32("msaa color");
    d.type = (u32)ImageType::image2DMultisample;
    d.format = (u32)vk_pixel_format_of(swapchain_format);
    create_image(&msaa_color_image, d);
  }

  if (swapchain_format == VK_FORMAT_UNDEFINED) return;  // no swapchain (a headless device)

  // Colour and depth at the swapchain's sample count; when multisampled, the colour
  // attachment is the "msaa color" image and the swapchain image its resolve target.
  bool multisampled = msaa_samples > 1 && image_record(msaa_color_image);
  VkSampleCountFlagBits samples = multisampled ? (VkSampleCountFlagBits)msaa_samples : VK_SAMPLE_COUNT_1_BIT;
  VkAttachmentDescription att[3]{};
  att[0].format = swapchain_format;
  att[0].samples = samples;
  att[0].loadOp = att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[0].storeOp = att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  att[1].format = depth_format;
  att[1].samples = samples;
  att[1].loadOp = att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[1].storeOp = att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  att[2] = att[0];
  att[2].samples = VK_SAMPLE_COUNT_1_BIT;
  att[2].loadOp = att[2].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  VkAttachmentReference color_ref{0, VK_IMAGE_LAYOUT_GENERAL};
  VkAttachmentReference depth_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkAttachmentReference resolve_ref{2, VK_IMAGE_LAYOUT_GENERAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &color_ref;
  sub.pDepthStencilAttachment = &depth_ref;
  if (multisampled) sub.pResolveAttachments = &resolve_ref;
  auto rp = vk::make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  rp.attachmentCount = multisampled ? 3 : 2;
  rp.pAttachments = att;
  rp.subpassCount = 1;
  rp.pSubpasses = &sub;
  vk_check(f.CreateRenderPass(device, &rp, nullptr, &swapchain_render_pass));

  ImageVK* depth_record = image_record(depth_image);
  ImageVK* msaa_record = image_record(msaa_color_image);
  for (VkImageView view : swapchain_views) {
    VkImageView views[3] = {view, depth_record ? depth_record->view : VK_NULL_HANDLE, view};
    if (multisampled) views[0] = msaa_record->view;
    auto fb = vk::make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb.renderPass = swapchain_render_pass;
    fb.attachmentCount = rp.attachmentCount;
    fb.pAttachments = views;
    fb.width = d.width;
    fb.height = d.height;
    fb.layers = 1;
    VkFramebuffer out = VK_NULL_HANDLE;
    vk_check(f.CreateFramebuffer(device, &fb, nullptr, &out));
    swapchain_framebuffers.push_back(out);
  }
}

// Everything create_swapchain_targets made, and the swapchain's views. The GPU is idle.
void DeviceVK::destroy_swapchain_targets() {
  const vk::Functions& f = vk::fn();
  for (VkFramebuffer fb : swapchain_framebuffers) f.DestroyFramebuffer(device, fb, nullptr);
  swapchain_framebuffers.clear();
  if (swapchain_render_pass) f.DestroyRenderPass(device, swapchain_render_pass, nullptr);
  swapchain_render_pass = VK_NULL_HANDLE;
  for (Image* image : {&depth_image, &msaa_color_image}) {
    if (ImageVK* r = images->remove(*image)) {
      release_image(*r);
      delete r;
    }
    *image = 0;
  }
  for (VkImageView v : swapchain_views) f.DestroyImageView(device, v, nullptr);
  swapchain_views.clear();
}

void DeviceVK::create_present_semaphores() {
  image_ready_semaphores.resize(swapchain_images.size());
  present_ready_semaphores.resize(swapchain_images.size());
  for (size_t i = 0; i < swapchain_images.size(); ++i) {
    image_ready_semaphores[i] = make_semaphore(device);
    present_ready_semaphores[i] = make_semaphore(device);
  }
}

void DeviceVK::destroy_present_semaphores() {
  for (VkSemaphore s : image_ready_semaphores) vk::fn().DestroySemaphore(device, s, nullptr);
  for (VkSemaphore s : present_ready_semaphores) vk::fn().DestroySemaphore(device, s, nullptr);
  image_ready_semaphores.clear();
  present_ready_semaphores.clear();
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
// GPU buffers and one-off work

namespace vk_device_detail {

void create_buffer_with(DeviceVK* d, BufferVK& b, u64 size, VkBufferUsageFlags usage, vkmem::MemoryUsage memory,
                        const char* name) {
  auto info = vk::make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  vk_check(vkmem::create_buffer(d->memory_allocator, info, memory, name, &b.buffer, &b.allocation, &b.info));
  d->set_allocation_name(b.allocation, name);
  b.size = size;
}

}  // namespace vk_device_detail

void DeviceVK::create_host_buffer(BufferVK& b, i64 size, VkBufferUsageFlags usage, const char* name) {
  if (b.buffer) return;
  create_buffer_with(this, b, (u64)(size > 8 ? size : 8), usage, vkmem::MemoryUsage::cpu_to_gpu,
                     name ? name : buffer_name(usage));
}

void DeviceVK::create_gpu_buffer(BufferVK& b, i64 size, VkBufferUsageFlags usage, const char* name) {
  if (b.buffer) return;
  usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  create_buffer_with(this, b, (u64)(size > 8 ? size : 8), usage, vkmem::MemoryUsage::gpu_only,
                     name ? name : buffer_name(usage));
}

void DeviceVK::create_staging_buffer(BufferVK& b, i64 size) {
  if (b.buffer) return;
  create_buffer_with(this, b, (u64)(size > 0 ? size : 1),
                     VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, vkmem::MemoryUsage::cpu_only,
                     "buffer");
}

void DeviceVK::destroy_buffer(BufferVK& b) {
  if (b.buffer) vkmem::destroy_buffer(memory_allocator, b.buffer, b.allocation);
  b = BufferVK{};
}

bool DeviceVK::write_mapped(const BufferVK& b, const u8* bytes, u64 offset, u64 length) {
  if (!b.info.mapped || offset + length > b.size) return false;
  memcpy((u8*)b.info.mapped + offset, bytes, length);
  vkmem::flush(memory_allocator, b.allocation, offset, length);
  return true;
}

void DeviceVK::set_debug_name(VkObjectType type, u64 handle, const char* name) {
  PFN_vkSetDebugUtilsObjectNameEXT set = vk::fn().SetDebugUtilsObjectNameEXT;
  if (!set || !handle || !device) return;
  auto info = vk::make<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name;
  set(device, &info);
}

void DeviceVK::set_allocation_name(vkmem::Allocation* allocation, const char* name) {
  if (allocation) vkmem::set_name(memory_allocator, allocation, name);
}

void DeviceVK::submit_immediate(const std::function<void(VkCommandBuffer)>& record) {
  const vk::Functions& f = vk::fn();
  std::lock_guard<std::mutex> one_at_a_time(upload_mutex);
  begin_one_time(upload_command_buffer);
  record(upload_command_buffer);
  vk_check(f.EndCommandBuffer(upload_command_buffer));
  auto submit = vk::make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &upload_command_buffer;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    vk_check(f.QueueSubmit(graphics_queue, 1, &submit, upload_fence));
  }
  // A fence that does not signal in time means a lost device: the fence and the pool are
  // still in use, so nothing may be reset.
  vk_check(f.WaitForFences(device, 1, &upload_fence, VK_TRUE, kVKFenceTimeoutNs));
  f.ResetFences(device, 1, &upload_fence);
  f.ResetCommandPool(device, upload_pool, 0);
}

void fill_buffer(DeviceVK* d, BufferVK& b, u32 value) {
  if (!b.buffer) return;
  VkBuffer buffer = b.buffer;
  d->submit_immediate([&](VkCommandBuffer cb) { vk::fn().CmdFillBuffer(cb, buffer, 0, VK_WHOLE_SIZE, value); });
}

// ---------------------------------------------------------------------------
// Frames in flight

VkCommandBuffer DeviceVK::get_command_buffer(FrameVK& frame) {
  if (!frame.free_command_buffers.empty()) {
    VkCommandBuffer cb = frame.free_command_buffers.back();
    frame.free_command_buffers.pop_back();
    return cb;
  }
  return make_command_buffer(device, frame.command_pool);
}

void DeviceVK::debug_label_begin(VkCommandBuffer cb, const char* text) {
  if (!vk::fn().CmdBeginDebugUtilsLabelEXT) return;
  auto label = vk::make<VkDebugUtilsLabelEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT);
  label.pLabelName = text;
  vk::fn().CmdBeginDebugUtilsLabelEXT(cb, &label);
}

void DeviceVK::debug_label_end(VkCommandBuffer cb) {
  if (vk::fn().CmdEndDebugUtilsLabelEXT) vk::fn().CmdEndDebugUtilsLabelEXT(cb);
}

void DeviceVK::wait_for_frame(i32 frame) {
  Zone zone("vorn::render::backend::DeviceVK::wait_for_frame");
  FrameVK& fr = frames[frame];
  if (!fr.fence_pending || !fr.fence) return;
  vk_check(vk::fn().WaitForFences(device, 1, &fr.fence, VK_TRUE, UINT64_MAX));
}

void DeviceVK::defer_release(std::function<void()> release) {
  deferred_releases.push_back(DeferredRelease{frame_number, std::move(release)});
}

void DeviceVK::flush_deferred_releases() {
  // A release may defer further ones; those run too.
  while (!deferred_releases.empty()) {
    std::vector<DeferredRelease> due;
    due.swap(deferred_releases);
    for (DeferredRelease& d : due) d.release();
  }
}

void DeviceVK::retire_now() {
  if (device) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    vk::fn().DeviceWaitIdle(device);
  }
  flush_deferred_releases();
}

void DeviceVK::read_gpu_time(i32 frame) {
  if (!timestamp_pool || !timestamps_written[frame]) return;
  u64 t[2] = {0, 0};
  VkResult res = vk::fn().GetQueryPoolResults(device, timestamp_pool, (u32)(2 * frame), 2, sizeof(t), t, sizeof(u64),
                                              VK_QUERY_RESULT_64_BIT);
  if (res != VK_SUCCESS) return;
  u64 begin = t[0] & timestamp_mask, end = t[1] & timestamp_mask;
  gpu_frame_seconds = (f64)timestamp_period * (f64)(end >= begin ? end - begin : 0) * 1e-9;
}

void DeviceVK::frame_begin_vk() {
  const vk::Functions& f = vk::fn();
  // Nothing to draw into: a minimised window, no size, or no swapchain after a failed build.
  if (runtime::game::bind::window_state() == runtime::game::bind::kActivityMinimized || vk_swapchain_extent[0] <= 0 ||
      vk_swapchain_extent[1] <= 0 || swapchain_images.empty() || !swapchain) {
    frame_skipped = true;
    return;
  }
  frame_number += 1;
  frame_index = (frame_index + 1) % kVKFrames;
  FrameVK& fr = frames[frame_index];
  frame_submitted = false;

  // The frame's last use has finished before its acquire semaphore is signalled again.
  wait_for_frame(frame_index);
  VkResult res = f.AcquireNextImageKHR(device, swapchain, UINT64_MAX, fr.acquire_semaphore, VK_NULL_HANDLE, &swap_index);
  if (res == VK_SUBOPTIMAL_KHR) {
    spdlog::info("vorn / render / vulkan / acquire returned suboptimal; scheduling rebuild\n");
    rebuild_extent[0] = vk_swapchain_extent[0];
    rebuild_extent[1] = vk_swapchain_extent[1];
    rebuild_pending = true;
  } else if (res == VK_ERROR_OUT_OF_DATE_KHR) {
    spdlog::info("vorn / render / vulkan / acquire returned out-of-date; scheduling rebuild\n");
    rebuild_extent[0] = vk_swapchain_extent[0];
    rebuild_extent[1] = vk_swapchain_extent[1];
    rebuild_pending = true;
    frame_skipped = true;
    return;
  } else {
    vk_check(res);
  }
  frame_skipped = false;
  spdlog::trace("vorn / render / vulkan / frame index {} swap index {} with swapchain semaphores acquire {:#X}\n",
                frame_index, swap_index, (u64)fr.acquire_semaphore);

  read_gpu_time(frame_index);

  // Releases three frames old, newest first.
  for (size_t i = deferred_releases.size(); i-- > 0;) {
    if (deferred_releases[i].frame + kVKReleaseDelay > frame_number) continue;
    std::function<void()> release = std::move(deferred_releases[i].release);
    deferred_releases.erase(deferred_releases.begin() + (ptrdiff_t)i);
    release();
  }

  // Reset the frame.
  vk_check(f.ResetCommandPool(device, fr.command_pool, 0));
  fr.free_command_buffers.insert(fr.free_command_buffers.end(), fr.used_command_buffers.begin(),
                                 fr.used_command_buffers.end());
  fr.used_command_buffers.clear();
  return_frame_sets(fr);

  // "Prepare Frame": the swapchain image and the depth image into their layouts.
  VkCommandBuffer cb = get_command_buffer(fr);
  begin_one_time(cb);
  debug_label_begin(cb, "Prepare Frame");
  if (timestamp_pool) f.CmdResetQueryPool(cb, timestamp_pool, (u32)(2 * frame_index), 2);
  VkImageMemoryBarrier barriers[2];
  u32 barrier_count = 1;
  barriers[0] = vk::make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barriers[0].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barriers[0].newLayout = VK_IMAGE_LAYOUT_GENERAL;
  barriers[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  barriers[0].srcQueueFamilyIndex = barriers[0].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barriers[0].image = swapchain_images[swap_index];
  barriers[0].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (ImageVK* depth = image_record(depth_image)) {
    barriers[1] = barriers[0];
    barriers[1].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    barriers[1].dstAccessMask =
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    barriers[1].image = depth->image;
    barriers[1].subresourceRange = {vk_aspect_of(depth_format), 0, 1, 0, 1};
    barrier_count = 2;
  }
  f.CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, barrier_count, barriers);
  debug_label_end(cb);
  vk_check(f.EndCommandBuffer(cb));
  fr.used_command_buffers.push_back(cb);

  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  auto submit = vk::make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &fr.acquire_semaphore;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  std::lock_guard<std::mutex> lock(queue_mutex);
  vk_check(f.QueueSubmit(graphics_queue, 1, &submit, VK_NULL_HANDLE));
}

// "Prepare Present": the swapchain image to the present layout, the frame's end timestamp,
// and the frame's fence.
void DeviceVK::prepare_present() {
  const vk::Functions& f = vk::fn();
  FrameVK& fr = frames[frame_index];
  spdlog::trace(
      "vorn / render / vulkan / preparing frame index {} swap index {} with swapchain semaphores acquire {:#X} "
      "prepare frame {:#X} prepare present {:#X}\n",
      frame_index, swap_index, (u64)fr.acquire_semaphore, (u64)image_ready_semaphores[swap_index],
      (u64)present_ready_semaphores[swap_index]);
  VkCommandBuffer cb = get_command_buffer(fr);
  begin_one_time(cb);
  debug_label_begin(cb, "Prepare Present");
  auto barrier = vk::make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = swapchain_images[swap_index];
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  f.CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &barrier);
  if (timestamp_pool)
    f.CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestamp_pool, (u32)(2 * frame_index + 1));
  debug_label_end(cb);
  vk_check(f.EndCommandBuffer(cb));
  fr.used_command_buffers.push_back(cb);
  f.ResetFences(device, 1, &fr.fence);

  // The frame queue's submit signals the image-ready semaphore; a frame without one has
  // nothing to wait for.
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  auto submit = vk::make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  if (frame_submitted) {
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &image_ready_semaphores[swap_index];
    submit.pWaitDstStageMask = &wait_stage;
  }
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &present_ready_semaphores[swap_index];
  std::lock_guard<std::mutex> lock(queue_mutex);
  vk_check(f.QueueSubmit(graphics_queue, 1, &submit, fr.fence));
  fr.fence_pending = true;
}

void DeviceVK::tick() {
  if (!initialized_) return;
  // A frame that was begun is presented, also when a rebuild is waiting: its image belongs to
  // the swapchain that is still current. The rebuild then runs between frames.
  if (frame_index >= 0 && !frame_skipped) {
    prepare_present();
    auto present = vk::make<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &present_ready_semaphores[swap_index];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain;
    present.pImageIndices = &swap_index;
    VkResult res;
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      res = vk::fn().QueuePresentKHR(graphics_queue, &present);
    }
    if (res == VK_SUBOPTIMAL_KHR || res == VK_ERROR_OUT_OF_DATE_KHR) {
      spdlog::info("vorn / render / vulkan / present returned out-of-date; scheduling rebuild\n");
      if (!rebuild_pending) {
        rebuild_extent[0] = vk_swapchain_extent[0];
        rebuild_extent[1] = vk_swapchain_extent[1];
      }
      rebuild_pending = true;
    } else {
      vk_check(res);
    }
    presented = true;
    frame_skipped = true;  // until the next frame begins
  }
  if (rebuild_pending) rebuild(rebuild_extent[0], rebuild_extent[1]);
  frame_begin_vk();
}

void DeviceVK::resize_swapchain(i32 width, i32 height) {
  if (width <= 0 || height <= 0) return;
  i32 current_w = rebuild_pending ? rebuild_extent[0] : vk_swapchain_extent[0];
  i32 current_h = rebuild_pending ? rebuild_extent[1] : vk_swapchain_extent[1];
  if (width == current_w && height == current_h) return;
  rebuild_extent[0] = width;
  rebuild_extent[1] = height;
  rebuild_pending = true;
}

void DeviceVK::rebuild(i32 width, i32 height) {
  const vk::Functions& f = vk::fn();
  rebuild_pending = false;
  rebuild_extent[0] = width;
  rebuild_extent[1] = height;
  VkSurfaceCapabilitiesKHR caps{};
  f.GetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device, surface, &caps);
  spdlog::debug(
      "vorn / render / vulkan / rebuild request {}x{} / surface current {}x{} / surface min {}x{} / surface max "
      "{}x{}\n",
      width, height, caps.currentExtent.width, caps.currentExtent.height, caps.minImageExtent.width,
      caps.minImageExtent.height, caps.maxImageExtent.width, caps.maxImageExtent.height);
  spdlog::info("vorn / render / vulkan / rebuilding swapchain {}x{}\n", width, height);

  // Frame fences do not cover what was submitted for the current frame: wait for everything.
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    f.DeviceWaitIdle(device);
  }
  for (i32 i = 0; i < kVKFrames; ++i) wait_for_frame(i);
  flush_deferred_releases();
  destroy_passes();
  {
    std::lock_guard<std::mutex> lock(shader_registry->mutex);
    vn::hash::clear(shader_registry->pass_keys);
  }
  destroy_swapchain_targets();

  bool vsync = vk_setting_bool(runtime::game::bind::kVsyncSetting, true);
  vk::SwapchainBuilder builder(physical_device, device, surface);
  builder.set_desired_format({swapchain_format, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
  if (vsync) {
    builder.set_desired_present_mode(VK_PRESENT_MODE_FIFO_KHR);
  } else {
    builder.set_desired_present_mode(VK_PRESENT_MODE_MAILBOX_KHR)
        .add_fallback_present_mode(VK_PRESENT_MODE_IMMEDIATE_KHR)
        .add_fallback_present_mode(VK_PRESENT_MODE_FIFO_KHR);
  }
  builder.set_desired_extent((u32)width, (u32)height)
      .add_image_usage_flags(VK_IMAGE_USAGE_TRANSFER_DST_BIT)
      .set_old_swapchain(swapchain);
  vk::Result<vk::Swapchain> built = builder.build();
  std::vector<VkImage> new_images;
  std::vector<VkImageView> new_views;
  if (built.ok()) {
    vk::Result<std::vector<VkImage>> got_images = built.value.get_images();
    vk::Result<std::vector<VkImageView>> got_views = built.value.get_image_views();
    if (got_images.ok() && got_views.ok()) {
      new_images = got_images.value;
      new_views = got_views.value;
    } else {
      for (VkImageView v : got_views.value) f.DestroyImageView(device, v, nullptr);
      f.DestroySwapchainKHR(device, built.value.swapchain, nullptr);
      built.error = got_images.ok() ? got_views.error : got_images.error;
      built.value.swapchain = VK_NULL_HANDLE;
    }
  }
  if (!built.ok() || !built.value.swapchain) {
    // Nothing is acquired or presented until a later build succeeds. The attempt retired the old
    // swapchain, which no later build may name: it goes now.
    spdlog::error("vorn / render / vulkan / failed to rebuild swapchain: {}\n", vk::error_name(built.error));
    swapchain_images.clear();
    f.DestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    rebuild_pending = true;
    return;
  }
  f.DestroySwapchainKHR(device, swapchain, nullptr);
  swapchain = built.value.swapchain;
  swapchain_images = new_images;
  swapchain_views = new_views;
  swapchain_format = built.value.image_format;
  swapchain_usage = built.value.image_usage;
  spdlog::info("vorn / render / vulkan / present mode: {} (engine.render.vsync={})\n",
               runtime::game::bind::vk_present_mode_name(built.value.present_mode), vsync);
  if ((i32)built.value.extent.width != width || (i32)built.value.extent.height != height)
    spdlog::debug("vorn / render / vulkan / swapchain extent mismatch / requested {}x{} / built {}x{}\n", width, height,
                  built.value.extent.width, built.value.extent.height);
  vk_swapchain_extent[0] = (i32)built.value.extent.width;
  vk_swapchain_extent[1] = (i32)built.value.extent.height;
  create_swapchain_targets();
  destroy_present_semaphores();
  create_present_semaphores();
}

// ---------------------------------------------------------------------------
// Queues, submission and GPU timing

Queue* DeviceVK::create_queue(u8 kind) {
  auto* q = VN_NEW(allocator_, CommandQueueVK, this, allocator_);
  if (!q) return nullptr;
  q->one_off = kind == 1 ? 1 : 0;
  q->family = kind == 1 ? present_family : graphics_family;
  if (device) vk::fn().GetDeviceQueue(device, q->family, 0, &q->queue);
  return q;
}

void DeviceVK::destroy_queue(Queue* queue) { VN_DELETE(allocator_, static_cast<CommandQueueVK*>(queue)); }

void DeviceVK::queue_resolve(Queue* queue) {
  Zone zone("virtual vorn::render::backend::DeviceVK::queue_resolve");
  auto* q = static_cast<CommandQueueVK*>(queue);
  vn::hash::clear(q->resolved_buffers);
  vn::hash::clear(q->resolved_inputs);
  q->resolved_slots.clear();
  q->resolved_refs.clear();
  q->resolved = true;
  q->resolved_frame = frame_number;
  for (CommandBuffer* cb : q->buffers)
    for (Command* c : cb->commands) c->handler(this, cb, c->payload(), 0);
}

void DeviceVK::queue_submit_end(Queue* queue) {
  Zone zone("virtual vorn::render::backend::DeviceVK::queue_submit_end");
  const vk::Functions& f = vk::fn();
  auto* q = static_cast<CommandQueueVK*>(queue);
  bool frame_queue = q->frame != 0;
  // Plots the renderer defined (none in a run without one).
  for (auto [id, value] : {std::pair<ID32, f64>{core::id32("render.submits.frame"), 1.0},
                           std::pair<ID32, f64>{core::id32("render.image.total"), (f64)image_count()}})
    if (plot::initialized() && plot::info(id, nullptr, nullptr, nullptr)) plot::record(id, value);

  // A frame queue of a frame that was not begun (minimised, no swapchain) submits nothing; what
  // its replay recorded returns with the frame's command buffers.
  FrameVK& fr = frames[frame_index < 0 ? 0 : frame_index];
  if ((frame_queue && (frame_skipped || frame_index < 0)) || !q->queue) {
    fr.used_command_buffers.insert(fr.used_command_buffers.end(), q->command_buffers.begin(),
                                   q->command_buffers.end());
    q->command_buffers.clear();
    q->resolved = false;
    return;
  }
  // Only the frame's first frame-queue submit starts the GPU timing and signals the image.
  bool first = frame_queue && !frame_submitted;
  std::vector<VkCommandBuffer> list;
  list.reserve(q->command_buffers.size() + 1);
  if (first && timestamp_pool) {
    Zone timestamp_zone("gpu timestamp cmd");
    VkCommandBuffer cb = get_command_buffer(fr);
    begin_one_time(cb);
    f.CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timestamp_pool, (u32)(2 * frame_index));
    vk_check(f.EndCommandBuffer(cb));
    list.push_back(cb);
    timestamps_written[frame_index] = true;
  }
  list.insert(list.end(), q->command_buffers.begin(), q->command_buffers.end());

  auto submit = vk::make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = (u32)list.size();
  submit.pCommandBuffers = list.data();
  if (first) {
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &image_ready_semaphores[swap_index];
  }
  {
    Zone submit_zone("vkQueueSubmit");
    std::lock_guard<std::mutex> lock(queue_mutex);
    vk_check(f.QueueSubmit(q->queue, 1, &submit, VK_NULL_HANDLE));
  }
  if (first) frame_submitted = true;

  if (force_sync < 0) force_sync = vk_setting_bool(kVKForceSyncSetting, false) ? 1 : 0;
  if (force_sync == 1 || (q->one_off && q->wait)) {
    Zone idle_zone("vkQueueWaitIdle (sync)");
    std::lock_guard<std::mutex> lock(queue_mutex);
    f.QueueWaitIdle(q->queue);
  }
  // At most two frames ahead of the GPU.
  if (frame_queue) {
    Zone frames_zone("wait frames-in-flight (gpu/vsync)");
    wait_for_frame((frame_index + 1) % kVKFrames);
  }

  Zone retire_zone("retire cmd buffers");
  fr.used_command_buffers.insert(fr.used_command_buffers.end(), list.begin(), list.end());
  q->command_buffers.clear();
  q->resolved = false;
}

// ---------------------------------------------------------------------------
// The pipeline cache file

std::string DeviceVK::pipeline_cache_path() {
  char* prefs = io::prefs_directory(io::kPrefsOrganisation, io::kPrefsApplication);
  if (!prefs) return "";
  const char* project = nullptr;
  if (settings::initialized() &&
      settings::get_type(runtime::game::bind::kProjectNameSetting) == (u32)settings::ValueType::string)
    project = settings::get_string(runtime::game::bind::kProjectNameSetting, "project");
  std::string name = cache_file_part(project);
  char uuid[2 * VK_UUID_SIZE + 1];
  for (u32 i = 0; i < VK_UUID_SIZE; ++i) snprintf(uuid + 2 * i, 3, "%02x", properties.pipelineCacheUUID[i]);
  char path[4096];
  int n = snprintf(path, sizeof(path), "%spipeline/%s.vk.%08x.%08x.%s.bin", prefs, name.c_str(),
                   properties.vendorID, properties.deviceID, uuid);
  free(prefs);
  if (n < 0 || n >= (int)sizeof(path)) return "";
  return path;
}

void DeviceVK::create_pipeline_cache() {
  i32 mode = vk_setting_int(kVKPipelineCacheSetting, 2);
  if (mode < 1) {
    spdlog::info("vorn / render / vulkan / pipeline cache disabled, every pipeline builds from scratch\n");
    return;
  }
  std::string path = pipeline_cache_path();
  u8* data = nullptr;
  u64 size = 0;
  bool loaded = false;
  if (mode != 1 && !path.empty() && io::exists(path.c_str())) {
    i64 on_disk = io::file_size(path.c_str());
    if (on_disk > 0 && (u64)on_disk <= kVKPipelineCacheFileLimit) data = io::read_file(path.c_str(), &size);
    if (data && size > 32) {
      // The header: size, version, vendor, device and UUID, all of which must fit this device.
      u32 header_size = read_u32(data), version = read_u32(data + 4);
      bool fits = header_size >= 32 && header_size <= size && version == VK_PIPELINE_CACHE_HEADER_VERSION_ONE &&
                  read_u32(data + 8) == properties.vendorID && read_u32(data + 12) == properties.deviceID &&
                  memcmp(data + 16, properties.pipelineCacheUUID, VK_UUID_SIZE) == 0;
      if (fits)
        loaded = true;
      else
        spdlog::info("vorn / render / vulkan / pipeline cache is from another gpu or driver, starting fresh\n");
    } else if (on_disk > (i64)kVKPipelineCacheFileLimit) {
      spdlog::info("vorn / render / vulkan / pipeline cache file is larger than {} bytes, starting fresh\n",
                   kVKPipelineCacheFileLimit);
    }
  }
  auto info = vk::make<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  if (loaded) {
    info.initialDataSize = (size_t)size;
    info.pInitialData = data;
  }
  if (vk::fn().CreatePipelineCache(device, &info, nullptr, &pipeline_cache) != VK_SUCCESS) {
    pipeline_cache = VK_NULL_HANDLE;
    spdlog::warn("vorn / render / vulkan / could not create the pipeline cache, pipelines will build from scratch\n");
  } else {
    spdlog::info("vorn / render / vulkan / pipeline cache {} (mode {}) `{}`\n", loaded ? "loaded" : "started", mode,
                 path);
  }
  free(data);
}

void DeviceVK::save_and_destroy_pipeline_cache() {
  if (!pipeline_cache) return;
  const vk::Functions& f = vk::fn();
  if (vk_setting_int(kVKPipelineCacheSetting, 2) > 1) {
    size_t size = 0;
    if (f.GetPipelineCacheData(device, pipeline_cache, &size, nullptr) == VK_SUCCESS && size > 0) {
      std::vector<u8> data(size);
      std::string path = pipeline_cache_path();
      if (f.GetPipelineCacheData(device, pipeline_cache, &size, data.data()) == VK_SUCCESS && !path.empty()) {
        std::string folder = path.substr(0, path.rfind('/'));
        // Written beside the old file and renamed over it.
        if (io::make_directory(folder.c_str()) == 0 && io::write_file(path.c_str(), data.data(), size))
          spdlog::info("vorn / render / vulkan / pipeline cache saved {} bytes\n", size);
      }
    }
  }
  f.DestroyPipelineCache(device, pipeline_cache, nullptr);
  pipeline_cache = VK_NULL_HANDLE;
}

// ---------------------------------------------------------------------------
// The render-pass cache

namespace vk_pass_detail {

// One block of the pass key: image, type, load, store, level, slice.
void key_block(u32* out, u32 image, u32 type, u32 load, u32 store, i32 level, i32 slice) {
  out[0] = image;
  out[1] = type;
  out[2] = load;
  out[3] = store;
  out[4] = (u32)level;
  out[5] = (u32)slice;
}

VkAttachmentLoadOp load_op(u32 action) {
  switch (action) {
    case (u32)LoadAction::load: return VK_ATTACHMENT_LOAD_OP_LOAD;
    case (u32)LoadAction::clear: return VK_ATTACHMENT_LOAD_OP_CLEAR;
    default: return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  }
}

i32 mip_size(u32 size, i32 level) {
  i32 v = (i32)(size >> (u32)(level < 0 ? 0 : level));
  return v < 1 ? 1 : v;
}

}  // namespace vk_pass_detail

u64 DeviceVK::pass_key(const RenderPassInfo& desc) {
  using namespace vk_pass_detail;
  u32 words[1 + 6 * 6] = {};
  bool swap = desc.color[0].image == 1;
  words[0] = swap ? swap_index : 0;
  auto type_of = [this](u32 handle) -> u32 {
    ImageVK* r = handle ? image_record(handle) : nullptr;
    return r ? r->desc.type : 0;
  };
  for (i32 i = 0; i < 4; ++i) {
    const PassColor& c = desc.color[i];
    u32 type = swap ? (i == 0 ? (u32)ImageType::image2D : 0) : type_of(c.image);
    key_block(words + 1 + 6 * i, c.image, type, c.load_action, c.store_action, c.mip, c.slice);
  }
  u32 depth_type = swap ? (u32)ImageType::image2D : type_of(desc.depth.image == 1 ? depth_image : desc.depth.image);
  u32 stencil_type =
      swap ? (u32)ImageType::image2D : type_of(desc.stencil.image == 1 ? depth_image : desc.stencil.image);
  key_block(words + 25, desc.depth.image, depth_type, desc.depth.load_action, desc.depth.store_action, desc.depth.mip,
            desc.depth.slice);
  key_block(words + 31, desc.stencil.image, stencil_type, desc.stencil.load_action, desc.stencil.store_action,
            desc.stencil.mip, desc.stencil.slice);
  u64 key = core::hash_words(words, sizeof(words) / sizeof(words[0]));
  if (debug_pass >= 2) {
    spdlog::info("- Pass key for swap index {}: {}\n", words[0], key);
    for (i32 i = 0; i < 4; ++i) {
      const u32* b = words + 1 + 6 * i;
      spdlog::info(" - color {} - image {} load {} store {} slice {} level {} types {}\n", i, b[0], b[2], b[3], b[5],
                   b[4], b[1]);
    }
    const u32* d = words + 25;
    const u32* st = words + 31;
    spdlog::info(" - depth image {} load {} store {} slice {} level {} type {}\n", d[0], d[2], d[3], d[5], d[4], d[1]);
    spdlog::info(" - stencil image {} load {} store {} slice {} level {} type {} \n", st[0], st[2], st[3], st[5], st[4],
                 st[1]);
  }
  return key;
}

PassKeyVK DeviceVK::pass_compat_key(const RenderPassInfo& desc) {
  PassKeyVK k;
  if (desc.color[0].image == 1) {
    k.color_formats[0] = (u32)swapchain_format;
    ImageVK* msaa = msaa_samples >= 2 ? image_record(msaa_color_image) : nullptr;
    k.color_samples[0] = msaa ? msaa->desc.samples : 1;
  } else {
    for (i32 i = 0; i < 4; ++i) {
      ImageVK* r = desc.color[i].image ? image_record(desc.color[i].image) : nullptr;
      if (!r) continue;
      k.color_formats[i] = (u32)vk_format_of((PixelFormat)r->desc.format);
      k.color_samples[i] = r->desc.samples;
    }
  }
  ImageVK* d = desc.depth.image ? image_record(desc.depth.image == 1 ? depth_image : desc.depth.image) : nullptr;
  if (d) {
    k.depth_format = (u32)vk_format_of((PixelFormat)d->desc.format);
    k.depth_samples = d->desc.samples;
  }
  return k;
}

void log_compat_key(const char* label, const PassKeyVK& k) {
  spdlog::info("- Compat key `{}` - {}: \n", label, k.hash());
  spdlog::info("  - color formats: \n");
  for (i32 i = 0; i < 4; ++i) spdlog::info("     - {} \n", vk_format_name((VkFormat)k.color_formats[i]));
  spdlog::info("  - depth stencil format - {}\n", vk_format_name((VkFormat)k.depth_format));
  spdlog::info("  - depth samples - {}\n", k.depth_samples);
}

PassVK DeviceVK::get_pass(const RenderPassInfo& desc) {
  using namespace vk_pass_detail;
  const vk::Functions& f = vk::fn();
  u64 key = pass_key(desc);
  // A hit needs only the pass key: the label's text and the compatibility key are for the log
  // and new records.
  const auto label_text = [&desc] { return desc.label && strings::initialized() ? strings::find(desc.label) : nullptr; };
  if (debug_pass >= 2) {
    const char* label = label_text();
    log_compat_key(label ? label : "<unknown>", pass_compat_key(desc));
  }
  if (const PassVK* hit = vn::hash::get_ptr(pass_cache, key); hit && hit->key == key && key != 0) return *hit;
  const char* name = label_text();
  PassKeyVK compat = pass_compat_key(desc);
  u64 compat_key = compat.hash();

  if (debug_pass > 0)
    spdlog::info(
        "vorn / render / vulkan / pass / new #{} `{}` swap {} | c0 img {} slice {} lvl {} load {} store {} | d img {} "
        "slice {} lvl {} load {}\n",
        vn::hash::size(pass_cache) + 1, name ? name : "<unknown>", swap_index, desc.color[0].image,
        desc.color[0].slice, desc.color[0].mip, desc.color[0].load_action, desc.color[0].store_action,
        desc.depth.image, desc.depth.slice, desc.depth.mip, desc.depth.load_action);
  PassVK p;
  p.key = key;
  p.compat_key = compat_key;
  p.name = desc.label;
  auto take_extent = [&p](i32 w, i32 h) {
    if (w < p.extent[0]) p.extent[0] = w;
    if (h < p.extent[1]) p.extent[1] = h;
  };
  auto make_view = [&](ImageVK* r, i32 level, i32 slice, VkImageAspectFlags aspect) {
    auto info = vk::make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = r->image;
    ImageType type = (ImageType)r->desc.type;
    bool layered = type == ImageType::image1DArray || type == ImageType::image2DArray;
    info.viewType = type == ImageType::image1D || type == ImageType::image1DArray
                        ? (layered ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D)
                        : (layered ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D);
    info.format = vk_format_of((PixelFormat)r->desc.format);
    info.subresourceRange = {aspect, (u32)level, 1, (u32)slice, 1};
    VkImageView view = VK_NULL_HANDLE;
    vk_check(f.CreateImageView(device, &info, nullptr, &view));
    return view;
  };
  for (i32 i = 0; i < 4; ++i) {
    const PassColor& c = desc.color[i];
    if (c.image == 0) continue;
    if (c.image == 1) {
      if (swap_index >= swapchain_images.size()) continue;
      p.color_external[i] = 1;
      p.color_images[i] = swapchain_images[swap_index];
      p.color_views[i] = swapchain_views[swap_index];
      p.color_formats[i] = swapchain_format;
      p.color_extents[i][0] = mip_size((u32)vk_swapchain_extent[0], c.mip);
      p.color_extents[i][1] = mip_size((u32)vk_swapchain_extent[1], c.mip);
      ImageVK* msaa = image_record(msaa_color_image);
      p.color_samples[i] = msaa ? msaa->desc.samples : 1;
    } else {
      ImageVK* r = image_record(c.image);
      if (!r || !r->image) continue;
      p.color_images[i] = r->image;
      p.color_formats[i] = vk_format_of((PixelFormat)r->desc.format);
      p.color_views[i] = make_view(r, c.mip, c.slice, VK_IMAGE_ASPECT_COLOR_BIT);
      p.color_extents[i][0] = mip_size(r->desc.width, c.mip);
      p.color_extents[i][1] = mip_size(r->desc.height, c.mip);
      p.color_samples[i] = r->desc.samples;
    }
    take_extent(p.color_extents[i][0], p.color_extents[i][1]);
  }
  if (desc.depth.image) {
    ImageVK* r = image_record(desc.depth.image == 1 ? depth_image : desc.depth.image);
    if (r && r->image) {
      p.depth_image = r->image;
      p.depth_format = vk_format_of((PixelFormat)r->desc.format);
      if (desc.depth.image == 1) {
        p.depth_external = 1;
        p.depth_view = r->view;
      } else {
        PixelFormat pf = (PixelFormat)r->desc.format;
        VkImageAspectFlags aspect = pf == PixelFormat::depth24Unorm_stencil8 || pf == PixelFormat::depth32Float_stencil8
                                        ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                        : VK_IMAGE_ASPECT_DEPTH_BIT;
        p.depth_view = make_view(r, desc.depth.mip, desc.depth.slice, aspect);
      }
      p.depth_extent[0] = mip_size(r->desc.width, desc.depth.mip);
      p.depth_extent[1] = mip_size(r->desc.height, desc.depth.mip);
      p.depth_samples = r->desc.samples;
      take_extent(p.depth_extent[0], p.depth_extent[1]);
    }
  }

  // Attachments in slot order; a slot without a view is left unused in the references, so
  // passes with gaps stay compatible with pipelines made for the same slots.
  VkAttachmentDescription attachments[5] = {};
  VkImageView views[5] = {};
  VkAttachmentReference color_refs[4] = {};
  u32 count = 0, color_slots = 0;
  VkAttachmentLoadOp stencil_load = load_op(desc.stencil.load_action);
  for (i32 i = 0; i < 4; ++i) color_refs[i] = {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_GENERAL};
  for (i32 i = 0; i < 4; ++i) {
    if (!p.color_views[i]) continue;
    VkAttachmentDescription& a = attachments[count];
    a.format = p.color_formats[i];
    a.samples = (VkSampleCountFlagBits)p.color_samples[i];
    a.loadOp = load_op(desc.color[i].load_action);
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = stencil_load;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    color_refs[i] = {count, VK_IMAGE_LAYOUT_GENERAL};
    views[count++] = p.color_views[i];
    color_slots = (u32)i + 1;
  }
  VkAttachmentReference depth_ref{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  if (p.depth_image) {
    VkAttachmentDescription& a = attachments[count];
    a.format = p.depth_format;
    a.samples = (VkSampleCountFlagBits)p.depth_samples;
    a.loadOp = load_op(desc.depth.load_action);
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = stencil_load;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth_ref.attachment = count;
    views[count++] = p.depth_view;
  }
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = color_slots;
  subpass.pColorAttachments = color_refs;
  subpass.pDepthStencilAttachment = p.depth_image ? &depth_ref : nullptr;
  auto rp = vk::make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  rp.attachmentCount = count;
  rp.pAttachments = attachments;
  rp.subpassCount = 1;
  rp.pSubpasses = &subpass;
  vk_check(f.CreateRenderPass(device, &rp, nullptr, &p.render_pass));
  // A pass without targets gets a 1 x 1 framebuffer rather than the starting extent.
  auto fb = vk::make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  fb.renderPass = p.render_pass;
  fb.attachmentCount = count;
  fb.pAttachments = views;
  fb.width = count ? (u32)p.extent[0] : 1;
  fb.height = count ? (u32)p.extent[1] : 1;
  fb.layers = 1;
  vk_check(f.CreateFramebuffer(device, &fb, nullptr, &p.framebuffer));
  vn::hash::set(pass_cache, key, p);

  i32 limit = vk_setting_int(kVKMaxPassesSetting, 200);
  if ((i64)vn::hash::size(pass_cache) > (i64)limit)
    spdlog::warn(
        "vorn / render / vulkan / found > {} distinct render passes (engine.render.vulkan.max_passes), double check "
        "the pass hash is working and we're not allocating every render. {} passes\n",
        limit, vn::hash::size(pass_cache));
  return p;
}

void DeviceVK::destroy_pass(PassVK& p) {
  const vk::Functions& f = vk::fn();
  for (i32 i = 0; i < 4; ++i)
    if (p.color_views[i] && !p.color_external[i]) f.DestroyImageView(device, p.color_views[i], nullptr);
  if (p.depth_view && !p.depth_external) f.DestroyImageView(device, p.depth_view, nullptr);
  if (p.framebuffer) f.DestroyFramebuffer(device, p.framebuffer, nullptr);
  if (p.render_pass) f.DestroyRenderPass(device, p.render_pass, nullptr);
  p = PassVK{};
}

void DeviceVK::destroy_passes() {
  for (auto& e : pass_cache) destroy_pass(e.value);
  vn::hash::clear(pass_cache);
}

void DeviceVK::drop_passes_of(VkImage image) {
  if (!image) return;
  std::vector<u64> gone;
  for (auto& e : pass_cache) {
    bool names = e.value.depth_image == image;
    for (VkImage c : e.value.color_images) names = names || c == image;
    if (names) gone.push_back(e.key);
  }
  for (u64 k : gone) {
    destroy_pass(*vn::hash::get_ptr(pass_cache, k));
    vn::hash::remove(pass_cache, k);
  }
}

// ---------------------------------------------------------------------------
// Shutdown

void DeviceVK::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  const vk::Functions& f = vk::fn();
  if (device) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      if (f.DeviceWaitIdle) f.DeviceWaitIdle(device);
    }
    save_and_destroy_pipeline_cache();
    flush_deferred_releases();
    destroy_passes();
    release_programs();
    destroy_fallbacks();
    for (FrameVK& fr : frames) {
      fr.pending_returns.clear();
      fr.descriptor_cache.clear();
    }
    if (timestamp_pool) f.DestroyQueryPool(device, timestamp_pool, nullptr);
    timestamp_pool = VK_NULL_HANDLE;

    // Images, then what init made, then the swapchain the window layer handed over.
    for (u32 h : images->handles())
      if (ImageVK* r = images->remove(h)) {
        release_image(*r);
        delete r;
      }
    depth_image = msaa_color_image = 0;
    for (u32 h : buffers->handles())
      if (BufferVK* r = buffers->remove(h)) {
        destroy_buffer(*r);
        delete r;
      }
    release_input_buffers();
    if (swapchain_render_pass) f.DestroyRenderPass(device, swapchain_render_pass, nullptr);
    swapchain_render_pass = VK_NULL_HANDLE;
    if (upload_pool) f.DestroyCommandPool(device, upload_pool, nullptr);
    if (upload_fence) f.DestroyFence(device, upload_fence, nullptr);
    upload_pool = VK_NULL_HANDLE;
    upload_fence = VK_NULL_HANDLE;
    for (StagingSlotVK& s : staging_ring) {
      if (s.in_use) destroy_buffer(s.staging);
      if (s.command_pool) f.DestroyCommandPool(device, s.command_pool, nullptr);
      if (s.fence) f.DestroyFence(device, s.fence, nullptr);
      s = StagingSlotVK{};
    }
    for (FrameVK& fr : frames) {
      if (fr.command_pool) f.DestroyCommandPool(device, fr.command_pool, nullptr);
      if (fr.acquire_semaphore) f.DestroySemaphore(device, fr.acquire_semaphore, nullptr);
      if (fr.fence) f.DestroyFence(device, fr.fence, nullptr);
      if (fr.descriptor_pool) f.DestroyDescriptorPool(device, fr.descriptor_pool, nullptr);
      fr = FrameVK{};
    }
    destroy_present_semaphores();
    if (descriptor_pool) f.DestroyDescriptorPool(device, descriptor_pool, nullptr);
    descriptor_pool = VK_NULL_HANDLE;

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
  initialized_ = false;
  if (!owns_handles) {
    device = VK_NULL_HANDLE;
    instance = VK_NULL_HANDLE;
    return;
  }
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
  initialized_ = false;
}

}  // namespace vorn::render::backend
