#pragma once

// The Vulkan device: the backend interface on a Vulkan 1.3 device, every call through the
// engine's loader (core/runtime/bind/vorn.vk.loader.h), memory through the device's allocator
// (vorn.render.backend.vk.memory.h).
//
// The window layer's bring-up (create_vulkan_device) creates the instance, the surface, the
// logical device and the first swapchain and hands them to a new DeviceVK; from then on the
// device owns them and its shutdown destroys them. Built here: the record, init and shutdown,
// two frames in flight on the swapchain (acquire, present, rebuild, deferred releases), queues
// with their submission and GPU frame timing, the pipeline cache file, GPU buffers with the
// one-off submission, images (vorn.render.backend.vk.image.cpp), and vertex and index buffers
// (vorn.render.backend.vk.buffers.cpp), input buffers with the memory report and resource list
// (vorn.render.backend.vk.input.cpp), the render-pass cache, render states with their
// pipelines, sampler states, compute states and the immediate dispatch
// (vorn.render.backend.vk.program.cpp), and the command handlers (vorn.render.backend.vk.commands.cpp
// for states, passes and compute, vorn.render.backend.vk.draw.cpp for bindings and draws).
//
// Threads: the render-submit thread replays queues and submits them (queue_submit_end) while
// the main thread records the next frame, creates and destroys resources. Every queue
// operation holds queue_mutex; the resource tables hand out records whose addresses never
// move and take their own lock; submit_immediate has its own lock for its one-off context.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.vk.bootstrap.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.memory.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.input.buffer.h"

namespace vorn::render::backend {

// The VkFormat of a pixel format (VK_FORMAT_UNDEFINED for invalid and unknown values), and the
// pixel format of a VkFormat (invalid for one outside the table).
VkFormat vk_format_of(PixelFormat format);
PixelFormat vk_pixel_format_of(VkFormat format);
// The aspects of an image of this format: colour, depth, stencil, or depth and stencil.
VkImageAspectFlags vk_aspect_of(VkFormat format);

// The window's sample count: the largest power of two at most `asked` among `shared` (the
// sample-count bits colour and depth targets both offer), 2 the last tried; 1 when none is.
i32 vk_sample_count(i32 asked, u32 shared);

// Settings the device reads.
constexpr ID32 kVKDebugPassSetting = core::id32("engine.render.vulkan.debug.pass");
constexpr ID32 kVKPipelineCacheSetting = core::id32("engine.render.vulkan.pipeline_cache");
constexpr ID32 kVKDescriptorPoolSizeSetting = core::id32("engine.render.vulkan.descriptor_pool_size");
constexpr i32 kVKDefaultDescriptorPool = 262144;
// The size the device's descriptor pools are made with (sets, and descriptors of each type):
// the setting, or the default when it is unset or not above 0.
u32 vk_descriptor_pool_size();
constexpr ID32 kVKStagingBudgetSetting = 0x3C2B1447u;  // "engine.render.upload.pending_mb", MiB
constexpr ID32 kVKDepthClampSetting = 0x0460A4ABu;  // "engine.render.vulkan.enable_depth_clamp"
// The descriptor-set group count of the pipeline code; its text key is not known.
constexpr ID32 kVKDescriptorSetGroupsSetting = 0x530F8650u;

constexpr ID32 kVKMaxPassesSetting = core::id32("engine.render.vulkan.max_passes");
// The render debug level: at 2 pipeline timings, at 3 SPIR-V dumps.
constexpr ID32 kVKRenderVerbositySetting = 0xA87A652Du;  // "engine.render.debug.basis_timing"

// Frames the CPU may run ahead of the GPU, and the frames a deferred release waits.
constexpr i32 kVKFrames = 2;
constexpr u64 kVKReleaseDelay = 3;
constexpr i32 kVKStagingSlots = 8;
constexpr i32 kVKResizeHistory = 64;
// A one-off submission that has not finished after this long is taken as a lost device.
constexpr u64 kVKFenceTimeoutNs = 9999999999ull;
// Pipeline cache files above this size are not read.
constexpr u64 kVKPipelineCacheFileLimit = 64ull << 20;

// The standard name of a failed call's result, one error line, and the end of the process.
[[noreturn]] void vk_fatal(VkResult result);
inline void vk_check(VkResult result) {
  if (result != VK_SUCCESS) vk_fatal(result);
}

// One GPU buffer.
struct BufferVK {
  VkBuffer buffer = VK_NULL_HANDLE;
  vkmem::Allocation* allocation = nullptr;
  vkmem::AllocationInfo info;
  u64 size = 0;
};

// One input buffer: the shared store with one host-visible copy per frame slot, or one
// device-local buffer when the GPU writes it.
struct InputBufferVK {
  InputBufferStore<BufferVK> store;
  mutable CountsReport listed{0, 0};  // the last finished frame's counts, as listed
  bool storage = false;         // the storage layout, else the uniform one
  bool vertex = false;          // vertex usage
  i32 packed_size = 0;          // bytes of one element's fields, rounded up to 16
  VkBufferUsageFlags usage = 0;  // of its GPU copies
  const char* block_name = "";  // the library block's name, which outlives the buffer
  explicit InputBufferVK(vn::Allocator* a) : store(a) {}
};

// One image; `mips` is the level count the Vulkan image has.
struct ImageVK {
  VkImage image = VK_NULL_HANDLE;
  vkmem::Allocation* allocation = nullptr;
  VkImageView view = VK_NULL_HANDLE;
  ImageDesc desc;
  i32 mips = 1;
  // A depth image's layout between passes, every layer and level alike: the attachment layout,
  // or the general one after a pass stored it when shaders read it (usage bit 1).
  VkImageLayout depth_layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
};

// The pass compatibility key: render passes with equal contents share pipelines.
struct PassKeyVK {
  u32 color_formats[4] = {0, 0, 0, 0};
  u32 color_samples[4] = {0, 0, 0, 0};
  u32 depth_format = 0;
  u32 depth_samples = 1;
  u64 hash() const { return core::hash_64(this, sizeof(*this)); }
};
static_assert(sizeof(PassKeyVK) == 40);

// One entry of the render-pass cache: the pass, its framebuffer and what it draws into.
struct PassVK {
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  i32 extent[2] = {0x7FFFFFFF, 0x7FFFFFFF};
  u64 key = 0;
  u64 compat_key = 0;
  ID32 name = 0;
  VkImage color_images[4] = {};
  VkImageView color_views[4] = {};
  VkFormat color_formats[4] = {};
  u32 color_samples[4] = {};
  i32 color_extents[4][2] = {};
  u32 color_external[4] = {};
  VkImage depth_image = VK_NULL_HANDLE;
  VkImageView depth_view = VK_NULL_HANDLE;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  u32 depth_samples = 1;
  i32 depth_extent[2] = {};
  u32 depth_external = 0;
};

// Descriptor sets 0 to 3 of one frame's stock, taken from the back.
// A stock of descriptor sets from one frame's pool, freed back to that pool with the stock.
struct FrameSetsVK {
  vn::Array<VkDescriptorSet> sets[4];
  VkDescriptorPool pool = VK_NULL_HANDLE;
  explicit FrameSetsVK(vn::Allocator* a) : sets{vn::Array<VkDescriptorSet>(a), vn::Array<VkDescriptorSet>(a),
                                                vn::Array<VkDescriptorSet>(a), vn::Array<VkDescriptorSet>(a)} {}
};

constexpr i32 kVKStatePipelines = 16;

// One render state: a pipeline layout over four set layouts and one pipeline per pass usage.
struct RenderStateVK {
  u8 valid = 0;
  u8 published = 0;
  VkPipeline pipelines[kVKStatePipelines] = {};
  VkRenderPass passes[kVKStatePipelines] = {};
  u64 keys[kVKStatePipelines] = {};
  PassKeyVK key_data[kVKStatePipelines];
  VkShaderModule modules[3] = {};
  i32 module_count = 0;
  u32 pipeline_count = 0;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layouts[4] = {};
  RenderStateInfo desc;
  const ZEDEFunction* functions[3] = {};  // vertex, fragment, geometry
  FrameSetsVK* frame_sets[2] = {};
};

// One compute state: a compute pipeline with its layouts and per-frame set stocks.
struct ComputeStateVK {
  u8 state = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layouts[4] = {};
  const ZEDEFunction* function = nullptr;
  FrameSetsVK* frame_sets[2] = {};
};

struct SamplerVK {
  VkSampler sampler = VK_NULL_HANDLE;
  VkSamplerCreateInfo info{};  // what it was made with
};

// The SPIR-V checks of the pipeline code: bytes a module may be made of, and the dump file
// name of a basis ("" when refused).
bool vk_spirv_ok(const ZEDEFunction* fn);
std::string vk_spirv_dump_name(const char* basis);
// The render debug level of the pipeline code, read once per process; the reread form makes the
// next call read the setting again (for checks that set it).
i32 vk_render_verbosity();
void vk_render_verbosity_reread();
// The compatibility-key dump of the pass cache and the pipeline build.
void log_compat_key(const char* label, const PassKeyVK& key);

// What a pipeline build adds to the device's registries: its modules and compatibility keys.
struct ShaderRegistryVK {
  std::mutex mutex;
  std::vector<VkShaderModule> modules;
  vn::Hash<PassKeyVK> pass_keys;
  explicit ShaderRegistryVK(vn::Allocator* a) : pass_keys(a) {}
};

// The descriptor sets a frame has written, by what was written into them (the set layout, the
// stock, the stages and every write): a command whose writes for a set match an entry binds
// that set again. Entries live until the frame is reset, when their sets return to the stock.
struct DescriptorCacheVK {
  struct Entry {
    u64 hash;
    u32 first;  // into words
    u32 words;
    VkDescriptorSet set;
  };
  std::vector<Entry> entries;
  std::vector<u64> words;
  std::vector<u32> slots;  // open addressing by hash: entry index + 1, 0 when empty
  // The set written with exactly these key words, else a null handle.
  VkDescriptorSet find(const u64* key, u32 n, u64 hash) const;
  void add(const u64* key, u32 n, u64 hash, VkDescriptorSet set);
  void clear();
  u32 size() const { return (u32)entries.size(); }
};

// One frame in flight.
struct FrameVK {
  u32 index = 0;
  VkSemaphore acquire_semaphore = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  bool fence_pending = false;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> free_command_buffers;
  std::vector<VkCommandBuffer> used_command_buffers;
  // Values pushed back onto their lists when the frame is next reset.
  struct PendingReturn {
    vn::Array<VkDescriptorSet>* list;
    VkDescriptorSet value;
  };
  std::vector<PendingReturn> pending_returns;
  DescriptorCacheVK descriptor_cache;
};

// One slot of the upload ring.
struct StagingSlotVK {
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  bool in_use = false;
  BufferVK staging;
};

// One image element of an input buffer's image slot: image and sampler handles, and whether
// it was set.
struct ImageRefVK {
  u32 image = 0;
  u32 sampler = 0;
  u32 valid = 0;
};
static_assert(sizeof(ImageRefVK) == 12);

// One image slot as the replay reads it: its names, element count, the flags field it writes
// (offset -1 when none) and where its elements start in the reference list.
struct ImageSlotVK {
  ID32 name = 0;
  ID32 flags_name = 0;
  i32 count = 0;
  i32 flags_offset = -1;
  u32 first_ref = 0;
};

// What the replay reads of an input buffer, taken at resolve time (or live for a queue
// replayed without one): the frame's GPU copy, the first copy, the shape, the binding key (its
// first field's full name), the names for reports and its image slots in the owner's lists.
struct InputSnapVK {
  BufferVK copy;
  BufferVK first;
  i32 copies = 0;
  i32 count = 0;
  i32 stride = 0;
  bool storage = false;
  bool vertex = false;
  ID32 key = 0;
  ID32 input = 0, block = 0, library = 0;
  u32 first_slot = 0;
  u32 slot_count = 0;
};

// A queue with the Vulkan command buffers its replay recorded and what its resolve pass took
// of the resources its commands read.
class CommandQueueVK final : public Queue {
 public:
  CommandQueueVK(Device* device, vn::Allocator* allocator)
      : Queue(device, allocator), resolved_buffers(allocator), resolved_inputs(allocator) {}
  VkQueue queue = VK_NULL_HANDLE;
  u32 family = ~0u;
  std::vector<VkCommandBuffer> command_buffers;
  bool resolved = false;
  // The frame value the resolve pass synced input buffers for; the execute pass uses the same.
  u64 resolved_frame = 0;
  // Vertex streams by hash_64(handle, kind), index buffers by handle.
  vn::Hash<BufferVK> resolved_buffers;
  vn::Hash<InputSnapVK> resolved_inputs;
  std::vector<ImageSlotVK> resolved_slots;
  std::vector<ImageRefVK> resolved_refs;
};

// A table of records behind handles whose addresses never move: the records live on their own
// and the table holds pointers, so a reader on another thread keeps a valid record while the
// owner adds entries. Every operation takes the table's lock.
template <typename T>
class RecordTableVK {
 public:
  explicit RecordTableVK(vn::Allocator* allocator) : pool_(allocator) {}
  ~RecordTableVK() {
    for (T* r : pool_) delete r;
  }
  RecordTableVK(const RecordTableVK&) = delete;
  RecordTableVK& operator=(const RecordTableVK&) = delete;

  u32 add(T* record) {
    std::unique_lock lock(mutex_);
    return parray<T*>::add(pool_, record);
  }
  // The record of a live handle, else null.
  T* get(u32 handle) const {
    std::shared_lock lock(mutex_);
    return parray<T*>::valid(pool_, handle) ? const_cast<parray<T*>&>(pool_)[handle] : nullptr;
  }
  bool valid(u32 handle) const { return get(handle) != nullptr; }
  // Takes the record out of the table; the caller frees it.
  T* remove(u32 handle) {
    std::unique_lock lock(mutex_);
    if (!parray<T*>::valid(pool_, handle)) return nullptr;
    T* r = pool_[handle];
    parray<T*>::remove(pool_, handle, nullptr);
    removals_.fetch_add(1, std::memory_order_release);
    return r;
  }
  // Records removed so far: a record looked up before stays live while this is unchanged.
  u64 removals() const { return removals_.load(std::memory_order_acquire); }
  i32 size() const {
    std::shared_lock lock(mutex_);
    return parray<T*>::size(pool_);
  }
  // The live handles, for teardown.
  std::vector<u32> handles() const {
    std::shared_lock lock(mutex_);
    std::vector<u32> out;
    for (u32 i = 1; i < (u32)pool_._items.count; ++i) out.push_back(pool_.handle_at(i));
    return out;
  }

 private:
  mutable std::shared_mutex mutex_;
  parray<T*> pool_;
  std::atomic<u64> removals_{0};
};

// The descriptor set of an input block ("Frame" 0, "View" 1, "Draw" 3, else its rate, -1 as 2;
// -1 for a rate outside that), and a block's resources of one kind ("Uniform", ...), or null.
i32 vk_input_set(const ZEDEInput* in);
// The image resource kinds of an input block and their descriptor types.
struct ImageKindVK {
  const char* name;
  VkDescriptorType type;
};
extern const ImageKindVK kVKImageKinds[3];
const vn::Array<ZEDEResource>* vk_input_resources(const ZEDEInput* in, const char* kind);

// Bytes of the zeroed buffer written for a bound block no item wrote.
constexpr u64 kVKFallbackBufferBytes = 65536;

// (set, binding) pairs a command wrote, with the array elements written.
struct DescriptorBindingsVK {
  static constexpr i32 kMax = 64;
  u32 keys[kMax];
  u32 elements[kMax];
  i32 count = 0;
  void mark(i32 set, u32 binding, u32 n) {
    u32 key = ((u32)set << 16) | (binding & 0xffffu);
    for (i32 i = 0; i < count; ++i)
      if (keys[i] == key) {
        elements[i] = elements[i] > n ? elements[i] : n;
        return;
      }
    if (count == kMax) return;
    keys[count] = key;
    elements[count++] = n;
  }
  u32 written(i32 set, u32 binding) const {
    u32 key = ((u32)set << 16) | (binding & 0xffffu);
    for (i32 i = 0; i < count; ++i)
      if (keys[i] == key) return elements[i];
    return 0;
  }
};

// The descriptor writes of one set_input_buffers command, gathered per set before they go to a
// set (or a cached set is bound instead); the infos are indexed by `first`. Reused from
// command to command.
struct DescriptorStagingVK {
  struct Write {
    i32 set;
    u32 binding;
    u32 count;
    VkDescriptorType type;
    bool image;
    u32 first;
  };
  std::vector<Write> writes;
  std::vector<VkDescriptorBufferInfo> buffers;
  std::vector<VkDescriptorImageInfo> images;
  std::vector<u64> key;
  void clear() {
    writes.clear();
    buffers.clear();
    images.clear();
  }
  void add_buffer(i32 set, u32 binding, VkDescriptorType type, const VkDescriptorBufferInfo& info) {
    writes.push_back(Write{set, binding, 1, type, false, (u32)buffers.size()});
    buffers.push_back(info);
  }
  void add_images(i32 set, u32 binding, VkDescriptorType type, const VkDescriptorImageInfo* infos, u32 count) {
    writes.push_back(Write{set, binding, count, type, true, (u32)images.size()});
    images.insert(images.end(), infos, infos + count);
  }
};

// Where a stage declares a resource of one kind and name (found false when it does not).
struct ResourceMatchVK {
  bool found = false;
  u32 binding = 0;
  i32 set = -1;
  bool storage = false;
  // The binding's descriptor count: its array size, 1 for a single resource.
  u32 count = 1;
};

// The recording state of the replay's execute pass, touched only there (one queue at a time).
// What the command buffer being recorded has bound, so that a bind equal to it records nothing
// (the CPU device allocates per command). Forgotten at each command buffer's start and pass, and
// whenever the command buffer recorded into is another one.
struct BoundVK {
  VkCommandBuffer owner = VK_NULL_HANDLE;
  VkPipeline pipelines[2] = {};  // graphics, compute
  bool topology_set = false;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  VkBuffer vertex_buffers[16] = {};
  VkDeviceSize vertex_offsets[16] = {};
  VkBuffer index_buffer = VK_NULL_HANDLE;
  VkDeviceSize index_offset = 0;
  VkIndexType index_type = VK_INDEX_TYPE_UINT16;
  VkPipelineLayout set_layouts[2][4] = {};
  VkDescriptorSet sets[2][4] = {};
  void forget() { *this = BoundVK{}; }
  // Starts tracking `cb` when it is not the one tracked.
  void use(VkCommandBuffer cb) {
    if (cb == owner) return;
    forget();
    owner = cb;
  }
  // Each returns whether the bind differs from the bound state, and records it as bound.
  bool pipeline(VkPipelineBindPoint point, VkPipeline p) {
    u32 i = point == VK_PIPELINE_BIND_POINT_COMPUTE ? 1 : 0;
    if (pipelines[i] == p) return false;
    pipelines[i] = p;
    if (i == 0) topology_set = false;
    return true;
  }
  bool primitive(VkPrimitiveTopology t) {
    if (topology_set && topology == t) return false;
    topology_set = true;
    topology = t;
    return true;
  }
  bool vertex_buffer(u32 slot, VkBuffer b, VkDeviceSize offset) {
    if (slot >= 16) return true;
    if (vertex_buffers[slot] == b && vertex_offsets[slot] == offset) return false;
    vertex_buffers[slot] = b;
    vertex_offsets[slot] = offset;
    return true;
  }
  bool index(VkBuffer b, VkDeviceSize offset, VkIndexType type) {
    if (index_buffer == b && index_offset == offset && index_type == type) return false;
    index_buffer = b;
    index_offset = offset;
    index_type = type;
    return true;
  }
  // A set bound through another pipeline layout may disturb the other numbers: those bound
  // through a different layout are forgotten.
  bool set(VkPipelineBindPoint point, VkPipelineLayout layout, u32 number, VkDescriptorSet s) {
    u32 i = point == VK_PIPELINE_BIND_POINT_COMPUTE ? 1 : 0;
    if (number >= 4) return true;
    if (set_layouts[i][number] == layout && sets[i][number] == s) return false;
    for (u32 k = 0; k < 4; ++k)
      if (k != number && set_layouts[i][k] != layout) {
        set_layouts[i][k] = VK_NULL_HANDLE;
        sets[i][k] = VK_NULL_HANDLE;
      }
    set_layouts[i][number] = layout;
    sets[i][number] = s;
    return true;
  }
};

struct RecordingVK {
  BoundVK bound;
  // The replay's last resource lookups by stage, kind and name; emptied at each command
  // buffer's start.
  struct MatchMemo {
    const ZEDEFunction* fn;
    const char* kind;
    ID32 name;
    ResourceMatchVK match;
  };
  static constexpr u32 kMatchMemo = 8;
  MatchMemo matches[kMatchMemo] = {};
  u32 match_count = 0;
  u32 match_next = 0;
  void forget_matches() { match_count = match_next = 0; }
  u32 render_state = 0;
  // The record the last render-state lookup found, reused while the table removes nothing.
  u32 state_handle = 0;
  RenderStateVK* state_record = nullptr;
  u64 state_removals = 0;
  u32 compute_state = 0;
  bool has_pass = false;
  PassVK pass;
  i32 pass_area[4] = {0, 0, 0, 0};
  i64 stream_sizes[16];
  i64 stream_offsets[16] = {};
  u32 stream_handles[16] = {};
  bool swapchain_resolve = false;
  u32 resolves[4][2] = {};
  i32 resolve_count = 0;
  RecordingVK() { reset_streams(); }
  void reset_streams() {
    for (i64& s : stream_sizes) s = -1;
    for (u32& h : stream_handles) h = 0;
  }
};

class DeviceVK final : public NullResources {
 public:
  DeviceVK();
  ~DeviceVK() override;

  void init(const runtime::game::bind::WindowDesc& window) override;
  void shutdown() override;
  // Presents the current frame and begins the next.
  void tick() override;

  Queue* create_queue(u8 kind) override;
  void destroy_queue(Queue* queue) override;
  void queue_submit_end(Queue* queue) override;
  void queue_resolve(Queue* queue) override;

  bool supports(ID32 capability) override;
  void* native_device() override { return device; }
  ID32 get_id() override { return core::id32("vulkan"); }

  SwapchainFormats swapchain_formats() override;
  // The process-wide swapchain extent (width, height).
  i32* backbuffer_size() override;
  void create_image(Image* out, const ImageDesc& desc) override;
  void destroy_image(Image image) override;
  bool valid_image(Image image) override { return images && images->valid(image); }
  void image_get_size(Image image, i32* width, i32* height) override;
  ImageDesc image_get_desc(Image image) override;
  // Level 0 of the image, read back now: every layer of an array, every slice of a 3D image,
  // the cube face `face` names (0-5). Freed by the caller with free.
  char* image_get_bytes(Image image, i32* bytes, i32 face) override;
  bool image_get_region(Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, bool last_row_first, void* out,
                        i64 bytes) override;
  // Blits the mip chain of every layer (nearest texel for formats that cannot be filtered);
  // a format without blit support logs and makes no mips.
  void image_generate_mipmaps(Image image) override;
  // New storage under the same handle; the old image goes with the deferred releases.
  void image_redefine(Image image, const ImageDesc& desc) override;
  // Copies one region of one level and slice through the upload ring; not waited for.
  void image_replace(Image image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 slice, const void* data,
                     i32 bytes) override;

  // Vertex and index buffers (vorn.render.backend.vk.buffers.cpp): host-visible buffers
  // filled through their mapping, one table for both kinds.
  void create_vertex_buffer(VertexBuffer* out, const void* data, i32 bytes) override;
  void create_empty_vertex_buffer(VertexBuffer* out) override;
  bool valid_vertex_buffer(VertexBuffer buffer) override { return valid_buffer(buffer); }
  void destroy_vertex_buffer(VertexBuffer buffer) override { destroy_host_buffer(buffer); }
  i32 vertex_buffer_get_size(VertexBuffer buffer) override { return host_buffer_size(buffer); }
  void vertex_buffer_get_data(VertexBuffer buffer, void* out, i32 bytes, i32 offset) override;
  void vertex_buffer_replace(VertexBuffer buffer, const char* data, i32 bytes) override;
  void vertex_buffer_update(VertexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) override;
  void create_index_buffer(IndexBuffer* out, const void* data, i32 bytes) override;
  void destroy_index_buffer(IndexBuffer buffer) override { destroy_host_buffer(buffer); }
  bool valid_index_buffer(IndexBuffer buffer) override { return valid_buffer(buffer); }
  i32 index_buffer_get_size(IndexBuffer buffer) override { return host_buffer_size(buffer); }
  void index_buffer_get_data(IndexBuffer buffer, void* out, i32 bytes, i32 offset) override;
  void index_buffer_replace(IndexBuffer buffer, const char* data, i32 bytes) override;
  void index_buffer_update(IndexBuffer buffer, const char* data, i32 bytes, i32 src_offset, i32 dst_offset) override;

  // Input buffers (vorn.render.backend.vk.input.cpp): the shared store with std140 fields.
  void create_input_buffer(InputBuffer* out, const ZEDEInputBlock* block, const InputBufferDesc& desc) override;
  void destroy_input_buffer(InputBuffer buffer) override;
  void input_buffer_set(InputBuffer buffer, ID32 field, const void* value, i32 element) override;
  void input_buffer_set_data(InputBuffer buffer, const void* data, i32 bytes, i32 element) override;
  bool input_buffer_get_info(InputBuffer buffer, InputBufferInfo* out) override;
  void input_buffer_write(InputBuffer buffer, const void* data, i32 bytes, i32 offset) override;
  bool input_buffer_resize(InputBuffer buffer, i32 count) override;
  // Heap usage and budgets from the allocator, vertex and index buffer bytes, level-0 image
  // bytes; the resource list: buffers, images, input buffers.
  bool gpu_memory_info(GpuMemoryInfo* out) override;
  void list_resources(vn::Array<ResourceEntry>& out) override;
  // The record of a live input buffer, else null.
  InputBufferVK* input_buffer(InputBuffer buffer) const;
  // Copies the pending ranges of the copy for `frame` into it, as the draw path does before it
  // binds that copy; false for a gpu-written buffer, one without storage or nothing pending.
  bool input_buffer_sync(InputBuffer buffer, u64 frame);

  void shader_backend(ID32* out) override { *out = shader_backend_id; }

  // The render-pass cache (vorn.render.backend.vk.cpp): the pass record of a description,
  // made on first use. Entries naming an image go with that image's release.
  PassVK get_pass(const RenderPassInfo& desc);
  // The cache's entry, else null; for checks.
  const PassVK* cached_pass(u64 key) const { return vn::hash::get_ptr(const_cast<vn::Hash<PassVK>&>(pass_cache), key); }
  i32 pass_count() const { return (i32)vn::hash::size(pass_cache); }
  void destroy_passes();
  // Drops the entries that draw into this image, with the views they made.
  void drop_passes_of(VkImage image);
  u64 pass_key(const RenderPassInfo& desc);
  PassKeyVK pass_compat_key(const RenderPassInfo& desc);

  // Render states, samplers and compute (vorn.render.backend.vk.program.cpp)
  const RenderStateInfo& render_state_get_desc(RenderState state) override;
  void render_state_reserve(RenderState* out, const RenderStateInfo& info) override;
  void* render_state_staging(RenderState state) override;
  void build_render_state(RenderState state, const RenderStateInfo& info, const ZEDELibrary* const libraries[3],
                          RenderStateBuild* build) override;
  void publish_render_state(RenderState state) override;
  bool render_state_ready(RenderState state) override;
  i32 render_state_pipeline_count(RenderState state) override;
  // The live record of a render state, else null.
  RenderStateVK* render_state(RenderState state) const { return render_states ? render_states->get(state) : nullptr; }
  void create_depth_stencil_state(DepthStencilState* out, const DepthStencilDesc& desc) override { *out = desc; }
  void create_sampler_state(SamplerState* out, const SamplerDesc& desc) override;
  SamplerVK* sampler(SamplerState state) const { return samplers ? samplers->get(state) : nullptr; }
  void create_compute_state(RenderState* out, u64 key, const ZEDELibrary* library) override;
  void compute_dispatch(const ZEDELibrary* library, ID32 function, i32 x, i32 y, i32 z) override;
  // Descriptor sets the last compute_dispatch bound.
  i32 last_dispatch_sets = 0;
  ComputeStateVK* compute_state(u32 state) const { return compute_states ? compute_states->get(state) : nullptr; }
  // Set layouts and the pipeline layout over them for the input blocks of these stages
  // (vertex, fragment, geometry; or one compute function).
  void create_layouts(const ZEDEFunction* const* functions, i32 count, bool compute, VkDescriptorSetLayout out[4],
                      VkPipelineLayout* layout);
  // Every state, sampler and registered module, at shutdown.
  void release_programs();
  // Schedules a swapchain rebuild at this size; the next tick runs it.
  void resize_swapchain(i32 width, i32 height) override;
  double gpu_frame_duration() override { return gpu_frame_seconds; }

  // Command replay (vorn.render.backend.vk.commands.cpp, vorn.render.backend.vk.draw.cpp)
  RecordingVK rec;
  // Pipeline-mismatch reports per pass key; input buffers whose storage/uniform mismatch was
  // reported; both for the device's life.
  vn::Hash<i32> pass_error_counts;
  vn::Hash<u8> layout_mismatch_reported;
  // What a slot without a usable image or sampler is written with where every descriptor a
  // shader uses must be written (no partially-bound descriptors).
  Image fallback_image = 0;
  VkSampler fallback_sampler = VK_NULL_HANDLE;
  BufferVK fallback_buffer;
  // Scratch lists of an input buffer read live (a queue replayed without its resolve).
  std::vector<ImageSlotVK> live_slots;
  std::vector<ImageRefVK> live_refs;
  // The current Vulkan command buffer of a replayed queue.
  static VkCommandBuffer recording(CommandBuffer* cb) {
    return static_cast<CommandQueueVK*>(cb->_queue)->command_buffers.back();
  }
  // Takes what the replay reads of an input buffer for `frame`, its image slots appended to
  // the two lists.
  void snapshot_input(InputBufferVK& b, u64 frame, InputSnapVK& out, std::vector<ImageSlotVK>& slots,
                      std::vector<ImageRefVK>& refs);
  // Uploads the pending ranges of the record's copy for `frame` (the upload check after it
  // when on).
  bool input_record_sync(InputBufferVK& b, u64 frame);
  // A descriptor set of one set number for the current frame, from the state's stock or newly
  // allocated; it returns to the stock when the frame is next reset.
  VkDescriptorSet take_descriptor_set(FrameSetsVK* stock, VkDescriptorSetLayout layout, i32 set);
  // The set holding what descriptor_staging writes for set number `set` (with the fallbacks
  // when asked): the frame's cached set of the same writes, else a set taken and written.
  VkDescriptorSet staged_set(i32 set, FrameSetsVK* stock, VkDescriptorSetLayout layout,
                             const ZEDEFunction* const* stages, i32 stage_count, DescriptorBindingsVK& bound,
                             bool fallbacks);
  DescriptorStagingVK descriptor_staging;
  // Puts a frame's taken sets back onto their stocks and empties its descriptor cache (the
  // frame reset; never during a replay).
  void return_frame_sets(FrameVK& frame);
  // The record of a render state through the replay's one-entry memo.
  RenderStateVK* replay_render_state(u32 handle);
  // Writes the fallbacks into every descriptor of the bound sets that the stages declare and
  // `bound` does not hold.
  void write_fallbacks(const ZEDEFunction* const* stages, i32 count, const VkDescriptorSet sets[4],
                       const bool bound_sets[4], DescriptorBindingsVK& bound);
  void create_fallbacks();
  void destroy_fallbacks();

  // Frames begun so far.
  u64 frame_count() const { return frame_number; }
  // Makes memory_allocator for this device (with the leak report below); false when it fails.
  bool create_memory_allocator();
  // The allocator's leak hook: one warn line per leaked allocation.
  static void report_leak(const char* format, ...);

  // Frames (vorn.render.backend.vk.cpp)
  void frame_begin_vk();
  void wait_for_frame(i32 frame);
  void rebuild(i32 width, i32 height);
  // Runs release once no frame in flight can use what it destroys (three frames on).
  void defer_release(std::function<void()> release);
  // Runs every deferred release now, whatever its age.
  void flush_deferred_releases();
  // Waits for the device to go idle, then runs every deferred release.
  void retire_now();
  VkCommandBuffer get_command_buffer(FrameVK& frame);
  void debug_label_begin(VkCommandBuffer cb, const char* text);
  void debug_label_end(VkCommandBuffer cb);

  // The pipeline cache file: its path ("" when the preferences folder is unknown), its
  // creation at init and its save at shutdown.
  std::string pipeline_cache_path();
  void create_pipeline_cache();
  void save_and_destroy_pipeline_cache();

  // GPU buffers and one-off work
  void create_host_buffer(BufferVK& b, i64 size, VkBufferUsageFlags usage, const char* name);
  void create_gpu_buffer(BufferVK& b, i64 size, VkBufferUsageFlags usage, const char* name);
  void create_staging_buffer(BufferVK& b, i64 size);
  void destroy_buffer(BufferVK& b);
  // Copies bytes into a mapped buffer at offset and flushes them unless its memory is
  // host-coherent; false (nothing written) without a mapping or past its end.
  bool write_mapped(const BufferVK& b, const u8* bytes, u64 offset, u64 length);
  void set_debug_name(VkObjectType type, u64 handle, const char* name);
  void set_allocation_name(vkmem::Allocation* allocation, const char* name);
  // Records into the one-off command buffer, submits it and returns when the GPU has run it.
  void submit_immediate(const std::function<void(VkCommandBuffer)>& record);
  // The image leaves and returns to `rest` (general for colour; a depth image's depth_layout).
  void read_back(VkImage source, const VkBufferImageCopy& copy, void* out, u64 count, u64 reversed_pitch = 0,
                 VkImageLayout rest = VK_IMAGE_LAYOUT_GENERAL);

  // Images (vorn.render.backend.vk.image.cpp)
  // Fills the record's image, memory and view from desc; false (with an error line) when the
  // device cannot make an image of that format and use.
  bool define_image(ImageVK& record, const ImageDesc& desc);
  void release_image(ImageVK& record);
  ImageVK* image_record(Image image) const { return images ? images->get(image) : nullptr; }
  // The upload ring: records into the next slot and submits without waiting; the slot owns
  // staging until its fence is waited for (when the ring comes back to it, the budget is
  // exceeded, or a read-back waits for every slot).
  void submit_upload(BufferVK& staging, const std::function<void(VkCommandBuffer)>& record);
  void retire_all_uploads();
  // The slot's image count of the live table (slot 0 excluded).
  i32 image_count() const { return images ? images->size() : 0; }

  // The record of a live vertex or index buffer, else null.
  BufferVK* buffer_record(u32 handle) const { return buffers ? buffers->get(handle) : nullptr; }
  bool valid_buffer(u32 handle) const { return buffers && buffers->valid(handle); }

  // Allocation
  vkmem::MemoryAllocator* memory_allocator = nullptr;
  // False when the instance and device were lent by a caller who destroys them: shutdown then
  // releases everything the device made and leaves those two (and the surface) alone.
  bool owns_handles = true;

  // Objects received from the window layer
  vk::Device bootstrap_device;
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT debug_messenger = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  bool subgroups_supported = false;
  bool shader_int64 = false;
  bool shader_f16 = false;
  bool atomics_int64 = false;
  bool bindless = false;
  bool vertex_writable_storage = false;
  bool multi_draw_indirect = false;
  bool indirect_count = false;
  bool pipeline_stats = false;
  bool update_after_bind = false;  // update-after-bind and partially-bound descriptors
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat swapchain_format = VK_FORMAT_UNDEFINED;
  VkImageUsageFlags swapchain_usage = 0;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  std::vector<VkImage> swapchain_images;
  std::vector<VkImageView> swapchain_views;

  // Swapchain state
  u32 swap_index = ~0u;
  i32 debug_pass = 0;
  Image depth_image = 0;
  i32 msaa_samples = 1;
  Image msaa_color_image = 0;
  bool rebuild_pending = false;
  i32 rebuild_extent[2] = {0, 0};
  bool frame_skipped = false;
  // The image acquired for the current frame came from a swapchain a rebuild replaced.
  // The current frame's frame queue was submitted (it signalled the image-ready semaphore).
  bool frame_submitted = false;

  // Queues, frames and synchronisation
  VkQueue graphics_queue = VK_NULL_HANDLE;
  u32 graphics_family = 0;
  VkQueue present_queue = VK_NULL_HANDLE;
  u32 present_family = 0;
  std::mutex queue_mutex;
  std::mutex descriptor_mutex;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  u32 descriptor_pool_size = 0;  // what the pools were made with
  // Descriptor sets allocated from the frame pools and not yet freed (under descriptor_mutex).
  i64 frame_pool_sets = 0;
  VkRenderPass swapchain_render_pass = VK_NULL_HANDLE;
  std::vector<VkFramebuffer> swapchain_framebuffers;
  std::vector<VkSemaphore> image_ready_semaphores;
  std::vector<VkSemaphore> present_ready_semaphores;
  FrameVK frames[kVKFrames];
  bool presented = false;
  i32 frame_index = -1;
  u64 frame_number = 0;
  struct DeferredRelease {
    u64 frame;
    std::function<void()> release;
  };
  std::vector<DeferredRelease> deferred_releases;

  // Uploads
  VkCommandPool upload_pool = VK_NULL_HANDLE;
  VkCommandBuffer upload_command_buffer = VK_NULL_HANDLE;
  VkFence upload_fence = VK_NULL_HANDLE;
  std::mutex upload_mutex;  // one submit_immediate at a time
  StagingSlotVK staging_ring[kVKStagingSlots];
  i32 staging_next = 0;
  i64 staging_pending_bytes = 0;
  std::mutex staging_mutex;

  // Resource tables
  std::unique_ptr<RecordTableVK<ImageVK>> images;
  std::unique_ptr<RecordTableVK<BufferVK>> buffers;  // vertex and index buffers
  std::unique_ptr<RecordTableVK<InputBufferVK>> input_buffers;
  std::unique_ptr<RecordTableVK<RenderStateVK>> render_states;
  std::unique_ptr<RecordTableVK<ComputeStateVK>> compute_states;
  std::unique_ptr<RecordTableVK<SamplerVK>> samplers;
  // Staging records by render-state handle, and the compute states of compute_dispatch by
  // library and function; both under state_mutex.
  std::mutex state_mutex;
  vn::Hash<RenderStateVK*> staging_states;
  vn::Hash<u32> compute_cache;
  std::unique_ptr<ShaderRegistryVK> shader_registry;

  // The render-pass cache, used by the replay thread; emptied by a rebuild and at shutdown.
  vn::Hash<PassVK> pass_cache;

  // Size changes of vertex buffers, newest at (resize_count - 1) mod kVKResizeHistory.
  struct ResizeEntry {
    u32 frame = 0;
    u32 handle = 0;
    u64 old_size = 0;
    u64 new_size = 0;
  };
  ResizeEntry resize_history[kVKResizeHistory];
  i32 resize_count = 0;

  // Pipelines and timing
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  ID32 shader_backend_id = 0;
  i32 depth_clamp_setting = 0;
  i32 descriptor_set_groups = 4;  // the descriptor-set group count of the pipeline code
  VkQueryPool timestamp_pool = VK_NULL_HANDLE;
  f32 timestamp_period = 0.0f;
  u64 timestamp_mask = 0;
  bool timestamps_written[kVKFrames] = {false, false};
  f64 gpu_frame_seconds = 0.0;
  i32 force_sync = -1;  // the synchronous-submit setting, read at the first submit

 private:
  void create_swapchain_targets();
  void destroy_swapchain_targets();
  void create_present_semaphores();
  void destroy_present_semaphores();
  void read_gpu_time(i32 frame);
  void retire_upload(StagingSlotVK& slot);  // staging_mutex held
  bool input_storage(InputBufferVK& b);
  void release_input_copies(InputBufferStore<BufferVK>& s);
  void free_input_record(InputBufferVK* b);
  void release_input_buffers();
  void create_host_buffer_handle(u32* out, const void* data, i32 bytes, VkBufferUsageFlags usage);
  void destroy_host_buffer(u32 handle);
  i32 host_buffer_size(u32 handle) const;
  void host_buffer_get(u32 handle, void* out, i32 bytes, i32 offset, const char* kind);
  void host_buffer_replace(u32 handle, const char* data, i32 bytes, VkBufferUsageFlags usage);
  void host_buffer_update(u32 handle, const char* data, i32 bytes, i32 src_offset, i32 dst_offset,
                          const char* kind);
  void prepare_present();
  void destroy_pass(PassVK& p);
  FrameSetsVK* allocate_frame_sets(i32 frame, const VkDescriptorSetLayout layouts[4]);
  void free_frame_sets(FrameSetsVK* sets);
  // Destroys what a state record owns now (or after the deferred delay).
  void release_state(const RenderStateVK& s, bool deferred);
  bool shut_down_ = false;
  bool initialized_ = false;
};

// Fills the whole buffer with a 32-bit value on the GPU and waits.
void fill_buffer(DeviceVK* device, BufferVK& buffer, u32 value);

// The command handlers, written into g_command_handlers by init (one table, by CommandKind).
void vk_install_command_handlers();
void vk_cmd_start(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_end(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_cull(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_winding(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_blend_color(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_depth_stencil_state(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_stencil_reference(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_viewport(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_scissor(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_sampler_state(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_pass_load(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_pass_store(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_compute_start(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_compute_end(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_compute_state(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_dispatch(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_render_state(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_vertex_buffer(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_set_input_buffers(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_draw(Device*, CommandBuffer*, const void*, i32);
void vk_cmd_draw_indexed(Device*, CommandBuffer*, const void*, i32);

// The scissor of a set_scissor record within the current pass area, cut to the pass extent.
VkRect2D vk_scissor_rect(const RecordingVK& rec, const f32 rect[4], bool reset);
// The key of the setting that caps the pipeline-mismatch reports per pass (default 10).
constexpr ID32 kVKPassErrorCapSetting = core::id32("engine.render.vulkan.pass_error_cap");

}  // namespace vorn::render::backend
