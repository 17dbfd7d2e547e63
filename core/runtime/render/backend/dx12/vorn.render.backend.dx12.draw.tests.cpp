// "render.dx12.draw": the Direct3D 12 device's binding and draw commands replayed through the
// handler table on vkd3d over Mesa's CPU driver (headless), with the fixture library's render
// states (a pass-through vertex stage, a pixel stage writing the block `Frame`'s colour): a
// triangle read back, variants by topology, indexed and indirect draws, the stream and view
// checks, the render-state reports, stale input buffers, pass targets left unbound; the
// frame's input-buffer copy and its flush, image-array descriptor ranges per frame, the image
// flags word and barriers recorded only on a change of buffer state; the blend, write-mask,
// cull, depth and stencil settings of a state, the viewport and the scissor read back as drawn
// texels.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.support.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.dx12.draw");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace dxt = vorn::render::backend::dx12_testing;
namespace suite = vorn::render::suite;
using dxt::intern;
using vorn::render::test::FieldSpec;
using Metas = std::vector<std::pair<const char*, const char*>>;

constexpr f32 kClear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
constexpr f32 kColour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
constexpr u32 kSize = 16;

struct Blocks : dxt::Blocks {
  Blocks() : dxt::Blocks("test: dx12/draw") {}
};

InputBuffer create_input(DeviceDX12* d, const ZEDEInputBlock* block, const char* input, u32 count, u32 usage = 0) {
  InputBuffer h = 0;
  d->create_input_buffer(&h, block,
                         InputBufferDesc{0, intern("test: dx12/draw"), block->name_id, intern(input), count, usage});
  return h;
}

// The fixture's device: one pass usage over an rgba8 target, a state drawing triangles and
// lines in it, its target, a triangle about the centre and the colour block `Frame`.
struct Scene {
  dxt::RunningDevice run;
  DeviceDX12* d = nullptr;
  dxt::FixtureLibrary fx{"fixtures"};
  Blocks blocks;
  vn::Array<PassDesc> passes{vn::default_allocator()};
  RenderState state = 0;
  Image image = 0;
  VertexBuffer triangle = 0;
  InputBuffer frame = 0;
  const ZEDEInputBlock* frame_block = nullptr;
  std::string reason;
  explicit Scene(std::initializer_list<u32> primitives = {3, 1}) {
    if (!run.d) {
      reason = run.w.reason;
      return;
    }
    d = run.d;
    if (!fx.lib) {
      reason = "the fixture library did not compile";
      return;
    }
    vn::array::push(passes, dxt::pass_of({PixelFormat::rgba8Unorm}));
    state = dxt::fixture_state(d, fx, passes, primitives);
    if (!state) {
      reason = "the fixture state did not build";
      return;
    }
    ImageDesc desc = vk_testing::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, kSize, kSize);
    desc.usage = 4 | 1;
    d->create_image(&image, desc);
    const f32 corners[12] = {-0.5f, -0.5f, 0, 1, 0.0f, 0.5f, 0, 1, 0.5f, -0.5f, 0, 1};
    d->create_vertex_buffer(&triangle, corners, sizeof corners);
    frame_block = blocks.add("Frame", {{"float4", "colour", 0}});
    frame = create_input(d, frame_block, "frame", 1);
    d->input_buffer_set(frame, intern("frame.colour"), kColour, 0);
  }
  bool skipped(const char* what) const {
    if (reason.empty()) return false;
    VORN_SKIP(kSuite, what, reason.c_str());
    return true;
  }
  RenderPassInfo pass() const {
    RenderPassInfo p{};
    p.color[0].image = image;
    p.color[0].load_action = (u32)LoadAction::clear;
    p.color[0].store_action = (u32)StoreAction::store;
    memcpy(p.color[0].clear, kClear, 16);
    return p;
  }
  // Pass load with the clear, the state, the stream and the colour block, then `draws`, then
  // pass store.
  template <typename Draws>
  void frame_of(Draws&& draws, RenderState with = 0) {
    in_pass([&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{with ? with : state});
      create(cb, CmdSetVertexBuffer{triangle, 0, 0, 0, BufferKind::vertex});
      bind_inputs(cb, {InputBinding{frame, 2, 0, 0}});
      draws(cb);
    });
  }
  // Pass load with the clear, then `commands`, then pass store.
  template <typename Commands>
  void in_pass(Commands&& commands) {
    dxt::replay(d, [&](CommandBuffer* cb) {
      const RenderPassInfo p = pass();
      create(cb, CmdPassLoad{p});
      commands(cb);
      create(cb, CmdPassStore{p});
    });
  }
  static void bind_inputs(CommandBuffer* cb, std::initializer_list<InputBinding> bindings) {
    record_set_input_buffers(cb, bindings.begin(), bindings.size());
  }
  std::vector<u8> texels() const {
    return dxt::image_bytes(d, image);
  }
  static bool texel_is(const std::vector<u8>& t, u32 x, u32 y, const f32 c[4]) {
    const size_t at = ((size_t)y * kSize + x) * 4;
    if (at + 4 > t.size()) return false;
    for (size_t k = 0; k < 4; ++k)
      if (t[at + k] != (u8)(c[k] * 255.0f + 0.5f)) return false;
    return true;
  }
  // The block's colour at the centre, the clear colour in the corners.
  bool drew() const {
    std::vector<u8> t = texels();
    return texel_is(t, kSize / 2, kSize / 2, kColour) && texel_is(t, 0, 0, kClear) &&
           texel_is(t, kSize - 1, kSize - 1, kClear);
  }
  bool untouched() const {
    std::vector<u8> t = texels();
    return texel_is(t, kSize / 2, kSize / 2, kClear) && texel_is(t, 0, 0, kClear);
  }
};

i32 occurrences(const std::string& text, const char* what) {
  i32 n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

CmdDraw triangle_draw(u32 primitive = (u32)PrimitiveType::triangles) {
  CmdDraw draw{};
  draw.primitive = primitive;
  draw.count = 3;
  draw.instance_count = 1;
  return draw;
}

// Three 32-bit indices from byte `offset` of an index buffer.
CmdDrawIndexed indexed_draw(IndexBuffer ib, u64 offset) {
  CmdDrawIndexed draw{};
  draw.primitive = (u32)PrimitiveType::triangles;
  draw.count = 3;
  draw.index_type = 2;
  draw.index_buffer = ib;
  draw.offset = offset;
  draw.instance_count = 1;
  return draw;
}

void draws() {
  Scene s;
  if (s.skipped("draws")) return;
  DeviceDX12* d = s.d;
  s.frame_of([&](CommandBuffer* cb) { create(cb, triangle_draw()); });
  EXPECT("a triangle replayed through the handlers shows the block's colour inside and the clear colour outside",
         s.drew());

  // Variants by topology: a line draw binds the line variant, a triangle draw after it the
  // triangle one.
  u32 after_line = 99, after_triangle = 99, line_type = 0;
  s.frame_of([&](CommandBuffer* cb) {
    create(cb, triangle_draw((u32)PrimitiveType::lines));
    dxt::at_replay(cb, [&] { after_line = d->current_variant, line_type = d->current_topology_type; });
    create(cb, triangle_draw());
    dxt::at_replay(cb, [&] { after_triangle = d->current_variant; });
  });
  RenderStateDX12* live = d->render_state(s.state);
  EXPECT("a line draw picks the line variant and a triangle draw after it the triangle one",
         live && after_line < 16 && live->topologies[after_line] == 2 && line_type == 2 && after_triangle < 16 &&
             live->topologies[after_triangle] == 3 && s.drew());

  // Indexed: 32-bit indices at byte 400 of a 4,000-byte buffer.
  std::vector<u32> indices(1000, 0);
  indices[100] = 0, indices[101] = 1, indices[102] = 2;
  IndexBuffer ib = 0;
  d->create_index_buffer(&ib, indices.data(), 4000);
  u32 view = 0;
  EXPECT("the index view of offset 400 holds 3,600 bytes", dx12_buffer_view(4000, 400, view) && view == 3600);
  s.frame_of([&](CommandBuffer* cb) { create(cb, indexed_draw(ib, 400)); });
  EXPECT("an indexed draw of 32-bit indices at offset 400 draws the same triangle", s.drew());

  // Indirect: arguments the CPU wrote into a writable storage buffer, read from its
  // default-heap copy.
  InputBuffer args =
      create_input(d, s.blocks.add("Args", {{"uint4", "draw", 0}, {"uint", "instance", 0}}, {{"writable", nullptr}}),
                   "args", 1, 0x20);
  const u32 words[5] = {3, 1, 0, 0, 0};
  d->input_buffer_write(args, words, sizeof words, 0);
  d->input_buffer_flush(args, d->frame_count, nullptr);
  InputBufferDX12* ab = d->input_buffer(args);
  EXPECT("the argument buffer has its writable copy", ab && ab->writable.resource);
  const size_t signatures = d->signatures.size();
  s.frame_of([&](CommandBuffer* cb) {
    CmdDraw draw = triangle_draw();
    draw.count = 0;
    draw.indirect = IndirectArgs{args, 0, 1, 0, 0, 0};
    create(cb, draw);
  });
  EXPECT("an indirect draw of CPU-written arguments draws the triangle", s.drew());
  EXPECT("its copy rests in the indirect-argument state",
         ab && ab->writable.state == D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT);
  s.frame_of([&](CommandBuffer* cb) {
    CmdDraw draw = triangle_draw();
    draw.indirect = IndirectArgs{args, 0, 1, 0, 0, 0};
    create(cb, draw);
    CmdDrawIndexed indexed = indexed_draw(ib, 400);
    indexed.indirect = IndirectArgs{args, 0, 1, 0, 0, 0};
    create(cb, indexed);
    create(cb, indexed);
  });
  bool strides = d->signatures.size() == signatures + 2;
  for (size_t i = signatures; strides && i < d->signatures.size(); ++i)
    strides = d->signatures[i].stride == (d->signatures[i].indexed ? 20u : 16u);
  EXPECT("indirect signatures of stride 16 and 20 are made once each", strides);
}

void checks() {
  Scene s;
  if (s.skipped("checks")) return;
  DeviceDX12* d = s.d;
  RenderStateDX12* live = d->render_state(s.state);

  // The stream check with a slot-0 stride of 32: 300 vertices from 1 need 9,632 of 9,600 bytes.
  std::vector<u8> big(9600, 0);
  VertexBuffer vb = 0;
  d->create_vertex_buffer(&vb, big.data(), (i32)big.size());
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    dxt::replay(d, [&](CommandBuffer* cb) {
      const RenderPassInfo p = s.pass();
      create(cb, CmdPassLoad{p});
      create(cb, CmdSetRenderState{s.state});
      dxt::at_replay(cb, [&] { live->vertex_strides[0] = 32; });
      create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
      CmdDraw ok = triangle_draw();
      ok.count = 300;
      dxt::at_replay(cb, [&] { EXPECT("300 vertices from 0 fit", d->check_vertex_streams(0, 300)); });
      ok.first = 1;
      create(cb, ok);
      dxt::at_replay(cb, [&] { live->vertex_strides[0] = 16; });
      create(cb, CmdPassStore{p});
    });
    EXPECT("the stream check's overrun lines: slot 0, 9632, 300, 1, 32 and 9600",
           log.has("vorn / render / dx12 / slot 0 (`position`) needs 9632 bytes for 300 verts from 1 at stride 32, "
                   "buffer has 9600 - bailing draw\n") &&
               log.has("vorn / render / dx12 / basis `fixture basis` format"));
  }
  EXPECT("and no draw was recorded", s.untouched());

  // An index view at an offset past the end, and a vertex stream bound past its end.
  IndexBuffer ib = 0;
  std::vector<u32> indices = {0, 1, 2};
  d->create_index_buffer(&ib, indices.data(), 12);
  {
    vorn::test::LogCapture log(spdlog::level::info);
    s.frame_of([&](CommandBuffer* cb) {
      for (u64 offset : {(u64)12, (u64)-4}) create(cb, indexed_draw(ib, offset));
    });
    EXPECT("index views at or past the end, or below 0, are skipped with their line",
           log.has("skipped draw_indexed: index offset 12 is outside the 12 bytes of index buffer") &&
               log.has("skipped draw_indexed: index offset -4 is outside the 12 bytes"));
    EXPECT("and draw nothing", s.untouched());
  }
  {
    vorn::test::LogCapture log(spdlog::level::info);
    s.in_pass([&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s.state});
      create(cb, CmdSetVertexBuffer{s.triangle, 0, 0, 0, BufferKind::vertex});
      create(cb, CmdSetVertexBuffer{s.triangle, 48, 1, 0, BufferKind::vertex});
      create(cb, triangle_draw());
    });
    EXPECT("a second stream bound from its buffer's end is not bound and the draw is skipped",
           log.has("set_vertex_buffer: offset 48 is outside the 48 bytes") &&
               log.has("skipped draw: a vertex stream was bound outside its buffer") && s.untouched());
  }

  // The last stream slot, 15: bound past its buffer's end the draw is skipped, bound again within
  // it the draw runs, and its stride counts in the stream check.
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    bool skipped = false, kept = false, overrun = false;
    s.in_pass([&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s.state});
      create(cb, CmdSetVertexBuffer{s.triangle, 0, 0, 0, BufferKind::vertex});
      create(cb, CmdSetVertexBuffer{s.triangle, 48, 15, 0, BufferKind::vertex});
      dxt::at_replay(cb, [&] { skipped = d->vertex_slot_refused == 1u << 15; });
      dxt::at_replay(cb, [&] {
        live->vertex_strides[15] = 32;
        d->pass_trace = true;  // its line names the view's stride
      });
      create(cb, CmdSetVertexBuffer{s.triangle, 0, 15, 0, BufferKind::vertex});
      dxt::at_replay(cb, [&] {
        d->pass_trace = false;
        kept = d->vertex_slot_refused == 0;
        overrun = !d->check_vertex_streams(0, 2);
        live->vertex_strides[15] = 0;
      });
    });
    EXPECT("slot 15 bound past its end is refused alone, bound within it no stream is refused", skipped && kept);
    EXPECT("slot 15's view takes the state's stride for it", log.has("set_vb slot=15 size=48 stride=32 verts=1\n"));
    EXPECT("slot 15's stride of 32 over its 48 bytes: two vertices overrun, with the slot's line",
           overrun && log.has("slot 15 (`") && log.has("needs 64 bytes for 2 verts from 0 at stride 32, buffer has 48"));
  }

  // Six failing set_render_state in one pass: five reports, and the state stays unbound.
  vn::Array<PassDesc> other(vn::default_allocator());
  vn::array::push(other, dxt::pass_of({PixelFormat::rgba16Float}));
  RenderState elsewhere = dxt::fixture_state(d, s.fx, other);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    s.frame_of(
        [&](CommandBuffer* cb) {
          for (i32 i = 0; i < 5; ++i) create(cb, CmdSetRenderState{elsewhere});
          create(cb, triangle_draw());
        },
        elsewhere);
    EXPECT("six failing set_render_state give five reports",
           elsewhere && occurrences(log.text(), "no compatible PSO for current render pass") == 5 &&
               d->current_render_state == 0 && s.untouched());
  }

  // A handle that names no state, set over a good one: its line, and the draw after it is skipped.
  {
    vorn::test::LogCapture log(spdlog::level::err);
    s.frame_of([&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{0xdead});
      create(cb, triangle_draw());
    });
    EXPECT("a handle that names no state is refused with its line and draws nothing",
           log.has("render_set_render_state: parray::valid failed for handle 0xdead") && d->current_render_state == 0 &&
               s.untouched());
  }
  // Point draws of a state without points, one a frame: the line names the primitives it has,
  // five times.
  {
    vorn::test::LogCapture log(spdlog::level::err);
    for (i32 i = 0; i < 6; ++i) s.frame_of([&](CommandBuffer* cb) { create(cb, triangle_draw(0)); });
    EXPECT("six point draws without a point variant give five reports naming the state's primitives",
           occurrences(log.text(), "draw primitive `point` has no PSO variant") == 5 &&
               log.has("basis `fixture basis` was defined with primitives:[ triangle line] - add `point`") &&
               s.untouched());
  }
  // A state reading a stream, drawn with none bound.
  {
    vorn::test::LogCapture log(spdlog::level::info);
    s.in_pass([&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s.state});
      Scene::bind_inputs(cb, {InputBinding{s.frame, 2, 0, 0}});
      create(cb, triangle_draw());
    });
    EXPECT("a draw of a state with a stream but none bound is skipped with its line",
           log.has("skipped draw: no vertex buffers were bound") && s.untouched());
  }
  // A state set again inside the pass forgets the streams bound before it (their views carry
  // the earlier state's strides): its draw is skipped until they are bound again.
  {
    vorn::test::LogCapture log(spdlog::level::info);
    s.frame_of([&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s.state});
      Scene::bind_inputs(cb, {InputBinding{s.frame, 2, 0, 0}});
      create(cb, triangle_draw());
    });
    const bool skipped = log.has("skipped draw: no vertex buffers were bound") && s.untouched();
    s.frame_of([&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s.state});
      create(cb, CmdSetVertexBuffer{s.triangle, 0, 0, 0, BufferKind::vertex});
      Scene::bind_inputs(cb, {InputBinding{s.frame, 2, 0, 0}});
      create(cb, triangle_draw());
    });
    EXPECT("a second state set in a pass skips its draw until the streams are bound again, then draws",
           skipped && s.drew());
  }
  // A new state forgets a stream refused before it: a state without streams draws after it.
  {
    RenderStateInfo bare = dxt::fixture_info(s.fx);
    bare.format = VertexFormat{};
    const RenderState streamless = dxt::fixture_state_of(d, s.fx, s.passes, bare);
    vorn::test::LogCapture log(spdlog::level::info);
    s.in_pass([&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s.state});
      create(cb, CmdSetVertexBuffer{s.triangle, 48, 0, 0, BufferKind::vertex});
      create(cb, CmdSetRenderState{streamless});
      Scene::bind_inputs(cb, {InputBinding{s.frame, 2, 0, 0}});
      create(cb, triangle_draw());
    });
    EXPECT("a state without streams set after a refused stream draws: no skipped line",
           streamless && log.has("set_vertex_buffer: offset 48 is outside the 48 bytes") && !log.has("skipped draw"));
  }
  // The pipeline counter: one a state set.
  if (plot::initialized()) {
    const ID32 pipelines = core::id32("render.pipeline.frame");
    if (!plot::info(pipelines, nullptr, nullptr, nullptr)) plot::define(pipelines, plot::kCounter, 60, core::id32("count"));
    plot::clear(pipelines);
    s.frame_of([&](CommandBuffer* cb) { create(cb, triangle_draw()); });
    EXPECT("a frame setting one state counts one pipeline", plot::latest(pipelines) == 1.0);
  }

  // A depth-only pass on a 4-sample depth image keys and builds its pipelines with 4 samples.
  vn::Array<PassDesc> depth_only(vn::default_allocator());
  vn::array::push(depth_only, dxt::pass_of({}, PixelFormat::depth32Float, 4));
  RenderState deep = dxt::fixture_state(d, s.fx, depth_only);
  ImageDesc dd = vk_testing::image_desc(PixelFormat::depth32Float, ImageType::image2DMultisample, kSize, kSize, 1, 1, 4);
  dd.usage = 4;
  Image depth = 0;
  d->create_image(&depth, dd);
  RenderState bound = 0;
  u64 key = 0;
  dxt::replay(d, [&](CommandBuffer* cb) {
    RenderPassInfo p{};
    p.depth.image = depth;
    p.depth.load_action = (u32)LoadAction::clear;
    p.depth.clear = 1.0;
    create(cb, CmdPassLoad{p});
    create(cb, CmdSetRenderState{deep});
    dxt::at_replay(cb, [&] { bound = d->current_render_state, key = d->pass_compat_key; });
    create(cb, CmdPassStore{p});
  });
  RenderStateDX12* deep_state = d->render_state(deep);
  const u64 want = make_compat_key(nullptr, 0, DXGI_FORMAT_D32_FLOAT, 4);
  EXPECT("a depth-only pass on a 4-sample depth image keys and builds with 4 samples",
         deep && depth && key == want && deep_state->compat_keys[0] == want && bound == deep);

  // A stale input buffer at entry 1: entry 0 is bound, the warning names slot 1, the draw is skipped.
  InputBuffer stale = create_input(d, s.blocks.add("Gone", {{"float4", "v", 0}}), "gone", 1);
  d->destroy_input_buffer(stale);
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    s.frame_of([&](CommandBuffer* cb) {
      Scene::bind_inputs(cb, {InputBinding{s.frame, 2, 0, 0}, InputBinding{stale, 3, 0, 0}});
      create(cb, triangle_draw());
    });
    EXPECT("a stale input buffer at entry 1 warns with slot 1 and skips the next draw",
           log.has("stale input_buffer handle " + std::to_string(stale) + " at slot 1 - bailing draw") &&
               s.untouched());
  }

  // An image that is the open pass's target is not bound (its state stays the target's).
  InputBuffer textures = create_input(
      d, [&] {
        ZEDEInputBlock* b = s.blocks.add("Textures", {{"uint", "albedo_flags", 0}});
        vorn::render::test::add_fields(s.blocks.a, b, core::id32("ImageAndSampler"), {{"image2D", "albedo", 0}});
        return b;
      }(),
      "textures", 1);
  const u32 value[3] = {s.image, 0, 1};
  d->input_buffer_set(textures, intern("textures.albedo"), value, 0);
  u32 inside = 0;
  i64 barriers = -1;
  dxt::replay(d, [&](CommandBuffer* cb) {
    const RenderPassInfo p = s.pass();
    create(cb, CmdPassLoad{p});
    create(cb, CmdSetRenderState{s.state});
    dxt::at_replay(cb, [&] {
      live->tables.image_count = 1;
      live->tables.image_bindings[0] = (i32)intern("textures.albedo");
      barriers = d->barrier_calls;
    });
    Scene::bind_inputs(cb, {InputBinding{textures, 3, 0, 0}});
    dxt::at_replay(cb, [&] {
      inside = d->image_record(s.image)->state;
      barriers = d->barrier_calls - barriers;
      live->tables.image_count = 0;
    });
    create(cb, CmdPassStore{p});
  });
  // Bound, the target (resting as a render target) would move to a shader-resource state.
  EXPECT("an image that is the open pass's target is not bound",
         inside == D3D12_RESOURCE_STATE_RENDER_TARGET && barriers == 0);
}

void binding() {
  Scene s;
  if (s.skipped("binding")) return;
  DeviceDX12* d = s.d;

  // Copies 0, 1, 2 on frames 6, 7, 8, each receiving the pending range in the frame that binds it.
  InputBuffer colours = create_input(d, s.blocks.add("Colours", {{"float4", "c", 0}}), "colours", 1);
  InputBufferDX12* cb_record = d->input_buffer(colours);
  const f32 value[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  d->input_buffer_set(colours, intern("colours.c"), value, 0);
  bool rotation = cb_record && cb_record->store.ring.frames == 3;
  const u64 saved = d->frame_count;
  for (u64 frame = 6; rotation && frame <= 8; ++frame) {
    d->frame_count = frame;
    dxt::replay(d, [&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s.state});
      Scene::bind_inputs(cb, {InputBinding{colours, 2, 0, 0}});
    });
    const i32 copy = (i32)(frame % 3);
    for (i32 k = 0; k < 3; ++k) {
      const bool has = memcmp(cb_record->store.ring.slots.items[k].mapped, value, 16) == 0;
      rotation &= has == (k <= copy) && (cb_record->store.ring.pending.items[k].count == 0) == (k <= copy);
    }
  }
  d->frame_count = saved;
  EXPECT("input-buffer copies 0, 1, 2 chosen on frames 6, 7, 8 with their pending ranges flushed", rotation);

  // Image arrays: two binds in one frame take two ranges, which come back with the frame.
  ImageDesc desc = vk_testing::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 4, 4);
  desc.usage = 1;
  desc.file_flags = 0x40;
  Image a = 0, b = 0;
  d->create_image(&a, desc);
  d->create_image(&b, desc);
  SamplerState sampler = 0;
  d->create_sampler_state(&sampler, SamplerDesc{});
  ZEDEInputBlock* block = s.blocks.add("Layers", {{"uint", "layers_flags", 0}, {"float4", "tint", 0}});
  vorn::render::test::add_fields(s.blocks.a, block, core::id32("ImageAndSampler"), {{"image2D", "layers", 2}});
  InputBuffer layers = create_input(d, block, "layers", 3);
  const u32 values[6] = {a, sampler, 1, b, sampler, 1};
  d->input_buffer_set(layers, intern("layers.layers"), values, 0);
  InputBufferDX12* lb = d->input_buffer(layers);
  RenderStateDX12* live = d->render_state(s.state);
  // At replay: the state's tables name one image field, its block at `binding`; then none.
  auto name_image_field = [live](CommandBuffer* cb, const char* field, u32 binding) {
    const i32 name = (i32)intern(field);
    dxt::at_replay(cb, [live, name, binding] {
      live->tables.image_count = 1;
      live->tables.image_bindings[0] = name;
      live->tables.binding_root_params[binding] = 0;
    });
  };
  auto clear_image_field = [live](u32 binding) {
    live->tables.image_count = 0;
    live->tables.binding_root_params[binding] = -1;
  };
  DescriptorBasesDX12 first{}, second{};
  u64 bound_copy = 0;
  const i32 frame = d->frame_index;
  const size_t ranges_before = d->frame_view_ranges[frame].size();
  dxt::replay(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s.state});
    name_image_field(cb, "layers.layers", 3);
    Scene::bind_inputs(cb, {InputBinding{layers, 3, 1, 0}});
    dxt::at_replay(cb, [&] {
      first = lb->descriptor_cache.items[0];
      bound_copy = d->frame_count % 3;
    });
    Scene::bind_inputs(cb, {InputBinding{layers, 3, 1, 0}});
    dxt::at_replay(cb, [&] {
      second = lb->descriptor_cache.items[0];
      clear_image_field(3);
    });
  });
  EXPECT("two binds of one image-array field in one frame take two descriptor ranges",
         first.views != kNoSlot && second.views != kNoSlot && first.views != second.views &&
             first.samplers != second.samplers && d->frame_view_ranges[frame].size() == ranges_before + 2);
  // The frame comes round again: its ranges are free and the next bind takes one of them.
  d->tick();
  d->tick();
  EXPECT("the ranges come back with their frame", d->frame_view_ranges[frame].empty() &&
                                                      d->free_view_ranges.size() >= 2);
  // A freed range serves a bind of its own size only.
  std::vector<i32> pairs;
  for (const DescriptorRangeDX12& r : d->free_view_ranges)
    if (r.count == 2) pairs.push_back(r.first);
  auto freed = [&](i32 first) { return std::find(pairs.begin(), pairs.end(), first) != pairs.end(); };
  const size_t free_before = d->free_view_ranges.size();
  const i32 three = d->take_frame_range(false, 3);
  EXPECT("a bind of three images takes a new range, none of the freed ranges of two",
         three != kNoSlot && !freed(three) && d->free_view_ranges.size() == free_before);
  const i32 two = d->take_frame_range(false, 2);
  EXPECT("a bind of two takes a freed range of two", freed(two) && d->free_view_ranges.size() == free_before - 1);

  // The flags word lands in every element the entry binds (elements 1 and 2, not 0).
  const BufferDX12& copy = lb->store.ring.slots.items[bound_copy];
  const InputField flags = get_var(lb->store.vars, intern("layers.layers_flags"));
  auto flags_at = [&](i32 element) {
    u32 w = 0;
    memcpy(&w, (const u8*)copy.mapped + (size_t)element * lb->store.stride + flags.offset, 4);
    return w;
  };
  const u32 word = 1 | 0x40;  // the usage and the word after it
  EXPECT("the flags word lands in every bound element", flags_at(1) == word && flags_at(2) == word && flags_at(0) == 0);

  // The flags word last in its 256-byte element, in a buffer of four (1,024 bytes, the copy's
  // whole capacity), bound at the last binding (31) for elements 2 and 3: the copy's last word is
  // written, and element 3's first field, right after element 2's word, is kept.
  ZEDEInputBlock* packed = s.blocks.add(
      "Packed", {{"float4", "pad", 15}, {"float2", "pos", 0}, {"float", "w", 0}, {"uint", "packed_flags", 0}});
  vorn::render::test::add_fields(s.blocks.a, packed, core::id32("ImageAndSampler"), {{"image2D", "packed", 2}});
  InputBuffer tail = create_input(d, packed, "packed", 4);
  d->input_buffer_set(tail, intern("packed.packed"), values, 2);
  std::vector<f32> pad(60, 1.5f);
  d->input_buffer_set(tail, intern("packed.pad"), pad.data(), 3);
  InputBufferDX12* tb = d->input_buffer(tail);
  u64 tail_copy = 0;
  dxt::replay(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s.state});
    name_image_field(cb, "packed.packed", 31);
    Scene::bind_inputs(cb, {InputBinding{tail, 31, 2, 2}});
    dxt::at_replay(cb, [&] {
      tail_copy = d->frame_count % 3;
      clear_image_field(31);
    });
  });
  const InputField packed_flags = tb ? get_var(tb->store.vars, intern("packed.packed_flags")) : InputField{};
  bool packed_ok = tb && tb->store.stride == 256 && packed_flags.offset == 252 &&
                   tb->store.ring.slots.items[tail_copy].capacity == 1024;
  if (packed_ok) {
    const u8* base = (const u8*)tb->store.ring.slots.items[tail_copy].mapped;
    u32 w2 = 0, w3 = 0;
    f32 x3 = 0;
    memcpy(&w2, base + 2 * 256 + 252, 4);
    memcpy(&w3, base + 3 * 256 + 252, 4);
    memcpy(&x3, base + 3 * 256, 4);
    packed_ok = w2 == word && w3 == word && x3 == 1.5f;
  }
  EXPECT("a flags word ending the copy is written, and the next element's first field kept", packed_ok);

  // An array of 64 images, the most a bind takes, gets its range.
  ZEDEInputBlock* many = s.blocks.add("Many", {{"float4", "many_tint", 0}});
  vorn::render::test::add_fields(s.blocks.a, many, core::id32("ImageAndSampler"), {{"image2D", "many", 64}});
  InputBuffer wide = create_input(d, many, "many", 1);
  std::vector<u32> all;
  for (i32 i = 0; i < 64; ++i) all.insert(all.end(), {i % 2 ? b : a, sampler, 1});
  d->input_buffer_set(wide, intern("many.many"), all.data(), 0);
  InputBufferDX12* wb = d->input_buffer(wide);
  DescriptorBasesDX12 sixty_four{};
  dxt::replay(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s.state});
    name_image_field(cb, "many.many", 3);
    Scene::bind_inputs(cb, {InputBinding{wide, 3, 0, 1}});
    dxt::at_replay(cb, [&] {
      if (wb) sixty_four = wb->descriptor_cache.items[0];
      clear_image_field(3);
    });
  });
  EXPECT("an array of 64 images takes a range of views and samplers",
         wb && sixty_four.views != kNoSlot && sixty_four.samplers != kNoSlot);

  // Buffer states: a second bind in the same state records no barrier.
  InputBuffer stream = create_input(
      d, s.blocks.add("Points", {{"float4", "p", 0}}, {{"writable", nullptr}}), "points", 3, 0x20 | BufferUsage::vertex);
  i64 start = 0, first_bind = -1, second_bind = -1;
  dxt::replay(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s.state});
    dxt::at_replay(cb, [&] { start = d->barrier_calls; });
    create(cb, CmdSetVertexBuffer{stream, 0, 1, 0, BufferKind::input});
    dxt::at_replay(cb, [&] { first_bind = d->barrier_calls - start; });
    create(cb, CmdSetVertexBuffer{stream, 0, 1, 0, BufferKind::input});
    dxt::at_replay(cb, [&] { second_bind = d->barrier_calls - start; });
  });
  EXPECT("a writable copy bound as a stream moves once; the second bind records no barrier",
         first_bind == 1 && second_bind == 1 &&
             d->input_buffer(stream)->writable.state == D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
}

// The state tables read back through draws: each row builds the fixture's stages with its
// blending, write mask, culling, depth or stencil settings, draws into a cleared target and
// reads the centre texel (red, green, blue, alpha as bytes).
struct Texel {
  u8 c[4];
  bool operator==(const Texel& o) const { return memcmp(c, o.c, 4) == 0; }
};
std::string texel_text(const Texel& t) {
  return "(" + std::to_string(t.c[0]) + ", " + std::to_string(t.c[1]) + ", " + std::to_string(t.c[2]) + ", " +
         std::to_string(t.c[3]) + ")";
}
Texel centre_of(const std::vector<u8>& t) {
  Texel out{{0, 0, 0, 0}};
  const size_t at = ((size_t)(kSize / 2) * kSize + kSize / 2) * 4;
  if (at + 4 <= t.size()) memcpy(out.c, &t[at], 4);
  return out;
}

// Image views as pixel stages read them (kPictureStages): texel x of layer k of each row's image
// holds its own colour, and a state over the row's stage draws the triangle with what it reads.
void image_views_read() {
  Scene s;
  if (s.skipped("image views read by pixel stages")) return;
  DeviceDX12* d = s.d;
  SamplerState sampler = 0;
  d->create_sampler_state(&sampler, SamplerDesc{});
  auto input_of = [&](const char* block, const char* group, const char* type, const char* field, const char* input) {
    ZEDEInputBlock* b = s.blocks.add(block, {{"uint", (std::string(field) + "_flags").c_str(), 0}});
    vorn::render::test::add_fields(s.blocks.a, b, core::id32(group), {{type, field, 0}});
    return create_input(d, b, input, 1);
  };
  const InputBuffer picture = input_of("Picture", "ImageAndSampler", "image2D", "picture", "p");
  const InputBuffer canvas = input_of("Canvas", "ImageStorage", "imageStorage", "canvas", "c");
  // Columns 0 and 1 of layer k take colour k, columns 2 and 3 colour k + 8.
  auto colour_of = [](u32 k) { return Texel{{(u8)(8 * k + 5), (u8)(255 - 8 * k), 128, 255}}; };
  struct Row {
    const char* what;
    const char* stage;
    ImageType type;
    u32 height, layers;
    bool storage;
    u32 read;  // the colour the stage reads
  };
  const Row rows[] = {
      {"a 1D image", "fx_picture_1d", ImageType::image1D, 1, 1, false, 0},
      {"a 2D image", "fx_picture_2d", ImageType::image2D, 4, 1, false, 0},
      {"layer 1 of a 1D array of 2", "fx_picture_1d_array", ImageType::image1DArray, 1, 2, false, 1},
      {"layer 1 of a 2D array of 2", "fx_picture_2d_array", ImageType::image2DArray, 4, 2, false, 1},
      // No sampler state: the device's default sampler, which clamps to the last column.
      {"past the right edge through the default sampler", "fx_picture_past_edge", ImageType::image2D, 4, 1, false, 8},
      {"a 1D storage image", "fx_canvas_1d", ImageType::image1D, 1, 1, true, 0},
      {"a 2D storage image", "fx_canvas_2d", ImageType::image2D, 4, 1, true, 0},
      {"layer 1 of a 1D storage array of 2", "fx_canvas_1d_array", ImageType::image1DArray, 1, 2, true, 1},
      {"layer 1 of a 2D storage array of 2", "fx_canvas_2d_array", ImageType::image2DArray, 4, 2, true, 1},
  };
  for (const Row& row : rows) {
    RenderStateInfo info = dxt::fixture_info(s.fx);
    info.fragment = {s.fx.lib->id, intern(row.stage)};
    const RenderState state = dxt::fixture_state_of(d, s.fx, s.passes, info);
    ImageDesc desc = vk_testing::image_desc(PixelFormat::rgba8Unorm, row.type, 4, row.height, 1, row.layers);
    desc.usage = row.storage ? 3 : 1;
    Image img = 0;
    d->create_image(&img, desc);
    for (u32 k = 0; k < row.layers; ++k) {
      std::vector<u8> px((size_t)4 * row.height * 4);
      for (size_t i = 0; i < px.size(); i += 4) memcpy(&px[i], colour_of(i / 4 % 4 < 2 ? k : k + 8).c, 4);
      d->image_replace(img, 0, 0, 4, (i32)row.height, 0, (i32)k, px.data(), (i32)px.size());
    }
    const InputBuffer input = row.storage ? canvas : picture;
    const bool edge = row.read == 8;
    const u32 value[3] = {img, edge ? 0 : sampler, 1};
    d->input_buffer_set(input, intern(row.storage ? "c.canvas" : "p.picture"), value, 0);
    s.frame_of(
        [&](CommandBuffer* cb) {
          Scene::bind_inputs(cb, {InputBinding{input, 3, 0, 0}});
          create(cb, triangle_draw());
        },
        state);
    const std::vector<u8> t = s.texels();
    const Texel got = centre_of(t);
    EXPECT(std::string(row.what) + ": the triangle shows colour " + std::to_string(row.read) + ", " + texel_text(got),
           state && img && got == colour_of(row.read) && Scene::texel_is(t, 0, 0, kClear));
    d->destroy_image(img);
  }
  d->destroy_input_buffer(picture);
  d->destroy_input_buffer(canvas);
}

// A state of the fixture's stages over `passes`, its description changed by `edit`.
template <typename Edit>
RenderState edited_state(Scene& s, const vn::Array<PassDesc>& passes, Edit&& edit) {
  RenderStateInfo info = dxt::fixture_info(s.fx);
  info.desc.winding = (u32)Winding::cw;  // the triangle about the centre faces front
  edit(info);
  return dxt::fixture_state_of(s.d, s.fx, passes, info);
}

void render_states() {
  Scene s;
  if (s.skipped("render states")) return;
  DeviceDX12* d = s.d;
  const vn::Array<PassDesc>& colour_only = s.passes;
  auto draw_with = [&](RenderState state, const f32 colour[4], const f32* blend_colour = nullptr) {
    d->input_buffer_set(s.frame, intern("frame.colour"), colour, 0);
    s.frame_of(
        [&](CommandBuffer* cb) {
          if (blend_colour) {
            CmdSetBlendColor b{};
            memcpy(b.color, blend_colour, 16);
            create(cb, b);
          }
          create(cb, triangle_draw());
        },
        state);
    return centre_of(s.texels());
  };

  // Blending (the clear is blue, 0, 0, 255, 255).
  struct Blend {
    const char* what;
    f32 colour[4];
    ColorTarget target;
    Texel want;
  };
  auto blend = [](u32 src_rgb, u32 dest_rgb, u32 op_rgb, u32 src_alpha, u32 dest_alpha, u32 op_alpha) {
    ColorTarget t{};
    t.blending = 1;
    t.src_rgb = src_rgb, t.dest_rgb = dest_rgb, t.op_rgb = op_rgb;
    t.src_alpha = src_alpha, t.dest_alpha = dest_alpha, t.op_alpha = op_alpha;
    return t;
  };
  auto mask = [](u32 m) {
    ColorTarget t{};
    t.write_mask = m;
    return t;
  };
  const Blend blends[] = {
      {"blending off writes the colour", {1, 0, 0, 1}, ColorTarget{}, {{255, 0, 0, 255}}},
      {"one + one adds", {1, 0, 0, 1}, blend(1, 1, 0, 1, 1, 0), {{255, 0, 255, 255}}},
      {"source alpha 0 over its inverse keeps the target", {1, 0, 0, 0}, blend(4, 5, 0, 1, 0, 0), {{0, 0, 255, 0}}},
      {"inverse source colour", {1, 0, 0, 1}, blend(1, 3, 0, 1, 0, 0), {{255, 0, 255, 255}}},
      {"source colour on the target", {0, 0, 1, 1}, blend(0, 2, 0, 0, 0, 0), {{0, 0, 255, 0}}},
      {"target colour times the colour", {1, 0, 1, 1}, blend(6, 0, 0, 1, 0, 0), {{0, 0, 255, 255}}},
      {"inverse target colour", {1, 0, 1, 1}, blend(7, 0, 0, 1, 0, 0), {{255, 0, 0, 255}}},
      {"target alpha and its inverse", {1, 0, 0, 1}, blend(8, 9, 0, 8, 9, 0), {{255, 0, 0, 255}}},
      {"saturated source alpha: the least of 1 and 1 - 1", {1, 0, 0, 1}, blend(10, 0, 0, 1, 0, 0), {{0, 0, 0, 255}}},
      {"subtract", {1, 0, 0, 0}, blend(1, 1, 1, 1, 1, 1), {{255, 0, 0, 0}}},
      {"reverse subtract", {1, 0, 0, 0}, blend(1, 1, 2, 1, 1, 2), {{0, 0, 255, 255}}},
      {"minimum", {1, 0, 0, 0}, blend(1, 1, 3, 1, 1, 3), {{0, 0, 0, 0}}},
      {"maximum", {1, 0, 0, 0}, blend(1, 1, 4, 1, 1, 4), {{255, 0, 255, 255}}},
      {"alpha by its own operation", {1, 0, 0, 0}, blend(1, 1, 0, 1, 1, 1), {{255, 0, 255, 0}}},
      {"alpha reverse subtract", {1, 0, 0, 0}, blend(1, 1, 0, 1, 1, 2), {{255, 0, 255, 255}}},
      {"alpha by its own factors", {1, 0, 0, 1}, blend(1, 0, 0, 0, 0, 0), {{255, 0, 0, 0}}},
      {"a factor past the table blends as one", {1, 0, 0, 1}, blend(15, 15, 0, 15, 15, 0), {{255, 0, 255, 255}}},
      {"write mask red", {1, 1, 0, 0}, mask(8), {{255, 0, 255, 255}}},
      {"write mask green", {1, 1, 0, 0}, mask(4), {{0, 255, 255, 255}}},
      {"write mask blue", {1, 1, 0, 0}, mask(2), {{0, 0, 0, 255}}},
      {"write mask alpha", {1, 1, 0, 0}, mask(1), {{0, 0, 255, 0}}},
      {"write mask red and alpha", {1, 1, 0, 0}, mask(9), {{255, 0, 255, 0}}},
      {"write mask none", {1, 1, 0, 0}, mask(0), {{0, 0, 255, 255}}},
  };
  for (const Blend& row : blends) {
    RenderState st = edited_state(s, colour_only, [&](RenderStateInfo& info) { info.blends[0].target = row.target; });
    const Texel got = st ? draw_with(st, row.colour) : Texel{};
    EXPECT(std::string("blend: ") + row.what + ": " + texel_text(row.want) + ", read " + texel_text(got),
           st && got == row.want);
  }
  // The constant factor: the blend colour set in the frame.
  {
    RenderState st = edited_state(s, colour_only, [&](RenderStateInfo& info) {
      info.blends[0].target = blend(11, 12, 0, 11, 12, 0);
    });
    const f32 colour[4] = {1, 1, 1, 1}, factor[4] = {0, 1, 0, 1};
    const Texel got = st ? draw_with(st, colour, factor) : Texel{};
    EXPECT("blend: the blend colour and its inverse: (255, 255, 255, 255) over the clear, read " + texel_text(got),
           st && got == (Texel{{0, 255, 255, 255}}));
  }
  // The same factor from the state's own blend colour.
  {
    RenderState st = edited_state(s, colour_only, [&](RenderStateInfo& info) {
      info.blends[0].target = blend(11, 12, 0, 11, 12, 0);
      const f32 factor[4] = {0, 1, 0, 1};
      memcpy(info.desc.blend_color, factor, sizeof(factor));
    });
    const f32 colour[4] = {1, 1, 1, 1};
    const Texel got = st ? draw_with(st, colour) : Texel{};
    EXPECT("blend: the state's blend colour and its inverse: (255, 255, 255, 255) over the clear, read " +
               texel_text(got),
           st && got == (Texel{{0, 255, 255, 255}}));
  }

  // Culling: the triangle is clockwise on the target.
  struct Cull {
    CullMode cull;
    Winding winding;
    bool drawn;
  };
  const Cull culls[] = {{CullMode::none, Winding::cw, true},   {CullMode::none, Winding::ccw, true},
                        {CullMode::back, Winding::cw, true},   {CullMode::front, Winding::cw, false},
                        {CullMode::back, Winding::ccw, false}, {CullMode::front, Winding::ccw, true}};
  for (const Cull& row : culls) {
    RenderState st = edited_state(s, colour_only, [&](RenderStateInfo& info) {
      info.desc.cull = (u32)row.cull;
      info.desc.winding = (u32)row.winding;
    });
    const Texel got = st ? draw_with(st, kColour) : Texel{};
    EXPECT(std::string("cull ") + std::to_string((u32)row.cull) + ", winding " + std::to_string((u32)row.winding) +
               (row.drawn ? ": drawn" : ": culled") + ", read " + texel_text(got),
           st && got == (row.drawn ? Texel{{255, 0, 0, 255}} : Texel{{0, 0, 255, 255}}));
  }

  // Depth and stencil: a depth-stencil target, a triangle at depth 0.5.
  vn::Array<PassDesc> with_depth(vn::default_allocator());
  vn::array::push(with_depth, dxt::pass_of({PixelFormat::rgba8Unorm}, PixelFormat::depth32Float_stencil8));
  ImageDesc dd = vk_testing::image_desc(PixelFormat::depth32Float_stencil8, ImageType::image2D, kSize, kSize);
  dd.usage = 4;
  Image depth = 0;
  d->create_image(&depth, dd);
  const f32 corners[12] = {-0.5f, -0.5f, 0.5f, 1, 0.0f, 0.5f, 0.5f, 1, 0.5f, -0.5f, 0.5f, 1};
  VertexBuffer mid = 0;
  d->create_vertex_buffer(&mid, corners, sizeof corners);
  InputBuffer check = create_input(d, s.frame_block, "check", 1);
  constexpr f32 kGreen[4] = {0, 1, 0, 1};
  d->input_buffer_set_data(check, kGreen, sizeof kGreen, 0);
  d->input_buffer_set(s.frame, intern("frame.colour"), kColour, 0);
  EXPECT("the depth-stencil target and the triangle at 0.5 are made", depth && mid && check);
  // One frame: the clears, `first` drawn with the stencil reference `ref`, then `second` (0:
  // none) with the reference `ref2` in green.
  auto depth_frame = [&](f64 clear_depth, u32 clear_stencil, RenderState first, u32 ref, RenderState second = 0,
                         u32 ref2 = 0) {
    dxt::replay(d, [&](CommandBuffer* cb) {
      RenderPassInfo p = s.pass();
      p.depth.image = depth;
      p.depth.load_action = (u32)LoadAction::clear;
      p.depth.clear = clear_depth;
      p.stencil.image = depth;
      p.stencil.load_action = (u32)LoadAction::clear;
      p.stencil.clear = clear_stencil;
      create(cb, CmdPassLoad{p});
      create(cb, CmdSetRenderState{first});
      create(cb, CmdSetStencilReference{ref, ref});
      create(cb, CmdSetVertexBuffer{mid, 0, 0, 0, BufferKind::vertex});
      Scene::bind_inputs(cb, {InputBinding{s.frame, 2, 0, 0}});
      create(cb, triangle_draw());
      if (second) {
        create(cb, CmdSetRenderState{second});
        create(cb, CmdSetStencilReference{ref2, ref2});
        create(cb, CmdSetVertexBuffer{mid, 0, 0, 0, BufferKind::vertex});
        Scene::bind_inputs(cb, {InputBinding{check, 2, 0, 0}});
        create(cb, triangle_draw());
      }
      create(cb, CmdPassStore{p});
    });
    return centre_of(s.texels());
  };
  const Texel red{{255, 0, 0, 255}}, blue{{0, 0, 255, 255}}, green{{0, 255, 0, 255}};

  // Each comparison against a stored value above, at and below the incoming one: bit 0 of
  // the function passes "less", bit 1 "equal", bit 2 "greater".
  const f64 clears[3] = {0.75, 0.5, 0.25};
  const u32 refs[3] = {0, 1, 2};
  for (u32 f = 0; f < 8; ++f) {
    RenderState by_depth = edited_state(s, with_depth, [&](RenderStateInfo& info) {
      info.desc.depth_stencil.depth_test = 1;
      info.desc.depth_stencil.depth_compare = f;
    });
    RenderState by_stencil = edited_state(s, with_depth, [&](RenderStateInfo& info) {
      info.desc.depth_stencil.stencil_test = 1;
      info.desc.depth_stencil.stencil_frontface.stencil_compare = f;
      info.desc.depth_stencil.stencil_backface.stencil_compare = kNever;
    });
    std::string depth_read, stencil_read;
    bool depth_ok = by_depth != 0, stencil_ok = by_stencil != 0;
    for (i32 k = 0; k < 3; ++k) {
      const bool passes = (f >> k) & 1;
      const Texel by_d = by_depth ? depth_frame(clears[k], 0, by_depth, 0) : Texel{};
      const Texel by_s = by_stencil ? depth_frame(1.0, 1, by_stencil, refs[k]) : Texel{};
      depth_ok &= by_d == (passes ? red : blue);
      stencil_ok &= by_s == (passes ? red : blue);
      depth_read += " " + texel_text(by_d);
      stencil_read += " " + texel_text(by_s);
    }
    EXPECT("depth function " + std::to_string(f) + " against a stored 0.75, 0.5 and 0.25, read" + depth_read,
           depth_ok);
    EXPECT("stencil function " + std::to_string(f) + " of references 0, 1 and 2 against a stored 1, read" +
               stencil_read,
           stencil_ok);
  }
  RenderState depth_off = edited_state(s, with_depth, [&](RenderStateInfo& info) {
    info.desc.depth_stencil.depth_compare = kNever;
    info.desc.depth_stencil.stencil_frontface.stencil_compare = kNever;
  });
  EXPECT("with the depth and stencil tests off, functions \"never\" still draw",
         depth_off && depth_frame(0.5, 0, depth_off, 0) == red);

  // The stencil operations, read by a second draw that passes only where the stencil holds the
  // value looked for: from a stored 1 with the reference 5.
  RenderState checker = edited_state(s, with_depth, [&](RenderStateInfo& info) {
    info.desc.depth_stencil.stencil_test = 1;
    info.desc.depth_stencil.stencil_frontface.stencil_compare = kEqual;
    info.desc.depth_stencil.stencil_backface.stencil_compare = kEqual;
  });
  EXPECT("the checker passes on the value stored and not on another",
         checker && depth_frame(1.0, 1, checker, 1) == red && depth_frame(1.0, 1, checker, 2) == blue);
  const u32 after[8] = {1, 0, 5, 2, 0, 254, 2, 0};  // keep, zero, replace, incr sat, decr sat, invert, incr, decr
  const char* const where[3] = {"stencil failure", "depth failure", "pass"};
  for (i32 at = 0; at < 3; ++at) {
    std::string wrong;
    for (u32 op = 0; op < 8; ++op) {
      RenderState st = edited_state(s, with_depth, [&](RenderStateInfo& info) {
        DepthStencilDesc& ds = info.desc.depth_stencil;
        ds.stencil_test = 1;
        StencilFace& f = ds.stencil_frontface;
        f.stencil_compare = at == 0 ? kNever : kAlways;
        if (at == 1) ds.depth_test = 1, ds.depth_compare = kNever;
        (at == 0 ? f.failure_stencil : at == 1 ? f.failure_depth : f.pass_depth_stencil) = op;
      });
      if (!st || depth_frame(1.0, 1, st, 5, checker, after[op]) != green) wrong += " " + std::to_string(op);
    }
    EXPECT(std::string("stencil operations 0 to 7 on ") + where[at] + " leave 1, 0, 5, 2, 0, 254, 2, 0; wrong:" +
               (wrong.empty() ? " none" : wrong),
           wrong.empty());
  }
  // The faces, and the masks (front face's masks serve both).
  struct Face {
    const char* what;
    Winding winding;
    u32 front_pass, back_pass, read_mask, write_mask, compare, ref;
    u32 stored;
  };
  // From a stored 1 (0b0001); a replace writes the reference's bits inside the write mask.
  const Face faces[] = {
      {"a front face takes the front operations", Winding::cw, 2, 5, 0xff, 0xff, kAlways, 5, 5},
      {"a back face takes the back operations", Winding::ccw, 2, 5, 0xff, 0xff, kAlways, 5, 254},
      {"write mask 0x0c replaces bits 2 and 3 of 0b0110", Winding::cw, 2, 0, 0xff, 0x0c, kAlways, 6, 5},
      {"write mask 0 keeps the value", Winding::cw, 2, 0, 0xff, 0, kAlways, 5, 1},
      {"read mask 0 compares zeros", Winding::cw, 2, 0, 0, 0xff, kEqual, 5, 5},
      {"read mask 0xfb leaves out bit 2, where 5 and 1 differ", Winding::cw, 2, 0, 0xfb, 0xff, kEqual, 5, 5},
  };
  for (const Face& row : faces) {
    RenderState st = edited_state(s, with_depth, [&](RenderStateInfo& info) {
      DepthStencilDesc& ds = info.desc.depth_stencil;
      info.desc.winding = (u32)row.winding;
      ds.stencil_test = 1;
      ds.stencil_frontface.stencil_compare = ds.stencil_backface.stencil_compare = row.compare;
      ds.stencil_frontface.pass_depth_stencil = row.front_pass;
      ds.stencil_backface.pass_depth_stencil = row.back_pass;
      ds.stencil_frontface.mask_read = row.read_mask;
      ds.stencil_frontface.mask_write = row.write_mask;
    });
    EXPECT(std::string("stencil: ") + row.what + " (" + std::to_string(row.stored) + " stored)",
           st && depth_frame(1.0, 1, st, row.ref, checker, row.stored) == green);
  }

  // The viewport and the scissor rectangle, set in the frame.
  const RenderState plain = edited_state(s, colour_only, [](RenderStateInfo&) {});
  auto frame_with = [&](auto&& set) {
    d->input_buffer_set(s.frame, intern("frame.colour"), kColour, 0);
    s.frame_of(
        [&](CommandBuffer* cb) {
          set(cb);
          create(cb, triangle_draw());
        },
        plain);
    return s.texels();
  };
  std::vector<u8> t = frame_with([](CommandBuffer* cb) { create(cb, CmdSetViewport{{1, 8, 6, 8}}); });
  EXPECT("a viewport of 6 x 8 at (1, 8) draws the triangle about (4, 12), not the centre",
         Scene::texel_is(t, 4, 12, kColour) && Scene::texel_is(t, 8, 8, kClear));
  t = frame_with([](CommandBuffer* cb) { create(cb, CmdSetScissor{{0.5f, 0, 0.5f, 1}, 0}); });
  EXPECT("a scissor of the right half keeps the triangle's left part out",
         Scene::texel_is(t, 9, 8, kColour) && Scene::texel_is(t, 6, 8, kClear));
  t = frame_with([](CommandBuffer* cb) {
    create(cb, CmdSetScissor{{0.5f, 0, 0.5f, 1}, 0});
    create(cb, CmdSetScissor{{0.5f, 0, 0.5f, 1}, 1});
  });
  EXPECT("a scissor reset gives the whole region back",
         Scene::texel_is(t, 9, 8, kColour) && Scene::texel_is(t, 6, 8, kColour));
  // A viewport whose four numbers differ: at row 10 the triangle spans x 6 to 10 of it.
  t = frame_with([](CommandBuffer* cb) { create(cb, CmdSetViewport{{2, 7, 12, 6}}); });
  EXPECT("a viewport of 12 x 6 at (2, 7) draws (9, 10) and leaves (4, 10) and (9, 13) clear",
         Scene::texel_is(t, 9, 10, kColour) && Scene::texel_is(t, 4, 10, kClear) && Scene::texel_is(t, 9, 13, kClear));

  // The pass region 12 x 6 at (2, 4) of the 16 x 16 target: its viewport places the triangle
  // (x 7 to 9 at row 6, nothing at row 9), and its scissor bounds a triangle over all of clip
  // space drawn through a viewport of the whole target.
  const f32 all_of_clip[12] = {-1, -1, 0, 1, -1, 3, 0, 1, 3, -1, 0, 1};
  VertexBuffer cover = 0;
  d->create_vertex_buffer(&cover, all_of_clip, sizeof all_of_clip);
  auto region_frame = [&](VertexBuffer vb, bool whole_viewport) {
    d->input_buffer_set(s.frame, intern("frame.colour"), kColour, 0);
    dxt::replay(d, [&](CommandBuffer* cb) {
      RenderPassInfo p = s.pass();
      const f32 region[4] = {0.125f, 0.25f, 0.75f, 0.375f};
      memcpy(p.region, region, sizeof region);
      create(cb, CmdPassLoad{p});
      create(cb, CmdSetRenderState{plain});
      if (whole_viewport) create(cb, CmdSetViewport{{0, 0, (f32)kSize, (f32)kSize}});
      create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
      Scene::bind_inputs(cb, {InputBinding{s.frame, 2, 0, 0}});
      create(cb, triangle_draw());
      create(cb, CmdPassStore{p});
    });
    return s.texels();
  };
  t = region_frame(s.triangle, false);
  EXPECT("the pass region's viewport draws (8, 6) and leaves (8, 9) and (5, 6) clear",
         Scene::texel_is(t, 8, 6, kColour) && Scene::texel_is(t, 8, 9, kClear) && Scene::texel_is(t, 5, 6, kClear));
  t = region_frame(cover, true);
  std::string outside;
  for (u32 y = 0; y < kSize; ++y)
    for (u32 x = 0; x < kSize; ++x) {
      const bool in = x >= 2 && x < 14 && y >= 4 && y < 10;
      if (!Scene::texel_is(t, x, y, in ? kColour : kClear))
        outside += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  EXPECT("the pass region's scissor keeps a draw over the whole target to (2, 4)-(14, 10); wrong:" +
             (outside.empty() ? std::string(" none") : outside.substr(0, 120)),
         outside.empty());
  d->destroy_vertex_buffer(cover);
  d->destroy_input_buffer(check);
  d->destroy_vertex_buffer(mid);
  d->destroy_image(depth);
}

// Four colour targets drawn at once by the fixture's four-target pixel stage (yellow over the
// blue clear): each row masks one target to red alone and leaves the other three whole.
void four_targets() {
  Scene s;
  if (s.skipped("four colour targets, each with its own write mask")) return;
  DeviceDX12* d = s.d;
  vn::Array<PassDesc> four{vn::default_allocator()};
  vn::array::push(four, dxt::pass_of({PixelFormat::rgba8Unorm, PixelFormat::rgba8Unorm, PixelFormat::rgba8Unorm,
                                      PixelFormat::rgba8Unorm}));
  Image targets[4] = {};
  RenderPassInfo p{};
  for (i32 k = 0; k < 4; ++k) {
    ImageDesc desc = vk_testing::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, kSize, kSize);
    desc.usage = 4 | 1;
    d->create_image(&targets[k], desc);
    p.color[k].image = targets[k];
    p.color[k].load_action = (u32)LoadAction::clear;
    p.color[k].store_action = (u32)StoreAction::store;
    memcpy(p.color[k].clear, kClear, 16);
  }
  const f32 yellow[4] = {1, 1, 0, 1};
  d->input_buffer_set(s.frame, intern("frame.colour"), yellow, 0);
  std::string wrong;
  for (u32 masked = 0; masked < 4; ++masked) {
    RenderStateInfo info = dxt::fixture_info(s.fx);
    info.fragment = {s.fx.lib->id, intern("fx_ps4")};
    info.blends[masked].target.write_mask = 8;
    const RenderState st = dxt::fixture_state_of(d, s.fx, four, info);
    dxt::replay(d, [&](CommandBuffer* cb) {
      create(cb, CmdPassLoad{p});
      create(cb, CmdSetRenderState{st});
      create(cb, CmdSetVertexBuffer{s.triangle, 0, 0, 0, BufferKind::vertex});
      Scene::bind_inputs(cb, {InputBinding{s.frame, 2, 0, 0}});
      create(cb, triangle_draw());
      create(cb, CmdPassStore{p});
    });
    for (u32 k = 0; k < 4; ++k) {
      const Texel got = centre_of(dxt::image_bytes(d, targets[k]));
      const Texel want = k == masked ? Texel{{255, 0, 255, 255}} : Texel{{255, 255, 0, 255}};
      if (!st || !(got == want))
        wrong += " (red mask on " + std::to_string(masked) + ", target " + std::to_string(k) + ": " + texel_text(got) + ")";
    }
  }
  EXPECT("four targets, one masked to red at a time: it keeps the clear's green and blue, the others are yellow; "
         "wrong:" + (wrong.empty() ? std::string(" none") : wrong),
         wrong.empty());
  for (Image img : targets) d->destroy_image(img);
}

// Each place of a state takes its own program type alone: the geometry program (which the
// container check does not take) and a pixel program in the geometry place leave the state
// drawing without that stage, a program of another type in the vertex or pixel place leaves it
// invalid; each with the stage's line.
void stage_places() {
  Scene s;
  if (s.skipped("stage places")) return;
  DeviceDX12* d = s.d;
  struct Row {
    const char* what;
    const char *vertex, *pixel, *geometry;
    const char *refused, *reason;  // the function refused and why
    bool valid;
  };
  const Row rows[] = {
      {"a geometry program: the state draws without it", "fx_vs", "fx_ps", "fx_gs", "fx_gs",
       "a program other than a vertex, pixel or compute one", true},
      {"a pixel program in the geometry place: the state draws without it", "fx_vs", "fx_ps", "fx_ps", "fx_ps",
       "a pixel program where a geometry one is needed", true},
      {"a pixel program in the vertex place: no state", "fx_ps", "fx_ps", nullptr, "fx_ps",
       "a pixel program where a vertex one is needed", false},
      {"a vertex program in the pixel place: no state", "fx_vs", "fx_vs", nullptr, "fx_vs",
       "a vertex program where a pixel one is needed", false},
  };
  const ZEDELibrary* libs[3] = {s.fx.lib, s.fx.lib, s.fx.lib};
  for (const Row& r : rows) {
    RenderStateInfo info = dxt::fixture_info(s.fx);
    info.vertex.function = intern(r.vertex);
    info.fragment.function = intern(r.pixel);
    if (r.geometry) info.geometry = {s.fx.lib->id, intern(r.geometry)};
    RenderState state = 0;
    d->render_state_reserve(&state, info);
    vorn::test::LogCapture log(spdlog::level::err, true);
    dxt::build_fixture(d, state, info, libs, s.passes);
    d->publish_render_state(state);
    const RenderStateDX12* live = d->render_state(state);
    const bool valid = live && live->valid && !live->geometry_function;
    bool drew = false;
    if (valid) {
      s.frame_of([&](CommandBuffer* cb) { create(cb, triangle_draw()); }, state);
      drew = s.drew();
    }
    const std::string line = std::string("function `") + r.refused +
                             "` of library `fixtures` holds no shader container this device takes (";
    EXPECT(r.what, log.count(line) == 1 && log.count(r.reason) == 1 &&
                       log.count("holds no shader container") == 1 && valid == r.valid && drew == r.valid);
  }
}

// The render suite's device cases, one after the other on one test-path device (each reports
// its own checks).
void render_suite_device_cases() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "the render suite's device cases")) return;
  DeviceDX12* d = run.d;
  EXPECT("the device reports \"dx12\"", d->get_id() == core::id32("dx12"));
  const std::function<void()> retire = [d] { d->retire_now(); };
  suite::vertex_buffers_case(d, retire);
  suite::index_buffers_case(d, retire);
  suite::images_case(d, retire);
  suite::samplers_case(d);
  suite::depth_stencil_case(d);
  suite::backend_identity_case(d);
  suite::layered_targets_case(
      d, kSuite,
      [d](const RenderPassInfo& p) {
        dxt::replay(d, [&](CommandBuffer* cb) {
          create(cb, CmdPassLoad{p});
          create(cb, CmdPassStore{p});
        });
      },
      retire);
}

void _vorn_test_register() {
  vorn::test::register_test("render.dx12.draw", "the render suite's device cases", render_suite_device_cases);
  vorn::test::register_test("render.dx12.draw", "draws", draws);
  vorn::test::register_test("render.dx12.draw", "render states drawn", render_states);
  vorn::test::register_test("render.dx12.draw", "programs in each stage's place", stage_places);
  vorn::test::register_test("render.dx12.draw", "checks and reports", checks);
  vorn::test::register_test("render.dx12.draw", "input buffers, image arrays and buffer states", binding);
  vorn::test::register_test("render.dx12.draw", "four colour targets, each with its own write mask", four_targets);
  vorn::test::register_test("render.dx12.draw", "image views read by pixel stages", image_views_read);
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register);

}}  // namespace VORN_UNIT
