#pragma once

// The CPU side of one input buffer, shared by every backend: the field layout of a shader
// input block under a layout rule, one CPU copy (the source) and one GPU slot per frame in
// flight, each slot remembering which byte ranges it still misses. The store never calls a
// graphics API; slots are reached only through the callbacks the caller passes.

#include <atomic>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.ring.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

constexpr i32 kInputBufferSlots = 3;

enum class InputLayoutRule : u32 { std140 = 0, hlsl = 1 };

struct InputField {
  ID32 name;
  ID32 full_name;
  MaterialInputType type;
  i32 offset;
  i32 size;
  i32 count;
};
static_assert(sizeof(InputField) == 24);

struct InputImage {
  ID32 name;
  ID32 name_flags;
  i32 count;
  i32 size;
  u8* data;
};

struct InputBufferCounts {
  u64 frame = 0;
  u64 written = 0;
  u64 synced = 0;
  u64 prev_written = 0;
  u64 prev_synced = 0;
};

struct InputLayout {
  i32 stride = 0;
  i32 element_size = 0;
  i32 count = 0;
  const vn::Array<InputField>* vars = nullptr;
  const vn::Array<InputImage>* images = nullptr;
};

// Bytes a field takes in a row: the type size for one value; (count - 1) x 16 + the type size
// for an array of value types; count x 64 for a mat4 array. Image fields are refused.
i32 input_field_bytes(const InputField& field);
// Zeros (the identity for mat4) into every element of a field at row + base + offset.
void input_field_write_default(u8* row, i32 base, const InputField& field);

// Moves `offset` to where a field of that type and array count starts; returns its size.
i32 input_layout_advance(InputLayoutRule rule, i32& offset, MaterialInputType type, i32 count);
// Sum over the fields of the packed type size (12 for images) x max(count, 1).
i32 input_layout_packed_stride(const InputLayout& layout);
// A copy of the field of that qualified name; type invalid when none.
InputField get_var(const vn::Array<InputField>& vars, ID32 full_name);
// Whether a device gives an input buffer the storage layout: usage bits 32 storage and 16
// uniform first, else the block's attributes ("buffer", or an "instanced" that is neither
// "false" nor "0").
bool input_wants_storage(const ZEDEInputBlock& block, u32 usage);
// The text of an interned name, null for 0, an unknown name or an empty text.
const char* input_name_text(ID32 id);

template <typename Slot>
struct InputBufferStore {
  ring::Ring<Slot> ring;
  vn::Array<InputField> vars;
  vn::Array<InputImage> images;
  u32 handle = 0;
  i32 N = 1;
  i32 stride = 0;
  i32 element_size = 0;
  i32 kind = 0;
  bool gpu_owned = false;
  bool usage_flag = false;
  u32 desc[4] = {};
  InputBufferCounts counts;

  explicit InputBufferStore(vn::Allocator* a) : vars(a, 4), images(a, 8) {
    ring.slots = vn::Array<Slot>(a, 8);
    ring.source = vn::Array<u8>(a, 1);
    ring.pending = vn::Array<ring::PendingSpans>(a, 8);
  }
  ~InputBufferStore() {
    vn::array::set_capacity(images, 0);
    vn::array::set_capacity(vars, 0);
    vn::array::set_capacity(ring.pending, 0);
    vn::array::set_capacity(ring.source, 0);
    vn::array::set_capacity(ring.slots, 0);
  }
  InputBufferStore(const InputBufferStore&) = delete;
  InputBufferStore& operator=(const InputBufferStore&) = delete;
};

// A value that one thread writes while another reads it: every access is a relaxed atomic, so
// a reader may see a sync's counters half updated but never a torn value. Copies read it.
template <typename T>
struct Relaxed {
  std::atomic<T> value;
  Relaxed(T v = T()) : value(v) {}
  Relaxed(const Relaxed& other) : value(other.load()) {}
  Relaxed& operator=(const Relaxed& other) {
    store(other.load());
    return *this;
  }
  Relaxed& operator=(T v) {
    store(v);
    return *this;
  }
  T load() const { return value.load(std::memory_order_relaxed); }
  void store(T v) { value.store(v, std::memory_order_relaxed); }
  operator T() const { return load(); }
  Relaxed& operator+=(T v) {
    value.fetch_add(v, std::memory_order_relaxed);
    return *this;
  }
};

// The slot check: the devices compare each synced slot to its source on the thread that
// replays the commands (the render-submit thread when one runs); the render debug window
// switches it and reads and clears the counters on the main thread.
struct SlotCheck {
  Relaxed<bool> enabled = false;
  Relaxed<u64> syncs = 0;
  Relaxed<u64> unreadable = 0;
  Relaxed<u64> bytes = 0;
  Relaxed<u64> mismatched = 0;
  Relaxed<u32> last_handle = 0;
  Relaxed<u64> last_offset = 0;
};
SlotCheck& slot_check();

void count_written(InputBufferCounts& counts, u64 frame, u64 bytes);
void count_synced(InputBufferCounts& counts, u64 frame, u64 bytes);
struct CountsReport {
  u64 written;
  u64 synced;
};
CountsReport counts_report(const InputBufferCounts& counts, u64 frame);

namespace input_store_detail {
// The frame counted against (the runtime's frame index, 0 before the runtime runs).
u64 current_frame();
void record_written(InputBufferCounts& counts, u64 bytes);
void record_synced(InputBufferCounts& counts, u64 bytes);
// A whole-buffer write that does not fit: said, never dropped silently.
void report_whole_write_refused(u32 handle, i64 bytes, u64 held);
// A set of a name the buffer has no field or image of (trace level).
void report_unknown_field(ID32 field, u32 handle);
// A CPU write into a gpu-written buffer, with the device's name.
void report_gpu_written(const char* device);
// Uniform members of a block as fields; returns the element size (0 with no members).
i32 define_fields(vn::Array<InputField>& vars, const ZEDEInputBlock& block, const char* prefix, InputLayoutRule rule);
void define_images(vn::Array<InputImage>& images, vn::Allocator* a, const ZEDEInputBlock& block, const char* prefix,
                   ID32 kind);
// Every element's field defaults; `zeroed`: the source is all zeros already.
void write_defaults(const vn::Array<InputField>& vars, u8* source, i32 count, i32 stride, bool zeroed = false);
}  // namespace input_store_detail

template <typename Slot>
i32 store_define_fields(InputBufferStore<Slot>& s, const ZEDEInputBlock& block, const char* prefix,
                        InputLayoutRule rule) {
  i32 size = input_store_detail::define_fields(s.vars, block, prefix, rule);
  if (size >= 0) s.element_size = size;
  return size < 0 ? 0 : size;
}

template <typename Slot>
void store_define_images(InputBufferStore<Slot>& s, vn::Allocator* a, const ZEDEInputBlock& block, const char* prefix,
                         ID32 kind) {
  input_store_detail::define_images(s.images, a, block, prefix, kind);
}

template <typename Slot>
void store_layout(InputBufferStore<Slot>& s, InputLayout& into) {
  into.stride = s.stride;
  into.element_size = s.element_size;
  into.count = s.N;
  into.vars = &s.vars;
  into.images = &s.images;
}

template <typename Slot>
bool store_has_slots(const InputBufferStore<Slot>& s) {
  return s.ring.frames > 0;
}

template <typename Slot>
Slot* store_slot(InputBufferStore<Slot>& s, u64 frame) {
  return s.ring.frames > 0 ? &ring::get(s.ring, frame) : nullptr;
}

template <typename Slot>
Slot* store_owned_slot(InputBufferStore<Slot>& s) {
  return s.ring.frames > 0 ? &s.ring.slots.items[0] : nullptr;
}

namespace input_store_detail {
// Bytes of one element of a value type (bool1 to mat4); 0 for any other type.
inline i32 value_size(MaterialInputType type) {
  u32 v = (u32)type;
  if (v >= (u32)MaterialInputType::bool1 && v <= (u32)MaterialInputType::float4) return 4 << ((v - 1) % 3);
  return type == MaterialInputType::mat4 ? 64 : 0;
}
static_assert((u32)MaterialInputType::bool1 == 1 && (u32)MaterialInputType::float4 == 12 &&
                  (u32)MaterialInputType::mat4 == 13,
              "value_size reads the type families in enum order");

// Whether add_span takes [begin, ...) without scanning the list: an empty list, a range that
// starts inside the last span, or one after it while the list has room.
inline bool adds_in_place(const ring::PendingSpans& p, u64 begin) {
  if (p.count == 0) return true;
  const ring::Span& last = p.spans[p.count - 1];
  if (begin > last.end) return p.count < ring::kPendingSpans;
  return begin >= last.begin;
}

// ring::add_span with its common cases done in place: a range at or after the end of the last
// span is joined to it or appended; with a full list the two closest neighbours of the nine are
// joined (the first pair of equal gaps). Any other range goes through ring::add_span. The
// result is always the one ring::add_span gives.
inline void add_span(ring::PendingSpans& p, u64 begin, u64 end) {
  if (end <= begin) return;
  i32 n = p.count;
  if (n == 0) {
    p.spans[0] = ring::Span{begin, end};
    p.count = 1;
    return;
  }
  ring::Span& last = p.spans[n - 1];
  if (begin > last.end) {
    if (n < ring::kPendingSpans) {
      p.spans[n] = ring::Span{begin, end};
      p.count = n + 1;
      return;
    }
    i32 best = 0;
    u64 best_gap = p.spans[1].begin - p.spans[0].end;
    for (i32 k = 1; k + 1 < n; ++k) {
      u64 gap = p.spans[k + 1].begin - p.spans[k].end;
      if (gap < best_gap) {
        best_gap = gap;
        best = k;
      }
    }
    if (begin - last.end < best_gap) {
      last.end = end;
      return;
    }
    p.spans[best].end = p.spans[best + 1].end;
    for (i32 k = best + 1; k + 1 < n; ++k) p.spans[k] = p.spans[k + 1];
    p.spans[n - 1] = ring::Span{begin, end};
    return;
  }
  if (begin >= last.begin) {
    if (end > last.end) last.end = end;
    return;
  }
  ring::add_span(p, begin, end);
}
}  // namespace input_store_detail

template <typename Slot>
void store_touch_all(InputBufferStore<Slot>& s, u64 begin, u64 end) {
  // A range that joins or follows a short list is added in place. Otherwise slots last synced
  // together hold the same list: a slot whose list equals the previous slot's (before this
  // range) takes that slot's new list instead of working it out again.
  ring::PendingSpans* items = s.ring.pending.items;
  u64 n = s.ring.pending.count;
  ring::PendingSpans before;
  bool have_before = false;
  for (u64 i = 0; i < n; ++i) {
    ring::PendingSpans& p = items[i];
    if (input_store_detail::adds_in_place(p, begin)) {
      have_before = false;
    } else {
      if (have_before && p.count == before.count &&
          memcmp(p.spans, before.spans, sizeof(ring::Span) * (size_t)p.count) == 0) {
        p = items[i - 1];
        continue;
      }
      before = p;
      have_before = true;
    }
    input_store_detail::add_span(p, begin, end);
  }
}

namespace input_store_detail {
// store_alloc, telling how many slots the allocate callback gave memory to.
template <typename Slot, typename Allocate>
bool alloc_slots(InputBufferStore<Slot>& s, i32 slots, Allocate&& allocate, i32& made) {
  made = 0;
  i64 size = (i64)s.N * (i64)s.stride;
  if (size <= 0 || size > 0x7fffffff) return false;
  if (slots < 1) slots = 1;
  vn::array::clear(s.ring.source);
  if (s.gpu_owned) {
    s.ring.frames = 1;
    vn::array::resize(s.ring.slots, 1);
    memset((void*)s.ring.slots.items, 0, sizeof(Slot));
    vn::array::resize(s.ring.pending, 1);
    s.ring.pending.items[0].count = 0;
    if (!allocate(s.ring.slots.items[0], (i32)size)) return false;
    made = 1;
    return true;
  }
  s.ring.frames = slots;
  vn::array::resize(s.ring.slots, (u64)slots);
  memset((void*)s.ring.slots.items, 0, (u64)slots * sizeof(Slot));
  vn::array::resize(s.ring.pending, (u64)slots);
  for (ring::PendingSpans& p : s.ring.pending) {
    p.count = 0;
    ring::add_span(p, 0, (u64)size);
  }
  vn::array::resize(s.ring.source, (u64)size);
  memset(s.ring.source.items, 0, (u64)size);
  for (i32 i = 0; i < slots; ++i) {
    if (!allocate(s.ring.slots.items[i], (i32)size)) return false;
    made += 1;
  }
  write_defaults(s.vars, s.ring.source.items, s.N, s.stride, true);
  store_touch_all(s, 0, (u64)size);
  return true;
}
}  // namespace input_store_detail

// Gives the store `slots` frame slots (one for a gpu-owned store) and a defaulted source;
// false when it has no bytes or an allocation fails (the slots before it stay allocated).
template <typename Slot, typename Allocate>
bool store_alloc(InputBufferStore<Slot>& s, i32 slots, Allocate&& allocate) {
  i32 made = 0;
  return input_store_detail::alloc_slots(s, slots, allocate, made);
}

template <typename Slot>
bool store_set(InputBufferStore<Slot>& s, ID32 name, const void* data, i32 index) {
  for (const InputField& f : s.vars) {
    if (f.full_name != name) continue;
    if (f.type == MaterialInputType::invalid) break;
    // A known field that cannot be written here (no source, outside it) writes nothing: false.
    if (s.ring.source.count == 0 || f.type == MaterialInputType::image) return false;
    i64 offset = (i64)index * s.stride + f.offset;
    if (offset < 0) return false;
    i32 type_size = input_store_detail::value_size(f.type);
    if (type_size <= 0) return false;
    i64 bytes = f.count <= 1 ? type_size : input_field_bytes(f);
    if (offset + bytes > (i64)s.ring.source.count) return false;
    i32 step = f.type == MaterialInputType::mat4 ? 64 : 16;
    i32 n = f.count > 1 ? f.count : 1;
    for (i32 e = 0; e < n; ++e)
      memcpy(s.ring.source.items + offset + (i64)e * step, (const u8*)data + (i64)e * type_size, (u64)type_size);
    store_touch_all(s, (u64)offset, (u64)(offset + bytes));
    input_store_detail::record_written(s.counts, (u64)bytes);
    return true;
  }
  for (InputImage& img : s.images) {
    if (img.name != name) continue;
    if (img.data && data) memcpy(img.data, data, (u64)img.size);
    return true;
  }
  return false;
}

template <typename Slot>
bool store_write(InputBufferStore<Slot>& s, const void* data, i32 length, i32 offset) {
  if (length < 1 || offset < 0 || s.ring.source.count == 0 || !data) return false;
  if ((u64)offset + (u64)length > s.ring.source.count) return false;
  memcpy(s.ring.source.items + offset, data, (u64)length);
  store_touch_all(s, (u64)offset, (u64)offset + (u64)length);
  input_store_detail::record_written(s.counts, (u64)length);
  return true;
}

template <typename Slot>
bool store_set_data(InputBufferStore<Slot>& s, const void* data, i32 size, i32 index) {
  if (s.ring.source.count == 0 || !data) return false;
  i64 offset = 0;
  i64 bytes = size;
  if (index != -1) {
    offset = (i64)index * s.stride;
    bytes = size < s.element_size ? size : s.element_size;
  }
  if (bytes <= 0 || offset < 0 || offset + bytes > (i64)s.ring.source.count) {
    if (index == -1 && bytes > 0) input_store_detail::report_whole_write_refused(s.handle, bytes, s.ring.source.count);
    return false;
  }
  memcpy(s.ring.source.items + offset, data, (u64)bytes);
  store_touch_all(s, (u64)offset, (u64)(offset + bytes));
  input_store_detail::record_written(s.counts, (u64)bytes);
  return true;
}

// A device's input_buffer_set: the named field of one element; a known field that cannot be
// written (outside the copy, or no copy) is dropped silently, an unknown name is logged.
template <typename Slot>
void store_set_named(InputBufferStore<Slot>& s, ID32 field, const void* value, i32 element) {
  if (!value || store_set(s, field, value, element)) return;
  bool known = get_var(s.vars, field).type != MaterialInputType::invalid;
  for (const InputImage& img : s.images) known = known || img.name == field;
  if (!known) input_store_detail::report_unknown_field(field, s.handle);
}

// A device's input_buffer_set_data: refused with its line for a gpu-written buffer.
template <typename Slot>
void store_set_data_checked(InputBufferStore<Slot>& s, const char* device, const void* data, i32 size, i32 index) {
  if (s.gpu_owned) {
    input_store_detail::report_gpu_written(device);
    return;
  }
  store_set_data(s, data, size, index);
}

template <typename Slot>
void store_write_defaults(InputBufferStore<Slot>& s) {
  if (s.ring.source.count == 0) return;
  input_store_detail::write_defaults(s.vars, s.ring.source.items, s.N, s.stride);
  store_touch_all(s, 0, s.ring.source.count);
}

template <typename Slot, typename Upload>
bool store_sync(InputBufferStore<Slot>& s, u64 frame, Upload&& upload) {
  if (s.ring.frames < 1 || s.ring.source.count == 0) return false;
  u64 index = ring::index_for(s.ring, frame);
  ring::PendingSpans& p = s.ring.pending.items[index];
  if (p.count == 0) return false;
  u64 copied = 0;
  bool all = true;
  for (i32 i = 0; i < p.count; ++i) {
    const ring::Span& span = p.spans[i];
    if (!upload(s.ring.slots.items[index], s.ring.source.items + span.begin, span.begin, span.end - span.begin)) {
      all = false;
      break;
    }
    copied += span.end - span.begin;
  }
  if (copied > 0) input_store_detail::record_synced(s.counts, copied);
  if (all) p.count = 0;
  return all;
}

template <typename Slot, typename Release>
void store_retire(InputBufferStore<Slot>& s, Release&& release) {
  for (i32 i = 0; i < s.ring.frames && (u64)i < s.ring.slots.count; ++i) release(s.ring.slots.items[i]);
}

// Changes the element count: new slots and source, the kept prefix copied over and pending,
// the old slots released. When an allocation fails, the new slots made so far are released and
// the old slots, source, pending spans and count are put back as they were.
template <typename Slot, typename Allocate, typename Release>
bool store_resize(InputBufferStore<Slot>& s, i32 count, i32 slots, Allocate&& allocate, Release&& release) {
  if (count < 1) return false;
  if (count == s.N) return true;
  if (s.stride < 1) return false;
  vn::Array<Slot> old_slots(s.ring.slots.allocator, 8);
  vn::Array<u8> old_source(s.ring.source.allocator, 1);
  vn::Array<ring::PendingSpans> old_pending(s.ring.pending.allocator, 8);
  i32 old_frames = s.ring.frames;
  for (i32 i = 0; i < old_frames && (u64)i < s.ring.slots.count; ++i) vn::array::push(old_slots, s.ring.slots.items[i]);
  vn::array::append(old_source, s.ring.source.items, s.ring.source.count);
  vn::array::append(old_pending, s.ring.pending.items, s.ring.pending.count);
  i32 old_n = s.N;
  s.N = count;
  i32 made = 0;
  if (!input_store_detail::alloc_slots(s, slots, allocate, made)) {
    for (i32 i = 0; i < made; ++i) release(s.ring.slots.items[i]);
    s.N = old_n;
    s.ring.frames = old_frames;
    vn::array::clear(s.ring.slots);
    vn::array::append(s.ring.slots, old_slots.items, old_slots.count);
    vn::array::clear(s.ring.source);
    vn::array::append(s.ring.source, old_source.items, old_source.count);
    vn::array::clear(s.ring.pending);
    vn::array::append(s.ring.pending, old_pending.items, old_pending.count);
    return false;
  }
  i64 kept = (i64)(old_n < count ? old_n : count) * s.stride;
  if (kept > (i64)old_source.count) kept = (i64)old_source.count;
  if (!s.gpu_owned && kept > 0) {
    memcpy(s.ring.source.items, old_source.items, (u64)kept);
    store_touch_all(s, 0, (u64)kept);
  }
  for (Slot& slot : old_slots) release(slot);
  return true;
}

template <typename Slot, typename Read>
void store_check(InputBufferStore<Slot>& s, u64 frame, bool skip_flags, Read&& read) {
  if (s.ring.frames < 1 || s.ring.source.count == 0) return;
  SlotCheck& check = slot_check();
  check.syncs += 1;
  vn::Array<u8> copy(s.ring.source.allocator, 1);
  vn::array::resize(copy, s.ring.source.count);
  if (!read(ring::get(s.ring, frame), copy.items, (u64)copy.count)) {
    check.unreadable += 1;
    return;
  }
  if (skip_flags) {
    // The backends write image flags straight into the slot: excuse them in every element.
    for (const InputImage& img : s.images) {
      InputField f = get_var(s.vars, img.name_flags);
      if (f.type == MaterialInputType::invalid || f.type == MaterialInputType::image || f.offset < 0) continue;
      u64 bytes = (u64)input_field_bytes(f);
      for (i64 e = 0; e < s.N; ++e) {
        u64 at = (u64)e * (u64)s.stride + (u64)f.offset;
        if (at + bytes <= copy.count) memcpy(copy.items + at, s.ring.source.items + at, bytes);
      }
    }
  }
  check.bytes += s.ring.source.count;
  u64 differing = 0;
  u64 first = 0;
  for (u64 i = 0; i < copy.count; ++i)
    if (copy.items[i] != s.ring.source.items[i]) {
      if (differing == 0) first = i;
      differing += 1;
    }
  if (differing) {
    check.mismatched += differing;
    check.last_handle = s.handle;
    check.last_offset = first;
  }
}

}  // namespace vorn::render
