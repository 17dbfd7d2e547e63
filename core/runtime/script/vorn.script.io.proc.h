#pragma once

// Child processes, standard input and output, byte streams and regular expressions of the
// script module "vorn/io" (and the stream class of "vorn: io/stream"). Main thread only.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/lib/wren/wren.h"

namespace vorn::script::io {

// The "call(_)" (arity 1) or "call()" (arity 0) handle of a VM, made on first use and kept
// until release_vm drops it; every engine-to-script callback of these classes goes through
// its own VM's handle.
WrenHandle* call_handle(WrenVM* vm, int arity);
// Drops a VM's call handles (from the sections' release_vm).
void release_call_handles(WrenVM* vm);

// "vorn: io/stream" binder (installed on the host before main).
WrenForeignMethodFn bind_stream_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                       const char* signature);
// Stream callback records and memory streams kept for scripts.
u32 stream_record_count();

// Proc output callbacks still attached to a stream.
u32 proc_callback_count();
// True when a Proc output function is attached to the stream.
bool proc_owns_stream(u32 stream);
// Stdio records alive.
u32 stdio_count();

}  // namespace vorn::script::io
