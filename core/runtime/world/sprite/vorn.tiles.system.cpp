// Tiles assets and the modifier's life: building a tilemap from a tiles asset and its tile
// visual assets (sources with their materials and images, visuals, tiles), the pre, detach
// and changed hooks, the per-world listener that rebuilds tilemaps at the end of the frame
// when their asset's data change in an "edit" world, and the system's registration. Asset rows
// are outside input: an asset over a cap is refused whole, a tile with a non-finite number
// alone.

#include <cmath>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::tiles {

namespace {

namespace rows = render::rows;
using FT = blocks::BlockFieldType;

constexpr ID32 kTilesField = core::id32("tiles");
constexpr ID32 kSpriteBasis = core::id32("vorn: material_basis/sprite");
constexpr ID32 kPixelatedInput = core::id32("sprite.pixelated");
constexpr const char* kLogoImage = "vorn: image/logo.sprite";

const char kBlockText[] =
    "block = {\n"
    "  fields = [ { name = \"tiles\" type = \"asset\" } ]\n"
    "}\n";

ID32 key(const char* text) { return core::id32(text); }

ID32 id_value(const blocks::BlockFieldValue& v) {
  if (v.type == FT::asset) return v.as.asset.asset;
  return rows::row_id_value(v);
}

ID32 row_id(const assets::AssetView& v, const char* field, ID32 def) {
  const blocks::BlockFieldValue value = rows::row_value(v, key(field));
  return value.type == FT::invalid ? def : id_value(value);
}

glm::vec2 row_vec2(const assets::AssetView& v, const char* field, glm::vec2 def) {
  const blocks::BlockFieldValue value = rows::row_value(v, key(field));
  if (value.type == FT::f32vec2 || value.type == FT::float2) return value.as.f32vec2;
  if (value.type == FT::f64vec2) return glm::vec2(value.as.f64vec2);
  return def;
}

bool finite(glm::vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// A visual id of 0 reads as the default visual id (0 names no visual).
ID32 visual_id_of(ID32 id) { return id ? id : kDefaultVisualId; }

struct VisualAssetRef {
  ID32 local_id;
  ID32 asset;
};

assets::AssetView asset_row(ID32 type, ID32 asset) {
  const blocks::BlockStruct block = assets::initialized() ? assets::get_block(type) : blocks::BlockStruct(0);
  if (!blocks::valid_block(block)) return {};
  return assets::AssetView(block, blocks::get_instance(block, asset));
}

// Counts what the asset would build; false (with one line) when a cap is passed.
bool within_caps(const assets::AssetView& row, u32 asset) {
  const u64 tiles = (u64)rows::row_count(row, key("tiles"));
  const u64 refs = (u64)rows::row_count(row, key("visuals"));
  u64 sources = 0, visuals = 0;
  if (refs <= kMaxAssetVisualAssets)
    for (u64 i = 0; i < refs; ++i) {
      const assets::AssetView ref = row.object(key("visuals"), (u32)i);
      const assets::AssetView vrow = asset_row(kVisualAsset, row_id(ref, "asset", 0));
      sources += (u64)rows::row_count(vrow, key("sources"));
      visuals += (u64)rows::row_count(vrow, key("visuals"));
    }
  if (tiles <= kMaxAssetTiles && refs <= kMaxAssetVisualAssets && sources <= kMaxAssetSources &&
      visuals <= kMaxAssetVisuals)
    return true;
  spdlog::error(
      "vorn / world / tiles / tiles asset `{}` refused: {} tiles, {} visual assets, {} sources, {} visuals "
      "(caps {}, {}, {}, {})\n",
      strings::text_or(asset, ""), tiles, refs, sources, visuals, kMaxAssetTiles, kMaxAssetVisualAssets, kMaxAssetSources,
      kMaxAssetVisuals);
  return false;
}

void add_source(Entity e, Tilemap& m, const assets::AssetView& s) {
  const ID32 id = row_id(s, "id", key("source"));
  if (vn::hash::has(m.sources, id)) {
    spdlog::error(
        "vorn / world / tiles / tilemap has multiple local sources with the same id! This won't render correctly! {}\n",
        strings::text_or(id, ""));
    return;
  }
  const bool pixelated = rows::row_bool(s, key("pixelated"), false);
  const ID32 material_id = row_id(s, "material", 0);
  const ID32 input = row_id(s, "material_input", key("sprite.image"));
  const ID32 image_id = row_id(s, "image", key(kLogoImage));
  render::Material material = material_id ? assets::get::material(material_id) : 0;
  if (!render::material::valid(material)) {
    material = 0;
    if (render::current()) render::material::create(material, kSpriteBasis, 0);
    if (material) vn::array::push(m.owned_materials, material);
  }
  if (material) {
    render::Image image = assets::get::image(image_id);
    if (!image || !render::image::valid(image)) image = assets::get::image(strings::add(kLogoImage));
    render::material::set_input_image(material, input, image);
    if (render::MaterialInput* in = render::material::find_input(material, kPixelatedInput)) {
      const u32 flag = pixelated ? 1u : 0u;
      if (in->element_size == sizeof flag)
        render::material_input_write(*in, &flag);
      else
        spdlog::error("vorn / world / tiles / pixelated input not written: input->element_size == sizeof(T)\n");
    }
  }
  define_source(e, id, material);
  if (!take_failure()) spdlog::info("   - adding source `{}`\n", strings::text_or(id, ""));
}

void add_visual(Entity e, ID32 local_id, ID32 visual_asset, const assets::AssetView& v) {
  const ID32 full = full_visual_id(local_id, visual_id_of(row_id(v, "id", 0)));
  spdlog::info("   - adding visual `{}` from visual asset `{}`\n", strings::text_or(full, ""), visual_asset);
  const ID32 source = row_id(v, "local_source", 0);
  const glm::vec4 uv = rows::row_vec4(v, key("uv"), glm::vec4(0, 0, 1, 1));
  const glm::vec2 size = row_vec2(v, "size", kDefaultGrid);
  runtime::EventData props(vn::scratch_allocator());
  props.set(kPropUv, kFloat4, &uv, 16);
  props.set(kPropSize, kFloat2, &size, 8);
  define_visual(e, source, full, props);
  take_failure();
}

void add_tile(Entity e, const vn::Array<VisualAssetRef>& refs, const assets::AssetView& t, u64 index) {
  const f64 depth = rows::row_num(t, key("depth"), 0.0);
  const glm::vec2 coord = row_vec2(t, "coord", {0, 0});
  const glm::vec2 offset = row_vec2(t, "offset", {0, 0});
  const glm::vec2 size = row_vec2(t, "size", kDefaultGrid);
  const f64 angle = rows::row_num(t, key("angle"), 0.0);
  const glm::vec4 color = rows::row_vec4(t, key("color"), glm::vec4(1));
  constexpr f64 kCoordLimit = 2147483647.0;
  if (!std::isfinite(depth) || !finite(coord) || !finite(offset) || !finite(size) || !std::isfinite(angle) ||
      std::fabs(coord.x) > kCoordLimit || std::fabs(coord.y) > kCoordLimit) {
    spdlog::error("vorn / world / tiles / tile {} refused: a coordinate, depth, offset, size or angle is not finite\n",
                  index);
    return;
  }
  const assets::AssetView vis = t.object(key("visual"), 0);
  const ID32 visual_id = visual_id_of(row_id(vis, "visual_id", 0));
  const ID32 local_id = row_id(vis, "local_id", key("visual"));
  bool found = false;
  for (const VisualAssetRef& r : refs) found = found || r.local_id == local_id;
  if (!found) {
    spdlog::error(
        "vorn / modifier / tiles / failed to find visual for tile with local id `{}` and visual id `{}`, skipping!\n",
        strings::text_or(local_id, ""), strings::text_or(visual_id, ""));
    return;
  }
  const u32 tile = tile_create(e, (i32)std::trunc(coord.x), (i32)std::trunc(coord.y), (f32)depth,
                               full_visual_id(local_id, visual_id));
  if (!tile) return;
  for (i32 i = 0, n = rows::row_count(t, key("tags")); i < n; ++i)
    tile_add_tag(e, tile, id_value(rows::row_value(t, key("tags"), i)));
  tile_set_angle(e, tile, (f32)angle);
  tile_set_flip(e, tile, rows::row_bool(t, key("flip_h"), false), rows::row_bool(t, key("flip_v"), false));
  tile_set_offset(e, tile, offset);
  tile_set_size(e, tile, size);
  tile_set_color(e, tile, color);
  take_failure();
}

}  // namespace

ID32 full_visual_id(ID32 local_id, ID32 visual_id) {
  std::string text = strings::text_or(local_id, "");
  text += " > ";
  text += strings::text_or(visual_id, "");
  return strings::initialized() ? strings::add(text.c_str()) : core::hash_32(text.c_str(), text.size());
}

void load_asset(WorldData& w, Entity e, u32 asset) {
  const assets::AssetView row = asset_row(kTilesAsset, asset);
  if (row.valid && !within_caps(row, asset)) {
    Tilemap* m = create_tilemap(w, e, kDefaultGrid);
    m->asset = asset;
    return;
  }
  glm::vec2 grid = row.valid ? row_vec2(row, "grid", kDefaultGrid) : kDefaultGrid;
  if (!finite(grid)) {
    spdlog::error("vorn / world / tiles / tiles asset `{}` has a grid that is not finite, using 32 x 32\n",
                  strings::text_or(asset, ""));
    grid = kDefaultGrid;
  }
  create_tilemap(w, e, grid);
  set_asset_id(e, asset);
  vn::Array<VisualAssetRef> refs(vn::scratch_allocator());
  for (i32 i = 0, n = rows::row_count(row, key("visuals")); i < n; ++i) {
    const assets::AssetView ref = row.object(key("visuals"), (u32)i);
    const VisualAssetRef r{row_id(ref, "local_id", 0), row_id(ref, "asset", 0)};
    vn::array::push(refs, r);
    if (!assets::get_handle(kVisualAsset, r.asset)) {
      spdlog::error("vorn / modifier / tiles / tiles references asset `{}` which has a missing visual `{}`\n",
                    strings::text_or(asset, ""), strings::text_or(r.asset, ""));
      continue;
    }
    const assets::AssetView vrow = asset_row(kVisualAsset, r.asset);
    Tilemap* m = find(e);
    for (i32 s = 0, ns = rows::row_count(vrow, key("sources")); m && s < ns; ++s)
      add_source(e, *m, vrow.object(key("sources"), (u32)s));
    for (i32 v = 0, nv = rows::row_count(vrow, key("visuals")); v < nv; ++v)
      add_visual(e, r.local_id, r.asset, vrow.object(key("visuals"), (u32)v));
  }
  for (i32 i = 0, n = rows::row_count(row, key("tiles")); i < n; ++i)
    add_tile(e, refs, row.object(key("tiles"), (u32)i), (u64)i);
  commit(e);
  if (transform::has(e)) set_world_matrix(e, draw::internal::to_render(transform::get_world_matrix(e)));
}

void attach_asset(Entity e, u32 asset) {
  WorldData* w = entity_world_data(e);
  if (!w) return;
  if (has(e)) {
    fail("attach_asset", "only one tilemap can be attached to an entity");
    return;
  }
  load_asset(*w, e, asset);
}

void set_asset(Entity e, u32 asset) {
  WorldData* w = entity_world_data(e);
  if (!w || !has(e)) {
    fail("set_asset", "no tilemap attached to entity");
    return;
  }
  map_release(*w, e);
  if (asset && assets::initialized() && assets::get_handle(kTilesAsset, asset))
    load_asset(*w, e, asset);
  else
    create_tilemap(*w, e, kDefaultGrid);
}

void create_from_asset(Entity e, u32 asset) {
  modifier_create(kModifier, e);
  set_asset(e, asset);
}

// --- hooks ---------------------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct block, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  const i32 field = blocks::get_field_index(block, kTilesField);
  ModifierInstView view{world, block, sets};
  view.each([&](const ModifierInstViewItem& row) {
    const Entity e = (Entity)row.entity;
    const ID32 asset = field >= 0 ? id_value(blocks::field_value(block, row.instance, field)) : 0;
    const u32 handle = asset && assets::initialized() ? assets::get_handle(kTilesAsset, asset) : 0;
    if (handle && asset)
      attach_asset(e, asset);
    else
      attach_empty(e, kDefaultGrid);
    take_failure();
    spdlog::debug("attached tiles to `{}` in world `{}` with asset `{}`\n", e, world,
                  asset && strings::initialized() ? strings::get(asset) : "<unknown>");
  });
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    if (has(e)) destroy(e);
    log_detached(*w, "tiles", e);
  }
}

void on_changed(World world, blocks::BlockStruct block, const EventSets& sets) {
  if (!get_data_live(world)) return;
  ModifierInstView view{world, block, sets};
  view.each_changed([](Entity e, const ModifierChangedItem& item) {
    if (item.field != kTilesField) return;
    set_asset(e, id_value(blocks::field_path_value(item.block, item.instance, item.path)));
    take_failure();
  });
}

// --- per-world listener --------------------------------------------------------------------------

namespace {

// Only the record that was marked: a map destroyed or given another asset since is left alone.
void rebuild(World world, Entity e, u32 asset) {
  WorldData* w = get_data(world);
  if (!w || !entity::valid(e)) return;
  const Tilemap* m = find(e);
  if (!m || m->asset != asset || !m->reload_pending) return;
  map_release(*w, e);
  load_asset(*w, e, asset);
}

void on_asset_data(World world, blocks::BlockStruct block, blocks::BlockInstance instance) {
  if (!valid(world) || !tag_has(world, kEditTag)) return;
  WorldData* w = get_data(world);
  if (!w || !w->_tiles) return;
  const u32 k = blocks::get_handle(block, instance);
  for (Tilemap* m : w->_tiles->maps) {
    if (!m || m->asset != k || m->reload_pending) continue;
    m->reload_pending = 1;
    const Entity e = m->entity;
    const u32 asset = m->asset;
    frame::tick_end([world, e, asset]() { rebuild(world, e, asset); });
  }
}

}  // namespace

void init_world(WorldData& w) {
  TilesWorld& s = *storage(w);
  if (s.listener || !assets::initialized() || !blocks::initialized()) return;
  const blocks::BlockStruct block = assets::get_block(kTilesAsset);
  if (!blocks::valid_block(block)) return;
  const World world = w._handle;
  s.listened = block;
  s.listener = blocks::listen(block, [world](ID32, blocks::BlockStruct b, blocks::BlockInstance instance, const char*,
                                             u64, ID32, bool) { on_asset_data(world, b, instance); });
}

void register_system() {
  define_block_if_missing(kModifierName, kBlockText, sizeof(kBlockText) - 1);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_changed(kModifier, on_changed);
  assets::register_row_compiler("tiles_row", "tiles", kTilesAssetName, kTilesRowBlock);
  assets::register_row_compiler("tiles_visual_row", "tiles_visual", kVisualAssetName, kVisualRowBlock);
}

}  // namespace vorn::world::tiles
