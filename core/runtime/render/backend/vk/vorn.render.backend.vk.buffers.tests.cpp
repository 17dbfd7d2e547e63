// Vertex and index buffers of the Vulkan device on Mesa's CPU device: sizes, contents, replace
// and its size history, refused ranges, and destroy's deferred release across frames (a window
// under Xvfb, where frames run).

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vk.input");

namespace {

using namespace vorn;
using render::backend::DeviceVK;
namespace vkt = vorn::render::backend::vk_testing;

std::vector<u8> pattern(i32 bytes, u8 seed) {
  std::vector<u8> v((size_t)bytes);
  for (i32 i = 0; i < bytes; ++i) v[(size_t)i] = (u8)(seed + i * 7);
  return v;
}

void contents_and_sizes() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "vertex and index buffer contents")) return;
  DeviceVK* d = h.d;

  render::VertexBuffer small = 0, vb = 0, empty = 0;
  render::IndexBuffer ib = 0;
  const u8 three[3] = {1, 2, 3};
  d->create_vertex_buffer(&small, three, 3);
  EXPECT("a 3-byte buffer is 8 bytes", d->valid_vertex_buffer(small) && d->vertex_buffer_get_size(small) == 8);

  std::vector<u8> data = pattern(128, 5);
  d->create_vertex_buffer(&vb, data.data(), 128);
  std::vector<u8> back(128, 0);
  d->vertex_buffer_get_data(vb, back.data(), 128, 0);
  EXPECT("created contents read back", back == data);

  std::vector<u8> patch = pattern(64, 200);
  d->vertex_buffer_update(vb, (const char*)patch.data(), 16, 32, 64);
  memcpy(data.data() + 64, patch.data() + 32, 16);
  d->vertex_buffer_get_data(vb, back.data(), 128, 0);
  EXPECT("update copies from the source offset to the target offset", back == data);

  std::vector<u8> idx = pattern(24, 9);
  d->create_index_buffer(&ib, idx.data(), 24);
  EXPECT("vertex and index handles share one table", ib != vb && ib != small && d->valid_index_buffer(ib));
  std::vector<u8> idx_back(8, 0);
  d->index_buffer_get_data(ib, idx_back.data(), 8, 16);
  EXPECT("index read at an offset", memcmp(idx_back.data(), idx.data() + 16, 8) == 0);
  d->index_buffer_update(ib, (const char*)patch.data(), 4, 0, 0);
  d->index_buffer_get_data(ib, idx_back.data(), 4, 0);
  EXPECT("index update", memcmp(idx_back.data(), patch.data(), 4) == 0);
  d->index_buffer_replace(ib, (const char*)data.data(), 40);
  EXPECT("index replace sets the size and leaves no history", d->index_buffer_get_size(ib) == 40 && d->resize_count == 0);

  d->create_empty_vertex_buffer(&empty);
  EXPECT("an empty vertex buffer is valid with size 0",
         d->valid_vertex_buffer(empty) && d->vertex_buffer_get_size(empty) == 0 && d->buffer_record(empty)->buffer == VK_NULL_HANDLE);
  d->vertex_buffer_replace(empty, (const char*)data.data(), 100);
  d->vertex_buffer_get_data(empty, back.data(), 100, 0);
  EXPECT("replace gives an empty buffer its storage",
         d->vertex_buffer_get_size(empty) == 100 && memcmp(back.data(), data.data(), 100) == 0);
  EXPECT("0 -> 100 is one history entry", d->resize_count == 1 && d->resize_history[0].handle == empty &&
                                                d->resize_history[0].old_size == 0 &&
                                                d->resize_history[0].new_size == 100);
  d->vertex_buffer_replace(empty, (const char*)data.data(), 100);
  EXPECT("100 -> 100 writes no entry", d->resize_count == 1);
  std::vector<u8> wide = pattern(200, 11);
  d->vertex_buffer_replace(empty, (const char*)wide.data(), 200);
  EXPECT("100 -> 200 writes one entry", d->resize_count == 2 && d->resize_history[1].old_size == 100 &&
                                            d->resize_history[1].new_size == 200);

  // Sizes alternate so every replace is a change: the 65th lands on the first slot.
  i32 before = d->resize_count;
  for (i32 i = 0; i < render::backend::kVKResizeHistory + 1 - before; ++i)
    d->vertex_buffer_replace(small, (const char*)data.data(), (i % 2) ? 16 : 32);
  EXPECT("the 65th change overwrites the first", d->resize_count == 65 && d->resize_history[0].handle == small);

  for (u32 b : {small, vb, empty}) d->destroy_vertex_buffer(b);
  d->destroy_index_buffer(ib);
  d->destroy_vertex_buffer(0);
  d->destroy_vertex_buffer(999);
  EXPECT("destroyed buffers stay valid until their release runs", d->valid_vertex_buffer(vb) && d->valid_index_buffer(ib));
  d->flush_deferred_releases();
  EXPECT("released buffers are gone", !d->valid_vertex_buffer(vb) && !d->valid_index_buffer(ib));
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
}

// Ranges outside the buffer are refused with a line and touch nothing; the edge itself is fine.
void refused_ranges() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "vertex and index buffer ranges")) return;
  DeviceVK* d = h.d;
  render::VertexBuffer vb = 0, empty = 0;
  std::vector<u8> data = pattern(64, 1);
  d->create_vertex_buffer(&vb, data.data(), 64);
  d->create_empty_vertex_buffer(&empty);
  const i32 size = d->vertex_buffer_get_size(vb);

  struct Case {
    const char* name;
    bool update;
    u32 handle;
    i32 bytes, offset;
    const char* line;  // null: accepted
  };
  const Case cases[] = {
      {"read the last 4 bytes", false, vb, 4, size - 4, nullptr},
      {"read 4 bytes at size - 2", false, vb, 4, size - 2, "is outside its 64 bytes"},
      {"read at a negative offset", false, vb, 4, -1, "is outside its"},
      {"read a negative count", false, vb, -4, 0, "is outside its"},
      {"read near the i32 limit", false, vb, 0x7FFFFFFF, 0x7FFFFFFF, "is outside its"},
      {"read an empty buffer", false, empty, 4, 0, "no such buffer or no storage"},
      {"read an unknown handle", false, 777, 4, 0, "no such buffer or no storage"},
      {"write the last 4 bytes", true, vb, 4, size - 4, nullptr},
      {"write one byte past the end", true, vb, 4, size - 3, "is outside its 64 bytes"},
      {"write near the i32 limit", true, vb, 0x7FFFFFFF, 1, "is outside its"},
  };
  std::vector<u8> out(16, 0xEE), src(16, 0x42);
  for (const Case& c : cases) {
    std::vector<u8> before(64), after(64);
    d->vertex_buffer_get_data(vb, before.data(), 64, 0);
    test::LogCapture log(spdlog::level::err);
    if (c.update)
      d->vertex_buffer_update(c.handle, (const char*)src.data(), c.bytes, 0, c.offset);
    else
      d->vertex_buffer_get_data(c.handle, out.data(), c.bytes, c.offset);
    d->vertex_buffer_get_data(vb, after.data(), 64, 0);
    std::string text = log.text();
    if (c.line) {
      EXPECT(std::string(c.name) + ": refused with its line", text.find(c.line) != std::string::npos);
      EXPECT(std::string(c.name) + ": nothing written", before == after);
    } else {
      EXPECT(std::string(c.name) + ": no line", text.empty());
    }
  }
  EXPECT("refused reads leave the output alone", out[4] == 0xEE);
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
}

// A destroyed vertex buffer stays valid, its data readable, until the third frame on.
void destroy_across_frames() {
  const char* what = "a destroyed buffer stays valid until the third frame";
  if (const char* why = vkt::bring_up_unavailable()) {
    VORN_SKIP(kSuite, what, why);
    return;
  }
  vkt::SettingsScope settings;
  settings.set_bool(runtime::game::bind::kVulkanValidationSetting, true);
  runtime::game::bind::WindowDesc desc;
  desc.width = 160;
  desc.height = 120;
  test::LogCapture log(spdlog::level::warn);
  {
    vkt::WindowedDevice w(desc);
    EXPECT("a device", w.d != nullptr);
    if (!w.d) return;
    DeviceVK* d = w.d;
    render::backend::Queue* q = d->create_queue(0);
    q->frame = 1;
    render::VertexBuffer vb = 0;
    std::vector<u8> data = pattern(32, 3);
    d->create_vertex_buffer(&vb, data.data(), 32);
    d->vertex_buffer_replace(vb, (const char*)data.data(), 32);  // retires the first storage
    d->destroy_vertex_buffer(vb);
    std::vector<bool> valid;
    std::vector<u8> back(32, 0);
    for (i32 i = 0; i < 4; ++i) {
      valid.push_back(d->valid_vertex_buffer(vb));
      if (d->valid_vertex_buffer(vb)) d->vertex_buffer_get_data(vb, back.data(), 32, 0);
      d->queue_resolve(q);
      render::backend::queue_submit(d, q);
      d->tick();
    }
    EXPECT("valid for three frames, then gone",
           valid == std::vector<bool>({true, true, true, false}) && !d->valid_vertex_buffer(vb));
    EXPECT("readable while valid", back == data);
    d->destroy_queue(q);
  }
  EXPECT("no message from the layers", log.text().find("vorn / render / vulkan / debug /") == std::string::npos);
  EXPECT("no leak line", log.text().find("vma / leak") == std::string::npos);
}

void register_render_vk_input() {
  test::register_test("render.vk.input", "vertex and index buffer contents, sizes and history", contents_and_sizes);
  test::register_test("render.vk.input", "vertex buffer reads and updates outside the buffer", refused_ranges);
  test::register_test("render.vk.input", "a destroyed vertex buffer across frames", destroy_across_frames);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_vk_input);

}}  // namespace VORN_UNIT
