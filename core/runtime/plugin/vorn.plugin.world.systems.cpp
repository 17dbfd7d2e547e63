// The plugin tables of the world systems but meshes: "world_nav" and "world_volume" (over the
// plain entry points of vorn.world.nav.plugin.h), "world_shape", "world_skeleton", "world_skin",
// "world_tags", "world_vfx", "world_sprite" (flags as the change's source), "world_text"
// (bounded texts, runs over characters start to end) and "world_tiles" (precondition failures
// answered as false). Vectors cross as the C records, lists through output ranges; the systems
// answer false, 0 or nothing for dead entities and entities without their modifier.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/world/mesh/vorn.world.nav.plugin.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.h"
#include "core/runtime/world/mesh/vorn.world.skin.h"
#include "core/runtime/world/vfx/vorn.world.vfx.system.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.shape.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.tags.h"
#include "core/runtime/world/vorn.world.text.h"

namespace vorn::plugin {

namespace {

namespace wo = vorn::world;

static_assert(core::id32("world_nav") == VN_WORLD_NAV_ID && core::id32("world_shape") == VN_WORLD_SHAPE_ID &&
              core::id32("world_skeleton") == VN_WORLD_SKELETON_ID && core::id32("world_skin") == VN_WORLD_SKIN_ID &&
              core::id32("world_tags") == VN_WORLD_TAGS_ID && core::id32("world_vfx") == VN_WORLD_VFX_ID &&
              core::id32("world_volume") == VN_WORLD_VOLUME_ID && core::id32("world_sprite") == VN_WORLD_SPRITE_ID &&
              core::id32("world_text") == VN_WORLD_TEXT_ID && core::id32("world_tiles") == VN_WORLD_TILES_ID);
static_assert(sizeof(vnFloat3) == 3 * sizeof(f32) && offsetof(vnFloat3, z) == 2 * sizeof(f32));

const f32* xyz(const vnFloat3& v) { return &v.x; }

// The capacity form asked again with room when the path is longer.
bool nav_path(vnEntity e, vnFloat3 start, vnFloat3 end, vnFloat3 extents, vnRange* points) {
  vn::Array<vnFloat3> path = temp_array<vnFloat3>();
  vn::array::resize(path, 64);
  i32 n = world_nav_get_path(e, xyz(start), xyz(end), xyz(extents), &path.items[0].x, (i32)path.count);
  if (n > (i32)path.count) {
    vn::array::resize(path, (u64)n);
    n = world_nav_get_path(e, xyz(start), xyz(end), xyz(extents), &path.items[0].x, (i32)path.count);
  }
  if (n < 0) return false;
  vn::array::resize(path, (u64)n < path.count ? (u64)n : path.count);
  append_out(points, path, "world_nav_get_path");
  return true;
}

// A sprite setter's flags: the change's source, anything but 2 and 3 read as a plugin change.
wo::sprite::SpriteSource sprite_source(u32 flags) {
  using wo::sprite::SpriteSource;
  return flags == 2 ? SpriteSource::attach : flags == 3 ? SpriteSource::block : SpriteSource::api;
}

wo::BillboardKind billboard_in(u32 kind) { return kind <= 3 ? (wo::BillboardKind)kind : wo::BillboardKind::none; }

// A text run over the characters start to end (both included; a negative end runs to the end),
// as the script's Text.set_attr reads it.
template <typename V, void (*Set)(wo::Entity, i32, i32, ID32, V)>
void text_attr(vnEntity e, int32_t start, int32_t end, vnID32 name, V value) {
  i32 at = 0, length = 0;
  script::render::text_run(start, end, &at, &length);
  Set(e, at, length, name, value);
}

// At most kMaxArgs ids of a range; false (one line) for another element size.
bool text_args(const vnRange* in, ID32 (&ids)[wo::text::kMaxArgs], i32* count) {
  *count = 0;
  if (!in || in->count == 0) return true;
  if (in->element_size != sizeof(ID32) || !in->data) {
    spdlog::error("vorn / plugin / world_text_set_loc_with_args: input element_size {} where 4 is expected, nothing done\n",
                  in->element_size);
    return false;
  }
  *count = (i32)(in->count < wo::text::kMaxArgs ? in->count : wo::text::kMaxArgs);
  memcpy(ids, in->data, (size_t)*count * sizeof(ID32));
  return true;
}

// Outline and shadow: on exactly when the size is not 0, as the script class sets them.
template <void (*Set)(wo::Entity, bool, f32, f32, const glm::vec4&, const glm::vec2&)>
void text_effect(vnEntity e, float size, float softness, vnFloat4 color, vnFloat2 offset) {
  Set(e, size != 0.0f, size, softness, v4(color), v2(offset));
}

// A tile-map operation that answers whether no precondition failed (each failure logged its line).
template <typename Op>
bool tiles_ok(Op op) {
  wo::tiles::take_failure();
  op();
  return wo::tiles::take_failure() == nullptr;
}

}  // namespace

const vnWorldNavTable* world_nav_table(u32 version) {
  static const vnWorldNavTable table = {
      [](vnWorld w) { world_nav_init_world(w); },
      [](vnEntity e) { world_nav_create(e); },
      [](vnEntity e) { world_nav_destroy(e); },
      [](vnEntity e) { return world_nav_has(e); },
      [](vnEntity e, vnHandle32 mesh) { world_nav_build_tiled(e, mesh); },
      [](vnEntity e) -> vnHandle32 { return world_nav_get_mesh(e); },
      [](vnEntity e, vnFloat3 from, vnFloat3 to, vnFloat3 extents, vnFloat3* hit) {
        return hit && world_nav_raycast(e, xyz(from), xyz(to), xyz(extents), &hit->x);
      },
      [](vnEntity e, vnFloat3 point, vnFloat3 extents, vnFloat3* nearest) {
        return nearest && world_nav_nearest_point(e, xyz(point), xyz(extents), &nearest->x);
      },
      nav_path,
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldShapeTable* world_shape_table(u32 version) {
  static const vnWorldShapeTable table = {
      [](vnEntity e) { wo::shape::rebuild(e); },
      [](vnEntity e, vnFloat4x4 m) {
        glm::mat4 world;
        memcpy((void*)&world, m.m, sizeof world);
        wo::shape::set_world(e, world);
      },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldSkeletonTable* world_skeleton_table(u32 version) {
  namespace sk = wo::skeleton;
  static const vnWorldSkeletonTable table = {
      [] { sk::init(); },
      [](vnEntity e) { sk::create(e); },
      [](vnEntity e) { sk::destroy(e); },
      [](vnEntity e) { return sk::has(e); },
      [](vnEntity e) { sk::draw(e); },
      [](vnEntity e) { sk::reset(e); },
      [](vnEntity e, vnHandle32 s) { sk::set_skeleton(e, s); },
      [](vnEntity e, vnHandle32 c) { sk::set_constraints(e, c); },
      [](vnEntity e, bool on) { sk::set_draw(e, on); },
      [](vnEntity e, vnHandle32 pose) { sk::set_pose(e, pose); },
      [](vnEntity e) -> vnHandle32 { return sk::get_skeleton(e); },
      [](vnEntity e) -> vnHandle32 { return sk::get_skeleton_or_none(e); },
      [](vnEntity e) -> vnHandle32 { return sk::get_pose(e); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldSkinTable* world_skin_table(u32 version) {
  namespace sn = wo::skin;
  static const vnWorldSkinTable table = {
      [](vnWorld w) {
        if (wo::WorldData* data = wo::get_data(w)) sn::init_world(*data);
      },
      [](vnEntity e) { sn::create(e); },
      [](vnEntity e) { sn::destroy(e); },
      [](vnEntity e) { return sn::has(e); },
      [](vnEntity e, uint32_t v) { sn::set_value(e, v); },
      [](vnEntity e, vnHandle32 skin) { sn::set_skin(e, skin); },
      [](vnEntity e) { sn::tick(e); },
      [](vnEntity e) { return sn::get_value(e); },
      [](vnEntity e) -> vnHandle32 { return sn::get_skin(e); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldTagsTable* world_tags_table(u32 version) {
  namespace tg = wo::tags;
  static const vnWorldTagsTable table = {
      [](vnEntity e) { tg::create(e); },
      [](vnEntity e) { tg::destroy(e); },
      [](vnEntity e, vnID32 tag) { tg::add(e, tag); },
      [](vnEntity e, vnID32 tag) { tg::remove(e, tag); },
      [](vnEntity e) { tg::clear(e); },
      [](vnWorld w, vnID32 tag, vnRange* out) {
        collect<wo::Entity>(out, "world_tags_list_tagged", [&](vn::Array<wo::Entity>& found) { tg::list(w, tag, found); });
      },
      [](vnEntity e, vnRange* out) {
        collect<ID32>(out, "world_tags_list", [&](vn::Array<ID32>& found) { tg::list(wo::Entity(e), found); });
      },
      [](vnEntity e) { return tg::has(e); },
      [](vnEntity e, vnID32 tag) { return tg::has_tag(e, tag); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldVfxTable* world_vfx_table(u32 version) {
  namespace fx = wo::vfx;
  static const vnWorldVfxTable table = {
      [] { fx::init(); },
      [](vnEntity e) { fx::destroy(e); },
      [](vnEntity e) { return fx::has(e); },
      [](vnEntity e, uint32_t v) { fx::set_user_value(e, (i32)v); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldVolumeTable* world_volume_table(u32 version) {
  static const vnWorldVolumeTable table = {
      [](vnEntity e) { return world_volume_has(e); },
      []() -> vnID32 { return world_volume_type_id(); },
      [](vnEntity e, vnFloat3 p) { return world_volume_distance_to(e, xyz(p)); },
      [](vnEntity e, vnFloat3 p) { return world_volume_weight_at(e, xyz(p)); },
      [](vnEntity e, vnID32 tag, vnFloat3 p, float dt) { return world_volume_weight_tagged(e, tag, xyz(p), dt); },
      [](vnEntity e) { world_volume_forget_tags(e); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldSpriteTable* world_sprite_table(u32 version) {
  namespace sp = wo::sprite;
  static const vnWorldSpriteTable table = {
      [](vnEntity e, vnHandle32 image) { sp::create(e, image); },
      [](vnEntity e, vnHandle32 image, float w, float h) { sp::create_sized(e, image, w, h); },
      [](vnEntity e, vnHandle32 material) { sp::create_with(e, material); },
      [](vnEntity e, vnHandle32 material, float w, float h) { sp::create_with_sized(e, material, w, h); },
      [](vnEntity e) { sp::destroy(e); },
      [](vnEntity e) { return sp::has(e); },
      [](vnEntity e, vnHandle32 atlas, vnID32 image_id, uint32_t f) { sp::set_atlas(e, atlas, image_id, sprite_source(f)); },
      [](vnEntity e, bool on, uint32_t f) { sp::set_flip_h(e, on, sprite_source(f)); },
      [](vnEntity e) { return sp::get_flip_h(e); },
      [](vnEntity e, bool on, uint32_t f) { sp::set_flip_v(e, on, sprite_source(f)); },
      [](vnEntity e) { return sp::get_flip_v(e); },
      [](vnEntity e, vnHandle32 image, uint32_t f, bool explicit_size) { sp::set_image(e, image, sprite_source(f), explicit_size); },
      [](vnEntity e) -> vnHandle32 { return sp::get_image(e); },
      [](vnEntity e, vnHandle32 material, uint32_t f) { sp::set_material(e, material, sprite_source(f)); },
      [](vnEntity e) -> vnHandle32 { return sp::get_material(e); },
      [](vnEntity e, vnID32 shape, uint32_t f) { sp::set_shape(e, shape, sprite_source(f)); },
      [](vnEntity e, uint32_t slice, uint32_t f) { sp::set_slice(e, slice, sprite_source(f)); },
      [](vnEntity e) -> vnHandle32 { return sp::get_geometry(e); },
      [](vnEntity e, vnHandle32 geometry) { sp::set_geometry(e, geometry); },
      [](vnEntity e, bool on, vnFloat4 color, float thickness, uint32_t f) {
        sp::set_outline(e, on, v4(color), thickness, sprite_source(f));
      },
      [](vnEntity e, bool on, vnFloat2 offset, vnFloat4 color, float softness, uint32_t f) {
        sp::set_shadow(e, on, v2(offset), v4(color), softness, sprite_source(f));
      },
      [](vnEntity e, bool on, vnHandle32 image, vnFloat4 uv, float value, uint32_t f) {
        sp::set_dissolve(e, on, image, v4(uv), value, sprite_source(f));
      },
      [](vnEntity e, bool on, vnFloat4 color, vnFloat2 direction, float width, float speed, float spacing, uint32_t f) {
        sp::set_shine(e, on, v4(color), v2(direction), width, speed, spacing, sprite_source(f));
      },
      [](vnEntity e, bool on, float hue, float saturation, float value, vnID32 mode, uint32_t f) {
        sp::set_hsv(e, on, hue, saturation, value, mode == sp::kHsvRelative, sprite_source(f));
      },
      [](vnEntity e, uint32_t input, uint32_t f) { sp::set_material_input(e, input, sprite_source(f)); },
      [](vnEntity e, bool on, uint32_t f) { sp::set_auto_size(e, on, sprite_source(f)); },
      [](vnEntity e) { return sp::get_auto_size(e); },
      [](vnEntity e, uint32_t kind, vnFloat3 lock, uint32_t f) { sp::set_billboard(e, billboard_in(kind), v3(lock), sprite_source(f)); },
      [](vnEntity e) { return (uint32_t)sp::get_billboard(e); },
      [](vnEntity e, bool on, uint32_t f) { sp::set_pixelated(e, on, sprite_source(f)); },
      [](vnEntity e, float alpha, uint32_t f) { sp::set_alpha(e, alpha, sprite_source(f)); },
      [](vnEntity e) { return sp::get_alpha(e); },
      [](vnEntity e, vnFloat4 color, uint32_t f) { sp::set_color(e, v4(color), sprite_source(f)); },
      [](vnEntity e) { return f4(sp::get_color(e)); },
      [](vnEntity e, vnFloat4 uv, uint32_t f) { sp::set_uv(e, v4(uv), sprite_source(f)); },
      [](vnEntity e) { return f4(sp::get_uv(e)); },
      [](vnEntity e, vnFloat2 origin, uint32_t f) { sp::set_origin(e, v2(origin), sprite_source(f)); },
      [](vnEntity e) { return f2(sp::get_origin(e)); },
      [](vnEntity e, vnFloat2 skew, uint32_t f) { sp::set_skew(e, v2(skew), sprite_source(f)); },
      [](vnEntity e) { return f2(sp::get_skew(e)); },
      [](vnEntity e, float width, uint32_t f) { sp::set_width(e, width, sprite_source(f)); },
      [](vnEntity e, float height, uint32_t f) { sp::set_height(e, height, sprite_source(f)); },
      [](vnEntity e, vnFloat2 size, uint32_t f) { sp::set_size(e, v2(size), sprite_source(f)); },
      [](vnEntity e) { return f2(sp::get_size(e)); },
      [](vnEntity e, vnFloat4x4 world) { sp::set_world(e, same_bytes<render::float4x4>(world)); },
      [](vnEntity e, vnFloat2 point) { return sp::contains(e, v2(point)); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldTextTable* world_text_table(u32 version) {
  namespace tx = wo::text;
  using render::TextAlign;
  using script::render::text_align;
  static const vnWorldTextTable table = {
      [](vnWorld w, double dt) { tx::tick(w, dt); },
      [](vnEntity e, vnHandle32 material, float size, vnHandle32 font, vnFloat4 color) {
        tx::create(e, material, size, font, v4(color));
      },
      [](vnEntity e) { tx::destroy(e); },
      [](vnEntity e) { return tx::has(e); },
      [](vnEntity e, vnFloat4x4 world) { tx::set_world(e, m4(world)); },
      [](vnEntity e, int32_t* length) {
        i32 n = length ? *length : 0;
        const char* text = tx::get_text_buffer(e, &n);
        if (length) *length = n;
        return text;
      },
      [](vnEntity e, vnHandle32 material) { tx::set_material(e, material); },
      [](vnEntity e) -> vnHandle32 { return tx::get_material(e); },
      [](vnEntity e, bool own) { tx::set_own_material(e, own); },
      [](vnEntity e, float size) { tx::set_size(e, size); },
      [](vnEntity e) { return (float)tx::get_size(e); },
      [](vnEntity e, vnHandle32 style) { tx::set_style(e, style); },
      [](vnEntity e) -> vnHandle32 { return tx::get_style(e); },
      [](vnEntity e, int32_t count) { tx::set_max_visible(e, count); },
      [](vnEntity e) { return tx::get_max_visible(e); },
      [](vnEntity e, float rate) { tx::set_max_visible_rate(e, rate); },
      [](vnEntity e) { return tx::get_max_visible_rate(e); },
      [](vnEntity e, vnHandle32 font) { tx::set_font(e, font); },
      [](vnEntity e) -> vnHandle32 { return tx::get_font(e); },
      [](vnEntity e, vnFloat4 color) { tx::set_color(e, v4(color)); },
      [](vnEntity e) { return f4(tx::get_color(e)); },
      [](vnEntity e, const char* text, int32_t length) { tx::set_text_buffer(e, text, text ? length : 0); },
      [](vnEntity e, vnID32 key, vnID32 table) { tx::set_loc(e, key, table); },
      [](vnEntity e, vnID32 key, vnID32 table, const vnRange* args) {
        ID32 ids[tx::kMaxArgs] = {};
        i32 n = 0;
        if (text_args(args, ids, &n)) tx::set_loc_with_args(e, key, table, ids, n);
      },
      [](vnEntity e, uint32_t h, uint32_t v) {
        tx::set_align(e, text_align((i32)h, TextAlign::left), text_align((i32)v, TextAlign::bottom));
      },
      [](vnEntity e, uint32_t h) { tx::set_align_horizontal(e, text_align((i32)h, TextAlign::left)); },
      [](vnEntity e) { return (uint32_t)tx::get_align(e); },
      [](vnEntity e, uint32_t v) { tx::set_align_vertical(e, text_align((i32)v, TextAlign::bottom)); },
      [](vnEntity e) { return tx::has(e) ? (uint32_t)tx::get_align_vertical(e) : (uint32_t)TextAlign::bottom; },
      [](vnEntity e, vnFloat4 bounds) { tx::set_bounds(e, v4(bounds)); },
      [](vnEntity e) { return f4(tx::get_bounds(e)); },
      [](vnEntity e) -> vnHandle32 { return tx::get_render_text(e); },
      [](vnEntity e) -> vnHandle32 { return tx::get_geometry(e); },
      [](vnEntity e, int32_t start, int32_t end) {
        const i32 count = end < 0 ? -1 : (i32)std::clamp<i64>((i64)end - start + 1, 0, INT32_MAX);
        return f4(tx::get_extents(e, start, count));
      },
      [](vnEntity e, vnFloat2 point) { return tx::has(e) && tx::contains(e, v2(point)); },
      [](vnEntity e, int32_t start, int32_t end, vnID32 name, uint64_t value) {
        text_attr<u32, tx::set_attr_handle>(e, start, end, name, (u32)value);
      },
      [](vnEntity e, int32_t start, int32_t end, vnID32 name, int64_t value) {
        text_attr<u64, tx::set_attr_handle64>(e, start, end, name, (u64)value);
      },
      text_attr<double, tx::set_attr_float>,
      [](vnEntity e, int32_t start, int32_t end, vnID32 name, vnFloat4 value) {
        text_attr<const glm::vec4&, tx::set_attr_float4>(e, start, end, name, v4(value));
      },
      [](vnEntity e, int32_t start, int32_t end, vnID32 name, vnFloat2 value) {
        text_attr<const glm::vec2&, tx::set_attr_float2>(e, start, end, name, v2(value));
      },
      text_attr<vnID32, tx::set_attr_string>,
      [](vnEntity e) { tx::attr_clear(e); },
      text_effect<tx::set_outline>,
      text_effect<tx::set_shadow>,
      [](vnEntity e) { tx::commit(e); },
  };
  return version == 0 ? &table : nullptr;
}

const vnWorldTilesTable* world_tiles_table(u32 version) {
  namespace tl = wo::tiles;
  static const vnWorldTilesTable table = {
      [](vnWorld w) -> vnHandle32 {
        wo::WorldData* data = wo::get_data(w);
        if (!data) return 0;
        tl::init_world(*data);
        return tl::storage(*data)->listener;
      },
      [](vnEntity e, vnFloat2 grid) { tl::create_with_grid(e, v2(grid)); },
      [](vnEntity e, vnHandle32 asset) { return tiles_ok([&] { tl::create_from_asset(e, asset); }) && tl::has(e); },
      [](vnEntity e) { tl::destroy(e); },
      [](vnEntity e) { return tl::has(e); },
      [](vnEntity e) -> vnHandle32 { return tl::map_get_handle(e); },
      [](vnEntity e, vnHandle32 asset) { return tiles_ok([&] { tl::set_asset(e, asset); }); },
      [](vnEntity e, vnFloat2 grid) { tl::set_grid_size(e, v2(grid)); },
      [](vnEntity e) { return f2(tl::get_grid_size(e)); },
      [](vnEntity e) { tl::commit(e); },
      [](vnEntity e) { tl::clear(e); },
      [](vnEntity e, uint64_t, vnID32 visual) { return tiles_ok([&] { tl::undefine_visual(e, 0, visual); }); },
      [](vnEntity e, vnID32 source, vnHandle32 material) { tl::define_source(e, source, material); },
      [](vnEntity e, vnID32 source) { return tiles_ok([&] { tl::undefine_source(e, source); }); },
      [](vnEntity e, vnID32 source) { return tl::has_source(e, source); },
      [](vnEntity e, vnID32 visual) { return tl::has_visual(e, visual); },
      [](vnEntity e, vnFloat4x4 world) { tl::set_world_matrix(e, same_bytes<render::float4x4>(world)); },
      [](vnEntity e) -> vnID32 { return tl::get_asset_id(e); },
      [](vnEntity e, vnID32 asset) { tl::set_asset_id(e, asset); },
      [](vnEntity e, int32_t x, int32_t y, float depth, vnID32 visual) -> vnHandle32 { return tl::tile_create(e, x, y, depth, visual); },
      [](vnEntity e, vnHandle32 tile) { tl::tile_destroy(e, tile); },
      [](vnEntity e, int32_t x, int32_t y, float depth) { tl::tile_destroy_at(e, x, y, depth); },
      [](vnEntity e, vnHandle32 tile, vnID32 tag) { tl::tile_add_tag(e, tile, tag); },
      [](vnEntity e, vnHandle32 tile, vnID32 tag) { tl::tile_remove_tag(e, tile, tag); },
      [](vnEntity e, vnHandle32 tile, vnID32 tag) { return tl::tile_has_tag(e, tile, tag); },
      [](vnEntity e, vnHandle32 tile, vnRange* out) {
        collect<u32>(out, "world_tiles_get_tags", [&](vn::Array<u32>& found) { tl::tile_copy_tags(e, tile, found); });
      },
      [](vnEntity e, vnHandle32 tile) { tl::tile_clear_tags(e, tile); },
      [](vnEntity e, int32_t x, int32_t y, float depth) { return tl::tile_exists_at(e, x, y, depth); },
      [](vnEntity e, int32_t x, int32_t y, float depth) -> vnHandle32 { return tl::tile_get_at(e, x, y, depth); },
      [](vnEntity e, vnRange* out) {
        collect<u32>(out, "world_tiles_get_all", [&](vn::Array<u32>& found) { tl::tile_get_all(e, found); });
      },
      [](vnEntity e, int32_t x, int32_t y, vnRange* out) {
        collect<u32>(out, "world_tiles_get_all_at", [&](vn::Array<u32>& found) { tl::tile_get_all_at(e, x, y, found); });
      },
      [](vnEntity e, float depth, vnRange* out) {
        collect<u32>(out, "world_tiles_get_all_at_depth", [&](vn::Array<u32>& found) { tl::tile_get_all_at_depth(e, depth, found); });
      },
      [](vnEntity e, vnID32 tag, vnRange* out) {
        collect<u32>(out, "world_tiles_get_all_with_tag", [&](vn::Array<u32>& found) { tl::tile_get_all_with_tag(e, tag, found); });
      },
      [](vnEntity e, vnID32 visual, vnRange* out) {
        collect<u32>(out, "world_tiles_get_all_with_visual",
                  [&](vn::Array<u32>& found) { tl::tile_get_all_with_visual(e, visual, found); });
      },
      [](vnEntity e, vnHandle32 tile, vnID32 key, bool v) { tl::tile_set_value_bool(e, tile, key, v); },
      [](vnEntity e, vnHandle32 tile, vnID32 key, double v) { tl::tile_set_value_number(e, tile, key, v); },
      [](vnEntity e, vnHandle32 tile, vnID32 key, const char* text, int32_t length) {
        const bool some = text && length > 0;
        tl::tile_set_value_string(e, tile, key, some ? text : "", some ? (u32)length : 0);
      },
      [](vnEntity e, vnHandle32 tile, vnID32 key, uint64_t v) { tl::tile_set_value_u64(e, tile, key, v); },
      [](vnEntity e, vnHandle32 tile, vnID32 key, vnFloat3 v) { tl::tile_set_value_float3(e, tile, key, v3(v)); },
      [](vnEntity e, vnHandle32 tile, vnID32 key, vnFloat4 v) { tl::tile_set_value_float4(e, tile, key, v4(v)); },
      [](vnEntity e, vnHandle32 tile, vnID32 key, bool fallback) { return tl::tile_get_value_bool(e, tile, key, fallback); },
      [](vnEntity e, vnHandle32 tile, vnID32 key, double fallback) { return tl::tile_get_value_number(e, tile, key, fallback); },
      [](vnEntity e, vnHandle32 tile, vnID32 key, const char* fallback, int32_t* length) {
        u32 n = 0;
        const char* text = tl::tile_get_value_string(e, tile, key, fallback, &n);
        if (text != fallback && length) *length = (int32_t)n;
        return text;
      },
      [](vnEntity e, vnHandle32 tile, vnID32 key, uint64_t fallback) { return tl::tile_get_value_u64(e, tile, key, fallback); },
      [](vnEntity e, vnHandle32 tile, vnID32 key, vnFloat3 fallback) {
        return f3(tl::tile_get_value_float3(e, tile, key, v3(fallback)));
      },
      [](vnEntity e, vnHandle32 tile, vnID32 key, vnFloat4 fallback) {
        return f4(tl::tile_get_value_float4(e, tile, key, v4(fallback)));
      },
      [](vnEntity e, vnHandle32 tile, uint32_t coord) { tl::tile_set_coord(e, tile, coord); },
      [](vnEntity e, vnHandle32 tile, int32_t x) { tl::tile_set_coord_x(e, tile, (i16)x); },
      [](vnEntity e, vnHandle32 tile, int32_t y) { tl::tile_set_coord_y(e, tile, (i16)y); },
      [](vnEntity e, vnHandle32 tile, float depth) { tl::tile_set_depth(e, tile, depth); },
      [](vnEntity e, vnHandle32 tile, vnFloat2 offset) { tl::tile_set_offset(e, tile, v2(offset)); },
      [](vnEntity e, vnHandle32 tile, float x) { tl::tile_set_offset_x(e, tile, x); },
      [](vnEntity e, vnHandle32 tile, float y) { tl::tile_set_offset_y(e, tile, y); },
      [](vnEntity e, vnHandle32 tile) { tl::tile_reset_size(e, tile); },
      [](vnEntity e, vnHandle32 tile, vnFloat2 size) { tl::tile_set_size(e, tile, v2(size)); },
      [](vnEntity e, vnHandle32 tile, float x) { tl::tile_set_size_x(e, tile, x); },
      [](vnEntity e, vnHandle32 tile, float y) { tl::tile_set_size_y(e, tile, y); },
      [](vnEntity e, vnHandle32 tile, bool x, bool y) { tl::tile_set_flip(e, tile, x, y); },
      [](vnEntity e, vnHandle32 tile, bool x) { tl::tile_set_flip_x(e, tile, x); },
      [](vnEntity e, vnHandle32 tile, bool y) { tl::tile_set_flip_y(e, tile, y); },
      [](vnEntity e, vnHandle32 tile, vnID32 visual) { tl::tile_set_visual(e, tile, visual); },
      [](vnEntity e, vnHandle32 tile, float angle) { tl::tile_set_angle(e, tile, angle); },
      [](vnEntity e, vnHandle32 tile, vnFloat4 color) { tl::tile_set_color(e, tile, v4(color)); },
      [](vnEntity e, vnHandle32 tile) { return (int32_t)tl::tile_get_coord_x(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return (int32_t)tl::tile_get_coord_y(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return tl::tile_get_depth(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return tl::tile_get_offset_x(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return tl::tile_get_offset_y(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return tl::tile_get_size_x(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return tl::tile_get_size_y(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return tl::tile_get_flip_x(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return tl::tile_get_flip_y(e, tile); },
      [](vnEntity e, vnHandle32 tile) -> vnID32 { return tl::tile_get_visual(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return tl::tile_get_angle(e, tile); },
      [](vnEntity e, vnHandle32 tile) { return f4(tl::tile_get_color(e, tile)); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
