// The transform system: per-world records, the subtree recompute and its change queue,
// decomposition and Euler caches, links and pending links, change listeners, and the
// modifier's hooks and block write-back. The accessors are in vorn.world.transform.accessors.cpp.

#include "core/runtime/world/vorn.world.transform.system.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include <spdlog/spdlog.h>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::transform {

namespace {

const glm::mat4 kIdentity(1.0f);
const glm::quat kNoRotation(1.0f, 0.0f, 0.0f, 0.0f);

WorldData* world_of(Entity e) {
  Universe* u = universe();
  EntitySlot* slot = u ? pool::slot(u->_entity_pool, e) : nullptr;
  return slot ? get_data_live(slot->world) : nullptr;
}

TransformSystem* storage(WorldData& wd, bool make) {
  if (!wd._transform_system && make)
    wd._transform_system = VN_NEW_TAG(wd._allocator, "transform_system", TransformSystem, wd._allocator, &wd);
  return wd._transform_system;
}

// Records in place by their entity's slot index, in chunks made when a record of their range
// is first made and freed when the last record goes (one universe exists at a time). A free
// place reads entity 0, which no entity is. Large chunks ask for huge pages: a frame that
// moves entities all over a big scene then misses the TLB far less.
constexpr u32 kRecordChunkShift = 13;
constexpr u32 kRecordChunkCount = 1u << kRecordChunkShift;
constexpr u64 kRecordChunkAlign = 2u << 20;
constexpr u64 kRecordChunkBytes = ((u64)kRecordChunkCount * sizeof(TransformData) + kRecordChunkAlign - 1) / kRecordChunkAlign * kRecordChunkAlign;

// A move without a snap step or children stays within the first four cache lines.
static_assert(offsetof(TransformData, parent_world) + sizeof(glm::mat4) <= 256 && offsetof(TransformData, parent) == 256);

struct TransformRecordChunks {
  std::vector<TransformData*> chunks;
  u64 live = 0;
};
TransformRecordChunks g_transform_record_chunks;

inline TransformData* place_of(Entity e) {
  u32 i = pool::index_of(e);
  u32 c = i >> kRecordChunkShift;
  const std::vector<TransformData*>& chunks = g_transform_record_chunks.chunks;
  return c < chunks.size() && chunks[c] ? chunks[c] + (i & (kRecordChunkCount - 1)) : nullptr;
}

inline TransformData* record_of(Entity e) {
  TransformData* t = place_of(e);
  return t && t->entity == e && e ? t : nullptr;
}

Transform handle_of(Entity e) {
  TransformData* t = record_of(e);
  return t ? t->handle : 0;
}

// The free place of an entity's record, its chunk made when needed; null when refused.
TransformData* claim_place(Entity e) {
  TransformRecordChunks& all = g_transform_record_chunks;
  u32 c = pool::index_of(e) >> kRecordChunkShift;
  if (c >= all.chunks.size()) all.chunks.resize(c + 1, nullptr);
  if (!all.chunks[c]) {
    void* mem = std::aligned_alloc(kRecordChunkAlign, kRecordChunkBytes);
    if (!mem) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(mem, kRecordChunkBytes, MADV_HUGEPAGE);
#endif
    std::memset(mem, 0, kRecordChunkBytes);
    all.chunks[c] = (TransformData*)mem;
  }
  TransformData* t = place_of(e);
  return t && t->entity == 0 ? t : nullptr;
}

// Ends a record; the chunks go with the last one.
void release_place(TransformData* t) {
  t->~TransformData();
  std::memset((void*)t, 0, sizeof(TransformData));
  TransformRecordChunks& all = g_transform_record_chunks;
  if (all.live && --all.live == 0) {
    for (TransformData* chunk : all.chunks) std::free(chunk);
    all.chunks.clear();
    all.chunks.shrink_to_fit();
  }
}

const char* name_text(Entity e) {
  ID32 name = entity::get_name(e);
  const char* text = name && strings::initialized() ? strings::get(name) : nullptr;
  return text ? text : "<unknown>";
}

// The skip setting, read at most once per frame.
bool skip_same() {
  static u64 frame_read = ~0ull;
  static bool value = true;
  u64 now = frame::index();
  if (now != frame_read) {
    frame_read = now;
    value = config::initialized() ? config::get_bool(kSkipSameKey, true) : true;
  }
  return value;
}

void remove_child(TransformData& parent, Entity child) {
  for (u32 i = 0; i < parent.children.count; ++i)
    if (parent.children.items[i] == child) {
      parent.children.items[i] = parent.children.items[parent.children.count - 1];
      vn::array::pop(parent.children);
      if (parent.children.count == 0) parent.flags &= (u8)~kHasChildren;
      return;
    }
}

// Frees the record of an entity that is being torn down; its children become roots.
void free_record(TransformSystem& ts, TransformData* t) {
  if (t->parent)
    if (TransformData* p = record_of(t->parent)) remove_child(*p, t->entity);
  for (Entity c : t->children)
    if (TransformData* child = record_of(c)) {
      child->parent = 0;
      child->parent_world = kIdentity;
      child->parent_rotation = kNoRotation;
    }
  Transform h = t->handle;
  if (h && parray<TransformData*>::valid(ts._pool, h)) parray<TransformData*>::remove(ts._pool, h, nullptr);
  release_place(t);
}

// The entity a pending link's address names, resolved through the contexts around the asking
// entity, then the world context, then the entities' own UUIDs; 0 for an empty path.
Entity addressed(Entity asking, blocks::Address address) {
  if (!blocks::address_depth(address)) return 0;
  Entity e = entity::resolve_link(address, 0, asking);
  return e && entity::get_world(e) == entity::get_world(asking) ? e : 0;
}

Entity by_uuid(const UUID& uuid) {
  Universe* u = universe();
  if (!u || (uuid.hi == 0 && uuid.lo == 0)) return 0;
  return vn::hash::get(u->_entity_pool.key_entities, pool::key_of(uuid), (Entity)0);
}

}  // namespace

blocks::BlockStruct rows_block(World world);

namespace {

// The entity's row in the transform block, with the block; 0 when none.
blocks::BlockInstance block_row(Entity e, blocks::BlockStruct& data) {
  data = rows_block(entity::get_world(e));
  if (!data || !blocks::valid_block(data)) return 0;
  blocks::BlockInstance x = blocks::get_instance(data, e);
  return x && blocks::valid_instance(data, x) ? x : 0;
}

// A list field is not one vector: it is left alone both ways.
glm::vec3 read_vec3(blocks::BlockStruct block, blocks::BlockInstance x, i32 field, const glm::vec3& fallback) {
  if (field < 0 || blocks::field_is_array(block, field)) return fallback;
  blocks::BlockFieldValue v = blocks::field_value(block, x, field);
  switch (v.type) {
    case blocks::BlockFieldType::f64vec3: return glm::vec3(v.as.f64vec3);
    case blocks::BlockFieldType::f32vec3:
    case blocks::BlockFieldType::float3: return v.as.f32vec3;
    default: return fallback;
  }
}

void write_vec3(blocks::BlockStruct block, blocks::BlockInstance x, i32 field, const glm::vec3& value, bool only_changed) {
  if (field < 0 || blocks::field_is_array(block, field)) return;
  blocks::BlockFieldValue v;
  v.type = blocks::field_type(block, field);
  if (v.type == blocks::BlockFieldType::f64vec3) {
    v.as.f64vec3 = glm::dvec3(value);
  } else if (v.type == blocks::BlockFieldType::f32vec3 || v.type == blocks::BlockFieldType::float3) {
    v.as.f32vec3 = value;
  } else {
    return;
  }
  if (only_changed && read_vec3(block, x, field, value + glm::vec3(1.0f)) == value) return;
  blocks::field_set_value(block, x, field, -1, v);
}

// write_vec3 into a quiet row, in place, when it holds the field as a vector of three; the
// usual way otherwise.
void write_back_vec3(const blocks::QuietRow& row, blocks::BlockStruct block, blocks::BlockInstance x, i32 field,
                     blocks::BlockFieldType type, const glm::vec3& value, bool only_changed) {
  const void* cell = row && field >= 0 ? row.cell(field, type) : nullptr;
  if (cell && type == blocks::BlockFieldType::f64vec3) {
    glm::dvec3 now;
    std::memcpy(&now, cell, sizeof now);
    if (only_changed && glm::vec3(now) == value) return;
    const glm::dvec3 v(value);
    row.set(field, type, &v);
  } else if (cell && (type == blocks::BlockFieldType::f32vec3 || type == blocks::BlockFieldType::float3)) {
    glm::vec3 now;
    std::memcpy(&now, cell, sizeof now);
    if (only_changed && now == value) return;
    row.set(field, type, &value);
  } else {
    write_vec3(block, x, field, value, only_changed);
  }
}

blocks::Address read_link(blocks::BlockStruct block, blocks::BlockInstance x, i32 field) {
  if (field < 0 || blocks::field_type(block, field) != blocks::BlockFieldType::link) return 0;
  return blocks::field_value(block, x, field).as.link.address;
}

void write_link(Entity child, Entity parent) {
  blocks::BlockStruct block;
  blocks::BlockInstance x = block_row(child, block);
  if (!x) return;
  i32 field = blocks::get_field_index(block, intern("link"));
  if (field < 0 || blocks::field_type(block, field) != blocks::BlockFieldType::link) return;
  blocks::Address current = read_link(block, x, field);
  UUID uuid = parent ? entity::get_uuid(parent) : UUID{};
  bool named = uuid.hi != 0 || uuid.lo != 0;
  // Already naming that parent (or, for none, nothing): no new address.
  if (!named && current == 0) return;
  if (named && blocks::address_depth(current) == 1 && blocks::address_get(current, 0) == uuid) return;
  blocks::Address address = 0;
  if (named) {
    vn::Array<UUID> path(vn::default_allocator());
    vn::array::push(path, uuid);
    address = blocks::make_address(path);
  }
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::link;
  v.as.link.address = address;
  blocks::field_set_value(block, x, field, -1, v);
}

// --- hooks ---------------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct block, const EventSets& rows) {
  i32 f_pos = blocks::get_field_index(block, intern("pos")), f_rotation = blocks::get_field_index(block, intern("rotation"));
  i32 f_scale = blocks::get_field_index(block, intern("scale")), f_link = blocks::get_field_index(block, intern("link"));
  for (u32 i = 0; i < rows.count(); ++i) {
    ModifierInstViewItem row = rows.item((i32)i);
    Entity e = (Entity)row.entity;
    blocks::BlockInstance x = row.instance;
    if (!blocks::valid_instance(block, x)) continue;
    glm::vec3 pos = read_vec3(block, x, f_pos, glm::vec3(0.0f));
    glm::dvec3 degrees = glm::dvec3(read_vec3(block, x, f_rotation, glm::vec3(0.0f)));
    glm::vec3 radians = glm::vec3(degrees * (3.14159265358979323846 / 180.0));
    glm::vec3 scale = read_vec3(block, x, f_scale, glm::vec3(1.0f));
    make_with(e, pos, glm::quat(radians), scale);
    PendingLink link;
    link.kind = kChangeInit;
    link.entity = e;
    link.target_address = read_link(block, x, f_link);
    queue_link(world, link);
    spdlog::debug("creating a transform on `{}` (`{}`) in world `{}` with pos `{},{},{}`\n", name_text(e), e, world, pos.x, pos.y, pos.z);
  }
}

// Each detached entity is reset as `destroy` does, but the resets are synced together, their
// change rows in one change block in the detach order (one frame block for all, not one each).
void on_detach(World world, blocks::BlockStruct, const EventSets& rows) {
  if (!get_data_live(world)) {
    for (u32 i = 0; i < rows.count(); ++i) destroy((Entity)rows.item((i32)i).entity);
    return;
  }
  vn::Array<TransformChange> reset(vn::default_allocator());
  for (u32 i = 0; i < rows.count(); ++i) {
    Entity e = (Entity)rows.item((i32)i).entity;
    if (!data(e)) continue;
    set_world_matrix(e, kIdentity);
    if (entity::get_world(e) == world) {
      const glm::quat q = get_rotation_world(e);
      vn::array::push(reset, TransformChange{e, get_world_matrix(e), glm::vec4(q.x, q.y, q.z, q.w), kChangeNormal});
    } else {
      sync(e);
    }
  }
  // The records go after the block, as each went after its own block before.
  apply(world, reset);
  for (u32 i = 0; i < rows.count(); ++i) {
    TransformData* t = data((Entity)rows.item((i32)i).entity);
    if (t && t->system) free_record(*t->system, t);
  }
}

void link_edit(Entity e, blocks::Address address) {
  if (address == 0) return;
  if (blocks::address_depth(address) == 0) {
    spdlog::debug("link changed on `{}`\n", name_text(e));
    unlink(e, kKeepWorld, kChangeBlock);
    return;
  }
  TransformData* t = data(e);
  // The write-back of a link comes back as an edit naming the parent it already has.
  if (t && t->parent && addressed(e, address) == t->parent) return;
  PendingLink link;
  link.kind = kChangeBlock;
  link.entity = e;
  link.target_address = address;
  World w = entity::get_world(e);
  queue_link(w, link);
  resolve_links(w);
}

void on_changed(World world, blocks::BlockStruct block, const EventSets& rows) {
  const ID32 pos = intern("pos"), rotation = intern("rotation"), scale = intern("scale"), link_field = intern("link");
  ModifierInstView view{world, block, rows};
  view.each_changed([&](Entity e, const ModifierChangedItem& item) {
    if (!has(e) || !data(e)) return;
    i32 field = blocks::get_field_index(item.block, item.field);
    if (field < 0) return;
    // A value equal to the record's, or to what the last write-back (sync_block) put there,
    // is the echo of a write-back: nothing to do. The record may have moved on since that
    // write-back (a move before this resolve), and its row follows at the next one.
    TransformData* t = data(e);
    if (item.field == pos) {
      glm::vec3 v = read_vec3(item.block, item.instance, field, t->pos);
      if (v != t->pos && v != t->written_pos) set_pos(e, v, kChangeBlock);
    } else if (item.field == rotation) {
      glm::vec3 degrees = read_vec3(item.block, item.instance, field, glm::vec3(0.0f));
      if (degrees != euler_read(t->euler_cache, t->rotation) * 57.29578f && degrees != t->written_degrees)
        set_euler(e, degrees * 0.017453292f, kChangeBlock);
    } else if (item.field == scale) {
      glm::vec3 v = read_vec3(item.block, item.instance, field, t->scale);
      if (v != t->scale && v != t->written_scale) set_scale(e, v, kChangeBlock);
    } else if (item.field == link_field) {
      link_edit(e, read_link(item.block, item.instance, field));
    }
  });
}

}  // namespace

blocks::BlockStruct rows_block(World world) {
  WorldData* wd = get_data_live(world);
  if (!wd) return 0;
  // Looked up, not made: a world that never used the modifier has no rows to write.
  blocks::BlockStruct data = vn::hash::get(wd->_modifier_blocks, kModifier, ModifierBlocks{}).data;
  return data && blocks::valid_block(data) ? data : blocks::BlockStruct(0);
}

// --- records -------------------------------------------------------------------------------

TransformData* data(Entity e) { return record_of(e); }

TransformData* live_data(Entity e) {
  TransformData* t = record_of(e);
  const WorldData* wd = t && t->system ? t->system->_world : nullptr;
  return wd && !wd->_destroyed && !vn::hash::has(wd->_pending_destroy, e) ? t : nullptr;
}

void prefetch(Entity e) {
  if (const TransformData* t = place_of(e)) {
    __builtin_prefetch(t);
    // What the write-back reads and writes of the record's cold part: the Euler cache, the
    // written values and the row.
    for (const char* at = (const char*)&t->euler_cache; at <= (const char*)&t->row; at += 64) __builtin_prefetch(at, 1);
    __builtin_prefetch(&t->row, 1);
  }
}

bool has(Entity e) { return entity::valid(e) && (data(e) != nullptr || modifier_has(kModifier, e)); }

Transform get(Entity e) { return handle_of(e); }

Transform make_with(Entity e, const glm::vec3& pos, const glm::quat& rotation, const glm::vec3& scale) {
  WorldData* wd = world_of(e);
  if (!wd || !entity::valid_handle(e)) return 0;
  TransformSystem* ts = storage(*wd, true);
  if (handle_of(e)) {
    spdlog::error("Tried to add transform to entity that already had one.\n");
    return 0;
  }
  TransformData* place = claim_place(e);
  if (!place) return 0;
  TransformData* t = new (place) TransformData(ts->_allocator, ts);
  g_transform_record_chunks.live += 1;
  t->entity = e;
  t->pos = t->pos_unsnapped = pos;
  t->rotation = rotation;
  t->scale = scale;
  if (settings::initialized()) {
    settings::Float3 s = settings::get_float3(kDefaultSnapSetting, settings::Float3{0, 0, 0});
    set_snap_step(*t, glm::vec3((f32)s.x, (f32)s.y, (f32)s.z));
  }
  Transform h = parray<TransformData*>::add(ts->_pool, t);
  if (!h) {
    release_place(t);
    return 0;
  }
  t->handle = h;
  recompute(*t, kIdentity, kNoRotation, kChangeInit);
  return h;
}

Transform make(Entity e) { return make_with(e, glm::vec3(0.0f), kNoRotation, glm::vec3(1.0f)); }

Transform create(Entity e) {
  modifier_create(kModifier, e);
  return get(e);
}

Transform create_with(Entity e, const glm::vec3& pos, const glm::quat& rotation, const glm::vec3& scale) {
  create(e);
  if (!data(e)) return 0;
  set_pos(e, pos, kChangeNormal);
  set_scale(e, scale, kChangeNormal);
  set_rotation(e, rotation);
  return get(e);
}

void destroy(Entity e) {
  if (!data(e)) return;
  set_world_matrix(e, kIdentity);
  sync(e);
  TransformData* t = data(e);
  if (t && t->system) free_record(*t->system, t);
}

namespace {

// Four floats in one register where the compiler has them: the same products and sums, lane
// by lane, as glm's vec4 operations, in fewer instructions.
#if defined(__GNUC__)
typedef f32 Lanes __attribute__((vector_size(16)));
#else
using Lanes = glm::vec4;
#endif

inline Lanes lanes(const glm::vec4& v) {
  Lanes l;
  std::memcpy(&l, &v, sizeof(l));
  return l;
}

// The record's world matrix and rotation from its parent's: world = parent_world * T * R * S,
// with T(pos) * R(rotation) * S(scale) built directly (the rotation's columns scaled and the
// position as the last column, the values the three products give for finite input) and the
// product summed term for term in glm's order (a0 * b.x + a1 * b.y + a2 * b.z + a3 * b.w).
inline void compute_world(TransformData& t, const glm::mat4& parent_world, const glm::quat& parent_rotation) {
  for (i32 i = 0; i < 3; ++i)
    if (t.scale[i] == 0.0f) t.scale[i] = kMinScale;
  // The rotation's columns as glm::mat3_cast gives them, each scaled.
  const glm::quat& q = t.rotation;
  const f32 xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z, xz = q.x * q.z, xy = q.x * q.y, yz = q.y * q.z;
  const f32 wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  const f32 sx = t.scale.x, sy = t.scale.y, sz = t.scale.z;
  const Lanes a0 = lanes(parent_world[0]), a1 = lanes(parent_world[1]), a2 = lanes(parent_world[2]), a3 = lanes(parent_world[3]);
  Lanes w[4];
  w[0] = a0 * ((1.0f - 2.0f * (yy + zz)) * sx) + a1 * ((2.0f * (xy + wz)) * sx) + a2 * ((2.0f * (xz - wy)) * sx) + a3 * (0.0f * sx);
  w[1] = a0 * ((2.0f * (xy - wz)) * sy) + a1 * ((1.0f - 2.0f * (xx + zz)) * sy) + a2 * ((2.0f * (yz + wx)) * sy) + a3 * (0.0f * sy);
  w[2] = a0 * ((2.0f * (xz + wy)) * sz) + a1 * ((2.0f * (yz - wx)) * sz) + a2 * ((1.0f - 2.0f * (xx + yy)) * sz) + a3 * (0.0f * sz);
  w[3] = a0 * t.pos.x + a1 * t.pos.y + a2 * t.pos.z + a3 * 1.0f;
  std::memcpy((void*)&t.world, w, sizeof(w));
  t.rotation_world = parent_rotation * t.rotation;
}

// The end of a recompute: the values it was made from, and the queued change.
inline void finish(TransformData& t, ChangeKind kind) {
  t.last_pos = t.pos;
  t.last_rotation = t.rotation;
  t.last_scale = t.scale;
  t.flags |= kSynced;
  WorldData* wd = t.system ? t.system->_world : nullptr;
  if (!wd) return;
  // Written in place: a change is large, and one is queued per recomputed record.
  vn::Array<TransformChange>& changes = wd->_transform_changes;
  if (changes.capacity < changes.count + 1) vn::array::grow(changes, 0);
  if (changes.capacity < changes.count + 1) return;
  TransformChange& c = changes.items[changes.count++];
  const glm::quat& q = t.rotation_world;
  c.entity = t.entity;
  c.matrix = t.world;
  c.rotation = glm::vec4(q.x, q.y, q.z, q.w);
  c.tag = kind;
}

void recompute_children(TransformData& t, ChangeKind kind) {
  for (u32 i = 0; i < t.children.count; ++i) {
    TransformData* child = record_of(t.children.items[i]);
    VORN_ASSERT(child);
    if (child) recompute(*child, t.world, t.rotation_world, kind);
  }
}

}  // namespace

void recompute(TransformData& t, const glm::mat4& parent_world, const glm::quat& parent_rotation, ChangeKind kind) {
  compute_world(t, parent_world, parent_rotation);
  t.parent_world = parent_world;
  t.parent_rotation = parent_rotation;
  propagate(t, kind);
}

void propagate(TransformData& t, ChangeKind kind) {
  if (t.flags & kHasChildren) recompute_children(t, kind);
  finish(t, kind);
}

namespace {
u32 g_keep_unchanged_sets = 0;
}  // namespace

KeepUnchangedSets::KeepUnchangedSets() { g_keep_unchanged_sets += 1; }
KeepUnchangedSets::~KeepUnchangedSets() { g_keep_unchanged_sets -= 1; }

void update(TransformData& t, ChangeKind kind) {
  // The lines a recompute reads and writes, asked for together rather than one by one.
  __builtin_prefetch((const char*)&t + 64, 1);
  __builtin_prefetch((const char*)&t + 128, 1);
  __builtin_prefetch((const char*)&t + 192, 1);
  if (kind == kChangeNormal && (t.flags & kSynced) && !g_keep_unchanged_sets && skip_same() && t.pos == t.last_pos && t.rotation == t.last_rotation && t.scale == t.last_scale)
    return;
  // The parent's values come from the record's copy (identity for a root): neither the
  // parent's record nor the link is read, and the copy stays as it is.
  compute_world(t, t.parent_world, t.parent_rotation);
  propagate(t, kind);
}

glm::vec3 snapped(const glm::vec3& v, const glm::vec3& s) {
  glm::vec3 out = v;
  for (i32 i = 0; i < 3; ++i)
    if (s[i] != 0.0f) out[i] = s[i] * std::round(v[i] / s[i]);
  return out;
}

void apply_pos_world(TransformData& t, const glm::vec3& p, ChangeKind kind) {
  TransformData* parent = t.parent ? data(t.parent) : nullptr;
  place_pos(t, parent ? glm::vec3(glm::inverse(parent->world) * glm::vec4(p, 1.0f)) : p);
  if (kind) update(t, kind);
}

void apply_rotation_world(TransformData& t, const glm::quat& q, ChangeKind kind) {
  TransformData* parent = t.parent ? data(t.parent) : nullptr;
  t.rotation = parent ? glm::inverse(parent->rotation_world) * q : q;
  if (kind) update(t, kind);
}

bool decompose(const glm::mat4& m, glm::vec3& scale, glm::quat& rotation, glm::vec3& translation) {
  scale = glm::vec3(0.0f);
  rotation = kNoRotation;
  translation = glm::vec3(0.0f);
  f32 w = m[3][3];
  if (w == 0.0f || !std::isfinite(w)) return false;
  glm::vec3 c[3] = {glm::vec3(m[0]) / w, glm::vec3(m[1]) / w, glm::vec3(m[2]) / w};
  glm::vec3 s(glm::length(c[0]), glm::length(c[1]), glm::length(c[2]));
  translation = glm::vec3(m[3]) / w;
  // A mirrored basis is read as a rotation with every scale negated.
  if (glm::dot(c[0], glm::cross(c[1], c[2])) < 0.0f) s = -s;
  scale = s;
  if (s.x == 0.0f || s.y == 0.0f || s.z == 0.0f) return true;
  glm::mat3 r(c[0] / s.x, c[1] / s.y, c[2] / s.z);
  rotation = glm::normalize(glm::quat_cast(r));
  return true;
}

glm::vec3 euler_read(EulerCache& cache, const glm::quat& q) {
  if (1.0f - glm::dot(cache.rotation, q) > 1.1920929e-7f) {
    cache.rotation = q;
    cache.euler = glm::eulerAngles(q);
  }
  return cache.euler;
}

glm::quat euler_write(EulerCache& cache, const glm::vec3& e) {
  if (e == cache.euler) return cache.rotation;
  cache.euler = e;
  cache.rotation = glm::quat(e);
  return cache.rotation;
}

void set_world_matrix(Entity e, const glm::mat4& m) {
  TransformData* t = data(e);
  if (!t) return;
  t->world = m;
  glm::vec3 scale, translation;
  glm::quat rotation;
  decompose(m, scale, rotation, translation);
  apply_pos_world(*t, translation, 0);
  // The local scale is what the parent leaves to the matrix: the world scale would be scaled
  // by the parent again at the next change.
  if (TransformData* p = t->parent ? data(t->parent) : nullptr) {
    glm::vec3 local_scale, local_translation;
    glm::quat local_rotation;
    if (decompose(glm::inverse(p->world) * m, local_scale, local_rotation, local_translation)) scale = local_scale;
  }
  for (i32 i = 0; i < 3; ++i)
    if (scale[i] == 0.0f) scale[i] = kMinScale;
  t->scale = scale;
  apply_rotation_world(*t, rotation, 0);
  t->rotation_world = rotation;
  propagate(*t, kChangeNormal);
}

// --- links ---------------------------------------------------------------------------------

bool link(Entity child, Entity parent, TransformLinkAction action, ChangeKind kind) {
  TransformData* c = data(child);
  TransformData* p = data(parent);
  if (!c || !p) {
    spdlog::warn("vorn / world / transform / link / `{}` ({}) and `{}` ({}) both need a transform to be linked, skipping\n", name_text(child),
                 child, name_text(parent), parent);
    return false;
  }
  if (child == parent) {
    spdlog::error("vorn / world / transform / link / unable to link an entity to itself! ({})\n", child);
    return false;
  }
  for (Entity up = p->parent; up; up = data(up) ? data(up)->parent : 0)
    if (up == child) {
      spdlog::error("vorn / world / transform / link / `{}` ({}) lies under `{}` ({}), linking would make a loop, refused\n", name_text(parent),
                    parent, name_text(child), child);
      return false;
    }
  glm::vec3 keep_pos = get_pos_world(child);
  glm::quat keep_rotation = get_rotation_world(child);
  if (c->parent)
    if (TransformData* old = data(c->parent)) remove_child(*old, child);
  c->parent = parent;
  vn::array::push(p->children, child);
  p->flags |= kHasChildren;
  if (action == kKeepWorld) {
    apply_pos_world(*c, keep_pos, 0);
    apply_rotation_world(*c, keep_rotation, 0);
  } else if (action == kResetLocal) {
    c->pos = c->pos_unsnapped = glm::vec3(0.0f);
    c->rotation = kNoRotation;
    c->scale = glm::vec3(1.0f);
  }
  recompute(*c, p->world, p->rotation_world, kChangeNormal);
  if (spdlog::should_log(spdlog::level::debug)) {
    blocks::BlockStruct block;
    blocks::BlockInstance x = block_row(child, block);
    spdlog::debug("world / transform / link / created link between `{}` (`{}` entity `{}`) and target named `{}` (entity `{}`) with block `{}` inst `{}`\n",
                  name_text(child), entity::get_name(child), child, name_text(parent), parent, (u32)block, x);
  }
  if (kind != kChangeBlock) write_link(child, parent);
  return true;
}

void unlink(Entity e, TransformLinkAction action, ChangeKind kind) {
  if (!entity::valid(e)) {
    spdlog::warn("vorn / world / transform / unlink / entity `{}` is not valid, skipping\n", e);
    return;
  }
  TransformData* t = data(e);
  if (!t) {
    spdlog::warn("vorn / world / transform / unlink / `{}` ({}) has no transform, skipping\n", name_text(e), e);
    return;
  }
  if (!t->parent) return;
  if (action == kKeepWorld) {
    place_pos(*t, get_pos_world(e));
    t->rotation = get_rotation_world(e);
    t->scale = get_scale_world(e);
  } else if (action == kResetLocal) {
    t->pos = t->pos_unsnapped = glm::vec3(0.0f);
    t->rotation = kNoRotation;
    t->scale = glm::vec3(1.0f);
  }
  if (TransformData* p = data(t->parent)) remove_child(*p, e);
  t->parent = 0;
  recompute(*t, kIdentity, kNoRotation, kChangeNormal);
  if (kind != kChangeBlock) write_link(e, 0);
}

Entity get_link(Entity e) {
  TransformData* t = data(e);
  return t ? t->parent : 0;
}

const vn::Array<Entity>* get_linked(Entity e) {
  TransformData* t = data(e);
  return t ? &t->children : nullptr;
}

bool has_link(Entity e) {
  if (!modifier_has(kModifier, e)) return false;
  blocks::BlockStruct block;
  blocks::BlockInstance x = block_row(e, block);
  return x && blocks::address_depth(read_link(block, x, blocks::get_field_index(block, intern("link")))) > 0;
}

void queue_link(World world, const PendingLink& link) {
  WorldData* wd = get_data_live(world);
  if (wd) vn::array::push(storage(*wd, true)->_pending_links, link);
}

u32 pending_links(World world) {
  WorldData* wd = get_data_live(world);
  return wd && wd->_transform_system ? (u32)wd->_transform_system->_pending_links.count : 0;
}

void resolve_links(World world) {
  WorldData* wd = get_data_live(world);
  if (!wd || !wd->_transform_system || !wd->_transform_system->_pending_links.count) return;
  // Taken out first: a link made here may queue more, for the next resolve.
  vn::Array<PendingLink> links(wd->_allocator);
  vn::array::append(links, wd->_transform_system->_pending_links.items, wd->_transform_system->_pending_links.count);
  vn::array::clear(wd->_transform_system->_pending_links);
  struct OwnedAddressRelease {
    const PendingLink& l;
    ~OwnedAddressRelease() {
      if (l.owns_address && l.target_address) blocks::address_destroy(l.target_address);
    }
  };
  for (const PendingLink& l : links) {
    OwnedAddressRelease release{l};
    Entity target = 0;
    if (l.target_address) {
      if (blocks::address_depth(l.target_address) == 0) continue;
      target = addressed(l.entity, l.target_address);
    } else {
      target = l.target ? l.target : by_uuid(l.target_uuid);
    }
    if (!entity::valid(l.entity) || !entity::valid(target) || l.entity == target) continue;
    if (has(l.entity) && has(target)) {
      link(l.entity, target, kKeepLocal, l.kind);
      spdlog::debug("world / transform / link / resolved link between `{}` (`{}` entity `{}`) and target named `{}` (entity `{}`)\n",
                    name_text(l.entity), entity::get_name(l.entity), l.entity, name_text(target), target);
    } else {
      spdlog::info("world / transform / link / pending link between `{}` (`{}` entity `{}`) and target named `{}` (entity `{}`) failed because the {} has no transform (any more?)\n",
                   name_text(l.entity), entity::get_name(l.entity), l.entity, name_text(target), target,
                   has(l.entity) ? "target entity" : "entity asking");
    }
  }
}

// --- listeners -----------------------------------------------------------------------------

u32 listen(World world, BlockFn callback, u64 user) {
  if (!callback) return 0;
  u32 h = on_change(world, 0, [callback](blocks::BlockStruct block) { callback((u32)block); });
  if (WorldData* wd = h ? get_data_live(world) : nullptr) parray<TransformListener*>::get(wd->_transform_listeners, h)->user = user;
  return h;
}

u32 listen_for(Entity e, BlockFn callback, u64 user) {
  if (!callback || !entity::valid(e)) return 0;
  World world = entity::get_world(e);
  u32 h = on_change(world, e, [callback](blocks::BlockStruct block) { callback((u32)block); });
  if (WorldData* wd = h ? get_data_live(world) : nullptr) parray<TransformListener*>::get(wd->_transform_listeners, h)->user = user;
  return h;
}

u64 unlisten(World world, u32 handle, bool& removed) {
  removed = false;
  WorldData* wd = get_data_live(world);
  if (!wd || !handle || !parray<TransformListener*>::valid(wd->_transform_listeners, handle)) return 0;
  u64 user = parray<TransformListener*>::get(wd->_transform_listeners, handle)->user;
  removed = off_change(world, handle);
  return removed ? user : 0;
}

u64 unlisten_for(Entity e, u32 handle, bool& removed) {
  WorldData* wd = world_of(e);
  if (!wd) {
    removed = false;
    return 0;
  }
  return unlisten(wd->_handle, handle, removed);
}

// --- the modifier --------------------------------------------------------------------------

const char kBlockText[] =
    "block = {\n  fields = [\n"
    "    { name = \"pos\" type = \"f64vec3\" default = [0, 0, 0] }\n"
    "    { name = \"rotation\" type = \"float3\" default = [0, 0, 0] }\n"
    "    { name = \"scale\" type = \"float3\" default = [1, 1, 1] }\n"
    "    { name = \"link\" type = \"link\" }\n"
    "  ]\n}";

void init() {
  define_block_if_missing(kModifierName, kBlockText, sizeof(kBlockText) - 1);
  ID32 type = intern(kModifierName);
  modifier::on_pre(type, on_pre);
  modifier::on_detach(type, on_detach);
  modifier::on_changed(type, on_changed);
  install_context_hooks();
}

void install_context_hooks() {
  // Automatic links run while a context is made, before the pre hooks make the records, so
  // "has a transform" also counts an entity that carries the modifier.
  ContextHooks hooks = context_hooks();
  hooks.has_transform = [](Entity e) { return has(e); };
  hooks.has_address_link = [](Entity e) { return has_link(e); };
  hooks.queue_address_link = [](Entity child, blocks::Address target) {
    PendingLink l;
    l.kind = kChangeInit;
    l.entity = child;
    l.target_address = target;
    l.owns_address = true;
    World w = entity::get_world(child);
    if (get_data_live(w))
      queue_link(w, l);
    else
      blocks::address_destroy(target);
  };
  hooks.has_parent = [](Entity e) { return get_link(e) != 0; };
  hooks.link_under = [](Entity child, Entity parent) { link(child, parent, kKeepWorld); };
  set_context_hooks(std::move(hooks));
}

bool sync_block(Entity e, ChangeKind kind, u32 mask) {
  if (!entity::valid(e)) return false;
  return sync_block(row_fields(entity::get_world(e)), e, kind, mask);
}

RowFields row_fields(World world) {
  RowFields f;
  f.block = rows_block(world);
  if (!f.block) return f;
  f.pos = blocks::get_field_index(f.block, intern("pos"));
  f.rotation = blocks::get_field_index(f.block, intern("rotation"));
  f.scale = blocks::get_field_index(f.block, intern("scale"));
  f.pos_type = blocks::field_type(f.block, f.pos);
  f.rotation_type = blocks::field_type(f.block, f.rotation);
  f.scale_type = blocks::field_type(f.block, f.scale);
  WorldData* wd = get_data_live(world);
  f.quiet = wd ? sole_change_listener(*wd, kModifier) : 0;
  return f;
}

bool sync_block(const RowFields& rows, Entity e, ChangeKind kind, u32 mask) {
  if (kind == kChangeInit || kind == kChangeBlock || !rows.block) return false;
  TransformData* t = live_data(e);
  if (!t) return false;
  const blocks::BlockStruct block = rows.block;
  const blocks::BlockInstance x = t->row = blocks::find_instance(block, e, t->row);
  if (!x || !blocks::valid_instance(block, x)) return false;
  bool only_changed = (mask & 8) != 0;
  // Without anyone else to hear the write-back, it goes without the events only its own hook
  // would get, and drop.
  const blocks::QuietRow quiet = rows.quiet ? blocks::quiet_row(block, x, rows.quiet) : blocks::QuietRow{};
  if (mask & 1) write_back_vec3(quiet, block, x, rows.pos, rows.pos_type, t->written_pos = t->pos, only_changed);
  if (mask & 4) {
    t->written_degrees = euler_read(t->euler_cache, t->rotation) * 57.29578f;
    write_back_vec3(quiet, block, x, rows.rotation, rows.rotation_type, t->written_degrees, only_changed);
  }
  if (mask & 2) write_back_vec3(quiet, block, x, rows.scale, rows.scale_type, t->written_scale = t->scale, only_changed);
  return true;
}

void prefetch_row(const RowFields& rows, Entity e) {
  const TransformData* t = rows.block ? record_of(e) : nullptr;
  if (!t || !t->row) return;
  const i32 fields[3] = {rows.pos, rows.rotation, rows.scale};
  blocks::prefetch_cells(rows.block, t->row, fields, 3);
}

void release_world(WorldData& wd) {
  TransformSystem* ts = wd._transform_system;
  if (!ts) return;
  for (const PendingLink& l : ts->_pending_links)
    if (l.owns_address && l.target_address) blocks::address_destroy(l.target_address);
  // A child in another world keeps its link, now to no record: its parent reads as the identity.
  for (TransformData* t : ts->_pool)
    for (Entity c : t->children)
      if (TransformData* child = record_of(c); child && child->system != ts) {
        child->parent_world = kIdentity;
        child->parent_rotation = kNoRotation;
      }
  for (TransformData* t : ts->_pool) release_place(t);
  VN_DELETE(wd._allocator, ts);
  wd._transform_system = nullptr;
}

void forget_entity(WorldData& wd, Entity e) {
  TransformData* t = record_of(e);
  if (t && wd._transform_system && t->system == wd._transform_system) free_record(*wd._transform_system, t);
}

}  // namespace vorn::world::transform
