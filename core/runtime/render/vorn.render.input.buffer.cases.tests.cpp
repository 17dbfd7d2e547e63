// "input_buffer": the input-buffer store on fake slots (plain heap blocks filled with 0xCD),
// case by case: the two layout rules, allocation and defaults, writes and their bounds,
// resizing (with the roll-back of a failed one), GPU-owned and empty stores, per-frame syncs
// and their spans, byte counters and counts, and the slot check. Needs no device; "counters
// measure bytes" brings a renderer up on the null device when none is current, for its plots.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("input_buffer");

namespace {

using namespace vorn;
using namespace vorn::render;


using vorn::core::id32;

// ---------------------------------------------------------------------------
// Fakes and fixtures

struct FakeSlot {
  u8* bytes;
  i32 size;
  i32 serial;
};

i32 fake_live = 0;
i32 fake_serial = 0;

bool fake_alloc(FakeSlot& slot, i32 size) {
  slot.bytes = (u8*)malloc((size_t)size);
  memset(slot.bytes, 0xCD, (size_t)size);
  slot.size = size;
  slot.serial = ++fake_serial;
  fake_live += 1;
  return true;
}

void fake_free(FakeSlot& slot) {
  if (!slot.bytes) return;
  free(slot.bytes);
  slot.bytes = nullptr;
  fake_live -= 1;
}

bool fake_upload(FakeSlot& slot, const void* bytes, uint64_t offset, uint64_t length) {
  if (!slot.bytes) return false;
  memcpy(slot.bytes + offset, bytes, length);
  return true;
}

bool fake_read(FakeSlot& slot, void* out, uint64_t length) {
  if (!slot.bytes) return false;
  memcpy(out, slot.bytes, length);
  return true;
}

using Store = InputBufferStore<FakeSlot>;

uint32_t read_u32(Store& store, u64 slot, u64 offset) {
  uint32_t v = 0;
  memcpy(&v, ring::slot(store.ring, slot).bytes + offset, 4);
  return v;
}

void fake_field(Store& store, const char* name, i32 offset) {
  ID32 id = core::id32(name);
  vn::array::push(store.vars, InputField{id, id, MaterialInputType::uint1, offset, 4, 0});
}

// Elements of 32 bytes: uint1 "a" at 0, uint1 "b" at 4, bytes 8 to 31 unused.
void fake_layout(Store& store, i32 count) {
  store.N = count;
  store.stride = 32;
  store.element_size = 32;
  fake_field(store, "a", 0);
  fake_field(store, "b", 4);
}

vn::Allocator* scratch() { return vn::scratch_allocator(); }

// Saves the slot-check statistics, clears the counters, and puts them back at the end.
struct SavedSlotCheck {
  SlotCheck saved = slot_check();
  SavedSlotCheck() { clear(); }
  ~SavedSlotCheck() { slot_check() = saved; }
  static void clear() {
    bool enabled = slot_check().enabled;
    slot_check() = SlotCheck{};
    slot_check().enabled = enabled;
  }
};

// ---------------------------------------------------------------------------
// Layout cases

void std140_layout_rule() {
  i32 offset = 0;
  EXPECT("std140/float at 0", input_layout_advance(InputLayoutRule::std140, offset, MaterialInputType::float1, 0) == 4 && offset == 0);
  offset = 4;
  i32 f2 = input_layout_advance(InputLayoutRule::std140, offset, MaterialInputType::float2, 0);
  EXPECT("std140/float2 aligns to 8", offset == 8 && f2 == 8);
  offset = 4;
  i32 f4 = input_layout_advance(InputLayoutRule::std140, offset, MaterialInputType::float4, 0);
  EXPECT("std140/float4 aligns to 16", offset == 16 && f4 == 16);
  offset = 20;
  i32 m4 = input_layout_advance(InputLayoutRule::std140, offset, MaterialInputType::mat4, 0);
  EXPECT("std140/mat4 is 64", offset == 32 && m4 == 64);
  offset = 4;
  i32 arr = input_layout_advance(InputLayoutRule::std140, offset, MaterialInputType::float1, 3);
  EXPECT("std140/a float array starts at 16", offset == 16);
  EXPECT("std140/a float array pads each element", arr == 48);
  offset = 8;
  i32 arr2 = input_layout_advance(InputLayoutRule::std140, offset, MaterialInputType::float2, 2);
  EXPECT("std140/a float2 array starts at 16", offset == 16 && arr2 == 32);
  offset = 20;
  i32 arrm = input_layout_advance(InputLayoutRule::std140, offset, MaterialInputType::mat4, 2);
  EXPECT("std140/a mat4 array starts at 32", offset == 32 && arrm == 128);
}

void hlsl_layout_rule() {
  i32 offset = 0;
  i32 a = input_layout_advance(InputLayoutRule::hlsl, offset, MaterialInputType::float1, 0);
  EXPECT("hlsl/float at 0", offset == 0 && a == 4);
  offset = 4;
  i32 b = input_layout_advance(InputLayoutRule::hlsl, offset, MaterialInputType::float2, 0);
  EXPECT("hlsl/float2 packs at 4, not 8", offset == 4 && b == 8);
  offset = 12;
  i32 c = input_layout_advance(InputLayoutRule::hlsl, offset, MaterialInputType::float4, 0);
  EXPECT("hlsl/float4 moves off a straddled register", offset == 16 && c == 16);
  offset = 4;
  i32 d = input_layout_advance(InputLayoutRule::hlsl, offset, MaterialInputType::mat4, 0);
  EXPECT("hlsl/mat4 aligns to 16", offset == 16 && d == 64);
  offset = 4;
  i32 e = input_layout_advance(InputLayoutRule::hlsl, offset, MaterialInputType::float1, 3);
  EXPECT("hlsl/an array starts at 16", offset == 16);
  EXPECT("hlsl/an array does not pad its last element", e == 36);
  offset = 12;
  i32 f = input_layout_advance(InputLayoutRule::hlsl, offset, MaterialInputType::float1, 0);
  EXPECT("hlsl/a float fills out a register", offset == 12 && f == 4);
}

void layout_reports_the_shape() {
  Store store(scratch());
  fake_layout(store, 3);
  InputLayout into{};
  store_layout(store, into);
  EXPECT("layout/stride", into.stride == 32);
  EXPECT("layout/element size", into.element_size == 32);
  EXPECT("layout/count", into.count == 3);
  EXPECT("layout/vars", into.vars == &store.vars);
  EXPECT("layout/packed stride", input_layout_packed_stride(into) == 8);
}

void images_name_their_flags() {
  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* lib = vorn::render::test::new_library(a, id32("test: input_buffer"));
  vorn::render::test::add_block(a, lib, "Sprite", {{"image2D", "image", 0}}, id32("ImageAndSampler"));
  ZEDEInputBlock* block = lib->input_blocks.items[0];
  vorn::render::test::add_fields(a, block, id32("Uniform"), {{"uint", "image_flags", 0}});

  Store store(scratch());
  i32 element = store_define_fields(store, *block, "sprite", InputLayoutRule::std140);
  store_define_images(store, scratch(), *block, "sprite", id32("ImageAndSampler"));
  bool collected = store.images.count == 1;
  EXPECT("images/an image is collected", collected);
  EXPECT("images/it keeps its own name", collected && store.images[0].name == vorn::strings::add("sprite.image"));
  EXPECT("images/its flags are named after it",
        collected && store.images[0].name_flags == vorn::strings::add("sprite.image_flags"));
  EXPECT("images/the flags name finds the uniform the backend writes",
        collected && get_var(store.vars, store.images[0].name_flags).type != MaterialInputType::invalid);
  EXPECT("images/the flags field is one uint at 0 in a 16-byte element",
        element == 16 && store.vars.count == 1 && store.vars[0].type == MaterialInputType::uint1 &&
            store.vars[0].offset == 0 && store.vars[0].size == 4 && store.vars[0].name == id32("image_flags"));
  EXPECT("images/the image holds 12 zeroed bytes",
        collected && store.images[0].size == 12 && store.images[0].data &&
            memcmp(store.images[0].data, "\0\0\0\0\0\0\0\0\0\0\0\0", 12) == 0);
  for (InputImage& img : store.images) {
    scratch()->deallocate(img.data);
    img.data = nullptr;
  }
  zede_library_free(a, lib);
}

// ---------------------------------------------------------------------------
// Store cases

void store_alloc_and_defaults() {
  Store store(scratch());
  fake_layout(store, 2);
  i32 before = fake_live;
  bool made = store_alloc(store, kInputBufferSlots, fake_alloc);
  EXPECT("store/alloc succeeds", made);
  EXPECT("store/one slot per frame in flight", vorn::ring::frames(store.ring) == kInputBufferSlots);
  EXPECT("store/allocates every slot", fake_live - before == kInputBufferSlots);
  EXPECT("store/source covers every element", (int32_t)vorn::ring::source_size(store.ring) == 64);
  EXPECT("store/defaults are written to the source", ((uint32_t*)vorn::ring::source(store.ring))[0] == 0);
  EXPECT("store/a fresh store is dirty", vorn::ring::dirty(store.ring, 0));
  store_retire(store, fake_free);
  EXPECT("store/retire frees every slot", fake_live == before);
}

void writes_and_bounds() {
  Store store(scratch());
  fake_layout(store, 2);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  uint32_t v = 7, z = 9;
  uint32_t block[32];
  for (uint32_t i = 0; i < 32; ++i) block[i] = i < 8 ? i + 1 : 0;
  EXPECT("write/a known field is found", store_set(store, id32("b"), &v, 1));
  EXPECT("write/an unknown field is refused", !store_set(store, id32("nope"), &v, 0));
  store_sync(store, 0, fake_upload);
  EXPECT("write/the field lands at index * stride + offset", read_u32(store, 0, 32 + 4) == 7);
  EXPECT("write/an in range write is taken", store_write(store, &z, 4, 8));
  EXPECT("write/a write past the end is refused", !store_write(store, &z, 4, 62));
  EXPECT("write/a negative offset is refused", !store_write(store, &z, 4, -4));
  EXPECT("write/an empty write is refused", !store_write(store, &z, 0, 0));
  EXPECT("write/an offset near the top of i32 is refused, not wrapped", !store_write(store, &z, 4, INT32_MAX - 1));
  EXPECT("write/set_data clamps to one element", store_set_data(store, block, 128, 1));
  store_sync(store, 1, fake_upload);
  EXPECT("write/set_data lands at the element", read_u32(store, 1, 32) == 1);
  EXPECT("write/set_data does not run past the element", read_u32(store, 1, 8) == 9);

  // A known field outside the source writes nothing and says so.
  u8 copy[64];
  memcpy(copy, vorn::ring::source(store.ring), 64);
  u64 written = store.counts.written;
  EXPECT("write/a known field past the last element is refused", !store_set(store, id32("a"), &v, 2));
  EXPECT("write/a known field at a negative element is refused", !store_set(store, id32("b"), &v, -2));
  EXPECT("write/a refused field write changes and counts nothing",
        memcmp(copy, vorn::ring::source(store.ring), 64) == 0 && store.counts.written == written);
  store_retire(store, fake_free);

  Store owned(scratch());
  fake_layout(owned, 2);
  owned.gpu_owned = true;
  store_alloc(owned, kInputBufferSlots, fake_alloc);
  EXPECT("write/a known field of a store with no source is refused", !store_set(owned, id32("a"), &v, 0));
  store_retire(owned, fake_free);
}

void resize_keeps_the_source() {
  Store store(scratch());
  fake_layout(store, 2);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  uint32_t v = 42;
  store_set(store, id32("a"), &v, 1);
  i32 live_before = fake_live;
  static i32 freed;
  freed = 0;
  auto retire = [](FakeSlot& slot) {
    freed += 1;
    fake_free(slot);
  };
  bool grew = store_resize(store, 4, kInputBufferSlots, fake_alloc, retire);
  EXPECT("resize/grow succeeds", grew);
  EXPECT("resize/count follows", store.N == 4);
  EXPECT("resize/source follows", (int32_t)vorn::ring::source_size(store.ring) == 128);
  EXPECT("resize/every old slot is retired", freed == kInputBufferSlots);
  EXPECT("resize/slot count is unchanged", fake_live == live_before);
  store_sync(store, 0, fake_upload);
  EXPECT("resize/kept contents survive", read_u32(store, 0, 32) == 42);
  EXPECT("resize/new elements are defaulted", read_u32(store, 0, 96) == 0);
  bool shrank = store_resize(store, 1, kInputBufferSlots, fake_alloc, retire);
  EXPECT("resize/shrink succeeds", shrank);
  EXPECT("resize/shrink follows", store.N == 1 && (int32_t)vorn::ring::source_size(store.ring) == 32);
  EXPECT("resize/to the same count is a no op", store_resize(store, 1, kInputBufferSlots, fake_alloc, retire));
  EXPECT("resize/to zero is refused", !store_resize(store, 0, kInputBufferSlots, fake_alloc, retire));
  store_retire(store, fake_free);
}

// A failed resize puts the store back whole: old slots, source, pending spans and count.
void failed_resize_rolls_back() {
  for (i32 target : {4, 1}) {
    Store store(scratch());
    fake_layout(store, 2);
    store_alloc(store, kInputBufferSlots, fake_alloc);
    store_sync(store, 0, fake_upload);
    uint32_t v = 42, w = 5;
    store_set(store, id32("a"), &v, 1);
    store_sync(store, 1, fake_upload);
    store_set(store, id32("b"), &w, 0);
    i32 live_before = fake_live;
    ring::PendingSpans pending[3];
    for (u64 i = 0; i < 3; ++i) pending[i] = ring::pending(store.ring, i);
    u8 source[64];
    memcpy(source, vorn::ring::source(store.ring), 64);
    FakeSlot slots[3];
    for (u64 i = 0; i < 3; ++i) slots[i] = ring::slot(store.ring, i);

    static i32 calls;
    calls = 0;
    auto second_fails = [](FakeSlot& slot, i32 size) { return ++calls < 2 && fake_alloc(slot, size); };
    bool grew = store_resize(store, target, kInputBufferSlots, second_fails, fake_free);
    std::string what = target > 2 ? "grow" : "shrink";
    vorn::test::check(kSuite, ("rollback/a " + what + " whose second allocation fails is refused").c_str(), "!grew", !grew, __FILE__, __LINE__);
    vorn::test::check(kSuite, ("rollback/" + what + ": the slot allocated before the failure is released").c_str(), "fake_live == live_before",
          fake_live == live_before, __FILE__, __LINE__);
    bool same_slots = vorn::ring::frames(store.ring) == 3;
    for (u64 i = 0; same_slots && i < 3; ++i)
      same_slots = ring::slot(store.ring, i).bytes == slots[i].bytes && ring::slot(store.ring, i).serial == slots[i].serial;
    vorn::test::check(kSuite, ("rollback/" + what + ": the old slots, count and source are back").c_str(),
          "same slots, N, source",
          same_slots && store.N == 2 && vorn::ring::source_size(store.ring) == 64 &&
              memcmp(source, vorn::ring::source(store.ring), 64) == 0, __FILE__, __LINE__);
    bool same_spans = true;
    for (u64 i = 0; i < 3; ++i)
      same_spans = same_spans && ring::pending(store.ring, i).count == pending[i].count &&
                   memcmp(ring::pending(store.ring, i).spans, pending[i].spans,
                          sizeof(ring::Span) * (size_t)pending[i].count) == 0;
    vorn::test::check(kSuite, ("rollback/" + what + ": every slot keeps its pending spans").c_str(), "same_spans", same_spans, __FILE__, __LINE__);
    for (u64 f = 0; f < 3; ++f) store_sync(store, f, fake_upload);
    bool synced = true;
    for (u64 i = 0; i < 3; ++i)
      synced = synced && memcmp(ring::slot(store.ring, i).bytes, vorn::ring::source(store.ring), 64) == 0;
    vorn::test::check(kSuite, ("rollback/" + what + ": the store syncs its old bytes afterwards").c_str(), "synced", synced, __FILE__, __LINE__);
    store_retire(store, fake_free);
  }
}

void gpu_owned_has_no_source() {
  Store store(scratch());
  fake_layout(store, 2);
  store.gpu_owned = true;
  i32 before = fake_live;
  store_alloc(store, kInputBufferSlots, fake_alloc);
  EXPECT("gpu/one slot only", vorn::ring::frames(store.ring) == 1);
  EXPECT("gpu/allocates one buffer", fake_live - before == 1);
  EXPECT("gpu/no cpu source", vorn::ring::source(store.ring) == nullptr);
  EXPECT("gpu/the owned slot is slot zero", store_owned_slot(store) == &vorn::ring::slot(store.ring, 0));
  static i32 uploads;
  uploads = 0;
  auto counting = [](FakeSlot& slot, const void* bytes, uint64_t offset, uint64_t length) {
    uploads += 1;
    return fake_upload(slot, bytes, offset, length);
  };
  store_sync(store, 0, counting);
  uint32_t v = 1;
  EXPECT("gpu/sync never uploads", uploads == 0);
  EXPECT("gpu/set_data is refused", !store_set_data(store, &v, 4, 0));
  EXPECT("gpu/write is refused", !store_write(store, &v, 4, 0));
  store_retire(store, fake_free);
}

void a_store_with_no_uniforms() {
  Store store(scratch());
  EXPECT("empty/alloc is refused", !store_alloc(store, kInputBufferSlots, fake_alloc));
  EXPECT("empty/no slots", !store_has_slots(store));
  EXPECT("empty/no slot for a frame", store_slot(store, 0) == nullptr);
  EXPECT("empty/no owned slot", store_owned_slot(store) == nullptr);
  static i32 uploads;
  uploads = 0;
  store_sync(store, 0, [](FakeSlot& slot, const void* bytes, uint64_t offset, uint64_t length) {
    uploads += 1;
    return fake_upload(slot, bytes, offset, length);
  });
  EXPECT("empty/sync is a no op", uploads == 0);
}

// ---------------------------------------------------------------------------
// Sync and span cases

void sync_catches_up_per_frame() {
  Store store(scratch());
  fake_layout(store, 1);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  uint32_t v = 5;
  store_set(store, id32("a"), &v, 0);
  store_sync(store, 0, fake_upload);
  EXPECT("sync/the frame slot catches up", read_u32(store, 0, 0) == 5);
  EXPECT("sync/a synced frame is clean", !vorn::ring::dirty(store.ring, 0));
  EXPECT("sync/the other frames are still dirty", vorn::ring::dirty(store.ring, 1));
  v = 8;
  store_set(store, id32("a"), &v, 0);
  EXPECT("sync/a write re-dirties the synced frame", vorn::ring::dirty(store.ring, 0));
  store_sync(store, 1, fake_upload);
  EXPECT("sync/the next frame gets the new value", read_u32(store, 1, 0) == 8);
  EXPECT("sync/the in flight frame keeps the old value", read_u32(store, 0, 0) == 5);
  store_sync(store, 3, fake_upload);
  EXPECT("sync/the slot catches up when it comes round again", read_u32(store, 0, 0) == 8);
  store_retire(store, fake_free);
}

static i32 g_uploads = 0;
bool counting_upload(FakeSlot& slot, const void* bytes, uint64_t offset, uint64_t length) {
  g_uploads += 1;
  return fake_upload(slot, bytes, offset, length);
}

void sync_is_once_per_frame() {
  Store store(scratch());
  fake_layout(store, 1);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  i32& uploads = g_uploads;
  uploads = 0;
  for (int i = 0; i < 3; ++i) store_sync(store, 0, counting_upload);
  EXPECT("sync/a clean frame does not upload again", uploads == 1);
  uint32_t v = 3;
  store_set(store, id32("a"), &v, 0);
  store_sync(store, 0, counting_upload);
  EXPECT("sync/a dirty frame uploads once more", uploads == 2);
  store_retire(store, fake_free);
}

bool refusing_upload(FakeSlot&, const void*, uint64_t, uint64_t) { return false; }

void a_slot_that_cannot_be_written() {
  Store store(scratch());
  fake_layout(store, 1);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  store_sync(store, 0, refusing_upload);
  EXPECT("sync/a refused upload stays dirty", vorn::ring::dirty(store.ring, 0));
  store_sync(store, 0, fake_upload);
  EXPECT("sync/it catches up on the next try", !vorn::ring::dirty(store.ring, 0));
  store_retire(store, fake_free);
}

static i32 g_calls = 0;
static u64 g_copied = 0;
bool copying_upload(FakeSlot& slot, const void* bytes, uint64_t offset, uint64_t length) {
  g_calls += 1;
  g_copied += length;
  return fake_upload(slot, bytes, offset, length);
}

void sync_copies_what_changed() {
  Store store(scratch());
  fake_layout(store, 16);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  i32& calls = g_calls;
  u64& copied = g_copied;
  calls = 0;
  copied = 0;
  for (u64 f = 0; f < 3; ++f) store_sync(store, f, copying_upload);
  EXPECT("spans/a fresh store syncs whole once per slot",
        calls == kInputBufferSlots && copied == (uint64_t)(16 * 32 * kInputBufferSlots));
  vorn::ring::slot(store.ring, 0).bytes[3 * 32] = 0xAB;
  uint32_t v = 7;
  store_set(store, id32("b"), &v, 9);
  calls = 0;
  copied = 0;
  store_sync(store, 0, copying_upload);
  EXPECT("spans/one field copies only that field", calls == 1 && copied == 4);
  EXPECT("spans/the field lands at its offset", read_u32(store, 0, 9 * 32 + 4) == 7);
  EXPECT("spans/bytes outside the span are not copied", vorn::ring::slot(store.ring, 0).bytes[3 * 32] == 0xAB);
  uint32_t block[8] = {11, 12, 13, 14, 15, 16, 17, 18};
  store_set_data(store, block, 32, 2);
  calls = 0;
  copied = 0;
  store_sync(store, 1, copying_upload);
  EXPECT("spans/a slot that missed writes copies each of them", calls == 2 && copied == 4 + 32);
  EXPECT("spans/the missed field reaches it", read_u32(store, 1, 9 * 32 + 4) == 7);
  EXPECT("spans/the new element reaches it", read_u32(store, 1, 2 * 32) == 11 && read_u32(store, 1, 2 * 32 + 28) == 18);
  calls = 0;
  copied = 0;
  store_sync(store, 0, copying_upload);
  EXPECT("spans/a slot already current copies only what came after", calls == 1 && copied == 32);
  store_retire(store, fake_free);
}

void resize_and_defaults_sync_whole() {
  Store store(scratch());
  fake_layout(store, 4);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  store_sync(store, 0, fake_upload);
  store_write_defaults(store);
  ring::PendingSpans defaults = vorn::ring::pending(store.ring, 0);
  EXPECT("spans/defaults mark the whole store",
        defaults.count == 1 && defaults.spans[0].begin == 0 && defaults.spans[0].end == 4 * 32);
  store_resize(store, 8, kInputBufferSlots, fake_alloc, fake_free);
  ring::PendingSpans grown = vorn::ring::pending(store.ring, 0);
  EXPECT("spans/a resized store syncs whole",
        grown.count == 1 && grown.spans[0].begin == 0 && grown.spans[0].end == 8 * 32);
  store_retire(store, fake_free);
}

void sync_reports_what_it_did() {
  Store store(scratch());
  fake_layout(store, 2);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  EXPECT("check/a dirty slot reports a sync", store_sync(store, 0, fake_upload));
  EXPECT("check/a clean slot reports none", !store_sync(store, 0, fake_upload));
  EXPECT("check/a refused upload reports none",
        !store_sync(store, 1, [](FakeSlot&, const void*, uint64_t, uint64_t) -> bool { return false; }));
  store_retire(store, fake_free);
}

// ---------------------------------------------------------------------------
// Counter, count and slot-check cases

void counters_measure_bytes() {
  // The plots are the renderer's: bring one up on the null device when none is current.
  backend::DeviceNone none;
  Renderer* started = nullptr;
  Renderer* saved = current();
  if (!saved) {
    none.init(runtime::game::bind::WindowDesc{});
    started = init(&none);
    set_current(started);
  }
  const ID32 written_id = id32("render.input.written.frame");
  const ID32 synced_id = id32("render.input.synced.frame");
  Store store(scratch());
  fake_layout(store, 4);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  store_sync(store, 0, fake_upload);
  vorn::plot::record(written_id, 0);
  vorn::plot::record(synced_id, 0);
  double written_before = vorn::plot::latest(written_id);
  double synced_before = vorn::plot::latest(synced_id);
  uint32_t five = 5;
  store_write(store, &five, 4, 40);
  store_sync(store, 0, fake_upload);
  EXPECT("counters/a write counts its bytes", vorn::plot::latest(written_id) - written_before == 4.0);
  EXPECT("counters/a sync counts the bytes it copied", vorn::plot::latest(synced_id) - synced_before == 4.0);
  store_retire(store, fake_free);
  if (started) {
    shutdown(started);
    set_current(saved);
  }
}

void counts_roll_per_frame() {
  InputBufferCounts counts{};
  const u64 F = 100;
  count_written(counts, F, 8);
  count_written(counts, F, 4);
  count_synced(counts, F, 16);
  u64 written = 0, synced = 0;
  auto report = [&](u64 frame) {
    CountsReport r = counts_report(counts, frame);
    written = r.written;
    synced = r.synced;
  };
  report(F);
  EXPECT("counts/the frame in progress is not reported", written == 0 && synced == 0);
  report(F + 1);
  EXPECT("counts/a finished frame reports what it summed", written == 12 && synced == 16);
  count_written(counts, F + 1, 1);
  count_synced(counts, F + 1, 2);
  report(F + 1);
  EXPECT("counts/writes in the next frame leave the finished one alone", written == 12 && synced == 16);
  report(F + 2);
  EXPECT("counts/the next frame reports once it finishes", written == 1 && synced == 2);
  report(F + 3);
  EXPECT("counts/a frame with no writes reports nothing", written == 0 && synced == 0);
  const u64 G = F + 10;
  count_written(counts, G, 5);
  report(G + 1);
  EXPECT("counts/a frame after a gap reports only its own", written == 5 && synced == 0);
  report(G + 2);
  EXPECT("counts/old counts are not reported", written == 0 && synced == 0);
}

void stores_count_their_own_bytes() {
  Store first(scratch()), second(scratch());
  fake_layout(first, 4);
  fake_layout(second, 4);
  store_alloc(first, kInputBufferSlots, fake_alloc);
  store_alloc(second, kInputBufferSlots, fake_alloc);
  store_sync(first, 0, fake_upload);
  u64 frame = vorn::frame::index();
  u64 first_synced = first.counts.synced;
  uint32_t five = 5;
  store_write(first, &five, 4, 40);
  store_sync(first, 0, fake_upload);
  uint32_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  store_set_data(second, block, 32, 1);
  EXPECT("counts/a store counts in the current frame", first.counts.frame == frame && second.counts.frame == frame);
  EXPECT("counts/a store counts its own writes", first.counts.written == 4 && second.counts.written == 32);
  EXPECT("counts/a store counts its own syncs", first.counts.synced - first_synced == 4 && second.counts.synced == 0);
  store_retire(first, fake_free);
  store_retire(second, fake_free);
}

void check_finds_bytes_a_slot_missed() {
  SavedSlotCheck saved;
  Store store(scratch());
  fake_layout(store, 4);
  store.handle = 9;
  store_alloc(store, kInputBufferSlots, fake_alloc);
  store_sync(store, 0, fake_upload);
  store_check(store, 0, false, fake_read);
  EXPECT("check/a synced slot matches its source", slot_check().syncs == 1 && slot_check().mismatched == 0);
  EXPECT("check/it compares the whole source", slot_check().bytes == 4 * 32);
  vorn::ring::slot(store.ring, 0).bytes[3 * 32 + 1] = 0xAB;
  uint32_t v = 7;
  store_set(store, id32("b"), &v, 1);
  store_sync(store, 0, fake_upload);
  store_check(store, 0, false, fake_read);
  EXPECT("check/a byte the slot never received is found", slot_check().mismatched == 1);
  EXPECT("check/it reports which buffer and where", slot_check().last_handle == 9 && slot_check().last_offset == 3 * 32 + 1);
  store_check(store, 0, false, [](FakeSlot&, void*, uint64_t) { return false; });
  EXPECT("check/a slot that cannot be read is counted, not compared",
        slot_check().syncs == 3 && slot_check().unreadable == 1 && slot_check().bytes == 2 * 4 * 32);
  store_retire(store, fake_free);
}

void check_skips_flags_written_to_the_slot() {
  SavedSlotCheck saved;
  Store store(scratch());
  fake_layout(store, 2);
  vn::array::push(store.images, InputImage{id32("image"), id32("b"), 0, 0, nullptr});
  store_alloc(store, kInputBufferSlots, fake_alloc);
  store_sync(store, 0, fake_upload);
  vorn::ring::slot(store.ring, 0).bytes[4] = 17;
  uint32_t v = 5;
  store_set(store, id32("a"), &v, 1);
  store_sync(store, 0, fake_upload);
  store_check(store, 0, true, fake_read);
  EXPECT("check/flags written straight to the slot are not counted when skipped", slot_check().mismatched == 0);
  store_check(store, 0, false, fake_read);
  EXPECT("check/the same bytes are counted when not skipped",
        slot_check().mismatched == 1 && slot_check().last_offset == 4);
  SavedSlotCheck::clear();
  vorn::ring::slot(store.ring, 0).bytes[32 + 4] = 34;
  store_check(store, 0, true, fake_read);
  EXPECT("check/every element's flags are skipped", slot_check().mismatched == 0);
  vorn::ring::slot(store.ring, 0).bytes[32 + 8] = 51;
  store_check(store, 0, true, fake_read);
  EXPECT("check/a byte beside the flags still counts",
        slot_check().mismatched == 1 && slot_check().last_offset == 32 + 8);
  store_retire(store, fake_free);
}

// Lines of a capture that contain `marker`.
int lines_with(const std::string& text, const char* marker) {
  int n = 0;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) n += 1;
  return n;
}

// Types outside the value types have no layout: size 0 and one error line, and no field.
void types_outside_the_rule() {
  struct Row {
    const char* what;
    MaterialInputType type;
  };
  const Row rows[] = {{"invalid", MaterialInputType::invalid},
                      {"image", MaterialInputType::image},
                      {"a value past the last type", (MaterialInputType)200}};
  for (const Row& r : rows) {
    for (InputLayoutRule rule : {InputLayoutRule::std140, InputLayoutRule::hlsl}) {
      vorn::test::LogCapture log(spdlog::level::err);
      i32 offset = 4;
      i32 size = input_layout_advance(rule, offset, r.type, 0);
      std::string d = std::string("types/") + r.what + (rule == InputLayoutRule::hlsl ? " (hlsl)" : " (std140)") +
                      ": size 0, offset kept, one error line";
      vorn::test::check(kSuite, d.c_str(),
            "size == 0 && offset == 4 && one line", size == 0 && offset == 4 && lines_with(log.text(), "vorn / render / input") == 1, __FILE__, __LINE__);
    }
  }
  bool sizes = true;
  for (u32 t = 0; t <= 15; ++t) {
    MaterialInputType type = (MaterialInputType)t;
    i32 want = t >= 1 && t <= 13 ? material_input_type_size(type) : 0;
    sizes = sizes && input_store_detail::value_size(type) == want;
  }
  EXPECT("types/the store's element sizes are the material type sizes, 0 outside the value types", sizes);

  vn::Array<InputField> vars(scratch(), 4);
  vn::array::push(vars, InputField{id32("a"), id32("a"), MaterialInputType::uint1, 0, 4, 0});
  vn::array::push(vars, InputField{id32("x"), id32("x"), (MaterialInputType)200, 4, 4, 0});
  InputLayout layout{};
  layout.vars = &vars;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    i32 packed = input_layout_packed_stride(layout);
    EXPECT("types/the packed stride gives 0 for a field outside the types, with one error line",
          packed == 0 && lines_with(log.text(), "vorn / render / input") == 1);
  }

  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* lib = vorn::render::test::new_library(a, id32("test: input_buffer"));
  ZEDEInputBlock* block = vorn::render::test::add_block(a, lib, "B", {{"float", "x", 0}, {"widget", "w", 0}, {"uint", "y", 0}});
  Store store(scratch());
  {
    vorn::test::LogCapture log(spdlog::level::err);
    store_define_fields(store, *block, "b", InputLayoutRule::std140);
  }
  EXPECT("types/define_fields appends no field for an unknown type name",
        store.vars.count == 2 && store.vars[0].name == id32("x") && store.vars[1].name == id32("y") &&
            store.vars[1].offset == 4);
  zede_library_free(a, lib);
}

// The store's in-place span bookkeeping gives the ring's own result for any sequence of ranges:
// mostly ascending writes (the fast paths), with random ones mixed in (the general path).
void spans_match_the_ring() {
  u64 state = 0x9E3779B97F4A7C15ull;
  auto next = [&state](u64 bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  bool same = true;
  i32 first_bad = -1;
  for (i32 run = 0; run < 200 && same; ++run) {
    ring::PendingSpans fast{}, reference{};
    u64 at = 0;
    for (i32 i = 0; i < 64 && same; ++i) {
      u64 begin, end;
      if (next(4) == 0) {
        begin = next(4096);
        end = begin + 1 + next(64);
      } else {
        at += next(48);
        begin = at;
        end = at + 1 + next(32);
        at = end;
      }
      input_store_detail::add_span(fast, begin, end);
      ring::add_span(reference, begin, end);
      same = fast.count == reference.count &&
             memcmp(fast.spans, reference.spans, sizeof(ring::Span) * (size_t)fast.count) == 0;
      if (!same) first_bad = run;
    }
  }
  vorn::test::check(kSuite, ("spans/the store's span lists equal the ring's (first different run: " + std::to_string(first_bad) + ")").c_str(), "same",
        same, __FILE__, __LINE__);
}

// A store's slot lists under writes and syncs in random order equal lists kept per slot with
// the ring's own add_span: slots that share a list and slots that do not both stay right.
void store_spans_match_the_ring() {
  u64 state = 0xD1B54A32D192ED03ull;
  auto next = [&state](u64 bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  Store store(scratch());
  fake_layout(store, 64);
  store_alloc(store, kInputBufferSlots, fake_alloc);
  ring::PendingSpans reference[kInputBufferSlots];
  for (i32 i = 0; i < kInputBufferSlots; ++i) reference[i] = ring::pending(store.ring, (u64)i);
  bool same = true;
  i32 step = 0;
  u8 bytes[64] = {};
  u64 at = 0;
  for (; step < 4000 && same; ++step) {
    u64 pick = next(10);
    if (pick == 0) {
      u64 frame = next(kInputBufferSlots);
      if (store_sync(store, frame, fake_upload)) reference[frame].count = 0;
    } else {
      u64 offset, length = 1 + next(24);
      if (pick < 4) {
        offset = next(64 * 32 - length);
      } else {
        at = (at + next(40)) % (64 * 32 - length);
        offset = at;
      }
      store_write(store, bytes, (i32)length, (i32)offset);
      for (ring::PendingSpans& r : reference) ring::add_span(r, offset, offset + length);
    }
    for (i32 i = 0; i < kInputBufferSlots && same; ++i) {
      const ring::PendingSpans& p = ring::pending(store.ring, (u64)i);
      same = p.count == reference[i].count &&
             memcmp(p.spans, reference[i].spans, sizeof(ring::Span) * (size_t)p.count) == 0;
    }
  }
  vorn::test::check(kSuite, ("spans/every slot's list equals the ring's after random writes and syncs (stopped at step " +
         std::to_string(step) + ")").c_str(), "same",
        same, __FILE__, __LINE__);
  store_retire(store, fake_free);
}

void register_input_buffer() {
  vorn::test::register_test("input_buffer", "std140 layout rule", std140_layout_rule);
  vorn::test::register_test("input_buffer", "hlsl layout rule", hlsl_layout_rule);
  vorn::test::register_test("input_buffer", "store alloc and defaults", store_alloc_and_defaults);
  vorn::test::register_test("input_buffer", "sync catches up per frame", sync_catches_up_per_frame);
  vorn::test::register_test("input_buffer", "sync is once per frame", sync_is_once_per_frame);
  vorn::test::register_test("input_buffer", "writes and bounds", writes_and_bounds);
  vorn::test::register_test("input_buffer", "resize keeps the source", resize_keeps_the_source);
  vorn::test::register_test("input_buffer", "gpu owned has no source", gpu_owned_has_no_source);
  vorn::test::register_test("input_buffer", "a store with no uniforms", a_store_with_no_uniforms);
  vorn::test::register_test("input_buffer", "a slot that cannot be written", a_slot_that_cannot_be_written);
  vorn::test::register_test("input_buffer", "layout reports the shape", layout_reports_the_shape);
  vorn::test::register_test("input_buffer", "images name their flags", images_name_their_flags);
  vorn::test::register_test("input_buffer", "sync copies what changed", sync_copies_what_changed);
  vorn::test::register_test("input_buffer", "resize and defaults sync whole", resize_and_defaults_sync_whole);
  vorn::test::register_test("input_buffer", "counters measure bytes", counters_measure_bytes);
  vorn::test::register_test("input_buffer", "counts roll per frame", counts_roll_per_frame);
  vorn::test::register_test("input_buffer", "stores count their own bytes", stores_count_their_own_bytes);
  vorn::test::register_test("input_buffer", "sync reports what it did", sync_reports_what_it_did);
  vorn::test::register_test("input_buffer", "check finds bytes a slot missed", check_finds_bytes_a_slot_missed);
  vorn::test::register_test("input_buffer", "check skips flags written to the slot", check_skips_flags_written_to_the_slot);
  vorn::test::register_test("input_buffer", "a failed resize rolls back whole", failed_resize_rolls_back);
  vorn::test::register_test("input_buffer", "types outside the layout rules", types_outside_the_rule);
  vorn::test::register_test("input_buffer", "span lists match the ring's", spans_match_the_ring);
  vorn::test::register_test("input_buffer", "a store's span lists match the ring's", store_spans_match_the_ring);
}
VORN_TEST_REGISTRAR(register_input_buffer);

}  // namespace

}}  // namespace VORN_UNIT
