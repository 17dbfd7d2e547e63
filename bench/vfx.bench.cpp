// The fx register machine: one run of a 50-instruction stage over 10,000 rows (target: under
// 10 ms), beside a plain loop computing the same 50 operations per row; loading, patching
// and checking a stage with 64 io entries of 32 sites each (target: under 50 us), beside
// copying its blob; and one machine step of 4 emitters holding 10,000 live particles with
// 1,000 spawned and 1,000 killed per step under a 40-instruction particle tick (target: under
// 2 ms), beside the same program run through run_stage alone over the same rows. Particle
// renderer matrices for 100,000 particles (targets: under 5 ms with task workers, under 20 ms
// inline), beside GLM composing the same matrices in a plain loop. Sprite instance writes for
// 100,000 particles, world and colour rows on a geometry of an instanced basis on the null
// device (target: under 3 ms), beside copying the same matrices into one array.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/world/vfx/vorn.world.vfx.render.h"
#include "core/runtime/world/vfx/vorn.world.vfx.testing.h"
#include "shader_compiler/driver/emslc.library.testing.h"

#include "bench/bench.render.h"
#include "bench/bench.tasks.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::world::vfx;
using vorn::world::vfx::testing::Code;
using vorn::world::vfx::testing::Rig;

constexpr i32 kRows = 10000;
constexpr int kInstructions = 50;

// R0 = particle.x; then 49 alternating mul/add steps on R0 with constants.
Code row_program() {
  Code c;
  c.op(Op::copy).r(0).in(RiParticle, "particle.x");
  for (int i = 1; i < kInstructions; ++i) c.op(i % 2 ? Op::mul : Op::add).r(0).r(0).f(i % 2 ? 0.999f : 0.5f);
  c.end();
  return c;
}

void BM_VfxRows10k(benchmark::State& state) {
  Rig rig;
  rig.load(row_program());
  rig.update(kRows);
  IoRegister* x = rig.particle_register("particle.x");
  for (i32 row = 0; row < kRows; ++row) x->values[static_cast<size_t>(row)] = Lanes{{1.0f * row, 1, 2, 3}};
  for (auto _ : state) {
    ExecContext c = rig.run(0, 0, kRows);
    benchmark::DoNotOptimize(c.done);
  }
  benchmark::DoNotOptimize(rig.temp(kRows - 1, 0).v[0]);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VfxRows10k)->Unit(benchmark::kMillisecond);

// The floor: the same 50 operations per row in a plain loop.
void BM_ReferenceRows10k(benchmark::State& state) {
  std::vector<Lanes> in(kRows), out(kRows);
  for (i32 row = 0; row < kRows; ++row) in[static_cast<size_t>(row)] = Lanes{{1.0f * row, 1, 2, 3}};
  for (auto _ : state) {
    for (i32 row = 0; row < kRows; ++row) {
      Lanes v = in[static_cast<size_t>(row)];
      for (int i = 1; i < kInstructions; ++i)
        for (f32& lane : v.v) lane = i % 2 ? lane * 0.999f : lane + 0.5f;
      out[static_cast<size_t>(row)] = v;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReferenceRows10k)->Unit(benchmark::kMillisecond);

std::vector<u8> wide_io_blob() {
  Code c;
  for (int site = 0; site < 32; ++site)
    for (int entry = 0; entry < 64; ++entry) c.op(Op::copy).r(0).in(RiParticle, "particle.v" + std::to_string(entry));
  c.end();
  return c.blob();
}

// A fresh machine and emitter each run, made and freed outside the timing: only the stage's
// load, its patch (the io registers included) and its verification are timed.
void BM_VfxLoadPatchVerify64x32(benchmark::State& state) {
  const std::vector<u8> blob = wide_io_blob();
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>();
    state.ResumeTiming();
    load_stage(rig->stage(), blob.data(), blob.size());
    rig->update();
    bool ok = verify_stage(*rig->machine, rig->emitter(), rig->stage(), "bench");
    benchmark::DoNotOptimize(ok);
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)blob.size());
}
BENCHMARK(BM_VfxLoadPatchVerify64x32)->Unit(benchmark::kMicrosecond);

void BM_ReferenceBlobCopy64x32(benchmark::State& state) {
  const std::vector<u8> blob = wide_io_blob();
  for (auto _ : state) {
    std::vector<u8> copy(blob);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)blob.size());
}
BENCHMARK(BM_ReferenceBlobCopy64x32)->Unit(benchmark::kMicrosecond);

constexpr int kEmitters = 4;
constexpr i32 kLivePerEmitter = 2500;
constexpr i32 kChurnPerEmitter = 250;

// particle.age through 38 alternating mul/add steps and back: 40 instructions.
Code tick_program() {
  Code c;
  c.op(Op::copy).r(0).in(RiParticle, "particle.age");
  for (int i = 1; i < 39; ++i) c.op(i % 2 ? Op::mul : Op::add).r(0).r(0).f(i % 2 ? 0.999f : 0.5f);
  c.op(Op::copy).out(RoParticle, "particle.age").r(0);
  c.end();
  return c;
}

// Four open emitters of 2,500 live particles each, their particle tick stage loaded.
struct Spray {
  Rig rig{kEmitters};
  Spray() {
    rig.machine->duration = 1e9;
    const std::vector<u8> blob = tick_program().blob();
    for (int i = 0; i < kEmitters; ++i) {
      Module& m = rig.module(i);
      m.id = static_cast<ID32>(i + 1);
      load_stage(m.stages[5], blob.data(), blob.size());
      rig.emitter(i).reserve = kLivePerEmitter + kChurnPerEmitter;
    }
    rig.update(0);
    machine_step(*rig.machine, 0.016f);  // opens the emitters
    for (auto& e : rig.machine->emitters) e->pending_spawns = kLivePerEmitter;
    machine_step(*rig.machine, 0.016f);
  }
  // 250 kills of live ids and 250 spawns per emitter, applied by the next step.
  void churn() {
    for (auto& e : rig.machine->emitters) {
      const IoRegister* ids = rig.particle_register("particle.id", static_cast<int>(e->index));
      for (i32 r = 0; r < kChurnPerEmitter; ++r) e->kill_list.push_back(static_cast<i32>(ids->values[static_cast<size_t>(r)].v[0]));
      e->pending_spawns = kChurnPerEmitter;
    }
  }
};

void BM_VfxMachineStep4x2500(benchmark::State& state) {
  Spray spray;
  for (auto _ : state) {
    spray.churn();
    machine_step(*spray.rig.machine, 0.016f);
  }
  i32 live = 0;
  for (auto& e : spray.rig.machine->emitters) live += e->count;
  state.counters["live"] = live;
  state.SetItemsProcessed(state.iterations() * live);
}
BENCHMARK(BM_VfxMachineStep4x2500)->Unit(benchmark::kMillisecond);

// The reference: the same particle tick through run_stage alone over the same rows.
void BM_ReferenceRunStage4x2500(benchmark::State& state) {
  Spray spray;
  for (auto _ : state) {
    for (auto& e : spray.rig.machine->emitters) {
      ExecContext c;
      c.machine = spray.rig.machine.get();
      c.emitter = e.get();
      c.count = e->count;
      run_stage(c, e->modules[0]->stages[5]);
      benchmark::DoNotOptimize(c.done);
    }
  }
  state.SetItemsProcessed(state.iterations() * kEmitters);
}
BENCHMARK(BM_ReferenceRunStage4x2500)->Unit(benchmark::kMillisecond);

// ---- particle renderer matrices ----

constexpr i32 kParticles = 100000;

// One emitter with position, size and rotation streams of `n` rows.
struct Particles {
  Machine machine;
  Emitter emitter;
  explicit Particles(i32 n) {
    const char* names[3] = {"particle.pos", "particle.size", "particle.rotation"};
    for (i32 k = 0; k < 3; ++k) {
      const u8 index = add_io_register("output", emitter.particles, names[k]);
      std::vector<Lanes>& v = emitter.particles.registers[index]->values;
      v.resize((size_t)n);
      for (i32 i = 0; i < n; ++i) {
        const f32 f = (f32)i;
        v[(size_t)i] = k == 1 ? Lanes{{1 + f * 1e-5f, 2, 1, 0}} : Lanes{{f * 0.01f, -f * 0.02f, f * 0.5f, 0}};
      }
    }
    emitter.count = n;
  }
};

// Workers from 2,048 rows on.
void BM_VfxMatrices(benchmark::State& state) {
  bench::ensure_tasks();
  Particles p(kParticles);
  std::vector<glm::mat4> out;
  for (auto _ : state) {
    particle_matrices(p.machine, p.emitter, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_VfxMatrices)->Unit(benchmark::kMillisecond);

// 49 emitters of 2,047 rows: every row on the calling thread.
void BM_VfxMatricesInline(benchmark::State& state) {
  constexpr i32 kEach = kWorkerRows - 1;
  std::vector<std::unique_ptr<Particles>> parts;
  for (i32 done = 0; done < kParticles; done += kEach)
    parts.push_back(std::make_unique<Particles>(std::min(kEach, kParticles - done)));
  std::vector<glm::mat4> out;
  for (auto _ : state)
    for (auto& p : parts) {
      particle_matrices(p->machine, p->emitter, out);
      benchmark::DoNotOptimize(out.data());
    }
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_VfxMatricesInline)->Unit(benchmark::kMillisecond);

// Reference: GLM composing translation x rotation x scale from the same arrays.
void BM_VfxMatricesGlm(benchmark::State& state) {
  Particles p(kParticles);
  const auto& pos = p.emitter.particles.registers[0]->values;
  const auto& size = p.emitter.particles.registers[1]->values;
  const auto& rot = p.emitter.particles.registers[2]->values;
  std::vector<glm::mat4> out((size_t)kParticles);
  for (auto _ : state) {
    for (size_t i = 0; i < out.size(); ++i) {
      const glm::quat q(glm::radians(glm::vec3(rot[i].v[0], rot[i].v[1], rot[i].v[2])));
      glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(pos[i].v[0], pos[i].v[1], pos[i].v[2]));
      out[i] = glm::scale(m * glm::mat4_cast(q), glm::vec3(size[i].v[0], size[i].v[1], size[i].v[2]));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_VfxMatricesGlm)->Unit(benchmark::kMillisecond);

// ---- sprite instance writes ----

const ID32 kSpriteBenchLib = core::id32("bench: shader/vfx sprite");
const ID32 kSpriteBenchFormat = core::id32("bench: vertex/vfx sprite");
constexpr ID32 kSpriteColor = core::id32("sprite.color");

// A library laid out as the sprite basis is: the "Sprite" block (its colour) instanced at
// material rate and the "SpriteDraw" block (the world) at draw rate, both read as storage
// buffers, so its basis is instanced.
std::vector<uint8_t> sprite_bench_library() { return bench::instanced_library("sprite", "Sprite", "color", "float4"); }

// 100,000 particles with colours, their matrices, and a six-vertex geometry on the instanced
// basis, as the sprite renderer draws them.
struct SpriteWrites : bench::NullDeviceRenderer {
  Particles p{kParticles};
  std::vector<glm::mat4> matrices;
  render::Material material = 0;
  render::Geometry geometry = 0;
  SpriteWrites()
      : NullDeviceRenderer(kSpriteBenchLib, sprite_bench_library, kSpriteBenchFormat, "pos") {
    const u8 index = add_io_register("output", p.emitter.particles, "particle.color");
    std::vector<Lanes>& colors = p.emitter.particles.registers[index]->values;
    colors.resize((size_t)kParticles);
    for (i32 i = 0; i < kParticles; ++i) colors[(size_t)i] = Lanes{{1, 0.5f, (f32)(i % 256) / 255.0f, 1}};
    particle_matrices(p.machine, p.emitter, matrices);
    render::backend::RenderStateDesc d;
    d.vertex_format = kSpriteBenchFormat;
    d.vertex = {kSpriteBenchLib, core::id32("vs")};
    d.fragment = {kSpriteBenchLib, core::id32("fs")};
    render::create_material_from_basis(material, *r, render::define_basis_from(strings::add("bench: basis/vfx sprite"), d));
    geometry = render::geometry::create(render::PrimitiveType::triangles, material, 6);
  }
  ~SpriteWrites() {
    render::geometry::destroy(geometry);
    render::material::destroy(material);
  }
};

// One tick's writes: rows reserved, each row's world matrix and colour written.
void BM_VfxSpriteInstanceWrites(benchmark::State& state) {
  bench::ensure_tasks();
  SpriteWrites s;
  const ParticleStreams streams(s.p.emitter);
  u8 warned = 0;
  i32 written = 0;
  for (auto _ : state) {
    written = write_instances(s.geometry, s.matrices, streams, kSpriteColor, 0, warned);
    benchmark::DoNotOptimize(written);
  }
  state.counters["rows"] = (double)written;
  state.counters["colors"] = render::geometry::has_instanced_input(s.geometry, kSpriteColor) ? 1 : 0;
  state.counters["instanced"] = render::geometry::data(s.geometry) && render::geometry::data(s.geometry)->instancing ? 1 : 0;
  state.SetItemsProcessed(state.iterations() * written);
}
BENCHMARK(BM_VfxSpriteInstanceWrites)->Unit(benchmark::kMillisecond);

// Reference: the same matrices copied into one array.
void BM_VfxSpriteMatrixCopy(benchmark::State& state) {
  bench::ensure_tasks();
  Particles p(kParticles);
  std::vector<glm::mat4> matrices, out((size_t)kParticles);
  particle_matrices(p.machine, p.emitter, matrices);
  for (auto _ : state) {
    std::memcpy(out.data(), matrices.data(), matrices.size() * sizeof(glm::mat4));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)matrices.size());
}
BENCHMARK(BM_VfxSpriteMatrixCopy)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
