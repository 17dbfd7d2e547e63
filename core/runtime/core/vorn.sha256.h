#pragma once

// SHA-256 of a byte buffer.

#include "core/runtime/core/vn/types.h"

namespace vorn::core {

void sha256(const void* data, u64 length, u8 out[32]);

}  // namespace vorn::core
