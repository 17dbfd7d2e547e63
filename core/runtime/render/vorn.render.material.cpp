// Materials: creation from a basis, binding inputs to their buffers, alt switches, clones,
// input writes, "VORNMATI" files and destruction.

#include "core/runtime/render/vorn.render.material.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material_file.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render {

namespace {

using internal::text_of;

struct MaterialZone {
  explicit MaterialZone(const char* name) { profiler::push(name); }
  ~MaterialZone() { profiler::pop(); }
};

u64 material_value_bytes(const MaterialInput& in) { return (u64)in.element_size * material_input_elements(in); }

// The root of a basis: the base it is an alt of, else its own name.
ID32 material_basis_root(const BasisData& b) { return b.alt_of ? b.alt_of : b.name; }

// Buffers the material owns: bindings that are not shared.
bool material_owns_slot(const MaterialData& m, u64 i) { return i < m.bindings.count && !m.bindings.items[i].shared; }

// The field a device knows an input by: its "input.field" name in the buffer's layout.
ID32 material_field_in(Renderer* r, InputBuffer buffer, ID32 name) {
  backend::InputBufferInfo info;
  if (!buffer || !r->device->input_buffer_get_info(buffer, &info) || !info.vars) return name;
  for (const InputField& f : *info.vars)
    if (f.name == name) return f.full_name;
  // An image is not among the fields; its flags word is, as "<name>_flags", beside the image's
  // full name.
  const char* text = strings::initialized() ? strings::find(name) : nullptr;
  if (!text) return name;
  const ID32 flags = core::id32((std::string(text) + "_flags").c_str());
  for (const InputField& f : *info.vars) {
    const char* full = f.name == flags ? strings::find(f.full_name) : nullptr;
    const u64 n = full ? strlen(full) : 0;
    if (n > 6 && strcmp(full + n - 6, "_flags") == 0) return strings::add(full, (u32)(n - 6));
  }
  return name;
}

void material_record_free(Renderer* r, MaterialData* m) {
  vn::Allocator* a = r->_allocator;
  for (u64 i = 0; i < m->slots.count; ++i)
    if (material_owns_slot(*m, i) && m->slots.items[i].buffer) {
      destroy_input_buffer(m->slots.items[i].buffer);
      m->slots.items[i].buffer = 0;
    }
  for (MaterialInput& in : m->inputs)
    if (in.values && (in.values < m->values || in.values >= m->values + m->values_size)) material_input_free(a, in);
  vn::array::clear(m->inputs);
  if (m->values) a->deallocate(m->values);
  instancing::material_instancing_free(*m);
  VN_DELETE(a, m);
}

}  // namespace

void bind_material_inputs(MaterialData& m, const BasisData& basis) {
  Renderer* r = current();
  const auto* ib = (const instancing::InstancedBasis*)basis.instancing;
  const auto* im = (const instancing::InstancedMaterial*)m.instancing;
  for (MaterialInput& in : m.inputs) {
    // A value the instance rows inherit lives in the material's entry of the basis's array.
    InputBuffer routed = 0;
    ID32 routed_field = 0;
    i32 entry = 0;
    if (ib && im && in.type != MaterialInputType::image &&
        instancing::mat_array_route(*ib, im->index, in.name, &routed, &routed_field, &entry)) {
      in.buffer = routed;
      in.field = routed_field;
      in.entry = (u32)entry;
      if (in.values) input_buffer_set(routed, routed_field, in.values, in.entry);
      continue;
    }
    InputBuffer buffer = 0;
    if (vn::hash::has(basis.fields, in.name)) {
      BasisField f = vn::hash::get(basis.fields, in.name, BasisField{});
      for (u64 i = 0; i < m.bindings.count && i < m.slots.count; ++i)
        // The input itself: an instanced block's `_inst` rows and `_mat` array share its type.
        if (m.bindings.items[i].block_type == f.block_type && m.bindings.items[i].input == f.input) {
          buffer = m.slots.items[i].buffer;
          break;
        }
    }
    in.buffer = buffer;
    in.entry = 0;
    in.field = buffer && r ? material_field_in(r, buffer, in.name) : in.name;
    if (buffer && in.values) input_buffer_set(buffer, in.field, in.values, in.entry);
  }
}

void material_follow_defaults(MaterialData& m, const BasisData& basis) {
  for (MaterialInput& in : m.inputs) {
    if (!in.values) continue;
    bool written = false;
    for (ID32 name : m.overridden) written = written || name == in.name;
    if (written) continue;
    for (const MaterialInput& def : basis.inputs)
      if (def.name == in.name) {
        if (def.values && def.type == in.type && def.element_size == in.element_size &&
            material_input_elements(def) == material_input_elements(in))
          memcpy(in.values, def.values, material_value_bytes(in));
        break;
      }
  }
}

void material_input_write(MaterialInput& in, const void* elements) {
  if (in.type == MaterialInputType::invalid) return;
  if (!elements || !in.values) {
    spdlog::error("vorn / render / material / write to input `{}` without elements, ignored\n", text_of(in.name));
    return;
  }
  memcpy(in.values, elements, material_value_bytes(in));
  if (in.buffer) input_buffer_set(in.buffer, in.field ? in.field : in.name, in.values, in.entry);
}

void create_material_from_basis(Material& out, Renderer& render, MaterialBasis basis) {
  MaterialZone zone("render.create_material_from_basis");
  out = 0;
  Renderer* r = &render;
  BasisData* b = basis && parray<BasisData*>::valid(r->_bases, basis) ? r->_bases[basis] : nullptr;
  if (!b) {
    spdlog::error("vorn / render / material / cannot create a material: basis {:#x} is not live\n", basis);
    return;
  }
  vn::Allocator* a = r->_allocator;
  auto* m = VN_NEW_TAG(a, "create_material_from_basis", MaterialData, a);
  m->basis = basis;
  vn::array::set_capacity(m->slots, b->slots.count);
  vn::array::set_capacity(m->bindings, b->bindings.count);
  for (const BasisSlot& s : b->slots) vn::array::push(m->slots, s);
  for (const BasisBinding& bd : b->bindings) vn::array::push(m->bindings, bd);
  for (u64 i = 0; i < m->bindings.count; ++i) {
    const BasisBinding& bd = m->bindings.items[i];
    BasisSlot& s = m->slots.items[i];
    if (!bd.shared && !s.buffer)
      create_input_buffer_for(&s.buffer, bd.library, bd.block_type, bd.input, 1, bd.buffer_kind < 2 ? 16u : 32u);
    spdlog::trace("found input buffer on material `{}` shared? `{}` input `{}` type `{}` lib `{}`\n", s.buffer,
                  bd.shared, text_of(bd.input), text_of(bd.block_type), text_of(bd.library));
  }
  // Every value copy lives in one block: one allocation instead of one per input.
  u64 total = 0;
  for (const MaterialInput& src : b->inputs) total += (material_value_bytes(src) + 7) & ~7ull;
  vn::array::set_capacity(m->inputs, b->inputs.count);
  if (total) {
    m->values = (u8*)VN_ALLOC_TAG(a, total, 8, "create_material_from_basis");
    m->values_size = total;
  }
  u64 at = 0;
  for (const MaterialInput& src : b->inputs) {
    MaterialInput in = src;
    u64 bytes = material_value_bytes(src);
    in.values = m->values + at;
    at += (bytes + 7) & ~7ull;
    if (src.values) memcpy(in.values, src.values, bytes);
    else memset(in.values, 0, bytes);
    vn::array::push(m->inputs, in);
  }
  bind_material_inputs(*m, *b);
  Material handle = parray<MaterialData*>::add(r->_materials, m);
  if (!handle) {
    spdlog::error("vorn / render / material / cannot create a material of `{}`: the material pool is full\n",
                  text_of(b->name));
    material_record_free(r, m);
    return;
  }
  if (auto* ib = (instancing::InstancedBasis*)b->instancing) {
    instancing::material_from_basis(*m, *ib);
    bind_material_inputs(*m, *b);
  }
  out = handle;
}

Material get_default_material() {
  Renderer* r = current();
  return r ? r->_fallback_material : 0;
}

void material_clone(Material& out, Material source) {
  MaterialZone zone("render.material_clone");
  out = 0;
  Renderer* r = current();
  MaterialData* src = material::data(source);
  if (!r || !src) {
    spdlog::error("vorn / render / material / cannot clone {:#x}: not a live material\n", source);
    return;
  }
  Material made = 0;
  create_material_from_basis(made, *r, src->basis);
  MaterialData* m = material::data(made);
  if (!m) return;
  // Creation already gave every owned slot a buffer of its own; the clone keeps those.
  m->source_id = src->source_id;
  m->stencil_back = src->stencil_back;
  m->stencil_front = src->stencil_front;
  if (BasisData* b = basis_data(m->basis)) bind_material_inputs(*m, *b);
  for (u64 i = 0; i < src->inputs.count && i < m->inputs.count; ++i)
    if (src->inputs.items[i].values) material_input_write(m->inputs.items[i], src->inputs.items[i].values);
  // The clone starts with the source's instanced material values.
  instancing::InstancedBasis* ib = nullptr;
  const auto* from = (const instancing::InstancedMaterial*)src->instancing;
  if (instancing::InstancedMaterial* to = instancing::material_lookup(r, made, &ib); to && from)
    for (const instancing::BagEntry& e : from->bag) instancing::material_values_set(*to, *ib, e.name, e.value);
  out = made;
}

void load_material_instance(Material& out, const u8* bytes, u64 length) {
  out = 0;
  Renderer* r = current();
  if (!r) {
    spdlog::error("vorn / render / material / instance file refused: no renderer\n");
    return;
  }
  vn::Allocator* a = r->_allocator;
  MaterialInstanceFile file(a);
  std::string error;
  if (!read_material_instance_file(a, bytes, length, file, error)) {
    spdlog::error("vorn / render / material / instance file refused: {}\n", error);
    return;
  }
  Material made = 0;
  material::create(made, file.basis, 0);
  if (made) {
    material::set_stencil_references(made, file.stencil_back, file.stencil_front);
    material::set_source_id(made, file.source_id);
    for (const MaterialInput& rec : file.inputs) {
      MaterialInput* in = material::find_input(made, rec.name);
      // A record of another type or size would read past its values: skipped like an unknown one.
      if (in && in->type == rec.type && material_value_bytes(*in) == material_value_bytes(rec))
        material_input_write(*in, rec.values);
    }
  }
  material_instance_file_free(a, file);
  out = made;
}

void internal::materials_free(Renderer* r) {
  for (MaterialData** it = r->_materials.begin(); it != r->_materials.end(); ++it) material_record_free(r, *it);
  while (parray<MaterialData*>::size(r->_materials) > 0)
    parray<MaterialData*>::remove(r->_materials, r->_materials.handle_at(1), nullptr);
}

namespace material {

void create(Material& out, ID32 basis, ID32 alt) {
  out = 0;
  Renderer* r = current();
  MaterialBasis handle = r ? alt_of(basis, alt) : 0;
  if (!handle) {
    spdlog::error("vorn / render / material / create from basis failed! basis `{}` isn't found?\n", text_of(basis));
    return;
  }
  create_material_from_basis(out, *r, handle);
}

bool valid(Material m) {
  Renderer* r = current();
  return r && m && parray<MaterialData*>::valid(r->_materials, m);
}

MaterialData* data(Material m) { return valid(m) ? current()->_materials[m] : nullptr; }

bool set_basis(Material material, MaterialBasis basis) {
  MaterialData* m = data(material);
  if (!m) return false;
  if (m->basis == basis) return true;
  BasisData* now = basis_data(m->basis);
  BasisData* next = basis_data(basis);
  if (!now || !next) return false;
  if (material_basis_root(*now) != material_basis_root(*next)) {
    spdlog::warn("vorn / render / material / set basis `{}` is not an alt of `{}`, ignoring\n", text_of(next->name),
                 text_of(material_basis_root(*now)));
    return false;
  }
  // Bases without an instancing schema share no slot buffers; the material keeps its own.
  m->basis = basis;
  instancing::material_rebase(*m, (instancing::InstancedBasis*)now->instancing,
                              (instancing::InstancedBasis*)next->instancing);
  bind_material_inputs(*m, *next);
  return true;
}

MaterialInput* find_input(Material material, ID32 name) {
  MaterialData* m = data(material);
  if (!m) return nullptr;
  for (MaterialInput& in : m->inputs)
    if (in.name == name) return &in;
  return nullptr;
}

void set_stencil_references(Material material, u32 back, u32 front) {
  if (MaterialData* m = data(material)) {
    m->stencil_back = back;
    m->stencil_front = front;
    instancing::material_refresh_batch(current(), material);
  }
}

void set_source_id(Material material, u32 source_id) {
  if (MaterialData* m = data(material)) m->source_id = source_id;
}

void destroy(Material material) {
  Renderer* r = current();
  if (!r) return;
  if (!valid(material)) {
    printf("trying to remove dead item %d\n", (int)material);
    return;
  }
  material_record_free(r, r->_materials[material]);
  parray<MaterialData*>::remove(r->_materials, material, nullptr);
}

void swap_records(Material a, Material b) {
  Renderer* r = current();
  if (!valid(a) || !valid(b) || a == b) return;
  wait_submit_idle();
  MaterialData* t = r->_materials[a];
  r->_materials[a] = r->_materials[b];
  r->_materials[b] = t;
}

bool has_input(Material material, ID32 name) { return find_input(material, name) != nullptr; }

u32 get_input_element_size(Material material, ID32 name) {
  const MaterialInput* in = find_input(material, name);
  return in ? in->element_size : 0u;
}

MaterialBasis basis_of(Material material) {
  MaterialData* m = data(material);
  if (!m) spdlog::error("vorn / render / material / basis_of: {:#x} is not a live material\n", material);
  return m ? m->basis : 0;
}

ID32 get_source_id(Material material) {
  MaterialData* m = data(material);
  if (!m) spdlog::error("vorn / render / material / get_source_id: {:#x} is not a live material\n", material);
  return m ? m->source_id : 0;
}

void get_input_list(Material material, vn::Array<ID32>& out) {
  MaterialData* m = data(material);
  if (!m) return;
  for (const MaterialInput& in : m->inputs) {
    const char* text = strings::initialized() ? strings::find(in.name) : nullptr;
    std::string_view name = text ? std::string_view(text) : std::string_view();
    if (!name.empty() && (name[0] == '_' || name.find("._") != std::string_view::npos)) continue;
    if (name.size() > 6 && name.substr(name.size() - 6) == "_flags") {
      std::string_view image = name.substr(0, name.size() - 6);
      bool companion = false;
      for (const MaterialInput& other : m->inputs)
        companion = companion || (other.type == MaterialInputType::image &&
                                  other.name == core::hash_32(image.data(), image.size()));
      if (companion) continue;
    }
    vn::array::push(out, in.name);
  }
}

void mark_overridden(Material material, ID32 name) {
  MaterialData* m = data(material);
  if (!m) return;
  for (ID32 have : m->overridden)
    if (have == name) return;
  vn::array::push(m->overridden, name);
}

void set_input(Material material, ID32 name, const void* elements, i32 element_size, bool allow_missing) {
  (void)allow_missing;  // an absent input is never written, allowed or not
  MaterialInput* in = find_input(material, name);
  if (!in || !elements) return;
  if ((i32)in->element_size != element_size) {
    spdlog::error("vorn / render / material / input `{}` holds {}-byte elements, not {}; ignored\n", text_of(name),
                  in->element_size, element_size);
    return;
  }
  material_input_write(*in, elements);
  mark_overridden(material, name);
  // An instanced field of that name takes the value too (rows that own it keep theirs).
  instancing::InstancedBasis* ib = nullptr;
  if (instancing::InstancedMaterial* im = instancing::material_lookup(current(), material, &ib)) {
    const instancing::SchemaField* f = instancing::basis_find(*ib, name, nullptr);
    if (f && (u64)instancing::field_packed_size(*f) == material_value_bytes(*in))
      instancing::material_values_set(*im, *ib, name, elements);
  }
}

static void material_set_images(Material material, ID32 name, const Image* images, i32 count, const char* what) {
  MaterialData* m = data(material);
  MaterialInput* in = find_input(material, name);
  if (!in) {
    spdlog::debug("missing image input {} on {}\n", text_of(name), m ? text_of(m->source_id) : "<unknown>");
    return;
  }
  if (in->type != MaterialInputType::image) {
    spdlog::warn("vorn / render / material / input `{}` on `{}` is not an image, ignoring {}\n", text_of(name),
                 text_of(m->source_id), what);
    return;
  }
  if (count > (i32)material_input_elements(*in)) {
    spdlog::error("vorn / render / material / {} images for input `{}`, which holds {}; ignored\n", count,
                  text_of(name), material_input_elements(*in));
    return;
  }
  std::vector<u8> values(in->values, in->values + material_value_bytes(*in));
  Renderer* r = current();
  for (i32 i = 0; i < count; ++i) {
    u8* element = values.data() + (u64)i * in->element_size;
    memcpy(element, &images[i], 4);
    // An element no default filled has no type word yet; devices bind only typed elements.
    u32 type = 0;
    memcpy(&type, element + 8, 4);
    if (type == 0 && images[i] && r && r->device->valid_image(images[i])) {
      type = r->device->image_get_desc(images[i]).type;
      memcpy(element + 8, &type, 4);
    }
  }
  material_input_write(*in, values.data());
  mark_overridden(material, name);
  // Batching materials key their groups on their images.
  instancing::material_refresh_batch(current(), material);
}

void set_input_image(Material material, ID32 name, Image image) {
  if (!image) {
    spdlog::error("vorn / render / material / set_input_image on `{}` with no image; ignored\n", text_of(name));
    return;
  }
  material_set_images(material, name, &image, 1, "set_input_image");
}

void set_input_images(Material material, ID32 name, const Image* images, i32 count) {
  if (!images || count <= 0) return;
  material_set_images(material, name, images, count, "set_input_images");
}

Image get_input_image(Material material, ID32 name) {
  MaterialInput* in = find_input(material, name);
  if (!in || !in->values) return 0;
  Image out;
  memcpy(&out, in->values, 4);
  return out;
}

void dump_input(const char* label, const MaterialInput* in) {
  if (!label) label = "";
  if (!in || !in->values) {
    spdlog::debug("vorn / render / material / input / {} / <null>\n", label);
    return;
  }
  std::string values;
  char word[32];
  u32 n = material_input_elements(*in);
  if (in->type == MaterialInputType::image) {
    for (u32 e = 0; e < n; ++e) {
      u32 v;
      memcpy(&v, in->values + (u64)e * in->element_size, 4);
      snprintf(word, sizeof(word), "%u ", v);
      values += word;
    }
  } else {
    u32 t = (u32)in->type;
    for (u64 w = 0; w < (u64)n * in->element_size / 4; ++w) {
      u32 v;
      memcpy(&v, in->values + w * 4, 4);
      if (t >= 10 && t <= 13) {
        f32 f;
        memcpy(&f, &v, 4);
        snprintf(word, sizeof(word), "%.3f ", (double)f);
      } else if (t >= 4 && t <= 6) {
        snprintf(word, sizeof(word), "%d ", (i32)v);
      } else {
        snprintf(word, sizeof(word), "%u ", v);
      }
      values += word;
    }
  }
  spdlog::debug("vorn / render / material / input / {} / `{}` type `{}` count {} = [ {}]\n", label, text_of(in->name),
                material_input_type_name(in->type), in->count, values);
}

void dump_inputs(const char* label, Material material) {
  if (MaterialData* m = data(material))
    for (const MaterialInput& in : m->inputs) dump_input(label, &in);
}

void missing_input(Material material, ID32 name) {
  MaterialData* m = data(material);
  BasisData* b = m ? basis_data(m->basis) : nullptr;
  ID32 basis = b ? b->name : 0;
  spdlog::error("tried to set missing input `{}` ({}) in mat {} of type `{}` ({})\n", text_of(name), name, material,
                text_of(basis), basis);
}

}  // namespace material

MaterialInput* material_input_block_find_input(MaterialInputBlock block, ID32 name) {
  auto* b = const_cast<MaterialInputBlockData*>(material_input_block(block));
  if (!b) return nullptr;
  for (MaterialInput& in : b->inputs)
    if (in.name == name) return &in;
  return nullptr;
}

u64 material_key(u32 a, u32 b, const u32* values, i32 count) {
  u64 h = core::hash_64_combine(a, b);
  for (i32 i = 0; values && i < count; ++i) h = core::hash_64_combine(h, values[i]);
  return h;
}

const char* material_input_type_name(MaterialInputType type) {
  static constexpr const char* kMaterialTypeNames[15] = {"unknown", "bool1", "bool2", "bool4", "int1",
                                                         "int2",    "int4",  "uint1", "uint2", "uint4",
                                                         "float1",  "float2", "float4", "mat4", "image"};
  u32 t = (u32)type;
  return t >= 1 && t <= 14 ? kMaterialTypeNames[t] : "unknown";
}

}  // namespace vorn::render
