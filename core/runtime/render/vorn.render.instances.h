#pragma once

// Instance rows of geometries on the instanced path (their material has an instanced variant,
// their basis an instancing schema): adding, removing and addressing rows, automatic mode (one
// implicit row carrying the geometry's own world matrix), reserving, per-row world matrices and
// input overrides, instance writers for writing many rows from one callback, and the
// geometry- and material-level overrides of instanced inputs. Rows live in the draw groups of
// the instancing service (vorn.render.instancing.h); everything here finds a geometry's ref
// and forwards.
//
// An element size given with a value must equal the field's packed size (element size x
// max(count, 1)); another size is refused with an error line. Writers are per thread (at most
// 8 nested); no operation takes a lock, so one geometry's rows belong to one thread at a time.

#include <functional>

#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instancing.store.h"

namespace vorn::render {

using RenderInstance = u32;

constexpr i32 kInstanceWriterDepth = 8;
constexpr i32 kInstanceWriterCache = 8;

// A writer open during its callback: a 1-based index into the calling thread's writer stack.
// A writer that is not open, whose geometry died, or whose geometry's instancing state or
// group changed since it opened is dead: every operation then gives 0 or false.
struct InstanceWriter {
  i32 depth = 0;

  // The active row count of the geometry.
  i32 count() const;
  // The schema has a field of that name.
  bool has(ID32 input) const;
  // Writes the world matrix of the row at a dense index (below the row count at open time and
  // the current one; others write nothing).
  void world(i32 row, const float4x4& world) const;
  // Writes a field of the row at a dense index and marks it overridden there.
  bool set(i32 row, ID32 input, const void* data, i32 element_size) const;
  // Column forms of world and set, for many rows at once: rows [first, first + n), clipped as
  // the row forms clip; the field is found and its size checked once. Row first + i takes
  // worlds[i], or the value at data + i * data_stride bytes (a stride of 0 gives every row the
  // same value). The rows written.
  i32 world_rows(i32 first, i32 n, const float4x4* worlds) const;
  i32 set_rows(i32 first, i32 n, ID32 input, const void* data, i32 element_size, i64 data_stride) const;
};

using InstanceWriteFn = std::function<void(InstanceWriter)>;

namespace instances {

// A geometry that is dead or not on the instanced path makes each of these return 0, false or
// -1 and change nothing.

// Leaves automatic mode (clearing every row) and adds a row; 0 (warned) when not instanced.
RenderInstance add(Geometry geometry);
// Removes a row; removing the automatic row forgets it.
void remove(Geometry geometry, RenderInstance row);
void clear(Geometry geometry);
bool valid(Geometry geometry, RenderInstance row);
i32 count(Geometry geometry);
// The row's position in the instancing store, -1 when none.
i32 index(Geometry geometry, RenderInstance row);
// Adds rows until there are at least n (n below 0 counts as 0), makes min(n, rows) active and
// collapses the world of rows that stop being active; returns the active count.
i32 reserve(Geometry geometry, i32 n);
RenderInstance at(Geometry geometry, i32 index);
i32 active(Geometry geometry);
bool automatic(Geometry geometry);
// On: clears every row and adds the automatic row; off: keeps the rows.
void set_automatic(Geometry geometry, bool on);
// Row 0 means the automatic row.
void set_world(Geometry geometry, RenderInstance row, const float4x4& world);
// Per-row override; a name that is no instanced field warns unless `allow_missing`.
bool input_set(Geometry geometry, RenderInstance row, ID32 input, const void* data, i32 element_size,
               bool allow_missing);
bool input_clear(Geometry geometry, RenderInstance row, ID32 input);
bool input_overridden(Geometry geometry, RenderInstance row, ID32 input);
// The value a row draws with (its own value, else the material's); null when the row or the
// field does not exist.
const u8* input_value(Geometry geometry, RenderInstance row, ID32 input);
// The world matrix of a row; identity when none.
float4x4 get_world(Geometry geometry, RenderInstance row);
// Opens a writer on the geometry for the length of the callback. Refused (warned) when 8
// writers are open on this thread or one is already open on the geometry's state.
void write(Geometry geometry, const InstanceWriteFn& fn);

}  // namespace instances

namespace geometry {
// Geometry-level value of an instanced input: written into the geometry's implicit row, or
// into every row it added, each of which then owns it. Clearing gives them the material's
// value back.
bool input_set(Geometry geometry, ID32 input, const void* data, i32 element_size, bool allow_missing);
bool input_clear(Geometry geometry, ID32 input);
bool input_overridden(Geometry geometry, ID32 input);
// input_set with allow_missing for a caller that writes many inputs: the field is looked up
// once, and a size other than the field's packed size writes nothing and gives size_mismatch
// (no error line: the caller reports it). missing: the basis has no instanced field of that name.
enum class InputWrite : u8 { missing, size_mismatch, written, refused };
InputWrite input_write(Geometry geometry, ID32 input, const void* data, u32 element_size);
// An input name resolved on instanced bases, for a caller that writes the same inputs on many
// geometries: the field's block and place with the basis (serial, block count, layout) they
// were found on, for the two bases written last (geometries of two bases may take turns).
// input_write_at checks these against the geometry's basis on every write and finds the name
// again when neither matches, so a slot never writes another field. The name and the latest
// place share the slot's first line, which is all a write on that place reads of it.
struct alignas(64) InputSlot {
  struct Place {
    u64 serial = 0;  // 0: not resolved
    u64 layout = 0;
    u32 blocks = 0;
    i32 block = -1;  // -1: that basis has no instanced field of the name
    i32 field = -1;
    u32 size = 0;    // the field's packed size
    instancing::FieldPlace at;  // its bytes and flag bit in a row of its block
  };
  ID32 name = 0;
  Place places[2];  // the latest first
};
// input_write of the slot's name: the same outcome, bytes and upload marks.
InputWrite input_write_at(Geometry geometry, InputSlot& slot, const void* data, u32 element_size);
// Writes through one geometry's slots in turn, with the answers input_write_at would give each
// (results[i] for writes[i]); the geometry, its basis and its own row are found once.
struct SlotWrite {
  InputSlot* slot;
  const void* data;
  u32 size;
};
void input_write_each(Geometry geometry, const SlotWrite* writes, i32 count, InputWrite* results);
}  // namespace geometry

namespace material {
// Material-level value of an instanced input: every row that does not own the field takes it.
bool instanced_input_set(Material material, ID32 input, const void* data, i32 element_size, bool allow_missing);
bool instanced_input_clear(Material material, ID32 input);
// The input is an instanced field the material set (instanced or the plain way).
bool instanced_input_overridden(Material material, ID32 input);
}  // namespace material

}  // namespace vorn::render
