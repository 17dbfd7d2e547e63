#pragma once

// The rings chart: a tree of named sizes drawn as a sunburst with ImGui. The focused node sits
// in the centre, its children form the first ring, theirs the second, up to six rings; each arc
// is proportional to its size. Hovering shows size and path, clicking an arc with children
// zooms in, clicking the centre zooms out. Main thread only. See docs/memory.md.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "core/runtime/core/vn/types.h"

namespace vorn::imgui::rings {

struct Node {
  std::string name;
  u64 size = 0;
  std::vector<i32> children;  // in the order first added
  std::unordered_map<std::string, i32> index;
};

// Node 0 is the root (its name is never shown); children always follow their parent.
using Tree = std::vector<Node>;

// The child of `parent` named `name` (appended when missing; the root first on an empty tree)
// with `amount` added to its size; returns its index.
i32 add(Tree& tree, i32 parent, const std::string& name, u64 amount);
// Height of a node's subtree: 0 for a leaf.
i32 depth(const Tree& tree, i32 node);
ImVec4 hue_colour(f32 hue_degrees);
// The colour of a first-ring item, from its name alone.
ImVec4 name_colour(const Node& node);
// The same colour for a name outside a tree (null reads as empty).
ImVec4 name_colour(const char* name);

using SizeText = std::function<std::string(u64)>;
// Draws the chart into the current window; `focus` (names from the root's child down) is read,
// cut back to what exists and rewritten by clicks. `empty_text` null: "nothing to show".
void draw(const Tree& tree, std::vector<std::string>& focus, const SizeText& size_text, const char* empty_text,
          const ImVec4& value_colour);

// What the last draw laid out and found under the mouse, for checks.
struct Arc {
  i32 node;  // -1 for a group of collapsed children
  i32 level;
  f32 a0, a1;  // degrees, clockwise from +x on screen
  ImVec4 colour;
};
struct Layout {
  ImVec2 centre{0, 0};
  f32 r0 = 0, w = 0;  // inner radius and ring width
  std::vector<Arc> arcs;
  std::string hovered_name;
  u64 hovered_size = 0;
  std::vector<std::string> hovered_path;
  i32 hovered_node = -1;
};
const Layout& last_layout();

}  // namespace vorn::imgui::rings
