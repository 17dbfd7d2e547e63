// Geometry kit: alpha_mask of a 2048² RGBA image (target: at least 1 GB/s) and dilate with
// radius 4 (target: under 10 ms), beside OpenCV's threshold and dilate; trace_contours of a
// 1024² sprite mask (target: under 50 ms) beside OpenCV's findContours; triangulate_holes of a
// 1,000-point outline with 4 holes (target: under 5 ms) beside GEOS's constrained Delaunay
// triangulation; simplify_dp of 100,000 points (target: under 10 ms) beside GEOSSimplify;
// simplify_vis of 10,000 points (target: under 20 ms). The peers are optional: each comparison
// is built only when CMake found its library (OpenCV runs on one thread here, like ours).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/geometry/vorn.geometry.h"

#ifdef VORN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef VORN_BENCH_GEOS
#include <geos_c.h>
#endif

namespace { namespace VORN_UNIT {

using namespace vorn::geometry;

void init_memory() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
}

// A 2048² RGBA image with noisy alpha.
const std::vector<u8>& rgba() {
  static std::vector<u8> image = [] {
    std::vector<u8> out((size_t)2048 * 2048 * 4);
    std::mt19937 rng(7);
    for (auto& b : out) b = (u8)(rng() >> 24);
    return out;
  }();
  return image;
}

// A sprite-like mask: discs with holes, a few thin bars and scattered specks.
std::vector<u8> sprite_mask(i32 size) {
  std::vector<u8> m((size_t)size * size, 0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  for (i32 k = 0; k < 40; ++k) {
    double cx = u(rng) * size, cy = u(rng) * size, r = 20 + u(rng) * size / 10.0, hole = r * u(rng) * 0.6;
    for (i32 y = std::max(0, (i32)(cy - r)); y < std::min(size, (i32)(cy + r) + 1); ++y)
      for (i32 x = std::max(0, (i32)(cx - r)); x < std::min(size, (i32)(cx + r) + 1); ++x) {
        double d = std::hypot(x - cx, y - cy);
        if (d <= r) m[(size_t)y * size + x] = d < hole ? 0 : 255;
      }
  }
  for (i32 k = 0; k < 3000; ++k) m[(size_t)(rng() % size) * size + rng() % size] = 255;
  return m;
}

const std::vector<u8>& mask_2048() {
  static std::vector<u8> m = [] {
    init_memory();
    vn::Array<u8> out(vn::default_allocator());
    alpha_mask(rgba().data(), rgba().size(), 2048, 2048, 4, 200, out);
    return std::vector<u8>(out.items, out.items + out.count);
  }();
  return m;
}

const std::vector<u8>& mask_1024() {
  static std::vector<u8> m = sprite_mask(1024);
  return m;
}

// A 1,000-point star outline and four 40-point holes; starts frame the five contours.
struct Outline {
  std::vector<glm::vec2> points;
  std::vector<u32> starts;
};

void ring(std::vector<glm::vec2>& out, std::mt19937& rng, glm::dvec2 c, i32 n, double lo, double hi) {
  std::uniform_real_distribution<double> u(0, 1);
  for (i32 k = 0; k < n; ++k) {
    double a = (k + 0.1 + 0.8 * u(rng)) / n * 6.283185307179586, r = lo + (hi - lo) * u(rng);
    out.push_back(glm::vec2((f32)(c.x + r * std::cos(a)), (f32)(c.y + r * std::sin(a))));
  }
}

const Outline& outline() {
  static Outline o = [] {
    Outline out;
    std::mt19937 rng(11);
    out.starts.push_back(0);
    ring(out.points, rng, {0, 0}, 1000, 80, 100);
    out.starts.push_back((u32)out.points.size());
    const glm::dvec2 centres[4] = {{-30, -30}, {30, -30}, {30, 30}, {-30, 30}};
    for (glm::dvec2 c : centres) {
      ring(out.points, rng, c, 40, 8, 12);
      out.starts.push_back((u32)out.points.size());
    }
    return out;
  }();
  return o;
}

// A wandering polyline of n points.
std::vector<glm::vec2> polyline(i32 n) {
  std::vector<glm::vec2> p;
  std::mt19937 rng(5);
  std::normal_distribution<double> step(0, 1);
  double x = 0, y = 0, dx = 1, dy = 0;
  for (i32 i = 0; i < n; ++i) {
    double a = step(rng) * 0.3, c = std::cos(a), s = std::sin(a);
    double nx = dx * c - dy * s, ny = dx * s + dy * c;
    dx = nx;
    dy = ny;
    x += dx;
    y += dy;
    p.push_back(glm::vec2((f32)x, (f32)y));
  }
  return p;
}

void BM_AlphaMask(benchmark::State& state) {
  init_memory();
  vn::Array<u8> out(vn::default_allocator());
  const auto& img = rgba();
  for (auto _ : state) {
    alpha_mask(img.data(), img.size(), 2048, 2048, 4, 128, out);
    benchmark::DoNotOptimize(out.items);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)img.size());
}
BENCHMARK(BM_AlphaMask)->Unit(benchmark::kMillisecond);

void BM_AlphaMaskPlain(benchmark::State& state) {
  init_memory();
  vn::Array<u8> out(vn::default_allocator());
  const auto& img = rgba();
  for (auto _ : state) {
    alpha_mask_scalar(img.data(), img.size(), 2048, 2048, 4, 128, out);
    benchmark::DoNotOptimize(out.items);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)img.size());
}
BENCHMARK(BM_AlphaMaskPlain)->Unit(benchmark::kMillisecond);

void BM_Dilate4(benchmark::State& state) {
  init_memory();
  vn::Array<u8> out(vn::default_allocator());
  const auto& m = mask_2048();
  for (auto _ : state) {
    dilate(m.data(), m.size(), 2048, 2048, 4, out);
    benchmark::DoNotOptimize(out.items);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)m.size());
}
BENCHMARK(BM_Dilate4)->Unit(benchmark::kMillisecond);

void BM_Dilate4Plain(benchmark::State& state) {
  init_memory();
  vn::Array<u8> out(vn::default_allocator());
  const auto& m = mask_2048();
  for (auto _ : state) {
    dilate_scalar(m.data(), m.size(), 2048, 2048, 4, out);
    benchmark::DoNotOptimize(out.items);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)m.size());
}
BENCHMARK(BM_Dilate4Plain)->Unit(benchmark::kMillisecond);

void BM_TraceContours(benchmark::State& state) {
  init_memory();
  vn::Array<glm::vec2> pts(vn::default_allocator());
  vn::Array<u32> starts(vn::default_allocator());
  const auto& m = mask_1024();
  i32 n = 0;
  for (auto _ : state) {
    n = trace_contours(m.data(), m.size(), 1024, 1024, 1024, pts, starts);
    benchmark::DoNotOptimize(pts.items);
  }
  state.counters["contours"] = n;
  state.SetItemsProcessed(state.iterations() * (int64_t)pts.count);
}
BENCHMARK(BM_TraceContours)->Unit(benchmark::kMillisecond);

void BM_TriangulateHoles(benchmark::State& state) {
  init_memory();
  vn::Array<u32> idx(vn::default_allocator());
  const Outline& o = outline();
  i32 tris = 0;
  for (auto _ : state) {
    tris = triangulate_holes(o.points.data(), (i32)o.points.size(), o.starts.data(), (i32)o.starts.size() - 1, idx);
    benchmark::DoNotOptimize(idx.items);
  }
  state.counters["triangles"] = tris;
  state.SetItemsProcessed(state.iterations() * tris);
}
BENCHMARK(BM_TriangulateHoles)->Unit(benchmark::kMillisecond);

// A polygon of 20,000 points in drawing order around a wavy circle: every point arrives next
// to the one before, the order outlines and curves come in.
void BM_TriangulateOrderedOutline(benchmark::State& state) {
  init_memory();
  std::vector<glm::vec2> points;
  const int n = (int)state.range(0);
  for (int i = 0; i < n; ++i) {
    double a = 6.283185307179586 * i / n, r = 1000.0 + 40.0 * std::sin(a * 37.0);
    points.push_back(glm::vec2((float)(r * std::cos(a)), (float)(r * std::sin(a))));
  }
  vn::Array<u32> idx(vn::default_allocator());
  i32 tris = 0;
  for (auto _ : state) {
    tris = triangulate(points.data(), (i32)points.size(), idx);
    benchmark::DoNotOptimize(idx.items);
  }
  state.counters["triangles"] = tris;
  state.SetItemsProcessed(state.iterations() * tris);
}
BENCHMARK(BM_TriangulateOrderedOutline)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_SimplifyDP(benchmark::State& state) {
  init_memory();
  vn::Array<glm::vec2> out(vn::default_allocator());
  std::vector<glm::vec2> p = polyline(100000);
  i32 kept = 0;
  for (auto _ : state) {
    kept = simplify_dp(p.data(), (i32)p.size(), 2.0f, false, out);
    benchmark::DoNotOptimize(out.items);
  }
  state.counters["kept"] = kept;
  state.SetItemsProcessed(state.iterations() * (int64_t)p.size());
}
BENCHMARK(BM_SimplifyDP)->Unit(benchmark::kMillisecond);

void BM_SimplifyVis(benchmark::State& state) {
  init_memory();
  vn::Array<glm::vec2> out(vn::default_allocator());
  std::vector<glm::vec2> p = polyline(10000);
  i32 kept = 0;
  for (auto _ : state) {
    kept = simplify_vis(p.data(), (i32)p.size(), 0.0f, 500, false, out);
    benchmark::DoNotOptimize(out.items);
  }
  state.counters["kept"] = kept;
  state.SetItemsProcessed(state.iterations() * (int64_t)p.size());
}
BENCHMARK(BM_SimplifyVis)->Unit(benchmark::kMillisecond);

#ifdef VORN_BENCH_OPENCV

void BM_OpenCV_Threshold(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto& img = rgba();
  cv::Mat src(2048, 2048, CV_8UC4, (void*)img.data()), alpha, mask;
  for (auto _ : state) {
    cv::extractChannel(src, alpha, 3);
    cv::threshold(alpha, mask, 127, 255, cv::THRESH_BINARY);
    benchmark::DoNotOptimize(mask.data);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)img.size());
}
BENCHMARK(BM_OpenCV_Threshold)->Unit(benchmark::kMillisecond);

void BM_OpenCV_Dilate4(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto& m = mask_2048();
  cv::Mat src(2048, 2048, CV_8UC1, (void*)m.data()), out;
  cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
  for (auto _ : state) {
    cv::dilate(src, out, kernel);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)m.size());
}
BENCHMARK(BM_OpenCV_Dilate4)->Unit(benchmark::kMillisecond);

void BM_OpenCV_FindContours(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto& m = mask_1024();
  cv::Mat src(1024, 1024, CV_8UC1, (void*)m.data());
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  for (auto _ : state) {
    cv::findContours(src, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    benchmark::DoNotOptimize(contours.data());
  }
  state.counters["contours"] = (double)contours.size();
  state.SetItemsProcessed(state.iterations() * (int64_t)contours.size());
}
BENCHMARK(BM_OpenCV_FindContours)->Unit(benchmark::kMillisecond);

#endif

#ifdef VORN_BENCH_GEOS

GEOSContextHandle_t geos() {
  static GEOSContextHandle_t h = GEOS_init_r();
  return h;
}

GEOSGeometry* ring_geometry(const glm::vec2* p, u32 n, bool closed_ring) {
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos(), n + (closed_ring ? 1 : 0), 2);
  for (u32 i = 0; i < n; ++i) GEOSCoordSeq_setXY_r(geos(), seq, i, p[i].x, p[i].y);
  if (closed_ring) GEOSCoordSeq_setXY_r(geos(), seq, n, p[0].x, p[0].y);
  return closed_ring ? GEOSGeom_createLinearRing_r(geos(), seq) : GEOSGeom_createLineString_r(geos(), seq);
}

void BM_GEOS_ConstrainedDelaunay(benchmark::State& state) {
  const Outline& o = outline();
  GEOSGeometry* shell = ring_geometry(o.points.data(), o.starts[1], true);
  std::vector<GEOSGeometry*> holes;
  for (size_t k = 1; k + 1 < o.starts.size(); ++k)
    holes.push_back(ring_geometry(o.points.data() + o.starts[k], o.starts[k + 1] - o.starts[k], true));
  GEOSGeometry* polygon = GEOSGeom_createPolygon_r(geos(), shell, holes.data(), (unsigned)holes.size());
  int tris = 0;
  for (auto _ : state) {
    GEOSGeometry* t = GEOSConstrainedDelaunayTriangulation_r(geos(), polygon);
    tris = GEOSGetNumGeometries_r(geos(), t);
    GEOSGeom_destroy_r(geos(), t);
  }
  state.counters["triangles"] = tris;
  GEOSGeom_destroy_r(geos(), polygon);
  state.SetItemsProcessed(state.iterations() * tris);
}
BENCHMARK(BM_GEOS_ConstrainedDelaunay)->Unit(benchmark::kMillisecond);

void BM_GEOS_Simplify(benchmark::State& state) {
  std::vector<glm::vec2> p = polyline(100000);
  GEOSGeometry* line = ring_geometry(p.data(), (u32)p.size(), false);
  int kept = 0;
  for (auto _ : state) {
    GEOSGeometry* s = GEOSSimplify_r(geos(), line, 2.0);
    kept = GEOSGeomGetNumPoints_r(geos(), s);
    GEOSGeom_destroy_r(geos(), s);
  }
  state.counters["kept"] = kept;
  GEOSGeom_destroy_r(geos(), line);
  state.SetItemsProcessed(state.iterations() * (int64_t)p.size());
}
BENCHMARK(BM_GEOS_Simplify)->Unit(benchmark::kMillisecond);

#endif

}}  // namespace VORN_UNIT
