// Input buffers of the Vulkan device on a headless device (Mesa's CPU device under the CTest
// job): layouts and strides against the device's alignments, writes and their bounds read back
// from a synced copy, resizes, gpu-written buffers read back from device memory, image-only
// blocks, deferred releases; flushes and invalidates on memory that is not host-coherent; and
// the device's memory report and resource list.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vk.input");

namespace vk_input_tests {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace vkt = vorn::render::backend::vk_testing;
using vorn::render::test::FieldSpec;
using vorn::test::LogCapture;

ID32 intern(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

// Blocks made by hand in one library, freed at the end of the scope.
struct Blocks {
  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* lib = vorn::render::test::new_library(a, intern("test: vk/input"));
  ~Blocks() { zede_library_free(a, lib); }
  ZEDEInputBlock* add(const char* name, std::initializer_list<FieldSpec> fields,
                      std::vector<std::pair<const char*, const char*>> metas = {},
                      ID32 group = core::id32("Uniform")) {
    ZEDEInputBlock* b = vorn::render::test::add_block(a, lib, name, fields.begin(), fields.size(), group);
    for (auto& [key, value] : metas)
      vn::array::push(b->metas, ZEDEMeta{zede_text(a, key), value ? zede_text(a, value) : nullptr, intern(key)});
    return b;
  }
};

InputBuffer create(DeviceVK& d, const ZEDEInputBlock* block, const char* input, u32 count, u32 usage = 0) {
  InputBuffer h = 0;
  d.create_input_buffer(&h, block, InputBufferDesc{0, intern("test: vk/input"), block->name_id, intern(input), count, usage});
  return h;
}

i32 round_up(i32 v, u64 m) { return m ? (i32)(((u64)v + m - 1) / m * m) : v; }

// The bytes of a GPU buffer, copied into a host buffer on the GPU.
std::vector<u8> read_gpu(DeviceVK& d, const BufferVK& b) {
  BufferVK host;
  d.create_host_buffer(host, (i64)b.size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, "read back");
  VkBuffer src = b.buffer, dst = host.buffer;
  const u64 size = b.size;
  d.submit_immediate([&](VkCommandBuffer cb) {
    VkBufferCopy region{0, 0, size};
    vk::fn().CmdCopyBuffer(cb, src, dst, 1, &region);
  });
  std::vector<u8> out((size_t)size);
  memcpy(out.data(), host.info.mapped, (size_t)size);
  d.destroy_buffer(host);
  return out;
}

// ---------------------------------------------------------------------------
// Memory that is not host-coherent: the memory properties the allocator reads lose the
// coherent bit, and every flush and invalidate is recorded on its way to the driver.

struct MappedRange {
  VkDeviceMemory memory;
  u64 offset, size;
};
struct NonCoherentCalls {
  vk::Functions real;
  std::vector<MappedRange> flushes, invalidates;
} g_non_coherent;

void VKAPI_CALL non_coherent_properties(VkPhysicalDevice p, VkPhysicalDeviceMemoryProperties* out) {
  g_non_coherent.real.GetPhysicalDeviceMemoryProperties(p, out);
  for (u32 i = 0; i < out->memoryTypeCount; ++i) out->memoryTypes[i].propertyFlags &= ~VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
}
VkResult VKAPI_CALL recorded_flush(VkDevice d, u32 n, const VkMappedMemoryRange* ranges) {
  for (u32 i = 0; i < n; ++i) g_non_coherent.flushes.push_back({ranges[i].memory, ranges[i].offset, ranges[i].size});
  return g_non_coherent.real.FlushMappedMemoryRanges(d, n, ranges);
}
VkResult VKAPI_CALL recorded_invalidate(VkDevice d, u32 n, const VkMappedMemoryRange* ranges) {
  for (u32 i = 0; i < n; ++i) g_non_coherent.invalidates.push_back({ranges[i].memory, ranges[i].offset, ranges[i].size});
  return g_non_coherent.real.InvalidateMappedMemoryRanges(d, n, ranges);
}

// Whether one recorded range of `memory` covers [offset, offset + size).
bool covered(const std::vector<MappedRange>& ranges, VkDeviceMemory memory, u64 offset, u64 size) {
  for (const MappedRange& r : ranges)
    if (r.memory == memory && r.offset <= offset && r.offset + r.size >= offset + size) return true;
  return false;
}

void non_coherent_memory() {
  vkt::HeadlessDevice h(false);
  if (vkt::headless_skipped(kSuite, h, "memory that is not host-coherent")) return;
  DeviceVK& d = *h.d;
  g_non_coherent = NonCoherentCalls{};
  g_non_coherent.real = vk::snapshot();
  vk::Functions& t = vk::table();
  t.GetPhysicalDeviceMemoryProperties = non_coherent_properties;
  t.FlushMappedMemoryRanges = recorded_flush;
  t.InvalidateMappedMemoryRanges = recorded_invalidate;
  d.init(runtime::game::bind::WindowDesc{});
  auto fresh = [] {
    g_non_coherent.flushes.clear();
    g_non_coherent.invalidates.clear();
  };

  // Vertex buffers: written at creation and by updates, read by get_data.
  std::vector<u8> data(256);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (u8)(i * 3);
  VertexBuffer vb = 0;
  fresh();
  d.create_vertex_buffer(&vb, data.data(), (i32)data.size());
  BufferVK* rec = d.buffer_record(vb);
  const VkDeviceMemory vb_memory = rec ? rec->info.memory : VK_NULL_HANDLE;
  const u64 vb_at = rec ? rec->info.offset : 0;
  EXPECT("creation flushes the bytes it wrote", rec && covered(g_non_coherent.flushes, vb_memory, vb_at, 256));
  fresh();
  d.vertex_buffer_update(vb, (const char*)data.data(), 16, 0, 64);
  EXPECT("an update flushes its range", covered(g_non_coherent.flushes, vb_memory, vb_at + 64, 16));
  fresh();
  std::vector<u8> back(32, 0);
  d.vertex_buffer_get_data(vb, back.data(), 32, 96);
  EXPECT("get_data invalidates its range before it reads",
         covered(g_non_coherent.invalidates, vb_memory, vb_at + 96, 32) &&
             memcmp(back.data(), data.data() + 96, 32) == 0);

  // Input buffers: the draw path's sync flushes what it copied into the frame's copy.
  Blocks blocks;
  InputBuffer ib = create(d, blocks.add("Tint", {{"float4", "color", 0}}), "tint", 4);
  const float red[4] = {1, 0, 0, 1};
  d.input_buffer_set(ib, intern("tint.color"), red, 2);
  InputBufferVK* in = d.input_buffer(ib);
  fresh();
  d.input_buffer_sync(ib, 0);
  const BufferVK* copy = in ? &in->store.ring.slots.items[ring::index_for(in->store.ring, 0)] : nullptr;
  EXPECT("a sync flushes the element it copied",
         copy && covered(g_non_coherent.flushes, copy->info.memory, copy->info.offset + 2 * (u64)in->store.stride, 16));

  // Images: the upload's staging bytes are flushed, the read-back's invalidated.
  Image img = 0;
  d.create_image(&img, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 4, 4));
  fresh();
  d.image_replace(img, 0, 0, 4, 4, 0, 0, data.data(), 64);
  EXPECT("an upload flushes its staging bytes", !g_non_coherent.flushes.empty());
  fresh();
  i32 n = 0;
  char* px = d.image_get_bytes(img, &n, 0);
  EXPECT("a read-back invalidates before it copies and reads what was uploaded",
         !g_non_coherent.invalidates.empty() && px && n == 64 && memcmp(px, data.data(), 64) == 0);
  free(px);
  d.destroy_image(img);
  d.destroy_input_buffer(ib);
  d.destroy_vertex_buffer(vb);
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
  if (h.vulkan.layer_messages()) fprintf(stderr, "%s\n", vkt::g_last_layer_message.c_str());
}

void layouts() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "input buffer layouts")) return;
  DeviceVK& d = *h.d;
  const u64 ub = d.properties.limits.minUniformBufferOffsetAlignment;
  const u64 sb = d.properties.limits.minStorageBufferOffsetAlignment;
  Blocks blocks;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> metas;
    u32 usage;
    bool storage;
  };
  const Case cases[] = {
      {"plain block: uniform", {}, 0, false},
      {"\"instanced\" \"0\": uniform", {{"instanced", "0"}}, 0, false},
      {"\"instanced\" \"false\": uniform", {{"instanced", "false"}}, 0, false},
      {"\"instanced\" without a value: storage", {{"instanced", nullptr}}, 0, true},
      {"\"buffer\": storage", {{"buffer", nullptr}}, 0, true},
      {"usage 16 over \"buffer\": uniform", {{"buffer", nullptr}}, BufferUsage::uniform, false},
      {"usage 32: storage", {}, BufferUsage::storage, true},
  };
  for (const Case& c : cases) {
    ZEDEInputBlock* block = blocks.add("Layout", {{"float4", "a", 0}, {"float", "b", 0}, {"float2", "c", 0}}, c.metas);
    InputBuffer ib = create(d, block, "layout", 3, c.usage);
    InputBufferVK* rec = d.input_buffer(ib);
    InputBufferInfo info;
    const std::string w = std::string(c.what) + ": ";
    EXPECT(w + "created", rec && d.input_buffer_get_info(ib, &info));
    if (!rec) continue;
    std::vector<i32> offsets;
    for (const InputField& f : *info.vars) offsets.push_back(f.offset);
    const i32 stride = round_up(32, c.storage ? sb : ub);
    EXPECT(w + "std140 offsets 0, 16, 24 and a packed size of 32",
           offsets == std::vector<i32>({0, 16, 24}) && info.element_size == 32);
    EXPECT(w + "stride " + std::to_string(info.stride) + " is the packed size at the layout's alignment",
           info.stride == stride && rec->storage == c.storage);
    const bool usage_ok = (rec->usage & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) &&
                          ((rec->usage & VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) != 0) == c.storage;
    EXPECT(w + "three host-visible copies of count x stride with the layout's usage",
           usage_ok && rec->store.ring.frames == 3 && rec->store.ring.slots.items[0].info.mapped &&
               rec->store.ring.slots.items[2].size == (u64)(3 * stride));
    d.destroy_input_buffer(ib);
  }
}

// An instanced block whose matrix is spelt float4x4: a mat4 field of 64 bytes after the float4,
// the identity by default, and a written matrix reaches the frame's copy.
void float4x4_fields() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "float4x4 fields")) return;
  DeviceVK& d = *h.d;
  Blocks blocks;
  ZEDEInputBlock* block = blocks.add("Place", {{"float4", "tint", 0}, {"float4x4", "world", 0}}, {{"instanced", nullptr}});
  InputBuffer ib = create(d, block, "place", 2);
  InputBufferVK* rec = d.input_buffer(ib);
  InputBufferInfo info;
  EXPECT("created as storage", rec && d.input_buffer_get_info(ib, &info) && rec->storage);
  if (!rec) return;
  const InputField* world = nullptr;
  for (const InputField& f : *info.vars)
    if (f.name == intern("world")) world = &f;
  EXPECT("the float4x4 field is a mat4 of 64 bytes at 16",
         world && world->type == MaterialInputType::mat4 && world->offset == 16 && world->size == 64 &&
             info.element_size == 80);
  f32 m[16] = {};
  for (i32 i = 0; i < 16; ++i) m[i] = (f32)(i + 1);
  d.input_buffer_set(ib, intern("place.world"), m, 1);
  d.input_buffer_sync(ib, 0);
  const BufferVK& copy = rec->store.ring.slots.items[ring::index_for(rec->store.ring, 0)];
  const u8* base = (const u8*)copy.info.mapped;
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT("element 0 holds the identity, element 1 the written matrix",
         base && memcmp(base + 16, identity, 64) == 0 && memcmp(base + (size_t)info.stride + 16, m, 64) == 0);
  d.destroy_input_buffer(ib);
}

void writes_and_resizes() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "input buffer writes")) return;
  DeviceVK& d = *h.d;
  Blocks blocks;
  ZEDEInputBlock* block = blocks.add("Item", {{"float4", "color", 0}, {"mat4", "world", 0}});
  InputBuffer ib = create(d, block, "item", 4);
  InputBufferVK* rec = d.input_buffer(ib);
  InputBufferInfo info;
  EXPECT("created", rec && d.input_buffer_get_info(ib, &info));
  if (!rec) return;
  const i32 stride = info.stride;
  auto shadow = [&]() { return rec->store.ring.source.items; };
  auto world_at = [&](i32 element) {
    const u8* row = shadow() + (size_t)element * (size_t)stride;
    float m[16];
    memcpy(m, row + 16, sizeof m);
    return std::vector<float>(m, m + 16);
  };
  const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT("every element starts with its defaults (mat4 identity)", world_at(0) == identity && world_at(3) == identity);

  const float red[4] = {1, 0, 0, 1};
  d.input_buffer_set(ib, intern("item.color"), red, 2);
  EXPECT("set writes the named field of element 2", memcmp(shadow() + 2 * stride, red, 16) == 0);

  // Writes and their bounds, against the copy's bytes.
  struct Write {
    const char* what;
    i32 element;     // set_data's element, or -2 for input_buffer_write
    i32 bytes;
    i32 offset;      // input_buffer_write only
    i64 at;          // where the bytes land; -1 when nothing is written
  };
  const i32 total = 4 * stride;
  const Write writes[] = {
      {"set_data element -1 writes from 0", -1, 48, 0, 0},
      {"set_data element 1 writes at 1 x stride", 1, 48, 0, stride},
      {"set_data element 3 writes at most one element", 3, 4 * stride, 0, 3 * stride},
      {"set_data one byte past the end writes nothing", -1, total + 1, 0, -1},
      {"write at an offset", -2, 20, stride + 4, stride + 4},
      {"write ending one byte past the end writes nothing", -2, 8, total - 7, -1},
      {"write at a negative offset writes nothing", -2, 8, -1, -1},
  };
  std::vector<u8> data((size_t)total + 1);
  for (const Write& w : writes) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = (u8)(i * 13 + w.bytes);
    std::vector<u8> before(shadow(), shadow() + total);
    if (w.element == -2)
      d.input_buffer_write(ib, data.data(), w.bytes, w.offset);
    else
      d.input_buffer_set_data(ib, data.data(), w.bytes, w.element);
    std::vector<u8> after(shadow(), shadow() + total);
    bool ok;
    if (w.at < 0) {
      ok = after == before;
    } else {
      const i32 n = w.element >= 0 && w.bytes > info.element_size ? info.element_size : w.bytes;
      std::vector<u8> expect = before;
      memcpy(expect.data() + w.at, data.data(), (size_t)n);
      ok = after == expect;
    }
    EXPECT(std::string("bounds/") + w.what, ok);
  }

  // The draw path's upload: every slot's pending ranges reach its mapped copy.
  bool synced = true;
  for (u64 frame = 0; frame < 3; ++frame) {
    d.input_buffer_sync(ib, frame);
    const u64 index = ring::index_for(rec->store.ring, frame);
    synced = synced && memcmp(rec->store.ring.slots.items[index].info.mapped, shadow(), (size_t)total) == 0;
  }
  EXPECT("each frame's copy holds the CPU copy once synced", synced);
  EXPECT("nothing left pending after a sync", !d.input_buffer_sync(ib, 0));

  // 4 -> 2 -> 4: the first two elements kept, the new ones defaulted; old copies deferred.
  const float blue[4] = {0, 0, 1, 1};
  d.input_buffer_set(ib, intern("item.color"), blue, 1);
  std::vector<u8> first_two(shadow(), shadow() + 2 * stride);
  const size_t deferred = d.deferred_releases.size();
  EXPECT("resize to 2", d.input_buffer_resize(ib, 2));
  EXPECT("the three old copies wait for the deferred releases", d.deferred_releases.size() == deferred + 3);
  EXPECT("resize back to 4", d.input_buffer_resize(ib, 4));
  EXPECT("elements 0 and 1 are kept", memcmp(shadow(), first_two.data(), first_two.size()) == 0);
  const float zero[4] = {0, 0, 0, 0};
  EXPECT("elements 2 and 3 hold the defaults again",
         world_at(2) == identity && world_at(3) == identity && memcmp(shadow() + 2 * stride, zero, 16) == 0);
  EXPECT("resize to 0 is refused", !d.input_buffer_resize(ib, 0) && rec->store.N == 4);

  d.destroy_input_buffer(ib);
  EXPECT("a destroyed handle is invalid at once", !d.input_buffer(ib) && !d.input_buffer_get_info(ib, &info));
  EXPECT("no validation message", h.vulkan.layer_messages() == 0);
}

void gpu_written_and_image_only() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "gpu-written input buffers")) return;
  DeviceVK& d = *h.d;
  Blocks blocks;
  ZEDEInputBlock* block = blocks.add("Particles", {{"float4", "pos", 0}, {"float4", "vel", 0}});
  InputBuffer ib = create(d, block, "particles", 64, BufferUsage::gpu | BufferUsage::storage);
  InputBufferVK* rec = d.input_buffer(ib);
  EXPECT("a gpu buffer is made", rec != nullptr);
  if (!rec) return;
  EXPECT("one device-local copy and no CPU copy",
         rec->store.ring.frames == 1 && rec->store.ring.source.count == 0 && !rec->store.ring.slots.items[0].info.mapped);
  auto zeroed = [&]() {
    std::vector<u8> bytes = read_gpu(d, rec->store.ring.slots.items[0]);
    bool all = bytes.size() >= (size_t)(64 * rec->store.stride);
    for (u8 v : bytes) all = all && v == 0;
    return all;
  };
  EXPECT("its memory reads back zeroed", zeroed());
  {
    LogCapture log(spdlog::level::err);
    const u8 bytes[16] = {1};
    d.input_buffer_set_data(ib, bytes, 16, 0);
    EXPECT("the CPU may not write it: the line says so",
           log.has("was created with `BufferUsage::gpu`, which the cpu does not write"));
  }
  EXPECT("resized, it reads back zeroed again", d.input_buffer_resize(ib, 128) && rec->store.N == 128 && zeroed());
  d.destroy_input_buffer(ib);

  ZEDEInputBlock* images = blocks.add("Textures", {{"image2D", "albedo", 0}, {"image2D", "layers", 2}}, {},
                                      core::id32("ImageAndSampler"));
  InputBuffer only = create(d, images, "textures", 1);
  InputBufferVK* irec = d.input_buffer(only);
  InputBufferInfo info;
  EXPECT("a block without uniform fields gives a handle with image slots only",
         irec && d.input_buffer_get_info(only, &info) && info.images->count == 2 && info.vars->count == 0 &&
             irec->store.ring.frames == 0);
  d.destroy_input_buffer(only);

  LogCapture log(spdlog::level::err);
  ZEDEInputBlock* odd = blocks.add("Odd", {{"float4", "a", 0}, {"image2D", "wrong", 0}, {"float", "b", 0}});
  InputBuffer mixed = create(d, odd, "odd", 2);
  EXPECT("a member of no value type is left out with the store's line, the rest still made",
         d.input_buffer_get_info(mixed, &info) && info.vars->count == 2 && log.has("has no layout, left out"));
  d.destroy_input_buffer(mixed);
  InputBuffer refused = 0;
  d.create_input_buffer(&refused, odd, InputBufferDesc{0, 0, odd->name_id, 0, 1, 0});
  EXPECT("an input without a name text is refused with its line",
         refused == 0 && log.has("missing input name string?"));
  EXPECT("no validation message", h.vulkan.layer_messages() == 0);
}

void reports() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "memory report and resources")) return;
  DeviceVK& d = *h.d;
  // What init made (a 1 x 1 stand-in image) is reported too: the checks count from it.
  GpuMemoryInfo base;
  d.gpu_memory_info(&base);
  vn::Array<ResourceEntry> list(vn::default_allocator(), 8);
  d.list_resources(list);
  const u64 base_images = list.count;
  vn::array::clear(list);
  Image image = 0, array = 0;
  d.create_image(&image, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 256, 256, 9));
  std::vector<u8> kb(1024, 3);
  VertexBuffer vb = 0;
  d.create_vertex_buffer(&vb, kb.data(), 1024);
  GpuMemoryInfo m;
  EXPECT("memory is reported", d.gpu_memory_info(&m));
  const u64 image_bytes = m.image_bytes - base.image_bytes, buffer_bytes = m.buffer_bytes - base.buffer_bytes;
  EXPECT("a 9-mip 256x256 rgba8 image and a 1,024-byte vertex buffer: " + std::to_string(image_bytes) + " and " +
             std::to_string(buffer_bytes),
         image_bytes == 262144 && buffer_bytes == 1024);
  EXPECT("the heaps' counts come from the allocator: two more allocations (" + std::to_string(base.allocations) + " -> " +
             std::to_string(m.allocations) + "), usage within the budget",
         m.allocations == base.allocations + 2 && m.blocks >= 1 && m.used >= base.used && m.used <= m.budget);
  EXPECT("the blocks out are counted as used", m.used > 0);

  ImageDesc desc = vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DArray, 64, 32, 1, 4);
  d.create_image(&array, desc);
  Blocks blocks;
  InputBuffer ib = 0;
  d.create_input_buffer(&ib, blocks.add("Row", {{"float4", "a", 0}}),
                        InputBufferDesc{intern("row list"), intern("test: vk/input"), intern("Row"), intern("row"), 5, 0});
  d.list_resources(list);
  const u64 n = base_images;
  EXPECT("buffers, then images, then input buffers",
         list.count == n + 4 && list.items[0].kind == 0 && list.items[1].kind == 1 && list.items[n + 2].kind == 1 &&
             list.items[n + 3].kind == 2);
  if (list.count == n + 4) {
    EXPECT("the vertex buffer is named by its allocation", list.items[0].id == intern("vb") && list.items[0].bytes == 1024);
    if (strings::initialized()) {
      const std::string label = strings::get(list.items[n + 2].label);
      const std::string slots = strings::get(list.items[n + 3].label);
      EXPECT("the array's description: " + label, label == "64x32 x4  image2DArray  rgba8Unorm");
      EXPECT("the input buffer's: " + slots, slots == "5 slots");
    }
    InputBufferInfo info;
    d.input_buffer_get_info(ib, &info);
    EXPECT("the input buffer's bytes are count x stride", list.items[n + 3].bytes == (u64)(5 * info.stride));
    EXPECT("the input buffer is named by its description's id", list.items[n + 3].id == intern("row list"));
  }
  // Each listing reports the last frame's byte counts afresh (the debug view reads them there).
  if (InputBufferVK* b = d.input_buffers->get(ib)) {
    b->store.counts.frame = vorn::frame::index();
    b->store.counts.prev_written = 300;
    b->store.counts.prev_synced = 200;
  }
  vn::array::clear(list);
  d.list_resources(list);
  const auto* listed = list.count == n + 4 ? (const CountsReport*)list.items[n + 3].written : nullptr;
  EXPECT("the listing reports the last frame's written and synced bytes",
         listed && listed->written == 300 && listed->synced == 200);
  vn::array::set_capacity(list, 0);
  d.destroy_input_buffer(ib);
  d.destroy_image(image);
  d.destroy_image(array);
  d.destroy_vertex_buffer(vb);
}

// The memory properties the device's allocator reads: the CPU device's, with fifteen more
// heaps in front of its own, so its memory types take the sixteenth.
PFN_vkGetPhysicalDeviceMemoryProperties g_real_memory = nullptr;
void VKAPI_CALL sixteen_heaps(VkPhysicalDevice p, VkPhysicalDeviceMemoryProperties* out) {
  g_real_memory(p, out);
  const VkMemoryHeap own = out->memoryHeaps[0];
  for (u32 i = 0; i < 15; ++i) out->memoryHeaps[i] = VkMemoryHeap{(u64)(i + 1) << 20, 0};
  out->memoryHeaps[15] = own;
  out->memoryHeapCount = 16;
  for (u32 t = 0; t < out->memoryTypeCount; ++t) out->memoryTypes[t].heapIndex = 15;
}

// A device with as many heaps as Vulkan allows reports every heap's usage and budget.
void memory_report_of_sixteen_heaps() {
  vkt::HeadlessDevice h(false);
  if (vkt::headless_skipped(kSuite, h, "memory report of sixteen heaps")) return;
  VkPhysicalDeviceMemoryProperties real{};
  vk::fn().GetPhysicalDeviceMemoryProperties(h.d->physical_device, &real);
  g_real_memory = vk::fn().GetPhysicalDeviceMemoryProperties;
  vk::table().GetPhysicalDeviceMemoryProperties = sixteen_heaps;
  h.d->init(runtime::game::bind::WindowDesc{});
  GpuMemoryInfo m;
  h.d->gpu_memory_info(&m);
  u64 budget = real.memoryHeaps[0].size / 10 * 8;
  for (u64 i = 1; i <= 15; ++i) budget += (i << 20) / 10 * 8;
  EXPECT("the sixteenth heap's blocks are used memory", m.used > 0 && m.blocks > 0 && m.allocations > 0);
  EXPECT("the budget is 80 % of each of the sixteen heaps", m.budget == budget);
  EXPECT("the layers saw nothing wrong", h.vulkan.layer_messages() == 0);
}

// The render suite's buffer and image cases, on a device of the suite's own: destroyed handles
// stay valid until the deferred releases run (three frames on), which the cases run at once.
void render_suite_cases() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "the render suite's buffer and image cases")) return;
  DeviceVK* d = h.d;
  auto retire = [d]() { d->flush_deferred_releases(); };
  vorn::render::suite::vertex_buffers_case(d, retire);
  vorn::render::suite::index_buffers_case(d, retire);
  vorn::render::suite::images_case(d, retire);
  EXPECT("no validation message", h.vulkan.layer_messages() == 0);
}

}  // namespace vk_input_tests

static void register_vk_input() {
  using namespace vk_input_tests;
  vorn::test::register_test("render.vk.input", "input buffer layouts", layouts);
  vorn::test::register_test("render.vk.input", "float4x4 fields of an instanced block", float4x4_fields);
  vorn::test::register_test("render.vk.input", "input buffer writes and resizes", writes_and_resizes);
  vorn::test::register_test("render.vk.input", "gpu-written and image-only input buffers", gpu_written_and_image_only);
  vorn::test::register_test("render.vk.input", "memory report and resource list", reports);
  vorn::test::register_test("render.vk.input", "memory report of sixteen heaps", memory_report_of_sixteen_heaps);
  vorn::test::register_test("render.vk.input", "memory that is not host-coherent: flushes and invalidates",
                            non_coherent_memory);
  vorn::test::register_test("render.vk.input", "the render suite's buffer and image cases", render_suite_cases);
}
VORN_TEST_REGISTRAR(register_vk_input);

}}  // namespace VORN_UNIT
