// The image inspector: viewability, previews and their cache, inspector windows, the texel
// view's hooks, and the read-back of a texel rectangle through the read bases into a float
// target.

#include "core/runtime/imgui/vorn.imgui.inspect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <imgui_internal.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.imgui.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::imgui::inspect {

namespace {

using render::Image;
using render::ImageType;
using render::Material;
using render::PixelFormat;

// Material inputs: the fields of the bases' blocks.
constexpr ID32 kInImage = core::id32("image");
constexpr ID32 kInLayer = core::id32("layer");
constexpr ID32 kInFlipV = core::id32("flip_v");
constexpr ID32 kInColorTransform = core::id32("color_transform");
constexpr ID32 kInColorOffset = core::id32("color_offset");
constexpr ID32 kInBackground = core::id32("background");
constexpr ID32 kInGridColor = core::id32("grid_color");
constexpr ID32 kInGridWidth = core::id32("grid_width");
constexpr ID32 kInTextureSize = core::id32("texture_size");
constexpr ID32 kInPremultiply = core::id32("premultiply");
constexpr ID32 kInDisableAlpha = core::id32("disable_alpha");
constexpr ID32 kInCheckers = core::id32("checkers");
constexpr ID32 kInCheckerSize = core::id32("checker_size");
constexpr ID32 kInRegion = core::id32("region");
constexpr const char* kInputNames[] = {"image",      "layer",         "flip_v",      "color_transform", "color_offset",
                                       "background", "grid_color",    "grid_width",  "texture_size",    "premultiply",
                                       "disable_alpha", "checkers",   "checker_size", "region"};

constexpr f32 kIdentity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Depth into grey: red into red, green and blue; alpha 1 from the offset.
constexpr f32 kDepthGrey[16] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr f32 kDepthOffset[4] = {0, 0, 0, 1};
constexpr f32 kZero4[4] = {0, 0, 0, 0};
const ImVec4 kDim(0.6f, 0.6f, 0.6f, 1.0f);

struct Retired {
  Material material;
  i32 frame;
};

struct ReadResources {
  bool ready = false;
  render::VertexBuffer vertex_buffer = 0;
  render::Vertices bundle = 0;
  Material material[2] = {0, 0};  // plain, array
  render::Geometry geometry[2] = {0, 0};
  render::RenderSet set[2] = {0, 0};
  Image target = 0;
  render::RenderPath path = 0;
  i32 width = 0, height = 0;
};

struct Panel {
  bool started = false;
  std::vector<InspectWindow> windows;
  std::vector<PreviewEntry> previews;
  std::vector<Retired> retired;  // materials drawn this frame, destroyed in a later one
  texel_view::Context* context = nullptr;
  ReadResources read;
  u64 read_backs = 0;
  u64 direct_reads = 0;
};
Panel g_panel;

bool is_depth(u32 format) {
  return format == (u32)PixelFormat::depth16Unorm || format == (u32)PixelFormat::depth32Float;
}

bool targets_bottom_up() {
  return settings::initialized() && settings::get_bool(render::backend::kTargetsBottomUpSetting, false);
}

void set_f(Material m, ID32 name, const f32* values, i32 count) {
  render::material::set_input(m, name, values, count * (i32)sizeof(f32), false);
}

void set_1(Material m, ID32 name, f32 value) { set_f(m, name, &value, 1); }

// A material of the basis for the image's type (the array basis for 2D arrays).
Material make_material(ImageType type, bool read) {
  Material m = 0;
  const bool array = type == ImageType::image2DArray;
  render::material::create(m, read ? (array ? kReadArrayBasis : kReadBasis) : (array ? kInspectArrayBasis : kInspectBasis), 0);
  return m;
}

// Destroyed once the frame that may still draw it has been turned into render work.
void retire(Material m) {
  if (m) g_panel.retired.push_back({m, ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : -1});
}

void flush_retired(bool all) {
  const i32 now = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
  std::vector<Retired>& list = g_panel.retired;
  u64 kept = 0;
  for (const Retired& r : list) {
    if (all || r.frame < now)
      render::material::destroy(r.material);
    else
      list[kept++] = r;
  }
  list.resize(kept);
}

InspectWindow* window_of_texture(ImTextureID texture) {
  for (InspectWindow& w : g_panel.windows)
    if (texture_value(material_texture_id(w.material)) == texture_value(texture)) return &w;
  return nullptr;
}

i32 layers_of(const render::ImageDesc& d) { return d.layers > 0 ? (i32)d.layers : 1; }

void release_read_resources() {
  ReadResources& r = g_panel.read;
  for (int i = 0; i < 2; ++i) {
    if (r.set[i]) render::destroy_set(r.set[i]);
    if (r.geometry[i]) render::geometry::destroy(r.geometry[i]);
    if (r.material[i]) render::material::destroy(r.material[i]);
    r.set[i] = 0, r.geometry[i] = 0, r.material[i] = 0;
  }
  if (r.bundle) render::vertices_destroy(r.bundle);
  r.bundle = 0;
  if (r.target || r.path) {
    if (r.path) render::destroy_path(r.path);
    if (r.target) render::image::destroy(r.target);
  }
  r.target = 0, r.path = 0, r.width = r.height = 0;
  render::Renderer* renderer = render::current();
  if (r.vertex_buffer && renderer && renderer->device) renderer->device->destroy_vertex_buffer(r.vertex_buffer);
  r.vertex_buffer = 0;
  r.ready = false;
}

bool ensure_read_resources() {
  ReadResources& r = g_panel.read;
  if (r.ready) return true;
  render::Renderer* renderer = render::current();
  if (!renderer || !renderer->device) return false;
  const u8 zeros[60] = {};
  renderer->device->create_vertex_buffer(&r.vertex_buffer, zeros, (i32)sizeof zeros);
  r.bundle = render::vertices_create(core::id32("vorn.imgui"));
  if (r.bundle) render::vertices_set_buffer(r.bundle, 0, r.vertex_buffer, false, render::BufferKind::vertex);
  r.material[0] = make_material(ImageType::image2D, true);
  r.material[1] = make_material(ImageType::image2DArray, true);
  bool ok = r.vertex_buffer && r.bundle && r.material[0] && r.material[1];
  for (int i = 0; ok && i < 2; ++i) {
    r.geometry[i] = render::geometry::create_on(render::PrimitiveType::triangles, r.material[i], 3, r.bundle);
    render::create_set(r.set[i]);
    ok = r.geometry[i] && r.set[i];
    if (ok) render::set_add(r.set[i], r.geometry[i]);
  }
  if (!ok) {
    release_read_resources();
    return false;
  }
  r.ready = true;
  return true;
}

void release_read_target() {
  ReadResources& r = g_panel.read;
  if (r.path) render::destroy_path(r.path);
  if (r.target) render::image::destroy(r.target);
  r.path = 0, r.target = 0, r.width = r.height = 0;
}

// Grows the target by doubling from 64 to hold width x height; it never shrinks.
bool ensure_read_target(i32 width, i32 height) {
  ReadResources& r = g_panel.read;
  i32 w = r.target ? r.width : 64, h = r.target ? r.height : 64;
  while (w < width) w *= 2;
  while (h < height) h *= 2;
  if (r.target && w == r.width && h == r.height) return true;
  release_read_target();
  render::ImageDesc d;
  d.id = strings::initialized() ? strings::add("imgui.inspect.read") : core::id32("imgui.inspect.read");
  d.type = (u32)ImageType::image2D;
  d.format = (u32)PixelFormat::rgba32Float;
  d.width = (u32)w;
  d.height = (u32)h;
  d.depth = 1;
  d.levels = 1;
  d.layers = 1;
  d.usage = 5;
  render::image::create(r.target, d);
  if (!r.target) return false;
  r.width = w, r.height = h;
  r.path = render::create_path();
  render::RenderLayerDesc layer{};
  layer.label = strings::initialized() ? strings::add("imgui.inspect.read") : core::id32("imgui.inspect.read");
  layer.sort = (u32)render::SortType::none;
  layer.dest.region[2] = layer.dest.region[3] = 1;
  layer.dest.color[0].target = r.target;
  layer.dest.color[0].load_action = (u32)render::LoadAction::clear;
  layer.dest.color[0].store_action = (u32)render::StoreAction::store;
  render::path_add_render_layer(r.path, core::id32("default"), layer, nullptr, nullptr);
  return true;
}

void dim_text(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, kDim);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void draw_window(InspectWindow& w) {
  const bool valid = render::image::valid(w.image);
  const render::ImageDesc d = valid ? render::image::get_desc(w.image) : render::ImageDesc{};
  char title[192];
  window_title(w, title, sizeof title);
  ImGui::SetNextWindowSize(ImVec2(640, 600), ImGuiCond_FirstUseEver);
  if (ImGui::Begin(title, &w.open, 0)) {
    if (!valid) {
      dim_text("the image was destroyed");
    } else {
      char line[256];
      snprintf(line, sizeof line, "%ux%u    %s    %s    %u mip%s    %u layer%s", d.width, d.height,
               render::image_type_name(d.type), render::pixel_format_name(d.format), d.levels, d.levels == 1 ? "" : "s",
               (u32)layers_of(d), layers_of(d) == 1 ? "" : "s");
      dim_text(line);
      const char* refused = why_not_viewable(w.image);
      if (refused) {
        dim_text(refused);
      } else {
        ImGui::SameLine();
        ImGui::SmallButton("view");
        if (ImGui::IsItemHovered() && !ImGui::IsPopupOpen("##inspect.view")) ImGui::OpenPopup("##inspect.view");
        const i32 layers = layers_of(d);
        if (d.type == (u32)ImageType::image2DArray && layers >= 2) ImGui::SliderInt("layer", &w.layer, 0, layers - 1, "%d");
        if (w.layer < 0) w.layer = 0;
        if (w.layer > layers - 1) w.layer = layers - 1;
        set_source(w.material, w.image, w.layer, d);
        texel_view::set_context(g_panel.context);
        if (texel_view::begin("##inspector", material_texture_id(w.material), ImVec2((f32)d.width, (f32)d.height),
                              texel_view::kFillWidth)) {
          if (w.first) {
            w.first = false;
            texel_view::set_alpha_mode(4);
            if (is_depth(d.format)) texel_view::set_color_matrix(kDepthGrey, kDepthOffset);
          }
          texel_view::TexelLabels labels;
          texel_view::label_preset(labels, 3);
          texel_view::draw_annotations(labels, 0);
        }
        texel_view::end();
        if (ImGui::BeginPopup("##inspect.view")) {
          texel_view::channel_selector();
          texel_view::alpha_mode_selector();
          ImGui::SetNextItemWidth(120);
          ImGui::SliderFloat("checkers", &w.checker_size, 2, 64, "%.0f px");
          texel_view::grid_editor();
          texel_view::color_matrix_editor();
          ImGui::EndPopup();
        }
      }
    }
  }
  ImGui::End();
}

}  // namespace

const char* format_refusal(ImageType type, PixelFormat format) {
  if (type != ImageType::image2D && type != ImageType::image2DArray) return "only 2d and 2d array images can be viewed";
  if (format == PixelFormat::stencil8 || format == PixelFormat::depth24Unorm_stencil8 ||
      format == PixelFormat::depth32Float_stencil8)
    return "stencil formats need a single aspect view to be sampled";
  const char* name = render::pixel_format_name((u32)format);
  if (name && (strstr(name, "Uint") || strstr(name, "Sint"))) return "integer formats can't be sampled as float";
  return nullptr;
}

const char* why_not_viewable(Image image) {
  if (!render::image::valid(image)) return "the image is not valid";
  const render::ImageDesc d = render::image::get_desc(image);
  return format_refusal((ImageType)d.type, (PixelFormat)d.format);
}

void set_source(Material m, Image image, i32 layer, const render::ImageDesc& d) {
  render::material::set_input_image(m, kInImage, image);
  set_1(m, kInFlipV, (d.usage & 4) && targets_bottom_up() ? 1.0f : 0.0f);
  set_1(m, kInLayer, (f32)layer);
}

void open(Image image) {
  if (why_not_viewable(image)) return;
  for (InspectWindow& w : g_panel.windows)
    if (w.image == image) {
      w.open = true;
      return;
    }
  const render::ImageDesc d = render::image::get_desc(image);
  InspectWindow w;
  w.image = image;
  w.material = make_material((ImageType)d.type, false);
  if (!w.material) return;
  g_panel.windows.push_back(w);
}

PreviewEntry* preview_material(Image image, i32 layer, ImageType type) {
  std::vector<PreviewEntry>& cache = g_panel.previews;
  PreviewEntry* entry = nullptr;
  for (PreviewEntry& e : cache)
    if (e.image == image && e.layer == layer) entry = &e;
  if (!entry) {
    const Material m = make_material(type, false);
    if (!m) return nullptr;
    if ((i32)cache.size() >= kPreviewCacheSize) {
      u64 oldest = 0;
      for (u64 i = 1; i < cache.size(); ++i)
        if (cache[i].last_used < cache[oldest].last_used) oldest = i;
      retire(cache[oldest].material);
      cache.erase(cache.begin() + (i64)oldest);
    }
    cache.push_back({image, layer, m, 0});
    entry = &cache.back();
  }
  entry->last_used = ImGui::GetFrameCount();
  return entry;
}

void preview(Image image, f32 size, i32 layer) {
  const char* why = why_not_viewable(image);
  if (why) {
    dim_text(why);
    return;
  }
  const render::ImageDesc d = render::image::get_desc(image);
  const i32 layers = layers_of(d);
  if (layer < 0) layer = 0;
  if (layer > layers - 1) layer = layers - 1;
  PreviewEntry* e = preview_material(image, layer, (ImageType)d.type);
  if (!e) {
    dim_text("the inspect bases are not loaded");
    return;
  }
  const Material m = e->material;
  const bool depth = is_depth(d.format);
  set_f(m, kInColorTransform, depth ? kDepthGrey : kIdentity4, 16);
  set_f(m, kInColorOffset, depth ? kDepthOffset : kZero4, 4);
  set_f(m, kInBackground, kZero4, 4);
  set_f(m, kInGridColor, kZero4, 4);
  set_f(m, kInGridWidth, kZero4, 2);
  const f32 tex[2] = {(f32)d.width, (f32)d.height};
  set_f(m, kInTextureSize, tex, 2);
  set_1(m, kInPremultiply, 1);
  set_1(m, kInDisableAlpha, 1);
  set_1(m, kInCheckers, 1);
  set_1(m, kInCheckerSize, 8);
  set_source(m, image, layer, d);
  const f32 a = d.height > 0 ? (f32)d.width / (f32)d.height : 1.0f;
  const ImVec2 shown = a >= 1 ? ImVec2(size, size / a) : ImVec2(a * size, size);
  ImGui::Image(material_texture_id(m), shown, ImVec2(0, 0), ImVec2(1, 1));
}

void init() {
  if (g_panel.started) return;
  if (strings::initialized())
    for (const char* name : kInputNames) strings::add(name);
  ImGuiContext* imgui = ImGui::GetCurrentContext();
  texel_view::Context* previous = texel_view::context();
  g_panel.context = texel_view::create_context();
  g_panel.context->fill = fill_texel_buffer;
  g_panel.context->apply = apply_view_options;
  texel_view::set_context(previous);
  ImGui::SetCurrentContext(imgui);
  g_panel.started = true;
}

bool started() { return g_panel.started; }

void draw_windows() {
  if (!g_panel.started) return;
  flush_retired(false);
  for (u64 i = 0; i < g_panel.windows.size(); ++i)
    if (g_panel.windows[i].open) draw_window(g_panel.windows[i]);
  u64 kept = 0;
  for (const InspectWindow& w : g_panel.windows) {
    if (w.open)
      g_panel.windows[kept++] = w;
    else
      retire(w.material);
  }
  g_panel.windows.resize(kept);
}

void shutdown() {
  if (!g_panel.started) return;
  for (const InspectWindow& w : g_panel.windows) render::material::destroy(w.material);
  for (const PreviewEntry& e : g_panel.previews) render::material::destroy(e.material);
  g_panel.windows.clear();
  g_panel.previews.clear();
  flush_retired(true);
  release_read_resources();
  if (texel_view::context() == g_panel.context) texel_view::set_context(nullptr);
  texel_view::Context* previous = texel_view::context();
  texel_view::destroy_context(g_panel.context);
  texel_view::set_context(previous);
  g_panel.context = nullptr;
  g_panel.started = false;
}

const char* region_refusal(const render::ImageDesc& d, i32 layer, i32 x, i32 y, i32 width, i32 height) {
  if (width <= 0 || height <= 0) return "the region is empty";
  if ((i64)width * (i64)height > kReadLimit) return "the region holds more than 262144 texels";
  if (x < 0 || y < 0 || (i64)x + width > (i64)d.width || (i64)y + height > (i64)d.height)
    return "the region leaves the image";
  if (layer < 0 || layer >= layers_of(d)) return "the layer is not in the image";
  return nullptr;
}

namespace {

// Reads rows [y, y + height) from the top of one layer of an image stored top-down, or
// bottom-up when `bottom_up`, through the device's region read-back; false when it has none.
bool read_region_as_stored(render::backend::Device* device, Image image, i32 layer, i32 image_height, bool bottom_up,
                           i32 x, i32 y, i32 width, i32 height, f32* out) {
  const i64 pitch = (i64)width * 16;
  const i32 from = bottom_up ? image_height - y - height : y;
  return device->image_get_region(image, layer, x, from, width, height, bottom_up, out, pitch * height);
}

// The renderer's device when the region of the image may be read, else null: the refusals,
// made before any work. `d` gets the image's description.
render::backend::Device* read_device(Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, const f32* out,
                                     render::ImageDesc* d) {
  if (!out || width <= 0 || height <= 0) return nullptr;
  if (why_not_viewable(image)) return nullptr;
  *d = render::image::get_desc(image);
  if (region_refusal(*d, layer, x, y, width, height)) return nullptr;
  render::Renderer* renderer = render::current();
  return renderer ? renderer->device : nullptr;
}

// The region drawn through the read basis into the read target's top-left corner, read back.
bool draw_region(render::backend::Device* device, Image image, const render::ImageDesc& d, i32 layer, i32 x, i32 y,
                 i32 width, i32 height, f32* out) {
  if (!ensure_read_resources()) return false;
  ReadResources& r = g_panel.read;
  const int which = d.type == (u32)ImageType::image2DArray ? 1 : 0;
  const Material m = r.material[which];
  set_f(m, kInColorTransform, kIdentity4, 16);
  set_f(m, kInColorOffset, kZero4, 4);
  set_source(m, image, layer, d);
  const f32 region[4] = {(f32)x / (f32)d.width, (f32)y / (f32)d.height, (f32)(x + width) / (f32)d.width,
                         (f32)(y + height) / (f32)d.height};
  set_f(m, kInRegion, region, 4);
  const f32 texels[2] = {(f32)d.width, (f32)d.height};
  set_f(m, kInTextureSize, texels, 2);
  if (!ensure_read_target(width, height)) return false;

  render::RenderViewData view = render::default_render_view();
  view.region[0] = view.region[1] = 0;
  view.region[2] = (f32)width / (f32)r.width;
  view.region[3] = (f32)height / (f32)r.height;
  g_panel.read_backs += 1;
  render::submit_now_with(r.set[which], r.path, &view, 1);
  // The drawn rectangle is the target's top-left corner: read just it where the device can.
  const bool bottom_up = targets_bottom_up();
  if (read_region_as_stored(device, r.target, 0, r.height, bottom_up, 0, 0, width, height, out)) return true;
  i32 size = 0;
  char* bytes = device->image_get_bytes(r.target, &size, 0);
  if (!bytes) return false;
  const i64 pitch = (i64)r.width * 16;
  const bool ok = size >= 0 && (i64)size >= pitch * r.height;
  if (ok) {
    for (i32 row = 0; row < height; ++row) {
      const i64 from = bottom_up ? (i64)(r.height - 1 - row) : (i64)row;
      memcpy(out + (i64)row * width * 4, bytes + from * pitch, (size_t)width * 16);
    }
  }
  free(bytes);
  return ok;
}

}  // namespace

bool read_pixels_drawn(Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, f32* out) {
  render::ImageDesc d;
  render::backend::Device* device = read_device(image, layer, x, y, width, height, out, &d);
  return device && draw_region(device, image, d, layer, x, y, width, height, out);
}

bool read_pixels(Image image, i32 layer, i32 x, i32 y, i32 width, i32 height, f32* out) {
  render::ImageDesc d;
  render::backend::Device* device = read_device(image, layer, x, y, width, height, out, &d);
  if (!device) return false;
  // Float RGBA texels are what the read basis would write: copy them as stored.
  if (d.format == (u32)PixelFormat::rgba32Float) {
    const bool bottom_up = (d.usage & 4) && targets_bottom_up();
    if (read_region_as_stored(device, image, layer, (i32)d.height, bottom_up, x, y, width, height, out)) {
      g_panel.read_backs += 1;
      g_panel.direct_reads += 1;
      return true;
    }
  }
  return draw_region(device, image, d, layer, x, y, width, height, out);
}

u64 read_back_count() { return g_panel.read_backs; }
u64 direct_read_count() { return g_panel.direct_reads; }

bool fill_texel_buffer(texel_view::View* view, ImTextureID texture, i32 x, i32 y, i32 width, i32 height,
                       texel_view::TexelBuffer* out) {
  InspectWindow* w = window_of_texture(texture);
  if (!w || width <= 0 || height <= 0 || (i64)width * (i64)height > kReadLimit) return false;
  f32* memory = (f32*)texel_view::reserve_buffer(view, (u64)width * (u64)height * 16);
  if (!memory || !read_pixels(w->image, w->layer, x, y, width, height, memory)) return false;
  *out = texel_view::TexelBuffer{};
  out->floats = memory;
  out->size = (u64)width * (u64)height * 16;
  out->stride = 4;
  out->pitch = width * 4;
  out->x = x, out->y = y, out->width = width, out->height = height;
  out->channels = 4;
  out->red = 0, out->green = 1, out->blue = 2, out->alpha = 3;
  return true;
}

void apply_view_options(texel_view::View* view) {
  if (!view) return;
  InspectWindow* w = window_of_texture(view->texture);
  if (!w || !render::material::valid(w->material)) return;
  const texel_view::ViewOptions& o = view->options_copy;
  const Material m = w->material;
  set_f(m, kInColorTransform, o.color_matrix, 16);
  set_f(m, kInColorOffset, o.color_offset, 4);
  set_f(m, kInBackground, o.background, 4);
  set_f(m, kInGridColor, o.grid_color, 4);
  set_f(m, kInGridWidth, o.grid_width, 2);
  set_1(m, kInPremultiply, o.premultiply);
  set_1(m, kInDisableAlpha, o.disable_alpha);
  set_1(m, kInCheckers, o.checkers);
  const f32 tex[2] = {view->texture_size.x, view->texture_size.y};
  set_f(m, kInTextureSize, tex, 2);
  set_1(m, kInCheckerSize, w->checker_size);
}

i32 window_count() { return (i32)g_panel.windows.size(); }
InspectWindow* window_at(i32 i) { return i >= 0 && i < window_count() ? &g_panel.windows[(u64)i] : nullptr; }
i32 preview_count() { return (i32)g_panel.previews.size(); }
const PreviewEntry* preview_at(i32 i) { return i >= 0 && i < preview_count() ? &g_panel.previews[(u64)i] : nullptr; }

void window_title(const InspectWindow& w, char* out, u64 size) {
  const char* name = "gone";
  if (render::image::valid(w.image)) {
    const render::ImageDesc d = render::image::get_desc(w.image);
    name = strings::initialized() ? strings::text_or(d.id, "?") : "?";
  }
  snprintf(out, size, "inspect `%s` #%u###imgui.inspect.%u", name, w.image, w.image);
}

}  // namespace vorn::imgui::inspect
