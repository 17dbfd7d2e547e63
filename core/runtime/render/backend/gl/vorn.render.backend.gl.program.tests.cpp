// "render.gl.program": programs, render states, compute states and the immediate dispatch of
// the OpenGL device. Libraries are written by the shader library writer from hand-written GLSL
// and read back by the renderer's reader. First on the stand-in driver (calls, names, points,
// error lines), then on a real context (attribute locations, block bindings, compute read-back).

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.gl.fake.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.testing.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.library.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.gl.program");

namespace gl_program_tests {

namespace fake = vorn::gl::fake;

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
using gl_testing::FakeDevice;
using gl_testing::gl_clean;


struct RealDevice : gl_testing::RealDevice {
  explicit RealDevice(const char* what) : gl_testing::RealDevice(kSuite, what) {}
};

using gl_testing::build;
using gl_testing::fn;
using gl_testing::input;
using gl_testing::intern;
using gl_testing::Library;
using gl_testing::Stages;
using gl_testing::state_info;

// The key of a compute function: library in the low half, function in the high.
u64 compute_key(ID32 library, ID32 function) { return (u64)library | ((u64)function << 32); }

ID32 backend_of(DeviceGL& d) {
  ID32 id = 0;
  d.shader_backend(&id);
  return id;
}

constexpr u32 kFloat4 = 16, kFloat2 = 14, kMatrix = 21;

// ---------------------------------------------------------------------------
// Stand-in driver

void program_sharing() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Library lib("test: gl/share", {fn("vs", "v"), fn("fs", "f"), fn("fs2", "f2"), fn("vs2", "v2")});
  Library twin("test: gl/share-twin", {fn("vs", "v"), fn("fs", "f")});  // the same function names
  ID32 id = lib.lib->id;
  std::vector<std::pair<const char*, u32>> format = {{"position", kFloat4}, {"uv", kFloat2}};
  RenderStateBuild b1, b2;
  RenderState a = build(d, state_info(id, "vs", "fs", format), lib.lib, &b1);
  RenderState b = build(d, state_info(id, "vs", "fs", format), lib.lib, &b2);
  EXPECT("two states with the same stages and format share one program",
        f.driver.count("glCreateProgram") == 1 && d.state_program(a) && d.state_program(a) == d.state_program(b));
  EXPECT("both are ready with one pipeline each", d.render_state_ready(a) && d.render_state_ready(b) &&
                                                      d.render_state_pipeline_count(a) == 1 &&
                                                      d.render_state_pipeline_count(b) == 1);
  EXPECT("both builds report one pipeline", b1.pipelines == 1 && b2.pipelines == 1 && b1.state_ms >= 0.0);

  // Every change of what the program is made from gives another program.
  struct Case {
    const char* what;
    RenderStateInfo info;
    const ZEDELibrary* from = nullptr;  // the first library when null
  };
  const Case cases[] = {
      {"another vertex function", state_info(id, "vs2", "fs", format)},
      {"another library of the same function names", state_info(twin.lib->id, "vs", "fs", format), twin.lib},
      {"another attribute format", state_info(id, "vs", "fs", {{"position", kFloat4}, {"uv", kFloat4}})},
      {"another attribute name", state_info(id, "vs", "fs", {{"position", kFloat4}, {"st", kFloat2}})},
      {"an attribute moved a slot", state_info(id, "vs", "fs", {{nullptr, 0}, {"position", kFloat4}, {"uv", kFloat2}})},
      {"another fragment function", state_info(id, "vs", "fs2", format)},
  };
  for (const Case& c : cases) {
    f.driver.log.clear();
    RenderState s = build(d, c.info, c.from ? c.from : lib.lib);
    EXPECT(std::string(c.what) + ": a program of its own",
          f.driver.count("glCreateProgram") == 1 && d.render_state_ready(s) && d.state_program(s) != d.state_program(a));
  }
  // The last attribute slot's format alone makes another program.
  RenderStateInfo last2 = state_info(id, "vs", "fs", format), last4 = last2;
  last2.format.attributes[kVertexAttributes - 1] = VertexAttribute{intern("tail"), kFloat2, 0, 0, 0};
  last4.format.attributes[kVertexAttributes - 1] = VertexAttribute{intern("tail"), kFloat4, 0, 0, 0};
  RenderState s2 = build(d, last2, lib.lib), s4 = build(d, last4, lib.lib);
  EXPECT("the last attribute slot's format alone: a program of its own",
         d.state_program(s2) && d.state_program(s4) && d.state_program(s2) != d.state_program(s4));
  RenderStateInfo moved = state_info(id, "vs", "fs", format);
  moved.format.attributes[0].offset = 64;
  moved.format.strides[0] = 80;
  moved.desc.cull = (u32)CullMode::none;
  f.driver.log.clear();
  RenderState same = build(d, moved, lib.lib);
  EXPECT("offsets, strides and fixed-function settings do not make another program",
        f.driver.count("glCreateProgram") == 0 && d.state_program(same) == d.state_program(a));
  EXPECT("each state keeps its own description",
        d.render_state_get_desc(same).desc.cull == (u32)CullMode::none &&
            d.render_state_get_desc(a).desc.cull == (u32)CullMode::back);
}

// The program key's stages one input at a time: the fragment stage's library alone (its
// function names the same), and a geometry stage, its function and its library each alone.
void program_key_stages() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Library lib("test: gl/stages", {fn("vs", "v"), fn("fs", "f"), fn("gs", "g"), fn("gs2", "g2")});
  Library twin("test: gl/stages-twin", {fn("vs", "v"), fn("fs", "f"), fn("gs", "g")});
  auto built = [&](const RenderStateInfo& info, const ZEDELibrary* vertex, const ZEDELibrary* fragment,
                   const ZEDELibrary* geometry) {
    RenderState s = 0;
    d.render_state_reserve(&s, info);
    RenderStateBuild b;
    d.build_render_state(s, info, Stages{{vertex, fragment, geometry}}.libs, &b);
    return s;
  };
  const std::vector<std::pair<const char*, u32>> format = {{"position", kFloat4}};
  const RenderStateInfo plain = state_info(lib.lib->id, "vs", "fs", format);
  RenderStateInfo twin_fragment = plain, with_gs = plain, other_gs = plain, twin_gs = plain;
  twin_fragment.fragment.library = twin.lib->id;
  with_gs.geometry = StageFunction{lib.lib->id, intern("gs")};
  other_gs.geometry = StageFunction{lib.lib->id, intern("gs2")};
  twin_gs.geometry = StageFunction{twin.lib->id, intern("gs")};
  const RenderState base = built(plain, lib.lib, lib.lib, nullptr);
  const RenderState gs = built(with_gs, lib.lib, lib.lib, lib.lib);
  const struct {
    const char* what;
    RenderState state;
    RenderState apart_from;
  } rows[] = {
      {"the fragment stage's library", built(twin_fragment, lib.lib, twin.lib, nullptr), base},
      {"a geometry stage", gs, base},
      {"the geometry stage's function", built(other_gs, lib.lib, lib.lib, lib.lib), gs},
      {"the geometry stage's library", built(twin_gs, lib.lib, lib.lib, twin.lib), gs},
  };
  for (const auto& r : rows)
    EXPECT(std::string(r.what) + " alone: a program of its own",
           d.render_state_ready(r.state) && d.state_program(r.state) && d.state_program(r.state) != d.state_program(r.apart_from));
}

void attribute_locations() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Library lib("test: gl/attributes", {fn("vs", "v"), fn("fs", "f")});
  build(d,
        state_info(lib.lib->id, "vs", "fs",
                   {{"position", kFloat4}, {"transform", kMatrix}, {nullptr, 0}, {"uv", kFloat2}, {"color", kFloat4}}),
        lib.lib);
  std::vector<std::string> bound;
  for (const std::string& line : f.driver.log)
    if (line.rfind("glBindAttribLocation", 0) == 0) bound.push_back(line);
  std::vector<std::string> expected = {"glBindAttribLocation 0x0 v_in_position", "glBindAttribLocation 0x1 v_in_transform",
                                       "glBindAttribLocation 0x5 v_in_uv", "glBindAttribLocation 0x6 v_in_color"};
  EXPECT("slot order from 0, the matrix takes four, the empty slot none", bound == expected);
  size_t link = 0, last_bind = 0;
  for (size_t i = 0; i < f.driver.log.size(); ++i) {
    if (f.driver.log[i].rfind("glLinkProgram", 0) == 0) link = i;
    if (f.driver.log[i].rfind("glBindAttribLocation", 0) == 0) last_bind = i;
  }
  EXPECT("locations are bound before the link", link > last_bind);
}

// The GL block name and binding point each input gets, through the calls made.
void block_names_and_points() {
  EXPECT("names: _mat, _inst and others",
        gl_block_name("Material", "material_mat") == "MaterialMatIn" &&
            gl_block_name("Material", "material_inst") == "MaterialInstIn" &&
            gl_block_name("Material", "material") == "MaterialIn" && gl_block_name("Skin", "inst") == "SkinIn" &&
            gl_block_name("Skin", "_mat_x") == "SkinIn");

  FakeDevice f;
  DeviceGL& d = f.device;
  f.driver.block_indices = {{"DrawIn", 10},        {"FrameIn", 12},       {"MaterialInstIn", 20}, {"MaterialMatIn", 21},
                            {"MaterialIn", 22},    {"LightsIn", 23},      {"SkinInstIn", 24}};
  // The vertex stage reads the instance table, the material table and the draw block; the
  // fragment stage reads the instance table again, the plain material block, the frame block
  // and a storage block.
  Library lib("test: gl/blocks",
              {fn("vs", "v", {input("draw", "Draw", 1), input("material_inst", "Material", 1),
                              input("material_mat", "Material", 2), input("none", "Nothing", 0)}),
               fn("fs", "f", {input("material_inst", "Material", 1), input("frame", "Frame", 1),
                              input("material", "Material", 1), input("lights", "Lights", 3)})});
  RenderState s = build(d, state_info(lib.lib->id, "vs", "fs"), lib.lib);
  ProgramGL* p = d.state_program(s);
  EXPECT("the program is ready", p != nullptr);
  if (!p) return;
  struct Row {
    const char* input;
    const char* call;  // the index query with the GL name
    i32 point;
    u32 index;
  };
  const Row rows[] = {
      {"material_inst", "glGetUniformBlockIndex MaterialInstIn", 3, 20},
      {"material_mat", "glGetProgramResourceIndex 0x92e6 MaterialMatIn", 4, 21},
      {"material", "glGetUniformBlockIndex MaterialIn", 5, 22},
      {"lights", "glGetProgramResourceIndex 0x92e6 LightsIn", 6, 23},
  };
  EXPECT("one record per distinct input with a buffer, built-ins skipped", p->blocks.count == 4);
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]) && i < p->blocks.count; ++i) {
    const Row& r = rows[i];
    const ProgramBlockGL& b = p->blocks.items[i];
    std::string w = std::string(r.input) + ": ";
    EXPECT(w + "looked up under its GL name", f.driver.has(r.call));
    EXPECT(w + "its point and index", b.input == intern(r.input) && b.point == r.point && b.index == r.index);
    const char* bind = b.kind == 1 ? "glUniformBlockBinding " : "glShaderStorageBlockBinding ";
    std::string call = std::string(bind) + fake::hex(p->program) + " " + fake::hex(r.index) + " " + fake::hex(r.point);
    bool found = false;
    for (const std::string& c : f.driver.calls) found = found || c == call;
    EXPECT(w + "bound to its point", found);
  }
  EXPECT("the instance table is looked up once although both stages read it",
        f.driver.count("glGetUniformBlockIndex MaterialInstIn") == 1);
  EXPECT("the built-ins: draw at 0, frame at 2, the absent view block bound nowhere",
        f.driver.has("glGetUniformBlockIndex DrawIn") && f.driver.has("glGetUniformBlockIndex ViewIn"));
  bool draw0 = false, frame2 = false, view = false;
  for (const std::string& c : f.driver.calls) {
    draw0 = draw0 || c == "glUniformBlockBinding " + fake::hex(p->program) + " 0xa 0x0";
    frame2 = frame2 || c == "glUniformBlockBinding " + fake::hex(p->program) + " 0xc 0x2";
    bool binding = c.rfind("glUniformBlockBinding ", 0) == 0;
    view = view || (binding && c.size() > 4 && c.compare(c.size() - 4, 4, " 0x1") == 0);
  }
  EXPECT("draw and frame bound to their points", draw0 && frame2 && !view);
  EXPECT("no block looked up for built-ins or inputs without a buffer",
        !f.driver.has("glGetUniformBlockIndex FrameIn ") && f.driver.count("glGetUniformBlockIndex NothingIn") == 0 &&
            f.driver.count("glGetUniformBlockIndex DrawInstIn") == 0);
}

void uniform_locations() {
  FakeDevice f;
  DeviceGL& d = f.device;
  f.driver.uniform_locations = {{"material_albedo", 4}, {"frame_noise", 9}};
  emslc::FunctionInput material = input("material", "Material", 1);
  material.resources[emslc::ResourceKind::ImageAndSampler] = {
      {"albedo", "image2D", "material", "material", "material_albedo", 0, 0, 0, -1},
      {"missing", "image2D", "material", "material", "material_missing", 0, 0, 0, -1}};
  emslc::FunctionInput frame = input("frame", "Frame", 1);
  frame.resources[emslc::ResourceKind::ImageAndSampler] = {
      {"noise", "image2D", "frame", "frame", "frame_noise", 0, 0, 0, -1}};
  Library lib("test: gl/locations", {fn("vs", "v"), fn("fs", "f", {material, frame})});
  RenderState s = build(d, state_info(lib.lib->id, "vs", "fs"), lib.lib);
  ProgramGL* p = d.state_program(s);
  EXPECT("built", p != nullptr);
  if (!p) return;
  EXPECT("a resource's location is stored under its name",
        vn::hash::get(p->locations, (u64)core::id32("albedo"), -7) == 4 && f.driver.has("glGetUniformLocation material_albedo"));
  EXPECT("one GL does not know is stored as -1", vn::hash::get(p->locations, (u64)core::id32("missing"), -7) == -1);
  EXPECT("built-in blocks' resources are not collected",
        !vn::hash::has(p->locations, (u64)core::id32("noise")) && !f.driver.has("glGetUniformLocation frame_noise"));
  // A geometry stage's resources are collected too.
  f.driver.uniform_locations["material_shade"] = 6;
  emslc::FunctionInput shading = input("material", "Material", 1);
  shading.resources[emslc::ResourceKind::ImageAndSampler] = {
      {"shade", "image2D", "material", "material", "material_shade", 0, 0, 0, -1}};
  Library glib("test: gl/geometry locations", {fn("gs", "g", {shading})});
  RenderStateInfo info = state_info(lib.lib->id, "vs", "fs");
  info.geometry = StageFunction{glib.lib->id, intern("gs")};
  RenderState g = 0;
  d.render_state_reserve(&g, info);
  RenderStateBuild b;
  d.build_render_state(g, info, Stages{{lib.lib, lib.lib, glib.lib}}.libs, &b);
  ProgramGL* gp = d.state_program(g);
  EXPECT("a geometry stage's resource location is stored under its name",
         gp && vn::hash::get(gp->locations, (u64)core::id32("shade"), -7) == 6);
}

void states_and_backend() {
  FakeDevice f;
  DeviceGL& d = f.device;
  EXPECT("handle 0 reads as the empty state and is never ready",
        !d.render_state_ready(0) && d.render_state_pipeline_count(0) == 0 &&
            d.render_state_get_desc(0).vertex.function == 0 &&
            d.render_state_get_desc(0).desc.cull == (u32)CullMode::back &&
            d.render_state_get_desc(0).blends[0].target.write_mask == 0);
  Library lib("test: gl/states", {fn("vs", "v"), fn("fs", "f")});
  RenderStateInfo info = state_info(lib.lib->id, "vs", "fs");
  RenderState reserved = 0;
  d.render_state_reserve(&reserved, info);
  EXPECT("a reserved state is not ready and keeps its description",
        reserved != 0 && !d.render_state_ready(reserved) && d.render_state_get_desc(reserved).fragment.function == intern("fs"));
  RenderState stale = reserved + 1;
  EXPECT("a handle never made is not ready", !d.render_state_ready(stale) && d.render_state_get_desc(stale).fragment.function == 0);
  RenderStateBuild b;
  d.build_render_state(stale, info, Stages{{lib.lib, lib.lib, nullptr}}.libs, &b);
  EXPECT("building an unknown handle does nothing", f.driver.count("glCreateProgram") == 0 && b.pipelines == 0);
  d.build_render_state(0, info, Stages{{lib.lib, lib.lib, nullptr}}.libs, &b);
  EXPECT("nor does building handle 0", f.driver.count("glCreateProgram") == 0 && !d.render_state_ready(0));

  if (!settings::initialized()) return;
  ID32 key = core::id32("engine.render.shader_backend");
  ID32 first = backend_of(d);
  EXPECT("the shader backend defaults to glsl.450", first == core::id32("glsl.450"));
  settings::set_string(key, "glsl.other", 10, false);
  EXPECT("and stays what it first was", backend_of(d) == first);
  vorn::test::LogCapture log;
  RenderState s = build(d, info, lib.lib);
  settings::remove(key);
  EXPECT("while builds read the setting afresh",
        !d.render_state_ready(s) &&
            log.has("failed to find backend `glsl.other`, in library `test: gl/states`!"));
}

void rebuild_in_place() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Library lib("test: gl/rebuild", {fn("vs", "v"), fn("fs", "f")});
  RenderStateInfo info = state_info(lib.lib->id, "vs", "fs", {{"position", kFloat4}});
  RenderState a = build(d, info, lib.lib);
  RenderState b = build(d, info, lib.lib);
  ProgramGL* p = d.state_program(a);
  u32 old = p ? p->program : 0;
  RenderStateBuild r;
  d.build_render_state(a, info, Stages{{lib.lib, lib.lib, nullptr}}.libs, &r);
  EXPECT("a rebuild keeps the record and deletes the old GL program",
        d.state_program(a) == p && p && p->program != old && f.driver.has("glDeleteProgram " + fake::hex(old)));
  EXPECT("the state sharing it follows", d.state_program(b) == p && d.render_state_ready(b));

  // The rebuild fails: neither state may draw with it.
  f.driver.link_status = 0;
  {
    vorn::render::test::Quiet quiet;
    d.build_render_state(a, info, Stages{{lib.lib, lib.lib, nullptr}}.libs, &r);
  }
  EXPECT("a failed rebuild leaves both states not ready", !d.render_state_ready(a) && !d.render_state_ready(b) && r.pipelines == 0);
  f.driver.link_status = 1;
  d.build_render_state(b, info, Stages{{lib.lib, lib.lib, nullptr}}.libs, &r);
  EXPECT("a later good build makes the record usable again", d.render_state_ready(b) && r.pipelines == 1);
}

void build_errors() {
  const char* vs = "vs";
  struct Case {
    const char* what;
    gl::GLint compile, link;
    const char* vertex;
    const char* fragment;
    bool null_fragment_library;
    std::vector<std::string> lines;  // in this order
  };
  const Case cases[] = {
      {"compile error, then link error", 0, 0, vs, "fs", false,
       {"vorn / render / backend / error / gl / shader compiler error: `vs` (" + std::to_string(core::id32("vs")) +
            "):\n0:1(1): error: broken\n",
        "vorn / render / backend / error / gl / shader link error. vertex `vs` / fragment `fs` / geometry ``:\nlink "
        "failed\n"}},
      {"link error alone", 1, 0, vs, "fs", false,
       {"vorn / render / backend / error / gl / shader link error. vertex `vs` / fragment `fs` / geometry ``:\nlink "
        "failed\n"}},
      {"a compile error that still links", 0, 1, vs, "fs", false, {"shader compiler error: `vs`"}},
      {"missing vertex function", 1, 1, "absent", "fs", false,
       {"vorn / render / backend / error / gl / failed to find vertex function `absent`, in library `test: "
        "gl/errors` for backend `glsl.450`!\n"}},
      {"missing fragment function", 1, 1, vs, "absent", false,
       {"vorn / render / backend / error / gl / failed to find fragment function `absent`, in library `test: "
        "gl/errors` for backend `glsl.450`!\n"}},
      {"no fragment library", 1, 1, vs, "fs", true,
       {"vorn / render / backend / error / gl / failed to find backend `glsl.450`, in library `test: gl/errors`!\n"}},
  };
  Library lib("test: gl/errors", {fn("vs", "v"), fn("fs", "f")});
  for (const Case& c : cases) {
    FakeDevice f;
    DeviceGL& d = f.device;
    f.driver.compile_status = c.compile;
    f.driver.link_status = c.link;
    f.driver.shader_log = "0:1(1): error: broken";
    f.driver.program_log = "link failed";
    vorn::test::LogCapture log;
    RenderState s = 0;
    RenderStateInfo info = state_info(lib.lib->id, c.vertex, c.fragment);
    d.render_state_reserve(&s, info);
    RenderStateBuild b;
    d.build_render_state(s, info, Stages{{lib.lib, c.null_fragment_library ? nullptr : lib.lib, nullptr}}.libs, &b);
    std::string w = std::string(c.what) + ": ";
    size_t at = 0;
    bool ordered = true;
    for (const std::string& line : c.lines) {
      size_t found = log.text().find(line, at);
      ordered = ordered && found != std::string::npos;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT(w + "the error lines in order", ordered);
    EXPECT(w + "the state is not ready and the build made no pipeline", !d.render_state_ready(s) && b.pipelines == 0);
    EXPECT(w + "nothing is cached", d.programs.entries.count == 0);
    EXPECT(w + "every GL program made is deleted",
          f.driver.count("glCreateProgram") == f.driver.count("glDeleteProgram"));
    if (c.compile == 0)
      EXPECT(w + "both stages were still attached", f.driver.count("glAttachShader") == 2);
  }
  // A geometry function that is named but absent.
  FakeDevice f;
  vorn::test::LogCapture log;
  RenderStateInfo info = state_info(lib.lib->id, "vs", "fs");
  info.geometry = StageFunction{lib.lib->id, intern("gs")};
  RenderState s = 0;
  f.device.render_state_reserve(&s, info);
  RenderStateBuild b;
  f.device.build_render_state(s, info, Stages{{lib.lib, lib.lib, lib.lib}}.libs, &b);
  EXPECT("a missing geometry function: its line, not ready",
        log.has("vorn / render / backend / error / gl / failed to find geometry function `gs`!\n") &&
            !f.device.render_state_ready(s));
  // A driver log longer than the 1024-byte buffer is cut to its first 1023 bytes.
  {
    FakeDevice f;
    f.driver.compile_status = 0;
    f.driver.shader_log = std::string(1023, 'a') + "bcd";
    vorn::test::LogCapture log;
    RenderState s = 0;
    RenderStateInfo info = state_info(lib.lib->id, vs, "fs");
    f.device.render_state_reserve(&s, info);
    RenderStateBuild b;
    f.device.build_render_state(s, info, Stages{{lib.lib, lib.lib, nullptr}}.libs, &b);
    EXPECT("a log of 1,026 bytes: its first 1,023 in the compile error line",
           log.text().find("):\n" + std::string(1023, 'a') + "\n") != std::string::npos);
  }
  // A rebuild that fails to link deletes the program's objects once; shutdown later deletes
  // nothing twice.
  {
    FakeDevice f;
    RenderState s = 0;
    RenderStateInfo info = state_info(lib.lib->id, vs, "fs");
    f.device.render_state_reserve(&s, info);
    RenderStateBuild b;
    f.device.build_render_state(s, info, Stages{{lib.lib, lib.lib, nullptr}}.libs, &b);
    f.driver.link_status = 0;
    f.device.build_render_state(s, info, Stages{{lib.lib, lib.lib, nullptr}}.libs, &b);
    f.device.shutdown();
    EXPECT("a failed rebuild, then shutdown: each GL program and shader deleted once",
           f.driver.count("glCreateProgram") == 2 && f.driver.count("glDeleteProgram") == 2 &&
               f.driver.count("glCreateShader") == f.driver.count("glDeleteShader"));
  }
  // One stage alone failing to compile on a driver that links the program anyway: not ready,
  // every object deleted; with none failing, ready. The geometry stage comes from a library of
  // its own.
  Library glib("test: gl/geometry", {fn("gs", "g")});
  for (gl::GLenum failing : {0u, gl::kVertexShader, gl::kFragmentShader, gl::kGeometryShader}) {
    FakeDevice f;
    if (failing) f.driver.compile_status_of[failing] = 0;
    RenderState s = 0;
    RenderStateInfo info = state_info(lib.lib->id, vs, "fs");
    info.geometry = StageFunction{glib.lib->id, intern("gs")};
    f.device.render_state_reserve(&s, info);
    RenderStateBuild b;
    f.device.build_render_state(s, info, Stages{{lib.lib, lib.lib, glib.lib}}.libs, &b);
    const char* stage = failing == gl::kVertexShader     ? "the vertex stage alone fails"
                        : failing == gl::kFragmentShader ? "the fragment stage alone fails"
                        : failing                        ? "the geometry stage alone fails"
                                                         : "all three compile";
    if (failing)
      EXPECT(std::string(stage) + " to compile: not ready, all three stages made and deleted",
             !f.device.render_state_ready(s) && f.driver.count("glCreateShader") == 3 &&
                 f.driver.count("glDeleteShader") == 3 && f.driver.count("glDeleteProgram") == 1);
    else
      EXPECT("all three compile: ready, the geometry stage from its own library",
             f.device.render_state_ready(s) && f.driver.count("glCreateShader") == 3);
  }
}

void compute_states() {
  FakeDevice f;
  DeviceGL& d = f.device;
  f.driver.block_indices = {{"ResultIn", 5}};
  Library lib("test: gl/compute", {fn("scale", "c", {input("frame", "Frame", 1), input("result", "Result", 2)}),
                                   fn("other", "o")});
  u64 pair = compute_key(lib.lib->id, intern("scale"));
  RenderState a = 0, b = 0;
  d.create_compute_state(&a, pair, lib.lib);
  d.create_compute_state(&b, pair, lib.lib);
  EXPECT("two states of one function: one program, two ready handles",
        a && b && a != b && d.render_state_ready(a) && d.render_state_ready(b) && f.driver.count("glCreateProgram") == 1 &&
            d.state_program(a) == d.state_program(b));
  ProgramGL* p = d.state_program(a);
  EXPECT("a compute program has only its compute shader",
        p && p->compute_shader && !p->vertex_shader && !p->fragment_shader && f.driver.has("glCreateShader 0x91b9"));
  const RenderStateInfo& empty = d.render_state_get_desc(a);
  bool no_blends = true;
  for (const TargetBlend& t : empty.blends)
    no_blends = no_blends && t.target.write_mask == 0 && t.target.blending == 0 && t.target.src_rgb == 0 &&
                t.target.src_alpha == 0;
  EXPECT("a compute state's description is empty: no stages, no format, zero blends",
        empty.vertex.library == 0 && empty.format.attributes[0].format == 0 && no_blends);
  EXPECT("the frame input gets no block; the first own block is at point 3",
        p && p->blocks.count == 1 && p->blocks.items[0].point == 3 && f.driver.has("glGetProgramResourceIndex 0x92e6 ResultIn") &&
            !f.driver.has("glGetUniformBlockIndex FrameInIn"));

  f.driver.log.clear();
  d.compute_dispatch(lib.lib, intern("scale"), 2, 3, 4);
  d.compute_dispatch(lib.lib, intern("scale"), 1, 1, 1);
  EXPECT("dispatches reuse the program the states built", f.driver.count("glCreateProgram") == 0 &&
                                                            f.driver.count("glDispatchCompute") == 2);
  EXPECT("a dispatch runs with a barrier after it", f.driver.has("glMemoryBarrier 0xffffffff"));
  f.driver.log.clear();
  d.compute_dispatch(lib.lib, intern("other"), 1, 1, 1);
  d.compute_dispatch(lib.lib, intern("other"), 1, 1, 1);
  EXPECT("two dispatches of a new function compile once", f.driver.count("glCreateProgram") == 1);

  // The binding record follows the dispatch, so the next draw binds its own program.
  Library draw("test: gl/compute-draw", {fn("vs", "v"), fn("fs", "f")});
  RenderState s = build(d, state_info(draw.lib->id, "vs", "fs"), draw.lib);
  ProgramGL* rp = d.state_program(s);
  gl_use_program(rp ? rp->program : 0);
  d.compute_dispatch(lib.lib, intern("scale"), 1, 1, 1);
  EXPECT("after a dispatch the record names the compute program", p && gl_cache().bound_program == p->program);
  f.driver.log.clear();
  gl_use_program(rp ? rp->program : 0);
  EXPECT("and the draw program is bound again", f.driver.count("glUseProgram") == 1);
}

void compute_errors() {
  Library lib("test: gl/compute-errors", {fn("scale", "c")});
  struct Case {
    const char* what;
    const char* function;
    gl::GLint compile, link;
    bool null_library;
    const char* line;
  };
  const Case cases[] = {
      {"missing function", "absent", 1, 1, false,
       "vorn / render / backend / error / gl / failed to find compute function `absent`!\n"},
      {"compile error", "scale", 0, 0, false,
       "vorn / render / backend / error / gl / compute shader compiler error: `scale`"},
      {"link error", "scale", 1, 0, false,
       "vorn / render / backend / error / gl / shader link error in compute shader `scale`:\nlink failed\n"},
      {"compile error that links", "scale", 0, 1, false, "compute shader compiler error: `scale`"},
  };
  for (const Case& c : cases) {
    FakeDevice f;
    DeviceGL& d = f.device;
    f.driver.compile_status = c.compile;
    f.driver.link_status = c.link;
    f.driver.program_log = "link failed";
    vorn::test::LogCapture log;
    u64 pair = compute_key(lib.lib->id, intern(c.function));
    RenderState s = 0;
    d.create_compute_state(&s, pair, lib.lib);
    d.compute_dispatch(lib.lib, intern(c.function), 1, 1, 1);
    std::string w = std::string(c.what) + ": ";
    EXPECT(w + "its line", log.has(c.line));
    EXPECT(w + "a state that is not ready, no dispatch, nothing cached",
          s != 0 && !d.render_state_ready(s) && f.driver.count("glDispatchCompute") == 0 && d.programs.entries.count == 0);
  }
  {
    FakeDevice f;
    vorn::test::LogCapture log;
    Library other("test: gl/compute-errors-2", {fn("scale", "c")}, "hlsl.sm66");
    f.device.compute_dispatch(other.lib, intern("scale"), 1, 1, 1);
    f.device.compute_dispatch(nullptr, intern("scale"), 1, 1, 1);
    EXPECT("a library without the backend, and no library: lines, no dispatch",
          log.has("compute - no shader backend `glsl.450` in library") && log.has("without a library") &&
              f.driver.count("glDispatchCompute") == 0);
  }
  {
    FakeDevice f(4, 2);
    vorn::test::LogCapture log;
    u64 pair = compute_key(lib.lib->id, intern("scale"));
    RenderState s = 0;
    f.device.create_compute_state(&s, pair, lib.lib);
    EXPECT("a 4.2 context has no compute: a line, not ready", log.has("needs OpenGL 4.3") && !f.device.render_state_ready(s));
  }
}

void shutdown_releases() {
  FakeDevice f;
  DeviceGL& d = f.device;
  Library lib("test: gl/shutdown", {fn("vs", "v"), fn("fs", "f"), fn("scale", "c")});
  RenderState s = build(d, state_info(lib.lib->id, "vs", "fs"), lib.lib);
  u64 pair = compute_key(lib.lib->id, intern("scale"));
  RenderState c = 0;
  d.create_compute_state(&c, pair, lib.lib);
  d.shutdown();
  EXPECT("shutdown deletes every program and shader",
        f.driver.count("glDeleteProgram") == 2 && f.driver.count("glDeleteShader") == 3 && d.programs.entries.count == 0);
  EXPECT("and no state stays ready", !d.render_state_ready(s) && !d.render_state_ready(c));
}

// ---------------------------------------------------------------------------
// Real context

constexpr const char* kFragment =
    "#version 450\n"
    "in vec4 color;\n"
    "layout(std140) uniform MaterialIn { vec4 base; } material;\n"
    "layout(std140) uniform MaterialInstIn { vec4 tint; } material_inst;\n"
    "uniform sampler2D material_albedo;\n"
    "out vec4 f_out_color;\n"
    "void main() { f_out_color = color + material.base * material_inst.tint + texture(material_albedo, vec2(0.5)); }\n";

std::string vertex_code(bool explicit_locations) {
  auto loc = [&](int n) { return explicit_locations ? "layout(location = " + std::to_string(n) + ") " : std::string(); };
  return "#version 450\n" + loc(0) + "in vec4 v_in_position;\n" + loc(1) + "in mat4 v_in_transform;\n" + loc(5) +
         "in vec2 v_in_uv;\n"
         "layout(std140) uniform DrawIn { mat4 world; } draw;\n"
         "layout(std140) uniform MaterialInstIn { vec4 tint; } material_inst;\n"
         "out vec4 color;\n"
         "void main() {\n"
         "  gl_Position = draw.world * v_in_transform * v_in_position + vec4(v_in_uv, 0.0, 0.0);\n"
         "  color = material_inst.tint;\n"
         "}\n";
}

void real_locations_and_blocks() {
  RealDevice r("attribute locations and block bindings");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  emslc::FunctionInput material = input("material", "Material", 1);
  material.resources[emslc::ResourceKind::ImageAndSampler] = {
      {"albedo", "image2D", "material", "material", "material_albedo", 0, 0, 0, -1}};
  std::vector<emslc::FunctionInput> vs_inputs = {input("draw", "Draw", 1), input("material_inst", "Material", 1)};
  std::vector<emslc::FunctionInput> fs_inputs = {input("material_inst", "Material", 1), material};
  Library lib("test: gl/real-program", {fn("vs_slots", vertex_code(false).c_str(), vs_inputs),
                                        fn("vs_explicit", vertex_code(true).c_str(), vs_inputs),
                                        fn("fs", kFragment, fs_inputs)});
  std::vector<std::pair<const char*, u32>> format = {
      {"position", kFloat4}, {"transform", kMatrix}, {nullptr, 0}, {"uv", kFloat2}};
  RenderState by_slot = build(d, state_info(lib.lib->id, "vs_slots", "fs", format), lib.lib);
  RenderState by_layout = build(d, state_info(lib.lib->id, "vs_explicit", "fs", format), lib.lib);
  ProgramGL* a = d.state_program(by_slot);
  ProgramGL* b = d.state_program(by_layout);
  EXPECT("both programs link", a && b && a != b);
  if (!a || !b) return;
  const gl::Functions& g = gl::fn();
  const char* names[3] = {"v_in_position", "v_in_transform", "v_in_uv"};
  const i32 expected[3] = {0, 1, 5};
  for (i32 i = 0; i < 3; ++i) {
    i32 slot = g.GetAttribLocation(a->program, names[i]);
    i32 layout = g.GetAttribLocation(b->program, names[i]);
    EXPECT(std::string(names[i]) + ": the same location bound by slot order and written in the code",
          slot == expected[i] && layout == expected[i]);
  }
  for (ProgramGL* p : {a, b}) {
    auto binding = [&](const char* block) {
      u32 index = g.GetUniformBlockIndex(p->program, block);
      gl::GLint point = -1;
      if (index != gl::kInvalidIndex) g.GetActiveUniformBlockiv(p->program, index, gl::kUniformBlockBinding, &point);
      return point;
    };
    EXPECT("MaterialInstIn is bound at point 3, MaterialIn at 4, DrawIn at 0",
          binding("MaterialInstIn") == 3 && binding("MaterialIn") == 4 && binding("DrawIn") == 0);
    EXPECT("the sampler's location is GL's",
          vn::hash::get(p->locations, (u64)core::id32("albedo"), -7) == g.GetUniformLocation(p->program, "material_albedo") &&
              vn::hash::get(p->locations, (u64)core::id32("albedo"), -7) >= 0);
  }
  EXPECT("no GL error", gl_clean());
}

void real_errors() {
  RealDevice r("compile and link errors");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  Library lib("test: gl/real-errors",
              {fn("vs_bad", "#version 450\nvoid main() { gl_Position = undefined_thing; }\n"),
               fn("vs", "#version 450\nin vec4 v_in_position;\nout vec4 shared_value;\nvoid main() { gl_Position = "
                        "v_in_position; shared_value = v_in_position; }\n"),
               fn("fs_mismatch", "#version 450\nin vec3 shared_value;\nout vec4 c;\nvoid main() { c = vec4(shared_value, "
                                 "1.0); }\n"),
               fn("fs", "#version 450\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n")});
  {
    vorn::test::LogCapture log;
    RenderState s = build(d, state_info(lib.lib->id, "vs_bad", "fs", {{"position", kFloat4}}), lib.lib);
    std::string t = log.text();
    size_t compile = t.find("vorn / render / backend / error / gl / shader compiler error: `vs_bad`");
    size_t link = t.find("vorn / render / backend / error / gl / shader link error. vertex `vs_bad` / fragment `fs`");
    EXPECT("a compile error: the compiler line, then the link line",
          compile != std::string::npos && link != std::string::npos && compile < link);
    EXPECT("the compiler line carries GL's log", t.find("undefined_thing", compile) != std::string::npos);
    EXPECT("the state is not ready", !d.render_state_ready(s));
  }
  {
    vorn::test::LogCapture log;
    RenderState s = build(d, state_info(lib.lib->id, "vs", "fs_mismatch", {{"position", kFloat4}}), lib.lib);
    EXPECT("a failed link alone: its line, the state not ready, no abort",
          log.has("shader link error. vertex `vs` / fragment `fs_mismatch`") &&
              !log.has("shader compiler error") && !d.render_state_ready(s));
  }
  RenderState good = build(d, state_info(lib.lib->id, "vs", "fs", {{"position", kFloat4}}), lib.lib);
  EXPECT("a good pair still builds afterwards", d.render_state_ready(good));
  gl::fn().GetError();
}

// The storage-block layout of a block of one float4 member, padded to the buffer's stride.
std::string padded_row(const char* type, const char* member, i32 stride) {
  std::string s = "struct " + std::string(type) + " { vec4 " + member + ";";
  for (i32 i = 16; i < stride; i += 16) s += " vec4 pad" + std::to_string(i / 16) + ";";
  return s + " };\n";
}

void real_compute_read_back() {
  RealDevice r("compute read-back of a material table");
  if (!r.ok) return;
  DeviceGL& d = *r.device;
  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* blocks = vorn::render::test::new_library(a, intern("test: gl/blocks-lib"));
  ZEDEInputBlock* material = vorn::render::test::add_block(a, blocks, "Material", {{"float4", "base", 0}});
  ZEDEInputBlock* result = vorn::render::test::add_block(a, blocks, "Result", {{"float4", "value", 0}});
  intern("material_mat");
  intern("result");
  intern("material_mat.base");
  constexpr i32 kRows = 4;
  InputBuffer table = 0, out = 0;
  d.create_input_buffer(&table, material,
                        InputBufferDesc{0, blocks->id, material->name_id, intern("material_mat"), kRows, BufferUsage::storage});
  d.create_input_buffer(&out, result,
                        InputBufferDesc{0, blocks->id, result->name_id, intern("result"), kRows,
                                        BufferUsage::storage | BufferUsage::gpu});
  InputBufferInfo ti, oi;
  bool infos = d.input_buffer_get_info(table, &ti) && d.input_buffer_get_info(out, &oi);
  EXPECT("both buffers exist", table && out && infos);
  if (!table || !out || !infos) {
    zede_library_free(a, blocks);
    return;
  }
  for (i32 i = 0; i < kRows; ++i) {
    float v[4] = {1.0f + i, 10.0f * i, -2.5f, 0.25f * i};
    d.input_buffer_set(table, core::id32("material_mat.base"), v, i);
  }
  EXPECT("the table uploads", d.input_buffer_sync(table));

  std::string code = "#version 450\nlayout(local_size_x = 1) in;\n" + padded_row("MaterialRow", "base", ti.stride) +
                     padded_row("ResultRow", "value", oi.stride) +
                     "layout(std140) uniform FrameIn { float time; } frame;\n"
                     "layout(std430) readonly buffer MaterialMatIn { MaterialRow rows[]; } material_mat;\n"
                     "layout(std430) buffer ResultIn { ResultRow rows[]; } result;\n"
                     "void main() {\n"
                     "  uint i = gl_GlobalInvocationID.x;\n"
                     "  result.rows[i].value = material_mat.rows[i].base + vec4(frame.time * 0.0);\n"
                     "}\n";
  Library lib("test: gl/real-compute", {fn("copy", code.c_str(), {input("frame", "Frame", 1), input("result", "Result", 2),
                                                                    input("material_mat", "Material", 2)})});
  u64 pair = compute_key(lib.lib->id, intern("copy"));
  RenderState state = 0;
  d.create_compute_state(&state, pair, lib.lib);
  ProgramGL* p = d.state_program(state);
  EXPECT("the compute program links", p != nullptr);
  if (p) {
    i32 result_point = -1, table_point = -1;
    for (const ProgramBlockGL& b : p->blocks) {
      if (b.input == intern("result")) result_point = b.point;
      if (b.input == intern("material_mat")) table_point = b.point;
    }
    EXPECT("the output at point 3, the material table at 4", result_point == 3 && table_point == 4);
    const gl::Functions& g = gl::fn();
    g.BindBufferBase(gl::kShaderStorageBuffer, (u32)table_point, d.input_buffer(table)->store.ring.slots.items[0].buffer);
    g.BindBufferBase(gl::kShaderStorageBuffer, (u32)result_point, d.input_buffer(out)->store.ring.slots.items[0].buffer);
    std::vector<float> before((size_t)kRows * (size_t)oi.stride / 4, 1.0f);
    g.BindBuffer(gl::kShaderStorageBuffer, d.input_buffer(out)->store.ring.slots.items[0].buffer);
    g.GetBufferSubData(gl::kShaderStorageBuffer, 0, (i64)before.size() * 4, before.data());
    bool zero = true;
    for (float v : before) zero = zero && v == 0.0f;
    EXPECT("the gpu-written output starts as zeros", zero);
    d.compute_dispatch(lib.lib, intern("copy"), kRows, 1, 1);
    std::vector<float> after(before.size(), -1.0f);
    g.GetBufferSubData(gl::kShaderStorageBuffer, 0, (i64)after.size() * 4, after.data());
    g.BindBuffer(gl::kShaderStorageBuffer, 0);
    bool same = true;
    for (i32 i = 0; i < kRows; ++i) {
      const float* row = after.data() + (size_t)i * (size_t)oi.stride / 4;
      float expected[4] = {1.0f + i, 10.0f * i, -2.5f, 0.25f * i};
      same = same && memcmp(row, expected, 16) == 0;
    }
    EXPECT("the output reads back the material table's values", same);
    gl::GLint current = 0;
    g.GetIntegerv(gl::kCurrentProgram, &current);
    EXPECT("the binding record names the program GL has", (u32)current == gl_cache().bound_program);
    g.BindBufferBase(gl::kShaderStorageBuffer, 3, 0);
    g.BindBufferBase(gl::kShaderStorageBuffer, 4, 0);
    EXPECT("no GL error", gl_clean());
  }
  gl_use_program(0);
  d.destroy_input_buffer(table);
  d.destroy_input_buffer(out);
  zede_library_free(a, blocks);
}

void register_render_gl_program() {
  vorn::test::register_test("render.gl.program", "programs are shared by stages and vertex format", program_sharing);
  vorn::test::register_test("render.gl.program", "the program key's stages, one input at a time", program_key_stages);
  vorn::test::register_test("render.gl.program", "attribute locations in slot order", attribute_locations);
  vorn::test::register_test("render.gl.program", "block names and binding points", block_names_and_points);
  vorn::test::register_test("render.gl.program", "uniform locations of the inputs' resources", uniform_locations);
  vorn::test::register_test("render.gl.program", "the state table and the shader backend", states_and_backend);
  vorn::test::register_test("render.gl.program", "a rebuild replaces the program in place", rebuild_in_place);
  vorn::test::register_test("render.gl.program", "build errors leave the state not ready", build_errors);
  vorn::test::register_test("render.gl.program", "compute states and the immediate dispatch", compute_states);
  vorn::test::register_test("render.gl.program", "compute errors", compute_errors);
  vorn::test::register_test("render.gl.program", "shutdown releases programs", shutdown_releases);
  vorn::test::register_test("render.gl.program", "real context: attribute locations and block bindings",
                      real_locations_and_blocks);
  vorn::test::register_test("render.gl.program", "real context: compile and link errors", real_errors);
  vorn::test::register_test("render.gl.program", "real context: compute reads a material table back", real_compute_read_back);
}

#undef GLP_CHECK

}  // namespace gl_program_tests

VORN_TEST_REGISTRAR(gl_program_tests::register_render_gl_program);

}}  // namespace VORN_UNIT
