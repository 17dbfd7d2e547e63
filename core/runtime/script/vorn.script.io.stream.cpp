// Stream of "vorn: io/stream": engine byte streams for scripts, with in-memory loop-back
// streams and script functions for incoming data and for the close.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.proc.h"

namespace vorn::script::io {

namespace {

vn::Allocator* host_allocator() { return allocator() ? allocator() : vn::default_allocator(); }

template <typename T>
vn::Array<T>* ensure_array(vn::Array<T>*& a) {
  if (!a) a = VN_NEW(vn::default_allocator(), vn::Array<T>, vn::default_allocator());
  return a;
}

template <typename T>
void remove_item(vn::Array<T>* a, T item) {
  if (!a) return;
  for (u64 i = 0; i < a->count; ++i)
    if (a->items[i] == item) {
      a->items[i] = a->items[a->count - 1];
      a->count -= 1;
      return;
    }
}

// --- memory streams -----------------------------------------------------------------------------

// A memory stream's bytes and the VM that made it (cleared when that VM is released).
struct MemoryStream {
  vn::Array<u8> bytes;
  u32 stream;
  WrenVM* vm;
  explicit MemoryStream(vn::Allocator* a) : bytes(a, 1) {}
};
vn::Array<MemoryStream*>* g_memory = nullptr;

i64 memory_read(void* user, u8* buffer, i64 capacity) {
  auto* m = (MemoryStream*)user;
  if (m->bytes.count == 0 || capacity <= 0) return 0;
  u64 n = m->bytes.count < (u64)capacity ? m->bytes.count : (u64)capacity;
  memcpy(buffer, m->bytes.items, n);
  u64 rest = m->bytes.count - n;
  if (rest) memmove(m->bytes.items, m->bytes.items + n, rest);
  m->bytes.count = rest;
  return (i64)n;
}

i64 memory_write(void* user, const u8* bytes, i64 length) {
  auto* m = (MemoryStream*)user;
  if (length <= 0) return 0;
  vn::array::append(m->bytes, bytes, (u64)length);
  return length;
}

void memory_close(void* user) {
  auto* m = (MemoryStream*)user;
  remove_item(g_memory, m);
  VN_DELETE(host_allocator(), m);
}

// --- script callbacks -----------------------------------------------------------------------------

struct StreamCallbacks {
  WrenVM* vm;
  WrenHandle* on_data;
  WrenHandle* on_close;
  u32 stream;
};
vn::Array<StreamCallbacks*>* g_records = nullptr;

StreamCallbacks* record_of(u32 stream) {
  if (!g_records) return nullptr;
  for (StreamCallbacks* r : *g_records)
    if (r->stream == stream) return r;
  return nullptr;
}

void stream_data_shim(u32, const u8* bytes, i64 length, void* user) {
  auto* r = (StreamCallbacks*)user;
  if (!r || !r->on_data || !r->vm || length <= 0) return;
  WrenHandle* call1 = call_handle(r->vm, 1);
  if (!call1) return;
  wrenEnsureSlots(r->vm, 2);
  wrenSetSlotHandle(r->vm, 0, r->on_data);
  wrenSetSlotBytes(r->vm, 1, (const char*)bytes, (size_t)length);
  call(r->vm, call1, "stream_data_shim");
}

void stream_close_shim(u32, void* user) {
  auto* r = (StreamCallbacks*)user;
  if (!r) return;
  if (r->vm && r->on_close) {
    WrenHandle* on_close = r->on_close;
    r->on_close = nullptr;
    if (WrenHandle* call0 = call_handle(r->vm, 0)) {
      wrenEnsureSlots(r->vm, 1);
      wrenSetSlotHandle(r->vm, 0, on_close);
      call(r->vm, call0, "stream_close_shim");
    }
    // A VM released by the close function has dropped its handles already.
    if (r->vm) wrenReleaseHandle(r->vm, on_close);
  }
  remove_item(g_records, r);
  if (r->vm && r->on_data) wrenReleaseHandle(r->vm, r->on_data);
  host_allocator()->deallocate(r);
}

// The stream of slot 1 when it is live and not owned by another VM; 0 otherwise.
u32 stream_arg(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return 0;
  i64 h = slot_i64(vm, 1);
  if (h <= 0 || h > 0xffffffffll || !vorn::stream::valid((u32)h)) return 0;
  u32 stream = (u32)h;
  if (g_memory)
    for (MemoryStream* m : *g_memory)
      if (m->stream == stream && m->vm != vm) return 0;
  if (StreamCallbacks* r = record_of(stream))
    if (r->vm != vm) return 0;
  return stream;
}

// The stream's callback record, made and installed on first use.
StreamCallbacks* ensure_wren(WrenVM* vm, u32 stream) {
  if (!call_handle(vm, 0) || !call_handle(vm, 1)) return nullptr;
  if (!stream) return nullptr;
  if (StreamCallbacks* r = record_of(stream)) return r;
  if (proc_owns_stream(stream)) {
    spdlog::error("vorn / stream / stream {} already delivers to a Proc output function\n", stream);
    return nullptr;
  }
  auto* r = (StreamCallbacks*)VN_ALLOC_TAG(host_allocator(), sizeof(StreamCallbacks), alignof(StreamCallbacks),
                                           "ensure_wren");
  *r = StreamCallbacks{vm, nullptr, nullptr, stream};
  vn::array::push(*ensure_array(g_records), r);
  vorn::stream::on_data(stream, stream_data_shim, r);
  vorn::stream::on_close(stream, stream_close_shim, r);
  return r;
}

void set_function(WrenVM* vm, WrenHandle* StreamCallbacks::*field) {
  StreamCallbacks* r = ensure_wren(vm, stream_arg(vm));
  if (!r) return;
  if (r->*field) wrenReleaseHandle(vm, r->*field);
  r->*field = wrenGetSlotType(vm, 2) == WREN_TYPE_NULL ? nullptr : wrenGetSlotHandle(vm, 2);
}

// --- Stream ---------------------------------------------------------------------------------------

void vorn_stream_Stream_memory(WrenVM* vm) {
  auto* m = VN_NEW_TAG(host_allocator(), "vorn_io_Stream_memory", MemoryStream, host_allocator());
  m->vm = vm;
  vorn::stream::Backend backend;
  backend.read = memory_read;
  backend.write = memory_write;
  backend.close = memory_close;
  backend.user = m;
  // A failed make has already freed m through memory_close.
  u32 stream = vorn::stream::make(backend);
  if (stream) {
    m->stream = stream;
    vn::array::push(*ensure_array(g_memory), m);
  }
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)stream);
}

void vorn_stream_Stream_on_data(WrenVM* vm) { set_function(vm, &StreamCallbacks::on_data); }
void vorn_stream_Stream_on_close(WrenVM* vm) { set_function(vm, &StreamCallbacks::on_close); }

void vorn_stream_Stream_write(WrenVM* vm) {
  u32 stream = stream_arg(vm);
  int length = 0;
  const char* bytes = slot_bytes(vm, 2, &length);
  if (stream && bytes && length > 0) vorn::stream::write(stream, bytes, length);
}

void vorn_stream_Stream_pending(WrenVM* vm) {
  u32 stream = stream_arg(vm);
  wrenSetSlotDouble(vm, 0, stream ? (double)vorn::stream::pending(stream) : 0.0);
}

void vorn_stream_Stream_close(WrenVM* vm) {
  if (u32 stream = stream_arg(vm)) vorn::stream::close(stream);
}

constexpr Entry kStream[] = {{"memory()", vorn_stream_Stream_memory},   {"on_data(_,_)", vorn_stream_Stream_on_data},
                             {"on_close(_,_)", vorn_stream_Stream_on_close}, {"write(_,_)", vorn_stream_Stream_write},
                             {"pending(_)", vorn_stream_Stream_pending}, {"close(_)", vorn_stream_Stream_close}};

void stream_release_vm(WrenVM* vm) {
  // Later data and closes of this VM's streams call nothing; its memory streams close.
  if (g_records)
    for (StreamCallbacks* r : *g_records)
      if (r->vm == vm) {
        if (r->on_data) wrenReleaseHandle(vm, r->on_data);
        if (r->on_close) wrenReleaseHandle(vm, r->on_close);
        *r = StreamCallbacks{nullptr, nullptr, nullptr, r->stream};
      }
  if (g_memory)
    for (MemoryStream* m : *g_memory)
      if (m->vm == vm) {
        m->vm = nullptr;
        vorn::stream::close(m->stream);
      }
}

struct Installer {
  Installer() { set_method_binder(Binder::stream, bind_stream_method); }
};
Installer g_installer;

}  // namespace

VORN_IO_SECTION(stream, "streams", nullptr, nullptr, stream_release_vm);

WrenForeignMethodFn bind_stream_method(WrenVM*, const char*, const char* class_name, bool, const char* signature) {
  if (!class_name || !signature || strcmp(class_name, "Stream") != 0) return nullptr;
  for (const Entry& e : kStream)
    if (strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

u32 stream_record_count() {
  return (g_records ? (u32)g_records->count : 0) + (g_memory ? (u32)g_memory->count : 0);
}

}  // namespace vorn::script::io
