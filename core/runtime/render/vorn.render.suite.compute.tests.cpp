// The "render" case "compute": compute states and immediate dispatches, mipmaps, compute layers
// of render paths that write images and buffers, a vertex stream a compute stage fills and a draw
// reads, indirect draws whose records a compute stage writes, GPU-only buffers kept between
// dispatches, bulk uploads, and how input buffers turn packed CPU data (and blocks derived from
// shader inputs) into the GPU layout. Every result is read back through a compute stage that
// writes an image. Registered by vorn.render.suite.tests.cpp; the functions and blocks are the
// render test project's tests shader library (samples/render_tests/shaders). Also the
// "instancing" case "gpu": instance rows uploaded from stores and groups, read the same way.

#include <cstdlib>
#include <cstring>
#include <functional>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.block_input.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render");

namespace render_suite_compute {

using namespace vorn;
using namespace vorn::render;
using backend::Device;
namespace suite = vorn::render::suite;
using suite::kTestsLibrary;

ID32 cs_id(const char* text) { return strings::add(text); }

u64 cs_key(const char* function) { return (u64)kTestsLibrary | ((u64)cs_id(function) << 32); }

// ---------------------------------------------------------------------------
// Buffers, layers and read-back

InputBuffer cs_buffer(const char* block, const char* input, i32 count, u32 usage) {
  InputBuffer out = 0;
  if (usage == 0) {
    create_input_buffer_for(&out, kTestsLibrary, cs_id(block), cs_id(input), count, 0);
  } else {
    InputBufferDesc desc{};
    desc.library = kTestsLibrary;
    desc.block = cs_id(block);
    desc.input = cs_id(input);
    desc.count = (u32)count;
    desc.usage = usage;
    create_input_buffer(&out, desc);
  }
  return out;
}

// `p`: the image field of a TestCompTex buffer holds the image (image, sampler state 0, 3).
InputBuffer cs_image_input(Image image) {
  InputBuffer p = cs_buffer("TestCompTex", "p", 1, 0);
  u32 value[3] = {image, 0, 3};
  if (p) input_buffer_set(p, cs_id("p.tex"), value, 0);
  return p;
}

// `constants`: width and height as two i32, 8 zero bytes, then a float4 colour.
InputBuffer cs_constants(i32 width, i32 height, const f32 color[4]) {
  InputBuffer c = cs_buffer("TestConstants", "constants", 1, 0);
  u8 bytes[32] = {};
  memcpy(bytes, &width, 4);
  memcpy(bytes + 4, &height, 4);
  if (color) memcpy(bytes + 16, color, 16);
  if (c) input_buffer_set_data(c, bytes, 32, (u32)-1);
  return c;
}

struct CsBinding {
  const char* block;
  const char* input;
  InputBuffer buffer;
};

void cs_add_layer(RenderPath path, const char* layer, const char* compute, std::initializer_list<CsBinding> bindings) {
  auto* desc = VN_NEW_TAG(allocator(), "render suite compute layer", ComputeLayerDesc);
  memset(desc, 0, sizeof(ComputeLayerDesc));
  desc->encoder_id = 0;
  desc->label = cs_id(layer);
  desc->compute = cs_id(compute);
  desc->groups[0] = desc->groups[1] = desc->groups[2] = 1;
  for (const CsBinding& b : bindings)
    desc->bindings[desc->binding_count++] = ComputeLayerBinding{cs_id(b.block), kTestsLibrary, cs_id(b.input), b.buffer};
  path_add_compute_layer(path, cs_id(layer), *desc);
  VN_DELETE(allocator(), desc);
}

// Submits a path at once with an identity view.
void cs_run(RenderPath path) {
  auto* view = VN_NEW_TAG(allocator(), "render suite view", RenderViewData);
  memset(view, 0, sizeof(RenderViewData));
  for (int i = 0; i < 4; ++i) view->projection.m[i][i] = view->view.m[i][i] = 1.0f;
  view->region[2] = view->region[3] = 1.0f;
  submit_now_with(0, path, view, 1);
  VN_DELETE(allocator(), view);
}

bool cs_define(const char* name, const char* function) { return define_compute(cs_id(name), cs_key(function), nullptr); }

// The read-back of an image; null (and nothing to free) when shorter than `need` bytes.
struct CsPixels {
  char* bytes = nullptr;
  i32 count = 0;
  CsPixels(Device* device, Image image, i32 need) {
    bytes = device->image_get_bytes(image, &count, 0);
    if (bytes && count < need) {
      free(bytes);
      bytes = nullptr;
    }
  }
  ~CsPixels() { free(bytes); }
  CsPixels(const CsPixels&) = delete;
  CsPixels& operator=(const CsPixels&) = delete;
  const u8* at(i32 i) const { return (const u8*)bytes + 4 * i; }
};

// ---------------------------------------------------------------------------
// Image store, constants write and buffer read-back

struct CsPixelTest {
  const char* check;
  const char* line;
  bool (*pixel)(const u8* p);
};

bool cs_green(const u8* p) { return p[0] <= 50 && p[1] >= 200 && p[2] <= 50 && p[3] >= 200; }
bool cs_blue(const u8* p) { return p[0] <= 50 && p[1] <= 50 && p[2] >= 200 && p[3] >= 200; }
bool cs_yellow(const u8* p) { return p[0] >= 200 && p[1] >= 200 && p[2] <= 50 && p[3] >= 200; }

// Every one of the 64 pixels, stopping at the first that fails (logged).
bool cs_all_pixels(Device* device, Image image, const CsPixelTest& test) {
  CsPixels px(device, image, 256);
  if (!px.bytes) return false;
  for (i32 i = 0; i < 64; ++i) {
    const u8* p = px.at(i);
    if (!test.pixel(p)) {
      spdlog::error(fmt::runtime(test.line), i, p[0], p[1], p[2], p[3]);
      return false;
    }
  }
  return true;
}

void cs_layer_sections(Device* device) {
  const f32 blue[4] = {0, 0, 1, 1};
  const f32 yellow[4] = {1, 1, 0, 1};
  {
    Image image = suite::make_image(device, PixelFormat::rgba8Unorm, 8, 8, 3);
    InputBuffer p = cs_image_input(image);
    cs_define("render suite store", "TestStore");
    RenderPath path = create_path();
    cs_add_layer(path, "store", "render suite store", {{"TestCompTex", "p", p}});
    cs_run(path);
    bool ok = cs_all_pixels(device, image, {"compute/path_imagestore", "  compute/path_imagestore: pixel[{}] = ({},{},{},{})\n", cs_green});
    EXPECT("compute/path_imagestore", ok);
    destroy_path(path);
    undefine_compute(cs_id("render suite store"));
    destroy_input_buffer(p);
    device->destroy_image(image);
  }
  {
    Image image = suite::make_image(device, PixelFormat::rgba8Unorm, 8, 8, 3);
    InputBuffer p = cs_image_input(image);
    InputBuffer constants = cs_constants(8, 8, blue);
    cs_define("render suite constants", "TestConstantsWrite");
    RenderPath path = create_path();
    cs_add_layer(path, "constants", "render suite constants",
                 {{"TestConstants", "constants", constants}, {"TestCompTex", "p", p}});
    cs_run(path);
    bool ok = cs_all_pixels(device, image,
                            {"compute/path_constants_write", "  compute/path_constants_write: pixel[{}] = ({},{},{},{})\n", cs_blue});
    EXPECT("compute/path_constants_write", ok);
    destroy_path(path);
    undefine_compute(cs_id("render suite constants"));
    destroy_input_buffer(constants);
    destroy_input_buffer(p);
    device->destroy_image(image);
  }
  {
    Image image = suite::make_image(device, PixelFormat::rgba8Unorm, 8, 8, 3);
    InputBuffer p = cs_image_input(image);
    const f32 none[4] = {0, 0, 0, 0};
    InputBuffer constants = cs_constants(8, 8, none);
    InputBuffer data = cs_buffer("TestColor", "data", 1, 0);
    if (data) input_buffer_set_data(data, yellow, 16, (u32)-1);
    cs_define("render suite read", "TestBufferRead");
    RenderPath path = create_path();
    cs_add_layer(path, "read", "render suite read",
                 {{"TestConstants", "constants", constants}, {"TestColor", "data", data}, {"TestCompTex", "p", p}});
    cs_run(path);
    bool ok = cs_all_pixels(device, image,
                            {"compute/path_buffer_readback", "  compute/path_buffer_readback: pixel[{}] = ({},{},{},{})\n", cs_yellow});
    EXPECT("compute/path_buffer_readback", ok);
    destroy_path(path);
    undefine_compute(cs_id("render suite read"));
    destroy_input_buffer(data);
    destroy_input_buffer(constants);
    destroy_input_buffer(p);
    device->destroy_image(image);
  }
  {
    // Fields named with words the shader targets reserve, each set by its source name: white
    // only when all five arrive (either half of green alone stays below the test's 200).
    Image image = suite::make_image(device, PixelFormat::rgba8Unorm, 8, 8, 3);
    InputBuffer p = cs_image_input(image);
    const f32 none[4] = {0, 0, 0, 0};
    InputBuffer constants = cs_constants(8, 8, none);
    InputBuffer kw = cs_buffer("TestKeywords", "kw", 1, 0);
    const struct {
      const char* field;
      f32 value[4];
    } fields[] = {{"kw.shared", {1, 0, 0, 0}},
                  {"kw.sample", {0, 0.5f, 0, 0}},
                  {"kw.texture", {0, 0.5f, 0, 0}},
                  {"kw.vector", {0, 0, 1, 0}},
                  {"kw.loop", {0, 0, 0, 1}}};
    for (const auto& f : fields)
      if (kw) input_buffer_set(kw, cs_id(f.field), f.value, 0);
    cs_define("render suite keywords", "TestKeywordRead");
    RenderPath path = create_path();
    cs_add_layer(path, "keywords", "render suite keywords",
                 {{"TestConstants", "constants", constants}, {"TestKeywords", "kw", kw}, {"TestCompTex", "p", p}});
    cs_run(path);
    bool ok = cs_all_pixels(device, image,
                            {"compute/path_keyword_fields", "  compute/path_keyword_fields: pixel[{}] = ({},{},{},{})\n",
                             [](const u8* px) { return px[0] >= 200 && px[1] >= 200 && px[2] >= 200 && px[3] >= 200; }});
    EXPECT("compute/path_keyword_fields", ok);
    destroy_path(path);
    undefine_compute(cs_id("render suite keywords"));
    destroy_input_buffer(kw);
    destroy_input_buffer(constants);
    destroy_input_buffer(p);
    device->destroy_image(image);
  }
}

// ---------------------------------------------------------------------------
// Draws of compute-written streams

// The render state of the stream draws: VS and F, one float4 "pos" per 16-byte vertex.
backend::RenderState cs_stream_state(Renderer* r) {
  auto* desc = VN_NEW_TAG(r->_allocator, "render suite state", backend::RenderStateDesc);
  desc->id = cs_id("vorn: render/tests/stream_state");
  desc->vertex = {kTestsLibrary, cs_id("VS")};
  desc->fragment = {kTestsLibrary, cs_id("F")};
  desc->cull = (u32)CullMode::none;
  VertexFormat format{};
  format.attributes[0] = VertexAttribute{cs_id("pos"), 16, 0, 0, 0};
  format.strides[0] = 16;
  backend::RenderState state = suite::make_state(r, *desc, format);
  VN_DELETE(r->_allocator, desc);
  return state;
}

// An 8 x 8 target cleared to opaque black with one draw of `stream`; `draw` fills the record.
Image cs_draw_stream(Device* device, backend::RenderState state, InputBuffer stream, const backend::CmdDraw& draw) {
  Image target = suite::make_image(device, PixelFormat::rgba8Unorm, 8, 8, 5);
  suite::render_pass(device, suite::clear_pass(target, 0, 0, 0, 0, 1), [&](backend::CommandBuffer* cb) {
    if (!state) return;
    backend::create(cb, backend::CmdSetRenderState{state});
    backend::record_set_vertex_buffer(cb, stream, 0, 0, backend::BufferKind::input);
    backend::record_draw(cb, draw);
  });
  return target;
}

void cs_cube_stream(Renderer* r) {
  Device* device = r->device;
  InputBuffer stream = cs_buffer("TestStream", "data", 36, BufferUsage::gpu | BufferUsage::vertex);
  cs_define("render suite cube", "TestCubeStream");
  RenderPath path = create_path();
  cs_add_layer(path, "cube", "render suite cube", {{"TestStream", "data", stream}});
  cs_run(path);
  backend::RenderState state = cs_stream_state(r);
  backend::CmdDraw draw{};
  draw.primitive = (u32)PrimitiveType::triangles;
  draw.count = 36;
  draw.instance_count = 1;
  Image image = cs_draw_stream(device, state, stream, draw);
  bool ok = false;
  if (!state) {
    spdlog::error("  compute/cube_vertex_stream: render state failed to create\n");
  } else {
    CsPixels px(device, image, 256);
    if (px.bytes) {
      i32 covered = 0;
      for (i32 i = 0; i < 64; ++i) covered += px.at(i)[0] > 128 ? 1 : 0;
      bool centre = px.at(4 * 8 + 4)[0] > 128;
      bool corner_clear = px.at(0)[0] <= 127;
      ok = corner_clear && centre && covered == 16;
      if (!ok)
        spdlog::error("  compute/cube_vertex_stream: centre {} corner_clear {} covered {} of an expected 16. {}\n", centre,
                      corner_clear, covered,
                      covered ? "the silhouette is the wrong size, so the stream stride or contents are wrong"
                              : "nothing drew, so the vertex stream read zeroes or was never bound");
    }
  }
  EXPECT("compute/cube_vertex_stream", ok);
  device->destroy_image(image);
  destroy_path(path);
  undefine_compute(cs_id("render suite cube"));
  destroy_input_buffer(stream);
}

struct CsCoverage {
  bool read = false;
  i32 left = 0, right = 0;
};

CsCoverage cs_indirect_draw(Device* device, backend::RenderState state, InputBuffer stream,
                            const backend::IndirectArgs& indirect) {
  backend::CmdDraw draw{};
  draw.primitive = (u32)PrimitiveType::triangles;
  draw.instance_count = 1;
  draw.indirect = indirect;
  Image image = cs_draw_stream(device, state, stream, draw);
  CsCoverage c;
  CsPixels px(device, image, 256);
  if (px.bytes) {
    c.read = true;
    for (i32 i = 0; i < 64; ++i)
      if (px.at(i)[0] > 128) (i % 8 < 4 ? c.left : c.right) += 1;
  }
  device->destroy_image(image);
  return c;
}

void cs_indirect(Renderer* r) {
  Device* device = r->device;
  if (!device->supports(cs_id("indirect"))) return;
  InputBuffer stream = cs_buffer("TestStream", "data", 12, BufferUsage::gpu | BufferUsage::vertex);
  InputBuffer args = cs_buffer("TestDrawArgs", "args", 2, BufferUsage::gpu | BufferUsage::indirect);
  InputBuffer counts = cs_buffer("TestDrawCount", "counts", 1, BufferUsage::gpu | BufferUsage::indirect);
  cs_define("render suite indirect verts", "TestIndirectVerts");
  cs_define("render suite indirect args", "TestIndirectArgs");
  RenderPath path = create_path();
  cs_add_layer(path, "verts", "render suite indirect verts", {{"TestStream", "data", stream}});
  cs_add_layer(path, "args", "render suite indirect args",
               {{"TestDrawArgs", "args", args}, {"TestDrawCount", "counts", counts}});
  cs_run(path);
  backend::RenderState state = cs_stream_state(r);
  u64 stride = (u64)input_buffer_stride(args);

  {
    CsCoverage c = cs_indirect_draw(device, state, stream, backend::IndirectArgs{args, 0, 1, stride, 0, 0});
    bool ok = state && c.read && c.left == 32 && c.right == 0;
    if (!ok)
      spdlog::error("  indirect/draw: render state {} left {} of an expected 32, right {} of an expected 0. {}\n",
                    state != 0, c.left, c.right,
                    c.left ? "the wrong record was read, so the offset or the argument layout is wrong"
                           : "nothing drew, so the arguments read as zeroes or the buffer was never bound as indirect");
    EXPECT("indirect/draw", ok);
  }
  if (device->supports(cs_id("multi_draw_indirect"))) {
    CsCoverage c = cs_indirect_draw(device, state, stream, backend::IndirectArgs{args, 0, 2, stride, 0, 0});
    bool ok = state && c.read && c.left == 32 && c.right == 32;
    if (!ok)
      spdlog::error("  indirect/multi: left {} of an expected 32, right {} of an expected 32. {}\n", c.left, c.right,
                    c.right ? "the coverage is wrong, so the records overlap or the stride steps too far"
                            : "only the first record drew, so the draw count or the stride did not reach the second one");
    EXPECT("indirect/multi", ok);
    if (device->supports(cs_id("indirect_count"))) {
      CsCoverage n = cs_indirect_draw(device, state, stream, backend::IndirectArgs{args, 0, 2, stride, counts, 0});
      bool counted = state && n.read && n.left == 32 && n.right == 0;
      if (!counted)
        spdlog::error("  indirect/count: left {} of an expected 32, right {} of an expected 0. {}\n", n.left, n.right,
                      n.right > 0 ? "both records drew, so the max count was used and the count buffer was ignored"
                                  : "nothing drew, so the count buffer read as zero");
      EXPECT("indirect/count", counted);
    }
  }

  ID32 basis = cs_id("vorn: material_basis/test");
  if (has_basis(basis)) {
    Material material = 0;
    material::create(material, basis, 0);
    Geometry geometry = geometry::create(PrimitiveType::triangles, material, 3);
    geometry::set_indirect(geometry, args, 16, 1, 0);
    GeometryIndirect got = geometry::get_indirect(geometry);
    bool kept = got.buffer == args && got.offset == 16 && got.draw_count == 1 && got.count_buffer == 0;
    if (!kept)
      spdlog::error("  indirect/geometry_set: the record came back as buffer {:#x} offset {} count {}, not the one that went in\n",
                    got.buffer, got.offset, got.draw_count);
    EXPECT("indirect/geometry_set", kept);
    geometry::set_indirect(geometry, stream, 0, 1, 0);
    got = geometry::get_indirect(geometry);
    bool refused = got.buffer == args && got.offset == 16;
    if (!refused)
      spdlog::error("  indirect/geometry_rejects_plain: a buffer without `BufferUsage::indirect` was accepted, the record "
                    "is now buffer {:#x} offset {}\n",
                    got.buffer, got.offset);
    EXPECT("indirect/geometry_rejects_plain", refused);
    geometry::clear_indirect(geometry);
    got = geometry::get_indirect(geometry);
    bool empty = got.buffer == 0 && got.draw_count == 0 && got.count_buffer == 0;
    if (!empty) spdlog::error("  indirect/geometry_clear: the record survived a clear\n");
    EXPECT("indirect/geometry_clear", empty);
    geometry::destroy(geometry);
    material::destroy(material);
  }
  destroy_path(path);
  undefine_compute(cs_id("render suite indirect verts"));
  undefine_compute(cs_id("render suite indirect args"));
  destroy_input_buffer(stream);
  destroy_input_buffer(args);
  destroy_input_buffer(counts);
}

// ---------------------------------------------------------------------------
// GPU buffer persistence and bulk upload

void cs_persistence(Device* device) {
  Image image = suite::make_image(device, PixelFormat::rgba8Unorm, 8, 8, 3);
  InputBuffer constants = cs_constants(8, 8, nullptr);
  InputBuffer p = cs_image_input(image);
  InputBuffer data = cs_buffer("TestPersist", "data", 64, BufferUsage::gpu);
  cs_define("render suite persist write", "TestPersistWrite");
  cs_define("render suite persist read", "TestPersistRead");
  RenderPath path = create_path();
  cs_add_layer(path, "write", "render suite persist write",
               {{"TestConstants", "constants", constants}, {"TestPersist", "data", data}});
  cs_add_layer(path, "read", "render suite persist read",
               {{"TestConstants", "constants", constants}, {"TestPersist", "data", data}, {"TestCompTex", "p", p}});
  cs_run(path);
  bool ok = false;
  {
    CsPixels px(device, image, 256);
    if (px.bytes) {
      ok = true;
      for (i32 i = 0; ok && i < 64; ++i) {
        i32 want_r = i < 32 ? i : 0, want_a = i < 32 ? 255 : 0;
        const u8* q = px.at(i);
        if (q[0] != want_r || q[3] != want_a) {
          spdlog::error("  compute/gpu_buffer_persists: slot[{}] = (r {}, a {}), wanted (r {}, a {}). {}\n", i, q[0], q[3],
                        want_r, want_a,
                        i < 32 ? "the write dispatch did not reach the read dispatch"
                               : "an untouched slot was not zeroed at create");
          ok = false;
        }
      }
    }
  }
  EXPECT("compute/gpu_buffer_persists", ok);
  destroy_path(path);
  undefine_compute(cs_id("render suite persist write"));
  undefine_compute(cs_id("render suite persist read"));
  destroy_input_buffer(data);
  destroy_input_buffer(p);
  destroy_input_buffer(constants);
  device->destroy_image(image);
}

void cs_bulk_upload(Device* device) {
  Image image = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 1, 3);
  InputBuffer constants = cs_constants(4, 1, nullptr);
  InputBuffer data = cs_buffer("TestBulk", "data", 4, 0);
  InputBuffer p = cs_image_input(image);
  // Element k: two float4 whose sum is the k-th colour.
  const f32 halves[4][8] = {{0.5f, 0, 0, 0, 0.5f, 0, 0, 1},
                            {0, 0.5f, 0, 0, 0, 0.5f, 0, 1},
                            {0, 0, 0.5f, 0, 0, 0, 0.5f, 1},
                            {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 1}};
  if (data) input_buffer_set_data(data, halves, 128, (u32)-1);
  cs_define("render suite bulk", "TestBulkRead");
  RenderPath path = create_path();
  cs_add_layer(path, "bulk", "render suite bulk",
               {{"TestConstants", "constants", constants}, {"TestBulk", "data", data}, {"TestCompTex", "p", p}});
  cs_run(path);
  const u8 expected[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  bool ok = false;
  {
    CsPixels px(device, image, 16);
    if (px.bytes) {
      ok = true;
      for (i32 i = 0; ok && i < 4; ++i) {
        const u8* q = px.at(i);
        for (i32 c = 0; c < 4; ++c) ok = ok && (expected[i][c] == 255 ? q[c] >= 245 : q[c] <= 10);
        if (!ok)
          spdlog::error("  compute/ssbo_bulk_upload: pixel[{}] = ({},{},{},{}) expected ({},{},{},{})\n", i, q[0], q[1], q[2],
                        q[3], expected[i][0], expected[i][1], expected[i][2], expected[i][3]);
      }
    }
  }
  EXPECT("compute/ssbo_bulk_upload", ok);
  destroy_path(path);
  undefine_compute(cs_id("render suite bulk"));
  destroy_input_buffer(p);
  destroy_input_buffer(data);
  destroy_input_buffer(constants);
  device->destroy_image(image);
}

// ---------------------------------------------------------------------------
// Input-buffer layout (packed CPU data into the GPU layout) and blocks from shader inputs

// A 4 x 1 image read back through one compute layer over `constants`, `data` and `p`.
struct CsReadRig {
  Device* device;
  Image image = 0;
  InputBuffer constants = 0, p = 0;
  RenderPath path = 0;
  const char* compute = nullptr;

  CsReadRig(Device* d, const char* compute_name, const char* function) : device(d), compute(compute_name) {
    image = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 1, 3);
    constants = cs_constants(4, 1, nullptr);
    p = cs_image_input(image);
    cs_define(compute, function);
  }
  ~CsReadRig() {
    if (path) destroy_path(path);
    undefine_compute(cs_id(compute));
    destroy_input_buffer(constants);
    destroy_input_buffer(p);
    device->destroy_image(image);
  }
  CsReadRig(const CsReadRig&) = delete;
  CsReadRig& operator=(const CsReadRig&) = delete;

  void bind(const char* block, InputBuffer data) {
    if (path) destroy_path(path);
    path = create_path();
    cs_add_layer(path, "read", compute,
                 {{"TestConstants", "constants", constants}, {block, "data", data}, {"TestCompTex", "p", p}});
  }
  // The four pixels (16 bytes), false when the read-back is short.
  bool run(u8 out[16]) {
    cs_run(path);
    CsPixels px(device, image, 16);
    if (!px.bytes) return false;
    memcpy(out, px.bytes, 16);
    return true;
  }
};

struct CsPackElement {
  f32 scale;
  f32 color[4];
};
static_assert(sizeof(CsPackElement) == 20);

bool cs_within(u8 v, i32 lo, i32 hi) { return v >= lo && v <= hi; }

void cs_packed_layout(Device* device) {
  CsReadRig rig(device, "render suite pack read", "TestPackRead");
  InputBuffer data = cs_buffer("TestPackA", "data", 2, 0);
  i32 stride = input_buffer_stride(data), packed = input_buffer_packed_stride(data), count = input_buffer_count(data);
  bool sizes_ok = stride >= 32 && packed == 20 && count == 2;
  if (!sizes_ok)
    spdlog::error("  input_buffer/packed_stride: packed {} (sizeof {}), gpu stride {}, count {}. a `float` then a `float4` "
                  "is 20 bytes packed and pads to 32 on the gpu, so these must differ\n",
                  packed, sizeof(CsPackElement), stride, count);
  EXPECT("input_buffer/packed_stride", sizes_ok);
  bool field_ok = input_buffer_field_size(data, cs_id("data.color")) == 16 &&
                  input_buffer_field_size(data, cs_id("data.scale")) == 4;
  if (!field_ok) spdlog::error("  input_buffer/field_size: a float4 field is 16 packed bytes and a float is 4\n");
  EXPECT("input_buffer/field_size", field_ok);

  const CsPackElement first[2] = {{1, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}};
  const CsPackElement second[2] = {{1, {0, 0, 1, 1}}, {0.5f, {1, 1, 1, 1}}};
  bool wrote_first = input_buffer_set_elements(data, first, 40, 0, 2);
  bool resized = input_buffer_resize(data, 4);
  bool count_ok = resized && input_buffer_count(data) == 4;
  if (!count_ok)
    spdlog::error("  input_buffer/resize: resize returned {} and the count is {}, wanted 4\n", resized,
                  input_buffer_count(data));
  EXPECT("input_buffer/resize_count", count_ok);
  bool wrote_second = input_buffer_set_elements(data, second, 40, 2, 2);
  bool past_end = input_buffer_set_elements(data, second, 40, 3, 2);
  f32 many[10] = {};
  bool too_many = input_buffer_set_range(data, cs_id("data.color"), many, 40, 0, 99);
  bool refused = !past_end && !too_many;
  if (!refused) spdlog::error("  input_buffer/range_refused: a write running past the last element was accepted\n");
  EXPECT("input_buffer/range_refused", refused);

  rig.bind("TestPackA", data);
  u8 px[16] = {};
  bool read = rig.run(px);
  bool expanded = wrote_first && wrote_second && read && px[0] > 200 && px[1] <= 49 && px[5] > 200 && px[4] <= 49 &&
                  px[10] > 200 && px[8] <= 49;
  if (!expanded)
    spdlog::error("  input_buffer/set_elements: wanted red, green, blue in the first three slots, got ({},{},{}) ({},{},{}) "
                  "({},{},{}). a packed cpu array landing flat would put element 1's `scale` inside element 0's `color`\n",
                  px[0], px[1], px[2], px[4], px[5], px[6], px[8], px[9], px[10]);
  EXPECT("input_buffer/set_elements", expanded);
  bool survived = read && px[0] > 200 && px[5] > 200;
  if (!survived)
    spdlog::error("  input_buffer/resize_keeps_contents: the two elements written before the resize did not survive it\n");
  EXPECT("input_buffer/resize_keeps_contents", survived);
  bool scaled = read && cs_within(px[12], 101, 159);
  if (!scaled) spdlog::error("  input_buffer/element_fields: slot 3 is white at scale 0.5, wanted about 128, got {}\n", px[12]);
  EXPECT("input_buffer/element_fields", scaled);

  const f32 colors[16] = {0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1};
  const f32 ones[4] = {1, 1, 1, 1};
  bool colors_ok = input_buffer_set_range(data, cs_id("data.color"), colors, 64, 0, 4);
  bool scales_ok = colors_ok && input_buffer_set_range(data, cs_id("data.scale"), ones, 16, 0, 4);
  read = rig.run(px);
  bool field_range = colors_ok && scales_ok && read && px[2] > 200 && px[6] > 200 && px[8] > 200 && px[12] > 200 &&
                     px[14] < 50;
  if (!field_range)
    spdlog::error("  input_buffer/set_field: wanted blue, blue, red, red across four elements, got ({},{},{}) ({},{},{}) "
                  "({},{},{}) ({},{},{})\n",
                  px[0], px[1], px[2], px[4], px[5], px[6], px[8], px[9], px[10], px[12], px[13], px[14]);
  EXPECT("input_buffer/set_field", field_range);
  destroy_input_buffer(data);
}

struct CsArrayElement {
  f32 weights[4];
  f32 tint[4];
};
static_assert(sizeof(CsArrayElement) == 32);

void cs_array_fields(Device* device) {
  CsReadRig rig(device, "render suite array read", "TestArrayRead");
  InputBuffer data = cs_buffer("TestArrayBlock", "data", 4, 0);
  i32 packed = input_buffer_packed_stride(data), element = input_buffer_element_size(data),
      stride = input_buffer_stride(data);
  bool b_sizes = element >= 80 && packed == 32 && stride >= element;
  if (!b_sizes)
    spdlog::error("  input_buffer/array_stride: packed {} (sizeof {}), element_size {}, stride {}. a `float[4]` is 16 bytes "
                  "packed and strides at 16 per entry on the gpu, so one element is 32 packed and at least 80 on the gpu\n",
                  packed, sizeof(CsArrayElement), element, stride);
  EXPECT("input_buffer/array_stride", b_sizes);
  bool weights_field = input_buffer_field_size(data, cs_id("data.weights")) == 16;
  if (!weights_field) spdlog::error("  input_buffer/array_field_size: a `float[4]` field is 16 packed bytes\n");
  EXPECT("input_buffer/array_field_size", weights_field);

  CsArrayElement all[4];
  for (CsArrayElement& e : all) e = CsArrayElement{{0.25f, 0.5f, 0.75f, 1.0f}, {1, 1, 1, 1}};
  bool full = input_buffer_set_elements(data, all, 128, 0, 4);
  bool short_all = input_buffer_set_elements(data, all, 96, 0, 4);
  f32 eight[2] = {1, 1};
  bool short_tint = input_buffer_set_range(data, cs_id("data.tint"), eight, 8, 0, 4);
  bool short_refused = !short_all && !short_tint;
  if (!short_refused) spdlog::error("  input_buffer/size_refused: fewer bytes than the element count claims was accepted\n");
  EXPECT("input_buffer/size_refused", short_refused);

  rig.bind("TestArrayBlock", data);
  u8 px[16] = {};
  bool read = rig.run(px);
  bool array_ok = full && read && cs_within(px[0], 52, 76) && cs_within(px[4], 116, 140) && cs_within(px[8], 179, 203) &&
                  cs_within(px[12], 243, 255);
  if (!array_ok)
    spdlog::error("  input_buffer/array_field: element n reads weights[n], so the four pixels should ramp 64,128,191,255. "
                  "got {},{},{},{}. a packed `float[4]` copied flat lands every entry inside the first one's gpu slot\n",
                  px[0], px[4], px[8], px[12]);
  EXPECT("input_buffer/array_field", array_ok);

  const f32 ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  bool wrote = input_buffer_set_range(data, cs_id("data.weights"), ones, 32, 2, 2);
  read = rig.run(px);
  bool offset_ok = wrote && read && cs_within(px[0], 52, 76) && cs_within(px[4], 116, 140) &&
                   cs_within(px[8], 243, 255) && cs_within(px[12], 243, 255);
  if (!offset_ok)
    spdlog::error("  input_buffer/set_field_at_offset: only elements 2 and 3 were rewritten, so the ramp should become "
                  "64,128,255,255. got {},{},{},{}\n",
                  px[0], px[4], px[8], px[12]);
  EXPECT("input_buffer/set_field_at_offset", offset_ok);

  bool shrunk = input_buffer_resize(data, 2);
  bool shrunk_ok = shrunk && input_buffer_count(data) == 2;
  if (!shrunk_ok)
    spdlog::error("  input_buffer/resize_shrink: resize to 2 returned {} and the count is {}\n", shrunk,
                  input_buffer_count(data));
  EXPECT("input_buffer/resize_shrink", shrunk_ok);
  const f32 two_wide[4] = {};
  i32 w = 2, h = 1;
  u8 bytes[32] = {};
  memcpy(bytes, &w, 4);
  memcpy(bytes + 4, &h, 4);
  memcpy(bytes + 16, two_wide, 16);
  input_buffer_set_data(rig.constants, bytes, 32, (u32)-1);
  rig.bind("TestArrayBlock", data);
  read = rig.run(px);
  bool shrink_kept = read && cs_within(px[0], 52, 76) && cs_within(px[4], 116, 140);
  if (!shrink_kept)
    spdlog::error("  input_buffer/resize_shrink_keeps: the two surviving elements should still read 64,128. got {},{}\n",
                  px[0], px[4]);
  EXPECT("input_buffer/resize_shrink_keeps", shrink_kept);
  destroy_input_buffer(data);
}

void cs_gpu_only(Device* device) {
  CsReadRig rig(device, "render suite gpu read", "TestPackRead");
  InputBuffer data = cs_buffer("TestPackA", "data", 4, BufferUsage::gpu);
  cs_define("render suite gpu write", "TestPackWrite");
  RenderPath write = create_path();
  cs_add_layer(write, "write", "render suite gpu write",
               {{"TestConstants", "constants", rig.constants}, {"TestPackA", "data", data}});
  rig.bind("TestPackA", data);
  cs_run(write);
  u8 px[16] = {};
  bool read = rig.run(px);
  bool written = read && px[0] > 200 && px[12] > 200;
  if (!written)
    spdlog::error("  input_buffer/gpu_written: the compute write did not land, got {},{},{},{}\n", px[0], px[4], px[8], px[12]);
  EXPECT("input_buffer/gpu_written", written);
  bool grew = input_buffer_resize(data, 6);
  bool grew_ok = grew && input_buffer_count(data) == 6;
  if (!grew_ok)
    spdlog::error("  input_buffer/resize_gpu: resize returned {} and the count is {}\n", grew, input_buffer_count(data));
  EXPECT("input_buffer/resize_gpu", grew_ok);
  rig.bind("TestPackA", data);
  read = rig.run(px);
  bool zeroed = read && px[0] <= 29 && px[4] <= 29 && px[8] <= 29 && px[12] <= 29;
  if (!zeroed)
    spdlog::error("  input_buffer/resize_gpu_zeroed: a `BufferUsage::gpu` buffer has no cpu copy to carry over, so it is "
                  "documented as coming back zeroed. got {},{},{},{}\n",
                  px[0], px[4], px[8], px[12]);
  EXPECT("input_buffer/resize_gpu_zeroed", zeroed);
  destroy_path(write);
  undefine_compute(cs_id("render suite gpu write"));
  destroy_input_buffer(data);
}

// The older definition of the TestPackA block: `color`, a dropped field, then `scale`.
constexpr char kCsOlderPackA[] =
    "block = {\n"
    "  block_class = \"TestPackA\"\n"
    "  fields = [\n"
    "    { name = \"color\" type = \"float4\" }\n"
    "    { name = \"dropped\" type = \"float32\" }\n"
    "    { name = \"scale\" type = \"float32\" }\n"
    "  ]\n"
    "}";
static_assert(sizeof(kCsOlderPackA) - 1 == 177);

blocks::BlockFieldValue cs_f32(f32 v) {
  blocks::BlockFieldValue out;
  out.type = blocks::BlockFieldType::float32;
  out.as.float32 = v;
  return out;
}

blocks::BlockFieldValue cs_f4(f32 r, f32 g, f32 b, f32 a) {
  blocks::BlockFieldValue out;
  out.type = blocks::BlockFieldType::float4;
  out.as.f32vec4 = {r, g, b, a};
  return out;
}

struct CsInstance {
  f32 scale;
  f32 color[4];
};

void cs_fill_block(blocks::BlockStruct block, const CsInstance (&rows)[4]) {
  i32 scale = blocks::get_field_index(block, cs_id("scale")), color = blocks::get_field_index(block, cs_id("color"));
  for (u32 i = 0; i < 4; ++i) {
    blocks::BlockInstance inst = blocks::add(block, i + 1, 0);
    blocks::field_set_value(block, inst, scale, 0, cs_f32(rows[i].scale));
    blocks::field_set_value(block, inst, color, 0, cs_f4(rows[i].color[0], rows[i].color[1], rows[i].color[2], rows[i].color[3]));
  }
}

void cs_blocks_from_input(Device* device) {
  CsReadRig rig(device, "render suite block read", "TestPackRead");
  InputBuffer data = cs_buffer("TestPackA", "data", 4, 0);
  ID32 pack = cs_id("TestPackA");
  ID32 type = block_define_from_input(kTestsLibrary, pack);
  blocks::BlockStruct block = type ? blocks::create(type) : blocks::BlockStruct(0);
  i32 fields = blocks::valid_block(block) ? blocks::field_count(block) : -1;
  if (fields != 2) {
    spdlog::error("  blocks/define_from_input: TestPackA has `scale` and `color`, so the derived block should have 2 "
                  "fields, got {}\n",
                  fields);
    bool defined = false, named = false, same_stride = false, cached = false;
    EXPECT("blocks/define_from_input", defined);
    spdlog::error("  blocks/field_shape: the derived fields should be `scale` float32 then `color` float4, in that order\n");
    EXPECT("blocks/field_shape", named);
    spdlog::error("  blocks/packed_agrees: the derived block describes the same 20 packed bytes the buffer wants\n");
    EXPECT("blocks/packed_agrees", same_stride);
    spdlog::error("  blocks/define_is_cached: asking twice should name the same definition\n");
    EXPECT("blocks/define_is_cached", cached);
    if (blocks::valid_block(block)) blocks::destroy(block);
    destroy_input_buffer(data);
    return;
  }
  bool defined = true;
  EXPECT("blocks/define_from_input", defined);
  bool named = blocks::field_name(block, 0) == cs_id("scale") &&
               blocks::field_type(block, 0) == blocks::BlockFieldType::float32 &&
               blocks::field_name(block, 1) == cs_id("color") && blocks::field_type(block, 1) == blocks::BlockFieldType::float4;
  if (!named)
    spdlog::error("  blocks/field_shape: the derived fields should be `scale` float32 then `color` float4, in that order\n");
  EXPECT("blocks/field_shape", named);
  bool same_stride = input_buffer_packed_stride(data) == 20;
  if (!same_stride)
    spdlog::error("  blocks/packed_agrees: the derived block describes the same 20 packed bytes the buffer wants\n");
  EXPECT("blocks/packed_agrees", same_stride);
  bool cached = block_define_from_input(kTestsLibrary, pack) == type;
  if (!cached) spdlog::error("  blocks/define_is_cached: asking twice should name the same definition\n");
  EXPECT("blocks/define_is_cached", cached);

  const CsInstance rows[4] = {{1, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}, {1, {0, 0, 1, 1}}, {0.5f, {1, 1, 1, 1}}};
  cs_fill_block(block, rows);
  bool instances_ok = blocks::instance_count(block) == 4;
  EXPECT("blocks/instances", instances_ok);
  i32 wrote = input_buffer_from_block(data, block, 0, -1);
  bool ranged = input_buffer_from_block(data, block, 1, 2) == 2 && input_buffer_from_block(data, block, 2, -1) == 2 &&
                input_buffer_from_block(data, block, 0, 4) == kBlockRangeOutside &&
                input_buffer_from_block(data, block, 3, 1) == kBlockRangeOutside;
  if (!ranged)
    spdlog::error("  blocks/instance_range: 1..2 and 2..-1 are two instances each, and 0..4 or 3..1 are out of range\n");
  EXPECT("blocks/instance_range", ranged);
  bool wrote_ok = wrote == 4;
  if (!wrote_ok) spdlog::error("  blocks/to_buffer: wanted 4 elements written, got {} ({})\n", wrote, block_result_text(wrote));
  EXPECT("blocks/to_buffer", wrote_ok);
  i32 wrong = input_buffer_from_block(rig.p, block, 0, -1);
  bool refused_ok = wrong == kBlockOtherInput;
  if (!refused_ok)
    spdlog::error("  blocks/wrong_buffer_refused: writing a TestPackA block into a TestCompTex buffer returned {}\n", wrong);
  EXPECT("blocks/wrong_buffer_refused", refused_ok);

  rig.bind("TestPackA", data);
  u8 px[16] = {};
  bool read = rig.run(px);
  bool landed = wrote == 4 && read && px[0] >= 201 && px[1] <= 49 && px[5] >= 201 && px[4] <= 49 && px[10] >= 201 &&
                px[8] <= 49 && cs_within(px[12], 101, 159);
  if (!landed)
    spdlog::error("  blocks/round_trip: four block instances written straight to the gpu should read red, green, blue, half "
                  "white. got ({},{},{}) ({},{},{}) ({},{},{}) ({},{},{})\n",
                  px[0], px[1], px[2], px[4], px[5], px[6], px[8], px[9], px[10], px[12], px[13], px[14]);
  EXPECT("blocks/round_trip", landed);

  // A block made from an older definition of the type moves to the layout the input gives.
  ID32 name = input_block_type_name(kTestsLibrary, pack);
  blocks::define(name, kCsOlderPackA, sizeof(kCsOlderPackA) - 1);
  blocks::BlockStruct older = blocks::create(name);
  const CsInstance moved_rows[4] = {{0.5f, {1, 1, 1, 1}}, {1, {0, 0, 1, 1}}, {1, {0, 1, 0, 1}}, {1, {1, 0, 0, 1}}};
  cs_fill_block(older, moved_rows);
  bool moved_ok = block_define_from_input(kTestsLibrary, pack) == type && blocks::move_to_current_layout(older);
  if (!moved_ok)
    spdlog::error("  blocks/moved_to_input: a block made from an older def should move to the def the shader input gives\n");
  EXPECT("blocks/moved_to_input", moved_ok);
  i32 wrote_moved = input_buffer_from_block(data, older, 0, -1);
  if (wrote_moved != 4)
    spdlog::error("  blocks/moved_to_buffer: wanted 4 elements written, got {} ({})\n", wrote_moved,
                  block_result_text(wrote_moved));
  EXPECT("blocks/moved_to_buffer", wrote_moved == 4);
  read = rig.run(px);
  bool moved_landed = wrote_moved == 4 && read && cs_within(px[0], 101, 159) && cs_within(px[1], 101, 159) &&
                      px[6] > 200 && px[4] <= 49 && px[9] > 200 && px[8] <= 49 && px[12] > 200 && px[13] < 50;
  if (!moved_landed)
    spdlog::error("  blocks/moved_round_trip: a moved block written to the gpu should read half white, blue, green, red. "
                  "got ({},{},{}) ({},{},{}) ({},{},{}) ({},{},{})\n",
                  px[0], px[1], px[2], px[4], px[5], px[6], px[8], px[9], px[10], px[12], px[13], px[14]);
  EXPECT("blocks/moved_round_trip", moved_landed);
  blocks::destroy(older);
  blocks::destroy(block);
  destroy_input_buffer(data);
}

// ---------------------------------------------------------------------------
// Instancing rows on the GPU: a plain store uploaded whole, groups whose buffers grow, a group
// with two blocks, and a flush that writes and syncs only the marked row.

struct SpanElem {
  f32 a[4];
  f32 b[4];
};
static_assert(sizeof(SpanElem) == 32);

constexpr SpanElem kSpanRows[4] = {{{0.5f, 0, 0, 0}, {0.5f, 0, 0, 1}},
                                   {{0, 0.5f, 0, 0}, {0, 0.5f, 0, 1}},
                                   {{0, 0, 0.5f, 0}, {0, 0, 0.5f, 1}},
                                   {{0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 1}}};
constexpr u8 kRed[4] = {255, 0, 0, 255}, kGreen[4] = {0, 255, 0, 255}, kBlue[4] = {0, 0, 255, 255},
             kYellow[4] = {255, 255, 0, 255}, kMagenta[4] = {255, 0, 255, 255};

// Reads the 4 x 1 image back against four colours; the first pixel that misses is logged.
bool cs_inst_pixels(Device* device, Image image, const u8* const (&expected)[4], const char* line) {
  CsPixels px(device, image, 16);
  if (!px.bytes) return false;
  for (i32 i = 0; i < 4; ++i) {
    const u8* q = px.at(i);
    for (i32 c = 0; c < 4; ++c)
      if (expected[i][c] == 255 ? q[c] < 245 : q[c] > 10) {
        spdlog::error(fmt::runtime(line), i, q[0], q[1], q[2], q[3]);
        return false;
      }
  }
  return true;
}

// A group on one "data" block (TestBulk, binding 0) or with an "extra" block (TestExtra, binding 1).
struct CsInstGroup {
  instancing::InstancedBasis basis;
  instancing::Group group;
  explicit CsInstGroup(Renderer* r, bool extra = false, bool inherit = false)
      : basis(r->_allocator), group(r->_allocator) {
    instancing::basis_add_block(basis, kTestsLibrary, cs_id("TestBulk"), cs_id("data"), 0);
    instancing::basis_schema(basis, 0).stride = 32;
    basis.blocks.items[0]->inherit = inherit;
    if (extra) {
      instancing::basis_add_block(basis, kTestsLibrary, cs_id("TestExtra"), cs_id("extra"), 1);
      instancing::basis_schema(basis, 1).stride = 16;
    }
    instancing::group_init(group, basis);
  }
  ~CsInstGroup() {
    instancing::group_clear(group);
    instancing::store_destroy(group.store);
    instancing::basis_clear(basis);
  }
  CsInstGroup(const CsInstGroup&) = delete;
  CsInstGroup& operator=(const CsInstGroup&) = delete;
  i32 add() { return instancing::store_dense(group.store, instancing::group_alloc_row(group)); }
  InputBuffer buffer(i32 block) const { return instancing::group_block_binding(group, block).buffer; }
};

// The target image, the parameter buffer (size 4 x 1) and the output buffer over it.
struct CsInstRig {
  Device* device;
  Image image = 0;
  InputBuffer constants = 0, p = 0;
  explicit CsInstRig(Device* d) : device(d) {
    image = suite::make_image(device, PixelFormat::rgba8Unorm, 4, 1, 3);
    constants = cs_constants(4, 1, nullptr);
    p = cs_image_input(image);
  }
  ~CsInstRig() {
    destroy_input_buffer(constants);
    destroy_input_buffer(p);
    device->destroy_image(image);
  }
  CsInstRig(const CsInstRig&) = delete;
  CsInstRig& operator=(const CsInstRig&) = delete;
};

void cs_inst_store_ssbo(Renderer* r) {
  CsInstRig rig(r->device);
  InputBuffer data = cs_buffer("TestBulk", "data", 4, 0);
  instancing::Store store(r->_allocator);
  instancing::store_add_payload(store, 32);
  for (i32 i = 0; i < 4; ++i) {
    const i32 dense = instancing::store_dense(store, instancing::store_alloc(store));
    memcpy(instancing::store_at(store, dense), &kSpanRows[i], 32);
  }
  input_buffer_set_data(data, instancing::store_at(store, 0), instancing::store_count(store) * 32, (u32)-1);
  cs_define("instancing gpu store", "TestBulkRead");
  RenderPath path = create_path();
  cs_add_layer(path, "store", "instancing gpu store",
               {{"TestConstants", "constants", rig.constants}, {"TestBulk", "data", data}, {"TestCompTex", "p", rig.p}});
  cs_run(path);
  const u8* const expected[4] = {kRed, kGreen, kBlue, kYellow};
  const bool ok = cs_inst_pixels(rig.device, rig.image, expected, "  instancing/gpu store ssbo: pixel[{}] = ({},{},{},{})\n");
  destroy_path(path);
  undefine_compute(cs_id("instancing gpu store"));
  destroy_input_buffer(data);
  VORN_CHECK("instancing", "gpu/store ssbo", ok);
  instancing::store_destroy(store);
}

// Rows added in two steps with an upload after each; `extra` adds the second block.
bool cs_inst_group_read(Renderer* r, bool extra, const char* line) {
  CsInstRig rig(r->device);
  CsInstGroup g(r, extra);
  for (i32 i = 0; i < 4; ++i) {
    const i32 dense = g.add();
    u8* row = instancing::store_at(g.group.store, dense, 0);
    if (extra) {
      memset(row, 0, 32);
      memcpy(row, kSpanRows[i].a, 16);
      memcpy(instancing::store_at(g.group.store, dense, 1), kSpanRows[i].b, 16);
    } else {
      memcpy(row, &kSpanRows[i], 32);
    }
    if (i == 1) instancing::group_upload(g.group);
  }
  instancing::group_upload(g.group);
  const char* compute = extra ? "instancing gpu blocks" : "instancing gpu grow";
  cs_define(compute, extra ? "TestBulkExtraRead" : "TestBulkRead");
  RenderPath path = create_path();
  if (extra)
    cs_add_layer(path, "group", compute,
                 {{"TestConstants", "constants", rig.constants}, {"TestBulk", "data", g.buffer(0)},
                  {"TestExtra", "extra", g.buffer(1)}, {"TestCompTex", "p", rig.p}});
  else
    cs_add_layer(path, "group", compute,
                 {{"TestConstants", "constants", rig.constants}, {"TestBulk", "data", g.buffer(0)},
                  {"TestCompTex", "p", rig.p}});
  cs_run(path);
  const u8* const expected[4] = {kRed, kGreen, kBlue, kYellow};
  const bool ok = g.group.buffer_capacity == 4 && cs_inst_pixels(rig.device, rig.image, expected, line);
  destroy_path(path);
  undefine_compute(cs_id(compute));
  return ok;
}

void cs_inst_flush_spans(Renderer* r) {
  CsInstRig rig(r->device);
  CsInstGroup g(r);
  for (i32 i = 0; i < 4; ++i) memcpy(instancing::store_at(g.group.store, g.add()), &kSpanRows[i], 32);
  instancing::group_upload(g.group);
  cs_define("instancing gpu flush", "TestBulkRead");
  RenderPath path = create_path();
  cs_add_layer(path, "flush", "instancing gpu flush",
               {{"TestConstants", "constants", rig.constants}, {"TestBulk", "data", g.buffer(0)},
                {"TestCompTex", "p", rig.p}});
  SlotCheck& live = slot_check();
  const SlotCheck saved = live;
  live = SlotCheck{};
  live.enabled = true;
  cs_run(path);
  const f32 grey[8] = {0.25f, 0.25f, 0.25f, 0, 0, 0, 0, 0};
  for (i32 row : {0, 1, 3}) memcpy(instancing::store_at(g.group.store, row), grey, 32);
  const f32 magenta[8] = {0.5f, 0, 0.5f, 0, 0.5f, 0, 0.5f, 1};
  memcpy(instancing::store_at(g.group.store, 2), magenta, 32);
  instancing::store_mark_row(g.group.store, 2);
  const ID32 written_plot = core::id32("render.input.written.frame"), synced_plot = core::id32("render.input.synced.frame");
  const bool plots = plot::initialized();
  if (plots) {
    plot::record(written_plot, 0);
    plot::record(synced_plot, 0);
  }
  auto latest = [&](ID32 id) { return plots ? plot::latest(id) : 0.0; };
  const f64 w0 = latest(written_plot);
  instancing::group_upload(g.group);
  const f64 written = latest(written_plot) - w0;
  const f64 w1 = latest(written_plot), s1 = latest(synced_plot);
  cs_run(path);
  const f64 submit_written = latest(written_plot) - w1;
  const f64 synced = latest(synced_plot) - s1;
  const SlotCheck check = live;
  live = saved;
  spdlog::info("vorn / render / tests / group flush spans wrote {} bytes, the submit wrote {} more, {} bytes synced, one "
               "row is {}\n",
               written, submit_written, synced, sizeof(SpanElem));
  spdlog::info("vorn / render / tests / slot check compared {} syncs, {} bytes, {} differ, {} unreadable\n", check.syncs.load(),
               check.bytes.load(), check.mismatched.load(), check.unreadable.load());
  const u8* const expected[4] = {kRed, kGreen, kMagenta, kYellow};
  const bool ok =
      cs_inst_pixels(rig.device, rig.image, expected, "  instancing/gpu group flush spans: pixel[{}] = ({},{},{},{})\n");
  destroy_path(path);
  undefine_compute(cs_id("instancing gpu flush"));
  VORN_CHECK("instancing", "gpu/group flush writes only the marked rows", written == (double)sizeof(SpanElem));
  VORN_CHECK("instancing", "gpu/group flush syncs exactly what was written since the last sync",
             synced == written + submit_written);
  VORN_CHECK("instancing", "gpu/group flush syncs less than a whole copy",
             synced >= (double)sizeof(SpanElem) && synced < (double)(4 * sizeof(SpanElem)));
  VORN_CHECK("instancing", "gpu/group flush spans read back at their offsets", ok);
  VORN_CHECK("instancing", "gpu/slots synced in the test were compared to their source", check.syncs > check.unreadable);
  VORN_CHECK("instancing", "gpu/every compared slot matches its source", check.mismatched == 0);
}

}  // namespace render_suite_compute

}}  // namespace VORN_UNIT

namespace vorn::render::suite {

void compute_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_compute;
  Device* device = r->device;
  const ZEDELibrary* lib = zede_library(kTestsLibrary);
  if (!lib) {
    spdlog::info("vorn / render / tests / compute - tests library not found, all compute tests skipped\n");
    return;
  }
  if (device->get_id() == cs_id("none")) {
    for (const char* check : {"compute/create_state", "compute/immediate_dispatch", "compute/immediate_cached",
                              "compute/write_texture_readback", "img/generate_mipmaps"})
      VORN_SKIP(kSuite, check, suite::kDeviceIsNone);
    return;
  }
  backend::RenderState cs = 0;
  device->create_compute_state(&cs, cs_key("TestStore"), lib);
  EXPECT("compute/create_state", cs != 0 && device->render_state_ready(cs));

  // An immediate dispatch binds nothing of its own, so what it leaves to check is that the
  // device found and ran the program without a warning or an error.
  auto quiet = [](const std::function<void()>& fn) { return vorn::test::count_problem_lines("", fn) == 0; };
  {
    EXPECT("compute/immediate_dispatch", quiet([&] { device->compute_dispatch(lib, cs_id("TestStore"), 1, 1, 1); }));
    EXPECT("compute/immediate_cached", quiet([&] {
             device->compute_dispatch(lib, cs_id("TestStore"), 1, 1, 1);
             device->compute_dispatch(lib, cs_id("TestStore"), 1, 1, 1);
           }));
  }
  {
    Image image = suite::make_image(device, PixelFormat::rgba8Unorm, 8, 8, 5);
    const ZEDELibrary* again = zede_library(kTestsLibrary);
    bool ok = again && device->valid_image(image) &&
              quiet([&] { device->compute_dispatch(again, cs_id("TestStore"), 1, 1, 1); });
    device->destroy_image(image);
    EXPECT("compute/write_texture_readback", ok);
  }
  {
    ImageDesc desc;
    make_image_desc(desc, PixelFormat::rgba8Unorm, 64, 64, 5);
    desc.levels = 2;
    Image image = 0;
    device->create_image(&image, desc);
    auto* level = (u8*)malloc(16384);
    memset(level, 128, 16384);
    device->image_replace(image, 0, 0, 64, 64, 0, 0, level, 16384);
    free(level);
    bool ok = quiet([&] { device->image_generate_mipmaps(image); }) && device->valid_image(image);
    EXPECT("img/generate_mipmaps", ok);
    device->destroy_image(image);
  }

  cs_layer_sections(device);
  cs_cube_stream(r);
  cs_packed_layout(device);
  cs_array_fields(device);
  cs_gpu_only(device);
  cs_blocks_from_input(device);
  cs_indirect(r);
  cs_persistence(device);
  cs_bulk_upload(device);
}

}  // namespace vorn::render::suite

namespace vorn::render::suite {

void instancing_gpu_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_compute;
  if (r->device->get_id() == cs_id("none") || !zede_library(kTestsLibrary)) return;
  cs_inst_store_ssbo(r);
  VORN_CHECK("instancing", "gpu/group grow",
             cs_inst_group_read(r, false, "  instancing/gpu group grow: pixel[{}] = ({},{},{},{})\n"));
  {
    CsInstGroup g(r, false, true);
    g.add();
    instancing::group_upload(g.group);
    const bool ok_unbound = g.buffer(0) != 0;
    if (!ok_unbound)
      spdlog::error("  instancing/gpu group unbound: flushed a clean group and the buffer is still null\n");
    VORN_CHECK("instancing", "gpu/group unbound", ok_unbound);
  }
  VORN_CHECK("instancing", "gpu/group blocks",
             cs_inst_group_read(r, true, "  instancing/gpu group blocks: pixel[{}] = ({},{},{},{})\n"));
  cs_inst_flush_spans(r);
}

}  // namespace vorn::render::suite
