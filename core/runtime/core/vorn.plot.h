#pragma once

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"

// Named histories of numbers sampled per frame. Main thread only.
namespace vorn::plot {

enum Kind : u32 { kNormal = 0, kCounter = 1 };

struct Sample {
  u64 frame;
  f64 value;
};

struct Series {
  ID32 id = 0;
  u32 kind = kNormal;
  i32 history = 60;
  ID32 unit = core::id32("count");
  vn::Array<Sample>* samples = nullptr;
};

void init();
void shutdown();
bool initialized();

// Defining an id again replaces its series.
void define(ID32 id, u32 kind, i32 history, ID32 unit);
// A counter sums the recordings of one frame into one sample.
void record(ID32 id, f64 value);
// Records only into a series some module defined (a game's panel defines the engine's), without
// the missing-id line; nothing before init.
void record_defined(ID32 id, f64 value);
f64 latest(ID32 id);
// The newest sample not of the given frame (the last complete frame of a counter).
f64 latest_before(ID32 id, u64 frame);
f64 average(ID32 id);
void history(ID32 id, vn::Array<Sample>& out);
void clear(ID32 id);
void clear_counters();
bool remove(ID32 id);
bool info(ID32 id, u32* kind, i32* history, ID32* unit);
void list(vn::Array<ID32>& out);

}  // namespace vorn::plot
