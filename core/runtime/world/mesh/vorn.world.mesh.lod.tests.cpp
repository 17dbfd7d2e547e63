// Suite "world.mesh.lod": the level-of-detail logic of world meshes. Budget windows and the
// decide pass, emitted levels and their keys, fade values and the pixel rule, blend bands; with
// a renderer, classification and emission inline and in chunks on the task workers (needs the
// test basis "vorn: material_basis/test" of the render test project) and decisions from a view.

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/mesh/vorn.world.mesh.lod.h"

namespace vorn::world::mesh_lod_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.mesh.lod");

using namespace vorn::world::mesh;

constexpr i32 kBudget = 4000;
constexpr i32 kLow = 31999;
constexpr i32 kHigh = 32001;
constexpr ID32 kTestBasis = core::id32("vorn: material_basis/test");

LodSlot slot_of(i32 active, i32 from, i32 to, f32 t) {
  LodSlot s;
  s.level_active = active;
  s.transition = LodTransition{from, to, t, 0.0f};
  return s;
}

LodMetric threshold_of(f32 size, ID32 mode, f32 band) {
  LodMetric m;
  m.threshold = size;
  m.mode = mode;
  m.band = band;
  m.fade_time = 0.0f;
  m.hysteresis = 0.0f;
  return m;
}

bool fade_get(const LodFadeSet& fs, i32 level, f32& out) {
  for (i32 i = 0; i < fs.count; ++i)
    if (fs.levels[i] == level) {
      out = fs.values[i];
      return true;
    }
  return false;
}

bool approx(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps; }

template <typename T>
bool same(const vn::Array<T>& a, const vn::Array<T>& b) {
  if (a.count != b.count) return false;
  for (u64 i = 0; i < a.count; ++i)
    if (a.items[i] != b.items[i]) return false;
  return true;
}

// --- budget ---------------------------------------------------------------------------------

void budget_tests() {
  EXPECT("budget/at or under the budget, or without one, is one slice",
         lod_window_for(4096, 4096, 7).slices == 1 && lod_window_for(4096, 100, 3).slices == 1 &&
             lod_window_for(0, 30000, 5).slices == 1 && lod_window_for(-5, 30000, 5).slices == 1);
  EXPECT("budget/slices are the smallest power of two that keeps a slice within the budget",
         lod_window_for(4000, 4001, 0).slices == 2 && lod_window_for(4000, 28000, 0).slices == 8 &&
             lod_window_for(4000, 32000, 0).slices == 8 && lod_window_for(4000, 32001, 0).slices == 16);
  EXPECT("budget/the phase follows the cursor",
         lod_window_for(4000, 30000, 13).phase == 5 && lod_window_for(4000, 30000, 8).phase == 0 &&
             lod_window_for(4096, 100, 13).phase == 0);

  std::vector<i32> counter(30001, 0);
  i32 most = 0;
  for (u32 cursor = 0; cursor < 8; ++cursor) {
    const LodWindow w = lod_window_for(kBudget, 30000, cursor);
    i32 accepted = 0;
    for (u32 key = 1; key <= 30000; ++key)
      if (lod_in_window(w, key)) ++counter[key], ++accepted;
    most = std::max(most, accepted);
  }
  bool once = true;
  for (u32 key = 1; key <= 30000; ++key) once = once && counter[key] == 1;
  EXPECT("budget/a steady count decides every mesh once per round of slices", once);
  EXPECT("budget/a slice of 30000 meshes at a budget of 4000 stays within a tenth of it", most <= kBudget + kBudget / 10);

  std::vector<i32> moving(kHigh + 1, 0);
  u32 most_slices = 0;
  for (u32 f = 0; f < 16; ++f) {
    const i32 count = f % 2 == 0 ? kLow : kHigh;
    const LodWindow w = lod_window_for(kBudget, count, f);
    most_slices = std::max(most_slices, w.slices);
    for (i32 key = 1; key <= count; ++key)
      if (lod_in_window(w, (u32)key)) ++moving[key];
  }
  bool covered = true;
  for (i32 key = 1; key <= kLow; ++key) covered = covered && moving[key] > 0;
  EXPECT("budget/a count moving across a slice boundary still decides every mesh within the larger round",
         covered && lod_window_for(kBudget, kLow, 0).slices != most_slices);

  // The decide pass over 64 meshes without levels: only the window's meshes are decided.
  constexpr u32 kMeshes = 64;
  std::vector<MeshData> records(kMeshes);
  std::vector<MeshData*> pointers;
  for (u32 i = 0; i < kMeshes; ++i) {
    records[i].entity = 2000 + i;
    pointers.push_back(&records[i]);
  }
  std::vector<u32> changed(kMeshes), fades(kMeshes);
  LodSettings settings;
  LodDecidePass pass;
  pass.meshes = pointers.data();
  pass.mesh_count = kMeshes;
  pass.ctx = lod_view_context(0, (u32)frame::index(), settings);
  pass.ctx.view = 77;  // a view number that takes slots; nothing here reads its data
  pass.window = LodWindow{4, 1};
  pass.changed = changed.data();
  pass.started = fades.data();
  lod_decide_range(0, kMeshes, 0, &pass);
  u32 expected = 0;
  for (u32 i = 0; i < kMeshes; ++i) expected += lod_in_window(pass.window, 2000 + i) ? 1 : 0;
  EXPECT("budget/the decide pass decides only the meshes in the window",
         pass.decided_count.load() == expected && expected > 0 && expected < kMeshes);
  EXPECT("budget/every mesh of the pass took a slot for the view and is marked for its first commit",
         pass.changed_count.load() == kMeshes && records[5].slots[0].view == 77);
}

// --- emitted levels, keys and invalidation -----------------------------------------------------

void emit_tests() {
  LodLevels ls = lod_levels_for(slot_of(2, -1, -1, 0), 4);
  EXPECT("emit/settled is the one active level", ls.count == 1 && ls.levels[0] == 2);
  LodLevels a = lod_levels_for(slot_of(1, 1, 2, 0.5f), 4);
  EXPECT("emit/blend active==from is both levels", a.count == 2 && lod_levels_has(a, 1) && lod_levels_has(a, 2));
  LodLevels b = lod_levels_for(slot_of(2, 1, 2, 0.5f), 4);
  EXPECT("emit/blend active==to is both levels", b.count == 2 && lod_levels_has(b, 1) && lod_levels_has(b, 2));
  EXPECT("emit/blend outside active is three levels", lod_levels_for(slot_of(0, 1, 2, 0.5f), 4).count == 3);
  bool all_ok = true;
  for (i32 act = 0; act < 4; ++act)
    for (i32 from = 0; from < 4; ++from)
      for (i32 to = 0; to < 4; ++to) {
        LodLevels l = lod_levels_for(slot_of(act, from, to, 0.5f), 4);
        all_ok = all_ok && lod_levels_has(l, to) && lod_levels_has(l, from) && lod_levels_has(l, act) && l.count <= 3;
      }
  EXPECT("emit/all combinations keep both endpoints and the active level", all_ok);
  ls = lod_levels_for(slot_of(1, 7, -3, 0.5f), 4);
  EXPECT("emit/out of range dropped", ls.count == 1 && ls.levels[0] == 1);
  EXPECT("emit/zero level count emits nothing", lod_levels_for(slot_of(0, 0, 1, 0.5f), 0).count == 0);
  EXPECT("emit/duplicates collapse", lod_levels_for(slot_of(2, 2, 2, 0.5f), 4).count == 1);
  EXPECT("emit/lod_levels_has reads only the first count entries", !lod_levels_has(LodLevels{{3, 3, 3}, 0}, 3));

  auto key = [](LodSlot s) { return lod_emit_key(lod_levels_for(s, 4)); };
  const u64 settled = key(slot_of(1, -1, -1, 0)), blending = key(slot_of(1, 1, 2, 0)), ended = key(slot_of(2, -1, -1, 0));
  EXPECT("key/blend start and end change the key", settled != blending && blending != ended);
  EXPECT("key/t alone does not change the key",
         key(slot_of(1, 1, 2, 0)) == key(slot_of(1, 1, 2, 0.5f)) && key(slot_of(1, 1, 2, 0.5f)) == key(slot_of(1, 1, 2, 1)) &&
             key(slot_of(1, 1, 2, 0.25f)) == key(slot_of(1, 1, 2, 0.75f)));
  EXPECT("key/band change invalidates", key(slot_of(1, 1, 2, 0.5f)) != key(slot_of(2, 2, 3, 0.5f)));
  const u64 three = key(slot_of(0, 1, 2, 0.5f));
  EXPECT("key/each of three emitted levels alone changes the key",
         lod_levels_for(slot_of(0, 1, 2, 0.5f), 4).count == 3 && three != key(slot_of(3, 1, 2, 0.5f)) &&
             three != key(slot_of(0, 3, 2, 0.5f)) && three != key(slot_of(0, 1, 3, 0.5f)));

  const LodSlot s_settled = slot_of(1, -1, -1, 0), s_blend = slot_of(1, 1, 2, 0), mid = slot_of(1, 1, 2, 0.5f);
  EXPECT("invalidation/blend start leaves level_active alone and changes the emit set",
         s_settled.level_active == s_blend.level_active && lod_emit_set_changed(s_settled, s_blend, 4));
  EXPECT("invalidation/advancing t does not rebuild", !lod_emit_set_changed(s_blend, mid, 4) && !lod_emit_set_changed(mid, mid, 4));
  EXPECT("invalidation/blend end and a moving band change the emit set",
         lod_emit_set_changed(mid, slot_of(1, -1, -1, 0), 4) && lod_emit_set_changed(mid, slot_of(2, -1, -1, 0), 4) &&
             lod_emit_set_changed(mid, slot_of(2, 2, 3, 0), 4));
}

// --- fade values -------------------------------------------------------------------------------

void fade_tests() {
  bool ok = true;
  for (i32 level = 0; level < 4; ++level) {
    LodFadeSet fs = lod_fade_set_for(slot_of(level, -1, -1, 0), 4);
    f32 v = 0;
    ok = ok && fs.count == 1 && fade_get(fs, level, v) && v == 1.0f;
  }
  EXPECT("fade/settled level is opaque and keeps every pixel", ok && approx(lod_keep_fraction(1.0f), 1.0f));
  f32 from_v = 9, to_v = 9;
  LodFadeSet fs = lod_fade_set_for(slot_of(1, 1, 2, 0.25f), 4);
  bool got = fade_get(fs, 1, from_v) && fade_get(fs, 2, to_v);
  EXPECT("fade/outgoing keeps 1 - t, incoming is keep minus one",
         got && approx(from_v, 0.75f) && approx(to_v, -0.25f) && from_v >= 0.0f && to_v <= 0.0f);
  f32 b_from = 9, b_to = 9;
  LodFadeSet other = lod_fade_set_for(slot_of(2, 1, 2, 0.25f), 4);
  EXPECT("fade/active side does not change the values",
         fade_get(other, 1, b_from) && fade_get(other, 2, b_to) && approx(from_v, b_from) && approx(to_v, b_to));
  bool coverage_ok = true;
  for (i32 k = 0; k <= 40; ++k) {
    LodFadeSet f = lod_fade_set_for(slot_of(1, 1, 2, (f32)k / 40.0f), 4);
    f32 x = 0, y = 0;
    coverage_ok = coverage_ok && fade_get(f, 1, x) && fade_get(f, 2, y) &&
                  approx(lod_keep_fraction(x) + lod_keep_fraction(y), 1.0f);
  }
  EXPECT("fade/coverage is exactly one across the blend", coverage_ok);
  bool partition_ok = true;
  for (i32 i = 0; i <= 20; ++i) {
    LodFadeSet f = lod_fade_set_for(slot_of(1, 1, 2, (f32)i / 20.0f), 4);
    f32 x = 0, y = 0;
    partition_ok = partition_ok && fade_get(f, 1, x) && fade_get(f, 2, y);
    for (i32 j = 0; j < 64; ++j) {
      const f32 d = (f32)j / 64.0f;
      partition_ok = partition_ok && (lod_keeps_pixel(x, d) != lod_keeps_pixel(y, d));
    }
  }
  EXPECT("fade/every pixel is kept by exactly one level", partition_ok);
  struct Edge {
    const char* what;
    f32 t, from_keep, to_keep;
  };
  const Edge edges[] = {{"fade/t=0 is fully the from level", 0.0f, 1.0f, 0.0f},
                        {"fade/t=1 is fully the to level", 1.0f, 0.0f, 1.0f},
                        {"fade/t above one still covers exactly once", 1.5f, 0.0f, 1.0f},
                        {"fade/t below zero still covers exactly once", -0.5f, 1.0f, 0.0f},
                        {"fade/abandoned level is dim mid blend", 0.99f, 0.01f, 0.99f}};
  for (const Edge& e : edges) {
    LodFadeSet f = lod_fade_set_for(slot_of(1, 1, 2, e.t), 4);
    f32 x = 9, y = 9;
    EXPECT(e.what, fade_get(f, 1, x) && fade_get(f, 2, y) && approx(lod_keep_fraction(x), e.from_keep) &&
                       approx(lod_keep_fraction(y), e.to_keep));
  }
  f32 active_v = 0, only = 0;
  LodFadeSet outside = lod_fade_set_for(slot_of(0, 1, 2, 0.5f), 4);
  EXPECT("fade/active outside the pair is opaque, every emitted level has a value",
         fade_get(outside, 0, active_v) && approx(active_v, 1.0f) && outside.count == 3);
  LodFadeSet degenerate = lod_fade_set_for(slot_of(2, 2, 2, 0.5f), 4);
  EXPECT("fade/degenerate pair stays opaque", degenerate.count == 1 && fade_get(degenerate, 2, only) && approx(only, 1.0f));
  bool all_defined = true;
  const f32 ts[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (i32 act = 0; act < 4; ++act)
    for (i32 from = -1; from < 4; ++from)
      for (i32 to = -1; to < 4; ++to)
        for (f32 t : ts) {
          const LodSlot s = slot_of(act, from, to, t);
          LodFadeSet f = lod_fade_set_for(s, 4);
          LodLevels l = lod_levels_for(s, 4);
          all_defined = all_defined && f.count == l.count;
          for (i32 i = 0; i < l.count; ++i) {
            f32 v = 9;
            all_defined = all_defined && fade_get(f, l.levels[i], v) && std::fabs(v) <= 1.0f;
          }
        }
  EXPECT("fade/all states give every emitted level a value in -1..1", all_defined);
}

// --- blend bands -------------------------------------------------------------------------------

void band_tests() {
  vn::Array<LodMetric> list(vn::default_allocator());
  for (f32 s : {0.35f, 0.18f, 0.09f}) vn::array::push(list, threshold_of(s, kModeBlend, 1.5f));
  struct Query {
    bool hit;
    i32 from, to;
    f32 t;
  };
  auto query = [](const vn::Array<LodMetric>& l, i32 n, f32 d) {
    Query q{false, -1, -1, -1.0f};
    q.hit = lod_find_band(l, n, d, 3.5f, q.from, q.to, q.t);
    return q;
  };
  Query lo = query(list, 4, 9.25f), centre = query(list, 4, 10.0f), hi = query(list, 4, 10.75f);
  EXPECT("band/edges and centre of the first band", lo.hit && lo.from == 0 && lo.to == 1 && approx(lo.t, 0.0f) &&
                                                        centre.hit && approx(centre.t, 0.5f) && hi.hit && approx(hi.t, 1.0f));
  Query out = query(list, 4, 5.0f);
  EXPECT("band/outside misses", !out.hit && out.from == -1 && out.to == -1);
  bool monotonic = true;
  f32 prev = -1.0f;
  for (i32 i = 0; i <= 20; ++i) {
    Query q = query(list, 4, 9.25f + (f32)i * 1.5f / 20.0f);
    monotonic = monotonic && q.hit && q.t >= prev - 1e-5f;
    prev = q.t;
  }
  EXPECT("band/t is monotonic across the band and reaches 1", monotonic && approx(prev, 1.0f));
  Query second = query(list, 4, 3.5f / 0.18f);
  EXPECT("band/second threshold selects 1->2", second.hit && second.from == 1 && second.to == 2);
  EXPECT("band/no level above does not blend", !query(list, 1, 10.0f).hit);
  struct Single {
    const char* what;
    LodMetric metric;
  };
  const Single singles[] = {{"band/snap mode never blends", threshold_of(0.35f, kModeSnap, 1.5f)},
                            {"band/zero band never blends", threshold_of(0.35f, kModeBlend, 0.0f)},
                            {"band/zero screen size skipped", threshold_of(0.0f, kModeBlend, 1.5f)}};
  for (const Single& s : singles) {
    vn::Array<LodMetric> one(vn::default_allocator());
    vn::array::push(one, s.metric);
    EXPECT(s.what, !query(one, 4, 10.0f).hit);
  }
}

// --- level choice and transitions without a renderer ----------------------------------------

void decision_tests() {
  vn::Array<LodMetric> table(vn::default_allocator());
  for (f32 s : {0.35f, 0.18f, 0.09f}) vn::array::push(table, threshold_of(s, kModeSnap, 0.0f));
  EXPECT("choice/thresholds 0.35, 0.18, 0.09 pick levels 0 to 3",
         lod_level_for_size(0.4f, &table, 4, 0) == 0 && lod_level_for_size(0.2f, &table, 4, 0) == 1 &&
             lod_level_for_size(0.1f, &table, 4, 0) == 2 && lod_level_for_size(0.05f, &table, 4, 0) == 3 &&
             lod_level_for_size(0.05f, &table, 2, 0) == 1);
  table.items[0].hysteresis = 0.1f;
  EXPECT("choice/hysteresis holds a level inside its dead zone",
         lod_level_for_size(0.37f, &table, 4, 1) == 1 && lod_level_for_size(0.41f, &table, 4, 1) == 0 &&
             lod_level_for_size(0.33f, &table, 4, 0) == 0 && lod_level_for_size(0.29f, &table, 4, 0) == 1);

  vn::Array<LodMetric> fade(vn::default_allocator());
  LodMetric f = threshold_of(0.35f, kModeFade, 0.0f);
  f.fade_time = 0.5f;
  vn::array::push(fade, f);
  LodSlot s = slot_of(0, -1, -1, 0);
  EXPECT("fade/a fade entry starts a timed fade and keeps the active level",
         lod_apply_decision(&fade, s, 1) && s.level_active == 0 && s.transition.from == 0 && s.transition.to == 1 &&
             approx(s.transition.rate, 2.0f));
  lod_apply_decision(&fade, s, 0);
  EXPECT("fade/deciding the from level reverses the fade", s.transition.from == 1 && s.transition.to == 0 && approx(s.transition.t, 1.0f));
  {
    // Reversed midway, the fade keeps its blend: weight t toward the target becomes 1 - t.
    bool kept = true;
    for (f32 at : {0.25f, 0.6f}) {
      LodSlot v = slot_of(0, -1, -1, 0);
      lod_apply_decision(&fade, v, 1);
      v.transition.t = at;
      lod_apply_decision(&fade, v, 0);
      kept = kept && v.transition.from == 1 && v.transition.to == 0 && approx(v.transition.t, 1.0f - at) && v.level_active == 0;
    }
    EXPECT("fade/a fade reversed midway keeps its blend", kept);
  }
  {
    // During a fade: deciding its target again changes nothing, a third level takes the target's
    // place with the weight kept; without a table, or past its entries, a decision snaps.
    LodSlot r = slot_of(0, -1, -1, 0);
    lod_apply_decision(&fade, r, 1);
    r.transition.t = 0.25f;
    const bool same = !lod_apply_decision(&fade, r, 1) && r.transition.from == 0 && r.transition.to == 1 && approx(r.transition.t, 0.25f);
    const bool moved = !lod_apply_decision(&fade, r, 3) && r.transition.from == 0 && r.transition.to == 3 &&
                       approx(r.transition.t, 0.25f) && r.level_active == 0;
    EXPECT("fade/a fade decided again keeps its pair; a third level retargets it", same && moved);
    LodSlot bare = slot_of(0, -1, -1, 0), past = slot_of(1, -1, -1, 0);
    EXPECT("fade/no table, or a level past the table's entries, snaps",
           !lod_apply_decision(nullptr, bare, 2) && bare.level_active == 2 && bare.transition.from == -1 &&
               !lod_apply_decision(&fade, past, 2) && past.level_active == 2 && past.transition.from == -1 &&
               !lod_apply_decision(&fade, past, -1) && past.level_active == 2);
  }
  LodSlot g = slot_of(0, -1, -1, 0);
  lod_apply_decision(&fade, g, 1);
  lod_transition_advance(g, 0.25f);
  const bool running = g.level_active == 0 && approx(g.transition.t, 0.5f);
  lod_transition_advance(g, 0.25f);
  EXPECT("fade/advancing moves t by dt times the rate and settles on the target at 1",
         running && g.level_active == 1 && g.transition.from == -1);
  LodSlot snap = slot_of(2, -1, -1, 0);
  EXPECT("snap/a snap entry moves at once", !lod_apply_decision(&table, snap, 3) && snap.level_active == 3);
  LodSlot orphan = slot_of(1, 1, 3, 0.4f);
  orphan.transition.rate = 1.0f;
  lod_transition_settle(4, orphan);
  LodSlot to_top = slot_of(2, 2, 0, 0.4f);
  to_top.transition.rate = 1.0f;
  lod_transition_settle(4, to_top);
  LodSlot past_end = slot_of(1, 1, 4, 0.4f);
  past_end.transition.rate = 1.0f;
  lod_transition_settle(4, past_end);
  EXPECT("fade/settling an orphan lands on its target, one past the levels keeps its own",
         orphan.level_active == 3 && orphan.transition.from == -1 && to_top.level_active == 0 && to_top.transition.from == -1 &&
             past_end.level_active == 1 && past_end.transition.from == -1 && past_end.transition.to == -1);
  {
    // A blend band's pair has no rate: time does not move it, even at the band's far edge.
    LodSlot band = slot_of(1, 1, 2, 1.0f);
    lod_transition_advance(band, 0.5f);
    EXPECT("blend/a band pair is not advanced by time", band.level_active == 1 && band.transition.from == 1 &&
                                                            band.transition.to == 2 && approx(band.transition.t, 1.0f));
  }

  MeshData m;
  m.entity = 5;
  m.active_level = 2;
  m.transition = LodTransition{-1, -1, 0, 0};
  LodSlot* first = lod_slot_for_view(m, 11, 3);
  EXPECT("slots/a new view claims a free slot from the mesh's active level",
         first == &m.slots[0] && first->level_active == 2 && first->level_committed == -1 && first->frame_used == 3);
  for (u32 v = 12; v <= 14; ++v) lod_slot_for_view(m, v, v);
  lod_slot_for_view(m, 11, 20);
  LodSlot* evicted = lod_slot_for_view(m, 15, 21);
  EXPECT("slots/a fifth view evicts the least recently used slot", evicted == &m.slots[1] && lod_slot_find(m, 12) == nullptr &&
                                                                         lod_slot_find(m, 11) == &m.slots[0]);
  EXPECT("slots/view 0 never takes a slot", lod_slot_for_view(m, 0, 30) == nullptr && lod_slot_find(m, 0) == nullptr &&
                                                m.slots[2].view == 13);
}

// --- with a renderer: classification and emission ----------------------------------------------

struct MeshPool {
  WorldMeshes meshes{vn::default_allocator()};
  LodState* state = lod_state_create(vn::default_allocator());
  ~MeshPool() {
    for (MeshData& m : meshes.meshes) {
      if (!m.levels) continue;
      for (MeshLevel& l : *m.levels) {
        if (l.metrics && render::view_metrics_valid(l.metrics)) render::view_metrics_destroy(l.metrics);
        VN_DELETE(vn::default_allocator(), l.elements);
      }
      VN_DELETE(vn::default_allocator(), m.levels);
    }
    lod_state_destroy(vn::default_allocator(), state);
  }
  MeshData& add(const MeshData& m) {
    const u32 h = parray<MeshData>::add(meshes.meshes, m);
    vn::hash::set(meshes._items, (u64)m.entity, h);
    return meshes.meshes[h];
  }
};

vn::Array<MeshLevel>* new_levels(i32 count) {
  auto* levels = VN_NEW(vn::default_allocator(), vn::Array<MeshLevel>, vn::default_allocator());
  for (i32 l = 0; l < count; ++l) {
    MeshLevel level;
    level.elements = VN_NEW(vn::default_allocator(), vn::Array<MeshElement>, vn::default_allocator());
    vn::array::push(*levels, level);
  }
  return levels;
}

void wide_tests() {
  if (!render::current() || !render::has_basis(kTestBasis)) {
    VORN_SKIP(kSuite, "wide/classify and emit", "basis `vorn: material_basis/test` not loaded");
    return;
  }
  render::Material material = 0;
  render::material::create(material, kTestBasis, 0);
  render::RenderView view = render::create_render_view(render::default_render_view());
  MeshPool pool;
  vn::Hash<Entity> owners(vn::default_allocator());
  std::vector<render::Geometry> created;
  constexpr i32 kMeshes = 24;
  for (i32 i = 0; i < kMeshes; ++i) {
    MeshData m;
    m.entity = 1000 + (u32)i;
    m.level_count = 3;
    m.lod_level_count = 3;
    m.levels = new_levels(3);
    for (i32 l = 0; l < 3; ++l)
      for (i32 e = 0; e < 2; ++e) {
        MeshElement el;
        if ((i + l + e) % 5 == 4) {
          el.geometry = 7;  // never a live handle
        } else {
          el.geometry = render::geometry::create(render::PrimitiveType::triangles, material, 3);
          vn::hash::set(owners, (u64)el.geometry, m.entity);
          created.push_back(el.geometry);
        }
        vn::array::push(*m.levels->items[l].elements, el);
      }
    if (i % 6 != 5) {
      m.slots[1].view = view;
      m.slots[1].level_active = i % 3;
      m.slots[1].transition = i % 4 == 1 ? LodTransition{0, 2, 0, 0} : LodTransition{-1, -1, 0, 0};
    }
    pool.add(m);
  }
  const render::Geometry empty = render::geometry::create(render::PrimitiveType::triangles, material, 3);
  const render::Geometry plain = render::geometry::create(render::PrimitiveType::triangles, material, 3);
  render::geometry::set_instance_count(empty, 0);
  // Every second geometry from the last down, the dead handle 7, the empty one, then every
  // second from the first up with the plain one after the sixth.
  std::vector<u32> list;
  const i64 last = (i64)created.size() - 1 - (((i64)created.size() - 1) % 2);
  for (i64 i = last; i >= 0; i -= 2) list.push_back(created[(u64)i]);
  list.push_back(7);
  list.push_back(empty);
  for (u64 i = 0; i < created.size(); i += 2) {
    list.push_back(created[i]);
    if (i == 10) list.push_back(plain);
  }
  // The expectations, walking the list in order.
  vn::Array<MeshData*> expect_meshes(vn::default_allocator());
  vn::Array<u32> expect_passthrough(vn::default_allocator());
  for (u32 g : list) {
    const Entity e = vn::hash::get(owners, (u64)g, (Entity)0);
    const u32 h = e ? vn::hash::get(pool.meshes._items, (u64)e, 0u) : 0u;
    if (h) {
      MeshData* m = &pool.meshes.meshes[h];
      bool seen = false;
      for (MeshData* x : expect_meshes) seen = seen || x == m;
      if (!seen) vn::array::push(expect_meshes, m);
    } else if (!render::geometry::valid(g) || render::geometry::get_instance_count(g) != 0) {
      vn::array::push(expect_passthrough, g);
    }
  }
  const LodSource source{&pool.meshes, &owners};
  vn::Array<MeshData*> inline_meshes(vn::default_allocator()), wide_meshes(vn::default_allocator()),
      swapped_meshes(vn::default_allocator());
  vn::Array<u32> inline_pass(vn::default_allocator()), wide_pass(vn::default_allocator()), swapped_pass(vn::default_allocator());
  u64 inline_sig = 0, wide_sig = 0, swapped_sig = 0;
  const i32 inline_chunks = classify_items(*pool.state, source, list.data(), (u32)list.size(), inline_meshes, inline_pass,
                                           inline_sig, 2147483647, 1);
  const i32 wide_chunks = classify_items(*pool.state, source, list.data(), (u32)list.size(), wide_meshes, wide_pass, wide_sig, 0, 1);
  std::vector<u32> swapped = list;
  std::swap(swapped[0], swapped[1]);
  classify_items(*pool.state, source, swapped.data(), (u32)swapped.size(), swapped_meshes, swapped_pass, swapped_sig, 0, 1);
  EXPECT("wide/classify runs in one chunk inline and in several wide", inline_chunks == 1 && wide_chunks > 1);
  EXPECT("wide/classify keeps each mesh once in first seen order",
         same(inline_meshes, expect_meshes) && same(wide_meshes, expect_meshes) && (i32)expect_meshes.count == kMeshes);
  EXPECT("wide/classify keeps passthrough in order and leaves out empty instances",
         same(inline_pass, expect_passthrough) && same(wide_pass, expect_passthrough) && expect_passthrough.count == 2 &&
             expect_passthrough.items[0] == 7 && expect_passthrough.items[1] == plain);
  EXPECT("wide/classify signature does not depend on the chunks and follows the order",
         inline_sig == wide_sig && inline_sig != 0 && swapped_sig != wide_sig);

  LodRequest faded;
  LodRequest biased;
  biased.bias = 1;
  vn::Array<u32> expect_faded(vn::default_allocator()), expect_biased(vn::default_allocator());
  vn::array::append(expect_faded, expect_passthrough);
  vn::array::append(expect_biased, expect_passthrough);
  for (MeshData* m : expect_meshes)
    if (const LodSlot* slot = lod_slot_find(*m, view)) {
      lod_emit_levels(*m, *slot, expect_faded);
      lod_emit_request_level(*m, slot->level_active, biased, expect_biased);
    }
  vn::Array<u32> inline_faded(vn::default_allocator()), wide_faded(vn::default_allocator());
  const i32 emit_inline = lod_emit_set(*pool.state, expect_meshes.items, kMeshes, view, faded, expect_passthrough,
                                       inline_faded, 2147483647, 1);
  const i32 emit_wide = lod_emit_set(*pool.state, expect_meshes.items, kMeshes, view, faded, expect_passthrough, wide_faded, 0, 1);
  EXPECT("wide/emit runs in one chunk inline and in several wide", emit_inline == 1 && emit_wide > 1);
  EXPECT("wide/emit holds passthrough then each mesh's levels in order",
         same(inline_faded, expect_faded) && same(wide_faded, expect_faded) && expect_faded.count > expect_passthrough.count);
  bool emitted_valid = true;
  for (u64 i = expect_passthrough.count; i < wide_faded.count; ++i)
    emitted_valid = emitted_valid && render::geometry::valid(wide_faded.items[i]);
  EXPECT("wide/emit leaves out element geometry that is not valid", emitted_valid);
  EXPECT("wide/emit reserves exactly what it emits",
         inline_faded.capacity == inline_faded.count && wide_faded.capacity == wide_faded.count);
  lod_emit_set(*pool.state, expect_meshes.items, kMeshes, view, faded, expect_passthrough, wide_faded, 0, 1);
  EXPECT("wide/emit replaces what the cache held", same(wide_faded, expect_faded));
  vn::Array<u32> inline_biased(vn::default_allocator()), wide_biased(vn::default_allocator());
  lod_emit_set(*pool.state, expect_meshes.items, kMeshes, view, biased, expect_passthrough, inline_biased, 2147483647, 1);
  lod_emit_set(*pool.state, expect_meshes.items, kMeshes, view, biased, expect_passthrough, wide_biased, 0, 1);
  EXPECT("wide/emit with a request follows the wanted levels",
         same(inline_biased, expect_biased) && same(wide_biased, expect_biased) && !same(expect_biased, expect_faded));

  // Deciding and emitting in one pass joins to what the emission alone gives, inline and wide,
  // and finds the same changed meshes as the decide pass alone.
  bool joined_same = true, changes_same = true;
  for (const LodRequest* request : {&faded, &biased})
    for (const i32 threshold : {2147483647, 0}) {
      std::vector<u32> changed_alone(kMeshes), started_alone(kMeshes), changed_joined(kMeshes), started_joined(kMeshes);
      LodDecidePass alone, joined;
      for (LodDecidePass* p : {&alone, &joined}) {
        p->meshes = expect_meshes.items;
        p->mesh_count = kMeshes;
        p->ctx.view = view;
        p->decide = false;
      }
      alone.changed = changed_alone.data();
      alone.started = started_alone.data();
      joined.changed = changed_joined.data();
      joined.started = started_joined.data();
      lod_decide_range(0, kMeshes, 0, &alone);
      vn::Array<u32> separate(vn::default_allocator()), together(vn::default_allocator());
      lod_emit_set(*pool.state, expect_meshes.items, kMeshes, view, *request, expect_passthrough, separate, threshold, 1);
      const i32 chunks = lod_decide_emit(*pool.state, joined, *request, threshold, 1);
      lod_emit_join(*pool.state, chunks, expect_passthrough, together);
      joined_same = joined_same && same(together, separate) && (threshold == 0 ? chunks > 1 : chunks == 1);
      changed_alone.resize(alone.changed_count.load());
      changed_joined.resize(joined.changed_count.load());
      std::sort(changed_joined.begin(), changed_joined.end());
      changes_same = changes_same && changed_alone == changed_joined && !changed_alone.empty();
    }
  EXPECT("wide/deciding and emitting in one pass gives the emission alone", joined_same);
  EXPECT("wide/and the same changed meshes as the decide pass alone", changes_same);

  for (render::Geometry g : created) render::geometry::destroy(g);
  render::geometry::destroy(empty);
  render::geometry::destroy(plain);
  for (MeshData& m : pool.meshes.meshes)
    for (MeshLevel& l : *m.levels) vn::array::clear(*l.elements);
  render::destroy_render_view(view);
  render::material::destroy(material);
}

// --- with a renderer: decisions from a view ---------------------------------------------------------

// Projection [0][0] = [1][1] = 2 (size factor 1); the camera on +z at the distance.
void place_view(render::RenderView view, f32 distance, bool ortho) {
  render::RenderViewData d = *render::get_render_view(view);
  d.projection = render::float4x4{};
  d.projection.m[0][0] = 2.0f;
  d.projection.m[1][1] = 2.0f;
  d.projection.m[2][2] = 1.0f;
  d.projection.m[2][3] = ortho ? 0.0f : -1.0f;
  d.projection.m[3][3] = ortho ? 1.0f : 0.0f;
  d.view = render::float4x4{};
  for (int i = 0; i < 4; ++i) d.view.m[i][i] = 1.0f;
  d.view.m[3][2] = -distance;
  render::render_view_set(view, d);
}

void decide_tests() {
  if (!render::current()) {
    VORN_SKIP(kSuite, "decide/from the view", "no renderer");
    return;
  }
  render::RenderView view = render::create_render_view(render::default_render_view());
  LodSettings settings;
  vn::Array<LodMetric> snaps(vn::default_allocator());
  for (f32 s : {0.35f, 0.18f, 0.09f}) vn::array::push(snaps, threshold_of(s, kModeSnap, 0.0f));
  MeshData m;
  m.level_count = 4;
  m.lod_level_count = 4;
  m.levels = new_levels(4);
  m.lod_metrics = &snaps;
  const u8 zero[16] = {};
  for (MeshLevel& l : *m.levels) {
    vn::array::push(*l.elements, MeshElement{});
    l.metrics = render::view_metrics_create(zero);
  }
  render::view_metrics_set_bounds(m.levels->items[0].metrics, glm::vec4(0, 0, 0, 0.5f));
  auto decide_at = [&](f32 distance, i32 level, bool ortho) {
    place_view(view, distance, ortho);
    LodSlot slot = slot_of(level, -1, -1, 0);
    slot.view = view;
    return decide_for_view(m, slot, lod_view_context(view, (u32)frame::index(), settings), 0);
  };
  auto picks = [&]() {
    bool ok = true;
    const f32 distances[] = {2.0f, 4.0f, 8.0f, 16.0f};
    for (i32 i = 0; i < 4; ++i)
      for (i32 j = 0; j < 4; ++j) ok = ok && decide_at(distances[i], j, false) == (i == j ? -1 : i);
    return ok;
  };
  EXPECT("decide/picks from the view by distance, -1 when the slot is at the pick", picks());
  EXPECT("decide/follows the view while it draws a level the mesh does not", decide_at(16.0f, 2, false) == 3 && decide_at(2.0f, 3, false) == 0);
  // At 16 the same slot in perspective stays where it is (-1): the ortho pick is not distance's.
  EXPECT("decide/an ortho view picks the same level at any distance",
         decide_at(2.0f, 3, true) == 0 && decide_at(16.0f, 3, true) == 0 && decide_at(16.0f, 3, false) == -1);
  LodSlot none = slot_of(3, -1, -1, 0);
  EXPECT("decide/without a view decides nothing", decide_for_view(m, none, lod_view_context(0, 0, settings), 0) == -1);
  // Two levels of detail decide between themselves; one decides nothing, not even away from a level
  // the view draws past it.
  m.lod_level_count = 2;
  EXPECT("decide/a mesh of two levels of detail picks 1 far off and 0 near",
         decide_at(16.0f, 0, false) == 1 && decide_at(2.0f, 1, false) == 0);
  m.lod_level_count = 1;
  EXPECT("decide/a mesh of one level of detail decides nothing", decide_at(16.0f, 1, false) == -1 && decide_at(2.0f, 1, false) == -1);
  m.lod_level_count = 4;
  // Each distance band waits its own interval after a decision (1, 2, 3 and 5 frames here): the
  // frame before it nothing is decided, on it the far pick 3 is. Distances on each side of every
  // band edge.
  {
    LodSettings banded;
    const i32 waits[4] = {1, 2, 3, 5};
    for (i32 i = 0; i < 4; ++i) banded.intervals[i] = waits[i];
    struct Band {
      f32 distance;
      i32 band;
    };
    const Band bands[] = {{19.5f, 0}, {20.5f, 1}, {79.5f, 1}, {80.5f, 2}, {199.5f, 2}, {200.5f, 3}};
    for (const Band& b : bands) {
      place_view(view, b.distance, false);
      LodSlot waiting = slot_of(0, -1, -1, 0);
      waiting.view = view;
      waiting.decided_frame = 100;
      const i32 k = waits[b.band];
      const i32 before = decide_for_view(m, waiting, lod_view_context(view, 100 + (u32)k - 1, banded), 0);
      const i32 on = decide_for_view(m, waiting, lod_view_context(view, 100 + (u32)k, banded), 0);
      EXPECT("decide/at distance " + std::to_string(b.distance) + " band " + std::to_string(b.band) + " waits " +
                 std::to_string(k) + " frames",
             before == (k >= 2 ? -1 : 3) && on == 3);
    }
  }
  vn::array::clear(*m.levels->items[0].elements);
  render::view_metrics_set_bounds(m.levels->items[1].metrics, glm::vec4(0, 0, 0, 0.5f));
  EXPECT("decide/measures from a level with geometry when the active level has none",
         decide_at(2.0f, 3, false) == 0 && decide_at(16.0f, 0, false) == 3);
  vn::array::push(*m.levels->items[0].elements, MeshElement{});
  render::view_metrics_set_bounds(m.levels->items[1].metrics, glm::vec4(0));

  vn::Array<LodMetric> blend(vn::default_allocator());
  vn::array::push(blend, threshold_of(0.25f, kModeBlend, 1.0f));
  vn::array::push(blend, threshold_of(0.09f, kModeSnap, 0.0f));
  m.lod_metrics = &blend;
  m.blend = 1;
  place_view(view, 4.0f, false);
  LodSlot slot = slot_of(0, -1, -1, 0);
  slot.view = view;
  const bool changed = lod_band_update(m, slot, lod_view_context(view, 0, settings));
  EXPECT("blend/enters the band from the view",
         changed && slot.transition.from == 0 && slot.transition.to == 1 && approx(slot.transition.t, 0.5f) && slot.level_active == 0);
  m.lod_metrics = nullptr;

  if (render::has_basis(kTestBasis)) {
    render::Material material = 0;
    render::material::create(material, kTestBasis, 0);
    render::Geometry g = render::geometry::create(render::PrimitiveType::triangles, material, 3);
    render::geometry::set_aabb(g, glm::vec3(0), glm::vec3(0.3f, 0.2f, 0.1f));
    render::float4x4 world{};
    for (int i = 0; i < 4; ++i) world.m[i][i] = 1.0f;
    world.m[3][0] = 0.5f;
    world.m[3][1] = -0.25f;
    world.m[3][2] = 1.0f;
    render::geometry::set_world(g, world);
    const u32 record = render::view_metrics_create(zero);
    render::geometry::metrics_add(g, record);
    vn::Array<render::Geometry> geos(vn::default_allocator());
    vn::array::push(geos, g);
    render::view_metrics_set_from_geometries(record, geos);
    bool same_size = true;
    for (bool ortho : {false, true})
      for (f32 distance : {3.0f, 9.0f, 21.0f}) {
        place_view(view, distance, ortho);
        render::record_view_metrics_for(view, geos, 512, 512);
        const f32 recorded = render::view_metrics_get_for_view(record, view).screen_size;
        const f32 computed = lod_screen_size(lod_view_context(view, 0, settings), render::view_metrics_get(record));
        same_size = same_size && computed > 0.0f && approx(recorded, computed, 1e-6f);
      }
    EXPECT("decide/measures the screen size the submit records", same_size);
    render::geometry::metrics_remove(g, record);
    render::view_metrics_destroy(record);
    render::geometry::destroy(g);
    render::material::destroy(material);
  } else {
    VORN_SKIP(kSuite, "decide/measures the screen size the submit records", "basis `vorn: material_basis/test` not loaded");
  }
  for (MeshLevel& l : *m.levels) {
    render::view_metrics_destroy(l.metrics);
    VN_DELETE(vn::default_allocator(), l.elements);
  }
  VN_DELETE(vn::default_allocator(), m.levels);
  render::destroy_render_view(view);
}

// A request's bias is added as given, a negative one too; only the resulting level is clamped.
void request_bias_tests() {
  MeshData m;
  m.lod_level_count = 4;
  struct Case {
    i32 active, bias, want;
  };
  const Case cases[] = {{2, -1, 1}, {3, -2, 1}, {1, -5, 0}, {1, 1, 2}, {2, 2147483647, 3}, {2, -2147483647 - 1, 0}};
  for (const Case& c : cases) {
    LodRequest r;
    r.bias = c.bias;
    EXPECT("request/level " + std::to_string(c.active) + " with bias " + std::to_string(c.bias) + " is " + std::to_string(c.want),
           lod_request_level(m, c.active, r) == c.want);
  }
}

void run_lod_tests() {
  request_bias_tests();
  budget_tests();
  emit_tests();
  fade_tests();
  band_tests();
  decision_tests();
  wide_tests();
  decide_tests();
}

static void register_world_mesh_lod() {
  vorn::test::register_test("world.mesh.lod", "mesh lod", run_lod_tests);
}
VORN_TEST_REGISTRAR(register_world_mesh_lod);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::mesh_lod_test
