// "debugvis.runtime", the collector part: the "Script" panel on a script VM of the suite put in
// the host's place: the state line without a VM and past the threshold, "full collect" during
// a sliced cycle, the dials' writes, the heap capture's kinds, rings, selection and class
// filter, every roots and classes column sorted both ways, the capture's tabs as drawn, each
// phase's colour, the graphs' series and ranges, the cycle list's keys, spikes, lookup, rows and
// detail, and a capture dropped when its VM goes. Drawn headless on the panel frame fixture.

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/script/vorn.script.gc.debugvis.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

extern "C" {
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("debugvis.runtime");

namespace {

using namespace vorn;
namespace sd = vorn::script::debugvis;
namespace gc = vorn::script::gc;
using Frame = vorn::imgui::test::Frame;
using vorn::imgui::test::drawn_in;

const ImVec4 kMarking(0.95f, 0.3f, 0.35f, 1.0f);
const ImVec4 kSweeping(0.95f, 0.65f, 0.25f, 1.0f);
const ImVec4 kFreeing(0.4f, 0.85f, 1.0f, 1.0f);

const char* kHeapProgram =
    "class ShoppingList {\n  construct new() { _items = [1, 2, 3] }\n}\n"
    "class Basket {\n  construct new() {}\n}\n"
    "var Lists = [ShoppingList.new(), ShoppingList.new()]\n"
    "var Kept = Basket.new()\n"
    "var Words = \"a few words\"\n";

// A VM of the case in the host's place, with the collector's switches and the panel's state
// put back afterwards. Pins stay off so that no record mixes the VMs.
struct SuiteVm {
  WrenVM* vm = nullptr;
  WrenVM* host = nullptr;
  bool pin = gc::pin_code(), ready = gc::frame_gc_ready();
  bool ok = false;
  explicit SuiteVm(const char* source) {
    if (gc::state() != gc::kIdle) return;
    gc::set_pin_code(false);
    gc::sync_pins();
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    vm = wrenNewVM(&config);
    ok = wrenInterpret(vm, "main", source) == WREN_RESULT_SUCCESS;
    host = script::exchange_vm_for_tests(vm);
    gc::set_ready_flag(true);
  }
  ~SuiteVm() {
    if (!vm) return;
    while (gc::state() != gc::kIdle) finish_step();
    script::exchange_vm_for_tests(host);
    wrenFreeVM(vm);
    gc::set_ready_flag(ready);
    gc::set_pin_code(pin);
    sd::forget_capture();
    sd::state().spike_ms = 4.0f;
    sd::state().spikes_only = sd::state().include_code = sd::state().by_objects = false;
    sd::state().class_filter.Clear();
    sd::state().last_full_ms = -1;
  }
  void finish_step() {
    if (gc::state() == gc::kMarking) gc::mark_step(vm);
    gc::sweep_step(vm);
    gc::free_step(vm);
  }
  // Garbage for the next cycle to sweep and free.
  void exec_garbage() { wrenInterpret(vm, "main", "for (i in 0...200) [i, \"g%(i)\"]\n"); }
  // One sliced cycle over frame steps, each writing its frame sample.
  void sliced_cycle() {
    gc::start_cycle(vm);
    vorn::test::wait_until([] { return gc::state() == gc::kIdle; }, [this] {
      gc::tick(vm);
      std::this_thread::yield();
    });
  }
};

#define NEED_VM(fixture, what)                                                    \
  if (!(fixture).vm || !(fixture).ok) {                                                  \
    VORN_SKIP(kSuite, what, "a collection is running or the fixture did not run"); \
    return;                                                                       \
  }

// A setting put back as it was (removed when it was unset).
struct SettingScope {
  ID32 key;
  bool is_int;
  bool was_set;
  i32 int_value;
  f64 number_value;
  SettingScope(ID32 k, bool integer)
      : key(k), is_int(integer), was_set(settings::get_type(k) != 0), int_value(settings::get_int32(k, 0)),
        number_value(settings::get_number(k, 0)) {}
  ~SettingScope() {
    if (!was_set)
      settings::remove(key);
    else if (is_int)
      settings::set_int32(key, int_value, false);
    else
      settings::set_number(key, number_value, false);
  }
};

// The window whose name holds `part`, or null.
ImGuiWindow* window_named(const char* part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (strstr(w->Name, part)) return w;
  return nullptr;
}

// The table whose inner window is named after `name`, as last laid out.
ImGuiTable* scrolled_table(const char* name) {
  ImGuiContext& g = *GImGui;
  for (int n = 0; n < g.Tables.GetMapSize(); ++n)
    if (ImGuiTable* t = g.Tables.TryGetMapData(n))
      if (t->InnerWindow && t->InnerWindow != t->OuterWindow && strstr(t->InnerWindow->Name, name)) return t;
  return nullptr;
}

// The tables last laid out whose first column is named `first`.
std::vector<ImGuiTable*> tables_led_by(const char* first) {
  std::vector<ImGuiTable*> out;
  ImGuiContext& g = *GImGui;
  for (int n = 0; n < g.Tables.GetMapSize(); ++n)
    if (ImGuiTable* t = g.Tables.TryGetMapData(n))
      if (t->ColumnsCount > 0 && strcmp(ImGui::TableGetColumnName(t, 0), first) == 0) out.push_back(t);
  return out;
}

// Whether a table's columns carry these names (and, for a sorted table, the user id of their
// place), the last alone stretching.
bool columns_are(const ImGuiTable* t, const std::vector<std::string>& names, bool ids = true) {
  if (!t || t->ColumnsCount != (int)names.size()) return false;
  for (int i = 0; i < t->ColumnsCount; ++i)
    if (names[(u64)i] != ImGui::TableGetColumnName(t, i) || (ids && t->Columns[i].UserID != (ImGuiID)i) ||
        ((t->Columns[i].Flags & ImGuiTableColumnFlags_WidthStretch) != 0) != (i + 1 == t->ColumnsCount))
      return false;
  return true;
}

i32 header_rects(const ImGuiTable* t) {
  if (!t) return 99;
  const ImU32 want = ImGui::GetColorU32(ImGuiCol_Header);
  i32 n = 0;
  const ImVector<ImDrawVert>& v = t->InnerWindow->DrawList->VtxBuffer;
  for (int i = 0; i + 3 < v.Size; ++i)
    if (v[i].col == want && v[i + 3].col == want) n += 1, i += 3;
  return n;
}

void state_line_and_dials() {
  sd::shutdown();
  sd::init();
  sd::init();
  i32 panels = 0;
  for (const vorn::debugvis::Panel& p : vorn::debugvis::panels()) panels += p.name == std::string("Script");
  EXPECT("collector: an init after a shutdown registers again, one panel for two inits",
         sd::state().registered && panels == 1);
  WrenVM* host = script::exchange_vm_for_tests(nullptr);
  gc::clear_history();
  const sd::StateFigures none = sd::state_figures();
  char text[64];
  EXPECT("collector: no VM reads 0B of 0B and 0%", none.heap == 0 && none.next == 0 && none.ratio == 0 &&
                                                       strcmp(sd::bytes_text(0, text), "0B") == 0);
  EXPECT("collector: no frames allocate 0 a frame", none.alloc_per_frame == 0);
  {
    Frame f(900, ImVec2(900, 300));
    f.frame([] { sd::state_line(); });
  }
  script::exchange_vm_for_tests(host);

  SuiteVm suite(kHeapProgram);
  NEED_VM(suite, "collector: state line and dials");
  suite.vm->nextGC = suite.vm->bytesAllocated / 2;
  const sd::StateFigures over = sd::state_figures();
  EXPECT("collector: a heap past the threshold reads over 100%", over.ratio > 1.0 && over.ratio * 100.0 > 100.0);

  gc::start_cycle(suite.vm);
  const bool running = gc::state() != gc::kIdle;
  sd::full_collect();
  EXPECT("collector: full collect during a sliced cycle stores -1000", running && sd::state().last_full_ms == -1000.0);
  while (gc::state() != gc::kIdle) suite.finish_step();
  sd::full_collect();
  EXPECT("collector: an idle full collect stores its time", sd::state().last_full_ms >= 0.0);

  SettingScope growth(gc::kHeapGrowthSetting, true), min_heap(gc::kMinHeapSetting, true);
  const struct {
    i32 written;
    i32 stored;
  } growths[] = {{0, 1}, {75, 75}, {20000, 10000}};
  for (const auto& g : growths) {
    sd::write_heap_growth(g.written);
    EXPECT("collector: the growth dial stores within 1 to 10000", settings::get_int32(gc::kHeapGrowthSetting, -1) == g.stored);
  }
  sd::write_min_heap_mb(1.5f);
  EXPECT("collector: the min heap dial stores whole bytes, 1.5 MB as 1572864",
         settings::get_int32(gc::kMinHeapSetting, -1) == 1572864);
  sd::write_min_heap_mb(0.0f);
  EXPECT("collector: and never below a quarter MB", settings::get_int32(gc::kMinHeapSetting, -1) == 262144);
  EXPECT("collector: the mark workers dial reads all at 0",
         strcmp(sd::mark_workers_format(0), "all") == 0 && strcmp(sd::mark_workers_format(3), "%d") == 0);
  Frame f(900, ImVec2(900, 700));
  f.frame([] { sd::dials(); });
  EXPECT("collector: the dials table's columns",
         tables_led_by("dial").size() == 1 && columns_are(tables_led_by("dial")[0], {"dial", "value", "about"}, false));
  {
    // The background sweep box, clicked, turns the collector's background sweep over, and
    // clicked again turns it back.
    const bool sweep = gc::background_sweep();
    const auto body = [] { sd::dials(); };
    // Fixed columns fit their contents over the first frames.
    f.frame(body);
    f.frame(body);
    const ImGuiTable* table = tables_led_by("dial").empty() ? nullptr : tables_led_by("dial")[0];
    const ImGuiID box = table ? ImHashStr("##background_sweep", 0, table->ID) : 0;
    const f32 x = table ? table->Columns[1].MinX + 8 : -1;
    const ImVec2 at = table ? vorn::imgui::test::find_item(f, body, box, ImVec2(x, table->OuterRect.Min.y),
                                                           ImVec2(x, table->OuterRect.Max.y), 3)
                            : ImVec2(-1, -1);
    f.click(at.x, at.y, body);
    const bool flipped = gc::background_sweep();
    f.click(at.x, at.y, body);
    EXPECT("collector: clicking background sweep turns the sweep over, and clicking again back",
           at.x >= 0 && flipped == !sweep && gc::background_sweep() == sweep);
    gc::set_background_sweep(sweep);
    f.move(-100, -100);
    f.frame(body);
  }
  sd::state().last_full_ms = 0.5;
  const std::string dials = vorn::imgui::test::rendered_text(f, [] { sd::dials(); });
  EXPECT("collector: a full collect under 1 ms shows its time beside the button (got " + dials + ")",
         dials.find("full collect ] last full collect 0.500 ms") != std::string::npos);
  std::string unlabelled;
  for (const char* name : {"frame gc", "slice ms", "heap growth %", "min heap", "initial heap", "free frames cap", "clock every",
                           "pin code", "parallel mark", "mark workers", "background sweep", "background ms"})
    if (dials.find(name) == std::string::npos) unlabelled += std::string(" ") + name;
  EXPECT("collector: every dial shows its name (missing:" + unlabelled + ")", unlabelled.empty());
}

void heap_capture() {
  SuiteVm suite(kHeapProgram);
  NEED_VM(suite, "collector: heap capture");
  sd::State& s = sd::state();
  EXPECT("collector: a capture between cycles succeeds", sd::take_capture() && s.capture.valid);
  sd::select_root(0);
  EXPECT("collector: a new capture picks no root, not even the rest",
         sd::take_capture() && s.selected_root == -1 && s.rings_path.empty());
  const gc::HeapCapture& c = s.capture;
  i64 kinds[gc::kKindCount];
  for (i32 k = 0; k < gc::kKindCount; ++k) kinds[k] = c.kinds[k].count;
  std::vector<i32> rows;
  i64 sum = -1;
  sd::kinds_rows(kinds, gc::kKindCount, rows, sum);
  bool largest_first = true;
  for (u64 i = 1; i < rows.size(); ++i) largest_first = largest_first && kinds[rows[i - 1]] >= kinds[rows[i]];
  EXPECT("collector: the kinds table sums to the capture's objects", sum == c.objects && c.objects > 0 && largest_first);
  i64 under_roots = 0;
  bool roots_sum = true;
  for (const gc::HeapRoot& r : c.roots) {
    i64 n = 0;
    for (const gc::KindPair& p : r.kinds) n += p.count;
    roots_sum = roots_sum && n == r.objects;
    under_roots += r.objects;
  }
  EXPECT("collector: every root's kinds table sums to its objects, and roots and the rest to the capture's",
         roots_sum && under_roots + c.unretained_objects == c.objects);
  const i64 zeros[3] = {0, 0, 0};
  sd::kinds_rows(zeros, 3, rows, sum);
  EXPECT("collector: a kinds table of zeros has no rows and sums to 0", rows.empty() && sum == 0);

  bool has_list_class = false;
  for (const gc::HeapClass& k : c.classes) has_list_class = has_list_class || k.name == "ShoppingList";
  strcpy(s.class_filter.InputBuf, "-list");
  s.class_filter.Build();
  sd::class_rows(rows, 2, true);
  bool no_list = true, basket = false;
  for (i32 r : rows) {
    std::string name = c.classes[(u64)r].name;
    for (char& ch : name) ch = (char)tolower((unsigned char)ch);
    no_list = no_list && name.find("list") == std::string::npos;
    basket = basket || name == "basket";
  }
  EXPECT("collector: the class filter -list hides every class holding list, in any case",
         has_list_class && no_list && basket);
  s.class_filter.Clear();
  sd::class_rows(rows, 2, true);
  EXPECT("collector: an empty filter shows every class, by count first", rows.size() == c.classes.size());

  Frame f(1000, ImVec2(1000, 900));
  auto tab = [] {
    ImGui::SetNextItemOpen(true);
    sd::gc_tab();
  };
  f.frame(tab);
  f.frame(tab);
  // The VM goes: the next draw shows nothing of the capture.
  WrenVM* mine = script::exchange_vm_for_tests(suite.host);
  f.frame(tab);
  EXPECT("collector: a VM shut down under an open capture empties the views",
         !s.capture.valid && s.capture.roots.empty() && s.rings.empty() && s.selected_root == -1);
  script::exchange_vm_for_tests(mine);
}

// A capture of the case's own: two roots of one name, one more root, the rest.
void crafted_capture() {
  sd::State& s = sd::state();
  s.capture = gc::HeapCapture{};
  s.capture.valid = true;
  gc::HeapRoot a;
  a.owner = "main";
  a.name = "Lists";
  a.kinds[6] = {2, 100};  // list
  a.objects = 2;
  a.bytes = 100;
  gc::HeapRoot a2 = a;
  a2.kinds[6] = {0, 0};
  a2.kinds[12] = {1, 50};  // string
  a2.objects = 1;
  a2.bytes = 50;
  gc::HeapRoot b;
  b.owner = "main";
  b.name = "Kept";
  b.kinds[5] = {1, 30};  // instance
  b.objects = 1;
  b.bytes = 30;
  s.capture.roots = {a, a2, b};
  s.capture.unretained_objects = 3;
  s.capture.unretained_bytes = 70;
  s.capture.rest_kinds[3] = {3, 70};  // fn
}

i32 child_named(const imgui::rings::Tree& tree, i32 parent, const char* name) {
  auto it = tree[(u64)parent].index.find(name);
  return it == tree[(u64)parent].index.end() ? -1 : it->second;
}

void rings_and_selection() {
  sd::State& s = sd::state();
  crafted_capture();
  s.include_code = false;
  s.by_objects = false;
  sd::build_rings();
  const imgui::rings::Tree& t = s.rings;
  const i32 owner = t.empty() ? -1 : child_named(t, 0, "main");
  const i32 lists = owner < 0 ? -1 : child_named(t, owner, "Lists");
  EXPECT("collector: rings without code: the roots' bytes, one segment for two roots of one name",
         !t.empty() && t[0].size == 180 && lists >= 0 && t[(u64)lists].size == 150 && t[(u64)owner].size == 180 &&
             child_named(t, 0, sd::kRestName) < 0);
  s.include_code = true;
  sd::build_rings();
  const i32 rest = child_named(t, 0, sd::kRestName);
  EXPECT("collector: with code the rest joins the centre", t[0].size == 250 && rest >= 0 && t[(u64)rest].size == 70);
  s.by_objects = true;
  sd::build_rings();
  EXPECT("collector: by objects the rings count objects", t[0].size == 7 && sd::ring_label(7) == "7 objects");
  s.by_objects = false;
  EXPECT("collector: by bytes the label is a byte text", sd::ring_label(2048) == "2.0K");

  std::vector<i32> rows;
  sd::root_rows(rows, 4, true);
  EXPECT("collector: the roots table by bytes, the rest row among them",
         rows == (std::vector<i32>{0, sd::kRootRest, 1, 2}));
  sd::root_rows(rows, 1, false);
  EXPECT("collector: by root name, a stable sort", rows == (std::vector<i32>{2, 0, 1, sd::kRootRest}));
  s.capture.roots[2].root_kind = 3;
  s.capture.roots[2].owner = "task";
  const struct {
    i32 column;
    bool descending;
    std::vector<i32> rows;
  } sorts[] = {
      {0, false, {0, 1, sd::kRootRest, 2}},       // owner: "main" < the rest's name < "task"
      {0, true, {2, sd::kRootRest, 0, 1}},
      {2, true, {2, 0, 1, sd::kRootRest}},        // kind: the fiber over variables, the rest -1 last
      {2, false, {sd::kRootRest, 0, 1, 2}},
      {3, true, {sd::kRootRest, 0, 1, 2}},        // objects: 3, 2, 1, 1
      {3, false, {1, 2, 0, sd::kRootRest}},
      {4, false, {2, 1, sd::kRootRest, 0}},       // bytes: 30, 50, 70, 100
  };
  for (const auto& sort : sorts) {
    sd::root_rows(rows, sort.column, sort.descending);
    EXPECT("collector: the roots table sorted by each column, both ways", rows == sort.rows);
  }
  s.capture.classes = {{"Beta", false, 5, 10}, {"Alpha", true, 2, 40}, {"Gamma", false, 9, 20}};
  const struct {
    i32 column;
    bool descending;
    std::vector<i32> rows;
  } class_sorts[] = {
      {0, false, {1, 0, 2}}, {0, true, {2, 0, 1}}, {1, true, {1, 0, 2}}, {1, false, {0, 2, 1}},
      {2, true, {2, 0, 1}},  {3, true, {1, 2, 0}}, {3, false, {0, 2, 1}},
  };
  for (const auto& sort : class_sorts) {
    sd::class_rows(rows, sort.column, sort.descending);
    EXPECT("collector: the classes table sorted by name, kind, count and bytes, both ways", rows == sort.rows);
  }
  {
    // The retained view of the crafted capture: rows with their kinds, the selection's detail.
    Frame f(1000, ImVec2(1000, 900));
    sd::select_root(2);
    const std::string picked = vorn::imgui::test::rendered_text(f, [] { sd::retained_tab(); });
    EXPECT("collector: the retained view names each root's kind and the picked root's detail",
           picked.find("| task | Kept | fiber |") != std::string::npos && picked.find("| Lists | variable |") != std::string::npos &&
               picked.find("task . Kept") != std::string::npos && picked.find("1 objects, 30B") != std::string::npos);
    s.include_code = true;
    sd::select_root(sd::kRootRest);
    const std::string rest = vorn::imgui::test::rendered_text(f, [] { sd::retained_tab(); });
    EXPECT("collector: the rest picked shows its objects and kinds",
           rest.find(std::string(sd::kRestName) + " 3 objects, 70B") != std::string::npos && rest.find("fn") != std::string::npos);
    s.include_code = false;
    s.selected_root = -1;
  }
  {
    // The "by objects" box, clicked, sizes the rings by objects, and clicked again by bytes.
    Frame f(1000, ImVec2(1000, 900));
    s.include_code = false;
    s.by_objects = false;
    sd::build_rings();
    const auto body = [] { sd::retained_tab(); };
    f.frame(body);
    ImGuiWindow* rings = window_named("##heap.retained.rings");
    const ImGuiID box = rings ? rings->GetID("by objects") : 0;
    const ImVec2 at = rings ? vorn::imgui::test::find_item(f, body, box, ImVec2(rings->Pos.x + 2, rings->Pos.y + 10),
                                                           ImVec2(rings->Pos.x + 400, rings->Pos.y + 10), 4)
                            : ImVec2(-1, -1);
    f.click(at.x, at.y, body);
    EXPECT("collector: clicking by objects sizes the rings by objects",
           at.x >= 0 && s.by_objects && !s.rings.empty() && s.rings[0].size == 4);
    f.click(at.x, at.y, body);
    EXPECT("collector: clicking it again sizes them by bytes", !s.by_objects && !s.rings.empty() && s.rings[0].size == 180);
    f.move(-100, -100);
    f.frame(body);
  }
  s.capture.roots[2].root_kind = 0;
  s.capture.roots[2].owner = "main";
  {
    Frame f(1000, ImVec2(1000, 900));
    s.include_code = false;
    sd::build_rings();
    sd::select_root(1);
    const std::string picked = vorn::imgui::test::rendered_text(f, [] { sd::retained_tab(); });
    EXPECT("collector: the second of two roots of one name stays picked over a draw", s.selected_root == 1);
    EXPECT("collector: the roots table names its 6 columns",
           picked.find("| module / owner | root | kind | objects | bytes | share |") != std::string::npos);
    EXPECT("collector: the roots table's columns",
           columns_are(scrolled_table("##heap.roots"), {"module / owner", "root", "kind", "objects", "bytes", "share"}));
    // The fitted columns show at least their names once the table has room for them (an
    // 800-point table, fitted over two frames).
    const f32 width = s.roots_width;
    s.roots_width = 800;
    f.frame([] { sd::retained_tab(); });
    f.frame([] { sd::retained_tab(); });
    const ImGuiTable* roots = scrolled_table("##heap.roots");
    std::string narrow;
    for (int i = 2; roots && i < 5 && i < roots->ColumnsCount; ++i)
      if (roots->Columns[i].WidthGiven < ImGui::CalcTextSize(ImGui::TableGetColumnName(roots, i)).x)
        narrow += std::string(" ") + ImGui::TableGetColumnName(roots, i) + " " + std::to_string((int)roots->Columns[i].WidthGiven);
    EXPECT("collector: with room, the kind, objects and bytes columns are as wide as their names (narrower:" + narrow + ")",
           roots && narrow.empty());
    s.roots_width = width;
    sd::select_root(0);
    const std::string first = vorn::imgui::test::rendered_text(f, [] { sd::retained_tab(); });
    EXPECT("collector: the first root picked shows its detail",
           first.find("main . Lists") != std::string::npos && first.find("2 objects, 100B") != std::string::npos);
    const std::vector<ImGuiTable*> kinds = tables_led_by("kind");
    EXPECT("collector: a root's kinds table names its columns",
           kinds.size() == 1 && columns_are(kinds[0], {"kind", "count", "share"}, false));
    const ImGuiWindow* table = window_named("##heap.retained.table");
    const ImGuiWindow* rings = window_named("##heap.retained.rings");
    EXPECT("collector: the rings sit beside the roots table, past its splitter, and the table has no border",
           table && rings && rings->Pos.y == table->Pos.y && std::fabs(rings->Pos.x - (table->Pos.x + s.roots_width + 4)) < 1 &&
               table->WindowBorderSize == 0);
    sd::select_root((i32)s.capture.roots.size());
    EXPECT("collector: a row past the roots picks nothing in the rings", s.rings_path.empty());
    s.selected_root = -1;
  }
  {
    // A change column: a kind that grew, one that shrank, one that stayed.
    Frame f(1000, ImVec2(1000, 900));
    const i64 now[3] = {5, 2, 4}, before[3] = {3, 5, 4};
    const std::string text = vorn::imgui::test::rendered_text(f, [&] { sd::kinds_table("##kinds", "kinds", now, 3, before); });
    const std::string a = gc::kind_name(0), b = gc::kind_name(1), c = gc::kind_name(2);
    EXPECT("collector: the change column shows each kind's gain or loss (got " + text + ")",
           text.find("| " + a + " | 5 | +2 |") != std::string::npos && text.find("| " + b + " | 2 | -3 |") != std::string::npos &&
               text.find("| " + c + " | 4 | 0 |") != std::string::npos);
    const std::vector<ImGuiTable*> kinds = tables_led_by("kind");
    EXPECT("collector: a kinds table with changes names its columns",
           kinds.size() == 1 && columns_are(kinds[0], {"kind", "count", "change", "share"}, false));
  }

  sd::select_root(1);
  EXPECT("collector: selecting a row zooms the rings to it",
         s.selected_root == 1 && s.rings_path == (std::vector<std::string>{"main", "Lists"}));
  s.rings_path = {"main", "Kept"};
  sd::select_from_path();
  EXPECT("collector: zooming the rings to a root selects its row", s.selected_root == 2);
  s.rings_path = {"main"};
  sd::select_from_path();
  EXPECT("collector: zooming to an owner only keeps the selection", s.selected_root == 2);
  s.include_code = false;
  sd::select_root(sd::kRootRest);
  EXPECT("collector: the rest row without code leaves the rings at the centre",
         s.selected_root == sd::kRootRest && s.rings_path.empty());
  s.include_code = true;
  sd::select_root(sd::kRootRest);
  EXPECT("collector: and with code zooms to it", s.rings_path == (std::vector<std::string>{sd::kRestName}));
  s.rings_path = {sd::kRestName};
  s.selected_root = 0;
  sd::select_from_path();
  EXPECT("collector: the rest from the rings", s.selected_root == sd::kRootRest);
  sd::forget_capture();
  s.include_code = false;
}

void graphs_and_cycles() {
  SuiteVm suite(kHeapProgram);
  NEED_VM(suite, "collector: graphs and cycles");
  sd::State& s = sd::state();
  SettingScope slice(gc::kSliceMsSetting, false);
  settings::set_number(gc::kSliceMsSetting, 1.0, false);
  gc::clear_history();
  gc::watch();
  for (i32 i = 0; i < 5; ++i) gc::tick(suite.vm);
  sd::GraphSeries g;
  sd::graph_series(g);
  EXPECT("collector: with fewer than 1200 frames the bars sit at the right end",
         g.count == 5 && g.first == 0 && g.x.front() == -5 && g.x.back() == -1);
  Frame f(1000, ImVec2(1000, 900));
  f.frame([] { sd::graphs(); });
  const sd::GraphLimits& limits = sd::last_graph_limits();
  EXPECT("collector: the x range stays -1200 to 0, and y 0 to 8 ms with a 1 ms slice and 4 ms spike",
         limits.x0 == -1200 && limits.x1 == 0 && limits.ms_top == 8 && limits.mb_top >= 1 && limits.kb_top >= 1);
  settings::set_number(gc::kSliceMsSetting, 5.0, false);
  f.frame([] { sd::graphs(); });
  EXPECT("collector: a 5 ms slice makes it 0 to 20 ms", sd::last_graph_limits().ms_top == 20);
  settings::set_number(gc::kSliceMsSetting, 1.0, false);
  {
    ImGuiID fit = 0;
    auto body = [&] {
      fit = ImGui::GetID("fit gc ms");
      sd::graphs();
    };
    f.frame(body);
    const ImVec2 found = vorn::imgui::test::find_item(f, body, fit, ImVec2(10, 4), ImVec2(10, 80));
    f.frame(body);
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT("collector: the fit checkbox explains itself when hovered", found.x >= 0 && tip && tip->Active);
    f.move(-100, -100);
    f.frame(body);
  }
  u64 at = 0;
  EXPECT("collector: hovering at -0.6 is the newest frame, at -0.4 none",
         sd::hovered_frame(-0.6, g, &at) && at == 4 && !sd::hovered_frame(-0.4, g, &at) && !sd::hovered_frame(-5.6, g, &at));

  gc::clear_history();
  gc::watch();
  for (i32 i = 0; i < 3; ++i) suite.sliced_cycle();
  sd::graph_series(g);
  i32 slowest = -1;
  for (i32 i = 0; i < g.count; ++i)
    if (g.gc_ms[(u64)i] > 0 && (slowest < 0 || g.gc_ms[(u64)i] > g.gc_ms[(u64)slowest])) slowest = i;
  if (slowest < 0) {
    VORN_SKIP(kSuite, "collector: the spike colour at the threshold", "no frame step took measurable time");
  } else {
    const f64 ms = g.gc_ms[(u64)slowest];
    f32 spike = (f32)ms;
    if ((f64)spike > ms) spike = std::nextafter(spike, 0.0f);
    s.spike_ms = spike;
    sd::graph_series(g);
    EXPECT("collector: a frame at the spike threshold is drawn in the marking colour",
           g.colours[(u64)slowest] == ImGui::ColorConvertFloat4ToU32(kMarking));
  }

  // The cycle list.
  s.spike_ms = 500;
  std::vector<u64> rows;
  i32 spiked = -1;
  sd::cycle_rows(rows, spiked);
  bool slow = false;
  for (u64 n : rows) slow = slow || gc::cycle_at(n)->worst_frame >= 0.5;
  if (slow) {
    VORN_SKIP(kSuite, "collector: a 500 ms threshold marks nothing", "a cycle's frame took 500 ms");
  } else {
    EXPECT("collector: at 500 ms no cycle is spiked", rows.size() == 3 && spiked == 0);
    f.frame([] { sd::cycles(); });
    f.frame([] { sd::cycles(); });
    EXPECT("collector: and nothing is marked red", !drawn_in("fixture", kMarking));
    s.spikes_only = true;
    sd::cycle_rows(rows, spiked);
    EXPECT("collector: spikes only with no spiked cycle shows no rows", rows.empty() && spiked == 0);
    s.spikes_only = false;
  }
  sd::cycle_rows(rows, spiked);
  sd::sort_cycles(rows, 0, true);
  const gc::Cycle* newest = rows.empty() ? nullptr : gc::cycle_at(rows[0]);
  EXPECT("collector: newest first by number, and found by number",
         newest && newest->cycle == gc::cycle_at(gc::cycles_written() - 1)->cycle &&
             sd::find_cycle(newest->cycle) == newest && sd::find_cycle(newest->cycle + 1) == nullptr);
  s.selected_cycle = newest ? newest->cycle : 0;
  f.frame([] { sd::cycles(); });
  {
    // The spike field is 140 points wide, and the spikes only box sits on its row: along the
    // row the pointer hovers the field from its left edge to 140 on, then the box.
    const auto body = [] { sd::cycles(); };
    ImGuiWindow* w = ImGui::FindWindowByName(Frame::kWindow);
    const ImGuiID spike = w ? w->GetID("##spike") : 0, only = w ? w->GetID("spikes only") : 0;
    const ImVec2 on = vorn::imgui::test::find_item(f, body, spike, ImVec2(12, 0), ImVec2(12, 60));
    f32 first = -1, last = -1;
    bool box = false;
    for (f32 x = 0; on.y >= 0 && x <= 700; x += 2) {
      f.move(x, on.y);
      f.frame(body);
      box = box || GImGui->HoveredId == only;
      if (GImGui->HoveredId != spike) continue;
      if (first < 0) first = x;
      last = x;
    }
    EXPECT("collector: the spike field is 140 points wide (hovered " + std::to_string((int)first) + " to " +
               std::to_string((int)last) + ")",
           first >= 0 && std::fabs((last - first) - 140) <= 4);
    EXPECT("collector: the spikes only box is on the spike field's row", box);
    f.move(-100, -100);
    f.frame(body);
  }
  gc::clear_history();
  sd::cycle_rows(rows, spiked);
  EXPECT("collector: after clear history the list is empty", rows.empty() && spiked == 0);

  gc::Cycle grew{}, same{}, freed{};
  grew.bytes_before = 100;
  grew.bytes_live = 150;
  same.bytes_before = same.bytes_live = 80;
  freed.bytes_before = 300;
  freed.bytes_live = 100;
  freed.since_last = 2;
  freed.allocated = 1000;
  freed.end_frame = 9;
  freed.frame = 4;
  freed.full = true;
  EXPECT("collector: by collected a grown live size sorts before nothing collected and before freed bytes",
         sd::cycle_sort_key(grew, 11) == -50 && sd::cycle_sort_key(same, 11) == 0 && sd::cycle_sort_key(freed, 11) == 200);
  EXPECT("collector: the rate, frames and kind keys",
         sd::cycle_sort_key(freed, 15) == 500 && sd::cycle_sort_key(grew, 15) == 0 && sd::cycle_sort_key(freed, 8) == 5 &&
             sd::cycle_sort_key(freed, 2) == 1 && sd::cycle_sort_key(grew, 2) == 0);
}

// What a capture's roots hold: class statics, results and options, a closure's upvalue, and
// native handles grouped by what they hold.
void capture_roots() {
  SuiteVm suite("class Counter {\n  static keep(v) { __kept = v }\n}\n"
                "Counter.keep([Result.ok(\"a\"), Option.some(\"b\")])\n"
                "var Held = [Result.err([1]), Option.some([2]), Option.none()]\n"
                "var MakeAdder = Fn.new {|n| Fn.new {|x| x + n } }\n"
                "var Add = MakeAdder.call([5])\n");
  NEED_VM(suite, "collector: capture roots");
  wrenEnsureSlots(suite.vm, 1);
  wrenGetVariable(suite.vm, "main", "Add", 0);
  WrenHandle* closure = wrenGetSlotHandle(suite.vm, 0);
  wrenSetSlotDouble(suite.vm, 0, 7);
  WrenHandle* number = wrenGetSlotHandle(suite.vm, 0);
  gc::HeapCapture c;
  const bool taken = gc::capture_heap(&c, false);
  wrenReleaseHandle(suite.vm, closure);
  wrenReleaseHandle(suite.vm, number);
  auto root = [&](const char* owner, const std::string& name) -> const gc::HeapRoot* {
    for (const gc::HeapRoot& r : c.roots)
      if (r.owner == owner && r.name.rfind(name, 0) == 0) return &r;
    return nullptr;
  };
  auto kinds = [](const gc::HeapRoot* r) {
    std::string out;
    for (i32 k = 0; r && k < gc::kKindCount; ++k)
      if (r->kinds[k].count) out += std::string(gc::kind_name((u32)k)) + " " + std::to_string(r->kinds[k].count) + ", ";
    return out;
  };
  const gc::HeapRoot* statics = root("main", "Counter statics");
  const gc::HeapRoot* held = root("main", "Held");
  const gc::HeapRoot* add = root("main", "Add");
  const gc::HeapRoot* handled = root("native handles", "closure main ");
  const gc::HeapRoot* values = root("native handles", "values");
  EXPECT("collector: a class's statics are a root of their own",
         taken && statics && statics->root_kind == 1 && kinds(statics) == "list 1, result 1, option 1, string 2, upvalue 1, ");
  EXPECT("collector: results and options hold what they wrap",
         held && held->root_kind == 0 && kinds(held) == "list 3, result 1, option 2, ");
  EXPECT("collector: a closure holds its upvalue and what it closed over",
         add && kinds(add) == "closure 1, list 1, upvalue 1, ");
  EXPECT("collector: native handles are grouped by what they hold, each object under its first root",
         handled && handled->root_kind == 2 && handled->objects == 0 && values && values->objects == 0);
}

// The capture's tabs drawn, and the phase a cycle is in shown in its colour.
void heap_tabs_and_phases() {
  SuiteVm suite(kHeapProgram);
  NEED_VM(suite, "collector: heap tabs and phases");
  sd::State& s = sd::state();
  using vorn::imgui::test::rendered_text;
  Frame f(1000, ImVec2(1000, 900));
  s.collect_first = true;
  EXPECT("collector: a capture after a collection", sd::take_capture());
  const std::string head = rendered_text(f, [] {
    ImGui::SetNextItemOpen(true);
    sd::heap_section();
  });
  EXPECT("collector: the heap header shows the capture's sums and method tables",
         head.find("objects,") != std::string::npos && head.find("collected") != std::string::npos &&
             head.find("class method tables:") != std::string::npos);
  EXPECT("collector: what the collection first took follows the capture's line",
         head.find("s ago collected ") != std::string::npos);
  const gc::HeapCapture& c = s.capture;
  const std::string kinds = rendered_text(f, [] { sd::kinds_tab(); });
  i32 heaviest = -1;
  for (i32 k = 0; k < gc::kKindCount; ++k)
    if (c.kinds[k].count > 0 && (heaviest < 0 || c.kinds[k].bytes > c.kinds[heaviest].bytes)) heaviest = k;
  const u64 first_row = kinds.find('\n');
  EXPECT("collector: the kinds tab lists the heaviest kind first",
         heaviest >= 0 && first_row != std::string::npos &&
             kinds.find(std::string("\n| ") + gc::kind_name((u32)heaviest) + " | ") == first_row);
  const std::string classes = rendered_text(f, [] { sd::classes_tab(); });
  const u64 list_at = classes.find("ShoppingList"), basket_at = classes.find("Basket");
  EXPECT("collector: the classes tab, by count: two ShoppingLists before one Basket, both instances",
         list_at != std::string::npos && basket_at != std::string::npos && list_at < basket_at &&
             classes.compare(list_at, 28, "ShoppingList | instance | 2 ") == 0);
  EXPECT("collector: the classes table's columns",
         columns_are(scrolled_table("##heap.classes"), {"class", "kind", "count", "bytes"}));
  const std::string biggest = rendered_text(f, [] { sd::biggest_tab(); });
  EXPECT("collector: the biggest object's bytes, kind and description in their columns",
         !c.biggest.empty() && biggest.find("| " + sd::bytes_string((u64)c.biggest[0].bytes) + " | " +
                                            gc::kind_name((u32)c.biggest[0].kind) + " | " + c.biggest[0].description +
                                            " |") != std::string::npos);
  const ImGuiTable* biggest_table = scrolled_table("##heap.biggest");
  EXPECT("collector: the biggest table is as wide as the window and 380 high",
         biggest_table && std::fabs(biggest_table->OuterRect.Max.x - biggest_table->OuterWindow->WorkRect.Max.x) < 0.5f &&
             std::fabs(biggest_table->OuterRect.GetHeight() - 380) < 0.5f);
  EXPECT("collector: the biggest tab shows the largest object first",
         !c.biggest.empty() && biggest.find(c.biggest[0].description) != std::string::npos &&
             biggest.find(sd::bytes_string((u64)c.biggest[0].bytes)) < biggest.find(c.biggest[0].description));

  // Each phase of a sliced cycle, stepped on the main thread, colours the state line.
  const bool background = gc::background_sweep();
  gc::set_background_sweep(false);
  bool marking = false, sweeping = false, freeing = false;
  const ImVec4* colours[] = {&kMarking, &kSweeping, &kFreeing};
  const char* names[] = {"marking", "sweeping", "freeing"};
  auto seen = [&](gc::State phase) {
    const std::string text = vorn::imgui::test::rendered_text(f, [] { sd::state_line(); });
    bool only = gc::state() == phase && text.rfind(names[(i32)phase - 1], 0) == 0;
    for (i32 i = 0; i < 3; ++i) only = only && drawn_in("fixture", *colours[i]) == (i + 1 == (i32)phase);
    return only;
  };
  suite.exec_garbage();
  gc::start_cycle(suite.vm);
  marking = seen(gc::kMarking);
  gc::mark_step(suite.vm);
  sweeping = seen(gc::kSweeping);
  for (int i = 0; i < 100000 && gc::state() == gc::kSweeping; ++i) gc::sweep_step(suite.vm);
  freeing = seen(gc::kFreeing);
  while (gc::state() != gc::kIdle) suite.finish_step();
  gc::set_background_sweep(background);
  EXPECT("collector: marking, sweeping and freeing each named and drawn in their own colour",
         marking && sweeping && freeing);
}

// The cycle list's rows and detail over a full and two sliced cycles, a handle taken between.
void cycle_list_rows() {
  SuiteVm suite(kHeapProgram);
  NEED_VM(suite, "collector: cycle list rows");
  sd::State& s = sd::state();
  using vorn::imgui::test::rendered_text;
  gc::clear_history();
  gc::watch();
  suite.sliced_cycle();
  wrenEnsureSlots(suite.vm, 1);
  wrenGetVariable(suite.vm, "main", "Kept", 0);
  WrenHandle* held = wrenGetSlotHandle(suite.vm, 0);
  suite.sliced_cycle();
  sd::full_collect();
  std::vector<u64> rows;
  i32 hot = 0;
  s.spike_ms = 500;
  sd::cycle_rows(rows, hot);
  const gc::Cycle* first = rows.size() == 3 ? gc::cycle_at(rows[0]) : nullptr;
  const gc::Cycle* second = rows.size() == 3 ? gc::cycle_at(rows[1]) : nullptr;
  const gc::Cycle* full = rows.size() == 3 ? gc::cycle_at(rows[2]) : nullptr;
  EXPECT("collector: two sliced cycles then a full one", first && second && full && !first->full && !second->full &&
                                                            full->full && second->handles > first->handles);
  if (first && second && full) {
    Frame f(1400, ImVec2(1400, 1000));
    const std::string list = rendered_text(f, [] { sd::cycles(); });
    char grew[64];
    snprintf(grew, sizeof grew, "%lld +%lld", (long long)second->handles, (long long)(second->handles - first->handles));
    EXPECT("collector: the list shows each kind and the handles a cycle gained",
           list.find("full") != std::string::npos && list.find("sliced") != std::string::npos &&
               list.find(grew) != std::string::npos && list.find("3 shown") != std::string::npos);
    EXPECT("collector: a sliced cycle's live objects end its row",
           list.find(std::string(grew) + " | " + std::to_string(second->live_objects) + " |") != std::string::npos);
    const ImGuiTable* table = scrolled_table("##gc.cycles");
    EXPECT("collector: no cycle row is highlighted before one is picked", header_rects(table) == 0);
    std::vector<std::string> headers = {"#",        "frame",       "kind",      "worst frame ms", "mark ms",
                                        "sweep",    "free",        "wall ms",   "frames",         "before",
                                        "live",     "collected",   "next",      "since last s",   "allocated",
                                        "alloc /s", "unreached",   "handles",   "live objects"};
    EXPECT("collector: the cycles table's columns, as wide as the window less a point",
           columns_are(table, headers) &&
               std::fabs(table->OuterRect.Max.x - (table->OuterWindow->WorkRect.Max.x - 1)) < 0.5f);
    s.selected_cycle = full->cycle;
    const std::string whole = rendered_text(f, [] { sd::cycles(); });
    EXPECT("collector: a full cycle picked has no step breakdown",
           whole.find("a full collection has no step breakdown") != std::string::npos);
    s.selected_cycle = second->cycle;
    const std::string steps = rendered_text(f, [] { sd::cycles(); });
    EXPECT("collector: a sliced cycle picked shows its mark steps and the kinds it kept, held and freed",
           steps.find("mark steps") != std::string::npos && steps.find("blacken") != std::string::npos &&
               steps.find("handles") != std::string::npos && steps.find("live") != std::string::npos &&
               steps.find("dead") != std::string::npos && steps.find("| instance | 1 | +1 |") != std::string::npos);
    EXPECT("collector: the mark steps start with the modules (got " + steps + ")", steps.find("| modules |") != std::string::npos);
    EXPECT("collector: the detail's first column holds the mark steps, the second the handles",
           steps.find("\n| mark steps") != std::string::npos &&
               steps.find("temp roots " + std::to_string(second->temp_roots) + " | handles ") != std::string::npos);
    s.selected_cycle = first->cycle;
    const std::string oldest = rendered_text(f, [] { sd::cycles(); });
    EXPECT("collector: the oldest cycle has nothing to compare with", oldest.find("| +") == std::string::npos &&
                                                                          oldest.find("mark steps") != std::string::npos);
    s.selected_cycle = 0;
  }
  wrenReleaseHandle(suite.vm, held);

  // One key per column, each field a distinct value.
  gc::Cycle k{};
  k.cycle = 41;
  k.frame = 7;
  k.full = true;
  k.worst_frame = 0.5;
  k.mark = 0.25;
  k.sweep = 0.125;
  k.free = 0.0625;
  k.duration = 3.5;
  k.end_frame = 19;
  k.bytes_before = 900;
  k.bytes_live = 600;
  k.next_gc = 1200;
  k.since_last = 4.0;
  k.allocated = 2000;
  k.unreached = 33;
  k.handles = 44;
  k.live_objects = 55;
  const f64 keys[19] = {41, 7, 1, 0.5, 0.25, 0.125, 0.0625, 3.5, 12, 900, 600, 300, 1200, 4, 2000, 500, 33, 44, 55};
  for (i32 column = 0; column < 19; ++column)
    EXPECT("collector: every cycle column sorts by its own field", sd::cycle_sort_key(k, column) == keys[column]);
  EXPECT("collector: an unknown column sorts by number", sd::cycle_sort_key(k, 99) == 41);

  // A spike threshold of 0 marks every cycle; a free capped at one frame is drawn red.
  {
    Frame f(1400, ImVec2(1400, 1000));
    s.spike_ms = 0.0f;
    const std::string hot = vorn::imgui::test::rendered_text(f, [] { sd::cycles(); });
    EXPECT("collector: at a 0 ms threshold every cycle is spiked", hot.find("3 shown 3 spiked") != std::string::npos);
    s.spike_ms = 500;
    SettingScope slice(gc::kSliceMsSetting, false);
    settings::set_number(gc::kSliceMsSetting, -1.0, false);
    const bool background = gc::background_sweep();
    const int every = gc::clock_every();
    const i64 cap = gc::free_max_frames();
    gc::set_background_sweep(false);
    gc::set_clock_every(1);
    gc::set_free_max_frames(1);
    suite.exec_garbage();
    gc::clear_history();
    gc::watch();
    gc::start_cycle(suite.vm);
    gc::mark_step(suite.vm);
    for (int i = 0; i < 1000000 && gc::state() == gc::kSweeping; ++i) gc::sweep_step(suite.vm);
    while (gc::state() != gc::kIdle) gc::free_step(suite.vm);
    gc::set_free_max_frames(cap);
    gc::set_clock_every(every);
    gc::set_background_sweep(background);
    const gc::Cycle* capped = gc::cycles_written() ? gc::cycle_at(gc::cycles_written() - 1) : nullptr;
    f.frame([] { sd::cycles(); });
    f.frame([] { sd::cycles(); });
    EXPECT("collector: a cycle whose free hit the cap is drawn in the marking colour",
           capped && capped->free_capped && !capped->full && drawn_in("fixture", kMarking));
    if (capped) {
      char free_text[64];
      snprintf(free_text, sizeof free_text, "%.2f ms / %d f", capped->free * 1000.0, capped->free_frames);
      const std::string list = vorn::imgui::test::rendered_text(f, [] { sd::cycles(); });
      EXPECT("collector: the capped free shows its time in ms", list.find(free_text) != std::string::npos);
    }
  }
}

// Past the rings' capacity: the oldest frames and cycles drop out of the views.
void rings_wrap() {
  SuiteVm suite(kHeapProgram);
  NEED_VM(suite, "collector: the rings wrap");
  gc::clear_history();
  gc::watch();
  const u64 frames = gc::frame_capacity(), cycles = gc::cycle_capacity();
  for (u64 i = 0; i < frames + 5; ++i) gc::tick(suite.vm);
  sd::GraphSeries g;
  sd::graph_series(g);
  u64 at = 0;
  EXPECT("collector: past 1200 frames the bars hold the newest 1200",
         g.count == (i32)frames && g.first == 5 && g.x.front() == -(f64)frames && g.x.back() == -1 &&
             sd::hovered_frame(-(f64)frames, g, &at) && at == 5 && !sd::hovered_frame(-(f64)frames - 1, g, &at));
  for (u64 i = 0; i < cycles + 3; ++i) sd::full_collect();
  std::vector<u64> rows;
  i32 spiked = 0;
  sd::state().spike_ms = 500;
  sd::cycle_rows(rows, spiked);
  const gc::Cycle* oldest = gc::cycle_at(gc::cycles_written() - cycles);
  const gc::Cycle* newest = gc::cycle_at(gc::cycles_written() - 1);
  EXPECT("collector: past 512 cycles the list holds the newest 512",
         gc::cycles_written() == cycles + 3 && rows.size() == cycles && gc::cycle_at(2) == nullptr && oldest &&
             newest && rows.front() == 3 && sd::find_cycle(oldest->cycle) == oldest &&
             sd::find_cycle(oldest->cycle - 1) == nullptr && sd::find_cycle(newest->cycle) == newest);
  gc::clear_history();
}

// Each figure of the state line shows its tooltip somewhere under the pointer: the pointer
// sweeps the line, and each frame's text (its tooltip's included) goes to the clipboard.
void state_line_tooltips() {
  SuiteVm suite(kHeapProgram);
  NEED_VM(suite, "collector: state line tooltips");
  const char* tips[] = {
      "idle: waiting for the heap to pass the next threshold",
      "the heap counter and the threshold that starts the next collection",
      "how close the heap is to starting the next collection",
      "objects swept and waiting to be freed",
      "script allocation per frame, averaged over the last 60 frames",
      "loaded code (classes, methods, functions, their strings) kept out of mark and sweep",
  };
  std::vector<bool> seen(std::size(tips), false);
  Frame f(1400, ImVec2(1400, 200));
  for (f32 y = 6; y <= 22; y += 4)
    for (f32 x = 2; x < 1400; x += 4) {
      f.move(x, y);
      f.clipboard.clear();
      f.frame([] {
        ImGui::LogToClipboard();
        sd::state_line();
        ImGui::LogFinish();
      });
      for (size_t i = 0; i < std::size(tips); ++i) seen[i] = seen[i] || f.clipboard.find(tips[i]) != std::string::npos;
    }
  f.move(-100, -100);
  f.frame([] { sd::state_line(); });
  for (size_t i = 0; i < std::size(tips); ++i)
    EXPECT(std::string("collector: hovering the state line shows `") + tips[i] + "`", seen[i]);
  // And its figures, in order.
  const std::string line = vorn::imgui::test::rendered_text(f, [] { sd::state_line(); });
  size_t at = 0;
  bool ordered = true;
  for (const char* label : {"heap ", " / next ", "%", "to free ", "alloc ", " / frame", "pinned ", " cycles"}) {
    const size_t next = line.find(label, at);
    ordered = ordered && next != std::string::npos;
    at = next == std::string::npos ? at : next + strlen(label);
  }
  EXPECT("collector: the state line reads heap, next, share, to free, alloc a frame, pinned and cycles (got " + line + ")",
         ordered);
}

void register_cases() {
  vorn::test::register_test("debugvis.runtime", "collector: state line and dials", state_line_and_dials);
  vorn::test::register_test("debugvis.runtime", "collector: heap capture", heap_capture);
  vorn::test::register_test("debugvis.runtime", "collector: rings and selection", rings_and_selection);
  vorn::test::register_test("debugvis.runtime", "collector: graphs and cycles", graphs_and_cycles);
  vorn::test::register_test("debugvis.runtime", "collector: capture roots", capture_roots);
  vorn::test::register_test("debugvis.runtime", "collector: heap tabs and phases", heap_tabs_and_phases);
  vorn::test::register_test("debugvis.runtime", "collector: cycle list rows", cycle_list_rows);
  vorn::test::register_test("debugvis.runtime", "collector: the rings wrap", rings_wrap);
  vorn::test::register_test("debugvis.runtime", "collector: state line tooltips", state_line_tooltips);
}
VORN_TEST_REGISTRAR(register_cases);

}  // namespace

}}  // namespace VORN_UNIT
