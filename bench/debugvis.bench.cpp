// The debug overlay's hot paths, each beside a reference in the same run:
// - the console's highlighter on a 200-byte log line (target: at most 0.5x std::sregex_iterator
//   running the same five patterns over the same line);
// - one message through the Log panel's sink (target: at most 1.5x the log ring's sink);
// - one Log panel frame over 65,536 lines (target: at most 1.3x the same frame over the 40
//   lines that fit: the clipper keeps the cost independent of the line count).

#include <benchmark/benchmark.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.log_panel.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/vorn.runtime.debugvis.h"
#include "core/runtime/vorn.runtime.log.h"
#include "core/runtime/vorn.runtime.logring.h"

namespace {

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

}  // namespace
