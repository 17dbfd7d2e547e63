#pragma once

#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.backend.h"

namespace vorn::render::backend {

// The answers of a device without resources: every buffer, image and state operation accepts
// the call, hands out handle 0 and reports nothing; nothing happens per frame. The null device is made of them; a device
// whose own operations are not built yet answers with them meanwhile.
class NullResources : public Device {
 public:
  // Queues record and replay like any other.
  void tick() override {}
  void upload_begin() override {}
  void upload_end() override {}

  Queue* create_queue(u8 kind) override;
  void destroy_queue(Queue* queue) override;
  void queue_submit_start(Queue*) override {}
  void queue_submit_end(Queue*) override {}
  void queue_resolve(Queue*) override {}

  void create_input_buffer(InputBuffer* out, const ZEDEInputBlock*, const InputBufferDesc&) override { *out = 0; }
  void destroy_input_buffer(InputBuffer) override {}
  void input_buffer_set(InputBuffer, ID32, const void*, i32) override {}
  void input_buffer_set_data(InputBuffer, const void*, i32, i32) override {}
  bool input_buffer_get_info(InputBuffer, InputBufferInfo*) override { return false; }
  void input_buffer_write(InputBuffer, const void*, i32, i32) override {}
  bool input_buffer_resize(InputBuffer, i32) override { return false; }
  bool gpu_memory_info(GpuMemoryInfo*) override { return false; }
  void list_resources(vn::Array<ResourceEntry>&) override {}

  void create_vertex_buffer(VertexBuffer* out, const void*, i32) override { *out = 0; }
  void create_empty_vertex_buffer(VertexBuffer* out) override { *out = 0; }
  bool valid_vertex_buffer(VertexBuffer) override { return false; }
  void destroy_vertex_buffer(VertexBuffer) override {}
  i32 vertex_buffer_get_size(VertexBuffer) override { return 0; }
  void vertex_buffer_get_data(VertexBuffer, void*, i32, i32) override {}
  void vertex_buffer_replace(VertexBuffer, const char*, i32) override {}
  void vertex_buffer_update(VertexBuffer, const char*, i32, i32, i32) override {}
  void create_index_buffer(IndexBuffer* out, const void*, i32) override { *out = 0; }
  void destroy_index_buffer(IndexBuffer) override {}
  bool valid_index_buffer(IndexBuffer) override { return false; }
  i32 index_buffer_get_size(IndexBuffer) override { return 0; }
  void index_buffer_get_data(IndexBuffer, void*, i32, i32) override {}
  void index_buffer_replace(IndexBuffer, const char*, i32) override {}
  void index_buffer_update(IndexBuffer, const char*, i32, i32, i32) override {}

  SwapchainFormats swapchain_formats() override { return SwapchainFormats{}; }

  void create_image(Image* out, const ImageDesc&) override { *out = 0; }
  void destroy_image(Image) override {}
  bool valid_image(Image) override { return false; }
  char* image_get_bytes(Image, i32* bytes, i32) override {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  void image_get_size(Image, i32* width, i32* height) override {
    if (width) *width = 0;
    if (height) *height = 0;
  }
  ImageDesc image_get_desc(Image) override { return ImageDesc{}; }
  void image_generate_mipmaps(Image) override {}
  void image_redefine(Image, const ImageDesc&) override {}
  void image_replace(Image, i32, i32, i32, i32, i32, i32, const void*, i32) override {}

  void create_depth_stencil_state(DepthStencilState* out, const DepthStencilDesc& desc) override { *out = desc; }
  void create_sampler_state(SamplerState* out, const SamplerDesc&) override { *out = 0; }
  void compute_dispatch(const ZEDELibrary*, ID32, i32, i32, i32) override {}

  void resize_swapchain(i32, i32) override {}
};

// Runs without a GPU: accepts every call and reports nothing. Images are records of their
// description without texels (handles, sizes and descriptions answer; read-back gives no
// bytes), so assets that load images get their handles; index buffers are records of their
// size, so indexed geometry draws as it would on a GPU; every other resource is handle 0.
// Its queues record and replay like any other; every command handler does nothing.
class DeviceNone final : public NullResources {
 public:
  DeviceNone();
  ~DeviceNone() override;

  void create_image(Image* out, const ImageDesc& desc) override;
  void destroy_image(Image image) override;
  bool valid_image(Image image) override;
  void image_get_size(Image image, i32* width, i32* height) override;
  ImageDesc image_get_desc(Image image) override;
  void image_redefine(Image image, const ImageDesc& desc) override;
  // Live image records.
  i32 live_images() const;

  // Index buffers are records of their byte count, so an indexed draw has a buffer to name;
  // read-back gives zeros.
  void create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) override;
  void destroy_index_buffer(IndexBuffer buffer) override;
  bool valid_index_buffer(IndexBuffer buffer) override;
  i32 index_buffer_get_size(IndexBuffer buffer) override;
  void index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset) override;
  void index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) override;
  // Live index buffer records.
  i32 live_index_buffers() const;

  void init(const runtime::game::bind::WindowDesc& window) override;
  void shutdown() override {}

  bool supports(ID32) override { return false; }
  ID32 get_id() override { return core::id32("none"); }

  i32* backbuffer_size() override;

  double gpu_frame_duration() override { return 0.0; }

 private:
  parray<ImageDesc>* images_ = nullptr;
  parray<i32>* index_buffers_ = nullptr;  // byte counts
};

}  // namespace vorn::render::backend
