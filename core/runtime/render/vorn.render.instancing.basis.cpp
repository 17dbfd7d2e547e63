// Instanced bases from shader inputs: the blocks and schemas, the draw map input, the draw
// block's world field, the `_inst` / `_mat` naming, material indices and arrays, batching.

#include "core/runtime/render/vorn.render.instancing.basis.h"

#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.binding_rate.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"

namespace vorn::render::instancing {

using internal::intern_text;
using internal::text_of;

namespace {

constexpr ID32 kUniformGroup = core::id32("Uniform");
u64 g_serial = 0;

bool setting_on(ID32 key, bool def) { return settings::initialized() ? settings::get_bool(key, def) : def; }

const char* meta_name(const ZEDEMeta& m) { return m.name ? m.name : ""; }
const char* meta_value(const ZEDEMeta& m) { return m.value; }

// The input-table entry of (library, block type, input), -1 when none.
i64 table_entry(const BasisData& b, ID32 library, ID32 block_type, ID32 input) {
  for (u64 i = 0; i < b.bindings.count && i < b.slots.count; ++i) {
    const BasisBinding& e = b.bindings.items[i];
    if (e.library == library && e.block_type == block_type && e.input == input) return (i64)i;
  }
  return -1;
}

i32 table_binding(const BasisData& b, ID32 library, ID32 block_type, ID32 input) {
  i64 at = table_entry(b, library, block_type, input);
  return at < 0 ? -1 : (i32)b.slots.items[at].slot;
}

bool strip_suffix(const char* name, const char* suffix, char* out, u64 out_size) {
  if (!name || !out) return false;
  const u64 n = strlen(name), k = strlen(suffix);
  if (n <= k || strcmp(name + n - k, suffix) != 0) return false;
  const u64 keep = n - k;
  if (keep + 1 > out_size) return false;
  memcpy(out, name, keep);
  out[keep] = 0;
  return true;
}

// Why a field of an outside block cannot be laid out; empty when it can.
std::string field_refusal(const char* block_type, const ZEDEBlockField& f, FieldKind* kind) {
  const char* name = f.name ? f.name : "";
  if (!field_kind_of(f.type, *kind))
    return fmt::format(
        "vorn / render / instancing / input `{}` field `{}` has type `{}` which the schema cannot lay out, so the "
        "stride would not match the shader\n",
        block_type, name, f.type ? f.type : "");
  if (f.array < 0)
    return fmt::format(
        "vorn / render / instancing / input `{}` field `{}` is an unsized array, which the schema cannot lay out. an "
        "unsized array belongs to a `#buffer` block, not inside one\n",
        block_type, name);
  if (f.array > kMaxArrayCount)
    return fmt::format(
        "vorn / render / instancing / input `{}` field `{}` has {} elements, more than the {} an instanced array may "
        "hold\n",
        block_type, name, f.array, kMaxArrayCount);
  return {};
}

// Adds the fields of a block's "Uniform" struct to its schema and lays it out; false (with the
// field's error line) when one cannot be laid out.
bool block_fields(InstancedBlock& block, const char* block_type, const vn::Array<ZEDEBlockField*>& fields,
                  const char* twin) {
  i32 flagged = 0;
  for (const ZEDEBlockField* f : fields) {
    FieldKind kind = FieldKind::f32;
    std::string refusal = field_refusal(block_type, *f, &kind);
    const char* name = f->name ? f->name : "";
    const ID32 id = intern_text(name);
    if (refusal.empty() && id != kOverrideField && id != kMatIndexField && ++flagged > kMaxFlagBits)
      refusal = fmt::format(
          "vorn / render / instancing / input `{}` field `{}` is past the {} fields whose override bits a row holds\n",
          block_type, name, kMaxFlagBits);
    if (!refusal.empty()) {
      spdlog::error("{}", refusal);
      return false;
    }
    ID32 full = twin ? intern_text(fmt::format("{}.{}", twin, name)) : 0;
    schema_add(block.schema, id, kind, full, -1, f->array);
  }
  i64 stride = schema_measure(block.schema, Layout::std140);
  if (stride > kMaxRowBytes) {
    spdlog::error("vorn / render / instancing / input `{}` lays out to {} bytes a row, more than the {} a row may take\n",
                  block_type, stride, kMaxRowBytes);
    return false;
  }
  schema_layout(block.schema, Layout::std140);
  return true;
}

// The `_mat` array of an inheriting block: recorded with its buffer, or the warning.
void block_array(BasisData& b, InstancedBasis& ib, InstancedBlock& block, const char* block_type, const char* twin) {
  std::string array = std::string(twin) + "_mat";
  const ID32 array_id = intern_text(array);
  i64 at = table_entry(b, block.library, block.block_type, array_id);
  if (at < 0) {
    spdlog::warn(
        "vorn / render / instancing / block `{}` inherits a material value but the shader declares no `{}` array, so "
        "every instance of this basis reads whichever material was bound last\n",
        block_type, array);
    return;
  }
  block.array_input = array_id;
  block.array_binding = (i32)b.slots.items[at].slot;
  create_input_buffer_for(&block.array_buffer, block.library, block.block_type, array_id, 1, 32u);
  // The basis owns the array: every material binds it rather than a buffer of its own.
  b.slots.items[at].buffer = block.array_buffer;
  b.bindings.items[at].shared = 1;
  if (ib.mat_capacity <= 0) ib.mat_capacity = 1;
}

}  // namespace

const ZEDEInputBlock* library_input_block(Renderer* r, ID32 library, ID32 block_type) {
  if (!r || !block_type || !library) return nullptr;
  const ZEDELibrary* lib = vn::hash::get(r->_libs, library, (ZEDELibrary*)nullptr);
  if (!lib) return nullptr;
  for (const ZEDEInputBlock* b : lib->input_blocks)
    if (b && b->name_id == block_type) return b;
  return nullptr;
}

void basis_from_inputs(Renderer* r, BasisData& b, const vn::Array<const ZEDEInput*>& inputs) {
  auto* ib = (InstancedBasis*)b.instancing;
  vn::Allocator* a = r->_allocator;
  auto make = [&] {
    if (!ib) {
      ib = VN_NEW_TAG(a, "basis_from_inputs", InstancedBasis, a);
      ib->serial = ++g_serial;
      b.instancing = ib;
    }
  };
  for (const ZEDEInput* in : inputs) {
    const char* input_name = in->name ? in->name : "";
    const char* type = in->type ? in->type : "";
    if (in->type_id == kBlockInstanceMap) {
      make();
      ib->map_binding = table_binding(b, in->library_id, in->type_id, in->name_id);
      ib->map_library = in->library_id;
      ib->map_block_type = in->type_id;
      ib->map_input = in->name_id;
      spdlog::info("vorn / render / instancing / basis map input `{}` binding {}\n", input_name, ib->map_binding);
      continue;
    }
    const ZEDEInputBlock* desc = library_input_block(r, in->library_id, in->type_id);
    if (!desc || !block_instanced(desc->metas, meta_name, meta_value)) continue;
    // A `_mat` array is the uniform twin's per-material array, found from its `_inst` block.
    char stem[256];
    if (mat_name_of(in->name, stem, sizeof stem)) continue;
    if (in->is_buffer < 2) {
      spdlog::debug(
          "vorn / render / instancing / input `{}` of type `{}` is #instanced but this material resolved the non "
          "instanced variant, staying on the old path\n",
          input_name, type);
      continue;
    }
    auto* fields = vn::hash::get(desc->fields, kUniformGroup, (vn::Array<ZEDEBlockField*>*)nullptr);
    if (!fields) continue;
    char twin[256];
    const bool inherit = twin_name_of(in->name, twin, sizeof twin);
    make();
    const i32 binding = table_binding(b, in->library_id, in->type_id, in->name_id);
    const i32 at = basis_add_block(*ib, in->library_id, in->type_id, in->name_id, binding);
    InstancedBlock& block = *ib->blocks.items[at];
    block.inherit = inherit;
    if (!block_fields(block, type, *fields, inherit ? twin : nullptr)) {
      spdlog::error(
          "vorn / render / instancing / a block of this basis cannot be laid out, so the whole instanced basis is "
          "dropped. no geometry attaches, and every instanced block falls back to its uniform twin at material rate\n");
      // Arrays made for earlier blocks go with it: their table entries fall back to per material.
      for (const InstancedBlock* k : ib->blocks) {
        i64 e = k->array_input ? table_entry(b, k->library, k->block_type, k->array_input) : -1;
        if (e < 0) continue;
        b.slots.items[e].buffer = 0;
        b.bindings.items[e].shared = 0;
      }
      basis_destroy(ib);
      b.instancing = nullptr;
      return;
    }
    if (in->rate == (u8)BindingRate::draw) {
      ib->draw_block = at;
      const SchemaField* world = schema_find(block.schema, core::id32("world"));
      if (world && world->kind == FieldKind::mat4) {
        ib->world = *world;
        ib->world_offset = world->offset;
      } else {
        ib->world_offset = -1;
      }
    }
    if (inherit) {
      block.twin = intern_text(twin);
      block_array(b, *ib, block, type, twin);
    }
    spdlog::info(
        "vorn / render / instancing / basis block `{}` input `{}` binding {} stride {} fields {} inherit {} mat binding "
        "{} draw_block {}\n",
        type, input_name, binding, block.schema.stride, block.schema.fields.count, inherit, block.array_binding,
        ib->draw_block);
  }
  basis_decide_batching(b);
}

i32 basis_add_block(InstancedBasis& basis, ID32 library, ID32 block_type, ID32 input, i32 binding) {
  auto* block = VN_NEW_TAG(basis.allocator, "basis_add_block", InstancedBlock, basis.allocator);
  block->library = library;
  block->block_type = block_type;
  block->input = input;
  block->binding = binding;
  return (i32)vn::array::push(basis.blocks, block);
}

i32 basis_block_count(const InstancedBasis& basis) { return (i32)basis.blocks.count; }
Schema& basis_schema(InstancedBasis& basis, i32 block) { return basis.blocks.items[block]->schema; }
const Schema& basis_schema(const InstancedBasis& basis, i32 block) { return basis.blocks.items[block]->schema; }

const SchemaField* basis_find(const InstancedBasis& basis, ID32 full_name, i32* block) {
  const u64 revision = basis_layout(basis);
  if (basis.by_name_blocks != basis.blocks.count || basis.by_name_revision != revision) {
    vn::hash::clear(basis.by_name);
    // Blocks in order, fields in order: the first field of a name keeps its entry.
    for (u64 i = 0; i < basis.blocks.count; ++i) {
      const vn::Array<SchemaField>& fields = basis.blocks.items[i]->schema.fields;
      for (u64 j = 0; j < fields.count; ++j)
        vn::hash::insert(basis.by_name, (u64)fields.items[j].full_name, (u64)((i << 32) | j));
    }
    basis.by_name_blocks = basis.blocks.count;
    basis.by_name_revision = revision;
  }
  const u64 at = vn::hash::get(basis.by_name, (u64)full_name, (u64)~0ull);
  if (at == ~0ull) {
    if (block) *block = -1;
    return nullptr;
  }
  if (block) *block = (i32)(at >> 32);
  return &basis.blocks.items[at >> 32]->schema.fields.items[at & 0xFFFFFFFFull];
}

const SchemaField* basis_world_field(const InstancedBasis& basis) {
  if (basis.draw_block < 0 || basis.draw_block >= basis_block_count(basis)) return nullptr;
  if (basis.world_offset >= 0) return &basis.world;
  // Only a mat4 takes a world matrix: a `world` of another kind would be overrun by one.
  const SchemaField* f = schema_find(basis.blocks.items[basis.draw_block]->schema, core::id32("world"));
  return f && f->kind == FieldKind::mat4 ? f : nullptr;
}

bool basis_has_instanced_input(const InstancedBasis& basis, ID32 library, ID32 block_type, ID32 input) {
  if (basis.map_input && basis.map_library == library && basis.map_block_type == block_type && basis.map_input == input)
    return true;
  for (const InstancedBlock* k : basis.blocks)
    if (k->library == library && k->block_type == block_type &&
        (k->input == input || (k->array_input && k->array_input == input)))
      return true;
  return false;
}

bool basis_twin_has_array(const InstancedBasis& basis, ID32 library, ID32 block_type, ID32 input) {
  for (const InstancedBlock* k : basis.blocks)
    if (k->inherit && k->library == library && k->block_type == block_type && k->twin == input)
      return k->array_input && k->array_buffer;
  return false;
}

bool twin_name_of(const char* name, char* out, u64 out_size) { return strip_suffix(name, "_inst", out, out_size); }
bool mat_name_of(const char* name, char* out, u64 out_size) { return strip_suffix(name, "_mat", out, out_size); }

i32 mat_index_alloc(InstancedBasis& basis) {
  i32 index;
  if (basis.free_mat.count) {
    index = basis.free_mat.items[basis.free_mat.count - 1];
    basis.free_mat.count -= 1;
  } else {
    index = basis.mat_count++;
  }
  mat_array_grow(basis, index + 1);
  return index;
}

void mat_index_free(InstancedBasis& basis, i32 index) {
  if (index >= 0) vn::array::push(basis.free_mat, index);
}

void mat_array_grow(InstancedBasis& basis, i32 needed) {
  if (basis.mat_capacity >= needed) return;
  i64 capacity = basis.mat_capacity > 0 ? basis.mat_capacity : 1;
  while (capacity < needed) capacity *= 2;
  for (const InstancedBlock* k : basis.blocks) {
    if (!k->array_buffer) continue;
    if (!input_buffer_resize(k->array_buffer, (i32)capacity)) {
      spdlog::error(
          "vorn / render / instancing / material array `{}` could not grow to {} entries, materials past that read "
          "the wrong entry\n",
          text_of(k->array_input), capacity);
      return;
    }
  }
  basis.mat_capacity = (i32)capacity;
  if (setting_on(kSettingInstancingTrace, false))
    spdlog::info("vorn / instancing / material array grew to {} entries\n", capacity);
}

bool mat_array_route(const InstancedBasis& basis, i32 mat_index, ID32 full_name, InputBuffer* buffer, ID32* field,
                     i32* entry) {
  if (mat_index < 0) return false;
  i32 at = -1;
  const SchemaField* f = basis_find(basis, full_name, &at);
  if (!f) return false;
  const InstancedBlock& k = *basis.blocks.items[at];
  if (!k.inherit || !k.array_input || !k.array_buffer) return false;
  if (buffer) *buffer = k.array_buffer;
  if (field) *field = intern_text(fmt::format("{}.{}", text_of(k.array_input), text_of(f->name)));
  if (entry) *entry = mat_index;
  return true;
}

void basis_decide_batching(BasisData& b) {
  auto* ib = (InstancedBasis*)b.instancing;
  if (!ib) return;
  ib->batches = false;
  if (!setting_on(kSettingInstancingBatching, true)) return;
  for (const BasisBinding& e : b.bindings) {
    // A shared block binds one buffer for every material of the basis.
    if (e.shared) continue;
    if (basis_has_instanced_input(*ib, e.library, e.block_type, e.input) ||
        basis_twin_has_array(*ib, e.library, e.block_type, e.input))
      continue;
    spdlog::info(
        "vorn / render / instancing / basis `{}` keeps a group per material, its input `{}` of type `{}` is bound per "
        "material and has no per instance storage the shader could read instead\n",
        text_of(b.name), text_of(e.input), text_of(e.block_type));
    return;
  }
  ib->batches = true;
  spdlog::info(
      "vorn / render / instancing / basis `{}` batches its materials, groups key on images and stencil rather than on "
      "the material\n",
      text_of(b.name));
}

void basis_clear(InstancedBasis& basis) {
  basis_release_groups(basis);
  for (InstancedBlock* k : basis.blocks) {
    if (k->array_buffer) destroy_input_buffer(k->array_buffer);
    VN_DELETE(basis.allocator, k);
  }
  vn::array::clear(basis.blocks);
  vn::array::clear(basis.free_mat);
  basis.mat_count = 0;
  basis.mat_capacity = 0;
  basis.draw_block = -1;
}

void basis_destroy(InstancedBasis* basis) {
  if (!basis) return;
  basis_clear(*basis);
  VN_DELETE(basis->allocator, basis);
}

}  // namespace vorn::render::instancing
