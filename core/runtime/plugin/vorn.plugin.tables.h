#pragma once

// The conversions the plugin tables share: engine arrays from the "plugin" allocator for
// output ranges, input ranges copied into engine arrays, field values copied in, and the guard
// that keeps a plugin's registration recorded while the engine holds its wrapper.

#include <cstring>
#include <memory>
#include <unordered_map>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::plugin {

// The allocator of the tables' temporary arrays: the host's, or the default one outside a host.
inline vn::Allocator* table_alloc() { return alloc() ? alloc() : vn::default_allocator(); }

template <typename T>
vn::Array<T> temp_array() {
  return vn::Array<T>(table_alloc());
}

// Appends an engine array to a plugin's output range (nothing for a null range).
template <typename T>
void append_out(vnRange* out, const vn::Array<T>& items, const char* entry) {
  if (out) range_append(out, items.items, items.count, sizeof(T), entry);
}

// Fills a temporary engine array with `fill` and appends it to the output range.
template <typename T, typename Fill>
void collect(vnRange* out, const char* entry, Fill fill) {
  vn::Array<T> items = temp_array<T>();
  fill(items);
  append_out(out, items, entry);
}

// The most items an input range may hold: the tables hand counts on as 32-bit signed values,
// and the bound keeps the byte count of any element size far from wrapping.
constexpr u64 kRangeMaxItems = 0x7fffffffu;

// Copies a plugin's input range into an engine array; a null range is empty. A wrong element
// size, a count above kRangeMaxItems (checked before any multiplication) and a count the
// allocator cannot hold are refused (false, one log line, `to` untouched).
template <typename T>
bool copy_in(const vnRange* in, vn::Array<T>& to, const char* entry) {
  if (!in || in->count == 0) return true;
  if (in->element_size != sizeof(T) || !in->data) {
    spdlog::error("vorn / plugin / {}: input element_size {} where {} is expected, nothing done\n", entry,
                  in->element_size, sizeof(T));
    return false;
  }
  if (in->count > kRangeMaxItems) {
    spdlog::error("vorn / plugin / {}: input count {} of {}-byte elements is more than a range may hold ({}), "
                  "nothing done\n",
                  entry, in->count, sizeof(T), kRangeMaxItems);
    return false;
  }
  vn::array::resize(to, in->count);  // leaves `to` as it was when it cannot grow
  if (to.count != in->count) {
    spdlog::error("vorn / plugin / {}: cannot hold an input of {} {}-byte elements, nothing done\n", entry, in->count,
                  sizeof(T));
    return false;
  }
  memcpy((void*)to.items, in->data, in->count * sizeof(T));
  return true;
}

// Vectors and matrices cross by value: four columns of four floats, as glm keeps them.
static_assert(sizeof(vnFloat3) == sizeof(glm::vec3) && sizeof(vnFloat2) == sizeof(glm::vec2) &&
              sizeof(vnFloat4) == sizeof(glm::vec4) && sizeof(vnFloat4x4) == sizeof(glm::mat4));

inline glm::vec3 v3(vnFloat3 v) { return glm::vec3(v.x, v.y, v.z); }
inline glm::vec2 v2(vnFloat2 v) { return glm::vec2(v.x, v.y); }
inline glm::vec4 v4(vnFloat4 v) { return glm::vec4(v.x, v.y, v.z, v.w); }
inline vnFloat2 f2(const glm::vec2& v) { return vnFloat2{v.x, v.y}; }
inline vnFloat3 f3(const glm::vec3& v) { return vnFloat3{v.x, v.y, v.z}; }
inline vnFloat4 f4(const glm::vec4& v) { return vnFloat4{v.x, v.y, v.z, v.w}; }

// A record whose bytes are the other side's (a C mirror of an engine record, or a matrix of
// sixteen floats in the engine's layout).
template <typename To, typename From>
To same_bytes(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  To out;
  memcpy((void*)&out, (const void*)&from, sizeof out);
  return out;
}
inline glm::mat4 m4(const vnFloat4x4& m) { return same_bytes<glm::mat4>(m); }
template <typename M>
vnFloat4x4 m4_out(const M& m) {
  return same_bytes<vnFloat4x4>(m);
}

// Points appended to a plugin's range of vnFloat3 (12 bytes each).
inline void points_out(vnRange* out, const char* entry, const vn::Array<glm::vec3>& points) {
  vn::Array<vnFloat3> items = temp_array<vnFloat3>();
  for (const glm::vec3& c : points) vn::array::push(items, f3(c));
  append_out(out, items, entry);
}

// UUIDs cross as their two words, in the engine's order.
inline core::UUID uuid_in(vnUUID u) { return {u.a, u.b}; }
inline vnUUID uuid_out(const core::UUID& u) { return {u.hi, u.lo}; }

static_assert(sizeof(vnBlockFieldValue) == sizeof(blocks::BlockFieldValue) &&
              offsetof(vnBlockFieldValue, as) == offsetof(blocks::BlockFieldValue, as) &&
              sizeof(blocks::BlockFieldValue::As) == 32);

// A plugin's field value copied in (the empty value for null).
inline blocks::BlockFieldValue value_in(const vnBlockFieldValue* v) {
  blocks::BlockFieldValue out;
  if (v) memcpy((void*)&out, v, sizeof out);
  return out;
}

// Lives as long as the engine holds a wrapper (each copy of it holds the guard); its end
// forgets the registration (owner, handle).
struct HeldGuard {
  RemoveFn remove;
  u32 owner = 0;
  u32 handle = 0;
  HeldGuard(RemoveFn r, u32 o) : remove(r), owner(o) {}
  HeldGuard(const HeldGuard&) = delete;
  ~HeldGuard() {
    if (handle) untrack(remove, owner, handle);
  }
};

inline std::shared_ptr<HeldGuard> held_guard(RemoveFn remove, u32 owner) { return std::make_shared<HeldGuard>(remove, owner); }

// Records a registration the engine now holds under the plugin whose library holds `fn`.
template <typename Guard>
void keep_registration(const std::shared_ptr<Guard>& guard, const void* fn, u32 handle) {
  if (!handle || !fn || guard.use_count() < 2) return;
  guard->handle = handle;
  track(fn, guard->remove, guard->owner, handle);
}

// The null-callback rule: accepted, with this one line, and never called.
inline void warn_null_callback(const char* entry) {
  spdlog::warn("vorn / plugin / {}: no function, it is registered and never called\n", entry);
}

// Registrations the engine keeps for good (modifier hooks, UI callbacks): each wrapper holds a
// guard with a number of its own, and the plugin's unload silences it.
struct HookGuard;
inline std::unordered_map<u32, HookGuard*>& hook_guards() {
  static auto* map = new std::unordered_map<u32, HookGuard*>();
  return *map;
}
inline void silence_hook(u32, u32 id);
struct HookGuard : HeldGuard {
  bool alive = true;
  HookGuard() : HeldGuard(silence_hook, 0) {}
  ~HookGuard() { hook_guards().erase(handle); }
};
inline void silence_hook(u32, u32 id) {
  auto it = hook_guards().find(id);
  if (it != hook_guards().end()) it->second->alive = false;
}

// One counter for every guard, whatever registered it (0 is never a number).
inline u32 next_hook_number() {
  static u32 next = 0;
  if (++next == 0) ++next;
  return next;
}

// Hands `make` a fresh guard to put into the wrapper it registers, then records the
// registration when the engine kept the wrapper. A null function gets the null-callback line
// (its wrapper must not call it) unless `quiet`.
template <typename Make>
void add_hook(const void* fn, const char* entry, Make make, bool quiet = false) {
  if (!fn && !quiet) warn_null_callback(entry);
  auto guard = std::make_shared<HookGuard>();
  make(guard);
  if (!fn) return;
  const u32 next = next_hook_number();
  hook_guards()[next] = guard.get();
  keep_registration(guard, fn, next);
  if (!guard->handle) hook_guards().erase(next);
}

}  // namespace vorn::plugin
