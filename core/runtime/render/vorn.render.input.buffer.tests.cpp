// "render.input_store": the input-buffer store behind every backend's input buffers, over
// fake slots that keep their bytes on the CPU and can be told to refuse uploads.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.input_store");

namespace {

using namespace vorn;
using namespace vorn::render;



struct Slot {
  u8* data;
  i32 size;
  i32 uploads;
};

i32 g_live = 0;
bool g_refuse_upload = false;

bool slot_alloc(Slot& s, i32 size) {
  s.data = (u8*)calloc(1, (size_t)size);
  s.size = size;
  g_live += 1;
  return true;
}
bool slot_alloc_fail(Slot&, i32) { return false; }
void slot_free(Slot& s) {
  if (s.data) g_live -= 1;
  free(s.data);
  s.data = nullptr;
}
bool slot_upload(Slot& s, const u8* bytes, u64 offset, u64 length) {
  if (g_refuse_upload || offset + length > (u64)s.size) return false;
  memcpy(s.data + offset, bytes, length);
  s.uploads += 1;
  return true;
}
bool slot_read(Slot& s, u8* out, u64 length) {
  if (!s.data) return false;
  memcpy(out, s.data, length);
  return true;
}

// A store over the "Sprite" block of the test library: 128-byte elements under std140.
struct Fixture {
  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* lib;
  InputBufferStore<Slot> store{a};
  Fixture(i32 count, bool gpu = false) {
    lib = vorn::render::test::new_library(a, core::id32("test.lib"));
    ZEDEInputBlock* b = vorn::render::test::add_block(
        a, lib, "Sprite", {{"float", "alpha", 0}, {"float2", "uv", 0}, {"float", "weights", 3}, {"mat4", "m", 0}});
    vorn::render::test::add_block(a, lib, "Sprite", {{"image2D", "image", 0}, {"image2D", "layers", 2}},
                                  core::id32("ImageSampler"));
    // The second block shares the name; its images go with the first block's fields.
    ZEDEInputBlock* images = lib->input_blocks.items[1];
    store_define_fields(store, *b, "sprite", InputLayoutRule::std140);
    store_define_images(store, a, *images, "sprite", core::id32("ImageSampler"));
    store.stride = store.element_size;
    store.N = count;
    store.gpu_owned = gpu;
  }
  ~Fixture() {
    store_retire(store, slot_free);
    for (InputImage& img : store.images) a->deallocate(img.data);
    zede_library_free(a, lib);
  }
  u8* source() { return store.ring.source.items; }
};

void layout_rules() {
  struct Case {
    const char* what;
    InputLayoutRule rule;
    i32 offset;
    MaterialInputType type;
    i32 count;
    i32 want_offset, want_size;
  };
  using T = MaterialInputType;
  const Case cases[] = {
      {"std140 float at 0", InputLayoutRule::std140, 0, T::float1, 0, 0, 4},
      {"std140 float2 after a float", InputLayoutRule::std140, 4, T::float2, 0, 8, 8},
      {"std140 float4 after a float", InputLayoutRule::std140, 4, T::float4, 0, 16, 16},
      {"std140 mat4", InputLayoutRule::std140, 4, T::mat4, 0, 16, 64},
      {"std140 float array of 3", InputLayoutRule::std140, 4, T::float1, 3, 16, 48},
      {"std140 float2 array of 2", InputLayoutRule::std140, 0, T::float2, 2, 0, 32},
      {"std140 mat4 array of 2", InputLayoutRule::std140, 0, T::mat4, 2, 0, 128},
      {"hlsl float2 after a float", InputLayoutRule::hlsl, 4, T::float2, 0, 4, 8},
      {"hlsl float4 at 12", InputLayoutRule::hlsl, 12, T::float4, 0, 16, 16},
      {"hlsl float at 12", InputLayoutRule::hlsl, 12, T::float1, 0, 12, 4},
      {"hlsl float2 at 12 straddles", InputLayoutRule::hlsl, 12, T::float2, 0, 16, 8},
      {"hlsl float array of 3", InputLayoutRule::hlsl, 4, T::float1, 3, 16, 36},
      {"hlsl mat4 at 4", InputLayoutRule::hlsl, 4, T::mat4, 0, 16, 64},
  };
  for (const Case& c : cases) {
    i32 offset = c.offset;
    i32 size = input_layout_advance(c.rule, offset, c.type, c.count);
    EXPECT(std::string("layout: ") + c.what, offset == c.want_offset && size == c.want_size);
  }
}

void alloc_and_defaults() {
  Fixture f(2);
  EXPECT("the fields are laid out with qualified names",
        f.store.vars.count == 4 && f.store.element_size == 128 &&
            get_var(f.store.vars, core::id32("sprite.weights")).offset == 16 &&
            get_var(f.store.vars, core::id32("sprite.m")).offset == 64 &&
            get_var(f.store.vars, core::id32("weights")).type == MaterialInputType::invalid);
  EXPECT("images get their flags name and zeroed data",
        f.store.images.count == 2 && f.store.images.items[0].name_flags == core::id32("sprite.image_flags") &&
            f.store.images.items[1].size == 24 && f.store.images.items[1].data[23] == 0);
  EXPECT("a store allocates one slot per frame", store_alloc(f.store, kInputBufferSlots, slot_alloc) && g_live == 3);
  float m[16];
  memcpy(m, f.source() + 128 + 64, 64);
  EXPECT("every element starts with its defaults (identity mat4)", m[0] == 1 && m[5] == 1 && m[15] == 1 && m[1] == 0);
  EXPECT("and zeros elsewhere", std::all_of(f.source(), f.source() + 64, [](u8 b) { return b == 0; }));
  const float weights[4] = {2, 3, 4, 5};
  float zero_m[16] = {};
  store_set(f.store, core::id32("sprite.weights"), weights, 1);
  store_set(f.store, core::id32("sprite.m"), zero_m, 1);
  store_write_defaults(f.store);
  float back[4];
  memcpy(back, f.source() + 128 + 16, 16);
  memcpy(m, f.source() + 128 + 64, 64);
  EXPECT("written defaults restore a written field's zeros and the mat4's identity",
        back[0] == 0 && back[3] == 0 && m[0] == 1 && m[10] == 1 && m[15] == 1 && m[4] == 0);
  EXPECT("frames map onto slots", store_slot(f.store, 4) == &f.store.ring.slots.items[1] &&
                                     store_slot(f.store, 3) == store_owned_slot(f.store));
  EXPECT("a fresh slot syncs the whole source", store_sync(f.store, 0, slot_upload) &&
                                                   memcmp(f.store.ring.slots.items[0].data, f.source(), 256) == 0);
  EXPECT("a clean slot has nothing to sync", !store_sync(f.store, 0, slot_upload));
  InputLayout layout;
  store_layout(f.store, layout);
  EXPECT("the layout reports the store's shape and packed stride",
        layout.stride == 128 && layout.count == 2 && layout.vars == &f.store.vars &&
            input_layout_packed_stride(layout) == 88);
}

void writes_and_bounds() {
  Fixture f(1);
  f.store.stride = 64;
  f.store.element_size = 64;
  store_alloc(f.store, 2, slot_alloc);
  u8 four[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    i32 length, offset;
    bool ok;
  };
  const Case cases[] = {{"4 bytes at 62", 4, 62, false}, {"at -4", 4, -4, false}, {"0 bytes", 0, 8, false},
                        {"at 8", 4, 8, true},           {"the last 4", 4, 60, true}};
  for (const Case& c : cases)
    EXPECT(std::string("write ") + c.what, store_write(f.store, four, c.length, c.offset) == c.ok);
  EXPECT("a taken write lands in the source", memcmp(f.source() + 8, four, 4) == 0);
  u8 big[100];
  memset(big, 7, sizeof(big));
  EXPECT("set_data of more than an element writes exactly one element",
        store_set_data(f.store, big, 100, 0) && f.source()[63] == 7);
  EXPECT("set_data of an element past the end is refused", !store_set_data(f.store, big, 4, 1));
  const float uv[2] = {0.5f, 0.25f};
  EXPECT("set of a field writes it", store_set(f.store, core::id32("sprite.uv"), uv, 0));
  float back[2];
  memcpy(back, f.source() + 8, 8);
  EXPECT("at its offset", back[0] == 0.5f && back[1] == 0.25f);
  EXPECT("set of a field past the source is refused and writes nothing",
        !store_set(f.store, core::id32("sprite.m"), big, 0) && f.source()[63] == 7);
  const u8 img[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT("set of an image name fills its data", store_set(f.store, core::id32("sprite.image"), img, 0) &&
                                                   f.store.images.items[0].data[11] == 9);
  EXPECT("set of an unknown name is refused", !store_set(f.store, core::id32("sprite.nothing"), img, 0));
}

void sync_catch_up() {
  Fixture f(1);
  store_alloc(f.store, 3, slot_alloc);
  for (u64 frame = 0; frame < 3; ++frame) store_sync(f.store, frame, slot_upload);
  u8 a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2};
  store_write(f.store, a, 4, 0);
  store_sync(f.store, 3, slot_upload);  // slot 0
  store_write(f.store, b, 4, 40);
  store_sync(f.store, 4, slot_upload);  // slot 1
  EXPECT("a slot coming back gets every write it missed",
        store_sync(f.store, 5, slot_upload) && f.store.ring.slots.items[2].data[0] == 1 &&
            f.store.ring.slots.items[2].data[40] == 2);
  EXPECT("slot 0 then misses only the second write",
        f.store.ring.pending.items[0].count == 1 && f.store.ring.pending.items[0].spans[0].begin == 40);
  g_refuse_upload = true;
  EXPECT("a refused upload reports false", !store_sync(f.store, 6, slot_upload));
  g_refuse_upload = false;
  EXPECT("and keeps the slot's spans for the next sync",
        f.store.ring.pending.items[0].count == 1 && store_sync(f.store, 6, slot_upload) &&
            f.store.ring.slots.items[0].data[40] == 2);
  store_check(f.store, 6, false, slot_read);
  SlotCheck before = slot_check();
  f.store.ring.slots.items[0].data[5] ^= 0xff;
  f.store.handle = 77;
  store_check(f.store, 6, false, slot_read);
  EXPECT("a slot that differs from the source is counted",
        slot_check().mismatched == before.mismatched + 1 && slot_check().last_handle == 77 &&
            slot_check().last_offset == 5 && slot_check().syncs == before.syncs + 1);
}

void resize() {
  Fixture f(2);
  store_alloc(f.store, 2, slot_alloc);
  u8 mark[4] = {5, 6, 7, 8};
  store_write(f.store, mark, 4, 130);
  EXPECT("resizing to the same count changes nothing", store_resize(f.store, 2, 2, slot_alloc, slot_free) &&
                                                          f.store.ring.source.count == 256);
  EXPECT("resizing to 0 is refused", !store_resize(f.store, 0, 2, slot_alloc, slot_free));
  EXPECT("growing to 4 keeps the old bytes", store_resize(f.store, 4, 2, slot_alloc, slot_free) &&
                                                f.store.ring.source.count == 512 && f.source()[130] == 5);
  float m[16];
  memcpy(m, f.source() + 3 * 128 + 64, 64);
  EXPECT("new elements hold defaults", m[0] == 1 && m[15] == 1);
  EXPECT("the old slots are released, the new ones pending whole",
        g_live == 2 && f.store.ring.pending.items[1].count == 1 && f.store.ring.pending.items[1].spans[0].end == 512);
  EXPECT("a failed resize keeps the count", !store_resize(f.store, 8, 2, slot_alloc_fail, slot_free) && f.store.N == 4 &&
                                               f.source()[130] == 5);
}

void gpu_owned_and_empty() {
  {
    Fixture f(2, true);
    EXPECT("a gpu-owned store allocates one slot", store_alloc(f.store, 3, slot_alloc) && f.store.ring.frames == 1 &&
                                                      g_live == 1 && f.store.ring.source.count == 0);
    u8 b[4] = {};
    EXPECT("and has no source to write", !store_write(f.store, b, 4, 0) && !store_set_data(f.store, b, 4, 0));
    EXPECT("syncing it never uploads", !store_sync(f.store, 0, slot_upload) && f.store.ring.slots.items[0].uploads == 0);
  }
  Fixture f(2);
  f.store.stride = 0;
  EXPECT("a store with no element bytes refuses alloc", !store_alloc(f.store, 3, slot_alloc));
  EXPECT("and has no slots", !store_has_slots(f.store) && store_slot(f.store, 0) == nullptr &&
                                store_owned_slot(f.store) == nullptr && !store_sync(f.store, 0, slot_upload));
  EXPECT("every slot went back", g_live == 0);
}

void counts() {
  InputBufferCounts c;
  count_written(c, 10, 100);
  count_synced(c, 10, 40);
  EXPECT("the frame in progress reports the one before", counts_report(c, 10).written == 0);
  EXPECT("the next frame reports the finished one", counts_report(c, 11).written == 100 && counts_report(c, 11).synced == 40);
  count_written(c, 11, 5);
  EXPECT("a new frame keeps the last one as previous", counts_report(c, 11).written == 100 && counts_report(c, 12).written == 5);
  count_written(c, 14, 1);
  EXPECT("counts older than one frame are not reported", counts_report(c, 14).written == 0 && counts_report(c, 20).written == 0);
}

void register_input_store() {
  vorn::test::register_test("render.input_store", "layout rules", layout_rules);
  vorn::test::register_test("render.input_store", "alloc and defaults", alloc_and_defaults);
  vorn::test::register_test("render.input_store", "writes and bounds", writes_and_bounds);
  vorn::test::register_test("render.input_store", "sync catches up", sync_catch_up);
  vorn::test::register_test("render.input_store", "resize", resize);
  vorn::test::register_test("render.input_store", "gpu owned and empty stores", gpu_owned_and_empty);
  vorn::test::register_test("render.input_store", "write and sync counts", counts);
}
VORN_TEST_REGISTRAR(register_input_store);

}  // namespace

}}  // namespace VORN_UNIT
