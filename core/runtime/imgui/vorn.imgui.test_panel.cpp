// The "Tests" panel: stored runs, the suite tree, the count toggles and the output pane.

#include "core/runtime/imgui/vorn.imgui.test_panel.h"

#include <algorithm>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::imgui::test_panel {

namespace {

struct State {
  bool started = false;
  bool pending = false;
  std::function<void()> run;
  char pattern[256] = {};
  std::vector<std::string> suites;
  bool show[3] = {true, true, true};  // passed, failed, skipped
  std::vector<i32> visible;
  bool visible_valid = false;
  i32 last_line_count = -1;
  Selection selection;
  vn::Array<vorn::test::LineSpan> runs{vn::default_allocator()};
  std::vector<TextRun> draw_runs;
  u32 tick = 0;
};
State& state() {
  static auto* const s = new State();
  return *s;
}

const ImVec4 kPassed(0.5f, 0.82f, 0.55f, 1), kFailed(0.92f, 0.38f, 0.4f, 1), kSkipped(0.95f, 0.65f, 0.25f, 1);

void count_toggle(i32 count, const char* word, bool* show, const ImVec4* color) {
  char label[64];
  snprintf(label, sizeof label, "%d %s###%s", count, word, word);
  ImGui::PushStyleColor(ImGuiCol_Text, color ? *color : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  if (ImGui::Checkbox(label, show)) state().visible_valid = false;
  ImGui::PopStyleColor();
}

void draw_tree() {
  State& s = state();
  s.suites.clear();
  const i32 n = vorn::test::count();
  for (i32 i = 0; i < n; ++i) {
    const char* suite = vorn::test::suite_name(i);
    if (std::find(s.suites.begin(), s.suites.end(), suite) == s.suites.end()) s.suites.emplace_back(suite);
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  for (const std::string& suite : s.suites) {
    ImGui::PushID(suite.c_str());
    const bool open = ImGui::TreeNodeEx("##system", ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_AllowItemOverlap,
                                        "%s", suite.c_str());
    const f32 button_w = ImGui::CalcTextSize("run").x + 2 * style.FramePadding.x;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - button_w);
    if (ImGui::SmallButton("run")) {
      const std::string name = suite;
      store_run([name] { vorn::test::run_suite(name.c_str()); });
    }
    if (open) {
      for (i32 i = 0; i < n; ++i) {
        if (suite != vorn::test::suite_name(i)) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(vorn::test::test_name(i), false)) store_run([i] { vorn::test::run_one(i); });
        ImGui::PopID();
      }
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
}

void draw_output() {
  State& s = state();
  const i32 count = vorn::test::line_count();
  const bool changed = count != s.last_line_count;
  if (changed) {
    selection_clear(s.selection);
    s.selection.anchor = -1;
    s.last_line_count = count;
    filter_lines(s.visible);
    s.visible_valid = true;
  } else if (!s.visible_valid) {
    filter_lines(s.visible);
    s.visible_valid = true;
  }
  selection_escape(s.selection);
  const f32 available = ImGui::GetContentRegionAvail().x;
  const f32 row_height = ImGui::GetTextLineHeight();
  ImFont* font = ImGui::GetFont();
  ImGuiListClipper clipper;
  clipper.Begin((int)s.visible.size(), ImGui::GetTextLineHeightWithSpacing());
  if (s.selection.anchor >= 0 && (u64)s.selection.anchor < s.visible.size())
    clipper.ForceDisplayRangeByIndices(s.selection.anchor, s.selection.anchor + 1);
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const i32 index = s.visible[(u64)row];
      const char* text = vorn::test::line(index);
      const i32 length = (i32)strlen(text);
      vorn::test::color_line(text, s.runs);
      s.draw_runs.clear();
      for (const vorn::test::LineSpan& r : s.runs)
        s.draw_runs.push_back(TextRun{r.start, r.length, {r.color[0], r.color[1], r.color[2], r.color[3]}});
      ImGui::PushID(index);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const f32 text_w = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text, text + length).x;
      if (ImGui::Selectable("##line", is_selected(s.selection, row), 0, ImVec2(std::max(text_w, available), row_height))) {
        const ImGuiIO& io = ImGui::GetIO();
        selection_click(s.selection, row, io.KeyCtrl, io.KeyShift);
      }
      draw_text_runs(at, text, length, s.draw_runs.data(), (i32)s.draw_runs.size());
      ImGui::PopID();
    }
  }
  if (copy_pressed()) {
    const std::string text = selected_text();
    if (!text.empty()) ImGui::SetClipboardText(text.c_str());
  }
  if (changed) ImGui::SetScrollHereY(1.0f);
}

}  // namespace

void init() {
  State& s = state();
  if (s.started) return;
  s.started = true;
  if (!s.tick) s.tick = frame::tick_after(frame::kSectionBegin, perform_pending, 0.0f);
  if (!debugvis::find_panel("Tests")) debugvis::add_panel("Tests", draw, 1, nullptr);
}

void shutdown() {
  State& s = state();
  if (!s.started) return;
  s.started = false;
  s.run = nullptr;
  s.pending = false;
  selection_clear(s.selection);
  s.selection.anchor = -1;
  s.last_line_count = -1;
  s.suites.clear();
  s.runs.count = 0;
  s.draw_runs.clear();
  s.visible.clear();
  s.visible_valid = false;
  if (s.tick) frame::tick_off(s.tick);
  s.tick = 0;
}

bool started() { return state().started; }
bool pending() { return state().pending; }
const std::vector<i32>& visible() { return state().visible; }
Selection& selection() { return state().selection; }

bool store_run(std::function<void()> run) {
  State& s = state();
  if (s.pending) return false;
  s.run = std::move(run);
  s.pending = true;
  return true;
}

void perform_pending(double) {
  State& s = state();
  if (!s.started || !s.pending) return;
  std::function<void()> run = std::move(s.run);
  s.run = nullptr;
  if (run) run();
  s.pending = false;
}

i32 line_kind(const char* line) {
  if (strncmp(line, "  ---- ", 7) == 0) return 1;
  if (strstr(line, " PASS ")) return 2;
  if (strstr(line, " FAIL ")) return 3;
  if (strstr(line, " SKIP ")) return 4;
  return 0;
}

void filter_lines(std::vector<i32>& out) {
  const State& s = state();
  out.clear();
  i32 header = -1;
  const i32 n = vorn::test::line_count();
  for (i32 i = 0; i < n; ++i) {
    const i32 kind = line_kind(vorn::test::line(i));
    if (kind == 1) {
      header = i;
    } else if (kind >= 2) {
      if (!s.show[kind - 2]) continue;
      if (header >= 0) out.push_back(header);
      header = -1;
      out.push_back(i);
    } else {
      header = -1;
      out.push_back(i);
    }
  }
}

void set_shown(bool passed, bool failed, bool skipped) {
  State& s = state();
  s.show[0] = passed;
  s.show[1] = failed;
  s.show[2] = skipped;
  s.visible_valid = false;
}

std::string selected_text() {
  const State& s = state();
  std::string out;
  for (u64 row = 0; row < s.visible.size(); ++row)
    if (is_selected(s.selection, (i32)row)) {
      out += vorn::test::line(s.visible[row]);
      out += '\n';
    }
  return out;
}

void draw() {
  State& s = state();
  const bool waiting = s.pending;
  if (waiting) ImGui::BeginDisabled();
  if (ImGui::Button("Run All")) store_run([] { vorn::test::run_all(); });
  ImGui::SameLine();
  ImGui::SetNextItemWidth(240);
  const bool enter = ImGui::InputTextWithHint("##pattern", "system-name, wildcards", s.pattern, sizeof s.pattern,
                                              ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  const bool clicked = ImGui::Button("Run");
  if ((enter || clicked) && s.pattern[0]) {
    const std::string pattern = s.pattern;
    store_run([pattern] { vorn::test::run(pattern.c_str()); });
  }
  if (waiting) ImGui::EndDisabled();
  ImGui::SameLine();
  const i32 passed = vorn::test::last_passed(), failed = vorn::test::last_failed(), skipped = vorn::test::last_skipped();
  count_toggle(passed, "passed", &s.show[0], &kPassed);
  ImGui::SameLine();
  count_toggle(failed, "failed", &s.show[1], failed > 0 ? &kFailed : nullptr);
  ImGui::SameLine();
  count_toggle(skipped, "skipped", &s.show[2], skipped > 0 ? &kSkipped : nullptr);
  ImGui::Separator();
  static f32 tree_width = 260;
  if (waiting) ImGui::BeginDisabled();
  ImGui::BeginChild("##tests.tree", ImVec2(tree_width, 0), true);
  draw_tree();
  ImGui::EndChild();
  if (waiting) ImGui::EndDisabled();
  ImGui::SameLine();
  f32 rest = ImGui::GetContentRegionAvail().x - 8;
  splitter("##tests.split", true, 4, &tree_width, &rest, 80, 80);
  ImGui::SameLine();
  ImGui::BeginChild("##tests.output", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  draw_output();
  ImGui::EndChild();
  if (ImGui::BeginPopupContextItem("##tests.context", ImGuiPopupFlags_MouseButtonRight)) {
    if (ImGui::MenuItem("copy", "ctrl+c", false, s.selection.size > 0)) {
      const std::string text = selected_text();
      if (!text.empty()) ImGui::SetClipboardText(text.c_str());
    }
    ImGui::EndPopup();
  }
}

}  // namespace vorn::imgui::test_panel
