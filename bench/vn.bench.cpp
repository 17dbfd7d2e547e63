// VN text: parse + tree build of a ~10 MB settings-like document, beside rapidjson parsing
// the same data written as JSON into a DOM; and keyed lookup among 1,000 siblings.
// Compare with --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true: the
// machine's speed drifts over seconds, and interleaved repetitions give both sides the same.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/vn/vorn.vn.h"

namespace { namespace VORN_UNIT {

constexpr size_t kTargetBytes = 10u << 20;

struct Documents {
  std::string vn;
  std::string json;
};

void ensure_memory() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
}

// One section of settings, written both ways with the same layout and blanks.
void add_section(Documents& d, int i) {
  char buf[1024];
  snprintf(buf, sizeof buf,
           "section_%d = {\n"
           "  name = \"section %d\"\n"
           "  enabled = %s\n"
           "  scale = %.6g\n"
           "  count = %d\n"
           "  size = [1280 720]\n"
           "  color = [0.25 0.5 0.75 1]\n"
           "  path = \"assets/textures/tex_%d.png\"\n"
           "  nested = { a = %d, b = -2.5e3, c = false }\n"
           "}\n",
           i, i, (i & 1) ? "true" : "false", 1.0 + i * 0.001, i * 7, i, i);
  d.vn += buf;
  snprintf(buf, sizeof buf,
           "%s\"section_%d\": {\n"
           "  \"name\": \"section %d\",\n"
           "  \"enabled\": %s,\n"
           "  \"scale\": %.6g,\n"
           "  \"count\": %d,\n"
           "  \"size\": [1280, 720],\n"
           "  \"color\": [0.25, 0.5, 0.75, 1],\n"
           "  \"path\": \"assets/textures/tex_%d.png\",\n"
           "  \"nested\": { \"a\": %d, \"b\": -2.5e3, \"c\": false }\n"
           "}",
           i ? ",\n" : "", i, i, (i & 1) ? "true" : "false", 1.0 + i * 0.001, i * 7, i, i);
  d.json += buf;
}

const Documents& documents() {
  static Documents d = [] {
    Documents out;
    out.json = "{\n";
    for (int i = 0; out.vn.size() < kTargetBytes; ++i) add_section(out, i);
    out.json += "\n}\n";
    return out;
  }();
  return d;
}

void BM_VNParseTree(benchmark::State& state) {
  ensure_memory();
  const std::string& text = documents().vn;
  u64 records = 0;
  for (auto _ : state) {
    vorn::VNParser vn(vorn::core::id32("bench.vn"), text.data(), text.size(), 0);
    if (vn.errors.count || vn.root.list_count() == 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(vn.root.values.items);
    records = vn.records.count;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.counters["bytes"] = (double)text.size();
  // Syntax records written per parse and the bytes they take.
  state.counters["records"] = (double)records;
  state.counters["record_bytes"] = (double)(records * sizeof(vorn::VNASTNode));
}
BENCHMARK(BM_VNParseTree)->Unit(benchmark::kMillisecond);

// The JSON text through the VN parser (JSON is valid VN), string escapes decoded.
void BM_VNParseTreeJsonText(benchmark::State& state) {
  ensure_memory();
  const std::string& text = documents().json;
  for (auto _ : state) {
    vorn::VNParser vn(vorn::core::id32("bench.json"), text.data(), text.size(), vorn::kVNJson);
    if (vn.errors.count || !vn.root.is_node()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(vn.root.values.items);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_VNParseTreeJsonText)->Unit(benchmark::kMillisecond);

void BM_RapidJsonDom(benchmark::State& state) {
  const std::string& text = documents().json;
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);

// The same parse with the DOM built in one buffer that every iteration reuses, so neither side
// pays for first touches of fresh pages (the VN parser keeps its large blocks between parses).
void BM_RapidJsonDomReusedMemory(benchmark::State& state) {
  const std::string& text = documents().json;
  using Pool = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
  static std::vector<char> buffer(text.size() * 16);  // zero-filled: touched before timing
  for (auto _ : state) {
    Pool pool(buffer.data(), buffer.size());
    rapidjson::Document doc(&pool);
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) state.SkipWithError("parse failed");
    if (pool.Size() > buffer.size()) state.SkipWithError("DOM outgrew the buffer");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_RapidJsonDomReusedMemory)->Unit(benchmark::kMillisecond);

// 1,000 siblings; each iteration looks up one key, cycling through all of them.
struct Siblings {
  std::string vn, json;
  std::string keys[1000];
  Siblings() : json(1, '{') {
    for (int i = 0; i < 1000; ++i) {
      keys[i] = "setting_key_";
      keys[i] += std::to_string(i * 7919 % 1000);
      vn += keys[i] + " = " + std::to_string(i) + "\n";
      json += i ? ",\"" : "\"";
      json += keys[i] + "\":" + std::to_string(i);
    }
    json += "}";
  }
};

const Siblings& siblings() {
  static Siblings s;
  return s;
}

void BM_VNLookup1000(benchmark::State& state) {
  ensure_memory();
  const Siblings& s = siblings();
  vorn::VNParser vn(vorn::core::id32("bench.lookup"), s.vn.data(), s.vn.size(), 0);
  size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    sum += vn.root[s.keys[i].c_str()].number;
    i = i == 999 ? 0 : i + 1;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_VNLookup1000);

// rapidjson's member lookup (a linear scan) over the same 1,000 siblings.
void BM_RapidJsonFindMember1000(benchmark::State& state) {
  const Siblings& s = siblings();
  rapidjson::Document doc;
  doc.Parse(s.json.data(), s.json.size());
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    auto it = doc.FindMember(s.keys[i].c_str());
    sum += it->value.GetInt();
    i = i == 999 ? 0 : i + 1;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_RapidJsonFindMember1000);

}}  // namespace VORN_UNIT
