// The OpenGL device's programs and states: the program cache (render programs keyed by their
// stages and vertex attributes, compute programs by library and function), shader compiles and
// links with their error lines, attribute locations, the fixed and per-input block binding
// points, uniform locations, the render-state table (render and compute states alike) and the
// immediate compute dispatch. A program that fails to build is never cached or made current;
// its state stays not ready.

#include <spdlog/spdlog.h>

#include <cstring>
#include <string>

#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render::backend {

// Named namespace: the batched builds compile several sources as one.
namespace gl_program_detail {

// The render core's shader-backend setting (the bases pick their library sections by it too).
constexpr ID32 kShaderBackendSetting = core::id32("engine.render.shader_backend");
constexpr const char* kDefaultShaderBackend = "glsl.450";

const gl::Functions& pgl() { return gl::fn(); }

using strings::text_or;

// The shader backend named by the setting, interned, read afresh on every call.
ID32 backend_setting_id() {
  const char* name = kDefaultShaderBackend;
  u64 length = strlen(name);
  if (settings::initialized() && settings::get_type(kShaderBackendSetting) == (u32)settings::ValueType::string) {
    const char* set = settings::get_string(kShaderBackendSetting, "", &length);
    if (set && length) name = set;
  }
  if (name == kDefaultShaderBackend) length = strlen(name);
  return strings::initialized() ? strings::add(name, (u32)length) : core::hash_32(name, length);
}

bool is_builtin_block(ID32 block) {
  return block == core::id32("Draw") || block == core::id32("View") || block == core::id32("Frame");
}

const ZEDEBackend* find_backend(ID32 backend, ID32 library_name, const ZEDELibrary* library) {
  const ZEDEBackend* part = library ? vn::hash::get(library->backends, backend, (ZEDEBackend*)nullptr) : nullptr;
  if (!part) {
    const char* b = text_or(backend, "<unknown>");
    const char* l = text_or(library ? library->id : library_name, "<unknown>");
    spdlog::error("vorn / render / backend / error / gl / failed to find backend `{}`, in library `{}`!\n", b, l);
  }
  return part;
}


bool ends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

// The info log of a shader or program, at most 1024 bytes.
std::string info_log(u32 object, bool shader) {
  char buffer[1024];
  gl::GLsizei length = 0;
  buffer[0] = 0;
  if (shader)
    pgl().GetShaderInfoLog(object, (gl::GLsizei)sizeof(buffer), &length, buffer);
  else
    pgl().GetProgramInfoLog(object, (gl::GLsizei)sizeof(buffer), &length, buffer);
  if (length < 0) length = 0;
  if (length > (gl::GLsizei)sizeof(buffer) - 1) length = (gl::GLsizei)sizeof(buffer) - 1;
  return std::string(buffer, (size_t)length);
}

bool status_ok(u32 object, u32 what, bool shader) {
  gl::GLint status = 0;
  if (shader)
    pgl().GetShaderiv(object, what, &status);
  else
    pgl().GetProgramiv(object, what, &status);
  return status == gl::kTrue;
}

// Compiles one stage and attaches it whether or not it compiled (a failed compile shows
// again as a failed link). `compiled` tells which.
u32 create_shader(u32 program, u32 type, const ZEDEFunction* fn, const char* what, bool* compiled) {
  profiler::push("vorn::render::backend::create_shader");
  u32 shader = pgl().CreateShader(type);
  const gl::GLchar* code = fn->code ? fn->code : "";
  gl::GLint length = fn->code ? fn->code_size : 0;
  pgl().ShaderSource(shader, 1, &code, &length);
  pgl().CompileShader(shader);
  *compiled = status_ok(shader, gl::kCompileStatus, true);
  if (!*compiled)
    spdlog::error("vorn / render / backend / error / gl / {}shader compiler error: `{}` ({}):\n{}\n", what,
                  text_or(fn->name_id, "<unknown>"), fn->name_id, info_log(shader, true));
  pgl().AttachShader(program, shader);
  profiler::pop();
  return shader;
}

void delete_objects(ProgramGL& p) {
  if (p.program) pgl().DeleteProgram(p.program);
  for (u32* s : {&p.fragment_shader, &p.vertex_shader, &p.geometry_shader, &p.compute_shader})
    if (*s) pgl().DeleteShader(*s);
  if (p.program && gl_cache().bound_program == p.program) gl_cache().bound_program = 0;
  p.program = p.vertex_shader = p.fragment_shader = p.geometry_shader = p.compute_shader = 0;
  p.linked = false;
  vn::hash::clear(p.locations);
  vn::hash::clear(p.texture_units);
  vn::hash::clear(p.sampler_slots);
  vn::array::clear(p.blocks);
  p.quad_rows = -1;
  p.quad_rows_value = 0;
}

void bind_fixed_blocks(u32 program) {
  u32 index[3];
  const char* names[3] = {"DrawIn", "ViewIn", "FrameIn"};
  const i32 points[3] = {kDrawBlockPoint, kViewBlockPoint, kFrameBlockPoint};
  for (i32 i = 2; i >= 0; --i) {
    index[i] = pgl().GetUniformBlockIndex(program, names[i]);
    if (index[i] != gl::kInvalidIndex) pgl().UniformBlockBinding(program, index[i], (u32)points[i]);
  }
  spdlog::debug(
      "binding\n - draw: block index = {} @ binding point = {}\n - view block index = {} @ binding point = {}\n - "
      "frame block index = {} @ binding point = {}\n",
      index[0], points[0], index[1], points[1], index[2], points[2]);
}

void collect_locations(ProgramGL& p, const ZEDEFunction* fn) {
  static const char* const kKinds[] = {"Uniform",      "Storage",      "Image",        "ImageSampler", "ImageAndSampler",
                                       "ImageStorage", "TexelUniform", "TexelStorage", "Attachment"};
  for (const ZEDEInput* in : fn->inputs) {
    if (!in || is_builtin_block(in->type_id)) continue;
    for (const char* kind : kKinds) {
      vn::Array<ZEDEResource>* list =
          vn::hash::get(in->resources, core::hash_32(kind, strlen(kind)), (vn::Array<ZEDEResource>*)nullptr);
      if (!list) continue;
      for (const ZEDEResource& r : *list) {
        const char* uniform = r.target && *r.target ? r.target : r.name;
        if (!uniform || !r.name) continue;
        i32 location = pgl().GetUniformLocation(p.program, uniform);
        vn::hash::set(p.locations, (u64)core::hash_32(r.name, strlen(r.name)), location);
        // Input buffers name their images "<input>.<field>"; a compiled library's resource
        // names the field alone and its input in `input`.
        if (r.input && *r.input && strcmp(r.input, r.name) != 0 && !vn::hash::has(p.locations, (u64)r.input_id))
          vn::hash::set(p.locations, (u64)r.input_id, location);
        spdlog::debug("location `{}` @ {}\n", r.name, location);
      }
    }
  }
}

// The stages' own input blocks, from point 3 in order of first appearance.
void bind_input_blocks(ProgramGL& p, const ZEDEFunction* const* functions, i32 count) {
  for (i32 f = 0; f < count; ++f) {
    if (!functions[f]) continue;
    for (const ZEDEInput* in : functions[f]->inputs) {
      if (!in || in->is_buffer == 0 || is_builtin_block(in->type_id)) continue;
      bool seen = false;
      for (const ProgramBlockGL& b : p.blocks) seen = seen || (b.input == in->name_id && b.block == in->type_id);
      if (seen) continue;
      std::string name = gl_block_name(in->type ? in->type : "", in->name ? in->name : "");
      ProgramBlockGL b;
      b.block = in->type_id;
      b.input = in->name_id;
      b.point = kFirstInputBlockPoint + (i32)p.blocks.count;
      b.kind = in->is_buffer;
      b.index = gl::kInvalidIndex;
      if (in->is_buffer == 1) {
        b.index = pgl().GetUniformBlockIndex(p.program, name.c_str());
        if (b.index != gl::kInvalidIndex) pgl().UniformBlockBinding(p.program, b.index, (u32)b.point);
        spdlog::debug("input UBO buffer binding {} {} = {} (block index {})\n", name, in->name ? in->name : "",
                      b.point, b.index);
      } else {
        if (pgl().GetProgramResourceIndex && pgl().ShaderStorageBlockBinding) {
          b.index = pgl().GetProgramResourceIndex(p.program, gl::kShaderStorageBlock, name.c_str());
          if (b.index != gl::kInvalidIndex) pgl().ShaderStorageBlockBinding(p.program, b.index, (u32)b.point);
        }
        spdlog::debug("input SSBO buffer binding {} {} = {} (block index {})\n", name, in->name ? in->name : "",
                      b.point, b.index);
      }
      vn::array::push(p.blocks, b);
    }
  }
}

// What every linked program gets: the fixed blocks, the uniform locations and the own blocks.
void after_link(ProgramGL& p, const ZEDEFunction* const* functions, i32 count) {
  bind_fixed_blocks(p.program);
  for (i32 f = 0; f < count; ++f)
    if (functions[f]) collect_locations(p, functions[f]);
  bind_input_blocks(p, functions, count);
  // Only the instanced vertex jobs of desktop GL declare it (the quad list, DeviceGL::draw_quad_list).
  p.quad_rows = pgl().GetUniformLocation(p.program, "vn_quad_rows");
  p.quad_rows_value = 0;
}

// Compiles, links and binds one render program into `p` (whose GL objects are all 0).
bool init_program(ProgramGL& p, const RenderStateInfo& info, const ZEDELibrary* const libs[3]) {
  profiler::push("vorn::render::backend::init_program");
  struct Pop {
    ~Pop() { profiler::pop(); }
  } pop;
  ID32 backend = backend_setting_id();
  const char* backend_text = text_or(backend, "<unknown>");
  const ZEDEBackend* vpart = find_backend(backend, info.vertex.library, libs[0]);
  const ZEDEBackend* fpart = find_backend(backend, info.fragment.library, libs[1]);
  if (!vpart || !fpart) return false;
  const ZEDEFunction* vfn = find_function(vpart, info.vertex.function);
  const ZEDEFunction* ffn = find_function(fpart, info.fragment.function);
  if (!vfn)
    spdlog::error("vorn / render / backend / error / gl / failed to find vertex function `{}`, in library `{}` for "
                  "backend `{}`!\n",
                  text_or(info.vertex.function, "<unknown>"), text_or(libs[0]->id, "<unknown>"), backend_text);
  if (!ffn)
    spdlog::error("vorn / render / backend / error / gl / failed to find fragment function `{}`, in library `{}` for "
                  "backend `{}`!\n",
                  text_or(info.fragment.function, "<unknown>"), text_or(libs[1]->id, "<unknown>"),
                  backend_text);
  if (!vfn || !ffn) return false;
  const ZEDEFunction* gfn = nullptr;
  if (info.geometry.function) {
    const ZEDEBackend* gpart = find_backend(backend, info.geometry.library, libs[2]);
    if (!gpart) return false;
    gfn = find_function(gpart, info.geometry.function);
    if (!gfn) {
      spdlog::error("vorn / render / backend / error / gl / failed to find geometry function `{}`!\n",
                    text_or(info.geometry.function, "<unknown>"));
      return false;
    }
  }

  p.program = pgl().CreateProgram();
  bool ok = true, compiled = true;
  p.vertex_shader = create_shader(p.program, gl::kVertexShader, vfn, "", &compiled);
  ok = ok && compiled;
  p.fragment_shader = create_shader(p.program, gl::kFragmentShader, ffn, "", &compiled);
  ok = ok && compiled;
  if (gfn) {
    p.geometry_shader = create_shader(p.program, gl::kGeometryShader, gfn, "", &compiled);
    ok = ok && compiled;
  }

  // Attribute locations as the streams bind them (vertex_attribute_location).
  for (u32 slot = 0; slot < (u32)kVertexAttributes; ++slot) {
    const VertexAttribute& a = info.format.attributes[slot];
    if (a.format == 0) continue;
    std::string name = std::string("v_in_") + text_or(a.name, "");
    pgl().BindAttribLocation(p.program, vertex_attribute_location(info.format, slot), name.c_str());
  }

  pgl().LinkProgram(p.program);
  if (!status_ok(p.program, gl::kLinkStatus, false)) {
    spdlog::error(
        "vorn / render / backend / error / gl / shader link error. vertex `{}` / fragment `{}` / geometry `{}`:\n{}\n",
        text_or(info.vertex.function, ""), text_or(info.fragment.function, ""), text_or(info.geometry.function, ""),
        info_log(p.program, false));
    delete_objects(p);
    return false;
  }
  if (!ok) {  // linked although a stage did not compile: never used
    delete_objects(p);
    return false;
  }
  p.linked = true;
  const ZEDEFunction* functions[3] = {vfn, ffn, gfn};
  after_link(p, functions, 3);
  return true;
}

// Compiles, links and binds one compute program into `p`.
bool init_compute_program(ProgramGL& p, ID32 function, const ZEDELibrary* library) {
  ID32 backend = backend_setting_id();
  const ZEDEBackend* part = library ? vn::hash::get(library->backends, backend, (ZEDEBackend*)nullptr) : nullptr;
  if (!part) {
    spdlog::error("vorn / render / backend / error / gl / compute - no shader backend `{}` in library\n",
                  text_or(backend, "<unknown>"));
    return false;
  }
  const ZEDEFunction* fn = find_function(part, function);
  if (!fn) {
    spdlog::error("vorn / render / backend / error / gl / failed to find compute function `{}`!\n",
                  text_or(function, "<unknown>"));
    return false;
  }
  if (!pgl().DispatchCompute) {
    spdlog::error("vorn / render / backend / error / gl / compute function `{}` needs OpenGL 4.3 compute shaders\n",
                  text_or(function, "<unknown>"));
    return false;
  }
  p.program = pgl().CreateProgram();
  bool compiled = true;
  p.compute_shader = create_shader(p.program, gl::kComputeShader, fn, "compute ", &compiled);
  pgl().LinkProgram(p.program);
  if (!status_ok(p.program, gl::kLinkStatus, false)) {
    spdlog::error("vorn / render / backend / error / gl / shader link error in compute shader `{}`:\n{}\n",
                  text_or(function, "<unknown>"), info_log(p.program, false));
    delete_objects(p);
    return false;
  }
  if (!compiled) {
    delete_objects(p);
    return false;
  }
  p.linked = true;
  const ZEDEFunction* functions[1] = {fn};
  after_link(p, functions, 1);
  return true;
}

// The record of a compute state: an empty description.
RenderStateInfo empty_state_info() {
  RenderStateInfo info;
  memset((void*)&info.format, 0, sizeof(info.format));
  memset((void*)info.blends, 0, sizeof(info.blends));
  return info;
}

}  // namespace gl_program_detail
using namespace gl_program_detail;

std::string gl_block_name(const char* block, const char* input) {
  std::string name = block;
  if (ends_with(input, "_mat"))
    name += "Mat";
  else if (ends_with(input, "_inst"))
    name += "Inst";
  return name + "In";
}

u64 gl_render_program_key(const RenderStateInfo& info) {
  // The stages, then (name, format) of every attribute slot: the inputs of the locations.
  u32 words[6 + 2 * kVertexAttributes];
  const StageFunction* stages[3] = {&info.vertex, &info.fragment, &info.geometry};
  for (i32 i = 0; i < 3; ++i) {
    words[2 * i] = stages[i]->library;
    words[2 * i + 1] = stages[i]->function;
  }
  for (i32 s = 0; s < kVertexAttributes; ++s) {
    const VertexAttribute& a = info.format.attributes[s];
    words[6 + 2 * s] = a.format ? a.name : 0;
    words[7 + 2 * s] = a.format;
  }
  return core::hash_64(words, sizeof(words));
}

u64 gl_compute_program_key(ID32 library, ID32 function) {
  u32 words[2] = {library, function};
  return core::hash_64(words, sizeof(words));
}

// ---------------------------------------------------------------------------
// Render states

void DeviceGL::shader_backend(ID32* out) {
  if (!shader_backend_id) shader_backend_id = backend_setting_id();
  *out = shader_backend_id;
}

const RenderStateInfo& DeviceGL::render_state_get_desc(RenderState state) {
  if (state != 0 && !parray<RenderStateGL>::valid(render_states, state)) return Device::render_state_get_desc(state);
  return render_states[state].info;
}

void DeviceGL::render_state_reserve(RenderState* out, const RenderStateInfo& info) {
  RenderStateGL entry;
  entry.info = info;
  *out = parray<RenderStateGL>::add(render_states, entry);
}

bool DeviceGL::render_state_ready(RenderState state) {
  if (state == 0 || !parray<RenderStateGL>::valid(render_states, state)) return false;
  const ProgramGL* p = render_states[state].program;
  return p && p->linked;
}

ProgramGL* DeviceGL::state_program(RenderState state) {
  return render_state_ready(state) ? render_states[state].program : nullptr;
}

void DeviceGL::build_render_state(RenderState state, const RenderStateInfo& info, const ZEDELibrary* const libraries[3],
                                  RenderStateBuild* build) {
  profiler::push("virtual vorn::render::backend::DeviceGL::build_render_state");
  if (state == 0 || !parray<RenderStateGL>::valid(render_states, state)) {
    profiler::pop();
    return;
  }
  static const ZEDELibrary* const kNone[3] = {nullptr, nullptr, nullptr};
  if (!libraries) libraries = kNone;
  u64 key = gl_render_program_key(info);
  f64 start = runtime::now();
  ProgramGL* cached = vn::hash::get(programs, key, (ProgramGL*)nullptr);
  ProgramGL* program = cached;
  if (cached && (render_states[state].program || !cached->linked)) {
    // A rebuild: the cached program is rebuilt in place, so every state sharing it follows.
    delete_objects(*cached);
    if (!init_program(*cached, info, libraries)) program = nullptr;
  } else if (!cached) {
    program = VN_NEW_TAG(allocator_, "build_render_state", ProgramGL, allocator_);
    if (init_program(*program, info, libraries)) {
      vn::hash::set(programs, key, program);
    } else {
      VN_DELETE(allocator_, program);
      program = nullptr;
    }
  }
  RenderStateGL& entry = render_states[state];
  entry.info = info;
  entry.program = program;
  f64 ms = (runtime::now() - start) * 1000.0;
  if (build) {
    build->state_ms = ms;
    build->shaders_ms = ms;
    build->pipelines = program && program->linked ? 1 : 0;
  }
  profiler::pop();
}

// ---------------------------------------------------------------------------
// Compute states and the immediate dispatch

ProgramGL* DeviceGL::compute_program(ID32 library_name, ID32 function, const ZEDELibrary* library, const char* site) {
  u64 key = gl_compute_program_key(library_name, function);
  ProgramGL* cached = vn::hash::get(programs, key, (ProgramGL*)nullptr);
  if (cached && cached->linked) return cached;
  if (cached) {  // a render program rebuilt under this key and failed: build afresh
    delete_objects(*cached);
    if (init_compute_program(*cached, function, library)) return cached;
    return nullptr;
  }
  auto* p = VN_NEW_TAG(allocator_, site, ProgramGL, allocator_);
  if (!init_compute_program(*p, function, library)) {
    VN_DELETE(allocator_, p);
    return nullptr;
  }
  vn::hash::set(programs, key, p);
  return p;
}

void DeviceGL::create_compute_state(RenderState* out, u64 key, const ZEDELibrary* library) {
  RenderStateGL entry;
  entry.program = compute_program((ID32)(key & 0xffffffffu), (ID32)(key >> 32), library, "create_compute_state");
  entry.info = empty_state_info();
  *out = parray<RenderStateGL>::add(render_states, entry);
}

void DeviceGL::compute_dispatch(const ZEDELibrary* library, ID32 function, i32 x, i32 y, i32 z) {
  if (!library) {
    spdlog::error("vorn / render / backend / error / gl / compute_dispatch of `{}` without a library\n",
                  text_or(function, "<unknown>"));
    return;
  }
  ProgramGL* p = compute_program(library->id, function, library, "compute_dispatch");
  if (!p || x < 0 || y < 0 || z < 0) return;
  // Through the binding record, so the next state command sees this program and binds its own.
  gl_use_program(p->program);
  pgl().DispatchCompute((u32)x, (u32)y, (u32)z);
  if (pgl().MemoryBarrier) pgl().MemoryBarrier(gl::kAllBarrierBits);
}

void DeviceGL::release_programs() {
  for (auto& e : programs) {
    delete_objects(*e.value);
    VN_DELETE(allocator_, e.value);
  }
  vn::hash::clear(programs);
  for (RenderStateGL& s : render_states) s.program = nullptr;
  current_program = nullptr;
}

}  // namespace vorn::render::backend
