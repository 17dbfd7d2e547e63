#pragma once

// The Direct3D 12 device: the backend interface on Direct3D 12 (vkd3d over Vulkan here), with
// DXGI from the engine's own layer (core/runtime/bind/vorn.dxgi.h) and memory through the
// device's allocator (vorn.render.backend.dx12.memory.h).
//
// The window layer's bring-up (create_dx12_device) makes the device, the adapter, the direct
// queue and the swap chain and hands them to a new DeviceDX12, which owns them from then on.
// Here: the record, its construction and teardown, the four descriptor heaps with their slot
// allocators, the pool of mapped upload buffers, transitions, debug names and the reporting
// of failed calls (hr_text, check_hr, report_device_removed); init, capabilities, shutdown,
// frames, queues, uploads and presentation (vorn.render.backend.dx12.cpp); the pixel-format
// table and images (vorn.render.backend.dx12.image.cpp); vertex and index buffers and the
// buffer helpers (vorn.render.backend.dx12.buffers.cpp); input buffers, the memory report and
// the resource list (vorn.render.backend.dx12.input.cpp); render states with their root
// signatures, compute states, sampler and depth-stencil states and mip generation
// (vorn.render.backend.dx12.program.cpp).
//
// Include after every other header: it brings vorn.d3d12.h, whose macros (`interface`, TRUE,
// FALSE) would reach headers included after it.

#include <atomic>
#include <functional>
#include <vector>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.input.buffer.h"

#include "core/runtime/bind/vorn.dxgi.h"
#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.memory.h"

namespace vorn::render::backend {

// Heap capacities.
constexpr i32 kRTVSlots = 8192;
constexpr i32 kDSVSlots = 8192;
constexpr i32 kSRVSlots = 65536;
constexpr i32 kSamplerSlots = 2048;
// What a slot or range request on a full heap answers; callers skip the descriptor.
constexpr i32 kNoSlot = -1;

constexpr i32 kDX12FramesInFlight = 2;
constexpr i32 kDX12MaxBackbuffers = 4;  // only the first 4 swap-chain buffers are used
constexpr i32 kDX12TimestampQueries = 4;
constexpr u32 kDX12MaxLayers = 2048;  // array layers, cube layers or 3D slices of one image
constexpr i32 kUploadBuckets = 20;  // capacities 8 bytes to 4 MiB

// Settings the device and its bring-up read.
constexpr ID32 kDX12DebugSetting = core::id32("engine.render.dx12.debug");  // bool, default true
static_assert(kDX12DebugSetting == 0xEE39DD21u);
constexpr ID32 kDX12DebugDrawSetting = core::id32("engine.render.dx12.debug.draw");  // draw tracing
static_assert(kDX12DebugDrawSetting == 0xC3A278ABu);
constexpr ID32 kDX12DebugSyncSetting = core::id32("engine.render.dx12.debug.sync");  // wait after submits
constexpr ID32 kDX12DebugPassSetting = core::id32("engine.render.dx12.debug.pass");  // int

struct FrameDX12 {
  ID3D12CommandAllocator* allocator = nullptr;  // "CmdAlloc:Frame %d"
  u64 fence_value = 0;                          // frame_fence value of this frame's last present
};

struct UploadPoolEntry {
  ID3D12Resource* resource = nullptr;
  dx12mem::Allocation* allocation = nullptr;
  void* mapped = nullptr;
  i64 capacity = 0;  // a power of two
};

// A release waits for the present signal of the frame that deferred it: kPresentPending until
// that present gives it the value it signals.
constexpr u64 kPresentPending = ~0ull;
struct DeferredRelease {
  u64 fence_value = kPresentPending;
  std::function<void()> release;
};

// One image: the texture, its memory, and its views in slots it keeps for its whole life
// (kNoSlot while it has no view of a kind).
struct ImageDX12 {
  ID3D12Resource* resource = nullptr;
  dx12mem::Allocation* allocation = nullptr;
  D3D12_CPU_DESCRIPTOR_HANDLE rtv{}, dsv{}, srv{};
  D3D12_GPU_DESCRIPTOR_HANDLE srv_gpu{};
  D3D12_CPU_DESCRIPTOR_HANDLE uav{};
  D3D12_GPU_DESCRIPTOR_HANDLE uav_gpu{};
  i32 rtv_slot = kNoSlot, dsv_slot = kNoSlot, srv_slot = kNoSlot, uav_slot = kNoSlot;
  ImageDesc desc{};
  bool is_depth = false;
  bool discard_pending = true;  // the next pass that targets it discards it first
  bool destroying = false;      // its release is deferred; a second destroy does nothing
  u32 state = 0;                // D3D12_RESOURCE_STATES the device last moved it to
};

// A render-core queue with its command list (made on first submit, reset for each).
struct CommandQueueDX12 final : Queue {
  CommandQueueDX12(Device* device, vn::Allocator* allocator) : Queue(device, allocator) {}
  ~CommandQueueDX12() override;
  bool primary = false;  // a frame queue: timestamps and the frames-in-flight wait
  ID3D12GraphicsCommandList* command_list = nullptr;
  bool list_open = false;
};

// The image record's derived values: layers (6 for a cube, the depth of a 3D image, else the
// array length), the mip count (1 for a multisampled image) and whether it is multisampled.
u32 dx12_image_layers(const ImageDesc& desc);
u32 dx12_image_mips(const ImageDesc& desc);
bool dx12_multisampled(const ImageDesc& desc);
// Depth with stencil: two planes, so no packed copy in or out.
bool dx12_depth_with_stencil(u32 format);
// The shader-resource and storage views of an image over all its layers and levels (`format`
// the view's: a depth image's readable one): by type, a cube array whose layers are not whole
// cubes a 2D array, a single layer a plain 1D or 2D view.
D3D12_SHADER_RESOURCE_VIEW_DESC dx12_shader_view(const ImageDesc& desc, DXGI_FORMAT format);
D3D12_UNORDERED_ACCESS_VIEW_DESC dx12_storage_view(const ImageDesc& desc, DXGI_FORMAT format);
// How a region of width x height texels lies in an upload buffer: bytes a row and rows (of 4 x 4
// blocks for a block-compressed format), and the copy footprint's size in texels, whole blocks.
// All 0 for a format without a byte size.
struct RegionLayoutDX12 {
  u64 row = 0, rows = 0;
  u32 width = 0, height = 0;
};
RegionLayoutDX12 dx12_region_layout(u32 format, i32 width, i32 height);
// The DXGI format of a pixel format (DXGI_FORMAT_UNKNOWN for invalid, stencil8 and the ASTC
// formats) and back (invalid for a DXGI format of none of them).
DXGI_FORMAT dx12_format_of(u32 format);
u32 dx12_pixel_format_of(i32 dxgi_format);
// Rebuilds the process-wide DXGI-to-pixel-format map (init does).
void dx12_rebuild_format_map();
// The window's sample count: the asked one, then its halves down to 2, the first the device
// offers (`offered`: it has quality levels for that count); 1 when none is.
i32 dx12_sample_count(i32 asked, const std::function<bool(i32 samples)>& offered);

// One buffer: GPU-local (default heap, no mapping), upload (upload heap, mapped for its whole
// life) or empty (no resource yet). Sizes below 9 bytes are made 8.
struct BufferDX12 {
  ID3D12Resource* resource = nullptr;
  dx12mem::Allocation* allocation = nullptr;
  void* mapped = nullptr;
  i64 size = 0;      // bytes asked for
  i64 capacity = 0;  // bytes of the resource
  bool upload = false;
  u32 state = D3D12_RESOURCE_STATE_GENERIC_READ;  // where the recorded barriers left it
};

// The descriptor-table bases of one image field, kNoSlot until the binding allocates them.
struct DescriptorBasesDX12 {
  i32 views = kNoSlot;
  i32 samplers = kNoSlot;
};

// Input-buffer kinds: how a buffer is bound.
enum : i32 { kInputConstant = 0, kInputStorageWritable = 1, kInputStorageReadOnly = 2 };

// One input buffer on the shared store: its copies are the store's slots (three mapped upload
// buffers, or one GPU-local buffer for `gpu` usage), the CPU copy is the store's source and the
// pending ranges are the store's, one list per copy. The store's `kind` is one of the kinds
// above; `usage_flag` is the vertex usage. A writable storage buffer written by the CPU also has
// `writable`: a GPU-local copy in the unordered-access state, which each flush feeds with the
// ranges the frame's copy received (upload memory can be neither an unordered-access view nor
// in any state but generic read).
struct InputBufferDX12 {
  explicit InputBufferDX12(vn::Allocator* a) : store(a), descriptor_cache(a, 4) {}
  InputBufferStore<BufferDX12> store;
  BufferDX12 writable;
  vn::Array<DescriptorBasesDX12> descriptor_cache;  // one per image field
  // The counters list_resources reported last (the resource entry's `written` points here).
  CountsReport listed{0, 0};

  // The copy shaders write, in the unordered-access state: `writable`, or the one copy of a
  // `gpu` buffer; null for every other buffer.
  BufferDX12* unordered_copy() {
    if (writable.resource) return &writable;
    return store.gpu_owned ? store_owned_slot(store) : nullptr;
  }
};

// The upload pool's capacity for a request (8 up to 8 bytes, else the next power of two) and
// the bucket of a capacity (log2 - 3; above kUploadBuckets - 1 it has none).
i64 upload_capacity(i64 size);
i32 upload_bucket(i64 capacity);

// The text of a result code from the engine's own table ("unknown error" for codes it does
// not hold), trimmed of trailing blanks and line ends, in a buffer of the calling thread that
// the thread's next call overwrites.
const char* hr_text(HRESULT hr);

// The check after every call whose failure is fatal: for a failed hr, the error line (text,
// the code as an unsigned decimal number, file and line), the removed-device report for
// DXGI_ERROR_DEVICE_REMOVED and DXGI_ERROR_DEVICE_RESET, then the engine's assertion
// reporter, which aborts.
void check_hr(HRESULT hr, const char* file, i32 line);
#define VORN_DX12_CHECK(call) ::vorn::render::backend::check_hr((call), __FILE__, __LINE__)

// The overflow line of a full heap.
void report_heap_overflow(const char* text);

// The slot allocator of one heap (inline: descriptor writes take and give slots all the time):
// the free stack's last slot, else the used counter's next one, else kNoSlot and the line.
inline i32 heap_take_slot(i32& used, vn::Array<i32>& free, i32 capacity, const char* overflow) {
  if (free.count > 0) return free.items[--free.count];
  if (used < capacity) return used++;
  report_heap_overflow(overflow);
  return kNoSlot;
}
// Only slots the heap handed out go back.
inline void heap_give_slot(vn::Array<i32>& free, i32 slot, i32 used) {
  if (slot < 0 || slot >= used) return;
  vn::array::push(free, slot);
}

// --- render and compute states (vorn.render.backend.dx12.program.cpp) ---------------------

constexpr i32 kDX12Pipelines = 16;        // pipeline variants of one render state
constexpr i32 kDX12RootParams = 64;       // root parameters of one root signature
constexpr i32 kDX12RootDescriptors = 32;  // root descriptors of a render state
constexpr i32 kDX12ImageSlots = 32;
constexpr i32 kDX12UavSlots = 16;
constexpr i32 kDX12InputElements = 64;
constexpr u32 kDX12RootBudget = 64;       // DWORDs a root signature may take
constexpr u32 kDX12ComputeConstantsSpace = 999;  // the group counts of a compute stage: b0 there
constexpr u32 kDX12GroupCounts = 3;              // x, y and z: the constants' 32-bit values

// Where a root signature puts the resources of a state's stage functions (-1: nowhere).
struct RootTablesDX12 {
  i32 binding_root_params[32];
  i32 root_descriptor_count = 0;
  i32 image_srv_params[kDX12ImageSlots];
  i32 image_sampler_params[kDX12ImageSlots];
  i32 image_count = 0;
  i32 image_bindings[kDX12ImageSlots] = {};
  i32 image_array_counts[kDX12ImageSlots] = {};
  i32 image_dimensions[kDX12ImageSlots];
  i32 uav_params[kDX12UavSlots];
  i32 uav_bindings[kDX12UavSlots] = {};
  i32 uav_count = 0;
  i32 constants_param = -1;  // a compute state's three group-count constants
  RootTablesDX12() {
    for (i32& v : binding_root_params) v = -1;
    for (i32& v : image_srv_params) v = -1;
    for (i32& v : image_sampler_params) v = -1;
    for (i32& v : uav_params) v = -1;
    for (i32& v : image_dimensions) v = D3D12_SRV_DIMENSION_TEXTURE2D;
  }
};

// A root signature's description in fixed tables: every table parameter has one range.
struct RootSignatureDX12 {
  D3D12_ROOT_PARAMETER params[kDX12RootParams] = {};
  D3D12_DESCRIPTOR_RANGE ranges[kDX12RootParams] = {};
  i32 param_count = 0;
  D3D12_ROOT_SIGNATURE_FLAGS flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
  // The API's description, its tables pointing into this record.
  D3D12_ROOT_SIGNATURE_DESC desc();
  // DWORDs of the root arguments: a root descriptor 2, a table 1, a constant 1.
  u32 dwords() const;
};

// Lays the root signature of stage functions out (a render state's vertex, fragment and
// geometry functions; a compute state's one function with its group-count constants).
void dx12_root_layout(const ZEDEFunction* const* functions, i32 count, bool compute, const char* basis,
                      RootTablesDX12& tables, RootSignatureDX12& out);
// Serialises and creates a root signature; null, with an error line naming `what`, when either
// step fails (the DWORD count is named when it is over the budget).
ID3D12RootSignature* dx12_create_root_signature(ID3D12Device* device, RootSignatureDX12& sig, const char* what);

// The pipeline variants of a render state: its distinct topology types (1 point, 2 line,
// 3 triangle; [triangle] for none) and the pipelines, pass-major, at most kDX12Pipelines.
struct VariantPlanDX12 {
  u32 topologies[3] = {};
  i32 topology_count = 0;
  i32 pipelines = 0;
  i32 pass_of[kDX12Pipelines] = {};      // the pass usage of pipeline i
  u32 topology_of[kDX12Pipelines] = {};  // its topology type
};
// Writes the two-line warning when no variant draws triangles.
VariantPlanDX12 dx12_plan_variants(const RenderStateDesc& desc, i32 pass_count, const char* basis);

// The input layout of a vertex format: its elements (semantic names in `names`, 31 characters
// and a terminator each) and the strides of the vertex buffer slots.
struct InputLayoutDX12 {
  D3D12_INPUT_ELEMENT_DESC elements[kDX12InputElements] = {};
  char names[kDX12InputElements][32] = {};
  i32 count = 0;
  i32 strides[16] = {};
};
void dx12_input_layout(const VertexFormat& format, const char* const* attribute_names, InputLayoutDX12& out);
// The semantic name of an attribute's text: upper case, cut after 31 characters, an underscore
// after a last digit of a text of at most 30 characters.
void dx12_semantic_name(const char* text, char out[32]);

// The pass compatibility key: FNV-1a 64 over four colour formats, the depth format and the
// sample count.
u64 make_compat_key(const DXGI_FORMAT* colors, i32 count, DXGI_FORMAT depth, u32 samples);
// A target's blend factor (ONE past the table) and write mask (red 8, green 4, blue 2, alpha 1).
D3D12_BLEND dx12_blend_factor(u32 v);
u8 dx12_write_mask(u32 m);
// A pass's sample count (its first colour target's; a depth-only pass's depth target's; 1 for
// none or 0) and whether the rasteriser multisamples (which also draws lines as quadrilaterals).
struct PassSamplesDX12 {
  u32 count;
  bool multisample;
};
PassSamplesDX12 dx12_pass_samples(const PassDesc& pass, u32 colors);

// The sampler description of a sampler state.
D3D12_SAMPLER_DESC dx12_sampler_desc(const SamplerDesc& desc);

// The stage bytes of a library function: a shader container ("DXBC", its size within the
// bytes) whose program is of type `program` (a `dxbc::kProgram...` kind; -1 any),
// else nothing, with the error line naming the library and the function.
bool dx12_stage_bytes(const ZEDEFunction* fn, const char* library, const char* function, D3D12_SHADER_BYTECODE& out,
                      i32 program = -1);

// Mip steps for a chain of `levels` levels (at most 14).
i32 dx12_mip_steps(i32 levels);

// One render state: a root signature and a pipeline per pass usage and topology type.
struct RenderStateDX12 {
  u8 valid = 0;
  u8 ready = 0;
  ID3D12PipelineState* pipelines[kDX12Pipelines] = {};
  u64 compat_keys[kDX12Pipelines] = {};
  u32 topologies[kDX12Pipelines] = {};
  ID3D12RootSignature* root_signature = nullptr;
  RenderStateInfo info{};
  const ZEDEFunction* vertex_function = nullptr;
  const ZEDEFunction* fragment_function = nullptr;
  const ZEDEFunction* geometry_function = nullptr;
  i32 pipeline_count = 0;
  i32 vertex_strides[16] = {};
  RootTablesDX12 tables;
};

// One compute state: its root signature, pipeline and tables.
struct ComputeStateDX12 {
  ID3D12PipelineState* pipeline = nullptr;
  ID3D12RootSignature* root_signature = nullptr;
  RootTablesDX12 tables;
};

// --- command replay (vorn.render.backend.dx12.commands.cpp, .draw.cpp) -----------------------

// Writes the device's 21 command handlers into g_command_handlers.
void dx12_install_command_handlers();
void dx12_cmd_compute_start(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_compute_end(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_compute_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_dispatch(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_draw(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_draw_indexed(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_cull(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_winding(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_blend_color(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_depth_stencil_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_render_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_sampler_state(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_scissor(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_viewport(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_vertex_buffer(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_input_buffers(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_pass_load(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_pass_store(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_set_stencil_reference(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_start(Device* device, CommandBuffer* cb, const void* payload, i32 mode);
void dx12_cmd_end(Device* device, CommandBuffer* cb, const void* payload, i32 mode);

// Nearest integer of a product, halves away from zero (0.49999997 added with the value's sign).
i32 dx12_round(f32 v);
// The scissor rectangle of fractions `rect` of a pass region (pixels) on a pass of `size`.
D3D12_RECT dx12_scissor(const i32 region[4], const i32 size[2], const f32 rect[4], bool reset);
// The clear values a pass hands on: the depth as a float, the stencil's low 8 bits.
struct DepthStencilClearDX12 {
  f32 depth;
  u8 stencil;
};
DepthStencilClearDX12 dx12_depth_stencil_clear(f64 depth, u32 stencil);
// The topology type (1 point, 2 line, 3 triangle) and topology of a primitive type.
u32 dx12_topology_type(u32 primitive);
D3D_PRIMITIVE_TOPOLOGY dx12_topology(u32 primitive);
// A vertex or index view from byte `offset` of a buffer of `size` bytes: false when the offset
// is below 0 or at or past the end (the view would read outside the buffer).
bool dx12_buffer_view(i64 size, i64 offset, u32& view_bytes);

// One indirect command signature, by indexed flag and stride.
struct CommandSignatureDX12 {
  bool indexed = false;
  u32 stride = 0;
  ID3D12CommandSignature* signature = nullptr;
};

// A range of descriptor slots an image-array bind took.
struct DescriptorRangeDX12 {
  i32 first = kNoSlot;
  i32 count = 0;
};

class DeviceDX12;
// The device whose removal report_device_removed explains (set by init; none before).
DeviceDX12* dx12_process_device();
void set_dx12_process_device(DeviceDX12* device);
// Why the process-wide device was removed: its reason line. The headers here have no removed
// device data (breadcrumbs, page faults), so nothing follows it.
void report_device_removed();

class DeviceDX12 final : public NullResources {
 public:
  DeviceDX12();
  ~DeviceDX12() override;

  // --- init, capabilities, shutdown (vorn.render.backend.dx12.cpp) ---------------------------
  void init(const runtime::game::bind::WindowDesc& window) override;
  void shutdown() override;
  bool supports(ID32 capability) override;
  void* native_device() override { return device; }
  ID32 get_id() override { return core::id32("dx12"); }
  bool gpu_memory_info(GpuMemoryInfo* out) override;
  void list_resources(vn::Array<ResourceEntry>& out) override;
  i32* backbuffer_size() override { return backbuffer_extent; }
  void shader_backend(ID32* out) override { *out = shader_backend_id; }
  void set_mipmap_library(const ZEDELibrary* library) override { mipmap_library = library; }
  double gpu_frame_duration() override { return gpu_frame_seconds; }

  // --- frames, queues, uploads, presentation --------------------------------------------------
  // Presents, signals the frame fence for the current frame and makes the next one current.
  void tick() override;
  void upload_begin() override;
  void upload_end() override;
  Queue* create_queue(u8 kind) override;
  void destroy_queue(Queue* queue) override;
  void queue_submit_start(Queue* queue) override;
  void queue_submit_end(Queue* queue) override;
  void queue_resolve(Queue*) override {}
  void resize_swapchain(i32 width, i32 height) override;

  void wait_for_frame(i32 frame);
  void begin_frame();
  // Runs the callable once the GPU has passed the present signal of the current frame.
  void defer_release(std::function<void()> release);
  // Runs, newest first, the releases whose fence value the GPU has passed.
  void run_deferred_releases();
  // Runs every pending upload completion and every deferred release, whatever its fence value
  // (shutdown and the destructor: nothing is in flight).
  void run_all_releases();
  void transition_backbuffer_to_present();
  // Records on the upload list: inside an upload batch it runs when the batch ends, otherwise
  // it is submitted and finished on the GPU before this returns.
  void submit_immediate(const std::function<void(ID3D12GraphicsCommandList*)>& record);
  // Closes the upload list, executes it and waits for it on the upload fence.
  void execute_upload_list();
  // Between frames: a signal after everything submitted so far, which the releases waiting for
  // a present take as theirs; waits for it and runs every due release.
  void retire_now();
  // The swap chain's depth image and, multisampled, its "msaa color" image at the back
  // buffers' size.
  void make_swapchain_images(u32 depth_format);

  // --- images (vorn.render.backend.dx12.image.cpp) ----------------------------------------
  SwapchainFormats swapchain_formats() override;
  void create_image(Image* out, const ImageDesc& desc) override;
  void destroy_image(Image image) override;
  bool valid_image(Image image) override;
  // Level 0 of the image, tightly packed: every layer of an array, every slice of a 3D image,
  // the cube face `face` (0-5) of a cube.
  char* image_get_bytes(Image image, i32* bytes, i32 face) override;
  void image_get_size(Image image, i32* width, i32* height) override;
  ImageDesc image_get_desc(Image image) override;
  void image_redefine(Image image, const ImageDesc& desc) override;
  void image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 slice, const void* data,
                     i32 bytes) override;
  // The resource and the views of a record (views into the slots it has; slots of views the
  // description no longer needs are freed); false, changing nothing, for a refused description.
  bool create_image_resources(const ImageDesc& desc, ImageDX12& record);
  // The live record of a handle, else null.
  ImageDX12* image_record(Image image);

  // --- vertex and index buffers (vorn.render.backend.dx12.buffers.cpp) ----------------------
  // Both kinds share `buffers`: any handle of it answers both families of operations. Reads and
  // updates refuse, with an error line, a range outside the buffer.
  void create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes) override;
  void create_empty_vertex_buffer(VertexBuffer* out) override;
  bool valid_vertex_buffer(VertexBuffer buffer) override;
  void destroy_vertex_buffer(VertexBuffer buffer) override;
  i32 vertex_buffer_get_size(VertexBuffer buffer) override;
  void vertex_buffer_get_data(VertexBuffer buffer, void* dst, i32 bytes, i32 offset) override;
  void vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes) override;
  void vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) override;
  void create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) override;
  void destroy_index_buffer(IndexBuffer buffer) override;
  bool valid_index_buffer(IndexBuffer buffer) override;
  i32 index_buffer_get_size(IndexBuffer buffer) override;
  void index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset) override;
  void index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) override;
  void index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) override;
  // The live record of a handle of `buffers`, else null.
  BufferDX12* buffer_record(u32 handle);

  // A GPU-local buffer (generic read) holding the size bytes of data (null: zeros); below 9
  // bytes it is 8, the bytes past the data zero. False, out untouched, when it cannot be made.
  bool alloc_default_buffer(i64 size, const void* data, BufferDX12& out, const char* name);
  // A zero-filled GPU-local buffer that shaders may write (unordered access).
  bool alloc_gpu_buffer(i64 size, BufferDX12& out, const char* name);
  // Destroys a buffer at once (unmapped first); upload buffers do not go back to the pool.
  void release_buffer(BufferDX12& buffer);
  // Copies size bytes at offset of a GPU-local buffer resting in `state` into out; an open
  // upload batch is ended first. Nothing is copied when the read-back buffer cannot be made.
  void read_back_buffer(ID3D12Resource* buffer, i64 offset, void* out, i32 size,
                        u32 state = D3D12_RESOURCE_STATE_GENERIC_READ);
  // Releases a staging buffer once the upload list that reads it has run: at once outside an
  // upload batch, when the batch ends inside one. The record is emptied.
  void release_staging(BufferDX12& staging);
  // Every vertex and index buffer released, the store emptied (shutdown and the destructor).
  void release_buffers();

  // --- input buffers and reports (vorn.render.backend.dx12.input.cpp) -----------------------
  void create_input_buffer(InputBuffer* out, const ZEDEInputBlock* block, const InputBufferDesc& desc) override;
  void destroy_input_buffer(InputBuffer buffer) override;
  void input_buffer_set(InputBuffer buffer, ID32 field, const void* value, i32 element) override;
  void input_buffer_set_data(InputBuffer buffer, const void* data, i32 bytes, i32 element) override;
  bool input_buffer_get_info(InputBuffer buffer, InputBufferInfo* out) override;
  void input_buffer_write(InputBuffer buffer, const void* data, i32 bytes, i32 offset) override;
  bool input_buffer_resize(InputBuffer buffer, i32 count) override;
  // The binding's flush of copy frame % copies: its pending ranges copied from the CPU copy into
  // its mapping and, for a buffer with a writable copy, the same ranges copied on `list` from it
  // into the writable copy (which leaves and returns to unordered access). False when nothing
  // was pending, for a `gpu` buffer and for one without storage.
  bool input_buffer_flush(InputBuffer buffer, u64 frame, ID3D12GraphicsCommandList* list);
  // The live record of a handle, else null.
  InputBufferDX12* input_buffer(InputBuffer buffer);
  // Every input buffer's copies released and its record freed (shutdown and the destructor).
  void release_input_buffers();

  // --- render and compute states, samplers, mips (vorn.render.backend.dx12.program.cpp) -------
  const RenderStateInfo& render_state_get_desc(RenderState state) override;
  void render_state_reserve(RenderState* out, const RenderStateInfo& info) override;
  void* render_state_staging(RenderState state) override;
  void build_render_state(RenderState state, const RenderStateInfo& info, const ZEDELibrary* const libraries[3],
                          RenderStateBuild* build) override;
  void publish_render_state(RenderState state) override;
  bool render_state_ready(RenderState state) override;
  i32 render_state_pipeline_count(RenderState state) override;
  void create_compute_state(RenderState* out, u64 key, const ZEDELibrary* library) override;
  void compute_dispatch(const ZEDELibrary* library, ID32 function, i32 x, i32 y, i32 z) override;
  void create_sampler_state(SamplerState* out, const SamplerDesc& desc) override;
  void create_depth_stencil_state(DepthStencilState* out, const DepthStencilDesc& desc) override { *out = desc; }
  void image_generate_mipmaps(Image image) override;
  // The live records of handles, else null.
  RenderStateDX12* render_state(RenderState state);
  ComputeStateDX12* compute_state(u32 handle);
  // The cached compute state of a library's function, made on first use; 0 when it cannot be.
  u32 cached_compute_state(const ZEDELibrary* library, ID32 function);
  // Every render state, staging record, compute state and sampler released (shutdown and the
  // destructor).
  void release_programs();

  // --- descriptor slots ------------------------------------------------------------------
  // Last freed first, then the next never-used index; kNoSlot with the heap's overflow line
  // when the heap is full.
  i32 alloc_rtv_slot() { return heap_take_slot(rtv_heap_used, rtv_free, kRTVSlots, "RTV descriptor heap overflow"); }
  i32 alloc_dsv_slot() { return heap_take_slot(dsv_heap_used, dsv_free, kDSVSlots, "DSV descriptor heap overflow"); }
  i32 alloc_srv_slot() {
    return heap_take_slot(srv_heap_used, srv_free, kSRVSlots, "SRV/CBV/UAV descriptor heap overflow");
  }
  i32 alloc_sampler_slot() {
    return heap_take_slot(sampler_heap_used, sampler_free, kSamplerSlots, "Sampler descriptor heap overflow");
  }
  // The first of `count` contiguous never-used slots (the free stacks are not read; ranges
  // are never returned); kNoSlot with the contiguous overflow line when they do not fit.
  i32 alloc_srv_range(i32 count);
  i32 alloc_sampler_range(i32 count);
  // kNoSlot (and any slot outside the heap) is ignored.
  void free_rtv_slot(i32 slot) { heap_give_slot(rtv_free, slot, rtv_heap_used); }
  void free_dsv_slot(i32 slot) { heap_give_slot(dsv_free, slot, dsv_heap_used); }
  void free_srv_slot(i32 slot) { heap_give_slot(srv_free, slot, srv_heap_used); }
  void free_sampler_slot(i32 slot) { heap_give_slot(sampler_free, slot, sampler_heap_used); }
  // The CPU handle of a new slot of the heap; ptr 0 when the heap gives none (or is not made).
  D3D12_CPU_DESCRIPTOR_HANDLE alloc_rtv();
  D3D12_CPU_DESCRIPTOR_HANDLE alloc_dsv();
  D3D12_CPU_DESCRIPTOR_HANDLE alloc_srv();
  D3D12_CPU_DESCRIPTOR_HANDLE alloc_sampler();
  // The GPU handle of the slot one below the heap's used counter; ptr 0 when none is used.
  D3D12_GPU_DESCRIPTOR_HANDLE last_srv_gpu_handle();
  D3D12_GPU_DESCRIPTOR_HANDLE last_sampler_gpu_handle();
  // The CPU and GPU handles of a slot of a heap; ptr 0 for kNoSlot or a heap not made.
  D3D12_CPU_DESCRIPTOR_HANDLE cpu_handle(ID3D12DescriptorHeap* heap, u32 increment, i32 slot);
  static D3D12_GPU_DESCRIPTOR_HANDLE gpu_handle(ID3D12DescriptorHeap* heap, u32 increment, i32 slot);
  // Sets the two shader-visible heaps (views, samplers) on a list.
  void set_shader_heaps(ID3D12GraphicsCommandList* list);

  // The four heaps at their capacities ("Heap:RTV", "Heap:DSV", "Heap:SRV", "Heap:Sampler";
  // the last two shader-visible) with their increments; false, with what was made released,
  // when one fails.
  bool create_descriptor_heaps();
  // gpu_allocator over device, with the leak report below.
  bool create_gpu_allocator();
  // The allocator's leak hook: one warn line per leaked allocation.
  static void report_leak(const char* format, ...);
  // The timing objects and the pooled upload buffers; every image's memory and resource (the
  // store emptied). Shutdown and the destructor release them.
  void release_timing_and_pool();
  void release_images();

  // --- shared helpers ----------------------------------------------------------------------
  // One transition barrier of every subresource; nothing when before equals after.
  static void transition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, u32 before, u32 after);
  // Checks may watch the transitions recorded (called with the resource and both states).
  static inline void (*transition_observer)(ID3D12Resource* resource, u32 before, u32 after) = nullptr;
  // Checks may bind their own tables over the null views an immediate dispatch binds.
  static inline void (*dispatch_binder)(ID3D12GraphicsCommandList* list) = nullptr;
  // Names the object from UTF-8 text (as 32-bit wide characters); nothing for a null object
  // or name, or a name that converts to no characters.
  static void set_debug_name(ID3D12Object* object, const char* name);
  // Checks may watch the names given (called before SetName with the object and the text).
  static inline void (*debug_name_observer)(ID3D12Object* object, const char* name) = nullptr;

  // --- upload pool -------------------------------------------------------------------------
  // A mapped upload buffer of at least size bytes, the most recently returned of its bucket
  // when one is idle; false when none can be made.
  bool acquire_upload_buffer(i64 size, BufferDX12& out, const char* name);
  // A new mapped upload buffer of exactly max(size, 8) bytes.
  bool create_upload_buffer(i64 size, BufferDX12& out, const char* name);
  // Back to its bucket, still mapped; destroyed when its capacity has no bucket. Only after
  // the GPU has finished with it.
  void release_upload_buffer(ID3D12Resource* resource, dx12mem::Allocation* allocation, void* mapped, i64 capacity);

  // --- command replay (vorn.render.backend.dx12.commands.cpp, .draw.cpp) -----------------------
  // The command list of a command buffer's queue.
  static ID3D12GraphicsCommandList* recording(CommandBuffer* cb);
  // A transition barrier recorded by the handlers (counted in barrier_calls).
  void barrier(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, u32 before, u32 after);
  // A buffer moved to `after`: one barrier from its tracked state, none when it is there already.
  void buffer_to_state(ID3D12GraphicsCommandList* list, BufferDX12& buffer, u32 after);
  // No render state bound: the draws that follow are skipped.
  void clear_render_state() {
    current_render_state = 0;
    current_state = nullptr;
  }
  // Binds the state's variant for the draw's topology type; current_render_state 0 when none.
  void choose_topology_variant(ID3D12GraphicsCommandList* list, u32 topology_type);
  // The stream check of a direct draw: false, with the overrun lines, when a bound stream is
  // too short for vertices [first, first + count).
  bool check_vertex_streams(i64 first, i64 count);
  // The signature of (indexed, stride), made once; null with its line when it cannot be.
  ID3D12CommandSignature* command_signature(bool indexed, u32 stride);
  // Copy 0 of an input buffer moved to the indirect-argument state; null (with the line for a
  // dead handle) when there is none.
  ID3D12Resource* indirect_buffer(ID3D12GraphicsCommandList* list, InputBuffer handle);
  // `count` contiguous view or sampler slots for this frame's binds, given back when the frame
  // comes round again (kNoSlot when the heap has none).
  i32 take_frame_range(bool samplers, i32 count);
  // The ranges frame `frame` took go back to the free lists (its GPU work has finished).
  void recycle_frame_ranges(i32 frame);
  // The CPU handle of a sampler state's descriptor in the staging heap.
  D3D12_CPU_DESCRIPTOR_HANDLE sampler_staging(u64 gpu_handle);

  // Encoder state.
  bool in_pass = false;
  bool pass_is_swapchain = false;
  D3D12_CPU_DESCRIPTOR_HANDLE pass_rtv[4] = {};
  i32 pass_color_count = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE pass_dsv{};
  bool pass_has_depth = false;
  i32 pass_size[2] = {0, 0};
  i32 pass_region[4] = {0, 0, 0, 0};
  u64 pass_compat_key = 0;
  ID32 pass_name = 0;
  DXGI_FORMAT pass_color_formats[4] = {};
  i32 pass_color_format_count = 0;
  DXGI_FORMAT pass_depth_format = DXGI_FORMAT_UNKNOWN;
  ID3D12Resource* pass_color_resources[4] = {};
  u32 pass_color_states[4] = {};
  Image pass_color_images[4] = {};
  Image pass_resolve_to[4] = {};
  u32 pass_color_subresources[4] = {};  // the subresource each target's view writes
  ID3D12Resource* pass_depth_resource = nullptr;
  u32 pass_depth_state = 0;
  Image pass_depth_image = 0;
  u32 pass_depth_subresource = 0;
  u32 cull_mode = D3D12_CULL_MODE_BACK;
  u32 front_ccw = 0;
  RenderState current_render_state = 0;
  RenderStateDX12* current_state = nullptr;  // the record of current_render_state (records live as long as the device)
  bool current_has_strides = false;          // the current state reads a vertex stream
  u32 current_compute_state = 0;
  u32 current_topology_type = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  u32 current_variant = 0;
  i32 vertex_buffers_bound = 0;
  i64 vertex_slot_size[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  i64 vertex_slot_offset[16] = {};
  u32 vertex_slot_refused = 0;  // slots whose last bind was outside its buffer (bit per slot)
  u64 trace_vb[16] = {};
  u64 trace_cbv_draw = 0;
  i32 trace_draw_count = 0;
  vn::Hash<i32> reported;  // report key -> times written
  i64 barrier_calls = 0;   // barriers the handlers recorded
  std::vector<CommandSignatureDX12> signatures;
  // Image-array descriptors: non-shader-visible copies of every image view and sampler (the
  // source of the copies), the ranges each frame took and the ranges free again.
  ID3D12DescriptorHeap* srv_staging_heap = nullptr;
  ID3D12DescriptorHeap* sampler_staging_heap = nullptr;
  std::vector<DescriptorRangeDX12> frame_view_ranges[kDX12FramesInFlight];
  std::vector<DescriptorRangeDX12> frame_sampler_ranges[kDX12FramesInFlight];
  std::vector<DescriptorRangeDX12> free_view_ranges, free_sampler_ranges;

  // --- the record ----------------------------------------------------------------------------
  vn::Allocator* allocator = nullptr;  // "render_device"
  dx12mem::Allocator* gpu_allocator = nullptr;
  bool cap_subgroups = false;
  bool cap_shader_int64 = false;
  bool cap_shader_f16 = false;
  bool cap_atomics_int64 = false;
  bool cap_bindless = false;
  bool debug_layer = false;  // the debug setting at bring-up
  u32 info_queue_cookie = 0;

  // Set by the bring-up.
  ID3D12Device* device = nullptr;
  dxgi::Adapter* adapter = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  dxgi::SwapChain* swapchain = nullptr;
  D3D_FEATURE_LEVEL feature_level = (D3D_FEATURE_LEVEL)0;  // the level the device was made at
  i32 swapchain_buffer_count = 3;
  u32 swapchain_flags = 0;
  bool tearing_supported = false;

  // Descriptor heaps.
  ID3D12DescriptorHeap* rtv_heap = nullptr;
  ID3D12DescriptorHeap* dsv_heap = nullptr;
  ID3D12DescriptorHeap* srv_heap = nullptr;
  ID3D12DescriptorHeap* sampler_heap = nullptr;
  u32 rtv_increment = 0, dsv_increment = 0, srv_increment = 0, sampler_increment = 0;
  i32 rtv_heap_used = 0, dsv_heap_used = 0, srv_heap_used = 0, sampler_heap_used = 0;
  vn::Array<i32> rtv_free, dsv_free, srv_free, sampler_free;
  D3D12_GPU_DESCRIPTOR_HANDLE null_srv_2d{}, null_srv_cube{}, null_srv_3d{};
  D3D12_GPU_DESCRIPTOR_HANDLE null_uav_2d{};
  D3D12_GPU_DESCRIPTOR_HANDLE default_sampler{};
  // Binds the null views and the default sampler into every image table of `t` (and, for a
  // compute state, the null storage view into every storage table), so no table a stage reads
  // is left unbound.
  void bind_fallbacks(ID3D12GraphicsCommandList* list, const RootTablesDX12& t, bool compute);
  D3D12_CPU_DESCRIPTOR_HANDLE pass_dsv_scratch{};
  D3D12_CPU_DESCRIPTOR_HANDLE pass_rtv_scratch[4] = {};

  // Swap chain.
  ID3D12Resource* backbuffers[kDX12MaxBackbuffers] = {};
  D3D12_CPU_DESCRIPTOR_HANDLE backbuffer_rtvs[kDX12MaxBackbuffers] = {};
  i32 backbuffer_states[kDX12MaxBackbuffers] = {};
  i32 swapchain_format = DXGI_FORMAT_R8G8B8A8_UNORM;
  i32 swapchain_depth_format = 0;
  i32 backbuffer_index = 0;
  // The swap-chain buffers' size in pixels (width, height); backbuffer_size() answers it.
  i32 backbuffer_extent[2] = {0, 0};
  i32 msaa_samples = 1;
  Image swapchain_depth_image = 0;
  Image msaa_color_image = 0;

  // Frames and uploads.
  FrameDX12 frames[kDX12FramesInFlight];
  i32 frame_index = -1;
  u64 frame_count = 0;
  ID3D12Fence* frame_fence = nullptr;
  u64 frame_fence_value = 0;
  HANDLE frame_event = nullptr;
  ID3D12CommandAllocator* upload_allocator = nullptr;
  ID3D12GraphicsCommandList* upload_list = nullptr;
  ID3D12Fence* upload_fence = nullptr;
  HANDLE upload_event = nullptr;
  u64 upload_fence_value = 0;
  bool upload_open = false;
  std::vector<std::function<void()>> upload_completions;
  std::vector<DeferredRelease> deferred_releases;
  std::vector<UploadPoolEntry> upload_pool[kUploadBuckets];
  parray<ImageDX12>* images = nullptr;
  parray<BufferDX12>* buffers = nullptr;
  parray<InputBufferDX12*>* input_buffers = nullptr;
  parray<RenderStateDX12*>* render_states = nullptr;
  vn::Hash<RenderStateDX12*> staging;  // staging records by render state handle (main thread)
  parray<ComputeStateDX12*>* compute_states = nullptr;
  vn::Hash<u32> compute_cache;         // compute states by {library id, function id}
  parray<u64>* samplers = nullptr;     // GPU handles of sampler slots
  std::atomic<i64> pipeline_calls{0};  // pipeline creations asked of the device (graphics and compute)
  // The input buffer input_buffer() found last (a destroy forgets it).
  struct {
    InputBuffer handle = 0;
    InputBufferDX12* record = nullptr;
  } last_input;

  // Settings read at construction, and identity.
  i32 debug_pass = 0;
  bool pass_trace = false;
  bool debug_sync = false;
  i32 force_sync = -1;     // the shared GPU-sync setting, read on the first submit
  u64 uav_warned = 0;      // pixel formats whose typed-UAV line was written (bit per format)
  ID32 shader_backend_id = 0;  // "hlsl.sm66"
  const ZEDELibrary* mipmap_library = nullptr;

  // GPU timing.
  ID3D12QueryHeap* timestamp_heap = nullptr;
  ID3D12Resource* timestamp_readback = nullptr;
  dx12mem::Allocation* timestamp_readback_alloc = nullptr;
  u64 timestamp_frequency = 0;
  bool timestamp_pending[kDX12FramesInFlight] = {};
  double gpu_frame_seconds = 0.0;
};

// Answers one options record as the device's CheckFeatureSupport does: fills `size` bytes at
// `data` and is true, or is false for a record it does not answer.
using DX12FeatureCheck = std::function<bool(UINT feature, void* data, UINT size)>;
// The device's capabilities (its cap_ fields) from the options records `check` answers.
void dx12_read_caps(DeviceDX12& d, const DX12FeatureCheck& check);

}  // namespace vorn::render::backend
