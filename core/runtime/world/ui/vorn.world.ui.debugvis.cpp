// The "UI" debug panel: the canvases table with its tooltip and debug switch, the controls tab
// (the filtered tree, the control tooltip, the layout flag texts) and the masks tab (channel and
// page, the page preview through the image inspector, region outlines and their tooltip).

#include "core/runtime/world/ui/vorn.world.ui.debugvis.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.imgui.inspect.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::world::ui::debugvis {

namespace {

const ImVec4 kHeading(0.95f, 0.88f, 0.40f, 1.0f);
const ImVec4 kWarning(0.95f, 0.55f, 0.30f, 1.0f);
const ImVec4 kStateColour(0.40f, 0.85f, 1.0f, 1.0f);
const ImU32 kRegionHot = IM_COL32(255, 230, 90, 255);
const ImU32 kRegionOutline = IM_COL32(246, 0, 124, 255);
constexpr ImGuiTableFlags kTableFlags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg |
                                        ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit |
                                        ImGuiTableFlags_ScrollY;
constexpr u32 kAllBits = 0xffffffffu;

ImVec4 uiv_dimmed() { return ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]; }

// The bytes of a game-data text the panel shows: at most kShownTextMax, cut at a character
// boundary.
u64 shown_length(const char* text) {
  return strings::utf8_prefix(text, strnlen(text, kShownTextMax + 4), kShownTextMax);
}

// Game-data text, never a format, cut at a character boundary.
void uiv_text(const char* text, bool dim = false, const ImVec4* colour = nullptr) {
  if (!text) text = "";
  const u64 n = shown_length(text);
  if (dim || colour) ImGui::PushStyleColor(ImGuiCol_Text, colour ? *colour : uiv_dimmed());
  ImGui::TextUnformatted(text, text + n);
  if (dim || colour) ImGui::PopStyleColor();
}

// A line formatted into a bounded buffer (cut at a character boundary), then drawn unformatted.
void uiv_line(bool dim, const char* format, ...) __attribute__((format(printf, 2, 3)));
void uiv_line(bool dim, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const u64 length = (u64)strings::vformat_cut(buffer, sizeof buffer, format, args);
  va_end(args);
  if (dim) ImGui::PushStyleColor(ImGuiCol_Text, uiv_dimmed());
  ImGui::TextUnformatted(buffer, buffer + length);
  if (dim) ImGui::PopStyleColor();
}

// A tooltip row: the label dimmed, then the value.
bool uiv_tip_row(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  uiv_text(label, true);
  ImGui::TableSetColumnIndex(1);
  return true;
}

const char* render_mode_name(i32 mode) { return mode == 1 ? "image" : mode == 2 ? "world" : "?"; }
const char* layout_mode_name(i32 mode) { return mode == 0 ? "none" : mode == 1 ? "flex" : "?"; }
const char* channel_name(i32 channel) {
  static const char* const kNames[] = {"r", "g", "b", "a"};
  return channel >= 0 && channel <= 3 ? kNames[channel] : "?";
}

const char* entity_label(Entity e) { return e ? entity::name_string(e) : "-"; }

bool debug_setting_on() { return !settings::initialized() || settings::get_bool(kDebugSetting, true); }

i32 region_count(const UIData& ui) {
  return ui.render ? std::max(0, (i32)ui.render->mask.regions.count - 1) : 0;
}

// --- layout flag words -------------------------------------------------------------------------

struct Words {
  char* out;
  u64 length = 0;
  explicit Words(char* o) : out(o) { out[0] = 0; }
  void add(const char* word) {
    if (length >= kFlagTextSize - 1) return;
    if (length > 0) out[length++] = ' ';
    for (const char* p = word; *p && length < kFlagTextSize - 1; ++p) out[length++] = *p;
    out[length] = 0;
  }
  void hex(const char* format, u32 value) {
    char word[24];
    snprintf(word, sizeof word, format, value);
    add(word);
  }
  void finish(u32 flags, u32 named) {
    if (flags & ~named) hex("+0x%x", flags & ~named);
    hex("(0x%x)", flags);
  }
};

// --- canvases ----------------------------------------------------------------------------------

void image_row(const char* label, u32 image) {
  uiv_tip_row(label);
  if (!image || !render::image::valid(image)) {
    uiv_text("-", true);
    return;
  }
  const render::ImageDesc d = render::image::get_desc(image);
  uiv_line(false, "%s #%u    %ux%u x%u    %s", id_text(d.id), image, d.width, d.height, d.layers,
           render::pixel_format_name(d.format));
}

void canvas_tooltip(const UIData& ui) {
  ImGui::BeginTooltip();
  uiv_text(entity_label(ui.entity), false, &kHeading);
  if (ImGui::BeginTable("##canvas.tip", 2, ImGuiTableFlags_SizingFixedFit)) {
    uiv_tip_row("world");
    uiv_text(id_text(world::get_id(ui.world)));
    uiv_tip_row("camera");
    uiv_text(entity_label(ui.camera));
    uiv_tip_row("bounds");
    uiv_line(false, "%.0f x %.0f    at %.1f %.1f %.1f", ui.size.x, ui.size.y, ui.pos.x, ui.pos.y, ui.pos.z);
    uiv_tip_row("render");
    uiv_line(false, "%s    layout %s    depth scale %.3f", render_mode_name(ui.render_mode),
             layout_mode_name(ui.layout_mode), ui.depth_scale);
    uiv_tip_row("look");
    uiv_line(false, "opacity %.2f    scale %.2f", ui.opacity, ui.scale);
    uiv_tip_row("theme");
    uiv_line(false, "%s    palette %s    language %s", id_text(ui.theme), id_text(ui.palette), id_text(ui.language));
    uiv_tip_row("nodes");
    uiv_line(false, "%d    controls %d", ui.node_count, (i32)ui.controls.count);
    uiv_tip_row("focused");
    uiv_text(control_label(ui.focused));
    uiv_tip_row("captured");
    uiv_text(control_label(ui.captured));
    uiv_tip_row("marked");
    uiv_text(control_label(ui.marked));
    uiv_tip_row("masks");
    if (ui.render) {
      const UIClipMask& m = ui.render->mask;
      uiv_line(false, "%d regions    pages %dx%d x%d    scale %.2f%s", region_count(ui), m.page_width, m.page_height,
               m.page_count, m.density, m.fell_back > 0 ? "    overflow" : "");
    } else {
      uiv_text("-", true);
    }
    image_row("target", ui.render ? ui.render->target_image : 0);
    image_row("mask", ui.render ? ui.render->mask.pages_image : 0);
    image_row("table", ui.render ? ui.render->mask.table_image : 0);
    ImGui::EndTable();
  }
  ImGui::EndTooltip();
}

void canvas_row(State& s, const UIData& ui, bool setting) {
  ImGui::TableNextRow();
  ImGui::PushID((int)ui.ui);
  ImGui::TableSetColumnIndex(0);
  // The name is drawn after a label-less selectable: a "##" in it changes no id.
  if (ImGui::Selectable("##canvas", ui.ui == s.selected,
                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap))
    s.selected = ui.ui;
  const bool hovered = ImGui::IsItemHovered();
  ImGui::SameLine(0, 0);
  uiv_text(entity_label(ui.entity));
  ImGui::TableSetColumnIndex(1);
  uiv_line(true, "%.0f x %.0f", ui.size.x, ui.size.y);
  ImGui::TableSetColumnIndex(2);
  uiv_line(true, "%s / %s", render_mode_name(ui.render_mode), layout_mode_name(ui.layout_mode));
  ImGui::TableSetColumnIndex(3);
  ImGui::Text("%d", ui.node_count);
  ImGui::TableSetColumnIndex(4);
  const i32 regions = region_count(ui);
  if (!ui.render || ui.render->mask.fell_back < 1)
    ImGui::TextDisabled("%d regions", regions);
  else
    ImGui::TextColored(kWarning, "%d regions  overflow", regions);
  ImGui::TableSetColumnIndex(5);
  bool on = ui.debug_mode && setting;
  const Entity entity = ui.entity;
  CanvasRow row{ui.ui, entity, on, {}, {}};
  if (ImGui::Checkbox("##debug", &on)) {
    if (on && settings::initialized()) settings::set_bool(kDebugSetting, true, false);
    set_debug_mode(entity, on ? 1 : 0);
  }
  row.debug_min = ImGui::GetItemRectMin();
  row.debug_max = ImGui::GetItemRectMax();
  s.drawn.canvases.push_back(row);
  ImGui::PopID();
  if (hovered) canvas_tooltip(ui);
}

// --- controls ----------------------------------------------------------------------------------

// Marks every control the filter keeps: 1 when it or a descendant matches, 0 otherwise.
bool filter_marks(const ImGuiTextFilter& filter, Control c, i32 depth, vn::Hash<u8>& marks) {
  const ControlData* d = control_record(c);
  if (!d || d->dead || depth > (i32)layout::kMaxDepth) return false;
  // What the row shows: the label and the type, each as cut for its cell.
  const char* label = control_label(c);
  const char* type = id_text(d->type);
  char text[2 * kShownTextMax + 4];
  strings::format_cut(text, sizeof text, "%.*s %.*s", (int)shown_length(label), label, (int)shown_length(type), type);
  bool keep = filter.PassFilter(text);
  for (Control child : d->all_children) keep = filter_marks(filter, child, depth + 1, marks) || keep;
  vn::hash::set(marks, (u64)c, (u8)(keep ? 1 : 0));
  return keep;
}

void state_text(const UIData& ui, const ControlData& d) {
  char text[96];
  text[0] = 0;
  auto word = [&](bool on, const char* w) {
    if (on && strlen(text) + strlen(w) < sizeof text) strcat(text, w);
  };
  word(!d.visible, "hidden ");
  word(d.disabled, "disabled ");
  word(d.clip, "clip ");
  word(d.dead, "dead ");
  word(ui.focused == d.control, "focused ");
  word(ui.captured == d.control, "captured ");
  ImGui::PushStyleColor(ImGuiCol_Text, kStateColour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void control_tooltip(const UIData& ui, const ControlData& d) {
  ImGui::BeginTooltip();
  uiv_text(control_label(d.control), false, &kHeading);
  ImGui::SameLine();
  uiv_line(true, "%s    #%u", id_text(d.type), d.control);
  if (ImGui::BeginTable("##control.tip", 2, ImGuiTableFlags_SizingFixedFit)) {
    const glm::vec4 b = d.bounds_abs, l = d.bounds, r = d.render_bounds;
    uiv_tip_row("bounds");
    uiv_line(false, "%.1f %.1f    %.1f x %.1f", b.x, b.y, b.z, b.w);
    uiv_tip_row("layout");
    uiv_line(false, "%.1f %.1f    %.1f x %.1f", l.x, l.y, l.z, l.w);
    uiv_tip_row("render");
    uiv_line(false, "%.1f %.1f    %.1f x %.1f    offset %.1f %.1f    origin %.2f %.2f", r.x, r.y, r.z, r.w,
             d.render_offset.x, d.render_offset.y, d.render_origin.x, d.render_origin.y);
    uiv_tip_row("look");
    uiv_line(false, "opacity %.2f    scale %.2f    render scale %.2f    resolved %.2f", d.opacity, d.scale,
             d.render_scale, effective_opacity(d.control));
    uiv_tip_row("style");
    uiv_line(false, "%s    palette %s    id %s", id_text(d.style_id), id_text(d.palette), id_text(d.id));
    uiv_tip_row("state");
    uiv_line(false, "%s%s%s%s%s", d.visible ? "visible" : "hidden", d.disabled ? "    disabled" : "",
             d.clip ? "    clips" : "", d.dead ? "    dead" : "", d.input_inside ? "    inside" : "");
    uiv_tip_row("input");
    uiv_line(false, "%s%s%s%s%s%s", d.allow_input ? "allows input" : "no input", d.allow_keys ? "    allows keys" : "",
             d.allow_tab ? "    allows tab" : "", d.allow_drag ? "    allows drag" : "",
             d.allow_bounds_event ? "    allows bounds event" : "", d.input_pressed ? "    pressed" : "");
    if (d.hover_value) {
      uiv_tip_row("over");
      uiv_text(id_text(d.hover_value));
    }
    if (d.drag_state) {
      uiv_tip_row("drag");
      uiv_line(false, "active    tag %s", id_text(d.drag_tag));
    }
    uiv_tip_row("depth");
    uiv_line(false, "%d    offset %.2f    nodes %d    clip region %d", d.depth, d.depth_offset, d.nodes,
             (i32)d.clip_mask);
    char flags[kFlagTextSize];
    contain_text(flags, (u32)d.contain);
    uiv_tip_row("contain");
    ImGui::TextUnformatted(flags);
    behave_text(flags, (u32)d.behave);
    uiv_tip_row("behave");
    ImGui::TextUnformatted(flags);
    fit_text(flags, d.layout_flags);
    uiv_tip_row("fit");
    ImGui::TextUnformatted(flags);
    uiv_tip_row("margin");
    uiv_line(false, "%.1f %.1f %.1f %.1f    padding %.1f %.1f %.1f %.1f", d.margin.x, d.margin.y, d.margin.z,
             d.margin.w, d.padding.x, d.padding.y, d.padding.z, d.padding.w);
    if (d.percents.x != 0 || d.percents.y != 0) {
      uiv_tip_row("percent");
      uiv_line(false, "%.1f %.1f", d.percents.x, d.percents.y);
    }
    uiv_tip_row("children");
    uiv_line(false, "%d    %d with internal", (i32)d.children.count, (i32)d.all_children.count);
    const struct {
      Control c;
      const char* word;
    } marks[] = {{ui.focused, "focused"}, {ui.captured, "captured"}, {ui.marked, "marked"}};
    for (const auto& m : marks)
      if (m.c == d.control) {
        uiv_tip_row("");
        ImGui::TextUnformatted(m.word);
      }
    ImGui::EndTable();
  }
  ImGui::EndTooltip();
}

struct TreePass {
  State& s;
  const UIData& ui;
  const vn::Hash<u8>* marks;  // null without an active filter
};

void control_row(TreePass& t, Control c, i32 depth) {
  const ControlData* d = control_record(c);
  if (!d || d->dead || depth > (i32)layout::kMaxDepth) return;
  if (t.marks && !vn::hash::get(*t.marks, (u64)c, (u8)0)) return;
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  if (t.marks) ImGui::SetNextItemOpen(true);
  const bool leaf = d->all_children.count == 0;
  ImGuiTreeNodeFlags flags =
      ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_OpenOnDoubleClick | ImGuiTreeNodeFlags_SpanFullWidth;
  if (leaf) flags |= ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
  const bool dim = !d->visible || d->dead;
  if (dim) ImGui::PushStyleColor(ImGuiCol_Text, uiv_dimmed());
  const char* label = control_label(c);
  const u64 n = shown_length(label);
  const bool open = ImGui::TreeNodeEx((const void*)(uintptr_t)c, flags, "%.*s", (int)n, label);
  if (dim) ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) control_tooltip(t.ui, *d);
  t.s.drawn.controls.push_back(ControlRow{c, depth, open && !leaf, leaf});
  ImGui::TableSetColumnIndex(1);
  uiv_text(id_text(d->type), true);
  ImGui::TableSetColumnIndex(2);
  uiv_line(true, "%.0f x %.0f", d->bounds_abs.z, d->bounds_abs.w);
  ImGui::TableSetColumnIndex(3);
  state_text(t.ui, *d);
  if (leaf || !open) return;
  // The record is read again after each child: nothing in a row changes the tree, but the
  // children list is walked by index so that it is never held across a call.
  for (u64 i = 0;; ++i) {
    const ControlData* self = control_record(c);
    if (!self || i >= self->all_children.count) break;
    control_row(t, self->all_children[i], depth + 1);
  }
  ImGui::TreePop();
}

// --- masks -------------------------------------------------------------------------------------

void region_tooltip(const UIData& ui, const UIClipRegion& r, i32 index) {
  ImGui::BeginTooltip();
  ImGui::TextColored(kHeading, "region %d", index);
  uiv_line(true, "page %d    channel %s    tile %d %d    %d x %d", r.page, channel_name(r.channel), r.px, r.py, r.pw,
           r.ph);
  uiv_line(true, "canvas %.1f %.1f    %.1f x %.1f", r.x, r.y, r.w, r.h);
  i32 listed = 0;
  for (Control c : ui.controls) {
    const ControlData* d = control_record(c);
    if (!d || d->dead || (i32)d->clip_mask != index) continue;
    if (listed == kRegionControlsMax) {
      uiv_text("...", true);
      listed += 1;
      break;
    }
    uiv_text(control_label(c));
    ImGui::SameLine();
    uiv_text(id_text(d->type), true);
    listed += 1;
  }
  if (listed == 0) uiv_text("no control clips by it", true);
  ImGui::EndTooltip();
}

}  // namespace

State& state() {
  static State s;
  return s;
}

void init() {
  State& s = state();
  if (s.initialised) return;
  s.initialised = true;
  if (!vorn::debugvis::find_panel("UI")) vorn::debugvis::add_panel("UI", draw, 1, nullptr);
  spdlog::debug("vorn / world / ui / debugvis / init\n");
}

void shutdown() {
  State& s = state();
  s.initialised = false;
  s.selected = 0;
  s.channel = -1;
  s.page = 0;
  s.drawn.clear();
}

const char* id_text(ID32 id) {
  if (!id) return "-";
  return strings::initialized() ? strings::get(id) : "<unknown>";
}

const char* control_label(Control c) {
  if (!c || !valid_control(c)) return "-";
  const ID32 name = control_get_name(c);
  const char* text = name ? id_text(name) : "";
  return text && *text ? text : "<unnamed>";
}

void contain_text(char* out, u32 flags) {
  Words w(out);
  if (flags == kAllBits) {
    w.add("unset");
    return;
  }
  const u32 model = flags & 3u;
  w.add(model == 3 ? "column" : model == 2 ? "row" : "free");
  if (flags & 2u) {
    w.add(flags & 4u ? "wrap" : "nowrap");
    const u32 justify = flags & 0x18u;
    w.add(justify == 0x08 ? "start" : justify == 0x10 ? "end" : justify == 0x18 ? "justify" : "middle");
  }
  if (flags & 0x20000u) w.add("hfit");
  if (flags & 0x10000u) w.add("vfit");
  w.finish(flags, 0x3001fu);
}

void behave_text(char* out, u32 flags) {
  Words w(out);
  if (flags == kAllBits) {
    w.add("unset");
    return;
  }
  if (flags & 0x1e0u) {
    const u32 h = flags & 0xa0u, v = flags & 0x140u;
    w.add(h == 0x20 ? "left" : h == 0xa0 ? "hfill" : h == 0x80 ? "right" : "hcenter");
    w.add(v == 0x40 ? "top" : v == 0x140 ? "vfill" : v == 0x100 ? "bottom" : "vcenter");
  } else {
    w.add("center");
  }
  if (flags & 0x200u) w.add("break");
  if (flags & 0x40000u) w.add("hpercent");
  if (flags & 0x80000u) w.add("vpercent");
  if (flags & 0x20000u) w.add("hfit");
  if (flags & 0x10000u) w.add("vfit");
  w.finish(flags, 0xf03e0u);
}

void fit_text(char* out, u32 flags) {
  Words w(out);
  if (flags & 0x20000u) w.add("hfit");
  if (flags & 0x10000u) w.add("vfit");
  if (!(flags & 0x30000u)) w.add("-");
  w.finish(flags, 0x30000u);
}

bool page_controls(i32 pages) {
  State& s = state();
  static const char* const kChannels[] = {"all", "r", "g", "b", "a"};
  for (i32 i = 0; i < 5; ++i) {
    if (i) ImGui::SameLine();
    ImGui::RadioButton(kChannels[i], &s.channel, i - 1);
  }
  const bool slider = pages > 1;
  if (slider) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160);
    ImGui::SliderInt("page", &s.page, 0, pages - 1, "%d");
  }
  s.page = std::clamp(s.page, 0, std::max(0, pages - 1));
  s.drawn.page_slider = slider;
  return slider;
}

i32 outline_regions(const UIClipMask& mask, ImVec2 min, ImVec2 max, i32 page, i32 channel, bool hovered, ImVec2 mouse,
                    ImDrawList* list) {
  if (mask.regions.count < 2 || mask.page_width <= 0 || mask.page_height <= 0) return 0;
  const f32 sx = (max.x - min.x) / (f32)mask.page_width, sy = (max.y - min.y) / (f32)mask.page_height;
  i32 hot = 0;
  for (u64 i = 1; i < mask.regions.count; ++i) {
    const UIClipRegion& r = mask.regions[i];
    if (r.page != page || (channel >= 0 && r.channel != channel)) continue;
    const ImVec2 a(min.x + (f32)r.px * sx, min.y + (f32)r.py * sy);
    const ImVec2 b(a.x + (f32)r.pw * sx, a.y + (f32)r.ph * sy);
    const bool in = hovered && mouse.x >= a.x && mouse.x < b.x && mouse.y >= a.y && mouse.y < b.y;
    if (in) hot = (i32)i;
    if (list) list->AddRect(a, b, in ? kRegionHot : kRegionOutline, 0.0f, 0, 1.0f);
    state().drawn.outlines.push_back(RegionOutline{(i32)i, a, b, in});
  }
  return hot;
}

void draw_controls(const UIData& ui) {
  State& s = state();
  s.drawn.controls.clear();
  s.filter.Draw("filter", 240);
  const bool filtered = s.filter.IsActive();
  vn::Hash<u8> marks(vn::scratch_or_default());
  if (filtered)
    for (Control root : ui.roots) filter_marks(s.filter, root, 0, marks);
  if (!ImGui::BeginTable("##ui.controls", 4, kTableFlags)) return;
  ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("type");
  ImGui::TableSetupColumn("size");
  ImGui::TableSetupColumn("state");
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  TreePass t{s, ui, filtered ? &marks : nullptr};
  for (u64 i = 0; i < ui.roots.count; ++i) control_row(t, ui.roots[i], 0);
  ImGui::EndTable();
}

void draw_masks(const UIData& ui) {
  State& s = state();
  s.drawn.outlines.clear();
  s.drawn.previewed = s.drawn.page_slider = false;
  s.drawn.hovered_region = 0;
  const u32 image = ui.render ? ui.render->mask.pages_image : 0;
  if (!image || !render::image::valid(image)) {
    ImGui::TextColored(kWarning, "no mask atlas");
    return;
  }
  const UIClipMask& m = ui.render->mask;
  const i32 pages = std::max(1, m.page_count);
  page_controls(pages);
  ImGui::SameLine();
  const char* why = imgui::inspect::why_not_viewable(image);
  if (why) ImGui::BeginDisabled();
  if (ImGui::SmallButton("inspect")) imgui::inspect::open(image);
  if (why) {
    ImGui::EndDisabled();
    ImGui::SameLine();
    uiv_text(why, true);
  }
  ImGui::TextDisabled("page %dx%d    %d pages    scale %.2f    %d regions    channels overlap, so mixed colours are "
                      "stacked regions",
                      m.page_width, m.page_height, pages, m.density, region_count(ui));
  if (m.page_width <= 0 || m.page_height <= 0) return;
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const f32 side = std::min(room.x, room.y);
  if (side < 32) return;
  imgui::inspect::preview(image, side, s.page);
  s.drawn.previewed = true;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const bool hovered = ImGui::IsItemHovered();
  const i32 hot = outline_regions(m, a, b, s.page, s.channel, hovered, ImGui::GetIO().MousePos, ImGui::GetWindowDrawList());
  s.drawn.hovered_region = hot;
  if (hot > 0) region_tooltip(ui, m.regions[(u64)hot], hot);
}

void draw() {
  State& s = state();
  s.drawn.clear();
  UIRegistry* r = universe() ? registry() : nullptr;
  if (!universe()) return;
  const i32 count = r ? parray<UIData*>::size(r->uis) : 0;
  // The selection is a handle, looked up again every frame.
  const UIData* selected = r && parray<UIData*>::valid(r->uis, s.selected) ? r->uis[s.selected] : nullptr;
  if (!selected && count > 0) {
    selected = *r->uis.begin();
    s.selected = selected->ui;
  }
  ImGui::TextColored(kHeading, "canvases");
  ImGui::SameLine();
  ImGui::TextDisabled("%d", count);
  const f32 height = ((f32)std::min(count, 6) + 1.5f) * ImGui::GetFrameHeightWithSpacing();
  if (ImGui::BeginTable("##ui.canvases", 6, kTableFlags, ImVec2(0, height))) {
    ImGui::TableSetupColumn("canvas", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("size");
    ImGui::TableSetupColumn("render");
    ImGui::TableSetupColumn("nodes");
    ImGui::TableSetupColumn("masks");
    ImGui::TableSetupColumn("debug");
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableHeadersRow();
    const bool setting = debug_setting_on();
    for (i32 i = 0; i < count; ++i) canvas_row(s, *r->uis.begin()[i], setting);
    s.drawn.table_height = ImGui::GetCurrentTable()->OuterRect.GetHeight();
    ImGui::EndTable();
  }
  // A click in the table may have chosen another canvas: it shows from this frame on.
  selected = r && parray<UIData*>::valid(r->uis, s.selected) ? r->uis[s.selected] : nullptr;
  if (!selected) return;
  if (!ImGui::BeginTabBar("##ui.views")) return;
  s.drawn.views = true;
  const char* const kTabs[] = {"controls", "masks"};
  for (i32 i = 0; i < 2; ++i) {
    const bool open = ImGui::BeginTabItem(kTabs[i]);
    s.drawn.tab_min[i] = ImGui::GetItemRectMin();
    s.drawn.tab_max[i] = ImGui::GetItemRectMax();
    if (!open) continue;
    if (i == 0)
      draw_controls(*selected);
    else
      draw_masks(*selected);
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

}  // namespace vorn::world::ui::debugvis
