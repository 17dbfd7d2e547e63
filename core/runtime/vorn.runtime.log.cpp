// The process logger "vorn": console, in-memory ring, script callback, problem list, and
// the log file added later.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
// The library builds the base sink only for its own mutex types.
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.logring.h"

namespace vorn::runtime {
namespace {

std::thread::id g_main_thread;
thread_local bool t_in_callback = false;
constexpr size_t kMaxPendingLines = 4096;

// Hands each formatted line to one replaceable callback, always on the main thread: lines
// from other threads wait in a list that the main thread empties.
class LogCallbackSink final : public spdlog::sinks::base_sink<std::recursive_mutex> {
 public:
  void set_callback(LogCallback callback) {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    callback_ = std::move(callback);
  }

  void deliver_pending() {
    if (t_in_callback || std::this_thread::get_id() != g_main_thread) return;
    // The sink's own lock first, as when a line is sunk: the callback may log, and the two
    // locks are then always taken in one order.
    std::lock_guard<std::recursive_mutex> sink(mutex_);
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> l(pending_lock_);
      lines.swap(pending_);
    }
    for (const std::string& line : lines) call(line.data(), (i32)line.size());
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (std::this_thread::get_id() == g_main_thread) {
      if (t_in_callback) return;
      deliver_pending();
      call(formatted.data(), (i32)formatted.size());
      return;
    }
    std::lock_guard<std::mutex> l(pending_lock_);
    if (pending_.size() < kMaxPendingLines) pending_.emplace_back(formatted.data(), formatted.size());
  }

  void flush_() override { deliver_pending(); }

 private:
  void call(const char* text, i32 length) {
    // A line logged by the callback itself is not handed back to it.
    if (t_in_callback) return;
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    if (!callback_) return;
    t_in_callback = true;
    callback_(text, length);
    t_in_callback = false;
  }

  std::recursive_mutex callback_lock_;
  LogCallback callback_;
  std::mutex pending_lock_;
  std::vector<std::string> pending_;
};

// Warnings and errors with repeat counts.
class LogProblemSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  u64 counter() {
    std::lock_guard<std::mutex> l(mutex_);
    return counter_;
  }

  void since(u64 sequence, std::vector<LogMessage>& out) {
    std::lock_guard<std::mutex> l(mutex_);
    size_t first = entries_.size();
    while (first > 0 && entries_[first - 1].sequence > sequence) --first;
    for (size_t i = first; i < entries_.size(); ++i) out.push_back(entries_[i]);
    // A folded entry holds consecutive sequences: count only those after `sequence`.
    if (first < entries_.size()) {
      LogMessage& head = out[out.size() - (entries_.size() - first)];
      head.count = std::min<u64>(head.count, head.sequence - sequence);
    }
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const char* p = msg.payload.data();
    size_t n = msg.payload.size();
    while (n > 0 && (*p == '\r' || *p == '\n')) ++p, --n;
    while (n > 0 && (p[n - 1] == '\r' || p[n - 1] == '\n')) --n;
    counter_ += 1;
    if (!entries_.empty()) {
      LogMessage& last = entries_.back();
      if (last.level == (i32)msg.level && last.text.size() == n && memcmp(last.text.data(), p, n) == 0) {
        last.count += 1;
        last.sequence = counter_;
        return;
      }
    }
    entries_.push_back(LogMessage{(i32)msg.level, 1, counter_, std::string(p, n)});
  }
  void flush_() override {}

 private:
  u64 counter_ = 0;
  std::vector<LogMessage> entries_;
};

std::shared_ptr<LogRingSink> g_ring;
std::shared_ptr<LogCallbackSink> g_callback;
std::shared_ptr<LogProblemSink> g_problems;
// Log files join the logger through this sink, whose list is locked, so a file can be
// added while other threads log.
std::shared_ptr<spdlog::sinks::dist_sink_mt> g_files;
std::shared_ptr<spdlog::sinks::dist_sink_mt> g_captures;

bool probe(const char* path) {
  // Only a regular file (or none yet): opening a FIFO for writing waits for a reader.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    spdlog::warn("vorn / log / `{}` is not a regular file\n", path);
    return false;
  }
  FILE* f = fopen(path, "ab");
  if (!f) {
    spdlog::warn("vorn / log / could not open `{}`: `{}`\n", path, strerror(errno));
    return false;
  }
  fclose(f);
  return true;
}

}  // namespace

void setup_logging(const char* command_line) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  g_main_thread = std::this_thread::get_id();
  const char* cl = command_line ? command_line : "";
  bool console = !strstr(cl, "--lsp") && !strstr(cl, "--no-log-stdout");
  // "--no-log-msvc" turns off the debugger-output sink, which this platform does not have.
  std::vector<spdlog::sink_ptr> sinks;
  if (console) sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
  g_ring = std::make_shared<LogRingSink>(kLogRingSize);
  g_callback = std::make_shared<LogCallbackSink>();
  g_problems = std::make_shared<LogProblemSink>();
  g_problems->set_level(spdlog::level::warn);
  g_files = std::make_shared<spdlog::sinks::dist_sink_mt>();
  g_captures = std::make_shared<spdlog::sinks::dist_sink_mt>();
  sinks.push_back(g_ring);
  sinks.push_back(g_callback);
  sinks.push_back(g_problems);
  sinks.push_back(g_captures);
  sinks.push_back(g_files);
  auto logger = std::make_shared<spdlog::logger>("vorn", sinks.begin(), sinks.end());
  // Messages carry their own line ending.
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

bool start_file_log_at(const char* configured, const char* organisation, const char* application) {
  if (!g_files) return false;
  const char* org = organisation ? organisation : io::kPrefsOrganisation;
  const char* app = application ? application : io::kPrefsApplication;
  std::string path = configured && configured[0] ? configured : kDefaultLogPath;
  // The log lies in the project folder (the working folder): never through a link out of it.
  io::LinkBounds here;
  here.add(".");
  const bool allowed = assets::db::may_write_within(path.c_str(), here, "log");
  size_t slash = path.find_last_of('/');
  if (allowed && slash != std::string::npos && slash > 0) io::make_directory(path.substr(0, slash).c_str());
  if (!allowed || !probe(path.c_str())) {
    spdlog::warn("vorn / log / failed to write cwd, attempt prefs for org `{}` app `{}`...\n", org, app);
    char* prefs = io::prefs_directory(org, app);
    char* joined = prefs ? strings::path_join(prefs, ".log.txt") : nullptr;
    free(prefs);
    if (joined) spdlog::info("vorn / log / prefs log path ... trying `{}`\n", joined);
    if (!joined || !probe(joined)) {
      free(joined);
      spdlog::error("vorn / log / prefs log path failed too...\n");
      spdlog::info("vorn / log / not logging to file :(\n");
      return false;
    }
    path = joined;
    free(joined);
  }
  spdlog::info("vorn / log / writing to log file at `{}`\n", path);
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file;
  try {
    // Rotated once when opened (3 kept); never while running.
    file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, SIZE_MAX, 3, true);
  } catch (const spdlog::spdlog_ex& e) {
    spdlog::error("vorn / log / could not open the log file `{}`: `{}`\n", path, e.what());
    return false;
  }
  file->set_pattern("%v");
  if (g_ring)
    for (const auto& m : g_ring->last_raw()) file->log(spdlog::details::log_msg(m));
  file->flush();
  g_files->add_sink(file);
  return true;
}

bool start_file_log(const char* organisation, const char* application) {
  const char* configured = kDefaultLogPath;
  if (settings::initialized()) configured = settings::get_string(kLogPathSetting, kDefaultLogPath);
  return start_file_log_at(configured, organisation, application);
}

void stop_file_logs() {
  if (g_files) g_files->set_sinks({});
}

bool add_capture_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  if (!g_captures || spdlog::default_logger() == nullptr) return false;
  g_captures->add_sink(sink);
  return true;
}

void remove_capture_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  if (g_captures) g_captures->remove_sink(sink);
}

void log_set_callback(LogCallback callback) {
  if (g_callback) g_callback->set_callback(std::move(callback));
}

void log_deliver_pending() {
  if (g_callback) g_callback->deliver_pending();
}

u64 log_message_counter() { return g_problems ? g_problems->counter() : 0; }

void log_messages_since(u64 since, std::vector<LogMessage>& out) {
  if (g_problems) g_problems->since(since, out);
}

void log_ring_messages(std::vector<LogRingEntry>& out) {
  out.clear();
  if (!g_ring) return;
  for (const auto& m : g_ring->last_raw()) out.push_back(LogRingEntry{(i32)m.level, std::string(m.payload.data(), m.payload.size())});
}

void log_last_formatted(u64 limit, std::vector<std::string>& out) {
  if (g_ring) out = g_ring->last_formatted((size_t)limit);
}

}  // namespace vorn::runtime
