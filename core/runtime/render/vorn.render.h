#pragma once

// The render core: the one renderer record and its lifetime, its named registries and the
// render data file, input buffers, constant rings and projections, images, named resources
// and render paths, and the draw-order helpers. Main thread only.
//
// Start-up: the runtime creates the device, then `init` (record, queues, fixed buffers),
// then `ready` once the window and assets are up (fallback images, default path, constant
// rings), and `shutdown` before the device goes.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/render/vorn.render.view.h"

namespace vorn::skeletal {
struct Skeleton;
}

namespace vorn::render {

// Setting keys read by the render core.
constexpr ID32 kSettingPassFullDrawConstants = core::id32("engine.render.pass_full_draw_constants");
constexpr ID32 kSettingInstancedVariants = core::id32("engine.render.instanced_variants");
constexpr ID32 kSettingInstancingTrace = core::id32("engine.render.debug.instancing");
constexpr ID32 kSettingInstancingBatching = core::id32("engine.render.instancing.batching");
constexpr ID32 kSettingBasisAsync = core::id32("engine.render.basis_async");
constexpr ID32 kSettingBasisTiming = core::id32("engine.render.debug.basis_timing");
constexpr ID32 kSettingBasisTimingSlowMs = core::id32("engine.render.debug.basis_timing_slow_ms");
constexpr ID32 kSettingDrawConstantsRows = core::id32("engine.render.draw_constants_rows");
constexpr ID32 kSettingReverseDepth = core::id32("engine.world.camera.reverse_z");
// The engine's built-in shader library (Draw, View and Frame blocks). It ships in two forms that
// differ only in `input Draw`: "vorn: shader/builtin" with the 64-byte draw constants and
// "vorn: shader/builtin_full" with the 192-byte ones; the renderer keeps the form its
// pass_full_draw_constants setting writes under kBuiltinLibrary (see library_table_id).
constexpr ID32 kBuiltinLibrary = core::id32("vorn: shader/builtin");
constexpr ID32 kBuiltinFullLibrary = core::id32("vorn: shader/builtin_full");
constexpr ID32 kFallbackBasis = core::id32("vorn: material_basis/fallback.float4");

struct BasisData;
struct MaterialInputBlockData;
struct ComputeData;
struct MaterialData;
struct GeometryData;
struct VerticesData;
struct SetData;
namespace instancing {
struct Group;
struct Ref;
}  // namespace instancing
struct AtlasData;
struct FontFaceRecord;
struct FontRecord;
struct TextData;
struct TextStyle;
struct TextAttr;
struct ClipData;
struct SkinData;
struct RetargetMapData;
struct RetargetTable;
struct SkeletonConstraintsData;
struct PoseData;
struct PoseGraphData;
struct PoseNodeData;
struct PoseNodeDef;
struct MeshData;

struct PassUsage {
  ID32 pass;
  ID32 basis;
};

struct InputOrigin {
  ID32 library;
  ID32 block;
  ID32 input;
};

// ---------------------------------------------------------------------------
// Render layers and paths

struct AttachmentColor {
  u32 target_name, target, resolve_name, resolve;
  f32 clear[4];
  u32 load_action, store_action;
  i32 mip, slice, extra;
};
struct AttachmentDepth {
  u32 target_name, target, resolve_name, resolve, extra0;
  f64 clear;
  u32 load_action, store_action;
  i32 mip, slice, extra;
};
struct AttachmentStencil {
  u32 target_name, target, resolve_name, resolve, extra0;
  u32 clear;
  u32 load_action, store_action;
  i32 mip, slice, extra;
};
struct PassDest {
  f32 region[4];
  AttachmentColor color[4];
  AttachmentDepth depth;
  AttachmentStencil stencil;
};
struct RenderLayerDesc {
  u32 label;
  u32 sort;
  u32 material_override;
  u32 tag;
  PassDest dest;
};

// The pass layer: one material drawn over a whole pass.
struct PassLayerDesc {
  u32 label;
  u32 material;
  PassDest dest;
};

// One input of a compute definition (named by three keys) and the buffer or image bound to it.
struct ComputeLayerBinding {
  u32 key0, key1, key2;
  u32 handle;
};
constexpr i32 kComputeLayerBindings = 128;
struct ComputeLayerDesc {
  u32 encoder_id;
  u32 label;
  u32 compute;
  u32 groups[3];
  i32 binding_count;
  ComputeLayerBinding bindings[kComputeLayerBindings];
};

// One gathered item of a render layer.
struct DrawItem {
  u64 depth_key;  // order-preserving view depth of the bounds centre; larger is farther
  u32 basis_index;
  Material material;
  instancing::Group* group;  // set when the geometry draws instanced
  f32 z;                     // world translation z
  Geometry geometry;
};

// What the gather reads of a geometry, kept densely beside the geometry pool (entry i belongs
// to the pool's dense position i) and refreshed wherever those fields change.
struct GeometryDrawRecord {
  f32 centre[4];  // the world matrix applied to the local bounds centre (w included)
  f32 z;          // world translation z
  u32 flags;      // kGeometryDrawOwnLayers, kGeometryDrawInstanced
};
constexpr u32 kGeometryDrawOwnLayers = 1;  // an own include or exclude list
constexpr u32 kGeometryDrawInstanced = 2;  // attached to instancing

struct PathLayer;
// A layer's encoder: (queue, layer, view); the compute encoder ignores the view.
using LayerSubmitFn = void (*)(backend::Queue* queue, PathLayer* layer, const RenderViewData* view);

constexpr ID32 kLayerKindRender = core::id32("render");
constexpr ID32 kLayerKindPass = core::id32("pass");
constexpr ID32 kLayerKindCompute = core::id32("compute");

struct PathLayer {
  ID32 id;     // the layer's name within its path
  ID32 label;  // render and pass layers: the description's label
  ID32 kind;   // kLayerKind*
  void* desc;  // owned copy of the kind's description
  LayerSubmitFn submit;
  vn::Array<ID32> include;  // render layers only
  vn::Array<ID32> exclude;
  vn::Array<DrawItem> items;  // gathered for the submission under way
};

struct RenderPathRecord {
  vn::Array<PathLayer*> layers;  // in submission order
};

// ---------------------------------------------------------------------------
// The renderer record

struct RenderConstants;

struct Renderer {
  backend::Device* device = nullptr;
  vn::Allocator* _allocator = nullptr;
  backend::Queue* _frame_queue = nullptr;
  backend::Queue* _pending_queue = nullptr;
  VertexBuffer _zero_buffer = 0;
  u32 _zero_buffer_size = 0;
  // The full-screen triangle's buffers and the backbuffer's size at init, this device's own.
  VertexBuffer _fullscreen_positions = 0;
  VertexBuffer _fullscreen_uvs = 0;
  i32 _screen[2] = {0, 0};
  // The constant rings (draw, view, frame) and their input bindings, made at ready.
  RenderConstants* _constants = nullptr;
  // This renderer counts among the users of the frame's tick hooks.
  bool _ticks_hooked = false;
  Image _white = 0;
  Image _zero = 0;
  Image _gradient_atlas = 0;
  Material _fallback_material = 0;
  vn::Array<Image> _images;
  vn::Hash<ZEDELibrary*> _libs;
  vn::Hash<VertexFormat> _vertex_formats;
  vn::Hash<PassDesc> _render_data_pass;
  vn::Hash<SamplerStateDesc> _sampler_states;
  vn::Hash<u32> _sampler_handles;
  vn::Array<PassUsage> _pass_usages;
  vn::Hash<u32> _resources;
  vn::Hash<MaterialBasis> _basis_names;
  vn::Hash<MaterialInputBlock> _mat_block_names;
  vn::Hash<u32> _input_buffer_usage;
  vn::Hash<InputOrigin> _input_buffer_origin;
  vn::Hash<backend::DepthStencilDesc> _basis_depth_stencil;
  parray<RenderPathRecord*> _paths;
  parray<FrustumPlanes> _frusta;
  parray<RenderViewData> _views;  // vorn.render.view.h
  parray<BasisData*> _bases;
  parray<MaterialInputBlockData*> _mat_blocks;
  parray<MaterialData*> _materials;
  vn::Hash<ComputeData*> _computes;
  parray<GeometryData*> _geo;
  vn::Array<GeometryDrawRecord> _geo_draw;  // beside _geo (vorn.render.geometry.cpp)
  // Records of destroyed geometries and their instancing refs, reset, for the next creates.
  vn::Array<GeometryData*> _geo_spare;
  vn::Array<instancing::Ref*> _ref_spare;
  parray<VerticesData*> _vertices;
  parray<ViewMetricsData> _view_metrics;  // vorn.render.view.h
  parray<SetData*> _sets;
  vn::Array<RenderSet> _sets_queued;   // sets whose tree waits for the next sync
  vn::Array<RenderSet> _sets_changed;  // sets whose change block holds unsent rows
  parray<AtlasData*> _atlases;
  parray<FontFaceRecord*> _faces;
  parray<FontRecord*> _font;
  // Raised by the font face, font and text style loaders, effect registration and basis
  // redefinitions; text lays out again when it changes.
  u32 _text_epoch = 0;
  u32 _text_palette_epoch = 0;  // the palette epoch the texts were last committed for
  u8 _text_palette_marked = 0;  // the palette listener marked texts for the next tick
  // Text objects, text styles, effect presets (id -> runs) and effect definitions (id -> asset).
  parray<TextData*> _texts;
  parray<TextStyle*> _text_styles;
  vn::Hash<vn::Array<TextAttr>*> _text_effects;
  vn::Hash<u32> _text_effect_defs;
  // Skeletal animation (vorn.render.skeleton.h): retarget tables by (a << 32) | b, constraint
  // sets by skeleton, pose node kinds by kind id.
  parray<skeletal::Skeleton*> _skeletons;
  parray<ClipData*> _clips;
  parray<SkinData*> _skins;
  parray<RetargetMapData*> _retarget_maps;
  vn::Hash<RetargetTable*> _retarget_tables;
  parray<SkeletonConstraintsData*> _skeleton_constraints;
  vn::Hash<u32> _constraints_by_skeleton;
  parray<PoseData*> _poses;
  parray<PoseGraphData*> _pose_graphs;
  parray<PoseNodeData*> _pose_nodes;
  vn::Hash<PoseNodeDef*> _pose_node_defs;
  parray<MeshData*> _meshes;  // vorn.render.mesh.h
  void* _freetype = nullptr;
  RenderSet _default_set = 0;
  RenderPath _default_path = 0;
  u32 _default_draw = 0;
  bool _pass_full_draw_constants = false;
  bool _instanced_variants = true;
  vn::Hash<u32> _report_limits;  // limited reports of layer encoding: key -> count made

  Renderer(backend::Device* device, vn::Allocator* allocator);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
};

Renderer* init(backend::Device* device);
// Whether renderers made from now on track their allocator (each live allocation named by its
// call site, resolved from its call stack). Off by default: resolving the stacks of a start-up's
// allocations costs most of a second. Global tracking (VORN_MEMORY_TRACK) covers it as well.
void set_track_allocations(bool on);
void ready(Renderer* render);
void shutdown(Renderer* render);

// The renderer the runtime started (set by init's caller), null when none.
Renderer* current();
void set_current(Renderer* render);
vn::Allocator* allocator();
// The device's capability answer; false without a renderer.
bool supports(ID32 capability);
// The current renderer's width and height in pixels, copied from its device at init (0 x 0
// without a renderer).
const i32* screen_size();
// The current renderer's two full-screen triangle buffers (positions, texture coordinates), 0
// when none.
VertexBuffer fullscreen_positions();
VertexBuffer fullscreen_uvs();

// Blocks until the render-submit worker (when one runs) has finished its queue.
void wait_submit_idle();
// Publishes finished basis builds until none is pending.
void basis_wait();
u32 basis_pending_count();
// The per-worker allocators of asynchronous basis builds (one per task thread plus one).
u32 basis_worker_allocators();
i32 basis_async_mode();
i32 basis_log_level();
double basis_log_threshold_ms();

// ---------------------------------------------------------------------------
// Registries and the render data file

void define_vertex_format(ID32 name, const VertexFormat& format);
void undefine_vertex_format(ID32 name);
VertexFormat get_vertex_format(ID32 name);
void define_sampler_state(ID32 name, const SamplerStateDesc& desc);
u32 get_sampler_state(ID32 name);
// Undefining a sampler state or pass that is not defined is refused with an error line.
void undefine_sampler_state(ID32 name);
void define_pass(ID32 name, const PassDesc& desc);
PassDesc get_pass(ID32 name);
void undefine_pass(ID32 name);
// An undefined name is refused with an error line.
void undefine_resource(ID32 name);
// Reads a render data file of `length` bytes; false (nothing registered) for a wrong magic,
// counts above the fixed limits or a file that ends early.
bool load_render_data(const u8* bytes, u64 length);
// The passes a basis builds pipelines for: the two swap-chain passes, its named passes (at
// most 16) or every primary pass, the on-demand passes up to 16 entries, and its extra pairs (an
// alt's with those of the basis it is an alt of, `origin`).
void collect_pass_usages(ID32 basis, const ID32* pass_usage, u32 pass_usage_count, vn::Array<PassDesc>& out,
                         ID32 origin = 0);

// ---------------------------------------------------------------------------
// Input buffers

void create_input_buffer(InputBuffer* out, const InputBufferDesc& desc);
void create_input_buffer_for(InputBuffer* out, ID32 library, ID32 block, ID32 input, i32 rows, u32 usage);
void destroy_input_buffer(InputBuffer buffer);
void input_buffer_set(InputBuffer buffer, ID32 field, const void* data, u32 entry);
void input_buffer_set_data(InputBuffer buffer, const void* data, i32 size, u32 row);
i32 input_buffer_stride(InputBuffer buffer);
i32 input_buffer_element_size(InputBuffer buffer);
i32 input_buffer_count(InputBuffer buffer);
i32 input_buffer_packed_stride(InputBuffer buffer);
i32 input_buffer_field_size(InputBuffer buffer, ID32 field);
u32 input_buffer_usage(InputBuffer buffer);
InputOrigin input_buffer_origin(InputBuffer buffer);
bool input_buffer_set_range(InputBuffer buffer, ID32 field, const void* data, i32 size, i32 first, i32 count);
bool input_buffer_set_elements(InputBuffer buffer, const void* data, i32 size, i32 first, i32 count);
bool input_buffer_resize(InputBuffer buffer, i32 rows);

// ---------------------------------------------------------------------------
// Constant rings and projections

struct ConstantRing {
  vn::Array<InputBuffer> buffers;
  i32 rows_per_buffer;
  i32 cursor;
  i32 current;
  u32 slot;
  ID32 library, block, input;
};

ConstantRing* make_constants(vn::Allocator* a, u32 slot, ID32 library, ID32 block, ID32 input, i32 rows_per_buffer);
void free_constants(vn::Allocator* a, ConstantRing* ring);
InputBinding constants_write(ConstantRing* ring, const void* data, i32 size);
// The next row, handed out as constants_write does, for a caller that writes it itself.
InputBinding constants_reserve(ConstantRing* ring);
// Per frame: resets this frame's draw and view rings, flips the frame index and points
// slot 2 at the frame ring's row of the new index.
void constants_frame_flip();
u32 constants_frame_index();
ConstantRing* draw_constants();
ConstantRing* view_constants();
ConstantRing* frame_constants();
// The input-slot binding array (Draw, View, Frame); null before ready.
vn::Array<InputBinding>* input_bindings();

void make_ortho(float4x4& out, float left, float right, float bottom, float top, float near_plane, float far_plane);
void make_perspective(float4x4& out, float fov_degrees, float aspect, float near_plane, float far_plane);
bool box_overlap(const Bounds& a, const Bounds& b);

// ---------------------------------------------------------------------------
// Shader libraries ("EMSLMETA" files, read by vorn.render.library.h)

// The engine's mip-map shader library: handed to the device when defined.
constexpr ID32 kMipmapLibrary = core::id32("vorn: shader/mipmap");

// Reads a library file and registers it under `id`, replacing (and freeing) a library of that
// id; writes the loaded-library report. A file that does not read whole is refused with one
// error line and leaves every registered library as it was. False when refused.
bool define_zede_library(ID32 id, const u8* bytes, i32 length);
// The id a shader library asset is registered under: the asset's own id, except for the two
// forms of the built-in library: the form the renderer's draw constants need is registered under
// kBuiltinLibrary and the other one not at all (0).
ID32 library_table_id(const Renderer* r, ID32 asset);
// Frees and removes a library; false with an error line when `id` names none.
bool undefine_zede_library(ID32 id);
// The library registered under `id`, null when none.
const ZEDELibrary* zede_library(ID32 id);
// A library's section for a backend id; null with an error line when it has none.
const ZEDEBackend* zede_library_section(ID32 backend, const ZEDELibrary* library);
// Runs a compute function of a library on the device at once; false with an error line when
// the library is not registered.
bool dispatch(ID32 library, ID32 function, i32 x, i32 y, i32 z);

// ---------------------------------------------------------------------------
// Images, named resources and paths


void define_resource(ID32 name, u32 value);
void get_resource(u32& out, ID32 name);
bool has_basis(ID32 basis);
// Render paths (vorn.render.path.cpp): ordered layers under 32-bit handles. Operations on a
// dead or 0 handle do nothing and give the zero value.
RenderPath create_path();
void create_path(RenderPath& out);
void destroy_path(RenderPath path);
bool valid_path(RenderPath path);
// The same answer under the older name (world rendering uses it).
inline bool path_valid(RenderPath path) { return valid_path(path); }
// Appends a layer with a copy of the description (and of the lists, when given).
void path_add_render_layer(RenderPath path, ID32 id, const RenderLayerDesc& desc, const vn::Array<ID32>* include,
                           const vn::Array<ID32>* exclude);
void path_add_pass_layer(RenderPath path, ID32 id, const PassLayerDesc& desc);
void path_add_compute_layer(RenderPath path, ID32 id, const ComputeLayerDesc& desc);
// Removes the first layer with that id, keeping the others' order; the layers left.
i32 path_remove(RenderPath path, ID32 id);
// Overwrites the description of the first layer with that id (the label stays). Only a render
// layer takes a render layer description: a pass or compute layer is refused with an error
// line. False when nothing was written.
bool path_update(RenderPath path, ID32 id, const RenderLayerDesc& desc);
const vn::Array<PathLayer*>* path_layers(RenderPath path);
// Whether a render layer takes a geometry: its own exclude list, then its own include list,
// then its basis's layers (matching the layer's id or include list, not its exclude list).
bool layer_takes(const PathLayer& layer, Geometry geometry);
// The basis half of layer_takes (the answer for a geometry with neither own list).
bool layer_takes_basis(const PathLayer& layer, MaterialBasis basis);

// Plain entry points for the plugin tables.
void set_geometry_debug_names(Geometry geometry, ID32 a, ID32 b);
void index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset);
void index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset);
u32 image_get_width(Image image);
u32 image_get_height(Image image);
u32 image_get_type(Image image);
u32 image_get_format(Image image);
u32 image_get_mips(Image image);
u32 image_get_layers(Image image);
u32 image_get_samples(Image image);
// The image a named resource holds (0 when none).
Image resource_get_image(ID32 name);
// The passes a description's basis builds pipelines for (collect_pass_usages over its id and
// pass-usage list); the number appended.
u32 render_state_pass_usages(const backend::RenderStateDesc& desc, vn::Array<PassDesc>& out);

// ---------------------------------------------------------------------------
// Draw order keys and view helpers

struct BufferBinding {
  u32 buffer;
  u32 index;
  u32 count;
  u32 extra;
};

u32 float_order_key(float value);
u32 float_order_bucket(float value);
float view_depth(const float4x4& view, const float4x4& world, const float point[3]);
// a draws before b under a layer sort mode: 1 farther first, 2 lower z first, 3 higher z
// first (then state, group, material); any other mode by state, material, then nearer first.
// Inline: sorts call it for every comparison.
inline bool draw_sort_less(const DrawSortItem& a, const DrawSortItem& b, u32 mode) {
  switch (mode) {
    case 1:
      if (a.key != b.key) return a.key > b.key;
      break;
    case 2:
      if (a.z != b.z) return a.z < b.z;
      break;
    case 3:
      if (a.z != b.z) return a.z > b.z;
      break;
    default:
      if (a.state != b.state) return a.state < b.state;
      if (a.material != b.material) return a.material < b.material;
      return a.key < b.key;
  }
  if (a.state != b.state) return a.state < b.state;
  if (a.group != b.group) return a.group < b.group;
  return a.material < b.material;
}
void projection_near_far(const float4x4& projection, bool reversed, float out[2]);
float view_target_width(ID32 target, float scale);
float view_target_height(ID32 target, float scale);
void place_binding(vn::Array<BufferBinding>& list, i32 start, const BufferBinding& binding);
inline bool handle_is_set(const u32& handle) { return handle != 0; }

// ---------------------------------------------------------------------------
// Vertex and index buffer forwarders

void create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes);
void create_empty_vertex_buffer(VertexBuffer* out);
void destroy_vertex_buffer(VertexBuffer buffer);
void vertex_buffer_get_data(VertexBuffer buffer, void* dst, i32 bytes, i32 offset);
void vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset);
void create_index_buffer(IndexBuffer* out, const void* data, i32 bytes);
void destroy_index_buffer(IndexBuffer buffer);
// False, 0 or nothing without a device.
bool valid_vertex_buffer(VertexBuffer buffer);
void vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes);
bool valid_index_buffer(IndexBuffer buffer);
i32 index_buffer_get_size(IndexBuffer buffer);
void index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes);

}  // namespace vorn::render
