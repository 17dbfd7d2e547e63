// Stdio of "vorn/io": the engine's own standard input and output. Input is gathered during a
// frame and handed to the script listener once, from the tick queue. Each stream is opened by
// its kind, on a descriptor of the record's own that never changes the flags of a file
// description the process shares: a pipe or terminal is opened afresh (its own non-blocking
// flag), anything else is duplicated and reached without waiting by each call (a socket) or
// after the poller (runtime::Reach). Input the loop can poll through a description of its own
// is read by a libuv pipe; any other by an idle handle of the loop, a chunk at a time. Output
// that is always ready (a regular file, /dev/null) is written at the call; any other is queued
// in call order, bounded in bytes, and written at each loop run, and after Stdio.destroy (and
// at quit) for as long as its reader keeps taking it. A stream that is closed or cannot be
// opened hears nothing and drops writes, with one line naming it.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>
#include <uv.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.proc.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.signals.h"
#include "core/runtime/vorn.runtime.streams.h"

namespace vorn::script::io {

namespace {

using runtime::Reach;

vn::Allocator* host_allocator() { return allocator() ? allocator() : vn::default_allocator(); }

double (*g_clock)() = nullptr;
double clock_now() { return g_clock ? g_clock() : runtime::steady_seconds(); }

// Standard input the record reads itself at each loop run: one that is always ready, a shared
// socket, or a shared pipe or terminal.
struct PolledInput {
  uv_idle_t idle;  // data: the record's handle
  int fd;
  Reach reach;
  bool ended;  // its end or a read error was met: nothing more is read
};

// One write, in the C heap, followed by its bytes.
struct Piece {
  Piece* next;
  u64 size;
  u64 sent;  // bytes of it the descriptor took
  u8* bytes() { return (u8*)(this + 1); }
};

// A record's standard output; once the record is destroyed, it writes out what it holds.
struct Outlet {
  uv_idle_t idle;  // runs while bytes are queued (not made for an output that is always ready)
  int fd;
  Reach reach;
  Piece* head;  // writes not taken whole, in call order
  Piece* tail;
  u64 queued;      // their bytes not yet taken
  u64 bound;       // engine.stdio.max_queued_bytes
  double wait;      // a closing one: engine.stdio.wait_seconds, and when it ends
  double deadline;
  u64 refused_writes;  // the writes refused since the last line about them, and their bytes
  u64 refused_bytes;
  bool failure_named;  // a failed write was named
  bool closing;        // the record is gone: closed once it holds nothing
  Outlet* next;        // in the closing list
};

struct StdioRecord {
  u32 handle;
  WrenVM* vm;
  uv_pipe_t* input;  // standard input the loop polls; data: the record's handle
  Outlet* output;
  vn::Array<u8>* buffer;
  WrenHandle* listener;
  bool flush_queued;
  PolledInput* polled_input;  // standard input the record reads itself
};

using StdioTable = vorn::parray<StdioRecord*>;
StdioTable* g_table = nullptr;
Outlet* g_closing = nullptr;  // outputs of destroyed records still writing

// Reads of an input the record reads itself: chunks of this size, at most this many a loop
// run, so that an endless device (/dev/zero) cannot hold up the frame.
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

// --- settings --------------------------------------------------------------------------------

// A number setting from 0 to max (a whole one when asked); any other value gives def, with one
// line each time such a value is first met.
struct NumberSetting {
  ID32 key;
  const char* name;
  double def;
  double max;
  bool whole;
  std::string warned;  // the value last warned of; empty once a good value was read
};
NumberSetting g_max_queued{kStdioMaxQueuedSetting, "engine.stdio.max_queued_bytes", (double)kStdioMaxQueuedDefault,
                           (double)((i64)1 << 50), true, {}};
NumberSetting g_wait{kStdioWaitSetting, "engine.stdio.wait_seconds", kStdioWaitDefault, 86400.0, false, {}};

double read_setting(NumberSetting& s) {
  double n = 0.0;
  std::string given;
  if (settings::initialized() && settings::number_in_range(s.key, s.max, s.whole, &n, &given)) {
    s.warned.clear();
    return n;
  }
  if (given.empty()) {
    s.warned.clear();
    return s.def;
  }
  if (given != s.warned) {
    spdlog::warn("vorn / io / stdio / {} is {}, not a {} from 0 to {}: the default {} is used\n", s.name, given,
                 s.whole ? "whole number" : "number", s.max, s.def);
    s.warned = given;
  }
  return s.def;
}

// --- opening ---------------------------------------------------------------------------------

// A descriptor above the standard ones (libuv refuses to close those), close-on-exec; fd is
// closed when it is moved.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// A descriptor of our own for the engine's standard stream fd, and how it is reached. Pipes and
// terminals are opened afresh (a description of their own, non-blocking); anything else, and
// one that cannot be opened again (a pipe whose reader has gone), is duplicated and shares the
// description, whose flags are then left alone.
int own_descriptor(int fd, bool writing, Reach* reach) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    int reopened = open(path, (writing ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    *reach = Reach::own;
    if (reopened >= 0) return above_standard(reopened);
  }
  *reach = runtime::shared_reach(fd);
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

Outlet* make_outlet(uv_loop_t* loop, int fd, Reach reach) {
  auto* o = (Outlet*)VN_ALLOC_TAG(host_allocator(), sizeof(Outlet), alignof(Outlet), "vorn_io_Stdio_create");
  memset(o, 0, sizeof(*o));
  o->fd = fd;
  o->reach = reach;
  o->bound = (u64)read_setting(g_max_queued);
  if (reach != Reach::ready) {
    uv_idle_init(loop, &o->idle);
    o->idle.data = o;
  }
  return o;
}

PolledInput* make_polled_input(uv_loop_t* loop, int fd, Reach reach, u32 handle) {
  auto* in = (PolledInput*)VN_ALLOC_TAG(host_allocator(), sizeof(PolledInput), alignof(PolledInput), "vorn_io_Stdio_create");
  memset(in, 0, sizeof(*in));
  uv_idle_init(loop, &in->idle);
  in->idle.data = (void*)(uintptr_t)handle;
  in->fd = fd;
  in->reach = reach;
  return in;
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
  Reach reach = Reach::ready;
  int own = own_descriptor(fd, writing, &reach);
  const int polled = own < 0 ? -1 : pollable(own, writing);
  if (polled == 0) reach = Reach::ready;
  if (own < 0 || polled < 0) {
    why = strerror(errno);
  } else if (!loop && (reach != Reach::ready || !writing)) {
    why = "no event loop";
  } else if (writing) {
    r->output = make_outlet(loop, own, reach);
    return;
  } else if (reach != Reach::own) {
    r->polled_input = make_polled_input(loop, own, reach, r->handle);
    return;
  } else if (uv_pipe_t* pipe = open_pipe(loop, own, r->handle, why)) {
    r->input = pipe;
    return;
  } else {
    own = -1;  // closed with the pipe
  }
  if (own >= 0) close(own);
  say_missing(fd, "cannot be opened (" + why + ")");
}

// --- input -----------------------------------------------------------------------------------

void close_pipe(uv_pipe_t*& pipe) {
  if (!pipe) return;
  uv_read_stop((uv_stream_t*)pipe);
  uv_close((uv_handle_t*)pipe, free_pipe);
  pipe = nullptr;
}

void free_polled_input(uv_handle_t* h) {
  auto* in = (PolledInput*)h;
  close(in->fd);
  host_allocator()->deallocate(in);
}

void close_polled_input(PolledInput*& in) {
  if (!in) return;
  uv_idle_stop(&in->idle);
  uv_close((uv_handle_t*)&in->idle, free_polled_input);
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

// The idle handle of an input the record reads itself: reads up to its bound, straight into
// the buffer, until nothing more is there for now.
void polled_read(uv_idle_t* idle) {
  StdioRecord* r = live((u32)(uintptr_t)idle->data);
  if (!r || !r->polled_input) return;
  PolledInput* in = r->polled_input;
  vn::Array<u8>& buffer = *r->buffer;
  bool got = false;
  for (int i = 0; i < kFileChunksPerRun && !in->ended; ++i) {
    const u64 at = buffer.count;
    vn::array::resize(buffer, at + kFileChunk);
    if (buffer.count != at + kFileChunk) break;  // no memory: tried again next run
    const i64 n = runtime::read_now(in->fd, in->reach, buffer.items + at, kFileChunk);
    const int error = errno;
    buffer.count = at + (n > 0 ? (u64)n : 0);
    if (n > 0) {
      got = true;
      continue;
    }
    if (n < 0 && error == EAGAIN) break;  // nothing yet
    // Its end, or an error: reading is over (neither is reported to the script).
    if (n < 0) spdlog::warn("vorn / io / stdio / reading standard input failed ({}): nothing more is read\n", strerror(error));
    in->ended = true;
    uv_idle_stop(idle);
  }
  if (got) queue_flush(r);
}

// --- output ----------------------------------------------------------------------------------

void pop_piece(Outlet* o) {
  Piece* p = o->head;
  o->head = p->next;
  if (!o->head) o->tail = nullptr;
  o->queued -= p->size - p->sent;
  free(p);
}

void drop_queue(Outlet* o) {
  while (o->head) pop_piece(o);
}

// A failed write drops what is queued; the output's first failure is named, later ones are
// dropped without a word.
void fail(Outlet* o, int error) {
  drop_queue(o);
  if (o->failure_named) return;
  o->failure_named = true;
  const char* reason = o->reach == Reach::ready ? strerror(error) : uv_strerror(uv_translate_sys_error(error));
  spdlog::warn("vorn / io / stdio / writing to standard output failed ({}): what fails to be written is dropped\n",
               error ? reason : "nothing was written");
}

// Hands the queue to the descriptor until it takes no more.
void send_queued(Outlet* o) {
  while (Piece* p = o->head) {
    const i64 n = runtime::write_now(o->fd, o->reach, p->bytes() + p->sent, p->size - p->sent);
    if (n < 0) {
      fail(o, errno);
      break;
    }
    if (n == 0) break;
    p->sent += (u64)n;
    o->queued -= (u64)n;
    if (p->sent == p->size) pop_piece(o);
  }
}

// The line for a run of refused writes that has ended.
void end_refusals(Outlet* o) {
  if (o->refused_writes == 0) return;
  spdlog::warn("vorn / io / stdio / {} writes of {} bytes in all were refused while standard output was full\n",
               o->refused_writes, o->refused_bytes);
  o->refused_writes = 0;
  o->refused_bytes = 0;
}

void refuse(Outlet* o, u64 length) {
  if (o->refused_writes == 0)
    spdlog::warn("vorn / io / stdio / standard output holds {} bytes its reader has not taken "
                 "(engine.stdio.max_queued_bytes is {}): a write of {} bytes is refused, as is each write "
                 "that does not fit until it takes them\n",
                 o->queued, o->bound, length);
  o->refused_writes += 1;
  o->refused_bytes += length;
}

void outlet_run(uv_idle_t* idle);

void outlet_write(Outlet* o, const char* bytes, u64 length) {
  if (o->head && o->queued + length > o->bound) {
    refuse(o, length);
    return;
  }
  end_refusals(o);
  u64 sent = 0;
  if (!o->head) {
    // Nothing waits: what the descriptor takes now goes at once (an output that is always ready
    // never waits for a reader, so it takes a write whole or fails).
    while (sent < length) {
      const i64 n = runtime::write_now(o->fd, o->reach, bytes + sent, length - sent);
      if (n < 0 || (n == 0 && o->reach == Reach::ready)) {
        fail(o, n < 0 ? errno : 0);
        return;
      }
      if (n == 0) break;
      sent += (u64)n;
    }
    if (sent == length) return;
  }
  const u64 rest = length - sent;
  auto* p = (Piece*)malloc(sizeof(Piece) + rest);
  if (!p) {
    refuse(o, rest);
    return;
  }
  p->next = nullptr;
  p->size = rest;
  p->sent = 0;
  memcpy(p->bytes(), bytes + sent, rest);
  (o->tail ? o->tail->next : o->head) = p;
  o->tail = p;
  o->queued += rest;
  uv_idle_start(&o->idle, outlet_run);
}

void free_outlet(uv_handle_t* h) {
  auto* o = (Outlet*)h;
  close(o->fd);
  host_allocator()->deallocate(o);
}

// Ends an output: what it still holds is dropped with one line (`signalled`: a stop signal
// ended the wait); the descriptor closes.
void close_outlet(Outlet* o, bool signalled = false) {
  for (Outlet** at = &g_closing; *at; at = &(*at)->next)
    if (*at == o) {
      *at = o->next;
      break;
    }
  if (o->queued > 0)
    spdlog::warn("vorn / io / stdio / {} bytes written to standard output are dropped at its close: {}\n", o->queued,
                 signalled ? std::string("a stop signal ended the wait for its reader")
                     : fmt::format("its reader did not take them in the {} s it is given (engine.stdio.wait_seconds)", o->wait));
  drop_queue(o);
  end_refusals(o);
  if (o->reach != Reach::ready) {
    uv_idle_stop(&o->idle);
    uv_close((uv_handle_t*)&o->idle, free_outlet);
  } else {
    free_outlet((uv_handle_t*)o);
  }
}

// The idle handle of an output: writes at each loop run while it holds anything; a closing one
// goes once it holds nothing, or at its deadline.
void outlet_run(uv_idle_t* idle) {
  auto* o = (Outlet*)idle->data;
  send_queued(o);
  if (!o->head) {
    uv_idle_stop(idle);
    if (o->closing) close_outlet(o);
    return;
  }
  if (o->closing && clock_now() >= o->deadline) close_outlet(o);
}

// The record's output is let go: it writes out what it holds in later loop runs until the wait
// from now has passed, then closes.
void release_outlet(Outlet* o) {
  o->closing = true;
  o->wait = read_setting(g_wait);
  o->deadline = clock_now() + o->wait;
  if (!o->head) {
    close_outlet(o);
    return;
  }
  o->next = g_closing;
  g_closing = o;
}

// Writes out what the output holds, waiting for its reader until its deadline; true when a stop
// signal ended the wait.
bool drain(Outlet* o) {
  while (Piece* p = o->head) {
    int error = 0;
    const u64 n = runtime::write_until(o->fd, o->reach, p->bytes() + p->sent, p->size - p->sent, o->deadline,
                                       clock_now, &error);
    p->sent += n;
    o->queued -= n;
    if (error) {
      fail(o, error);
      return false;
    }
    if (p->sent < p->size) return runtime::stop_signal_pending();
    pop_piece(o);
  }
  return false;
}

void destroy_record(StdioRecord* r) {
  close_pipe(r->input);
  close_polled_input(r->polled_input);
  if (Outlet* o = r->output) {
    r->output = nullptr;
    release_outlet(o);
  }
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
  *r = StdioRecord{0, vm, nullptr, nullptr, nullptr, nullptr, false, nullptr};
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
  if (r->polled_input && !r->polled_input->ended) uv_idle_start(&r->polled_input->idle, polled_read);
}

void vorn_io_Stdio_stop(WrenVM* vm) {
  StdioRecord* r = record_of(vm);
  if (r && r->input) uv_read_stop((uv_stream_t*)r->input);
  if (r && r->polled_input) uv_idle_stop(&r->polled_input->idle);
}

void vorn_io_Stdio_write(WrenVM* vm) {
  StdioRecord* r = record_of(vm);
  int length = 0;
  const char* bytes = slot_bytes(vm, 2, &length);
  if (!r || !bytes || length <= 0 || !r->output) return;
  outlet_write(r->output, bytes, (u64)length);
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

u64 stdio_queued_bytes() {
  u64 n = 0;
  for (Outlet* o = g_closing; o; o = o->next) n += o->queued;
  if (g_table)
    for (u32 i = 1; i <= (u32)StdioTable::size(*g_table); ++i)
      if (const Outlet* o = g_table->_items.items[i]->output) n += o->queued;
  return n;
}

u32 stdio_closing_count() {
  u32 n = 0;
  for (Outlet* o = g_closing; o; o = o->next) ++n;
  return n;
}

void stdio_set_clock(double (*now)()) { g_clock = now; }

void stdio_finish() {
  while (Outlet* o = g_closing) {
    const bool signalled = drain(o);
    close_outlet(o, signalled);
  }
}

}  // namespace vorn::script::io
