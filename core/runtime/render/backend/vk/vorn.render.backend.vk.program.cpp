// The Vulkan device's states: render states (staging, build, publish) with their shader
// modules, vertex input, descriptor set layouts and one pipeline per pass usage against a
// compatibility render pass; sampler states; compute states and the immediate dispatch.
//
// SPIR-V comes from library files and is checked (size a positive multiple of 4, the magic
// word first) before a module is made of it. A publish hands what the replaced record owned to
// the deferred releases; a build without its vertex or fragment stage is not valid and its
// publish keeps the live record.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::backend {

using runtime::game::bind::vk_format_name;

// Named namespace: the batched builds compile several sources as one.
namespace vk_program_detail {

constexpr u32 kSpirvMagic = 0x07230203u;

using strings::text_or;

i32 setting_int(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }


f64 ms_since(f64 start) { return (runtime::now() - start) * 1000.0; }

const ZEDEBackend* find_backend(ID32 backend, const ZEDELibrary* library) {
  const ZEDEBackend* part = library ? vn::hash::get(library->backends, backend, (ZEDEBackend*)nullptr) : nullptr;
  if (!part)
    spdlog::error("vorn / render / backend / error / vulkan / failed to find backend `{}`, in library `{}`!\n",
                  text_or(backend, "<unknown>"), text_or(library ? library->id : 0, "<unknown>"));
  return part;
}


}  // namespace vk_program_detail

namespace {
// -1 until read.
std::atomic<i32> g_vk_render_verbosity{-1};
}  // namespace

i32 vk_render_verbosity() {
  i32 level = g_vk_render_verbosity.load(std::memory_order_relaxed);
  if (level >= 0) return level;
  level = std::max(0, vk_program_detail::setting_int(kVKRenderVerbositySetting, 0));
  g_vk_render_verbosity.store(level, std::memory_order_relaxed);
  return level;
}

void vk_render_verbosity_reread() { g_vk_render_verbosity.store(-1, std::memory_order_relaxed); }

// True when the function's bytes can be SPIR-V: a positive multiple of four bytes, the magic
// word first. Anything else never reaches the driver.
bool vk_spirv_ok(const ZEDEFunction* fn) {
  if (!fn || !fn->code || fn->code_size <= 0 || fn->code_size % 4 != 0) return false;
  u32 magic = 0;
  memcpy(&magic, fn->code, 4);
  return magic == vk_program_detail::kSpirvMagic;
}

// The SPIR-V dump's file name of a basis: blanks, '/', '\\' and ':' as '_', at most 1023
// characters; "", "." and ".." are refused (empty result).
std::string vk_spirv_dump_name(const char* basis) {
  std::string name = basis ? basis : "<unknown>";
  if (name.size() > 1023) name.resize(1023);
  for (char& c : name)
    if (c == ' ' || c == '/' || c == '\\' || c == ':') c = '_';
  if (name.empty() || name == "." || name == "..") return "";
  return name;
}

namespace vk_program_detail {

VkShaderModule make_module(VkDevice device, const ZEDEFunction* fn, const char* stage) {
  if (!vk_spirv_ok(fn)) {
    spdlog::error("vorn / render / vulkan / {} function `{}` has no valid SPIR-V ({} bytes), the stage is missing\n",
                  stage, text_or(fn ? fn->name_id : 0, "<unknown>"), fn ? fn->code_size : 0);
    return VK_NULL_HANDLE;
  }
  auto info = vk::make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  info.codeSize = (size_t)fn->code_size;
  info.pCode = reinterpret_cast<const u32*>(fn->code);
  VkShaderModule module = VK_NULL_HANDLE;
  if (vk::fn().CreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
  return module;
}

// Vertex attribute formats: the VkFormat and its bytes; 21 is a mat4 of four float4 rows.
struct AttributeFormat {
  VkFormat format;
  u32 bytes;
};
constexpr AttributeFormat kAttributeFormats[] = {
    {VK_FORMAT_UNDEFINED, 0},
    {VK_FORMAT_R8_UNORM, 1},
    {VK_FORMAT_R8G8_UNORM, 2},
    {VK_FORMAT_R8G8B8_UNORM, 3},
    {VK_FORMAT_R8G8B8A8_UNORM, 4},
    {VK_FORMAT_R32_SINT, 4},
    {VK_FORMAT_R32G32_SINT, 8},
    {VK_FORMAT_R32G32B32_SINT, 12},
    {VK_FORMAT_R32G32B32A32_SINT, 16},
    {VK_FORMAT_R32_UINT, 4},
    {VK_FORMAT_R32G32_UINT, 8},
    {VK_FORMAT_R32G32B32_UINT, 12},
    {VK_FORMAT_R32G32B32A32_UINT, 16},
    {VK_FORMAT_R32_SFLOAT, 4},
    {VK_FORMAT_R32G32_SFLOAT, 8},
    {VK_FORMAT_R32G32B32_SFLOAT, 12},
    {VK_FORMAT_R32G32B32A32_SFLOAT, 16},
    {VK_FORMAT_R64_SFLOAT, 8},
    {VK_FORMAT_R64G64_SFLOAT, 16},
    {VK_FORMAT_R64G64B64_SFLOAT, 24},
    {VK_FORMAT_R64G64B64A64_SFLOAT, 32},
    {VK_FORMAT_R32G32B32A32_SFLOAT, 64},
};
constexpr u32 kMatrixFormat = kMatrixAttributeFormat;

AttributeFormat attribute_format(u32 format) {
  return format < sizeof(kAttributeFormats) / sizeof(kAttributeFormats[0]) ? kAttributeFormats[format]
                                                                          : kAttributeFormats[0];
}

// The descriptor set of an input: "Frame", "View" and "Draw" by name, else by its binding rate
// (-1 counting as material); -1 for a rate outside -1 to 3.
i32 set_of(const ZEDEInput* in) {
  if (in->type_id == core::id32("Frame")) return 0;
  if (in->type_id == core::id32("View")) return 1;
  if (in->type_id == core::id32("Draw")) return 3;
  if (in->binding == -1) return 2;
  return in->binding >= 0 && in->binding <= 3 ? in->binding : -1;
}

const vn::Array<ZEDEResource>* resources(const ZEDEInput* in, const char* kind) {
  return vn::hash::get(in->resources, core::hash_32(kind, strlen(kind)), (vn::Array<ZEDEResource>*)nullptr);
}

// The bindings of four sets; one binding number appears once, with the stages of every use.
struct SetBindings {
  std::vector<VkDescriptorSetLayoutBinding> sets[4];
  void add(i32 set, u32 binding, VkDescriptorType type, u32 count, VkShaderStageFlags stages) {
    for (VkDescriptorSetLayoutBinding& b : sets[set])
      if (b.binding == binding) {
        b.stageFlags |= stages;
        return;
      }
    VkDescriptorSetLayoutBinding b{};
    b.binding = binding;
    b.descriptorType = type;
    b.descriptorCount = count;
    b.stageFlags = stages;
    sets[set].push_back(b);
  }
};

// Adds one input's buffer and image bindings. `stages_of` gives the stages of a binding number.
template <typename StagesOf>
void add_input_bindings(SetBindings& out, const ZEDEInput* in, i32 set, StagesOf stages_of) {
  const vn::Array<ZEDEResource>* uniforms = resources(in, "Uniform");
  if (uniforms && uniforms->count > 0 && uniforms->items[0].binding != -1) {
    u32 binding = (u32)uniforms->items[0].binding;
    spdlog::debug("  - add input {} set {} binding {}\n", in->name ? in->name : "", set, binding);
    out.add(set, binding, in->is_buffer >= 2 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
            stages_of(binding));
  }
  for (const ImageKindVK& k : kVKImageKinds) {
    const vn::Array<ZEDEResource>* list = resources(in, k.name);
    if (!list) continue;
    for (const ZEDEResource& r : *list) {
      u32 count = r.array > 1 ? (u32)r.array : 1u;
      spdlog::debug("    - add var {} binding {} count {}\n", r.name ? r.name : "", r.binding, count);
      if (r.binding == -1) continue;
      out.add(set, (u32)r.binding, k.type, count, stages_of((u32)r.binding));
    }
  }
}

VkBlendFactor blend_factor(u32 v) {
  static const VkBlendFactor kFactors[] = {VK_BLEND_FACTOR_ZERO,
                                           VK_BLEND_FACTOR_ONE,
                                           VK_BLEND_FACTOR_SRC_COLOR,
                                           VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
                                           VK_BLEND_FACTOR_SRC_ALPHA,
                                           VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                           VK_BLEND_FACTOR_DST_COLOR,
                                           VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                                           VK_BLEND_FACTOR_DST_ALPHA,
                                           VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
                                           VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
                                           VK_BLEND_FACTOR_CONSTANT_COLOR,
                                           VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
                                           VK_BLEND_FACTOR_CONSTANT_ALPHA,
                                           VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA};
  return v < 15 ? kFactors[v] : VK_BLEND_FACTOR_ONE;
}

VkBlendOp blend_op(u32 v) { return v <= 4 ? (VkBlendOp)v : VK_BLEND_OP_ADD; }

VkColorComponentFlags write_mask(u32 m) {
  VkColorComponentFlags out = 0;
  if (m & 8) out |= VK_COLOR_COMPONENT_R_BIT;
  if (m & 4) out |= VK_COLOR_COMPONENT_G_BIT;
  if (m & 2) out |= VK_COLOR_COMPONENT_B_BIT;
  if (m & 1) out |= VK_COLOR_COMPONENT_A_BIT;
  return out;
}

VkPipelineColorBlendAttachmentState blend_state(const ColorTarget& t) {
  VkPipelineColorBlendAttachmentState s{};
  s.blendEnable = t.blending != 0;
  s.srcColorBlendFactor = blend_factor(t.src_rgb);
  s.dstColorBlendFactor = blend_factor(t.dest_rgb);
  s.colorBlendOp = blend_op(t.op_rgb);
  s.srcAlphaBlendFactor = blend_factor(t.src_alpha);
  s.dstAlphaBlendFactor = blend_factor(t.dest_alpha);
  s.alphaBlendOp = blend_op(t.op_alpha);
  s.colorWriteMask = write_mask(t.write_mask);
  return s;
}

// Writes one stage's bytecode under "<prefs>spirv", once per path and run.
void dump_spirv(const char* basis, const ZEDEFunction* fn, const char* tag) {
  if (!fn || !fn->code || fn->code_size <= 0) return;
  static std::mutex mutex;
  static std::set<std::string> written;
  std::string name = vk_spirv_dump_name(basis);
  char* prefs = io::prefs_directory("zoverevovi", "vorn");
  if (name.empty() || !prefs) {
    free(prefs);
    return;
  }
  std::string folder = std::string(prefs) + "spirv";
  free(prefs);
  std::string path = folder + "/" + name + "." + tag + ".spv";
  std::lock_guard<std::mutex> lock(mutex);
  if (!written.insert(path).second) return;
  if (io::make_directory(folder.c_str()) != 0) return;
  if (io::write_file(path.c_str(), fn->code, (u64)fn->code_size))
    spdlog::info("vorn / render / vulkan / wrote {} bytes of spirv to `{}`\n", fn->code_size, path);
}

void log_pass_usage(const PassDesc& p) {
  spdlog::info("- render pass usage: `{}`\n", text_or(p.name, "<unknown>"));
  spdlog::info("  - color formats: \n");
  for (i32 i = 0; i < 4; ++i)
    spdlog::info("   - samples {} format {} \n", p.colors[i].samples,
                 vk_format_name(vk_format_of((PixelFormat)p.colors[i].format)));
  spdlog::info(" - depth format - {}\n", vk_format_name(vk_format_of((PixelFormat)p.depth.format)));
  spdlog::info(" - depth samples - {}\n", p.depth.samples);
  spdlog::info(" - stencil format - {}\n", vk_format_name(vk_format_of((PixelFormat)p.stencil.format)));
  spdlog::info(" - stencil samples - {}\n", p.stencil.samples);
}

void log_pipeline_stats(DeviceVK* d, VkPipeline pipeline, const char* basis, const char* pass) {
  const vk::Functions& f = vk::fn();
  if (!d->pipeline_stats || !f.GetPipelineExecutablePropertiesKHR || !f.GetPipelineExecutableStatisticsKHR) return;
  auto info = vk::make<VkPipelineInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR);
  info.pipeline = pipeline;
  u32 n = 0;
  if (f.GetPipelineExecutablePropertiesKHR(d->device, &info, &n, nullptr) != VK_SUCCESS) return;
  std::vector<VkPipelineExecutablePropertiesKHR> exes(
      n, vk::make<VkPipelineExecutablePropertiesKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR));
  if (n) f.GetPipelineExecutablePropertiesKHR(d->device, &info, &n, exes.data());
  for (u32 e = 0; e < n; ++e) {
    auto exe = vk::make<VkPipelineExecutableInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR);
    exe.pipeline = pipeline;
    exe.executableIndex = e;
    u32 m = 0;
    f.GetPipelineExecutableStatisticsKHR(d->device, &exe, &m, nullptr);
    std::vector<VkPipelineExecutableStatisticKHR> stats(
        m, vk::make<VkPipelineExecutableStatisticKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR));
    if (m) f.GetPipelineExecutableStatisticsKHR(d->device, &exe, &m, stats.data());
    std::string joined;
    for (const VkPipelineExecutableStatisticKHR& s : stats) {
      char line[256];
      switch (s.format) {
        case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR:
          snprintf(line, sizeof(line), "%s %s", s.name, s.value.b32 ? "yes" : "no");
          break;
        case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR:
          snprintf(line, sizeof(line), "%s %lld", s.name, (long long)s.value.i64);
          break;
        case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR:
          snprintf(line, sizeof(line), "%s %llu", s.name, (unsigned long long)s.value.u64);
          break;
        default: snprintf(line, sizeof(line), "%s %.2f", s.name, s.value.f64); break;
      }
      if (!joined.empty()) joined += ", ";
      joined += line;
    }
    spdlog::info("vorn / render / vulkan / stats `{}` pass `{}` exe `{}` ({} subgroup): {}\n", basis, pass,
                 exes[e].name, exes[e].subgroupSize, joined);
  }
}

void fill_attachment(VkAttachmentDescription& a, VkFormat format, u32 samples, VkImageLayout layout) {
  a.format = format;
  a.samples = (VkSampleCountFlagBits)std::max<u32>(1u, samples);
  a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.initialLayout = a.finalLayout = layout;
}

}  // namespace vk_program_detail
using namespace vk_program_detail;

const ImageKindVK kVKImageKinds[3] = {{"Image", VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
                                      {"ImageAndSampler", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                                      {"ImageStorage", VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}};

i32 vk_input_set(const ZEDEInput* in) { return set_of(in); }
const vn::Array<ZEDEResource>* vk_input_resources(const ZEDEInput* in, const char* kind) {
  return resources(in, kind);
}

// ---------------------------------------------------------------------------
// Layouts and descriptor-set stocks

void DeviceVK::create_layouts(const ZEDEFunction* const* functions, i32 count, bool compute,
                              VkDescriptorSetLayout out[4], VkPipelineLayout* layout) {
  const vk::Functions& f = vk::fn();
  bool geometry = !compute && count > 2 && functions[2];
  SetBindings sets;
  for (i32 i = 0; i < count; ++i) {
    const ZEDEFunction* fn = functions[i];
    if (!fn) continue;
    for (const ZEDEInput* in : fn->inputs) {
      if (!in) continue;
      i32 set = set_of(in);
      if (set < 0) {
        if (!compute) spdlog::error("vorn / render / vulkan / invalid rate id for input\n");
        continue;
      }
      // Binding numbers below 128 are the vertex program's (and a geometry stage's), from 128
      // the fragment program's.
      add_input_bindings(sets, in, set, [&](u32 binding) -> VkShaderStageFlags {
        if (compute) return VK_SHADER_STAGE_COMPUTE_BIT;
        if (binding >= 128) return VK_SHADER_STAGE_FRAGMENT_BIT;
        return geometry ? VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT : VK_SHADER_STAGE_VERTEX_BIT;
      });
    }
  }
  size_t longest = 0;
  for (auto& s : sets.sets) longest = std::max(longest, s.size());
  // Update-after-bind and partially-bound only where the device enabled them.
  std::vector<VkDescriptorBindingFlags> flags(
      longest, VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT);
  for (i32 s = 0; s < 4; ++s) {
    auto binding_flags = vk::make<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
    binding_flags.bindingCount = (u32)sets.sets[s].size();
    binding_flags.pBindingFlags = flags.data();
    auto info = vk::make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = (u32)sets.sets[s].size();
    info.pBindings = sets.sets[s].data();
    if (update_after_bind) {
      info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
      info.pNext = &binding_flags;
    }
    vk_check(f.CreateDescriptorSetLayout(device, &info, nullptr, &out[s]));
  }
  auto pl = vk::make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 4;
  pl.pSetLayouts = out;
  vk_check(f.CreatePipelineLayout(device, &pl, nullptr, layout));
}

FrameSetsVK* DeviceVK::allocate_frame_sets(i32 frame, const VkDescriptorSetLayout layouts[4]) {
  auto* sets = VN_NEW_TAG(allocator_, "frame_sets", FrameSetsVK, allocator_);
  sets->pool = frames[frame].descriptor_pool;
  i32 groups = descriptor_set_groups;
  if (groups <= 0) return sets;
  for (auto& a : sets->sets) vn::array::set_capacity(a, (u64)groups);
  std::lock_guard<std::mutex> lock(descriptor_mutex);
  for (i32 g = 0; g < groups; ++g) {
    auto info = vk::make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = sets->pool;
    info.descriptorSetCount = 4;
    info.pSetLayouts = layouts;
    VkDescriptorSet out[4] = {};
    vk_check(vk::fn().AllocateDescriptorSets(device, &info, out));
    for (i32 s = 0; s < 4; ++s) vn::array::push(sets->sets[s], out[s]);
    frame_pool_sets += 4;
  }
  return sets;
}

// Every set of the stock goes back to its pool: those on its lists and those a frame still has
// out, whose return is dropped (the lists go with the stock).
void DeviceVK::free_frame_sets(FrameSetsVK* sets) {
  if (!sets) return;
  {
    std::lock_guard<std::mutex> lock(descriptor_mutex);
    std::vector<VkDescriptorSet> all;
    for (const auto& list : sets->sets)
      for (u64 i = 0; i < list.count; ++i) all.push_back(list.items[i]);
    for (FrameVK& fr : frames)
      for (FrameVK::PendingReturn& p : fr.pending_returns)
        if (p.list >= std::begin(sets->sets) && p.list < std::end(sets->sets)) {
          all.push_back(p.value);
          p.list = nullptr;
        }
    if (!all.empty() && sets->pool && device)
      vk_check(vk::fn().FreeDescriptorSets(device, sets->pool, (u32)all.size(), all.data()));
    frame_pool_sets -= (i64)all.size();
  }
  VN_DELETE(allocator_, sets);
}

// ---------------------------------------------------------------------------
// Render states

const RenderStateInfo& DeviceVK::render_state_get_desc(RenderState state) {
  RenderStateVK* s = render_state(state);
  return s ? s->desc : Device::render_state_get_desc(state);
}

void DeviceVK::render_state_reserve(RenderState* out, const RenderStateInfo& info) {
  auto* s = new RenderStateVK();
  s->desc = info;
  *out = render_states->add(s);
}

void* DeviceVK::render_state_staging(RenderState state) {
  RenderStateVK* live = render_state(state);
  if (!live) return nullptr;
  std::lock_guard<std::mutex> lock(state_mutex);
  RenderStateVK* staging = vn::hash::get(staging_states, state, (RenderStateVK*)nullptr);
  if (!staging) {
    staging = new RenderStateVK();
    vn::hash::set(staging_states, state, staging);
  }
  *staging = *live;
  return staging;
}

void DeviceVK::release_state(const RenderStateVK& s, bool deferred) {
  auto release = [this, s]() {
    const vk::Functions& f = vk::fn();
    for (u32 i = 0; i < s.pipeline_count; ++i) {
      if (s.pipelines[i]) f.DestroyPipeline(device, s.pipelines[i], nullptr);
      if (s.passes[i]) f.DestroyRenderPass(device, s.passes[i], nullptr);
    }
    for (FrameSetsVK* fs : s.frame_sets) free_frame_sets(fs);
    if (s.layout) f.DestroyPipelineLayout(device, s.layout, nullptr);
    for (VkDescriptorSetLayout l : s.set_layouts)
      if (l) f.DestroyDescriptorSetLayout(device, l, nullptr);
  };
  if (deferred)
    defer_release(release);
  else
    release();
}

// A staging record is a copy of its live record until a build fills it: then it owns its own
// layout (a finished build always makes one).
bool staged_build(const RenderStateVK& staging, const RenderStateVK& live) {
  return staging.valid && staging.layout && staging.layout != live.layout;
}

void DeviceVK::build_render_state(RenderState state, const RenderStateInfo& info,
                                  const ZEDELibrary* const libraries[3], RenderStateBuild* build) {
  const vk::Functions& f = vk::fn();
  f64 build_start = runtime::now();
  RenderStateBuild unused;
  if (!build) build = &unused;
  if (!render_state(state)) return;
  RenderStateVK* record = static_cast<RenderStateVK*>(build->staging);
  if (!record) record = static_cast<RenderStateVK*>(render_state_staging(state));
  if (!record) return;
  static const ZEDELibrary* const kNone[3] = {nullptr, nullptr, nullptr};
  if (!libraries) libraries = kNone;
  // A build on a worker carries its names resolved on the main thread: the string table is
  // not to be read here. Ids without a resolved name are looked up (inline builds only).
  auto named = [](const char* resolved, ID32 id, const char* fallback) { return resolved ? resolved : text_or(id, fallback); };
  const char* basis = named(build->names.basis, info.desc.id, "<unknown>");
  const char* backend = named(build->names.backend, shader_backend_id, "glsl.450.vulkan");
  const char* vs_name = named(build->names.vertex_function, info.vertex.function, "<unknown>");
  const char* fs_name = named(build->names.fragment_function, info.fragment.function, "<unknown>");
  const char* vs_library = named(build->names.vertex_library, info.vertex.library, "<unknown>");
  const char* fs_library = named(build->names.fragment_library, info.fragment.library, "<unknown>");
  const char* gs_name = named(build->names.geometry_function, info.geometry.function, "<unknown>");
  const char* gs_library = named(build->names.geometry_library, info.geometry.library, "<unknown>");
  spdlog::debug("vorn / render / backend / vulkan / loading render state / basis `{}`!\n", basis);
  spdlog::debug("vorn / render / backend / vulkan / loading shaders / vertex function `{}`, in library `{}` for "
                "backend `{}`!\n",
                vs_name, vs_library, backend);
  spdlog::debug("vorn / render / backend / vulkan / loading shaders / fragment function `{}`, in library `{}` for "
                "backend `{}`!\n",
                fs_name, fs_library, backend);

  // The staging record is a copy of the live one, which owns its objects: start afresh.
  *record = RenderStateVK{};
  record->desc = info;

  // Shader stages
  f64 t0 = runtime::now();
  const ZEDEFunction* fns[3] = {nullptr, nullptr, nullptr};
  const StageFunction* stage_fns[3] = {&info.vertex, &info.fragment, &info.geometry};
  static const char* const kStageNames[3] = {"vertex", "fragment", "geometry"};
  const char* const stage_names[3] = {vs_name, fs_name, gs_name};
  const char* const stage_libraries[3] = {vs_library, fs_library, gs_library};
  for (i32 i = 0; i < 3; ++i) {
    if (!libraries[i] || (i == 2 && !info.geometry.function)) continue;
    const ZEDEBackend* part = find_backend(shader_backend_id, libraries[i]);
    if (!part) continue;
    fns[i] = find_function(part, stage_fns[i]->function);
    if (!fns[i] && i < 2)
      spdlog::error("vorn / render / backend / error / vulkan / failed to find {} function `{}`, in library `{}` for "
                    "backend `{}`!\n",
                    kStageNames[i], stage_names[i], stage_libraries[i], backend);
  }
  if (fns[2] && fns[2]->code_size <= 0) fns[2] = nullptr;
  VkPipelineShaderStageCreateInfo stages[3];
  u32 stage_count = 0;
  static const VkShaderStageFlagBits kStages[3] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                                   VK_SHADER_STAGE_GEOMETRY_BIT};
  bool stages_ok = fns[0] && fns[1];
  for (i32 i = 0; i < 3; ++i) {
    if (!fns[i]) continue;
    VkShaderModule module = make_module(device, fns[i], kStageNames[i]);
    if (!module) {
      stages_ok = false;
      fns[i] = nullptr;
      continue;
    }
    record->modules[record->module_count++] = module;
    stages[stage_count] = vk::make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[stage_count].stage = kStages[i];
    stages[stage_count].module = module;
    stages[stage_count].pName = "main";
    ++stage_count;
  }
  for (i32 i = 0; i < 3; ++i) record->functions[i] = fns[i];
  if (vk_render_verbosity() > 2) {
    static const char* const kTags[3] = {"vert", "frag", "geom"};
    for (i32 i = 0; i < 3; ++i) dump_spirv(basis, fns[i], kTags[i]);
  }
  for (i32 i = 0; i < 3; ++i) build->spirv_bytes[i] = fns[i] ? fns[i]->code_size : 0;
  build->shaders_ms = ms_since(t0);
  // Without its vertex or fragment stage the state is not valid: the publish keeps the live
  // record, and the modules made go back at once.
  if (!stages_ok) {
    for (i32 i = 0; i < record->module_count; ++i) f.DestroyShaderModule(device, record->modules[i], nullptr);
    record->module_count = 0;
    record->valid = 0;
    build->state_ms = ms_since(build_start);
    return;
  }

  // Vertex input: attributes in slot order with empty slots skipped (the locations of
  // vertex_attribute_location), buffers in order of first use.
  f64 t1 = runtime::now();
  VkVertexInputBindingDescription bindings[kVertexAttributes];
  VkVertexInputAttributeDescription attributes[4 * kVertexAttributes];
  u32 binding_count = 0, attribute_count = 0, location = 0;
  bool fetchable = true;
  for (i32 i = 0; i < kVertexAttributes; ++i) {
    const VertexAttribute& a = info.format.attributes[i];
    if (a.format == 0) continue;
    AttributeFormat af = attribute_format(a.format);
    VkFormatProperties props{};
    if (af.format != VK_FORMAT_UNDEFINED) f.GetPhysicalDeviceFormatProperties(physical_device, af.format, &props);
    if (!(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)) {
      spdlog::error("vorn / render / vulkan / vertex attribute `{}` of basis `{}` has format {} ({}), which this "
                    "device cannot fetch\n",
                    named(build->names.attributes[i], a.name, "<unknown>"), basis, a.format, vk_format_name(af.format));
      fetchable = false;
    }
    u32 b = 0;
    while (b < binding_count && bindings[b].binding != a.buffer) ++b;
    if (b == binding_count) {
      spdlog::debug("- process buffer at `{}`\n", a.buffer);
      bindings[binding_count++] = VkVertexInputBindingDescription{a.buffer, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    }
    bindings[b].stride += af.bytes;
    bindings[b].inputRate = a.rate ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX;
    spdlog::debug(" - binding attr `{}` stride {}\n", named(build->names.attributes[i], a.name, "<unknown>"), bindings[b].stride);
    spdlog::debug(" - bind attribute: buffer {} offset {} location {}\n", a.buffer, a.offset, location);
    attributes[attribute_count++] = VkVertexInputAttributeDescription{location++, a.buffer, af.format, a.offset};
    if (a.format == kMatrixFormat)
      for (u32 k = 1; k < 4; ++k) {
        spdlog::debug("   - add extra bind attribute for mat4: buffer {} offset {} location {}\n", a.buffer,
                      a.offset + 16 * k, location);
        attributes[attribute_count++] =
            VkVertexInputAttributeDescription{location++, a.buffer, af.format, a.offset + 16 * k};
      }
  }
  for (u32 b = 0; b < binding_count; ++b)
    spdlog::debug(" - bind vertex buffer {} stride {}\n", bindings[b].binding, bindings[b].stride);
  auto vertex_input =
      vk::make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vertex_input.vertexBindingDescriptionCount = binding_count;
  vertex_input.pVertexBindingDescriptions = bindings;
  vertex_input.vertexAttributeDescriptionCount = attribute_count;
  vertex_input.pVertexAttributeDescriptions = attributes;

  // Layouts
  f64 t2 = runtime::now();
  create_layouts(fns, 3, false, record->set_layouts, &record->layout);
  build->layouts_ms = ms_since(t2);

  const vn::Array<PassDesc>* usages = build->pass_usages;
  i32 requested = usages ? (i32)std::min<u64>(usages->count, (u64)kVKStatePipelines) : 0;
  build->pipelines = requested;
  build->pass_usages_ms = ms_since(t1) - build->layouts_ms;
  if (debug_pass > 0)
    spdlog::info("vorn / render / vulkan / creating {} pipelines for basis... `{}` vert `{}` fragment `{}`\n",
                 requested, basis, vs_name, fs_name);

  // The fixed state of every pipeline.
  auto assembly =
      vk::make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto viewport = vk::make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  const DepthStencilDesc& ds = info.desc.depth_stencil;
  auto raster =
      vk::make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.depthClampEnable = depth_clamp_setting != 0;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.lineWidth = 1.0f;
  raster.cullMode = info.desc.cull == 1   ? VK_CULL_MODE_FRONT_BIT
                    : info.desc.cull == 2 ? VK_CULL_MODE_BACK_BIT
                                          : VK_CULL_MODE_NONE;
  raster.frontFace = info.desc.winding == 0 ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.depthBiasEnable = ds.bias_enabled != 0;
  raster.depthBiasConstantFactor = ds.bias_value;
  raster.depthBiasSlopeFactor = ds.bias_slope_scale;
  auto depth =
      vk::make<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  depth.depthTestEnable = ds.depth_test != 0;
  depth.depthWriteEnable = ds.depth_write != 0;
  depth.depthCompareOp = (VkCompareOp)ds.depth_compare;
  depth.stencilTestEnable = ds.stencil_test != 0;
  static const VkDynamicState kDynamic[] = {
      VK_DYNAMIC_STATE_STENCIL_REFERENCE,    VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,  VK_DYNAMIC_STATE_VIEWPORT,
      VK_DYNAMIC_STATE_SCISSOR,              VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE, VK_DYNAMIC_STATE_STENCIL_OP,
      VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK};
  auto dynamic = vk::make<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 8;
  dynamic.pDynamicStates = kDynamic;

  u32 made = 0;
  for (i32 u = 0; u < requested; ++u) {
    const PassDesc& usage = usages->items[u];
    const char* pass_name = build->names.passes[u] ? build->names.passes[u] : text_or(usage.name, "<unknown>");
    f64 pass_start = runtime::now();
    if (debug_pass > 0) {
      spdlog::info("vorn / render / vulkan /   - creating pipeline for pass usage... `{}`\n", pass_name);
      log_pass_usage(usage);
    }
    // The compatibility pass: colour slots below the colour count with a format, the others
    // VK_ATTACHMENT_UNUSED (as the pass cache leaves them), then depth.
    PassKeyVK key;
    VkAttachmentDescription atts[5] = {};
    VkAttachmentReference refs[4];
    VkPipelineColorBlendAttachmentState blends[4];
    u32 att_count = 0, color_slots = 0, samples = 0;  // the first colour target's samples, else the depth's
    for (u32 k = 0; k < 4; ++k) {
      refs[k] = {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_GENERAL};
      blends[k] = blend_state(info.blends[k].target);
    }
    for (u32 k = 0; k < 4 && k < usage.color_count; ++k) {
      if (usage.colors[k].format == 0) continue;
      VkFormat vf = vk_format_of((PixelFormat)usage.colors[k].format);
      fill_attachment(atts[att_count], vf, usage.colors[k].samples, VK_IMAGE_LAYOUT_GENERAL);
      refs[k] = {att_count++, VK_IMAGE_LAYOUT_GENERAL};
      key.color_formats[k] = (u32)vf;
      key.color_samples[k] = std::max<u32>(1u, usage.colors[k].samples);
      if (!samples) samples = key.color_samples[k];
      color_slots = k + 1;
    }
    VkFormat depth_vk = vk_format_of((PixelFormat)usage.depth.format);
    // A sample count of 0 is one sample, and a pass without depth keys 1 as the pass cache does.
    key.depth_format = (u32)depth_vk;
    key.depth_samples = depth_vk == VK_FORMAT_UNDEFINED ? 1u : std::max<u32>(1u, usage.depth.samples);
    if (debug_pass > 0) log_compat_key("pipeline pass usage", key);
    VkAttachmentReference depth_ref{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    if (depth_vk != VK_FORMAT_UNDEFINED) {
      fill_attachment(atts[att_count], depth_vk, usage.depth.samples, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
      depth_ref.attachment = att_count++;
      if (!samples) samples = key.depth_samples;
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = color_slots;
    subpass.pColorAttachments = refs;
    subpass.pDepthStencilAttachment = depth_ref.attachment != VK_ATTACHMENT_UNUSED ? &depth_ref : nullptr;
    auto rp = vk::make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rp.attachmentCount = att_count;
    rp.pAttachments = atts;
    rp.subpassCount = 1;
    rp.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    f64 rp_start = runtime::now();
    vk_check(f.CreateRenderPass(device, &rp, nullptr, &pass));
    build->render_passes_ms += ms_since(rp_start);

    auto multisample =
        vk::make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = (VkSampleCountFlagBits)std::max<u32>(1u, samples);
    multisample.minSampleShading = 1.0f;
    auto blend = vk::make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.logicOp = VK_LOGIC_OP_COPY;
    blend.attachmentCount = color_slots;
    blend.pAttachments = blends;
    memcpy(blend.blendConstants, info.desc.blend_color, sizeof(blend.blendConstants));

    auto pi = vk::make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    pi.flags = pipeline_stats ? VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR : 0;
    pi.stageCount = stage_count;
    pi.pStages = stages;
    pi.pVertexInputState = &vertex_input;
    pi.pInputAssemblyState = &assembly;
    pi.pViewportState = &viewport;
    pi.pRasterizationState = &raster;
    pi.pMultisampleState = &multisample;
    pi.pDepthStencilState = &depth;
    pi.pColorBlendState = &blend;
    pi.pDynamicState = &dynamic;
    pi.layout = record->layout;
    pi.renderPass = pass;
    pi.subpass = 0;
    pi.basePipelineIndex = -1;
    VkPipeline pipeline = VK_NULL_HANDLE;
    f64 setup_ms = ms_since(pass_start);
    f64 p_start = runtime::now();
    // An attribute the device cannot fetch fails the pipeline before it reaches the driver.
    VkResult result = fetchable ? f.CreateGraphicsPipelines(device, pipeline_cache, 1, &pi, nullptr, &pipeline)
                                : VK_ERROR_FORMAT_NOT_SUPPORTED;
    f64 t = ms_since(p_start);
    build->pipelines_ms += t;
    if (t > build->slowest_ms) {
      build->slowest_ms = t;
      build->slowest = pass_name;
    }
    if (result == VK_SUCCESS && t > 1.0) log_pipeline_stats(this, pipeline, basis, pass_name);
    if (vk_render_verbosity() > 1)
      spdlog::info("vorn / render / vulkan / timing `{}` pipeline `{}` took {:.3f}ms (pass setup {:.3f}ms)\n", basis,
                   pass_name, t, setup_ms);
    if (result != VK_SUCCESS || !pipeline) {
      spdlog::error("vorn / render / vulkan / failed to create pipeline for pass `{}` on basis `{}`, it will not "
                    "draw in that pass\n",
                    pass_name, basis);
      f.DestroyRenderPass(device, pass, nullptr);
      continue;
    }
    if (debug_pass > 0)
      spdlog::info("vorn / render / vulkan / created usage pipeline `{}` for basis `{}` vert `{}` fragment `{}`\n",
                   pass_name, basis, vs_name, fs_name);
    record->pipelines[made] = pipeline;
    record->passes[made] = pass;
    record->keys[made] = key.hash();
    record->key_data[made] = key;
    ++made;
  }
  record->desc = info;
  record->valid = 1;
  record->pipeline_count = made;
  build->state_ms = ms_since(build_start);
}

void DeviceVK::publish_render_state(RenderState state) {
  RenderStateVK* live = render_state(state);
  if (!live) return;
  RenderStateVK* staging = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    staging = vn::hash::get(staging_states, state, (RenderStateVK*)nullptr);
    if (staging) vn::hash::remove(staging_states, state);
  }
  if (staging) {
    if (staged_build(*staging, *live)) {
      // Frames in flight may still draw with the replaced record: what it owns goes with the
      // deferred releases (its modules stay registered until shutdown).
      if (live->valid) release_state(*live, true);
      *live = *staging;
      live->published = 0;
    }
    delete staging;
  }
  if (!live->valid || live->published) return;
  {
    std::lock_guard<std::mutex> lock(shader_registry->mutex);
    for (i32 i = 0; i < live->module_count; ++i) shader_registry->modules.push_back(live->modules[i]);
    for (u32 i = 0; i < live->pipeline_count; ++i)
      vn::hash::set(shader_registry->pass_keys, live->keys[i], live->key_data[i]);
  }
  for (i32 fr = 0; fr < kVKFrames; ++fr) live->frame_sets[fr] = allocate_frame_sets(fr, live->set_layouts);
  live->published = 1;
}

bool DeviceVK::render_state_ready(RenderState state) {
  RenderStateVK* s = render_state(state);
  return s && s->valid && s->published;
}

i32 DeviceVK::render_state_pipeline_count(RenderState state) {
  RenderStateVK* s = render_state(state);
  return s ? (i32)s->pipeline_count : 0;
}

// ---------------------------------------------------------------------------
// Sampler states

void DeviceVK::create_sampler_state(SamplerState* out, const SamplerDesc& desc) {
  auto address = [](u32 mode) {
    if (mode == 1) return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    if (mode == 2) return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  };
  auto info = vk::make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.minFilter = desc.filter_min == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.magFilter = desc.filter_mag == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = desc.filter_mip == 2 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = address(desc.wrap_u);
  info.addressModeV = address(desc.wrap_v);
  info.addressModeW = address(desc.wrap_w);
  info.compareEnable = desc.compare != 0;
  info.compareOp = (VkCompareOp)desc.compare_function;
  // Without mip filtering only level 0 is sampled.
  info.maxLod = desc.filter_mip != 0 ? 1000.0f : 0.0f;
  auto* s = new SamplerVK();
  s->info = info;
  vk_check(vk::fn().CreateSampler(device, &info, nullptr, &s->sampler));
  *out = samplers->add(s);
}

// ---------------------------------------------------------------------------
// Compute states and the immediate dispatch

void DeviceVK::create_compute_state(RenderState* out, u64 key, const ZEDELibrary* library) {
  *out = 0;
  ID32 function = (ID32)(key >> 32);
  const ZEDEBackend* part = find_backend(shader_backend_id, library);
  if (!part) {
    spdlog::error("vorn / render / vulkan / create_compute_state / backend 'glsl.450.vulkan' not found in library\n");
    return;
  }
  const ZEDEFunction* fn = find_function(part, function);
  if (!fn) {
    spdlog::error("vorn / render / vulkan / create_compute_state / function '{}' not found\n",
                  text_or(function, "<unknown>"));
    return;
  }
  if (!fn->code || fn->code_size <= 0) {
    spdlog::error("vorn / render / vulkan / create_compute_state / function '{}' has no bytecode\n",
                  text_or(function, "<unknown>"));
    return;
  }
  VkShaderModule module = make_module(device, fn, "compute");
  if (!module) {
    spdlog::error("vorn / render / vulkan / create_compute_state / failed to create shader module\n");
    return;
  }
  const vk::Functions& f = vk::fn();
  auto* s = new ComputeStateVK();
  create_layouts(&fn, 1, true, s->set_layouts, &s->layout);
  descriptor_set_groups = setting_int(kVKDescriptorSetGroupsSetting, 4);
  for (i32 fr = 0; fr < kVKFrames; ++fr) s->frame_sets[fr] = allocate_frame_sets(fr, s->set_layouts);
  // The immediate dispatch binds its stock as it stands: without partially-bound descriptors
  // every descriptor the function declares starts with the fallbacks, which a caller's writes
  // replace.
  if (!update_after_bind)
    for (FrameSetsVK* stock : s->frame_sets)
      for (u64 g = 0; stock && g < stock->sets[0].count; ++g) {
        VkDescriptorSet group[4] = {};
        bool bound[4] = {};
        for (i32 k = 0; k < 4; ++k) {
          bound[k] = g < stock->sets[k].count;
          if (bound[k]) group[k] = stock->sets[k].items[g];
        }
        DescriptorBindingsVK none;
        write_fallbacks(&fn, 1, group, bound, none);
      }
  auto info = vk::make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  info.stage = vk::make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = "main";
  info.layout = s->layout;
  info.basePipelineIndex = -1;
  vk_check(f.CreateComputePipelines(device, pipeline_cache, 1, &info, nullptr, &s->pipeline));
  // The pipeline keeps what it needs of the module.
  f.DestroyShaderModule(device, module, nullptr);
  s->state = 1;
  s->function = fn;
  *out = compute_states->add(s);
  spdlog::info("vorn / render / vulkan / created compute state for '{}'\n", text_or(function, "<unknown>"));
}

void DeviceVK::compute_dispatch(const ZEDELibrary* library, ID32 function, i32 x, i32 y, i32 z) {
  u32 words[2] = {library ? library->id : 0, function};
  u64 key = core::hash_64(words, sizeof(words));
  u32 handle = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    handle = vn::hash::get(compute_cache, key, 0u);
  }
  if (!handle) {
    create_compute_state(&handle, (u64)function << 32, library);
    if (!handle) return;
    std::lock_guard<std::mutex> lock(state_mutex);
    vn::hash::set(compute_cache, key, handle);
  }
  ComputeStateVK* s = compute_state(handle);
  if (!s) return;
  // The last group of frame 0's stock, bound for every set the state's layout declares (their
  // descriptors are the fallbacks written at creation, or what a caller wrote into that group),
  // and put back once the GPU is done with it: every call binds the same complete sets.
  VkDescriptorSet sets[4] = {};
  {
    std::lock_guard<std::mutex> lock(descriptor_mutex);
    for (i32 k = 0; k < 4; ++k) {
      vn::Array<VkDescriptorSet>& stock = s->frame_sets[0]->sets[k];
      if (stock.count > 0) sets[k] = vn::array::pop(stock);
    }
  }
  last_dispatch_sets = 0;
  for (VkDescriptorSet set : sets) last_dispatch_sets += set ? 1 : 0;

  submit_immediate([&](VkCommandBuffer cb) {
    const vk::Functions& f = vk::fn();
    f.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s->pipeline);
    for (u32 k = 0; k < 4; ++k)
      if (sets[k]) f.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s->layout, k, 1, &sets[k], 0, nullptr);
    f.CmdDispatch(cb, (u32)std::max(x, 0), (u32)std::max(y, 0), (u32)std::max(z, 0));
    auto barrier = vk::make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_MEMORY_READ_BIT;
    f.CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
  });
  std::lock_guard<std::mutex> lock(descriptor_mutex);
  for (i32 k = 0; k < 4; ++k)
    if (sets[k]) vn::array::push(s->frame_sets[0]->sets[k], sets[k]);
}

// ---------------------------------------------------------------------------
// Teardown

void DeviceVK::release_programs() {
  const vk::Functions& f = vk::fn();
  auto destroy_modules = [&](const RenderStateVK& s) {
    for (i32 i = 0; i < s.module_count; ++i) f.DestroyShaderModule(device, s.modules[i], nullptr);
  };
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    for (auto& e : staging_states) {
      // A built staging record that was never published owns what its build made; a plain
      // copy of the live record owns nothing.
      RenderStateVK* s = e.value;
      RenderStateVK* live = render_state((RenderState)e.key);
      if (live ? staged_build(*s, *live) : (s->valid && s->layout)) {
        release_state(*s, false);
        destroy_modules(*s);
      }
      delete s;
    }
    vn::hash::clear(staging_states);
    vn::hash::clear(compute_cache);
  }
  for (u32 h : render_states->handles())
    if (RenderStateVK* s = render_states->remove(h)) {
      if (s->valid) release_state(*s, false);
      if (s->valid && !s->published) destroy_modules(*s);
      delete s;
    }
  for (u32 h : compute_states->handles())
    if (ComputeStateVK* s = compute_states->remove(h)) {
      if (s->pipeline) f.DestroyPipeline(device, s->pipeline, nullptr);
      for (FrameSetsVK* fs : s->frame_sets) free_frame_sets(fs);
      if (s->layout) f.DestroyPipelineLayout(device, s->layout, nullptr);
      for (VkDescriptorSetLayout l : s->set_layouts)
        if (l) f.DestroyDescriptorSetLayout(device, l, nullptr);
      delete s;
    }
  for (u32 h : samplers->handles())
    if (SamplerVK* s = samplers->remove(h)) {
      f.DestroySampler(device, s->sampler, nullptr);
      delete s;
    }
  std::lock_guard<std::mutex> lock(shader_registry->mutex);
  for (VkShaderModule m : shader_registry->modules) f.DestroyShaderModule(device, m, nullptr);
  shader_registry->modules.clear();
  vn::hash::clear(shader_registry->pass_keys);
}

}  // namespace vorn::render::backend
