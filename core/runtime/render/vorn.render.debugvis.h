#pragma once

// The render debug window, the debug panel "Render": an overview of the last finished frame
// (frame counters from the renderer's plots, live resources, descriptors, gpu memory and each
// world's camera culling), the frame recorder (a bar of the captured frames, one decoded into
// passes, draws, commands and images with their detail views), the live buffers, images and
// input buffers with the slot check, the instanced draw groups and a per-geometry triangle
// breakdown of one recorded submit frame. Main thread only. See docs/debugvis.md ("Render").
//
// Every text that comes from the capture or the string table is formatted into a fixed buffer
// cut at a UTF-8 boundary; every index into the decoded frame is checked against its counts.

#include <imgui.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/imgui/vorn.imgui.compat.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render::debugvis {

constexpr const char* kPanelName = "Render";
constexpr f32 kBarHeight = 48;

// Colours of the window.
inline const ImVec4 kHeading(0.95f, 0.88f, 0.40f, 1.0f);
inline const ImVec4 kAlarm(0.95f, 0.40f, 0.40f, 1.0f);
inline const ImVec4 kCaution(0.95f, 0.55f, 0.25f, 1.0f);
inline const ImVec4 kGood(0.45f, 0.90f, 0.50f, 1.0f);

// Selection kinds of the frame tab.
enum SelectKind : i32 { kSelectNone = 0, kSelectPass = 1, kSelectDraw = 2, kSelectImage = 3 };

struct Selection {
  i32 kind = kSelectNone;
  i32 pass = -1;
  i32 draw = -1;
  Image image = 0;
};

// What the window keeps between frames.
struct State {
  bool started = false;
  bool images_request = false;   // "list" pressed: the images tab is selected once
  capture::DecodedFrame* decoded = nullptr;
  bool decode_ok = false;
  u64 decoded_frame = 0;
  Selection selection;
  imgui::TextFilter* frame_filter = nullptr;  // passes and frame images, kept until exit
  Image images_selected = 0;
  bool images_scroll = false;
  imgui::TextFilter* images_filter = nullptr;
  const char* last_tab = "";  // the tab drawn by the last draw (for the suites)
};
State& state();

void init();
void shutdown();
void draw();

// --- shared helpers ---------------------------------------------------------------------

// "%.2f G", "%.2f M", "%.1f K" or "%llu B" (negative as 0); `out` holds 48 bytes.
void format_bytes(i64 bytes, char* out);
// Decimal digits with "," between groups of three, "-" in front when negative; `out` holds 48.
void format_count(char* out, i64 value);
// The count text, with "%.2f M (...)" at a million or more and "%.1f K (...)" at a thousand or
// more; `out` holds 81 bytes.
void format_triangles(char* out, f64 count);
// The named plot's newest sample from a frame other than the current one; 0 when none.
f64 plot_last(const char* name);
void text_right(const char* text);
void count_cell(i64 value);
void bytes_cell(i64 value);
void setup_sorted_columns(const char* const* headers, i32 count, i32 stretch, i32 descending_first, i32 default_sort);
// The id's text, "<unnamed>" for 0 or an unknown id.
const char* name_or_unnamed(ID32 id);
// The id's text as a cell, cut at a UTF-8 boundary at 255 bytes; `none` for 0 (nothing when
// null), in the disabled-text colour when `disabled`.
void name_cell(ID32 id, const char* none, bool disabled = false);
// The sortable tables' flags.
ImGuiTableFlags sorted_table_flags();

// --- overview ---------------------------------------------------------------------------

// Whether the descriptors line is an alarm: three quarters of the pool (integer) below used.
bool descriptors_alarm(i64 used, i64 pool);
// The gpu memory line's colour level for a share in percent: 2 alarm above 90, 1 caution
// above 75, else 0.
i32 memory_level(f32 percent);
// The current device's memory report; false without a renderer or device, or when the device
// does not report (the overview then says "this backend does not report gpu memory yet").
bool gpu_memory(backend::GpuMemoryInfo* out);
// The two gpu memory lines of a report; returns the first line's level, -1 when the report has
// no budget (plain text, no percentage).
i32 memory_lines(const backend::GpuMemoryInfo& info, char* first, char* second, u64 size);
struct CullCamera {
  bool exists = false;
  u32 submitted = 0;
  u32 visible = 0;
};
// The cull line of one world from its "cull" and "render" cameras (the "cull" one when it
// exists); false when the world is skipped (no camera, or it submitted nothing).
bool cull_line(const char* world, const CullCamera& cull, const CullCamera& render, char* out, u64 size);
void overview_tab();

// --- frame tab --------------------------------------------------------------------------

void select(i32 kind, i32 pass, i32 draw, Image image);
// Decodes a recorded frame into the kept frame and drops selections it no longer holds.
void decode_frame(u64 frame);
// A draw's or dispatch's label; `out` holds 256 bytes.
void draw_label(const capture::DecodedDraw& draw, i32 index, char* out);
// The draws of a pass the pass list shows under the filter (null or inactive: all) and
// whether the pass itself matched; false when the pass is left out.
bool pass_shown_draws(const capture::DecodedFrame& frame, i32 pass, const ImGuiTextFilter* filter,
                      vn::Array<i32>& draws, bool* name_matched);
void frame_bar();
void pass_list();
void frame_image_list();
void frame_tab();

// --- detail views -----------------------------------------------------------------------

// "rgba" with "_" for channels not written (r 8, g 4, b 2, a 1), "none" for 0; `out` holds 5.
const char* write_mask_text(u32 mask, char* out);
// The draw a command links to, -1 when it belongs to no draw of the frame (or its draw index
// is out of range).
i32 command_draw(const capture::DecodedFrame& frame, i32 line);
// One row of a pass's attachment table or a draw's outputs table.
struct AttachmentRow {
  const char* slot;
  Image image;
  i32 index;      // colour attachment 0-3, 4 depth, 5 stencil
  bool resolve;
};
// Rows of the pass attachment table (each image that is not 0, resolves on their own row);
// returns the count (at most 10).
i32 attachment_rows(const backend::RenderPassInfo& pass, AttachmentRow* out);
// Rows of a draw's outputs table: a colour attachment without image gets no row and drops its
// resolve with it; returns the count (at most 10).
i32 output_rows(const backend::RenderPassInfo& pass, AttachmentRow* out);
// What an image cell drew.
enum CellParts : u32 { kCellScreen = 1, kCellLink = 2, kCellInspect = 4, kCellList = 8 };
u32 image_cell(Image image);
void image_tooltip(Image image);
void show_in_images_tab(Image image);
void pass_detail(i32 pass);
void draw_detail(i32 draw);
void image_detail(Image image);

// --- buffers, images and input buffers ----------------------------------------------------

struct BufferGroup {
  ID32 name = 0;
  ID32 detail = 0;
  u64 total = 0;
  i32 count = 0;
};
// Groups the buffers (kind 0) by name in list order; a differing detail clears the group's.
void group_buffers(const vn::Array<backend::ResourceEntry>& list, vn::Array<BufferGroup>& out);
// Layers an image counts: its depth when 2 or more, else its array length when 2 or more, else 1.
i32 image_layers(const ImageDesc& desc);
u64 image_bytes(const ImageDesc& desc);
struct InputGroup {
  ID32 name = 0, library = 0, type = 0, kind = 0;
  u64 written = 0, synced = 0, size = 0;
  i32 buffers = 0;
};
// Groups the input buffers (kind 2) by name, library, type and kind (each buffer's origin).
void group_inputs(const vn::Array<backend::ResourceEntry>& list, vn::Array<InputGroup>& out);
// The "slot check" checkbox's change: turning it on from off zeroes the counters first.
void set_slot_check(bool on);
void buffers_tab();
void images_tab();
void input_buffers_tab();

// --- instancing and triangles ------------------------------------------------------------

struct InstancingSummary {
  i32 active = 0, idle = 0, batched = 0, single = 0, meshes = 0, materials = 0, biggest = 0, buffers = 0;
  i64 idle_rows = 0, drawn = 0, calls = 0, batched_drawn = 0, batched_calls = 0;
  u64 bytes = 0;
};
void summarise_groups(const vn::Array<instancing::GroupReport>& groups, InstancingSummary& out);
// "" for one, else `many` ("s" or "es").
inline const char* plural(i64 n, const char* many = "s") { return n == 1 ? "" : many; }

// The fields of a geometry the triangle rows read.
struct TriangleSource {
  bool live = false;
  u32 vertices = 0;
  u64 first = 0;
  u64 count = 0;
  u64 instances = 0;
  Material material = 0;
};
struct TriangleRow {
  u64 key = 0;
  Geometry geometry = 0;
  u64 total = 0;
  u64 each = 0;
  i32 count = 0;
};
struct TriangleTotals {
  i32 gone = 0;
  i64 live = 0;
  u64 total = 0;
};
u64 triangle_key(const TriangleSource& source);
// Rows by geometry key in first-seen order; `sources` is beside `geometries`.
void triangle_rows(const u32* geometries, const TriangleSource* sources, u64 n, vn::Array<TriangleRow>& rows,
                   TriangleTotals& totals);
void instancing_tab();
void triangles_tab();

}  // namespace vorn::render::debugvis
