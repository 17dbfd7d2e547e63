#pragma once

// What the render tables share: a plugin's pipeline description copied in, and the pose-node
// kinds plugins defined.

#include "core/api/core/vorn_plugin.h"
#include "core/runtime/render/vorn.render.backend.h"

namespace vorn::plugin {

// A plugin's pipeline description copied over the engine's defaults (null: the defaults).
void render_state_in(const vnRenderStateDesc* desc, render::backend::RenderStateDesc& out);
// Whether a pose-node kind is defined by a loaded plugin's update.
bool plugin_pose_kind(u32 kind);

}  // namespace vorn::plugin
