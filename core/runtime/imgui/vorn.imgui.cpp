// The ImGui bridge: instances, input, the font atlas as an engine image, draw data as pooled
// geometry in a render set, the system cursor, and the text-run and icon-label widgets.

#include "core/runtime/imgui/vorn.imgui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/imgui/vorn.imgui.plot.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::imgui {

namespace {

namespace bind = runtime::game::bind;

constexpr u32 kVertexBytes = 20;
static_assert(sizeof(ImDrawVert) == kVertexBytes, "ImGui's vertex is the 20-byte vorn.imgui vertex");
constexpr i32 kCursorPriority = 200;
const ID32 kImageInput = core::id32("image");

u32 g_instances = 0;

ID32 intern(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, (u32)strlen(text));
}

Instance* of_io(const ImGuiIO& io) { return (Instance*)io.BackendPlatformUserData; }

const char* get_clipboard(void* user) {
  Instance* in = (Instance*)user;
  free(in->clipboard);
  char* system = bind::clipboard_get();
  in->clipboard = copy_valid_utf8(system, kClipboardCap);
  free(system);
  return in->clipboard;
}

void set_clipboard(void*, const char* text) { bind::clipboard_set(text ? text : ""); }

// 1.86 reports the text cursor's screen position while a text field is active.
void set_ime_position(int x, int y) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  Instance* in = g ? of_io(g->IO) : nullptr;
  if (!in) return;
  const i32 height = (i32)ImGui::GetTextLineHeight();
  bind::text_input_area((i32)(in->frame.offset[0] + (f32)x), (i32)(in->frame.offset[1] + (f32)y), 1, height);
}

// Text input follows what ImGui wants, started and stopped only by this instance.
void sync_text_input(Instance* in, const ImGuiIO& io) {
  if (io.WantTextInput && !in->text_input) {
    bind::text_input_start(0);
    in->text_input = true;
  } else if (!io.WantTextInput && in->text_input) {
    bind::text_input_stop();
    in->text_input = false;
  }
}

i32 system_cursor(ImGuiMouseCursor cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_TextInput: return 4;
    case ImGuiMouseCursor_ResizeAll: return 8;
    case ImGuiMouseCursor_ResizeNS: return 12;
    case ImGuiMouseCursor_ResizeEW: return 11;
    case ImGuiMouseCursor_ResizeNESW: return 10;
    case ImGuiMouseCursor_ResizeNWSE: return 9;
    case ImGuiMouseCursor_Hand: return 2;
    case ImGuiMouseCursor_NotAllowed: return 3;
    default: return 1;
  }
}

void destroy_atlas_image(Instance* in) {
  if (!in->atlas_image) return;
  trim_pool(in);
  const u32 m = vn::hash::get(in->materials, (u64)in->atlas_image, 0u);
  if (m) {
    render::material::destroy(m);
    vn::hash::remove(in->materials, (u64)in->atlas_image);
  }
  render::image::destroy(in->atlas_image);
  in->atlas_image = 0;
  in->atlas_size[0] = in->atlas_size[1] = 0;
}

// 1.86 has no texture protocol: the atlas is baked whole (NewFrame needs it built) into one
// engine image, replaced in place while its size holds and made anew when it changes.
void sync_atlas(Instance* in) {
  ImFontAtlas* atlas = in->atlas;
  if (atlas->IsBuilt() && in->atlas_baked) return;
  in->atlas_baked = true;  // once per build, whether or not an image could be made
  unsigned char* pixels = nullptr;
  int w = 0, h = 0, bpp = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &w, &h, &bpp);
  if (!pixels || w <= 0 || h <= 0 || bpp != 4) {
    spdlog::error("vorn / imgui / the font atlas did not build ({} x {}, {} bytes a pixel)\n", w, h, bpp);
    return;
  }
  const u64 bytes = (u64)w * (u64)h * 4;
  if (in->atlas_image && render::image::valid(in->atlas_image) && in->atlas_size[0] == w && in->atlas_size[1] == h) {
    render::image::replace(in->atlas_image, 0, 0, (u32)w, (u32)h, 0, 0, pixels, bytes);
  } else {
    destroy_atlas_image(in);
    render::Image image = 0;
    if (render::image::create_from_data(image, pixels, bytes, (u32)w, (u32)h, render::PixelFormat::rgba8Unorm,
                                        intern("imgui.texture"))) {
      in->atlas_image = image;
      in->atlas_size[0] = w;
      in->atlas_size[1] = h;
      material_for_texture(in, image);
    }
  }
  atlas->SetTexID(texture_id(in->atlas_image));
}

render::float4x4 multiply(const render::float4x4& a, const render::float4x4& b) {
  render::float4x4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      f32 s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k][r] * b.m[c][k];
      out.m[c][r] = s;
    }
  return out;
}

render::float4x4 translate(f32 x, f32 y, f32 z) {
  render::float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// Moves a cut back to the start of the UTF-8 character it falls in.
i32 char_start(const char* text, i32 length, i32 at) {
  if (at <= 0) return 0;
  if (at >= length) return length;
  while (at > 0 && ((u8)text[at] & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

// --- instances -------------------------------------------------------------------------------

Instance* create(ID32 basis) {
  vn::Allocator* a = vn::create_scoped("imgui", __FILE__, __LINE__);
  Instance* in = VN_NEW_TAG(a, "imgui instance", Instance);
  in->allocator = a;
  in->basis = basis;
  in->pool = vn::Array<render::Geometry>(a);
  in->materials = vn::Hash<u32>(a);
  in->vertices = vn::Array<u8>(a);
  in->indices = vn::Array<u32>(a);
  in->commands = vn::Array<DrawCommand>(a);
  in->input.changes = vn::Array<InputChange>(a);
  char owner[32];
  snprintf(owner, sizeof owner, "imgui.cursor.%u", g_instances++);
  in->cursor_owner = intern(owner);

  ImGuiContext* previous = ImGui::GetCurrentContext();
  in->atlas = IM_NEW(ImFontAtlas)();
  in->context = ImGui::CreateContext(in->atlas);
  ImGui::SetCurrentContext(in->context);
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = "vorn";
  io.BackendRendererName = "vorn";
  io.BackendPlatformUserData = in;
  io.BackendRendererUserData = in;
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  set_key_map(io);
  io.GetClipboardTextFn = get_clipboard;
  io.SetClipboardTextFn = set_clipboard;
  io.ClipboardUserData = in;
  io.ImeSetInputScreenPosFn = set_ime_position;
  ImGui::SetCurrentContext(previous);
  return in;
}

void destroy(Instance* in) {
  if (!in) return;
  hide(in);
  trim_pool(in);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(in->context);
  destroy_atlas_image(in);
  for (auto& e : in->materials) render::material::destroy(e.value);
  vn::hash::clear(in->materials);
  if (in->text_input) bind::text_input_stop();
  in->text_input = false;
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = io.BackendRendererName = nullptr;
  io.BackendPlatformUserData = io.BackendRendererUserData = nullptr;
  io.BackendFlags &= ~(ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset);
  io.ImeSetInputScreenPosFn = nullptr;
  forget_docks(in->context);
  plot::forget_context(in->context);
  ImGui::DestroyContext(in->context);
  IM_DELETE(in->atlas);
  ImGui::SetCurrentContext(previous == in->context ? nullptr : previous);
  if (in->streams_ready) draw::page_destroy(in->streams);
  free(in->clipboard);
  vn::Allocator* a = in->allocator;
  VN_DELETE(a, in);
  vn::destroy_scoped(a);
}

void make_current(Instance* in) {
  if (in) ImGui::SetCurrentContext(in->context);
}

// --- input and frames ----------------------------------------------------------------------

void process_event(Instance* in, const input::InputEvent& event) {
  if (!in) return;
  make_current(in);
  queue_event(in->input, event, in->frame.offset[0], in->frame.offset[1]);
}

void begin_frame(Instance* in, const FrameDesc& desc) {
  if (!in) return;
  make_current(in);
  // A frame left open is closed first: 1.86 stops the process on a second NewFrame.
  if (in->context->WithinFrameScope) ImGui::EndFrame();
  in->frame = desc;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(desc.display_size[0] > 0 ? desc.display_size[0] : 0.0f,
                          desc.display_size[1] > 0 ? desc.display_size[1] : 0.0f);
  io.DisplayFramebufferScale = ImVec2(desc.framebuffer_scale[0] > 0 ? desc.framebuffer_scale[0] : 1.0f,
                                      desc.framebuffer_scale[1] > 0 ? desc.framebuffer_scale[1] : 1.0f);
  io.DeltaTime = desc.delta > 0 ? desc.delta : 1.0f / 60.0f;
  sync_atlas(in);
  queue_apply(in->input, io);
  ImGui::NewFrame();
}

void end_frame(Instance* in, const RenderDesc& desc) {
  if (!in) return;
  make_current(in);
  ImGuiContext& g = *in->context;
  if (g.FrameCount == 0) return;  // never begun
  if (g.FrameCountRendered != g.FrameCount) ImGui::Render();
  update_cursor(in);
  sync_text_input(in, g.IO);
  const ImDrawData* data = ImGui::GetDrawData();

  if (desc.set != in->set) {
    set_shown_count(in, 0);
    in->set = desc.set;
  }
  const FrameDesc& f = in->frame;
  if (!data || !data->Valid || !(data->DisplaySize.x > 0) || !(data->DisplaySize.y > 0) || !(f.target_size[0] > 0) ||
      !(f.target_size[1] > 0) || data->TotalVtxCount <= 0 || !draw::initialized()) {
    set_shown_count(in, 0);
    return;
  }
  if (!in->streams_ready) {
    draw::page_init(in->streams, 1, kVertexBytes, true);
    in->streams_ready = true;
  }
  u64 vertex_count = 0, index_count = 0;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    vertex_count += (u64)data->CmdLists[l]->VtxBuffer.Size;
    index_count += (u64)data->CmdLists[l]->IdxBuffer.Size;
  }
  u64 index_base = 0;
  const i64 vertex_base = draw::page_reserve(in->streams, vertex_count, index_count, &index_base);
  if (vertex_base < 0) {
    set_shown_count(in, 0);
    return;
  }
  gather_draw_data(*data, (u64)vertex_base, in->vertices, in->indices, in->commands);

  const i32 n = (i32)in->commands.count;
  const f32 step = (desc.depth_far - desc.depth_near) / (f32)(n > 1 ? n : 1);
  const render::float4x4 base = multiply(desc.transform, translate(-data->DisplayPos.x, -data->DisplayPos.y, 0));
  i32 j = 0;
  for (const DrawCommand& c : in->commands) {
    const render::Material material = material_for_texture(in, c.texture);
    if (!material) continue;
    const render::Geometry geo = geometry_at(in, j, material);
    if (!geo) continue;
    draw::page_bind(in->streams, geo);
    if (render::geometry::get_material(geo) != material) render::geometry_set_material(geo, material, false);
    const glm::vec4 scissor((c.clip[0] + f.offset[0]) / f.target_size[0], (c.clip[1] + f.offset[1]) / f.target_size[1],
                            (c.clip[2] - c.clip[0]) / f.target_size[0], (c.clip[3] - c.clip[1]) / f.target_size[1]);
    render::geometry::set_scissor(geo, scissor);
    render::geometry::set_vert_start(geo, index_base + c.first_index);
    render::geometry::set_vert_count(geo, c.count);
    render::geometry::set_world(geo, multiply(base, translate(0, 0, desc.depth_near + (f32)j * step)));
    ++j;
  }
  draw::page_write(in->streams, 0, (u64)vertex_base, in->vertices.items, vertex_count);
  draw::page_write_indices(in->streams, index_base, in->indices.items, index_count);
  set_shown_count(in, j);
}

void gather_draw_data(const ImDrawData& data, u64 vertex_base, vn::Array<u8>& vertices, vn::Array<u32>& indices,
                      vn::Array<DrawCommand>& commands) {
  u64 vertex_count = 0, index_count = 0;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    vertex_count += (u64)data.CmdLists[l]->VtxBuffer.Size;
    index_count += (u64)data.CmdLists[l]->IdxBuffer.Size;
  }
  vn::array::resize(vertices, vertex_count * kVertexBytes);
  vn::array::resize(indices, index_count);
  if (index_count) memset(indices.items, 0, index_count * sizeof(u32));
  vn::array::clear(commands);
  const f32 width = data.DisplaySize.x, height = data.DisplaySize.y;
  u64 list_vertex = 0, list_index = 0;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList* list = data.CmdLists[l];
    const u64 list_vertices = (u64)list->VtxBuffer.Size, list_indices = (u64)list->IdxBuffer.Size;
    if (list_vertices) memcpy(vertices.items + list_vertex * kVertexBytes, list->VtxBuffer.Data, list_vertices * kVertexBytes);
    for (int ci = 0; ci < list->CmdBuffer.Size; ++ci) {
      const ImDrawCmd& cmd = list->CmdBuffer[ci];
      if (cmd.UserCallback) {
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      if (cmd.ElemCount == 0) continue;
      if ((u64)cmd.IdxOffset + cmd.ElemCount > list_indices) {
        spdlog::error("vorn / imgui / draw list {} command {}: indices {} to {} leave its {} indices, skipped\n", l, ci,
                      cmd.IdxOffset, (u64)cmd.IdxOffset + cmd.ElemCount, list_indices);
        continue;
      }
      bool inside = true;
      u32* out = indices.items + list_index + cmd.IdxOffset;
      for (u32 k = 0; k < cmd.ElemCount; ++k) {
        const u64 v = (u64)cmd.VtxOffset + list->IdxBuffer.Data[cmd.IdxOffset + k];
        if (v >= list_vertices) {
          inside = false;
          break;
        }
        out[k] = (u32)(vertex_base + list_vertex + v);
      }
      if (!inside) {
        memset(out, 0, cmd.ElemCount * sizeof(u32));
        spdlog::error("vorn / imgui / draw list {} command {}: an index leaves its {} vertices, skipped\n", l, ci,
                      list_vertices);
        continue;
      }
      DrawCommand c;
      c.clip[0] = std::max(cmd.ClipRect.x - data.DisplayPos.x, 0.0f);
      c.clip[1] = std::max(cmd.ClipRect.y - data.DisplayPos.y, 0.0f);
      c.clip[2] = std::min(cmd.ClipRect.z - data.DisplayPos.x, width);
      c.clip[3] = std::min(cmd.ClipRect.w - data.DisplayPos.y, height);
      if (!(c.clip[2] > c.clip[0]) || !(c.clip[3] > c.clip[1])) continue;
      c.first_index = (u32)(list_index + cmd.IdxOffset);
      c.count = cmd.ElemCount;
      c.texture = texture_value(cmd.TextureId);
      vn::array::push(commands, c);
    }
    list_vertex += list_vertices;
    list_index += list_indices;
  }
}

void hide(Instance* in) {
  if (!in) return;
  set_shown_count(in, 0);
  release_all(in->input, in->context->IO);
  release_cursor(in);
}

// --- geometry pool -------------------------------------------------------------------------

render::Geometry geometry_at(Instance* in, i32 j, render::Material material) {
  if (j < (i32)in->pool.count) return in->pool[j];
  const draw::PageSlot& slot = in->streams.slots[in->streams.slot];
  const render::Geometry g =
      render::geometry::create_indexed(render::PrimitiveType::triangles, material, 0, 2, slot.index_buffer);
  if (!g) return 0;
  render::geometry::set_flags(g, 1);
  vn::array::push(in->pool, g);
  return g;
}

void set_shown_count(Instance* in, i32 n) {
  if (n < 0) n = 0;
  if (n > (i32)in->pool.count) n = (i32)in->pool.count;
  for (i32 i = n; i < in->shown; ++i) render::set_remove(in->set, in->pool[i]);
  for (i32 i = in->shown; i < n; ++i) render::set_add(in->set, in->pool[i]);
  in->shown = n;
}

void trim_pool(Instance* in) {
  for (u64 i = (u64)in->shown; i < in->pool.count; ++i) render::geometry::destroy(in->pool[i]);
  in->pool.count = (u64)in->shown;
}

render::Material material_for_texture(Instance* in, u64 id) {
  if (id & kMaterialTextureBit) return (render::Material)(id & 0xFFFFFFFFu);
  const render::Image image = (render::Image)(id & 0xFFFFFFFFu);
  if (!image) return 0;
  const u32 known = vn::hash::get(in->materials, (u64)image, 0u);
  if (known) return known;
  if (!render::current()) return 0;
  render::Material m = 0;
  render::material::create(m, in->basis, 0);
  if (!m) return 0;
  render::material::set_input_image(m, kImageInput, image);
  vn::hash::set(in->materials, (u64)image, (u32)m);
  return m;
}

// --- cursor ----------------------------------------------------------------------------------

void update_cursor(Instance* in) {
  const ImGuiIO& io = in->context->IO;
  if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) return;
  if (io.MouseDrawCursor) {
    if (in->cursor != kCursorHidden) {
      bind::set_mouse_visible(false);
      in->cursor_hidden = true;
      in->cursor = kCursorHidden;
    }
    return;
  }
  const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
  if (cursor == in->cursor) return;
  in->cursor = cursor;
  if (cursor == ImGuiMouseCursor_None) {
    bind::set_mouse_visible(false);
    in->cursor_hidden = true;
    return;
  }
  runtime::push_mouse_system_cursor(system_cursor(cursor), (i32)in->cursor_owner, kCursorPriority);
  if (in->cursor_hidden) {
    bind::set_mouse_visible(true);
    in->cursor_hidden = false;
  }
}

void release_cursor(Instance* in) {
  if (in->cursor == kCursorNoneApplied) return;
  if (in->cursor_hidden) bind::set_mouse_visible(true);
  in->cursor_hidden = false;
  runtime::pop_mouse_system_cursor((i32)in->cursor_owner);
  in->cursor = kCursorNoneApplied;
}

// --- widgets ---------------------------------------------------------------------------------

void text_run_pieces(const char* text, i32 length, const TextRun* runs, i32 run_count, vn::Array<TextPiece>& out) {
  vn::array::clear(out);
  const i32 n = text && length > 0 ? length : 0;
  i32 index = 0;
  for (i32 r = 0; runs && r < run_count; ++r) {
    const i64 start = runs[r].start, end = start + (i64)runs[r].length;
    const i32 begin = char_start(text, n, (i32)std::max<i64>(index, std::clamp<i64>(start, 0, n)));
    const i32 stop = char_start(text, n, (i32)std::clamp<i64>(end, 0, n));
    if (stop <= begin) continue;
    if (begin > index) vn::array::push(out, TextPiece{index, begin, -1});
    vn::array::push(out, TextPiece{begin, stop, r});
    index = stop;
  }
  if (index < n) vn::array::push(out, TextPiece{index, n, -1});
}

f32 draw_text_runs(ImVec2 position, const char* text, i32 length, const TextRun* runs, i32 run_count) {
  vn::Array<TextPiece> pieces(vn::default_allocator());
  text_run_pieces(text, length, runs, run_count, pieces);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImU32 plain = ImGui::GetColorU32(ImGuiCol_Text);
  ImFont* font = ImGui::GetFont();
  const f32 size = ImGui::GetFontSize();
  f32 x = position.x;
  for (const TextPiece& p : pieces) {
    const f32* c = p.run >= 0 ? runs[p.run].color : nullptr;
    const ImU32 color = c ? ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3])) : plain;
    list->AddText(ImVec2(x, position.y), color, text + p.begin, text + p.end);
    // Unrounded advances: pieces sit where the whole line would put them.
    x += font->CalcTextSizeA(size, FLT_MAX, 0.0f, text + p.begin, text + p.end).x;
  }
  return x - position.x;
}

f32 text_runs(const char* text, i32 length, const TextRun* runs, i32 run_count) {
  const f32 width = draw_text_runs(ImGui::GetCursorScreenPos(), text, length, runs, run_count);
  ImGui::Dummy(ImVec2(width, ImGui::GetTextLineHeight()));
  return width;
}

const char* icon_text(const char* label) {
  if (!label) return "";
  static std::unordered_map<std::string, std::string>* const cache = new std::unordered_map<std::string, std::string>();
  auto it = cache->find(label);
  if (it != cache->end()) return it->second.c_str();
  vn::Array<char> expanded(vn::default_allocator());
  strings::icons_apply(label, -1, expanded);
  return cache->emplace(label, std::string(expanded.items ? expanded.items : "", expanded.count)).first->second.c_str();
}

}  // namespace vorn::imgui
