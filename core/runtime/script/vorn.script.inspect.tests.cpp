// The debugger's object lookups against the collector's background sweep: a reference is
// checked by walking the VM's object list, which the sweep unlinks from on a worker. Run
// under ThreadSanitizer (tools/test.sh) this shows any walk that does not wait for it.

#include <cstdio>
#include <string>

#include "core/runtime/lib/wren/wren.h"
extern "C" {
#include "core/runtime/lib/wren/wren_vm.h"
}
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

using namespace vorn::script;

VORN_TEST_SUITE("script.inspect");
constexpr const char* kModule = "inspect_during_sweep";

// One object the debugger asks about, and plenty of garbage for the sweep to unlink.
const char* kSource =
    "class BlockInstance {\n"
    "  construct new(block, instance) {\n"
    "    _block = block\n"
    "    _instance = instance\n"
    "  }\n"
    "}\n"
    "var Kept = BlockInstance.new(7, 9)\n"
    "var Some = []\n"
    "for (i in 0...30000) {\n"
    "  var dropped = [\"garbage %(i)\", {i: i}]\n"
    "  if (i % 1000 == 0) Some.add(dropped)\n"
    "}\n";

void case_inspect_during_sweep() {
  WrenVM* vm = vorn::script::vm();
  if (!vm || gc::state() != gc::kIdle) {
    VORN_SKIP(kSuite, "inspect during a sweep", "no script VM, or a cycle is running");
    return;
  }
  bool saved_background = gc::background_sweep();
  double saved_ms = gc::background_ms();
  gc::set_background_sweep(true);
  // Short worker slices: the sweep spans many steps of the loop below.
  gc::set_background_ms(0.1);

  // The VM's own collection stays off until the sliced cycle below is done: an allocation
  // past its threshold would otherwise free the garbage first.
  bool collecting = vm->config.gcEnabled != 0;
  wrenSetCollectionEnabled(vm, false);
  bool made = wrenInterpret(vm, kModule, kSource) == WREN_RESULT_SUCCESS;
  char reference[32] = "0";
  if (made) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, kModule, "Kept", 0);
    WrenHandle* kept = wrenGetSlotHandle(vm, 0);
    bool is_object = false;
    unsigned long long bits = wrenGetHandleBits(vm, kept, &is_object);
    wrenReleaseHandle(vm, kept);
    snprintf(reference, sizeof(reference), "%llX", bits);
  }

  auto total_objects = [] {
    i64 counts[32];
    gc::count_objects(counts, 32);
    i64 total = 0;
    for (int k = 0; k < gc::kind_count(); k++) total += counts[k];
    return total;
  };
  i64 before = total_objects();
  // No watch(): the collector's own suite expects to be the first to watch cycles.
  gc::start_cycle(vm);
  gc::mark_step(vm);
  int steps = 0;
  int found = 0;
  // Each sweep step may leave a slice running on a worker; the lookup comes right after.
  for (int guard = 0; gc::state() != gc::kIdle && guard < 10000000; ++guard) {
    gc::sweep_step(vm);
    double block = 0, instance = 0;
    bool live = wrenDebuggerInstanceNumber(vm, reference, "BlockInstance", "_block", &block) &&
                wrenDebuggerInstanceNumber(vm, reference, "BlockInstance", "_instance", &instance);
    ++steps;
    if (live && block == 7 && instance == 9) ++found;
    gc::free_step(vm);
  }
  wrenSetCollectionEnabled(vm, collecting);
  i64 after = total_objects();
  EXPECT("the module ran", made);
  EXPECT("the sliced sweep freed the garbage over several steps",
             gc::state() == gc::kIdle && before - after >= 60000 && steps > 1);
  EXPECT("the kept object is found, with its fields, at every step of the sweep",
             steps > 0 && found == steps);
  double unused = 0;
  EXPECT("a reference to no object of the heap is not live",
             !wrenDebuggerInstanceNumber(vm, "FFFC000000001000", "BlockInstance", "_block", &unused));

  unload_module(kModule);
  gc::set_background_ms(saved_ms);
  gc::set_background_sweep(saved_background);
}

}  // namespace

static void register_inspect_tests() {
  vorn::test::register_test("script.inspect", "inspect during a sweep", case_inspect_during_sweep);
}
VORN_TEST_REGISTRAR(register_inspect_tests);

}}  // namespace VORN_UNIT
