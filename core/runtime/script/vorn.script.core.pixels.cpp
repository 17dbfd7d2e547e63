// "vorn: asset/pixels", "vorn: asset/image_shape" and "vorn: triangulate": script access to the
// geometry kit's pixel rectangles, alpha masks, contours, simplification and constrained
// triangulation, and SVG drawings rasterised into images or tessellated into coloured
// geometries (io/vorn.svg.h). Buffers arrive as
// Bytes; every size is checked against the Bytes length (in 64-bit arithmetic) before the kit
// sees it, and a short buffer aborts the fiber naming the method, with nothing written.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.svg.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/script/vorn.script.core.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/geometry/vorn.geometry.delaunay.h"
#include "core/runtime/geometry/vorn.geometry.h"

namespace vorn::script {

namespace {

// --- checked reads -----------------------------------------------------------------------------

// A size, count or coordinate of a pixel method: a 32-bit integer, and with `non_negative` at
// least 0; anything else aborts the fiber.
bool pxs_read_int(WrenVM* vm, int slot, const char* method, const char* role, bool non_negative, i32* out) {
  if (!read_int32(vm, slot, role, out)) return false;
  if (non_negative && *out < 0) {
    char message[128];
    snprintf(message, sizeof(message), "%s: %s must not be negative.", method, role);
    abort_fiber(vm, message);
    return false;
  }
  return true;
}

// The Bytes in `slot`, refused (fiber aborted naming the method) when shorter than
// width x height x channels.
BytesData* pxs_read_buffer(WrenVM* vm, int slot, const char* method, const char* role, i32 width, i32 height,
                           i32 channels) {
  BytesData* b = read_bytes(vm, slot, role);
  if (!b) return nullptr;
  u64 need = (u64)width * (u64)height * (u64)channels;
  if (b->length < need) {
    char message[192];
    snprintf(message, sizeof(message), "%s: %s hold %llu bytes, the sizes given need %llu.", method, role,
             (unsigned long long)b->length, (unsigned long long)need);
    abort_fiber(vm, message);
    return nullptr;
  }
  return b;
}

// Moves the value in `from` to slot 0 (slots cannot be copied directly).
void pxs_move_to_result(WrenVM* vm, int from) {
  WrenHandle* h = wrenGetSlotHandle(vm, from);
  wrenSetSlotHandle(vm, 0, h);
  wrenReleaseHandle(vm, h);
}

void pxs_to_vec2(const vn::Array<float2>& in, std::vector<glm::vec2>& out) {
  out.resize(in.count);
  for (u64 i = 0; i < in.count; ++i) out[i] = glm::vec2(in.items[i].x, in.items[i].y);
}

void pxs_write_points(WrenVM* vm, const vn::Array<glm::vec2>& points) {
  std::vector<float2> flat(points.count);
  for (u64 i = 0; i < points.count; ++i) flat[i] = float2{points.items[i].x, points.items[i].y};
  write_point_list(vm, flat.data(), flat.size());
}

// --- Pixels --------------------------------------------------------------------------------------

void vorn_pixels_trim(WrenVM* vm) {
  const char* m = "Pixels.trim";
  i32 w = 0, h = 0, c = 0;
  if (!pxs_read_int(vm, 2, m, "width", true, &w) || !pxs_read_int(vm, 3, m, "height", true, &h) ||
      !pxs_read_int(vm, 4, m, "channels", true, &c))
    return;
  BytesData* b = pxs_read_buffer(vm, 1, m, "pixels", w, h, c);
  if (!b) return;
  vn::Array<u8> out(vn::scratch_allocator());
  glm::ivec4 box = geometry::pixels_trim(b->data, b->length, w, h, c, out);
  if (!make_bytes(vm, out.items, out.count)) return;
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 2);
  for (int i = 0; i < 4; ++i) {
    wrenSetSlotDouble(vm, 3, box[i]);
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenInsertInList(vm, 2, -1, 0);
  pxs_move_to_result(vm, 2);
}

void vorn_pixels_crop(WrenVM* vm) {
  const char* m = "Pixels.crop";
  i32 w = 0, h = 0, x = 0, y = 0, cw = 0, ch = 0, bpp = 0;
  if (!pxs_read_int(vm, 2, m, "width", true, &w) || !pxs_read_int(vm, 3, m, "height", true, &h) ||
      !pxs_read_int(vm, 4, m, "x", false, &x) || !pxs_read_int(vm, 5, m, "y", false, &y) ||
      !pxs_read_int(vm, 6, m, "w", true, &cw) || !pxs_read_int(vm, 7, m, "h", true, &ch) ||
      !pxs_read_int(vm, 8, m, "bpp", true, &bpp))
    return;
  BytesData* b = pxs_read_buffer(vm, 1, m, "pixels", w, h, bpp);
  if (!b) return;
  vn::Array<u8> out(vn::scratch_allocator());
  geometry::pixels_crop(b->data, b->length, w, h, bpp, x, y, cw, ch, out);
  make_bytes(vm, out.items, out.count);
}

void vorn_pixels_blit(WrenVM* vm) {
  const char* m = "Pixels.blit";
  i32 tw = 0, th = 0, sw = 0, sh = 0, x = 0, y = 0, bpp = 0;
  bool rotate = false;
  if (!pxs_read_int(vm, 2, m, "target width", true, &tw) || !pxs_read_int(vm, 3, m, "target height", true, &th) ||
      !pxs_read_int(vm, 5, m, "source width", true, &sw) || !pxs_read_int(vm, 6, m, "source height", true, &sh) ||
      !pxs_read_int(vm, 7, m, "x", false, &x) || !pxs_read_int(vm, 8, m, "y", false, &y) ||
      !pxs_read_int(vm, 9, m, "bpp", true, &bpp) || !read_bool(vm, 10, "rotate", &rotate))
    return;
  BytesData* target = pxs_read_buffer(vm, 1, m, "target", tw, th, bpp);
  if (!target) return;
  BytesData* source = pxs_read_buffer(vm, 4, m, "source", sw, sh, bpp);
  if (!source) return;
  if (x < 0 || y < 0 || sw == 0 || sh == 0 || bpp == 0) return;
  geometry::pixels_blit(target->data, target->length, tw, th, source->data, source->length, sw, sh, x, y, bpp, rotate);
}

void vorn_pixels_extrude(WrenVM* vm) {
  const char* m = "Pixels.extrude";
  i32 w = 0, h = 0, x = 0, y = 0, rw = 0, rh = 0, pad = 0, bpp = 0;
  if (!pxs_read_int(vm, 2, m, "width", true, &w) || !pxs_read_int(vm, 3, m, "height", true, &h) ||
      !pxs_read_int(vm, 4, m, "x", false, &x) || !pxs_read_int(vm, 5, m, "y", false, &y) ||
      !pxs_read_int(vm, 6, m, "w", true, &rw) || !pxs_read_int(vm, 7, m, "h", true, &rh) ||
      !pxs_read_int(vm, 8, m, "pad", true, &pad) || !pxs_read_int(vm, 9, m, "bpp", true, &bpp))
    return;
  BytesData* b = pxs_read_buffer(vm, 1, m, "pixels", w, h, bpp);
  if (!b) return;
  geometry::pixels_extrude(b->data, b->length, w, h, x, y, rw, rh, pad, bpp);
}

// --- ImageShape ----------------------------------------------------------------------------------

void vorn_image_shape_alpha_mask(WrenVM* vm) {
  const char* m = "ImageShape.alpha_mask";
  i32 w = 0, h = 0, c = 0;
  double threshold = 0;
  if (!pxs_read_int(vm, 2, m, "width", true, &w) || !pxs_read_int(vm, 3, m, "height", true, &h) ||
      !pxs_read_int(vm, 4, m, "channels", true, &c) || !read_number(vm, 5, "threshold", &threshold))
    return;
  if (std::isnan(threshold)) {
    abort_fiber(vm, "ImageShape.alpha_mask: threshold must be a number from 0 to 1.");
    return;
  }
  BytesData* b = pxs_read_buffer(vm, 1, m, "pixels", w, h, c);
  if (!b) return;
  double scaled = std::trunc(threshold * 255.0 + 0.5);
  u8 byte = (u8)std::clamp(scaled, 0.0, 255.0);
  vn::Array<u8> out(vn::scratch_allocator());
  geometry::alpha_mask(b->data, b->length, w, h, c, byte, out);
  make_bytes(vm, out.items, out.count);
}

void vorn_image_shape_dilate(WrenVM* vm) {
  const char* m = "ImageShape.dilate";
  i32 w = 0, h = 0, radius = 0;
  if (!pxs_read_int(vm, 2, m, "width", true, &w) || !pxs_read_int(vm, 3, m, "height", true, &h) ||
      !pxs_read_int(vm, 4, m, "radius", false, &radius))
    return;
  BytesData* b = pxs_read_buffer(vm, 1, m, "mask", w, h, 1);
  if (!b) return;
  vn::Array<u8> out(vn::scratch_allocator());
  geometry::dilate(b->data, b->length, w, h, radius, out);
  make_bytes(vm, out.items, out.count);
}

void vorn_image_shape_trace(WrenVM* vm) {
  const char* m = "ImageShape.trace";
  i32 w = 0, h = 0;
  if (!pxs_read_int(vm, 2, m, "width", true, &w) || !pxs_read_int(vm, 3, m, "height", true, &h)) return;
  BytesData* b = pxs_read_buffer(vm, 1, m, "mask", w, h, 1);
  if (!b) return;
  vn::Array<glm::vec2> points(vn::scratch_allocator());
  vn::Array<u32> starts(vn::scratch_allocator());
  i32 contours = geometry::trace_contours(b->data, b->length, w, h, w, points, starts);
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  for (i32 k = 0; k < contours; ++k) {
    wrenSetSlotNewList(vm, 1);
    for (u32 i = starts.items[k]; i < starts.items[k + 1]; ++i) {
      wrenSetSlotNewList(vm, 2);
      wrenSetSlotDouble(vm, 3, points.items[i].x);
      wrenInsertInList(vm, 2, -1, 3);
      wrenSetSlotDouble(vm, 3, points.items[i].y);
      wrenInsertInList(vm, 2, -1, 3);
      wrenInsertInList(vm, 1, -1, 2);
    }
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// --- Simplify ------------------------------------------------------------------------------------

// Slot 1's points and slot `closed_slot`'s flag.
bool pxs_read_outline(WrenVM* vm, int closed_slot, std::vector<glm::vec2>& points, bool* closed) {
  vn::Array<float2> raw(vn::scratch_allocator());
  if (!read_point_list(vm, raw) || !read_bool(vm, closed_slot, "closed", closed)) return false;
  if (raw.count > (u64)INT32_MAX) {
    abort_fiber(vm, "points: too many points.");
    return false;
  }
  pxs_to_vec2(raw, points);
  return true;
}

void vorn_simplify_dp(WrenVM* vm) {
  std::vector<glm::vec2> points;
  bool closed = false;
  double epsilon = 0;
  if (!read_number(vm, 2, "epsilon", &epsilon) || !pxs_read_outline(vm, 3, points, &closed)) return;
  vn::Array<glm::vec2> out(vn::scratch_allocator());
  geometry::simplify_dp(points.data(), (i32)points.size(), (f32)epsilon, closed, out);
  pxs_write_points(vm, out);
}

void vorn_simplify_dp_n(WrenVM* vm) {
  std::vector<glm::vec2> points;
  bool closed = false;
  i32 target = 0;
  if (!read_int32(vm, 2, "target", &target) || !pxs_read_outline(vm, 3, points, &closed)) return;
  target = std::max(target, closed ? 3 : 2);
  vn::Array<glm::vec2> out(vn::scratch_allocator());
  geometry::simplify_dp_n(points.data(), (i32)points.size(), target, closed, out);
  pxs_write_points(vm, out);
}

void vorn_simplify_vis(WrenVM* vm) {
  std::vector<glm::vec2> points;
  bool closed = false;
  double area = 0;
  i32 target = 0;
  if (!read_number(vm, 2, "area", &area) || !read_int32(vm, 3, "target", &target) ||
      !pxs_read_outline(vm, 4, points, &closed))
    return;
  vn::Array<glm::vec2> out(vn::scratch_allocator());
  geometry::simplify_vis(points.data(), (i32)points.size(), (f32)area, target, closed, out);
  pxs_write_points(vm, out);
}

// --- Triangulate ---------------------------------------------------------------------------------

// The empty triangulation {"verts": [], "tris": []} in slot 0.
void pxs_empty_triangulation(WrenVM* vm) {
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewMap(vm, 0);
  for (const char* key : {"verts", "tris"}) {
    wrenSetSlotString(vm, 1, key);
    wrenSetSlotNewList(vm, 2);
    wrenSetMapValue(vm, 0, 1, 2);
  }
}

// Drops repeated points (keeping the first) and remaps the edges onto the kept points; edges
// that collapse or repeat are dropped. Then triangulates with the edges as constraints and
// erases the outside and the holes; the result map lists the kept points and the triangles.
void pxs_triangulate(WrenVM* vm, const std::vector<glm::vec2>& points, std::vector<std::pair<u32, u32>> edges) {
  std::vector<glm::vec2> kept;
  std::vector<u32> remap(points.size());
  for (const glm::vec2& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      spdlog::warn("vorn / triangulate / a point is not finite\n");
      pxs_empty_triangulation(vm);
      return;
    }
  // Equal points grouped by sorting; each group maps onto its first point in input order.
  std::vector<u32> order(points.size());
  for (u32 i = 0; i < (u32)order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](u32 a, u32 b) {
    if (points[a].x != points[b].x) return points[a].x < points[b].x;
    if (points[a].y != points[b].y) return points[a].y < points[b].y;
    return a < b;
  });
  std::vector<u32> first(points.size());
  for (size_t k = 0; k < order.size(); ++k)
    first[order[k]] = k > 0 && points[order[k]] == points[order[k - 1]] ? first[order[k - 1]] : order[k];
  for (u32 i = 0; i < (u32)points.size(); ++i) {
    if (first[i] == i) {
      remap[i] = (u32)kept.size();
      kept.push_back(points[i]);
    } else {
      remap[i] = remap[first[i]];
    }
  }
  std::vector<geometry::delaunay::Edge> constraints;
  for (auto [a, b] : edges) {
    if (a >= points.size() || b >= points.size()) continue;
    u32 ka = remap[a], kb = remap[b];
    if (ka != kb) constraints.push_back({std::min(ka, kb), std::max(ka, kb)});
  }
  auto edge_less = [](const geometry::delaunay::Edge& l, const geometry::delaunay::Edge& r) {
    return l.a != r.a ? l.a < r.a : l.b < r.b;
  };
  std::sort(constraints.begin(), constraints.end(), edge_less);
  constraints.erase(std::unique(constraints.begin(), constraints.end(),
                                [](const auto& l, const auto& r) { return l.a == r.a && l.b == r.b; }),
                    constraints.end());
  std::vector<u32> tris;
  if (kept.size() >= 3) {
    geometry::delaunay::Triangulation t;
    t.insert_vertices(kept.data(), (u32)kept.size());
    t.insert_edges(constraints.data(), (u32)constraints.size());
    geometry::delaunay::Status s = t.erase_outer_triangles_and_holes();
    if (s == geometry::delaunay::Status::ok)
      tris = t.triangles();
    else
      spdlog::warn("vorn / triangulate / cannot triangulate the points: {}\n", geometry::delaunay::status_name(s));
  }
  if (tris.empty()) kept.clear();
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewMap(vm, 0);
  wrenSetSlotNewList(vm, 1);
  for (const glm::vec2& p : kept) {
    wrenSetSlotNewList(vm, 2);
    wrenSetSlotDouble(vm, 3, p.x);
    wrenInsertInList(vm, 2, -1, 3);
    wrenSetSlotDouble(vm, 3, p.y);
    wrenInsertInList(vm, 2, -1, 3);
    wrenInsertInList(vm, 1, -1, 2);
  }
  wrenSetSlotString(vm, 4, "verts");
  wrenSetMapValue(vm, 0, 4, 1);
  wrenSetSlotNewList(vm, 1);
  for (size_t i = 0; i + 2 < tris.size(); i += 3) {
    wrenSetSlotNewList(vm, 2);
    for (int k = 0; k < 3; ++k) {
      wrenSetSlotDouble(vm, 3, tris[i + k]);
      wrenInsertInList(vm, 2, -1, 3);
    }
    wrenInsertInList(vm, 1, -1, 2);
  }
  wrenSetSlotString(vm, 4, "tris");
  wrenSetMapValue(vm, 0, 4, 1);
}

void vorn_triangulate_points(WrenVM* vm) {
  vn::Array<float2> raw(vn::scratch_allocator());
  if (!read_point_list(vm, raw)) return;
  std::vector<glm::vec2> points;
  pxs_to_vec2(raw, points);
  std::vector<std::pair<u32, u32>> edges;
  u32 n = (u32)points.size();
  for (u32 i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
  if (n > 2) edges.push_back({0, n - 1});
  pxs_triangulate(vm, points, std::move(edges));
}

void vorn_triangulate_polys(WrenVM* vm) {
  vn::Array<float2> raw(vn::scratch_allocator());
  if (!read_point_list(vm, raw)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    abort_fiber(vm, "edges expected a list of [a, b] lists");
    return;
  }
  std::vector<glm::vec2> points;
  pxs_to_vec2(raw, points);
  int base = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, base + 2);
  int count = wrenGetListCount(vm, 2);
  std::vector<std::pair<u32, u32>> edges;
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 2, i, base);
    if (wrenGetSlotType(vm, base) != WREN_TYPE_LIST || wrenGetListCount(vm, base) < 2) {
      abort_fiber(vm, "edges expected a list of [a, b] lists");
      return;
    }
    i64 ends[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      wrenGetListElement(vm, base, k, base + 1);
      if (!read_integer(vm, base + 1, "edge index", &ends[k])) return;
      if (ends[k] < 0 || ends[k] >= (i64)points.size()) {
        abort_fiber(vm, "Triangulate.polys: an edge names a point that does not exist.");
        return;
      }
    }
    edges.push_back({(u32)std::min(ends[0], ends[1]), (u32)std::max(ends[0], ends[1])});
  }
  pxs_triangulate(vm, points, std::move(edges));
}

// SVG text from a String or a Bytes; false after aborting the fiber.
bool pxs_read_svg_text(WrenVM* vm, int slot, const char** out, u64* size) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_STRING) {
    int length = 0;
    *out = wrenGetSlotBytes(vm, slot, &length);
    *size = (u64)length;
    return true;
  }
  BytesData* b = read_bytes(vm, slot, "svg");
  if (!b) return false;
  *out = (const char*)b->data;
  *size = b->length;
  return true;
}

// Rasterises the drawing into a new width x height RGBA8 image scaled by width / max(x1, y1)
// of its bounds (a drawing that paints nothing gives a transparent image). Refused text and
// sizes past the caps warn and give 0.
void vorn_triangulate_svg_to_image(WrenVM* vm) {
  const char* m = "Triangulate.svg_to_image";
  const char* text = nullptr;
  u64 text_size = 0;
  const char* units = nullptr;
  int units_length = 0;
  double dpi = 0;
  i32 w = 0, h = 0;
  if (!pxs_read_svg_text(vm, 1, &text, &text_size) || !read_string(vm, 2, "units", &units, &units_length) ||
      !read_number(vm, 3, "dpi", &dpi) || !pxs_read_int(vm, 4, m, "width", true, &w) ||
      !pxs_read_int(vm, 5, m, "height", true, &h))
    return;
  wrenSetSlotDouble(vm, 0, 0);
  // The layer's lines at info level, one a line.
  const svg::Warn to_log = [](std::string_view line) { spdlog::info("{}", std::string(line) + "\n"); };
  if (!svg::raster_size_ok((u32)w, (u32)h, to_log)) {
    spdlog::warn("vorn / triangulate / svg_to_image / refused a {} x {} image\n", w, h);
    return;
  }
  svg::DrawingPtr drawing = svg::parse(text, text_size, std::string_view(units, (size_t)units_length), dpi, to_log);
  if (!drawing) {
    spdlog::warn("vorn / triangulate / svg_to_image / the drawing was refused\n");
    return;
  }
  svg::Bounds b = svg::bounds(*drawing);
  double extent = std::max(b.x1, b.y1);
  double scale = extent > 0 ? (double)w / extent : 0;
  u64 bytes = (u64)w * (u64)h * 4;
  vn::Allocator* a = allocator() ? allocator() : vn::default_allocator();
  u8* pixels = (u8*)VN_ALLOC(a, bytes, 16);
  if (!pixels) {
    spdlog::warn("vorn / triangulate / svg_to_image / no memory for {} bytes\n", bytes);
    return;
  }
  render::Image image = 0;
  if (svg::rasterize(*drawing, pixels, (u32)w, (u32)h, (u64)w * 4, 0, 0, scale, to_log))
    render::image::create_from_data(image, pixels, bytes, (u32)w, (u32)h, render::PixelFormat::rgba8Unorm,
                                    core::id32("Image"));
  else
    spdlog::warn("vorn / triangulate / svg_to_image / the drawing could not be drawn\n");
  a->deallocate(pixels);
  wrenSetSlotDouble(vm, 0, (double)core::tag(image, core::Tag::image));
}

// Tessellates the drawing's filled shapes into a new indexed triangle geometry of a material
// made from the named basis: positions (x, y0 + y1 - y, 0, 1) in slot 0 (the drawing turned
// y-up within its bounds), colours as four floats in slot 1, bounds of the drawing as parsed.
// The geometry owns its buffers and material. Refusals warn and give 0.
void vorn_triangulate_svg_to_geometry(WrenVM* vm) {
  const char* text = nullptr;
  u64 text_size = 0;
  const char* units = nullptr;
  int units_length = 0;
  const char* basis = nullptr;
  int basis_length = 0;
  double dpi = 0, tolerance = 0;
  i32 limit = 0;
  if (!pxs_read_svg_text(vm, 1, &text, &text_size) || !read_string(vm, 2, "units", &units, &units_length) ||
      !read_number(vm, 3, "dpi", &dpi) || !read_number(vm, 4, "tolerance", &tolerance) ||
      !read_int32(vm, 5, "limit", &limit) || !read_string(vm, 6, "basis", &basis, &basis_length))
    return;
  wrenSetSlotDouble(vm, 0, 0);
  const svg::Warn to_log = [](std::string_view line) { spdlog::info("{}", std::string(line) + "\n"); };
  std::string_view unit_text(units, (size_t)units_length);
  svg::DrawingPtr drawing = svg::parse(text, text_size, unit_text, dpi, to_log);
  svg::Mesh mesh;
  if (!drawing || !svg::tessellate(text, text_size, unit_text, dpi, tolerance, limit, mesh, to_log)) {
    spdlog::warn("vorn / triangulate / svg_to_geometry / the drawing was refused\n");
    return;
  }
  svg::Bounds b = svg::bounds(*drawing);
  if (mesh.indices.empty() || (b.x1 <= b.x0 && b.y1 <= b.y0)) {
    spdlog::warn("vorn / triangulate / svg_to_geometry / the drawing fills nothing\n");
    return;
  }
  std::string basis_text(basis, (size_t)basis_length);
  ID32 basis_id = strings::initialized() ? strings::add(basis_text.c_str())
                                         : core::hash_32(basis_text.data(), basis_text.size());
  render::Material material = 0;
  render::material::create(material, basis_id, 0);
  if (!material) {
    spdlog::warn("vorn / triangulate / svg_to_geometry / no material from basis `{}`\n", basis_text);
    return;
  }
  const u32 verts = mesh.vertex_count();
  std::vector<f32> positions((size_t)verts * 4), colors((size_t)verts * 4);
  const f64 flip = b.y0 + b.y1;
  for (u32 i = 0; i < verts; ++i) {
    positions[4 * i + 0] = mesh.xy[2 * i];
    positions[4 * i + 1] = (f32)(flip - mesh.xy[2 * i + 1]);
    positions[4 * i + 2] = 0;
    positions[4 * i + 3] = 1;
    for (int k = 0; k < 4; ++k) colors[4 * i + k] = (f32)((mesh.rgba[i] >> (8 * k)) & 255) / 255.0f;
  }
  render::IndexBuffer ib = 0;
  render::create_index_buffer(&ib, mesh.indices.data(), (i32)(mesh.indices.size() * sizeof(u32)));
  // Indexed: the count drawn is the index count.
  render::Geometry g = render::geometry::create_indexed(render::PrimitiveType::triangles, material,
                                                        mesh.indices.size(), 2, ib);
  render::GeometryData* record = render::geometry_record(g);
  render::Vertices bundle = render::geometry::get_vertices(g);
  if (!record || !bundle) {
    if (g) render::geometry::destroy(g);
    if (ib) render::destroy_index_buffer(ib);
    render::material::destroy(material);
    spdlog::warn("vorn / triangulate / svg_to_geometry / no geometry was made\n");
    return;
  }
  // Nothing else holds the material or the buffers: the geometry frees them with itself.
  record->material_owned = true;
  render::vertices_set_index_buffer(bundle, ib, 2, true);
  render::VertexBuffer vb[2] = {0, 0};
  render::create_vertex_buffer(&vb[0], positions.data(), (i32)(positions.size() * sizeof(f32)));
  render::create_vertex_buffer(&vb[1], colors.data(), (i32)(colors.size() * sizeof(f32)));
  for (i32 slot = 0; slot < 2; ++slot)
    render::vertices_set_buffer(bundle, slot, vb[slot], true, render::BufferKind::vertex);
  glm::vec3 half((f32)(std::fabs(b.x1 - b.x0) / 2), (f32)(std::fabs(b.y1 - b.y0) / 2), 0.0f);
  render::geometry::set_aabb(g, glm::vec3((f32)b.x0, (f32)b.y0, 0.0f) + half, half);
  wrenSetSlotDouble(vm, 0, (double)core::tag(g, core::Tag::geo));
}

// No behaviour: the class stays in slot 0 as the result.
void vorn_triangulate_get_svg(WrenVM*) {}

#define PX(sig, fn) {"vorn: asset/pixels", "Pixels", sig, fn}
#define IS(sig, fn) {"vorn: asset/image_shape", "ImageShape", sig, fn}
#define SI(sig, fn) {"vorn: asset/image_shape", "Simplify", sig, fn}
#define TR(sig, fn) {"vorn: triangulate", "Triangulate", sig, fn}
const CoreBinding kPixelShapeBindings[] = {
    PX("trim(_,_,_,_)", vorn_pixels_trim),
    PX("crop(_,_,_,_,_,_,_,_)", vorn_pixels_crop),
    PX("blit(_,_,_,_,_,_,_,_,_,_)", vorn_pixels_blit),
    PX("extrude(_,_,_,_,_,_,_,_,_)", vorn_pixels_extrude),
    IS("alpha_mask(_,_,_,_,_)", vorn_image_shape_alpha_mask),
    IS("dilate(_,_,_,_)", vorn_image_shape_dilate),
    IS("trace(_,_,_)", vorn_image_shape_trace),
    SI("dp(_,_,_)", vorn_simplify_dp),
    SI("dp_n(_,_,_)", vorn_simplify_dp_n),
    SI("vis(_,_,_,_)", vorn_simplify_vis),
    TR("get_svg(_,_,_,_)", vorn_triangulate_get_svg),
    TR("svg_to_image(_,_,_,_,_)", vorn_triangulate_svg_to_image),
    TR("svg_to_geometry(_,_,_,_,_,_)", vorn_triangulate_svg_to_geometry),
    TR("points(_)", vorn_triangulate_points),
    TR("polys(_,_)", vorn_triangulate_polys),
};
#undef PX
#undef IS
#undef SI
#undef TR

}  // namespace

namespace core_classes {
Table pixels_table() { return {kPixelShapeBindings, (u32)(sizeof(kPixelShapeBindings) / sizeof(kPixelShapeBindings[0]))}; }
}  // namespace core_classes

}  // namespace vorn::script
