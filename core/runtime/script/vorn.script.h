#pragma once

#include <memory>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/lib/wren/wren.h"

// The script host: owns the one VM, serves modules, binds foreign methods and makes
// every engine-to-script call. Main thread only.
namespace vorn::script {

// --- lifecycle -----------------------------------------------------------------------------

// Creates the "script" allocator, applies "vorn.project/engine.script.settings.vn" and
// creates the VM. The command line is not used here.
void init(const char* command_line = nullptr);
// Runs the runtime module "vorn/" and constructs its Runtime with the command line. False
// when the module or its Runtime is missing, or construction failed (the failure is
// logged; the caller quits with 1).
bool init_runtime_script(const char* command_line);
// What the release runtime ("vorn/vorn") is constructed with: the entry module, the renderer
// module (null or empty: "none"), the joined command line and the entry asset type names.
struct ReleaseEntry {
  const char* module = nullptr;
  const char* renderer = nullptr;
  const char* command_line = nullptr;
  const char* const* types = nullptr;
  u32 type_count = 0;
};
// Turns the debugger off for good (`debugger::set_release`), runs "vorn/vorn" and constructs its
// Runtime through "vorn(_,_,_,_)"; ready, tick and destroy then go to it. False as for
// init_runtime_script.
bool init_release_runtime_script(const ReleaseEntry& entry);
// Start-up's name for init_runtime_script.
inline bool boot(const char* command_line) { return init_runtime_script(command_line); }
void ready();
// Once per frame on the "sim" section.
void tick(double delta);
void destroy();
// A step destroy runs right after the runtime's "destroy()", with the VM still alive: the world
// module ends its worlds there and releases what its bindings hold. Null: none.
void set_destroy_step(void (*step)(WrenVM* vm));

// Fills a configuration with the host's callbacks and heap settings (init uses it).
void configure(WrenConfiguration& config);

WrenVM* vm();
// Changes whenever the VM is created, freed or replaced: what was read from a VM is current
// only while this stays the same.
u64 vm_generation();
// Test support: puts `vm` (null: none) where the host's VM is and returns the one it held;
// the caller puts that one back.
WrenVM* exchange_vm_for_tests(WrenVM* vm);
bool destroyed();
vn::Allocator* allocator();
void set_tracking(int on);
void unload_module(const char* name);
u64 bytes_allocated();
// True once boot constructed the runtime object.
bool booted();

// Settings read by the host.
constexpr ID32 kInitialHeapSetting = core::id32("engine.script.initial_heap_size");
constexpr ID32 kMinHeapSetting = core::id32("engine.script.min_heap_size");
constexpr ID32 kHeapGrowthSetting = core::id32("engine.script.heap_growth_percent");
constexpr ID32 kProfilerSetting = core::id32("engine.script.profiler");
constexpr ID32 kModuleRootsSetting = core::id32("engine.script.module_roots");
static_assert(kInitialHeapSetting == 0xf9cb6d7fu);
static_assert(kMinHeapSetting == 0x5f575cf7u);
static_assert(kHeapGrowthSetting == 0x06c1a1e0u);
constexpr i32 kDefaultInitialHeap = 16777216;
constexpr i32 kDefaultMinHeap = 1048576;
constexpr i32 kDefaultHeapGrowth = 8;
// The heap settings as the VM takes them. A growth outside 1..10000 percent is held to that
// range (0 collects at every allocation, a negative one wraps in the VM's unsigned sum); a
// minimum or first threshold under a quarter MB (0 or negative: a negative one never collects)
// takes a quarter MB, as the collector panel's dials keep them.
constexpr i32 kHeapFloor = 262144;
struct HeapSettings {
  u64 initial_bytes;
  u64 min_bytes;
  i32 growth_percent;
};
HeapSettings heap_settings(i32 default_growth);
constexpr const char* kSettingsFile = "vorn.project/engine.script.settings.vn";
constexpr const char* kParseDebugFile = "engine.vn.debug";
// The parse-debug flag: "engine.vn.debug" existed at init.
bool parse_debug();

// --- modules -------------------------------------------------------------------------------

WrenLoadModuleResult load_module(WrenVM* vm, const char* name);
void load_builtin_module(WrenLoadModuleResult& out, const char* name);
const char* builtin_module_source(const char* file_name, u64* out_size);
// Folder of the root registered for the name's prefix, "/", sub-path, ".wren"; null when
// no root is registered. The caller frees the result with free().
char* module_file_path(const char* name, const char* colon);
// The file behind a module name, or null; the caller frees it with free().
const char* module_path(WrenVM* vm, const char* name, const char* base);

// Where script assets and module roots come from. The asset database installs these;
// until then no module is served from assets and no root is registered.
struct ModuleSources {
  // Data of the script asset with this id, or null. owned: the loader frees it with free().
  const void* (*asset_data)(ID32 id, u64* out_size, bool* owned) = nullptr;
  // Folder of the root registered for a prefix such as "vorn: ", or null.
  const char* (*root_folder)(const char* prefix) = nullptr;
};
void set_module_sources(const ModuleSources& sources);
const ModuleSources& module_sources();

// --- foreign binding -------------------------------------------------------------------------

WrenForeignMethodFn bind_foreign_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                        const char* signature);
WrenForeignClassMethods bind_foreign_class(WrenVM* vm, const char* module, const char* class_name);

// A subsystem binder: (VM, module, class, static, signature) -> function or null. Modules of
// subsystems that are not built yet answer null.
using MethodBinder = WrenForeignMethodFn (*)(WrenVM* vm, const char* module, const char* class_name,
                                             bool is_static, const char* signature);
using ClassBinder = WrenForeignClassMethods (*)(WrenVM* vm, const char* module, const char* class_name);
using PluginBinder = WrenForeignMethodFn (*)(const char* module, const char* class_name, bool is_static,
                                             const char* signature);

// The routed rows of the method binder and the exact modules of the class binder.
enum class Binder : u8 {
  io,
  stream,
  process,
  net,
  wire,
  blocks,
  draw,
  audio,
  render,
  assets,
  mesh_content,
  world,
  input,
  shape,
  recast,
  ui,
  bytes,  // class binder of "vorn: bytes" only
  count
};
// Installs a subsystem's binder (null restores "not built yet").
void set_method_binder(Binder row, MethodBinder binder);
// The row's installed binder, or null.
MethodBinder method_binder(Binder row);
void set_class_binder(Binder row, ClassBinder binder);
void set_plugin_binder(PluginBinder binder);

// One core-module binding: module, class, signature, function.
struct CoreBinding {
  const char* module;
  const char* class_name;
  const char* signature;
  WrenForeignMethodFn fn;
};
// Core modules add their tables here (each table must outlive the VM).
void add_core_bindings(const CoreBinding* table, u32 count);

// --- calls and errors ------------------------------------------------------------------------

// The one way engine code calls into scripts: receiver in slot 0, arguments after it.
WrenInterpretResult call(WrenVM* vm, WrenHandle* method, const char* origin);
WrenInterpretResult call_receiver(WrenVM* vm, WrenHandle* method, WrenHandle* receiver, const char* origin);
// Raises a script error from a foreign method; the method then returns normally.
void abort_fiber(WrenVM* vm, const char* message);
void on_write(WrenVM* vm, const char* text, int line_break);
void on_error(WrenVM* vm, WrenErrorType kind, const char* module, int line, const char* message);
void print_error_origin(WrenVM* vm, WrenErrorType kind, const char* module, int line);
void print_stack(WrenVM* vm);
// Interned "[module line N]" of the innermost named frame, or "[unknown line ?]".
const char* current_line(WrenVM* vm);
// Interned name of the n-th script function on the current fiber (innermost 0), or null.
const char* frame_name(WrenVM* vm, int n);

// What a runtime error does after it is reported: quit the engine with this code.
// Start-up may replace it (tests do too); the default is vorn::runtime::quit.
void set_quit_fn(void (*quit)(int code));

// Script callbacks kept behind 32-bit handles. The store does not own the handles.
struct Callback {
  u32 handle;
  i32 value;
  WrenVM* vm;
  WrenHandle* function;
  WrenHandle* call;
};
u32 create_callback(const Callback& prototype, i32 value);
bool get_callback(u32 handle, WrenVM** out_vm, WrenHandle** out_function, WrenHandle** out_call);
void set_callback_value(u32 handle, i32 value);
i32 get_callback_value(u32 handle);
bool remove_callback(u32 handle);
void call_callback(u32 handle);
// Live callback ids of the store.
u64 callback_count();

// A script function the engine keeps beyond a foreign call. Copies of the shared pointer share
// it; the handles are released when the last copy goes, or dropped without a release once the
// host's VM is gone (the host frees them with the VM).
struct ScriptFunction {
  WrenVM* vm = nullptr;
  WrenHandle* function = nullptr;
  WrenHandle* call = nullptr;
  bool host = false;  // the host's VM: released only while the host still runs it
  bool live = true;

  void release();
  ~ScriptFunction() { release(); }
  // Ensures `slots` slots and puts the function in slot 0; false once released.
  bool prepare(int slots) const;
  // Calls it on the arguments in slots 1 and up (the result is not used).
  void invoke(const char* origin) const;
};
// Holds the slot's value with a call handle of the signature ("call()", "call(_,_,_)" ...).
std::shared_ptr<ScriptFunction> make_script_function(WrenVM* vm, int slot, const char* signature = "call()");
// Releases every held function of the VM now (later copies find it released); call before
// freeing a VM other than the host's.
void release_script_functions(WrenVM* vm);
// Held functions of the VM not yet released.
u64 script_function_count(WrenVM* vm);

// --- argument conversion for foreign methods ---------------------------------------------------

// Number to integer, checked: NaN, infinities and values outside [min, max] give false.
bool number_to_integer(double value, i64 min, i64 max, i64* out);

// Typed reads: a slot of another type aborts the fiber with "<role> must be a number."
// (and the rest) and answers false; the binding then returns at once.
bool read_number(WrenVM* vm, int slot, const char* role, double* out);
// A number narrowed to float.
bool read_float(WrenVM* vm, int slot, const char* role, float* out);
bool read_integer(WrenVM* vm, int slot, const char* role, i64* out);
bool read_int32(WrenVM* vm, int slot, const char* role, i32* out);
bool read_handle(WrenVM* vm, int slot, const char* role, u32* out);
bool read_bool(WrenVM* vm, int slot, const char* role, bool* out);
bool read_string(WrenVM* vm, int slot, const char* role, const char** out, int* out_length = nullptr);

struct float2 {
  float x, y;
};
struct float3 {
  float x, y, z;
};
struct float4 {
  float x, y, z, w;
};
struct double3 {
  double x, y, z;
};
// The list shapes of vector arguments: components read, the fewest a list may hold, and the
// texts of the two refusals (the block field conversions use the same shapes).
struct VectorShape {
  int needed;
  int minimum;
  const char* not_list;
  const char* too_short;
};
extern const VectorShape kFloat2Shape;
extern const VectorShape kFloat3Shape;
extern const VectorShape kFloat4Shape;

// Vector arguments from lists, with the fixed error texts; false after aborting the fiber.
bool read_float2(WrenVM* vm, int slot, float2* out);
bool read_float3(WrenVM* vm, int slot, float3* out);
// The float3 shape read without narrowing (world positions).
bool read_double3(WrenVM* vm, int slot, double3* out);
bool read_float4(WrenVM* vm, int slot, float4* out);
bool read_quat(WrenVM* vm, int slot, float4* out);
// Slot 1's list of [x, y] lists appended to out; false after aborting the fiber.
bool read_point_list(WrenVM* vm, vn::Array<float2>& out);
void write_vector(WrenVM* vm, const float* components, int count);
void write_point_list(WrenVM* vm, const float2* points, u64 count);
void write_number_list(WrenVM* vm, const double* numbers, u64 count);

// --- VN and script values ----------------------------------------------------------------------

// Foreign methods VN.parse_bytes(_,_,_) and IO.stringify_vn(_,_,_,_,_).
void vorn_vn_VN_parse_bytes(WrenVM* vm);
void vorn_io_IO_stringify_vn(WrenVM* vm);


// --- core-module classes ---------------------------------------------------------------------

// The record of a `Bytes` object ("vorn: bytes"). Other bindings read length and data;
// the allocator that owns data follows them.
struct BytesData {
  u64 length;
  u8* data;
  vn::Allocator* allocator;
};
// A new Bytes object in slot 0 holding a copy of the data (2 slots; the module "vorn: bytes"
// must have been imported). False, with the fiber aborted, when it could not be made.
bool make_bytes(WrenVM* vm, const void* data, u64 length);
// The record of the live Bytes object in the slot; otherwise aborts the fiber with
// "<role> must be a Bytes." and answers null.
BytesData* read_bytes(WrenVM* vm, int slot, const char* role);
// The items of the live Floats object in the slot; otherwise aborts the fiber with
// "<role> must be a Floats." and answers null.
vn::Array<float>* read_floats(WrenVM* vm, int slot, const char* role);
// The same for Uint16 (a byte length and data, as Bytes) and Uint32 (an engine array).
BytesData* read_uint16(WrenVM* vm, int slot, const char* role);
vn::Array<u32>* read_uint32(WrenVM* vm, int slot, const char* role);
// Installs the core-module binding tables and the "vorn: bytes" class binder (init does).
void add_core_classes();
// Wren source of a core module stored in the executable ("vorn: math" and the rest), or null.
const char* core_module_source(const char* module, u64* out_size);
// Removes every Frame callback registered for the VM (releasing its handles) and drops its
// queued one-shots unrun; call before freeing a VM that scripts registered callbacks on.
void release_frame_callbacks(WrenVM* vm);
// Frame callbacks registered for the VM and still live (ticks and schedules).
u64 frame_callback_count(WrenVM* vm);
// Asset handles for Settings.apply(_) and Config.apply(_): (asset type, asset id) -> runtime
// handle. The asset database installs it; without it every id gives handle 0.
using AssetHandleFn = u32 (*)(ID32 type, ID32 id);
void set_asset_handle_fn(AssetHandleFn fn);
constexpr ID32 kSettingsAssetType = core::id32("vorn: type/settings.asset");
constexpr ID32 kConfigAssetType = core::id32("vorn: type/config.asset");

}  // namespace vorn::script
