// "render.vk.program": the Vulkan device's render-pass cache, render states with their
// pipelines, sampler states and compute states on Mesa's CPU device, with stage libraries
// compiled in-process for glsl.450.vulkan and read back by the library reader. Loader entries
// swapped for recorders show what reaches the driver (render passes, vertex input, set layouts,
// descriptor-set allocations, bound sets, descriptor writes, and each object made and destroyed,
// down to the programs' release). Compute functions with inputs run through the immediate
// dispatch and a queued compute span, their storage images read back. The swapchain cases run
// under Xvfb.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vk.program");

namespace {

using namespace vorn;
using render::Image;
using render::InputBinding;
using render::InputBuffer;
using render::InputBufferDesc;
using render::ImageType;
using render::LoadAction;
using render::StoreAction;
using render::PassDesc;
using render::PixelFormat;
using render::ZEDEFunction;
using render::ZEDEInput;
using render::ZEDELibrary;
using render::ZEDEResource;
using namespace render::backend;
namespace vkt = vorn::render::backend::vk_testing;

ID32 intern(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

// The fixture library: a vertex stage reading one float4, one a mat4 and a float2, a plain fragment stage, one writing
// targets 0 and 1, one 0 and 2, one reading a uniform and a read-only storage block, and a compute function
// without inputs.
const char* const kSource = R"(
input Material { float4 tint }
#buffer input Lights { float4 color }
stage vertex VA(vertex in { float4 pos }) { stage.pos = float4(in.pos.xyz, 1.0); }
stage vertex VB(vertex in { float4 pos }, input { Material m }) { stage.pos = in.pos + input.m.tint; }
stage vertex VM(vertex in { mat4 world, float2 uv }) { stage.pos = in.world * float4(in.uv, 0.0, 1.0); }
stage fragment FA() { stage.color[0] = float4(1.0, 0.0, 0.0, 1.0); }
stage fragment FM() {
  stage.color[0] = float4(1.0, 0.0, 0.0, 1.0);
  stage.color[1] = float4(0.0, 1.0, 0.0, 1.0);
}
stage fragment FG() {
  stage.color[0] = float4(1.0, 0.0, 0.0, 1.0);
  stage.color[2] = float4(0.0, 0.0, 1.0, 1.0);
}
stage fragment FB(input { Material m, Lights l }) { stage.color[0] = input.m.tint + input.l[0].color; }
#local_x=1 stage compute CZ() { int x = 1; }
)";

// A library compiled for `target` and read back; null (with the compiler's status) when not.
struct Library {
  ZEDELibrary* lib = nullptr;
  Library(const char* name, const char* target) {
    for (const char* t : {"VA", "VB", "VM", "FA", "FM", "FG", "FB", "CZ", "glsl.450.vulkan", "glsl.450", name}) intern(t);
    emslc::CompileRequest request;
    request.source = kSource;
    request.targets = {target};
    emslc::CompileResult result = emslc::compile_targets(request);
    if (result.status != 0 || result.library.empty()) {
      spdlog::error("vorn / render / tests / the fixture library does not compile for {} (status {})\n", target,
                    result.status);
      return;
    }
    lib = render::zede_library_read(vn::default_allocator(), intern(name), result.library.data(),
                                    (i64)result.library.size())
              .library;
  }
  ~Library() {
    if (lib) render::zede_library_free(vn::default_allocator(), lib);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  const ZEDEFunction* function(const char* name) const {
    const render::ZEDEBackend* b =
        vn::hash::get(lib->backends, core::id32("glsl.450.vulkan"), (render::ZEDEBackend*)nullptr);
    return b ? vn::hash::get(b->functions, intern(name), (ZEDEFunction*)nullptr) : nullptr;
  }
};

// What the recorders saw.
struct Seen {
  struct Pass {
    std::vector<VkAttachmentDescription> attachments;
    std::vector<u32> colors;  // attachment index per colour reference
    u32 depth = VK_ATTACHMENT_UNUSED;
    std::vector<VkImageLayout> color_layouts;
    VkImageLayout depth_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkRenderPass made = VK_NULL_HANDLE;
  };
  std::vector<Pass> passes;
  std::vector<VkRenderPass> passes_destroyed;
  struct Framebuffer {
    VkRenderPass pass = VK_NULL_HANDLE;
    std::vector<VkImageView> views;
    u32 width = 0, height = 0, layers = 0;
  };
  std::vector<Framebuffer> framebuffers;
  std::vector<VkImageView> views_made, views_destroyed;
  std::vector<VkShaderModule> modules_made, modules_destroyed;
  struct Barrier {
    VkPipelineStageFlags src = 0, dst = 0;
    VkDependencyFlags flags = 0;
    std::vector<VkMemoryBarrier> memory;
    u32 buffers = 0, images = 0;
  };
  std::vector<std::array<u32, 3>> dispatches;
  std::vector<Barrier> barriers;
  std::vector<std::vector<VkVertexInputAttributeDescription>> attributes;
  std::vector<std::vector<VkVertexInputBindingDescription>> bindings;
  std::vector<std::vector<VkDescriptorSetLayoutBinding>> layouts;
  // The fixed state of a pipeline call.
  struct Pipeline {
    VkPipelineCreateFlags flags = 0;
    std::vector<VkShaderStageFlagBits> stages;
    bool modules_named_main = true;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    u32 viewports = 0, scissors = 0;
    VkPipelineRasterizationStateCreateInfo raster{};
    VkPipelineDepthStencilStateCreateInfo depth{};
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_FLAG_BITS_MAX_ENUM;
    f32 min_sample_shading = 0;
    VkLogicOp logic_op = VK_LOGIC_OP_MAX_ENUM;
    std::vector<VkPipelineColorBlendAttachmentState> blends;
    f32 blend_constants[4] = {};
    std::vector<VkDynamicState> dynamic;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    u32 subpass = ~0u;
    i32 base_index = 0;
  };
  std::vector<Pipeline> pipelines;
  i32 pipeline_calls = 0;
  i32 fail_pipeline_call = -1;  // this call (from 0) fails
  bool fail_all_pipelines = false;  // every call fails, none reaches the driver
  i32 allocations = 0;
  i32 bound_sets = 0;
  // Descriptor writes: the set, binding, type and what was written there.
  struct Write {
    VkDescriptorSet set = VK_NULL_HANDLE;
    u32 binding = 0;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
  };
  std::vector<Write> writes;
  // Objects of the programs, as made and as destroyed (null handles left out).
  std::vector<VkPipeline> pipelines_made, pipelines_destroyed;
  std::vector<VkPipelineLayout> pipeline_layouts_made, pipeline_layouts_destroyed;
  std::vector<VkDescriptorSetLayout> set_layouts_made, set_layouts_destroyed;
  std::vector<VkDescriptorSet> sets_made, sets_freed;
  std::vector<VkSampler> samplers_made, samplers_destroyed;
};
Seen g_seen;
vk::Functions g_real;

VkResult VKAPI_CALL seen_render_pass(VkDevice d, const VkRenderPassCreateInfo* info, const VkAllocationCallbacks* a,
                                     VkRenderPass* out) {
  Seen::Pass p;
  p.attachments.assign(info->pAttachments, info->pAttachments + info->attachmentCount);
  const VkSubpassDescription& s = info->pSubpasses[0];
  for (u32 i = 0; i < s.colorAttachmentCount; ++i) {
    p.colors.push_back(s.pColorAttachments[i].attachment);
    p.color_layouts.push_back(s.pColorAttachments[i].layout);
  }
  if (s.pDepthStencilAttachment) {
    p.depth = s.pDepthStencilAttachment->attachment;
    p.depth_layout = s.pDepthStencilAttachment->layout;
  }
  VkResult r = g_real.CreateRenderPass(d, info, a, out);
  p.made = *out;
  g_seen.passes.push_back(p);
  return r;
}

// Recorders of one kind of object's creation and destruction, into the lists `Made` and `Gone`.
template <typename Info, typename T, auto Create, auto Made>
VkResult VKAPI_CALL seen_made(VkDevice d, const Info* info, const VkAllocationCallbacks* a, T* out) {
  VkResult r = (g_real.*Create)(d, info, a, out);
  (g_seen.*Made).push_back(*out);
  return r;
}

template <typename T, auto Destroy, auto Gone>
void VKAPI_CALL seen_gone(VkDevice d, T object, const VkAllocationCallbacks* a) {
  if (object) (g_seen.*Gone).push_back(object);
  (g_real.*Destroy)(d, object, a);
}

void VKAPI_CALL seen_dispatch(VkCommandBuffer cb, u32 x, u32 y, u32 z) {
  g_seen.dispatches.push_back({x, y, z});
  g_real.CmdDispatch(cb, x, y, z);
}

void VKAPI_CALL seen_barrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                             VkDependencyFlags flags, u32 memory_count, const VkMemoryBarrier* memory, u32 buffer_count,
                             const VkBufferMemoryBarrier* buffers, u32 image_count, const VkImageMemoryBarrier* images) {
  g_seen.barriers.push_back({src, dst, flags, std::vector<VkMemoryBarrier>(memory, memory + memory_count), buffer_count,
                             image_count});
  g_real.CmdPipelineBarrier(cb, src, dst, flags, memory_count, memory, buffer_count, buffers, image_count, images);
}

VkResult VKAPI_CALL seen_framebuffer(VkDevice d, const VkFramebufferCreateInfo* info, const VkAllocationCallbacks* a,
                                     VkFramebuffer* out) {
  g_seen.framebuffers.push_back({info->renderPass, std::vector<VkImageView>(info->pAttachments, info->pAttachments +
                                                                                              info->attachmentCount),
                                 info->width, info->height, info->layers});
  return g_real.CreateFramebuffer(d, info, a, out);
}

VkResult VKAPI_CALL seen_pipelines(VkDevice d, VkPipelineCache c, u32 n, const VkGraphicsPipelineCreateInfo* info,
                                   const VkAllocationCallbacks* a, VkPipeline* out) {
  const VkPipelineVertexInputStateCreateInfo* v = info->pVertexInputState;
  g_seen.attributes.emplace_back(v->pVertexAttributeDescriptions,
                                 v->pVertexAttributeDescriptions + v->vertexAttributeDescriptionCount);
  g_seen.bindings.emplace_back(v->pVertexBindingDescriptions,
                               v->pVertexBindingDescriptions + v->vertexBindingDescriptionCount);
  Seen::Pipeline p;
  p.flags = info->flags;
  for (u32 i = 0; i < info->stageCount; ++i) {
    p.stages.push_back(info->pStages[i].stage);
    p.modules_named_main = p.modules_named_main && info->pStages[i].module && !strcmp(info->pStages[i].pName, "main");
  }
  p.topology = info->pInputAssemblyState->topology;
  p.viewports = info->pViewportState->viewportCount;
  p.scissors = info->pViewportState->scissorCount;
  p.raster = *info->pRasterizationState;
  p.depth = *info->pDepthStencilState;
  p.samples = info->pMultisampleState->rasterizationSamples;
  p.min_sample_shading = info->pMultisampleState->minSampleShading;
  const VkPipelineColorBlendStateCreateInfo* b = info->pColorBlendState;
  p.logic_op = b->logicOp;
  p.blends.assign(b->pAttachments, b->pAttachments + b->attachmentCount);
  memcpy(p.blend_constants, b->blendConstants, sizeof(p.blend_constants));
  p.dynamic.assign(info->pDynamicState->pDynamicStates,
                   info->pDynamicState->pDynamicStates + info->pDynamicState->dynamicStateCount);
  p.layout = info->layout;
  p.pass = info->renderPass;
  p.subpass = info->subpass;
  p.base_index = info->basePipelineIndex;
  g_seen.pipelines.push_back(p);
  if (g_seen.pipeline_calls++ == g_seen.fail_pipeline_call || g_seen.fail_all_pipelines) {
    *out = VK_NULL_HANDLE;
    return VK_ERROR_UNKNOWN;
  }
  VkResult r = g_real.CreateGraphicsPipelines(d, c, n, info, a, out);
  for (u32 i = 0; r == VK_SUCCESS && i < n; ++i) g_seen.pipelines_made.push_back(out[i]);
  return r;
}

VkResult VKAPI_CALL seen_compute_pipelines(VkDevice d, VkPipelineCache c, u32 n, const VkComputePipelineCreateInfo* info,
                                           const VkAllocationCallbacks* a, VkPipeline* out) {
  VkResult r = g_real.CreateComputePipelines(d, c, n, info, a, out);
  for (u32 i = 0; r == VK_SUCCESS && i < n; ++i) g_seen.pipelines_made.push_back(out[i]);
  return r;
}

// The device's answer with every format fetchable from vertex buffers.
void VKAPI_CALL seen_format_properties(VkPhysicalDevice p, VkFormat format, VkFormatProperties* out) {
  g_real.GetPhysicalDeviceFormatProperties(p, format, out);
  out->bufferFeatures |= VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT;
}

VkResult VKAPI_CALL seen_layout(VkDevice d, const VkDescriptorSetLayoutCreateInfo* info,
                                const VkAllocationCallbacks* a, VkDescriptorSetLayout* out) {
  g_seen.layouts.emplace_back(info->pBindings, info->pBindings + info->bindingCount);
  VkResult r = g_real.CreateDescriptorSetLayout(d, info, a, out);
  g_seen.set_layouts_made.push_back(*out);
  return r;
}

VkResult VKAPI_CALL seen_allocate(VkDevice d, const VkDescriptorSetAllocateInfo* info, VkDescriptorSet* out) {
  g_seen.allocations += 1;
  VkResult r = g_real.AllocateDescriptorSets(d, info, out);
  for (u32 i = 0; r == VK_SUCCESS && i < info->descriptorSetCount; ++i) g_seen.sets_made.push_back(out[i]);
  return r;
}

VkResult VKAPI_CALL seen_free_sets(VkDevice d, VkDescriptorPool pool, u32 n, const VkDescriptorSet* sets) {
  for (u32 i = 0; i < n; ++i)
    if (sets[i]) g_seen.sets_freed.push_back(sets[i]);
  return g_real.FreeDescriptorSets(d, pool, n, sets);
}

void VKAPI_CALL seen_bind_sets(VkCommandBuffer cb, VkPipelineBindPoint point, VkPipelineLayout layout, u32 first,
                               u32 count, const VkDescriptorSet* sets, u32 dynamic, const u32* offsets) {
  g_seen.bound_sets += (i32)count;
  g_real.CmdBindDescriptorSets(cb, point, layout, first, count, sets, dynamic, offsets);
}

void VKAPI_CALL seen_update_sets(VkDevice d, u32 n, const VkWriteDescriptorSet* writes, u32 copies,
                                 const VkCopyDescriptorSet* copy_list) {
  for (u32 i = 0; i < n; ++i) {
    const VkWriteDescriptorSet& w = writes[i];
    g_seen.writes.push_back({w.dstSet, w.dstBinding, w.descriptorType, w.pBufferInfo ? w.pBufferInfo->buffer : VK_NULL_HANDLE,
                             w.pImageInfo ? w.pImageInfo->imageView : VK_NULL_HANDLE});
  }
  g_real.UpdateDescriptorSets(d, n, writes, copies, copy_list);
}

// Puts the recorders in (the device's GlobalsScope puts the loader back) and forgets what
// they saw.
void record_calls() {
  g_real = vk::snapshot();
  g_seen = Seen{};
  vk::Functions& t = vk::table();
  t.CreateRenderPass = seen_render_pass;
  t.DestroyRenderPass = seen_gone<VkRenderPass, &vk::Functions::DestroyRenderPass, &Seen::passes_destroyed>;
  t.CreateFramebuffer = seen_framebuffer;
  t.CreateImageView =
      seen_made<VkImageViewCreateInfo, VkImageView, &vk::Functions::CreateImageView, &Seen::views_made>;
  t.DestroyImageView = seen_gone<VkImageView, &vk::Functions::DestroyImageView, &Seen::views_destroyed>;
  t.CmdDispatch = seen_dispatch;
  t.CmdPipelineBarrier = seen_barrier;
  t.CreateShaderModule =
      seen_made<VkShaderModuleCreateInfo, VkShaderModule, &vk::Functions::CreateShaderModule, &Seen::modules_made>;
  t.DestroyShaderModule = seen_gone<VkShaderModule, &vk::Functions::DestroyShaderModule, &Seen::modules_destroyed>;
  t.CreateGraphicsPipelines = seen_pipelines;
  t.CreateComputePipelines = seen_compute_pipelines;
  t.DestroyPipeline = seen_gone<VkPipeline, &vk::Functions::DestroyPipeline, &Seen::pipelines_destroyed>;
  t.CreatePipelineLayout = seen_made<VkPipelineLayoutCreateInfo, VkPipelineLayout, &vk::Functions::CreatePipelineLayout,
                                     &Seen::pipeline_layouts_made>;
  t.DestroyPipelineLayout =
      seen_gone<VkPipelineLayout, &vk::Functions::DestroyPipelineLayout, &Seen::pipeline_layouts_destroyed>;
  t.DestroyDescriptorSetLayout =
      seen_gone<VkDescriptorSetLayout, &vk::Functions::DestroyDescriptorSetLayout, &Seen::set_layouts_destroyed>;
  t.FreeDescriptorSets = seen_free_sets;
  t.CreateSampler = seen_made<VkSamplerCreateInfo, VkSampler, &vk::Functions::CreateSampler, &Seen::samplers_made>;
  t.DestroySampler = seen_gone<VkSampler, &vk::Functions::DestroySampler, &Seen::samplers_destroyed>;
  t.CreateDescriptorSetLayout = seen_layout;
  t.AllocateDescriptorSets = seen_allocate;
  t.CmdBindDescriptorSets = seen_bind_sets;
  t.UpdateDescriptorSets = seen_update_sets;
}

PassDesc usage(const char* name, PixelFormat c0, PixelFormat c1 = PixelFormat::invalid,
               PixelFormat depth = PixelFormat::invalid, PixelFormat c2 = PixelFormat::invalid) {
  PassDesc p{};
  p.name = intern(name);
  p.valid = 1;
  p.color_count = 3;
  p.colors[0] = {(u32)c0, 1};
  p.colors[1] = {(u32)c1, 1};
  p.colors[2] = {(u32)c2, 1};
  p.depth = {(u32)depth, 1};
  return p;
}

// A state of `vertex` and `fragment` with attributes (format, offset) in slots 0, 1, ... on
// buffer 0.
RenderStateInfo state_info(const Library& l, const char* fragment, std::vector<std::pair<u32, u32>> attributes,
                           const char* vertex = "VA") {
  RenderStateInfo info;
  memset((void*)&info.format, 0, sizeof(info.format));
  info.vertex = StageFunction{l.lib->id, intern(vertex)};
  info.fragment = StageFunction{l.lib->id, intern(fragment)};
  for (size_t i = 0; i < attributes.size(); ++i) {
    info.format.attributes[i].name = intern("pos");
    info.format.attributes[i].format = attributes[i].first;
    info.format.attributes[i].offset = attributes[i].second;
  }
  return info;
}

// Reserve, staging and build of one state over `usages`; the publish is the caller's.
RenderState build_state(DeviceVK* d, const Library& l, const RenderStateInfo& info, const std::vector<PassDesc>& usages,
                        RenderStateBuild* out = nullptr, RenderState state = 0, const char* basis = "test basis") {
  if (!state) d->render_state_reserve(&state, info);
  vn::Array<PassDesc> list(vn::default_allocator());
  for (const PassDesc& p : usages) vn::array::push(list, p);
  RenderStateBuild b;
  b.pass_usages = &list;
  b.alloc = vn::default_allocator();
  b.names.basis = basis;
  b.staging = d->render_state_staging(state);
  const ZEDELibrary* libs[3] = {l.lib, l.lib, info.geometry.function ? l.lib : nullptr};
  d->build_render_state(state, info, libs, &b);
  if (out) *out = b;
  return state;
}

bool setup(vkt::HeadlessDevice& h, const Library& l, const char* what) {
  if (vkt::headless_skipped(kSuite, h, what)) return false;
  if (!l.lib) {
    EXPECT(std::string(what) + ": the fixture library compiles", false);
    return false;
  }
  return true;
}

// One case's headless device and fixture library, with the preferences folder under a TempDir
// (pipeline cache files, SPIR-V dumps); ok false after a SKIP or a failed check.
struct ProgramCase {
  vkt::PrefsHome home;
  vkt::HeadlessDevice h;
  Library l{"test: vk/program", "glsl.450.vulkan"};
  DeviceVK* d = nullptr;
  bool ok = false;
  explicit ProgramCase(const char* what) {
    ok = setup(h, l, what);
    d = h.d;
  }
};

// ---------------------------------------------------------------------------
// SPIR-V dumps and checks (first: the render debug level is read once per process)

void spirv_dumps() {
  struct Name {
    const char* in;
    const char* out;
  };
  const Name names[] = {{"a b/c:d", "a_b_c_d"}, {"x\\y", "x_y"}, {".", ""}, {"..", ""}, {"", ""}, {"...", "..."}};
  for (const Name& n : names)
    EXPECT(std::string("dump name of \"") + n.in + "\"", vk_spirv_dump_name(n.in) == n.out);
  // Long bases are cut to 1023 characters; one of exactly 1023 stays whole.
  for (size_t len : {size_t(1023), size_t(1024), size_t(1025), size_t(2047)}) {
    std::string basis(len, 'n');
    basis[1022] = ':';
    std::string want = std::string(1022, 'n') + "_";
    EXPECT("dump name of a basis of " + std::to_string(len) + " characters", vk_spirv_dump_name(basis.c_str()) == want);
  }

  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "spirv dumps at debug level 3", "settings are not running");
    return;
  }
  ProgramCase c("spirv dumps");
  if (!c.ok) return;
  DeviceVK* d = c.d;
  const Library& l = c.l;
  vkt::SettingsScope level;
  // Later cases read the level they find again.
  struct Reread {
    ~Reread() { vk_render_verbosity_reread(); }
  } reread;
  char* prefs = io::prefs_directory("zoverevovi", "vorn");
  std::string folder = std::string(prefs ? prefs : "") + "spirv/";
  free(prefs);
  level.set_int(kVKRenderVerbositySetting, 2);
  vk_render_verbosity_reread();
  d->publish_render_state(build_state(d, l, state_info(l, "FA", {{16, 0}}), {usage("p", PixelFormat::rgba8Unorm)},
                                      nullptr, 0, "a b/c:d"));
  EXPECT("debug level 2 dumps nothing", vk_render_verbosity() == 2 && !io::exists((folder + "a_b_c_d.vert.spv").c_str()));
  level.set_int(kVKRenderVerbositySetting, 3);
  vk_render_verbosity_reread();
  EXPECT("the render debug level is read again", vk_render_verbosity() == 3);
  // The vertex function stands in for a geometry stage: the pipeline calls stop at the recorder.
  record_calls();
  g_seen.fail_all_pipelines = true;
  RenderStateInfo info = state_info(l, "FA", {{16, 0}});
  info.geometry = StageFunction{l.lib->id, intern("VA")};
  test::LogCapture log(spdlog::level::info);
  for (i32 i = 0; i < 2; ++i)
    d->publish_render_state(build_state(d, l, info, {usage("p", PixelFormat::rgba8Unorm)}, nullptr, 0, "a b/c:d"));
  EXPECT("the dumps lie under the temporary preferences folder", folder.rfind(c.home.dir.path, 0) == 0);
  EXPECT("vertex, fragment and geometry dumped as a_b_c_d.*.spv",
         io::exists((folder + "a_b_c_d.vert.spv").c_str()) && io::exists((folder + "a_b_c_d.frag.spv").c_str()) &&
             io::exists((folder + "a_b_c_d.geom.spv").c_str()));
  EXPECT("each written once per run", vkt::lines_starting(log.text(), "vorn / render / vulkan / wrote ") == 3);
}

void spirv_checks() {
  ProgramCase c("spirv checks");
  if (!c.ok) return;
  DeviceVK* d = c.d;
  const Library& l = c.l;
  // The magic word and the size are checked before a module is made.
  ZEDEFunction* fa = const_cast<ZEDEFunction*>(l.function("FA"));
  EXPECT("the fixture's fragment stage is SPIR-V", fa && vk_spirv_ok(fa));
  if (fa) {
    const i32 size = fa->code_size;
    const char first = fa->code[0];
    struct Bad {
      const char* what;
      i32 size;
      char first;
    };
    const Bad bad[] = {{"a size that is no multiple of 4", size - 2, first},
                       {"no bytes", 0, first},
                       {"another first word", size, (char)(first ^ 0x55)}};
    for (const Bad& b : bad) {
      fa->code_size = b.size;
      fa->code[0] = b.first;
      test::LogCapture log(spdlog::level::err);
      RenderState s = build_state(d, l, state_info(l, "FA", {{16, 0}}), {usage("p", PixelFormat::rgba8Unorm)});
      d->publish_render_state(s);
      EXPECT(std::string(b.what) + ": the stage is missing with its line, the state not ready",
             !vk_spirv_ok(fa) && log.has("has no valid SPIR-V") && !d->render_state_ready(s));
    }
    fa->code_size = size;
    fa->code[0] = first;
  }

  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// ---------------------------------------------------------------------------
// The render-pass cache

RenderPassInfo pass_into(Image color0, Image color1 = 0, Image depth = 0, u32 load = (u32)LoadAction::clear) {
  RenderPassInfo p;
  p.color[0].image = color0;
  p.color[0].load_action = load;
  p.color[1].image = color1;
  p.depth.image = depth;
  p.depth.load_action = (u32)LoadAction::clear;
  p.label = intern("test pass");
  return p;
}

void pass_cache() {
  vkt::PrefsHome home;
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "pass cache")) return;
  DeviceVK* d = h.d;
  Image a = 0, b = 0, depth = 0;
  d->create_image(&a, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 32));
  d->create_image(&b, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 32, 32, 2));
  d->create_image(&depth, vkt::image_desc(PixelFormat::depth32Float, ImageType::image2D, 64, 32));

  RenderPassInfo one = pass_into(a, 0, depth);
  PassVK first = d->get_pass(one);
  PassVK again = d->get_pass(one);
  EXPECT("one description twice: one entry, the same pass",
         d->pass_count() == 1 && first.render_pass && again.render_pass == first.render_pass &&
             first.extent[0] == 64 && first.extent[1] == 32);
  one.color[0].clear[0] = 0.25f;
  d->get_pass(one);
  EXPECT("a new clear colour adds none", d->pass_count() == 1);
  one.color[0].load_action = (u32)LoadAction::load;
  d->get_pass(one);
  EXPECT("a new load action adds one", d->pass_count() == 2);
  if (settings::initialized()) {
    vkt::SettingsScope s;
    s.set_int(kVKMaxPassesSetting, 2);
    test::LogCapture log(spdlog::level::warn);
    PassVK p = d->get_pass(pass_into(b));
    EXPECT("max_passes 2: the third pass warns with 2 and 3 and still works",
           d->pass_count() == 3 && p.render_pass && p.framebuffer &&
               vkt::lines_starting(log.text(), "vorn / render / vulkan / found > 2 distinct render passes") == 1 &&
               log.has("allocating every render. 3 passes"));
  } else {
    VORN_SKIP(kSuite, "max_passes warning", "settings are not running");
  }


  // Slot 1 of level 1 sets the extent; a gap at slot 1 leaves that reference unused.
  RenderPassInfo two = pass_into(a, b, 0);
  two.color[1].mip = 1;
  PassVK mixed = d->get_pass(two);
  EXPECT("the extent is the smallest target at its level", mixed.extent[0] == 16 && mixed.extent[1] == 16);
  RenderPassInfo gap = pass_into(a);
  gap.color[2].image = b;
  PassVK gapped = d->get_pass(gap);
  EXPECT("colour slots 0 and 2: a pass with both views", gapped.render_pass && gapped.color_views[0] &&
                                                             gapped.color_views[2] && !gapped.color_views[1]);

  // A redefined or destroyed image takes its entries (and their views) with its release.
  i32 before = d->pass_count();
  i32 naming_b = 0;
  for (auto& e : d->pass_cache)
    for (VkImage c : e.value.color_images) naming_b += c == d->image_record(b)->image ? 1 : 0;
  d->image_redefine(b, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 8, 8));
  EXPECT("the entries stay until the release runs", d->pass_count() == before);
  d->flush_deferred_releases();
  EXPECT("a redefined image's entries are gone", naming_b >= 3 && d->pass_count() == before - naming_b);
  PassVK fresh = d->get_pass(pass_into(b));
  EXPECT("the redefined image gets a pass of its new size", fresh.extent[0] == 8 && fresh.extent[1] == 8);
  d->destroy_image(a);
  d->flush_deferred_releases();
  EXPECT("a destroyed image's entries are gone", d->pass_count() == 1 && d->cached_pass(fresh.key));
  d->destroy_image(b);
  d->destroy_image(depth);
  d->flush_deferred_releases();
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
}

void pass_cache_swapchain() {
  if (const char* why = vkt::bring_up_unavailable()) {
    VORN_SKIP(kSuite, "swapchain passes", why);
    return;
  }
  runtime::game::bind::WindowDesc desc;
  desc.width = 160;
  desc.height = 120;
  vkt::PrefsHome home;
  vkt::WindowedDevice w(desc);
  if (!w.d) {
    EXPECT("the bring-up makes a device", false);
    return;
  }
  DeviceVK* d = w.d;
  if (d->swapchain_images.size() < 2) {
    VORN_SKIP(kSuite, "swapchain passes", "the swapchain has one image");
    return;
  }
  i32 start = d->pass_count();
  RenderPassInfo p = pass_into(1, 0, 1);
  u32 saved = d->swap_index;
  d->swap_index = 0;
  PassVK zero = d->get_pass(p);
  d->get_pass(p);
  EXPECT("twice into swap image 0: one entry", d->pass_count() == start + 1);
  d->swap_index = 1;
  PassVK one = d->get_pass(p);
  EXPECT("into swap image 1: a second entry", d->pass_count() == start + 2 && one.key != zero.key &&
                                                  one.color_images[0] == d->swapchain_images[1] &&
                                                  one.color_external[0] == 1 && one.depth_external == 1);
  EXPECT("both compatible", one.compat_key == zero.compat_key);
  d->swap_index = saved;
}

// The render-pass key, one input at a time: every attachment's image, load and store actions,
// level and layer give a pass of its own (another framebuffer); clear values, the resolve
// target (a blit after the pass), the region and the label share the pass already made.
void pass_key_inputs() {
  vkt::PrefsHome home;
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "pass key inputs")) return;
  DeviceVK* d = h.d;
  Image a = 0, b = 0, other = 0, depth = 0, resolve = 0;
  d->create_image(&a, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DArray, 64, 32, 2, 2));
  d->create_image(&b, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DArray, 64, 32, 2, 2));
  d->create_image(&other, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DArray, 64, 32, 2, 2));
  d->create_image(&resolve, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 32));
  d->create_image(&depth, vkt::image_desc(PixelFormat::depth32Float_stencil8, ImageType::image2DArray, 64, 32, 2, 2));
  RenderPassInfo base = pass_into(a, b, depth);
  base.stencil.image = depth;
  base.stencil.load_action = (u32)LoadAction::dont_care;
  const PassVK first = d->get_pass(base);
  const u64 base_key = d->pass_key(base);

  struct Row {
    const char* what;
    void (*change)(RenderPassInfo&, Image other, Image resolve);
    bool keyed;
  };
  const Row rows[] = {
      {"colour 0's image", [](RenderPassInfo& p, Image o, Image) { p.color[0].image = o; }, true},
      {"colour 0's load action", [](RenderPassInfo& p, Image, Image) { p.color[0].load_action = (u32)LoadAction::load; }, true},
      {"colour 0's store action", [](RenderPassInfo& p, Image, Image) { p.color[0].store_action = (u32)StoreAction::dont_care; }, true},
      {"colour 0's level", [](RenderPassInfo& p, Image, Image) { p.color[0].mip = 1; }, true},
      {"colour 0's layer", [](RenderPassInfo& p, Image, Image) { p.color[0].slice = 1; }, true},
      {"colour 1's image", [](RenderPassInfo& p, Image o, Image) { p.color[1].image = o; }, true},
      {"colour 1 emptied", [](RenderPassInfo& p, Image, Image) { p.color[1].image = 0; }, true},
      {"colour 1's load action", [](RenderPassInfo& p, Image, Image) { p.color[1].load_action = (u32)LoadAction::clear; }, true},
      {"colour 1's store action", [](RenderPassInfo& p, Image, Image) { p.color[1].store_action = (u32)StoreAction::dont_care; }, true},
      {"colour 1's level", [](RenderPassInfo& p, Image, Image) { p.color[1].mip = 1; }, true},
      {"colour 1's layer", [](RenderPassInfo& p, Image, Image) { p.color[1].slice = 1; }, true},
      {"colour 3 given", [](RenderPassInfo& p, Image o, Image) { p.color[3].image = o; }, true},
      {"the depth image emptied", [](RenderPassInfo& p, Image, Image) { p.depth.image = 0, p.stencil.image = 0; }, true},
      {"the depth load action", [](RenderPassInfo& p, Image, Image) { p.depth.load_action = (u32)LoadAction::load; }, true},
      {"the depth store action", [](RenderPassInfo& p, Image, Image) { p.depth.store_action = (u32)StoreAction::store; }, true},
      {"the depth level", [](RenderPassInfo& p, Image, Image) { p.depth.mip = 1, p.stencil.mip = 1; }, true},
      {"the depth layer", [](RenderPassInfo& p, Image, Image) { p.depth.slice = 1, p.stencil.slice = 1; }, true},
      {"the stencil load action", [](RenderPassInfo& p, Image, Image) { p.stencil.load_action = (u32)LoadAction::clear; }, true},
      {"the stencil store action", [](RenderPassInfo& p, Image, Image) { p.stencil.store_action = (u32)StoreAction::store; }, true},
      {"colour 0's clear", [](RenderPassInfo& p, Image, Image) { p.color[0].clear[2] = 0.75f; }, false},
      {"colour 1's clear", [](RenderPassInfo& p, Image, Image) { p.color[1].clear[0] = 0.5f; }, false},
      {"the depth clear", [](RenderPassInfo& p, Image, Image) { p.depth.clear = 0.25; }, false},
      {"the stencil clear", [](RenderPassInfo& p, Image, Image) { p.stencil.clear = 7; }, false},
      {"colour 0's resolve target", [](RenderPassInfo& p, Image, Image r) { p.color[0].resolve = r; }, false},
      {"the region", [](RenderPassInfo& p, Image, Image) { p.region[2] = 0.5f, p.region[3] = 0.25f; }, false},
      {"the label", [](RenderPassInfo& p, Image, Image) { p.label = intern("another pass"); }, false},
  };
  for (const Row& r : rows) {
    RenderPassInfo p = base;
    r.change(p, other, resolve);
    const u64 key = d->pass_key(p);
    const bool fresh = d->cached_pass(key) == nullptr;
    const i32 count = d->pass_count();
    const PassVK got = d->get_pass(p);
    const bool ok = r.keyed ? key != base_key && fresh && d->pass_count() == count + 1 && got.render_pass &&
                                  got.framebuffer && got.framebuffer != first.framebuffer
                            : key == base_key && d->pass_count() == count && got.framebuffer == first.framebuffer;
    EXPECT(std::string(r.what) + (r.keyed ? ": a pass of its own" : ": the pass already made"), ok);
  }
  RenderPassInfo layered = base;
  layered.color[0].slice = 1;
  RenderPassInfo levelled = base;
  levelled.color[0].mip = 1;
  EXPECT("level 1 and layer 1 of one attachment key apart", d->pass_key(layered) != d->pass_key(levelled));
  for (Image i : {a, b, other, resolve, depth}) d->destroy_image(i);
  d->flush_deferred_releases();
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
}

// The render-pass key's later slots and the depth apart from the stencil, each input alone:
// colour 2's and 3's image, actions, level and layer, and the depth's image, level and layer
// with the stencil's kept, each give a pass of its own. The compatibility key, each input
// alone: every colour slot's format and sample count and the depth's format and sample count
// key pipelines apart; actions, levels and layers do not.
void pass_key_slots() {
  vkt::PrefsHome home;
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "pass key slots")) return;
  DeviceVK* d = h.d;
  const auto layered = vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DArray, 64, 32, 2, 2);
  Image colour[4] = {}, other = 0, wide = 0, many = 0, depth = 0, depth2 = 0, depth16 = 0, deep = 0;
  for (Image& c : colour) d->create_image(&c, layered);
  d->create_image(&other, layered);
  d->create_image(&wide, vkt::image_desc(PixelFormat::rgba16Float, ImageType::image2DArray, 64, 32, 2, 2));
  d->create_image(&many, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 32, 1, 1, 4));
  d->create_image(&depth, vkt::image_desc(PixelFormat::depth32Float_stencil8, ImageType::image2DArray, 64, 32, 2, 2));
  d->create_image(&depth2, vkt::image_desc(PixelFormat::depth32Float_stencil8, ImageType::image2DArray, 64, 32, 2, 2));
  d->create_image(&depth16, vkt::image_desc(PixelFormat::depth16Unorm, ImageType::image2DArray, 64, 32, 2, 2));
  d->create_image(&deep, vkt::image_desc(PixelFormat::depth32Float_stencil8, ImageType::image2D, 64, 32, 1, 1, 4));
  RenderPassInfo base = pass_into(colour[0], colour[1], depth);
  base.color[2].image = colour[2];
  base.color[3].image = colour[3];
  base.stencil.image = depth;
  const PassVK first = d->get_pass(base);
  const u64 base_key = d->pass_key(base), base_compat = d->pass_compat_key(base).hash();

  struct Row {
    std::string what;
    std::function<void(RenderPassInfo&)> change;
  };
  std::vector<Row> rows;
  for (i32 i = 2; i < 4; ++i) {
    const std::string slot = "colour " + std::to_string(i) + "'s ";
    rows.push_back({slot + "image", [i, other](RenderPassInfo& p) { p.color[i].image = other; }});
    rows.push_back({slot + "load action", [i](RenderPassInfo& p) { p.color[i].load_action = (u32)LoadAction::clear; }});
    rows.push_back({slot + "store action", [i](RenderPassInfo& p) { p.color[i].store_action = (u32)StoreAction::dont_care; }});
    rows.push_back({slot + "level", [i](RenderPassInfo& p) { p.color[i].mip = 1; }});
    rows.push_back({slot + "layer", [i](RenderPassInfo& p) { p.color[i].slice = 1; }});
  }
  rows.push_back({"the depth image alone", [depth2](RenderPassInfo& p) { p.depth.image = depth2; }});
  rows.push_back({"the depth level alone", [](RenderPassInfo& p) { p.depth.mip = 1; }});
  rows.push_back({"the depth layer alone", [](RenderPassInfo& p) { p.depth.slice = 1; }});
  for (const Row& r : rows) {
    RenderPassInfo p = base;
    r.change(p);
    const u64 key = d->pass_key(p);
    const bool fresh = d->cached_pass(key) == nullptr;
    const i32 count = d->pass_count();
    const PassVK got = d->get_pass(p);
    EXPECT(r.what + ": a pass of its own", key != base_key && fresh && d->pass_count() == count + 1 && got.render_pass &&
                                                got.framebuffer && got.framebuffer != first.framebuffer);
  }

  struct CompatRow {
    std::string what;
    std::function<void(RenderPassInfo&)> change;
    bool keyed;
  };
  std::vector<CompatRow> compat;
  for (i32 i = 0; i < 4; ++i) {
    const std::string slot = "colour " + std::to_string(i) + "'s ";
    compat.push_back({slot + "format", [i, wide](RenderPassInfo& p) { p.color[i].image = wide; }, true});
    compat.push_back({slot + "sample count", [i, many](RenderPassInfo& p) { p.color[i].image = many; }, true});
    compat.push_back({slot + "image of the same format", [i, other](RenderPassInfo& p) { p.color[i].image = other; }, false});
  }
  compat.push_back({"the depth format", [depth16](RenderPassInfo& p) { p.depth.image = p.stencil.image = depth16; }, true});
  compat.push_back({"the depth sample count", [deep](RenderPassInfo& p) { p.depth.image = p.stencil.image = deep; }, true});
  compat.push_back({"the actions, levels and layers",
                    [](RenderPassInfo& p) {
                      p.color[0].load_action = (u32)LoadAction::load;
                      p.color[3].store_action = (u32)StoreAction::dont_care;
                      p.color[1].mip = 1, p.color[2].slice = 1, p.depth.mip = 1, p.depth.slice = 1;
                    },
                    false});
  for (const CompatRow& r : compat) {
    RenderPassInfo p = base;
    r.change(p);
    const bool apart = d->pass_compat_key(p).hash() != base_compat;
    EXPECT("compatibility key: " + r.what + (r.keyed ? " keys pipelines apart" : " keeps the pipelines"), apart == r.keyed);
  }
  for (Image i : colour) d->destroy_image(i);
  for (Image i : {other, wide, many, depth, depth2, depth16, deep}) d->destroy_image(i);
  d->flush_deferred_releases();
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
}

// Each pass's render-pass and framebuffer calls, whole: every attachment's format, sample
// count, load and store operations and layouts, the colour references by slot (a slot without
// a target left unused), the depth reference, and the framebuffer's views in attachment order,
// its size (the smallest target at its level) and layers. The stencil operations of a colour
// attachment are not compared: the driver ignores them for colour formats.
void pass_calls_whole() {
  vkt::PrefsHome home;
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "pass calls whole")) return;
  DeviceVK* d = h.d;
  record_calls();
  struct Target {
    PixelFormat format;
    VkFormat vk;
    u32 width, height, levels, samples;
  };
  const Target targets[] = {{PixelFormat::rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM, 64, 32, 2, 1},
                            {PixelFormat::rgba16Float, VK_FORMAT_R16G16B16A16_SFLOAT, 48, 40, 1, 1},
                            {PixelFormat::bgra8Unorm, VK_FORMAT_B8G8R8A8_UNORM, 64, 24, 1, 1},
                            {PixelFormat::rgba32Float, VK_FORMAT_R32G32B32A32_SFLOAT, 40, 48, 1, 1},
                            {PixelFormat::depth32Float_stencil8, VK_FORMAT_D32_SFLOAT_S8_UINT, 56, 36, 2, 1},
                            {PixelFormat::depth16Unorm, VK_FORMAT_D16_UNORM, 44, 30, 1, 1},
                            {PixelFormat::rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM, 32, 32, 1, 4},
                            {PixelFormat::depth32Float_stencil8, VK_FORMAT_D32_SFLOAT_S8_UINT, 32, 32, 1, 4}};
  Image images[8] = {};
  for (i32 i = 0; i < 8; ++i) {
    const Target& t = targets[i];
    d->create_image(&images[i], vkt::image_desc(t.format, ImageType::image2D, t.width, t.height, t.levels, 1, t.samples));
  }
  const u32 clear = (u32)LoadAction::clear, load = (u32)LoadAction::load, none = (u32)LoadAction::dont_care;
  constexpr i32 kNo = -1;
  struct Slot {
    i32 target = kNo;  // index into targets
    u32 load = 0;
    i32 mip = 0;
  };
  struct Row {
    const char* what;
    Slot color[4];
    Slot depth;
    u32 stencil_load;
    u32 width, height;
  };
  const Row rows[] = {
      {"four colours and a depth-stencil target", {{0, clear}, {1, load}, {2, none}, {3, clear}}, {4, load}, clear, 40, 24},
      {"colours 1 and 3 only", {{}, {1, clear}, {}, {3, load}}, {}, none, 40, 40},
      {"colour 2 alone over 16-bit depth", {{}, {}, {2, load}, {}}, {5, clear}, load, 44, 24},
      {"colour 0 at level 1 and the depth at level 1", {{0, none, 1}, {}, {}, {}}, {4, clear, 1}, none, 28, 16},
      {"depth alone", {}, {4, none}, clear, 56, 36},
      {"four samples", {{6, clear}}, {7, load}, load, 32, 32},
  };
  const VkAttachmentLoadOp ops[3] = {VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_LOAD,
                                     VK_ATTACHMENT_LOAD_OP_CLEAR};
  for (const Row& r : rows) {
    RenderPassInfo p;
    for (i32 i = 0; i < 4; ++i) {
      if (r.color[i].target == kNo) continue;
      p.color[i].image = images[r.color[i].target];
      p.color[i].load_action = r.color[i].load;
      p.color[i].mip = r.color[i].mip;
    }
    if (r.depth.target != kNo) {
      p.depth.image = p.stencil.image = images[r.depth.target];
      p.depth.load_action = r.depth.load;
      p.depth.mip = r.depth.mip;
    }
    p.stencil.load_action = r.stencil_load;
    g_seen.passes.clear();
    g_seen.framebuffers.clear();
    const PassVK got = d->get_pass(p);
    const std::string what = r.what;
    const bool one = g_seen.passes.size() == 1 && g_seen.framebuffers.size() == 1;
    EXPECT(what + ": one render pass and one framebuffer", one);
    if (!one) continue;
    const Seen::Pass& seen = g_seen.passes[0];
    const Seen::Framebuffer& fb = g_seen.framebuffers[0];
    std::vector<VkAttachmentDescription> want;
    std::vector<u32> refs;
    std::vector<VkImageView> views;
    i32 slots = 0;
    for (i32 i = 0; i < 4; ++i) {
      if (r.color[i].target == kNo) {
        refs.push_back(VK_ATTACHMENT_UNUSED);
        continue;
      }
      const Target& t = targets[r.color[i].target];
      VkAttachmentDescription a{};
      a.format = t.vk;
      a.samples = (VkSampleCountFlagBits)t.samples;
      a.loadOp = ops[r.color[i].load];
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
      refs.push_back((u32)want.size());
      want.push_back(a);
      views.push_back(got.color_views[i]);
      slots = i + 1;
    }
    refs.resize((size_t)slots);
    u32 depth_ref = VK_ATTACHMENT_UNUSED;
    if (r.depth.target != kNo) {
      const Target& t = targets[r.depth.target];
      VkAttachmentDescription a{};
      a.format = t.vk;
      a.samples = (VkSampleCountFlagBits)t.samples;
      a.loadOp = ops[r.depth.load];
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      a.stencilLoadOp = ops[r.stencil_load];
      a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
      a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      depth_ref = (u32)want.size();
      want.push_back(a);
      views.push_back(got.depth_view);
    }
    bool same = seen.attachments.size() == want.size();
    for (size_t i = 0; same && i < want.size(); ++i) {
      const VkAttachmentDescription &a = seen.attachments[i], &w = want[i];
      const bool depth = i == (size_t)depth_ref;
      same = a.flags == 0 && a.format == w.format && a.samples == w.samples && a.loadOp == w.loadOp &&
             a.storeOp == w.storeOp && a.initialLayout == w.initialLayout && a.finalLayout == w.finalLayout &&
             (!depth || (a.stencilLoadOp == w.stencilLoadOp && a.stencilStoreOp == w.stencilStoreOp));
    }
    EXPECT(what + ": each attachment", same);
    EXPECT(what + ": the colour references by slot, the depth reference",
           seen.colors == refs && seen.color_layouts == std::vector<VkImageLayout>(refs.size(), VK_IMAGE_LAYOUT_GENERAL) &&
               seen.depth == depth_ref &&
               seen.depth_layout == (depth_ref == VK_ATTACHMENT_UNUSED ? VK_IMAGE_LAYOUT_UNDEFINED
                                                                       : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
    EXPECT(what + ": the framebuffer's pass, views, size and layers",
           fb.pass == seen.made && fb.pass == got.render_pass && fb.views == views && fb.width == r.width &&
               fb.height == r.height && fb.layers == 1);
  }
  for (Image i : images) d->destroy_image(i);
  d->flush_deferred_releases();
  std::vector<VkImageView> made = g_seen.views_made, destroyed = g_seen.views_destroyed;
  std::sort(made.begin(), made.end());
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT("every view made (the images' and the passes') is destroyed once with its pass or image",
         !made.empty() && made == destroyed);
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
}

// ---------------------------------------------------------------------------
// Render states and pipelines

void render_states() {
  ProgramCase c("render states");
  if (!c.ok) return;
  DeviceVK* d = c.d;
  const Library& l = c.l;
  record_calls();

  // 20 pass usages: 16 pipelines.
  std::vector<PassDesc> twenty;
  for (i32 i = 0; i < 20; ++i) twenty.push_back(usage("many", PixelFormat::rgba8Unorm));
  RenderStateInfo info = state_info(l, "FA", {{16, 0}});
  RenderState s = 0;
  d->render_state_reserve(&s, info);
  EXPECT("not ready after reserve", s != 0 && !d->render_state_ready(s));
  EXPECT("no state: not ready, no pipelines", !d->render_state_ready(0) && d->render_state_pipeline_count(0) == 0);
  RenderStateBuild b;
  build_state(d, l, info, twenty, &b, s);
  EXPECT("20 pass usages ask for 16 pipelines", b.pipelines == 16 && g_seen.pipeline_calls == 16);
  EXPECT("the build's timings and sizes", b.state_ms > 0 && b.pipelines_ms > 0 && b.slowest && b.spirv_bytes[0] > 0 &&
                                               b.spirv_bytes[1] > 0 && b.spirv_bytes[2] == 0);
  EXPECT("not ready after the build", !d->render_state_ready(s) && d->render_state_pipeline_count(s) == 0);
  g_seen.allocations = 0;
  d->publish_render_state(s);
  EXPECT("ready after the publish with 16 pipelines", d->render_state_ready(s) && d->render_state_pipeline_count(s) == 16);
  i32 first_allocations = g_seen.allocations;
  d->publish_render_state(s);
  EXPECT("publishing twice allocates once", first_allocations == 2 * 4 && g_seen.allocations == first_allocations);
  RenderStateVK* live = d->render_state(s);
  bool four = true;
  for (FrameSetsVK* fs : live->frame_sets)
    for (auto& sets : fs->sets) four = four && sets.count == 4;
  EXPECT("4 sets per layout and frame", four);

  // An inline build without a work record builds into the state's staging record itself.
  RenderState inline_state = 0;
  d->render_state_reserve(&inline_state, info);
  const ZEDELibrary* libs[3] = {l.lib, l.lib, nullptr};
  d->build_render_state(inline_state, info, libs, nullptr);
  d->publish_render_state(inline_state);
  EXPECT("an inline build without a work record: ready, no pass usages", d->render_state_ready(inline_state) &&
                                                                             d->render_state_pipeline_count(inline_state) == 0);

  // A failing second pass: one pipeline fewer, the later ones move up.
  std::vector<PassDesc> three = {usage("first", PixelFormat::rgba8Unorm), usage("second", PixelFormat::rgba16Float),
                                 usage("third", PixelFormat::rgba32Float)};
  g_seen.pipeline_calls = 0;
  g_seen.fail_pipeline_call = 1;
  g_seen.passes.clear();
  g_seen.passes_destroyed.clear();
  RenderState t = 0;
  {
    test::LogCapture log(spdlog::level::err);
    t = build_state(d, l, info, three, &b);
    EXPECT("the failed pass has its line", log.has("failed to create pipeline for pass `second`"));
  }
  EXPECT("the failed pipeline's compatibility pass is destroyed, the others kept",
         g_seen.passes.size() == 3 && g_seen.passes_destroyed == std::vector<VkRenderPass>{g_seen.passes[1].made});
  g_seen.fail_pipeline_call = -1;
  d->publish_render_state(t);
  RenderStateVK* r = d->render_state(t);
  PassKeyVK third;
  third.color_formats[0] = (u32)vk_format_of(PixelFormat::rgba32Float);
  third.color_samples[0] = 1;
  third.depth_samples = 1;
  EXPECT("a failing second pass gives one fewer, the third moves up",
         d->render_state_pipeline_count(t) == 2 && r->keys[1] == third.hash() && r->pipelines[1] && !r->pipelines[2]);

  // A rebuild replaces the live record after its publish; one without its fragment stage
  // keeps it.
  VkPipeline old = r->pipelines[0];
  build_state(d, l, info, three, nullptr, t);
  EXPECT("a rebuild leaves the live record until its publish", d->render_state(t)->pipelines[0] == old);
  size_t releases = d->deferred_releases.size();
  d->publish_render_state(t);
  EXPECT("the publish swaps in the rebuild", d->render_state_ready(t) && d->render_state_pipeline_count(t) == 3 &&
                                                 d->render_state(t)->pipelines[0] != old);
  EXPECT("what the replaced record owned waits for the deferred releases",
         d->deferred_releases.size() == releases + 1);
  VkPipeline current = d->render_state(t)->pipelines[0];
  for (const char* stage : {"fragment", "vertex"}) {
    test::LogCapture log(spdlog::level::err);
    RenderStateInfo broken = stage[0] == 'f' ? state_info(l, "NOPE", {{16, 0}}) : state_info(l, "FA", {{16, 0}}, "NOPE");
    g_seen.modules_made.clear();
    g_seen.modules_destroyed.clear();
    build_state(d, l, broken, three, nullptr, t);
    EXPECT(std::string("a build without its ") + stage + " stage gives back the module it made at once",
           g_seen.modules_made.size() == 1 && g_seen.modules_destroyed == g_seen.modules_made);
    d->publish_render_state(t);
    EXPECT(std::string("a build without its ") + stage + " stage keeps the live record",
           log.has(std::string("failed to find ") + stage + " function") && d->render_state_ready(t) &&
               d->render_state(t)->pipelines[0] == current && d->render_state_pipeline_count(t) == 3);
  }
  d->flush_deferred_releases();
  // The published states' modules stay until the programs go, then each goes once.
  g_seen.modules_made.clear();
  g_seen.modules_destroyed.clear();
  RenderState last = build_state(d, l, info, three);
  d->publish_render_state(last);
  build_state(d, l, info, three);  // built, never published
  d->release_programs();
  std::vector<VkShaderModule> made = g_seen.modules_made, destroyed = g_seen.modules_destroyed;
  std::sort(made.begin(), made.end());
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT("a published and an unpublished state's modules are destroyed once with the programs",
         made.size() == 4 && std::includes(destroyed.begin(), destroyed.end(), made.begin(), made.end()) &&
             std::adjacent_find(destroyed.begin(), destroyed.end()) == destroyed.end());
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// Every object the programs made goes once as they are released: render states published, built
// and never published, published with an unpublished rebuild, with a geometry stage (published
// and not), a compute state and two samplers. A second release destroys nothing.
void programs_release() {
  ProgramCase c("the programs' release");
  if (!c.ok) return;
  DeviceVK* d = c.d;
  const Library& l = c.l;
  record_calls();
  const RenderStateInfo info = state_info(l, "FA", {{16, 0}});
  const std::vector<PassDesc> two = {usage("first", PixelFormat::rgba8Unorm), usage("second", PixelFormat::rgba16Float)};
  RenderState published = build_state(d, l, info, two);
  d->publish_render_state(published);
  build_state(d, l, info, two);
  RenderState rebuilt = build_state(d, l, info, two);
  d->publish_render_state(rebuilt);
  build_state(d, l, info, two, nullptr, rebuilt);
  // The vertex function stands in for a geometry stage: the pipeline calls stop at the recorder.
  RenderStateInfo geometry = info;
  geometry.geometry = StageFunction{l.lib->id, intern("VA")};
  g_seen.fail_all_pipelines = true;
  RenderState three = build_state(d, l, geometry, two);
  d->publish_render_state(three);
  build_state(d, l, geometry, two);
  g_seen.fail_all_pipelines = false;
  RenderState compute = 0;
  d->create_compute_state(&compute, (u64)intern("CZ") << 32, l.lib);
  SamplerDesc plain, linear;
  linear.filter_min = linear.filter_mag = 1;
  SamplerState samplers[2] = {};
  d->create_sampler_state(&samplers[0], plain);
  d->create_sampler_state(&samplers[1], linear);
  EXPECT("the states and samplers are made", d->render_state_ready(published) && d->render_state_ready(rebuilt) &&
                                                 d->render_state_ready(three) && compute && samplers[0] && samplers[1]);

  // The registry holds the published states' modules, each once.
  std::vector<VkShaderModule> live_modules;
  for (RenderState s : {published, rebuilt, three}) {
    const RenderStateVK* r = d->render_state(s);
    live_modules.insert(live_modules.end(), r->modules, r->modules + r->module_count);
  }
  std::vector<VkShaderModule> registered = d->shader_registry->modules;
  std::sort(live_modules.begin(), live_modules.end());
  std::sort(registered.begin(), registered.end());
  EXPECT("the registry holds the published states' seven modules, no other handle",
         live_modules.size() == 7 && registered == live_modules);

  d->flush_deferred_releases();
  std::vector<VkRenderPass> passes_made;
  for (const Seen::Pass& p : g_seen.passes) passes_made.push_back(p.made);
  d->release_programs();
  auto once = [](auto made, auto gone) {
    std::sort(made.begin(), made.end());
    std::sort(gone.begin(), gone.end());
    return !made.empty() && made == gone;
  };
  const std::pair<const char*, bool> kinds[] = {
      {"shader modules", once(g_seen.modules_made, g_seen.modules_destroyed)},
      {"pipelines", once(g_seen.pipelines_made, g_seen.pipelines_destroyed)},
      {"render passes", once(passes_made, g_seen.passes_destroyed)},
      {"pipeline layouts", once(g_seen.pipeline_layouts_made, g_seen.pipeline_layouts_destroyed)},
      {"descriptor set layouts", once(g_seen.set_layouts_made, g_seen.set_layouts_destroyed)},
      {"descriptor sets", once(g_seen.sets_made, g_seen.sets_freed)},
      {"samplers", once(g_seen.samplers_made, g_seen.samplers_destroyed)},
  };
  for (const auto& [kind, ok] : kinds) EXPECT(std::string("every one of the ") + kind + " made is destroyed once", ok);
  auto destroyed = [] {
    return g_seen.modules_destroyed.size() + g_seen.pipelines_destroyed.size() + g_seen.passes_destroyed.size() +
           g_seen.pipeline_layouts_destroyed.size() + g_seen.set_layouts_destroyed.size() + g_seen.sets_freed.size() +
           g_seen.samplers_destroyed.size();
  };
  const size_t gone = destroyed();
  d->release_programs();
  const size_t gone_again = destroyed();
  EXPECT("a second release destroys nothing", gone_again == gone);
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

void pipeline_inputs() {
  ProgramCase c("pipeline inputs");
  if (!c.ok) return;
  DeviceVK* d = c.d;
  const Library& l = c.l;
  record_calls();

  // mat4 at offset 16, then float2 at 80.
  RenderState s = build_state(d, l, state_info(l, "FA", {{21, 16}, {14, 80}}, "VM"), {usage("p", PixelFormat::rgba8Unorm)});
  bool ok = g_seen.attributes.size() == 1 && g_seen.attributes[0].size() == 5;
  const u32 offsets[5] = {16, 32, 48, 64, 80};
  for (u32 i = 0; ok && i < 5; ++i) ok = g_seen.attributes[0][i].location == i && g_seen.attributes[0][i].offset == offsets[i];
  EXPECT("mat4 at 16 then float2: locations 0-3 at 16, 32, 48, 64, then 4",
         ok && g_seen.attributes[0][4].format == VK_FORMAT_R32G32_SFLOAT && g_seen.bindings[0].size() == 1 &&
             g_seen.bindings[0][0].stride == 72);
  d->publish_render_state(s);

  // Colour in slots 0 and 1 with depth: attachments 0, 1 and 2; a gap at slot 1 stays unused.
  g_seen.passes.clear();
  s = build_state(d, l, state_info(l, "FM", {{16, 0}}),
                  {usage("mrt", PixelFormat::rgba8Unorm, PixelFormat::rgba8Unorm, PixelFormat::depth32Float)});
  d->publish_render_state(s);
  RenderState g = build_state(d, l, state_info(l, "FG", {{16, 0}}),
                              {usage("gap", PixelFormat::rgba8Unorm, PixelFormat::invalid, PixelFormat::invalid,
                                     PixelFormat::rgba8Unorm)});
  d->publish_render_state(g);
  EXPECT("two compatibility passes, a pipeline each",
         g_seen.passes.size() == 2 && d->render_state_pipeline_count(s) == 1 && d->render_state_pipeline_count(g) == 1);
  if (g_seen.passes.size() == 2) {
    const Seen::Pass& mrt = g_seen.passes[0];
    EXPECT("colour 0 and 1 with depth: attachments 0, 1, 2",
           mrt.attachments.size() == 3 && mrt.colors == std::vector<u32>({0, 1}) && mrt.depth == 2 &&
               mrt.attachments[2].format == VK_FORMAT_D32_SFLOAT);
    EXPECT("colour 0 and 2: slot 1 unused",
           g_seen.passes[1].colors == std::vector<u32>({0, VK_ATTACHMENT_UNUSED, 1}) &&
               g_seen.passes[1].depth == VK_ATTACHMENT_UNUSED);
  }

  // A 64-bit float attribute the device cannot fetch fails the pipeline before the driver.
  VkFormatProperties props{};
  vk::fn().GetPhysicalDeviceFormatProperties(d->physical_device, VK_FORMAT_R64_SFLOAT, &props);
  if (props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) {
    VORN_SKIP(kSuite, "an attribute format the device cannot fetch", "this device fetches 64-bit floats");
  } else {
    g_seen.pipeline_calls = 0;
    test::LogCapture log(spdlog::level::err);
    RenderState bad = build_state(d, l, state_info(l, "FA", {{16, 0}, {17, 16}}), {usage("p", PixelFormat::rgba8Unorm)});
    d->publish_render_state(bad);
    EXPECT("a 64-bit float attribute: no pipeline, its line, nothing reaches the driver",
           d->render_state_pipeline_count(bad) == 0 && log.has("which this device cannot fetch") &&
               g_seen.pipeline_calls == 0);
  }

  // A format past the table is one no device fetches: no pipeline, its line.
  for (u32 format : {22u, 1000u}) {
    g_seen.pipeline_calls = 0;
    test::LogCapture log(spdlog::level::err);
    RenderState bad = build_state(d, l, state_info(l, "FA", {{16, 0}, {format, 16}}), {usage("p", PixelFormat::rgba8Unorm)});
    d->publish_render_state(bad);
    EXPECT("attribute format " + std::to_string(format) + ", past the table: no pipeline, its line",
           d->render_state_pipeline_count(bad) == 0 &&
               log.has("has format " + std::to_string(format) + " (") && g_seen.pipeline_calls == 0);
  }

  // Uniform and read-only storage blocks at the records' set and binding.
  g_seen.layouts.clear();
  const ZEDEFunction* fb = l.function("FB");
  s = build_state(d, l, state_info(l, "FB", {{16, 0}}), {usage("p", PixelFormat::rgba8Unorm)});
  d->publish_render_state(s);
  i32 matched = 0;
  bool read_only = false;
  for (u64 i = 0; fb && i < fb->inputs.count; ++i) {
    const ZEDEInput* in = fb->inputs.items[i];
    const vn::Array<ZEDEResource>* u =
        vn::hash::get(in->resources, core::id32("Uniform"), (vn::Array<ZEDEResource>*)nullptr);
    if (!u || u->count == 0) continue;
    i32 set = in->binding == -1 ? 2 : in->binding;
    if (in->is_buffer == 3) read_only = true;
    VkDescriptorType want = in->is_buffer >= 2 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    if (set < 0 || set > 3 || g_seen.layouts.size() != 4) continue;
    for (const VkDescriptorSetLayoutBinding& lb : g_seen.layouts[(size_t)set])
      if (lb.binding == (u32)u->items[0].binding && lb.descriptorType == want &&
          lb.stageFlags == VK_SHADER_STAGE_FRAGMENT_BIT)
        matched += 1;
  }
  EXPECT("the storage block is read-only (is_buffer 3)", read_only);
  EXPECT("STORAGE_BUFFER and UNIFORM_BUFFER at the records' set and binding", matched == 2 && d->render_state_ready(s));

  // Vertex bindings reach a geometry stage when the state has one: the third of `count`
  // stages (a build passes three, the third null without one); entries past the count are
  // not read.
  const ZEDEFunction* vb = l.function("VB");
  struct GeometryRow {
    const char* what;
    i32 count;
    bool third, geometry;
  };
  const GeometryRow geometry_rows[] = {{"a vertex block, two stages: vertex alone", 2, true, false},
                                       {"a vertex block, no geometry stage of three: vertex alone", 3, false, false},
                                       {"a vertex block with a geometry stage: vertex and geometry", 3, true, true}};
  for (const GeometryRow& row : geometry_rows) {
    const ZEDEFunction* stages[5] = {vb, l.function("FA"), row.third ? vb : nullptr, vb, vb};
    g_seen.layouts.clear();
    VkDescriptorSetLayout layouts[4] = {};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    d->create_layouts(stages, row.count, false, layouts, &layout);
    VkShaderStageFlags want = row.geometry ? VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT
                                           : VK_SHADER_STAGE_VERTEX_BIT;
    EXPECT(row.what, g_seen.layouts.size() == 4 && g_seen.layouts[2].size() == 1 &&
                         g_seen.layouts[2][0].binding < 128 && g_seen.layouts[2][0].stageFlags == want);
    vk::fn().DestroyPipelineLayout(d->device, layout, nullptr);
    for (VkDescriptorSetLayout sl : layouts) vk::fn().DestroyDescriptorSetLayout(d->device, sl, nullptr);
  }

  // Binding numbers up to 127 are the vertex program's, from 128 the fragment program's.
  for (i32 binding : {127, 128}) {
    ZEDEInput in{};
    in.type_id = core::id32("Lights");
    in.resources = vn::Hash<vn::Array<ZEDEResource>*>(vn::default_allocator());
    vn::Array<ZEDEResource> uniforms(vn::default_allocator());
    ZEDEResource u{};
    u.binding = binding;
    vn::array::push(uniforms, u);
    vn::hash::set(in.resources, core::id32("Uniform"), &uniforms);
    ZEDEFunction fn{};
    fn.inputs = vn::Array<ZEDEInput*>(vn::default_allocator());
    vn::array::push(fn.inputs, &in);
    const ZEDEFunction* stages[3] = {&fn, nullptr, nullptr};
    g_seen.layouts.clear();
    VkDescriptorSetLayout layouts[4] = {};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    d->create_layouts(stages, 3, false, layouts, &layout);
    const VkShaderStageFlags want = binding < 128 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    EXPECT("a block at binding " + std::to_string(binding) + (binding < 128 ? ": vertex" : ": fragment"),
           g_seen.layouts.size() == 4 && g_seen.layouts[0].size() == 1 &&
               g_seen.layouts[0][0].binding == (u32)binding && g_seen.layouts[0][0].stageFlags == want);
    vk::fn().DestroyPipelineLayout(d->device, layout, nullptr);
    for (VkDescriptorSetLayout sl : layouts) vk::fn().DestroyDescriptorSetLayout(d->device, sl, nullptr);
  }

  // Samplers: without mip filtering only level 0.
  SamplerDesc none;
  none.filter_min = none.filter_mag = 1;
  SamplerState plain = 0, mipped = 0;
  d->create_sampler_state(&plain, none);
  SamplerDesc linear = none;
  linear.filter_mip = 2;
  linear.wrap_u = 1;
  linear.wrap_v = 2;
  d->create_sampler_state(&mipped, linear);
  SamplerVK* p = d->sampler(plain);
  SamplerVK* m = d->sampler(mipped);
  EXPECT("mip filter none: maxLod 0", p && p->sampler && p->info.maxLod == 0.0f &&
                                          p->info.minFilter == VK_FILTER_LINEAR);
  EXPECT("mip filter linear: maxLod 1000, linear mips, the address modes",
         m && m->info.maxLod == 1000.0f && m->info.mipmapMode == VK_SAMPLER_MIPMAP_MODE_LINEAR &&
             m->info.addressModeU == VK_SAMPLER_ADDRESS_MODE_REPEAT &&
             m->info.addressModeV == VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT &&
             m->info.addressModeW == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// The descriptor set of an input block: the three named blocks by name whatever their rate,
// others by rate (-1 as the material set), no set for a rate past 3 or below -1.
void input_sets() {
  struct Row {
    const char* type;
    i32 rate, set;
  };
  const Row rows[] = {{"Frame", 2, 0}, {"View", 3, 1}, {"Draw", 0, 3}, {"Lights", -1, 2}, {"Lights", 0, 0},
                      {"Lights", 1, 1}, {"Lights", 2, 2}, {"Lights", 3, 3}, {"Lights", 4, -1}, {"Lights", 7, -1},
                      {"Lights", -2, -1}};
  for (const Row& r : rows) {
    ZEDEInput in{};
    in.type_id = core::id32(r.type);
    in.binding = r.rate;
    EXPECT(std::string(r.type) + " at rate " + std::to_string(r.rate) + ": set " + std::to_string(r.set),
           vk_input_set(&in) == r.set);
  }
}

// Every attribute format alone in slot 1 (after a float2 in slot 0), on buffer 1 at offset 12,
// odd formats per instance: the vertex input the pipeline call gets, every field of both
// attributes and bindings compared (a mat4 is four float4 locations 16 bytes apart). The
// device is told it fetches every format and the pipeline calls fail at the recorder, so no
// format reaches the driver's pipeline build.
void attribute_formats_whole() {
  ProgramCase c("every attribute format's vertex input");
  if (!c.ok) return;
  struct Row {
    u32 format;
    VkFormat vk;
    u32 bytes;
  };
  const Row rows[] = {
      {1, VK_FORMAT_R8_UNORM, 1},
      {2, VK_FORMAT_R8G8_UNORM, 2},
      {3, VK_FORMAT_R8G8B8_UNORM, 3},
      {4, VK_FORMAT_R8G8B8A8_UNORM, 4},
      {5, VK_FORMAT_R32_SINT, 4},
      {6, VK_FORMAT_R32G32_SINT, 8},
      {7, VK_FORMAT_R32G32B32_SINT, 12},
      {8, VK_FORMAT_R32G32B32A32_SINT, 16},
      {9, VK_FORMAT_R32_UINT, 4},
      {10, VK_FORMAT_R32G32_UINT, 8},
      {11, VK_FORMAT_R32G32B32_UINT, 12},
      {12, VK_FORMAT_R32G32B32A32_UINT, 16},
      {13, VK_FORMAT_R32_SFLOAT, 4},
      {14, VK_FORMAT_R32G32_SFLOAT, 8},
      {15, VK_FORMAT_R32G32B32_SFLOAT, 12},
      {16, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
      {17, VK_FORMAT_R64_SFLOAT, 8},
      {18, VK_FORMAT_R64G64_SFLOAT, 16},
      {19, VK_FORMAT_R64G64B64_SFLOAT, 24},
      {20, VK_FORMAT_R64G64B64A64_SFLOAT, 32},
      {21, VK_FORMAT_R32G32B32A32_SFLOAT, 64},
  };
  record_calls();
  g_seen.fail_all_pipelines = true;
  vk::table().GetPhysicalDeviceFormatProperties = seen_format_properties;
  for (const Row& r : rows) {
    g_seen.attributes.clear();
    g_seen.bindings.clear();
    test::LogCapture log(spdlog::level::err);
    RenderStateInfo info = state_info(c.l, "FA", {{14, 0}, {r.format, 12}});
    info.format.attributes[1].buffer = 1;
    info.format.attributes[1].rate = r.format & 1;
    RenderState s = build_state(c.d, c.l, info, {usage("p", PixelFormat::rgba8Unorm)});
    c.d->publish_render_state(s);
    std::vector<VkVertexInputAttributeDescription> want = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}};
    for (u32 k = 0; k < (r.format == 21 ? 4u : 1u); ++k) want.push_back({1 + k, 1, r.vk, 12 + 16 * k});
    const VkVertexInputRate rate = r.format & 1 ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX;
    const std::vector<VkVertexInputBindingDescription> bindings = {{0, 8, VK_VERTEX_INPUT_RATE_VERTEX},
                                                                   {1, r.bytes, rate}};
    bool same = g_seen.attributes.size() == 1 && g_seen.attributes[0].size() == want.size() &&
                g_seen.bindings.size() == 1 && g_seen.bindings[0].size() == 2;
    for (size_t i = 0; same && i < want.size(); ++i) {
      const VkVertexInputAttributeDescription& a = g_seen.attributes[0][i];
      same = a.location == want[i].location && a.binding == want[i].binding && a.format == want[i].format &&
             a.offset == want[i].offset;
    }
    for (size_t i = 0; same && i < 2; ++i) {
      const VkVertexInputBindingDescription& b = g_seen.bindings[0][i];
      same = b.binding == bindings[i].binding && b.stride == bindings[i].stride && b.inputRate == bindings[i].inputRate;
    }
    EXPECT("format " + std::to_string(r.format) + ": its attributes and bindings", same);
  }
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// Each pipeline call's fixed state compared whole (stages, assembly, viewport counts,
// rasterizer, depth and stencil, samples, every colour target's blend, the blend colour, the
// dynamic states, layout and pass), one input of the state or its pass usage changed a row.
// The calls stop at the recorder. The geometry row takes the vertex function as its geometry
// stage: no driver builds that pipeline, and its module and set layouts are what it checks.
void pipeline_state_whole() {
  ProgramCase c("each pipeline's fixed state");
  if (!c.ok) return;
  using P = Seen::Pipeline;
  const VkPipelineColorBlendAttachmentState plain = {VK_FALSE,
                                                     VK_BLEND_FACTOR_ONE,
                                                     VK_BLEND_FACTOR_ZERO,
                                                     VK_BLEND_OP_ADD,
                                                     VK_BLEND_FACTOR_ONE,
                                                     VK_BLEND_FACTOR_ZERO,
                                                     VK_BLEND_OP_ADD,
                                                     0xf};
  P base;
  base.stages = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
  base.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  base.viewports = base.scissors = 1;
  base.raster.polygonMode = VK_POLYGON_MODE_FILL;
  base.raster.lineWidth = 1.0f;
  base.raster.cullMode = VK_CULL_MODE_BACK_BIT;
  base.raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  base.depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  base.samples = VK_SAMPLE_COUNT_1_BIT;
  base.min_sample_shading = 1.0f;
  base.logic_op = VK_LOGIC_OP_COPY;
  base.blends = {plain};
  base.dynamic = {VK_DYNAMIC_STATE_STENCIL_REFERENCE,    VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
                  VK_DYNAMIC_STATE_VIEWPORT,             VK_DYNAMIC_STATE_SCISSOR,
                  VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,  VK_DYNAMIC_STATE_STENCIL_OP,
                  VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK};
  base.flags = c.d->pipeline_stats ? VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR : 0;
  base.subpass = 0;
  base.base_index = -1;
  // Four targets, each of its own blend: factors, operations and masks differ in every target.
  const ColorTarget targets[4] = {{8, 1, 1, 2, 4, 5, 6, 7},
                                          {4, 0, 0, 0, 1, 1, 0, 0},
                                          {2, 1, 3, 4, 11, 12, 13, 14},
                                          {9, 1, 2, 1, 9, 8, 10, 3}};
  const VkPipelineColorBlendAttachmentState blended[4] = {
      {VK_TRUE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_OP_REVERSE_SUBTRACT,
       VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_OP_SUBTRACT, VK_COLOR_COMPONENT_R_BIT},
      {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
       VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_G_BIT},
      {VK_TRUE, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA, VK_BLEND_OP_MAX,
       VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_OP_MIN, VK_COLOR_COMPONENT_B_BIT},
      {VK_TRUE, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_OP_SUBTRACT,
       VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_OP_REVERSE_SUBTRACT,
       VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_A_BIT}};
  struct Row {
    const char* name;
    std::function<void(RenderStateInfo&, PassDesc&)> edit;
    std::function<void(P&)> want;
  };
  const Row rows[] = {
      {"the defaults", [](RenderStateInfo&, PassDesc&) {}, [](P&) {}},
      {"front culling", [](RenderStateInfo& i, PassDesc&) { i.desc.cull = 1; },
       [](P& p) { p.raster.cullMode = VK_CULL_MODE_FRONT_BIT; }},
      {"no culling", [](RenderStateInfo& i, PassDesc&) { i.desc.cull = 0; },
       [](P& p) { p.raster.cullMode = VK_CULL_MODE_NONE; }},
      {"an unknown cull mode culls nothing", [](RenderStateInfo& i, PassDesc&) { i.desc.cull = 3; },
       [](P& p) { p.raster.cullMode = VK_CULL_MODE_NONE; }},
      {"clockwise winding", [](RenderStateInfo& i, PassDesc&) { i.desc.winding = 0; },
       [](P& p) { p.raster.frontFace = VK_FRONT_FACE_CLOCKWISE; }},
      {"depth bias",
       [](RenderStateInfo& i, PassDesc&) {
         i.desc.depth_stencil.bias_enabled = 1;
         i.desc.depth_stencil.bias_value = 1.5f;
         i.desc.depth_stencil.bias_slope_scale = 0.25f;
       },
       [](P& p) {
         p.raster.depthBiasEnable = VK_TRUE;
         p.raster.depthBiasConstantFactor = 1.5f;
         p.raster.depthBiasSlopeFactor = 0.25f;
       }},
      {"the depth test", [](RenderStateInfo& i, PassDesc&) { i.desc.depth_stencil.depth_test = 1; },
       [](P& p) { p.depth.depthTestEnable = VK_TRUE; }},
      {"depth writes", [](RenderStateInfo& i, PassDesc&) { i.desc.depth_stencil.depth_write = 1; },
       [](P& p) { p.depth.depthWriteEnable = VK_TRUE; }},
      {"the depth comparison", [](RenderStateInfo& i, PassDesc&) { i.desc.depth_stencil.depth_compare = render::kLessEqual; },
       [](P& p) { p.depth.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL; }},
      {"the stencil test", [](RenderStateInfo& i, PassDesc&) { i.desc.depth_stencil.stencil_test = 1; },
       [](P& p) { p.depth.stencilTestEnable = VK_TRUE; }},
      {"four colour targets over depth, each of its own blend, and the blend colour",
       [&](RenderStateInfo& i, PassDesc& u) {
         u.color_count = 4;
         u.depth = {(u32)PixelFormat::depth32Float, 1};
         for (u32 k = 0; k < 4; ++k) {
           u.colors[k] = {(u32)PixelFormat::rgba8Unorm, 1};
           i.blends[k].target = targets[k];
         }
         const f32 color[4] = {0.125f, 0.25f, 0.5f, 0.75f};
         memcpy(i.desc.blend_color, color, sizeof(color));
       },
       [&](P& p) {
         p.blends.assign(blended, blended + 4);
         const f32 color[4] = {0.125f, 0.25f, 0.5f, 0.75f};
         memcpy(p.blend_constants, color, sizeof(color));
       }},
      {"colour 3 alone of four: four blend entries",
       [&](RenderStateInfo& i, PassDesc& u) {
         u.color_count = 4;
         u.colors[0] = {0, 1};
         u.colors[3] = {(u32)PixelFormat::rgba8Unorm, 1};
         i.blends[3].target = targets[3];
       },
       [&](P& p) { p.blends = {plain, plain, plain, blended[3]}; }},
      {"colour 1 alone of three: two blend entries",
       [&](RenderStateInfo& i, PassDesc& u) {
         u.colors[0] = {0, 1};
         u.colors[1] = {(u32)PixelFormat::rgba8Unorm, 1};
         i.blends[1].target = targets[0];
       },
       [&](P& p) { p.blends = {plain, blended[0]}; }},
      {"four samples",
       [](RenderStateInfo&, PassDesc& u) {
         u.colors[0].samples = 4;
         u.depth = {(u32)PixelFormat::depth32Float, 4};
       },
       [](P& p) { p.samples = VK_SAMPLE_COUNT_4_BIT; }},
      {"depth alone with four samples",
       [](RenderStateInfo&, PassDesc& u) {
         u.color_count = 0;
         u.depth = {(u32)PixelFormat::depth32Float, 4};
       },
       [](P& p) {
         p.samples = VK_SAMPLE_COUNT_4_BIT;
         p.blends.clear();
       }},
      {"colour 1 alone with four samples",
       [](RenderStateInfo&, PassDesc& u) {
         u.colors[0] = {0, 1};
         u.colors[1] = {(u32)PixelFormat::rgba8Unorm, 4};
       },
       [&](P& p) {
         p.samples = VK_SAMPLE_COUNT_4_BIT;
         p.blends = {plain, plain};
       }},
      {"a geometry stage", [&](RenderStateInfo& i, PassDesc&) { i.geometry = StageFunction{c.l.lib->id, intern("VB")}; },
       [](P& p) { p.stages.push_back(VK_SHADER_STAGE_GEOMETRY_BIT); }},
  };
  auto same_blend = [](const VkPipelineColorBlendAttachmentState& a, const VkPipelineColorBlendAttachmentState& b) {
    return a.blendEnable == b.blendEnable && a.srcColorBlendFactor == b.srcColorBlendFactor &&
           a.dstColorBlendFactor == b.dstColorBlendFactor && a.colorBlendOp == b.colorBlendOp &&
           a.srcAlphaBlendFactor == b.srcAlphaBlendFactor && a.dstAlphaBlendFactor == b.dstAlphaBlendFactor &&
           a.alphaBlendOp == b.alphaBlendOp && a.colorWriteMask == b.colorWriteMask;
  };
  record_calls();
  g_seen.fail_all_pipelines = true;
  for (const Row& r : rows) {
    RenderStateInfo info = state_info(c.l, "FA", {{16, 0}}, "VB");
    PassDesc u = usage("p", PixelFormat::rgba8Unorm);
    r.edit(info, u);
    P want = base;
    r.want(want);
    g_seen.pipelines.clear();
    g_seen.passes.clear();
    g_seen.layouts.clear();
    test::LogCapture log(spdlog::level::err);
    RenderStateBuild b;
    RenderState s = build_state(c.d, c.l, info, {u}, &b);
    c.d->publish_render_state(s);
    const RenderStateVK* live = c.d->render_state(s);
    bool same = g_seen.pipelines.size() == 1 && g_seen.passes.size() == 1 && live;
    if (same) {
      const P& p = g_seen.pipelines[0];
      const VkPipelineRasterizationStateCreateInfo &x = p.raster, &y = want.raster;
      const VkPipelineDepthStencilStateCreateInfo &e = p.depth, &f = want.depth;
      same = p.flags == want.flags && p.stages == want.stages && p.modules_named_main && p.topology == want.topology &&
             p.viewports == want.viewports && p.scissors == want.scissors &&
             x.depthClampEnable == y.depthClampEnable && x.rasterizerDiscardEnable == y.rasterizerDiscardEnable &&
             x.polygonMode == y.polygonMode && x.lineWidth == y.lineWidth && x.cullMode == y.cullMode &&
             x.frontFace == y.frontFace && x.depthBiasEnable == y.depthBiasEnable &&
             x.depthBiasConstantFactor == y.depthBiasConstantFactor && x.depthBiasClamp == y.depthBiasClamp &&
             x.depthBiasSlopeFactor == y.depthBiasSlopeFactor && e.depthTestEnable == f.depthTestEnable &&
             e.depthWriteEnable == f.depthWriteEnable && e.depthCompareOp == f.depthCompareOp &&
             e.stencilTestEnable == f.stencilTestEnable && e.depthBoundsTestEnable == f.depthBoundsTestEnable &&
             p.samples == want.samples && p.min_sample_shading == want.min_sample_shading &&
             p.logic_op == want.logic_op && p.blends.size() == want.blends.size() &&
             !memcmp(p.blend_constants, want.blend_constants, sizeof(want.blend_constants)) &&
             p.dynamic == want.dynamic && p.layout == live->layout && p.pass == g_seen.passes[0].made &&
             p.subpass == want.subpass && p.base_index == want.base_index;
      for (size_t k = 0; same && k < want.blends.size(); ++k) same = same_blend(p.blends[k], want.blends[k]);
    }
    // The record keeps the vertex and fragment functions, whose inputs a draw's input buffers write.
    same = same && live->functions[0] == c.l.function("VB") && live->functions[1] == c.l.function("FA");
    // Every stage's bytecode is counted, and a vertex-stage block is bound for each stage that reads it.
    VkShaderStageFlags block_stages = VK_SHADER_STAGE_VERTEX_BIT;
    for (VkShaderStageFlagBits st : want.stages)
      if (st == VK_SHADER_STAGE_GEOMETRY_BIT) block_stages |= st;
    bool sized = b.spirv_bytes[0] > 0 && b.spirv_bytes[1] > 0 && (want.stages.size() == 3) == (b.spirv_bytes[2] > 0);
    bool block = false;
    for (const auto& set : g_seen.layouts)
      for (const VkDescriptorSetLayoutBinding& lb : set) block = block || lb.stageFlags == block_stages;
    EXPECT(std::string(r.name) + ": the pipeline call's fixed state, the stages' sizes and set layouts",
           same && sized && block);
  }

  // A geometry function without bytecode is left out: the state draws with its other two
  // stages. One of a single byte is malformed, which fails the state as a malformed vertex stage does.
  auto* geometry = const_cast<ZEDEFunction*>(c.l.function("VA"));
  const i32 size = geometry ? geometry->code_size : 0;
  for (i32 bytes : {0, 1}) {
    if (geometry) geometry->code_size = bytes;
    g_seen.pipelines.clear();
    RenderStateInfo info = state_info(c.l, "FA", {{16, 0}}, "VB");
    info.geometry = StageFunction{c.l.lib->id, intern("VA")};
    RenderStateBuild b;
    test::LogCapture log(spdlog::level::err);
    RenderState s = build_state(c.d, c.l, info, {usage("p", PixelFormat::rgba8Unorm)}, &b);
    if (geometry) geometry->code_size = size;
    c.d->publish_render_state(s);
    if (bytes == 0)
      EXPECT("a geometry function without bytecode: two stages, the state ready",
             geometry && c.d->render_state_ready(s) && g_seen.pipelines.size() == 1 &&
                 g_seen.pipelines[0].stages == base.stages && b.spirv_bytes[2] == 0);
    else
      EXPECT("a geometry function of one byte: no pipeline, the state not ready",
             geometry && !c.d->render_state_ready(s) && g_seen.pipelines.empty());
  }
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// Sampler states, one field of the description a row: the create info the sampler was made with.
void sampler_fields() {
  ProgramCase c("sampler states, field by field");
  if (!c.ok) return;
  struct Want {
    VkFilter min = VK_FILTER_NEAREST, mag = VK_FILTER_NEAREST;
    VkSamplerMipmapMode mip = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    VkSamplerAddressMode u = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, v = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                         w = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkBool32 compare = VK_FALSE;
    VkCompareOp op = VK_COMPARE_OP_NEVER;
    f32 max_lod = 0.0f;
  };
  struct Row {
    const char* name;
    std::function<void(SamplerDesc&)> edit;
    std::function<void(Want&)> want;
  };
  const Row rows[] = {
      {"the defaults", [](SamplerDesc&) {}, [](Want&) {}},
      {"linear minification", [](SamplerDesc& d) { d.filter_min = 1; }, [](Want& w) { w.min = VK_FILTER_LINEAR; }},
      {"linear magnification", [](SamplerDesc& d) { d.filter_mag = 1; }, [](Want& w) { w.mag = VK_FILTER_LINEAR; }},
      {"nearest mips", [](SamplerDesc& d) { d.filter_mip = 1; }, [](Want& w) { w.max_lod = 1000.0f; }},
      {"linear mips", [](SamplerDesc& d) { d.filter_mip = 2; },
       [](Want& w) { w.mip = VK_SAMPLER_MIPMAP_MODE_LINEAR, w.max_lod = 1000.0f; }},
      {"u repeats", [](SamplerDesc& d) { d.wrap_u = 1; }, [](Want& w) { w.u = VK_SAMPLER_ADDRESS_MODE_REPEAT; }},
      {"v mirrors", [](SamplerDesc& d) { d.wrap_v = 2; }, [](Want& w) { w.v = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT; }},
      {"w repeats", [](SamplerDesc& d) { d.wrap_w = 1; }, [](Want& w) { w.w = VK_SAMPLER_ADDRESS_MODE_REPEAT; }},
      {"w mirrors", [](SamplerDesc& d) { d.wrap_w = 2; }, [](Want& w) { w.w = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT; }},
      {"an unknown wrap clamps", [](SamplerDesc& d) { d.wrap_u = 3; }, [](Want&) {}},
      {"comparison on", [](SamplerDesc& d) { d.compare = 1, d.compare_function = render::kLessEqual; },
       [](Want& w) { w.compare = VK_TRUE, w.op = VK_COMPARE_OP_LESS_OR_EQUAL; }},
      {"any non-zero compare is on", [](SamplerDesc& d) { d.compare = 2; }, [](Want& w) { w.compare = VK_TRUE; }},
      {"a comparison function alone", [](SamplerDesc& d) { d.compare_function = render::kGreater; },
       [](Want& w) { w.op = VK_COMPARE_OP_GREATER; }},
  };
  for (const Row& r : rows) {
    SamplerDesc desc;
    r.edit(desc);
    Want w;
    r.want(w);
    SamplerState state = 0;
    c.d->create_sampler_state(&state, desc);
    const SamplerVK* s = c.d->sampler(state);
    EXPECT(std::string(r.name) + ": the sampler's create info",
           s && s->sampler && s->info.minFilter == w.min && s->info.magFilter == w.mag && s->info.mipmapMode == w.mip &&
               s->info.addressModeU == w.u && s->info.addressModeV == w.v && s->info.addressModeW == w.w &&
               s->info.compareEnable == w.compare && s->info.compareOp == w.op && s->info.maxLod == w.max_lod &&
               s->info.minLod == 0.0f && s->info.anisotropyEnable == VK_FALSE);
  }
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// Builds on two worker threads at once, as the render core queues them: reserve and staging on
// the main thread, the build on a worker, the publish back on the main thread.
void builds_on_workers() {
  ProgramCase c("builds on workers");
  if (!c.ok) return;
  DeviceVK* d = c.d;
  const Library& l = c.l;
  constexpr i32 kBuilds = 4;
  RenderStateInfo infos[kBuilds] = {state_info(l, "FA", {{16, 0}}), state_info(l, "FB", {{16, 0}}),
                                    state_info(l, "FA", {{16, 0}}), state_info(l, "FB", {{16, 0}})};
  std::vector<PassDesc> usages = {usage("a", PixelFormat::rgba8Unorm), usage("b", PixelFormat::rgba16Float)};
  vn::Array<PassDesc> list(vn::default_allocator());
  for (const PassDesc& p : usages) vn::array::push(list, p);
  RenderState states[kBuilds] = {};
  RenderStateBuild builds[kBuilds];
  for (i32 i = 0; i < kBuilds; ++i) {
    d->render_state_reserve(&states[i], infos[i]);
    builds[i].pass_usages = &list;
    builds[i].alloc = vn::default_allocator();
    builds[i].staging = d->render_state_staging(states[i]);
  }
  const ZEDELibrary* libs[3] = {l.lib, l.lib, nullptr};
  std::vector<std::thread> workers;
  for (i32 w = 0; w < 2; ++w)
    workers.emplace_back([&, w] {
      for (i32 i = w; i < kBuilds; i += 2) d->build_render_state(states[i], infos[i], libs, &builds[i]);
    });
  for (std::thread& t : workers) t.join();
  bool all = true;
  for (i32 i = 0; i < kBuilds; ++i) {
    d->publish_render_state(states[i]);
    all = all && d->render_state_ready(states[i]) && d->render_state_pipeline_count(states[i]) == 2;
  }
  EXPECT("four states built on two workers are ready with their pipelines", all);
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// A second device on the saved pipeline cache file builds the same states.
void pipeline_cache_second_run() {
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "a second run on the pipeline cache file", "settings are not running");
    return;
  }
  vkt::PrefsHome home;
  Library l("test: vk/program", "glsl.450.vulkan");
  i32 counts[2] = {-1, -1};
  i64 saved_bytes = 0;
  std::string logs[2];
  for (i32 run = 0; run < 2; ++run) {
    test::LogCapture log(spdlog::level::info);
    vkt::HeadlessDevice h;
    if (!setup(h, l, "a second run on the pipeline cache file")) return;
    std::vector<PassDesc> usages = {usage("a", PixelFormat::rgba8Unorm),
                                    usage("b", PixelFormat::rgba8Unorm, PixelFormat::invalid, PixelFormat::depth32Float)};
    RenderState s = build_state(h.d, l, state_info(l, "FB", {{16, 0}}), usages);
    h.d->publish_render_state(s);
    counts[run] = h.d->render_state_pipeline_count(s);
    std::string path = h.d->pipeline_cache_path();
    h.d->shutdown();
    logs[run] = log.text();
    if (run == 0) saved_bytes = io::file_size(path.c_str());
  }
  EXPECT("the first run starts a cache and saves it", logs[0].find("pipeline cache started") != std::string::npos &&
                                                         logs[0].find("pipeline cache saved") != std::string::npos);
  EXPECT("with no file yet, the first run reads none (no failed read line)",
         logs[0].find("file size") == std::string::npos && logs[0].find("failed") == std::string::npos);
  // A driver that keeps nothing beyond the cache header (lavapipe) saves 32 bytes, which the
  // next run starts afresh from without a line; any more is loaded.
  EXPECT("the second run builds the same states", counts[0] == 2 && counts[1] == 2);
  if (saved_bytes > 32)
    EXPECT("the second run logs loaded", logs[1].find("pipeline cache loaded") != std::string::npos);
  else
    EXPECT("a header-only cache: the second run starts afresh without a line",
           logs[1].find("pipeline cache started") != std::string::npos &&
               logs[1].find("starting fresh") == std::string::npos);
}

// ---------------------------------------------------------------------------
// Compute states

void compute_states() {
  vkt::PrefsHome home;
  vkt::HeadlessDevice h;
  Library l("test: vk/program", "glsl.450.vulkan");
  Library gl("test: vk/program gl", "glsl.450");
  if (!setup(h, l, "compute states")) return;
  DeviceVK* d = h.d;
  record_calls();
  RenderState none = 1;
  i32 lines = test::count_problem_lines("vorn / render /", [&] {
    d->create_compute_state(&none, (u64)intern("CZ") << 32, gl.lib);
  });
  EXPECT("a library without glsl.450.vulkan: 0 and two error lines", gl.lib && none == 0 && lines == 2);
  RenderState missing = 1;
  lines = test::count_problem_lines("function 'NOPE' not found",
                                    [&] { d->create_compute_state(&missing, (u64)intern("NOPE") << 32, l.lib); });
  EXPECT("a missing function: 0 and its line", missing == 0 && lines == 1);

  i32 made = d->compute_states->size();
  const i32 groups = d->descriptor_set_groups;
  g_seen.bound_sets = 0;
  g_seen.modules_made.clear();
  g_seen.modules_destroyed.clear();
  d->compute_dispatch(l.lib, intern("CZ"), 1, 1, 1);
  EXPECT("the compute state's module goes once its pipeline is made",
         g_seen.modules_made.size() == 1 && g_seen.modules_destroyed == g_seen.modules_made);
  d->compute_dispatch(l.lib, intern("CZ"), 1, 1, 1);
  EXPECT("two dispatches of one function make one state", d->compute_states->size() == made + 1);
  EXPECT("each binds a group of four sets", g_seen.bound_sets == 8);
  d->compute_dispatch(l.lib, intern("CZ"), 1, 1, 1);
  d->compute_dispatch(l.lib, intern("CZ"), 1, 1, 1);
  g_seen.bound_sets = 0;
  d->compute_dispatch(l.lib, intern("CZ"), 1, 1, 1);
  ComputeStateVK* cz = nullptr;
  for (u32 handle : d->compute_states->handles())
    if (ComputeStateVK* c = d->compute_state(handle); c && c->function && c->function->name_id == intern("CZ")) cz = c;
  bool kept = cz != nullptr;
  for (i32 k = 0; cz && k < 4; ++k) kept = kept && cz->frame_sets[0]->sets[k].count == (u64)groups;
  EXPECT("the fifth binds its four sets too, and the stock keeps every group",
         g_seen.bound_sets == 4 && d->last_dispatch_sets == 4 && kept);
  EXPECT("the device keeps the group count it started with", d->descriptor_set_groups == groups);

  // Each axis's group count reaches the dispatch alone, a negative one as 0, then one barrier
  // makes the shader's writes visible to later shader and memory reads.
  struct Groups {
    i32 in[3];
    std::array<u32, 3> out;
  };
  const Groups groups_rows[] = {{{2, 3, 5}, {2, 3, 5}}, {{-1, 3, 5}, {0, 3, 5}}, {{2, -1, 5}, {2, 0, 5}},
                                {{2, 3, -4}, {2, 3, 0}}, {{0, 0, 0}, {0, 0, 0}}};
  for (const Groups& g : groups_rows) {
    g_seen.dispatches.clear();
    g_seen.barriers.clear();
    d->compute_dispatch(l.lib, intern("CZ"), g.in[0], g.in[1], g.in[2]);
    bool barrier = g_seen.barriers.size() == 1;
    if (barrier) {
      const Seen::Barrier& b = g_seen.barriers[0];
      barrier = b.src == VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT &&
                b.dst == (VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT) && b.flags == 0 &&
                b.memory.size() == 1 && b.memory[0].srcAccessMask == VK_ACCESS_SHADER_WRITE_BIT &&
                b.memory[0].dstAccessMask == (VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_MEMORY_READ_BIT) &&
                b.buffers == 0 && b.images == 0;
    }
    EXPECT("groups " + std::to_string(g.in[0]) + ", " + std::to_string(g.in[1]) + ", " + std::to_string(g.in[2]) +
               ": the dispatch and its barrier",
           g_seen.dispatches.size() == 1 && g_seen.dispatches[0] == g.out && barrier);
  }
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
}

// With one descriptor-set group per frame, every immediate dispatch still binds that group's sets.
void compute_one_group() {
  if (!settings::initialized()) {
    VORN_SKIP(kSuite, "a dispatch from a stock of one group", "settings are not running");
    return;
  }
  vkt::SettingsScope one;
  one.set_int(kVKDescriptorSetGroupsSetting, 1);
  ProgramCase c("a dispatch from a stock of one group");
  if (!c.ok) return;
  bool bound = true;
  for (i32 i = 0; i < 2; ++i) {
    c.d->compute_dispatch(c.l.lib, intern("CZ"), 1, 1, 1);
    bound = bound && c.d->last_dispatch_sets == 4;
  }
  EXPECT("one group: two dispatches each bind four sets", c.d->descriptor_set_groups == 1 && bound);
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// Compute functions with inputs: CS reads a block of each set and writes their sum and a
// constant into its storage image; CQ writes its block's colour there.
const char* const kComputeSource = R"(
#global input Frame { float4 a }
#view input Look { float4 b }
input Fill { float4 color, #readwrite imageStorage dst }
#draw input Each { float4 c }
#local_x=8 #local_y=8 stage compute CS(input { Frame g, Look v, Fill f, Each e }) {
  float4 sum = input.g.a + input.v.b + input.f.color + input.e.c;
  imageStore(input.f.dst, int2(stage.global_id.xy), sum + float4(0.25, 0.5, 0.75, 1.0));
}
#local_x=8 #local_y=8 stage compute CQ(input { Fill f }) {
  imageStore(input.f.dst, int2(stage.global_id.xy), input.f.color);
}
)";

struct ComputeCase {
  vkt::PrefsHome home;
  vkt::HeadlessDevice h;
  vkt::CompiledLibrary l{"test: vk/program compute", kComputeSource,
                         {"CS", "CQ", "Frame", "Look", "Fill", "Each", "f", "f.color", "f.dst", "glsl.450.vulkan"}};
  DeviceVK* d = nullptr;
  bool ok = false;
  explicit ComputeCase(const char* what) {
    if (vkt::headless_skipped(kSuite, h, what)) return;
    ok = l.lib != nullptr;
    if (!ok) EXPECT(std::string(what) + ": the compute library compiles", false);
    d = h.d;
  }
};

// Whether every texel of an rgba8 image of `texels` texels, read back, is `want` within one step.
bool texels_are(DeviceVK* d, Image image, i32 texels, const u8 want[4]) {
  i32 n = 0;
  char* p = d->image_get_bytes(image, &n, 0);
  bool is = p && n == texels * 4;
  for (i32 i = 0; is && i < texels * 4; ++i) is = std::abs((i32)(u8)p[i] - (i32)want[i % 4]) <= 1;
  free(p);
  return is;
}

// A new compute state's stocks start with the fallbacks in every group of every frame, in each
// set its function declares: the immediate dispatch before the game writes anything reads them.
void compute_fallbacks() {
  ComputeCase c("compute fallbacks");
  if (!c.ok) return;
  DeviceVK* d = c.d;
  record_calls();
  RenderState handle = 0;
  d->create_compute_state(&handle, (u64)intern("CS") << 32, c.l.lib);
  ComputeStateVK* s = d->compute_state(handle);
  const ImageVK* fallback = d->image_record(d->fallback_image);
  if (!s || !fallback) {
    EXPECT("the compute state is made over the fallback image", false);
    return;
  }
  // Per set: the types of the bindings written, in binding order.
  struct Row {
    i32 set;
    std::vector<VkDescriptorType> types;
  };
  const Row rows[] = {{0, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}},
                      {1, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}},
                      {2, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}},
                      {3, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}}};
  for (const Row& row : rows) {
    i32 groups = 0, whole = 0;
    for (FrameSetsVK* stock : s->frame_sets) {
      for (u64 g = 0; stock && g < stock->sets[row.set].count; ++g) {
        std::vector<Seen::Write> got;
        for (const Seen::Write& w : g_seen.writes)
          if (w.set == stock->sets[row.set].items[g]) got.push_back(w);
        std::sort(got.begin(), got.end(), [](const Seen::Write& a, const Seen::Write& b) { return a.binding < b.binding; });
        bool same = got.size() == row.types.size();
        for (size_t i = 0; same && i < got.size(); ++i)
          same = got[i].type == row.types[i] &&
                 (got[i].type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? got[i].view == fallback->view
                                                                    : got[i].buffer == d->fallback_buffer.buffer);
        groups += 1;
        whole += same ? 1 : 0;
      }
    }
    EXPECT("set " + std::to_string(row.set) + ": every group of every frame holds the fallbacks",
           groups == kVKFrames * d->descriptor_set_groups && whole == groups);
  }
  // The dispatch reads the zeroed fallback blocks and writes the fallback image's one texel.
  const u8 zero[4] = {0, 0, 0, 0};
  d->image_replace(d->fallback_image, 0, 0, 1, 1, 0, 0, zero, 4);
  d->compute_dispatch(c.l.lib, intern("CS"), 1, 1, 1);
  const u8 want[4] = {64, 128, 191, 255};
  EXPECT("a dispatch before any write reads zeroed blocks into the fallback image",
         texels_are(d, d->fallback_image, 1, want));
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// A compute span queued through the command stream: the created state bound, its block's
// colour and storage image bound from an input buffer, a dispatch over the image, read back.
void compute_queued() {
  ComputeCase c("a queued compute span");
  if (!c.ok) return;
  DeviceVK* d = c.d;
  d->frame_index = 0;  // the headless device begins no frame
  const render::ZEDEInputBlock* block = nullptr;
  for (const render::ZEDEInputBlock* b : c.l.lib->input_blocks)
    if (b->name_id == intern("Fill")) block = b;
  render::ImageDesc desc = vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 16, 8);
  desc.usage = 3;  // sampled and storage
  Image target = 0;
  d->create_image(&target, desc);
  const std::vector<u8> zeros(16 * 8 * 4, 0);
  d->image_replace(target, 0, 0, 16, 8, 0, 0, zeros.data(), (i32)zeros.size());
  InputBuffer fill = 0;
  if (block) d->create_input_buffer(&fill, block, InputBufferDesc{0, c.l.lib->id, block->name_id, intern("f"), 1, 0});
  const f32 color[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  d->input_buffer_set(fill, intern("f.color"), color, 0);
  const u32 ref[3] = {target, 0, 1};
  d->input_buffer_set(fill, intern("f.dst"), ref, 0);
  RenderState state = 0;
  d->create_compute_state(&state, (u64)intern("CQ") << 32, c.l.lib);

  Queue* q = d->create_queue(1);
  q->wait = 1;
  CommandBuffer* cb = create_command_buffer(q);
  create(cb, CmdComputeStart{intern("test: queued compute")});
  create(cb, CmdSetComputeState{state});
  InputBinding binding{fill, render::kUnbound, 0, 0};
  record_set_input_buffers(cb, &binding, 1);
  create(cb, CmdDispatch{2, 1, 1});
  create(cb, CmdComputeEnd{});
  commit_command_buffer(cb);
  vkt::replay_on_submit_thread(d, q);

  const u8 want[4] = {51, 102, 153, 255};
  EXPECT("two groups of 8 x 8 write the block's colour into every texel",
         fill && state && texels_are(d, target, 16 * 8, want));
  d->destroy_input_buffer(fill);
  d->destroy_image(target);
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// Every publish of a rebuilt state hands the replaced record's descriptor sets back to the
// frame pools: 20,000 publishes (more than the pools hold without that) keep the count flat.
// The layers watch the first hundred; the long run goes without them, which cost most of its time.
void publishes_free_their_sets() {
  ProgramCase c("publishes free their descriptor sets");
  if (!c.ok) return;
  // `publishes` rebuilds and publishes of one state; the highest count of sets the frame pools
  // held after any of them, and whether the state stayed ready.
  auto cycle = [&](DeviceVK* d, i32 publishes, i64* one_state, bool* ready) {
    RenderStateInfo info = state_info(c.l, "FA", {{16, 0}});
    RenderState s = build_state(d, c.l, info, {});
    d->publish_render_state(s);
    *one_state = d->frame_pool_sets;
    i64 highest = *one_state;
    *ready = d->render_state_ready(s);
    for (i32 i = 0; i < publishes; ++i) {
      build_state(d, c.l, info, {}, nullptr, s);
      d->publish_render_state(s);
      d->flush_deferred_releases();
      highest = std::max(highest, d->frame_pool_sets);
      *ready = *ready && d->render_state_ready(s);
    }
    return highest;
  };
  i64 one_state = 0;
  bool ready = false;
  i64 highest = cycle(c.d, 100, &one_state, &ready);
  EXPECT("one published state holds its groups of four sets in each frame pool",
         one_state == (i64)kVKFrames * c.d->descriptor_set_groups * 4);
  EXPECT("100 publishes under the layers: flat, ready, no message",
         highest == one_state && ready && c.h.vulkan.layer_messages() == 0);

  vkt::HeadlessDevice quiet(true, false);
  if (vkt::headless_skipped(kSuite, quiet, "20,000 publishes")) return;
  highest = cycle(quiet.d, 20000, &one_state, &ready);
  EXPECT("every publish keeps the state ready", ready);
  EXPECT("20,000 publishes leave the pools' use where one left it (highest " + std::to_string(highest) + ")",
         highest == one_state && quiet.d->frame_pool_sets == one_state);
}

// A state rebuilt and published while the frame has one set of each of the old record's four
// lists out: the old stocks go back to the pool with those four, and the frame's returns
// forget them.
void rebuilt_state_takes_back_sets_out() {
  ProgramCase c("a rebuilt state takes back the sets a frame has out");
  if (!c.ok) return;
  DeviceVK* d = c.d;
  RenderStateInfo info = state_info(c.l, "FB", {{16, 0}});
  RenderState s = build_state(d, c.l, info, {usage("p", PixelFormat::rgba8Unorm)});
  d->publish_render_state(s);
  RenderStateVK* r = d->render_state(s);
  if (!r || !r->frame_sets[0]) {
    EXPECT("the state is published with its stocks", false);
    return;
  }
  d->frame_index = 0;  // the headless device begins no frame
  FrameVK& frame = d->frames[0];
  const size_t pending = frame.pending_returns.size();
  for (i32 set = 0; set < 4; ++set) d->take_descriptor_set(r->frame_sets[0], r->set_layouts[set], set);
  const i64 before = d->frame_pool_sets;
  build_state(d, c.l, info, {usage("p", PixelFormat::rgba8Unorm)}, nullptr, s);
  d->publish_render_state(s);
  d->flush_deferred_releases();
  bool forgotten = frame.pending_returns.size() == pending + 4;
  for (size_t i = pending; forgotten && i < frame.pending_returns.size(); ++i)
    forgotten = frame.pending_returns[i].list == nullptr;
  EXPECT("the old stocks back in the pool, the four out among them", d->frame_pool_sets == before);
  EXPECT("the frame's returns of all four sets forgotten", forgotten);
  d->return_frame_sets(frame);
  EXPECT("no message from the layers", c.h.vulkan.layer_messages() == 0);
}

// The pass debug setting: at 1 a build says how many pipelines it creates for the basis and
// names each pass it created one for; at 0 it says neither.
void pass_debug_lines() {
  for (i32 level = 0; level < 2; ++level) {
    vkt::SettingsScope settings;
    settings.set_int(kVKDebugPassSetting, level);
    ProgramCase c("the pass debug setting's lines");
    if (!c.ok) return;
    test::LogCapture log(spdlog::level::info);
    RenderState s = build_state(c.d, c.l, state_info(c.l, "FA", {{16, 0}}), {usage("seen pass", PixelFormat::rgba8Unorm)},
                                nullptr, 0, "seen basis");
    c.d->publish_render_state(s);
    bool creating = log.has("creating 1 pipelines for basis... `seen basis`");
    bool created = log.has("created usage pipeline `seen pass` for basis `seen basis`");
    EXPECT(level ? "debug pass 1: the pipelines a build creates and each pass's line"
                 : "debug pass 0: no line of the pipelines",
           c.d->render_state_pipeline_count(s) == 1 && (level ? creating && created : !creating && !created));
  }
}

void register_render_vk_program() {
  test::register_test("render.vk.program", "SPIR-V dumps at debug level 3", spirv_dumps);
  test::register_test("render.vk.program", "SPIR-V checks before a module is made", spirv_checks);
  test::register_test("render.vk.program", "the render-pass cache", pass_cache);
  test::register_test("render.vk.program", "passes into swapchain images", pass_cache_swapchain);
  test::register_test("render.vk.program", "the render-pass key, one input at a time", pass_key_inputs);
  test::register_test("render.vk.program", "the render-pass key's later slots and the compatibility key", pass_key_slots);
  test::register_test("render.vk.program", "each pass's render-pass and framebuffer calls, whole", pass_calls_whole);
  test::register_test("render.vk.program", "render states: pass usages, readiness, publish", render_states);
  test::register_test("render.vk.program", "every object of the programs goes once with their release", programs_release);
  test::register_test("render.vk.program", "vertex input, compatibility passes, set layouts, samplers", pipeline_inputs);
  test::register_test("render.vk.program", "the descriptor set of each input block", input_sets);
  test::register_test("render.vk.program", "each attribute format's vertex input, whole", attribute_formats_whole);
  test::register_test("render.vk.program", "each pipeline's fixed state, whole", pipeline_state_whole);
  test::register_test("render.vk.program", "sampler states, field by field", sampler_fields);
  test::register_test("render.vk.program", "render-state builds on two workers", builds_on_workers);
  test::register_test("render.vk.program", "a second run on the pipeline cache file", pipeline_cache_second_run);
  test::register_test("render.vk.program", "compute states and the immediate dispatch", compute_states);
  test::register_test("render.vk.program", "a dispatch from a stock of one group", compute_one_group);
  test::register_test("render.vk.program", "a new compute state's fallbacks, read by a dispatch", compute_fallbacks);
  test::register_test("render.vk.program", "a compute span queued through the command stream", compute_queued);
  test::register_test("render.vk.program", "publishes free their descriptor sets", publishes_free_their_sets);
  test::register_test("render.vk.program", "a rebuilt state takes back the sets a frame has out", rebuilt_state_takes_back_sets_out);
  test::register_test("render.vk.program", "the pass debug setting's lines", pass_debug_lines);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_vk_program);

}}  // namespace VORN_UNIT
