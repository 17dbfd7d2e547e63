#include "core/runtime/io/vorn.stream.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::stream {
namespace {

struct State {
  parray<Stream*> streams;
  vn::Array<u32> closing;
  u32 tick_handle = 0;
  u64 ticks = 0;
  explicit State(vn::Allocator* a) : streams(a), closing(a) {}
};

State* g = nullptr;

Stream* find(u32 handle) {
  if (!g || !parray<Stream*>::valid(g->streams, handle)) return nullptr;
  return g->streams[handle];
}

void release(Stream* s) {
  if (s->backend.close) s->backend.close(s->backend.user);
  VN_DELETE(io::alloc(), s);
}

// Offers the whole outgoing queue once; what is accepted leaves from the front. With the
// queue empty and the channel still holding bytes, the offer is of none.
void flush(Stream* s) {
  if (!s->backend.write) return;
  if (s->outgoing.count == 0 && !(s->backend.queued && s->backend.queued(s->backend.user) > 0)) return;
  i64 offer = s->outgoing.count > 0x7FFFFFFFull ? 0x7FFFFFFF : (i64)s->outgoing.count;
  i64 accepted = s->backend.write(s->backend.user, s->outgoing.items, offer);
  if (accepted < 0) {
    s->closed = 1;
    return;
  }
  if (accepted == 0) return;
  if (accepted > offer) accepted = offer;
  u64 rest = s->outgoing.count - (u64)accepted;
  if (rest) memmove(s->outgoing.items, s->outgoing.items + accepted, rest);
  s->outgoing.count = rest;
}

void read(Stream* s) {
  if (!s->backend.read) return;
  // Without a callback nothing drains the buffer: leave the rest in the channel.
  i64 room = kReadBudget;
  if (!s->on_data) {
    i64 left = kIncomingLimit - (i64)s->incoming.count;
    if (left < room) room = left;
  }
  u8 buffer[kReadChunk];
  while (room > 0) {
    i64 ask = room < kReadChunk ? room : kReadChunk;
    i64 n = s->backend.read(s->backend.user, buffer, ask);
    if (n < 0) {
      s->closed = 1;
      return;
    }
    if (n == 0) return;
    if (n > ask) n = ask;
    vn::array::append(s->incoming, buffer, (u64)n);
    room -= n;
  }
}

void deliver(Stream* s) {
  if (!s->on_data || s->incoming.count == 0) return;
  s->on_data(s->handle, s->incoming.items, (i64)s->incoming.count, s->on_data_user);
  // Records are only removed in the tear-down step, unless the callback shut the module down.
  if (g) s->incoming.count = 0;
}

}  // namespace

bool initialized() { return g != nullptr; }

void init() {
  if (g) return;
  g = VN_NEW_TAG(io::alloc(), "stream_state", State, io::alloc());
  if (frame::ticks_initialized()) g->tick_handle = frame::tick_on(frame::kSectionInternal, [](double dt) { tick(dt); });
  spdlog::debug("vorn / stream / initialized\n");
}

void shutdown() {
  if (!g) return;
  if (g->tick_handle && frame::ticks_initialized()) frame::tick_off(g->tick_handle);
  for (Stream* s : g->streams) release(s);
  State* state = g;
  g = nullptr;
  VN_DELETE(io::alloc(), state);
}

u32 make(const Backend& backend) {
  init();
  Stream* s = VN_NEW_TAG(io::alloc(), "stream", Stream);
  s->backend = backend;
  s->incoming = vn::Array<u8>(io::alloc(), 1);
  s->outgoing = vn::Array<u8>(io::alloc(), 1);
  u32 handle = parray<Stream*>::add(g->streams, s);
  if (handle == 0) {
    release(s);
    return 0;
  }
  s->handle = handle;
  return handle;
}

namespace {

// What the stream holds unsent: its own bytes and its backend's.
i64 held(const Stream* s) {
  const i64 queued = s->backend.queued ? s->backend.queued(s->backend.user) : 0;
  return (i64)s->outgoing.count + (queued > 0 ? queued : 0);
}

}  // namespace

i64 write(u32 handle, const void* bytes, i64 length) {
  Stream* s = find(handle);
  if (!s || s->closed || length <= 0 || !bytes) return -1;
  if (s->backend.admit && !s->backend.admit(s->backend.user, held(s), length)) {
    s->closed = 1;
    return -1;
  }
  vn::array::append(s->outgoing, (const u8*)bytes, (u64)length);
  return length;
}

i64 pending(u32 handle) {
  const Stream* s = find(handle);
  return s ? held(s) : 0;
}

void on_data(u32 handle, DataFn callback, void* user) {
  if (Stream* s = find(handle)) {
    s->on_data = callback;
    s->on_data_user = callback ? user : nullptr;
  }
}

void on_close(u32 handle, CloseCallback callback, void* user) {
  if (Stream* s = find(handle)) {
    s->on_close = callback;
    s->on_close_user = callback ? user : nullptr;
  }
}

void close(u32 handle) {
  if (Stream* s = find(handle)) s->closed = 1;
}

bool valid(u32 handle) { return find(handle) != nullptr; }

u64 tick_count() { return g ? g->ticks : 0; }

void tick(double) {
  if (!g) return;
  profiler::push("vorn::stream::tick");
  g->ticks += 1;
  u32 count = (u32)parray<Stream*>::size(g->streams);
  for (u32 i = 1; i <= count && g; ++i) {
    Stream* s = g->streams._items.items[i];
    if (s->closed) continue;
    flush(s);
    read(s);
    deliver(s);  // may end the module
  }
  if (g) {
    // Handles first: removal reshuffles the dense order.
    vn::array::clear(g->closing);
    u32 all = (u32)parray<Stream*>::size(g->streams);
    for (u32 i = 1; i <= all; ++i)
      if (g->streams._items.items[i]->closed) vn::array::push(g->closing, g->streams.handle_at(i));
    for (u64 i = 0; g && i < g->closing.count; ++i) {
      u32 handle = g->closing.items[i];
      Stream* s = find(handle);
      if (!s) continue;
      if (s->on_close) s->on_close(handle, s->on_close_user);
      if (!g || !find(handle)) continue;
      parray<Stream*>::remove(g->streams, handle, nullptr);
      release(s);
    }
  }
  profiler::pop();
}

}  // namespace vorn::stream
