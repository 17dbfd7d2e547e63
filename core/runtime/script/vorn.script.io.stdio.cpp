// Stdio of "vorn/io": the engine's own standard input and output as libuv pipes. Input is
// gathered during a frame and handed to the script listener once, from the tick queue.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <uv.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.proc.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script::io {

namespace {

vn::Allocator* host_allocator() { return allocator() ? allocator() : vn::default_allocator(); }

struct StdioRecord {
  u32 handle;
  WrenVM* vm;
  uv_pipe_t* input;
  uv_pipe_t* output;
  vn::Array<u8>* buffer;
  WrenHandle* listener;
  bool flush_queued;
};

using StdioTable = vorn::parray<StdioRecord*>;
StdioTable* g_table = nullptr;

// The record of slot 1 when it is live and belongs to this VM.
StdioRecord* record_of(WrenVM* vm) {
  if (!g_table || wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return nullptr;
  i64 h = slot_i64(vm, 1);
  if (h <= 0 || h > 0xffffffffll || !StdioTable::valid(*g_table, (u32)h)) return nullptr;
  StdioRecord* r = (*g_table)[(u32)h];
  return r->vm == vm ? r : nullptr;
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
    if (reopened >= 0) return reopened;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

uv_pipe_t* open_pipe(int fd, bool writing, u32 handle) {
  auto* loop = (uv_loop_t*)runtime::uv_loop();
  if (!loop) return nullptr;
  int own = own_descriptor(fd, writing);
  if (own < 0) return nullptr;
  auto* pipe = (uv_pipe_t*)VN_ALLOC_TAG(host_allocator(), sizeof(uv_pipe_t), alignof(uv_pipe_t), "vorn_io_Stdio_create");
  memset(pipe, 0, sizeof(*pipe));
  uv_pipe_init(loop, pipe, 0);
  if (uv_pipe_open(pipe, own) != 0) close(own);
  pipe->data = (void*)(uintptr_t)handle;
  return pipe;
}

void free_pipe(uv_handle_t* h) { host_allocator()->deallocate(h); }

void close_pipe(uv_pipe_t*& pipe, bool reading) {
  if (!pipe) return;
  if (reading) uv_read_stop((uv_stream_t*)pipe);
  uv_close((uv_handle_t*)pipe, free_pipe);
  pipe = nullptr;
}

void stdio_flush(u32 handle) {
  if (!g_table || !StdioTable::valid(*g_table, handle)) return;
  StdioRecord* r = (*g_table)[handle];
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

void stdio_alloc(uv_handle_t*, size_t suggested, uv_buf_t* buf) {
  buf->base = (char*)malloc(suggested + 1);
  buf->len = buf->base ? suggested : 0;
}

void stdio_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  if (nread > 0 && g_table) {
    u32 handle = (u32)(uintptr_t)stream->data;
    if (StdioTable::valid(*g_table, handle)) {
      StdioRecord* r = (*g_table)[handle];
      vn::array::append(*r->buffer, (const u8*)buf->base, (u64)nread);
      if (!r->flush_queued) {
        r->flush_queued = true;
        frame::tick_queue([handle] { stdio_flush(handle); });
      }
    }
  }
  free(buf->base);
}

struct WriteRequest {
  uv_write_t req;
  char* bytes;
};

void write_done(uv_write_t* req, int) {
  auto* w = (WriteRequest*)req->data;
  free(w->bytes);
  free(w);
}

void destroy_record(StdioRecord* r) {
  close_pipe(r->input, true);
  close_pipe(r->output, false);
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
  *r = StdioRecord{0, vm, nullptr, nullptr, nullptr, nullptr, false};
  u32 handle = StdioTable::add(*g_table, r);
  if (!handle) {
    a->deallocate(r);
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  r->handle = handle;
  r->buffer = VN_NEW_TAG(a, "vorn_io_Stdio_create", vn::Array<u8>, a, 1);
  r->input = open_pipe(0, false, handle);
  r->output = open_pipe(1, true, handle);
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)handle);
}

void vorn_io_Stdio_listen(WrenVM* vm) {
  StdioRecord* r = record_of(vm);
  if (!r || !call_handle(vm, 1)) return;
  if (r->listener) wrenReleaseHandle(vm, r->listener);
  r->listener = wrenGetSlotHandle(vm, 2);
  if (r->input) uv_read_start((uv_stream_t*)r->input, stdio_alloc, stdio_read);
}

void vorn_io_Stdio_stop(WrenVM* vm) {
  StdioRecord* r = record_of(vm);
  if (r && r->input) uv_read_stop((uv_stream_t*)r->input);
}

void vorn_io_Stdio_write(WrenVM* vm) {
  StdioRecord* r = record_of(vm);
  int length = 0;
  const char* bytes = slot_bytes(vm, 2, &length);
  if (!r || !r->output || !bytes || length <= 0) return;
  auto* w = (WriteRequest*)malloc(sizeof(WriteRequest));
  char* copy = (char*)malloc((size_t)length);
  if (!w || !copy) {
    free(w);
    free(copy);
    return;
  }
  memcpy(copy, bytes, (size_t)length);
  w->bytes = copy;
  w->req.data = w;
  uv_buf_t buf = uv_buf_init(copy, (unsigned)length);
  if (uv_write(&w->req, (uv_stream_t*)r->output, &buf, 1, write_done) != 0) {
    free(copy);
    free(w);
  }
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
