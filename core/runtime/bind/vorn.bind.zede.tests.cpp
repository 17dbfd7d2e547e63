// `vorn --zede` as a process: the entry hands the command line to the shader compiler before
// the runtime starts. A source with an import compiles for two GLSL targets and fx into a
// library that the renderer's reader loads back with every function, the same bytes with and
// without parallel targets; an unresolved import ends with status 3, an empty input and a bad
// command line with status 1.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.driver");

namespace {

using emslc::testing::read_whole_file;
using emslc::testing::write_text_file;

struct ZedeProcess {
  int status = -1;
  std::string out, err;
};

// Runs this executable with `args`; standard error is kept apart through a file under `dir`.
ZedeProcess zede_process(const std::vector<std::string>& args, const std::string& dir) {
  const std::string err_path = dir + "/stderr.txt";
  vorn::test::ChildResult r = vorn::test::run_child(
      [&] {
        int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
        std::vector<char*> argv;
        static char self[] = "vorn";
        argv.push_back(self);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
      },
      vorn::test::kChildStdout);
  ZedeProcess p;
  p.status = r.exited ? r.exit_code : -1;
  p.out = r.out;
  p.err = read_whole_file(err_path);
  return p;
}

// Whether the library read from `bytes` has section `backend` holding each of `functions`.
bool zede_section_has(const vorn::render::ZEDELibrary* lib, const char* backend,
                      const std::vector<const char*>& functions) {
  using vorn::core::hash_32;
  const vorn::render::ZEDEBackend* section =
      vn::hash::get(lib->backends, hash_32(backend, strlen(backend)), (vorn::render::ZEDEBackend*)nullptr);
  if (!section || vn::hash::size(section->functions) != functions.size()) return false;
  for (const char* f : functions) {
    const vorn::render::ZEDEFunction* fn =
        vn::hash::get(section->functions, hash_32(f, strlen(f)), (vorn::render::ZEDEFunction*)nullptr);
    if (!fn || fn->code_size <= 0) return false;
  }
  return true;
}

}  // namespace

static void register_zede_driver_process() {
  vorn::test::register_test("zede.driver", "vorn --zede", [] {
    vorn::test::TempDir tmp;
    const std::string t = tmp.path;
    write_text_file(t + "/lib/common.zede", emslc::testing::kFixtureCommon);
    write_text_file(t + "/shaders/sky.zede", emslc::testing::kFixtureMain);
    const std::vector<std::string> common = {"--zede",  t + "/shaders/sky.zede", "-t", "glsl.450,glsl.450.vulkan,fx",
                                             "-I",      "lib=" + t + "/lib"};
    std::vector<std::string> parallel = common, serial = common;
    parallel.insert(parallel.end(), {"-o", t + "/par.emsl", "--parallel"});
    serial.insert(serial.end(), {"-o", t + "/ser.emsl"});
    ZedeProcess a = zede_process(parallel, t);
    ZedeProcess b = zede_process(serial, t);
    const std::string bytes = read_whole_file(t + "/par.emsl");
    EXPECT("the compile exits 0 and reports the written library:\n" + a.out + a.err,
           a.status == 0 && b.status == 0 &&
               a.out.ends_with("wrote output `" + t + "/par.emsl` (" + std::to_string(bytes.size()) + " bytes)\n") &&
               a.out.find("total 5/5 compiled (3 targets, ") != std::string::npos);
    EXPECT("the library bytes are the same with and without parallel targets",
           !bytes.empty() && bytes == read_whole_file(t + "/ser.emsl"));
    vorn::render::ZedeReadResult read = vorn::render::zede_library_read(
        vn::default_allocator(), vorn::core::hash_32("sky", 3), reinterpret_cast<const u8*>(bytes.data()),
        (i64)bytes.size());
    EXPECT("the renderer's reader loads every function of every target: " + read.error,
           read.library && vn::hash::size(read.library->backends) == 3 && read.library->input_blocks.count == 1 &&
               zede_section_has(read.library, "glsl.450", {"vs", "fs"}) &&
               zede_section_has(read.library, "glsl.450.vulkan", {"vs", "fs"}) &&
               zede_section_has(read.library, "fx", {"spark"}));
    if (read.library) vorn::render::zede_library_free(vn::default_allocator(), read.library);

    // An import that does not resolve fails the process and writes no library, the rest compiling.
    write_text_file(t + "/shaders/lost.zede", "import \"lib: gone\"\n" + std::string(emslc::testing::kFixtureMain));
    ZedeProcess lost = zede_process({"--zede", t + "/shaders/lost.zede", "-t", "glsl.450", "-I", "lib=" + t + "/lib",
                                     "-o", t + "/lost.emsl"},
                                    t);
    EXPECT("an unresolved import exits 3 and writes nothing: " + lost.err,
           lost.status == 3 && lost.err.find("import: cannot open '" + t + "/lib/gone.zede'") != std::string::npos &&
               read_whole_file(t + "/lost.emsl").empty());

    ZedeProcess empty = zede_process({"--zede", ""}, t);
    EXPECT("an empty input returns 1 and prints nothing", empty.status == 1 && empty.out.empty() && empty.err.empty());
    ZedeProcess bad = zede_process({"--zede", "x.zede", "--fast"}, t);
    EXPECT("a bad command line returns 1 with the usage: " + bad.err,
           bad.status == 1 && bad.out.empty() && bad.err.starts_with("zede: unknown option `--fast`\nusage: vorn --zede"));
  });
}
VORN_TEST_REGISTRAR(register_zede_driver_process);

}}  // namespace VORN_UNIT
