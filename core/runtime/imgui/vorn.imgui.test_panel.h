#pragma once

// The "Tests" panel: the registered self-tests as a tree by suite, runs of all of them, a
// pattern, a suite or one test, the runner's output coloured and filtered by result, and
// selected lines copied with Ctrl+C. A button only stores the run; the after list of "begin"
// performs it, outside any ImGui frame.

#include <functional>
#include <string>
#include <vector>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/imgui/vorn.imgui.h"

namespace vorn::imgui::test_panel {

void init();
void draw();
void shutdown();
bool started();

// Stores a run unless one is waiting (then it is dropped); false when dropped.
bool store_run(std::function<void()> run);
bool pending();
// The after-"begin" callback: performs the stored run.
void perform_pending(double dt);

// Output line kinds: 0 other, 1 header, 2 pass, 3 fail, 4 skip.
i32 line_kind(const char* line);
// Which output lines are shown under the three toggles (headers only above shown results).
void filter_lines(std::vector<i32>& out);
void set_shown(bool passed, bool failed, bool skipped);
const std::vector<i32>& visible();
Selection& selection();
std::string selected_text();

}  // namespace vorn::imgui::test_panel
