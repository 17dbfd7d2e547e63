#pragma once

// Plain render types shared by the render core, the backend devices and their users:
// handles, pixel formats and their properties, material input types, the registry records
// (vertex formats, sampler states, passes), input bindings, sort items and the loaded
// shader-library records. Every lookup table of names lives in vorn.render.types.cpp.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::render {

using VertexBuffer = u32;
using IndexBuffer = u32;
using Image = u32;
using InputBuffer = u32;
using RenderPath = u32;
using Material = u32;
using MaterialBasis = u32;
using MaterialInputBlock = u32;
using Geometry = u32;
using RenderSet = u32;

enum class PixelFormat : u32 {
  invalid = 0,
  rgba8Unorm,
  rgba8Unorm_srgb,
  rgba8Snorm,
  rgba8Uint,
  rgba8Sint,
  rgba16Unorm,
  rgba16Snorm,
  rgba16Uint,
  rgba16Sint,
  rgba16Float,
  rgba32Uint,
  rgba32Sint,
  rgba32Float,
  r11g11b10Float,
  bgra8Unorm,
  bgra8Unorm_srgb,
  depth16Unorm,
  depth32Float,
  stencil8,
  depth24Unorm_stencil8,
  depth32Float_stencil8,
  bc1_rgba,
  bc1_rgba_srgb,
  bc3_rgba,
  bc3_rgba_srgb,
  bc4_r,
  bc5_rg,
  bc6h_uf16,
  bc6h_sf16,
  bc7_rgba,
  bc7_rgba_srgb,
  astc4x4_rgba,
  astc4x4_rgba_srgb,
  astc6x6_rgba,
  astc8x8_rgba,
  astc4x4_hdr,
  r8Unorm,
  r8Snorm,
  r8Uint,
  r8Sint,
  rg8Unorm,
  rg8Snorm,
  rg8Uint,
  rg8Sint,
  r16Uint,
  r16Sint,
  r16Float,
  rg16Uint,
  rg16Sint,
  rg16Float,
  r32Uint,
  r32Sint,
  r32Float,
  rg32Uint,
  rg32Sint,
  rg32Float,
};
constexpr u32 kPixelFormatCount = 57;

enum class ImageType : u32 {
  invalid = 0,
  image1D,
  image1DArray,
  image2D,
  image2DArray,
  image2DMultisample,
  imageCube,
  imageCubeArray,
  image3D,
};

enum class MaterialInputType : u32 {
  invalid = 0,
  bool1,
  bool2,
  bool4,
  int1,
  int2,
  int4,
  uint1,
  uint2,
  uint4,
  float1,
  float2,
  float4,
  mat4,
  image,
};

namespace BufferUsage {
constexpr u32 gpu = 1;
constexpr u32 vertex = 2;
constexpr u32 index = 4;
constexpr u32 indirect = 8;
constexpr u32 uniform = 16;
constexpr u32 storage = 32;
}  // namespace BufferUsage

enum CompareFunction : u32 { kNever = 0, kLess, kEqual, kLessEqual, kGreater, kNotEqual, kGreaterEqual, kAlways };
enum class CullMode : u32 { none = 0, front = 1, back = 2 };
enum class Winding : u32 { cw = 0, ccw = 1 };
enum class PrimitiveType : u32 { points = 0, lines, line_strip, triangles, triangle_strip };
enum class LoadAction : u32 { dont_care = 0, load = 1, clear = 2 };
enum class StoreAction : u32 { dont_care = 0, store = 1, resolve = 2, resolve_and_keep = 3 };
enum class SortType : u32 { front_to_back = 0, back_to_front, sort_by_z, sort_by_z_reverse, none };

// Eleven u32; the last one is set only for images read from a file.
struct ImageDesc {
  ID32 id = core::id32("Image");
  u32 type = 0;
  u32 format = 0;
  u32 width = 1;
  u32 height = 1;
  u32 depth = 1;
  u32 levels = 1;
  u32 layers = 1;
  u32 samples = 1;
  u32 usage = 0;
  u32 file_flags = 0;
};
static_assert(sizeof(ImageDesc) == 44);

// ---------------------------------------------------------------------------
// Registry records

constexpr i32 kVertexAttributes = 16;
constexpr i32 kVertexStrides = 16;
constexpr i32 kPassColors = 4;
constexpr i32 kPassUsageLimit = 16;

struct VertexAttribute {
  ID32 name;
  u32 format;  // 0 marks an empty entry
  u32 offset;
  u32 buffer;
  u32 rate;
};

struct VertexFormat {
  VertexAttribute attributes[kVertexAttributes];
  i16 strides[kVertexStrides];
};
static_assert(sizeof(VertexFormat) == 16 * 20 + 32);

struct SamplerStateDesc {
  ID32 name;
  u32 wrap_u, wrap_v, wrap_w;
  u32 filter_min, filter_mag, filter_mip;
  u32 compare;
  u32 compare_function;
};
static_assert(sizeof(SamplerStateDesc) == 36);

struct PassTarget {
  u32 format;  // a PixelFormat
  u32 samples;
};

struct PassDesc {
  ID32 name;
  u32 valid;
  u32 primary;
  u32 on_demand;
  u32 color_count;
  PassTarget colors[kPassColors];
  PassTarget depth;
  PassTarget stencil;
};
static_assert(sizeof(PassDesc) == 17 * 4);

// One entry of a set-input-buffers list. binding ~0 (-1) is unbound; count 0 binds from
// index to the end.
struct InputBinding {
  InputBuffer buffer;
  u32 binding;
  u32 index;
  u32 count;
};
static_assert(sizeof(InputBinding) == 16);
constexpr u32 kUnbound = 0xffffffffu;

// What the render core hands the device when it creates an input buffer.
struct InputBufferDesc {
  u32 reserved;
  ID32 library;
  ID32 block;
  ID32 input;
  u32 count;
  u32 usage;
};

// One named material input: a value a shader reads from a material or a shared block.
// Elements are 32-bit words, components in order; mat4 is 16 floats, column 0 first; an
// image element is three u32 (image handle, sampler-state handle, image type id).
struct MaterialInput {
  ID32 name = 0;
  InputBuffer buffer = 0;  // 0 while the value lives on the CPU only
  ID32 field = 0;          // 0: the same as name
  u32 entry = 0;           // the buffer row that holds it
  MaterialInputType type = MaterialInputType::invalid;
  u32 element_size = 0;
  i32 count = 0;          // 0 and 1 both mean one element
  u8* values = nullptr;   // element_size x max(count, 1) bytes, owned by the record's owner
};
// Unique shader inputs per basis; inputs of a block or a basis description.
constexpr u32 kMaterialInputs = 128;
// Elements a material input holds (a count below 1 holds one).
inline u32 material_input_elements(const MaterialInput& in) { return in.count > 1 ? (u32)in.count : 1u; }

struct Bounds {
  float center[3];
  float radius[3];
};

struct DrawSortItem {
  u64 key;
  u32 state;
  Material material;
  u64 group;
  float z;
  Geometry geometry;
};

// ---------------------------------------------------------------------------
// Loaded shader libraries (filled by the shader-library loader; freed by the render core)

struct ZEDEMeta {
  char* name;
  char* value;
  ID32 name_id;
};

struct ZEDEBlockField {
  char* type;
  char* name;
  i32 array;
  vn::Array<ZEDEMeta> metas;
  ID32 name_id;
};

struct ZEDEInputBlock {
  char* name;
  vn::Array<ZEDEMeta> metas;
  // Field groups by the id of the group name ("Uniform", "ImageSampler", ...).
  vn::Hash<vn::Array<ZEDEBlockField*>*> fields;
  ID32 name_id;
};

struct ZEDEResource {
  char* type;
  char* name;
  char* container;
  char* input;
  char* target;
  i32 array, binding, access, reserved;
  ID32 input_id;
};

struct ZEDEInput {
  char* name;
  char* type;
  i32 is_buffer;
  i32 binding;
  ID32 library_id;
  ID32 name_id;
  ID32 type_id;
  u8 rate;
  bool instanced;
  vn::Hash<vn::Array<ZEDEResource>*> resources;
};

struct ZEDEFunction {
  ID32 name_id;
  vn::Array<ZEDEInput*> inputs;
  char* code;
  i32 code_size;
  vn::Array<ZEDEMeta> metas;
};

struct ZEDEBackend {
  ID32 name_id;
  vn::Hash<ZEDEFunction*> functions;
};
// The back end's function of that name, or null (also for no back end).
inline const ZEDEFunction* find_function(const ZEDEBackend* part, ID32 function) {
  return part ? vn::hash::get(part->functions, function, (ZEDEFunction*)nullptr) : nullptr;
}

struct ZEDELibrary {
  ID32 id;
  vn::Hash<ZEDEBackend*> backends;
  vn::Array<ZEDEInputBlock*> input_blocks;
  // A library read from a file keeps every record and text (itself included) in this region,
  // taken from the allocator it was read with and freed whole; null for one built record by record.
  vn::Allocator* region;
};

// Frees a library and everything below it; every record and text came from `a`, or from the
// library's region, which came from `a`.
void zede_library_free(vn::Allocator* a, ZEDELibrary* library);
// Frees one backend section, or one function, with everything below it (null: nothing).
void zede_backend_free(vn::Allocator* a, ZEDEBackend* backend);
void zede_function_free(vn::Allocator* a, ZEDEFunction* fn);
// A copy of a text with a closing zero, from `a`.
char* zede_text(vn::Allocator* a, const char* text);

// ---------------------------------------------------------------------------
// Names and properties

const char* image_type_name(u32 type);
const char* pixel_format_name(u32 format);
bool pixel_format_has_depth(u32 format);
i32 pixel_format_channels(u32 format);
i32 pixel_format_bytes(u32 format);
u64 pixel_format_data_size(u32 format, i32 width, i32 height);
// Block edge and bytes of one block of a block-compressed format; false for any other format.
bool pixel_format_block(u32 format, u32* edge, u32* bytes);
PixelFormat pixel_format_from_name(const char* text);
PixelFormat pixel_format_from_id(ID32 id);

// The fourteen device capability ids.
bool is_capability(ID32 id);

// Byte sizes of a material input type: one element, and one element as packed by scripts.
i32 material_input_type_size(MaterialInputType type);
MaterialInputType material_input_type_from_name(ID32 id);

// Keyword tables of the render definition files.
u32 vertex_attribute_format_from_id(ID32 id);
// The name of a vertex value type (1 "bool1" to 21 "mat4"), "none" for any other value.
const char* vertex_attribute_format_name(u32 format);
bool vertex_rate_is_instance(ID32 id);
u32 sampler_wrap_from_id(ID32 id);
u32 sampler_filter_from_id(ID32 id);
u32 sampler_mip_filter_from_id(ID32 id);
u32 compare_function_from_id(ID32 id);

// A 4x4 matrix, column-major.
struct float4x4 {
  float m[4][4];  // m[column][row]
};

}  // namespace vorn::render
