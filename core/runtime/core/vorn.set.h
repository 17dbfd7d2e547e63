#pragma once

#include "core/runtime/core/vn/array.h"

// Handle-addressed lists of 32-bit values in insertion order, with a membership index.
// Main thread only.
namespace vorn::set {

void init();
// Frees every live set without a report.
void shutdown();
bool initialized();

u32 create(u8 tag);
void destroy(u32 set);
bool valid(u32 set);
void clear(u32 set);
// Raises the capacity to exactly count when it is below; the index is left alone.
void reserve(u32 set, i32 count);
bool contains(u32 set, u32 value);
bool contains_tagged(u32 set, u64 tagged);
// Appends without a membership test: a value added twice is listed twice.
void add(u32 set, u32 value);
void add_tagged(u32 set, u64 tagged);
void add_many(u32 set, const vn::Array<u32>& values);
// Removes the first element equal to value, keeping the order of the rest.
bool remove(u32 set, u32 value);
bool remove_tagged(u32 set, u64 tagged);
u32 at(u32 set, i32 index);
// The values in order (count() of them); valid until the set next changes.
const u32* values(u32 set);
// The value tagged with the set's tag (0 stays 0); the plain value for an untagged set.
u64 at_tagged(u32 set, i32 index);
u32 count(u32 set);

}  // namespace vorn::set
