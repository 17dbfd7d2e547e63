// Sprite shared materials and the inputs that are not one field to one input: one material per
// (image, blend, effects in use or else sampling, dissolve image, image input) and world, the gradient inputs (colour-atlas
// row, shape and repeat codes, colour space), the indexed palette inputs and the world time.

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::sprite {

u32 gradient_shape_code(ID32 shape) {
  for (u32 i = 0; i < 4; ++i)
    if (shape == kGradientShapes[i]) return i + 1;
  return 0;
}

u32 repeat_code(ID32 repeat) { return repeat == kRepeatClamp ? 0u : repeat == kRepeatRepeat ? 1u : 2u; }

u64 shared_key(ID32 alt, render::Image image, render::Image dissolve_image, ID32 image_input) {
  const u32 values[3] = {image, dissolve_image, image_input};
  return render::material_key(kBasis, alt, values, 3);
}

bool draws_effects(const SpriteRecord& r) {
  constexpr Field kEnabled[] = {Field::palette_indexed, Field::outline_enabled, Field::shadow_enabled,
                                Field::dissolve_enabled, Field::hsv_enabled, Field::shine_enabled};
  if (r.gradient_row >= 0) return true;
  for (Field f : kEnabled)
    if (r.read_bool(f)) return true;
  return false;
}

u32 sampling_of(const SpriteRecord& r) {
  if (!r.read_bool(Field::pixelated)) return 0;
  return r.read_bool(Field::pixelated_aa) ? 2u : 1u;
}

ID32 shared_alt(ID32 blend, bool effects, u32 sampling) {
  // Each blend's plain alts, by sampling.
  struct PlainAlts {
    ID32 blend, alts[3];
  };
  constexpr PlainAlts kPlain[] = {
      {kBlendAlpha, {core::id32("plain"), core::id32("pixelated"), core::id32("pixelated_aa")}},
      {core::id32("additive"),
       {core::id32("additive_plain"), core::id32("additive_pixelated"), core::id32("additive_pixelated_aa")}},
      {core::id32("alpha_premultiplied"),
       {core::id32("alpha_premultiplied_plain"), core::id32("alpha_premultiplied_pixelated"),
        core::id32("alpha_premultiplied_pixelated_aa")}}};
  if (!effects)
    for (const PlainAlts& row : kPlain)
      if (row.blend == blend) return row.alts[sampling];
  return blend == kBlendAlpha ? 0 : blend;
}

void get_shared_material(render::Material& out, SpriteWorldData& s, SpriteRecord& r) {
  out = 0;
  ID32 image_input = r.read_id(Field::material_input);
  if (!image_input) image_input = input::image;
  const ID32 alt = shared_alt(r.read_id(Field::blend), draws_effects(r), sampling_of(r));
  const u64 key = shared_key(alt, r.image, r.dissolve_image, image_input);
  if (render::Material* found = vn::hash::get_ptr(s.shared_materials, key)) {
    out = *found;
    return;
  }
  render::material::create(out, kBasis, alt);
  if (!out) return;
  const u32 quad = kModeQuad;
  render::material::set_input(out, input::geometry_mode, &quad, 4, true);
  if (r.image) render::material::set_input_image(out, image_input, r.image);
  if (r.dissolve_image && render::image::valid(r.dissolve_image))
    render::material::set_input_image(out, input::dissolve_image, r.dissolve_image);
  vn::hash::set(s.shared_materials, key, out);
  if (render::material::has_input(out, input::world_time)) vn::hash::set(s.world_time_materials, (u64)out, (u8)1);
  if (settings::initialized() && settings::get_bool(render::kSettingInstancingTrace, false))
    spdlog::info("vorn / instancing / sprite shared material {:#x} image {:#x} input `{}` has_input {} image_valid {}\n",
                 out, r.image, strings::get(image_input), render::material::has_input(out, image_input),
                 render::image::valid(r.image));
}

// --- gradient ------------------------------------------------------------------------------------

i32 SpriteRecord::gradient_row_of() const {
  if (!read_bool(Field::gradient_enabled) || gradient_curve.id == 0) return -1;
  const i32 row = curve::get_gradient_row(gradient_curve);
  return row < 0 ? -1 : row;
}

void SpriteRecord::write_gradient_shape_input() {
  const GradientInput g{gradient_row, gradient_shape_code(read_id(Field::gradient_shape)),
                        repeat_code(read_id(Field::gradient_repeat)),
                        (read_bool(Field::gradient_world_time) ? 1u : 0u) + 2u * srgb};
  set_input(input::gradient, g);
}

void SpriteRecord::write_gradient_inputs() {
  const f32 scale = (f32)read_number(Field::gradient_scale), angle = (f32)read_number(Field::gradient_angle);
  const glm::vec2 center = read_float2(Field::gradient_center);
  const f32 deband = (f32)read_number(Field::gradient_deband), speed = (f32)read_number(Field::gradient_speed);
  const f32 offset = (f32)read_number(Field::gradient_offset);
  write_gradient_shape_input();
  set_input(input::gradient_transform, glm::vec4(center.x, center.y, angle * 0.017453292f, scale));
  set_input(input::gradient_params, glm::vec4(offset, speed, deband, 0.0f));
}

void resolve_color_space(WorldData& w, SpriteRecord& r) {
  ID32 space = r.read_id(Field::color_space);
  if (space == kColorInherit) space = w._color_space_resolved;
  r.srgb = space == kColorSrgb ? 1u : 0u;
}

// --- palette -------------------------------------------------------------------------------------

i32 SpriteRecord::palette_row_of() const {
  if (!read_bool(Field::palette_indexed)) return -1;
  // Scripts hold palettes untagged.
  const u32 handle = assets::field_handle(read_asset(Field::palette_palette), core::Tag::invalid, assets::asset_type("palette"),
                                          [](u32 h) { return palette::valid(palette::Palette{h}); });
  return handle ? palette::get_slot(palette::Palette{handle}) : -1;
}

void SpriteRecord::write_palette_inputs() {
  const PaletteInput p{palette_row, (f32)read_number(Field::palette_cycle_start),
                       (f32)read_number(Field::palette_cycle_count),
                       (read_bool(Field::palette_indexed) ? 1u : 0u) + 2u * (read_bool(Field::palette_world_time) ? 1u : 0u)};
  set_input(input::palette, p);
  set_input(input::palette_params, glm::vec4((f32)read_number(Field::palette_cycle_speed), 0, 0, 0));
}

void track_palette(WorldData& w, Entity e, SpriteRecord& r) {
  SpriteWorldData& s = *storage(w);
  r.palette_row = r.palette_row_of();
  if (r.read_bool(Field::palette_indexed)) {
    vn::hash::set(s.palette_entities, (u64)e, (u8)1);
    if (r.palette_row < 0 && r.report_once(0))
      spdlog::warn("vorn / world / sprite / indexed sprite `{}` has no valid palette, drawing white\n", e);
  } else {
    vn::hash::remove(s.palette_entities, (u64)e);
  }
}

void refresh_palette(WorldData& w, Entity e, SpriteRecord& r) {
  track_palette(w, e, r);
  pick_shared_material(*storage(w), r);
  r.write_palette_inputs();
}

void write_world_time(render::Material material, f32 time) {
  render::MaterialInput* in = render::material::valid(material) ? render::material::find_input(material, input::world_time) : nullptr;
  if (!in) return;
  if (in->element_size != sizeof(f32)) {
    spdlog::warn("vorn / world / sprite / world time of material {:#x} not written: input->element_size == sizeof(T) "
                 "fails\n",
                 material);
    return;
  }
  render::material_input_write(*in, &time);
}

}  // namespace vorn::world::sprite
