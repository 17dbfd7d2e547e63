#include "core/runtime/wire/vorn.wire.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::wire {
namespace {

struct WireHandler {
  WireFn fn;
  i32 id = 0;
  u64 calls = 0;
  f64 time_total = 0.0;
  f64 time_max = 0.0;
  bool removed = false;
};

struct WireChannel {
  vn::Array<WireHandler*> handlers;
  i32 live = 0;
  i32 id_index = -1;
  bool queued = false;
};

struct Bus {
  vn::Hash<WireChannel*>* channels = nullptr;
  vn::Array<WireSend>* pending = nullptr;
  vn::Array<WireId>* ids = nullptr;
  vn::Hash<i32>* id_map = nullptr;
  WireRecord* log = nullptr;
  vn::Array<WireChannel*>* compaction = nullptr;
  i32 depth = 0;
  u64 written = 0;
  u64 bails = 0;
  i32 next_connection = 1;
  // Positions of the passes running now, outermost first. A send removed from the queue
  // moves every position above it down by one, so no pass skips or repeats a send.
  u64* passes[64] = {};
  static constexpr i32 kMaxPasses = 64;
  i32 pass_count = 0;
  i32 main_pass = -1;  // index in passes of the running main pass, -1 when none
};

Bus g;
bool g_tracking = false;
bool g_recording = true;

vn::Allocator* A() { return core::alloc(); }

i32 find_or_add_id(const UUID& wire) {
  if (!g.ids) return -1;
  u64 key = core::uuid_hash(wire);
  if (const i32* at = vn::hash::get_ptr(*g.id_map, key)) return *at;
  WireId id{};
  id.uuid = wire;
  id.index = kNoIndex;
  i32 index = (i32)vn::array::push(*g.ids, id);
  vn::hash::set(*g.id_map, key, index);
  return index;
}

WireChannel* find_channel(const UUID& wire) {
  if (!g.channels) return nullptr;
  return vn::hash::get(*g.channels, core::uuid_hash(wire), (WireChannel*)nullptr);
}

void compact(WireChannel* channel) {
  u64 kept = 0;
  for (u64 i = 0; i < channel->handlers.count; ++i) {
    WireHandler* h = channel->handlers.items[i];
    if (h->removed)
      VN_DELETE(A(), h);
    else
      channel->handlers.items[kept++] = h;
  }
  channel->handlers.count = kept;
  channel->queued = false;
}

void run_pending_compaction() {
  if (g.depth > 0 || !g.compaction || g.compaction->count == 0) return;
  for (WireChannel* c : *g.compaction) compact(c);
  vn::array::clear(*g.compaction);
}

void remove_send_at(u64 at) {
  vn::array::remove_ordered(*g.pending, at);
  for (i32 i = 0; i < g.pass_count && i < Bus::kMaxPasses; ++i)
    if (*g.passes[i] > at) *g.passes[i] -= 1;
}

struct PassScope {
  explicit PassScope(u64* position) {
    if (g.pass_count < Bus::kMaxPasses) g.passes[g.pass_count] = position;
    ++g.pass_count;
  }
  ~PassScope() { --g.pass_count; }
};

// The first queue position a tagged pass may take: sends below the running main pass's
// position have been delivered already.
u64 tagged_start() {
  if (g.main_pass < 0 || g.main_pass >= g.pass_count || g.main_pass >= Bus::kMaxPasses) return 0;
  return *g.passes[g.main_pass];
}

void deliver(const WireSend send, WirePass pass) {
  WireChannel* channel = find_channel(send.wire);
  bool tracked = g_tracking && send.id_index >= 0;
  if (!tracked) {
    if (!channel) return;
    g.depth += 1;
    u64 n = channel->handlers.count;
    for (u64 i = 0; i < n; ++i) {
      WireHandler* h = channel->handlers.items[i];
      if (h->removed || !h->fn) continue;
      h->fn(send.handle, send.block, send.instance);
    }
    g.depth -= 1;
    run_pending_compaction();
    return;
  }
  f64 start = runtime::now();
  i32 called = 0;
  if (channel) {
    g.depth += 1;
    u64 n = channel->handlers.count;
    for (u64 i = 0; i < n; ++i) {
      WireHandler* h = channel->handlers.items[i];
      if (h->removed || !h->fn) continue;
      f64 t0 = runtime::now();
      h->fn(send.handle, send.block, send.instance);
      f64 spent = runtime::now() - t0;
      // Read again: the handler may have grown the channel's array.
      h = channel->handlers.items[i];
      h->calls += 1;
      h->time_total += spent;
      if (spent > h->time_max) h->time_max = spent;
      ++called;
    }
    g.depth -= 1;
  }
  f64 end = runtime::now();
  u64 frame = frame::index();
  f64 duration = end - start;
  if (g.ids && send.id_index < (i32)g.ids->count) {
    WireId& id = g.ids->items[send.id_index];
    if (called > 0)
      id.delivered += 1;
    else
      id.unheard += 1;
    id.calls += (u64)called;
    id.time_total += duration;
    if (duration > id.time_max) id.time_max = duration;
    id.time_last = duration;
    id.last_dispatch_frame = frame;
    id.last_tag = send.tag;
    id.last_pass = pass;
  }
  if (g.log && g_recording) {
    g.log[g.written & (kRecordCapacity - 1)] =
        WireRecord{send.id_index, pass,     called,      send.frame, frame,        send.time, start,
                   duration,      send.handle, send.block, send.instance, send.tag};
    g.written += 1;
  }
  if (channel) run_pending_compaction();
}

}  // namespace

void init() {
  if (g.channels) return;
  vn::Allocator* a = A();
  g.channels = VN_NEW(a, vn::Hash<WireChannel*>, a);
  g.pending = VN_NEW(a, vn::Array<WireSend>, a);
  g.ids = VN_NEW(a, vn::Array<WireId>, a);
  g.id_map = VN_NEW(a, vn::Hash<i32>, a);
  g.log = (WireRecord*)VN_ALLOC(a, sizeof(WireRecord) * kRecordCapacity, alignof(WireRecord));
  memset((void*)g.log, 0, sizeof(WireRecord) * kRecordCapacity);
  g.compaction = VN_NEW(a, vn::Array<WireChannel*>, a);
  g.depth = 0;
  g.written = 0;
  g.bails = 0;
  g.pass_count = 0;
  g.main_pass = -1;
  // Tracking follows the configuration key "vorn.wire.track" once the engine is ready and
  // whenever the "vorn.wire" config changes.
  connect(make_id("vorn.engine.ready"), [](u64, u32, u32) { set_tracking(config::get_bool("vorn.wire.track", false)); });
  connect(make_id("vorn.config.change"), [](u64, u32 block, u32 instance) {
    if (!blocks::valid_block(block)) return;
    i32 f = blocks::get_field_index(block, core::id32("config_id"));
    if (f < 0 || blocks::field_value(block, instance, f).as.id_32 != core::id32("vorn.wire")) return;
    set_tracking(config::get_bool("vorn.wire.track", false));
  });
}

void shutdown() {
  if (!g.channels) return;
  vn::Allocator* a = A();
  for (auto& e : *g.channels) {
    WireChannel* c = e.value;
    for (WireHandler* h : c->handlers) VN_DELETE(a, h);
    VN_DELETE(a, c);
  }
  VN_DELETE(a, g.channels);
  VN_DELETE(a, g.pending);
  VN_DELETE(a, g.ids);
  VN_DELETE(a, g.id_map);
  a->deallocate(g.log);
  VN_DELETE(a, g.compaction);
  g.channels = nullptr;
  g.pending = nullptr;
  g.ids = nullptr;
  g.id_map = nullptr;
  g.log = nullptr;
  g.compaction = nullptr;
  g.depth = 0;
  g.written = 0;
  g.next_connection = 1;
}

bool running() { return g.channels != nullptr; }

namespace {
UUID name_wire(const char* key, const UUID& id, i32 index) {
  i32 at = find_or_add_id(id);
  if (at >= 0) {
    WireId& rec = g.ids->items[at];
    if (!rec.made) {
      rec.made = true;
      rec.key = strings::initialized() ? strings::add(key ? key : "") : core::id32(key ? key : "");
      rec.index = index;
    }
  }
  return id;
}
}  // namespace

UUID make_id(const char* key) { return name_wire(key, core::uuid_from_name(key ? key : ""), kNoIndex); }

UUID make_id(const char* key, i32 index) {
  char buffer[512];
  int n = snprintf(buffer, sizeof(buffer), "%s:%d", key ? key : "", index);
  UUID id;
  if (n >= 0 && (size_t)n < sizeof(buffer)) {
    id = core::uuid_from_name(buffer);
  } else {
    std::string text = std::string(key ? key : "") + ":" + std::to_string(index);
    id = core::uuid_from_name(text.c_str());
  }
  return name_wire(key, id, index);
}

WireConnection connect(const UUID& wire, WireFn handler) {
  if (!g.channels || !handler) return WireConnection{0};
  i32 id_index = find_or_add_id(wire);
  WireChannel* channel = find_channel(wire);
  if (!channel) {
    channel = VN_NEW(A(), WireChannel);
    channel->handlers = vn::Array<WireHandler*>(A());
    channel->id_index = id_index;
    vn::hash::set(*g.channels, core::uuid_hash(wire), channel);
  }
  WireHandler* h = VN_NEW(A(), WireHandler);
  h->fn = std::move(handler);
  h->id = g.next_connection++;
  vn::array::push(channel->handlers, h);
  channel->live += 1;
  if (id_index >= 0) {
    g.ids->items[id_index].connects += 1;
    g.ids->items[id_index].handlers = channel->live;
  }
  return WireConnection{h->id};
}

void disconnect(i32 connection_id) {
  if (connection_id == 0 || !g.channels) return;
  for (auto& e : *g.channels) {
    WireChannel* c = e.value;
    for (WireHandler* h : c->handlers) {
      if (h->removed || h->id != connection_id) continue;
      h->removed = true;
      c->live -= 1;
      if (c->id_index >= 0 && g.ids && c->id_index < (i32)g.ids->count) g.ids->items[c->id_index].handlers = c->live;
      if (g.depth <= 0) {
        compact(c);
      } else if (!c->queued) {
        c->queued = true;
        vn::array::push(*g.compaction, c);
      }
      return;
    }
  }
}

void send(const UUID& wire, u64 handle, u32 block, u32 instance, ID32 tag) {
  if (!g.pending) return;
  WireSend s{wire, handle, block, instance, tag, -1, 0, 0.0};
  if (g_tracking) {
    i32 at = find_or_add_id(wire);
    if (at >= 0) {
      u64 frame = frame::index();
      g.ids->items[at].sends += 1;
      g.ids->items[at].last_send_frame = frame;
      s.id_index = at;
      s.frame = frame;
      s.time = runtime::now();
    }
  }
  vn::array::push(*g.pending, s);
}

void dispatch() {
  if (!g.channels || !g.pending) return;
  // A main pass started from a handler would deliver the running pass's sends again; the
  // running pass delivers everything queued meanwhile anyway.
  if (g.main_pass >= 0) return;
  u64 i = 0;
  PassScope scope(&i);
  g.main_pass = g.pass_count - 1;
  u64 delivered = 0;
  bool bailed = false;
  while (i < g.pending->count) {
    WireSend s = g.pending->items[i];
    i += 1;  // delivered sends lie below the position
    deliver(s, WirePass::main);
    if (++delivered == kPassLimit) {
      g.bails += 1;
      spdlog::error("vorn / wire / dispatch hit max `{}` events and bailed, likely a wire feedback loop\n", kPassLimit);
      bailed = true;
      break;
    }
  }
  (void)bailed;
  g.main_pass = -1;
  vn::array::clear(*g.pending);
}

void dispatch_tagged(ID32 tag) {
  if (!g.channels || !g.pending || g.pending->count == 0) return;
  u64 i = tagged_start();
  PassScope scope(&i);
  u64 delivered = 0;
  while (i < g.pending->count) {
    if (g.pending->items[i].tag != tag) {
      i += 1;
      continue;
    }
    // Taken out before delivery, so a nested pass of the same tag cannot deliver it again.
    WireSend s = g.pending->items[i];
    remove_send_at(i);
    deliver(s, WirePass::tagged);
    if (++delivered == kPassLimit) {
      g.bails += 1;
      spdlog::error(
          "vorn / wire / dispatch_tagged hit max `{}` events and bailed, likely a wire feedback loop\n", kPassLimit);
      // The rest of this tag's sends are dropped; other tags stay queued.
      for (u64 j = i; j < g.pending->count;) {
        if (g.pending->items[j].tag == tag)
          remove_send_at(j);
        else
          ++j;
      }
      break;
    }
  }
}

void set_tracking(bool on) { g_tracking = on; }
bool tracking() { return g_tracking; }
void set_recording(bool on) { g_recording = on; }
bool recording() { return g_recording; }

void reset_stats() {
  g.written = 0;
  g.bails = 0;
  if (g.ids) {
    for (WireId& id : *g.ids) {
      id.connects = id.sends = id.delivered = id.unheard = id.calls = 0;
      id.time_total = id.time_max = id.time_last = 0.0;
      id.last_send_frame = id.last_dispatch_frame = 0;
      id.last_tag = 0;
      id.last_pass = WirePass::none;
    }
  }
  if (g.channels) {
    for (auto& e : *g.channels)
      for (WireHandler* h : e.value->handlers) {
        h->calls = 0;
        h->time_total = h->time_max = 0.0;
      }
  }
}

u64 id_count() { return g.ids ? g.ids->count : 0; }
WireId& id_at(u64 i) { return g.ids->items[i]; }

WireId* find_id(const UUID& wire) {
  if (!g.ids) return nullptr;
  const i32* at = vn::hash::get_ptr(*g.id_map, core::uuid_hash(wire));
  return at ? &g.ids->items[*at] : nullptr;
}

i32 handlers_of(const UUID& wire, WireHandlerInfo* out, i32 n) {
  if (n <= 0 || !out || !g.channels) return 0;
  WireChannel* c = find_channel(wire);
  if (!c) return 0;
  i32 filled = 0;
  for (WireHandler* h : c->handlers) {
    if (h->removed) continue;
    out[filled++] = WireHandlerInfo{WireConnection{h->id}, h->calls, h->time_total, h->time_max};
    if (filled == n) break;
  }
  return filled;
}

u64 records_written() { return g.written; }

const WireRecord* record_at(u64 n) {
  if (!g.log || n >= g.written || g.written - n > kRecordCapacity) return nullptr;
  return &g.log[n & (kRecordCapacity - 1)];
}

u64 record_capacity() { return kRecordCapacity; }
u64 pending_count() { return g.pending ? g.pending->count : 0; }
u64 bail_count() { return g.bails; }

}  // namespace vorn::wire
