#include <string>
#include <vector>

#include "core/runtime/bind/vorn.gl.fake.h"
#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("gl.loader");

namespace {

using namespace vorn;
namespace fake = vorn::gl::fake;


// Which optional entry points a context of this version and extension list keeps.
struct OptionalCase {
  const char* what;
  i32 major, minor;
  std::vector<std::string> extensions;
  bool object_label, debug_callback, buffer_storage, clear_buffer_data, blend_indexed, enable_indexed;
};

void optional_entries() {
  const OptionalCase cases[] = {
      {"4.5, nothing listed", 4, 5, {}, true, true, true, true, true, true},
      {"4.6, nothing listed", 4, 6, {}, true, true, true, true, true, true},
      {"4.3: buffer storage came in 4.4", 4, 3, {}, true, true, false, true, true, true},
      {"4.2 with the debug extension", 4, 2, {"GL_KHR_debug"}, true, true, false, false, true, true},
      {"4.2 with buffer storage listed", 4, 2, {"GL_ARB_buffer_storage"}, false, false, true, false, true, true},
      {"3.3, nothing listed", 3, 3, {}, false, false, false, false, false, true},
      {"3.3, an unrelated extension", 3, 3, {"GL_ARB_debug_output"}, false, false, false, false, false, true},
      {"3.3 with clear buffer objects", 3, 3, {"GL_ARB_clear_buffer_object"}, false, false, false, true, false, true},
  };
  for (const OptionalCase& c : cases) {
    fake::Driver d;
    d.major = c.major, d.minor = c.minor, d.extensions = c.extensions;
    fake::Scope scope(d);
    const gl::Functions& f = gl::fn();
    std::string w = c.what;
    EXPECT(w + ": loads", scope.ok && gl::loaded());
    EXPECT(w + ": the version it saw", gl::context_version() == c.major * 10 + c.minor);
    EXPECT(w + ": object labels", (f.ObjectLabel != nullptr) == c.object_label);
    EXPECT(w + ": debug groups follow labels",
          (f.PushDebugGroup != nullptr) == c.object_label && (f.PopDebugGroup != nullptr) == c.object_label);
    EXPECT(w + ": debug callback", (f.DebugMessageCallback != nullptr) == c.debug_callback);
    EXPECT(w + ": buffer storage", (f.BufferStorage != nullptr) == c.buffer_storage);
    EXPECT(w + ": buffer clears", (f.ClearBufferData != nullptr) == c.clear_buffer_data);
    EXPECT(w + ": indexed blend functions", (f.BlendFuncSeparatei != nullptr) == c.blend_indexed &&
                                               (f.BlendEquationSeparatei != nullptr) == c.blend_indexed);
    EXPECT(w + ": indexed enables and masks",
          (f.Enablei != nullptr) == c.enable_indexed && (f.ColorMaski != nullptr) == c.enable_indexed);
    EXPECT(w + ": required ones all there", f.GetError && f.BufferData && f.GenSamplers && f.GetQueryObjectui64v);
  }
}

void missing_entries() {
  {
    fake::Driver d;
    d.missing = {"glGenSamplers"};
    fake::Scope scope(d);
    EXPECT("a missing required entry point fails the load", !scope.ok && !gl::loaded());
    EXPECT("and keeps nothing", gl::fn().GetError == nullptr && gl::fn().GetIntegerv == nullptr);
    EXPECT("nor a version", gl::context_version() == 0);
  }
  {
    fake::Driver d;
    d.missing = {"glObjectLabel", "glBufferStorage"};
    fake::Scope scope(d);
    EXPECT("a missing optional one does not", scope.ok && gl::loaded());
    EXPECT("it stays null even on a version that has it",
          gl::fn().ObjectLabel == nullptr && gl::fn().BufferStorage == nullptr && gl::fn().PushDebugGroup != nullptr);
  }
  {
    gl::Snapshot before = gl::snapshot();
    EXPECT("no proc-address function fails", !gl::load(nullptr) && !gl::loaded());
    gl::restore(before);
  }
  {
    fake::Driver d;
    d.extensions = {"GL_ARB_one", "GL_KHR_debug"};
    fake::Scope scope(d);
    EXPECT("has_extension finds a listed extension", gl::has_extension("GL_KHR_debug"));
    EXPECT("and only a whole name",
          !gl::has_extension("GL_KHR") && !gl::has_extension("GL_ARB_two") && !gl::has_extension(nullptr));
  }
}

void entry_table() {
  bool named = true, versions = true, unique = true;
  for (i32 i = 0; i < gl::entry_count(); ++i) {
    const gl::Entry& e = gl::entries()[i];
    named = named && e.name && e.name[0] == 'g' && e.name[1] == 'l' && e.name[2] >= 'A' && e.name[2] <= 'Z';
    versions = versions && (e.version == 0 || (e.version >= 30 && e.version <= 46));
    for (i32 j = 0; j < i; ++j) unique = unique && std::string(e.name) != gl::entries()[j].name;
  }
  EXPECT("every entry is a gl name", named);
  EXPECT("every optional version is a 3.0 to 4.6 context", versions);
  EXPECT("no entry twice", unique);
  EXPECT("one slot per entry", sizeof(gl::Functions) == sizeof(void*) * (size_t)gl::entry_count());
}

void counting() {
  fake::Driver d;
  fake::Scope scope(d);
  gl::reset_calls();
  gl::fn().Enable(gl::kScissorTest);
  EXPECT("off: calls reach the driver uncounted", gl::calls() == 0 && d.count("glEnable") == 1);
  gl::set_counting(true);
  gl::fn().Enable(gl::kScissorTest);
  gl::fn().Disable(gl::kScissorTest);
  gl::GLint v = 0;
  gl::fn().GetIntegerv(gl::kMajorVersion, &v);
  EXPECT("on: each call counts once and still reaches the driver",
        gl::calls() == 3 && d.count("glEnable") == 2 && d.count("glDisable") == 1);
  EXPECT("answers come back through the counted call", v == 4);
  {
    fake::Driver old;
    old.major = 3, old.minor = 3;
    fake::Scope inner(old);
    EXPECT("a load while counting keeps counting, nulls included",
          gl::counting() && gl::fn().ObjectLabel == nullptr && gl::fn().Enable != nullptr);
  }
  EXPECT("the scope's end puts back the previous driver's entry points", gl::fn().ObjectLabel != nullptr);
  gl::set_counting(false);
  gl::reset_calls();
  gl::fn().Enable(gl::kScissorTest);
  EXPECT("off again: nothing counted", gl::calls() == 0 && d.count("glEnable") == 3);
}

void register_gl_loader() {
  test::register_test("gl.loader", "optional entry points follow the version and the extension list", optional_entries);
  test::register_test("gl.loader", "missing entry points, no proc function, extension lookup", missing_entries);
  test::register_test("gl.loader", "the entry table", entry_table);
  test::register_test("gl.loader", "call counting through the loaded entry points", counting);
}

}  // namespace

VORN_TEST_REGISTRAR(register_gl_loader);

}}  // namespace VORN_UNIT
