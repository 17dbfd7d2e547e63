#include <string>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.bindings.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("script.wire");

using vorn::script::bindings_testing::ModuleVM;

struct WireVM : ModuleVM {
  bool owns_wire = !vorn::wire::running();
  WireVM() : ModuleVM({"vorn: wire"}, "import \"vorn: wire\" for Wire\n") {
    if (owns_wire) vorn::wire::init();
  }
  ~WireVM() {
    free_vm();
    if (owns_wire) vorn::wire::shutdown();
  }
};

void register_wire() {
  vorn::test::register_test("script.wire", "the input, wire, net and process modules bind every method", [] {
    // A foreign method the binders do not know fails its class's definition, so the module
    // does not load.
    ModuleVM t({"vorn: blocks", "vorn: io/stream", "vorn: input", "vorn: wire", "vorn: net", "vorn: io/process"},
               "import \"vorn: input\" for Input\nimport \"vorn: wire\" for Wire\n"
               "import \"vorn: net\" for NetAddress, TCP, UDP\nimport \"vorn: io/process\" for Process\n");
    EXPECT("every module loads", t.ok);
    EXPECT("and is imported", t.eval("[Input, Wire, NetAddress, TCP, UDP, Process].count") == "6");
    EXPECT("a declaration the binder does not know fails the load",
           !t.interpret("vorn: net/unbound", "class TCP {\n  foreign static nothing_here(x)\n}\n"));
    vorn::test::LogCapture log(spdlog::level::err);
    ModuleVM empty({}, "");
    bool loaded = empty.interpret("vorn: input", "class Input {\n  foreign static nothing_here(x)\n}\n");
    EXPECT("an input signature nobody binds is reported as missing",
           !loaded && log.has("missing bind method / module:`vorn: input`"));
    ModuleVM other({}, "");
    EXPECT("a wire signature on a class other than Wire is not bound",
           !other.interpret("vorn: wire", "class Radio {\n  foreign static make_id(key)\n}\n"));
  });

  vorn::test::register_test("script.wire", "ids from keys", [] {
    WireVM t;
    EXPECT("the module loads with every method bound", t.ok);
    EXPECT("a key and an index name the channel of the text key:index",
           t.eval("Wire.make_id(\"k\", 3) == Wire.make_id(\"k:3\")") == "true");
    EXPECT("the same key gives the same id", t.eval("Wire.make_id(\"door\") == Wire.make_id(\"door\")") == "true");
    EXPECT("other keys give other ids", t.eval("Wire.make_id(\"k\", 3) == Wire.make_id(\"k\", 4)") == "false");
    std::string id = t.eval("Wire.make_id(\"door\")");
    vorn::UUID want = vorn::wire::make_id("door");
    char text[37];
    vorn::core::uuid_to_string(want, text);
    EXPECT("the id is the channel's 36-character text", id == text && id.size() == 36);
  });

  vorn::test::register_test("script.wire", "connect, send at dispatch, disconnect", [] {
    WireVM t;
    WrenVM* vm = t.vm;
    u64 held = vorn::script::script_function_count(vm);
    EXPECT("connect answers a handle",
           t.run("var id = Wire.make_id(\"script.wire.door\")\n"
                 "Got.add(Wire.connect(id) { |p, a, b| Got.add([p, a, b]) })\n"
                 "Wire.send(id, 5, 1, 2)\n"
                 "Wire.send(Wire.make_id(\"script.wire.other\"), 9)\n"));
    EXPECT("nothing is called during the send", t.eval("Got.count") == "1");
    double handle = t.number("Got[0]");
    vorn::wire::WireHandlerInfo info[2] = {};
    i32 n = vorn::wire::handlers_of(vorn::wire::make_id("script.wire.door"), info, 2);
    EXPECT("the handle is 27 x 2^32 plus the connection id",
           n == 1 && handle == 27.0 * 4294967296.0 + (double)info[0].conn.id);
    vorn::wire::dispatch();
    EXPECT("the dispatch calls the function with (5, 1, 2)", t.eval("Got[1..-1]") == "[[5, 1, 2]]");

    EXPECT("a send with a payload only gives zero values",
           t.run("Wire.send(Wire.make_id(\"script.wire.door\"), 4294967296)\n"));
    vorn::wire::dispatch();
    EXPECT("the payload is unsigned 64-bit", t.eval("Got[-1]") == "[4294967296, 0, 0]");

    // Script sends are untagged: a tagged pass leaves both forms queued for the plain one.
    EXPECT("two sends", t.run("var door = Wire.make_id(\"script.wire.door\")\nWire.send(door, 11)\nWire.send(door, 12, 3, 4)\n"));
    vorn::wire::dispatch_tagged(1);
    EXPECT("a tagged pass delivers neither", t.eval("Got.count") == "3");
    vorn::wire::dispatch();
    EXPECT("the plain pass delivers both", t.eval("Got[-2..-1]") == "[[11, 0, 0], [12, 3, 4]]");

    EXPECT("the function is held", vorn::script::script_function_count(vm) == held + 1);
    EXPECT("disconnect", t.run("Wire.disconnect(Got[0])\nWire.send(Wire.make_id(\"script.wire.door\"), 7)\n"));
    vorn::wire::dispatch();
    EXPECT("no call after the disconnect", t.eval("Got.count") == "5");
    EXPECT("the function's handles are released with the handler", vorn::script::script_function_count(vm) == held);
    EXPECT("a second disconnect changes nothing", t.run("Wire.disconnect(Got[0])\nWire.disconnect(0)\n"));
    EXPECT("a function is required", t.eval("Wire.connect(Wire.make_id(\"x\"), 3)").find("<error:") == 0);

    // The engine's own connection, named by its id as a plain number and as a wire handle.
    i32 engine_calls = 0;
    const vorn::UUID engine_wire = vorn::wire::make_id("script.wire.engine");
    vorn::wire::WireConnection engine = vorn::wire::connect(engine_wire, [&](u64, u32, u32) { ++engine_calls; });
    const std::string plain = std::to_string(engine.id),
                      tagged = std::to_string((u64)vorn::core::tag((u32)engine.id, vorn::core::Tag::wire_connection));
    EXPECT("disconnect of an engine connection's id",
           t.run("Wire.disconnect(" + plain + ")\nWire.disconnect(" + tagged + ")\n"));
    vorn::wire::send(engine_wire, 1, 0, 0);
    vorn::wire::dispatch();
    EXPECT("a connection scripts did not make stays connected", engine_calls == 1);
    vorn::wire::disconnect(engine);
  });

  vorn::test::register_test("script.wire", "a restarted bus forgets the old connection ids", [] {
    // In a child: the bus is restarted there, the engine's own bus here stays as it was.
    vorn::test::ChildResult r = vorn::test::run_child([] {
      vorn::wire::shutdown();
      vorn::wire::init();
      WireVM t;
      const vorn::UUID own = vorn::wire::make_id("script.wire.own");
      auto script_connect = [&]() {
        t.run("Got.add(Wire.connect(Wire.make_id(\"script.wire.mine\")) { |p, a, b| })\n");
        return (i32)(t.number("Got[-1]") - 27.0 * 4294967296.0);
      };
      // Script ids a and b with an engine connection between them.
      const i32 a = script_connect();
      vorn::wire::WireConnection between = vorn::wire::connect(own, [](u64, u32, u32) {});
      const i32 b = script_connect();
      if (!(a > 0 && between.id == a + 1 && b == a + 2)) vorn::test::child_exit(1);
      vorn::wire::shutdown();
      vorn::wire::init();
      // After the restart the engine takes ids up to b - 1, a among them; the script gets b again.
      i32 engine_calls = 0, engine_count = 0;
      for (i32 last = 0; last < b - 1 && engine_count < 64; ++engine_count)
        last = vorn::wire::connect(own, [&](u64, u32, u32) { ++engine_calls; }).id;
      if (script_connect() != b) vorn::test::child_exit(2);
      t.run("Wire.disconnect(" + std::to_string(a) + ")\n");
      vorn::wire::send(own, 1, 0, 0);
      vorn::wire::dispatch();
      vorn::test::child_exit(engine_calls == engine_count ? 0 : 3);
    }, vorn::test::kChildNone);
    EXPECT("the ids around an engine connection are a, a + 1, a + 2", !(r.exited && r.exit_code == 1));
    EXPECT("after the restart the script's connection takes b again", !(r.exited && r.exit_code == 2));
    EXPECT("disconnecting the old script id a leaves the engine's connection a connected", r.clean());
  });

  vorn::test::register_test("script.wire", "a freed VM's connection calls nothing", [] {
    WireVM t;
    WrenVM* vm = t.vm;
    EXPECT("connect", t.run("Wire.connect(Wire.make_id(\"script.wire.gone\")) { |p, a, b| Got.add(p) }\n"));
    EXPECT("the function is held", vorn::script::script_function_count(vm) == 1);
    t.free_vm();
    EXPECT("freeing the VM releases it", vorn::script::script_function_count(vm) == 0);
    vorn::UUID gone = vorn::wire::make_id("script.wire.gone");
    vorn::wire::send(gone, 1, 0, 0);
    vorn::wire::dispatch();  // calls nothing: the sanitizer builds see no freed memory read
    vorn::wire::WireHandlerInfo info[1] = {};
    if (vorn::wire::handlers_of(gone, info, 1) == 1) vorn::wire::disconnect(info[0].conn);
  });
}

VORN_TEST_REGISTRAR(register_wire);

}  // namespace

}}  // namespace VORN_UNIT
