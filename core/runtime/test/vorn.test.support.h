#pragma once

// What the suites share besides the runner: counting a text in a text, log capture, counting
// logged problems, the scratch ring's free room filled with a byte or ended at a live guard
// block, a counting allocator, a
// temporary folder, file bytes and time stamps, the bytes read from a file, a small disk for a
// forked child, a free loopback port and blocking loopback clients, number settings for one
// case, a clock that moves only when told (and the network module timed by it), a project with
// links out of its roots, a link swapped in right before an open (or standing from the start)
// for one write, a listing of a whole tree, a source grown right after its size check, the
// process's resident memory and its peak, a
// forked-child runner, a runner of the engine's own executable, the search of PATH for a tool
// and a thread with a stack of a given size (filled with a byte if asked), the calls of a
// bad-argument sweep, a tiny JPEG of any size, bytes that end where an unreadable page starts,
// a pixel of the X screen, and generated texts compared whole (with their fixture files).

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/test/vorn.test.h"

// ThreadSanitizer builds (GCC names them by a macro, clang by a feature): a child forked from the
// threaded test process may not start threads there, and its signal handlers are deferred.
#if defined(__SANITIZE_THREAD__)
#define VORN_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_TEST_TSAN 1
#endif
#endif

// AddressSanitizer builds, named the same two ways.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_TEST_ASAN 1
#endif
#endif

namespace vorn::test {

// How many times s occurs in text (overlapping ones too).
inline size_t count_of(const std::string& text, const std::string& s) {
  size_t n = 0;
  for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) ++n;
  return n;
}

// Collects what the default logger writes while it lives (at `level` and above): from every
// thread, or with `this_thread_only` only what the thread making the capture logs (so that a
// worker's debug line cannot land among the lines a case compares).
struct LogCapture {
  std::ostringstream out;  // written under the sink's lock: read it through text()
  std::shared_ptr<spdlog::sinks::sink> sink;
  spdlog::level::level_enum saved;
  bool captured = false;  // through the logger's capture sink (else on its own sink list)

  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::info, bool this_thread_only = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What was logged so far (read under the sink's lock: other threads may be logging).
  std::string text() const;
  // Forgets what was logged so far.
  void clear();
  bool has(const std::string& s) const { return text().find(s) != std::string::npos; }
  // How many messages were exactly `line` (its line feed included), the whole of each.
  size_t count_line(const std::string& line) const;
  // How many times s occurs in what was logged.
  size_t count(const std::string& s) const { return count_of(text(), s); }
};

// Lines of warn level and above logged while fn runs that contain text (repeats counted).
i32 count_problem_lines(const char* text, const std::function<void()>& fn);

// Writes `byte` over the scratch ring's free room (blocks it takes and frees again), so that a
// scratch array's bytes its owner never wrote hold `byte`, not what earlier cases left there.
void fill_scratch(u8 byte);

// Arranges the scratch ring, when it is empty, so that its next blocks take `room` bytes (block
// headers included) from the ring's start, and the block after them meets a live guard of
// `guard_bytes` bytes of `byte` (so a block written past its end reaches the guard, and one that
// does not fit goes to the backing allocator). `ready` is false when there is no ring, it holds
// a live block, or it is too small. The destructor puts back the guard's block header if it was
// written over, then frees what it took.
struct ScratchGuard {
  bool ready = false;
  u8* guard = nullptr;
  u64 guard_bytes = 0;
  u8 byte = 0;
  u32 header = 0;  // the ring's word before the guard
  void* rest = nullptr;  // the ring from the guard's end to 4 bytes short of the ring's end
  ScratchGuard(u64 room, u64 guard_bytes, u8 byte);
  ~ScratchGuard();
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;
  // Every byte of the guard still holds `byte`, and its header is the ring's.
  bool whole() const;
};

// Forwards to a malloc allocator and counts what passes through.
struct CountingAllocator final : vn::Allocator {
  u32 alloc_count = 0;
  u32 dealloc_count = 0;
  u64 requested = 0;
  vn::MallocAllocator inner;

  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override {
    alloc_count += 1;
    requested += size;
    return inner.allocate(size, align, file, function, line);
  }
  void deallocate(void* p) override {
    if (!p) return;
    dealloc_count += 1;
    inner.deallocate(p);
  }
  u64 allocated_size(void* p) override { return inner.allocated_size(p); }
  u64 allocated_size_exact(void* p) override { return inner.allocated_size_exact(p); }
  u64 total_allocated() override { return inner.total_allocated(); }
};

// A new folder under /tmp, removed with everything in it when the case ends (folders whose
// rights a case took away, and trees deeper than the system's path limit, included). path is
// empty when none could be made.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string at(const char* rel) const { return path + "/" + rel; }
  std::string at(const std::string& rel) const { return at(rel.c_str()); }
};

// The folder at path opened folder by folder from the top (so that a path past the system's
// path limit can be reached): its descriptor (the caller closes it), -1 when one is missing.
int open_folder_deep(const std::string& path);
// Makes `depth` nested folders named `name` in folder (the first at folder/name), one open at a
// time, past the system's path limit too; false when one could not be made.
bool make_nest(const std::string& folder, int depth, const char* name);

// The unprivileged user and group a root child becomes for the cases that need an ordinary user.
constexpr uid_t kOrdinaryId = 65534;
// For a forked child: from root, becomes the ordinary user kOrdinaryId with no other groups
// (a child that is not root already is one). Empty when done, else why the host refuses.
std::string become_ordinary_user();

// Counts the bytes the engine's file layer reads from `path` (a file, or the files below a
// folder) while it lives (io::count_reads_below; one count at a time).
struct CountedReads {
  explicit CountedReads(const std::string& path);
  ~CountedReads();
  CountedReads(const CountedReads&) = delete;
  CountedReads& operator=(const CountedReads&) = delete;
  u64 bytes() const;
};

// A project folder with links out of it, for the walks that must follow none of them. Under a
// TempDir: "elsewhere/" holds a.txt, pic.png and sub/c.txt; "project/" holds art/real.png and
// the links outside -> elsewhere, far.png -> elsewhere/pic.png, up -> .. (the folder holding
// both), alias -> art (a link inside) and loop -> loop. `ok` is false when a link could not be
// made (a file system without links).
struct LinkedProject {
  TempDir temp;
  std::string project = temp.path + "/project";
  std::string elsewhere = temp.path + "/elsewhere";
  bool ok = false;
  LinkedProject();
  // The entries under elsewhere but its folders (tree_entries less those ending in '/'): what a
  // walk wrote there shows.
  std::vector<std::string> elsewhere_files() const;
};

// One link of each kind of target, for the walks that follow links only within their folder
// (the asset index, the file watch): a row each, laid out alone by LinkKindProject.
struct LinkKind {
  const char* kind;
  const char* link;    // its name in the project
  const char* target;  // its text; "@e" and "@m" stand for the folder elsewhere and the module
  bool file;           // it leads to a file inside: listed as a file of its own
  bool folder;         // it leads to a folder inside: listed as a folder, not through the link
  const char* line;    // what the walk's one line says of it after "` links to `<target>" ("" for none)
};
const std::vector<LinkKind>& link_kinds();

// Under a TempDir: "project/" holds own.png, own2.png (a link to own.png) and art/real.png,
// "elsewhere/" pic.png and sub/c.txt, "mod/" (for a root of its own) ui/button.png; then the
// row's link in the project. `target` is the link's text as made, `ok` false when a link could
// not be made.
struct LinkKindProject {
  TempDir temp;
  std::string project = temp.path + "/project";
  std::string elsewhere = temp.path + "/elsewhere";
  std::string module = temp.path + "/mod";
  std::string target;
  bool ok = false;
  explicit LinkKindProject(const LinkKind& row);
};

// text for a check's message: each byte outside the printable ASCII range as \xNN.
std::string shown_bytes(const std::string& text);

// Every entry below folder (relative paths, a folder's with a trailing "/"), sorted; links are
// listed, not followed. What a write through a link would have left outside shows here.
std::vector<std::string> tree_entries(const std::string& folder);

// While it lives, each walk of the engine's own writes below bounded folders
// (io::set_beneath_step_hook) notes the paths it opens in `seen`, and when it is about to open
// `path` (the `sighting`th time only) what stands there moves to "<path>.kept" and a link to
// `target` takes its place: the link is then in place between any look at the path and the open. The
// destructor turns the hook off, removes the link and puts the kept file or folder back. With an
// empty `path` nothing is swapped. With a `trigger`, the swap comes as the walk is about to open
// that path instead (a folder swapped after the walk opened it).
struct SwapAtOpen {
  std::string path, target;
  int sighting = 1;
  std::string trigger;
  bool swapped = false;
  std::vector<std::string> seen;
  SwapAtOpen(std::string path, std::string target, int sighting = 1, std::string trigger = "");
  ~SwapAtOpen();
  SwapAtOpen(const SwapAtOpen&) = delete;
  SwapAtOpen& operator=(const SwapAtOpen&) = delete;
};

// Runs `write` with a link to `target` at `path`: standing there from the start (`at_open`
// false; what stood there is kept aside, and put back after) or swapped in right before the
// walk opens it (SwapAtOpen). True when the link was in place as the write went by: a write by
// path never reaches the walk, so the swap at its open never comes.
bool write_past_link(const std::string& path, const std::string& target, bool at_open,
                     const std::function<void()>& write);

// While it lives, the file at `path` is made `size` bytes long (a sparse tail) right after each
// size check of a source it passes (assets::set_size_checked_hook): it grows between the check
// and the read.
struct GrowAfterSizeCheck {
  GrowAfterSizeCheck(const std::string& path, u64 size);
  ~GrowAfterSizeCheck();
  GrowAfterSizeCheck(const GrowAfterSizeCheck&) = delete;
  GrowAfterSizeCheck& operator=(const GrowAfterSizeCheck&) = delete;
};

// Writes bytes to path, replacing the file; false when it cannot be written whole.
bool put_file(const std::string& path, const std::string& bytes);
// The bytes of the file at path, or "<missing>" when it cannot be opened.
std::string get_file(const std::string& path);
// Sets a file's access and modification times to `seconds` and `nanoseconds`; false when the
// file cannot be stamped.
bool set_file_time(const std::string& path, int64_t seconds, long nanoseconds = 0);
// Whether path is a symbolic link (not followed).
bool is_link(const std::string& path);

// A generated text against the whole text it should be: empty when they are equal, else the
// first line that differs, numbered from 1 ("line 12: want `...` got `...`"), or which text
// ends first.
std::string text_difference(const std::string& want, const std::string& got);
// The environment variable that turns fixture comparisons into fixture writes ("1").
inline constexpr const char* kWriteFixtures = "VORN_WRITE_FIXTURES";
// A generated text against its fixture file, `relative` a path from the source root: empty
// when the file holds exactly `got`, else text_difference's answer (or that the file is
// missing). With VORN_WRITE_FIXTURES=1 in the environment the file is written with `got` first
// (its folder made), so a change meant to alter the text regenerates its fixtures; the diff
// is then read in review (docs/testing.md).
std::string fixture_difference(const std::string& relative, const std::string& got);
// Calls `fn`, which may open the FIFO at `fifo` for reading or writing, on a thread of its own;
// true when it returned within the hang bound. One still waiting then is released (the FIFO's
// write end is opened and closed, and its read end opened and drained), so a read that waits
// for a writer, or a write that waits for a reader, fails its check instead of hanging.
bool returns_beside_fifo(const std::string& fifo, const std::function<void()>& fn);

// For a forked child only: makes the empty folder `folder` a file system of `bytes` bytes (a
// tmpfs in a mount namespace of the child's own, gone with the child), so that writes there
// meet a full disk. Empty when done, else why the host does not allow it.
std::string mount_small_disk(const std::string& folder, size_t bytes);

// The working folder moved into a fresh TempDir for one case (for code that resolves relative
// paths); the previous one comes back before the folder goes. Declare it first in the case.
struct TempWorkingDir {
  TempDir dir;
  std::string previous;
  TempWorkingDir();
  ~TempWorkingDir();
  TempWorkingDir(const TempWorkingDir&) = delete;
  TempWorkingDir& operator=(const TempWorkingDir&) = delete;
};

// A loopback TCP port nobody holds right now (0 when none could be had), picked below the range
// the system hands out for port 0 and outgoing connections. A server that can bind port 0 and
// report what it got should do that instead: this port is only free until someone binds it.
int free_port();

// A blocking loopback TCP connection to port: its descriptor, -1 when it could not be made.
int loopback_client(u16 port);
// Whether the peer ended the connection on fd (its end or a reset is waiting); false while
// the connection is open, whether bytes are waiting or not. Does not wait.
bool peer_closed(int fd);

// Descriptors open in this process (the listing's own not counted); -1 when /proc/self/fd
// cannot be listed (none left to list it with, or no /proc).
int open_descriptors();
// The process's resident memory now and its peak (VmRSS, VmHWM of /proc/self/status) in bytes;
// -1 when they cannot be read.
i64 resident_bytes();
i64 resident_peak_bytes();
// Sets the peak back to the resident memory now (/proc/self/clear_refs), so that a forked child
// measures its own steps, not what the process it was forked from once held; false when the
// kernel does not allow it.
bool reset_resident_peak();

// Opens the file at path `times` times at once and reads each: how many opened and began with
// `text`. All are closed before it answers. For checks that a process still has descriptors
// for its files.
int open_and_read(const std::string& path, int times, const std::string& text);

// Number settings set for one case (from the program, so settings files do not change them)
// and removed when it ends; the settings map is made for the case when there is none.
struct NumberSettings {
  bool made = false;
  std::vector<u32> keys;
  NumberSettings(std::initializer_list<std::pair<u32, double>> values);
  ~NumberSettings();
  NumberSettings(const NumberSettings&) = delete;
  NumberSettings& operator=(const NumberSettings&) = delete;
};

// A clock that moves only when a case moves it, for code that takes a clock function: pass
// FakeClock::now, set or advance `seconds`.
struct FakeClock {
  static inline double seconds = 0.0;
  static double now() { return seconds; }
};

// The network module (its descriptor count, refusal warnings and peers' stalls) timed by
// FakeClock, set to `start`, while it lives.
struct FakeNetClock {
  explicit FakeNetClock(double start = 100.0);
  ~FakeNetClock();
  FakeNetClock(const FakeNetClock&) = delete;
  FakeNetClock& operator=(const FakeNetClock&) = delete;
};

// How a forked child ended, with what it wrote on the collected streams.
struct ChildResult {
  std::string out;
  bool aborted = false;  // ended by SIGABRT
  bool exited = false;   // ended by exit; code in exit_code
  int exit_code = -1;
  // Exited with code 0.
  bool clean() const { return exited && exit_code == 0; }
};

enum ChildStreams : int { kChildNone = 0, kChildStdout = 1, kChildStderr = 2, kChildBoth = 3 };

// Runs fn in a forked child; the child exits 0 when fn returns (fn may _exit with its own
// code). Output of the streams asked for is collected into the result; `watch`, when given,
// sees the child's process id and everything collected so far after each read.
ChildResult run_child(const std::function<void()>& fn, int streams = kChildBoth,
                      const std::function<void(pid_t, const std::string&)>& watch = nullptr);

// Ends a forked child with `code` (as _exit does), writing the coverage profile first in a
// build that records one, so that what a child reached is counted.
[[noreturn]] void child_exit(int code);

// Runs the engine's own executable (a fresh process: nothing of this one's state, such as its
// display connection, is shared) with the arguments (null-terminated) and one extra
// environment entry; its stdout and stderr are appended to out. Answers its exit code
// (negative when it could not be started or did not exit).
int run_self(const char* const* args, const char* extra_env, std::string& out);

// Runs fn in a forked child with its stdout and stderr collected into out (appended);
// true when the child ended by SIGABRT.
inline bool child_aborts(void (*fn)(), std::string& out) {
  ChildResult r = run_child(fn);
  out += r.out;
  return r.aborted;
}

// The first executable file named `program` on PATH, or empty.
inline std::string find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = std::string(dir) + "/" + std::string(program);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs fn on a thread of its own with a stack of exactly `bytes` (mapped here, with a guard page
// below it: the thread library would hand out a cached stack up to four times larger) and waits
// for it: the stack a user's or a tool's thread has, whatever limit this process was started
// under. False when no such thread could start. With `fill` of 0 to 255 every byte of the stack
// starts out as it, so that a value fn leaves unwritten reads as that byte and not as the zeros
// of fresh pages (no build here sees an uninitialised read).
bool run_on_stack(size_t bytes, const std::function<void()>& fn, int fill = -1);

// A copy of bytes that ends where an unreadable page starts, so that a read past its end faults
// in any build, inside a library too (AddressSanitizer sees no read made by code it did not
// instrument, and a heap copy may be followed by readable bytes). `data` is null when the
// pages could not be mapped.
struct GuardedBytes {
  const char* data = nullptr;
  size_t size = 0;
  explicit GuardedBytes(std::string_view bytes);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

 private:
  void* map_ = nullptr;
  size_t mapped_ = 0;
};

// A call whose arguments are all good, and the calls made from it with one argument at a
// time replaced by `bad`: each of those must abort the fiber.
struct ArgumentSweep {
  std::string method;  // "Bvh.add"
  std::vector<std::string> args;
};
// The call with argument `bad_at` (none when past the end) replaced by `bad`.
inline std::string sweep_call(const ArgumentSweep& s, size_t bad_at = SIZE_MAX, const std::string& bad = "\"bad\"") {
  std::string call = s.method + "(";
  for (size_t j = 0; j < s.args.size(); ++j) call += (j ? ", " : "") + (j == bad_at ? bad : s.args[j]);
  return call + ")";
}
inline std::vector<std::string> one_bad_argument(const ArgumentSweep& s, const std::string& bad = "\"bad\"") {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.args.size(); ++i) out.push_back(sweep_call(s, i, bad));
  return out;
}

// The colour of the pixel at (x, y) of the X screen, read with xwd as tools/xvfb_e2e.sh reads
// it (xwd -root, then xwdtopnm and pnmtoplainpnm into a plain "P3" file); false, with why, when
// there is no display or a tool fails or the screen does not reach the point.
bool screen_pixel(int x, int y, uint8_t out[3], std::string& why);

// A JPEG of three components (4:4:4) whose image is flat grey: one quantisation table, Huffman
// tables of one code each (a difference of 0, end of block) and a scan of zero bits, cut short
// (decoders read zeros past the end of the data) but a byte for every 16,384 pixels (what a
// plausible file holds; 16 KB at 16,384 x 16,384). Progressive: one DC scan; baseline: DC and
// AC together.
inline std::string tiny_jpeg(uint16_t width, uint16_t height, bool progressive) {
  auto be16 = [](uint32_t v) { return std::string{(char)(v >> 8), (char)(v & 0xFF)}; };
  std::string j("\xFF\xD8", 2);
  j += std::string("\xFF\xDB", 2) + be16(67) + '\0' + std::string(64, '\x01');
  j += std::string("\xFF", 1) + (progressive ? '\xC2' : '\xC0') + be16(17) + '\x08' + be16(height) + be16(width) + '\x03';
  for (char id = 1; id <= 3; ++id) j += std::string{id, '\x11', '\0'};
  const std::string one_code = std::string("\x01", 1) + std::string(15, '\0') + std::string(1, '\0');
  j += std::string("\xFF\xC4", 2) + be16(2 + 18 + 18) + '\x00' + one_code + '\x10' + one_code;
  j += std::string("\xFF\xDA", 2) + be16(12) + '\x03';
  for (char id = 1; id <= 3; ++id) j += std::string{id, '\0'};
  j += std::string{'\0', progressive ? '\0' : '\x3F', '\0'};
  j += std::string(8 + (size_t)width * height / 16384, '\0') + std::string("\xFF\xD9", 2);
  return j;
}

// `base` and four UUIDs that share one of its halves, the other half a bit or the top byte
// apart: a key of UUIDs tells them apart only when it reads both halves whole.
inline std::vector<UUID> uuids_one_half_apart(const UUID& base) {
  return {base,
          {base.hi ^ 1, base.lo},
          {base.hi, base.lo ^ 1},
          {base.hi ^ (0xffull << 56), base.lo},
          {base.hi, base.lo ^ (0xffull << 56)}};
}

}  // namespace vorn::test
