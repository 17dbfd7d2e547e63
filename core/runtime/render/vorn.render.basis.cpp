// Material input blocks ("VORNMATb"), material bases (definition, redefinition, removal,
// alts, library reloads), basis readiness and fallback, shader defaults ("#default"), and
// compute definitions.

#include "core/runtime/render/vorn.render.basis.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.binding_rate.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.material_file.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

ID32 internal::intern_text(std::string_view text) {
  if (strings::initialized()) return strings::add(text.data(), (u32)text.size());
  return core::hash_32(text.data(), text.size());
}

namespace {

using internal::intern_text;
using internal::text_of;
using BasisClock = std::chrono::steady_clock;

constexpr ID32 kFieldKinds[4] = {core::id32("Uniform"), core::id32("Image"), core::id32("ImageAndSampler"),
                                 core::id32("ImageStorage")};
constexpr const char* kFieldKindNames[4] = {"Uniforms", "Image", "ImageAndSampler", "ImageStorage"};
constexpr const char* kRateNames[4] = {"global", "view", "material", "draw"};
constexpr u8 kRateMaterial = 2;

const char* rate_name(u8 rate) { return rate < 4 ? kRateNames[rate] : "unknown"; }

f64 basis_ms(BasisClock::time_point t) { return std::chrono::duration<f64, std::milli>(BasisClock::now() - t).count(); }

// Jobs need the task system; without it every build runs inline.
bool tasks_ready() { return tasks::initialized(); }

bool is_builtin_block(ID32 type) { return type == kBlockDraw || type == kBlockView || type == kBlockFrame; }

void inputs_free(vn::Allocator* a, vn::Array<MaterialInput>& inputs) {
  for (MaterialInput& in : inputs) material_input_free(a, in);
  vn::array::clear(inputs);
}

// ---------------------------------------------------------------------------
// Blocks

void block_free(vn::Allocator* a, MaterialInputBlockData* block, bool destroy_buffer) {
  if (!block) return;
  if (destroy_buffer && block->buffer) destroy_input_buffer(block->buffer);
  inputs_free(a, block->inputs);
  VN_DELETE(a, block);
}

// Writes one input into row 0 of a buffer and points the input at it, so that later writes
// (`material_input_write`) reach the buffer; devices know fields by "input.field", an input by
// its field's name, so the name is looked up in the buffer's layout (`input` names the images).
void write_block_input(Renderer* r, InputBuffer buffer, ID32 input, MaterialInput& in) {
  if (!buffer || !in.values) return;
  ID32 field = in.name;
  backend::InputBufferInfo info;
  if (r->device->input_buffer_get_info(buffer, &info)) {
    for (u64 i = 0; info.vars && field == in.name && i < info.vars->count; ++i)
      if (info.vars->items[i].name == in.name) field = info.vars->items[i].full_name;
    const ID32 image = intern_text(std::string(text_of(input)) + "." + text_of(in.name));
    for (u64 i = 0; info.images && field == in.name && i < info.images->count; ++i)
      if (info.images->items[i].name == image) field = image;
  }
  in.buffer = buffer;
  in.field = field;
  in.entry = 0;
  input_buffer_set(buffer, field, in.values, 0);
}

// ---------------------------------------------------------------------------
// Bases

void basis_free(vn::Allocator* a, BasisData* data) {
  if (!data) return;
  inputs_free(a, data->inputs);
  instancing::basis_destroy((instancing::InstancedBasis*)data->instancing);
  VN_DELETE(a, data);
}

const ZEDELibrary* library_of(Renderer* r, ID32 id) {
  return id ? vn::hash::get(r->_libs, id, (ZEDELibrary*)nullptr) : nullptr;
}

void log_stage(const char* word, ID32 backend, ID32 function, const ZEDEFunction* fn) {
  if (!fn) {
    spdlog::debug("vorn / render / shaders / {} / backend `{}` function `{}` -> not found\n", word, text_of(backend),
                  text_of(function));
    return;
  }
  log_zede_function(word, backend, function, fn);
}

// Keeps an input unless one of the same block type and buffer class is kept already.
void add_unique(vn::Array<const ZEDEInput*>& all, const ZEDEInput* in) {
  spdlog::debug("  - check input {}\n", in->type ? in->type : "");
  bool storage = in->is_buffer >= 2;
  for (const ZEDEInput* k : all)
    if (k->type_id == in->type_id && (k->is_buffer >= 2) == storage) {
      spdlog::debug("  - SKIPPED unique input {}\n", in->type ? in->type : "");
      return;
    }
  spdlog::debug("  - found unique input {}\n", in->type ? in->type : "");
  vn::array::push(all, in);
}

// Inputs that take a material slot: buffers other than the built-in blocks, first of each
// (block type, binding, name). A Vulkan library's binding is the block's set, which a block
// shares with its `_inst` twin and `_mat` array; an OpenGL library gives -1. Either way the
// names tell the three apart, and the stages that read one block give one input.
void add_slot_input(vn::Array<const ZEDEInput*>& all, const ZEDEInput* in) {
  if (!in->is_buffer || is_builtin_block(in->type_id)) return;
  for (const ZEDEInput* k : all)
    if (k->type_id == in->type_id && k->binding == in->binding && k->name_id == in->name_id) return;
  vn::array::push(all, in);
}

// The shared block of a list whose input type is `type`; live blocks only.
const MaterialInputBlockData* shared_block_of(Renderer* r, const vn::Array<MaterialInputBlock>& blocks, ID32 type) {
  for (MaterialInputBlock h : blocks) {
    if (!parray<MaterialInputBlockData*>::valid(r->_mat_blocks, h)) continue;
    const MaterialInputBlockData* b = parray<MaterialInputBlockData*>::get(r->_mat_blocks, h);
    if (b && b->input_type == type) return b;
  }
  return nullptr;
}

// The name a material knows a field of an input by: "<input>.<field>" in the uniform copy of
// an #instanced block (the name its `_inst` twin's rows address it by too, so one name reaches
// both), else the field's own name. 0 for the fields of the `_inst` rows and the `_mat` array,
// which the instance rows and the basis hold rather than the material.
ID32 material_input_name(Renderer* r, const ZEDEInput* in, const ZEDEResource& f) {
  const char* field = f.name ? f.name : "";
  const ZEDEInputBlock* desc = instancing::library_input_block(r, in->library_id, in->type_id);
  auto meta_name = [](const ZEDEMeta& m) { return m.name ? m.name : ""; };
  auto meta_value = [](const ZEDEMeta& m) { return m.value; };
  if (!desc || !block_instanced(desc->metas, meta_name, meta_value)) return intern_text(field);
  char stem[256];
  if (instancing::twin_name_of(in->name, stem, sizeof stem) || instancing::mat_name_of(in->name, stem, sizeof stem))
    return 0;
  if (in->is_buffer >= 2) return intern_text(field);
  return intern_text(std::string(in->name ? in->name : "") + "." + field);
}

// Slots and bindings of the material-slot inputs (bases and computes alike); `fields` may be null.
void bind_slots(Renderer* r, const char* owner, const vn::Array<const ZEDEInput*>& inputs,
                const vn::Array<MaterialInputBlock>& blocks, vn::Array<BasisSlot>& slots,
                vn::Array<BasisBinding>& bindings, vn::Hash<BasisField>* fields) {
  (void)owner;
  for (u64 i = 0; i < inputs.count; ++i) {
    const ZEDEInput* in = inputs.items[i];
    if (in->rate != kRateMaterial)
      spdlog::warn(
          "vorn / render / material / binding input `{}` of type `{}` at `{}` rate into the material buffer list, one "
          "buffer per material instance, bound for every geometry that shares it\n",
          in->name ? in->name : "", in->type ? in->type : "", rate_name(in->rate));
    const MaterialInputBlockData* shared = shared_block_of(r, blocks, in->type_id);
    u32 slot = kFirstMaterialSlot + (u32)i;
    vn::array::push(bindings, BasisBinding{shared ? 1u : 0u, in->type_id, in->library_id, in->name_id,
                                           (u32)in->is_buffer});
    vn::array::push(slots, BasisSlot{shared ? shared->buffer : 0u, slot, 0u});
    spdlog::debug("input buffer binding front end {} {} = {} \n", in->type ? in->type : "", in->name ? in->name : "",
                  slot);
    if (shared || !fields) continue;
    spdlog::debug("Cache Input Buffer Info `{}`\n", in->type ? in->type : "");
    for (ID32 kind : kFieldKinds) {
      vn::Array<ZEDEResource>* list = vn::hash::get(in->resources, kind, (vn::Array<ZEDEResource>*)nullptr);
      if (!list) continue;
      for (const ZEDEResource& f : *list) {
        ID32 name = material_input_name(r, in, f);
        if (!name) continue;
        spdlog::debug(" - mapped type `{}` -> `{}` and name `{}` -> `{}`\n", in->type ? in->type : "", in->type_id,
                      f.name, name);
        // The first block that declares a name holds it, as the first input of a name is the valid one.
        if (!vn::hash::has(*fields, name)) vn::hash::set(*fields, name, BasisField{in->type_id, in->library_id, in->name_id});
      }
    }
  }
}

template <typename T>
void copy_list(vn::Array<T>& out, const T* items, u32 count, u32 limit) {
  vn::array::clear(out);
  for (u32 i = 0; i < count && i < limit; ++i) vn::array::push(out, items[i]);
}

// Everything a definition needs from the libraries, found before anything changes.
struct Stages {
  const ZEDELibrary* libs[3] = {nullptr, nullptr, nullptr};  // vertex, fragment, geometry
  const ZEDEFunction* fns[3] = {nullptr, nullptr, nullptr};
  ID32 used[3] = {0, 0, 0};
};

// Finds the libraries and stage functions; false with the error line when one is missing.
bool find_stages(Renderer* r, ID32 name, const backend::RenderStateDesc& desc, Stages& s) {
  const backend::StageFunction* stage[3] = {&desc.vertex, &desc.fragment, &desc.geometry};
  const char* words[3] = {"vertex", "fragment", "geometry"};
  for (int i = 0; i < 3; ++i) {
    // A geometry stage without a function is absent.
    if (!stage[i]->library || (i == 2 && !stage[i]->function)) continue;
    s.libs[i] = library_of(r, stage[i]->library);
    if (!s.libs[i]) {
      spdlog::error("vorn / render / shaders / error: failed to find {} library `{}` for `{}`\n", words[i],
                    text_of(stage[i]->library), text_of(name));
      return false;
    }
  }
  ID32 backend = shader_backend();
  bool instanced = desc.instanced != 0;
  for (int i = 0; i < 3; ++i) {
    if (!s.libs[i]) {
      if (i < 2) {
        spdlog::error("failed to find {} function `{}`, in library `{}` for backend `{}`!\n", words[i],
                      text_of(stage[i]->function), text_of(stage[i]->library), text_of(backend));
        return false;
      }
      continue;
    }
    const ZEDEBackend* section = zede_library_section(backend, s.libs[i]);
    if (!section) return false;
    s.fns[i] = find_stage_function(section, stage[i]->function, instanced, &s.used[i]);
    log_stage(i == 0 ? "use:vertex" : (i == 1 ? "use:fragment" : "use:geometry"), backend, s.used[i], s.fns[i]);
    if (!s.fns[i]) {
      spdlog::error("failed to find {} function `{}`, in library `{}` for backend `{}`!\n", words[i],
                    text_of(stage[i]->function), text_of(stage[i]->library), text_of(backend));
      return false;
    }
  }
  return true;
}

// Formats the values of one input for the dump.
std::string values_text(const MaterialInput& in) {
  std::string out;
  if (!in.values) return "<none>";
  u32 n = material_input_elements(in);
  for (u32 e = 0; e < n; ++e) {
    const u8* el = in.values + (u64)e * in.element_size;
    if (e) out += " | ";
    if (in.type == MaterialInputType::image) {
      const u32* w = (const u32*)(const void*)el;
      out += "image " + std::to_string(w[0]) + " sampler " + std::to_string(w[1]) + " type " + std::to_string(w[2]);
      continue;
    }
    u32 words = in.element_size / 4;
    for (u32 k = 0; k < words; ++k) {
      if (k) out += ",";
      u32 w;
      memcpy(&w, el + k * 4, 4);
      switch (in.type) {
        case MaterialInputType::float1:
        case MaterialInputType::float2:
        case MaterialInputType::float4:
        case MaterialInputType::mat4: {
          f32 f;
          memcpy(&f, &w, 4);
          char buf[32];
          snprintf(buf, sizeof(buf), "%g", (double)f);
          out += buf;
          break;
        }
        case MaterialInputType::int1:
        case MaterialInputType::int2:
        case MaterialInputType::int4:
          out += std::to_string((i32)w);
          break;
        default:
          out += std::to_string(w);
      }
    }
  }
  return out;
}

}  // namespace

void internal::resolve_file_images(MaterialInput& in) {
  if (in.type != MaterialInputType::image || !in.values) return;
  for (u32 e = 0; e < material_input_elements(in); ++e) {
    u32* w = (u32*)(void*)(in.values + (u64)e * 12);
    u32 type = w[0], sampler = w[1], asset = w[2];
    w[0] = asset ? assets::get::image(asset) : 0;
    w[1] = get_sampler_state(sampler);
    w[2] = type;
  }
}

// ---------------------------------------------------------------------------
// Material input blocks

bool define_material_input_block(ID32 id, const u8* bytes, u64 length) {
  Renderer* r = current();
  if (!r) {
    spdlog::error("vorn / render / block / `{}` refused: no renderer\n", text_of(id));
    return false;
  }
  vn::Allocator* a = r->_allocator;
  MaterialBlockFile file(a);
  std::string error;
  if (!read_material_block_file(a, bytes, length, file, error)) {
    spdlog::error("vorn / render / block / `{}` refused: {}\n", text_of(id), error);
    return false;
  }
  for (MaterialInput& in : file.inputs) internal::resolve_file_images(in);
  spdlog::debug("vorn / render / block / PARCEL `{}` inputs `{}`\n", text_of(id), file.inputs.count);
  return internal::material_input_block_store(r, id, intern_text(file.library), intern_text(file.input_type),
                                              intern_text(file.input), file.inputs);
}

bool internal::material_input_block_store(Renderer* r, ID32 id, ID32 library, ID32 input_type, ID32 input,
                                          vn::Array<MaterialInput>& inputs) {
  vn::Allocator* a = r->_allocator;
  auto* block = VN_NEW_TAG(a, "define_material_input_block", MaterialInputBlockData,
                           MaterialInputBlockData{id, input_type, library, input, 0, vn::Array<MaterialInput>(a, 8)});
  MaterialInputBlock handle = vn::hash::get(r->_mat_block_names, id, 0u);
  MaterialInputBlockData* old =
      parray<MaterialInputBlockData*>::valid(r->_mat_blocks, handle) ? r->_mat_blocks[handle] : nullptr;
  bool keep_buffer = old && old->buffer && old->library == block->library && old->input_type == block->input_type &&
                     old->input == block->input;
  if (keep_buffer)
    block->buffer = old->buffer;
  else
    create_input_buffer_for(&block->buffer, block->library, block->input_type, block->input, 1, 0);
  for (MaterialInput& in : inputs) {
    if (in.type == MaterialInputType::image && in.values)
      spdlog::debug("vorn / render / block / input `{}` image `{}` sampler `{}`\n", text_of(in.name),
                    ((const u32*)(const void*)in.values)[0], ((const u32*)(const void*)in.values)[1]);
    vn::array::push(block->inputs, in);
    write_block_input(r, block->buffer, block->input, block->inputs.items[block->inputs.count - 1]);
  }
  vn::array::clear(inputs);  // the block owns the values now
  if (old) {
    wait_submit_idle();
    r->_mat_blocks[handle] = block;
    block_free(a, old, !keep_buffer);
  } else {
    handle = parray<MaterialInputBlockData*>::add(r->_mat_blocks, block);
    if (!handle) {
      spdlog::error("vorn / render / block / `{}` refused: the block pool is full\n", text_of(id));
      block_free(a, block, true);
      return false;
    }
    vn::hash::set(r->_mat_block_names, id, handle);
  }
  return true;
}

MaterialInputBlock get_material_input_block(ID32 name) {
  Renderer* r = current();
  return r ? vn::hash::get(r->_mat_block_names, name, 0u) : 0u;
}

bool has_material_input_block(ID32 name) { return get_material_input_block(name) != 0; }

const MaterialInputBlockData* material_input_block(MaterialInputBlock block) {
  Renderer* r = current();
  if (!r || !parray<MaterialInputBlockData*>::valid(r->_mat_blocks, block)) return nullptr;
  return r->_mat_blocks[block];
}

// ---------------------------------------------------------------------------
// Shader defaults

const char* find_default_meta(const ZEDELibrary* vertex, const ZEDELibrary* fragment, const ZEDELibrary* geometry,
                              ID32 block, ID32 field) {
  const ZEDELibrary* libs[3] = {vertex, fragment, geometry};
  const ID32 kDefault = core::id32("default");
  for (const ZEDELibrary* lib : libs) {
    if (!lib) continue;
    for (const ZEDEInputBlock* b : lib->input_blocks) {
      if (!b || b->name_id != block) continue;
      for (const auto& group : b->fields) {
        if (!group.value) continue;
        for (const ZEDEBlockField* f : *group.value) {
          if (!f || f->name_id != field) continue;
          for (const ZEDEMeta& m : f->metas)
            if (m.name_id == kDefault || (m.name && strcmp(m.name, "default") == 0)) return m.value ? m.value : "";
        }
      }
    }
  }
  return nullptr;
}

i32 parse_default_list(const char* text, f64 out[4]) {
  if (!text) return 0;
  i32 n = 0;
  const char* p = text;
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '"' || c == '[' || c == ']'; };
  while (*p && n < 4) {
    while (*p && separator(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !separator(*p)) ++p;
    std::string token(start, (size_t)(p - start));
    if (token == "true") {
      out[n++] = 1;
    } else if (token == "false") {
      out[n++] = 0;
    } else {
      char* end = nullptr;
      f64 v = strtod(token.c_str(), &end);
      if (!end || *end != 0 || token.empty()) return 0;
      out[n++] = v;
    }
  }
  return n;
}

bool default_from_meta(MaterialInputType type, const char* text, u8* element) {
  i32 components = 0;
  switch (type) {
    case MaterialInputType::bool1:
    case MaterialInputType::int1:
    case MaterialInputType::uint1:
    case MaterialInputType::float1:
      components = 1;
      break;
    case MaterialInputType::bool2:
    case MaterialInputType::int2:
    case MaterialInputType::uint2:
    case MaterialInputType::float2:
      components = 2;
      break;
    case MaterialInputType::bool4:
    case MaterialInputType::int4:
    case MaterialInputType::uint4:
    case MaterialInputType::float4:
      components = 4;
      break;
    default:
      return false;
  }
  f64 v[4] = {0, 0, 0, 0};
  i32 n = parse_default_list(text, v);
  if (n != 1 && n != components) return false;
  for (i32 c = 0; c < components; ++c) {
    f64 x = n == 1 ? v[0] : v[c];
    u32 w = 0;
    switch (type) {
      case MaterialInputType::float1:
      case MaterialInputType::float2:
      case MaterialInputType::float4: {
        f32 f = (f32)x;
        memcpy(&w, &f, 4);
        break;
      }
      case MaterialInputType::uint1:
      case MaterialInputType::uint2:
      case MaterialInputType::uint4:
        w = x <= 0 ? 0u : (x >= 4294967295.0 ? 0xffffffffu : (u32)x);
        break;
      default: {
        // bool and int components: truncated to int32; out of range reads as the lowest value.
        i32 i = (x >= -2147483648.0 && x < 2147483648.0) ? (i32)x : (i32)0x80000000u;
        memcpy(&w, &i, 4);
      }
    }
    memcpy(element + c * 4, &w, 4);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Bases

ID32 shader_backend() {
  std::string name = "glsl.450";
  if (settings::initialized() && settings::get_type(kSettingShaderBackend) == (u32)settings::ValueType::string) {
    u64 length = 0;
    const char* s = settings::get_string(kSettingShaderBackend, "", &length);
    if (s && length) name.assign(s, length);
  }
  if (settings::initialized() &&
      settings::get_type(runtime::game::bind::kRenderDeviceSetting) == (u32)settings::ValueType::string) {
    u64 length = 0;
    const char* d = settings::get_string(runtime::game::bind::kRenderDeviceSetting, "", &length);
    std::string device = d ? std::string(d, length) : std::string();
    if (device == "dx12") name = "hlsl.sm66";
    if (device == "vulkan") name = "glsl.450.vulkan";
    if (device == "webgpu") name = "wgsl";
    if (device == "metal") name = "msl";
  }
  return intern_text(name);
}

const ZEDEFunction* find_stage_function(const ZEDEBackend* section, ID32 function, bool instanced, ID32* used) {
  if (used) *used = 0;
  if (!section) return nullptr;
  Renderer* r = current();
  if (instanced && (!r || r->_instanced_variants)) {
    const char* base = strings::initialized() ? strings::find(function) : nullptr;
    if (base) {
      std::string variant = std::string(base) + ".instanced";
      ID32 id = core::hash_32(variant.data(), variant.size());
      if (const ZEDEFunction* fn = vn::hash::get(section->functions, id, (ZEDEFunction*)nullptr)) {
        if (strings::initialized()) strings::add(variant.c_str());
        if (used) *used = id;
        return fn;
      }
    }
  }
  const ZEDEFunction* fn = vn::hash::get(section->functions, function, (ZEDEFunction*)nullptr);
  if (fn && used) *used = function;
  return fn;
}

MaterialBasis get_basis(ID32 name) {
  Renderer* r = current();
  return r ? vn::hash::get(r->_basis_names, name, 0u) : 0u;
}

BasisData* basis_data(MaterialBasis basis) {
  Renderer* r = current();
  if (!r || !parray<BasisData*>::valid(r->_bases, basis)) return nullptr;
  return r->_bases[basis];
}

MaterialBasis define_basis(ID32 name, const backend::RenderStateDesc& desc, bool async) {
  Renderer* r = current();
  if (!r) return 0;
  if (!name) {
    spdlog::error("vorn / render / basis / refused: a basis needs a name\n");
    return 0;
  }
  vn::Allocator* a = r->_allocator;
  BasisClock::time_point t0 = BasisClock::now();

  // Everything that can refuse the definition is checked before anything changes.
  Stages stages;
  if (!find_stages(r, name, desc, stages)) return 0;
  f64 fns_ms = basis_ms(t0);
  spdlog::debug("get uniques\n");
  vn::Array<const ZEDEInput*> unique(a, 16);
  for (int s = 0; s < 2; ++s)
    for (const ZEDEInput* in : stages.fns[s]->inputs)
      if (in) add_unique(unique, in);
  if (unique.count > kMaterialInputs) {
    spdlog::error("vorn / render / basis / `{}` refused: its shaders read {} unique inputs, at most {}\n",
                  text_of(name), unique.count, kMaterialInputs);
    return 0;
  }
  if (!vn::hash::has(r->_vertex_formats, desc.vertex_format)) {
    spdlog::error("vorn / render / basis / `{}` refused: vertex format `{}` is not defined\n", text_of(name),
                  text_of(desc.vertex_format));
    return 0;
  }

  auto* data = VN_NEW_TAG(a, "define_basis", BasisData, a);
  data->name = name;
  data->vertex_format = desc.vertex_format;
  data->vertex = {desc.vertex.library, stages.used[0]};
  data->fragment = {desc.fragment.library, stages.used[1]};
  data->geometry = stages.libs[2] ? backend::StageFunction{desc.geometry.library, stages.used[2]} : backend::StageFunction{};
  data->depth = desc.depth_stencil;
  for (int i = 0; i < 4; ++i) data->targets[i] = desc.targets[i];
  memcpy(data->blend_color, desc.blend_color, sizeof(data->blend_color));
  data->cull = desc.cull;
  data->winding = desc.winding;
  data->instanced = desc.instanced;
  data->primitive_count = desc.primitive_count < backend::kBasisPrimitives ? desc.primitive_count
                                                                             : backend::kBasisPrimitives;
  memcpy(data->primitives, desc.primitives, sizeof(data->primitives));
  copy_list(data->layers, desc.layers, desc.layer_count, backend::kBasisLayers);
  copy_list(data->blocks, desc.blocks, desc.block_count, backend::kBasisBlocks);
  copy_list(data->replace, desc.replace, desc.replace_count, backend::kBasisReplaces);
  copy_list(data->alts, desc.replace + backend::kBasisReplaces, desc.alt_count, backend::kBasisAlts);
  data->alt_of = desc.origin;
  copy_list(data->pass_usage, desc.pass_usage, desc.pass_usage_count, backend::kBasisPassUsages);
  for (MaterialInputBlock h : data->blocks)
    if (!parray<MaterialInputBlockData*>::valid(r->_mat_blocks, h))
      spdlog::warn("vorn / render / basis / `{}` shares block {:#x}, which is not a live block; skipped\n",
                   text_of(name), h);
  f64 setup_ms = basis_ms(t0) - fns_ms;

  // Material inputs of the unique inputs, with their "#default" values.
  BasisClock::time_point t1 = BasisClock::now();
  for (const ZEDEInput* in : unique) {
    const char* type_text = in->type ? in->type : "";
    spdlog::debug("Get Input Info `{}`\n", type_text);
    if (is_builtin_block(in->type_id) || in->type_id == kBlockInstanceMap) continue;
    if (shared_block_of(r, data->blocks, in->type_id)) continue;
    spdlog::debug(" - still got `{}`\n", type_text);
    if (in->rate != kRateMaterial)
      spdlog::warn(
          "vorn / render / material / input `{}` of type `{}` declares `{}` rate, but material inputs are the only "
          "path here, so it will be fed once per material and not once per {}\n",
          in->name ? in->name : "", type_text, rate_name(in->rate), rate_name(in->rate));
    for (int k = 0; k < 4; ++k) {
      spdlog::debug(" - get {} {}\n", kFieldKindNames[k], type_text);
      vn::Array<ZEDEResource>* list = vn::hash::get(in->resources, kFieldKinds[k], (vn::Array<ZEDEResource>*)nullptr);
      if (!list) continue;
      for (const ZEDEResource& f : *list) {
        MaterialInput mi;
        mi.name = material_input_name(r, in, f);
        if (!mi.name) continue;
        mi.type = material_input_type_from_name(core::hash_32(f.type, strlen(f.type)));
        mi.element_size = (u32)material_input_type_size(mi.type);
        mi.count = f.array;
        if (mi.element_size == 0) {
          spdlog::warn("vorn / render / material / `{}` on `{}` has type `{}`, which no material input takes; skipped\n",
                       f.name, type_text, f.type);
          continue;
        }
        bool duplicate = false;
        for (const MaterialInput& have : data->inputs) duplicate = duplicate || have.name == mi.name;
        if (duplicate) {
          spdlog::warn(
              "vorn / render / material / duplicate input name when defining `{}`. The input name `{}` appears twice, "
              "only the first is valid. This can happens e.g when a vertex shader references an input field that the "
              "fragment stage references under another input type.\n",
              text_of(name), f.name);
          continue;
        }
        u32 n = material_input_elements(mi);
        mi.values = (u8*)VN_ALLOC_TAG(a, (u64)n * mi.element_size, 8, "define_basis");
        const char* text = find_default_meta(stages.libs[0], stages.libs[1], stages.libs[2], in->type_id,
                                             core::hash_32(f.name, strlen(f.name)));
        bool fits = true;
        for (u32 e = 0; e < n; ++e) {
          u8* el = mi.values + (u64)e * mi.element_size;
          material_input_type_default(mi.type, el);
          if (text && fits && !default_from_meta(mi.type, text, el)) fits = false;
        }
        if (!fits) {
          spdlog::warn(
              "vorn / render / material / `{}` on `{}` has #default `{}` that does not fit type `{}`, using the type "
              "default\n",
              f.name, type_text, text, f.type);
          for (u32 e = 0; e < n; ++e) material_input_type_default(mi.type, mi.values + (u64)e * mi.element_size);
        }
        spdlog::debug(" - add material input {}\n", f.name);
        vn::array::push(data->inputs, mi);
      }
    }
    spdlog::debug(" - done inputs {}\n", type_text);
  }
  f64 inputs_ms = basis_ms(t1);

  // Defaults from the description.
  BasisClock::time_point t2 = BasisClock::now();
  for (u32 i = 0; i < desc.input_count && i < kMaterialInputs; ++i) {
    const MaterialInput& d = desc.inputs[i];
    spdlog::debug(" - found default material input {}\n", text_of(d.name));
    if (!d.values) continue;
    for (MaterialInput& have : data->inputs) {
      if (have.name != d.name || have.type != d.type) continue;
      u64 own = (u64)have.element_size * material_input_elements(have);
      u64 given = (u64)d.element_size * material_input_elements(d);
      memcpy(have.values, d.values, given < own ? given : own);
      spdlog::debug(" - loading default material input {}\n", text_of(d.name));
      break;
    }
  }
  f64 defaults_ms = basis_ms(t2);

  // Material slots of the vertex, fragment and geometry functions.
  BasisClock::time_point t3 = BasisClock::now();
  vn::Array<const ZEDEInput*> slot_inputs(a, 8);
  for (const ZEDEFunction* fn : stages.fns)
    if (fn)
      for (const ZEDEInput* in : fn->inputs)
        if (in) add_slot_input(slot_inputs, in);
  bind_slots(r, text_of(name), slot_inputs, data->blocks, data->slots, data->bindings, &data->fields);
  instancing::basis_from_inputs(r, *data, slot_inputs);
  f64 buffers_ms = basis_ms(t3);

  // The record joins the pool (a redefinition takes the old record's slot).
  BasisClock::time_point t4 = BasisClock::now();
  wait_submit_idle();
  MaterialBasis handle = vn::hash::get(r->_basis_names, name, 0u);
  BasisData* old = parray<BasisData*>::valid(r->_bases, handle) ? r->_bases[handle] : nullptr;
  backend::RenderState state = 0;
  if (old) {
    state = old->state;
    r->_bases[handle] = data;
  } else {
    handle = parray<BasisData*>::add(r->_bases, data);
    if (!handle) {
      spdlog::error("vorn / render / basis / `{}` refused: the basis pool is full\n", text_of(name));
      basis_free(a, data);
      return 0;
    }
    vn::hash::set(r->_basis_names, name, handle);
  }
  data->index = parray<BasisData*>::dense_index(r->_bases, handle);

  // Render state: the device keeps the description; a redefinition builds into its old state.
  backend::RenderStateInfo* info = VN_NEW_TAG(a, "define_basis", backend::RenderStateInfo);
  info->format = vn::hash::get(r->_vertex_formats, desc.vertex_format, VertexFormat{});
  info->desc = desc;
  info->desc.id = name;
  info->desc.vertex = data->vertex;
  info->desc.fragment = data->fragment;
  info->desc.geometry = data->geometry;
  // The device copy never holds input values (they belong to the basis record).
  info->desc.input_count = 0;
  for (MaterialInput& in : info->desc.inputs) in = MaterialInput{};
  info->vertex = data->vertex;
  info->fragment = data->fragment;
  info->geometry = data->geometry;
  for (int i = 0; i < 4; ++i) info->blends[i] = backend::TargetBlend{0, desc.targets[i]};
  if (state) {
    basis_wait_state(state);
  } else {
    r->device->render_state_reserve(&state, *info);
  }
  data->state = state;
  data->state_ready = false;
  internal::BasisBuild* build = internal::basis_build_create(r, name, *info, stages.libs, state);
  VN_DELETE(a, info);
  bool queue = async && basis_async_mode() >= 1 && tasks_ready() && r->device->supports(core::id32("async_render_state"));
  if (queue)
    internal::basis_build_queue(build);
  else
    internal::basis_build_inline(build);

  r->device->create_depth_stencil_state(&data->depth_stencil, desc.depth_stencil);
  vn::hash::set(r->_basis_depth_stencil, name, data->depth_stencil);
  f64 state_ms = basis_ms(t4);

  // Materials of a redefined basis are rebuilt once materials exist; the old record goes.
  BasisClock::time_point t5 = BasisClock::now();
  if (old) {
    // Instanced materials move to the new instancing state, their geometries' rows with them;
    // values no material wrote follow the new defaults.
    for (MaterialData** it = r->_materials.begin(); it != r->_materials.end(); ++it)
      if ((*it)->basis == handle) {
        instancing::material_rebase(**it, (instancing::InstancedBasis*)old->instancing,
                                    (instancing::InstancedBasis*)data->instancing);
        material_follow_defaults(**it, *data);
        bind_material_inputs(**it, *data);
      }
    // Their geometries join the new state's groups, or leave instancing when it has none.
    for (GeometryData** it = r->_geo.begin(); it != r->_geo.end(); ++it) {
      MaterialData* m = material::data((*it)->material);
      if (m && m->basis == handle) instancing::geo_refresh_tag(r, **it);
    }
    basis_free(a, old);
    // Texts drawn with the redefined basis lay out again.
    r->_text_epoch += 1;
  }
  f64 reload_ms = basis_ms(t5);

  f64 total = basis_ms(t0);
  if (basis_log_level() > 0 || total >= basis_log_threshold_ms())
    spdlog::info(
        "vorn / render / basis / timing `{}` define {:.3f}ms = setup {:.3f} + fns {:.3f} + inputs {:.3f} + defaults "
        "{:.3f} + buffers {:.3f} + state {:.3f} + reload {:.3f}\n",
        text_of(name), total, setup_ms, fns_ms, inputs_ms, defaults_ms, buffers_ms, state_ms, reload_ms);
  return handle;
}

MaterialBasis define_basis_from(ID32 name, const backend::RenderStateDesc& desc) {
  return define_basis(name, desc, false);
}

bool undefine_basis(ID32 name) {
  Renderer* r = current();
  MaterialBasis handle = r ? vn::hash::get(r->_basis_names, name, 0u) : 0u;
  if (!r || !parray<BasisData*>::valid(r->_bases, handle)) {
    spdlog::error("vorn / render / basis / cannot undefine `{}`: no basis has that name\n", text_of(name));
    return false;
  }
  wait_submit_idle();
  BasisData* data = r->_bases[handle];
  vn::hash::remove(r->_basis_names, name);
  vn::hash::remove(r->_basis_depth_stencil, name);
  parray<BasisData*>::remove(r->_bases, handle, nullptr);
  basis_free(r->_allocator, data);
  return true;
}

namespace material {
MaterialBasis alt_of(ID32 basis, ID32 alt) {
  MaterialBasis handle = get_basis(basis);
  if (!alt || !handle) return handle;
  if (BasisData* data = basis_data(handle)) {
    for (const backend::ReplacePair& p : data->alts)
      if (p.tag == alt) {
        if (MaterialBasis derived = get_basis(p.basis)) return derived;
        break;
      }
  }
  spdlog::warn("vorn / render / material / basis `{}` has no alt `{}`, using the base\n", text_of(basis),
               text_of(alt));
  return handle;
}
}  // namespace material

void dump_basis_inputs(const char* label, MaterialBasis basis) {
  BasisData* data = basis_data(basis);
  if (!data) {
    spdlog::info("vorn / render / basis / {} / {:#x} is not a basis\n", label, basis);
    return;
  }
  spdlog::info("vorn / render / basis / {} / `{}` vertex `{}` fragment `{}` {} inputs {} slots\n", label,
               text_of(data->name), text_of(data->vertex.function), text_of(data->fragment.function),
               data->inputs.count, data->slots.count);
  for (const MaterialInput& in : data->inputs)
    spdlog::info("vorn / render / basis / {} /   input `{}` type {} count {} = {}\n", label, text_of(in.name),
                 (u32)in.type, in.count, values_text(in));
  for (u64 i = 0; i < data->slots.count; ++i) {
    const BasisBinding& b = data->bindings.items[i];
    spdlog::info("vorn / render / basis / {} /   slot {} block `{}` input `{}` shared {} buffer {}\n", label,
                 data->slots.items[i].slot, text_of(b.block_type), text_of(b.input), b.shared,
                 data->slots.items[i].buffer);
  }
}

i32 reload_shader_library(ID32 library) {
  Renderer* r = current();
  if (!r) return 0;
  basis_wait_all();
  i32 rebuilt = 0;
  for (BasisData** it = r->_bases.begin(); it != r->_bases.end(); ++it) {
    BasisData* d = *it;
    if (!d || (d->vertex.library != library && d->fragment.library != library && d->geometry.library != library))
      continue;
    if (rebuild_render_state(d->state)) rebuilt += 1;
  }
  spdlog::info("vorn / render / shaders / reloaded library `{}`, rebuilt {} material(s)\n", text_of(library), rebuilt);
  return rebuilt;
}

bool rebuild_render_state(backend::RenderState state) {
  Renderer* r = current();
  if (!r || !state) return false;
  auto* info = VN_NEW_TAG(r->_allocator, "rebuild_render_state", backend::RenderStateInfo,
                          r->device->render_state_get_desc(state));
  const backend::StageFunction* stage[3] = {&info->vertex, &info->fragment, &info->geometry};
  const ZEDELibrary* libs[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    if (!stage[i]->library) continue;
    libs[i] = library_of(r, stage[i]->library);
    if (!libs[i]) {
      spdlog::error("vorn / render / shaders / error: cannot rebuild `{}`, library `{}` is not loaded\n",
                    text_of(info->desc.id), text_of(stage[i]->library));
      VN_DELETE(r->_allocator, info);
      return false;
    }
  }
  basis_wait_state(state);
  MaterialBasis handle = vn::hash::get(r->_basis_names, info->desc.id, 0u);
  if (BasisData* d = basis_data(handle); d && d->state == state) d->state_ready = false;
  internal::BasisBuild* build = internal::basis_build_create(r, info->desc.id, *info, libs, state);
  VN_DELETE(r->_allocator, info);
  internal::basis_build_inline(build);
  return true;
}

// ---------------------------------------------------------------------------
// Readiness and fallback

bool basis_ready(MaterialBasis basis) {
  BasisData* d = basis_data(basis);
  return d && d->state_ready;
}

bool vertex_format_feeds(const VertexFormat& reader, const VertexFormat& source) {
  bool matched = false;
  for (const VertexAttribute& ra : reader.attributes) {
    if (ra.format == 0) continue;
    if (ra.buffer > 15) return false;
    const VertexAttribute* sa = nullptr;
    for (const VertexAttribute& s : source.attributes)
      if (s.format != 0 && s.name == ra.name) {
        sa = &s;
        break;
      }
    if (!sa) return false;
    if (sa->format != ra.format || sa->offset != ra.offset || sa->buffer != ra.buffer || sa->rate != ra.rate)
      return false;
    if (reader.strides[ra.buffer] != source.strides[ra.buffer]) return false;
    matched = true;
  }
  return matched;
}

MaterialBasis basis_fallback_for(Renderer* render, MaterialBasis basis) {
  if (!render || !parray<BasisData*>::valid(render->_bases, basis)) return 0;
  const BasisData* d = render->_bases[basis];
  if (!d || d->pass_usage.count > 0) return 0;
  if (!vn::hash::has(render->_vertex_formats, d->vertex_format)) return 0;
  MaterialBasis fallback = vn::hash::get(render->_basis_names, kFallbackBasis, 0u);
  if (!fallback || !parray<BasisData*>::valid(render->_bases, fallback)) return 0;
  const BasisData* f = render->_bases[fallback];
  if (!f || !f->state_ready || !vn::hash::has(render->_vertex_formats, f->vertex_format)) return 0;
  VertexFormat reader = vn::hash::get(render->_vertex_formats, f->vertex_format, VertexFormat{});
  VertexFormat source = vn::hash::get(render->_vertex_formats, d->vertex_format, VertexFormat{});
  return vertex_format_feeds(reader, source) ? fallback : 0;
}

void basis_state_desc(const BasisData& record, backend::RenderStateDesc& out) {
  backend::reset_state_desc(out);
  out.id = record.name;
  out.vertex_format = record.vertex_format;
  out.vertex = record.vertex;
  out.fragment = record.fragment;
  out.geometry = record.geometry;
  backend::DepthStencilDesc& ds = out.depth_stencil;
  ds.bias_enabled = record.depth.bias_enabled;
  ds.bias_value = record.depth.bias_value;
  ds.bias_slope_scale = record.depth.bias_slope_scale;
  ds.depth_test = record.depth.depth_test;
  ds.depth_write = record.depth.depth_write;
  ds.depth_compare = record.depth.depth_compare;
  for (int i = 0; i < 4; ++i) out.targets[i] = record.targets[i];
  memcpy(out.blend_color, record.blend_color, sizeof(out.blend_color));
  out.cull = record.cull;
  out.winding = record.winding;
  out.layer_count = (u32)record.layers.count;
  for (u32 i = 0; i < out.layer_count; ++i) out.layers[i] = record.layers.items[i];
  out.input_count = record.inputs.count < kMaterialInputs ? (u32)record.inputs.count : kMaterialInputs;
  for (u32 i = 0; i < out.input_count; ++i) out.inputs[i] = record.inputs.items[i];
  out.block_count = (u32)record.blocks.count;
  for (u32 i = 0; i < out.block_count; ++i) out.blocks[i] = record.blocks.items[i];
  out.replace_count = (u32)record.replace.count;
  for (u32 i = 0; i < out.replace_count; ++i) out.replace[i] = record.replace.items[i];
  out.pass_usage_count = (u32)record.pass_usage.count;
  for (u32 i = 0; i < out.pass_usage_count; ++i) out.pass_usage[i] = record.pass_usage.items[i];
}

// ---------------------------------------------------------------------------
// Computes

bool define_compute(ID32 name, u64 library_function, const vn::Array<MaterialInputBlock>* shared) {
  Renderer* r = current();
  if (!r) return false;
  ID32 library = (ID32)(library_function & 0xffffffffu);
  ID32 function = (ID32)(library_function >> 32);
  const ZEDELibrary* lib = library_of(r, library);
  if (!lib) {
    spdlog::error("vorn / render / compute / `{}` refused: library `{}` is not loaded\n", text_of(name),
                  text_of(library));
    return false;
  }
  ID32 backend = shader_backend();
  const ZEDEBackend* section = zede_library_section(backend, lib);
  if (!section) return false;
  const ZEDEFunction* fn = vn::hash::get(section->functions, function, (ZEDEFunction*)nullptr);
  if (!fn) {
    spdlog::error("vorn / render / compute / `{}` refused: no function `{}` in library `{}` for backend `{}`\n",
                  text_of(name), text_of(function), text_of(library), text_of(backend));
    return false;
  }
  log_zede_function("use:compute", backend, function, fn);
  vn::Allocator* a = r->_allocator;
  vn::Array<const ZEDEInput*> unique(a, 8);
  for (const ZEDEInput* in : fn->inputs)
    if (in) add_unique(unique, in);
  if (unique.count > kMaterialInputs) {
    spdlog::error("vorn / render / compute / `{}` refused: its function reads {} unique inputs, at most {}\n",
                  text_of(name), unique.count, kMaterialInputs);
    return false;
  }
  auto* data = VN_NEW_TAG(a, "define_compute", ComputeData, a);
  if (shared) vn::array::append(data->blocks, *shared);
  vn::Array<const ZEDEInput*> slot_inputs(a, 8);
  for (const ZEDEInput* in : fn->inputs)
    if (in) add_slot_input(slot_inputs, in);
  bind_slots(r, text_of(name), slot_inputs, data->blocks, data->slots, data->bindings, nullptr);
  data->library = library;
  data->function = function;
  r->device->create_compute_state(&data->state, library_function, lib);
  // A redefinition frees the record it replaces (the device keeps its compute states).
  if (ComputeData* old = vn::hash::get(r->_computes, name, (ComputeData*)nullptr)) VN_DELETE(a, old);
  vn::hash::set(r->_computes, name, data);
  return true;
}

bool undefine_compute(ID32 name) {
  Renderer* r = current();
  ComputeData* data = r ? vn::hash::get(r->_computes, name, (ComputeData*)nullptr) : nullptr;
  if (!data) {
    spdlog::error("vorn / render / compute / cannot undefine `{}`: no compute has that name\n", text_of(name));
    return false;
  }
  VN_DELETE(r->_allocator, data);
  vn::hash::remove(r->_computes, name);
  return true;
}

const ComputeData* compute_data(ID32 name) {
  Renderer* r = current();
  return r ? vn::hash::get(r->_computes, name, (ComputeData*)nullptr) : nullptr;
}

// ---------------------------------------------------------------------------

void internal::bases_free(Renderer* r) {
  vn::Allocator* a = r->_allocator;
  for (BasisData** it = r->_bases.begin(); it != r->_bases.end(); ++it) basis_free(a, *it);
  while (parray<BasisData*>::size(r->_bases) > 0)
    parray<BasisData*>::remove(r->_bases, r->_bases.handle_at(1), nullptr);
  for (auto& e : r->_computes) VN_DELETE(a, e.value);
  vn::hash::clear(r->_computes);
  for (MaterialInputBlockData** it = r->_mat_blocks.begin(); it != r->_mat_blocks.end(); ++it)
    block_free(a, *it, true);
  while (parray<MaterialInputBlockData*>::size(r->_mat_blocks) > 0)
    parray<MaterialInputBlockData*>::remove(r->_mat_blocks, r->_mat_blocks.handle_at(1), nullptr);
}

}  // namespace vorn::render
