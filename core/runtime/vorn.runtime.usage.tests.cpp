// "boot.usage": which command lines main() answers with the usage before anything starts, the
// answer's text and exit code, and child runs of this executable: the answers, the self-tests
// without an action, a filter matching nothing, and a missing project.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/vorn.runtime.usage.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("boot.usage");

namespace {

using namespace vorn;

bool usage_for(const std::vector<std::string>& args, runtime::UsageAnswer& out) {
  std::vector<char*> argv{const_cast<char*>("vorn")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return runtime::usage_answer((int)args.size() + 1, argv.data(), out);
}

std::string usage_block() {
  std::string text;
  runtime::UsageLines usage = runtime::usage_lines();
  for (int i = 0; i < usage.count; ++i) text += std::string(usage.lines[i]) + "\n";
  return text;
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " [" + a + "]";
  return s.empty() ? " (none)" : s;
}

void usage_command_lines() {
  const std::string version = runtime::script_runtime_version();
  EXPECT("the version comes from the stored version module", !version.empty() && version.find('"') == std::string::npos &&
                                                                  version.find('\n') == std::string::npos);
  const std::string head = "vorn / Engine / " + version + "\nvorn / Engine / dev mode\n";
  runtime::UsageAnswer bare;
  EXPECT("no arguments: the engine lines, then the usage and nothing else, exit 0 on standard output",
         usage_for({}, bare) && bare.text == head + usage_block() && bare.exit_code == 0 && !bare.to_stderr);
  EXPECT("the usage starts with its heading", usage_block().rfind("usage: vorn <action> <options>\n\n", 0) == 0);

  enum Answer { kRuntime, kHelp, kUnknown };
  struct UsageCase {
    std::vector<std::string> args;
    Answer answer;
  };
  const UsageCase cases[] = {
      // help: the usage alone, exit 0, whatever follows
      {{"--help"}, kHelp},
      {{"-h"}, kHelp},
      {{"--version"}, kHelp},
      {{"--help", "--no-log-stdout"}, kHelp},
      // a first word that is no action: named, the usage on standard error, exit 2
      {{"bogus"}, kUnknown},
      {{"bogus", "more", "words"}, kUnknown},
      {{"/some/folder", "run"}, kUnknown},
      {{""}, kUnknown},
      {{"bogus", "--flags"}, kUnknown},
      {{"bogus", "--run-tests"}, kUnknown},
      // flags with nothing to act on
      {{"-x"}, kUnknown},
      {{"--wait_for_debugger"}, kUnknown},
      {{"--run-testsx"}, kUnknown},
      // actions, each of which the runtime runs
      {{"run"}, kRuntime},
      {{"build", "game"}, kRuntime},
      {{"runtime"}, kRuntime},
      {{"module", "list"}, kRuntime},
      {{"install"}, kRuntime},
      {{"update", "1.0.0"}, kRuntime},
      // the self-tests need no action
      {{"--run-tests=boot.usage"}, kRuntime},
      {{"--run-tests"}, kRuntime},
      {{"--flags", "--run-tests=wire"}, kRuntime},
      // the runtime splits its command line at double quotes (and refuses an unclosed one)
      {{"bo\"gus"}, kRuntime},
      {{"bogus", "a\"b"}, kRuntime},
  };
  for (const UsageCase& c : cases) {
    runtime::UsageAnswer out;
    out.text = "untouched";
    bool answered = usage_for(c.args, out);
    switch (c.answer) {
      case kHelp:
        EXPECT("help: the usage, exit 0, no error line:" + joined(c.args),
               answered && out.text == head + usage_block() && out.exit_code == 0 && !out.to_stderr);
        break;
      case kUnknown: {
        std::string want = head + "\nvorn / cli\nunknown action: `" + c.args[0] + "`\n" + usage_block();
        EXPECT("no action: named, the usage on standard error, exit 2:" + joined(c.args),
               answered && out.text == want && out.exit_code == 2 && out.to_stderr);
        break;
      }
      case kRuntime:
        EXPECT("left to the runtime:" + joined(c.args), !answered && out.text == "untouched");
        break;
    }
  }
}

struct UsageChild {
  vorn::test::ChildResult result;
  bool folder_empty = false;
};

// This executable run in a fresh folder with these arguments (headless drivers).
UsageChild run_usage_child(const std::vector<std::string>& args, const char* audio_driver = "dummy") {
  UsageChild c;
  vorn::test::TempDir t;
  char* exe = io::process_path();
  if (!exe || t.path.empty()) {
    free(exe);
    return c;
  }
  std::string path = exe;
  free(exe);
  c.result = vorn::test::run_child([&] {
    if (chdir(t.path.c_str()) != 0) _exit(120);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", audio_driver, 1);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(121);
  });
  vn::Array<io::DirEntry> entries(vn::default_allocator());
  c.folder_empty = io::list_directory(t.path.c_str(), true, entries, false) && entries.count == 0;
  return c;
}

void usage_child_runs() {
  struct ChildCase {
    std::vector<std::string> args;
    int exit_code;
  };
  const ChildCase answered[] = {{{}, 0}, {{"--help"}, 0}, {{"-h"}, 0}, {{"bogus"}, 2}, {{"/some/folder"}, 2}};
  for (const ChildCase& c : answered) {
    runtime::UsageAnswer want;
    usage_for(c.args, want);
    UsageChild run = run_usage_child(c.args);
    EXPECT("exit " + std::to_string(c.exit_code) + " with exactly the answer, nothing logged by a start-up:" +
               joined(c.args) + "\n" + run.result.out,
           run.result.exited && run.result.exit_code == c.exit_code && run.result.out == want.text);
    EXPECT("and nothing written in the working folder:" + joined(c.args), run.folder_empty);
  }

  // The self-tests start the runtime without an action: no usage, and the filter must match.
  UsageChild tests = run_usage_child({"--run-tests=runtime.args"});
  EXPECT("--run-tests runs its suite without the usage:\n" + tests.result.out,
         tests.result.exited && tests.result.exit_code == 0 && tests.result.out.find("usage: vorn") == std::string::npos &&
             tests.result.out.find("unknown action") == std::string::npos &&
             tests.result.out.find("runtime.args") != std::string::npos);
  UsageChild none = run_usage_child({"--run-tests=no_such_suite"});
  // (the child's output is not echoed: CTest fails a job whose output names an empty filter)
  EXPECT("a filter that matches no suite fails the run, exit " + std::to_string(none.result.exit_code),
         none.result.exited && none.result.exit_code == 1 &&
             none.result.out.find("no tests matched `no_such_suite`") != std::string::npos);

  // No audio device: the dummy driver stands in with one line, and nothing else reaches the console.
  UsageChild quiet = run_usage_child({"--run-tests=runtime.args"}, "no_such_driver");
  EXPECT("an audio driver that is not there: the dummy one stands in, quietly:\n" + quiet.result.out,
         quiet.result.exited && quiet.result.exit_code == 0 &&
             quiet.result.out.find("audio unavailable (Audio target 'no_such_driver' not available): the dummy driver stands in") !=
                 std::string::npos &&
             quiet.result.out.find("cannot open the audio device") == std::string::npos &&
             quiet.result.out.find("audio failed") == std::string::npos);

  // A project that is not there is reported from the working folder: no folder entered or watched.
  UsageChild missing = run_usage_child({"run", "/nonexistent-vorn-project"});
  const std::string& said = missing.result.out;
  EXPECT("run on a missing project: one line naming it and where it looked, exit 1, no script trace:\n" + said,
         missing.result.exited && missing.result.exit_code == 1 &&
             said.find("error: cannot find requested project file `/nonexistent-vorn-project.vorn` to run (looked from `") !=
                 std::string::npos &&
             said.find("cannot find requested") == said.rfind("cannot find requested") &&
             said.find("[Error]") == std::string::npos && said.find(" from: ") == std::string::npos &&
             said.find("in ready()") == std::string::npos &&
             missing.result.out.find("vorn / runtime / project `") == std::string::npos &&
             missing.result.out.find("filewatch") == std::string::npos);
  EXPECT("and nothing written in the working folder either", missing.folder_empty);
}

void register_usage_tests() {
  vorn::test::register_test("boot.usage", "command lines answered before start-up", usage_command_lines);
  vorn::test::register_test("boot.usage", "child runs", usage_child_runs);
}
VORN_TEST_REGISTRAR(register_usage_tests);

}  // namespace

}}  // namespace VORN_UNIT
