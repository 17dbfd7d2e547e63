#pragma once

// The ImGui bridge: one `Instance` owns one ImGui context and is both its platform (engine
// input, clipboard, text-input area, system cursor) and its renderer (the font atlas as an
// engine image, each draw command as one pooled geometry in a render set, drawn by the engine's
// renderer). Also the small widgets the panels share: coloured text runs and cached icon
// labels. Main thread only. Written against ImGui 1.86 through vorn.imgui.compat.h.

#include <imgui.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::imgui {

// What a frame is drawn for: the target size (scissors are fractions of it), where the
// display's origin lies in window points (mouse positions are taken relative to it), ImGui's
// display size and framebuffer scale, and the seconds since the last frame (<= 0: 1/60).
struct FrameDesc {
  f32 target_size[2] = {0, 0};
  f32 offset[2] = {0, 0};
  f32 display_size[2] = {0, 0};
  f32 framebuffer_scale[2] = {1, 1};
  f32 delta = 0;
};

// Where a frame is drawn: the render set, the transform from ImGui's display coordinates to
// the set's world space, and the depth range the frame's commands are spread over.
struct RenderDesc {
  render::RenderSet set = 0;
  render::float4x4 transform{};
  f32 depth_near = 0;
  f32 depth_far = 1;
};

// One coloured byte range of a text line.
struct TextRun {
  i32 start;
  i32 length;
  f32 color[4];
};

// One command of a frame's draw data, checked against its list: the indices it draws in the
// frame's index staging, its clip rectangle in display coordinates and its texture.
struct DrawCommand {
  u32 first_index;
  u32 count;
  f32 clip[4];
  u64 texture;
};

constexpr i32 kCursorNoneApplied = 11;
constexpr i32 kCursorHidden = -1;

struct Instance {
  vn::Allocator* allocator = nullptr;
  ID32 basis = 0;
  ImGuiContext* context = nullptr;
  ImFontAtlas* atlas = nullptr;  // the context's own
  draw::Page streams;
  bool streams_ready = false;
  vn::Array<render::Geometry> pool;
  i32 shown = 0;
  render::RenderSet set = 0;
  vn::Hash<u32> materials;  // engine image -> material made for it
  vn::Array<u8> vertices;
  vn::Array<u32> indices;
  vn::Array<DrawCommand> commands;
  render::Image atlas_image = 0;
  i32 atlas_size[2] = {0, 0};
  bool atlas_baked = false;
  char* clipboard = nullptr;
  bool text_input = false;
  i32 cursor = kCursorNoneApplied;
  bool cursor_hidden = false;
  ID32 cursor_owner = 0;
  InputQueue input;
  FrameDesc frame;
  bool in_frame = false;
};

// A new instance whose textures get materials of `basis`; the current ImGui context stays.
Instance* create(ID32 basis);
// Removes its geometry from the set, destroys it, its atlas image and materials and its
// context; the previous context is current again (none if it was this one). Null: nothing.
void destroy(Instance* instance);
void make_current(Instance* instance);

// Queues one engine input event for the next begin_frame (sets the context current).
void process_event(Instance* instance, const input::InputEvent& event);
// Bakes the atlas when it is not built, applies queued input and starts an ImGui frame.
void begin_frame(Instance* instance, const FrameDesc& desc);
// Ends the frame and turns its draw data into geometry of `desc.set`.
void end_frame(Instance* instance, const RenderDesc& desc);
// Takes every shown geometry out of the set (kept pooled), releases every key and button
// ImGui holds and the cursor request.
void hide(Instance* instance);

// Geometry j of the pool (made on first use) and the pool's membership in the set.
render::Geometry geometry_at(Instance* instance, i32 j, render::Material material);
void set_shown_count(Instance* instance, i32 n);
// Destroys the pooled geometry that is not shown.
void trim_pool(Instance* instance);
// The material a texture id draws with: a material id as it is, an image through the
// material made for it from the instance's basis (made once).
render::Material material_for_texture(Instance* instance, u64 id);
// The texture id that shows an engine material.
inline ImTextureID material_texture_id(render::Material material) {
  return texture_id(kMaterialTextureBit | (u64)material);
}
void update_cursor(Instance* instance);
void release_cursor(Instance* instance);

// Copies the frame's vertices and rebased 32-bit indices (vertex_base added) into the
// stagings and lists the commands to draw, in order: commands with a user callback (called,
// except the reset callback), without elements or whose clip misses the display are left
// out; one whose element range or indices leave its list is left out with one error line.
void gather_draw_data(const ImDrawData& data, u64 vertex_base, vn::Array<u8>& vertices, vn::Array<u32>& indices,
                      vn::Array<DrawCommand>& commands);

// The pieces one line of runs is drawn in: byte ranges covering [0, length) once, in order,
// each with its run (-1: the default colour). Starts and lengths are clamped to the text and
// cuts move back to the start of a UTF-8 character.
struct TextPiece {
  i32 begin;
  i32 end;
  i32 run;
};
void text_run_pieces(const char* text, i32 length, const TextRun* runs, i32 run_count, vn::Array<TextPiece>& out);
// Draws a line of runs at a screen position into the current window's draw list; its width.
f32 draw_text_runs(ImVec2 position, const char* text, i32 length, const TextRun* runs, i32 run_count);
// The same at the cursor, then an item of that width and the text line height.
f32 text_runs(const char* text, i32 length, const TextRun* runs, i32 run_count);
// The display form of a label ("$name" icon references replaced); cached per label for the
// life of the process. Null gives "".
const char* icon_text(const char* label);

}  // namespace vorn::imgui
