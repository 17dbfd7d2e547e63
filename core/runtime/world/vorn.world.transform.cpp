// Transform changes: the pending list, applying a batch to the caching systems and publishing
// it as a change block, to the world's change listeners and on the change channel.

#include "core/runtime/world/vorn.world.transform.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.text.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::world::transform {

namespace {

struct ChangeFields {
  i32 pos, rotation, scale, entity, tag;
};

ChangeFields change_fields(blocks::BlockStruct block) {
  return {blocks::get_field_index(block, intern("pos")), blocks::get_field_index(block, intern("rotation")),
          blocks::get_field_index(block, intern("scale")), blocks::get_field_index(block, kChangedEntityField),
          blocks::get_field_index(block, intern("tag"))};
}

void set_vec3(blocks::BlockStruct block, blocks::BlockInstance row, i32 field, const glm::vec3& v) {
  if (field < 0) return;
  blocks::BlockFieldValue value;
  value.type = blocks::BlockFieldType::float3;
  value.as.f32vec3 = v;
  blocks::field_set_value(block, row, field, -1, value);
}

void set_vec4(blocks::BlockStruct block, blocks::BlockInstance row, i32 field, const glm::vec4& v) {
  if (field < 0) return;
  blocks::BlockFieldValue value;
  value.type = blocks::BlockFieldType::float4;
  value.as.f32vec4 = v;
  blocks::field_set_value(block, row, field, -1, value);
}

// The change block's columns, written in place when nothing listens to or records the block
// (blocks::bulk_writable): the same values and "set" marks the field writes give, without a
// lookup and a write call per cell.
struct ChangeColumns {
  u8* values[5] = {};
  u8* set[5] = {};
  bool usable = false;
};

ChangeColumns change_columns(blocks::BlockStruct block, const ChangeFields& f, i32 rows) {
  ChangeColumns v;
  const i32 fields[5] = {f.pos, f.rotation, f.scale, f.entity, f.tag};
  const blocks::BlockFieldType types[5] = {blocks::BlockFieldType::float3, blocks::BlockFieldType::float4, blocks::BlockFieldType::float3,
                                           blocks::BlockFieldType::number, blocks::BlockFieldType::id32};
  const u64 sizes[5] = {sizeof(glm::vec3), sizeof(glm::vec4), sizeof(glm::vec3), sizeof(f64), sizeof(ID32)};
  blocks::BlockStructData* d = blocks::get_internal_data(block);
  if (!d || d->count + 1 < rows || !blocks::bulk_writable(block)) return v;
  for (i32 k = 0; k < 5; ++k) {
    const i32 field = fields[k];
    if (field < 0 || (u64)field >= d->field_instances.count || d->field_type.items[field] != types[k]) return v;
    const blocks::BlockField& bf = d->field_instances.items[field];
    if (bf.is_array || !bf.field || !bf.modified || bf.field->element_size != sizes[k] || bf.field->count < rows ||
        bf.modified->count < (u64)rows)
      return v;
    v.values[k] = bf.field->items;
    v.set[k] = bf.modified->items;
  }
  v.usable = true;
  return v;
}

// Calls the world's listeners with one published block; each handle is checked again before
// its call, so a listener may disconnect itself or another.
void deliver(World world, blocks::BlockStruct block) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  vn::Array<u32> handles(wd->_allocator);
  for (u32 i = 1; i <= (u32)parray<TransformListener*>::size(wd->_transform_listeners); ++i)
    vn::array::push(handles, wd->_transform_listeners.handle_at(i));
  for (u32 h : handles) {
    if (!(wd = get_data(world)) || !parray<TransformListener*>::valid(wd->_transform_listeners, h)) continue;
    TransformListener* l = parray<TransformListener*>::get(wd->_transform_listeners, h);
    if (l->filter && !blocks::valid_instance(block, blocks::get_instance(block, l->filter))) continue;
    std::shared_ptr<ChangeListenerFn> fn = l->fn;
    (*fn)(block);
  }
}

// One row per applied change.
const char kChangeBlockText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"pos\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "    { name = \"rotation\" type = \"float4\" default = [0, 0, 0, 1] tags = [] }\n"
    "    { name = \"scale\" type = \"float3\" default = [1, 1, 1] tags = [] }\n"
    "    { name = \"changed_entity\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"tag\" type = \"id32\" tags = [] }\n"
    "  ]\n"
    "}\n";

}  // namespace

void define_change_block() {
  if (!blocks::initialized() || !strings::initialized()) return;
  ID32 type = strings::add(kChangeBlockName);
  if (!blocks::has_block(type)) blocks::define(type, kChangeBlockText, sizeof(kChangeBlockText) - 1);
}

const char* tag_text(u8 tag) {
  switch (tag) {
    case kChangeNormal: return "normal";
    case kChangeOverride: return "override";
    case kChangeInit: return "init";
    case kChangeBlock: return "block";
    default: return "invalid";
  }
}

void record_change(World world, const TransformChange& change) {
  if (WorldData* wd = get_data_live(world)) vn::array::push(wd->_transform_changes, change);
}

u32 pending_count(World world) {
  WorldData* wd = get_data_live(world);
  return wd ? (u32)wd->_transform_changes.count : 0;
}

void sync_all(WorldData& wd) {
  resolve_links(wd._handle);
  if (wd._transform_changes.count == 0) return;
  // A listener or cache may record further changes: they wait for the next batch.
  TransformSystem* ts = wd._transform_system;
  if (!ts || ts->_batch.count || ts->_batch.allocator != wd._transform_changes.allocator) {
    vn::Array<TransformChange> batch(wd._allocator);
    vn::array::append(batch, wd._transform_changes.items, wd._transform_changes.count);
    vn::array::clear(wd._transform_changes);
    apply(wd._handle, batch);
    return;
  }
  std::swap(ts->_batch, wd._transform_changes);
  World world = wd._handle;
  apply(world, ts->_batch);
  // The world (and its storage) may have gone inside the batch's callers.
  if (WorldData* after = get_data_live(world); after && after->_transform_system == ts) vn::array::clear(ts->_batch);
}

void sync_world(World world) {
  if (WorldData* wd = get_data_live(world)) sync_all(*wd);
}

void apply(World world, const vn::Array<TransformChange>& changes) {
  // A world without transform rows has nothing to write back.
  const RowFields fields = row_fields(world);
  const bool rows = fields.block != 0;
  // The records are read a few changes ahead: a large frame's moved records have mostly left
  // the cache by the time it syncs. The sprite's geometry is found through a chain of records
  // (the sprite, the geometry pool's entries, the geometry's address, the geometry, what it
  // points at): each step is asked for a few changes after the one before it, so that no step
  // waits on a line it has not asked for already.
  constexpr u32 kAhead = 10, kSpriteAhead = 12, kAddressAhead = 9, kGeometryAhead = 6, kPointedAhead = 3;
  constexpr u32 kRing = 16;
  WorldData* wd = get_data_live(world);
  WorldData* sprites = wd && wd->_sprites ? wd : nullptr;
  render::Geometry ahead[kRing] = {};
  const i64 n = (i64)changes.count;
  // The steps asked for at position i of the loop, each for the change it is ahead by.
  auto stage = [&](i64 i) {
    auto in = [&](u32 k) { return i + (i64)k >= 0 && i + (i64)k < n; };
    if (in(kAhead)) prefetch(changes.items[i + kAhead].entity);
    if (!sprites) return;
    if (in(kSpriteAhead)) {
      render::Geometry& g = ahead[(i + kSpriteAhead) % kRing];
      const sprite::SpriteRecord* r = sprite::find(*sprites, changes.items[i + kSpriteAhead].entity);
      g = r ? r->geometry : 0;
      if (g) render::geometry::prefetch(g, 2);
    }
    const u32 steps[3][2] = {{kAddressAhead, 3}, {kGeometryAhead, 0}, {kPointedAhead, 1}};
    for (const auto& [k, step] : steps)
      if (in(k) && ahead[(i + k) % kRing]) render::geometry::prefetch(ahead[(i + k) % kRing], (int)step);
  };
  // The pipeline filled before the first change: the positions before 0.
  for (i64 i = -(i64)kSpriteAhead; i < 0; ++i) stage(i);
  for (u32 i = 0; i < changes.count; ++i) {
    const TransformChange& c = changes.items[i];
    stage(i);
    if (rows && i + kGeometryAhead < changes.count) prefetch_row(fields, changes.items[i + kGeometryAhead].entity);
    do_sync(c.entity, c.matrix);
    if (rows) sync_block(fields, c.entity, c.tag, 15);
  }
  emit(world, changes);
}

void sync(Entity e) {
  World world = entity::get_world(e);
  if (!get_data_live(world)) return;
  const glm::quat q = get_rotation_world(e);
  vn::Array<TransformChange> one(vn::default_allocator());
  vn::array::push(one, TransformChange{e, get_world_matrix(e), glm::vec4(q.x, q.y, q.z, q.w), kChangeNormal});
  apply(world, one);
}

namespace {

// The world of a valid entity, read through the entity's record when it has one: a record
// lives only while its entity's slot does, in the entity's world, so the entity pool need not
// be read. Null when entity::valid would be false.
WorldData* valid_world(Entity e) {
  TransformData* t = data(e);
  WorldData* wd = t && t->system && t->system->_world ? t->system->_world : entity_world_data(e);
  return wd && !wd->_destroyed && !vn::hash::has(wd->_pending_destroy, e) ? wd : nullptr;
}

}  // namespace

void do_sync(Entity e, const glm::mat4& matrix) {
  WorldData* wd = valid_world(e);
  if (!wd) return;
  ProfileZone zone("vorn::world::transform::do_sync");
  // Mesh, sprite, text, camera (the inverse), tile map and UI caches take the matrix here, in
  // that order, once those systems exist; a system the world has not made is not asked. Each
  // looks in the world found above, not through the entity's slot again.
  mesh::apply_world_matrix(*wd, e, matrix);
  if (sprite::SpriteRecord* s = sprite::find(*wd, e)) sprite::set_world(*s, draw::internal::to_render(matrix));
  if (text::has(*wd, e)) text::set_world(e, matrix);
  if (camera::get(*wd, e)) camera::set_view(e, glm::inverse(matrix));
  if (tiles::has(*wd, e)) tiles::set_world_matrix(e, draw::internal::to_render(matrix));
  if (ui::find(e)) ui::set_transform(e, matrix);
}

void emit(World world, const vn::Array<TransformChange>& changes) {
  if (changes.count == 0 || !blocks::initialized() || !get_data_live(world)) return;
  ID32 type = intern(kChangeBlockName);
  if (!blocks::has_block(type)) return;
  blocks::BlockStruct block = blocks::create_frame_block(type);
  if (!block || !blocks::valid_block(block)) return;
  blocks::set_record_history(block, false);
  ChangeFields f = change_fields(block);
  ID32 tags[kChangeBlock + 2];
  for (u8 k = 0; k < kChangeBlock + 2; ++k) tags[k] = intern(tag_text(k));
  // Rows first, in one add under the entities' handles, then the cells: in place when the
  // block allows it, else one write per cell.
  vn::Array<u32> handles(vn::default_allocator());
  vn::array::resize(handles, changes.count);
  for (u32 i = 0; i < changes.count; ++i) handles.items[i] = changes.items[i].entity;
  const blocks::AddedRows added = blocks::add_rows(block, (i32)changes.count, handles.items);
  blocks::BlockStructData* d = blocks::get_internal_data(block);
  ChangeColumns v = d && added.count == (i32)changes.count ? change_columns(block, f, d->count + 1) : ChangeColumns{};
  if (v.usable) {
    const u8 kind = (u8)blocks::current_write_kind();
    for (u32 i = 0; i < changes.count; ++i) {
      const TransformChange& c = changes.items[i];
      const i32 r = added.first + (i32)i;
      const glm::mat4& m = c.matrix;
      const glm::vec3 pos(m[3][0], m[3][1], m[3][2]);
      const glm::vec3 scale(glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])), glm::length(glm::vec3(m[2])));
      const f64 entity = (f64)core::tag(c.entity, core::Tag::entity);
      const ID32 tag = tags[c.tag <= kChangeBlock ? c.tag : 0];
      std::memcpy(v.values[0] + (u64)r * sizeof(glm::vec3), &pos, sizeof(pos));
      std::memcpy(v.values[1] + (u64)r * sizeof(glm::vec4), &c.rotation, sizeof(glm::vec4));
      std::memcpy(v.values[2] + (u64)r * sizeof(glm::vec3), &scale, sizeof(scale));
      std::memcpy(v.values[3] + (u64)r * sizeof(f64), &entity, sizeof(entity));
      std::memcpy(v.values[4] + (u64)r * sizeof(ID32), &tag, sizeof(tag));
      for (i32 k = 0; k < 5; ++k) v.set[k][r] = kind;
    }
    frame::tick_queue([world, block]() { deliver(world, block); });
    wire::send(wire::make_id(kChangeChannel), world, block, 0, 0);
    return;
  }
  for (u32 i = 0; i < (u32)added.count; ++i) {
    const TransformChange& c = changes.items[i];
    blocks::BlockInstance row = blocks::get_instance_at(block, added.first - 1 + (i32)i);
    if (!row || !blocks::valid_instance(block, row)) continue;
    const glm::mat4& m = c.matrix;
    set_vec3(block, row, f.pos, glm::vec3(m[3][0], m[3][1], m[3][2]));
    set_vec4(block, row, f.rotation, c.rotation);
    set_vec3(block, row, f.scale, glm::vec3(glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])), glm::length(glm::vec3(m[2]))));
    if (f.entity >= 0) blocks::field_set<double>(block, row, f.entity, -1, (f64)core::tag(c.entity, core::Tag::entity));
    if (f.tag >= 0) blocks::field_set<ID32>(block, row, f.tag, -1, tags[c.tag <= kChangeBlock ? c.tag : 0]);
  }
  frame::tick_queue([world, block]() { deliver(world, block); });
  wire::send(wire::make_id(kChangeChannel), world, block, 0, 0);
}

u32 on_change(World world, Entity filter, ChangeListenerFn fn) {
  WorldData* wd = get_data(world);
  if (!wd || !fn) return 0;
  TransformListener* l = VN_NEW_TAG(wd->_allocator, "transform_listener", TransformListener);
  l->filter = filter;
  l->fn = std::make_shared<ChangeListenerFn>(std::move(fn));
  return parray<TransformListener*>::add(wd->_transform_listeners, l);
}

bool off_change(World world, u32 handle) {
  WorldData* wd = get_data_live(world);
  if (!wd || !handle || !parray<TransformListener*>::valid(wd->_transform_listeners, handle)) return false;
  TransformListener* l = parray<TransformListener*>::get(wd->_transform_listeners, handle);
  parray<TransformListener*>::remove(wd->_transform_listeners, handle, nullptr);
  VN_DELETE(wd->_allocator, l);
  return true;
}

void release_listeners(WorldData& wd) {
  vn::Array<u32> handles(wd._allocator);
  for (u32 i = 1; i <= (u32)parray<TransformListener*>::size(wd._transform_listeners); ++i)
    vn::array::push(handles, wd._transform_listeners.handle_at(i));
  for (u32 h : handles) {
    TransformListener* l = parray<TransformListener*>::get(wd._transform_listeners, h);
    parray<TransformListener*>::remove(wd._transform_listeners, h, nullptr);
    VN_DELETE(wd._allocator, l);
  }
}

}  // namespace vorn::world::transform
