// The sprite system's hooks: the pre hook builds a sprite from its block row, the change hook
// applies one changed field through the operations with source 3, the detach hook destroys
// the sprite, the tick hook writes the world time and follows the colour-atlas rows of
// gradients and palettes, and the colour-space wire re-sends the gradient inputs.

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::sprite {

namespace {

glm::vec2 vec2_of(const blocks::BlockFieldValue& v) {
  using T = blocks::BlockFieldType;
  if (v.type == T::f32vec2 || v.type == T::float2) return v.as.f32vec2;
  return {0, 0};
}

bool is_vec4(const blocks::BlockFieldValue& v) {
  using T = blocks::BlockFieldType;
  return v.type == T::f32vec4 || v.type == T::float4 || v.type == T::color;
}

glm::vec4 vec4_of(const blocks::BlockFieldValue& v) { return is_vec4(v) ? v.as.f32vec4 : glm::vec4(0); }

glm::vec3 vec3_of(const blocks::BlockFieldValue& v) {
  using T = blocks::BlockFieldType;
  if (v.type == T::f32vec3 || v.type == T::float3) return v.as.f32vec3;
  return glm::vec3(0);
}

ID32 id_of(const blocks::BlockFieldValue& v) {
  using T = blocks::BlockFieldType;
  if (v.type == T::asset) return v.as.asset.asset;
  return v.type == T::id32 ? v.as.id_32 : 0;
}

bool bool_of(const blocks::BlockFieldValue& v) { return v.type == blocks::BlockFieldType::boolean && v.as.boolean; }

constexpr ID32 f(const char* name) { return core::id32(name); }

// For each listed sprite whose colour-atlas row moved: store the row and re-send its input.
void follow_rows(SpriteWorldData& s, vn::Hash<u8>& entities, i32 SpriteRecord::*row, i32 (SpriteRecord::*row_of)() const,
                 void (SpriteRecord::*send)()) {
  for (auto& entry : entities) {
    SpriteRecord* r = keyed_find(s.sprite_of_entity, s.sprites, (Entity)entry.key);
    if (!r) continue;
    const i32 now = (r->*row_of)();
    if (now == r->*row) continue;
    r->*row = now;
    // A gradient row coming or going moves the sprite between the plain and effect alts.
    pick_shared_material(s, *r);
    (r->*send)();
  }
}

// The lines of an attach; their values are about twenty reads of the row, made only when they
// are logged.
void log_attached(World world, Entity e, const SpriteRecord& r, glm::vec2 size) {
  if (!spdlog::should_log(spdlog::level::debug)) return;
  const glm::vec4 c = r.read_float4(Field::color), uv = r.read_float4(Field::uv);
  const glm::vec2 skew = r.read_float2(Field::skew), origin = r.read_float2(Field::origin);
  spdlog::debug(
      "attached a sprite to `{}` in world `{}` with size `{}x{}` material `{}` color [`{}`,`{}`,`{}`,`{}`] uv "
      "[`{}`,`{}`,`{}`,`{}`] skew [`{}`,`{}`] origin [`{}`,`{}`] flip [`{}`,`{}`] billboard `{}`\n",
      e, world, size.x, size.y, strings::text_or(r.read_asset(Field::material).asset, ""), c.x, c.y, c.z, c.w, uv.x, uv.y, uv.z,
      uv.w, skew.x, skew.y, origin.x, origin.y, r.read_bool(Field::flip_x), r.read_bool(Field::flip_y),
      strings::text_or(r.read_id(Field::billboard), ""));
  const glm::vec4 shine = r.read_float4(Field::shine_color);
  const glm::vec2 direction = r.read_float2(Field::shine_direction);
  spdlog::debug("sprite shine color [{} {} {} {}] dir [{} {}] width {} speed {} spacing {}\n", shine.x, shine.y,
                shine.z, shine.w, direction.x, direction.y, r.read_number(Field::shine_width),
                r.read_number(Field::shine_speed), r.read_number(Field::shine_spacing));
}

}  // namespace

void refresh_gradient(WorldData& w, Entity e, SpriteRecord& r) {
  SpriteWorldData& s = *storage(w);
  const bool enabled = r.read_bool(Field::gradient_enabled);
  r.gradient_row = enabled ? r.gradient_row_of() : -1;
  resolve_color_space(w, r);
  if (enabled)
    vn::hash::set(s.gradient_entities, (u64)e, (u8)1);
  else
    vn::hash::remove(s.gradient_entities, (u64)e);
  pick_shared_material(s, r);
  r.write_gradient_inputs();
}

void set_icon(Entity e, SpriteRecord& r, ID32 icon, SpriteSource source) {
  r.write_id(source, path(Field::icon), icon);
  bool shown = false;
  const char* name = icon && strings::initialized() ? strings::find(icon) : nullptr;
  // The empty text clears the icon as 0 does.
  if (icon && !(name && !name[0])) {
    char character[32];
    ID32 font_id = 0;
    // Icon names are written with or without their '$'.
    const char* bare = name && name[0] == '$' ? name + 1 : name;
    const i32 code = bare ? strings::icon_codepoint(bare) : -1;
    if (code >= 0 && strings::icon_lookup(bare, character, &font_id)) {
      const render::Font font = assets::get_handle(render::kFontAssetType, font_id);
      render::GlyphInfo glyph;
      if (font && render::font::get_glyph(font, (u32)code, glyph)) {
        if (!r.icon_active) {
          r.icon_restore_image = r.image;
          r.icon_restore_uv = r.read_float4(Field::uv);
        }
        r.icon_active = 1;
        r.icon_range = render::font::get_sdf_radius(font);
        r.image = render::font::get_page_image(font, glyph.page);
        r.icon_uv = glyph.uv;
        shown = true;
      }
    }
    if (!shown)
      spdlog::warn("vorn / world / sprite / icon `{}` for entity `{}` did not resolve to a glyph, ignoring\n",
                   name ? name : "", e);
  }
  if (!shown && r.icon_active) {
    r.icon_active = 0;
    r.icon_range = 0;
    r.image = r.icon_restore_image;
    r.write_float4(path(Field::uv), r.icon_restore_uv);
  }
  r.set_input(input::distance_field, r.icon_active);
  r.set_input(input::distance_range, r.icon_range);
  if (r.geometry && render::geometry::valid(r.geometry)) {
    apply_image(e, r, source, false);
    const QuadLayout l = layout_quad(r);
    update_uvs(r, l);
    update_rect(r, l);
  }
}

void on_pre(World world, blocks::BlockStruct block, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  ModifierInstView view{world, block, sets};
  view.each([&](const ModifierInstViewItem& row) {
    const Entity e = (Entity)row.entity;
    if (find(e)) return;
    bind_paths(block, row.instance);
    SpriteRecord probe;
    probe.block = block;
    probe.instance = row.instance;
    const glm::vec2 size = probe.read_float2(Field::size);
    render::Image image = assets::get::image(probe.read_asset(Field::image).asset);
    if (!image) image = creating_image(e);
    const render::Material material = assets::get::material(probe.read_asset(Field::material).asset);
    const render::Image dissolve = assets::get::image(probe.read_asset(Field::dissolve_image).asset);
    const u32 atlas = assets::get_handle(render::kAtlasAssetType, probe.read_asset(Field::atlas).asset);
    attach_image(e, image);
    SpriteRecord* r = find(e);
    if (!r) return;
    SpriteWorldData& s = *storage(*w);
    // A row naming no material, atlas, dissolve image, icon, shape or slice, without a gradient
    // or an indexed palette: the attach built all the steps below would send again, but for the
    // row's own size taken back over the attach's auto-size.
    if (!material && !atlas && !dissolve && !r->read_id(Field::icon) && !r->read_asset(Field::shape).asset &&
        !r->read_asset(Field::slice).asset && !r->read_bool(Field::gradient_enabled) &&
        !r->read_bool(Field::palette_indexed)) {
      // The attach's layout stands while the row still holds that size.
      if (!r->laid || r->laid_size != size || r->read_float2(Field::size) != size) set_size(e, size, SpriteSource::attach);
      log_attached(world, e, *r, size);
      return;
    }
    if (material) {
      set_material(e, material, SpriteSource::attach);
      spdlog::info("set material on `{}` to `{}`\n", e, material);
    }
    if (atlas) set_atlas(e, atlas, probe.read_id(Field::atlas_image_id), SpriteSource::attach);
    if ((r = find(e)) == nullptr) return;
    if (dissolve && render::image::valid(dissolve)) r->dissolve_image = dissolve;
    set_icon(e, *r, r->read_id(Field::icon), SpriteSource::attach);
    set_size(e, size, SpriteSource::attach);
    pick_shared_material(s, *r);
    r->write_all_inputs();
    refresh_gradient(*w, e, *r);
    refresh_palette(*w, e, *r);
    set_shape(e, r->read_asset(Field::shape).asset, SpriteSource::attach);
    if ((r = find(e)) == nullptr) return;
    set_slice(e, r->read_asset(Field::slice).asset, SpriteSource::attach);
    if ((r = find(e)) == nullptr) return;
    update_geometry(*w, s, *r);
    log_attached(world, e, *r, size);
  });
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  const u32 count = sets.count();
  for (u32 i = 0; i < count; ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    if (find(e)) destroy(e);
  }
  // One line a call: a world's teardown detaches every sprite at once.
  if (count) log_detached(*w, "sprite", (Entity)sets.item(0).entity, count);
}

namespace {

// The record already shows this image, laid out at its natural size: applying it again would
// pick the same material and lay out the same quad.
bool shows_image(const SpriteRecord& r, render::Image image) {
  if (r.icon_active || r.atlas || r.image != image || r.auto_size_image != image || !render::image::valid(image))
    return false;
  i32 iw = 0, ih = 0;
  render::image::get_size(image, &iw, &ih);
  return r.auto_size == glm::vec2((f32)iw, (f32)ih);
}

}  // namespace

void on_changed(World world, blocks::BlockStruct block, const EventSets& sets) {
  ProfileZone zone("vorn::world::sprite::on_changed");
  WorldData* w = get_data_live(world);
  if (!w || !w->_sprites) return;
  SpriteWorldData& s = *w->_sprites;
  ModifierInstView view{world, block, sets};
  view.each_changed([w, &s](Entity e, const ModifierChangedItem& item) {
    SpriteRecord* r = keyed_find(s.sprite_of_entity, s.sprites, e);
    if (!r) return;
    const blocks::BlockFieldValue v = blocks::field_path_value(item.block, item.instance, item.path);
    constexpr SpriteSource src = SpriteSource::block;
    // Any other applied field may change what a layout gives (an image's echo applies nothing).
    if (item.field != f("size") && item.field != f("image")) r->laid = 0;
    // Turning an effect on or off moves the sprite between the plain and effect alts.
    switch (item.field) {
      case f("advanced.outline.enabled"):
      case f("advanced.shadow.enabled"):
      case f("advanced.HSV.enabled"):
      case f("advanced.shine.enabled"):
      case f("advanced.dissolve.enabled"): pick_shared_material(s, *r); break;
      default: break;
    }
    switch (item.field) {
      case f("image"): {
        const render::Image image = assets::get::image(id_of(v));
        // The echo of the setter's own write-back: nothing left to apply.
        if (image && shows_image(*r, image)) break;
        if (image && render::image::valid(image))
          set_image(e, image, src, item.row.type == ModifierEventType::replace);
        else
          set_image(e, render::image::white(), src, true);
        break;
      }
      case f("material"): set_material(e, assets::get::material(id_of(v)), src); break;
      case f("atlas"): {
        const u32 atlas = assets::get_handle(render::kAtlasAssetType, id_of(v));
        if (atlas) r->atlas = atlas;
        if (atlas && r->read_id(Field::atlas_image_id))
          set_atlas(e, atlas, r->read_id(Field::atlas_image_id), src);
        else
          spdlog::warn("vorn / world / sprite / missing or invalid atlas! `{}` - ignoring\n", strings::text_or(id_of(v), ""));
        break;
      }
      case f("icon"): set_icon(e, *r, id_of(v), src); break;
      case f("atlas_image_id"): set_atlas(e, r->atlas, id_of(v), src); break;
      case f("fit"): set_fit(e, id_of(v), src); break;
      case f("size"): {
        // The echo of a setter's write-back, already laid out: nothing left to apply.
        const glm::vec2 size = vec2_of(v);
        if (r->laid && size == r->laid_size && r->geometry && render::geometry::valid(r->geometry)) break;
        set_size(e, size, src);
        break;
      }
      // The colour as the row holds it, sent without reading the row again.
      case f("color"): r->write_color(is_vec4(v) ? v.as.f32vec4 : r->read_float4(Field::color)); break;
      case f("uv"): set_uv(e, vec4_of(v), src); break;
      case f("skew"): set_skew(e, vec2_of(v), src); break;
      case f("origin"): set_origin(e, vec2_of(v), src); break;
      case f("flip_x"): set_flip_h(e, bool_of(v), src); break;
      case f("flip_y"): set_flip_v(e, bool_of(v), src); break;
      case f("pixelated"): set_pixelated(e, bool_of(v), src); break;
      case f("advanced.pixelated_aa"): set_pixelated_aa(e, bool_of(v), src); break;
      case f("advanced.auto_size"): set_auto_size(e, bool_of(v), src); break;
      case f("atlas_region"): set_atlas_region(e, render::atlas::region_is_trimmed(id_of(v)) != 0, src); break;
      case f("shape"): set_shape(e, id_of(v), src); break;
      case f("slice"): set_slice(e, id_of(v), src); break;
      case f("blend"): set_blend(e, id_of(v), src); break;
      case f("advanced.color_space"): set_color_space(e, id_of(v), src); break;
      case f("advanced.material_input"): apply_image(e, *r, src, false); break;
      case f("billboard"):
        set_billboard(e, billboard_kind_from_id(id_of(v)), glm::vec3(r->read_float4(Field::billboard_lock)), src);
        break;
      case f("billboard_lock"): set_billboard(e, billboard_kind_from_id(r->read_id(Field::billboard)), vec3_of(v), src); break;
      case f("advanced.outline.enabled"):
      case f("advanced.outline.color"):
      case f("advanced.outline.thickness"): r->write_outline_inputs(); break;
      case f("advanced.shadow.enabled"):
      case f("advanced.shadow.offset"):
      case f("advanced.shadow.color"):
      case f("advanced.shadow.softness"): r->write_shadow_inputs(); break;
      case f("advanced.HSV.enabled"):
      case f("advanced.HSV.hue_change"):
      case f("advanced.HSV.saturation"):
      case f("advanced.HSV.value"):
      case f("advanced.HSV.mode"): r->write_hsv_inputs(); break;
      case f("advanced.shine.enabled"):
      case f("advanced.shine.color"):
      case f("advanced.shine.direction"):
      case f("advanced.shine.width"):
      case f("advanced.shine.speed"):
      case f("advanced.shine.spacing"):
      case f("advanced.shine.world_time"): r->write_shine_inputs(); break;
      case f("advanced.dissolve.image"): {
        render::Image image = assets::get::image(id_of(v));
        if (!image || !render::image::valid(image)) {
          spdlog::warn("vorn / world / sprite / missing dissolve image! `{}` - no image set\n", strings::text_or(id_of(v), ""));
          image = render::image::zero();
        }
        r->dissolve_image = image;
        pick_shared_material(*storage(*w), *r);
        r->write_dissolve_inputs();
        break;
      }
      case f("advanced.dissolve.enabled"):
      case f("advanced.dissolve.value"):
      case f("advanced.dissolve.uv"): r->write_dissolve_inputs(); break;
      case f("advanced.gradient.curve"):
        if (v.type == blocks::BlockFieldType::curve) r->gradient_curve = curve::Curve{v.as.curve.handle};
        refresh_gradient(*w, e, *r);
        break;
      case f("advanced.gradient.enabled"):
      case f("advanced.gradient.shape"):
      case f("advanced.gradient.repeat"):
      case f("advanced.gradient.angle"):
      case f("advanced.gradient.center"):
      case f("advanced.gradient.scale"):
      case f("advanced.gradient.offset"):
      case f("advanced.gradient.speed"):
      case f("advanced.gradient.world_time"):
      case f("advanced.gradient.deband"): refresh_gradient(*w, e, *r); break;
      case f("advanced.palette.indexed"):
      case f("advanced.palette.palette"):
      case f("advanced.palette.cycle_start"):
      case f("advanced.palette.cycle_count"):
      case f("advanced.palette.cycle_speed"):
      case f("advanced.palette.world_time"): refresh_palette(*w, e, *r); break;
      default: break;
    }
  });
}

void on_tick(World world, blocks::BlockStruct, const EventSets&, double) {
  ProfileZone zone("vorn::world::sprite::on_tick");
  WorldData* w = get_data_live(world);
  if (!w || !w->_sprites) return;
  SpriteWorldData& s = *w->_sprites;
  const f32 t = (f32)get_time(world);
  for (auto& entry : s.shared_materials) write_world_time(entry.value, t);
  vn::ArenaAllocator<512> arena(vn::scratch_allocator());
  vn::Array<u64> dead(&arena);
  for (auto& entry : s.world_time_materials) {
    const render::Material m = (render::Material)entry.key;
    if (render::material::valid(m))
      write_world_time(m, t);
    else
      vn::array::push(dead, entry.key);
  }
  for (u64 key : dead) vn::hash::remove(s.world_time_materials, key);
  follow_rows(s, s.gradient_entities, &SpriteRecord::gradient_row, &SpriteRecord::gradient_row_of,
              &SpriteRecord::write_gradient_shape_input);
  follow_rows(s, s.palette_entities, &SpriteRecord::palette_row, &SpriteRecord::palette_row_of,
              &SpriteRecord::write_palette_inputs);
}

void refresh_color_space(WorldData& w) {
  if (!w._sprites) return;
  SpriteWorldData& s = *w._sprites;
  for (auto& entry : s.gradient_entities) {
    SpriteRecord* r = keyed_find(s.sprite_of_entity, s.sprites, (Entity)entry.key);
    if (!r) continue;
    resolve_color_space(w, *r);
    r->write_gradient_shape_input();
  }
}

void on_color_space_change(u64 payload) {
  Universe* u = universe();
  if (!u) return;
  for (WorldData* w : u->_worlds)
    if (w && !w->_destroyed && (payload == 0 || (u64)w->_handle == payload)) refresh_color_space(*w);
}

}  // namespace vorn::world::sprite
