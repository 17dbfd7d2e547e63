// "render.gl.commands": the OpenGL device's state, pass and compute commands, replayed through
// command buffers and queue submission. On the stand-in driver (every call with its integer
// arguments): the handler table, start and end, pass viewports, clears target by target with
// the write masks opened and put back, resolves, render and compute states, depth-stencil
// state and references, cull and winding, sampler states, compute spans and dispatches, and the
// enumeration tables, and the line for a blend field out of range. On a real context: clears of
// several targets read back independently, through masks a previous state left closed; blend,
// depth, stencil, cull and winding states read back from the pixels they draw.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.gl.fake.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.gl.commands");

namespace gl_commands_tests {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
using gl_testing::FakeDevice;
using gl_testing::gl_clean;
using gl_testing::Library;
using gl_testing::VertexArray;

constexpr u32 kFloat4 = 16, kFloat3 = 15, kFloat2 = 14, kMatrix = 21;

ImageDesc image_desc(PixelFormat format, u32 w, u32 h, u32 samples = 1) {
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)format;
  desc.width = w, desc.height = h, desc.samples = samples;
  return desc;
}

RenderPassInfo pass_on(std::vector<Image> colors) {
  RenderPassInfo p;
  for (size_t i = 0; i < colors.size() && i < 4; ++i) p.color[i].image = colors[i];
  return p;
}

// Two simple programs' stages for states on either driver.
const char* const kVertexText =
    "#version 450\nin vec2 v_in_position;\nvoid main() { gl_Position = vec4(v_in_position, 0.0, 1.0); }\n";
const char* const kFragmentText =
    "#version 450\nlayout(location = 0) out vec4 c0;\nlayout(location = 1) out vec4 c1;\n"
    "layout(location = 2) out vec4 c2;\nvoid main() { c0 = vec4(1.0); c1 = vec4(1.0); c2 = vec4(1.0); }\n";

struct States {
  Library lib{"test: gl/commands", {gl_testing::fn("vs", kVertexText), gl_testing::fn("fs", kFragmentText)}};
  ID32 id() const { return lib.lib->id; }
};

// ---------------------------------------------------------------------------
// Stand-in driver

void handler_table() {
  FakeDevice f;
  bool filled = true, distinct = true;
  for (u32 i = 0; i < kCommandKinds; ++i) {
    filled = filled && std::string(command_name(g_command_handlers[i])) == command_kind_name((CommandKind)i);
    for (u32 j = 0; j < i; ++j) distinct = distinct && g_command_handlers[i] != g_command_handlers[j];
  }
  EXPECT("init gives every command kind a handler of its own, named by its kind", filled && distinct);
  EXPECT("draws and passes are the GL ones",
         g_command_handlers[(u32)CommandKind::draw] == &gl_cmd_draw &&
             g_command_handlers[(u32)CommandKind::pass_load] == &gl_cmd_pass_load &&
             g_command_handlers[(u32)CommandKind::start] == &gl_cmd_start);
  // Mode 0 only resolves: no handler touches GL (or reads its payload).
  RenderPassInfo pass = pass_on({1});
  for (u32 i = 0; i < kCommandKinds; ++i) g_command_handlers[i](&f.device, nullptr, &pass, 0);
  EXPECT("with mode 0 no handler makes a GL call", f.driver.calls.empty());
}

void start_and_end() {
  FakeDevice f;
  DeviceGL& d = f.device;
  gl_cache().backbuffer_size[0] = 640, gl_cache().backbuffer_size[1] = 480;
  gl_use_program(9);
  gl_viewport(1, 2, 3, 4);
  d.write_masks.color[2] = 0;
  d.write_masks.depth = 0;
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [](CommandBuffer*) {});
  const auto& c = f.driver.calls;
  EXPECT("start drops the program", gl_testing::call_at(f.driver, "glUseProgram 0x0") >= 0 && gl_cache().bound_program == 0);
  EXPECT("opens the depth and colour masks and forgets the closed ones",
         gl_testing::call_at(f.driver, "glDepthMask 0x1") >= 0 && gl_testing::call_at(f.driver, "glColorMask 0x1 0x1 0x1 0x1") >= 0 &&
             d.write_masks.color[2] == 15 && d.write_masks.depth == 1);
  EXPECT("texture unit 0, no polygon offset",
         gl_testing::call_at(f.driver, "glActiveTexture 0x84c0") >= 0 && gl_testing::call_at(f.driver, "glDisable 0x8037") >= 0);
  EXPECT("viewport and scissor cover the backbuffer",
         gl_testing::call_at(f.driver, "glViewport 0x0 0x0 0x280 0x1e0") >= 0 &&
             gl_testing::call_at(f.driver, "glScissor 0x0 0x0 0x280 0x1e0") >= 0);
  EXPECT("depth runs from 0 to 1", gl_testing::call_at(f.driver, "glClipControl 0x8ca1 0x935f") >= 0);
  EXPECT("an empty buffer makes no draw", gl_testing::calls_named(f.driver, "glDrawArraysInstanced") == 0 && !c.empty());

  // End puts viewport and scissor back after a command moved them.
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [](CommandBuffer* cb) {
    create(cb, CmdSetViewport{{5, 6, 7, 8}});
  });
  i64 moved = gl_testing::call_at(f.driver, "glViewport 0x5 0x6 0x7 0x8");
  EXPECT("end puts the viewport back to the backbuffer",
         moved >= 0 && gl_testing::call_at(f.driver, "glViewport 0x0 0x0 0x280 0x1e0", moved) > moved &&
             gl_cache().viewport[2] == 640 && gl_cache().viewport[3] == 480);
}

void pass_viewports_and_groups() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Image target = 0;
  d.create_image(&target, image_desc(PixelFormat::rgba8Unorm, 100, 100));
  strings::add("test: gl/a pass");
  struct Case {
    const char* what;
    f32 region[4];
    const char* viewport;
    const char* scissor;
  };
  const Case cases[] = {
      {"the whole target", {0, 0, 1, 1}, "glViewport 0x0 0x0 0x64 0x64", "glScissor 0x0 0x0 0x64 0x64"},
      {"the top-left quarter, flipped to GL's origin", {0, 0, 0.5f, 0.5f}, "glViewport 0x0 0x32 0x32 0x32",
       "glScissor 0x0 0x32 0x32 0x32"},
      {"halves rounded away from zero", {0.125f, 0.5f, 0.5f, 0.125f}, "glViewport 0xd 0x25 0x32 0xd",
       "glScissor 0xd 0x25 0x32 0xd"},
      {"a region far past the target: x and width held at -2e9 and 2e9", {-3e7f, 0, 3e7f, 1},
       "glViewport 0xffffffff88ca6c00 0x0 0x77359400 0x64", "glScissor 0xffffffff88ca6c00 0x0 0x77359400 0x64"},
  };
  for (const Case& c : cases) {
    RenderPassInfo p = pass_on({target});
    memcpy(p.region, c.region, sizeof(p.region));
    p.label = strings::initialized() ? core::id32("test: gl/a pass") : 0;
    f.driver.calls.clear();
    f.driver.log.clear();
    gl_cache_reset();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, p)); });
    i64 viewport = gl_testing::call_at(f.driver, c.viewport);
    EXPECT(std::string(c.what) + ": the viewport", viewport >= 0);
    i64 whole = gl_testing::call_at(f.driver, "glScissor 0x0 0x0 0x64 0x64");
    EXPECT(std::string(c.what) + ": the scissor covers the target for the clears, then the viewport",
           whole >= 0 && gl_testing::call_at(f.driver, c.scissor, whole) >= whole);
  }
  EXPECT("the pass is framed by a debug group", f.driver.count("glPushDebugGroup") == 1 &&
                                                  f.driver.count("glPopDebugGroup") == 1);
  // A 3.3 context has no debug groups: nothing is pushed.
  FakeDevice old(3, 3);
  Image t2 = 0;
  old.device.create_image(&t2, image_desc(PixelFormat::rgba8Unorm, 4, 4));
  gl_testing::submit_recorded(old.device, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, pass_on({t2}))); });
  EXPECT("without debug groups none is pushed or popped",
         old.driver.count("glPushDebugGroup") == 0 && old.driver.count("glPopDebugGroup") == 0);
}

void clears_target_by_target() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Image c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  d.create_image(&c0, image_desc(PixelFormat::rgba8Unorm, 8, 8));
  d.create_image(&c1, image_desc(PixelFormat::rgba8Unorm, 8, 8));
  d.create_image(&c2, image_desc(PixelFormat::rgba16Float, 8, 8));
  d.create_image(&c3, image_desc(PixelFormat::r32Uint, 8, 8));
  RenderPassInfo p = pass_on({c0, c1, c2, c3});
  p.color[0].load_action = (u32)LoadAction::clear;
  p.color[2].load_action = (u32)LoadAction::clear;
  p.depth.load_action = (u32)LoadAction::clear;
  p.stencil.load_action = (u32)LoadAction::clear;
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, p)); });
  EXPECT("targets 0 and 2 are cleared each alone",
         gl_testing::call_at(f.driver, "glClearBufferfv 0x1800 0x0") >= 0 && gl_testing::call_at(f.driver, "glClearBufferfv 0x1800 0x2") >= 0);
  EXPECT("target 1 keeps its contents, and 3 too", gl_testing::call_at(f.driver, "glClearBufferfv 0x1800 0x1") < 0 &&
                                                       gl_testing::calls_named(f.driver, "glClearBufferuiv") == 0);
  EXPECT("depth and stencil clear in one glClear, no colour bit",
         gl_testing::calls_named(f.driver, "glClear") == 1 && gl_testing::call_at(f.driver, "glClear 0x500") >= 0);
  i64 checked = gl_testing::call_at(f.driver, "glDrawBuffers 0x4");
  EXPECT("the pass's draw buffers are set once and never narrowed",
         checked >= 0 && gl_testing::calls_named(f.driver, "glDrawBuffers") == 1 && gl_testing::calls_named(f.driver, "glDrawBuffer") == 0);

  // An integer target takes the unsigned clear; nothing to clear makes no clear call.
  RenderPassInfo q = pass_on({c0, c1, c2, c3});
  q.color[3].load_action = (u32)LoadAction::clear;
  q.color[3].clear[0] = 7;
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, q)); });
  EXPECT("an unsigned integer target is cleared with glClearBufferuiv",
         gl_testing::call_at(f.driver, "glClearBufferuiv 0x1800 0x3") >= 0 && gl_testing::calls_named(f.driver, "glClearBufferfv") == 0);
  // Each integer layout takes the clear of its sign; floats the float one.
  const struct {
    PixelFormat format;
    const char* call;
  } kinds[] = {{PixelFormat::r32Uint, "glClearBufferuiv"},   {PixelFormat::rg16Uint, "glClearBufferuiv"},
               {PixelFormat::rgba8Uint, "glClearBufferuiv"}, {PixelFormat::r8Sint, "glClearBufferiv"},
               {PixelFormat::rg16Sint, "glClearBufferiv"},   {PixelFormat::rgba32Sint, "glClearBufferiv"},
               {PixelFormat::rg32Uint, "glClearBufferuiv"},  {PixelFormat::rgba16Float, "glClearBufferfv"}};
  for (const auto& k : kinds) {
    Image t = 0;
    d.create_image(&t, image_desc(k.format, 8, 8));
    RenderPassInfo one = pass_on({t});
    one.color[0].load_action = (u32)LoadAction::clear;
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, one)); });
    EXPECT(std::string("format ") + std::to_string((u32)k.format) + " clears with " + k.call,
           gl_testing::call_at(f.driver, std::string(k.call) + " 0x1800 0x0") >= 0 &&
               gl_testing::calls_named(f.driver, "glClearBufferuiv") + gl_testing::calls_named(f.driver, "glClearBufferiv") +
                       gl_testing::calls_named(f.driver, "glClearBufferfv") ==
                   1);
    d.destroy_image(t);
  }
  RenderPassInfo none = pass_on({c0});
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, none)); });
  EXPECT("a pass that loads everything clears nothing",
         gl_testing::calls_named(f.driver, "glClearBufferfv") == 0 && gl_testing::calls_named(f.driver, "glClear") == 0);

  // The window: its one target is draw buffer 0.
  RenderPassInfo w = pass_on({1});
  w.color[0].load_action = (u32)LoadAction::clear;
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, w)); });
  EXPECT("the window is cleared as draw buffer 0 of GL_BACK",
         gl_testing::call_at(f.driver, "glDrawBuffer 0x405") >= 0 && gl_testing::call_at(f.driver, "glClearBufferfv 0x1800 0x0") >= 0);

  // A pass whose framebuffer GL calls incomplete clears nothing.
  f.driver.framebuffer_status = 0x8CD6;
  Image lone = 0;
  d.create_image(&lone, image_desc(PixelFormat::rgba8Unorm, 16, 16));
  RenderPassInfo bad = pass_on({lone});
  bad.color[0].load_action = (u32)LoadAction::clear;
  f.driver.calls.clear();
  {
    vorn::test::LogCapture log(spdlog::level::err);
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, bad)); });
  }
  EXPECT("an incomplete framebuffer takes no clear", gl_testing::calls_named(f.driver, "glClearBufferfv") == 0);
}

void clears_open_write_masks() {
  FakeDevice f;
  DeviceGL& d = f.device;
  States st;
  RenderStateInfo info = gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat2}});
  for (TargetBlend& b : info.blends) b.target.write_mask = 0;
  info.blends[1].target.write_mask = 8;
  RenderState closed = gl_testing::build(d, info, st.lib.lib);
  DepthStencilDesc ds;
  ds.depth_write = 0;
  ds.stencil_frontface.mask_write = 0;
  ds.stencil_backface.mask_write = 0x0f;
  Image c0 = 0, c1 = 0;
  d.create_image(&c0, image_desc(PixelFormat::rgba8Unorm, 8, 8));
  d.create_image(&c1, image_desc(PixelFormat::rgba8Unorm, 8, 8));
  RenderPassInfo clear = pass_on({c0, c1});
  clear.color[1].load_action = (u32)LoadAction::clear;
  clear.depth.load_action = (u32)LoadAction::clear;
  clear.stencil.load_action = (u32)LoadAction::clear;
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    RenderEncoder* re = create_render_encoder(cb, pass_on({c0, c1}));
    create(cb, CmdSetRenderState{closed});
    create(cb, CmdSetDepthStencilState{ds});
    end_render_encoder(re);
    end_render_encoder(create_render_encoder(cb, clear));
  });
  i64 cleared = gl_testing::call_at(f.driver, "glClearBufferfv 0x1800 0x1");
  i64 opened = gl_testing::call_at(f.driver, "glColorMaski 0x1 0x1 0x1 0x1 0x1");
  i64 closed_again = gl_testing::call_at(f.driver, "glColorMaski 0x1 0x1 0x0 0x0 0x0", cleared);
  EXPECT("the target's mask is opened before its clear and put back after",
         cleared >= 0 && opened >= 0 && opened < cleared && closed_again > cleared);
  EXPECT("target 0, which does not clear, keeps its closed mask",
         gl_testing::call_at(f.driver, "glColorMaski 0x0 0x1 0x1 0x1 0x1", gl_testing::call_at(f.driver, "glDrawBuffers 0x4")) < 0);
  i64 depth_clear = gl_testing::call_at(f.driver, "glClear 0x500");
  i64 depth_open = gl_testing::call_at(f.driver, "glDepthMask 0x1", gl_testing::call_at(f.driver, "glDepthMask 0x0"));
  EXPECT("depth and stencil masks are opened for their clear and put back",
         depth_clear >= 0 && depth_open >= 0 && depth_open < depth_clear &&
             gl_testing::call_at(f.driver, "glDepthMask 0x0", depth_clear) > depth_clear &&
             gl_testing::call_at(f.driver, "glStencilMaskSeparate 0x404 0x0", depth_clear) > depth_clear &&
             gl_testing::call_at(f.driver, "glStencilMaskSeparate 0x405 0xf", depth_clear) > depth_clear);
  EXPECT("the device's record ends as the state asked",
         d.write_masks.color[0] == 0 && d.write_masks.color[1] == 8 && d.write_masks.depth == 0 &&
             d.write_masks.stencil_front == 0 && d.write_masks.stencil_back == 0x0f);
  // At each target alone, a mask one channel short of whole is opened for the target's clear and
  // put back; a whole one is left.
  for (u32 t = 0; t < 4; ++t) {
    for (u8 mask : {(u8)14, (u8)15}) {
      RenderStateInfo one = info;
      for (TargetBlend& b : one.blends) b.target.write_mask = 0;
      one.blends[t].target.write_mask = mask;
      RenderState st_mask = gl_testing::build(d, one, st.lib.lib);
      Image c2 = 0, c3 = 0;
      d.create_image(&c2, image_desc(PixelFormat::rgba8Unorm, 8, 8));
      d.create_image(&c3, image_desc(PixelFormat::rgba8Unorm, 8, 8));
      RenderPassInfo at_t = pass_on({c0, c1, c2, c3});
      at_t.color[t].load_action = (u32)LoadAction::clear;
      f.driver.calls.clear();
      gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
        RenderEncoder* re = create_render_encoder(cb, pass_on({c0, c1, c2, c3}));
        create(cb, CmdSetRenderState{st_mask});
        end_render_encoder(re);
        end_render_encoder(create_render_encoder(cb, at_t));
      });
      const std::string target = "glColorMaski " + gl::fake::hex(t) + " ";
      i64 at = gl_testing::call_at(f.driver, "glClearBufferfv 0x1800 " + gl::fake::hex(t));
      i64 set = gl_testing::call_at(f.driver, target + "0x1 0x1 0x1 0x0");
      i64 open = gl_testing::call_at(f.driver, target + "0x1 0x1 0x1 0x1", set);
      i64 back = gl_testing::call_at(f.driver, target + "0x1 0x1 0x1 0x0", at);
      i64 masks = std::count_if(f.driver.calls.begin(), f.driver.calls.end(),
                                [&](const std::string& c) { return c.rfind(target, 0) == 0; });
      std::string what = "target " + std::to_string(t) + (mask == 14 ? " masked to rgb" : " masked whole");
      if (mask == 14)
        EXPECT(what + ": opened before its clear, put back after", at >= 0 && set >= 0 && open > set && open < at && back > at);
      else
        EXPECT(what + ": its clear leaves the mask alone (set once, by the state)", at >= 0 && masks == 1);
      d.destroy_image(c2);
      d.destroy_image(c3);
    }
  }
}

void resolves() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Image ms = 0, out = 0, plain = 0;
  d.create_image(&ms, image_desc(PixelFormat::rgba8Unorm, 32, 16, 4));
  d.create_image(&out, image_desc(PixelFormat::rgba8Unorm, 32, 16));
  d.create_image(&plain, image_desc(PixelFormat::rgba8Unorm, 32, 16));
  RenderPassInfo p = pass_on({ms});
  p.color[0].store_action = (u32)StoreAction::resolve;
  p.color[0].resolve = out;
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, p)); });
  u32 texture = d.images[out].texture;
  i64 read = gl_testing::call_at(f.driver, "glReadBuffer 0x8ce0");
  EXPECT("the target is read from attachment 0 and blitted whole into the resolve image",
         read >= 0 && gl_testing::call_at(f.driver, "glFramebufferTexture2D 0x8ca9 0x8ce0 0xde1 " + gl::fake::hex(texture) + " 0x0") > read &&
             gl_testing::call_at(f.driver, "glBlitFramebuffer 0x0 0x0 0x20 0x10 0x0 0x0 0x20 0x10 0x4000 0x2600") > read);
  EXPECT("the resolve framebuffer is made once", gl_cache().resolve_framebuffer != 0 &&
                                                    gl_testing::calls_named(f.driver, "glGenFramebuffers") == 2);
  EXPECT("and the window's framebuffer is bound at the end",
         gl_cache().bound_framebuffer == d.default_framebuffer);
  struct Case {
    const char* what;
    u32 store;
    u32 resolve;
  };
  const Case skipped[] = {{"store without resolve", (u32)StoreAction::store, out},
                          {"no resolve image", (u32)StoreAction::resolve_and_keep, 0},
                          {"a dead resolve image", (u32)StoreAction::resolve, 999}};
  for (const Case& c : skipped) {
    RenderPassInfo q = pass_on({ms});
    q.color[0].store_action = c.store;
    q.color[0].resolve = c.resolve;
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, q)); });
    EXPECT(std::string(c.what) + ": no blit", gl_testing::calls_named(f.driver, "glBlitFramebuffer") == 0);
  }
  RenderPassInfo w = pass_on({1});
  w.color[0].store_action = (u32)StoreAction::resolve;
  w.color[0].resolve = out;
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, w)); });
  EXPECT("the window is never resolved", gl_testing::calls_named(f.driver, "glBlitFramebuffer") == 0);
  // Colour 1, 2 or 3 alone resolves from its own attachment.
  for (u32 t = 1; t < 4; ++t) {
    RenderPassInfo q = pass_on({plain, t == 1 ? ms : 0, t == 2 ? ms : 0, t == 3 ? ms : 0});
    q.color[t].store_action = (u32)StoreAction::resolve;
    q.color[t].resolve = out;
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, q)); });
    i64 from = gl_testing::call_at(f.driver, "glReadBuffer " + gl::fake::hex(0x8ce0 + t));
    EXPECT("colour " + std::to_string(t) + " alone is read from its attachment and blitted",
           from >= 0 && gl_testing::call_at(f.driver, "glBlitFramebuffer 0x0 0x0 0x20 0x10 0x0 0x0 0x20 0x10 0x4000 0x2600", from) > from &&
               gl_testing::calls_named(f.driver, "glBlitFramebuffer") == 1);
  }
}

void render_states() {
  FakeDevice f;
  DeviceGL& d = f.device;
  States st;
  RenderState wide = gl_testing::build(
      d, gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat4}, {"transform", kMatrix}, {"uv", kFloat2}}),
      st.lib.lib);
  RenderState same_program = gl_testing::build(
      d, gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat4}, {"transform", kMatrix}, {"uv", kFloat2}}),
      st.lib.lib);
  RenderState narrow = gl_testing::build(d, gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat4}}),
                                         st.lib.lib);
  EXPECT("three ready states", d.render_state_ready(wide) && d.render_state_ready(narrow));
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{wide});
    create(cb, CmdSetRenderState{same_program});
  });
  EXPECT("two states with one program make one glUseProgram", gl_testing::calls_named(f.driver, "glUseProgram") == 1);
  bool enabled = true;
  for (i32 l = 0; l < 6; ++l) enabled = enabled && gl_testing::call_at(f.driver, "glEnableVertexAttribArray " + gl::fake::hex((u64)l)) >= 0;
  EXPECT("from nothing, the six locations of float4, matrix and float2 are enabled once",
         enabled && gl_testing::calls_named(f.driver, "glEnableVertexAttribArray") == 6);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{narrow}); });
  bool disabled = true;
  for (i32 l = 1; l < 6; ++l)
    disabled = disabled && gl_testing::call_at(f.driver, "glDisableVertexAttribArray " + gl::fake::hex((u64)l)) >= 0;
  EXPECT("replaced by one float4: locations 1 to 5 disabled, none enabled",
         disabled && gl_testing::calls_named(f.driver, "glDisableVertexAttribArray") == 5 &&
             gl_testing::calls_named(f.driver, "glEnableVertexAttribArray") == 0);
  EXPECT("the current format is the new state's", d.current_state.format.attributes[1].format == 0 &&
                                                      d.current_state.format.attributes[0].format == kFloat4);

  // Refusals keep the previous state and skip the next draw only.
  struct Refusal {
    const char* what;
    RenderState handle;
    const char* line;
  };
  RenderStateInfo unbuilt_info = gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat2}});
  unbuilt_info.desc.id = gl_testing::intern("test: gl/unbuilt basis");
  RenderState unbuilt = 0;
  d.render_state_reserve(&unbuilt, unbuilt_info);
  const Refusal refusals[] = {
      {"a stale handle", 4242, "vorn / render / gl / error: render state 4242 is not a valid state, skipping\n"},
      {"handle 0", 0, "vorn / render / gl / error: render state 0 is not a valid state, skipping\n"},
      {"a state never built", unbuilt,
       strings::initialized()
           ? "vorn / render / gl / error: no program for basis `test: gl/unbuilt basis`, it has not been built yet. "
             "skipping\n"
           : "it has not been built yet. skipping\n"},
  };
  for (const Refusal& r : refusals) {
    vorn::test::LogCapture log(spdlog::level::err);
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{r.handle}); });
    EXPECT(std::string(r.what) + ": its line, draws skipped, the previous program kept",
           log.has(r.line) && d.skip_draws == 1 && d.current_program == d.state_program(narrow) &&
               gl_testing::calls_named(f.driver, "glEnableVertexAttribArray") + gl_testing::calls_named(f.driver, "glDisableVertexAttribArray") == 0);
    d.skip_draws = 0;
  }
}

void blending() {
  States st;
  RenderStateInfo info = gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat2}});
  info.blends[1].target = ColorTarget{6, 1, 4, 1, 0, 5, 9, 12};  // mask g+b, alpha max, rgb subtract
  info.blends[0].target.write_mask = 9;
  const f32 constant[4] = {0.5f, 0.25f, 0.125f, 0.75f};
  memcpy(info.desc.blend_color, constant, sizeof(constant));
  {
    FakeDevice f;
    RenderState s = gl_testing::build(f.device, info, st.lib.lib);
    f.driver.calls.clear();
    gl_testing::submit_recorded(f.device, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{s}); });
    EXPECT("per target: target 1 blends with its own equation and factors",
           gl_testing::call_at(f.driver, "glEnablei 0xbe2 0x1") >= 0 &&
               gl_testing::call_at(f.driver, "glBlendEquationSeparatei 0x1 0x800a 0x8008") >= 0 &&
               gl_testing::call_at(f.driver, "glBlendFuncSeparatei 0x1 0x303 0x8002 0x0 0x305") >= 0);
    EXPECT("the others do not blend",
           gl_testing::call_at(f.driver, "glDisablei 0xbe2 0x0") >= 0 && gl_testing::call_at(f.driver, "glDisablei 0xbe2 0x3") >= 0);
    EXPECT("each target's write mask", gl_testing::call_at(f.driver, "glColorMaski 0x0 0x1 0x0 0x0 0x1") >= 0 &&
                                           gl_testing::call_at(f.driver, "glColorMaski 0x1 0x0 0x1 0x1 0x0") >= 0 &&
                                           gl_testing::call_at(f.driver, "glColorMaski 0x3 0x1 0x1 0x1 0x1") >= 0);
    EXPECT("four targets' masks, none for a fifth",
           gl_testing::calls_named(f.driver, "glColorMaski") == 4 && gl_testing::call_at(f.driver, "glColorMaski 0x0 0x1 0x0 0x0 0x1") >= 0);
    EXPECT("target 1 reads the constant colour: the state's own, each channel in place",
           gl_testing::call_at(f.driver, "glBlendColor 0.5 0.25 0.125 0.75") >= 0);
  }
  {
    // Without the indexed calls only target 0 counts.
    FakeDevice f(3, 3);
    info.blends[0].target = ColorTarget{9, 1, 0, 2, 1, 4, 0, 5};
    RenderState s = gl_testing::build(f.device, info, st.lib.lib);
    f.driver.calls.clear();
    gl_testing::submit_recorded(f.device, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{s}); });
    EXPECT("on 3.3 target 0 alone sets blending and the mask",
           f.device.per_target_blending == 0 && gl_testing::call_at(f.driver, "glEnable 0xbe2") >= 0 &&
               gl_testing::call_at(f.driver, "glBlendEquationSeparate 0x800b 0x8006") >= 0 &&
               gl_testing::call_at(f.driver, "glBlendFuncSeparate 0x302 0x303 0x1 0x0") >= 0 &&
               gl_testing::call_at(f.driver, "glColorMask 0x1 0x0 0x0 0x1") >= 0 && gl_testing::calls_named(f.driver, "glEnablei") == 0);
  }
}

// Each channel of a write mask alone, per target and on a context without per-target masks.
void write_mask_channels() {
  States st;
  struct Row {
    u8 mask;
    const char* channels;
  };
  const Row rows[] = {{8, "0x1 0x0 0x0 0x0"}, {4, "0x0 0x1 0x0 0x0"}, {2, "0x0 0x0 0x1 0x0"}, {1, "0x0 0x0 0x0 0x1"}};
  for (const Row& r : rows) {
    for (i32 minor : {5, 3}) {
      FakeDevice f(minor == 5 ? 4 : 3, minor);
      RenderStateInfo info = gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat2}});
      info.blends[0].target.write_mask = r.mask;
      RenderState s = gl_testing::build(f.device, info, st.lib.lib);
      f.driver.calls.clear();
      gl_testing::submit_recorded(f.device, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{s}); });
      std::string call = minor == 5 ? std::string("glColorMaski 0x0 ") + r.channels : std::string("glColorMask ") + r.channels;
      EXPECT("write mask " + std::to_string(r.mask) + (minor == 5 ? " per target" : " on 3.3") + ": " + r.channels,
             gl_testing::call_at(f.driver, call) >= 0);
    }
  }
}

// A depth-stencil field out of range, each alone, gives the line; a state in range none.
void depth_stencil_ranges() {
  using Change = void (*)(DepthStencilDesc&);
  const std::pair<const char*, Change> rows[] = {
      {"in range", [](DepthStencilDesc&) {}},
      {"the depth compare", [](DepthStencilDesc& d) { d.depth_compare = 8; }},
      {"the back compare", [](DepthStencilDesc& d) { d.stencil_backface.stencil_compare = 8; }},
      {"the back stencil failure", [](DepthStencilDesc& d) { d.stencil_backface.failure_stencil = 8; }},
      {"the back depth failure", [](DepthStencilDesc& d) { d.stencil_backface.failure_depth = 8; }},
      {"the back pass", [](DepthStencilDesc& d) { d.stencil_backface.pass_depth_stencil = 8; }},
      {"the front compare", [](DepthStencilDesc& d) { d.stencil_frontface.stencil_compare = 8; }},
      {"the front stencil failure", [](DepthStencilDesc& d) { d.stencil_frontface.failure_stencil = 8; }},
      {"the front depth failure", [](DepthStencilDesc& d) { d.stencil_frontface.failure_depth = 8; }},
      {"the front pass", [](DepthStencilDesc& d) { d.stencil_frontface.pass_depth_stencil = 8; }},
  };
  for (const auto& [what, change] : rows) {
    FakeDevice f;
    DepthStencilDesc ds;
    change(ds);
    vorn::test::LogCapture log(spdlog::level::err);
    gl_testing::submit_recorded(f.device, [&](CommandBuffer* cb) { create(cb, CmdSetDepthStencilState{ds}); });
    bool line = log.has("a depth-stencil state has a compare function or operation out of range");
    EXPECT(std::string(what) + (std::string(what) == "in range" ? ": no line" : " at 8: the line"),
           std::string(what) == "in range" ? !line : line);
  }
}

void depth_stencil_and_references() {
  FakeDevice f;
  DeviceGL& d = f.device;
  DepthStencilDesc ds;
  ds.bias_enabled = 1;
  ds.depth_test = 1;
  ds.depth_write = 1;
  ds.depth_compare = kLessEqual;
  ds.stencil_test = 1;
  ds.stencil_frontface = StencilFace{1, 2, 7, kEqual, 0xf0, 0x0f, 511};
  ds.stencil_backface = StencilFace{3, 5, 6, kGreater, 0x3, 0xc, 9};
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetDepthStencilState{ds});
  });
  EXPECT("bias, depth test, compare and mask",
         gl_testing::call_at(f.driver, "glEnable 0x8037") >= 0 && gl_testing::call_at(f.driver, "glEnable 0xb71") >= 0 &&
             gl_testing::call_at(f.driver, "glDepthFunc 0x203") >= 0 && gl_testing::call_at(f.driver, "glDepthMask 0x1") >= 0 &&
             gl_testing::call_at(f.driver, "glEnable 0xb90") >= 0);
  EXPECT("back face: its compare, reference, masks and operations",
         gl_testing::call_at(f.driver, "glStencilFuncSeparate 0x405 0x204 0x9 0x3") >= 0 &&
             gl_testing::call_at(f.driver, "glStencilMaskSeparate 0x405 0xc") >= 0 &&
             gl_testing::call_at(f.driver, "glStencilOpSeparate 0x405 0x1e02 0x150a 0x8507") >= 0);
  EXPECT("front face: reference 511 reaches GL as 0",
         gl_testing::call_at(f.driver, "glStencilFuncSeparate 0x404 0x202 0x0 0xf0") >= 0 &&
             gl_testing::call_at(f.driver, "glStencilOpSeparate 0x404 0x0 0x1e01 0x8508") >= 0);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetStencilReference{3, 5}); });
  EXPECT("a reference command sets front 3 and back 5 with the state's compares and read masks",
         gl_testing::call_at(f.driver, "glStencilFuncSeparate 0x405 0x204 0x5 0x3") >= 0 &&
             gl_testing::call_at(f.driver, "glStencilFuncSeparate 0x404 0x202 0x3 0xf0") >= 0);
  DepthStencilDesc off;
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetDepthStencilState{off}); });
  EXPECT("the defaults turn everything off again",
         gl_testing::call_at(f.driver, "glDisable 0x8037") >= 0 && gl_testing::call_at(f.driver, "glDisable 0xb71") >= 0 &&
             gl_testing::call_at(f.driver, "glDisable 0xb90") >= 0 && gl_testing::call_at(f.driver, "glDepthMask 0x0") >= 0 &&
             gl_testing::call_at(f.driver, "glDepthFunc 0x207") >= 0 && d.write_masks.depth == 0);
}

void cull_winding_and_colour() {
  FakeDevice f;
  struct Case {
    const char* what;
    u32 cull;
    std::vector<std::string> want;
  };
  const Case cases[] = {{"0 disables culling", 0, {"glDisable 0xb44"}},
                        {"1 culls front faces", 1, {"glEnable 0xb44", "glCullFace 0x404"}},
                        {"2 culls back faces", 2, {"glEnable 0xb44", "glCullFace 0x405"}},
                        {"any other value culls back faces", 7, {"glEnable 0xb44", "glCullFace 0x405"}}};
  for (const Case& c : cases) {
    f.driver.calls.clear();
    gl_testing::submit_recorded(f.device, [&](CommandBuffer* cb) { create(cb, CmdSetCull{c.cull}); });
    bool all = true;
    for (const std::string& w : c.want) all = all && gl_testing::call_at(f.driver, w) >= 0;
    EXPECT(c.what, all && gl_testing::calls_named(f.driver, "glCullFace") == (c.cull ? 1 : 0));
  }
  f.driver.calls.clear();
  gl_testing::submit_recorded(f.device, [&](CommandBuffer* cb) {
    create(cb, CmdSetWinding{0});
    create(cb, CmdSetWinding{1});
    create(cb, CmdSetBlendColor{{0.5f, 0.25f, 0, 1}});
  });
  i64 cw = gl_testing::call_at(f.driver, "glFrontFace 0x900");
  EXPECT("winding 0 is clockwise, 1 counter-clockwise", cw >= 0 && gl_testing::call_at(f.driver, "glFrontFace 0x901", cw) > cw);
  EXPECT("the blend colour is one call, each component in its place",
         gl_testing::calls_named(f.driver, "glBlendColor") == 1 &&
             gl_testing::call_at(f.driver, "glBlendColor 0.5 0.25 0 1") >= 0);
}

void sampler_states() {
  FakeDevice f;
  DeviceGL& d = f.device;
  States st;
  RenderState s = gl_testing::build(d, gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat2}}), st.lib.lib);
  ID32 name = gl_testing::intern("material.albedo");
  SamplerState samplers[2] = {11, 12};
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { record_set_sampler_state(cb, name, samplers, 2); });
  EXPECT("without a current program nothing is stored",
         d.state_program(s) && vn::hash::size(d.state_program(s)->sampler_slots) == 0);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    create(cb, CmdSetRenderState{s});
    record_set_sampler_state(cb, name, samplers, 2);
  });
  ProgramGL* p = d.state_program(s);
  u32 k0[2] = {name, 0}, k1[2] = {name, 1};
  EXPECT("each sampler under the hash of (input, element), without a GL call",
         p && vn::hash::get(p->sampler_slots, core::hash_64(k0, 8), 0u) == 11 &&
             vn::hash::get(p->sampler_slots, core::hash_64(k1, 8), 0u) == 12 &&
             gl_testing::calls_named(f.driver, "glBindSampler") == 0);
}

void compute_commands() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Library lib("test: gl/commands compute", {gl_testing::fn("copy", "#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n")});
  RenderState cs = 0;
  d.create_compute_state(&cs, (u64)lib.lib->id | ((u64)gl_testing::intern("copy") << 32), lib.lib);
  f.driver.calls.clear();
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    ComputeEncoder* ce = create_compute_encoder(cb, 0, gl_testing::intern("test: gl/a compute layer"));
    create(cb, CmdSetComputeState{cs});
    create(cb, CmdDispatch{2, 3, 4});
    end_compute_encoder(ce);
  });
  i64 dispatch = gl_testing::call_at(f.driver, "glDispatchCompute 0x2 0x3 0x4");
  EXPECT("the compute state's program is used, then dispatched",
         d.current_compute_state == cs && d.current_program == d.state_program(cs) && dispatch >= 0 &&
             gl_cache().bound_program == d.state_program(cs)->program);
  EXPECT("the span is a debug group ending with a full barrier",
         gl_testing::call_at(f.driver, "glPushDebugGroup 0x824a 0x0 0x18") >= 0 &&
             gl_testing::call_at(f.driver, "glMemoryBarrier 0xffffffff", dispatch) > dispatch &&
             f.driver.count("glPopDebugGroup") == 1);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    f.driver.calls.clear();
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { create(cb, CmdSetComputeState{4242}); });
    EXPECT("a stale compute state is refused with a line and changes nothing",
           log.has("compute state 4242 has no program") && d.current_compute_state == cs);
  }
  FakeDevice old(4, 2);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    gl_testing::submit_recorded(old.device, [&](CommandBuffer* cb) { create(cb, CmdDispatch{1, 1, 1}); });
    EXPECT("a 4.2 context has no dispatch: a line, no call",
           log.has("dispatch needs gl 4.3 compute") && old.driver.count("glDispatchCompute") == 0);
  }
}

void enumeration_tables() {
  struct Case {
    const char* what;
    u32 (*map)(u32, bool*);
    u32 value;
    u32 want;
    bool ok;
  };
  const Case cases[] = {
      {"compare never", gl_compare_function, 0, 0x0200, true},
      {"compare less", gl_compare_function, 1, 0x0201, true},
      {"compare equal", gl_compare_function, 2, 0x0202, true},
      {"compare less-equal", gl_compare_function, 3, 0x0203, true},
      {"compare greater", gl_compare_function, 4, 0x0204, true},
      {"compare not equal", gl_compare_function, 5, 0x0205, true},
      {"compare greater-equal", gl_compare_function, 6, 0x0206, true},
      {"compare always", gl_compare_function, 7, 0x0207, true},
      {"compare out of range", gl_compare_function, 8, 0x0207, false},
      {"stencil keep", gl_stencil_operation, 0, 0x1E00, true},
      {"stencil zero", gl_stencil_operation, 1, 0, true},
      {"stencil replace", gl_stencil_operation, 2, 0x1E01, true},
      {"stencil increment", gl_stencil_operation, 3, 0x1E02, true},
      {"stencil decrement", gl_stencil_operation, 4, 0x1E03, true},
      {"stencil invert", gl_stencil_operation, 5, 0x150A, true},
      {"stencil increment wrap", gl_stencil_operation, 6, 0x8507, true},
      {"stencil decrement wrap", gl_stencil_operation, 7, 0x8508, true},
      {"stencil just out of range", gl_stencil_operation, 8, 0x1E00, false},
      {"stencil out of range", gl_stencil_operation, 9, 0x1E00, false},
      {"blend add", gl_blend_operation, 0, 0x8006, true},
      {"blend subtract", gl_blend_operation, 1, 0x800A, true},
      {"blend reverse subtract", gl_blend_operation, 2, 0x800B, true},
      {"blend min", gl_blend_operation, 3, 0x8007, true},
      {"blend max", gl_blend_operation, 4, 0x8008, true},
      {"blend out of range", gl_blend_operation, 5, 0x8006, false},
      {"factor zero", gl_blend_factor, 0, 0, true},
      {"factor one", gl_blend_factor, 1, 1, true},
      {"factor source colour", gl_blend_factor, 2, 0x0300, true},
      {"factor one minus source colour", gl_blend_factor, 3, 0x0301, true},
      {"factor source alpha", gl_blend_factor, 4, 0x0302, true},
      {"factor one minus source alpha", gl_blend_factor, 5, 0x0303, true},
      {"factor destination colour", gl_blend_factor, 6, 0x0306, true},
      {"factor one minus destination colour", gl_blend_factor, 7, 0x0307, true},
      {"factor destination alpha", gl_blend_factor, 8, 0x0304, true},
      {"factor one minus destination alpha", gl_blend_factor, 9, 0x0305, true},
      {"factor saturate", gl_blend_factor, 10, 0x0308, true},
      {"factor constant colour", gl_blend_factor, 11, 0x8001, true},
      {"factor one minus constant colour", gl_blend_factor, 12, 0x8002, true},
      {"factor constant alpha", gl_blend_factor, 13, 0x8003, true},
      {"factor one minus constant alpha", gl_blend_factor, 14, 0x8004, true},
      {"factor out of range", gl_blend_factor, 15, 1, false},
      {"points", gl_primitive, 0, 0x0000, true},
      {"lines", gl_primitive, 1, 0x0001, true},
      {"line strip", gl_primitive, 2, 0x0003, true},
      {"triangles", gl_primitive, 3, 0x0004, true},
      {"triangle strip", gl_primitive, 4, 0x0005, true},
      {"primitive out of range", gl_primitive, 5, 0x0004, false},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    u32 got = c.map(c.value, &ok);
    EXPECT(std::string(c.what) + ": " + gl::fake::hex(got), got == c.want && ok == c.ok);
  }
}

// ---------------------------------------------------------------------------
// Real context

// Integer targets cleared to four different channel values, signed and unsigned, read back.
void real_integer_clears() {
  gl_testing::RealDevice r(kSuite, "integer clears, every channel");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  Image c[2] = {};
  d.create_image(&c[0], image_desc(PixelFormat::rgba32Sint, 4, 4));
  d.create_image(&c[1], image_desc(PixelFormat::rgba32Uint, 4, 4));
  RenderPassInfo clear = pass_on({c[0], c[1]});
  const f32 values[2][4] = {{-3, 5, -7, 9}, {1, 4, 6, 8}};
  for (i32 i = 0; i < 2; ++i) {
    clear.color[i].load_action = (u32)LoadAction::clear;
    memcpy(clear.color[i].clear, values[i], sizeof(values[i]));
  }
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) { end_render_encoder(create_render_encoder(cb, clear)); });
  const i32 want[2][4] = {{-3, 5, -7, 9}, {1, 4, 6, 8}};
  for (i32 i = 0; i < 2; ++i) {
    i32 bytes = 0;
    char* px = d.image_get_bytes(c[i], &bytes, 0);
    bool same = px && bytes == 4 * 4 * 16;
    for (i32 p = 0; same && p < 16; ++p) same = memcmp(px + p * 16, want[i], 16) == 0;
    free(px);
    EXPECT(i == 0 ? "rgba32Sint holds -3, 5, -7, 9" : "rgba32Uint holds 1, 4, 6, 8", same);
  }
  EXPECT("no GL error", gl_clean());
}

void real_clears() {
  gl_testing::RealDevice r(kSuite, "independent clears");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  States st;
  RenderStateInfo info = gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat2}});
  for (TargetBlend& b : info.blends) b.target.write_mask = 0;
  RenderState closed = gl_testing::build(d, info, st.lib.lib);
  EXPECT("the masked state builds", d.render_state_ready(closed));
  Image c[4] = {};
  d.create_image(&c[0], image_desc(PixelFormat::rgba8Unorm, 8, 8));
  d.create_image(&c[1], image_desc(PixelFormat::rgba8Unorm, 8, 8));
  d.create_image(&c[2], image_desc(PixelFormat::rgba8Unorm, 8, 8));
  d.create_image(&c[3], image_desc(PixelFormat::r32Uint, 8, 8));
  std::vector<u8> blue(8 * 8 * 4);
  for (size_t i = 0; i < blue.size(); i += 4) blue[i] = 0, blue[i + 1] = 0, blue[i + 2] = 255, blue[i + 3] = 255;
  d.image_replace(c[1], 0, 0, 8, 8, 0, 0, blue.data(), (i32)blue.size());
  DepthStencilDesc ds;
  ds.depth_write = 0;
  RenderPassInfo clear = pass_on({c[0], c[1], c[2], c[3]});
  const f32 red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  clear.color[0].load_action = (u32)LoadAction::clear;
  memcpy(clear.color[0].clear, red, sizeof(red));
  clear.color[2].load_action = (u32)LoadAction::clear;
  memcpy(clear.color[2].clear, green, sizeof(green));
  clear.color[3].load_action = (u32)LoadAction::clear;
  clear.color[3].clear[0] = 7;
  clear.depth.load_action = (u32)LoadAction::clear;
  clear.depth.clear = 1.0;
  gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
    // The first pass leaves every write mask closed.
    RenderEncoder* re = create_render_encoder(cb, pass_on({c[0], c[1], c[2], c[3]}));
    create(cb, CmdSetRenderState{closed});
    create(cb, CmdSetDepthStencilState{ds});
    end_render_encoder(re);
    end_render_encoder(create_render_encoder(cb, clear));
  });
  auto all_pixels = [&](Image image, std::vector<u8> want) {
    i32 bytes = 0;
    char* px = d.image_get_bytes(image, &bytes, 0);
    bool same = px && bytes == 8 * 8 * (i32)want.size();
    for (i32 i = 0; same && i < 64; ++i) same = memcmp(px + i * want.size(), want.data(), want.size()) == 0;
    free(px);
    return same;
  };
  EXPECT("target 0 takes its own clear colour", all_pixels(c[0], {255, 0, 0, 255}));
  EXPECT("target 1, loaded, keeps its contents", all_pixels(c[1], {0, 0, 255, 255}));
  EXPECT("target 2 takes its own clear colour", all_pixels(c[2], {0, 255, 0, 255}));
  EXPECT("target 3, unsigned, holds 7", all_pixels(c[3], {7, 0, 0, 0}));
  gl::GLint mask[4] = {1, 1, 1, 1}, depth = 1;
  gl::fn().GetIntegerv(gl::kColorWritemask, mask);
  gl::fn().GetIntegerv(gl::kDepthWritemask, &depth);
  EXPECT("the state's closed masks are back after the clears",
         mask[0] == 0 && mask[1] == 0 && mask[2] == 0 && mask[3] == 0 && depth == 0 && gl_clean());
}

// ---------------------------------------------------------------------------
// Real context: states read back from the pixels they draw

// A triangle over the whole target at the depth of its z, in one constant colour on targets
// 0 and 1; "fs_b" draws another colour, for a second draw over the first.
const char* const kDepthVertex =
    "#version 450\nin vec3 v_in_position;\nvoid main() { gl_Position = vec4(v_in_position, 1.0); }\n";
const char* const kConstantFragment =
    "#version 450\nlayout(location = 0) out vec4 c0;\nlayout(location = 1) out vec4 c1;\n"
    "void main() { c0 = vec4(0.25, 0.5, 0.75, 0.5); c1 = c0; }\n";
const char* const kOtherFragment =
    "#version 450\nlayout(location = 0) out vec4 c0;\nlayout(location = 1) out vec4 c1;\n"
    "void main() { c0 = vec4(1.0, 1.0, 0.0, 1.0); c1 = c0; }\n";

// No blending, every channel written.
constexpr ColorTarget kOpaque{15, 0, 0, 0, 1, 1, 0, 0};

// Two 8x8 colour targets cleared to kDestination and a depth-stencil image, drawn through the
// command buffers and read back whole.
struct StatePixels {
  DeviceGL& d;
  VertexArray vao;
  Library lib{"test: gl/commands pixels",
              {gl_testing::fn("vs", kDepthVertex), gl_testing::fn("fs", kConstantFragment),
               gl_testing::fn("fs_b", kOtherFragment)}};
  Image color[2] = {};
  Image depth = 0;
  static constexpr f32 kDestination[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  explicit StatePixels(DeviceGL& device) : d(device) {
    d.create_image(&color[0], image_desc(PixelFormat::rgba8Unorm, 8, 8));
    d.create_image(&color[1], image_desc(PixelFormat::rgba8Unorm, 8, 8));
    d.create_image(&depth, image_desc(PixelFormat::depth24Unorm_stencil8, 8, 8));
  }
  RenderState state(const ColorTarget& t0, const ColorTarget& t1, const char* fs = "fs", f32 blend_color = 0) {
    RenderStateInfo info = gl_testing::state_info(lib.lib->id, "vs", fs, {{"position", kFloat3}});
    info.format.strides[0] = 12;
    for (f32& c : info.desc.blend_color) c = blend_color;
    info.blends[0].target = t0;
    info.blends[1].target = t1;
    return gl_testing::build(d, info, lib.lib);
  }
  // The clears: colours to kDestination, depth to `clear_depth`, stencil to `clear_stencil`
  // (without a stencil clear the depth clear waits for the first draw that tests depth).
  RenderPassInfo pass(f64 clear_depth = 1.0, i32 clear_stencil = -1) const {
    RenderPassInfo p = pass_on({color[0], color[1]});
    for (i32 i = 0; i < 2; ++i) {
      p.color[i].load_action = (u32)LoadAction::clear;
      memcpy(p.color[i].clear, kDestination, sizeof(kDestination));
    }
    p.depth.image = depth;
    p.depth.load_action = (u32)LoadAction::clear;
    p.depth.clear = clear_depth;
    p.stencil.image = depth;
    if (clear_stencil >= 0) {
      p.stencil.load_action = (u32)LoadAction::clear;
      p.stencil.clear = (u32)clear_stencil;
    }
    return p;
  }
  // One triangle over the whole target at depth z, clockwise when `cw`.
  VertexBuffer triangle(f32 z, bool cw = false) {
    const f32 ccw_points[9] = {-1, -1, z, 3, -1, z, -1, 3, z};
    const f32 cw_points[9] = {-1, -1, z, -1, 3, z, 3, -1, z};
    VertexBuffer vb = 0;
    d.create_vertex_buffer(&vb, cw ? cw_points : ccw_points, sizeof(ccw_points));
    return vb;
  }
  // A blend colour above 0 is recorded after the state, over the state's own.
  void draw(CommandBuffer* cb, RenderState s, VertexBuffer vb, f32 blend_color = 0) {
    create(cb, CmdSetRenderState{s});
    if (blend_color > 0) create(cb, CmdSetBlendColor{{blend_color, blend_color, blend_color, blend_color}});
    record_set_vertex_buffer(cb, vb, 0, 0, BufferKind::vertex);
    CmdDraw c{};
    c.primitive = 3;
    c.count = 3, c.instance_count = 1;
    record_draw(cb, c);
  }
  // Every pixel of colour target `t` within 2 of `want` (0..255); the first one off is kept.
  bool all(i32 t, const u8 (&want)[4], std::string* seen = nullptr) {
    i32 bytes = 0;
    char* px = d.image_get_bytes(color[t], &bytes, 0);
    bool same = px && bytes == 8 * 8 * 4;
    for (i32 i = 0; same && i < 64; ++i)
      for (i32 k = 0; k < 4; ++k) {
        i32 got = ((const u8*)px)[i * 4 + k];
        if (got < want[k] - 2 || got > want[k] + 2) {
          same = false;
          if (seen)
            *seen = std::to_string(((const u8*)px)[i * 4]) + " " + std::to_string(((const u8*)px)[i * 4 + 1]) + " " +
                    std::to_string(((const u8*)px)[i * 4 + 2]) + " " + std::to_string(((const u8*)px)[i * 4 + 3]);
          break;
        }
      }
    free(px);
    return same;
  }
};

void real_blends_read_back() {
  gl_testing::RealDevice r(kSuite, "blends read back");
  if (!r.ok) return;
  StatePixels px(*r.device);
  DeviceGL& d = px.d;
  // The fragment colour (0.25, 0.5, 0.75, 0.5) over the clear colour (0.5, 0.25, 1, 1).
  const ColorTarget over{15, 1, 0, 0, 1, 4, 0, 5};                 // rgb by source alpha, alpha replaced
  const ColorTarget reverse_subtract{15, 1, 0, 2, 1, 1, 0, 1};     // rgb destination - source
  const ColorTarget max_rgb_min_alpha{15, 1, 3, 4, 1, 1, 1, 1};
  const ColorTarget constant{15, 1, 0, 0, 13, 11, 0, 0};           // source by the blend colour
  const ColorTarget red_and_alpha{9, 0, 0, 0, 1, 1, 0, 0};
  struct Case {
    const char* what;
    ColorTarget t0, t1;
    u8 want0[4], want1[4];
    f32 state_color = 0, command_color = 0;  // the blend colour of the state, and one recorded after it
  };
  const Case cases[] = {
      {"target 0 opaque, target 1 over by source alpha", kOpaque, over, {64, 128, 191, 128}, {96, 96, 223, 128}},
      {"target 0 reverse-subtracted, target 1 writing red and alpha only", reverse_subtract, red_and_alpha,
       {64, 0, 64, 128}, {64, 64, 255, 128}},
      {"target 0 the larger rgb and smaller alpha, target 1 by the state's blend colour", max_rgb_min_alpha, constant,
       {128, 128, 255, 128}, {32, 64, 96, 64}, 0.5f},
      {"target 1 by a blend colour recorded after the state", kOpaque, constant, {64, 128, 191, 128},
       {32, 64, 96, 64}, 0.25f, 0.5f},
  };
  for (const Case& c : cases) {
    RenderState s = px.state(c.t0, c.t1, "fs", c.state_color);
    VertexBuffer vb = px.triangle(0.5f);
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      RenderEncoder* re = create_render_encoder(cb, px.pass());
      px.draw(cb, s, vb, c.command_color);
      end_render_encoder(re);
    });
    std::string seen0, seen1;
    bool t0 = px.all(0, c.want0, &seen0), t1 = px.all(1, c.want1, &seen1);
    EXPECT(std::string(c.what) + ": target 0 " + seen0 + ", target 1 " + seen1, t0 && t1);
  }
  EXPECT("no GL error", gl_clean());
}

void real_depth_stencil_and_cull_read_back() {
  gl_testing::RealDevice r(kSuite, "depth, stencil and culling read back");
  if (!r.ok) return;
  StatePixels px(*r.device);
  DeviceGL& d = px.d;
  RenderState first = px.state(kOpaque, kOpaque), second = px.state(kOpaque, kOpaque, "fs_b");
  const u8 drawn[4] = {64, 128, 191, 128}, other[4] = {255, 255, 0, 255}, kept[4] = {128, 64, 255, 255};

  // One draw under a depth-stencil state, cull mode and winding into a target cleared to depth
  // 0.5 and the case's stencil value.
  auto stencil = [](u32 compare, u32 reference, u32 pass_op = 0) {
    StencilFace s;
    s.stencil_compare = compare, s.reference = reference, s.pass_depth_stencil = pass_op;
    return s;
  };
  auto ds_of = [](u32 depth_test, u32 compare, u32 stencil_test, StencilFace front, StencilFace back = {}) {
    DepthStencilDesc ds;
    ds.depth_test = depth_test, ds.depth_compare = compare, ds.stencil_test = stencil_test;
    ds.stencil_frontface = front, ds.stencil_backface = back;
    return ds;
  };
  struct Case {
    const char* what;
    DepthStencilDesc ds;
    i32 clear_stencil;
    u32 cull, winding;
    bool clockwise;
    bool want_drawn;
  };
  const Case cases[] = {
      {"depth 0.25 passes less than 0.5", ds_of(1, kLess, 0, {}), 0, 0, 1, false, true},
      {"depth 0.25 fails greater than 0.5", ds_of(1, kGreater, 0, {}), 0, 0, 1, false, false},
      {"depth test off: a failing compare is not applied", ds_of(0, kNever, 0, {}), 0, 0, 1, false, true},
      {"stencil equal to the cleared 3 passes", ds_of(0, kAlways, 1, stencil(kEqual, 3)), 3, 0, 1, false, true},
      {"stencil equal to 2 fails against 3", ds_of(0, kAlways, 1, stencil(kEqual, 2)), 3, 0, 1, false, false},
      {"stencil test off: a failing compare is not applied", ds_of(0, kAlways, 0, stencil(kNever, 0)), 0, 0, 1, false,
       true},
      {"reference 511 is 0 until a reference command", ds_of(0, kAlways, 1, stencil(kEqual, 511)), 0, 0, 1, false, true},
      {"the back face's stencil does not hold a front face back", ds_of(0, kAlways, 1, {}, stencil(kNever, 0)), 0, 0, 1,
       false, true},
      {"a counter-clockwise triangle is kept by back culling", ds_of(0, kAlways, 0, {}), 0, 2, 1, false, true},
      {"and culled by front culling", ds_of(0, kAlways, 0, {}), 0, 1, 1, false, false},
      {"a clockwise triangle is a back face under winding 1", ds_of(0, kAlways, 0, {}), 0, 2, 1, true, false},
      {"and a front face under winding 0", ds_of(0, kAlways, 0, {}), 0, 2, 0, true, true},
  };
  for (const Case& c : cases) {
    VertexBuffer vb = px.triangle(0.25f, c.clockwise);
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      RenderEncoder* re = create_render_encoder(cb, px.pass(0.5, c.clear_stencil));
      create(cb, CmdSetDepthStencilState{c.ds});
      create(cb, CmdSetCull{c.cull});
      create(cb, CmdSetWinding{c.winding});
      px.draw(cb, first, vb);
      end_render_encoder(re);
    });
    std::string seen;
    bool same = px.all(0, c.want_drawn ? drawn : kept, &seen);
    EXPECT(std::string(c.what) + ": " + (c.want_drawn ? "drawn" : "not drawn") + " " + seen, same);
  }

  // Two draws, the second farther and in the other colour: it shows only where the first left
  // its depth unwritten. The depth clear waits for the first draw, and opens the depth mask for
  // itself alone.
  VertexBuffer near = px.triangle(0.25f), far = px.triangle(0.75f);
  for (u32 write : {1u, 0u}) {
    DepthStencilDesc ds = ds_of(1, kLess, 0, {});
    ds.depth_write = write;
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      RenderEncoder* re = create_render_encoder(cb, px.pass(1.0));
      create(cb, CmdSetCull{0});
      create(cb, CmdSetWinding{1});
      create(cb, CmdSetDepthStencilState{ds});
      px.draw(cb, first, near);
      px.draw(cb, second, far);
      end_render_encoder(re);
    });
    std::string seen;
    bool same = px.all(0, write ? drawn : other, &seen);
    EXPECT(std::string(write ? "depth written: the farther draw is hidden " : "depth not written: it shows ") + seen,
           same);
  }

  // The first draw replaces the stencil with its reference 5; the second passes an equal test
  // only with the reference command's 5 (the state's own reference is 0). The triangles are
  // front faces, so the front face's operations apply.
  DepthStencilDesc replace = ds_of(0, kAlways, 1, stencil(kAlways, 5, 2));
  DepthStencilDesc equal = ds_of(0, kAlways, 1, stencil(kEqual, 0));
  for (bool command : {true, false}) {
    gl_testing::submit_recorded(d, [&](CommandBuffer* cb) {
      RenderEncoder* re = create_render_encoder(cb, px.pass(1.0, 0));
      create(cb, CmdSetCull{0});
      create(cb, CmdSetWinding{1});
      create(cb, CmdSetDepthStencilState{replace});
      px.draw(cb, first, near);
      create(cb, CmdSetDepthStencilState{equal});
      if (command) create(cb, CmdSetStencilReference{5, 5});
      px.draw(cb, second, near);
      end_render_encoder(re);
    });
    std::string seen;
    bool same = px.all(0, command ? other : drawn, &seen);
    EXPECT(std::string(command ? "a stencil of 5 written, then matched by reference 5 "
                               : "without the reference command the state's 0 does not match it ") +
               seen,
           same);
  }
  EXPECT("no GL error", gl_clean());
}

// A blend field out of range takes its fallback and is named by one line; a state whose every
// field is in range logs none. Both paths: per target and target 0 alone (3.3).
void blend_ranges() {
  States st;
  struct Case {
    const char* what;
    u32 ColorTarget::*field;
    u32 value;
  };
  const Case cases[] = {
      {"every field in range", nullptr, 0},
      {"the rgb operation 5", &ColorTarget::op_rgb, 5},
      {"the alpha operation 5", &ColorTarget::op_alpha, 5},
      {"the rgb source factor 15", &ColorTarget::src_rgb, 15},
      {"the rgb destination factor 15", &ColorTarget::dest_rgb, 15},
      {"the alpha source factor 15", &ColorTarget::src_alpha, 15},
      {"the alpha destination factor 15", &ColorTarget::dest_alpha, 15},
  };
  for (i32 minor : {5, 3}) {
    FakeDevice f(minor == 5 ? 4 : 3, minor);
    for (const Case& c : cases) {
      RenderStateInfo info = gl_testing::state_info(st.id(), "vs", "fs", {{"position", kFloat2}});
      for (TargetBlend& b : info.blends) b.target = ColorTarget{15, 1, 1, 2, 4, 5, 9, 3};
      if (c.field) info.blends[0].target.*c.field = c.value;
      RenderState s = gl_testing::build(f.device, info, st.lib.lib);
      vorn::test::LogCapture log(spdlog::level::err);
      gl_testing::submit_recorded(f.device, [&](CommandBuffer* cb) { create(cb, CmdSetRenderState{s}); });
      std::string line = "render state " + std::to_string(s) + " has a blend operation or factor out of range\n";
      EXPECT(std::string(minor == 5 ? "per target, " : "on 3.3, ") + c.what + (c.field ? ": its line" : ": no line"),
             log.has(line) == (c.field != nullptr) && !log.has("out of range") == (c.field == nullptr));
    }
  }
}

void register_render_gl_commands() {
  vorn::test::register_test("render.gl.commands", "the handler table", handler_table);
  vorn::test::register_test("render.gl.commands", "start and end", start_and_end);
  vorn::test::register_test("render.gl.commands", "pass viewports, scissors and debug groups", pass_viewports_and_groups);
  vorn::test::register_test("render.gl.commands", "clears target by target", clears_target_by_target);
  vorn::test::register_test("render.gl.commands", "clears open the write masks and put them back", clears_open_write_masks);
  vorn::test::register_test("render.gl.commands", "multisample resolves at pass store", resolves);
  vorn::test::register_test("render.gl.commands", "render states: programs, attribute arrays, refusals", render_states);
  vorn::test::register_test("render.gl.commands", "blending per target and on target 0", blending);
  vorn::test::register_test("render.gl.commands", "blend fields out of range", blend_ranges);
  vorn::test::register_test("render.gl.commands", "each channel of a write mask alone", write_mask_channels);
  vorn::test::register_test("render.gl.commands", "depth-stencil state and stencil references", depth_stencil_and_references);
  vorn::test::register_test("render.gl.commands", "depth-stencil fields out of range, each alone", depth_stencil_ranges);
  vorn::test::register_test("render.gl.commands", "cull, winding and blend colour", cull_winding_and_colour);
  vorn::test::register_test("render.gl.commands", "sampler states", sampler_states);
  vorn::test::register_test("render.gl.commands", "compute spans, states and dispatches", compute_commands);
  vorn::test::register_test("render.gl.commands", "enumeration tables", enumeration_tables);
  vorn::test::register_test("render.gl.commands", "real context: clears of several targets", real_clears);
  vorn::test::register_test("render.gl.commands", "real context: integer clears, every channel", real_integer_clears);
  vorn::test::register_test("render.gl.commands", "real context: blends read back", real_blends_read_back);
  vorn::test::register_test("render.gl.commands", "real context: depth, stencil and culling read back",
                            real_depth_stencil_and_cull_read_back);
}

}  // namespace gl_commands_tests

VORN_TEST_REGISTRAR(gl_commands_tests::register_render_gl_commands);

}}  // namespace VORN_UNIT
