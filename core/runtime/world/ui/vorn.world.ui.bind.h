#pragma once

// The dispatch of script-defined UI control types (vorn.world.ui.dispatch.bind.cpp): the three
// dispatchers the native handlers of a script type or control call, and the bounded queues of
// renders and inits that arise inside a foreign call. Main thread only.

#include <memory>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::world::ui_bind {

constexpr u32 kPendingRendersMax = 1024;
constexpr u32 kPendingInitsMax = 512;

// Inside a foreign call the render and init dispatchers queue the call (past the bound it is
// dropped with a warning); otherwise they call UI.internal_invoke_render(_,_,_,_,_,_) with the
// control's render bounds, or UI.internal_invoke_init(_,_), at once. The process dispatcher
// always calls at once, with the positions of the batch's events that are not cancelled and
// reach the control, and makes no call when there are none.
void ui_render_dispatch(const std::shared_ptr<script::ScriptFunction>& fn, ui::Control c);
void ui_init_dispatch(const std::shared_ptr<script::ScriptFunction>& fn, ui::Control c);
void ui_process_dispatch(const std::shared_ptr<script::ScriptFunction>& fn, Entity ui_entity, ui::Control c,
                         const vn::Array<ui::UIEvent>& events);

i32 pending_renders();
i32 pending_inits();
// Drops the queued calls and the cached class handles of the VM (before it is freed).
void drop_pending(WrenVM* vm);

}  // namespace vorn::world::ui_bind
