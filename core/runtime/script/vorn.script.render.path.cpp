// Render paths and their layers, named resources, render views and frame submission: the
// `Render` methods through which a script describes and submits its frames. A handle of the
// right tag whose object is gone does nothing and answers the neutral result.

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <glm/mat4x4.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::render {

namespace vr = vorn::render;

namespace paths {
namespace {

constexpr const char* kInvalidPath = "invalid render path";
constexpr const char* kInvalidSet = "invalid render set";
constexpr const char* kInvalidView = "invalid render view";
constexpr const char* kInvalidImage = "invalid image";
// Fields of the description objects: header, then the 66 of the pass part.
constexpr int kPassFields = 66;
constexpr int kRenderLayerFields = 4 + kPassFields;
constexpr int kLayerUpdateFields = 3 + kPassFields;
constexpr int kPassLayerFields = 1 + kPassFields;

bool read_path(WrenVM* vm, int slot, vr::RenderPath* out) { return read_tagged(vm, slot, Tag::path, kInvalidPath, out); }
bool read_set(WrenVM* vm, int slot, vr::RenderSet* out) { return read_tagged(vm, slot, Tag::render_set, kInvalidSet, out); }
bool read_view(WrenVM* vm, int slot, vr::RenderView* out) {
  return read_tagged(vm, slot, Tag::render_view, kInvalidView, out);
}

// Flags: null is 0, a number its low 32 bits.
i32 read_flags(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? (i32)low_bits(vm, slot) : 0; }

glm::mat4 to_glm(const vr::float4x4& m) {
  glm::mat4 g;
  memcpy(&g[0][0], m.m, sizeof(m.m));
  return g;
}
void from_glm(vr::float4x4& out, const glm::mat4& g) { memcpy(out.m, &g[0][0], sizeof(out.m)); }


// target String, region, projection, camera transform: the view part every submission and
// view shares, from slot `first` on. The view matrix is the camera's inverse.
bool read_view_part(WrenVM* vm, int first, vr::RenderViewData& d) {
  ID32 target = 0;
  float4 region;
  vr::float4x4 projection, camera;
  if (!hash_name(vm, first, "target", &target) || !read_float4(vm, first + 1, &region) ||
      !read_mat4(vm, first + 2, &projection) || !read_mat4(vm, first + 3, &camera))
    return false;
  d.target = target;
  d.region[0] = region.x;
  d.region[1] = region.y;
  d.region[2] = region.z;
  d.region[3] = region.w;
  d.projection = projection;
  from_glm(d.view, glm::inverse(to_glm(camera)));
  return true;
}

// The seven arguments of create_render_view_ from slot `first`: the view part, near, far, flags.
bool read_view_desc(WrenVM* vm, int first, vr::RenderViewData& d) {
  d = vr::default_render_view();
  double near_plane = 0.0, far_plane = 0.0;
  if (!read_view_part(vm, first, d) || !read_number(vm, first + 4, "near", &near_plane) ||
      !read_number(vm, first + 5, "far", &far_plane))
    return false;
  d.prev_projection = d.projection;
  d.prev_view = d.view;
  d.near_plane = (f32)near_plane;
  d.far_plane = (f32)far_plane;
  d.flags = read_flags(vm, first + 6);
  return true;
}

// --- paths and layers ------------------------------------------------------------------------

void vorn_render_Render_create_path(WrenVM* vm) { write_handle(vm, Tag::path, vr::create_path()); }

void vorn_render_Render_destroy_path(WrenVM* vm) {
  vr::RenderPath path;
  if (read_path(vm, 1, &path) && vr::valid_path(path)) vr::destroy_path(path);
}

void vorn_render_Render_valid_path(WrenVM* vm) {
  u64 bits = 0;
  bool live = number_bits(vm, 1, &bits) && core::check_tag(bits, Tag::path) && vr::valid_path((u32)bits);
  wrenSetSlotBool(vm, 0, live);
}

void vorn_render_Render_path_remove(WrenVM* vm) {
  vr::RenderPath path;
  ID32 id;
  if (!read_path(vm, 1, &path) || !hash_name(vm, 2, "layer name", &id)) return;
  if (vr::valid_path(path)) vr::path_remove(path, id);
}

// The header of a render layer description (label at 0 when `labelled`), then the pass part.
bool read_render_layer(WrenVM* vm, int slot, bool labelled, vr::RenderLayerDesc& out) {
  Fields f(vm, slot);
  if (!f.require(labelled ? kRenderLayerFields : kLayerUpdateFields, "a render layer description")) return false;
  out = vr::RenderLayerDesc{};
  int at = 0;
  if (labelled) out.label = f.name(at++);
  out.sort = (u32)f.int32(at++);
  out.material_override = f.bits32(at++);
  out.tag = f.name(at++);
  read_pass_targets(f, at, out.dest);
  return true;
}

void vorn_render_Render_path_update_(WrenVM* vm) {
  vr::RenderPath path;
  ID32 id;
  vr::RenderLayerDesc desc;
  if (!read_path(vm, 1, &path) || !hash_name(vm, 2, "layer name", &id) || !read_render_layer(vm, 3, false, desc))
    return;
  if (vr::valid_path(path)) vr::path_update(path, id, desc);
}

void vorn_render_Render_path_add_render_layer_(WrenVM* vm) {
  vr::RenderPath path;
  ID32 id;
  vr::RenderLayerDesc desc;
  if (!read_path(vm, 1, &path) || !read_name(vm, 2, "layer name", &id) || !read_render_layer(vm, 3, true, desc))
    return;
  if (vr::valid_path(path)) vr::path_add_render_layer(path, id, desc, nullptr, nullptr);
}

// A List of Strings, interned, into out; false after aborting the fiber.
bool read_tag_list(WrenVM* vm, int slot, const char* role, vn::Array<ID32>& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    char message[96];
    snprintf(message, sizeof(message), "%s must be a list of strings.", role);
    abort_fiber(vm, message);
    return false;
  }
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  int n = wrenGetListCount(vm, slot);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, slot, i, scratch);
    ID32 id = 0;
    if (!read_name(vm, scratch, role, &id)) return false;
    vn::array::push(out, id);
  }
  return true;
}

void vorn_render_Render_path_add_render_layers_(WrenVM* vm) {
  vr::RenderPath path;
  ID32 id;
  vr::RenderLayerDesc desc;
  vn::Array<ID32> include(vn::scratch_allocator()), exclude(vn::scratch_allocator());
  if (!read_path(vm, 1, &path) || !read_name(vm, 2, "layer name", &id) || !read_tag_list(vm, 3, "include tags", include) ||
      !read_tag_list(vm, 4, "exclude tags", exclude) || !read_render_layer(vm, 5, true, desc))
    return;
  if (vr::valid_path(path)) vr::path_add_render_layer(path, id, desc, &include, &exclude);
}

void vorn_render_Render_path_add_pass_layer_(WrenVM* vm) {
  vr::RenderPath path;
  ID32 id;
  if (!read_path(vm, 1, &path) || !read_name(vm, 2, "layer name", &id)) return;
  Fields f(vm, 3);
  if (!f.require(kPassLayerFields, "a pass layer description")) return;
  vr::PassLayerDesc desc{};
  desc.label = id;
  desc.material = f.bits32(0);
  read_pass_targets(f, 1, desc.dest);
  if (vr::valid_path(path)) vr::path_add_pass_layer(path, id, desc);
}

void vorn_render_Render_path_add_compute_layer_(WrenVM* vm) {
  vr::RenderPath path;
  ID32 compute, id;
  float3 groups;
  if (!read_path(vm, 1, &path) || !read_name(vm, 2, "compute name", &compute) || !read_name(vm, 3, "layer name", &id) ||
      !read_float3(vm, 4, &groups))
    return;
  if (wrenGetSlotType(vm, 5) != WREN_TYPE_LIST) {
    abort_fiber(vm, "compute bindings must be a list");
    return;
  }
  int n = wrenGetListCount(vm, 5) / 4;
  if (n > vr::kComputeLayerBindings) {
    char message[128];
    snprintf(message, sizeof(message), "a compute layer takes at most %d bindings, got %d", vr::kComputeLayerBindings, n);
    abort_fiber(vm, message);
    return;
  }
  auto* desc = (vr::ComputeLayerDesc*)VN_ALLOC_TAG(vn::scratch_allocator(), sizeof(vr::ComputeLayerDesc), 8, "compute layer");
  memset(desc, 0, sizeof(*desc));
  desc->label = id;
  desc->compute = compute;
  desc->groups[0] = (u32)saturate_i32(groups.x);
  desc->groups[1] = (u32)saturate_i32(groups.y);
  desc->groups[2] = (u32)saturate_i32(groups.z);
  desc->binding_count = n;
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    ID32 names[3] = {0, 0, 0};
    for (int k = 0; k < 3 && ok; ++k) {
      wrenGetListElement(vm, 5, 4 * i + k, scratch);
      ok = read_name(vm, scratch, "compute binding name", &names[k]);
    }
    wrenGetListElement(vm, 5, 4 * i + 3, scratch);
    desc->bindings[i] = {names[1], names[0], names[2], low_bits(vm, scratch)};
  }
  if (ok && vr::valid_path(path)) vr::path_add_compute_layer(path, id, *desc);
  vn::scratch_allocator()->deallocate(desc);
}

void vorn_render_Render_define_resource(WrenVM* vm) {
  const char* text = nullptr;
  int length = 0;
  vr::Image image = 0;
  if (!read_string(vm, 1, "resource name", &text, &length)) return;
  if (std::string_view(text, (size_t)length) == "screen") return abort_fiber(vm, "The resource name `screen` is reserved!");
  if (std::string_view(text, (size_t)length) == "target") return abort_fiber(vm, "The resource name `target` is reserved!");
  if (!read_optional_tagged(vm, 2, Tag::image, nullptr, kInvalidImage, &image)) return;
  vr::define_resource(vorn::strings::add(text, (u32)length), image);
}

void vorn_render_Render_undefine_resource(WrenVM* vm) {
  ID32 name;
  if (!hash_name(vm, 1, "resource name", &name)) return;
  vr::Renderer* r = vr::current();
  if (r && vn::hash::has(r->_resources, name)) vr::undefine_resource(name);
}

// --- views -----------------------------------------------------------------------------------

void vorn_render_Render_create_render_view_(WrenVM* vm) {
  vr::RenderViewData d;
  if (!read_view_desc(vm, 1, d)) return;
  write_handle(vm, Tag::render_view, vr::create_render_view(d));
}

void vorn_render_Render_destroy_render_view(WrenVM* vm) {
  vr::RenderView view;
  if (read_view(vm, 1, &view) && vr::render_view_valid(view)) vr::destroy_render_view(view);
}

void vorn_render_Render_render_view_set_(WrenVM* vm) {
  vr::RenderView view;
  vr::RenderViewData d;
  if (!read_view(vm, 1, &view) || !read_view_desc(vm, 2, d)) return;
  if (vr::render_view_valid(view)) vr::render_view_set(view, d);
}

void vorn_render_Render_render_view_set_target_(WrenVM* vm) {
  vr::RenderView view;
  ID32 target;
  float4 region;
  if (!read_view(vm, 1, &view) || !hash_name(vm, 2, "target", &target) || !read_float4(vm, 3, &region)) return;
  if (vr::render_view_valid(view))
    vr::render_view_set_target(view, target, glm::vec4(region.x, region.y, region.z, region.w), read_flags(vm, 4));
}

// An index or component: truncated, compared as unsigned (negatives are out of range).
bool read_row(WrenVM* vm, int slot, u32* out) {
  u64 bits = 0;
  if (!number_bits(vm, slot, &bits)) return false;
  *out = bits > 3 ? 4u : (u32)bits;
  return bits <= 3;
}

void vorn_render_Render_view_set_data(WrenVM* vm) {
  vr::RenderView view;
  float4 value;
  if (!read_view(vm, 1, &view) || !read_float4(vm, 3, &value)) return;
  u32 row = 0;
  if (read_row(vm, 2, &row) && vr::render_view_valid(view))
    vr::view_set_data(view, row, glm::vec4(value.x, value.y, value.z, value.w));
}

void vorn_render_Render_view_set_data_4(WrenVM* vm) {
  vr::RenderView view;
  double value = 0.0;
  if (!read_view(vm, 1, &view) || !read_number(vm, 4, "value", &value)) return;
  u32 row = 0, component = 0;
  if (read_row(vm, 2, &row) && read_row(vm, 3, &component) && vr::render_view_valid(view))
    vr::view_set_data(view, row, component, (f32)value);
}

void vorn_render_Render_view_get_data(WrenVM* vm) {
  vr::RenderView view;
  if (!read_view(vm, 1, &view)) return;
  u32 row = 0;
  glm::vec4 v(0.0f);
  if (read_row(vm, 2, &row) && vr::render_view_valid(view)) v = vr::view_get_data(view, row);
  write_float_list(vm, &v.x, 4);
}

// --- submission ------------------------------------------------------------------------------

// set, path and the view part with flags from slot 3: the description submit_ builds.
bool read_submission(WrenVM* vm, vr::RenderSet* set, vr::RenderPath* path, vr::RenderViewData& d) {
  if (!read_set(vm, 1, set) || !read_path(vm, 2, path)) return false;
  d = vr::default_render_view();
  if (!read_view_part(vm, 3, d)) return false;
  d.near_plane = std::numeric_limits<f32>::infinity();
  d.far_plane = std::numeric_limits<f32>::infinity();
  d.flags = read_flags(vm, 7);
  return true;
}

bool live(vr::RenderSet set, vr::RenderPath path) { return vr::valid_set(set) && vr::valid_path(path); }

void vorn_render_Render_submit_(WrenVM* vm) {
  vr::RenderSet set;
  vr::RenderPath path;
  vr::RenderViewData d;
  if (read_submission(vm, &set, &path, d) && live(set, path)) vr::submit_with(set, path, &d);
}

bool wait_flag(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

void vorn_render_Render_submit_now_(WrenVM* vm) {
  vr::RenderSet set;
  vr::RenderPath path;
  vr::RenderViewData d;
  if (read_submission(vm, &set, &path, d) && live(set, path)) vr::submit_now_with(set, path, &d, wait_flag(vm, 8) ? 1 : 0);
}

void vorn_render_Render_submit_view_(WrenVM* vm) {
  vr::RenderSet set;
  vr::RenderPath path;
  vr::RenderView view;
  if (!read_set(vm, 1, &set) || !read_path(vm, 2, &path) || !read_view(vm, 3, &view)) return;
  if (live(set, path) && vr::render_view_valid(view)) vr::submit_view(set, path, view);
}

void vorn_render_Render_submit_now_view_(WrenVM* vm) {
  vr::RenderSet set;
  vr::RenderPath path;
  vr::RenderView view;
  if (!read_set(vm, 1, &set) || !read_path(vm, 2, &path) || !read_view(vm, 3, &view)) return;
  if (live(set, path) && vr::render_view_valid(view)) vr::submit_now_view(set, path, view, wait_flag(vm, 4) ? 1 : 0);
}

const Entry kEntries[] = {
    {"create_path()", vorn_render_Render_create_path},
    {"destroy_path(_)", vorn_render_Render_destroy_path},
    {"valid_path(_)", vorn_render_Render_valid_path},
    {"path_remove(_,_)", vorn_render_Render_path_remove},
    {"path_update_(_,_,_)", vorn_render_Render_path_update_},
    {"path_add_render_layer_(_,_,_)", vorn_render_Render_path_add_render_layer_},
    {"path_add_render_layers_(_,_,_,_,_)", vorn_render_Render_path_add_render_layers_},
    {"path_add_pass_layer_(_,_,_)", vorn_render_Render_path_add_pass_layer_},
    {"path_add_compute_layer_(_,_,_,_,_)", vorn_render_Render_path_add_compute_layer_},
    {"define_resource(_,_)", vorn_render_Render_define_resource},
    {"undefine_resource(_)", vorn_render_Render_undefine_resource},
    {"create_render_view_(_,_,_,_,_,_,_)", vorn_render_Render_create_render_view_},
    {"destroy_render_view(_)", vorn_render_Render_destroy_render_view},
    {"render_view_set_(_,_,_,_,_,_,_,_)", vorn_render_Render_render_view_set_},
    {"render_view_set_target_(_,_,_,_)", vorn_render_Render_render_view_set_target_},
    {"view_set_data(_,_,_)", vorn_render_Render_view_set_data},
    {"view_set_data(_,_,_,_)", vorn_render_Render_view_set_data_4},
    {"view_get_data(_,_)", vorn_render_Render_view_get_data},
    {"submit_(_,_,_,_,_,_,_)", vorn_render_Render_submit_},
    {"submit_now_(_,_,_,_,_,_,_,_)", vorn_render_Render_submit_now_},
    {"submit_view_(_,_,_)", vorn_render_Render_submit_view_},
    {"submit_now_view_(_,_,_,_)", vorn_render_Render_submit_now_view_},
};

}  // namespace
}  // namespace paths

Table path_entries() { return {paths::kEntries, sizeof(paths::kEntries) / sizeof(paths::kEntries[0])}; }

}  // namespace vorn::script::render
