#pragma once

// Material input blocks, material bases and compute definitions of the render core.
//
// A material input block is one shader input block of a library backed by one input buffer
// whose values many materials share ("VORNMATb" files). A material basis is a named pipeline
// template: shader stages, fixed-function state, a vertex format, the material inputs its
// shaders read with their defaults, the shared blocks it binds and the render state the
// device builds for it (inline, or as a job on a task worker). A compute definition binds a
// name to one compute function and its input-buffer slots. Main thread only, except the
// device build of a queued basis.

#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

// Built-in blocks that never take a material input or slot.
constexpr ID32 kBlockDraw = core::id32("Draw");
constexpr ID32 kBlockView = core::id32("View");
constexpr ID32 kBlockFrame = core::id32("Frame");
constexpr ID32 kBlockInstanceMap = core::id32("InstanceMap");
// Material input-buffer slots start here (0 to 2 are the draw, view and frame constants).
constexpr u32 kFirstMaterialSlot = 3;
// Settings of the render core's bases (integers; the async one is in vorn.render.h).
constexpr ID32 kSettingShaderBackend = core::id32("engine.render.shader_backend");
constexpr ID32 kSettingBasisAsyncLog = core::id32("engine.render.basis_async_log");

// ---------------------------------------------------------------------------
// Material input blocks

struct MaterialInputBlockData {
  ID32 name;
  ID32 input_type;
  ID32 library;
  ID32 input;
  InputBuffer buffer;
  vn::Array<MaterialInput> inputs;
};

// Reads a "VORNMATb" file of `length` bytes as the block `id`. A file that does not read whole
// defines nothing and writes one error line. A block of that name is replaced behind its handle
// (its input buffer is kept when the library, type and input are unchanged). False when refused.
bool define_material_input_block(ID32 id, const u8* bytes, u64 length);
MaterialInputBlock get_material_input_block(ID32 name);
bool has_material_input_block(ID32 name);
// The record behind a live handle, null otherwise.
const MaterialInputBlockData* material_input_block(MaterialInputBlock block);

// ---------------------------------------------------------------------------
// Material bases

struct BasisSlot {
  InputBuffer buffer;  // the shared block's buffer, else 0 (each material makes its own)
  u32 slot;
  u32 reserved;
};
struct BasisBinding {
  u32 shared;
  ID32 block_type;
  ID32 library;
  ID32 input;
  u32 buffer_kind;
};
// Where a field of a non-shared material-slot input lives.
struct BasisField {
  ID32 block_type;
  ID32 library;
  ID32 input;
};

struct BasisData {
  u32 index = 0;
  ID32 name = 0;
  backend::RenderState state = 0;
  backend::DepthStencilState depth_stencil{};
  ID32 vertex_format = 0;
  backend::StageFunction fragment, vertex, geometry;  // functions as found (".instanced" variants)
  backend::DepthStencilDesc depth{};                    // bias, depth and stencil of the description
  backend::ColorTarget targets[4];
  f32 blend_color[4] = {0, 0, 0, 0};
  u32 cull = 0, winding = 1, instanced = 1;
  u32 primitive_count = 1;
  u32 primitives[backend::kBasisPrimitives] = {3, 3, 3};
  vn::Array<ID32> layers;
  vn::Array<MaterialInput> inputs;  // each owns its values
  vn::Array<MaterialInputBlock> blocks;
  vn::Array<backend::ReplacePair> replace;
  vn::Array<backend::ReplacePair> alts;
  ID32 alt_of = 0;
  vn::Array<ID32> pass_usage;
  vn::Array<BasisSlot> slots;
  vn::Array<BasisBinding> bindings;
  vn::Hash<BasisField> fields;
  void* instancing = nullptr;  // instancing::InstancedBasis, owned; null when nothing is instanced
  bool state_ready = false;

  explicit BasisData(vn::Allocator* a)
      : layers(a, 4), inputs(a, 8), blocks(a, 4), replace(a, 4), alts(a, 4), pass_usage(a, 4), slots(a, 4),
        bindings(a, 4), fields(a) {}
};

// The shader backend whose library sections bases and computes use: the setting (default
// "glsl.450"), replaced by the section of a device that compiles another language.
ID32 shader_backend();

// A stage function of a library section: with `instanced` (and the renderer's instanced-variants
// switch) the name followed by ".instanced" when the section has it, else the name itself.
// Writes the name used; null when none.
const ZEDEFunction* find_stage_function(const ZEDEBackend* section, ID32 function, bool instanced, ID32* used);

// Defines or redefines a basis. Everything that can refuse it (no name, a missing library,
// backend section or stage function, more than 128 unique inputs, an unregistered vertex
// format) is checked first; a refusal writes its error line and changes nothing (a basis of
// that name stays as it was). A redefinition keeps the handle and the render state handle.
// Returns the handle, 0 when refused.
MaterialBasis define_basis(ID32 name, const backend::RenderStateDesc& desc, bool async);
// Always builds inline.
MaterialBasis define_basis_from(ID32 name, const backend::RenderStateDesc& desc);
// False with an error line when no basis has that name.
bool undefine_basis(ID32 name);
MaterialBasis get_basis(ID32 name);
// The record of a live handle, null otherwise.
BasisData* basis_data(MaterialBasis basis);
namespace material {
// The derived basis of an alt, else the base (warned when the alt is unknown).
MaterialBasis alt_of(ID32 basis, ID32 alt);
}  // namespace material
// Logs every material input of a basis (name, type, count, values) at info level.
void dump_basis_inputs(const char* label, MaterialBasis basis);

// Rebuilds the render state of every basis whose stages use `library`; waits for queued builds
// first. Returns the number rebuilt.
i32 reload_shader_library(ID32 library);
// Builds one render state again from the device's stored description.
bool rebuild_render_state(backend::RenderState state);

// Readiness and fallback.
bool basis_ready(MaterialBasis basis);
bool vertex_format_feeds(const VertexFormat& reader, const VertexFormat& source);
MaterialBasis basis_fallback_for(Renderer* render, MaterialBasis basis);
void basis_state_desc(const BasisData& record, backend::RenderStateDesc& out);

// Shader defaults ("#default" metas of input block fields).
const char* find_default_meta(const ZEDELibrary* vertex, const ZEDELibrary* fragment, const ZEDELibrary* geometry,
                              ID32 block, ID32 field);
// Values of a default text: 0 to 4.
i32 parse_default_list(const char* text, f64 out[4]);
// True when the text fits the type (one value or exactly the component count); writes the element.
bool default_from_meta(MaterialInputType type, const char* text, u8* element);

// ---------------------------------------------------------------------------
// Basis builds

// Builds queued and not yet completed on a worker.
i32 basis_in_flight();
// Queued builds not yet published on the main thread: in flight, or finished on a worker and
// waiting for the next poll.
i32 basis_unpublished();
// Publishes every completed build (main thread); once per frame and inside every wait.
void basis_poll();
// Waits until no build is in flight, publishing as they complete.
void basis_wait_all();
// True while a build of that state is queued or waits to be published.
bool basis_state_pending(backend::RenderState state);
void basis_wait_state(backend::RenderState state);

// ---------------------------------------------------------------------------
// Compute definitions

struct ComputeData {
  u32 reserved = 0;
  ID32 library = 0;
  ID32 function = 0;
  backend::RenderState state = 0;
  vn::Array<MaterialInputBlock> blocks;
  vn::Array<BasisSlot> slots;
  vn::Array<BasisBinding> bindings;
  explicit ComputeData(vn::Allocator* a) : blocks(a, 4), slots(a, 4), bindings(a, 4) {}
};

// Defines (or replaces) a compute; false with an error line when the library, its section or
// the function is missing, or the function has more than 128 unique inputs.
bool define_compute(ID32 name, u64 library_function, const vn::Array<MaterialInputBlock>* shared);
bool undefine_compute(ID32 name);
const ComputeData* compute_data(ID32 name);

}  // namespace vorn::render
