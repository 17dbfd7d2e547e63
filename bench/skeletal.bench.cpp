// The skeletal layer: local-to-model of 100 and 1,024 joints beside a plain GLM
// parent-times-local loop over the same joints, and reading a 1,024-joint skeleton archive
// beside copying its bytes, in the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.skeletal.h"

namespace {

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

}  // namespace
