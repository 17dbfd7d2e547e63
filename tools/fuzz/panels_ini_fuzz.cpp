// libFuzzer entry over the debug panels' saved state: any bytes as the ini file, through the
// host's checks (`imgui::checked_ini`) into ImGui's own readers (windows, tables) and a handler
// of the panels' "[...][pins]" form (pin lines into the pin set the Wires and Plots panels keep).
// Each table ImGui kept is then drawn under its own id with every column setting in use, so
// what the checks let through reaches ImGui's table code. What ImGui writes back passes the
// checks whole, and read again writes the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/runtime/imgui/vorn.imgui.ini.h"
#include "core/runtime/imgui/vorn.imgui.pins.h"

namespace {

ImFontAtlas* g_atlas = nullptr;
vorn::imgui::PinSet g_pins;

ImGuiSettingsHandler pins_handler() {
  ImGuiSettingsHandler h;
  h.TypeName = "FuzzPins";
  h.TypeHash = ImHashStr("FuzzPins");
  h.ClearAllFn = [](ImGuiContext*, ImGuiSettingsHandler*) { g_pins.clear(); };
  h.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler*, const char* name) -> void* {
    return std::string(name) == "pins" ? (void*)&g_pins : nullptr;
  };
  h.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    if (entry && std::strncmp(line, "pin=", 4) == 0 && line[4]) g_pins.add(line + 4);
  };
  h.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
    out->appendf("[%s][pins]\n", handler->TypeName);
    for (const std::string& pin : g_pins) out->appendf("pin=%s\n", pin.c_str());
  };
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_atlas = IM_NEW(ImFontAtlas)();
  g_atlas->AddFontDefault();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  g_atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  return 0;
}

namespace {

// A context of its own with the pins handler, the text loaded.
ImGuiContext* load_context(const std::string& text) {
  ImGuiContext* context = ImGui::CreateContext(g_atlas);
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60.0f;
  context->SettingsHandlers.push_back(pins_handler());
  ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_atlas) LLVMFuzzerInitialize(nullptr, nullptr);
  vorn::imgui::IniCheck check;
  const std::string text = vorn::imgui::checked_ini(reinterpret_cast<const char*>(data), size, &check);
  // A table section grows by at most 19 bytes a column; every other section is kept or left out.
  size_t tables = 0;
  for (size_t at = text.find("[Table]["); at != std::string::npos; at = text.find("[Table][", at + 1)) ++tables;
  if (text.size() > size + 1 + tables * 19 * IMGUI_TABLE_MAX_COLUMNS) __builtin_trap();
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = load_context(text);
  ImGui::NewFrame();
  ImGui::Begin("A");
  int drawn = 0;
  for (ImGuiTableSettings* t = context->SettingsTables.begin(); t && drawn < 8; t = context->SettingsTables.next_chunk(t)) {
    if (t->ID == 0 || t->ColumnsCount < 1) continue;
    ++drawn;
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                  ImGuiTableFlags_Sortable | ImGuiTableFlags_SortMulti;
    ImGui::PushID(drawn);
    if (ImGui::BeginTableEx("t", t->ID, t->ColumnsCount, flags)) {
      for (int c = 0; c < t->ColumnsCount; ++c) ImGui::TableSetupColumn("c", c % 2 ? ImGuiTableColumnFlags_WidthStretch : 0);
      ImGui::TableHeadersRow();
      (void)ImGui::TableGetSortSpecs();
      ImGui::EndTable();
    }
    ImGui::PopID();
  }
  ImGui::End();
  ImGui::Render();
  size_t saved_size = 0;
  const char* saved_text = ImGui::SaveIniSettingsToMemory(&saved_size);
  const std::string saved(saved_text, saved_size);
  ImGui::DestroyContext(context);
  // What ImGui wrote passes the checks whole, and read into a fresh context writes the same
  // text again: the layout comes back.
  vorn::imgui::IniCheck again;
  const std::string checked = vorn::imgui::checked_ini(saved.data(), saved.size(), &again);
  if (again.dropped != 0 || again.mended != 0) __builtin_trap();
  g_pins.clear();
  context = load_context(checked);
  const char* resaved = ImGui::SaveIniSettingsToMemory(&saved_size);
  if (std::string(resaved, saved_size) != saved) __builtin_trap();
  ImGui::DestroyContext(context);
  ImGui::SetCurrentContext(previous);
  g_pins.clear();
  return 0;
}
