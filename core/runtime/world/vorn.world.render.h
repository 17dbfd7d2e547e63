#pragma once

// The world's render entry points: geometry that entities put into the world's render set
// (each entity also keeps its geometry in a set of its own), per-entity render states held as
// toggles, filling a caller's set from entities, drawing a world through a camera now or at
// the deferred finish, the world's text timing, billboard kinds, and an entity's visual box.
// Main thread only.

#include <functional>

#include <glm/glm.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::world {

struct WorldData;

constexpr ID32 kRenderVisible = core::id32("visible");
constexpr ID32 kRenderDefaultElement = core::id32("default");

// Per-world render bookkeeping (made with the world's render set).
struct WorldRender {
  vn::Hash<Entity> _render_entities;  // geometry -> the entity that added it
  // entity -> its own geometry: (kEntityRenderSet | set) once its set is made, else its one
  // geometry (0: none now). The set is made when asked for or when a second geometry joins.
  vn::Hash<u64> _entity_render;
  vn::Hash<u64> _render_states;        // (state << 32 | entity) -> (entity << 32 | toggle)
  vn::Array<ID32> _render_state_list;  // states ever set, first use first
  explicit WorldRender(vn::Allocator* a)
      : _render_entities(a), _entity_render(a), _render_states(a), _render_state_list(a) {}
};
constexpr u64 kEntityRenderSet = 1ull << 32;

// The world's set (0 when the world was made without a renderer).
render::RenderSet get_render_set(World world);
// Adds the geometry to the world's set carrying the entity's visibility and states; with an
// entity, also to the entity's own geometry and to the geometry -> entity map. The entity's
// own set reads as if made at its first geometry; it is made when render_get_entity_set asks
// for it or a second geometry joins, and kept in step from then on.
void render_set_add(World world, render::Geometry geometry, Entity e);
void render_set_remove(World world, render::Geometry geometry, Entity e);
Entity render_get_entity(World world, render::Geometry geometry);
render::RenderSet render_get_entity_set(World world, Entity e);
// Empties the target, then adds the geometry of the entities' own sets, in order, keeping
// only geometry whose `filter` state is on in the world's set when filter is not 0. Returns
// the count added; 0 and nothing changed for a target that is not a live set.
u32 render_fill_set_from(World world, const vn::Array<Entity>& entities, ID32 filter, render::RenderSet target);

// Render states: one toggle per (entity, state); the effective value is on when every element
// is on, and a state never set reads on. "visible" moves geometry between the world set's
// visible and hidden lists; other states are per-geometry values of the world set.
void render_set_state(World world, Entity e, ID32 state, bool value, ID32 element);
void render_clear_state(World world, Entity e, ID32 state, ID32 element);
bool render_get_state(World world, Entity e, ID32 state, ID32 element);
bool render_get_state(World world, Entity e, ID32 state);
void render_set_visible(World world, Entity e, bool visible, ID32 element = kRenderDefaultElement);
bool render_get_visible(World world, Entity e, ID32 element);
bool render_get_visible(World world, Entity e);
// Shows or hides the render items of every entity of the world under the reason "world" (an
// entity's other reasons stay as they are).
constexpr ID32 kRenderWorldElement = core::id32("world");
void set_visible(World world, bool visible);

// Where the world's drawing goes: the view's target and the submission of a set through a
// path and a view, into the frame's queue or at once. set_target starts as the render views'
// own, the submissions render::submit_view and render::submit_now_view. An unset member is skipped.
struct RenderOutput {
  std::function<void(render::RenderView, ID32 target, glm::vec4 region, i32 flags)> set_target;
  std::function<void(render::RenderSet, render::RenderPath, render::RenderView)> submit;
  std::function<void(render::RenderSet, render::RenderPath, render::RenderView, bool wait)> submit_now;
};
void set_render_output(RenderOutput output);
const RenderOutput& render_output();

// Draws the world's set (render) or the given set through the camera entity's view; deferred
// calls fill the one deferred slot (a later one replaces it) and finish_deferred_render
// submits it, unless its world, set, path or view is gone by then. A camera entity without a
// camera is refused with an error line. Return whether the call was taken.
bool render(World world, Entity camera, render::RenderPath path, ID32 target, glm::vec4 region, i32 flags,
            bool deferred);
bool render_world(World world, Entity camera, render::RenderPath path, render::RenderSet set, ID32 target,
                  glm::vec4 region, i32 flags, bool deferred);
bool render_world_now(World world, Entity camera, render::RenderPath path, render::RenderSet set, ID32 target,
                      glm::vec4 region, i32 flags, bool deferred, bool wait);
// Returns whether a pending render was submitted.
bool finish_deferred_render();
// Renders the world's UI contexts alone and appends, in render order, the controls that have
// no native render function (the script draws them). False for a world that is not valid.
bool render_ui(World world, vn::Array<u32>& unrendered);

struct DeferredRender {
  bool pending = false;
  bool immediate = false;
  World world = 0;
  render::RenderSet set = 0;
  render::RenderPath path = 0;
  render::RenderView view = 0;
  bool wait = false;
};
const DeferredRender& deferred_render();

// Text timing: scope 0 asks for the frame delta, 1 for the elapsed time; a world that is gone
// answers with the fallbacks.
using TextTimingScope = u32;
constexpr TextTimingScope kTextTimingDelta = 0;
constexpr TextTimingScope kTextTimingElapsed = 1;
using TextTimingFn = std::function<f64(TextTimingScope, f64 fallback_delta, f64 fallback_time)>;
TextTimingFn text_timing(World world);

enum class BillboardKind : u8 { none = 0, billboard = 1, fixed_scale = 2, fixed_screen_scale = 3 };
BillboardKind billboard_kind_from_id(ID32 id);
const char* billboard_kind_name(BillboardKind kind);

namespace entity {

// The entity's geometry: its own set's, then, for a context root, that of every other live
// entity of its context (recursively).
void collect_visual_geometry(Entity e, vn::Array<render::Geometry>& out);
// The world-axis box around the world boxes of that geometry as eight corners, top face
// (largest y) first: (x0,y1,z0) (x1,y1,z0) (x1,y1,z1) (x0,y1,z1), then the bottom in the same
// turn. `out` is left as it was when no geometry is live; otherwise its first eight points
// are overwritten (eight corners are appended first when it is empty).
void get_visual_obb(Entity e, vn::Array<glm::vec3>& out);

}  // namespace entity

namespace internal {
// The render set row of the world systems table.
void render_register();
void render_create_world(WorldData& world);
void render_release_world(WorldData& world);
void render_forget_entity(WorldData& world, Entity e);
// The draw context row: each world draws into its set through a context of its own.
void draw_create_world(WorldData& world);
void draw_release_world(WorldData& world);
}  // namespace internal

}  // namespace vorn::world
