// The OpenGL device, in order: pixel-format and image-type tables, the binding caches and the
// viewport and scissor commands, construction and init, capabilities and queues, memory and
// resource lists, vertex and index buffers, sampler states, debug output, GPU timing,
// and the GL error reporter.

#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::backend {

// Named namespaces: the batched builds compile several sources as one.
namespace gl_device_detail {

const gl::Functions& glf() { return gl::fn(); }

i32 gl_setting_int(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }
bool gl_setting_bool(ID32 key, bool def) { return settings::initialized() ? settings::get_bool(key, def) : def; }

// Labels a GL object with a text when the driver offers labels.
void gl_label(u32 kind, u32 name, const char* text) {
  if (!glf().ObjectLabel || !text) return;
  glf().ObjectLabel(kind, name, (gl::GLsizei)strlen(text), text);
}

const char* gl_id_text(ID32 id) {
  if (!id || !strings::initialized()) return nullptr;
  const char* t = strings::find(id);
  return t && *t ? t : nullptr;
}

}  // namespace gl_device_detail
using namespace gl_device_detail;

// ---------------------------------------------------------------------------
// Tables

PixelFormatGL pixel_format_gl(u32 format) {
  static const PixelFormatGL kTable[kPixelFormatCount] = {
      {0, 0, 0},                 // invalid
      {0x8058, 0x1908, 0x1401},  // rgba8Unorm: RGBA8, RGBA, UNSIGNED_BYTE
      {0x8C43, 0x1908, 0x1401},  // rgba8Unorm_srgb: SRGB8_ALPHA8
      {0x8F97, 0x1908, 0x1400},  // rgba8Snorm: RGBA8_SNORM, BYTE
      {0x8D7C, 0x8D99, 0x1401},  // rgba8Uint: RGBA8UI, RGBA_INTEGER
      {0x8D8E, 0x8D99, 0x1400},  // rgba8Sint: RGBA8I
      {0x805B, 0x1908, 0x1403},  // rgba16Unorm: RGBA16, UNSIGNED_SHORT
      {0x8F9B, 0x1908, 0x1402},  // rgba16Snorm: RGBA16_SNORM, SHORT
      {0x8D76, 0x8D99, 0x1403},  // rgba16Uint
      {0x8D88, 0x8D99, 0x1402},  // rgba16Sint
      {0x881A, 0x1908, 0x140B},  // rgba16Float: RGBA16F, HALF_FLOAT
      {0x8D70, 0x8D99, 0x1405},  // rgba32Uint: RGBA32UI, UNSIGNED_INT
      {0x8D82, 0x8D99, 0x1404},  // rgba32Sint: RGBA32I, INT
      {0x8814, 0x1908, 0x1406},  // rgba32Float: RGBA32F, FLOAT
      {0x8C3A, 0x1907, 0x1406},  // r11g11b10Float: R11F_G11F_B10F, RGB
      {0x8058, 0x80E1, 0x1401},  // bgra8Unorm: RGBA8, BGRA
      {0x8C43, 0x80E1, 0x1401},  // bgra8Unorm_srgb
      {0x81A5, 0x1902, 0x1403},  // depth16Unorm: DEPTH_COMPONENT16, DEPTH_COMPONENT
      {0x8CAC, 0x1902, 0x1406},  // depth32Float: DEPTH_COMPONENT32F
      {0x8D48, 0x1901, 0x1401},  // stencil8: STENCIL_INDEX8, STENCIL_INDEX
      {0x88F0, 0x84F9, 0x84FA},  // depth24Unorm_stencil8: DEPTH24_STENCIL8, DEPTH_STENCIL, UNSIGNED_INT_24_8
      {0x8CAD, 0x84F9, 0x8DAD},  // depth32Float_stencil8: DEPTH32F_STENCIL8, FLOAT_32_UNSIGNED_INT_24_8_REV
      {0x83F1, 0x1908, 0},       // bc1_rgba
      {0x8C4D, 0x1908, 0},       // bc1_rgba_srgb
      {0x83F3, 0x1908, 0},       // bc3_rgba
      {0x8C4F, 0x1908, 0},       // bc3_rgba_srgb
      {0x8DBB, 0x1903, 0},       // bc4_r: RED_RGTC1, RED
      {0x8DBD, 0x8227, 0},       // bc5_rg: RG_RGTC2, RG
      {0x8E8F, 0x1907, 0},       // bc6h_uf16
      {0x8E8E, 0x1907, 0},       // bc6h_sf16
      {0x8E8C, 0x1908, 0},       // bc7_rgba
      {0x8E8D, 0x1908, 0},       // bc7_rgba_srgb
      {0x93B0, 0x1908, 0},       // astc4x4_rgba
      {0x93D0, 0x1908, 0},       // astc4x4_rgba_srgb
      {0x93B4, 0x1908, 0},       // astc6x6_rgba
      {0x93B7, 0x1908, 0},       // astc8x8_rgba
      {0x93B0, 0x1908, 0},       // astc4x4_hdr
      {0x8229, 0x1903, 0x1401},  // r8Unorm: R8, RED
      {0x8F94, 0x1903, 0x1400},  // r8Snorm
      {0x8232, 0x8D94, 0x1401},  // r8Uint: R8UI, RED_INTEGER
      {0x8231, 0x8D94, 0x1400},  // r8Sint
      {0x822B, 0x8227, 0x1401},  // rg8Unorm: RG8, RG
      {0x8F95, 0x8227, 0x1400},  // rg8Snorm
      {0x8238, 0x8228, 0x1401},  // rg8Uint: RG8UI, RG_INTEGER
      {0x8237, 0x8228, 0x1400},  // rg8Sint
      {0x8234, 0x8D94, 0x1403},  // r16Uint
      {0x8233, 0x8D94, 0x1402},  // r16Sint
      {0x822D, 0x1903, 0x140B},  // r16Float
      {0x823A, 0x8228, 0x1403},  // rg16Uint
      {0x8239, 0x8228, 0x1402},  // rg16Sint
      {0x822F, 0x8227, 0x140B},  // rg16Float
      {0x8236, 0x8D94, 0x1405},  // r32Uint
      {0x8235, 0x8D94, 0x1404},  // r32Sint
      {0x822E, 0x1903, 0x1406},  // r32Float
      {0x823C, 0x8228, 0x1405},  // rg32Uint
      {0x823B, 0x8228, 0x1404},  // rg32Sint
      {0x8230, 0x8227, 0x1406},  // rg32Float
  };
  return format < kPixelFormatCount ? kTable[format] : PixelFormatGL{0, 0, 0};
}

u32 image_target_gl(u32 type) {
  static const u32 kTargets[] = {0,
                                 gl::kTexture1D,
                                 gl::kTexture1DArray,
                                 gl::kTexture2D,
                                 gl::kTexture2DArray,
                                 gl::kTexture2DMultisample,
                                 gl::kTextureCubeMap,
                                 gl::kTextureCubeMapArray,
                                 gl::kTexture3D};
  return type < sizeof(kTargets) / sizeof(kTargets[0]) ? kTargets[type] : 0;
}

// ---------------------------------------------------------------------------
// Binding caches and the viewport and scissor commands

namespace gl_device_detail {
GLStateCache gl_cache_state;
}

GLStateCache& gl_cache() { return gl_cache_state; }
void gl_cache_reset() { gl_cache_state = GLStateCache{}; }

void gl_use_program(u32 program) {
  if (gl_cache_state.bound_program == program) return;
  glf().UseProgram(program);
  gl_cache_state.bound_program = program;
}

void gl_viewport(i32 x, i32 y, i32 width, i32 height) {
  i32* c = gl_cache_state.viewport;
  if (c[0] == x && c[1] == y && c[2] == width && c[3] == height) return;
  glf().Viewport(x, y, width, height);
  c[0] = x, c[1] = y, c[2] = width, c[3] = height;
}

void gl_scissor(i32 x, i32 y, i32 width, i32 height) {
  i32* c = gl_cache_state.scissor;
  if (c[0] == x && c[1] == y && c[2] == width && c[3] == height) return;
  glf().Scissor(x, y, width, height);
  c[0] = x, c[1] = y, c[2] = width, c[3] = height;
}

void gl_bind_framebuffer(u32 framebuffer) {
  if (gl_cache_state.bound_framebuffer == framebuffer) return;
  glf().BindFramebuffer(gl::kFramebuffer, framebuffer);
  gl_cache_state.bound_framebuffer = framebuffer;
}

void gl_bind_renderbuffer(u32 renderbuffer) {
  if (gl_cache_state.bound_renderbuffer == renderbuffer) return;
  glf().BindRenderbuffer(gl::kRenderbuffer, renderbuffer);
  gl_cache_state.bound_renderbuffer = renderbuffer;
}

void gl_cmd_set_viewport(Device*, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  const auto* p = (const CmdSetViewport*)payload;
  gl_viewport((i32)p->rect[0], (i32)p->rect[1], (i32)p->rect[2], (i32)p->rect[3]);
}

void gl_cmd_set_scissor(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  const auto* p = (const CmdSetScissor*)payload;
  const auto* d = (const DeviceGL*)device;
  // Resolved from the target's top (the pass viewport is kept that way), then flipped to GL's
  // bottom-left origin.
  const i32* full = d->pass_viewport;
  const i32 th = gl_cache_state.target_size[1];
  const PixelRect px = scissor_resolve(PixelRect{full[0], full[1], full[2], full[3]}, gl_cache_state.target_size[0],
                                       th, p->rect, p->reset != 0);
  gl_scissor(px.x, th - (px.y + px.height), px.width, px.height);
}

// ---------------------------------------------------------------------------
// Construction, init, shutdown

DeviceGL::ScopedAllocator::ScopedAllocator() : allocator(vn::create_scoped("render_device", __FILE__, __LINE__)) {}
DeviceGL::ScopedAllocator::~ScopedAllocator() { vn::destroy_scoped(allocator); }

DeviceGL::DeviceGL()
    : buffers(scoped.allocator),
      samplers(scoped.allocator),
      images(scoped.allocator),
      input_buffers(scoped.allocator),
      render_states(scoped.allocator),
      programs(scoped.allocator),
      fbos(scoped.allocator) {
  allocator_ = scoped.allocator;
  // Entry 0 of the state table: no program, zero vertex format and blends, default description.
  memset((void*)&render_states[0].info.format, 0, sizeof(VertexFormat));
  memset((void*)render_states[0].info.blends, 0, sizeof(render_states[0].info.blends));
  current_pass.label = core::id32("unknown pass");
  for (PassColor& c : current_pass.color) {
    c.load_action = 1;
    c.store_action = 1;
  }
  for (i64& s : stream_sizes) s = -1;
}

DeviceGL::~DeviceGL() { allocator_ = nullptr; }

void DeviceGL::init(const runtime::game::bind::WindowDesc& window) {
  gl::GLint major = 0, minor = 0;
  glf().GetIntegerv(gl::kMajorVersion, &major);
  glf().GetIntegerv(gl::kMinorVersion, &minor);
  gl_major = major;
  gl_minor = minor;
  spdlog::info("vorn / render / gl / context {}.{}, compute {}\n", gl_major, gl_minor,
               supports(core::id32("compute")) ? "yes" : "no");

  gl_install_command_handlers();
  if (settings::initialized()) settings::set_bool(kTargetsBottomUpSetting, true, false);
  presents_late_ = gl_renderer_on_cpu((const char*)glf().GetString(gl::kRenderer));
  if (presents_late_) spdlog::info("vorn / render / gl / a CPU rasteriser: each frame is presented at the next submit\n");
  quad_lists = presents_late_;

  gl::GLint fb = 0, rb = 0;
  glf().GetIntegerv(gl::kDrawFramebufferBinding, &fb);
  glf().GetIntegerv(gl::kRenderbufferBinding, &rb);
  default_framebuffer = (u32)fb;
  default_renderbuffer = (u32)rb;
  gl::GLint samples = 0;
  glf().GetIntegerv(gl::kMaxSamples, &samples);
  max_samples = samples;

  bool srgb = window.srgb || gl_setting_int(kGLSrgbSetting, 0) != 0;
  swapchain_color_format = (u32)(srgb ? PixelFormat::rgba8Unorm_srgb : PixelFormat::rgba8Unorm);
  if (window.depth_bits > 0)
    swapchain_depth_format =
        (u32)(window.depth_bits == 32 ? PixelFormat::depth32Float : PixelFormat::depth24Unorm_stencil8);

  glf().Enable(gl::kScissorTest);

  const gl::Functions& f = glf();
  per_target_blending = f.BlendFuncSeparatei && f.BlendEquationSeparatei && f.Enablei && f.Disablei && f.ColorMaski;
  if (!per_target_blending)
    spdlog::info(
        "vorn / render / gl / per target blending unavailable, every colour target uses target 0. desktop wants gl "
        "4.0. webgl2 has OES_draw_buffers_indexed but emscripten ships no bindings for it, the symbols do not "
        "link\n");

  if (gl_setting_int(kGLDepthClampSetting, 0) != 0) glf().Enable(gl::kDepthClamp);
  glf().Enable(gl::kProgramPointSize);
  glf().Enable(gl::kMultisample);

  i32 level = gl_setting_int(kGLDebugLevelSetting, 3);
  if (level != 0) {
    spdlog::info("vorn / opengl / request / debug logging (engine.render.opengl.debug_level = {})\n", level);
    if (glf().DebugMessageCallback) {
      spdlog::info("vorn / opengl / debug / enabled debug callback\n");
      glf().Enable(gl::kDebugOutputSynchronous);
      glf().DebugMessageCallback(&gl_debug_callback, nullptr);
    }
  }
}

void DeviceGL::shutdown() {
  present_fn_ = nullptr;  // the window may be gone: a waiting present is dropped
  release_programs();
  release_input_buffers();
  if (timer_created) {
    glf().DeleteQueries(2, timer_queries);
    timer_created = false;
  }
  // Names are zeroed once deleted, so a second shutdown cannot delete a reused name.
  for (BufferGL& b : buffers)
    if (b.name) {
      glf().DeleteBuffers(1, &b.name);
      b.name = 0;
    }
  for (auto& e : fbos) {
    FramebufferGL& f = e.value;
    if (f.framebuffer) glf().DeleteFramebuffers(1, &f.framebuffer);
    if (f.renderbuffer) glf().DeleteRenderbuffers(1, &f.renderbuffer);
    if (gl_cache_state.bound_framebuffer == f.framebuffer) gl_cache_state.bound_framebuffer = 0;
    if (gl_cache_state.bound_renderbuffer == f.renderbuffer) gl_cache_state.bound_renderbuffer = 0;
  }
  vn::hash::clear(fbos);
  for (QuadStreamGL& q : quad_streams) {
    if (q.buffer) glf().DeleteBuffers(1, &q.buffer);
    q = QuadStreamGL{};
  }
  for (QuadIndicesGL& q : quad_indices) q = QuadIndicesGL{};
  if (quad_index_buffer) glf().DeleteBuffers(1, &quad_index_buffer);
  quad_index_buffer = 0;
  quad_index_quads = 0;
}

bool gl_renderer_on_cpu(const char* renderer) {
  return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
}

// ---------------------------------------------------------------------------
// Capabilities and queues

bool DeviceGL::supports(ID32 capability) {
  i32 v = gl_major * 100 + gl_minor * 10;
  switch (capability) {
    case core::id32("compute"):
    case core::id32("multi_draw_indirect"):
      return v >= 430;
    case core::id32("indirect"):
    case core::id32("shader_bitops"):
    case core::id32("texture_gather"):
      return v >= 400;
    default:
      return false;
  }
}

Queue* DeviceGL::create_queue(u8 kind) {
  profiler::push("virtual vorn::render::backend::DeviceGL::create_queue");
  auto* q = (Queue*)allocator_->allocate(sizeof(Queue), alignof(Queue), __FILE__, "create_queue", __LINE__);
  new (q) Queue(this, allocator_);
  q->one_off = kind == 1 ? 1 : 0;
  profiler::pop();
  return q;
}

void DeviceGL::destroy_queue(Queue* queue) {
  if (!queue) return;
  profiler::push("virtual vorn::render::backend::DeviceGL::destroy_queue");
  queue->~Queue();
  allocator_->deallocate(queue);
  profiler::pop();
}

namespace gl_device_detail {
// Read once, on the first submit end, and kept for the process.
i32 gl_force_sync = -1;
}  // namespace gl_device_detail

// Any submit may draw to the window, so a waiting present goes first.
void DeviceGL::queue_submit_start(Queue*) { present_pending(); }

void DeviceGL::present(void (*swap)(void*), void* user) {
  present_pending();
  if (!presents_late_) {
    swap(user);
    return;
  }
  // The frame's timer ends before the flush: ended after it, it would land in the next frame's
  // commands, and reading it a frame later would wait for that frame's raster.
  gpu_timing_end();
  glf().Flush();
  present_fn_ = swap;
  present_user_ = user;
}

void DeviceGL::present_pending() {
  if (!present_fn_) return;
  void (*swap)(void*) = present_fn_;
  present_fn_ = nullptr;
  swap(present_user_);
}

void DeviceGL::queue_submit_end(Queue* queue) {
  profiler::push("virtual vorn::render::backend::DeviceGL::queue_submit_end");
  if (gl_force_sync < 0) gl_force_sync = gl_setting_bool(kRenderForceSyncSetting, false) ? 1 : 0;
  if (gl_force_sync == 1 || (queue && queue->one_off && queue->wait)) {
    profiler::push("glFinish (gpu sync)");
    glf().Finish();
    profiler::pop();
  }
  profiler::pop();
}

// ---------------------------------------------------------------------------
// Swap chain, memory and resources

SwapchainFormats DeviceGL::swapchain_formats() {
  return SwapchainFormats{swapchain_color_format, 1, swapchain_depth_format, 1};
}

i32* DeviceGL::backbuffer_size() { return gl_cache_state.backbuffer_size; }

void DeviceGL::resize_swapchain(i32 width, i32 height) {
  if (width <= 0 || height <= 0) return;
  gl_cache_state.backbuffer_size[0] = width;
  gl_cache_state.backbuffer_size[1] = height;
}

bool DeviceGL::gpu_memory_info(GpuMemoryInfo* out) {
  if (!out) return true;
  for (BufferGL& b : buffers) {
    out->buffer_bytes += (u64)(b.size > 0 ? b.size : 0);
    out->allocations += 1;
  }
  for (ImageGL& im : images) {
    out->image_bytes += image_report_bytes(im.desc);
    out->allocations += 1;
  }
  for (InputBufferGL* b : input_buffers) {
    if (!b || b->store.ring.frames < 1) continue;
    out->buffer_bytes += (u64)b->store.N * (u64)b->store.stride;
    out->allocations += 1;
  }
  out->used = out->image_bytes + out->buffer_bytes;
  return true;
}

void DeviceGL::list_resources(vn::Array<ResourceEntry>& out) {
  for (BufferGL& b : buffers) {
    ResourceEntry e;
    e.kind = 0;
    e.bytes = (u64)(b.size > 0 ? b.size : 0);
    vn::array::push(out, e);
  }
  for (ImageGL& im : images) {
    ResourceEntry e;
    e.id = im.desc.id;
    e.kind = 1;
    e.bytes = image_report_bytes(im.desc);
    e.label = image_report_label(im.desc);
    vn::array::push(out, e);
  }
  for (InputBufferGL* b : input_buffers) {
    if (!b) continue;
    ResourceEntry e;
    e.id = b->store.desc[0];
    e.kind = 2;
    e.bytes = (u64)b->store.N * (u64)(b->store.stride > 0 ? b->store.stride : 0);
    e.count = (u32)b->store.N;
    e.handle = b->store.handle;
    b->listed = counts_report(b->store.counts, frame::index());
    e.written = &b->listed;
    vn::array::push(out, e);
  }
}

// ---------------------------------------------------------------------------
// Vertex and index buffers: one pool, the target follows the operation

void DeviceGL::buffer_create(u32* out, u32 target, const void* data, i32 bytes, ID32 plot_id) {
  BufferGL b;
  glf().GenBuffers(1, &b.name);
  glf().BindBuffer(target, b.name);
  glf().BufferData(target, bytes, data, gl::kDynamicDraw);
  glf().BindBuffer(target, 0);
  plot::record_defined(plot_id, 1.0);
  b.size = bytes;
  buffer_written(b, data, bytes, 0, true);
  *out = parray<BufferGL>::add(buffers, b);
}

void DeviceGL::buffer_written(BufferGL& b, const void* data, i64 bytes, i64 offset, bool whole) {
  b.written = ++buffer_writes;
  if (whole) b.copied = data && b.size <= kBufferCopyBytes && bytes == b.size;
  else b.copied = b.copied && data && offset >= 0 && bytes >= 0 && offset + bytes <= b.size;
  if (b.copied && bytes > 0) memcpy(b.copy + offset, data, (size_t)bytes);
}

void DeviceGL::buffer_destroy(u32 handle) {
  if (!handle || !parray<BufferGL>::valid(buffers, handle)) return;
  glf().DeleteBuffers(1, &buffers[handle].name);
  parray<BufferGL>::remove(buffers, handle, nullptr);
}

i32 DeviceGL::buffer_size(u32 handle, u32 target) {
  if (!parray<BufferGL>::valid(buffers, handle)) return 0;
  gl::GLint size = 0;
  glf().BindBuffer(target, buffers[handle].name);
  glf().GetBufferParameteriv(target, gl::kBufferSize, &size);
  glf().BindBuffer(target, 0);
  return size;
}

void DeviceGL::buffer_get(u32 handle, u32 target, void* dst, i32 bytes, i32 offset) {
  if (!parray<BufferGL>::valid(buffers, handle) || !dst) return;
  glf().BindBuffer(target, buffers[handle].name);
  glf().GetBufferSubData(target, offset, bytes, dst);
  glf().BindBuffer(target, 0);
}

void DeviceGL::buffer_replace(u32 handle, u32 target, const char* data, i32 bytes) {
  if (!parray<BufferGL>::valid(buffers, handle)) return;
  BufferGL& b = buffers[handle];
  glf().BindBuffer(target, b.name);
  glf().BufferData(target, bytes, nullptr, gl::kDynamicDraw);  // fresh storage, no wait on old draws
  glf().BufferData(target, bytes, data, gl::kDynamicDraw);
  glf().BindBuffer(target, 0);
  b.size = bytes;
  buffer_written(b, data, bytes, 0, true);
}

void DeviceGL::buffer_update(u32 handle, u32 target, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) {
  if (!parray<BufferGL>::valid(buffers, handle) || !data) return;
  glf().BindBuffer(target, buffers[handle].name);
  glf().BufferSubData(target, dst_offset, bytes, data + src_offset);
  glf().BindBuffer(target, 0);
  buffer_written(buffers[handle], data + src_offset, bytes, dst_offset, false);
}

void DeviceGL::create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes) {
  buffer_create(out, gl::kArrayBuffer, data, bytes, core::id32("render.vb.frame"));
}

void DeviceGL::create_empty_vertex_buffer(VertexBuffer* out) {
  BufferGL b;
  glf().GenBuffers(1, &b.name);
  plot::record_defined(core::id32("render.vb.frame"), 1.0);
  buffer_written(b, nullptr, 0, 0, true);
  *out = parray<BufferGL>::add(buffers, b);
}

bool DeviceGL::valid_vertex_buffer(VertexBuffer buffer) { return parray<BufferGL>::valid(buffers, buffer); }
void DeviceGL::destroy_vertex_buffer(VertexBuffer buffer) { buffer_destroy(buffer); }
i32 DeviceGL::vertex_buffer_get_size(VertexBuffer buffer) { return buffer_size(buffer, gl::kArrayBuffer); }
void DeviceGL::vertex_buffer_get_data(VertexBuffer buffer, void* dst, i32 bytes, i32 offset) {
  buffer_get(buffer, gl::kArrayBuffer, dst, bytes, offset);
}
void DeviceGL::vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes) {
  buffer_replace(buffer, gl::kArrayBuffer, data, bytes);
}
void DeviceGL::vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) {
  buffer_update(buffer, gl::kArrayBuffer, data, bytes, src_offset, dst_offset);
}

void DeviceGL::create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) {
  buffer_create(out, gl::kElementArrayBuffer, data, bytes, core::id32("render.ib.frame"));
}
void DeviceGL::destroy_index_buffer(IndexBuffer buffer) { buffer_destroy(buffer); }
bool DeviceGL::valid_index_buffer(IndexBuffer buffer) { return parray<BufferGL>::valid(buffers, buffer); }
i32 DeviceGL::index_buffer_get_size(IndexBuffer buffer) { return buffer_size(buffer, gl::kElementArrayBuffer); }
void DeviceGL::index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset) {
  buffer_get(buffer, gl::kElementArrayBuffer, dst, bytes, offset);
}
void DeviceGL::index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) {
  buffer_replace(buffer, gl::kElementArrayBuffer, data, bytes);
}
void DeviceGL::index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) {
  buffer_update(buffer, gl::kElementArrayBuffer, data, bytes, src_offset, dst_offset);
}

// ---------------------------------------------------------------------------
// Refused operations (images and the framebuffer cache live in vorn.render.backend.gl.image.cpp)

// ---------------------------------------------------------------------------
// Sampler states

void DeviceGL::create_sampler_state(SamplerState* out, const SamplerDesc& desc) {
  *out = 0;
  gl::GLuint name = 0;
  glf().GenSamplers(1, &name);
  glf().BindSampler(0, name);
  glf().BindSampler(0, 0);
  const char* text = gl_id_text(desc.id);
  gl_label(gl::kLabelSampler, name, text ? text : "unknown sampler");

  static const u32 kMin[3][2] = {{gl::kNearest, gl::kLinear},
                                 {gl::kNearestMipmapNearest, gl::kLinearMipmapNearest},
                                 {gl::kNearestMipmapLinear, gl::kLinearMipmapLinear}};
  static const u32 kWrap[3] = {gl::kClampToEdge, gl::kRepeat, gl::kMirroredRepeat};
  VORN_ASSERT_MSG(desc.filter_mip <= 2, "false");
  VORN_ASSERT_MSG(desc.wrap_u <= 2 && desc.wrap_v <= 2 && desc.wrap_w <= 2, "false");
  VORN_ASSERT_MSG(!desc.compare || desc.compare_function <= 7, "false");
  u32 mip = desc.filter_mip <= 2 ? desc.filter_mip : 0;
  u32 min = kMin[mip][desc.filter_min ? 1 : 0];
  u32 mag = desc.filter_mag ? gl::kLinear : gl::kNearest;
  auto wrap = [&](u32 w) { return (i32)kWrap[w <= 2 ? w : 0]; };
  glf().SamplerParameteri(name, gl::kTextureMinFilter, (i32)min);
  glf().SamplerParameteri(name, gl::kTextureMagFilter, (i32)mag);
  glf().SamplerParameteri(name, gl::kTextureWrapS, wrap(desc.wrap_u));
  glf().SamplerParameteri(name, gl::kTextureWrapT, wrap(desc.wrap_v));
  glf().SamplerParameteri(name, gl::kTextureWrapR, wrap(desc.wrap_w));
  if (desc.compare == 1) {
    glf().SamplerParameteri(name, gl::kTextureCompareMode, (i32)gl::kCompareRefToTexture);
    glf().SamplerParameteri(name, gl::kTextureCompareFunc, (i32)(gl::kNever + (desc.compare_function & 7)));
  }
  *out = parray<u32>::add(samplers, name);
}

void DeviceGL::bind_sampler(u32 unit, SamplerState sampler) {
  if (!parray<u32>::valid(samplers, sampler)) return;
  glf().BindSampler(unit, samplers[sampler]);
}

// ---------------------------------------------------------------------------
// Debug output

bool gl_debug_passes(i32 level, u32 severity) {
  switch (severity) {
    case gl::kDebugSeverityHigh:
      return level >= 1;
    case gl::kDebugSeverityMedium:
      return level >= 2;
    case gl::kDebugSeverityLow:
      return level >= 3;
    case gl::kDebugSeverityNotification:
      return level >= 4;
    default:
      return true;
  }
}

std::string gl_debug_line(u32 source, u32 type, u32 id, u32 severity, i32 length, const char* message) {
  std::string s = "vorn / opengl / debug / error `";
  s += std::to_string(id);
  s += "` of";
  switch (severity) {
    case gl::kDebugSeverityHigh:
      s += "`high`";
      break;
    case gl::kDebugSeverityMedium:
      s += "`medium`";
      break;
    case gl::kDebugSeverityLow:
      s += "`low`";
      break;
    case gl::kDebugSeverityNotification:
      s += "`info`";
      break;
    default:
      s += "`unknown`";
      break;
  }
  s += " severity from ";
  switch (source) {
    case gl::kDebugSourceApi:
      s += "`API`";
      break;
    case gl::kDebugSourceWindowSystem:
      s += "`window system`";
      break;
    case gl::kDebugSourceShaderCompiler:
      s += "`shader compiler`";
      break;
    case gl::kDebugSourceThirdParty:
      s += "`third party`";
      break;
    case gl::kDebugSourceApplication:
      s += "`app`";
      break;
    case gl::kDebugSourceOther:
      s += "`other`";
      break;
    default:
      break;
  }
  s += ". type: ";
  switch (type) {
    case gl::kDebugTypeError:
      s += "`error`";
      break;
    case gl::kDebugTypeDeprecatedBehavior:
      s += "`deprecated_behavior`";
      break;
    case gl::kDebugTypeUndefinedBehavior:
      s += "`undefined_behavior`";
      break;
    case gl::kDebugTypePortability:
      s += "`portability`";
      break;
    case gl::kDebugTypePerformance:
      s += "`performance`";
      break;
    case gl::kDebugTypeOther:
      s += "`other`";
      break;
    default:
      s += "`unknown`";
      break;
  }
  s += "message: ";
  // A negative length means a NUL-terminated text.
  if (message) s.append(message, length >= 0 ? (size_t)length : strlen(message));
  return s;
}

void gl_debug_callback(u32 source, u32 type, u32 id, u32 severity, i32 length, const char* message, const void*) {
  if (!gl_debug_passes(gl_setting_int(kGLDebugLevelSetting, 3), severity)) return;
  spdlog::error("{}\n", gl_debug_line(source, type, id, severity, length, message));
}

// ---------------------------------------------------------------------------
// GPU timing: two queries, each frame reads the one the previous frame ended

void DeviceGL::gpu_timing_begin() {
  if (!timer_created) {
    glf().GenQueries(2, timer_queries);
    glf().BeginQuery(gl::kTimeElapsed, timer_queries[timer_read_index]);
    glf().EndQuery(gl::kTimeElapsed);
    timer_created = true;
  }
  glf().BeginQuery(gl::kTimeElapsed, timer_queries[timer_write_index]);
  timer_active = true;
}

void DeviceGL::gpu_timing_end() {
  if (!timer_active) return;
  glf().EndQuery(gl::kTimeElapsed);
  timer_active = false;
  gl::GLuint64 ns = 0;
  glf().GetQueryObjectui64v(timer_queries[timer_read_index], gl::kQueryResult, &ns);
  gpu_frame_seconds = (double)ns / 1e9;
  i32 t = timer_read_index;
  timer_read_index = timer_write_index;
  timer_write_index = t;
}

// ---------------------------------------------------------------------------
// Errors

void check_gl_errors(const char* label_text) {
  gl::GLenum e = glf().GetError();
  if (e == gl::kNoError) {
    spdlog::trace("vorn / render / opengl / from `{}` - no error\n", label_text);
    return;
  }
  // At most 64 are read (a driver may answer errors forever); each one read is logged.
  for (i32 guard = 1; e != gl::kNoError; ++guard, e = glf().GetError()) {
    const char* name = "unknown";
    switch (e) {
      case gl::kInvalidEnum:
        name = "INVALID_ENUM";
        break;
      case gl::kInvalidValue:
        name = "INVALID_VALUE";
        break;
      case gl::kInvalidOperation:
        name = "INVALID_OPERATION";
        break;
      case gl::kOutOfMemory:
        name = "OUT_OF_MEMORY";
        break;
      case gl::kInvalidFramebufferOperation:
        name = "INVALID_FRAMEBUFFER_OPERATION";
        break;
      default:
        break;
    }
    spdlog::error("vorn / render / opengl / from `{}` - error `{}`\n", label_text, name);
    if (guard == 64) break;
  }
}

}  // namespace vorn::render::backend
