// The SDL layer: start-up, the window, the event pump and the main loop, device selection
// and the OpenGL context. Written against SDL2; nothing outside this folder includes SDL.
#include "core/runtime/bind/vorn.runtime.sdl3.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/audio/mixer/vorn.mixer.h"
#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.signals.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::runtime::game::bind {

namespace {

State g_state;
vn::Hash<SDL_Joystick*>* g_joysticks = nullptr;
vn::Hash<SDL_GameController*>* g_gamepads = nullptr;
wire::WireConnection g_config_listener{};

constexpr ID32 kConfigWindow = core::id32("vorn.window");
constexpr const char* kFrameTimeGoalKey = "vorn.window.frame_time_goal";
constexpr const char* kWindowScaleKey = "vorn.window.scale";

double config_number(const char* key, double def) { return config::initialized() ? config::get_number(key, def) : def; }

bool setting_bool(ID32 key, bool def) { return settings::initialized() ? settings::get_bool(key, def) : def; }
double setting_number(ID32 key, double def) { return settings::initialized() ? settings::get_number(key, def) : def; }
i32 setting_int(ID32 key, i32 def) { return settings::initialized() ? settings::get_int32(key, def) : def; }

double micros(u32 sdl_ms) { return (double)sdl_ms * 1000.0; }

void emit_window(const char* name) { runtime::emit_id(core::id32(name)); }

void emit_window_payload(const char* name, const SDL_WindowEvent& w) {
  vn::ArenaAllocator<248> arena(vn::scratch_allocator());
  {
    EventData payload(&arena);
    payload.set_number(core::id32("id"), (double)w.windowID);
    payload.set_number(core::id32("x"), (double)w.data1);
    payload.set_number(core::id32("y"), (double)w.data2);
    runtime::emit(core::id32(name), payload, false);
  }
}

void on_config_change(u64 handle, u32 block, u32 instance);

}  // namespace

State& state() { return g_state; }

// --- SDL start-up ----------------------------------------------------------------------------

const char* sdl_log_category_name(int category) {
  static const char* kNames[10] = {"app", "error", "assert", "system", "audio",
                                   "video", "render", "input", "test", "gpu"};
  return category >= 0 && category < 10 ? kNames[category] : "other";
}

void sdl_log(void* user, int category, int priority, const char* message) {
  (void)user;
  const char* name = sdl_log_category_name(category);
  spdlog::level::level_enum level = spdlog::level::err;
  switch (priority) {
    case SDL_LOG_PRIORITY_VERBOSE: level = spdlog::level::trace; break;
    case SDL_LOG_PRIORITY_DEBUG: level = spdlog::level::debug; break;
    case SDL_LOG_PRIORITY_INFO: level = spdlog::level::info; break;
    case SDL_LOG_PRIORITY_WARN: level = spdlog::level::warn; break;
    default: level = spdlog::level::err; break;
  }
  spdlog::log(level, "vorn / sdl / {} / {}\n", name, message ? message : "");
}

namespace {
void sdl_log_bridge(void* user, int category, SDL_LogPriority priority, const char* message) {
  sdl_log(user, category, (int)priority, message);
}

// Without a display (or an audio server) SDL's dummy drivers keep the engine running headless.
bool init_subsystem(u32 flag, const char* hint, const char* name) {
  if (SDL_InitSubSystem(flag) == 0) return true;
  if (!getenv(hint)) {
    spdlog::warn("vorn / sdl / {} unavailable ({}), using the dummy driver\n", name, SDL_GetError());
    SDL_SetHint(hint, "dummy");
    if (SDL_InitSubSystem(flag) == 0) return true;
  }
  return false;
}
}  // namespace

void init_sdl() {
  if (g_state.sdl_started) return;
  SDL_LogSetOutputFunction(sdl_log_bridge, nullptr);
  SDL_LogSetAllPriority(SDL_LOG_PRIORITY_INFO);
  if (setting_bool(kScreensaverSetting, false)) SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  // Compositions longer than the 32-byte event text come as SDL_TEXTEDITING_EXT.
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  {
    // Without an audio device (or with a driver that is not there) the dummy driver stands in,
    // quietly: the sound libraries' own complaints stay off the console.
    mixer::QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      spdlog::info("vorn / sdl / audio unavailable ({}): the dummy driver stands in\n", SDL_GetError());
      SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        spdlog::warn("vorn / sdl / audio failed `{}`: the engine runs without sound\n", SDL_GetError());
    }
  }
  bool video = false;
  {
    // Display libraries complain on their own when there is no display to reach.
    mixer::QuietStderr quiet;
    video = init_subsystem(SDL_INIT_VIDEO, "SDL_VIDEODRIVER", "video");
  }
  if (!video) {
    spdlog::error("vorn / sdl / init failed SDL_INIT_VIDEO / reason - `{}`\n", SDL_GetError());
    VORN_ASSERT(false);
  }
  spdlog::info("vorn / sdl / video driver `{}`\n", SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
    spdlog::error("vorn / sdl / init failed SDL_INIT_GAMEPAD / reason - `{}`\n", SDL_GetError());
  if (SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0)
    spdlog::error("vorn / sdl / init failed SDL_INIT_HAPTIC / reason - `{}`\n", SDL_GetError());
  g_state.sdl_started = true;
}

// --- binding start-up and shutdown -----------------------------------------------------------

void init() {
  if (g_state.initialized) return;
  SDL_version v;
  SDL_VERSION(&v);
  spdlog::info("vorn / sdl / {}.{}.{} {}\n", v.major, v.minor, v.patch, SDL_GetRevision());
  g_joysticks = VN_NEW_TAG(core::alloc(), "init", vn::Hash<SDL_Joystick*>, core::alloc());
  g_gamepads = VN_NEW_TAG(core::alloc(), "init", vn::Hash<SDL_GameController*>, core::alloc());
  g_state.frame_time_goal = config_number(kFrameTimeGoalKey, 0.0);
  // The runtime's cursor requests reach SDL through the system cursors.
  runtime::set_mouse_system_cursor_handler([](i32 cursor) { game::bind::set_mouse_system_cursor(cursor); });
  if (wire::running()) g_config_listener = wire::connect(wire::make_id("vorn.config.change"), on_config_change);
  g_state.initialized = true;
}

void shutdown() {
  if (g_state.device) {
    g_state.device->shutdown();
    delete g_state.device;
    g_state.device = nullptr;
  }
  if (g_state.gl_context) {
    SDL_GL_DeleteContext((SDL_GLContext)g_state.gl_context);
    g_state.gl_context = nullptr;
  }
  runtime::set_mouse_system_cursor_handler(nullptr);
  if (g_state.cursor) {
    SDL_FreeCursor((SDL_Cursor*)g_state.cursor);
    g_state.cursor = nullptr;
  }
  free_system_cursors();
  if (g_state.sdl_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  close_window();
  if (g_state.sdl_started) {
    SDL_Quit();
    g_state.sdl_started = false;
  }
  if (g_joysticks) VN_DELETE(core::alloc(), g_joysticks);
  if (g_gamepads) VN_DELETE(core::alloc(), g_gamepads);
  g_joysticks = nullptr;
  g_gamepads = nullptr;
  g_config_listener = {};
  g_state.initialized = false;
  g_state.activity = kActivityNone;
  g_state.last_vsync = -1;
  g_state.device_id = 0;
}

void request_quit() {
  g_state.quit_requested = true;
  g_state.running = false;
}

namespace {
void on_config_change(u64 handle, u32 block, u32 instance) {
  (void)handle;
  // The changed record names its configuration; only "vorn.window" moves the goal.
  if (!blocks::initialized() || !blocks::valid_block(block)) return;
  i32 field = blocks::get_field_index(block, core::id32("config_id"));
  if (field < 0 || !blocks::valid_instance(block, instance)) return;
  if (blocks::field_get<u32>(block, instance, field) != kConfigWindow) return;
  g_state.frame_time_goal = config_number(kFrameTimeGoalKey, 0.0);
  spdlog::info("vorn / config / window / frame_time_goal now {}\n", g_state.frame_time_goal);
}
}  // namespace

// --- folders ---------------------------------------------------------------------------------

char* home_directory() { return io::home_directory(); }
const char* app_directory() { return io::app_directory(); }
char* prefs_directory(const char* organisation, const char* application) {
  return io::prefs_directory(organisation, application);
}

// --- window ----------------------------------------------------------------------------------

void log_metrics(const char* tag) {
  if (!g_state.window) return;
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(g_state.window, &w, &h);
  SDL_GetWindowSizeInPixels(g_state.window, &pw, &ph);
  double density = w > 0 ? (double)pw / (double)w : 0.0;
  spdlog::info(
      "vorn / sdl / metrics [{}] / window {}x{} / pixels {}x{} / display_scale {} / pixel_density {} / content_scale "
      "{}\n",
      tag ? tag : "", w, h, pw, ph, display_scale(), density, display_scale());
}

void create_window(const WindowDesc& desc, u32 base_flags, bool allow_failure) {
  g_state.allow_alt_enter = setting_bool(kAltEnterSetting, true);
  u32 flags = base_flags;
  if (desc.high_pixel_density) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (desc.borderless) flags |= SDL_WINDOW_BORDERLESS;
  if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  g_state.fullscreen = desc.fullscreen;
  g_state.window_w = desc.width;
  g_state.window_h = desc.height;
  if (desc.display != 0) {
    int count = SDL_GetNumVideoDisplays();
    if (count < 0) {
      spdlog::error("vorn / sdl / couldn't query the number of displays\n - error = {}\n", SDL_GetError());
      count = 0;
    }
    if (desc.display >= count)
      spdlog::error("vorn / sdl / requested display does not exist (Requested 0-based idx {} out of {} displays)\n",
                    desc.display, count);
  }
  bool have_settings = settings::initialized();
  if (have_settings && settings::get_type(kWindowTitleSetting) != (u32)settings::ValueType::string &&
      settings::get_type(kProjectNameSetting) == (u32)settings::ValueType::string &&
      settings::get_type(kProjectVersionSetting) == (u32)settings::ValueType::string) {
    u64 nl = 0, vl = 0;
    const char* name = settings::get_string(kProjectNameSetting, "", &nl);
    const char* version = settings::get_string(kProjectVersionSetting, "", &vl);
    char title[2048];
    int n = snprintf(title, sizeof title, "%.*s v%.*s", (int)nl, name, (int)vl, version);
    if (n > 0) settings::set_string(kWindowTitleSetting, title, strlen(title), false);
  }
  spdlog::info("vorn / sdl / creating window at `{},{}` with size `{}x{}`\n", g_state.window_x, g_state.window_y,
               g_state.window_w, g_state.window_h);
  const char* title_setting = have_settings ? settings::get_string(kWindowTitleSetting, "") : "";
  vn::ArenaAllocator<256> arena(vn::scratch_allocator());
  const char* device = device_name();
  u64 tl = strlen(title_setting), dl = strlen(device);
  char* title = (char*)arena.allocate(tl + dl + 4, 1, __FILE__, __func__, __LINE__);
  memcpy(title, title_setting, tl);
  memcpy(title + tl, " | ", 3);
  memcpy(title + tl + 3, device, dl + 1);
  g_state.window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, g_state.window_w,
                                    g_state.window_h, flags);
  if (g_state.window) {
    double scale = window_scale();
    if (scale > 0.0 && drawable_ratio() == 1.0) {
      g_state.window_w = (i32)(scale * desc.width);
      g_state.window_h = (i32)(scale * desc.height);
      SDL_SetWindowSize(g_state.window, g_state.window_w, g_state.window_h);
    }
    SDL_RaiseWindow(g_state.window);
    // Active from the start: a window manager that sends no focus event must not leave
    // every step in the background sleep.
    g_state.activity = kActivityFocused;
    log_metrics("window created");
    return;
  }
  if (!allow_failure) {
    spdlog::error("vorn / sdl / something went wrong with createWindow!\n - error = {}\n", SDL_GetError());
    if (auto l = spdlog::default_logger()) l->flush();
    exit(-1);
  }
}

void close_window() {
  if (!g_state.window) return;
  SDL_DestroyWindow(g_state.window);
  g_state.window = nullptr;
}

void drawable_size(i32* w, i32* h) {
  if (!g_state.window) return;
  SDL_GetWindowSizeInPixels(g_state.window, w, h);
}

void window_size(i32* w, i32* h) {
  if (!g_state.window) return;
  SDL_GetWindowSize(g_state.window, w, h);
  double scale = window_scale();
  if (scale > 0.0 && drawable_ratio() == 1.0) {
    if (w) *w = (i32)ceil(*w / scale);
    if (h) *h = (i32)ceil(*h / scale);
  }
}

double window_scale() { return config_number(kWindowScaleKey, 0.0); }

double drawable_ratio() {
  if (!g_state.window) return 0.0;
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(g_state.window, &w, &h);
  SDL_GetWindowSizeInPixels(g_state.window, &pw, &ph);
  return w > 0 ? (double)pw / (double)w : 0.0;
}

double display_scale() {
  if (!g_state.window) return 0.0;
  int display = SDL_GetWindowDisplayIndex(g_state.window);
  float ddpi = 0.0f;
  if (display < 0 || SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) != 0 || ddpi <= 0.0f) return 1.0;
  return ddpi / 96.0;
}

double display_dpi() { return display_scale() * 96.0; }
i32 window_state() { return g_state.activity; }
void window_focus() {
  if (g_state.window) SDL_RaiseWindow(g_state.window);
}
void window_hide(bool hide) {
  if (!g_state.window) return;
  if (hide)
    SDL_HideWindow(g_state.window);
  else
    SDL_ShowWindow(g_state.window);
}
void window_set_title(const char* title) {
  if (g_state.window) SDL_SetWindowTitle(g_state.window, title ? title : "");
}
void set_fullscreen(bool on) {
  if (!g_state.window) return;
  SDL_SetWindowFullscreen(g_state.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}
void toggle_fullscreen() {
  if (g_state.window) set_fullscreen(!g_state.fullscreen);
}
void set_mouse_pos(i32 x, i32 y) {
  if (!g_state.window) return;
  SDL_WarpMouseInWindow(g_state.window, x, y);
  g_state.skip_next_motion = true;
}
void set_mouse_visible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
void set_mouse_capture(bool on) {
  SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
  if (input::initialized()) {
    input::set_mouse_x_rel(0);
    input::set_mouse_y_rel(0);
  }
  g_state.skip_next_motion = true;
}
bool get_mouse_capture() { return SDL_GetRelativeMouseMode() == SDL_TRUE; }

// --- device slots ----------------------------------------------------------------------------

i32 device_slot_find(u32 id) {
  for (i32 i = 0; i < kDeviceSlots; ++i)
    if (g_state.device_slots[i] == id) return i;
  return -1;
}

i32 device_slot_acquire(u32 id) {
  i32 at = device_slot_find(id);
  if (at >= 0) return at;
  for (i32 i = 0; i < kDeviceSlots; ++i) {
    if (g_state.device_slots[i] != 0) continue;
    g_state.device_slots[i] = id;
    return i;
  }
  return -1;
}

void device_slot_release(u32 id) {
  i32 at = device_slot_find(id);
  if (at >= 0) g_state.device_slots[at] = 0;
}

// --- device selection and OpenGL --------------------------------------------------------------

const char* device_name() {
  if (!settings::initialized() || settings::get_type(kRenderDeviceSetting) != (u32)settings::ValueType::string)
    return "opengl";
  return settings::get_string(kRenderDeviceSetting, "opengl");
}

render::backend::Device* create_device(const WindowDesc& desc) {
  const char* name = device_name();
  g_state.device_id = strings::initialized() ? strings::add(name) : core::hash_32(name, strlen(name));
  render::backend::Device* device = nullptr;
  if (g_state.device_id == core::id32("opengl"))
    device = init_opengl(desc);
  else if (g_state.device_id == core::id32("vulkan"))
    device = init_vulkan(desc);
  else if (g_state.device_id == core::id32("dx12"))
    device = init_dx12(desc);
  if (!device) device = new render::backend::DeviceNone();
  i32* size = device->backbuffer_size();
  if (size) drawable_size(&size[0], &size[1]);
  device->init(desc);
  g_state.device = device;
  return device;
}

// The bring-up's device, or null (the caller then takes the null device) when it gives none.
render::backend::Device* init_vulkan(WindowDesc desc) {
  spdlog::info("vorn / vulkan / initializing\n");
  if (settings::initialized()) settings::set_bool(kVulkanMarkerSetting, true, false);
  return create_vulkan_device(desc);
}

// Built without the Direct3D 12 device (VORN_DX12 off) the factory takes the null device.
render::backend::Device* init_dx12(WindowDesc desc) {
  spdlog::info("vorn / render / dx12 / initializing\n");
  if (settings::initialized()) settings::set_bool(kDx12MarkerSetting, true, false);
#if VORN_DX12
  return open_dx12_device(desc);
#else
  (void)desc;
  return nullptr;
#endif
}

namespace {
bool gl_capable_driver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && strcmp(driver, "dummy") != 0;
}

void* gl_proc(const char* name) { return SDL_GL_GetProcAddress(name); }

// Opens the window, retrying with fewer samples while the driver refuses the request.
void create_window_multisampled(const WindowDesc& desc) {
  i32 n = desc.antialiasing;
  if (n < 2) {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    create_window(desc, SDL_WINDOW_OPENGL, false);
    return;
  }
  for (i32 s = n; s >= 2; s /= 2) {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, s);
    create_window(desc, SDL_WINDOW_OPENGL, true);
    if (g_state.window) {
      if (s == n)
        spdlog::info("vorn / opengl / request / {}x antialiasing (engine.render.antialiasing)\n", s);
      else
        spdlog::info("vorn / opengl / MSAA {}x unsupported, using {}x\n", n, s);
      return;
    }
    spdlog::info("vorn / opengl / MSAA {}x unsupported, trying {}x\n", s, s / 2);
  }
  spdlog::info("vorn / opengl / MSAA unsupported, disabling\n");
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
  create_window(desc, SDL_WINDOW_OPENGL, false);
}

}  // namespace

void fatal_exit() {
  if (auto l = spdlog::default_logger()) l->flush();
  exit(-1);
}

void create_gl_context(const WindowDesc& desc) {
  init_sdl();
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, desc.red_bits);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, desc.green_bits);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, desc.blue_bits);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, desc.alpha_bits);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, desc.depth_bits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, desc.stencil_bits);
  i32 es = setting_int(core::id32("engine.render.opengl.es"), 0);
  i32 major = setting_int(core::id32("engine.render.opengl.major"), es ? es : 4);
  i32 minor = setting_int(core::id32("engine.render.opengl.minor"), es ? 0 : 5);
  if (es) {
    spdlog::info("vorn / opengl / request / ES context (engine.render.opengl.es)\n");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  } else if (setting_int(core::id32("engine.render.opengl.core"), 1) != 0) {
    spdlog::info("vorn / opengl / request / core context (engine.render.opengl.core)\n");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  } else {
    spdlog::info("vorn / opengl / request / compatibility context (engine.render.opengl.core)\n");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  }
  spdlog::info("vorn / opengl / request / {}.{} (engine.render.opengl.major/minor)\n", major, minor);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  create_window_multisampled(desc);
  g_state.gl_context = SDL_GL_CreateContext(g_state.window);
  if (!g_state.gl_context) {
    spdlog::error("vorn / opengl / something went wrong with createContext!\n - error = {}\n", SDL_GetError());
    fatal_exit();
  }
  int got_major = major, got_minor = minor;
  if (SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &got_major) != 0) got_major = major;
  if (SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &got_minor) != 0) got_minor = minor;
  spdlog::info("vorn / opengl / got / {}.{} (engine.render.opengl.major/minor)\n", got_major, got_minor);
  bool clip = (got_major >= 4 && got_minor > 4) || SDL_GL_ExtensionSupported("GL_ARB_clip_control") ||
              SDL_GL_ExtensionSupported("GL_EXT_clip_control");
  spdlog::info("vorn / opengl / checking for clip control / found? {}\n", clip);
  if (!clip) {
    spdlog::error(
        "vorn / opengl / error / missing clip control extension! GL_EXT_clip_control is required for rendering "
        "correctly.\n");
    fatal_exit();
  }
  SDL_GL_MakeCurrent(g_state.window, (SDL_GLContext)g_state.gl_context);
  apply_vsync(true);
  g_state.activity = kActivityFocused;
}

render::backend::Device* init_opengl(WindowDesc desc) {
  spdlog::info("vorn / opengl / initializing\n");
  init_sdl();
  if (!gl_capable_driver()) {
    // The dummy video driver has no OpenGL: run headless on the null device.
    spdlog::info("vorn / opengl / no display for an OpenGL context, using the null device\n");
    return nullptr;
  }
  if (settings::initialized()) settings::set_bool(kOpenGLMarkerSetting, true, false);
  create_gl_context(desc);
  if (!gl::load(gl_proc)) {
    spdlog::error("vorn / opengl / something went wrong with GLAD!\n");
    fatal_exit();
  }
  const gl::Functions& f = gl::fn();
  settings::Float4 c = settings::initialized() ? settings::get_float4(kClearColorSetting, {0, 0, 0, 1})
                                               : settings::Float4{0, 0, 0, 1};
  f.ClearColor((float)c.x, (float)c.y, (float)c.z, (float)c.w);
  for (int i = 0; i < 2; ++i) {
    f.Clear(gl::kColorBufferBit);
    SDL_GL_SwapWindow(g_state.window);
  }
  if (setting_int(core::id32("engine.render.opengl.core"), 1) != 0) {
    gl::GLuint vao = 0;
    f.GenVertexArrays(1, &vao);
    f.BindVertexArray(vao);
  }
  if (desc.srgb || setting_int(core::id32("engine.render.opengl.sRGB"), 0) != 0) {
    spdlog::info("vorn / opengl / request / sRGB framebuffers (engine.render.opengl.sRGB)\n");
    f.Enable(gl::kFramebufferSrgb);
  }
  if (setting_int(core::id32("engine.render.opengl.cubemap_seamless"), 0) != 0) {
    spdlog::info("vorn / opengl / request / seamless cubemap sampling (engine.render.opengl.cubemap_seamless)\n");
    f.Enable(gl::kTextureCubeMapSeamless);
  }
  const u8* version = f.GetString(gl::kVersion);
  const u8* glsl = f.GetString(gl::kShadingLanguageVersion);
  spdlog::info("vorn / opengl / versions / GL `{}` - GLSL `{}`\n", version ? (const char*)version : "",
               glsl ? (const char*)glsl : "");
  render::backend::gl_cache_reset();
  return new render::backend::DeviceGL();
}

namespace {
// The swap interval the driver took (0 when it refused vsync, as Xvfb does).
int g_swap_interval = 0;
}  // namespace

void apply_vsync(bool force) {
  bool v = setting_bool(kVsyncSetting, true);
  bool changed = g_state.last_vsync != (i32)v;
  if (force || changed) spdlog::info("vorn / opengl / vsync? {} (engine.render.vsync)\n", v);
  g_state.last_vsync = (i32)v;
  if (!force && !changed) return;
  if (v) {
    if (SDL_GL_SetSwapInterval(-1) != 0) {
      SDL_ClearError();
      if (SDL_GL_SetSwapInterval(1) != 0) spdlog::error("vorn / opengl / vsync on failed — {}\n", SDL_GetError());
    }
  } else if (SDL_GL_SetSwapInterval(0) != 0) {
    spdlog::error("vorn / opengl / vsync off failed — {}\n", SDL_GetError());
  }
  g_swap_interval = SDL_GL_GetSwapInterval();
}

// --- event pump and main loop -----------------------------------------------------------------

namespace {

void route_window(const SDL_WindowEvent& w) {
  switch (w.event) {
    case SDL_WINDOWEVENT_SHOWN: emit_window("engine.runtime.window.shown"); break;
    case SDL_WINDOWEVENT_HIDDEN: emit_window("engine.runtime.window.hidden"); break;
    case SDL_WINDOWEVENT_EXPOSED: emit_window("engine.runtime.window.exposed"); break;
    case SDL_WINDOWEVENT_MOVED: emit_window_payload("engine.runtime.window.moved", w); break;
    case SDL_WINDOWEVENT_RESIZED:
      spdlog::debug("vorn / sdl / event resized / data {}x{}\n", w.data1, w.data2);
      log_metrics("event resized");
      emit_window_payload("engine.runtime.window.resized", w);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      // SDL2 reports points here; the device wants pixels.
      SDL_WindowEvent px = w;
      if (g_state.window) SDL_GetWindowSizeInPixels(g_state.window, &px.data1, &px.data2);
      if (px.data1 >= 1 && px.data2 >= 1) {
        spdlog::debug("vorn / sdl / event pixel_size_changed / data {}x{}\n", px.data1, px.data2);
        log_metrics("event pixel_size_changed");
        if (g_state.device) g_state.device->resize_swapchain(px.data1, px.data2);
        emit_window_payload("engine.runtime.window.size_changed", px);
      }
      // SDL2 has no fullscreen events: the window's flags tell.
      if (g_state.window) {
        bool full = (SDL_GetWindowFlags(g_state.window) & SDL_WINDOW_FULLSCREEN) != 0;
        if (full != g_state.fullscreen) {
          runtime::emit_id(full ? kEnterFullscreenEvent : kLeaveFullscreenEvent);
          g_state.fullscreen = full;
        }
      }
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
      g_state.activity = kActivityMinimized;
      emit_window("engine.runtime.window.minimized");
      break;
    case SDL_WINDOWEVENT_MAXIMIZED: emit_window("engine.runtime.window.maximized"); break;
    case SDL_WINDOWEVENT_RESTORED: emit_window("engine.runtime.window.restored"); break;
    case SDL_WINDOWEVENT_ENTER: emit_window("engine.runtime.window.enter"); break;
    case SDL_WINDOWEVENT_LEAVE: emit_window("engine.runtime.window.leave"); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      g_state.activity = kActivityFocused;
      emit_window("engine.runtime.window.focused");
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      g_state.activity = kActivityUnfocused;
      emit_window("engine.runtime.window.unfocused");
      break;
    case SDL_WINDOWEVENT_CLOSE: emit_window("engine.runtime.window.close"); break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: log_metrics("event display_scale_changed"); break;
    default: break;
  }
}

// Input routing; false when the event is fully handled here (quit).
bool route_input(const SDL_Event& e) {
  const bool feed = input::initialized();
  const double t = micros(e.common.timestamp);
  switch (e.type) {
    case SDL_QUIT:
      if (setting_bool(kQuitSetting, true))
        g_state.running = false;
      else
        runtime::emit_id(kQuitSetting);
      return false;
    case SDL_KEYDOWN:
      if (feed)
        input::feed_key_down(e.key.keysym.sym, (u16)e.key.keysym.scancode, e.key.repeat != 0,
                             input::pack_mods(e.key.keysym.mod), t, (i32)e.key.windowID);
      break;
    case SDL_KEYUP: {
      i32 mods = input::pack_mods(e.key.keysym.mod);
      if (feed) input::feed_key_up(e.key.keysym.sym, (u16)e.key.keysym.scancode, mods, t, (i32)e.key.windowID);
      if ((mods & 0x30) && g_state.allow_alt_enter && e.key.keysym.scancode == SDL_SCANCODE_RETURN)
        toggle_fullscreen();
      break;
    }
    case SDL_TEXTEDITING:
      if (feed) input::feed_text(e.edit.text, e.edit.start, e.edit.length, 1, t, (i32)e.edit.windowID);
      break;
    case SDL_TEXTEDITING_EXT:
      if (feed && e.editExt.text) input::feed_text(e.editExt.text, e.editExt.start, e.editExt.length, 1, t, (i32)e.editExt.windowID);
      SDL_free(e.editExt.text);
      break;
    case SDL_TEXTINPUT:
      if (feed) input::feed_text(e.text.text, 0, 0, 2, t, (i32)e.text.windowID);
      break;
    case SDL_WINDOWEVENT:
      if (feed && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) input::feed_text("", 0, 0, 2, t, (i32)e.window.windowID);
      break;
    case SDL_MOUSEMOTION:
      if (g_state.skip_next_motion)
        g_state.skip_next_motion = false;
      else if (feed)
        input::feed_mouse_move(e.motion.x, e.motion.y, e.motion.xrel, e.motion.yrel, t, (i32)e.motion.windowID);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (feed) input::feed_mouse_down(e.button.x, e.button.y, e.button.button, t, (i32)e.button.windowID);
      break;
    case SDL_MOUSEBUTTONUP:
      if (feed) input::feed_mouse_up(e.button.x, e.button.y, e.button.button, t, (i32)e.button.windowID);
      break;
    case SDL_MOUSEWHEEL: {
      if (!feed) break;
      double x = e.wheel.preciseX, y = e.wheel.preciseY;
      if ((SDL_GetModState() & KMOD_SHIFT) && x == 0.0)
        input::feed_mouse_wheel(-y, 0, t, (i32)e.wheel.windowID);
      else
        input::feed_mouse_wheel(x, -y, t, (i32)e.wheel.windowID);
      break;
    }
    case SDL_JOYAXISMOTION:
    case SDL_CONTROLLERAXISMOTION: {
      SDL_JoystickID which = e.type == SDL_JOYAXISMOTION ? e.jaxis.which : e.caxis.which;
      if (e.type == SDL_JOYAXISMOTION && (g_gamepads && vn::hash::has(*g_gamepads, (u64)(u32)which))) break;
      i32 slot = device_slot_find((u32)which);
      i16 value = e.type == SDL_JOYAXISMOTION ? e.jaxis.value : e.caxis.value;
      u8 axis = e.type == SDL_JOYAXISMOTION ? e.jaxis.axis : e.caxis.axis;
      if (slot != -1 && feed) input::feed_gamepad_axis((u8)slot, axis, (((double)value + 32768.0) / 65535.0 - 0.5) * 2.0, t);
      break;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      bool joy = e.type == SDL_JOYBUTTONDOWN || e.type == SDL_JOYBUTTONUP;
      SDL_JoystickID which = joy ? e.jbutton.which : e.cbutton.which;
      if (joy && (g_gamepads && vn::hash::has(*g_gamepads, (u64)(u32)which))) break;
      i32 slot = device_slot_find((u32)which);
      u8 button = joy ? e.jbutton.button : e.cbutton.button;
      bool down = e.type == SDL_JOYBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONDOWN;
      if (slot == -1 || !feed) break;
      if (down)
        input::feed_gamepad_down((u8)slot, button, 1.0, t);
      else
        input::feed_gamepad_up((u8)slot, button, 0.0, t);
      break;
    }
    case SDL_JOYDEVICEADDED: {
      if (SDL_IsGameController(e.jdevice.which)) break;
      SDL_Joystick* j = SDL_JoystickOpen(e.jdevice.which);
      if (!j || !g_joysticks) break;
      u32 id = (u32)SDL_JoystickInstanceID(j);
      vn::hash::set(*g_joysticks, (u64)id, j);
      i32 slot = device_slot_acquire(id);
      if (slot != -1 && feed) input::feed_gamepad_device((u8)slot, SDL_JoystickName(j), 1, t);
      break;
    }
    case SDL_JOYDEVICEREMOVED: {
      u32 id = (u32)e.jdevice.which;
      if (!g_joysticks || !vn::hash::has(*g_joysticks, (u64)id)) break;
      SDL_Joystick* j = vn::hash::get(*g_joysticks, (u64)id, (SDL_Joystick*)nullptr);
      const char* name = SDL_JoystickName(j);
      std::string copy = name ? name : "";
      SDL_JoystickClose(j);
      vn::hash::remove(*g_joysticks, (u64)id);
      i32 slot = device_slot_find(id);
      device_slot_release(id);
      if (slot != -1 && feed) input::feed_gamepad_device((u8)slot, copy.c_str(), 2, t);
      break;
    }
    case SDL_CONTROLLERDEVICEADDED: {
      SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which);
      if (!c || !g_gamepads) break;
      u32 id = (u32)SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
      vn::hash::set(*g_gamepads, (u64)id, c);
      i32 slot = device_slot_acquire(id);
      if (slot != -1 && feed) input::feed_gamepad_device((u8)slot, SDL_GameControllerName(c), 1, t);
      break;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      u32 id = (u32)e.cdevice.which;
      if (!g_gamepads || !vn::hash::has(*g_gamepads, (u64)id)) break;
      SDL_GameController* c = vn::hash::get(*g_gamepads, (u64)id, (SDL_GameController*)nullptr);
      const char* name = SDL_GameControllerName(c);
      std::string copy = name ? name : "";
      SDL_GameControllerClose(c);
      vn::hash::remove(*g_gamepads, (u64)id);
      i32 slot = device_slot_find(id);
      device_slot_release(id);
      if (slot != -1 && feed) input::feed_gamepad_device((u8)slot, copy.c_str(), 2, t);
      break;
    }
    case SDL_CONTROLLERDEVICEREMAPPED: {
      i32 slot = device_slot_find((u32)e.cdevice.which);
      SDL_GameController* c = SDL_GameControllerFromInstanceID(e.cdevice.which);
      if (slot != -1 && feed) input::feed_gamepad_device((u8)slot, c ? SDL_GameControllerName(c) : "", 3, t);
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      if (!feed) break;
      const SDL_TouchFingerEvent& f = e.tfinger;
      if (e.type == SDL_FINGERDOWN)
        input::feed_touch_down(f.x, f.y, f.dx, f.dy, (i64)f.fingerId, t);
      else if (e.type == SDL_FINGERUP)
        input::feed_touch_up(f.x, f.y, f.dx, f.dy, (i64)f.fingerId, t);
      else
        input::feed_touch_move(f.x, f.y, f.dx, f.dy, (i64)f.fingerId, t);
      break;
    }
    default: break;
  }
  return true;
}

}  // namespace

double idle_frame_time(bool vsync_paces, double refresh_hz) {
  if (vsync_paces) return 0.0;
  return 1.0 / (refresh_hz >= 1.0 && refresh_hz <= 1000.0 ? refresh_hz : 60.0);
}

namespace {

// Presenting with vsync blocks each swap; a hidden or minimised window does not wait, nor
// does a driver that refused the swap interval or presents to no display.
bool vsync_paces() {
  if (!g_state.window || !g_state.gl_context) return false;
  bool shown = (SDL_GetWindowFlags(g_state.window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
  return bind::vsync_paces(SDL_GetCurrentVideoDriver(), g_swap_interval, shown);
}

double display_refresh() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0.0;
  int display = g_state.window ? SDL_GetWindowDisplayIndex(g_state.window) : 0;
  SDL_DisplayMode mode{};
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0;
  return (double)mode.refresh_rate;
}

}  // namespace

double idle_frame_time() { return idle_frame_time(vsync_paces(), display_refresh()); }

bool driver_presents(const char* video_driver) {
  return !video_driver || (strcmp(video_driver, "offscreen") != 0 && strcmp(video_driver, "dummy") != 0);
}

bool vsync_paces(const char* video_driver, int swap_interval, bool window_shown) {
  return swap_interval != 0 && window_shown && driver_presents(video_driver);
}

double pace_sleep(const PaceInputs& p) {
  // Whole milliseconds, as the sleep takes them.
  if (p.background) return p.background_sleep > 0.0 ? std::floor(p.background_sleep * 1000.0) / 1000.0 : 0.0;
  double frame = p.frame_time_goal > 0.0 ? p.frame_time_goal : p.idle_frame;
  double remaining = frame > 0.0 ? p.step_start + frame - p.now : 0.0;
  return remaining > 0.0 ? remaining : 0.0;
}

void read_pace_settings(PaceInputs& p) {
  // A sleep past the whole milliseconds a u32 counts (about 49.7 days), or not a number, is one a
  // step cannot take: the default stands in.
  constexpr double kLongestSleep = 4294967.0;
  auto sleepable = [](double s, double def) { return s <= kLongestSleep ? s : def; };
  const double goal = sleepable(g_state.frame_time_goal, 0.0);
  p.frame_time_goal = goal > 0.0 ? goal : sleepable(setting_number(kFrameTimeGoalSetting, 0.0), 0.0);
  p.background_sleep = p.background ? sleepable(setting_number(kBackgroundSleepSetting, 0.5), 0.5) : 0.0;
}

namespace {
// SDL_Delay in slices of at most 20 ms that ends early while a stop signal waits to be
// taken, so that the process answers it within a slice rather than after a whole sleep.
void delay_ms(u32 ms) {
  while (ms > 0 && !runtime::stop_signal_pending()) {
    u32 n = ms < 20 ? ms : 20;
    SDL_Delay(n);
    ms -= n;
  }
}
}  // namespace

void main_loop_step() {
  double step_start = runtime::now();
  const bool was_running = g_state.running;
  // A stop signal is the quit event (as SDL's own handler would make it); when the event
  // queue is not up it quits at once.
  if (runtime::take_stop_signal()) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    if (!SDL_WasInit(SDL_INIT_EVENTS) || SDL_PushEvent(&quit) != 1) runtime::quit(128 + runtime::stop_signal());
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (!route_input(e)) continue;
    if (e.type == SDL_WINDOWEVENT) route_window(e.window);
  }
  if (g_state.dialog_open.load(std::memory_order_acquire)) {
    SDL_Delay(16);
    return;
  }
  if (g_state.running) {
    if (g_state.device) g_state.device->gpu_timing_begin();
    runtime::frame();
    if (g_state.window) {
      if (g_state.gl_context && g_state.device && g_state.device->get_id() == core::id32("opengl"))
        static_cast<render::backend::DeviceGL*>(g_state.device)
            ->present([](void* window) { SDL_GL_SwapWindow((SDL_Window*)window); }, g_state.window);
      if (g_state.device) g_state.device->tick();
    }
    if (g_state.device) {
      g_state.device->gpu_timing_end();
      double gpu = g_state.device->gpu_frame_duration();
      if (settings::initialized()) settings::set_number(kGpuDurationSetting, gpu, false);
      if (plot::initialized()) plot::record(core::id32("engine.render.gpu.duration"), gpu);
    }
  }
  // A step that stopped the loop (a quit from the frame, the window closed) ends at once: the
  // process is on its way out and has no frame left to pace.
  if (runtime::quitting() || (was_running && !g_state.running)) return;
  // Nothing to wait for (the null device, a hidden window, no vsync, an offscreen driver): a
  // step lasts one frame rather than spinning a core. A window in the background rests longer.
  PaceInputs pace;
  pace.step_start = step_start;
  pace.now = runtime::now();
  pace.background = g_state.window && g_state.activity != kActivityFocused && driver_presents(SDL_GetCurrentVideoDriver());
  read_pace_settings(pace);
  pace.idle_frame = pace.frame_time_goal > 0.0 ? 0.0 : idle_frame_time();
  double sleep = pace_sleep(pace);
  if (sleep > 0.0) delay_ms((u32)(sleep * 1000.0));
  if (g_state.device_id == core::id32("opengl") && g_state.gl_context) apply_vsync(false);
}

void main_loop() {
  if (!g_state.quit_requested)
    g_state.running = true;
  else if (!g_state.running)
    return;
  do {
    main_loop_step();
  } while (g_state.running);
  if (!g_state.quit_requested) runtime::quit(0);
}

}  // namespace vorn::runtime::game::bind
