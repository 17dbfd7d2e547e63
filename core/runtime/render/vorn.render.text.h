#pragma once

// Text objects of the render core: the text record behind a `Text` handle, its attribute runs
// (object-wide outline and shadow, explicit runs, markup spans and effect defaults), text
// styles and how attributes resolve into the values layout and glyph geometry use, and the
// colour literals that markup, styles and effects accept. Main thread only.
//
// Life of a text: create, property setters, set_text_buffer (markup, runs, break classes),
// commit (lays out only when the layout key changed), destroy. An operation on a destroyed
// handle does nothing and answers 0, false or empty.

#include <functional>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::render {

struct Renderer;

using Text = u32;
using TextStyleHandle = u32;

constexpr ID32 kTextStyleAssetType = core::id32("vorn: type/text.style.asset");
constexpr ID32 kTextEffectAssetType = core::id32("vorn: type/text.effect.asset");
constexpr ID32 kTextEffectDefAssetType = core::id32("vorn: type/text.effect.def.asset");

enum class TextAlign : u32 { left = 0, center = 1, right = 2, top = 3, bottom = 4 };

enum class TextAttrType : u32 { none = 0, handle = 1, handle64 = 2, number = 3, string = 4, float4 = 5, float2 = 6 };

// One attribute run. A negative length covers the whole text; every value field is zero but
// the one its type names (markup string runs also carry their number, float4 and float2
// readings).
struct TextAttr {
  i32 start = 0;
  i32 length = 0;
  TextAttrType type = TextAttrType::none;
  ID32 name = 0;
  ID32 string = 0;
  glm::vec4 float4{0, 0, 0, 0};
  glm::vec2 float2{0, 0};
  f64 number = 0;
  u32 handle = 0;
  u64 handle64 = 0;
  i32 span = 0;  // 1-based markup span; 0 for object-wide, explicit and effect-default runs
};

// Names left open elsewhere; one table of them lives in docs/render.md ("Text objects").
namespace text_names {
constexpr ID32 kWordWrap = core::id32("word");
constexpr ID32 kNone = core::id32("none");
constexpr ID32 kRegular = core::id32("regular");
constexpr ID32 kMaxVisible = core::id32("max_visible");
constexpr ID32 kFitCover = core::id32("cover");
constexpr ID32 kFitKeepHeight = core::id32("keep_height");
constexpr ID32 kFitKeepWidth = core::id32("keep_width");
constexpr ID32 kOutlineEnabled = core::id32("outline.enabled");
constexpr ID32 kOutlineRadius = core::id32("outline.radius");
constexpr ID32 kOutlineSoftness = core::id32("outline.softness");
constexpr ID32 kOutlineColor = core::id32("outline.color");
constexpr ID32 kOutlineOffset = core::id32("outline.offset");
constexpr ID32 kShadowEnabled = core::id32("shadow.enabled");
constexpr ID32 kShadowRadius = core::id32("shadow.radius");
constexpr ID32 kShadowSoftness = core::id32("shadow.softness");
constexpr ID32 kShadowColor = core::id32("shadow.color");
constexpr ID32 kShadowOffset = core::id32("shadow.offset");
constexpr ID32 kFx = core::id32("fx");
constexpr ID32 kFxPreset = core::id32("fx.preset");
// Boolean setting: lay text out line by line.
constexpr ID32 kSettingLineBased = core::id32("engine.render.text.line_based");
}  // namespace text_names

// ---------------------------------------------------------------------------
// Styles

struct TextStyleColor {
  glm::vec4 color{1, 1, 1, 1};
  ID32 color_id = 0;
  f32 color_opacity = 1;
};

struct TextStyleEffect {
  u32 enabled = 0;
  f32 radius = 1;
  f32 softness = 1;
  glm::vec2 offset{0, 0};
  TextStyleColor color{{0, 0, 0, 1}, 0, 1};
  i32 mode = 0;
};

enum TextStyleColorSlot : i32 {
  kColorPlaceholder,
  kColorDisabled,
  kColorNormal,
  kColorHover,
  kColorPress,
  kColorBold,
  kColorBoldHover,
  kColorBoldPress,
  kColorItalic,
  kColorItalicHover,
  kColorItalicPress,
  kColorUnderline,
  kColorStrike,
  kColorCode,
  kColorCodeBackground,
  kTextStyleColors
};
enum TextStyleSizeSlot : i32 {
  kSizeNormal,
  kSizeBold,
  kSizeItalic,
  kSizeCode,
  kSizeHeader1,
  kSizeHeader2,
  kSizeHeader3,
  kSizeHeader4,
  kTextStyleSizes
};
constexpr i32 kTextStyleFonts = 16;

struct TextStyleFont {
  ID32 tag = text_names::kRegular;
  ID32 language = 0;
  Font font = 0;
};

struct TextStyle {
  i32 handle = 0;  // the style object's handle, -1 for a style built only from style blocks
  ID32 asset = 0;
  ID32 palette = 0;
  f32 letter_spacing_percent = 1;
  f32 line_spacing_percent = 1;
  f32 baseline = 0;
  f32 shear_degrees = 0;
  glm::vec2 scale{1, 1};
  f32 indent_left_pt = 0, indent_right_pt = 0, indent_first_pt = 0;
  ID32 wrap = text_names::kWordWrap;
  TextStyleColor colors[kTextStyleColors];
  f32 sizes[kTextStyleSizes] = {14, 14, 14, 14, 32, 26, 22, 20};
  TextStyleEffect outline;
  TextStyleEffect shadow;
  glm::vec2 code_padding{0.15f, 0};
  f32 code_radius = 0.2f;
  i32 font_count = 0;
  TextStyleFont fonts[kTextStyleFonts];

  TextStyle();
};

// The names of the fifteen colour entries, in slot order ("placeholder" ... "code_background").
const char* text_style_color_name(i32 slot);

// ---------------------------------------------------------------------------
// Text records

struct TextCharBounds {
  glm::vec2 min{0, 0};
  glm::vec2 max{0, 0};
  i32 line = -1;
  f32 height = 0;
  f32 baseline = 0;
};

// A line of a layout (working list).
struct TextLine {
  f32 width = 0;
  f32 ascender = 0;
  f32 descender = 0;
  f32 line_gap = 0;
  u8 hidden = 0;
};

// One quad of a layout: glyphs, outlines, shadows and decorations (page -1: a solid quad).
struct TextQuad {
  glm::vec2 pos{0, 0};  // top-left, y up
  glm::vec2 size{0, 0};
  glm::vec4 base_color{1, 1, 1, 1};
  glm::vec4 uv{0, 0, 0, 0};
  f32 page = 0;
  i32 line = 0;
  i32 character = 0;
  f32 sdf_width = 0;
  f32 softness = 0;
  f32 radius = 0;  // corner radius of a solid quad
  Font font = 0;
  u8 flag = 0;
  u8 fill = 1;  // 0 for decorations: effects do not tint them
};

// What one commit asks of a layout; `measured` is written in measure-only mode.
struct TextLayoutRequest {
  u8 skip = 0;
  u8 line_based = 0;
  u8 measure_only = 0;
  glm::vec2 measured{0, 0};
  u8 forced_breaks = 0;
  vn::Array<u8>* break_before = nullptr;  // one per character: 1 = a line starts here (the caller's array)
  u8 keep = 0;  // the layout is kept (a text keeping its layout, laid out without runs or fitting)
};

// A quad as the per-frame animation sees it (kept only for animated texts, in buffer order).
struct TextEffectGlyph {
  i32 character = 0;
  i32 line = 0;
  glm::vec2 pos{0, 0};
  glm::vec2 size{0, 0};
  glm::vec4 uv{0, 0, 0, 0};
  i32 page = 0;
  Font font = 0;
  glm::vec4 base_color{1, 1, 1, 1};
  u8 fill = 0;
  u8 flag = 0;
};

// The per-glyph effect state an effect function changes; identity values as initialised.
struct TextEffectParams {
  glm::vec2 offset{0, 0};
  f32 rotation = 0;  // turns
  glm::vec2 scale{1, 1};
  glm::vec2 pivot{0.5f, 0.5f};
  glm::vec2 skew{0, 0};
  glm::vec4 color{1, 1, 1, 1};
  glm::vec4 corners[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  glm::vec3 tint{0, 0, 0};
  f32 tint_amount = 0;
};

// A run of characters revealed at its own rate ("reveal.rate"), [start, end).
struct TextRevealSpan {
  i32 start = 0;
  i32 end = 0;
  f32 rate = 0;
};

// A glyph image a scrambling glyph may show: its font, code point and image (page with the
// text's page offset, uv rectangle).
struct TextScrambleCandidate {
  Font font = 0;
  u32 codepoint = 0;
  i32 page = 0;
  glm::vec4 uv{0, 0, 0, 0};
};

// What an effect function reads for one glyph of one "fx" run.
struct TextEffectContext {
  const TextAttr* attrs = nullptr;
  u32 attr_count = 0;
  f32 time = 0;
  i32 run_index = 0;
  i32 run_count = 0;
  i32 index = 0;
  i32 line = 0;
  f32 reveal = 1;
  f32 hover = 0;
  ID32 palette = 0;
  glm::vec2 pos{0, 0};
  glm::vec2 size{0, 0};
  glm::vec4 run_box{0, 0, 0, 0};
  i32 first_line = 0;
  i32 last_line = 0;
  ID32 color_space = 0;
  // The colour values this text already warned about (null: warn every time).
  vn::Array<ID32>* warned = nullptr;
};
using TextEffectFn = void (*)(const TextEffectContext& context, TextEffectParams& glyph);

// Fit limits of the fit helpers.
struct TextFitLimits {
  f32 max_width = 0;
  f32 max_height = 0;
  bool fit_x = false;
  bool fit_y = false;
};

// A paragraph of a text: characters up to and including a hard line break (or the end), with
// the hash of its code points.
struct TextParagraph {
  i32 start = 0;
  i32 count = 0;
  u64 hash = 0;
};

// Paragraphs replaced since the kept layout: old [old_first, old_end) by new [new_first, new_end).
struct TextParagraphEdit {
  i32 old_first, old_end, new_first, new_end;
};

// Where a paragraph of the kept layout sits: its lines and its glyph quads.
struct TextParagraphLayout {
  i32 start = 0;
  i32 count = 0;
  i32 first_line = 0;
  i32 lines = 0;
  i32 first_quad = 0;
  i32 quads = 0;
};

enum class TextTimingScope : u32 { frame = 0, reveal = 1, effect = 2 };
using TextClock = std::function<double(TextTimingScope, double, double)>;

struct TextData {
  f64 size = 16.0;
  Font font = 0;
  glm::vec4 color{0, 0, 0, 1};
  TextStyleHandle style = 0;
  ID32 palette = 0;
  blocks::BlockStruct style_blocks[2] = {0, 0};
  blocks::BlockInstance style_instances[2] = {0, 0};
  Material material = 0;
  TextStyleEffect outline;
  TextStyleEffect shadow;
  RenderSet set = 0;
  Geometry geometry = 0;
  VertexBuffer vertex_buffers[5] = {0, 0, 0, 0, 0};
  glm::vec4 bounds{0, 0, 0, 0};
  TextAlign align_h = TextAlign::left;
  TextAlign align_v = TextAlign::bottom;
  ID32 wrap = 0;
  ID32 interact = 0;
  ID32 fit = text_names::kNone;
  glm::vec2 fit_scale{1, 1};
  f32 fit_width = 0;
  char* text = nullptr;
  i32 byte_length = 0;
  i32 character_count = 0;
  i32 glyph_quad_count = 0;
  i32 max_visible = -1;
  f32 reveal_rate = 0;
  f32 reveal_pos = 0;
  f32 reveal_window = 3.0f;
  i32 hover_cluster = -1;
  i32 hover_start = -1;
  i32 hover_length = 0;
  f32 hover_blend = 0;
  f32 hover_time = 0;
  u64 source_hash = 0;
  i32 source_length = -1;
  u8 attrs_dirty = 0;
  u8 reveal_restart = 0;
  u32 wants_input = 0;
  u32 enable_markup = 1;
  i32 visible_first_line = 0;
  i32 visible_line_count = -1;
  i32 row_count = 0;
  f32 line_pitch = 0;
  u8 external = 0;
  u8 own_material = 0;
  ID32 color_space = core::id32("inherit");
  TextClock clock;
  glm::vec4 extents{0, 0, 0, 0};
  vn::Array<u32> codepoints;
  vn::Array<u8> line_breaks;
  vn::Array<u8> word_breaks;
  vn::Array<TextAttr> attrs;
  vn::Array<TextAttr> explicit_attrs;
  // The bytes last given, when markup parsing changed them (empty while `text` is them): a
  // rebuild of the runs, and markup turned on again, parse these.
  vn::Array<char> markup_source;
  vn::Array<TextCharBounds> character_bounds;
  // Characters outside [bounds_from, bounds_to) hold default bounds (line -1): a layout resets
  // and places only that span and the characters it lays out.
  i32 bounds_from = 0, bounds_to = 2147483647;
  vn::Array<f32> rows;             // top of each line, from the top of the text
  vn::Array<Font> fonts;           // fonts in first-use order (page numbering)
  vn::Array<TextEffectGlyph> effect_glyphs;
  vn::Array<f32> positions;        // kept position stream of an animated text
  vn::Array<f32> uvs;              // kept uv stream of a scrambling text
  vn::Array<TextRevealSpan> reveal_spans;
  vn::Array<TextScrambleCandidate> scramble_cands;
  vn::Array<ID32> warned_colors;   // colour values logged once as unreadable
  u8 scrambled = 0;                // an "fx" run is "scramble"
  u8 layout_dirty = 0;             // the next commit lays out whatever the key says
  u8 layout_failed_logged = 0;
  u8 animated = 0;
  u32 content_version = 0;
  u32 layout_version = 0;
  u64 layout_key = 0;
  u8 layout_key_valid = 0;
  // A text that keeps its layout (edit fields) lays out again only the paragraphs an edit
  // touched: the kept layout is the working lines, raw character boxes, glyph quads and
  // vertex streams of the last layout, per paragraph.
  u8 keep_layout = 0;
  u8 kept_valid = 0;
  u8 edit_state = 0;  // since the kept layout: 0 no change, 1 the paragraph edits listed, 2 unknown
  u64 kept_key = 0;   // the layout key without the content
  i32 kept_capacity = 0;  // quads the vertex buffers hold
  u32 partial_layouts = 0;
  u64 breaks_language = 0;  // hash of the language the break classes were computed for  // commits served by laying out the edited paragraphs alone
  vn::Array<TextParagraph> paragraphs;      // of the content (kept texts)
  vn::Array<TextParagraphEdit> paragraph_edits;
  vn::Array<TextParagraphLayout> kept_paragraphs;
  vn::Array<TextLine> kept_lines;
  vn::Array<TextCharBounds> kept_raw;       // character boxes before line placement
  vn::Array<TextQuad> kept_quads;
  vn::Array<glm::vec2> kept_placement;      // per line, as the vertices were placed
  vn::Array<f32> kept_streams[5];
  // The arrays the next partial layout is built in (swapped with the kept ones).
  vn::Array<TextCharBounds> spare_raw;
  vn::Array<TextQuad> spare_quads;
  vn::Array<f32> spare_streams[5];

  explicit TextData(vn::Allocator* a);
};

namespace text {

// ---------------------------------------------------------------------------
// Text objects

Text create(Material material, f64 size, Font font, const glm::vec4& color, RenderSet set);
void destroy(Text text);
bool valid(Text text);
// The record behind a live handle; null otherwise.
TextData* data(Text text);

void set_text_buffer(Text text, const char* bytes, i32 length);
// Keeps the layout between commits so that a commit after a change of the bytes alone lays
// out only the paragraphs that changed (texts without runs or fitting); the result equals a
// whole layout. Off: the kept layout is freed.
void set_keep_layout(Text text, bool on);
const char* get_text_buffer(Text text, i32* length);
void set_enable_markup(Text text, bool on);
bool get_enable_markup(Text text);
// Rebuilds the runs, at once, when a run source (outline, shadow, explicit runs) changed
// since the text was last given; the bytes are the ones last given. Commit calls it first.
void apply_run_sources(Text text);
// Lays out when the layout key changed; true when it did.
bool commit(Text text);
// The key of a text's layout inputs (the text epoch first).
u64 layout_key(Text text);
// Asks the next commit to lay out again; dirty while that commit is due (a change of the
// layout inputs, or the ask).
void mark_dirty(Text text);
bool is_dirty(Text text);

void set_size(Text text, f64 size);
f64 get_size(Text text);
void set_font(Text text, Font font);
Font get_font(Text text);
void set_color(Text text, const glm::vec4& color);
glm::vec4 get_color(Text text);
void set_style(Text text, TextStyleHandle style);
TextStyleHandle get_style(Text text);
void set_palette(Text text, ID32 palette);
ID32 get_palette(Text text);
void set_style_blocks(Text text, blocks::BlockStruct block0, blocks::BlockInstance instance0, blocks::BlockStruct block1,
                      blocks::BlockInstance instance1);
void set_align(Text text, TextAlign horizontal, TextAlign vertical);
void set_align_horizontal(Text text, TextAlign align);
TextAlign get_align_horizontal(Text text);
void set_align_vertical(Text text, TextAlign align);
TextAlign get_align_vertical(Text text);
void set_bounds(Text text, const glm::vec4& bounds);
glm::vec4 get_bounds(Text text);
void set_wrap(Text text, ID32 wrap);
ID32 get_wrap(Text text);
void set_fit(Text text, ID32 fit);
ID32 get_fit(Text text);
void set_interact(Text text, ID32 state);
ID32 get_interact(Text text);
void set_visible_lines(Text text, i32 first, i32 count);

void set_material(Text text, Material material);
Material get_material(Text text);
void set_own_material(Text text, bool on);
bool get_own_material(Text text);
void set_max_visible(Text text, i32 count);
// The same on a record: `max_visible` and the material's visible-count input.
void write_max_visible(TextData* d, i32 count);
i32 get_max_visible(Text text);
void set_max_visible_rate(Text text, f32 rate);
f32 get_max_visible_rate(Text text);
Geometry get_geometry(Text text);
glm::vec2 get_fit_scale(Text text);
void set_render_set(Text text, RenderSet set);
void set_world(Text text, const float4x4& world);
void set_pos(Text text, const glm::vec3& pos);
void mark_external(Text text);
bool is_external(Text text);

void set_outline(Text text, bool enabled, f32 radius, f32 softness, const glm::vec4& color, const glm::vec2& offset);
void set_shadow(Text text, bool enabled, f32 radius, f32 softness, const glm::vec4& color, const glm::vec2& offset);
void set_attr_handle(Text text, i32 start, i32 length, ID32 name, u32 value);
void set_attr_handle64(Text text, i32 start, i32 length, ID32 name, u64 value);
void set_attr_float(Text text, i32 start, i32 length, ID32 name, f64 value);
void set_attr_float4(Text text, i32 start, i32 length, ID32 name, const glm::vec4& value);
void set_attr_float2(Text text, i32 start, i32 length, ID32 name, const glm::vec2& value);
void set_attr_string(Text text, i32 start, i32 length, ID32 name, ID32 value);
void attr_clear(Text text);

// Animation (vorn.render.text.animate.cpp): the text's effect clock (called with kind 0 for the
// effect delta, kind 1 for the effect time, and the frame delta and runtime clock; unset: those
// two themselves) and colour space ("inherit", "srgb" or another space handed to effects).
void set_clock(Text text, TextClock clock);
void set_color_space(Text text, ID32 space);
ID32 get_color_space(Text text);
// The per-frame update of every live text: reveal, hover, then the effects of animated texts.
void tick(Renderer* r, f64 delta);
// The per-frame rewrites of an animated text at effect time `time`: colour and packed streams,
// then the scramble's position and uv streams.
void update_effects(Renderer* r, TextData* d, f32 time);
void update_scramble(Renderer* r, TextData* d, f32 time);
// The glyph images of the code points that "scramble.chars" and "scramble.range" name, in each
// font of `quads` (at most eight fonts).
void build_scramble_candidates(Renderer* r, TextData* d, const vn::Array<TextQuad>& quads);

// "center", "right", "top" and "bottom"; any other id is left.
TextAlign align_from_id(ID32 name);

// ---------------------------------------------------------------------------
// Layout and glyph geometry (vorn.render.text.layout.cpp)

u64 layout_key(Text text, const TextLayoutRequest& request);
// Sets fit_scale and the fit width for the text's fit mode (measuring at scale 1 first).
void fit(Renderer* r, TextData* d, TextLayoutRequest& request);
// Runs one of the two passes unless the request says skip.
void layout(Renderer* r, TextData* d, TextLayoutRequest& request);
void update_lines(Renderer* r, TextData* d, TextLayoutRequest& request);
void update_lines_line_based(Renderer* r, TextData* d, TextLayoutRequest& request);

// What the passes hand to glyph geometry.
struct LayoutOutput {
  vn::Array<TextQuad>* glyphs;
  vn::Array<TextQuad>* outlines;
  vn::Array<TextQuad>* shadows;
  const vn::Array<TextLine>* lines;
  const vn::Array<glm::vec2>* line_offsets;
  f32 vertical_offset;
  glm::vec2 content;
};
void build_geometry(Renderer* r, TextData* d, TextLayoutRequest& request, const LayoutOutput& out);
void pack_fx_params(const TextEffectParams& params, u32 out[4]);

// Queries of the last layout (a dead handle answers zeros, -1 or false).
glm::vec4 get_extents(Text text, i32 first, i32 count);
glm::vec4 get_character_bounds(Text text, i32 index);
i32 get_character_count(Text text);
glm::vec2 world_to_local(Text text, glm::vec2 world);
i32 character_at(Text text, glm::vec2 world);
i32 character_at_local(Text text, glm::vec2 local);
i32 set_hover_point(Text text, glm::vec2 world);
void set_hover_cluster(Text text, i32 index);
i32 get_hover_cluster(Text text);
// Whether a hovered span is held (its blend may still be fading).
bool get_hover_active(Text text);
ID32 attr_at(Text text, glm::vec2 world, ID32 name);
ID32 get_attr_string(Text text, i32 index, ID32 name);
bool contains_point(Text text, glm::vec2 world);
bool get_animated(Text text);
bool get_wants_input(Text text);

// ---------------------------------------------------------------------------
// Row queries and decorations (vorn.render.text.rows.cpp)

f32 get_line_pitch(Text text);
i32 get_visible_line_start(Text text);
i32 get_visible_line_count(Text text);
i32 get_row_count(Text text);
bool get_row(Text text, i32 row, i32& first, i32& count, glm::vec4& bounds);
i32 get_row_of(Text text, i32 character);
bool get_visible_range(Text text, f32 scroll_y, f32 view_height, i32 margin, i32& first, i32& count);
f32 get_line_offset(Text text, i32 line);

// One decoration kind: the attribute keys it reads and its defaults.
struct DecorationSpec {
  ID32 enabled, color, color_id, color_opacity, padding, radius, thickness, baseline, offset;
  bool box;              // spans the full line box
  bool color_from_text;  // no colour given: the span's text colour
  f32 default_thickness, default_baseline;
};
extern const DecorationSpec kDecorationBackground, kDecorationStrike, kDecorationUnderline;
// Longest first (a count of 2^31 - 1 or more as 2^31 - 1), equal counts by larger span; stable.
void decoration_sort(vn::Array<const TextAttr*>& runs);
// Appends one solid quad per line the run touches. `line_origin` gives each line's placement
// origin (line offset plus layout origin); `shift` is added to its y.
void layout_decoration(const TextData& d, const TextAttr& run, const DecorationSpec& spec,
                       const vn::Array<glm::vec2>& line_origin, f32 shift, vn::Array<TextQuad>& out);

// ---------------------------------------------------------------------------
// Layout helpers (vorn.render.text.rows.cpp)

glm::vec2 fit_scale(ID32 mode, const TextFitLimits& limits, glm::vec2 measured);
glm::vec2 measure_at(Renderer* r, TextData* d, TextLayoutRequest& request, glm::vec2 scale);
bool overflows(const TextFitLimits& limits, glm::vec2 measured);
f32 search_uniform_scale(Renderer* r, TextData* d, TextLayoutRequest& request, const TextFitLimits& limits, f32 start);
void refine_scale(glm::vec2& out, Renderer* r, TextData* d, TextLayoutRequest& request, const TextFitLimits& limits,
                  glm::vec2 measured);
void mark_line_breaks(const TextData& d, vn::Array<u8>& out);
void attr_pair(glm::vec2& out, const TextAttr& run);
bool glyph_for_codepoint(const FontData* font, u32 codepoint, glm::vec4& uv, i32& page, glm::vec2& size);

// The text effect registry: a registration (also replacing one) raises the text epoch, so every
// text lays out again at its next commit.
void text_effect_register(ID32 name, TextEffectFn fn);
TextEffectFn text_effect_find(ID32 name);
// Registrations so far (each one counts, replacements too) and the entries kept.
u32 text_effect_generation();
i32 text_effect_count();

// ---------------------------------------------------------------------------
// Text content (vorn.render.text.content.cpp)

// A run over [start, start + length) of `type` with the value fields of `value` (span 0).
TextAttr make_attr(i32 start, i32 length, ID32 name, TextAttrType type, const TextAttr& value);
// One markup (name, value) pair as a run over [start, start + length), appended to `runs`;
// nothing (and false) for a colour or number whose value does not read.
bool markup_attr(const strings::MarkupTag& pair, i32 start, i32 length, vn::Array<TextAttr>& runs);
// Appends one default run per input of effect `effect` (from the effect definitions: effect
// id -> definition asset); the id the "fx" run carries, 0 when the effect is not defined.
ID32 expand_fx_inputs(const vn::Hash<u32>& defs, ID32 effect, i32 start, i32 length, vn::Array<TextAttr>& runs);
// The work of set_text_buffer on a record: presets and effect definitions as the renderer keeps
// them, `lang` the break rules' language text (null for none); arrays on `a`.
// The paragraphs of n code points (each hashed).
void split_paragraphs(const u32* cps, i32 n, vn::Array<TextParagraph>& out);
void build_content(TextData* d, vn::Allocator* a, const vn::Hash<vn::Array<TextAttr>*>& presets,
                   const vn::Hash<u32>& defs, const char* lang, const char* bytes, i32 length);
// Characters of UTF-8 text by the lead-byte rule (never past the end).
i32 utf8_count(const char* bytes, i32 length);
// Decodes `count` characters; cut sequences, stray continuation bytes and 0xF8-0xFF give
// U+FFFD. Returns the characters written.
i32 utf8_decode(const char* bytes, i32 length, u32* out, i32 count);

// ---------------------------------------------------------------------------
// Styles and attribute resolution (vorn.render.text.style.cpp)

bool style_valid(TextStyleHandle style);
// The style record behind a live handle; null otherwise.
TextStyle* style_record(TextStyleHandle style);
// Fills `out` from a style record; with merge only the fields the record marks modified.
// True when at least one field was applied.
bool read_style(const assets::AssetView& record, bool merge, TextStyle& out);
void resolve_style(TextStyleHandle style, ID32 style_asset, const blocks::BlockStruct blocks[2],
                   const blocks::BlockInstance instances[2], TextStyle& out);
void resolve_color(glm::vec4& out, const TextStyleColor& color, ID32 palette);
// A colour triple of a style record: colour, slot and opacity fields (see the .cpp).
bool read_style_color(const assets::AssetView* record, const char* color_field, const char* slot_field,
                      const char* opacity_field, const glm::vec4& def, bool only_if_set, TextStyleColor& out);

// Sorts attributes longest first (a whole-text run counts as longest); equal lengths keep order.
void sort_by_length(vn::Array<const TextAttr*>& attrs);
// Every attribute whose range covers character `index` (appended).
void attrs_at(i32 index, const vn::Array<TextAttr>& attrs, i32 character_count, vn::Array<const TextAttr*>& out);

struct TextRun {
  i32 start;
  i32 end;
  i32 first_active;  // index into the run table's active list
  i32 active_count;
};
struct TextRunEvent {
  i32 position;
  i32 span;
  u8 open;
};
struct TextRunIndex {
  i32 cursor = 0;
};
void build_runs(const vn::Array<TextAttr>& attrs, i32 character_count, vn::Array<TextRunEvent>& events,
                vn::Array<i32>& active, vn::Array<TextRun>& runs, TextRunIndex& index);
// The run holding character `c`; -1 when none.
i32 run_of(const vn::Array<TextRun>& runs, TextRunIndex& index, i32 c);

void apply_primary_attrs(const vn::Array<const TextAttr*>& attrs, TextStyleHandle style,
                         const blocks::BlockStruct blocks[2], const blocks::BlockInstance instances[2],
                         TextStyle& scratch, Font& font, f64& size, ID32& wrap);
void apply_style_attrs(const vn::Array<const TextAttr*>& attrs, ID32 interact, TextStyleHandle style, ID32 palette,
                       const blocks::BlockStruct blocks[2], const blocks::BlockInstance instances[2],
                       const glm::vec2& fit_scale, const glm::vec4& text_color, TextStyle& out, glm::vec4& span_color,
                       TextStyleEffect& outline, TextStyleEffect& shadow);

void text_style_loader(ID32 type, const vn::Array<ID32>& rows);
void text_effect_loader(ID32 type, const vn::Array<ID32>& rows);
void text_effect_def_loader(ID32 type, const vn::Array<ID32>& rows);

}  // namespace text

// Colour literals: "#rgb", "#rrggbb", "#rrggbbaa" and "r,g,b[,a]". On success all four
// components are written (alpha 1 when none); on failure nothing.
bool parse_hex_color(const char* text, glm::vec4& color);
bool parse_numeric_color(const char* text, glm::vec4& color);
// Appends one run (start 0, length 0) per tag of an effect's attribute text; false when the
// text does not parse or a tag's value does not read (the tags that read are appended).
bool text_effect_parse_defaults(const char* text, vn::Array<TextAttr>& out);

namespace internal {
void texts_free(Renderer* r);
// The palette listener (init, shutdown) and the text tick with the built-in effects (ready).
void text_palette_listen(Renderer* r);
void text_palette_unlisten();
Renderer* text_palette_listener();
void text_hooks_add(Renderer* r);
void text_hooks_remove(Renderer* r);  // only the renderer that added them
// Marks for layout every live text on the default palette (palette 0); the number marked.
i32 texts_mark_default_palette(Renderer* r);
// Commits again every text laid out once (the palette changed); the number committed.
i32 texts_recommit(Renderer* r);
void text_breaks_init();
}

}  // namespace vorn::render
