// The OpenGL device: first on the stand-in driver (every machine), then on a real context in a
// hidden window when a display with OpenGL 4.5 is there. Without one the real-context cases
// each write one SKIP line with the reason; CTest also runs the suite under xvfb-run, where a
// skip fails the run.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.gl.context.h"
#include "core/runtime/bind/vorn.gl.fake.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.gl");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace fake = vorn::gl::fake;
using WindowDesc = vorn::runtime::game::bind::WindowDesc;
using gl_testing::FakeDevice;
using gl_testing::gl_clean;
using gl_testing::IntSetting;


// A device on a real context for this suite.
struct RealDevice : gl_testing::RealDevice {
  explicit RealDevice(const char* what, bool init = true) : gl_testing::RealDevice(kSuite, what, init) {}
};

// ---------------------------------------------------------------------------
// Stand-in driver

void capabilities_by_version() {
  struct Case {
    i32 major, minor;
    bool compute, mdi, indirect, bitops, gather;
  };
  const Case cases[] = {
      {3, 3, false, false, false, false, false}, {4, 0, false, false, true, true, true},
      {4, 2, false, false, true, true, true},    {4, 3, true, true, true, true, true},
      {4, 5, true, true, true, true, true},      {4, 6, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    FakeDevice f(c.major, c.minor);
    DeviceGL& d = f.device;
    std::string v = std::to_string(c.major) + "." + std::to_string(c.minor) + ": ";
    EXPECT(v + "the version read at init", d.gl_major == c.major && d.gl_minor == c.minor);
    EXPECT(v + "compute", d.supports(core::id32("compute")) == c.compute);
    EXPECT(v + "multi_draw_indirect", d.supports(core::id32("multi_draw_indirect")) == c.mdi);
    EXPECT(v + "indirect", d.supports(core::id32("indirect")) == c.indirect);
    EXPECT(v + "shader_bitops", d.supports(core::id32("shader_bitops")) == c.bitops);
    EXPECT(v + "texture_gather", d.supports(core::id32("texture_gather")) == c.gather);
    bool others = false;
    for (const char* name : {"indirect_count", "subgroups", "shader_f16", "shader_int64", "atomics_int64",
                             "vertex_writable_storage", "bindless", "async_render_state", "unknown thing"})
      others = others || d.supports(core::hash_32(name, strlen(name)));
    EXPECT(v + "everything else is false", !others);
  }
}

void init_on_stand_in() {
  {
    FakeDevice f(4, 2, false);
    vorn::test::LogCapture log;
    f.driver.draw_framebuffer = 7, f.driver.renderbuffer = 3;
    f.device.init(WindowDesc{});
    EXPECT("4.2: the context line says no compute", log.has("vorn / render / gl / context 4.2, compute no\n"));
    EXPECT("the window's framebuffer and renderbuffer are kept",
          f.device.default_framebuffer == 7 && f.device.default_renderbuffer == 3);
    EXPECT("scissoring, point size and multisampling are on, depth clamp is not",
          f.driver.has("glEnable 0xc11") && f.driver.has("glEnable 0x8642") && f.driver.has("glEnable 0x809d") &&
              !f.driver.has("glEnable 0x864f"));
    EXPECT("4.2 blends per target", f.device.per_target_blending == 1 && !log.has("per target blending unavailable"));
    bool handlers = true;
    for (u32 i = 0; i < kCommandKinds; ++i) handlers = handlers && g_command_handlers[i] != nullptr;
    EXPECT("every handler slot is filled", handlers);
    EXPECT("viewport and scissor have their handlers",
          g_command_handlers[(u32)CommandKind::set_viewport] == &gl_cmd_set_viewport &&
              g_command_handlers[(u32)CommandKind::set_scissor] == &gl_cmd_set_scissor);
  }
  {
    FakeDevice f(3, 3, false);
    vorn::test::LogCapture log;
    f.device.init(WindowDesc{});
    EXPECT("3.3: no per-target blending, said once",
          f.device.per_target_blending == 0 && log.has("per target blending unavailable, every colour target "
                                                       "uses target 0"));
  }
  if (settings::initialized()) {
    FakeDevice f(4, 5, false);
    IntSetting clamp(kGLDepthClampSetting, 1);
    f.device.init(WindowDesc{});
    EXPECT("the depth-clamp setting turns depth clamping on", f.driver.has("glEnable 0x864f"));
  }

  struct FormatCase {
    const char* what;
    i32 depth_bits;
    bool srgb_window;
    i32 srgb_setting;
    u32 color, depth;
  };
  const FormatCase formats[] = {
      {"24 depth bits", 24, false, 0, (u32)PixelFormat::rgba8Unorm, (u32)PixelFormat::depth24Unorm_stencil8},
      {"32 depth bits", 32, false, 0, (u32)PixelFormat::rgba8Unorm, (u32)PixelFormat::depth32Float},
      {"16 depth bits", 16, false, 0, (u32)PixelFormat::rgba8Unorm, (u32)PixelFormat::depth24Unorm_stencil8},
      {"no depth buffer", 0, false, 0, (u32)PixelFormat::rgba8Unorm, 0},
      {"an sRGB window, setting off", 24, true, 0, (u32)PixelFormat::rgba8Unorm_srgb,
       (u32)PixelFormat::depth24Unorm_stencil8},
      {"the sRGB setting", 0, false, 1, (u32)PixelFormat::rgba8Unorm_srgb, 0},
  };
  for (const FormatCase& c : formats) {
    if (c.srgb_setting && !settings::initialized()) continue;
    FakeDevice f(4, 5, false);
    IntSetting srgb(kGLSrgbSetting, c.srgb_setting);
    WindowDesc w;
    w.depth_bits = c.depth_bits;
    w.srgb = c.srgb_window;
    f.device.init(w);
    SwapchainFormats s = f.device.swapchain_formats();
    EXPECT(std::string(c.what) + ": swap-chain formats",
          s.color_format == c.color && s.depth_format == c.depth && s.color_samples == 1 && s.depth_samples == 1);
  }
}

void debug_installation() {
  if (!settings::initialized()) {
    vorn::test::skip(kSuite, "debug output installation", "settings are not running", __FILE__, __LINE__);
    return;
  }
  struct Case {
    const char* what;
    i32 major, minor, level;
    bool request, installed;
  };
  const Case cases[] = {
      {"level 0 installs nothing", 4, 5, 0, false, false},
      {"level 2 installs the callback", 4, 5, 2, true, true},
      {"the default level 3 installs it", 4, 5, -1, true, true},
      {"a driver without the entry point only asks", 3, 3, 3, true, false},
  };
  for (const Case& c : cases) {
    FakeDevice f(c.major, c.minor, false);
    settings::remove(kGLDebugLevelSetting);
    if (c.level >= 0) settings::set_int32(kGLDebugLevelSetting, c.level, false);
    vorn::test::LogCapture log;
    f.device.init(WindowDesc{});
    std::string w = c.what;
    i32 shown = c.level >= 0 ? c.level : 3;
    EXPECT(w + ": the request line",
          log.has("vorn / opengl / request / debug logging (engine.render.opengl.debug_level = " +
                  std::to_string(shown) + ")\n") == c.request);
    EXPECT(w + ": the enabled line", log.has("vorn / opengl / debug / enabled debug callback\n") == c.installed);
    EXPECT(w + ": the callback",
          (f.driver.callback == &gl_debug_callback) == c.installed && f.driver.has("glEnable 0x8242") == c.installed);
    settings::remove(kGLDebugLevelSetting);
  }
}

void debug_messages() {
  struct PassCase {
    i32 level;
    u32 severity;
    bool passes;
  };
  const PassCase passes[] = {
      {0, gl::kDebugSeverityHigh, false},         {1, gl::kDebugSeverityHigh, true},
      {1, gl::kDebugSeverityMedium, false},       {2, gl::kDebugSeverityMedium, true},
      {2, gl::kDebugSeverityLow, false},          {3, gl::kDebugSeverityLow, true},
      {3, gl::kDebugSeverityNotification, false}, {4, gl::kDebugSeverityNotification, true},
      {9, gl::kDebugSeverityNotification, true},  {0, 0x1234, true},
  };
  for (const PassCase& c : passes)
    EXPECT("level " + std::to_string(c.level) + ", severity " + fake::hex(c.severity),
          gl_debug_passes(c.level, c.severity) == c.passes);

  struct LineCase {
    u32 source, type, id, severity;
    i32 length;
    const char* message;
    const char* line;
  };
  const LineCase lines[] = {
      {gl::kDebugSourceApi, gl::kDebugTypeError, 1281, gl::kDebugSeverityHigh, 5, "bad enum here",
       "vorn / opengl / debug / error `1281` of`high` severity from `API`. type: `error`message: bad e"},
      {gl::kDebugSourceShaderCompiler, gl::kDebugTypePerformance, 0, gl::kDebugSeverityMedium, 4, "slow",
       "vorn / opengl / debug / error `0` of`medium` severity from `shader compiler`. type: `performance`message: "
       "slow"},
      {gl::kDebugSourceApplication, gl::kDebugTypeMarker, 7, gl::kDebugSeverityNotification, 2, "hi",
       "vorn / opengl / debug / error `7` of`info` severity from `app`. type: `unknown`message: hi"},
      {0x9999, gl::kDebugTypeUndefinedBehavior, 3, gl::kDebugSeverityLow, 1, "x",
       "vorn / opengl / debug / error `3` of`low` severity from . type: `undefined_behavior`message: x"},
      {gl::kDebugSourceWindowSystem, gl::kDebugTypeDeprecatedBehavior, 4, 0x1, 0, "",
       "vorn / opengl / debug / error `4` of`unknown` severity from `window system`. type: "
       "`deprecated_behavior`message: "},
      {gl::kDebugSourceThirdParty, gl::kDebugTypePortability, 5, gl::kDebugSeverityLow, -1, "whole text",
       "vorn / opengl / debug / error `5` of`low` severity from `third party`. type: `portability`message: whole "
       "text"},
      {gl::kDebugSourceOther, gl::kDebugTypeOther, 6, gl::kDebugSeverityLow, 3, "abc",
       "vorn / opengl / debug / error `6` of`low` severity from `other`. type: `other`message: abc"},
  };
  for (const LineCase& c : lines) {
    std::string got = gl_debug_line(c.source, c.type, c.id, c.severity, c.length, c.message);
    EXPECT(std::string("line: ") + c.line, got == c.line);
  }

  if (settings::initialized()) {
    IntSetting level(kGLDebugLevelSetting, 2);
    vorn::test::LogCapture log(spdlog::level::trace);
    gl_debug_callback(gl::kDebugSourceApi, gl::kDebugTypeOther, 11, gl::kDebugSeverityLow, 3, "low", nullptr);
    gl_debug_callback(gl::kDebugSourceApi, gl::kDebugTypeOther, 12, gl::kDebugSeverityMedium, 3, "med", nullptr);
    EXPECT("level 2: a low message makes no line", !log.has("`11`"));
    EXPECT("a medium one is logged", log.has("error `12` of`medium`"));
    settings::set_int32(kGLDebugLevelSetting, 3, false);
    gl_debug_callback(gl::kDebugSourceApi, gl::kDebugTypeOther, 13, gl::kDebugSeverityLow, 3, "low", nullptr);
    gl_debug_callback(gl::kDebugSourceApi, gl::kDebugTypeOther, 14, gl::kDebugSeverityNotification, 3, "ntf", nullptr);
    EXPECT("the level is read afresh: 3 passes low", log.has("error `13` of`low`"));
    EXPECT("and not notifications", !log.has("`14`"));
    settings::remove(kGLDebugLevelSetting);
    gl_debug_callback(gl::kDebugSourceApi, gl::kDebugTypeOther, 15, gl::kDebugSeverityLow, 3, "low", nullptr);
    gl_debug_callback(gl::kDebugSourceApi, gl::kDebugTypeOther, 16, gl::kDebugSeverityNotification, 3, "ntf", nullptr);
    EXPECT("without the setting the level is 3: low passes, notifications do not",
           log.has("error `15` of`low`") && !log.has("`16`"));
  }
}

void swapchain_and_queues() {
  FakeDevice f;
  DeviceGL& d = f.device;
  i32* size = d.backbuffer_size();
  size[0] = 640, size[1] = 480;
  struct Resize {
    i32 w, h, want_w, want_h;
  };
  const Resize resizes[] = {{0, 600, 640, 480}, {800, 0, 640, 480}, {-5, -5, 640, 480}, {800, 600, 800, 600}};
  for (const Resize& r : resizes) {
    d.resize_swapchain(r.w, r.h);
    EXPECT("resize " + std::to_string(r.w) + "x" + std::to_string(r.h),
          d.backbuffer_size()[0] == r.want_w && d.backbuffer_size()[1] == r.want_h);
  }

  Queue* frame = d.create_queue(0);
  Queue* once = d.create_queue(1);
  EXPECT("queues carry the device, its allocator and a 16 MiB arena",
        frame->device == &d && frame->allocator == d.allocator() && frame->arena && once->one_off == 1 &&
            frame->one_off == 0);
  f.driver.log.clear();
  queue_submit(&d, frame);
  EXPECT("an ordinary frame queue's submit makes no GL call", f.driver.log.empty());
  queue_submit(&d, once);
  EXPECT("nor a one-off queue that nobody waits for", f.driver.log.empty());
  once->wait = 1;
  queue_submit(&d, once);
  EXPECT("a one-off queue waited for finishes the GPU work", f.driver.count("glFinish") == 1);
  d.destroy_queue(frame);
  d.destroy_queue(once);
}

void buffers_on_stand_in() {
  FakeDevice f;
  DeviceGL& d = f.device;
  const char bytes[32] = "vertex bytes";
  VertexBuffer vb = 0;
  IndexBuffer ib = 0;
  d.create_vertex_buffer(&vb, bytes, 32);
  d.create_index_buffer(&ib, bytes, 16);
  EXPECT("a vertex and an index buffer come from one pool", vb && ib && vb != ib);
  EXPECT("valid_index_buffer answers for a vertex buffer's handle",
        d.valid_index_buffer(vb) && d.valid_vertex_buffer(ib));
  EXPECT("each create binds, fills and unbinds its own target",
        f.driver.has("glBindBuffer 0x8892") && f.driver.has("glBindBuffer 0x8893") &&
            f.driver.count("glBufferData") == 2 && f.driver.count("glBindBuffer") == 4);
  f.driver.log.clear();
  d.vertex_buffer_replace(vb, bytes, 24);
  EXPECT("replace orphans the storage first, then uploads", f.driver.count("glBufferData") == 2);
  EXPECT("and records the new size", d.buffers[vb].size == 24);
  d.vertex_buffer_update(vb, bytes, 8, 4, 16);
  EXPECT("update writes a sub-range and keeps the size",
        f.driver.count("glBufferSubData") == 1 && d.buffers[vb].size == 24);
  f.driver.log.clear();
  d.destroy_index_buffer(0);
  d.destroy_vertex_buffer(0x12345);
  EXPECT("destroying handle 0 or a dead handle does nothing", f.driver.log.empty() && d.valid_index_buffer(ib));
  VertexBuffer empty = 0;
  d.create_empty_vertex_buffer(&empty);
  EXPECT("an empty vertex buffer makes a name but no storage", empty && f.driver.count("glGenBuffers") == 1 &&
                                                                  f.driver.count("glBufferData") == 0 &&
                                                                  d.buffers[empty].size == 0);
  d.destroy_index_buffer(ib);
  EXPECT("a destroyed buffer is gone; the others stay", !d.valid_index_buffer(ib) && d.valid_vertex_buffer(vb) &&
                                                           d.valid_vertex_buffer(empty) &&
                                                           f.driver.count("glDeleteBuffers") == 1);
  f.driver.log.clear();
  d.shutdown();
  EXPECT("shutdown deletes every buffer left", f.driver.count("glDeleteBuffers") == 2);
}

void memory_and_resources() {
  FakeDevice f;
  DeviceGL& d = f.device;
  std::vector<char> kb(1024, 1);
  VertexBuffer a = 0, b = 0;
  d.create_vertex_buffer(&a, kb.data(), 1024);
  d.create_index_buffer(&b, kb.data(), 1024);
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = 16;
  Image image = 0;
  d.create_image(&image, desc);
  GpuMemoryInfo m;
  EXPECT("memory is always reported", d.gpu_memory_info(&m));
  EXPECT("two 1,024-byte buffers and a 16x16 rgba8 image: 3,072 bytes in 3 allocations",
        m.buffer_bytes == 2048 && m.image_bytes == 1024 && m.used == 3072 && m.allocations == 3);
  EXPECT("no budget and no blocks", m.budget == 0 && m.blocks == 0);

  ImageDesc arr;
  arr.id = strings::initialized() ? strings::add("shadow atlas") : core::id32("shadow atlas");
  arr.type = (u32)ImageType::image2DArray;
  arr.format = (u32)PixelFormat::rgba16Float;
  arr.width = 256, arr.height = 128, arr.layers = 6, arr.levels = 9;
  ImageDesc one = arr;
  one.levels = 1;
  ImageDesc vol;
  vol.type = (u32)ImageType::image3D;
  vol.format = (u32)PixelFormat::r8Unorm;
  vol.width = 8, vol.height = 4, vol.depth = 2;
  Image ia = 0, io = 0, iv = 0;
  d.create_image(&ia, arr);
  d.create_image(&io, one);
  d.create_image(&iv, vol);
  vn::Array<ResourceEntry> list(d.allocator(), 8);
  d.list_resources(list);
  EXPECT("one record per buffer, then per image", list.count == 6 && list.items[0].kind == 0 &&
                                                     list.items[1].kind == 0 && list.items[2].kind == 1 &&
                                                     list.items[5].kind == 1);
  EXPECT("buffers carry their sizes and nothing else",
        list.items[0].bytes == 1024 && list.items[0].id == 0 && list.items[0].label == 0);
  EXPECT("an image carries its id and size: depth and layers count, mips do not",
        list.items[3].id == arr.id && list.items[3].bytes == 256ull * 128 * 8 * 6 && list.items[5].bytes == 64);
  if (strings::initialized()) {
    std::string l1 = strings::get(list.items[3].label), l2 = strings::get(list.items[4].label);
    std::string l3 = strings::get(list.items[5].label), l4 = strings::get(list.items[2].label);
    EXPECT("array label with mips: " + l1, l1 == "256x128 x6  image2DArray  rgba16Float  mips");
    EXPECT("one level ends after the format: " + l2, l2 == "256x128 x6  image2DArray  rgba16Float");
    EXPECT("a volume shows its depth: " + l3, l3 == "8x4x2  image3D  r8Unorm");
    EXPECT("a plain image: " + l4, l4 == "16x16  image2D  rgba8Unorm");
  }
  d.destroy_image(image);
  d.destroy_vertex_buffer(a);
  GpuMemoryInfo after;
  d.gpu_memory_info(&after);
  EXPECT("destroyed resources leave the count",
        after.allocations == 4 && after.buffer_bytes == 1024 && !d.valid_image(image) && d.valid_image(ia));
  vn::array::set_capacity(list, 0);
}

void timing_on_stand_in() {
  FakeDevice f;
  DeviceGL& d = f.device;
  d.gpu_timing_end();
  EXPECT("an end without a begin does nothing", f.driver.log.empty() && d.gpu_frame_duration() == 0.0);
  f.driver.query_result = 1000;  // the empty query
  d.gpu_timing_begin();
  EXPECT("the first begin makes both queries and runs an empty one",
        d.timer_created && f.driver.count("glGenQueries") == 1 && f.driver.count("glBeginQuery") == 2 &&
            f.driver.count("glEndQuery") == 1 && d.timer_active);
  d.gpu_timing_end();
  EXPECT("frame 1 reads the empty query",
        d.gpu_frame_duration() == 1e-6 && f.driver.has("glGetQueryObjectui64v " + fake::hex(d.timer_queries[0])));
  EXPECT("and swaps the two", d.timer_read_index == 1 && d.timer_write_index == 0 && !d.timer_active);
  f.driver.log.clear();
  d.gpu_timing_end();
  EXPECT("a second end changes nothing", f.driver.log.empty() && d.timer_read_index == 1);
  f.driver.query_result = 2500000;  // frame 1's time
  d.gpu_timing_begin();
  d.gpu_timing_end();
  EXPECT("frame 2 reads frame 1's query", d.gpu_frame_duration() == 0.0025 && f.driver.count("glGenQueries") == 0 &&
                                             f.driver.has("glGetQueryObjectui64v " + fake::hex(d.timer_queries[1])));
  f.driver.log.clear();
  d.shutdown();
  EXPECT("shutdown deletes the two queries in one call",
         f.driver.count("glDeleteQueries") == 1 && gl_testing::call_at(f.driver, "glDeleteQueries 0x2") >= 0 &&
             !d.timer_created);
}

// A CPU rasteriser's present waits for the next submit, the frame's commands flushed at once;
// elsewhere the present runs at once.
void presents_on_stand_in() {
  EXPECT("CPU rasterisers are told by their renderer text",
         gl_renderer_on_cpu("llvmpipe (LLVM 15.0.6, 256 bits)") && gl_renderer_on_cpu("softpipe") &&
             !gl_renderer_on_cpu("Mesa Intel(R) UHD Graphics 620") && !gl_renderer_on_cpu(nullptr));
  FakeDevice f;
  DeviceGL& d = f.device;
  EXPECT("the stand-in driver presents at once", !d.presents_late());
  int presents = 0;
  auto present = [](void* user) { *(int*)user += 1; };
  d.present(present, &presents);
  EXPECT("a present runs at once, nothing flushed", presents == 1 && f.driver.count("glFlush") == 0);

  d.presents_late_ = true;
  Queue* queue = d.create_queue(0);
  Queue* one_off = d.create_queue(1);
  d.gpu_timing_begin();
  f.driver.log.clear();
  d.present(present, &presents);
  const auto at = [&](const char* name) {
    for (size_t i = 0; i < f.driver.log.size(); ++i)
      if (f.driver.log[i].rfind(name, 0) == 0) return (int)i;
    return -1;
  };
  EXPECT("a late present flushes and waits", presents == 1 && f.driver.count("glFlush") == 1);
  EXPECT("the frame's timer ends before the flush",
         !d.timer_active && at("glEndQuery") >= 0 && at("glEndQuery") < at("glFlush"));
  d.queue_submit_start(one_off);
  EXPECT("any submit presents first", presents == 2);
  d.queue_submit_start(queue);
  EXPECT("once", presents == 2);
  d.present(present, &presents);
  d.present(present, &presents);
  EXPECT("a frame without a submit presents the one before at its own present", presents == 3);
  d.destroy_queue(queue);
  d.destroy_queue(one_off);
  d.shutdown();
  d.present_pending();
  EXPECT("shutdown drops a waiting present", presents == 3);
}

void caches_and_state_commands() {
  FakeDevice f;
  DeviceGL& d = f.device;
  gl_use_program(5);
  gl_use_program(5);
  gl_bind_framebuffer(2);
  gl_bind_framebuffer(2);
  gl_bind_renderbuffer(3);
  gl_bind_renderbuffer(3);
  gl_bind_framebuffer(0);
  EXPECT("a repeated bind makes no call", f.driver.count("glUseProgram") == 1 &&
                                             f.driver.count("glBindFramebuffer") == 2 &&
                                             f.driver.count("glBindRenderbuffer") == 1);

  Queue* q = d.create_queue(0);
  // Replays what lies between a buffer's start and end: those two put the viewport and scissor
  // back to the backbuffer (render.gl.commands checks them).
  auto submit = [&](auto&&... payloads) {
    CommandBuffer* cb = create_command_buffer(q);
    (create(cb, payloads), ...);
    commit_command_buffer(cb);
    for (u64 i = 1; i + 1 < cb->commands.count; ++i) {
      Command* c = cb->commands.items[i];
      c->handler(&d, cb, c->payload(), 1);
    }
    vn::array::clear(q->buffers);
    vn::reset_linear(q->arena);
  };
  f.driver.log.clear();
  CmdSetViewport v{{10.7f, 20.2f, 300.9f, 200.5f}};
  submit(v, v, v);
  EXPECT("three identical viewports make one call", f.driver.count("glViewport") == 1);
  const i32* vc = gl_cache().viewport;
  EXPECT("with the values cut towards zero", vc[0] == 10 && vc[1] == 20 && vc[2] == 300 && vc[3] == 200);
  CmdSetViewport w{{10.2f, 20.9f, 300.1f, 200.9f}};
  submit(w);
  EXPECT("values that truncate alike make none", f.driver.count("glViewport") == 1);
  CmdSetViewport x{{0, 0, 64, 64}};
  submit(x, v);
  EXPECT("each change makes one", f.driver.count("glViewport") == 3);
  // The cached rectangles, each field changed alone: every change is one call with it.
  for (int field = 0; field < 4; ++field)
    for (const bool scissor : {false, true}) {
      i32 r[4] = {1, 2, 30, 40};
      scissor ? gl_scissor(r[0], r[1], r[2], r[3]) : gl_viewport(r[0], r[1], r[2], r[3]);
      f.driver.calls.clear();
      r[field] += 5;
      scissor ? gl_scissor(r[0], r[1], r[2], r[3]) : gl_viewport(r[0], r[1], r[2], r[3]);
      const std::string call = std::string(scissor ? "glScissor" : "glViewport") + " " + gl::fake::hex((u64)r[0]) + " " +
                               gl::fake::hex((u64)r[1]) + " " + gl::fake::hex((u64)r[2]) + " " + gl::fake::hex((u64)r[3]);
      EXPECT(std::string(scissor ? "scissor" : "viewport") + " field " + std::to_string(field) + " changed alone is one call",
             f.driver.calls.size() == 1 && f.driver.calls[0] == call);
    }

  struct ScissorCase {
    const char* what;
    i32 viewport[4];
    i32 target[2];
    f32 rect[4];
    u8 reset;
    i32 want[4];
  };
  const ScissorCase scissors[] = {
      {"whole viewport", {0, 0, 800, 600}, {800, 600}, {0.1f, 0.1f, 0.2f, 0.2f}, 1, {0, 0, 800, 600}},
      {"a quarter, flipped to GL's origin", {0, 0, 8, 8}, {8, 8}, {0.75f, 0.25f, 0.5f, 0.5f}, 0, {6, 2, 2, 4}},
      {"inside an offset viewport", {100, 50, 200, 100}, {400, 300}, {0.5f, 0, 0.5f, 1}, 0, {200, 150, 100, 100}},
      {"kept inside the viewport", {0, 0, 4, 8}, {8, 8}, {0.5f, 0, 1, 1}, 0, {2, 0, 2, 8}},
      {"whole flag inside a smaller viewport", {2, 2, 4, 4}, {8, 8}, {0, 0, 1, 1}, 1, {2, 2, 4, 4}},
      {"kept inside the target", {0, 0, 8, 8}, {6, 6}, {0.5f, 0.5f, 1, 1}, 0, {4, 0, 2, 2}},
  };
  for (const ScissorCase& c : scissors) {
    memcpy(d.pass_viewport, c.viewport, sizeof(c.viewport));
    gl_cache().target_size[0] = c.target[0], gl_cache().target_size[1] = c.target[1];
    f.driver.log.clear();
    CmdSetScissor s{{c.rect[0], c.rect[1], c.rect[2], c.rect[3]}, c.reset};
    submit(s, s);
    const i32* sc = gl_cache().scissor;
    EXPECT(std::string(c.what) + ": one call for two commands, the resolved rectangle",
          f.driver.count("glScissor") == 1 && sc[0] == c.want[0] && sc[1] == c.want[1] && sc[2] == c.want[2] &&
              sc[3] == c.want[3]);
  }
  d.destroy_queue(q);
}

void errors_are_named() {
  FakeDevice f;
  {
    vorn::test::LogCapture log(spdlog::level::trace);
    check_gl_errors("quiet");
    EXPECT("no error: one trace line",
          log.has("vorn / render / opengl / from `quiet` - no error\n") && f.driver.count("glGetError") == 1);
  }
  struct Case {
    gl::GLenum code;
    const char* name;
  };
  const Case cases[] = {{gl::kInvalidEnum, "INVALID_ENUM"},
                        {gl::kInvalidValue, "INVALID_VALUE"},
                        {gl::kInvalidOperation, "INVALID_OPERATION"},
                        {gl::kOutOfMemory, "OUT_OF_MEMORY"},
                        {gl::kInvalidFramebufferOperation, "INVALID_FRAMEBUFFER_OPERATION"},
                        {gl::kStackOverflow, "unknown"},
                        {gl::kStackUnderflow, "unknown"},
                        {0x7777, "unknown"}};
  for (const Case& c : cases) f.driver.errors.push_back(c.code);
  vorn::test::LogCapture log;
  check_gl_errors("upload");
  std::string text = log.text();
  size_t at = 0;
  bool ordered = true;
  for (const Case& c : cases) {
    std::string line = std::string("vorn / render / opengl / from `upload` - error `") + c.name + "`\n";
    size_t found = text.find(line, at);
    ordered = ordered && found != std::string::npos;
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT("every pending error is logged by name, in order", ordered && f.driver.errors.empty());
  EXPECT("and the no-error line is not", !log.has("no error"));
  // A driver that keeps answering errors: 64 are read and logged, the rest left.
  f.driver.errors.assign(70, gl::kInvalidValue);
  vorn::test::LogCapture many;
  check_gl_errors("flood");
  size_t lines = 0;
  for (size_t at = many.text().find("from `flood` - error"); at != std::string::npos;
       at = many.text().find("from `flood` - error", at + 1))
    lines += 1;
  EXPECT("70 pending errors: 64 read and logged, 6 left", lines == 64 && f.driver.errors.size() == 6);
  f.driver.errors.clear();
}

void refused_operations() {
  FakeDevice f;
  DeviceGL& d = f.device;
  vorn::test::LogCapture log;
  ImageDesc bc;
  bc.type = (u32)ImageType::image2D;
  bc.format = (u32)PixelFormat::astc4x4_rgba;
  bc.width = bc.height = 16;
  Image im = 7;
  d.create_image(&im, bc);
  EXPECT("a compressed format the context lacks is refused with a line",
        im == 0 && log.has("create_image: no image2D astc4x4_rgba of 16x16 (1 samples): the context has no ASTC"));
  ImageDesc cube_array;
  cube_array.type = (u32)ImageType::imageCubeArray;
  cube_array.format = (u32)PixelFormat::rgba8Unorm;
  d.create_image(&im, cube_array);
  EXPECT("so is a cube array", im == 0 && f.driver.count("glGenTextures") == 0);
  InputBuffer ib = 9;
  d.create_input_buffer(&ib, nullptr, InputBufferDesc{});
  EXPECT("an input buffer without a block is refused with a line",
        ib == 0 && log.has("vorn / render / backend / error / input buffer create failed, no input block"));
  i32 bytes = 5;
  EXPECT(
      "read-back of a dead handle answers nothing and leaves the count",
      d.image_get_bytes(1, &bytes, 0) == nullptr && bytes == 5 && log.has("image get bytes on an invalid image? 1\n"));
  SamplerState s = 0;
  d.create_sampler_state(&s, SamplerDesc{});
  DepthStencilDesc ds;
  ds.depth_test = 1, ds.depth_compare = 3, ds.stencil_frontface.reference = 511;
  DepthStencilState out;
  d.create_depth_stencil_state(&out, ds);
  EXPECT("a depth-stencil state is its description", memcmp(&out, &ds, sizeof(ds)) == 0);
  f.driver.log.clear();
  d.bind_sampler(2, s + 1);
  d.bind_sampler(2, 0);
  EXPECT("binding an unknown sampler handle makes no call", f.driver.log.empty());
  d.bind_sampler(2, s);
  EXPECT("a known one binds its name", f.driver.count("glBindSampler") == 1);
}

// ---------------------------------------------------------------------------
// Real context

void real_context() {
  RealDevice r("context line and capabilities", false);
  if (!r.ok) return;
  vorn::test::LogCapture log;
  r.device->init(WindowDesc{});
  EXPECT("the context line reports 4.5 with compute", log.has("vorn / render / gl / context 4.5, compute yes\n"));
  EXPECT("capabilities of a 4.5 context", r.device->supports(core::id32("compute")) &&
                                             r.device->supports(core::id32("multi_draw_indirect")) &&
                                             !r.device->supports(core::id32("indirect_count")));
  EXPECT("blending per target", r.device->per_target_blending == 1);
  EXPECT("scissoring and point size on",
        gl::fn().IsEnabled(gl::kScissorTest) && gl::fn().IsEnabled(gl::kProgramPointSize));
  EXPECT("labels and debug entry points present",
        gl::fn().ObjectLabel && gl::fn().DebugMessageCallback && gl::fn().PushDebugGroup);
  EXPECT("init leaves no GL error", gl_clean());

  // Repeated state commands cost nothing; the first reaches GL. The commands between the
  // buffer's start and end are replayed (end puts the viewport back to the backbuffer).
  Queue* q = r.device->create_queue(0);
  CommandBuffer* cb = create_command_buffer(q);
  CmdSetViewport v{{4, 8, 32, 16}};
  for (int i = 0; i < 4; ++i) create(cb, v);
  commit_command_buffer(cb);
  gl::set_counting(true);
  gl::reset_calls();
  for (u64 i = 1; i + 1 < cb->commands.count; ++i) {
    Command* c = cb->commands.items[i];
    c->handler(r.device, cb, c->payload(), 1);
  }
  u64 calls = gl::calls();
  gl::set_counting(false);
  vn::array::clear(q->buffers);
  vn::reset_linear(q->arena);
  gl::GLint vp[4] = {};
  gl::fn().GetIntegerv(gl::kViewport, vp);
  EXPECT("four identical viewport commands make one GL call", calls == 1);
  EXPECT("and GL has the viewport", vp[0] == 4 && vp[1] == 8 && vp[2] == 32 && vp[3] == 16);
  r.device->destroy_queue(q);
}

void real_buffers() {
  RealDevice r("buffer round trip");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  std::vector<u8> data(128);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (u8)(i * 7 + 3);
  VertexBuffer vb = 0;
  d.create_vertex_buffer(&vb, data.data(), 128);
  std::vector<u8> back(128, 0);
  d.vertex_buffer_get_data(vb, back.data(), 128, 0);
  EXPECT("a vertex buffer reads back what it was given", back == data && d.vertex_buffer_get_size(vb) == 128);
  std::vector<u8> patch(64);
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = (u8)(200 + i);
  d.vertex_buffer_update(vb, (const char*)patch.data(), 16, 32, 64);
  d.vertex_buffer_get_data(vb, back.data(), 128, 0);
  std::vector<u8> want = data;
  memcpy(want.data() + 64, patch.data() + 32, 16);
  EXPECT("update puts source bytes 32-47 at 64-79 and nothing else", back == want);
  EXPECT("and the size stays", d.buffers[vb].size == 128 && d.vertex_buffer_get_size(vb) == 128);
  std::vector<u8> part(8, 0);
  d.vertex_buffer_get_data(vb, part.data(), 8, 66);
  EXPECT("read-back from an offset", memcmp(part.data(), want.data() + 66, 8) == 0);

  VertexBuffer empty = 0;
  d.create_empty_vertex_buffer(&empty);
  EXPECT("an empty vertex buffer has size 0", d.vertex_buffer_get_size(empty) == 0);
  std::vector<char> big(256, 'z');
  d.vertex_buffer_replace(empty, big.data(), 256);
  std::vector<char> big_back(256, 0);
  d.vertex_buffer_get_data(empty, big_back.data(), 256, 0);
  EXPECT("after a 256-byte replace: 256 bytes in GL and in the record",
        d.vertex_buffer_get_size(empty) == 256 && d.buffers[empty].size == 256 && big_back == big);

  u32 indices[6] = {0, 1, 2, 2, 1, 3};
  IndexBuffer ib = 0;
  d.create_index_buffer(&ib, indices, sizeof(indices));
  u32 got[6] = {};
  d.index_buffer_get_data(ib, got, sizeof(got), 0);
  EXPECT("an index buffer round trip", memcmp(got, indices, sizeof(got)) == 0 && d.index_buffer_get_size(ib) == 24);
  u32 more[2] = {9, 8};
  d.index_buffer_update(ib, (const char*)more, 8, 0, 4);
  d.index_buffer_replace(ib, (const char*)indices, 12);
  d.index_buffer_get_data(ib, got, 12, 0);
  EXPECT("index replace shrinks to the new contents", d.index_buffer_get_size(ib) == 12 && got[0] == 0 && got[2] == 2);
  gl::GLint bound_vb = -1, bound_ib = -1;
  gl::fn().GetIntegerv(gl::kArrayBufferBinding, &bound_vb);
  gl::fn().GetIntegerv(gl::kElementArrayBufferBinding, &bound_ib);
  EXPECT("every operation leaves its target unbound", bound_vb == 0 && bound_ib == 0);
  d.destroy_vertex_buffer(vb);
  EXPECT("a destroyed buffer is invalid", !d.valid_vertex_buffer(vb) && d.valid_index_buffer(ib));
  EXPECT("no GL error on the way", gl_clean());
}

void real_images_and_memory() {
  RealDevice r("images and memory accounting");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  std::vector<char> kb(1024, 2);
  VertexBuffer a = 0, b = 0;
  d.create_vertex_buffer(&a, kb.data(), 1024);
  d.create_index_buffer(&b, kb.data(), 1024);
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = 16;
  Image image = 0;
  d.create_image(&image, desc);
  GpuMemoryInfo m;
  d.gpu_memory_info(&m);
  EXPECT("3,072 bytes in 3 allocations",
        m.used == 3072 && m.allocations == 3 && m.buffer_bytes == 2048 && m.image_bytes == 1024);
  gl::GLint w = 0;
  gl::fn().BindTexture(gl::kTexture2D, d.images[image].texture);
  gl::fn().GetTexLevelParameteriv(gl::kTexture2D, 0, gl::kTextureWidth, &w);
  gl::fn().BindTexture(gl::kTexture2D, 0);
  i32 iw = 0, ih = 0;
  d.image_get_size(image, &iw, &ih);
  EXPECT("the texture has the image's size", w == 16 && iw == 16 && ih == 16 && d.image_get_desc(image).format == 1);
  EXPECT("no GL error", gl_clean());

  // Every format with a pixel type gets storage, at every type that has storage.
  vorn::test::LogCapture log;
  bool all = true;
  std::string failed;
  for (u32 f = 1; f < kPixelFormatCount; ++f) {
    if (!pixel_format_gl(f).type) continue;
    ImageDesc one;
    one.type = (u32)ImageType::image2D;
    one.format = f;
    one.width = one.height = 4;
    Image im = 0;
    d.create_image(&im, one);
    bool ok = im != 0 && gl_clean();
    if (!ok) failed += std::string(pixel_format_name(f)) + " ";
    all = all && ok;
    d.destroy_image(im);
  }
  EXPECT("every uncompressed format makes a 4x4 image: " + failed, all);
  struct TypeCase {
    ImageType type;
    u32 w, h, depth, layers, levels, samples;
  };
  const TypeCase types[] = {
      {ImageType::image1D, 32, 1, 1, 1, 2, 1},
      {ImageType::image1DArray, 32, 1, 1, 4, 1, 1},
      {ImageType::image2D, 64, 32, 1, 1, 2, 1},
      {ImageType::image2DArray, 16, 16, 1, 3, 2, 1},
      {ImageType::image2DMultisample, 16, 16, 1, 1, 1, 4},
      {ImageType::imageCube, 8, 8, 1, 1, 2, 1},
      {ImageType::image3D, 8, 8, 4, 1, 2, 1},
  };
  for (const TypeCase& t : types) {
    ImageDesc one;
    one.type = (u32)t.type;
    one.format = (u32)PixelFormat::rgba8Unorm;
    one.width = t.w, one.height = t.h, one.depth = t.depth, one.layers = t.layers, one.levels = t.levels;
    one.samples = t.samples;
    Image im = 0;
    d.create_image(&im, one);
    EXPECT(std::string(image_type_name(one.type)) + ": storage without a GL error", im != 0 && gl_clean());
    if (t.type != ImageType::image2DMultisample) {
      d.image_generate_mipmaps(im);
      EXPECT(std::string(image_type_name(one.type)) + ": mipmaps without a GL error", gl_clean());
    }
    d.destroy_image(im);
  }
  ImageDesc bigger = desc;
  bigger.width = 32;
  d.image_redefine(image, bigger);
  i32 rw = 0;
  d.image_get_size(image, &rw, nullptr);
  GpuMemoryInfo m2;
  d.gpu_memory_info(&m2);
  EXPECT("a redefined image takes its new size", rw == 32 && m2.image_bytes == 2048 && d.images[image].redefined == 1);
  d.destroy_image(image);
  d.destroy_vertex_buffer(a);
  GpuMemoryInfo m3;
  d.gpu_memory_info(&m3);
  EXPECT("destroyed ones leave the accounting", m3.allocations == 1 && m3.used == 1024 && !d.valid_image(image));
  EXPECT("no error line on the way",
        !log.has("vorn / render / backend / error") && !log.has("vorn / opengl / debug / error"));
}

void real_debug_output() {
  if (!settings::initialized()) {
    vorn::test::skip(kSuite, "debug output on a real context", "settings are not running", __FILE__, __LINE__);
    return;
  }
  IntSetting level(kGLDebugLevelSetting, 2);
  RealDevice r("debug output by level");
  if (!r.ok) return;
  vorn::test::LogCapture log;
  auto insert = [](u32 id, u32 severity, const char* text) {
    gl::fn().DebugMessageInsert(gl::kDebugSourceApplication, gl::kDebugTypeOther, id, severity, -1, text);
  };
  insert(501, gl::kDebugSeverityLow, "quiet");
  insert(502, gl::kDebugSeverityMedium, "loud");
  insert(503, gl::kDebugSeverityHigh, "louder");
  EXPECT("level 2: a low message makes no line", !log.has("`501`"));
  EXPECT("a medium one does, in full",
        log.has("vorn / opengl / debug / error `502` of`medium` severity from `app`. type: `other`message: loud\n"));
  EXPECT("and a high one", log.has("error `503` of`high`"));
  settings::set_int32(kGLDebugLevelSetting, 4, false);
  insert(504, gl::kDebugSeverityNotification, "note");
  EXPECT("level 4 lets notifications through", log.has("error `504` of`info`"));
  settings::set_int32(kGLDebugLevelSetting, 0, false);
  insert(505, gl::kDebugSeverityHigh, "muted");
  EXPECT("level 0 drops even high ones", !log.has("`505`"));
}

void real_timing() {
  RealDevice r("GPU time");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  // Each frame clears a 1024x1024 texture several times, so frame work takes measurable time.
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = 1024;
  Image target = 0;
  d.create_image(&target, desc);
  std::vector<u8> pixels(1024 * 1024 * 4, 9);
  auto frame = [&] {
    d.gpu_timing_begin();
    gl::fn().BindTexture(gl::kTexture2D, d.images[target].texture);
    for (int i = 0; i < 4; ++i)
      gl::fn().TexImage2D(gl::kTexture2D, 0, 0x8058, 1024, 1024, 0, 0x1908, 0x1401, pixels.data());
    gl::fn().BindTexture(gl::kTexture2D, 0);
    d.gpu_timing_end();
  };
  frame();
  double first = d.gpu_frame_duration();
  gl::GLuint64 empty_ns = 0;
  gl::fn().GetQueryObjectui64v(d.timer_queries[0], gl::kQueryResult, &empty_ns);
  EXPECT("after frame 1: the empty query's time", first == (double)empty_ns / 1e9 && first < 0.05);
  frame();
  double second = d.gpu_frame_duration();
  gl::GLuint64 frame1_ns = 0;
  gl::fn().GetQueryObjectui64v(d.timer_queries[1], gl::kQueryResult, &frame1_ns);
  EXPECT("after frame 2: frame 1's time", second == (double)frame1_ns / 1e9 && second > 0.0);
  d.gpu_timing_end();
  EXPECT("an extra end changes nothing", d.gpu_frame_duration() == second && d.timer_read_index == 0);
  EXPECT("no GL error", gl_clean());
}

void real_samplers() {
  RealDevice r("sampler states");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  struct Case {
    const char* what;
    SamplerDesc desc;
    i32 min, mag, s, t, rr, mode, func;
  };
  auto desc = [](u32 mn, u32 mg, u32 mip, u32 wu, u32 wv, u32 ww, u32 cmp, u32 fn) {
    SamplerDesc s;
    s.filter_min = mn, s.filter_mag = mg, s.filter_mip = mip, s.wrap_u = wu, s.wrap_v = wv, s.wrap_w = ww;
    s.compare = cmp, s.compare_function = fn;
    return s;
  };
  const i32 N = gl::kNearest, L = gl::kLinear, CE = gl::kClampToEdge, RP = gl::kRepeat, MR = gl::kMirroredRepeat;
  const Case cases[] = {
      {"min nearest, mip linear", desc(0, 1, 2, 0, 1, 2, 0, 0), (i32)gl::kNearestMipmapLinear, L, CE, RP, MR, 0, 0},
      {"min linear, mip nearest", desc(1, 0, 1, 1, 1, 1, 0, 0), (i32)gl::kLinearMipmapNearest, N, RP, RP, RP, 0, 0},
      {"mip none, min linear", desc(1, 1, 0, 2, 0, 0, 0, 0), L, L, MR, CE, CE, 0, 0},
      {"mip none, min nearest", desc(0, 0, 0, 0, 0, 0, 0, 0), N, N, CE, CE, CE, 0, 0},
      {"min linear, mip linear", desc(1, 1, 2, 0, 0, 0, 0, 0), (i32)gl::kLinearMipmapLinear, L, CE, CE, CE, 0, 0},
      {"comparison, less_equal", desc(1, 1, 0, 0, 0, 0, 1, 3), L, L, CE, CE, CE, (i32)gl::kCompareRefToTexture, 0x0203},
      {"comparison, greater", desc(1, 1, 0, 0, 0, 0, 1, 4), L, L, CE, CE, CE, (i32)gl::kCompareRefToTexture, 0x0204},
  };
  for (const Case& c : cases) {
    SamplerState s = 0;
    d.create_sampler_state(&s, c.desc);
    u32 name = d.samplers[s];
    auto get = [&](gl::GLenum p) {
      gl::GLint v = -1;
      gl::fn().GetSamplerParameteriv(name, p, &v);
      return v;
    };
    i32 mode = get(gl::kTextureCompareMode);
    bool compare_ok = c.mode ? (mode == c.mode && get(gl::kTextureCompareFunc) == c.func) : mode == 0;
    EXPECT(std::string(c.what) + ": filters, wraps and comparison",
          get(gl::kTextureMinFilter) == c.min && get(gl::kTextureMagFilter) == c.mag && get(gl::kTextureWrapS) == c.s &&
              get(gl::kTextureWrapT) == c.t && get(gl::kTextureWrapR) == c.rr && compare_ok);
  }

  auto label_of = [&](SamplerState s) {
    char text[64] = {};
    gl::GLsizei n = 0;
    gl::fn().GetObjectLabel(gl::kLabelSampler, d.samplers[s], sizeof(text), &n, text);
    return std::string(text, (size_t)n);
  };
  SamplerState unnamed = 0, named = 0;
  SamplerDesc nd;
  nd.id = 0;
  d.create_sampler_state(&unnamed, nd);
  EXPECT("a sampler without a name is labelled `unknown sampler`", label_of(unnamed) == "unknown sampler");
  if (strings::initialized()) {
    nd.id = strings::add("shadow clamp");
    d.create_sampler_state(&named, nd);
    EXPECT("a named one carries its text", label_of(named) == "shadow clamp");
  }

  gl::fn().ActiveTexture(gl::kTexture0 + 3);
  d.bind_sampler(3, unnamed);
  gl::GLint bound = -1;
  gl::fn().GetIntegerv(gl::kSamplerBinding, &bound);
  EXPECT("binding a sampler to a unit", bound == (gl::GLint)d.samplers[unnamed]);
  d.bind_sampler(3, 0);
  d.bind_sampler(3, unnamed + 77);
  gl::fn().GetIntegerv(gl::kSamplerBinding, &bound);
  EXPECT("an invalid handle leaves the unit's sampler unchanged", bound == (gl::GLint)d.samplers[unnamed]);
  gl::fn().BindSampler(3, 0);
  gl::fn().ActiveTexture(gl::kTexture0);
  EXPECT("no GL error", gl_clean());
}

void real_errors() {
  RealDevice r("GL errors");
  if (!r.ok) return;
  vorn::test::LogCapture log;
  gl::fn().Enable(0xFFFF);
  check_gl_errors("bad enable");
  EXPECT("a bad enum is named", log.has("vorn / render / opengl / from `bad enable` - error `INVALID_ENUM`\n"));
  VertexBuffer vb = 0;
  char bytes[16] = {};
  r.device->create_vertex_buffer(&vb, bytes, 16);
  r.device->vertex_buffer_get_data(vb, bytes, 16, 32);
  check_gl_errors("read past the end");
  EXPECT("a range outside the buffer is GL's to refuse",
        log.has("vorn / render / opengl / from `read past the end` - error `INVALID_VALUE`\n"));
  EXPECT("and the errors are drained", gl_clean());
}

void register_render_gl() {
  vorn::test::register_test("render.gl", "capabilities by context version", capabilities_by_version);
  vorn::test::register_test("render.gl", "init on the stand-in driver: context line, enables, handlers, formats",
                      init_on_stand_in);
  vorn::test::register_test("render.gl", "debug output installation by level", debug_installation);
  vorn::test::register_test("render.gl", "debug messages: the level filter and the line", debug_messages);
  vorn::test::register_test("render.gl", "swap-chain size and queue submission", swapchain_and_queues);
  vorn::test::register_test("render.gl", "vertex and index buffers share one pool", buffers_on_stand_in);
  vorn::test::register_test("render.gl", "memory accounting and resource labels", memory_and_resources);
  vorn::test::register_test("render.gl", "GPU timing reads the previous frame's query", timing_on_stand_in);
  vorn::test::register_test("render.gl", "presents: at once, or at the next submit on a CPU rasteriser",
                             presents_on_stand_in);
  vorn::test::register_test("render.gl", "binding caches and the viewport and scissor commands", caches_and_state_commands);
  vorn::test::register_test("render.gl", "GL errors are logged by name", errors_are_named);
  vorn::test::register_test("render.gl", "refused operations and sampler binding", refused_operations);
  vorn::test::register_test("render.gl", "real context: the context line, capabilities, repeated state", real_context);
  vorn::test::register_test("render.gl", "real context: buffer round trips", real_buffers);
  vorn::test::register_test("render.gl", "real context: images and GPU memory", real_images_and_memory);
  vorn::test::register_test("render.gl", "real context: debug output by level", real_debug_output);
  vorn::test::register_test("render.gl", "real context: GPU time from frame 2", real_timing);
  vorn::test::register_test("render.gl", "real context: sampler states", real_samplers);
  vorn::test::register_test("render.gl", "real context: GL errors", real_errors);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_gl);

}}  // namespace VORN_UNIT
