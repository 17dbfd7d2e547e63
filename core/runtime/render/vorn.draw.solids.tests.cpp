// "draw.solids": lit 3D shapes on the recording device: the mesh cache (keys, quantised ratios,
// its bound and least-recently-used order), lighting, depth, cone anchors, facing rotations,
// singular matrices and wireframes.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/geometry/vorn.geometry.primitives.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("draw.solids");

namespace {

using namespace vorn;
using vorn::draw::test::DrawFixture;

bool near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps; }
bool near3(glm::vec3 a, glm::vec3 b) { return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z); }

const glm::mat4 kIdentity(1.0f);

void cache_case() {
  DrawFixture fx;
  const draw::ShapeStyle style;
  EXPECT("a fresh module has no cached meshes", draw::primitive_cache_count() == 0);
  draw::sphere(fx.ctx, kIdentity, 1.0f, 16, 8, style);
  draw::sphere(fx.ctx, kIdentity, 3.0f, 16, 8, style);
  EXPECT("one sphere at two radii shares one entry", draw::primitive_cache_count() == 1);
  draw::sphere(fx.ctx, kIdentity, 1.0f, 16, 9, style);
  EXPECT("rings 9 makes a second entry", draw::primitive_cache_count() == 2);
  draw::torus(fx.ctx, kIdentity, 2.0f, 0.5f, 12, 8, style);
  draw::torus(fx.ctx, kIdentity, 4.0f, 1.0f, 12, 8, style);
  EXPECT("tori of ratio 0.25 share an entry", draw::primitive_cache_count() == 3);
  draw::tube(fx.ctx, kIdentity, 1.0f, 0.12344f, 1.0f, 8, style);
  draw::tube(fx.ctx, kIdentity, 1.0f, 0.12346f, 1.0f, 8, style);
  draw::tube(fx.ctx, kIdentity, 1.0f, 0.12341f, 1.0f, 8, style);
  EXPECT("ratios 0.12344 and 0.12346 fall on 0.1234 and 0.1235; 0.12341 on 0.1234",
         draw::primitive_cache_count() == 5);
  draw::cylinder(fx.ctx, kIdentity, 1, 1, 8, style);
  draw::prism(fx.ctx, kIdentity, 1, 1, 8, style);
  EXPECT("shapes of equal parameters keep apart by their tags", draw::primitive_cache_count() == 7);

  draw::shutdown();
  EXPECT("no module, no entries", draw::primitive_cache_count() == 0);
  draw::init();
  const draw::Context ctx = draw::create_custom(fx.set, draw::test::kDrawBasis, draw::test::kDrawBasis, 0);
  for (i32 s = 0; s < (i32)draw::kPrimitiveCacheMax; ++s) draw::disk(ctx, kIdentity, 1, 3 + s, style);
  draw::disk(ctx, kIdentity, 1, 3, style);  // the oldest, used again
  const u64 builds = draw::internal::primitive_cache_builds();
  draw::disk(ctx, kIdentity, 1, 5000, style);
  EXPECT("past its bound the cache stays at its size", draw::primitive_cache_count() == draw::kPrimitiveCacheMax);
  draw::disk(ctx, kIdentity, 1, 3, style);
  EXPECT("the entry used last is kept", draw::internal::primitive_cache_builds() == builds + 1);
  draw::disk(ctx, kIdentity, 1, 4, style);
  EXPECT("the least recently used entry went first", draw::internal::primitive_cache_builds() == builds + 2);

  // The index count follows evictions: 300 disks drawn in turn, 24 times (more than the cache
  // holds, so each draw builds, some 19 million indices over all), never 256 meshes' worth
  // passing the index bound at once, so only the entry bound drops entries.
  draw::shutdown();
  draw::init();
  for (i32 round = 0; round < 24; ++round)
    for (i32 s = 0; s < 300; ++s) draw::disk(0, kIdentity, 1, 725 + s, style);
  EXPECT("a cache built over and over keeps its entries below the index bound",
         draw::primitive_cache_count() == draw::kPrimitiveCacheMax &&
             draw::internal::primitive_cache_builds() == 24 * 300);
}

// Each shape's mesh key, one input at a time: a changed segment count or ratio builds a new
// mesh of other vertices; a changed size alone (applied as a scale) reuses the entry.
void cache_key_inputs() {
  using Draw = void (*)(draw::Context, const draw::ShapeStyle&);
  struct Row {
    const char* what;
    Draw base, changed;
    bool new_mesh;
  };
  static const Row rows[] = {
      {"box: its sizes", [](draw::Context c, const draw::ShapeStyle& s) { draw::box(c, kIdentity, 1, 2, 3, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::box(c, kIdentity, 4, 5, 6, s); }, false},
      {"sphere: segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::sphere(c, kIdentity, 1, 16, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::sphere(c, kIdentity, 1, 17, 8, s); }, true},
      {"sphere: rings", [](draw::Context c, const draw::ShapeStyle& s) { draw::sphere(c, kIdentity, 1, 16, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::sphere(c, kIdentity, 1, 16, 9, s); }, true},
      {"sphere: radius", [](draw::Context c, const draw::ShapeStyle& s) { draw::sphere(c, kIdentity, 1, 16, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::sphere(c, kIdentity, 2, 16, 8, s); }, false},
      {"plane: first count", [](draw::Context c, const draw::ShapeStyle& s) { draw::plane(c, kIdentity, 2, 3, 2, 3, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::plane(c, kIdentity, 2, 3, 4, 3, s); }, true},
      {"plane: second count", [](draw::Context c, const draw::ShapeStyle& s) { draw::plane(c, kIdentity, 2, 3, 2, 3, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::plane(c, kIdentity, 2, 3, 2, 5, s); }, true},
      {"plane: counts swapped", [](draw::Context c, const draw::ShapeStyle& s) { draw::plane(c, kIdentity, 2, 3, 2, 3, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::plane(c, kIdentity, 2, 3, 3, 2, s); }, true},
      {"plane: its sizes", [](draw::Context c, const draw::ShapeStyle& s) { draw::plane(c, kIdentity, 2, 3, 2, 3, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::plane(c, kIdentity, 5, 7, 2, 3, s); }, false},
      {"cylinder: segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::cylinder(c, kIdentity, 1, 2, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::cylinder(c, kIdentity, 1, 2, 9, s); }, true},
      {"cylinder: radius and height", [](draw::Context c, const draw::ShapeStyle& s) { draw::cylinder(c, kIdentity, 1, 2, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::cylinder(c, kIdentity, 3, 5, 8, s); }, false},
      {"cone: segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::cone(c, kIdentity, 1, 2, 8, s, 0); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::cone(c, kIdentity, 1, 2, 10, s, 0); }, true},
      {"cone: anchor", [](draw::Context c, const draw::ShapeStyle& s) { draw::cone(c, kIdentity, 1, 2, 8, s, 0); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::cone(c, kIdentity, 1, 2, 8, s, 1); }, false},
      {"disk: segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::disk(c, kIdentity, 1, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::disk(c, kIdentity, 1, 11, s); }, true},
      {"torus: ring segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 2, 0.5f, 12, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 2, 0.5f, 13, 8, s); }, true},
      {"torus: tube segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 2, 0.5f, 12, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 2, 0.5f, 12, 7, s); }, true},
      {"torus: segments swapped", [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 2, 0.5f, 12, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 2, 0.5f, 8, 12, s); }, true},
      {"torus: tube ratio", [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 2, 0.5f, 12, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 2, 0.7f, 12, 8, s); }, true},
      {"torus: both radii in one ratio", [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 2, 0.5f, 12, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::torus(c, kIdentity, 6, 1.5f, 12, 8, s); }, false},
      {"tube: segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::tube(c, kIdentity, 1, 0.5f, 2, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::tube(c, kIdentity, 1, 0.5f, 2, 9, s); }, true},
      {"tube: inner ratio", [](draw::Context c, const draw::ShapeStyle& s) { draw::tube(c, kIdentity, 1, 0.5f, 2, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::tube(c, kIdentity, 1, 0.25f, 2, 8, s); }, true},
      {"tube: height", [](draw::Context c, const draw::ShapeStyle& s) { draw::tube(c, kIdentity, 1, 0.5f, 2, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::tube(c, kIdentity, 1, 0.5f, 7, 8, s); }, false},
      {"icosphere: subdivisions", [](draw::Context c, const draw::ShapeStyle& s) { draw::icosphere(c, kIdentity, 1, 1, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::icosphere(c, kIdentity, 1, 2, s); }, true},
      {"icosphere: radius", [](draw::Context c, const draw::ShapeStyle& s) { draw::icosphere(c, kIdentity, 1, 1, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::icosphere(c, kIdentity, 3, 1, s); }, false},
      {"capsule: segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 1, 3, 8, 4, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 1, 3, 9, 4, s); }, true},
      {"capsule: rings", [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 1, 3, 8, 4, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 1, 3, 8, 5, s); }, true},
      {"capsule: height ratio", [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 1, 3, 8, 4, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 1, 2, 8, 4, s); }, true},
      // 0.5 and 2 differ only in their exponent byte.
      {"capsule: height ratio 0.5 against 2", [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 1, 0.5f, 8, 4, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 1, 2, 8, 4, s); }, true},
      {"capsule: both sizes in one ratio", [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 1, 3, 8, 4, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 2, 6, 8, 4, s); }, false},
      {"arrow: segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.3f, 0.8f, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.3f, 0.8f, 9, s); }, true},
      {"arrow: shaft radius", [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.3f, 0.8f, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.2f, 0.3f, 0.8f, 8, s); }, true},
      {"arrow: head radius", [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.3f, 0.8f, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.4f, 0.8f, 8, s); }, true},
      {"arrow: head length", [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.3f, 0.8f, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.3f, 1.2f, 8, s); }, true},
      {"arrow: head radius and length swapped", [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.3f, 0.8f, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.8f, 0.3f, 8, s); }, true},
      {"arrow: every length in one ratio", [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.3f, 0.8f, 8, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 8, 0.2f, 0.6f, 1.6f, 8, s); }, false},
      {"hemisphere: segments", [](draw::Context c, const draw::ShapeStyle& s) { draw::hemisphere(c, kIdentity, 1, 8, 4, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::hemisphere(c, kIdentity, 1, 9, 4, s); }, true},
      {"hemisphere: rings", [](draw::Context c, const draw::ShapeStyle& s) { draw::hemisphere(c, kIdentity, 1, 8, 4, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::hemisphere(c, kIdentity, 1, 8, 5, s); }, true},
      {"hemisphere: radius", [](draw::Context c, const draw::ShapeStyle& s) { draw::hemisphere(c, kIdentity, 1, 8, 4, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::hemisphere(c, kIdentity, 2, 8, 4, s); }, false},
      {"prism: sides", [](draw::Context c, const draw::ShapeStyle& s) { draw::prism(c, kIdentity, 1, 2, 5, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::prism(c, kIdentity, 1, 2, 6, s); }, true},
      {"prism: radius and height", [](draw::Context c, const draw::ShapeStyle& s) { draw::prism(c, kIdentity, 1, 2, 5, s); },
       [](draw::Context c, const draw::ShapeStyle& s) { draw::prism(c, kIdentity, 3, 4, 5, s); }, false},
  };
  const draw::ShapeStyle style;
  for (const Row& r : rows) {
    DrawFixture fx;
    r.base(fx.ctx, style);
    const u64 builds = draw::internal::primitive_cache_builds(), first = fx.solid_verts();
    std::vector<glm::vec4> before;
    for (u64 v = 0; v < first; ++v) before.push_back(fx.solid(fx.data().solid_pos, v));
    r.changed(fx.ctx, style);
    const u64 second = fx.solid_verts() - first;
    bool other = second != first;
    for (u64 v = 0; !other && v < first; ++v) other = fx.solid(fx.data().solid_pos, first + v) != before[v];
    const u64 built = draw::internal::primitive_cache_builds() - builds;
    EXPECT(std::string(r.what) + (r.new_mesh ? ": a new mesh of other vertices" : ": the same entry, drawn again"),
           r.new_mesh ? built == 1 && other : built == 0 && second == first);
  }
}

// The unit meshes drawn at their sizes: the largest distance from the axis and the span along
// it, against the sizes given (a unit mesh built at another size shows here, not in the key).
void shape_extents() {
  using Draw = void (*)(draw::Context, const draw::ShapeStyle&);
  struct Row {
    const char* what;
    Draw draw;
    f32 radial, low, high, base;  // from the Y axis; the lowest and highest y; from the axis at the lowest y
  };
  static const Row rows[] = {
      {"cone of radius 2, height 3, centred",
       [](draw::Context c, const draw::ShapeStyle& s) { draw::cone(c, kIdentity, 2, 3, 16, s, 0); }, 2, -1.5f, 1.5f, 2},
      {"capsule of radius 0.5 and height 3",
       [](draw::Context c, const draw::ShapeStyle& s) { draw::capsule(c, kIdentity, 0.5f, 3, 16, 4, s); }, 0.5f, -2, 2, 0},
      {"cylinder of radius 1.5, height 4",
       [](draw::Context c, const draw::ShapeStyle& s) { draw::cylinder(c, kIdentity, 1.5f, 4, 16, s); }, 1.5f, -2, 2, 1.5f},
      {"sphere of radius 2.5", [](draw::Context c, const draw::ShapeStyle& s) { draw::sphere(c, kIdentity, 2.5f, 16, 8, s); },
       2.5f, -2.5f, 2.5f, 0},
      // The shaft from 0 to the length, the head past it: its radius the widest, the shaft's at the foot.
      {"arrow 4 long, shaft radius 0.1, head radius 0.3 and length 0.8",
       [](draw::Context c, const draw::ShapeStyle& s) { draw::arrow(c, kIdentity, 4, 0.1f, 0.3f, 0.8f, 16, s); }, 0.3f, 0,
       4.8f, 0.1f},
  };
  const draw::ShapeStyle style;
  for (const Row& r : rows) {
    DrawFixture fx;
    r.draw(fx.ctx, style);
    f32 radial = 0, low = 1e9f, high = -1e9f, base = 0;
    for (u64 v = 0; v < fx.solid_verts(); ++v) {
      const glm::vec4 p = fx.solid(fx.data().solid_pos, v);
      radial = std::max(radial, std::sqrt(p.x * p.x + p.z * p.z));
      low = std::min(low, p.y), high = std::max(high, p.y);
    }
    for (u64 v = 0; v < fx.solid_verts(); ++v) {
      const glm::vec4 p = fx.solid(fx.data().solid_pos, v);
      if (near(p.y, low, 1e-4f)) base = std::max(base, std::sqrt(p.x * p.x + p.z * p.z));
    }
    EXPECT(std::string(r.what) + ": reaches its radius, spans its height and its foot's radius",
           fx.solid_verts() > 0 && near(radial, r.radial, 1e-3f) && near(low, r.low, 1e-3f) && near(high, r.high, 1e-3f) &&
               near(base, r.base, 1e-3f));
  }
  // A plane 2 wide and 3 deep, of counts 2 and 3: the first count cuts its first tangent (+z),
  // the second its second (-x), each axis by its own count.
  {
    DrawFixture fx;
    draw::plane(fx.ctx, kIdentity, 2, 3, 2, 3, style);
    glm::vec2 lo(1e9f), hi(-1e9f);
    std::vector<f32> xs, zs;
    auto add = [](std::vector<f32>& to, f32 v) {
      for (f32 w : to)
        if (near(w, v, 1e-4f)) return;
      to.push_back(v);
    };
    for (u64 v = 0; v < fx.solid_verts(); ++v) {
      const glm::vec4 p = fx.solid(fx.data().solid_pos, v);
      lo = glm::min(lo, glm::vec2(p.x, p.z)), hi = glm::max(hi, glm::vec2(p.x, p.z));
      add(xs, p.x), add(zs, p.z);
    }
    EXPECT("a plane 2 wide and 3 deep spans 2 along x and 3 along z",
           fx.solid_verts() > 0 && near(hi.x - lo.x, 2, 1e-4f) && near(hi.y - lo.y, 3, 1e-4f));
    EXPECT("... cut into 2 cells along z and 3 along x (" + std::to_string(zs.size()) + " and " + std::to_string(xs.size()) +
               " lines)",
           zs.size() == 3 && xs.size() == 4);
  }
  // A torus of 12 ring and 8 tube segments: 12 angles about its axis, 8 around its tube.
  {
    DrawFixture fx;
    draw::torus(fx.ctx, kIdentity, 2, 0.5f, 12, 8, style);
    std::vector<f32> around;
    for (u64 v = 0; v < fx.solid_verts(); ++v) {
      const glm::vec4 p = fx.solid(fx.data().solid_pos, v);
      f32 a = std::atan2(p.z, p.x);
      if (a < -3.14159f) a += 6.2831853f;
      bool seen = false;
      for (f32 w : around) seen = seen || near(w, a, 1e-3f) || near(std::fabs(w - a), 6.2831853f, 1e-3f);
      if (!seen) around.push_back(a);
    }
    EXPECT("a torus of 12 ring segments has 12 angles about its axis (" + std::to_string(around.size()) + ")",
           around.size() == 12);
  }
}

void lighting_case() {
  DrawFixture fx;
  const draw::ShapeStyle style;
  draw::plane(fx.ctx, kIdentity, 2, 2, 1, 1, style);
  const f32 up = 0.25f + 0.5f + 0.35f * 0.894427f;
  bool lit = fx.solid_verts() == 6;
  for (u64 v = 0; v < fx.solid_verts(); ++v) lit = lit && near(fx.solid(fx.data().solid_color, v).x, up, 1e-5f);
  EXPECT("a face pointing up is lit 1.063 (not clamped)", lit && near(up, 1.0630f, 1e-4f));
  fx.clear();
  draw::plane(fx.ctx, glm::rotate(kIdentity, glm::pi<f32>(), {1, 0, 0}), 2, 2, 1, 1, style);
  EXPECT("a face pointing down is lit 0.25", near(fx.solid(fx.data().solid_color, 0).x, 0.25f, 1e-5f));
  fx.clear();
  draw::ShapeStyle tinted = style;
  tinted.color = {1, 0.5f, 0, 0.5f};
  draw::plane(fx.ctx, glm::scale(kIdentity, {1, 0, 1}), 2, 2, 1, 1, tinted);
  const glm::vec4 c = fx.solid(fx.data().solid_color, 0);
  EXPECT("a singular matrix keeps the normals and the alpha passes unchanged",
         near(c.x, up, 1e-5f) && near(c.y, up * 0.5f, 1e-5f) && c.w == 0.5f);
  fx.clear();
  draw::box(fx.ctx, glm::translate(kIdentity, {0, 0, 7}), 1, 2, 3, style);
  bool inside = fx.solid_verts() == 36;
  for (u64 v = 0; v < fx.solid_verts(); ++v) {
    const glm::vec4 p = fx.solid(fx.data().solid_pos, v);
    inside = inside && near(std::fabs(p.x), 0.5f) && near(std::fabs(p.y), 1.0f) && std::fabs(p.z - 7) <= 1.5001f &&
             p.w == 1.0f;
  }
  EXPECT("a box is scaled by its size, unrolled, and batched at its translation's depth",
         inside && fx.data().batches.count == 1 && fx.data().batches[0].depth == 7.0f);
}

// Two shapes in one context: each stream grows by four floats a vertex, the second run starts
// where the first ends, and the custom stream holds each corner's texture coordinates, then 0, 0
// (over a cleared frame's custom values of 0.5, left in the streams' storage).
void streams_case() {
  DrawFixture fx;
  const draw::ShapeStyle style;
  for (i32 k = 0; k < 8; ++k)
    draw::quad(fx.ctx, 0, 0, 0, 1, 1, 0, glm::vec4(1), nullptr,
               [](glm::vec4& out, void*, f32, f32, f32) { out = glm::vec4(0.5f); });
  fx.clear();
  draw::box(fx.ctx, glm::translate(kIdentity, {0, 0, 2}), 1, 2, 3, style);
  draw::plane(fx.ctx, glm::translate(kIdentity, {1, 0, 5}), 2, 3, 2, 1, style);
  vn::Allocator* a = vn::default_allocator();
  geometry::PrimitiveMesh box(a), plane(a);
  geometry::box(1, 1, 1, box);
  geometry::plane(1, 1, 2, 1, {0, 1, 0}, plane);
  const u64 nb = box.indices.count, np = plane.indices.count, floats = 4 * (nb + np);
  const auto& d = fx.data();
  EXPECT("each stream holds four floats a vertex of both shapes",
         nb == 36 && np == 12 && d.solid_pos.count == floats && d.solid_color.count == floats &&
             d.solid_custom.count == floats);
  EXPECT("the plane's run starts after the box's, at its own depth",
         d.batches.count == 2 && d.batches[0].first == 0 && d.batches[0].count == nb && d.batches[1].first == nb &&
             d.batches[1].count == np && d.batches[1].depth == 5.0f);
  bool uv = d.solid_custom.count == floats;
  for (u64 i = 0; uv && i < nb + np; ++i) {
    const glm::vec4 t = i < nb ? box.uv[box.indices[i]] : plane.uv[plane.indices[i - nb]];
    uv = fx.solid(d.solid_custom, i) == glm::vec4(t.x, t.y, 0, 0);
  }
  EXPECT("the custom stream holds each vertex's texture coordinates", uv);
}

void anchors_case() {
  DrawFixture fx;
  const draw::ShapeStyle style;
  struct Anchor {
    i32 anchor;
    f32 apex_y, base_y;
  };
  const Anchor table[] = {{0, 1, -1}, {1, 0, 2}, {2, 2, 0}};
  for (const Anchor& a : table) {
    fx.clear();
    draw::cone(fx.ctx, kIdentity, 0.5f, 2, 8, style, a.anchor);
    // The apex is the only point on the axis; the base rim lies at radius 0.5.
    bool ok = fx.solid_verts() > 0;
    bool saw_apex = false;
    for (u64 v = 0; v < fx.solid_verts(); ++v) {
      const glm::vec4 p = fx.solid(fx.data().solid_pos, v);
      const f32 r = std::sqrt(p.x * p.x + p.z * p.z);
      if (near(r, 0.5f)) ok = ok && near(p.y, a.base_y);
      if (r < 1e-5f && !near(p.y, a.base_y)) {
        saw_apex = true;
        ok = ok && near(p.y, a.apex_y);
      }
    }
    EXPECT("cone anchor " + std::to_string(a.anchor) + " puts the apex and base where it says", ok && saw_apex);
  }

  struct Facing {
    glm::vec4 facing;
    glm::vec3 y_to, z_to;
  };
  const Facing facings[] = {
      {{0, -1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
      {{0, 0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{1, 0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 3, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 1, 0, 90}, {0, 1, 0}, {1, 0, 0}},
  };
  for (const Facing& f : facings) {
    const glm::mat4 r = draw::facing_rotation(f.facing);
    EXPECT("facing (" + std::to_string(f.facing.x) + ", " + std::to_string(f.facing.y) + ", " +
               std::to_string(f.facing.z) + ", roll " + std::to_string(f.facing.w) + ") turns +Y and +Z",
           near3(glm::vec3(r * glm::vec4(0, 1, 0, 0)), f.y_to) && near3(glm::vec3(r * glm::vec4(0, 0, 1, 0)), f.z_to));
  }
}

void wireframe_case() {
  DrawFixture fx;
  draw::ShapeStyle style;
  style.wireframe = true;
  style.color = {0, 1, 1, 1};
  draw::box(fx.ctx, kIdentity, 1, 1, 1, style);
  EXPECT("a wireframe box draws 30 lines (four sides and a diagonal a face) in the shape's colour",
         fx.line_verts() == 30 * 12 && fx.line_indices() == 30 * 12 && fx.solid_verts() == 0 &&
             fx.line(3, 0) == style.color && fx.line(1, 0).w == style.wire_thickness);
  {
    // Each line joins two corners of one face (a line's two points are its vertices 0 and 6): the
    // 12 sides twice each (once for each face that holds it) and one diagonal in each of the six
    // faces, never two corners a body diagonal or a face apart.
    std::map<std::tuple<f32, f32, f32, f32, f32, f32>, int> sides;
    std::set<std::pair<int, f32>> diagonal_faces;
    bool corners = true;
    for (u64 l = 0; l < 30; ++l) {
      glm::vec3 a = glm::vec3(fx.line(0, 12 * l)), b = glm::vec3(fx.line(0, 12 * l + 6));
      if (std::make_tuple(b.x, b.y, b.z) < std::make_tuple(a.x, a.y, a.z)) std::swap(a, b);
      int apart = 0, shared = -1;
      for (int k = 0; k < 3; ++k) {
        corners = corners && std::fabs(a[k]) == 0.5f && std::fabs(b[k]) == 0.5f;
        if (a[k] != b[k]) ++apart;
        else shared = k;
      }
      if (apart == 1) ++sides[{a.x, a.y, a.z, b.x, b.y, b.z}];
      else if (apart == 2) diagonal_faces.insert({shared, a[shared]});
      else corners = false;
    }
    bool twice = sides.size() == 12;
    for (const auto& [side, n] : sides) twice = twice && n == 2;
    EXPECT("a wireframe box's lines: each of its 12 sides twice, one diagonal in each of its 6 faces",
           corners && twice && diagonal_faces.size() == 6);
  }
  const u64 builds = draw::internal::primitive_cache_builds();
  draw::box(fx.ctx, glm::translate(kIdentity, {5, 0, 0}), 2, 2, 2, style);
  EXPECT("a second wireframe draw reuses the mesh and its edges",
         draw::internal::primitive_cache_builds() == builds && fx.line_verts() == 2 * 30 * 12 &&
             std::fabs(fx.line(0, 30 * 12).x - 5) == 1.0f);
  draw::box(0, kIdentity, 1, 1, 1, style);
  EXPECT("a dead context draws nothing", fx.line_verts() == 2 * 30 * 12);
}

void register_draw_solids_tests() {
  vorn::test::register_test("draw.solids", "the mesh cache", cache_case);
  vorn::test::register_test("draw.solids", "each shape's mesh key, one input at a time", cache_key_inputs);
  vorn::test::register_test("draw.solids", "each shape drawn at its sizes", shape_extents);
  vorn::test::register_test("draw.solids", "lighting, scale and depth", lighting_case);
  vorn::test::register_test("draw.solids", "two shapes: streams, runs and texture coordinates", streams_case);
  vorn::test::register_test("draw.solids", "cone anchors and facing rotations", anchors_case);
  vorn::test::register_test("draw.solids", "wireframes", wireframe_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_draw_solids_tests);

}}  // namespace VORN_UNIT
