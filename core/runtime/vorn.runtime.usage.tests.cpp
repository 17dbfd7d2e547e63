// "boot.usage": which command lines main() answers with the usage before anything starts, the
// answer's text, and child runs of this executable that show nothing else started.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/vorn.runtime.usage.h"
#include "core/runtime/vorn.test.support.h"

VORN_TEST_SUITE("boot.usage");

namespace {

using namespace vorn;

bool usage_for(const std::vector<std::string>& args, std::string& out) {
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
  std::string bare;
  EXPECT("no arguments: the engine lines, then the usage and nothing else",
         usage_for({}, bare) && bare == head + usage_block());
  EXPECT("the usage starts with its heading", usage_block().rfind("usage: vorn <action> <options>\n\n", 0) == 0);

  struct UsageCase {
    std::vector<std::string> args;
    const char* unknown;  // the word named as no action; nullptr when the runtime must start
  };
  const UsageCase cases[] = {
      {{"bogus"}, "bogus"},
      {{"bogus", "more", "words"}, "bogus"},
      {{"/some/folder", "run"}, "/some/folder"},
      {{""}, ""},
      {{"--help"}, "--help"},
      {{"-h"}, "-h"},
      {{"--version"}, "--version"},
      // actions, each of which the runtime runs
      {{"run"}, nullptr},
      {{"build", "game"}, nullptr},
      {{"runtime"}, nullptr},
      {{"module", "list"}, nullptr},
      {{"install"}, nullptr},
      {{"update", "1.0.0"}, nullptr},
      // flags are read all over the engine and the runtime script
      {{"--run-tests=boot.usage"}, nullptr},
      {{"--run-tests"}, nullptr},
      {{"bogus", "--flags"}, nullptr},
      {{"bogus", "--run-tests"}, nullptr},
      {{"--help", "--no-log-stdout"}, nullptr},
      {{"--wait_for_debugger"}, nullptr},
      {{"-x"}, nullptr},
      // the runtime splits its command line at double quotes (and refuses an unclosed one)
      {{"bo\"gus"}, nullptr},
      {{"bogus", "a\"b"}, nullptr},
  };
  for (const UsageCase& c : cases) {
    std::string out = "untouched";
    bool answered = usage_for(c.args, out);
    if (c.unknown) {
      std::string want = head + "\nvorn / cli\nunknown action: `" + c.unknown + "`\n" + usage_block();
      EXPECT("answered before start-up, naming the word:" + joined(c.args), answered && out == want);
    } else {
      EXPECT("left to the runtime:" + joined(c.args), !answered && out == "untouched");
    }
  }
}

struct UsageChild {
  vorn::test::ChildResult result;
  bool folder_empty = false;
};

// This executable run in a fresh folder with these arguments (headless drivers).
UsageChild run_usage_child(const std::vector<std::string>& args) {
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
    setenv("SDL_AUDIODRIVER", "dummy", 1);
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
  };
  const ChildCase answered[] = {{{}}, {{"bogus"}}, {{"--help"}}};
  for (const ChildCase& c : answered) {
    std::string want;
    usage_for(c.args, want);
    UsageChild run = run_usage_child(c.args);
    EXPECT("exit 0 with exactly the answer, nothing logged by a start-up:" + joined(c.args) + "\n" + run.result.out,
           run.result.exited && run.result.exit_code == 0 && run.result.out == want);
    EXPECT("and nothing written in the working folder:" + joined(c.args), run.folder_empty);
  }

  // A flag sends the same word to the runtime, which starts, prints the arguments and the usage.
  UsageChild flags = run_usage_child({"bogus", "--flags"});
  const std::string& out = flags.result.out;
  EXPECT("with a flag the runtime starts and answers:\n" + out,
         flags.result.exited && flags.result.exit_code == 0 && out.find("vorn / runtime / boot / core systems") != std::string::npos &&
             out.find("arg 2 = --flags") != std::string::npos && out.find("unknown action: `bogus`") != std::string::npos &&
             out.find(usage_block()) != std::string::npos);
  EXPECT("and writes nothing in the working folder either", flags.folder_empty);
}

void register_usage_tests() {
  vorn::test::register_test("boot.usage", "command lines answered before start-up", usage_command_lines);
  vorn::test::register_test("boot.usage", "child runs", usage_child_runs);
}
VORN_TEST_REGISTRAR(register_usage_tests);

}  // namespace
