// The "Assets" debug panel: registration, the toolbar with the database selector, filter,
// toggles and counts; the list with its rebuild and sort; the detail pane with the fields,
// compile record, relation lists and broken references; the roots tab.

#include "core/runtime/assets/vorn.assets.debugvis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::assets::debugvis {

namespace {

const ImVec4 kAssetsGreen(0.45f, 0.9f, 0.5f, 0.75f);
const ImVec4 kAssetsAmber(0.95f, 0.65f, 0.25f, 1.0f);
const ImVec4 kAssetsRed(0.95f, 0.3f, 0.35f, 1.0f);
const ImVec4 kAssetsBlue(0.4f, 0.85f, 1.0f, 1.0f);
const ImVec4 kAssetsYellow(0.95f, 0.88f, 0.4f, 1.0f);

PanelState g_assets_panel;
bool g_assets_initialised = false;

const char* assets_or_empty(const char* text) { return text ? text : ""; }

// The end of at most kTextCap bytes of `text`, moved back to a UTF-8 boundary.
const char* assets_cut(const char* text) {
  const u64 n = std::strlen(text);
  if (n <= kTextCap) return text + n;
  u64 end = kTextCap;
  while (end > 0 && ((u8)text[end] & 0xC0) == 0x80) --end;
  return text + end;
}

// Drawn as text, never as a format.
void assets_text(const char* text) {
  text = assets_or_empty(text);
  ImGui::TextUnformatted(text, assets_cut(text));
}
void assets_text(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  assets_text(text);
  ImGui::PopStyleColor();
}
void assets_dim(const char* text) { assets_text(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), text); }
void assets_wrapped(const char* text) {
  ImGui::PushTextWrapPos(0.0f);
  assets_text(text);
  ImGui::PopTextWrapPos();
}

void assets_tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

int assets_strcmp(const char* a, const char* b) { return std::strcmp(assets_or_empty(a), assets_or_empty(b)); }

template <typename T>
int assets_cmp(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The string table's text of an id, "<unknown>" when it has none.
const char* assets_id_text(ID32 id) {
  const char* t = strings::find(id);
  return t ? t : "<unknown>";
}

// Tag texts joined by `gap`.
std::string assets_tags(const DBItem& item, const char* gap) {
  std::string out;
  for (i32 i = 0; i < item.tag_count && i < kMaxAssetTags; ++i) {
    if (i) out += gap;
    out += assets_or_empty(strings::find(item.tags[i]));
  }
  return out;
}

}  // namespace

PanelState& state() { return g_assets_panel; }

void init() {
  if (g_assets_initialised) return;
  g_assets_initialised = true;
  if (!vorn::debugvis::find_panel(kPanelName)) vorn::debugvis::add_panel(kPanelName, draw, 1, nullptr);
  spdlog::debug("vorn / assets / debugvis / init\n");
}

void shutdown() {
  PanelState& s = g_assets_panel;
  g_assets_initialised = false;
  s.shown.clear();
  s.broken_counts.clear();
  s.selected = 0;
  s.db = 0;
  s.scroll_to_selected = false;
  s.list_valid = false;
  s.last_rebuild = -1.0;
  s.seen_count = -1;
}

StatusStyle status_style(AssetState status) {
  switch (status) {
    case AssetState::up_to_date:
      return {"up to date", &kAssetsGreen, "the file time matches the last compile. the compiler version is not checked here"};
    case AssetState::mtime_moved:
      return {"mtime moved", &kAssetsYellow,
              "the file time moved since the last compile. the flow hashes the content to tell a touch from a real change"};
    case AssetState::dirty:
      return {"dirty", &kAssetsAmber, "marked dirty by a modify call, the file itself was not checked"};
    case AssetState::never_compiled:
      return {"never compiled", &kAssetsAmber, "no times record, never compiled or the times file lost it"};
    case AssetState::marked:
      return {"marked", &kAssetsBlue, "in the active modified view, usually marked by a dependency"};
    default: return {"-", nullptr, "this database keeps no times (a release database, or a transient one)"};
  }
}

bool not_up_to_date(AssetState status) { return (u8)status >= 2 && (u8)status <= 5; }

i32 relation_count(const vn::Hash<vn::Array<u64>*>& map, u64 key) {
  vn::Array<u64>* const none = nullptr;
  const vn::Array<u64>* list = vn::hash::get(map, key, none);
  return list ? (i32)list->count : 0;
}

RelationCounts relation_counts(const DBData& d, const DBItem& item) {
  RelationCounts r;
  const u64 key = core::uuid_hash(item.uuid);
  r.counts[0] = relation_count(d.references, key);
  r.counts[1] = relation_count(d.referenced_by, key);
  r.counts[2] = relation_count(d.dependencies, key);
  r.counts[3] = relation_count(d.dependents, key);
  auto it = g_assets_panel.broken_counts.find(key);
  r.counts[4] = it == g_assets_panel.broken_counts.end() ? 0 : it->second;
  return r;
}

int compare_items(const DBData& d, const DBItem& a, const DBItem& b, int column) {
  switch (column) {
    case 1: return assets_strcmp(a.id, b.id);
    case 2: return assets_strcmp(a.prefix, b.prefix);
    case 3: return assets_strcmp(a.subtype, b.subtype);
    case 4: return assets_strcmp(a.ext, b.ext);
    case 5: return assets_cmp((u32)db::asset_state(d, a), (u32)db::asset_state(d, b));
    case 6:
    case 7:
    case 8:
    case 9:
    case 10: return assets_cmp(relation_counts(d, a).counts[column - 6], relation_counts(d, b).counts[column - 6]);
    case 11: return assets_cmp(a.tag_count, b.tag_count);
    case 12: return assets_cmp((i64)core::uuid_hash(a.uuid), (i64)core::uuid_hash(b.uuid));
    default: return assets_strcmp(a.asset, b.asset);
  }
}

DBData* shown_db() { return db::data(g_assets_panel.db); }

namespace {

// A shown item's sort key, in the order compare_items gives: a text column keeps the 16 bytes
// after the texts' common prefix big-endian in `head` (then the rest of the text from `tail`),
// a number column the value made unsigned in `head[0]`. The keys sit in one array, so the sort
// reads neither the records nor, mostly, the texts.
struct AssetsSortKey {
  u64 head[2];
  const char* tail;
  i32 index;
};

const char* assets_column_text(const DBItem& item, int column) {
  switch (column) {
    case 1: return item.id;
    case 2: return item.prefix;
    case 3: return item.subtype;
    case 4: return item.ext;
    default: return item.asset;
  }
}

bool assets_text_column(int column) { return column < 5 || column > 12; }

void assets_sort_shown(const DBData& d, int column, bool descending) {
  std::vector<i32>& shown = g_assets_panel.shown;
  std::vector<AssetsSortKey> keys(shown.size());
  u64 common = 0;
  if (assets_text_column(column) && !shown.empty()) {
    const char* first = assets_or_empty(assets_column_text(d.items.items[shown[0]], column));
    common = std::strlen(first);
    for (i32 i : shown) {
      const char* t = assets_or_empty(assets_column_text(d.items.items[i], column));
      u64 n = 0;
      while (n < common && t[n] == first[n]) ++n;
      common = n;
    }
  }
  for (u64 k = 0; k < shown.size(); ++k) {
    const DBItem& item = d.items.items[shown[k]];
    AssetsSortKey& key = keys[k];
    key.index = shown[k];
    key.tail = nullptr;
    if (assets_text_column(column)) {
      const char* t = assets_or_empty(assets_column_text(item, column)) + common;
      key.head[0] = key.head[1] = 0;
      int n = 0;
      for (; n < 16 && t[n]; ++n) key.head[n / 8] |= (u64)(u8)t[n] << (56 - 8 * (n % 8));
      key.tail = n == 16 ? t + 16 : nullptr;  // null: the text ended inside the head
      continue;
    }
    i64 v = 0;
    if (column == 5) v = (i64)(u32)db::asset_state(d, item);
    else if (column <= 10) v = relation_counts(d, item).counts[column - 6];
    else if (column == 11) v = item.tag_count;
    else v = (i64)core::uuid_hash(item.uuid);
    key.head[0] = (u64)v ^ (1ull << 63);
    key.head[1] = 0;
  }
  auto three_way = [](const AssetsSortKey& a, const AssetsSortKey& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0] ? -1 : 1;
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1] ? -1 : 1;
    if (!a.tail || !b.tail) return a.tail ? 1 : b.tail ? -1 : 0;
    return std::strcmp(a.tail, b.tail);
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const AssetsSortKey& a, const AssetsSortKey& b) {
    const int c = three_way(a, b);
    return descending ? c > 0 : c < 0;
  });
  for (u64 k = 0; k < keys.size(); ++k) shown[k] = keys[k].index;
}

}  // namespace

void rebuild_list() {
  PanelState& s = g_assets_panel;
  s.shown.clear();
  s.broken_counts.clear();
  s.last_rebuild = runtime::now();
  s.list_valid = true;
  const DBData* d = shown_db();
  if (!d) {
    s.seen_count = -1;
    return;
  }
  s.seen_count = (i32)d->items.count;
  for (const DBBrokenRef& b : d->broken) s.broken_counts[core::uuid_hash(b.uuid)] += 1;
  const ID32 wren = core::id32("wren");
  const bool filtering = s.filter.IsActive();
  for (u64 i = 0; i < d->items.count; ++i) {
    const DBItem& item = d->items.items[i];
    if (item.is_folder && !s.show_folders) continue;
    if (!s.show_scripts && item.ext_key == wren) continue;
    if (s.only_problems && !not_up_to_date(db::asset_state(*d, item)) && relation_counts(*d, item).counts[4] == 0)
      continue;
    if (filtering && !s.filter.PassFilter(assets_or_empty(item.asset)) && !s.filter.PassFilter(assets_or_empty(item.path)))
      continue;
    s.shown.push_back((i32)i);
  }
  assets_sort_shown(*d, s.sort_column, s.sort_descending);
}

void check_database() {
  PanelState& s = g_assets_panel;
  vn::Array<DBData*> all(vn::scratch_or_default());
  db::collect(all);
  bool found = false;
  for (DBData* d : all) found = found || d->handle == s.db;
  if (all.count == 0 || !found) {
    s.db = db::get_default();
    s.list_valid = false;
  }
}

void choose_database(u32 handle) {
  PanelState& s = g_assets_panel;
  s.db = handle;
  s.selected = 0;
  s.list_valid = false;
}

void select_row(ID32 asset) {
  g_assets_panel.selected = asset;
  g_assets_panel.scroll_to_selected = false;
}

void select_link(ID32 asset) {
  g_assets_panel.selected = asset;
  g_assets_panel.scroll_to_selected = true;
}

i32 selected_index() {
  const PanelState& s = g_assets_panel;
  const DBData* d = shown_db();
  if (!d || !s.selected) return -1;
  const u64 at = vn::hash::get(d->asset_index, s.selected, (u64)~0ull);
  return at < d->items.count ? (i32)at : -1;
}

i32 not_up_to_date_count(const DBData& d) {
  i32 n = 0;
  for (const DBItem& item : d.items)
    if (!item.is_folder && not_up_to_date(db::asset_state(d, item))) ++n;
  return n;
}

void database_selector() {
  PanelState& s = g_assets_panel;
  check_database();
  const u32 fallback = db::get_default();
  char preview[64];
  std::snprintf(preview, sizeof preview, "db %u%s", s.db, s.db == fallback ? " (default)" : "");
  ImGui::SetNextItemWidth(160);
  if (ImGui::BeginCombo("##db", preview)) {
    vn::Array<DBData*> all(vn::scratch_or_default());
    db::collect(all);
    for (DBData* d : all) {
      char entry[96];
      std::snprintf(entry, sizeof entry, "db %u%s%s  %d assets", d->handle, d->handle == fallback ? " (default)" : "",
                    d->mode == 1 ? " transient" : "", (int)d->items.count);
      ImGui::PushID((int)d->handle);
      if (ImGui::Selectable(entry, d->handle == s.db)) choose_database(d->handle);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  assets_tooltip("which asset database to show. the default one is the project's");
}

void toolbar() {
  PanelState& s = g_assets_panel;
  database_selector();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(280);
  if (ImGui::InputTextWithHint("##filter", "filter asset or path (a,b -c)", s.filter.InputBuf,
                               IM_ARRAYSIZE(s.filter.InputBuf))) {
    s.filter.Build();
    s.list_valid = false;
  }
  assets_tooltip("comma separates terms, - excludes");
  struct Toggle {
    const char* label;
    bool* value;
    const char* tooltip;
    bool invalidates;
  } toggles[] = {{"folders", &s.show_folders, "include folder assets", true},
                 {"scripts", &s.show_scripts, "include wren assets (anything ending in .wren)", true},
                 {"problems", &s.only_problems, "only assets with broken references or that are not up to date", true},
                 {"live", &s.live, "re-read the database every second", false}};
  for (const Toggle& t : toggles) {
    ImGui::SameLine();
    if (ImGui::Checkbox(t.label, t.value) && t.invalidates) s.list_valid = false;
    assets_tooltip(t.tooltip);
  }
  ImGui::SameLine();
  if (ImGui::SmallButton(imgui::icon_text("$code.refresh refresh###refresh"))) s.list_valid = false;
  ImGui::SameLine();
  const DBData* d = shown_db();
  if (!d) {
    ImGui::TextDisabled("no asset database");
    return;
  }
  ImGui::TextDisabled("%d shown  %d assets  %d roots", (int)s.shown.size(), (int)d->items.count, (int)d->roots.count);
  if (const i32 n = not_up_to_date_count(*d); n > 0) {
    ImGui::SameLine();
    ImGui::TextColored(kAssetsAmber, "%d not up to date", n);
  }
  i32 broken = 0;
  for (const auto& [key, count] : s.broken_counts) broken += count > 0 ? 1 : 0;
  if (broken > 0) {
    ImGui::SameLine();
    ImGui::TextColored(kAssetsRed, "%d with broken refs", broken);
  }
  if (vn::hash::size(d->times) == 0) {
    ImGui::SameLine();
    ImGui::TextDisabled("(no times, status unknown)");
  }
  if (d->modified_view_open) {
    ImGui::SameLine();
    ImGui::TextColored(kAssetsBlue, "modified view active");
  }
}

namespace {

void assets_status_text(AssetState status) {
  const StatusStyle st = status_style(status);
  assets_text(st.colour ? *st.colour : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), st.label);
}

void assets_count_cell(i32 n, bool red) {
  if (n == 0)
    ImGui::TextDisabled("0");
  else if (red)
    ImGui::TextColored(kAssetsRed, "%d", n);
  else
    ImGui::Text("%d", n);
}

}  // namespace

void asset_list() {
  PanelState& s = g_assets_panel;
  const DBData* d = shown_db();
  if (!d) return;
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("##assets.db", 13, flags)) return;
  ImGui::TableSetupScrollFreeze(1, 1);
  const int fixed = ImGuiTableColumnFlags_WidthFixed, down = fixed | ImGuiTableColumnFlags_PreferSortDescending;
  ImGui::TableSetupColumn("asset", fixed | ImGuiTableColumnFlags_DefaultSort | ImGuiTableColumnFlags_NoHide, 320, 0);
  ImGui::TableSetupColumn("id", fixed, 240, 1);
  ImGui::TableSetupColumn("root", fixed, 0, 2);
  ImGui::TableSetupColumn("subtype", fixed, 0, 3);
  ImGui::TableSetupColumn("ext", fixed, 0, 4);
  ImGui::TableSetupColumn("status", fixed, 0, 5);
  ImGui::TableSetupColumn("refs", down, 0, 6);
  ImGui::TableSetupColumn("used by", down, 0, 7);
  ImGui::TableSetupColumn("deps", down, 0, 8);
  ImGui::TableSetupColumn("dependents", down, 0, 9);
  ImGui::TableSetupColumn("broken", down, 0, 10);
  ImGui::TableSetupColumn("tags", ImGuiTableColumnFlags_WidthStretch, 0, 11);
  ImGui::TableSetupColumn("uuid", fixed | ImGuiTableColumnFlags_DefaultHide, 0, 12);
  ImGui::TableHeadersRow();
  if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs()) {
    if (specs->SpecsDirty && specs->SpecsCount > 0) {
      s.sort_column = (i32)specs->Specs[0].ColumnUserID;
      s.sort_descending = specs->Specs[0].SortDirection == ImGuiSortDirection_Descending;
      s.list_valid = false;
    }
    specs->SpecsDirty = false;
  }
  if (!s.list_valid || (i32)d->items.count != s.seen_count ||
      (s.live && runtime::now() - s.last_rebuild >= kLiveSeconds))
    rebuild_list();
  i32 found = -1;
  if (s.scroll_to_selected) {
    for (u64 i = 0; i < s.shown.size(); ++i)
      if (d->items.items[s.shown[i]].asset_key == s.selected) found = (i32)i;
    if (found < 0) s.scroll_to_selected = false;
  }
  ImGuiListClipper clipper;
  clipper.Begin((int)s.shown.size());
  if (found >= 0) clipper.ForceDisplayRangeByIndices(found, found + 1);
  while (clipper.Step())
    for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
      const DBItem& item = d->items.items[s.shown[r]];
      ImGui::PushID((int)item.asset_key);
      const RelationCounts rel = relation_counts(*d, item);
      const AssetState status = db::asset_state(*d, item);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      if (ImGui::Selectable("##row", item.asset_key == s.selected,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap))
        select_row(item.asset_key);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", assets_or_empty(item.path));
      if (r == found) {
        ImGui::SetScrollHereY(0.5f);
        s.scroll_to_selected = false;
      }
      ImGui::SameLine(0, 0);
      assets_text(item.asset);
      if (ImGui::TableSetColumnIndex(1)) assets_text(item.id);
      if (ImGui::TableSetColumnIndex(2)) assets_text(item.prefix);
      if (ImGui::TableSetColumnIndex(3)) {
        if (item.is_folder)
          assets_dim(item.subtype && item.subtype[0] ? item.subtype : "folder");
        else
          assets_text(item.subtype);
      }
      if (ImGui::TableSetColumnIndex(4)) assets_text(item.ext);
      if (ImGui::TableSetColumnIndex(5)) {
        assets_status_text(status);
        assets_tooltip(status_style(status).tooltip);
      }
      for (int c = 0; c < 5; ++c)
        if (ImGui::TableSetColumnIndex(6 + c)) assets_count_cell(rel.counts[c], c == 4);
      if (ImGui::TableSetColumnIndex(11)) assets_dim(assets_tags(item, " ").c_str());
      if (ImGui::TableSetColumnIndex(12)) assets_dim(core::uuid_cstr(item.uuid));
      ImGui::PopID();
    }
  ImGui::EndTable();
}

void field_row(const char* label, const char* value) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextDisabled("%s", label);
  ImGui::TableSetColumnIndex(1);
  assets_wrapped(value && value[0] ? value : "-");
}

bool id_list(const char* name, const vn::Array<ID32>& ids, const char* tooltip) {
  char label[128];
  std::snprintf(label, sizeof label, "%s (%d)###%s", name, (int)ids.count, name);
  const bool open =
      ImGui::CollapsingHeader(label, ids.count >= 1 && ids.count <= 24 ? ImGuiTreeNodeFlags_DefaultOpen : 0);
  assets_tooltip(tooltip);
  if (!open) return false;
  ImGui::PushID(name);
  for (ID32 id : ids) {
    ImGui::PushID((int)id);
    // A text link: the id's text in the link colour, underlined while hovered.
    assets_text(kAssetsBlue, assets_id_text(id));
    if (ImGui::IsItemHovered()) {
      const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y), hi, ImGui::GetColorU32(kAssetsBlue));
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) select_link(id);
    ImGui::PopID();
  }
  ImGui::PopID();
  return true;
}

void asset_detail() {
  PanelState& s = g_assets_panel;
  const i32 index = selected_index();
  if (index < 0) {
    ImGui::TextDisabled("select an asset to see its details");
    return;
  }
  const DBData& d = *shown_db();
  const DBItem& item = d.items.items[index];
  ImGui::PushTextWrapPos(0.0f);
  assets_text(kAssetsYellow, item.asset);
  ImGui::PopTextWrapPos();
  if (ImGui::SmallButton(imgui::icon_text("$code.copy copy id###copy.id"))) ImGui::SetClipboardText(assets_or_empty(item.asset));
  ImGui::SameLine();
  if (ImGui::SmallButton(imgui::icon_text("$code.copy copy path###copy.path")))
    ImGui::SetClipboardText(assets_or_empty(item.path));
  if (ImGui::BeginTable("##assets.fields", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    field_row("asset", item.asset);
    field_row("id", item.id);
    field_row("path", item.path);
    field_row("root", item.prefix);
    field_row("root base", db::root_path(s.db, assets_or_empty(item.prefix)));
    field_row("subtype", item.subtype);
    field_row("ext", item.ext);
    field_row("folder", item.is_folder ? "yes" : "no");
    field_row("uuid", core::uuid_cstr(item.uuid));
    field_row("tags", assets_tags(item, "  ").c_str());
    ImGui::EndTable();
  }
  ImGui::TextDisabled("compile");
  ImGui::Separator();
  const AssetState status = db::asset_state(d, item);
  assets_status_text(status);
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  assets_tooltip(status_style(status).tooltip);
  DBTimes times;
  if (!db::get_times(d, item.asset_key, times)) {
    ImGui::TextDisabled("no times record");
  } else if (ImGui::BeginTable("##assets.times", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", item.modified_time);
    field_row("file time", text);
    std::snprintf(text, sizeof text, "%.6f", times.time);
    field_row("compiled at", text);
    field_row("content hash", core::uuid_valid(times.hash) ? core::uuid_cstr(times.hash) : "-");
    field_row("dirty", times.dirty ? "yes" : "no");
    for (i32 i = 0; i < times.version_count && i < kMaxTimesVersions; ++i) {
      char label[32];
      std::snprintf(label, sizeof label, "type %016llx", (unsigned long long)times.versions[i].type);
      std::snprintf(text, sizeof text, "version %016llx", (unsigned long long)times.versions[i].version);
      field_row(label, text);
    }
    ImGui::EndTable();
  }
  vn::Array<ID32> ids(vn::scratch_or_default());
  db::get_references(s.db, item.asset_key, ids);
  id_list("references", ids, "assets this one refers to. dependencies are included here too");
  vn::array::clear(ids);
  db::get_referenced_by(s.db, item.asset_key, ids);
  id_list("used by", ids, "assets that refer to this one");
  vn::array::clear(ids);
  db::get_dependencies(s.db, item.asset_key, ids);
  id_list("dependencies", ids, "references this asset needs compiled before it");
  vn::array::clear(ids);
  db::get_dependents(s.db, item.asset_key, ids);
  id_list("dependents", ids, "assets that need this one compiled before them");
  const u64 key = core::uuid_hash(item.uuid);
  i32 broken = 0;
  for (const DBBrokenRef& b : d.broken) broken += core::uuid_hash(b.uuid) == key ? 1 : 0;
  if (broken > 0) {
    char label[48];
    std::snprintf(label, sizeof label, "broken (%d)###broken", broken);
    if (ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen))
      for (const DBBrokenRef& b : d.broken) {
        if (core::uuid_hash(b.uuid) != key) continue;
        ImGui::PushID(&b);
        assets_text(kAssetsRed, b.text);
        if (b.flags & 1) {
          ImGui::SameLine();
          ImGui::TextDisabled("dependency");
        }
        ImGui::PopID();
      }
  }
}

void roots_tab() {
  const DBData* d = shown_db();
  if (!d) return;
  const ImGuiTableFlags flags =
      ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
  if (ImGui::BeginTable("##assets.roots", 6, flags)) {
    ImGui::TableSetupColumn("prefix");
    ImGui::TableSetupColumn("assets");
    ImGui::TableSetupColumn("indexed");
    ImGui::TableSetupColumn("root", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("subpath");
    ImGui::TableSetupColumn("times file");
    ImGui::TableHeadersRow();
    for (const DBRoot& root : d->roots) {
      ImGui::PushID(root.index);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      assets_text(kAssetsYellow, root.prefix);
      ImGui::TableSetColumnIndex(1);
      i32 n = 0;
      for (const DBItem& item : d->items) n += item.root_index == root.index ? 1 : 0;
      ImGui::Text("%d", n);
      ImGui::TableSetColumnIndex(2);
      if (root.indexed)
        ImGui::TextUnformatted("yes");
      else
        ImGui::TextColored(kAssetsAmber, "no");
      ImGui::TableSetColumnIndex(3);
      assets_text(root.path);
      ImGui::TableSetColumnIndex(4);
      assets_dim(root.subpath && root.subpath[0] ? root.subpath : "-");
      ImGui::TableSetColumnIndex(5);
      assets_dim(root.times_path && root.times_path[0] ? root.times_path : "-");
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  char label[48];
  std::snprintf(label, sizeof label, "ignored (%d)###ignored", (int)d->ignores.count);
  if (ImGui::CollapsingHeader(label))
    for (const char* pattern : d->ignores) {
      ImGui::Bullet();
      assets_text(pattern);
    }
}

void draw() {
  toolbar();
  if (!ImGui::BeginTabBar("##assets.tabs")) return;
  if (ImGui::BeginTabItem("database")) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::BeginChild("##assets.list", ImVec2(avail.x * 0.65f, 0), false);
    asset_list();
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##assets.detail", ImVec2(0, 0), true);
    asset_detail();
    ImGui::EndChild();
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("roots")) {
    roots_tab();
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

}  // namespace vorn::assets::debugvis
