#pragma once

// A UI canvas for the UI benchmarks: a camera entity and a UI entity carrying a context of the
// given size at the origin, in a world the caller made.

#include <glm/glm.hpp>

#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::bench {

// The UI entity; `camera` (optional) receives the camera entity.
inline world::Entity make_ui_canvas(world::World w, glm::vec2 size, world::Entity* camera = nullptr) {
  world::Entity cam = world::entity::create(w);
  world::transform::make_with(cam, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  world::camera::create(cam);
  world::Entity e = world::entity::create(w);
  world::ui::create_ui(e, glm::vec3(0.0f), size, cam);
  if (camera) *camera = cam;
  return e;
}

}  // namespace vorn::bench
