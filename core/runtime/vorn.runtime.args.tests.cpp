// The front door's reading of `vorn <action> <project>`: which argument names the project,
// which folder the process enters, and what the runtime script is handed instead.
#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("runtime.args");

void register_args() {
  vorn::test::register_test(kSuite, "the project argument", [] {
    vorn::io::testing::TempDir t;
    std::string game = t.at("game");
    vorn::io::make_directory(game.c_str());
    vorn::io::write_file((game + "/demo.vorn").c_str(), "", 0);
    struct Case {
      std::vector<std::string> args;
      int index;
      std::string folder;
      std::string name;
    };
    const std::vector<Case> cases = {
        {{"vorn"}, -1, "", ""},
        {{"vorn", "run"}, -1, "", ""},
        {{"vorn", "run", "--no-log-file"}, -1, "", ""},
        {{"vorn", "run", ""}, -1, "", ""},
        {{"vorn", "run", "demo"}, 2, "", "demo"},
        {{"vorn", "build", "demo.vorn", "--target", "web"}, 2, "", "demo.vorn"},
        {{"vorn", "run", game}, 2, game, "project"},
        {{"vorn", "deploy", game + "/"}, 2, game + "/", "project"},
        {{"vorn", "run", game + "/demo"}, 2, game, "demo"},
        {{"vorn", "launch", game + "/demo.vorn"}, 2, game, "demo.vorn"},
        // A folder that does not exist, or one without the project file, is left for the script
        // to report from the working folder.
        {{"vorn", "run", t.at("none/demo")}, 2, "", t.at("none/demo")},
        {{"vorn", "run", game + "/absent"}, 2, "", game + "/absent"},
        {{"vorn", "run", "/nonexistent-vorn-project"}, 2, "", "/nonexistent-vorn-project"},
        // Not project actions, or the project before the action.
        {{"vorn", "install", game}, -1, "", ""},
        {{"vorn", "module", game}, -1, "", ""},
        {{"vorn", game, "run"}, -1, "", ""},
    };
    for (const Case& c : cases) {
      std::vector<char*> argv;
      std::string line;
      for (const std::string& a : c.args) {
        argv.push_back(const_cast<char*>(a.c_str()));
        line += " " + a;
      }
      vorn::runtime::ProjectArgument got = vorn::runtime::find_project_argument((int)argv.size(), argv.data());
      std::string what = line.substr(1) + " => " + std::to_string(got.index) + " `" + got.folder + "` `" + got.name + "`";
      EXPECT(what.c_str(), got.index == c.index && got.folder == c.folder && got.name == c.name);
    }
  });

  vorn::test::register_test(kSuite, "the script's command line", [] {
    std::vector<std::string> args = {"vorn", "run", "a b", "--x"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT("every argument quoted, one blank apart",
               vorn::runtime::join_arguments((int)argv.size(), argv.data()) == "\"vorn\" \"run\" \"a b\" \"--x\"");
    EXPECT("no arguments: empty", vorn::runtime::join_arguments(0, nullptr).empty());
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_args);

}}  // namespace VORN_UNIT
