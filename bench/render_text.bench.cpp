// Text content on the null device: set_text_buffer with 10 KB of unchanged bytes (target:
// within 1.1x of a bare FNV-1a-64 loop over the same bytes, beside it), and set_text_buffer of
// a 1,000-character text with 20 markup spans (target: under 100 us, beside markup_parse of the
// same text alone).
#include <benchmark/benchmark.h>

#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "bench/bench.render.h"

namespace {

using namespace vorn;
using namespace vorn::render;

std::string plain_text(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "The quick brown fox jumps over the lazy dog. ";
  s.resize(bytes);
  return s;
}

// 1,000 characters shown, 20 spans with a colour, a size and an effect name each.
std::string markup_text() {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "[span text " + std::to_string(i % 10) + "](color=#ff8000 size=20 fx=wave) ";
  std::string filler = plain_text(1000 - 20 * 12);
  return s + filler;
}

void BM_TextUnchangedBytes(benchmark::State& state) {
  bench::NullDeviceRenderer fx(core::id32("bench: shader/none"), {}, core::id32("bench: vertex/none"), 0);
  const std::string bytes = plain_text(10 * 1024);
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  text::set_text_buffer(t, bytes.data(), (i32)bytes.size());
  for (auto _ : state) text::set_text_buffer(t, bytes.data(), (i32)bytes.size());
  text::destroy(t);
  state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_TextUnchangedBytes);

void BM_TextUnchangedBytesReference(benchmark::State& state) {
  const std::string bytes = plain_text(10 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(core::hash_64(bytes.data(), bytes.size()));
  state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_TextUnchangedBytesReference);

void BM_TextMarkupSpans(benchmark::State& state) {
  bench::NullDeviceRenderer fx(core::id32("bench: shader/none"), {}, core::id32("bench: vertex/none"), 0);
  const std::string bytes = markup_text();
  Text t = text::create(0, 16, 0, {1, 1, 1, 1}, 0);
  for (auto _ : state) {
    // One set_attr marks the runs dirty, so every call rebuilds.
    text::attr_clear(t);
    text::set_attr_float(t, 0, 1, core::id32("baseline"), 0);
    text::set_text_buffer(t, bytes.data(), (i32)bytes.size());
  }
  text::destroy(t);
}
BENCHMARK(BM_TextMarkupSpans)->Unit(benchmark::kMicrosecond);

void BM_TextMarkupSpansReference(benchmark::State& state) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!strings::initialized()) strings::init();
  const std::string bytes = markup_text();
  vn::Array<char> out(vn::default_allocator(), 1);
  vn::Array<strings::MarkupAttr> spans(vn::default_allocator(), 4);
  for (auto _ : state) {
    vn::array::clear(out);
    vn::array::clear(spans);
    benchmark::DoNotOptimize(strings::markup_parse(bytes.data(), (i32)bytes.size(), out, spans));
  }
}
BENCHMARK(BM_TextMarkupSpansReference)->Unit(benchmark::kMicrosecond);

}  // namespace
