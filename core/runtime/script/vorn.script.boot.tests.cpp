// Booting a project: the IO statics of the project's asset database, "vorn: " module names
// served from the engine's module folder beside the executable, the project handler, and
// whole runs of the engine (`vorn run` on a copy of the sample project) as child processes;
// suite "boot.release": the same sample booted through the release runtime (`vorn run --release`).

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/audio/vorn.audio.tests.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.input.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.usage.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

using namespace vorn::script;
using namespace vorn::script::project_testing;
using vorn::io::testing::TempDir;

VORN_TEST_SUITE("boot.project");

// --- child runs ---------------------------------------------------------------------------------

// Loopback TCP sockets a process listens on, as "address:port" in the kernel's hex form.
std::vector<std::string> listening_sockets(pid_t pid) {
  std::set<std::string> inodes;
  std::string fd_folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(fd_folder.c_str())) {
    while (dirent* e = readdir(d)) {
      char target[128];
      ssize_t n = readlink((fd_folder + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      target[n] = 0;
      unsigned long long inode = 0;
      if (sscanf(target, "socket:[%llu]", &inode) == 1) inodes.insert(std::to_string(inode));
    }
    closedir(d);
  }
  // The kernel's table is read in pieces while other processes open and close sockets, so a
  // line can come twice: each socket counts once.
  std::vector<std::string> out;
  std::set<std::string> listed;
  for (const char* table : {"tcp", "tcp6"}) {
    std::istringstream lines(vorn::io::testing::get("/proc/" + std::to_string(pid) + "/net/" + table));
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode) && listed.insert(inode).second) out.push_back(local);
    }
  }
  return out;
}

// The kernel's hex form of 127.0.0.1:port.
std::string loopback_hex(int port) {
  char text[32];
  snprintf(text, sizeof(text), "0100007F:%04X", port);
  return text;
}

using vorn::test::free_port;

// A debugger client with a read bound: sends command lines, reads frame payloads.
struct DebugClient {
  int fd = -1;
  std::string pending;
  explicit DebugClient(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr*)&address, sizeof(address)) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~DebugClient() {
    if (fd >= 0) close(fd);
  }
  void send_line(const std::string& line) {
    std::string text = line + "\n";
    if (fd >= 0) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  bool line(std::string& out) {
    for (;;) {
      size_t end = pending.find('\n');
      if (end != std::string::npos) {
        out = pending.substr(0, end);
        pending.erase(0, end + 1);
        return true;
      }
      char buffer[4096];
      ssize_t n = fd >= 0 ? recv(fd, buffer, sizeof(buffer), 0) : -1;
      if (n <= 0) return false;
      pending.append(buffer, (size_t)n);
    }
  }
  // The payload of the next frame, or "<none>" when none comes in time.
  std::string frame() {
    std::string text;
    int length = -1;
    while (line(text))
      if (sscanf(text.c_str(), "length: %d", &length) == 1) break;
    if (length < 0 || !line(text)) return "<none>";  // the final line
    while ((int)pending.size() < length) {
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return "<none>";
      pending.append(buffer, (size_t)n);
    }
    std::string payload = pending.substr(0, (size_t)length);
    pending.erase(0, (size_t)length);
    return payload;
  }
  // Frames until one whose payload starts with `prefix`.
  bool until(const std::string& prefix) {
    for (int i = 0; i < 20; ++i) {
      std::string payload = frame();
      if (payload == "<none>") return false;
      if (payload.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

void register_boot_project() {
  vorn::test::register_test("boot.project", "the engine's module folder beside the executable", [] {
    std::string folder = engine_module_folder();
    EXPECT("the running version is known", !running_version().empty());
    std::string manifest = vorn::io::testing::get(folder + "/module.vn");
    EXPECT("module.vn is copied under the running version's folder", !manifest.empty());
    EXPECT("module.vn names the running version",
               manifest.find("version = " + project_testing::quoted(running_version())) != std::string::npos);
    EXPECT("the project handler is among its assets",
               vorn::io::exists((folder + "/assets/project.wren").c_str()));
  });

  vorn::test::register_test("boot.project", "asset database statics and module roots", [] {
    BootVM b;
    TempDir t;
    std::string project = t.at("game");
    std::string first = b.eval("IO.init_default_asset_db(" + project_testing::quoted(project) + ")");
    u32 db = (u32)atoi(first.c_str());
    EXPECT("init_default_asset_db answers a live database", vorn::assets::db::data(db) != nullptr);
    EXPECT("which becomes the default", vorn::assets::db::get_default() == db);
    vorn::assets::DBData* d = vorn::assets::db::data(db);
    EXPECT("mode 0, the project folder as root 0 with no subpath and no prefix",
               d && d->mode == 0 && d->roots.count == 1 && project == d->roots.items[0].path &&
                   !*d->roots.items[0].subpath && !*d->roots.items[0].prefix);
    EXPECT("the project gets its .vorn folder", vorn::io::is_directory((project + "/.vorn").c_str()));
    // The engine's own outputs in the project are no assets of it.
    put(project + "/keep.txt", "kept\n");
    put(project + "/vorn.project/project.vn", "name = \"game\"\n");
    put(project + "/vorn.project/logs/run.log", "a log\n");
    put(project + "/parcels/assets.parcel", "a parcel\n");
    vorn::assets::db::index_roots(db);
    std::string listed;
    for (const vorn::assets::DBItem& item : d->items) listed += std::string(item.id, item.id_len) + "|";
    EXPECT("indexed: the project's files without its logs and release parcels (got " + listed + ")",
           listed == "vorn.project|vorn.project/project|keep|");
    std::string second = b.eval("IO.init_default_asset_db(" + project_testing::quoted(project) + ")");
    u32 db2 = (u32)atoi(second.c_str());
    EXPECT("called twice: two databases, the second is the default",
               db2 && db2 != db && vorn::assets::db::data(db) && vorn::assets::db::get_default() == db2);

    std::string lib = t.at("modules/lib/1.0");
    put(lib + "/assets/tools/greet.wren", "var Greeting = \"hello from lib\"\n");
    struct Row {
      std::string expr;
      std::string expect;
    };
    const Row rows[] = {
        {"IO.db_define_root(" + std::to_string(db2) + ", " + project_testing::quoted(lib) + ", \"assets\", \"lib: \")",
         "1"},
        {"IO.db_define_root(" + std::to_string(db2) + ", " + project_testing::quoted(lib) + ", \"\", \"raw: \")", "2"},
        {"IO.db_define_root(0, " + project_testing::quoted(lib) + ", \"assets\", \"x: \")", "-1"},
        {"IO.db_define_root(\"1\", \"a\", \"b\", \"c\")", "<error: vorn / io / db_define_root expects a database handle>"},
        {"IO.db_define_root(" + std::to_string(db2) + ", \"a\", null, \"c\")",
         "<error: vorn / io / db_define_root expects the path, subpath and prefix as strings>"},
        {"IO.init_default_asset_db(3)", "<error: vorn / io / init_default_asset_db expects the project folder as a string>"},
    };
    for (const Row& r : rows) {
      std::string got = b.eval(r.expr);
      EXPECT((r.expr + " gives " + r.expect + " (got " + got + ")").c_str(), got == r.expect);
    }
    EXPECT("the module root is found by its prefix",
               vorn::assets::db::root_index(db2, "lib: ") == 1 && vorn::assets::db::root_index(db, "lib: ") == -1);

    // "<module>: path" names load from the default database's root of that prefix.
    struct Import {
      const char* name;
      const char* expect;
    };
    const Import imports[] = {
        {"lib: tools/greet", "hello from lib"},
        {" lib :  tools/greet ", "hello from lib"},  // blanks around the colon and the path do not matter
        {"raw: assets/tools/greet", "hello from lib"},  // a root without a subpath
    };
    for (const Import& i : imports) {
      std::string got = b.eval(std::string("Sys.importModule(\"") + i.name + "\")\nSys.getModuleVariable(\"" + i.name +
                               "\", \"Greeting\")");
      EXPECT((std::string("import of `") + i.name + "` (got " + got + ")").c_str(), got == i.expect);
    }
    const char* name = "lib: tools/greet";
    char* path = module_file_path(name, strchr(name, ':'));
    EXPECT("the module's file is the root folder, the path and .wren",
               path && std::string(path) == lib + "/assets/tools/greet.wren");
    free(path);
    std::string missing = b.eval("Sys.importModule(\"nope: tools/greet\")\n1");
    EXPECT("a prefix without a root is not found", missing.find("<error:") == 0);
    vorn::assets::db::set_default(db);
    std::string other = b.eval("Sys.importModule(\"lib: tools/other\")\n1");
    EXPECT("only the default database's roots count", other.find("<error:") == 0);
    vorn::assets::db::destroy(db);
    vorn::assets::db::destroy(db2);
  });

  vorn::test::register_test("boot.project", "the project handler", [] {
    BootVM b;
    TempDir t;
    std::string engine = engine_module_folder();
    put(t.at("hgame.wren"),
        "class Game {\n"
        "  static calls { __calls }\n"
        "  construct new(handler) {\n"
        "    __calls = [\"new %(handler.project.name) %(handler.target) %(handler.db) %(handler.flags.all())\"]\n"
        "  }\n"
        "  ready() { __calls.add(\"ready\") }\n"
        "  tick(delta) { __calls.add(\"tick %(delta)\") }\n"
        "  destroy() { __calls.add(\"destroy\") }\n"
        "}\n");
    put(t.at("nogame.wren"), "var Nothing = 1\n");
    std::string prelude =
        "var db = IO.init_default_asset_db(" + project_testing::quoted(t.path) + ")\n" + "IO.db_define_root(db, " +
            project_testing::quoted(engine) +
        ", \"assets\", \"vorn: \")\n" +
        "import \"vorn: project\" for Handler\n"
        "class P {\n"
        "  construct new(game) { _game = game }\n"
        "  name { \"p\" }\n"
        "  game { _game }\n"
        "}\n"
        "var flags = Flags.new(\"\\\"vorn\\\" \\\"run\\\"\")\n";
    std::string game = t.at("hgame");
    std::string got = b.eval("var h = Handler.new(flags, \"T\", P.new(" + project_testing::quoted(game) + "), db)\n"
                             "h.entry()\n"
                             "h.tick(0.5)\n"
                             "h.tick(0.25)\n"
                             "h.destroy()\n"
                             "h.destroy()\n"
                             "h.tick(1)\n"
                             "Sys.getModuleVariable(" + project_testing::quoted(game) + ", \"Game\").calls.join(\"|\")",
                         prelude);
    std::string db = std::to_string(vorn::assets::db::get_default());
    EXPECT(("entry creates the game, then readies it; ticks and destroy are forwarded once (got " + got +
            ")").c_str(),
               got == "new p T " + db + " [vorn, run]|ready|tick 0.5|tick 0.25|destroy");
    EXPECT("nothing quit", g_quits == 0);

    struct Bad {
      std::string project;
      const char* expect;
    };
    const Bad bad[] = {
        {"P.new(null)", "<error: vorn / project / the project names no game module (`game`)>"},
        {"P.new(" + project_testing::quoted(t.at("missing")) + ")",
         "<error: vorn / project / failed to run the game module"},
        {"P.new(" + project_testing::quoted(t.at("nogame")) + ")", "<error: Could not find a variable named 'Game'"},
    };
    for (const Bad& c : bad) {
      std::string e = b.eval("var h = Handler.new(flags, \"T\", " + c.project + ", db)\n"
                             "h.entry()\n"
                             "h.game",
                             prelude);
      EXPECT((std::string("a broken project stops entry: ") + c.expect + " (got " + e + ")").c_str(),
                 e.rfind(c.expect, 0) == 0);
    }
    std::string idle = b.eval("var h = Handler.new(flags, \"T\", P.new(null), db)\n"
                              "h.tick(1)\n"
                              "h.destroy()\n"
                              "h.game",
                              prelude);
    EXPECT("before entry, tick and destroy do nothing", idle == "null");
  });

  vorn::test::register_test("boot.project", "vorn as a user meets it", [] {
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "vorn as a user meets it", "the stored development runtime does not run projects yet");
      return;
    }
    TempDir t;
    {
      vorn::io::make_directory(t.at("empty").c_str());
      ChildRun r = run_engine(t.at("empty"), {});
      EXPECT("no arguments: the usage, exit 0",
                 r.exit_code == 0 && has(r, "usage: vorn <action> <options>") && has(r, "  - vorn run <project>"));
      EXPECT("and no game runs", !has(r, "vorn / render / init ok"));
      ChildRun run = run_engine(t.at("empty"), {"run"});
      EXPECT("run outside a project: the cannot-find text, exit 1",
                 run.exit_code == 1 && has(run, "error: cannot find requested project file `project.vorn` to run"));
      ChildRun folder = run_engine(t.at("empty"), {"run", t.at("empty")});
      ChildRun named = run_engine(t.at("empty"), {"build", "game"});
      EXPECT("a folder without a project: the cannot-find text, exit 1",
                 folder.exit_code == 1 &&
                     has(folder, "error: cannot find requested project file `" + t.at("empty") + "/project.vorn` to run") &&
                     named.exit_code == 1 && has(named, "error: cannot find requested project file `game.vorn` to build"));
      vn::Array<vorn::io::DirEntry> entries(vn::default_allocator());
      EXPECT("and nothing is written there",
                 vorn::io::list_directory(t.at("empty").c_str(), true, entries, false) && entries.count == 0);
    }
    {
      // `vorn <action> <project>` from elsewhere: a folder, or a project file in another folder.
      // The engine version does not match, so each run stops once the project is found.
      std::string project = copy_sample(t);
      put(project + "/vorn.project/modules.vn", "paths = [\"mods\"]\nmodules = {\n  vorn = \"1.0.0\"\n}\n");
      put(project + "/mods/vorn/1.0.0/module.vn", "version = \"1.0.0\"\n");
      vorn::io::make_directory(t.at("elsewhere").c_str());
      for (const std::string& arg : {project, project + "/", project + "/project", project + "/project.vorn"}) {
        ChildRun r = run_engine(t.at("elsewhere"), {"run", arg});
        EXPECT(("run " + arg + ": the project is found (" + std::to_string(r.exit_code) + ")").c_str(),
                   r.exit_code == 1 && has(r, "this project uses vorn `1.0.0` from") && !has(r, "cannot find"));
      }
      ChildRun old = run_engine(t.at("elsewhere"), {project, "run"});
      EXPECT("the folder before the action is no action: named, then the usage, exit 2",
                 old.exit_code == 2 && has(old, "unknown action: `" + project + "`") && has(old, "  - vorn run <project>"));
      put(project + "/vorn.project/project.vn", std::string("\xff\xfe app = {}\n"));
      ChildRun bad = run_engine(t.at("elsewhere"), {"run", project});
      EXPECT("a project.vn that is not UTF-8 stops the boot with its line, exit 1",
                 bad.exit_code == 1 && has(bad, "failed to parse as vn: invalid UTF-8 byte 0xff at line 0:1"));
      vorn::io::delete_path(project.c_str());
    }
    {
      // A project that asks for another engine version found in its own module root.
      std::string project = copy_sample(t);
      put(project + "/vorn.project/modules.vn", "paths = [\"mods\"]\nmodules = {\n  vorn = \"1.0.0\"\n}\n");
      put(project + "/mods/vorn/1.0.0/module.vn", "version = \"1.0.0\"\n");
      ChildRun r = run_engine(project, {"run"});
      EXPECT("a version mismatch stops the boot with exit 1", r.exit_code == 1);
      EXPECT("and names both versions and the hint",
                 has(r, "this project uses vorn `1.0.0` from") && has(r, "but this is vorn `" + running_version()) &&
                     has(r, "no vorn binary was found for it"));
      put(project + "/mods/vorn/1.0.0/bin/linux/vorn", "#!/bin/sh\n");
      ChildRun named = run_engine(project, {"run"});
      EXPECT("with that version's executable installed, the hint names it",
                 named.exit_code == 1 && has(named, "/mods/vorn/1.0.0/bin/linux/vorn` instead"));
    }
  });

  vorn::test::register_test("boot.project", "the sample project boots, ticks and closes", [] {
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "the sample project boots", "the stored development runtime does not run projects yet");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    ChildRun r = run_engine(project, {"run", "--quit_after", "3"});
    EXPECT(("quit after 3 ticks: exit 0 (got " + std::to_string(r.exit_code) + ")").c_str(),
               r.exit_code == 0 && !r.timed_out);
    EXPECT("the game logs from ready after the game layer entered",
               before(r, "engine entry took", "hello / ready"));
    EXPECT("the window opened on the null device before ready",
               before(r, "vorn / render / init ok", "hello / ready"));
    EXPECT("it ticks, and its destroy sees the ticks",
               before(r, "hello / first tick", "hello / destroy after 3 ticks"));
    EXPECT("the engine module root was registered",
               has(r, "vorn / project / db root / `vorn` @ `" + running_version() + "`"));
    if (r.exit_code != 0) spdlog::info("{}\n", r.out);

    std::vector<std::string> plain_listening{"<not looked at>"};
    ChildRun closed = run_engine(project, {"run"}, "hello / first tick", kChildHangSeconds,
                                 [&](pid_t pid) { plain_listening = listening_sockets(pid); });
    EXPECT(("a plain run listens on no socket (" + std::to_string(plain_listening.size()) + ")").c_str(),
               plain_listening.empty());
    EXPECT("closing the window quits with 0",
               closed.signalled_on_trigger && closed.exit_code == 0 && !closed.timed_out);
    EXPECT("and the game is destroyed", has(closed, "hello / destroy after"));
    if (closed.exit_code != 0) spdlog::info("{}\n", closed.out);
  });

  // Files the start reads whole, each as a link to a device, then as a FIFO: the start refuses
  // it with one line and runs on (a link to /dev/zero once grew to gigabytes, a FIFO waited for a
  // writer). The device is /dev/null, so a start that reads it does not fill the memory.
  vorn::test::register_test("boot.project", "a start file that is not a regular file is refused at start", [] {
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "a start file that is not a regular file", "the stored development runtime does not run projects yet");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    struct Case {
      const char* what;
      const char* kind;
      bool (*make)(const std::string&);
    };
    const Case cases[] = {
        {"a link to /dev/null", "a character device", [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0; }},
        {"a FIFO", "a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
    };
    // The settings file (read natively: the game runs without it), then the modules file (read
    // by the runtime script: the start ends with its error, exit 1).
    struct File {
      const char* name;
      bool runs;
    };
    for (const File& f : {File{"engine.script.settings.vn", true}, File{"modules.vn", false}}) {
      const char* name = f.name;
      const std::string file = project + "/vorn.project/" + name;
      const std::string kept = vorn::test::get_file(file);
      for (const Case& c : cases) {
        unlink(file.c_str());
        EXPECT(std::string(name) + " is made " + c.what, c.make(file));
        ChildRun r = run_engine(project, {"run", "--quit_after", "3"});
        const std::string line = std::string(name) + "` refused: it is " + c.kind + ", not a regular file";
        const bool ended = f.runs ? r.exit_code == 0 && has(r, "hello / destroy after 3 ticks")
                                  : r.exit_code == 1 && has(r, "requires a modules = { module=version } format");
        EXPECT(std::string(name) + " as " + c.what + ": refused at once with its line, and the start " +
                   (f.runs ? "runs the game and quits with 0" : "ends with the modules error, exit 1") + " (exit " +
                   std::to_string(r.exit_code) + ")",
               ended && !r.timed_out && has(r, line));
        if (!ended) spdlog::info("{}\n", r.out.substr(0, 4000));
      }
      unlink(file.c_str());
      vorn::test::put_file(file, kept);
    }
  });

  vorn::test::register_test("boot.project", "the debugger flag opens a loopback port a client steps through", [] {
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "the debugger flag", "the stored development runtime does not run projects yet");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    // The breakpoint goes on the first line of the game's tick; a step lands on the line after.
    int tick_line = 0;
    {
      std::ifstream game(project + "/game.wren");
      std::string line;
      for (int n = 1; std::getline(game, line); ++n)
        if (line.find("tick(delta) {") != std::string::npos) {
          tick_line = n + 1;
          break;
        }
    }
    EXPECT("the sample game has a tick method", tick_line > 0);
    const std::string first = std::to_string(tick_line), next = std::to_string(tick_line + 1);
    int port = free_port();
    std::vector<std::string> sockets;
    bool attached = false, stopped = false, stepped = false;
    std::string stack;
    ChildRun r = run_engine(project, {"run", "--debugger=" + std::to_string(port)}, "hello / first tick", kChildHangSeconds,
                            [&](pid_t pid) {
                              // The listener opens before the first tick; wait for it all the same.
                              const double until = vorn::runtime::now() + 30.0;
                              do sockets = listening_sockets(pid);
                              while (sockets.empty() && vorn::runtime::now() < until && usleep(10000) == 0);
                              DebugClient c(port);
                              attached = c.fd >= 0;
                              // The first line of the tick: the game stops there on its next frame.
                              c.send_line("addp game " + first);
                              stopped = c.until("stopped 3");
                              c.send_line("over");
                              stepped = stopped && c.until("stopped 2");
                              c.send_line("stack \"/\"");
                              std::string payload = c.frame();
                              stack = payload;
                              c.send_line("delp game " + first);
                              c.send_line("cont");
                            });
    std::string listed;
    for (const std::string& l : sockets) listed += " " + l;
    EXPECT(("with the flag: one listening socket, on loopback at the port (" + loopback_hex(port) + ":" + listed + ")").c_str(),
               sockets.size() == 1 && sockets[0] == loopback_hex(port));
    EXPECT("the listener is logged with its address", has(r, "listening on 127.0.0.1:" + std::to_string(port)));
    EXPECT("a client attaches and stops the game at a breakpoint", attached && stopped);
    EXPECT(("a step moves to the next line (stack `" + stack + "`)").c_str(),
               stepped && stack.find("tick(_)|" + next) != std::string::npos);
    EXPECT("the game goes on and closes normally", r.exit_code == 0 && !r.timed_out);
    if (r.exit_code != 0) spdlog::info("{}\n", r.out);
  });
}
VORN_TEST_REGISTRAR(register_boot_project);

// --- the release boot ----------------------------------------------------------------------

// Its checks report under their own suite.
namespace release_boot {
constexpr const char* kSuite = "boot.release";

// A release parcel's head in `out`: the image of the database and the type count.
vorn::assets::ParcelWriter release_head(u32 db, vn::Array<u8>& out, u64 types) {
  vn::Array<u8> image(vn::default_allocator());
  vorn::assets::db::compile(db, image);
  vorn::assets::ParcelWriter w{out};
  w.release_head(image, types);
  return w;
}

// A release parcel holding the input-map row type's definition (from the engine's module) and
// one input-map asset row under `asset`.
std::vector<u8> input_parcel(const char* asset) {
  namespace as = vorn::assets;
  as::testing::TestDb db;
  std::string def = vorn::io::testing::get(std::string(vorn::test::source_root()) +
                                           "modules/vorn/assets/asset/input.block.vn");
  std::vector<u8> parcel;
  if (def.empty() || !as::testing::define_once(input::kInputRowBlock, def)) return parcel;
  vorn::blocks::BlockStruct block = vorn::blocks::create(vorn::strings::add(input::kInputRowBlock));
  vorn::blocks::add(block, vorn::strings::add(asset));
  u64 size = 0;
  u8* rows = vorn::blocks::compile_to_bytes(block, size);
  vn::Array<u8> out(vn::default_allocator());
  as::ParcelWriter w = release_head(db.handle, out, 2);
  w.text("vorn: type/block_def.asset");
  w.u64_(0);
  w.u64_(1);
  w.text(input::kInputRowBlock);
  w.u64_(def.size());
  w.bytes(def.data(), def.size(), true);
  w.text("vorn: type/input.asset");
  w.u64_(size);
  w.bytes(rows, size, true);
  w.u64_(0);
  w.u64_(0);
  vorn::blocks::free_bytes(rows);
  vorn::blocks::destroy(block);
  parcel.assign(out.items, out.items + out.count);
  return parcel;
}

// A release parcel of sound assets only: (id text, bytes) pairs as artifacts of the audio type.
std::vector<u8> sound_parcel(const std::vector<std::pair<std::string, std::vector<u8>>>& sounds) {
  namespace as = vorn::assets;
  as::testing::TestDb db;
  vn::Array<u8> out(vn::default_allocator());
  as::ParcelWriter w = release_head(db.handle, out, 1);
  w.text("vorn: type/audio.asset");
  w.u64_(0);
  w.u64_(sounds.size());
  for (const auto& [id, bytes] : sounds) {
    w.text(id);
    w.u64_(bytes.size());
    w.bytes(bytes.data(), bytes.size(), true);
  }
  w.u64_(0);
  return std::vector<u8>(out.items, out.items + out.count);
}

// The sample's settings with the release boot's entry and renderer modules and more in its
// "engine" node.
void release_settings(const std::string& project, const char* entry, const char* renderer, const std::string& extra) {
  put(project + "/vorn.project/engine.script.settings.vn",
      "engine = {\n  project = { name = \"hello\" version = \"0.1\" }\n  release = { entry = \"" +
          std::string(entry) + "\" renderer = \"" + renderer + "\" }\n" + extra + "}\n");
}

void register_boot_release() {
  vorn::test::register_test("boot.release", "the switch is --release after run, nothing else", [] {
    struct Case {
      std::vector<const char*> args;
      bool release;
    };
    const Case cases[] = {
        {{"vorn", "run"}, false},
        {{"vorn", "run", "--quit_after", "5"}, false},
        {{"vorn", "run", "--release"}, true},
        {{"vorn", "run", "game", "--release", "--quit_after", "5"}, true},
        {{"vorn", "build", "--release"}, false},
        {{"vorn", "--release", "run"}, false},
        {{"vorn", "run", "--release=1"}, false},
        {{"vorn", "--release"}, false},
    };
    for (const Case& c : cases) {
      std::vector<char*> argv;
      std::string line;
      for (const char* a : c.args) {
        argv.push_back(const_cast<char*>(a));
        line += std::string(a) + " ";
      }
      EXPECT(("`" + line + "`" + (c.release ? " boots" : " does not boot") + " the release runtime").c_str(),
             vorn::runtime::release_requested((int)argv.size(), argv.data()) == c.release);
    }
  });

  vorn::test::register_test("boot.release", "the sample boots through the release runtime", [] {
    TempDir t;
    std::string project = copy_sample(t);
    ChildRun none = run_engine(project, {"run", "--release", "--quit_after", "5"});
    EXPECT(("without a release parcel: one line and exit 1 (got " + std::to_string(none.exit_code) + ")").c_str(),
           none.exit_code == 1 && has(none, "vorn / runtime / release / no release parcel: run `vorn build` first") &&
               !has(none, "hello / ready"));
    if (!copy_sample_parcel(project)) {
      VORN_SKIP(kSuite, "the sample boots through the release runtime", "the build wrote no parcel for its sample");
      return;
    }
    ChildRun r = run_engine(project, {"run", "--release", "--quit_after", "5"});
    EXPECT(("quit after 5 ticks: exit 0 (got " + std::to_string(r.exit_code) + ")").c_str(),
           r.exit_code == 0 && !r.timed_out);
    EXPECT("the release runtime imports the engine modules and times it",
           before(r, "vorn / runtime / script / imports...", "vorn / runtime / boot / script imports took"));
    EXPECT("it runs the entry module and times it", has(r, "vorn / runtime / boot / entry module `game` took"));
    EXPECT("the game gets ready through the static Game.ready()",
           before(r, "hello / ready / release", "vorn / runtime / boot / game ready took"));
    EXPECT("the renderer is the default one", has(r, "vorn / render / default renderer script"));
    EXPECT("no entry input is named", has(r, "vorn / assets / input / no entry input specified"));
    EXPECT("it ticks, and its destroy sees the ticks",
           before(r, "hello / first tick", "hello / destroy after 5 ticks"));
    EXPECT("every imported module binds", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
    EXPECT("the development runtime never ran",
           !has(r, "vorn / Engine / dev mode") && !has(r, "vorn / project / db root"));
    if (r.exit_code != 0 || !has(r, "destroy after 5 ticks")) spdlog::info("{}\n", r.out);

    std::vector<std::string> sockets{"<not looked at>"};
    ChildRun closed = run_engine(project, {"run", "--release", "--debugger"}, "hello / first tick", kChildHangSeconds,
                                 [&](pid_t pid) { sockets = listening_sockets(pid); });
    EXPECT(("even asked for the debugger, it listens on no socket (" + std::to_string(sockets.size()) + ")").c_str(),
           sockets.empty());
    EXPECT("closing the window quits with 0", closed.signalled_on_trigger && closed.exit_code == 0);
  });

  vorn::test::register_test("boot.release", "`vorn build` writes the release parcel the release runtime loads", [] {
    TempDir t;
    std::string project = copy_sample(t);
    std::string parcel = project + "/parcels/assets.parcel";
    ChildRun built = run_engine(project, {"build"});
    std::string bytes = vorn::io::testing::get(parcel);
    EXPECT(("the build ends with 0 (got " + std::to_string(built.exit_code) + ")").c_str(),
           built.exit_code == 0 && !built.timed_out);
    EXPECT("it writes a release parcel and says so",
           bytes.rfind("VORNPRCR", 0) == 0 && has(built, "wrote the release parcel `parcels/assets.parcel`"));
    EXPECT("no game runs", !has(built, "hello / ready") && !has(built, "hello / first tick"));
    if (built.exit_code != 0) spdlog::info("{}\n", built.out);

    ChildRun r = run_engine(project, {"run", "--release", "--quit_after", "3"});
    EXPECT(("the release run ends with 0 (got " + std::to_string(r.exit_code) + ")").c_str(),
           r.exit_code == 0 && !r.timed_out);
    EXPECT("it loads the parcel before the game gets ready",
           before(r, "vorn / runtime / release / loaded parcel `parcels/assets.parcel`", "hello / ready / release"));
    EXPECT("the renderer's entry finds the parcel's shader libraries", !has(r, "failed to find library requested"));
    EXPECT("the game finds the engine font and the text material", !has(r, "no engine font on this device"));
    if (r.exit_code != 0) spdlog::info("{}\n", r.out);

    // The same project (its meta files with it) built in another folder gives the same bytes.
    // Built once more here first, so that the files the first build made have their meta files.
    ChildRun second = run_engine(project, {"build"});
    const std::string kept_bytes = vorn::io::testing::get(parcel);
    const std::string other = t.at("again");
    vorn::io::copy_path(project.c_str(), other.c_str(), true);
    ChildRun again = run_engine(other, {"build"});
    EXPECT("a build of the same project in another folder writes a byte-identical parcel",
           second.exit_code == 0 && again.exit_code == 0 && !kept_bytes.empty() &&
               vorn::io::testing::get(other + "/parcels/assets.parcel") == kept_bytes);
    EXPECT("and it names neither folder",
           kept_bytes.find(project) == std::string::npos && kept_bytes.find(other) == std::string::npos);

    // A compile that fails: the build ends with 1, and the parcel there stays as it was.
    const std::string earlier = vorn::io::testing::get(parcel);
    put(project + "/broken.block.vn", "block = {\n");
    ChildRun kept = run_engine(project, {"build"});
    EXPECT("a failed build says the parcel there is untouched, and it is",
           kept.exit_code == 1 && has(kept, "; the parcel there is untouched") &&
               vorn::io::testing::get(parcel) == earlier && !earlier.empty());
    vorn::io::remove_file(parcel.c_str());
    ChildRun failed = run_engine(project, {"build"});
    EXPECT(("a failed compile ends the build with 1 (got " + std::to_string(failed.exit_code) + ")").c_str(),
           failed.exit_code == 1);
    EXPECT("the reason is named and no parcel is written",
           has(failed, "the release parcel `parcels/assets.parcel` was not written: the start-up build failed to "
                       "compile 1 assets") &&
               !vorn::io::exists(parcel.c_str()));
    if (failed.exit_code != 1) spdlog::info("{}\n", failed.out);
  });

  // The entry's asset type names reach the release runtime's constructor, which hands them to
  // `Assets.handle_loaders`: read from a stand-in of "vorn: assets" in a child (the start turns
  // the debugger off for good and keeps the runtime it makes).
  vorn::test::register_test("boot.release", "the entry's type names reach the runtime", [] {
    struct Row {
      const char* what;
      std::vector<const char*> types;
      const char* expected;
    };
    const Row rows[] = {
        {"two names, in order", {"vorn: type/input.asset", "vorn: type/block_def.asset"}, "[vorn: type/input.asset, vorn: type/block_def.asset]"},
        {"none", {}, "[]"},
    };
    for (const Row& r : rows) {
      vorn::test::ChildResult child = vorn::test::run_child(
          [&] {
            vorn::script::io::testing::ScriptVM vm;
            if (!vm.interpret("vorn: assets", "class Assets {\n  static handle_loaders(types) { __types = types }\n"
                                              "  static types { __types }\n}\n"))
              vorn::test::child_exit(3);
            vorn::script::exchange_vm_for_tests(vm.vm);
            ReleaseEntry e;
            e.module = "game";
            e.renderer = "none";
            e.command_line = "\"vorn\" \"run\" \"--release\"";
            e.types = r.types.data();
            e.type_count = (u32)r.types.size();
            if (!init_release_runtime_script(e)) vorn::test::child_exit(4);
            if (!vm.interpret("read", "import \"vorn: assets\" for Assets\nvar R = Assets.types.toString\n")) vorn::test::child_exit(5);
            printf("\ntypes %s\n", vm.text_of("read", "R").c_str());
            fflush(stdout);
            vorn::test::child_exit(0);
          },
          vorn::test::kChildStdout);
      const std::string want = std::string("types ") + r.expected + "\n";
      EXPECT(std::string(r.what) + ": Assets.handle_loaders is given " + r.expected + " (exit " + std::to_string(child.exit_code) + ")",
             child.clean() && child.out.find(want) != std::string::npos);
    }
  });

  vorn::test::register_test("boot.release", "entry inputs, a broken entry or renderer, a damaged parcel", [] {
    TempDir t;
    std::string project = copy_sample(t);
    std::vector<u8> parcel = input_parcel("hello: controls");
    EXPECT("the test parcel was written", !parcel.empty());
    put(project + "/parcels/input.parcel", std::string(parcel.begin(), parcel.end()));
    struct Case {
      const char* what;
      const char* entry;
      const char* renderer;
      std::string settings;
      std::string game;  // replaces game.wren when not empty
      int exit_code;
      std::vector<std::string> lines;
      bool game_ready;
    };
    const Case cases[] = {
        {"an input asset of a parcel is applied", "game", "none", "  input = { entry = \"hello: controls\" }\n", "", 0,
         {"vorn / runtime / release / loaded parcel `parcels/input.parcel`",
          "vorn / assets / input / applying entry input `hello: controls`"},
         true},
        {"a missing input asset warns and is skipped", "game", "none", "  input = { entry = \"hello: nothing\" }\n", "",
         0,
         {"vorn / runtime / WARNING / missing entry input requested as `hello: nothing`, it will not be applied"},
         true},
        {"a broken entry module", "game", "none", "", "class Game {\n", 1,
         {"vorn / unable to run the game", "vorn / failed to load entry script `game`"}, false},
        {"no entry module named", "", "none", "", "", 1,
         {"vorn / runtime / release / no entry module: the setting `engine.release.entry` names none"}, false},
        {"a missing entry module", "nothing", "none", "", "", 1,
         {"vorn / unable to run the game", "vorn / failed to load entry script `nothing`"}, false},
        {"a missing renderer module", "game", "nothing", "", "", 1,
         {"vorn / render / init renderer script `nothing`", "vorn / unable to run the game",
          "vorn / failed to load entry renderer script `nothing`"},
         false},
    };
    std::string sample_game = vorn::io::testing::get(project + "/game.wren");
    for (const Case& c : cases) {
      release_settings(project, c.entry, c.renderer, c.settings);
      put(project + "/game.wren", c.game.empty() ? sample_game : c.game);
      ChildRun r = run_engine(project, {"run", "--release", "--quit_after", "2"});
      bool lines = true;
      for (const std::string& line : c.lines) lines = lines && has(r, line);
      std::string exit_text = ": exit " + std::to_string(c.exit_code) + " (got " + std::to_string(r.exit_code) + ")";
      EXPECT((c.what + exit_text).c_str(),
             r.exit_code == c.exit_code && !r.timed_out);
      EXPECT((std::string(c.what) + ": its lines").c_str(), lines);
      EXPECT((std::string(c.what) + (c.game_ready ? ": the game runs" : ": nothing is half-started")).c_str(),
             c.game_ready ? has(r, "hello / destroy after 2 ticks")
                          : !has(r, "hello / ready") && !has(r, "hello / first tick") && !has(r, "game ready took"));
      if (r.exit_code != c.exit_code || !lines) spdlog::info("{}\n", r.out);
    }

    // Sounds whose last page claims a length no buffer holds: a line each, and the game runs.
    {
      using vorn::audio::testing::ogg_claiming;
      std::vector<u8> sounds = sound_parcel({{"hello: crafted/stereo.ogg", ogg_claiming(2, 4.0, (1ull << 61) + 100)},
                                             {"hello: crafted/mono.ogg", ogg_claiming(1, 4.0, (1ull << 62) + 100)}});
      put(project + "/parcels/sounds.parcel", std::string(sounds.begin(), sounds.end()));
      release_settings(project, "game", "none", "");
      put(project + "/game.wren", sample_game);
      ChildRun r = run_engine(project, {"run", "--release", "--quit_after", "2"});
      EXPECT(("a parcel of sounds whose lengths do not fit: exit 0 (got " + std::to_string(r.exit_code) + ")").c_str(),
             r.exit_code == 0 && !r.timed_out && has(r, "hello / destroy after 2 ticks"));
      EXPECT("one line names each sound",
             has(r, "`hello: crafted/stereo.ogg` is refused: its 2305843009213694052 frames of 2 channels") &&
                 has(r, "`hello: crafted/mono.ogg` is refused: its 4611686018427388004 frames of 1 channel"));
      if (r.exit_code != 0) spdlog::info("{}\n", r.out);
      vorn::io::remove_file((project + "/parcels/sounds.parcel").c_str());
    }

    // A damaged parcel beside the good one: the boot ends with it named, before any script runs.
    release_settings(project, "game", "none", "");
    put(project + "/game.wren", sample_game);
    std::string damaged(parcel.begin(), parcel.end());
    damaged.resize(damaged.size() / 2);
    put(project + "/parcels/z.parcel", damaged);
    ChildRun r = run_engine(project, {"run", "--release", "--quit_after", "2"});
    EXPECT(("a damaged parcel ends the boot with 1 (got " + std::to_string(r.exit_code) + ")").c_str(),
           r.exit_code == 1);
    EXPECT("one line names it",
           has(r, "the parcel `parcels/z.parcel` is damaged or unreadable, nothing of it was loaded"));
    EXPECT("and no runtime or game started", !has(r, "script imports took") && !has(r, "hello / ready"));
    if (r.exit_code != 1) spdlog::info("{}\n", r.out);
  });
}
}  // namespace release_boot
VORN_TEST_REGISTRAR(release_boot::register_boot_release);

}  // namespace

}}  // namespace VORN_UNIT
