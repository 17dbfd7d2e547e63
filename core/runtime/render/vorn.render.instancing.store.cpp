// Instancing stores: dense rows over a handle array, payloads in lockstep, dirty spans,
// override flags and the carry of rows to a new schema.

#include "core/runtime/render/vorn.render.instancing.store.h"

#include <cstdint>
#include <cstring>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/render/vorn.render.input.buffer.h"

namespace vorn::render::instancing {

namespace {

Payload* payload_of(const Store& s, i32 payload) {
  return payload >= 0 && (u64)payload < s.payloads.count ? s.payloads.items[payload] : nullptr;
}

// Byte range of a live row in a payload; false when the row is out of range.
bool row_range(const Store& s, const Payload& p, i32 dense, u64& begin, u64& end) {
  if (dense < 0 || dense >= store_count(s)) return false;
  begin = (u64)dense * (u64)p.stride;
  end = begin + (u64)p.stride;
  return end <= p.bytes.count;
}

// Sizes a payload to `rows` rows; false when the allocator refused.
bool payload_size(Payload& p, i32 rows) {
  u64 want = (u64)rows * (u64)p.stride;
  vn::array::resize(p.bytes, want);
  return p.bytes.count == want;
}

// The flag byte and mask of a bit in the row [begin, end), null when the row has no flags or
// the bit lies past them.
u8* flag_in_row(const Schema& schema, Payload& p, u64 begin, u64 end, i32 bit, u8& mask) {
  if (schema.override_offset < 0 || bit < 0 || bit >= schema.flag_bytes * 8 || bit >= kMaxFlagBits) return nullptr;
  u64 at = begin + (u64)schema.override_offset + (u64)(bit / 8);
  if (at >= end) return nullptr;
  mask = (u8)(1u << (bit % 8));
  return p.bytes.items + at;
}

// The flag byte and mask of a bit, null when the row has no flags or the bit lies past them.
u8* flag_byte(const Store& s, const Schema& schema, i32 dense, i32 payload, i32 bit, u8& mask) {
  Payload* p = payload_of(s, payload);
  u64 begin = 0, end = 0;
  if (!p || !row_range(s, *p, dense, begin, end)) return nullptr;
  return flag_in_row(schema, *p, begin, end, bit, mask);
}

// Where the field's bytes lie in a row, without its flag bit (offset -1: nowhere).
FieldPlace bytes_place(const SchemaField& field) {
  FieldPlace at;
  const i32 count = field.count > 1 ? field.count : 1;
  const i32 element = field_size(field.kind) > 0 ? field_size(field.kind) : 0;
  const i32 step = field.size > 0 ? field.size / count : 0;
  if (field.offset < 0 || element == 0 || step < element) return at;
  const i64 end = (i64)field.offset + (i64)(count - 1) * step + element;
  if (end > INT32_MAX) return at;
  at.offset = field.offset;
  at.end = (i32)end;
  at.element = (u8)element;
  at.step = step;
  at.count = count;
  return at;
}

// Copies a packed value to its place in a row of `length` bytes; false (nothing written) when
// the place does not lie inside the row: the last element is never clipped into the next one.
bool copy_at(u8* row, u64 length, const FieldPlace& at, const void* data) {
  if (at.offset < 0 || (u64)at.end > length) return false;
  u8* to = row + at.offset;
  const u8* src = (const u8*)data;
  // Single values of the common sizes copy inline.
  if (at.count == 1) {
    switch (at.element) {
      case 4: memcpy(to, src, 4); break;
      case 8: memcpy(to, src, 8); break;
      case 12: memcpy(to, src, 12); break;
      case 16: memcpy(to, src, 16); break;
      case 64: memcpy(to, src, 64); break;
      default: memcpy(to, src, (size_t)at.element); break;
    }
  } else {
    for (i32 i = 0; i < at.count; ++i) memcpy(to + i * at.step, src + i * at.element, (size_t)at.element);
  }
  return true;
}

// Writes a field's packed value into the row [begin, end) and marks the row; false (nothing
// written) when the field does not lie inside the row.
bool write_in_row(Payload& p, u64 begin, u64 end, const SchemaField& field, const void* data) {
  if (!copy_at(p.bytes.items + begin, end - begin, bytes_place(field), data)) return false;
  input_store_detail::add_span(p.spans, begin, end);
  return true;
}

}  // namespace

Store::~Store() { store_clear_payloads(*this); }

void store_clear_payloads(Store& store) {
  for (Payload* p : store.payloads) VN_DELETE(store.allocator, p);
  vn::array::clear(store.payloads);
}

void store_init(Store& store, i32 stride) {
  store_clear_payloads(store);
  store_add_payload(store, stride);
}

void store_destroy(Store& store) {
  store_clear_payloads(store);
  while (parray<u8>::size(store.rows) > 0) parray<u8>::remove(store.rows, store.rows.handle_at(1), nullptr);
}

i32 store_add_payload(Store& store, i32 stride) {
  auto* p = VN_NEW_TAG(store.allocator, "store_add_payload", Payload, store.allocator);
  p->stride = stride > 0 ? stride : 0;
  if (!payload_size(*p, store_count(store))) {
    VN_DELETE(store.allocator, p);
    return -1;
  }
  if (p->bytes.count) memset(p->bytes.items, 0, p->bytes.count);
  return (i32)vn::array::push(store.payloads, p);
}

RowHandle store_alloc(Store& store) {
  i32 dense = store_count(store);
  for (Payload* p : store.payloads)
    if (!payload_size(*p, dense + 1)) {
      for (Payload* q : store.payloads) payload_size(*q, dense);
      return 0;
    }
  RowHandle h = parray<u8>::add(store.rows, 0);
  if (!h) {
    for (Payload* p : store.payloads) payload_size(*p, dense);
    return 0;
  }
  for (u64 i = 0; i < store.payloads.count; ++i) {
    Payload* p = store.payloads.items[i];
    if (p->stride) memset(p->bytes.items + (u64)dense * (u64)p->stride, 0, (size_t)p->stride);
    store_mark_row(store, dense, (i32)i);
  }
  return h;
}

void store_free(Store& store, RowHandle handle) {
  if (!parray<u8>::valid(store.rows, handle)) {
    // Freeing a row that is not live is a caller error: the handle array reports it.
    parray<u8>::remove(store.rows, handle, nullptr);
    return;
  }
  i32 hole = (i32)parray<u8>::dense_index(store.rows, handle) - 1;
  i32 last = store_count(store) - 1;
  i32 moved = -1;
  parray<u8>::remove(store.rows, handle, &moved);
  for (u64 i = 0; i < store.payloads.count; ++i) {
    Payload* p = store.payloads.items[i];
    if (moved >= 0 && hole != last && p->stride) {
      memcpy(p->bytes.items + (u64)hole * (u64)p->stride, p->bytes.items + (u64)last * (u64)p->stride,
             (size_t)p->stride);
    }
    p->bytes.count = (u64)last * (u64)p->stride;
    if (moved >= 0 && hole != last) store_mark_row(store, hole, (i32)i);
  }
}

i32 store_count(const Store& store) { return parray<u8>::size(store.rows); }
i32 store_payloads(const Store& store) { return (i32)store.payloads.count; }

i32 store_stride(const Store& store, i32 payload) {
  Payload* p = payload_of(store, payload);
  return p ? p->stride : 0;
}


RowHandle store_handle_at(const Store& store, i32 dense) {
  return dense >= 0 && dense < store_count(store) ? store.rows.handle_at((u32)dense + 1) : 0;
}

u8* store_at(Store& store, i32 dense, i32 payload) {
  Payload* p = payload_of(store, payload);
  u64 begin = 0, end = 0;
  return p && row_range(store, *p, dense, begin, end) ? p->bytes.items + begin : nullptr;
}

void store_mark_row(Store& store, i32 dense, i32 payload) {
  Payload* p = payload_of(store, payload);
  if (!p || dense < 0 || p->stride == 0) return;
  u64 begin = (u64)dense * (u64)p->stride;
  // Rows are mostly marked in order: the in-place cases of the input-buffer store's span add.
  input_store_detail::add_span(p->spans, begin, begin + (u64)p->stride);
}

bool store_dirty(const Store& store, i32 payload) {
  Payload* p = payload_of(store, payload);
  return p && p->spans.count > 0;
}

void store_clear_dirty(Store& store, i32 payload) {
  if (Payload* p = payload_of(store, payload)) p->spans.count = 0;
}

const ring::PendingSpans& store_spans(const Store& store, i32 payload) {
  static const ring::PendingSpans kNone{};
  Payload* p = payload_of(store, payload);
  return p ? p->spans : kNone;
}

u8* store_flags(Store& store, const Schema& schema, i32 dense, i32 payload) {
  if (schema.override_offset < 0) return nullptr;
  Payload* p = payload_of(store, payload);
  u64 begin = 0, end = 0;
  if (!p || !row_range(store, *p, dense, begin, end)) return nullptr;
  if (begin + (u64)schema.override_offset + 16 > end) return nullptr;
  return p->bytes.items + begin + (u64)schema.override_offset;
}

bool store_write_field(Store& store, i32 dense, i32 payload, const SchemaField& field, const void* data) {
  Payload* p = payload_of(store, payload);
  u64 begin = 0, end = 0;
  return data && p && row_range(store, *p, dense, begin, end) && write_in_row(*p, begin, end, field, data);
}

bool store_write_field_flag(Store& store, const Schema& schema, i32 dense, i32 payload, const SchemaField& field,
                            const void* data) {
  Payload* p = payload_of(store, payload);
  u64 begin = 0, end = 0;
  if (!data || !p || !row_range(store, *p, dense, begin, end) || !write_in_row(*p, begin, end, field, data)) return false;
  u8 mask = 0;
  if (u8* b = flag_in_row(schema, *p, begin, end, field.flag_bit, mask)) *b |= mask;
  return true;
}

FieldPlace field_place(const Schema& schema, const SchemaField& field) {
  FieldPlace at = bytes_place(field);
  const i32 bit = field.flag_bit;
  if (at.offset >= 0 && schema.override_offset >= 0 && bit >= 0 && bit < schema.flag_bytes * 8 && bit < kMaxFlagBits) {
    at.flag_at = schema.override_offset + bit / 8;
    at.mask = (u8)(1u << (bit % 8));
  }
  return at;
}

bool row_writes_put(RowWrites& w, i32 payload, const FieldPlace& at, const void* data) {
  if (payload < 0 || payload >= RowWrites::kPayloads || !data || at.offset < 0) return false;
  RowWrites::Open& o = w.open[payload];
  if (!(w.opened & (1u << payload))) {
    o.payload = payload_of(*w.store, payload);
    if (o.payload && !row_range(*w.store, *o.payload, w.dense, o.begin, o.end)) o.payload = nullptr;
    w.opened |= (u8)(1u << payload);
  }
  if (!o.payload) return false;
  const u64 length = o.end - o.begin;
  u8* row = o.payload->bytes.items + o.begin;
  if (!copy_at(row, length, at, data)) return false;
  w.written |= (u8)(1u << payload);
  if (at.flag_at >= 0 && (u64)at.flag_at < length) row[at.flag_at] |= at.mask;
  return true;
}

void row_writes_finish(RowWrites& w) {
  for (i32 k = 0; k < RowWrites::kPayloads; ++k)
    if (w.written & (1u << k)) input_store_detail::add_span(w.open[k].payload->spans, w.open[k].begin, w.open[k].end);
  w.opened = 0;
  w.written = 0;
}

i32 store_write_field_rows(Store& store, const Schema& schema, i32 payload, const SchemaField& field,
                           const RowHandle* rows, i32 count, const void* data, i64 data_stride) {
  Payload* p = payload_of(store, payload);
  if (!data || !rows || count <= 0 || !p || p->stride <= 0) return 0;
  // The checks store_write_field makes on every row, made once: they hang on the layout alone.
  const FieldPlace at = field_place(schema, field);
  const u64 stride = (u64)p->stride;
  if (at.offset < 0 || (u64)at.end > stride) return 0;
  // The flag byte, as flag_byte finds it; none when the row has no flags or the bit lies past them.
  const i64 flag_at = at.flag_at >= 0 && (u64)at.flag_at < stride ? at.flag_at : -1;
  const i32 live = store_count(store);
  const u64 bytes = p->bytes.count;
  const u8* src = (const u8*)data;
  u64 run_begin = 0, run_end = 0;
  i32 written = 0;
  for (i32 i = 0; i < count; ++i, src += data_stride) {
    const RowHandle h = rows[i];
    if (!parray<u8>::valid(store.rows, h)) continue;
    const i32 dense = (i32)parray<u8>::dense_index(store.rows, h) - 1;
    if (dense < 0 || dense >= live) continue;
    const u64 begin = (u64)dense * stride, end = begin + stride;
    if (end > bytes) continue;
    u8* row = p->bytes.items + begin;
    copy_at(row, stride, at, src);
    if (flag_at >= 0) row[flag_at] = (u8)(row[flag_at] | at.mask);
    // Rows marked one by one in order join into one span: mark each run when it ends.
    if (run_end > run_begin && begin != run_end) {
      input_store_detail::add_span(p->spans, run_begin, run_end);
      run_begin = run_end = 0;
    }
    if (run_end == run_begin) run_begin = begin;
    run_end = end;
    written += 1;
  }
  if (run_end > run_begin) input_store_detail::add_span(p->spans, run_begin, run_end);
  return written;
}

void store_set_bit(Store& store, const Schema& schema, i32 dense, i32 bit, bool on, i32 payload) {
  u8 mask = 0;
  u8* b = flag_byte(store, schema, dense, payload, bit, mask);
  if (!b) return;
  *b = on ? (u8)(*b | mask) : (u8)(*b & ~mask);
}

bool store_bit(const Store& store, const Schema& schema, i32 dense, i32 bit, i32 payload) {
  u8 mask = 0;
  const u8* b = flag_byte(store, schema, dense, payload, bit, mask);
  return b && (*b & mask);
}

bool store_write(Store& store, const Schema& schema, i32 dense, ID32 name, const void* data, i32 payload) {
  const SchemaField* f = schema_find(schema, name);
  return f && store_write_field_flag(store, schema, dense, payload, *f, data);
}

void store_clear_flag(Store& store, const Schema& schema, i32 dense, ID32 name, i32 payload) {
  const SchemaField* f = schema_find(schema, name);
  if (!f || !store_at(store, dense, payload)) return;
  store_set_bit(store, schema, dense, f->flag_bit, false, payload);
  store_mark_row(store, dense, payload);
}

bool slot_overrides(const Store& store, const Schema& schema, i32 dense, ID32 name, i32 payload) {
  const SchemaField* f = schema_find(schema, name);
  return f && store_bit(store, schema, dense, f->flag_bit, payload);
}

void store_zero_field(Store& store, i32 dense, i32 payload, const SchemaField& field) {
  Payload* p = payload_of(store, payload);
  u64 begin = 0, end = 0;
  if (!p || !row_range(store, *p, dense, begin, end) || field.offset < 0 || field.size <= 0) return;
  if (begin + (u64)field.offset + (u64)field.size > end) return;
  memset(p->bytes.items + begin + (u64)field.offset, 0, (size_t)field.size);
  store_mark_row(store, dense, payload);
}

void store_fill(const Store& source, Store& target) {
  for (i32 n = store_count(source); n > 0; --n)
    if (!store_alloc(target)) return;
}

void store_carry(const Schema& old_schema, const Schema& new_schema, Store& source, i32 source_payload, Store& target,
                 i32 target_payload) {
  const i32 rows = store_count(source) < store_count(target) ? store_count(source) : store_count(target);
  const bool same = schema_same_layout(old_schema, new_schema);
  const bool has_flags = old_schema.override_offset >= 0;
  for (i32 r = 0; r < rows; ++r) {
    u8* from = store_at(source, r, source_payload);
    u8* to = store_at(target, r, target_payload);
    if (!from || !to) return;
    if (same) {
      i32 n = store_stride(target, target_payload);
      if (store_stride(source, source_payload) < n) n = store_stride(source, source_payload);
      memcpy(to, from, (size_t)n);
      store_mark_row(target, r, target_payload);
      continue;
    }
    for (const SchemaField& f : old_schema.fields) {
      if (f.flag_bit < 0) continue;
      if (has_flags && !store_bit(source, old_schema, r, f.flag_bit, source_payload)) continue;
      const SchemaField* g = schema_find(new_schema, f.name);
      if (!g || g->kind != f.kind || g->count != f.count) continue;
      if ((i64)f.offset + f.size > store_stride(source, source_payload) ||
          (i64)g->offset + g->size > store_stride(target, target_payload))
        continue;
      // Element by element: the two layouts may space array elements differently.
      const i32 n = f.count > 1 ? f.count : 1;
      const i32 element = field_size(f.kind);
      const i32 from_step = f.size / n, to_step = g->size / n;
      if (from_step < element || to_step < element) continue;
      for (i32 e = 0; e < n; ++e)
        memcpy(to + g->offset + e * to_step, from + f.offset + e * from_step, (size_t)element);
      store_set_bit(target, new_schema, r, g->flag_bit, true, target_payload);
      store_mark_row(target, r, target_payload);
    }
  }
}

void store_reify(const Schema& old_schema, const Schema& new_schema, Store& source, Store& target, i32 payload) {
  store_destroy(target);
  store_init(target, new_schema.stride);
  store_fill(source, target);
  store_carry(old_schema, new_schema, source, payload, target, 0);
}

}  // namespace vorn::render::instancing
