#pragma once

// Instancing stores: the per-instance rows of one draw group. Rows are dense (row handles stay
// valid while rows move); each instanced block of the group's basis has a payload, one row of
// the block's stride per instance laid out as the shader reads it, and every write marks its
// byte range in the payload's dirty spans (at most eight) for the upload. A row's override
// flags (its `_override` field) say which fields the instance owns. Main thread only.

#include "core/runtime/core/vorn.ring.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.instancing.schema.h"

namespace vorn::render::instancing {

using RowHandle = u32;

struct Payload {
  vn::Array<u8> bytes;  // count x stride
  i32 stride = 0;
  ring::PendingSpans spans{};
  explicit Payload(vn::Allocator* a) : bytes(a, 16) {}
};

struct Store {
  vn::Allocator* allocator;
  parray<u8> rows;                // items unused; dense order is the row order
  vn::Array<Payload*> payloads;   // owned
  explicit Store(vn::Allocator* a) : allocator(a), rows(a), payloads(a) {}
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
};

// Frees every payload and adds one of the stride, sized to the rows.
void store_init(Store& store, i32 stride);
void store_clear_payloads(Store& store);
// Frees the payloads and every row (the store itself stays usable, empty).
void store_destroy(Store& store);
// Appends a payload sized to the current rows; its index.
i32 store_add_payload(Store& store, i32 stride);
// A new row at dense position count, zeroed and marked in every payload; 0 when refused.
RowHandle store_alloc(Store& store);
// Removes a live row; the last row moves into the hole in every payload (marked there).
void store_free(Store& store, RowHandle handle);
i32 store_count(const Store& store);
i32 store_payloads(const Store& store);
i32 store_stride(const Store& store, i32 payload);
// Dense row of a handle, -1 once its row is freed (inline: the layer collect asks it per row).
inline i32 store_dense(const Store& store, RowHandle handle) {
  if (!parray<u8>::valid(store.rows, handle)) return -1;
  return (i32)parray<u8>::dense_index(store.rows, handle) - 1;
}
// The row's first byte; null for a row or payload out of range.
u8* store_at(Store& store, i32 dense, i32 payload = 0);
// The handle at a dense row, 0 when out of range.
RowHandle store_handle_at(const Store& store, i32 dense);

void store_mark_row(Store& store, i32 dense, i32 payload = 0);
bool store_dirty(const Store& store, i32 payload = 0);
void store_clear_dirty(Store& store, i32 payload = 0);
const ring::PendingSpans& store_spans(const Store& store, i32 payload = 0);

// The row's flag bytes, null when the schema has no `_override`.
u8* store_flags(Store& store, const Schema& schema, i32 dense, i32 payload = 0);
// Writes a field from packed data (element i lands on the layout's element stride) and marks
// the row; the flag bit is untouched. False (nothing written) when the field does not lie
// inside the row.
bool store_write_field(Store& store, i32 dense, i32 payload, const SchemaField& field, const void* data);
// store_write_field, then the field's flag bit set as store_set_bit sets it, the row found once.
bool store_write_field_flag(Store& store, const Schema& schema, i32 dense, i32 payload, const SchemaField& field,
                            const void* data);
// Where a field's bytes and flag bit lie in a row of its schema, as store_write_field_flag
// finds them from the field and schema: found once, valid while that layout stands. offset -1:
// the field does not lie inside a row, and nothing is written.
struct FieldPlace {
  i32 offset = -1;
  i32 end = 0;  // past the field's last byte
  i32 step = 0, count = 1;
  i32 flag_at = -1;  // the flag byte from the row start; -1: no flag bit
  u8 element = 0;    // bytes of one element (at most a mat4's)
  u8 mask = 0;
};
FieldPlace field_place(const Schema& schema, const SchemaField& field);
// Fields written into one row with their flag bits, as store_write_field_flag writes each:
// each payload's row found at its first write and marked once, by row_writes_finish, which
// must come before anything else touches the store (and before the next run of writes).
struct RowWrites {
  static constexpr i32 kPayloads = 8;  // payloads past these are written one by one
  struct Open {
    Payload* payload;
    u64 begin, end;
  };
  Store* store;
  i32 dense;
  u8 opened = 0, written = 0;
  Open open[kPayloads];
  RowWrites(Store& s, i32 row) : store(&s), dense(row) {}
};
// False, nothing written, for a payload past kPayloads, a row or field out of range.
bool row_writes_put(RowWrites& w, i32 payload, const FieldPlace& at, const void* data);
void row_writes_finish(RowWrites& w);
// Writes a field of many rows: row rows[i] takes the packed value at data + i * data_stride
// (a stride of 0 gives every row the same value) and the field's flag bit, and each run of
// adjacent rows is marked once. Rows whose handle is dead or out of range are skipped; the
// rows written (0 when the field does not lie inside the row).
i32 store_write_field_rows(Store& store, const Schema& schema, i32 payload, const SchemaField& field,
                           const RowHandle* rows, i32 count, const void* data, i64 data_stride);
// The same by bare name, also setting the field's flag bit; nothing for an unknown name.
bool store_write(Store& store, const Schema& schema, i32 dense, ID32 name, const void* data, i32 payload = 0);
// Clears the field's bit and marks the row; the value bytes stay.
void store_clear_flag(Store& store, const Schema& schema, i32 dense, ID32 name, i32 payload = 0);
// The field's bit; false for an unknown name or a schema without flags.
bool slot_overrides(const Store& store, const Schema& schema, i32 dense, ID32 name, i32 payload = 0);
// Sets or tests a bit by number in a row with flags (false / nothing without).
void store_set_bit(Store& store, const Schema& schema, i32 dense, i32 bit, bool on, i32 payload = 0);
bool store_bit(const Store& store, const Schema& schema, i32 dense, i32 bit, i32 payload = 0);
// Zero-fills the field's bytes and marks the row.
void store_zero_field(Store& store, i32 dense, i32 payload, const SchemaField& field);

// Allocates in the target as many rows as the source holds.
void store_fill(const Store& source, Store& target);
// Rebuilds the target with one payload of the new schema's stride, as many rows as the source,
// and carries each row of the source's payload: whole when the layouts match, else every owned
// field (or every field without flags) that the new schema has with the same kind and count.
void store_reify(const Schema& old_schema, const Schema& new_schema, Store& source, Store& target, i32 payload = 0);
// The carry alone, into the target's existing payload (rows already allocated): for stores
// with several payloads reified one block at a time.
void store_carry(const Schema& old_schema, const Schema& new_schema, Store& source, i32 source_payload, Store& target,
                 i32 target_payload);

}  // namespace vorn::render::instancing
