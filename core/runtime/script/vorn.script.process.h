#pragma once

// The process bindings of "vorn: io/process": what they keep per VM. Main thread only.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/lib/wren/wren.h"

namespace vorn::script::process {

// Closes every process the VM created and has not closed (the host's destroy does it for its
// VM; other VMs' go when they are freed).
void release_vm(WrenVM* vm);
// Processes the VM created and has not closed.
u32 open_count(WrenVM* vm);

}  // namespace vorn::script::process
