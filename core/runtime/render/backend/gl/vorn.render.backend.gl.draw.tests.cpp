// "render.gl.draw": the OpenGL device's binding and draw commands and the checks before every
// draw, replayed through command buffers and queue submission. On the stand-in driver: the
// attribute format table, vertex streams and their locations, direct, indexed and indirect
// draws, vertex-range overruns, a refused state skipping one draw, input-buffer ranges,
// uploads and image inputs. On a real context: a triangle drawn into the window through the
// command buffers and read back, a format that differs from another only in slot 0 drawn with
// its own program, a scissored draw into an image, and the upload check.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/runtime/bind/vorn.gl.fake.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.gl.draw");

namespace gl_draw_tests {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
using gl_testing::FakeDevice;
using gl_testing::gl_clean;
using gl_testing::intern;
using gl_testing::Library;
using gl_testing::VertexArray;
using vorn::render::test::FieldSpec;

constexpr u32 kFloat2 = 14, kFloat4 = 16, kMatrix = 21, kUint4 = 12;

const char* const kTriangleVertex =
    "#version 450\nin vec2 v_in_position;\nvoid main() { gl_Position = vec4(v_in_position, 0.0, 1.0); }\n";
const char* const kGreenFragment = "#version 450\nout vec4 colour;\nvoid main() { colour = vec4(0.0, 1.0, 0.0, 1.0); }\n";

// Positions and a per-vertex colour, which the fragment stage writes.
const char* const kColourVertex =
    "#version 450\nin vec2 v_in_position;\nin vec4 v_in_colour;\nout vec4 colour_v;\n"
    "void main() { colour_v = v_in_colour; gl_Position = vec4(v_in_position, 0.0, 1.0); }\n";
const char* const kColourFragment =
    "#version 450\nin vec4 colour_v;\nout vec4 colour;\nvoid main() { colour = colour_v; }\n";

struct DrawLibrary {
  Library lib;
  explicit DrawLibrary(const char* name = "test: gl/draw", const char* vs = kTriangleVertex,
                       const char* fs = kGreenFragment)
      : lib{name, {gl_testing::fn("vs", vs), gl_testing::fn("fs", fs)}} {}
};

// A state whose attributes (name, format, stream, rate) fill slots 0, 1, ...; strides per stream;
// the attributes' offsets 0, 8, 16, ... unless given.
RenderState draw_state(DeviceGL& d, const DrawLibrary& l,
                       std::vector<std::tuple<const char*, u32, u32, u32>> attributes, std::vector<i16> strides,
                       std::vector<u32> offsets = {}) {
  RenderStateInfo info = gl_testing::state_info(l.lib.lib->id, "vs", "fs");
  for (size_t s = 0; s < attributes.size(); ++s) {
    VertexAttribute& a = info.format.attributes[s];
    a.name = std::get<0>(attributes[s]) ? intern(std::get<0>(attributes[s])) : 0;
    a.format = std::get<1>(attributes[s]);
    a.buffer = std::get<2>(attributes[s]);
    a.rate = std::get<3>(attributes[s]);
    a.offset = s < offsets.size() ? offsets[s] : 8 * (u32)s;
  }
  for (size_t s = 0; s < strides.size(); ++s) info.format.strides[s] = strides[s];
  info.desc.id = intern("test: gl/draw basis");
  return gl_testing::build(d, info, l.lib.lib);
}

CmdDraw direct(u64 first, u64 count, u64 instances, u32 primitive = 3) {
  CmdDraw c{};
  c.primitive = primitive;
  c.first = first, c.count = count, c.instance_count = instances;
  return c;
}

CmdDrawIndexed indexed(u64 count, u32 type, IndexBuffer buffer, u64 offset, u64 instances = 1) {
  CmdDrawIndexed c{};
  c.primitive = 3;
  c.count = count, c.index_type = type, c.index_buffer = buffer, c.offset = offset, c.instance_count = instances;
  return c;
}

// Blocks made by hand in one library, freed at the end of the scope.
struct DrawBlocks {
  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* lib = vorn::render::test::new_library(a, intern("test: gl/draw blocks"));
  ~DrawBlocks() { zede_library_free(a, lib); }
  ZEDEInputBlock* add(const char* name, std::initializer_list<FieldSpec> fields,
                      std::initializer_list<FieldSpec> images = {}) {
    ZEDEInputBlock* b = vorn::render::test::add_block(a, lib, name, fields);
    if (images.size()) {
      // The image members go into the same block under their own resource kind.
      std::string other = std::string(name) + " images";
      ZEDEInputBlock* imgs =
          vorn::render::test::add_block(a, lib, other.c_str(), images, core::id32("ImageAndSampler"));
      auto* list = vn::hash::get(imgs->fields, core::id32("ImageAndSampler"), (vn::Array<ZEDEBlockField*>*)nullptr);
      vn::hash::remove(imgs->fields, core::id32("ImageAndSampler"));
      vn::hash::set(b->fields, core::id32("ImageAndSampler"), list);
    }
    return b;
  }
};

InputBuffer input(DeviceGL& d, const ZEDEInputBlock* block, const char* name, u32 count, u32 usage) {
  InputBuffer h = 0;
  d.create_input_buffer(&h, block, InputBufferDesc{0, intern("test: gl/draw blocks"), block->name_id, intern(name),
                                                   count, usage});
  return h;
}

// ---------------------------------------------------------------------------
// Stand-in driver

void attribute_formats() {
  struct Case {
    u32 format;
    bool known;
    VertexAttributeGL want;
  };
  const Case cases[] = {
      {0, false, {}},
      {1, true, {1, gl::kUnsignedByte, true, false}},
      {4, true, {4, gl::kUnsignedByte, true, false}},
      {6, true, {2, gl::kInt, false, true}},
      {12, true, {4, gl::kUnsignedInt, false, true}},
      {13, true, {1, gl::kFloat, false, false}},
      {16, true, {4, gl::kFloat, false, false}},
      {19, true, {3, gl::kDouble, false, false}},
      {21, true, {4, gl::kFloat, false, false}},
      {22, false, {}},
  };
  for (const Case& c : cases) {
    VertexAttributeGL got{};
    bool known = gl_vertex_attribute(c.format, &got);
    EXPECT("format " + std::to_string(c.format),
           known == c.known && (!known || (got.components == c.want.components && got.type == c.want.type &&
                                           got.normalised == c.want.normalised && got.integer == c.want.integer)));
  }
}

// Every attribute format alone in slot 1 (after a float2 in slot 0), read from stream 1 at 12 of
// a stride of 88, the stream bound at 40; odd formats per instance: the pointer and divisor
// calls of the binding, every argument compared, the pointer's buffer offset (52) too. A matrix
// is four float4 columns 16 bytes apart at locations 1 to 4.
void attribute_pointer_calls() {
  struct Row {
    u32 format;
    const char* call;  // the pointer entry point
    u32 components, type;
    bool normalised;
  };
  const char* P = "glVertexAttribPointer";
  const char* I = "glVertexAttribIPointer";
  const Row rows[] = {
      {1, P, 1, 0x1401, true},   {2, P, 2, 0x1401, true},   {3, P, 3, 0x1401, true},   {4, P, 4, 0x1401, true},
      {5, I, 1, 0x1404, false},  {6, I, 2, 0x1404, false},  {7, I, 3, 0x1404, false},  {8, I, 4, 0x1404, false},
      {9, I, 1, 0x1405, false},  {10, I, 2, 0x1405, false}, {11, I, 3, 0x1405, false}, {12, I, 4, 0x1405, false},
      {13, P, 1, 0x1406, false}, {14, P, 2, 0x1406, false}, {15, P, 3, 0x1406, false}, {16, P, 4, 0x1406, false},
      {17, P, 1, 0x140a, false}, {18, P, 2, 0x140a, false}, {19, P, 3, 0x140a, false}, {20, P, 4, 0x140a, false},
      {21, P, 4, 0x1406, false},
  };
  FakeDevice f;
  DeviceGL& d = f.device;
  f.driver.offsets = true;
  DrawLibrary l;
  VertexBuffer vb = 0;
  std::vector<u8> bytes(1024);
  d.create_vertex_buffer(&vb, bytes.data(), (i32)bytes.size());
  const std::string bind = "glBindBuffer 0x8892 " + gl::fake::hex(d.buffers[vb].name);
  using gl::fake::hex;
  for (const Row& r : rows) {
    const u32 rate = r.format & 1;
    RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}, {"value", r.format, 1, rate}}, {8, 88}, {0, 12});
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s});
      create(cb, CmdSetVertexBuffer{vb, 40, 1, 1, BufferKind::vertex});
    });
    std::vector<std::string> want;
    for (u32 c = 0; c < (r.format == kMatrix ? 4u : 1u); ++c) {
      const std::string at = hex(1 + c), offset = hex(52 + 16 * c);
      if (r.call == I)
        want.push_back(std::string(I) + " " + at + " " + hex(r.components) + " " + hex(r.type) + " 0x58 " + offset);
      else
        want.push_back(std::string(P) + " " + at + " " + hex(r.components) + " " + hex(r.type) + " " +
                       hex(r.normalised) + " 0x58 " + offset);
      want.push_back("glVertexAttribDivisor " + at + " " + hex(rate));
    }
    i64 from = gl_testing::call_at(f.driver, bind);
    std::vector<std::string> got;
    for (i64 i = from + 1; from >= 0 && i < (i64)f.driver.calls.size(); ++i) {
      const std::string& c = f.driver.calls[(size_t)i];
      if (c.rfind("glVertexAttrib", 0) != 0) break;
      got.push_back(c);
    }
    EXPECT("format " + std::to_string(r.format) + " (" + vertex_attribute_format_name(r.format) +
               "): the binding's pointer and divisor calls",
           from >= 0 && got == want);
  }
}

// Every primitive through every draw form alone, with the index types and indirect forms: the
// one draw call each makes, every argument compared (first, counts, instances, index type and
// offset, indirect offset, draw count and stride).
void draw_calls_whole() {
  FakeDevice f;
  DeviceGL& d = f.device;
  f.driver.offsets = true;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  DrawBlocks blocks;
  ZEDEInputBlock* args = blocks.add("Args", {{"uint4", "a", 0}, {"uint", "b", 0}});
  InputBuffer ab = input(d, args, "args", 8, BufferUsage::storage);
  IndexBuffer ib = 0;
  std::vector<u8> bytes(64);
  d.create_index_buffer(&ib, bytes.data(), (i32)bytes.size());
  auto indirect = [ab](auto c, u64 offset, u64 count, u64 stride) {
    c.indirect.buffer = ab;
    c.indirect.offset = offset;
    c.indirect.draw_count = count;
    c.indirect.stride = stride;
    return c;
  };
  const char* const kDraws[] = {"glDrawArraysInstanced",     "glDrawElementsInstanced", "glDrawArraysIndirect",
                                "glMultiDrawArraysIndirect", "glDrawElementsIndirect",  "glMultiDrawElementsIndirect"};
  const char* const kModes[5] = {"0x0", "0x1", "0x3", "0x4", "0x5"};
  for (u32 p = 0; p < 5; ++p) {
    auto at = [p](CmdDrawIndexed c) {
      c.primitive = p;
      c.instance_count = 2;
      return c;
    };
    const std::string m = kModes[p];
    struct Form {
      const char* what;
      std::function<void(CommandBuffer*)> record;
      std::string call;
    };
    const Form forms[] = {
        {"direct", [&](CommandBuffer* cb) { create(cb, direct(5, 7, 3, p)); },
         "glDrawArraysInstanced " + m + " 0x5 0x7 0x3"},
        {"8-bit indices", [&](CommandBuffer* cb) { create(cb, at(indexed(9, 0, ib, 6))); },
         "glDrawElementsInstanced " + m + " 0x9 0x1401 0x6 0x2"},
        {"16-bit indices", [&](CommandBuffer* cb) { create(cb, at(indexed(9, 1, ib, 8))); },
         "glDrawElementsInstanced " + m + " 0x9 0x1403 0x8 0x2"},
        {"32-bit indices", [&](CommandBuffer* cb) { create(cb, at(indexed(9, 2, ib, 12))); },
         "glDrawElementsInstanced " + m + " 0x9 0x1405 0xc 0x2"},
        {"one indirect draw", [&](CommandBuffer* cb) { create(cb, indirect(direct(0, 3, 1, p), 48, 1, 0)); },
         "glDrawArraysIndirect " + m + " 0x30"},
        {"three indirect draws", [&](CommandBuffer* cb) { create(cb, indirect(direct(0, 3, 1, p), 16, 3, 24)); },
         "glMultiDrawArraysIndirect " + m + " 0x10 0x3 0x18"},
        {"one indexed indirect draw",
         [&](CommandBuffer* cb) { create(cb, indirect(at(indexed(3, 1, ib, 0)), 40, 1, 0)); },
         "glDrawElementsIndirect " + m + " 0x1403 0x28"},
        {"two indexed indirect draws",
         [&](CommandBuffer* cb) { create(cb, indirect(at(indexed(3, 2, ib, 0)), 8, 2, 0)); },
         "glMultiDrawElementsIndirect " + m + " 0x1405 0x8 0x2 0x14"},
    };
    for (const Form& form : forms) {
      f.driver.calls.clear();
      gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
        create(cb, CmdSetRenderState{s});
        form.record(cb);
      });
      std::vector<std::string> got;
      for (const std::string& c : f.driver.calls)
        for (const char* name : kDraws)
          if (c.rfind(std::string(name) + " ", 0) == 0) got.push_back(c);
      EXPECT("primitive " + std::to_string(p) + ", " + form.what + ": its one draw call",
             got == std::vector<std::string>{form.call});
    }
  }
}

void vertex_streams() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"transform", kMatrix, 0, 1}, {"position", kFloat4, 1, 0}, {"index", kUint4, 1, 0}},
                             {64, 32});
  VertexBuffer vb = 0;
  std::vector<u8> bytes(640);
  d.create_vertex_buffer(&vb, bytes.data(), (i32)bytes.size());
  u32 name = d.buffers[vb].name;
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s});
    create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
    create(cb, CmdSetVertexBuffer{vb, 32, 1, 2, BufferKind::vertex});
    create(cb, CmdSetVertexBuffer{vb, 0, 1, 1, BufferKind::vertex});
  });
  EXPECT("the buffer is bound as the array buffer",
         gl_testing::call_at(f.driver, "glBindBuffer 0x8892 " + gl::fake::hex(name)) >= 0);
  bool columns = true;
  for (u32 c = 0; c < 4; ++c)
    columns = columns && gl_testing::call_at(f.driver, "glVertexAttribPointer " + gl::fake::hex(c) + " 0x4 0x1406 0x0 0x40") >= 0 &&
              gl_testing::call_at(f.driver, "glVertexAttribDivisor " + gl::fake::hex(c) + " 0x1") >= 0;
  EXPECT("a per-instance matrix: four float4 columns at locations 0 to 3, divisor 1", columns);
  EXPECT("attribute slot 2 after a matrix in slot 0 is location 5, an integer pointer at its stream's stride",
         gl_testing::call_at(f.driver, "glVertexAttribIPointer 0x5 0x4 0x1405 0x20") >= 0 &&
             gl_testing::call_at(f.driver, "glVertexAttribDivisor 0x5 0x0") >= 0);
  EXPECT("attribute slot 1 is location 4, a float pointer",
         gl_testing::call_at(f.driver, "glVertexAttribPointer 0x4 0x4 0x1406 0x0 0x20") >= 0);
  EXPECT("without a draw the streams stay bound with their offsets",
         d.stream_sizes[0] == 640 && d.stream_sizes[1] == 640 && d.stream_offsets[1] == 0);

  // Streams stay bound until the next draw; dead handles and wrong input buffers bind nothing.
  DrawBlocks blocks;
  ZEDEInputBlock* block = blocks.add("Verts", {{"float4", "p", 0}});
  InputBuffer plain = input(d, block, "verts", 4, BufferUsage::storage);
  InputBuffer stream = input(d, block, "verts", 4, BufferUsage::storage | BufferUsage::vertex);
  vorn::test::LogCapture log(spdlog::level::err);
  f.driver.calls.clear();
  Queue* q = d.create_queue(0);
  CommandBuffer* cb = create_command_buffer(q);
  create(cb, CmdSetVertexBuffer{vb, 16, 3, 1, BufferKind::vertex});
  create(cb, CmdSetVertexBuffer{4242, 0, 4, 1, BufferKind::vertex});
  create(cb, CmdSetVertexBuffer{plain, 0, 5, 1, BufferKind::input});
  create(cb, CmdSetVertexBuffer{stream, 0, 6, 1, BufferKind::input});
  commit_command_buffer(cb);
  for (u64 i = 1; i + 1 < cb->commands.count; ++i) cb->commands.items[i]->handler(&d, cb, cb->commands.items[i]->payload(), 1);
  EXPECT("a vertex buffer's stream records its size and offset", d.stream_sizes[3] == 640 && d.stream_offsets[3] == 16);
  EXPECT("a dead handle binds nothing, silently", d.stream_sizes[4] == -1);
  EXPECT("an input buffer without the vertex usage: the line, no stream",
         d.stream_sizes[5] == -1 &&
             log.has("vorn / render / gl / set_vertex_buffer / input buffer is bound as a vertex stream but was not "
                     "created with `BufferUsage::vertex`\n"));
  InputBufferGL* sb = d.input_buffer(stream);
  EXPECT("an input buffer with it streams its element count x stride",
         d.stream_sizes[6] == (i64)sb->store.N * sb->store.stride && d.stream_sizes[6] > 0);
  vn::array::clear(q->buffers);
  vn::reset_linear(q->arena);
  d.destroy_queue(q);

  // A format with a gap: the program's locations and the stream's pointer agree on 1 for the
  // attribute in slot 2, and two locations are enabled.
  f.driver.log.clear();
  RenderState gap = draw_state(d, l, {{"position", kFloat4, 0, 0}, {nullptr, 0, 0, 0}, {"colour", kFloat4, 1, 0}},
                               {16, 16});
  EXPECT("the program binds the attribute after the gap to location 1",
         std::find(f.driver.log.begin(), f.driver.log.end(), "glBindAttribLocation 0x1 v_in_colour") !=
             f.driver.log.end());
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{gap});
    create(cb, CmdSetVertexBuffer{vb, 0, 1, 2, BufferKind::vertex});
  });
  EXPECT("the stream of attribute slot 2 points location 1, not 2",
         gl_testing::call_at(f.driver, "glVertexAttribPointer 0x1 0x4 0x1406 0x0 0x10") >= 0 &&
             std::none_of(f.driver.calls.begin(), f.driver.calls.end(),
                          [](const std::string& c) { return c.rfind("glVertexAttribPointer 0x2 ", 0) == 0; }));
}

void direct_draws_and_stale_states() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  VertexBuffer vb = 0;
  std::vector<u8> bytes(8 * 7);
  d.create_vertex_buffer(&vb, bytes.data(), (i32)bytes.size());
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s});
    create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
    create(cb, direct(0, 3, 0));
    create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
    create(cb, direct(0, 7, 4, 4));
    create(cb, direct(0, 0, 1));
  });
  EXPECT("3 vertices with 0 instances reach GL as they are",
         gl_testing::call_at(f.driver, "glDrawArraysInstanced 0x4 0x0 0x3 0x0") >= 0);
  EXPECT("a triangle strip of 7 with 4 instances", gl_testing::call_at(f.driver, "glDrawArraysInstanced 0x5 0x0 0x7 0x4") >= 0);
  EXPECT("a draw of no vertices makes no call", gl_testing::calls_named(f.driver, "glDrawArraysInstanced") == 2);
  bool none = true;
  for (i64 v : d.stream_sizes) none = none && v == -1;
  EXPECT("after the draws no stream is bound", none);

  // A refused state skips the next draw only; the one after draws with the previous state.
  vorn::test::LogCapture log(spdlog::level::err);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s});
    create(cb, CmdSetRenderState{9999});
    create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
    create(cb, direct(0, 3, 1));
    create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
    create(cb, direct(1, 3, 1));
  });
  EXPECT("the stale state's line", log.has("vorn / render / gl / error: render state 9999 is not a valid state"));
  EXPECT("the first draw after it is skipped, the second draws",
         gl_testing::calls_named(f.driver, "glDrawArraysInstanced") == 1 &&
             gl_testing::call_at(f.driver, "glDrawArraysInstanced 0x4 0x1 0x3 0x1") >= 0 && d.skip_draws == 0);
  EXPECT("with the previous program", d.current_program == d.state_program(s));

  // Values GL cannot take are refused with a line.
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, direct(0, 3, 1, 9));
    create(cb, direct(0, 0x80000000ull, 1));
  });
  EXPECT("an unknown primitive and a count beyond GL's range draw nothing",
         gl_testing::calls_named(f.driver, "glDrawArraysInstanced") == 0 && log.has("primitive 9 is not one of the five") &&
             log.has("is out of range, skipping"));
}

// A pass's depth clear without a stencil clear is made before the first draw that tests depth,
// once; without such a draw only a kept depth is cleared, at the pass's end.
void depth_clear_waits_for_a_depth_draw() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  VertexBuffer vb = 0;
  std::vector<u8> bytes(8 * 3);
  d.create_vertex_buffer(&vb, bytes.data(), (i32)bytes.size());
  DepthStencilDesc off, on;
  on.depth_test = 1;
  gl_cache().backbuffer_size[0] = 64, gl_cache().backbuffer_size[1] = 32;
  struct Case {
    const char* what;
    std::vector<i32> draws;  // each draw's depth test
    u32 store;
    bool stencil;
    i32 clears;       // glClear calls with the depth bit alone
    i32 draws_before; // draws made before the clear
  };
  const Case cases[] = {
      {"no draw, depth not kept: no clear", {}, (u32)StoreAction::dont_care, false, 0, 0},
      {"no draw, depth kept: cleared at the end", {}, (u32)StoreAction::store, false, 1, 0},
      {"draws without the depth test, depth not kept: no clear", {0, 0}, (u32)StoreAction::dont_care, false, 0, 0},
      {"draws without the depth test, depth kept: cleared after them", {0}, (u32)StoreAction::store, false, 1, 1},
      {"the first depth-tested draw clears, once", {0, 1, 1}, (u32)StoreAction::dont_care, false, 1, 1},
      {"a depth-tested first draw clears before it", {1}, (u32)StoreAction::store, false, 1, 0},
      {"with a stencil clear both clear at the pass's start", {0}, (u32)StoreAction::dont_care, true, 0, 0},
  };
  for (const Case& c : cases) {
    RenderPassInfo pass;
    pass.color[0].image = 1;
    pass.region[2] = 0.5f, pass.region[3] = 0.5f;
    pass.depth.load_action = (u32)LoadAction::clear;
    pass.depth.store_action = c.store;
    pass.depth.clear = 1.0;
    if (c.stencil) pass.stencil.load_action = (u32)LoadAction::clear;
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      RenderEncoder* re = create_render_encoder(cb, pass);
      create(cb, CmdSetRenderState{s});
      for (i32 test : c.draws) {
        create(cb, CmdSetDepthStencilState{test ? on : off});
        create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
        create(cb, direct(0, 3, 1));
      }
      end_render_encoder(re);
    });
    i64 clear = gl_testing::call_at(f.driver, "glClear 0x100");
    i32 before = 0;
    for (i64 i = 0; clear >= 0 && i < clear; ++i)
      before += f.driver.calls[(size_t)i].rfind("glDrawArraysInstanced ", 0) == 0 ? 1 : 0;
    bool together = !c.stencil || gl_testing::call_at(f.driver, "glClear 0x500") >= 0;
    EXPECT(std::string(c.what) + ": the clears and where they are",
           gl_testing::calls_named(f.driver, "glClear") - (c.stencil ? 1 : 0) == c.clears && before == c.draws_before &&
               together && gl_testing::calls_named(f.driver, "glDrawArraysInstanced") == (i32)c.draws.size() &&
               !d.depth_clear_pending);
    // A late clear covers the whole target and gives the pass its scissor back.
    if (clear >= 0 && !c.draws.empty()) {
      const i32* size = gl_cache().target_size;
      auto scissor = [](i32 x, i32 y, i32 w, i32 h) {
        return "glScissor " + gl::fake::hex((u64)x) + " " + gl::fake::hex((u64)y) + " " + gl::fake::hex((u64)w) + " " +
               gl::fake::hex((u64)h);
      };
      i32 w = (i32)(size[0] * 0.5 + 0.5), h = (i32)(size[1] * 0.5 + 0.5);
      i64 last = -1, next = -1;
      for (i64 i = 0; i < (i64)f.driver.calls.size(); ++i) {
        bool is = f.driver.calls[(size_t)i].rfind("glScissor ", 0) == 0;
        if (is && i < clear) last = i;
        if (is && i > clear && next < 0) next = i;
      }
      EXPECT(std::string(c.what) + ": the clear covers the target, then the pass's scissor is back",
             last >= 0 && next > clear && f.driver.calls[(size_t)last] == scissor(0, 0, size[0], size[1]) &&
                 f.driver.calls[(size_t)next] == scissor(0, size[1] - h, w, h));
    }
  }
}

// Counter plots defined for one scope (kept as they were when already defined), emptied first.
struct DrawPlots {
  std::vector<ID32> made;
  std::vector<ID32> ids;
  explicit DrawPlots(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      ID32 id = core::id32(n);
      ids.push_back(id);
      if (!plot::info(id, nullptr, nullptr, nullptr)) {
        plot::define(id, plot::kCounter, 60, core::id32("count"));
        made.push_back(id);
      }
      plot::clear(id);
    }
  }
  ~DrawPlots() {
    for (ID32 id : ids) plot::clear(id);
    for (ID32 id : made) plot::remove(id);
  }
};

void draw_plots() {
  if (!plot::initialized()) {
    vorn::test::skip(kSuite, "draw plots", "the plot module is not running", __FILE__, __LINE__);
    return;
  }
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  IndexBuffer ib = 0;
  std::vector<u8> bytes(64);
  d.create_index_buffer(&ib, bytes.data(), (i32)bytes.size());
  DrawPlots plots({"render.draws.frame", "render.tris.frame", "render.instanced.draws.frame"});
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s});
    create(cb, direct(0, 3, 0));
    create(cb, direct(0, 7, 4, 4));
    create(cb, indexed(12, 1, ib, 0, 2));
    create(cb, direct(0, 3, 1));
  });
  EXPECT("four draws", plot::latest(core::id32("render.draws.frame")) == 4.0);
  EXPECT("triangles: 1 for 3 vertices and no instances, 4 x 2 for 7 with 4, 2 x 4 for 12 indices with 2, 1 for 3 "
         "with 1",
         plot::latest(core::id32("render.tris.frame")) == 1.0 + 8.0 + 8.0 + 1.0);
  EXPECT("two of them instanced, not the one of one instance", plot::latest(core::id32("render.instanced.draws.frame")) == 2.0);
}

void vertex_range_checks() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat4, 0, 0}, {"offset", kFloat4, 1, 1}, {nullptr, 0, 2, 0}},
                             {32, 16, 16});
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{s}); });
  struct Case {
    const char* what;
    i64 sizes[3];
    i64 offsets[3];
    i64 first, count, instances;
    bool pass;
  };
  const Case cases[] = {
      {"100 from 20 at stride 32 fits 3,840 bytes exactly", {3840, -1, -1}, {0, 0, 0}, 20, 100, 1, true},
      {"the same bound at offset 16 does not", {3840, -1, -1}, {16, 0, 0}, 20, 100, 1, false},
      {"a per-instance stream counts instances, not the first vertex", {3840, 64, -1}, {0, 0, 0}, 20, 100, 4, true},
      {"and fails when there are more instances", {3840, 64, -1}, {0, 0, 0}, 20, 100, 5, false},
      {"no instances still need one", {3840, 0, -1}, {0, 0, 0}, 0, 3, 0, false},
      {"a stream nobody reads is not measured", {3840, -1, 1}, {0, 0, 0}, 20, 100, 1, true},
      {"a stream with nothing bound is not measured", {-1, -1, -1}, {0, 0, 0}, 20, 100, 1, true},
  };
  for (const Case& c : cases) {
    for (i32 i = 0; i < 3; ++i) d.stream_sizes[i] = c.sizes[i], d.stream_offsets[i] = c.offsets[i];
    EXPECT(c.what, d.check_vertex_ranges(c.first, c.count, c.instances) == c.pass);
    d.clear_bound_streams();
  }
  VertexBuffer vb = 0;
  std::vector<u8> bytes(3840);
  d.create_vertex_buffer(&vb, bytes.data(), (i32)bytes.size());
  vorn::test::LogCapture log(spdlog::level::debug);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetVertexBuffer{vb, 16, 0, 0, BufferKind::vertex});
    create(cb, direct(20, 100, 1));
    create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
    create(cb, direct(20, 100, 1));
  });
  EXPECT("an overrun: two lines naming the slot, its attribute, the bytes and the state",
         log.has("vorn / render / gl / slot 0 (`position`) needs 3856 bytes for 100 verts from 20 at stride 32, buffer "
                 "has 3840 - bailing draw\n") &&
             log.has("vorn / render / gl / basis `test: gl/draw basis` format `<unknown>` vert `vs` frag `fs`\n"));
  EXPECT("the overrun draw is skipped, the fitting one drawn",
         gl_testing::calls_named(f.driver, "glDrawArraysInstanced") == 1 &&
             gl_testing::call_at(f.driver, "glDrawArraysInstanced 0x4 0x14 0x64 0x1") >= 0);

  // A per-instance stream of exactly one element: one instance draws, two would read past it.
  VertexBuffer one = 0;
  std::vector<u8> element(16);
  d.create_vertex_buffer(&one, element.data(), (i32)element.size());
  for (u64 instances : {1u, 2u}) {
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s});
      create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
      create(cb, CmdSetVertexBuffer{one, 0, 1, 1, BufferKind::vertex});
      create(cb, direct(0, 3, instances));
    });
    bool drawn = gl_testing::call_at(f.driver, "glDrawArraysInstanced 0x4 0x0 0x3 " + gl::fake::hex(instances)) >= 0;
    bool refused = log.has("slot 1 (`offset`) needs 32 bytes");
    EXPECT(instances == 1 ? "a per-instance stream of one element draws one instance"
                          : "and refuses two with the overrun line",
           instances == 1 ? drawn && !refused : !drawn && refused);
  }

  // A stream bound at slot 16, past the sixteen, is not recorded over stream 0's offset.
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s});
    create(cb, CmdSetVertexBuffer{vb, 0, 0, 0, BufferKind::vertex});
    create(cb, CmdSetVertexBuffer{one, 0, 16, 1, BufferKind::vertex});
    create(cb, direct(20, 100, 1));
  });
  EXPECT("a stream at slot 16 leaves stream 0 as bound: 100 from 20 still fit",
         gl_testing::call_at(f.driver, "glDrawArraysInstanced 0x4 0x14 0x64 0x1") >= 0);

  // The last stream slot is measured as the first is.
  std::vector<i16> strides(16, 0);
  strides[15] = 16;
  RenderState last = draw_state(d, l, {{"position", kFloat4, 15, 0}}, strides);
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{last}); });
  for (i64 size : {48, 32}) {
    d.stream_sizes[15] = size, d.stream_offsets[15] = 0;
    EXPECT(size == 48 ? "stream 15: three vertices fit 48 bytes" : "stream 15: and not 32",
           d.check_vertex_ranges(0, 3, 1) == (size == 48));
    d.clear_bound_streams();
  }
}

void indexed_draws() {
  FakeDevice f;
  DeviceGL& d = f.device;
  IndexBuffer ib = 0;
  std::vector<u8> bytes(64);
  d.create_index_buffer(&ib, bytes.data(), (i32)bytes.size());
  struct Case {
    const char* what;
    u32 type;
    u64 count, offset;
    bool drawn;
    const char* line;
  };
  const Case cases[] = {
      {"36 16-bit indices at 8 need 80 of 64 bytes", 1, 36, 8, false,
       "vorn / render / gl / index buffer needs 80 bytes for 36 indices, has 64 - bailing draw\n"},
      {"36 8-bit indices at 8 need 44", 0, 36, 8, true, nullptr},
      {"14 32-bit indices at 8 need 64, exactly all", 2, 14, 8, true, nullptr},
      {"15 of them do not fit", 2, 15, 8, false,
       "vorn / render / gl / index buffer needs 68 bytes for 15 indices, has 64 - bailing draw\n"},
  };
  for (const Case& c : cases) {
    vorn::test::LogCapture log(spdlog::level::debug);
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, indexed(c.count, c.type, ib, c.offset)); });
    bool drawn = gl_testing::calls_named(f.driver, "glDrawElementsInstanced") == 1;
    EXPECT(c.what, drawn == c.drawn && (!c.line || log.has(c.line)));
  }
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, indexed(36, 0, ib, 8, 3)); });
  EXPECT("the call: primitive, count, GL index type, instances; the element buffer unbound after",
         gl_testing::call_at(f.driver, "glDrawElementsInstanced 0x4 0x24 0x1401 0x3") >= 0 &&
             gl_testing::call_at(f.driver, "glBindBuffer 0x8893 0x0", gl_testing::call_at(f.driver, "glDrawElementsInstanced 0x4 0x24 0x1401 0x3")) > 0);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, indexed(3, 1, 4242, 0));
    create(cb, indexed(3, 5, ib, 0));
  });
  EXPECT("a dead index buffer or an unknown index type draws nothing",
         gl_testing::calls_named(f.driver, "glDrawElementsInstanced") == 0);
  for (u32 type : {3u, 4u}) {
    vorn::test::LogCapture log(spdlog::level::err);
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, indexed(3, type, ib, 0)); });
    EXPECT("index type " + std::to_string(type) + ", past the three: the line, no draw",
           log.has("vorn / render / gl / draw_indexed / primitive 3 or index type " + std::to_string(type) +
                   " is unknown, skipping\n") &&
               gl_testing::calls_named(f.driver, "glDrawElementsInstanced") == 0);
  }
}

// On a CPU rasteriser, an instanced draw of one quad (four vertices, six indices) on a program
// with `vn_quad_rows` is drawn as one list of quads: its stream repeated once a quad from the
// buffer's kept copy, indices 4q + the quad's, the program told to take the instance from the
// vertex index. Anything else draws instanced.
void quad_lists() {
  FakeDevice f;
  DeviceGL& d = f.device;
  d.quad_lists = true;
  f.driver.uniform_locations["vn_quad_rows"] = 7;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  RenderState per_instance = draw_state(d, l, {{"position", kFloat2, 0, 1}}, {8});
  std::vector<i16> strides(16, 0);
  strides[15] = 8;
  RenderState last_stream = draw_state(d, l, {{"position", kFloat2, 15, 0}}, strides);
  RenderState past_streams = draw_state(d, l, {{"position", kFloat2, 0, 0}, {"uv", kFloat2, 16, 0}}, {8});
  f.driver.uniform_locations.clear();
  DrawLibrary other("test: gl/draw no rows");
  RenderState no_rows = draw_state(d, other, {{"position", kFloat2, 0, 0}}, {8});
  const u16 quad[6] = {0, 1, 2, 2, 1, 3}, strip[6] = {0, 1, 2, 3, 4, 5};
  std::vector<u8> corners(32), more(8), large(264);
  VertexBuffer vb = 0, small = 0, big = 0;
  IndexBuffer ib = 0, ib_strip = 0;
  d.create_vertex_buffer(&vb, corners.data(), 32);
  d.create_vertex_buffer(&small, corners.data(), 24);
  d.create_vertex_buffer(&big, large.data(), (i32)large.size());
  d.create_index_buffer(&ib, quad, sizeof(quad));
  d.create_index_buffer(&ib_strip, strip, sizeof(strip));
  auto draw = [&](RenderState state, VertexBuffer v, IndexBuffer i, u64 instances, u32 stream = 0) {
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{state});
      create(cb, CmdSetVertexBuffer{v, 0, stream, 0, BufferKind::vertex});
      create(cb, indexed(6, 1, i, 0, instances));
    });
  };
  const std::string listed = "glDrawElementsInstanced 0x4 0x12 0x1405 0x1";  // 18 32-bit indices, once
  const std::string instanced = "glDrawElementsInstanced 0x4 0x6 0x1403 0x3";
  draw(s, vb, ib, 3);
  i64 at = gl_testing::call_at(f.driver, listed);
  i64 rows = gl_testing::call_at(f.driver, "glUniform1i 0x7 0x1");
  EXPECT("three instances of the quad: one draw of 18 indices after vn_quad_rows set to 1",
         at > 0 && rows >= 0 && rows < at && gl_testing::calls_named(f.driver, "glDrawElementsInstanced") == 1);
  i64 made = gl_testing::call_at(f.driver, "glBufferData 0x8892 0x800 0x88e4");
  i64 pointed = gl_testing::call_at(f.driver, "glVertexAttribPointer 0x0 0x2 0x1406 0x0 0x8", made);
  EXPECT("64 quads of the stream and of the indices are made from the kept copies, read back from nothing",
         made > 0 && gl_testing::call_at(f.driver, "glBufferData 0x8893 0x600 0x88e4") >= 0 &&
             gl_testing::calls_named(f.driver, "glGetBufferSubData") == 0);
  EXPECT("the position is pointed again, into the repeated stream, before the draw", pointed > made && pointed < at);
  draw(s, vb, ib, 5);
  EXPECT("the next draw makes nothing again",
         gl_testing::call_at(f.driver, "glDrawElementsInstanced 0x4 0x1e 0x1405 0x1") >= 0 &&
             gl_testing::calls_named(f.driver, "glBufferData") == 0 &&
             gl_testing::calls_named(f.driver, "glUniform1i") == 0);
  d.vertex_buffer_update(vb, (const char*)more.data(), 8, 0, 8);
  draw(s, vb, ib, 5);
  EXPECT("a written stream is made again, at its size",
         gl_testing::call_at(f.driver, "glBufferData 0x8892 0x800 0x88e4") >= 0 &&
             gl_testing::calls_named(f.driver, "glBufferData") == 1);
  // Contents replaced whole are kept too: the list is made again from them, not given up.
  d.vertex_buffer_replace(vb, (const char*)corners.data(), 32);
  draw(s, vb, ib, 5);
  EXPECT("a replaced stream is made again and still drawn as one list",
         gl_testing::call_at(f.driver, "glBufferData 0x8892 0x800 0x88e4") >= 0 &&
             gl_testing::call_at(f.driver, "glDrawElementsInstanced 0x4 0x1e 0x1405 0x1") >= 0);
  draw(s, vb, ib, 65);
  EXPECT("one quad more than made: the stream and indices made again for twice as many",
         gl_testing::call_at(f.driver, "glBufferData 0x8892 0x1000 0x88e4") >= 0 &&
             gl_testing::call_at(f.driver, "glBufferData 0x8893 0xc00 0x88e4") >= 0 &&
             gl_testing::call_at(f.driver, "glDrawElementsInstanced 0x4 0x186 0x1405 0x1") >= 0);
  draw(s, vb, ib, 2000);
  EXPECT("more quads than made: the stream and indices made again for 2,000",
         gl_testing::call_at(f.driver, "glBufferData 0x8892 0xfa00 0x88e4") >= 0 &&
             gl_testing::call_at(f.driver, "glBufferData 0x8893 0xbb80 0x88e4") >= 0 &&
             gl_testing::call_at(f.driver, "glDrawElementsInstanced 0x4 0x2ee0 0x1405 0x1") >= 0);
  draw(s, vb, ib, 1);
  EXPECT("one instance draws as before, after vn_quad_rows set back to 0",
         gl_testing::call_at(f.driver, "glUniform1i 0x7 0x0") >= 0 &&
             gl_testing::call_at(f.driver, "glDrawElementsInstanced 0x4 0x6 0x1403 0x1") >= 0);
  struct Refused {
    const char* what;
    RenderState state;
    VertexBuffer vb;
    IndexBuffer ib;
    bool gpu;
    u32 stream = 0;
  } refused[] = {
      {"a rasteriser that is not on the CPU", s, vb, ib, true},
      {"a program without vn_quad_rows", no_rows, vb, ib, false},
      {"a per-instance stream", per_instance, vb, ib, false},
      {"a stream shorter than four vertices", s, small, ib, false},
      {"a buffer too large to keep a copy of", s, big, ib, false},
      {"six indices that are not one quad of vertices 0 to 3", s, vb, ib_strip, false},
      {"an attribute of stream 16, past the streams", past_streams, vb, ib, false},
      {"stream 15 shorter than four vertices", last_stream, small, ib, false, 15},
  };
  for (const Refused& r : refused) {
    d.quad_lists = !r.gpu;
    draw(r.state, r.vb, r.ib, 3, r.stream);
    EXPECT(std::string(r.what) + " draws instanced, making no list",
           gl_testing::call_at(f.driver, instanced) >= 0 &&
               gl_testing::calls_named(f.driver, "glDrawElementsInstanced") == 1 &&
               gl_testing::calls_named(f.driver, "glBufferData") == 0);
  }

  // The most quads a list takes: its index count, six a quad, still a GLsizei. One more draws
  // instanced (as a list its count would pass 2^31 - 1 and its index words take 8.6 GB).
  const std::pair<i64, bool> counts[] = {{357913941, true}, {357913942, false}};
  for (auto [instances, listed] : counts)
    EXPECT(std::to_string(instances) + " instances " + (listed ? "may be one list" : "are not a list"),
           gl_quad_list_count(instances) == listed && (!listed || 6 * instances <= 0x7fffffff));

  // The quad read from indices of each type; two instances are a list too. Five index buffers
  // in turn (more than the indices kept) still draw from the one list of indices made above.
  d.quad_lists = true;
  auto draw_typed = [&](IndexBuffer i, u32 type, u64 instances, RenderState state = 0, u32 stream = 0) {
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{state ? state : s});
      create(cb, CmdSetVertexBuffer{vb, 0, stream, 0, BufferKind::vertex});
      create(cb, indexed(6, type, i, 0, instances));
    });
  };
  const u8 quad8[6] = {0, 1, 2, 2, 1, 3};
  const u32 quad32[6] = {0, 1, 2, 2, 1, 3};
  IndexBuffer ib8 = 0, ib32 = 0;
  d.create_index_buffer(&ib8, quad8, sizeof(quad8));
  d.create_index_buffer(&ib32, quad32, sizeof(quad32));
  struct Typed {
    const char* what;
    IndexBuffer ib;
    u32 type;
    u64 instances;
    const char* call;
    RenderState state = 0;
    u32 stream = 0;
  };
  const Typed typed[] = {
      {"8-bit indices of one quad", ib8, 0, 3, "glDrawElementsInstanced 0x4 0x12 0x1405 0x1"},
      {"32-bit indices of one quad", ib32, 2, 3, "glDrawElementsInstanced 0x4 0x12 0x1405 0x1"},
      {"two instances", ib, 1, 2, "glDrawElementsInstanced 0x4 0xc 0x1405 0x1"},
      {"the position in stream 15", ib, 1, 3, "glDrawElementsInstanced 0x4 0x12 0x1405 0x1", last_stream, 15},
  };
  for (const Typed& t : typed) {
    f.driver.calls.clear();
    draw_typed(t.ib, t.type, t.instances, t.state, t.stream);
    EXPECT(std::string(t.what) + ": drawn as one list, the position pointed again into the repeated stream",
           gl_testing::call_at(f.driver, t.call) >= 0 && gl_testing::calls_named(f.driver, "glDrawElementsInstanced") == 1 &&
               gl_testing::calls_named(f.driver, "glVertexAttribPointer") == 2);
  }
  IndexBuffer sources[5] = {};
  for (IndexBuffer& i : sources) d.create_index_buffer(&i, quad, sizeof(quad));
  f.driver.calls.clear();
  for (IndexBuffer i : sources) draw_typed(i, 1, 3);
  EXPECT("five index buffers in turn: five lists, no index data made again",
         gl_testing::calls_named(f.driver, "glDrawElementsInstanced") == 5 &&
             std::count(f.driver.calls.begin(), f.driver.calls.end(), std::string("glDrawElementsInstanced 0x4 0x12 0x1405 0x1")) == 5 &&
             gl_testing::calls_named(f.driver, "glBufferData") == 0 && gl_testing::calls_named(f.driver, "glGenBuffers") == 0);

  // Nine vertex buffers in turn, one more than the eight repeated streams kept, one of which
  // already holds the first quad's: seven GL buffers are made, the last two streams take kept ones.
  VertexBuffer streams[9] = {};
  for (VertexBuffer& v : streams) d.create_vertex_buffer(&v, corners.data(), 32);
  f.driver.calls.clear();
  for (VertexBuffer v : streams) {
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s});
      create(cb, CmdSetVertexBuffer{v, 0, 0, 0, BufferKind::vertex});
      create(cb, indexed(6, 1, ib, 0, 3));
    });
  }
  EXPECT("nine vertex buffers in turn: nine lists, seven GL buffers made for their streams",
         std::count(f.driver.calls.begin(), f.driver.calls.end(), std::string("glDrawElementsInstanced 0x4 0x12 0x1405 0x1")) == 9 &&
             gl_testing::calls_named(f.driver, "glGenBuffers") == 7 &&
             std::count(f.driver.calls.begin(), f.driver.calls.end(), std::string("glBufferData 0x8892 0x800 0x88e4")) == 9);
}

void indirect_draws() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawBlocks blocks;
  ZEDEInputBlock* args = blocks.add("Args", {{"uint4", "a", 0}, {"uint", "b", 0}});
  InputBuffer ab = input(d, args, "args", 8, BufferUsage::storage);
  ZEDEInputBlock* pics = blocks.add("Only", {}, {{"image2D", "albedo", 0}});
  InputBuffer no_storage = input(d, pics, "only", 1, 0);
  IndexBuffer ib = 0;
  std::vector<u8> bytes(64);
  d.create_index_buffer(&ib, bytes.data(), (i32)bytes.size());
  u32 name = d.input_buffer(ab)->store.ring.slots.items[0].buffer;
  auto with = [](auto c, InputBuffer buffer, u64 count, u64 stride, InputBuffer count_buffer = 0) {
    c.indirect.buffer = buffer;
    c.indirect.offset = 32;
    c.indirect.draw_count = count;
    c.indirect.stride = stride;
    c.indirect.count_buffer = count_buffer;
    return c;
  };
  struct Case {
    const char* what;
    bool indexed;
    InputBuffer buffer;
    u64 count, stride;
    const char* call;
    const char* line;
  };
  const Case cases[] = {
      {"three draws, stride 0: stride 16", false, ab, 3, 0, "glMultiDrawArraysIndirect 0x4 0x3 0x10", nullptr},
      {"three indexed draws, stride 0: stride 20", true, ab, 3, 0, "glMultiDrawElementsIndirect 0x4 0x1403 0x3 0x14",
       nullptr},
      {"a given stride is kept", false, ab, 2, 32, "glMultiDrawArraysIndirect 0x4 0x2 0x20", nullptr},
      {"one draw: the single call", false, ab, 1, 0, "glDrawArraysIndirect 0x4", nullptr},
      {"one indexed draw: the single call", true, ab, 1, 0, "glDrawElementsIndirect 0x4 0x1403", nullptr},
      {"a stale argument buffer", false, 4242, 3, 0, nullptr,
       "vorn / render / gl / draw / the indirect argument buffer is not a live input buffer\n"},
      {"an argument buffer without gpu storage", true, no_storage, 3, 0, nullptr,
       "vorn / render / gl / draw / the indirect argument buffer has no gpu storage\n"},
      {"a count from a buffer", false, ab, 3, 0, nullptr,
       "vorn / render / gl / draw / a draw count from a buffer needs gl 4.6, `indirect_count` says no here\n"},
      {"three draws at stride 65,536", false, ab, 3, 0x10000, nullptr,
       "vorn / render / gl / draw / indirect offset 32, count 3 or stride 65536 out of range\n"},
      {"2^31 indexed draws", true, ab, 0x80000000u, 0, nullptr,
       "vorn / render / gl / draw / indirect offset 32, count 2147483648 or stride 0 out of range\n"},
      {"one draw at stride 65,536: the stride is not read", false, ab, 1, 0x10000, "glDrawArraysIndirect 0x4",
       nullptr},
  };
  for (const Case& c : cases) {
    vorn::test::LogCapture log(spdlog::level::err);
    f.driver.calls.clear();
    InputBuffer counted = std::string(c.what) == "a count from a buffer" ? ab : 0;
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      if (c.indexed)
        create(cb, with(indexed(3, 1, ib, 0), c.buffer, c.count, c.stride, counted));
      else
        create(cb, with(direct(0, 3, 1), c.buffer, c.count, c.stride, counted));
    });
    i32 draws = gl_testing::calls_named(f.driver, "glMultiDrawArraysIndirect") +
                gl_testing::calls_named(f.driver, "glMultiDrawElementsIndirect") +
                gl_testing::calls_named(f.driver, "glDrawArraysIndirect") + gl_testing::calls_named(f.driver, "glDrawElementsIndirect") +
                gl_testing::calls_named(f.driver, "glDrawArraysInstanced") + gl_testing::calls_named(f.driver, "glDrawElementsInstanced");
    if (c.call) {
      i64 at = gl_testing::call_at(f.driver, c.call);
      EXPECT(std::string(c.what) + ": bound, drawn once, unbound",
             at > gl_testing::call_at(f.driver, "glBindBuffer 0x8f3f " + gl::fake::hex(name)) &&
                 gl_testing::call_at(f.driver, "glBindBuffer 0x8f3f 0x0", at) > at && draws == 1);
    } else {
      EXPECT(std::string(c.what) + ": the line, no draw", log.has(c.line) && draws == 0);
    }
  }
  FakeDevice old(4, 2);
  ZEDEInputBlock* args2 = blocks.add("Args2", {{"uint4", "a", 0}});
  InputBuffer ab2 = input(old.device, args2, "args", 4, BufferUsage::storage);
  vorn::test::LogCapture log(spdlog::level::err);
  gl_testing::submit_recorded(old.device, [&](CommandBuffer* cb) { create(cb, with(direct(0, 3, 1), ab2, 3, 0)); });
  EXPECT("a 4.2 context has no multiple indirect draw: a line, no call",
         log.has("this context has no multiple indirect draw") && old.driver.count("glMultiDrawArraysIndirect") == 0);
}

void input_buffer_bindings() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  DrawBlocks blocks;
  ZEDEInputBlock* items = blocks.add("Items", {{"float4", "v", 0}});
  InputBuffer storage = input(d, items, "items", 8, BufferUsage::storage);
  InputBuffer uniform = input(d, items, "items", 4, BufferUsage::uniform);
  InputBufferGL* sb = d.input_buffer(storage);
  InputBufferGL* ub = d.input_buffer(uniform);
  i64 ss = sb->store.stride, us = ub->store.stride;
  u32 sname = sb->store.ring.slots.items[0].buffer, uname = ub->store.ring.slots.items[0].buffer;

  // Without a program the bindings are refused and the next draw skipped.
  InputBinding one{storage, 3, 0, 0};
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { record_set_input_buffers(cb, &one, 1); });
  EXPECT("no program: draws skipped", d.skip_draws == 1 && d.current_program == nullptr);
  d.skip_draws = 0;

  struct Case {
    const char* what;
    InputBinding binding;
    std::string call;
  };
  auto range = [](u32 target, u32 point, u32 buffer, i64 offset, i64 size) {
    return "glBindBufferRange " + gl::fake::hex(target) + " " + gl::fake::hex(point) + " " + gl::fake::hex(buffer) +
           " " + gl::fake::hex((u64)offset) + " " + gl::fake::hex((u64)size);
  };
  const Case cases[] = {
      {"storage from 10 of 8: the last element alone", {storage, 3, 10, 0}, range(0x90D2, 3, sname, 7 * ss, ss)},
      {"storage from -3: from element 0 to the end", {storage, 4, (u32)-3, 0}, range(0x90D2, 4, sname, 0, 8 * ss)},
      {"storage from 2, three elements", {storage, 5, 2, 3}, range(0x90D2, 5, sname, 2 * ss, 3 * ss)},
      {"storage count beyond the end: to the end", {storage, 5, 6, 9}, range(0x90D2, 5, sname, 6 * ss, 2 * ss)},
      {"uniform from 2: exactly one element", {uniform, 6, 2, 0}, range(0x8A11, 6, uname, 2 * us, us)},
      {"uniform from 9 of 4: kept inside the buffer", {uniform, 6, 9, 0}, range(0x8A11, 6, uname, 3 * us, us)},
  };
  for (const Case& c : cases) {
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      create(cb, CmdSetRenderState{s});
      record_set_input_buffers(cb, &c.binding, 1);
    });
    EXPECT(c.what + std::string(": ") + c.call, gl_testing::call_at(f.driver, c.call) >= 0 &&
                                                    gl_testing::calls_named(f.driver, "glBindBufferRange") == 1);
  }
  InputBinding unbound{storage, kUnbound, 0, 0};
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { record_set_input_buffers(cb, &unbound, 1); });
  EXPECT("binding point -1 binds nothing", gl_testing::calls_named(f.driver, "glBindBufferRange") == 0);

  // Uploads: the pending ranges once, then nothing until the next write.
  float v[4] = {1, 2, 3, 4};
  d.input_buffer_set(storage, core::id32("items.v"), v, 5);
  f.driver.calls.clear();
  InputBinding again{storage, 3, 0, 0};
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    record_set_input_buffers(cb, &again, 1);
    record_set_input_buffers(cb, &again, 1);
  });
  i32 uploads = gl_testing::calls_named(f.driver, "glBufferSubData");
  EXPECT("a written buffer uploads once, on its first binding", uploads >= 1 &&
                                                                   gl_testing::calls_named(f.driver, "glBindBufferRange") == 2);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { record_set_input_buffers(cb, &again, 1); });
  EXPECT("an unchanged buffer uploads nothing", gl_testing::calls_named(f.driver, "glBufferSubData") == 0);

  // A stale handle: the warning, the bindings before it done, the next draw skipped.
  InputBinding list[3] = {{0, 1, 0, 0}, {uniform, 6, 0, 0}, {4242, 7, 0, 0}};
  vorn::test::LogCapture log(spdlog::level::warn);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { record_set_input_buffers(cb, list, 3); });
  EXPECT("a stale handle: its line with its place, the binding before it made, draws skipped",
         log.has("vorn / render / gl / set_input_buffers / stale input_buffer handle 4242 at slot 2 - bailing draw\n") &&
             gl_testing::calls_named(f.driver, "glBindBufferRange") == 1 && d.skip_draws == 1);
  d.skip_draws = 0;
}

// The texture-unit key, one input at a time: the elements of a three-element array and of a
// second array input each take a unit of their own (an element 1 of each input, elements 1 and
// 2 of one input).
void texture_unit_keys() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  DrawBlocks blocks;
  ZEDEInputBlock* pics = blocks.add("Pics", {{"float4", "tint", 0}}, {{"image2D", "layers", 3}, {"image2D", "masks", 2}});
  intern("pics.layers"), intern("pics.masks");
  InputBuffer h = input(d, pics, "pics", 1, BufferUsage::uniform);
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = 4;
  desc.usage = 4;
  Image images[5] = {};
  for (Image& i : images) d.create_image(&i, desc);
  u32 layers[9] = {images[0], 0, 1, images[1], 0, 1, images[2], 0, 1};
  u32 masks[6] = {images[3], 0, 1, images[4], 0, 1};
  d.input_buffer_set(h, core::id32("pics.layers"), layers, 0);
  d.input_buffer_set(h, core::id32("pics.masks"), masks, 0);
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{s}); });
  ProgramGL* p = d.state_program(s);
  vn::hash::set(p->locations, (u64)core::id32("pics.layers"), 4);
  vn::hash::set(p->locations, (u64)core::id32("pics.masks"), 8);
  InputBinding b{h, 3, 0, 0};
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { record_set_input_buffers(cb, &b, 1); });
  bool own = vn::hash::size(p->texture_units) == 5;
  const std::pair<i32, i32> uniforms[] = {{4, 0}, {5, 1}, {6, 2}, {8, 3}, {9, 4}};
  for (const auto& [location, unit] : uniforms)
    own = own && gl_testing::call_at(f.driver, "glUniform1i " + gl::fake::hex((u32)location) + " " + gl::fake::hex((u32)unit)) >= 0;
  EXPECT("three elements of one input and two of another take five units", own);
  for (Image i : images) d.destroy_image(i);
}

void image_inputs() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  DrawBlocks blocks;
  ZEDEInputBlock* pics = blocks.add("Pics", {{"uint", "albedo_flags", 0}, {"float4", "tint", 0}},
                                    {{"image2D", "albedo", 0}, {"image2D", "layers", 2}, {"image2D", "unused", 0}});
  intern("pics.albedo"), intern("pics.layers"), intern("pics.unused");
  InputBuffer h = input(d, pics, "pics", 1, BufferUsage::uniform);
  Image albedo = 0, layer0 = 0, layer1 = 0;
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = 4;
  desc.usage = 4;
  desc.file_flags = 0x100;
  d.create_image(&albedo, desc);
  desc.usage = 3;  // read and written by shaders
  desc.file_flags = 0;
  d.create_image(&layer0, desc);
  d.create_image(&layer1, desc);
  SamplerState sampler = 0;
  d.create_sampler_state(&sampler, SamplerDesc{});
  u32 a[3] = {albedo, sampler, 1};
  u32 layers[6] = {layer0, 0, 1, layer1, 0, 1};
  d.input_buffer_set(h, core::id32("pics.albedo"), a, 0);
  d.input_buffer_set(h, core::id32("pics.layers"), layers, 0);
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{s}); });
  ProgramGL* p = d.state_program(s);
  vn::hash::set(p->locations, (u64)core::id32("pics.albedo"), 4);
  vn::hash::set(p->locations, (u64)core::id32("pics.layers"), 6);
  InputBinding b{h, 3, 0, 0};
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { record_set_input_buffers(cb, &b, 1); });
  u32 sname = d.samplers[sampler];
  EXPECT("the first image takes unit 0: texture, sampler uniform, sampler object",
         gl_testing::call_at(f.driver, "glActiveTexture 0x84c0") >= 0 &&
             gl_testing::call_at(f.driver, "glBindTexture 0xde1 " + gl::fake::hex(d.images[albedo].texture)) >= 0 &&
             gl_testing::call_at(f.driver, "glUniform1i 0x4 0x0") >= 0 &&
             gl_testing::call_at(f.driver, "glBindSampler 0x0 " + gl::fake::hex(sname)) >= 0);
  EXPECT("each element of an image array takes a unit of its own, named by its own uniform",
         gl_testing::call_at(f.driver, "glUniform1i 0x6 0x1") >= 0 && gl_testing::call_at(f.driver, "glUniform1i 0x7 0x2") >= 0 &&
             gl_testing::call_at(f.driver, "glBindTexture 0xde1 " + gl::fake::hex(d.images[layer1].texture)) >= 0);
  EXPECT("shader-written images are bound as images too, read-write",
         gl_testing::call_at(f.driver, "glBindImageTexture 0x1 " + gl::fake::hex(d.images[layer0].texture) +
                                    " 0x0 0x0 0x0 0x88ba 0x8058") >= 0 &&
             gl_testing::calls_named(f.driver, "glBindImageTexture") == 2);
  EXPECT("an input the program has no location for binds nothing", vn::hash::size(p->texture_units) == 3);
  InputField flags = get_var(d.input_buffer(h)->store.vars, core::id32("pics.albedo_flags"));

  // Sampler states set per element of `pics.layers` win for that element alone; `pics.albedo`
  // (another input, element 0 like the first layer) keeps its element's own sampler.
  SamplerState set_for[2] = {0, 0};
  d.create_sampler_state(&set_for[0], SamplerDesc{});
  d.create_sampler_state(&set_for[1], SamplerDesc{});
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    record_set_sampler_state(cb, core::id32("pics.layers"), set_for, 2);
    record_set_input_buffers(cb, &b, 1);
  });
  struct SamplerRow {
    const char* what;
    u32 unit;
    SamplerState sampler;
  };
  const SamplerRow sampler_rows[] = {
      {"another input's element 0 keeps its own sampler", 0, sampler},
      {"element 0 takes the sampler set for element 0", 1, set_for[0]},
      {"element 1 takes the sampler set for element 1", 2, set_for[1]},
  };
  for (const SamplerRow& row : sampler_rows)
    EXPECT(std::string("sampler slots: ") + row.what,
           gl_testing::call_at(f.driver, "glBindSampler " + gl::fake::hex(row.unit) + " " +
                                             gl::fake::hex(d.samplers[row.sampler])) >= 0);
  u32 written = 0;
  memcpy(&written, d.input_buffer(h)->store.ring.source.items + flags.offset, 4);
  EXPECT("the image's flags field holds its file flags, usage and 32", flags.offset >= 0 && written == (0x100u | 4u | 32u));

  // A dead element stops its input with a trace line; the program's next state unbinds the units.
  d.destroy_image(layer0);
  vorn::test::LogCapture log(spdlog::level::trace);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { record_set_input_buffers(cb, &b, 1); });
  EXPECT("a dead element: the trace line, the elements after it not bound",
         log.has("invalid image being set to input `pics.layers`\n") &&
             gl_testing::call_at(f.driver, "glBindTexture 0xde1 " + gl::fake::hex(d.images[layer1].texture)) < 0);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{s}); });
  EXPECT("setting a state unbinds what the program bound", gl_testing::call_at(f.driver, "glBindTexture 0xde1 0x0") >= 0 &&
                                                               vn::hash::size(p->texture_units) == 0);
}

// An image's flags field takes the whole word (a high byte too) and nothing past it, also when
// it is the last word of the block.
void image_flags_fields() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  DrawBlocks blocks;
  ZEDEInputBlock* first = blocks.add("FlagsFirst", {{"uint", "albedo_flags", 0}, {"uint", "after", 0}},
                                     {{"image2D", "albedo", 0}});
  ZEDEInputBlock* last = blocks.add("FlagsLast", {{"uint", "a", 0}, {"uint", "b", 0}, {"uint", "c", 0}, {"uint", "albedo_flags", 0}},
                                    {{"image2D", "albedo", 0}});
  intern("flags.albedo"), intern("flags.albedo_flags"), intern("flags.after");
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = 4;
  desc.usage = 4;
  desc.file_flags = 0x01000100;
  Image albedo = 0;
  d.create_image(&albedo, desc);
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{s}); });
  ProgramGL* p = d.state_program(s);
  vn::hash::set(p->locations, (u64)core::id32("flags.albedo"), 4);
  const u32 expected = 0x01000100u | 4u | 32u;
  for (ZEDEInputBlock* block : {first, last}) {
    std::string what = block == first ? "flags before another word" : "flags ending the block";
    InputBuffer h = input(d, block, "flags", 1, BufferUsage::uniform);
    InputBufferGL* b = d.input_buffer(h);
    const u32 element[3] = {albedo, 0, 1}, marker = 0xa5a5a5a5u;
    d.input_buffer_set(h, core::id32("flags.albedo"), element, 0);
    if (block == first) d.input_buffer_set(h, core::id32("flags.after"), &marker, 0);
    InputField flags = get_var(b->store.vars, core::id32("flags.albedo_flags"));
    InputBinding binding{h, 3, 0, 0};
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { record_set_input_buffers(cb, &binding, 1); });
    u32 written = 0, after = 0;
    const u8* bytes = b->store.ring.source.items;
    if (flags.offset >= 0) memcpy(&written, bytes + flags.offset, 4);
    if (block == first) memcpy(&after, bytes + flags.offset + 4, 4);
    EXPECT(what + ": the whole word written",
           flags.offset >= 0 && written == expected &&
               (block == first ? after == marker : (i64)b->store.ring.source.count == flags.offset + 4));
    d.destroy_input_buffer(h);
  }
  d.destroy_image(albedo);
}

// ---------------------------------------------------------------------------
// Real context

// Pixels of the window's back buffer (bottom row first), read as rgba8.
std::vector<u8> window_pixels(DeviceGL& d, i32 w, i32 h) {
  std::vector<u8> px((size_t)w * h * 4, 0);
  const gl::Functions& f = gl::fn();
  f.BindFramebuffer(gl::kReadFramebuffer, d.default_framebuffer);
  f.ReadBuffer(gl::kBack);
  f.PixelStorei(gl::kPackAlignment, 1);
  f.ReadPixels(0, 0, w, h, gl::kRgba, gl::kUnsignedByte, px.data());
  f.BindFramebuffer(gl::kReadFramebuffer, gl_cache().bound_framebuffer);
  return px;
}

bool pixel_is(const std::vector<u8>& px, i32 w, i32 x, i32 y, const u8 (&rgba)[4]) {
  const u8* p = px.data() + ((size_t)y * w + x) * 4;
  return p[0] == rgba[0] && p[1] == rgba[1] && p[2] == rgba[2] && p[3] == rgba[3];
}

// One triangle drawn with `state` into the window cleared blue, the streams (buffer, attribute
// slot) bound in stream slots 0, 1, ...; the window's pixels afterwards.
std::vector<u8> triangle_in_window(DeviceGL& d, RenderState state,
                                   std::vector<std::pair<VertexBuffer, u32>> streams) {
  RenderPassInfo pass;
  pass.color[0].image = 1;
  pass.color[0].load_action = (u32)LoadAction::clear;
  const f32 blue[4] = {0, 0, 1, 1};
  memcpy(pass.color[0].clear, blue, sizeof(blue));
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    RenderEncoder* re = create_render_encoder(cb, pass);
    create(cb, CmdSetRenderState{state});
    create(cb, CmdSetCull{(u32)CullMode::back});
    for (u32 slot = 0; slot < (u32)streams.size(); ++slot)
      record_set_vertex_buffer(cb, streams[slot].first, slot, streams[slot].second, BufferKind::vertex);
    record_draw(cb, direct(0, 3, 1));
    end_render_encoder(re);
  });
  return window_pixels(d, 64, 64);
}

void real_window_triangle() {
  gl_testing::RealDevice r(kSuite, "a triangle in the window");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  VertexArray vao;
  gl_cache().backbuffer_size[0] = 64, gl_cache().backbuffer_size[1] = 64;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  EXPECT("the state builds", d.render_state_ready(s));
  // The lower-left half of the window, counter-clockwise.
  const f32 triangle[6] = {-1, -1, 1, -1, -1, 1};
  VertexBuffer vb = 0;
  d.create_vertex_buffer(&vb, triangle, sizeof(triangle));
  std::vector<u8> px = triangle_in_window(d, s, {{vb, 0}});
  const u8 green[4] = {0, 255, 0, 255}, clear[4] = {0, 0, 255, 255};
  EXPECT("inside the triangle: its colour",
         pixel_is(px, 64, 4, 4, green) && pixel_is(px, 64, 30, 20, green) && pixel_is(px, 64, 4, 56, green));
  EXPECT("outside it: the clear colour",
         pixel_is(px, 64, 60, 60, clear) && pixel_is(px, 64, 40, 40, clear) && pixel_is(px, 64, 56, 20, clear));
  EXPECT("no GL error", gl_clean());
}

// Positions in slot 0, nothing in slot 1, colours in slot 2 on a second stream.
void real_gap_in_the_format() {
  gl_testing::RealDevice r(kSuite, "a vertex format with a gap");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  VertexArray vao;
  gl_cache().backbuffer_size[0] = 64, gl_cache().backbuffer_size[1] = 64;
  DrawLibrary l("test: gl/draw gap", kColourVertex, kColourFragment);
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}, {nullptr, 0, 0, 0}, {"colour", kFloat4, 1, 0}}, {8, 16});
  EXPECT("the state builds", d.render_state_ready(s));
  const f32 triangle[6] = {-1, -1, 1, -1, -1, 1};
  // draw_state puts slot 2 at offset 16: one unread colour comes first.
  const f32 yellow[16] = {0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1};
  VertexBuffer positions = 0, colours = 0;
  d.create_vertex_buffer(&positions, triangle, sizeof(triangle));
  d.create_vertex_buffer(&colours, yellow, sizeof(yellow));
  std::vector<u8> px = triangle_in_window(d, s, {{positions, 0}, {colours, 2}});
  const u8 want[4] = {255, 255, 0, 255}, clear[4] = {0, 0, 255, 255};
  EXPECT("the colours of slot 2 reach the shader: yellow inside, the clear colour outside",
         pixel_is(px, 64, 4, 4, want) && pixel_is(px, 64, 30, 20, want) && pixel_is(px, 64, 60, 60, clear));
  EXPECT("no GL error", gl_clean());
}

// Two states of the same stages whose formats differ only in slot 0: a matrix there takes four
// locations, a float4 one, so the slots after it sit at other locations and the two must not
// share a program. The second, drawn after the first was built, still reads its positions.
void real_formats_differing_in_slot_0() {
  gl_testing::RealDevice r(kSuite, "formats differing only in slot 0");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  VertexArray vao;
  gl_cache().backbuffer_size[0] = 64, gl_cache().backbuffer_size[1] = 64;
  DrawLibrary l("test: gl/draw slot 0", kColourVertex, kColourFragment);
  // draw_state puts slot 1 at offset 8 and slot 2 at 16: one unread vertex and colour come first.
  RenderState wide = draw_state(d, l, {{"pad", kMatrix, 1, 0}, {"position", kFloat2, 0, 0}, {"colour", kFloat4, 1, 0}},
                                {8, 16});
  RenderState narrow = draw_state(d, l, {{"pad", kFloat4, 1, 0}, {"position", kFloat2, 0, 0}, {"colour", kFloat4, 1, 0}},
                                  {8, 16});
  EXPECT("both states build", d.render_state_ready(wide) && d.render_state_ready(narrow));
  const f32 triangle[8] = {0, 0, -1, -1, 1, -1, -1, 1};
  const f32 yellow[16] = {0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1};
  VertexBuffer positions = 0, colours = 0;
  d.create_vertex_buffer(&positions, triangle, sizeof(triangle));
  d.create_vertex_buffer(&colours, yellow, sizeof(yellow));
  std::vector<u8> px = triangle_in_window(d, narrow, {{positions, 1}, {colours, 2}, {colours, 0}});
  const u8 want[4] = {255, 255, 0, 255}, clear[4] = {0, 0, 255, 255};
  EXPECT("the float4 state draws its triangle: yellow inside, the clear colour outside",
         pixel_is(px, 64, 4, 4, want) && pixel_is(px, 64, 30, 20, want) && pixel_is(px, 64, 60, 60, clear));
  EXPECT("no GL error", gl_clean());
}

void real_scissored_draw() {
  gl_testing::RealDevice r(kSuite, "a scissored draw");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  VertexArray vao;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  // One triangle over the whole target.
  const f32 big[6] = {-1, -1, 3, -1, -1, 3};
  VertexBuffer vb = 0;
  d.create_vertex_buffer(&vb, big, sizeof(big));
  Image target = 0;
  RenderPassInfo pass = gl_testing::clear_target_pass(d, 8, &target);
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    RenderEncoder* re = create_render_encoder(cb, pass);
    create(cb, CmdSetRenderState{s});
    create(cb, CmdSetScissor{{0.75f, 0.25f, 0.5f, 0.5f}, 0});
    record_set_vertex_buffer(cb, vb, 0, 0, BufferKind::vertex);
    record_draw(cb, direct(0, 3, 1));
    end_render_encoder(re);
  });
  i32 bytes = 0;
  char* px = d.image_get_bytes(target, &bytes, 0);
  // The scissor (6, 2, 2, 4) from the top-left is GL's rows 2 to 5, columns 6 and 7.
  bool inside = px && bytes == 8 * 8 * 4, outside = px != nullptr;
  for (i32 y = 0; px && y < 8; ++y)
    for (i32 x = 0; x < 8; ++x) {
      const u8* p = (const u8*)px + (y * 8 + x) * 4;
      bool in = x >= 6 && y >= 2 && y < 6;
      if (in) inside = inside && p[1] == 255 && p[0] == 0;
      if (!in) outside = outside && p[1] == 0 && p[3] == 255;
    }
  free(px);
  EXPECT("the rectangle (0.75, 0.25, 0.5, 0.5) of 8x8 draws pixels (6, 2, 2, 4) only", inside && outside);
  EXPECT("no GL error", gl_clean());
}

// Three instances of a quad two columns wide, each moved right by its instance, drawn as one list
// of quads: the stream repeated and the indices 4q + the quad's must give the same picture as
// instancing does.
void real_quad_list() {
  gl_testing::RealDevice r(kSuite, "a quad list drawn");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  VertexArray vao;
  const char* vs =
      "#version 450\nin vec2 v_in_position;\nuniform int vn_quad_rows;\n"
      "void main() {\n  int instance = vn_quad_rows != 0 ? gl_VertexID / 4 : gl_InstanceID;\n"
      "  gl_Position = vec4(v_in_position.x + 0.5 * float(instance), v_in_position.y, 0.0, 1.0);\n}\n";
  DrawLibrary l("test: gl/quad list", vs);
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  const f32 corners[8] = {-1, -1, -0.5f, -1, -1, 1, -0.5f, 1};
  const u16 quad[6] = {0, 1, 2, 2, 1, 3};
  VertexBuffer vb = 0;
  IndexBuffer ib = 0;
  d.create_vertex_buffer(&vb, corners, sizeof(corners));
  d.create_index_buffer(&ib, quad, sizeof(quad));
  for (bool list : {false, true}) {
    d.quad_lists = list;
    Image target = 0;
    RenderPassInfo pass = gl_testing::clear_target_pass(d, 8, &target);
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      RenderEncoder* re = create_render_encoder(cb, pass);
      create(cb, CmdSetRenderState{s});
      record_set_vertex_buffer(cb, vb, 0, 0, BufferKind::vertex);
      create(cb, indexed(6, 1, ib, 0, 3));
      end_render_encoder(re);
    });
    i32 bytes = 0;
    char* px = d.image_get_bytes(target, &bytes, 0);
    bool right = px && bytes == 8 * 8 * 4;
    for (i32 i = 0; right && i < 64; ++i) {
      const u8* p = (const u8*)px + i * 4;
      right = p[1] == (i % 8 < 6 ? 255 : 0);
    }
    free(px);
    d.destroy_image(target);
    EXPECT(list ? "as one list: columns 0 to 5 drawn, 6 and 7 not" : "instanced: columns 0 to 5 drawn, 6 and 7 not",
           right && (d.quad_index_quads > 0) == list);
  }
  EXPECT("no GL error", gl_clean());
}

void real_upload_check() {
  gl_testing::RealDevice r(kSuite, "the upload check");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  DrawLibrary l;
  RenderState s = draw_state(d, l, {{"position", kFloat2, 0, 0}}, {8});
  DrawBlocks blocks;
  ZEDEInputBlock* items = blocks.add("Checked", {{"float4", "v", 0}});
  InputBuffer h = input(d, items, "checked", 8, BufferUsage::storage);
  InputBufferGL* b = d.input_buffer(h);
  u64 size = b->store.ring.source.count;
  float v[4] = {1, 2, 3, 4};
  d.input_buffer_set(h, core::id32("checked.v"), v, 1);
  SlotCheck saved = slot_check();
  slot_check() = SlotCheck{};
  slot_check().enabled = true;
  InputBinding binding{h, 3, 0, 0};
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s});
    record_set_input_buffers(cb, &binding, 1);
  });
  SlotCheck got = slot_check();
  slot_check() = SlotCheck{};
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s});
    record_set_input_buffers(cb, &binding, 1);
  });
  SlotCheck off = slot_check();
  slot_check() = saved;
  EXPECT("one upload read back whole and matching",
         got.syncs == 1 && got.bytes == size && got.mismatched == 0 && got.unreadable == 0 && size > 0);
  EXPECT("with the switch off nothing is counted", off.syncs == 0 && off.bytes == 0);
  EXPECT("no GL error", gl_clean());
}

void real_compute_then_draw() {
  gl_testing::RealDevice r(kSuite, "a compute result drawn");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  VertexArray vao;
  DrawBlocks blocks;
  ZEDEInputBlock* result = blocks.add("Result", {{"float4", "value", 0}});
  InputBuffer out = input(d, result, "result", 1, BufferUsage::storage | BufferUsage::gpu);
  EXPECT("a gpu-written output", out != 0 && d.input_buffer(out)->store.ring.source.count == 0);
  const char* block = "layout(std430) buffer ResultIn { vec4 value; } result;\n";
  std::string fill = std::string("#version 450\nlayout(local_size_x = 1) in;\n") + block +
                     "void main() { result.value = vec4(1.0, 0.0, 1.0, 1.0); }\n";
  std::string read = std::string("#version 450\n") + block +
                     "out vec4 colour;\nvoid main() { colour = result.value; }\n";
  Library lib("test: gl/compute-draw",
              {gl_testing::fn("fill", fill.c_str(), {gl_testing::input("result", "Result", 2)}),
               gl_testing::fn("vs", kTriangleVertex),
               gl_testing::fn("fs", read.c_str(), {gl_testing::input("result", "Result", 2)})});
  RenderState cs = 0;
  d.create_compute_state(&cs, (u64)lib.lib->id | ((u64)intern("fill") << 32), lib.lib);
  RenderStateInfo info = gl_testing::state_info(lib.lib->id, "vs", "fs", {{"position", kFloat2}});
  info.format.strides[0] = 8;
  RenderState s = gl_testing::build(d, info, lib.lib);
  EXPECT("both programs build", d.render_state_ready(cs) && d.render_state_ready(s));
  const f32 big[6] = {-1, -1, 3, -1, -1, 3};
  VertexBuffer vb = 0;
  d.create_vertex_buffer(&vb, big, sizeof(big));
  Image target = 0;
  RenderPassInfo pass = gl_testing::clear_target_pass(d, 8, &target);
  InputBinding binding{out, 3, 0, 0};
  // The compute span writes the output; the pass after it in the same buffer draws it.
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    ComputeEncoder* ce = create_compute_encoder(cb, 0, intern("test: gl/fill"));
    create(cb, CmdSetComputeState{cs});
    record_set_input_buffers(cb, &binding, 1);
    create(cb, CmdDispatch{1, 1, 1});
    end_compute_encoder(ce);
    RenderEncoder* re = create_render_encoder(cb, pass);
    create(cb, CmdSetRenderState{s});
    record_set_input_buffers(cb, &binding, 1);
    record_set_vertex_buffer(cb, vb, 0, 0, BufferKind::vertex);
    record_draw(cb, direct(0, 3, 1));
    end_render_encoder(re);
  });
  i32 bytes = 0;
  char* px = d.image_get_bytes(target, &bytes, 0);
  bool magenta = px && bytes == 8 * 8 * 4;
  for (i32 i = 0; magenta && i < 64; ++i) {
    const u8* p = (const u8*)px + i * 4;
    magenta = p[0] == 255 && p[1] == 0 && p[2] == 255 && p[3] == 255;
  }
  free(px);
  EXPECT("every pixel has the colour the compute span wrote", magenta);
  EXPECT("no GL error", gl_clean());
}

void register_render_gl_draw() {
  vorn::test::register_test("render.gl.draw", "vertex attribute formats", attribute_formats);
  vorn::test::register_test("render.gl.draw", "each attribute format's pointer calls, whole", attribute_pointer_calls);
  vorn::test::register_test("render.gl.draw", "vertex streams: locations, pointers, divisors, refusals", vertex_streams);
  vorn::test::register_test("render.gl.draw", "direct draws and a stale state", direct_draws_and_stale_states);
  vorn::test::register_test("render.gl.draw", "a depth clear waits for a draw that tests depth",
                            depth_clear_waits_for_a_depth_draw);
  vorn::test::register_test("render.gl.draw", "draw plots", draw_plots);
  vorn::test::register_test("render.gl.draw", "vertex range checks and overrun lines", vertex_range_checks);
  vorn::test::register_test("render.gl.draw", "indexed draws and index buffer sizes", indexed_draws);
  vorn::test::register_test("render.gl.draw", "a quad drawn instanced as one list of quads", quad_lists);
  vorn::test::register_test("render.gl.draw", "indirect draws: strides, modes, argument buffers", indirect_draws);
  vorn::test::register_test("render.gl.draw", "each primitive and draw form's call, whole", draw_calls_whole);
  vorn::test::register_test("render.gl.draw", "input buffer ranges, uploads and stale handles", input_buffer_bindings);
  vorn::test::register_test("render.gl.draw", "image inputs", image_inputs);
  vorn::test::register_test("render.gl.draw", "the texture-unit key, one input at a time", texture_unit_keys);
  vorn::test::register_test("render.gl.draw", "image flags fields, whole and alone", image_flags_fields);
  vorn::test::register_test("render.gl.draw", "real context: a triangle in the window", real_window_triangle);
  vorn::test::register_test("render.gl.draw", "real context: a scissored draw", real_scissored_draw);
  vorn::test::register_test("render.gl.draw", "real context: a vertex format with a gap", real_gap_in_the_format);
  vorn::test::register_test("render.gl.draw", "real context: formats differing only in slot 0",
                            real_formats_differing_in_slot_0);
  vorn::test::register_test("render.gl.draw", "real context: the upload check", real_upload_check);
  vorn::test::register_test("render.gl.draw", "real context: a quad list drawn", real_quad_list);
  vorn::test::register_test("render.gl.draw", "real context: a compute result drawn", real_compute_then_draw);
}

}  // namespace gl_draw_tests

VORN_TEST_REGISTRAR(gl_draw_tests::register_render_gl_draw);

}}  // namespace VORN_UNIT
