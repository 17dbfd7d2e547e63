#include "core/runtime/render/vorn.render.backend.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render::backend {

namespace {

// One empty handler per kind, each at its own address, so a handler still names its kind
// (the capture tells commands apart by it) when a device has nothing to do for several kinds.
template <u32 K>
void backend_empty_handler(Device*, CommandBuffer*, const void*, i32) {
  asm volatile("" : : "i"(K));
}

template <u32... I>
constexpr auto backend_empty_handler_table(std::integer_sequence<u32, I...>) {
  return std::array<CommandHandler, kCommandKinds>{&backend_empty_handler<I>...};
}
constexpr std::array<CommandHandler, kCommandKinds> kEmptyCommandHandlers =
    backend_empty_handler_table(std::make_integer_sequence<u32, kCommandKinds>{});

constexpr const char* kKindNames[kCommandKinds] = {
    "cmd:compute_start", "cmd:compute_end",    "cmd:set_compute_state", "cmd:dispatch",
    "cmd:draw",          "cmd:draw_indexed",   "cmd:set_cull",          "cmd:set_winding",
    "cmd:set_blend_color", "cmd:set_depth_stencil_state", "cmd:set_render_state", "cmd:set_sampler_state",
    "cmd:set_scissor",   "cmd:set_viewport",   "cmd:set_vertex_buffer", "cmd:set_input_buffers",
    "cmd:pass_load",     "cmd:pass_store",     "cmd:set_stencil_reference", "cmd:start",
    "cmd:end"};

// The order in which command_name compares handlers.
constexpr CommandKind kNameOrder[kCommandKinds] = {
    CommandKind::draw,           CommandKind::draw_indexed,      CommandKind::dispatch,
    CommandKind::set_cull,       CommandKind::set_winding,       CommandKind::set_blend_color,
    CommandKind::set_scissor,    CommandKind::set_viewport,      CommandKind::set_vertex_buffer,
    CommandKind::set_input_buffers, CommandKind::set_depth_stencil_state, CommandKind::set_render_state,
    CommandKind::set_compute_state, CommandKind::set_sampler_state, CommandKind::set_stencil_reference,
    CommandKind::pass_load,      CommandKind::pass_store,        CommandKind::start,
    CommandKind::end,            CommandKind::compute_start,     CommandKind::compute_end};

const char* name_of(ID32 id) {
  const char* s = strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "<unknown>";
}

}  // namespace

CommandHandler g_command_handlers[kCommandKinds] = {
    kEmptyCommandHandlers[0],  kEmptyCommandHandlers[1],  kEmptyCommandHandlers[2],  kEmptyCommandHandlers[3],
    kEmptyCommandHandlers[4],  kEmptyCommandHandlers[5],  kEmptyCommandHandlers[6],  kEmptyCommandHandlers[7],
    kEmptyCommandHandlers[8],  kEmptyCommandHandlers[9],  kEmptyCommandHandlers[10], kEmptyCommandHandlers[11],
    kEmptyCommandHandlers[12], kEmptyCommandHandlers[13], kEmptyCommandHandlers[14], kEmptyCommandHandlers[15],
    kEmptyCommandHandlers[16], kEmptyCommandHandlers[17], kEmptyCommandHandlers[18], kEmptyCommandHandlers[19],
    kEmptyCommandHandlers[20]};

const char* command_name(CommandHandler handler) {
  for (CommandKind k : kNameOrder)
    if (g_command_handlers[(u32)k] == handler) return kKindNames[(u32)k];
  return "cmd:unknown";
}

const char* command_kind_name(CommandKind kind) {
  return (u32)kind < kCommandKinds ? kKindNames[(u32)kind] : "cmd:unknown";
}

void plot_draw(i64 vertices, i64 instances) {
  plot::record_defined(core::id32("render.draws.frame"), 1);
  plot::record_defined(core::id32("render.tris.frame"), (f64)((instances > 1 ? instances : 1) * (vertices / 3)));
  if (instances >= 2) plot::record_defined(core::id32("render.instanced.draws.frame"), 1);
}

u32 command_payload_bytes(CommandKind kind, const void* payload) {
  switch (kind) {
    case CommandKind::pass_load:
      return payload_bytes<CmdPassLoad>();
    case CommandKind::pass_store:
      return payload_bytes<CmdPassStore>();
    case CommandKind::compute_start:
      return payload_bytes<CmdComputeStart>();
    case CommandKind::set_render_state:
      return payload_bytes<CmdSetRenderState>();
    case CommandKind::set_compute_state:
      return payload_bytes<CmdSetComputeState>();
    case CommandKind::set_depth_stencil_state:
      return payload_bytes<CmdSetDepthStencilState>();
    case CommandKind::set_cull:
      return payload_bytes<CmdSetCull>();
    case CommandKind::set_winding:
      return payload_bytes<CmdSetWinding>();
    case CommandKind::set_blend_color:
      return payload_bytes<CmdSetBlendColor>();
    case CommandKind::set_stencil_reference:
      return payload_bytes<CmdSetStencilReference>();
    case CommandKind::set_scissor:
      return payload_bytes<CmdSetScissor>();
    case CommandKind::set_viewport:
      return payload_bytes<CmdSetViewport>();
    case CommandKind::set_vertex_buffer:
      return payload_bytes<CmdSetVertexBuffer>();
    case CommandKind::set_input_buffers: {
      u64 n = 0;
      if (payload) memcpy(&n, payload, sizeof(n));
      return (u32)(sizeof(CmdSetInputBuffers) + n * sizeof(InputBinding));
    }
    case CommandKind::set_sampler_state: {
      u32 n = 0;
      if (payload) memcpy(&n, (const u8*)payload + 4, sizeof(n));
      return (u32)(sizeof(CmdSetSamplerState) + (u64)n * sizeof(SamplerState));
    }
    case CommandKind::draw:
      return payload_bytes<CmdDraw>();
    case CommandKind::draw_indexed:
      return payload_bytes<CmdDrawIndexed>();
    case CommandKind::dispatch:
      return payload_bytes<CmdDispatch>();
    default:
      return 0;  // start, end, compute_end, unknown
  }
}

const RenderStateInfo& Device::render_state_get_desc(RenderState) {
  static const RenderStateInfo defaults{};
  return defaults;
}

void fill_command_handlers(CommandHandler handler) {
  for (u32 i = 0; i < kCommandKinds; ++i) g_command_handlers[i] = handler ? handler : kEmptyCommandHandlers[i];
}

// ---------------------------------------------------------------------------
// Queue and command buffers

Queue::Queue(Device* device_, vn::Allocator* allocator_)
    : device(device_), allocator(allocator_), arena(vn::create_linear(allocator_, kQueueArenaBytes)),
      buffers(allocator_, 8) {}

Queue::~Queue() {
  vn::array::set_capacity(buffers, 0);
  vn::destroy_linear(allocator, arena);
}

CommandBuffer* create_command_buffer(Queue* queue) {
  auto* cb = (CommandBuffer*)queue->arena->allocate(sizeof(CommandBuffer), 8, __FILE__, "create_command_buffer",
                                                    __LINE__);
  new (cb) CommandBuffer{queue, queue->arena, vn::Array<void*>(queue->arena, 8),
                         vn::Array<Command*>(queue->arena, 8), false, CommandBufferStatus::created};
  create(cb, CmdStart{});
  return cb;
}

RenderEncoder* create_render_encoder(CommandBuffer* cb, const RenderPassInfo& pass) {
  VORN_ASSERT_MSG(cb->_locked == false, "cb->_locked == false");
  auto* re = (RenderEncoder*)cb->allocator->allocate(sizeof(RenderEncoder), 8, __FILE__, "create_render_encoder",
                                                     __LINE__);
  new (re) RenderEncoder{cb, pass, false};
  vn::array::push(cb->encoders, (void*)re);
  cb->_locked = true;
  create(cb, CmdPassLoad{pass});
  cb->_queue->counters[kCountPasses] += 1;
  return re;
}

void end_render_encoder(RenderEncoder* re) {
  VORN_ASSERT_MSG(re->_ended == false, "re->_ended == false");
  create(re->cb, CmdPassStore{re->pass});
  re->_ended = true;
  VORN_ASSERT_MSG(re->cb->_locked == true, "cb->_locked == true");
  re->cb->_locked = false;
}

ComputeEncoder* create_compute_encoder(CommandBuffer* cb, u32 encoder_id, ID32 label) {
  VORN_ASSERT_MSG(cb->_locked == false, "cb->_locked == false");
  auto* ce = (ComputeEncoder*)cb->allocator->allocate(sizeof(ComputeEncoder), 8, __FILE__, "create_compute_encoder",
                                                      __LINE__);
  new (ce) ComputeEncoder{cb, encoder_id, false};
  vn::array::push(cb->encoders, (void*)ce);
  cb->_locked = true;
  create(cb, CmdComputeStart{label});
  cb->_queue->counters[kCountComputeSpans] += 1;
  return ce;
}

void end_compute_encoder(ComputeEncoder* ce) {
  VORN_ASSERT_MSG(ce->_ended == false, "ce->_ended == false");
  create(ce->cb, CmdComputeEnd{});
  ce->_ended = true;
  VORN_ASSERT_MSG(ce->cb->_locked == true, "cb->_locked == true");
  ce->cb->_locked = false;
}

void commit_command_buffer(CommandBuffer* cb) {
  VORN_ASSERT_MSG(cb->status != CommandBufferStatus::committed, "cb->status != CommandBufferStatus::committed");
  VORN_ASSERT_MSG(cb->status != CommandBufferStatus::completed, "cb->status != CommandBufferStatus::completed");
  VORN_ASSERT_MSG(cb->status != CommandBufferStatus::errored, "cb->status != CommandBufferStatus::errored");
  VORN_ASSERT_MSG(cb->status != CommandBufferStatus::scheduled, "cb->status != CommandBufferStatus::scheduled");
  create(cb, CmdEnd{});
  if (cb->status == CommandBufferStatus::created) {
    vn::array::push(cb->_queue->buffers, cb);
    cb->status = CommandBufferStatus::enqueued;
  }
  cb->status = CommandBufferStatus::committed;
}

void queue_submit(Device* device, Queue* queue) {
  capture::on_submit(queue);
  device->queue_submit_start(queue);
  profiler::push("vorn::render::backend::queue_submit");
  for (CommandBuffer* cb : queue->buffers) {
    profiler::push("command buffer");
    VORN_ASSERT_MSG(cb, "cb");
    for (Command* c : cb->commands) {
      profiler::push(command_name(c->handler));
      c->handler(queue->device, cb, c->payload(), 1);
      profiler::pop();
    }
    profiler::pop();
  }
  vn::array::clear(queue->buffers);
  device->queue_submit_end(queue);
  vn::reset_linear(queue->arena);
  queue->captured = 0;
  profiler::pop();
}

void record_set_input_buffers(CommandBuffer* cb, const InputBinding* bindings, u64 count) {
  u32 bytes = (u32)(sizeof(CmdSetInputBuffers) + count * sizeof(InputBinding));
  auto* c = (Command*)cb->allocator->allocate(sizeof(Command) + bytes, 8, __FILE__, "create", __LINE__);
  c->handler = g_command_handlers[(u32)CommandKind::set_input_buffers];
  auto* p = (CmdSetInputBuffers*)(c + 1);
  auto* list = (InputBinding*)(p + 1);
  p->count = count;
  p->bindings = list;
  if (count) memcpy(list, bindings, count * sizeof(InputBinding));
  vn::array::push(cb->commands, c);
  cb->_queue->counters[kCountCommands] += 1;
  cb->_queue->counters[kCountInputBuffers] += 1;
}

void record_set_sampler_state(CommandBuffer* cb, ID32 input, const SamplerState* states, u32 count) {
  u32 bytes = (u32)(sizeof(CmdSetSamplerState) + count * sizeof(SamplerState));
  auto* c = (Command*)cb->allocator->allocate(sizeof(Command) + bytes, 8, __FILE__, "create", __LINE__);
  c->handler = g_command_handlers[(u32)CommandKind::set_sampler_state];
  auto* p = (CmdSetSamplerState*)(c + 1);
  auto* list = (SamplerState*)(p + 1);
  p->input = input;
  p->count = count;
  p->states = list;
  if (count) memcpy(list, states, count * sizeof(SamplerState));
  vn::array::push(cb->commands, c);
  cb->_queue->counters[kCountCommands] += 1;
}

void record_set_vertex_buffer(CommandBuffer* cb, u32 buffer, u32 slot, u32 binding, BufferKind kind) {
  VORN_ASSERT_MSG(kind == BufferKind::input || cb->_queue->device->valid_vertex_buffer(buffer),
                  "kind == BufferKind::input || cb->_queue->device->valid_vertex_buffer(vertex_buffer)");
  create(cb, CmdSetVertexBuffer{buffer, 0, slot, binding, kind});
  cb->_queue->counters[kCountVertexBuffers] += 1;
}

void record_draw(CommandBuffer* cb, const CmdDraw& draw) {
  create(cb, draw);
  cb->_queue->counters[kCountDraws] += 1;
}

void record_draw_indexed(CommandBuffer* cb, const CmdDrawIndexed& draw) {
  create(cb, draw);
  cb->_queue->counters[kCountIndexedDraws] += 1;
}

PixelRect scissor_resolve(const PixelRect& region, i32 target_width, i32 target_height, const f32 rect[4],
                          bool reset) {
  auto clamp = [](i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); };
  // The region, kept inside the target.
  const i64 tw = target_width > 0 ? target_width : 0, th = target_height > 0 ? target_height : 0;
  const i64 rx0 = clamp(region.x, 0, tw), ry0 = clamp(region.y, 0, th);
  const i64 rx1 = clamp((i64)region.x + region.width, rx0, tw), ry1 = clamp((i64)region.y + region.height, ry0, th);
  if (reset) return PixelRect{(i32)rx0, (i32)ry0, (i32)(rx1 - rx0), (i32)(ry1 - ry0)};
  // The rectangle scales with the region as given (the viewport the draws use), from its
  // origin, then is cut to the kept region.
  auto nearest = [](double v) -> i64 {
    if (!(v == v)) return 0;
    if (v > 2e9) return (i64)2e9;
    if (v < -2e9) return (i64)-2e9;
    return (i64)std::llround(v);
  };
  const double ox = region.x, oy = region.y, rw = region.width, rh = region.height;
  const i64 x0 = clamp(nearest(ox + (double)rect[0] * rw), rx0, rx1);
  const i64 y0 = clamp(nearest(oy + (double)rect[1] * rh), ry0, ry1);
  const i64 x1 = clamp(nearest(ox + ((double)rect[0] + rect[2]) * rw), x0, rx1);
  const i64 y1 = clamp(nearest(oy + ((double)rect[1] + rect[3]) * rh), y0, ry1);
  return PixelRect{(i32)x0, (i32)y0, (i32)(x1 - x0), (i32)(y1 - y0)};
}

void report_vertex_overrun(const VertexOverrun& o) {
  spdlog::debug("vorn / render / {} / slot {} (`{}`) needs {} bytes for {} verts from {} at stride {}, buffer has {} - "
                "bailing draw\n",
                o.backend, o.slot, name_of(o.attribute), o.needed, o.count, o.start, o.stride, o.size);
  spdlog::debug("vorn / render / {} / basis `{}` format `{}` vert `{}` frag `{}`\n", o.backend, name_of(o.basis),
                name_of(o.vertex_format), name_of(o.vertex), name_of(o.fragment));
}

// ---------------------------------------------------------------------------
// Image upload checks

i32 image_mip_count(const ImageDesc& desc) {
  if (desc.levels < 2) return 1;
  u32 edge = desc.width > desc.height ? desc.width : desc.height;
  if (edge < 1) edge = 1;
  return (i32)std::floor(std::log2((float)edge)) + 1;
}

u64 image_report_bytes(const ImageDesc& desc) {
  return pixel_format_data_size(desc.format, (i32)desc.width, (i32)desc.height) * (desc.depth > 1 ? desc.depth : 1) *
         (desc.layers > 1 ? desc.layers : 1);
}

ID32 image_report_label(const ImageDesc& d) {
  char size[48];
  if (d.depth > 1)
    snprintf(size, sizeof(size), "%dx%dx%d", (int)d.width, (int)d.height, (int)d.depth);
  else if (d.layers >= 2)
    snprintf(size, sizeof(size), "%dx%d x%d", (int)d.width, (int)d.height, (int)d.layers);
  else
    snprintf(size, sizeof(size), "%dx%d", (int)d.width, (int)d.height);
  char text[96];
  snprintf(text, sizeof(text), "%s  %s  %s%s", size, image_type_name(d.type), pixel_format_name(d.format),
           image_mip_count(d) > 1 ? "  mips" : "");
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

i32 image_level_slices(const ImageDesc& desc, i32 level) {
  if (desc.type == (u32)ImageType::imageCube) return 6;
  if (desc.type == (u32)ImageType::image3D) {
    const u32 depth = desc.depth >> (level <= 0 ? 0 : level < 32 ? level : 31);
    return depth > 1 ? (i32)depth : 1;
  }
  return desc.layers > 1 ? (i32)desc.layers : 1;
}

bool image_replace_check(const ImageDesc& desc, i32 levels, i32 layers, i32 x, i32 y, i32 width, i32 height,
                         i32 level, i32 slice, const void* data, i32 bytes) {
  const char* name = name_of(desc.id);
  if (!data || bytes <= 0) {
    spdlog::warn("vorn / render / backend / image_replace / '{}' skipped, {} bytes of {} for a {}x{} copy\n", name,
                 bytes, data ? "data" : "null", width, height);
    return false;
  }
  if (level < 0 || level >= levels || slice < 0 || slice >= layers) {
    spdlog::error(
        "vorn / render / backend / image_replace / '{}' level {} slice {} is out of range, image has {} levels {} "
        "layers\n",
        name, level, slice, levels, layers);
    return false;
  }
  i64 lw = (i64)(desc.width >> (level < 32 ? level : 31));
  i64 lh = (i64)(desc.height >> (level < 32 ? level : 31));
  if (lw < 1) lw = 1;
  if (lh < 1) lh = 1;
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || (i64)x + width > lw || (i64)y + height > lh) {
    spdlog::error("vorn / render / backend / image_replace / '{}' region {},{} {}x{} is outside level {} ({}x{})\n",
                  name, x, y, width, height, level, lw, lh);
    return false;
  }
  u64 needed = pixel_format_data_size(desc.format, width, height);
  if (needed > 0 && (u64)bytes < needed) {
    spdlog::error("vorn / render / backend / image_replace / '{}' has {} bytes for a {}x{} copy that needs {}, skipping\n",
                  name, bytes, width, height, needed);
    return false;
  }
  return true;
}

}  // namespace vorn::render::backend
