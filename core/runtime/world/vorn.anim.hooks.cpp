// The anim modifier's hooks: the pre hook gives an entity its animation item and queues the
// start of its inline animation and auto-play list, the detach hook tears them down, and a
// change of the "play" list restarts the auto-played animations.

#include <spdlog/spdlog.h>

#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::anim {

namespace {

constexpr ID32 kPlay = core::id32("play");

vn::Allocator* hook_scratch() {
  return vn::scratch_allocator() ? (vn::Allocator*)vn::scratch_allocator() : vn::default_allocator();
}

bool asset_loaded(ID32 id) {
  return id && assets::initialized() && assets::is_loaded(core::id32(kAnimAssetType), id);
}

// The loaded assets of the row's "play" list, in order; count gets the list's length.
void loaded_play_list(blocks::BlockStruct data, blocks::BlockInstance instance, vn::Array<ID32>& out, i32& count) {
  count = 0;
  i32 f = blocks::get_field_index(data, kPlay);
  if (f < 0 || !blocks::field_is_array(data, f)) return;
  count = blocks::field_array_count(data, instance, f);
  for (i32 i = 0; i < count; ++i) {
    blocks::BlockFieldValue v = blocks::field_value_at(data, instance, f, i);
    ID32 id = v.type == blocks::BlockFieldType::asset ? v.as.asset.asset : v.as.id_32;
    if (asset_loaded(id)) vn::array::push(out, id);
  }
}

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* wd = get_data_live(world);
  if (!wd || !wd->_anims) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    Entity e = (Entity)row.entity;
    make(e);
    blocks::BlockStruct internal = 0;
    i32 f = blocks::get_field_index(data, core::id32("internal"));
    if (f >= 0) {
      blocks::BlockFieldValue v = blocks::field_value(data, row.instance, f);
      if (v.type == blocks::BlockFieldType::object) internal = v.as.object;
    }
    bool has_internal = false;
    if (blocks::valid_block(internal)) {
      blocks::BlockInstance r0 = blocks::get_instance_at(internal, 0);
      i32 tf = blocks::get_field_index(internal, core::id32("tracks"));
      has_internal = blocks::valid_instance(internal, r0) && tf >= 0 && blocks::field_is_array(internal, tf) &&
                     blocks::field_array_count(internal, r0, tf) > 0;
    }
    vn::Array<ID32> play_list(hook_scratch());
    i32 count = 0;
    loaded_play_list(data, row.instance, play_list, count);
    if (has_internal) vn::array::push(wd->_anims->pending, (u64)e | (u64)internal << 32);
    if (play_list.count) {
      if (!has_internal) {
        set_auto_play(e, play_list);
      } else {
        // The internal start already queued runs the whole list too.
        u32 h = vn::hash::get(wd->_anims->_items, (u64)e, 0u);
        if (h && parray<AnimItem*>::valid(wd->_anims->item_pool, h)) {
          AnimItem* item = wd->_anims->item_pool[h];
          vn::array::clear(item->play);
          vn::array::append(item->play, play_list);
        }
      }
    }
    spdlog::debug("attached anim to `{}` in world `{}` with `{}` internal animation and `{}` auto play items\n", e, world,
                  blocks::valid_block(internal) ? "an" : "no", count);
  }
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* wd = get_data_live(world);
  for (u32 i = 0; i < sets.count(); ++i) {
    Entity e = (Entity)sets.item((i32)i).entity;
    // The entity may already be marked for destruction: its item goes all the same.
    if (wd && wd->_anims && vn::hash::has(wd->_anims->_items, (u64)e)) destroy_in(*wd, e);
    const char* wid = wd && strings::initialized() ? strings::get(wd->_id) : nullptr;
    spdlog::debug("vorn / world / anim / detached anim from `{}` (`{}`) in world `{}` (`{}`)\n", entity::name_string(e), e,
                  wid ? wid : "", world);
  }
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ModifierInstView view{world, data, sets};
  view.each_changed([](Entity e, const ModifierChangedItem& item) {
    if (item.field != kPlay || !has(e)) return;
    stop_auto_played(e);
    vn::Array<ID32> play_list(hook_scratch());
    i32 count = 0;
    loaded_play_list(item.block, item.instance, play_list, count);
    set_auto_play(e, play_list);
  });
}

// Sets an object field of a row to a block, with the row marked transient for the write.
void set_object(blocks::BlockStruct block, blocks::BlockInstance instance, i32 field, blocks::BlockStruct child, bool transient) {
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::object;
  v.as.object = child;
  bool was = blocks::get_transient(block, instance);
  if (transient && !was) blocks::set_transient(block, instance, true);
  blocks::field_set_value(block, instance, field, -1, v);
  if (transient && !was) blocks::set_transient(block, instance, false);
}

// A new block of the type an object field holds, with one row.
blocks::BlockStruct make_row_block(u64 type_key) {
  blocks::BlockStruct b = blocks::type_create(type_key);
  if (blocks::valid_block(b)) blocks::add(b);
  return b;
}

}  // namespace

blocks::BlockStruct tracks_add(Entity e, ID32 kind) {
  ModifierView view = modifier::get_view(core::id32(kAnimModifier), e);
  if (!view.valid) return 0;
  i32 internal_field = blocks::get_field_index(view.data, core::id32("internal"));
  if (internal_field < 0) return 0;
  blocks::BlockStruct internal = blocks::field_value(view.data, view.instance, internal_field).as.object;
  if (!blocks::valid_block(internal)) {
    spdlog::warn("vorn / anim / add track / adding internal data...\n");
    internal = make_row_block(blocks::field_type_id(view.data, internal_field).key());
    set_object(view.data, view.instance, internal_field, internal, true);
  }
  blocks::BlockInstance row = blocks::valid_block(internal) ? blocks::get_instance_at(internal, 0) : 0;
  i32 tracks = blocks::valid_block(internal) ? blocks::get_field_index(internal, core::id32("tracks")) : -1;
  if (!blocks::valid_instance(internal, row) || tracks < 0) {
    spdlog::warn("vorn / anim / add track / warning - no internal data?\n");
    return 0;
  }
  blocks::field_array_add(internal, row, tracks);
  i32 n = blocks::field_array_count(internal, row, tracks);
  blocks::BlockStruct element = blocks::field_value_at(internal, row, tracks, n - 1).as.object;
  blocks::BlockInstance element_row = blocks::valid_block(element) ? blocks::get_instance_at(element, 0) : 0;
  // An element without its object gets no settings: nothing would refer to them.
  if (!blocks::valid_instance(element, element_row)) return element;
  i32 settings = blocks::get_field_index(element, core::id32("settings"));
  if (settings < 0 || blocks::valid_block(blocks::field_value(element, element_row, settings).as.object)) return element;
  i32 kind_field = blocks::get_field_index(element, core::id32("kind"));
  if (kind_field >= 0) {
    blocks::BlockFieldValue k = blocks::field_value(element, element_row, kind_field);
    if (k.type == blocks::BlockFieldType::asset)
      k.as.asset.asset = kind;
    else
      k.as.id_32 = kind;
    blocks::field_set_value(element, element_row, kind_field, -1, k);
  }
  set_object(element, element_row, settings, make_row_block(kind), false);
  return element;
}

void tracks_clear(Entity e) {
  ModifierView view = modifier::get_view(core::id32(kAnimModifier), e);
  if (!view.valid) return;
  i32 f = blocks::get_field_index(view.data, core::id32("internal"));
  blocks::BlockStruct internal = f >= 0 ? blocks::field_value(view.data, view.instance, f).as.object : blocks::BlockStruct(0);
  if (!blocks::valid_block(internal)) return;
  blocks::BlockInstance row = blocks::get_instance_at(internal, 0);
  i32 tracks = blocks::get_field_index(internal, core::id32("tracks"));
  if (blocks::valid_instance(internal, row) && tracks >= 0) blocks::field_array_clear(internal, row, tracks);
}

// The anim modifier's block type: an inline animation of the anim asset's type and the
// auto-play list.
constexpr char kAnimModifierBlock[] = R"(block = {
  fields = [
    { name = "internal" type = "object" tags = [ { name = "reftype" string = "vorn: type/anim.asset" } ] }
    { name = "play" type = "[id32]" }
  ]
})";

void init_system() {
  define_block_if_missing(kAnimAssetType, kAnimAssetBlockText, sizeof(kAnimAssetBlockText) - 1);
  define_block_if_missing(kAnimModifier, kAnimModifierBlock, sizeof(kAnimModifierBlock) - 1);
  define_track_settings();
  // Loaded or changed animation assets are parsed into the universe's sources.
  ID32 type = core::id32(kAnimAssetType);
  if (assets::initialized() && !assets::has_loader(type)) {
    if (strings::initialized()) strings::add(kAnimAssetType);
    assets::register_loader(type, [](ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>&, ID32) {
      if (!universe()) return;
      blocks::BlockStruct block = assets::get_block(type);
      for (ID32 asset : rows) {
        blocks::BlockInstance row = blocks::valid_block(block) ? blocks::get_instance(block, asset) : 0;
        define_anim(asset, parse_anim(get_allocator(), block, row, asset));
      }
    });
  }
  ID32 modifier = core::id32(kAnimModifier);
  modifier::on_pre(modifier, on_pre);
  modifier::on_detach(modifier, on_detach);
  modifier::on_changed(modifier, on_changed);
}

}  // namespace vorn::world::anim
