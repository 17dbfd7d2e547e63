#pragma once

// A device for headless checks: it keeps what it is given on the CPU, hands out non-zero
// handles, answers the capabilities a check switches on, and logs every command it
// replays (kind, mode and a copy of the payload), so a recorded sequence can be read back.
// Its input buffers are input-buffer stores laid out with the std140 rule.

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.input.buffer.h"

namespace vorn::render::backend {

class DeviceRecording final : public Device {
 public:
  struct Call {
    CommandKind kind;
    i32 mode;
    std::vector<u8> payload;
  };
  struct Slot {
    u8* data;
    i32 size;
  };

  DeviceRecording();
  ~DeviceRecording() override;

  // Test controls.
  void set_capability(ID32 capability, bool on);
  const std::vector<Call>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  // The kinds of the logged calls, in order.
  std::vector<CommandKind> kinds() const;
  u32 submit_starts = 0;
  std::vector<u8> waits;  // each submitted queue's wait flag, in order
  u32 submit_ends = 0;
  u32 live_queues = 0;
  SwapchainFormats formats{(u32)PixelFormat::rgba8Unorm, 1, (u32)PixelFormat::depth32Float, 1};
  // The store behind an input buffer, null when none.
  InputBufferStore<Slot>* input_store(InputBuffer buffer);
  // Bytes of slot `frame` of an input buffer as last synced at a queue submission.
  const u8* input_slot(InputBuffer buffer, u64 frame);
  u32 live_images() const { return (u32)images_.size(); }
  u32 live_vertex_buffers() const { return (u32)vertex_buffers_.size(); }
  u32 live_input_buffers() const { return (u32)inputs_.size(); }
  u32 samplers_made = 0;
  // Compute dispatches made at once, and the mip-map library last handed over.
  struct Dispatch {
    const ZEDELibrary* library;
    ID32 function;
    i32 x, y, z;
  };
  std::vector<Dispatch> dispatches;
  const ZEDELibrary* mipmap_library = nullptr;
  // Image uploads that reached the device (after its checks), mip generations and upload batches.
  struct ImageUpload {
    Image image;
    i32 x, y, width, height, level, slice, bytes;
  };
  std::vector<ImageUpload> image_uploads;
  std::vector<Image> mipmaps_generated;
  u32 upload_begins = 0;
  u32 upload_ends = 0;
  void on_command(CommandKind kind, const void* payload, i32 mode);

  void init(const runtime::game::bind::WindowDesc& window) override;
  void shutdown() override {}
  void tick() override {}
  void upload_begin() override { upload_begins += 1; }
  void upload_end() override { upload_ends += 1; }

  Queue* create_queue(u8 kind) override;
  void destroy_queue(Queue* queue) override;
  void queue_submit_start(Queue* queue) override;
  void queue_submit_end(Queue* queue) override;
  void queue_resolve(Queue* queue) override;

  bool supports(ID32 capability) override;
  ID32 get_id() override { return core::id32("recording"); }

  void create_input_buffer(InputBuffer* out, const ZEDEInputBlock* block, const InputBufferDesc& desc) override;
  void destroy_input_buffer(InputBuffer buffer) override;
  void input_buffer_set(InputBuffer buffer, ID32 field, const void* value, i32 element) override;
  void input_buffer_set_data(InputBuffer buffer, const void* data, i32 bytes, i32 element) override;
  bool input_buffer_get_info(InputBuffer buffer, InputBufferInfo* out) override;
  void input_buffer_write(InputBuffer buffer, const void* data, i32 bytes, i32 offset) override;
  bool input_buffer_resize(InputBuffer buffer, i32 count) override;
  bool gpu_memory_info(GpuMemoryInfo*) override { return false; }
  void list_resources(vn::Array<ResourceEntry>& out) override;

  void create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes) override;
  void create_empty_vertex_buffer(VertexBuffer* out) override;
  bool valid_vertex_buffer(VertexBuffer buffer) override;
  void destroy_vertex_buffer(VertexBuffer buffer) override;
  i32 vertex_buffer_get_size(VertexBuffer buffer) override;
  void vertex_buffer_get_data(VertexBuffer buffer, void* dst, i32 bytes, i32 offset) override;
  void vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes) override;
  void vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) override;
  void create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) override;
  void destroy_index_buffer(IndexBuffer buffer) override;
  bool valid_index_buffer(IndexBuffer buffer) override;
  i32 index_buffer_get_size(IndexBuffer buffer) override;
  void index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset) override;
  void index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) override;
  void index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) override;

  SwapchainFormats swapchain_formats() override { return formats; }
  i32* backbuffer_size() override { return backbuffer_; }

  void create_image(Image* out, const ImageDesc& desc) override;
  void destroy_image(Image image) override;
  bool valid_image(Image image) override;
  char* image_get_bytes(Image image, i32* bytes, i32 face) override;
  void image_get_size(Image image, i32* width, i32* height) override;
  ImageDesc image_get_desc(Image image) override;
  void image_generate_mipmaps(Image image) override { mipmaps_generated.push_back(image); }
  void image_redefine(Image image, const ImageDesc& desc) override;
  void image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 slice, const void* data,
                     i32 bytes) override;

  void create_depth_stencil_state(DepthStencilState* out, const DepthStencilDesc& desc) override { *out = desc; }
  void create_sampler_state(SamplerState* out, const SamplerDesc& desc) override;
  void compute_dispatch(const ZEDELibrary* library, ID32 function, i32 x, i32 y, i32 z) override {
    dispatches.push_back({library, function, x, y, z});
  }
  void set_mipmap_library(const ZEDELibrary* library) override { mipmap_library = library; }

  // Render states: reserved with their info, built (a pipeline per pass and topology class,
  // safe on a worker) and published; compute states keyed by (library, function).
  struct StateRecord {
    RenderStateInfo info;
    bool built = false;
    bool published = false;
    i32 pipelines = 0;
    u32 builds = 0;
    u8 staging[16] = {};
    // The vertex, fragment and geometry libraries the last build was handed.
    const ZEDELibrary* libraries[3] = {};
  };
  ID32 backend_name = core::id32("glsl.450");
  // Records of render states; null for an unknown handle. Main thread, or under states_mutex.
  StateRecord* state_record(RenderState state);
  u32 live_states() const { return (u32)states_.size(); }
  std::unordered_map<u64, RenderState> compute_states;
  std::mutex states_mutex;

  const RenderStateInfo& render_state_get_desc(RenderState state) override;
  void shader_backend(ID32* out) override { *out = backend_name; }
  void render_state_reserve(RenderState* out, const RenderStateInfo& info) override;
  void* render_state_staging(RenderState state) override;
  void build_render_state(RenderState state, const RenderStateInfo& info, const ZEDELibrary* const libraries[3],
                          RenderStateBuild* build) override;
  void publish_render_state(RenderState state) override;
  bool render_state_ready(RenderState state) override;
  i32 render_state_pipeline_count(RenderState state) override;
  void create_compute_state(RenderState* out, u64 key, const ZEDELibrary* library) override;

  void resize_swapchain(i32 width, i32 height) override {
    backbuffer_[0] = width;
    backbuffer_[1] = height;
  }
  double gpu_frame_duration() override { return 0.0; }

 private:
  struct ImageRecord {
    ImageDesc desc;
    std::vector<std::vector<u8>> levels;  // every slice of each level, per-pixel formats only
  };
  struct InputRecord {
    InputBufferStore<Slot>* store;
    CountsReport listed{0, 0};  // the last finished frame's counts, as listed
  };
  std::vector<u8>* buffer_of(std::unordered_map<u32, std::vector<u8>>& pool, u32 handle);
  u32 next_handle();

  std::vector<Call> calls_;
  std::unordered_set<ID32> capabilities_;
  std::unordered_map<u32, std::vector<u8>> vertex_buffers_;
  std::unordered_map<u32, std::vector<u8>> index_buffers_;
  std::unordered_map<u32, ImageRecord> images_;
  std::unordered_map<u32, InputRecord> inputs_;
  std::unordered_map<u32, std::unique_ptr<StateRecord>> states_;
  i32 backbuffer_[2] = {640, 480};
  u32 handle_ = 0;
  u64 frame_ = 0;
};

}  // namespace vorn::render::backend
