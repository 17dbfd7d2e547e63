#include "core/runtime/render/backend/recording/vorn.render.backend.recording.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::backend {

namespace {

template <CommandKind K>
void record_handler(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  static_cast<DeviceRecording*>(device)->on_command(K, payload, mode);
}

template <u32... I>
void fill_handlers(std::integer_sequence<u32, I...>) {
  ((g_command_handlers[I] = &record_handler<(CommandKind)I>), ...);
}

bool slot_alloc(DeviceRecording::Slot& slot, i32 size) {
  slot.data = (u8*)calloc(1, (size_t)size);
  slot.size = slot.data ? size : 0;
  return slot.data != nullptr;
}

void slot_release(DeviceRecording::Slot& slot) {
  free(slot.data);
  slot.data = nullptr;
  slot.size = 0;
}

// Image fields keep their bindings (three u32 per element) beside the store.
void recording_free_images(vn::Allocator* a, InputBufferStore<DeviceRecording::Slot>& s) {
  for (InputImage& img : s.images)
    if (img.data) {
      a->deallocate(img.data);
      img.data = nullptr;
    }
}

bool slot_upload(DeviceRecording::Slot& slot, const u8* bytes, u64 offset, u64 length) {
  if (!slot.data || offset + length > (u64)slot.size) return false;
  memcpy(slot.data + offset, bytes, length);
  return true;
}

}  // namespace

DeviceRecording::DeviceRecording() { allocator_ = vn::create_scoped("render_device", __FILE__, __LINE__); }

DeviceRecording::~DeviceRecording() {
  for (auto& [handle, rec] : inputs_) {
    store_retire(*rec.store, slot_release);
    recording_free_images(allocator_, *rec.store);
    VN_DELETE(allocator_, rec.store);
  }
  inputs_.clear();
  if (allocator_) vn::destroy_scoped(allocator_);
  allocator_ = nullptr;
}

void DeviceRecording::init(const runtime::game::bind::WindowDesc&) {
  fill_handlers(std::make_integer_sequence<u32, kCommandKinds>{});
}

void DeviceRecording::set_capability(ID32 capability, bool on) {
  if (on)
    capabilities_.insert(capability);
  else
    capabilities_.erase(capability);
}

bool DeviceRecording::supports(ID32 capability) { return capabilities_.count(capability) != 0; }

std::vector<CommandKind> DeviceRecording::kinds() const {
  std::vector<CommandKind> out;
  for (const Call& c : calls_) out.push_back(c.kind);
  return out;
}

void DeviceRecording::on_command(CommandKind kind, const void* payload, i32 mode) {
  Call call{kind, mode, {}};
  u32 n = command_payload_bytes(kind, payload);
  call.payload.assign((const u8*)payload, (const u8*)payload + n);
  calls_.push_back(std::move(call));
}

u32 DeviceRecording::next_handle() { return ++handle_; }

Queue* DeviceRecording::create_queue(u8 kind) {
  Queue* q = VN_NEW(allocator_, Queue, this, allocator_);
  if (!q) return nullptr;
  q->one_off = kind == 1 ? 1 : 0;
  live_queues += 1;
  return q;
}

void DeviceRecording::destroy_queue(Queue* queue) {
  if (!queue) return;
  live_queues -= 1;
  VN_DELETE(allocator_, queue);
}

void DeviceRecording::queue_submit_start(Queue* queue) {
  submit_starts += 1;
  waits.push_back(queue ? queue->wait : 0);
  for (auto& [handle, rec] : inputs_) store_sync(*rec.store, frame_, slot_upload);
}

void DeviceRecording::queue_submit_end(Queue*) {
  submit_ends += 1;
  frame_ += 1;
}

void DeviceRecording::queue_resolve(Queue* queue) {
  for (CommandBuffer* cb : queue->buffers)
    for (Command* c : cb->commands) c->handler(this, cb, c->payload(), 0);
}

// ---------------------------------------------------------------------------
// Input buffers

InputBufferStore<DeviceRecording::Slot>* DeviceRecording::input_store(InputBuffer buffer) {
  auto it = inputs_.find(buffer);
  return it == inputs_.end() ? nullptr : it->second.store;
}

const u8* DeviceRecording::input_slot(InputBuffer buffer, u64 frame) {
  InputBufferStore<Slot>* s = input_store(buffer);
  Slot* slot = s ? store_slot(*s, frame) : nullptr;
  return slot ? slot->data : nullptr;
}

void DeviceRecording::create_input_buffer(InputBuffer* out, const ZEDEInputBlock* block, const InputBufferDesc& desc) {
  *out = 0;
  if (!block || desc.count < 1) return;
  auto* s = VN_NEW(allocator_, InputBufferStore<Slot>, allocator_);
  const char* prefix = strings::initialized() ? strings::find(desc.input) : nullptr;
  i32 size = store_define_fields(*s, *block, prefix ? prefix : "", InputLayoutRule::std140);
  store_define_images(*s, allocator_, *block, prefix ? prefix : "", core::id32("ImageAndSampler"));
  store_define_images(*s, allocator_, *block, prefix ? prefix : "", core::id32("ImageStorage"));
  s->stride = (size + 15) & ~15;
  s->N = (i32)desc.count;
  s->gpu_owned = (desc.usage & BufferUsage::gpu) != 0;
  s->kind = (desc.usage & BufferUsage::storage) ? 1 : 0;
  s->desc[0] = desc.reserved, s->desc[1] = desc.library, s->desc[2] = desc.block, s->desc[3] = desc.input;
  // A block of images alone keeps its bindings and no rows, as on OpenGL.
  const bool images_only = size == 0 && s->images.count > 0;
  if (!images_only && !store_alloc(*s, kInputBufferSlots, slot_alloc)) {
    store_retire(*s, slot_release);
    recording_free_images(allocator_, *s);
    VN_DELETE(allocator_, s);
    return;
  }
  u32 handle = next_handle();
  s->handle = handle;
  inputs_[handle] = InputRecord{s, {0, 0}};
  *out = handle;
}

void DeviceRecording::destroy_input_buffer(InputBuffer buffer) {
  auto it = inputs_.find(buffer);
  if (it == inputs_.end()) return;
  store_retire(*it->second.store, slot_release);
  recording_free_images(allocator_, *it->second.store);
  VN_DELETE(allocator_, it->second.store);
  inputs_.erase(it);
}

void DeviceRecording::input_buffer_set(InputBuffer buffer, ID32 field, const void* value, i32 element) {
  InputBufferStore<Slot>* s = input_store(buffer);
  if (!s || !store_set(*s, field, value, element)) {
    const char* text = strings::initialized() ? strings::find(field) : nullptr;
    spdlog::trace(
        "vorn / render / backend / input buffer failed to set field `{}`, can't find that field. in buffer = {}\n",
        text ? text : "<unknown>", buffer);
  }
}

void DeviceRecording::input_buffer_set_data(InputBuffer buffer, const void* data, i32 bytes, i32 element) {
  InputBufferStore<Slot>* s = input_store(buffer);
  if (!s) return;
  if (s->gpu_owned) {
    spdlog::error(
        "vorn / render / recording / input_buffer_set_data / buffer was created with `BufferUsage::gpu`, which the "
        "cpu does not write. drop the `gpu` usage, or write it from a compute stage\n");
    return;
  }
  store_set_data(*s, data, bytes, element);
}

bool DeviceRecording::input_buffer_get_info(InputBuffer buffer, InputBufferInfo* out) {
  InputBufferStore<Slot>* s = input_store(buffer);
  if (!s || !out) return false;
  store_layout(*s, *out);
  return true;
}

void DeviceRecording::input_buffer_write(InputBuffer buffer, const void* data, i32 bytes, i32 offset) {
  if (InputBufferStore<Slot>* s = input_store(buffer)) store_write(*s, data, bytes, offset);
}

bool DeviceRecording::input_buffer_resize(InputBuffer buffer, i32 count) {
  InputBufferStore<Slot>* s = input_store(buffer);
  if (!s) return false;
  return store_resize(*s, count, kInputBufferSlots, slot_alloc, slot_release);
}

void DeviceRecording::list_resources(vn::Array<ResourceEntry>& out) {
  for (auto& [h, b] : vertex_buffers_) vn::array::push(out, ResourceEntry{h, 0, (u64)b.size(), 0, 0, nullptr, nullptr});
  for (auto& [h, b] : index_buffers_) vn::array::push(out, ResourceEntry{h, 0, (u64)b.size(), 0, 0, nullptr, nullptr});
  for (auto& [h, img] : images_) {
    u64 bytes = 0;
    for (auto& l : img.levels) bytes += l.size();
    vn::array::push(out, ResourceEntry{h, img.desc.id, bytes, 1, 0, nullptr, nullptr});
  }
  for (auto& [h, rec] : inputs_) {
    rec.listed = counts_report(rec.store->counts, frame::index());
    vn::array::push(out, ResourceEntry{rec.store->desc[0], 0, (u64)rec.store->N * (u64)rec.store->stride, 2,
                                       (u32)rec.store->N, &rec.listed, nullptr, h});
  }
}

// ---------------------------------------------------------------------------
// Vertex and index buffers

std::vector<u8>* DeviceRecording::buffer_of(std::unordered_map<u32, std::vector<u8>>& pool, u32 handle) {
  auto it = pool.find(handle);
  return it == pool.end() ? nullptr : &it->second;
}

void DeviceRecording::create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes) {
  u32 h = next_handle();
  std::vector<u8>& b = vertex_buffers_[h];
  if (bytes > 0) b.assign(bytes, 0);
  if (data && bytes > 0) memcpy(b.data(), data, (size_t)bytes);
  *out = h;
}

void DeviceRecording::create_empty_vertex_buffer(VertexBuffer* out) {
  u32 h = next_handle();
  vertex_buffers_[h];
  *out = h;
}

bool DeviceRecording::valid_vertex_buffer(VertexBuffer buffer) { return vertex_buffers_.count(buffer) != 0; }

void DeviceRecording::destroy_vertex_buffer(VertexBuffer buffer) { vertex_buffers_.erase(buffer); }

i32 DeviceRecording::vertex_buffer_get_size(VertexBuffer buffer) {
  std::vector<u8>* b = buffer_of(vertex_buffers_, buffer);
  return b ? (i32)b->size() : 0;
}

void DeviceRecording::vertex_buffer_get_data(VertexBuffer buffer, void* dst, i32 bytes, i32 offset) {
  std::vector<u8>* b = buffer_of(vertex_buffers_, buffer);
  if (!b || !dst || bytes <= 0 || offset < 0 || (u64)offset + (u64)bytes > b->size()) return;
  memcpy(dst, b->data() + offset, (size_t)bytes);
}

void DeviceRecording::vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes) {
  std::vector<u8>* b = buffer_of(vertex_buffers_, buffer);
  if (!b || bytes < 0) return;
  b->assign((size_t)bytes, 0);
  if (data && bytes) memcpy(b->data(), data, (size_t)bytes);
}

void DeviceRecording::vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset,
                                           i32 dst_offset) {
  std::vector<u8>* b = buffer_of(vertex_buffers_, buffer);
  if (!b || !data || bytes <= 0 || src_offset < 0 || dst_offset < 0 || (u64)dst_offset + (u64)bytes > b->size())
    return;
  memcpy(b->data() + dst_offset, data + src_offset, (size_t)bytes);
}

void DeviceRecording::create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) {
  u32 h = next_handle();
  std::vector<u8>& b = index_buffers_[h];
  if (bytes > 0) b.assign(bytes, 0);
  if (data && bytes > 0) memcpy(b.data(), data, (size_t)bytes);
  *out = h;
}

void DeviceRecording::destroy_index_buffer(IndexBuffer buffer) { index_buffers_.erase(buffer); }

bool DeviceRecording::valid_index_buffer(IndexBuffer buffer) { return index_buffers_.count(buffer) != 0; }

i32 DeviceRecording::index_buffer_get_size(IndexBuffer buffer) {
  std::vector<u8>* b = buffer_of(index_buffers_, buffer);
  return b ? (i32)b->size() : 0;
}

void DeviceRecording::index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset) {
  std::vector<u8>* b = buffer_of(index_buffers_, buffer);
  if (!b || !dst || bytes <= 0 || offset < 0 || (u64)offset + (u64)bytes > b->size()) return;
  memcpy(dst, b->data() + offset, (size_t)bytes);
}

void DeviceRecording::index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) {
  std::vector<u8>* b = buffer_of(index_buffers_, buffer);
  if (!b || bytes < 0) return;
  b->assign((size_t)bytes, 0);
  if (data && bytes) memcpy(b->data(), data, (size_t)bytes);
}

void DeviceRecording::index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset,
                                          i32 dst_offset) {
  std::vector<u8>* b = buffer_of(index_buffers_, buffer);
  if (!b || !data || bytes <= 0 || src_offset < 0 || dst_offset < 0 || (u64)dst_offset + (u64)bytes > b->size())
    return;
  memcpy(b->data() + dst_offset, data + src_offset, (size_t)bytes);
}

// ---------------------------------------------------------------------------
// Images

namespace {
void make_levels(ImageDesc const& desc, std::vector<std::vector<u8>>& levels) {
  i32 count = image_mip_count(desc);
  levels.assign((size_t)count, {});
  for (i32 l = 0; l < count; ++l) {
    i32 w = (i32)(desc.width >> l), h = (i32)(desc.height >> l);
    levels[(size_t)l].assign(
        (size_t)pixel_format_data_size(desc.format, w < 1 ? 1 : w, h < 1 ? 1 : h) * (size_t)image_level_slices(desc, l), 0);
  }
}
}  // namespace

void DeviceRecording::create_image(Image* out, const ImageDesc& desc) {
  u32 h = next_handle();
  ImageRecord& rec = images_[h];
  rec.desc = desc;
  make_levels(desc, rec.levels);
  *out = h;
}

void DeviceRecording::destroy_image(Image image) {
  if (!images_.erase(image)) spdlog::error("vorn / render / backend / error / recording / destroying an invalid image? {}\n", image);
}

bool DeviceRecording::valid_image(Image image) { return images_.count(image) != 0; }

char* DeviceRecording::image_get_bytes(Image image, i32* bytes, i32 face) {
  if (bytes) *bytes = 0;
  auto it = images_.find(image);
  if (it == images_.end() || it->second.levels.empty()) return nullptr;
  const ImageDesc& d = it->second.desc;
  const std::vector<u8>& l = it->second.levels[0];
  size_t from = 0, count = l.size();
  if (d.type == (u32)ImageType::imageCube) {
    if (face < 0 || face > 5) {
      spdlog::error("vorn / render / backend / error / recording / image get bytes: cube face {} is outside 0-5\n", face);
      return nullptr;
    }
    count = l.size() / 6;
    from = count * (size_t)face;
  }
  char* out = (char*)malloc(count ? count : 1);
  if (!out) return nullptr;
  if (count) memcpy(out, l.data() + from, count);
  if (bytes) *bytes = (i32)count;
  return out;
}

void DeviceRecording::image_get_size(Image image, i32* width, i32* height) {
  auto it = images_.find(image);
  if (it == images_.end()) {
    spdlog::error("vorn / render / backend / error / recording / image get size on an invalid image? {}\n", image);
    if (width) *width = 0;
    if (height) *height = 0;
    return;
  }
  if (width) *width = (i32)it->second.desc.width;
  if (height) *height = (i32)it->second.desc.height;
}

ImageDesc DeviceRecording::image_get_desc(Image image) {
  auto it = images_.find(image);
  return it == images_.end() ? ImageDesc{} : it->second.desc;
}

void DeviceRecording::image_redefine(Image image, const ImageDesc& desc) {
  auto it = images_.find(image);
  if (it == images_.end()) return;
  it->second.desc = desc;
  make_levels(desc, it->second.levels);
}

void DeviceRecording::image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 slice,
                                   const void* data, i32 bytes) {
  auto it = images_.find(image);
  if (it == images_.end()) return;
  const ImageDesc& d = it->second.desc;
  i32 layers = image_level_slices(d, level);
  if (!image_replace_check(d, image_mip_count(d), layers, x, y, width, height, level, slice, data, bytes)) return;
  image_uploads.push_back({image, x, y, width, height, level, slice, bytes});
  i32 bpp = pixel_format_bytes(d.format);
  if (bpp <= 0) return;  // block formats are not kept
  i32 lw = std::max(1, (i32)(d.width >> level)), lh = std::max(1, (i32)(d.height >> level));
  std::vector<u8>& dst = it->second.levels[(size_t)level];
  u8* at = dst.data() + (size_t)slice * lw * lh * bpp;
  for (i32 row = 0; row < height; ++row)
    memcpy(at + ((size_t)(y + row) * lw + x) * bpp, (const u8*)data + (size_t)row * width * bpp, (size_t)width * bpp);
}

void DeviceRecording::create_sampler_state(SamplerState* out, const SamplerDesc&) {
  samplers_made += 1;
  *out = next_handle();
}

// ---------------------------------------------------------------------------
// Render states

DeviceRecording::StateRecord* DeviceRecording::state_record(RenderState state) {
  auto it = states_.find(state);
  return it == states_.end() ? nullptr : it->second.get();
}

const RenderStateInfo& DeviceRecording::render_state_get_desc(RenderState state) {
  std::lock_guard<std::mutex> lock(states_mutex);
  StateRecord* rec = state_record(state);
  return rec ? rec->info : Device::render_state_get_desc(state);
}

void DeviceRecording::render_state_reserve(RenderState* out, const RenderStateInfo& info) {
  auto rec = std::make_unique<StateRecord>();
  rec->info = info;
  std::lock_guard<std::mutex> lock(states_mutex);
  *out = next_handle();
  states_[*out] = std::move(rec);
}

void* DeviceRecording::render_state_staging(RenderState state) {
  std::lock_guard<std::mutex> lock(states_mutex);
  StateRecord* rec = state_record(state);
  return rec ? rec->staging : nullptr;
}

void DeviceRecording::build_render_state(RenderState state, const RenderStateInfo& info,
                                         const ZEDELibrary* const libraries[3], RenderStateBuild* build) {
  // One pipeline per pass usage and distinct topology class (points; lines; triangles).
  bool classes[3] = {false, false, false};
  for (u32 i = 0; i < info.desc.primitive_count && i < kBasisPrimitives; ++i) {
    u32 p = info.desc.primitives[i];
    classes[p == 0 ? 0 : (p <= 2 ? 1 : 2)] = true;
  }
  if (info.desc.primitive_count == 0) classes[2] = true;
  i32 kinds = (i32)classes[0] + (i32)classes[1] + (i32)classes[2];
  i32 passes = build && build->pass_usages ? (i32)build->pass_usages->count : 1;
  std::lock_guard<std::mutex> lock(states_mutex);
  StateRecord* rec = state_record(state);
  if (!rec) return;
  rec->info = info;
  rec->built = libraries && libraries[0] != nullptr;
  for (int i = 0; i < 3; ++i) rec->libraries[i] = libraries ? libraries[i] : nullptr;
  rec->pipelines = rec->built ? kinds * (passes > 0 ? passes : 1) : 0;
  rec->published = false;
  rec->builds += 1;
  if (build) build->pipelines = rec->pipelines;
}

void DeviceRecording::publish_render_state(RenderState state) {
  std::lock_guard<std::mutex> lock(states_mutex);
  if (StateRecord* rec = state_record(state)) rec->published = rec->built;
}

bool DeviceRecording::render_state_ready(RenderState state) {
  std::lock_guard<std::mutex> lock(states_mutex);
  StateRecord* rec = state_record(state);
  return rec && rec->published;
}

i32 DeviceRecording::render_state_pipeline_count(RenderState state) {
  std::lock_guard<std::mutex> lock(states_mutex);
  StateRecord* rec = state_record(state);
  return rec ? rec->pipelines : 0;
}

void DeviceRecording::create_compute_state(RenderState* out, u64 key, const ZEDELibrary* library) {
  *out = 0;
  if (!library) return;
  auto it = compute_states.find(key);
  if (it != compute_states.end()) {
    *out = it->second;
    return;
  }
  std::lock_guard<std::mutex> lock(states_mutex);
  *out = next_handle();
  compute_states[key] = *out;
}

}  // namespace vorn::render::backend
