// The command-line compiler in process: its options, the exact report (settings, errors
// mapped to the files the author wrote, target blocks, totals), the statuses, the library
// written through a temporary file, write failures, and the Slang path without Slang.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.cli.h"
#include "shader_compiler/driver/emslc.driver.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.driver");

namespace {

using emslc::testing::capture_output;
using emslc::testing::read_whole_file;
using emslc::testing::write_text_file;

using emslc::testing::kFixtureCommon;
using emslc::testing::kFixtureMain;

struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs the command line; milliseconds in the output read "N".
CliRun cli_run(const emslc::CommandLineOptions& options) {
  CliRun r;
  auto printed = capture_output([&] { r.status = emslc::run_command_line(options); });
  static const std::regex ms("\\(([0-9]+) ms\\)");
  static const std::regex total("targets, [0-9]+ ms\\)");
  r.out = std::regex_replace(std::regex_replace(printed.out, ms, "(N ms)"), total, "targets, N ms)");
  r.err = printed.err;
  return r;
}

std::string cli_settings(const std::string& input, const std::string& output, size_t imports,
                         const std::string& targets, int level = 0) {
  return "    - zede\n      - log level " + std::to_string(level) + "\n      - input `" + input +
         "`\n      - output `" + output + "`\n      - imports `" + std::to_string(imports) + "`\n      - targets `" +
         targets + "`\n";
}

std::vector<std::string> cli_files_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

static void register_zede_driver_cli() {
  vorn::test::register_test("zede.driver", "command-line options", [] {
    struct Case {
      std::vector<std::string> args;
      const char* error;  // "" when the command line is good
      const char* input;
      const char* output;
      const char* targets;  // joined with '|'
      const char* imports;  // key=path joined with '|'
      const char* dump;
      int verbosity;
      const char* flags;  // d r p
    };
    const Case cases[] = {
        {{"in.zede"}, "", "in.zede", "", "", "", "", 0, ""},
        {{"in.zede", "-o", "out.emsl", "-t", "glsl.450,glsl.450.vulkan,fx", "-t", "hlsl.sm66", "-I", "lib=/l",
          "-I", "lib: a=/w=x.zede", "--dump", "d", "--debug", "--release", "--parallel", "-v", "2"},
         "", "in.zede", "out.emsl", "glsl.450|glsl.450.vulkan|fx|hlsl.sm66", "lib=/l|lib: a=/w=x.zede", "d", 2, "drp"},
        {{"-v", "-1", ""}, "", "", "", "", "", "", -1, ""},
        {{"-t", "a,,b", "x"}, "", "x", "", "a||b", "", "", 0, ""},
        {{}, "no input file", "", "", "", "", "", 0, ""},
        {{"a", "b"}, "more than one input (`a`, `b`)", "", "", "", "", "", 0, ""},
        {{"a", "-o"}, "option `-o` needs a value", "", "", "", "", "", 0, ""},
        {{"a", "-I", "novalue"}, "`-I` takes <key>=<path>, got `novalue`", "", "", "", "", "", 0, ""},
        {{"a", "-I", "=x"}, "`-I` takes <key>=<path>, got `=x`", "", "", "", "", "", 0, ""},
        {{"a", "-v", "2x"}, "`-v` takes a whole number, got `2x`", "", "", "", "", "", 0, ""},
        {{"a", "--fast"}, "unknown option `--fast`", "", "", "", "", "", 0, ""},
    };
    for (const Case& c : cases) {
      emslc::CommandLineOptions o;
      std::string error;
      bool ok = emslc::parse_command_line(c.args, o, error);
      std::string label;
      for (const std::string& a : c.args) label += "[" + a + "]";
      if (*c.error) {
        EXPECT("refused " + label + ": " + error, !ok && error == c.error);
        continue;
      }
      std::string targets, imports, flags;
      for (size_t i = 0; i < o.targets.size(); ++i) targets += (i ? "|" : "") + o.targets[i];
      for (const auto& [k, v] : o.imports) imports += (imports.empty() ? "" : "|") + k + "=" + v;
      flags = std::string(o.debug ? "d" : "") + (o.release ? "r" : "") + (o.parallel ? "p" : "");
      EXPECT("read " + label + ": " + targets + " / " + imports,
             ok && o.input == c.input && o.output == c.output && targets == c.targets && imports == c.imports &&
                 o.dump_dir == c.dump && o.verbosity == c.verbosity && flags == c.flags);
    }
    char zede[] = "--zede", run[] = "--run-tests", self[] = "vorn";
    char* with[] = {self, zede, nullptr};
    char* without[] = {self, run, zede, nullptr};
    EXPECT("only a first argument --zede selects the compiler",
           emslc::is_command_line_compile(2, with) && !emslc::is_command_line_compile(3, without) &&
               !emslc::is_command_line_compile(1, with));
  });

  vorn::test::register_test("zede.driver", "command-line report", [] {
    vorn::test::TempDir tmp;
    const std::string t = tmp.path;
    write_text_file(t + "/lib/common.zede", kFixtureCommon);
    write_text_file(t + "/shaders/sky.zede", kFixtureMain);
    std::filesystem::create_directories(t + "/out");
    {
      emslc::CommandLineOptions o;
      CliRun empty = cli_run(o);
      o.input = t + "/missing.zede";
      CliRun missing = cli_run(o);
      o.input = t + "/lib";
      CliRun folder = cli_run(o);
      EXPECT("an empty, missing or unreadable input returns 1 and prints nothing",
             empty.status == 1 && missing.status == 1 && folder.status == 1 && empty.out.empty() &&
                 empty.err.empty() && missing.out.empty() && missing.err.empty() && folder.out.empty() &&
                 folder.err.empty());
    }
    emslc::CommandLineOptions o;
    o.input = t + "/shaders/sky.zede";
    o.output = t + "/out/lib.emsl";
    o.targets = {"glsl.450", "fx"};
    o.imports = {{"lib", t + "/lib"}};
    write_text_file(o.output, "an older library\n");
    {
      CliRun r = cli_run(o);
      const size_t bytes = read_whole_file(o.output).size();
      EXPECT("the report of a clean run, exactly:\n" + r.out,
             r.status == 0 && r.out == cli_settings(o.input, o.output, 1, "glsl.450, fx") +
                                           "      - finding imports...\n"
                                           "  [fx] compiling 'spark'\n"
                                           "TARGET: glsl.450\n  2/2 compiled\n"
                                           "TARGET: fx\n  1/1 compiled\n"
                                           "total 3/3 compiled (2 targets, N ms)\n"
                                           "wrote output `" + o.output + "` (" + std::to_string(bytes) + " bytes)\n");
      EXPECT("the library replaced the older file, through no file left beside it",
             read_whole_file(o.output).starts_with("EMSLMETA") && cli_files_in(t + "/out") ==
                                                                    std::vector<std::string>{"lib.emsl"});
      EXPECT("reports outside the source keep the compiled text's line: " + r.err,
             r.err.find("hint:2:1: function 'random' is declared but never used\n") != std::string::npos);
    }
    {
      emslc::CommandLineOptions v = o;
      v.verbosity = 1;
      v.output.clear();
      v.targets = {"glsl.450"};
      CliRun r = cli_run(v);
      EXPECT("verbose: one line per function, no total for one target, nothing written:\n" + r.out,
             r.status == 0 && r.out.ends_with("TARGET: glsl.450\n  [vertex] vs : OK (N ms)\n"
                                              "  [fragment] fs : OK (N ms)\n  2/2 compiled\n") &&
                 r.out.find("       - lib: common (from " + v.input + ")\n") != std::string::npos);
    }
    {
      write_text_file(t + "/lib/bad.zede", "float ok() { return 1.0; }\nfloat bad() { return 1.0 +; }\n");
      write_text_file(t + "/usebad.zede",
                      "import \"lib: bad\"\nstage fragment fs() { stage.color[0] = float4(1.0); }\n");
      emslc::CommandLineOptions b = o;
      b.input = t + "/usebad.zede";
      b.output = t + "/out/bad.emsl";
      b.targets = {"glsl.450"};
      CliRun r = cli_run(b);
      EXPECT("an error in an imported file names that import, its line and its path: " + r.err,
             r.status == 3 &&
                 r.err == "[lib: bad line 2:26] missing ';' before '+'\n  + from: " + t + "/lib/bad.zede:2:26\n" &&
                 r.out.ends_with("finding imports...\nTARGET: glsl.450\n  0/0 compiled\n") &&
                 !std::filesystem::exists(b.output));
    }
    {
      write_text_file(t + "/warn.zede", "stage compute cs() { float lerp = 1.0; }\n");
      emslc::CommandLineOptions w = o;
      w.input = t + "/warn.zede";
      w.targets = {"glsl.330"};
      CliRun r = cli_run(w);
      EXPECT("a warning is reported with its word and origin: " + r.err,
             r.status == 3 && r.err.starts_with("[warning: " + w.input +
                                                " line 1:22] variable 'lerp' is a backend-specific built-in name: "
                                                "use ZEDE canonical 'mix'\n  + from: " +
                                                w.input + ":1:22\n"));
    }
    {
      write_text_file(t + "/cs.zede", "stage compute cs() { }\n");
      write_text_file(t + "/none.zede", "float f() { return 1.0; }\n");
      emslc::CommandLineOptions s = o;
      s.output.clear();
      s.input = t + "/cs.zede";
      s.targets = {"glsl.330"};
      CliRun skipped = cli_run(s);
      s.input = t + "/none.zede";
      s.targets = {"glsl.450"};
      CliRun none = cli_run(s);
      s.targets = {"glsl.450", "FX"};
      CliRun refused = cli_run(s);
      EXPECT("all skipped:\n" + skipped.out,
             skipped.status == 0 && skipped.out.ends_with("TARGET: glsl.330\n  [compute] cs : SKIPPED, glsl.330 cannot "
                                                          "express `compute`\n  no functions for this target, all 1 "
                                                          "skipped\n"));
      EXPECT("no stage functions at all:\n" + none.out,
             none.status == 0 && none.out.ends_with("TARGET: glsl.450\n  0/0 compiled\n"));
      EXPECT("a refused name: status 2, no target blocks, the total counts the requested targets:\n" + refused.out,
             refused.status == 2 && refused.out.ends_with("finding imports...\ntotal 0/0 compiled (2 targets, N ms)\n"));
    }
    {
      write_text_file(t + "/col.zede",
                      "stage fragment fs() { int i = 1; stage.color[i] = float4(1.0); }\n"
                      "stage fx p() { stage.particle.a = 1.0; }\n");
      emslc::CommandLineOptions c = o;
      c.input = t + "/col.zede";
      c.output = t + "/out/col.emsl";
      CliRun r = cli_run(c);
      size_t block = r.out.find("TARGET: glsl.450\n");
      EXPECT("a failed function prints its error text even at level 0, and nothing is written:\n" + r.out,
             r.status == 3 && block != std::string::npos && r.out.compare(block + 17, 6, "ERROR:") == 0 &&
                 r.out.ends_with("  0/1 compiled\nTARGET: fx\n  1/1 compiled\ntotal 1/2 compiled (2 targets, N ms)\n") &&
                 !std::filesystem::exists(c.output));
    }
    {
      emslc::CommandLineOptions f = o;
      f.targets = {"fx"};
      f.output = t + "/nowhere/lib.emsl";
      CliRun missing_dir = cli_run(f);
      f.output = t + "/out";
      CliRun onto_dir = cli_run(f);
      const std::vector<std::string> left = {"col.zede",  "cs.zede", "lib",         "none.zede",
                                             "out",       "shaders", "usebad.zede", "warn.zede"};
      EXPECT("a library that cannot be written: status 4 and the message: " + missing_dir.err + onto_dir.err,
             missing_dir.status == 4 && onto_dir.status == 4 &&
                 missing_dir.err.ends_with("zede: cannot write output `" + t + "/nowhere/lib.emsl`\n") &&
                 onto_dir.err.ends_with("zede: cannot write output `" + t + "/out`\n") &&
                 missing_dir.out.find("wrote output") == std::string::npos &&
                 std::filesystem::is_directory(t + "/out") && cli_files_in(t) == left);
    }
    {
      write_text_file(t + "/x.slang", "whatever\n");
      write_text_file(t + "/X.SLANG", "float f() { return 1.0; }\n");
      emslc::CommandLineOptions s;
      s.input = t + "/x.slang";
      s.output = t + "/out/s.emsl";
      s.dump_dir = t + "/slang-dump";
      s.targets = {"glsl.450"};
      CliRun one = cli_run(s);
      const bool dumped_nothing = std::filesystem::is_directory(s.dump_dir) && cli_files_in(s.dump_dir).empty() &&
                                  !std::filesystem::exists(s.output);
      s.targets = {"glsl.450", "fx", "hlsl"};
      CliRun fx = cli_run(s);
      s.targets = {"glsl/../x"};
      CliRun unsafe = cli_run(s);
      s.input = t + "/X.SLANG";
      s.targets = {"glsl.450"};
      CliRun capitals = cli_run(s);
      EXPECT("without Slang: status " + std::to_string(one.status), one.status == 3);
      EXPECT("without Slang every target reports its failed function:\n" + one.out,
             one.out == cli_settings(t + "/x.slang", s.output, 0, "glsl.450") +
                                              "TARGET: glsl.450\nSlang support not compiled in, rebuild with "
                                              "-DEMSLC_SLANG=ON\n\n  0/1 compiled (N ms)\n");
      EXPECT("the Slang path makes its dump folder and writes no library", dumped_nothing);
      EXPECT("a Slang target fx stops the run with status 2:\n" + fx.out,
             fx.status == 2 && fx.out.ends_with("  0/1 compiled (N ms)\n  error: fx target not supported for Slang "
                                                "files\n") &&
                 fx.out.find("TARGET: hlsl") == std::string::npos);
      EXPECT("a Slang target name with path characters is refused", unsafe.status == 2 &&
                                                                        unsafe.out.find("TARGET") == std::string::npos);
      EXPECT("the suffix test is case-sensitive: capitals compile as ZEDE",
             capitals.status == 0 && capitals.out.find("finding imports...") != std::string::npos &&
                 read_whole_file(s.output).starts_with("EMSLMETA"));
    }
  });

  vorn::test::register_test("zede.driver", "reports of failed runs", [] {
    auto error = [](int line, int column, const char* message) {
      emslc::CompileError e;
      e.message = message;
      e.line = line;
      e.column = column;
      return e;
    };
    auto diagnostic = [](int line, int column, int severity, const char* message) {
      emslc::Diagnostic d;
      d.message = message;
      d.line = line;
      d.column = column;
      d.severity = static_cast<emslc::Severity>(severity);
      return d;
    };
    emslc::CompileResult r;
    r.origins = {{"a.zede", 1, "a.zede"}, {"lib: b", 7, "/l/b.zede"}};
    r.status = 3;
    r.prelude_lines = 2;
    r.diagnostics = {diagnostic(0, 0, 4, "unused"), diagnostic(3, 1, 0, "e0"), diagnostic(3, 1, 1, "e1"),
                     diagnostic(2, 0, 2, "w"), diagnostic(9, 2, 3, "far")};
    r.errors = {error(3, 4, "parse"), error(1, 0, "in prelude")};
    r.targets.resize(2);
    r.targets[1].prelude_lines = 2;
    r.targets[1].diagnostics = r.diagnostics;
    r.targets[1].errors = r.errors;
    auto printed = capture_output([&] { emslc::print_run_reports(r); });
    EXPECT("errors then diagnostics, mapped where they lie in the source:\n" + printed.err,
           printed.out.empty() && printed.err == "[lib: b line 7:5] parse\n  + from: /l/b.zede:7:5\n"
                                                 "error:2:1: in prelude\n"
                                                 "hint:1:1: unused\n"
                                                 "[error: lib: b line 7:2] e0\n  + from: /l/b.zede:7:2\n"
                                                 "[error: lib: b line 7:2] e1\n  + from: /l/b.zede:7:2\n"
                                                 "[warning: a.zede line 1:1] w\n  + from: a.zede:1:1\n"
                                                 "hint:10:3: far\n");

    // The last target compiled (a hint only); the first stopped at a parse error.
    emslc::CompileResult mixed;
    mixed.origins = r.origins;
    mixed.status = 3;
    mixed.targets.resize(3);
    mixed.targets[0].prelude_lines = 5;
    mixed.targets[0].errors = {error(5, 0, "first target's error")};
    mixed.targets[1].prelude_lines = 1;
    mixed.targets[1].errors = {error(2, 2, "second target's error")};
    mixed.targets[2].prelude_lines = 3;
    mixed.targets[2].diagnostics = {diagnostic(0, 0, 4, "unused")};
    mixed.diagnostics = mixed.targets[2].diagnostics;
    mixed.prelude_lines = 3;
    auto shown = capture_output([&] { emslc::print_run_reports(mixed); });
    EXPECT("status 3 with nothing wrong in the last target shows the last failed target's reports:\n" + shown.err,
           shown.err == "hint:1:1: unused\n[lib: b line 7:3] second target's error\n  + from: /l/b.zede:7:3\n");
    mixed.status = 0;
    auto clean = capture_output([&] { emslc::print_run_reports(mixed); });
    EXPECT("a run that succeeded shows only its last target's", clean.err == "hint:1:1: unused\n");
  });
}
VORN_TEST_REGISTRAR(register_zede_driver_cli);

}}  // namespace VORN_UNIT
