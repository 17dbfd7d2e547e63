#include "core/runtime/test/vorn.test.support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/runtime/assets/vorn.assets.sources.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.beneath.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/vorn.runtime.log.h"
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>

namespace vorn::test {

namespace {

// Writes to a stream the lines logged (by one thread, or by every thread when none is named);
// the stream is read under the same lock the writes take.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CaptureSink(std::ostream& os, bool this_thread_only)
      : os_(os), thread_(this_thread_only ? spdlog::details::os::thread_id() : 0), one_thread_(this_thread_only) {}
  template <typename F>
  void locked(F&& f) {
    std::lock_guard<std::mutex> hold(mutex_);
    f();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (one_thread_ && msg.thread_id != thread_) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    os_.write(line.data(), (std::streamsize)line.size());
  }
  void flush_() override { os_.flush(); }

 private:
  std::ostream& os_;
  size_t thread_;
  bool one_thread_;
};

}  // namespace

LogCapture::LogCapture(spdlog::level::level_enum level, bool this_thread_only)
    : sink(std::make_shared<CaptureSink>(out, this_thread_only)) {
  sink->set_pattern("%v");
  auto logger = spdlog::default_logger();
  saved = logger->level();
  if (saved > level) logger->set_level(level);
  // Other threads may be logging: the capture joins the logger's capture sink, whose list is
  // guarded, rather than the logger's own sink list.
  captured = runtime::add_capture_sink(sink);
  if (!captured) logger->sinks().push_back(sink);
}

std::string LogCapture::text() const {
  std::string copy;
  static_cast<CaptureSink&>(*sink).locked([&] { copy = out.str(); });
  return copy;
}

void LogCapture::clear() {
  static_cast<CaptureSink&>(*sink).locked([&] { out.str(""); });
}

size_t LogCapture::count_line(const std::string& line) const {
  // Each message comes with the capture's own line feed after it.
  const std::string text = this->text();
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    n += text.compare(at, end - at, line) == 0;
    at = end;
    while (at < text.size() && text[at] == '\n') ++at;
  }
  return n;
}

LogCapture::~LogCapture() {
  auto logger = spdlog::default_logger();
  if (captured) {
    runtime::remove_capture_sink(sink);
  } else {
    auto& sinks = logger->sinks();
    for (auto it = sinks.begin(); it != sinks.end(); ++it)
      if (*it == sink) {
        sinks.erase(it);
        break;
      }
  }
  logger->set_level(saved);
}

i32 count_problem_lines(const char* text, const std::function<void()>& fn) {
  u64 before = runtime::log_message_counter();
  fn();
  std::vector<runtime::LogMessage> lines;
  runtime::log_messages_since(before, lines);
  i32 n = 0;
  for (auto& l : lines)
    if (l.text.find(text) != std::string::npos) n += (i32)l.count;
  return n;
}

void fill_scratch(u8 byte) {
  vn::ScratchAllocator* ring = vn::scratch_allocator();
  if (!ring) return;
  // Small blocks, so that what the ring skips at its end before wrapping is smaller than any
  // array a case makes; a block from the backing means the ring is full up to a live block.
  constexpr u64 kBlock = 64;
  for (u64 done = 0, room = ring->total_allocated(); done < room + 2 * kBlock; done += kBlock) {
    void* p = ring->allocate(kBlock, 4, __FILE__, __func__, __LINE__);
    if (!p) return;
    const bool inside = (char*)p >= ring->buffer_begin() && (char*)p < ring->buffer_end();
    if (inside) memset(p, byte, kBlock);
    ring->deallocate(p);
    if (!inside) return;
  }
}

ScratchGuard::ScratchGuard(u64 room, u64 bytes, u8 fill) : guard_bytes(bytes), byte(fill) {
  vn::ScratchAllocator* ring = vn::scratch_allocator();
  room &= ~3ull;
  bytes = (bytes + 3) & ~3ull;
  if (!ring || ring->used() != 0 || room < 8) return;
  char* begin = ring->buffer_begin();
  const u64 capacity = (u64)(ring->buffer_end() - begin);
  if (room + bytes + 32 > capacity) return;
  auto take = [&](u64 size) { return ring->allocate(size, 4, __FILE__, __func__, __LINE__); };
  // Empty at the ring's start: a block up to the end moves both pointers there once freed.
  if (ring->allocate_ptr() != begin) ring->deallocate(take((u64)(ring->buffer_end() - ring->allocate_ptr()) - 4));
  if (ring->allocate_ptr() != begin || ring->used() != 0) return;
  void* first = take(room - 4);
  guard = (u8*)take(bytes);
  rest = take(capacity - room - bytes - 4 - 8);
  ring->deallocate(first);
  if ((char*)first != begin + 4 || (char*)guard != begin + room + 4 || (char*)rest != begin + room + bytes + 8 ||
      ring->free_ptr() != begin + room)
    return;
  memset(guard, byte, guard_bytes);
  memcpy(&header, guard - 4, 4);
  ready = true;
}

ScratchGuard::~ScratchGuard() {
  vn::ScratchAllocator* ring = vn::scratch_allocator();
  if (!ring) return;
  if (ready) memcpy(guard - 4, &header, 4);
  ring->deallocate(guard);
  ring->deallocate(rest);
}

bool ScratchGuard::whole() const {
  if (!ready || memcmp(guard - 4, &header, 4) != 0) return false;
  for (u64 i = 0; i < guard_bytes; ++i)
    if (guard[i] != byte) return false;
  return true;
}

bool returns_beside_fifo(const std::string& fifo, const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    fn();
    done = true;
  });
  const bool in_time = wait_until([&] { return done.load(); }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  int drain = -1;
  while (!done) {
    const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) close(w);
    if (drain < 0) drain = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char buffer[4096];
    while (drain >= 0 && read(drain, buffer, sizeof(buffer)) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reader.join();
  if (drain >= 0) close(drain);
  return in_time;
}

std::string mount_small_disk(const std::string& folder, size_t bytes) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + strerror(errno);
  // Mounts made here must not reach the parent's namespace through shared propagation.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("the mounts cannot be made private: ") + strerror(errno);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::string("no tmpfs can be mounted: ") + strerror(errno);
  return "";
}

bool put_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool set_file_time(const std::string& path, int64_t seconds, long nanoseconds) {
  const timespec stamps[2] = {{(time_t)seconds, nanoseconds}, {(time_t)seconds, nanoseconds}};
  return utimensat(AT_FDCWD, path.c_str(), stamps, 0) == 0;
}

std::string get_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) r.append(buf, n);
  fclose(f);
  return r;
}

std::string text_difference(const std::string& want, const std::string& got) {
  if (want == got) return "";
  // Lines without their line feeds: "a\n" is {"a", ""}, "a" is {"a"}.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0;;) {
      const size_t lf = text.find('\n', at);
      out.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
      if (lf == std::string::npos) return out;
      at = lf + 1;
    }
  };
  const std::vector<std::string> w = lines(want), g = lines(got);
  for (size_t i = 0; i < w.size() && i < g.size(); ++i)
    if (w[i] != g[i]) return "line " + std::to_string(i + 1) + ": want `" + w[i] + "` got `" + g[i] + "`";
  const size_t n = std::min(w.size(), g.size());
  if (w.size() > g.size()) return "line " + std::to_string(n + 1) + ": the text ends; want `" + w[n] + "`";
  return "line " + std::to_string(n + 1) + ": the text goes on past the end: `" + g[n] + "`";
}

std::string fixture_difference(const std::string& relative, const std::string& got) {
  const std::filesystem::path path = std::filesystem::path(source_root()) / relative;
  const char* write = getenv(kWriteFixtures);
  if (write && strcmp(write, "1") == 0) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!put_file(path.string(), got)) return "the fixture " + relative + " cannot be written";
    fprintf(stderr, "vorn / test / wrote the fixture %s\n", relative.c_str());
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "the fixture " + relative + " is missing (" + kWriteFixtures + "=1 writes it)";
  fclose(f);
  const std::string diff = text_difference(get_file(path.string()), got);
  return diff.empty() ? diff : relative + ", " + diff;
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

CountedReads::CountedReads(const std::string& path) { vorn::io::count_reads_below(path.c_str()); }
CountedReads::~CountedReads() { vorn::io::count_reads_below(nullptr); }
u64 CountedReads::bytes() const { return vorn::io::counted_reads(); }

TempDir::TempDir() {
  char tmpl[] = "/tmp/vorn-test-XXXXXX";
  const char* made = mkdtemp(tmpl);
  // Without a folder every path of it would be below "/": stop instead (a full disk, say).
  if (!made) {
    fprintf(stderr, "vorn / test / no temporary folder could be made (%s): stopping\n", strerror(errno));
    abort();
  }
  path = made;
}

namespace {

// Opens the folder `name` in dir without following a link, giving it back its rights first
// when a case took them away.
int open_child_folder(int dir, const char* name) {
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && fchmodat(dir, name, 0700, 0) == 0)
    fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

// Removes the tree at path by descriptor, one folder open at a time and given its rights back
// when a case took them away, however deep it is (a walk by path stops at the system's path
// limit and costs a pass over the path per entry).
void remove_tree(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  int fd = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> names = {path.substr(slash + 1)};
  int below = fd >= 0 ? open_child_folder(fd, names.back().c_str()) : -1;
  if (below < 0) {
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);
  fd = below;
  while (!names.empty()) {
    std::string folder;
    struct stat self;
    if (fstat(fd, &self) == 0 && (self.st_mode & 0700) != 0700) fchmod(fd, 0700);
    // A description of its own, read from the start: what the last pass left is read again.
    const int list = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* d = list >= 0 ? fdopendir(list) : nullptr) {
      while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
          folder = e->d_name;
          break;
        }
        unlinkat(fd, e->d_name, 0);
      }
      closedir(d);
    } else if (list >= 0) {
      close(list);
    }
    const int down = folder.empty() ? -1 : open_child_folder(fd, folder.c_str());
    if (down >= 0) {
      close(fd);
      fd = down;
      names.push_back(folder);
      continue;
    }
    if (!folder.empty()) break;  // a folder below that cannot be opened stays, and so does the tree
    // Empty: up, and remove it.
    const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (up < 0) return;
    const bool removed = unlinkat(up, names.back().c_str(), AT_REMOVEDIR) == 0;
    names.pop_back();
    fd = up;
    if (!removed) break;
  }
  close(fd);
}

}  // namespace

TempDir::~TempDir() {
  if (!path.empty()) remove_tree(path);
}

int open_folder_deep(const std::string& path) {
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t at = 1; fd >= 0 && at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

bool make_nest(const std::string& folder, int depth, const char* name) {
  int fd = open_folder_deep(folder);
  for (int i = 0; fd >= 0 && i < depth; ++i) {
    const int next = mkdirat(fd, name, 0755) == 0 || errno == EEXIST ? openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string become_ordinary_user() {
  if (geteuid() != 0) return "";
  if (setgroups(0, nullptr) != 0 || setresgid(kOrdinaryId, kOrdinaryId, kOrdinaryId) != 0 ||
      setresuid(kOrdinaryId, kOrdinaryId, kOrdinaryId) != 0)
    return std::string("the host refuses the user and group 65534: ") + strerror(errno);
  return "";
}

LinkedProject::LinkedProject() {
  std::error_code ec;
  std::filesystem::create_directories(elsewhere + "/sub", ec);
  std::filesystem::create_directories(project + "/art", ec);
  bool files = put_file(elsewhere + "/a.txt", "a") && put_file(elsewhere + "/pic.png", "outside picture") &&
               put_file(elsewhere + "/sub/c.txt", "c") && put_file(project + "/art/real.png", "inside picture");
  ok = files && symlink(elsewhere.c_str(), (project + "/outside").c_str()) == 0 &&
       symlink((elsewhere + "/pic.png").c_str(), (project + "/far.png").c_str()) == 0 &&
       symlink("..", (project + "/up").c_str()) == 0 && symlink("art", (project + "/alias").c_str()) == 0 &&
       symlink("loop", (project + "/loop").c_str()) == 0;
}

std::vector<std::string> LinkedProject::elsewhere_files() const {
  std::vector<std::string> out = tree_entries(elsewhere);
  out.erase(std::remove_if(out.begin(), out.end(), [](const std::string& e) { return e.back() == '/'; }), out.end());
  return out;
}

const std::vector<LinkKind>& link_kinds() {
  static const std::vector<LinkKind> rows = {
      {"a folder inside", "l", "art", false, true, ""},
      {"a file inside", "l.png", "art/real.png", true, false, ""},
      {"a link to a link to a file inside", "l.png", "own2.png", true, false, ""},
      {"the root itself", "l", ".", false, true, ""},
      {"a folder outside every root", "l", "@e", false, false, "`, outside every asset root: not followed"},
      {"a file outside every root", "l.png", "@e/pic.png", false, false, "`, outside every asset root: not followed"},
      {"the folder above the root", "l", "..", false, false, "`, outside every asset root: not followed"},
      {"a folder of another root", "l", "@m/ui", false, false, "`, inside another asset root, `"},
      {"a file of another root", "l.png", "@m/ui/button.png", false, false, "`, inside another asset root, `"},
      {"a missing target", "l", "missing", false, false, "`, which leads nowhere"},
      {"itself", "l", "l", false, false, "`, which leads nowhere"},
  };
  return rows;
}

LinkKindProject::LinkKindProject(const LinkKind& row) {
  std::error_code ec;
  for (const std::string& f : {project + "/art", elsewhere + "/sub", module + "/ui"})
    std::filesystem::create_directories(f, ec);
  const bool files = put_file(project + "/own.png", "own") && put_file(project + "/art/real.png", "real") &&
                     put_file(elsewhere + "/pic.png", "pic") && put_file(elsewhere + "/sub/c.txt", "c") &&
                     put_file(module + "/ui/button.png", "button");
  target = row.target;
  if (target.rfind("@e", 0) == 0) target = elsewhere + target.substr(2);
  if (target.rfind("@m", 0) == 0) target = module + target.substr(2);
  ok = files && symlink("own.png", (project + "/own2.png").c_str()) == 0 &&
       symlink(target.c_str(), (project + "/" + row.link).c_str()) == 0;
}

std::string shown_bytes(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char b = (unsigned char)c;
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02x", b);
    out += b >= 0x20 && b < 0x7F ? std::string(1, c) : std::string(hex);
  }
  return out;
}

std::vector<std::string> tree_entries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const bool dir = !it->is_symlink(ec) && it->is_directory(ec);
    out.push_back(std::filesystem::relative(it->path(), folder, ec).string() + (dir ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Moves what stands at path aside to "<path>.kept" (`moved`: whether something did) and puts a
// link to target there: whether the link was made.
bool link_in_place(const std::string& path, const std::string& target, bool* moved = nullptr) {
  const bool aside = rename(path.c_str(), (path + ".kept").c_str()) == 0;
  if (moved) *moved = aside;
  return symlink(target.c_str(), path.c_str()) == 0;
}

// Takes link_in_place's link away (when it made one) and puts back what it moved aside.
void put_back(const std::string& path, bool linked, bool moved) {
  if (linked) unlink(path.c_str());
  if (moved) rename((path + ".kept").c_str(), path.c_str());
}

void swap_at_open(const char* path, void* context) {
  SwapAtOpen& s = *(SwapAtOpen*)context;
  s.seen.push_back(path);
  if (s.swapped || s.path.empty() || (s.trigger.empty() ? s.path : s.trigger) != path || --s.sighting > 0) return;
  s.swapped = true;
  link_in_place(s.path, s.target);
}

}  // namespace

SwapAtOpen::SwapAtOpen(std::string path_, std::string target_, int sighting_, std::string trigger_)
    : path(std::move(path_)), target(std::move(target_)), sighting(sighting_), trigger(std::move(trigger_)) {
  io::set_beneath_step_hook(swap_at_open, this);
}

SwapAtOpen::~SwapAtOpen() {
  io::set_beneath_step_hook(nullptr, nullptr);
  if (swapped) put_back(path, true, true);
}

bool write_past_link(const std::string& path, const std::string& target, bool at_open,
                     const std::function<void()>& write) {
  if (at_open) {
    SwapAtOpen at(path, target);
    write();
    return at.swapped;
  }
  bool moved = false;
  const bool linked = link_in_place(path, target, &moved);
  if (linked) write();
  put_back(path, linked, moved);
  return linked;
}

TempWorkingDir::TempWorkingDir() {
  std::error_code ec;
  previous = std::filesystem::current_path(ec).string();
  if (dir.path.empty() || previous.empty()) return;
  std::filesystem::current_path(dir.path, ec);
  if (ec) previous.clear();
}

TempWorkingDir::~TempWorkingDir() {
  if (previous.empty()) return;
  std::error_code ec;
  std::filesystem::current_path(previous, ec);
}

namespace {

// Binds a loopback TCP socket to `port` (0: one the system picks) and answers the port it got,
// 0 when it could not; the socket is closed again.
int try_port(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((uint16_t)port);
  int got = 0;
  socklen_t length = sizeof(address);
  if (bind(fd, (sockaddr*)&address, sizeof(address)) == 0 && getsockname(fd, (sockaddr*)&address, &length) == 0)
    got = ntohs(address.sin_port);
  close(fd);
  return got;
}

}  // namespace

bool run_on_stack(size_t bytes, const std::function<void()>& fn, int fill) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  bytes = (bytes + page - 1) / page * page;
  void* map = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return false;
  mprotect(map, page, PROT_NONE);
  if (fill >= 0 && fill <= 255) memset(static_cast<char*>(map) + page, fill, bytes);
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_t thread;
    started = pthread_attr_setstack(&attr, static_cast<char*>(map) + page, bytes) == 0 &&
              pthread_create(
                  &thread, &attr,
                  [](void* f) -> void* {
                    (*static_cast<const std::function<void()>*>(f))();
                    return nullptr;
                  },
                  const_cast<std::function<void()>*>(&fn)) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
  }
  munmap(map, bytes + page);
  return started;
}

GuardedBytes::GuardedBytes(std::string_view bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t body = (bytes.size() + page - 1) / page * page;
  void* map = mmap(nullptr, body + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  if (mprotect(static_cast<char*>(map) + body, page, PROT_NONE) != 0) {
    munmap(map, body + page);
    return;
  }
  map_ = map;
  mapped_ = body + page;
  char* start = static_cast<char*>(map) + body - bytes.size();
  if (!bytes.empty()) memcpy(start, bytes.data(), bytes.size());
  data = start;
  size = bytes.size();
}

GuardedBytes::~GuardedBytes() {
  if (map_) munmap(map_, mapped_);
}

int free_port() {
  // Below the range the system hands out for port 0 and for outgoing connections, so no
  // process's own servers or clients take it between this answer and the caller's bind; a
  // random start keeps concurrent callers apart.
  int low = 32768;
  if (sscanf(get_file("/proc/sys/net/ipv4/ip_local_port_range").c_str(), "%d", &low) != 1) low = 32768;
  if (low > 11024) {
    static unsigned seed = (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr);
    const int span = 10000;
    for (int tries = 0; tries < 64; ++tries) {
      seed = seed * 1103515245u + 12345u;
      const int port = low - span + (int)((seed >> 8) % (unsigned)span);
      if (try_port(port) == port) return port;
    }
  }
  return try_port(0);
}

FakeNetClock::FakeNetClock(double start) {
  FakeClock::seconds = start;
  vorn::net::set_clock(FakeClock::now);
}

FakeNetClock::~FakeNetClock() { vorn::net::set_clock(nullptr); }

int loopback_client(u16 port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do rc = connect(fd, (const sockaddr*)&to, sizeof to);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool peer_closed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int n = 0;
  while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return n - 1;
}

namespace {

std::string g_grown_path;
u64 g_grown_size = 0;

void grow_after_check(const char* path) {
  if (path && g_grown_path == path) truncate(path, (off_t)g_grown_size);
}

}  // namespace

GrowAfterSizeCheck::GrowAfterSizeCheck(const std::string& path, u64 size) {
  g_grown_path = path;
  g_grown_size = size;
  assets::set_size_checked_hook(grow_after_check);
}

GrowAfterSizeCheck::~GrowAfterSizeCheck() {
  assets::set_size_checked_hook(nullptr);
  g_grown_path.clear();
}

namespace {

// A "Vm...:  1234 kB" line of /proc/self/status in bytes; -1 when there is none.
i64 status_bytes(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  i64 kb = -1;
  const size_t n = strlen(field);
  while (kb < 0 && fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0 && line[n] == ':') kb = strtoll(line + n + 1, nullptr, 10);
  fclose(f);
  return kb < 0 ? -1 : kb * 1024;
}

}  // namespace

i64 resident_bytes() { return status_bytes("VmRSS"); }
i64 resident_peak_bytes() { return status_bytes("VmHWM"); }

bool reset_resident_peak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = write(fd, "5", 1) == 1;
  close(fd);
  return done;
}

int open_and_read(const std::string& path, int times, const std::string& text) {
  int read_whole = 0;
  std::vector<FILE*> open;
  for (int i = 0; i < times; ++i)
    if (FILE* f = fopen(path.c_str(), "rb")) {
      std::string got(text.size(), '\0');
      read_whole += fread(got.data(), 1, got.size(), f) == got.size() && got == text ? 1 : 0;
      open.push_back(f);
    }
  for (FILE* f : open) fclose(f);
  return read_whole;
}

NumberSettings::NumberSettings(std::initializer_list<std::pair<u32, double>> values) {
  made = !settings::initialized();
  if (made) settings::init();
  for (const auto& [key, value] : values) {
    settings::set_number(key, value, false);
    keys.push_back(key);
  }
}

NumberSettings::~NumberSettings() {
  for (u32 key : keys) settings::remove(key);
  if (made) settings::shutdown();
}

// Defined only in a build with clang's coverage runtime.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

void child_exit(int code) {
  fflush(stdout);
  fflush(stderr);
  if (__llvm_profile_write_file) __llvm_profile_write_file();
  _exit(code);
}

ChildResult run_child(const std::function<void()>& fn, int streams, const std::function<void(pid_t, const std::string&)>& watch) {
  ChildResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return r;
  }
  if (pid == 0) {
    close(fds[0]);
    if (streams & kChildStdout) dup2(fds[1], 1);
    if (streams & kChildStderr) dup2(fds[1], 2);
    close(fds[1]);
    fn();
    child_exit(0);
  }
  close(fds[1]);
  char buf[1024];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
    r.out.append(buf, (size_t)n);
    if (watch) watch(pid, r.out);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
  r.exited = WIFEXITED(status);
  if (r.exited) r.exit_code = WEXITSTATUS(status);
  return r;
}

// Runs the engine's own executable with extra environment; returns its exit code.
int run_self(const char* const* args, const char* extra_env, std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) return -1000;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string exe = "/proc/self/exe";
  vn::Array<char*> argv(vn::default_allocator());
  vn::array::push(argv, (char*)exe.c_str());
  for (const char* const* a = args; *a; ++a) vn::array::push(argv, (char*)*a);
  vn::array::push(argv, (char*)nullptr);
  vn::Array<char*> env(vn::default_allocator());
  for (char** e = environ; *e; ++e) vn::array::push(env, *e);
  vn::array::push(env, (char*)extra_env);
  vn::array::push(env, (char*)nullptr);
  pid_t pid = 0;
  int r = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.items, env.items);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    return -1001;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1002;
}

bool screen_pixel(int x, int y, uint8_t out[3], std::string& why) {
  if (!getenv("DISPLAY")) {
    why = "no X display (the case runs under Xvfb)";
    return false;
  }
  TempDir dir;
  const std::string file = dir.at("screen.pnm");
  const std::string command = "xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtoplainpnm 2>/dev/null >'" +
                              file + "'";
  if (system(command.c_str()) != 0) {
    why = "xwd, xwdtopnm or pnmtoplainpnm failed";
    return false;
  }
  FILE* f = fopen(file.c_str(), "r");
  if (!f) {
    why = "no screenshot";
    return false;
  }
  char magic[3] = {};
  int width = 0, height = 0, max = 0;
  bool ok = fscanf(f, "%2s %d %d %d", magic, &width, &height, &max) == 4 && strcmp(magic, "P3") == 0 && x >= 0 &&
            y >= 0 && x < width && y < height;
  const int64_t target = (int64_t)y * width + x;
  int rgb[3] = {};
  for (int64_t i = 0; ok && i <= target; ++i) ok = fscanf(f, "%d %d %d", &rgb[0], &rgb[1], &rgb[2]) == 3;
  fclose(f);
  if (!ok || max <= 0) {
    why = "the screenshot does not reach the point";
    return false;
  }
  for (int k = 0; k < 3; ++k) out[k] = (uint8_t)(rgb[k] * 255 / max);
  return true;
}

}  // namespace vorn::test
