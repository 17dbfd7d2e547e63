// The world text modifier: per-world entries, the hooks that make and edit each entity's render
// text from its block, localisation with arguments, and the language and colour-space updates.

#include "core/runtime/world/vorn.world.text.h"

#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::text {

namespace {

const char kBlockText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"text\" type = \"id32\" }\n"
    "    { name = \"size\" type = \"number\" default = 16 }\n"
    "    { name = \"align\" type = \"id32\" default = \"left\" }\n"
    "    { name = \"vertical\" type = \"id32\" default = \"top\" }\n"
    "    { name = \"color\" type = \"color\" default = [1 1 1 1] }\n"
    "    { name = \"bounds\" type = \"float4\" default = [0 0 0 0] }\n"
    "    { name = \"font\" type = \"id32\" default = \"vorn: font/lato\" }\n"
    "    { name = \"material\" type = \"id32\" default = \"vorn: material/text\" }\n"
    "    { name = \"own_material\" type = \"boolean\" default = false }\n"
    "    { name = \"wrap\" type = \"id32\" default = \"word\" }\n"
    "    { name = \"color_space\" type = \"id32\" default = \"inherit\" }\n"
    "    { name = \"fit\" type = \"id32\" default = \"none\" }\n"
    "  ]\n"
    "}\n";

constexpr const char* kMissing = "MISSING.STRING";
bool g_wire_connected = false;
wire::WireConnection g_color_wire;

const char* id_text(ID32 id) {
  const char* s = id && strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "<unknown>";
}

TextWorldData* storage(WorldData& w) {
  if (!w._texts) w._texts = VN_NEW_TAG(w._allocator, "create", TextWorldData, w._allocator);
  return w._texts;
}

TextEntry* find(WorldData& w, Entity e) {
  return w._texts ? keyed_find(w._texts->by_entity, w._texts->entries, e) : nullptr;
}

TextEntry* find(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? find(*w, e) : nullptr;
}

render::Text text_of(Entity e) {
  TextEntry* t = find(e);
  return t ? t->text : 0;
}

void unlist(TextWorldData& s, Entity e) {
  i64 i = vn::array::index_of(s.localised, e);
  if (i >= 0) vn::array::remove_swap(s.localised, (u64)i);
}

void apply_color_space(WorldData& w, const TextEntry& t) {
  render::text::set_color_space(t.text, t.color_space == kColorInherit ? w._color_space_resolved : t.color_space);
}

void apply_loc(WorldData& w, TextEntry& t, Entity e) {
  TextWorldData& s = *storage(w);
  if (!t.loc_key) {
    render::text::set_text_buffer(t.text, "", 0);
    render::text::commit(t.text);
    unlist(s, e);
    return;
  }
  const char* localised = loc::initialized() ? loc::get(t.loc_space, t.loc_key) : nullptr;
  std::string out = fill_args(localised ? localised : kMissing, t.args, t.arg_count);
  render::text::set_text_buffer(t.text, out.data(), (i32)out.size());
  render::text::commit(t.text);
  vn::array::push_unique(s.localised, e);
}

// The loaded material or font of an id, else the default with a warning; `missing` holds the
// unloaded id last warned of, so a change to that same id does not warn again.
render::Material material_or_default(ID32 id, ID32& missing) {
  if (render::Material m = assets::get::material(id)) {
    missing = 0;
    return m;
  }
  if (id != missing) spdlog::warn("text missing material! `{}` - reverting to default material\n", id_text(id));
  missing = id;
  return assets::get::material(kDefaultMaterial);
}

render::Font font_or_default(ID32 id, ID32& missing) {
  if (render::Font f = assets::get_handle(render::kFontAssetType, id)) {
    missing = 0;
    return f;
  }
  if (id != missing) spdlog::warn("text missing font! `{}` - reverting to default font\n", id_text(id));
  missing = id;
  return assets::get_handle(render::kFontAssetType, kDefaultFont);
}

// The interned text of an id and its length; empty when never interned.
std::string interned(ID32 id) {
  u32 length = 0;
  const char* s = id && strings::initialized() ? strings::find(id, &length) : nullptr;
  return s ? std::string(s, length) : std::string();
}

TextEntry* create_render_text(WorldData& w, Entity e, render::Material material, f64 size, render::Font font,
                              const glm::vec4& color) {
  render::Text t = render::text::create(material, size, font, color, 0);
  if (!t) return nullptr;
  render::TextClock clock = [fn = text_timing(w._handle)](render::TextTimingScope scope, double delta, double now) {
    return fn(scope == render::TextTimingScope::frame ? kTextTimingDelta : kTextTimingElapsed, delta, now);
  };
  render::text::set_clock(t, clock);
  TextEntry entry{};
  entry.text = t;
  entry.loc_space = core::id32("game");
  entry.color_space = kColorInherit;
  apply_color_space(w, entry);
  render_set_add(w._handle, render::text::get_geometry(t), e);
  TextWorldData* s = storage(w);
  TextEntry* added = keyed_add(s->by_entity, s->entries, e, entry);
  if (!added) {
    render_set_remove(w._handle, render::text::get_geometry(t), e);
    render::text::destroy(t);
    return nullptr;
  }
  if (transform::has(e)) render::text::set_world(t, draw::internal::to_render(transform::get_world_matrix(e)));
  return added;
}

void destroy_in(WorldData& w, Entity e) {
  TextEntry* t = find(w, e);
  if (!t) return;
  TextWorldData& s = *w._texts;
  if (w._render_set) render_set_remove(w._handle, render::text::get_geometry(t->text), e);
  render::text::destroy(t->text);
  keyed_remove(s.by_entity, s.entries, e);
  unlist(s, e);
}

struct Fields {
  blocks::BlockStruct data;
  blocks::BlockInstance row;
  blocks::BlockFieldValue value(ID32 name) const {
    i32 f = blocks::valid_block(data) ? blocks::get_field_index(data, name) : -1;
    return f < 0 ? blocks::BlockFieldValue() : blocks::field_value(data, row, f);
  }
  bool has(ID32 name) const { return blocks::valid_block(data) && blocks::get_field_index(data, name) >= 0; }
};

glm::vec4 vec4_of(const blocks::BlockFieldValue& v, glm::vec4 def) {
  using T = blocks::BlockFieldType;
  return v.type == T::f32vec4 || v.type == T::float4 || v.type == T::color ? v.as.f32vec4 : def;
}

f64 number_of(const blocks::BlockFieldValue& v, f64 def) {
  f64 out = def;
  return blocks::scalar_number(v, &out) ? out : def;
}

void on_color_space(u64 handle, u32, u32) {
  Universe* u = universe();
  if (!u) return;
  for (WorldData* w : u->_worlds) {
    if (!w || w->_destroyed || (handle && (u64)w->_handle != handle) || !w->_texts) continue;
    for (TextEntry& t : w->_texts->entries)
      if (render::text::valid(t.text)) apply_color_space(*w, t);
  }
}

}  // namespace

TextWorldData::TextWorldData(vn::Allocator* a)
    : language(loc::initialized() ? loc::get_language() : 0), by_entity(a), entries(a), localised(a) {
  entries[0] = TextEntry{0, core::id32("game"), 0, 0, {}, kColorInherit};
}

std::string fill_args(std::string s, const ID32* args, i32 count) {
  for (i32 i = 0; i < count && i < (i32)kMaxArgs; ++i) {
    const std::string placeholder = "{" + std::to_string(i) + "}";
    const std::string value = args[i] && strings::initialized() && strings::find(args[i]) ? interned(args[i]) : kMissing;
    for (size_t at = s.find(placeholder); at != std::string::npos; at = s.find(placeholder, at + value.size())) {
      s.replace(at, placeholder.size(), value);
    }
  }
  return s;
}

void init() {
  define_block_if_missing(kModifierName, kBlockText, sizeof(kBlockText) - 1);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_changed(kModifier, on_changed);
  if (wire::running()) {
    if (g_wire_connected) wire::disconnect(g_color_wire);
    g_color_wire = wire::connect(color_space_channel(), on_color_space);
    g_wire_connected = true;
  }
}

void release_world(WorldData& w) {
  if (!w._texts) return;
  for (auto& entry : w._texts->by_entity) {
    TextEntry& t = w._texts->entries[entry.value];
    if (w._render_set) render_set_remove(w._handle, render::text::get_geometry(t.text), (Entity)entry.key);
    render::text::destroy(t.text);
  }
  VN_DELETE(w._allocator, w._texts);
  w._texts = nullptr;
}

void forget_entity(WorldData& w, Entity e) { destroy_in(w, e); }

void tick(World world, f64) {
  WorldData* w = get_data(world);
  if (!w || !w->_texts || !loc::initialized()) return;
  TextWorldData& s = *w->_texts;
  ID32 language = loc::get_language();
  if (language == s.language) return;
  s.language = language;
  vn::Array<Entity> list(vn::default_allocator());
  vn::array::append(list, s.localised);
  for (Entity e : list)
    if (entity::valid(e))
      if (TextEntry* t = find(*w, e)) apply_loc(*w, *t, e);
}

void create(Entity e, render::Material material, f64 size, render::Font font, const glm::vec4& color) {
  modifier_create(kModifier, e);
  if (!has(e)) return;
  set_material(e, material);
  set_size(e, size);
  set_font(e, font);
  set_color(e, color);
}

void destroy(Entity e) {
  if (WorldData* w = entity_world_data(e)) destroy_in(*w, e);
}

bool has(Entity e) { return entity::valid(e) && find(e) != nullptr; }
bool has(WorldData& w, Entity e) { return find(w, e) != nullptr; }

void set_material(Entity e, render::Material m) {
  TextEntry* t = find(e);
  if (t) t->missing_material = 0;
  render::text::set_material(t ? t->text : 0, m);
}
render::Material get_material(Entity e) { return render::text::get_material(text_of(e)); }
void set_own_material(Entity e, bool on) { render::text::set_own_material(text_of(e), on); }
void set_size(Entity e, f64 size) { render::text::set_size(text_of(e), size); }
f64 get_size(Entity e) { return render::text::get_size(text_of(e)); }
void set_font(Entity e, render::Font f) {
  TextEntry* t = find(e);
  if (t) t->missing_font = 0;
  render::text::set_font(t ? t->text : 0, f);
}
render::Font get_font(Entity e) { return render::text::get_font(text_of(e)); }
void set_color(Entity e, const glm::vec4& c) { render::text::set_color(text_of(e), c); }
glm::vec4 get_color(Entity e) { return render::text::get_color(text_of(e)); }
void set_align(Entity e, render::TextAlign h, render::TextAlign v) { render::text::set_align(text_of(e), h, v); }
void set_wrap(Entity e, ID32 wrap) { render::text::set_wrap(text_of(e), wrap); }
void set_fit(Entity e, ID32 fit) { render::text::set_fit(text_of(e), fit); }
void set_bounds(Entity e, const glm::vec4& b) { render::text::set_bounds(text_of(e), b); }
glm::vec4 get_bounds(Entity e) { return render::text::get_bounds(text_of(e)); }
void set_style(Entity e, render::TextStyleHandle style) { render::text::set_style(text_of(e), style); }
render::TextStyleHandle get_style(Entity e) { return render::text::get_style(text_of(e)); }
void set_max_visible(Entity e, i32 count) { render::text::set_max_visible(text_of(e), count); }
i32 get_max_visible(Entity e) { return render::text::get_max_visible(text_of(e)); }
void set_max_visible_rate(Entity e, f32 rate) { render::text::set_max_visible_rate(text_of(e), rate); }
f32 get_max_visible_rate(Entity e) { return render::text::get_max_visible_rate(text_of(e)); }
void set_align_horizontal(Entity e, render::TextAlign a) { render::text::set_align_horizontal(text_of(e), a); }
render::TextAlign get_align(Entity e) { return render::text::get_align_horizontal(text_of(e)); }
void set_align_vertical(Entity e, render::TextAlign a) { render::text::set_align_vertical(text_of(e), a); }
render::TextAlign get_align_vertical(Entity e) { return render::text::get_align_vertical(text_of(e)); }
ID32 get_fit(Entity e) { return render::text::get_fit(text_of(e)); }
glm::vec4 get_extents(Entity e, i32 first, i32 count) { return render::text::get_extents(text_of(e), first, count); }
bool contains(Entity e, glm::vec2 p) { return render::text::contains_point(text_of(e), p); }
void set_attr_handle(Entity e, i32 start, i32 length, ID32 name, u32 value) {
  render::text::set_attr_handle(text_of(e), start, length, name, value);
}
void set_attr_handle64(Entity e, i32 start, i32 length, ID32 name, u64 value) {
  render::text::set_attr_handle64(text_of(e), start, length, name, value);
}
void set_attr_float(Entity e, i32 start, i32 length, ID32 name, f64 value) {
  render::text::set_attr_float(text_of(e), start, length, name, value);
}
void set_attr_float4(Entity e, i32 start, i32 length, ID32 name, const glm::vec4& value) {
  render::text::set_attr_float4(text_of(e), start, length, name, value);
}
void set_attr_float2(Entity e, i32 start, i32 length, ID32 name, const glm::vec2& value) {
  render::text::set_attr_float2(text_of(e), start, length, name, value);
}
void set_attr_string(Entity e, i32 start, i32 length, ID32 name, ID32 value) {
  render::text::set_attr_string(text_of(e), start, length, name, value);
}
void attr_clear(Entity e) { render::text::attr_clear(text_of(e)); }
void set_outline(Entity e, bool on, f32 radius, f32 softness, const glm::vec4& color, const glm::vec2& offset) {
  render::text::set_outline(text_of(e), on, radius, softness, color, offset);
}
void set_shadow(Entity e, bool on, f32 radius, f32 softness, const glm::vec4& color, const glm::vec2& offset) {
  render::text::set_shadow(text_of(e), on, radius, softness, color, offset);
}
void set_world(Entity e, const glm::mat4& m) {
  if (render::Text t = text_of(e)) render::text::set_world(t, draw::internal::to_render(m));
}
render::Text get_render_text(Entity e) { return text_of(e); }
render::Geometry get_geometry(Entity e) { return render::text::get_geometry(text_of(e)); }
void commit(Entity e) {
  if (render::Text t = text_of(e)) render::text::commit(t);
}
const char* get_text_buffer(Entity e, i32* length) { return render::text::get_text_buffer(text_of(e), length); }

void set_text_buffer(Entity e, const char* bytes, i32 length) {
  WorldData* w = entity_world_data(e);
  TextEntry* t = w ? find(*w, e) : nullptr;
  if (!t) return;
  t->loc_space = 0;
  t->loc_key = 0;
  t->arg_count = 0;
  unlist(*w->_texts, e);
  render::text::set_text_buffer(t->text, bytes, length);
}

void set_loc(Entity e, ID32 space, ID32 key) { set_loc_with_args(e, space, key, nullptr, 0); }

void set_loc_with_args(Entity e, ID32 space, ID32 key, const ID32* args, i32 count) {
  WorldData* w = entity_world_data(e);
  TextEntry* t = w ? find(*w, e) : nullptr;
  if (!t) return;
  t->loc_space = space;
  t->loc_key = key;
  t->arg_count = args && count > 0 ? (count < (i32)kMaxArgs ? count : (i32)kMaxArgs) : 0;
  for (i32 i = 0; i < (i32)kMaxArgs; ++i) t->args[i] = i < t->arg_count ? args[i] : 0;
  apply_loc(*w, *t, e);
}

void set_color_space(Entity e, ID32 space) {
  WorldData* w = entity_world_data(e);
  TextEntry* t = w ? find(*w, e) : nullptr;
  if (!t) return;
  t->color_space = space;
  apply_color_space(*w, *t);
}

ID32 get_color_space(Entity e) {
  TextEntry* t = find(e);
  return t ? t->color_space : 0;
}

u64 record_count(World world) {
  WorldData* w = get_data_live(world);
  return w && w->_texts ? vn::hash::size(w->_texts->by_entity) : 0;
}

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    const Entity e = (Entity)row.entity;
    if (find(*w, e)) continue;
    const Fields f{data, row.instance};
    const ID32 text_id = f.value(core::id32("text")).as.id_32;
    const f64 size = number_of(f.value(core::id32("size")), 16.0);
    const ID32 align = f.value(core::id32("align")).as.id_32, vertical = f.value(core::id32("vertical")).as.id_32;
    const glm::vec4 color = vec4_of(f.value(core::id32("color")), glm::vec4(1.0f));
    const glm::vec4 bounds = vec4_of(f.value(core::id32("bounds")), glm::vec4(0.0f));
    ID32 font_id = f.value(core::id32("font")).as.id_32, material_id = f.value(core::id32("material")).as.id_32;
    ID32 missing_material = 0, missing_font = 0;
    render::Material material = material_or_default(material_id, missing_material);
    if (missing_material) material_id = kDefaultMaterial;
    render::Font font = font_or_default(font_id, missing_font);
    if (missing_font) font_id = kDefaultFont;
    TextEntry* t = create_render_text(*w, e, material, size, font, color);
    if (!t) continue;
    t->missing_material = missing_material;
    t->missing_font = missing_font;
    const render::Text text = t->text;
    if (f.has(kFieldOwnMaterial) && f.value(kFieldOwnMaterial).as.boolean) render::text::set_own_material(text, true);
    render::text::set_align_horizontal(text, render::text::align_from_id(align));
    render::text::set_align_vertical(text, render::text::align_from_id(vertical));
    if (f.has(kFieldWrap)) render::text::set_wrap(text, f.value(kFieldWrap).as.id_32);
    if (f.has(core::id32("fit"))) render::text::set_fit(text, f.value(core::id32("fit")).as.id_32);
    if (f.has(core::id32("color_space"))) set_color_space(e, f.value(core::id32("color_space")).as.id_32);
    render::text::set_bounds(text, bounds);
    const std::string shown = interned(text_id);
    render::text::set_text_buffer(text, shown.data(), (i32)shown.size());
    render::text::commit(text);
    spdlog::debug(
        "attached a text to `{}` in world `{}` with text `{}` size `{}` material `{}` font `{}` align `{}` vertical `{}` "
        "color [`{}`,`{}`,`{}`,`{}`] bounds [`{}`,`{}`,`{}`,`{}`]\n",
        e, world, shown.empty() && !strings::find(text_id) ? " <MISSING.STRING>" : shown, size, id_text(material_id),
        id_text(font_id), id_text(align), id_text(vertical), color.x, color.y, color.z, color.w, bounds.x, bounds.y, bounds.z,
        bounds.w);
  }
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    destroy_in(*w, e);
    log_detached(*w, "text", e);
  }
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ModifierInstView view{world, data, sets};
  view.each_changed([](Entity e, const ModifierChangedItem& item) {
    TextEntry* entry = find(e);
    render::Text t = entry ? entry->text : 0;
    if (!t) return;
    const blocks::BlockFieldValue v = blocks::field_path_value(item.block, item.instance, item.path);
    switch (item.field) {
      case core::id32("size"): render::text::set_size(t, number_of(v, render::text::get_size(t))); break;
      case core::id32("font"): render::text::set_font(t, font_or_default(v.as.id_32, entry->missing_font)); break;
      case kFieldWrap: render::text::set_wrap(t, v.as.id_32); break;
      case core::id32("bounds"): render::text::set_bounds(t, vec4_of(v, render::text::get_bounds(t))); break;
      case core::id32("color"): render::text::set_color(t, vec4_of(v, render::text::get_color(t))); break;
      case core::id32("align"): render::text::set_align_horizontal(t, render::text::align_from_id(v.as.id_32)); break;
      case core::id32("vertical"): render::text::set_align_vertical(t, render::text::align_from_id(v.as.id_32)); break;
      case core::id32("fit"): render::text::set_fit(t, v.as.id_32); break;
      case core::id32("text"): set_text_buffer(e, interned(v.as.id_32).data(), (i32)interned(v.as.id_32).size()); break;
      case core::id32("material"): render::text::set_material(t, material_or_default(v.as.id_32, entry->missing_material)); break;
      // As at attach: true gives the text its own copy of its material; false keeps what it has.
      case kFieldOwnMaterial:
        if (v.as.boolean) render::text::set_own_material(t, true);
        break;
      case core::id32("color_space"): set_color_space(e, v.as.id_32); return;
      default: return;
    }
    render::text::commit(t);
  });
}

}  // namespace vorn::world::text
