#pragma once

// Fixtures shared by the io suites.

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

namespace vorn::io::testing {

// A new folder under /tmp, removed with everything in it when the case ends.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string at(const char* rel) const;
  std::string at(const std::string& rel) const { return at(rel.c_str()); }
};

// Records every log line (trace level and up) while it lives.
struct LogCapture {
  std::ostringstream text;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
  int level;
  LogCapture();
  ~LogCapture();
  bool has(const std::string& s) const;
};

bool put(const std::string& path, const std::string& bytes);
std::string get(const std::string& path);
bool is_link(const std::string& path);

}  // namespace vorn::io::testing
