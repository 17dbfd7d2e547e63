// The OpenGL device's state, pass and compute commands: start and end of a command buffer,
// pass load (framebuffer, viewport, clears) and store (multisample resolves), render and compute
// states, depth-stencil state and references, cull, winding, blend colour, sampler states,
// compute spans and dispatches; and the table that installs every handler. The binding and draw
// commands are in vorn.render.backend.gl.draw.cpp.
//
// Clears: each colour target that asks for a clear is cleared alone with its own colour (a
// target that keeps its contents is never touched), and every clear runs with the write masks
// opened and put back afterwards, so a mask left by the last state cannot hold a clear back.

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>

#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::render::backend {

// Named namespace: the batched builds compile several sources as one.
namespace gl_commands_detail {

const gl::Functions& cmd_gl() { return gl::fn(); }

struct CmdZoneGL {
  explicit CmdZoneGL(const char* name) { profiler::push(name); }
  ~CmdZoneGL() { profiler::pop(); }
  CmdZoneGL(const CmdZoneGL&) = delete;
  CmdZoneGL& operator=(const CmdZoneGL&) = delete;
};

i32 cmd_nearest(double v) {
  if (!(v == v)) return 0;
  if (v > 2e9) return 2000000000;
  if (v < -2e9) return -2000000000;
  return (i32)std::lround(v);
}

void cmd_push_group(const char* text) {
  if (cmd_gl().PushDebugGroup) cmd_gl().PushDebugGroup(gl::kDebugSourceApplication, 0, (gl::GLsizei)strlen(text), text);
}

void cmd_pop_group() {
  if (cmd_gl().PopDebugGroup) cmd_gl().PopDebugGroup();
}

// Attribute locations a vertex format takes: four for a matrix, one for any other format.
i32 cmd_locations(const VertexFormat& format) { return (i32)vertex_attribute_location(format, kVertexAttributes); }

void cmd_color_mask(DeviceGL& d, u32 target, u8 mask) {
  const gl::Functions& f = cmd_gl();
  mask &= 15;
  if (d.per_target_blending)
    f.ColorMaski(target, (mask & 8) != 0, (mask & 4) != 0, (mask & 2) != 0, (mask & 1) != 0);
  else
    f.ColorMask((mask & 8) != 0, (mask & 4) != 0, (mask & 2) != 0, (mask & 1) != 0);
  if (d.per_target_blending) {
    d.write_masks.color[target] = mask;
  } else {
    for (u8& m : d.write_masks.color) m = mask;
  }
}

void cmd_stencil_masks(DeviceGL& d, u32 front, u32 back) {
  const gl::Functions& f = cmd_gl();
  f.StencilMaskSeparate(gl::kBack, back);
  f.StencilMaskSeparate(gl::kFront, front);
  d.write_masks.stencil_front = front;
  d.write_masks.stencil_back = back;
}

// Which ClearBuffer call a colour image takes: 0 float, 1 signed integer, 2 unsigned integer.
i32 cmd_clear_kind(DeviceGL& d, u32 image) {
  if (image <= 1 || !d.valid_image(image)) return 0;
  PixelFormatGL p = pixel_format_gl(d.images[image].desc.format);
  bool integer = p.format == 0x8D99 || p.format == 0x8D94 || p.format == 0x8228;  // RGBA/RED/RG_INTEGER
  if (!integer) return 0;
  bool is_signed = p.type == 0x1400 || p.type == 0x1402 || p.type == 0x1404;  // BYTE, SHORT, INT
  return is_signed ? 1 : 2;
}

// The clears of a pass: each colour target with a clear alone, then depth and stencil in one
// glClear; the masks the clears need are opened first and put back after. A depth clear without
// a stencil clear waits for the first draw that tests depth (gl_depth_clear_before_draw), or for
// the pass's end when its depth is kept: a pass whose draws all leave depth alone (overlays, 2D
// layers) never fills the buffer.
void cmd_pass_clears(DeviceGL& d, const RenderPassInfo& pass) {
  const gl::Functions& f = cmd_gl();
  bool color = false;
  for (const PassColor& c : pass.color) color = color || (c.load_action == (u32)LoadAction::clear && c.image != 0);
  bool depth = pass.depth.load_action == (u32)LoadAction::clear;
  bool stencil = pass.stencil.load_action == (u32)LoadAction::clear;
  d.depth_clear_pending = depth && !stencil;
  d.depth_clear_value = pass.depth.clear;
  if (d.depth_clear_pending) depth = false;
  if (!color && !depth && !stencil) return;
  WriteMasksGL kept = d.write_masks;
  if (color) {
    for (u32 i = 0; i < 4; ++i) {
      const PassColor& c = pass.color[i];
      if (c.load_action != (u32)LoadAction::clear || c.image == 0) continue;
      if (d.write_masks.color[i] != 15) cmd_color_mask(d, i, 15);
      switch (cmd_clear_kind(d, c.image)) {
        case 1: {
          gl::GLint v[4] = {(gl::GLint)c.clear[0], (gl::GLint)c.clear[1], (gl::GLint)c.clear[2], (gl::GLint)c.clear[3]};
          f.ClearBufferiv(gl::kColor, (gl::GLint)i, v);
          break;
        }
        case 2: {
          gl::GLuint v[4];
          for (i32 k = 0; k < 4; ++k) v[k] = c.clear[k] > 0 ? (gl::GLuint)c.clear[k] : 0u;
          f.ClearBufferuiv(gl::kColor, (gl::GLint)i, v);
          break;
        }
        default:
          f.ClearBufferfv(gl::kColor, (gl::GLint)i, c.clear);
      }
    }
  }
  gl::GLbitfield bits = 0;
  if (depth) {
    if (!d.write_masks.depth) f.DepthMask(gl::kTrue);
    f.ClearDepth(pass.depth.clear);
    bits |= gl::kDepthBufferBit;
  }
  if (stencil) {
    if (d.write_masks.stencil_front != 0xffffffffu || d.write_masks.stencil_back != 0xffffffffu)
      cmd_stencil_masks(d, 0xffffffffu, 0xffffffffu);
    f.ClearStencil((gl::GLint)pass.stencil.clear);
    bits |= gl::kStencilBufferBit;
  }
  if (bits) f.Clear(bits);
  // Put back what the state had asked for.
  for (u32 i = 0; i < 4; ++i)
    if (d.write_masks.color[i] != kept.color[i]) cmd_color_mask(d, i, kept.color[i]);
  if (depth && !kept.depth) f.DepthMask(0);
  if (d.write_masks.stencil_front != kept.stencil_front || d.write_masks.stencil_back != kept.stencil_back)
    cmd_stencil_masks(d, kept.stencil_front, kept.stencil_back);
}

// Resolves the multisampled colour targets of a pass into their resolve images.
void cmd_resolve(DeviceGL& d, const RenderPassInfo& pass) {
  const gl::Functions& f = cmd_gl();
  FramebufferInfo info;
  d.get_fbo_info(pass, &info, false);
  u32 framebuffer = vn::hash::get(d.fbos, info.key(), FramebufferGL{}).framebuffer;
  GLStateCache& cache = gl_cache();
  bool resolved = false;
  for (u32 i = 0; i < 4 && framebuffer != 0; ++i) {
    const PassColor& c = pass.color[i];
    if (c.store_action != (u32)StoreAction::resolve && c.store_action != (u32)StoreAction::resolve_and_keep) continue;
    if (c.resolve == 0 || c.image == 0) continue;
    if (!d.valid_image(c.image) || !d.valid_image(c.resolve)) continue;
    const ImageDesc& desc = d.images[c.image].desc;
    u32 texture = d.images[c.resolve].texture;
    if (texture == 0) continue;
    if (cache.resolve_framebuffer == 0) f.GenFramebuffers(1, &cache.resolve_framebuffer);
    f.BindFramebuffer(gl::kReadFramebuffer, framebuffer);
    f.ReadBuffer(gl::kColorAttachment0 + i);
    f.BindFramebuffer(gl::kDrawFramebuffer, cache.resolve_framebuffer);
    f.FramebufferTexture2D(gl::kDrawFramebuffer, gl::kColorAttachment0, gl::kTexture2D, texture, 0);
    f.DrawBuffer(gl::kColorAttachment0);
    f.BlitFramebuffer(0, 0, (gl::GLint)desc.width, (gl::GLint)desc.height, 0, 0, (gl::GLint)desc.width,
                      (gl::GLint)desc.height, gl::kColorBufferBit, gl::kNearest);
    f.FramebufferTexture2D(gl::kDrawFramebuffer, gl::kColorAttachment0, gl::kTexture2D, 0, 0);
    resolved = true;
  }
  if (resolved) {
    f.BindFramebuffer(gl::kFramebuffer, framebuffer);
    cache.bound_framebuffer = framebuffer;
  }
}

}  // namespace gl_commands_detail
using namespace gl_commands_detail;

// ---------------------------------------------------------------------------
// Enumerations

u32 gl_compare_function(u32 value, bool* ok) {
  if (ok) *ok = value < 8;
  return value < 8 ? gl::kNever + value : gl::kNever + 7;
}

u32 gl_stencil_operation(u32 value, bool* ok) {
  // KEEP, ZERO, REPLACE, INCR, DECR, INVERT, INCR_WRAP, DECR_WRAP
  static constexpr u32 kOps[8] = {0x1E00, 0, 0x1E01, 0x1E02, 0x1E03, 0x150A, 0x8507, 0x8508};
  if (ok) *ok = value < 8;
  return value < 8 ? kOps[value] : kOps[0];
}

u32 gl_blend_operation(u32 value, bool* ok) {
  // FUNC_ADD, FUNC_SUBTRACT, FUNC_REVERSE_SUBTRACT, MIN, MAX
  static constexpr u32 kOps[5] = {0x8006, 0x800A, 0x800B, 0x8007, 0x8008};
  if (ok) *ok = value < 5;
  return value < 5 ? kOps[value] : kOps[0];
}

u32 gl_blend_factor(u32 value, bool* ok) {
  static constexpr u32 kFactors[15] = {
      0,       1,       0x0300,  0x0301, 0x0302, 0x0303, 0x0306, 0x0307,  // ZERO .. ONE_MINUS_DST_COLOR
      0x0304,  0x0305,  0x0308,                                           // DST_ALPHA, ONE_MINUS_DST_ALPHA, SATURATE
      0x8001,  0x8002,  0x8003,  0x8004};                                 // CONSTANT_COLOR .. ONE_MINUS_CONSTANT_ALPHA
  if (ok) *ok = value < 15;
  return value < 15 ? kFactors[value] : 1;
}

u32 gl_primitive(u32 value, bool* ok) {
  // POINTS, LINES, LINE_STRIP, TRIANGLES, TRIANGLE_STRIP
  static constexpr u32 kModes[5] = {0x0000, 0x0001, 0x0003, 0x0004, 0x0005};
  if (ok) *ok = value < 5;
  return value < 5 ? kModes[value] : kModes[3];
}

// ---------------------------------------------------------------------------
// Handler table

void gl_install_command_handlers() {
  struct HandlerRowGL {
    CommandKind kind;
    CommandHandler handler;
  };
  static constexpr HandlerRowGL kGLHandlerRows[] = {
      {CommandKind::compute_start, gl_cmd_compute_start},
      {CommandKind::compute_end, gl_cmd_compute_end},
      {CommandKind::set_compute_state, gl_cmd_set_compute_state},
      {CommandKind::dispatch, gl_cmd_dispatch},
      {CommandKind::draw, gl_cmd_draw},
      {CommandKind::draw_indexed, gl_cmd_draw_indexed},
      {CommandKind::set_cull, gl_cmd_set_cull},
      {CommandKind::set_winding, gl_cmd_set_winding},
      {CommandKind::set_blend_color, gl_cmd_set_blend_color},
      {CommandKind::set_depth_stencil_state, gl_cmd_set_depth_stencil_state},
      {CommandKind::set_render_state, gl_cmd_set_render_state},
      {CommandKind::set_sampler_state, gl_cmd_set_sampler_state},
      {CommandKind::set_scissor, gl_cmd_set_scissor},
      {CommandKind::set_viewport, gl_cmd_set_viewport},
      {CommandKind::set_vertex_buffer, gl_cmd_set_vertex_buffer},
      {CommandKind::set_input_buffers, gl_cmd_set_input_buffers},
      {CommandKind::pass_load, gl_cmd_pass_load},
      {CommandKind::pass_store, gl_cmd_pass_store},
      {CommandKind::set_stencil_reference, gl_cmd_set_stencil_reference},
      {CommandKind::start, gl_cmd_start},
      {CommandKind::end, gl_cmd_end},
  };
  static_assert(sizeof(kGLHandlerRows) / sizeof(kGLHandlerRows[0]) == kCommandKinds);
  fill_command_handlers(nullptr);
  for (const HandlerRowGL& r : kGLHandlerRows) g_command_handlers[(u32)r.kind] = r.handler;
}

// ---------------------------------------------------------------------------
// Start and end

void gl_cmd_start(Device* device, CommandBuffer*, const void*, i32 mode) {
  if (mode != 1) return;
  CmdZoneGL zone("vorn::render::backend::render_start");
  auto* d = (DeviceGL*)device;
  const gl::Functions& f = cmd_gl();
  GLStateCache& cache = gl_cache();
  if (cache.bound_program != 0) gl_use_program(0);
  f.DepthMask(gl::kTrue);
  f.ColorMask(gl::kTrue, gl::kTrue, gl::kTrue, gl::kTrue);
  d->write_masks.depth = 1;
  for (u8& m : d->write_masks.color) m = 15;
  f.ActiveTexture(gl::kTexture0);
  f.PolygonOffset(0, 0);
  f.Disable(gl::kPolygonOffsetFill);
  gl_viewport(0, 0, cache.backbuffer_size[0], cache.backbuffer_size[1]);
  gl_scissor(0, 0, cache.backbuffer_size[0], cache.backbuffer_size[1]);
  if (f.ClipControl) f.ClipControl(gl::kLowerLeft, gl::kZeroToOne);
}

void gl_cmd_end(Device* device, CommandBuffer*, const void*, i32 mode) {
  if (mode != 1) return;
  CmdZoneGL zone("vorn::render::backend::render_end");
  auto* d = (DeviceGL*)device;
  plot::record_defined(core::id32("render.vb.total"), parray<BufferGL>::size(d->buffers));
  plot::record_defined(core::id32("render.image.total"), parray<ImageGL>::size(d->images));
  plot::record_defined(core::id32("render.pipeline.total"), parray<RenderStateGL>::size(d->render_states));
  plot::record_defined(core::id32("render.submits.frame"), 1);
  GLStateCache& cache = gl_cache();
  gl_viewport(0, 0, cache.backbuffer_size[0], cache.backbuffer_size[1]);
  gl_scissor(0, 0, cache.backbuffer_size[0], cache.backbuffer_size[1]);
}

// ---------------------------------------------------------------------------
// Passes

void gl_cmd_pass_load(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  CmdZoneGL zone("vorn::render::backend::render_pass_load");
  auto* d = (DeviceGL*)device;
  const RenderPassInfo& pass = ((const CmdPassLoad*)payload)->pass;
  d->current_pass = pass;
  cmd_push_group(strings::filled_text_or(pass.label, "unknown pass"));
  bool ready = d->check_fbo(pass);
  GLStateCache& cache = gl_cache();
  i32 tw = cache.target_size[0], th = cache.target_size[1];
  i32* pv = d->pass_viewport;
  pv[0] = cmd_nearest((double)pass.region[0] * tw);
  pv[1] = cmd_nearest((double)pass.region[1] * th);
  pv[2] = cmd_nearest((double)pass.region[2] * tw);
  pv[3] = cmd_nearest((double)pass.region[3] * th);
  gl_viewport(pv[0], th - (pv[1] + pv[3]), pv[2], pv[3]);
  // Clears cover the whole target; a framebuffer GL refused takes none.
  gl_scissor(0, 0, tw, th);
  d->depth_clear_pending = false;
  if (ready) cmd_pass_clears(*d, pass);
  gl_scissor(pv[0], th - (pv[1] + pv[3]), pv[2], pv[3]);
}

void gl_depth_clear_now(DeviceGL& d) {
  if (!d.depth_clear_pending) return;
  d.depth_clear_pending = false;
  const gl::Functions& f = cmd_gl();
  GLStateCache& cache = gl_cache();
  i32 kept[4] = {cache.scissor[0], cache.scissor[1], cache.scissor[2], cache.scissor[3]};
  gl_scissor(0, 0, cache.target_size[0], cache.target_size[1]);
  if (!d.write_masks.depth) f.DepthMask(gl::kTrue);
  f.ClearDepth(d.depth_clear_value);
  f.Clear(gl::kDepthBufferBit);
  if (!d.write_masks.depth) f.DepthMask(0);
  gl_scissor(kept[0], kept[1], kept[2], kept[3]);
}

void gl_depth_clear_before_draw(DeviceGL& d) {
  if (d.depth_clear_pending && d.current_depth_stencil.depth_test) gl_depth_clear_now(d);
}

void gl_cmd_pass_store(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  CmdZoneGL zone("vorn::render::backend::render_pass_store");
  auto* d = (DeviceGL*)device;
  const RenderPassInfo& pass = ((const CmdPassStore*)payload)->pass;
  if (pass.depth.store_action != (u32)StoreAction::dont_care) gl_depth_clear_now(*d);
  d->depth_clear_pending = false;
  cmd_pop_group();
  if (pass.color[0].image != 1) cmd_resolve(*d, pass);
  d->uncheck_fbo(pass);
  gl_bind_framebuffer(d->default_framebuffer);
  gl_bind_renderbuffer(d->default_renderbuffer);
}

// ---------------------------------------------------------------------------
// States

void gl_cmd_set_render_state(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceGL*)device;
  RenderState handle = ((const CmdSetRenderState*)payload)->state;
  if (handle == 0 || !parray<RenderStateGL>::valid(d->render_states, handle)) {
    spdlog::error("vorn / render / gl / error: render state {} is not a valid state, skipping\n", handle);
    d->skip_draws = 1;
    return;
  }
  const RenderStateGL& entry = d->render_states[handle];
  if (!entry.program || !entry.program->linked) {
    spdlog::error("vorn / render / gl / error: no program for basis `{}`, it has not been built yet. skipping\n",
                  strings::filled_text_or(entry.info.desc.id, "<unknown>"));
    d->skip_draws = 1;
    return;
  }
  const gl::Functions& f = cmd_gl();
  i32 old_count = cmd_locations(d->current_state.format);
  i32 new_count = cmd_locations(entry.info.format);
  if (d->current_program) {
    for (auto& e : d->current_program->texture_units) {
      const TextureUnitGL& t = e.value;
      if (t.unit < 0 || t.target == 0) continue;
      f.ActiveTexture(gl::kTexture0 + (u32)t.unit);
      f.BindTexture(t.target, 0);
    }
  }
  CurrentStateGL& cur = d->current_state;
  cur.format = entry.info.format;
  cur.vertex = entry.info.vertex;
  cur.fragment = entry.info.fragment;
  cur.geometry = entry.info.geometry;
  cur.basis = entry.info.desc.id;
  cur.vertex_format = entry.info.desc.vertex_format;
  memcpy((void*)cur.blends, (const void*)entry.info.blends, sizeof(cur.blends));
  d->current_program = entry.program;
  vn::hash::clear(entry.program->texture_units);
  gl_use_program(entry.program->program);
  for (i32 l = new_count; l < old_count; ++l) f.DisableVertexAttribArray((u32)l);
  for (i32 l = old_count; l < new_count; ++l) f.EnableVertexAttribArray((u32)l);

  bool ok = true;
  auto all_in_range = [&ok](bool each) { ok = ok && each; };
  if (d->per_target_blending) {
    for (u32 i = 0; i < 4; ++i) {
      const ColorTarget& t = cur.blends[i].target;
      if (!t.blending) {
        f.Disablei(gl::kBlend, i);
      } else {
        bool a = false, b = false, c = false, e = false, g = false, h = false;
        f.Enablei(gl::kBlend, i);
        f.BlendEquationSeparatei(i, gl_blend_operation(t.op_rgb, &a), gl_blend_operation(t.op_alpha, &b));
        f.BlendFuncSeparatei(i, gl_blend_factor(t.src_rgb, &c), gl_blend_factor(t.dest_rgb, &e),
                             gl_blend_factor(t.src_alpha, &g), gl_blend_factor(t.dest_alpha, &h));
        all_in_range(a && b && c && e && g && h);
      }
    }
    for (u32 i = 0; i < 4; ++i) cmd_color_mask(*d, i, (u8)cur.blends[i].target.write_mask);
  } else {
    const ColorTarget& t = cur.blends[0].target;
    if (!t.blending) {
      f.Disable(gl::kBlend);
    } else {
      bool a = false, b = false, c = false, e = false, g = false, h = false;
      f.Enable(gl::kBlend);
      f.BlendEquationSeparate(gl_blend_operation(t.op_rgb, &a), gl_blend_operation(t.op_alpha, &b));
      f.BlendFuncSeparate(gl_blend_factor(t.src_rgb, &c), gl_blend_factor(t.dest_rgb, &e),
                          gl_blend_factor(t.src_alpha, &g), gl_blend_factor(t.dest_alpha, &h));
      all_in_range(a && b && c && e && g && h);
    }
    cmd_color_mask(*d, 0, (u8)t.write_mask);
  }
  if (!ok)
    spdlog::error("vorn / render / gl / error: render state {} has a blend operation or factor out of range\n",
                  handle);
  // The state's constant colour, when a target it blends reads it.
  bool constant = false;
  for (u32 i = 0; i < (d->per_target_blending ? 4u : 1u); ++i) constant = constant || reads_blend_color(cur.blends[i].target);
  if (constant) {
    const f32* c = entry.info.desc.blend_color;
    f.BlendColor(c[0], c[1], c[2], c[3]);
  }
}

void gl_cmd_set_compute_state(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceGL*)device;
  RenderState handle = ((const CmdSetComputeState*)payload)->state;
  ProgramGL* program = parray<RenderStateGL>::valid(d->render_states, handle) ? d->render_states[handle].program
                                                                                : nullptr;
  if (!program || !program->linked) {
    spdlog::error("vorn / render / gl / error: compute state {} has no program, skipping\n", handle);
    return;
  }
  d->current_compute_state = handle;
  d->current_program = program;
  vn::hash::clear(program->texture_units);
  gl_use_program(program->program);
}

void gl_cmd_set_depth_stencil_state(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceGL*)device;
  const DepthStencilDesc& ds = ((const CmdSetDepthStencilState*)payload)->state;
  d->current_depth_stencil = ds;
  const gl::Functions& f = cmd_gl();
  if (ds.bias_enabled) {
    f.Enable(gl::kPolygonOffsetFill);
    f.PolygonOffset(ds.bias_slope_scale, ds.bias_value);
  } else {
    f.Disable(gl::kPolygonOffsetFill);
  }
  if (ds.depth_test)
    f.Enable(gl::kDepthTest);
  else
    f.Disable(gl::kDepthTest);
  bool ok = true, each = true;
  f.DepthFunc(gl_compare_function(ds.depth_compare, &each));
  ok = ok && each;
  f.DepthMask(ds.depth_write != 0 ? gl::kTrue : 0);
  d->write_masks.depth = ds.depth_write != 0;
  if (ds.stencil_test)
    f.Enable(gl::kStencilTest);
  else
    f.Disable(gl::kStencilTest);
  const struct {
    u32 face;
    const StencilFace* s;
  } faces[2] = {{gl::kBack, &ds.stencil_backface}, {gl::kFront, &ds.stencil_frontface}};
  for (const auto& fc : faces) {
    const StencilFace& s = *fc.s;
    bool a = false, b = false, c = false, e = false;
    f.StencilFuncSeparate(fc.face, gl_compare_function(s.stencil_compare, &a),
                          s.reference == 511 ? 0 : (gl::GLint)s.reference, s.mask_read);
    f.StencilMaskSeparate(fc.face, s.mask_write);
    f.StencilOpSeparate(fc.face, gl_stencil_operation(s.failure_stencil, &b), gl_stencil_operation(s.failure_depth, &c),
                        gl_stencil_operation(s.pass_depth_stencil, &e));
    ok = ok && a && b && c && e;
  }
  d->write_masks.stencil_back = ds.stencil_backface.mask_write;
  d->write_masks.stencil_front = ds.stencil_frontface.mask_write;
  if (!ok) spdlog::error("vorn / render / gl / error: a depth-stencil state has a compare function or operation out of range\n");
}

void gl_cmd_set_stencil_reference(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceGL*)device;
  const auto* p = (const CmdSetStencilReference*)payload;
  const DepthStencilDesc& ds = d->current_depth_stencil;
  const gl::Functions& f = cmd_gl();
  f.StencilFuncSeparate(gl::kBack, gl_compare_function(ds.stencil_backface.stencil_compare), (gl::GLint)p->back,
                        ds.stencil_backface.mask_read);
  f.StencilFuncSeparate(gl::kFront, gl_compare_function(ds.stencil_frontface.stencil_compare), (gl::GLint)p->front,
                        ds.stencil_frontface.mask_read);
}

void gl_cmd_set_cull(Device*, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  u32 cull = ((const CmdSetCull*)payload)->cull;
  const gl::Functions& f = cmd_gl();
  if (cull == (u32)CullMode::none) {
    f.Disable(gl::kCullFace);
    return;
  }
  f.Enable(gl::kCullFace);
  f.CullFace(cull == (u32)CullMode::front ? gl::kFront : gl::kBack);
}

void gl_cmd_set_winding(Device*, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  u32 winding = ((const CmdSetWinding*)payload)->winding;
  if (winding > 1) spdlog::error("vorn / render / gl / error: winding {} is neither 0 nor 1, using 1\n", winding);
  cmd_gl().FrontFace(winding == (u32)Winding::cw ? gl::kCw : gl::kCcw);
}

void gl_cmd_set_blend_color(Device*, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  const f32* c = ((const CmdSetBlendColor*)payload)->color;
  cmd_gl().BlendColor(c[0], c[1], c[2], c[3]);
}

void gl_cmd_set_sampler_state(Device* device, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  auto* d = (DeviceGL*)device;
  const auto* p = (const CmdSetSamplerState*)payload;
  if (!d->current_program || !p->states) return;
  for (u32 i = 0; i < p->count; ++i) {
    vn::hash::set(d->current_program->sampler_slots, sampler_slot_key(p->input, i), p->states[i]);
  }
}

// ---------------------------------------------------------------------------
// Compute

void gl_cmd_compute_start(Device*, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  CmdZoneGL zone("vorn::render::backend::compute_start");
  cmd_push_group(strings::filled_text_or(((const CmdComputeStart*)payload)->label, "unknown compute layer"));
}

void gl_cmd_compute_end(Device*, CommandBuffer*, const void*, i32 mode) {
  if (mode != 1) return;
  CmdZoneGL zone("vorn::render::backend::compute_end");
  cmd_pop_group();
  if (cmd_gl().MemoryBarrier) cmd_gl().MemoryBarrier(gl::kAllBarrierBits);
}

void gl_cmd_dispatch(Device*, CommandBuffer*, const void* payload, i32 mode) {
  if (mode != 1) return;
  CmdZoneGL zone("vorn::render::backend::compute_dispatch_cmd");
  const auto* p = (const CmdDispatch*)payload;
  if (!cmd_gl().DispatchCompute) {
    spdlog::error("vorn / render / gl / error: dispatch needs gl 4.3 compute, this context has none\n");
    return;
  }
  if (p->x < 0 || p->y < 0 || p->z < 0) {
    spdlog::error("vorn / render / gl / error: dispatch of {}x{}x{} groups, skipping\n", p->x, p->y, p->z);
    return;
  }
  cmd_gl().DispatchCompute((u32)p->x, (u32)p->y, (u32)p->z);
  plot::record_defined(core::id32("render.dispatch.frame"), 1);
}

}  // namespace vorn::render::backend
