// Material instancing, the least geometries need: material variants, geometry refs with their
// rows, and the groups of equal instancing keys, over the instancing schemas and stores.

#include "core/runtime/render/vorn.render.instancing.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"

namespace vorn::render::instancing {

using internal::text_of;

namespace {

bool g_instancing_logging = false;
u64 g_instancing_epoch = 1;
constexpr i32 kWorldBytes = (i32)sizeof(float4x4);

float4x4 inst_identity() {
  float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Rebuilds a store with one payload per block (and the extra ones asked for) and no rows.
void inst_store_shape(Store& store, const InstancedBasis& ib, i32 extra_stride) {
  store_destroy(store);
  for (const InstancedBlock* k : ib.blocks) store_add_payload(store, k->schema.stride);
  if (extra_stride) store_add_payload(store, extra_stride);
}

// The store's payloads match the basis's blocks (plus `extra` more).
bool inst_store_fits(const Store& store, const InstancedBasis& ib, i32 extra) {
  if (store_payloads(store) != basis_block_count(ib) + extra) return false;
  for (i32 i = 0; i < basis_block_count(ib); ++i)
    if (store_stride(store, i) != basis_schema(ib, i).stride) return false;
  return true;
}

const u8* inst_field_bytes(Store& store, i32 dense, const FieldAt& at) {
  u8* row = store_at(store, dense, at.block);
  return row ? row + at.field->offset : nullptr;
}

bool inst_owned(const Store& store, const InstancedBasis& ib, i32 dense, const FieldAt& at) {
  return store_bit(store, basis_schema(ib, at.block), dense, at.field->flag_bit, at.block);
}

// Dense row of a live row handle, -1 otherwise.
i32 inst_row(const Ref& ref, RenderInstance row) { return row ? store_dense(ref.rows, row) : -1; }

void inst_group_leave(Renderer* r, Ref& ref) {
  Group* group = ref.group;
  ref.group = nullptr;
  if (!group) return;
  g_instancing_epoch += 1;
  i64 at = vn::array::index_of(group->members, ref.geometry);
  if (at >= 0) vn::array::remove_swap(group->members, (u64)at);
  if (group->members.count == 0) {
    vn::hash::remove(r->_instancing_groups, group->key);
    VN_DELETE(r->_allocator, group);
  }
}

void inst_group_join(Renderer* r, Ref& ref, u64 key) {
  if (ref.group && ref.group->key == key) return;
  inst_group_leave(r, ref);
  g_instancing_epoch += 1;
  Group* group = vn::hash::get(r->_instancing_groups, key, (Group*)nullptr);
  if (!group) {
    group = VN_NEW_TAG(r->_allocator, "instancing_group", Group, r->_allocator);
    group->key = key;
    group->basis = ref.basis;
    vn::hash::set(r->_instancing_groups, key, group);
  }
  vn::array::push(group->members, ref.geometry);
  ref.group = group;
}

// The variant's instancing state when its rows are laid out for the current one.
const InstancedBasis* variant_basis(const MaterialVariant& v) {
  const InstancedBasis* ib = basis_instancing(v.basis);
  return ib && ib->serial == v.serial ? ib : nullptr;
}

}  // namespace

const InstancedBasis* basis_instancing(MaterialBasis basis) {
  const BasisData* b = basis_data(basis);
  return b ? (const InstancedBasis*)b->instancing : nullptr;
}

FieldAt basis_field(MaterialBasis basis, ID32 full_name) {
  FieldAt at;
  if (const InstancedBasis* ib = basis_instancing(basis)) at.field = basis_find(*ib, full_name, &at.block);
  return at;
}

// ---------------------------------------------------------------------------
// Material variants

MaterialVariant* material_variant(Material material) {
  MaterialData* m = material::data(material);
  auto* v = m ? (MaterialVariant*)m->instancing : nullptr;
  return v && variant_basis(*v) ? v : nullptr;
}

void material_release(vn::Allocator* a, MaterialData& material) {
  auto* v = (MaterialVariant*)material.instancing;
  material.instancing = nullptr;
  if (v) VN_DELETE(a, v);
}

void material_copy_overrides(Material to, Material from) {
  MaterialVariant* dst = material_variant(to);
  const MaterialVariant* src = material_variant(from);
  if (!dst || !src || dst->serial != src->serial) {
    refresh_from_material(to);
    return;
  }
  for (i32 i = 0; i < store_payloads(src->values); ++i) {
    const u8* from_row = store_at(const_cast<Store&>(src->values), 0, i);
    u8* to_row = store_at(dst->values, 0, i);
    if (from_row && to_row) memcpy(to_row, from_row, (size_t)store_stride(dst->values, i));
  }
}

void material_from_basis(Material material, MaterialBasis basis) {
  MaterialData* m = material::data(material);
  if (!m) return;
  const InstancedBasis* ib = basis_instancing(basis);
  if (!ib) {
    material_release(current()->_allocator, *m);
    return;
  }
  vn::Allocator* a = current()->_allocator;
  auto* v = (MaterialVariant*)m->instancing;
  if (!v) {
    v = VN_NEW_TAG(a, "material_from_basis", MaterialVariant, a);
    m->instancing = v;
  }
  if (v->basis != basis || v->serial != ib->serial || !inst_store_fits(v->values, *ib, 0)) {
    inst_store_shape(v->values, *ib, 0);
    store_alloc(v->values);
  }
  v->basis = basis;
  v->serial = ib->serial;
  refresh_from_material(material);
}

void refresh_from_material(Material material) {
  MaterialData* m = material::data(material);
  MaterialVariant* v = material_variant(material);
  const InstancedBasis* ib = v ? variant_basis(*v) : nullptr;
  if (!ib) return;
  for (i32 k = 0; k < basis_block_count(*ib); ++k) {
    const Schema& schema = basis_schema(*ib, k);
    for (const SchemaField& f : schema.fields) {
      if (f.flag_bit < 0 || store_bit(v->values, schema, 0, f.flag_bit, k)) continue;
      for (const MaterialInput& in : m->inputs) {
        if (in.name != f.name || !in.values) continue;
        // Only a value of exactly the field's packed size fits it.
        if ((u64)in.element_size * material_input_elements(in) == (u64)field_packed_size(f))
          store_write_field(v->values, 0, k, f, in.values);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Geometry refs

const InstancedBasis* ref_basis(const Ref& ref) {
  const InstancedBasis* ib = basis_instancing(ref.basis);
  return ib && ib->serial == ref.serial ? ib : nullptr;
}

FieldAt ref_field(const Ref& ref, ID32 full_name) {
  FieldAt at;
  if (const InstancedBasis* ib = ref_basis(ref)) at.field = basis_find(*ib, full_name, &at.block);
  return at;
}

u64 geometry_key(const GeometryData& g) {
  if (g.flags & kGeometryNoBatching) return core::hash_64_combine(0x736f6c6f00000000ull, g.self);
  u32 scissor[4];
  memcpy(scissor, g.scissor, sizeof scissor);
  u64 k = core::hash_64_combine(g.vertices, (u64)g.primitive);
  k = core::hash_64_combine(k, g.vert_count);
  k = core::hash_64_combine(k, g.vert_start);
  k = core::hash_64_combine(k, ((u64)g.stencil_back << 32) | g.stencil_front);
  k = core::hash_64_combine(k, g.instance_group);
  k = core::hash_64_combine(k, ((u64)scissor[0] << 32) | scissor[1]);
  k = core::hash_64_combine(k, ((u64)scissor[2] << 32) | scissor[3]);
  return k;
}

void geo_refresh(GeometryData& g) {
  Renderer* r = current();
  if (!r) return;
  if (!material::valid(g.material)) {
    if (g_instancing_logging)
      spdlog::info("vorn / instancing / attach skip geo - material {:#x} not valid\n", g.material);
    geo_detach(g);
    return;
  }
  if (!material_variant(g.material)) {
    if (g_instancing_logging)
      spdlog::info("vorn / instancing / attach skip geo - material {:#x} has no instanced material (old path)\n",
                   g.material);
    geo_detach(g);
    return;
  }
  if (!basis_data(g.basis)) {
    if (g_instancing_logging) spdlog::info("vorn / instancing / attach skip geo - basis {:#x} not valid\n", g.basis);
    geo_detach(g);
    return;
  }
  const InstancedBasis* ib = basis_instancing(g.basis);
  if (!ib) {
    if (g_instancing_logging)
      spdlog::info("vorn / instancing / attach skip geo - basis {:#x} has no instanced schema\n", g.basis);
    geo_detach(g);
    return;
  }
  Ref* ref = g.instancing;
  if (ref && (ref->basis != g.basis || ref->serial != ib->serial)) {
    geo_detach(g);
    ref = nullptr;
  }
  if (!ref) {
    vn::Allocator* a = r->_allocator;
    ref = VN_NEW_TAG(a, "geo_refresh", Ref, a);
    ref->geometry = g.self;
    ref->basis = g.basis;
    ref->serial = ib->serial;
    inst_store_shape(ref->rows, *ib, kWorldBytes);
    inst_store_shape(ref->geo, *ib, 0);
    store_alloc(ref->geo);
    g.instancing = ref;
    ref->automatic = true;
    ref->automatic_row = ref_add(*ref);
    ref->active = 1;
  }
  inst_group_join(r, *ref, core::hash_64_combine(g.basis, geometry_key(g)));
}

void geo_detach(GeometryData& g) {
  Ref* ref = g.instancing;
  if (!ref) return;
  Renderer* r = current();
  inst_group_leave(r, *ref);
  g.instancing = nullptr;
  VN_DELETE(r->_allocator, ref);
  g_instancing_epoch += 1;
}

bool ref_row_valid(const Ref& ref, RenderInstance row) { return inst_row(ref, row) >= 0; }

i32 ref_row_count(const Ref& ref) { return store_count(ref.rows); }

RenderInstance ref_add(Ref& ref) {
  RenderInstance row = store_alloc(ref.rows);
  if (!row) return 0;
  const GeometryData* g = geometry::data(ref.geometry);
  ref_write_world(ref, row, g ? g->world : inst_identity());
  return row;
}

void ref_remove(Ref& ref, RenderInstance row) {
  if (!ref_row_valid(ref, row)) return;
  store_free(ref.rows, row);
  if (row == ref.automatic_row) ref.automatic_row = 0;
}

void ref_clear(Ref& ref) {
  while (store_count(ref.rows) > 0) store_free(ref.rows, store_handle_at(ref.rows, 0));
  ref.automatic_row = 0;
}

i32 ref_active(const Ref& ref) {
  i32 rows = ref_row_count(ref);
  return ref.active < rows ? ref.active : rows;
}

RenderInstance ref_at(const Ref& ref, i32 dense) { return store_handle_at(ref.rows, dense); }

i32 ref_dense(const Ref& ref, RenderInstance row) { return inst_row(ref, row); }

void ref_write_world(Ref& ref, RenderInstance row, const float4x4& world) {
  if (row == 0) row = ref.automatic_row;
  ref_write_world_at(ref, inst_row(ref, row), world);
}

bool ref_write_field(Ref& ref, RenderInstance row, const FieldAt& field, const void* data) {
  return ref_write_field_at(ref, inst_row(ref, row), field, data);
}

void ref_write_world_at(Ref& ref, i32 slot, const float4x4& world) {
  const InstancedBasis* ib = ref_basis(ref);
  if (!ib) return;
  if (u8* at = store_at(ref.rows, slot, basis_block_count(*ib))) {
    memcpy(at, &world, sizeof world);
    store_mark_row(ref.rows, slot, basis_block_count(*ib));
  }
  // The draw block's world field carries it to the shader.
  if (const SchemaField* w = basis_world_field(*ib)) store_write_field(ref.rows, slot, ib->draw_block, *w, &world);
}

bool ref_write_field_at(Ref& ref, i32 slot, const FieldAt& field, const void* data) {
  const InstancedBasis* ib = ref_basis(ref);
  if (!ib || !field || !data || !store_write_field(ref.rows, slot, field.block, *field.field, data)) return false;
  store_set_bit(ref.rows, basis_schema(*ib, field.block), slot, field.field->flag_bit, true, field.block);
  return true;
}

bool ref_clear_field(Ref& ref, RenderInstance row, const FieldAt& field) {
  const InstancedBasis* ib = ref_basis(ref);
  const i32 slot = inst_row(ref, row);
  if (!ib || !field || slot < 0) return false;
  store_clear_flag(ref.rows, basis_schema(*ib, field.block), slot, field.field->name, field.block);
  return true;
}

bool ref_row_overridden(const Ref& ref, RenderInstance row, const FieldAt& field) {
  const InstancedBasis* ib = ref_basis(ref);
  const i32 slot = inst_row(ref, row);
  return ib && field && slot >= 0 && inst_owned(ref.rows, *ib, slot, field);
}

const u8* ref_row_value(Ref& ref, RenderInstance row, const FieldAt& field) {
  const InstancedBasis* ib = ref_basis(ref);
  const i32 slot = inst_row(ref, row);
  if (!ib || !field || slot < 0) return nullptr;
  if (inst_owned(ref.rows, *ib, slot, field)) return inst_field_bytes(ref.rows, slot, field);
  if (inst_owned(ref.geo, *ib, 0, field)) return inst_field_bytes(ref.geo, 0, field);
  const GeometryData* g = geometry::data(ref.geometry);
  MaterialVariant* v = g ? material_variant(g->material) : nullptr;
  if (!v || v->serial != ref.serial) return nullptr;
  return inst_field_bytes(v->values, 0, field);
}

bool ref_row_world(Ref& ref, RenderInstance row, float4x4* out) {
  const InstancedBasis* ib = ref_basis(ref);
  const u8* at = ib ? store_at(ref.rows, inst_row(ref, row), basis_block_count(*ib)) : nullptr;
  if (!at) return false;
  memcpy(out, at, sizeof *out);
  return true;
}

// ---------------------------------------------------------------------------
// Geometry- and material-level overrides

bool geometry_input_set(GeometryData& g, ID32 input, const void* data) {
  FieldAt f = g.instancing ? ref_field(*g.instancing, input) : FieldAt{};
  if (!f) {
    spdlog::warn("vorn / render / instancing / geometry input_set could not find an instanced field named `{}`\n",
                 text_of(input));
    return false;
  }
  if (!data || !store_write_field(g.instancing->geo, 0, f.block, *f.field, data)) return false;
  store_set_bit(g.instancing->geo, basis_schema(*ref_basis(*g.instancing), f.block), 0, f.field->flag_bit, true,
                f.block);
  return true;
}

bool geometry_input_clear(GeometryData& g, ID32 input) {
  FieldAt f = g.instancing ? ref_field(*g.instancing, input) : FieldAt{};
  if (!f) {
    spdlog::warn("vorn / render / instancing / geometry input_clear could not find an instanced field named `{}`\n",
                 text_of(input));
    return false;
  }
  store_clear_flag(g.instancing->geo, basis_schema(*ref_basis(*g.instancing), f.block), 0, f.field->name, f.block);
  return true;
}

bool geometry_input_overridden(const GeometryData& g, ID32 input) {
  FieldAt f = g.instancing ? ref_field(*g.instancing, input) : FieldAt{};
  return f && inst_owned(g.instancing->geo, *ref_basis(*g.instancing), 0, f);
}

bool material_input_set(Material material, ID32 input, const void* data) {
  MaterialVariant* v = material_variant(material);
  if (!v) {
    spdlog::warn(
        "vorn / render / instancing / material input_set `{}` on a material that is not instanced, use "
        "Material.set_input for the old path\n",
        text_of(input));
    return false;
  }
  const InstancedBasis* ib = variant_basis(*v);
  FieldAt f;
  f.field = basis_find(*ib, input, &f.block);
  if (!f) {
    spdlog::warn("vorn / render / instancing / material input_set could not find an instanced field named `{}`\n",
                 text_of(input));
    return false;
  }
  if (!data || !store_write_field(v->values, 0, f.block, *f.field, data)) return false;
  store_set_bit(v->values, basis_schema(*ib, f.block), 0, f.field->flag_bit, true, f.block);
  return true;
}

bool material_input_clear(Material material, ID32 input) {
  MaterialVariant* v = material_variant(material);
  if (!v) {
    spdlog::warn("vorn / render / instancing / material input_clear `{}` on a material that is not instanced\n",
                 text_of(input));
    return false;
  }
  const InstancedBasis* ib = variant_basis(*v);
  FieldAt f;
  f.field = basis_find(*ib, input, &f.block);
  if (!f) return false;
  store_clear_flag(v->values, basis_schema(*ib, f.block), 0, f.field->name, f.block);
  refresh_from_material(material);
  return true;
}

bool material_input_overridden(Material material, ID32 input) {
  MaterialVariant* v = material_variant(material);
  const InstancedBasis* ib = v ? variant_basis(*v) : nullptr;
  FieldAt f;
  if (ib) f.field = basis_find(*ib, input, &f.block);
  return f && inst_owned(v->values, *ib, 0, f);
}

u64 state_epoch() { return g_instancing_epoch; }

void set_logging(bool on) { g_instancing_logging = on; }
bool logging() { return g_instancing_logging; }

i32 group_size(Geometry geometry) {
  const GeometryData* g = geometry::data(geometry);
  return g && g->instancing && g->instancing->group ? (i32)g->instancing->group->members.count : 0;
}

}  // namespace vorn::render::instancing

namespace vorn::render::internal {

void instancing_free(Renderer* r) {
  for (auto& e : r->_instancing_groups) VN_DELETE(r->_allocator, e.value);
  vn::hash::clear(r->_instancing_groups);
}

}  // namespace vorn::render::internal
