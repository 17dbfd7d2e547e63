// "instancing" uploads on the recording device: block buffers that grow by doubling and then
// take only dirty spans (clamped to the rows), map slots per layer within a frame, the bindings
// a group gives a draw, and a block whose device layout disagrees with its stride.

#include <cstring>
#include <vector>

#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("instancing");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::instancing;
using render::test::geo_id;

// A group on one "Placement" block (64 bytes per row on the device) of the geometry fixture's
// library, with the library's map input, on the recording device.
struct UploadFixture {
  render::test::GeoFixture geo;
  InstancedBasis basis;
  Group group;
  explicit UploadFixture(i32 stride = 64) : basis(geo.f.r->_allocator), group(geo.f.r->_allocator) {
    basis_add_block(basis, render::test::kGeoLib, geo_id("Placement"), geo_id("placement"), 2);
    basis_schema(basis, 0).stride = stride;
    basis.map_binding = 5;
    basis.map_library = render::test::kGeoLib;
    basis.map_block_type = geo_id("InstanceMap");
    basis.map_input = geo_id("instance_map");
    group_init(group, basis);
  }
  ~UploadFixture() {
    group_clear(group);
    store_destroy(group.store);
    basis_clear(basis);
  }
  // A new row whose first float is `value`.
  void add(float value) {
    const RowHandle h = group_alloc_row(group);
    const i32 dense = store_dense(group.store, h);
    memcpy(store_at(group.store, dense), &value, 4);
  }
  InputBuffer block() const { return group.buffers.count ? group.buffers.items[0] : 0; }
  const InputBufferStore<backend::DeviceRecording::Slot>* store(InputBuffer b) { return geo.f.device.input_store(b); }
  u64 written(InputBuffer b) {
    const auto* s = store(b);
    return s ? s->counts.written : 0;
  }
  // The first float of each row as the device holds it.
  std::vector<float> device_rows(InputBuffer b, i32 rows) {
    std::vector<float> out;
    const auto* s = store(b);
    for (i32 i = 0; s && i < rows && (u64)(i + 1) * 64 <= s->ring.source.count; ++i) {
      float v;
      memcpy(&v, s->ring.source.items + (u64)i * 64, 4);
      out.push_back(v);
    }
    return out;
  }
};

void upload_blocks_grow_then_write_spans_case() {
  UploadFixture fx;
  for (float v : {1.0f, 2.0f, 3.0f}) fx.add(v);
  EXPECT("upload/a group with rows gets a buffer sized to a power of two",
         group_upload_blocks(fx.group) && fx.block() && fx.group.buffer_capacity == 4);
  const InputBuffer first = fx.block();
  for (float v : {4.0f, 5.0f}) fx.add(v);
  EXPECT("upload/outgrowing the capacity doubles it and recreates the buffer",
         group_upload_blocks(fx.group) && fx.group.buffer_capacity == 8 && fx.block() && fx.block() != first &&
             !fx.store(first));
  EXPECT("upload/a recreated buffer takes every row whole",
         fx.written(fx.block()) == 5 * 64 &&
             fx.device_rows(fx.block(), 5) == std::vector<float>({1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));

  const u64 before = fx.written(fx.block());
  const float nine = 9.0f;
  memcpy(store_at(fx.group.store, 2) + 4, &nine, 4);
  store_mark_row(fx.group.store, 2);
  vorn::test::LogCapture log(spdlog::level::info);
  settings::set_bool(kSettingInstancingTrace, true, false);
  group_upload_blocks(fx.group);
  settings::set_bool(kSettingInstancingTrace, false, false);
  EXPECT("upload/one changed row writes one row's stride", fx.written(fx.block()) - before == 64);
  EXPECT("upload/the trace line counts the bytes and the writes", log.has("count 5 cap 8 stride 64 bytes 64 spans 1"));
  EXPECT("upload/the spans are emptied", !store_dirty(fx.group.store));

  // The last row is marked, then freed: its span lies past the shrunken rows and is not written.
  store_mark_row(fx.group.store, 4);
  store_free(fx.group.store, store_handle_at(fx.group.store, 4));
  const u64 shrunk = fx.written(fx.block());
  group_upload_blocks(fx.group);
  EXPECT("upload/a span past the end of a shrunken store is not written", fx.written(fx.block()) == shrunk);
  EXPECT("upload/a clean group writes nothing", group_upload_blocks(fx.group) && fx.written(fx.block()) == shrunk);
}

void upload_map_slots_case() {
  UploadFixture fx;
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) fx.add(v);
  vn::Array<InputBinding> bindings(fx.geo.f.r->_allocator);
  i32 instances = -1;
  group_upload_blocks(fx.group);
  EXPECT("bind/a group with no mapped rows is not bound",
         !group_bind(&fx.group, bindings, &instances) && instances == 0 && bindings.count == 0);

  runtime::frame_counters_begin();
  // Layer one maps rows 4, 0; layer two of the same frame maps rows 1, 2, 3.
  group_map_begin(fx.group);
  for (i32 row : {4, 0}) group_map_push(fx.group, row);
  group_upload(fx.group);
  const InputBuffer map_one = group_map_buffer(fx.group);
  group_map_begin(fx.group);
  for (i32 row : {1, 2, 3}) group_map_push(fx.group, row);
  group_upload(fx.group);
  const InputBuffer map_two = group_map_buffer(fx.group);
  EXPECT("map/two layers of one frame use two slots with their own buffers",
         fx.group.map_slot == 1 && map_one && map_two && map_one != map_two);
  const auto* one = fx.store(map_one);
  u32 words[4] = {9, 9, 9, 9};
  if (one && one->ring.source.count >= 16) memcpy(words, one->ring.source.items, 16);
  EXPECT("map/the first layer's map keeps its rows, padded with zeros",
         words[0] == 4 && words[1] == 0 && words[2] == 0 && words[3] == 0);
  EXPECT("bind/the group binds its block and draws the mapped rows",
         group_bind(&fx.group, bindings, &instances) && instances == 3 && bindings.count == 1 &&
             bindings[0].buffer == fx.block() && bindings[0].binding == 2);
  const InputBinding map = group_map_binding(fx.group);
  EXPECT("bind/the map binding is the current slot's buffer at the map input's binding",
         map.buffer == map_two && map.binding == 5);

  runtime::frame_counters_begin();
  group_map_begin(fx.group);
  group_map_push(fx.group, 3);
  group_upload(fx.group);
  EXPECT("map/the next frame starts again at slot 0 and reuses its buffer",
         fx.group.map_slot == 0 && group_map_buffer(fx.group) == map_one);
}

// A map of whole elements (16 rows, 4 elements, the buffer's whole capacity) reaches the device
// whole; a smaller map the next frame writes its rows over the start of the same buffer.
void upload_map_whole_case() {
  UploadFixture fx;
  for (i32 i = 0; i < 16; ++i) fx.add((float)i);
  group_upload_blocks(fx.group);
  auto device_words = [&](i32 n) {
    std::vector<u32> out((size_t)n, 99u);
    const auto* s = fx.store(group_map_buffer(fx.group));
    if (s && s->ring.source.count >= (u64)n * 4) memcpy(out.data(), s->ring.source.items, (size_t)n * 4);
    return out;
  };
  runtime::frame_counters_begin();
  group_map_begin(fx.group);
  std::vector<u32> all;
  for (i32 row = 0; row < 16; ++row) {
    group_map_push(fx.group, row);
    all.push_back((u32)row);
  }
  group_upload(fx.group);
  EXPECT("map/sixteen rows, four whole elements, reach the device in their order, no byte more",
         device_words(16) == all && fx.written(group_map_buffer(fx.group)) == 64);
  runtime::frame_counters_begin();
  group_map_begin(fx.group);
  for (i32 row : {9, 7, 5, 3, 1}) group_map_push(fx.group, row);
  group_upload(fx.group);
  EXPECT("map/five rows the next frame are written over the start of the same buffer",
         device_words(5) == std::vector<u32>({9, 7, 5, 3, 1}));
}

void upload_layout_mismatch_case() {
  // The device lays "Placement" out at 64 bytes; a schema of 48 disagrees.
  UploadFixture fx(48);
  vorn::test::LogCapture log(spdlog::level::err);
  fx.add(1.0f);
  group_upload_blocks(fx.group);
  Group second(fx.geo.f.r->_allocator);
  group_init(second, fx.basis);
  group_alloc_row(second);
  group_upload_blocks(second);
  const std::string text = log.text();
  const size_t at = text.find("lays out 64 bytes per element on the device but its rows are 48 bytes apart");
  EXPECT("layout/a block whose device element differs from its stride is said once per basis, with both sizes",
         at != std::string::npos && text.find("lays out", at + 1) == std::string::npos);
  group_clear(second);
  store_destroy(second.store);
}

void upload_whole_write_refused_case() {
  UploadFixture fx;
  InputBuffer b = 0;
  create_input_buffer_for(&b, render::test::kGeoLib, geo_id("Placement"), geo_id("placement"), 1, 32);
  std::vector<u8> bytes(3 * 64, 1);
  vorn::test::LogCapture log(spdlog::level::err);
  input_buffer_set_data(b, bytes.data(), (i32)bytes.size(), (u32)-1);
  EXPECT("set_data/a whole write past the buffer is refused with a line",
         log.has("set_data of 192 bytes into input buffer") && log.has("which holds 64: nothing written") &&
             fx.written(b) == 0);
  destroy_input_buffer(b);
}

void register_instancing_upload() {
  vorn::test::register_test("instancing", "uploads grow, then write spans", upload_blocks_grow_then_write_spans_case);
  vorn::test::register_test("instancing", "map slots and bindings", upload_map_slots_case);
  vorn::test::register_test("instancing", "a map written whole", upload_map_whole_case);
  vorn::test::register_test("instancing", "block layout mismatch", upload_layout_mismatch_case);
  vorn::test::register_test("instancing", "whole write past a buffer", upload_whole_write_refused_case);
}

VORN_TEST_REGISTRAR(register_instancing_upload);

}  // namespace

}}  // namespace VORN_UNIT
