// The command-line compiler: options from argv, the report (settings, mapped errors, target
// blocks, totals), the ZEDE and Slang paths, and the library written through a temporary
// file renamed into place.

#include "shader_compiler/driver/emslc.cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/driver/emslc.library.h"
#include "shader_compiler/driver/emslc.log.h"

namespace emslc {

const char* const kCommandLineUsage =
    "usage: vorn --zede <input> [-o <library>] [-t <target>,...] [-I <key>=<path>]... [--dump <dir>] [--debug] "
    "[--release] [--parallel] [-v <level>]\n";

namespace {

using CliClock = std::chrono::steady_clock;

unsigned cli_ms_since(CliClock::time_point start) {
  return static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(CliClock::now() - start).count());
}

bool cli_read_input(const std::string& path, std::string& text) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool cli_write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes `bytes` beside `output` under a new name, then renames it into place, so a reader
// sees the old file or the whole new one. False (and no temporary left) on any failure.
bool cli_write_library_file(const std::string& output, const std::vector<uint8_t>& bytes) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = output + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = cli_write_all(fd, bytes.data(), bytes.size());
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(temp.c_str(), output.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

const char* cli_severity_word(Severity s) {
  int32_t v = static_cast<int32_t>(s);
  return v < 2 ? "error" : v == 2 ? "warning" : "hint";
}

const LineOrigin* cli_origin_of(int32_t line, int32_t prelude_lines, const std::vector<LineOrigin>& origins) {
  int64_t k = int64_t(line) - prelude_lines;
  if (k < 0 || k >= static_cast<int64_t>(origins.size())) return nullptr;
  return &origins[static_cast<size_t>(k)];
}

void cli_print_reports(const std::vector<CompileError>& errors, const std::vector<Diagnostic>& diagnostics,
                       int32_t prelude_lines, const std::vector<LineOrigin>& origins) {
  for (const CompileError& e : errors) {
    unsigned column = static_cast<unsigned>(e.column + 1);
    if (const LineOrigin* o = cli_origin_of(e.line, prelude_lines, origins)) {
      log_error("[%s line %d:%u] %s\n", o->name.c_str(), o->line, column, e.message.c_str());
      log_error("  + from: %s:%d:%u\n", o->path.c_str(), o->line, column);
    } else {
      log_error("error:%u:%u: %s\n", static_cast<unsigned>(e.line + 1), column, e.message.c_str());
    }
  }
  for (const Diagnostic& d : diagnostics) {
    unsigned column = static_cast<unsigned>(d.column + 1);
    const char* word = cli_severity_word(d.severity);
    if (const LineOrigin* o = cli_origin_of(d.line, prelude_lines, origins)) {
      log_error("[%s: %s line %d:%u] %s\n", word, o->name.c_str(), o->line, column, d.message.c_str());
      log_error("  + from: %s:%d:%u\n", o->path.c_str(), o->line, column);
    } else {
      log_error("%s:%u:%u: %s\n", word, static_cast<unsigned>(d.line + 1), column, d.message.c_str());
    }
  }
}

// A target failed before its back end when it has parse errors or an error or warning.
bool cli_failed_before_back_end(const std::vector<CompileError>& errors, const std::vector<Diagnostic>& diagnostics) {
  if (!errors.empty()) return true;
  for (const Diagnostic& d : diagnostics)
    if (static_cast<int32_t>(d.severity) <= 2) return true;
  return false;
}

struct CliCounts {
  int compiled = 0;
  int failed = 0;
};

// The function lines of one target; counts what compiled and what failed.
CliCounts cli_print_functions(const std::vector<FunctionOutput>& functions, int32_t verbosity) {
  CliCounts counts;
  for (const FunctionOutput& f : functions) {
    if (verbosity > 0)
      log_info("  [%s] %s : %s (%u ms)\n", f.stage.c_str(), f.name.c_str(), f.failed() ? "ERRORS" : "OK",
               static_cast<unsigned>(f.milliseconds));
    if (f.failed()) {
      log_info("%s\n", f.error.c_str());
      ++counts.failed;
    } else {
      ++counts.compiled;
    }
  }
  return counts;
}

int32_t cli_finish_library(const std::string& output, const std::vector<uint8_t>& bytes) {
  if (!cli_write_library_file(output, bytes)) {
    log_error("zede: cannot write output `%s`\n", output.c_str());
    return kCommandLineWriteFailed;
  }
  log_info("wrote output `%s` (%zu bytes)\n", output.c_str(), bytes.size());
  return 0;
}

std::string cli_output_name(const std::string& output) { return output.empty() ? std::string() : path_file_name(output); }

int32_t cli_run_zede(const CommandLineOptions& options, std::string&& text) {
  log_info("      - finding imports...\n");
  const CliClock::time_point start = CliClock::now();
  CompileRequest request;
  request.source = std::move(text);
  request.path = options.input;
  request.targets = options.targets;
  request.debug = options.debug;
  request.release = options.release;
  request.parallel = options.parallel;
  request.verbosity = options.verbosity;
  request.imports = options.imports;
  request.dump_dir = options.dump_dir;
  request.output_name = cli_output_name(options.output);
  CompileResult result = compile_targets(request);

  print_run_reports(result);

  int total_compiled = 0, total_failed = 0;
  for (const TargetResult& t : result.targets) {
    log_info("TARGET: %s\n", t.target.c_str());
    CliCounts counts = cli_print_functions(t.functions, options.verbosity);
    for (const SkippedFunction& s : t.skipped)
      log_info("  [%s] %s : SKIPPED, %s cannot express `%s`\n", s.stage.c_str(), s.name.c_str(), t.target.c_str(),
               s.requirement.c_str());
    if (counts.compiled + counts.failed > 0 || t.skipped.empty())
      log_info("  %d/%d compiled\n", counts.compiled, counts.compiled + counts.failed);
    else
      log_info("  no functions for this target, all %zu skipped\n", t.skipped.size());
    total_compiled += counts.compiled;
    total_failed += counts.failed;
  }
  if (options.targets.size() > 1)
    log_info("total %d/%d compiled (%zu targets, %u ms)\n", total_compiled, total_compiled + total_failed,
             options.targets.size(), cli_ms_since(start));
  if (result.status == 0 && !result.library.empty() && !options.output.empty())
    return cli_finish_library(options.output, result.library);
  return result.status;
}

void cli_dump_slang_function(const CommandLineOptions& options, const std::string& target, const char* extension,
                             const FunctionOutput& f) {
  const std::string stem = options.dump_dir + "/" + cli_output_name(options.output) + "." + target + "." + f.name;
  auto write = [](const std::string& path, const void* data, size_t size, bool text) {
    std::ofstream out(path, text ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::trunc | std::ios::binary);
    if (out) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  };
  if (!f.spirv.empty()) write(stem + ".spv", f.spirv.data(), f.spirv.size() * 4, false);
  if (!f.bytecode.empty()) write(stem + ".dxil", f.bytecode.data(), f.bytecode.size(), false);
  if (!f.code.empty()) write(stem + extension, f.code.data(), f.code.size(), true);
}

int32_t cli_run_slang(const CommandLineOptions& options, const std::string& text) {
  // Target names become dump file names here too.
  for (const std::string& target : options.targets)
    if (!is_safe_target_name(target)) return 2;
  std::vector<std::string> search_paths;
  for (const auto& [key, path] : options.imports) search_paths.push_back(path);
  const CliClock::time_point start = CliClock::now();
  NodePtr library_module;
  std::vector<TargetResult> entries;
  int total_compiled = 0, total_failed = 0;
  for (const std::string& target : options.targets) {
    const char* extension = ".glsl";
    if (target.starts_with("hlsl")) extension = ".hlsl";
    else if (target == "wgsl") extension = ".wgsl";
    else if (target == "msl") extension = ".msl";
    else if (target == "fx") {
      log_info("  error: fx target not supported for Slang files\n");
      return 2;
    }
    log_info("TARGET: %s\n", target.c_str());
    std::vector<FunctionOutput> outputs;
    NodePtr module;
    const CliClock::time_point call = CliClock::now();
    compile_slang(text, target, options.debug, options.release, search_paths, outputs, module);
    const unsigned call_ms = cli_ms_since(call);
    if (!library_module) library_module = std::move(module);
    CliCounts counts = cli_print_functions(outputs, options.verbosity);
    if (!options.dump_dir.empty()) {
      std::filesystem::create_directories(options.dump_dir);
      for (const FunctionOutput& f : outputs) cli_dump_slang_function(options, target, extension, f);
    }
    log_info("  %d/%d compiled (%u ms)\n", counts.compiled, counts.compiled + counts.failed, call_ms);
    total_compiled += counts.compiled;
    total_failed += counts.failed;
    entries.push_back(TargetResult{target, std::move(outputs), {}});
  }
  if (options.targets.size() > 1)
    log_info("total %d/%d compiled (%zu targets, %u ms)\n", total_compiled, total_compiled + total_failed,
             options.targets.size(), cli_ms_since(start));
  if (total_failed > 0) return 3;
  if (!options.output.empty() && library_module)
    return cli_finish_library(options.output, write_library(*library_module, entries));
  return 0;
}

bool cli_needs_value(const std::string& option) {
  return option == "-o" || option == "-t" || option == "-I" || option == "--dump" || option == "-v";
}

}  // namespace

void print_run_reports(const CompileResult& result) {
  cli_print_reports(result.errors, result.diagnostics, result.prelude_lines, result.origins);
  // An earlier target failed while the last did not: show what stopped the last one that did.
  if (result.status != 3 || cli_failed_before_back_end(result.errors, result.diagnostics)) return;
  for (size_t i = result.targets.size(); i-- > 0;) {
    const TargetResult& t = result.targets[i];
    if (i + 1 == result.targets.size() || !cli_failed_before_back_end(t.errors, t.diagnostics)) continue;
    cli_print_reports(t.errors, t.diagnostics, t.prelude_lines, result.origins);
    return;
  }
}

int32_t run_command_line(const CommandLineOptions& options) {
  if (options.input.empty()) return 1;
  std::string text;
  if (!cli_read_input(options.input, text)) return 1;
  std::string joined;
  for (const std::string& t : options.targets) joined += (joined.empty() ? "" : ", ") + t;
  log_info("    - zede\n");
  log_info("      - log level %d\n", options.verbosity);
  log_info("      - input `%s`\n", options.input.c_str());
  log_info("      - output `%s`\n", options.output.c_str());
  log_info("      - imports `%zu`\n", options.imports.size());
  log_info("      - targets `%s`\n", joined.c_str());
  if (options.input.size() > 5 && options.input.ends_with(".slang")) return cli_run_slang(options, text);
  return cli_run_zede(options, std::move(text));
}

bool parse_command_line(const std::vector<std::string>& args, CommandLineOptions& options, std::string& error) {
  bool have_input = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (cli_needs_value(a)) {
      if (i + 1 >= args.size()) {
        error = "option `" + a + "` needs a value";
        return false;
      }
      const std::string& value = args[++i];
      if (a == "-o") {
        options.output = value;
      } else if (a == "--dump") {
        options.dump_dir = value;
      } else if (a == "-t") {
        size_t start = 0;
        while (true) {
          size_t comma = value.find(',', start);
          options.targets.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      } else if (a == "-I") {
        size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0) {
          error = "`-I` takes <key>=<path>, got `" + value + "`";
          return false;
        }
        options.imports[value.substr(0, eq)] = value.substr(eq + 1);
      } else {  // -v
        int32_t level = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), level);
        if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
          error = "`-v` takes a whole number, got `" + value + "`";
          return false;
        }
        options.verbosity = level;
      }
    } else if (a == "--debug") {
      options.debug = true;
    } else if (a == "--release") {
      options.release = true;
    } else if (a == "--parallel") {
      options.parallel = true;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option `" + a + "`";
      return false;
    } else if (have_input) {
      error = "more than one input (`" + options.input + "`, `" + a + "`)";
      return false;
    } else {
      options.input = a;
      have_input = true;
    }
  }
  if (!have_input) {
    error = "no input file";
    return false;
  }
  return true;
}

bool is_command_line_compile(int argc, char** argv) { return argc >= 2 && argv[1] && std::strcmp(argv[1], "--zede") == 0; }

int command_line_main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  CommandLineOptions options;
  std::string error;
  if (!parse_command_line(args, options, error)) {
    log_error("zede: %s\n%s", error.c_str(), kCommandLineUsage);
    return 1;
  }
  try {
    return run_command_line(options);
  } catch (const std::exception& e) {
    log_error("zede: %s\n", e.what());
    return kCommandLineWriteFailed;
  }
}

}  // namespace emslc
