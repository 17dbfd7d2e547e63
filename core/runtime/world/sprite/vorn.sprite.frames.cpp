// The sprite frames animation track: a clip track that flips a sprite through the cells of a
// grid over one image, a list of images or the rects of an atlas. Its parse captures the
// sprite's look and writes the track's keys from the row's runs (asset data: a track whose
// runs would expand past kMaxFrameKeys, a grid of no cells or a bad duration is refused with
// one warning and keeps no keys); its tick shows the evaluated frame and its reset restores
// the captured look. Asset fields resolve by the live handle they carry, then by asset id.

#include <cmath>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::sprite {

using anim::AnimKey;
using anim::AnimSample;

namespace {

const char kTrackBlockText[] =
    "block = {\n"
    "  types = [\n"
    "    { name = \"Run\" fields = [ { name = \"index\" type = \"number\" default = 1 }\n"
    "      { name = \"end\" type = \"number\" default = 1 } { name = \"duration\" type = \"number\" default = 0.1 } ] }\n"
    "  ]\n"
    "  fields = [\n"
    "    { name = \"kind\" type = \"id32\" } { name = \"image\" type = \"asset\" }\n"
    "    { name = \"grid\" type = \"float2\" default = [1, 1] } { name = \"images\" type = \"[asset]\" count = 0 default = [] }\n"
    "    { name = \"atlas\" type = \"asset\" } { name = \"rects\" type = \"[id32]\" count = 0 default = [] }\n"
    "    { name = \"frames\" type = \"[.Run]\" count = 0 default = [] }\n"
    "  ]\n"
    "}\n";

struct Row {
  blocks::BlockStruct block = 0;
  blocks::BlockInstance instance = 0;
  bool valid = false;

  i32 field(const char* name) const { return valid ? blocks::get_field_index(block, core::id32(name)) : -1; }
  bool has(const char* name) const { return field(name) >= 0; }
  blocks::BlockFieldValue value(const char* name, i32 element = -1) const {
    const i32 f = field(name);
    return f >= 0 ? blocks::field_value_at(block, instance, f, element) : blocks::BlockFieldValue{};
  }
  i32 count(const char* name) const {
    const i32 f = field(name);
    return f >= 0 ? blocks::field_array_count(block, instance, f) : 0;
  }
};

f64 number(const Row& row, const char* name, f64 def) {
  f64 out = def;
  return row.has(name) && blocks::scalar_number(row.value(name), &out) ? out : def;
}

render::Image image_of(const blocks::BlockAsset& a) {
  return assets::field_handle(a, core::Tag::image, render::kImageAssetType, [](u32 h) { return render::image::valid(h); });
}

render::Atlas atlas_of(const blocks::BlockAsset& a) {
  return assets::field_handle(a, core::Tag::atlas, render::kAtlasAssetType, [](u32 h) { return render::atlas::valid(h); });
}

// n modulo count, in 0 .. count - 1 for negative n too.
i32 wrap(i64 n, i64 count) { return (i32)(((n % count) + count) % count); }

i32 frame_count(const SpriteFramesTrack& t) {
  switch (t.kind) {
    case SpriteFramesKind::grid: return (i32)(t.grid.x * t.grid.y);
    case SpriteFramesKind::images: return (i32)t.images.count;
    case SpriteFramesKind::atlas: return (i32)t.rects.count;
    default: return 0;
  }
}

void free_track(vn::Allocator* a, SpriteFramesTrack* t) {
  if (!t) return;
  VN_DELETE(a, t);
}

// Rebuilds the keys from the runs; false (keys emptied, one warning) when the runs would
// expand past the cap.
bool write_keys(const SpriteFramesTrack& t, vn::Array<AnimKey>& keys) {
  vn::array::clear(keys);
  const i32 count = frame_count(t);
  const i64 last = count > 0 ? count - 1 : 0;
  u64 total = 1;
  for (const SpriteFrameRun& run : t.frames) {
    const i64 first = run.index;
    const i64 end = run.end == 0 ? first : run.end == -1 ? first + last : run.end;
    total += (u64)(end >= first ? end - first : first - end) + 1;
  }
  if (total > kMaxFrameKeys) {
    spdlog::warn("vorn / anim / sprite frames / track for entity `{}` expands to {} keys, over the cap of {}; no keys\n",
                 t.entity, total, kMaxFrameKeys);
    return false;
  }
  const ID32 discrete = core::id32("discrete");
  f64 time = 0;
  for (const SpriteFrameRun& run : t.frames) {
    const i64 first = run.index;
    const i64 end = run.end == 0 ? first : run.end == -1 ? first + last : run.end;
    const i64 step = end >= first ? 1 : -1;
    for (i64 k = first;; k += step) {
      AnimKey key;
      key.time = time;
      key.value = (f64)k;
      key.interpolation = discrete;
      vn::array::push(keys, key);
      time += run.duration;
      if (k == end) break;
    }
  }
  if (keys.count) {
    AnimKey hold = keys.items[keys.count - 1];
    hold.time = time;
    vn::array::push(keys, hold);
  }
  return true;
}

}  // namespace

SpriteFramesTrack::SpriteFramesTrack(vn::Allocator* a) : images(a), rects(a), frames(a) {}

void define_frames_track() {
  define_block_if_missing(kFramesTrackName, kTrackBlockText, sizeof(kTrackBlockText) - 1);
}

void* anim_track_parse_sprite_image(WorldData&, blocks::BlockStruct data, vn::Allocator* allocator, Entity entity,
                                    vn::Array<AnimKey>& keys, f64) {
  Row row;
  if (data && blocks::valid_block(data)) {
    row.block = data;
    row.instance = blocks::get_instance_at(data, 0);
    row.valid = blocks::valid_instance(data, row.instance);
  }
  if (!has(entity)) {
    spdlog::error("vorn / anim / clip / can't play sprite clip track, entity `{}` has no sprite modifier attached.\n",
                  entity);
    return nullptr;
  }
  // The track's own keys, which a track with runs rewrites.
  SpriteFramesTrack* out = VN_NEW_TAG(allocator, "anim_track_parse_sprite_image", SpriteFramesTrack, allocator);
  SpriteFramesTrack& t = *out;
  auto refuse = [&](const char* why) -> void* {
    spdlog::warn("vorn / anim / sprite frames / track for entity `{}` refused: {}; no keys\n", entity, why);
    vn::array::clear(keys);
    free_track(allocator, out);
    return nullptr;
  };
  t.entity = entity;
  const ID32 kind = row.has("kind") ? row.value("kind").as.id_32 : 0;
  t.kind = kind == core::id32("grid")     ? SpriteFramesKind::grid
           : kind == core::id32("atlas")  ? SpriteFramesKind::atlas
           : kind == core::id32("images") ? SpriteFramesKind::images
                                          : SpriteFramesKind::none;
  t.restore_image = get_image(entity);
  if (t.kind == SpriteFramesKind::grid) {
    const blocks::BlockFieldValue g = row.value("grid");
    if (row.has("grid") && (g.type == blocks::BlockFieldType::f32vec2 || g.type == blocks::BlockFieldType::float2))
      t.grid = g.as.f32vec2;
    if (!(t.grid.x >= 1 && t.grid.y >= 1) || (f64)t.grid.x * t.grid.y > (f64)kMaxFrameKeys)
      return refuse("a grid needs at least one column and one row, within the cap");
    const blocks::BlockFieldValue im = row.value("image");
    t.grid_image = im.type == blocks::BlockFieldType::asset ? image_of(im.as.asset) : 0;
    if (!t.grid_image) t.grid_image = render::image::white();
    t.restore_uv = get_uv(entity);
  } else if (t.kind == SpriteFramesKind::atlas) {
    const blocks::BlockFieldValue at = row.value("atlas");
    const blocks::BlockAsset a = at.type == blocks::BlockFieldType::asset ? at.as.asset : blocks::BlockAsset{0, 0, 0};
    t.atlas = atlas_of(a);
    const bool atlas_ok = t.atlas && render::atlas::valid(t.atlas);
    if (!atlas_ok) spdlog::warn("vorn / anim / sprite frames / atlas track has a missing or invalid atlas `{}`\n", strings::text_or(a.asset, ""));
    const i32 n = row.count("rects");
    if (n > (i32)kMaxFrameKeys) return refuse("more rects than the cap");
    for (i32 i = 0; i < n; ++i) {
      const ID32 rect = row.value("rects", i).as.id_32;
      if (atlas_ok && !render::atlas::rect_exists(t.atlas, rect))
        spdlog::warn("vorn / anim / sprite frames / atlas track references a rect `{}` not in the atlas\n", strings::text_or(rect, ""));
      vn::array::push(t.rects, rect);
    }
    if (n == 0 && atlas_ok)
      for (i32 i = 0, c = render::atlas::rect_count(t.atlas); i < c && i < (i32)kMaxFrameKeys; ++i)
        vn::array::push(t.rects, render::atlas::rect_id_at(t.atlas, i));
    t.restore_uv = get_uv(entity);
    t.restore_size = get_size(entity);
  } else if (t.kind == SpriteFramesKind::images) {
    const i32 n = row.count("images");
    if (n > (i32)kMaxFrameKeys) return refuse("more images than the cap");
    for (i32 i = 0; i < n; ++i) {
      const blocks::BlockFieldValue v = row.value("images", i);
      vn::array::push(t.images, v.type == blocks::BlockFieldType::asset ? v.as.asset : blocks::BlockAsset{0, 0, 0});
    }
    t.restore_size = get_size(entity);
  }
  const i32 runs = row.count("frames");
  if (runs > (i32)kMaxFrameKeys) return refuse("more runs than the cap");
  const i32 field = row.field("frames");
  for (i32 i = 0; i < runs; ++i) {
    const blocks::BlockFieldValue v = blocks::field_value_at(row.block, row.instance, field, i);
    Row run;
    if (v.type == blocks::BlockFieldType::object && blocks::valid_block(v.as.object)) {
      run.block = v.as.object;
      run.instance = blocks::get_instance_at(v.as.object, 0);
      run.valid = blocks::valid_instance(run.block, run.instance);
    }
    const f64 index = number(run, "index", 1), end = number(run, "end", 1), duration = number(run, "duration", 0.1);
    if (!(duration >= 0) || !std::isfinite(duration)) return refuse("a run's duration is negative or not a number");
    if (!(std::fabs(index) <= (f64)kMaxFrameKeys * 16) || !(std::fabs(end) <= (f64)kMaxFrameKeys * 16))
      return refuse("a run's index is out of range");
    vn::array::push(t.frames, SpriteFrameRun{(i32)index, (i32)end, duration});
  }
  if (runs > 0 && !write_keys(t, keys)) {
    free_track(allocator, out);
    return nullptr;
  }
  return out;
}

void show_frame(const SpriteFramesTrack& t, f64 value) {
  const Entity e = t.entity;
  if (!e || !has(e)) return;
  const i64 n = (i64)std::ceil(value);
  switch (t.kind) {
    case SpriteFramesKind::grid: {
      if (get_image(e) != t.grid_image) set_image(e, t.grid_image, SpriteSource::api, false);
      i32 iw = 0, ih = 0;
      render::image::get_size(t.grid_image, &iw, &ih);
      const f32 c = t.grid.x, r = t.grid.y;
      // Without a sized image (none named, or a device that makes none) each cell is one unit:
      // the uv is the same fraction of the sheet.
      const bool sized = iw > 0 && ih > 0;
      const f32 w = sized ? (f32)iw : c, h = sized ? (f32)ih : r;
      const f32 col = (f32)std::fmod((f64)(n - 1), (f64)c);
      const f32 row = std::floor((f32)(n - 1) / c);
      const glm::vec2 cell(w / c, h / r);
      const glm::vec2 a(cell.x * col / w, cell.y * row / h);
      set_uv(e, {a.x, a.y, a.x + cell.x / w, a.y + cell.y / h}, SpriteSource::api);
      break;
    }
    case SpriteFramesKind::images: {
      if (!t.images.count) return;
      const render::Image image = image_of(t.images.items[wrap(n, t.images.count)]);
      if (image) set_image(e, image, SpriteSource::api, false);
      break;
    }
    case SpriteFramesKind::atlas:
      if (t.rects.count && render::atlas::valid(t.atlas))
        set_atlas(e, t.atlas, t.rects.items[wrap(n, t.rects.count)], SpriteSource::api);
      break;
    default: break;
  }
}

void anim_track_tick_sprite_image(WorldData&, const vn::Array<AnimSample>& samples) {
  ProfileZone zone("vorn::world::sprite::anim_track_tick_sprite_image");
  for (const AnimSample& s : samples)
    if (s.track_data) show_frame(*(const SpriteFramesTrack*)s.track_data, s.value);
}

void anim_track_restore_sprite_image(WorldData&, Entity, void* data) {
  const SpriteFramesTrack* t = (const SpriteFramesTrack*)data;
  if (!t) return;
  const Entity e = t->entity;
  switch (t->kind) {
    case SpriteFramesKind::grid:
      set_image(e, t->restore_image, SpriteSource::api, false);
      set_uv(e, t->restore_uv, SpriteSource::api);
      break;
    case SpriteFramesKind::images:
      set_image(e, t->restore_image, SpriteSource::api, false);
      set_size(e, t->restore_size, SpriteSource::api);
      break;
    case SpriteFramesKind::atlas:
      set_image(e, t->restore_image, SpriteSource::api, false);
      set_uv(e, t->restore_uv, SpriteSource::api);
      set_size(e, t->restore_size, SpriteSource::api);
      break;
    default: break;
  }
}

void anim_track_free_sprite_image(WorldData&, vn::Allocator* allocator, Entity, void* data) {
  free_track(allocator, (SpriteFramesTrack*)data);
}

}  // namespace vorn::world::sprite
