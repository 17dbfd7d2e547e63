#pragma once

// "vorn/io": background tasks over block instances, extra script VMs, the shared string
// table, log capture, file dialogs and plots.

#include <string>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/lib/wren/wren.h"

namespace vorn::runtime::game::bind {
struct DialogRequest;
}

namespace vorn::script::io {

// --- tasks and extra VMs ---------------------------------------------------------------------

// Most VMs made by IO.make_vm alive at once; later calls answer 0.
constexpr u32 kMaxExtraVms = 32;

// The text a task range runs in its own VM (lines end with a line feed). False when the
// module name cannot stand inside a string literal (quote, backslash, "%", control bytes).
// Any thread (the C++ heap, not the engine's counted allocators).
bool task_source(const char* module, u32 block, u32 start, u32 end, u32 thread, std::string& out);
// A VM configured like the host's for code running off the main thread: a runtime error is
// reported the same way but does not quit the engine from that thread.
WrenVM* create_worker_vm();
// Task requests started and not yet called back; live extra VMs.
u32 pending_task_count();
u32 extra_vm_count();
// The VM behind a handle made by IO.make_vm, or null.
WrenVM* extra_vm(u32 handle);

// --- the string table (any thread) -----------------------------------------------------------

// Copies length bytes under a new handle; 0 when bytes is null and length is 0. Strings made
// here can be read by every VM; strings made by a script only by the VM that made them.
u32 make_string_handle(const void* bytes, u64 length);
// False when the handle is not live.
bool destroy_string_handle(u32 handle);
// A copy of a live entry's bytes; false (out emptied) for any other handle.
bool read_string_handle(u32 handle, std::string& out);

// --- dialogs ---------------------------------------------------------------------------------

// Copies up to 8 [name, pattern] filters from the list in slot into the request, with the
// warnings for skipped elements. Its scratch slots lie past every slot in use.
void parse_dialog_filters(WrenVM* vm, int slot, runtime::game::bind::DialogRequest& request);
// Dialog requests shown and not yet freed.
u32 pending_dialog_count();

// --- log capture -----------------------------------------------------------------------------

// Functions installed by IO.set_log and still live.
u32 log_listener_count();
// Bytes captured and not yet flushed to scripts.
u64 log_captured_bytes();

}  // namespace vorn::script::io
