#pragma once

#include <atomic>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

struct SDL_Window;
struct SDL_RWops;

namespace vorn::render::backend {
class Device;
class DeviceVK;
class DeviceDX12;
}

namespace vorn::runtime::game::bind {

// Filled from settings by game ready; copied by value into every render bring-up.
struct WindowDesc {
  i32 display = 0;
  i32 x = 0;
  i32 y = 0;
  i32 width = 960;
  i32 height = 640;
  i32 antialiasing = 2;
  i32 stencil_bits = 8;
  i32 depth_bits = 24;
  bool resizable = false;
  bool borderless = false;
  bool fullscreen = false;
  bool high_pixel_density = true;
  i32 red_bits = 8;
  i32 blue_bits = 8;
  i32 green_bits = 8;
  i32 alpha_bits = 8;
  bool srgb = false;
};

// Window activity.
enum : i32 { kActivityNone = 0, kActivityFocused = 1, kActivityUnfocused = 2, kActivityMinimized = 3 };

constexpr i32 kDeviceSlots = 32;

// Settings read by the binding (bool unless noted).
constexpr ID32 kQuitSetting = core::id32("engine.runtime.quit");
static_assert(kQuitSetting == 0x674e201eu);
constexpr ID32 kBackgroundSleepSetting = core::id32("engine.runtime.window.background_sleep");  // seconds
static_assert(kBackgroundSleepSetting == 0xac514dadu);
constexpr ID32 kFrameTimeGoalSetting = core::id32("engine.runtime.window.frame_time_goal");  // seconds
static_assert(kFrameTimeGoalSetting == 0xda993c94u);
constexpr ID32 kGpuDurationSetting = 0x973ede78u;  // number, seconds
constexpr ID32 kEnterFullscreenEvent = core::id32("engine.runtime.window.enter_fullscreen");
static_assert(kEnterFullscreenEvent == 0x3bc6cbbfu);
constexpr ID32 kLeaveFullscreenEvent = core::id32("engine.runtime.window.leave_fullscreen");
static_assert(kLeaveFullscreenEvent == 0x2e1312fcu);
constexpr ID32 kAltEnterSetting = core::id32("engine.window.alt_enter");
constexpr ID32 kScreensaverSetting = core::id32("engine.window.allow_screensaver");
constexpr ID32 kWindowTitleSetting = core::id32("engine.window.title");
constexpr ID32 kProjectNameSetting = core::id32("engine.project.name");
constexpr ID32 kProjectVersionSetting = core::id32("engine.project.version");
constexpr ID32 kRenderDeviceSetting = core::id32("engine.render.device");
constexpr ID32 kOpenGLMarkerSetting = core::id32("engine.render.opengl.active");
constexpr ID32 kVulkanMarkerSetting = core::id32("engine.render.vulkan.active");
constexpr ID32 kDx12MarkerSetting = core::id32("engine.render.dx12.active");
constexpr ID32 kClearColorSetting = core::id32("engine.render.clear_color");
constexpr ID32 kVsyncSetting = core::id32("engine.render.vsync");
// Settings of the Vulkan bring-up: the API version asked for (ints, default 1.3.0), the debug
// messenger with the limits report, the validation layers, synchronisation validation (only
// with validation), and whether a CPU device may be taken (bools, default false).
constexpr ID32 kVulkanApiMajorSetting = core::id32("engine.render.vulkan.api_major");
constexpr ID32 kVulkanApiMinorSetting = core::id32("engine.render.vulkan.api_minor");
constexpr ID32 kVulkanApiPatchSetting = core::id32("engine.render.vulkan.api_patch");
constexpr ID32 kVulkanDebugMessengerSetting = core::id32("engine.render.vulkan.debug_messenger");
constexpr ID32 kVulkanValidationSetting = core::id32("engine.render.vulkan.validation");
constexpr ID32 kVulkanSyncValidationSetting = core::id32("engine.render.vulkan.sync_validation");
constexpr ID32 kVulkanRequireHardwareSetting = core::id32("engine.render.vulkan.require_hardware");

struct State {
  SDL_Window* window = nullptr;
  void* gl_context = nullptr;
  render::backend::Device* device = nullptr;
  ID32 device_id = 0;
  std::atomic<i32> activity{kActivityNone};
  bool allow_alt_enter = true;
  bool fullscreen = false;
  bool skip_next_motion = false;
  i32 window_x = 0, window_y = 0, window_w = 0, window_h = 0;
  double frame_time_goal = 0.0;
  void* cursor = nullptr;
  std::atomic<bool> dialog_open{false};
  bool running = false;
  bool quit_requested = false;
  bool sdl_started = false;
  bool initialized = false;
  u32 device_slots[kDeviceSlots] = {};
  i32 last_vsync = -1;
};
State& state();

// Binding start-up (game init) and teardown (game destroy).
void init();
void shutdown();

void init_sdl();
void create_window(const WindowDesc& desc, u32 base_flags, bool allow_failure);
// Destroys the window and forgets it (nothing without one).
void close_window();
void request_quit();

void main_loop();
void main_loop_step();

// Frame time of a step that nothing else paces (no window presenting with vsync, and no
// frame-time goal): one refresh of the display, 1/60 s when the refresh is unknown; 0 when
// vsync paces the loop.
double idle_frame_time(bool vsync_paces, double refresh_hz);
// The same for the binding's window and display now.
double idle_frame_time();

// Whether presenting waits for the display: a shown window on a driver that presents to one
// ("offscreen" and "dummy" do not) with a swap interval the driver took.
bool vsync_paces(const char* video_driver, int swap_interval, bool window_shown);

// What paces one step of the main loop, read at its end.
struct PaceInputs {
  double step_start = 0.0;        // clock at the step's start
  double now = 0.0;               // clock at its end
  double frame_time_goal = 0.0;   // seconds per frame asked for; 0: none
  double idle_frame = 0.0;        // idle_frame_time(): 0 when vsync paces
  bool background = false;        // a window on a display that lost the focus
  double background_sleep = 0.0;  // seconds slept after each step in the background
};
// Seconds the step sleeps before the next: the background sleep in the background; otherwise
// up to the frame's deadline (the goal; one idle frame when no goal is set and vsync does not
// pace). Headless runs (no window, or a driver that presents nowhere) are never in the
// background.
double pace_sleep(const PaceInputs& p);
// The goal (the configuration's, else the setting's) and, for a step in the background, the
// background sleep; a value past the longest sleep a step can take is the setting's default.
void read_pace_settings(PaceInputs& p);

// Whether the video driver shows windows on a display ("offscreen" and "dummy" do not).
bool driver_presents(const char* video_driver);

// Folders; the results of home and prefs are owned by the caller (free()).
char* home_directory();
const char* app_directory();
char* prefs_directory(const char* organisation, const char* application);

// Window queries and controls; without a window they do nothing and report 0.
void drawable_size(i32* w, i32* h);
void window_size(i32* w, i32* h);
double window_scale();
double drawable_ratio();
double display_scale();
double display_dpi();
i32 window_state();
void window_focus();
void window_hide(bool hide);
void window_set_title(const char* title);
void set_fullscreen(bool on);
void toggle_fullscreen();
void set_mouse_pos(i32 x, i32 y);
void set_mouse_visible(bool visible);
void set_mouse_capture(bool on);
bool get_mouse_capture();
void log_metrics(const char* tag);

// Joystick and gamepad slots.
i32 device_slot_find(u32 id);
i32 device_slot_acquire(u32 id);
void device_slot_release(u32 id);

// The bridge of SDL's log into the engine log.
void sdl_log(void* user, int category, int priority, const char* message);
const char* sdl_log_category_name(int category);

// Render device selection and the OpenGL context.
const char* device_name();
render::backend::Device* create_device(const WindowDesc& desc);
render::backend::Device* init_opengl(WindowDesc desc);
render::backend::Device* init_vulkan(WindowDesc desc);
render::backend::Device* init_dx12(WindowDesc desc);
// The Vulkan bring-up: window, instance, surface, device choice, logical device and first
// swapchain, handed to a new device (owned by the caller). Null, with nothing created, when
// the system has no Vulkan loader; every later failure ends the process (fatal_exit).
render::backend::DeviceVK* create_vulkan_device(WindowDesc desc);
// The Direct3D 12 bring-up (built with VORN_DX12): window, factory, adapter, device, main
// queue and swap chain, handed to a new device (owned by the caller). Null, after its error
// line and with everything it made released, when a step fails; the software adapter is
// skipped unless `take_software_adapter` (the device suites' argument, on a CPU-only machine).
render::backend::DeviceDX12* create_dx12_device(WindowDesc desc, bool take_software_adapter = false);
// The same bring-up as the device factory takes it (hardware adapters only), as a Device.
render::backend::Device* open_dx12_device(WindowDesc desc);
// Flushes the log and ends the process with exit code -1.
[[noreturn]] void fatal_exit();
void create_gl_context(const WindowDesc& desc);
void apply_vsync(bool force);

// Cursors: an engine rgba8 image (width × height × 4 bytes, R first) or a system cursor.
bool set_mouse_cursor_pixels(const u8* rgba, i32 width, i32 height, i32 hot_x, i32 hot_y);
bool set_mouse_system_cursor(i32 index);
constexpr i32 kSystemCursorCount = 13;
// The system cursors made so far, freed (at shutdown, before SDL stops).
void free_system_cursors();

// Text input flags.
enum : u32 {
  kTextMultiline = 1,
  kTextPassword = 2,
  kTextNumber = 4,
  kTextEmail = 8,
  kTextAutocorrect = 16,
  kTextCapitalize = 32
};
void text_input_start(u32 flags);
void text_input_stop();
void text_input_area(i32 x, i32 y, i32 w, i32 h);

// Owned (free()) or null.
char* clipboard_get();
void clipboard_set(const char* text);

// File dialogs through a desktop helper (zenity or kdialog); the result reaches the main
// thread as a task message.
enum DialogKind : i32 { kDialogOpenFile = 0, kDialogSaveFile = 1, kDialogOpenFolder = 2 };
using DialogDone = void (*)(void* user, const vn::Array<const char*>* paths, const char* error);
struct DialogFilter {
  const char* name;
  const char* pattern;
};
struct DialogRequest {
  i32 kind = kDialogOpenFile;
  i32 allow_many = 0;
  const char* location = nullptr;
  DialogDone on_done = nullptr;
  void* user = nullptr;
  DialogFilter filters[8] = {};
  i32 filter_count = 0;
};
// False when the request was not shown (a dialog is open, or the kind is unknown): its
// callback will not be called.
bool show_dialog(DialogRequest* request);
// The helper's argument vector for a request (null-terminated; strings owned by out_storage).
bool dialog_argv(const DialogRequest& request, const char* helper, vn::Array<char*>& out);
// Called when a dialog ends: paths separated by newlines, or an error, or neither (cancel).
void dialog_finish(DialogRequest* request, const char* output, const char* error);

// File streams with the C library's element counts.
void file_open(SDL_RWops** slot, const char* path, const char* mode);
u64 file_read(SDL_RWops** slot, void* dst, u64 size, u64 count);
u64 file_write(SDL_RWops** slot, const void* src, u64 size, u64 count);
i64 file_seek(SDL_RWops** slot, i64 offset, int whence);
i64 file_tell(SDL_RWops** slot);
bool file_close(SDL_RWops** slot);

// The application entry.
int app_main(int argc, char** argv);

}  // namespace vorn::runtime::game::bind
