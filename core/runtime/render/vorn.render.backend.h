#pragma once

// The backend device interface and the recorded-command model.
//
// Device: the one way to the GPU; each graphics API implements it, the null device answers
// when none starts. Commands: while a frame is encoded nothing reaches the API; recorders
// append commands (a handler pointer and a fixed payload) to command buffers in a queue's
// arena, and queue_submit replays them through the handler table that the active device
// fills in its init.

#include <cstring>
#include <type_traits>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::runtime::game::bind {
struct WindowDesc;
}

namespace vorn::render {
struct InputLayout;
}

namespace vorn::render::backend {

// A boolean setting: render targets are stored bottom-up (their first row read back is the
// bottom one). The OpenGL device sets it true at start; the other devices leave it false.
constexpr ID32 kTargetsBottomUpSetting = core::id32("engine.render.targets_bottom_up");

using SamplerState = u32;
using RenderState = u32;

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
static_assert(sizeof(SamplerDesc) == sizeof(SamplerStateDesc));

// ---------------------------------------------------------------------------
// Render states: the pipeline description of a material basis and what a device keeps of it

struct StageFunction {
  ID32 library = 0;  // 0: the stage is absent
  ID32 function = 0;
};

struct ColorTarget {
  u32 write_mask = 15;  // red 8, green 4, blue 2, alpha 1
  u32 blending = 0;
  u32 op_alpha = 0, op_rgb = 0;
  u32 src_alpha = 1, src_rgb = 1;
  u32 dest_alpha = 0, dest_rgb = 0;
};
static_assert(sizeof(ColorTarget) == 32);

// True when a blending target's factors read the state's constant blend colour (11 to 14).
inline bool reads_blend_color(const ColorTarget& t) {
  auto constant = [](u32 f) { return f >= 11 && f <= 14; };
  return t.blending && (constant(t.src_alpha) || constant(t.src_rgb) || constant(t.dest_alpha) || constant(t.dest_rgb));
}

struct ReplacePair {
  ID32 tag;    // an alt name in records 16 to 31
  ID32 basis;
};

constexpr u32 kBasisLayers = 32;
constexpr u32 kBasisBlocks = 128;
constexpr u32 kBasisReplaces = 16;
constexpr u32 kBasisAlts = 16;
constexpr u32 kBasisPassUsages = 16;
constexpr u32 kBasisPrimitives = 3;

struct RenderStateDesc {
  ID32 id = 0;
  ID32 vertex_format = 0;
  StageFunction vertex, fragment, geometry;
  DepthStencilDesc depth_stencil;
  ColorTarget targets[4];
  f32 blend_color[4] = {0, 0, 0, 0};
  u32 cull = (u32)CullMode::back;
  u32 winding = (u32)Winding::ccw;
  u32 instanced = 1;
  u32 layer_count = 0;
  u32 input_count = 0;
  u32 block_count = 0;
  u32 replace_count = 0;
  u32 alt_count = 0;
  ID32 origin = 0;  // the parent of an alt, else 0
  u32 pass_usage_count = 0;
  u32 primitive_count = 1;
  u32 primitives[kBasisPrimitives] = {3, 3, 3};
  ID32 layers[kBasisLayers] = {};
  MaterialInput inputs[kMaterialInputs] = {};
  MaterialInputBlock blocks[kBasisBlocks] = {};
  ReplacePair replace[kBasisReplaces + kBasisAlts] = {};  // replaces, then alts
  ID32 pass_usage[kBasisPassUsages] = {};
};

// Puts a description back to its defaults. It copies one default object: assigning a
// value-initialised temporary of this size stops GCC 12 (internal error) in thread-sanitizer builds.
inline void reset_state_desc(RenderStateDesc& d) {
  static const RenderStateDesc kDefault{};
  d = kDefault;
}

struct TargetBlend {
  u32 reserved = 0;
  ColorTarget target;
};

// What a device keeps for each render state.
struct RenderStateInfo {
  VertexFormat format{};
  StageFunction vertex, fragment, geometry;
  RenderStateDesc desc;
  TargetBlend blends[4];
};

// The work record of one build: the render core fills the inputs, the device the results.
struct RenderStateBuild {
  const vn::Array<PassDesc>* pass_usages = nullptr;
  vn::Allocator* alloc = nullptr;
  void* staging = nullptr;
  i32 backbuffer[2] = {0, 0};
  struct Names {
    const char* basis = nullptr;
    const char* backend = nullptr;
    const char* vertex_library = nullptr;
    const char* vertex_function = nullptr;
    const char* fragment_library = nullptr;
    const char* fragment_function = nullptr;
    const char* geometry_library = nullptr;
    const char* geometry_function = nullptr;
    const char* attributes[kVertexAttributes] = {};
    const char* passes[kBasisPassUsages] = {};
  } names;
  f64 state_ms = 0, shaders_ms = 0, layouts_ms = 0, pass_usages_ms = 0, render_passes_ms = 0, pipelines_ms = 0;
  f64 slowest_ms = 0, publish_ms = 0;
  const char* slowest = nullptr;
  i32 pipelines = 0;
  i32 spirv_bytes[3] = {0, 0, 0};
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

struct ResourceEntry {
  u32 id = 0;
  u32 label = 0;
  u64 bytes = 0;
  u32 kind = 0;  // 0 vertex and index buffers, 1 images, 2 input buffers
  u32 count = 0;
  const void* written = nullptr;  // input buffers: a CountsReport of the last finished frame, or null
  const void* previous = nullptr;
  u32 handle = 0;  // input buffers: the buffer's handle
};

// The shape of an input buffer as the device reports it.
using InputBufferInfo = render::InputLayout;

class Device;
class Queue;
struct CommandBuffer;

// ---------------------------------------------------------------------------
// Commands

// mode 1 executes, mode 0 only resolves (prepares without executing).
using CommandHandler = void (*)(Device* device, CommandBuffer* cb, const void* payload, i32 mode);

enum class CommandKind : u32 {
  compute_start = 0,
  compute_end,
  set_compute_state,
  dispatch,
  draw,
  draw_indexed,
  set_cull,
  set_winding,
  set_blend_color,
  set_depth_stencil_state,
  set_render_state,
  set_sampler_state,
  set_scissor,
  set_viewport,
  set_vertex_buffer,
  set_input_buffers,
  pass_load,
  pass_store,
  set_stencil_reference,
  start,
  end,
};
constexpr u32 kCommandKinds = 21;

// The handler of each kind, by CommandKind; written by the device's init, read by recorders.
extern CommandHandler g_command_handlers[kCommandKinds];
// The kind name of a handler ("cmd:draw"), by pointer comparison; "cmd:unknown" for none.
const char* command_name(CommandHandler handler);
const char* command_kind_name(CommandKind kind);
// Stores one handler in every slot of the table (a device with nothing to do).
void fill_command_handlers(CommandHandler handler);

struct Command {
  CommandHandler handler;
  const void* payload() const { return this + 1; }
};
static_assert(sizeof(Command) == 8);

struct PassColor {
  f32 clear[4] = {0, 0, 0, 1};
  u32 load_action = (u32)LoadAction::load;
  u32 store_action = (u32)StoreAction::store;
  u32 image = 0;
  u32 resolve = 0;
  i32 mip = 0;
  i32 slice = 0;
  i32 extra = 0;
};

struct PassDepth {
  f64 clear = 0;
  u32 load_action = 0, store_action = 0, image = 0, resolve = 0, extra0 = 0;
  i32 mip = 0, slice = 0, extra = 0;
};

struct PassStencil {
  u32 clear = 0;
  u32 load_action = 0, store_action = 0, image = 0, resolve = 0, extra0 = 0;
  i32 mip = 0, slice = 0, extra = 0;
};

// The resolved pass a render encoder holds; carried by pass_load and pass_store.
struct RenderPassInfo {
  PassColor color[4];
  PassDepth depth;
  PassStencil stencil;
  f32 region[4] = {0, 0, 1, 1};
  ID32 label = 0;
};
static_assert(sizeof(RenderPassInfo) == 272);

struct IndirectArgs {
  InputBuffer buffer = 0;
  u64 offset = 0;
  u64 draw_count = 0;
  u64 stride = 0;
  InputBuffer count_buffer = 0;
  u64 count_offset = 0;
};
static_assert(sizeof(IndirectArgs) == 48);

enum class BufferKind : u8 { vertex = 0, input = 1 };

// Payloads, one per kind; kKind names the handler slot.
struct CmdStart {
  static constexpr CommandKind kKind = CommandKind::start;
};
struct CmdEnd {
  static constexpr CommandKind kKind = CommandKind::end;
};
struct CmdPassLoad {
  static constexpr CommandKind kKind = CommandKind::pass_load;
  RenderPassInfo pass;
};
struct CmdPassStore {
  static constexpr CommandKind kKind = CommandKind::pass_store;
  RenderPassInfo pass;
};
struct CmdComputeStart {
  static constexpr CommandKind kKind = CommandKind::compute_start;
  ID32 label;
};
struct CmdComputeEnd {
  static constexpr CommandKind kKind = CommandKind::compute_end;
};
struct CmdSetRenderState {
  static constexpr CommandKind kKind = CommandKind::set_render_state;
  RenderState state;
};
struct CmdSetComputeState {
  static constexpr CommandKind kKind = CommandKind::set_compute_state;
  RenderState state;
};
struct CmdSetDepthStencilState {
  static constexpr CommandKind kKind = CommandKind::set_depth_stencil_state;
  DepthStencilState state;
};
struct CmdSetCull {
  static constexpr CommandKind kKind = CommandKind::set_cull;
  u32 cull;
};
struct CmdSetWinding {
  static constexpr CommandKind kKind = CommandKind::set_winding;
  u32 winding;
};
struct CmdSetBlendColor {
  static constexpr CommandKind kKind = CommandKind::set_blend_color;
  f32 color[4];
};
struct CmdSetStencilReference {
  static constexpr CommandKind kKind = CommandKind::set_stencil_reference;
  u32 front;
  u32 back;
};
struct CmdSetScissor {
  static constexpr CommandKind kKind = CommandKind::set_scissor;
  f32 rect[4];
  u8 reset;
};
struct CmdSetViewport {
  static constexpr CommandKind kKind = CommandKind::set_viewport;
  f32 rect[4];
};
struct CmdSetVertexBuffer {
  static constexpr CommandKind kKind = CommandKind::set_vertex_buffer;
  u32 buffer;
  u32 offset;
  u32 slot;
  u32 binding;
  BufferKind kind;
};
// Variable length: the bindings follow the record; `bindings` points at them.
struct CmdSetInputBuffers {
  static constexpr CommandKind kKind = CommandKind::set_input_buffers;
  u64 count;
  const InputBinding* bindings;
};
struct CmdSetSamplerState {
  static constexpr CommandKind kKind = CommandKind::set_sampler_state;
  ID32 input;
  u32 count;
  const SamplerState* states;
};
struct CmdDraw {
  static constexpr CommandKind kKind = CommandKind::draw;
  u32 primitive;
  u64 first;
  u64 count;
  u64 instance_count;
  IndirectArgs indirect;
  Geometry geometry;
};
struct CmdDrawIndexed {
  static constexpr CommandKind kKind = CommandKind::draw_indexed;
  u32 primitive;
  u64 count;
  u32 index_type;
  IndexBuffer index_buffer;
  u64 offset;
  u64 instance_count;
  Geometry geometry;
  IndirectArgs indirect;
};
struct CmdDispatch {
  static constexpr CommandKind kKind = CommandKind::dispatch;
  i32 x, y, z;
};
static_assert(sizeof(CmdPassLoad) == 272 && sizeof(CmdSetDepthStencilState) == 84 && sizeof(CmdSetScissor) == 20);
static_assert(sizeof(CmdSetVertexBuffer) == 20 && sizeof(CmdSetInputBuffers) == 16 && sizeof(CmdSetSamplerState) == 16);
static_assert(sizeof(CmdDraw) == 88 && sizeof(CmdDrawIndexed) == 96 && sizeof(CmdDispatch) == 12);

// Payload bytes of a fixed-size kind (0 for start, end and compute_end).
template <typename P>
constexpr u32 payload_bytes() {
  if constexpr (std::is_empty_v<P>) return 0;
  return (u32)sizeof(P);
}
// Payload bytes of a recorded command of `kind`: set_input_buffers and set_sampler_state by
// the count at the payload's start (0 bindings or states for a null payload); 0 for start,
// end, compute_end and unknown kinds.
u32 command_payload_bytes(CommandKind kind, const void* payload);
// The frame's plots of one draw, where they are running: "render.draws.frame" 1,
// "render.tris.frame" its triangles (vertices / 3, times the instances when more than one) and
// "render.instanced.draws.frame" 1 when it has two or more instances.
void plot_draw(i64 vertices, i64 instances);

enum class CommandBufferStatus : u32 { created = 0, enqueued, committed, scheduled, completed, errored };

// Counters of recorded commands by kind; the recorders add, the frame tick zeroes.
enum QueueCounter : u32 {
  kCountRenderState = 0,
  kCountDepthStencil,
  kCountCull,
  kCountWinding,
  kCountScissor,
  kCountStencilReference,
  kCountDraws,
  kCountIndexedDraws,
  kCountVertexBuffers,
  kCountInputBuffers,
  kCountPasses,
  kCountComputeSpans,
  kCountDispatches,
  kCountCommands,
  kQueueCounters,
};

class Queue {
 public:
  Queue(Device* device, vn::Allocator* allocator);
  virtual ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  Device* device;
  vn::Allocator* allocator;
  vn::LinearAllocator* arena;
  vn::Array<CommandBuffer*> buffers;
  u8 frame = 0;
  u8 one_off = 0;
  u8 wait = 0;
  u64 counters[kQueueCounters] = {};
  u8 captured = 0;  // the capture took its commands ahead of the replay; cleared by the replay
};
constexpr u64 kQueueArenaBytes = 0x1000000;

struct CommandBuffer {
  Queue* _queue;
  vn::Allocator* allocator;
  vn::Array<void*> encoders;
  vn::Array<Command*> commands;
  bool _locked;
  CommandBufferStatus status;
};

struct RenderEncoder {
  CommandBuffer* cb;
  RenderPassInfo pass;
  bool _ended;
};

struct ComputeEncoder {
  CommandBuffer* cb;
  u32 encoder_id;
  bool _ended;
};

// Appends one command of `bytes` payload to the buffer (the one generic recorder).
inline Command* create_raw(CommandBuffer* cb, CommandKind kind, const void* payload, u32 bytes) {
  auto* c = (Command*)cb->allocator->allocate(sizeof(Command) + bytes, 8, __FILE__, "create", __LINE__);
  c->handler = g_command_handlers[(u32)kind];
  if (bytes) memcpy(c + 1, payload, bytes);
  vn::array::push(cb->commands, c);
  cb->_queue->counters[kCountCommands] += 1;
  return c;
}

template <typename P>
inline Command* create(CommandBuffer* cb, const P& payload) {
  return create_raw(cb, P::kKind, &payload, payload_bytes<P>());
}

CommandBuffer* create_command_buffer(Queue* queue);
RenderEncoder* create_render_encoder(CommandBuffer* cb, const RenderPassInfo& pass);
void end_render_encoder(RenderEncoder* re);
ComputeEncoder* create_compute_encoder(CommandBuffer* cb, u32 encoder_id, ID32 label);
void end_compute_encoder(ComputeEncoder* ce);
void commit_command_buffer(CommandBuffer* cb);
// Replays every committed buffer of the queue in order, then resets its arena.
void queue_submit(Device* device, Queue* queue);

// Typed recorders that keep the queue counters.
void record_set_input_buffers(CommandBuffer* cb, const InputBinding* bindings, u64 count);
void record_set_sampler_state(CommandBuffer* cb, ID32 input, const SamplerState* states, u32 count);
void record_set_vertex_buffer(CommandBuffer* cb, u32 buffer, u32 slot, u32 binding, BufferKind kind);
void record_draw(CommandBuffer* cb, const CmdDraw& draw);
void record_draw_indexed(CommandBuffer* cb, const CmdDrawIndexed& draw);

struct PixelRect {
  i32 x, y, width, height;
};
// The pixel rectangle (y down from the target's top) of a scissor given as fractions of a
// region: `reset` gives the region kept inside the target, else the rectangle scaled by the
// region from its origin and cut to that kept region (width or height 0 when nothing is left).
PixelRect scissor_resolve(const PixelRect& region, i32 target_width, i32 target_height, const f32 rect[4],
                          bool reset);

// A draw that would read past the end of a bound vertex stream, as every backend reports it
// (two debug lines, "vorn / render / <backend> / slot ..."): the stream slot, the attribute
// that reads it, the bytes needed and held, the vertex range and stride, and the state's names.
struct VertexOverrun {
  const char* backend;
  i32 slot;
  ID32 attribute;
  i64 needed;
  i64 size;
  i64 start;
  i64 count;
  i64 stride;
  ID32 basis, vertex_format, vertex, fragment;
};
void report_vertex_overrun(const VertexOverrun& o);

// ---------------------------------------------------------------------------
// Vertex attribute locations: one numbering for a program's inputs and for the streams bound to
// them, in slot order from 0, empty slots skipped, four locations for the 4x4 matrix format.

constexpr u32 kMatrixAttributeFormat = 21;
inline u32 vertex_attribute_location(const VertexFormat& format, u32 slot) {
  u32 location = 0;
  for (u32 k = 0; k < slot && k < (u32)kVertexAttributes; ++k) {
    u32 f = format.attributes[k].format;
    location += f == 0 ? 0 : (f == kMatrixAttributeFormat ? 4 : 1);
  }
  return location;
}

// ---------------------------------------------------------------------------
// Image upload checks shared by every device

// 1 without a mip chain, else floor(log2(max(width, height))) + 1.
i32 image_mip_count(const ImageDesc& desc);
// The slices an upload may name at a level: a cube's 6 faces, a 3D image's depth at that
// level (at least 1), else its layers (at least 1).
i32 image_level_slices(const ImageDesc& desc, i32 level);
// False (and logged) when an upload's data, level, slice, region or byte count is wrong.
bool image_replace_check(const ImageDesc& desc, i32 levels, i32 layers, i32 x, i32 y, i32 width, i32 height,
                         i32 level, i32 slice, const void* data, i32 bytes);

// What the device reports of an image: the bytes of level 0 times its depth and layers, and
// the resource list's interned description ("64x32 x4  image2DArray  rgba8Unorm", "  mips"
// after it when the image has a chain).
u64 image_report_bytes(const ImageDesc& desc);
ID32 image_report_label(const ImageDesc& desc);

// ---------------------------------------------------------------------------
// Device, operations in table order

constexpr ID32 kVKForceSyncSetting = 0x7691C49Fu;  // "engine.render.debug.force_sync": a GPU wait after every submit
class Device {
 public:
  virtual ~Device() = default;
  virtual void init(const runtime::game::bind::WindowDesc& window) = 0;
  virtual void shutdown() = 0;
  // Presents the frame; once per main-loop iteration after the runtime frame.
  virtual void tick() = 0;
  virtual void upload_begin() = 0;
  virtual void upload_end() = 0;

  // kind 0 a frame queue, 1 a one-off queue.
  virtual Queue* create_queue(u8 kind) = 0;
  virtual void destroy_queue(Queue* queue) = 0;
  virtual void queue_submit_start(Queue* queue) = 0;
  virtual void queue_submit_end(Queue* queue) = 0;
  virtual void queue_resolve(Queue* queue) = 0;

  virtual bool supports(ID32 capability) = 0;
  virtual void* native_device() { return nullptr; }
  virtual ID32 get_id() = 0;

  virtual void create_input_buffer(InputBuffer* out, const ZEDEInputBlock* block, const InputBufferDesc& desc) = 0;
  virtual void destroy_input_buffer(InputBuffer buffer) = 0;
  virtual void input_buffer_set(InputBuffer buffer, ID32 field, const void* value, i32 element) = 0;
  // element -1 writes from offset 0; otherwise at most one element at element x stride.
  virtual void input_buffer_set_data(InputBuffer buffer, const void* data, i32 bytes, i32 element) = 0;
  virtual bool input_buffer_get_info(InputBuffer buffer, InputBufferInfo* out) = 0;
  virtual void input_buffer_write(InputBuffer buffer, const void* data, i32 bytes, i32 offset) = 0;
  virtual bool input_buffer_resize(InputBuffer buffer, i32 count) = 0;
  virtual bool gpu_memory_info(GpuMemoryInfo* out) = 0;
  virtual void list_resources(vn::Array<ResourceEntry>& out) = 0;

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
  // A malloc'd copy of level 0, tightly packed (the caller frees it), null on failure. The last
  // argument is a cube's face (0-5, anything else fails); an array image answers every layer and
  // a 3D image every slice, in order, and other images ignore it. It never names a level.
  virtual char* image_get_bytes(Image image, i32* bytes, i32 face) = 0;
  // Copies texels [x, x + width) x [y, y + height) of level 0 of one layer (0 for an image
  // without layers) into `out`, tightly packed in the layout image_get_bytes answers: rows in
  // stored order from row y, or from row y + height - 1 down when `last_row_first`. `bytes` is
  // the room in `out`. False, with nothing written, when the region, the room or the image does
  // not fit, or the device has no region read-back.
  virtual bool image_get_region(Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, bool last_row_first,
                                void* out, i64 bytes) {
    (void)image, (void)layer, (void)x, (void)y, (void)width, (void)height, (void)last_row_first, (void)out, (void)bytes;
    return false;
  }
  virtual void image_get_size(Image image, i32* width, i32* height) = 0;
  virtual ImageDesc image_get_desc(Image image) = 0;
  virtual void image_generate_mipmaps(Image image) = 0;
  virtual void image_redefine(Image image, const ImageDesc& desc) = 0;
  virtual void image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 slice, const void* data,
                             i32 bytes) = 0;

  virtual void create_depth_stencil_state(DepthStencilState* out, const DepthStencilDesc& desc) = 0;
  virtual void create_sampler_state(SamplerState* out, const SamplerDesc& desc) = 0;
  // Runs a compute function at once, outside any command buffer.
  virtual void compute_dispatch(const ZEDELibrary* library, ID32 function, i32 x, i32 y, i32 z) = 0;
  virtual void set_mipmap_library(const ZEDELibrary* library) { (void)library; }

  // Render states. The bodies here are the answers of a device without pipelines.
  virtual const RenderStateInfo& render_state_get_desc(RenderState state);
  virtual void shader_backend(ID32* out) { *out = 0; }
  virtual void render_state_reserve(RenderState* out, const RenderStateInfo& info) {
    (void)info;
    *out = 0;
  }
  virtual void* render_state_staging(RenderState) { return nullptr; }
  virtual void build_render_state(RenderState, const RenderStateInfo&, const ZEDELibrary* const[3],
                                  RenderStateBuild*) {}
  virtual void publish_render_state(RenderState) {}
  virtual bool render_state_ready(RenderState) { return true; }
  virtual i32 render_state_pipeline_count(RenderState) { return 0; }
  virtual void create_compute_state(RenderState* out, u64 key, const ZEDELibrary* library) {
    (void)key;
    (void)library;
    *out = 0;
  }

  virtual void resize_swapchain(i32 width, i32 height) = 0;
  virtual void frame_begin() {}
  virtual void frame_end() {}
  virtual void gpu_timing_begin() {}
  virtual void gpu_timing_end() {}
  virtual double gpu_frame_duration() = 0;

  vn::Allocator* allocator() const { return allocator_; }

 protected:
  vn::Allocator* allocator_ = nullptr;
};

}  // namespace vorn::render::backend
