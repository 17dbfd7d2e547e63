#pragma once

// Child processes, standard input and output, byte streams and regular expressions of the
// script module "vorn/io" (and the stream class of "vorn: io/stream"). Main thread only.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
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
// Bytes Stdio.write queued that standard output has not taken yet (live records and closing
// ones); the outputs of destroyed records still writing out what they hold.
u64 stdio_queued_bytes();
u32 stdio_closing_count();
// The clock the waits for a reader of standard output are timed by; null (the default) is the
// monotonic clock. For tests.
void stdio_set_clock(double (*now)());
// Writes out what the destroyed records still hold, waiting for their readers (the quit's step,
// from io::destroy).
void stdio_finish();

// Bytes one record's standard output may hold that its reader has not taken; a write that does
// not fit is refused (a write to an empty queue is always taken). Read at Stdio.create().
constexpr ID32 kStdioMaxQueuedSetting = core::id32("engine.stdio.max_queued_bytes");
constexpr i64 kStdioMaxQueuedDefault = (i64)64 << 20;
// Seconds a closing standard output (Stdio.destroy, quit) goes on writing what it holds; what
// is left then is dropped with one line. Read at the close.
constexpr ID32 kStdioWaitSetting = core::id32("engine.stdio.wait_seconds");
constexpr double kStdioWaitDefault = 5.0;

}  // namespace vorn::script::io
