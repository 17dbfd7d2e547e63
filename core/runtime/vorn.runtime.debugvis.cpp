// The debug console: hotkeys, the overlay tick, the console's input node and the log-line
// highlighter.

#include "core/runtime/vorn.runtime.debugvis.h"

#include <algorithm>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/lib/regex/regex.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.perfvis.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::runtime::debugvis {

std::vector<Hotkey> console_hotkeys;

namespace {

struct Console {
  bool initialised = false;
  bool visible = false;
  bool let_through = false;
  bool node_defined = false;
  bool node_blocking = false;
  bool mode_latch = false;
  bool anchor_latch = false;
  u32 tick = 0;
};
Console g_console;

constexpr u16 kKey1 = 30;
constexpr u16 kLeftShift = 225;
constexpr u16 kLeftAlt = 226;

// Splits at `sep`, trims each part and keeps the non-empty ones.
std::vector<std::string> split_trimmed(const std::string& text, char sep) {
  std::vector<std::string> out;
  u64 start = 0;
  while (start <= text.size()) {
    u64 end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    std::string part = trim(text.substr(start, end - start));
    if (!part.empty()) out.push_back(part);
    start = end + 1;
  }
  return out;
}

// One chord of the overlay shortcuts: fires once while held, re-armed when 1 goes up.
bool chord(bool held, bool& latch) {
  if (held) {
    if (latch) return false;
    latch = true;
    return true;
  }
  if (!input::scan_state_down(kKey1)) latch = false;
  return false;
}

}  // namespace

std::string trim(const std::string& text) {
  u64 b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

u16 modifier_scancode(const std::string& name) {
  static const struct {
    const char* name;
    u16 code;
  } kNames[] = {{"ctrl", 224},  {"lctrl", 224}, {"shift", 225}, {"lshift", 225}, {"alt", 226},   {"lalt", 226},
                {"meta", 227},  {"super", 227}, {"cmd", 227},   {"lmeta", 227},  {"rctrl", 228}, {"rshift", 229},
                {"ralt", 230},  {"rmeta", 231}};
  for (const auto& n : kNames)
    if (name == n.name) return n.code;
  return 0;
}

u16 key_scancode(i32 key_code) {
  if (key_code & (1 << 30)) return (u16)(key_code & 0xffff);
  switch (key_code) {
    case 8: return 42;
    case 9: return 43;
    case 13: return 40;
    case 27: return 41;
    case 32: return 44;
    case 96: return 53;
    default: break;
  }
  if (key_code >= 'a' && key_code <= 'z') return (u16)(4 + key_code - 'a');
  return 0;
}

bool modifier_down(u16 scancode) {
  if (input::scan_state_down(scancode)) return true;
  return scancode >= 224 && scancode <= 227 && input::scan_state_down(scancode + 4);
}

void parse_hotkeys(const char* text) {
  console_hotkeys.clear();
  if (!text || !text[0]) return;
  for (const std::string& alternative : split_trimmed(text, ',')) {
    Hotkey h;
    for (const std::string& part : split_trimmed(alternative, '+')) {
      if (u16 m = modifier_scancode(part)) {
        h.modifiers.push_back(m);
        continue;
      }
      if (i32 code = input::keycode_from_name(part.c_str())) h.key = key_scancode(code);
    }
    if (h.key) console_hotkeys.push_back(std::move(h));
  }
}

void set_hotkey(const char* text) { parse_hotkeys(text); }

bool console_hotkey_pressed() {
  bool pressed = false;
  for (Hotkey& h : console_hotkeys) {
    if (!h.key) continue;
    bool held = true;
    for (u16 m : h.modifiers)
      if (!modifier_down(m)) {
        held = false;
        break;
      }
    const bool down = input::scan_state_down(h.key);
    if (held && down && !h.latched) {
      h.latched = true;
      pressed = true;
    }
    if (!down) h.latched = false;
  }
  return pressed;
}

void set_console_open(bool open) {
  if (g_console.visible != open) g_console.visible = open;
}
bool console_open() { return g_console.visible; }

bool perfvis_mode_key() {
  const bool held = modifier_down(kLeftAlt) && !modifier_down(kLeftShift) && input::scan_state_down(kKey1);
  return chord(held, g_console.mode_latch);
}

bool perfvis_anchor_key() {
  const bool held = modifier_down(kLeftAlt) && modifier_down(kLeftShift) && input::scan_state_down(kKey1);
  return chord(held, g_console.anchor_latch);
}

void init() {
  if (g_console.initialised) return;
  strings::add("debug.console.ui");
  const char* text = settings::initialized() ? settings::get_string(kConsoleHotkeySetting, kDefaultHotkey) : kDefaultHotkey;
  const std::string hotkey = text ? text : "";
  set_hotkey(hotkey.c_str());
  if (!g_console.tick) g_console.tick = frame::tick_on(frame::kSectionBegin, overlay_tick, 0.0f);
  g_console.initialised = true;
  spdlog::debug("vorn / runtime / debugvis / init (hotkey=`{}`)\n", hotkey);
}

bool initialised() { return g_console.initialised; }

void shutdown() {
  if (!g_console.initialised) return;
  g_console.initialised = false;
  capture_input(false, false);
  perfvis_reset();
  g_console.visible = false;
}

void overlay_tick(double) {
  profiler::push("debug.overlay");
  struct Pop {
    ~Pop() { profiler::pop(); }
  } pop;
  if (!g_console.initialised) return;
  if (console_hotkey_pressed()) set_console_open(!g_console.visible);
  if (perfvis_mode_key()) {
    perfvis_set_mode((perfvis_mode() + 1) % 3);
    if (settings::initialized()) settings::set_int32(kPerfvisModeSetting, perfvis_mode(), false);
  }
  if (perfvis_anchor_key()) {
    const i32 anchor = perfvis_anchor() < 0 ? 0 : perfvis_anchor();
    perfvis_set_anchor((anchor + 1) % 4);
    if (settings::initialized()) settings::set_int32(kPerfvisAnchorSetting, perfvis_anchor(), false);
  }
  render::Renderer* r = render::current();
  if (!r || !r->_default_draw) return;
  i32 wi = 0, hi = 0;
  game::bind::window_size(&wi, &hi);
  const f32 w = (f32)wi, h = (f32)hi;
  profiler::suppress_begin();
  if (g_console.visible) {
    g_console.let_through = false;
    vorn::debugvis::draw(w, h);
    capture_input(true, !g_console.let_through);
  } else {
    capture_input(false, false);
  }
  // Suite runs read the overlay draw context for their own work only.
  if (!run_tests_requested()) perfvis_draw(r->_default_draw, w, h);
  profiler::suppress_end();
}

void capture_input(bool open, bool block) {
  if (open && !g_console.node_defined) {
    input::InputNode node;
    node.id = kConsoleNode;
    node.channels = input::kAllChannels;
    node.plus = 0;
    node.minus = block ? input::kAllChannels : 0;
    input::define_node_front(node);
    g_console.node_defined = input::node_defined(kConsoleNode);
    g_console.node_blocking = block;
    return;
  }
  if (open) {
    if (block == g_console.node_blocking) return;
    input::channels_set(kConsoleNode, input::kAllChannels, 0, block ? input::kAllChannels : 0);
    g_console.node_blocking = block;
    return;
  }
  if (g_console.node_defined && input::node_defined(kConsoleNode)) input::undefine_node(kConsoleNode);
  g_console.node_defined = false;
  g_console.node_blocking = false;
}

ID32 input_node() { return kConsoleNode; }
void let_input_through(bool on) { g_console.let_through = on; }
bool input_let_through() { return g_console.let_through; }

// --- highlighter -----------------------------------------------------------------------------

namespace {

struct Pattern {
  const char* text;
  int flags;
  RegexProgram* program;
};

enum { kPrefix, kPath, kQuoted, kFrom, kLocation, kPatternCount };

// Compiled once for the process (a function-local static: thread-safe).
const Pattern* patterns() {
  static Pattern* table = [] {
    static Pattern p[kPatternCount] = {
        {"^\\[[^\\]]+? line \\d+\\](?! in)", 0, nullptr},
        {"(.+?) / (.+?) (?:/ (.+?) )?/ (.+?)\\b", REGEX_IGNORE_CASE, nullptr},
        {"`(.+?)`", 0, nullptr},
        {"  - from: (.+?) line (\\d+)\\b", 0, nullptr},
        {"(\\[)(\\S+)(?:: )?(\\S+)?( line )(\\d+)(\\])( in ?)(.+?)?(\\((?:_,)*_?\\))?", REGEX_IGNORE_CASE, nullptr},
    };
    for (Pattern& q : p) {
      const char* error = nullptr;
      q.program = regex_compile(q.text, q.flags, &error);
      if (!q.program) spdlog::error("vorn / runtime / debugvis / highlight pattern does not compile: {}\n", error);
    }
    return p;
  }();
  return table;
}

void add_span(std::vector<HighlightSpan>& out, const char* base, const RegexGroup& g, u32 color, f32 alpha = 1.0f) {
  if (!g.start || !g.end || g.end <= g.start) return;
  out.push_back(HighlightSpan{(u64)(g.start - base), (u64)(g.end - base), color, alpha});
}

// Every successive match of a pattern in [from, end of subject), each search after the last.
template <typename Fn>
void each_match(const Pattern& p, const char* subject, u64 from, u64 length, Fn&& fn) {
  if (!p.program) return;
  u64 at = from;
  while (at < length) {
    RegexMatch m;
    const int r = regex_execute(p.program, subject + at, &m, at > 0 ? REGEX_NOT_BOL : 0);
    if (r != REGEX_MATCH) return;  // no match, or the work limit: keep what was found
    fn(m);
    const u64 end = (u64)(m.group[0].end - subject);
    at = end > at ? end : at + 1;
  }
}

}  // namespace

void highlight(const char* text, u64 length, std::vector<HighlightSpan>& out) {
  if (!text || length == 0) return;
  // The patterns run over a terminated copy of at most the first kHighlightLimit bytes.
  const u64 n = std::min<u64>(length, kHighlightLimit);
  std::string line(text, n);
  const char* s = line.c_str();
  const Pattern* p = patterns();
  u64 prefix = 0;
  if (p[kPrefix].program) {
    RegexMatch m;
    if (regex_execute(p[kPrefix].program, s, &m, 0) == REGEX_MATCH && m.group[0].start == s) {
      prefix = (u64)(m.group[0].end - s);
      if (prefix) out.push_back(HighlightSpan{0, prefix, 0xFFFFFF, 0.4f});
    }
  }
  static const u32 kPathColors[4] = {0x55CDFC, 0xF6007C, 0xFFFFFF, 0x888888};
  each_match(p[kPath], s, prefix, n, [&](const RegexMatch& m) {
    for (int g = 1; g <= 4; ++g) add_span(out, s, m.group[g], kPathColors[g - 1]);
  });
  each_match(p[kQuoted], s, prefix, n, [&](const RegexMatch& m) { add_span(out, s, m.group[1], 0xAE81FF); });
  each_match(p[kFrom], s, prefix, n, [&](const RegexMatch& m) { add_span(out, s, m.group[0], 0x444444); });
  static const u32 kLocationColors[10] = {0, 0x444444, 0x55CDFC, 0xF6007C, 0x444444, 0xAE81FF, 0x444444, 0, 0xFFFFFF, 0x444444};
  each_match(p[kLocation], s, prefix, n, [&](const RegexMatch& m) {
    for (int g = 1; g <= 9; ++g)
      if (g != 7) add_span(out, s, m.group[g], kLocationColors[g]);
  });
}

void highlight_spans(const char* text, u64 length, std::vector<HighlightSpan>& out) {
  out.clear();
  std::vector<HighlightSpan> raw;
  highlight(text, length, raw);
  std::sort(raw.begin(), raw.end(), [](const HighlightSpan& a, const HighlightSpan& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  u64 last = 0;
  for (const HighlightSpan& s : raw)
    if (s.begin >= last) {
      out.push_back(s);
      last = s.end;
    }
}

void draw_rect(u32 ctx, f32 x, f32 y, f32 width, f32 height, f32 depth, const f32 color[4]) {
  draw::quad(ctx, x, y, depth, width, height, 0.0f, glm::vec4(color[0], color[1], color[2], color[3]), nullptr, nullptr);
}

}  // namespace vorn::runtime::debugvis
