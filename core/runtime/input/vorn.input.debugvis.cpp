// The "Input" debug panel: the sampler and its ring of formatted lines, the graph strip with
// its channel toggles, the named events view and the log view.

#include "core/runtime/input/vorn.input.debugvis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::input::debugvis {
namespace {

struct Rgba {
  f32 r, g, b, a;
};
constexpr Rgba kFrameGrey{0.40f, 0.40f, 0.44f, 1};
constexpr Rgba kPart[5] = {{0.33f, 0.80f, 0.99f, 1}, {0.96f, 0.00f, 0.49f, 1}, {1, 1, 1, 1}, {0.53f, 0.53f, 0.53f, 1},
                           {0.68f, 0.51f, 1.0f, 1}};
constexpr Rgba kEventYellow{0.95f, 0.88f, 0.40f, 1};
constexpr Rgba kBeganGreen{0.45f, 0.90f, 0.50f, 1};
constexpr Rgba kEndedRed{0.95f, 0.40f, 0.40f, 1};
constexpr Rgba kKindGrey{0.55f, 0.55f, 0.60f, 1};
constexpr Rgba kHeldPink{0.965f, 0.0f, 0.486f, 1};
constexpr Rgba kCodeGrey{0.75f, 0.75f, 0.78f, 1};
const ImVec4 kHeading(0.95f, 0.88f, 0.40f, 1);
const ImVec4 kLightBlue(0.40f, 0.85f, 1.0f, 1);
const ImVec4 kAmber(0.95f, 0.80f, 0.30f, 1);
const ImVec4 kDarkGrey(0.30f, 0.30f, 0.34f, 1);
const ImVec4 kPink(0.96f, 0.00f, 0.49f, 1);
const ImVec4 kGreen(0.45f, 0.90f, 0.50f, 1);
const ImVec4 kRed(0.95f, 0.40f, 0.40f, 1);

ImVec4 dimmed() {
  return ImGui::GetCurrentContext() ? ImGui::GetStyle().Colors[ImGuiCol_TextDisabled] : ImVec4(0.5f, 0.5f, 0.5f, 1);
}

const char* name_of(ID32 id) {
  const char* text = strings::get(id);
  return text ? text : "?";
}

const char* safe(const char* text) { return text ? text : ""; }

// Appends coloured runs to a fixed line, cutting at a character and stopping at the run cap.
struct Line {
  char* text;
  i32 cap;  // bytes the text may hold, without its terminating zero
  i32* length;
  imgui::TextRun* runs;
  i32 run_cap;
  i32* run_count;

  void plain(const char* s) {
    const i32 room = cap - *length;
    if (room <= 0 || !s) return;
    const u64 n = strings::utf8_prefix(s, strlen(s), (u64)room);
    memcpy(text + *length, s, n);
    *length += (i32)n;
    text[*length] = 0;
  }
  bool run(const char* s, const Rgba& c) {
    if (*run_count >= run_cap || !s || !*s) return false;
    const i32 start = *length;
    plain(s);
    if (*length == start) return false;
    imgui::TextRun& r = runs[(*run_count)++];
    r.start = start;
    r.length = *length - start;
    r.color[0] = c.r;
    r.color[1] = c.g;
    r.color[2] = c.b;
    r.color[3] = c.a;
    return true;
  }
};

Line entry_line(InputLogEntry& e) {
  e.text[0] = 0;
  e.length = 0;
  e.segment_count = 0;
  return Line{e.text, kLineBytes - 1, &e.length, e.segments, kLineSegments, &e.segment_count};
}

// The frame number, then the parts (empty ones left out with their separator).
void write_parts(InputLogEntry& e, u64 frame, const char* const parts[5], const Rgba* colours) {
  Line line = entry_line(e);
  char number[24];
  snprintf(number, sizeof number, "%llu", (unsigned long long)frame);
  line.run(number, kFrameGrey);
  bool first = true;
  for (i32 i = 0; i < 5; ++i) {
    if (!parts[i] || !parts[i][0]) continue;
    line.plain(first ? "    " : " / ");
    first = false;
    if (!line.run(parts[i], colours[i])) break;
  }
}

i32 newest_slot() {
  const State& s = state();
  const u32 n = (u32)s.log.size();
  if (n == 0) return -1;
  return n < kLogCapacity ? (i32)n - 1 : (i32)((s.oldest + kLogCapacity - 1) % kLogCapacity);
}

InputLogEntry& new_entry(u32 kind, u32 key) {
  State& s = state();
  s.logged += 1;
  InputLogEntry* e;
  if (s.log.size() < kLogCapacity) {
    s.log.emplace_back();
    e = &s.log.back();
  } else {
    e = &s.log[s.oldest];
    s.kind_counts[e->kind] -= 1;
    *e = InputLogEntry{};
    s.oldest = (s.oldest + 1) % kLogCapacity;
  }
  e->kind = kind;
  e->key = key;
  e->count = 1;
  s.kind_counts[kind] += 1;
  return *e;
}

u32 merge_key(const InputEvent& e) {
  if (e.type == key_down) return (u32)e.key;
  if (e.type == pad_axis) return (u32)e.gamepad * 256u + e.gamepad_axis;
  return 0;
}

bool absorbs(const InputLogEntry& entry, const InputEvent& e) {
  if (e.type == key_down) return e.repeat && entry.kind == kLogKey && entry.key == (u32)e.key;
  if (e.type == mouse_move) return entry.kind == kLogMouseMove;
  if (e.type == pad_axis) return entry.kind == kLogPadAxis && entry.key == merge_key(e);
  return false;
}

}  // namespace

State& state() {
  static State s;
  return s;
}

u32 log_kind(u8 type) {
  switch (type) {
    case key_down:
    case key_up: return kLogKey;
    case text: return kLogText;
    case mouse_down:
    case mouse_up: return kLogMouseButton;
    case mouse_move: return kLogMouseMove;
    case mouse_wheel: return kLogMouseWheel;
    case touch_down:
    case touch_up:
    case touch_move: return kLogTouch;
    case pad_down:
    case pad_up: return kLogPadButton;
    case pad_axis: return kLogPadAxis;
    default: return kLogPadDevice;
  }
}

void format_event(const InputEvent& e, u64 frame, InputLogEntry& out) {
  char p3[kLineBytes] = {}, p4[96] = {}, p5[32] = {};
  const char* parts[5] = {nullptr, nullptr, p3, p4, p5};
  switch (e.type) {
    case key_down:
    case key_up:
      parts[0] = "key";
      parts[1] = e.type == key_down ? "down" : "up";
      strings::format_cut(p3, sizeof p3, "%s", safe(key_name(e.key)));
      strings::format_cut(p4, sizeof p4, "code = %d  scan = %s %d", e.key, safe(scancode_name(e.scancode)), e.scancode);
      if (e.type == key_down && e.repeat) parts[4] = "repeat";
      break;
    case text: {
      parts[0] = "text";
      char t[kInputEventTextLength + 1] = {};
      memcpy(t, e.text, kInputEventTextLength);
      strings::format_cut(p3, sizeof p3, "%s", t);
      parts[1] = p3;
      parts[2] = nullptr;
      break;
    }
    case mouse_down:
    case mouse_up:
      parts[0] = "mouse";
      parts[1] = e.type == mouse_down ? "down" : "up";
      strings::format_cut(p3, sizeof p3, "%s", safe(mouse_button_name(e.mouse_button)));
      strings::format_cut(p4, sizeof p4, "at %d,%d", e.mouse_x, e.mouse_y);
      break;
    case mouse_move:
      parts[0] = "mouse";
      parts[1] = "move";
      strings::format_cut(p3, sizeof p3, "%d,%d", e.mouse_x, e.mouse_y);
      strings::format_cut(p4, sizeof p4, "rel %d,%d", e.mouse_x_rel, e.mouse_y_rel);
      break;
    case mouse_wheel:
      parts[0] = "mouse";
      parts[1] = "wheel";
      strings::format_cut(p3, sizeof p3, "%.1f,%.1f", e.wheel_x, e.wheel_y);
      break;
    case touch_down:
    case touch_up:
    case touch_move:
      parts[0] = "touch";
      parts[1] = e.type == touch_down ? "down" : e.type == touch_up ? "up" : "move";
      strings::format_cut(p3, sizeof p3, "id %lld", (long long)e.touch_id);
      strings::format_cut(p4, sizeof p4, "%.3f,%.3f", e.touch_x, e.touch_y);
      break;
    case pad_axis:
      parts[0] = "pad";
      parts[1] = "axis";
      strings::format_cut(p3, sizeof p3, "%s", safe(gamepad_axis_name(e.gamepad_axis)));
      strings::format_cut(p4, sizeof p4, "%.3f", e.gamepad_value);
      strings::format_cut(p5, sizeof p5, "pad %d", e.gamepad);
      break;
    case pad_down:
    case pad_up:
      parts[0] = "pad";
      parts[1] = e.type == pad_down ? "down" : "up";
      strings::format_cut(p3, sizeof p3, "%s", safe(gamepad_button_name(e.gamepad_button)));
      strings::format_cut(p5, sizeof p5, "pad %d", e.gamepad);
      break;
    case pad_device:
      parts[0] = "pad";
      parts[1] = "device";
      strings::format_cut(p3, sizeof p3, "%s", safe(e.gamepad_name));
      strings::format_cut(p5, sizeof p5, "pad %d", e.gamepad);
      break;
    default:
      parts[0] = "none";
      parts[2] = parts[3] = parts[4] = nullptr;
      break;
  }
  write_parts(out, frame, parts, kPart);
}

void format_named(ID32 name, bool began, u64 frame, InputLogEntry& out) {
  const char* parts[5] = {"event", began ? "began" : "ended", name_of(name), nullptr, nullptr};
  const Rgba colours[5] = {kEventYellow, began ? kBeganGreen : kEndedRed, {1, 1, 1, 1}, {}, {}};
  write_parts(out, frame, parts, colours);
}

void sample_events(const vn::Array<InputEvent>& events, u64 frame, f64 now) {
  State& s = state();
  // A merged line is formatted once, from the last event it took, when the next line starts
  // or the pass ends.
  i32 pending = -1;
  const InputEvent* last = nullptr;
  auto flush = [&] {
    if (pending >= 0 && last) format_event(*last, frame, s.log[(u64)pending]);
    pending = -1;
  };
  for (const InputEvent& e : events) {
    const i32 newest = newest_slot();
    if (newest >= 0 && absorbs(s.log[(u64)newest], e)) {
      s.log[(u64)newest].count += 1;
    } else {
      flush();
      new_entry(log_kind(e.type), merge_key(e));
    }
    pending = newest_slot();
    s.log[(u64)pending].frame = frame;
    last = &e;
  }
  flush();

  const vn::Array<EventDefinition*>& defs = event_definitions();
  for (u64 i = 0; i < defs.count; ++i) {
    const ID32 name = defs[i]->name;
    bool repeated = false;
    for (u64 j = 0; j < i && !repeated; ++j) repeated = defs[j]->name == name;
    if (repeated) continue;
    const bool began = event_began(name, id_any), ended = event_ended(name, id_any);
    if (!began && !ended) continue;
    NamedEventSeen* record = nullptr;
    for (NamedEventSeen& n : s.seen)
      if (n.name == name) record = &n;
    if (!record) {
      s.seen.push_back(NamedEventSeen{name, -1.0, -1.0, 0});
      record = &s.seen.back();
    }
    if (began) {
      record->began = now;
      record->times += 1;
      InputLogEntry& e = new_entry(kLogNamed, 0);
      e.frame = frame;
      format_named(name, true, frame, e);
    }
    if (ended) {
      record->ended = now;
      InputLogEntry& e = new_entry(kLogNamed, 0);
      e.frame = frame;
      format_named(name, false, frame, e);
    }
  }
}

void sample() {
  if (!state().initialised || !initialized()) return;
  sample_events(events(), frame::index(), runtime::now());
}

u32 log_size() { return (u32)state().log.size(); }

const InputLogEntry& entry(u32 i) {
  const State& s = state();
  return s.log[(u64)((i + s.oldest) % kLogCapacity)];
}

void clear_log() {
  State& s = state();
  s.log.clear();
  s.oldest = 0;
  for (i32& c : s.kind_counts) c = 0;
}

void init() {
  State& s = state();
  if (s.initialised) return;
  s.initialised = true;
  s.log.reserve(kLogCapacity);
  if (!s.sampler) s.sampler = frame::tick_before(frame::kSectionEnd, [](double) { sample(); });
  if (!vorn::debugvis::find_panel("Input")) vorn::debugvis::add_panel("Input", draw, 1, nullptr);
  spdlog::debug("vorn / input / debugvis / init\n");
}

void shutdown() {
  State& s = state();
  s.initialised = false;
  clear_log();
  s.logged = 0;
  s.seen.clear();
}

// --- channels --------------------------------------------------------------------------------

i32 channel_text(u16 mask, char* out, i32 size) {
  if (!out || size <= 0) return 0;
  if (mask == 0xffff) return strings::format_cut(out, (u64)size, "all");
  if (mask == 0) return strings::format_cut(out, (u64)size, "none");
  i32 length = 0;
  out[0] = 0;
  for (i32 k = 0; k < 16;) {
    if (!(mask & (1u << k))) {
      ++k;
      continue;
    }
    i32 end = k;
    while (end + 1 < 16 && (mask & (1u << (end + 1)))) ++end;
    char part[16];
    if (end > k)
      snprintf(part, sizeof part, "%s%d-%d", length ? " " : "", k + 1, end + 1);
    else
      snprintf(part, sizeof part, "%s%d", length ? " " : "", k + 1);
    length += strings::format_cut(out + length, (u64)(size - length), "%s", part);
    k = end + 1;
  }
  return length;
}

std::string channel_string(u16 mask) {
  char buffer[kChannelTextBytes];
  const i32 n = channel_text(mask, buffer, sizeof buffer);
  return std::string(buffer, (u64)n);
}

void flow_masks(std::vector<u16>& out) {
  out.clear();
  u16 mask = 0xffff;
  for (const InputNode& node : nodes()) {
    out.push_back(mask);
    mask = (u16)((mask | node.plus) & ~node.minus);
  }
}

ImVec4 connector_colour(u16 mask) { return mask == 0xffff ? kLightBlue : mask ? kAmber : kDarkGrey; }

void toggle_channel(ID32 node, i32 k, u16 mask) {
  if (k < 0 || k > 15) return;
  const u16 bit = (u16)(1u << k);
  if (!(mask & bit)) {
    channels_remove(node, 0, bit);
    channels_add(node, bit, 0);
  } else {
    channels_add(node, 0, bit);
  }
}

void channel_toggles(ID32 before, u16 mask, bool enabled) {
  const f32 side = ImGui::GetFrameHeight() * 0.9f;
  if (!enabled) ImGui::BeginDisabled();
  for (i32 k = 0; k < 16; ++k) {
    if (k) ImGui::SameLine(0, 2);
    const bool on = (mask & (1u << k)) != 0;
    const ImVec4 base = on ? kPink : kDarkGrey;
    const ImVec4 lit(std::min(base.x + 0.1f, 1.0f), std::min(base.y + 0.1f, 1.0f), std::min(base.z + 0.1f, 1.0f), 1);
    ImGui::PushStyleColor(ImGuiCol_Button, base);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, lit);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, lit);
    if (!on) ImGui::PushStyleColor(ImGuiCol_Text, dimmed());
    char label[8];
    snprintf(label, sizeof label, "%d", k + 1);
    if (ImGui::Button(label, ImVec2(side, side)) && enabled) toggle_channel(before, k, mask);
    if (!on) ImGui::PopStyleColor();
    ImGui::PopStyleColor(3);
  }
  if (!enabled) ImGui::EndDisabled();
}

void node_tooltip(const InputNode& node, i32 position) {
  ImGui::BeginTooltip();
  ImGui::TextColored(kHeading, "%s", name_of(node.id));
  ImGui::Text("#%d    %s", position, channels_active(node.id) ? "active" : "inactive");
  if (ImGui::BeginTable("##node.tip", 2, ImGuiTableFlags_SizingFixedFit)) {
    const struct {
      const char* label;
      u16 mask;
    } rows[] = {{"channels", node.channels}, {"plus", node.plus}, {"minus", node.minus}, {"state", channels_state(node.id)}};
    for (const auto& r : rows) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(r.label);
      ImGui::TableSetColumnIndex(1);
      ImGui::TextUnformatted(channel_string(r.mask).c_str());
    }
    ImGui::EndTable();
  }
  ImGui::EndTooltip();
}

void draw_graph() {
  const f32 height = ImGui::GetFrameHeight() * 2.2f + ImGui::GetStyle().ScrollbarSize + 8;
  if (!ImGui::BeginChild("##input.graph", ImVec2(0, height), false, ImGuiWindowFlags_HorizontalScrollbar)) {
    ImGui::EndChild();
    return;
  }
  imgui::push_font_size(ImGui::GetFontSize() * 1.3f);
  const f32 centre = (height - ImGui::GetStyle().ScrollbarSize - ImGui::GetFrameHeight()) * 0.5f;
  ImGui::SetCursorPosY(centre);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(dimmed(), "events");
  const vn::Array<InputNode>& list = nodes();
  if (list.count == 0) {
    ImGui::SameLine();
    ImGui::TextUnformatted("no graph nodes");
  }
  // A copy: a toggle edits the graph while it is walked.
  std::vector<InputNode> graph(list.begin(), list.end());
  std::vector<u16> flow;
  flow_masks(flow);
  for (u64 i = 0; i < graph.size(); ++i) {
    const InputNode& node = graph[i];
    const u16 mask = i < flow.size() ? flow[i] : 0xffff;
    ImGui::SameLine(0, 0);
    ImGui::PushID((int)i);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const f32 frame_h = ImGui::GetFrameHeight();
    ImGui::InvisibleButton("##gap", ImVec2(64, frame_h));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + frame_h * 0.5f), ImVec2(at.x + 64, at.y + frame_h * 0.5f),
                                        ImGui::GetColorU32(connector_colour(mask)), hovered ? 7.0f : 5.0f);
    if (hovered) {
      ImGui::SetNextWindowPos(ImVec2(at.x, at.y + frame_h));
      ImGui::OpenPopup("##channels");
    }
    if (ImGui::BeginPopup("##channels")) {
      ImGui::Text("channels into `%s`    %s", name_of(node.id), channel_string(mask).c_str());
      channel_toggles(i > 0 ? graph[i - 1].id : 0, mask, i > 0);
      if (i > 0)
        ImGui::Text("click to toggle at `%s`", name_of(graph[i - 1].id));
      else
        ImGui::TextUnformatted("the event source carries every channel");
      if (!hovered && !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    ImGui::SameLine(0, 0);
    const bool active = channels_active(node.id);
    if (active) {
      ImGui::PushStyleColor(ImGuiCol_Button, kPink);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kPink);
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, kPink);
    }
    ImGui::Button(name_of(node.id));
    if (active) ImGui::PopStyleColor(3);
    if (ImGui::IsItemHovered()) node_tooltip(node, (i32)i);
    ImGui::PopID();
  }
  imgui::pop_font_size();
  ImGui::EndChild();
}

// --- named events ----------------------------------------------------------------------------

const NamedEventSeen* seen(ID32 name) {
  for (const NamedEventSeen& n : state().seen)
    if (n.name == name) return &n;
  return nullptr;
}

void bindings_text(ID32 name, RunLine& out) {
  out = RunLine{};
  Line line{out.text, kBindingBytes - 1, &out.length, out.runs, kBindingSegments, &out.run_count};
  bool first = true;
  for (const EventDefinition* def : event_definitions()) {
    if (def->name != name) continue;
    if (!first) line.plain("  /  ");
    first = false;
    static const char* const kKinds[] = {"?", "key", "mouse", "mouse axis", "touch", "touch axis", "pad", "pad axis"};
    line.run(def->kind < 8 ? kKinds[def->kind] : "?", kKindGrey);
    const bool named = def->kind == binding_key || def->kind == binding_mouse || def->kind == binding_gamepad_button ||
                       def->kind == binding_gamepad_axis;
    if (!named || !def->codes) continue;
    for (i32 code : *def->codes) {
      const char* text = "?";
      bool held = false;
      switch (def->kind) {
        case binding_key:
          text = key_name(code);
          held = key_state_down(code);
          break;
        case binding_mouse:
          text = mouse_button_name((u8)code);
          held = mouse_state_down(code);
          break;
        case binding_gamepad_button:
          text = gamepad_button_name((u8)code);
          for (i32 pad = 0; pad < 8 && !held; ++pad) held = gamepad_state_down(pad, code);
          break;
        default:
          text = gamepad_axis_name((u8)code);
          for (i32 pad = 0; pad < 8 && !held; ++pad) held = std::fabs(gamepad_state_axis(pad, code)) > 0.2;
          break;
      }
      line.plain(" ");
      line.run(safe(text), held ? kHeldPink : kCodeGrey);
    }
  }
}

const char* state_label(ID32 name, ImVec4* colour) {
  const char* label = "-";
  ImVec4 c = dimmed();
  if (event_began(name, id_any)) {
    label = "began";
    c = kGreen;
  } else if (event_ended(name, id_any)) {
    label = "ended";
    c = kRed;
  } else if (event_active(name, id_any)) {
    label = "active";
    c = kLightBlue;
  }
  if (colour) *colour = c;
  return label;
}

void draw_events() {
  State& s = state();
  ImGui::SetNextItemWidth(-1);
  s.events_filter.Draw("##events.filter");
  const vn::Array<EventDefinition*>& defs = event_definitions();
  if (defs.count == 0) {
    ImGui::TextUnformatted("no named events defined");
    return;
  }
  const ImGuiTableFlags flags =
      ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit;
  if (!ImGui::BeginTable("##input.events", 4, flags)) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("event");
  ImGui::TableSetupColumn("state");
  ImGui::TableSetupColumn("last");
  ImGui::TableSetupColumn("bindings", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableHeadersRow();
  const f64 now = runtime::now();
  const ImVec4 dim = dimmed();
  for (u64 i = 0; i < defs.count; ++i) {
    const ID32 name = defs[i]->name;
    bool repeated = false;
    for (u64 j = 0; j < i && !repeated; ++j) repeated = defs[j]->name == name;
    if (repeated) continue;
    const char* text = name_of(name);
    if (!s.events_filter.PassFilter(text)) continue;
    const bool active = event_active(name, id_any);
    ImGui::TableNextRow();
    ImGui::PushID((int)i);
    ImGui::TableSetColumnIndex(0);
    if (active)
      ImGui::TextColored(kLightBlue, "%s", text);
    else
      ImGui::TextUnformatted(text);
    ImGui::TableSetColumnIndex(1);
    ImVec4 colour;
    const char* label = state_label(name, &colour);
    ImGui::TextColored(colour, "%s", label);
    ImGui::TableSetColumnIndex(2);
    const NamedEventSeen* record = seen(name);
    if (!record || record->began < 0) {
      ImGui::TextColored(dim, "never");
    } else {
      const bool began_last = record->began >= record->ended;
      const f64 at = began_last ? record->began : record->ended;
      const f64 ago = std::max(0.0, now - at);
      const ImVec4 from = began_last ? kGreen : kRed;
      const f32 t = (f32)std::min(1.0, ago);
      const ImVec4 c(from.x + (dim.x - from.x) * t, from.y + (dim.y - from.y) * t, from.z + (dim.z - from.z) * t, 1);
      ImGui::TextColored(c, "%s %.1fs ago    x%d", began_last ? "began" : "ended", ago, record->times);
    }
    ImGui::TableSetColumnIndex(3);
    RunLine line;
    bindings_text(name, line);
    imgui::text_runs(line.text, line.length, line.runs, line.run_count);
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// --- log -------------------------------------------------------------------------------------

void draw_log() {
  State& s = state();
  ImGui::SetNextItemWidth(240);
  s.log_filter.Draw("##log.filter");
  ImGui::SameLine();
  ImGui::Checkbox("follow", &s.follow);
  ImGui::SameLine();
  if (ImGui::Button("clear")) clear_log();
  static const struct {
    const char* name;
    i32 count;
    u32 kinds[3];
    const char* labels[3];
  } kGroups[] = {{"keys", 2, {kLogKey, kLogText}, {"key", "text"}},
                 {"mouse", 3, {kLogMouseButton, kLogMouseMove, kLogMouseWheel}, {"button", "move", "wheel"}},
                 {"touch", 1, {kLogTouch}, {"touch"}},
                 {"gamepad", 3, {kLogPadButton, kLogPadAxis, kLogPadDevice}, {"button", "axis", "device"}},
                 {"named", 1, {kLogNamed}, {"event"}}};
  const ImGuiStyle& style = ImGui::GetStyle();
  f32 used = 0;
  const f32 row = ImGui::GetContentRegionAvail().x;
  for (u64 g = 0; g < sizeof kGroups / sizeof kGroups[0]; ++g) {
    const auto& group = kGroups[g];
    char labels[3][48];
    f32 width = ImGui::CalcTextSize(group.name).x;
    for (i32 k = 0; k < group.count; ++k) {
      snprintf(labels[k], sizeof labels[k], "%s %d###kind%u", group.labels[k], s.kind_counts[group.kinds[k]],
               group.kinds[k]);
      width += style.ItemSpacing.x + ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
               ImGui::CalcTextSize(labels[k], nullptr, true).x;
    }
    if (g > 0 && used + 16 + width <= row) {
      ImGui::SameLine(0, 16);
      used += 16 + width;
    } else {
      used = width;
    }
    ImGui::TextColored(dimmed(), "%s", group.name);
    for (i32 k = 0; k < group.count; ++k) {
      ImGui::SameLine();
      ImGui::Checkbox(labels[k], &s.visible[group.kinds[k]]);
    }
  }
  std::vector<u32> shown;
  const u32 n = log_size();
  shown.reserve(n);
  for (u32 i = 0; i < n; ++i) {
    const InputLogEntry& e = entry(i);
    if (!s.visible[e.kind]) continue;
    if (!s.log_filter.PassFilter(e.text, e.text + e.length)) continue;
    shown.push_back(i);
  }
  if (ImGui::BeginChild("##input.log", ImVec2(0, 0), true)) {
    ImGuiListClipper clipper;
    clipper.Begin((int)shown.size());
    while (clipper.Step())
      for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
        const InputLogEntry& e = entry(shown[(u64)r]);
        imgui::text_runs(e.text, e.length, e.segments, e.segment_count);
        if (e.count > 1) {
          ImGui::SameLine();
          ImGui::TextColored(dimmed(), "x%u", e.count);
        }
      }
    if (s.follow) ImGui::SetScrollHereY(1.0f);
  }
  ImGui::EndChild();
}

void draw() {
  State& s = state();
  ImGui::TextColored(kHeading, "input graph");
  ImGui::SameLine();
  ImGui::Text("%d nodes    %d bindings    %d events this frame    %llu logged", (i32)nodes().count,
              (i32)event_definitions().count, (i32)events().count, (unsigned long long)s.logged);
  ImGui::SameLine();
  vorn::debugvis::game_input_checkbox();
  draw_graph();
  ImGui::Dummy(ImVec2(0, 6));
  const f32 row = ImGui::GetContentRegionAvail().x;
  if (s.events_width < 0) s.events_width = row * 0.38f;
  if (ImGui::BeginChild("##input.events.side", ImVec2(s.events_width, 0), true)) {
    ImGui::TextColored(kHeading, "named events");
    draw_events();
  }
  ImGui::EndChild();
  vorn::debugvis::side_split("##input.split", &s.events_width, row);
  if (ImGui::BeginChild("##input.log.side", ImVec2(0, 0), false)) {
    ImGui::TextColored(kHeading, "log");
    draw_log();
  }
  ImGui::EndChild();
}

}  // namespace vorn::input::debugvis
