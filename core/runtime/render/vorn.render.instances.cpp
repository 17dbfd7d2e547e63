// Instance rows, instance writers and the three levels of instanced input overrides.

#include "core/runtime/render/vorn.render.instances.h"

#include <spdlog/spdlog.h>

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

// The instancing state of a live geometry with a group, else null.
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

// The store slot of the row at a dense index a writer may address (dense order is store
// order), -1 otherwise.
i32 inst_writer_slot(const InstWriterEntry& e, i32 row) {
  if (row < 0 || row >= e.rows_at_open || row >= instancing::ref_row_count(*e.ref)) return -1;
  return row;
}

float4x4 inst_collapsed_world() {
  float4x4 m{};
  m.m[3][3] = 1.0f;
  return m;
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
  if (!e) return;
  i32 slot = inst_writer_slot(*e, row);
  if (slot >= 0) instancing::ref_write_world_at(*e->ref, slot, world);
}

bool InstanceWriter::set(i32 row, ID32 input, const void* data, i32 element_size) const {
  InstWriterEntry* e = inst_writer_live(depth);
  if (!e) return false;
  instancing::FieldAt f = inst_writer_field(*e, input);
  if (!f || !inst_size_ok("instances / writer set", input, *f.field, element_size)) return false;
  i32 slot = inst_writer_slot(*e, row);
  return slot >= 0 && instancing::ref_write_field_at(*e->ref, slot, f, data);
}

namespace instances {

RenderInstance add(Geometry geometry) {
  instancing::Ref* ref = inst_ref_of(geometry);
  if (!ref) {
    spdlog::warn("vorn / render / instances / add on geometry {:#x} which is not on the instanced path\n", geometry);
    return 0;
  }
  if (ref->automatic) {
    instancing::ref_clear(*ref);
    ref->automatic = false;
    ref->active = 0;
  }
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
  return ref && instancing::ref_row_valid(*ref, row);
}

i32 count(Geometry geometry) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref ? instancing::ref_row_count(*ref) : 0;
}

i32 index(Geometry geometry, RenderInstance row) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref ? instancing::ref_dense(*ref, row) : -1;
}

i32 reserve(Geometry geometry, i32 n) {
  instancing::Ref* ref = inst_ref_of(geometry);
  if (!ref) return 0;
  if (n < 0) n = 0;
  while (instancing::ref_row_count(*ref) < n)
    if (!add(geometry)) break;
  const i32 rows = instancing::ref_row_count(*ref);
  const i32 previous = ref->active;
  const i32 next = n < rows ? n : rows;
  if (next < previous && n < rows) {
    const float4x4 collapsed = inst_collapsed_world();
    for (i32 d = next; d < previous && d < rows; ++d)
      instancing::ref_write_world(*ref, instancing::ref_at(*ref, d), collapsed);
  }
  ref->active = next;
  return next;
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
  if (!on) {
    ref->automatic = false;
    return;
  }
  instancing::ref_clear(*ref);
  ref->automatic = true;
  ref->automatic_row = instancing::ref_add(*ref);
  ref->active = 1;
}

void set_world(Geometry geometry, RenderInstance row, const float4x4& world) {
  if (instancing::Ref* ref = inst_ref_of(geometry)) instancing::ref_write_world(*ref, row, world);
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
  return instancing::ref_write_field(*ref, row, f, data);
}

bool input_clear(Geometry geometry, RenderInstance row, ID32 input) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref && instancing::ref_clear_field(*ref, row, instancing::ref_field(*ref, input));
}

bool input_overridden(Geometry geometry, RenderInstance row, ID32 input) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref && instancing::ref_row_overridden(*ref, row, instancing::ref_field(*ref, input));
}

const u8* input_value(Geometry geometry, RenderInstance row, ID32 input) {
  instancing::Ref* ref = inst_ref_of(geometry);
  return ref ? instancing::ref_row_value(*ref, row, instancing::ref_field(*ref, input)) : nullptr;
}

float4x4 get_world(Geometry geometry, RenderInstance row) {
  instancing::Ref* ref = inst_ref_of(geometry);
  float4x4 w;
  if (ref && instancing::ref_row_world(*ref, row, &w)) return w;
  float4x4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  return identity;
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
  e.rows_at_open = instancing::ref_row_count(*ref);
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
  GeometryData* g = geometry_record(geometry);
  if (!g) return false;
  instancing::FieldAt f = g->instancing ? instancing::ref_field(*g->instancing, input) : instancing::FieldAt{};
  if (!f) {
    if (!allow_missing) instancing::geometry_input_set(*g, input, data);  // reports the name
    return false;
  }
  if (!inst_size_ok("geometry / input_set", input, *f.field, element_size)) return false;
  return instancing::geometry_input_set(*g, input, data);
}

bool input_clear(Geometry geometry, ID32 input) {
  GeometryData* g = geometry_record(geometry);
  return g && instancing::geometry_input_clear(*g, input);
}

bool input_overridden(Geometry geometry, ID32 input) {
  GeometryData* g = geometry_record(geometry);
  return g && instancing::geometry_input_overridden(*g, input);
}

}  // namespace geometry

namespace material {

bool instanced_input_set(Material material, ID32 input, const void* data, i32 element_size, bool allow_missing) {
  instancing::MaterialVariant* v = instancing::material_variant(material);
  instancing::FieldAt f = v ? instancing::basis_field(v->basis, input) : instancing::FieldAt{};
  if (!f) {
    if (!allow_missing) instancing::material_input_set(material, input, data);  // reports it
    return false;
  }
  if (!inst_size_ok("material / instanced_input_set", input, *f.field, element_size)) return false;
  return instancing::material_input_set(material, input, data);
}

bool instanced_input_clear(Material material, ID32 input) { return instancing::material_input_clear(material, input); }

bool instanced_input_overridden(Material material, ID32 input) {
  if (instancing::material_input_overridden(material, input)) return true;
  MaterialData* m = data(material);
  return m && vn::array::index_of(m->overridden, input) >= 0;
}

}  // namespace material

}  // namespace vorn::render
