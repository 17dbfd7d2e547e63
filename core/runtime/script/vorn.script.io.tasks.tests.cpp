// Background tasks, extra VMs, the string table, log capture, dialogs and plots of "vorn/io".

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/script/vorn.script.io.tasks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"

extern "C" {
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace { namespace VORN_UNIT {

namespace {

using namespace vorn;
using namespace vorn::script;
namespace sio = vorn::script::io;

VORN_TEST_SUITE("script.tasks");

using sio::testing::g_quits;

// The modules these cases lean on, started when the runtime has not.
void ensure_services() {
  if (!strings::initialized()) strings::init();
  if (!tasks::initialized()) tasks::init();
  if (!vorn::blocks::initialized()) vorn::blocks::init();
  if (!plot::initialized()) plot::init();
  if (!frame::ticks_initialized()) frame::init_ticks();
}

struct Services {
  Services() { ensure_services(); }
};

// A host-like VM with "vorn/io" imported.
struct TaskVM : Services, sio::testing::ScriptVM {
  bool imported = false;
  std::string module = "tasks_main";
  TaskVM() { imported = interpret("tasks_test", "import \"vorn/io\" for IO\n"); }
  void release() { free_vm(); }
  // Runs source in the VM's one test module (IO imported); false on error. Module variables
  // stay readable through get(), number() and later runs, so every name is defined once.
  bool run(const std::string& source) {
    return interpret(module, (next++ == 0 ? "import \"vorn/io\" for IO\n" : "") + source + "\n");
  }
  // The text form of a Wren expression, or "<error: ...>" with the fiber's error text.
  std::string eval(const std::string& expr) {
    std::string n = std::to_string(next);
    if (!run(sio::testing::eval_source(expr, "R_" + n, "F_" + n, true))) return "<compile or runtime error>";
    return get(("R_" + n).c_str());
  }
  // A module variable as text ("<not a string>" otherwise).
  std::string get(const char* name) { return text_of(module, name); }
  double number(const char* name) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module.c_str(), name, 0);
    return wrenGetSlotType(vm, 0) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 0) : -1.0;
  }
};

// Main-thread messages and the frame's one-shot queue, as one frame step hands them over.
void pump() {
  tasks::process_messages();
  frame::process_tick_queue(core::alloc(), frame::Queue::tick);
}
void end_frame() { frame::process_tick_queue(core::alloc(), frame::Queue::end); }

// Pumps until done() (bounded only against a real hang).
template <typename F>
bool pump_until(F done) {
  pump();
  return vorn::test::wait_until(done, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pump();
  });
}

std::string temp_folder(const char* name) { return sio::testing::temp_folder("script_tasks_tmp", name); }
using sio::testing::write;

// A block of the one-number test type with count rows.
vorn::blocks::BlockStruct make_block(i32 count) {
  const char def[] = "block = {\n  fields = [\n    { name = \"value\" type = \"number\" default = 0 }\n  ]\n}\n";
  ID32 type = strings::add("vorn: script/tasks/test.block");
  if (!vorn::blocks::has_block(type)) vorn::blocks::define(type, def, strlen(def));
  vorn::blocks::BlockStruct b = vorn::blocks::create(type);
  for (i32 i = 0; i < count; ++i) vorn::blocks::add(b);
  return b;
}

// --- tasks ---------------------------------------------------------------------------------

void register_task_cases() {
  vorn::test::register_test("script.tasks", "range text and refused module names", [] {
    std::string text;
    bool made = sio::task_source("jobs/sum", 5, 0, 100, 2, text);
    std::string s = made ? text : "";
    EXPECT("the range text of block 5, [0, 100) on thread 2",
               s == "Log.debug(\"hello from thread %(2) block = 5 | start = 0 | end = 100 \")\n"
                    "import \"jobs/sum\" for Task\n"
                    "var task = Task.new()\n"
                    "var block = 5\n"
                    "var start = 0\n"
                    "var end = 100\n"
                    "var thread_num = 2\n"
                    "task.run(block, start, end, thread_num)\n");
    EXPECT("the largest numbers print unsigned",
               sio::task_source("m", 4294967295u, 0, 1, 0, text) &&
                   text.find("var block = 4294967295\n") != std::string::npos);
    const char* refused[] = {"a\"b", "a\\b", "x%(y)", "a\nb", ""};
    for (const char* name : refused)
      EXPECT((std::string("refused module name: ") + name).c_str(),
                 !sio::task_source(name, 1, 0, 1, 0, text));
  });

  vorn::test::register_test("script.tasks", "a task runs its ranges on workers and calls done once on the main thread", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    TaskVM t;
    EXPECT("vorn/io imports", t.imported);
    std::string dir = temp_folder("sum");
    // Every range writes its share: start, end, sum of squares, whether it ran off the main thread.
    write(dir + "/sum_task.wren",
          "import \"vorn/io\" for IO\n"
          "class Task {\n"
          "  construct new() {}\n"
          "  run(block, start, end, thread_num) {\n"
          "    var sum = 0\n"
          "    for (i in start...end) sum = sum + i * i\n"
          "    IO.write(\"" + dir + "/part_%(start).txt\", \"%(start) %(end) %(sum) %(block)\")\n"
          "  }\n"
          "}\n");
    std::string module = "script_tasks_tmp/sum/sum_task";
    const i32 count = 500;
    vorn::blocks::BlockStruct b = make_block(count);
    u32 before = sio::pending_task_count();
    bool ran = t.run("var done_calls = 0\n"
                     "var total = 0\n"
                     "var covered = 0\n"
                     "var main_thread = null\n"
                     "IO.run_task(\"" + module + "\", " + std::to_string(b.id) + ", Fn.new {\n"
                     "  done_calls = done_calls + 1\n"
                     "  for (node in IO.list_directory(\"" + dir + "\")) {\n"
                     "    if (node.name.startsWith(\"part_\")) {\n"
                     "      var f = IO.read(node.path).split(\" \")\n"
                     "      covered = covered + Num.fromString(f[1]) - Num.fromString(f[0])\n"
                     "      total = total + Num.fromString(f[2])\n"
                     "    }\n"
                     "  }\n"
                     "})\n"
                     "var Calls = Fn.new { done_calls }\n"
                     "var Total = Fn.new { total }\n"
                     "var Covered = Fn.new { covered }\n");
    EXPECT("run_task returns at once", ran && sio::pending_task_count() == before + 1);
    std::string module_name = t.module;
    auto value = [&](const char* fn) {
      wrenEnsureSlots(t.vm, 1);
      wrenGetVariable(t.vm, module_name.c_str(), fn, 0);
      WrenHandle* f = wrenGetSlotHandle(t.vm, 0);
      WrenHandle* c = wrenMakeCallHandle(t.vm, "call()");
      wrenSetSlotHandle(t.vm, 0, f);
      call(t.vm, c, "test");
      double v = wrenGetSlotType(t.vm, 0) == WREN_TYPE_NUM ? wrenGetSlotDouble(t.vm, 0) : -1;
      wrenReleaseHandle(t.vm, c);
      wrenReleaseHandle(t.vm, f);
      return v;
    };
    EXPECT("done waits for the main thread", value("Calls") == 0);
    bool finished = pump_until([&] { return sio::pending_task_count() == before; });
    EXPECT("the task completes", finished);
    for (int i = 0; i < 20; ++i) pump();
    double expected = 0;
    for (i32 i = 0; i < count; ++i) expected += (double)i * i;
    EXPECT("done ran exactly once", value("Calls") == 1);
    EXPECT("the ranges cover every instance once", value("Covered") == count);
    EXPECT("the ranges' results reach the main thread", value("Total") == expected);
    EXPECT("no runtime error quit the engine", g_quits == 0);
    vorn::blocks::destroy(b);
  });

  vorn::test::register_test("script.tasks", "one instance, invalid and empty blocks, failing task modules", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    TaskVM t;
    std::string dir = temp_folder("one");
    write(dir + "/one_task.wren",
          "import \"vorn/io\" for IO\n"
          "class Task {\n"
          "  construct new() {}\n"
          "  run(block, start, end, thread_num) { IO.write(\"" + dir + "/range.txt\", \"%(start) %(end)\") }\n"
          "}\n");
    write(dir + "/no_task.wren", "class NotTask {}\n");
    write(dir + "/broken_task.wren", "class Task {\n");
    vorn::blocks::BlockStruct one = make_block(1);
    vorn::blocks::BlockStruct empty = make_block(0);
    vorn::blocks::BlockStruct gone = make_block(1);
    u32 gone_id = gone.id;
    vorn::blocks::destroy(gone);
    u32 before = sio::pending_task_count();
    {
      vorn::test::LogCapture log;
      t.run("var calls = [0, 0, 0, 0, 0]\n"
            "IO.run_task(\"script_tasks_tmp/one/one_task\", " + std::to_string(one.id) +
            ", Fn.new { calls[0] = calls[0] + 1 })\n"
            "IO.run_task(\"script_tasks_tmp/one/one_task\", " + std::to_string(gone_id) +
            ", Fn.new { calls[1] = calls[1] + 1 })\n"
            "IO.run_task(\"script_tasks_tmp/one/one_task\", " + std::to_string(empty.id) +
            ", Fn.new { calls[2] = calls[2] + 1 })\n"
            "IO.run_task(\"script_tasks_tmp/one/no_task\", " + std::to_string(one.id) +
            ", Fn.new { calls[3] = calls[3] + 1 })\n"
            "IO.run_task(\"script_tasks_tmp/one/broken_task\", " + std::to_string(one.id) +
            ", Fn.new { calls[4] = calls[4] + 1 })\n"
            "var Calls = Fn.new { calls.join(\",\") }\n");
      EXPECT("a block that is not live is logged",
                 log.has("vorn / io / task / no valid data block, skipping task request for `script_tasks_tmp/one/one_task`...\n"));
      EXPECT("a block without rows is logged",
                 log.has("vorn / io / task / no data, skipping task request for `script_tasks_tmp/one/one_task`...\n"));
      EXPECT("an accepted task is logged with its count",
                 log.has("vorn / io / task / running task `script_tasks_tmp/one/one_task` with `1` instances in block ...\n"));
      EXPECT("three requests were accepted", sio::pending_task_count() == before + 3);
      // The capture sink goes only after the workers are done logging.
      pump_until([&] { return sio::pending_task_count() == before; });
      for (int i = 0; i < 20; ++i) pump();
      EXPECT("the range VM without a Task class reports its error", log.has("> [Error]"));
      EXPECT("a task module that does not compile reports its compile error with the module and line",
             log.has("[script_tasks_tmp/one/broken_task line 1] [Error] Error at end of file: Expect method definition."));
    }
    EXPECT("one instance runs the range [0, 1)", t.eval("IO.read(\"" + dir + "/range.txt\")") == "0 1");
    std::string calls = t.eval("Calls.call()");
    EXPECT("done once for one instance, never for refused blocks, once for a module without Task or that does "
           "not compile (got " + calls + ")",
           calls == "1,0,0,1,1");
    EXPECT("a task's runtime error does not quit the engine", g_quits == 0);
    std::string text = "IO.run_task(\"bad\\\"name\", " + std::to_string(one.id) + ", Fn.new {})";
    t.run(text);
    EXPECT("a module name that would leave its string literal is refused",
               sio::pending_task_count() == before);
    EXPECT("a module name that is not a string aborts the fiber",
               t.eval("IO.run_task(12, " + std::to_string(one.id) + ", Fn.new {})").find("<error:") == 0);
    vorn::blocks::destroy(one);
    vorn::blocks::destroy(empty);
  });

  vorn::test::register_test("script.tasks", "with the task system stopped a request is refused and logged", [] {
    ensure_services();
    vorn::test::TempWorkingDir here;
    TaskVM t;
    EXPECT("vorn/io imports", t.imported);
    vorn::blocks::BlockStruct one = make_block(1);
    u32 before = sio::pending_task_count();
    const tasks::FrameHooks* hooks = tasks::frame_hooks();
    {
      vorn::test::LogCapture log;
      tasks::shutdown();
      bool ran = t.run("var stopped_calls = 0\n"
                       "IO.run_task(\"jobs/stopped\", " + std::to_string(one.id) +
                       ", Fn.new { stopped_calls = stopped_calls + 1 })\n");
      tasks::init();
      tasks::set_frame_hooks(hooks);
      EXPECT("the call returns without an error", ran);
      EXPECT("nothing is queued", sio::pending_task_count() == before);
      EXPECT("the refusal is logged",
             log.has("vorn / io / task / the task system is not running, skipping task request for `jobs/stopped`\n"));
    }
    for (int i = 0; i < 5; ++i) pump();
    EXPECT("done never runs", t.number("stopped_calls") == 0);
    vorn::blocks::destroy(one);
  });

  vorn::test::register_test("script.tasks", "a range on a worker makes an extra VM that runs", [] {
    ensure_services();
    if (tasks::thread_count() <= 1) {
      VORN_SKIP("script.tasks", "a range on a worker makes an extra VM that runs",
                "no worker thread: ranges run on the main thread");
      return;
    }
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    TaskVM t;
    std::string dir = temp_folder("nested");
    write(dir + "/nested_task.wren",
          "import \"vorn/io\" for IO\n"
          "class Task {\n"
          "  construct new() {}\n"
          "  run(block, start, end, thread_num) {\n"
          "    IO.make_vm(\"import \\\"vorn/io\\\" for IO\\nIO.write(\\\"" + dir + "/child.txt\\\", \\\"child ran\\\")\")\n"
          "  }\n"
          "}\n");
    vorn::blocks::BlockStruct b = make_block(1);
    u32 before = sio::pending_task_count();
    t.run("IO.run_task(\"script_tasks_tmp/nested/nested_task\", " + std::to_string(b.id) + ", Fn.new {})\n");
    bool finished = pump_until([&] { return sio::pending_task_count() == before; });
    for (int i = 0; i < 20; ++i) pump();
    EXPECT("the task completes", finished);
    EXPECT("the VM the worker's range made ran its source",
           t.eval("IO.exists(\"" + dir + "/child.txt\") ? IO.read(\"" + dir + "/child.txt\") : \"none\"") == "child ran");
    EXPECT("no runtime error quit the engine", g_quits == 0);
    vorn::blocks::destroy(b);
  });

  vorn::test::register_test("script.tasks", "done of a released VM is dropped", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    std::string dir = temp_folder("drop");
    write(dir + "/slow_task.wren",
          "class Task {\n"
          "  construct new() {}\n"
          "  run(block, start, end, thread_num) {\n"
          "    var x = 0\n"
          "    for (i in 0...20000) x = x + i\n"
          "  }\n"
          "}\n");
    vorn::blocks::BlockStruct b = make_block(64);
    u32 before = sio::pending_task_count();
    {
      TaskVM t;
      t.run("IO.run_task(\"script_tasks_tmp/drop/slow_task\", " + std::to_string(b.id) +
            ", Fn.new { Fiber.abort(\"done of a released VM ran\") })\n");
      EXPECT("the request is pending", sio::pending_task_count() == before + 1);
    }
    bool finished = pump_until([&] { return sio::pending_task_count() == before; });
    EXPECT("the request is freed without calling into the released VM", finished);
    vorn::blocks::destroy(b);
  });
}

// --- extra VMs and strings -----------------------------------------------------------------

void register_vm_cases() {
  vorn::test::register_test("script.tasks", "task and VM methods bind as statics of IO only", [] {
    TaskVM t;
    for (const char* signature : {"run_task(_,_,_)", "make_vm(_)", "make_string_handle(_)", "emit(_)"}) {
      const bool bound = sio::bind_method(t.vm, "IO", true, signature) != nullptr;
      const bool elsewhere = sio::bind_method(t.vm, "Other", true, signature) != nullptr;
      const bool instance = sio::bind_method(t.vm, "IO", false, signature) != nullptr;
      EXPECT(std::string(signature) + " binds on IO's statics, not on another class or as an instance method",
             bound && !elsewhere && !instance);
    }
  });

  vorn::test::register_test("script.tasks", "extra VMs: make, destroy, ownership and the cap", [] {
    TaskVM t;
    u32 live = sio::extra_vm_count();
    t.run("var H = IO.make_vm(\"var x = \")\n");
    double bad = t.number("H");
    EXPECT("a source that fails to compile still gives a handle", bad > 0 && sio::extra_vm_count() == live + 1);
    t.run("IO.destroy_vm(" + std::to_string((u32)bad) + ")");
    end_frame();
    EXPECT("destroy_vm frees it", sio::extra_vm_count() == live);
    t.run("IO.destroy_vm(" + std::to_string((u32)bad) + ")\nIO.destroy_vm(0)\nIO.destroy_vm(\"x\")");
    EXPECT("a second destroy_vm, 0 and a string do nothing", sio::extra_vm_count() == live);

    t.run("var H2 = IO.make_vm(\"var answer = 6 * 7\")\n");
    u32 h = (u32)t.number("H2");
    WrenVM* extra = sio::extra_vm(h);
    double answer = -1;
    if (extra) {
      wrenEnsureSlots(extra, 1);
      wrenGetVariable(extra, "main", "answer", 0);
      answer = wrenGetSlotDouble(extra, 0);
    }
    EXPECT("the source runs in module main of the new VM", answer == 42);
    {
      // What an extra VM put on the frame goes with it: its schedule ends when destroy_vm frees
      // it, and when the VM that made it is released.
      const char* kTicking = "IO.make_vm(\"import \\\"vorn: frame\\\" for Frame\\nvar S = Frame.schedule(0.1, 0, Fn.new { })\")";
      auto schedule_of = [](double handle) {
        WrenVM* made = sio::extra_vm((u32)handle);
        if (!made) return 0.0;
        wrenEnsureSlots(made, 1);
        wrenGetVariable(made, "main", "S", 0);
        return wrenGetSlotType(made, 0) == WREN_TYPE_NUM ? wrenGetSlotDouble(made, 0) : 0.0;
      };
      t.run(std::string("var Ticking = ") + kTicking + "\n");
      const double destroyed = schedule_of(t.number("Ticking"));
      const bool scheduled = destroyed > 0 && vorn::frame::schedule_valid((u32)destroyed);
      t.run("IO.destroy_vm(Ticking)");
      end_frame();
      EXPECT("destroy_vm ends the schedules the VM made", scheduled && !vorn::frame::schedule_valid((u32)destroyed));
      TaskVM owner;
      owner.run(std::string("var Ticking = ") + kTicking + "\n");
      const double released = schedule_of(owner.number("Ticking"));
      const bool owned = released > 0 && vorn::frame::schedule_valid((u32)released);
      owner.release();
      end_frame();
      EXPECT("releasing the VM that made it ends them too", owned && !vorn::frame::schedule_valid((u32)released));
    }
    {
      TaskVM other;
      vorn::test::LogCapture log;
      other.run("IO.destroy_vm(" + std::to_string(h) + ")");
      EXPECT("another VM's destroy_vm is refused", sio::extra_vm(h) == extra && log.has("belongs to another VM"));
    }
    // Extra VMs made by an extra VM belong to it and go with it.
    t.run("var Nested = IO.make_vm(\"import \\\"vorn/io\\\" for IO\\nvar inner = IO.make_vm(\\\"var y = 1\\\")\")");
    EXPECT("a VM made by an extra VM is listed", sio::extra_vm_count() == live + 3);
    t.release();
    end_frame();
    EXPECT("releasing a VM frees the VMs it made, and theirs", sio::extra_vm_count() == live);

    TaskVM c;
    c.run("var made = []\nfor (i in 0..." + std::to_string(sio::kMaxExtraVms - live + 1) +
          ") made.add(IO.make_vm(\"\"))\nvar Last = made[-1]\nvar Before = made[-2]");
    EXPECT("make_vm past the cap answers 0", c.number("Last") == 0 && c.number("Before") > 0);
    EXPECT("the cap holds", sio::extra_vm_count() == sio::kMaxExtraVms);
    c.release();
    end_frame();
    EXPECT("all of them are freed with their owner", sio::extra_vm_count() == live);
  });

  // Modules drop the VM at once; the VM itself goes at the end of the frame, so a file its script
  // holds open closes then.
  vorn::test::register_test("script.tasks", "destroy_vm frees the VM at the end of the frame", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    TaskVM t;
    const std::string path = temp_folder("held") + "/held.txt";
    write(path, "held");
    t.run("var Holder = IO.make_vm(\"import \\\"vorn/io\\\" for Source\\nvar S = Source.new(\\\"" + path +
          "\\\", \\\"rb\\\")\")\n");
    bool readable = false;
    const bool held = sio::testing::descriptor_open_on(path, &readable);
    if (!readable) {
      VORN_SKIP("script.tasks", "destroy_vm frees the VM at the end of the frame", "/proc/self/fd cannot be read");
      return;
    }
    const u32 holder = (u32)t.number("Holder");
    t.run("IO.destroy_vm(Holder)");
    const bool after_destroy = sio::testing::descriptor_open_on(path, &readable);
    const bool unlisted = holder && !sio::extra_vm(holder);
    end_frame();
    const bool after_frame = sio::testing::descriptor_open_on(path, &readable);
    EXPECT("the extra VM's script holds the file open", held);
    EXPECT("destroy_vm unlists the VM at once and leaves the file open until the frame ends", unlisted && after_destroy);
    EXPECT("the end of the frame frees the VM and closes the file", !after_frame);
  });

  vorn::test::register_test("script.tasks", "string handles: bytes, empty text, destroy, families", [] {
    TaskVM t;
    EXPECT("embedded zero bytes round-trip",
               t.eval("IO.get_string_handle(IO.make_string_handle(\"a\\0b\\0\")).bytes.toList") == "[97, 0, 98, 0]");
    EXPECT("the empty text has a handle and reads back empty",
               t.eval("IO.make_string_handle(\"\") != 0 && IO.get_string_handle(IO.make_string_handle(\"\")) == \"\"") ==
                   "true");
    EXPECT("a non-string gives 0", t.eval("IO.make_string_handle(12)") == "0");
    EXPECT("texts of one and two bytes read back whole",
           t.eval("[IO.get_string_handle(IO.make_string_handle(\"x\")), IO.get_string_handle(IO.make_string_handle(\"yz\"))]") ==
               "[x, yz]");
    EXPECT("destroy is true once, then false, and the text is gone",
               t.eval("[IO.destroy_string_handle(IO.make_string_handle(\"x\"))]") == "[true]" &&
                   t.eval("Fn.new {\nvar h = IO.make_string_handle(\"x\")\nreturn [IO.destroy_string_handle(h), "
              "IO.destroy_string_handle(h), IO.get_string_handle(h)]\n}.call()") == "[true, false, null]");
    EXPECT("unknown handles", t.eval("[IO.get_string_handle(0), IO.destroy_string_handle(12345)]") ==
                                  "[null, false]");

    // The engine's strings are readable by every VM; a VM's strings only by its family.
    u32 engine = sio::make_string_handle("from the engine", 15);
    EXPECT("an engine string reads in a script",
               t.eval("IO.get_string_handle(" + std::to_string(engine) + ")") == "from the engine");
    t.run("var Mine = IO.make_string_handle(\"private\")\n"
          "var Child = IO.make_vm(\"import \\\"vorn/io\\\" for IO\\nvar h = IO.make_string_handle(\\\"from the child\\\")\")");
    u32 mine = (u32)t.number("Mine");
    WrenVM* child = sio::extra_vm((u32)t.number("Child"));
    double child_string = 0;
    if (child) {
      wrenEnsureSlots(child, 1);
      wrenGetVariable(child, "main", "h", 0);
      child_string = wrenGetSlotDouble(child, 0);
    }
    std::string from_child = std::to_string((u32)child_string);
    EXPECT("a VM reads what the VM it made stored",
               child_string > 0 && t.eval("IO.get_string_handle(" + from_child + ")") == "from the child");
    {
      TaskVM stranger;
      EXPECT("another family reads null and cannot destroy",
                 stranger.eval("[IO.get_string_handle(" + std::to_string(mine) + "), IO.destroy_string_handle(" +
                   std::to_string(mine) + "), IO.get_string_handle(" + from_child + ")]") ==
                     "[null, false, null]");
    }
    // The VM made by t reads t's strings, after another VM was released too.
    std::string child_read;
    if (child && wrenInterpret(child, "main", ("var Read = IO.get_string_handle(" + std::to_string(mine) + ")").c_str()) ==
                     WREN_RESULT_SUCCESS) {
      wrenEnsureSlots(child, 1);
      wrenGetVariable(child, "main", "Read", 0);
      if (wrenGetSlotType(child, 0) == WREN_TYPE_STRING) child_read = wrenGetSlotString(child, 0);
    }
    EXPECT("the family holds after another VM is released (got " + child_read + ")", child_read == "private");
    std::string read = "old";
    EXPECT("the engine reads nothing of an unknown handle and empties the text",
           !sio::read_string_handle(12345, read) && read.empty() && !sio::read_string_handle(0, read));
    EXPECT("the engine reads a script's string", sio::read_string_handle(mine, read) && read == "private");
    t.release();
    end_frame();
    EXPECT("the engine still reads it after its VM is gone",
               sio::read_string_handle(mine, read) && read == "private");
    {
      TaskVM later;
      EXPECT("a later VM does not inherit it",
                 later.eval("IO.get_string_handle(" + std::to_string(mine) + ")") == "null");
    }
    EXPECT("engine destroys: true once", sio::destroy_string_handle(mine) && !sio::destroy_string_handle(mine));
    sio::destroy_string_handle(engine);
    sio::destroy_string_handle((u32)child_string);
    EXPECT("engine maker: null and empty is 0, null bytes are not read",
               sio::make_string_handle(nullptr, 0) == 0);
    const u32 empty = sio::make_string_handle("", 0);
    read = "old";
    EXPECT("the engine's empty text has a handle and reads back empty",
           empty && sio::read_string_handle(empty, read) && read.empty() && sio::destroy_string_handle(empty));
  });

  vorn::test::register_test("script.tasks", "emit raises the runtime event; eval and report_crashes do nothing", [] {
    TaskVM t;
    int seen = 0;
    ID32 id = strings::add("script.tasks.probe");
    UUID listener = runtime::listen(id, [&](ID32 type, runtime::EventData& payload) {
      seen += type == id && payload.id(runtime::kEventType) == id;
    });
    t.run("IO.emit(\"script.tasks.probe\")");
    EXPECT("the listener of the name ran at once with the type field", seen == 1);
    runtime::unlisten(listener);
    EXPECT("eval leaves the fiber running", t.eval("IO.eval(\"Fiber.abort(1)\", 1) == IO") == "true");
    EXPECT("report_crashes returns", t.eval("IO.report_crashes() == IO") == "true");
    EXPECT("emit of a number aborts the fiber", t.eval("IO.emit(1)").find("<error:") == 0);
  });
}

// --- log -----------------------------------------------------------------------------------

void register_log_cases() {
  vorn::test::register_test("script.tasks", "get_log returns the newest ring lines", [] {
    TaskVM t;
    vorn::test::LogCapture level;
    for (int i = 0; i < 5; ++i) spdlog::info("script.tasks ring {}\n", i);
    // Read before any check logs its own line.
    std::string last3 = t.eval("IO.get_log(3).join(\"\")");
    EXPECT("0 gives an empty list", t.eval("IO.get_log(0)") == "[]");
    EXPECT("3 after five gives the last three in order",
               last3 == "script.tasks ring 2\nscript.tasks ring 3\nscript.tasks ring 4\n");
    std::string all = t.eval("IO.get_log(-1).count >= 5 && IO.get_log(-1).count == IO.get_log(100000).count");
    EXPECT("a negative or larger count gives everything stored", all == "true");
  });

  vorn::test::register_test("script.tasks", "get_log_seq and get_log_messages", [] {
    TaskVM t;
    vorn::test::LogCapture level;
    double before = std::stod(t.eval("IO.get_log_seq()"));
    spdlog::warn("script.tasks same\n");
    spdlog::warn("script.tasks same\n");
    std::string b = std::to_string((u64)before);
    EXPECT("two identical warnings are one entry counted twice",
               t.eval("IO.get_log_messages(" + b + ")") == "[[" + std::to_string((u64)before + 2) +
                                                  ", warning, 2, script.tasks same]]");
    EXPECT("the counter moved by two", t.eval("IO.get_log_seq() - " + b) == "2");
    std::string b2 = t.eval("IO.get_log_seq()");
    spdlog::error("script.tasks twice\n");
    spdlog::warn("\r\nscript.tasks word\n");
    spdlog::error("script.tasks twice\n");
    spdlog::critical("script.tasks loud\n");
    EXPECT("a warning between two identical errors gives three entries; texts are trimmed",
               t.eval("IO.get_log_messages(" + b2 + ").map {|m| \"%(m[1]):%(m[2]):%(m[3])\" }.join(\"|\")") ==
                   "error:1:script.tasks twice|warning:1:script.tasks word|error:1:script.tasks twice|critical:1:"
                   "script.tasks loud");
    EXPECT("the current sequence gives an empty list",
               t.eval("IO.get_log_messages(IO.get_log_seq())") == "[]");
    EXPECT("0 gives every stored entry",
               t.eval("IO.get_log_messages(0).count >= 5 && IO.get_log_messages(0)[-1][0] == IO.get_log_seq()") ==
                   "true");
  });

  vorn::test::register_test("script.tasks", "set_log hands one frame's text to the function once", [] {
    vn::Array<u32>* internal = frame::section_list(frame::kSectionInternal, frame::kTickOn);
    auto internal_section = [&] {
      if (internal) frame::run_tick_list(0.0, *internal);
    };
    TaskVM t;
    vorn::test::LogCapture level;
    internal_section();
    t.run("var Got = []\nIO.set_log(Fn.new {|text| Got.add(text) })\nvar Count = Fn.new { Got.count }\n"
          "var Text = Fn.new { Got.join(\"#\") }");
    EXPECT("set_log installs one function", sio::log_listener_count() == 1);
    spdlog::info("script.tasks capture one\n");
    spdlog::warn("script.tasks capture two\n");
    spdlog::info("script.tasks capture three\n");
    EXPECT("text waits for the frame", t.eval("Count.call()") == "0" && sio::log_captured_bytes() > 0);
    internal_section();
    std::string got = t.eval("Text.call()");
    std::string count_after_one = t.eval("Count.call()");
    // A check logs its own line: the next frame runs before any check does.
    internal_section();
    std::string count_after_two = t.eval("Count.call()");
    size_t one = got.find("script.tasks capture one\n");
    size_t two = got.find("script.tasks capture two\n");
    size_t three = got.find("script.tasks capture three\n");
    EXPECT("three messages arrive as one string in logging order",
               count_after_one == "1" && one != std::string::npos && two != std::string::npos &&
                   three != std::string::npos && one < two && two < three && got.find('#') == std::string::npos);
    EXPECT("a frame without messages calls nothing", count_after_two == "1");
    std::thread([] { spdlog::info("script.tasks capture from a worker\n"); }).join();
    internal_section();
    EXPECT("lines logged on other threads arrive with the next frame",
               t.eval("Text.call()").find("script.tasks capture from a worker\n") != std::string::npos);
    t.release();
    EXPECT("a released VM's function is gone and capture stops",
               sio::log_listener_count() == 0 && sio::log_captured_bytes() == 0);
    spdlog::info("script.tasks capture after release\n");
    internal_section();
    EXPECT("nothing is captured after release", sio::log_captured_bytes() == 0);

    // Two VMs listening: releasing one leaves the other receiving.
    TaskVM a, b;
    const char* listen = "var Got = []\nIO.set_log(Fn.new {|text| Got.add(text) })\nvar Text = Fn.new { Got.join(\"#\") }";
    a.run(listen);
    b.run(listen);
    EXPECT("each VM installs its function", sio::log_listener_count() == 2);
    a.release();
    spdlog::info("script.tasks capture for the one left\n");
    internal_section();
    EXPECT("the VM left still receives after the other is released",
           sio::log_listener_count() == 1 &&
               b.eval("Text.call()").find("script.tasks capture for the one left\n") != std::string::npos);
    b.release();
    EXPECT("and capture stops with the last", sio::log_listener_count() == 0 && sio::log_captured_bytes() == 0);
  });

  vorn::test::register_test("script.tasks", "set_log's ticks end with the shutdown section and with the VM", [] {
    vn::Array<u32>* internal = frame::section_list(frame::kSectionInternal, frame::kTickOn);
    vn::Array<u32>* shutdown = frame::section_list(frame::kSectionShutdown, frame::kTickOn);
    if (!internal || !shutdown) {
      VORN_SKIP("script.tasks", "set_log's ticks", "the frame ticks have no internal or shutdown section");
      return;
    }
    // The handles a list gained since `before`.
    auto added = [](const vn::Array<u32>& list, const std::vector<u32>& before) {
      std::vector<u32> out;
      for (u32 h : list)
        if (std::find(before.begin(), before.end(), h) == before.end()) out.push_back(h);
      return out;
    };
    auto handles = [](const vn::Array<u32>& list) { return std::vector<u32>(list.items, list.items + list.count); };
    const char* listen = "var Got = []\nIO.set_log(Fn.new {|text| Got.add(text) })\nvar Count = Fn.new { Got.count }";
    vorn::test::LogCapture level;
    {
      TaskVM t;
      const std::vector<u32> internal_before = handles(*internal), shutdown_before = handles(*shutdown);
      t.run(listen);
      const std::vector<u32> flusher = added(*internal, internal_before), teardown = added(*shutdown, shutdown_before);
      EXPECT("set_log adds one flush tick and one shutdown tick", flusher.size() == 1 && teardown.size() == 1);
      if (flusher.size() != 1 || teardown.size() != 1) return;
      spdlog::info("script.tasks before shutdown\n");
      EXPECT("a line waits in the capture", sio::log_captured_bytes() > 0);
      // Only the case's own shutdown tick runs, not the engine's.
      vn::Array<u32> own(vn::default_allocator());
      vn::array::push(own, teardown[0]);
      frame::run_tick_list(0.0, own);
      EXPECT("shutdown drops the function, the waiting text and the flush tick",
             sio::log_listener_count() == 0 && sio::log_captured_bytes() == 0 && !frame::tick_valid(flusher[0]));
      spdlog::info("script.tasks after shutdown\n");
      frame::run_tick_list(0.0, *internal);
      EXPECT("and nothing is captured or handed over after it",
             sio::log_captured_bytes() == 0 && t.eval("Count.call()") == "0");
      t.release();
      EXPECT("releasing the VM then drops the shutdown tick", !frame::tick_valid(teardown[0]));
    }
    {
      TaskVM t;
      const std::vector<u32> internal_before = handles(*internal), shutdown_before = handles(*shutdown);
      t.run(listen);
      const std::vector<u32> flusher = added(*internal, internal_before), teardown = added(*shutdown, shutdown_before);
      t.release();
      EXPECT("releasing a listening VM drops both its ticks",
             flusher.size() == 1 && teardown.size() == 1 && !frame::tick_valid(flusher[0]) &&
                 !frame::tick_valid(teardown[0]));
    }
  });

  vorn::test::register_test("script.tasks", "printf writes to standard output, not the log", [] {
    TaskVM t;
    vorn::test::LogCapture log;
    fflush(stdout);
    int fds[2];
    bool piped = pipe(fds) == 0;
    int saved = dup(STDOUT_FILENO);
    if (piped) dup2(fds[1], STDOUT_FILENO);
    t.run("IO.printf(\"script.tasks printed\")\nIO.printf(3)");
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    if (piped) {
      close(fds[1]);
      char buffer[256];
      ssize_t n;
      while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
      close(fds[0]);
    }
    EXPECT("the text and a line feed reach standard output", out == "script.tasks printed\n");
    EXPECT("nothing reaches the log", !log.has("script.tasks printed"));
  });
}

// --- dialogs ---------------------------------------------------------------------------------

void register_dialog_cases() {
  vorn::test::register_test("script.tasks", "dialog filters", [] {
    TaskVM t;
    struct Case {
      const char* list;
      i32 filters;
      const char* warning;
    } cases[] = {
        {"[[\"Images\", \"png;jpg\"], \"plain\", [\"Text\", \"txt\"]]", 2, "skipping filter at index 1 because"},
        {"[[\"a\", \"1\"], [\"b\", \"2\"], [\"c\", \"3\"], [\"d\", \"4\"], [\"e\", \"5\"], [\"f\", \"6\"], [\"g\", "
         "\"7\"], [\"h\", \"8\"], [\"i\", \"9\"]]",
         8, nullptr},
        {"\"png\"", 0, "skipping filters, expected a list like [[\"Filter name\", \"ext;ext2\"]]"},
        {"null", 0, nullptr},
        {"[[\"only name\"], [1, 2], [\"ok\", \"x\"]]", 1, "skipping filter at index 1 because"},
    };
    int index = 0;
    for (const Case& c : cases) {
      std::string var = "L" + std::to_string(index++);
      t.run("var " + var + " = " + c.list);
      runtime::game::bind::DialogRequest r;
      vorn::test::LogCapture log;
      wrenEnsureSlots(t.vm, 4);
      wrenGetVariable(t.vm, t.module.c_str(), var.c_str(), 1);
      sio::parse_dialog_filters(t.vm, 1, r);
      bool warned = log.has("vorn / io / dialog / ");
      std::string label = std::string("filters of ") + c.list;
      EXPECT(label.c_str(),
                 r.filter_count == c.filters && (c.warning ? log.has(c.warning) : !warned));
      if (c.filters == 2 && r.filter_count == 2)
        EXPECT("filters keep their order",
                   strcmp(r.filters[0].name, "Images") == 0 && strcmp(r.filters[0].pattern, "png;jpg") == 0 &&
                       strcmp(r.filters[1].name, "Text") == 0);
      for (i32 i = 0; i < r.filter_count; ++i) {
        free((void*)r.filters[i].name);
        free((void*)r.filters[i].pattern);
      }
    }
  });

  vorn::test::register_test("script.tasks", "a dialog without a dialog program reports through its function", [] {
    namespace bind = runtime::game::bind;
    TaskVM t;
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent-vorn", 1);
    u32 before = sio::pending_dialog_count();
    t.run("var Got = []\n"
          "IO.show_dialog(0, true, 12, [[\"Images\", \"png;jpg\"]], Fn.new {|paths, error| Got.add([paths, error]) })\n"
          "var Text = Fn.new { Got.toString }");
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT("the answer waits for the main thread", t.eval("Text.call()") == "[]");
    pump();
    EXPECT("the function gets (null, error) once", t.eval("Text.call()") == "[[null, unavailable]]");
    EXPECT("the record lives to the end of the frame", sio::pending_dialog_count() == before + 1);
    end_frame();
    EXPECT("and is freed there", sio::pending_dialog_count() == before);
    EXPECT("the dialog mark is clear again", !bind::state().dialog_open);

    bind::state().dialog_open = true;
    t.run("IO.show_dialog(1, false, \"/tmp\", null, Fn.new {|p, e| Got.add(\"open\") })\n"
          "IO.show_dialog(7, false, null, null, Fn.new {|p, e| Got.add(\"kind\") })");
    EXPECT("requests refused by the runtime are freed at once", sio::pending_dialog_count() == before);
    bind::state().dialog_open = false;
    pump();
    end_frame();
    EXPECT("and their functions are never called", t.eval("Text.call()") == "[[null, unavailable]]");

    // A VM released before the answer arrives is not called.
    setenv("PATH", "/nonexistent-vorn", 1);
    t.run("IO.show_dialog(2, false, null, null, Fn.new {|p, e| Fiber.abort(\"called a released VM\") })");
    setenv("PATH", saved_path.c_str(), 1);
    t.release();
    pump();
    end_frame();
    EXPECT("the answer for a released VM is dropped", sio::pending_dialog_count() == before);
  });

  // A kind other than 0, 1 or 2 opens nothing, but its filters are read first, with their warnings.
  vorn::test::register_test("script.tasks", "a dialog of an unknown kind still reads its filters", [] {
    namespace bind = runtime::game::bind;
    TaskVM t;
    t.run("var Called = []");
    const std::string skip_all = "vorn / io / dialog / skipping filters, expected a list like [[\"Filter name\", \"ext;ext2\"]]\n";
    const std::string skip_one =
        "vorn / io / dialog / skipping filter at index 1 because it isn't a list with 2 elements (a name and then extensions)\n";
    auto unknown = [](const char* kind) {
      return std::string("vorn / io / dialog / unknown kind ") + kind + ", expected 0 (open), 1 (save) or 2 (path)\n";
    };
    const struct {
      const char* kind;
      const char* filters;
      std::string lines;
    } cases[] = {
        {"7", "\"png\"", skip_all + unknown("7")},
        {"3", "[[\"Images\", \"png\"], \"plain\"]", skip_one + unknown("3")},
        {"-1", "[[\"Images\", \"png\"]]", unknown("-1")},
        {"7", "null", unknown("7")},
    };
    const u32 before = sio::pending_dialog_count();
    for (const auto& c : cases) {
      vorn::test::LogCapture log(spdlog::level::warn);
      log.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
      t.run(std::string("IO.show_dialog(") + c.kind + ", false, null, " + c.filters + ", Fn.new {|p, e| Called.add(" +
            c.kind + ") })");
      EXPECT(std::string("kind ") + c.kind + " with the filters " + c.filters + " logs its lines in order (got `" + log.text() + "`)",
             log.text() == c.lines);
      EXPECT(std::string("kind ") + c.kind + " leaves no request and the dialog mark clear",
             sio::pending_dialog_count() == before && !bind::state().dialog_open);
    }
    pump();
    end_frame();
    EXPECT("no function of an unknown kind is called", t.eval("Called") == "[]");
  });

  vorn::test::register_test("script.tasks", "main-thread calls from a script on a worker abort its fiber", [] {
    TaskVM t;
    const struct {
      const char* call;
      const char* error;
    } calls[] = {
        {"IO.plot(\"script.tasks.worker\", 1)", "vorn / plot / plots are only available on the main thread"},
        {"IO.plot_list()", "vorn / plot / plots are only available on the main thread"},
        {"IO.emit(\"script.tasks.worker\")", "vorn / io / emit is only available on the main thread"},
        {"IO.run_task(\"m\", 1, Fn.new {})", "vorn / io / task / run_task is only available on the main thread"},
        {"IO.set_log(Fn.new {|text| text })", "vorn / io / set_log is only available on the main thread"},
        {"IO.show_dialog(0, false, null, null, Fn.new {|p, e| p })",
         "vorn / io / show_dialog is only available on the main thread"},
    };
    const u32 listeners = sio::log_listener_count(), dialogs = sio::pending_dialog_count();
    for (const auto& c : calls) {
      std::string got;
      // The VM runs on the worker alone while this thread waits for it.
      std::thread worker([&] { got = t.eval(c.call); });
      worker.join();
      EXPECT(std::string(c.call) + " on a worker: " + got, got == std::string("<error: ") + c.error + ">");
    }
    EXPECT("and leaves nothing behind", sio::log_listener_count() == listeners && sio::pending_dialog_count() == dialogs);
  });

  vorn::test::register_test("script.tasks", "a dialog program's answers reach the function", [] {
    // A dialog program of the case's own on the search path: paths, a cancel, a failure.
    vorn::test::TempDir dir;
    const std::string helper = dir.at("zenity");
    const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    const struct {
      const char* script;
      const char* got;
    } answers[] = {
        {"printf '/a/one\\n\\n/b/two\\n'\nexit 0\n", "[[[/a/one, /b/two], null]]"},
        {"exit 1\n", "[[null, null]]"},
        {"exit 3\n", "[[null, dialog helper failed]]"},
        {"exit 0\n", "[[null, null]]"},
    };
    for (const auto& a : answers) {
      vorn::test::put_file(helper, std::string("#!/bin/sh\n") + a.script);
      chmod(helper.c_str(), 0700);
      // The path stays until the answer came: the program is looked up again when it starts.
      setenv("PATH", (dir.path + ":" + saved_path).c_str(), 1);
      TaskVM t;
      t.run("var Got = []\n"
            "IO.show_dialog(0, true, null, [[\"Text\", \"txt\"]], Fn.new {|paths, error| Got.add([paths, error]) })\n"
            "var Text = Fn.new { Got.toString }");
      std::string got;
      vorn::test::wait_until([&] {
        pump();
        got = t.eval("Text.call()");
        return got != "[]";
      }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
      setenv("PATH", saved_path.c_str(), 1);
      end_frame();
      EXPECT(std::string("the program's answer ") + a.script + " reads " + a.got + " (got " + got + ")", got == a.got);
    }
  });
}

// Handles the VM holds for the host.
int live_handles(WrenVM* vm) {
  int n = 0;
  for (WrenHandle* h = vm->handles; h; h = h->next) ++n;
  return n;
}

void register_dialog_release_cases() {
  vorn::test::register_test("script.tasks", "a dialog program is handed the kind, the start, the filters and many", [] {
    vorn::test::TempDir dir;
    const std::string helper = dir.at("zenity");
    vorn::test::put_file(helper, "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
    chmod(helper.c_str(), 0700);
    const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    // The program answers its own arguments, one a line, as the chosen paths.
    const struct {
      const char* args;
      const char* got;
    } rows[] = {
        {"0, true, \"/tmp/start dir\", [[\"Images\", \"png;jpg\"], [\"All\", \"*\"]]",
         "[--file-selection, --multiple, --separator=, --filename, /tmp/start dir, --file-filter=Images | *.png *.jpg, "
         "--file-filter=All | *]"},
        {"1, true, \"/x/save.txt\", [[\"Text\", \"txt\"]]",
         "[--file-selection, --save, --confirm-overwrite, --filename, /x/save.txt, --file-filter=Text | *.txt]"},
        {"2, true, \"/srv\", [[\"Text\", \"txt\"]]",
         "[--file-selection, --directory, --multiple, --separator=, --filename, /srv]"},
        {"0, false, \"\", null", "[--file-selection]"},
    };
    for (const auto& row : rows) {
      setenv("PATH", (dir.path + ":" + saved_path).c_str(), 1);
      TaskVM t;
      t.run(std::string("var Got = []\nIO.show_dialog(") + row.args +
            ", Fn.new {|paths, error| Got.add(paths) })\nvar Text = Fn.new { Got.toString }");
      std::string got;
      vorn::test::wait_until([&] {
        pump();
        got = t.eval("Text.call()");
        return got != "[]";
      }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
      setenv("PATH", saved_path.c_str(), 1);
      end_frame();
      EXPECT(std::string("show_dialog(") + row.args + ") runs the program with " + row.got + " (got " + got + ")",
             got == std::string("[") + row.got + "]");
    }
  });

  vorn::test::register_test("script.tasks", "a dialog's record and function are let go once answered or refused", [] {
    namespace bind = runtime::game::bind;
    TaskVM t;
    t.run("var Got = []\nvar Text = Fn.new { Got.toString }");
    // The list of records exists before the memory is counted.
    bind::state().dialog_open = true;
    t.run("IO.show_dialog(0, false, null, null, Fn.new {|p, e| Got.add(\"refused\") })");
    bind::state().dialog_open = false;
    vn::Allocator* a = vn::default_allocator();
    const bool tracked = vn::is_tracking(a);
    vn::set_tracking(a, true);
    // This file's live allocations, as the memory view lists them.
    auto records = [&] {
      vn::Array<vn::AllocationSite> sites(vn::default_allocator());
      vn::call_sites(a, sites);
      u32 n = 0;
      for (const vn::AllocationSite& s : sites)
        if (s.file && strstr(s.file, "vorn.script.io.dialogs")) n += s.count;
      return n;
    };
    const int handles = live_handles(t.vm);
    const u32 before = records();
    const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent-vorn", 1);
    t.run("IO.show_dialog(0, true, \"/tmp\", [[\"Text\", \"txt\"]], Fn.new {|p, e| Got.add(e) })");
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT("while the answer waits, its record and function are held",
           live_handles(t.vm) == handles + 1 && records() == before + 1);
    pump();
    EXPECT("the answer reaches the function once", t.eval("Text.call()") == "[unavailable]");
    end_frame();
    EXPECT("answered: the function and the record are let go at the end of the frame",
           live_handles(t.vm) == handles && records() == before);
    bind::state().dialog_open = true;
    t.run("IO.show_dialog(1, false, \"/tmp/a.txt\", [[\"Text\", \"txt\"]], Fn.new {|p, e| Got.add(\"refused\") })");
    bind::state().dialog_open = false;
    EXPECT("refused: both are let go at once", live_handles(t.vm) == handles && records() == before);
    pump();
    end_frame();
    EXPECT("and the refused functions are never called", t.eval("Text.call()") == "[unavailable]");
    vn::set_tracking(a, tracked);
  });

  vorn::test::register_test("script.tasks", "show_dialog answers null and refuses a bad kind or answer at once", [] {
    namespace bind = runtime::game::bind;
    TaskVM t;
    t.run("var Got = []\nvar Text = Fn.new { Got.toString }");
    const u32 before = sio::pending_dialog_count();
    const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    const struct {
      const char* call;
      const char* answer;   // what the call itself answers
      const char* warning;  // logged, or null
      bool waits;           // a record waits for the dialog's answer
    } rows[] = {
        {"IO.show_dialog(2, false, null, null, Fn.new {|p, e| Got.add(e) })", "null", nullptr, true},
        {"IO.show_dialog(-1, false, null, null, Fn.new {|p, e| Got.add(\"kind\") })", "null",
         "vorn / io / dialog / unknown kind -1, expected 0 (open), 1 (save) or 2 (path)", false},
        {"IO.show_dialog(3, false, null, null, Fn.new {|p, e| Got.add(\"kind\") })", "null",
         "vorn / io / dialog / unknown kind 3", false},
        {"IO.show_dialog(0, false, null, null, 5)",
         "<error: vorn / io / show_dialog expects a function of (paths, error) as its last argument>", nullptr, false},
        {"IO.show_dialog(0, false, null, null, null)",
         "<error: vorn / io / show_dialog expects a function of (paths, error) as its last argument>", nullptr, false},
    };
    for (const auto& row : rows) {
      vorn::test::LogCapture log;
      setenv("PATH", "/nonexistent-vorn", 1);
      const std::string got = t.eval(row.call);
      setenv("PATH", saved_path.c_str(), 1);
      EXPECT(std::string(row.call) + " answers " + row.answer + " (got " + got + ")", got == row.answer);
      EXPECT(std::string(row.call) + (row.warning ? " warns" : " warns of nothing"),
             row.warning ? log.has(row.warning) : !log.has("vorn / io / dialog /"));
      EXPECT(std::string(row.call) + (row.waits ? " waits for its answer" : " holds no record"),
             sio::pending_dialog_count() == before + (row.waits ? 1u : 0u));
      pump();
      end_frame();
      EXPECT("and the dialog mark is clear after it", !bind::state().dialog_open);
    }
    EXPECT("only the good request's function was called", t.eval("Text.call()") == "[unavailable]");
  });

  vorn::test::register_test("script.tasks", "a VM released while another VM's dialog waits leaves that answer alone", [] {
    TaskVM waiting, other;
    waiting.run("var Got = []\nvar Text = Fn.new { Got.toString }");
    other.run("var Got = []");
    const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent-vorn", 1);
    waiting.run("IO.show_dialog(0, false, null, null, Fn.new {|p, e| Got.add(e) })");
    setenv("PATH", saved_path.c_str(), 1);
    const int handles = live_handles(waiting.vm);
    other.release();
    EXPECT("the waiting VM keeps its function", live_handles(waiting.vm) == handles);
    pump();
    end_frame();
    EXPECT("and the answer reaches it", waiting.eval("Text.call()") == "[unavailable]");
  });
}

// --- plots ---------------------------------------------------------------------------------

void register_plot_cases() {
  vorn::test::register_test("script.tasks", "plots from scripts", [] {
    TaskVM t;
    {
      vorn::test::LogCapture log;
      t.run("IO.plot_define(\"script.tasks.bytes\", 0, 10, \"bytes\")");
      u32 kind = 9;
      i32 history = 0;
      ID32 unit = 0;
      plot::info(strings::add("script.tasks.bytes"), &kind, &history, &unit);
      EXPECT("a bytes series without a message",
                 unit == core::id32("bytes") && history == 10 && !log.has("unknown display kind"));
      t.run("IO.plot_define(\"script.tasks.percent\", 0, 10, \"percent\")\n"
            "IO.plot_define(\"script.tasks.empty\", 0, 10, \"\")\n"
            "IO.plot_define(\"script.tasks.ms\", 0, 10, \"time_ms\")\n"
            "IO.plot_define(\"script.tasks.sec\", 0, 10, \"time_seconds\")");
      plot::info(strings::add("script.tasks.percent"), &kind, &history, &unit);
      EXPECT("an unknown kind falls back to count with the warning",
                 unit == core::id32("count") &&
                     log.has("vorn / plot / unknown display kind `percent` for `script.tasks.percent`, using count\n") &&
                     log.has("vorn / plot / unknown display kind `` for `script.tasks.empty`, using count\n"));
      plot::info(strings::add("script.tasks.ms"), &kind, &history, &unit);
      EXPECT("milliseconds", unit == 0xf9d442b5u);
      plot::info(strings::add("script.tasks.sec"), &kind, &history, &unit);
      EXPECT("seconds", unit == 0xf3fb18eeu);
    }
    t.run("IO.plot_define(\"script.tasks.sum\", 1, 10)\nIO.plot_define(\"script.tasks.each\", 0, 10)\n"
          "IO.plot(\"script.tasks.sum\", 2)\nIO.plot(\"script.tasks.sum\", 3)\n"
          "IO.plot(\"script.tasks.each\", 2)\nIO.plot(\"script.tasks.each\", 3)");
    EXPECT("type 1 adds up one frame's values",
               t.eval("IO.plot_history(\"script.tasks.sum\").map {|s| s[0] }.toList") == "[5]");
    EXPECT("type 0 keeps each value",
               t.eval("IO.plot_history(\"script.tasks.each\").map {|s| s[0] }.toList") == "[2, 3]");
    EXPECT("the two-argument define keeps 60",
               t.eval("Fn.new {\nIO.plot_define(\"script.tasks.sixty\", 0)\nreturn 1\n}.call()") == "1" &&
                   [] {
                     u32 kind;
                     i32 history = 0;
                     ID32 unit;
                     plot::info(strings::add("script.tasks.sixty"), &kind, &history, &unit);
                     return history == 60;
                   }());

    t.run("IO.plot_define(\"script.tasks.three\", 0, 3)\nIO.plot_define(\"script.tasks.frames\", 0, 10)");
    u64 first = frame::index() + 1;
    for (int i = 1; i <= 5; ++i) {
      runtime::frame_counters_begin();
      t.run("IO.plot(\"script.tasks.three\", " + std::to_string(i) + ")");
      if (i <= 2) t.run(std::string("IO.plot(\"script.tasks.frames\", ") + (i == 1 ? "1.5" : "2.5") + ")");
    }
    EXPECT("history 3 keeps the last three of five",
               t.eval("IO.plot_history(\"script.tasks.three\").map {|s| s[0] }.toList") == "[3, 4, 5]");
    EXPECT("average and latest of the kept samples",
               t.eval("[IO.plot_average(\"script.tasks.three\"), IO.plot_latest(\"script.tasks.three\")]") == "[4, 5]");
    EXPECT("history pairs are [value, frame]",
               t.eval("IO.plot_history(\"script.tasks.frames\")") ==
                   "[[1.5, " + std::to_string(first) + "], [2.5, " + std::to_string(first + 1) + "]]");
    EXPECT("plot_list holds the ids",
               t.eval("IO.plot_list().contains(IO.hash_32(\"script.tasks.three\"))") == "true");
    {
      vn::Array<ID32> listed(vn::default_allocator());
      plot::list(listed);
      std::string want = "[";
      for (u64 i = 0; i < listed.count; ++i) want += (i ? ", " : "") + std::to_string(listed.items[i]);
      want += "]";
      EXPECT("plot_list gives the service's ids in its order", listed.count >= 2 && t.eval("IO.plot_list()") == want);
    }
    {
      vorn::test::LogCapture log;
      EXPECT("an id never defined reads empty and 0",
                 t.eval("[IO.plot_history(\"script.tasks.none\"), IO.plot_latest(\"script.tasks.none\"), "
                        "IO.plot_average(\"script.tasks.none\")]") == "[[], 0, 0]");
      t.run("IO.plot(\"script.tasks.none\", 1)");
      EXPECT("recording to it is reported by the plot service", log.has("vorn / plot / missing plot id"));
    }
    const char* ids[] = {"bytes", "percent", "empty", "ms", "sec", "sum", "each", "sixty", "three", "frames"};
    for (const char* id : ids) plot::remove(strings::add((std::string("script.tasks.") + id).c_str()));
  });
}

void register_tasks_suite() {
  register_task_cases();
  register_vm_cases();
  register_log_cases();
  register_dialog_cases();
  register_dialog_release_cases();
  register_plot_cases();
}
VORN_TEST_REGISTRAR(register_tasks_suite);

}  // namespace

}}  // namespace VORN_UNIT
