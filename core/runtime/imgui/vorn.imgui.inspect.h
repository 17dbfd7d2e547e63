#pragma once

// The image inspector: inline previews of engine images that other panels embed (materials
// cached per image and layer), inspector windows with a texel view of one layer, and the
// synchronous read-back of a texel rectangle into 32-bit float RGBA behind the view's value
// labels and tooltip. Images draw through materials of the four inspect bases whose inputs carry
// the view settings. The panel host calls init, draw_windows and shutdown. Main thread only.
// See docs/debugvis.md ("Image inspector").

#include <imgui.h>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.imgui.texel_view.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::imgui::inspect {

constexpr ID32 kInspectBasis = core::id32("vorn: material_basis/imgui_inspect");
constexpr ID32 kInspectArrayBasis = core::id32("vorn: material_basis/imgui_inspect_array");
constexpr ID32 kReadBasis = core::id32("vorn: material_basis/imgui_inspect_read");
constexpr ID32 kReadArrayBasis = core::id32("vorn: material_basis/imgui_inspect_read_array");
// Most texels one read-back copies (4 MiB of floats).
constexpr i64 kReadLimit = 262144;
constexpr i32 kPreviewCacheSize = 32;

struct InspectWindow {
  render::Image image = 0;
  render::Material material = 0;
  i32 layer = 0;
  f32 checker_size = 64;
  bool open = true;
  bool first = true;
};

struct PreviewEntry {
  render::Image image = 0;
  i32 layer = 0;
  render::Material material = 0;
  i32 last_used = 0;  // ImGui frame count
};

// Null when the image can be shown; else why not ("the image is not valid" or the refusal).
const char* why_not_viewable(render::Image image);
// Null, or why an image of that type and format cannot be shown.
const char* format_refusal(render::ImageType type, render::PixelFormat format);
// Opens an inspector window (shows the image's window again when it has one); an image that
// cannot be shown is ignored.
void open(render::Image image);
// The image drawn inline in a size x size square, aspect kept; its refusal dimmed when it
// cannot be shown.
void preview(render::Image image, f32 size, i32 layer);

void init();
bool started();
// Every open window, then the closed ones removed (their materials destroyed).
void draw_windows();
void shutdown();

// Reads texels [x, x + width) x [y, y + height) of a layer as four floats each, rows from the
// top, into `out` (width x height x 4 floats). Refuses an invalid or unviewable image and a
// region that is empty, leaves the image or holds more than kReadLimit texels, before any
// read-back. An rgba32Float image is copied as stored by the device's region read-back where it
// has one; other formats are drawn through the read basis into a float target and read from it.
bool read_pixels(render::Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, f32* out);
// read_pixels always through the read basis (the way formats other than rgba32Float take).
bool read_pixels_drawn(render::Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, f32* out);
// Null when the region of that layer can be read from an image of that description, else why
// not: an empty region, more than kReadLimit texels, a region leaving the image or a layer
// outside it (computed in 64 bits).
const char* region_refusal(const render::ImageDesc& desc, i32 layer, i32 x, i32 y, i32 width, i32 height);
// Read-backs made (renders and device reads) since the process started.
u64 read_back_count();
// Of those, the regions copied as stored without a draw.
u64 direct_read_count();

// The texel view's hooks.
bool fill_texel_buffer(texel_view::View* view, ImTextureID texture, i32 x, i32 y, i32 width, i32 height,
                       texel_view::TexelBuffer* out);
void apply_view_options(texel_view::View* view);

// Sets the material's image, layer and vertical flip (render targets when they are stored
// bottom-up).
void set_source(render::Material material, render::Image image, i32 layer, const render::ImageDesc& desc);
// The preview cache entry of an image layer, made (evicting the least recently drawn of a
// full cache) when missing; null when no material can be made.
PreviewEntry* preview_material(render::Image image, i32 layer, render::ImageType type);

// What the panel holds (for the debug windows and the suites).
i32 window_count();
InspectWindow* window_at(i32 i);
i32 preview_count();
const PreviewEntry* preview_at(i32 i);
// The window's title: "inspect `name` #handle###imgui.inspect.handle" ("gone" once the image is).
void window_title(const InspectWindow& window, char* out, u64 size);

}  // namespace vorn::imgui::inspect
