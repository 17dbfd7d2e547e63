#pragma once

// Tick sections (before, on and after lists per section), one-shot queues and scheduled ticks.

#include <functional>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::frame {

using TickFn = std::function<void(double dt)>;
using RemoveFn = std::function<void(void* user)>;
using QueuedFn = std::function<void()>;

enum : u8 { kTickOn = 0, kTickBefore = 1, kTickAfter = 2 };

constexpr ID32 kSectionShutdown = core::id32("shutdown");
constexpr ID32 kSectionInternal = core::id32("internal");
constexpr ID32 kSectionBegin = core::id32("begin");
constexpr ID32 kSectionInit = core::id32("init");
constexpr ID32 kSectionSim = core::id32("sim");
constexpr ID32 kSectionVisual = core::id32("visual");
constexpr ID32 kSectionDebug = core::id32("debug");
constexpr ID32 kSectionEnd = core::id32("end");
constexpr i32 kSectionCount = 8;

void init_ticks();
void shutdown_ticks();
bool ticks_initialized();

// Adding returns the tick handle, 0 when the section or the kind is unknown.
u32 tick_add(ID32 section, u8 kind, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_on(ID32 section, TickFn callback, float order = 0.0f);
u32 tick_before(ID32 section, TickFn callback, float order = 0.0f);
u32 tick_after(ID32 section, TickFn callback, float order = 0.0f);
u32 tick_on_with(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_before_with(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_after_with(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_once_on(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_once_before(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
u32 tick_once_after(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order);
void make_once(u32 handle);
bool tick_off(u32 handle);
bool tick_valid(u32 handle);

// Runs one list of handles: every callback at most once, later additions in later passes.
void run_tick_list(double dt, vn::Array<u32>& list);
// The list of a section by kind; null for an unknown section or kind.
vn::Array<u32>* section_list(ID32 section, u8 kind);
// Runs one section's before, on and after lists, draining the tick queue after each.
void run_section(i32 index, double dt);

// One-shot queues.
enum class Queue : u8 { tick = 0, next = 1, end = 2 };
void tick_queue(QueuedFn callback);
void tick_next(QueuedFn callback);
void tick_end(QueuedFn callback);
void process_tick_queue(vn::Allocator* allocator, Queue queue);
void flush_tick_queue();
u64 queued_count(Queue queue);
constexpr u64 kQueueDrainLimit = 9999998;

// Scheduled ticks: count 0 runs forever, a negative count ends after the first run.
u32 tick_schedule(double interval, int count, QueuedFn callback, RemoveFn on_remove, void* user);
bool schedule_off(u32 handle);
bool tick_unschedule(u32 handle);
bool schedule_valid(u32 handle);
void process_tick_scheduled();

// Delivers the frame's runtime events again under the batch id, then drops them.
void tick_frame_events();

}  // namespace vorn::frame
