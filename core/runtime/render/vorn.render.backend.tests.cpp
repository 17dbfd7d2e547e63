// "render.core", second half: the command model on the recording device, image upload
// checks, scissors, pixel formats, keyword tables, projections and draw-order keys.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.core");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;



// A recording device with its handlers installed and one frame queue.
struct Recorder {
  vorn::render::test::HandlerTableScope handlers;
  DeviceRecording device;
  Queue* queue;
  Recorder() {
    device.init(runtime::game::bind::WindowDesc{});
    queue = device.create_queue(0);
  }
  ~Recorder() {
    device.destroy_queue(queue);
  }
};

// ---------------------------------------------------------------------------
// Commands

void empty_pass_replay() {
  Recorder rec;
  CommandBuffer* cb = create_command_buffer(rec.queue);
  RenderPassInfo pass;
  pass.label = core::id32("test.pass");
  pass.color[0].clear[1] = 0.25f;
  RenderEncoder* re = create_render_encoder(cb, pass);
  EXPECT("an open encoder locks its buffer", cb->_locked);
  end_render_encoder(re);
  commit_command_buffer(cb);
  EXPECT("commit enqueues the buffer once, committed", rec.queue->buffers.count == 1 && cb->status == CommandBufferStatus::committed);
  queue_submit(&rec.device, rec.queue);
  std::vector<CommandKind> want = {CommandKind::start, CommandKind::pass_load, CommandKind::pass_store, CommandKind::end};
  bool replayed = rec.device.kinds() == want;
  EXPECT("an empty pass replays start, pass_load, pass_store, end", replayed);
  bool copied = replayed && rec.device.calls()[1].payload.size() == 272;
  EXPECT("pass_load carries the 272-byte pass copy", copied);
  if (copied) {
    const auto& load = rec.device.calls()[1];
    RenderPassInfo got;
    memcpy(&got, load.payload.data(), sizeof(got));
    EXPECT("pass_load's copy is the pass, executed in mode 1",
          load.mode == 1 && got.label == pass.label && got.color[0].clear[1] == 0.25f);
  }
  EXPECT("the replay called the device around the commands", rec.device.submit_starts == 1 && rec.device.submit_ends == 1);
  EXPECT("after the replay the queue's list and arena are empty",
        rec.queue->buffers.count == 0 && rec.queue->arena->cursor == rec.queue->arena->begin);
  const char* names[4] = {command_name(g_command_handlers[(u32)CommandKind::start]),
                          command_name(g_command_handlers[(u32)CommandKind::pass_load]),
                          command_name(g_command_handlers[(u32)CommandKind::pass_store]),
                          command_name(g_command_handlers[(u32)CommandKind::end])};
  EXPECT("the commands are named as their kinds",
        std::string(names[0]) == "cmd:start" && std::string(names[1]) == "cmd:pass_load" &&
            std::string(names[2]) == "cmd:pass_store" && std::string(names[3]) == "cmd:end");
  EXPECT("a foreign handler is cmd:unknown", std::string(command_name(nullptr)) == "cmd:unknown");
}

void command_sequences() {
  Recorder rec;
  EXPECT("a queue with nothing committed still starts and ends its replay",
        (queue_submit(&rec.device, rec.queue), rec.device.submit_starts == 1 && rec.device.submit_ends == 1 &&
                                                    rec.device.calls().empty()));
  CommandBuffer* dropped = create_command_buffer(rec.queue);
  (void)dropped;
  CommandBuffer* cb = create_command_buffer(rec.queue);
  VertexBuffer vb = 0;
  rec.device.create_vertex_buffer(&vb, "abcd", 4);
  RenderEncoder* re = create_render_encoder(cb, RenderPassInfo{});
  create(cb, CmdSetCull{(u32)CullMode::back});
  record_set_vertex_buffer(cb, vb, 0, 1, BufferKind::vertex);
  InputBinding bindings[3] = {{7, 0, 1, 0}, {8, 1, 0, 0}, {9, 2, 1, 0}};
  record_set_input_buffers(cb, bindings, 3);
  record_set_input_buffers(cb, nullptr, 0);
  CmdDraw draw{};
  draw.primitive = (u32)PrimitiveType::triangles;
  draw.count = 3;
  draw.instance_count = 1;
  record_draw(cb, draw);
  end_render_encoder(re);
  ComputeEncoder* ce = create_compute_encoder(cb, 4, core::id32("test.compute"));
  create(cb, CmdDispatch{2, 3, 4});
  end_compute_encoder(ce);
  commit_command_buffer(cb);
  queue_submit(&rec.device, rec.queue);
  std::vector<CommandKind> want = {CommandKind::start,          CommandKind::pass_load,     CommandKind::set_cull,
                                   CommandKind::set_vertex_buffer, CommandKind::set_input_buffers,
                                   CommandKind::set_input_buffers, CommandKind::draw,      CommandKind::pass_store,
                                   CommandKind::compute_start, CommandKind::dispatch,      CommandKind::compute_end,
                                   CommandKind::end};
  bool replayed = rec.device.kinds() == want;
  EXPECT("commands replay in recording order; an uncommitted buffer is not replayed", replayed);
  // The payload checks read calls by position: only when the replay has them all.
  const auto& calls = rec.device.calls();
  bool sized = replayed && calls[4].payload.size() == 64 && calls[5].payload.size() == 16;
  EXPECT("set_input_buffers takes 16 bytes plus 16 per binding", sized);
  if (sized) {
    InputBinding third;
    memcpy(&third, calls[4].payload.data() + 16 + 32, 16);
    EXPECT("the bindings follow the record", third.buffer == 9 && third.binding == 2 && third.index == 1);
  }
  bool dispatched = replayed && calls[9].payload.size() >= sizeof(CmdDispatch);
  EXPECT("the dispatch carries its payload", dispatched);
  if (dispatched) {
    CmdDispatch d;
    memcpy(&d, calls[9].payload.data(), sizeof(d));
    EXPECT("the dispatch carries its group counts", d.x == 2 && d.y == 3 && d.z == 4);
  }
  EXPECT("the queue counts what was recorded",
        rec.queue->counters[kCountDraws] == 1 && rec.queue->counters[kCountPasses] == 1 &&
            rec.queue->counters[kCountInputBuffers] == 2);
  CommandBuffer* next = create_command_buffer(rec.queue);
  EXPECT("recording starts again at once after a replay", next->commands.count == 1 && next->status == CommandBufferStatus::created);
}

void command_misuse() {
  struct Case {
    const char* what;
    void (*fn)();
    const char* message;
  };
  const Case cases[] = {
      {"committing twice", [] {
         Recorder rec;
         CommandBuffer* cb = create_command_buffer(rec.queue);
         commit_command_buffer(cb);
         commit_command_buffer(cb);
       }, "cb->status != CommandBufferStatus::committed"},
      {"a second open encoder", [] {
         Recorder rec;
         CommandBuffer* cb = create_command_buffer(rec.queue);
         create_render_encoder(cb, RenderPassInfo{});
         create_compute_encoder(cb, 0, 0);
       }, "cb->_locked == false"},
      {"ending an encoder twice", [] {
         Recorder rec;
         CommandBuffer* cb = create_command_buffer(rec.queue);
         RenderEncoder* re = create_render_encoder(cb, RenderPassInfo{});
         end_render_encoder(re);
         end_render_encoder(re);
       }, "re->_ended == false"},
      {"an unknown vertex buffer", [] {
         Recorder rec;
         CommandBuffer* cb = create_command_buffer(rec.queue);
         record_set_vertex_buffer(cb, 99, 0, 0, BufferKind::vertex);
       }, "valid_vertex_buffer"},
  };
  for (const Case& c : cases) {
    std::string out;
    bool aborted = vorn::test::child_aborts(c.fn, out);
    EXPECT(std::string(c.what) + " is a fatal assertion", aborted && out.find(c.message) != std::string::npos);
  }
}

void null_device() {
  vorn::render::test::HandlerTableScope handlers;
  DeviceNone none;
  none.init(runtime::game::bind::WindowDesc{});
  EXPECT("the null device is none, 0x0, colour format 0",
        none.get_id() == core::id32("none") && none.swapchain_formats().color_format == 0 &&
            none.swapchain_formats().depth_samples == 1);
  DepthStencilDesc ds;
  ds.depth_compare = kLessEqual;
  ds.stencil_frontface.stencil_compare = kEqual;
  DepthStencilState st;
  none.create_depth_stencil_state(&st, ds);
  EXPECT("a depth-stencil state keeps its compares",
        st.depth_compare == kLessEqual && st.stencil_backface.stencil_compare == kAlways &&
            st.stencil_frontface.stencil_compare == kEqual);
  Queue* q = none.create_queue(1);
  CommandBuffer* cb = create_command_buffer(q);
  end_render_encoder(create_render_encoder(cb, RenderPassInfo{}));
  commit_command_buffer(cb);
  queue_submit(&none, q);
  EXPECT("its queues replay and reset like any other", q->buffers.count == 0 && q->one_off == 1 &&
                                                          q->arena->cursor == q->arena->begin);
  none.destroy_queue(q);

  // Images are records of their description without texels.
  ImageDesc desc;
  desc.width = 13;
  desc.height = 7;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  Image a = 0, b = 0;
  none.create_image(&a, desc);
  desc.width = 2;
  none.create_image(&b, desc);
  i32 w = 0, h = 0, n = -1;
  none.image_get_size(a, &w, &h);
  EXPECT("an image gets a handle of its own and answers its size and description",
         a && b && a != b && none.valid_image(a) && w == 13 && h == 7 && none.image_get_desc(b).width == 2 &&
             none.live_images() == 2);
  EXPECT("it has no texels to read back", none.image_get_bytes(a, &n, 0) == nullptr && n == 0);
  desc.height = 9;
  none.image_redefine(b, desc);
  EXPECT("a redefinition keeps the handle and takes the new description",
         none.valid_image(b) && none.image_get_desc(b).height == 9);
  none.destroy_image(a);
  none.destroy_image(a);
  none.image_get_size(a, &w, &h);
  EXPECT("a destroyed image is gone (twice is harmless) and answers 0 x 0",
         !none.valid_image(a) && w == 0 && h == 0 && none.image_get_desc(a).width == ImageDesc{}.width &&
             none.valid_image(b) && none.live_images() == 1);
  none.destroy_image(b);
  EXPECT("handle 0 is never an image", !none.valid_image(0) && none.live_images() == 0);

  // Index buffers are records of their size: an indexed draw names a live buffer.
  const u16 six[6] = {0, 1, 2, 2, 1, 3};
  IndexBuffer ia = 0, ib = 0;
  none.create_index_buffer(&ia, six, (i32)sizeof six);
  none.create_index_buffer(&ib, six, 4);
  u8 back[8];
  memset(back, 0xAB, sizeof back);
  none.index_buffer_get_data(ia, back, 8, 6);
  EXPECT("an index buffer gets a handle of its own and answers its size",
         ia && ib && ia != ib && none.valid_index_buffer(ia) && none.index_buffer_get_size(ia) == 12 &&
             none.index_buffer_get_size(ib) == 4 && none.live_index_buffers() == 2);
  EXPECT("its read-back is zeros within the buffer, the rest untouched",
         back[0] == 0 && back[5] == 0 && back[6] == 0xAB && back[7] == 0xAB);
  // Reads of no bytes, or starting before or past the buffer (12 bytes), write nothing.
  const i32 refused[][2] = {{0, 0}, {-4, 0}, {4, -1}, {4, 12}, {4, 13}, {4, 0x7fffffff}};
  for (const auto& r : refused) {
    memset(back, 0xAB, sizeof back);
    none.index_buffer_get_data(ia, back, r[0], r[1]);
    bool kept = true;
    for (u8 v : back) kept = kept && v == 0xAB;
    EXPECT("a read of " + std::to_string(r[0]) + " bytes at " + std::to_string(r[1]) + " writes nothing", kept);
  }
  none.index_buffer_replace(ib, nullptr, 40);
  EXPECT("a replace takes the new size", none.index_buffer_get_size(ib) == 40);
  none.index_buffer_replace(ib, nullptr, -5);
  EXPECT("a replace of a negative size keeps the size", none.index_buffer_get_size(ib) == 40);
  none.destroy_index_buffer(ia);
  none.destroy_index_buffer(ia);
  EXPECT("a destroyed index buffer is gone (twice is harmless) and answers 0 bytes",
         !none.valid_index_buffer(ia) && none.index_buffer_get_size(ia) == 0 && none.valid_index_buffer(ib) &&
             none.live_index_buffers() == 1);
  none.destroy_index_buffer(ib);
  EXPECT("handle 0 is never an index buffer", !none.valid_index_buffer(0) && none.live_index_buffers() == 0);
}

// ---------------------------------------------------------------------------
// Image read-back on the recording device: level 0 whatever the last argument, one face of a
// cube, every layer of an array and every slice of a 3D image.

// The recording device draws nothing into its images, so what it can show of layered targets is
// the pass each layer's draw replays: the layer named on its colour and its depth target (the
// depth layers reversed, so the two cannot stand in for each other).
void recording_layered_passes() {
  Recorder rec;
  ImageDesc desc;
  desc.type = (u32)ImageType::image2DArray;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = 8, desc.height = 4, desc.layers = 3, desc.depth = 1, desc.levels = 1;
  Image colour = 0, depth = 0;
  rec.device.create_image(&colour, desc);
  desc.format = (u32)PixelFormat::depth32Float;
  rec.device.create_image(&depth, desc);
  const i32 order[3] = {1, 0, 2};
  for (i32 layer : order) {
    RenderPassInfo pass = vorn::render::suite::clear_pass(colour, layer, 0, 0, 0, 1);
    pass.depth.image = depth;
    pass.depth.slice = 2 - layer;
    pass.depth.load_action = (u32)LoadAction::clear;
    pass.depth.store_action = (u32)StoreAction::store;
    CommandBuffer* cb = create_command_buffer(rec.queue);
    end_render_encoder(create_render_encoder(cb, pass));
    commit_command_buffer(cb);
    queue_submit(&rec.device, rec.queue);
  }
  std::vector<i32> colour_slices, depth_slices;
  for (const DeviceRecording::Call& c : rec.device.calls()) {
    if (c.kind != CommandKind::pass_load || c.payload.size() < sizeof(RenderPassInfo)) continue;
    RenderPassInfo got;
    memcpy(&got, c.payload.data(), sizeof got);
    if (got.color[0].image == colour) colour_slices.push_back(got.color[0].slice);
    if (got.depth.image == depth) depth_slices.push_back(got.depth.slice);
  }
  const std::vector<i32> want(order, order + 3), want_depth = {1, 2, 0};
  EXPECT("layered targets: each pass replays with its own layer of the colour and the depth array",
         colour_slices == want && depth_slices == want_depth);
  VORN_SKIP(kSuite, "layered targets: each layer read back",
            "the recording device keeps uploads only: a pass draws nothing into its images");
  rec.device.destroy_image(colour);
  rec.device.destroy_image(depth);
}

// What the recording device keeps, each part compared whole: every command kind's payload
// bytes (each kind alone, its own byte pattern), an input buffer's slot per submitted frame
// and its resource row, and the pipelines a build counts for each topology class.
void recording_copies() {
  Recorder rec;
  DeviceRecording& d = rec.device;
  struct Kind {
    CommandKind kind;
    u32 bytes;
  };
  const Kind kinds[] = {
      {CommandKind::compute_start, sizeof(CmdComputeStart)},
      {CommandKind::compute_end, 0},
      {CommandKind::set_compute_state, sizeof(CmdSetComputeState)},
      {CommandKind::dispatch, sizeof(CmdDispatch)},
      {CommandKind::draw, sizeof(CmdDraw)},
      {CommandKind::draw_indexed, sizeof(CmdDrawIndexed)},
      {CommandKind::set_cull, sizeof(CmdSetCull)},
      {CommandKind::set_winding, sizeof(CmdSetWinding)},
      {CommandKind::set_blend_color, sizeof(CmdSetBlendColor)},
      {CommandKind::set_depth_stencil_state, sizeof(CmdSetDepthStencilState)},
      {CommandKind::set_render_state, sizeof(CmdSetRenderState)},
      {CommandKind::set_scissor, sizeof(CmdSetScissor)},
      {CommandKind::set_viewport, sizeof(CmdSetViewport)},
      {CommandKind::set_vertex_buffer, sizeof(CmdSetVertexBuffer)},
      {CommandKind::pass_load, sizeof(CmdPassLoad)},
      {CommandKind::pass_store, sizeof(CmdPassStore)},
      {CommandKind::set_stencil_reference, sizeof(CmdSetStencilReference)},
      {CommandKind::start, 0},
      {CommandKind::end, 0},
  };
  auto pattern = [](u32 k, u32 n) {
    std::vector<u8> out(n);
    for (u32 i = 0; i < n; ++i) out[i] = (u8)(k * 37 + i * 11 + 1);
    return out;
  };
  for (u32 k = 0; k < std::size(kinds); ++k) {
    std::vector<u8> bytes = pattern(k, kinds[k].bytes);
    CommandBuffer* cb = create_command_buffer(rec.queue);
    create_raw(cb, kinds[k].kind, bytes.data(), kinds[k].bytes);
    commit_command_buffer(cb);
    d.clear_calls();
    queue_submit(&d, rec.queue);
    bool found = false;
    for (const DeviceRecording::Call& c : d.calls())
      found = found || (c.kind == kinds[k].kind && c.payload == bytes);
    EXPECT(std::string(command_kind_name(kinds[k].kind)) + ": the payload is kept whole", found);
  }
  const SamplerState states[3] = {0x1111u, 0x2222u, 0x3333u};
  CommandBuffer* cb = create_command_buffer(rec.queue);
  record_set_sampler_state(cb, 0x77u, states, 3);
  commit_command_buffer(cb);
  d.clear_calls();
  queue_submit(&d, rec.queue);
  const std::vector<CommandKind> sampled = {CommandKind::start, CommandKind::set_sampler_state, CommandKind::end};
  bool sized = d.kinds() == sampled && d.calls()[1].payload.size() == sizeof(CmdSetSamplerState) + 3 * 4;
  EXPECT("set_sampler_state: the record and its three states", sized);
  if (sized) {
    SamplerState third = 0;
    memcpy(&third, d.calls()[1].payload.data() + sizeof(CmdSetSamplerState) + 8, 4);
    EXPECT("set_sampler_state: the states follow the record", third == 0x3333u);
  }

  // An input buffer of one float4: each submitted frame's slot holds what was set before it.
  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* lib = vorn::render::test::new_library(a, 0x4C1Bu);
  ZEDEInputBlock* block = vorn::render::test::add_block(a, lib, "RecordedBlock", {{"float4", "tint", 0}});
  strings::add("recorded");
  InputBufferDesc desc{0x5E5Eu, lib->id, block->name_id, core::id32("recorded"), 2, BufferUsage::uniform};
  InputBuffer b = 0;
  d.create_input_buffer(&b, block, desc);
  const f32 first[4] = {1, 2, 3, 4}, second[4] = {5, 6, 7, 8};
  const ID32 tint = core::id32("recorded.tint");
  auto submit = [&] {
    CommandBuffer* empty = create_command_buffer(rec.queue);
    commit_command_buffer(empty);
    queue_submit(&d, rec.queue);
  };
  // The device counts frames by its submits; the slots are read by those frames.
  const u64 frame = (u64)d.submit_ends;
  d.input_buffer_set(b, tint, first, 1);
  submit();
  d.input_buffer_set(b, tint, second, 1);
  submit();
  const u8* slot0 = d.input_slot(b, frame);
  const u8* slot1 = d.input_slot(b, frame + 1);
  EXPECT("the first frame's slot holds element 1 as first set", b != 0 && slot0 && memcmp(slot0 + 16, first, 16) == 0);
  EXPECT("the next frame's slot holds it as set again", b != 0 && slot1 && memcmp(slot1 + 16, second, 16) == 0);
  runtime::frame_counters_begin();  // the row reports the frame just finished
  vn::Array<ResourceEntry> listed(vn::default_allocator());
  d.list_resources(listed);
  const ResourceEntry* row = nullptr;
  for (const ResourceEntry& e : listed)
    if (e.handle == b && b != 0) row = &e;
  const CountsReport* counts = row ? (const CountsReport*)row->written : nullptr;
  // Each frame's slot takes the whole 32 bytes (the defaults made at creation and the field).
  EXPECT("the input buffer's row: its name, two elements of 16 bytes, kind input, 32 bytes written, 64 sent",
         row && row->id == 0x5E5Eu && row->bytes == 32 && row->kind == 2 && row->count == 2 && counts &&
             counts->written == 32 && counts->synced == 64);
  d.destroy_input_buffer(b);
  zede_library_free(a, lib);

  // One pipeline a topology class (points; lines and strips; triangles and strips) a pass.
  struct Build {
    const char* what;
    u32 count;
    u32 primitives[kBasisPrimitives];
    u32 pipelines;
  };
  const Build builds[] = {
      {"no primitive named: triangles", 0, {0, 0, 0}, 1},
      {"points alone", 1, {0, 0, 0}, 1},
      {"lines and a line strip", 2, {1, 2, 0}, 1},
      {"a line strip and triangles", 2, {2, 3, 0}, 2},
      {"triangles and a triangle strip", 2, {3, 4, 0}, 1},
      {"points, lines and a triangle strip", 3, {0, 1, 4}, 3},
  };
  const ZEDELibrary stages{};  // a vertex library is all a build needs here
  const ZEDELibrary* libs[3] = {&stages, nullptr, nullptr};
  for (const Build& row : builds) {
    RenderStateInfo info{};
    info.desc.primitive_count = row.count;
    for (u32 i = 0; i < kBasisPrimitives; ++i) info.desc.primitives[i] = row.primitives[i];
    RenderState state = 0;
    d.render_state_reserve(&state, info);
    RenderStateBuild build;
    d.build_render_state(state, info, libs, &build);
    EXPECT(std::string(row.what) + ": " + std::to_string(row.pipelines) + " pipelines",
           state != 0 && build.pipelines == (i32)row.pipelines);
  }
}

// Every pixel format alone on the recording device: an image2D 6e x 5e (e the block edge, 1 for
// plain formats) keeps level 0 in the bytes its texels or blocks take, an upload of its region at
// (e, 2e), 4e x 3e is recorded whole with the region's bytes and one byte less is refused, and a
// format with a byte size per texel holds the region's texels in place.
void recording_formats() {
  struct Row {
    PixelFormat format;
    u32 bytes;  // a texel's, 0 for blocks
    u32 edge, block_bytes;
  };
  const Row rows[] = {
      {PixelFormat::rgba8Unorm, 4, 1, 0},
      {PixelFormat::rgba8Unorm_srgb, 4, 1, 0},
      {PixelFormat::rgba8Snorm, 4, 1, 0},
      {PixelFormat::rgba8Uint, 4, 1, 0},
      {PixelFormat::rgba8Sint, 4, 1, 0},
      {PixelFormat::rgba16Unorm, 8, 1, 0},
      {PixelFormat::rgba16Snorm, 8, 1, 0},
      {PixelFormat::rgba16Uint, 8, 1, 0},
      {PixelFormat::rgba16Sint, 8, 1, 0},
      {PixelFormat::rgba16Float, 8, 1, 0},
      {PixelFormat::rgba32Uint, 16, 1, 0},
      {PixelFormat::rgba32Sint, 16, 1, 0},
      {PixelFormat::rgba32Float, 16, 1, 0},
      {PixelFormat::r11g11b10Float, 4, 1, 0},
      {PixelFormat::bgra8Unorm, 4, 1, 0},
      {PixelFormat::bgra8Unorm_srgb, 4, 1, 0},
      {PixelFormat::depth16Unorm, 2, 1, 0},
      {PixelFormat::depth32Float, 4, 1, 0},
      {PixelFormat::stencil8, 0, 1, 1},
      {PixelFormat::depth24Unorm_stencil8, 4, 1, 0},
      {PixelFormat::depth32Float_stencil8, 8, 1, 0},
      {PixelFormat::bc1_rgba, 0, 4, 8},
      {PixelFormat::bc1_rgba_srgb, 0, 4, 8},
      {PixelFormat::bc3_rgba, 0, 4, 16},
      {PixelFormat::bc3_rgba_srgb, 0, 4, 16},
      {PixelFormat::bc4_r, 0, 4, 8},
      {PixelFormat::bc5_rg, 0, 4, 16},
      {PixelFormat::bc6h_uf16, 0, 4, 16},
      {PixelFormat::bc6h_sf16, 0, 4, 16},
      {PixelFormat::bc7_rgba, 0, 4, 16},
      {PixelFormat::bc7_rgba_srgb, 0, 4, 16},
      {PixelFormat::astc4x4_rgba, 0, 4, 16},
      {PixelFormat::astc4x4_rgba_srgb, 0, 4, 16},
      {PixelFormat::astc6x6_rgba, 0, 6, 16},
      {PixelFormat::astc8x8_rgba, 0, 8, 16},
      {PixelFormat::astc4x4_hdr, 0, 4, 16},
      {PixelFormat::r8Unorm, 1, 1, 0},
      {PixelFormat::r8Snorm, 1, 1, 0},
      {PixelFormat::r8Uint, 1, 1, 0},
      {PixelFormat::r8Sint, 1, 1, 0},
      {PixelFormat::rg8Unorm, 2, 1, 0},
      {PixelFormat::rg8Snorm, 2, 1, 0},
      {PixelFormat::rg8Uint, 2, 1, 0},
      {PixelFormat::rg8Sint, 2, 1, 0},
      {PixelFormat::r16Uint, 2, 1, 0},
      {PixelFormat::r16Sint, 2, 1, 0},
      {PixelFormat::r16Float, 2, 1, 0},
      {PixelFormat::rg16Uint, 4, 1, 0},
      {PixelFormat::rg16Sint, 4, 1, 0},
      {PixelFormat::rg16Float, 4, 1, 0},
      {PixelFormat::r32Uint, 4, 1, 0},
      {PixelFormat::r32Sint, 4, 1, 0},
      {PixelFormat::r32Float, 4, 1, 0},
      {PixelFormat::rg32Uint, 8, 1, 0},
      {PixelFormat::rg32Sint, 8, 1, 0},
      {PixelFormat::rg32Float, 8, 1, 0},
  };
  EXPECT("a row for every pixel format", std::size(rows) == kPixelFormatCount - 1);
  Recorder rec;
  DeviceRecording& d = rec.device;
  std::vector<u8> data(16 * 30 * 64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (u8)(i % 251 + 1);
  for (const Row& r : rows) {
    const std::string name = pixel_format_name((u32)r.format);
    const i32 e = (i32)r.edge;
    const i32 unit = (i32)(r.bytes ? r.bytes : r.block_bytes);  // a texel's or a block's bytes
    ImageDesc desc;
    desc.type = (u32)ImageType::image2D;
    desc.format = (u32)r.format;
    desc.width = (u32)(6 * e), desc.height = (u32)(5 * e);
    Image im = 0;
    d.create_image(&im, desc);
    i32 n = -1;
    char* level = d.image_get_bytes(im, &n, 0);
    EXPECT(name + ": level 0 keeps 30 texels or blocks", level && n == 30 * unit);
    free(level);
    d.image_uploads.clear();
    d.image_replace(im, e, 2 * e, 4 * e, 3 * e, 0, 0, data.data(), 12 * unit - 1);
    EXPECT(name + ": a byte short is refused", d.image_uploads.empty());
    d.image_replace(im, e, 2 * e, 4 * e, 3 * e, 0, 0, data.data(), 12 * unit);
    const DeviceRecording::ImageUpload& u =
        d.image_uploads.empty() ? DeviceRecording::ImageUpload{} : d.image_uploads[0];
    EXPECT(name + ": the upload, recorded whole", d.image_uploads.size() == 1 && u.image == im && u.x == e &&
                                                      u.y == 2 * e && u.width == 4 * e && u.height == 3 * e &&
                                                      u.level == 0 && u.slice == 0 && u.bytes == 12 * unit);
    if (r.bytes) {
      std::vector<u8> want((size_t)(30 * unit), 0);
      for (i32 t = 0; t < 12; ++t)
        memcpy(want.data() + ((2 + t / 4) * 6 + 1 + t % 4) * unit, data.data() + t * unit, (size_t)unit);
      level = d.image_get_bytes(im, &n, 0);
      EXPECT(name + ": the region's texels in place",
             level && n == 30 * unit && memcmp(level, want.data(), want.size()) == 0);
      free(level);
    }
    d.destroy_image(im);
  }
}

void recording_read_back() {
  Recorder rec;
  DeviceRecording& d = rec.device;
  auto make = [&](ImageType type, u32 w, u32 h, u32 layers, u32 depth, u32 levels) {
    ImageDesc desc;
    desc.type = (u32)type;
    desc.format = (u32)PixelFormat::rgba8Unorm;
    desc.width = w, desc.height = h, desc.layers = layers, desc.depth = depth, desc.levels = levels;
    Image im = 0;
    d.create_image(&im, desc);
    return im;
  };
  auto fill = [&](Image im, i32 w, i32 h, i32 level, i32 slice, u8 value) {
    std::vector<u8> px((size_t)(w * h * 4), value);
    d.image_replace(im, 0, 0, w, h, level, slice, px.data(), (i32)px.size());
  };
  auto back = [&](Image im, i32 arg) {
    i32 n = -1;
    char* p = d.image_get_bytes(im, &n, arg);
    std::vector<u8> out;
    if (p) out.assign((u8*)p, (u8*)p + n);
    free(p);
    return out;
  };
  // Each run of `runs` is (value, count) in order.
  auto holds = [](const std::vector<u8>& v, std::initializer_list<std::pair<u8, size_t>> runs) {
    size_t at = 0;
    for (auto [value, count] : runs)
      for (size_t i = 0; i < count; ++i, ++at)
        if (at >= v.size() || v[at] != value) return false;
    return at == v.size();
  };

  Image flat = make(ImageType::image2D, 4, 2, 1, 1, 2);
  fill(flat, 4, 2, 0, 0, 0x11);
  fill(flat, 2, 1, 1, 0, 0x22);
  Image cube = make(ImageType::imageCube, 2, 2, 6, 1, 1);
  for (i32 f = 0; f < 6; ++f) fill(cube, 2, 2, 0, f, (u8)(40 + f));
  Image array = make(ImageType::image2DArray, 2, 2, 3, 1, 1);
  for (i32 s = 0; s < 3; ++s) fill(array, 2, 2, 0, s, (u8)(10 + s));
  Image volume = make(ImageType::image3D, 2, 2, 1, 3, 1);
  for (i32 z = 0; z < 3; ++z) fill(volume, 2, 2, 0, z, (u8)(200 + z));

  struct Read {
    const char* what;
    Image image;
    i32 arg;
    std::initializer_list<std::pair<u8, size_t>> runs;
  };
  const Read reads[] = {
      {"a 2D image with a chain: level 0", flat, 0, {{0x11, 32}}},
      {"a 2D image: the last argument is no level", flat, 1, {{0x11, 32}}},
      {"cube face 0", cube, 0, {{40, 16}}},
      {"cube face 3", cube, 3, {{43, 16}}},
      {"cube face 5", cube, 5, {{45, 16}}},
      {"an array: every layer in order", array, 0, {{10, 16}, {11, 16}, {12, 16}}},
      {"an array: the last argument picks no layer", array, 2, {{10, 16}, {11, 16}, {12, 16}}},
      {"a 3D image: every slice in order", volume, 0, {{200, 16}, {201, 16}, {202, 16}}},
  };
  for (const Read& r : reads) EXPECT(std::string(r.what) + " reads back", holds(back(r.image, r.arg), r.runs));
  for (i32 face : {-1, 6}) {
    vorn::test::LogCapture log(spdlog::level::err);
    i32 n = -1;
    EXPECT("cube face " + std::to_string(face) + ": null, 0 bytes and its line",
           d.image_get_bytes(cube, &n, face) == nullptr && n == 0 && log.has("is outside 0-5"));
  }
  i32 w = 0, h = 0;
  d.image_get_size(flat, &w, &h);
  EXPECT("the 4 x 2 image's size", w == 4 && h == 2);
  i32 only = 0;
  d.image_get_size(flat, &only, nullptr);
  EXPECT("its width alone", only == 4);

  // The resource list: an image's handle, label and bytes (a chain of 4 x 2, 2 x 1 and 1 x 1).
  ImageDesc labelled;
  labelled.id = 0x51u;
  labelled.format = (u32)PixelFormat::rgba8Unorm;
  labelled.width = 4, labelled.height = 2, labelled.levels = 2;
  Image named = 0;
  d.create_image(&named, labelled);
  fill(named, 4, 2, 0, 0, 1);
  vn::Array<ResourceEntry> listed(vn::default_allocator());
  d.list_resources(listed);
  bool found = false;
  for (const ResourceEntry& e : listed)
    found = found || (e.id == named && e.label == 0x51u && e.bytes == 44 && e.kind == 1 && e.count == 0);
  EXPECT("the listed image: its handle, label, 44 bytes of three levels, kind image", named != 0x51u && found);

  // Buffer reads and updates that leave the buffer, or name no memory, do nothing.
  const u8 bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  VertexBuffer vb = 0;
  IndexBuffer ib = 0;
  d.create_vertex_buffer(&vb, bytes, 16);
  d.create_index_buffer(&ib, bytes, 16);
  u8 out[8];
  memset(out, 0xEE, sizeof out);
  d.vertex_buffer_get_data(vb, out, 8, 12);
  EXPECT("a read of 8 bytes at 12 of 16 writes nothing", out[0] == 0xEE && out[7] == 0xEE);
  d.vertex_buffer_get_data(vb, nullptr, 8, 0);
  d.vertex_buffer_get_data(vb, out, 8, 8);
  EXPECT("a read of 8 bytes at 8 of 16", memcmp(out, bytes + 8, 8) == 0);
  const char update[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  d.index_buffer_update(ib, update, 4, 0, 14);  // past the end
  d.index_buffer_update(ib, update + 4, 4, -1, 0);  // before the data
  d.index_buffer_update(ib, nullptr, 4, 0, 0);
  u8 all[16];
  d.index_buffer_get_data(ib, all, 16, 0);
  EXPECT("updates past the end, from before the data or from no data change nothing", memcmp(all, bytes, 16) == 0);
}

// ---------------------------------------------------------------------------
// Image upload checks and scissors

void mip_counts_and_uploads() {
  ImageDesc d;
  d.width = 1024;
  d.height = 64;
  d.levels = 1;
  EXPECT("1024x64 without a chain has one level", image_mip_count(d) == 1);
  d.levels = 2;
  EXPECT("1024x64 with a chain has 11 levels", image_mip_count(d) == 11);
  d.width = 1;
  d.height = 1;
  EXPECT("1x1 with a chain has one level", image_mip_count(d) == 1);

  ImageDesc img;
  img.id = strings::add("test.upload");
  img.format = (u32)PixelFormat::rgba8Unorm;
  img.width = 8;
  img.height = 4;
  img.levels = 2;
  u8 data[256] = {};
  struct Case {
    const char* what;
    i32 x, y, w, h, level, slice;
    const void* data;
    i32 bytes;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"a whole level", 0, 0, 8, 4, 0, 0, data, 128, true, nullptr},
      {"level 1 at its size", 0, 0, 4, 2, 1, 0, data, 32, true, nullptr},
      {"null data", 0, 0, 1, 1, 0, 0, nullptr, 4, false, "'test.upload' skipped, 4 bytes of null for a 1x1 copy"},
      {"zero bytes", 0, 0, 1, 1, 0, 0, data, 0, false, "skipped, 0 bytes of data"},
      {"a level past the chain", 0, 0, 1, 1, 4, 0, data, 4, false, "level 4 slice 0 is out of range, image has 4 levels 1 layers"},
      {"a slice past the layers", 0, 0, 1, 1, 0, 1, data, 4, false, "level 0 slice 1 is out of range"},
      {"one texel past the edge", 1, 0, 8, 4, 0, 0, data, 256, false, "region 1,0 8x4 is outside level 0 (8x4)"},
      {"too few bytes", 0, 0, 2, 2, 0, 0, data, 15, false, "has 15 bytes for a 2x2 copy that needs 16, skipping"},
  };
  for (const Case& c : cases) {
    vorn::test::LogCapture log(spdlog::level::warn);
    bool ok = image_replace_check(img, image_mip_count(img), 1, c.x, c.y, c.w, c.h, c.level, c.slice, c.data, c.bytes);
    EXPECT(std::string("upload check: ") + c.what, ok == c.ok && (!c.message || log.has(c.message)));
  }
  img.format = (u32)PixelFormat::bc1_rgba;
  img.height = 8;
  EXPECT("a 5x5 block-compressed region needs the bytes of 2x2 blocks",
        pixel_format_data_size(img.format, 5, 5) == 32 &&
            !image_replace_check(img, 4, 1, 0, 0, 5, 5, 0, 0, data, 31) &&
            image_replace_check(img, 4, 1, 0, 0, 5, 5, 0, 0, data, 32));
}

void scissors() {
  struct Case {
    const char* what;
    PixelRect region;
    i32 tw, th;
    f32 rect[4];
    bool reset;
    PixelRect want;
  };
  const Case cases[] = {
      {"reset is the whole region", {0, 0, 8, 8}, 8, 8, {0.2f, 0.2f, 0.1f, 0.1f}, true, {0, 0, 8, 8}},
      {"reset is the region, not the target", {2, 2, 4, 4}, 8, 8, {0, 0, 0.5f, 0.5f}, true, {2, 2, 4, 4}},
      {"a region past the target is cut to it", {0, 0, 16, 16}, 8, 8, {0, 0, 0, 0}, true, {0, 0, 8, 8}},
      {"a rect past a region is cut to the region", {0, 0, 4, 8}, 8, 8, {0.5f, 0, 1, 1}, false, {2, 0, 2, 8}},
      {"clipped at the target edge", {0, 0, 8, 8}, 8, 8, {0.75f, 0.25f, 0.5f, 0.5f}, false, {6, 2, 2, 4}},
      {"clipped at the origin", {0, 0, 8, 8}, 8, 8, {-0.5f, -0.5f, 1, 1}, false, {0, 0, 4, 4}},
      {"beyond the right edge", {0, 0, 8, 8}, 8, 8, {1.5f, 0, 0.5f, 1}, false, {8, 0, 0, 8}},
      {"inside a region", {4, 0, 4, 8}, 8, 8, {0, 0, 0.5f, 0.5f}, false, {4, 0, 2, 4}},
  };
  for (const Case& c : cases) {
    PixelRect r = scissor_resolve(c.region, c.tw, c.th, c.rect, c.reset);
    EXPECT(std::string("scissor: ") + c.what,
          r.x == c.want.x && r.y == c.want.y && r.width == c.want.width && r.height == c.want.height);
  }
}

// ---------------------------------------------------------------------------
// Tables

void pixel_formats() {
  struct Case {
    PixelFormat f;
    bool depth;
    i32 channels, bytes;
  };
  const Case cases[] = {
      {PixelFormat::invalid, false, 0, 0},          {PixelFormat::rgba8Unorm, false, 4, 4},
      {PixelFormat::rgba16Float, false, 4, 8},      {PixelFormat::rgba32Float, false, 4, 16},
      {PixelFormat::r11g11b10Float, false, 3, 4},   {PixelFormat::depth16Unorm, true, 0, 2},
      {PixelFormat::depth32Float, true, 0, 4},      {PixelFormat::stencil8, false, 0, 0},
      {PixelFormat::depth24Unorm_stencil8, true, 0, 4}, {PixelFormat::depth32Float_stencil8, true, 0, 8},
      {PixelFormat::bc4_r, false, 1, 0},            {PixelFormat::bc5_rg, false, 2, 0},
      {PixelFormat::bc6h_sf16, false, 3, 0},        {PixelFormat::rg8Uint, false, 2, 2},
      {PixelFormat::r16Float, false, 1, 2},         {PixelFormat::rg16Float, false, 2, 4},
      {PixelFormat::rg32Float, false, 2, 8},        {(PixelFormat)57, false, 0, 0},
      {(PixelFormat)300, false, 0, 0},
  };
  for (const Case& c : cases) {
    u32 f = (u32)c.f;
    EXPECT(std::string("format properties: ") + pixel_format_name(f),
          pixel_format_has_depth(f) == c.depth && pixel_format_channels(f) == c.channels && pixel_format_bytes(f) == c.bytes);
  }
  EXPECT("format names at the ends", std::string(pixel_format_name(0)) == "invalid" &&
                                        std::string(pixel_format_name(56)) == "rg32Float" &&
                                        std::string(pixel_format_name(57)) == "unknown");
  bool names_round_trip = true;
  for (u32 f = 1; f < kPixelFormatCount; ++f)
    names_round_trip = names_round_trip && (u32)pixel_format_from_name(pixel_format_name(f)) == f &&
                       (u32)pixel_format_from_id(core::id32(pixel_format_name(f))) == f;
  EXPECT("every format name maps back to its value", names_round_trip);
  EXPECT("name lookups: null, empty, other case, unknown",
        pixel_format_from_name(nullptr) == PixelFormat::invalid && pixel_format_from_name("") == PixelFormat::rgba8Unorm &&
            pixel_format_from_name("RGBA8UNORM") == PixelFormat::rgba8Unorm &&
            pixel_format_from_name("invalid") == PixelFormat::rgba8Unorm &&
            pixel_format_from_id(core::id32("invalid")) == PixelFormat::invalid);
  struct Size {
    PixelFormat f;
    i32 w, h;
    u64 bytes;
  };
  const Size sizes[] = {{PixelFormat::stencil8, 3, 5, 15},  {PixelFormat::bc1_rgba, 5, 5, 32},
                        {PixelFormat::bc7_rgba, 4, 4, 16},  {PixelFormat::astc6x6_rgba, 7, 6, 32},
                        {PixelFormat::astc8x8_rgba, 8, 9, 32}, {PixelFormat::rgba16Float, 3, 2, 48},
                        {PixelFormat::rgba8Unorm, 0, 4, 0}, {PixelFormat::invalid, 4, 4, 0}};
  for (const Size& s : sizes)
    EXPECT(std::string("region size of ") + pixel_format_name((u32)s.f),
          pixel_format_data_size((u32)s.f, s.w, s.h) == s.bytes);
  EXPECT("image type names", std::string(image_type_name(0)) == "invalid" && std::string(image_type_name(9)) == "invalid" &&
                                std::string(image_type_name(3)) == "image2D" && std::string(image_type_name(8)) == "image3D");
}

void keyword_tables() {
  struct Case {
    const char* what;
    u32 got, want;
  };
  const Case cases[] = {
      {"float", vertex_attribute_format_from_id(core::id32("float")), 13},
      {"float1", vertex_attribute_format_from_id(core::id32("float1")), 13},
      {"Float4", vertex_attribute_format_from_id(core::id32("Float4")), 0},
      {"mat4 attribute", vertex_attribute_format_from_id(core::id32("mat4")), 21},
      {"wrap repeat", sampler_wrap_from_id(core::id32("repeat")), 1},
      {"wrap mirror_repeat", sampler_wrap_from_id(0xc7271180u), 2},
      {"wrap mirror", sampler_wrap_from_id(core::id32("mirror")), 0},
      {"filter linear", sampler_filter_from_id(core::id32("linear")), 1},
      {"filter other", sampler_filter_from_id(core::id32("cubic")), 0},
      {"mip nearest", sampler_mip_filter_from_id(core::id32("nearest")), 1},
      {"mip linear", sampler_mip_filter_from_id(core::id32("linear")), 2},
      {"mip none", sampler_mip_filter_from_id(core::id32("none")), 0},
      {"compare less_equal", compare_function_from_id(core::id32("less_equal")), 3},
      {"compare not_equal", compare_function_from_id(0x083bb0f5u), 5},
      {"compare greater_equal", compare_function_from_id(0x3c80a9e6u), 6},
      {"compare always", compare_function_from_id(core::id32("always")), 7},
      {"compare unknown", compare_function_from_id(core::id32("sometimes")), 7},
      {"input bool", (u32)material_input_type_from_name(core::id32("bool")), 1},
      {"input uint", (u32)material_input_type_from_name(core::id32("uint")), 7},
      {"input float[]", (u32)material_input_type_from_name(core::id32("float[]")), 10},
      {"input float4x4", (u32)material_input_type_from_name(core::id32("float4x4")), 13},
      {"input float4x4[]", (u32)material_input_type_from_name(core::id32("float4x4[]")), 13},
      {"input imageStorage", (u32)material_input_type_from_name(core::id32("imageStorage")), 14},
      {"input double", (u32)material_input_type_from_name(core::id32("double")), 0},
  };
  for (const Case& c : cases) EXPECT(std::string("keyword ") + c.what, c.got == c.want);
  EXPECT("instance stepping", vertex_rate_is_instance(core::id32("instance")) && !vertex_rate_is_instance(core::id32("vertex")));
  EXPECT("mirror_repeat and the compare ids are the texts' ids",
        core::id32("mirror_repeat") == 0xc7271180u && core::id32("not_equal") == 0x083bb0f5u &&
            core::id32("greater_equal") == 0x3c80a9e6u);
  u32 accepted = 0;
  for (const char* c : {"subgroups", "compute", "shader_bitops", "indirect", "indirect_count", "multi_draw_indirect",
                        "texture_gather", "shader_f16", "shader_int64", "atomics_int64", "vertex_writable_storage",
                        "bindless", "async_render_state", "async_submit"})
    accepted += is_capability(core::id32(c)) ? 1 : 0;
  EXPECT("the fourteen capability ids are capabilities", accepted == 14);
  EXPECT("other ids, 0 included, are not", !is_capability(0) && !is_capability(core::id32("raytracing")));
}

void field_sizes() {
  struct Case {
    MaterialInputType type;
    i32 count;
    i32 bytes;
  };
  const Case cases[] = {{MaterialInputType::float4, 3, 48}, {MaterialInputType::float1, 3, 36},
                        {MaterialInputType::mat4, 2, 128},  {MaterialInputType::float2, 0, 8},
                        {MaterialInputType::int4, 1, 16},   {MaterialInputType::image, 0, 12},
                        {MaterialInputType::bool2, 2, 24}};
  for (const Case& c : cases)
    EXPECT("field bytes of type " + std::to_string((u32)c.type) + " x" + std::to_string(c.count),
          input_field_bytes(InputField{0, 0, c.type, 0, 0, c.count}) == c.bytes);
  u8 row[160];
  memset(row, 0xab, sizeof(row));
  input_field_write_default(row, 16, InputField{0, 0, MaterialInputType::mat4, 16, 64, 0});
  float m[16];
  memcpy(m, row + 32, 64);
  bool identity = true;
  for (int i = 0; i < 16; ++i) identity = identity && m[i] == ((i % 5 == 0) ? 1.0f : 0.0f);
  EXPECT("a mat4 default is the identity at row + base + offset", identity && row[31] == 0xab && row[96] == 0xab);
}

// ---------------------------------------------------------------------------
// Projections and order

struct ReverseDepth {
  explicit ReverseDepth(bool on) { settings::set_bool(kSettingReverseDepth, on, false); }
  ~ReverseDepth() { settings::remove(kSettingReverseDepth); }
};

// Clip coordinates of a view-space point.
void clip(const float4x4& m, const float p[4], float out[4]) {
  for (int r = 0; r < 4; ++r) out[r] = m.m[0][r] * p[0] + m.m[1][r] * p[1] + m.m[2][r] * p[2] + m.m[3][r] * p[3];
}

float depth_of(const float4x4& m, float z) {
  float p[4] = {0, 0, z, 1}, c[4];
  clip(m, p, c);
  return c[2] / c[3];
}

void projections() {
  float4x4 o;
  make_ortho(o, 0, 100, 0, 50, 0, 10);
  float p[4] = {100, 0, 0, 1}, c[4];
  clip(o, p, c);
  EXPECT("ortho maps x 100 to clip 1", vorn::test::approx(c[0], 1.0));
  EXPECT("ortho maps the near plane to 0 and the far plane to 1",
        vorn::test::approx(depth_of(o, 0), 0.0) && vorn::test::approx(depth_of(o, -10), 1.0));
  float4x4 pr;
  make_perspective(pr, 90, 2, 0.1f, 100);
  EXPECT("perspective maps near to 0 and far to 1",
        vorn::test::approx(depth_of(pr, -0.1f), 0.0, 1e-5) && vorn::test::approx(depth_of(pr, -100), 1.0, 1e-5) &&
            vorn::test::approx(pr.m[0][0], 0.5, 1e-6) && pr.m[2][3] == -1.0f && pr.m[3][3] == 0.0f);
  float nf[2];
  projection_near_far(pr, false, nf);
  EXPECT("near and far come back from the matrix", vorn::test::approx(nf[0], 0.1, 1e-5) && vorn::test::approx(nf[1], 100, 1e-2));
  projection_near_far(o, false, nf);
  EXPECT("and from an ortho one", vorn::test::approx(nf[0], 0.0, 1e-6) && vorn::test::approx(nf[1], 10, 1e-4));
  make_perspective(pr, 60, 1, 0, 100);
  EXPECT("a near plane of 0 becomes 0.0001", vorn::test::approx(depth_of(pr, -0.0001f), 0.0, 1e-4));
  make_perspective(pr, 60, 1, 0.5f, 0);
  EXPECT("far 0 is the infinite form", pr.m[2][2] == -1.0f && pr.m[3][2] == -0.5f);
  {
    ReverseDepth on(true);
    make_ortho(o, 0, 100, 0, 50, 0, 10);
    EXPECT("reversed ortho maps near to 1 and far to 0",
          vorn::test::approx(depth_of(o, 0), 1.0) && vorn::test::approx(depth_of(o, -10), 0.0));
    make_perspective(pr, 90, 1, 0.1f, 100);
    projection_near_far(pr, true, nf);
    EXPECT("reversed perspective maps near to 1 and far to 0, and reads back",
          vorn::test::approx(depth_of(pr, -0.1f), 1.0, 1e-5) && vorn::test::approx(depth_of(pr, -100), 0.0, 1e-5) &&
              vorn::test::approx(nf[0], 0.1, 1e-5) && vorn::test::approx(nf[1], 100, 1e-2));
    make_perspective(pr, 90, 1, 0.1f, -1);
    projection_near_far(pr, true, nf);
    EXPECT("an infinite reversed projection reports far -1", pr.m[2][2] == 0.0f && vorn::test::approx(nf[0], 0.1, 1e-6) &&
                                                                nf[1] == -1.0f);
  }
  Bounds a{{0, 0, 0}, {1, 1, 1}}, b{{2, 0, 0}, {1, 1, 1}}, c2{{2.0001f, 0, 0}, {1, 1, 1}};
  EXPECT("touching boxes overlap; a hair apart they do not", box_overlap(a, b) && !box_overlap(a, c2));
}

void order_keys() {
  const float values[] = {-INFINITY, -1.0f, -0.0f, 0.0f, 1.0f, INFINITY};
  bool ascending = true;
  for (int i = 0; i + 1 < 6; ++i) ascending = ascending && float_order_key(values[i]) < float_order_key(values[i + 1]);
  EXPECT("keys of -inf, -1, -0, 0, 1, inf ascend strictly", ascending);
  EXPECT("the bucket is the key's top 10 bits", float_order_bucket(1.0f) == float_order_key(1.0f) >> 22);

  struct Case {
    const char* what;
    DrawSortItem a, b;
    u32 mode;
    bool a_first;
  };
  const Case cases[] = {
      {"mode 1: farther first", {10, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, 1, true},
      {"mode 1: equal depth, lower state first", {5, 3, 0, 0, 0, 0}, {5, 7, 0, 0, 0, 0}, 1, true},
      {"mode 1: equal depth and state, lower group first", {5, 3, 9, 1, 0, 0}, {5, 3, 1, 2, 0, 0}, 1, true},
      {"mode 2: lower z first", {0, 9, 0, 0, 1.0f, 0}, {0, 1, 0, 0, 2.0f, 0}, 2, true},
      {"mode 3: higher z first", {0, 9, 0, 0, 1.0f, 0}, {0, 1, 0, 0, 2.0f, 0}, 3, false},
      {"mode 3: equal z goes to the tie-break", {0, 1, 0, 0, 2.0f, 0}, {0, 2, 0, 0, 2.0f, 0}, 3, true},
      {"front to back: state outweighs depth", {100, 1, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}, 0, true},
      {"front to back: nearer first", {1, 1, 4, 0, 0, 0}, {2, 1, 4, 0, 0, 0}, 0, true},
  };
  for (const Case& c : cases)
    EXPECT(std::string("sort ") + c.what, draw_sort_less(c.a, c.b, c.mode) == c.a_first &&
                                             draw_sort_less(c.b, c.a, c.mode) == !c.a_first);

  float4x4 view{}, world{};
  for (int i = 0; i < 4; ++i) view.m[i][i] = world.m[i][i] = 1.0f;
  world.m[3][2] = -5.0f;
  const float point[3] = {0, 0, -1};
  EXPECT("view depth is the negated view-space z", view_depth(view, world, point) == 6.0f);

  vn::Array<BufferBinding> list(vn::default_allocator(), 4);
  vn::array::push(list, BufferBinding{1, 2, 0, 0});
  vn::array::push(list, BufferBinding{2, 5, 0, 0});
  place_binding(list, 1, BufferBinding{3, 2, 0, 0});
  EXPECT("placing past an entry of the same index appends", list.count == 3 && list.items[0].buffer == 1);
  place_binding(list, 1, BufferBinding{4, 5, 0, 0});
  EXPECT("placing an index present after start overwrites it", list.count == 3 && list.items[1].buffer == 4);
  u32 zero = 0, one = 1;
  EXPECT("handle_is_set", !handle_is_set(zero) && handle_is_set(one));
}

// A fixture's device fills the one command-handler table with its own handlers: when the fixture
// ends, the table and the current renderer are the running device's again, so a later check that
// draws on that device still reaches its driver.
void fixtures_restore_device_globals() {
  vorn::render::test::HandlerTableScope outer;
  const CommandHandler marker = [](Device*, CommandBuffer*, const void*, i32) {};
  fill_command_handlers(marker);
  Renderer* const before = current();
  struct FixtureCase {
    const char* name;
    void (*run)();
  };
  const FixtureCase cases[] = {
      {"a recording renderer", [] { vorn::render::test::RecordingRenderer f; }},
      {"a recording renderer not made ready", [] { vorn::render::test::RecordingRenderer f{false}; }},
      {"a null renderer", [] { vorn::render::test::NullRenderer f; }},
      {"a recorder", [] { Recorder rec; }},
  };
  for (const FixtureCase& c : cases) {
    c.run();
    bool kept = true;
    for (u32 i = 0; i < kCommandKinds; ++i) kept = kept && g_command_handlers[i] == marker;
    EXPECT(std::string("fixtures/") + c.name + " puts back the command handlers", kept);
    EXPECT(std::string("fixtures/") + c.name + " puts back the current renderer", current() == before);
    fill_command_handlers(marker);
  }
}

void register_render_backend() {
  vorn::test::register_test("render.core", "an empty pass replays on the recording device", empty_pass_replay);
  vorn::test::register_test("render.core", "command sequences", command_sequences);
  vorn::test::register_test("render.core", "command misuse is fatal", command_misuse);
  vorn::test::register_test("render.core", "the null device", null_device);
  vorn::test::register_test("render.core", "image read-back on the recording device", recording_read_back);
  vorn::test::register_test("render.core", "each pixel format's levels and uploads on the recording device",
                            recording_formats);
  vorn::test::register_test("render.core", "layered targets on the recording device", recording_layered_passes);
  vorn::test::register_test("render.core", "what the recording device keeps", recording_copies);
  vorn::test::register_test("render.core", "mip counts and upload checks", mip_counts_and_uploads);
  vorn::test::register_test("render.core", "scissor resolution", scissors);
  vorn::test::register_test("render.core", "pixel formats", pixel_formats);
  vorn::test::register_test("render.core", "keyword tables", keyword_tables);
  vorn::test::register_test("render.core", "field byte sizes", field_sizes);
  vorn::test::register_test("render.core", "projections", projections);
  vorn::test::register_test("render.core", "order keys and view helpers", order_keys);
  vorn::test::register_test("render.core", "fixtures put back the device's globals", fixtures_restore_device_globals);
}
VORN_TEST_REGISTRAR(register_render_backend);

}  // namespace

}}  // namespace VORN_UNIT
