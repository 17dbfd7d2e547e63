#pragma once

// A stand-in GL driver for checks and benchmarks that run without a display: every entry
// point of the loader's table exists, logs its name and arguments-free call, and answers
// zero, except the few that a device reads back (versions, extensions, object names, errors).
// Its proc-address function answers every name, as some real drivers do, so the loader's
// version and extension rules decide what is present.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/runtime/bind/vorn.gl.loader.h"

namespace vorn::gl::fake {

enum Index : i32 {
#define VORN_GL_FAKE_INDEX(name, ret, params, version, extension) k##name,
  VORN_GL_FUNCTIONS(VORN_GL_FAKE_INDEX)
#undef VORN_GL_FAKE_INDEX
};

struct Driver {
  i32 major = 4, minor = 5;
  std::vector<std::string> extensions;
  std::vector<std::string> missing;  // names the proc-address function answers null for
  std::vector<std::string> log;      // "glEnable 0xc11" style for the few logged with an argument
  std::vector<GLenum> errors;        // returned by glGetError, first first
  GLint draw_framebuffer = 0, renderbuffer = 0;
  GLuint next_name = 1;
  GLuint64 query_result = 0;
  DebugProc callback = nullptr;
  bool record = true;  // off: calls are answered but not logged (benchmarks)
  // On: `calls` also holds pointer arguments, in hex (the buffer offsets of attribute pointers and
  // of index and indirect draws; other pointers are addresses).
  bool offsets = false;
  // Every call with all its integer and float arguments, "glFramebufferTextureLayer 0x8d40 0x8ce0
  // 0x5 0x0 0x3", "glBlendColor 0.5 0.25 0 1".
  std::vector<std::string> calls;
  GLint max_samples = 4;
  GLenum framebuffer_status = 0x8CD5;  // answered by glCheckFramebufferStatus
  std::vector<u8> mapped;              // glMapBuffer answers this block (null when empty)
  std::vector<u8> sub_image;           // glGetTextureSubImage writes this block (at most bufSize bytes)
  // Programs and shaders: statuses and logs answered by glGet{Shader,Program}iv / InfoLog, block
  // indices by name for glGetUniformBlockIndex and glGetProgramResourceIndex (absent: invalid
  // index), uniform locations by name (absent: -1), and further glGetIntegerv answers.
  GLint compile_status = 1, link_status = 1;
  std::map<GLenum, GLint> compile_status_of;  // by shader type, over compile_status
  std::map<GLuint, GLenum> shader_types;      // of each shader made
  std::string shader_log, program_log;
  std::map<std::string, GLuint> block_indices;
  std::map<std::string, GLint> uniform_locations;
  std::map<GLenum, GLint> integers;

  static Driver*& current() {
    static Driver* d = nullptr;
    return d;
  }
  // Calls of one entry point ("glEnable") in the log, any argument.
  int count(const char* name) const {
    int n = 0;
    size_t len = strlen(name);
    for (const std::string& s : log)
      if (s.compare(0, len, name) == 0 && (s.size() == len || s[len] == ' ')) n += 1;
    return n;
  }
  bool has(const std::string& line) const {
    for (const std::string& s : log)
      if (s == line) return true;
    return false;
  }
};

inline std::string hex(u64 v) {
  char b[32];
  snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
  return b;
}

template <bool Pointers = false, typename... A>
std::string all_arguments(const char* name, A... a) {
  std::string line = name;
  auto one = [&line](auto v) {
    if constexpr (std::is_integral_v<decltype(v)>) {
      line += " " + hex((u64)v);
    } else if constexpr (Pointers && std::is_pointer_v<decltype(v)>) {
      line += " " + hex((u64)(uintptr_t)v);
    } else if constexpr (std::is_floating_point_v<decltype(v)>) {
      char b[32];
      snprintf(b, sizeof(b), " %g", (double)v);
      line += b;
    }
  };
  (one(a), ...);
  (void)one;  // unused for calls without arguments
  return line;
}

template <i32 I, typename F>
struct Fn;
template <i32 I, typename R, typename... A>
struct Fn<I, R (*)(A...)> {
  static R call(A... a) {
    Driver* d = Driver::current();
    if (d && !d->record) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    std::string line = entries()[I].name;
    // The first argument of a one-argument enum call is worth reading in checks.
    if constexpr (sizeof...(A) >= 1) {
      using First = std::tuple_element_t<0, std::tuple<A...>>;
      if constexpr (std::is_integral_v<First>) line += " " + hex((u64)std::get<0>(std::tuple<A...>(a...)));
    }
    if (d) d->log.push_back(line);
    if (d)
      d->calls.push_back(d->offsets ? all_arguments<true>(entries()[I].name, a...)
                                    : all_arguments(entries()[I].name, a...));
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
};

// Answers with the driver's version, extensions and bindings.
inline void get_integerv(GLenum what, GLint* out) {
  Driver* d = Driver::current();
  if (d) d->log.push_back("glGetIntegerv " + hex(what));
  if (!out) return;
  *out = 0;
  if (!d) return;
  if (what == kMajorVersion) *out = d->major;
  if (what == kMinorVersion) *out = d->minor;
  if (what == kNumExtensions) *out = (GLint)d->extensions.size();
  if (what == kDrawFramebufferBinding) *out = d->draw_framebuffer;
  if (what == kRenderbufferBinding) *out = d->renderbuffer;
  if (what == kMaxSamples) *out = d->max_samples;
  auto it = d->integers.find(what);
  if (it != d->integers.end()) *out = it->second;
}
inline const u8* get_stringi(GLenum what, GLuint i) {
  Driver* d = Driver::current();
  if (!d || what != kExtensions || i >= d->extensions.size()) return nullptr;
  return (const u8*)d->extensions[i].c_str();
}
inline GLenum get_error() {
  Driver* d = Driver::current();
  if (!d) return kNoError;
  d->log.push_back("glGetError");
  if (d->errors.empty()) return kNoError;
  GLenum e = d->errors.front();
  d->errors.erase(d->errors.begin());
  return e;
}
inline void gen_names(GLsizei n, GLuint* out, const char* name) {
  Driver* d = Driver::current();
  if (d) d->log.push_back(name);
  if (d) d->calls.push_back(all_arguments(name, n));
  for (GLsizei i = 0; i < n; ++i) out[i] = d ? d->next_name++ : 0;
}
inline void gen_buffers(GLsizei n, GLuint* out) { gen_names(n, out, "glGenBuffers"); }
inline void gen_samplers(GLsizei n, GLuint* out) { gen_names(n, out, "glGenSamplers"); }
inline void gen_queries(GLsizei n, GLuint* out) { gen_names(n, out, "glGenQueries"); }
inline void gen_textures(GLsizei n, GLuint* out) { gen_names(n, out, "glGenTextures"); }
inline void gen_framebuffers(GLsizei n, GLuint* out) { gen_names(n, out, "glGenFramebuffers"); }
inline void gen_renderbuffers(GLsizei n, GLuint* out) { gen_names(n, out, "glGenRenderbuffers"); }
inline GLenum framebuffer_status(GLenum target) {
  Driver* d = Driver::current();
  if (!d) return 0;
  d->log.push_back("glCheckFramebufferStatus " + hex(target));
  d->calls.push_back(d->log.back());
  return d->framebuffer_status;
}
inline void* map_buffer(GLenum target, GLenum access) {
  Driver* d = Driver::current();
  if (!d) return nullptr;
  d->log.push_back("glMapBuffer " + hex(target));
  d->calls.push_back(all_arguments("glMapBuffer", target, access));
  return d->mapped.empty() ? nullptr : d->mapped.data();
}
inline void get_texture_sub_image(GLuint texture, GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height,
                                  GLsizei depth, GLenum format, GLenum type, GLsizei size, void* pixels) {
  Driver* d = Driver::current();
  if (!d) return;
  d->log.push_back("glGetTextureSubImage " + hex(texture));
  d->calls.push_back(
      all_arguments("glGetTextureSubImage", texture, level, x, y, z, width, height, depth, format, type, size));
  if (pixels && size > 0) memcpy(pixels, d->sub_image.data(), d->sub_image.size() < (size_t)size ? d->sub_image.size() : (size_t)size);
}
inline void query_result(GLuint q, GLenum, GLuint64* out) {
  Driver* d = Driver::current();
  if (d) d->log.push_back("glGetQueryObjectui64v " + hex(q));
  if (out) *out = d ? d->query_result : 0;
}
inline void debug_callback(DebugProc proc, const void*) {
  Driver* d = Driver::current();
  if (d) {
    d->log.push_back("glDebugMessageCallback");
    d->callback = proc;
  }
}

inline GLuint create_object(const char* name, GLenum type) {
  Driver* d = Driver::current();
  if (!d) return 0;
  d->log.push_back(std::string(name) + (type ? " " + hex(type) : ""));
  d->calls.push_back(d->log.back());
  return d->next_name++;
}
inline GLuint create_shader(GLenum type) {
  GLuint name = create_object("glCreateShader", type);
  if (Driver* d = Driver::current()) d->shader_types[name] = type;
  return name;
}
inline GLuint create_program() { return create_object("glCreateProgram", 0); }
inline void object_iv(const char* name, GLuint object, GLenum what, GLint* out, bool shader) {
  Driver* d = Driver::current();
  if (d) d->log.push_back(std::string(name) + " " + hex(object) + " " + hex(what));
  if (!out || !d) return;
  const std::string& text = shader ? d->shader_log : d->program_log;
  if (what == kCompileStatus) {
    auto type = d->shader_types.find(object);
    auto status = type == d->shader_types.end() ? d->compile_status_of.end() : d->compile_status_of.find(type->second);
    *out = status != d->compile_status_of.end() ? status->second : d->compile_status;
  }
  if (what == kLinkStatus) *out = d->link_status;
  if (what == kInfoLogLength) *out = text.empty() ? 0 : (GLint)text.size() + 1;
}
inline void get_shaderiv(GLuint s, GLenum what, GLint* out) { object_iv("glGetShaderiv", s, what, out, true); }
inline void get_programiv(GLuint p, GLenum what, GLint* out) { object_iv("glGetProgramiv", p, what, out, false); }
inline void info_log(const std::string& text, GLsizei size, GLsizei* length, GLchar* out) {
  GLsizei n = 0;
  if (out && size > 0) {
    n = (GLsizei)text.size() < size - 1 ? (GLsizei)text.size() : size - 1;
    memcpy(out, text.data(), (size_t)n);
    out[n] = 0;
  }
  if (length) *length = n;
}
inline void shader_info_log(GLuint, GLsizei size, GLsizei* length, GLchar* out) {
  Driver* d = Driver::current();
  info_log(d ? d->shader_log : std::string(), size, length, out);
}
inline void program_info_log(GLuint, GLsizei size, GLsizei* length, GLchar* out) {
  Driver* d = Driver::current();
  info_log(d ? d->program_log : std::string(), size, length, out);
}
// Calls that take a name: logged as "glGetUniformBlockIndex MaterialIn".
inline GLuint block_index(GLuint, const GLchar* name) {
  Driver* d = Driver::current();
  if (!d) return kInvalidIndex;
  d->log.push_back(std::string("glGetUniformBlockIndex ") + name);
  d->calls.push_back(d->log.back());
  auto it = d->block_indices.find(name);
  return it == d->block_indices.end() ? kInvalidIndex : it->second;
}
inline GLuint resource_index(GLuint, GLenum interface, const GLchar* name) {
  Driver* d = Driver::current();
  if (!d) return kInvalidIndex;
  d->log.push_back(std::string("glGetProgramResourceIndex ") + hex(interface) + " " + name);
  d->calls.push_back(d->log.back());
  auto it = d->block_indices.find(name);
  return it == d->block_indices.end() ? kInvalidIndex : it->second;
}
inline GLint uniform_location(GLuint, const GLchar* name) {
  Driver* d = Driver::current();
  if (!d) return -1;
  d->log.push_back(std::string("glGetUniformLocation ") + name);
  auto it = d->uniform_locations.find(name);
  return it == d->uniform_locations.end() ? -1 : it->second;
}
inline void bind_attrib_location(GLuint program, GLuint location, const GLchar* name) {
  Driver* d = Driver::current();
  if (!d) return;
  d->log.push_back("glBindAttribLocation " + hex(location) + " " + name);
  d->calls.push_back(all_arguments("glBindAttribLocation", program, location) + " " + name);
}

inline void* get_proc(const char* name) {
  Driver* d = Driver::current();
  if (d)
    for (const std::string& m : d->missing)
      if (m == name) return nullptr;
  static void* const table[] = {
#define VORN_GL_FAKE_PTR(name, ret, params, version, extension) (void*)&Fn<k##name, decltype(Functions::name)>::call,
      VORN_GL_FUNCTIONS(VORN_GL_FAKE_PTR)
#undef VORN_GL_FAKE_PTR
  };
  if (!strcmp(name, "glGetIntegerv")) return (void*)&get_integerv;
  if (!strcmp(name, "glGetStringi")) return (void*)&get_stringi;
  if (!strcmp(name, "glGetError")) return (void*)&get_error;
  if (!strcmp(name, "glGenBuffers")) return (void*)&gen_buffers;
  if (!strcmp(name, "glGenSamplers")) return (void*)&gen_samplers;
  if (!strcmp(name, "glGenQueries")) return (void*)&gen_queries;
  if (!strcmp(name, "glGenTextures")) return (void*)&gen_textures;
  if (!strcmp(name, "glGenFramebuffers")) return (void*)&gen_framebuffers;
  if (!strcmp(name, "glGenRenderbuffers")) return (void*)&gen_renderbuffers;
  if (!strcmp(name, "glCheckFramebufferStatus")) return (void*)&framebuffer_status;
  if (!strcmp(name, "glMapBuffer")) return (void*)&map_buffer;
  if (!strcmp(name, "glGetTextureSubImage")) return (void*)&get_texture_sub_image;
  if (!strcmp(name, "glGetQueryObjectui64v")) return (void*)&query_result;
  if (!strcmp(name, "glDebugMessageCallback")) return (void*)&debug_callback;
  if (!strcmp(name, "glCreateShader")) return (void*)&create_shader;
  if (!strcmp(name, "glCreateProgram")) return (void*)&create_program;
  if (!strcmp(name, "glGetShaderiv")) return (void*)&get_shaderiv;
  if (!strcmp(name, "glGetProgramiv")) return (void*)&get_programiv;
  if (!strcmp(name, "glGetShaderInfoLog")) return (void*)&shader_info_log;
  if (!strcmp(name, "glGetProgramInfoLog")) return (void*)&program_info_log;
  if (!strcmp(name, "glGetUniformBlockIndex")) return (void*)&block_index;
  if (!strcmp(name, "glGetProgramResourceIndex")) return (void*)&resource_index;
  if (!strcmp(name, "glGetUniformLocation")) return (void*)&uniform_location;
  if (!strcmp(name, "glBindAttribLocation")) return (void*)&bind_attrib_location;
  for (i32 i = 0; i < entry_count(); ++i)
    if (!strcmp(entries()[i].name, name)) return table[i];
  return (void*)&Fn<kGetError, decltype(Functions::GetError)>::call;  // any unknown name
}

// Makes `driver` current and loads the loader from it for one scope; the loader and the
// previous driver are put back at the end.
struct Scope {
  Driver* saved;
  Snapshot loader;
  bool ok;
  explicit Scope(Driver& driver) : saved(Driver::current()), loader(snapshot()) {
    Driver::current() = &driver;
    ok = load(&get_proc);
    driver.log.clear();
    driver.calls.clear();
  }
  ~Scope() {
    restore(loader);
    Driver::current() = saved;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace vorn::gl::fake
