// "geometry" suite cases for grid slicing and mesh primitives (registered, in order, by
// vorn.geometry.tests.cpp): the nine-slice and tile layouts, every generator's winding against
// its normals, partial ranges, caps, faceting, bounds, and the caps on caller-chosen counts.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/geometry/vorn.geometry.primitives.h"
#include "core/runtime/geometry/vorn.geometry.slice.h"
#include "core/runtime/geometry/vorn.geometry.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::test::geometry_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("geometry");

namespace {

using namespace vorn::geometry;


bool veq4(glm::vec4 v, f32 a, f32 b, f32 c, f32 d) {
  return std::fabs(v.x - a) < 0.001f && std::fabs(v.y - b) < 0.001f && std::fabs(v.z - c) < 0.001f &&
         std::fabs(v.w - d) < 0.001f;
}

const ID32 kFixed = core::id32("fixed"), kStretch = core::id32("stretch"), kTile = core::id32("tile");

// The triangles turn counter-clockwise seen from the side their vertex normals face.
bool windings_agree(const PrimitiveMesh& m) {
  if (m.indices.count < 3) return false;
  for (u64 t = 0; t + 2 < m.indices.count; t += 3) {
    u32 i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
    if (i0 >= m.pos.count || i1 >= m.pos.count || i2 >= m.pos.count) return false;
    glm::vec3 p0(m.pos[i0]), p1(m.pos[i1]), p2(m.pos[i2]);
    glm::vec3 face = glm::cross(p1 - p0, p2 - p0);
    if (glm::length(face) < 0.000001f) continue;
    glm::vec3 sum = m.normal[i0] + m.normal[i1] + m.normal[i2];
    if (glm::length(sum) == 0.0f) continue;
    if (glm::dot(glm::normalize(face), glm::normalize(sum)) <= 0.0f) return false;
  }
  return true;
}

void uv_range(const PrimitiveMesh& m, u64 n, f32& lo, f32& hi) {
  lo = 1e30f;
  hi = -1e30f;
  for (u64 i = 0; i < n && i < m.uv.count; ++i) {
    lo = std::min(lo, m.uv[i].y);
    hi = std::max(hi, m.uv[i].y);
  }
}

template <typename F>
bool all_vertices(const PrimitiveMesh& m, F f) {
  for (const glm::vec4& p : m.pos)
    if (!f(glm::vec3(p))) return false;
  return true;
}

f32 radial(glm::vec3 p) { return std::sqrt(p.x * p.x + p.z * p.z); }

PrimitiveOptions range_of(f32 v0, f32 v1, f32 u0, f32 u1, bool remap, bool cap_start, bool cap_end) {
  PrimitiveOptions o;
  o.range = {v0, v1};
  o.sweep = {u0, u1};
  o.remap_uv = remap;
  o.cap_start = cap_start;
  o.cap_end = cap_end;
  return o;
}

i32 tris(const PrimitiveMesh& m) { return (i32)vn::array::size(m.indices) / 3; }

// Every index names a vertex, the parallel arrays agree, normals are unit and the stated
// bounds hold every position.
bool well_formed(const PrimitiveMesh& m) {
  u64 n = m.pos.count;
  if (n == 0 || m.normal.count != n || m.uv.count != n || m.color.count != n || m.indices.count % 3 != 0) return false;
  for (u32 i : m.indices)
    if (i >= n) return false;
  for (u64 i = 0; i < n; ++i) {
    glm::vec3 p(m.pos[i]);
    if (m.pos[i].w != 1.0f || std::fabs(glm::length(m.normal[i]) - 1.0f) > 1e-3f) return false;
    glm::vec3 d = glm::abs(p - m.bounds_center) - m.bounds_extents;
    if (d.x > 1e-4f || d.y > 1e-4f || d.z > 1e-4f) return false;
  }
  return true;
}

}  // namespace

void grid_slice_case() {
  vn::Array<SliceQuad> out(vn::scratch_allocator(), 4);
  SliceSegment stretch{1.0f, kStretch}, tile{1.0f, kTile};

  grid_slice({0, 0, 100, 50}, {0, 0, 1, 1}, &stretch, 1, &stretch, 1, {64, 64}, 1.0f, 0.0f, out);
  EXPECT("slice/stretch 1 quad", (int32_t)vn::array::size(out) == 1);
  EXPECT("slice/stretch dest", vn::array::size(out) == 1 && veq4(out[0].dest, 0, 0, 100, 50));
  EXPECT("slice/stretch uv", vn::array::size(out) == 1 && veq4(out[0].uv, 0, 0, 1, 1));

  // Every margin, side and position differs (left 0.1, right 0.2, top 0.05, bottom 0.25 of an
  // 80 x 40 source into 100 x 60 at (5, 7)), so a swapped width and height, x and y or two
  // margins shows. Columns: 8 and 16 fixed, 76 stretched; rows: 2 and 10 fixed, 48 stretched.
  const glm::vec4 margins(0.1f, 0.2f, 0.05f, 0.25f);
  nine_slice({5, 7, 100, 60}, {0, 0, 1, 1}, margins, kStretch, {80, 40}, 1.0f, 0.0f, out);
  EXPECT("slice/nine 9 quads", (int32_t)vn::array::size(out) == 9);
  struct NineCase {
    const char* what;
    i32 quad;
    glm::vec4 dest, uv;
  };
  const NineCase nine[] = {
      {"slice/nine top-left", 0, {5, 7, 8, 2}, {0, 0, 0.1f, 0.05f}},
      {"slice/nine top-right", 2, {89, 7, 16, 2}, {0.8f, 0, 0.2f, 0.05f}},
      {"slice/nine center", 4, {13, 9, 76, 48}, {0.1f, 0.05f, 0.7f, 0.7f}},
      {"slice/nine bottom-left", 6, {5, 57, 8, 10}, {0, 0.75f, 0.1f, 0.25f}},
      {"slice/nine bottom-right", 8, {89, 57, 16, 10}, {0.8f, 0.75f, 0.2f, 0.25f}},
  };
  for (const NineCase& c : nine) {
    const bool have = vn::array::size(out) == 9;
    const SliceQuad q = have ? out[c.quad] : SliceQuad{};
    EXPECT(std::string(c.what) + " dest", have && veq4(q.dest, c.dest.x, c.dest.y, c.dest.z, c.dest.w));
    EXPECT(std::string(c.what) + " uv", have && veq4(q.uv, c.uv.x, c.uv.y, c.uv.z, c.uv.w));
  }

  grid_slice({0, 0, 100, 10}, {0, 0, 1, 1}, &tile, 1, &stretch, 1, {25, 25}, 1.0f, 0.0f, out);
  EXPECT("slice/tile exact 4 quads", (int32_t)vn::array::size(out) == 4);
  EXPECT("slice/tile exact first", vn::array::size(out) == 4 && veq4(out[0].dest, 0, 0, 25, 10));
  EXPECT("slice/tile exact full uv", vn::array::size(out) == 4 && veq4(out[0].uv, 0, 0, 1, 1));
  EXPECT("slice/tile exact last", vn::array::size(out) == 4 && veq4(out[3].dest, 75, 0, 25, 10));

  grid_slice({0, 0, 90, 10}, {0, 0, 1, 1}, &tile, 1, &stretch, 1, {25, 25}, 1.0f, 0.0f, out);
  EXPECT("slice/tile partial 4 quads", (int32_t)vn::array::size(out) == 4);
  EXPECT("slice/tile partial last dest", vn::array::size(out) == 4 && veq4(out[3].dest, 75, 0, 15, 10));
  EXPECT("slice/tile partial last uv clipped", vn::array::size(out) == 4 && veq4(out[3].uv, 0, 0, 0.6f, 1));

  // 10 x 20 takes 80 fixed pixels on each axis: each corner shrinks by its own axis's ratio.
  nine_slice({0, 0, 10, 20}, {0, 0, 1, 1}, {0.4f, 0.4f, 0.4f, 0.4f}, kStretch, {100, 100}, 1.0f, 0.0f, out);
  EXPECT("slice/overflow 4 quads (corners only)", (int32_t)vn::array::size(out) == 4);
  EXPECT("slice/overflow corner shrunk, 5 across and 10 down", vn::array::size(out) == 4 && veq4(out[0].dest, 0, 0, 5, 10));

  // Scale 2: columns 16 and 32 fixed, 52 stretched; rows 4 and 20 fixed, 36 stretched.
  nine_slice({5, 7, 100, 60}, {0, 0, 1, 1}, margins, kStretch, {80, 40}, 2.0f, 0.0f, out);
  EXPECT("slice/scale corner 16 x 4", vn::array::size(out) == 9 && veq4(out[0].dest, 5, 7, 16, 4));
  EXPECT("slice/scale center 52 x 36", vn::array::size(out) == 9 && veq4(out[4].dest, 21, 11, 52, 36));

  // One texel of a 100 x 50 source, in a 0.5 x 0.8 window.
  grid_slice({0, 0, 100, 100}, {0, 0, 0.5f, 0.8f}, &stretch, 1, &stretch, 1, {100, 50}, 1.0f, 1.0f, out);
  EXPECT("slice/inset uv", vn::array::size(out) == 1 && veq4(out[0].uv, 0.005f, 0.016f, 0.49f, 0.768f));
  // The same window moved to (0.25, 0.125): each corner moves by its own axis' offset.
  grid_slice({0, 0, 100, 100}, {0.25f, 0.125f, 0.5f, 0.8f}, &stretch, 1, &stretch, 1, {100, 50}, 1.0f, 1.0f, out);
  EXPECT("slice/inset uv of a window off the origin", vn::array::size(out) == 1 && veq4(out[0].uv, 0.255f, 0.141f, 0.49f, 0.768f));
  // A source side of 0 takes no inset on that axis (no division by it); the other axis keeps its own.
  grid_slice({0, 0, 100, 100}, {0, 0, 0.5f, 1}, &stretch, 1, &stretch, 1, {0, 50}, 1.0f, 1.0f, out);
  EXPECT("slice/inset with no source width", vn::array::size(out) == 1 && veq4(out[0].uv, 0, 0.02f, 0.5f, 0.96f));
  grid_slice({0, 0, 100, 100}, {0, 0, 0.5f, 1}, &stretch, 1, &stretch, 1, {100, 0}, 1.0f, 1.0f, out);
  EXPECT("slice/inset with no source height", vn::array::size(out) == 1 && veq4(out[0].uv, 0.005f, 0, 0.49f, 1));
  // Without an inset a mirrored window (negative width) is kept as it is.
  grid_slice({0, 0, 100, 100}, {1, 0, -1, 1}, &stretch, 1, &stretch, 1, {100, 50}, 1.0f, 0.0f, out);
  EXPECT("slice/a mirrored window without an inset", vn::array::size(out) == 1 && veq4(out[0].uv, 1, 0, -1, 1));

  nine_slice({0, 0, 100, 100}, {0.5f, 0.25f, 0.25f, 0.5f}, {0.2f, 0.2f, 0.2f, 0.2f}, kStretch, {50, 100}, 1.0f, 0.0f,
             out);
  EXPECT("slice/window top-left uv", vn::array::size(out) == 9 && veq4(out[0].uv, 0.5f, 0.25f, 0.05f, 0.1f));
  EXPECT("slice/window bottom-right uv end",
          vn::array::size(out) == 9 && fabsf((out[8].uv.x + out[8].uv.z) - 0.75f) < 1e-3f &&
              fabsf((out[8].uv.y + out[8].uv.w) - 0.75f) < 1e-3f);
}

void primitives_case() {
  PrimitiveMesh m(vn::scratch_allocator());
  const PrimitiveOptions def = range_of(0, 1, 0, 1, true, true, true);

  sphere(1.0f, 16, 12, m, def);
  EXPECT("primitive/sphere winding", windings_agree(m));
  cylinder(1.0f, 2.0f, 16, m, true, true);
  EXPECT("primitive/cylinder winding", windings_agree(m));
  cone(1.0f, 2.0f, 16, 1, m, def);
  EXPECT("primitive/cone winding", windings_agree(m));
  hemisphere(1.0f, 16, 8, m, true);
  EXPECT("primitive/hemisphere winding", windings_agree(m));
  tube(1.0f, 0.5f, 2.0f, 16, m, true, true);
  EXPECT("primitive/tube winding", windings_agree(m));
  {
    // The caps' uvs: u the turn around (0 to 1), v 0 on the outer rim and 1 on the inner.
    bool capped = true;
    i32 rims = 0;
    for (u64 i = 0; i < m.pos.count; ++i) {
      if (std::fabs(m.normal.items[i].y) < 0.5f) continue;
      const glm::vec3 p(m.pos.items[i]);
      const f32 turn = std::atan2(p.z, p.x) / 6.2831853f, u = m.uv.items[i].x, v = m.uv.items[i].y;
      const f32 want_u = turn < -1e-5f ? turn + 1.0f : turn;
      const bool outer = std::fabs(radial(p) - 1.0f) < 1e-4f;
      capped = capped && (std::fabs(u - want_u) < 1e-4f || (std::fabs(want_u) < 1e-4f && std::fabs(u - 1.0f) < 1e-4f)) &&
               v == (outer ? 0.0f : 1.0f);
      rims += 1;
    }
    EXPECT("primitive/a tube cap's uvs run around it, from the outer rim to the inner", capped && rims == 2 * 2 * 17);
  }
  prism(1.0f, 2.0f, 6, m, true, true);
  EXPECT("primitive/prism winding", windings_agree(m));
  disk(1.0f, 16, m, def);
  EXPECT("primitive/disk winding", windings_agree(m));
  torus(1.0f, 0.25f, 24, 16, m);
  EXPECT("primitive/torus winding", windings_agree(m));
  capsule(1.0f, 2.0f, 16, 8, m);
  EXPECT("primitive/capsule winding", windings_agree(m));
  box(1.0f, 1.0f, 1.0f, m);
  EXPECT("primitive/box winding", windings_agree(m));
  icosphere(1.0f, 2, m);
  EXPECT("primitive/icosphere winding", windings_agree(m));

  f32 lo, hi;
  sphere(1.0f, 16, 12, m, range_of(0, 0.5f, 0, 1, true, true, false));
  uv_range(m, m.pos.count, lo, hi);
  bool above = all_vertices(m, [](glm::vec3 p) { return p.y >= -0.0001f; });
  EXPECT("primitive/sphere range keeps the top half", above);
  EXPECT("primitive/sphere range winding", windings_agree(m));
  EXPECT("primitive/uv remap fits 0..1", fabsf(lo) < 1e-4f && fabsf(hi - 1.0f) < 1e-4f);

  sphere(1.0f, 16, 12, m, range_of(0.35f, 0.5f, 0, 1, false, false, false));
  uv_range(m, m.pos.count, lo, hi);
  EXPECT("primitive/uv window keeps the parent range", fabsf(lo - 0.35f) < 1e-4f && fabsf(hi - 0.5f) < 1e-4f);

  i32 open_tris = tris(m);
  sphere(1.0f, 16, 12, m, range_of(0.35f, 0.5f, 0, 1, false, true, true));
  EXPECT("primitive/caps add geometry", (int32_t)vn::array::size(m.indices) / 3 > open_tris);
  EXPECT("primitive/capped band winding", windings_agree(m));

  {
    // The caps of a band lie at its rings' heights, inside their radius: a cap made with its
    // radius and height taken for each other leaves them.
    std::vector<f32> heights;
    sphere(1.0f, 16, 12, m, range_of(0.35f, 0.5f, 0, 1, false, false, false));
    for (const glm::vec4& p : m.pos) heights.push_back(p.y);
    sphere(1.0f, 16, 12, m, range_of(0.35f, 0.5f, 0, 1, false, true, true));
    bool on_rings = true;
    for (const glm::vec4& p : m.pos) {
      bool level = false;
      for (f32 y : heights) level = level || std::fabs(p.y - y) < 1e-4f;
      on_rings = on_rings && level && glm::length(glm::vec3(p)) <= 1.0f + 1e-4f;
    }
    EXPECT("primitive/a band's caps lie at its rings' heights", on_rings);
    // ... and close it: the capped mesh's area passes the open one's by two 16-sided discs of
    // the end rings' radii.
    auto area_of = [](const PrimitiveMesh& pm) {
      f64 total = 0;
      for (u64 t = 0; t + 2 < pm.indices.count; t += 3) {
        const glm::vec3 a(pm.pos.items[pm.indices.items[t]]), b(pm.pos.items[pm.indices.items[t + 1]]),
            c(pm.pos.items[pm.indices.items[t + 2]]);
        total += 0.5 * glm::length(glm::cross(b - a, c - a));
      }
      return total;
    };
    const f64 capped = area_of(m);
    sphere(1.0f, 16, 12, m, range_of(0.35f, 0.5f, 0, 1, false, false, false));
    f32 y_lo = 1e30f, y_hi = -1e30f;
    for (const glm::vec4& p : m.pos) y_lo = std::min(y_lo, p.y), y_hi = std::max(y_hi, p.y);
    f64 r_lo = 0, r_hi = 0;
    for (const glm::vec4& p : m.pos) {
      if (std::fabs(p.y - y_lo) < 1e-4f) r_lo = std::max(r_lo, (f64)radial(glm::vec3(p)));
      if (std::fabs(p.y - y_hi) < 1e-4f) r_hi = std::max(r_hi, (f64)radial(glm::vec3(p)));
    }
    const f64 discs = 8.0 * std::sin(3.14159265358979 / 8.0) * (r_lo * r_lo + r_hi * r_hi);
    EXPECT("primitive/a band's two caps are whole discs", std::fabs(capped - area_of(m) - discs) < 1e-3 * discs);
  }

  sphere(1.0f, 16, 12, m, range_of(0, 1, 0, 0.5f, true, true, true));
  bool front = all_vertices(m, [](glm::vec3 p) { return p.z >= -0.0001f; });
  f32 x_lo = 1e30f, x_hi = -1e30f, z_hi = -1e30f;
  for (const glm::vec4& p : m.pos) x_lo = std::min(x_lo, p.x), x_hi = std::max(x_hi, p.x), z_hi = std::max(z_hi, p.z);
  EXPECT("primitive/sweep keeps half the turn, from side to side", front && x_lo < -0.99f && x_hi > 0.99f && z_hi > 0.99f);

  disk(1.0f, 24, m, range_of(0.6f, 1, 0, 1, true, true, true));
  f32 rmin = 1e30f, rmax = -1e30f;
  for (const glm::vec4& p : m.pos) {
    rmin = std::min(rmin, radial(glm::vec3(p)));
    rmax = std::max(rmax, radial(glm::vec3(p)));
  }
  EXPECT("primitive/disk ring winding", windings_agree(m));
  EXPECT("primitive/disk ring has a hole", fabsf(rmin - 0.6f) < 1e-3f && fabsf(rmax - 1.0f) < 1e-3f);

  disk(1.0f, 24, m, range_of(0.5f, 1, 0, 0.25f, true, true, true));
  bool quadrant = all_vertices(m, [](glm::vec3 p) { return p.x >= -0.0001f && p.z >= -0.0001f; });
  EXPECT("primitive/disk sweep makes an arc", quadrant);

  disk(1.0f, 24, m, def);
  EXPECT("primitive/solid disk still winds", windings_agree(m));

  cone(1.0f, 2.0f, 16, 1, m, def);
  i32 one_ring = (i32)m.pos.count;
  cone(1.0f, 2.0f, 16, 4, m, def);
  EXPECT("primitive/cone rings subdivide", (int32_t)vn::array::size(m.pos) > one_ring);

  sphere(1.0f, 12, 8, m, def);
  i32 smooth_tris = tris(m), smooth_verts = (i32)m.pos.count;
  f32 uv_lo, uv_hi, flat_lo, flat_hi;
  uv_range(m, m.pos.count, uv_lo, uv_hi);
  facet(m);
  uv_range(m, m.pos.count, flat_lo, flat_hi);
  bool per_face = true;
  for (i32 t = 0; t < tris(m) && per_face; ++t)
    per_face = m.normal[3 * t] == m.normal[3 * t + 1] && m.normal[3 * t] == m.normal[3 * t + 2];
  bool split = 3 * smooth_tris > smooth_verts;
  EXPECT("facet/one vertex per corner", (int32_t)vn::array::size(m.pos) == smooth_tris * 3);
  EXPECT("facet/triangle count is unchanged", (int32_t)vn::array::size(m.indices) / 3 == smooth_tris);
  EXPECT("facet/winding still agrees", windings_agree(m));
  EXPECT("facet/normals are flat per triangle", per_face);
  EXPECT("facet/uvs survive", fabsf(flat_lo - uv_lo) < 1e-5f && fabsf(flat_hi - uv_hi) < 1e-5f);
  EXPECT("facet/splits shared vertices", split);

  {
    // Each face of a box of three sizes reads upright from outside: u to the right, v down (the
    // top face's v towards +z, the bottom's towards -z).
    box(2.0f, 3.0f, 4.0f, m);
    bool upright = m.pos.count == 24;
    for (u64 i = 0; upright && i < m.pos.count; ++i) {
      const glm::vec3 p = glm::vec3(m.pos.items[i]) / glm::vec3(1.0f, 1.5f, 2.0f), n = m.normal.items[i];
      const f32 u = m.uv.items[i].x, v = m.uv.items[i].y;
      glm::vec2 want = n.x > 0.5f    ? glm::vec2(-p.z, -p.y)
                       : n.x < -0.5f ? glm::vec2(p.z, -p.y)
                       : n.y > 0.5f  ? glm::vec2(p.x, p.z)
                       : n.y < -0.5f ? glm::vec2(p.x, -p.z)
                       : n.z > 0.5f  ? glm::vec2(p.x, -p.y)
                                     : glm::vec2(-p.x, -p.y);
      want = (want + 1.0f) * 0.5f;
      upright = std::fabs(u - want.x) < 1e-5f && std::fabs(v - want.y) < 1e-5f;
    }
    EXPECT("primitive/every box face's uvs read upright from outside", upright);
  }
  box(1.0f, 1.0f, 1.0f, m);
  i32 box_tris = tris(m);
  facet(m);
  EXPECT("facet/already flat stays valid", windings_agree(m) && (int32_t)vn::array::size(m.indices) / 3 == box_tris);

  cone(1.0f, 2.0f, 16, 4, m, range_of(0.4f, 1, 0, 1, true, false, false));
  f32 highest = -1e30f, top = 0.0f;
  for (const glm::vec4& p : m.pos) highest = std::max(highest, p.y);
  for (const glm::vec4& p : m.pos)
    if (std::fabs(p.y - highest) < 0.0001f) top = std::max(top, radial(glm::vec3(p)));
  EXPECT("primitive/cone truncation sets the top radius", fabsf(top - 0.4f) < 1e-3f);
  EXPECT("primitive/cone frustum winding", windings_agree(m));
}

// Every generator, plain and partial, is well formed: indices in range, unit normals, the
// stated bounds hold every vertex, and the triangles wind with the normals.
void primitive_shapes_case() {
  PrimitiveMesh m(vn::scratch_allocator());
  struct Build {
    const char* name;
    void (*build)(PrimitiveMesh&);
  };
  static const Build builds[] = {
      {"box", [](PrimitiveMesh& m) { box(2, 3, 4, m); }},
      {"sphere band", [](PrimitiveMesh& m) { sphere(2, 9, 7, m, range_of(0.2f, 0.7f, 0.1f, 0.6f, false, true, true)); }},
      {"sphere reversed range", [](PrimitiveMesh& m) { sphere(1, 8, 6, m, range_of(0.8f, 0.1f, 0.5f, 0, true, true, true)); }},
      {"plane up", [](PrimitiveMesh& m) { plane(4, 2, 3, 2, {0, 1, 0}, m); }},
      {"plane tilted", [](PrimitiveMesh& m) { plane(4, 2, 2, 5, {1, 1, 0.5f}, m); }},
      {"plane no normal", [](PrimitiveMesh& m) { plane(1, 1, 1, 1, {0, 0, 0}, m); }},
      {"cylinder open", [](PrimitiveMesh& m) { cylinder(0.5f, 3, 7, m, false, false); }},
      {"cone band", [](PrimitiveMesh& m) { cone(1, 2, 12, 3, m, range_of(0.3f, 0.9f, 0, 1, false, true, true)); }},
      {"disk annulus arc", [](PrimitiveMesh& m) { disk(2, 10, m, range_of(1, 0.25f, 0.25f, 0.75f, false, false, false)); }},
      {"torus", [](PrimitiveMesh& m) { torus(2, 0.5f, 12, 8, m); }},
      {"tube", [](PrimitiveMesh& m) { tube(1, 0.8f, 0.5f, 9, m, true, true); }},
      {"icosphere 3", [](PrimitiveMesh& m) { icosphere(2, 3, m); }},
      {"capsule", [](PrimitiveMesh& m) { capsule(0.5f, 1, 10, 4, m); }},
      {"arrow", [](PrimitiveMesh& m) { arrow(2, 0.1f, 0.5f, 0.3f, 12, m); }},
      {"arrow flat head", [](PrimitiveMesh& m) { arrow(2, 0.1f, 0, 0.3f, 12, m); }},
      {"hemisphere", [](PrimitiveMesh& m) { hemisphere(1.5f, 10, 5, m, true); }},
      {"prism", [](PrimitiveMesh& m) { prism(1, 1, 5, m, true, true); }},
  };
  for (const Build& b : builds) {
    b.build(m);
    VORN_CHECK("geometry", b.name, well_formed(m) && windings_agree(m));
  }

  // An inner radius past the outer one is held just inside it.
  tube(1, 3, 1, 9, m, true, true);
  EXPECT("tube/inner radius clamped", well_formed(m) && all_vertices(m, [](glm::vec3 p) { return radial(p) <= 1.0001f; }));

  // The arrow takes shaft length, shaft radius, head length, head radius.
  arrow(2.0f, 0.1f, 0.5f, 0.3f, 8, m);
  f32 tip = -1e30f;
  for (const glm::vec4& p : m.pos) tip = std::max(tip, p.y);
  EXPECT("arrow/tip at shaft + head", std::fabs(tip - 2.5f) < 1e-5f);
  EXPECT("arrow/bounds", glm::all(glm::equal(m.bounds_center, glm::vec3(0, 1.25f, 0))) &&
                              glm::all(glm::equal(m.bounds_extents, glm::vec3(0.3f, 1.25f, 0.3f))));

  // Icosphere: 0 is the icosahedron; levels above 5 act as 5.
  struct Ico {
    i32 subdivisions;
    u64 faces, vertices;
  };
  static const Ico icos[] = {{0, 20, 12}, {-4, 20, 12}, {1, 80, 42}, {5, 20480, 10242}, {9, 20480, 10242}};
  for (const Ico& c : icos) {
    icosphere(1.0f, c.subdivisions, m);
    VORN_CHECK("geometry", "icosphere/faces and vertices",
               m.indices.count == c.faces * 3 && m.pos.count == c.vertices && well_formed(m));
  }
  bool unit = true;
  icosphere(3.0f, 2, m);
  for (const glm::vec4& p : m.pos) unit = unit && std::fabs(glm::length(glm::vec3(p)) - 3.0f) < 1e-4f;
  EXPECT("icosphere/on the sphere", unit);
  // Level 0 is the regular icosahedron: at radius 2 every edge of every face is 4a long, with
  // a = 0.5257311 (a corner moved to another point of the sphere stretches its five faces).
  icosphere(2.0f, 0, m);
  bool regular = m.indices.count == 60;
  for (u64 t = 0; regular && t < m.indices.count; t += 3)
    for (u64 k = 0; k < 3; ++k) {
      const glm::vec3 p(m.pos[m.indices[t + k]]), q(m.pos[m.indices[t + (k + 1) % 3]]);
      regular = regular && std::fabs(glm::length(p - q) - 2.1029244f) < 1e-4f;
    }
  EXPECT("icosphere/level 0 is the regular icosahedron: every edge 2.1029 long at radius 2", regular);

  // A box has 6 faces of 2 triangles; its bounds are the half sizes; sizes below the minimum
  // (NaN included) become tiny, not NaN.
  box(2, 4, 6, m);
  EXPECT("box/12 triangles", tris(m) == 12 && m.bounds_extents == glm::vec3(1, 2, 3));
  box(std::nanf(""), -1, 0, m);
  EXPECT("box/no NaN from bad sizes", well_formed(m) && std::isfinite(m.pos[0].x) && m.bounds_extents.x > 0.0f);

  // Facet of a mesh whose indices name missing vertices stays inside its arrays.
  cylinder(1, 1, 4, m, false, false);
  vn::array::push(m.indices, 9999u);
  vn::array::push(m.indices, 0u);
  vn::array::push(m.indices, 1u);
  facet(m);
  EXPECT("facet/bad index stays in bounds", m.pos.count == m.indices.count && m.uv.count == m.pos.count);
}

// Caller-chosen counts are capped with one warning, so nothing allocates without bound.
void primitive_limits_case() {
  PrimitiveMesh m(vn::scratch_allocator());
  {
    LogCapture log(spdlog::level::warn);
    sphere(1.0f, 1000000000, 1000000000, m, PrimitiveOptions{});
    u64 capped = (u64)(kMaxMeshSegments + 1) * (u64)(kMaxMeshRings + 1);
    EXPECT("limits/sphere segments and rings capped", m.pos.count == capped && well_formed(m));
    EXPECT("limits/sphere warns", log.has("segments 1000000000 above the cap") && log.has("rings 1000000000"));
  }
  {
    LogCapture log(spdlog::level::warn);
    plane(1, 1, 1 << 30, 2, {0, 1, 0}, m);
    bool capped = m.pos.count == (u64)(kMaxMeshSubdivisions + 1) * 3;
    std::string text = log.text();
    EXPECT("limits/plane warns once",
            log.has("subdivisions 1073741824") && text.find("above the cap") == text.rfind("above the cap"));
    EXPECT("limits/plane subdivisions capped", capped);
  }
  torus(1, 0.2f, 2000000000, 3, m);
  EXPECT("limits/torus segments capped", m.pos.count == (u64)(kMaxMeshSegments + 1) * 4);
  disk(1, -5, m, PrimitiveOptions{});
  EXPECT("limits/negative segments raised to 3", m.pos.count == 1 + 4);
  {
    LogCapture log(spdlog::level::warn);
    cylinder(1, 1, 16, m, true, true);
    EXPECT("limits/in-range counts do not warn", !log.has("above the cap"));
  }
}

// Slicing: weights are normalised, uv windows add up, and the span cap holds.
void slice_limits_case() {
  vn::Array<SliceQuad> out(vn::scratch_allocator(), 4);
  vn::Array<SliceSpan> spans(vn::scratch_allocator(), 4);

  // Weights are shares: doubling them changes nothing.
  SliceSegment a[3] = {{2, kFixed}, {6, kStretch}, {2, kFixed}};
  grid_slice_axis(5, 100, 0.25f, 0.5f, 40, a, 3, 1.0f, spans);
  bool ok = spans.count == 3 && std::fabs(spans[0].pos - 5) < 1e-4f && std::fabs(spans[0].size - 8) < 1e-4f &&
            std::fabs(spans[1].size - 84) < 1e-4f && std::fabs(spans[2].pos - 97) < 1e-4f &&
            std::fabs(spans[2].uv_pos + spans[2].uv_size - 0.75f) < 1e-5f;
  EXPECT("slice axis/fixed, stretch, fixed", ok);

  // Two stretched segments share the room by weight; no segments or zero weights give one span.
  SliceSegment b[2] = {{1, kStretch}, {3, kStretch}};
  grid_slice_axis(0, 40, 0, 1, 10, b, 2, 1.0f, spans);
  EXPECT("slice axis/stretch by weight", spans.count == 2 && std::fabs(spans[0].size - 10) < 1e-4f &&
                                              std::fabs(spans[1].size - 30) < 1e-4f &&
                                              std::fabs(spans[1].uv_size - 0.75f) < 1e-5f);
  SliceSegment zero[2] = {{0, kFixed}, {0, kStretch}};
  struct Whole {
    const SliceSegment* segs;
    i32 count;
  };
  const Whole wholes[] = {{nullptr, 3}, {b, 0}, {b, -2}, {zero, 2}};
  for (const Whole& w : wholes) {
    grid_slice_axis(3, 7, 0.1f, 0.2f, 10, w.segs, w.count, 1.0f, spans);
    VORN_CHECK("geometry", "slice axis/one whole span",
               spans.count == 1 && spans[0].pos == 3 && spans[0].size == 7 && spans[0].uv_size == 0.2f);
  }

  // A tiny tile in a huge or infinite length stops at the span cap with one warning.
  SliceSegment tiny{1, kTile};
  const f32 lengths[] = {1e9f, std::numeric_limits<f32>::infinity()};
  for (f32 length : lengths) {
    LogCapture log(spdlog::level::warn);
    grid_slice({0, 0, length, length}, {0, 0, 1, 1}, &tiny, 1, &tiny, 1, {0.001f, 0.001f}, 1.0f, 0.0f, out);
    VORN_CHECK("geometry", "slice/tiles capped per axis",
               out.count == (u64)kMaxSliceSpans * kMaxSliceSpans && log.has("more than 1024 spans"));
  }
  // NaN sizes give no tiles and no hang.
  SliceSegment nan_tile{std::nanf(""), kTile};
  grid_slice({0, 0, 10, 10}, {0, 0, 1, 1}, &nan_tile, 1, &nan_tile, 1, {4, 4}, 1.0f, 0.0f, out);
  EXPECT("slice/NaN weight is one whole quad", out.count == 1 && veq4(out[0].dest, 0, 0, 10, 10));
  grid_slice({0, 0, std::nanf(""), 10}, {0, 0, 1, 1}, &tiny, 1, &tiny, 1, {4, 4}, 1.0f, 0.0f, out);
  EXPECT("slice/NaN length emits no tiles", out.count == 0);

  // An inset wider than a quad's texture window leaves it empty rather than negative.
  grid_slice({0, 0, 10, 10}, {0, 0, 1, 1}, nullptr, 0, nullptr, 0, {4, 4}, 1.0f, 3.0f, out);
  EXPECT("slice/inset past the window", out.count == 1 && veq4(out[0].uv, 0.75f, 0.75f, 0, 0));
}

}}  // namespace VORN_UNIT

// Declared in vorn.geometry.tests.h for the suite's registration; each runs this file's case.
void grid_slice_case() { VORN_UNIT::grid_slice_case(); }
void primitives_case() { VORN_UNIT::primitives_case(); }
void slice_limits_case() { VORN_UNIT::slice_limits_case(); }
void primitive_shapes_case() { VORN_UNIT::primitive_shapes_case(); }
void primitive_limits_case() { VORN_UNIT::primitive_limits_case(); }

}  // namespace vorn::test::geometry_suite
