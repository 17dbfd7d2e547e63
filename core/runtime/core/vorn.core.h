#pragma once

#include "core/runtime/core/vn/allocator.h"

namespace vorn::core {

// The "core" allocator, shared by the core-layer modules that have none of their own.
vn::Allocator* alloc();

}  // namespace vorn::core
