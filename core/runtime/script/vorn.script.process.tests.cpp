#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/runtime/io/vorn.process.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/script/vorn.script.bindings.tests.h"
#include "core/runtime/script/vorn.script.process.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("script.process");

using vorn::script::bindings_testing::ModuleVM;

// The process block type from the engine's own definition (start-up defines it from the
// module root; suites run without one).
bool define_process_block() {
  vorn::ID32 type = vorn::strings::add("vorn: io/process.block");
  if (vorn::blocks::has_block(type)) return true;
  std::string text = vorn::test::blocks_fixture::read_source("modules/vorn/assets/io/process.block.vn");
  return vorn::blocks::define(type, text.data(), text.size());
}

struct ProcessVM : ModuleVM {
  bool defined = false;
  ProcessVM()
      : ModuleVM({"vorn: blocks", "vorn: io/stream", "vorn: io/process"},
                 "import \"vorn: io/process\" for Process\nimport \"vorn: io/stream\" for Stream\n"
                 "import \"vorn: blocks\" for Block\n") {
    if (!vorn::stream::initialized()) vorn::stream::init();
    vorn::process::ensure();
    defined = define_process_block();
  }
};

void register_process() {
  vorn::test::register_test("script.process", "run_ answers the output", [] {
    ProcessVM t;
    EXPECT("the modules load with every method bound", t.ok && t.defined);
    struct Case {
      const char* expr;
      const char* want;
    } cases[] = {
        {"Process.run([\"/bin/echo\", \"hello\", \"two words\"])", "hello two words\n"},
        // A shell would read these; the child gets them as they stand.
        {"Process.run([\"/bin/echo\", \"$HOME;\", \"`x`\"])", "$HOME; `x`\n"},
        {"Process.run([\"/bin/true\"])", ""},
        {"Process.run([\"/nonexistent/program\"])", "null"},
        {"Process.run([\"/bin/pwd\"], {\"cwd\": \"/\"})", "/\n"},
        {"Process.run_(0)", "null"},
    };
    for (const Case& c : cases) EXPECT(std::string("result of ") + c.expr, t.eval(c.expr) == c.want);
    EXPECT("bytes of any value come back whole",
           t.eval("Process.run([\"/usr/bin/printf\", \"a\\\\000b\"]).bytes.toList") == "[97, 0, 98]");
  });

  vorn::test::register_test("script.process", "create_, poll, wait, streams and close", [] {
    ProcessVM t;
    vorn::process::ensure();
    EXPECT("a child reading its input is started",
           t.run("Got.add(Process.create([\"/bin/cat\"], {\"stdin\": \"pipe\"}))\n"));
    std::string p = t.eval("Got[0]");
    EXPECT("it has a handle and a pid", p != "0" && t.number("Process.pid(Got[0])") > 0);
    EXPECT("poll is null while it runs", t.eval("Process.poll(Got[0])") == "null");
    EXPECT("the streams are the same handles on every request",
           t.eval("[Process.input(Got[0]) == Process.input(Got[0]), Process.output(Got[0]) == Process.output(Got[0]), "
                  "Process.input(Got[0]) != 0, Process.errors(Got[0])]") == "[true, true, true, 0]");
    // Closing its input ends cat; poll then gives the exit code.
    EXPECT("close the input", t.run("Stream.close(Process.input(Got[0]))\n"));
    bool ended = vorn::test::wait_until([&] { return t.eval("Process.poll(Got[0])") != "null"; }, [] {
      vorn::stream::tick(0);  // the close reaches the pipe in the stream tick
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    EXPECT("poll gives the exit code once it ended", ended && t.eval("Process.poll(Got[0])") == "0");
    if (!ended) t.run("Process.kill(Got[0], true)\n");  // never block on a child that hangs
    EXPECT("wait of an ended process answers the same code", ended && t.eval("Process.wait(Got[0])") == "0");
    EXPECT("it is open until closed", t.eval("Process.valid(Got[0])") == "true" &&
                                          vorn::script::process::open_count(t.vm) == 1);
    EXPECT("close", t.run("Process.close(Got[0])\n"));
    EXPECT("valid is false after close, pid 0",
           t.eval("[Process.valid(Got[0]), Process.pid(Got[0]), Process.poll(Got[0])]") == "[false, 0, null]");
    EXPECT("nothing is kept for it", vorn::script::process::open_count(t.vm) == 0);

    struct Case {
      const char* expr;
      const char* want;
    } unknown[] = {{"Process.wait(12345)", "-255"},      {"Process.poll(12345)", "null"},
                   {"Process.valid(0)", "false"},        {"Process.kill(12345, true)", "false"},
                   {"Process.output(12345)", "0"},       {"Process.create_(0)", "0"}};
    for (const Case& c : unknown) EXPECT(std::string("an unknown handle: ") + c.expr, t.eval(c.expr) == c.want);
  });

  vorn::test::register_test("script.process", "kill, and another VM's processes", [] {
    ProcessVM a;
    ProcessVM b;
    EXPECT("a long child starts in a", a.run("Got.add(Process.create([\"/bin/sleep\", \"30\"], null))\n"));
    std::string p = a.eval("Got[0]");
    EXPECT("another VM does not see it",
           b.eval("[Process.valid(" + p + "), Process.kill(" + p + ", true), Process.wait(" + p + ")]") ==
               "[false, false, -255]");
    b.run("Process.close(" + p + ")\n");
    EXPECT("nor close it", a.eval("Process.valid(Got[0])") == "true");
    EXPECT("kill with force answers true and the child ends by the signal (wait gives -9)",
           a.eval("var force = true\n[Process.kill(Got[0], force), Process.wait(Got[0])]") == "[true, -9]");
    EXPECT("a second child", a.run("Got.add(Process.create([\"/bin/sleep\", \"30\"], null))\n"));
    u32 second = (u32)a.number("Got[1]");
    pid_t pid = (pid_t)a.number("Process.pid(Got[1])");
    EXPECT("a child of b's own", b.run("Got.add(Process.create([\"/bin/sleep\", \"30\"], null))\n"));
    u32 others = (u32)b.number("Got[0]");
    pid_t other_pid = (pid_t)b.number("Process.pid(Got[0])");
    WrenVM* vm = a.vm;
    a.free_vm();
    EXPECT("freeing the VM closes its processes",
           vorn::script::process::open_count(vm) == 0 && !vorn::process::valid(second));
    EXPECT("and leaves the other VM's open", b.eval("Process.valid(Got[0])") == "true" && vorn::process::valid(others));
    b.run("Process.kill(Got[0], true)\nProcess.wait(Got[0])\nProcess.close(Got[0])\n");
    if (pid > 0) ::kill(pid, SIGKILL);  // closing lets a child go on; this one is not needed
    if (other_pid > 0) ::kill(other_pid, SIGKILL);
  });
}

VORN_TEST_REGISTRAR(register_process);

}  // namespace

}}  // namespace VORN_UNIT
