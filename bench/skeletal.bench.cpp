// The skeletal layer: local-to-model of 100 and 1,024 joints beside a plain GLM
// parent-times-local loop over the same joints, reading a 1,024-joint skeleton archive beside
// copying its bytes, and 100 entities of 60 joints crossfading two clips (sampling and blending)
// beside a plain lerp and slerp of the same joints between two fixed poses, in the same run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.skeletal.h"

namespace { namespace VORN_UNIT {

using namespace vorn::skeletal;

vn::Allocator* bench_allocator() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  return vn::default_allocator();
}

// A skeleton of n joints: chains of eight under a root each.
RawSkeleton bench_raw(i32 n) {
  RawSkeleton raw;
  for (i32 j = 0; j < n; ++j) {
    Transform t;
    t.translation = glm::vec3(0.1f, 1.0f, 0.0f);
    t.rotation = glm::angleAxis(0.05f * (f32)(j % 9), glm::normalize(glm::vec3(1.0f, 0.5f, (f32)(j % 3))));
    t.scale = glm::vec3(1.0f + 0.001f * (f32)(j % 5));
    raw.joints.push_back({"joint" + std::to_string(j), j % 8 == 0 ? kNoParent : j - 1, t});
  }
  return raw;
}

void BM_local_to_model(benchmark::State& state) {
  Skeleton s(bench_allocator());
  build_skeleton(bench_raw((i32)state.range(0)), s);
  std::vector<glm::mat4> models((size_t)s.joint_count());
  LocalToModelJob job = LocalToModelJob::whole(s, s.rest.items, s.rest.count, models.data(), models.size());
  for (auto _ : state) {
    job.run();
    benchmark::DoNotOptimize(models.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)models.size());
}
BENCHMARK(BM_local_to_model)->Arg(100)->Arg(1024);

// The reference: GLM's translate, mat4_cast and scale per joint, times the parent's matrix.
void BM_local_to_model_plain_glm(benchmark::State& state) {
  RawSkeleton raw = bench_raw((i32)state.range(0));
  std::vector<glm::mat4> models(raw.joints.size());
  for (auto _ : state) {
    for (size_t j = 0; j < raw.joints.size(); ++j) {
      const Transform& t = raw.joints[j].transform;
      glm::mat4 local =
          glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) * glm::scale(glm::mat4(1.0f), t.scale);
      i32 p = raw.joints[j].parent;
      models[j] = p == kNoParent ? local : models[(size_t)p] * local;
    }
    benchmark::DoNotOptimize(models.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)models.size());
}
BENCHMARK(BM_local_to_model_plain_glm)->Arg(100)->Arg(1024);

std::vector<u8> archive_1024() {
  Skeleton s(bench_allocator());
  build_skeleton(bench_raw(kMaxJoints), s);
  vn::Array<u8> out(bench_allocator());
  write_skeleton(s, out);
  return std::vector<u8>(out.items, out.items + out.count);
}

void BM_skeleton_archive_read(benchmark::State& state) {
  std::vector<u8> bytes = archive_1024();
  Skeleton s(bench_allocator());
  for (auto _ : state) {
    if (read_skeleton(bytes.data(), bytes.size(), s) != ArchiveResult::ok) state.SkipWithError("refused");
    benchmark::DoNotOptimize(s.rest.items);
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)bytes.size());
}
BENCHMARK(BM_skeleton_archive_read);

void BM_skeleton_archive_copy(benchmark::State& state) {
  std::vector<u8> bytes = archive_1024();
  std::vector<u8> copy(bytes.size());
  for (auto _ : state) {
    memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)bytes.size());
}
BENCHMARK(BM_skeleton_archive_copy);

// --- crossfading two clips on 100 entities of 60 joints -------------------------------------

constexpr i32 kCrossfadeEntities = 100;
constexpr i32 kCrossfadeJoints = 60;

// A clip of `keys` keys per track over one second: every joint sways about its own axis.
RawAnimation bench_clip(f32 phase, i32 keys) {
  RawAnimation raw;
  raw.duration = 1.0f;
  raw.tracks.resize((size_t)kCrossfadeJoints);
  for (i32 j = 0; j < kCrossfadeJoints; ++j) {
    RawTrack& t = raw.tracks[(size_t)j];
    const glm::vec3 axis = glm::normalize(glm::vec3(1.0f, (f32)(j % 4), 0.5f));
    for (i32 k = 0; k < keys; ++k) {
      const f32 time = (f32)k / (f32)(keys - 1);
      t.translations.push_back({time, glm::vec3(0.0f, 1.0f + 0.1f * std::sin(phase + time * 6.0f), 0.0f)});
      t.rotations.push_back({time, glm::angleAxis(0.4f * std::sin(phase + time * 6.28f + (f32)j), axis)});
      t.scales.push_back({time, glm::vec3(1.0f)});
    }
  }
  return raw;
}

// Per tick: each entity samples both clips at its own time and blends them by the fade.
void BM_crossfade_100x60(benchmark::State& state) {
  vn::Allocator* a = bench_allocator();
  Skeleton s(a);
  build_skeleton(bench_raw(kCrossfadeJoints), s);
  Animation walk(a), run(a);
  build_animation(bench_clip(0.0f, 31), walk);
  build_animation(bench_clip(1.3f, 21), run);
  const i32 blocks = soa_count(kCrossfadeJoints);
  struct Entity {
    SamplingContext walk, run;
    std::vector<SoaTransform> a, b, out;
    explicit Entity(vn::Allocator* al, i32 n) : walk(al), run(al), a((size_t)n), b((size_t)n), out((size_t)n) {}
  };
  std::vector<Entity> entities;
  entities.reserve(kCrossfadeEntities);
  for (i32 e = 0; e < kCrossfadeEntities; ++e) {
    entities.emplace_back(a, blocks);
    entities.back().walk.resize(kCrossfadeJoints);
    entities.back().run.resize(kCrossfadeJoints);
  }
  f32 t = 0.0f;
  for (auto _ : state) {
    t = std::fmod(t + 1.0f / 60.0f, 1.0f);
    for (i32 e = 0; e < kCrossfadeEntities; ++e) {
      Entity& x = entities[(size_t)e];
      const f32 ratio = std::fmod(t + 0.01f * (f32)e, 1.0f), fade = ratio;
      SamplingJob{&walk, &x.walk, ratio, x.a.data(), (u64)blocks}.run();
      SamplingJob{&run, &x.run, ratio, x.b.data(), (u64)blocks}.run();
      const BlendingLayer layers[2] = {{1.0f - fade, x.a.data(), (u64)blocks}, {fade, x.b.data(), (u64)blocks}};
      BlendingJob job;
      job.layers = layers;
      job.layer_count = 2;
      job.rest_pose = s.rest.items;
      job.rest_count = s.rest.count;
      job.output = x.out.data();
      job.output_count = (u64)blocks;
      job.run();
    }
    benchmark::DoNotOptimize(entities.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCrossfadeEntities * kCrossfadeJoints);
}
BENCHMARK(BM_crossfade_100x60)->Unit(benchmark::kMillisecond);

// The reference: the same joints lerped and slerped between two fixed poses, one joint at a time.
void BM_crossfade_100x60_plain(benchmark::State& state) {
  std::vector<Transform> from((size_t)kCrossfadeJoints), to((size_t)kCrossfadeJoints);
  for (i32 j = 0; j < kCrossfadeJoints; ++j) {
    from[(size_t)j].rotation = glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
    to[(size_t)j].rotation = glm::angleAxis(-0.2f * (f32)(j % 5), glm::vec3(1, 0, 0));
    to[(size_t)j].translation = glm::vec3(0.0f, 1.1f, 0.0f);
  }
  std::vector<Transform> out((size_t)(kCrossfadeEntities * kCrossfadeJoints));
  f32 t = 0.0f;
  for (auto _ : state) {
    t = std::fmod(t + 1.0f / 60.0f, 1.0f);
    for (i32 e = 0; e < kCrossfadeEntities; ++e) {
      const f32 fade = std::fmod(t + 0.01f * (f32)e, 1.0f);
      for (i32 j = 0; j < kCrossfadeJoints; ++j) {
        Transform& o = out[(size_t)(e * kCrossfadeJoints + j)];
        o.translation = glm::mix(from[(size_t)j].translation, to[(size_t)j].translation, fade);
        o.rotation = glm::slerp(from[(size_t)j].rotation, to[(size_t)j].rotation, fade);
        o.scale = glm::mix(from[(size_t)j].scale, to[(size_t)j].scale, fade);
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCrossfadeEntities * kCrossfadeJoints);
}
BENCHMARK(BM_crossfade_100x60_plain)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
