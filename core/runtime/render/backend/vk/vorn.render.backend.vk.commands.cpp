// The Vulkan device's state, pass and compute commands: start and end of a Vulkan command
// buffer, cull, winding, blend colour, stencil state and references, viewport (Y flipped),
// scissor within the pass area, sampler states (nothing: samplers come with the images), pass
// load (the cached render pass, clear values, barriers, viewport, scissor and stencil defaults)
// and store (multisample resolves into the swapchain or resolve targets, barriers), compute
// spans and dispatches; and the table that installs every handler. The binding and draw
// commands are in vorn.render.backend.vk.draw.cpp.
//
// Every handler here acts in the execute pass only (mode 1) and records into the last Vulkan
// command buffer of its queue.

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render::backend {

// Named namespace: the batched builds compile several sources as one.
namespace vk_commands_detail {

void cmd_plot(ID32 id, f64 value) {
  if (plot::initialized() && plot::info(id, nullptr, nullptr, nullptr)) plot::record(id, value);
}

// Nearest integer, halves away from zero, of an f32 product.
i32 cmd_nearest(f32 v) {
  if (!(v == v)) return 0;
  if (v > 2e9f) return 2000000000;
  if (v < -2e9f) return -2000000000;
  return (i32)std::lround(v);
}

VkImageMemoryBarrier cmd_image_barrier(VkImage image, VkImageAspectFlags aspect, VkAccessFlags from, VkAccessFlags to,
                                       VkImageLayout old_layout, VkImageLayout new_layout) {
  auto b = vk::make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = from;
  b.dstAccessMask = to;
  b.oldLayout = old_layout;
  b.newLayout = new_layout;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = 0;
  b.image = image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  return b;
}

// Resolves a multisampled colour image into a single-sampled one, both resting in the general
// layout before and after; `target_after` is the target's access once done.
void cmd_resolve(VkCommandBuffer cb, VkImage source, VkImage target, i32 width, i32 height,
                 VkAccessFlags target_after) {
  const vk::Functions& f = vk::fn();
  VkImageMemoryBarrier in[2] = {
      cmd_image_barrier(source, VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                        VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
      cmd_image_barrier(target, VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL,
                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)};
  f.CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                       0, nullptr, 2, in);
  VkImageResolve region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {(u32)(width > 0 ? width : 1), (u32)(height > 0 ? height : 1), 1};
  f.CmdResolveImage(cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                    &region);
  VkImageMemoryBarrier out[2] = {
      cmd_image_barrier(source, VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL),
      cmd_image_barrier(target, VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, target_after,
                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL)};
  f.CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 2, out);
}

void cmd_stencil_defaults(VkCommandBuffer cb) {
  const vk::Functions& f = vk::fn();
  f.CmdSetStencilTestEnable(cb, VK_FALSE);
  f.CmdSetStencilOp(cb, VK_STENCIL_FACE_FRONT_AND_BACK, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP,
                    VK_COMPARE_OP_ALWAYS);
  f.CmdSetStencilCompareMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0xffffffffu);
  f.CmdSetStencilWriteMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0xffffffffu);
  f.CmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
}

}  // namespace vk_commands_detail
using namespace vk_commands_detail;

// ---------------------------------------------------------------------------
// Handler table

void vk_install_command_handlers() {
  struct HandlerRowVK {
    CommandKind kind;
    CommandHandler handler;
  };
  static constexpr HandlerRowVK kVKHandlerRows[] = {
      {CommandKind::compute_start, vk_cmd_compute_start},
      {CommandKind::compute_end, vk_cmd_compute_end},
      {CommandKind::set_compute_state, vk_cmd_set_compute_state},
      {CommandKind::dispatch, vk_cmd_dispatch},
      {CommandKind::draw, vk_cmd_draw},
      {CommandKind::draw_indexed, vk_cmd_draw_indexed},
      {CommandKind::set_cull, vk_cmd_set_cull},
      {CommandKind::set_winding, vk_cmd_set_winding},
      {CommandKind::set_blend_color, vk_cmd_set_blend_color},
      {CommandKind::set_depth_stencil_state, vk_cmd_set_depth_stencil_state},
      {CommandKind::set_render_state, vk_cmd_set_render_state},
      {CommandKind::set_sampler_state, vk_cmd_set_sampler_state},
      {CommandKind::set_scissor, vk_cmd_set_scissor},
      {CommandKind::set_viewport, vk_cmd_set_viewport},
      {CommandKind::set_vertex_buffer, vk_cmd_set_vertex_buffer},
      {CommandKind::set_input_buffers, vk_cmd_set_input_buffers},
      {CommandKind::pass_load, vk_cmd_pass_load},
      {CommandKind::pass_store, vk_cmd_pass_store},
      {CommandKind::set_stencil_reference, vk_cmd_set_stencil_reference},
      {CommandKind::start, vk_cmd_start},
      {CommandKind::end, vk_cmd_end},
  };
  static_assert(sizeof(kVKHandlerRows) / sizeof(kVKHandlerRows[0]) == kCommandKinds);
  fill_command_handlers(nullptr);
  for (const HandlerRowVK& r : kVKHandlerRows) g_command_handlers[(u32)r.kind] = r.handler;
}

// ---------------------------------------------------------------------------
// Start and end

void vk_cmd_start(Device* device, CommandBuffer* cb, const void*, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceVK*)device;
  VORN_ASSERT_MSG(d->frame_index != -1, "getting a frame before frame index is ready");
  d->rec.forget_matches();
  d->rec.bound.forget();
  VkCommandBuffer vcb = d->get_command_buffer(d->frames[d->frame_index]);
  static_cast<CommandQueueVK*>(cb->_queue)->command_buffers.push_back(vcb);
  auto begin = vk::make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk_check(vk::fn().BeginCommandBuffer(vcb, &begin));
}

void vk_cmd_end(Device*, CommandBuffer* cb, const void*, i32 mode) {
  if (mode != 1) return;
  vk_check(vk::fn().EndCommandBuffer(DeviceVK::recording(cb)));
}

// ---------------------------------------------------------------------------
// Simple states

void vk_cmd_set_cull(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  u32 cull = ((const CmdSetCull*)payload)->cull;
  VkCullModeFlags m = cull == 1 ? VK_CULL_MODE_FRONT_BIT : (cull == 2 ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE);
  vk::fn().CmdSetCullMode(DeviceVK::recording(cb), m);
}

void vk_cmd_set_winding(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  u32 w = ((const CmdSetWinding*)payload)->winding;
  vk::fn().CmdSetFrontFace(DeviceVK::recording(cb), w == 1 ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE);
}

void vk_cmd_set_blend_color(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  vk::fn().CmdSetBlendConstants(DeviceVK::recording(cb), ((const CmdSetBlendColor*)payload)->color);
}

void vk_cmd_set_depth_stencil_state(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  const DepthStencilState& s = ((const CmdSetDepthStencilState*)payload)->state;
  const vk::Functions& f = vk::fn();
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  const StencilFace& front = s.stencil_frontface;
  const StencilFace& back = s.stencil_backface;
  f.CmdSetStencilTestEnable(vcb, s.stencil_test != 0 ? VK_TRUE : VK_FALSE);
  f.CmdSetStencilOp(vcb, VK_STENCIL_FACE_FRONT_BIT, (VkStencilOp)front.failure_stencil,
                    (VkStencilOp)front.pass_depth_stencil, (VkStencilOp)front.failure_depth,
                    (VkCompareOp)front.stencil_compare);
  f.CmdSetStencilOp(vcb, VK_STENCIL_FACE_BACK_BIT, (VkStencilOp)back.failure_stencil,
                    (VkStencilOp)back.pass_depth_stencil, (VkStencilOp)back.failure_depth,
                    (VkCompareOp)back.stencil_compare);
  f.CmdSetStencilCompareMask(vcb, VK_STENCIL_FACE_FRONT_BIT, front.mask_read);
  f.CmdSetStencilCompareMask(vcb, VK_STENCIL_FACE_BACK_BIT, back.mask_read);
  f.CmdSetStencilWriteMask(vcb, VK_STENCIL_FACE_FRONT_BIT, front.mask_write);
  f.CmdSetStencilWriteMask(vcb, VK_STENCIL_FACE_BACK_BIT, back.mask_write);
}

void vk_cmd_set_stencil_reference(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  const auto* p = (const CmdSetStencilReference*)payload;
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  vk::fn().CmdSetStencilReference(vcb, VK_STENCIL_FACE_BACK_BIT, p->back);
  vk::fn().CmdSetStencilReference(vcb, VK_STENCIL_FACE_FRONT_BIT, p->front);
}

void vk_cmd_set_viewport(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  const f32* r = ((const CmdSetViewport*)payload)->rect;
  VkViewport v{r[0], r[1] + r[3], r[2], -r[3], 0.0f, 1.0f};
  vk::fn().CmdSetViewport(DeviceVK::recording(cb), 0, 1, &v);
}

VkRect2D vk_scissor_rect(const RecordingVK& rec, const f32 rect[4], bool reset) {
  PixelRect area{rec.pass_area[0], rec.pass_area[1], rec.pass_area[2], rec.pass_area[3]};
  PixelRect r = scissor_resolve(area, rec.pass.extent[0], rec.pass.extent[1], rect, reset);
  return VkRect2D{{r.x, r.y}, {(u32)r.width, (u32)r.height}};
}

void vk_cmd_set_scissor(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  const auto* p = (const CmdSetScissor*)payload;
  VkRect2D r = vk_scissor_rect(((DeviceVK*)device)->rec, p->rect, p->reset != 0);
  vk::fn().CmdSetScissor(DeviceVK::recording(cb), 0, 1, &r);
}

// Samplers are written with the images of an input buffer.
void vk_cmd_set_sampler_state(Device*, CommandBuffer*, const void*, i32) {}

// ---------------------------------------------------------------------------
// Passes

void vk_cmd_pass_load(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceVK*)device;
  RecordingVK& rec = d->rec;
  const vk::Functions& f = vk::fn();
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  RenderPassInfo desc = ((const CmdPassLoad*)payload)->pass;
  rec.resolve_count = 0;
  if (desc.color[0].image == 1) {
    desc.depth.image = d->depth_image;
    rec.swapchain_resolve = d->msaa_samples > 1 && d->msaa_color_image != 0;
    if (rec.swapchain_resolve) desc.color[0].image = d->msaa_color_image;
  } else {
    for (const PassColor& c : desc.color)
      if ((c.store_action == 2 || c.store_action == 3) && c.image && c.resolve) {
        rec.resolves[rec.resolve_count][0] = c.image;
        rec.resolves[rec.resolve_count][1] = c.resolve;
        rec.resolve_count += 1;
      }
  }
  PassVK pass = d->get_pass(desc);

  VkClearValue clears[5];
  u32 clear_count = 0, clearing = 0;
  for (i32 i = 0; i < 4; ++i) {
    if (!pass.color_images[i]) continue;
    memcpy(clears[clear_count].color.float32, desc.color[i].clear, sizeof(f32) * 4);
    clear_count += 1;
    clearing += desc.color[i].load_action == 2 ? 1 : 0;
  }
  if (pass.depth_image) {
    clears[clear_count].depthStencil = {(f32)desc.depth.clear, desc.stencil.clear};
    clear_count += 1;
    clearing += desc.depth.load_action == 2 ? 1 : 0;
  }
  rec.pass = pass;
  rec.has_pass = true;
  rec.bound.forget();

  VkImageMemoryBarrier colors[4];
  u32 color_count = 0;
  for (i32 i = 0; i < 4; ++i) {
    if (!pass.color_images[i]) continue;
    spdlog::trace("vorn / render / vulkan / render pass load for image {} VkImage: {:#X}\n", strings::filled_text_or(pass.name, ""),
                  (u64)pass.color_images[i]);
    colors[color_count++] = cmd_image_barrier(
        pass.color_images[i], VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
        VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
        VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
  }
  if (color_count)
    f.CmdPipelineBarrier(vcb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         0, 0, nullptr, 0, nullptr, color_count, colors);
  if (pass.depth_image) {
    spdlog::trace("vorn / render / vulkan / render pass load for depth stencil {} VkImage: {:#X}\n",
                  strings::filled_text_or(pass.name, ""), (u64)pass.depth_image);
    bool stencil = pass.depth_format == VK_FORMAT_D24_UNORM_S8_UINT || pass.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
    // From the layout the image rests in (general once a stored pass left it for shaders).
    ImageVK* depth_record = desc.depth.image >= 2 ? d->image_record(desc.depth.image) : nullptr;
    VkImageMemoryBarrier b = cmd_image_barrier(
        pass.depth_image, VK_IMAGE_ASPECT_DEPTH_BIT | (stencil ? (u32)VK_IMAGE_ASPECT_STENCIL_BIT : 0u),
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
        depth_record ? depth_record->depth_layout : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    if (depth_record) {
      b.subresourceRange.levelCount = VK_REMAINING_MIP_LEVELS;
      b.subresourceRange.layerCount = VK_REMAINING_ARRAY_LAYERS;
      depth_record->depth_layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    }
    f.CmdPipelineBarrier(vcb, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                         VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                             VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &b);
  }
  d->debug_label_begin(vcb, strings::filled_text_or(desc.label, "unknown pass"));

  auto begin = vk::make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  begin.renderPass = pass.render_pass;
  begin.framebuffer = pass.framebuffer;
  begin.renderArea = {{0, 0}, {(u32)pass.extent[0], (u32)pass.extent[1]}};
  if (clearing > 0) {
    begin.clearValueCount = clear_count;
    begin.pClearValues = clears;
  }
  f.CmdBeginRenderPass(vcb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  cmd_plot(core::id32("render.passes.frame"), 1);

  const f32 w = (f32)pass.extent[0], h = (f32)pass.extent[1];
  rec.pass_area[0] = cmd_nearest(w * desc.region[0]);
  rec.pass_area[1] = cmd_nearest(h * desc.region[1]);
  rec.pass_area[2] = cmd_nearest(w * desc.region[2]);
  rec.pass_area[3] = cmd_nearest(h * desc.region[3]);
  const i32* a = rec.pass_area;
  VkViewport v{(f32)a[0], (f32)(a[1] + a[3]), (f32)a[2], -(f32)a[3], 0.0f, 1.0f};
  f.CmdSetViewport(vcb, 0, 1, &v);
  VkRect2D scissor{{a[0], a[1]}, {(u32)(a[2] > 0 ? a[2] : 0), (u32)(a[3] > 0 ? a[3] : 0)}};
  f.CmdSetScissor(vcb, 0, 1, &scissor);
  cmd_stencil_defaults(vcb);
}

void vk_cmd_pass_store(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceVK*)device;
  RecordingVK& rec = d->rec;
  const vk::Functions& f = vk::fn();
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  const RenderPassInfo& desc = ((const CmdPassStore*)payload)->pass;
  f.CmdEndRenderPass(vcb);
  if (rec.swapchain_resolve) {
    rec.swapchain_resolve = false;
    ImageVK* source = d->image_record(d->msaa_color_image);
    if (source && d->swap_index < d->swapchain_images.size()) {
      i32* extent = d->backbuffer_size();
      cmd_resolve(vcb, source->image, d->swapchain_images[d->swap_index], extent[0], extent[1], 0);
    }
  }
  for (i32 i = 0; i < rec.resolve_count; ++i) {
    ImageVK* source = d->image_record(rec.resolves[i][0]);
    ImageVK* target = d->image_record(rec.resolves[i][1]);
    if (!source || !target) continue;
    cmd_resolve(vcb, source->image, target->image, (i32)source->desc.width, (i32)source->desc.height,
                VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT);
  }
  rec.resolve_count = 0;

  if (desc.color[0].image != 1) {
    VkImageMemoryBarrier barriers[5];
    u32 n = 0;
    for (const PassColor& c : desc.color) {
      if (!c.image || c.store_action == 2 || c.store_action == 3) continue;
      ImageVK* image = d->image_record(c.image);
      if (!image) continue;
      barriers[n++] = cmd_image_barrier(image->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                        VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
    }
    if (desc.depth.image >= 2)
      if (ImageVK* image = d->image_record(desc.depth.image)) {
        // A depth image shaders read goes to the general layout its descriptors name.
        const VkImageLayout after = (image->desc.usage & 1) ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        VkImageMemoryBarrier& b = barriers[n++];
        b = cmd_image_barrier(image->image, vk_aspect_of(vk_format_of((PixelFormat)image->desc.format)),
                              VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                              VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, after);
        b.subresourceRange.levelCount = VK_REMAINING_MIP_LEVELS;
        b.subresourceRange.layerCount = VK_REMAINING_ARRAY_LAYERS;
        image->depth_layout = after;
      }
    if (n)
      f.CmdPipelineBarrier(vcb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                               VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                           0, 0, nullptr, 0, nullptr, n, barriers);
  }
  d->debug_label_end(vcb);
}

// ---------------------------------------------------------------------------
// Compute

void vk_cmd_compute_start(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  ((DeviceVK*)device)->debug_label_begin(DeviceVK::recording(cb),
                                         strings::filled_text_or(((const CmdComputeStart*)payload)->label, "<unknown>"));
}

void vk_cmd_compute_end(Device* device, CommandBuffer* cb, const void*, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceVK*)device;
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  auto barrier = vk::make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_MEMORY_READ_BIT;
  vk::fn().CmdPipelineBarrier(vcb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, 0, 1, &barrier,
                              0, nullptr, 0, nullptr);
  d->rec.compute_state = 0;
  d->debug_label_end(vcb);
}

void vk_cmd_set_compute_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceVK*)device;
  u32 handle = ((const CmdSetComputeState*)payload)->state;
  ComputeStateVK* s = d->compute_state(handle);
  if (!s || !s->state || !s->pipeline) {
    d->rec.compute_state = 0;
    return;
  }
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  d->rec.bound.use(vcb);
  if (d->rec.bound.pipeline(VK_PIPELINE_BIND_POINT_COMPUTE, s->pipeline))
    vk::fn().CmdBindPipeline(vcb, VK_PIPELINE_BIND_POINT_COMPUTE, s->pipeline);
  d->rec.compute_state = handle;
}

void vk_cmd_dispatch(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceVK*)device;
  if (!d->rec.compute_state) return;
  const auto* p = (const CmdDispatch*)payload;
  // A negative count dispatches nothing rather than four billion groups.
  auto groups = [](i32 n) { return n > 0 ? (u32)n : 0u; };
  vk::fn().CmdDispatch(DeviceVK::recording(cb), groups(p->x), groups(p->y), groups(p->z));
  cmd_plot(core::id32("render.dispatch.frame"), 1);
}

}  // namespace vorn::render::backend
