// The Direct3D 12 device's command replay: the table that installs every handler, start and
// end (nothing), cull and winding (recorded only: pipelines bake them), blend colour, stencil
// reference, viewport, scissor within the pass region, pass load (targets and their views,
// transitions, discards and clears, the pass key, viewport and scissor) and store (states put
// back, multisample resolves), compute spans and dispatches. The binding and draw commands are
// in vorn.render.backend.dx12.draw.cpp.
//
// Every handler acts only when replaying (mode 1) and records on its queue's command list; the
// device answers false to "async_submit", so they run on the main thread.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/strings/vorn.strings.intern.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::render::backend {

// Named namespace: the batched builds compile several sources as one.
namespace dx12_commands_detail {

void begin_event(ID3D12GraphicsCommandList* list, const char* name) {
  if (!list || !name) return;
  list->BeginEvent(1, name, (UINT)strlen(name) + 1);
}

void end_event(ID3D12GraphicsCommandList* list) {
  if (list) list->EndEvent();
}

const char* id_text(ID32 id) {
  const char* t = strings::initialized() ? strings::get(id) : nullptr;
  return t ? t : "<unknown>";
}

// The subresource a view of (mip, slice) writes.
u32 subresource_of(const ImageDX12& r, i32 mip, i32 slice) {
  return (u32)mip + (u32)slice * dx12_image_mips(r.desc);
}

// A target below level 0 of a 2D image, or any slice of an array or a cube, is bound through a
// view of that subresource alone (the image's own view would write every layer, or level 0);
// 3D images through a view of the one depth slice. False when the image's own view serves.
bool subresource_rtv(const ImageDX12& r, i32 mip, i32 slice, D3D12_RENDER_TARGET_VIEW_DESC& v) {
  v = {};
  v.Format = dx12_format_of(r.desc.format);
  if ((ImageType)r.desc.type == ImageType::image3D) {
    v.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
    v.Texture3D.MipSlice = (UINT)mip;
    v.Texture3D.FirstWSlice = (UINT)slice;
    v.Texture3D.WSize = 1;
    return true;
  }
  if (mip <= 0 && slice <= 0 && dx12_image_layers(r.desc) < 2) return false;
  if (dx12_multisampled(r.desc)) {
    v.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY;
    v.Texture2DMSArray.FirstArraySlice = (UINT)slice;
    v.Texture2DMSArray.ArraySize = 1;
    return true;
  }
  v.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
  v.Texture2DArray.MipSlice = (UINT)mip;
  v.Texture2DArray.FirstArraySlice = (UINT)slice;
  v.Texture2DArray.ArraySize = 1;
  return true;
}

bool subresource_dsv(const ImageDX12& r, i32 mip, i32 slice, DXGI_FORMAT format, D3D12_DEPTH_STENCIL_VIEW_DESC& v) {
  if (mip <= 0 && slice <= 0 && dx12_image_layers(r.desc) < 2) return false;
  v = {};
  v.Format = format;
  if (dx12_multisampled(r.desc)) {
    v.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY;
    v.Texture2DMSArray.FirstArraySlice = (UINT)slice;
    v.Texture2DMSArray.ArraySize = 1;
    return true;
  }
  v.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
  v.Texture2DArray.MipSlice = (UINT)mip;
  v.Texture2DArray.FirstArraySlice = (UINT)slice;
  v.Texture2DArray.ArraySize = 1;
  return true;
}

// Discards one subresource of a target: earlier slices of an array are left as they are.
void discard_subresource(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, u32 subresource) {
  D3D12_DISCARD_REGION region{0, nullptr, subresource, 1};
  list->DiscardResource(resource, &region);
}

void resolve_into(DeviceDX12& d, ID3D12GraphicsCommandList* list, ID3D12Resource* source, u32 source_state,
                  ID3D12Resource* target, u32 target_state, DXGI_FORMAT format) {
  d.barrier(list, source, source_state, D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
  d.barrier(list, target, target_state, D3D12_RESOURCE_STATE_RESOLVE_DEST);
  list->ResolveSubresource(target, 0, source, 0, format);
  d.barrier(list, target, D3D12_RESOURCE_STATE_RESOLVE_DEST, target_state);
  d.barrier(list, source, D3D12_RESOURCE_STATE_RESOLVE_SOURCE, source_state);
}

}  // namespace dx12_commands_detail
using namespace dx12_commands_detail;

i32 dx12_round(f32 v) {
  if (!(v == v)) return 0;
  if (v > 2e9f) return 2000000000;
  if (v < -2e9f) return -2000000000;
  return (i32)(v + (v < 0 ? -0.49999997f : 0.49999997f));
}

D3D12_RECT dx12_scissor(const i32 region[4], const i32 size[2], const f32 rect[4], bool reset) {
  PixelRect full{region[0], region[1], region[2], region[3]};
  PixelRect r = scissor_resolve(full, size[0], size[1], rect, reset);
  return D3D12_RECT{r.x, r.y, r.x + r.width, r.y + r.height};
}

DepthStencilClearDX12 dx12_depth_stencil_clear(f64 depth, u32 stencil) { return {(f32)depth, (u8)(stencil & 0xFF)}; }

ID3D12GraphicsCommandList* DeviceDX12::recording(CommandBuffer* cb) {
  return static_cast<CommandQueueDX12*>(cb->_queue)->command_list;
}

void DeviceDX12::barrier(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, u32 before, u32 after) {
  if (!list || !resource || before == after) return;
  transition(list, resource, before, after);
  barrier_calls += 1;
}

void DeviceDX12::buffer_to_state(ID3D12GraphicsCommandList* list, BufferDX12& buffer, u32 after) {
  if (!buffer.resource || buffer.upload || buffer.state == after) return;
  barrier(list, buffer.resource, buffer.state, after);
  buffer.state = after;
}

// ---------------------------------------------------------------------------
// Handler table

void dx12_install_command_handlers() {
  struct HandlerRowDX12 {
    CommandKind kind;
    CommandHandler handler;
  };
  static constexpr HandlerRowDX12 kDX12HandlerRows[] = {
      {CommandKind::compute_start, dx12_cmd_compute_start},
      {CommandKind::compute_end, dx12_cmd_compute_end},
      {CommandKind::set_compute_state, dx12_cmd_set_compute_state},
      {CommandKind::dispatch, dx12_cmd_dispatch},
      {CommandKind::draw, dx12_cmd_draw},
      {CommandKind::draw_indexed, dx12_cmd_draw_indexed},
      {CommandKind::set_cull, dx12_cmd_set_cull},
      {CommandKind::set_winding, dx12_cmd_set_winding},
      {CommandKind::set_blend_color, dx12_cmd_set_blend_color},
      {CommandKind::set_depth_stencil_state, dx12_cmd_set_depth_stencil_state},
      {CommandKind::set_render_state, dx12_cmd_set_render_state},
      {CommandKind::set_sampler_state, dx12_cmd_set_sampler_state},
      {CommandKind::set_scissor, dx12_cmd_set_scissor},
      {CommandKind::set_viewport, dx12_cmd_set_viewport},
      {CommandKind::set_vertex_buffer, dx12_cmd_set_vertex_buffer},
      {CommandKind::set_input_buffers, dx12_cmd_set_input_buffers},
      {CommandKind::pass_load, dx12_cmd_pass_load},
      {CommandKind::pass_store, dx12_cmd_pass_store},
      {CommandKind::set_stencil_reference, dx12_cmd_set_stencil_reference},
      {CommandKind::start, dx12_cmd_start},
      {CommandKind::end, dx12_cmd_end},
  };
  static_assert(sizeof(kDX12HandlerRows) / sizeof(kDX12HandlerRows[0]) == kCommandKinds);
  fill_command_handlers(nullptr);
  for (const HandlerRowDX12& r : kDX12HandlerRows) g_command_handlers[(u32)r.kind] = r.handler;
}

// ---------------------------------------------------------------------------
// Fixed-function state

// The list is opened and closed by the queue's submit.
void dx12_cmd_start(Device*, CommandBuffer*, const void*, i32) {}
void dx12_cmd_end(Device*, CommandBuffer*, const void*, i32) {}
// Depth and stencil state live in the pipeline; samplers are bound with the input buffers.
void dx12_cmd_set_depth_stencil_state(Device*, CommandBuffer*, const void*, i32) {}
void dx12_cmd_set_sampler_state(Device*, CommandBuffer*, const void*, i32) {}

void dx12_cmd_set_cull(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  const u32 cull = ((const CmdSetCull*)payload)->cull;
  ((DeviceDX12*)device)->cull_mode =
      cull == (u32)CullMode::front ? D3D12_CULL_MODE_FRONT
                                   : cull == (u32)CullMode::back ? D3D12_CULL_MODE_BACK : D3D12_CULL_MODE_NONE;
}

void dx12_cmd_set_winding(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  ((DeviceDX12*)device)->front_ccw = ((const CmdSetWinding*)payload)->winding == 1 ? 1 : 0;
}

void dx12_cmd_set_blend_color(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  DeviceDX12::recording(cb)->OMSetBlendFactor(((const CmdSetBlendColor*)payload)->color);
}

void dx12_cmd_set_stencil_reference(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  DeviceDX12::recording(cb)->OMSetStencilRef(((const CmdSetStencilReference*)payload)->front);
}

void dx12_cmd_set_viewport(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  const f32* r = ((const CmdSetViewport*)payload)->rect;
  D3D12_VIEWPORT v{r[0], r[1], r[2], r[3], 0.0f, 1.0f};
  DeviceDX12::recording(cb)->RSSetViewports(1, &v);
}

void dx12_cmd_set_scissor(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  const auto* p = (const CmdSetScissor*)payload;
  D3D12_RECT rect = dx12_scissor(d->pass_region, d->pass_size, p->rect, p->reset != 0);
  DeviceDX12::recording(cb)->RSSetScissorRects(1, &rect);
}

// ---------------------------------------------------------------------------
// Passes

void dx12_cmd_pass_load(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  const RenderPassInfo desc = ((const CmdPassLoad*)payload)->pass;
  begin_event(list, id_text(desc.label));
  if (d->pass_trace) {
    spdlog::info("vorn / render / dx12 / === pass f={} '{}' ===\n", d->frame_index, id_text(desc.label));
    memset(d->trace_vb, 0, sizeof d->trace_vb);
    d->trace_cbv_draw = 0;
    d->trace_draw_count = 0;
  }

  memset(d->pass_rtv, 0, sizeof d->pass_rtv);
  memset(d->pass_color_formats, 0, sizeof d->pass_color_formats);
  memset(d->pass_color_resources, 0, sizeof d->pass_color_resources);
  memset(d->pass_color_states, 0, sizeof d->pass_color_states);
  memset(d->pass_color_images, 0, sizeof d->pass_color_images);
  memset(d->pass_resolve_to, 0, sizeof d->pass_resolve_to);
  memset(d->pass_color_subresources, 0, sizeof d->pass_color_subresources);
  d->pass_dsv = {};
  d->pass_has_depth = false;
  d->pass_depth_resource = nullptr;
  d->pass_depth_state = 0;
  d->pass_depth_image = 0;
  d->pass_depth_subresource = 0;
  d->pass_compat_key = 0;
  d->pass_color_format_count = 0;
  d->pass_depth_format = DXGI_FORMAT_UNKNOWN;
  d->in_pass = true;
  d->pass_is_swapchain = desc.color[0].image == 1;
  const bool msaa = d->msaa_samples >= 2 && d->valid_image(d->msaa_color_image);

  i32 n = 0;
  i32 min_size[2] = {INT_MAX, INT_MAX};
  for (i32 k = 0; k < 4; ++k) {
    const PassColor& c = desc.color[k];
    if (c.image == 0) continue;
    ID3D12Resource* resource = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE view{};
    u32 before = 0, subresource = 0;
    Image image = 0;
    i32 size[2] = {d->backbuffer_extent[0], d->backbuffer_extent[1]};
    if (k == 0 && c.image == 1) {
      if (msaa) {
        ImageDX12* r = d->image_record(d->msaa_color_image);
        resource = r->resource, view = r->rtv, before = r->state, image = d->msaa_color_image;
      } else {
        resource = d->backbuffers[d->backbuffer_index];
        view = d->backbuffer_rtvs[d->backbuffer_index];
        before = (u32)d->backbuffer_states[d->backbuffer_index];
      }
    } else {
      ImageDX12* r = d->image_record(c.image);
      if (!r) continue;
      resource = r->resource, view = r->rtv, before = r->state, image = c.image;
      size[0] = std::max(1, (i32)(r->desc.width >> std::max(c.mip, 0)));
      size[1] = std::max(1, (i32)(r->desc.height >> std::max(c.mip, 0)));
      r->state = D3D12_RESOURCE_STATE_RENDER_TARGET;
      D3D12_RENDER_TARGET_VIEW_DESC v;
      if (subresource_rtv(*r, c.mip, c.slice, v)) {
        d->device->CreateRenderTargetView(r->resource, &v, d->pass_rtv_scratch[k]);
        view = d->pass_rtv_scratch[k];
        if ((ImageType)r->desc.type != ImageType::image3D) subresource = subresource_of(*r, c.mip, c.slice);
      }
    }
    d->barrier(list, resource, before, D3D12_RESOURCE_STATE_RENDER_TARGET);
    d->pass_rtv[n] = view;
    d->pass_color_resources[n] = resource;
    d->pass_color_states[n] = before;
    d->pass_color_images[n] = image;
    d->pass_color_subresources[n] = subresource;
    d->pass_resolve_to[n] = c.store_action == (u32)StoreAction::resolve ||
                                    c.store_action == (u32)StoreAction::resolve_and_keep
                                ? c.resolve
                                : 0;
    n += 1;
    min_size[0] = std::min(min_size[0], size[0]);
    min_size[1] = std::min(min_size[1], size[1]);
  }
  if (d->pass_is_swapchain && !msaa)
    d->backbuffer_states[d->backbuffer_index] = D3D12_RESOURCE_STATE_RENDER_TARGET;

  const Image depth_handle = desc.depth.image == 1 ? d->swapchain_depth_image : desc.depth.image;
  ImageDX12* depth = depth_handle ? d->image_record(depth_handle) : nullptr;
  if (depth) {
    d->pass_depth_resource = depth->resource;
    d->pass_depth_state = depth->state;
    d->pass_depth_image = depth_handle;
    d->barrier(list, depth->resource, depth->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    depth->state = D3D12_RESOURCE_STATE_DEPTH_WRITE;
    D3D12_CPU_DESCRIPTOR_HANDLE view = depth->dsv;
    D3D12_DEPTH_STENCIL_VIEW_DESC v;
    if (subresource_dsv(*depth, desc.depth.mip, desc.depth.slice, dx12_format_of(depth->desc.format), v)) {
      d->device->CreateDepthStencilView(depth->resource, &v, d->pass_dsv_scratch);
      view = d->pass_dsv_scratch;
      d->pass_depth_subresource = subresource_of(*depth, desc.depth.mip, desc.depth.slice);
    }
    d->pass_dsv = view;
    d->pass_has_depth = true;
    const i32 mip = std::max(desc.depth.mip, 0);
    min_size[0] = std::min(min_size[0], std::max(1, (i32)(depth->desc.width >> mip)));
    min_size[1] = std::min(min_size[1], std::max(1, (i32)(depth->desc.height >> mip)));
  }
  d->pass_color_count = n;
  if (min_size[0] == INT_MAX) {
    d->pass_size[0] = d->backbuffer_extent[0];
    d->pass_size[1] = d->backbuffer_extent[1];
  } else {
    d->pass_size[0] = min_size[0];
    d->pass_size[1] = min_size[1];
  }

  // The pass key: the formats and sample count the pipelines were built for.
  DXGI_FORMAT depth_format = !depth                ? DXGI_FORMAT_UNKNOWN
                             : d->pass_is_swapchain ? (DXGI_FORMAT)d->swapchain_depth_format
                                                    : dx12_format_of(depth->desc.format);
  u32 samples = 1;
  if (d->pass_is_swapchain) {
    d->pass_color_formats[0] = (DXGI_FORMAT)d->swapchain_format;
    d->pass_color_format_count = 1;
    samples = msaa ? (u32)d->msaa_samples : 1;
  } else {
    ImageDX12* first = n > 0 ? d->image_record(desc.color[0].image) : nullptr;
    if (first && first->desc.samples >= 2) samples = first->desc.samples;
    // A depth-only pass keys with its depth target's sample count.
    if (n == 0 && depth && depth->desc.samples >= 2) samples = depth->desc.samples;
    for (i32 i = 0; i < n; ++i) {
      ImageDX12* r = d->image_record(desc.color[i].image);
      d->pass_color_formats[i] = r ? dx12_format_of(r->desc.format) : DXGI_FORMAT_UNKNOWN;
    }
    d->pass_color_format_count = n;
  }
  d->pass_depth_format = depth_format;
  d->pass_compat_key = make_compat_key(d->pass_color_formats, d->pass_color_format_count, depth_format, samples);
  d->pass_name = desc.label;

  list->OMSetRenderTargets((UINT)n, n ? d->pass_rtv : nullptr, FALSE, depth ? &d->pass_dsv : nullptr);
  for (i32 i = 0; i < n; ++i) {
    if (ImageDX12* r = d->image_record(d->pass_color_images[i]); r && r->discard_pending) {
      list->DiscardResource(r->resource, nullptr);
      r->discard_pending = false;
    }
    const PassColor& c = desc.color[i];
    if (c.load_action == (u32)LoadAction::dont_care)
      discard_subresource(list, d->pass_color_resources[i], d->pass_color_subresources[i]);
    else if (c.load_action == (u32)LoadAction::clear)
      list->ClearRenderTargetView(d->pass_rtv[i], c.clear, 0, nullptr);
  }
  if (depth) {
    if (depth->discard_pending) {
      list->DiscardResource(depth->resource, nullptr);
      depth->discard_pending = false;
    }
    const DepthStencilClearDX12 clear = dx12_depth_stencil_clear(desc.depth.clear, desc.stencil.clear);
    const bool clear_depth = desc.depth.load_action == (u32)LoadAction::clear;
    if (desc.stencil.load_action == (u32)LoadAction::clear)
      list->ClearDepthStencilView(d->pass_dsv,
                                  (D3D12_CLEAR_FLAGS)(D3D12_CLEAR_FLAG_STENCIL | (clear_depth ? D3D12_CLEAR_FLAG_DEPTH : 0)),
                                  clear.depth, clear.stencil, 0, nullptr);
    else if (clear_depth)
      list->ClearDepthStencilView(d->pass_dsv, D3D12_CLEAR_FLAG_DEPTH, clear.depth, clear.stencil, 0, nullptr);
    else if (desc.depth.load_action == (u32)LoadAction::dont_care)
      discard_subresource(list, depth->resource, d->pass_depth_subresource);
  }

  const f32 w = (f32)d->pass_size[0], h = (f32)d->pass_size[1];
  i32* a = d->pass_region;
  a[0] = dx12_round(desc.region[0] * w);
  a[1] = dx12_round(desc.region[1] * h);
  a[2] = dx12_round(desc.region[2] * w);
  a[3] = dx12_round(desc.region[3] * h);
  D3D12_VIEWPORT v{(f32)a[0], (f32)a[1], (f32)a[2], (f32)a[3], 0.0f, 1.0f};
  list->RSSetViewports(1, &v);
  D3D12_RECT scissor{a[0], a[1], a[0] + a[2], a[1] + a[3]};
  list->RSSetScissorRects(1, &scissor);
  plot::record_defined(core::id32("render.passes.frame"), 1);
}

void dx12_cmd_pass_store(Device* device, CommandBuffer* cb, const void*, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  if (!d->in_pass) return;
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  for (i32 i = 0; i < d->pass_color_count; ++i) {
    if (!d->pass_color_resources[i]) continue;
    d->barrier(list, d->pass_color_resources[i], D3D12_RESOURCE_STATE_RENDER_TARGET, d->pass_color_states[i]);
    if (ImageDX12* r = d->image_record(d->pass_color_images[i])) r->state = d->pass_color_states[i];
  }
  if (d->pass_is_swapchain) {
    ImageDX12* msaa = d->msaa_samples >= 2 ? d->image_record(d->msaa_color_image) : nullptr;
    i32& back_state = d->backbuffer_states[d->backbuffer_index];
    if (msaa) {
      ID3D12Resource* back = d->backbuffers[d->backbuffer_index];
      d->barrier(list, msaa->resource, d->pass_color_states[0], D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
      d->barrier(list, back, 0, D3D12_RESOURCE_STATE_RESOLVE_DEST);
      list->ResolveSubresource(back, 0, msaa->resource, 0, (DXGI_FORMAT)d->swapchain_format);
      d->barrier(list, back, D3D12_RESOURCE_STATE_RESOLVE_DEST, 0);
      d->barrier(list, msaa->resource, D3D12_RESOURCE_STATE_RESOLVE_SOURCE, 0);
      msaa->state = 0;
      back_state = 0;
    } else {
      back_state = (i32)d->pass_color_states[0];
    }
  }
  for (i32 k = 0; k < 4; ++k) {
    ImageDX12* target = d->image_record(d->pass_resolve_to[k]);
    if (!target || !d->pass_color_resources[k]) continue;
    resolve_into(*d, list, d->pass_color_resources[k], d->pass_color_states[k], target->resource, target->state,
                 dx12_format_of(target->desc.format));
  }
  if (d->pass_depth_resource) {
    d->barrier(list, d->pass_depth_resource, D3D12_RESOURCE_STATE_DEPTH_WRITE, d->pass_depth_state);
    if (ImageDX12* r = d->image_record(d->pass_depth_image)) r->state = d->pass_depth_state;
  }
  d->in_pass = false;
  end_event(list);
}

// ---------------------------------------------------------------------------
// Compute

void dx12_cmd_compute_start(Device*, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  begin_event(DeviceDX12::recording(cb), id_text(((const CmdComputeStart*)payload)->label));
}

void dx12_cmd_compute_end(Device* device, CommandBuffer* cb, const void*, i32 mode) {
  if (mode != 1) return;
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  b.UAV.pResource = nullptr;
  list->ResourceBarrier(1, &b);
  ((DeviceDX12*)device)->current_compute_state = 0;
  end_event(list);
}

void dx12_cmd_set_compute_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  const u32 handle = ((const CmdSetComputeState*)payload)->state;
  ComputeStateDX12* s = d->compute_state(handle);
  if (!s || !s->pipeline || !s->root_signature) return;
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  list->SetPipelineState(s->pipeline);
  list->SetComputeRootSignature(s->root_signature);
  // Every table takes its null view until the queue binds its own.
  d->bind_fallbacks(list, s->tables, true);
  d->current_compute_state = handle;
}

void dx12_cmd_dispatch(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  if (!d->current_compute_state) return;
  const auto* p = (const CmdDispatch*)payload;
  // A negative count dispatches nothing rather than four billion groups.
  auto groups = [](i32 n) { return n > 0 ? (UINT)n : 0u; };
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  if (ComputeStateDX12* s = d->compute_state(d->current_compute_state); s && s->tables.constants_param >= 0) {
    const UINT counts[kDX12GroupCounts] = {groups(p->x), groups(p->y), groups(p->z)};
    list->SetComputeRoot32BitConstants((UINT)s->tables.constants_param, kDX12GroupCounts, counts, 0);
  }
  list->Dispatch(groups(p->x), groups(p->y), groups(p->z));
  plot::record_defined(core::id32("render.dispatch.frame"), 1);
}

}  // namespace vorn::render::backend
