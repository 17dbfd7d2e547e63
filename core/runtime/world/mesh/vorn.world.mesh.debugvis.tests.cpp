// "debugvis.world", the mesh part: the "Mesh" panel over meshes of four levels made by a
// generator that runs the built-in box once per level, decided for a view by the LOD decide
// pass: the statistics of a world with a forced and a fading mesh, the level rows and bars (no
// mesh drawn, one at level 3, two at level 1) drawn headless on the panel frame fixture, and one
// registration with the host per init after a reset.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/mesh/vorn.world.mesh.debugvis.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"
#include "core/runtime/world/mesh/vorn.world.mesh.lod.h"
#include "core/runtime/world/mesh/vorn.world.mesh.tests.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.world");

namespace {

using namespace vorn;
using namespace vorn::world;
namespace ms = vorn::world::mesh;
using Frame = vorn::imgui::test::Frame;
using mesh_testing::MeshStage;
using mesh_testing::sid;

constexpr const char* kLevelsGenerator = "test: generator/box levels";
constexpr u32 kView = 7;
const ImVec4 kBarColour(0.40f, 0.85f, 1.0f, 1.0f);

// The built-in box once per level 0 to 3.
void box_levels(blocks::BlockStruct settings, blocks::BlockInstance row, u32 out) {
  ms::GeneratorFn box = ms::generator_find(sid(ms::kBuiltinGeneratorNames[0]));
  if (!box) return;
  for (i32 level = 0; level < 4; ++level) {
    const u32 first = ms::gen_buffer_count(out);
    box(settings, row, out);
    for (u32 i = first; i < ms::gen_buffer_count(out); ++i) {
      const ms::GenBuffer* b = ms::gen_buffer_get(out, (i32)i);
      ms::gen_set_info(out, (i32)i, b->mesh.primitive, level, b->material);
    }
  }
}

// The mesh stage with the levels generator; meshes it makes are decided for one view.
struct LevelStage {
  MeshStage st;
  LevelStage() {
    ms::register_builtin_generators();
    ms::register_generator(sid(kLevelsGenerator), box_levels);
    assets::set_handle(ms::kMaterialAssetType, sid("test: material/pos4"), st.pos4);
    // Well past the stats window, so that the stand-in of a free slot (frame 0) is stale.
    frames(16);
  }
  ~LevelStage() { ms::generator_unregister(sid(kLevelsGenerator)); }
  LevelStage(const LevelStage&) = delete;
  LevelStage& operator=(const LevelStage&) = delete;

  static void frames(int n) {
    for (int i = 0; i < n; ++i) runtime::frame_counters_begin();
  }
  // A generated mesh of four levels; `forced` >= 0 forces its level.
  Entity make(const char* name, i32 forced) {
    Entity e = entity::create_named(st.w, sid(name));
    modifier_create(ms::kModifier, e, [&](const ModifierInitInfo& info) {
      blocks::field_set<ID32>(info.data, info.instance, blocks::get_field_index(info.data, ms::kFieldKind), -1,
                              ms::kKindGenerated);
      st.set_asset_field(info.data, info.instance, ms::kFieldGenerator, sid(kLevelsGenerator));
      st.set_asset_field(info.data, info.instance, ms::kFieldMaterial, st.asset_a);
      blocks::field_set<f64>(info.data, info.instance, blocks::get_field_index(info.data, ms::kFieldLodForcedLevel), -1,
                             (f64)forced);
    });
    test_support::settle_world(st.w);
    return e;
  }
  void force(Entity e, i32 level) {
    ModifierView v = modifier::get_view(ms::kModifier, e);
    blocks::field_set<f64>(v.data, v.instance, blocks::get_field_index(v.data, ms::kFieldLodForcedLevel), -1, (f64)level);
    st.settle();
  }
  ms::MeshData& data(Entity e) {
    ms::WorldMeshes& wm = st.meshes();
    return wm.meshes[vn::hash::get(wm._items, (u64)e, 0u)];
  }
  // One decide pass of the view over the meshes at the current frame, as lod_for runs it.
  void decide(std::vector<Entity> entities) {
    std::vector<ms::MeshData*> meshes;
    for (Entity e : entities) meshes.push_back(&data(e));
    std::vector<u32> changed(meshes.size()), started(meshes.size());
    ms::LodDecidePass pass;
    pass.meshes = meshes.data();
    pass.mesh_count = (u32)meshes.size();
    pass.ctx.view = kView;
    pass.ctx.frame = (u32)frame::index();
    pass.changed = changed.data();
    pass.started = started.data();
    ms::lod_decide_range(0, pass.mesh_count, 0, &pass);
  }
  bool ready(std::vector<Entity> entities) {
    for (Entity e : entities)
      if (ms::level_get_count(e) != 4) return false;
    return true;
  }
};

#define NEED_LEVELS(stage, entities, what)                                                     \
  if (!(stage).ready(entities)) {                                                              \
    EXPECT(what ": the generator builds four levels", false);                                  \
    return;                                                                                    \
  }

void stats_of_forced_and_fading() {
  LevelStage s;
  const Entity stale = s.make("stale", -1), hidden = s.make("hidden", -1), forced = s.make("forced", 2),
               fading = s.make("fading", 1);
  NEED_LEVELS(s, (std::vector<Entity>{stale, hidden, forced, fading}), "mesh stats");
  s.decide({stale});
  LevelStage::frames(5);  // one frame past the window of 4
  ms::set_hidden(s.st.w, true, &hidden, 1);
  ms::LodMetric fade;
  fade.mode = ms::kModeFade;
  fade.fade_time = 0.5f;
  ms::set_lod(fading, &fade, 1);
  s.decide({forced, fading});
  // The fade runs on in the view's slot once the level is no longer forced; the change re-reads
  // the (empty) table of the row, so the fade entry is set again.
  s.force(fading, -1);
  ms::set_lod(fading, &fade, 1);
  s.decide({forced, fading});
  const ms::LodSlot* fade_slot = ms::lod_slot_find(s.data(fading), kView);
  const ms::MeshStats st = ms::get_stats(s.st.w);
  EXPECT("mesh stats: the fading mesh's slot runs from level 0 to 1",
         fade_slot && fade_slot->level_active == 0 && fade_slot->transition.from == 0 && fade_slot->transition.to == 1);
  EXPECT("mesh stats: total, active, drawn in the window, with thresholds, forced, in transition",
         st.total == 4 && st.active == 3 && st.drawn == 2 && st.with_thresholds == 1 && st.forced == 1 &&
             st.in_transition == 1);
  EXPECT("mesh stats: drawn per level from the view's slots (the fading one at its from level)",
         st.drawn_levels[0] == 1 && st.drawn_levels[1] == 0 && st.drawn_levels[2] == 1 &&
             std::count(st.drawn_levels, st.drawn_levels + 8, 0) == 6);
  {
    Frame f(900, ImVec2(860, 700));
    f.frame([] { ms::debugvis_draw(); });
    const std::string text = vorn::imgui::test::rendered_text(f, [] { ms::debugvis_draw(); });
    // The panel's text: the world, a labelled row per statistic group, and a row per drawn level.
    char want[6][256];
    snprintf(want[0], sizeof want[0], "world `mesh.test`\n| meshes | %d total    %d active    auto-grouped %d    custom %d    grid units %d |\n",
             st.total, st.active, st.auto_grouped, st.custom, st.grid_units);
    snprintf(want[1], sizeof want[1], "| lod | %d with thresholds    %d forced    %d in transition |\n", st.with_thresholds, st.forced,
             st.in_transition);
    snprintf(want[2], sizeof want[2], "| lod/f | source %d    meshes %d    slice %d    ticked %d (+%d new)    blend %d |\n", st.lod_sources,
             st.lod_meshes, st.lod_slice, st.lod_ticked, st.lod_new, st.lod_blend);
    snprintf(want[3], sizeof want[3], "| tuning | decide %d/f    stale %d    intervals [1,2,4,8]    dist [20,80,200] |\n", st.decide_budget,
             st.stale_frames);
    snprintf(want[4], sizeof want[4], "drawn level distribution %d drawn / %d active\n", st.drawn, st.active);
    snprintf(want[5], sizeof want[5], "| level 0 | | 1 |\n| level 2 | | 1 |");
    for (const char* w : want) EXPECT(std::string("mesh stats: the panel shows \"") + w + "\"", text.find(w) != std::string::npos);
  }
  s.force(forced, -1);
  EXPECT("mesh stats: releasing the forced level leaves none forced and the view's level drawn",
         ms::get_stats(s.st.w).forced == 0 && ms::get_stats(s.st.w).drawn_levels[2] == 1);
}

// The bars drawn in the fixture window: their frames (vertices in the frame colour, as rows of
// a top and a bottom edge) and the fill (vertices in the bar colour).
struct Bars {
  std::vector<f32> edges;  // sorted distinct y of the frames
  i32 fill_vertices = 0;
  f32 x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
  i32 count() const { return (i32)edges.size() / 2; }
  // The bar whose frame holds the fill, -1 when none does.
  i32 filled() const {
    for (i32 i = 0; i + 1 < (i32)edges.size(); i += 2)
      if (edges[i] <= y0 && y1 <= edges[i + 1]) return i / 2;
    return -1;
  }
};

Bars drawn_bars() {
  Bars b;
  ImGuiWindow* w = ImGui::FindWindowByName(Frame::kWindow);
  if (!w) return b;
  const ImU32 fill = ImGui::ColorConvertFloat4ToU32(kBarColour), frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
    if (v.col == frame && std::find(b.edges.begin(), b.edges.end(), v.pos.y) == b.edges.end()) b.edges.push_back(v.pos.y);
    if (v.col != fill) continue;
    b.fill_vertices += 1;
    b.x0 = std::min(b.x0, v.pos.x), b.x1 = std::max(b.x1, v.pos.x);
    b.y0 = std::min(b.y0, v.pos.y), b.y1 = std::max(b.y1, v.pos.y);
  }
  std::sort(b.edges.begin(), b.edges.end());
  return b;
}

void level_rows() {
  struct Case {
    const char* what;
    std::vector<i32> forced;  // one mesh per entry, drawn at that level
    std::vector<i32> levels;  // the rows
    i32 full;                 // the level whose bar is full, -1: no bar filled
  };
  const Case cases[] = {
      {"no mesh drawn: only level 0, an empty bar", {}, {0}, -1},
      {"one mesh at level 3: levels 0 and 3, level 3 full", {3}, {0, 3}, 3},
      {"two meshes at level 1: all eight levels, level 1 full", {1, 1}, {0, 1, 2, 3, 4, 5, 6, 7}, 1},
  };
  for (const Case& c : cases) {
    LevelStage s;
    // A mesh that is never decided stays undrawn in every case.
    std::vector<Entity> entities{s.make("undrawn", 2)}, decided;
    for (i32 level : c.forced) {
      decided.push_back(s.make("drawn", level));
      entities.push_back(decided.back());
    }
    NEED_LEVELS(s, entities, "mesh levels");
    s.decide(decided);
    Frame f(900, ImVec2(860, 700));
    // The tables fit their columns in the first frame and draw in the second.
    f.frame([] { ms::debugvis_draw(); });
    f.frame([] { ms::debugvis_draw(); });
    std::vector<i32> shown;
    i32 full = -1;
    for (const ms::LevelRow& r : ms::debugvis_last_rows()) {
      shown.push_back(r.level);
      if (r.fraction == 1.0f) full = r.level;
    }
    const Bars bars = drawn_bars();
    const ImGuiStyle& style = ImGui::GetStyle();
    const f32 width = 240.0f - 2.0f * style.FrameBorderSize;
    const i32 full_row = c.full < 0 ? -1 : (i32)(std::find(c.levels.begin(), c.levels.end(), c.full) - c.levels.begin());
    const bool drawn = bars.count() == (i32)c.levels.size() &&
                       (c.full < 0 ? bars.fill_vertices == 0
                                   : bars.filled() == full_row && std::fabs(bars.x1 - bars.x0 - width) <= 1.0f);
    EXPECT(std::string("mesh levels: ") + c.what, shown == c.levels && full == c.full && drawn);
  }
}

// The host has no removal: the case puts its panel list and the once flag back as it found them,
// and empties the list as the host's stop does.
struct PanelListScope {
  std::vector<vorn::debugvis::Panel> saved = vorn::debugvis::panels();
  bool registered = ms::debugvis_registered();
  ~PanelListScope() {
    list() = saved;
    if (!registered) ms::debugvis_reset();
  }
  static std::vector<vorn::debugvis::Panel>& list() {
    return const_cast<std::vector<vorn::debugvis::Panel>&>(vorn::debugvis::panels());
  }
  static void host_stop() { list().clear(); }
};

// The open "Mesh" panels drawing the mesh panel, and the first one's address.
i64 mesh_panels(const vorn::debugvis::Panel** first = nullptr) {
  i64 n = 0;
  for (const vorn::debugvis::Panel& p : vorn::debugvis::panels()) {
    using Fn = void (*)();
    const Fn* fn = p.draw.target<Fn>();
    if (p.name != "Mesh" || !p.open || !fn || *fn != &ms::debugvis_draw) continue;
    if (first && n == 0) *first = &p;
    ++n;
  }
  return n;
}

void registration() {
  PanelListScope scope;
  PanelListScope::host_stop();
  ms::debugvis_reset();
  ms::debugvis_init();
  ms::debugvis_init();
  const i64 once = mesh_panels();
  ms::debugvis_reset();
  ms::debugvis_init();
  const i64 kept = mesh_panels();
  EXPECT("mesh: two inits register one open panel \"Mesh\"; a reset with the panel still listed adds no second",
         once == 1 && kept == 1 && ms::debugvis_registered());
  PanelListScope::host_stop();
  vorn::debugvis::add_panel("Other", [] {}, 1, nullptr);
  ms::debugvis_init();
  const i64 flagged = mesh_panels();
  // A drawn panel keeps its level rows (level 0 at least); a reset forgets them.
  {
    Frame f(900, ImVec2(860, 700));
    f.frame([] { ms::debugvis_draw(); });
  }
  const bool had_rows = !ms::debugvis_last_rows().empty();
  ms::debugvis_reset();
  const bool cleared = had_rows && !ms::debugvis_registered() && ms::debugvis_last_rows().empty();
  ms::debugvis_init();
  const vorn::debugvis::Panel* panel = nullptr;
  EXPECT("mesh: after the host's stop only an init after the reset registers it again",
         flagged == 0 && cleared && mesh_panels(&panel) == 1 && panel == &vorn::debugvis::panels().back());
}

void register_cases() {
  vorn::test::register_test("debugvis.world", "mesh: statistics of a forced and a fading mesh", stats_of_forced_and_fading);
  vorn::test::register_test("debugvis.world", "mesh: level rows", level_rows);
  vorn::test::register_test("debugvis.world", "mesh: registration", registration);
}
VORN_TEST_REGISTRAR(register_cases);

}  // namespace

}}  // namespace VORN_UNIT
