// The memory panels' call-site views: "allocators" (per-allocator totals, trends and tracked
// call sites), "sites" (a source's rows grouped by label head, filtered and copied) and "by size"
// (live blocks by power-of-two class with the large call sites of the open class).

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <imgui_internal.h>

#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/imgui/vorn.memory.debugvis.h"

namespace vorn::memory::debugvis {

namespace {

constexpr char kViewsSeparator = '\x1f';
const ImVec4 kViewsWarning(0.95f, 0.55f, 0.25f, 1.0f);
const ImVec4 kViewsLive(0.40f, 0.85f, 0.45f, 1.0f);
constexpr ImGuiTableFlags kViewsTable = ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit |
                                        ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_RowBg |
                                        ImGuiTableFlags_Resizable;

ImVec4 opaque_name_colour(const char* name) {
  ImVec4 c = imgui::rings::name_colour(name);
  c.w = 1.0f;
  return c;
}

// The first frame of a site past the frames that are the call site itself.
u32 first_caller(const vn::AllocationSite& site) {
  const u32 n = std::min(site.frame_count, vn::kMaxTrackedFrames);
  u32 first = 0;
  while (first < n && frame_is_site(site.frames[first], site.file, (i32)site.line)) ++first;
  return first;
}

// Frame texts of a site past the frames that are the call site itself.
std::vector<std::string> site_frame_texts(const vn::AllocationSite& site) {
  const u32 n = std::min(site.frame_count, vn::kMaxTrackedFrames);
  std::vector<std::string> out;
  for (u32 i = first_caller(site); i < n; ++i) out.emplace_back(frame_label(site.frames[i]).label);
  return out;
}

// A text put together in a fixed buffer without format parsing, cut when full (as snprintf cuts).
struct ViewsText {
  char* at;
  char* end;  // where the terminator goes when full
  template <u64 N>
  explicit ViewsText(char (&buffer)[N]) : at(buffer), end(buffer + N - 1) {
    *at = 0;
  }
  ViewsText& put(const char* s) {
    while (s && *s && at < end) *at++ = *s++;
    *at = 0;
    return *this;
  }
  ViewsText& put(std::string_view s) {
    for (char c : s) {
      if (at == end) break;
      *at++ = c;
    }
    *at = 0;
    return *this;
  }
  ViewsText& put(i64 v) {
    char digits[24];
    *std::to_chars(digits, digits + sizeof digits - 1, v).ptr = 0;
    return put(digits);
  }
};

const char* site_file(const vn::AllocationSite& site) { return site.file ? file_name(site.file) : "<unknown>"; }
const char* site_function(const vn::AllocationSite& site) { return site.function ? site.function : ""; }

}  // namespace

void set_clipboard_capped(const std::string& text) {
  static const char kCut[] = "\ntruncated";
  std::string shown;
  if (text.size() > kExportCap) {
    char* cut = imgui::copy_valid_utf8(text.c_str(), kExportCap - (sizeof kCut - 1));
    shown = cut ? cut : "";
    free(cut);
    shown += kCut;
  } else {
    char* valid = imgui::copy_valid_utf8(text.c_str(), kExportCap);
    shown = valid ? valid : "";
    free(valid);
  }
  ImGui::SetClipboardText(shown.c_str());
}

std::unordered_map<vn::Allocator*, TrackList>& track_cache() {
  static auto* const cache = [] {
    auto* m = new std::unordered_map<vn::Allocator*, TrackList>(8);
    m->max_load_factor(1.0f);
    return m;
  }();
  return *cache;
}

// --- allocators -------------------------------------------------------------------------------

std::string track_text(const vn::AllocationSite& site, bool with_stack) {
  char line[512];
  snprintf(line, sizeof line, "%s  x%u  %s:%d %s", format_bytes((i64)site.bytes).c_str(), site.count,
           site_file(site), (int)site.line, site_function(site));
  std::string out = line;
  if (with_stack)
    for (const std::string& f : site_frame_texts(site)) out += "\n    " + f;
  return out;
}

void track_row(const vn::AllocationSite& site, const char* title) {
  const u32 n = std::min(site.frame_count, vn::kMaxTrackedFrames), caller = first_caller(site);
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::PushID((void*)(uintptr_t)site.key);
  u32 flags = ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanFullWidth;
  if (is_selected(site.key)) flags |= ImGuiTreeNodeFlags_Selected;
  // "file:line fn  <- caller", made valid UTF-8 in place: a row drawn costs no allocation.
  char label[512], shown[1025];
  ViewsText(label).put(site_file(site)).put(":").put((i64)(int)site.line).put(" ").put(site_function(site))
      .put(caller < n ? "  <- " : "").put(caller < n ? frame_label(site.frames[caller]).label : "");
  const u64 length = imgui::write_valid_utf8(label, strlen(label), shown, sizeof shown - 1);
  ImGui::TreeNodeBehavior(ImGui::GetID("##track"), (ImGuiTreeNodeFlags)flags, shown, shown + length);
  char bytes[32];
  format_bytes(bytes, (i64)site.bytes);
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
    char text[256];
    snprintf(text, sizeof text, "%s    x%u    %s:%d %s", bytes, site.count, site_file(site), (int)site.line,
             site_function(site));
    select(site.key, title ? title : "", text, site_frame_texts(site));
  }
  if (ImGui::BeginPopupContextItem("##track.context")) {
    if (ImGui::MenuItem("copy")) set_clipboard_capped(track_text(site, false));
    if (ImGui::MenuItem("copy with stack")) set_clipboard_capped(track_text(site, true));
    ImGui::EndPopup();
  }
  ImGui::PopID();
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(bytes);
  ImGui::TableSetColumnIndex(2);
  char count[24];
  ViewsText(count).put((i64)site.count);
  ImGui::TextUnformatted(count);
}

std::string total_text(u64 total) {
  if (total == vn::kSizeUnknown) return "unknown";
  const i64 signed_total = (i64)total;
  if (signed_total < 0) return "-" + format_bytes(signed_total == INT64_MIN ? INT64_MAX : -signed_total);
  return format_bytes(signed_total);
}

std::string track_empty_text(vn::Allocator* a) {
  const u64 total = a ? a->total_allocated() : 0;
  const std::string resident = total == vn::kSizeUnknown ? std::string("memory of unknown size") : format_bytes((i64)total);
  if (vn::is_tracking(a)) return "no new allocations captured yet. the " + resident + " resident here predates tracking";
  return resident + " resident, unattributed. boot with engine.memory.track to name it, or track new allocations above";
}

namespace {

void allocator_sites(const vn::ScopedEntry& entry) {
  vn::Allocator* a = entry.allocator;
  const bool tracking = vn::is_tracking(a);
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  bool own = a && a->is_tracking();
  if (ImGui::Checkbox("track new allocations here", &own)) vn::set_tracking(a, own);
  TrackList& list = track_cache()[a];
  if (list.frames_open == 0 || (list.frames_open % kRefreshEvery == 0 && tracking)) {
    vn::Array<vn::AllocationSite> report(vn::scratch_or_default());
    if (a) vn::call_sites(a, report);
    list.sites.assign(report.begin(), report.end());
  }
  list.frames_open += 1;
  if (list.sites.empty()) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextDisabled("%s", track_empty_text(a).c_str());
    return;
  }
  const char* title = allocator_name(entry);
  ImGuiListClipper clipper;
  clipper.Begin((int)list.sites.size());
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd && i < (int)list.sites.size(); ++i)
      track_row(list.sites[(u64)i], title);
  clipper.End();
}

void allocator_trend(vn::Allocator* a) {
  const auto& histories = state().allocator_history;
  auto found = histories.find(a);
  if (found == histories.end() || found->second.size() < 2) return;
  std::vector<float> ys;
  ys.reserve(found->second.size());
  for (u64 v : found->second) ys.push_back((i64)v > 0 ? (float)v : 0.0f);
  ImGui::PlotLines("##trend", ys.data(), (int)ys.size(), 0, nullptr, FLT_MAX, FLT_MAX,
                   ImVec2(ImGui::GetContentRegionAvail().x, ImGui::GetFontSize()));
}

}  // namespace

void allocators_view() {
  vn::Array<vn::ScopedEntry> entries(vn::scratch_or_default());
  list_allocators(entries);
  // Rows of allocators gone from the list drop their copies: no key outlives its allocator.
  auto& cache = track_cache();
  for (auto it = cache.begin(); it != cache.end();) {
    bool listed = false;
    for (const vn::ScopedEntry& e : entries) listed = listed || e.allocator == it->first;
    it = listed ? std::next(it) : cache.erase(it);
  }
  if (!ImGui::BeginTable("##allocators", 3, kViewsTable)) return;
  ImGui::TableSetupColumn("allocator", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("live");
  ImGui::TableSetupColumn("trend", ImGuiTableColumnFlags_WidthFixed, 200);
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  for (const vn::ScopedEntry& e : entries) {
    ImGui::TableNextRow();
    ImGui::PushID((void*)e.allocator);
    ImGui::TableSetColumnIndex(0);
    const char* name = allocator_name(e);
    const ImVec4 colour = opaque_name_colour(name);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    const bool open = ImGui::TreeNodeEx("##allocator", ImGuiTreeNodeFlags_SpanAvailWidth, "%s", shown_text(name).c_str());
    ImGui::PopStyleColor();
    ImGui::TableSetColumnIndex(1);
    const std::string live = total_text(e.total);
    if (e.total == vn::kSizeUnknown) {
      ImGui::TextDisabled("%s", live.c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("this allocator does not count what it holds");
    } else if ((i64)e.total < 0) {
      ImGui::TextColored(kViewsWarning, "%s", live.c_str());
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "more was freed through this allocator than it allocated, so its total went below zero. something "
            "frees memory here that was allocated elsewhere");
    } else {
      ImGui::TextUnformatted(live.c_str());
    }
    ImGui::TableSetColumnIndex(2);
    ImGui::PushStyleColor(ImGuiCol_PlotLines, colour);
    allocator_trend(e.allocator);
    ImGui::PopStyleColor();
    if (open) {
      allocator_sites(e);
      ImGui::TreePop();
    } else {
      cache.erase(e.allocator);
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// --- sites ------------------------------------------------------------------------------------

std::string label_head(const std::string& label) { return label.substr(0, label.find(kViewsSeparator)); }

std::vector<std::string> label_frames(const std::string& label) {
  std::vector<std::string> out;
  u64 at = label.find(kViewsSeparator);
  while (at != std::string::npos) {
    const u64 next = label.find(kViewsSeparator, at + 1);
    out.push_back(label.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  return out;
}

std::string row_text(const ViewRow& row, u32 now, bool with_stack) {
  const std::vector<std::string> frames = label_frames(row.label);
  char line[512];
  snprintf(line, sizeof line, "%s  x%u  live %u  %s  %s", format_bytes((i64)row.bytes).c_str(), row.count,
           row.live_count, label_head(row.label).c_str(), frames.empty() ? "" : frames[0].c_str());
  std::string out = line;
  if (row.oldest_frame != 0 && row.oldest_frame < now) out += "  alive " + std::to_string(now - row.oldest_frame) + "f";
  if (with_stack)
    for (const std::string& f : frames) out += "\n    " + f;
  return out;
}

namespace {

// Text in a colour of the style, without format parsing.
void views_text(ImGuiCol colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(colour));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void site_member(const ViewRow& row, const std::string& title, u32 now) {
  // The label's first two frames, read in place.
  const std::string_view label(row.label);
  std::string_view first, second;
  const u64 a = label.find(kViewsSeparator);
  const u64 b = a == std::string_view::npos ? a : label.find(kViewsSeparator, a + 1);
  if (a != std::string_view::npos) first = label.substr(a + 1, b == std::string_view::npos ? b : b - a - 1);
  if (b != std::string_view::npos) second = label.substr(b + 1, label.find(kViewsSeparator, b + 1) - b - 1);
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::PushID((void*)(uintptr_t)row.key);
  const bool freed = row.live_count == 0;
  if (freed) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  u32 flags = ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanFullWidth;
  if (is_selected(row.key)) flags |= ImGuiTreeNodeFlags_Selected;
  // Shown cut at 1024 bytes, which never reach past the 4095 composed.
  char text[4096], shown[1025];
  ViewsText t(text);
  if (a == std::string_view::npos)
    t.put("?");
  else
    t.put(first);
  if (b != std::string_view::npos) t.put("  <- ").put(second);
  const u64 length = imgui::write_valid_utf8(text, (u64)(t.at - text), shown, sizeof shown - 1);
  ImGui::TreeNodeBehavior(ImGui::GetID("##site"), (ImGuiTreeNodeFlags)flags, shown, shown + length);
  if (freed) ImGui::PopStyleColor();
  char bytes[32];
  format_bytes(bytes, (i64)row.bytes);
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
    char picked[160];
    snprintf(picked, sizeof picked, "%s    x%u    live %u", bytes, row.count, row.live_count);
    select(row.key, title, picked, label_frames(row.label));
  }
  if (ImGui::BeginPopupContextItem("##site.context")) {
    if (ImGui::MenuItem("copy")) set_clipboard_capped(row_text(row, now, false));
    if (ImGui::MenuItem("copy with stack")) set_clipboard_capped(row_text(row, now, true));
    ImGui::EndPopup();
  }
  ImGui::PopID();
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(bytes);
  ImGui::TableSetColumnIndex(2);
  char number[24];
  ViewsText(number).put((i64)row.count);
  ImGui::TextUnformatted(number);
  ImGui::TableSetColumnIndex(3);
  if (freed) {
    views_text(ImGuiCol_TextDisabled, "freed");
  } else {
    ViewsText(number).put((i64)row.live_count);
    ImGui::PushStyleColor(ImGuiCol_Text, kViewsLive);
    ImGui::TextUnformatted(number);
    ImGui::PopStyleColor();
  }
  ImGui::TableSetColumnIndex(4);
  if (row.oldest_frame != 0 && row.oldest_frame < now) {
    ViewsText(number).put((i64)(now - row.oldest_frame)).put("f");
    views_text(ImGuiCol_TextDisabled, number);
  }
}

}  // namespace

std::vector<SiteGroup> group_rows(const SourceView& view) {
  std::vector<SiteGroup> groups;
  std::unordered_map<std::string, u32> at(8);
  at.max_load_factor(1.0f);
  const bool filtering = view.filter.IsActive();
  for (u32 i = 0; i < (u32)view.rows.size(); ++i) {
    const ViewRow& row = view.rows[i];
    if (filtering && !view.filter.PassFilter(row.label.c_str())) continue;
    std::string head = label_head(row.label);
    auto found = at.find(head);
    if (found == at.end()) {
      found = at.emplace(head, (u32)groups.size()).first;
      groups.emplace_back();
      groups.back().label = std::move(head);
    }
    SiteGroup& g = groups[found->second];
    g.bytes += row.bytes;
    g.count += row.count;
    g.live += row.live_bytes;
    g.members.push_back(i);
  }
  std::sort(groups.begin(), groups.end(), [](const SiteGroup& a, const SiteGroup& b) { return a.bytes > b.bytes; });
  return groups;
}

std::string sites_text(const SourceView& view, const std::vector<SiteGroup>& groups, u32 now) {
  std::string all;
  for (const SiteGroup& g : groups)
    for (u32 m : g.members) {
      if (m >= view.rows.size()) continue;
      all += row_text(view.rows[m], now, true) + "\n\n";
      if (all.size() > kExportCap) return all;
    }
  return all;
}

void sites_view(SourceView& view) {
  view.filter.Draw("filter", 240);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("comma separates terms, - excludes");
  const std::vector<SiteGroup> groups = group_rows(view);
  u32 now = 0;
  {
    std::lock_guard<std::mutex> lock(view.source->mutex);
    now = (u32)view.source->frame_count;
  }
  ImGui::SameLine();
  ImGui::TextDisabled("%d sites in %d groups", (int)view.rows.size(), (int)groups.size());
  ImGui::SameLine();
  if (ImGui::SmallButton("copy all")) set_clipboard_capped(sites_text(view, groups, now));
  if (!ImGui::BeginTable("##sites", 5, kViewsTable)) return;
  ImGui::TableSetupColumn("site", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("bytes");
  ImGui::TableSetupColumn("count");
  ImGui::TableSetupColumn("live");
  ImGui::TableSetupColumn("alive");
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  for (const SiteGroup& g : groups) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    const std::string name =
        g.label.size() > 2 && g.label[0] == '[' ? g.label.substr(1, g.label.size() - 2) : g.label;
    ImGui::PushStyleColor(ImGuiCol_Text, opaque_name_colour(name.c_str()));
    const bool open = ImGui::TreeNodeEx(g.label.c_str(), ImGuiTreeNodeFlags_SpanFullWidth, "%s",
                                        shown_text(g.label.c_str()).c_str());
    ImGui::PopStyleColor();
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(format_bytes((i64)g.bytes).c_str());
    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%u", g.count);
    ImGui::TableSetColumnIndex(3);
    ImGui::TextDisabled("%s", format_bytes((i64)g.live).c_str());
    if (!open) continue;
    ImGuiListClipper clipper;
    clipper.Begin((int)g.members.size());
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd && i < (int)g.members.size(); ++i)
        if (g.members[(u64)i] < view.rows.size()) site_member(view.rows[g.members[(u64)i]], g.label, now);
    clipper.End();
    ImGui::TreePop();
  }
  ImGui::EndTable();
}

void core_sites_tab() {
  SourceView& view = core_view();
  ImGui::Checkbox("live only", view.live_only);
  ImGui::SameLine();
  if (!view.rows.empty())
    sites_view(view);
  else
    ImGui::TextDisabled("%s", vn::is_tracking() ? "no tracked allocations in range" : "record to capture call sites");
}

void script_sites_tab() { sites_view(script_view()); }

// --- sizes ------------------------------------------------------------------------------------

const char* format_bytes_short(char (&buffer)[24], u64 value) {
  if (value >= (1ull << 30))
    snprintf(buffer, sizeof buffer, "%lluG", (unsigned long long)(value >> 30));
  else if (value >= (1ull << 20))
    snprintf(buffer, sizeof buffer, "%lluM", (unsigned long long)(value >> 20));
  else if (value < 1024)
    snprintf(buffer, sizeof buffer, "%lluB", (unsigned long long)value);
  else
    snprintf(buffer, sizeof buffer, "%lluK", (unsigned long long)(value >> 10));
  return buffer;
}

namespace {

void open_class_sites(const vn::Array<vn::ScopedEntry>& entries, u32 e) {
  const std::vector<ClassEntry> kept = class_entries(entries, e);
  if (kept.empty()) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextDisabled("%s", class_empty_text(e).c_str());
    return;
  }
  for (const ClassEntry& k : kept) track_row(k.site, k.allocator);
}

}  // namespace

std::vector<ClassEntry> class_entries(const vn::Array<vn::ScopedEntry>& entries, u32 e) {
  std::vector<ClassEntry> kept;
  for (const vn::ScopedEntry& entry : entries) {
    if (!entry.allocator) continue;
    vn::Array<vn::AllocationSite> large(vn::scratch_or_default());
    vn::large_allocations(entry.allocator, large);
    for (const vn::AllocationSite& site : large) {
      const u64 average = site.count ? site.bytes / site.count : site.bytes;
      if (vn::size_class_of(average) == e) kept.push_back(ClassEntry{allocator_name(entry), site});
    }
  }
  std::sort(kept.begin(), kept.end(), [](const ClassEntry& a, const ClassEntry& b) { return a.site.bytes > b.site.bytes; });
  return kept;
}

std::string class_empty_text(u32 e) {
  const u64 threshold = vn::large_threshold();
  if (e + 1 >= 64 || threshold < (1ull << (e + 1)))
    return "no call sites recorded. large allocations are only named when made while recording, or with "
           "engine.memory.track at boot";
  return "smaller than the " + format_bytes((i64)std::min<u64>(threshold, INT64_MAX)) +
         " large allocation threshold, so sizes this small are counted but not named";
}

void class_sums(const vn::Array<vn::ScopedEntry>& entries, ClassSum (&sums)[vn::kSizeClassCount]) {
  for (ClassSum& c : sums) c = ClassSum{};
  for (const vn::ScopedEntry& entry : entries) {
    if (!entry.allocator) continue;
    vn::Array<vn::SizeClass> classes(vn::scratch_or_default());
    vn::size_classes(entry.allocator, classes);
    for (u32 i = 0; i < vn::kSizeClassCount && i < classes.count; ++i) {
      sums[i].count += classes.items[i].count;
      sums[i].bytes += classes.items[i].bytes;
    }
  }
}

void sizes_view() {
  vn::Array<vn::ScopedEntry> entries(vn::scratch_or_default());
  list_allocators(entries);
  ClassSum sums[vn::kSizeClassCount];
  class_sums(entries, sums);
  std::vector<u32> listed;
  u64 total = 0, largest = 0;
  for (u32 i = 0; i < vn::kSizeClassCount; ++i) {
    if (sums[i].count == 0) continue;
    listed.push_back(i);
    total += sums[i].bytes;
    largest = std::max(largest, sums[i].bytes);
  }
  std::sort(listed.begin(), listed.end(), [&](u32 a, u32 b) { return sums[a].bytes > sums[b].bytes; });
  ImGui::TextDisabled("%s live across all buckets    %d size classes    open a class for its call sites",
                      format_bytes((i64)std::min<u64>(total, INT64_MAX)).c_str(), (int)listed.size());
  if (!ImGui::BeginTable("##sizes", 4, kViewsTable)) return;
  ImGui::TableSetupColumn("size class", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("bytes");
  ImGui::TableSetupColumn("count");
  ImGui::TableSetupColumn("share", ImGuiTableColumnFlags_WidthFixed, 160);
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  int& open_class = state().open_size_class;
  for (u32 e : listed) {
    char lo[24], hi[24];
    format_bytes_short(lo, 1ull << e);
    format_bytes_short(hi, 1ull << (e + 1));
    ImGui::TableNextRow();
    ImGui::PushID((int)e);
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemOpen(open_class == (int)e, ImGuiCond_Always);
    const bool open = ImGui::TreeNodeEx("##class", ImGuiTreeNodeFlags_SpanAvailWidth, "%s - %s", lo, hi);
    if (ImGui::IsItemToggledOpen()) open_class = open_class == (int)e ? -1 : (int)e;
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(format_bytes((i64)std::min<u64>(sums[e].bytes, INT64_MAX)).c_str());
    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%llu", (unsigned long long)sums[e].count);
    ImGui::TableSetColumnIndex(3);
    const float share = largest ? (float)((double)sums[e].bytes / (double)largest) : 0.0f;
    ImGui::ProgressBar(share, ImVec2(-FLT_MIN, ImGui::GetFontSize()), "");
    if (open) {
      open_class_sites(entries, e);
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

}  // namespace vorn::memory::debugvis
