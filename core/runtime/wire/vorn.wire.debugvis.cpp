// The "Wires" debug panel: activity sampling, the rows and their sort, the toolbar, the list,
// the selected wire's detail, the delivery log, the problems tab and the "VornWires" ini entry.

#include "core/runtime/wire/vorn.wire.debugvis.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::wire::debugvis {
namespace plot = vorn::imgui::plot;

namespace {

const ImVec4 kWarn(0.95f, 0.65f, 0.25f, 1.0f);
const ImVec4 kBail(0.95f, 0.30f, 0.35f, 1.0f);
const ImVec4 kPinColour(0.95f, 0.88f, 0.40f, 1.0f);
const ImVec4 kLive(0.40f, 0.85f, 1.0f, 1.0f);
constexpr const char* kTypeName = "VornWires";
constexpr const char* kPassHelp =
    "main: the wire dispatch after the sim tick, every pending send\n"
    "tagged: dispatched on its own by tag, either a pass inside the frame (blocks defined, assets reloaded) or right "
    "at the send";

ImVec4 dimmed() { return ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]; }

void dim_text(const char* text) { ImGui::TextColored(dimmed(), "%s", text); }

void tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void count_cell(u64 v) {
  if (v == 0) {
    dim_text("0");
    return;
  }
  ImGui::Text("%llu", (unsigned long long)v);
}

void time_cell(f64 seconds) {
  if (!(seconds > 0)) {
    dim_text("-");
    return;
  }
  ImGui::Text("%.3f ms", seconds * 1000.0);
}

void frame_cell(u64 stamp) {
  if (stamp == 0) {
    dim_text("never");
    return;
  }
  const u64 now = frame::index();
  const u64 d = now > stamp ? now - stamp : 0;
  if (d <= 1)
    ImGui::TextColored(kLive, "now");
  else
    ImGui::Text("%llu ago", (unsigned long long)d);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("frame %llu", (unsigned long long)stamp);
}

f64 average_of(const WireId& id) {
  const u64 n = id.delivered + id.unheard;
  return n ? id.time_total / (f64)n : 0.0;
}

std::string uuid_text(const WireId& id) { return core::uuid_cstr(id.uuid); }

void copy_text(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

bool pin_writable(const std::string& name) { return imgui::storable_pin(name); }

// --- settings --------------------------------------------------------------------------------

void settings_clear(ImGuiContext*, ImGuiSettingsHandler*) {
  state().pins.clear();
  state().unnamed = true;
}

void* settings_open(ImGuiContext*, ImGuiSettingsHandler*, const char* name) {
  return name && strcmp(name, "pins") == 0 ? (void*)&state() : nullptr;
}

void settings_line(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
  if (!entry || !line) return;
  State& s = state();
  if (strncmp(line, "pin=", 4) == 0) {
    const char* rest = line + 4;
    const u64 n = strnlen(rest, kPinMax + 1);
    if (n == 0 || n > kPinMax) return;
    std::string pin(rest, n);
    if (!pin_writable(pin)) return;
    s.pins.add(pin);
  } else if (strncmp(line, "unnamed=", 8) == 0) {
    s.unnamed = strtol(line + 8, nullptr, 10) != 0;
  }
}

void settings_write(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
  const State& s = state();
  out->appendf("[%s][pins]\n", handler && handler->TypeName ? handler->TypeName : kTypeName);
  out->appendf("unnamed=%d\n", s.unnamed ? 1 : 0);
  i32 skipped = 0;
  for (const std::string& pin : s.pins) {
    if (!pin_writable(pin)) {
      skipped += 1;
      continue;
    }
    out->append("pin=");
    out->append(pin.c_str(), pin.c_str() + pin.size());
    out->append("\n");
  }
  out->append("\n");
  if (skipped)
    spdlog::warn("vorn / wire / debugvis / {} pinned wire name(s) with a line break or ']' not saved\n", skipped);
}

}  // namespace

State& state() {
  static State s;
  return s;
}

ImGuiSettingsHandler settings_handler() {
  ImGuiSettingsHandler h;
  h.TypeName = kTypeName;
  h.TypeHash = ImHashStr(kTypeName);
  h.ClearAllFn = settings_clear;
  h.ReadOpenFn = settings_open;
  h.ReadLineFn = settings_line;
  h.WriteAllFn = settings_write;
  return h;
}

void init() {
  State& s = state();
  if (s.initialised) return;
  s.initialised = true;
  const ImGuiSettingsHandler handler = settings_handler();
  vorn::debugvis::add_settings_handler(&handler);
  if (!vorn::debugvis::find_panel("Wires")) vorn::debugvis::add_panel("Wires", draw, 1, nullptr);
  spdlog::debug("vorn / wire / debugvis / init\n");
}

void shutdown() {
  State& s = state();
  s.initialised = false;
  s.activity.clear();
  s.last_rate_time = -1.0;
  s.selected = -1;
}

// --- names -----------------------------------------------------------------------------------

std::string wire_name(const WireId& id) {
  if (!id.made) return uuid_text(id);
  const char* key = strings::get(id.key);
  std::string name = key ? key : "";
  if (id.index != kNoIndex) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, ":%d", id.index);
    name += buffer;
  }
  return name;
}

std::string handle_text(u64 handle) {
  static const char* const kTagNames[] = {
      "invalid",    "path",       "render_set", "geo",       "ib",          "vb",           "mat",
      "mat_block",  "image",      "world",      "entity",    "camera",      "transform",    "text",
      "anim",       "interval",   "clock",      "shape2D",   "ray2D",       "context",      "ui",
      "control",    "tile",       "block",      "block_slot", "set",        "atlas",        "wire_connection",
      "edit_buffer", "render_view", "net_input", "net_host",  "net_connection", "net_session"};
  static_assert(sizeof(kTagNames) / sizeof(kTagNames[0]) == 34);
  char buffer[64];
  if (handle == 0) return "0";
  const u64 high = handle >> 32;
  if (handle < (1ull << 40) && high >= 1 && high <= 33) {
    snprintf(buffer, sizeof buffer, "%s %u", kTagNames[high], (u32)handle);
    return buffer;
  }
  snprintf(buffer, sizeof buffer, "%llu", (unsigned long long)handle);
  return buffer;
}

const char* pass_name(WirePass pass) {
  switch (pass) {
    case WirePass::main: return "main";
    case WirePass::tagged: return "tagged";
    default: return "-";
  }
}

bool is_pinned(const std::string& name) { return state().pins.contains(name); }

void toggle_pin(const std::string& name) {
  if (!state().pins.contains(name) && !imgui::storable_pin(name)) {
    spdlog::warn("vorn / wire / debugvis / not pinned: the wire name is empty or holds a line break or ']', which the "
                 "saved panel state cannot hold\n");
    return;
  }
  state().pins.toggle(name);
  if (ImGui::GetCurrentContext()) ImGui::MarkIniSettingsDirty();
}

// --- activity and rows -----------------------------------------------------------------------

void sample_activity(f64 now) {
  State& s = state();
  const bool update = s.last_rate_time < 0 || now - s.last_rate_time >= 1.0;
  f64 elapsed = s.last_rate_time < 0 ? 1.0 : now - s.last_rate_time;
  if (!(elapsed > 0)) elapsed = 1.0;
  const u64 n = id_count();
  for (u64 i = 0; i < n; ++i) {
    const WireId& id = id_at(i);
    WireActivity& a = s.activity[(i32)i];
    const u64 delta = id.sends >= a.last_sends ? id.sends - a.last_sends : 0;
    a.last_sends = id.sends;
    a.history[a.position] = (f32)delta;
    a.position = (a.position + 1) % kHistory;
    if (!update) {
      a.pending += delta;
    } else {
      a.rate = (f64)(delta + a.pending) / elapsed;
      a.pending = 0;
    }
  }
  if (update) s.last_rate_time = now;
}

void build_rows(std::vector<WireRow>& rows) {
  State& s = state();
  rows.clear();
  const bool filtering = s.filter.IsActive();
  const u64 n = id_count();
  for (u64 i = 0; i < n; ++i) {
    const WireId& id = id_at(i);
    if (!id.made && !s.unnamed) continue;
    WireRow row;
    row.index = (i32)i;
    row.name = wire_name(id);
    if (filtering && !s.filter.PassFilter(row.name.c_str(), row.name.c_str() + row.name.size())) continue;
    row.pinned = is_pinned(row.name);
    rows.push_back(std::move(row));
  }
}

namespace {

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

int compare_column(const WireRow& a, const WireRow& b, i32 column) {
  const WireId& x = id_at((u64)a.index);
  const WireId& y = id_at((u64)b.index);
  const State& s = state();
  auto rate = [&](i32 index) {
    auto it = s.activity.find(index);
    return it == s.activity.end() ? 0.0 : it->second.rate;
  };
  switch (column) {
    case kColHandlers: return three_way(x.handlers, y.handlers);
    case kColSends: return three_way(x.sends, y.sends);
    case kColRate: return three_way(rate(a.index), rate(b.index));
    case kColUnheard: return three_way(x.unheard, y.unheard);
    case kColCalls: return three_way(x.calls, y.calls);
    case kColAvg: return three_way(average_of(x), average_of(y));
    case kColMax: return three_way(x.time_max, y.time_max);
    case kColLast: return three_way(x.time_last, y.time_last);
    case kColSent: return three_way(x.last_send_frame, y.last_send_frame);
    case kColPass: return three_way((u8)x.last_pass, (u8)y.last_pass);
    case kColUuid: return three_way(core::uuid_hash(x.uuid), core::uuid_hash(y.uuid));
    default: return a.name.compare(b.name) < 0 ? -1 : a.name.compare(b.name) > 0 ? 1 : 0;
  }
}

}  // namespace

void sort_rows(std::vector<WireRow>& rows, i32 column, bool descending) {
  std::stable_sort(rows.begin(), rows.end(), [&](const WireRow& a, const WireRow& b) {
    if (a.pinned != b.pinned) return a.pinned;
    const int c = compare_column(a, b, column);
    return descending ? c > 0 : c < 0;
  });
}

// --- drawing ---------------------------------------------------------------------------------

void clear() {
  State& s = state();
  reset_stats();
  s.activity.clear();
  s.last_rate_time = -1.0;
}

void draw_toolbar(i32 rows) {
  State& s = state();
  ImGui::SetNextItemWidth(260);
  if (ImGui::InputTextWithHint("##filter", "filter wire (a,b -c)", s.filter.InputBuf, IM_ARRAYSIZE(s.filter.InputBuf)))
    s.filter.Build();
  tooltip("comma separates terms, - excludes");
  ImGui::SameLine();
  if (ImGui::Checkbox("unnamed", &s.unnamed)) ImGui::MarkIniSettingsDirty();
  tooltip("include wires sent or connected with a raw uuid, not made through wire make_id");
  ImGui::SameLine();
  bool track = tracking();
  if (ImGui::Checkbox("track", &track)) set_tracking(track);
  tooltip("count and time each send and handler call. off by default, the vorn.wire config track field turns it on");
  ImGui::SameLine();
  bool record = recording();
  const bool tracked = tracking();
  if (!tracked) ImGui::BeginDisabled();
  if (ImGui::Checkbox("record", &record)) set_recording(record);
  if (!tracked) ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("keep each dispatched send in the log (the last %lld)", (long long)record_capacity());
  ImGui::SameLine();
  if (ImGui::Button(imgui::icon_text("$code.clear-all clear###clear"))) clear();
  tooltip("reset the counters, times and the log");
  ImGui::SameLine();
  ImGui::Text("%d shown  %lld wires  %llu pending", rows, (long long)id_count(), (unsigned long long)pending_count());
  if (bail_count() != 0) {
    ImGui::SameLine();
    ImGui::TextColored(kBail, "%llu dispatch bails", (unsigned long long)bail_count());
  }
}

namespace {

void pass_cell(const WireId& id) {
  if (id.last_pass == WirePass::tagged) {
    const char* tag = id.last_tag ? strings::get(id.last_tag) : nullptr;
    ImGui::Text("tagged %s", tag ? tag : "-");
  } else {
    ImGui::TextUnformatted(pass_name(id.last_pass));
  }
  tooltip(kPassHelp);
}

void row_menu(const WireRow& row, const WireId& id) {
  if (!ImGui::BeginPopupContextItem("##row")) return;
  if (ImGui::MenuItem(row.pinned ? "unpin" : "pin")) toggle_pin(row.name);
  if (ImGui::MenuItem("copy name")) copy_text(row.name);
  if (ImGui::MenuItem("copy uuid")) copy_text(uuid_text(id));
  ImGui::EndPopup();
}

void activity_cell(i32 index) {
  const State& s = state();
  auto it = s.activity.find(index);
  f64 ys[kHistory] = {};
  f64 top = 1.0;
  if (it != s.activity.end()) {
    for (i32 k = 0; k < kHistory; ++k) {
      ys[k] = it->second.history[(it->second.position + k) % kHistory];
      top = std::max(top, ys[k]);
    }
  }
  const ImVec2 size(ImGui::GetContentRegionAvail().x, ImGui::GetTextLineHeight());
  if (plot::begin("##activity", size, plot::kPlotNoTitle | plot::kPlotNoMenus | plot::kPlotNoInputs)) {
    plot::setup_axis(plot::kX, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels);
    plot::setup_axis(plot::kY, nullptr, plot::kAxisNoLabel | plot::kAxisNoTickLabels);
    plot::setup_axis_limits(plot::kX, 0, kHistory - 1, plot::kAlways);
    plot::setup_axis_limits(plot::kY, 0, top, plot::kAlways);
    plot::plot_line("##sends", ys, kHistory, 1.0, 0.0, plot::LineStyle{ImGui::GetColorU32(kLive), 1.0f});
    plot::end();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("sends per drawn frame, the last %d", kHistory);
}

void list_row(const WireRow& row) {
  State& s = state();
  const WireId& id = id_at((u64)row.index);
  ImGui::TableNextRow();
  ImGui::PushID(row.index);
  ImGui::TableSetColumnIndex(kColPin);
  ImGui::PushStyleColor(ImGuiCol_Text, row.pinned ? kPinColour : dimmed());
  if (ImGui::SmallButton(imgui::icon_text(row.pinned ? "$code.pinned###pin" : "$code.pin###pin"))) toggle_pin(row.name);
  ImGui::PopStyleColor();
  tooltip(row.pinned ? "unpin" : "pin to the top");
  if (ImGui::TableSetColumnIndex(kColWire)) {
    const u64 now = frame::index();
    const bool live = id.last_send_frame != 0 && now >= id.last_send_frame && now - id.last_send_frame < 2;
    const bool coloured = !id.made || live;
    if (coloured) ImGui::PushStyleColor(ImGuiCol_Text, !id.made ? dimmed() : kLive);
    if (ImGui::Selectable(row.name.c_str(), s.selected == row.index,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap))
      s.selected = row.index;
    if (coloured) ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
      if (id.made)
        ImGui::SetTooltip("%s\n%s", row.name.c_str(), uuid_text(id).c_str());
      else
        ImGui::SetTooltip("a raw uuid, not made through wire make_id so it has no name");
    }
    row_menu(row, id);
  }
  if (ImGui::TableSetColumnIndex(kColHandlers)) {
    if (id.handlers == 0)
      dim_text("0");
    else
      ImGui::Text("%d", id.handlers);
  }
  if (ImGui::TableSetColumnIndex(kColSends)) count_cell(id.sends);
  if (ImGui::TableSetColumnIndex(kColRate)) {
    auto it = s.activity.find(row.index);
    const f64 rate = it == s.activity.end() ? 0.0 : it->second.rate;
    if (rate > 0)
      ImGui::Text("%.1f", rate);
    else
      dim_text("0");
  }
  if (ImGui::TableSetColumnIndex(kColUnheard)) {
    if (id.unheard)
      ImGui::TextColored(kWarn, "%llu", (unsigned long long)id.unheard);
    else
      dim_text("0");
  }
  if (ImGui::TableSetColumnIndex(kColCalls)) count_cell(id.calls);
  if (ImGui::TableSetColumnIndex(kColAvg)) time_cell(average_of(id));
  if (ImGui::TableSetColumnIndex(kColMax)) time_cell(id.time_max);
  if (ImGui::TableSetColumnIndex(kColLast)) time_cell(id.time_last);
  if (ImGui::TableSetColumnIndex(kColSent)) frame_cell(id.last_send_frame);
  if (ImGui::TableSetColumnIndex(kColPass)) pass_cell(id);
  if (ImGui::TableSetColumnIndex(kColActivity)) activity_cell(row.index);
  if (ImGui::TableSetColumnIndex(kColUuid)) ImGui::TextUnformatted(uuid_text(id).c_str());
  ImGui::PopID();
}

}  // namespace

void draw_list(std::vector<WireRow>& rows) {
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                ImGuiTableFlags_ScrollX | ImGuiTableFlags_SizingFixedFit;
  i32 column = kColWire;
  bool descending = false;
  if (ImGui::BeginTable("##wires.list", kColumnCount, flags)) {
    ImGui::TableSetupScrollFreeze(2, 1);
    const ImGuiTableColumnFlags num = ImGuiTableColumnFlags_PreferSortDescending;
    ImGui::TableSetupColumn(imgui::icon_text("$code.pinned###pinned"),
                            ImGuiTableColumnFlags_NoSort | ImGuiTableColumnFlags_NoHide | ImGuiTableColumnFlags_WidthFixed,
                            0, kColPin);
    ImGui::TableSetupColumn("wire", ImGuiTableColumnFlags_DefaultSort | ImGuiTableColumnFlags_NoHide | ImGuiTableColumnFlags_WidthFixed,
                            280, kColWire);
    ImGui::TableSetupColumn("handlers", num, 0, kColHandlers);
    ImGui::TableSetupColumn("sends", num, 0, kColSends);
    ImGui::TableSetupColumn("per sec", num, 0, kColRate);
    ImGui::TableSetupColumn("unheard", num, 0, kColUnheard);
    ImGui::TableSetupColumn("calls", num | ImGuiTableColumnFlags_DefaultHide, 0, kColCalls);
    ImGui::TableSetupColumn("avg", num, 0, kColAvg);
    ImGui::TableSetupColumn("max", num, 0, kColMax);
    ImGui::TableSetupColumn("last", num, 0, kColLast);
    ImGui::TableSetupColumn("sent", num, 0, kColSent);
    ImGui::TableSetupColumn("pass", num, 0, kColPass);
    ImGui::TableSetupColumn("activity", ImGuiTableColumnFlags_NoSort | ImGuiTableColumnFlags_WidthStretch, 0, kColActivity);
    ImGui::TableSetupColumn("uuid", ImGuiTableColumnFlags_DefaultHide, 0, kColUuid);
    ImGui::TableHeadersRow();
    if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs()) {
      if (specs->SpecsCount > 0) {
        column = (i32)specs->Specs[0].ColumnUserID;
        descending = specs->Specs[0].SortDirection == ImGuiSortDirection_Descending;
      }
      specs->SpecsDirty = false;
    }
    sort_rows(rows, column, descending);
    ImGuiListClipper clipper;
    clipper.Begin((int)rows.size());
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) list_row(rows[(u64)i]);
    ImGui::EndTable();
  } else {
    sort_rows(rows, column, descending);
  }
}

namespace {

void field_row(const char* field, const std::string& value) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextUnformatted(field);
  ImGui::TableSetColumnIndex(1);
  ImGui::TextWrapped("%s", value.empty() ? "-" : value.c_str());
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer, strings::utf8_prefix(buffer, strlen(buffer), sizeof buffer - 1));
}

void block_cell(u32 block, u32 instance) {
  if (block == 0)
    ImGui::TextUnformatted("-");
  else
    ImGui::Text("%u:%u", block, instance);
}

void handle_cell(u64 handle) {
  ImGui::TextUnformatted(handle_text(handle).c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%llu", (unsigned long long)handle);
}

}  // namespace

void draw_detail() {
  State& s = state();
  if (s.selected < 0 || (u64)s.selected >= id_count()) {
    ImGui::TextUnformatted("select a wire to see its handlers and recent sends");
    return;
  }
  const WireId& id = id_at((u64)s.selected);
  const std::string name = wire_name(id);
  ImGui::TextColored(kPinColour, "%s", name.c_str());
  if (ImGui::Button(imgui::icon_text("$code.copy copy name###copy.name"))) copy_text(name);
  ImGui::SameLine();
  if (ImGui::Button(imgui::icon_text("$code.copy copy uuid###copy.uuid"))) copy_text(uuid_text(id));
  if (ImGui::BeginTable("##wires.fields", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("field");
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    field_row("uuid", uuid_text(id));
    if (id.made) {
      const char* key = strings::get(id.key);
      field_row("key", key ? key : "");
      if (id.index != kNoIndex) field_row("index", formatted("%d", id.index));
    }
    field_row("handlers", formatted("%d now, %llu connected", id.handlers, (unsigned long long)id.connects));
    field_row("sends", formatted("%llu sent, %llu delivered, %llu unheard", (unsigned long long)id.sends,
                                 (unsigned long long)id.delivered, (unsigned long long)id.unheard));
    field_row("handler calls", formatted("%llu", (unsigned long long)id.calls));
    field_row("time", formatted("%.3f ms total, %.3f ms avg, %.3f ms max", id.time_total * 1000.0,
                                average_of(id) * 1000.0, id.time_max * 1000.0));
    field_row("last frame", formatted("sent %llu, dispatched %llu", (unsigned long long)id.last_send_frame,
                                      (unsigned long long)id.last_dispatch_frame));
    ImGui::EndTable();
  }
  WireHandlerInfo handlers[kDetailHandlers];
  const i32 count = std::min(handlers_of(id.uuid, handlers, kDetailHandlers), kDetailHandlers);
  char header[64];
  snprintf(header, sizeof header, "handlers (%d)###handlers", count);
  if (ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen)) {
    if (count <= 0) {
      ImGui::TextUnformatted("nothing connected");
    } else if (ImGui::BeginTable("##wires.handlers", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
      ImGui::TableSetupColumn("connection");
      ImGui::TableSetupColumn("calls");
      ImGui::TableSetupColumn("avg");
      ImGui::TableSetupColumn("max");
      ImGui::TableHeadersRow();
      for (i32 i = 0; i < count; ++i) {
        const WireHandlerInfo& h = handlers[i];
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::Text("%u", (u32)h.conn.id);
        ImGui::TableSetColumnIndex(1);
        count_cell(h.calls);
        ImGui::TableSetColumnIndex(2);
        time_cell(h.calls ? h.time_total / (f64)h.calls : 0.0);
        ImGui::TableSetColumnIndex(3);
        time_cell(h.time_max);
      }
      ImGui::EndTable();
    }
  }
  if (ImGui::CollapsingHeader("recent sends###recent", ImGuiTreeNodeFlags_DefaultOpen)) {
    std::vector<const WireRecord*> recent;
    const u64 written = records_written();
    const u64 oldest = written > record_capacity() ? written - record_capacity() : 0;
    for (u64 n = written; n > oldest && (i32)recent.size() < kRecentSends; --n) {
      const WireRecord* r = record_at(n - 1);
      if (r && r->wire == s.selected) recent.push_back(r);
    }
    if (recent.empty()) {
      ImGui::TextUnformatted(recording() ? "no sends in the log" : "recording is off");
    } else if (ImGui::BeginTable("##wires.recent", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
      ImGui::TableSetupColumn("frame");
      ImGui::TableSetupColumn("handle");
      ImGui::TableSetupColumn("block");
      ImGui::TableSetupColumn("time");
      ImGui::TableHeadersRow();
      for (const WireRecord* r : recent) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::Text("%llu", (unsigned long long)r->send_frame);
        ImGui::TableSetColumnIndex(1);
        handle_cell(r->handle);
        ImGui::TableSetColumnIndex(2);
        block_cell(r->block, r->instance);
        ImGui::TableSetColumnIndex(3);
        time_cell(r->duration);
      }
      ImGui::EndTable();
    }
  }
}

void collect_log(std::vector<u64>& out) {
  State& s = state();
  out.clear();
  const bool filtering = s.filter.IsActive();
  const u64 written = records_written();
  const u64 oldest = written > record_capacity() ? written - record_capacity() : 0;
  const u64 ids = id_count();
  // Each wire's name and its verdict, computed once per drawing.
  std::unordered_map<i32, bool> passes;
  for (u64 n = written; n > oldest; --n) {
    const WireRecord* r = record_at(n - 1);
    if (!r) continue;
    if (s.selected_only && r->wire != s.selected) continue;
    if (s.late_only && !(r->send_frame < r->dispatch_frame)) continue;
    if (filtering) {
      if (r->wire < 0 || (u64)r->wire >= ids) continue;
      auto it = passes.find(r->wire);
      if (it == passes.end()) {
        const std::string name = wire_name(id_at((u64)r->wire));
        it = passes.emplace(r->wire, s.filter.PassFilter(name.c_str(), name.c_str() + name.size())).first;
      }
      if (!it->second) continue;
    }
    out.push_back(n - 1);
  }
}

void draw_log() {
  State& s = state();
  ImGui::Checkbox("selected wire only", &s.selected_only);
  tooltip("only sends on the wire selected in the wires tab");
  ImGui::SameLine();
  ImGui::Checkbox("late only", &s.late_only);
  tooltip("only sends delivered in a later frame than they were sent, like a send made after the frame's dispatch");
  std::vector<u64> shown;
  collect_log(shown);
  const u64 written = records_written();
  const u64 kept = std::min(written, record_capacity());
  ImGui::Text("%d shown  %llu logged", (i32)shown.size(), (unsigned long long)kept);
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit;
  if (!ImGui::BeginTable("##wires.log", 9, flags)) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("frame");
  ImGui::TableSetupColumn("wire", ImGuiTableColumnFlags_WidthFixed, 280);
  ImGui::TableSetupColumn("pass");
  ImGui::TableSetupColumn("handlers");
  ImGui::TableSetupColumn("handle");
  ImGui::TableSetupColumn("block");
  ImGui::TableSetupColumn("waited");
  ImGui::TableSetupColumn("time");
  ImGui::TableSetupColumn("tag", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableHeadersRow();
  const u64 ids = id_count();
  ImGuiListClipper clipper;
  clipper.Begin((int)shown.size());
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const WireRecord* r = record_at(shown[(u64)i]);
      if (!r) continue;
      ImGui::TableNextRow();
      ImGui::PushID(i);
      ImGui::TableSetColumnIndex(0);
      ImGui::Text("%llu", (unsigned long long)r->send_frame);
      ImGui::TableSetColumnIndex(1);
      if (r->wire >= 0 && (u64)r->wire < ids) {
        const WireId& id = id_at((u64)r->wire);
        const std::string name = wire_name(id);
        if (!id.made) ImGui::PushStyleColor(ImGuiCol_Text, dimmed());
        if (ImGui::Selectable(name.c_str(), s.selected == r->wire)) s.selected = r->wire;
        if (!id.made) ImGui::PopStyleColor();
      } else {
        ImGui::TextUnformatted("-");
      }
      ImGui::TableSetColumnIndex(2);
      ImGui::TextUnformatted(pass_name(r->pass));
      tooltip(kPassHelp);
      ImGui::TableSetColumnIndex(3);
      if (r->handlers == 0)
        ImGui::TextColored(kWarn, "0");
      else
        ImGui::Text("%d", r->handlers);
      ImGui::TableSetColumnIndex(4);
      handle_cell(r->handle);
      ImGui::TableSetColumnIndex(5);
      block_cell(r->block, r->instance);
      ImGui::TableSetColumnIndex(6);
      if (r->dispatch_frame > r->send_frame) {
        const u64 frames = r->dispatch_frame - r->send_frame;
        ImGui::TextColored(kWarn, "%llu frame%s", (unsigned long long)frames, frames == 1 ? "" : "s");
      } else {
        ImGui::Text("%.3f ms", (r->dispatch_time - r->send_time) * 1000.0);
      }
      tooltip("from the send to the start of its dispatch");
      ImGui::TableSetColumnIndex(7);
      time_cell(r->duration);
      ImGui::TableSetColumnIndex(8);
      const char* tag = r->tag ? strings::get(r->tag) : nullptr;
      ImGui::TextUnformatted(r->tag ? (tag ? tag : "?") : "-");
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
}

void collect_problems(Problems& out) {
  out = Problems{};
  const u64 written = records_written();
  const u64 oldest = written > record_capacity() ? written - record_capacity() : 0;
  for (u64 n = oldest; n < written; ++n) {
    const WireRecord* r = record_at(n);
    if (r && r->send_frame < r->dispatch_frame) out.late_counts[r->wire] += 1;
  }
  const u64 ids = id_count();
  for (u64 i = 0; i < ids; ++i) {
    const WireId& id = id_at(i);
    if (id.unheard > 0) out.unheard.push_back((i32)i);
    if (out.late_counts.count((i32)i)) out.late.push_back((i32)i);
    if (!id.made) out.unnamed.push_back((i32)i);
  }
}

namespace {

void problem_section(const char* name, const std::vector<i32>& wires, const char* help, const ImVec4& colour,
                     const Problems& problems, i32 which) {
  char header[96];
  snprintf(header, sizeof header, "%s (%d)###%s", name, (i32)wires.size(), name);
  const bool open = ImGui::CollapsingHeader(header, wires.empty() ? 0 : ImGuiTreeNodeFlags_DefaultOpen);
  tooltip(help);
  if (!open) return;
  if (wires.empty()) {
    ImGui::TextUnformatted("none");
    return;
  }
  State& s = state();
  for (i32 index : wires) {
    const WireId& id = id_at((u64)index);
    const std::string label = wire_name(id);
    ImGui::PushID(index);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    if (ImGui::Selectable(label.c_str(), s.selected == index, 0, ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0)))
      s.selected = index;
    ImGui::PopStyleColor();
    ImGui::SameLine();
    if (which == 0) {
      ImGui::TextColored(dimmed(), "%llu of %llu sends had no handler", (unsigned long long)id.unheard,
                         (unsigned long long)id.sends);
    } else if (which == 1) {
      auto it = problems.late_counts.find(index);
      ImGui::TextColored(dimmed(), "%llu in the log", (unsigned long long)(it == problems.late_counts.end() ? 0 : it->second));
    } else {
      ImGui::TextColored(dimmed(), "%llu sends, %d handlers", (unsigned long long)id.sends, id.handlers);
    }
    ImGui::PopID();
  }
}

}  // namespace

void draw_problems() {
  if (bail_count() != 0)
    ImGui::TextColored(kBail, "the dispatch bailed %llu times at its event limit, likely a wire feedback loop",
                       (unsigned long long)bail_count());
  Problems p;
  collect_problems(p);
  problem_section("unheard sends", p.unheard, "sends dispatched with nothing connected", kWarn, p, 0);
  problem_section("delivered late", p.late,
                  "sends delivered in a later frame than sent, usually a send after the frame's wire dispatch", kWarn, p, 1);
  problem_section("unnamed", p.unnamed, "wires used with a raw uuid instead of wire make_id, so they can't be named",
                  dimmed(), p, 2);
}

void draw() {
  sample_activity(runtime::now());
  std::vector<WireRow> rows;
  build_rows(rows);
  draw_toolbar((i32)rows.size());
  if (!tracking())
    ImGui::TextColored(kWarn,
                       "tracking is off, sends and times are not counted. turn on track above, or set vorn.wire.track = "
                       "true in the project config");
  if (!ImGui::BeginTabBar("##wires.tabs")) return;
  if (ImGui::BeginTabItem("wires")) {
    const f32 row = ImGui::GetContentRegionAvail().x;
    State& s = state();
    if (s.list_width < 0) s.list_width = row * 0.7f;
    if (ImGui::BeginChild("##wires.table", ImVec2(s.list_width, 0), false)) draw_list(rows);
    ImGui::EndChild();
    vorn::debugvis::side_split("##wires.split", &s.list_width, row);
    if (ImGui::BeginChild("##wires.detail", ImVec2(0, 0), true)) draw_detail();
    ImGui::EndChild();
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("log")) {
    draw_log();
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("problems")) {
    draw_problems();
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

}  // namespace vorn::wire::debugvis
