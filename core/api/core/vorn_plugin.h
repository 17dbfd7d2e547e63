/* The native plugin interface of vorn, for plugins written in C or C++.
 *
 * A plugin is a shared library "lib*.so" in a plugin folder (the executable's or the project's
 * "bin/x64/"). It exports its entry with VORN_PLUGIN_ENTRY, which also exports the ABI record
 * that the host checks before it calls anything:
 *
 *   static vnPluginOps ops = { my_init, my_ready, my_shutdown, my_tick };
 *   VORN_PLUGIN_ENTRY { (void)version; return &ops; }
 *
 * At init the plugin receives the request function; request(id, 0) returns the table of the
 * module whose name hashes (FNV-1a, 32 bit) to id, or null. Each table below is generated from
 * one slot list (an X-macro): the order of its slots is the binary interface. */
#ifndef VORN_PLUGIN_H
#define VORN_PLUGIN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t vnID32;
typedef uint32_t vnHandle32;

typedef struct vnUUID {
  uint64_t a, b;
} vnUUID;
typedef struct vnFloat2 {
  float x, y;
} vnFloat2;
typedef struct vnFloat3 {
  float x, y, z;
} vnFloat3;
typedef struct vnFloat4 {
  float x, y, z, w; /* a rotation is a quaternion x, y, z, w */
} vnFloat4;
typedef struct vnFloat4x4 {
  float m[16]; /* four columns of four */
} vnFloat4x4;

/* A growable array (output: the plugin owns it, the engine appends with realloc and never
 * shrinks or frees it; the plugin frees data with free) or a view of engine memory (capacity 0,
 * valid during the call that gave it). element_size must be the entry's documented size. */
typedef struct vnRange {
  void* data;
  uint64_t count;
  uint64_t capacity;
  uint64_t element_size;
} vnRange;

/* The script VM's own types, passed through unchanged. */
typedef struct WrenVM WrenVM;
typedef struct WrenHandle WrenHandle;
typedef void (*vnWrenForeignFn)(WrenVM* vm);
typedef int vnWrenType;            /* the VM's WrenType */
typedef int vnWrenInterpretResult; /* the VM's WrenInterpretResult */

/* The host's record of one loaded plugin: callbacks receive its address and the plugin hands it
 * back to the registering entries. Opaque to the plugin. */
typedef struct vnPluginRecord vnPluginRecord;

typedef void* (*vnApiRequest)(uint32_t module, uint32_t version);

typedef struct vnPluginOps {
  void (*init)(vnPluginRecord* record, vnApiRequest request);
  void (*ready)(vnPluginRecord* record);
  void (*shutdown)(vnPluginRecord* record);
  void (*tick)(vnPluginRecord* record);
} vnPluginOps;

/* Module "wren": foreign-method registration and the VM's slot interface on the engine's VM. */
#define VN_WREN_ID 0x71d1513fu
#define VN_WREN_SLOTS(X)                                                                                    \
  X(register_method, void, (vnPluginRecord * record, const char* class_name, const char* signature,         \
                            vnWrenForeignFn fn))                                                            \
  X(collect_garbage, void, (void))                                                                          \
  X(release_handle, void, (WrenHandle * handle))                                                            \
  X(get_slot_count, int, (void))                                                                            \
  X(ensure_slots, void, (int count))                                                                        \
  X(get_slot_type, vnWrenType, (int slot))                                                                  \
  X(get_slot_bool, bool, (int slot))                                                                        \
  X(get_slot_bytes, const char*, (int slot, int* length))                                                   \
  X(get_slot_double, double, (int slot))                                                                    \
  X(get_slot_foreign, void*, (int slot))                                                                    \
  X(get_slot_string, const char*, (int slot))                                                               \
  X(get_slot_handle, WrenHandle*, (int slot))                                                               \
  X(set_slot_bool, void, (int slot, int value))                                                             \
  X(set_slot_bytes, void, (int slot, const char* bytes, size_t length))                                     \
  X(set_slot_double, void, (int slot, double value))                                                        \
  X(set_slot_new_foreign, void*, (int slot, int class_slot, size_t size))                                   \
  X(set_slot_new_list, void, (int slot))                                                                    \
  X(set_slot_null, void, (int slot))                                                                        \
  X(set_slot_string, void, (int slot, const char* text))                                                    \
  X(set_slot_handle, void, (int slot, WrenHandle* handle))                                                  \
  X(get_list_count, int, (int slot))                                                                        \
  X(get_list_element, void, (int list_slot, int index, int element_slot))                                  \
  X(insert_in_list, void, (int list_slot, int index, int element_slot))                                     \
  X(get_variable, void, (const char* module, const char* name, int slot))                                   \
  X(abort_fiber, void, (int slot))                                                                          \
  X(call, vnWrenInterpretResult, (WrenHandle * method))                                                     \
  X(make_call_handle, WrenHandle*, (const char* signature))                                                 \
  X(register_method_in_module, void, (vnPluginRecord * record, const char* module, const char* class_name,  \
                                      const char* signature, vnWrenForeignFn fn))

#define VN_PLUGIN_SLOT_FIELD(name, ret, args) ret(*name) args;
typedef struct vnWrenTable {
  VN_WREN_SLOTS(VN_PLUGIN_SLOT_FIELD)
} vnWrenTable;

/* Every slot list as one text: its hash is part of the ABI record, so a plugin built against
 * another list is refused. */
#define VN_PLUGIN_SLOT_TEXT(name, ret, args) #name ":" #ret #args ";"
#define VN_PLUGIN_SLOT_LIST_TEXT "wren{" VN_WREN_SLOTS(VN_PLUGIN_SLOT_TEXT) "}"
/* FNV-1a 32 of VN_PLUGIN_SLOT_LIST_TEXT (the engine's build checks it). */
#define VN_PLUGIN_SLOT_HASH 0x693ec07eu

#define VN_PLUGIN_ABI_MAGIC 0x4e56504cu /* "LPVN" */
#define VN_PLUGIN_INTERFACE_VERSION 0u

typedef struct vnPluginAbi {
  uint32_t magic;
  uint32_t interface_version;
  uint32_t slot_hash;
  uint32_t ops_size;
  uint32_t pointer_size;
} vnPluginAbi;

#ifdef __cplusplus
}
#define VN_PLUGIN_EXTERN_C extern "C"
#else
#define VN_PLUGIN_EXTERN_C
#endif
#define VN_PLUGIN_EXPORT VN_PLUGIN_EXTERN_C __attribute__((visibility("default")))

/* The plugin's entry: exports the ABI record and vorn_plugin_init(int version). */
#define VORN_PLUGIN_ENTRY                                                                                 \
  VN_PLUGIN_EXPORT const vnPluginAbi vorn_plugin_abi = {VN_PLUGIN_ABI_MAGIC, VN_PLUGIN_INTERFACE_VERSION, \
                                                        VN_PLUGIN_SLOT_HASH, (uint32_t)sizeof(vnPluginOps),  \
                                                        (uint32_t)sizeof(void*)};                          \
  VN_PLUGIN_EXPORT const vnPluginOps* vorn_plugin_init(int version)

#endif
