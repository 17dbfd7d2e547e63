#pragma once

// The values modifier: a small typed key-value store per entity (booleans, numbers, strings
// and 2-, 3- and 4-component vectors of doubles under id keys). The block's "values" list
// fills it once, at creation; scripts then read and write it. Each value has its own
// allocation of exactly its bytes; a string keeps its length and no terminator.
//
// A getter whose key is missing, holds another type, or whose entity has no list answers the
// caller's default and never reads past the stored bytes; setters and removals on an entity
// without a list do nothing. Main thread only.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/world/vorn.world.modifier.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::values {

constexpr const char* kModifierName = "vorn: system/values.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/values.modifier");

// The settings value numbering.
enum ValueType : u8 { none = 0, boolean = 1, number = 2, string = 3, float2 = 4, float3 = 5, float4 = 6 };

struct ValueEntry {
  ID32 key;
  u8 type;
  u32 size;   // bytes of data
  void* data;  // exactly size bytes, 8-byte aligned; null when size is 0
};

using ValueList = vn::Array<ValueEntry>;

// Per-world storage, made on first use with the world's allocator.
struct WorldValues {
  vn::Allocator* allocator;
  vn::Hash<ValueList*> by_entity;
  explicit WorldValues(vn::Allocator* a) : allocator(a), by_entity(a) {}
};

// Registers the hooks (world module start); defines the block type when it is missing.
void init();
// Frees every list (world teardown) and one entity's list (entity teardown).
void release_world(WorldData& world);
void forget_entity(WorldData& world, Entity e);

void create(Entity e);
void destroy(Entity e);
bool values_has(Entity e);
void create_values(Entity e);
void destroy_values(Entity e);
bool has_key(Entity e, ID32 key);
bool remove_key(Entity e, ID32 key);
void clear_values(Entity e);
void get_keys(Entity e, vn::Array<ID32>& out);

void set_bool(Entity e, ID32 key, bool value);
void set_number(Entity e, ID32 key, f64 value);
void set_string(Entity e, ID32 key, const char* bytes, u32 length);
void set_float2(Entity e, ID32 key, f64 x, f64 y);
void set_float3(Entity e, ID32 key, f64 x, f64 y, f64 z);
void set_float4(Entity e, ID32 key, f64 x, f64 y, f64 z, f64 w);

u8 get_type(Entity e, ID32 key);
u8 get_bool(Entity e, ID32 key, u8 def);
f64 get_number(Entity e, ID32 key, f64 def);
// The stored bytes with length set to their count; else def with length left as it was.
const char* get_string(Entity e, ID32 key, const char* def, u32& length);
glm::dvec2 get_float2(Entity e, ID32 key, glm::dvec2 def);
glm::dvec3 get_float3(Entity e, ID32 key, glm::dvec3 def);
glm::dvec4 get_float4(Entity e, ID32 key, glm::dvec4 def);

// The entry of a key (tests and tools); null when absent.
const ValueEntry* find(Entity e, ID32 key);
// Entities with a value list in the world (teardown checks).
u64 record_count(World world);

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);

}  // namespace vorn::world::values
