#pragma once

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::runtime::game::bind {
struct WindowDesc;
}

namespace vorn::render {

using VertexBuffer = u32;
using IndexBuffer = u32;
using Image = u32;

enum CompareFunction : u32 { kNever = 0, kLess, kEqual, kLessEqual, kGreater, kNotEqual, kGreaterEqual, kAlways };

// Eleven u32; the last one is set only for images read from a file.
struct ImageDesc {
  ID32 id = core::id32("Image");
  u32 type = 0;
  u32 format = 0;
  u32 width = 1;
  u32 height = 1;
  u32 depth = 1;
  u32 levels = 1;
  u32 layers = 1;
  u32 samples = 1;
  u32 usage = 0;
  u32 file_flags = 0;
};
static_assert(sizeof(ImageDesc) == 44);

}  // namespace vorn::render

namespace vorn::render::backend {

using SamplerState = u32;

struct StencilFace {
  u32 failure_stencil = 0;
  u32 failure_depth = 0;
  u32 pass_depth_stencil = 0;
  u32 stencil_compare = kAlways;
  u32 mask_read = 0xffffffffu;
  u32 mask_write = 0xffffffffu;
  u32 reference = 0;
};

struct DepthStencilDesc {
  u32 bias_enabled = 0;
  f32 bias_value = 0.0f;
  f32 bias_slope_scale = 0.0f;
  u32 depth_test = 0;
  u32 depth_write = 0;
  u32 depth_compare = kAlways;
  u32 stencil_test = 0;
  StencilFace stencil_backface;
  StencilFace stencil_frontface;
};
static_assert(sizeof(DepthStencilDesc) == 21 * 4);
using DepthStencilState = DepthStencilDesc;

struct SamplerDesc {
  ID32 id = 0;
  u32 wrap_u = 0, wrap_v = 0, wrap_w = 0;
  u32 filter_min = 0, filter_mag = 0, filter_mip = 0;
  u32 compare = 0;
  u32 compare_function = 0;
};

struct GpuMemoryInfo {
  u64 used = 0, budget = 0, allocations = 0, blocks = 0, buffer_bytes = 0, image_bytes = 0;
};

struct SwapchainFormats {
  u32 color_format = 0;
  u32 color_samples = 1;
  u32 depth_format = 0;
  u32 depth_samples = 1;
};

// The one way to the GPU. Queues, input buffers and render states join this interface
// with the render core; the operations here keep their relative order.
class Device {
 public:
  virtual ~Device() = default;
  virtual void init(const runtime::game::bind::WindowDesc& window) = 0;
  virtual void shutdown() = 0;
  // Presents the frame; once per main-loop iteration after the runtime frame.
  virtual void tick() = 0;
  virtual void upload_begin() = 0;
  virtual void upload_end() = 0;

  virtual bool supports(ID32 capability) = 0;
  virtual void* native_device() { return nullptr; }
  virtual ID32 get_id() = 0;

  virtual bool gpu_memory_info(GpuMemoryInfo* out) = 0;

  virtual void create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes) = 0;
  virtual void create_empty_vertex_buffer(VertexBuffer* out) = 0;
  virtual bool valid_vertex_buffer(VertexBuffer buffer) = 0;
  virtual void destroy_vertex_buffer(VertexBuffer buffer) = 0;
  virtual i32 vertex_buffer_get_size(VertexBuffer buffer) = 0;
  virtual void vertex_buffer_get_data(VertexBuffer buffer, void* dst, i32 bytes, i32 offset) = 0;
  virtual void vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes) = 0;
  virtual void vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) = 0;
  virtual void create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) = 0;
  virtual void destroy_index_buffer(IndexBuffer buffer) = 0;
  virtual bool valid_index_buffer(IndexBuffer buffer) = 0;
  virtual i32 index_buffer_get_size(IndexBuffer buffer) = 0;
  virtual void index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset) = 0;
  virtual void index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) = 0;
  virtual void index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) = 0;

  virtual SwapchainFormats swapchain_formats() = 0;
  // The swap-chain size in pixels; writable (the window layer stores the drawable size).
  virtual i32* backbuffer_size() = 0;

  virtual void create_image(Image* out, const ImageDesc& desc) = 0;
  virtual void destroy_image(Image image) = 0;
  virtual bool valid_image(Image image) = 0;
  // A malloc'd copy of one level (the caller frees it), null on failure.
  virtual char* image_get_bytes(Image image, i32* bytes, i32 level) = 0;
  virtual void image_get_size(Image image, i32* width, i32* height) = 0;
  virtual ImageDesc image_get_desc(Image image) = 0;
  virtual void image_generate_mipmaps(Image image) = 0;
  virtual void image_redefine(Image image, const ImageDesc& desc) = 0;
  virtual void image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 slice, const void* data,
                             i32 bytes) = 0;

  virtual void create_depth_stencil_state(DepthStencilState* out, const DepthStencilDesc& desc) = 0;
  virtual void create_sampler_state(SamplerState* out, const SamplerDesc& desc) = 0;

  virtual void resize_swapchain(i32 width, i32 height) = 0;
  virtual void frame_begin() {}
  virtual void frame_end() {}
  virtual void gpu_timing_begin() {}
  virtual void gpu_timing_end() {}
  virtual double gpu_frame_duration() = 0;

 protected:
  vn::Allocator* allocator_ = nullptr;
};

}  // namespace vorn::render::backend
