#pragma once
// Helpers of the compiler driver's suite: what a call printed on standard output and
// standard error, small file helpers for fixtures under a temporary folder, and one
// `vorn --zede` run over a source written there.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "shader_compiler/driver/emslc.cli.h"

namespace emslc::testing {

// A source with vertex, fragment and fx stage functions over a block and a helper that it
// imports from "lib: common".
inline constexpr const char* kFixtureCommon =
    "#global input Frame { float time }\n"
    "float wave(float t) { return sin(t) * 0.5 + 0.5; }\n";
inline constexpr const char* kFixtureMain =
    "import \"lib: common\"\n"
    "stage vertex vs(input { Frame frame }, vertex in { float3 pos }) {\n"
    "  stage.pos = float4(in.pos * wave(input.frame.time), 1.0);\n"
    "}\n"
    "stage fragment fs(input { Frame frame }) {\n"
    "  stage.color[0] = float4(wave(input.frame.time));\n"
    "}\n"
    "stage fx spark() { stage.particle.a = 1.0; }\n";

struct CapturedOutput {
  std::string out;
  std::string err;
};

inline std::string drain_capture_file(FILE* f) {
  std::string text;
  if (!f) return text;
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Runs fn with file descriptors 1 and 2 sent to temporary files, and returns what was written.
inline CapturedOutput capture_output(const std::function<void()>& fn) {
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  int saved_out = dup(1), saved_err = dup(2);
  if (out) dup2(fileno(out), 1);
  if (err) dup2(fileno(err), 2);
  auto restore = [&] {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
  };
  try {
    fn();
  } catch (...) {
    restore();
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    throw;
  }
  restore();
  return {drain_capture_file(out), drain_capture_file(err)};
}

inline void write_text_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `vorn --zede` on `source` written to <dir>/shaders/<name>.zede for `target`: the library
// <dir>/<name>.emsl, the dumps in <dir>/dump. Its status, what it printed and the library's bytes.
struct CommandRun {
  int32_t status = -1;
  std::string printed;
  std::string library;
};
inline CommandRun run_zede_command(const std::string& dir, const std::string& name, const std::string& source,
                                   const std::string& target) {
  write_text_file(dir + "/shaders/" + name + ".zede", source);
  CommandLineOptions options;
  options.input = dir + "/shaders/" + name + ".zede";
  options.output = dir + "/" + name + ".emsl";
  options.targets = {target};
  options.dump_dir = dir + "/dump";
  CommandRun run;
  const CapturedOutput printed = capture_output([&] { run.status = run_command_line(options); });
  run.printed = printed.out + printed.err;
  run.library = read_whole_file(options.output);
  return run;
}

}  // namespace emslc::testing
