// The command capture ring and its decoder (see vorn.render.capture.h).
//
// A frame record is a byte stream of 32-byte entry headers, each followed by a copy of the
// command's payload padded to 16 bytes, plus the image snapshot of the input buffers bound by
// set_input_buffers. One mutex guards the ring: the replay that records may run on the submit
// thread while the main thread closes frames or decodes.

#include "core/runtime/render/vorn.render.capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::capture {

namespace detail {
std::atomic<bool> g_enabled{false};
}  // namespace detail

namespace {

using backend::CommandKind;
using backend::kCommandKinds;

struct CaptureRing {
  vn::Allocator* allocator = nullptr;
  FrameRecord* records = nullptr;  // kCaptureFrames records, made at once
  i32 current = 0;
  i32 held = 0;
  bool open = false;
};

std::mutex g_capture_mutex;
CaptureRing g_capture_ring;

constexpr const char* kCaptureAttachmentNames[10] = {"color0", "resolve0", "color1", "resolve1", "color2",
                                                     "resolve2", "color3", "resolve3", "depth", "stencil"};
constexpr const char* kCapturePrimitiveNames[5] = {"points", "lines", "line strip", "triangles", "triangle strip"};
constexpr const char* kCaptureCullNames[3] = {"none", "front", "back"};

u32 capture_pad16(u32 bytes) { return (bytes + 15u) & ~15u; }

// The one slot that holds this handler; kCommandKinds when none does or several share it.
u32 capture_kind_of(backend::CommandHandler handler) {
  u32 found = kCommandKinds;
  for (u32 i = 0; i < kCommandKinds; ++i) {
    if (backend::g_command_handlers[i] != handler) continue;
    if (found != kCommandKinds) return kCommandKinds;
    found = i;
  }
  return found;
}

vn::Allocator* capture_default_allocator() {
  vn::Allocator* a = render::allocator();
  return a ? a : vn::default_allocator();
}

void capture_ensure_locked() {
  CaptureRing& ring = g_capture_ring;
  if (ring.records) return;
  vn::Allocator* a = capture_default_allocator();
  if (!a) return;
  auto* records = (FrameRecord*)a->allocate(sizeof(FrameRecord) * kCaptureFrames, alignof(FrameRecord), __FILE__,
                                            "ensure", __LINE__);
  if (!records) return;
  for (i32 i = 0; i < kCaptureFrames; ++i) new (&records[i]) FrameRecord(a);
  ring.allocator = a;
  ring.records = records;
  ring.current = 0;
  ring.held = 0;
  ring.open = false;
  if (strings::initialized())
    for (const char* name : kCaptureAttachmentNames) strings::add(name);
}

// Snapshots the image fields of every buffer of one set_input_buffers payload not yet seen.
void capture_snapshot(FrameRecord& rec, backend::Device* device, const u8* payload, u32 size,
                      std::vector<InputBuffer>& seen) {
  if (!device || size < sizeof(backend::CmdSetInputBuffers)) return;
  u64 n = 0;
  memcpy(&n, payload, sizeof(n));
  if (sizeof(backend::CmdSetInputBuffers) + n * sizeof(InputBinding) > size) return;
  for (u64 i = 0; i < n; ++i) {
    InputBinding b;
    memcpy(&b, payload + sizeof(backend::CmdSetInputBuffers) + i * sizeof(InputBinding), sizeof(b));
    if (b.buffer == 0) continue;
    bool known = false;
    for (InputBuffer s : seen) known = known || s == b.buffer;
    if (known) continue;
    seen.push_back(b.buffer);
    backend::InputBufferInfo info;
    if (!device->input_buffer_get_info(b.buffer, &info) || !info.images) continue;
    for (const InputImage& img : *info.images) {
      u32 elements = img.count > 1 ? (u32)img.count : 1u;
      for (u32 e = 0; e < elements; ++e) {
        SnapshotEntry entry{b.buffer, img.name, e, {0, 0, 0}, 0};
        if (img.data && (i64)(e + 1) * 12 <= (i64)img.size) memcpy(entry.binding, img.data + e * 12, 12);
        entry.live = entry.binding[2] != 0 && device->valid_image(entry.binding[0]) ? 1u : 0u;
        vn::array::push(rec.snapshot, entry);
      }
    }
  }
}

void capture_record_locked(backend::Queue* queue, u32 kind) {
  capture_ensure_locked();
  CaptureRing& ring = g_capture_ring;
  if (!ring.records) return;
  FrameRecord& rec = ring.records[ring.current];
  if (!ring.open) {
    // The record about to be written is the oldest held one once the ring is full.
    if (ring.held == kCaptureFrames) ring.held -= 1;
    vn::array::clear(rec.stream);
    vn::array::clear(rec.snapshot);
    rec.header = FrameHeader{};
    rec.header.frame = ::vorn::frame::index();
    ring.open = true;
  }
  std::vector<InputBuffer> seen;
  for (backend::CommandBuffer* cb : queue->buffers) {
    if (!cb) continue;
    u32 number = rec.header.buffers++;
    for (backend::Command* c : cb->commands) {
      u32 command = capture_kind_of(c->handler);
      u32 size =
          command < kCommandKinds ? backend::command_payload_bytes((backend::CommandKind)command, c->payload()) : 0;
      u64 at = rec.stream.count;
      u64 grown = at + kEntryHeaderBytes + capture_pad16(size);
      vn::array::resize(rec.stream, grown);
      if (rec.stream.count != grown) return;  // out of memory: the allocator reported it
      EntryHeader h{(u64)(uintptr_t)c->handler, size, number, kind, command, {0, 0}};
      memcpy(rec.stream.items + at, &h, sizeof(h));
      u8* body = rec.stream.items + at + kEntryHeaderBytes;
      if (size) memcpy(body, c->payload(), size);
      memset(body + size, 0, capture_pad16(size) - size);
      rec.header.commands += 1;
      switch ((CommandKind)command) {
        case CommandKind::draw:
        case CommandKind::draw_indexed:
          rec.header.draws += 1;
          break;
        case CommandKind::dispatch:
          rec.header.dispatches += 1;
          break;
        case CommandKind::pass_load:
        case CommandKind::compute_start:
          rec.header.passes += 1;
          break;
        case CommandKind::set_input_buffers:
          capture_snapshot(rec, queue->device, body, size, seen);
          break;
        default:
          break;
      }
    }
  }
  rec.header.bytes = rec.stream.count + (u64)kSnapshotEntryBytes * rec.snapshot.count;
}

i32 capture_index_of(i32 i) {
  const CaptureRing& ring = g_capture_ring;
  return (ring.current - ring.held + i + 2 * kCaptureFrames) % kCaptureFrames;
}

// ---------------------------------------------------------------------------
// Decoding

struct CaptureInForce : DecodedDrawState {
  i32 pass = -1;
  std::vector<InputBinding> bindings;
};

[[gnu::format(printf, 6, 7)]] void capture_line(DecodedFrame* out, u64 handler, i32 pass, i32 draw,
                                                 DecodedLine& line, const char* format, ...) {
  line.handler = handler;
  line.pass = pass;
  line.draw = draw;
  va_list args;
  va_start(args, format);
  vsnprintf(line.text, sizeof(line.text), format, args);
  va_end(args);
  vn::array::push(out->lines, line);
  if (pass >= 0 && (u64)pass < out->passes.count) out->passes.items[pass].line_count += 1;
}

void capture_use(DecodedFrame* out, Image image, i32 pass, i32 draw, ID32 name, bool write) {
  for (DecodedUse& u : out->uses)
    if (u.pass == pass && u.image == image && u.name == name && u.write == write) {
      u.count += 1;
      return;
    }
  DecodedUse use;
  use.image = image;
  use.pass = pass;
  use.draw = draw;
  use.count = 1;
  use.name = name;
  use.write = write;
  vn::array::push(out->uses, use);
}

// The name of a render or compute state: the basis or compute that holds the handle.
ID32 capture_state_owner(Renderer* r, backend::RenderState state, bool compute) {
  if (!r || state == 0) return 0;
  if (compute) {
    for (auto& e : r->_computes)
      if (e.value && e.value->state == state) return (ID32)e.key;
    return 0;
  }
  for (BasisData* b : r->_bases)
    if (b && b->state == state) return b->name;
  return 0;
}

void capture_open_pass(DecodedFrame* out, CaptureInForce& st, const EntryHeader& h, const u8* body) {
  DecodedPass p;
  p.buffer = h.buffer;
  p.compute = h.command == (u32)CommandKind::compute_start;
  p.immediate = h.kind == kImmediate;
  if (p.compute) {
    if (h.size >= sizeof(ID32)) memcpy(&p.id, body, sizeof(ID32));
  } else if (h.size >= sizeof(backend::RenderPassInfo)) {
    memcpy(&p.pass, body, sizeof(backend::RenderPassInfo));
    p.id = p.pass.label;
  }
  p.first_line = (i32)out->lines.count;
  p.first_draw = (i32)out->draws.count;
  st = CaptureInForce{};
  st.pass = (i32)out->passes.count;
  vn::array::push(out->passes, p);
  if (!p.compute) {
    const backend::RenderPassInfo& info = p.pass;
    const u32 images[10] = {info.color[0].image, info.color[0].resolve, info.color[1].image, info.color[1].resolve,
                            info.color[2].image, info.color[2].resolve, info.color[3].image, info.color[3].resolve,
                            info.depth.image,    info.stencil.image};
    for (u32 i = 0; i < 10; ++i)
      if (images[i]) capture_use(out, images[i], st.pass, -1, core::id32(kCaptureAttachmentNames[i]), true);
  }
}

void capture_draw(DecodedFrame* out, CaptureInForce& st, const EntryHeader& h, const u8* body, DecodedLine& line) {
  DecodedDraw d;
  d.pass = st.pass;
  d.command = (CommandKind)h.command;
  const char* primitive = "?";
  if (d.command == CommandKind::dispatch) {
    backend::CmdDispatch p{};
    memcpy(&p, body, sizeof(p));
    d.groups[0] = p.x;
    d.groups[1] = p.y;
    d.groups[2] = p.z;
  } else if (d.command == CommandKind::draw) {
    backend::CmdDraw p{};
    memcpy(&p, body, sizeof(p));
    d.primitive = p.primitive;
    d.count = p.count;
    d.first = p.first;
    d.instance_count = p.instance_count;
    d.geometry = p.geometry;
  } else {
    backend::CmdDrawIndexed p{};
    memcpy(&p, body, sizeof(p));
    d.indexed = true;
    d.primitive = p.primitive;
    d.count = p.count;
    d.first = p.offset;
    d.instance_count = p.instance_count;
    d.geometry = p.geometry;
  }
  if (d.primitive < 5) primitive = kCapturePrimitiveNames[d.primitive];
  if (d.geometry && current() && geometry::valid(d.geometry))
    if (const GeometryData* g = geometry::data(d.geometry)) {
      d.geometry_names[0] = g->debug_names[0];
      d.geometry_names[1] = g->debug_names[1];
      d.material = g->material;
      d.geometry_live = true;
    }
  static_cast<DecodedDrawState&>(d) = st;
  d.first_binding = (u32)out->bindings.count;
  d.binding_count = (u32)st.bindings.size();
  for (const InputBinding& b : st.bindings) vn::array::push(out->bindings, b);
  i32 draw_index = (i32)out->draws.count;
  vn::array::push(out->draws, d);
  if (st.pass >= 0) {
    for (const InputBinding& b : st.bindings)
      for (const SnapshotEntry& s : out->snapshot)
        if (s.buffer == b.buffer && s.live) capture_use(out, s.binding[0], st.pass, draw_index, s.field, false);
    out->passes.items[st.pass].draw_count += 1;
  }
  if (d.command == CommandKind::dispatch)
    capture_line(out, h.handler, st.pass, draw_index, line, "dispatch %d x %d x %d", d.groups[0], d.groups[1],
                 d.groups[2]);
  else
    capture_line(out, h.handler, st.pass, draw_index, line, d.indexed ? "draw indexed %lld %s x%lld" : "draw %lld %s x%lld",
                 (long long)d.count, primitive, (long long)d.instance_count);
}

void capture_decode_entry(DecodedFrame* out, CaptureInForce& st, const EntryHeader& h, const u8* body) {
  using namespace backend;
  DecodedLine line;
  const i32 pass = st.pass;
  const u32 needed = h.command < kCommandKinds
                         ? backend::command_payload_bytes((backend::CommandKind)h.command, h.size ? body : nullptr)
                         : 0;
  if (h.command >= kCommandKinds || h.size < needed) {
    capture_line(out, h.handler, pass, -1, line, "%s", command_name((CommandHandler)(uintptr_t)h.handler));
    return;
  }
  switch ((CommandKind)h.command) {
    case CommandKind::start:
    case CommandKind::end:
      return;
    case CommandKind::pass_load:
    case CommandKind::compute_start: {
      capture_open_pass(out, st, h, body);
      const DecodedPass& p = out->passes.items[st.pass];
      capture_line(out, h.handler, st.pass, -1, line, "%s `%s`", p.compute ? "compute" : "pass",
                   internal::text_of(p.id));
      return;
    }
    case CommandKind::pass_store:
    case CommandKind::compute_end:
      capture_line(out, h.handler, pass, -1, line, "end");
      st.pass = -1;
      return;
    case CommandKind::set_render_state:
    case CommandKind::set_compute_state: {
      bool compute = h.command == (u32)CommandKind::set_compute_state;
      RenderState state = 0;
      memcpy(&state, body, sizeof(state));
      st.state = state;
      st.state_compute = compute;
      st.state_name = capture_state_owner(current(), state, compute);
      st.state_live = st.state_name != 0;
      for (ColorTarget& t : st.blends) t = ColorTarget{};
      if (!compute && st.state_live && current() && current()->device) {
        const RenderStateInfo& info = current()->device->render_state_get_desc(state);
        for (u32 i = 0; i < 4; ++i) st.blends[i] = info.blends[i].target;
      }
      capture_line(out, h.handler, pass, -1, line, "%s state #%u `%s`", compute ? "compute" : "render", state,
                   internal::text_of(st.state_name));
      return;
    }
    case CommandKind::set_depth_stencil_state:
      memcpy(&st.depth_stencil, body, sizeof(st.depth_stencil));
      capture_line(out, h.handler, pass, -1, line, "depth test %s write %s    stencil %s",
                   st.depth_stencil.depth_test ? "on" : "off", st.depth_stencil.depth_write ? "on" : "off",
                   st.depth_stencil.stencil_test ? "on" : "off");
      return;
    case CommandKind::set_cull:
      memcpy(&st.cull, body, sizeof(u32));
      capture_line(out, h.handler, pass, -1, line, "cull %s", st.cull <= 2 ? kCaptureCullNames[st.cull] : "?");
      return;
    case CommandKind::set_winding:
      memcpy(&st.winding, body, sizeof(u32));
      capture_line(out, h.handler, pass, -1, line, "winding %s", st.winding == 1 ? "ccw" : "cw");
      return;
    case CommandKind::set_scissor: {
      CmdSetScissor p{};
      memcpy(&p, body, sizeof(p));
      memcpy(st.scissor, p.rect, sizeof(st.scissor));
      st.scissor_reset = p.reset != 0;
      if (st.scissor_reset)
        capture_line(out, h.handler, pass, -1, line, "scissor reset");
      else
        capture_line(out, h.handler, pass, -1, line, "scissor %.0f %.0f %.0f %.0f", p.rect[0], p.rect[1], p.rect[2],
                     p.rect[3]);
      return;
    }
    case CommandKind::set_viewport:
      memcpy(st.viewport, body, sizeof(st.viewport));
      capture_line(out, h.handler, pass, -1, line, "viewport %.0f %.0f %.0f %.0f", st.viewport[0], st.viewport[1],
                   st.viewport[2], st.viewport[3]);
      return;
    case CommandKind::set_stencil_reference: {
      CmdSetStencilReference p{};
      memcpy(&p, body, sizeof(p));
      st.stencil_front = p.front;
      st.stencil_back = p.back;
      capture_line(out, h.handler, pass, -1, line, "stencil ref front %u back %u", p.front, p.back);
      return;
    }
    case CommandKind::set_blend_color: {
      f32 c[4];
      memcpy(c, body, sizeof(c));
      capture_line(out, h.handler, pass, -1, line, "blend color %.2f %.2f %.2f %.2f", c[0], c[1], c[2], c[3]);
      return;
    }
    case CommandKind::set_vertex_buffer: {
      CmdSetVertexBuffer p{};
      memcpy(&p, body, sizeof(p));
      capture_line(out, h.handler, pass, -1, line, "vertex buffer #%u slot %d +%d", p.buffer, (i32)p.slot,
                   (i32)p.offset);
      return;
    }
    case CommandKind::set_sampler_state: {
      ID32 input = 0;
      u32 n = 0;
      memcpy(&input, body, sizeof(input));
      memcpy(&n, body + 4, sizeof(n));
      capture_line(out, h.handler, pass, -1, line, "sampler `%s` x%d", internal::text_of(input), (i32)n);
      return;
    }
    case CommandKind::set_input_buffers: {
      u64 n = 0;
      memcpy(&n, body, sizeof(n));
      for (u64 i = 0; i < n; ++i) {
        InputBinding b;
        memcpy(&b, body + sizeof(CmdSetInputBuffers) + i * sizeof(InputBinding), sizeof(b));
        bool replaced = false;
        for (InputBinding& have : st.bindings)
          if (have.binding == b.binding) {
            have = b;
            replaced = true;
            break;
          }
        if (!replaced) st.bindings.push_back(b);
      }
      capture_line(out, h.handler, pass, -1, line, "input buffers x%d", (i32)n);
      return;
    }
    case CommandKind::draw:
    case CommandKind::draw_indexed:
    case CommandKind::dispatch:
      capture_draw(out, st, h, body, line);
      return;
  }
  capture_line(out, h.handler, pass, -1, line, "%s", command_name((CommandHandler)(uintptr_t)h.handler));
}

void capture_clear(DecodedFrame* out) {
  out->header = FrameHeader{};
  out->decoded = false;
  vn::array::clear(out->passes);
  vn::array::clear(out->draws);
  vn::array::clear(out->lines);
  vn::array::clear(out->bindings);
  vn::array::clear(out->snapshot);
  vn::array::clear(out->images);
  vn::array::clear(out->uses);
}

}  // namespace

namespace detail {

void record_on_submit(backend::Queue* queue) {
  if (!queue) return;
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  if (!g_enabled.load(std::memory_order_relaxed) || queue->captured) return;
  capture_record_locked(queue, queue->one_off ? kImmediate : kFrameQueue);
}

}  // namespace detail

DecodedFrame::DecodedFrame(vn::Allocator* a)
    : passes(a ? a : capture_default_allocator()),
      draws(a ? a : capture_default_allocator()),
      lines(a ? a : capture_default_allocator()),
      bindings(a ? a : capture_default_allocator()),
      snapshot(a ? a : capture_default_allocator()),
      images(a ? a : capture_default_allocator()),
      uses(a ? a : capture_default_allocator()) {}

void ensure() {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  capture_ensure_locked();
}

void set_enabled(bool on) {
  if (on) ensure();
  detail::g_enabled.store(on, std::memory_order_relaxed);
}

void reset() {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  g_capture_ring.current = 0;
  g_capture_ring.held = 0;
  g_capture_ring.open = false;
}

void record(backend::Queue* queue, u8 kind) {
  if (!queue || !enabled()) return;
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  capture_record_locked(queue, kind);
  queue->captured = 1;
}

void end_frame() {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  CaptureRing& ring = g_capture_ring;
  if (!ring.records || !ring.open) return;
  ring.open = false;
  ring.current = (ring.current + 1) % kCaptureFrames;
  if (ring.held < kCaptureFrames) ring.held += 1;
}

i32 capacity() { return kCaptureFrames; }

i32 count() {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  return g_capture_ring.held;
}

u64 total_bytes() {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  u64 total = 0;
  if (!g_capture_ring.records) return 0;
  for (i32 i = 0; i < g_capture_ring.held; ++i) total += g_capture_ring.records[capture_index_of(i)].header.bytes;
  return total;
}

const FrameRecord* frame_at(i32 i) {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  if (!g_capture_ring.records || i < 0 || i >= g_capture_ring.held) return nullptr;
  return &g_capture_ring.records[capture_index_of(i)];
}

bool frame_header(i32 i, FrameHeader* out) {
  const FrameRecord* rec = frame_at(i);
  if (!rec || !out) return false;
  *out = rec->header;
  return true;
}

u32 payload_size(backend::CommandHandler handler, const void* payload) {
  u32 kind = capture_kind_of(handler);
  return kind < kCommandKinds ? backend::command_payload_bytes((backend::CommandKind)kind, payload) : 0;
}

bool decode(u64 frame, DecodedFrame* out) {
  if (!out) return false;
  capture_clear(out);
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  const CaptureRing& ring = g_capture_ring;
  if (!ring.records) return false;
  const FrameRecord* rec = nullptr;
  for (i32 i = ring.held - 1; i >= 0 && !rec; --i) {
    const FrameRecord& r = ring.records[capture_index_of(i)];
    if (r.header.frame == frame) rec = &r;
  }
  if (!rec) return false;

  out->header = rec->header;
  vn::array::append(out->snapshot, rec->snapshot);
  CaptureInForce st;
  u64 at = 0;
  while (at + kEntryHeaderBytes <= rec->stream.count) {
    EntryHeader h;
    memcpy(&h, rec->stream.items + at, sizeof(h));
    u64 next = at + kEntryHeaderBytes + capture_pad16(h.size);
    if (next > rec->stream.count) break;
    capture_decode_entry(out, st, h, rec->stream.items + at + kEntryHeaderBytes);
    at = next;
  }

  backend::Device* device = current() ? current()->device : nullptr;
  for (const DecodedUse& u : out->uses) {
    DecodedImage* image = nullptr;
    for (DecodedImage& have : out->images)
      if (have.image == u.image) image = &have;
    if (!image) {
      DecodedImage fresh;
      fresh.image = u.image;
      if (device && device->valid_image(u.image)) {
        fresh.desc = device->image_get_desc(u.image);
        fresh.desc_valid = true;
      }
      u64 at = vn::array::push(out->images, fresh);
      image = &out->images.items[at];
    }
    if (u.write)
      image->writes += 1;
    else
      image->reads += u.count;
  }
  out->decoded = true;
  return true;
}

void shutdown() {
  detail::g_enabled.store(false, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  CaptureRing& ring = g_capture_ring;
  if (ring.records) {
    for (i32 i = 0; i < kCaptureFrames; ++i) ring.records[i].~FrameRecord();
    ring.allocator->deallocate(ring.records);
  }
  ring = CaptureRing{};
}

}  // namespace vorn::render::capture
