// The debug overlay's hot paths, each beside a reference in the same run:
// - the console's highlighter on a 200-byte log line (target: at most 0.5x std::sregex_iterator
//   running the same five patterns over the same line);
// - one message through the Log panel's sink (target: at most 1.5x the log ring's sink);
// - one Log panel frame over 65,536 lines (target: at most 1.3x the same frame over the 40
//   lines that fit: the clipper keeps the cost independent of the line count);
// - the profiler timeline laid out and drawn over a selection of 1 M spans (target: at most 3x a
//   loop that reads every span of the selection once, summing durations: the occlusion keeps
//   one box per pixel column and depth).

#include <benchmark/benchmark.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.log_panel.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/profiler/vorn.profiler.panel.h"
#include "core/runtime/vorn.runtime.debugvis.h"
#include "core/runtime/vorn.runtime.log.h"
#include "core/runtime/vorn.runtime.logring.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

// 200 bytes: a prefix, a word path, two quoted names and a location.
std::string log_line() {
  std::string s = "[game line 97] vorn / render / text / loaded `font/lato` and `font/code/codeicons` after "
                  "[game: main line 12] in update(_,_) while the frame waited for its images to arrive";
  s.resize(200, ' ');
  return s;
}

void BM_HighlightSpans(benchmark::State& state) {
  const std::string line = log_line();
  std::vector<runtime::debugvis::HighlightSpan> spans;
  for (auto _ : state) {
    runtime::debugvis::highlight_spans(line.data(), line.size(), spans);
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HighlightSpans);

void BM_HighlightStdRegex(benchmark::State& state) {
  const std::string line = log_line();
  using F = std::regex::flag_type;
  const F e = std::regex::ECMAScript, i = std::regex::ECMAScript | std::regex::icase;
  const std::regex patterns[5] = {
      std::regex("^\\[[^\\]]+? line \\d+\\](?! in)", e),
      std::regex("(.+?) / (.+?) (?:/ (.+?) )?/ (.+?)\\b", i),
      std::regex("`(.+?)`", e),
      std::regex("  - from: (.+?) line (\\d+)\\b", e),
      std::regex("(\\[)(\\S+)(?:: )?(\\S+)?( line )(\\d+)(\\])( in ?)(.+?)?(\\((?:_,)*_?\\))?", i),
  };
  std::vector<std::pair<long, long>> spans;
  for (auto _ : state) {
    spans.clear();
    for (const std::regex& p : patterns)
      for (std::sregex_iterator it(line.begin(), line.end(), p), end; it != end; ++it)
        for (size_t g = 1; g < it->size(); ++g)
          if ((*it)[g].matched) spans.emplace_back(it->position(g), it->length(g));
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HighlightStdRegex);

template <typename Sink>
void sink_messages(benchmark::State& state, Sink& sink) {
  const std::string text = "vorn / render / frame `42` submitted";
  const spdlog::details::log_msg msg("vorn", spdlog::level::info, text);
  for (auto _ : state) sink.log(msg);
  state.SetItemsProcessed(state.iterations());
}

void BM_LogPanelSink(benchmark::State& state) {
  imgui::log_panel::PanelSink sink;
  sink_messages(state, sink);
}
BENCHMARK(BM_LogPanelSink);

void BM_LogRingSink(benchmark::State& state) {
  runtime::LogRingSink sink(runtime::kLogRingSize);
  sink_messages(state, sink);
}
BENCHMARK(BM_LogRingSink);

// One Log panel frame in the fixture's window (about 40 rows high) over `lines` lines.
void BM_LogPanelFrame(benchmark::State& state) {
  const i64 lines = state.range(0);
  imgui::log_panel::init();
  imgui::log_panel::pull();
  imgui::log_panel::clear();
  const std::string text = log_line();
  for (i64 i = 0; i < lines; ++i)
    imgui::log_panel::sink()->log(spdlog::details::log_msg("vorn", spdlog::level::info, text));
  imgui::test::Frame frame(1024, ImVec2(1000, 40 * 17.0f + 60));
  auto body = [] { imgui::log_panel::draw(); };
  frame.frame(body);  // the rows on screen get their spans
  for (auto _ : state) frame.frame(body);
  state.SetItemsProcessed(state.iterations());
  imgui::log_panel::shutdown();
}
BENCHMARK(BM_LogPanelFrame)->Arg(40)->Arg(65536)->Unit(benchmark::kMicrosecond);

// A lane of 1 M spans over one second (nested four deep), outside the capture.
struct TimelineLane {
  static constexpr u32 kSpans = 1u << 20;
  std::vector<profiler::Span> spans;
  profiler::Lane* lane = nullptr;
  TimelineLane() {
    if (!profiler::initialized()) profiler::init_capture();
    // No captured frames: the shown frame counts as open, so the layout is built every frame.
    profiler::clear();
    spans.resize(kSpans);
    const f64 step = 1.0 / kSpans;
    for (u32 i = 0; i < kSpans; ++i) {
      const u16 depth = (u16)(i % 4);
      spans[i] = profiler::Span{1, depth, 0, 0, i * step, i * step + step * (4 - depth) * 0.9};
    }
    lane = profiler::create_lane(strdup("bench lane"), 0);
    for (u32 at = 0; at < kSpans; at += profiler::kChunkSpans)
      lane->chunks[at / profiler::kChunkSpans].store(spans.data() + at);
    lane->span_count.store(kSpans);
    vn::array::push(lane->frames, profiler::LaneFrame{0, kSpans, 0, 0, 0});
  }
  ~TimelineLane() {
    for (u32 c = 0; c < profiler::kMaxChunks; ++c) lane->chunks[c].store(nullptr);
    profiler::alloc()->deallocate(lane->chunks);
    free(lane->name);
    vn::array::clear(lane->frames);
    VN_DELETE(profiler::alloc(), lane);
  }
};

void BM_ProfilerTimeline(benchmark::State& state) {
  TimelineLane t;
  namespace panel = profiler::debugvis;
  imgui::test::Frame frame(1024, ImVec2(1000, 700));
  profiler::Lane* lanes[1] = {t.lane};
  auto body = [&] {
    // An open last frame: laid out again every frame.
    panel::build_layout_over(lanes, 1, 0, 0, 1.0);
    ImGui::BeginChild("##bench.timeline", ImVec2(900, 600));
    panel::draw_timeline(0, 0, 0.0, 1.0);
    ImGui::EndChild();
  };
  frame.frame(body);
  for (auto _ : state) frame.frame(body);
  state.SetItemsProcessed(state.iterations() * TimelineLane::kSpans);
  panel::state().rows.clear();
}
BENCHMARK(BM_ProfilerTimeline)->Unit(benchmark::kMillisecond);

// Reference: every span of the same selection read once, durations summed.
void BM_ProfilerSpanSum(benchmark::State& state) {
  TimelineLane t;
  for (auto _ : state) {
    f64 sum = 0;
    for (u32 i = 0; i < TimelineLane::kSpans; ++i) {
      const profiler::Span* s = profiler::lane_span(t.lane, i);
      sum += profiler::span_end(*s) - s->start;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * TimelineLane::kSpans);
}
BENCHMARK(BM_ProfilerSpanSum)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
