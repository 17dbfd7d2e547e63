// Fuzzy matching of a search-box pattern over a project's worth of asset paths, beside the
// plain subsequence test over the same paths; and the repeated-letter patterns that make
// the scored matcher branch at every position.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.h"

namespace { namespace VORN_UNIT {

constexpr u32 kPaths = 10000;

const std::vector<std::string>& paths() {
  static std::vector<std::string>* all = [] {
    const char* roots[] = {"assets", "content", "vorn.project", "game/data"};
    const char* groups[] = {"characters", "environment", "ui", "effects", "audio", "shaders", "levels", "props"};
    const char* names[] = {"hero", "goblin", "forest", "castle", "button", "panel", "spark", "smoke",
                           "footstep", "water", "torch", "bridge", "chest", "banner", "crystal", "lantern"};
    const char* parts[] = {"idle", "run_cycle", "attack", "background", "highlight", "normal_map", "loop", "variant"};
    const char* folders[] = {"source_files", "exported_data", "texture_sets", "animation_clips"};
    const char* exts[] = {".aseprite", ".png", ".vn", ".zede", ".wav", ".fbx"};
    std::mt19937 rng(7);
    auto* out = new std::vector<std::string>;
    out->reserve(kPaths);
    for (u32 i = 0; i < kPaths; ++i) {
      std::string p = roots[rng() % 4];
      p += "/";
      p += groups[rng() % 8];
      p += "/";
      p += folders[rng() % 4];
      p += "/";
      p += names[rng() % 16];
      p += "/";
      p += names[rng() % 16];
      p += "_";
      p += parts[rng() % 8];
      p += "_" + std::to_string(rng() % 100);
      p += exts[rng() % 6];
      out->push_back(p);
    }
    return out;
  }();
  return *all;
}

// 20 code points, found in some of the paths.
constexpr const char* kPattern = "charheroruncycle.ase";

void BM_fuzzy_match_paths(benchmark::State& state) {
  const auto& all = paths();
  vn::MallocAllocator alloc;
  vn::Array<u32> matches(&alloc, 4);
  i64 found = 0;
  for (auto _ : state) {
    for (const std::string& p : all) {
      vn::array::clear(matches);
      i32 score = 0;
      found += vorn::strings::fuzzy_match(kPattern, p.c_str(), &score, &matches);
      benchmark::DoNotOptimize(score);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPaths);
  state.counters["found"] = (double)found / (double)state.iterations();
  u64 total = 0;
  for (const std::string& p : all) total += p.size();
  state.counters["avg_len"] = (double)total / kPaths;
}
BENCHMARK(BM_fuzzy_match_paths)->Unit(benchmark::kMillisecond);

// Reference: the unscored subsequence test on the same paths.
void BM_fuzzy_match_simple_paths(benchmark::State& state) {
  const auto& all = paths();
  i64 found = 0;
  for (auto _ : state)
    for (const std::string& p : all) found += vorn::strings::fuzzy_match_simple(kPattern, p.c_str());
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_fuzzy_match_simple_paths)->Unit(benchmark::kMillisecond);

// A pattern of n repeated letters against 256 of the same letter (goal: under 1 ms each).
void BM_fuzzy_match_repeated(benchmark::State& state) {
  std::string text(256, 'a');
  std::string pattern((size_t)state.range(0), 'a');
  vn::MallocAllocator alloc;
  vn::Array<u32> matches(&alloc, 4);
  for (auto _ : state) {
    vn::array::clear(matches);
    i32 score = 0;
    benchmark::DoNotOptimize(vorn::strings::fuzzy_match(pattern.c_str(), text.c_str(), &score, &matches));
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_fuzzy_match_repeated)->Arg(2)->Arg(10)->Arg(20)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

// The same with a last letter that never matches, so no branch ends early.
void BM_fuzzy_match_repeated_miss(benchmark::State& state) {
  std::string text(256, 'a');
  std::string pattern((size_t)state.range(0), 'a');
  pattern += 'b';
  vn::MallocAllocator alloc;
  vn::Array<u32> matches(&alloc, 4);
  for (auto _ : state) {
    i32 score = 0;
    benchmark::DoNotOptimize(vorn::strings::fuzzy_match(pattern.c_str(), text.c_str(), &score, &matches));
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_fuzzy_match_repeated_miss)->Arg(10)->Arg(20)->Arg(128)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
