// The Direct3D 12 device's states: render states (staging, build, publish) with their root
// signatures, input layouts and one pipeline per pass usage and topology type; compute states
// and the immediate dispatch; sampler and depth-stencil states; mip generation with the
// mipmap library's downsample function.
//
// Stage bytes come from library files and must be a shader container ("DXBC", its size within
// the bytes) before a pipeline call sees them. A root signature that cannot be made (over the
// 64-DWORD budget, say) leaves its state invalid. A publish hands what the replaced record
// owned to the deferred releases; a failed build releases what it made.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/render/vorn.render.dxbc.h"
#include "core/runtime/vorn.runtime.clock.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::render::backend {

using strings::text_or;

// Named namespace: the batched builds compile several sources as one.
namespace dx12_program_detail {

template <typename T>
void release_com(T*& p) {
  T* held = p;
  p = nullptr;
  if (held) held->Release();
}

f64 ms_since(f64 start) { return (runtime::now() - start) * 1000.0; }

const vn::Array<ZEDEResource>* resources(const ZEDEInput* in, const char* kind) {
  return vn::hash::get(in->resources, core::hash_32(kind, strlen(kind)), (vn::Array<ZEDEResource>*)nullptr);
}

// The name a binding finds a resource by: its parameter and field ("p.albedo").
ID32 name_id(const ZEDEResource& r) { return r.input_id; }

// Frame, View and Draw by name; every other block is a material block.
enum class BlockRole { frame, view, draw, material };
BlockRole role_of(const ZEDEInput* in) {
  if (in->type_id == core::id32("Frame")) return BlockRole::frame;
  if (in->type_id == core::id32("View")) return BlockRole::view;
  if (in->type_id == core::id32("Draw")) return BlockRole::draw;
  return BlockRole::material;
}

// The register space of an input: the space its record carries (the HLSL back end's, by the
// block's binding rate), else by its role.
u32 space_of(const ZEDEInput* in) {
  if (in->binding >= 0 && in->binding <= 3) return (u32)in->binding;
  switch (role_of(in)) {
    case BlockRole::frame: return 0;
    case BlockRole::view: return 1;
    case BlockRole::draw: return 3;
    default: return 2;
  }
}

// The material blocks of a state's functions, in first-seen order, without duplicates.
struct MaterialBlocks {
  struct Entry {
    ID32 type, name;
  };
  Entry items[kBasisBlocks];
  i32 count = 0;
  void collect(const ZEDEFunction* fn) {
    if (!fn) return;
    for (const ZEDEInput* in : fn->inputs) {
      if (in->is_buffer == 0 || role_of(in) != BlockRole::material) continue;
      if (find(in) >= 0 || count >= (i32)kBasisBlocks) continue;
      items[count++] = {in->type_id, in->name_id};
    }
  }
  i32 find(const ZEDEInput* in) const {
    for (i32 i = 0; i < count; ++i)
      if (items[i].type == in->type_id && items[i].name == in->name_id) return i;
    return -1;
  }
};

// The runtime binding of an input's root descriptor: Draw 0, View 1, Frame 2, material blocks
// 3 + their position; -1 for a material block outside the list.
i32 runtime_binding(const ZEDEInput* in, const MaterialBlocks& blocks) {
  switch (role_of(in)) {
    case BlockRole::draw: return 0;
    case BlockRole::view: return 1;
    case BlockRole::frame: return 2;
    default: {
      i32 k = blocks.find(in);
      return k < 0 ? -1 : 3 + k;
    }
  }
}

struct KeyList {
  u64 keys[kDX12RootParams];
  i32 count = 0;
  i32 limit;
  explicit KeyList(i32 l) : limit(l) {}
  bool seen(u64 key) const {
    for (i32 i = 0; i < count; ++i)
      if (keys[i] == key) return true;
    return false;
  }
  // True for a new key that still fits.
  bool take(u64 key) {
    if (seen(key) || count >= limit) return false;
    keys[count++] = key;
    return true;
  }
};

u64 key_of(u32 space, i32 reg) { return ((u64)space << 32) | (u32)reg; }

i32 dimension_of(const char* type) {
  if (!type) return D3D12_SRV_DIMENSION_TEXTURE2D;
  if (strstr(type, "Cube") || strstr(type, "cube")) return D3D12_SRV_DIMENSION_TEXTURECUBE;
  if (strstr(type, "3D") || strstr(type, "3d")) return D3D12_SRV_DIMENSION_TEXTURE3D;
  return D3D12_SRV_DIMENSION_TEXTURE2D;
}

// The layout's work: parameters handed out in order, each table with one range.
struct Layout {
  RootTablesDX12& t;
  RootSignatureDX12& sig;
  i32 image_ranges = 0;  // two per image slot
  void table(D3D12_DESCRIPTOR_RANGE_TYPE type, u32 count, u32 reg, u32 space) {
    i32 p = sig.param_count++;
    D3D12_DESCRIPTOR_RANGE& r = sig.ranges[p];
    r.RangeType = type;
    r.NumDescriptors = count;
    r.BaseShaderRegister = reg;
    r.RegisterSpace = space;
    r.OffsetInDescriptorsFromTableStart = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;
    sig.params[p].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    sig.params[p].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  }
};

}  // namespace dx12_program_detail

using namespace dx12_program_detail;

// ---------------------------------------------------------------------------
// Root signatures

D3D12_ROOT_SIGNATURE_DESC RootSignatureDX12::desc() {
  for (i32 i = 0; i < param_count; ++i)
    if (params[i].ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
      params[i].DescriptorTable.NumDescriptorRanges = 1;
      params[i].DescriptorTable.pDescriptorRanges = &ranges[i];
    }
  D3D12_ROOT_SIGNATURE_DESC d{};
  d.NumParameters = (UINT)param_count;
  d.pParameters = params;
  d.Flags = flags;
  return d;
}

u32 RootSignatureDX12::dwords() const {
  u32 n = 0;
  for (i32 i = 0; i < param_count; ++i) {
    switch (params[i].ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: n += 1; break;
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS: n += params[i].Constants.Num32BitValues; break;
      default: n += 2; break;
    }
  }
  return n;
}

void dx12_root_layout(const ZEDEFunction* const* functions, i32 count, bool compute, const char* basis,
                      RootTablesDX12& tables, RootSignatureDX12& sig) {
  tables = RootTablesDX12{};
  sig = RootSignatureDX12{};
  Layout l{tables, sig};
  MaterialBlocks blocks;
  for (i32 f = 0; f < count; ++f) blocks.collect(functions[f]);
  const i32 descriptor_limit = compute ? kDX12RootParams - 2 : kDX12RootDescriptors;

  // Root descriptors: one per (space, register) of a block's buffer.
  KeyList buffer_keys(compute ? kDX12RootParams : kDX12RootDescriptors);
  for (i32 f = 0; f < count; ++f) {
    if (!functions[f]) continue;
    for (const ZEDEInput* in : functions[f]->inputs) {
      if (sig.param_count >= descriptor_limit) break;
      i32 binding = runtime_binding(in, blocks);
      if (binding < 0) continue;
      const vn::Array<ZEDEResource>* uniforms = resources(in, "Uniform");
      if (!uniforms || uniforms->count == 0) continue;
      u32 space = space_of(in);
      i32 reg = uniforms->items[0].binding;
      if (reg < 0 || !buffer_keys.take(key_of(space, reg))) continue;
      i32 p = sig.param_count++;
      D3D12_ROOT_PARAMETER& param = sig.params[p];
      param.ParameterType = in->is_buffer == 2   ? D3D12_ROOT_PARAMETER_TYPE_UAV
                            : in->is_buffer == 3 ? D3D12_ROOT_PARAMETER_TYPE_SRV
                                                 : D3D12_ROOT_PARAMETER_TYPE_CBV;
      param.Descriptor.ShaderRegister = (UINT)reg;
      param.Descriptor.RegisterSpace = space;
      param.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
      if (binding < 32) tables.binding_root_params[binding] = p;
      tables.root_descriptor_count += 1;
      spdlog::trace("vorn / render / dx12 / root param {} -> {}{} space{} runtime_binding {}\n", p,
                    in->is_buffer == 2 ? "u" : in->is_buffer == 3 ? "t" : "b", reg, space, binding);
    }
  }

  // Image tables: a texture's SRV table and its sampler table at the same register; a lone
  // sampler its sampler table alone.
  KeyList image_keys(kDX12RootParams);
  static const char* const kImageKinds[3] = {"ImageAndSampler", "Image", "ImageSampler"};
  for (i32 f = 0; f < count; ++f) {
    if (!functions[f]) continue;
    for (const ZEDEInput* in : functions[f]->inputs) {
      u32 space = space_of(in);
      for (i32 k = 0; k < 3; ++k) {
        const vn::Array<ZEDEResource>* list = resources(in, kImageKinds[k]);
        if (!list) continue;
        const bool lone_sampler = k == 2;
        for (const ZEDEResource& r : *list) {
          if (r.binding < 0) continue;
          u64 key = key_of(space, r.binding) | (lone_sampler ? (1ull << 63) : 0);
          if (image_keys.seen(key) || image_keys.count >= image_keys.limit) continue;
          // Full: 32 image pairs, or no two root parameters left.
          if (tables.image_count >= kDX12ImageSlots || sig.param_count + 2 > kDX12RootParams ||
              l.image_ranges + 2 > kDX12RootParams) {
            spdlog::warn("vorn / render / dx12 / WARNING / image pair limit (32 pairs, 64 root parameters) reached, "
                         "skipping t{}/s{} space{} in `{}`\n",
                         r.binding, r.binding, space, basis ? basis : "<unknown>");
            continue;
          }
          image_keys.take(key);
          i32 slot = tables.image_count++;
          u32 n = r.array > 1 ? (u32)r.array : 1u;
          tables.image_bindings[slot] = (i32)name_id(r);
          tables.image_array_counts[slot] = (i32)n;
          tables.image_dimensions[slot] = dimension_of(r.type);
          l.image_ranges += 2;
          if (!lone_sampler) {
            tables.image_srv_params[slot] = sig.param_count;
            l.table(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, n, (u32)r.binding, space);
          }
          tables.image_sampler_params[slot] = sig.param_count;
          l.table(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, n, (u32)r.binding, space);
          spdlog::trace("vorn / render / dx12 / image root params [{}/{}] -> t{}/s{} space{}\n",
                        tables.image_srv_params[slot], tables.image_sampler_params[slot], r.binding, r.binding, space);
        }
      }
    }
  }

  // Storage images: read-only ones an SRV table, the others a UAV table.
  // Room for every storage image a layout can take: read-only ones up to the image slots.
  KeyList storage_keys(kDX12ImageSlots + kDX12UavSlots);
  for (i32 f = 0; f < count; ++f) {
    if (!functions[f]) continue;
    for (const ZEDEInput* in : functions[f]->inputs) {
      if (sig.param_count >= kDX12RootParams - 1 || tables.uav_count >= kDX12UavSlots) break;
      const vn::Array<ZEDEResource>* list = resources(in, "ImageStorage");
      if (!list) continue;
      u32 space = space_of(in);
      for (const ZEDEResource& r : *list) {
        if (sig.param_count >= kDX12RootParams - 1 || r.binding < 0) continue;
        const bool read_only = r.access == 1;
        u64 key = key_of(space, r.binding) | (read_only ? (1ull << 63) : 0);
        if (storage_keys.seen(key)) continue;
        if (read_only) {
          if (l.image_ranges + 2 > kDX12RootParams || tables.image_count >= kDX12ImageSlots) continue;
          storage_keys.take(key);
          i32 slot = tables.image_count++;
          tables.image_bindings[slot] = (i32)name_id(r);
          tables.image_array_counts[slot] = 1;
          tables.image_srv_params[slot] = sig.param_count;
          l.image_ranges += 2;
          spdlog::info("vorn / render / dx12 / readonly storage srv root param [{}] name=`{}` -> t{} space{}\n",
                       sig.param_count, r.input ? r.input : "", r.binding, space);
          l.table(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, (u32)r.binding, space);
        } else {
          if (tables.uav_count >= kDX12UavSlots) continue;
          storage_keys.take(key);
          i32 slot = tables.uav_count++;
          tables.uav_bindings[slot] = (i32)name_id(r);
          tables.uav_params[slot] = sig.param_count;
          spdlog::info("vorn / render / dx12 / uav storage root param [{}] name=`{}` -> u{} space{}\n",
                       sig.param_count, r.input ? r.input : "", r.binding, space);
          l.table(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, (u32)r.binding, space);
        }
      }
    }
  }

  if (compute) {
    // The group counts every compute stage of the HLSL back end declares.
    if (sig.param_count < kDX12RootParams) {
      i32 p = sig.param_count++;
      sig.params[p].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
      sig.params[p].Constants.ShaderRegister = 0;
      sig.params[p].Constants.RegisterSpace = kDX12ComputeConstantsSpace;
      sig.params[p].Constants.Num32BitValues = kDX12GroupCounts;
      sig.params[p].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
      tables.constants_param = p;
    }
  } else {
    sig.flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
  }
}

ID3D12RootSignature* dx12_create_root_signature(ID3D12Device* device, RootSignatureDX12& sig, const char* what) {
  D3D12_ROOT_SIGNATURE_DESC desc = sig.desc();
  ID3DBlob* blob = nullptr;
  ID3DBlob* error = nullptr;
  HRESULT hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error);
  ID3D12RootSignature* root = nullptr;
  if (FAILED(hr) || !blob) {
    spdlog::error("vorn / render / dx12 / error / {}: D3D12SerializeRootSignature failed: {}\n", what,
                  error ? std::string((const char*)error->GetBufferPointer(), error->GetBufferSize()) : "unknown");
  } else {
    hr = device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
                                     (void**)&root);
    if (FAILED(hr)) {
      root = nullptr;
      spdlog::error("vorn / render / dx12 / error / {}: CreateRootSignature failed: {} ({} of {} DWORDs)\n", what,
                    hr_text(hr), sig.dwords(), kDX12RootBudget);
    }
  }
  release_com(blob);
  release_com(error);
  return root;
}

// ---------------------------------------------------------------------------
// Variants, input layouts, keys, stage bytes

VariantPlanDX12 dx12_plan_variants(const RenderStateDesc& desc, i32 pass_count, const char* basis) {
  VariantPlanDX12 plan;
  u32 n = std::min(desc.primitive_count, kBasisPrimitives);
  for (u32 i = 0; i < n; ++i) {
    u32 p = desc.primitives[i];
    u32 type = p == 0 ? D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT
               : p <= 2 ? D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE
                        : D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    bool seen = false;
    for (i32 k = 0; k < plan.topology_count; ++k) seen |= plan.topologies[k] == type;
    if (!seen) plan.topologies[plan.topology_count++] = type;
  }
  if (plan.topology_count == 0) plan.topologies[plan.topology_count++] = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  bool triangles = false;
  for (i32 k = 0; k < plan.topology_count; ++k) triangles |= plan.topologies[k] == D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  if (!triangles)
    spdlog::warn("vorn / render / dx12 / warn: basis `{}` has no triangle topology variant.\n    Any triangle draw "
                 "calls will be skipped. Add \"triangle\" to the primitives list if needed.\n",
                 basis ? basis : "<unknown>");
  i32 passes = std::clamp(pass_count, 0, (i32)kBasisPassUsages);
  for (i32 p = 0; p < passes; ++p)
    for (i32 t = 0; t < plan.topology_count && plan.pipelines < kDX12Pipelines; ++t) {
      plan.pass_of[plan.pipelines] = p;
      plan.topology_of[plan.pipelines] = plan.topologies[t];
      plan.pipelines += 1;
    }
  return plan;
}

namespace dx12_program_detail {
struct AttributeDX12 {
  u32 size;
  DXGI_FORMAT format;
};
const AttributeDX12 kAttributes[22] = {
    {0, DXGI_FORMAT_UNKNOWN},
    {1, DXGI_FORMAT_R8_UNORM},
    {2, DXGI_FORMAT_R8G8_UNORM},
    {3, DXGI_FORMAT_UNKNOWN},
    {4, DXGI_FORMAT_R8G8B8A8_UNORM},
    {4, DXGI_FORMAT_R32_SINT},
    {8, DXGI_FORMAT_R32G32_SINT},
    {12, DXGI_FORMAT_R32G32B32_SINT},
    {16, DXGI_FORMAT_R32G32B32A32_SINT},
    {4, DXGI_FORMAT_R32_UINT},
    {8, DXGI_FORMAT_R32G32_UINT},
    {12, DXGI_FORMAT_R32G32B32_UINT},
    {16, DXGI_FORMAT_R32G32B32A32_UINT},
    {4, DXGI_FORMAT_R32_FLOAT},
    {8, DXGI_FORMAT_R32G32_FLOAT},
    {12, DXGI_FORMAT_R32G32B32_FLOAT},
    {16, DXGI_FORMAT_R32G32B32A32_FLOAT},
    {8, DXGI_FORMAT_UNKNOWN},
    {16, DXGI_FORMAT_UNKNOWN},
    {24, DXGI_FORMAT_UNKNOWN},
    {32, DXGI_FORMAT_UNKNOWN},
    {64, DXGI_FORMAT_R32G32B32A32_FLOAT},
};
constexpr u32 kMatrixFormat = 21;
}  // namespace dx12_program_detail

void dx12_semantic_name(const char* text, char out[32]) {
  out[0] = 0;
  if (!text || !*text) return;
  size_t n = std::min(strlen(text), (size_t)31);
  for (size_t i = 0; i < n; ++i) out[i] = (char)toupper((unsigned char)text[i]);
  out[n] = 0;
  if (n <= 30 && isdigit((unsigned char)out[n - 1])) {
    out[n] = '_';
    out[n + 1] = 0;
  }
}

void dx12_input_layout(const VertexFormat& format, const char* const* attribute_names, InputLayoutDX12& out) {
  out = InputLayoutDX12{};
  // Empty slots are skipped: the attributes after one keep their elements.
  for (i32 i = 0; i < (i32)kVertexAttributes; ++i) {
    const VertexAttribute& a = format.attributes[i];
    if (a.format == 0) continue;
    const AttributeDX12& kind = a.format < 22 ? kAttributes[a.format] : kAttributes[0];
    // A slot outside the table has no stride to keep.
    if (a.buffer < 16) out.strides[a.buffer] += (i32)kind.size;
    i32 parts = a.format == kMatrixFormat ? 4 : 1;
    for (i32 k = 0; k < parts && out.count < kDX12InputElements; ++k) {
      i32 e = out.count++;
      dx12_semantic_name(attribute_names ? attribute_names[i] : nullptr, out.names[e]);
      D3D12_INPUT_ELEMENT_DESC& d = out.elements[e];
      d.SemanticName = out.names[e];
      d.SemanticIndex = (UINT)k;
      d.Format = kind.format;
      d.InputSlot = a.buffer;
      d.AlignedByteOffset = a.offset + 16u * (u32)k;
      d.InputSlotClass = a.rate == 1 ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA
                                     : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
      d.InstanceDataStepRate = a.rate == 1 ? 1 : 0;
    }
  }
}

u64 make_compat_key(const DXGI_FORMAT* colors, i32 count, DXGI_FORMAT depth, u32 samples) {
  u32 words[6] = {};
  for (i32 i = 0; i < std::min(count, 4); ++i) words[i] = (u32)colors[i];
  words[4] = (u32)depth;
  words[5] = samples;
  return core::hash_64(words, sizeof words);
}

bool dx12_stage_bytes(const ZEDEFunction* fn, const char* library, const char* function, D3D12_SHADER_BYTECODE& out,
                      i32 program) {
  out = {};
  if (!fn || !fn->code || fn->code_size <= 0) return false;
  // The translator trusts what it is given: every chunk and token is checked first.
  std::string why;
  u32 kind = 0;
  u32 size = render::dxbc::check_container((const u8*)fn->code, (u64)fn->code_size, why, &kind);
  if (size != 0 && program >= 0 && kind != (u32)program) {
    // A program of another stage in this one's place: the translator would take it as this one's.
    auto named = [](u32 k) {
      return k == dxbc::kProgramPixel      ? "pixel"
             : k == dxbc::kProgramVertex   ? "vertex"
             : k == dxbc::kProgramGeometry ? "geometry"
                                           : "compute";
    };
    why = std::string("a ") + named(kind) + " program where a " + named((u32)program) + " one is needed";
    size = 0;
  }
  if (size == 0) {
    spdlog::error("vorn / render / dx12 / error / function `{}` of library `{}` holds no shader container "
                  "this device takes ({} bytes): {}; the stage counts as missing\n",
                  function ? function : "<unknown>", library ? library : "<unknown>", fn->code_size, why);
    return false;
  }
  out.pShaderBytecode = fn->code;
  out.BytecodeLength = size;
  return true;
}

i32 dx12_mip_steps(i32 levels) { return std::clamp(levels - 1, 0, 14); }

// ---------------------------------------------------------------------------
// Render states

D3D12_BLEND dx12_blend_factor(u32 v) {
  static const D3D12_BLEND kFactors[15] = {
      D3D12_BLEND_ZERO,           D3D12_BLEND_ONE,           D3D12_BLEND_SRC_COLOR,  D3D12_BLEND_INV_SRC_COLOR,
      D3D12_BLEND_SRC_ALPHA,      D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_DEST_COLOR, D3D12_BLEND_INV_DEST_COLOR,
      D3D12_BLEND_DEST_ALPHA,     D3D12_BLEND_INV_DEST_ALPHA, D3D12_BLEND_SRC_ALPHA_SAT, D3D12_BLEND_BLEND_FACTOR,
      D3D12_BLEND_INV_BLEND_FACTOR, D3D12_BLEND_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR};
  return v < 15 ? kFactors[v] : D3D12_BLEND_ONE;
}

PassSamplesDX12 dx12_pass_samples(const PassDesc& pass, u32 colors) {
  // A depth-only pass takes the depth target's sample count.
  const u32 target = colors > 0 ? pass.colors[0].samples : pass.depth.format ? pass.depth.samples : 1;
  const u32 count = target >= 2 ? target : 1;
  return {count, count >= 2};
}

u8 dx12_write_mask(u32 m) {
  if (m == 15) return D3D12_COLOR_WRITE_ENABLE_ALL;
  return (u8)(((m >> 3) & 1) | (((m >> 2) & 1) << 1) | (((m >> 1) & 1) << 2) | ((m & 1) << 3));
}

namespace dx12_program_detail {

D3D12_DEPTH_STENCILOP_DESC stencil_face(const StencilFace& f) {
  D3D12_DEPTH_STENCILOP_DESC d{};
  d.StencilFailOp = (D3D12_STENCIL_OP)(std::min(f.failure_stencil, 7u) + 1);
  d.StencilDepthFailOp = (D3D12_STENCIL_OP)(std::min(f.failure_depth, 7u) + 1);
  d.StencilPassOp = (D3D12_STENCIL_OP)(std::min(f.pass_depth_stencil, 7u) + 1);
  d.StencilFunc = (D3D12_COMPARISON_FUNC)(std::min(f.stencil_compare, 7u) + 1);
  return d;
}

void release_record_objects(RenderStateDX12& s) {
  for (ID3D12PipelineState*& p : s.pipelines) release_com(p);
  release_com(s.root_signature);
}

}  // namespace dx12_program_detail

RenderStateDX12* DeviceDX12::render_state(RenderState state) {
  if (!render_states || !parray<RenderStateDX12*>::valid(*render_states, state)) return nullptr;
  return (*render_states)[state];
}

ComputeStateDX12* DeviceDX12::compute_state(u32 handle) {
  if (!compute_states || !parray<ComputeStateDX12*>::valid(*compute_states, handle)) return nullptr;
  return (*compute_states)[handle];
}

const RenderStateInfo& DeviceDX12::render_state_get_desc(RenderState state) {
  RenderStateDX12* s = render_state(state);
  return s ? s->info : Device::render_state_get_desc(state);
}

void DeviceDX12::render_state_reserve(RenderState* out, const RenderStateInfo& info) {
  auto* s = new RenderStateDX12();
  s->info = info;
  *out = parray<RenderStateDX12*>::add(*render_states, s);
}

void* DeviceDX12::render_state_staging(RenderState state) {
  RenderStateDX12* live = render_state(state);
  if (!live) return nullptr;
  RenderStateDX12* s = vn::hash::get(staging, state, (RenderStateDX12*)nullptr);
  if (!s) {
    s = new RenderStateDX12();
    vn::hash::set(staging, state, s);
  }
  *s = *live;
  return s;
}

void DeviceDX12::build_render_state(RenderState state, const RenderStateInfo& info,
                                    const ZEDELibrary* const libraries[3], RenderStateBuild* build) {
  VORN_ASSERT_MSG(build != nullptr && build->staging != nullptr, "build.staging != nullptr");
  VORN_ASSERT_MSG(build->alloc != nullptr, "build.alloc != nullptr");
  VORN_ASSERT_MSG(build->pass_usages != nullptr, "build.pass_usages != nullptr");
  (void)state;
  f64 start = runtime::now();
  auto named = [](const char* resolved, ID32 id) { return resolved ? resolved : text_or(id, "<unknown>"); };
  const char* basis = named(build->names.basis, info.desc.id);
  const char* backend = named(build->names.backend, shader_backend_id);
  const StageFunction* stages[3] = {&info.vertex, &info.fragment, &info.geometry};
  const char* fn_names[3] = {named(build->names.vertex_function, info.vertex.function),
                             named(build->names.fragment_function, info.fragment.function),
                             named(build->names.geometry_function, info.geometry.function)};
  const char* lib_names[3] = {named(build->names.vertex_library, info.vertex.library),
                              named(build->names.fragment_library, info.fragment.library),
                              named(build->names.geometry_library, info.geometry.library)};
  spdlog::info("vorn / render / dx12 / build_render_state / basis `{}`\n", basis);

  const ZEDEFunction* fns[3] = {nullptr, nullptr, nullptr};
  D3D12_SHADER_BYTECODE code[3] = {};
  static const char* const kStage[3] = {"vertex", "fragment", "geometry"};
  static const i32 kProgram[3] = {dxbc::kProgramVertex, dxbc::kProgramPixel, dxbc::kProgramGeometry};
  for (i32 i = 0; i < 3; ++i) {
    const ZEDELibrary* lib = libraries ? libraries[i] : nullptr;
    if (!lib || (i == 2 && !info.geometry.function)) continue;
    const ZEDEBackend* part = vn::hash::get(lib->backends, shader_backend_id, (ZEDEBackend*)nullptr);
    if (!part) {
      spdlog::error("vorn / render / dx12 / error / failed to find backend `{}` in library `{}`\n", backend,
                    lib_names[i]);
      continue;
    }
    fns[i] = find_function(part, stages[i]->function);
    if (!fns[i]) {
      if (i < 2)
        spdlog::error("vorn / render / dx12 / error / failed to find {} function `{}` in library `{}`\n", kStage[i],
                      fn_names[i], lib_names[i]);
      continue;
    }
    // Only a shader container is handed to a pipeline call: other bytes count as no stage.
    if (!dx12_stage_bytes(fns[i], lib_names[i], fn_names[i], code[i], kProgram[i])) fns[i] = nullptr;
  }
  spdlog::info("vorn / render / dx12 / vertex  lib=`{}` fn=`{}`\n", lib_names[0], fn_names[0]);
  spdlog::info("vorn / render / dx12 / fragment lib=`{}` fn=`{}`\n", lib_names[1], fn_names[1]);

  RenderStateDX12& s = *static_cast<RenderStateDX12*>(build->staging);
  s = RenderStateDX12{};
  s.info = info;
  build->state_ms = ms_since(start);
  if (!fns[0] || !fns[1]) {
    spdlog::error("vorn / render / dx12 / error / build_render_state / missing shader bytecode, state will be "
                  "invalid\n");
    build->pipelines = 0;
    return;
  }
  s.vertex_function = fns[0];
  s.fragment_function = fns[1];
  s.geometry_function = fns[2];

  f64 t = runtime::now();
  InputLayoutDX12 layout;
  dx12_input_layout(info.format, build->names.attributes, layout);
  memcpy(s.vertex_strides, layout.strides, sizeof s.vertex_strides);
  RootSignatureDX12 sig;
  dx12_root_layout(fns, 3, false, basis, s.tables, sig);
  build->layouts_ms = ms_since(t);

  char what[96];
  snprintf(what, sizeof what, "render state `%.63s`", basis);
  s.root_signature = dx12_create_root_signature(device, sig, what);
  if (!s.root_signature) {
    build->pipelines = 0;
    return;
  }
  char name[80];
  snprintf(name, sizeof name, "RootSig:%.63s", basis);
  set_debug_name(s.root_signature, name);

  const vn::Array<PassDesc>& passes = *build->pass_usages;
  VariantPlanDX12 plan = dx12_plan_variants(info.desc, (i32)passes.count, basis);
  spdlog::info("vorn / render / dx12 / creating {} pass variant(s) x {} topolog{} for basis `{}`\n", passes.count,
               plan.topology_count, plan.topology_count == 1 ? "y" : "ies", basis);

  // What every variant shares.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = s.root_signature;
  pd.VS = code[0];
  pd.PS = code[1];
  if (fns[2]) pd.GS = code[2];
  const RenderStateDesc& desc = info.desc;
  const DepthStencilDesc& ds = desc.depth_stencil;
  pd.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  pd.RasterizerState.CullMode = (D3D12_CULL_MODE)(std::min(desc.cull, 2u) + 1);
  pd.RasterizerState.FrontCounterClockwise = desc.winding == 1;
  pd.RasterizerState.DepthBias = ds.bias_enabled ? (INT)ds.bias_value : 0;
  pd.RasterizerState.SlopeScaledDepthBias = ds.bias_enabled ? ds.bias_slope_scale : 0.0f;
  pd.RasterizerState.DepthClipEnable = TRUE;
  pd.SampleMask = 0xffffffffu;
  pd.BlendState.IndependentBlendEnable = TRUE;
  pd.DepthStencilState.DepthEnable = ds.depth_test != 0;
  pd.DepthStencilState.DepthWriteMask = ds.depth_write ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
  pd.DepthStencilState.DepthFunc = (D3D12_COMPARISON_FUNC)(std::min(ds.depth_compare, 7u) + 1);
  pd.DepthStencilState.StencilEnable = ds.stencil_test != 0;
  pd.DepthStencilState.StencilReadMask = (UINT8)(ds.stencil_frontface.mask_read & 0xff);
  pd.DepthStencilState.StencilWriteMask = (UINT8)(ds.stencil_frontface.mask_write & 0xff);
  pd.DepthStencilState.FrontFace = stencil_face(ds.stencil_frontface);
  pd.DepthStencilState.BackFace = stencil_face(ds.stencil_backface);
  pd.InputLayout = {layout.count ? layout.elements : nullptr, (UINT)layout.count};
  pd.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  for (i32 e = 0; e < layout.count; ++e)
    if (layout.elements[e].Format == DXGI_FORMAT_UNKNOWN)
      spdlog::error("vorn / render / dx12 / error / input element {} has DXGI_FORMAT_UNKNOWN\n", e);

  t = runtime::now();
  D3D12_GRAPHICS_PIPELINE_STATE_DESC v = pd;
  DXGI_FORMAT rtv[4] = {};
  i32 rtv_count = 0;
  u32 samples = 1;
  for (i32 index = 0; index < plan.pipelines; ++index) {
    const i32 p = plan.pass_of[index];
    const PassDesc& pass = passes.items[p];
    const char* pass_name = build->names.passes[p] ? build->names.passes[p] : text_or(pass.name, "<unknown>");
    if (index == 0 || plan.pass_of[index - 1] != p) {
      // The pass's targets and blending, shared by its topology variants.
      v = pd;
      u32 colors = std::min(pass.color_count, (u32)kPassColors);
      for (u32 k = 0; k < 8; ++k) {
        D3D12_RENDER_TARGET_BLEND_DESC& b = v.BlendState.RenderTarget[k];
        b = {};
        b.LogicOp = D3D12_LOGIC_OP_NOOP;
        b.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
        if (k >= colors || k >= 4) continue;
        const ColorTarget& c = info.blends[k].target;
        b.BlendEnable = c.blending != 0;
        b.SrcBlend = dx12_blend_factor(c.src_rgb);
        b.DestBlend = dx12_blend_factor(c.dest_rgb);
        b.BlendOp = (D3D12_BLEND_OP)(std::min(c.op_rgb, 4u) + 1);
        b.SrcBlendAlpha = dx12_blend_factor(c.src_alpha);
        b.DestBlendAlpha = dx12_blend_factor(c.dest_alpha);
        b.BlendOpAlpha = (D3D12_BLEND_OP)(std::min(c.op_alpha, 4u) + 1);
        b.RenderTargetWriteMask = dx12_write_mask(c.write_mask);
      }
      rtv_count = 0;
      for (u32 k = 0; k < colors; ++k)
        if (pass.colors[k].format != 0) rtv[rtv_count++] = dx12_format_of(pass.colors[k].format);
      v.NumRenderTargets = (UINT)rtv_count;
      for (i32 k = 0; k < rtv_count; ++k) {
        v.RTVFormats[k] = rtv[k];
        if (rtv[k] == DXGI_FORMAT_UNKNOWN)
          spdlog::error("vorn / render / dx12 / error / RTVFormats[{}] is UNKNOWN for active RT!\n", k);
      }
      v.DSVFormat = pass.depth.format ? dx12_format_of(pass.depth.format) : DXGI_FORMAT_UNKNOWN;
      const PassSamplesDX12 pass_samples = dx12_pass_samples(pass, colors);
      samples = pass_samples.count;
      v.SampleDesc = {samples, 0};
      v.RasterizerState.MultisampleEnable = pass_samples.multisample;
      spdlog::info("vorn / render / dx12 /   - pipeline for pass `{}`\n", pass_name);
    }
    const u32 topo = plan.topology_of[index];
    v.PrimitiveTopologyType = (D3D12_PRIMITIVE_TOPOLOGY_TYPE)topo;
    s.compat_keys[index] = make_compat_key(rtv, rtv_count, v.DSVFormat, samples);
    s.topologies[index] = topo;
    pipeline_calls.fetch_add(1);
    HRESULT hr = device->CreateGraphicsPipelineState(&v, IID_ID3D12PipelineState, (void**)&s.pipelines[index]);
    if (FAILED(hr)) {
      s.pipelines[index] = nullptr;
      spdlog::error("vorn / render / dx12 / error / CreateGraphicsPipelineState failed for pass `{}` topo={}: "
                    "hr={:#x} {}\n",
                    pass_name, topo, (u32)hr, hr_text(hr));
      continue;
    }
    spdlog::info("vorn / render / dx12 / created pipeline {} (topo={}) for pass `{}`\n", index, topo, pass_name);
    snprintf(name, sizeof name, "PSO:%.63s:topo%u", pass_name, topo);
    set_debug_name(s.pipelines[index], name);
  }
  build->pipelines_ms = ms_since(t);
  s.pipeline_count = plan.pipelines;
  s.valid = s.pipelines[0] != nullptr;
  build->pipelines = plan.pipelines;
  // A failed build keeps nothing: a publish of it leaves the live record as it is.
  if (!s.valid) release_record_objects(s);
}

void DeviceDX12::publish_render_state(RenderState state) {
  RenderStateDX12* live = render_state(state);
  if (!live) return;
  RenderStateDX12* s = vn::hash::get(staging, state, (RenderStateDX12*)nullptr);
  if (s) {
    vn::hash::remove(staging, state);
    if (s->valid && s->root_signature != live->root_signature) {
      // Frames in flight may still draw with the replaced objects.
      if (live->root_signature || live->pipelines[0]) {
        RenderStateDX12* old = new RenderStateDX12();
        memcpy(old->pipelines, live->pipelines, sizeof old->pipelines);
        old->root_signature = live->root_signature;
        defer_release([old] {
          release_record_objects(*old);
          delete old;
        });
      }
      u8 ready = live->ready;
      *live = *s;
      live->ready = ready;
    }
    delete s;
  }
  if (live->valid && !live->ready) live->ready = 1;
}

bool DeviceDX12::render_state_ready(RenderState state) {
  RenderStateDX12* s = render_state(state);
  return s && s->valid && s->ready;
}

i32 DeviceDX12::render_state_pipeline_count(RenderState state) {
  RenderStateDX12* s = render_state(state);
  return s ? s->pipeline_count : 0;
}

// ---------------------------------------------------------------------------
// Compute states and the immediate dispatch

void DeviceDX12::create_compute_state(RenderState* out, u64 key, const ZEDELibrary* library) {
  *out = 0;
  ID32 function = (ID32)(key >> 32);
  const ZEDEBackend* part =
      library ? vn::hash::get(library->backends, shader_backend_id, (ZEDEBackend*)nullptr) : nullptr;
  const char* lib_name = text_or(library ? library->id : 0, "<unknown>");
  if (!part) {
    spdlog::error("vorn / render / dx12 / error / failed to find backend `{}` in library `{}`\n",
                  text_or(shader_backend_id, "<unknown>"), lib_name);
    return;
  }
  const char* fn_name = text_or(function, "<unknown>");
  const ZEDEFunction* fn = find_function(part, function);
  if (!fn) {
    spdlog::error("vorn / render / dx12 / error / create_compute_state: function `{}` not found\n", fn_name);
    return;
  }
  if (!fn->code || fn->code_size <= 0) {
    spdlog::error("vorn / render / dx12 / error / create_compute_state: function `{}` has no bytecode\n", fn_name);
    return;
  }
  D3D12_SHADER_BYTECODE code{};
  if (!dx12_stage_bytes(fn, lib_name, fn_name, code, dxbc::kProgramCompute)) return;
  auto* s = new ComputeStateDX12();
  RootSignatureDX12 sig;
  dx12_root_layout(&fn, 1, true, fn_name, s->tables, sig);
  s->root_signature = dx12_create_root_signature(device, sig, "create_compute_state");
  if (!s->root_signature) {
    delete s;
    return;
  }
  char name[80];
  snprintf(name, sizeof name, "ComputeRootSig:%.63s", fn_name);
  set_debug_name(s->root_signature, name);
  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = s->root_signature;
  pd.CS = code;
  pipeline_calls.fetch_add(1);
  HRESULT hr = device->CreateComputePipelineState(&pd, IID_ID3D12PipelineState, (void**)&s->pipeline);
  if (FAILED(hr)) {
    spdlog::error("vorn / render / dx12 / error / CreateComputePipelineState failed for `{}`: {}\n", fn_name,
                  hr_text(hr));
    s->pipeline = nullptr;
    release_com(s->root_signature);
    delete s;
    return;
  }
  snprintf(name, sizeof name, "ComputePSO:%.63s", fn_name);
  set_debug_name(s->pipeline, name);
  spdlog::info("vorn / render / dx12 / created compute state for `{}`\n", fn_name);
  *out = parray<ComputeStateDX12*>::add(*compute_states, s);
}

u32 DeviceDX12::cached_compute_state(const ZEDELibrary* library, ID32 function) {
  u32 words[2] = {library ? library->id : 0, function};
  u64 key = core::hash_64(words, sizeof words);
  u32 handle = vn::hash::get(compute_cache, key, 0u);
  if (handle) return handle;
  // A state that cannot be made is not cached: the next call tries again.
  create_compute_state(&handle, (u64)function << 32, library);
  if (handle) vn::hash::set(compute_cache, key, handle);
  return handle;
}

void DeviceDX12::compute_dispatch(const ZEDELibrary* library, ID32 function, i32 x, i32 y, i32 z) {
  u32 handle = cached_compute_state(library, function);
  if (!handle) return;
  ComputeStateDX12* s = compute_state(handle);
  VORN_ASSERT_MSG(s != nullptr, "parray::valid(*this, i)");
  const UINT groups[kDX12GroupCounts] = {(UINT)std::max(x, 0), (UINT)std::max(y, 0), (UINT)std::max(z, 0)};
  submit_immediate([&](ID3D12GraphicsCommandList* list) {
    set_shader_heaps(list);
    list->SetPipelineState(s->pipeline);
    list->SetComputeRootSignature(s->root_signature);
    // Nothing binds inputs to a dispatch of its own: every table takes its null view.
    bind_fallbacks(list, s->tables, true);
    if (dispatch_binder) dispatch_binder(list);
    if (s->tables.constants_param >= 0)
      list->SetComputeRoot32BitConstants((UINT)s->tables.constants_param, kDX12GroupCounts, groups, 0);
    list->Dispatch(groups[0], groups[1], groups[2]);
    D3D12_RESOURCE_BARRIER b{};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    b.UAV.pResource = nullptr;
    list->ResourceBarrier(1, &b);
  });
}

// ---------------------------------------------------------------------------
// Sampler states

D3D12_SAMPLER_DESC dx12_sampler_desc(const SamplerDesc& desc) {
  auto address = [](u32 mode) {
    if (mode == 1) return D3D12_TEXTURE_ADDRESS_MODE_WRAP;
    if (mode == 2) return D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
    return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  };
  D3D12_SAMPLER_DESC d{};
  u32 filter = (desc.filter_min == 1 ? 0x10u : 0u) | (desc.filter_mag == 1 ? 0x4u : 0u) |
               (desc.filter_mip == 2 ? 0x1u : 0u) | (desc.compare == 1 ? 0x80u : 0u);
  d.Filter = (D3D12_FILTER)filter;
  d.AddressU = address(desc.wrap_u);
  d.AddressV = address(desc.wrap_v);
  d.AddressW = address(desc.wrap_w);
  d.MipLODBias = 0;
  d.MaxAnisotropy = 1;
  d.ComparisonFunc = desc.compare == 1 ? (D3D12_COMPARISON_FUNC)(std::min(desc.compare_function, 7u) + 1)
                                       : D3D12_COMPARISON_FUNC_ALWAYS;
  d.MinLOD = 0;
  // Without mip filtering only level 0 is sampled.
  d.MaxLOD = desc.filter_mip == 0 ? 0.0f : D3D12_FLOAT32_MAX;
  return d;
}

void DeviceDX12::create_sampler_state(SamplerState* out, const SamplerDesc& desc) {
  *out = 0;
  D3D12_SAMPLER_DESC d = dx12_sampler_desc(desc);
  D3D12_CPU_DESCRIPTOR_HANDLE cpu = alloc_sampler();
  if (!cpu.ptr) return;
  device->CreateSampler(&d, cpu);
  const u64 gpu = last_sampler_gpu_handle().ptr;
  if (D3D12_CPU_DESCRIPTOR_HANDLE staged = sampler_staging(gpu); staged.ptr) device->CreateSampler(&d, staged);
  *out = parray<u64>::add(*samplers, gpu);
}

// ---------------------------------------------------------------------------
// Mip generation

void DeviceDX12::image_generate_mipmaps(Image image) {
  if (!mipmap_library) {
    spdlog::trace("vorn / render / dx12 / image_generate_mipmaps: mipmap library not loaded yet\n");
    return;
  }
  ImageDX12* im = image_record(image);
  if (!im || !im->resource) return;
  DXGI_FORMAT format = dx12_format_of(im->desc.format);
  if (format == DXGI_FORMAT_UNKNOWN) return;
  u32 pf = im->desc.format;
  bool compressed = pf >= (u32)PixelFormat::bc1_rgba && pf <= (u32)PixelFormat::bc7_rgba_srgb;
  if (im->is_depth || pf == (u32)PixelFormat::rgba8Unorm_srgb || pf == (u32)PixelFormat::bgra8Unorm_srgb ||
      compressed) {
    spdlog::trace("vorn / render / dx12 / image_generate_mipmaps: depth/sRGB/compressed format not supported\n");
    return;
  }
  // The views below are of one 2D mip slice: arrays, cubes and 3D images are left as they are.
  if (im->desc.type != (u32)ImageType::image2D || im->desc.layers > 1) {
    spdlog::trace("vorn / render / dx12 / image_generate_mipmaps: only single-layer 2D images get mips\n");
    return;
  }
  D3D12_RESOURCE_DESC rd = im->resource->GetDesc();
  i32 levels = rd.MipLevels;
  if (levels < 2) {
    spdlog::warn("vorn / render / dx12 / image_generate_mipmaps: image `{}` has only {} mip level(s), skipping\n",
                 text_or(im->desc.id, "<unknown>"), levels);
    return;
  }
  constexpr ID32 kDownsample = 0xC6607046u;
  static_assert(core::id32("downsample_mip") == kDownsample);
  u32 handle = cached_compute_state(mipmap_library, kDownsample);
  if (!handle) {
    spdlog::error("vorn / render / dx12 / error / image_generate_mipmaps: failed to create downsample compute state\n");
    return;
  }
  ComputeStateDX12* cs = compute_state(handle);
  i32 src_param = -1, dst_param = -1;
  for (i32 i = 0; i < cs->tables.uav_count; ++i) {
    if ((u32)cs->tables.uav_bindings[i] == core::id32("p.src_mip")) src_param = cs->tables.uav_params[i];
    if ((u32)cs->tables.uav_bindings[i] == core::id32("p.dst_mip")) dst_param = cs->tables.uav_params[i];
  }
  if (src_param < 0 || dst_param < 0) {
    spdlog::error("vorn / render / dx12 / error / image_generate_mipmaps: could not find src_mip/dst_mip root params\n");
    return;
  }
  i32 steps = dx12_mip_steps(levels);
  struct Step {
    i32 slots[2];
    D3D12_GPU_DESCRIPTOR_HANDLE gpu[2];
    UINT groups[kDX12GroupCounts];
  };
  std::vector<Step> work((size_t)steps);
  for (Step& st : work) st.slots[0] = st.slots[1] = kNoSlot;
  auto free_slots = [this, &work] {
    for (const Step& st : work)
      for (i32 slot : st.slots) free_srv_slot(slot);
  };
  D3D12_GPU_DESCRIPTOR_HANDLE base = srv_heap->GetGPUDescriptorHandleForHeapStart();
  for (i32 j = 0; j < steps; ++j) {
    Step& st = work[(size_t)j];
    st.groups[0] = (UINT)((std::max(im->desc.width >> (j + 1), 1u) + 7) / 8);
    st.groups[1] = (UINT)((std::max(im->desc.height >> (j + 1), 1u) + 7) / 8);
    st.groups[2] = 1;
    for (i32 k = 0; k < 2; ++k) {
      st.slots[k] = alloc_srv_slot();
      if (st.slots[k] == kNoSlot) {
        // The heap's overflow line is written; nothing is recorded.
        free_slots();
        return;
      }
      D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
      uav.Format = format;
      uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
      uav.Texture2D.MipSlice = (UINT)(j + k);
      device->CreateUnorderedAccessView(im->resource, nullptr, &uav, cpu_handle(srv_heap, srv_increment, st.slots[k]));
      st.gpu[k] = {base.ptr + (u64)st.slots[k] * srv_increment};
    }
  }
  ID3D12Resource* resource = im->resource;
  u32 before = im->state;
  submit_immediate([&](ID3D12GraphicsCommandList* list) {
    transition(list, resource, before, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    set_shader_heaps(list);
    list->SetPipelineState(cs->pipeline);
    list->SetComputeRootSignature(cs->root_signature);
    for (const Step& st : work) {
      list->SetComputeRootDescriptorTable((UINT)src_param, st.gpu[0]);
      list->SetComputeRootDescriptorTable((UINT)dst_param, st.gpu[1]);
      if (cs->tables.constants_param >= 0)
        list->SetComputeRoot32BitConstants((UINT)cs->tables.constants_param, kDX12GroupCounts, st.groups, 0);
      list->Dispatch(st.groups[0], st.groups[1], 1);
      D3D12_RESOURCE_BARRIER b{};
      b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
      b.UAV.pResource = resource;
      list->ResourceBarrier(1, &b);
    }
    transition(list, resource, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON);
  });
  if (upload_open)
    upload_completions.push_back([this, work] {
      for (const Step& st : work)
        for (i32 slot : st.slots) free_srv_slot(slot);
    });
  else
    free_slots();
  im->state = D3D12_RESOURCE_STATE_COMMON;
  im->desc.levels = (u32)levels;
  spdlog::info("vorn / render / dx12 / image_generate_mipmaps: generated {} mips for image {}\n", levels, image);
}

// ---------------------------------------------------------------------------
// Teardown

void DeviceDX12::release_programs() {
  for (auto& e : staging) {
    RenderStateDX12* s = e.value;
    RenderStateDX12* live = render_state((RenderState)e.key);
    // A built staging record owns its objects; a plain copy of the live record does not.
    if (s->valid && (!live || s->root_signature != live->root_signature)) release_record_objects(*s);
    delete s;
  }
  vn::hash::clear(staging);
  vn::hash::clear(compute_cache);
  if (render_states) {
    for (RenderStateDX12* s : *render_states) {
      release_record_objects(*s);
      delete s;
    }
    parray<RenderStateDX12*>::reset(*render_states);
  }
  if (compute_states) {
    for (ComputeStateDX12* s : *compute_states) {
      release_com(s->pipeline);
      release_com(s->root_signature);
      delete s;
    }
    parray<ComputeStateDX12*>::reset(*compute_states);
  }
  if (samplers) parray<u64>::reset(*samplers);
}

}  // namespace vorn::render::backend
