// Named render registries (vertex formats, sampler states, passes), loading the render data
// file (read by vorn.render.data) and the pass usages of a basis.

#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/render/vorn.render.data.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

namespace {

using internal::text_of;

ID32 intern(const std::string& s) {
  return strings::initialized() ? strings::add(s.c_str(), (u32)s.size()) : core::hash_32(s.c_str(), s.size());
}

void log_pass(const Renderer* r, const PassDesc& p) {
  if (!spdlog::should_log(spdlog::level::debug)) return;
  std::string text = fmt::format("vorn / render / pass / registered `{}` (total: {})\n    primary: {}  valid: {}  colors: {}",
                                 text_of(p.name), vn::hash::size(r->_render_data_pass), p.primary, p.valid,
                                 p.color_count);
  for (u32 i = 0; i < p.color_count && i < (u32)kPassColors; ++i)
    text += fmt::format("\n    color[{}]: {}  samples: {}", i, pixel_format_name(p.colors[i].format),
                        p.colors[i].samples);
  if (p.depth.format != 0)
    text += fmt::format("\n    depth:    {}  samples: {}", pixel_format_name(p.depth.format), p.depth.samples);
  spdlog::debug("{}\n", text);
}

// The list a basis hands its backend holds at most 16 passes, whatever step adds them.
bool room(const vn::Array<PassDesc>& out, ID32 basis, ID32 pass) {
  if (out.count < (u64)kPassUsageLimit) return true;
  spdlog::warn(
      "vorn / render / pass_usages / basis `{}` is at the `{}` pass limit, pass `{}` was dropped and drawing this "
      "basis into it will find no pipeline\n",
      text_of(basis), kPassUsageLimit, text_of(pass));
  return false;
}

}  // namespace

void define_vertex_format(ID32 name, const VertexFormat& format) {
  if (Renderer* r = current()) vn::hash::set(r->_vertex_formats, name, format);
}

void undefine_vertex_format(ID32 name) {
  if (Renderer* r = current()) vn::hash::remove(r->_vertex_formats, name);
}

VertexFormat get_vertex_format(ID32 name) {
  VertexFormat none{};
  Renderer* r = current();
  return r ? vn::hash::get(r->_vertex_formats, name, none) : none;
}

void define_sampler_state(ID32 name, const SamplerStateDesc& desc) {
  Renderer* r = current();
  if (!r) return;
  vn::hash::set(r->_sampler_states, name, desc);
  backend::SamplerDesc sd;
  sd.id = desc.name;
  sd.wrap_u = desc.wrap_u;
  sd.wrap_v = desc.wrap_v;
  sd.wrap_w = desc.wrap_w;
  sd.filter_min = desc.filter_min;
  sd.filter_mag = desc.filter_mag;
  sd.filter_mip = desc.filter_mip;
  sd.compare = desc.compare;
  sd.compare_function = desc.compare_function;
  backend::SamplerState handle = 0;
  r->device->create_sampler_state(&handle, sd);
  vn::hash::set(r->_sampler_handles, name, handle);
}

u32 get_sampler_state(ID32 name) {
  Renderer* r = current();
  return r ? vn::hash::get(r->_sampler_handles, name, 0u) : 0u;
}

void undefine_sampler_state(ID32 name) {
  Renderer* r = current();
  if (!r) return;
  if (!internal::defined_for_undefine(vn::hash::has(r->_sampler_states, name), "sampler state", name)) return;
  vn::hash::remove(r->_sampler_states, name);
}

void define_pass(ID32 name, const PassDesc& desc) {
  Renderer* r = current();
  if (!r) return;
  PassDesc p = desc;
  u32 kept = 0;
  for (i32 i = 0; i < kPassColors; ++i)
    if (desc.colors[i].format != 0) p.colors[kept++] = desc.colors[i];
  for (u32 i = kept; i < (u32)kPassColors; ++i) p.colors[i] = PassTarget{0, 1};
  p.color_count = kept;
  vn::hash::set(r->_render_data_pass, name, p);
  log_pass(r, p);
}

PassDesc get_pass(ID32 name) {
  PassDesc none{};
  Renderer* r = current();
  return r ? vn::hash::get(r->_render_data_pass, name, none) : none;
}

void undefine_pass(ID32 name) {
  Renderer* r = current();
  if (!r) return;
  if (!internal::defined_for_undefine(vn::hash::has(r->_render_data_pass, name), "pass", name)) return;
  vn::hash::remove(r->_render_data_pass, name);
}

bool load_render_data(const u8* bytes, u64 length) {
  Renderer* r = current();
  if (!r) return false;
  RenderDataFile file;
  if (!parse_render_data(bytes, length, file)) {
    spdlog::error("vorn / render / render data / {}, nothing loaded\n", file.error);
    return false;
  }
  for (const RenderDataFile::Format& f : file.formats) define_vertex_format(f.name, f.format);
  for (const SamplerStateDesc& d : file.samplers) define_sampler_state(d.name, d);
  for (const auto& [pass, basis] : file.pairs) vn::array::push(r->_pass_usages, PassUsage{intern(pass), intern(basis)});
  for (u64 i = 0; i < file.passes.size(); ++i) {
    intern(file.pass_names[i]);
    define_pass(file.passes[i].name, file.passes[i]);
  }
  return true;
}

void collect_pass_usages(ID32 basis, const ID32* pass_usage, u32 pass_usage_count, vn::Array<PassDesc>& out,
                         ID32 origin) {
  Renderer* r = current();
  if (!r) return;
  backend::SwapchainFormats sc = r->device->swapchain_formats();
  PassDesc color{};
  // Interned: a build resolves every pass name to its text before it runs.
  color.name = strings::initialized() ? strings::add("swapchain.color") : core::id32("swapchain.color");
  color.valid = 0;
  color.primary = 1;
  color.color_count = 1;
  color.colors[0] = PassTarget{sc.color_format, sc.color_samples};
  for (i32 k = 1; k < kPassColors; ++k) color.colors[k] = PassTarget{0, 1};
  color.depth = PassTarget{0, 1};
  color.stencil = PassTarget{0, 1};
  vn::array::push(out, color);
  PassDesc swap = color;
  swap.name = strings::initialized() ? strings::add("swapchain") : core::id32("swapchain");
  swap.depth = PassTarget{sc.depth_format, sc.depth_samples};
  vn::array::push(out, swap);
  spdlog::debug("vorn / render / vulkan / added swapchain render pass for basis `{}` pass `{}`\n", text_of(basis),
                "swapchain");

  if (pass_usage_count == 0) {
    for (const auto& e : r->_render_data_pass)
      if (e.value.valid && e.value.primary) {
        if (!room(out, basis, e.value.name)) break;
        vn::array::push(out, e.value);
        spdlog::debug("vorn / render / vulkan / added primary render pass for basis `{}` pass `{}`\n", text_of(basis),
                      text_of(e.value.name));
      }
  } else {
    u32 n = pass_usage_count < (u32)kPassUsageLimit ? pass_usage_count : (u32)kPassUsageLimit;
    for (u32 i = 0; i < n; ++i) {
      PassDesc p = get_pass(pass_usage[i]);
      if (p.valid) {
        if (p.name == 0) p.name = pass_usage[i];
        if (!room(out, basis, p.name)) break;
        vn::array::push(out, p);
        spdlog::debug("vorn / render / pass_usages / added explicitly requested render pass for basis `{}` pass `{}`\n",
                      text_of(basis), text_of(pass_usage[i]));
      } else {
        spdlog::warn(
            "vorn / render / pass_usages / basis `{}` requests pass `{}` but it is not registered yet - no PSO variant "
            "will be created for this pass.\n    If this pass is set up after assets load, PSOs for this basis will "
            "never match it.\n",
            text_of(basis), text_of(pass_usage[i]));
      }
    }
  }

  for (const auto& e : r->_render_data_pass) {
    if (!e.value.valid || !e.value.on_demand) continue;
    bool present = false;
    for (const PassDesc& q : out) present = present || q.name == e.value.name;
    if (present) continue;
    if (out.count >= (u64)kPassUsageLimit) {
      spdlog::warn(
          "vorn / render / pass_usages / basis `{}` is at the `{}` pass limit, on demand pass `{}` was dropped and "
          "drawing this basis into it will find no pipeline\n",
          text_of(basis), kPassUsageLimit, text_of(e.value.name));
      break;
    }
    vn::array::push(out, e.value);
    spdlog::info("vorn / render / pass_usages / added on demand render pass for basis `{}` pass `{}`\n", text_of(basis),
                 text_of(e.value.name));
  }

  for (const PassUsage& u : r->_pass_usages) {
    if (u.basis != basis && (!origin || u.basis != origin)) continue;
    PassDesc p = get_pass(u.pass);
    if (p.valid) {
      if (p.name == 0) p.name = u.pass;
      if (!room(out, basis, p.name)) break;
      vn::array::push(out, p);
      spdlog::info("vorn / render / vulkan / requested extra render pass for basis `{}` pass `{}`\n", text_of(basis),
                   text_of(u.pass));
    } else {
      spdlog::warn("vorn / render / vulkan / requested extra render pass for basis `{}` but requested pass `{}` was not found?\n",
                   text_of(basis), text_of(u.pass));
    }
  }
}

}  // namespace vorn::render
