// Distance-field glyphs: distance from a point to a cubic and to a quadratic segment
// (targets: 150 ns and 50 ns on average), beside a line segment and a 64-sample polyline
// search over the same cubic; edge colouring of the 95 ASCII glyphs of DejaVuSans
// (target: under 20 ms), beside the basic strategy and the preparation of the same glyphs;
// a 64×64 four-channel field of a Latin glyph (target: 3 ms median on one core), beside the
// direct generator that evaluates every segment at every pixel (the probe: at least 4×
// faster) and the font compiler's whole glyph path.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.field.h"
#include "core/runtime/assets/fonts/sdf/vorn.sdf.font.h"
#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"

namespace { namespace VORN_UNIT {
using namespace vorn::sdf;

constexpr int kPoints = 1024;

struct Fixture {
  std::vector<Coord2> points;
  std::vector<CubicSeg> cubics;
  std::vector<QuadSeg> quads;
  std::vector<LineSeg> lines;
};

// Glyph-sized curves (a few dozen units) and query points around them.
const Fixture& fixture() {
  static Fixture* f = [] {
    auto* out = new Fixture;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-20, 20);
    for (int i = 0; i < kPoints; ++i) {
      out->points.push_back({u(rng), u(rng)});
      out->cubics.emplace_back(Coord2{u(rng), u(rng)}, Coord2{u(rng), u(rng)}, Coord2{u(rng), u(rng)}, Coord2{u(rng), u(rng)});
      out->quads.emplace_back(Coord2{u(rng), u(rng)}, Coord2{u(rng), u(rng)}, Coord2{u(rng), u(rng)});
      out->lines.emplace_back(Coord2{u(rng), u(rng)}, Coord2{u(rng), u(rng)});
    }
    return out;
  }();
  return *f;
}

template <typename Seg>
void run_distance(benchmark::State& state, const std::vector<Seg>& segs) {
  const Fixture& f = fixture();
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      double t;
      SignedDist d = segs[i].distance_to(f.points[(i * 7) % kPoints], t);
      sum += d.distance + t;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kPoints);
  // Seconds per distance (shown with its SI prefix, e.g. 45n).
  state.counters["per_distance"] =
      benchmark::Counter((double)state.iterations() * kPoints, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_sdf_distance_cubic(benchmark::State& state) { run_distance(state, fixture().cubics); }
BENCHMARK(BM_sdf_distance_cubic);

void BM_sdf_distance_quadratic(benchmark::State& state) { run_distance(state, fixture().quads); }
BENCHMARK(BM_sdf_distance_quadratic);

// Reference: the line segment, the cheapest distance.
void BM_sdf_distance_line_reference(benchmark::State& state) { run_distance(state, fixture().lines); }
BENCHMARK(BM_sdf_distance_line_reference);

// Reference: the nearest of 64 evaluated points of the same cubics.
void BM_sdf_distance_cubic_sampled_reference(benchmark::State& state) {
  const Fixture& f = fixture();
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      Coord2 q = f.points[(i * 7) % kPoints];
      double best = DBL_MAX;
      for (int k = 0; k <= 64; ++k) {
        Coord2 d = f.cubics[i].position_at(k * (1.0 / 64)) - q;
        double dd = dot(d, d);
        if (dd < best) best = dd;
      }
      sum += best;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_sdf_distance_cubic_sampled_reference);

// ---------------------------------------------------------------------------------------
// Colouring

const std::vector<GlyphOutline>& ascii_outlines() {
  static std::vector<GlyphOutline>* all = [] {
    auto* out = new std::vector<GlyphOutline>;
    FontLibrary* lib = open_font_library();
    FaceRef* face = lib ? open_face_file(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") : nullptr;
    for (unsigned ch = 32; face && ch < 127; ++ch) {
      GlyphOutline o;
      if (read_char_outline(o, face, ch) && o.check_closed()) {
        o.orient_loops();
        o.tidy();
        out->push_back(std::move(o));
      }
    }
    close_face(face);
    close_font_library(lib);
    return out;
  }();
  return *all;
}

template <typename Fn>
void run_colouring(benchmark::State& state, Fn colour) {
  const std::vector<GlyphOutline>& glyphs = ascii_outlines();
  if (glyphs.empty()) {
    state.SkipWithError("DejaVuSans not found");
    return;
  }
  std::vector<GlyphOutline> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = glyphs;
    state.ResumeTiming();
    for (GlyphOutline& o : work) colour(o);
  }
  state.counters["glyphs"] = (double)glyphs.size();
  state.SetItemsProcessed(state.iterations() * (int64_t)glyphs.size());
}

void BM_sdf_color_ascii_graph(benchmark::State& state) {
  run_colouring(state, [](GlyphOutline& o) { assign_colors_graph(o, 3.0, 0); });
}
BENCHMARK(BM_sdf_color_ascii_graph)->Unit(benchmark::kMillisecond);

// Reference: the basic strategy over the same glyphs.
void BM_sdf_color_ascii_basic_reference(benchmark::State& state) {
  run_colouring(state, [](GlyphOutline& o) { assign_colors_basic(o, 3.0, 0); });
}
BENCHMARK(BM_sdf_color_ascii_basic_reference)->Unit(benchmark::kMillisecond);

// Reference: checking, orienting and tidying the same glyphs.
void BM_sdf_prepare_ascii_reference(benchmark::State& state) {
  run_colouring(state, [](GlyphOutline& o) {
    benchmark::DoNotOptimize(o.check_closed());
    o.orient_loops();
    o.tidy();
  });
}
BENCHMARK(BM_sdf_prepare_ascii_reference)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// Fields

constexpr int kCell = 64;

struct FieldGlyph {
  GlyphOutline outline;
  PlaneMap plane;
  DistRange range;
  bool ok = false;
};

// DejaVuSans 'g', prepared and coloured as the font compiler does, framed in a 64×64 cell
// with a distance range of 4 pixels.
const FieldGlyph& field_glyph() {
  static FieldGlyph* g = [] {
    auto* out = new FieldGlyph;
    FontLibrary* lib = open_font_library();
    FaceRef* face = lib ? open_face_file(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") : nullptr;
    if (face && read_char_outline(out->outline, face, 'g') && out->outline.check_closed()) {
      out->outline.orient_loops();
      out->outline.tidy();
      assign_colors_graph(out->outline, 3.0, 0);
      Box b = out->outline.bounding_box(0, 0, 0);
      double scale = (kCell - 6) / std::max(b.right - b.left, b.top - b.bottom);
      out->plane = PlaneMap({scale, scale}, {3 / scale - b.left, 3 / scale - b.bottom});
      out->range = {-2 / scale, 2 / scale};
      out->ok = true;
    }
    if (face) close_face(face);
    if (lib) close_font_library(lib);
    return out;
  }();
  return *g;
}

template <typename Fn>
void run_field(benchmark::State& state, Fn make) {
  const FieldGlyph& g = field_glyph();
  if (!g.ok) {
    state.SkipWithError("DejaVuSans 'g' not found");
    return;
  }
  FieldBitmap<4> bm(kCell, kCell, 0);
  for (auto _ : state) {
    make(bm, g);
    benchmark::DoNotOptimize(bm.pixels[0]);
  }
  state.counters["segments"] = g.outline.segment_count();
  state.SetItemsProcessed(state.iterations() * kCell * kCell);
}

CorrectionSettings correction_off() {
  CorrectionSettings c;
  c.mode = kCorrectionOff;
  return c;
}

void BM_sdf_field_glyph_64(benchmark::State& state) {
  run_field(state, [](FieldBitmap<4>& bm, const FieldGlyph& g) {
    GeneratorSettings s;
    s.correction = correction_off();
    generate_channels_true(bm.view(), g.outline, g.plane, g.range, s);
  });
}
BENCHMARK(BM_sdf_field_glyph_64)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Reference: every segment at every pixel, the same field bit for bit.
void BM_sdf_field_glyph_64_direct_reference(benchmark::State& state) {
  run_field(state, [](FieldBitmap<4>& bm, const FieldGlyph& g) {
    generate_channels_true_direct(bm.view(), g.outline, g.range, g.plane.scale, g.plane.translate, correction_off());
  });
}
BENCHMARK(BM_sdf_field_glyph_64_direct_reference)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Reference: the font compiler's whole path (generation, sign fix, guarded correction).
void BM_sdf_field_glyph_64_compiler_path_reference(benchmark::State& state) {
  run_field(state, [](FieldBitmap<4>& bm, const FieldGlyph& g) {
    GeneratorSettings a;
    a.correction = correction_off();
    generate_channels_true(bm.view(), g.outline, g.plane, g.range, a);
    fix_signs(bm.view(), g.outline, g.plane, kNonZero);
    GeneratorSettings b;
    b.correction.mode = kGuardFeatures;
    b.correction.distance_check = kCheckNever;
    correct_field(bm.view(), g.outline, g.plane, g.range, b);
  });
}
BENCHMARK(BM_sdf_field_glyph_64_compiler_path_reference)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}}  // namespace VORN_UNIT
