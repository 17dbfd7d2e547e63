// The 3D physics world: per-world set-up on the rigid3d layer, the physics3D hooks, the
// resolve before "sim" (body batches and the contact block), the tick (step length,
// collision steps, the step, the velocity changes, the debug draw and its commit), the
// teardown, the layer filters on the pair table and the curve conversion.

#include "core/runtime/world/physics/vorn.world.physics3D.h"
#include "core/runtime/world/physics/vorn.world.physics.joints.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.draw.style.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.h"
#include "core/runtime/world/physics/vorn.world.physics3D.vehicle.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::world {

namespace {

constexpr char kPhysics3DBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"gravity\" type = \"float3\" default = [0 -9.81 0] tags = [] }\n"
    "  ]\n}";
const glm::dvec3 kDefaultGravity{0.0, -9.81, 0.0};

Physics3DWorld* state(World world) {
  WorldData* w = get_data(world);
  return w ? w->_physics3D : nullptr;
}

Physics3DData* record_of(World world, Entity e) {
  Physics3DWorld* s = state(world);
  return s ? vn::hash::get(s->records, (u64)e, (Physics3DData*)nullptr) : nullptr;
}

// A limit setting; out of range takes the default with one warn line.
u32 limit_setting(const char* key, i32 fallback) {
  i32 v = settings::get_int32(core::id32(key), fallback);
  if (v > 0 && v <= kMaxPhysics3DLimit) return (u32)v;
  spdlog::warn("vorn / world / physics / setting `{}` = {} is out of range - using {}\n", key, v, fallback);
  return (u32)fallback;
}

// The "gravity" field of a physics3D row; the default when the field is missing or not finite.
glm::dvec3 gravity_of3D(blocks::BlockStruct data, blocks::BlockInstance instance) {
  i32 f = blocks::get_field_index(data, intern("gravity"));
  if (f < 0) return kDefaultGravity;
  blocks::BlockFieldValue v = blocks::field_value(data, instance, f);
  if (v.type != blocks::BlockFieldType::float3 && v.type != blocks::BlockFieldType::f32vec3) return kDefaultGravity;
  if (!finite3(v.as.f32vec3)) {
    spdlog::warn("vorn / world / physics / gravity is not finite - keeping (0, -9.81, 0)\n");
    return kDefaultGravity;
  }
  return glm::dvec3(v.as.f32vec3);
}

// --- debug renderer -----------------------------------------------------------------------

glm::vec4 colour_of(u32 rgba) {
  return glm::vec4((f32)(rgba & 0xff), (f32)((rgba >> 8) & 0xff), (f32)((rgba >> 16) & 0xff), (f32)(rgba >> 24)) / 255.0f;
}

draw::PathStyle line_style(glm::vec4 colour, f32 width) {
  draw::PathStyle style;
  style.color = colour;
  style.thickness = width;
  return style;
}

void debug_line(void* c, glm::dvec3 a, glm::dvec3 b, u32 rgba) { debug_renderer_line(*static_cast<DebugRenderer3D*>(c), a, b, rgba); }

void debug_triangle(void* c, glm::dvec3 a, glm::dvec3 b, glm::dvec3 d, u32 rgba) {
  auto* r = static_cast<DebugRenderer3D*>(c);
  draw::triangle3D_solid(r->context, glm::vec3(a), glm::vec3(b), glm::vec3(d), colour_of(rgba));
  draw::triangle3D(r->context, glm::vec3(a), glm::vec3(b), glm::vec3(d),
                   line_style(glm::vec4(1.0f, 0.0f, 59.0f / 255.0f, 1.0f), 0.025f));
}

// The body draw filter: a body whose user data is an entity with a body record is drawn when
// the record's `debug_draw` is set; any other body is drawn.
bool body_draw_filter(void*, rigid3d::BodyId, u64 user) {
  Entity e = (Entity)user;
  WorldData* w = e && entity::valid(e) ? entity_world_data(e) : nullptr;
  Body3DData* body = w ? body3D_record(*w, e) : nullptr;
  return !body || body->debug_draw != 0;
}

// --- records ------------------------------------------------------------------------------

void destroy_block(blocks::BlockStruct& b) {
  if (b && blocks::valid_block(b)) blocks::destroy(b);
  b = 0;
}

void destroy_record(WorldData& w, Physics3DData* p) {
  if (p->tick_before) frame::tick_off(p->tick_before);
  if (p->tick_after) frame::tick_off(p->tick_after);
  // Nodes still registered go with their callables.
  physics_free_listeners(w, p->contact_listeners);
  physics_free_listeners(w, p->character_listeners);
  destroy_block(p->contact_filter_block);
  destroy_block(p->character_filter_block);
  destroy_block(p->character_events[0]);
  destroy_block(p->character_events[1]);
  if (p->debug_renderer) {
    if (p->debug_renderer->context) draw::destroy(p->debug_renderer->context);
    delete p->debug_renderer;
  }
  rigid3d::destroy_world(p->system);
  delete p->contact_listener;
  VN_DELETE(w._allocator, p);
}

void add_record3D(World world, Entity e, blocks::BlockStruct data, blocks::BlockInstance instance) {
  WorldData* w = get_data(world);
  if (!w || !w->_physics3D || vn::hash::has(w->_physics3D->records, (u64)e)) return;
  auto* p = VN_NEW(w->_allocator, Physics3DData, w->_allocator);
  vn::hash::set(w->_physics3D->records, (u64)e, p);
  p->handle = e;
  p->debug_renderer = new DebugRenderer3D();
  p->debug_renderer->world = world;
  if (render::RenderSet set = get_render_set(world))
    p->debug_renderer->context = draw::create_custom(set, draw::kSolidBasis, draw::kFontBasis, draw::kLineBasis);
  p->world = world;
  p->tick_before = frame::tick_before(intern("sim"), [world](double) { physics3D_resolve(world); });
  p->tick_after = frame::tick_after(intern("sim"), [world](double) { physics3D_emit_events(world); });
  p->contact_listeners = VN_NEW_TAG(w->_allocator, "physics3D", ListenerTable, w->_allocator);
  p->character_listeners = VN_NEW_TAG(w->_allocator, "physics3D", ListenerTable, w->_allocator);
  for (blocks::BlockStruct& b : p->character_events) {
    if (blocks::has_block(physics::kContactBlockType)) b = blocks::create(physics::kContactBlockType);
    if (b) blocks::set_record_history(b, false);
  }
  p->max_bodies = limit_setting("vorn.physics3D.max_bodies", kDefaultMaxBodies3D);
  p->max_body_pairs = limit_setting("vorn.physics3D.max_body_pairs", kDefaultMaxBodyPairs3D);
  p->max_contact_constraints = limit_setting("vorn.physics3D.max_contact_constraints", kDefaultMaxContactConstraints3D);
  rigid3d::WorldSettings settings;
  settings.max_bodies = p->max_bodies;
  settings.max_body_pairs = p->max_body_pairs;
  settings.max_contact_constraints = p->max_contact_constraints;
  settings.layer_filter = object_layer_pair_filter3D;
  settings.gravity = gravity_of3D(data, instance);
  p->system = rigid3d::create_world(settings);
  rigid3d::world_set_activation_listener(
      p->system, {[](void*, rigid3d::BodyId, u64 user) { spdlog::debug("A body got activated {}\n", user); },
                  [](void*, rigid3d::BodyId, u64 user) { spdlog::debug("A body went to sleep {}\n", user); }, nullptr});
  p->contact_listener = new ContactListener3D();
  rigid3d::world_set_contact_listener(p->system, contact_listener3D(*p));

  // The static world body.
  Entity body = entity::create_named(world, intern("physics3D.body"));
  p->world_body_entity = body;
  entity::note_add(body, intern(camera::kEditorIgnoreNote));
  entity::note_add(body, intern("vorn.editor.unselectable"));
  modifier_create(kBody3DModifier, body, [](const ModifierInitInfo& info) {
    if (!info.valid) return;
    i32 f = blocks::get_field_index(info.data, intern("motion_type"));
    if (f < 0) return;
    blocks::BlockFieldValue v = blocks::field_value(info.data, info.instance, f);
    v.as.id_32 = intern("is_static");
    blocks::field_set_value(info.data, info.instance, f, -1, v);
  });
}

}  // namespace

void debug_renderer_line(DebugRenderer3D& r, glm::dvec3 a, glm::dvec3 b, u32 rgba) {
  r.colour = colour_of(rgba);
  if (r.context) draw::line3D(r.context, glm::vec3(a), glm::vec3(b), line_style(r.colour, r.line_width * 0.02f));
}

ContactListener3D::ContactListener3D() {
  if (blocks::has_block(physics::kContactBlockType)) contact_block = blocks::create(physics::kContactBlockType);
  if (contact_block) blocks::set_record_history(contact_block, false);
  fields = ContactRowFields(contact_block);
  begin = intern("begin");
  active = intern("active");
  end = intern("end");
  hit = intern("hit");
  overlap = intern("overlap");
}

ContactListener3D::~ContactListener3D() {
  if (contact_block && blocks::valid_block(contact_block)) blocks::destroy(contact_block);
}

Physics3DData::Physics3DData(vn::Allocator* a)
    : bodies_to_add(a),
      bodies_to_remove(a),
      bodies_to_destroy(a),
      rebuild_queue(a),
      collider_owner(a),
      character_targets(a),
      velocity_changes(a, 16) {}

void register_physics3D() {
  define_block_if_missing("vorn: system/physics/physics3D.modifier", kPhysics3DBlock, sizeof(kPhysics3DBlock) - 1);
  physics::define_event_blocks();
  modifier::on_pre(kPhysics3DModifier, physics3D_on_pre);
  modifier::on_detach(kPhysics3DModifier, physics3D_on_detach);
  modifier::on_tick(kPhysics3DModifier, physics3D_on_tick);
  modifier::on_changed(kPhysics3DModifier, physics3D_on_changed);
  register_bodies3D();
  register_characters3D();
  register_joints3D();
  register_vehicles3D();
}

u32 init_physics3D(World world) {
  WorldData* w = get_data(world);
  if (!w) return 0;
  if (!w->_physics3D) w->_physics3D = VN_NEW(w->_allocator, Physics3DWorld, w->_allocator);
  Physics3DWorld& s = *w->_physics3D;
  s.physics_entity = entity::create_named(world, intern("world.physics3D"));
  modifier_create(kPhysics3DModifier, s.physics_entity);
  entity::note_add(s.physics_entity, intern(camera::kEditorIgnoreNote));
  entity::note_add(s.physics_entity, kKeepNote);
  // Collider-move tracking: a collider entity moved by anything but the write-back queues its
  // body (each of its collider kinds') for a shape rebuild; rows of other entities are skipped.
  ID32 kind_field = intern("tag"), override_kind = intern("override");
  s.transform_listener = transform::on_change(world, 0, [world, kind_field, override_kind](blocks::BlockStruct block) {
    Physics3DData* p = physics3D_data(world);
    // Without colliders no row can name one: the rows are not read.
    if (!p || vn::hash::size(p->collider_owner) == 0 || !blocks::valid_block(block)) return;
    i32 fe = blocks::get_field_index(block, transform::kChangedEntityField), fk = blocks::get_field_index(block, kind_field);
    if (fe < 0) return;
    for (i32 i = 0, n = blocks::instance_count(block); i < n; ++i) {
      blocks::BlockInstance row = blocks::get_instance_at(block, i);
      f64 number = 0.0;
      if (!blocks::scalar_number(blocks::field_value(block, row, fe), &number)) continue;
      Entity e = (Entity)(u32)(u64)number;
      if (!entity::valid(e)) continue;
      if (fk >= 0 && blocks::field_value(block, row, fk).as.id_32 == override_kind) continue;
      for (u32 k = 0; k < kCollider3DKinds; ++k) {
        Entity owner = vn::hash::get(p->collider_owner, collider3D_key(collider3D_type((Collider3DKind)k), e), (Entity)0);
        if (owner && owner != e && entity::valid(owner) && vn::array::index_of(p->rebuild_queue, owner) < 0)
          vn::array::push(p->rebuild_queue, owner);
      }
    }
  });
  return s.transform_listener;
}

void release_physics3D(WorldData& w) {
  if (!w._physics3D) return;
  if (w._physics3D->transform_listener) transform::off_change(w._handle, w._physics3D->transform_listener);
  release_characters3D(w);
  release_vehicles3D(w);
  release_joints(w);
  for (auto& entry : w._physics3D->records) destroy_record(w, entry.value);
  VN_DELETE(w._allocator, w._physics3D);
  w._physics3D = nullptr;
}

void physics3D_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    add_record3D(world, (Entity)row.entity, data, row.instance);
  }
}

void physics3D_on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) w = get_data(world);
  if (!w || !w->_physics3D) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    Entity e = (Entity)sets.item((i32)i).entity;
    Physics3DData* p = vn::hash::get(w->_physics3D->records, (u64)e, (Physics3DData*)nullptr);
    if (!p) continue;
    // The characters and vehicles step in the world's physics entity's record: they go with
    // it, their records staying for their rows.
    if (e == w->_physics3D->physics_entity) {
      release_characters3D(*w);
      unbuild_vehicles3D(*w);
    }
    vn::hash::remove(w->_physics3D->records, (u64)e);
    destroy_record(*w, p);
  }
}

void physics3D_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::physics3D_on_changed");
  ModifierInstView view{world, data, sets};
  ID32 gravity = intern("gravity");
  view.each_changed([world, gravity](Entity e, const ModifierChangedItem& item) {
    if (item.field != gravity) return;
    if (Physics3DData* p = record_of(world, e)) rigid3d::world_set_gravity(p->system, gravity_of3D(item.block, item.instance));
  });
}

f32 physics3D_step_length(World world, f64 delta) {
  if (tag_has(world, intern("edit"))) return 0.0f;
  return (f32)std::min(0.1, delta);
}

i32 physics3D_collision_steps(f32 step) {
  f64 steps = std::ceil((f64)step / 0.016666666666666666);
  return (i32)std::clamp(steps, 1.0, 3.0);
}

void physics3D_on_tick(World world, blocks::BlockStruct, const EventSets& sets, double delta) {
  ProfileZone zone("vorn::world::physics3D_on_tick");
  for (u32 i = 0; i < sets.count(); ++i) {
    Physics3DData* p = record_of(world, (Entity)sets.item((i32)i).entity);
    if (!p) continue;
    WorldData* w = get_data(world);
    f32 dt = physics3D_step_length(world, delta);
    i32 steps = physics3D_collision_steps(dt);
    p->time += (f64)dt;
    // Bodies the game moved this tick are posed first, so characters step against them there.
    {
      ProfileZone transfer("physics3D.transfer");
      physics3D_transfer_in(*w, *p);
    }
    physics3D_step_characters(*w, *p, (f64)dt);
    if (dt > 0.0f) {
      const Body3DData* shared = body3D_record(*w, p->world_body_entity);
      if (rigid3d::world_body_count(p->system) > (shared && shared->body_id != rigid3d::kInvalidBody ? 1u : 0u))
        physics::warn_if_no_channels(*w);
    }
    {
      ProfileZone step("physics3D.step");
      rigid3d::world_step(p->system, (f64)dt, steps);
    }
    for (const VelocityChange3D& change : p->velocity_changes) {
      rigid3d::BodyId id{change.body_id};
      if (!id.valid()) continue;
      glm::vec3 v = rigid3d::body_linear_velocity(p->system, id);
      glm::vec3 dir(change.direction);
      if (change.project) v -= dir * glm::dot(v, dir);
      rigid3d::body_set_linear_velocity(p->system, id, v + glm::vec3(change.velocity));
    }
    vn::array::clear(p->velocity_changes);
    DebugRenderer3D* r = p->debug_renderer;
    if (p->debug_draw && r && r->context) {
      bool filtered = settings::get_bool(core::id32("vorn.physics3D.debug_draw_filter"), false);
      rigid3d::world_debug_draw(p->system, {debug_line, debug_triangle, r}, filtered ? body_draw_filter : nullptr);
      vehicles3D_debug_draw(*w, {debug_line, debug_triangle, r});
    }
    if (r && r->context) draw::commit(r->context);
    if (!tag_has(world, intern("edit"))) {
      physics3D_write_back_characters(*w);
      physics3D_write_back(*w, *p);
    }
  }
}

void physics3D_resolve(World world) {
  ProfileZone zone("vorn::world::physics3D_resolve");
  if (!valid(world)) return;
  Physics3DWorld* s = state(world);
  if (!s) return;
  physics::flush_presets();
  WorldData& w = *get_data(world);
  for (auto& entry : s->records) physics3D_sync_presets(w, *entry.value);
  for (auto& entry : s->records) {
    Physics3DData& p = *entry.value;
    body3D_resolve(w, p);
    auto ids = [](vn::Array<u32>& list) { return reinterpret_cast<const rigid3d::BodyId*>(list.items); };
    if (p.bodies_to_add.count) {
      rigid3d::add_bodies(p.system, ids(p.bodies_to_add), p.bodies_to_add.count, rigid3d::Activation::activate);
      vn::array::clear(p.bodies_to_add);
    }
    // The pending joints, then the pending vehicles, on the bodies just added.
    joint3D_build_pending(w, p);
    vehicles3D_resolve(w, p);
    if (p.bodies_to_remove.count) {
      rigid3d::remove_bodies(p.system, ids(p.bodies_to_remove), p.bodies_to_remove.count);
      vn::array::clear(p.bodies_to_remove);
    }
    if (p.bodies_to_destroy.count) {
      rigid3d::destroy_bodies(p.system, ids(p.bodies_to_destroy), p.bodies_to_destroy.count);
      vn::array::clear(p.bodies_to_destroy);
    }
    physics3D_deliver_contacts(p);
    if (ContactListener3D* l = p.contact_listener) {
      std::lock_guard<std::mutex> lock(l->mutex);
      if (l->contact_block && blocks::valid_block(l->contact_block)) {
        if (blocks::instance_count(l->contact_block)) blocks::clear(l->contact_block);
        // The next step's rows go by the block type's current fields (a type defined anew).
        blocks::move_to_current_layout(l->contact_block);
      }
      l->entity_rows.clear();
      l->entity_rows_sorted = true;
      l->fields = ContactRowFields(l->contact_block);
    }
  }
  physics3D_emit_events(world);
}

bool physics3D_has(Entity e) { return entity::valid(e) && record_of(entity::get_world(e), e) != nullptr; }

Entity physics3D_entity(World world) {
  Physics3DWorld* s = state(world);
  return s ? s->physics_entity : 0;
}

Physics3DData* physics3D_data(World world) {
  Physics3DWorld* s = state(world);
  if (!s || !entity::valid(s->physics_entity)) return nullptr;
  return record_of(world, s->physics_entity);
}

bool physics3D_owns(const WorldData& w, Entity e) {
  if (!w._physics3D || !e) return false;
  if (e == w._physics3D->physics_entity) return true;
  for (const auto& entry : w._physics3D->records)
    if (entry.value->world_body_entity == e) return true;
  return false;
}

blocks::BlockStruct physics3D_contact_block(World world) {
  if (!valid(world)) return 0;
  Physics3DWorld* s = state(world);
  if (!s) return 0;
  for (const auto& entry : s->records)
    if (entry.value->contact_listener) return entry.value->contact_listener->contact_block;
  return 0;
}

bool object_layer_pair_filter3D(u32 a, u32 b) {
  if (a >= physics::kMaxCollisionChannels || b >= physics::kMaxCollisionChannels) return false;
  return physics::pair_get(a, b) != 0;
}

bool channel_layer_filter3D(u32 channel, u32 layer) {
  if (layer >= physics::kMaxCollisionChannels) return false;
  if (channel >= physics::kMaxCollisionChannels) return true;
  return physics::pair_get(layer, channel) != 0;
}

void physics_curve_to_linear(curve::Curve c, LinearCurve& out) {
  out.points.clear();
  if (curve::valid(c) && curve::key_count(c) > 0) {
    for (i32 i = 0; i < 16; ++i) {
      f32 x = (f32)i / 15.0f;
      out.points.push_back(glm::vec2(x, (f32)curve::evaluate(c, x)));
    }
    return;
  }
  out.points.push_back(glm::vec2(0.0f, 1.0f));
  out.points.push_back(glm::vec2(1.0f, 1.0f));
}

}  // namespace vorn::world
