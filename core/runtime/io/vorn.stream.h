#pragma once

// Streams: byte channels with an outgoing queue, an incoming buffer and a pluggable backend,
// serviced once per frame on the main thread. Network connections and child-process pipes
// are streams. Handles are 32-bit; 0 is never a stream. Main thread only.

#include "core/runtime/core/vn/array.h"

namespace vorn::stream {

// Fills buffer with received bytes: the count (> 0), 0 when nothing is available now, or a
// negative value once the channel has ended or failed.
using ReadFn = i64 (*)(void* user, u8* buffer, i64 capacity);
// Offers bytes to the channel: how many were accepted (0: none for now), or a negative value
// once the channel has ended or failed (the stream is closed, as when a read fails). Each tick
// a stream whose queue is empty while its channel still holds bytes (QueuedFn) offers none,
// so the channel goes on sending and may end.
using WriteFn = i64 (*)(void* user, const u8* bytes, i64 length);
// Bytes the channel accepted and holds still unsent.
using QueuedFn = i64 (*)(void* user);
// Whether length more bytes may be queued while held are unsent (the stream's queue and the
// channel's). False refuses the write (-1) and closes the stream; the backend says why.
using AdmitFn = bool (*)(void* user, i64 held, i64 length);
// Releases the channel and the user data.
using CloseFn = void (*)(void* user);

struct Backend {
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  CloseFn close = nullptr;
  void* user = nullptr;
  QueuedFn queued = nullptr;  // optional
  AdmitFn admit = nullptr;    // optional: every write is queued
};

using DataFn = void (*)(u32 handle, const u8* bytes, i64 length, void* user);
using CloseCallback = void (*)(u32 handle, void* user);

struct Stream {
  u32 handle = 0;
  Backend backend;
  vn::Array<u8> incoming;
  vn::Array<u8> outgoing;
  DataFn on_data = nullptr;
  void* on_data_user = nullptr;
  CloseCallback on_close = nullptr;
  void* on_close_user = nullptr;
  u8 closed = 0;
};

// Bytes asked of the backend per read call.
constexpr i64 kReadChunk = 4096;
// Bytes read from one stream in one tick; the rest waits in the channel for later ticks.
constexpr i64 kReadBudget = 2 << 20;
// Undelivered incoming bytes at which a stream without a data callback stops reading.
constexpr i64 kIncomingLimit = 16 << 20;

void init();
void shutdown();
bool initialized();

// Never 0; the stream starts open with empty queues.
u32 make(const Backend& backend);
// The length once the bytes are queued; -1 for an invalid or closed stream, length <= 0, or a
// write the backend does not admit (the stream is then closed).
i64 write(u32 handle, const void* bytes, i64 length);
// Bytes written and not yet sent: the stream's queue and what its channel still holds.
i64 pending(u32 handle);
void on_data(u32 handle, DataFn callback, void* user);
void on_close(u32 handle, CloseCallback callback, void* user);
// Marks the stream closed; the next tick tears it down without flushing.
void close(u32 handle);
bool valid(u32 handle);
// Flushes, reads (within kReadBudget) and delivers every open stream, then tears closed
// streams down. Streams made during a tick take part from the next one.
void tick(double dt);
// Number of ticks run since init.
u64 tick_count();

}  // namespace vorn::stream
