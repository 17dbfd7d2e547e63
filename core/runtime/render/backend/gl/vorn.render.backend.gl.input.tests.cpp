// "render.gl.input": the OpenGL device's input buffers. On the stand-in driver: the field
// layout and strides, the buffer kind, the GL calls of creation, uploads and resizes, writes
// and their bounds, gpu-written buffers, refusals. On a real context: bytes read back from GL.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.gl.fake.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.gl.input");

namespace gl_input_tests {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace fake = vorn::gl::fake;
using gl_testing::FakeDevice;
using gl_testing::gl_clean;
using vorn::render::test::FieldSpec;


ID32 intern(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

// Blocks made by hand in one library, freed at the end of the scope.
struct Blocks {
  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* lib = vorn::render::test::new_library(a, intern("test: gl/input"));
  ~Blocks() { zede_library_free(a, lib); }
  ZEDEInputBlock* add(const char* name, std::initializer_list<FieldSpec> fields,
                      std::vector<std::pair<const char*, const char*>> metas = {}) {
    ZEDEInputBlock* b = vorn::render::test::add_block(a, lib, name, fields);
    for (auto& [key, value] : metas)
      vn::array::push(b->metas, ZEDEMeta{zede_text(a, key), value ? zede_text(a, value) : nullptr, intern(key)});
    return b;
  }
};

InputBuffer create(DeviceGL& d, const ZEDEInputBlock* block, const char* input, u32 count, u32 usage = 0,
                   ID32 id = 0) {
  InputBuffer h = 0;
  d.create_input_buffer(&h, block, InputBufferDesc{id, intern("test: gl/input"), block->name_id, intern(input), count, usage});
  return h;
}

const u8* cpu(DeviceGL& d, InputBuffer h) {
  InputBufferGL* b = d.input_buffer(h);
  return b && b->store.ring.source.count ? b->store.ring.source.items : nullptr;
}

bool has_call(const fake::Driver& driver, const std::string& call) {
  for (const std::string& c : driver.calls)
    if (c == call) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Stand-in driver

void layout_and_stride() {
  struct Case {
    const char* what;
    std::initializer_list<FieldSpec> fields;
    std::vector<i32> offsets;
    i32 packed;
    gl::GLint alignment;
    i32 stride;
  };
  const Case cases[] = {
      {"float4, float1, float2", {{"float4", "a", 0}, {"float", "b", 0}, {"float2", "c", 0}}, {0, 16, 24}, 32, 256, 256},
      {"the same with an alignment of 0", {{"float4", "a", 0}, {"float", "b", 0}, {"float2", "c", 0}}, {0, 16, 24}, 32, 0, 32},
      {"the same with an alignment of 48", {{"float4", "a", 0}, {"float", "b", 0}, {"float2", "c", 0}}, {0, 16, 24}, 32, 48, 48},
      {"the same when the driver leaves the alignment unanswered (-1): 256",
       {{"float4", "a", 0}, {"float", "b", 0}, {"float2", "c", 0}}, {0, 16, 24}, 32, -1, 256},
      {"a float array starts at 16 and takes 48", {{"float", "x", 0}, {"float", "w", 3}}, {0, 16}, 64, 16, 64},
      {"a mat4 after a float2", {{"float2", "a", 0}, {"mat4", "m", 0}}, {0, 16}, 80, 256, 256},
      {"a float4x4 after a float2", {{"float2", "a", 0}, {"float4x4", "m", 0}}, {0, 16}, 80, 256, 256},
      {"int2 after int1, uint4 last", {{"int1", "i", 0}, {"int2", "j", 0}, {"uint4", "u", 0}}, {0, 8, 16}, 32, 32, 32},
  };
  Blocks blocks;
  for (const Case& c : cases) {
    FakeDevice f;
    f.driver.integers[gl::kUniformBufferOffsetAlignment] = c.alignment;
    ZEDEInputBlock* block = blocks.add("Layout", c.fields);
    InputBuffer h = create(f.device, block, "layout", 2);
    InputBufferInfo info;
    std::string w = std::string(c.what) + ": ";
    EXPECT(w + "created", h && f.device.input_buffer_get_info(h, &info));
    if (!h) continue;
    std::vector<i32> offsets;
    for (const InputField& field : *info.vars) offsets.push_back(field.offset);
    EXPECT(w + "field offsets", offsets == c.offsets);
    EXPECT(w + "packed size and stride", info.element_size == c.packed && info.stride == c.stride && info.count == 2);
    EXPECT(w + "one uniform buffer of count x stride",
              has_call(f.driver, "glBufferData " + fake::hex(gl::kUniformBuffer) + " " + fake::hex((u64)(2 * c.stride)) +
                                     " " + fake::hex(gl::kDynamicDraw)));
  }
  // Storage buffers read their own alignment.
  FakeDevice f;
  f.driver.integers[gl::kUniformBufferOffsetAlignment] = 256;
  f.driver.integers[gl::kShaderStorageBufferOffsetAlignment] = 64;
  InputBuffer h = create(f.device, blocks.add("Wide", {{"float4", "a", 0}, {"float2", "b", 0}}), "wide", 3,
                         BufferUsage::storage);
  InputBufferInfo info;
  EXPECT("a storage buffer takes the storage alignment",
            f.device.input_buffer_get_info(h, &info) && info.stride == 64 &&
                has_call(f.driver, "glBufferData " + fake::hex(gl::kShaderStorageBuffer) + " 0xc0 " + fake::hex(gl::kDynamicDraw)));
}

void field_writes() {
  FakeDevice f;
  f.driver.integers[gl::kUniformBufferOffsetAlignment] = 16;
  Blocks blocks;
  intern("arr.x");
  intern("arr.w");
  InputBuffer h = create(f.device, blocks.add("Arr", {{"float", "x", 0}, {"float", "w", 3}, {"mat4", "m", 0}}), "arr", 2);
  const u8* copy = cpu(f.device, h);
  EXPECT("created with a CPU copy", copy != nullptr);
  if (!copy) return;
  i32 stride = 128;  // 4 + pad, 48, 64 -> 128
  InputBufferInfo info;
  EXPECT("stride", f.device.input_buffer_get_info(h, &info) && info.stride == stride);
  float identity = 1.0f, m5 = 0.0f;
  memcpy(&m5, copy + stride + 64 + 20, 4);
  memcpy(&identity, copy + stride + 64 + 40, 4);
  EXPECT("mat4 defaults to the identity in every element", m5 == 1.0f && identity == 1.0f);
  float w[3] = {1.5f, 2.5f, 3.5f};
  f.device.input_buffer_set(h, core::id32("arr.w"), w, 1);
  float got[3];
  for (i32 k = 0; k < 3; ++k) memcpy(&got[k], copy + stride + 16 + 16 * k, 4);
  EXPECT("three packed floats land 16 bytes apart", got[0] == 1.5f && got[1] == 2.5f && got[2] == 3.5f);
  float x = 9.0f;
  std::vector<u8> before(copy, copy + 2 * stride);
  f.device.input_buffer_set(h, core::id32("arr.x"), &x, 2);
  f.device.input_buffer_set(h, core::id32("arr.x"), &x, -1);
  EXPECT("elements outside the copy are dropped whole", memcmp(before.data(), copy, before.size()) == 0);
  vorn::test::LogCapture log(spdlog::level::trace);
  f.device.input_buffer_set(h, intern("arr.nothing"), &x, 0);
  EXPECT("an unknown field: the trace line",
            log.has("input buffer failed to set field `arr.nothing`, can't find that field. in buffer = " +
                    std::to_string(h)));

  // set_data and write
  FakeDevice g;
  g.driver.integers[gl::kUniformBufferOffsetAlignment] = 256;
  InputBuffer q =
      create(g.device, blocks.add("Quad", {{"float4", "a", 0}, {"float4", "b", 0}, {"float4", "c", 0}, {"float4", "d", 0}}),
             "quad", 4);
  const u8* c = cpu(g.device, q);
  std::vector<u8> bytes(2000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (u8)(i * 7 + 1);
  g.device.input_buffer_set_data(q, bytes.data(), 500, 2);
  std::vector<u8> zeros(256, 0);
  EXPECT("index 2, 500 bytes: the packed 64 bytes at 2 x stride",
            c && memcmp(c + 512, bytes.data(), 64) == 0 && memcmp(c + 576, zeros.data(), 192) == 0 &&
                memcmp(c, zeros.data(), 256) == 0);
  g.device.input_buffer_set_data(q, bytes.data() + 1, 300, -1);
  EXPECT("index -1: the whole count from 0", c && memcmp(c, bytes.data() + 1, 300) == 0 && c[300] == 0);
  std::vector<u8> snapshot(c, c + 1024);
  g.device.input_buffer_set_data(q, bytes.data(), 1025, -1);
  g.device.input_buffer_set_data(q, bytes.data(), 64, 4);
  g.device.input_buffer_set_data(q, bytes.data(), 64, -2);
  g.device.input_buffer_write(q, bytes.data(), 8, 1020);
  g.device.input_buffer_write(q, bytes.data(), 8, -8);
  EXPECT("anything past the copy writes nothing", memcmp(snapshot.data(), c, 1024) == 0);
  g.device.input_buffer_write(q, bytes.data() + 3, 24, 1000);
  EXPECT("a raw write lands at its offset", memcmp(c + 1000, bytes.data() + 3, 24) == 0);
}

void buffer_kind() {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> metas;
    u32 usage;
    bool storage;
  };
  const Case cases[] = {
      {"no attributes", {}, 0, false},
      {"instanced \"0\"", {{"instanced", "0"}}, 0, false},
      {"instanced \"false\"", {{"instanced", "false"}}, 0, false},
      {"instanced \"true\"", {{"instanced", "true"}}, 0, true},
      {"instanced without a value", {{"instanced", nullptr}}, 0, true},
      {"buffer", {{"draw", nullptr}, {"buffer", nullptr}}, 0, true},
      {"flag 32 whatever the attributes", {{"instanced", "0"}}, BufferUsage::storage, true},
      {"flag 16 over a buffer attribute", {{"buffer", nullptr}}, BufferUsage::uniform, false},
  };
  Blocks blocks;
  for (const Case& c : cases) {
    FakeDevice f;
    InputBuffer h = create(f.device, blocks.add("Kind", {{"float4", "a", 0}}, c.metas), "kind", 1, c.usage);
    InputBufferGL* b = f.device.input_buffer(h);
    u32 target = c.storage ? gl::kShaderStorageBuffer : gl::kUniformBuffer;
    EXPECT(std::string(c.what) + ": " + (c.storage ? "storage" : "uniform"),
              b && b->storage == c.storage && f.driver.has("glBindBuffer " + fake::hex(target)));
  }
}

void gpu_buffers() {
  Blocks blocks;
  ZEDEInputBlock* block = blocks.add("Out", {{"float4", "v", 0}});
  {
    FakeDevice f;
    f.driver.integers[gl::kShaderStorageBufferOffsetAlignment] = 16;
    InputBuffer h = create(f.device, block, "out", 4, BufferUsage::gpu | BufferUsage::storage);
    EXPECT("4.5: immutable storage cleared to zero, no CPU copy",
              h && has_call(f.driver, "glBufferStorage 0x90d2 0x40 0x100") && f.driver.count("glClearBufferData") == 1 &&
                  f.driver.count("glBufferData") == 0 && cpu(f.device, h) == nullptr);
    vorn::test::LogCapture log;
    float v[4] = {1, 2, 3, 4};
    f.driver.log.clear();
    f.device.input_buffer_set_data(h, v, 16, 0);
    f.device.input_buffer_set(h, core::id32("out.v"), v, 0);
    f.device.input_buffer_write(h, v, 16, 0);
    EXPECT("set data says why; set and write do nothing",
              log.has("vorn / render / gl / input_buffer_set_data / buffer was created with `BufferUsage::gpu`") &&
                  !f.device.input_buffer_sync(h) && f.driver.log.empty());
    EXPECT("a resize gives new zeroed storage",
              f.device.input_buffer_resize(h, 8) && has_call(f.driver, "glBufferStorage 0x90d2 0x80 0x100") &&
                  f.driver.count("glClearBufferData") == 1 && f.driver.count("glDeleteBuffers") == 1);
  }
  {
    FakeDevice f(3, 3);
    InputBuffer h = create(f.device, block, "out", 4, BufferUsage::gpu | BufferUsage::storage);
    EXPECT("3.3: glBufferData and an upload of zeros instead",
              h && f.driver.count("glBufferStorage") == 0 && f.driver.count("glClearBufferData") == 0 &&
                  has_call(f.driver, "glBufferData 0x90d2 0x40 " + fake::hex(gl::kStaticDraw)) &&
                  has_call(f.driver, "glBufferSubData 0x90d2 0x0 0x40"));
  }
}

void resize_keeps_bytes() {
  FakeDevice f;
  f.driver.integers[gl::kUniformBufferOffsetAlignment] = 16;
  Blocks blocks;
  InputBuffer h = create(f.device, blocks.add("Grow", {{"float4", "v", 0}, {"mat4", "m", 0}}), "grow", 4);
  const i32 stride = 80;
  std::vector<u8> bytes(4 * stride);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (u8)(i * 13 + 5);
  f.device.input_buffer_write(h, bytes.data(), (i32)bytes.size(), 0);
  u32 old_name = f.device.input_buffer(h)->store.ring.slots.items[0].buffer;
  f.driver.calls.clear();
  EXPECT("4 to 8 elements", f.device.input_buffer_resize(h, 8));
  const u8* c = cpu(f.device, h);
  InputBufferInfo info;
  EXPECT("the count follows", f.device.input_buffer_get_info(h, &info) && info.count == 8);
  EXPECT("the first four elements keep their bytes", c && memcmp(c, bytes.data(), bytes.size()) == 0);
  float diagonal = 0, off = 1;
  if (c) memcpy(&diagonal, c + 7 * stride + 16 + 60, 4), memcpy(&off, c + 7 * stride + 16 + 4, 4);
  EXPECT("new elements get their defaults", diagonal == 1.0f && off == 0.0f);
  EXPECT("a new GL buffer of the new size, the old one deleted",
            has_call(f.driver, "glBufferData 0x8a11 0x280 0x88e8") &&
                has_call(f.driver, "glDeleteBuffers 0x1") && f.device.input_buffer(h)->store.ring.slots.items[0].buffer != old_name);
  f.driver.calls.clear();
  EXPECT("4 back to 4 elements changes nothing", f.device.input_buffer_resize(h, 8) && f.driver.calls.empty());
  EXPECT("a count of 0 or a dead handle is refused",
            !f.device.input_buffer_resize(h, 0) && !f.device.input_buffer_resize(h + 1, 4) && !f.device.input_buffer_resize(0, 4));
  f.device.input_buffer_resize(h, 2);
  c = cpu(f.device, h);
  EXPECT("shrinking keeps the first elements", c && memcmp(c, bytes.data(), 2 * stride) == 0);
}

void uploads() {
  FakeDevice f;
  f.driver.integers[gl::kUniformBufferOffsetAlignment] = 16;
  Blocks blocks;
  InputBuffer h = create(f.device, blocks.add("Up", {{"float4", "v", 0}}), "up", 64);
  f.driver.calls.clear();
  EXPECT("the first sync uploads the whole buffer once",
            f.device.input_buffer_sync(h) && has_call(f.driver, "glBufferSubData 0x8a11 0x0 0x400"));
  EXPECT("a second uploads nothing", !f.device.input_buffer_sync(h));
  u8 bytes[32] = {1, 2, 3};
  f.device.input_buffer_write(h, bytes, 16, 32);
  f.device.input_buffer_write(h, bytes, 32, 512);
  f.driver.calls.clear();
  f.device.input_buffer_sync(h);
  std::vector<std::string> subdata;
  for (const std::string& c : f.driver.calls)
    if (c.rfind("glBufferSubData", 0) == 0) subdata.push_back(c);
  EXPECT("one upload per pending range",
            subdata == std::vector<std::string>({"glBufferSubData 0x8a11 0x20 0x10", "glBufferSubData 0x8a11 0x200 0x20"}));
  vn::Array<ResourceEntry> rows(vn::default_allocator(), 8);
  f.device.list_resources(rows);
  GpuMemoryInfo memory;
  f.device.gpu_memory_info(&memory);
  EXPECT("listed as an input buffer and counted as buffer memory",
            rows.count == 1 && rows.items[0].kind == 2 && rows.items[0].bytes == 1024 && rows.items[0].count == 64 &&
                memory.buffer_bytes == 1024 && memory.allocations == 1 && memory.used == 1024);
  // Each listing reports the last frame's byte counts afresh (the debug view reads them there).
  InputBufferCounts& counts = f.device.input_buffer(h)->store.counts;
  counts.frame = vorn::frame::index(), counts.prev_written = 300, counts.prev_synced = 200;
  vn::array::clear(rows);
  f.device.list_resources(rows);
  const CountsReport* listed = rows.count == 1 ? (const CountsReport*)rows.items[0].written : nullptr;
  EXPECT("the listing reports the last frame's written and synced bytes",
         listed && listed->written == 300 && listed->synced == 200);
  EXPECT("bound to its target around them", f.driver.calls.front().rfind("glBindBuffer 0x8a11 0x", 0) == 0 &&
                                                     f.driver.calls.back() == "glBindBuffer 0x8a11 0x0");
}

void refusals_and_lifetime() {
  Blocks blocks;
  ZEDEInputBlock* block = blocks.add("Life", {{"float4", "v", 0}});
  FakeDevice f;
  {
    vorn::test::LogCapture log;
    InputBuffer h = 9;
    f.device.create_input_buffer(&h, block, InputBufferDesc{0, 0, block->name_id, core::id32("never interned text"), 1, 0});
    EXPECT("an input name without text: the line, handle 0",
              h == 0 && log.has("input buffer create failed, missing input name string? `Life`") &&
                  f.driver.count("glGenBuffers") == 0);
    h = create(f.device, block, "life", 0);
    EXPECT("no elements: the allocation line, handle 0",
              h == 0 && log.has("vorn / render / gl / create_input_buffer / failed to allocate `Life`"));
  }
  ZEDEInputBlock* images = vorn::render::test::add_block(blocks.a, blocks.lib, "Pics",
                                                          {{"image2D", "albedo", 0}, {"image2D", "layers", 2}},
                                                          core::id32("ImageAndSampler"));
  intern("pics.layers");
  InputBuffer p = create(f.device, images, "pics", 1);
  InputBufferInfo info;
  bool ok = f.device.input_buffer_get_info(p, &info);
  EXPECT("a block with only images: a handle without storage",
            p && ok && info.stride == 0 && info.images->count == 2 && cpu(f.device, p) == nullptr);
  u32 bindings[6] = {7, 8, 1, 9, 10, 1};
  f.device.input_buffer_set(p, core::id32("pics.layers"), bindings, 0);
  const InputImage& layers = info.images->items[1];
  EXPECT("setting an image input copies its bindings",
            layers.count == 2 && layers.size == 24 && memcmp(layers.data, bindings, 24) == 0);

  InputBuffer h = create(f.device, block, "life", 2, 0, intern("life label"));
  EXPECT("the GL buffer carries the description's id as its label",
            f.driver.has("glObjectLabel " + fake::hex(gl::kLabelBuffer)));
  u32 name = f.device.input_buffer(h)->store.ring.slots.items[0].buffer;
  f.driver.calls.clear();
  f.device.destroy_input_buffer(h);
  EXPECT("destroy deletes its GL buffer and the handle dies",
            has_call(f.driver, "glDeleteBuffers 0x1") && f.device.input_buffer(h) == nullptr && name != 0);
  f.driver.log.clear();
  float v[4] = {};
  f.device.destroy_input_buffer(h);
  f.device.input_buffer_set(h, core::id32("life.v"), v, 0);
  f.device.input_buffer_set_data(h, v, 16, 0);
  f.device.input_buffer_write(h, v, 16, 0);
  EXPECT("a dead handle does nothing", f.driver.log.empty() && !f.device.input_buffer_get_info(h, &info) &&
                                              !f.device.input_buffer_sync(h));
  InputBuffer kept = create(f.device, block, "life", 1);
  f.driver.calls.clear();
  f.device.shutdown();
  EXPECT("shutdown deletes the live buffers' GL buffers", kept && has_call(f.driver, "glDeleteBuffers 0x1"));
}

// ---------------------------------------------------------------------------
// Real context

std::vector<u8> read_back(DeviceGL& d, InputBuffer h, i64 bytes) {
  std::vector<u8> out((size_t)bytes, 0xEE);
  InputBufferGL* b = d.input_buffer(h);
  if (!b || !b->store.ring.slots.count) return {};
  u32 target = b->storage ? gl::kShaderStorageBuffer : gl::kUniformBuffer;
  gl::fn().BindBuffer(target, b->store.ring.slots.items[0].buffer);
  gl::fn().GetBufferSubData(target, 0, bytes, out.data());
  gl::fn().BindBuffer(target, 0);
  return out;
}

void real_round_trip() {
  gl_testing::RealDevice r(kSuite, "input buffer round trip");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  Blocks blocks;
  intern("mat.a");
  intern("mat.b");
  intern("mat.c");
  InputBuffer h = create(d, blocks.add("Mat", {{"float4", "a", 0}, {"float", "b", 0}, {"float2", "c", 0}}), "mat", 3);
  InputBufferInfo info;
  EXPECT("created", h && d.input_buffer_get_info(h, &info));
  if (!h) return;
  gl::GLint alignment = 0;
  gl::fn().GetIntegerv(gl::kUniformBufferOffsetAlignment, &alignment);
  EXPECT("the stride is the packed 32 rounded to GL's uniform alignment",
            info.element_size == 32 && info.stride == (alignment > 0 ? (32 + alignment - 1) / alignment * alignment : 32));
  for (i32 e = 0; e < 3; ++e) {
    float a[4] = {1.0f * e, 2.0f, 3.0f, 4.0f}, b = 0.5f * e, c[2] = {-1.0f * e, 7.0f};
    d.input_buffer_set(h, core::id32("mat.a"), a, e);
    d.input_buffer_set(h, core::id32("mat.b"), &b, e);
    d.input_buffer_set(h, core::id32("mat.c"), c, e);
  }
  EXPECT("the writes upload", d.input_buffer_sync(h));
  i64 size = 3 * (i64)info.stride;
  std::vector<u8> gpu = read_back(d, h, size);
  EXPECT("GL holds the CPU copy", gpu.size() == (size_t)size && memcmp(gpu.data(), cpu(d, h), (size_t)size) == 0);
  float b2 = 0;
  if (gpu.size() == (size_t)size) memcpy(&b2, gpu.data() + 2 * info.stride + 16, 4);
  EXPECT("the float of element 2 at offset 16", b2 == 1.0f);
  std::vector<u8> kept(gpu);
  EXPECT("a resize to 6", d.input_buffer_resize(h, 6) && d.input_buffer_sync(h));
  std::vector<u8> grown = read_back(d, h, 6 * (i64)info.stride);
  EXPECT("the resized GL buffer keeps the first three elements' bytes",
            grown.size() == (size_t)(6 * info.stride) && memcmp(grown.data(), kept.data(), kept.size()) == 0);
  bool zero = true;
  for (size_t i = kept.size(); i < grown.size(); ++i) zero = zero && grown[i] == 0;
  EXPECT("and zero defaults after them", zero);

  InputBuffer g = create(d, blocks.add("Out", {{"float4", "v", 0}}), "out", 8, BufferUsage::gpu | BufferUsage::storage);
  InputBufferInfo gi;
  bool have = d.input_buffer_get_info(g, &gi);
  std::vector<u8> zeros = read_back(d, g, 8 * (i64)gi.stride);
  bool all = have && !zeros.empty();
  for (u8 v : zeros) all = all && v == 0;
  EXPECT("a gpu-written buffer reads as zeros", all);
  d.input_buffer_resize(g, 12);
  zeros = read_back(d, g, 12 * (i64)gi.stride);
  all = !zeros.empty();
  for (u8 v : zeros) all = all && v == 0;
  EXPECT("and again after a resize", all);
  EXPECT("no GL error", gl_clean());
}

void register_render_gl_input() {
  vorn::test::register_test("render.gl.input", "layout table and strides", layout_and_stride);
  vorn::test::register_test("render.gl.input", "field writes, set data and raw writes", field_writes);
  vorn::test::register_test("render.gl.input", "uniform or storage buffer", buffer_kind);
  vorn::test::register_test("render.gl.input", "gpu-written buffers", gpu_buffers);
  vorn::test::register_test("render.gl.input", "a resize keeps bytes", resize_keeps_bytes);
  vorn::test::register_test("render.gl.input", "uploads of pending ranges", uploads);
  vorn::test::register_test("render.gl.input", "refusals, images and lifetime", refusals_and_lifetime);
  vorn::test::register_test("render.gl.input", "real context: bytes read back from GL", real_round_trip);
}

#undef GLB_CHECK

}  // namespace gl_input_tests

VORN_TEST_REGISTRAR(gl_input_tests::register_render_gl_input);

}}  // namespace VORN_UNIT
