// Instanced input overrides: values set on a material (kept in its bag and copied into every
// row that does not own the field, unless the block reads them from the material array) and
// values set on one instance (written into its row, which then owns the field), with the
// render core's entry points by material and geometry handle.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"

namespace vorn::render::instancing {

using internal::text_of;

namespace {

// Calls fn(group, dense) for every placed row of the material's refs on this basis.
template <typename Fn>
void inputs_each_row(InstancedMaterial& material, InstancedBasis& basis, Fn fn) {
  for (Ref* ref : material.refs) {
    if (!ref->group || ref->group->basis != &basis) continue;
    for (i32 i = 0; i < ref_count(*ref); ++i) {
      const i32 dense = ref_dense(*ref, ref_at(*ref, i));
      if (dense >= 0) fn(*ref->group, dense);
    }
  }
}

bool inputs_row_owns(Group& group, const InstancedBasis& basis, i32 block, const SchemaField& f, i32 dense) {
  return store_bit(group.store, basis_schema(basis, block), dense, f.flag_bit, block);
}

// The basis default of an input whose bytes fit the field exactly, null otherwise.
const u8* inputs_basis_default(Renderer* r, MaterialBasis handle, ID32 name, const SchemaField& f) {
  BasisData* b = r && parray<BasisData*>::valid(r->_bases, handle) ? r->_bases[handle] : nullptr;
  if (!b) return nullptr;
  for (const MaterialInput& in : b->inputs)
    if (in.name == name && in.values)
      return (u64)in.element_size * material_input_elements(in) == (u64)field_packed_size(f) ? in.values : nullptr;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Material level

bool material_values_set(InstancedMaterial& material, InstancedBasis& basis, ID32 name, const void* data) {
  i32 block = -1;
  const SchemaField* f = basis_find(basis, name, &block);
  if (!f || !data) return false;
  const bool inherit = basis.blocks.items[block]->inherit;
  if (f->count > 1) {
    if (inherit) return true;
    spdlog::error(
        "vorn / render / instancing / input `{}` is an array on a block with no uniform twin, which has no material "
        "rate storage. give the block the `_inst` twin or set it per instance\n",
        text_of(name));
    return false;
  }
  bag_set(material.bag, name, f->kind, data);
  if (inherit) return true;
  inputs_each_row(material, basis, [&](Group& g, i32 dense) {
    if (block < store_payloads(g.store) && !inputs_row_owns(g, basis, block, *f, dense))
      store_write_field(g.store, dense, block, *f, data);
  });
  return true;
}

bool material_values_clear(InstancedMaterial& material, InstancedBasis& basis, ID32 name, const void* def) {
  i32 block = -1;
  const SchemaField* f = basis_find(basis, name, &block);
  if (!f) return false;
  bag_clear(material.bag, name);
  if (basis.blocks.items[block]->inherit) return true;
  inputs_each_row(material, basis, [&](Group& g, i32 dense) {
    if (block >= store_payloads(g.store) || inputs_row_owns(g, basis, block, *f, dense)) return;
    if (def)
      store_write_field(g.store, dense, block, *f, def);
    else
      store_zero_field(g.store, dense, block, *f);
  });
  return true;
}

bool material_input_overrides(const InstancedMaterial& material, const InstancedBasis& basis, ID32 name) {
  if (!basis_find(basis, name, nullptr)) return false;
  return bag_has(material.bag, name) ||
         (material.owner && vn::array::index_of(material.owner->overridden, name) >= 0);
}

// ---------------------------------------------------------------------------
// Instance level

FieldAt ref_field(const Ref& ref, ID32 name) {
  FieldAt at;
  if (ref.group && ref.group->basis) at.field = basis_find(*ref.group->basis, name, &at.block);
  return at;
}

bool ref_write_field_at(Ref& ref, const SchemaField& field, i32 block, const void* data, i32 dense) {
  if (!ref.group || !ref.group->basis || !data || dense < 0 || block < 0 || block >= store_payloads(ref.group->store))
    return false;
  Group& g = *ref.group;
  return store_write_field_flag(g.store, basis_schema(*g.basis, block), dense, block, field, data);
}

i32 ref_write_field_rows(Ref& ref, const SchemaField& field, i32 block, i32 first, i32 count, const void* data,
                         i64 data_stride) {
  if (!ref.group || !ref.group->basis || !data || block < 0 || block >= store_payloads(ref.group->store)) return 0;
  i64 skip = 0;
  const RowHandle* rows = ref_rows(ref, first, count, skip);
  if (!rows) return 0;
  Group& g = *ref.group;
  return store_write_field_rows(g.store, basis_schema(*g.basis, block), block, field, rows, count,
                                (const u8*)data + skip * data_stride, data_stride);
}

bool ref_input_set(Ref& ref, ID32 name, const void* data, InstanceId id) {
  FieldAt f = ref_field(ref, name);
  return f && ref_write_field_at(ref, *f.field, f.block, data, ref_dense(ref, id));
}

bool ref_input_clear(InstancedMaterial* material, Ref& ref, ID32 name, InstanceId id) {
  FieldAt f = ref_field(ref, name);
  const i32 dense = ref_dense(ref, id);
  if (!f || dense < 0 || f.block >= store_payloads(ref.group->store)) return false;
  Group& g = *ref.group;
  const InstancedBasis& ib = *g.basis;
  store_set_bit(g.store, basis_schema(ib, f.block), dense, f.field->flag_bit, false, f.block);
  store_mark_row(g.store, dense, f.block);
  if (!ib.blocks.items[f.block]->inherit) {
    const BagEntry* e = material ? bag_find(material->bag, name, f.field->kind) : nullptr;
    if (e)
      store_write_field(g.store, dense, f.block, *f.field, e->value);
    else
      store_zero_field(g.store, dense, f.block, *f.field);
  }
  return true;
}

bool ref_input_overrides(const Ref& ref, ID32 name, InstanceId id) {
  FieldAt f = ref_field(ref, name);
  const i32 dense = ref_dense(ref, id);
  return f && dense >= 0 && inputs_row_owns(*ref.group, *ref.group->basis, f.block, *f.field, dense);
}

bool ref_input_get(Ref& ref, ID32 name, void* out, i32 out_size, bool* owned, InstanceId id) {
  if (owned) *owned = false;
  FieldAt f = ref_field(ref, name);
  const i32 dense = ref_dense(ref, id);
  if (!f || !out || f.field->count > 1 || out_size < field_size(f.field->kind) || dense < 0) return false;
  const u8* row = store_at(ref.group->store, dense, f.block);
  if (!row) return false;
  memcpy(out, row + f.field->offset, (size_t)field_size(f.field->kind));
  if (owned) *owned = inputs_row_owns(*ref.group, *ref.group->basis, f.block, *f.field, dense);
  return true;
}

void ref_write_input(Ref& ref, i32 block, ID32 bare_name, const void* data, InstanceId id) {
  const i32 dense = ref_dense(ref, id);
  if (!ref.group || !ref.group->basis || block < 0 || block >= group_blocks(*ref.group) || dense < 0) return;
  store_write(ref.group->store, basis_schema(*ref.group->basis, block), dense, bare_name, data, block);
}

// ---------------------------------------------------------------------------
// Renderer entry points

InstancedMaterial* material_lookup(Renderer* r, Material material, InstancedBasis** basis) {
  if (basis) *basis = nullptr;
  MaterialData* m = r && parray<MaterialData*>::valid(r->_materials, material) ? r->_materials[material] : nullptr;
  auto* im = m ? (InstancedMaterial*)m->instancing : nullptr;
  BasisData* b = im && parray<BasisData*>::valid(r->_bases, m->basis) ? r->_bases[m->basis] : nullptr;
  auto* ib = b ? (InstancedBasis*)b->instancing : nullptr;
  if (!ib) return nullptr;
  if (basis) *basis = ib;
  return im;
}

FieldAt material_find_field(Renderer* r, Material material, ID32 name) {
  FieldAt at;
  InstancedBasis* ib = nullptr;
  if (material_lookup(r, material, &ib)) at.field = basis_find(*ib, name, &at.block);
  return at;
}

bool material_input_set(Renderer* r, Material material, ID32 name, const void* data) {
  InstancedBasis* ib = nullptr;
  InstancedMaterial* im = material_lookup(r, material, &ib);
  if (!im) {
    spdlog::error(
        "vorn / render / instancing / material input_set `{}` on a material that is not instanced, use "
        "Material.set_input for the old path\n",
        text_of(name));
    return false;
  }
  if (!material_values_set(*im, *ib, name, data)) {
    spdlog::error("vorn / render / instancing / material input_set could not find an instanced field named `{}`\n",
                  text_of(name));
    return false;
  }
  i32 block = -1;
  const SchemaField* f = basis_find(*ib, name, &block);
  if (ib->blocks.items[block]->inherit) material::set_input(material, name, data, field_size(f->kind), true);
  return true;
}

bool material_input_clear(Renderer* r, Material material, ID32 name) {
  InstancedBasis* ib = nullptr;
  InstancedMaterial* im = material_lookup(r, material, &ib);
  if (!im) {
    spdlog::error("vorn / render / instancing / material input_clear `{}` on a material that is not instanced\n",
                  text_of(name));
    return false;
  }
  i32 block = -1;
  const SchemaField* f = basis_find(*ib, name, &block);
  if (!f) {
    spdlog::error("vorn / render / instancing / material input_clear could not find an instanced field named `{}`\n",
                  text_of(name));
    return false;
  }
  MaterialData* m = r->_materials[material];
  const u8* def = inputs_basis_default(r, m->basis, name, *f);
  material_values_clear(*im, *ib, name, def);
  // An inheriting block reads the material's own input: it takes the default back.
  if (def && ib->blocks.items[block]->inherit)
    if (MaterialInput* in = material::find_input(material, name)) material_input_write(*in, def);
  i64 at = vn::array::index_of(m->overridden, name);
  if (at >= 0) vn::array::remove_ordered(m->overridden, (u64)at);
  return true;
}

bool material_input_overrides(Renderer* r, Material material, ID32 name) {
  InstancedBasis* ib = nullptr;
  InstancedMaterial* im = material_lookup(r, material, &ib);
  return im && material_input_overrides(*im, *ib, name);
}

Ref* geometry_ref(Renderer* r, Geometry geometry) {
  GeometryData* g = r && parray<GeometryData*>::valid(r->_geo, geometry) ? r->_geo[geometry] : nullptr;
  return g ? g->instancing : nullptr;
}

FieldAt geometry_find_field(Renderer* r, Geometry geometry, ID32 name) {
  Ref* ref = geometry_ref(r, geometry);
  return ref ? ref_field(*ref, name) : FieldAt{};
}

GeometryData* geometry_instanced(Renderer* r, Geometry geometry, ID32 name) {
  GeometryData* g = r && parray<GeometryData*>::valid(r->_geo, geometry) ? r->_geo[geometry] : nullptr;
  if (!g) return nullptr;
  if (!g->instancing || !g->instancing->group) {
    spdlog::error("vorn / render / instancing / geometry input_set `{}` on a geometry with no instanced material\n",
                  text_of(name));
    return nullptr;
  }
  return g;
}

bool geometry_input_set(Renderer* r, Geometry geometry, ID32 name, const void* data, InstanceId id) {
  GeometryData* g = geometry_instanced(r, geometry, name);
  if (!g) return false;
  Ref& ref = *g->instancing;
  FieldAt f = ref_field(ref, name);
  // Id 0 on a ref without an own row means every instance.
  if (id == 0 && !ref.own_id && f && data) {
    for (i32 i = 0; i < ref_count(ref); ++i)
      ref_write_field_at(ref, *f.field, f.block, data, ref_dense(ref, ref_at(ref, i)));
    return true;
  }
  if (ref_input_set(ref, name, data, id)) return true;
  spdlog::error("vorn / render / instancing / geometry input_set could not find an instanced field named `{}`\n",
                text_of(name));
  return false;
}

bool geometry_input_clear(Renderer* r, Geometry geometry, ID32 name, InstanceId id) {
  GeometryData* g = geometry_instanced(r, geometry, name);
  if (!g) return false;
  Ref& ref = *g->instancing;
  InstancedMaterial* im = material_lookup(r, g->material, nullptr);
  bool ok = false;
  if (id == 0 && !ref.own_id && ref_field(ref, name) && im) {
    for (i32 i = 0; i < ref_count(ref); ++i) ref_input_clear(im, ref, name, ref_at(ref, i));
    ok = true;
  } else {
    ok = im && ref_input_clear(im, ref, name, id);
  }
  if (!ok)
    spdlog::error("vorn / render / instancing / geometry input_clear could not find an instanced field named `{}`\n",
                  text_of(name));
  return ok;
}

bool geometry_input_overrides(Renderer* r, Geometry geometry, ID32 name, InstanceId id) {
  GeometryData* g = geometry_instanced(r, geometry, name);
  if (!g) return false;
  const Ref& ref = *g->instancing;
  if (id == 0 && !ref.own_id) {
    // Every instance owns it.
    bool all = ref_count(ref) > 0;
    for (i32 i = 0; i < ref_count(ref) && all; ++i) all = ref_input_overrides(ref, name, ref_at(ref, i));
    return all;
  }
  return ref_input_overrides(ref, name, id);
}

bool geometry_input_get(Renderer* r, Geometry geometry, ID32 name, void* out, i32 out_size, bool* owned,
                        InstanceId id) {
  if (owned) *owned = false;
  Ref* ref = geometry_ref(r, geometry);
  return ref && ref_input_get(*ref, name, out, out_size, owned, id);
}

}  // namespace vorn::render::instancing
