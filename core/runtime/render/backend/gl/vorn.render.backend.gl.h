#pragma once

// The OpenGL device: the backend interface on an OpenGL 4.x context, every GL call through
// the engine's loader (core/runtime/bind/vorn.gl.loader.h).
//
// Built here: construction and teardown, init, capabilities, queues, the swap-chain answers,
// GPU memory and resource lists, vertex and index buffers, images (vorn.render.backend.gl.image.cpp:
// storage, uploads, streaming, read-back) and the framebuffer cache, sampler and depth-stencil
// states, debug output, GPU frame timing, the process-wide binding caches and the viewport and
// scissor commands; programs, render and compute states and the immediate dispatch
// (vorn.render.backend.gl.program.cpp); input buffers (vorn.render.backend.gl.input.cpp); the
// state, pass and compute commands (vorn.render.backend.gl.commands.cpp); the binding and draw
// commands with their checks (vorn.render.backend.gl.draw.cpp).

#include <string>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.input.buffer.h"

namespace vorn::render::backend {

// Vertex and index buffers of at most this many bytes keep a copy of their contents, which a
// quad list reads instead of the GL buffer (a read-back can wait for the draws that use it).
constexpr i32 kBufferCopyBytes = 256;

struct BufferGL {
  u32 name = 0;
  i64 size = 0;
  u64 written = 0;  // the device's write stamp of its last fill (unique over the device's life)
  bool copied = false;  // `copy` holds the contents (size at most kBufferCopyBytes, filled from data)
  u8 copy[kBufferCopyBytes];
};

// A quad list (gl_cmd_draw_indexed): one vertex stream's four vertices repeated once a quad,
// made from the stream's buffer as it was at `written`.
struct QuadStreamGL {
  u32 source = 0;  // the vertex buffer handle
  u64 written = 0;
  i64 offset = 0;
  i32 stride = 0;
  u32 buffer = 0;  // GL name
  i64 quads = 0;
};

// The six indices of an index buffer at an offset, as last read (`quad` when they draw one
// quad of vertices 0 to 3).
struct QuadIndicesGL {
  u32 source = 0;
  u64 written = 0;
  i64 offset = 0;
  u32 type = 0;
  bool quad = false;
  u32 indices[6] = {};
};

struct ImageGL {
  u32 texture = 0;
  u32 stream_buffers[8] = {};
  u32 next_stream_buffer = 0;
  ImageDesc desc;
  u8 redefined = 1;
};

// One input block a program binds: the GL block name's id, the input's name, the binding
// point, the buffer kind (1 uniform, 2 and above storage) and GL's block index (invalid when
// the program has no such block).
struct ProgramBlockGL {
  ID32 block = 0;
  ID32 input = 0;
  i32 point = 0;
  i32 kind = 0;
  u32 index = 0;
};

struct TextureUnitGL {
  u32 target = 0;
  i32 unit = -1;
};

// The key of a sampler state set for one element of an image input.
inline u64 sampler_slot_key(ID32 input, u32 element) {
  u32 pair[2] = {input, element};
  return core::hash_64(pair, sizeof(pair));
}

// One GL program and what was learned at link time. `linked` is false after a failed build: such
// a program is never made current or dispatched.
struct ProgramGL {
  u32 program = 0;
  u32 compute_shader = 0;
  u32 vertex_shader = 0, fragment_shader = 0, geometry_shader = 0;
  bool linked = false;
  vn::Hash<i32> locations;            // resource name id -> uniform location (-1 included)
  vn::Hash<TextureUnitGL> texture_units;
  vn::Hash<u32> sampler_slots;        // sampler_slot_key(input, element) -> sampler state set for it
  vn::Array<ProgramBlockGL> blocks;   // own input blocks in binding order, from point 3
  i32 quad_rows = -1;                 // location of `vn_quad_rows` (instanced vertex jobs), or -1
  i32 quad_rows_value = 0;            // what it was last set to
  explicit ProgramGL(vn::Allocator* a) : locations(a), texture_units(a), sampler_slots(a), blocks(a, 4) {}
};

// An entry of the render-state table: render and compute states alike.
struct RenderStateGL {
  ProgramGL* program = nullptr;
  RenderStateInfo info;
};

// The single GL buffer behind an input buffer.
struct InputSlotGL {
  u32 buffer = 0;
};

struct InputBufferGL {
  InputBufferStore<InputSlotGL> store;
  CountsReport listed{0, 0};    // the last finished frame's counts, as listed
  bool storage = false;         // a shader-storage buffer, else a uniform buffer
  bool vertex = false;          // vertex usage
  i32 packed_size = 0;          // bytes of one element's fields, rounded up to 16
  explicit InputBufferGL(vn::Allocator* a) : store(a) {}
};

// The vertex attribute format that takes four locations (a 4x4 float matrix).
constexpr u32 kGLMatrixAttributeFormat = kMatrixAttributeFormat;

// The uniform-block binding points every program shares; own input blocks start after them.
constexpr i32 kDrawBlockPoint = 0;
constexpr i32 kViewBlockPoint = 1;
constexpr i32 kFrameBlockPoint = 2;
constexpr i32 kFirstInputBlockPoint = 3;

// The GL name of an input's block: "<Block>MatIn" for an input whose name ends in "_mat",
// "<Block>InstIn" for one ending in "_inst", "<Block>In" otherwise.
std::string gl_block_name(const char* block, const char* input);
// The cache key of a render program: its three stages and the attribute names and formats of
// its vertex format (attribute locations are bound at link time, so each format has its own).
u64 gl_render_program_key(const RenderStateInfo& info);
// The cache key of a compute program: (library, function).
u64 gl_compute_program_key(ID32 library, ID32 function);

// The usage bit of an image that uploads through its own ring of eight pixel-unpack buffers.
constexpr u32 kImageUsageStream = 16;

// The attachments of a render pass as GL sees them. The cache key is the hash of the first
// 24 words (textures to stencil type); the flags and draw buffers are derived.
struct FramebufferInfo {
  u32 color_textures[4] = {};
  i32 color_layers[4] = {};
  i32 color_levels[4] = {};
  u32 color_types[4] = {};
  u32 depth_texture = 0;
  i32 depth_layer = 0, depth_level = 0;
  u32 depth_type = 0;
  u32 stencil_texture = 0;
  i32 stencil_layer = 0, stencil_level = 0;
  u32 stencil_type = 0;
  u8 color_cube[4] = {};
  u8 color_multisample[4] = {};
  u32 draw_buffers[4] = {};
  u64 key() const;
};

// One cached framebuffer: its GL name, its own depth renderbuffer (0 when the pass has a depth
// image) with the size and samples it was made for, and whether GL called it complete.
struct FramebufferGL {
  u32 framebuffer = 0;
  u32 renderbuffer = 0;
  i32 width = 0, height = 0, samples = 0;
  u8 complete = 0;
};

// The GL values of one pixel format: internal format, pixel format, pixel type (0 for the
// block-compressed formats).
struct PixelFormatGL {
  u32 internal, format, type;
};
PixelFormatGL pixel_format_gl(u32 format);
// The texture target of an image type, 0 for none.
u32 image_target_gl(u32 type);
// Bytes of one pixel as uploads and read-back move it (r11g11b10Float as one packed word); 0
// for block-compressed and unknown formats.
u32 gl_client_pixel_bytes(u32 format);
// The GL format and type uploads and read-back use for a pixel format.
PixelFormatGL gl_client_layout(u32 format);
// Why a description cannot become a texture on a context allowing `max_samples` samples, or
// nullptr when it can.
const char* gl_image_problem(const ImageDesc& desc, i32 max_samples);
// Attaches one image (texture 0 detaches) to a point of the bound framebuffer.
void gl_fbo_attach(u32 point, u32 texture, u32 type, i32 level, i32 layer, bool cube);
// Whether an instanced draw of one quad, `instances` times, may be drawn as one list of quads:
// two or more, and the list's six indices a quad still a GLsizei count.
bool gl_quad_list_count(i64 instances);

// What the pass and draw handlers keep of the render state made current: its vertex format,
// stages, basis and vertex-format names and colour-target blends (zero until a state is set).
struct CurrentStateGL {
  VertexFormat format{};
  StageFunction vertex, fragment, geometry;
  ID32 basis = 0;
  ID32 vertex_format = 0;
  TargetBlend blends[4] = {};
};

// The write masks GL holds (GL's defaults at first), so that a pass's clears can open them and
// put them back: colour per target (red 8, green 4, blue 2, alpha 1), depth, stencil per face.
struct WriteMasksGL {
  u8 color[4] = {15, 15, 15, 15};
  u8 depth = 1;
  u32 stencil_front = 0xffffffffu;
  u32 stencil_back = 0xffffffffu;
};

// Settings the device reads.
constexpr ID32 kGLDebugLevelSetting = core::id32("engine.render.opengl.debug_level");
constexpr ID32 kGLSrgbSetting = core::id32("engine.render.opengl.sRGB");
constexpr ID32 kGLDepthClampSetting = core::id32("engine.render.opengl.depth_clamp");
constexpr ID32 kRenderForceSyncSetting = core::id32("engine.render.debug.force_sync");

// Whether a GL_RENDERER text names a driver that rasterises on the CPU (Mesa's llvmpipe and
// softpipe).
bool gl_renderer_on_cpu(const char* renderer);

class DeviceGL final : public Device {
 public:
  DeviceGL();
  ~DeviceGL() override;

  void init(const runtime::game::bind::WindowDesc& window) override;
  void shutdown() override;
  void tick() override {}
  void upload_begin() override {}
  void upload_end() override {}

  Queue* create_queue(u8 kind) override;
  void destroy_queue(Queue* queue) override;
  void queue_submit_start(Queue* queue) override;
  void queue_submit_end(Queue* queue) override;
  void queue_resolve(Queue*) override {}

  bool supports(ID32 capability) override;
  ID32 get_id() override { return core::id32("opengl"); }

  void create_input_buffer(InputBuffer* out, const ZEDEInputBlock* block, const InputBufferDesc& desc) override;
  void destroy_input_buffer(InputBuffer buffer) override;
  void input_buffer_set(InputBuffer buffer, ID32 field, const void* value, i32 element) override;
  void input_buffer_set_data(InputBuffer buffer, const void* data, i32 bytes, i32 element) override;
  bool input_buffer_get_info(InputBuffer buffer, InputBufferInfo* out) override;
  void input_buffer_write(InputBuffer buffer, const void* data, i32 bytes, i32 offset) override;
  bool input_buffer_resize(InputBuffer buffer, i32 count) override;
  bool gpu_memory_info(GpuMemoryInfo* out) override;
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

  SwapchainFormats swapchain_formats() override;
  i32* backbuffer_size() override;

  void create_image(Image* out, const ImageDesc& desc) override;
  void destroy_image(Image image) override;
  bool valid_image(Image image) override;
  char* image_get_bytes(Image image, i32* bytes, i32 level) override;
  bool image_get_region(Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, bool last_row_first, void* out,
                        i64 bytes) override;
  void image_get_size(Image image, i32* width, i32* height) override;
  ImageDesc image_get_desc(Image image) override;
  void image_generate_mipmaps(Image image) override;
  void image_redefine(Image image, const ImageDesc& desc) override;
  void image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 slice, const void* data,
                     i32 bytes) override;

  // Handle 0 answers the empty state; a handle that is not live, the interface's default record.
  const RenderStateInfo& render_state_get_desc(RenderState state) override;
  void shader_backend(ID32* out) override;
  void render_state_reserve(RenderState* out, const RenderStateInfo& info) override;
  // libraries: vertex, fragment, geometry (any may be null); build may be null.
  void build_render_state(RenderState state, const RenderStateInfo& info, const ZEDELibrary* const libraries[3],
                          RenderStateBuild* build) override;
  bool render_state_ready(RenderState state) override;
  i32 render_state_pipeline_count(RenderState state) override { return render_state_ready(state) ? 1 : 0; }
  // key: the library name in the low 32 bits, the function name in the high 32.
  void create_compute_state(RenderState* out, u64 key, const ZEDELibrary* library) override;

  void create_depth_stencil_state(DepthStencilState* out, const DepthStencilDesc& desc) override { *out = desc; }
  void create_sampler_state(SamplerState* out, const SamplerDesc& desc) override;
  void compute_dispatch(const ZEDELibrary* library, ID32 function, i32 x, i32 y, i32 z) override;

  void resize_swapchain(i32 width, i32 height) override;
  void gpu_timing_begin() override;
  void gpu_timing_end() override;

  // The window's present. On a driver that rasterises on the CPU only from a flush and whose
  // swap waits for it, the frame's commands are flushed at its end and the swap waits for the
  // next submit, so the raster threads draw while the next tick runs (the image shows one tick
  // later). Elsewhere `swap` runs at once. `present_pending` makes a waiting present now.
  void present(void (*swap)(void*), void* user);
  void present_pending();
  bool presents_late() const { return presents_late_; }
  double gpu_frame_duration() override { return gpu_frame_seconds; }

  // The program of a state (null for an unknown handle or one not built).
  ProgramGL* state_program(RenderState state);
  // Input buffers: the record of a live handle (else null), and the upload of its pending byte
  // ranges to its GL buffer, one glBufferSubData a range (false when nothing was pending).
  InputBufferGL* input_buffer(InputBuffer buffer);
  bool input_buffer_sync(InputBuffer buffer);

  // Draw checks. check_vertex_ranges: every bound stream the current vertex format reads holds
  // the draw's vertices (per-vertex streams) or instances (per-instance streams); an overrun is
  // reported and answers false. clear_bound_streams forgets every bound stream (after each draw).
  // bind_indirect_args binds a live input buffer with GPU storage as the indirect argument buffer.
  bool check_vertex_ranges(i64 first, i64 count, i64 instances);
  void clear_bound_streams();
  // An instanced draw of one quad (six indices over vertices 0 to 3) on a program with
  // `vn_quad_rows`, with every stream a plain per-vertex vertex buffer, drawn as one list of
  // quads: the streams repeated once an instance, indices 4q + the quad's, the program told to
  // take each vertex's instance from its index. False (nothing drawn) for any other draw.
  // Only on a CPU rasteriser (`quad_lists`, set at init): elsewhere instancing costs no
  // pipeline run an instance.
  bool draw_quad_list(u32 index_buffer, u32 index_type, i64 offset, i64 instances);
  // `vn_quad_rows` of the current program set to `on` (when it has it and holds another value).
  void set_quad_rows(i32 on);
  bool bind_indirect_args(InputBuffer buffer);
  void unbind_indirect_args();

  // Binds a sampler state to a texture unit; an unknown handle binds nothing.
  void bind_sampler(u32 unit, SamplerState sampler);

  // Framebuffer cache. check_fbo binds the pass's framebuffer (making it on first use) and
  // answers whether the pass may draw; get_fbo_info describes the pass and answers whether a
  // colour image was redefined since its flag was last consumed; uncheck_fbo detaches.
  bool check_fbo(const RenderPassInfo& pass);
  bool get_fbo_info(const RenderPassInfo& pass, FramebufferInfo* out, bool consume = true);
  void uncheck_fbo(const RenderPassInfo& pass);

  // Made first and destroyed last, so every container frees into it before its leak report.
  struct ScopedAllocator {
    vn::Allocator* allocator;
    ScopedAllocator();
    ~ScopedAllocator();
  } scoped;
  i32 gl_major = 0, gl_minor = 0;
  u32 swapchain_color_format = 0, swapchain_depth_format = 0;
  RenderPassInfo current_pass;
  i32 pass_viewport[4] = {};
  RenderState current_compute_state = 0;
  DepthStencilDesc current_depth_stencil;
  // The current pass's depth clear, not made yet (see gl_depth_clear_before_draw).
  bool depth_clear_pending = false;
  f64 depth_clear_value = 1.0;
  u8 skip_draws = 0;
  i64 stream_sizes[16];
  i64 stream_offsets[16] = {};
  u32 stream_buffers[16] = {};  // the vertex buffer handle of each bound stream, 0 for an input buffer
  u64 buffer_writes = 0;
  bool quad_lists = false;
  QuadStreamGL quad_streams[8];
  u32 quad_stream_next = 0;
  QuadIndicesGL quad_indices[4];
  u32 quad_indices_next = 0;
  u32 quad_index_buffer = 0;  // GL name: the quad list's indices, `quad_index_quads` quads of `quad_index_pattern`
  i64 quad_index_quads = 0;
  u32 quad_index_pattern[6] = {};
  CurrentStateGL current_state;
  WriteMasksGL write_masks;
  u8 per_target_blending = 0;
  parray<BufferGL> buffers;
  parray<u32> samplers;
  parray<ImageGL> images;
  parray<InputBufferGL*> input_buffers;
  parray<RenderStateGL> render_states;  // entry 0: the empty state, never ready
  vn::Hash<ProgramGL*> programs;        // by program key, for the device's lifetime
  ID32 shader_backend_id = 0;
  ProgramGL* current_program = nullptr;
  vn::Hash<FramebufferGL> fbos;
  i32 max_samples = 0;  // GL_MAX_SAMPLES, read at init
  i8 pack_invert = -1;  // GL_MESA_pack_invert listed (-1: not asked yet)
  u32 default_framebuffer = 0, default_renderbuffer = 0;
  u32 timer_queries[2] = {};
  i32 timer_read_index = 0;
  i32 timer_write_index = 1;
  bool timer_created = false;
  bool timer_active = false;
  void (*present_fn_)(void*) = nullptr;
  void* present_user_ = nullptr;
  bool presents_late_ = false;
  double gpu_frame_seconds = 0.0;

 private:
  void buffer_create(u32* out, u32 target, const void* data, i32 bytes, ID32 plot_id);
  // A fill of `bytes` from `data` at `offset` (`whole`: the buffer's whole contents): a new
  // write stamp, and the copy of a small buffer kept or dropped.
  void buffer_written(BufferGL& b, const void* data, i64 bytes, i64 offset, bool whole);
  void buffer_destroy(u32 handle);
  i32 buffer_size(u32 handle, u32 target);
  void buffer_get(u32 handle, u32 target, void* dst, i32 bytes, i32 offset);
  void buffer_replace(u32 handle, u32 target, const char* data, i32 bytes);
  void buffer_update(u32 handle, u32 target, const char* data, i32 bytes, i32 src_offset, i32 dst_offset);
  bool fbo_handles_live(const RenderPassInfo& pass);
  void make_stream_ring(ImageGL& image, const char* verb);
  bool input_storage(InputBufferGL& b);
  // Shutdown: every program and input buffer with its GL objects.
  void release_programs();
  void release_input_buffers();
  ProgramGL* compute_program(ID32 library_name, ID32 function, const ZEDELibrary* library, const char* site);
};

// Process-wide records of GL state the device has set, so a repeated setting costs no call.
struct GLStateCache {
  u32 bound_program = 0;
  i32 viewport[4] = {};
  i32 scissor[4] = {};
  u32 bound_framebuffer = 0;
  u32 bound_renderbuffer = 0;
  i32 target_size[2] = {};
  i32 backbuffer_size[2] = {};
  u32 resolve_framebuffer = 0;
};
GLStateCache& gl_cache();
// Back to zero (a new context knows none of the old settings).
void gl_cache_reset();
void gl_use_program(u32 program);
void gl_viewport(i32 x, i32 y, i32 width, i32 height);
void gl_scissor(i32 x, i32 y, i32 width, i32 height);
void gl_bind_framebuffer(u32 framebuffer);
void gl_bind_renderbuffer(u32 renderbuffer);

// The command handlers (vorn.render.backend.gl.commands.cpp, draws and bindings in
// vorn.render.backend.gl.draw.cpp), each called as (device, command buffer, payload, mode) and
// doing nothing unless mode is 1. gl_install_command_handlers fills the whole handler table.
void gl_install_command_handlers();
// The pass's waiting depth clear, made now; before a draw, only when the draw tests depth.
void gl_depth_clear_now(DeviceGL& d);
void gl_depth_clear_before_draw(DeviceGL& d);
void gl_cmd_set_viewport(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_scissor(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_start(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_end(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_pass_load(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_pass_store(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_render_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_compute_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_depth_stencil_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_stencil_reference(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_cull(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_winding(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_blend_color(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_sampler_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_compute_start(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_compute_end(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_dispatch(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_vertex_buffer(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_set_input_buffers(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_draw(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void gl_cmd_draw_indexed(Device* device, CommandBuffer* cb, const void* payload, i32 mode);

// The GL values of the recorded enumerations; a value outside its table gives the fallback
// (GL_ALWAYS, GL_KEEP, GL_FUNC_ADD, GL_ONE, GL_TRIANGLES) and ok false.
u32 gl_compare_function(u32 value, bool* ok = nullptr);
u32 gl_stencil_operation(u32 value, bool* ok = nullptr);
u32 gl_blend_operation(u32 value, bool* ok = nullptr);
u32 gl_blend_factor(u32 value, bool* ok = nullptr);
u32 gl_primitive(u32 value, bool* ok = nullptr);
// A vertex attribute format (1 to 21): components, GL type, normalised, integer pointer; false
// for 0 and unknown formats.
struct VertexAttributeGL {
  i32 components;
  u32 type;
  bool normalised;
  bool integer;
};
bool gl_vertex_attribute(u32 format, VertexAttributeGL* out);

// Logs every pending GL error after a call labelled `label`.
void check_gl_errors(const char* label);

// Debug output: whether a message of this severity passes the level, and the log line of one
// message (without the line end).
bool gl_debug_passes(i32 level, u32 severity);
std::string gl_debug_line(u32 source, u32 type, u32 id, u32 severity, i32 length, const char* message);
// The callback the device installs.
void gl_debug_callback(u32 source, u32 type, u32 id, u32 severity, i32 length, const char* message, const void* user);

}  // namespace vorn::render::backend
