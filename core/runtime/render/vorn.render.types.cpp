#include "core/runtime/render/vorn.render.types.h"

#include <cstring>

#include "core/runtime/core/vn/allocator.h"

namespace vorn::render {

namespace {

struct FormatRow {
  const char* name;
  i32 channels;
  i32 bytes;
  i32 block;        // block edge in pixels; 0 for per-pixel formats
  i32 block_bytes;  // bytes of one block
};

// One row per PixelFormat value, in enum order.
constexpr FormatRow kFormats[kPixelFormatCount] = {
    {"invalid", 0, 0, 0, 0},
    {"rgba8Unorm", 4, 4, 0, 0},
    {"rgba8Unorm_srgb", 4, 4, 0, 0},
    {"rgba8Snorm", 4, 4, 0, 0},
    {"rgba8Uint", 4, 4, 0, 0},
    {"rgba8Sint", 4, 4, 0, 0},
    {"rgba16Unorm", 4, 8, 0, 0},
    {"rgba16Snorm", 4, 8, 0, 0},
    {"rgba16Uint", 4, 8, 0, 0},
    {"rgba16Sint", 4, 8, 0, 0},
    {"rgba16Float", 4, 8, 0, 0},
    {"rgba32Uint", 4, 16, 0, 0},
    {"rgba32Sint", 4, 16, 0, 0},
    {"rgba32Float", 4, 16, 0, 0},
    {"r11g11b10Float", 3, 4, 0, 0},
    {"bgra8Unorm", 4, 4, 0, 0},
    {"bgra8Unorm_srgb", 4, 4, 0, 0},
    {"depth16Unorm", 0, 2, 0, 0},
    {"depth32Float", 0, 4, 0, 0},
    {"stencil8", 0, 0, 1, 1},
    {"depth24Unorm_stencil8", 0, 4, 0, 0},
    {"depth32Float_stencil8", 0, 8, 0, 0},
    {"bc1_rgba", 4, 0, 4, 8},
    {"bc1_rgba_srgb", 4, 0, 4, 8},
    {"bc3_rgba", 4, 0, 4, 16},
    {"bc3_rgba_srgb", 4, 0, 4, 16},
    {"bc4_r", 1, 0, 4, 8},
    {"bc5_rg", 2, 0, 4, 16},
    {"bc6h_uf16", 3, 0, 4, 16},
    {"bc6h_sf16", 3, 0, 4, 16},
    {"bc7_rgba", 4, 0, 4, 16},
    {"bc7_rgba_srgb", 4, 0, 4, 16},
    {"astc4x4_rgba", 4, 0, 4, 16},
    {"astc4x4_rgba_srgb", 4, 0, 4, 16},
    {"astc6x6_rgba", 4, 0, 6, 16},
    {"astc8x8_rgba", 4, 0, 8, 16},
    {"astc4x4_hdr", 4, 0, 4, 16},
    {"r8Unorm", 1, 1, 0, 0},
    {"r8Snorm", 1, 1, 0, 0},
    {"r8Uint", 1, 1, 0, 0},
    {"r8Sint", 1, 1, 0, 0},
    {"rg8Unorm", 2, 2, 0, 0},
    {"rg8Snorm", 2, 2, 0, 0},
    {"rg8Uint", 2, 2, 0, 0},
    {"rg8Sint", 2, 2, 0, 0},
    {"r16Uint", 1, 2, 0, 0},
    {"r16Sint", 1, 2, 0, 0},
    {"r16Float", 1, 2, 0, 0},
    {"rg16Uint", 2, 4, 0, 0},
    {"rg16Sint", 2, 4, 0, 0},
    {"rg16Float", 2, 4, 0, 0},
    {"r32Uint", 1, 4, 0, 0},
    {"r32Sint", 1, 4, 0, 0},
    {"r32Float", 1, 4, 0, 0},
    {"rg32Uint", 2, 8, 0, 0},
    {"rg32Sint", 2, 8, 0, 0},
    {"rg32Float", 2, 8, 0, 0},
};

constexpr const char* kImageTypes[] = {"invalid",   "image1D",          "image1DArray", "image2D",
                                       "image2DArray", "image2DMultisample", "imageCube",    "imageCubeArray",
                                       "image3D"};

constexpr const char* kCapabilities[] = {"subgroups",       "compute",       "shader_bitops",
                                         "indirect",        "indirect_count", "multi_draw_indirect",
                                         "texture_gather",  "shader_f16",    "shader_int64",
                                         "atomics_int64",   "vertex_writable_storage", "bindless",
                                         "async_render_state", "async_submit"};

struct NameValue {
  const char* name;
  u32 value;
};

constexpr NameValue kInputTypes[] = {
    {"bool", 1},    {"bool1", 1},   {"bool2", 2},   {"bool4", 3},       {"int", 4},         {"int1", 4},
    {"int2", 5},    {"int4", 6},    {"uint", 7},    {"uint1", 7},       {"uint2", 8},       {"uint4", 9},
    {"float", 10},  {"float1", 10}, {"float2", 11}, {"float4", 12},     {"mat4", 13},       {"float4x4", 13},
    {"image", 14},
    {"image1D", 14}, {"image1DArray", 14}, {"image2D", 14}, {"image2DArray", 14}, {"imageCube", 14},
    {"image3D", 14}, {"imageStorage", 14},
    // Array forms.
    {"bool[]", 1},  {"bool2[]", 2}, {"bool4[]", 3}, {"int[]", 4},       {"int1[]", 4},      {"int2[]", 5},
    {"int4[]", 6},  {"uint[]", 7},  {"uint1[]", 7}, {"uint2[]", 8},     {"uint4[]", 9},     {"float[]", 10},
    {"float2[]", 11}, {"float4[]", 12}, {"mat4[]", 13}, {"float4x4[]", 13}, {"image[]", 14},
};

constexpr NameValue kAttributeFormats[] = {
    {"bool1", 1},    {"bool2", 2},    {"bool3", 3},    {"bool4", 4},    {"int1", 5},    {"int2", 6},
    {"int3", 7},     {"int4", 8},     {"uint1", 9},    {"uint2", 10},   {"uint3", 11},  {"uint4", 12},
    {"float1", 13},  {"float", 13},   {"float2", 14},  {"float3", 15},  {"float4", 16}, {"double1", 17},
    {"double2", 18}, {"double3", 19}, {"double4", 20}, {"mat4", 21},
};

constexpr NameValue kCompares[] = {{"never", 0}, {"less", 1},      {"equal", 2},         {"less_equal", 3},
                                   {"greater", 4}, {"not_equal", 5}, {"greater_equal", 6}};

template <u64 N>
u32 lookup(const NameValue (&table)[N], ID32 id, u32 otherwise) {
  for (const NameValue& row : table)
    if (core::id32(row.name) == id) return row.value;
  return otherwise;
}

}  // namespace

const char* image_type_name(u32 type) {
  if (type == 0 || type > 8) return "invalid";
  return kImageTypes[type];
}

const char* pixel_format_name(u32 format) { return format < kPixelFormatCount ? kFormats[format].name : "unknown"; }

bool pixel_format_has_depth(u32 format) { return format < 22 && ((0x360000u >> format) & 1u) != 0; }

i32 pixel_format_channels(u32 format) { return format < kPixelFormatCount ? kFormats[format].channels : 0; }

i32 pixel_format_bytes(u32 format) { return format < kPixelFormatCount ? kFormats[format].bytes : 0; }

u64 pixel_format_data_size(u32 format, i32 width, i32 height) {
  if (width <= 0 || height <= 0 || format >= kPixelFormatCount) return 0;
  const FormatRow& row = kFormats[format];
  if (row.block > 0) {
    u64 bx = ((u64)width + (u64)row.block - 1) / (u64)row.block;
    u64 by = ((u64)height + (u64)row.block - 1) / (u64)row.block;
    return bx * by * (u64)row.block_bytes;
  }
  return (u64)width * (u64)height * (u64)row.bytes;
}

bool pixel_format_block(u32 format, u32* edge, u32* bytes) {
  if (format >= kPixelFormatCount || kFormats[format].block <= 0) return false;
  *edge = (u32)kFormats[format].block;
  *bytes = (u32)kFormats[format].block_bytes;
  return true;
}

PixelFormat pixel_format_from_name(const char* text) {
  if (!text) return PixelFormat::invalid;
  if (!*text) return PixelFormat::rgba8Unorm;
  PixelFormat f = pixel_format_from_id(core::hash_32(text, strlen(text)));
  return f == PixelFormat::invalid ? PixelFormat::rgba8Unorm : f;
}

PixelFormat pixel_format_from_id(ID32 id) {
  for (u32 i = 1; i < kPixelFormatCount; ++i)
    if (core::id32(kFormats[i].name) == id) return (PixelFormat)i;
  return PixelFormat::invalid;
}

bool is_capability(ID32 id) {
  if (id == 0) return false;
  for (const char* c : kCapabilities)
    if (core::id32(c) == id) return true;
  return false;
}

i32 material_input_type_size(MaterialInputType type) {
  switch (type) {
    case MaterialInputType::bool1:
    case MaterialInputType::int1:
    case MaterialInputType::uint1:
    case MaterialInputType::float1:
      return 4;
    case MaterialInputType::bool2:
    case MaterialInputType::int2:
    case MaterialInputType::uint2:
    case MaterialInputType::float2:
      return 8;
    case MaterialInputType::bool4:
    case MaterialInputType::int4:
    case MaterialInputType::uint4:
    case MaterialInputType::float4:
      return 16;
    case MaterialInputType::mat4:
      return 64;
    case MaterialInputType::image:
      return 12;
    default:
      return 0;
  }
}

MaterialInputType material_input_type_from_name(ID32 id) { return (MaterialInputType)lookup(kInputTypes, id, 0); }

u32 vertex_attribute_format_from_id(ID32 id) { return lookup(kAttributeFormats, id, 0); }

const char* vertex_attribute_format_name(u32 format) {
  for (const NameValue& row : kAttributeFormats)
    if (row.value == format) return row.name;
  return "none";
}

bool vertex_rate_is_instance(ID32 id) { return id == core::id32("instance"); }

u32 sampler_wrap_from_id(ID32 id) {
  if (id == core::id32("repeat")) return 1;
  if (id == core::id32("mirror_repeat")) return 2;
  return 0;
}

u32 sampler_filter_from_id(ID32 id) { return id == core::id32("linear") ? 1 : 0; }

u32 sampler_mip_filter_from_id(ID32 id) {
  if (id == core::id32("nearest")) return 1;
  if (id == core::id32("linear")) return 2;
  return 0;
}

u32 compare_function_from_id(ID32 id) { return lookup(kCompares, id, 7); }

// ---------------------------------------------------------------------------
// Shader library records

char* zede_text(vn::Allocator* a, const char* text) {
  u64 n = text ? strlen(text) : 0;
  char* out = (char*)VN_ALLOC_TAG(a, n + 1, 1, "define_zede_library");
  if (!out) return nullptr;
  if (n) memcpy(out, text, n);
  out[n] = 0;
  return out;
}

namespace {

void free_metas(vn::Allocator* a, vn::Array<ZEDEMeta>& metas) {
  for (ZEDEMeta& m : metas) {
    a->deallocate(m.name);
    a->deallocate(m.value);
  }
  vn::array::set_capacity(metas, 0);
}

}  // namespace

void zede_function_free(vn::Allocator* a, ZEDEFunction* fn) {
  if (!fn) return;
  for (ZEDEInput* input : fn->inputs) {
    if (!input) continue;
    for (auto& r : input->resources) {
      if (!r.value) continue;
      for (ZEDEResource& res : *r.value) {
        a->deallocate(res.type);
        a->deallocate(res.name);
        a->deallocate(res.container);
        a->deallocate(res.input);
        a->deallocate(res.target);
      }
      VN_DELETE(a, r.value);
    }
    a->deallocate(input->name);
    a->deallocate(input->type);
    VN_DELETE(a, input);
  }
  a->deallocate(fn->code);
  free_metas(a, fn->metas);
  VN_DELETE(a, fn);
}

void zede_backend_free(vn::Allocator* a, ZEDEBackend* backend) {
  if (!backend) return;
  for (auto& f : backend->functions) zede_function_free(a, f.value);
  VN_DELETE(a, backend);
}

void zede_library_free(vn::Allocator* a, ZEDELibrary* library) {
  if (!library) return;
  if (library->region) {
    vn::Allocator* region = library->region;  // holds the library record too
    VN_DELETE(a, region);
    return;
  }
  for (auto& b : library->backends) zede_backend_free(a, b.value);
  for (ZEDEInputBlock* block : library->input_blocks) {
    if (!block) continue;
    for (auto& g : block->fields) {
      if (!g.value) continue;
      for (ZEDEBlockField* field : *g.value) {
        if (!field) continue;
        a->deallocate(field->type);
        a->deallocate(field->name);
        free_metas(a, field->metas);
        VN_DELETE(a, field);
      }
      VN_DELETE(a, g.value);
    }
    a->deallocate(block->name);
    free_metas(a, block->metas);
    VN_DELETE(a, block);
  }
  VN_DELETE(a, library);
}

}  // namespace vorn::render
