// "render.capture": the capture ring (recording on and off, wrapping, the open frame of a full
// ring), immediate and frame-queue submissions through queue_submit, payload sizes, and the
// decoded passes, draws, lines, bindings, images and uses of a captured frame.

#include <string>
#include <vector>

#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.capture");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
using namespace vorn::render::test;
// vorn::geometry may be declared by another source of the batch: this file means the render one.
namespace geometry = vorn::render::geometry;

// Leaves the capture off and freed however a case ends.
struct CaptureScope {
  CaptureScope() { capture::shutdown(); }
  ~CaptureScope() { capture::shutdown(); }
};

std::vector<capture::EntryHeader> capture_entries_of(const capture::FrameRecord* rec) {
  std::vector<capture::EntryHeader> out;
  if (!rec) return out;
  u64 at = 0;
  while (at + sizeof(capture::EntryHeader) <= rec->stream.count) {
    capture::EntryHeader h;
    memcpy(&h, rec->stream.items + at, sizeof(h));
    out.push_back(h);
    at += sizeof(h) + ((h.size + 15u) & ~15u);
  }
  return out;
}

// One committed buffer holding one pass with one draw of `vertices` vertices.
void capture_one_draw(Queue* q, u64 vertices, ID32 label = 0) {
  CommandBuffer* cb = create_command_buffer(q);
  RenderPassInfo pass;
  pass.label = label;
  RenderEncoder* re = create_render_encoder(cb, pass);
  CmdDraw d{};
  d.primitive = (u32)PrimitiveType::triangles;
  d.count = vertices;
  d.instance_count = 1;
  record_draw(cb, d);
  end_render_encoder(re);
  commit_command_buffer(cb);
}

u64 capture_first_draw_count(const capture::FrameRecord* rec) {
  if (!rec) return ~0ull;
  u64 at = 0;
  while (at + sizeof(capture::EntryHeader) <= rec->stream.count) {
    capture::EntryHeader h;
    memcpy(&h, rec->stream.items + at, sizeof(h));
    if (h.command == (u32)CommandKind::draw) {
      CmdDraw d;
      memcpy(&d, rec->stream.items + at + sizeof(h), sizeof(d));
      return d.count;
    }
    at += sizeof(h) + ((h.size + 15u) & ~15u);
  }
  return ~0ull;
}

// ---------------------------------------------------------------------------
// The ring

void capture_case_ring_wraps() {
  RecordingRenderer f(false);
  CaptureScope scope;
  Queue* q = f.r->_frame_queue;
  capture::set_enabled(true);
  std::vector<u64> frames;
  for (u64 i = 0; i < 241; ++i) {
    runtime::frame_counters_begin();
    frames.push_back(frame::index());
    capture_one_draw(q, i + 1);
    capture::record(q, capture::kFrameQueue);
    queue_submit(f.r->device, q);
    capture::end_frame();
    if (i == 239) {
      capture::FrameHeader first;
      EXPECT("240 frames fill the ring, oldest first",
             capture::count() == 240 && capture::frame_header(0, &first) && first.frame == frames[0] &&
                 capture_first_draw_count(capture::frame_at(0)) == 1);
    }
  }
  EXPECT("the 241st frame overwrites the oldest: 240 held, the first left is the second recorded",
         capture::count() == 240 && capture::capacity() == 240 && capture::frame_at(0)->header.frame == frames[1] &&
             capture_first_draw_count(capture::frame_at(0)) == 2 &&
             capture::frame_at(239)->header.frame == frames[240] &&
             capture_first_draw_count(capture::frame_at(239)) == 241);
  EXPECT("out-of-range indices give nothing", capture::frame_at(240) == nullptr && capture::frame_at(-1) == nullptr);
  const capture::FrameRecord* newest = capture::frame_at(239);
  EXPECT("a frame recorded ahead of its replay is not recorded again by the replay",
         newest->header.buffers == 1 && newest->header.commands == 5 && newest->header.passes == 1 &&
             newest->header.draws == 1 && capture_entries_of(newest).size() == 5);
  u64 sum = 0;
  for (i32 i = 0; i < 240; ++i) sum += capture::frame_at(i)->header.bytes;
  EXPECT("each record's bytes are its stream (no snapshot here); the total sums them",
         newest->header.bytes == newest->stream.count && capture::total_bytes() == sum);

  capture::DecodedFrame out;
  EXPECT("the overwritten frame no longer decodes; the oldest held does",
         !capture::decode(frames[0], &out) && capture::decode(frames[1], &out) && out.draws.count == 1 &&
             out.draws.items[0].count == 2);

  // A frame opened on a full ring takes the oldest record: it is no longer counted as held.
  runtime::frame_counters_begin();
  capture_one_draw(q, 500);
  queue_submit(f.r->device, q);
  EXPECT("while the next frame is open, its record is not handed out as the oldest",
         capture::count() == 239 && capture::frame_at(0)->header.frame == frames[2] &&
             capture_first_draw_count(capture::frame_at(238)) == 241);
  capture::end_frame();
  EXPECT("closing it holds 240 again with it newest",
         capture::count() == 240 && capture_first_draw_count(capture::frame_at(239)) == 500);
}

void capture_case_recording_on_and_off() {
  RecordingRenderer f(false);
  CaptureScope scope;
  Queue* q = f.r->_frame_queue;
  capture_one_draw(q, 3);
  capture::record(q, capture::kFrameQueue);
  queue_submit(f.r->device, q);
  capture::end_frame();
  EXPECT("while off nothing is recorded and no ring is made", capture::count() == 0 && capture::frame_at(0) == nullptr &&
                                                               !capture::enabled());

  capture::set_enabled(true);
  capture::end_frame();
  EXPECT("a frame with nothing recorded does not advance the ring", capture::count() == 0);
  capture::record(q, capture::kFrameQueue);
  capture::end_frame();
  capture::FrameHeader h;
  EXPECT("a frame queue with nothing committed still makes one record, with zero buffers",
         capture::count() == 1 && capture::frame_header(0, &h) && h.buffers == 0 && h.commands == 0 &&
             h.frame == frame::index());

  capture::set_enabled(false);
  capture_one_draw(q, 3);
  capture::record(q, capture::kFrameQueue);
  queue_submit(f.r->device, q);
  capture::end_frame();
  EXPECT("turned off: no record, the ring does not advance, the records stay readable",
         capture::count() == 1 && capture::frame_at(0) != nullptr && capture::frame_at(0)->header.buffers == 0);

  capture::set_enabled(true);
  capture::reset();
  EXPECT("reset forgets the records", capture::count() == 0 && capture::frame_at(0) == nullptr &&
                                          capture::total_bytes() == 0);
  // A queue taken ahead of its replay while recording was on, then replayed after recording
  // went off and on again, is recorded again by its next replay.
  capture_one_draw(q, 4);
  capture::record(q, capture::kFrameQueue);
  capture::set_enabled(false);
  queue_submit(f.r->device, q);
  capture::set_enabled(true);
  capture_one_draw(q, 5);
  queue_submit(f.r->device, q);
  capture::end_frame();
  EXPECT("the replay clears the taken mark", capture::count() == 1 && capture::frame_at(0)->header.buffers == 2 &&
                                              capture::frame_at(0)->header.draws == 2);
}

// ---------------------------------------------------------------------------
// Submissions

void capture_case_immediate_submissions() {
  RecordingRenderer f(false);
  CaptureScope scope;
  capture::set_enabled(true);
  Queue* one_off = f.r->device->create_queue(1);
  capture_one_draw(one_off, 3, core::id32("capture.immediate"));
  queue_submit(f.r->device, one_off);
  f.r->device->destroy_queue(one_off);
  // The tick replays the frame queue inline: the replay records it as a frame queue.
  capture_one_draw(f.r->_frame_queue, 6, core::id32("capture.frame"));
  capture_one_draw(f.r->_frame_queue, 9, core::id32("capture.frame"));
  queue_submit(f.r->device, f.r->_frame_queue);
  capture::end_frame();

  std::vector<capture::EntryHeader> entries = capture_entries_of(capture::frame_at(0));
  bool order = entries.size() == 15;
  for (size_t i = 0; order && i < entries.size(); ++i) {
    u32 want_kind = i < 5 ? capture::kImmediate : capture::kFrameQueue;
    u32 want_buffer = i < 5 ? 0 : (i < 10 ? 1 : 2);
    order = entries[i].kind == want_kind && entries[i].buffer == want_buffer;
  }
  EXPECT("the immediate submission is captured as kind 1 ahead of the frame queue's buffers", order);
  EXPECT("buffers are numbered across the queues of the frame", capture::frame_at(0)->header.buffers == 3);
  capture::DecodedFrame out;
  EXPECT("decoded, only the immediate pass is flagged immediate",
         capture::decode(capture::frame_at(0)->header.frame, &out) && out.passes.count == 3 &&
             out.passes.items[0].immediate && !out.passes.items[1].immediate && !out.passes.items[2].immediate &&
             out.passes.items[0].id == core::id32("capture.immediate") && out.passes.items[2].buffer == 2);
}

// Payload sizes by kind, the variable ones by their count, and handlers that name no kind.
void capture_case_payload_sizes() {
  CaptureScope scope;
  vorn::render::test::HandlerTableScope handlers;
  DeviceRecording device;
  device.init(runtime::game::bind::WindowDesc{});
  struct CaptureSizeCase {
    CommandKind kind;
    u64 count;
    u32 want;
  };
  const CaptureSizeCase cases[] = {
      {CommandKind::start, 0, 0},          {CommandKind::end, 0, 0},
      {CommandKind::compute_end, 0, 0},    {CommandKind::pass_load, 0, 272},
      {CommandKind::pass_store, 0, 272},   {CommandKind::compute_start, 0, 4},
      {CommandKind::set_render_state, 0, 4}, {CommandKind::set_compute_state, 0, 4},
      {CommandKind::set_depth_stencil_state, 0, 84}, {CommandKind::set_cull, 0, 4},
      {CommandKind::set_winding, 0, 4},    {CommandKind::set_blend_color, 0, 16},
      {CommandKind::set_stencil_reference, 0, 8}, {CommandKind::set_scissor, 0, 20},
      {CommandKind::set_viewport, 0, 16},  {CommandKind::set_vertex_buffer, 0, 20},
      {CommandKind::set_input_buffers, 3, 16 + 3 * 16}, {CommandKind::set_input_buffers, 0, 16},
      {CommandKind::set_sampler_state, 5, 16 + 5 * 4}, {CommandKind::draw, 0, 88},
      {CommandKind::draw_indexed, 0, 96},  {CommandKind::dispatch, 0, 12},
  };
  for (const CaptureSizeCase& c : cases) {
    u8 payload[32] = {};
    if (c.kind == CommandKind::set_input_buffers) memcpy(payload, &c.count, 8);
    if (c.kind == CommandKind::set_sampler_state) {
      u32 n = (u32)c.count;
      memcpy(payload + 4, &n, 4);
    }
    u32 got = capture::payload_size(g_command_handlers[(u32)c.kind], payload);
    EXPECT(std::string("payload bytes of ") + command_kind_name(c.kind) + " x" + std::to_string(c.count) + ": " +
               std::to_string(got),
           got == c.want);
  }
  EXPECT("a handler outside the table has no size", capture::payload_size(nullptr, nullptr) == 0);

  // Devices with nothing to do for a kind still give every kind its own handler.
  DeviceNone none;
  none.init(runtime::game::bind::WindowDesc{});
  bool distinct = true;
  for (u32 i = 0; i < kCommandKinds; ++i)
    for (u32 j = i + 1; j < kCommandKinds; ++j) distinct = distinct && g_command_handlers[i] != g_command_handlers[j];
  EXPECT("the empty handlers of a device without work are distinct per kind", distinct);
  CmdDraw draw{};
  EXPECT("so a draw on the null device is still sized as a draw",
         capture::payload_size(g_command_handlers[(u32)CommandKind::draw], &draw) == 88);
  fill_command_handlers([](Device*, CommandBuffer*, const void*, i32) {});
  EXPECT("one handler in every slot names no kind: no size",
         capture::payload_size(g_command_handlers[(u32)CommandKind::draw], &draw) == 0);
}

// ---------------------------------------------------------------------------
// Decoding

// A frame of a render pass (two draws, every state kind) and a compute span, with an input
// buffer whose image field points at a live image.
struct CaptureDecodeScene {
  RecordingRenderer f{false};
  Image color = 0, depth = 0, albedo = 0;
  InputBuffer with_image = 0, plain_a = 0, plain_b = 0;
  RenderState state = 0, compute_state = 0;
  Material material = 0;
  Geometry named = 0, gone = 0;  // `gone` is destroyed before decoding
  u64 frame = 0;

  CaptureDecodeScene() {
    load_basis_fixture();
    strings::add("capture.albedo");
    ImageDesc desc;
    desc.type = (u32)ImageType::image2D;
    desc.format = (u32)PixelFormat::rgba8Unorm;
    desc.width = 32;
    desc.height = 16;
    f.device.create_image(&color, desc);
    desc.width = 8;
    f.device.create_image(&depth, desc);
    f.device.create_image(&albedo, desc);

    // "CaptureImages" has a uniform and an image field; "CapturePlain" only a uniform.
    vn::Allocator* a = f.r->_allocator;
    ZEDELibrary* lib = new_library(a, fixture_id("test: shader/capture"));
    ZEDEInputBlock* images = add_block(a, lib, "CaptureImages", {{"float4", "tint", 0}});
    add_fields(a, images, core::id32("ImageAndSampler"), {{"image2D", "albedo", 0}});
    ZEDEInputBlock* plain = add_block(a, lib, "CapturePlain", {{"float4", "tint", 0}});
    vn::hash::set(f.r->_libs, lib->id, lib);
    InputBufferDesc ib{};
    ib.input = fixture_id("capture");
    ib.count = 1;
    f.device.create_input_buffer(&with_image, images, ib);
    const u32 binding[3] = {albedo, 0, 1};
    f.device.input_buffer_set(with_image, core::id32("capture.albedo"), binding, 0);
    f.device.create_input_buffer(&plain_a, plain, ib);
    f.device.create_input_buffer(&plain_b, plain, ib);

    Quiet quiet;  // the fixture library's known complaints
    RenderStateDesc d = basis_desc();
    d.targets[0].blending = 1;
    d.targets[0].write_mask = 7;
    d.targets[0].src_rgb = 4;
    MaterialBasis basis = define_basis(fixture_id("test: basis/capture"), d, false);
    state = basis ? f.r->_bases[basis]->state : 0;
    u64 pair = (u64)kBasisLib | ((u64)core::id32("cs") << 32);
    define_compute(fixture_id("test: compute/capture"), pair, nullptr);
    compute_state = compute_data(fixture_id("test: compute/capture"))->state;
    material::create(material, fixture_id("test: basis/capture"), 0);
    named = geometry::create(PrimitiveType::triangles, material, 3);
    gone = geometry::create(PrimitiveType::triangle_strip, material, 6);
    set_geometry_debug_names(named, fixture_id("capture.entity"), fixture_id("capture.mesh"));
    set_geometry_debug_names(gone, fixture_id("capture.gone"), fixture_id("capture.gone"));
  }
  ~CaptureDecodeScene() {
    geometry::destroy(named);
    geometry::destroy(gone);
    material::destroy(material);
  }

  void record_frame() {
    Queue* q = f.r->_frame_queue;
    CommandBuffer* cb = create_command_buffer(q);
    RenderPassInfo pass;
    pass.label = fixture_id("capture.pass");
    pass.color[0].image = color;
    pass.depth.image = depth;
    RenderEncoder* re = create_render_encoder(cb, pass);
    create(cb, CmdSetCull{(u32)CullMode::back});
    create(cb, CmdSetWinding{(u32)Winding::ccw});
    create(cb, CmdSetRenderState{state});
    DepthStencilState ds{};
    ds.depth_test = 1;
    create(cb, CmdSetDepthStencilState{ds});
    record_set_vertex_buffer(cb, 77, 1, 0, BufferKind::input);
    const InputBinding first[2] = {{plain_a, 2, 0, 0}, {with_image, 3, 0, 0}};
    record_set_input_buffers(cb, first, 2);
    create(cb, CmdSetStencilReference{3, 4});
    create(cb, CmdSetScissor{{0, 0, 0, 0}, 1});
    CmdDraw d{};
    d.primitive = (u32)PrimitiveType::triangles;
    d.count = 3;
    d.first = 6;
    d.instance_count = 1;
    d.geometry = named;
    record_draw(cb, d);
    const InputBinding second[1] = {{plain_b, 2, 1, 0}};
    record_set_input_buffers(cb, second, 1);
    create(cb, CmdSetScissor{{0.5f, 0, 1, 1}, 0});
    CmdDrawIndexed di{};
    di.primitive = (u32)PrimitiveType::triangle_strip;
    di.count = 6;
    di.offset = 12;
    di.instance_count = 2;
    di.geometry = gone;
    record_draw_indexed(cb, di);
    create(cb, CmdSetViewport{{0, 0, 640, 480}});
    create(cb, CmdSetBlendColor{{0.25f, 0.5f, 0.75f, 1}});
    const SamplerState samplers[2] = {1, 2};
    record_set_sampler_state(cb, core::id32("capture.albedo"), samplers, 2);
    end_render_encoder(re);
    ComputeEncoder* ce = create_compute_encoder(cb, 1, fixture_id("capture.compute"));
    create(cb, CmdSetComputeState{compute_state});
    create(cb, CmdDispatch{4, 2, 1});
    end_compute_encoder(ce);
    commit_command_buffer(cb);
    runtime::frame_counters_begin();
    frame = frame::index();
    queue_submit(f.r->device, q);
    capture::end_frame();
  }
};

void capture_case_decode_lines() {
  CaptureScope scope;
  CaptureDecodeScene s;
  capture::set_enabled(true);
  s.record_frame();
  geometry::destroy(s.gone);
  capture::DecodedFrame out;
  EXPECT("the frame decodes", capture::decode(s.frame, &out) && out.decoded && out.header.frame == s.frame);
  char render_state[96], compute_state[96];
  snprintf(render_state, sizeof(render_state), "render state #%u `test: basis/capture`", s.state);
  snprintf(compute_state, sizeof(compute_state), "compute state #%u `test: compute/capture`", s.compute_state);
  struct CaptureLineCase {
    const char* text;
    i32 pass;
    i32 draw;
  };
  const CaptureLineCase want[] = {
      {"pass `capture.pass`", 0, -1},
      {"cull back", 0, -1},
      {"winding ccw", 0, -1},
      {render_state, 0, -1},
      {"depth test on write off    stencil off", 0, -1},
      {"vertex buffer #77 slot 1 +0", 0, -1},
      {"input buffers x2", 0, -1},
      {"stencil ref front 3 back 4", 0, -1},
      {"scissor reset", 0, -1},
      {"draw 3 triangles x1", 0, 0},
      {"input buffers x1", 0, -1},
      {"scissor 0 0 1 1", 0, -1},
      {"draw indexed 6 triangle strip x2", 0, 1},
      {"viewport 0 0 640 480", 0, -1},
      {"blend color 0.25 0.50 0.75 1.00", 0, -1},
      {"sampler `capture.albedo` x2", 0, -1},
      {"end", 0, -1},
      {"compute `capture.compute`", 1, -1},
      {compute_state, 1, -1},
      {"dispatch 4 x 2 x 1", 1, 2},
      {"end", 1, -1},
  };
  constexpr size_t kWant = sizeof(want) / sizeof(want[0]);
  EXPECT("one line per command except start and end: " + std::to_string(out.lines.count),
         out.lines.count == kWant && out.header.commands == kWant + 2);
  for (size_t i = 0; i < kWant && i < out.lines.count; ++i) {
    const capture::DecodedLine& l = out.lines.items[i];
    EXPECT(std::string("line ") + std::to_string(i) + " `" + l.text + "` is `" + want[i].text + "`",
           std::string(l.text) == want[i].text && l.pass == want[i].pass && l.draw == want[i].draw);
  }

  EXPECT("two pass entries: a render pass, then a compute span",
         out.passes.count == 2 && !out.passes.items[0].compute && out.passes.items[1].compute &&
             out.passes.items[0].id == fixture_id("capture.pass") &&
             out.passes.items[0].pass.color[0].image == s.color &&
             out.passes.items[1].id == fixture_id("capture.compute"));
  EXPECT("each pass holds its own draws and lines",
         out.passes.count == 2 && out.passes.items[0].first_draw == 0 && out.passes.items[0].draw_count == 2 &&
             out.passes.items[1].first_draw == 2 && out.passes.items[1].draw_count == 1 &&
             out.passes.items[0].first_line == 0 && out.passes.items[0].line_count == 17 &&
             out.passes.items[1].first_line == 17 && out.passes.items[1].line_count == 4);
  EXPECT("three draw entries", out.draws.count == 3);
  if (out.draws.count != 3) return;
  const capture::DecodedDraw& d0 = out.draws.items[0];
  const capture::DecodedDraw& d1 = out.draws.items[1];
  const capture::DecodedDraw& d2 = out.draws.items[2];
  EXPECT("a draw carries its counts and the state in force",
         !d0.indexed && d0.count == 3 && d0.first == 6 && d0.instance_count == 1 &&
             d0.primitive == (u32)PrimitiveType::triangles && d0.cull == (u32)CullMode::back && d0.winding == 1 &&
             d0.depth_stencil.depth_test == 1 && d0.stencil_front == 3 && d0.stencil_back == 4 && d0.scissor_reset);
  EXPECT("the render state is named by its basis, live, with the blend settings the device holds",
         d0.state == s.state && d0.state_name == fixture_id("test: basis/capture") && d0.state_live &&
             !d0.state_compute && d0.blends[0].blending == 1 && d0.blends[0].write_mask == 7 &&
             d0.blends[0].src_rgb == 4);
  EXPECT("an indexed draw carries its byte offset and the later scissor",
         d1.indexed && d1.count == 6 && d1.first == 12 && d1.instance_count == 2 && !d1.scissor_reset &&
             d1.scissor[0] == 0.5f);
  EXPECT("a live geometry gives its debug names and material; a destroyed one only its handle",
         s.named != 0 && d0.geometry == s.named && d0.geometry_live &&
             d0.geometry_names[0] == fixture_id("capture.entity") && d0.geometry_names[1] == fixture_id("capture.mesh") &&
             s.material != 0 && d0.material == s.material && d1.geometry == s.gone && !d1.geometry_live &&
             d1.geometry_names[0] == 0 && d1.geometry_names[1] == 0 && d1.material == 0);
  EXPECT("a dispatch carries its groups and the compute state's name",
         d2.command == CommandKind::dispatch && d2.groups[0] == 4 && d2.groups[1] == 2 && d2.groups[2] == 1 &&
             d2.state == s.compute_state && d2.state_compute && d2.state_name == fixture_id("test: compute/capture") &&
             d2.state_live);
  EXPECT("the first draw's bindings are the first list",
         d0.binding_count == 2 && out.bindings.items[d0.first_binding].buffer == s.plain_a &&
             out.bindings.items[d0.first_binding + 1].buffer == s.with_image);
  EXPECT("rebinding binding 2 replaces its entry in the list in force",
         d1.binding_count == 2 && out.bindings.items[d1.first_binding].binding == 2 &&
             out.bindings.items[d1.first_binding].buffer == s.plain_b &&
             out.bindings.items[d1.first_binding].index == 1 &&
             out.bindings.items[d1.first_binding + 1].buffer == s.with_image);
  EXPECT("a new pass starts with no bindings in force", d2.binding_count == 0);
}

void capture_case_decode_uses() {
  CaptureScope scope;
  CaptureDecodeScene s;
  capture::set_enabled(true);
  s.record_frame();
  const capture::FrameRecord* rec = capture::frame_at(0);
  bool snapshot = rec && rec->snapshot.count == 1 && rec->snapshot.items[0].buffer == s.with_image &&
                  rec->snapshot.items[0].field == core::id32("capture.albedo") && rec->snapshot.items[0].binding[0] == s.albedo &&
                  rec->snapshot.items[0].live == 1;
  EXPECT("the snapshot holds the image field of the bound buffer once, live", snapshot);
  EXPECT("the record's bytes count the snapshot at 28 a piece",
         rec && rec->header.bytes == rec->stream.count + 28 * rec->snapshot.count);

  s.f.device.destroy_image(s.depth);
  capture::DecodedFrame out;
  EXPECT("the frame decodes", capture::decode(s.frame, &out));
  struct CaptureUseCase {
    Image image;
    ID32 name;
    bool write;
    i32 draw;
    u32 count;
  };
  const CaptureUseCase want[] = {
      {s.color, core::id32("color0"), true, -1, 1},
      {s.depth, core::id32("depth"), true, -1, 1},
      {s.albedo, core::id32("capture.albedo"), false, 0, 2},
  };
  EXPECT("three uses: two attachments written, the image read by both draws (merged)", out.uses.count == 3);
  for (size_t i = 0; i < 3 && i < out.uses.count; ++i) {
    const capture::DecodedUse& u = out.uses.items[i];
    EXPECT("use " + std::to_string(i), u.image == want[i].image && u.name == want[i].name && u.write == want[i].write &&
                                           u.draw == want[i].draw && u.count == want[i].count && u.pass == 0);
  }
  const capture::DecodedImage* color = nullptr;
  const capture::DecodedImage* depth = nullptr;
  const capture::DecodedImage* albedo = nullptr;
  for (const capture::DecodedImage& img : out.images) {
    if (img.image == s.color) color = &img;
    if (img.image == s.depth) depth = &img;
    if (img.image == s.albedo) albedo = &img;
  }
  EXPECT("one image entry per image", out.images.count == 3 && color && depth && albedo);
  if (!color || !depth || !albedo) return;
  EXPECT("a live image carries its desc and its writes", color->desc_valid && color->desc.width == 32 &&
                                                            color->writes == 1 && color->reads == 0);
  EXPECT("an image destroyed since the capture has the default desc and its flag cleared",
         !depth->desc_valid && depth->desc.width == ImageDesc{}.width && depth->desc.id == ImageDesc{}.id &&
             depth->writes == 1);
  EXPECT("reads add the merged use's count", albedo->desc_valid && albedo->reads == 2 && albedo->writes == 0);

  EXPECT("a frame no longer held decodes to nothing and empties the output",
         !capture::decode(s.frame + 1000, &out) && !out.decoded && out.lines.count == 0 && out.passes.count == 0 &&
             out.draws.count == 0 && out.uses.count == 0 && out.images.count == 0 && out.snapshot.count == 0);
}

}  // namespace

static void register_render_capture() {
  vorn::test::register_test("render.capture", "ring wraps", capture_case_ring_wraps);
  vorn::test::register_test("render.capture", "recording on and off", capture_case_recording_on_and_off);
  vorn::test::register_test("render.capture", "immediate submissions", capture_case_immediate_submissions);
  vorn::test::register_test("render.capture", "payload sizes", capture_case_payload_sizes);
  vorn::test::register_test("render.capture", "decode lines", capture_case_decode_lines);
  vorn::test::register_test("render.capture", "decode uses", capture_case_decode_uses);
}
VORN_TEST_REGISTRAR(register_render_capture);

}}  // namespace VORN_UNIT
