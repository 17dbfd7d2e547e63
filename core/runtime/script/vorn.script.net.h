#pragma once

// The net bindings of the "vorn: net" modules: what they keep. Main thread only.

#include "core/runtime/core/vn/types.h"

namespace vorn::script::net {

// Script functions registered on servers and sockets still open.
u32 function_count();

}  // namespace vorn::script::net
