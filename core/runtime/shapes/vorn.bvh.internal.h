#pragma once

// Module state of the BVH module, shared by its sources.

#include "core/runtime/shapes/vorn.bvh.h"

namespace vorn::bvh {

struct State {
  parray<Record*> records;
  // Block types whose query record has a field of the wrong value type, warned about once.
  vn::Array<u64> warned_types;
  vn::Allocator* allocator;

  explicit State(vn::Allocator* a);
};

// Null before init and after shutdown.
State* state();

}  // namespace vorn::bvh
