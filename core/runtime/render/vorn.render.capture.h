#pragma once

// The command capture behind the render debug window: a ring of the last 240 frames, each a
// compact copy of every command replayed in that frame plus a snapshot of the images its
// input buffers pointed at, and a decoder that turns one captured frame into passes, draws,
// text lines, bindings, images and image uses.
//
// Recording is off until set_enabled(true); while it is off, a queue submission costs one
// flag test. backend::queue_submit records every queue it replays (a one-off queue as an
// immediate submission, kind 1) unless the queue was recorded ahead of its replay with
// record(), as a frame queue handed to the submit thread is. end_frame() closes the frame.

#include <atomic>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render::capture {

constexpr i32 kCaptureFrames = 240;
constexpr u32 kEntryHeaderBytes = 32;
constexpr u32 kSnapshotEntryBytes = 28;
constexpr u32 kLineChars = 112;
// Submission kinds of a command entry.
constexpr u32 kFrameQueue = 0;
constexpr u32 kImmediate = 1;

struct FrameHeader {
  u64 frame = 0;       // the frame index it captured
  u32 buffers = 0;     // command buffers seen
  u32 passes = 0;      // pass_load and compute_start commands
  u32 draws = 0;       // draw and draw_indexed
  u32 dispatches = 0;
  u32 commands = 0;    // every command
  u32 unused = 0;
  u64 bytes = 0;       // stream bytes + 28 per snapshot entry
};

// One command in a frame's stream, followed by its payload padded to 16 bytes.
struct EntryHeader {
  u64 handler;  // the handler pointer
  u32 size;     // payload bytes
  u32 buffer;   // the command buffer's number within the frame
  u32 kind;     // kFrameQueue or kImmediate
  u32 command;  // the CommandKind the handler had when recorded; kCommandKinds when unknown
  u32 padding[2];
};
static_assert(sizeof(EntryHeader) == kEntryHeaderBytes);

// One image element of an input buffer bound in the frame.
struct SnapshotEntry {
  InputBuffer buffer;
  ID32 field;       // the image field's name
  u32 element;
  u32 binding[3];   // image, sampler state, image type id (non-zero when an image was set)
  u32 live;         // 1: an image was set and the device knew it at capture time
};
static_assert(sizeof(SnapshotEntry) == kSnapshotEntryBytes);

struct FrameRecord {
  FrameHeader header;
  vn::Array<u8> stream;
  vn::Array<SnapshotEntry> snapshot;
  explicit FrameRecord(vn::Allocator* a) : stream(a, 1), snapshot(a, 4) {}
};

struct DecodedPass {
  u32 buffer = 0;
  bool compute = false;
  bool immediate = false;
  ID32 id = 0;  // the pass label or the compute label
  backend::RenderPassInfo pass{};
  i32 first_line = 0;
  i32 first_draw = 0;
  i32 draw_count = 0;
  i32 line_count = 0;
};

// The draw state in force: what the decoder carries from command to command and every draw
// records as it stood at the draw.
struct DecodedDrawState {
  backend::RenderState state = 0;
  ID32 state_name = 0;     // the basis or compute whose state it is
  bool state_compute = false;
  bool state_live = false;
  backend::DepthStencilState depth_stencil{};
  u32 cull = 0;
  u32 winding = 0;
  f32 scissor[4] = {0, 0, 0, 0};
  bool scissor_reset = true;
  f32 viewport[4] = {0, 0, 0, 0};
  u32 stencil_front = 0;
  u32 stencil_back = 0;
  backend::ColorTarget blends[4];
};

struct DecodedDraw : DecodedDrawState {
  i32 pass = -1;
  backend::CommandKind command = backend::CommandKind::draw;  // draw, draw_indexed or dispatch
  u32 primitive = 0;
  u64 count = 0;           // vertex or index count
  u64 first = 0;           // first vertex, or the byte offset of the first index
  u64 instance_count = 0;
  i32 groups[3] = {0, 0, 0};  // a dispatch's work-group counts
  bool indexed = false;
  Geometry geometry = 0;
  ID32 geometry_names[2] = {0, 0};
  Material material = 0;  // the geometry's material at decode time (0 once it is gone)
  bool geometry_live = false;
  u32 first_binding = 0;   // range in DecodedFrame::bindings
  u32 binding_count = 0;
};

struct DecodedLine {
  u64 handler = 0;
  i32 pass = -1;  // -1 outside a pass
  i32 draw = -1;  // -1 when the command is not a draw
  char text[kLineChars + 1] = {};
};

struct DecodedImage {
  Image image = 0;
  ImageDesc desc{};
  bool desc_valid = false;  // false: the device no longer knows the image
  u32 writes = 0;
  u32 reads = 0;
};

struct DecodedUse {
  Image image = 0;
  i32 pass = -1;
  i32 draw = -1;  // -1 for pass attachments
  u32 count = 0;
  ID32 name = 0;  // attachment name ("color0" ... "stencil") or input field name
  bool write = false;
};

struct DecodedFrame {
  FrameHeader header{};
  bool decoded = false;
  vn::Array<DecodedPass> passes;
  vn::Array<DecodedDraw> draws;
  vn::Array<DecodedLine> lines;
  vn::Array<InputBinding> bindings;
  vn::Array<SnapshotEntry> snapshot;
  vn::Array<DecodedImage> images;
  vn::Array<DecodedUse> uses;
  // Lists on the given allocator; the renderer's when none is given.
  explicit DecodedFrame(vn::Allocator* a = nullptr);
};

namespace detail {
extern std::atomic<bool> g_enabled;
void record_on_submit(backend::Queue* queue);
}  // namespace detail

// Makes the ring (240 empty frame records) if it does not exist.
void ensure();
// Turning it on ensures the ring; turning it off stops recording (records stay readable).
void set_enabled(bool on);
inline bool enabled() { return detail::g_enabled.load(std::memory_order_relaxed); }
// Current record 0, none held, no frame open; record memory stays for reuse.
void reset();
// Appends the queue's committed commands to the current frame record and marks the queue as
// taken, so its replay does not record it again. Nothing while recording is off.
void record(backend::Queue* queue, u8 kind);
// Closes the current frame record (once per frame).
void end_frame();
i32 capacity();
i32 count();
u64 total_bytes();
// The i-th record held, oldest first; null when out of range or without a ring.
const FrameRecord* frame_at(i32 i);
bool frame_header(i32 i, FrameHeader* out);
// Payload bytes of a command (set_input_buffers and set_sampler_state by their count); 0 for
// a handler that names no single kind.
u32 payload_size(backend::CommandHandler handler, const void* payload);
// Decodes the newest held record of that frame index into `out`; false (and `out` empty) when
// none is held.
bool decode(u64 frame, DecodedFrame* out);
// Turns recording off and frees every record and the ring.
void shutdown();

// The queue_submit hook: one flag test while recording is off.
inline void on_submit(backend::Queue* queue) {
  if (enabled()) detail::record_on_submit(queue);
}

}  // namespace vorn::render::capture
