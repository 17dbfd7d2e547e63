// The Direct3D 12 device's binding and draw commands: the render state's pipeline variant for
// the open pass (and for the draw's topology type) with its reports, vertex streams, input
// buffers (the flush of the frame's copy, root descriptors, image flags, single images through
// their own views and image arrays through descriptor ranges taken per frame), direct, indexed
// and indirect draws with their stream and view checks, and the indirect command signatures.
//
// Buffers the GPU writes keep their tracked state: a barrier is recorded only when a bind needs
// another state than the one the last barrier left.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/strings/vorn.strings.intern.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::render::backend {

// Named namespace: the batched builds compile several sources as one.
namespace dx12_draw_detail {

const char* name_of(ID32 id) {
  const char* t = strings::initialized() ? strings::get(id) : nullptr;
  return t ? t : "<unknown>";
}

const char* topology_name(u32 t) {
  switch (t) {
    case 1: return "point";
    case 2: return "line";
    case 3: return "triangle";
    default: return "unknown";
  }
}

const char* dxgi_format_name(i32 f) {
  switch (f) {
    case 0: return "UNKNOWN";
    case 2: return "R32G32B32A32_FLOAT";
    case 10: return "R16G16B16A16_FLOAT";
    case 16: return "R32G32_FLOAT";
    case 24: return "R10G10B10A2_UNORM";
    case 26: return "R11G11B10_FLOAT";
    case 28: return "R8G8B8A8_UNORM";
    case 29: return "R8G8B8A8_UNORM_SRGB";
    case 31: return "R8G8B8A8_SNORM";
    case 34: return "R16G16_FLOAT";
    case 40: return "D32_FLOAT";
    case 41: return "R32_FLOAT";
    case 45: return "D24_UNORM_S8_UINT";
    case 55: return "D16_UNORM";
    case 87: return "B8G8R8A8_UNORM";
    case 91: return "B8G8R8A8_UNORM_SRGB";
    default: return "(other)";
  }
}

// True when the report of `key` may still be written (at most five times), counting it.
bool may_report(DeviceDX12& d, u64 key) {
  const i32 count = vn::hash::get(d.reported, key, 0);
  if (count > 4) return false;
  vn::hash::set(d.reported, key, count + 1);
  return true;
}

void report_no_pipeline(DeviceDX12& d, const RenderStateDX12& s, RenderState h) {
  if (!may_report(d, d.pass_compat_key ^ (u64)h)) return;
  const RenderStateInfo& info = s.info;
  std::string text = fmt::format(
      "vorn / render / dx12 / error: no compatible PSO for current render pass.\n    pass name:       `{}`\n    pass "
      "compat_key: {:#x}\n    basis id:        `{}`\n    vertex:          `{}` / `{}`\n    fragment:        `{}` / "
      "`{}`\n",
      name_of(d.pass_name), d.pass_compat_key, name_of(info.desc.id), name_of(info.vertex.library),
      name_of(info.vertex.function), name_of(info.fragment.library), name_of(info.fragment.function));
  const u32 usages = std::min(info.desc.pass_usage_count, (u32)kBasisPassUsages);
  if (usages == 0) {
    text += "    basis has no pass_usage list (uses primary passes)\n";
  } else {
    text += fmt::format("    basis pass_usage list ({} entries):\n", usages);
    for (u32 i = 0; i < usages; ++i) text += fmt::format("      `{}`\n", name_of(info.desc.pass_usage[i]));
  }
  if (d.debug_pass < 2) {
    text += "    set engine.render.dx12.debug.pass=2 for RT format and PSO variant details\n";
  } else {
    text += fmt::format("    active pass formats (compat_key={:#x}):\n", d.pass_compat_key);
    for (i32 i = 0; i < d.pass_color_format_count; ++i)
      text += fmt::format("      color[{}]: {} ({:#x})\n", i, dxgi_format_name(d.pass_color_formats[i]),
                          (u32)d.pass_color_formats[i]);
    text += fmt::format("      depth:    {} ({:#x})\n", dxgi_format_name(d.pass_depth_format), (u32)d.pass_depth_format);
    text += fmt::format("    PSO variants built at create_render_state ({} total):\n", s.pipeline_count);
    for (i32 i = 0; i < s.pipeline_count; ++i)
      text += fmt::format("      [{}] compat_key={:#x}  topo={}\n", i, s.compat_keys[i], topology_name(s.topologies[i]));
    text +=
        "    hint: if the pass_usage list contains the failing pass, it was not\n    registered in _render_data_pass at "
        "PSO creation time. Register it earlier.\n";
  }
  spdlog::error("{}", text);
}

// The flags word of an image: its usage and the word after it.
u32 image_flags(const ImageDX12& r) { return r.desc.usage | r.desc.file_flags; }

struct ImageValueDX12 {
  u32 image = 0;
  u32 sampler = 0;
  u32 valid = 0;
};
static_assert(sizeof(ImageValueDX12) == 12);

ImageValueDX12 image_value(const InputImage& img, i32 k) {
  ImageValueDX12 v;
  if (img.data && (i64)(k + 1) * (i64)sizeof v <= (i64)img.size) memcpy(&v, img.data + (i64)k * sizeof v, sizeof v);
  return v;
}

// The image is one the last pass writes (its depth target or one of its colour targets).
bool is_pass_target(const DeviceDX12& d, const ImageDX12& r) {
  if (d.pass_has_depth && r.resource == d.pass_depth_resource) return true;
  for (i32 i = 0; i < d.pass_color_count; ++i)
    if (r.resource == d.pass_color_resources[i]) return true;
  return false;
}

// Binds the root arguments through the graphics or the compute calls.
struct RootBinder {
  ID3D12GraphicsCommandList* list;
  bool compute;
  void cbv(UINT p, u64 a) const {
    compute ? list->SetComputeRootConstantBufferView(p, a) : list->SetGraphicsRootConstantBufferView(p, a);
  }
  void srv(UINT p, u64 a) const {
    compute ? list->SetComputeRootShaderResourceView(p, a) : list->SetGraphicsRootShaderResourceView(p, a);
  }
  void uav(UINT p, u64 a) const {
    compute ? list->SetComputeRootUnorderedAccessView(p, a) : list->SetGraphicsRootUnorderedAccessView(p, a);
  }
  void table(UINT p, D3D12_GPU_DESCRIPTOR_HANDLE h) const {
    compute ? list->SetComputeRootDescriptorTable(p, h) : list->SetGraphicsRootDescriptorTable(p, h);
  }
};

// Sampled images of one field: a single image through its own view, an image array through
// ranges of this frame's binds, copied from the staging heaps.
void bind_sampled(DeviceDX12& d, const RootBinder& bind, InputBufferDX12& b, u64 field, const InputImage& img, i32 slot,
                  const RootTablesDX12& tables, u32 target_state) {
  const i32 n = std::max(img.count, 1);
  const i32 srv_param = tables.image_srv_params[slot];
  const i32 sampler_param = tables.image_sampler_params[slot];
  auto make_readable = [&](ImageDX12& r) {
    if (r.state != 0 && (r.state & 0xC0u) == 0) {
      d.barrier(bind.list, r.resource, r.state, target_state);
      r.state = target_state;
    }
  };
  if (n == 1) {
    const ImageValueDX12 v = image_value(img, 0);
    ImageDX12* r = d.image_record(v.image);
    if (!r) return;
    if (d.in_pass && is_pass_target(d, *r)) return;
    make_readable(*r);
    if (srv_param != -1) {
      if (r->srv_slot == kNoSlot)
        spdlog::warn(
            "vorn / render / dx12 / warn / image `{}` has SRV root param {} but no SRV descriptor (add shader_read to "
            "ImageDesc.usage)\n",
            name_of(img.name), srv_param);
      else
        bind.table((UINT)srv_param, r->srv_gpu);
    }
    if (sampler_param != -1 && d.samplers && parray<u64>::valid(*d.samplers, v.sampler))
      bind.table((UINT)sampler_param, D3D12_GPU_DESCRIPTOR_HANDLE{parray<u64>::get(*d.samplers, v.sampler)});
    return;
  }
  ImageDX12* records[64];
  if (n > 64) return;
  for (i32 j = 0; j < n; ++j) {
    const ImageValueDX12 v = image_value(img, j);
    records[j] = v.valid ? d.image_record(v.image) : nullptr;
    if (!records[j] || is_pass_target(d, *records[j])) return;
  }
  // Ranges of this frame: draws still in flight read the ranges of earlier binds.
  const i32 views = d.take_frame_range(false, n);
  const i32 samplers = d.take_frame_range(true, n);
  if (views == kNoSlot || samplers == kNoSlot) return;
  b.descriptor_cache.items[field] = DescriptorBasesDX12{views, samplers};
  for (i32 j = 0; j < n; ++j) {
    make_readable(*records[j]);
    if (records[j]->srv_slot != kNoSlot)
      d.device->CopyDescriptorsSimple(1, d.cpu_handle(d.srv_heap, d.srv_increment, views + j),
                                      d.cpu_handle(d.srv_staging_heap, d.srv_increment, records[j]->srv_slot),
                                      D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  }
  if (srv_param != -1) bind.table((UINT)srv_param, DeviceDX12::gpu_handle(d.srv_heap, d.srv_increment, views));
  for (i32 j = 0; j < n; ++j) {
    const ImageValueDX12 v = image_value(img, j);
    if (!d.samplers || !parray<u64>::valid(*d.samplers, v.sampler)) continue;
    D3D12_CPU_DESCRIPTOR_HANDLE from = d.sampler_staging(parray<u64>::get(*d.samplers, v.sampler));
    if (from.ptr)
      d.device->CopyDescriptorsSimple(1, d.cpu_handle(d.sampler_heap, d.sampler_increment, samplers + j), from,
                                      D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  }
  if (sampler_param != -1)
    bind.table((UINT)sampler_param, DeviceDX12::gpu_handle(d.sampler_heap, d.sampler_increment, samplers));
}

}  // namespace dx12_draw_detail
using namespace dx12_draw_detail;

u32 dx12_topology_type(u32 primitive) {
  switch ((PrimitiveType)primitive) {
    case PrimitiveType::points: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case PrimitiveType::lines:
    case PrimitiveType::line_strip: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    default: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  }
}

D3D_PRIMITIVE_TOPOLOGY dx12_topology(u32 primitive) {
  switch ((PrimitiveType)primitive) {
    case PrimitiveType::points: return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
    case PrimitiveType::lines: return D3D_PRIMITIVE_TOPOLOGY_LINELIST;
    case PrimitiveType::line_strip: return D3D_PRIMITIVE_TOPOLOGY_LINESTRIP;
    case PrimitiveType::triangle_strip: return D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
    default: return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  }
}

bool dx12_buffer_view(i64 size, i64 offset, u32& view_bytes) {
  view_bytes = 0;
  if (offset < 0 || offset >= size) return false;
  const i64 left = size - offset;
  view_bytes = left > 0xFFFFFFFFll ? 0xFFFFFFFFu : (u32)left;
  return true;
}

// ---------------------------------------------------------------------------
// Descriptor ranges of image arrays

i32 DeviceDX12::take_frame_range(bool sampler, i32 count) {
  std::vector<DescriptorRangeDX12>& free = sampler ? free_sampler_ranges : free_view_ranges;
  i32 first = kNoSlot;
  for (size_t i = free.size(); i-- > 0;)
    if (free[i].count == count) {
      first = free[i].first;
      free.erase(free.begin() + (std::ptrdiff_t)i);
      break;
    }
  if (first == kNoSlot) first = sampler ? alloc_sampler_range(count) : alloc_srv_range(count);
  if (first == kNoSlot) return kNoSlot;
  const i32 frame = frame_index < 0 ? 0 : frame_index;
  (sampler ? frame_sampler_ranges : frame_view_ranges)[frame].push_back({first, count});
  return first;
}

void DeviceDX12::recycle_frame_ranges(i32 frame) {
  if (frame < 0 || frame >= kDX12FramesInFlight) return;
  for (const DescriptorRangeDX12& r : frame_view_ranges[frame]) free_view_ranges.push_back(r);
  for (const DescriptorRangeDX12& r : frame_sampler_ranges[frame]) free_sampler_ranges.push_back(r);
  frame_view_ranges[frame].clear();
  frame_sampler_ranges[frame].clear();
}

D3D12_CPU_DESCRIPTOR_HANDLE DeviceDX12::sampler_staging(u64 gpu_handle) {
  if (!sampler_heap || !sampler_staging_heap || !sampler_increment) return {};
  D3D12_GPU_DESCRIPTOR_HANDLE start{};
  sampler_heap->GetGPUDescriptorHandleForHeapStart(&start);
  if (gpu_handle < start.ptr) return {};
  return cpu_handle(sampler_staging_heap, sampler_increment, (i32)((gpu_handle - start.ptr) / sampler_increment));
}

// ---------------------------------------------------------------------------
// Pipeline variants

void dx12_cmd_set_render_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  const RenderState h = ((const CmdSetRenderState*)payload)->state;
  RenderStateDX12* s = d->render_state(h);
  if (!s) {
    spdlog::error("vorn / render / dx12 / error / render_set_render_state: parray::valid failed for handle {:#x}\n", h);
    d->clear_render_state();
    return;
  }
  if (!s->valid) {
    spdlog::error("vorn / render / dx12 / error / render_set_render_state: state.valid is false for `{}`\n",
                  name_of(s->info.desc.id));
    d->clear_render_state();
    return;
  }
  i32 v = 0;
  if (d->in_pass && d->pass_compat_key != 0) {
    v = -1;
    for (i32 i = 0; i < s->pipeline_count && v < 0; ++i)
      if (s->pipelines[i] && s->compat_keys[i] == d->pass_compat_key &&
          s->topologies[i] == D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE)
        v = i;
    if (v < 0) {
      d->clear_render_state();
      report_no_pipeline(*d, *s, h);
      return;
    }
  }
  if (!s->pipelines[v]) {
    d->clear_render_state();
    report_no_pipeline(*d, *s, h);
    return;
  }
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  d->current_variant = (u32)v;
  d->current_topology_type = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  d->vertex_buffers_bound = 0;
  d->vertex_slot_refused = 0;
  for (i64& size : d->vertex_slot_size) size = -1;
  list->SetPipelineState(s->pipelines[v]);
  // The state's constant colour, when a target it blends reads it.
  bool constant = false;
  for (const TargetBlend& b : s->info.blends) constant = constant || reads_blend_color(b.target);
  if (constant) list->OMSetBlendFactor(s->info.desc.blend_color);
  plot::record_defined(core::id32("render.pipeline.frame"), 1);
  list->SetGraphicsRootSignature(s->root_signature);
  d->bind_fallbacks(list, s->tables, false);
  d->current_render_state = h;
  d->current_state = s;
  d->current_has_strides = false;
  for (i32 stride : s->vertex_strides) d->current_has_strides = d->current_has_strides || stride != 0;
}

void DeviceDX12::choose_topology_variant(ID3D12GraphicsCommandList* list, u32 t) {
  RenderStateDX12* s = current_state;
  if (!current_render_state || !s) return;
  const bool keyed = in_pass && pass_compat_key != 0;
  for (i32 j = 0; j < s->pipeline_count; ++j) {
    if (!s->pipelines[j] || s->topologies[j] != t || (keyed && s->compat_keys[j] != pass_compat_key)) continue;
    list->SetPipelineState(s->pipelines[j]);
    current_topology_type = t;
    current_variant = (u32)j;
    return;
  }
  std::string names;
  for (i32 j = 0; j < s->pipeline_count && names.size() < 120; ++j) {
    if (!s->pipelines[j] || (keyed && s->compat_keys[j] != pass_compat_key)) continue;
    names += " ";
    names += topology_name(s->topologies[j]);
  }
  if (names.size() > 127) names.resize(127);
  clear_render_state();
  const u64 key = keyed ? pass_compat_key : 0;
  if (!may_report(*this, key ^ t)) return;
  spdlog::error(
      "vorn / render / dx12 / error: draw primitive `{}` has no PSO variant for compat_key={:#x}.\n    basis `{}` was "
      "defined with primitives:[{}] - add `{}` to the primitives list.\n",
      topology_name(t), key, name_of(s->info.desc.id), names, topology_name(t));
}

// ---------------------------------------------------------------------------
// Vertex streams and input buffers

void dx12_cmd_set_vertex_buffer(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  const auto* p = (const CmdSetVertexBuffer*)payload;
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  BufferDX12* stream = nullptr;
  if (p->kind == BufferKind::input) {
    InputBufferDX12* b = d->input_buffer(p->buffer);
    if (!b) return;
    if (!b->store.usage_flag) {
      spdlog::error(
          "vorn / render / dx12 / set_vertex_buffer / input buffer is bound as a vertex stream but was not created "
          "with `BufferUsage::vertex`\n");
      return;
    }
    stream = b->unordered_copy();
    if (!stream) stream = store_owned_slot(b->store);
    if (!stream || !stream->resource) return;
    d->buffer_to_state(list, *stream, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
  } else {
    stream = d->buffer_record(p->buffer);
    if (!stream) {
      spdlog::info("vorn / render / dx12 / set_vertex_buffer: invalid buffer handle {:#x} (slot {})\n", p->buffer,
                   p->slot);
      return;
    }
  }
  const i64 offset = (i64)(i32)p->offset;
  u32 view_bytes = 0;
  if (!stream->resource || !dx12_buffer_view(stream->size, offset, view_bytes)) {
    spdlog::warn("vorn / render / dx12 / set_vertex_buffer: offset {} is outside the {} bytes of buffer {:#x} (slot {})"
                 " - the draws skip it\n",
                 offset, stream->size, p->buffer, p->slot);
    if (p->slot < 16) d->vertex_slot_refused |= 1u << p->slot;
    return;
  }
  d->vertex_buffers_bound += 1;
  if (p->slot < 16) {
    d->vertex_slot_size[p->slot] = stream->size;
    d->vertex_slot_offset[p->slot] = offset;
    d->vertex_slot_refused &= ~(1u << p->slot);
  }
  u32 stride = 0;
  if (d->current_state && p->slot < 16) stride = (u32)d->current_state->vertex_strides[p->slot];
  D3D12_VERTEX_BUFFER_VIEW view{stream->resource->GetGPUVirtualAddress() + (u64)offset, view_bytes, stride};
  list->IASetVertexBuffers(p->slot, 1, &view);
  plot::record_defined(core::id32("render.vb.frame"), 1);
  if (d->pass_trace) {
    spdlog::info("vorn / render / dx12 / set_vb slot={} size={} stride={} verts={}\n", p->slot, view_bytes, stride,
                 stride ? view_bytes / stride : 0);
    if (p->slot < 16) d->trace_vb[p->slot] = view.BufferLocation;
  }
}

void dx12_cmd_set_input_buffers(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  const auto* p = (const CmdSetInputBuffers*)payload;
  if (!d->current_render_state && !d->current_compute_state) return;
  const bool compute = d->current_compute_state != 0;
  const RootTablesDX12* tables = nullptr;
  if (compute) {
    ComputeStateDX12* cs = d->compute_state(d->current_compute_state);
    if (cs) tables = &cs->tables;
  } else if (d->current_state) {
    tables = &d->current_state->tables;
  }
  if (!tables || (i64)p->count < 1 || !p->bindings) return;
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  const RootBinder bind{list, compute};
  const u32 image_state = compute ? D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE
                                  : D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                        D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
  for (u64 i = 0; i < p->count; ++i) {
    const InputBinding& e = p->bindings[i];
    if (e.buffer == 0) continue;
    InputBufferDX12* b = d->input_buffer(e.buffer);
    if (!b) {
      spdlog::warn(
          "vorn / render / dx12 / set_input_buffers / stale input_buffer handle {} at slot {} - bailing draw (clearing "
          "current_render_state)\n",
          e.buffer, i);
      d->clear_render_state();
      return;
    }
    InputBufferStore<BufferDX12>& s = b->store;
    BufferDX12* copy = store_slot(s, d->frame_count);
    bool bound = false;
    if (copy) {
      const u64 synced_before = s.counts.synced;
      const u64 frame_before = s.counts.frame;
      d->input_buffer_flush(e.buffer, d->frame_count, list);
      const u64 synced = s.counts.frame == frame_before ? s.counts.synced - synced_before : s.counts.synced;
      if (synced > 0) plot::record_defined(core::id32("render.input.synced.frame"), (f64)synced);
      // Shaders write (and storage reads of such a buffer see) the writable copy.
      BufferDX12* target = copy;
      if (s.kind == kInputStorageWritable)
        if (BufferDX12* w = b->unordered_copy()) target = w;
      const i32 param = e.binding < 32 ? tables->binding_root_params[e.binding] : -1;
      if (target->resource && param != -1) {
        const u64 address = target->resource->GetGPUVirtualAddress() + (u64)s.stride * e.index;
        if (s.kind == kInputStorageWritable) {
          d->buffer_to_state(list, *target, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
          bind.uav((UINT)param, address);
        } else if (s.kind == kInputStorageReadOnly) {
          d->buffer_to_state(list, *target, image_state);
          bind.srv((UINT)param, address);
        } else {
          d->buffer_to_state(list, *target, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
          bind.cbv((UINT)param, address);
          if (d->pass_trace && !compute && e.binding == 0) d->trace_cbv_draw = address;
        }
        bound = true;
      }
    }
    for (u64 f = 0; f < s.images.count; ++f) {
      const InputImage& img = s.images.items[f];
      const ImageValueDX12 first = image_value(img, 0);
      if (!img.data || !first.valid) continue;
      ImageDX12* r = d->image_record(first.image);
      if (!r) continue;
      // The flags word, into every element the entry binds.
      const InputField flags = get_var(s.vars, img.name_flags);
      if (bound && copy->mapped && flags.type != MaterialInputType::invalid && flags.type != MaterialInputType::image &&
          flags.offset >= 0) {
        const u32 word = image_flags(*r);
        const i64 end = e.count ? std::min<i64>((i64)e.index + e.count, s.N) : s.N;
        for (i64 k = e.index; k < end; ++k) {
          const i64 at = k * s.stride + flags.offset;
          if (at + 4 <= copy->capacity) memcpy((u8*)copy->mapped + at, &word, 4);
        }
      }
      i32 uav = -1;
      for (i32 u = 0; u < tables->uav_count && u < kDX12UavSlots; ++u)
        if ((u32)tables->uav_bindings[u] == img.name) uav = u;
      if (uav >= 0) {
        if (tables->uav_params[uav] == -1 || r->uav_slot == kNoSlot)
          spdlog::warn(
              "vorn / render / dx12 / warn / imageStorage slot '{}' expects a UAV but image `{}` (fmt={}) has no UAV "
              "(uav_index={}). Create the image with shader_write usage and a UAV-compatible format (e.g. "
              "rgba16Float).\n",
              name_of(img.name), name_of(r->desc.id), r->desc.format, r->uav_slot);
        else
          bind.table((UINT)tables->uav_params[uav], r->uav_gpu);
        continue;
      }
      i32 slot = -1;
      for (i32 k = 0; k < tables->image_count && k < kDX12ImageSlots; ++k)
        if ((u32)tables->image_bindings[k] == img.name) slot = k;
      if (slot >= 0)
        bind_sampled(*d, bind, *b, f, img, slot, *tables, image_state);
      else if (compute)
        spdlog::warn("vorn / render / dx12 / warn / image `{}` has no matching SRV or UAV root param (compute)\n",
                     name_of(img.name));
    }
  }
}

void DeviceDX12::bind_fallbacks(ID3D12GraphicsCommandList* list, const RootTablesDX12& t, bool compute) {
  const RootBinder bind{list, compute};
  for (i32 i = 0; i < t.image_count && i < kDX12ImageSlots; ++i) {
    if (t.image_srv_params[i] != -1) {
      const i32 dim = t.image_dimensions[i];
      bind.table((UINT)t.image_srv_params[i], dim == D3D12_SRV_DIMENSION_TEXTURECUBE ? null_srv_cube
                                              : dim == D3D12_SRV_DIMENSION_TEXTURE3D ? null_srv_3d
                                                                                     : null_srv_2d);
    }
    if (t.image_sampler_params[i] != -1) bind.table((UINT)t.image_sampler_params[i], default_sampler);
  }
  if (compute)
    for (i32 i = 0; i < t.uav_count && i < kDX12UavSlots; ++i)
      if (t.uav_params[i] != -1) bind.table((UINT)t.uav_params[i], null_uav_2d);
}

// ---------------------------------------------------------------------------
// Draws

bool DeviceDX12::check_vertex_streams(i64 first, i64 count) {
  RenderStateDX12* s = current_state;
  if (!current_render_state || !s) return true;
  for (i32 slot = 0; slot < 16; ++slot) {
    const i64 stride = s->vertex_strides[slot];
    const i64 size = vertex_slot_size[slot];
    if (size < 0 || stride <= 0) continue;
    const i64 need = (first + count) * stride + vertex_slot_offset[slot];
    if (need <= size) continue;
    ID32 attribute = 0;
    for (const VertexAttribute& a : s->info.format.attributes)
      if (a.format != 0 && a.buffer == (u32)slot) {
        attribute = a.name;
        break;
      }
    const RenderStateInfo& info = s->info;
    report_vertex_overrun(VertexOverrun{"dx12", slot, attribute, need, size, first, count, stride, info.desc.id,
                                        info.desc.vertex_format, info.vertex.function, info.fragment.function});
    return false;
  }
  return true;
}

ID3D12CommandSignature* DeviceDX12::command_signature(bool indexed, u32 stride) {
  for (const CommandSignatureDX12& e : signatures)
    if (e.indexed == indexed && e.stride == stride) return e.signature;
  D3D12_INDIRECT_ARGUMENT_DESC argument{};
  argument.Type = indexed ? D3D12_INDIRECT_ARGUMENT_TYPE_DRAW_INDEXED : D3D12_INDIRECT_ARGUMENT_TYPE_DRAW;
  D3D12_COMMAND_SIGNATURE_DESC desc{};
  desc.ByteStride = stride;
  desc.NumArgumentDescs = 1;
  desc.pArgumentDescs = &argument;
  ID3D12CommandSignature* signature = nullptr;
  HRESULT hr = device->CreateCommandSignature(&desc, nullptr, IID_ID3D12CommandSignature, (void**)&signature);
  if (FAILED(hr) || !signature) {
    spdlog::error("vorn / render / dx12 / draw / could not create an indirect command signature for stride {} ({})\n",
                  stride, (u32)hr);
    return nullptr;
  }
  signatures.push_back({indexed, stride, signature});
  return signature;
}

ID3D12Resource* DeviceDX12::indirect_buffer(ID3D12GraphicsCommandList* list, InputBuffer handle) {
  InputBufferDX12* b = input_buffer(handle);
  if (!b) {
    spdlog::error("vorn / render / dx12 / draw / the indirect argument buffer is not a live input buffer\n");
    return nullptr;
  }
  BufferDX12* copy = b->unordered_copy();
  if (!copy) copy = store_owned_slot(b->store);
  if (!copy || !copy->resource) return nullptr;
  buffer_to_state(list, *copy, D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT);
  return copy->resource;
}

namespace dx12_draw_detail {

bool is_indirect(const IndirectArgs& a) { return a.buffer != 0 && (i64)a.draw_count >= 1; }

void draw_indirect(DeviceDX12& d, ID3D12GraphicsCommandList* list, const IndirectArgs& a, bool indexed) {
  const u32 stride = (i64)a.stride > 0 ? (u32)a.stride : (indexed ? 20u : 16u);
  ID3D12CommandSignature* signature = d.command_signature(indexed, stride);
  if (!signature) return;
  ID3D12Resource* args = d.indirect_buffer(list, a.buffer);
  if (!args) return;
  ID3D12Resource* counts = nullptr;
  if (a.count_buffer) {
    counts = d.indirect_buffer(list, a.count_buffer);
    if (!counts) return;
  }
  list->ExecuteIndirect(signature, (UINT)a.draw_count, args, a.offset, counts, counts ? a.count_offset : 0);
}

// A stream refused at its bind (its offset outside the buffer) skips every draw until rebound.
bool streams_refused(const DeviceDX12& d, const char* what) {
  if (!d.vertex_slot_refused) return false;
  spdlog::info("vorn / render / dx12 / skipped {}: a vertex stream was bound outside its buffer\n", what);
  return true;
}

}  // namespace dx12_draw_detail

void dx12_cmd_draw(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  const auto* p = (const CmdDraw*)payload;
  if (!d->current_render_state) {
    spdlog::trace("vorn / render / dx12 / skipped draw: current_render_state is 0\n");
    return;
  }
  if (d->current_has_strides && d->vertex_buffers_bound == 0) {
    spdlog::info("vorn / render / dx12 / skipped draw: no vertex buffers were bound\n");
    return;
  }
  if (streams_refused(*d, "draw")) return;
  const bool indirect = is_indirect(p->indirect);
  if (!indirect && !d->check_vertex_streams((i64)p->first, (i64)p->count)) return;
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  const u32 type = dx12_topology_type(p->primitive);
  if (type != d->current_topology_type) {
    d->choose_topology_variant(list, type);
    if (!d->current_render_state) return;
  }
  list->IASetPrimitiveTopology(dx12_topology(p->primitive));
  if (indirect) {
    draw_indirect(*d, list, p->indirect, false);
    return;
  }
  if (d->pass_trace) {
    spdlog::info("vorn / render / dx12 / draw f={} [{}] vb0={:#x} cbv_draw={:#x} vert_count={}\n", d->frame_index,
                 d->trace_draw_count, d->trace_vb[0], d->trace_cbv_draw, (i64)p->count);
    d->trace_draw_count += 1;
  }
  list->DrawInstanced((UINT)p->count, (UINT)p->instance_count, (UINT)p->first, 0);
  plot_draw((i64)p->count, (i64)p->instance_count);
}

void dx12_cmd_draw_indexed(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceDX12*)device;
  const auto* p = (const CmdDrawIndexed*)payload;
  if (!d->current_render_state) {
    spdlog::trace("vorn / render / dx12 / skipped draw_indexed: current_render_state is 0\n");
    return;
  }
  ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
  const u32 type = dx12_topology_type(p->primitive);
  if (type != d->current_topology_type) {
    d->choose_topology_variant(list, type);
    if (!d->current_render_state) return;
  }
  BufferDX12* ib = d->buffer_record(p->index_buffer);
  if (!ib) {
    spdlog::info("vorn / render / dx12 / skipped draw_indexed: invalid index buffer handle {:#x}\n", p->index_buffer);
    return;
  }
  if (d->vertex_buffers_bound == 0) {
    spdlog::info("vorn / render / dx12 / skipped draw_indexed: no vertex buffers were bound\n");
    return;
  }
  if (streams_refused(*d, "draw_indexed")) return;
  u32 view_bytes = 0;
  if (!ib->resource || !dx12_buffer_view(ib->size, (i64)p->offset, view_bytes)) {
    spdlog::info("vorn / render / dx12 / skipped draw_indexed: index offset {} is outside the {} bytes of index buffer "
                 "{:#x}\n",
                 (i64)p->offset, ib->size, p->index_buffer);
    return;
  }
  D3D12_INDEX_BUFFER_VIEW view{ib->resource->GetGPUVirtualAddress() + p->offset, view_bytes,
                               p->index_type == 2 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT};
  list->IASetIndexBuffer(&view);
  plot::record_defined(core::id32("render.ib.frame"), 1);
  list->IASetPrimitiveTopology(dx12_topology(p->primitive));
  if (d->pass_trace) {
    spdlog::info("vorn / render / dx12 / draw f={} [{}] vb0={:#x} ib={:#x} cbv_draw={:#x} idx_count={}\n",
                 d->frame_index, d->trace_draw_count, d->trace_vb[0], view.BufferLocation, d->trace_cbv_draw,
                 (i64)p->count);
    d->trace_draw_count += 1;
  }
  if (is_indirect(p->indirect)) {
    draw_indirect(*d, list, p->indirect, true);
    return;
  }
  list->DrawIndexedInstanced((UINT)p->count, (UINT)p->instance_count, 0, 0, 0);
  plot_draw((i64)p->count, (i64)p->instance_count);
}

}  // namespace vorn::render::backend
