// The process logger "vorn": console (standard output, waiting a bounded time for room),
// in-memory ring, script callback, problem list, and the log file added later (opened below the
// project's folder by descriptor, rotated only where the engine wrote it).

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
// The library builds the base sink only for its own mutex types.
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.beneath.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.logring.h"
#include "core/runtime/vorn.runtime.streams.h"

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

// The console: each line goes to descriptor fd as it stands at the write (standard output:
// whatever the parent or a test put there), without touching its description's flags. A line
// waits for room up to `wait` seconds; past that, text is dropped without waiting until there is
// room again, and one line then says how much went.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ConsoleSink(int fd, double wait, double (*now)()) : fd_(fd), wait_(wait), now_(now) {}

  // Text dropped that no later line could report: said on standard error, without waiting.
  void finish() {
    std::lock_guard<std::mutex> l(mutex_);
    if (dropped_ == 0) return;
    const std::string note = dropped_note();
    runtime::write_now(STDERR_FILENO, runtime::shared_reach(STDERR_FILENO), note.data(), note.size());
    dropped_ = 0;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const runtime::Reach reach = runtime::shared_reach(fd_);
    if (dropped_ > 0) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {
        dropped_ += formatted.size();
        return;
      }
      const std::string note = dropped_note();
      dropped_ = 0;
      send(reach, note.data(), note.size());
    }
    send(reach, formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  void send(runtime::Reach reach, const char* data, u64 size) {
    int error = 0;
    const u64 sent = runtime::write_until(fd_, reach, data, size, now_() + wait_, now_, &error);
    if (sent > 0) line_open_ = data[sent - 1] != '\n';
    if (sent == size) return;
    if (dropped_ == 0)
      why_ = error ? std::string("failed (") + strerror(error) + ")" : fmt::format("had no room for {} s", wait_);
    dropped_ += size - sent;
  }

  std::string dropped_note() const {
    return fmt::format("{}vorn / log / standard output {}: {} bytes of the engine's console text were dropped (the log "
                       "file has every line)\n",
                       line_open_ ? "\n" : "", why_, dropped_);
  }

  int fd_;
  double wait_;
  double (*now_)();
  u64 dropped_ = 0;        // bytes not written since the last note
  std::string why_;        // why the first of them was not
  bool line_open_ = false;  // the last byte written was not a line end
};

std::shared_ptr<ConsoleSink> g_console;
std::shared_ptr<LogRingSink> g_ring;
std::shared_ptr<LogCallbackSink> g_callback;
std::shared_ptr<LogProblemSink> g_problems;
// Log files join the logger through this sink, whose list is locked, so a file can be
// added while other threads log.
std::shared_ptr<spdlog::sinks::dist_sink_mt> g_files;
std::shared_ptr<spdlog::sinks::dist_sink_mt> g_captures;

// The log file: lines appended to the descriptor its start opened below the log's bounds, never
// opened again by path.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogFileSink(int fd) : fd_(fd) {}
  ~LogFileSink() override { close(fd_); }

  void append(const char* text, size_t size) { io::write_all(fd_, text, size); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  int fd_;
};

// Log files kept beside the current one, moved aside one place at each start.
constexpr int kKeptLogs = 3;

// The name of the log kept `index` starts ago, as the library's rotation names it: the number
// before the file name's extension (".log.txt", ".log.1.txt"; ".profile" takes it at the end).
std::string kept_name(const std::string& name, int index) {
  return spdlog::sinks::rotating_file_sink_mt::calc_filename(name, (size_t)index);
}

// Whether the file `name` in the open folder is a log the engine wrote: a regular file whose
// first line is kLogFileMarker, or any regular file at one of the engine's own log names
// (`legacy`: logs of builds before the marker).
bool engine_log(int folder, const std::string& name, bool legacy) {
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool own = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (own && !legacy) {
    const size_t n = strlen(kLogFileMarker);
    std::string head(n, '\0');
    own = read(fd, head.data(), n) == (ssize_t)n && head == kLogFileMarker;
  }
  close(fd);
  return own;
}

// Moves the logs of earlier starts aside one place in the open folder, the oldest kept dropped.
// A file at one of the names that the engine did not write is never moved, replaced or removed:
// the logs stop before it (and with one at the first place the current log is dropped, not kept).
void rotate_logs(int folder, const std::string& name, const std::string& shown, bool legacy) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  int top = kKeptLogs;
  for (int i = 1; i <= kKeptLogs; ++i) {
    const std::string kept = kept_name(name, i);
    struct stat at;
    if (fstatat(folder, kept.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 || engine_log(folder, kept, legacy)) continue;
    spdlog::warn("vorn / log / `{}` was not written by the engine (it does not start with the log's own first line): "
                 "it is left as it is, and no older log is moved onto it\n",
                 kept_name(shown, i));
    top = i - 1;
    break;
  }
  // An empty log holds nothing to keep.
  if (st.st_size == 0) top = 0;
  for (int i = top; i >= 1; --i) {
    const std::string from = kept_name(name, i - 1);
    if (renameat(folder, from.c_str(), folder, kept_name(name, i).c_str()) != 0 && errno != ENOENT)
      spdlog::warn("vorn / log / could not move `{}` aside: `{}`\n", kept_name(shown, i - 1), strerror(errno));
  }
  if (top == 0) unlinkat(folder, name.c_str(), 0);
}

// Opens the log file at path below the bounds (links refused as the engine's own files refuse
// them): only a regular file the engine wrote, or none yet, after the earlier logs are moved
// aside; the new file starts with kLogFileMarker. Null, with a line, when it cannot be.
std::shared_ptr<LogFileSink> open_log(const std::string& path, const io::LinkBounds& bounds, bool legacy) {
  io::BeneathFolder folder;
  std::string name;
  io::LinkOut link;
  const io::Beneath got = io::open_file_beneath(path.c_str(), bounds, true, folder, name, &link);
  if (got == io::Beneath::link_out) {
    assets::db::refuse_write_through(link, path.c_str(), "log");
    return nullptr;
  }
  if (got != io::Beneath::done) {
    spdlog::warn("vorn / log / could not open `{}`: `{}`\n", path, strerror(errno));
    return nullptr;
  }
  struct stat st;
  if (fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Opening a FIFO for writing waits for a reader.
    if (!S_ISREG(st.st_mode)) {
      spdlog::warn("vorn / log / `{}` is not a regular file\n", path);
      return nullptr;
    }
    if (!engine_log(folder.fd, name, legacy)) {
      spdlog::warn("vorn / log / `{}` was not written by the engine (it does not start with the log's own first "
                   "line): it is left as it is\n",
                   path);
      return nullptr;
    }
  }
  rotate_logs(folder.fd, name, path, legacy);
  const int fd = openat(folder.fd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        0666);
  if (fd < 0) {
    spdlog::warn("vorn / log / could not open `{}`: `{}`\n", path, strerror(errno));
    return nullptr;
  }
  auto file = std::make_shared<LogFileSink>(fd);
  file->append(kLogFileMarker, strlen(kLogFileMarker));
  return file;
}

// The working folder (the project's at start) and path made absolute from it.
std::string absolute_from(const std::string& here, const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : here + "/" + path;
}

// Whether path lies strictly below folder (whole components, "." and ".." taken lexically).
bool strictly_below(const std::string& folder, const std::string& path) {
  return io::path_below(folder.c_str(), path.c_str()) && !io::path_below(path.c_str(), folder.c_str());
}

// Whether two paths name one place (taken as strictly_below takes them).
bool same_place(const std::string& a, const std::string& b) {
  return io::path_below(a.c_str(), b.c_str()) && io::path_below(b.c_str(), a.c_str());
}

// Whether a path is spelt as a folder's: ending in '/', ".", or "..".
bool spelt_as_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last.empty() || last == "." || last == "..";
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
  g_console = console ? std::make_shared<ConsoleSink>(STDOUT_FILENO, kConsoleWaitSeconds, runtime::steady_seconds) : nullptr;
  if (g_console) sinks.push_back(g_console);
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
  char* cwd = io::cwd();
  const std::string here = cwd ? cwd : ".";
  free(cwd);
  std::string path = configured && configured[0] ? configured : kDefaultLogPath;
  // The log lies in the project folder (the working folder), or in the engine's own log folder
  // (the preferences folder the fallback takes): never through a link out of them, and a path
  // elsewhere is refused for the default one.
  io::LinkBounds bounds;
  bounds.add(here.c_str());
  std::string prefs;
  auto prefs_folder = [&]() -> const std::string& {
    if (prefs.empty())
      if (char* p = io::prefs_directory(org, app)) {
        prefs = p;
        free(p);
        while (prefs.size() > 1 && prefs.back() == '/') prefs.pop_back();
        bounds.add(prefs.c_str());
      }
    return prefs;
  };
  const std::string at = absolute_from(here, path);
  const bool in_project = strictly_below(here, at);
  const bool in_prefs = !in_project && !prefs_folder().empty() && strictly_below(prefs, at);
  // The project's folder or the log folder themselves, or a folder's path below them.
  const bool folder = (in_project || in_prefs) ? spelt_as_folder(path)
                                               : same_place(here, at) || (!prefs.empty() && same_place(prefs, at));
  if (folder) {
    spdlog::warn("vorn / log / `{}` names a folder, not a file: the log is not written there, it goes to `{}` (name a "
                 "file below the project's folder `{}` or the engine's log folder)\n",
                 path, kDefaultLogPath, here);
    path = kDefaultLogPath;
  } else if (!in_project && !in_prefs) {
    spdlog::warn("vorn / log / `{}` lies outside the project's folder `{}` and the engine's log folder: the log is not "
                 "written there, it goes to `{}`\n",
                 path, here, kDefaultLogPath);
    path = kDefaultLogPath;
  }
  // The engine's own names: logs there from before the marker are the engine's too.
  auto own_name = [&](const std::string& p) { return same_place(absolute_from(here, p), absolute_from(here, kDefaultLogPath)); };
  std::shared_ptr<LogFileSink> file = open_log(path, bounds, own_name(path));
  if (!file) {
    spdlog::warn("vorn / log / failed to write cwd, attempt prefs for org `{}` app `{}`...\n", org, app);
    const std::string joined = prefs_folder().empty() ? std::string() : prefs + "/.log.txt";
    if (!joined.empty()) spdlog::info("vorn / log / prefs log path ... trying `{}`\n", joined);
    io::LinkBounds prefs_bounds;
    prefs_bounds.add(prefs.c_str());
    if (!joined.empty()) file = open_log(joined, prefs_bounds, true);
    if (!file) {
      spdlog::error("vorn / log / prefs log path failed too...\n");
      spdlog::info("vorn / log / not logging to file :(\n");
      return false;
    }
    path = joined;
  }
  spdlog::info("vorn / log / writing to log file at `{}`\n", path);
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

void finish_console() {
  if (g_console) g_console->finish();
}

std::shared_ptr<spdlog::sinks::sink> make_console_sink(int fd, double wait_seconds, double (*now)()) {
  auto sink = std::make_shared<ConsoleSink>(fd, wait_seconds, now);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
  return sink;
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
