// The fuzz harnesses without libFuzzer, linked against the engine's objects: every harness of
// tools/fuzz is compiled into one program, its entry points renamed per harness
// (tools/fuzz/seeds.cmake), and `vorn_fuzz_seeds <program> <file or folder>...` calls that
// harness's LLVMFuzzerInitialize once and its LLVMFuzzerTestOneInput once per file (a folder's
// files in name order). A seed that faults ends the process, which fails its CTest job.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#define VORN_FUZZ_PROGRAM(p)                                                     \
  extern "C" int vorn_fuzz_one_##p(const uint8_t* data, size_t size);            \
  extern "C" int vorn_fuzz_init_##p(int* argc, char*** argv) __attribute__((weak));
#include "fuzz_seeds_programs.inc"
#undef VORN_FUZZ_PROGRAM

namespace {

struct Program {
  const char* name;
  int (*one)(const uint8_t*, size_t);
  int (*init)(int*, char***);
};

#define VORN_FUZZ_PROGRAM(p) {#p, vorn_fuzz_one_##p, vorn_fuzz_init_##p},
const Program kPrograms[] = {
#include "fuzz_seeds_programs.inc"
};
#undef VORN_FUZZ_PROGRAM

bool read_whole(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: vorn_fuzz_seeds <program> <file or folder>...\nprograms:");
    for (const Program& p : kPrograms) fprintf(stderr, " %s", p.name);
    fprintf(stderr, "\n");
    return 2;
  }
  const Program* program = nullptr;
  for (const Program& p : kPrograms)
    if (strcmp(p.name, argv[1]) == 0) program = &p;
  if (!program) {
    fprintf(stderr, "vorn_fuzz_seeds: no program `%s`\n", argv[1]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    const std::filesystem::path arg = std::filesystem::absolute(argv[i], ec);
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> inside;
      for (const auto& e : std::filesystem::directory_iterator(arg, ec))
        if (e.is_regular_file()) inside.push_back(e.path());
      std::sort(inside.begin(), inside.end());
      files.insert(files.end(), inside.begin(), inside.end());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    fprintf(stderr, "vorn_fuzz_seeds: no input files\n");
    return 2;
  }
  // Whatever a harness writes under relative paths lands in a private folder, removed after.
  std::string scratch = (std::filesystem::temp_directory_path() / "vorn-fuzz-seeds-XXXXXX").string();
  if (!mkdtemp(scratch.data()) || chdir(scratch.c_str()) != 0) {
    fprintf(stderr, "vorn_fuzz_seeds: no private folder under %s\n", scratch.c_str());
    return 1;
  }
  setenv("TMPDIR", scratch.c_str(), 1);  // the harnesses' own folders go inside it too
  // libFuzzer hands Initialize its own command line; the harnesses read only their flags.
  int init_argc = 1;
  char* init_args[] = {argv[0], nullptr};
  char** init_argv = init_args;
  if (program->init) program->init(&init_argc, &init_argv);
  std::vector<uint8_t> bytes;
  for (const std::filesystem::path& f : files) {
    if (!read_whole(f, bytes)) {
      fprintf(stderr, "vorn_fuzz_seeds: cannot read %s\n", f.c_str());
      return 1;
    }
    fprintf(stderr, "vorn_fuzz_seeds: %s (%zu bytes)\n", f.c_str(), bytes.size());
    // A copy of exactly the file's bytes (never a null pointer), as libFuzzer hands them.
    std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size()]);
    if (!bytes.empty()) memcpy(input.get(), bytes.data(), bytes.size());
    program->one(input.get(), bytes.size());
  }
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(scratch, ec);
  printf("vorn_fuzz_seeds: %s ran %zu inputs\n", program->name, files.size());
  return 0;
}
