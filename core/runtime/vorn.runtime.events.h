#pragma once

// Runtime events: payloads of typed fields, listeners by event id, emission and the frame batch.

#include <functional>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::runtime {

enum EventKind : u8 {
  kEventBool = 1,
  kEventNumber = 2,
  kEventText = 3,
  kEventId = 4,
  kEventFloat2 = 6,  // 8 bytes
  kEventFloat3 = 7,  // 12 bytes
  kEventFloat4 = 8,  // 16 bytes
};

// One field of an event payload; data belongs to the payload's allocator.
struct EventValue {
  ID32 key;
  u8 kind;
  u32 size;
  void* data;
};
static_assert(sizeof(EventValue) == 24);

struct EventData {
  vn::Hash<EventValue> values;
  vn::Allocator* allocator;

  explicit EventData(vn::Allocator* a);
  ~EventData();
  EventData(const EventData&) = delete;
  EventData& operator=(const EventData&) = delete;

  // Copies size bytes (text values get a NUL that size does not count).
  void set(ID32 key, u8 kind, const void* bytes, u32 size);
  void set_number(ID32 key, double value);
  void set_text(ID32 key, const char* text);
  void set_id(ID32 key, ID32 value);
  const EventValue* get(ID32 key) const;
  double number(ID32 key, double def = 0.0) const;
  ID32 id(ID32 key) const;
  const char* text(ID32 key) const;
};

constexpr ID32 kEventType = core::id32("type");
constexpr ID32 kEventAll = core::id32("*");
// The end-of-frame batch is delivered under this id.
constexpr ID32 kEventBatch = core::id32("engine.runtime.event");
static_assert(kEventBatch == 0x8a019477u);

using EventFn = std::function<void(ID32 id, EventData& payload)>;
void init_events();
void shutdown_events();
UUID listen(ID32 id, EventFn callback);
void unlisten(const UUID& handle);
void emit(ID32 id, EventData& payload, bool re_emission);
void emit_id(ID32 id);
void emit_empty(ID32 id);
u64 event_batch_size();

}  // namespace vorn::runtime
