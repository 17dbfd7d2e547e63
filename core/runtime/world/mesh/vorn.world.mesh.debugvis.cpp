// The "Mesh" debug panel over mesh::get_stats of the default world.

#include "core/runtime/world/mesh/vorn.world.mesh.debugvis.h"

#include <algorithm>

#include <imgui.h>
#include <spdlog/spdlog.h>

#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::world::mesh {

namespace {

struct MeshPanelState {
  bool registered = false;
  std::vector<LevelRow> rows;
};

MeshPanelState& mesh_panel() {
  static MeshPanelState s;
  return s;
}

const ImVec4 kMeshTitleColour(0.95f, 0.88f, 0.40f, 1.0f);
const ImVec4 kMeshBarColour(0.40f, 0.85f, 1.0f, 1.0f);
constexpr f32 kMeshBarWidth = 240.0f;

void mesh_stats_label(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::Text("%s", label);
  ImGui::TableSetColumnIndex(1);
}

}  // namespace

void debugvis_init() {
  MeshPanelState& s = mesh_panel();
  if (s.registered) return;
  s.registered = true;
  // A host that was not stopped keeps its panel: the window would be drawn twice a frame.
  if (!vorn::debugvis::find_panel("Mesh")) vorn::debugvis::add_panel("Mesh", debugvis_draw, 1, nullptr);
  spdlog::debug("vorn / world / mesh / debugvis / init\n");
}

void debugvis_reset() {
  mesh_panel().registered = false;
  mesh_panel().rows.clear();
}

bool debugvis_registered() { return mesh_panel().registered; }

void debugvis_level_rows(const MeshStats& stats, std::vector<LevelRow>& out) {
  out.clear();
  i32 top = 0;
  for (i32 count : stats.drawn_levels) top = std::max(top, count);
  const f32 scale = top < 2 ? 1.0f : (f32)top;
  for (i32 level = 0; level < 8; ++level) {
    const i32 count = stats.drawn_levels[level];
    if (level != 0 && count == 0 && top < 2) continue;
    out.push_back(LevelRow{level, count, (f32)count / scale});
  }
}

const std::vector<LevelRow>& debugvis_last_rows() { return mesh_panel().rows; }

void debugvis_draw() {
  const World world = get_default();
  const MeshStats s = get_stats(world);
  ImGui::TextColored(kMeshTitleColour, "world `%s`", strings::get(get_id(world)));
  if (ImGui::BeginTable("##mesh.stats", 2, ImGuiTableFlags_SizingFixedFit, ImVec2(0, 0), 0.0f)) {
    mesh_stats_label("meshes");
    ImGui::Text("%d total    %d active    auto-grouped %d    custom %d    grid units %d", s.total, s.active, s.auto_grouped,
                s.custom, s.grid_units);
    mesh_stats_label("lod");
    ImGui::Text("%d with thresholds    %d forced    %d in transition", s.with_thresholds, s.forced, s.in_transition);
    mesh_stats_label("lod/f");
    ImGui::Text("source %d    meshes %d    slice %d    ticked %d (+%d new)    blend %d", s.lod_sources, s.lod_meshes,
                s.lod_slice, s.lod_ticked, s.lod_new, s.lod_blend);
    mesh_stats_label("tuning");
    ImGui::TextWrapped("decide %d/f    stale %d    intervals [%d,%d,%d,%d]    dist [%.0f,%.0f,%.0f]", s.decide_budget,
                       s.stale_frames, s.decide_intervals[0], s.decide_intervals[1], s.decide_intervals[2],
                       s.decide_intervals[3], (double)s.band_distances[0], (double)s.band_distances[1],
                       (double)s.band_distances[2]);
    ImGui::EndTable();
  }
  ImGui::Spacing();
  ImGui::TextColored(kMeshTitleColour, "drawn level distribution");
  ImGui::SameLine(0.0f, -1.0f);
  ImGui::Text("%d drawn / %d active", s.drawn, s.active);
  std::vector<LevelRow>& rows = mesh_panel().rows;
  rows.clear();
  if (!ImGui::BeginTable("##mesh.levels", 3, ImGuiTableFlags_SizingFixedFit, ImVec2(0, 0), 0.0f)) return;
  debugvis_level_rows(s, rows);
  for (const LevelRow& row : rows) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::Text("level %d", row.level);
    ImGui::TableSetColumnIndex(1);
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, kMeshBarColour);
    ImGui::ProgressBar(row.fraction, ImVec2(kMeshBarWidth, ImGui::GetFontSize()), "");
    ImGui::PopStyleColor(1);
    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%d", row.count);
  }
  ImGui::EndTable();
}

}  // namespace vorn::world::mesh
