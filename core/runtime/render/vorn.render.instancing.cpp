// Material instancing, the least geometries need: schemas, material variants, geometry refs
// with their rows, and the groups of equal instancing keys.

#include "core/runtime/render/vorn.render.instancing.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.binding_rate.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material.h"

namespace vorn::render::instancing {

using internal::text_of;

namespace {

bool g_instancing_logging = false;
u64 g_instancing_epoch = 1;

void inst_schema_copy(Schema& to, const Schema& from) {
  vn::array::clear(to.fields);
  vn::array::append(to.fields, from.fields);
  to.row_bytes = from.row_bytes;
}

bool inst_schema_equal(const Schema& a, const Schema& b) {
  return a.row_bytes == b.row_bytes && a.fields.count == b.fields.count &&
         (a.fields.count == 0 || memcmp(a.fields.items, b.fields.items, a.fields.count * sizeof(Field)) == 0);
}

const Schema* inst_schema_of_basis(MaterialBasis basis) {
  const BasisData* b = basis_data(basis);
  return b ? (const Schema*)b->instancing : nullptr;
}

float4x4 inst_identity() {
  float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Store slot of a live row.
u64 inst_ref_slot(const Ref& ref, RenderInstance row) { return parray<u32>::dense_index(ref.rows, row) - 1; }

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

}  // namespace

// ---------------------------------------------------------------------------
// Schemas

Schema* basis_from_inputs(vn::Allocator* a, const BasisData& basis, const vn::Array<const ZEDEInput*>& slot_inputs) {
  Schema* schema = nullptr;
  for (const MaterialInput& in : basis.inputs) {
    if (in.type == MaterialInputType::invalid || in.type == MaterialInputType::image) continue;
    if (!vn::hash::has(basis.fields, in.name)) continue;
    const BasisField where = vn::hash::get(basis.fields, in.name, BasisField{});
    bool instanced = false;
    for (const ZEDEInput* s : slot_inputs)
      if (s->type_id == where.block_type && s->name_id == where.input && s->instanced &&
          s->rate == (u8)BindingRate::material)
        instanced = true;
    if (!instanced) continue;
    if (!schema) schema = VN_NEW_TAG(a, "basis_from_inputs", Schema, a);
    if (schema->fields.count >= kMaxFields) {
      spdlog::warn("vorn / render / instancing / basis `{}` has more than {} instanced fields, `{}` is not instanced\n",
                   text_of(basis.name), kMaxFields, text_of(in.name));
      continue;
    }
    Field f{in.name, where.block_type, where.library, where.input, in.type, in.element_size, in.count, schema->row_bytes};
    vn::array::push(schema->fields, f);
    schema->row_bytes += field_packed_size(f);
  }
  return schema;
}

void schema_free(vn::Allocator* a, Schema* schema) {
  if (schema) VN_DELETE(a, schema);
}

const Field* basis_find(const Schema* schema, ID32 name, i32* index) {
  if (index) *index = -1;
  if (!schema) return nullptr;
  for (u64 i = 0; i < schema->fields.count; ++i)
    if (schema->fields.items[i].name == name) {
      if (index) *index = (i32)i;
      return &schema->fields.items[i];
    }
  return nullptr;
}

u32 field_packed_size(const Field& field) { return field.element_size * (u32)(field.count > 1 ? field.count : 1); }

// ---------------------------------------------------------------------------
// Material variants

MaterialVariant* material_variant(Material material) {
  MaterialData* m = material::data(material);
  return m ? (MaterialVariant*)m->instancing : nullptr;
}

void material_release(vn::Allocator* a, MaterialData& material) {
  auto* v = (MaterialVariant*)material.instancing;
  material.instancing = nullptr;
  if (v) VN_DELETE(a, v);
}

void material_copy_overrides(Material to, Material from) {
  MaterialVariant* dst = material_variant(to);
  const MaterialVariant* src = material_variant(from);
  if (!dst || !src || !inst_schema_equal(dst->schema, src->schema)) {
    refresh_from_material(to);
    return;
  }
  memcpy(dst->values.items, src->values.items, src->values.count);
  dst->overridden = src->overridden;
}

void material_from_basis(Material material, MaterialBasis basis) {
  MaterialData* m = material::data(material);
  if (!m) return;
  const Schema* schema = inst_schema_of_basis(basis);
  if (!schema) {
    material_release(current()->_allocator, *m);
    return;
  }
  vn::Allocator* a = current()->_allocator;
  auto* v = (MaterialVariant*)m->instancing;
  if (!v) {
    v = VN_NEW_TAG(a, "material_from_basis", MaterialVariant, a);
    m->instancing = v;
  }
  if (v->basis != basis || !inst_schema_equal(v->schema, *schema)) {
    inst_schema_copy(v->schema, *schema);
    vn::array::resize(v->values, schema->row_bytes);
    if (v->values.count) memset(v->values.items, 0, v->values.count);
    v->overridden = 0;
  }
  v->basis = basis;
  refresh_from_material(material);
}

void refresh_from_material(Material material) {
  MaterialData* m = material::data(material);
  auto* v = m ? (MaterialVariant*)m->instancing : nullptr;
  if (!v || !inst_schema_of_basis(m->basis)) return;
  for (u64 i = 0; i < v->schema.fields.count; ++i) {
    if (v->overridden & (1ull << i)) continue;
    const Field& f = v->schema.fields.items[i];
    for (const MaterialInput& in : m->inputs) {
      if (in.name != f.name || !in.values) continue;
      u64 bytes = (u64)in.element_size * material_input_elements(in);
      u32 room = field_packed_size(f);
      memcpy(v->values.items + f.offset, in.values, bytes < room ? bytes : room);
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Geometry refs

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
  const Schema* schema = inst_schema_of_basis(g.basis);
  if (!schema) {
    if (g_instancing_logging)
      spdlog::info("vorn / instancing / attach skip geo - basis {:#x} has no instanced schema\n", g.basis);
    geo_detach(g);
    return;
  }
  Ref* ref = g.instancing;
  if (ref && (ref->basis != g.basis || !inst_schema_equal(ref->schema, *schema))) {
    geo_detach(g);
    ref = nullptr;
  }
  if (!ref) {
    vn::Allocator* a = r->_allocator;
    ref = VN_NEW_TAG(a, "geo_refresh", Ref, a);
    ref->geometry = g.self;
    ref->basis = g.basis;
    inst_schema_copy(ref->schema, *schema);
    vn::array::resize(ref->geo_values, schema->row_bytes);
    if (ref->geo_values.count) memset(ref->geo_values.items, 0, ref->geo_values.count);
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

bool ref_row_valid(const Ref& ref, RenderInstance row) { return row && parray<u32>::valid(ref.rows, row); }

i32 ref_row_count(const Ref& ref) { return parray<u32>::size(ref.rows); }

RenderInstance ref_add(Ref& ref) {
  RenderInstance row = parray<u32>::add(ref.rows, 0u);
  if (!row) return 0;
  const GeometryData* g = geometry::data(ref.geometry);
  vn::array::push(ref.worlds, g ? g->world : inst_identity());
  u64 at = ref.values.count;
  vn::array::resize(ref.values, at + ref.schema.row_bytes);
  if (ref.schema.row_bytes) memset(ref.values.items + at, 0, ref.schema.row_bytes);
  vn::array::push(ref.overridden, (u64)0);
  return row;
}

void ref_remove(Ref& ref, RenderInstance row) {
  if (!ref_row_valid(ref, row)) return;
  u64 slot = inst_ref_slot(ref, row);
  i32 moved = -1;
  parray<u32>::remove(ref.rows, row, &moved);
  u64 last = ref.worlds.count - 1;
  if (moved >= 0 && slot != last) {
    ref.worlds.items[slot] = ref.worlds.items[last];
    ref.overridden.items[slot] = ref.overridden.items[last];
    if (ref.schema.row_bytes)
      memcpy(ref.values.items + slot * ref.schema.row_bytes, ref.values.items + last * ref.schema.row_bytes,
             ref.schema.row_bytes);
  }
  ref.worlds.count -= 1;
  ref.overridden.count -= 1;
  ref.values.count -= ref.schema.row_bytes;
  if (row == ref.automatic_row) ref.automatic_row = 0;
}

void ref_clear(Ref& ref) {
  while (parray<u32>::size(ref.rows) > 0) parray<u32>::remove(ref.rows, ref.rows.handle_at(1), nullptr);
  vn::array::clear(ref.worlds);
  vn::array::clear(ref.values);
  vn::array::clear(ref.overridden);
  ref.automatic_row = 0;
}

i32 ref_active(const Ref& ref) {
  i32 rows = ref_row_count(ref);
  return ref.active < rows ? ref.active : rows;
}

RenderInstance ref_at(const Ref& ref, i32 dense) {
  if (dense < 0 || dense >= ref_row_count(ref)) return 0;
  return ref.rows.handle_at((u32)dense + 1);
}

i32 ref_dense(const Ref& ref, RenderInstance row) { return ref_row_valid(ref, row) ? (i32)inst_ref_slot(ref, row) : -1; }

void ref_write_world(Ref& ref, RenderInstance row, const float4x4& world) {
  if (row == 0) row = ref.automatic_row;
  if (!ref_row_valid(ref, row)) return;
  ref.worlds.items[inst_ref_slot(ref, row)] = world;
}

bool ref_write_field(Ref& ref, RenderInstance row, i32 field, const void* data) {
  if (!ref_row_valid(ref, row)) return false;
  return ref_write_field_at(ref, (i32)inst_ref_slot(ref, row), field, data);
}

void ref_write_world_at(Ref& ref, i32 slot, const float4x4& world) {
  if (slot >= 0 && (u64)slot < ref.worlds.count) ref.worlds.items[slot] = world;
}

bool ref_write_field_at(Ref& ref, i32 slot, i32 field, const void* data) {
  if (slot < 0 || (u64)slot >= ref.overridden.count || field < 0 || (u64)field >= ref.schema.fields.count || !data)
    return false;
  const Field& f = ref.schema.fields.items[field];
  memcpy(ref.values.items + (u64)slot * ref.schema.row_bytes + f.offset, data, field_packed_size(f));
  ref.overridden.items[slot] |= 1ull << field;
  return true;
}

bool ref_clear_field(Ref& ref, RenderInstance row, i32 field) {
  if (!ref_row_valid(ref, row) || field < 0 || (u64)field >= ref.schema.fields.count) return false;
  ref.overridden.items[inst_ref_slot(ref, row)] &= ~(1ull << field);
  return true;
}

bool ref_row_overridden(const Ref& ref, RenderInstance row, i32 field) {
  if (!ref_row_valid(ref, row) || field < 0 || (u64)field >= ref.schema.fields.count) return false;
  return (ref.overridden.items[inst_ref_slot(ref, row)] >> field) & 1;
}

const u8* ref_row_value(const Ref& ref, RenderInstance row, i32 field) {
  if (!ref_row_valid(ref, row) || field < 0 || (u64)field >= ref.schema.fields.count) return nullptr;
  const Field& f = ref.schema.fields.items[field];
  u64 slot = inst_ref_slot(ref, row);
  if ((ref.overridden.items[slot] >> field) & 1) return ref.values.items + slot * ref.schema.row_bytes + f.offset;
  if ((ref.geo_overridden >> field) & 1) return ref.geo_values.items + f.offset;
  const GeometryData* g = geometry::data(ref.geometry);
  const MaterialVariant* v = g ? material_variant(g->material) : nullptr;
  i32 index = -1;
  const Field* mf = v ? basis_find(&v->schema, f.name, &index) : nullptr;
  if (!mf || field_packed_size(*mf) != field_packed_size(f)) return nullptr;
  return v->values.items + mf->offset;
}

const float4x4* ref_row_world(const Ref& ref, RenderInstance row) {
  if (!ref_row_valid(ref, row)) return nullptr;
  return &ref.worlds.items[inst_ref_slot(ref, row)];
}

// ---------------------------------------------------------------------------
// Geometry- and material-level overrides

bool geometry_input_set(GeometryData& g, ID32 input, const void* data) {
  i32 index = -1;
  const Field* f = g.instancing ? basis_find(&g.instancing->schema, input, &index) : nullptr;
  if (!f) {
    spdlog::warn("vorn / render / instancing / geometry input_set could not find an instanced field named `{}`\n",
                 text_of(input));
    return false;
  }
  if (!data) return false;
  memcpy(g.instancing->geo_values.items + f->offset, data, field_packed_size(*f));
  g.instancing->geo_overridden |= 1ull << index;
  return true;
}

bool geometry_input_clear(GeometryData& g, ID32 input) {
  i32 index = -1;
  const Field* f = g.instancing ? basis_find(&g.instancing->schema, input, &index) : nullptr;
  if (!f) {
    spdlog::warn("vorn / render / instancing / geometry input_clear could not find an instanced field named `{}`\n",
                 text_of(input));
    return false;
  }
  g.instancing->geo_overridden &= ~(1ull << index);
  return true;
}

bool geometry_input_overridden(const GeometryData& g, ID32 input) {
  i32 index = -1;
  if (!g.instancing || !basis_find(&g.instancing->schema, input, &index)) return false;
  return (g.instancing->geo_overridden >> index) & 1;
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
  i32 index = -1;
  const Field* f = basis_find(&v->schema, input, &index);
  if (!f) {
    spdlog::warn("vorn / render / instancing / material input_set could not find an instanced field named `{}`\n",
                 text_of(input));
    return false;
  }
  if (!data) return false;
  memcpy(v->values.items + f->offset, data, field_packed_size(*f));
  v->overridden |= 1ull << index;
  return true;
}

bool material_input_clear(Material material, ID32 input) {
  MaterialVariant* v = material_variant(material);
  if (!v) {
    spdlog::warn("vorn / render / instancing / material input_clear `{}` on a material that is not instanced\n",
                 text_of(input));
    return false;
  }
  i32 index = -1;
  if (!basis_find(&v->schema, input, &index)) return false;
  v->overridden &= ~(1ull << index);
  refresh_from_material(material);
  return true;
}

bool material_input_overridden(Material material, ID32 input) {
  MaterialVariant* v = material_variant(material);
  i32 index = -1;
  if (!v || !basis_find(&v->schema, input, &index)) return false;
  return (v->overridden >> index) & 1;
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
