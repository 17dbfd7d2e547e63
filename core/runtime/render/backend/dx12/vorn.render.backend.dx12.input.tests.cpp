// The Direct3D 12 device's buffers on vkd3d over Mesa's CPU driver (headless): input-buffer
// layouts under the constant-buffer packing, kinds, resizes and refusals; writable storage
// buffers and their GPU-local copy fed by the flush; vertex and index buffers (creation from
// short data, updates of GPU-local buffers, one handle table, refused ranges, replacements and
// the upload pool, read-back inside an upload batch); the memory report and the resource list;
// and the render suite's vertex and index buffer cases.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.support.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.dx12.input");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace dxt = vorn::render::backend::dx12_testing;
using vorn::render::test::FieldSpec;
using Metas = std::vector<std::pair<const char*, const char*>>;

ID32 intern(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

struct Blocks : dxt::Blocks {
  Blocks() : dxt::Blocks("test: dx12/input") {}
};

InputBuffer create(DeviceDX12* d, const ZEDEInputBlock* block, const char* input, u32 count, u32 usage = 0) {
  InputBuffer h = 0;
  d->create_input_buffer(&h, block,
                         InputBufferDesc{0, intern("test: dx12/input"), block->name_id, intern(input), count, usage});
  return h;
}

// The bytes of a GPU-local buffer resting in `state`.
std::vector<u8> read_gpu(DeviceDX12* d, const BufferDX12& b, u32 state) {
  std::vector<u8> out((size_t)b.size, 0xEE);
  d->read_back_buffer(b.resource, 0, out.data(), (i32)b.size, state);
  return out;
}

bool all_zero(const std::vector<u8>& v) {
  for (u8 b : v)
    if (b) return false;
  return !v.empty();
}

std::vector<u8> cpu_copy(InputBufferDX12* b) {
  const vn::Array<u8>& s = b->store.ring.source;
  return std::vector<u8>(s.items, s.items + s.count);
}

// ---------------------------------------------------------------------------
// Input buffers

void layouts() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "input buffer layouts")) return;
  DeviceDX12* d = run.d;
  Blocks blocks;
  struct Case {
    const char* what;
    std::initializer_list<FieldSpec> fields;
    u32 usage;
    u32 count;
    std::vector<i32> offsets;
    std::vector<i32> sizes;
    i32 element, stride;
  };
  const Case cases[] = {
      {"float then float4", {{"float", "a", 0}, {"float4", "b", 0}}, 0, 1, {0, 16}, {4, 16}, 32, 256},
      {"float then float4, usage 0x20", {{"float", "a", 0}, {"float4", "b", 0}}, 0x20, 1, {0, 16}, {4, 16}, 32, 32},
      {"a float2 at 12 moves to 16",
       {{"float", "a", 0}, {"float", "b", 0}, {"float", "c", 0}, {"float2", "d", 0}}, 0, 1, {0, 4, 8, 16},
       {4, 4, 4, 8}, 32, 256},
      {"a float at 12 stays",
       {{"float", "a", 0}, {"float", "b", 0}, {"float", "c", 0}, {"float", "d", 0}}, 0, 1, {0, 4, 8, 12},
       {4, 4, 4, 4}, 16, 256},
      {"float[4] takes 52 bytes", {{"float", "a", 4}}, 0, 1, {0}, {52}, 64, 256},
      {"a mat4 after a float starts on 16", {{"float", "a", 0}, {"mat4", "m", 0}}, 0x20, 1, {0, 16}, {4, 64}, 80, 80},
      {"three constant elements", {{"float", "a", 0}, {"float4", "b", 0}}, 0, 3, {0, 16}, {4, 16}, 32, 256},
      {"three storage elements", {{"float", "a", 0}, {"float4", "b", 0}}, 0x20, 3, {0, 16}, {4, 16}, 32, 32},
  };
  for (const Case& c : cases) {
    const std::string w = std::string(c.what) + ": ";
    InputBuffer h = create(d, blocks.add("Layout", c.fields), "layout", c.count, c.usage);
    InputBufferInfo info;
    InputBufferDX12* b = d->input_buffer(h);
    EXPECT(w + "made", b && d->input_buffer_get_info(h, &info));
    if (!b) continue;
    std::vector<i32> offsets, sizes;
    for (const InputField& f : *info.vars) offsets.push_back(f.offset), sizes.push_back(f.size);
    EXPECT(w + "offsets and sizes", offsets == c.offsets && sizes == c.sizes);
    EXPECT(w + "element " + std::to_string(info.element_size) + ", stride " + std::to_string(info.stride),
           info.element_size == c.element && info.stride == c.stride && info.count == (i32)c.count);
    const u64 total = (u64)c.stride * c.count;
    bool copies = b->store.ring.frames == 3;
    for (i32 i = 0; i < b->store.ring.frames; ++i)
      copies = copies && b->store.ring.slots.items[i].mapped && b->store.ring.slots.items[i].size >= (i64)total;
    EXPECT(w + std::to_string(total) + " bytes of CPU copy, three mapped copies of them",
           b->store.ring.source.count == total && copies);
    d->destroy_input_buffer(h);
  }

  // The packed source of a float[4] lands on four rows.
  InputBuffer h = create(d, blocks.add("Rows", {{"float", "a", 4}}), "rows", 2);
  const float four[4] = {1, 2, 3, 4};
  d->input_buffer_set(h, intern("rows.a"), four, 1);
  InputBufferDX12* b = d->input_buffer(h);
  bool rows = b != nullptr;
  for (i32 i = 0; rows && i < 4; ++i) {
    float v = 0;
    memcpy(&v, b->store.ring.source.items + 256 + 16 * i, 4);
    rows = v == four[i];
  }
  EXPECT("float[4] of element 1: entries at 256 + 0, 16, 32 and 48", rows);
  d->destroy_input_buffer(h);
  d->retire_now();
}

void kinds() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "input buffer kinds")) return;
  DeviceDX12* d = run.d;
  Blocks blocks;
  struct Case {
    const char* what;
    Metas metas;
    u32 usage;
    i32 kind;
  };
  const Case cases[] = {
      {"no metadata: constant", {}, 0, kInputConstant},
      {"usage 0x20: read-only storage", {}, 0x20, kInputStorageReadOnly},
      {"usage 0x10 over \"buffer\": constant", {{"buffer", nullptr}}, 0x10, kInputConstant},
      {"usage 0x30: storage", {}, 0x30, kInputStorageReadOnly},
      {"\"buffer\": storage", {{"buffer", nullptr}}, 0, kInputStorageReadOnly},
      {"\"instanced\" without a value: storage", {{"instanced", nullptr}}, 0, kInputStorageReadOnly},
      {"\"instanced\" \"1\": storage", {{"instanced", "1"}}, 0, kInputStorageReadOnly},
      {"\"instanced\" \"0\": constant", {{"instanced", "0"}}, 0, kInputConstant},
      {"\"instanced\" \"false\": constant", {{"instanced", "false"}}, 0, kInputConstant},
      {"\"instanced\" \"false\" then \"buffer\": storage", {{"instanced", "false"}, {"buffer", nullptr}}, 0,
       kInputStorageReadOnly},
      {"\"writable\" with \"buffer\": writable storage", {{"writable", nullptr}, {"buffer", nullptr}}, 0,
       kInputStorageWritable},
      {"\"writable\" with usage 0x20: writable storage", {{"writable", "no"}}, 0x20, kInputStorageWritable},
      {"\"writable\" alone: constant", {{"writable", nullptr}}, 0, kInputConstant},
  };
  for (const Case& c : cases) {
    InputBuffer h = create(d, blocks.add("Kind", {{"float4", "a", 0}, {"float", "b", 0}}, c.metas), "kind", 2, c.usage);
    InputBufferDX12* b = d->input_buffer(h);
    EXPECT(std::string(c.what) + ": kind " + std::to_string(b ? b->store.kind : -1) + ", stride " +
               std::to_string(b ? b->store.stride : -1),
           b && b->store.kind == c.kind && b->store.stride == (c.kind == kInputConstant ? 256 : 32));
    EXPECT(std::string(c.what) + ": a writable copy only for writable storage",
           b && (b->writable.resource != nullptr) == (c.kind == kInputStorageWritable));
    d->destroy_input_buffer(h);
  }
  d->retire_now();
}

void resizes_and_refusals() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "resizes and refusals")) return;
  DeviceDX12* d = run.d;
  Blocks blocks;
  InputBuffer h = create(d, blocks.add("Item", {{"float4", "color", 0}, {"mat4", "world", 0}}), "item", 2);
  InputBufferDX12* b = d->input_buffer(h);
  EXPECT("made", b != nullptr);
  if (!b) return;
  const i32 stride = b->store.stride;
  auto world_at = [&](i32 element) {
    float m[16];
    memcpy(m, d->input_buffer(h)->store.ring.source.items + (size_t)element * stride + 16, sizeof m);
    return std::vector<float>(m, m + 16);
  };
  auto color_at = [&](i32 element) {
    float c[4];
    memcpy(c, d->input_buffer(h)->store.ring.source.items + (size_t)element * stride, sizeof c);
    return std::vector<float>(c, c + 4);
  };
  const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<float> red = {1, 0, 0, 1}, blue = {0, 0, 1, 1}, zero = {0, 0, 0, 0};
  d->input_buffer_set(h, intern("item.color"), red.data(), 0);
  d->input_buffer_set(h, intern("item.color"), blue.data(), 1);
  const size_t deferred = d->deferred_releases.size();
  EXPECT("resize 2 -> 4", d->input_buffer_resize(h, 4));
  EXPECT("the three old copies wait for the frame's releases", d->deferred_releases.size() == deferred + 3);
  EXPECT("the first two elements are kept", color_at(0) == red && color_at(1) == blue);
  EXPECT("the new ones hold the defaults (mat4 identity)",
         color_at(2) == zero && color_at(3) == zero && world_at(2) == identity && world_at(3) == identity);
  bool pending = true;
  for (const ring::PendingSpans& p : d->input_buffer(h)->store.ring.pending)
    pending = pending && p.count == 1 && p.spans[0].begin == 0 && p.spans[0].end == (u64)(4 * stride);
  EXPECT("every copy is pending for the whole buffer", pending);
  EXPECT("resize 4 -> 2 keeps the first two", d->input_buffer_resize(h, 2) && color_at(1) == blue &&
                                                  d->input_buffer(h)->store.ring.source.count == (u64)(2 * stride));
  EXPECT("resizing to the same count is true", d->input_buffer_resize(h, 2) && d->input_buffer(h)->store.N == 2);
  EXPECT("resizing to 0 is false and keeps the count", !d->input_buffer_resize(h, 0) && d->input_buffer(h)->store.N == 2);
  d->destroy_input_buffer(h);
  EXPECT("a destroyed handle is invalid at once", !d->input_buffer(h) && !d->input_buffer_resize(h, 3));

  // A gpu buffer: one zeroed GPU-local copy, no CPU copy, zeroed again after a resize.
  InputBuffer g = create(d, blocks.add("Particles", {{"float4", "pos", 0}}), "particles", 16, BufferUsage::gpu | 0x20);
  InputBufferDX12* gb = d->input_buffer(g);
  EXPECT("a gpu buffer: one GPU-local copy that shaders write, no CPU copy",
         gb && gb->store.ring.frames == 1 && gb->store.ring.source.count == 0 && !gb->store.ring.slots.items[0].mapped &&
             gb->unordered_copy() == &gb->store.ring.slots.items[0]);
  if (gb) {
    EXPECT("its copy reads back zeroed",
           all_zero(read_gpu(d, gb->store.ring.slots.items[0], D3D12_RESOURCE_STATE_UNORDERED_ACCESS)));
    {
      vorn::test::LogCapture log(spdlog::level::err);
      const u8 bytes[16] = {1};
      d->input_buffer_set_data(g, bytes, 16, 0);
      EXPECT("the CPU may not write it: the line says so",
             log.has("vorn / render / dx12 / input_buffer_set_data / buffer was created with `BufferUsage::gpu`, which "
                     "the cpu does not write"));
    }
    EXPECT("resized to 64 it comes back zeroed", d->input_buffer_resize(g, 64) &&
                                                     d->input_buffer(g)->store.ring.slots.items[0].size == 64 * 16 &&
                                                     all_zero(read_gpu(d, d->input_buffer(g)->store.ring.slots.items[0],
                                                                       D3D12_RESOURCE_STATE_UNORDERED_ACCESS)));
  }
  d->destroy_input_buffer(g);

  // Images only: no copies; values still stored; no resize.
  ZEDEInputBlock* images = blocks.add("Textures", {{"image2D", "albedo", 0}, {"image2D", "layers", 2}}, {},
                                      core::id32("ImageAndSampler"));
  InputBuffer only = create(d, images, "textures", 1);
  InputBufferDX12* ob = d->input_buffer(only);
  InputBufferInfo info;
  const u8 value[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  d->input_buffer_set(only, intern("textures.albedo"), value, 0);
  EXPECT("a block of images only: a handle without copies, two image fields, two descriptor pairs",
         ob && d->input_buffer_get_info(only, &info) && info.images->count == 2 && ob->store.ring.frames == 0 &&
             ob->descriptor_cache.count == 2 && ob->descriptor_cache.items[1].views == kNoSlot);
  EXPECT("its image values are stored, its resize refused",
         ob && memcmp(ob->store.images.items[0].data, value, 12) == 0 && !d->input_buffer_resize(only, 4));
  d->destroy_input_buffer(only);

  // Refused descriptions: handle 0 and a line each.
  struct Refused {
    const char* what;
    ZEDEInputBlock* block;
    const char* input;
    u32 count;
    const char* line;
  };
  const Refused refused[] = {
      {"an image among the uniform members", blocks.add("Odd", {{"float4", "a", 0}, {"image2D", "wrong", 0}}), "odd", 1,
       "input buffer `Odd`: member `wrong` of type `image2D` has no layout"},
      {"a member of an unknown type", blocks.add("Odd2", {{"float5", "x", 0}}), "odd2", 1,
       "member `x` of type `float5` has no layout"},
      {"an input without a name text", blocks.add("Nameless", {{"float4", "a", 0}}), nullptr, 1,
       "vorn / render / dx12 / error / input buffer create failed, missing name `Nameless`"},
      {"no element", blocks.add("Empty", {{"float4", "a", 0}}), "empty", 0,
       "vorn / render / dx12 / error / failed to allocate constant buffer"},
  };
  for (const Refused& r : refused) {
    vorn::test::LogCapture log(spdlog::level::err);
    InputBuffer out = 1;
    d->create_input_buffer(&out, r.block,
                           InputBufferDesc{0, 0, r.block->name_id, r.input ? intern(r.input) : 0, r.count, 0});
    EXPECT(std::string(r.what) + ": handle 0 and its line", out == 0 && log.has(r.line));
  }
  d->retire_now();
}

// A writable storage buffer written by the CPU: its GPU-local copy takes what each flush
// copies into the frame's copy.
void writable_storage() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "writable storage buffers")) return;
  DeviceDX12* d = run.d;
  Blocks blocks;
  InputBuffer h = create(d, blocks.add("Cells", {{"float4", "v", 0}}, {{"buffer", nullptr}, {"writable", nullptr}}),
                         "cells", 4);
  InputBufferDX12* b = d->input_buffer(h);
  EXPECT("made with a writable copy", b && b->writable.resource && b->unordered_copy() == &b->writable);
  if (!b || !b->writable.resource) return;
  D3D12_RESOURCE_DESC rd;
  b->writable.resource->GetDesc(&rd);
  EXPECT("the writable copy: default heap, unordered access allowed, the buffer's bytes",
         b->writable.allocation->heap_type() == D3D12_HEAP_TYPE_DEFAULT &&
             (rd.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) && b->writable.size == 4 * 16 && !b->writable.mapped);
  const u32 uav = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  const float one[4] = {1, 2, 3, 4}, two[4] = {5, 6, 7, 8};
  d->input_buffer_set(h, intern("cells.v"), one, 2);
  EXPECT("before a flush the writable copy holds zeros", all_zero(read_gpu(d, b->writable, uav)));

  const u64 frame = d->frame_count;
  bool flushed = false;
  d->submit_immediate([&](ID3D12GraphicsCommandList* list) { flushed = d->input_buffer_flush(h, frame, list); });
  const BufferDX12& copy = *store_slot(b->store, frame);
  EXPECT("the flush fills the frame's copy from the CPU copy",
         flushed && memcmp(copy.mapped, b->store.ring.source.items, 64) == 0);
  EXPECT("after the flush the writable copy reads back as the CPU writes", read_gpu(d, b->writable, uav) == cpu_copy(b));
  EXPECT("a second flush of the same copy has nothing to do", !d->input_buffer_flush(h, frame, nullptr));

  // The next frame's copy, flushed with no list of the caller's (a submission of its own).
  d->input_buffer_set(h, intern("cells.v"), two, 0);
  EXPECT("the next frame's flush", d->input_buffer_flush(h, frame + 1, nullptr));
  EXPECT("the writable copy follows the CPU copy again", read_gpu(d, b->writable, uav) == cpu_copy(b));

  // A resize makes a new writable copy, fed from the kept prefix and the defaults.
  EXPECT("resized to 8", d->input_buffer_resize(h, 8) && b->writable.size == 8 * 16);
  d->input_buffer_flush(h, frame + 2, nullptr);
  EXPECT("the new writable copy reads back as the CPU copy", read_gpu(d, b->writable, uav) == cpu_copy(b));

  InputBuffer ro = create(d, blocks.add("Ro", {{"float4", "v", 0}}, {{"buffer", nullptr}}), "ro", 4);
  EXPECT("a read-only storage buffer has no copy that shaders write",
         d->input_buffer(ro) && !d->input_buffer(ro)->unordered_copy());
  InputBuffer g = create(d, blocks.add("Out", {{"float4", "v", 0}}), "out", 4, BufferUsage::gpu | 0x20);
  EXPECT("a gpu buffer is never flushed", g && !d->input_buffer_flush(g, frame, nullptr));
  d->destroy_input_buffer(g);
  d->destroy_input_buffer(ro);
  d->destroy_input_buffer(h);
  d->retire_now();
}

// ---------------------------------------------------------------------------
// Vertex and index buffers

void vertex_and_index_buffers() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "vertex and index buffers")) return;
  DeviceDX12* d = run.d;

  // Three bytes of data with more bytes after them that are not the buffer's.
  const u8 source[8] = {1, 2, 3, 9, 9, 9, 9, 9};
  VertexBuffer small = 0;
  d->create_vertex_buffer(&small, source, 3);
  u8 got[8];
  memset(got, 0xEE, sizeof got);
  d->vertex_buffer_get_data(small, got, 8, 0);
  const u8 expect[8] = {1, 2, 3, 0, 0, 0, 0, 0};
  EXPECT("a 3-byte vertex buffer has size 8", d->vertex_buffer_get_size(small) == 8);
  EXPECT("it reads back its 3 bytes and 5 zero bytes", memcmp(got, expect, 8) == 0);
  // Nine bytes, one past the least size, keep their size and every byte.
  const u8 nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  VertexBuffer ninth = 0;
  d->create_vertex_buffer(&ninth, nine, 9);
  u8 nine_back[9] = {};
  d->vertex_buffer_get_data(ninth, nine_back, 9, 0);
  EXPECT("a 9-byte vertex buffer has size 9 and reads back its 9 bytes",
         d->vertex_buffer_get_size(ninth) == 9 && memcmp(nine_back, nine, 9) == 0);
  d->destroy_vertex_buffer(ninth);
  BufferDX12* r = d->buffer_record(small);
  EXPECT("it is GPU-local and named after its handle", r && r->resource && !r->mapped && !r->upload &&
                                                           std::string(r->allocation->GetName()) ==
                                                               "VB:" + std::to_string(small));

  // An update of a GPU-local buffer.
  std::vector<u8> data(256);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (u8)(i * 7 + 1);
  VertexBuffer vb = 0;
  d->create_vertex_buffer(&vb, data.data(), 256);
  const char patch[16] = {'p', 'a', 't', 'c', 'h', ' ', 'o', 'f', ' ', 's', 'i', 'x', 't', 'e', 'e', 'n'};
  d->vertex_buffer_update(vb, patch, 12, 4, 100);
  std::vector<u8> after(256);
  d->vertex_buffer_get_data(vb, after.data(), 256, 0);
  std::vector<u8> want = data;
  memcpy(want.data() + 100, patch + 4, 12);
  EXPECT("an update into a GPU-local buffer reads back the new bytes", after == want);

  // One table: either family's operations answer either handle.
  IndexBuffer ib = 0;
  const u16 indices[6] = {0, 1, 2, 2, 1, 3};
  d->create_index_buffer(&ib, indices, 12);
  struct Size {
    const char* what;
    i32 got, expect;
  };
  const Size sizes[] = {
      {"an index-buffer handle answers vertex_buffer_get_size", d->vertex_buffer_get_size(ib), 12},
      {"a vertex-buffer handle answers index_buffer_get_size", d->index_buffer_get_size(vb), 256},
      {"an index buffer's own size", d->index_buffer_get_size(ib), 12},
      {"an unknown handle", d->vertex_buffer_get_size(12345), 0},
      {"handle 0", d->index_buffer_get_size(0), 0},
  };
  for (const Size& s : sizes) EXPECT(std::string(s.what) + ": " + std::to_string(s.got), s.got == s.expect);
  EXPECT("valid in both families", d->valid_vertex_buffer(ib) && d->valid_index_buffer(vb) && !d->valid_index_buffer(0));
  EXPECT("the index buffer is named \"IB:\" and its handle",
         std::string(d->buffer_record(ib)->allocation->GetName()) == "IB:" + std::to_string(ib));

  // Ranges outside the buffer: refused with a line, nothing read or written; the edge is fine.
  struct Range {
    const char* what;
    bool update, index;
    u32 handle;
    i32 bytes, offset;
    const char* line;  // null: accepted
  };
  const Range ranges[] = {
      {"index read of the last 4 bytes", false, true, ib, 4, 8, nullptr},
      {"index read past the end", false, true, ib, 4, 10,
       "index buffer {} get data: 4 bytes at 10 is outside its 12 bytes"},
      {"index read at a negative offset", false, true, ib, 4, -1, "is outside its 12 bytes"},
      {"vertex read of a negative count", false, false, vb, -4, 0, "is outside its 256 bytes"},
      {"vertex read near the i32 limit", false, false, vb, 0x7FFFFFFF, 0x7FFFFFFF, "is outside its 256 bytes"},
      {"vertex write of the last 16 bytes", true, false, vb, 16, 240, nullptr},
      {"vertex write one byte past the end", true, false, vb, 16, 241,
       "vertex buffer {} update: 16 bytes at 241 is outside its 256 bytes"},
      {"index write near the i32 limit", true, true, ib, 0x7FFFFFFF, 1, "is outside its 12 bytes"},
  };
  for (const Range& c : ranges) {
    std::vector<u8> before(256), now(256), out(16, 0xEE);
    d->vertex_buffer_get_data(vb, before.data(), 256, 0);
    std::string line = c.line ? c.line : "";
    if (size_t at = line.find("{}"); at != std::string::npos) line.replace(at, 2, std::to_string(c.handle));
    vorn::test::LogCapture log(spdlog::level::err);
    const char src[16] = {};
    if (c.update && c.index) d->index_buffer_update(c.handle, src, c.bytes, 0, c.offset);
    if (c.update && !c.index) d->vertex_buffer_update(c.handle, src, c.bytes, 0, c.offset);
    if (!c.update && c.index) d->index_buffer_get_data(c.handle, out.data(), c.bytes, c.offset);
    if (!c.update && !c.index) d->vertex_buffer_get_data(c.handle, out.data(), c.bytes, c.offset);
    d->vertex_buffer_get_data(vb, now.data(), 256, 0);
    if (c.line) {
      EXPECT(std::string(c.what) + ": refused with its line", log.has(line));
      EXPECT(std::string(c.what) + ": nothing read or written", out[0] == 0xEE && now == before);
    } else {
      EXPECT(std::string(c.what) + ": no line", log.text().empty());
    }
  }
  u16 last[2] = {};
  d->index_buffer_get_data(ib, last, 4, 8);
  EXPECT("the accepted index read gave the last two indices", last[0] == 1 && last[1] == 3);

  // Replacements: upload memory read straight from its mapping; later ones recycle the pool.
  d->vertex_buffer_replace(vb, (const char*)data.data(), 100);
  BufferDX12* rv = d->buffer_record(vb);
  EXPECT("a replaced buffer is a mapped upload buffer of the new size, named \"UploadVB:\"",
         rv && rv->upload && rv->mapped && rv->size == 100 && rv->capacity == 128 &&
             std::string(rv->allocation->GetName()) == "UploadVB:" + std::to_string(vb));
  const u64 submissions = d->upload_fence_value;
  std::vector<u8> back(100);
  d->vertex_buffer_get_data(vb, back.data(), 100, 0);
  EXPECT("it reads from its mapping, with no GPU work",
         d->upload_fence_value == submissions && memcmp(back.data(), data.data(), 100) == 0);
  ID3D12Resource* first = rv->resource;
  d->vertex_buffer_replace(vb, (const char*)data.data() + 1, 90);
  d->retire_now();
  EXPECT("the replaced upload buffer went back to its bucket", !d->upload_pool[upload_bucket(128)].empty() &&
                                                                   d->upload_pool[upload_bucket(128)].back().resource ==
                                                                       first);
  ID3D12Resource* second = d->buffer_record(vb)->resource;
  d->vertex_buffer_replace(vb, (const char*)data.data() + 2, 120);
  EXPECT("a later replacement takes the pooled buffer", d->buffer_record(vb)->resource == first && first != second);
  d->vertex_buffer_update(vb, patch, 16, 0, 8);
  d->vertex_buffer_get_data(vb, back.data(), 24, 0);
  EXPECT("an update of an upload buffer writes into its mapping",
         memcmp(back.data(), data.data() + 2, 8) == 0 && memcmp(back.data() + 8, patch, 16) == 0);

  // An empty buffer: updates leave it alone; a replace gives it storage.
  VertexBuffer empty = 0;
  d->create_empty_vertex_buffer(&empty);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    d->vertex_buffer_update(empty, patch, 4, 0, 0);
    EXPECT("an empty buffer: valid, size 0, an update does nothing",
           d->valid_vertex_buffer(empty) && d->vertex_buffer_get_size(empty) == 0 && !d->buffer_record(empty)->resource &&
               log.text().empty());
  }
  d->vertex_buffer_replace(empty, patch, 16);
  d->vertex_buffer_get_data(empty, back.data(), 16, 0);
  EXPECT("after a replace it holds the bytes", memcmp(back.data(), patch, 16) == 0);

  // A read-back while an upload batch is open ends the batch first.
  d->upload_begin();
  VertexBuffer batched = 0;
  d->create_vertex_buffer(&batched, data.data(), 64);
  EXPECT("inside a batch the fill waits", d->upload_open && !d->upload_completions.empty());
  std::vector<u8> bytes(64, 0xEE);
  d->vertex_buffer_get_data(batched, bytes.data(), 64, 0);
  EXPECT("a read-back ends the batch and sees the fill",
         !d->upload_open && d->upload_completions.empty() && memcmp(bytes.data(), data.data(), 64) == 0);

  for (VertexBuffer h : {small, vb, empty, batched}) d->destroy_vertex_buffer(h);
  d->destroy_index_buffer(ib);
  EXPECT("destroyed handles are invalid at once", !d->valid_vertex_buffer(vb) && !d->valid_index_buffer(ib));
  d->retire_now();
}

// ---------------------------------------------------------------------------
// Reports

void reports() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "memory report and resource list")) return;
  DeviceDX12* d = run.d;
  // What init made (the swap chain's depth image) is reported too: the checks count from it.
  GpuMemoryInfo base;
  d->gpu_memory_info(&base);
  vn::Array<ResourceEntry> list(vn::default_allocator(), 8);
  d->list_resources(list);
  const u64 n0 = list.count;
  vn::array::clear(list);

  std::vector<u8> kb(1000, 3);
  VertexBuffer vb = 0;
  IndexBuffer ib = 0;
  d->create_vertex_buffer(&vb, kb.data(), 1000);
  d->create_index_buffer(&ib, kb.data(), 24);
  Image image = 0;
  ImageDesc desc = vk_testing::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 32);
  d->create_image(&image, desc);
  Blocks blocks;
  InputBuffer in = 0;
  const ZEDEInputBlock* row = blocks.add("Row", {{"float4", "a", 0}});
  d->create_input_buffer(&in, row, InputBufferDesc{0x5E5Eu, intern("test: dx12/input"), row->name_id, intern("row"), 5, 0});

  GpuMemoryInfo m;
  EXPECT("memory is reported", d->gpu_memory_info(&m));
  EXPECT("buffer bytes: the vertex and index buffers, " + std::to_string(m.buffer_bytes - base.buffer_bytes),
         m.buffer_bytes - base.buffer_bytes == 1024);
  EXPECT("image bytes: the new image's 8,192 more", m.image_bytes - base.image_bytes == 64 * 32 * 4);
  EXPECT("no budget from vkd3d: used is buffer plus image bytes",
         m.budget == 0 && m.used == m.buffer_bytes + m.image_bytes && m.allocations > base.allocations);
  EXPECT("a heap for each allocation", m.blocks == m.allocations);

  // Bytes written and synced in one frame, reported by the list of the next.
  const u64 frame = d->frame_count;
  d->input_buffer_flush(in, frame, nullptr);  // the whole buffer: 5 x 256
  const float v[4] = {1, 2, 3, 4};
  d->input_buffer_set(in, intern("row.a"), v, 3);
  d->input_buffer_set_data(in, v, 16, 4);
  runtime::frame_counters_begin();
  d->list_resources(list);
  EXPECT("vertex and index buffers, then images, then input buffers",
         list.count == n0 + 4 && list.items[0].kind == 0 && list.items[1].kind == 0 && list.items[2].kind == 1 &&
             list.items[list.count - 1].kind == 2);
  if (list.count == n0 + 4) {
    EXPECT("the buffers' sizes", list.items[0].bytes == 1000 && list.items[1].bytes == 24);
    const ResourceEntry& e = list.items[list.count - 1];
    const auto* counts = (const CountsReport*)e.written;
    EXPECT("the input buffer: its name, count x stride bytes, its count",
           e.id == 0x5E5Eu && e.bytes == 5 * 256 && e.count == 5);
    EXPECT("its written and synced bytes of the last frame", counts && counts->written == 32 &&
                                                                 counts->synced == 5 * 256);
  }
  vn::array::clear(list);
  runtime::frame_counters_begin();
  d->list_resources(list);
  const auto* later = list.count ? (const CountsReport*)list.items[list.count - 1].written : nullptr;
  EXPECT("a frame with no writes reports none", later && later->written == 0 && later->synced == 0);
  vn::array::set_capacity(list, 0);

  d->destroy_input_buffer(in);
  d->destroy_image(image);
  d->destroy_vertex_buffer(vb);
  d->destroy_index_buffer(ib);
  d->retire_now();
  GpuMemoryInfo gone;
  d->gpu_memory_info(&gone);
  EXPECT("after the releases the figures are back", gone.buffer_bytes == base.buffer_bytes &&
                                                        gone.image_bytes == base.image_bytes &&
                                                        gone.allocations == base.allocations);
}

// The render suite's buffer cases on this device; destroyed buffers' memory goes with retire.
void render_suite_buffers() {
  dxt::RunningDevice run;
  if (dxt::device_skipped(kSuite, run, "the render suite's buffer cases")) return;
  DeviceDX12* d = run.d;
  auto retire = [d] { d->retire_now(); };
  render::suite::vertex_buffers_case(d, retire);
  render::suite::index_buffers_case(d, retire);
  retire();
}

// The render suite's sampler and depth-stencil cases on this device (kept out of the program
// suite, whose ThreadSanitizer build compiles no render suite source).
void render_suite_states() {
  dxt::WindowedDevice w;
  if (dxt::device_skipped(kSuite, w, "the render suite's sampler and depth-stencil cases")) return;
  render::suite::samplers_case(w.d);
  render::suite::depth_stencil_case(w.d);
}

void register_dx12_input() {
  vorn::test::register_test("render.dx12.input", "input buffer layouts", layouts);
  vorn::test::register_test("render.dx12.input", "input buffer kinds", kinds);
  vorn::test::register_test("render.dx12.input", "resizes, gpu buffers, image-only blocks and refusals",
                      resizes_and_refusals);
  vorn::test::register_test("render.dx12.input", "writable storage buffers and their flush", writable_storage);
  vorn::test::register_test("render.dx12.input", "vertex and index buffers", vertex_and_index_buffers);
  vorn::test::register_test("render.dx12.input", "memory report and resource list", reports);
  vorn::test::register_test("render.dx12.input", "vertex buffers and index buffers of the render suite",
                      render_suite_buffers);
  vorn::test::register_test("render.dx12.input", "sampler and depth-stencil states of the render suite",
                      render_suite_states);
}

}  // namespace

VORN_TEST_REGISTRAR(register_dx12_input);

}}  // namespace VORN_UNIT
