// The texel view widget: views by ImGui id in a context, begin (sizing, fitting, pan clamping
// and snapping, centring, flips, the image with its apply callback, the tooltip, drag and zoom),
// end, the visible texels and their values, value labels and arrows, and the editors.

#include "core/runtime/imgui/vorn.imgui.texel_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

namespace vorn::imgui::texel_view {

namespace {

Context* g_current = nullptr;

constexpr f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

f32 clampf(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

void free_memory(View* v) {
  if (v->memory) IM_FREE(v->memory);
  v->memory = nullptr;
  v->capacity = 0;
  v->buffer = TexelBuffer{};
  v->buffer_valid = false;
}

ImVec2 to_texel(const View& v, ImVec2 p) {
  return ImVec2(p.x * v.screen_to_texel[0] + v.screen_to_texel[2], p.y * v.screen_to_texel[1] + v.screen_to_texel[3]);
}

ImVec2 to_screen(const View& v, ImVec2 t) {
  return ImVec2(t.x * v.texel_to_screen[0] + v.texel_to_screen[2], t.y * v.texel_to_screen[1] + v.texel_to_screen[3]);
}

// The UV extent the inner size shows at the current scale.
ImVec2 uv_extent(const View& v, ImVec2 inner) {
  return ImVec2(inner.x / (v.scale.x * v.texture_size.x), inner.y / (v.scale.y * v.texture_size.y));
}

void clamp_and_snap_pan(View& v, ImVec2 inner) {
  const ImVec2 extent = uv_extent(v, inner);
  f32* pan[2] = {&v.pan.x, &v.pan.y};
  const f32 ext[2] = {extent.x, extent.y};
  const f32 scale[2] = {v.scale.x, v.scale.y};
  const f32 tex[2] = {v.texture_size.x, v.texture_size.y};
  const f32 view[2] = {inner.x, inner.y};
  for (int a = 0; a < 2; ++a) {
    if (v.flags & kFreePan) {
      *pan[a] = clampf(*pan[a], 0, 1);
    } else {
      const f32 h = std::fabs(ext[a]) * 0.5f;
      *pan[a] = std::fmin(std::fmax(*pan[a] - h, 0.0f) + 2 * h, 1.0f) - h;
    }
    if (scale[a] >= 1) {
      const f32 pixels = scale[a] * tex[a];
      const f32 top_left = std::floor(*pan[a] * pixels - view[a] * 0.5f + 0.5f);
      *pan[a] = (top_left + view[a] * 0.5f) / pixels;
    }
  }
}

// Grid on and whole-number zoom above the threshold.
void update_grid(View& v) {
  if (!(v.flags & kNoGrid) && v.scale.y > v.grid_threshold) {
    v.options.grid_color[3] = 1;
    const f32 n = (f32)(i32)(v.scale.y + 0.5f);
    set_scale(v, ImVec2(n * v.texel_aspect, n));
  } else {
    v.options.grid_color[3] = 0;
  }
}

void apply_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  View* v = (View*)cmd->UserCallbackData;
  if (v && v->owner && v->owner->apply) v->owner->apply(v);
}

// A number for a tooltip or label: "nan", "inf", "-inf" or the format's text.
void format_float(char* out, u64 size, const char* format, f32 value) {
  if (std::isnan(value))
    snprintf(out, size, "nan");
  else if (std::isinf(value))
    snprintf(out, size, value > 0 ? "inf" : "-inf");
  else
    snprintf(out, size, format, (double)value);
}

f32 finite_or_zero(f32 v) { return std::isfinite(v) ? v : 0.0f; }

void tooltip(View& v, ImVec2 m, ImVec2 u) {
  ImVec2 tl, br;
  if (!visible_texels(v, &tl, &br)) return;
  const i32 tx = (i32)(m.x - std::floor(u.x) * v.texture_size.x);
  const i32 ty = (i32)(m.y - std::floor(u.y) * v.texture_size.y);
  f32 value[4];
  texel_value(v.buffer, tx, ty, value);
  v.hover.frame = ImGui::GetFrameCount();
  v.hover.uv[0] = u.x;
  v.hover.uv[1] = u.y;
  v.hover.texel[0] = tx;
  v.hover.texel[1] = ty;
  memcpy(v.hover.value, value, sizeof value);
  char text[96];
  snprintf(text, sizeof text, "UV: (%.5f, %.5f)\nTexel: (%d, %d)", (double)u.x, (double)u.y, tx, ty);
  // ImGui turns the colour into bytes itself: it is given finite values only.
  f32 shown[4];
  for (int k = 0; k < 4; ++k) shown[k] = clampf(finite_or_zero(value[k]), 0, 1);
  ImGui::ColorTooltip(text, shown, ImGuiColorEditFlags_AlphaPreviewHalf);
  char parts[4][24];
  for (int k = 0; k < 4; ++k) format_float(parts[k], sizeof parts[k], "%.4f", value[k]);
  ImGui::BeginTooltip();
  ImGui::Text("%s %s %s %s", parts[0], parts[1], parts[2], parts[3]);
  ImGui::EndTooltip();
}

}  // namespace

Context* create_context() {
  Context* c = IM_NEW(Context)();
  g_current = c;
  return c;
}

void destroy_context(Context* c) {
  if (!c) c = g_current;
  if (!c) return;
  for (ImGuiStorage::ImGuiStoragePair& p : c->views.Data) {
    View* v = (View*)p.val_p;
    if (!v) continue;
    free_memory(v);
    IM_DELETE(v);
  }
  c->views.Clear();
  if (g_current == c) g_current = nullptr;
  IM_DELETE(c);
}

void set_context(Context* c) { g_current = c; }
Context* context() { return g_current; }

void set_scale(View& v, ImVec2 s) {
  const ImVec2 n(clampf(s.x, v.scale_min.x, v.scale_max.x), clampf(s.y, v.scale_min.y, v.scale_max.y));
  v.uv_size.x *= v.scale.x / n.x;
  v.uv_size.y *= v.scale.y / n.y;
  v.scale = n;
  v.options.grid_width[0] = 1.0f / n.x;
  v.options.grid_width[1] = 1.0f / n.y;
}

bool begin(const char* label, ImTextureID texture, ImVec2 texture_size, u64 flags) {
  return begin_sized(label, texture, texture_size, flags, ImVec2(0, 0));
}

bool begin_sized(const char* label, ImTextureID texture, ImVec2 texture_size, u64 flags, ImVec2 size) {
  Context* c = g_current;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID(label);
  View* v = (View*)c->views.GetVoidPtr(id);
  bool first = false;
  if (!v) {
    v = IM_NEW(View)();
    c->views.SetVoidPtr(id, v);
    first = true;
  }
  if (!v->initialised) first = true;
  c->current = v;
  v->owner = c;
  v->id = id;
  v->texture = texture;
  v->texture_size = texture_size;
  v->initialised = true;

  const u64 apply = c->next_set | (first ? flags : 0);
  v->flags = (v->flags | apply) & ~c->next_clear;
  const u64 newly = apply & ~c->next_clear;
  c->next_set = c->next_clear = 0;
  v->begin_flags = flags;
  if (first) v->label_limit = c->default_label_limit;

  ImVec2 panel(size.x != 0 ? size.x + 2 : 0, size.y != 0 ? size.y + 2 : 0);
  const f32 avail = ImGui::GetContentRegionAvail().x;
  if (panel.x == 0) panel.x = first ? std::fmax(c->default_first_width, avail) : avail;
  if (panel.y == 0) panel.y = c->default_height;
  v->panel_size = panel;
  const ImVec2 inner(panel.x - 2, panel.y - 2);

  bool fit = true;
  f32 s = 1;
  if (newly & kFillHeight)
    s = inner.y / texture_size.y;
  else if (newly & kFillWidth)
    s = inner.x / texture_size.x;
  else
    fit = first;
  if (fit) {
    set_scale(*v, ImVec2(s * v->texel_aspect, s));
    v->pan = ImVec2(0.5f, 0.5f);
  }
  clamp_and_snap_pan(*v, inner);

  // The view rectangle, the texture centred on an axis it does not fill.
  v->uv_size = uv_extent(*v, inner);
  v->uv0 = ImVec2(v->pan.x - v->uv_size.x * 0.5f, v->pan.y - v->uv_size.y * 0.5f);
  v->uv1 = ImVec2(v->pan.x + v->uv_size.x * 0.5f, v->pan.y + v->uv_size.y * 0.5f);
  v->view_size = inner;
  v->view_offset = ImVec2(1, 1);
  if (!(v->flags & kFreePan)) {
    const ImVec2 scaled(v->scale.x * texture_size.x, v->scale.y * texture_size.y);
    if (inner.x > scaled.x) {
      v->view_size.x = std::floor(scaled.x);
      v->view_offset.x = std::floor((inner.x - scaled.x) * 0.5f) + 1;
      v->uv0.x = 0, v->uv1.x = 1, v->uv_size.x = 1, v->pan.x = 0.5f;
    }
    if (inner.y > scaled.y) {
      v->view_size.y = std::floor(scaled.y);
      v->view_offset.y = std::floor((inner.y - scaled.y) * 0.5f) + 1;
      v->uv0.y = 0, v->uv1.y = 1, v->uv_size.y = 1, v->pan.y = 0.5f;
    }
  }
  if (flags & kFlipX) {
    std::swap(v->uv0.x, v->uv1.x);
    v->uv_size.x = -v->uv_size.x;
  }
  if (flags & kFlipY) {
    std::swap(v->uv0.y, v->uv1.y);
    v->uv_size.y = -v->uv_size.y;
  }

  // No padding: the child's clip rectangle is its whole rectangle.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool visible = ImGui::BeginChild(label, panel, false, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  if (!visible) return false;

  // A scroll range of 1 keeps the mouse wheel in this child.
  ImGuiWindow* child = ImGui::GetCurrentWindow();
  child->ScrollMax.y = 1.0f;
  child->Scroll.y = 0.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddCallback(apply_callback, v);
  v->panel_pos = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(v->panel_pos.x + v->view_offset.x, v->panel_pos.y + v->view_offset.y));
  v->view_pos = ImGui::GetCursorScreenPos();
  update_grid(*v);
  v->options_copy = v->options;
  ImGui::Image(texture, v->view_size, v->uv0, v->uv1);
  const bool image_hovered = ImGui::IsItemHovered();
  dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);

  // Transforms between texels and the screen.
  const ImVec2 k(v->view_size.x / v->uv_size.x, v->view_size.y / v->uv_size.y);
  v->texel_to_screen[0] = k.x / texture_size.x;
  v->texel_to_screen[1] = k.y / texture_size.y;
  v->texel_to_screen[2] = v->view_pos.x - k.x * v->uv0.x;
  v->texel_to_screen[3] = v->view_pos.y - k.y * v->uv0.y;
  v->screen_to_texel[0] = 1.0f / v->texel_to_screen[0];
  v->screen_to_texel[1] = 1.0f / v->texel_to_screen[1];
  v->screen_to_texel[2] = -v->texel_to_screen[2] / v->texel_to_screen[0];
  v->screen_to_texel[3] = -v->texel_to_screen[3] / v->texel_to_screen[1];

  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 m = to_texel(*v, io.MousePos);
  const ImVec2 u(m.x / texture_size.x, m.y / texture_size.y);
  if (image_hovered && !(v->flags & kNoTooltip)) tooltip(*v, m, u);

  const bool hovered = ImGui::IsWindowHovered();
  if (hovered && !v->dragging && ImGui::IsMouseClicked(c->pan_button)) v->dragging = true;
  if (v->dragging) {
    v->pan.x -= v->uv_size.x * io.MouseDelta.x / v->view_size.x;
    v->pan.y -= v->uv_size.y * io.MouseDelta.y / v->view_size.y;
    clamp_and_snap_pan(*v, inner);
    if (ImGui::IsMouseReleased(c->pan_button) || !ImGui::IsMouseDown(c->pan_button)) v->dragging = false;
  }
  if (hovered && io.MouseWheel != 0) {
    const f32 cur = v->scale.y;
    const bool up = io.MouseWheel > 0;
    f32 n = up ? cur * c->zoom_rate : cur / c->zoom_rate;
    if (cur > v->grid_threshold && !(v->flags & kNoGrid)) n = up ? std::ceil(n) : std::floor(n);
    if ((cur < 1 && n > 1) || (cur > 1 && n < 1)) n = 1;
    set_scale(*v, ImVec2(n * v->texel_aspect, n));
    const f32 keep = 1.0f - cur / v->scale.y;
    v->pan.x += keep * (u.x - v->pan.x);
    v->pan.y += keep * (u.y - v->pan.y);
  }
  return true;
}

void end() {
  Context* c = g_current;
  View* v = c ? c->current : nullptr;
  if (v) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRect(v->panel_pos, ImVec2(v->panel_pos.x + v->panel_size.x, v->panel_pos.y + v->panel_size.y),
                IM_COL32(136, 136, 136, 255), 0, 0, 1);
    dl->AddRect(ImVec2(v->view_pos.x - 1, v->view_pos.y - 1),
                ImVec2(v->view_pos.x + v->view_size.x + 1, v->view_pos.y + v->view_size.y + 1),
                IM_COL32(255, 255, 255, 255), 0, 0, 1);
  }
  ImGui::EndChild();
  if (v && !(v->flags & kKeepBuffer)) v->buffer_valid = false;
}

// --- setters ---------------------------------------------------------------------------------

View* current_view() { return g_current ? g_current->current : nullptr; }
ImGuiID current_view_id() { return current_view() ? current_view()->id : 0; }

void set_color_matrix(const f32 matrix[16], const f32 offset[4]) {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  memcpy(v->options.color_matrix, matrix, sizeof v->options.color_matrix);
  memcpy(v->options.color_offset, offset, sizeof v->options.color_offset);
}

void reset_color_matrix() {
  if (View* v = current_view()) memcpy(v->options.color_matrix, kIdentity, sizeof kIdentity);
}

void set_alpha_mode(i32 mode) {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  if (mode < 0 || mode > 4) return;
  struct Row {
    f32 background[4];
    f32 premultiply, disable_alpha, checkers;
  };
  static const Row kRows[5] = {
      {{0, 0, 0, 0}, 0, 0, 0}, {{0, 0, 0, 1}, 1, 1, 0}, {{1, 1, 1, 1}, 1, 1, 0}, {{0, 0, 0, 0}, 1, 1, 0}, {{0, 0, 0, 1}, 1, 1, 1}};
  const Row& r = kRows[mode];
  memcpy(v->options.background, mode == 3 ? v->custom_background : r.background, sizeof v->options.background);
  v->options.premultiply = r.premultiply;
  v->options.disable_alpha = r.disable_alpha;
  v->options.checkers = r.checkers;
  v->alpha_mode = mode;
}

void set_flags(u64 set, u64 clear) {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  v->flags = (v->flags | set) & ~clear;
}

void set_background_color(const f32 rgba[4]) {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  memcpy(v->custom_background, rgba, sizeof v->custom_background);
  if (v->alpha_mode == 3) memcpy(v->options.background, rgba, sizeof v->options.background);
}

void set_background_style_color(ImGuiCol color) {
  const ImVec4& c = ImGui::GetStyleColorVec4(color);
  const f32 rgba[4] = {c.x, c.y, c.z, c.w};
  set_background_color(rgba);
}

void set_grid_color(u32 abgr) {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  v->options.grid_color[0] = (f32)(abgr & 0xFF) / 255.0f;
  v->options.grid_color[1] = (f32)((abgr >> 8) & 0xFF) / 255.0f;
  v->options.grid_color[2] = (f32)((abgr >> 16) & 0xFF) / 255.0f;
}

void set_label_limit(i32 limit) {
  if (View* v = current_view()) v->label_limit = limit;
}
void invalidate_buffer() {
  if (View* v = current_view()) v->buffer_valid = false;
}
void set_zoom_rate(f32 rate) { g_current->zoom_rate = rate; }

void set_next_flags(u64 set, u64 clear) {
  g_current->next_set = set;
  g_current->next_clear = clear;
}

void reset_view(ImGuiID id) {
  View* v = g_current ? (View*)g_current->views.GetVoidPtr(id) : nullptr;
  if (!v) return;
  free_memory(v);
  *v = View{};
  v->id = id;
}

// --- texels ----------------------------------------------------------------------------------

void* reserve_buffer(View* v, u64 bytes) {
  if (v->memory && v->capacity >= bytes) return v->memory;
  if (v->memory) IM_FREE(v->memory);
  const u64 want = bytes + bytes / 4;
  v->memory = IM_ALLOC((size_t)want);
  v->capacity = v->memory ? want : 0;
  return v->memory;
}

bool visible_texels(View& v, ImVec2* top_left, ImVec2* bottom_right) {
  ImVec2 a = to_texel(v, v.view_pos);
  ImVec2 b = to_texel(v, ImVec2(v.view_pos.x + v.view_size.x, v.view_pos.y + v.view_size.y));
  a = ImVec2(std::floor(a.x), std::floor(a.y));
  b = ImVec2(std::floor(b.x), std::floor(b.y));
  if (a.x > b.x) std::swap(a.x, b.x);
  if (a.y > b.y) std::swap(a.y, b.y);
  b.x += 1, b.y += 1;
  a = ImVec2(clampf(a.x, 0, v.texture_size.x), clampf(a.y, 0, v.texture_size.y));
  b = ImVec2(clampf(b.x, 0, v.texture_size.x), clampf(b.y, 0, v.texture_size.y));
  *top_left = a;
  *bottom_right = b;
  if (!v.buffer_valid) {
    const i32 w = (i32)(b.x - a.x), h = (i32)(b.y - a.y);
    FillFn fill = v.owner ? v.owner->fill : nullptr;
    if (w <= 0 || h <= 0 || !fill || !fill(&v, v.texture, (i32)a.x, (i32)a.y, w, h, &v.buffer)) return false;
    v.buffer_valid = true;
  }
  return true;
}

void texel_value(const TexelBuffer& b, i32 x, i32 y, f32 out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (x < b.x || y < b.y || x >= b.x + b.width || y >= b.y + b.height) return;
  if (!b.floats && !b.bytes) return;
  const i64 at = (i64)(y - b.y) * b.pitch + (i64)(x - b.x) * b.stride;
  auto read = [&](u8 index) { return b.floats ? b.floats[at + index] : (f32)b.bytes[at + index] / 255.0f; };
  out[0] = read(b.red);
  if (b.channels == 1) return;
  out[1] = read(b.green);
  if (b.channels >= 3) out[2] = read(b.blue);
  if (b.channels >= 4) out[3] = read(b.alpha);
}

// --- labels and arrows -----------------------------------------------------------------------

void label_preset(TexelLabels& l, i32 preset) {
  static const TexelLabels kPresets[4] = {
      {"#%02X%02X%02X%02X", 1, 9, true},
      {"R:#%02X\nG:#%02X\nB:#%02X\nA:#%02X", 4, 5, true},
      {"R:%3d\nG:%3d\nB:%3d\nA:%3d", 4, 5, true},
      {"%5.3f\n%5.3f\n%5.3f\n%5.3f", 4, 5, false},
  };
  if (preset >= 0 && preset <= 3) l = kPresets[preset];
}

void format_label(const TexelLabels& l, const f32 value[4], char* out, u64 size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (l.bytes) {
    i32 b[4];
    for (int k = 0; k < 4; ++k) b[k] = (i32)(clampf(std::isnan(value[k]) ? 0.0f : value[k], 0, 1) * 255.0f + 0.5f);
    snprintf(out, size, l.format, b[0], b[1], b[2], b[3]);
    return;
  }
  // Each value through the format's own conversion, non-finite ones as words.
  u64 at = 0;
  const char* f = l.format;
  int k = 0;
  while (*f && at + 1 < size) {
    if (*f == '%' && f[1] == '%') {
      out[at++] = '%';
      f += 2;
      continue;
    }
    if (*f != '%') {
      out[at++] = *f++;
      continue;
    }
    const char* start = f++;
    while (*f && !strchr("eEfFgGaA", *f)) ++f;
    if (!*f || k >= 4) break;
    char spec[16];
    const u64 n = (u64)(f - start) + 1;
    if (n >= sizeof spec) break;
    memcpy(spec, start, n);
    spec[n] = 0;
    ++f;
    char piece[48];
    format_float(piece, sizeof piece, spec, value[k++]);
    for (const char* p = piece; *p && at + 1 < size; ++p) out[at++] = *p;
  }
  out[at] = 0;
}

bool label_is_black(const f32 value[4]) { return (value[0] + value[1] + value[2]) * value[3] / 3.0f > 0.5f; }

void draw_annotations(const TexelLabels& labels, i32 limit) {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  if (!v) return;
  if (limit == 0) limit = v->label_limit;
  const i64 across = (i64)std::fabs(v->uv_size.x * v->texture_size.x);
  const i64 down = (i64)std::fabs(v->uv_size.y * v->texture_size.y);
  if (limit != 0 && (i64)limit < across * down) return;
  ImVec2 tl, br;
  if (!visible_texels(*v, &tl, &br)) return;
  const f32 font = ImGui::GetFontSize();
  const ImVec2 block((f32)labels.chars * font * 0.5f, (f32)labels.lines * font);
  const ImVec2 texel(std::fabs(v->texel_to_screen[0]), std::fabs(v->texel_to_screen[1]));
  if (block.x > texel.x || block.y > texel.y) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  char text[128];
  for (i32 y = (i32)tl.y; y < (i32)br.y; ++y)
    for (i32 x = (i32)tl.x; x < (i32)br.x; ++x) {
      f32 value[4];
      texel_value(v->buffer, x, y, value);
      format_label(labels, value, text, sizeof text);
      const ImVec2 centre = to_screen(*v, ImVec2((f32)x + 0.5f, (f32)y + 0.5f));
      const ImVec2 ts = ImGui::CalcTextSize(text);
      dl->AddText(ImVec2(centre.x - ts.x * 0.5f, centre.y - ts.y * 0.5f),
                  label_is_black(value) ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255), text);
    }
}

void arrow_preset(TexelArrows& a, i32 preset) {
  a = TexelArrows{};
  if (preset == 1) {
    a.scale[0] = 0.5f, a.scale[1] = -0.5f;
    a.offset[0] = a.offset[1] = 0;
  }
}

void draw_arrows(const TexelArrows& arrows) {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  ImVec2 tl, br;
  if (!v || !visible_texels(*v, &tl, &br)) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  const i32 xc = arrows.x_channel & 3, yc = arrows.y_channel & 3;
  for (i32 y = (i32)tl.y; y < (i32)br.y; ++y)
    for (i32 x = (i32)tl.x; x < (i32)br.x; ++x) {
      f32 value[4];
      texel_value(v->buffer, x, y, value);
      const ImVec2 d((value[xc] - arrows.offset[0]) * arrows.scale[0], (value[yc] - arrows.offset[1]) * arrows.scale[1]);
      if (!std::isfinite(d.x) || !std::isfinite(d.y)) continue;
      const ImVec2 c((f32)x + 0.5f, (f32)y + 0.5f), tip(c.x + d.x, c.y + d.y);
      const ImVec2 h1(tip.x - 0.35f * (d.x + d.y), tip.y - 0.35f * (d.y - d.x));
      const ImVec2 h2(tip.x - 0.35f * (d.x - d.y), tip.y - 0.35f * (d.x + d.y));
      dl->AddLine(to_screen(*v, c), to_screen(*v, tip), white, 1);
      dl->AddLine(to_screen(*v, tip), to_screen(*v, h1), white, 1);
      dl->AddLine(to_screen(*v, tip), to_screen(*v, h2), white, 1);
    }
}

// --- editors ---------------------------------------------------------------------------------

void channel_selector() {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  f32* m = v->options.color_matrix;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("greyScale");
  bool grey = storage->GetBool(key, false);
  bool r = m[0] > 0, g = m[5] > 0, b = m[10] > 0;
  bool changed = false;
  if (grey) {
    const ImVec4 frame = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg), text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(frame.x * 0.5f, frame.y * 0.5f, frame.z * 0.5f, frame.w));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(text.x * 0.5f, text.y * 0.5f, text.z * 0.5f, text.w));
    ImGui::BeginDisabled();
  }
  changed |= ImGui::Checkbox("Red", &r);
  ImGui::SameLine();
  changed |= ImGui::Checkbox("Green", &g);
  ImGui::SameLine();
  changed |= ImGui::Checkbox("Blue", &b);
  if (grey) {
    ImGui::EndDisabled();
    ImGui::PopStyleColor(2);
  }
  if (changed) {
    memcpy(m, kIdentity, sizeof kIdentity);
    m[0] = r ? 1.0f : 0.0f, m[5] = g ? 1.0f : 0.0f, m[10] = b ? 1.0f : 0.0f;
  }
  ImGui::SameLine();
  if (ImGui::Checkbox("Grey", &grey)) {
    memcpy(m, kIdentity, sizeof kIdentity);
    storage->SetBool(key, grey);
    if (grey)
      for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) m[col * 4 + row] = 0.333f;
  }
}

void alpha_mode_selector() {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  static const char* const kLabels[5] = {"ImGui Background", "Black", "White", "Custom Color", "Checkers"};
  i32 mode = v->alpha_mode;
  ImGui::SetNextItemWidth(200);
  ImGui::Combo("Alpha Modes", &mode, kLabels, 5);
  set_alpha_mode(mode);
  if (mode == 3) {
    f32 c[4];
    memcpy(c, v->custom_background, sizeof c);
    if (ImGui::ColorEdit4("Background Color", c)) set_background_color(c);
  }
}

void grid_editor() {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  bool on = !(v->flags & kNoGrid);
  if (ImGui::Checkbox("Grid", &on)) v->flags = on ? (v->flags & ~kNoGrid) : (v->flags | kNoGrid);
  if (on) {
    ImGui::SameLine();
    ImGui::ColorEdit3("Grid Color", v->options.grid_color, ImGuiColorEditFlags_NoInputs);
  }
}

void color_matrix_editor() {
  View* v = current_view();
  if (!v) return;  // outside a view: nothing to set
  const ImGuiTableFlags flags = ImGuiTableFlags_BordersOuter | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
  auto column = [&](const char* id, const char* const* rows, int n) {
    if (!ImGui::BeginTable(id, 1, flags)) return;
    for (int i = 0; i < n; ++i) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(rows[i]);
    }
    ImGui::EndTable();
  };
  static const char* const kOut[4] = {"R'", "G'", "B'", "A'"};
  static const char* const kIn[5] = {"R", "G", "B", "A", "1"};
  column("FinalColorVector", kOut, 4);
  ImGui::SameLine();
  ImGui::TextUnformatted("=");
  ImGui::SameLine();
  ImGui::BeginGroup();
  for (int row = 0; row < 4; ++row) {
    ImGui::PushID(row);
    for (int col = 0; col < 4; ++col) {
      ImGui::PushID(col);
      ImGui::SetNextItemWidth(50);
      ImGui::DragFloat("##f", &v->options.color_matrix[col * 4 + row], 0.02f, 0, 0, "%.3f");
      ImGui::SameLine();
      ImGui::PopID();
    }
    ImGui::SetNextItemWidth(50);
    ImGui::DragFloat("##offset", &v->options.color_offset[row], 0.02f, 0, 0, "%.3f");
    ImGui::PopID();
  }
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::TextUnformatted("*");
  ImGui::SameLine();
  column("ColorVector", kIn, 5);
}

}  // namespace vorn::imgui::texel_view
