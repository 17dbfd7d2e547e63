// Stdio of "vorn/io": the engine's own standard input and output. Input is gathered during a
// frame and handed to the script listener once, from the tick queue. Each stream is opened by
// its kind: one the loop can poll (a pipe, a socket, a terminal) as a libuv pipe; one that is
// always ready (a regular file, /dev/null and other such devices), which the poller refuses, is
// read to its end a chunk at a time by an idle handle of the loop, or written at the call; one
// that is closed or cannot be opened hears nothing and drops writes, with one line naming it.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>
#include <uv.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.proc.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.streams.h"

namespace vorn::script::io {

namespace {

vn::Allocator* host_allocator() { return allocator() ? allocator() : vn::default_allocator(); }

// Standard input read from a descriptor that is always ready.
struct FileInput {
  uv_idle_t idle;  // data: the record's handle
  int fd;
  bool ended;  // its end or a read error was met: nothing more is read
};

struct StdioRecord {
  u32 handle;
  WrenVM* vm;
  uv_pipe_t* input;  // standard input the loop polls; data: the record's handle
  uv_pipe_t* output;
  vn::Array<u8>* buffer;
  WrenHandle* listener;
  bool flush_queued;
  FileInput* file_input;  // standard input that is always ready
  int file_output;        // standard output that is always ready, or -1
  bool write_failed;      // a failed write was named
};

using StdioTable = vorn::parray<StdioRecord*>;
StdioTable* g_table = nullptr;

// Reads of an always-ready input: chunks of this size, at most this many a loop run, so that an
// endless device (/dev/zero) cannot hold up the frame.
constexpr u64 kFileChunk = 65536;
constexpr int kFileChunksPerRun = 16;

StdioRecord* live(u32 handle) {
  return g_table && StdioTable::valid(*g_table, handle) ? (*g_table)[handle] : nullptr;
}

// The record of slot 1 when it is live and belongs to this VM.
StdioRecord* record_of(WrenVM* vm) {
  if (!g_table || wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return nullptr;
  i64 h = slot_i64(vm, 1);
  if (h <= 0 || h > 0xffffffffll) return nullptr;
  StdioRecord* r = live((u32)h);
  return r && r->vm == vm ? r : nullptr;
}

const char* stream_name(int fd) { return fd == 0 ? "standard input" : "standard output"; }

// A descriptor above the standard ones (libuv refuses to close those), close-on-exec; fd is
// closed when it is moved.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// A descriptor of our own for the engine's standard stream fd. libuv makes its descriptor
// non-blocking and closes it with the pipe, so the process's own descriptors are never
// handed over: pipes and terminals are opened afresh (their own non-blocking flag), anything
// else is duplicated.
int own_descriptor(int fd, bool writing) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    int reopened = open(path, (writing ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (reopened >= 0) return above_standard(reopened);
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

// 1 when the loop can poll fd, 0 when the poller refuses it (always ready: a regular file,
// /dev/null), -1 with errno when it cannot tell.
int pollable(int fd, bool writing) {
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) return -1;
  epoll_event ev{};
  ev.events = writing ? EPOLLOUT : EPOLLIN;
  const int added = epoll_ctl(poller, EPOLL_CTL_ADD, fd, &ev);
  const int error = errno;
  close(poller);
  if (added == 0) return 1;
  errno = error;
  return error == EPERM ? 0 : -1;
}

// The one line of a standard stream the record goes without.
void say_missing(int fd, const std::string& what) {
  spdlog::warn("vorn / io / stdio / {} {}: {}\n", stream_name(fd), what,
               fd == 0 ? "the listener hears nothing" : "writes are dropped");
}

void free_pipe(uv_handle_t* h) { host_allocator()->deallocate(h); }

// A pipe of the loop over own (which it then owns), or null with the reason.
uv_pipe_t* open_pipe(uv_loop_t* loop, int own, u32 handle, std::string& why) {
  auto* pipe = (uv_pipe_t*)VN_ALLOC_TAG(host_allocator(), sizeof(uv_pipe_t), alignof(uv_pipe_t), "vorn_io_Stdio_create");
  memset(pipe, 0, sizeof(*pipe));
  uv_pipe_init(loop, pipe, 0);
  const int opened = uv_pipe_open(pipe, own);
  if (opened != 0) {
    why = uv_strerror(opened);
    close(own);
    uv_close((uv_handle_t*)pipe, free_pipe);
    return nullptr;
  }
  pipe->data = (void*)(uintptr_t)handle;
  return pipe;
}

// Opens the record's side of standard stream fd by its kind.
void open_stream(StdioRecord* r, int fd) {
  const bool writing = fd != 0;
  if (runtime::standard_stream_closed(fd)) {
    say_missing(fd, "is closed");
    return;
  }
  auto* loop = (uv_loop_t*)runtime::uv_loop();
  std::string why;
  int own = own_descriptor(fd, writing);
  const int polled = own < 0 ? -1 : pollable(own, writing);
  if (own < 0 || polled < 0) {
    why = strerror(errno);
  } else if (polled == 0 && writing) {
    r->file_output = own;
    return;
  } else if (!loop) {
    why = "no event loop";
  } else if (polled == 0) {
    auto* in = (FileInput*)VN_ALLOC_TAG(host_allocator(), sizeof(FileInput), alignof(FileInput), "vorn_io_Stdio_create");
    memset(in, 0, sizeof(*in));
    uv_idle_init(loop, &in->idle);
    in->idle.data = (void*)(uintptr_t)r->handle;
    in->fd = own;
    r->file_input = in;
    return;
  } else if (uv_pipe_t* pipe = open_pipe(loop, own, r->handle, why)) {
    (writing ? r->output : r->input) = pipe;
    return;
  } else {
    own = -1;  // closed with the pipe
  }
  if (own >= 0) close(own);
  say_missing(fd, "cannot be opened (" + why + ")");
}

void close_pipe(uv_pipe_t*& pipe, bool reading) {
  if (!pipe) return;
  if (reading) uv_read_stop((uv_stream_t*)pipe);
  uv_close((uv_handle_t*)pipe, free_pipe);
  pipe = nullptr;
}

void free_file_input(uv_handle_t* h) {
  auto* in = (FileInput*)h;
  close(in->fd);
  host_allocator()->deallocate(in);
}

void close_file_input(FileInput*& in) {
  if (!in) return;
  uv_idle_stop(&in->idle);
  uv_close((uv_handle_t*)&in->idle, free_file_input);
  in = nullptr;
}

void stdio_flush(u32 handle) {
  StdioRecord* r = live(handle);
  if (!r) return;
  r->flush_queued = false;
  if (r->buffer->count == 0 || !r->listener) return;
  WrenHandle* call1 = call_handle(r->vm, 1);
  if (!call1) return;
  wrenEnsureSlots(r->vm, 2);
  wrenSetSlotHandle(r->vm, 0, r->listener);
  wrenSetSlotBytes(r->vm, 1, (const char*)r->buffer->items, (size_t)r->buffer->count);
  // The listener may destroy the record: take the buffer's length back first.
  r->buffer->count = 0;
  call(r->vm, call1, "stdio_flush");
}

// Input landed in the record's buffer: one flush of the frame hands it over.
void queue_flush(StdioRecord* r) {
  if (r->flush_queued) return;
  r->flush_queued = true;
  const u32 handle = r->handle;
  frame::tick_queue([handle] { stdio_flush(handle); });
}

void stdio_alloc(uv_handle_t*, size_t suggested, uv_buf_t* buf) {
  buf->base = (char*)malloc(suggested + 1);
  buf->len = buf->base ? suggested : 0;
}

void stdio_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  if (nread > 0) {
    if (StdioRecord* r = live((u32)(uintptr_t)stream->data)) {
      vn::array::append(*r->buffer, (const u8*)buf->base, (u64)nread);
      queue_flush(r);
    }
  }
  free(buf->base);
}

// The idle handle of an always-ready input: reads up to its bound, straight into the buffer.
void file_read(uv_idle_t* idle) {
  StdioRecord* r = live((u32)(uintptr_t)idle->data);
  if (!r || !r->file_input) return;
  FileInput* in = r->file_input;
  vn::Array<u8>& buffer = *r->buffer;
  bool got = false;
  for (int i = 0; i < kFileChunksPerRun && !in->ended; ++i) {
    const u64 at = buffer.count;
    vn::array::resize(buffer, at + kFileChunk);
    if (buffer.count != at + kFileChunk) break;  // no memory: tried again next run
    const ssize_t n = read(in->fd, buffer.items + at, kFileChunk);
    buffer.count = at + (n > 0 ? (u64)n : 0);
    if (n > 0) {
      got = true;
      continue;
    }
    // Its end, or an error: reading is over (neither is reported to the script).
    if (n < 0) spdlog::warn("vorn / io / stdio / reading standard input failed ({}): nothing more is read\n", strerror(errno));
    in->ended = true;
    uv_idle_stop(idle);
  }
  if (got) queue_flush(r);
}

// The first failed write of a record is named; later ones are dropped without a word.
void name_failed_write(StdioRecord* r, const char* reason) {
  if (r->write_failed) return;
  r->write_failed = true;
  spdlog::warn("vorn / io / stdio / writing to standard output failed ({}): what fails to be written is dropped\n",
               reason);
}

struct WriteRequest {
  uv_write_t req;
  char* bytes;
  u32 handle;
};

void write_done(uv_write_t* req, int status) {
  auto* w = (WriteRequest*)req->data;
  if (status < 0)
    if (StdioRecord* r = live(w->handle)) name_failed_write(r, uv_strerror(status));
  free(w->bytes);
  free(w);
}

void write_pipe(StdioRecord* r, const char* bytes, int length) {
  auto* w = (WriteRequest*)malloc(sizeof(WriteRequest));
  char* copy = (char*)malloc((size_t)length);
  if (!w || !copy) {
    free(w);
    free(copy);
    return;
  }
  memcpy(copy, bytes, (size_t)length);
  w->bytes = copy;
  w->handle = r->handle;
  w->req.data = w;
  uv_buf_t buf = uv_buf_init(copy, (unsigned)length);
  const int queued = uv_write(&w->req, (uv_stream_t*)r->output, &buf, 1, write_done);
  if (queued != 0) {
    name_failed_write(r, uv_strerror(queued));
    free(copy);
    free(w);
  }
}

// An always-ready output never waits for a reader: written whole at the call.
void write_file(StdioRecord* r, const char* bytes, int length) {
  u64 left = (u64)length;
  while (left > 0) {
    const ssize_t n = write(r->file_output, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      name_failed_write(r, n < 0 ? strerror(errno) : "nothing was written");
      return;
    }
    bytes += n;
    left -= (u64)n;
  }
}

void destroy_record(StdioRecord* r) {
  close_pipe(r->input, true);
  close_pipe(r->output, false);
  close_file_input(r->file_input);
  if (r->file_output >= 0) close(r->file_output);
  r->file_output = -1;
  vn::Allocator* a = host_allocator();
  VN_DELETE(a, r->buffer);
  if (r->listener) wrenReleaseHandle(r->vm, r->listener);
  StdioTable::remove(*g_table, r->handle, nullptr);
  a->deallocate(r);
}

// --- Stdio --------------------------------------------------------------------------------------

void vorn_io_Stdio_create(WrenVM* vm) {
  vn::Allocator* a = host_allocator();
  if (!g_table) g_table = VN_NEW_TAG(a, "vorn_io_Stdio_create", StdioTable, a);
  auto* r = (StdioRecord*)VN_ALLOC_TAG(a, sizeof(StdioRecord), alignof(StdioRecord), "vorn_io_Stdio_create");
  *r = StdioRecord{0, vm, nullptr, nullptr, nullptr, nullptr, false, nullptr, -1, false};
  u32 handle = StdioTable::add(*g_table, r);
  if (!handle) {
    a->deallocate(r);
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  r->handle = handle;
  r->buffer = VN_NEW_TAG(a, "vorn_io_Stdio_create", vn::Array<u8>, a, 1);
  open_stream(r, STDIN_FILENO);
  open_stream(r, STDOUT_FILENO);
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)handle);
}

void vorn_io_Stdio_listen(WrenVM* vm) {
  StdioRecord* r = record_of(vm);
  if (!r || !call_handle(vm, 1)) return;
  if (r->listener) wrenReleaseHandle(vm, r->listener);
  r->listener = wrenGetSlotHandle(vm, 2);
  if (r->input) uv_read_start((uv_stream_t*)r->input, stdio_alloc, stdio_read);
  if (r->file_input && !r->file_input->ended) uv_idle_start(&r->file_input->idle, file_read);
}

void vorn_io_Stdio_stop(WrenVM* vm) {
  StdioRecord* r = record_of(vm);
  if (r && r->input) uv_read_stop((uv_stream_t*)r->input);
  if (r && r->file_input) uv_idle_stop(&r->file_input->idle);
}

void vorn_io_Stdio_write(WrenVM* vm) {
  StdioRecord* r = record_of(vm);
  int length = 0;
  const char* bytes = slot_bytes(vm, 2, &length);
  if (!r || !bytes || length <= 0) return;
  if (r->output)
    write_pipe(r, bytes, length);
  else if (r->file_output >= 0)
    write_file(r, bytes, length);
}

void vorn_io_Stdio_destroy(WrenVM* vm) {
  if (StdioRecord* r = record_of(vm)) destroy_record(r);
}

constexpr Entry kStdio[] = {{"create()", vorn_io_Stdio_create},
                            {"listen(_,_)", vorn_io_Stdio_listen},
                            {"stop(_)", vorn_io_Stdio_stop},
                            {"write(_,_)", vorn_io_Stdio_write},
                            {"destroy(_)", vorn_io_Stdio_destroy}};

WrenForeignMethodFn stdio_method(const char* class_name, bool, const char* signature) {
  if (strcmp(class_name, "Stdio") != 0) return nullptr;
  for (const Entry& e : kStdio)
    if (strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

void stdio_release_vm(WrenVM* vm) {
  if (!g_table) return;
  for (u32 i = (u32)StdioTable::size(*g_table); i >= 1; --i) {
    StdioRecord* r = g_table->_items.items[i];
    if (r->vm == vm) destroy_record(r);
  }
}

}  // namespace

VORN_IO_SECTION(stdio, "stdio", stdio_method, nullptr, stdio_release_vm);

u32 stdio_count() { return g_table ? (u32)StdioTable::size(*g_table) : 0; }

}  // namespace vorn::script::io
