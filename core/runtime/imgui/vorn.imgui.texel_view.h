#pragma once

// The texel view: an ImGui widget that shows one texture in a bordered child region with wheel
// zoom about the cursor, drag panning, pixel-exact placement at whole zooms, a texel grid at
// high zoom, a hover tooltip with the UV, texel and value, per-texel value labels, and editors
// for a colour matrix, channels, alpha modes and the grid. It draws no pixels itself: the
// context's apply hook configures the image's material from a draw-list callback placed just
// before the image, and its fill hook copies a texel rectangle to the CPU. Main thread only.
// See docs/debugvis.md ("Image inspector").

#include <imgui.h>

#include "core/runtime/core/vn/types.h"

namespace vorn::imgui::texel_view {

// View flags.
constexpr u64 kFreePan = 1;       // pan only clamped to [0, 1]; never centred
constexpr u64 kNoGrid = 4;        // no grid and no whole-number zoom snapping
constexpr u64 kNoTooltip = 8;
constexpr u64 kFillWidth = 16;    // on the first frame or when newly set: fit the width
constexpr u64 kFillHeight = 32;   // the same for the height (wins over kFillWidth)
constexpr u64 kKeepBuffer = 64;   // keep the texel buffer from frame to frame
constexpr u64 kFlipX = 128;       // read from this begin's flags only
constexpr u64 kFlipY = 256;

// Texels in CPU memory: floats, or bytes (0-255 for 0-1) when `floats` is null.
struct TexelBuffer {
  const f32* floats = nullptr;
  const u8* bytes = nullptr;
  u64 size = 0;  // bytes
  i32 stride = 0;  // elements per texel
  i32 pitch = 0;   // elements per row
  i32 x = 0, y = 0, width = 0, height = 0;
  u8 channels = 0;
  u8 red = 0, green = 1, blue = 2, alpha = 3;
};

// What the apply hook copies into the image's material. The matrix is column-major: output =
// matrix x (r, g, b, a) + offset, element (row i, column k) at 4k + i.
struct ViewOptions {
  f32 color_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 color_offset[4] = {0, 0, 0, 0};
  f32 background[4] = {0, 0, 0, 0};
  f32 premultiply = 0;
  f32 disable_alpha = 0;
  f32 checkers = 0;
  f32 grid_width[2] = {0, 0};
  f32 grid_color[4] = {0, 0, 0, 0};  // alpha: 1 while the grid shows
};

// What the tooltip showed in the view's last hovered frame.
struct Hover {
  i32 frame = -1;  // ImGui frame count; -1 never
  f32 uv[2] = {0, 0};
  i32 texel[2] = {0, 0};
  f32 value[4] = {0, 0, 0, 0};
};

struct View {
  ImGuiID id = 0;
  bool initialised = false;
  ImTextureID texture = nullptr;
  ImVec2 texture_size{0, 0};
  f32 texel_aspect = 1;
  bool dragging = false;
  ImVec2 pan{0.5f, 0.5f};
  ImVec2 scale{1, 1};
  ImVec2 panel_pos{0, 0}, panel_size{0, 0};
  ImVec2 view_pos{0, 0}, view_size{0, 0};
  ImVec2 uv_size{0, 0};  // negative on a flipped axis
  ImVec2 uv0{0, 0}, uv1{1, 1};
  ImVec2 view_offset{1, 1};
  f32 texel_to_screen[4] = {0, 0, 0, 0};  // scale x, y, offset x, y
  f32 screen_to_texel[4] = {0, 0, 0, 0};
  bool buffer_valid = false;
  TexelBuffer buffer;
  void* memory = nullptr;  // behind the buffer, from ImGui's allocator
  u64 capacity = 0;
  u64 flags = 0;
  u64 begin_flags = 0;  // the flags of this begin (the flips)
  i32 alpha_mode = 0;
  f32 custom_background[4] = {0, 0, 0, 1};
  ImVec2 scale_min{0.02f, 0.02f}, scale_max{500, 500};
  f32 grid_threshold = 4;
  i32 label_limit = 0;
  ViewOptions options;
  ViewOptions options_copy;  // taken just before the image is drawn; the apply hook reads it
  Hover hover;
  struct Context* owner = nullptr;  // whose apply hook the draw callback calls
};

// Hooks: fill copies texels [x, x + width) x [y, y + height) of the view's texture into `out`
// (reserve_buffer gives it memory); apply runs from the draw-list callback before the image.
using FillFn = bool (*)(View* view, ImTextureID texture, i32 x, i32 y, i32 width, i32 height, TexelBuffer* out);
using ApplyFn = void (*)(View* view);

struct Context {
  i32 pan_button = 0;
  ImGuiStorage views;  // ImGuiID -> View*
  View* current = nullptr;
  u64 next_set = 0, next_clear = 0;
  f32 zoom_rate = 1.3f;
  f32 default_height = 600;
  f32 default_first_width = 600;
  i32 default_label_limit = 1000;
  FillFn fill = nullptr;
  ApplyFn apply = nullptr;
};

// Allocates a context and makes it current.
Context* create_context();
// Frees every view (and its buffer memory) and the context (null: the current one); the current
// pointer clears when it was this one.
void destroy_context(Context* context);
void set_context(Context* context);
Context* context();

// Begins a panel of size (0, 0) (the available width, the default height); true when visible.
// end() must follow in every case.
bool begin(const char* label, ImTextureID texture, ImVec2 texture_size, u64 flags);
// The same with an inner size; each non-zero axis gets 2 added for the border.
bool begin_sized(const char* label, ImTextureID texture, ImVec2 texture_size, u64 flags, ImVec2 size);
void end();

// Setters on the current view (between begin and end; outside a view they do nothing).
void set_color_matrix(const f32 matrix[16], const f32 offset[4]);
void reset_color_matrix();
// 0 ImGui background, 1 black, 2 white, 3 custom colour, 4 checkers.
void set_alpha_mode(i32 mode);
void set_flags(u64 set, u64 clear);
void set_background_color(const f32 rgba[4]);
void set_background_style_color(ImGuiCol color);
// A packed 0xAABBGGRR colour; red, green and blue only.
void set_grid_color(u32 abgr);
void set_label_limit(i32 limit);
void invalidate_buffer();
void set_zoom_rate(f32 rate);
void set_next_flags(u64 set, u64 clear);
// Puts the view of that id back to its initial values, its buffer memory freed.
void reset_view(ImGuiID id);
ImGuiID current_view_id();
View* current_view();
// Scale clamped into the view's limits; the UV size follows; grid width = 1 / scale.
void set_scale(View& view, ImVec2 scale);

// Editors for the current view.
void channel_selector();
void alpha_mode_selector();
void grid_editor();
void color_matrix_editor();

// Value labels: format (at most four conversions), lines, characters a line, bytes or floats.
struct TexelLabels {
  const char* format = "%5.3f\n%5.3f\n%5.3f\n%5.3f";
  i32 lines = 4;
  i32 chars = 5;
  bool bytes = false;
};
// Presets 0-3 ("#%02X%02X%02X%02X", "R:#%02X...", "R:%3d...", "%5.3f..."); above 3 the
// descriptor stays as it is.
void label_preset(TexelLabels& labels, i32 preset);
// The label of one value with the preset, bounded by `size`. Float labels print NaN and
// infinities as "nan", "inf" and "-inf"; byte labels clamp (NaN reads 0).
void format_label(const TexelLabels& labels, const f32 value[4], char* out, u64 size);
// Black labels over light values: (r + g + b) x a / 3 above 0.5.
bool label_is_black(const f32 value[4]);
// Labels over the visible texels; limit 0 takes the view's label limit.
void draw_annotations(const TexelLabels& labels, i32 limit = 0);

// Arrows from the texel centres: x and y channel, scale and offset.
struct TexelArrows {
  i32 x_channel = 0, y_channel = 1;
  f32 scale[2] = {1, -1};
  f32 offset[2] = {0.50196f, 0.50196f};
};
void arrow_preset(TexelArrows& arrows, i32 preset);
void draw_arrows(const TexelArrows& arrows);

// The visible texel rectangle [top_left, bottom_right), filling the buffer when it is not
// valid; false when it cannot be had.
bool visible_texels(View& view, ImVec2* top_left, ImVec2* bottom_right);
// One texel of the buffer; (0, 0, 0, 0) outside it.
void texel_value(const TexelBuffer& buffer, i32 x, i32 y, f32 out[4]);
// Buffer memory of at least `bytes` (grown to the request plus a quarter, reused while large
// enough); null when ImGui cannot allocate it.
void* reserve_buffer(View* view, u64 bytes);

}  // namespace vorn::imgui::texel_view
