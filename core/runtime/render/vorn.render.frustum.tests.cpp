// Suite "render.frustum": the frustum table in the renderer (handles, fresh zero planes,
// set-matrix), plane extraction against the clip-space test of the same matrix, the box,
// masked-box, oriented-box and point tests, and the BVH's frustum queries over it.

#include <cmath>
#include <string>

#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/shapes/vorn.bvh.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.frustum");

using namespace vorn;
using namespace vorn::render;

namespace {


// world-to-clip of a camera at the origin looking down -z (16:9, near 0.1, far 100).
float4x4 camera_60() {
  float4x4 m;
  make_perspective(m, 60.0f, 16.0f / 9.0f, 0.1f, 100.0f);
  return m;
}

float4x4 multiply(const float4x4& a, const float4x4& b) {
  float4x4 out;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      out.m[c][r] = 0;
      for (int k = 0; k < 4; ++k) out.m[c][r] += a.m[k][r] * b.m[c][k];
    }
  return out;
}

bool inside_planes(const FrustumPlanes& p, const float3& x) {
  for (const auto& pl : p.planes)
    if (pl[0] * x.x + pl[1] * x.y + pl[2] * x.z + pl[3] < 0) return false;
  return true;
}

// Smallest distance of x to any plane (how close the answer is to the edge).
float edge_distance(const FrustumPlanes& p, const float3& x) {
  float d = 1e30f;
  for (const auto& pl : p.planes) d = std::min(d, std::fabs(pl[0] * x.x + pl[1] * x.y + pl[2] * x.z + pl[3]));
  return d;
}

bool inside_clip(const float4x4& m, const float3& x) {
  double v[4];
  for (int r = 0; r < 4; ++r) v[r] = (double)m.m[0][r] * x.x + (double)m.m[1][r] * x.y + (double)m.m[2][r] * x.z + m.m[3][r];
  double w = v[3];
  return w > 0 && -w <= v[0] && v[0] <= w && -w <= v[1] && v[1] <= w && 0 <= v[2] && v[2] <= w;
}

void table() {
  render::test::RecordingRenderer fixture(false);
  i32 before = frustum_count();
  Frustum f = frustum_create();
  const FrustumPlanes* p = frustum_get(f);
  bool zero = p != nullptr;
  for (int i = 0; zero && i < 6; ++i)
    for (int k = 0; k < 4; ++k) zero = zero && p->planes[i][k] == 0.0f;
  EXPECT("create gives a valid handle with six zero planes", f != 0 && frustum_valid(f) && zero && frustum_count() == before + 1);
  EXPECT("a fresh frustum culls nothing", frustum_test_aabb(float3(1e6f), float3(1e6f + 1), *p));
  frustum_set_matrix(f, camera_60());
  FrustumPlanes direct;
  frustum_planes_from_matrix(direct, camera_60());
  EXPECT("set_matrix stores the planes of the matrix", memcmp(frustum_get(f), &direct, sizeof(direct)) == 0);
  Frustum g = frustum_create();
  frustum_destroy(f);
  EXPECT("a destroyed handle is no longer valid and has no planes", !frustum_valid(f) && frustum_get(f) == nullptr);
  EXPECT("the other frustum stays", frustum_valid(g) && frustum_count() == before + 1);
  frustum_destroy(f);  // twice: nothing happens
  frustum_set_matrix(f, camera_60());
  EXPECT("handle 0 and stale handles do nothing",
          !frustum_valid(0) && frustum_get(0) == nullptr && frustum_count() == before + 1);
  frustum_destroy(g);
  EXPECT("the table is empty again", frustum_count() == before);
}

void no_renderer() {
  Renderer* saved = current();
  set_current(nullptr);
  Frustum f = frustum_create();
  EXPECT("without a renderer there is no table", f == 0 && !frustum_valid(1) && frustum_count() == 0);
  set_current(saved);
}

void extraction() {
  FrustumPlanes p;
  frustum_planes_from_matrix(p, camera_60());
  struct Point {
    const char* description;
    float3 at;
    bool inside;
  };
  const Point points[] = {
      {"60 degree camera: a point ahead is inside", float3(0, 0, -10), true},
      {"60 degree camera: a point behind the camera is outside", float3(0, 0, 10), false},
      {"60 degree camera: a point far to the side is outside", float3(500, 0, -10), false},
      {"60 degree camera: a point beyond the far plane is outside", float3(0, 0, -200), false},
      {"60 degree camera: a point before the near plane is outside", float3(0, 0, -0.05f), false},
  };
  for (const Point& pt : points)
    vorn::test::check("render.frustum", pt.description, "inside(planes, point) == expected",
                      inside_planes(p, pt.at) == pt.inside, __FILE__, __LINE__);
  float4x4 ortho;
  make_ortho(ortho, -100, 100, -100, 100, 0.1f, 100);
  FrustumPlanes o;
  frustum_planes_from_matrix(o, ortho);
  EXPECT("orthographic frustum keeps (90, 0, -10) and rejects (150, 0, -10)",
          inside_planes(o, float3(90, 0, -10)) && !inside_planes(o, float3(150, 0, -10)));

  // Normalised planes measure world distances.
  const float* near_plane = p.planes[kPlaneNear];
  EXPECT("planes are normalised: the near plane gives the distance past z = -0.1",
          std::fabs(near_plane[0] * 0 + near_plane[1] * 0 + near_plane[2] * -10 + near_plane[3] - 9.9f) < 1e-3f &&
              std::fabs(std::sqrt(p.planes[kPlaneLeft][0] * p.planes[kPlaneLeft][0] +
                                  p.planes[kPlaneLeft][1] * p.planes[kPlaneLeft][1] +
                                  p.planes[kPlaneLeft][2] * p.planes[kPlaneLeft][2]) -
                        1.0f) < 1e-5f);
  float4x4 zero{};
  FrustumPlanes z;
  frustum_planes_from_matrix(z, zero);
  bool unnormalised = true;
  for (auto& pl : z.planes)
    for (float v : pl) unnormalised = unnormalised && v == 0.0f;
  EXPECT("a degenerate plane is stored as it is", unnormalised);

  // Planes agree with the clip-space test over a grid, for three matrices.
  float4x4 view{};  // turned a quarter about y and moved
  view.m[0][0] = 0, view.m[2][0] = 1, view.m[1][1] = 1, view.m[0][2] = -1, view.m[2][2] = 0;
  view.m[3][0] = 3, view.m[3][1] = -2, view.m[3][2] = -5, view.m[3][3] = 1;
  const float4x4 matrices[] = {camera_60(), ortho, multiply(camera_60(), view)};
  const char* names[] = {"perspective", "orthographic", "perspective x view"};
  for (int k = 0; k < 3; ++k) {
    FrustumPlanes planes;
    frustum_planes_from_matrix(planes, matrices[k]);
    int disagree = 0, inside = 0, tested = 0;
    for (float x = -150; x <= 150; x += 7.3f)
      for (float y = -120; y <= 120; y += 9.1f)
        for (float zz = -160; zz <= 40; zz += 3.7f) {
          float3 pt(x, y, zz);
          if (edge_distance(planes, pt) < 1e-3f) continue;  // too near an edge to call
          tested += 1;
          bool a = inside_planes(planes, pt), b = inside_clip(matrices[k], pt);
          inside += a ? 1 : 0;
          disagree += a != b ? 1 : 0;
        }
    vorn::test::check("render.frustum", (std::string(names[k]) + ": planes agree with the clip-space test").c_str(),
                      "disagree == 0 over the grid", disagree == 0 && inside > 10 && inside < tested, __FILE__, __LINE__);
  }
}

void box_tests() {
  FrustumPlanes p;
  frustum_planes_from_matrix(p, camera_60());
  struct Box {
    const char* description;
    float3 min, max;
    bool pass;
  };
  const Box boxes[] = {
      {"a box ahead passes", float3(-1, -1, -11), float3(1, 1, -9), true},
      {"a box behind the camera fails", float3(-1, -1, 5), float3(1, 1, 9), false},
      {"a box across the far plane passes", float3(-1, -1, -150), float3(1, 1, -50), true},
      {"a box beyond the far plane fails", float3(-1, -1, -300), float3(1, 1, -101), false},
      {"a box across the left plane passes", float3(-30, -1, -11), float3(-5, 1, -9), true},
  };
  for (const Box& b : boxes)
    vorn::test::check("render.frustum", b.description, "frustum_test_aabb(min, max, planes) == expected",
                      frustum_test_aabb(b.min, b.max, p) == b.pass, __FILE__, __LINE__);

  // An axis plane through the origin: a box touching it exactly (value 0) is inside.
  FrustumPlanes half{};
  for (auto& pl : half.planes) pl[3] = 1;  // planes that hold everything
  half.planes[kPlaneLeft][0] = 1, half.planes[kPlaneLeft][3] = 0;  // x >= 0
  EXPECT("a box touching a plane from the inside passes", frustum_test_aabb(float3(-1, 0, 0), float3(0, 1, 1), half));
  EXPECT("one just behind it fails", !frustum_test_aabb(float3(-1, 0, 0), float3(-1e-4f, 1, 1), half));

  // The masked test narrows the mask.
  int mask = kFrustumAllPlanes;
  EXPECT("masked: a box wholly inside passes with mask 0",
          frustum_test_aabb_masked(p, float3(-0.5f, -0.5f, -10.5f), float3(0.5f, 0.5f, -9.5f), mask) && mask == 0);
  // At z = -10 the left plane is at x = -10.26.
  mask = kFrustumAllPlanes;
  bool crossing = frustum_test_aabb_masked(p, float3(-11, -0.5f, -10.5f), float3(-9.5f, 0.5f, -9.5f), mask);
  EXPECT("masked: a box crossing the left plane keeps only bit 0", crossing && mask == 1);
  mask = kFrustumAllPlanes;
  EXPECT("masked: a box outside fails", !frustum_test_aabb_masked(p, float3(-1, -1, 5), float3(1, 1, 9), mask));
  mask = 0;
  EXPECT("masked: mask 0 passes at once", frustum_test_aabb_masked(p, float3(-1, -1, 5), float3(1, 1, 9), mask));
  mask = kFrustumAllPlanes & ~(1 << kPlaneNear);
  EXPECT("masked: planes left out of the mask are not tested",
          frustum_test_aabb_masked(p, float3(-0.01f, -0.01f, -0.09f), float3(0.01f, 0.01f, -0.06f), mask));

  // Oriented boxes and points.
  float4x4 world{};
  world.m[0][0] = world.m[1][1] = world.m[2][2] = world.m[3][3] = 1;
  world.m[3][2] = -20;
  EXPECT("an oriented box moved in front passes", frustum_test_obb(float3(0), float3(1), world, p, kFrustumAllPlanes));
  world.m[3][2] = 20;
  EXPECT("moved behind the camera it fails", !frustum_test_obb(float3(0), float3(1), world, p, kFrustumAllPlanes));
  EXPECT("unless every plane that rejects it is out of the mask",
          frustum_test_obb(float3(0), float3(1), world, p, 1 << kPlaneFar));
  float3 corners[8];
  for (int k = 0; k < 8; ++k) corners[k] = float3(k & 1 ? 1 : -1, k & 2 ? 1 : -1, (k & 4 ? -1 : 1) - 20);
  EXPECT("eight points ahead pass", frustum_test_points(p, corners));
  for (float3& c : corners) c.z += 500;
  EXPECT("eight points behind fail", !frustum_test_points(p, corners));
}

// The BVH's frustum queries read the renderer's table.
void bvh_frustum_queries() {
  bvh::test::ModuleScope module;
  render::test::RecordingRenderer fixture(false);
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<bvh::Hit> hits(&arena, 8);
  bvh::Bvh b = bvh::create();
  const float xs[] = {-3, 0, 30};
  for (int i = 0; i < 3; ++i) {
    float3 mn, mx;
    bvh::test::unit_at(float3(xs[i], 0, -10), mn, mx);
    bvh::add(b, mn, mx, (u64)i + 1, i == 1 ? 0x2u : 0xffffu);
  }
  Frustum f = frustum_create();
  EXPECT("a fresh frustum lets every entry through", bvh::query_frustum(b, f, hits) == 3);
  frustum_set_matrix(f, camera_60());
  vn::array::resize(hits, 0);
  i32 n = bvh::query_frustum(b, f, hits);
  bool ids = n == 2 && ((hits[0].id == 1 && hits[1].id == 2) || (hits[0].id == 2 && hits[1].id == 1));
  EXPECT("query_frustum finds the entries in view", ids);
  EXPECT("a frustum hit reports the box centre, distance 0 and no normal",
          n >= 1 && hits[0].distance == 0 && hits[0].normal == float3(0) && hits[0].point.z == -10);
  vn::array::resize(hits, 0);
  EXPECT("query_frustum honours the mask", bvh::query_frustum(b, f, hits, 0x1) == 1 && hits[0].id == 1);
  EXPECT("any_frustum sees them", bvh::any_frustum(b, f, 0xffff) && !bvh::any_frustum(b, f, 0x10000));
  frustum_destroy(f);
  vn::array::resize(hits, 0);
  EXPECT("a destroyed frustum finds nothing", bvh::query_frustum(b, f, hits) == 0 && !bvh::any_frustum(b, f, 0xffff));
  bvh::destroy(b);
}

}  // namespace

static void register_frustum() {
  vorn::test::register_test("render.frustum", "table", table);
  vorn::test::register_test("render.frustum", "no renderer", no_renderer);
  vorn::test::register_test("render.frustum", "extraction", extraction);
  vorn::test::register_test("render.frustum", "box tests", box_tests);
  vorn::test::register_test("render.frustum", "bvh queries", bvh_frustum_queries);
}
VORN_TEST_REGISTRAR(register_frustum);

}}  // namespace VORN_UNIT
