#pragma once

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::runtime::game {

// Window description settings (the colour channels and depth live with the render settings).
constexpr ID32 kDisplaySetting = core::id32("engine.runtime.window.display");
constexpr ID32 kXSetting = core::id32("engine.runtime.window.x");
constexpr ID32 kYSetting = core::id32("engine.runtime.window.y");
constexpr ID32 kWidthSetting = core::id32("engine.runtime.window.width");
constexpr ID32 kHeightSetting = core::id32("engine.runtime.window.height");
constexpr ID32 kAntialiasingSetting = core::id32("engine.render.antialiasing");
constexpr ID32 kStencilSetting = core::id32("engine.render.stencil");
constexpr ID32 kDepthSetting = core::id32("engine.render.depth");
constexpr ID32 kResizableSetting = core::id32("engine.runtime.window.resizable");
constexpr ID32 kBorderlessSetting = core::id32("engine.runtime.window.borderless");
constexpr ID32 kFullscreenSetting = core::id32("engine.runtime.window.fullscreen");
constexpr ID32 kHighPixelDensitySetting = core::id32("engine.runtime.window.high_pixel_density");
constexpr ID32 kRedSetting = core::id32("engine.render.red");
constexpr ID32 kBlueSetting = core::id32("engine.render.blue");
constexpr ID32 kGreenSetting = core::id32("engine.render.green");
constexpr ID32 kAlphaSetting = core::id32("engine.render.alpha");
constexpr ID32 kSrgbSetting = core::id32("engine.render.sRGB");
static_assert(kDisplaySetting == 0xf8fa01e9u && kXSetting == 0xcfacc06bu && kYSetting == 0xceacbed8u);
static_assert(kWidthSetting == 0x223a22fbu && kHeightSetting == 0xdbbd8496u);
static_assert(kStencilSetting == 0x2ba5734du && kDepthSetting == 0x9b983630u);
static_assert(kResizableSetting == 0xf55b023eu && kBorderlessSetting == 0xe36d2ddeu);
static_assert(kFullscreenSetting == 0x1176150cu && kHighPixelDensitySetting == 0x8f04189du);
static_assert(kRedSetting == 0x6f9efbfeu && kBlueSetting == 0x534bf553u && kGreenSetting == 0xd9297c2eu);
static_assert(kAlphaSetting == 0xe2a5cf29u && kSrgbSetting == 0xefcec9ffu);

// The window description from settings (defaults for every absent one).
bind::WindowDesc window_desc_from_settings();

void init();
void ready();
void init_render();
// Self-tests run without a game (no project) start no renderer; call before `ready`.
void skip_renderer();
void entry();
void run();
void tick_sim(double dt);
void tick_visual(double dt);
void destroy();

bool initialised();
bool is_ready();
bool entered();
bool booting();

}  // namespace vorn::runtime::game

namespace vorn::runtime {
// Clears the boot flag, emits "engine.ready" and registers the game ticks.
void tick_ready();
}  // namespace vorn::runtime
