// Instance rows, instance writers and the levels of instanced input overrides.

#include "core/runtime/render/vorn.render.instances.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"

namespace vorn::render {

using internal::text_of;

namespace {

struct InstWriterCacheEntry {
  ID32 name;
  instancing::FieldAt field;
};

struct InstWriterEntry {
  Geometry geometry;
  instancing::Ref* ref;
  instancing::Group* group;
  i32 rows_at_open;
  u64 epoch;
  InstWriterCacheEntry cache[kInstanceWriterCache];
  i32 cached;
};

thread_local InstWriterEntry t_instance_writers[kInstanceWriterDepth];
thread_local i32 t_instance_writer_depth = 0;

// The instancing ref of a live geometry placed in a group, else null.
instancing::Ref* inst_ref_of(Geometry geometry) {
  const GeometryData* g = geometry::data(geometry);
  return g && g->instancing && g->instancing->group ? g->instancing : nullptr;
}

bool inst_size_ok(const char* where, ID32 input, const instancing::SchemaField& field, i32 element_size) {
  i32 want = instancing::field_packed_size(field);
  if (element_size == want) return true;
  spdlog::error("vorn / render / {} / `{}` takes {} bytes, given {}; nothing written\n", where, text_of(input), want,
                element_size);
  return false;
}

// The open entry of a writer, null when the writer is dead.
InstWriterEntry* inst_writer_live(i32 depth) {
  if (depth < 1 || depth > t_instance_writer_depth) return nullptr;
  InstWriterEntry& e = t_instance_writers[depth - 1];
  // Any ref made, freed or regrouped since the writer opened: look the geometry up again.
  if (e.epoch == instancing::state_epoch()) return e.ref ? &e : nullptr;
  const GeometryData* g = geometry::data(e.geometry);
  if (!g || g->instancing != e.ref || !e.ref || e.ref->group != e.group) return nullptr;
  return &e;
}

instancing::FieldAt inst_writer_field(InstWriterEntry& e, ID32 input) {
  for (i32 i = 0; i < e.cached; ++i)
    if (e.cache[i].name == input) return e.cache[i].field;
  instancing::FieldAt f = instancing::ref_field(*e.ref, input);
  if (f && e.cached < kInstanceWriterCache) e.cache[e.cached++] = InstWriterCacheEntry{input, f};
  return f;
}

// The instance at a position a writer may address (below the row count at open time and the
// current one), 0 otherwise.
RenderInstance inst_writer_row(const InstWriterEntry& e, i32 row) {
  if (row < 0 || row >= e.rows_at_open) return 0;
  return instancing::ref_at(*e.ref, row);
}

// Narrows [first, first + n) to rows from 0 and below the row count at open time (the ref
// clips to the current count); `skip` is the number clipped from the front. False when
// nothing is left.
bool inst_writer_clip(const InstWriterEntry& e, i32& first, i32& n, i64& skip) {
  const i64 lo = std::max<i64>(first, 0), hi = std::min<i64>((i64)first + std::max(n, 0), e.rows_at_open);
  skip = lo - first;
  first = (i32)lo;
  n = hi > lo ? (i32)(hi - lo) : 0;
  return n > 0;
}

instancing::InstancedMaterial* inst_material_of(Geometry geometry) {
  const GeometryData* g = geometry::data(geometry);
  return g ? instancing::material_lookup(current(), g->material, nullptr) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writers

i32 InstanceWriter::count() const {
  InstWriterEntry* e = inst_writer_live(depth);
  return e ? instancing::ref_active(*e->ref) : 0;
}

bool InstanceWriter::has(ID32 input) const {
  InstWriterEntry* e = inst_writer_live(depth);
  return e && inst_writer_field(*e, input);
}

void InstanceWriter::world(i32 row, const float4x4& world) const {
  InstWriterEntry* e = inst_writer_live(depth);
  RenderInstance id = e ? inst_writer_row(*e, row) : 0;
  if (id) instancing::ref_write_world(*e->ref, world, id);
}

bool InstanceWriter::set(i32 row, ID32 input, const void* data, i32 element_size) const {
  InstWriterEntry* e = inst_writer_live(depth);
  if (!e) return false;
  instancing::FieldAt f = inst_writer_field(*e, input);
  if (!f || !inst_size_ok("instances / writer set", input, *f.field, element_size)) return false;
  RenderInstance id = inst_writer_row(*e, row);
  return id && instancing::ref_write_field_at(*e->ref, *f.field, f.block, data, instancing::ref_dense(*e->ref, id));
}

i32 InstanceWriter::world_rows(i32 first, i32 n, const float4x4* worlds) const {
  InstWriterEntry* e = inst_writer_live(depth);
  i64 skip = 0;
  if (!e || !worlds || !inst_writer_clip(*e, first, n, skip)) return 0;
  return instancing::ref_write_world_rows(*e->ref, first, n, worlds + skip);
}

i32 InstanceWriter::set_rows(i32 first, i32 n, ID32 input, const void* data, i32 element_size,
                             i64 data_stride) const {
  InstWriterEntry* e = inst_writer_live(depth);
  if (!e) return 0;
  instancing::FieldAt f = inst_writer_field(*e, input);
  if (!f || !inst_size_ok("instances / writer set_rows", input, *f.field, element_size)) return 0;
  i64 skip = 0;
  if (!data || !inst_writer_clip(*e, first, n, skip)) return 0;
  return instancing::ref_write_field_rows(*e->ref, *f.field, f.block, first, n, (const u8*)data + skip * data_stride,
                                          data_stride);
}

namespace instances {

RenderInstance add(Geometry geometry) {
  instancing::Ref* ref = inst_ref_of(geometry);
  if (!ref) {
    spdlog::warn("vorn / render / instances / add on geometry {:#x} which is not on the instanced path\n", geometry);
    return 0;
  }
  // The first add replaces the automatic row; each added row counts as active.
  RenderInstance row = instancing::ref_add(*ref);
  if (row) ref->active += 1;
  return row;
}

void remove(Geometry geometry, RenderInstance row) {
  if (instancing::Ref* ref = inst_ref_of(geometry)) instancing::ref_remove(*ref, row);
}

void clear(Geometry geometry) {
  if (instancing::Ref* ref = inst_ref_of(geometry)) instancing::ref_clear(*ref);
}

bool valid(Geometry geometry, RenderInstance row) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref && row && instancing::ref_has(*ref, row);
}

i32 count(Geometry geometry) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref ? instancing::ref_count(*ref) : 0;
}

i32 index(Geometry geometry, RenderInstance row) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref && row ? instancing::ref_dense(*ref, row) : -1;
}

i32 reserve(Geometry geometry, i32 n) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref ? instancing::ref_set_active(*ref, n) : 0;
}

RenderInstance at(Geometry geometry, i32 index) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref ? instancing::ref_at(*ref, index) : 0;
}

i32 active(Geometry geometry) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref ? instancing::ref_active(*ref) : 0;
}

bool automatic(Geometry geometry) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref && ref->automatic;
}

void set_automatic(Geometry geometry, bool on) {
  instancing::Ref* ref = inst_ref_of(geometry);
  if (!ref || ref->automatic == on) return;
  instancing::ref_set_automatic(*ref, on);
  // The implicit row carries the geometry's own world.
  if (on) instancing::geo_write_world(*geometry_record(geometry));
}

void set_world(Geometry geometry, RenderInstance row, const float4x4& world) {
  if (instancing::Ref* ref = inst_ref_of(geometry)) instancing::ref_write_world(*ref, world, row);
}

bool input_set(Geometry geometry, RenderInstance row, ID32 input, const void* data, i32 element_size,
               bool allow_missing) {
  instancing::Ref* ref = inst_ref_of(geometry);
  instancing::FieldAt f = ref ? instancing::ref_field(*ref, input) : instancing::FieldAt{};
  if (!f) {
    if (!allow_missing)
      spdlog::warn("vorn / render / instances / set_input `{}` is not an instanced field of geometry {:#x}\n",
                   text_of(input), geometry);
    return false;
  }
  if (!inst_size_ok("instances / set_input", input, *f.field, element_size)) return false;
  return row && instancing::ref_write_field_at(*ref, *f.field, f.block, data, instancing::ref_dense(*ref, row));
}

bool input_clear(Geometry geometry, RenderInstance row, ID32 input) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref && row && instancing::ref_input_clear(inst_material_of(geometry), *ref, input, row);
}

bool input_overridden(Geometry geometry, RenderInstance row, ID32 input) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref && row && instancing::ref_input_overrides(*ref, input, row);
}

const u8* input_value(Geometry geometry, RenderInstance row, ID32 input) {
  instancing::Ref* ref = inst_ref_of(geometry);
  instancing::FieldAt f = ref ? instancing::ref_field(*ref, input) : instancing::FieldAt{};
  const i32 dense = f && row ? instancing::ref_dense(*ref, row) : -1;
  if (dense < 0) return nullptr;
  instancing::Group& g = *ref->group;
  // A block that reads its material values from the material array keeps them in the bag.
  if (g.basis->blocks.items[f.block]->inherit && !instancing::ref_input_overrides(*ref, input, row)) {
    instancing::InstancedMaterial* im = inst_material_of(geometry);
    const instancing::BagEntry* e = im ? instancing::bag_find(im->bag, input, f.field->kind) : nullptr;
    return e ? e->value : nullptr;
  }
  const u8* at = instancing::store_at(g.store, dense, f.block);
  return at ? at + f.field->offset : nullptr;
}

float4x4 get_world(Geometry geometry, RenderInstance row) {
  float4x4 w{};
  for (int i = 0; i < 4; ++i) w.m[i][i] = 1.0f;
  instancing::Ref* ref = inst_ref_of(geometry);
  const i32 dense = ref && row ? instancing::ref_dense(*ref, row) : -1;
  const instancing::InstancedBasis* ib = ref ? ref->group->basis : nullptr;
  const instancing::SchemaField* wf = ib ? instancing::basis_world_field(*ib) : nullptr;
  const u8* at = wf && dense >= 0 ? instancing::store_at(ref->group->store, dense, ib->draw_block) : nullptr;
  if (at) memcpy(&w, at + wf->offset, sizeof w);
  return w;
}

void write(Geometry geometry, const InstanceWriteFn& fn) {
  if (!fn) return;
  instancing::Ref* ref = inst_ref_of(geometry);
  if (!ref) return;
  if (t_instance_writer_depth >= kInstanceWriterDepth) {
    spdlog::warn("vorn / render / instances / write nested deeper than {} on geometry {:#x}\n", kInstanceWriterDepth,
                 geometry);
    return;
  }
  for (i32 i = 0; i < t_instance_writer_depth; ++i)
    if (t_instance_writers[i].ref == ref) {
      spdlog::warn("vorn / render / instances / write is already open on geometry {:#x}\n", geometry);
      return;
    }
  InstWriterEntry& e = t_instance_writers[t_instance_writer_depth];
  e.geometry = geometry;
  e.ref = ref;
  e.group = ref->group;
  e.rows_at_open = instancing::ref_count(*ref);
  e.epoch = instancing::state_epoch();
  e.cached = 0;
  t_instance_writer_depth += 1;
  fn(InstanceWriter{t_instance_writer_depth});
  t_instance_writer_depth -= 1;
  t_instance_writers[t_instance_writer_depth].ref = nullptr;
}

}  // namespace instances

// ---------------------------------------------------------------------------
// Geometry- and material-level overrides

namespace geometry {

bool input_set(Geometry geometry, ID32 input, const void* data, i32 element_size, bool allow_missing) {
  Renderer* r = current();
  if (!geometry_record(geometry)) return false;
  instancing::FieldAt f = instancing::geometry_find_field(r, geometry, input);
  if (!f) {
    if (!allow_missing) instancing::geometry_input_set(r, geometry, input, data);  // reports the name
    return false;
  }
  if (!inst_size_ok("geometry / input_set", input, *f.field, element_size)) return false;
  return instancing::geometry_input_set(r, geometry, input, data);
}

namespace {

// The geometry's ref while it draws in a group of `ib` (inst_ref_of without a second look-up of
// the record), else null.
instancing::Ref* inst_ref_on(const GeometryData& g, const instancing::InstancedBasis* ib) {
  instancing::Ref* ref = g.instancing && g.instancing->group ? g.instancing : nullptr;
  return ref && ref->group->basis == ib ? ref : nullptr;
}

// The dense row of the ref's own row (the single row while the ref holds no other), -1 when none.
i32 inst_own_dense(const instancing::Ref& ref) {
  const instancing::RowHandle row = ref.single_row ? ref.single_row : instancing::ref_slot(ref, 0);
  return row ? instancing::store_dense(ref.group->store, row) : -1;
}

// input_write once the field is found on the geometry's own basis.
InputWrite inst_write_found(Geometry geometry, const GeometryData& g, const instancing::InstancedBasis* ib,
                            const instancing::SchemaField& f, i32 block, ID32 input, const void* data,
                            u32 element_size) {
  instancing::Ref* ref = inst_ref_on(g, ib);
  if (ref && data) {
    // Without an own row the value goes to every row, each of which then owns it.
    if (!ref->own_id) {
      for (i32 i = 0; i < instancing::ref_count(*ref); ++i)
        instancing::ref_write_field_at(*ref, f, block, data, instancing::ref_dense(*ref, instancing::ref_at(*ref, i)));
      return InputWrite::written;
    }
    // ref_write_field_at's checks: the store refuses a dense row or block out of range.
    if (block >= 0 && block < instancing::basis_block_count(*ib) &&
        instancing::store_write_field_flag(ref->group->store, instancing::basis_schema(*ib, block),
                                           inst_own_dense(*ref), block, f, data))
      return InputWrite::written;
  }
  // Anything else takes the general path, with its reports.
  return input_set(geometry, input, data, (i32)element_size, true) ? InputWrite::written : InputWrite::refused;
}

const instancing::InstancedBasis* inst_basis_of(const GeometryData* g) {
  const BasisData* b = g ? basis_data(g->basis) : nullptr;
  return b ? (const instancing::InstancedBasis*)b->instancing : nullptr;
}

}  // namespace

InputWrite input_write(Geometry geometry, ID32 input, const void* data, u32 element_size) {
  const GeometryData* g = geometry::data(geometry);
  const instancing::InstancedBasis* ib = inst_basis_of(g);
  i32 block = -1;
  const instancing::SchemaField* f = ib ? instancing::basis_find(*ib, input, &block) : nullptr;
  if (!f) return InputWrite::missing;
  if ((u32)instancing::field_packed_size(*f) != element_size) return InputWrite::size_mismatch;
  return inst_write_found(geometry, *g, ib, *f, block, input, data, element_size);
}

namespace {

// The geometry's instanced basis as geometry_record and basis_data find them, without their calls.
const instancing::InstancedBasis* slot_basis(Geometry geometry, GeometryData*& g) {
  Renderer* r = current();
  g = r && geometry && parray<GeometryData*>::valid(r->_geo, geometry) ? r->_geo[geometry] : nullptr;
  BasisData* b = g && parray<BasisData*>::valid(r->_bases, g->basis) ? r->_bases[g->basis] : nullptr;
  return b ? (const instancing::InstancedBasis*)b->instancing : nullptr;
}

// The slot's place on the basis of `layout`, found again when neither kept place is on it.
const InputSlot::Place& slot_place(InputSlot& slot, const instancing::InstancedBasis& ib, u64 layout) {
  auto fits = [&](const InputSlot::Place& p) {
    return p.serial == ib.serial && p.layout == layout && p.blocks == (u32)ib.blocks.count;
  };
  if (!fits(slot.places[0])) {
    const InputSlot::Place last = slot.places[0];
    if (fits(slot.places[1])) {
      slot.places[0] = slot.places[1];
    } else {
      InputSlot::Place& p = slot.places[0];
      i32 block = -1;
      const instancing::SchemaField* f = instancing::basis_find(ib, slot.name, &block);
      p.block = f ? block : -1;
      p.field = f ? (i32)(f - ib.blocks.items[block]->schema.fields.items) : -1;
      p.size = f ? (u32)instancing::field_packed_size(*f) : 0;
      p.at = f ? instancing::field_place(instancing::basis_schema(ib, block), *f) : instancing::FieldPlace{};
      p.serial = ib.serial;
      p.layout = layout;
      p.blocks = (u32)ib.blocks.count;
    }
    slot.places[1] = last;
  }
  return slot.places[0];
}

}  // namespace

InputWrite input_write_at(Geometry geometry, InputSlot& slot, const void* data, u32 element_size) {
  GeometryData* g = nullptr;
  const instancing::InstancedBasis* ib = slot_basis(geometry, g);
  if (!ib) return InputWrite::missing;
  const InputSlot::Place& at = slot_place(slot, *ib, instancing::basis_layout(*ib));
  if (at.block < 0) return InputWrite::missing;
  if (at.size != element_size) return InputWrite::size_mismatch;
  const instancing::SchemaField& f = ib->blocks.items[at.block]->schema.fields.items[at.field];
  return inst_write_found(geometry, *g, ib, f, at.block, slot.name, data, element_size);
}

void input_write_each(Geometry geometry, const SlotWrite* writes, i32 count, InputWrite* results) {
  GeometryData* g = nullptr;
  const instancing::InstancedBasis* ib = slot_basis(geometry, g);
  if (!ib) {
    for (i32 i = 0; i < count; ++i) results[i] = InputWrite::missing;
    return;
  }
  u64 layout = instancing::basis_layout(*ib);
  // The own row inst_write_found writes, its payloads' rows found once and marked once; a write
  // that takes the general path may change the geometry's rows, so what is open is marked
  // first and the row and layout are found again after it.
  std::optional<instancing::RowWrites> own;
  for (i32 i = 0; i < count; ++i) {
    const SlotWrite& w = writes[i];
    const InputSlot::Place& at = slot_place(*w.slot, *ib, layout);
    if (at.block < 0 || at.size != w.size) {
      results[i] = at.block < 0 ? InputWrite::missing : InputWrite::size_mismatch;
      continue;
    }
    instancing::Ref* ref = inst_ref_on(*g, ib);
    const bool fast = ref && w.data && ref->own_id;
    if (fast && !own) own.emplace(ref->group->store, inst_own_dense(*ref));
    if (fast && instancing::row_writes_put(*own, at.block, at.at, w.data)) {
      results[i] = InputWrite::written;
      continue;
    }
    if (own) instancing::row_writes_finish(*own), own.reset();
    const instancing::SchemaField& f = ib->blocks.items[at.block]->schema.fields.items[at.field];
    results[i] = inst_write_found(geometry, *g, ib, f, at.block, w.slot->name, w.data, w.size);
    layout = instancing::basis_layout(*ib);
  }
  if (own) instancing::row_writes_finish(*own);
}

bool input_clear(Geometry geometry, ID32 input) {
  return geometry_record(geometry) && instancing::geometry_input_clear(current(), geometry, input);
}

bool input_overridden(Geometry geometry, ID32 input) {
  return inst_ref_of(geometry) && instancing::geometry_input_overrides(current(), geometry, input);
}

}  // namespace geometry

namespace material {

bool instanced_input_set(Material material, ID32 input, const void* data, i32 element_size, bool allow_missing) {
  Renderer* r = current();
  instancing::FieldAt f = instancing::material_find_field(r, material, input);
  if (!f) {
    if (!allow_missing) instancing::material_input_set(r, material, input, data);  // reports it
    return false;
  }
  if (!inst_size_ok("material / instanced_input_set", input, *f.field, element_size)) return false;
  return instancing::material_input_set(r, material, input, data);
}

bool instanced_input_clear(Material material, ID32 input) {
  return instancing::material_input_clear(current(), material, input);
}

bool instanced_input_overridden(Material material, ID32 input) {
  return instancing::material_input_overrides(current(), material, input);
}

}  // namespace material

}  // namespace vorn::render
