#pragma once

#include <functional>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

// The wire: an event bus of channels named by UUIDs. Sends are queued and delivered in
// passes: the main pass (twice per frame) and tagged passes that deliver one tag's sends.
// Main thread only.
namespace vorn::wire {

constexpr i32 kNoIndex = (i32)0x80000000;
constexpr u64 kRecordCapacity = 16384;
constexpr u64 kPassLimit = 100000;

enum class WirePass : u8 { none = 0, main = 1, tagged = 2 };

using WireFn = std::function<void(u64 handle, u32 block, u32 instance)>;

struct WireConnection {
  i32 id = 0;
};

struct WireSend {
  UUID wire;
  u64 handle;
  u32 block;
  u32 instance;
  ID32 tag;
  i32 id_index;
  u64 frame;
  f64 time;
};

struct WireId {
  UUID uuid;
  ID32 key;
  i32 index;
  bool made;
  i32 handlers;
  u64 connects;
  u64 sends;
  u64 delivered;
  u64 unheard;
  u64 calls;
  f64 time_total;
  f64 time_max;
  f64 time_last;
  u64 last_send_frame;
  u64 last_dispatch_frame;
  ID32 last_tag;
  WirePass last_pass;
};

struct WireRecord {
  i32 wire;
  WirePass pass;
  i32 handlers;
  u64 send_frame;
  u64 dispatch_frame;
  f64 send_time;
  f64 dispatch_time;
  f64 duration;
  u64 handle;
  u32 block;
  u32 instance;
  ID32 tag;
};

struct WireHandlerInfo {
  WireConnection conn;
  u64 calls;
  f64 time_total;
  f64 time_max;
};

void init();
void shutdown();
bool running();

UUID make_id(const char* key);
UUID make_id(const char* key, i32 index);

WireConnection connect(const UUID& wire, WireFn handler);
void disconnect(i32 connection_id);
inline void disconnect(WireConnection connection) { disconnect(connection.id); }
void send(const UUID& wire, u64 handle, u32 block, u32 instance, ID32 tag = 0);

void dispatch();
void dispatch_tagged(ID32 tag);

void set_tracking(bool on);
bool tracking();
void set_recording(bool on);
bool recording();
void reset_stats();

u64 id_count();
WireId& id_at(u64 i);
WireId* find_id(const UUID& wire);
i32 handlers_of(const UUID& wire, WireHandlerInfo* out, i32 n);
u64 records_written();
const WireRecord* record_at(u64 n);
u64 record_capacity();
u64 pending_count();
u64 bail_count();

}  // namespace vorn::wire
