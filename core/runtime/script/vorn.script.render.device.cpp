// The device and window side of `Render`: capability tests, swapchain formats, the gradient
// atlas, window and display queries (through the SDL layer; 0 or nothing without a window), and
// the two path helpers that stroke a 2D polyline into caller-owned Floats, stopping at the end
// of each array.

#include <cstdio>
#include <cstring>

#include <glm/vec3.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/geometry/vorn.geometry.stroke.h"

namespace vorn::script::render {

namespace vr = vorn::render;
namespace window = vorn::runtime::game::bind;

namespace devices {
namespace {

void vorn_render_Render_supports(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING)
    return abort_fiber(vm, "Render.supports needs a `RenderCapability`, not null");
  int length = 0;
  const char* text = wrenGetSlotBytes(vm, 1, &length);
  ID32 id = core::hash_32(text, (u64)length);
  if (!vr::is_capability(id)) {
    char message[512];
    snprintf(message, sizeof(message),
             "Render.supports was asked about `%.*s`, which is not a capability. a name nothing answers to reads as "
             "unsupported forever, so use a `RenderCapability` member",
             length > 200 ? 200 : length, text);
    return abort_fiber(vm, message);
  }
  wrenSetSlotBool(vm, 0, vr::supports(id));
}

void vorn_render_Render_swapchain_formats_(WrenVM* vm) {
  vr::Renderer* r = vr::current();
  vr::backend::SwapchainFormats f = r && r->device ? r->device->swapchain_formats() : vr::backend::SwapchainFormats{};
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (u32 v : {f.color_format, f.depth_format}) {
    wrenSetSlotDouble(vm, 1, (double)v);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_render_Render_get_gradient_atlas(WrenVM* vm) { write_handle(vm, Tag::image, vr::get_gradient_atlas()); }

// --- window and display ------------------------------------------------------------------------

void vorn_render_Render_window_set_title(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) return abort_fiber(vm, "invalid string passed to window title!");
  window::window_set_title(wrenGetSlotString(vm, 1));
}

void vorn_render_Render_display_scale(WrenVM* vm) { wrenSetSlotDouble(vm, 0, window::display_scale()); }
void vorn_render_Render_display_dpi(WrenVM* vm) { wrenSetSlotDouble(vm, 0, window::display_scale() * 96.0); }

// One of the two numbers a size query gives.
template <void (*Query)(i32*, i32*), int Index>
void size_part(WrenVM* vm) {
  i32 size[2] = {0, 0};
  Query(&size[0], &size[1]);
  wrenSetSlotDouble(vm, 0, (double)size[Index]);
}

void vorn_render_Render_window_state(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)window::window_state()); }
void vorn_render_Render_window_focus(WrenVM*) { window::window_focus(); }

void vorn_render_Render_window_hide(WrenVM* vm) {
  bool hide = false;
  if (read_bool(vm, 1, "hide", &hide)) window::window_hide(hide);
}

void vorn_render_Render_drawable_ratio(WrenVM* vm) { wrenSetSlotDouble(vm, 0, window::drawable_ratio()); }

// --- path vertices ----------------------------------------------------------------------------

// A List of [x, y] or [x, y, z] lists; false after aborting the fiber.
bool read_path_points(WrenVM* vm, int slot, vn::Array<glm::vec3>& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    abort_fiber(vm, "points expected a list of [x, y] or [x, y, z] lists");
    return false;
  }
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  int n = wrenGetListCount(vm, slot);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, slot, i, scratch);
    float3 p;
    if (!read_float3(vm, scratch, &p)) return false;
    vn::array::push(out, glm::vec3(p.x, p.y, p.z));
  }
  return true;
}

// width, cap, join, closed and the further setting from slot `first` on, into the style.
bool read_stroke(WrenVM* vm, int first, vorn::draw::PathStyle& style, bool* closed) {
  double width = 0.0, cap = 0.0, join = 0.0, further = 0.0;
  if (!read_number(vm, first, "width", &width) || !read_number(vm, first + 1, "cap", &cap) ||
      !read_number(vm, first + 2, "join", &join) || !read_bool(vm, first + 3, "closed", closed) ||
      !read_number(vm, first + 4, "setting", &further))
    return false;
  style.thickness = (f32)width;
  style.cap = saturate_i32(cap);
  style.join = saturate_i32(join);
  style.thickness_space = saturate_i32(further);
  return true;
}

bool read_index(WrenVM* vm, int slot, const char* role, i64* out) {
  double v = 0.0;
  if (!read_number(vm, slot, role, &v)) return false;
  if (!number_to_integer(v, 0, (i64)1 << 40, out)) {
    char message[96];
    snprintf(message, sizeof(message), "%s must be a whole number, 0 or more", role);
    abort_fiber(vm, message);
    return false;
  }
  return true;
}

void vorn_render_Render_get_path_vertices(WrenVM* vm) {
  vn::Array<float>* positions = read_floats(vm, 1, "positions");
  i64 pos_start = 0, pos_stride = 0, color_start = 0, color_stride = 0;
  if (!positions || !read_index(vm, 2, "position start", &pos_start) || !read_index(vm, 3, "position stride", &pos_stride))
    return;
  vn::Array<float>* colors = nullptr;
  if (wrenGetSlotType(vm, 4) != WREN_TYPE_NULL && !(colors = read_floats(vm, 4, "colours"))) return;
  if (!read_index(vm, 5, "colour start", &color_start) || !read_index(vm, 6, "colour stride", &color_stride)) return;
  vn::Array<glm::vec3> points(vn::scratch_allocator());
  float4 color;
  vorn::draw::PathStyle style;
  bool closed = false;
  if (!read_path_points(vm, 7, points) || !read_float4(vm, 8, &color) || !read_stroke(vm, 9, style, &closed)) return;
  if (pos_stride > 1 << 20 || color_stride > 1 << 20) return abort_fiber(vm, "a stride must be 1048576 or less");
  style.color = glm::vec4(color.x, color.y, color.z, color.w);
  geometry::VertexSink sink;
  sink.pos = positions->items;
  sink.pos_capacity = (i64)positions->count;
  sink.pos_cursor = pos_start;
  sink.pos_pad = (i32)pos_stride;
  sink.size_pos = (i32)pos_stride + 3;
  if (colors) {
    sink.color = colors->items;
    sink.color_capacity = (i64)colors->count;
    sink.color_cursor = color_start;
    sink.color_pad = (i32)color_stride;
    sink.size_color = (i32)color_stride + 4;
  }
  geometry::line(sink, geometry::write_vertex, points.items, (i32)points.count, style, closed);
}

void vorn_render_Render_get_path_vertex_count(WrenVM* vm) {
  vn::Array<glm::vec3> points(vn::scratch_allocator());
  vorn::draw::PathStyle style;
  bool closed = false;
  if (!read_path_points(vm, 1, points) || !read_stroke(vm, 2, style, &closed)) return;
  wrenSetSlotDouble(vm, 0, (double)geometry::line_count(points.items, (i32)points.count, style, closed));
}

const Entry kEntries[] = {
    {"supports(_)", vorn_render_Render_supports},
    {"swapchain_formats_()", vorn_render_Render_swapchain_formats_},
    {"get_gradient_atlas()", vorn_render_Render_get_gradient_atlas},
    {"window_set_title(_)", vorn_render_Render_window_set_title},
    {"display_scale()", vorn_render_Render_display_scale},
    {"display_dpi()", vorn_render_Render_display_dpi},
    {"window_w()", size_part<window::window_size, 0>},
    {"window_h()", size_part<window::window_size, 1>},
    {"window_state()", vorn_render_Render_window_state},
    {"window_focus()", vorn_render_Render_window_focus},
    {"window_hide(_)", vorn_render_Render_window_hide},
    {"drawable_w()", size_part<window::drawable_size, 0>},
    {"drawable_h()", size_part<window::drawable_size, 1>},
    {"drawable_ratio()", vorn_render_Render_drawable_ratio},
    {"get_path_vertices(_,_,_,_,_,_,_,_,_,_,_,_,_)", vorn_render_Render_get_path_vertices},
    {"get_path_vertex_count(_,_,_,_,_,_)", vorn_render_Render_get_path_vertex_count},
};

}  // namespace
}  // namespace devices

Table device_entries() { return {devices::kEntries, sizeof(devices::kEntries) / sizeof(devices::kEntries[0])}; }

}  // namespace vorn::script::render
