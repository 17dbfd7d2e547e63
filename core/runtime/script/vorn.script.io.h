#pragma once

// The "vorn/io" script module: binder, module state, lifecycle and runtime-event forwarding,
// and the foreign statics and small classes it binds. Main thread only.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script::io {

// The module's foreign-method binder: class name and signature to function, or null. A null
// is final (no plugin lookup, no "missing bind method" line).
WrenForeignMethodFn bind_method(WrenVM* vm, const char* class_name, bool is_static, const char* signature);
// The binder installed on the host (bind_method, sections included).
WrenForeignMethodFn bind_module_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                       const char* signature);
// Allocation and finalisation of the module's foreign classes.
WrenForeignClassMethods bind_class(WrenVM* vm, const char* module, const char* class_name);


// A later section of the module (requests, tasks and extra VMs, processes, ...) registers its
// binders from its own file at start-up. Sections are tried in registration order after the
// module's own classes and before the not-yet-built signatures.
struct Section {
  const char* name;
  // Class name and signature to function, or null.
  WrenForeignMethodFn (*method)(const char* class_name, bool is_static, const char* signature);
  // Fills allocate/finalize for a foreign class of the section; false when the class is not its.
  bool (*klass)(const char* class_name, WrenForeignClassMethods* out);
  // Drops what the section keeps for a VM (called from release_vm and destroy); may be null.
  void (*release_vm)(WrenVM* vm);
};
void add_section(const Section& section);
#define VORN_IO_SECTION(ident, ...)                                        \
  static const bool ident##_registered = [] {                              \
    ::vorn::script::io::add_section(::vorn::script::io::Section{__VA_ARGS__}); \
    return true;                                                           \
  }()

// Installs the binders on the script host (done before main; callable again).
void install();
// Script runtime ready: the end-of-frame event forwarding starts.
void ready();
// Shutdown: handles released and record tables freed; what Stdio's standard output still holds
// is written out first (io::stdio_finish).
void destroy();
// Forwards one runtime event to IO.internal_ev(_,_).
void forward_runtime_event(ID32 batch_id, runtime::EventData& payload);
// Forwards one runtime event to IO.internal_ev(_,_) of a given VM's module state.
void forward_event(WrenVM* vm, runtime::EventData& payload);
// True once IO.internal_init() ran in this VM.
bool inited(WrenVM* vm);
// The IO class and the "internal_events(_)" call handle IO.internal_init() made in this VM;
// false (both null) before that.
bool event_target(WrenVM* vm, WrenHandle** io_class, WrenHandle** events_call);
// Releases the module state kept for a VM (destroy does it for the host's VM); call it
// before freeing any other VM that imported "vorn/io".
void release_vm(WrenVM* vm);
// A new asset database, mode 0, made the default, with the project folder as root 0 (no
// subpath, no prefix) and its "vorn.project/logs/*" and "parcels/*" ignored (the engine's
// outputs): what `IO.init_default_asset_db` and the release boot start from.
u32 init_default_asset_db(const char* project_folder);

// io.wren, served as "vorn/io".
extern const char kIoWrenSource[];
extern const u64 kIoWrenSize;

// Argument and result helpers shared by the binding files.
// Slot bytes when the slot holds a string; null otherwise.
const char* slot_bytes(WrenVM* vm, int slot, int* length);
// The slot's text, or null when it is not a string.
const char* slot_text(WrenVM* vm, int slot);
// Numbers truncated to integers (0 for other types and for NaN or out-of-range values).
i64 slot_i64(WrenVM* vm, int slot);
i32 slot_i32(WrenVM* vm, int slot);
// A number truncated to an unsigned 64-bit integer (0 for other types, negatives, NaN and
// values of 2^64 and more).
u64 slot_u64(WrenVM* vm, int slot);
// A plain-number handle: the low 32 bits of a number (0 for other types and numbers that are not
// finite). A number with bits above those (another kind's handle, a negative) is false, after
// aborting with message unless that is null.
bool slot_plain(WrenVM* vm, int slot, const char* message, u32* out);
bool slot_bool(WrenVM* vm, int slot);
// An owned C string (malloc'd) into slot, freed; null sets null.
void set_owned_string(WrenVM* vm, int slot, char* text);

// One entry of a binding table.
struct Entry {
  const char* signature;
  WrenForeignMethodFn fn;
};
// The function of a signature in a table, or null.
WrenForeignMethodFn find_entry(const Entry* table, u32 count, const char* signature);
template <u32 N>
WrenForeignMethodFn find_entry(const Entry (&table)[N], const char* signature) {
  return find_entry(table, N, signature);
}
// The IO statics of each binding file, searched by signature.
const Entry* runtime_entries(u32* count);
const Entry* file_entries(u32* count);
const Entry* image_entries(u32* count);
const Entry* hash_entries(u32* count);
// Source methods, matched by signature alone after every class section.
const Entry* source_entries(u32* count);
void allocate_source(WrenVM* vm);
void finalize_source(void* data);

}  // namespace vorn::script::io
