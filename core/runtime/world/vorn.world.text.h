#pragma once

// The world text modifier: an entity's one render text, in its world's render set, following
// the entity's world matrix. It shows a plain string, or a localised string with up to 16
// arguments that is applied again when the language changes. Arguments are inserted as typed
// (no replacement patterns); placeholders without an argument stay. Main thread only.

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::text {

constexpr const char* kModifierName = "vorn: system/text.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/text.modifier");
// The material used when a text's own is not loaded, and the fallback font.
constexpr const char* kDefaultMaterialName = "vorn: material/text";
constexpr ID32 kDefaultMaterial = core::id32("vorn: material/text");
constexpr const char* kDefaultFontName = "vorn: font/lato";
constexpr ID32 kDefaultFont = core::id32("vorn: font/lato");
// Fields beyond the shared text ones: the private-material switch and the wrap mode.
constexpr ID32 kFieldOwnMaterial = core::id32("own_material");
constexpr ID32 kFieldWrap = core::id32("wrap");
constexpr u32 kMaxArgs = 16;

struct TextEntry {
  render::Text text;
  ID32 loc_space;
  ID32 loc_key;  // 0: not localised
  i32 arg_count;
  ID32 args[kMaxArgs];
  ID32 color_space;  // "inherit" follows the world
  // The unloaded font and material ids the text last fell back from (0: none), warned of once.
  ID32 missing_font = 0;
  ID32 missing_material = 0;
};

// Per-world storage, made on first use with the world's allocator.
struct TextWorldData {
  ID32 language;
  vn::Hash<u32> by_entity;
  parray<TextEntry> entries;
  vn::Array<Entity> localised;
  explicit TextWorldData(vn::Allocator* a);
};

// Registers the hooks and the colour-space handler (world module start); defines the block
// type when it is missing.
void init();
// Frees the world's texts (world teardown) and one entity's (entity teardown).
void release_world(WorldData& world);
void forget_entity(WorldData& world, Entity e);
// Applies a language change to the world's localised texts (world tick).
void tick(World world, f64 delta);

void create(Entity e, render::Material material, f64 size, render::Font font, const glm::vec4& color);
void destroy(Entity e);
bool has(Entity e);
// has for a valid entity of the world w, without reading the entity's slot.
bool has(WorldData& w, Entity e);
void set_material(Entity e, render::Material material);
render::Material get_material(Entity e);
void set_own_material(Entity e, bool on);
void set_size(Entity e, f64 size);
f64 get_size(Entity e);
void set_font(Entity e, render::Font font);
render::Font get_font(Entity e);
void set_color(Entity e, const glm::vec4& color);
glm::vec4 get_color(Entity e);
void set_text_buffer(Entity e, const char* bytes, i32 length);
const char* get_text_buffer(Entity e, i32* length);
void set_loc(Entity e, ID32 space, ID32 key);
// At most kMaxArgs arguments are taken.
void set_loc_with_args(Entity e, ID32 space, ID32 key, const ID32* args, i32 count);
void set_align(Entity e, render::TextAlign horizontal, render::TextAlign vertical);
void set_wrap(Entity e, ID32 wrap);
void set_fit(Entity e, ID32 fit);
void set_bounds(Entity e, const glm::vec4& bounds);
glm::vec4 get_bounds(Entity e);
void set_style(Entity e, render::TextStyleHandle style);
render::TextStyleHandle get_style(Entity e);
void set_max_visible(Entity e, i32 count);
i32 get_max_visible(Entity e);
void set_max_visible_rate(Entity e, f32 rate);
f32 get_max_visible_rate(Entity e);
void set_align_horizontal(Entity e, render::TextAlign align);
render::TextAlign get_align(Entity e);
void set_align_vertical(Entity e, render::TextAlign align);
render::TextAlign get_align_vertical(Entity e);
ID32 get_fit(Entity e);
glm::vec4 get_extents(Entity e, i32 first, i32 count);
bool contains(Entity e, glm::vec2 world_point);
void set_attr_handle(Entity e, i32 start, i32 length, ID32 name, u32 value);
void set_attr_handle64(Entity e, i32 start, i32 length, ID32 name, u64 value);
void set_attr_float(Entity e, i32 start, i32 length, ID32 name, f64 value);
void set_attr_float4(Entity e, i32 start, i32 length, ID32 name, const glm::vec4& value);
void set_attr_float2(Entity e, i32 start, i32 length, ID32 name, const glm::vec2& value);
void set_attr_string(Entity e, i32 start, i32 length, ID32 name, ID32 value);
void attr_clear(Entity e);
void set_outline(Entity e, bool on, f32 radius, f32 softness, const glm::vec4& color, const glm::vec2& offset);
void set_shadow(Entity e, bool on, f32 radius, f32 softness, const glm::vec4& color, const glm::vec2& offset);
void set_color_space(Entity e, ID32 space);
ID32 get_color_space(Entity e);
void set_world(Entity e, const glm::mat4& world);
render::Text get_render_text(Entity e);
render::Geometry get_geometry(Entity e);
void commit(Entity e);
u64 record_count(World world);

// The localised text with argument i's text in place of each "{i}", in order; ids with no
// text show "MISSING.STRING".
std::string fill_args(std::string s, const ID32* args, i32 count);

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);

}  // namespace vorn::world::text
