// The image inspector's region read-back on Mesa's OpenGL (a hidden 4.5 context; skipped
// without a display, run it under tools/xvfb_run.sh): `read_pixels` of a 512 x 512 region of
// an rgba32Float target (copied as stored by the device's region read-back, rows flipped in
// place) beside the device's `image_get_bytes` of the same target alone, and for scale the drawn
// way other formats take (`read_pixels_drawn`). Target: at most 1.5x the reference. Both run on a started project (the engine module's
// bases) with the renderer on the OpenGL device; the first read is checked against the texels.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench.project.h"
#include "core/runtime/bind/vorn.gl.context.h"
#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/imgui/vorn.imgui.inspect.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.image.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
namespace image = vorn::render::image;

constexpr i32 kInspectSide = 512;
constexpr i64 kInspectTexels = (i64)kInspectSide * kInspectSide;

// A hidden context, the OpenGL device on it, a started project on that device and the source
// target filled with a pattern; `why` says what is missing when it is not ready. One for the
// process (both benchmarks read the same target, and a project start is far slower than a read),
// kept until exit.
struct InspectGl {
  std::unique_ptr<gl::HiddenContext> context;
  std::unique_ptr<backend::DeviceGL> device;
  std::unique_ptr<bench::StartedProject> project;
  Image source = 0;
  std::vector<f32> texels;
  const char* why = nullptr;

  InspectGl() {
    context = std::make_unique<gl::HiddenContext>();
    if (!context->ok()) {
      why = context->reason();
      return;
    }
    // A core context draws only with a vertex array bound, as the window start binds one.
    gl::GLuint vao = 0;
    gl::fn().GenVertexArrays(1, &vao);
    gl::fn().BindVertexArray(vao);
    // The device records how targets are stored in the settings, so they start first.
    bench::start_world_modules();
    if (!io::alloc()) io::g_io_alloc = vn::create_scoped("io", __FILE__, __LINE__);
    if (!settings::initialized()) settings::init();
    backend::gl_cache_reset();
    device = std::make_unique<backend::DeviceGL>();
    device->init(runtime::game::bind::WindowDesc{});
    project = std::make_unique<bench::StartedProject>(device.get());
    if (!project->ok) {
      why = "the project did not start";
      return;
    }
    static const char* const kBases[] = {"vorn: material_basis/imgui_inspect_read",
                                         "vorn: material_basis/imgui_inspect_read_array"};
    for (const char* name : kBases) {
      const MaterialBasis b = get_basis(core::id32(name));
      if (!b || !basis_ready(b)) {
        why = "an inspect read basis did not build";
        return;
      }
    }
    imgui::inspect::init();
    ImageDesc d;
    d.id = strings::add("bench.inspect.source");
    d.type = (u32)ImageType::image2D;
    d.format = (u32)PixelFormat::rgba32Float;
    d.width = d.height = (u32)kInspectSide;
    d.usage = 5;
    image::create(source, d);
    if (!source) {
      why = "the source target was not made";
      return;
    }
    texels.resize((size_t)kInspectTexels * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = (f32)i;  // exact, every row its own
    image::replace(source, 0, 0, (u32)kInspectSide, (u32)kInspectSide, 0, 0, texels.data(),
                   (u64)texels.size() * sizeof(f32));
  }
  static InspectGl& get() {
    static InspectGl* kept = new InspectGl();
    return *kept;
  }
  bool ok(benchmark::State& state) {
    if (why) state.SkipWithError(why);
    return why == nullptr;
  }
};

// The region read from the top against the uploaded texels: rows uploaded from the top read
// back from the top.
bool same_texels(const std::vector<f32>& stored, const std::vector<f32>& got) {
  return stored.size() == got.size() && memcmp(stored.data(), got.data(), stored.size() * sizeof(f32)) == 0;
}

// One read of the region by `read` checked against the texels (a SkipWithError when wrong),
// then timed.
void time_read(benchmark::State& state, bool (*read)(Image, i32, i32, i32, i32, i32, f32*)) {
  InspectGl& b = InspectGl::get();
  if (!b.ok(state)) return;
  std::vector<f32> out((size_t)kInspectTexels * 4);
  if (!read(b.source, 0, 0, 0, kInspectSide, kInspectSide, out.data())) {
    state.SkipWithError("read_pixels refused the region");
    return;
  }
  if (!same_texels(b.texels, out)) {
    state.SkipWithError("the region read back differs from the texels");
    return;
  }
  const u64 before = imgui::inspect::read_back_count(), direct_before = imgui::inspect::direct_read_count();
  bool ok = true;
  for (auto _ : state) {
    ok = read(b.source, 0, 0, 0, kInspectSide, kInspectSide, out.data()) && ok;
    benchmark::DoNotOptimize(out.data());
  }
  const double n = (double)(state.iterations() ? state.iterations() : 1);
  state.counters["read_backs"] = benchmark::Counter((double)(imgui::inspect::read_back_count() - before) / n);
  state.counters["direct"] = benchmark::Counter((double)(imgui::inspect::direct_read_count() - direct_before) / n);
  if (!ok) state.SkipWithError("a read failed");
  state.SetItemsProcessed(state.iterations() * kInspectTexels);
}

void BM_InspectReadPixels512(benchmark::State& state) { time_read(state, imgui::inspect::read_pixels); }

// The drawn way other formats take, on the same target, for scale.
void BM_InspectReadPixelsDrawn512(benchmark::State& state) { time_read(state, imgui::inspect::read_pixels_drawn); }

void BM_InspectImageGetBytes512(benchmark::State& state) {
  InspectGl& b = InspectGl::get();
  if (!b.ok(state)) return;
  backend::Device* device = b.project->r->device;
  bool read = true;
  for (auto _ : state) {
    i32 size = 0;
    char* bytes = device->image_get_bytes(b.source, &size, 0);
    read = read && bytes && size >= (i32)(kInspectTexels * 16);
    benchmark::DoNotOptimize(bytes);
    free(bytes);
  }
  if (!read) state.SkipWithError("a read failed");
  state.SetItemsProcessed(state.iterations() * kInspectTexels);
}

BENCHMARK(BM_InspectReadPixels512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectReadPixelsDrawn512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectImageGetBytes512)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
