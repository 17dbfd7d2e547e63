#pragma once
// The command-line compiler: `vorn --zede <input> [-o <library>] [-t <target>,...]
// [-I <key>=<path>]... [--dump <dir>] [--debug] [--release] [--parallel] [-v <level>]`.
// It compiles one source file for a list of targets, prints the settings, the errors mapped
// back to the files the author wrote, one block per target and the totals, and writes the
// library file. Handled by the process entry before the runtime starts.

#include <cstdint>
#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/driver/emslc.imports.h"

namespace emslc {

struct CommandLineOptions {
  std::string input;
  std::string output;  // empty: nothing is written
  std::vector<std::string> targets;
  bool debug = false;
  bool release = false;
  bool parallel = false;
  int32_t verbosity = 0;
  std::string dump_dir;
  ImportRegistry imports;
};

// Status when the library file cannot be written.
constexpr int32_t kCommandLineWriteFailed = 4;
extern const char* const kCommandLineUsage;

// Compiles as the options say and returns the process status: 1 no input or an unreadable
// one (nothing printed); for ZEDE the run's status; for ".slang" 2 at a target "fx" (or a
// target name with path characters), 3 when a function failed; 4 when the library cannot be
// written.
int32_t run_command_line(const CommandLineOptions& options);

// The run's errors and diagnostics on standard error, each mapped to the file and line it came
// from when it lies in the expanded source. When the run failed but its last target stopped at
// no error, the errors and diagnostics of the last target that did are printed as well.
void print_run_reports(const CompileResult& result);

// Reads the arguments that follow "--zede". False with `error` set for an unknown option, a
// missing or malformed value, or a second input.
bool parse_command_line(const std::vector<std::string>& args, CommandLineOptions& options, std::string& error);

// True when the process was started with "--zede" as its first argument.
bool is_command_line_compile(int argc, char** argv);
// The whole command: parses argv (after "--zede"), prints the usage on a bad command line
// (status 1), runs the compile and returns its status.
int command_line_main(int argc, char** argv);

}  // namespace emslc
