// The event and query blocks 2D and 3D physics share, listener tables and their delivery, the
// trace channel of a query and the query block rows.

#include "core/runtime/world/physics/vorn.world.physics.events.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.h"

namespace vorn::world {

namespace {

const char kContactBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"kind\" type = \"id32\" }\n"
    "    { name = \"response\" type = \"id32\" }\n"
    "    { name = \"body\" type = \"number\" default = 0 }\n"
    "    { name = \"collider\" type = \"number\" default = 0 }\n"
    "    { name = \"other_body\" type = \"number\" default = 0 }\n"
    "    { name = \"other_collider\" type = \"number\" default = 0 }\n"
    "    { name = \"normal\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"overlap\" type = \"number\" default = 0 }\n"
    "    { name = \"contacts\" type = \"[f64vec3]\" count = 4 }\n"
    "    { name = \"other_contacts\" type = \"[f64vec3]\" count = 4 }\n"
    "  ]\n}\n";
const char kCastRayBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"body_entity\" type = \"number\" default = 0 }\n"
    "    { name = \"collider_entity\" type = \"number\" default = 0 }\n"
    "    { name = \"pos\" type = \"f64vec3\" default = [0 0 0] }\n"
    "    { name = \"normal\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"distance\" type = \"number\" default = 0 }\n"
    "  ]\n}\n";
const char kQueryBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"body_entity\" type = \"number\" default = 0 }\n"
    "    { name = \"collider_entity\" type = \"number\" default = 0 }\n"
    "    { name = \"aabb_min\" type = \"float3\" default = [0 0 0] }\n"
    "    { name = \"aabb_max\" type = \"float3\" default = [0 0 0] }\n"
    "  ]\n}\n";

i32 field(blocks::BlockStruct b, const char* name) {
  return b && blocks::valid_block(b) ? blocks::get_field_index(b, core::hash_32(name, (u32)strlen(name))) : -1;
}

}  // namespace

const char* physics::contact_block_text() { return kContactBlock; }
const char* physics::query_block_text() { return kQueryBlock; }

void physics::define_event_blocks() {
  define_block_if_missing(kContactBlockName, kContactBlock, sizeof(kContactBlock) - 1);
  define_block_if_missing(kCastRayBlockName, kCastRayBlock, sizeof(kCastRayBlock) - 1);
  define_block_if_missing(kQueryBlockName, kQueryBlock, sizeof(kQueryBlock) - 1);
}

u32 physics_listen(WorldData& w, ListenerTable* table, Entity e, std::function<void(u32)> callback, const char* site) {
  if (!table) return 0;
  PhysicsListener* l = VN_NEW_TAG(w._allocator, site, PhysicsListener, PhysicsListener{0, e, std::move(callback)});
  const u32 h = ListenerTable::add(*table, l);
  if (!h) {
    VN_DELETE(w._allocator, l);
    return 0;
  }
  l->handle = h;
  return h;
}

bool physics_unlisten(WorldData& w, ListenerTable* table, u32 listener) {
  if (!table || !ListenerTable::valid(*table, listener)) return false;
  PhysicsListener* l = (*table)[listener];
  ListenerTable::remove(*table, listener, nullptr);
  VN_DELETE(w._allocator, l);
  return true;
}

void physics_free_listeners(WorldData& w, ListenerTable*& table) {
  if (!table) return;
  for (PhysicsListener* l : *table) VN_DELETE(w._allocator, l);
  VN_DELETE(w._allocator, table);
  table = nullptr;
}

void physics_deliver(ListenerTable* table, blocks::BlockStruct events, blocks::BlockStruct& scratch,
                     const std::function<void(Entity, std::vector<blocks::BlockInstance>&)>& rows_of, bool own_first) {
  if (!table || ListenerTable::size(*table) == 0 || !blocks::valid_block(events)) return;
  // A callback may listen or unlisten: walk a copy of the handles, look each one up again.
  std::vector<u32> handles;
  for (u32 i = 1; i <= (u32)ListenerTable::size(*table); ++i) handles.push_back(table->handle_at(i));
  std::vector<blocks::BlockInstance> rows;
  for (u32 h : handles) {
    if (!ListenerTable::valid(*table, h)) continue;
    PhysicsListener* l = (*table)[h];
    if (!l || !l->callback) continue;
    if (!l->entity) {
      std::function<void(u32)> call = l->callback;  // the record may go during the call
      call(events.id);
      continue;
    }
    rows.clear();
    rows_of(l->entity, rows);
    if (rows.empty()) continue;
    if (!blocks::valid_block(scratch)) {
      scratch = blocks::create(blocks::get_type(events).source);
      if (!scratch) return;
      blocks::set_record_history(scratch, false);
    }
    blocks::clear(scratch);
    blocks::move_to_current_layout(scratch);
    for (blocks::BlockInstance r : rows) {
      const blocks::BlockInstance copy = blocks::append_instance_to(scratch, events, r);
      if (own_first && copy) physics_own_side(scratch, copy, l->entity);
    }
    std::function<void(u32)> call = l->callback;
    call(scratch.id);
  }
  if (blocks::valid_block(scratch)) blocks::clear(scratch);
}

void physics_own_side(blocks::BlockStruct b, blocks::BlockInstance row, Entity e) {
  const i32 body = field(b, "body"), other = field(b, "other_body");
  if (body < 0 || other < 0 || !blocks::valid_instance(b, row)) return;
  const f64 own = physics_tagged(e);
  if (blocks::field_get<f64>(b, row, body) == own || blocks::field_get<f64>(b, row, other) != own) return;
  auto swap_numbers = [&](i32 f, i32 g) {
    if (f < 0 || g < 0) return;
    const f64 a = blocks::field_get<f64>(b, row, f), c = blocks::field_get<f64>(b, row, g);
    blocks::field_set<f64>(b, row, f, -1, c);
    blocks::field_set<f64>(b, row, g, -1, a);
  };
  swap_numbers(body, other);
  swap_numbers(field(b, "collider"), field(b, "other_collider"));
  if (const i32 n = field(b, "normal"); n >= 0) blocks::field_set<glm::vec3>(b, row, n, -1, -blocks::field_get<glm::vec3>(b, row, n));
  const i32 points = field(b, "contacts"), other_points = field(b, "other_contacts");
  if (points < 0 || other_points < 0) return;
  auto take = [&](i32 f) {
    std::vector<glm::dvec3> out((size_t)std::max(0, blocks::field_array_count(b, row, f)));
    for (size_t i = 0; i < out.size(); ++i) out[i] = blocks::field_get<glm::dvec3>(b, row, f, (i32)i);
    return out;
  };
  auto put = [&](i32 f, const std::vector<glm::dvec3>& v) {
    blocks::field_array_resize(b, row, f, (i32)v.size());
    for (size_t i = 0; i < v.size(); ++i) blocks::field_set<glm::dvec3>(b, row, f, (i32)i, v[i]);
  };
  const std::vector<glm::dvec3> a = take(points), c = take(other_points);
  put(points, c);
  put(other_points, a);
}

f64 physics_tagged(u32 e) { return (f64)core::tag(e, core::Tag::entity); }

blocks::BlockStruct physics_frame_block(const char* type) {
  return strings::initialized() ? blocks::create_frame_block(strings::add(type)) : blocks::BlockStruct(0);
}

u8 physics_trace_slot(const char* who, ID32 channel) {
  if (!channel) return physics::kUnbakedSlot;
  const u8 slot = physics::find_channel_slot(physics::config(), channel);
  if (slot == physics::kUnbakedSlot)
    spdlog::warn("vorn / world / {} / trace / unknown channel `{}`, falling back to no filter\n", who, strings::text_or(channel, "<unknown>"));
  return slot;
}

ContactRowFields::ContactRowFields(blocks::BlockStruct b)
    : kind(field(b, "kind")), response(field(b, "response")), body(field(b, "body")), collider(field(b, "collider")),
      other_body(field(b, "other_body")), other_collider(field(b, "other_collider")), normal(field(b, "normal")),
      overlap(field(b, "overlap")), contacts(field(b, "contacts")), other_contacts(field(b, "other_contacts")) {}

RayRowFields::RayRowFields(blocks::BlockStruct b)
    : body(field(b, "body_entity")), collider(field(b, "collider_entity")), pos(field(b, "pos")), normal(field(b, "normal")),
      distance(field(b, "distance")) {}

void physics_add_ray_row(blocks::BlockStruct b, const RayRowFields& f, u32 body, u32 collider, glm::dvec3 pos, glm::vec3 normal,
                         f64 distance) {
  const blocks::BlockInstance row = blocks::add(b);
  if (!row) return;
  if (f.body >= 0) blocks::field_set<f64>(b, row, f.body, -1, physics_tagged(body));
  if (f.collider >= 0) blocks::field_set<f64>(b, row, f.collider, -1, physics_tagged(collider));
  if (f.pos >= 0) blocks::field_set<glm::dvec3>(b, row, f.pos, -1, pos);
  if (f.normal >= 0) blocks::field_set<glm::vec3>(b, row, f.normal, -1, normal);
  if (f.distance >= 0) blocks::field_set<f64>(b, row, f.distance, -1, distance);
}

QueryRowFields::QueryRowFields(blocks::BlockStruct b)
    : body(field(b, "body_entity")), collider(field(b, "collider_entity")), min(field(b, "aabb_min")), max(field(b, "aabb_max")) {}

void physics_add_query_row(blocks::BlockStruct b, const QueryRowFields& f, u32 body, u32 collider, glm::vec3 min, glm::vec3 max) {
  const blocks::BlockInstance row = blocks::add(b);
  if (!row) return;
  if (f.body >= 0) blocks::field_set<f64>(b, row, f.body, -1, physics_tagged(body));
  if (f.collider >= 0) blocks::field_set<f64>(b, row, f.collider, -1, physics_tagged(collider));
  if (f.min >= 0) blocks::field_set<glm::vec3>(b, row, f.min, -1, min);
  if (f.max >= 0) blocks::field_set<glm::vec3>(b, row, f.max, -1, max);
}

}  // namespace vorn::world
