// The Vulkan device's binding and draw commands: the render state's pipeline for the current
// pass, vertex streams, input buffers (the upload of pending ranges, buffer and image
// descriptors, image flags, the descriptor sets bound), direct, indexed and indirect draws with
// their size checks; what the resolve pass takes of the resources these commands read; and the
// fallback image, sampler and buffer written where a shader's descriptor has nothing usable.
//
// Resolve pass (mode 0, main thread): vertex streams, index buffers and input buffers are
// copied into the queue and input buffers synced, so the execute pass (mode 1, where the front
// end submits) reads what the frame recorded. A queue replayed without a resolve reads live.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::backend {

using runtime::game::bind::vk_format_name;

// Named namespace: the batched builds compile several sources as one.
namespace vk_draw_detail {

void draw_plot(ID32 id, f64 value) {
  if (plot::initialized() && plot::info(id, nullptr, nullptr, nullptr)) plot::record(id, value);
}

const char* fn_name(const ZEDEFunction* fn) { return fn ? strings::filled_text_or(fn->name_id, "<not built>") : "<not built>"; }

u64 stream_key(u32 handle, u32 kind) {
  u32 words[2] = {handle, kind};
  return core::hash_64(words, sizeof(words));
}

// The buffer a vertex stream names, read live; an empty record when none.
BufferVK live_stream(DeviceVK& d, u32 handle, BufferKind kind) {
  if (kind == BufferKind::input) {
    InputBufferVK* b = d.input_buffer(handle);
    if (!b) return BufferVK{};
    if (!b->vertex) {
      spdlog::error(
          "vorn / render / vulkan / set_vertex_buffer / input buffer is bound as a vertex stream but was not created "
          "with `BufferUsage::vertex`, so it has no vertex usage bit\n");
      return BufferVK{};
    }
    BufferVK* first = store_owned_slot(b->store);
    return first ? *first : BufferVK{};
  }
  BufferVK* r = d.buffer_record(handle);
  return r ? *r : BufferVK{};
}

// The frame value input buffers are synced and read for.
u64 frame_value(const DeviceVK& d, const CommandQueueVK* q) { return q->resolved ? q->resolved_frame : d.frame_number; }

// The snapshot of an input buffer for this queue: from the resolve, else taken live into the
// device's scratch lists; null for a missing or dead handle.
const InputSnapVK* input_snap(DeviceVK& d, CommandQueueVK* q, u32 handle, InputSnapVK& scratch,
                              const std::vector<ImageSlotVK>** slots, const std::vector<ImageRefVK>** refs) {
  if (!handle) return nullptr;
  if (q->resolved) {
    *slots = &q->resolved_slots;
    *refs = &q->resolved_refs;
    return vn::hash::get_ptr(q->resolved_inputs, handle);
  }
  InputBufferVK* b = d.input_buffer(handle);
  if (!b) return nullptr;
  d.live_slots.clear();
  d.live_refs.clear();
  d.snapshot_input(*b, d.frame_number, scratch, d.live_slots, d.live_refs);
  *slots = &d.live_slots;
  *refs = &d.live_refs;
  return &scratch;
}

// The VkBuffer of an indirect argument or count buffer: its first GPU copy.
VkBuffer indirect_buffer(DeviceVK& d, CommandQueueVK* q, u32 handle) {
  if (!handle) return VK_NULL_HANDLE;
  if (q->resolved) {
    const InputSnapVK* s = vn::hash::get_ptr(q->resolved_inputs, handle);
    return s && s->copies > 0 ? s->first.buffer : VK_NULL_HANDLE;
  }
  InputBufferVK* b = d.input_buffer(handle);
  BufferVK* first = b ? store_owned_slot(b->store) : nullptr;
  return first ? first->buffer : VK_NULL_HANDLE;
}

// Resolve pass: the indirect block's buffers into the queue.
void resolve_indirect(DeviceVK& d, CommandQueueVK* q, const IndirectArgs& a) {
  for (u32 handle : {a.buffer, a.count_buffer}) {
    if (!handle || vn::hash::has(q->resolved_inputs, handle)) continue;
    InputBufferVK* b = d.input_buffer(handle);
    if (!b) continue;
    InputSnapVK snap;
    d.snapshot_input(*b, q->resolved_frame, snap, q->resolved_slots, q->resolved_refs);
    vn::hash::set(q->resolved_inputs, handle, snap);
  }
}

// Direct draws: every stream the state reads, bound since the last draw, holds what the draw
// reads; false (with the overrun report) at the first that does not.
bool check_vertex_ranges(DeviceVK& d, const RenderStateVK& s, i64 first, i64 count, i64 instances) {
  const RecordingVK& rec = d.rec;
  const VertexFormat& format = s.desc.format;
  for (i32 i = 0; i < 16; ++i) {
    i64 stride = format.strides[i];
    if (rec.stream_sizes[i] < 0 || stride <= 0) continue;
    const VertexAttribute* reader = nullptr;
    bool per_instance = false;
    for (const VertexAttribute& a : format.attributes) {
      if (a.format == 0 || a.buffer != (u32)i) continue;
      if (!reader) reader = &a;
      per_instance = per_instance || a.rate == 1;
    }
    if (!reader) continue;
    i64 start = per_instance ? 0 : first;
    i64 n = per_instance ? (instances > 1 ? instances : 1) : count;
    i64 needed = stride * (start + n) + rec.stream_offsets[i];
    if (rec.stream_sizes[i] >= needed) continue;
    report_vertex_overrun(VertexOverrun{"vulkan", i, reader->name, needed, rec.stream_sizes[i], start, n, stride,
                                        s.desc.desc.id, s.desc.desc.vertex_format, s.desc.vertex.function,
                                        s.desc.fragment.function});
    spdlog::debug("vorn / render / vulkan / bail detail frame {} slot {} vb {}\n", frame::index(), i,
                  rec.stream_handles[i]);
    i32 kept = std::min(d.resize_count, kVKResizeHistory);
    for (i32 k = 0; k < kept; ++k) {
      const DeviceVK::ResizeEntry& e = d.resize_history[k];
      if (e.handle == rec.stream_handles[i])
        spdlog::debug("vorn / render / vulkan / bail history vb {} frame {} {} -> {}\n", e.handle, e.frame, e.old_size,
                      e.new_size);
    }
    return false;
  }
  return true;
}

constexpr const char* kArgumentBufferLine =
    "vorn / render / vulkan / draw / the indirect argument buffer is not a live gpu input buffer\n";
constexpr const char* kCountBufferLine =
    "vorn / render / vulkan / draw / the indirect count buffer is not a live gpu input buffer\n";

// The indirect argument buffer of a draw, or null with its line.
VkBuffer argument_buffer(DeviceVK& d, CommandQueueVK* q, const IndirectArgs& a) {
  VkBuffer args = indirect_buffer(d, q, a.buffer);
  if (!args) spdlog::error("{}", kArgumentBufferLine);
  return args;
}

// The indirect draw of either kind (stride 0 is the command's size: 16, indexed 20), counted
// by a buffer when the block names one; nothing (with its line) when that buffer is not live.
void issue_indirect(DeviceVK& d, CommandQueueVK* q, VkCommandBuffer vcb, VkBuffer args, const IndirectArgs& a,
                    bool indexed) {
  const vk::Functions& f = vk::fn();
  u32 stride = (i64)a.stride > 0 ? (u32)a.stride : (indexed ? 20u : 16u);
  if (a.count_buffer) {
    VkBuffer counts = indirect_buffer(d, q, a.count_buffer);
    if (!counts) {
      spdlog::error("{}", kCountBufferLine);
      return;
    }
    if (indexed)
      f.CmdDrawIndexedIndirectCount(vcb, args, a.offset, counts, a.count_offset, (u32)a.draw_count, stride);
    else
      f.CmdDrawIndirectCount(vcb, args, a.offset, counts, a.count_offset, (u32)a.draw_count, stride);
  } else if (indexed) {
    f.CmdDrawIndexedIndirect(vcb, args, a.offset, (u32)a.draw_count, stride);
  } else {
    f.CmdDrawIndirect(vcb, args, a.offset, (u32)a.draw_count, stride);
  }
  draw_plot(core::id32("render.draws.frame"), 1);
}

bool known_primitive(u32 primitive) {
  if (primitive <= 4) return true;
  spdlog::error("vorn / render / vulkan / draw / primitive {} is not one of the five, skipping\n", primitive);
  return false;
}

// One pending descriptor write with its infos kept alongside.
struct DescriptorWrites {
  static constexpr i32 kMax = 16;
  VkWriteDescriptorSet writes[kMax];
  i32 count = 0;
  void add(VkDescriptorSet set, u32 binding, u32 element, u32 n, VkDescriptorType type,
           const VkDescriptorBufferInfo* buffer, const VkDescriptorImageInfo* images) {
    if (count == kMax) flush();
    VkWriteDescriptorSet& w = writes[count++];
    w = vk::make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstSet = set;
    w.dstBinding = binding;
    w.dstArrayElement = element;
    w.descriptorCount = n;
    w.descriptorType = type;
    w.pBufferInfo = buffer;
    w.pImageInfo = images;
  }
  VkDevice device = VK_NULL_HANDLE;
  void flush() {
    if (count) vk::fn().UpdateDescriptorSets(device, (u32)count, writes, 0, nullptr);
    count = 0;
  }
};

}  // namespace vk_draw_detail
using namespace vk_draw_detail;

// ---------------------------------------------------------------------------
// Input-buffer snapshots, sync, descriptor sets and fallbacks

void DeviceVK::snapshot_input(InputBufferVK& b, u64 frame, InputSnapVK& out, std::vector<ImageSlotVK>& slots,
                              std::vector<ImageRefVK>& refs) {
  InputBufferStore<BufferVK>& s = b.store;
  out = InputSnapVK{};
  out.copies = s.ring.frames;
  if (BufferVK* c = store_slot(s, frame)) out.copy = *c;
  if (BufferVK* c = store_owned_slot(s)) out.first = *c;
  out.count = s.N;
  out.stride = s.stride;
  out.storage = b.storage;
  out.vertex = b.vertex;
  out.key = s.vars.count > 0 ? s.vars.items[0].full_name : 0;
  out.library = s.desc[1];
  out.block = s.desc[2];
  out.input = s.desc[3];
  out.first_slot = (u32)slots.size();
  for (const InputImage& img : s.images) {
    if (!img.data) continue;
    ImageSlotVK slot;
    slot.name = img.name;
    slot.flags_name = img.name_flags;
    slot.count = img.count;
    slot.first_ref = (u32)refs.size();
    InputField flags = get_var(s.vars, img.name_flags);
    if (flags.type != MaterialInputType::invalid && flags.type != MaterialInputType::image && flags.offset >= 0)
      slot.flags_offset = flags.offset;
    i32 n = img.count > 1 ? img.count : 1;
    for (i32 k = 0; k < n; ++k) {
      ImageRefVK r;
      if ((i64)(k + 1) * (i64)sizeof(ImageRefVK) <= (i64)img.size) memcpy(&r, img.data + (i64)k * sizeof(r), sizeof(r));
      refs.push_back(r);
    }
    slots.push_back(slot);
    out.slot_count += 1;
  }
}

bool DeviceVK::input_record_sync(InputBufferVK& b, u64 frame) {
  if (b.store.gpu_owned) return false;
  bool synced = store_sync(b.store, frame, [this](BufferVK& slot, const u8* bytes, u64 offset, u64 length) {
    return write_mapped(slot, bytes, offset, length);
  });
  if (synced && slot_check().enabled)
    store_check(b.store, frame, true, [this](BufferVK& slot, u8* out, u64 bytes) {
      if (!slot.info.mapped || bytes > slot.size) return false;
      vkmem::invalidate(memory_allocator, slot.allocation, 0, bytes);
      memcpy(out, slot.info.mapped, bytes);
      return true;
    });
  return synced;
}

VkDescriptorSet DeviceVK::take_descriptor_set(FrameSetsVK* stock, VkDescriptorSetLayout layout, i32 set) {
  FrameVK& fr = frames[frame_index];
  std::lock_guard<std::mutex> lock(descriptor_mutex);
  VkDescriptorSet out = VK_NULL_HANDLE;
  if (stock && stock->sets[set].count > 0) {
    out = vn::array::pop(stock->sets[set]);
  } else {
    auto info = vk::make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = fr.descriptor_pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    vk_check(vk::fn().AllocateDescriptorSets(device, &info, &out));
    frame_pool_sets += 1;
    draw_plot(core::id32("render.descriptor.alloc"), 1);
  }
  draw_plot(core::id32("render.descriptor.used"), 1);
  if (stock) fr.pending_returns.push_back(FrameVK::PendingReturn{&stock->sets[set], out});
  return out;
}

VkDescriptorSet DescriptorCacheVK::find(const u64* key, u32 n, u64 hash) const {
  if (slots.empty()) return VK_NULL_HANDLE;
  const size_t mask = slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    u32 at = slots[i];
    if (!at) return VK_NULL_HANDLE;
    const Entry& e = entries[at - 1];
    if (e.hash == hash && e.words == n && memcmp(words.data() + e.first, key, (size_t)n * sizeof(u64)) == 0)
      return e.set;
  }
}

void DescriptorCacheVK::add(const u64* key, u32 n, u64 hash, VkDescriptorSet set) {
  if ((entries.size() + 1) * 2 > slots.size()) {
    slots.assign(slots.empty() ? 64 : slots.size() * 2, 0u);
    const size_t mask = slots.size() - 1;
    for (u32 k = 0; k < (u32)entries.size(); ++k) {
      size_t i = entries[k].hash & mask;
      while (slots[i]) i = (i + 1) & mask;
      slots[i] = k + 1;
    }
  }
  entries.push_back(Entry{hash, (u32)words.size(), n, set});
  words.insert(words.end(), key, key + n);
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  while (slots[i]) i = (i + 1) & mask;
  slots[i] = (u32)entries.size();
}

void DescriptorCacheVK::clear() {
  entries.clear();
  words.clear();
  std::fill(slots.begin(), slots.end(), 0u);
}

void DeviceVK::return_frame_sets(FrameVK& fr) {
  std::lock_guard<std::mutex> lock(descriptor_mutex);
  for (const FrameVK::PendingReturn& p : fr.pending_returns)
    if (p.list) vn::array::push(*p.list, p.value);
  fr.pending_returns.clear();
  fr.descriptor_cache.clear();
}

VkDescriptorSet DeviceVK::staged_set(i32 set, FrameSetsVK* stock, VkDescriptorSetLayout layout,
                                     const ZEDEFunction* const* stages, i32 stage_count, DescriptorBindingsVK& bound,
                                     bool fallbacks) {
  DescriptorStagingVK& st = descriptor_staging;
  // The key: what the set is made of, then every write into it in order (image infos field by
  // field, as they have padding).
  std::vector<u64>& key = st.key;
  key.clear();
  key.push_back((u64)(uintptr_t)layout);
  key.push_back((u64)(uintptr_t)stock);
  key.push_back((u64)(uintptr_t)stages[0]);
  key.push_back(stage_count > 1 ? (u64)(uintptr_t)stages[1] : 0);
  key.push_back(((u64)(u32)set << 1) | (fallbacks ? 1 : 0));
  for (const DescriptorStagingVK::Write& w : st.writes) {
    if (w.set != set) continue;
    key.push_back(((u64)w.binding << 32) | w.count);
    key.push_back((u64)w.type);
    for (u32 e = 0; e < w.count; ++e) {
      if (w.image) {
        const VkDescriptorImageInfo& info = st.images[w.first + e];
        key.push_back((u64)(uintptr_t)info.sampler);
        key.push_back((u64)(uintptr_t)info.imageView);
        key.push_back((u64)info.imageLayout);
      } else {
        const VkDescriptorBufferInfo& info = st.buffers[w.first + e];
        key.push_back((u64)(uintptr_t)info.buffer);
        key.push_back(info.offset);
        key.push_back(info.range);
      }
    }
  }
  u64 hash = 0x9e3779b97f4a7c15ull;
  for (u64 w : key) {
    hash = (hash ^ w) * 0xbf58476d1ce4e5b9ull;
    hash ^= hash >> 29;
  }
  DescriptorCacheVK& cache = frames[frame_index].descriptor_cache;
  if (VkDescriptorSet hit = cache.find(key.data(), (u32)key.size(), hash)) return hit;

  VkDescriptorSet out = take_descriptor_set(stock, layout, set);
  DescriptorWrites writes;
  writes.device = device;
  for (const DescriptorStagingVK::Write& w : st.writes) {
    if (w.set != set) continue;
    writes.add(out, w.binding, 0, w.count, w.type, w.image ? nullptr : &st.buffers[w.first],
               w.image ? &st.images[w.first] : nullptr);
  }
  writes.flush();
  if (fallbacks) {
    VkDescriptorSet sets[4] = {};
    bool only[4] = {false, false, false, false};
    sets[set] = out;
    only[set] = true;
    write_fallbacks(stages, stage_count, sets, only, bound);
  }
  cache.add(key.data(), (u32)key.size(), hash, out);
  return out;
}

RenderStateVK* DeviceVK::replay_render_state(u32 handle) {
  if (!render_states) return nullptr;
  const u64 removals = render_states->removals();
  if (rec.state_record && rec.state_handle == handle && rec.state_removals == removals) return rec.state_record;
  RenderStateVK* s = render_states->get(handle);
  rec.state_handle = handle;
  rec.state_record = s;
  rec.state_removals = removals;
  return s;
}

void DeviceVK::create_fallbacks() {
  ImageDesc d;
  d.id = strings::initialized() ? strings::add("fallback image") : core::id32("fallback image");
  d.type = (u32)ImageType::image2D;
  d.format = (u32)PixelFormat::rgba8Unorm;
  d.width = d.height = 1;
  d.usage = 3;  // sampled and storage
  create_image(&fallback_image, d);
  auto info = vk::make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.magFilter = info.minFilter = VK_FILTER_NEAREST;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  vk_check(vk::fn().CreateSampler(device, &info, nullptr, &fallback_sampler));
  create_gpu_buffer(fallback_buffer, kVKFallbackBufferBytes,
                    VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                        VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                    "fallback buffer");
  fill_buffer(this, fallback_buffer, 0);
}

void DeviceVK::destroy_fallbacks() {
  if (fallback_sampler) vk::fn().DestroySampler(device, fallback_sampler, nullptr);
  fallback_sampler = VK_NULL_HANDLE;
  if (fallback_buffer.buffer) destroy_buffer(fallback_buffer);
  fallback_buffer = BufferVK{};
}

void DeviceVK::write_fallbacks(const ZEDEFunction* const* stages, i32 count, const VkDescriptorSet sets[4],
                               const bool bound_sets[4], DescriptorBindingsVK& bound) {
  ImageVK* fallback = image_record(fallback_image);
  if (!fallback || !fallback_buffer.buffer) return;
  VkDescriptorImageInfo infos[64];
  for (VkDescriptorImageInfo& info : infos) info = VkDescriptorImageInfo{fallback_sampler, fallback->view, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorBufferInfo uniform{fallback_buffer.buffer, 0,
                                 std::min<VkDeviceSize>(kVKFallbackBufferBytes, properties.limits.maxUniformBufferRange)};
  VkDescriptorBufferInfo storage{fallback_buffer.buffer, 0, kVKFallbackBufferBytes};
  DescriptorWrites writes;
  writes.device = device;
  for (i32 s = 0; s < count; ++s) {
    if (!stages[s]) continue;
    for (const ZEDEInput* in : stages[s]->inputs) {
      if (!in) continue;
      i32 set = vk_input_set(in);
      if (set < 0 || set > 3 || !bound_sets[set]) continue;
      const vn::Array<ZEDEResource>* uniforms = vk_input_resources(in, "Uniform");
      if (uniforms && uniforms->count > 0 && uniforms->items[0].binding >= 0) {
        u32 binding = (u32)uniforms->items[0].binding;
        if (!bound.written(set, binding)) {
          bool is_storage = in->is_buffer >= 2;
          writes.add(sets[set], binding, 0, 1,
                     is_storage ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                     is_storage ? &storage : &uniform, nullptr);
          bound.mark(set, binding, 1);
        }
      }
      for (const ImageKindVK& kind : kVKImageKinds) {
        const vn::Array<ZEDEResource>* list = vk_input_resources(in, kind.name);
        if (!list) continue;
        for (const ZEDEResource& r : *list) {
          if (r.binding < 0) continue;
          u32 total = std::min<u32>(r.array > 1 ? (u32)r.array : 1u, 64u);
          u32 done = bound.written(set, (u32)r.binding);
          if (done >= total) continue;
          writes.add(sets[set], (u32)r.binding, done, total - done, kind.type, nullptr, infos);
          bound.mark(set, (u32)r.binding, total);
        }
      }
    }
  }
  writes.flush();
}

// ---------------------------------------------------------------------------
// Render state

void vk_cmd_set_render_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceVK*)device;
  RecordingVK& rec = d->rec;
  VORN_ASSERT_MSG(d->frame_index != -1, "getting a frame before frame index is ready");
  u32 handle = ((const CmdSetRenderState*)payload)->state;
  RenderStateVK* s = d->replay_render_state(handle);
  if (!s) {
    spdlog::error("vorn / render / vulkan / set_render_state / stale render state handle {} - bailing draw\n", handle);
    rec.render_state = 0;
    return;
  }
  const char* basis = strings::filled_text_or(s->desc.desc.id, "<unknown>");
  for (u32 i = 0; i < s->pipeline_count; ++i) {
    if (d->debug_pass >= 2) {
      spdlog::info(
          "vorn / render / vulkan / check compatible render pipeline for current render pass:\n             key for "
          "pass: `{}`\n             checking pipeline key: `{}`\n             current pass name: `{}` \n          "
          "   basis id: `{}`\n             fragment id: `{}`\n             vertex id: `{}`\n",
          rec.pass.compat_key, s->keys[i], strings::filled_text_or(rec.pass.name, "<unknown>"), basis, fn_name(s->functions[1]),
          fn_name(s->functions[0]));
      log_compat_key("check", s->key_data[i]);
    }
    if (s->keys[i] != rec.pass.compat_key || !s->pipelines[i]) continue;
    VkCommandBuffer vcb = DeviceVK::recording(cb);
    rec.bound.use(vcb);
    if (rec.bound.pipeline(VK_PIPELINE_BIND_POINT_GRAPHICS, s->pipelines[i]))
      vk::fn().CmdBindPipeline(vcb, VK_PIPELINE_BIND_POINT_GRAPHICS, s->pipelines[i]);
    draw_plot(core::id32("render.pipeline.frame"), 1);
    rec.render_state = handle;
    return;
  }
  rec.render_state = 0;
  i32 cap = settings::initialized() ? settings::get_int32(kVKPassErrorCapSetting, 10) : 10;
  i32 reported = vn::hash::get(d->pass_error_counts, rec.pass.key, 0);
  if (reported >= cap) return;
  vn::hash::set(d->pass_error_counts, rec.pass.key, reported + 1);
  spdlog::error(
      "vorn / render / vulkan / error: no compatible render pipeline for current render pass. use "
      "engine.render.vulkan.debug.pass = 1/2 setting to debug further\n             current pass name: `{}`\n      "
      "       pass compat key: `{}`\n             basis id: `{}`\n             fragment id: `{}`\n             "
      "vertex id: `{}`\n",
      strings::filled_text_or(rec.pass.name, "<unknown>"), rec.pass.compat_key, basis, fn_name(s->functions[1]),
      fn_name(s->functions[0]));
  spdlog::info("            color formats\n");
  for (i32 i = 0; i < 4; ++i)
    spdlog::info("              - color {} - {}\n", i, vk_format_name(rec.pass.color_formats[i]));
  spdlog::info("              - depth stencil {}\n", vk_format_name(rec.pass.depth_format));
}

// ---------------------------------------------------------------------------
// Vertex streams

void vk_cmd_set_vertex_buffer(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  auto* d = (DeviceVK*)device;
  auto* q = static_cast<CommandQueueVK*>(cb->_queue);
  const auto* p = (const CmdSetVertexBuffer*)payload;
  u64 key = stream_key(p->buffer, (u32)p->kind);
  if (mode == 0) {
    BufferVK b = live_stream(*d, p->buffer, p->kind);
    if (b.buffer) vn::hash::set(q->resolved_buffers, key, b);
    return;
  }
  BufferVK b = q->resolved ? vn::hash::get(q->resolved_buffers, key, BufferVK{}) : live_stream(*d, p->buffer, p->kind);
  if (!b.buffer) return;
  RecordingVK& rec = d->rec;
  if (p->slot < 16) {
    rec.stream_sizes[p->slot] = (i64)b.size;
    rec.stream_offsets[p->slot] = (i64)(i32)p->offset;
    rec.stream_handles[p->slot] = p->buffer;
  }
  VkDeviceSize offset = (VkDeviceSize)(i64)(i32)p->offset;
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  rec.bound.use(vcb);
  if (rec.bound.vertex_buffer(p->slot, b.buffer, offset))
    vk::fn().CmdBindVertexBuffers(vcb, p->slot, 1, &b.buffer, &offset);
  draw_plot(core::id32("render.vb.frame"), 1);
}

// ---------------------------------------------------------------------------
// Draws

void vk_cmd_draw(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  auto* d = (DeviceVK*)device;
  auto* q = static_cast<CommandQueueVK*>(cb->_queue);
  const auto* p = (const CmdDraw*)payload;
  if (mode == 0) {
    resolve_indirect(*d, q, p->indirect);
    return;
  }
  RecordingVK& rec = d->rec;
  if (!rec.render_state) {
    spdlog::trace("vorn / render / vulkan / skipped render draw cmd because current state is null (invalid render pass)?\n");
    return;
  }
  RenderStateVK* s = d->replay_render_state(rec.render_state);
  if (!s) {
    spdlog::error("vorn / render / vulkan / draw / stale render state handle {} - bailing draw\n", rec.render_state);
    rec.render_state = 0;
    return;
  }
  if (!known_primitive(p->primitive)) {
    rec.reset_streams();
    return;
  }
  const vk::Functions& f = vk::fn();
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  rec.bound.use(vcb);
  if (rec.bound.primitive((VkPrimitiveTopology)p->primitive))
    f.CmdSetPrimitiveTopology(vcb, (VkPrimitiveTopology)p->primitive);
  const IndirectArgs& a = p->indirect;
  if (a.buffer && (i64)a.draw_count > 0) {
    VkBuffer args = argument_buffer(*d, q, a);
    if (!args) {
      rec.reset_streams();
      return;
    }
    issue_indirect(*d, q, vcb, args, a, false);
    rec.reset_streams();
    return;
  }
  i64 first = (i64)p->first, count = (i64)p->count, instances = (i64)p->instance_count;
  if (!check_vertex_ranges(*d, *s, first, count, instances)) {
    rec.reset_streams();
    return;
  }
  f.CmdDraw(vcb, (u32)count, (u32)instances, (u32)first, 0);
  rec.reset_streams();
  plot_draw(count, instances);
}

void vk_cmd_draw_indexed(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  auto* d = (DeviceVK*)device;
  auto* q = static_cast<CommandQueueVK*>(cb->_queue);
  const auto* p = (const CmdDrawIndexed*)payload;
  if (mode == 0) {
    if (BufferVK* b = d->buffer_record(p->index_buffer)) vn::hash::set(q->resolved_buffers, p->index_buffer, *b);
    resolve_indirect(*d, q, p->indirect);
    return;
  }
  RecordingVK& rec = d->rec;
  if (!rec.render_state) {
    spdlog::trace(
        "vorn / render / vulkan / skipped render draw indexed cmd because current state is null (invalid render "
        "pass)?\n");
    return;
  }
  if (!known_primitive(p->primitive) || p->index_type > 2) {
    rec.reset_streams();
    return;
  }
  const vk::Functions& f = vk::fn();
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  rec.bound.use(vcb);
  if (rec.bound.primitive((VkPrimitiveTopology)p->primitive))
    f.CmdSetPrimitiveTopology(vcb, (VkPrimitiveTopology)p->primitive);
  BufferVK index;
  if (q->resolved) {
    index = vn::hash::get(q->resolved_buffers, p->index_buffer, BufferVK{});
  } else if (BufferVK* b = d->buffer_record(p->index_buffer)) {
    index = *b;
  }
  static constexpr VkIndexType kTypes[3] = {VK_INDEX_TYPE_UINT8_EXT, VK_INDEX_TYPE_UINT16, VK_INDEX_TYPE_UINT32};
  static constexpr i64 kIndexBytes[3] = {1, 2, 4};
  VkIndexType type = kTypes[p->index_type];
  const IndirectArgs& a = p->indirect;
  if (a.buffer && (i64)a.draw_count > 0) {
    VkBuffer args = argument_buffer(*d, q, a);
    if (!args) {
      rec.reset_streams();
      return;
    }
    // An index buffer that was not live when the queue was resolved draws nothing.
    if (!index.buffer) {
      rec.reset_streams();
      return;
    }
    if (rec.bound.index(index.buffer, p->offset, type)) f.CmdBindIndexBuffer(vcb, index.buffer, p->offset, type);
    draw_plot(core::id32("render.ib.frame"), 1);
    issue_indirect(*d, q, vcb, args, a, true);
    rec.reset_streams();
    return;
  }
  i64 count = (i64)p->count, instances = (i64)p->instance_count;
  i64 needed = (i64)p->offset + count * kIndexBytes[p->index_type];
  if (!index.buffer || needed > (i64)index.size) {
    spdlog::debug("vorn / render / vulkan / index buffer needs {} bytes for {} indices, has {} - bailing draw\n", needed,
                  count, index.size);
    rec.reset_streams();
    return;
  }
  if (rec.bound.index(index.buffer, p->offset, type)) f.CmdBindIndexBuffer(vcb, index.buffer, p->offset, type);
  draw_plot(core::id32("render.ib.frame"), 1);
  f.CmdDrawIndexed(vcb, (u32)count, (u32)instances, 0, 0, 0);
  rec.reset_streams();
  plot_draw(count, instances);
}

// ---------------------------------------------------------------------------
// Input buffers

namespace vk_draw_detail {

using StageMatch = ResourceMatchVK;

bool resource_named(const ZEDEResource& r, ID32 name) {
  if (r.input_id == name && r.input && *r.input) return true;
  return r.name && core::hash_32(r.name, strlen(r.name)) == name;
}

// The first block of the stage with a `kind` resource of that name.
StageMatch find_resource(const ZEDEFunction* fn, const char* kind, ID32 name) {
  StageMatch m;
  if (!fn || !name) return m;
  for (const ZEDEInput* in : fn->inputs) {
    if (!in) continue;
    const vn::Array<ZEDEResource>* list = vk_input_resources(in, kind);
    if (!list) continue;
    for (const ZEDEResource& r : *list) {
      if (r.binding < 0 || !resource_named(r, name)) continue;
      m.found = true;
      m.binding = (u32)r.binding;
      m.set = vk_input_set(in);
      m.storage = in->is_buffer >= 2;
      m.count = r.array > 1 ? (u32)r.array : 1u;
      return m;
    }
  }
  return m;
}

// find_resource through the replay's memo.
StageMatch find_resource(RecordingVK& rec, const ZEDEFunction* fn, const char* kind, ID32 name) {
  for (u32 i = 0; i < rec.match_count; ++i) {
    const RecordingVK::MatchMemo& e = rec.matches[i];
    if (e.fn == fn && e.kind == kind && e.name == name) return e.match;
  }
  StageMatch m = find_resource(fn, kind, name);
  rec.matches[rec.match_next] = RecordingVK::MatchMemo{fn, kind, name, m};
  rec.match_next = (rec.match_next + 1) % RecordingVK::kMatchMemo;
  if (rec.match_count < RecordingVK::kMatchMemo) rec.match_count += 1;
  return m;
}

constexpr const char* kUniform = "Uniform";

const char* stage_status(const StageMatch& m) {
  return !m.found ? "does not declare it" : (m.storage ? "declares it storage" : "declares it uniform");
}

}  // namespace vk_draw_detail

void vk_cmd_set_input_buffers(Device* device, CommandBuffer* cb, const void* payload, i32 mode) {
  auto* d = (DeviceVK*)device;
  auto* q = static_cast<CommandQueueVK*>(cb->_queue);
  const auto* p = (const CmdSetInputBuffers*)payload;
  if (mode == 0) {
    for (u64 i = 0; i < p->count; ++i) {
      u32 handle = p->bindings[i].buffer;
      InputBufferVK* b = handle ? d->input_buffer(handle) : nullptr;
      if (!b) continue;
      if (!vn::hash::has(q->resolved_inputs, handle)) {
        InputSnapVK snap;
        d->snapshot_input(*b, q->resolved_frame, snap, q->resolved_slots, q->resolved_refs);
        vn::hash::set(q->resolved_inputs, handle, snap);
      }
      d->input_record_sync(*b, q->resolved_frame);
    }
    return;
  }
  RecordingVK& rec = d->rec;
  // The target: the compute state while one is bound, else the render state.
  VkPipelineBindPoint point = VK_PIPELINE_BIND_POINT_GRAPHICS;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  const VkDescriptorSetLayout* set_layouts = nullptr;
  FrameSetsVK* const* stocks = nullptr;
  const ZEDEFunction* stages[2] = {nullptr, nullptr};
  bool compute = rec.compute_state != 0;
  if (compute) {
    ComputeStateVK* c = d->compute_state(rec.compute_state);
    if (!c) {
      spdlog::error("vorn / render / vulkan / set_input_buffers / stale compute state handle {} - bailing draw\n",
                    rec.compute_state);
      rec.compute_state = 0;
      return;
    }
    if (!c->state) {
      spdlog::error("vorn / render / vulkan / invalid compute state when setting input buffer?\n");
      return;
    }
    point = VK_PIPELINE_BIND_POINT_COMPUTE;
    layout = c->layout;
    set_layouts = c->set_layouts;
    stocks = c->frame_sets;
    stages[0] = c->function;
  } else {
    if (!rec.render_state) {
      spdlog::trace(
          "vorn / render / vulkan / skipped render set input buffers cmd because current state is null (invalid render "
          "pass)?\n");
      return;
    }
    RenderStateVK* s = d->replay_render_state(rec.render_state);
    if (!s) {
      spdlog::error("vorn / render / vulkan / set_input_buffers / stale render state handle {} - bailing draw\n",
                    rec.render_state);
      rec.render_state = 0;
      return;
    }
    if (s->valid != 1) {
      spdlog::error("vorn / render / vulkan / invalid render state when setting input buffer?\n");
      return;
    }
    layout = s->layout;
    set_layouts = s->set_layouts;
    stocks = s->frame_sets;
    stages[0] = s->functions[0];
    stages[1] = s->functions[1];
    if (spdlog::should_log(spdlog::level::trace))
      spdlog::trace("vorn / render / vulkan / setting input buffers for... `{}` vert `{}` fragment `{}`\n",
                    strings::filled_text_or(s->desc.desc.id, "<unknown>"), fn_name(stages[0]), fn_name(stages[1]));
  }
  VORN_ASSERT_MSG(d->frame_index != -1, "getting a frame before frame index is ready");
  const i32 stage_count = compute ? 1 : 2;
  FrameSetsVK* stock = stocks[d->frame_index];
  bool written[4] = {false, false, false, false};
  DescriptorBindingsVK bound;
  DescriptorStagingVK& staged = d->descriptor_staging;
  staged.clear();
  VkDescriptorImageInfo image_infos[64];
  const bool full_sets = !d->update_after_bind;

  for (u64 i = 0; i < p->count; ++i) {
    const InputBinding& item = p->bindings[i];
    if (!item.buffer) continue;
    InputSnapVK scratch;
    const std::vector<ImageSlotVK>* slots = nullptr;
    const std::vector<ImageRefVK>* refs = nullptr;
    const InputSnapVK* b = input_snap(*d, q, item.buffer, scratch, &slots, &refs);
    if (!b) {
      spdlog::warn("vorn / render / vulkan / set_input_buffers / stale input_buffer handle {} at slot {} - bailing draw\n",
                   item.buffer, i);
      rec.render_state = 0;
      return;
    }
    if (!q->resolved)
      if (InputBufferVK* live = d->input_buffer(item.buffer)) d->input_record_sync(*live, frame_value(*d, q));

    if (b->copies > 0 && b->copy.buffer) {
      StageMatch m[2];
      for (i32 s = 0; s < stage_count; ++s) m[s] = find_resource(rec, stages[s], kUniform, b->key);
      bool as_storage = m[0].storage || m[1].storage;
      if ((m[0].found || m[1].found) && b->storage != as_storage &&
          !vn::hash::has(d->layout_mismatch_reported, item.buffer)) {
        vn::hash::set(d->layout_mismatch_reported, item.buffer, (u8)1);
        spdlog::warn(
            "vorn / render / vulkan / set_input_buffers / input buffer `{}` of type `{}` from `{}` was created as {} "
            "but the shader binds it as {}, the element stride will not agree. `{}` {}, `{}` {}\n",
            strings::filled_text_or(b->input, "?"), strings::filled_text_or(b->block, "?"), strings::filled_text_or(b->library, "?"),
            b->storage ? "storage" : "uniform", as_storage ? "storage" : "uniform", fn_name(stages[0]),
            stage_status(m[0]), stage_count > 1 ? fn_name(stages[1]) : "no second stage",
            stage_count > 1 ? stage_status(m[1]) : "");
      }
      i64 c = b->count, stride = b->stride;
      i64 first = std::min(std::max(c - 1, (i64)0), std::max((i64)(i32)item.index, (i64)0));
      i64 n = 1;
      if (as_storage) {
        i64 wanted = (i32)item.count;
        n = (wanted <= 0 || wanted > c - first) ? c - first : wanted;
      }
      for (i32 s = 0; s < stage_count; ++s) {
        if (!m[s].found || m[s].set < 0 || m[s].set > 3) continue;
        staged.add_buffer(m[s].set, m[s].binding,
                          m[s].storage ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                          VkDescriptorBufferInfo{b->copy.buffer, (VkDeviceSize)(first * stride),
                                                 (VkDeviceSize)(n * stride)});
        written[m[s].set] = true;
        bound.mark(m[s].set, m[s].binding, 1);
      }
    }

    for (u32 k = 0; k < b->slot_count; ++k) {
      const ImageSlotVK& slot = (*slots)[b->first_slot + k];
      i32 n = slot.count > 1 ? slot.count : 1;
      const ImageRefVK* r = refs->data() + slot.first_ref;
      // The elements before the first dead one are bound; the rest are left to the fallbacks
      // (every descriptor of a set must be written where the device has no partial binding).
      i32 live = 0;
      while (live < n && r[live].valid && d->image_record(r[live].image)) ++live;
      if (live < n) spdlog::trace("invalid image being set to input `{}`\n", strings::filled_text_or(slot.name, "?"));
      if (live == 0) continue;
      if (slot.flags_offset >= 0 && b->copy.info.mapped && (u64)slot.flags_offset + 4 <= b->copy.size) {
        const ImageDesc& desc = d->image_record(r[0].image)->desc;
        u32 value = desc.usage | desc.file_flags;
        d->write_mapped(b->copy, (const u8*)&value, (u64)slot.flags_offset, 4);
      }
      const i32 infos = std::min(live, 64);
      for (i32 e = 0; e < infos; ++e) {
        SamplerVK* sampler = r[e].sampler ? d->sampler(r[e].sampler) : nullptr;
        image_infos[e] = VkDescriptorImageInfo{sampler ? sampler->sampler : d->fallback_sampler,
                                               d->image_record(r[e].image)->view, VK_IMAGE_LAYOUT_GENERAL};
      }
      bool any = false;
      for (const char* kind : {"ImageAndSampler", "ImageStorage"}) {
        bool sampled = kind[5] == 'A';
        for (i32 s = 0; s < stage_count; ++s) {
          StageMatch m = find_resource(rec, stages[s], kind, slot.name);
          if (!m.found || m.set < 0 || m.set > 3) continue;
          any = true;
          // Never past the binding's own descriptors: a longer list is cut to the shader's array.
          const u32 written_count = std::min((u32)infos, m.count);
          staged.add_images(m.set, m.binding,
                            sampled ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                            image_infos, written_count);
          written[m.set] = true;
          bound.mark(m.set, m.binding, written_count);
        }
      }
      if (!any && compute)
        spdlog::warn("vorn / render / vk / warn / image `{}` has no matching ImageAndSampler or ImageStorage binding "
                     "(compute)\n",
                     strings::filled_text_or(slot.name, "?"));
    }
  }

  static const char* const kStageWords[2] = {"vertex", "fragment"};
  for (i32 s = 0; s < stage_count && spdlog::should_log(spdlog::level::trace); ++s) {
    if (!stages[s]) continue;
    for (const ZEDEInput* in : stages[s]->inputs) {
      if (!in) continue;
      i32 set = vk_input_set(in);
      if (set < 0 || set > 3 || written[set]) continue;
      spdlog::trace(
          "vorn / render / vulkan / descriptors / {} declares set {} for input `{}` of type `{}`, nothing in this draw "
          "wrote it\n",
          compute ? "compute" : kStageWords[s], set, in->name ? in->name : "?", in->type ? in->type : "?");
    }
  }

  // Without partially-bound descriptors every descriptor of a set that is bound gets written:
  // what no item wrote takes the fallbacks.
  VkCommandBuffer vcb = DeviceVK::recording(cb);
  rec.bound.use(vcb);
  for (i32 k = 0; k < 4; ++k) {
    if (!written[k]) continue;
    VkDescriptorSet set = d->staged_set(k, stock, set_layouts[k], stages, stage_count, bound,
                                         full_sets && d->fallback_image != 0);
    if (rec.bound.set(point, layout, (u32)k, set))
      vk::fn().CmdBindDescriptorSets(vcb, point, layout, (u32)k, 1, &set, 0, nullptr);
  }
}

}  // namespace vorn::render::backend
