#pragma once

// The input bindings of "vorn: input": the script class `Input`, the events list it hands
// over, the three per-frame jobs that feed it and input-map assets ("vorn: type/input.asset")
// applied to the input graph. Main thread only; one binding per process, on the VM that
// called Input.set_events(_).

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/lib/wren/wren.h"

namespace vorn::script::io {
struct Entry;
}

namespace vorn::script::input {

constexpr ID32 kInputAssetType = core::id32("vorn: type/input.asset");
// The row block of input-map assets (modules/vorn/assets/asset/input.block.vn).
constexpr const char* kInputRowBlock = "vorn: asset/input.block";
// Elements of the events list: the batch count, then 8 events of 29 values.
constexpr u32 kEventsPerBatch = 8;
constexpr u32 kEventValues = 29;
constexpr u32 kEventsListLength = 1 + kEventsPerBatch * kEventValues;
static_assert(kEventsListLength == 233);

// Host init: the row compiler and the loader of input-map assets (before the start-up build).
void init();
// Host ready: the jobs on "internal" and "end".
void ready();
// Host destroy: releases the bound state's handles; a later set_events binds afresh.
void destroy();
// Drops the bound state when it belongs to the VM (called as the VM is freed).
void release_vm(WrenVM* vm);
// True once set_events bound a VM and a list.
bool bound();

// The jobs (public for the suites, which drive frames by hand).
void tick_events();
void tick_script();
void tick_graph_changes();

// Input-map assets onto the graph and named events, and off again.
void apply_asset(u32 handle);
void unapply_asset(u32 handle);

// The binder of "vorn: input" (signature alone).
WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature);

// A name argument interned (so its id shows as text again): the id of the slot's text, that
// of the empty text when the slot holds no string.
ID32 slot_name(WrenVM* vm, int slot, const char** text = nullptr);

// The events half of the binder's table (events, listeners, assets).
const io::Entry* event_entries(u32* count);

}  // namespace vorn::script::input
