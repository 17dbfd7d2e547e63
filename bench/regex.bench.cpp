// Regular expressions: a URL-shaped pattern searched in 100,000 short lines,
// beside std::regex (ECMAScript) on the same pattern and lines.
#include <benchmark/benchmark.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/runtime/lib/regex/regex.h"

namespace { namespace VORN_UNIT {

constexpr const char* kPattern = "(https?)://([A-Za-z0-9.-]+)(:[0-9]+)?(/[^\\s?#]*)?(\\?[^\\s#]*)?";
constexpr size_t kLines = 100000;

const std::vector<std::string>& lines() {
  static std::vector<std::string> all = [] {
    const char* hosts[] = {"example.com", "www.vorn-engine.org", "cdn3.assets.example.net", "localhost", "10.0.0.12"};
    const char* paths[] = {"", "/", "/index.html", "/api/v2/items/42", "/docs/guide/start#intro", "/a/b/c/d.png"};
    const char* words[] = {"see", "the", "build", "log", "at", "now", "failed", "ok", "frame", "asset", "12", "and"};
    std::mt19937 rng(1234);
    std::vector<std::string> out;
    out.reserve(kLines);
    for (size_t i = 0; i < kLines; ++i) {
      std::string line;
      int before = static_cast<int>(rng() % 5);
      for (int w = 0; w < before; ++w) {
        line += words[rng() % 12];
        line += ' ';
      }
      switch (rng() % 4) {
        case 0:
          line += "no address on this line, only text: http:/broken and ftp";
          break;
        case 1:
          line += (rng() % 2) ? "https://" : "http://";
          line += hosts[rng() % 5];
          line += paths[rng() % 6];
          break;
        case 2:
          line += "http://";
          line += hosts[rng() % 5];
          line += ":8080";
          line += paths[rng() % 6];
          line += "?q=";
          line += std::to_string(rng() % 1000);
          line += "&page=2";
          break;
        default:
          line += "mail someone@example.com about the hyper text";
          break;
      }
      line += " done";
      out.push_back(std::move(line));
    }
    return out;
  }();
  return all;
}

void BM_regex_url_lines(benchmark::State& state) {
  const auto& all = lines();
  const char* error = nullptr;
  RegexProgram* program = regex_compile(kPattern, 0, &error);
  if (!program) {
    state.SkipWithError(error);
    return;
  }
  RegexMatch match;
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::string& line : all) {
      if (regex_execute(program, line.c_str(), &match, 0) == REGEX_MATCH) found += 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
  regex_free(program);
}
BENCHMARK(BM_regex_url_lines)->Unit(benchmark::kMillisecond);

void BM_std_regex_url_lines(benchmark::State& state) {
  const auto& all = lines();
  std::regex re(kPattern, std::regex::ECMAScript);
  std::cmatch match;
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::string& line : all) {
      if (std::regex_search(line.c_str(), match, re)) found += 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_std_regex_url_lines)->Unit(benchmark::kMillisecond);

// Both engines must agree on every line's match before the figures mean anything.
void BM_regex_agrees_with_std_regex(benchmark::State& state) {
  const auto& all = lines();
  RegexProgram* program = regex_compile(kPattern, 0, nullptr);
  std::regex re(kPattern, std::regex::ECMAScript);
  size_t disagreements = 0;
  for (auto _ : state) {
    disagreements = 0;
    for (size_t i = 0; i < all.size(); i += 97) {
      RegexMatch ours;
      std::cmatch theirs;
      const char* subject = all[i].c_str();
      bool a = regex_execute(program, subject, &ours, 0) == REGEX_MATCH;
      bool b = std::regex_search(subject, theirs, re);
      if (a != b) {
        disagreements += 1;
      } else if (a) {
        for (int g = 0; g < 6; ++g) {
          std::string x = ours.group[g].start ? std::string(ours.group[g].start, ours.group[g].end) : std::string();
          if (x != theirs[g].str()) disagreements += 1;
        }
      }
    }
  }
  regex_free(program);
  if (disagreements) state.SkipWithError("regex and std::regex disagree");
  state.counters["disagreements"] = static_cast<double>(disagreements);
  state.SetItemsProcessed(state.iterations() * (int64_t)((all.size() + 96) / 97));
}
BENCHMARK(BM_regex_agrees_with_std_regex)->Iterations(1);

}}  // namespace VORN_UNIT
