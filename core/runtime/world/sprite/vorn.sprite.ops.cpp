// The sprite operations: creating and destroying a sprite, its queries, and the setters that
// keep a sprite's block and its runtime side (record, geometry, material inputs) in step, with
// the getters. Setters called with source 3 apply a value read from the block and never write
// it back. An entity without a sprite makes an operation log once per operation and change
// nothing.

#include <cmath>
#include <string>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::sprite {

namespace {

// The sprite of an operation; logs once per operation when the entity has none.
SpriteRecord* need(Entity e, const char* op) {
  if (SpriteRecord* r = find(e)) return r;
  static std::unordered_set<std::string> reported;
  if (reported.insert(op).second)
    spdlog::warn("vorn / world / sprite / {} on entity `{}` without a sprite, ignoring\n", op, e);
  return nullptr;
}

SpriteWorldData* storage_of(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? storage(*w) : nullptr;
}

// The shared material picked again after a field it depends on changed (blend, an effect's
// switch, the sampling).
void repick(Entity e, SpriteRecord& r) {
  if (SpriteWorldData* s = storage_of(e)) pick_shared_material(*s, r);
}

bool live(const SpriteRecord& r) { return r.geometry && render::geometry::valid(r.geometry); }

void refresh_geometry(Entity e, SpriteRecord& r) {
  WorldData* w = entity_world_data(e);
  if (w && live(r)) update_geometry(*w, *storage(*w), r);
}

void refresh_uvs(SpriteRecord& r) {
  if (!live(r)) return;
  const QuadLayout l = layout_quad(r);
  update_uvs(r, l);
  update_rect(r, l);
}

u32 op_flag(bool on) { return on ? 1u : 0u; }

void apply_transform(Entity e) {
  if (transform::has(e)) set_world(e, draw::internal::to_render(transform::get_world_matrix(e)));
}

}  // namespace

// --- creation and queries --------------------------------------------------------------------

void attach_image(Entity e, render::Image image) {
  WorldData* w = entity_world_data(e);
  if (!w || find(e)) return;
  const ModifierBlocks mb = modifier::get_blocks(w->_handle, kModifier);
  if (!mb.data || !blocks::valid_block(mb.data)) return;
  const blocks::BlockInstance instance = blocks::get_instance(mb.data, (u32)e);
  if (!image || !render::image::valid(image)) image = render::image::white();
  // The image's auto-size and input read from the snapshot the record was built from (its
  // size write reads the size into it again). The record starts at the entity's world.
  std::optional<SpriteReads> reads;
  SpriteRecord* r = add_record(e, mb.data, instance, image, 0, &reads);
  if (!r) return;
  const u32 laid = r->laid;
  apply_image(e, *r, SpriteSource::attach, false);
  // The record was laid out on this image: its layout stands unless the auto-size moved it.
  if (laid && r->laid_size == r->read_float2(Field::size) && !r->laid) r->laid = 1;
}

void attach_material(Entity e, render::Material material) {
  attach_image(e, 0);
  if (find(e)) set_material(e, material, SpriteSource::attach);
}

namespace {
void attach(Entity e) {
  if (!find(e)) modifier_create(kModifier, e);
}
}  // namespace

namespace {
// The image a create is attaching its entity's sprite on, read by the pre hook in place of the
// row's image that the create writes only after.
Entity g_creating = 0;
render::Image g_creating_image = 0;
}  // namespace

render::Image creating_image(Entity e) { return e && e == g_creating ? g_creating_image : 0; }

namespace {
// create, and with `lay_out` false the quad left for the caller's size to lay out.
void create_on(Entity e, render::Image image, bool lay_out) {
  // The sprite is made on its image and material at once, not on the white image and moved
  // over after; the row takes the image below, with the same writes as a set on a made sprite.
  if (!find(e) && image && render::image::valid(image)) {
    const Entity outer = g_creating;
    const render::Image outer_image = g_creating_image;
    g_creating = e;
    g_creating_image = image;
    attach(e);
    g_creating = outer;
    g_creating_image = outer_image;
  } else {
    attach(e);
  }
  set_image_laid(e, image, SpriteSource::api, false, lay_out);
}
}  // namespace

void create(Entity e, render::Image image) { create_on(e, image, true); }

void create_with(Entity e, render::Material material) {
  attach(e);
  set_material(e, material, SpriteSource::api);
}

void create_at(Entity e, render::Image image, f32 width, f32 height) {
  // The size's layout is the whole one: the image's own would be laid over at once.
  create_on(e, image, false);
  set_size(e, {width, height}, SpriteSource::api);
}

void create_with_at(Entity e, render::Material material, f32 width, f32 height) {
  create_with(e, material);
  set_size(e, {width, height}, SpriteSource::api);
}

void create_sized(Entity e, render::Image image, f32 width, f32 height) { create_at(e, image, width, height); }

void create_with_sized(Entity e, render::Material material, f32 width, f32 height) {
  create_with_at(e, material, width, height);
}

bool has(Entity e) { return entity::valid(e) && find(e) != nullptr; }

void set_world(Entity e, const render::float4x4& matrix) {
  if (SpriteRecord* r = find(e)) set_world(*r, matrix);
}

void set_world(SpriteRecord& r, const render::float4x4& matrix) {
  if (!live(r)) return;
  render::geometry::set_world(r.geometry, matrix);
  if (r.slice && !render::instances::automatic(r.geometry)) write_row_worlds(r, matrix);
}

render::Geometry get_geometry(Entity e) {
  const SpriteRecord* r = need(e, "get geometry");
  return r ? r->geometry : 0;
}

void set_geometry(Entity e, render::Geometry geometry) {
  if (SpriteRecord* r = need(e, "set geometry")) r->geometry = geometry;
}

bool contains(Entity e, glm::vec2 point) {
  const SpriteRecord* r = find(e);
  if (!r || !live(*r)) return false;
  const render::float4x4 w = render::geometry::get_world(r->geometry);
  auto image = [&](glm::vec4 p) {
    glm::vec4 out(0);
    for (i32 c = 0; c < 4; ++c)
      for (i32 row = 0; row < 4; ++row) out[row] += w.m[c][row] * p[c];
    return out;
  };
  const glm::vec4 back = image({0, 0, -1, 1}), front = image({0, 0, 1, 1});
  if (front.z == back.z && front.w == back.w) {
    // Its z axis maps to no depth (a z scale of 0, or seen edge on): the point is taken onto
    // the sprite's x/y plane along z, which an edge-on plane never meets.
    const render::Bounds local = render::geometry::get_aabb(r->geometry);
    const glm::vec4 x = image({1, 0, 0, 0}), y = image({0, 1, 0, 0});
    const glm::vec4 o = image({0, 0, local.center[2], 1});
    const f32 det = x.x * y.y - y.x * x.y;
    if (det == 0 || !std::isfinite(det) || (local.radius[0] == 0 && local.radius[1] == 0)) return false;
    const f32 dx = point.x - o.x, dy = point.y - o.y;
    const f32 u = (dx * y.y - dy * y.x) / det, v = (x.x * dy - x.y * dx) / det;
    return std::fabs(u - local.center[0]) <= local.radius[0] && std::fabs(v - local.center[1]) <= local.radius[1];
  }
  // The probe runs along +z from behind the whole sprite: a turned sprite's plane lies at
  // another depth under each point.
  const render::Bounds box = render::geometry::get_world_aabb(r->geometry);
  f32 distance = 0;
  return render::geometry::obb_intersect_ray(r->geometry,
                                             glm::vec3(point.x, point.y, box.center[2] - box.radius[2] - 1),
                                             glm::vec3(0, 0, 1), distance);
}

// --- image and material ----------------------------------------------------------------------

void pick_shared_material(SpriteWorldData& s, SpriteRecord& r) {
  if (r.shared_material && r.shared_material != r.material) return;
  render::Material m = 0;
  get_shared_material(m, s, r);
  if (!m || m == r.shared_material) return;
  r.shared_material = r.material = m;
  if (live(r)) {
    render::geometry_set_material(r.geometry, m, false);
    r.write_all_inputs();
  }
}

void track_world_time(SpriteWorldData& s, render::Material material) {
  if (material && render::material::valid(material) && render::material::has_input(material, input::world_time))
    vn::hash::set(s.world_time_materials, (u64)material, (u8)1);
}

void apply_image(Entity e, SpriteRecord& r, SpriteSource source, bool explicit_size, bool lay_out) {
  if (!r.image || !render::image::valid(r.image)) {
    spdlog::warn("vorn / world / sprite / image for entity `{}` with image `{}` - given an invalid image!\n", e, r.image);
    return;
  }
  r.laid = 0;  // a new image or input may lay the quad out otherwise
  WorldData* w = entity_world_data(e);
  if (!w) return;
  SpriteWorldData& s = *storage(*w);
  // A create applies its image with the auto-size right after the pre hook has built the
  // sprite: the attach leaves the size to it.
  const bool creating = source == SpriteSource::attach && r.image == creating_image(e);
  if (!creating && r.read_bool(Field::auto_size) && !explicit_size) {
    i32 iw = 0, ih = 0;
    render::image::get_size(r.image, &iw, &ih);
    glm::vec2 natural((f32)iw, (f32)ih);
    const ID32 rect = r.read_id(Field::atlas_image_id);
    if (r.icon_active) {
      natural *= glm::vec2(r.icon_uv.z - r.icon_uv.x, r.icon_uv.w - r.icon_uv.y);
    } else if (r.atlas && rect) {
      const render::AtlasRegion region = render::atlas::rect_get_region(
          r.atlas, rect, render::atlas::region_is_trimmed(r.read_id(Field::atlas_region)));
      if (region.found) natural = render::atlas::region_source(region).size;
    }
    if (natural != r.auto_size || r.image != r.auto_size_image) {
      r.auto_size = natural;
      r.auto_size_image = r.image;
      // An attach laid the quad out just before from the same fields: only a new size moves it.
      const bool moved = r.write_float2(path(Field::size), natural);
      if (lay_out && live(r) && (moved || source != SpriteSource::attach)) update_quad(r, layout_quad(r));
    }
  }
  if (source != SpriteSource::attach) pick_shared_material(s, r);
  ID32 name = r.read_id(Field::material_input);
  if (!name) name = input::image;
  if (r.material && render::material::valid(r.material) && !r.draws_shared())
    render::material::set_input_image(r.material, name, r.image);
}

void set_image_laid(Entity e, render::Image image, SpriteSource source, bool explicit_size, bool lay_out) {
  SpriteRecord* r = need(e, "set image");
  if (!r) return;
  if (!image || !render::image::valid(image)) {
    spdlog::warn("vorn / world / sprite / set image for entity `{}` with image `{}` - given an invalid image, ignoring!\n",
                 e, image);
    return;
  }
  if (const ID32 asset = assets::get_id_from_handle(render::kImageAssetType, image))
    r->write_asset(source, path(Field::image), asset);
  if (r->icon_active) {
    r->icon_restore_image = image;
    return;
  }
  r->image = image;
  apply_image(e, *r, source, explicit_size, lay_out);
  if (lay_out) refresh_geometry(e, *r);
}

void set_image(Entity e, render::Image image, SpriteSource source, bool explicit_size) {
  set_image_laid(e, image, source, explicit_size, true);
}

void set_material(Entity e, render::Material material, SpriteSource source) {
  SpriteRecord* r = need(e, "set material");
  if (!r) return;
  if (!material || !render::material::valid(material)) {
    spdlog::warn(
        "vorn / world / sprite / set material for entity `{}` with material `{}` - given an invalid material, ignoring!\n",
        e, material);
    return;
  }
  SpriteWorldData& s = *storage_of(e);
  r->material = material;
  if (const ID32 asset = assets::get_id_from_handle(render::kMaterialAssetType, material))
    r->write_asset(source, path(Field::material), asset);
  if (material != r->shared_material) {
    track_world_time(s, material);
    if (live(*r)) select_vertices(s, *r);
  }
  r->set_input(input::skew, r->read_float2(Field::skew));
  r->set_input(input::uv, r->icon_active ? r->icon_uv : r->read_float4(Field::uv));
  ID32 name = r->read_id(Field::material_input);
  if (!name) name = input::image;
  const render::Image own = render::material::get_input_image(material, name);
  if (own && render::image::valid(own)) r->image = own;
  if (live(*r)) {
    render::geometry_set_material(r->geometry, material, false);
    apply_image(e, *r, source, false);
    refresh_geometry(e, *r);
    r->write_all_inputs();
  }
}

void set_atlas(Entity e, render::Atlas atlas, ID32 rect, SpriteSource source) {
  SpriteRecord* r = need(e, "set atlas");
  if (!r) return;
  if (!atlas || !render::atlas::valid(atlas)) {
    spdlog::warn("vorn / world / sprite / set atlas for entity `{}` with atlas `{}` and image `{}` was given an invalid "
                 "atlas, ignoring!\n",
                 e, atlas, strings::get(rect));
    return;
  }
  const render::AtlasRegion region =
      render::atlas::rect_get_region(atlas, rect, render::atlas::region_is_trimmed(r->read_id(Field::atlas_region)));
  r->atlas = atlas;
  if (const ID32 asset = assets::get_id_from_handle(render::kAtlasAssetType, atlas)) r->write_asset(source, path(Field::atlas), asset);
  r->write_id(source, path(Field::atlas_image_id), rect);
  if (r->icon_active)
    r->icon_restore_uv = region.uv;
  else
    r->write_float4(path(Field::uv), region.uv);
  if (region.has_pivot) r->write_float2(path(Field::origin), region.pivot);
  set_image(e, render::atlas::get_image(atlas), SpriteSource::api, false);
  if ((r = find(e)) != nullptr) refresh_geometry(e, *r);
}

void set_atlas_region(Entity e, bool trimmed, SpriteSource source) {
  SpriteRecord* r = need(e, "set atlas region");
  if (!r) return;
  const ID32 value = trimmed ? kRegionTrimmed : kRegionFull;
  if (source == SpriteSource::api && r->read_id(Field::atlas_region) == value) return;
  r->write_id(source, path(Field::atlas_region), value);
  const ID32 rect = r->read_id(Field::atlas_image_id);
  if (r->atlas && rect) {
    const render::AtlasRegion region = render::atlas::rect_get_region(r->atlas, rect, trimmed);
    if (region.has_pivot) r->write_float2(path(Field::origin), region.pivot);
    if (region.found && r->read_bool(Field::auto_size)) {
      r->auto_size = render::atlas::region_source(region).size;
      r->auto_size_image = r->image;
      r->write_float2(path(Field::size), r->auto_size);
    }
  }
  refresh_geometry(e, *r);
}

namespace {
// A new geometry on the sprite's material in place of the old one (out of the render set and
// destroyed): indexed triangles over the shape mesh, or six vertices. Its inputs are sent again.
void replace_geometry(Entity e, SpriteRecord& r) {
  WorldData* w = entity_world_data(e);
  if (!w) return;
  SpriteWorldData& s = *storage(*w);
  if (r.geometry) {
    if (r.in_render_set && w->_render_set) render_set_remove(w->_handle, r.geometry, e);
    render::geometry::destroy(r.geometry);
  }
  r.geometry = 0;
  if (!r.material || !render::material::valid(r.material)) return;
  r.geometry = r.shape_mesh ? render::geometry::create_indexed(render::PrimitiveType::triangles, r.material,
                                                               r.shape_mesh->index_count, 2, r.shape_mesh->index_buffer)
                            : render::geometry::create(render::PrimitiveType::triangles, r.material, 6);
  if (!r.geometry) return;
  ensure_own_buffers(s, r);
  update_geometry(*w, s, r);
  r.write_all_inputs();
  if (r.in_render_set && w->_render_set) render_set_add(w->_handle, r.geometry, e);
  apply_transform(e);
}
}  // namespace

void set_shape(Entity e, ID32 shape, SpriteSource source) {
  SpriteRecord* r = need(e, "set shape");
  if (!r || shape == r->shape) return;
  WorldData* w = entity_world_data(e);
  if (!w) return;
  r->shape = shape;
  r->write_asset(source, path(Field::shape), shape);
  build_mesh(*w, *storage(*w), *r);
  replace_geometry(e, *r);
}

void set_slice(Entity e, ID32 slice, SpriteSource source) {
  SpriteRecord* r = need(e, "set slice");
  if (!r || slice == r->slice) return;
  r->write_asset(source, path(Field::slice), slice);
  r->slice = slice;
  const bool had_shape = r->shape_mesh != nullptr;
  if (slice) {
    r->shape_mesh = nullptr;
    r->shape_entry = nullptr;
    if (had_shape) replace_geometry(e, *r);
  } else if (live(*r)) {
    render::instances::set_automatic(r->geometry, true);
    r->write_all_inputs();
  }
  refresh_geometry(e, *r);
  apply_transform(e);
}

void set_material_input(Entity e, ID32 name, SpriteSource source) {
  SpriteRecord* r = need(e, "set material input");
  if (!r) return;
  r->write_id(source, path(Field::material_input), name);
  apply_image(e, *r, source, false);
}

void set_blend(Entity e, ID32 blend, SpriteSource source) {
  SpriteRecord* r = need(e, "set blend");
  if (!r) return;
  r->write_id(source, path(Field::blend), blend);
  repick(e, *r);
}

// --- layout and appearance -------------------------------------------------------------------

void set_size(Entity e, glm::vec2 size, SpriteSource source) {
  SpriteRecord* r = need(e, "set size");
  if (!r) return;
  if (source != SpriteSource::block) r->write_float2(path(Field::size), size);
  refresh_geometry(e, *r);
}

void set_width(Entity e, f32 width, SpriteSource source) {
  SpriteRecord* r = need(e, "set width");
  if (!r) return;
  if (source != SpriteSource::block) r->write_float2(path(Field::size), {width, r->read_float2(Field::size).y});
  refresh_geometry(e, *r);
}

void set_height(Entity e, f32 height, SpriteSource source) {
  SpriteRecord* r = need(e, "set height");
  if (!r) return;
  if (source != SpriteSource::block) r->write_float2(path(Field::size), {r->read_float2(Field::size).x, height});
  refresh_geometry(e, *r);
}

void set_origin(Entity e, glm::vec2 origin, SpriteSource source) {
  SpriteRecord* r = need(e, "set origin");
  if (!r) return;
  if (source != SpriteSource::block) r->write_float2(path(Field::origin), origin);
  refresh_geometry(e, *r);
}

void set_fit(Entity e, ID32 fit, SpriteSource source) {
  SpriteRecord* r = need(e, "set fit");
  if (!r) return;
  if (source == SpriteSource::api && r->read_id(Field::fit) == fit) return;
  r->write_id(source, path(Field::fit), fit);
  refresh_geometry(e, *r);
}

void set_auto_size(Entity e, bool on, SpriteSource source) {
  if (SpriteRecord* r = need(e, "set auto size")) r->write_bool(source, path(Field::auto_size), on);
}

namespace {
void set_flip(Entity e, Field f, bool on, SpriteSource source, const char* op) {
  SpriteRecord* r = need(e, op);
  if (!r) return;
  if (source == SpriteSource::api && r->read_bool(f) == on) return;
  r->write_bool(source, path(f), on);
  refresh_uvs(*r);
}
}  // namespace

void set_flip_h(Entity e, bool on, SpriteSource source) { set_flip(e, Field::flip_x, on, source, "set flip h"); }
void set_flip_v(Entity e, bool on, SpriteSource source) { set_flip(e, Field::flip_y, on, source, "set flip v"); }

void set_uv(Entity e, glm::vec4 uv, SpriteSource source) {
  SpriteRecord* r = need(e, "set uv");
  if (!r) return;
  if (r->icon_active) r->icon_restore_uv = uv;
  if (source != SpriteSource::block) r->write_float4(path(Field::uv), uv);
  refresh_uvs(*r);
}

void set_color(Entity e, glm::vec4 color, SpriteSource source) {
  SpriteRecord* r = need(e, "set color");
  if (!r) return;
  if (source != SpriteSource::block) r->write_float4(path(Field::color), color);
  r->write_color();
}

void set_alpha(Entity e, f32 alpha, SpriteSource source) {
  SpriteRecord* r = need(e, "set alpha");
  if (!r) return;
  glm::vec4 c = r->read_float4(Field::color);
  c.w = alpha;
  if (source != SpriteSource::block) r->write_float4(path(Field::color), c);
  r->write_color();
}

void set_skew(Entity e, glm::vec2 skew, SpriteSource source) {
  SpriteRecord* r = need(e, "set skew");
  if (!r) return;
  if (source != SpriteSource::block) r->write_float2(path(Field::skew), skew);
  r->set_input(input::skew, r->read_float2(Field::skew));
}

void set_pixelated(Entity e, bool on, SpriteSource source) {
  SpriteRecord* r = need(e, "set pixelated");
  if (!r) return;
  r->write_bool(source, path(Field::pixelated), on);
  repick(e, *r);
  r->set_input(input::pixelated, op_flag(r->read_bool(Field::pixelated)));
}

void set_pixelated_aa(Entity e, bool on, SpriteSource source) {
  SpriteRecord* r = need(e, "set pixelated aa");
  if (!r) return;
  r->write_bool(source, path(Field::pixelated_aa), on);
  repick(e, *r);
  r->set_input(input::pixelated_aa, op_flag(r->read_bool(Field::pixelated_aa)));
}

void set_billboard(Entity e, BillboardKind kind, glm::vec3 lock, SpriteSource source) {
  SpriteRecord* r = need(e, "set billboard");
  if (!r) return;
  r->write_id(source, path(Field::billboard), strings::add(billboard_kind_name(kind)));
  if (source != SpriteSource::block) r->write_float3(path(Field::billboard_lock), lock);
  r->write_billboard_inputs();
}

// --- effects -----------------------------------------------------------------------------------
// Vector fields are written only when the value is not the block's own (source 3); the write
// helpers skip source 3 themselves. The inputs are then sent from the block.

namespace {
void write_vec2(SpriteRecord& r, SpriteSource source, Field f, glm::vec2 v) {
  if (source != SpriteSource::block) r.write_float2(path(f), v);
}
void write_vec4(SpriteRecord& r, SpriteSource source, Field f, glm::vec4 v) {
  if (source != SpriteSource::block) r.write_float4(path(f), v);
}
}  // namespace

void set_outline(Entity e, bool enabled, glm::vec4 color, f32 thickness, SpriteSource source) {
  SpriteRecord* r = need(e, "set outline");
  if (!r) return;
  r->write_bool(source, path(Field::outline_enabled), enabled);
  write_vec4(*r, source, Field::outline_color, color);
  r->write_number(source, path(Field::outline_thickness), thickness);
  repick(e, *r);
  r->write_outline_inputs();
}

void set_shadow(Entity e, bool enabled, glm::vec2 offset, glm::vec4 color, f32 softness, SpriteSource source) {
  SpriteRecord* r = need(e, "set shadow");
  if (!r) return;
  r->write_bool(source, path(Field::shadow_enabled), enabled);
  write_vec2(*r, source, Field::shadow_offset, offset);
  write_vec4(*r, source, Field::shadow_color, color);
  r->write_number(source, path(Field::shadow_softness), softness);
  repick(e, *r);
  r->write_shadow_inputs();
}

void set_dissolve(Entity e, bool enabled, render::Image image, glm::vec4 uv, f32 value, SpriteSource source) {
  SpriteRecord* r = need(e, "set dissolve");
  if (!r) return;
  r->write_bool(source, path(Field::dissolve_enabled), enabled);
  r->write_asset(source, path(Field::dissolve_image),
                 image ? assets::get_id_from_handle(render::kImageAssetType, image) : 0);
  write_vec4(*r, source, Field::dissolve_uv, uv);
  r->write_number(source, path(Field::dissolve_value), value);
  r->dissolve_image = image;
  repick(e, *r);
  r->write_dissolve_inputs();
}

void set_hsv(Entity e, bool enabled, f32 hue_change, f32 saturation, f32 value, bool relative, SpriteSource source) {
  SpriteRecord* r = need(e, "set hsv");
  if (!r) return;
  r->write_bool(source, path(Field::hsv_enabled), enabled);
  r->write_number(source, path(Field::hsv_hue_change), hue_change);
  r->write_number(source, path(Field::hsv_saturation), saturation);
  r->write_number(source, path(Field::hsv_value), value);
  r->write_id(source, path(Field::hsv_mode), relative ? kHsvRelative : kHsvAbsolute);
  repick(e, *r);
  r->write_hsv_inputs();
}

void set_shine(Entity e, bool enabled, glm::vec4 color, glm::vec2 direction, f32 width, f32 speed, f32 spacing,
               SpriteSource source) {
  SpriteRecord* r = need(e, "set shine");
  if (!r) return;
  r->write_bool(source, path(Field::shine_enabled), enabled);
  write_vec4(*r, source, Field::shine_color, color);
  write_vec2(*r, source, Field::shine_direction, direction);
  r->write_number(source, path(Field::shine_width), width);
  r->write_number(source, path(Field::shine_speed), speed);
  r->write_number(source, path(Field::shine_spacing), spacing);
  repick(e, *r);
  r->write_shine_inputs();
}

void set_shine_world_time(Entity e, bool on, SpriteSource source) {
  SpriteRecord* r = need(e, "set shine world time");
  if (!r) return;
  r->write_bool(source, path(Field::shine_world_time), on);
  r->write_shine_inputs();
}

void set_gradient(Entity e, const GradientSettings& g, SpriteSource source) {
  SpriteRecord* r = need(e, "set gradient");
  WorldData* w = entity_world_data(e);
  if (!r || !w) return;
  r->write_bool(source, path(Field::gradient_enabled), g.enabled);
  r->write_number(source, path(Field::gradient_deband), g.deband);
  r->write_id(source, path(Field::gradient_shape), g.shape);
  r->write_id(source, path(Field::gradient_repeat), g.repeat);
  r->write_number(source, path(Field::gradient_angle), g.angle);
  write_vec2(*r, source, Field::gradient_center, g.center);
  r->write_number(source, path(Field::gradient_scale), g.scale);
  r->write_number(source, path(Field::gradient_offset), g.offset);
  r->write_number(source, path(Field::gradient_speed), g.speed);
  r->write_bool(source, path(Field::gradient_world_time), g.world_time);
  r->gradient_curve = g.curve;
  refresh_gradient(*w, e, *r);
}

void set_color_space(Entity e, ID32 space, SpriteSource source) {
  SpriteRecord* r = need(e, "set color space");
  WorldData* w = entity_world_data(e);
  if (!r || !w) return;
  r->write_id(source, path(Field::color_space), space);
  refresh_gradient(*w, e, *r);
}

// --- getters ---------------------------------------------------------------------------------

render::Image get_image(Entity e) {
  const SpriteRecord* r = need(e, "get image");
  return r ? r->image : 0;
}
render::Material get_material(Entity e) {
  const SpriteRecord* r = need(e, "get material");
  return r ? r->material : 0;
}

namespace {
template <typename T, typename Fn>
T read(Entity e, const char* op, Fn fn) {
  const SpriteRecord* r = need(e, op);
  return r ? fn(*r) : T{};
}
}  // namespace

glm::vec2 get_size(Entity e) {
  return read<glm::vec2>(e, "get size", [](const SpriteRecord& r) { return r.read_float2(Field::size); });
}
glm::vec2 get_origin(Entity e) {
  return read<glm::vec2>(e, "get origin", [](const SpriteRecord& r) { return r.read_float2(Field::origin); });
}
glm::vec2 get_skew(Entity e) {
  return read<glm::vec2>(e, "get skew", [](const SpriteRecord& r) { return r.read_float2(Field::skew); });
}
glm::vec4 get_color(Entity e) {
  return read<glm::vec4>(e, "get color", [](const SpriteRecord& r) { return r.read_float4(Field::color); });
}
f32 get_alpha(Entity e) {
  return read<f32>(e, "get alpha", [](const SpriteRecord& r) { return r.read_float4(Field::color).w; });
}
glm::vec4 get_uv(Entity e) {
  return read<glm::vec4>(e, "get uv",
                         [](const SpriteRecord& r) { return r.icon_active ? r.icon_uv : r.read_float4(Field::uv); });
}
bool get_flip_h(Entity e) {
  return read<bool>(e, "get flip h", [](const SpriteRecord& r) { return r.read_bool(Field::flip_x); });
}
bool get_flip_v(Entity e) {
  return read<bool>(e, "get flip v", [](const SpriteRecord& r) { return r.read_bool(Field::flip_y); });
}
BillboardKind get_billboard(Entity e) {
  return read<BillboardKind>(e, "get billboard",
                             [](const SpriteRecord& r) { return billboard_kind_from_id(r.read_id(Field::billboard)); });
}
ID32 get_blend(Entity e) {
  return read<ID32>(e, "get blend", [](const SpriteRecord& r) { return r.read_id(Field::blend); });
}
ID32 get_fit(Entity e) {
  return read<ID32>(e, "get fit", [](const SpriteRecord& r) { return r.read_id(Field::fit); });
}
bool get_atlas_trimmed(Entity e) {
  return read<bool>(e, "get atlas trimmed", [](const SpriteRecord& r) {
    return render::atlas::region_is_trimmed(r.read_id(Field::atlas_region));
  });
}
bool get_auto_size(Entity e) {
  return read<bool>(e, "get auto size", [](const SpriteRecord& r) { return r.read_bool(Field::auto_size); });
}
ID32 get_color_space(Entity e) {
  return read<ID32>(e, "get color space", [](const SpriteRecord& r) { return r.read_id(Field::color_space); });
}

}  // namespace vorn::world::sprite
