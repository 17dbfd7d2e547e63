#pragma once

#include "core/runtime/core/vn/allocator.h"

namespace vorn::io {

// The "io" allocator.
vn::Allocator* alloc();

}  // namespace vorn::io
