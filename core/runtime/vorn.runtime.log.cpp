#include <cstdio>
#include <cstring>
#include <memory>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/runtime/vorn.runtime.h"

namespace vorn::runtime {

void setup_logging(const char* command_line) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  const char* cl = command_line ? command_line : "";
  bool console = !strstr(cl, "--lsp") && !strstr(cl, "--no-log-stdout");
  std::vector<spdlog::sink_ptr> sinks;
  if (console) sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
  auto logger = std::make_shared<spdlog::logger>("vorn", sinks.begin(), sinks.end());
  // Messages carry their own line ending.
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

}  // namespace vorn::runtime
