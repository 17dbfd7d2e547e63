#include <cstdlib>

#include "core/runtime/input/vorn.input.h"

// Names of keys, physical keys, mouse buttons, gamepad buttons and axes, and channels.
// Every lookup by name hashes once and switches over compiled-in ids; a duplicate name
// (or two names with one hash) would stop the build as a duplicate case.
namespace vorn::input {

// Key names and codes, in code order.
#define VORN_INPUT_KEYS(X) \
  X("backspace", 0x8) \
  X("tab", 0x9) \
  X("enter", 0xd) \
  X("escape", 0x1b) \
  X("space", 0x20) \
  X("exclaim", 0x21) \
  X("quotedbl", 0x22) \
  X("hash", 0x23) \
  X("dollar", 0x24) \
  X("percent", 0x25) \
  X("ampersand", 0x26) \
  X("quote", 0x27) \
  X("leftparen", 0x28) \
  X("rightparen", 0x29) \
  X("asterisk", 0x2a) \
  X("plus", 0x2b) \
  X("comma", 0x2c) \
  X("minus", 0x2d) \
  X("period", 0x2e) \
  X("slash", 0x2f) \
  X("key_0", 0x30) \
  X("key_1", 0x31) \
  X("key_2", 0x32) \
  X("key_3", 0x33) \
  X("key_4", 0x34) \
  X("key_5", 0x35) \
  X("key_6", 0x36) \
  X("key_7", 0x37) \
  X("key_8", 0x38) \
  X("key_9", 0x39) \
  X("colon", 0x3a) \
  X("semicolon", 0x3b) \
  X("less", 0x3c) \
  X("equals", 0x3d) \
  X("greater", 0x3e) \
  X("question", 0x3f) \
  X("at", 0x40) \
  X("leftbracket", 0x5b) \
  X("backslash", 0x5c) \
  X("rightbracket", 0x5d) \
  X("caret", 0x5e) \
  X("underscore", 0x5f) \
  X("backquote", 0x60) \
  X("key_a", 0x61) \
  X("key_b", 0x62) \
  X("key_c", 0x63) \
  X("key_d", 0x64) \
  X("key_e", 0x65) \
  X("key_f", 0x66) \
  X("key_g", 0x67) \
  X("key_h", 0x68) \
  X("key_i", 0x69) \
  X("key_j", 0x6a) \
  X("key_k", 0x6b) \
  X("key_l", 0x6c) \
  X("key_m", 0x6d) \
  X("key_n", 0x6e) \
  X("key_o", 0x6f) \
  X("key_p", 0x70) \
  X("key_q", 0x71) \
  X("key_r", 0x72) \
  X("key_s", 0x73) \
  X("key_t", 0x74) \
  X("key_u", 0x75) \
  X("key_v", 0x76) \
  X("key_w", 0x77) \
  X("key_x", 0x78) \
  X("key_y", 0x79) \
  X("key_z", 0x7a) \
  X("delete", 0x7f) \
  X("capslock", 0x40000039) \
  X("f1", 0x4000003a) \
  X("f2", 0x4000003b) \
  X("f3", 0x4000003c) \
  X("f4", 0x4000003d) \
  X("f5", 0x4000003e) \
  X("f6", 0x4000003f) \
  X("f7", 0x40000040) \
  X("f8", 0x40000041) \
  X("f9", 0x40000042) \
  X("f10", 0x40000043) \
  X("f11", 0x40000044) \
  X("f12", 0x40000045) \
  X("printscreen", 0x40000046) \
  X("scrolllock", 0x40000047) \
  X("pause", 0x40000048) \
  X("insert", 0x40000049) \
  X("home", 0x4000004a) \
  X("pageup", 0x4000004b) \
  X("end", 0x4000004d) \
  X("pagedown", 0x4000004e) \
  X("right", 0x4000004f) \
  X("left", 0x40000050) \
  X("down", 0x40000051) \
  X("up", 0x40000052) \
  X("numlockclear", 0x40000053) \
  X("kp_divide", 0x40000054) \
  X("kp_multiply", 0x40000055) \
  X("kp_minus", 0x40000056) \
  X("kp_plus", 0x40000057) \
  X("kp_enter", 0x40000058) \
  X("kp_1", 0x40000059) \
  X("kp_2", 0x4000005a) \
  X("kp_3", 0x4000005b) \
  X("kp_4", 0x4000005c) \
  X("kp_5", 0x4000005d) \
  X("kp_6", 0x4000005e) \
  X("kp_7", 0x4000005f) \
  X("kp_8", 0x40000060) \
  X("kp_9", 0x40000061) \
  X("kp_0", 0x40000062) \
  X("kp_period", 0x40000063) \
  X("application", 0x40000065) \
  X("power", 0x40000066) \
  X("kp_equals", 0x40000067) \
  X("f13", 0x40000068) \
  X("f14", 0x40000069) \
  X("f15", 0x4000006a) \
  X("f16", 0x4000006b) \
  X("f17", 0x4000006c) \
  X("f18", 0x4000006d) \
  X("f19", 0x4000006e) \
  X("f20", 0x4000006f) \
  X("f21", 0x40000070) \
  X("f22", 0x40000071) \
  X("f23", 0x40000072) \
  X("f24", 0x40000073) \
  X("execute", 0x40000074) \
  X("help", 0x40000075) \
  X("menu", 0x40000076) \
  X("select", 0x40000077) \
  X("stop", 0x40000078) \
  X("again", 0x40000079) \
  X("undo", 0x4000007a) \
  X("cut", 0x4000007b) \
  X("copy", 0x4000007c) \
  X("paste", 0x4000007d) \
  X("find", 0x4000007e) \
  X("mute", 0x4000007f) \
  X("volumeup", 0x40000080) \
  X("volumedown", 0x40000081) \
  X("kp_comma", 0x40000085) \
  X("kp_equalsas400", 0x40000086) \
  X("alterase", 0x40000099) \
  X("sysreq", 0x4000009a) \
  X("cancel", 0x4000009b) \
  X("clear", 0x4000009c) \
  X("prior", 0x4000009d) \
  X("return2", 0x4000009e) \
  X("separator", 0x4000009f) \
  X("out", 0x400000a0) \
  X("oper", 0x400000a1) \
  X("clearagain", 0x400000a2) \
  X("crsel", 0x400000a3) \
  X("exsel", 0x400000a4) \
  X("kp_00", 0x400000b0) \
  X("kp_000", 0x400000b1) \
  X("thousandsseparator", 0x400000b2) \
  X("decimalseparator", 0x400000b3) \
  X("currencyunit", 0x400000b4) \
  X("currencysubunit", 0x400000b5) \
  X("kp_leftparen", 0x400000b6) \
  X("kp_rightparen", 0x400000b7) \
  X("kp_leftbrace", 0x400000b8) \
  X("kp_rightbrace", 0x400000b9) \
  X("kp_tab", 0x400000ba) \
  X("kp_backspace", 0x400000bb) \
  X("kp_a", 0x400000bc) \
  X("kp_b", 0x400000bd) \
  X("kp_c", 0x400000be) \
  X("kp_d", 0x400000bf) \
  X("kp_e", 0x400000c0) \
  X("kp_f", 0x400000c1) \
  X("kp_xor", 0x400000c2) \
  X("kp_power", 0x400000c3) \
  X("kp_percent", 0x400000c4) \
  X("kp_less", 0x400000c5) \
  X("kp_greater", 0x400000c6) \
  X("kp_ampersand", 0x400000c7) \
  X("kp_dblampersand", 0x400000c8) \
  X("kp_verticalbar", 0x400000c9) \
  X("kp_dblverticalbar", 0x400000ca) \
  X("kp_colon", 0x400000cb) \
  X("kp_hash", 0x400000cc) \
  X("kp_space", 0x400000cd) \
  X("kp_at", 0x400000ce) \
  X("kp_exclam", 0x400000cf) \
  X("kp_memstore", 0x400000d0) \
  X("kp_memrecall", 0x400000d1) \
  X("kp_memclear", 0x400000d2) \
  X("kp_memadd", 0x400000d3) \
  X("kp_memsubtract", 0x400000d4) \
  X("kp_memmultiply", 0x400000d5) \
  X("kp_memdivide", 0x400000d6) \
  X("kp_plusminus", 0x400000d7) \
  X("kp_clear", 0x400000d8) \
  X("kp_clearentry", 0x400000d9) \
  X("kp_binary", 0x400000da) \
  X("kp_octal", 0x400000db) \
  X("kp_decimal", 0x400000dc) \
  X("kp_hexadecimal", 0x400000dd) \
  X("lctrl", 0x400000e0) \
  X("lshift", 0x400000e1) \
  X("lalt", 0x400000e2) \
  X("lmeta", 0x400000e3) \
  X("rctrl", 0x400000e4) \
  X("rshift", 0x400000e5) \
  X("ralt", 0x400000e6) \
  X("rmeta", 0x400000e7) \
  X("mode", 0x40000101) \
  X("audionext", 0x40000102) \
  X("audioprev", 0x40000103) \
  X("audiostop", 0x40000104) \
  X("audioplay", 0x40000105) \
  X("audiomute", 0x40000106) \
  X("mediaselect", 0x40000107) \
  X("www", 0x40000108) \
  X("mail", 0x40000109) \
  X("calculator", 0x4000010a) \
  X("computer", 0x4000010b) \
  X("ac_search", 0x4000010c) \
  X("ac_home", 0x4000010d) \
  X("ac_back", 0x4000010e) \
  X("ac_forward", 0x4000010f) \
  X("ac_stop", 0x40000110) \
  X("ac_refresh", 0x40000111) \
  X("ac_bookmarks", 0x40000112) \
  X("brightnessdown", 0x40000113) \
  X("brightnessup", 0x40000114) \
  X("displayswitch", 0x40000115) \
  X("kbdillumtoggle", 0x40000116) \
  X("kbdillumdown", 0x40000117) \
  X("kbdillumup", 0x40000118) \
  X("eject", 0x40000119) \
  X("sleep", 0x4000011a)

// Scancode names and numbers, in number order.
#define VORN_INPUT_SCANCODES(X) \
  X("scan_a", 4) \
  X("scan_b", 5) \
  X("scan_c", 6) \
  X("scan_d", 7) \
  X("scan_e", 8) \
  X("scan_f", 9) \
  X("scan_g", 10) \
  X("scan_h", 11) \
  X("scan_i", 12) \
  X("scan_j", 13) \
  X("scan_k", 14) \
  X("scan_l", 15) \
  X("scan_m", 16) \
  X("scan_n", 17) \
  X("scan_o", 18) \
  X("scan_p", 19) \
  X("scan_q", 20) \
  X("scan_r", 21) \
  X("scan_s", 22) \
  X("scan_t", 23) \
  X("scan_u", 24) \
  X("scan_v", 25) \
  X("scan_w", 26) \
  X("scan_x", 27) \
  X("scan_y", 28) \
  X("scan_z", 29) \
  X("scan_1", 30) \
  X("scan_2", 31) \
  X("scan_3", 32) \
  X("scan_4", 33) \
  X("scan_5", 34) \
  X("scan_6", 35) \
  X("scan_7", 36) \
  X("scan_8", 37) \
  X("scan_9", 38) \
  X("scan_0", 39) \
  X("enter", 40) \
  X("escape", 41) \
  X("backspace", 42) \
  X("tab", 43) \
  X("space", 44) \
  X("minus", 45) \
  X("equals", 46) \
  X("leftbracket", 47) \
  X("rightbracket", 48) \
  X("backslash", 49) \
  X("nonushash", 50) \
  X("semicolon", 51) \
  X("apostrophe", 52) \
  X("grave", 53) \
  X("comma", 54) \
  X("period", 55) \
  X("slash", 56) \
  X("capslock", 57) \
  X("f1", 58) \
  X("f2", 59) \
  X("f3", 60) \
  X("f4", 61) \
  X("f5", 62) \
  X("f6", 63) \
  X("f7", 64) \
  X("f8", 65) \
  X("f9", 66) \
  X("f10", 67) \
  X("f11", 68) \
  X("f12", 69) \
  X("printscreen", 70) \
  X("scrolllock", 71) \
  X("pause", 72) \
  X("insert", 73) \
  X("home", 74) \
  X("pageup", 75) \
  X("del", 76) \
  X("end", 77) \
  X("pagedown", 78) \
  X("right", 79) \
  X("left", 80) \
  X("down", 81) \
  X("up", 82) \
  X("numlockclear", 83) \
  X("kp_divide", 84) \
  X("kp_multiply", 85) \
  X("kp_minus", 86) \
  X("kp_plus", 87) \
  X("kp_enter", 88) \
  X("kp_1", 89) \
  X("kp_2", 90) \
  X("kp_3", 91) \
  X("kp_4", 92) \
  X("kp_5", 93) \
  X("kp_6", 94) \
  X("kp_7", 95) \
  X("kp_8", 96) \
  X("kp_9", 97) \
  X("kp_0", 98) \
  X("kp_period", 99) \
  X("nonusbackslash", 100) \
  X("application", 101) \
  X("power", 102) \
  X("kp_equals", 103) \
  X("f13", 104) \
  X("f14", 105) \
  X("f15", 106) \
  X("f16", 107) \
  X("f17", 108) \
  X("f18", 109) \
  X("f19", 110) \
  X("f20", 111) \
  X("f21", 112) \
  X("f22", 113) \
  X("f23", 114) \
  X("f24", 115) \
  X("execute", 116) \
  X("help", 117) \
  X("menu", 118) \
  X("select", 119) \
  X("stop", 120) \
  X("again", 121) \
  X("undo", 122) \
  X("cut", 123) \
  X("copy", 124) \
  X("paste", 125) \
  X("find", 126) \
  X("mute", 127) \
  X("volumeup", 128) \
  X("volumedown", 129) \
  X("kp_comma", 133) \
  X("kp_equalsas400", 134) \
  X("international1", 135) \
  X("international2", 136) \
  X("international3", 137) \
  X("international4", 138) \
  X("international5", 139) \
  X("international6", 140) \
  X("international7", 141) \
  X("international8", 142) \
  X("international9", 143) \
  X("lang1", 144) \
  X("lang2", 145) \
  X("lang3", 146) \
  X("lang4", 147) \
  X("lang5", 148) \
  X("lang6", 149) \
  X("lang7", 150) \
  X("lang8", 151) \
  X("lang9", 152) \
  X("alterase", 153) \
  X("sysreq", 154) \
  X("cancel", 155) \
  X("clear", 156) \
  X("prior", 157) \
  X("return2", 158) \
  X("separator", 159) \
  X("out", 160) \
  X("oper", 161) \
  X("clearagain", 162) \
  X("crsel", 163) \
  X("exsel", 164) \
  X("kp_00", 176) \
  X("kp_000", 177) \
  X("thousandsseparator", 178) \
  X("decimalseparator", 179) \
  X("currencyunit", 180) \
  X("currencysubunit", 181) \
  X("kp_leftparen", 182) \
  X("kp_rightparen", 183) \
  X("kp_leftbrace", 184) \
  X("kp_rightbrace", 185) \
  X("kp_tab", 186) \
  X("kp_backspace", 187) \
  X("kp_a", 188) \
  X("kp_b", 189) \
  X("kp_c", 190) \
  X("kp_d", 191) \
  X("kp_e", 192) \
  X("kp_f", 193) \
  X("kp_xor", 194) \
  X("kp_power", 195) \
  X("kp_percent", 196) \
  X("kp_less", 197) \
  X("kp_greater", 198) \
  X("kp_ampersand", 199) \
  X("kp_dblampersand", 200) \
  X("kp_verticalbar", 201) \
  X("kp_dblverticalbar", 202) \
  X("kp_colon", 203) \
  X("kp_hash", 204) \
  X("kp_space", 205) \
  X("kp_at", 206) \
  X("kp_exclam", 207) \
  X("kp_memstore", 208) \
  X("kp_memrecall", 209) \
  X("kp_memclear", 210) \
  X("kp_memadd", 211) \
  X("kp_memsubtract", 212) \
  X("kp_memmultiply", 213) \
  X("kp_memdivide", 214) \
  X("kp_plusminus", 215) \
  X("kp_clear", 216) \
  X("kp_clearentry", 217) \
  X("kp_binary", 218) \
  X("kp_octal", 219) \
  X("kp_decimal", 220) \
  X("kp_hexadecimal", 221) \
  X("lctrl", 224) \
  X("lshift", 225) \
  X("lalt", 226) \
  X("lmeta", 227) \
  X("rctrl", 228) \
  X("rshift", 229) \
  X("ralt", 230) \
  X("rmeta", 231) \
  X("mode", 257) \
  X("audionext", 258) \
  X("audioprev", 259) \
  X("audiostop", 260) \
  X("audioplay", 261) \
  X("audiomute", 262) \
  X("mediaselect", 263) \
  X("www", 264) \
  X("mail", 265) \
  X("calculator", 266) \
  X("computer", 267) \
  X("ac_search", 268) \
  X("ac_home", 269) \
  X("ac_back", 270) \
  X("ac_forward", 271) \
  X("ac_stop", 272) \
  X("ac_refresh", 273) \
  X("ac_bookmarks", 274) \
  X("brightnessdown", 275) \
  X("brightnessup", 276) \
  X("displayswitch", 277) \
  X("kbdillumtoggle", 278) \
  X("kbdillumdown", 279) \
  X("kbdillumup", 280) \
  X("eject", 281) \
  X("sleep", 282) \
  X("app1", 283) \
  X("app2", 284)

#define VORN_INPUT_PAD_BUTTONS(X)                                                                                   \
  X("south", 0) X("east", 1) X("west", 2) X("north", 3) X("back", 4) X("guide", 5) X("start", 6) X("left_stick", 7) \
  X("right_stick", 8) X("left_shoulder", 9) X("right_shoulder", 10) X("dpad_up", 11) X("dpad_down", 12)              \
  X("dpad_left", 13) X("dpad_right", 14) X("misc1", 15) X("right_paddle1", 16) X("left_paddle1", 17)                \
  X("right_paddle2", 18) X("left_paddle2", 19) X("touchpad", 20)

#define VORN_INPUT_PAD_AXES(X)                                                                          \
  X("left_stick_x", 0) X("left_stick_y", 1) X("right_stick_x", 2) X("right_stick_y", 3) X("left_trigger", 4) \
  X("right_trigger", 5)

#define VORN_INPUT_MOUSE_BUTTONS(X) \
  X("left", 1) X("middle", 2) X("right", 3) X("four", 4) X("five", 5) X("six", 6) X("seven", 7) X("eight", 8)

#define VORN_INPUT_CHANNELS(X)                                                                                   \
  X("channel_1", 0) X("channel_2", 1) X("channel_3", 2) X("channel_4", 3) X("channel_5", 4) X("channel_6", 5)    \
  X("channel_7", 6) X("channel_8", 7) X("channel_9", 8) X("channel_10", 9) X("channel_11", 10) X("channel_12", 11) \
  X("channel_13", 12) X("channel_14", 13) X("channel_15", 14) X("channel_16", 15)

namespace {

constexpr const char* kUnknown = "unknown";
constexpr i32 kFirstScancode = 4;
constexpr i32 kLastScancode = 284;

struct ScancodeTable {
  const char* names[kLastScancode - kFirstScancode + 1];
  constexpr ScancodeTable() : names() {
    for (const char*& n : names) n = kUnknown;
#define X(name, code) names[(code) - kFirstScancode] = name;
    VORN_INPUT_SCANCODES(X)
#undef X
  }
};
constexpr ScancodeTable kScancodes;

constexpr const char* kPadButtons[] = {
#define X(name, code) name,
    VORN_INPUT_PAD_BUTTONS(X)
#undef X
};
constexpr const char* kPadAxes[] = {
#define X(name, code) name,
    VORN_INPUT_PAD_AXES(X)
#undef X
};
constexpr const char* kMouseButtons[] = {
#define X(name, code) name,
    VORN_INPUT_MOUSE_BUTTONS(X)
#undef X
};

bool empty(const char* name) { return !name || !name[0]; }

}  // namespace

i32 keycode_from_name(const char* name) {
  if (empty(name)) return 0;
  switch (core::id32(name)) {
#define X(text, code) \
  case core::id32(text): return (i32)(code);
    VORN_INPUT_KEYS(X)
#undef X
    default: return 0;
  }
}

const char* key_name(i32 key) {
  switch ((u32)key) {
#define X(text, code) \
  case (u32)(code): return text;
    VORN_INPUT_KEYS(X)
#undef X
    default: return kUnknown;
  }
}

i32 scancode_from_name(const char* name) {
  if (empty(name)) return 0;
  switch (core::id32(name)) {
#define X(text, code) \
  case core::id32(text): return (code);
    VORN_INPUT_SCANCODES(X)
#undef X
    default: return 0;
  }
}

const char* scancode_name(i32 scancode) {
  i32 s = (i32)(u16)scancode;
  if (s < kFirstScancode || s > kLastScancode) return kUnknown;
  return kScancodes.names[s - kFirstScancode];
}

u8 gamepad_button_from_name(const char* name, bool* found) {
  if (found) *found = false;
  if (empty(name)) return 255;
  switch (core::id32(name)) {
#define X(text, code)            \
  case core::id32(text):         \
    if (found) *found = true;    \
    return (u8)(code);
    VORN_INPUT_PAD_BUTTONS(X)
#undef X
    default: return 255;
  }
}

u8 gamepad_axis_from_name(const char* name, bool* found) {
  if (found) *found = false;
  if (empty(name)) return 255;
  switch (core::id32(name)) {
#define X(text, code)            \
  case core::id32(text):         \
    if (found) *found = true;    \
    return (u8)(code);
    VORN_INPUT_PAD_AXES(X)
#undef X
    default: return 255;
  }
}

const char* gamepad_button_name(u8 button) {
  return button < sizeof(kPadButtons) / sizeof(kPadButtons[0]) ? kPadButtons[button] : kUnknown;
}

const char* gamepad_axis_name(u8 axis) {
  return axis < sizeof(kPadAxes) / sizeof(kPadAxes[0]) ? kPadAxes[axis] : kUnknown;
}

i32 mouse_button_from_name(const char* name) {
  if (empty(name)) return 0;
  switch (core::id32(name)) {
#define X(text, code) \
  case core::id32(text): return (code);
    VORN_INPUT_MOUSE_BUTTONS(X)
#undef X
    default: break;
  }
  // Anything else is read as a decimal number ("4" is button 4); no number reads as 0.
  return (i32)strtol(name, nullptr, 10);
}

const char* mouse_button_name(u8 button) {
  return button >= 1 && button <= 8 ? kMouseButtons[button - 1] : kUnknown;
}

u16 channel_from_name(const char* name) {
  if (empty(name)) return 0;
  switch (core::id32(name)) {
    case core::id32("all"): return kAllChannels;
#define X(text, bit) \
  case core::id32(text): return (u16)(1u << (bit));
    VORN_INPUT_CHANNELS(X)
#undef X
    default: return 0;
  }
}

}  // namespace vorn::input
