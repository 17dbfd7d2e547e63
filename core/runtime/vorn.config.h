#pragma once

// Configuration records: named block instances read and written through keys made of the
// record's name, a dot and a field path ("vorn.window.width"). The longest registered name
// followed by a dot in the key wins. Getters return the caller's default whenever the key
// cannot be answered; writes to configs that are not registered yet wait as pending sets.
// Changes are announced on the wire channel "vorn.config.change". Main thread only.

#include <glm/glm.hpp>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn {
struct VNNode;
}

namespace vorn::config {

// Pending sets kept for configs that are not registered yet.
constexpr i32 kMaxPending = 64;
// History entries a config block keeps when its owner set no limit.
constexpr i32 kDefaultHistoryLimit = 128;

void init();
// Defines the engine's change event type "vorn: config/event.block" when blocks run and it is missing.
bool define_event_type();
void shutdown();
bool initialized();

// --- registry --------------------------------------------------------------------------

void register_config(const char* name, blocks::BlockStruct block, blocks::BlockInstance instance);
bool has_config(const char* name);
blocks::BlockStruct get_block(const char* name);
i32 config_count();
const char* id_at(i32 index);
blocks::BlockStruct block_at(i32 index);
blocks::BlockInstance instance_at(i32 index);
void log(const char* name);

// Resolves a key to its config (index into the registry) and the field path text after
// the dot; -1 when no registered name followed by a dot starts the key.
i32 find_config(const char* key, const char** out_path = nullptr);

// --- reads -----------------------------------------------------------------------------

// The value at the key; type invalid when the key does not resolve.
blocks::BlockFieldValue get_value(const char* key);
f64 get_number(const char* key, f64 fallback);
i32 get_int32(const char* key, i32 fallback);
bool get_bool(const char* key, bool fallback);
// The interned text of a string, id32 or asset field. The out length (when given) receives
// the length of the default first, then the text's length when one is found.
const char* get_string(const char* key, const char* fallback, i32* out_length = nullptr);
ID32 get_option(const char* key, ID32 fallback);
glm::dvec2 get_float2(const char* key, const glm::dvec2& fallback);
glm::dvec3 get_float3(const char* key, const glm::dvec3& fallback);
glm::dvec4 get_float4(const char* key, const glm::dvec4& fallback);
glm::vec4 get_color(const char* key, const glm::vec4& fallback);

// --- writes ----------------------------------------------------------------------------

void set_number(const char* key, f64 value);
void set_int32(const char* key, i32 value);
void set_bool(const char* key, bool value);
void set_string(const char* key, const char* value);
void set_color(const char* key, const glm::vec4& value);
void set_float2(const char* key, const glm::dvec2& value);
void set_float3(const char* key, const glm::dvec3& value);
void set_float4(const char* key, const glm::dvec4& value);

// Keeps a write for a key that does not resolve yet (the last write to a key wins).
void add_pending(const char* key, const blocks::BlockFieldValue& value);
void replay_pending();
i32 pending_count();

// --- change events ---------------------------------------------------------------------

// Destroys the event blocks sent since the last release; run after the frame's wire dispatch.
void release_events();
inline void free_event_blocks() { release_events(); }
// The handler of "vorn.blocks.defined": moves config blocks onto their type's current layout.
void refresh_layouts(blocks::BlockStruct defined);

// --- loading ---------------------------------------------------------------------------

void apply_text(const char* name, const char* text, u64 length);
void apply_vn_node(const char* prefix, const VNNode& node);
void apply_vn_list(const char* key, const VNNode& list);
bool apply_vn_array_field(const char* key, const VNNode& list);
// Applies the text now and remembers it, so that configs registered later receive it too.
void load_overrides(const char* name, const char* text, u64 length);
inline void apply_overrides(const char* name, const char* text, u64 length) { load_overrides(name, text, length); }
// A VN list of {config_id, block_type, def} entries; def files resolve under the project
// root. Returns the number of configs registered.
i32 load_entry_configs(const char* name, const char* text, u64 length);
// The binary entry header: i32 count, then per record i32-length-prefixed name, block type
// and definition text.
i32 load_entry_config_defs(const u8* data, i32 size);

// Config value texts remembered under a handle and applied on request.
u32 remember_text(const char* text, u64 length);
bool replace_text(u32 handle, const char* text, u64 length);
void apply(u32 handle);

// The folder that entry-list paths resolve under (the working directory at init unless set).
void set_project_root(const char* path);
const char* project_root();

}  // namespace vorn::config
