#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace vorn::test {

// Collects what the default logger writes while it lives (at `level` and above).
struct LogCapture {
  std::ostringstream out;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
  spdlog::level::level_enum saved;

  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::info)
      : sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out)) {
    sink->set_pattern("%v");
    auto logger = spdlog::default_logger();
    saved = logger->level();
    if (saved > level) logger->set_level(level);
    logger->sinks().push_back(sink);
  }
  ~LogCapture() {
    auto logger = spdlog::default_logger();
    auto& sinks = logger->sinks();
    for (auto it = sinks.begin(); it != sinks.end(); ++it)
      if (*it == sink) {
        sinks.erase(it);
        break;
      }
    logger->set_level(saved);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out.str(); }
  bool has(const std::string& s) const { return out.str().find(s) != std::string::npos; }
};

}  // namespace vorn::test
