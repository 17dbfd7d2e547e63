// The debug panel host: start and stop, the frame (menu, dock space, panels, demos), the frame
// check, input, style, fonts and the ini file.

#include "core/runtime/imgui/vorn.debugvis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/imgui/vorn.imgui.ini.h"
#include "core/runtime/imgui/vorn.imgui.inspect.h"
#include "core/runtime/imgui/vorn.imgui.log_panel.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/imgui/vorn.imgui.test_panel.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.debugvis.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::debugvis {

namespace {

struct Host {
  bool started = false;
  imgui::Instance* instance = nullptr;
  std::string ini_path;
  u32 listeners[7] = {};
  u32 frame_check = 0;
  bool show_imgui_demo = false;
  bool show_plot_demo = false;
  bool focus_pending = false;
  bool fonts_pending = false;
  i32 frames_drawn = 0;
  u64 last_drawn_frame = ~0ull;
  bool drawn = false;
  bool game_input = false;
  std::vector<std::string> hosts_drawn;  // dock spaces whose host was drawn this frame
  std::string ini_text;  // the ini file as last loaded (checked), for handlers registered later
  u64 ini_reads = 0;
  u64 ini_saved_bytes = 0;
};
Host g_host;

std::vector<Panel>& panel_list() {
  static auto* const list = new std::vector<Panel>();
  return *list;
}

constexpr u8 kListenKinds[7] = {input::mouse_move, input::mouse_down, input::mouse_up, input::mouse_wheel,
                                input::key_down,   input::key_up,     input::text};
constexpr f32 kFontSize = 18.0f;
constexpr ImWchar kIconRanges[] = {0xF000, 0xF37F, 0};

void add_fonts() {
  g_host.fonts_pending = false;
  if (!add_font("vorn: font/lato", false, 0)) return;
  add_font("vorn: font/code/codeicons", true, 0.44333333f);
  add_font("vorn: font/vorn/vornicons", true, 0.5f);
}

// The dock id a panel's window docks into on first use.
ImGuiID dock_of(const Panel& p, ImGuiID main_dock) {
  if (p.dock_target.empty()) return main_dock;
  return ImHashStr(p.dock_target.c_str(), 0, 0);
}

void write_ini_if_asked() {
  if (!g_host.instance || g_host.ini_path.empty()) return;
  if (ImGui::GetCurrentContext() && ImGui::GetIO().WantSaveIniSettings) save_ini();
}

}  // namespace

void init() {
  if (g_host.started) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  g_host.instance = imgui::create(kImguiBasis);
  imgui::make_current(g_host.instance);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the host reads and writes the ini file itself
  apply_style();
  // Without a renderer there are no font faces yet: the fonts wait for the first drawn frame.
  if (render::current())
    add_fonts();
  else
    g_host.fonts_pending = true;
  g_host.focus_pending = true;
  // Suite runs keep no ini file and ask for no preferences folder.
  if (!runtime::run_tests_requested()) {
    const bool have = settings::initialized();
    const std::string org = have ? settings::get_string(kPrefsOrganisationSetting, io::kPrefsOrganisation)
                                 : io::kPrefsOrganisation;
    const std::string app = have ? settings::get_string(kPrefsApplicationSetting, io::kPrefsApplication)
                                 : io::kPrefsApplication;
    char* prefs = org.empty() || app.empty() ? nullptr : io::prefs_directory(org.c_str(), app.c_str());
    if (prefs) {
      char* path = strings::path_join(prefs, kIniName);
      if (path) set_ini_path(path);
      free(path);
    }
    free(prefs);
  }
  for (i32 i = 0; i < 7; ++i)
    g_host.listeners[i] = input::listen_for_at(kListenKinds[i], runtime::debugvis::input_node(), [](const input::InputEvent& e) {
      if (g_host.started && g_host.drawn) imgui::process_event(g_host.instance, e);
    });
  if (!g_host.frame_check) g_host.frame_check = frame::tick_after(frame::kSectionBegin, frame_check, 0.0f);
  g_host.started = true;
  imgui::inspect::init();
  imgui::log_panel::init();
  imgui::test_panel::init();
  ImGui::SetCurrentContext(previous);
  spdlog::debug("vorn / imgui / debugvis / init\n");
}

void shutdown() {
  if (!g_host.started) return;
  imgui::test_panel::shutdown();
  imgui::log_panel::shutdown();
  imgui::make_current(g_host.instance);
  imgui::inspect::shutdown();
  g_host.started = false;
  for (u32& h : g_host.listeners) {
    if (h) input::unlisten(h);
    h = 0;
  }
  if (g_host.frame_check) frame::tick_off(g_host.frame_check);
  g_host.frame_check = 0;
  imgui::make_current(g_host.instance);
  if (!g_host.ini_path.empty()) save_ini();
  imgui::destroy(g_host.instance);
  g_host.instance = nullptr;
  g_host.ini_path.clear();
  g_host.ini_text.clear();
  panel_list().clear();
  g_host.show_imgui_demo = g_host.show_plot_demo = false;
  g_host.focus_pending = false;
  g_host.fonts_pending = false;
  g_host.frames_drawn = 0;
  g_host.last_drawn_frame = ~0ull;
  g_host.drawn = false;
}

bool started() { return g_host.started; }
imgui::Instance* instance() { return g_host.instance; }
bool drawn() { return g_host.drawn; }

imgui::FrameDesc frame_desc(f32 w, f32 h, i32 pw, i32 ph, f32 delta) {
  imgui::FrameDesc desc;
  desc.target_size[0] = desc.display_size[0] = w;
  desc.target_size[1] = desc.display_size[1] = h;
  desc.framebuffer_scale[0] = pw > 0 ? (f32)pw / w : 1.0f;
  desc.framebuffer_scale[1] = ph > 0 ? (f32)ph / h : 1.0f;
  desc.delta = delta;
  return desc;
}

void draw(f32 w, f32 h) {
  render::Renderer* r = render::current();
  if (!g_host.started || !r || !r->_default_set || !(w > 0) || !(h > 0)) return;
  imgui::make_current(g_host.instance);
  if (g_host.fonts_pending) add_fonts();
  i32 pw = 0, ph = 0;
  runtime::game::bind::drawable_size(&pw, &ph);
  imgui::begin_frame(g_host.instance, frame_desc(w, h, pw, ph, (f32)frame::delta()));
  draw_contents(w, h);
  imgui::RenderDesc out;
  out.set = r->_default_set;
  // ImGui's y-down points become the set's y-up points.
  out.transform = render::float4x4{};
  for (int i = 0; i < 4; ++i) out.transform.m[i][i] = 1.0f;
  out.transform.m[1][1] = -1.0f;
  out.transform.m[3][1] = h;
  out.depth_near = 10.5f;
  out.depth_far = 19.5f;
  imgui::end_frame(g_host.instance, out);
  write_ini_if_asked();
  g_host.last_drawn_frame = frame::index();
  g_host.drawn = true;
}

void draw_contents(f32 w, f32 h) {
  std::vector<Panel>& list = panel_list();
  // The menu bar draws no border: its colour reaches the window's top row.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  const bool menu_bar = ImGui::BeginMainMenuBar();
  ImGui::PopStyleVar();
  if (menu_bar) {
    if (ImGui::BeginMenu("Panels")) {
      for (Panel& p : list) ImGui::MenuItem(p.name.c_str(), nullptr, &p.open);
      ImGui::Separator();
      ImGui::MenuItem("ImGui Demo", nullptr, &g_host.show_imgui_demo);
      ImGui::MenuItem("ImPlot Demo", nullptr, &g_host.show_plot_demo);
      ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
  }
  // The main dock space: a window without background over the viewport below the menu bar,
  // so the game stays visible around the panels.
  const f32 top = ImGui::GetFrameHeight();
  ImGui::SetNextWindowPos(ImVec2(0, top));
  ImGui::SetNextWindowSize(ImVec2(w, h - top > 1 ? h - top : 1));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0, 0, 0, 0));
  const ImGuiWindowFlags dock_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                      ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoFocusOnAppearing;
  ImGuiID main_dock = 0;
  if (ImGui::Begin("##debugvis.dockspace", nullptr, dock_flags))
    main_dock = imgui::dock_space("##debugvis.main", ImVec2(0, ImGui::GetFrameHeight() + 2));
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);

  g_host.hosts_drawn.clear();
  const f32 panel_y = top + ImGui::GetFrameHeight() + 8;
  for (u64 i = 0; i < list.size(); ++i) {
    Panel& p = list[i];
    if (!p.open) continue;
    ImGui::SetNextWindowPos(ImVec2(8 + 24.0f * (f32)i, panel_y + 24.0f * (f32)i), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(w * 0.5f > 320 ? w * 0.5f : 320, h * 0.5f > 240 ? h * 0.5f : 240),
                             ImGuiCond_FirstUseEver);
    imgui::set_next_window_dock(dock_of(p, main_dock));
    // Copies: a draw callback may register panels and move the list.
    const std::string hosted = p.hosted_dock;
    const PanelFn callback = p.draw;
    if (imgui::begin_docked(p.name.c_str(), &list[i].open, ImGuiWindowFlags_NoFocusOnAppearing)) {
      if (!hosted.empty()) g_host.hosts_drawn.push_back(hosted);
      if (callback) callback();
    }
    ImGui::End();
  }
  imgui::inspect::draw_windows();
  if (g_host.show_imgui_demo) ImGui::ShowDemoWindow(&g_host.show_imgui_demo);
  if (g_host.show_plot_demo) imgui::plot::show_demo_window(&g_host.show_plot_demo);
  const i32 before = g_host.frames_drawn++;
  if (before >= 1 && g_host.focus_pending) {
    g_host.focus_pending = false;
    for (const Panel& p : list)
      if (p.open) {
        ImGui::SetWindowFocus(p.name.c_str());
        break;
      }
  }
}

void frame_check(double) {
  if (!g_host.started || !g_host.drawn || g_host.last_drawn_frame == frame::index()) return;
  imgui::hide(g_host.instance);
  g_host.drawn = false;
}

void add_panel(const char* name, PanelFn draw_fn, int open, const char* dock_target) {
  Panel p;
  p.name = name ? name : "";
  p.draw = std::move(draw_fn);
  p.open = (open & 0xff) != 0;
  p.dock_target = dock_target ? dock_target : "";
  panel_list().push_back(std::move(p));
}

void set_panel_dockspace(const char* name, const char* dock_space) {
  for (Panel& p : panel_list())
    if (name && p.name == name) p.hosted_dock = dock_space ? dock_space : "";
}

const std::vector<Panel>& panels() { return panel_list(); }

Panel* find_panel(const char* name) {
  for (Panel& p : panel_list())
    if (name && p.name == name) return &p;
  return nullptr;
}

void game_input_checkbox() {
  ImGui::Checkbox("game input", &g_host.game_input);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("let input reach the game while debugvis is open, shared by every panel that shows this");
  if (g_host.game_input) runtime::debugvis::let_input_through(true);
}

bool game_input() { return g_host.game_input; }

namespace {

// The ini file's bytes; false when there is none or it cannot be read (one that is not a
// regular file is refused with its line).
bool host_read_ini(std::string& text) {
  const char* path = g_host.ini_path.c_str();
  if (!io::exists(path)) return false;
  u64 size = 0;
  u8* bytes = io::read_file(path, &size);
  if (!bytes) return false;
  g_host.ini_reads += 1;
  text.append((const char*)bytes, size);
  free(bytes);
  return true;
}

// Feeds the entries of one handler's type in the ini file to it: the file was read before
// the handler existed, so ImGui skipped them. Lines and headers as ImGui's reader finds them,
// with the checks' own functions (the text is the checked one).
void host_read_entries(ImGuiSettingsHandler& h) {
  if (g_host.ini_text.empty()) return;
  const std::string& text = g_host.ini_text;
  if (h.ClearAllFn) h.ClearAllFn(GImGui, &h);
  void* entry = nullptr;
  bool ours = false;
  u64 at = 0;
  while (at < text.size()) {
    const std::string_view line = imgui::ini_detail::next_line(text.data(), text.size(), at);
    if (line.empty() || line[0] == ';') continue;
    imgui::ini_detail::Header header;
    if (imgui::ini_detail::read_header(line, &header)) {
      ours = imgui::ini_detail::hash_text(header.type) == h.TypeHash;
      entry = ours ? h.ReadOpenFn(GImGui, &h, std::string(header.name).c_str()) : nullptr;  // both refused null when added
    } else if (ours && entry) {
      h.ReadLineFn(GImGui, &h, entry, std::string(line).c_str());
    }
  }
  if (h.ApplyAllFn) h.ApplyAllFn(GImGui, &h);
}

}  // namespace

void side_split(const char* id, f32* first, f32 row_width) {
  constexpr f32 kBar = 4;
  ImGui::SameLine(0, 0);
  // The splitter's bar sits `first` past the cursor: start it at the row's left edge.
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(at.x - *first, at.y));
  f32 rest = row_width - *first - kBar;
  imgui::splitter(id, true, kBar, first, &rest, 80, 80);
  ImGui::SetCursorPos(ImVec2(at.x + kBar, at.y));
}

void add_settings_handler(const ImGuiSettingsHandler* handler) {
  if (!g_host.started || !handler) return;
  // ImGui calls these without looking: a handler that lacks one would crash the next load or save.
  if (!handler->TypeName || !handler->ReadOpenFn || !handler->ReadLineFn || !handler->WriteAllFn) {
    spdlog::error("vorn / imgui / debugvis / settings handler `{}` refused: it needs a read-open, a read-line and a "
                  "write function\n",
                  handler->TypeName ? handler->TypeName : "<unnamed>");
    return;
  }
  ImGuiContext* was = ImGui::GetCurrentContext();
  imgui::make_current(g_host.instance);
  // 1.86 has no call for it: the context's handler list takes a copy, one per type (a
  // restarted panel replaces its own).
  ImVector<ImGuiSettingsHandler>& list = GImGui->SettingsHandlers;
  ImGuiSettingsHandler* slot = nullptr;
  for (ImGuiSettingsHandler& h : list)
    if (h.TypeHash == handler->TypeHash) slot = &h;
  if (slot)
    *slot = *handler;
  else
    list.push_back(*handler);
  host_read_entries(slot ? *slot : list.back());
  // The caller's context back, none included: a panel registered at game start must not
  // leave the host's context current for whatever runs next.
  ImGui::SetCurrentContext(was);
}

// --- ini -------------------------------------------------------------------------------------

void set_ini_path(const char* path) {
  g_host.ini_path = path ? path : "";
  g_host.ini_text.clear();
  if (!g_host.ini_path.empty() && io::exists(g_host.ini_path.c_str())) {
    g_host.focus_pending = false;
    load_ini();
  }
}

const char* ini_path() { return g_host.ini_path.c_str(); }

bool load_ini() {
  if (!g_host.instance || g_host.ini_path.empty()) return false;
  g_host.ini_text.clear();  // what later handlers are fed: this file's checked text, or nothing
  std::string text;
  if (!host_read_ini(text)) return false;
  imgui::IniCheck check;
  g_host.ini_text = imgui::checked_ini(text.data(), text.size(), &check);
  if (check.dropped || check.mended)
    spdlog::warn("vorn / imgui / debugvis / ini file `{}`: {}; {} section(s) left out, {} table(s) mended, the rest read\n",
                 g_host.ini_path, check.first, check.dropped, check.mended);
  imgui::make_current(g_host.instance);
  ImGui::LoadIniSettingsFromMemory(g_host.ini_text.data(), g_host.ini_text.size());
  // Written back sound at the next save ImGui asks for.
  if (check.dropped || check.mended) ImGui::MarkIniSettingsDirty();
  return true;
}

u64 ini_file_reads() { return g_host.ini_reads; }

bool save_ini() {
  if (!g_host.instance || g_host.ini_path.empty()) return false;
  imgui::make_current(g_host.instance);
  // ImGui's table writer reserves a little more room before each table, which copies the whole
  // text again every time: room for all of it first keeps the save linear in the text.
  u64 room = 2 * g_host.ini_saved_bytes + 4096;
  for (ImGuiTableSettings* t = GImGui->SettingsTables.begin(); t; t = GImGui->SettingsTables.next_chunk(t))
    room += 64 + (u64)t->ColumnsCount * 80;
  for (ImGuiWindowSettings* w = GImGui->SettingsWindows.begin(); w; w = GImGui->SettingsWindows.next_chunk(w))
    room += 96 + strlen(w->GetName());
  if (room < (u64)INT32_MAX / 2 && (int)room > GImGui->SettingsIniData.Buf.Capacity)
    GImGui->SettingsIniData.Buf.reserve((int)room);
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  g_host.ini_saved_bytes = size;
  // Through a new temporary file of its own and a rename, as every save: no name beside the
  // file is opened as it stands.
  const bool ok = io::save_file(g_host.ini_path.c_str(), text, size);
  if (!ok) spdlog::warn("vorn / imgui / debugvis / could not write the ini file `{}`\n", g_host.ini_path);
  return ok;
}

// --- look ------------------------------------------------------------------------------------

bool add_font(const char* asset_name, bool merge, f32 factor) {
  u64 count = 0;
  const u8* bytes = nullptr;
  if (assets::initialized()) {
    const render::Font font = assets::get_handle(render::kFontAssetType, core::id32(asset_name));
    if (font) bytes = render::font::get_face_bytes(font, &count);
  }
  if (!bytes || count == 0) {
    spdlog::error("vorn / imgui / debugvis / font `{}` has no face file bytes, not added\n", asset_name);
    return false;
  }
  imgui::make_current(g_host.instance);
  void* owned = IM_ALLOC(count);
  memcpy(owned, bytes, count);
  ImFontConfig config;
  config.MergeMode = merge;
  config.FontDataOwnedByAtlas = true;
  snprintf(config.Name, sizeof config.Name, "%s", asset_name);
  if (merge) config.GlyphOffset.y = (factor - 0.29854167f) * kFontSize;
  ImFont* added = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(owned, (int)count, kFontSize, &config,
                                                             merge ? kIconRanges : nullptr);
  return added != nullptr;
}

void apply_style() {
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowPadding = ImVec2(8, 8);
  s.WindowRounding = 6;
  s.WindowBorderSize = 1;
  s.ChildRounding = 6;
  s.ChildBorderSize = 1;
  s.PopupRounding = 4;
  s.PopupBorderSize = 1;
  s.FramePadding = ImVec2(5, 3);
  s.FrameRounding = 4;
  s.FrameBorderSize = 0;
  s.ItemSpacing = ImVec2(8, 4);
  s.ItemInnerSpacing = ImVec2(4, 4);
  s.IndentSpacing = 21;
  s.ScrollbarSize = 14;
  s.ScrollbarRounding = 9;
  s.GrabMinSize = 10;
  s.GrabRounding = 4;
  s.TabRounding = 4;
  s.TabBorderSize = 0;
  ImVec4* c = s.Colors;
  auto set = [&](std::initializer_list<ImGuiCol> cols, ImVec4 v) {
    for (ImGuiCol col : cols) c[col] = v;
  };
  set({ImGuiCol_Text}, ImVec4(0.803f, 0.815f, 0.878f, 1));
  set({ImGuiCol_TextDisabled}, ImVec4(0.639f, 0.658f, 0.764f, 1));
  set({ImGuiCol_WindowBg, ImGuiCol_ChildBg}, ImVec4(0.117f, 0.117f, 0.172f, 1));
  set({ImGuiCol_PopupBg, ImGuiCol_FrameBg, ImGuiCol_TitleBgActive, ImGuiCol_ScrollbarBg, ImGuiCol_Button,
       ImGuiCol_Header, ImGuiCol_Tab, imgui::kColTabDimmed, ImGuiCol_TableHeaderBg, ImGuiCol_TableBorderLight},
      ImVec4(0.2f, 0.207f, 0.286f, 1));
  set({ImGuiCol_Border, ImGuiCol_FrameBgHovered, ImGuiCol_ButtonHovered, ImGuiCol_HeaderHovered, ImGuiCol_Separator,
       imgui::kColTabSelected, imgui::kColTabDimmedSelected, ImGuiCol_TableBorderStrong},
      ImVec4(0.247f, 0.254f, 0.337f, 1));
  set({ImGuiCol_BorderShadow, ImGuiCol_TableRowBg}, ImVec4(0, 0, 0, 0));
  set({ImGuiCol_FrameBgActive, ImGuiCol_ScrollbarGrab, ImGuiCol_ButtonActive, ImGuiCol_HeaderActive,
       ImGuiCol_ResizeGrip, ImGuiCol_TabHovered, ImGuiCol_TextSelectedBg},
      ImVec4(0.29f, 0.301f, 0.388f, 1));
  set({ImGuiCol_TitleBg, ImGuiCol_TitleBgCollapsed, ImGuiCol_MenuBarBg}, ImVec4(0.109f, 0.109f, 0.156f, 1));
  set({ImGuiCol_ScrollbarGrabHovered}, ImVec4(0.396f, 0.403f, 0.486f, 1));
  set({ImGuiCol_ScrollbarGrabActive}, ImVec4(0.576f, 0.584f, 0.654f, 1));
  set({ImGuiCol_CheckMark, ImGuiCol_PlotHistogramHovered}, ImVec4(0.65f, 0.89f, 0.631f, 1));
  set({ImGuiCol_SliderGrab}, ImVec4(0.458f, 0.784f, 0.878f, 1));
  set({ImGuiCol_SliderGrabActive, ImGuiCol_PlotLines}, ImVec4(0.533f, 0.698f, 0.976f, 1));
  set({ImGuiCol_SeparatorHovered, ImGuiCol_SeparatorActive, ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive},
      ImVec4(0.796f, 0.698f, 0.972f, 1));
  set({ImGuiCol_PlotLinesHovered}, ImVec4(0.98f, 0.709f, 0.572f, 1));
  set({ImGuiCol_PlotHistogram}, ImVec4(0.58f, 0.886f, 0.819f, 1));
  set({ImGuiCol_TableRowBgAlt}, ImVec4(1, 1, 1, 0.06f));
  set({ImGuiCol_DragDropTarget}, ImVec4(0.98f, 0.913f, 0.596f, 1));
  set({imgui::kColNavCursor}, ImVec4(0.709f, 0.764f, 0.98f, 1));
  set({ImGuiCol_NavWindowingHighlight}, ImVec4(1, 1, 1, 0.7f));
  set({ImGuiCol_NavWindowingDimBg}, ImVec4(0.8f, 0.8f, 0.8f, 0.2f));
  set({ImGuiCol_ModalWindowDimBg}, ImVec4(0, 0, 0, 0.35f));
}

}  // namespace vorn::debugvis
