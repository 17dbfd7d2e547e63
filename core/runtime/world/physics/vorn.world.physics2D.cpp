// The 2D physics world: the block types, registration of the 2D hooks, each world's
// "world.physics2D" entity and its record, the physics2D hooks, the before-"sim" resync, and
// the tick (transform-to-body transfer, the step, the write-back and the contact rows).
// Bodies and colliders are in vorn.world.physics2D.bodies.cpp.

#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world {

using physics2D::ColliderKind;
namespace r2 = rigid2d;

namespace physics2D {

const char* collider_type_name(ColliderKind kind) {
  static const char* const kNames[kColliderKinds] = {
      "vorn: system/physics/box_collider2D.modifier",     "vorn: system/physics/circle_collider2D.modifier",
      "vorn: system/physics/capsule_collider2D.modifier", "vorn: system/physics/polygon_collider2D.modifier",
      "vorn: system/physics/segment_collider2D.modifier", "vorn: system/physics/chain_collider2D.modifier"};
  return kNames[(u32)kind];
}

ID32 collider_type(ColliderKind kind) {
  static const ID32 kIds[kColliderKinds] = {
      core::id32("vorn: system/physics/box_collider2D.modifier"),     core::id32("vorn: system/physics/circle_collider2D.modifier"),
      core::id32("vorn: system/physics/capsule_collider2D.modifier"), core::id32("vorn: system/physics/polygon_collider2D.modifier"),
      core::id32("vorn: system/physics/segment_collider2D.modifier"), core::id32("vorn: system/physics/chain_collider2D.modifier")};
  return kIds[(u32)kind];
}

}  // namespace physics2D

namespace {

// --- block types ------------------------------------------------------------------------------

#define VORN_BODY_LINK "    { name = \"body\" type = \"link\" }\n"

const char kPhysics2DBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"gravity\" type = \"float2\" default = [0 -10] }\n"
    "  ]\n}\n";
const char kBody2DBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"collision_preset\" type = \"id32\" }\n"
    "    { name = \"is_sensor\" type = \"boolean\" default = false }\n"
    "    { name = \"motion_type\" type = \"id32\" default = \"is_dynamic\" }\n"
    "    { name = \"linear_damping\" type = \"number\" default = 0 }\n"
    "    { name = \"angular_damping\" type = \"number\" default = 0 }\n"
    "    { name = \"gravity_scale\" type = \"number\" default = 1 }\n"
    "    { name = \"allow_sleeping\" type = \"boolean\" default = true }\n"
    "    { name = \"lock_rotation\" type = \"boolean\" default = false }\n"
    "    { name = \"friction\" type = \"number\" default = 0.6 }\n"
    "    { name = \"restitution\" type = \"number\" default = 0 }\n"
    "  ]\n}\n";
const char kBoxBlock[] =
    "block = {\n  fields = [\n" VORN_BODY_LINK
    "    { name = \"density\" type = \"number\" default = 1 }\n"
    "    { name = \"size\" type = \"float2\" default = [1 1] }\n"
    "    { name = \"offset\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"rotation\" type = \"number\" default = 0 }\n"
    "    { name = \"radius\" type = \"number\" default = 0 }\n"
    "  ]\n}\n";
const char kCircleBlock[] =
    "block = {\n  fields = [\n" VORN_BODY_LINK
    "    { name = \"density\" type = \"number\" default = 1 }\n"
    "    { name = \"center\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"radius\" type = \"number\" default = 0.5 }\n"
    "  ]\n}\n";
const char kCapsuleBlock[] =
    "block = {\n  fields = [\n" VORN_BODY_LINK
    "    { name = \"density\" type = \"number\" default = 1 }\n"
    "    { name = \"height\" type = \"number\" default = 1 }\n"
    "    { name = \"width\" type = \"number\" default = 0.5 }\n"
    "  ]\n}\n";
const char kPolygonBlock[] =
    "block = {\n  fields = [\n" VORN_BODY_LINK
    "    { name = \"density\" type = \"number\" default = 1 }\n"
    "    { name = \"radius\" type = \"number\" default = 0 }\n"
    "    { name = \"shape\" type = \"uint32\" default = 0 }\n"
    "    { name = \"points\" type = \"[float2]\" }\n"
    "  ]\n}\n";
const char kSegmentBlock[] =
    "block = {\n  fields = [\n" VORN_BODY_LINK
    "    { name = \"point1\" type = \"float2\" default = [-0.5 0] }\n"
    "    { name = \"point2\" type = \"float2\" default = [0.5 0] }\n"
    "  ]\n}\n";
const char kChainBlock[] =
    "block = {\n  fields = [\n" VORN_BODY_LINK
    "    { name = \"shape\" type = \"uint32\" default = 0 }\n"
    "    { name = \"points\" type = \"[float2]\" }\n"
    "    { name = \"closed\" type = \"boolean\" default = false }\n"
    "  ]\n}\n";
const char kChainAssetBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"points\" type = \"[float2]\" }\n"
    "    { name = \"closed\" type = \"boolean\" default = false }\n"
    "  ]\n}\n";
const char kCharacter2DBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"target\" type = \"link\" }\n"
    "    { name = \"height\" type = \"number\" default = 2 }\n"
    "    { name = \"width\" type = \"number\" default = 1 }\n"
    "    { name = \"shape_offset\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"collision_preset\" type = \"id32\" }\n"
    "    { name = \"input\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"speed\" type = \"number\" default = 1 }\n"
    "    { name = \"jump_speed\" type = \"number\" default = 8 }\n"
    "    { name = \"gravity_factor\" type = \"number\" default = 1 }\n"
    "    { name = \"max_slope_angle\" type = \"number\" default = 50 }\n"
    "    { name = \"jumped\" type = \"boolean\" default = false }\n"
    "    { name = \"stick_to_floor\" type = \"boolean\" default = true }\n"
    "    { name = \"stick_to_floor_step_down\" type = \"number\" default = 0.5 }\n"
    "    { name = \"velocity\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"ground_normal\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"ground_position\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"ground_velocity\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"ground_state\" type = \"id32\" default = \"in_air\" }\n"
    "    { name = \"ground_entity\" type = \"number\" default = 0 }\n"
    "  ]\n}\n";
#undef VORN_BODY_LINK

template <u64 N>
void define(const char* name, const char (&text)[N]) {
  define_block_if_missing(name, text, N - 1);
}

constexpr ID32 kGravity = core::id32("gravity");
constexpr ID32 kEditTag = core::id32("edit");

template <typename T>
T* make(vn::Allocator* a) {
  return VN_NEW_TAG(a, "physics2D", T, a);
}

// --- records ----------------------------------------------------------------------------------

glm::vec2 gravity_of(Entity e) {
  ModifierView v = modifier::get_view(physics2D::kPhysics2D, e);
  i32 f = v.valid ? blocks::get_field_index(v.data, kGravity) : -1;
  blocks::BlockFieldValue g = f < 0 ? blocks::BlockFieldValue() : blocks::field_value(v.data, v.instance, f);
  return g.type == blocks::BlockFieldType::f32vec2 || g.type == blocks::BlockFieldType::float2 ? g.as.f32vec2 : glm::vec2(0.0f, -10.0f);
}

void free_record(WorldData& w, Physics2DWorld& pw) {
  vn::Allocator* a = w._allocator;
  if (pw.resolve_tick) frame::tick_off(pw.resolve_tick);
  pw.resolve_tick = 0;
  if (pw.joint_events_tick) frame::tick_off(pw.joint_events_tick);
  pw.joint_events_tick = 0;
  if (pw.world_id.bits) r2::destroy_world(pw.world_id);
  pw.world_id = {};
  if (pw.contacts && blocks::valid_block(pw.contacts)) blocks::destroy(pw.contacts);
  pw.contacts = 0;
  VN_DELETE(a, pw.body_ids);
  VN_DELETE(a, pw.rescale_queue);
  VN_DELETE(a, pw.collider_bodies);
  VN_DELETE(a, pw.contact_rows);
  VN_DELETE(a, pw.contact_pairs);
  VN_DELETE(a, pw.contact_bodies);
  physics_free_listeners(w, pw.listeners);
  if (pw.listener_block && blocks::valid_block(pw.listener_block)) blocks::destroy(pw.listener_block);
  pw.listener_block = 0;
  if (pw.debug_draw && draw::initialized() && draw::valid(pw.debug_draw)) draw::destroy(pw.debug_draw);
  pw.debug_draw = 0;
  pw.body_ids = nullptr;
  pw.rescale_queue = nullptr;
  pw.collider_bodies = nullptr;
  pw.contact_rows = nullptr;
  pw.contact_pairs = nullptr;
  pw.contact_bodies = nullptr;
}

void create_record(WorldData& w, Entity e) {
  Physics2DData& d = *w._physics2D;
  Physics2DWorld* pw = keyed_add(d.world_map, d.worlds, e, Physics2DWorld{});
  if (!pw) return;
  pw->handle = vn::hash::get(d.world_map, (u64)e, 0u);
  pw->entity = e;
  r2::WorldDef def = r2::default_world_def();
  glm::vec2 g = gravity_of(e);
  if (!finite2(g)) {
    spdlog::warn("vorn / world / physics2D / physics2D / entity `{}` field `gravity` is not finite, refused; (0, -10) used\n",
                 strings::text_or(entity::get_name(e), "<unknown>"));
    g = glm::vec2(0.0f, -10.0f);
  }
  def.gravity = {g.x, g.y};
  pw->world_id = r2::create_world(def);
  r2::world_set_pre_solve(pw->world_id, physics2D_pre_solve, &w);
  vn::Allocator* a = w._allocator;
  pw->body_ids = VN_NEW_TAG(a, "physics2D", vn::Array<r2::BodyId>, a);
  pw->rescale_queue = make<vn::Array<Entity>>(a);
  pw->collider_bodies = make<vn::Hash<Entity>>(a);
  pw->contact_rows = VN_NEW_TAG(a, "physics2D", MultiMap<blocks::BlockInstance>, a, false);
  pw->contact_pairs = make<vn::Hash<u8>>(a);
  pw->contact_bodies = make<vn::Array<Physics2DWorld::ContactBody>>(a);
  pw->listeners = VN_NEW_TAG(a, "physics2D", ListenerTable, a);
  ID32 contact_type = strings::initialized() ? strings::add(physics::kContactBlockName) : 0;
  if (contact_type && blocks::has_block(contact_type)) {
    pw->contacts = blocks::create(contact_type);
    blocks::set_record_history(pw->contacts, false);
  }
  const World handle = w._handle;
  if (frame::ticks_initialized()) {
    pw->resolve_tick = frame::tick_before(frame::kSectionSim, [handle](double) { physics2D_resolve(handle); });
    pw->joint_events_tick = frame::tick_after(frame::kSectionSim, [handle](double) { joint2D_deliver_events(handle); });
  }

  // The shared static body.
  Entity body = entity::create_named(handle, intern(physics2D::kStaticBodyName));
  pw = keyed_find(d.world_map, d.worlds, e);
  if (!pw || !body) return;
  pw->static_body = body;
  entity::note_add(body, intern("vorn.editor.ignore"));
  entity::note_add(body, intern("vorn.editor.unselectable"));
  entity::note_add(body, kKeepNote);  // colliders without a body of their own land here after a clear too
  modifier_create(physics2D::kBody2D, body, [](const ModifierInitInfo& info) {
    i32 f = info.valid ? blocks::get_field_index(info.data, core::id32("motion_type")) : -1;
    if (f >= 0) blocks::field_set<ID32>(info.data, info.instance, f, -1, intern("is_static"));
  });
}

// --- contacts ---------------------------------------------------------------------------------

u64 pair_key(r2::ShapeId a, r2::ShapeId b) {
  u64 x = r2::index_word(a), y = r2::index_word(b);
  return std::max(x, y) << 32 | std::min(x, y);
}

struct Gather {
  WorldData& w;
  Physics2DWorld& pw;
  ContactRowFields f;
  blocks::RowWriter rows;  // unmarked, as the rows of a step are
  vn::Hash<u8>& marked;
  ID32 begin = intern("begin"), end = intern("end"), active = intern("active"), hit = intern("hit"), overlap = intern("overlap");
  vn::Array<Physics2DWorld::ContactBody>& bodies;

  Gather(WorldData& world, Physics2DWorld& p) : w(world), pw(p), f(p.contacts), rows(p.contacts, true), marked(*p.contact_pairs), bodies(*p.contact_bodies) {
    // Every body record by its entity's index, read in one step instead of a map lookup per pair.
    if (++p.contact_stamp == 0) {  // wrapped: no old entry may pass for this gather's
      vn::array::clear(bodies);
      p.contact_stamp = 1;
    }
    for (const Body2DData& body : w._physics2D->bodies) {
      const u32 i = pool::index_of(body.entity);
      if (bodies.count <= i) {
        const u64 had = bodies.count;
        vn::array::resize(bodies, (u64)i + 1);
        memset((void*)(bodies.items + had), 0, (bodies.count - had) * sizeof(Physics2DWorld::ContactBody));
      }
      bodies.items[i] = {body.entity, p.contact_stamp, body2D_responses(body), body.channel_slot};
    }
  }

  bool mark(r2::ShapeId a, r2::ShapeId b) {
    const u64 k = pair_key(a, b);
    if (vn::hash::has(marked, k)) return false;
    vn::hash::set(marked, k, (u8)1);
    return true;
  }

  static Entity body_of(r2::ShapeId s) { return (Entity)r2::body_user_data(r2::shape_body(s)); }

  const Physics2DWorld::ContactBody* record(Entity e) const {
    const u32 i = pool::index_of(e);
    if (!e || i >= bodies.count) return nullptr;
    const Physics2DWorld::ContactBody& b = bodies.items[i];
    return b.entity == e && b.stamp == pw.contact_stamp ? &b : nullptr;
  }

  // Solid pairs whose channels answer overlap pass through and say so (as physics2D_response).
  ID32 solid_response(Entity a, Entity b) const {
    const Physics2DWorld::ContactBody* ra = record(a);
    const Physics2DWorld::ContactBody* rb = record(b);
    if (!ra || !rb) return hit;
    return physics::response_between(ra->channel_slot, ra->responses, rb->channel_slot, rb->responses) ==
                   physics::CollisionResponse::overlap
               ? overlap
               : hit;
  }

  // A response of 0 is the solid pair's answer, worked out here from the bodies.
  void add(ID32 kind, ID32 response, r2::ShapeId a, r2::ShapeId b, const r2::Manifold* m, const r2::Vec2* point,
           const r2::Vec2* normal) {
    const bool live_a = a.index1 && r2::shape_is_valid(a), live_b = b.index1 && r2::shape_is_valid(b);
    if (!live_a && !live_b) return;
    const Entity ba = live_a ? body_of(a) : 0, bb = live_b ? body_of(b) : 0;
    const Entity ca = live_a ? (Entity)r2::shape_user_data(a) : 0, cb = live_b ? (Entity)r2::shape_user_data(b) : 0;
    if (!ba && !bb) return;
    if (!response) response = solid_response(ba, bb);
    const blocks::BlockInstance row = rows.add();
    if (!row) return;
    auto tagged = [](Entity e) { return (f64)core::tag(e, core::Tag::entity); };
    rows.set<ID32>(f.kind, kind);
    rows.set<ID32>(f.response, response);
    rows.set<f64>(f.body, tagged(ba));
    rows.set<f64>(f.collider, tagged(ca));
    rows.set<f64>(f.other_body, tagged(bb));
    rows.set<f64>(f.other_collider, tagged(cb));
    auto points = [&](const r2::Vec2* p, i32 n) {
      glm::dvec3 at[2];
      n = std::min(n, 2);
      for (i32 i = 0; i < n; ++i) at[i] = glm::dvec3(p[i].x, p[i].y, 0.0);
      rows.set_array<glm::dvec3>(f.contacts, at, n);
      rows.set_array<glm::dvec3>(f.other_contacts, at, n);
    };
    if (m && m->point_count > 0) {
      rows.set<glm::vec3>(f.normal, glm::vec3(m->normal.x, m->normal.y, 0.0f));
      rows.set<f64>(f.overlap, -(f64)m->separations[0]);
      points(m->points, m->point_count);
    } else if (point && normal) {
      rows.set<glm::vec3>(f.normal, glm::vec3(normal->x, normal->y, 0.0f));
      rows.set<f64>(f.overlap, 0.0);
      points(point, 1);
    }
    rows.end();
    if (ba) pw.contact_rows->insert(ba, row);
    if (bb && bb != ba) pw.contact_rows->insert(bb, row);
  }
};

}  // namespace

const char* physics2D::body2D_block_text() { return kBody2DBlock; }

Physics2DData::Physics2DData(vn::Allocator* a)
    : worlds(a), world_map(a), bodies(a), body_map(a), shapes(a),
      body_shapes(VN_NEW_TAG(a, "physics2D", MultiMap<u32>, a, true)),
      waiting(VN_NEW_TAG(a, "physics2D", MultiMap<u64>, a, false)), characters(a), character_map(a), refused(a) {}

// --- world-systems rows -----------------------------------------------------------------------

void register_physics2D() {
  define(physics2D::kPhysics2DName, kPhysics2DBlock);
  define(physics2D::kBody2DName, kBody2DBlock);
  static const char* const kColliderBlocks[physics2D::kColliderKinds] = {kBoxBlock,     kCircleBlock,  kCapsuleBlock,
                                                                        kPolygonBlock, kSegmentBlock, kChainBlock};
  for (u32 k = 0; k < physics2D::kColliderKinds; ++k)
    define_block_if_missing(physics2D::collider_type_name((ColliderKind)k), kColliderBlocks[k], strlen(kColliderBlocks[k]));
  define(physics2D::kChainAssetTypeName, kChainAssetBlock);
  physics::define_event_blocks();
  define(physics2D::kCharacter2DName, kCharacter2DBlock);

  modifier::on_pre(physics2D::kPhysics2D, physics2D_on_pre);
  modifier::on_detach(physics2D::kPhysics2D, physics2D_on_detach);
  modifier::on_tick(physics2D::kPhysics2D, physics2D_on_tick);
  modifier::on_changed(physics2D::kPhysics2D, physics2D_on_changed);
  modifier::on_pre(physics2D::kBody2D, body2D_on_pre);
  modifier::on_detach(physics2D::kBody2D, body2D_on_detach);
  modifier::on_tick(physics2D::kBody2D, body2D_on_tick);
  modifier::on_changed(physics2D::kBody2D, body2D_on_changed);
  for (u32 k = 0; k < physics2D::kColliderKinds; ++k) {
    const ColliderKind kind = (ColliderKind)k;
    const ID32 type = physics2D::collider_type(kind);
    modifier::on_pre(type, [kind](World w, blocks::BlockStruct d, const EventSets& s) { collider2D_on_pre(w, d, s, kind); });
    modifier::on_detach(type, [kind](World w, blocks::BlockStruct d, const EventSets& s) { collider2D_on_detach(w, d, s, kind); });
    modifier::on_changed(type, [kind](World w, blocks::BlockStruct d, const EventSets& s) { collider2D_on_changed(w, d, s, kind); });
  }
  modifier::on_pre(physics2D::kCharacter2D, character2D_on_pre);
  modifier::on_detach(physics2D::kCharacter2D, character2D_on_detach);
  modifier::on_changed(physics2D::kCharacter2D, character2D_on_changed);
  modifier::on_tick(physics2D::kCharacter2D, character2D_on_tick);
  register_joints2D();
}

void init_physics2D(WorldData& w) {
  if (!w._physics2D) w._physics2D = VN_NEW_TAG(w._allocator, "physics2D", Physics2DData, w._allocator);
  if (!strings::initialized() || !blocks::initialized()) return;
  Entity e = entity::create_named(w._handle, intern(physics2D::kWorldEntityName));
  if (!e) return;
  w._physics2D->physics2D_entity = e;
  modifier_create(physics2D::kPhysics2D, e);
  entity::note_add(e, intern("vorn.editor.ignore"));
  entity::note_add(e, kKeepNote);
}

void release_physics2D(WorldData& w) {
  Physics2DData* d = w._physics2D;
  if (!d) return;
  for (Physics2DWorld& pw : d->worlds) free_record(w, pw);
  VN_DELETE(w._allocator, d->body_shapes);
  VN_DELETE(w._allocator, d->waiting);
  VN_DELETE(w._allocator, d);
  w._physics2D = nullptr;
}

bool physics2D_owns(WorldData& w, Entity e) {
  Physics2DData* d = w._physics2D;
  if (!d || !e) return false;
  if (e == d->physics2D_entity) return true;
  Physics2DWorld* pw = physics2D_world(w);
  return pw && e == pw->static_body;
}

// --- world ------------------------------------------------------------------------------------

Physics2DWorld* physics2D_world(WorldData& w) {
  Physics2DData* d = w._physics2D;
  if (!d || !entity::valid(d->physics2D_entity)) return nullptr;
  return keyed_find(d->world_map, d->worlds, d->physics2D_entity);
}

physics::CollisionResponse physics2D_response(WorldData& w, Entity a, Entity b) {
  Body2DData* ra = body2D_record(w, a);
  Body2DData* rb = body2D_record(w, b);
  if (!ra || !rb) return physics::CollisionResponse::block;
  return physics::response_between(ra->channel_slot, body2D_responses(*ra), rb->channel_slot, body2D_responses(*rb));
}

bool physics2D_pre_solve(r2::ShapeId a, r2::ShapeId b, const r2::Manifold&, void* context) {
  if (!context) return true;
  const Entity ea = (Entity)r2::body_user_data(r2::shape_body(a));
  const Entity eb = (Entity)r2::body_user_data(r2::shape_body(b));
  if (!ea || !eb) return true;
  return physics2D_response(*static_cast<WorldData*>(context), ea, eb) == physics::CollisionResponse::block;
}

void physics2D_resolve(World world) {
  WorldData* w = get_data(world);
  if (!w || !w->_physics2D) return;
  ProfileZone zone("vorn::world::physics2D_resolve");
  physics::flush_presets();
  Physics2DData& d = *w->_physics2D;
  const u32 generation = physics::config().generation;
  for (Physics2DWorld& pw : d.worlds) {
    if (pw.synced_generation != generation) {
      for (Body2DData& body : d.bodies) {
        if (body.responses_overridden || !body.preset) continue;
        physics::CollisionPreset* p = physics::find_preset(physics::config(), body.preset);
        if (!p) continue;
        body.responses = p->responses;
        if (p->channel_slot != physics::kUnbakedSlot) body.channel_slot = p->channel_slot;
        physics2D_apply_filter(*w, body);
      }
      pw.synced_generation = generation;
      spdlog::debug("vorn / world / physics2D / body sync / world synced to rebake generation {}\n", generation);
    }
    // Bodies without responses of their own follow the pair table: a channel load changes it
    // without a rebake.
    if (pw.synced_pairs != physics::config().pairs_stamp) {
      for (Body2DData& body : d.bodies)
        if (!body.preset && !body.responses_overridden) physics2D_apply_filter(*w, body);
      pw.synced_pairs = physics::config().pairs_stamp;
    }
    if (!pw.rescale_queue) continue;
    vn::Array<Entity> queue(vn::default_allocator());
    vn::array::append(queue, pw.rescale_queue->items, pw.rescale_queue->count);
    vn::array::clear(*pw.rescale_queue);
    for (Entity e : queue) {
      Body2DData* body = body2D_record(*w, e);
      if (!body || !transform::data(e)) continue;
      const glm::vec3 s = transform::get_scale_world(e);
      physics2D_rescale_colliders(*w, pw, e, s.x, s.y);
      if ((body = body2D_record(*w, e))) body->scale = glm::vec2(s);
    }
  }
  joint2D_build_pending(*w);
}

// --- stepping ---------------------------------------------------------------------------------

f32 physics2D_step_time(bool edit, double delta) {
  if (edit || !(delta > 0.0)) return 0.0f;
  return (f32)std::min(delta, (double)physics2D::kMaxStep);
}

void physics2D_transfer_to_bodies(WorldData& w, Physics2DWorld& pw) {
  Physics2DData& d = *w._physics2D;
  for (Body2DData& body : d.bodies) {
    if (!body.body_id.index1 || !transform::data(body.entity)) continue;
    const glm::vec3 p = transform::get_pos_world(body.entity);
    const f32 angle = physics2D_angle(transform::get_rotation_world(body.entity));
    const r2::Vec2 bp = r2::body_position(body.body_id);
    const r2::Rot br = r2::body_rotation(body.body_id);
    const f32 dx = p.x - bp.x, dy = p.y - bp.y;
    const f32 dc = std::cos(angle) - br.c, ds = std::sin(angle) - br.s;
    // A move of 0.0001 itself rounds to just above 1e-8 in floats: the margin keeps it still.
    if (dx * dx + dy * dy > 1.001e-8f || dc * dc + ds * ds > 1e-6f) {
      r2::body_set_transform(body.body_id, {p.x, p.y}, r2::make_rot(angle));
      r2::body_set_awake(body.body_id, true);
    }
    const glm::vec2 s = glm::vec2(transform::get_scale_world(body.entity));
    if (glm::length(s - body.scale) > 0.01f) vn::array::push_unique(*pw.rescale_queue, body.entity);
  }
}

void physics2D_transfer_to_transforms(WorldData& w) {
  Physics2DData& d = *w._physics2D;
  for (Body2DData& body : d.bodies) {
    if (!body.body_id.index1 || !r2::body_is_awake(body.body_id) || !transform::data(body.entity)) continue;
    const r2::Transform t = r2::body_transform(body.body_id);
    const glm::vec3 old = transform::get_pos_world(body.entity);
    const f32 a = std::atan2(t.q.s, t.q.c);
    transform::set_pos_world(body.entity, glm::vec3(t.p.x, t.p.y, old.z), transform::kChangeOverride);
    transform::set_rotation_world(body.entity, glm::quat(std::cos(a / 2.0f), 0.0f, 0.0f, std::sin(a / 2.0f)), transform::kChangeOverride);
  }
  transform::sync_world(w._handle);
}

void physics2D_gather_contacts(WorldData& w, Physics2DWorld& pw) {
  if (!pw.contacts || !blocks::valid_block(pw.contacts) || !r2::world_is_valid(pw.world_id)) return;
  blocks::clear(pw.contacts);
  blocks::move_to_current_layout(pw.contacts);
  if (pw.contact_rows)
    pw.contact_rows->clear();
  else
    pw.contact_rows = VN_NEW_TAG(w._allocator, "physics2D", MultiMap<blocks::BlockInstance>, w._allocator, false);
  if (pw.contact_pairs)
    vn::hash::clear_keeping_buckets(*pw.contact_pairs);
  else
    pw.contact_pairs = make<vn::Hash<u8>>(w._allocator);
  if (!pw.contact_bodies) pw.contact_bodies = make<vn::Array<Physics2DWorld::ContactBody>>(w._allocator);
  Gather g(w, pw);
  vn::hash::reserve(g.marked, (u64)parray<Body2DData>::size(w._physics2D->bodies) * 2);
  const r2::ContactEvents ce = r2::world_contact_events(pw.world_id);
  for (const r2::ContactBeginEvent& e : *ce.begin) {
    g.add(g.begin, 0, e.shape_a, e.shape_b, &e.manifold, nullptr, nullptr);
    g.mark(e.shape_a, e.shape_b);
  }
  for (const r2::ContactEndEvent& e : *ce.end) {
    const bool live = r2::shape_is_valid(e.shape_a) && r2::shape_is_valid(e.shape_b);
    g.add(g.end, live ? 0 : g.hit, e.shape_a, e.shape_b, nullptr, nullptr, nullptr);
    g.mark(e.shape_a, e.shape_b);
  }
  for (const r2::ContactHitEvent& e : *ce.hit) g.add(g.active, 0, e.shape_a, e.shape_b, nullptr, &e.point, &e.normal);
  const r2::SensorEvents se = r2::world_sensor_events(pw.world_id);
  for (const r2::SensorEvent& e : *se.begin) {
    g.add(g.begin, g.overlap, e.sensor, e.visitor, nullptr, nullptr, nullptr);
    g.mark(e.sensor, e.visitor);
  }
  for (const r2::SensorEvent& e : *se.end) {
    g.add(g.end, g.overlap, e.sensor, e.visitor, nullptr, nullptr, nullptr);
    g.mark(e.sensor, e.visitor);
  }
  Physics2DData& d = *w._physics2D;
  std::vector<r2::ContactData> contacts;
  std::vector<r2::ShapeId> overlaps;
  for (Body2DData& body : d.bodies) {
    if (!body.body_id.index1) continue;
    if (!body.sensor) {
      // A pair seen from its other body (or in an event) makes no second manifold.
      r2::body_contact_data(body.body_id, contacts, [](r2::ShapeId a, r2::ShapeId b, void* gather) {
        return !vn::hash::has(static_cast<Gather*>(gather)->marked, pair_key(a, b));
      }, &g);
      for (const r2::ContactData& c : contacts)
        if (g.mark(c.shape_a, c.shape_b)) g.add(g.active, 0, c.shape_a, c.shape_b, &c.manifold, nullptr, nullptr);
      continue;
    }
    for (u32 n = d.body_shapes->first(body.entity); n != MultiMap<u32>::kEnd; n = d.body_shapes->next(n)) {
      const u32 h = d.body_shapes->value(n);
      if (!parray<Collider2DShape>::valid(d.shapes, h) || !d.shapes[h].shape_id.index1) continue;
      const r2::ShapeId sensor = d.shapes[h].shape_id;
      r2::shape_sensor_overlaps(sensor, overlaps);
      for (r2::ShapeId v : overlaps)
        if (g.mark(sensor, v)) g.add(g.active, g.overlap, sensor, v, nullptr, nullptr, nullptr);
    }
  }
}

// --- physics2D hooks --------------------------------------------------------------------------

void physics2D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w || !w->_physics2D) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    const Entity e = (Entity)row.entity;
    if (e != w->_physics2D->physics2D_entity) {
      spdlog::warn("vorn / world / physics2D / physics2D_on_pre / entity `{}` is not the world's `{}` entity, refused\n",
                   strings::text_or(entity::get_name(e), "<unknown>"), physics2D::kWorldEntityName);
      return;
    }
    if (!keyed_find(w->_physics2D->world_map, w->_physics2D->worlds, e)) create_record(*w, e);
  });
}

void physics2D_on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w || !w->_physics2D) return;
  Physics2DData& d = *w->_physics2D;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    const Entity e = (Entity)row.entity;
    Physics2DWorld* pw = keyed_find(d.world_map, d.worlds, e);
    if (!pw) return;
    free_record(*w, *pw);
    keyed_remove(d.world_map, d.worlds, e);
    // The world's bodies went with it: their records keep no live ids.
    for (Body2DData& body : d.bodies) body.body_id = {};
  });
}

void physics2D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::physics2D_on_changed");
  WorldData* w = get_data(world);
  if (!w || !w->_physics2D) return;
  Physics2DData& d = *w->_physics2D;
  ModifierInstView{world, data, sets}.each_changed([&](Entity e, const ModifierChangedItem& item) {
    Physics2DWorld* pw = keyed_find(d.world_map, d.worlds, e);
    if (!pw || !pw->world_id.bits || item.field != kGravity) return;
    const glm::vec2 g = gravity_of(e);
    if (!finite2(g)) {
      spdlog::warn("vorn / world / physics2D / physics2D / entity `{}` field `gravity` is not finite, refused\n", strings::text_or(entity::get_name(e), "<unknown>"));
      return;
    }
    r2::world_set_gravity(pw->world_id, {g.x, g.y});
  });
}

void physics2D_on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta) {
  ProfileZone zone("vorn::world::physics2D_on_tick");
  WorldData* w = get_data(world);
  if (!w || !w->_physics2D) return;
  const bool edit = tag_has(world, kEditTag);
  Physics2DData& d = *w->_physics2D;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    Physics2DWorld* pw = keyed_find(d.world_map, d.worlds, (Entity)row.entity);
    if (!pw || !pw->world_id.bits) return;
    const f32 dt = physics2D_step_time(edit, delta);
    {
      ProfileZone transfer("physics2D.transfer");
      physics2D_transfer_to_bodies(*w, *pw);
    }
    if (dt > 0.0f) {
      const Body2DData* shared = body2D_record(*w, pw->static_body);
      if (pw->body_ids->count > (shared && shared->body_id.index1 ? 1u : 0u)) physics::warn_if_no_channels(*w);
      ProfileZone step("physics2D.step");
      r2::world_step(pw->world_id, dt, physics2D::kSubsteps);
    }
    if (!edit) physics2D_transfer_to_transforms(*w);
    if (dt > 0.0f) {
      physics2D_gather_contacts(*w, *pw);
      physics2D_deliver_contacts(*pw);
    }
    if ((pw = keyed_find(d.world_map, d.worlds, (Entity)row.entity))) physics2D_debug_draw(*w, *pw);
  });
}

}  // namespace vorn::world
