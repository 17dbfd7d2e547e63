#pragma once

// Sprites on the engine's sprite basis for the benchmarks: the started project of the process
// (made once; its start-up build compiles the engine module's fonts and libraries, seconds of
// work no benchmark measures) and a world of sprite entities attached on the logo image.

#include <vector>

#include "bench/bench.project.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::bench {

// The started project, made once for the process: its start-up build compiles the engine
// module's fonts and libraries, seconds of work no benchmark measures.
inline StartedProject& sprite_project() {
  static StartedProject* started = new StartedProject();
  return *started;
}

// A world of the started project with `count` sprite entities, each attached on the logo image.
struct SpriteScene {
  StartedProject& project = sprite_project();
  world::World w = 0;
  render::Renderer* kept = render::current();
  render::Image logo = 0;
  std::vector<world::Entity> entities;
  const char* problem = nullptr;

  explicit SpriteScene(u32 count) {
    // The project's renderer is current while the scene lives: a benchmark of the process with
    // a renderer of its own may have run since the project started.
    if (project.renderer) render::set_current(project.renderer->r);
    if (!project.ok) {
      problem = "the start-up build of the engine module failed";
      return;
    }
    logo = assets::get::image(strings::add("vorn: image/logo.sprite"));
    if (!logo) {
      problem = "no logo image after the start-up build";
      return;
    }
    if (!render::material::alt_of(world::sprite::kBasis, 0)) {
      problem = "no sprite basis after the start-up build";
      return;
    }
    w = world::create(strings::add("bench.sprites"));
    add_modifier_entities(w, world::sprite::kModifier, count, entities);
    for (world::Entity e : entities) {
      world::sprite::destroy(e);
      world::sprite::attach_image(e, logo);
    }
    flush();
    if (!entities.empty() && !world::sprite::find(entities[0])) problem = "a sprite did not attach";
  }
  ~SpriteScene() {
    if (w) {
      // The started project never ticks: tear the world down now, or every repetition's blocks
      // and geometries stay live for the rest of the run.
      world::destroy(w);
      world::process_pending_destroys();
    }
    render::set_current(kept);
  }
  void flush() {
    frame::flush_tick_queue();
    while (world::resolve(w)) {
    }
  }
  world::sprite::SpriteWorldData& store() { return *world::sprite::storage(*world::get_data(w)); }
  // The sprites' records, in entity order (valid until a sprite is attached or detached).
  std::vector<world::sprite::SpriteRecord*> records() const {
    std::vector<world::sprite::SpriteRecord*> out;
    for (world::Entity e : entities) out.push_back(world::sprite::find(e));
    return out;
  }
};

// The camera and the one-layer path a 2D game draws its world of `width` x `height` through.
struct SpriteView {
  world::Entity camera = 0;
  render::RenderPath path = 0;
  explicit SpriteView(world::World w, f32 width = 1280.0f, f32 height = 720.0f) {
    camera = world::entity::create(w);
    world::camera::create(camera);
    world::camera::set2D(camera, 0, 0, width, height, -100, 100, world::camera::kFromScript);
    path = render::create_path();
    render::RenderLayerDesc d{};
    d.label = strings::add("default");
    d.dest.region[2] = d.dest.region[3] = 1;
    d.dest.color[0].target_name = strings::add("target");
    d.dest.color[0].load_action = (u32)render::LoadAction::clear;
    d.dest.color[0].store_action = (u32)render::StoreAction::store;
    render::path_add_render_layer(path, strings::add("default"), d, nullptr, nullptr);
  }
  ~SpriteView() { render::destroy_path(path); }
  SpriteView(const SpriteView&) = delete;
  SpriteView& operator=(const SpriteView&) = delete;
};

}  // namespace vorn::bench
