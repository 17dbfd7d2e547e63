#pragma once

#include "core/runtime/core/vn/array.h"

// Switches named by 64-bit keys, turned off by counted requests. A switch reads as on
// when nobody holds it off and none of the switches it links to is held off (links are
// one level deep). Main thread only.
namespace vorn::toggle {

constexpr i32 kMaxToggleLinks = 8;

void init();
// Frees every live toggle without a report.
void shutdown();
bool initialized();

u32 create();
bool valid(u32 toggle);
void destroy(u32 toggle);
// on = false adds an off request; on = true takes one away (never below 0). The first set
// of a key makes its element.
void set(u32 toggle, u64 key, bool on);
bool get(u32 toggle, u64 key);
// True when every element reads on (true without elements).
bool get_all(u32 toggle);
// from now also reads off while to is held off.
void link(u32 toggle, u64 from, u64 to);
void remove(u32 toggle, u64 key);
void keys(u32 toggle, vn::Array<u64>& out);
// Appends, in input order, the keys that read on.
void filter(u32 toggle, const vn::Array<u64>& keys, vn::Array<u64>& out);

}  // namespace vorn::toggle
