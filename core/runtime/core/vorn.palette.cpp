#include "core/runtime/core/vorn.palette.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::palette {

namespace {

constexpr const char* kDefaultKey = "vorn.palette.default";
constexpr const char* kDefaultConfig = "vorn.palette";

struct PaletteData {
  vn::Array<PaletteEntry> entries;
  explicit PaletteData(vn::Allocator* a) : entries(a, 4) {}
};

struct Record {
  PaletteData* data = nullptr;
  i32 slot = -1;
  ID32 asset = 0;
  bool warned = false;
  vn::Allocator* allocator = nullptr;
};

struct State {
  vn::Allocator* allocator;
  parray<Record*> pool;
  // Asset id -> palette handle of the palette loaded for it.
  vn::Hash<u32> by_asset;
  ID32 default_palette = 0;
  u32 epoch = 0;
  wire::WireConnection config_connection;

  explicit State(vn::Allocator* a) : allocator(a), pool(a), by_asset(a) {}
};

State* g = nullptr;

Record* lookup(Palette p) {
  if (!g || !parray<Record*>::valid(g->pool, p.id)) return nullptr;
  return g->pool[p.id];
}

Record* by_asset(ID32 asset) {
  if (!g || !asset) return nullptr;
  return lookup(Palette{vn::hash::get(g->by_asset, asset, 0u)});
}

i32 entry_count(const Record* r) { return (i32)vn::array::size(r->data->entries); }

void cap_check(u32 handle, Record* r) {
  i32 n = entry_count(r);
  bool over = r->slot >= 0 && n > kSlotCapacity;
  if (over && !r->warned) {
    if (r->asset)
      spdlog::warn("vorn / palette / `{}` has {} colors, only the first {} reach the atlas\n", strings::get(r->asset), n,
                   kSlotCapacity);
    else
      spdlog::warn("vorn / palette / handle `{}` has {} colors, only the first {} reach the atlas\n", handle, n, kSlotCapacity);
  }
  r->warned = over;
}

void mark_dirty(const Record* r) {
  if (r->slot >= 0) color_atlas::mark_row_dirty(r->slot / color_atlas::quarters);
}

// After a change of the entry count.
void edited(u32 handle, Record* r) {
  mark_dirty(r);
  if (r->asset) g->epoch += 1;
  cap_check(handle, r);
}

ID32 read_default() {
  const char* text = config::get_string(kDefaultKey, "");
  return text && text[0] ? strings::add(text) : 0;
}

}  // namespace

void init() {
  if (g) return;
  vn::Allocator* a = core::alloc();
  g = VN_NEW_TAG(a, "init", State, a);
  g->default_palette = read_default();
  g->config_connection = wire::connect(wire::make_id("vorn.config.change"), [](u64, u32 block, u32 instance) {
    if (!g || !blocks::valid_block(block)) return;
    i32 f = blocks::get_field_index(block, core::id32("config_id"));
    if (f < 0) return;
    if (blocks::field_value(block, instance, f).as.id_32 != core::id32(kDefaultConfig)) return;
    set_default(read_default());
  });
  ID32 type = assets::asset_type("palette");
  if (assets::initialized() && !assets::has_loader(type)) assets::register_loader(type, asset_loader);
  // The development build reads "<id>.palette.vn" rows.
  assets::register_row_compiler("palette_row", "palette", "vorn: type/palette.asset", "vorn: asset/palette.block");
}

void shutdown() {
  if (!g) return;
  if (g->config_connection.id) wire::disconnect(g->config_connection);
  for (Record* r : g->pool) {
    VN_DELETE(r->allocator, r->data);
    VN_DELETE(r->allocator, r);
  }
  vn::Allocator* a = g->allocator;
  VN_DELETE(a, g);
  g = nullptr;
}

bool initialized() { return g != nullptr; }

Palette create(i32 count) {
  if (!g) return Palette{};
  Record* r = VN_NEW_TAG(g->allocator, "create", Record);
  r->allocator = g->allocator;
  r->data = VN_NEW_TAG(g->allocator, "PaletteData", PaletteData, g->allocator);
  for (i32 i = 0; i < count; ++i) vn::array::push(r->data->entries, PaletteEntry{0, glm::vec4(1)});
  return Palette{parray<Record*>::add(g->pool, r)};
}

void destroy(Palette palette) {
  Record* r = lookup(palette);
  if (!r) return;
  if (r->slot >= 0) color_atlas::release_palette_slot(r->slot);
  if (r->asset) {
    g->epoch += 1;
    if (vn::hash::get(g->by_asset, r->asset, 0u) == palette.id) vn::hash::remove(g->by_asset, r->asset);
  }
  VN_DELETE(r->allocator, r->data);
  VN_DELETE(r->allocator, r);
  parray<Record*>::remove(g->pool, palette.id, nullptr);
}

bool valid(Palette palette) { return lookup(palette) != nullptr; }

i32 count(Palette palette) {
  Record* r = lookup(palette);
  return r ? entry_count(r) : 0;
}

glm::vec4 color_at(Palette palette, i32 index) {
  Record* r = lookup(palette);
  if (!r || index < 0 || index >= entry_count(r)) return glm::vec4(1);
  return r->data->entries.items[index].color;
}

ID32 name_at(Palette palette, i32 index) {
  Record* r = lookup(palette);
  if (!r || index < 0 || index >= entry_count(r)) return 0;
  return r->data->entries.items[index].name;
}

i32 index_of(Palette palette, ID32 name) {
  Record* r = lookup(palette);
  if (!r || !name) return -1;
  for (i32 i = 0; i < entry_count(r); ++i)
    if (r->data->entries.items[i].name == name) return i;
  return -1;
}

i32 add_color(Palette palette, ID32 name, const glm::vec4& color) {
  Record* r = lookup(palette);
  if (!r) return -1;
  vn::array::push(r->data->entries, PaletteEntry{name, color});
  edited(palette.id, r);
  return entry_count(r) - 1;
}

void remove_color(Palette palette, i32 index) {
  Record* r = lookup(palette);
  if (!r || index < 0 || index >= entry_count(r)) return;
  vn::array::remove_ordered(r->data->entries, (u64)index);
  edited(palette.id, r);
}

void clear_colors(Palette palette) {
  Record* r = lookup(palette);
  if (!r) return;
  vn::array::clear(r->data->entries);
  edited(palette.id, r);
}

void set_color_at(Palette palette, i32 index, const glm::vec4& color) {
  Record* r = lookup(palette);
  if (!r || index < 0 || index >= entry_count(r)) return;
  r->data->entries.items[index].color = color;
  mark_dirty(r);
  if (r->asset) g->epoch += 1;
}

void set_name_at(Palette palette, i32 index, ID32 name) {
  Record* r = lookup(palette);
  if (!r || index < 0 || index >= entry_count(r)) return;
  r->data->entries.items[index].name = name;
  if (r->asset) g->epoch += 1;
}

i32 get_slot(Palette palette) {
  Record* r = lookup(palette);
  if (!r) {
    if (g) spdlog::warn("vorn / palette / get_slot / invalid palette handle `{}`, it reads as white\n", palette.id);
    return -1;
  }
  if (r->slot < 0) {
    r->slot = color_atlas::claim_palette_slot(palette.id);
    mark_dirty(r);
    cap_check(palette.id, r);
  }
  return r->slot;
}

bool bake_row(i32 row, glm::vec4* texels, i32 width) {
  if (!g || width < 4 || !texels || color_atlas::row_kind(row) != color_atlas::RowKind::palette) return false;
  i32 q = width / color_atlas::quarters;
  for (i32 k = 0; k < color_atlas::quarters; ++k) {
    i32 slot = row * color_atlas::quarters + k;
    glm::vec4* out = texels + (i64)k * q;
    i32 n = 0;
    Palette owner{color_atlas::owner_of(slot)};
    Record* r = lookup(owner);
    if (r && r->slot == slot) {
      n = entry_count(r) < q ? entry_count(r) : q;
      for (i32 i = 0; i < n; ++i) out[i] = r->data->entries.items[i].color;
    }
    for (i32 i = n; i < q; ++i) out[i] = glm::vec4(0);
  }
  return true;
}

// --- by asset id -----------------------------------------------------------------------

Palette load_vn(ID32 asset, const char* text, u64 length) {
  if (!g || !asset) return Palette{};
  Palette p{vn::hash::get(g->by_asset, asset, 0u)};
  Record* r = lookup(p);
  if (!r) {
    p = create(0);
    r = lookup(p);
    if (!r) return Palette{};
    vn::hash::set(g->by_asset, asset, p.id);
  }
  r->asset = asset;
  vn::array::clear(r->data->entries);
  VNParser parse(asset, text ? text : "", text ? length : 0);
  const VNNode& colors = parse.root.is_node() ? parse.root["colors"] : VNNode::invalid();
  if (colors.is_list()) {
    for (i32 i = 0; i < colors.list_count(); ++i) {
      const VNNode& e = colors[i];
      PaletteEntry entry{0, glm::vec4(0, 0, 0, 1)};
      if (e.is_node()) {
        const VNNode& name = e["name"];
        if (name.is_string()) entry.name = strings::add(name.as_string());
        const VNNode& c = e["color"];
        if (c.is_list() && c.list_count() == 4) {
          bool numbers = true;
          for (i32 k = 0; k < 4; ++k) numbers = numbers && c[k].is_number();
          if (numbers)
            entry.color = glm::vec4((f32)c[0].as_number(), (f32)c[1].as_number(), (f32)c[2].as_number(), (f32)c[3].as_number());
        }
      }
      vn::array::push(r->data->entries, entry);
    }
  }
  mark_dirty(r);
  cap_check(p.id, r);
  g->epoch += 1;
  spdlog::debug("vorn / palette / asset loaded `{}` handle={} colors={}\n", strings::get(asset), p.id, entry_count(r));
  return p;
}

void asset_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32) {
  static const ID32 kColors = core::id32("colors");
  static const ID32 kName = core::id32("name");
  static const ID32 kColor = core::id32("color");
  // The assets with rows, then those listed only with bytes (they load from no row).
  vn::Array<ID32> assets(vn::default_allocator());
  vn::array::append(assets, rows);
  for (ID32 asset : data) vn::array::push_unique(assets, asset);
  for (ID32 asset : assets) {
    if (!g || !asset) continue;
    blocks::BlockStruct block = assets::get_block(type);
    assets::AssetView view(block, blocks::valid_block(block) ? blocks::get_instance(block, asset) : 0);
    Palette p{assets::get_handle(type, asset)};
    Record* r = lookup(p);
    if (!r) {
      p = create(0);
      r = lookup(p);
      if (!r) continue;
      assets::set_handle(type, asset, p.id);
    }
    vn::hash::set(g->by_asset, asset, p.id);
    r->asset = asset;
    vn::array::clear(r->data->entries);
    i32 colors = view.valid ? blocks::get_field_index(view.block, kColors) : -1;
    i32 count = colors >= 0 ? blocks::field_array_count(view.block, view.instance, colors) : 0;
    for (i32 i = 0; i < count; ++i) {
      assets::AssetView e = view.object(kColors, (u32)i);
      PaletteEntry entry{0, glm::vec4(0, 0, 0, 1)};
      i32 name = e.valid ? blocks::get_field_index(e.block, kName) : -1;
      i32 color = e.valid ? blocks::get_field_index(e.block, kColor) : -1;
      if (name >= 0) entry.name = blocks::field_get<u32>(e.block, e.instance, name);
      if (color >= 0) entry.color = blocks::field_get<glm::vec4>(e.block, e.instance, color);
      vn::array::push(r->data->entries, entry);
    }
    mark_dirty(r);
    cap_check(p.id, r);
    g->epoch += 1;
    spdlog::debug("vorn / palette / asset loaded `{}` handle={} colors={}\n", strings::get(asset), p.id, entry_count(r));
  }
}

Palette find(ID32 asset) {
  Record* r = by_asset(asset);
  return r ? Palette{vn::hash::get(g->by_asset, asset, 0u)} : Palette{};
}

i32 get_count(ID32 asset) {
  Record* r = by_asset(asset);
  return r ? entry_count(r) : 0;
}

bool get_entry(ID32 asset, i32 index, ID32* out_name, glm::vec4* out_color) {
  Record* r = by_asset(asset);
  if (!r || index < 0 || index >= entry_count(r)) return false;
  const PaletteEntry& e = r->data->entries.items[index];
  if (out_name) *out_name = e.name;
  if (out_color) *out_color = e.color;
  return e.name != 0;
}

bool get_color(ID32 asset, ID32 name, glm::vec4* out_color) {
  Record* r = by_asset(asset);
  if (!r || !name) return false;
  for (const PaletteEntry& e : r->data->entries) {
    if (e.name != name) continue;
    if (out_color) *out_color = e.color;
    return true;
  }
  return false;
}

bool get_color(ID32 name, glm::vec4* out_color) { return g && get_color(g->default_palette, name, out_color); }

ID32 get_default() { return g ? g->default_palette : 0; }

void set_default(ID32 asset) {
  if (!g || asset == g->default_palette) return;
  g->default_palette = asset;
  constexpr ID32 kChange = core::id32("vorn.palette.change");
  wire::send(wire::make_id("vorn.palette.change"), 0, 0, 0, kChange);
}

u32 epoch() { return g ? g->epoch : 0; }

}  // namespace vorn::palette
