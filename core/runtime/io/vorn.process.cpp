#include "core/runtime/io/vorn.process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/vorn.runtime.streams.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"

extern char** environ;

namespace vorn::process {
namespace {

struct State {
  parray<Process*> processes;
  vn::Array<i32> detached;  // children let go of while running
  u32 tick_handle = 0;
  explicit State(vn::Allocator* a) : processes(a), detached(a) {}
};

State* g = nullptr;

Process* find(u32 handle) {
  if (!g || !parray<Process*>::valid(g->processes, handle)) return nullptr;
  return g->processes[handle];
}

i32 decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return kNoExitCode;
}

// 1 ended (code stored), 0 still running.
int reap(i32 pid, bool block, i32* code) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) {
      *code = decode_status(status);
      return 1;
    }
    if (r == 0) return 0;
    if (errno == EINTR) continue;
    *code = kNoExitCode;  // reaped elsewhere: nothing left to wait for
    return 1;
  }
}

void reap_detached() {
  if (!g) return;
  for (u64 i = 0; i < g->detached.count;) {
    i32 code;
    if (reap(g->detached.items[i], false, &code))
      vn::array::remove_swap(g->detached, i);
    else
      ++i;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// --- pipe streams ---------------------------------------------------------------------------

struct Pipe {
  int fd;
};

i64 pipe_read(void* user, u8* buffer, i64 capacity) {
  Pipe* p = (Pipe*)user;
  for (;;) {
    ssize_t n = ::read(p->fd, buffer, (size_t)capacity);
    if (n > 0) return n;
    if (n == 0) return -1;  // the child closed its end
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

i64 pipe_write(void* user, const u8* bytes, i64 length) {
  Pipe* p = (Pipe*)user;
  for (;;) {
    ssize_t n = ::write(p->fd, bytes, (size_t)length);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return 0;  // full, or the child stopped reading: the bytes stay queued
  }
}

void pipe_close(void* user) {
  Pipe* p = (Pipe*)user;
  close_fd(p->fd);
  VN_DELETE(io::alloc(), p);
}

// Hands the engine's end of one pipe to a new stream, which owns it from then on.
u32 pipe_stream(int& fd, bool writing) {
  if (fd < 0) return 0;
  Pipe* p = VN_NEW_TAG(io::alloc(), "process_pipe", Pipe);
  p->fd = fd;
  stream::Backend backend;
  if (writing)
    backend.write = pipe_write;
  else
    backend.read = pipe_read;
  backend.close = pipe_close;
  backend.user = p;
  u32 handle = stream::make(backend);
  if (handle == 0) {
    VN_DELETE(io::alloc(), p);
    return 0;
  }
  fd = -1;
  return handle;
}

// --- starting -------------------------------------------------------------------------------

struct Started {
  i32 pid = 0;
  int fds[3] = {-1, -1, -1};  // engine ends: input, output, errors
};

// Copies the arguments up to the first null and ends the copy with a null.
bool copy_args(const vn::Array<const char*>& args, vn::Array<char*>& out) {
  if (args.count == 0 || !args.items[0]) return false;
  for (u64 i = 0; i < args.count && args.items[i]; ++i) vn::array::push(out, (char*)args.items[i]);
  vn::array::push(out, (char*)nullptr);
  return true;
}

// Sets up one standard stream of the child; child_ends collects the fds to close after.
int stdio_action(posix_spawn_file_actions_t* fa, u8 mode, int target, int& engine_end, int& child_end) {
  switch (mode) {
    case kInherit:
      return 0;
    case kNone:
      return posix_spawn_file_actions_addopen(fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    case kPipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) return errno;
      bool input = target == 0;
      engine_end = input ? p[1] : p[0];
      child_end = input ? p[0] : p[1];
      fcntl(engine_end, F_SETFL, fcntl(engine_end, F_GETFL) | O_NONBLOCK);
      return posix_spawn_file_actions_adddup2(fa, child_end, target);
    }
    default:
      return EINVAL;  // redirection needs a stream the engine cannot give
  }
}

// The engine ignores SIGPIPE; a child starts with the default and no blocked signals.
void child_signals(posix_spawnattr_t* attr, short flags) {
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setsigmask(attr, &mask);
  posix_spawnattr_setflags(attr, (short)(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

bool start(const Options& o, const vn::Array<const char*>& args, Started& out) {
  vn::Array<char*> argv(io::alloc());
  if (!copy_args(args, argv)) return false;

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  int child[3] = {-1, -1, -1};
  int rc = stdio_action(&fa, o.stdin, 0, out.fds[0], child[0]);
  if (rc == 0) rc = stdio_action(&fa, o.stdout, 1, out.fds[1], child[1]);
  if (rc == 0) {
    if (o.stderr_to_stdout)
      rc = posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
      rc = stdio_action(&fa, o.stderr, 2, out.fds[2], child[2]);
  }
  if (rc == 0 && o.cwd && o.cwd[0]) rc = posix_spawn_file_actions_addchdir_np(&fa, o.cwd);
  if (rc == 0) {
    child_signals(&attr, o.background ? POSIX_SPAWN_SETSID : 0);
    pid_t pid = 0;
    rc = posix_spawnp(&pid, argv.items[0], &fa, &attr, argv.items, environ);
    if (rc == 0) out.pid = pid;
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  for (int& fd : child) close_fd(fd);
  if (rc != 0) {
    for (int& fd : out.fds) close_fd(fd);
    const char* why = rc == EINVAL && (o.stdin == kRedirect || o.stdout == kRedirect || o.stderr == kRedirect)
                          ? "redirection needs a stream"
                          : strerror(rc);
    spdlog::error("vorn / process / create failed {}\n", fmt::format("`{}`: {}", argv.items[0], why));
    return false;
  }
  return true;
}

// --- options from a block -------------------------------------------------------------------

u8 mode_of(ID32 id, u8 fallback) {
  switch (id) {
    case kModeInherited: return kInherit;
    case kModeIgnore: return kNone;
    case kModePipe: return kPipe;
    case kModeRedirect: return kRedirect;
    default: return fallback;
  }
}

bool is_id_field(blocks::BlockFieldType t) {
  using FT = blocks::BlockFieldType;
  return t == FT::id32 || t == FT::option || t == FT::string;
}

// Reads the options and arguments of the block's first row (its defaults row without one).
bool read_block(blocks::BlockStruct block, Options& o, vn::Array<const char*>& args) {
  using namespace blocks;
  if (!valid_block(block)) return false;
  BlockInstance row = instance_count(block) > 0 ? get_instance_at(block, 0) : 0;
  auto field = [&](ID32 id) { return get_field_index(block, id); };
  auto id_of = [&](ID32 id) -> ID32 {
    i32 f = field(id);
    if (f < 0 || field_is_array(block, f) || !is_id_field(field_type(block, f))) return 0;
    return field_value(block, row, f).as.id_32;
  };
  auto flag = [&](ID32 id) -> bool {
    i32 f = field(id);
    if (f < 0 || field_is_array(block, f) || field_type(block, f) != BlockFieldType::boolean) return false;
    return field_value(block, row, f).as.boolean != 0;
  };
  o = Options{};
  o.stdin = mode_of(id_of(kFieldStdin), kNone);
  o.stdout = mode_of(id_of(kFieldStdout), kPipe);
  o.stderr = mode_of(id_of(kFieldStderr), kInherit);
  o.stderr_to_stdout = flag(kFieldStderrToStdout);
  o.background = flag(kFieldBackground);
  ID32 cwd = id_of(kFieldCwd);
  const char* cwd_text = cwd ? strings::find(cwd) : nullptr;
  o.cwd = cwd_text && cwd_text[0] ? cwd_text : nullptr;
  i32 f = field(kFieldArgs);
  if (f >= 0 && field_is_array(block, f) && is_id_field(field_type(block, f))) {
    i32 n = field_array_count(block, row, f);
    for (i32 i = 0; i < n; ++i) {
      ID32 id = field_value_at(block, row, f, i).as.id_32;
      const char* text = id ? strings::find(id) : nullptr;
      if (text) vn::array::push(args, text);
    }
  }
  return true;
}

}  // namespace

// --- module ---------------------------------------------------------------------------------

bool initialized() { return g != nullptr; }

void init() { ensure(); }

void ensure() {
  if (g) return;
  runtime::ignore_broken_pipes();
  g = VN_NEW_TAG(io::alloc(), "process_state", State, io::alloc());
  if (frame::ticks_initialized()) g->tick_handle = frame::tick_on(frame::kSectionInternal, [](double dt) { tick(dt); });
}

void shutdown() {
  if (!g) return;
  if (g->tick_handle && frame::ticks_initialized()) frame::tick_off(g->tick_handle);
  for (Process* p : g->processes) {
    for (int& fd : p->fds) close_fd(fd);
    i32 code;
    if (!p->ended) reap(p->pid, false, &code);
    VN_DELETE(io::alloc(), p);
  }
  reap_detached();
  State* state = g;
  g = nullptr;
  VN_DELETE(io::alloc(), state);
}

void tick(double) { reap_detached(); }

i32 run_bounded(const char* const* argv, double seconds, bool* timed_out) {
  if (timed_out) *timed_out = false;
  if (!argv || !argv[0]) return kNoExitCode;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  int rc = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The child holds none of the engine's other files, sockets or pipes.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  child_signals(&attr, 0);
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, argv[0], &fa, &attr, (char* const*)argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    spdlog::error("vorn / process / create failed `{}`: {}\n", argv[0], strerror(rc));
    return kNoExitCode;
  }
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 0));
  i32 code = kNoExitCode;
  auto pause = std::chrono::microseconds(200);
  while (!reap(pid, false, &code)) {
    if (clock::now() >= end) {
      ::kill(pid, SIGKILL);
      reap(pid, true, &code);
      if (timed_out) *timed_out = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  return code;
}

i32 detached_count() { return g ? (i32)g->detached.count : 0; }

// --- processes ------------------------------------------------------------------------------

u32 create(const Options& options, const vn::Array<const char*>& args) {
  ensure();
  reap_detached();
  Started started;
  if (!start(options, args, started)) return 0;
  Process* p = VN_NEW_TAG(io::alloc(), "process", Process);
  p->pid = started.pid;
  for (int i = 0; i < 3; ++i) p->fds[i] = started.fds[i];
  p->handle = parray<Process*>::add(g->processes, p);
  if (p->handle == 0) {
    for (int& fd : p->fds) close_fd(fd);
    vn::array::push(g->detached, p->pid);
    VN_DELETE(io::alloc(), p);
    return 0;
  }
  return p->handle;
}

u32 create_from(blocks::BlockStruct block) {
  Options o;
  vn::Array<const char*> args(io::alloc());
  if (!read_block(block, o, args)) return 0;
  return create(o, args);
}

char* run(const Options& options, const vn::Array<const char*>& args, i64* out_size, i32* out_exit_code) {
  if (out_size) *out_size = 0;
  if (out_exit_code) *out_exit_code = kNoExitCode;
  ensure();
  Options o = options;
  o.stdout = kPipe;
  Started started;
  if (!start(o, args, started)) return nullptr;
  close_fd(started.fds[0]);  // nothing is written: the child sees the end of its input

  // Output and error are drained together so that neither pipe can fill up and stall the child.
  u64 size = 0, capacity = 4096;
  char* text = (char*)malloc(capacity + 1);
  u8 drop[4096];
  while (started.fds[1] >= 0 || started.fds[2] >= 0) {
    pollfd fds[2] = {{started.fds[1], POLLIN, 0}, {started.fds[2], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = started.fds[i + 1];
      if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      for (;;) {
        if (i == 0 && text && capacity - size < 4096) {
          char* grown = (char*)realloc(text, capacity * 2 + 1);
          if (!grown) {
            free(text);
            text = nullptr;
          } else {
            text = grown;
            capacity *= 2;
          }
        }
        void* into = i == 0 && text ? (void*)(text + size) : (void*)drop;
        ssize_t n = ::read(fd, into, 4096);
        if (n > 0) {
          if (into != (void*)drop) size += (u64)n;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        close_fd(fd);  // end of output, or a broken pipe
        break;
      }
    }
  }
  for (int& fd : started.fds) close_fd(fd);
  i32 code = kNoExitCode;
  reap(started.pid, true, &code);
  if (out_exit_code) *out_exit_code = code;
  if (!text) return nullptr;
  text[size] = 0;
  if (out_size) *out_size = (i64)size;
  return text;
}

char* run_from(blocks::BlockStruct block, i64* out_size, i32* out_exit_code) {
  if (out_size) *out_size = 0;
  if (out_exit_code) *out_exit_code = kNoExitCode;
  Options o;
  vn::Array<const char*> args(io::alloc());
  if (!read_block(block, o, args)) return nullptr;
  return run(o, args, out_size, out_exit_code);
}

void free_output(char* output) { free(output); }

bool valid(u32 handle) { return find(handle) != nullptr; }

bool wait(u32 handle, bool block, i32* out_exit_code) {
  Process* p = find(handle);
  if (!p) return false;
  if (!p->ended && reap(p->pid, block, &p->exit_code)) p->ended = true;
  if (p->ended && out_exit_code) *out_exit_code = p->exit_code;
  return p->ended;
}

bool running(u32 handle) {
  Process* p = find(handle);
  if (!p) return false;
  return !wait(handle, false, nullptr);
}

i64 pid(u32 handle) {
  Process* p = find(handle);
  return p ? p->pid : 0;
}

u32 input(u32 handle) {
  Process* p = find(handle);
  if (!p) return 0;
  if (!p->input) p->input = pipe_stream(p->fds[0], true);
  return p->input;
}

u32 output(u32 handle) {
  Process* p = find(handle);
  if (!p) return 0;
  if (!p->output) p->output = pipe_stream(p->fds[1], false);
  return p->output;
}

u32 errors(u32 handle) {
  Process* p = find(handle);
  if (!p) return 0;
  if (!p->errors) p->errors = pipe_stream(p->fds[2], false);
  return p->errors;
}

bool kill(u32 handle, bool force) {
  Process* p = find(handle);
  if (!p) return false;
  // A reaped child's id may already belong to another process.
  if (p->ended || wait(handle, false, nullptr)) return false;
  return ::kill(p->pid, force ? SIGKILL : SIGTERM) == 0;
}

void destroy(u32 handle) {
  Process* p = find(handle);
  if (!p) return;
  for (u32 s : {p->input, p->output, p->errors})
    if (s) stream::close(s);
  for (int& fd : p->fds) close_fd(fd);
  if (!wait(handle, false, nullptr)) vn::array::push(g->detached, p->pid);
  parray<Process*>::remove(g->processes, handle, nullptr);
  VN_DELETE(io::alloc(), p);
}

}  // namespace vorn::process
