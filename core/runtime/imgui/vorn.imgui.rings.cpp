// The rings chart: tree building, colours, layout with hit testing, and the click rules.

#include "core/runtime/imgui/vorn.imgui.rings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.imgui.compat.h"

namespace vorn::imgui::rings {

namespace {

constexpr i32 kRingLevels = 6;
constexpr f32 kRingMinSpan = 0.4f;
constexpr u64 kRingShownBytes = 512;

Layout g_ring_layout;

// Names reach ImGui as valid UTF-8 of bounded length.
std::string ring_text(const std::string& text) {
  char* copy = copy_valid_utf8(text.c_str(), kRingShownBytes);
  std::string out = copy ? copy : "";
  free(copy);
  return out;
}

ImU32 ring_u32(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

ImVec4 ring_lighten(ImVec4 c) {
  c.x += (1 - c.x) * 0.4f;
  c.y += (1 - c.y) * 0.4f;
  c.z += (1 - c.z) * 0.4f;
  return c;
}

struct RingPass {
  const Tree* tree;
  i32 levels;
  ImVec2 centre;
  f32 r0, w;
  ImVec2 mouse;
  bool hovered;
  std::vector<std::string> path;
};

void ring_stroke(const RingPass& g, f32 radius, f32 a0, f32 a1, f32 span, const ImVec4& colour) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const f32 k = 3.14159265358979f / 180.0f;
  dl->PathArcTo(g.centre, radius, a0 * k, a1 * k, (int)(span / 6) + 1);
  dl->PathStroke(ring_u32(colour), false, g.w);
}

void draw_ring(RingPass& g, i32 node, i32 level, f32 a0, f32 a1, const ImVec4& base) {
  const Node& n = (*g.tree)[node];
  const f32 span = a1 - a0;
  if (level > 0 && span < kRingMinSpan) return;
  if (level > 0) g.path.push_back(n.name);
  const f32 dx = g.mouse.x - g.centre.x, dy = g.mouse.y - g.centre.y;
  const f32 d = std::sqrt(dx * dx + dy * dy);
  f32 theta = std::atan2(dy, dx) * 180.0f / 3.14159265358979f;
  if (theta < 0) theta += 360.0f;
  if (level > 0 && level <= g.levels) {
    const f32 R = g.r0 + (f32)(level - 1) * (g.w + 1) + g.w / 2;
    const f32 shade = std::fmax(0.45f, 1 - 0.11f * (f32)(level - 1));
    ImVec4 c(base.x * shade, base.y * shade, base.z * shade, 1);
    if (g.hovered && d >= R - g.w / 2 && d <= R + g.w / 2 && theta >= a0 && theta <= a1) {
      g_ring_layout.hovered_name = n.name;
      g_ring_layout.hovered_size = n.size;
      g_ring_layout.hovered_path = g.path;
      g_ring_layout.hovered_node = node;
      c = ring_lighten(c);
    }
    ring_stroke(g, R, a0, a1, span, c);
    g_ring_layout.arcs.push_back(Arc{node, level, a0, a1, c});
  }
  if (level < g.levels && n.size != 0 && !n.children.empty()) {
    const f32 C = g.r0 + (f32)level * (g.w + 1) + g.w / 2;
    const f32 smallest = C > 1 ? std::fmax(kRingMinSpan, 143.2394f / C) : 1.0f;
    f32 cursor = a0;
    u64 collapsed_sum = 0;
    u32 collapsed = 0;
    f32 collapsed_angle = 0;
    for (i32 child : n.children) {
      const Node& c = (*g.tree)[child];
      const f32 angle = span * ((f32)c.size / (f32)n.size);
      if (angle < smallest) {
        collapsed_sum += c.size;
        collapsed += 1;
        collapsed_angle += angle;
        continue;
      }
      draw_ring(g, child, level + 1, cursor, cursor + angle, level == 0 ? name_colour(c) : base);
      cursor += angle;
    }
    if (collapsed > 0 && collapsed_angle >= kRingMinSpan) {
      ImVec4 colour(0.38f, 0.38f, 0.42f, 1);
      const f32 end = cursor + collapsed_angle;
      if (g.hovered && d >= C - g.w / 2 && d <= C + g.w / 2 && theta >= cursor && theta <= end) {
        g_ring_layout.hovered_name = std::to_string(collapsed) + " items collapsed";
        g_ring_layout.hovered_size = collapsed_sum;
        g_ring_layout.hovered_path = g.path;
        colour = ImVec4(0.62f, 0.62f, 0.68f, 1);
      }
      ring_stroke(g, C, cursor, end, collapsed_angle, colour);
      g_ring_layout.arcs.push_back(Arc{-1, level + 1, cursor, end, colour});
    }
  }
  if (level > 0) g.path.pop_back();
}

}  // namespace

i32 add(Tree& tree, i32 parent, const std::string& name, u64 amount) {
  if (tree.empty()) tree.emplace_back();
  auto found = tree[parent].index.find(name);
  i32 child;
  if (found != tree[parent].index.end()) {
    child = found->second;
  } else {
    child = (i32)tree.size();
    tree.emplace_back();
    tree[child].name = name;
    tree[parent].index.emplace(name, child);
    tree[parent].children.push_back(child);
  }
  tree[child].size += amount;
  return child;
}

i32 depth(const Tree& tree, i32 node) {
  i32 best = -1;
  for (i32 c : tree[node].children) {
    const i32 d = depth(tree, c);
    if (d > best) best = d;
  }
  return best + 1;
}

ImVec4 hue_colour(f32 hue) {
  hue = std::fmod(hue, 360.0f);
  if (hue < 0) hue += 360.0f;
  const f32 C = 0.468f, m = 0.432f;
  const f32 X = C * (1 - std::fabs(std::fmod(hue / 60.0f, 2.0f) - 1));
  f32 r, g, b;
  if (hue < 60) r = C, g = X, b = 0;
  else if (hue < 120) r = X, g = C, b = 0;
  else if (hue < 180) r = 0, g = C, b = X;
  else if (hue < 240) r = 0, g = X, b = C;
  else if (hue < 300) r = X, g = 0, b = C;
  else r = C, g = 0, b = X;
  return ImVec4(r + m, g + m, b + m, 1);
}

ImVec4 name_colour(const Node& node) {
  return hue_colour((f32)(core::hash_64(node.name.data(), node.name.size()) % 360ull));
}

ImVec4 name_colour(const char* name) {
  const u64 n = name ? strlen(name) : 0;
  return hue_colour((f32)(core::hash_64(name ? name : "", n) % 360ull));
}

const Layout& last_layout() { return g_ring_layout; }

void draw(const Tree& tree, std::vector<std::string>& focus, const SizeText& size_text, const char* empty_text,
          const ImVec4& value_colour) {
  g_ring_layout = Layout{};
  if (tree.empty() || tree[0].size == 0) {
    ImGui::TextDisabled("%s", empty_text ? empty_text : "nothing to show");
    return;
  }
  i32 focused = 0;
  std::vector<std::string> kept;
  for (const std::string& name : focus) {
    auto found = tree[focused].index.find(name);
    if (found == tree[focused].index.end()) break;
    focused = found->second;
    kept.push_back(name);
  }
  focus = std::move(kept);

  if (focus.empty()) {
    ImGui::TextDisabled("hover a ring, click to zoom in");
  } else {
    ImGui::TextDisabled("focus");
    for (const std::string& name : focus) {
      ImGui::SameLine();
      ImGui::TextUnformatted(ring_text(name).c_str());
    }
    ImGui::SameLine();
    ImGui::TextDisabled("    click the centre to go up");
  }

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const f32 H = std::fmax(80.0f, std::fmin(avail.x, avail.y));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const f32 width = avail.x > 1 ? avail.x : 1;
  ImGui::InvisibleButton("##rings", ImVec2(width, H));
  RingPass g;
  g.tree = &tree;
  g.hovered = ImGui::IsItemHovered();
  const bool clicked = g.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  g.centre = ImVec2(at.x + width / 2, at.y + H / 2);
  i32 levels = depth(tree, focused);
  if (levels > kRingLevels) levels = kRingLevels;
  if (levels < 1) levels = 1;
  g.levels = levels;
  g.r0 = 0.1f * H;
  g.w = std::fmax(3.0f, (0.48f * H - g.r0) / (f32)levels - 1);
  g.mouse = ImGui::GetIO().MousePos;
  g_ring_layout.centre = g.centre;
  g_ring_layout.r0 = g.r0;
  g_ring_layout.w = g.w;
  draw_ring(g, focused, 0, 0, 360, ImVec4(1, 1, 1, 1));

  bool centre_hovered = false;
  if (!focus.empty()) {
    const f32 dx = g.mouse.x - g.centre.x, dy = g.mouse.y - g.centre.y;
    centre_hovered = g.hovered && dx * dx + dy * dy < g.r0 * g.r0;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(g.centre, g.r0, centre_hovered ? IM_COL32(140, 107, 56, 255) : IM_COL32(61, 61, 71, 255), 48);
    const ImVec2 ts = ImGui::CalcTextSize("back");
    dl->AddText(ImVec2(g.centre.x - ts.x / 2, g.centre.y - ts.y / 2), ImGui::GetColorU32(ImGuiCol_Text), "back");
  }

  if (!g_ring_layout.hovered_path.empty()) {
    ImGui::BeginTooltip();
    ImGui::TextColored(value_colour, "%s", size_text ? size_text(g_ring_layout.hovered_size).c_str() : "");
    ImGui::SameLine();
    ImGui::TextUnformatted(ring_text(g_ring_layout.hovered_name).c_str());
    for (const std::string& name : focus) ImGui::TextDisabled("%s", ring_text(name).c_str());
    for (const std::string& name : g_ring_layout.hovered_path) ImGui::TextDisabled("%s", ring_text(name).c_str());
    ImGui::EndTooltip();
  }

  if (clicked) {
    if (centre_hovered) {
      focus.pop_back();
    } else if (!g_ring_layout.hovered_path.empty() && g_ring_layout.hovered_node >= 0 &&
               !tree[g_ring_layout.hovered_node].children.empty()) {
      for (const std::string& name : g_ring_layout.hovered_path) focus.push_back(name);
    }
  }
}

}  // namespace vorn::imgui::rings
