// The development runtime's script-side VN reader (`VN.parse` of "vorn/", which reads project
// files) on 1 MB and 10 MB project-file-like texts, beside the engine's native VN parser
// reached from script (`IO.parse_vn`) on the same text in the same VM. The script reader
// must stay linear: building the maps costs the VM more per byte as its heap grows (the native
// reference shows it too), so its 10 MB / 1 MB ratio is judged against the reference's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace { namespace VORN_UNIT {

using namespace vorn;

// Entries like a project file's: nested maps, quoted strings (some not ASCII), numbers,
// lists, booleans and comments.
std::string project_text(size_t bytes) {
  std::string out;
  char buf[512];
  for (int i = 0; out.size() < bytes; ++i) {
    snprintf(buf, sizeof buf,
             "entry_%d = {\n"
             "  name = \"entry %d caf\xc3\xa9\"  // a note\n"
             "  scale = %d.25\n"
             "  size = [1280, 720]\n"
             "  enabled = true\n"
             "  app = { organization = \"org\", id = %d }\n"
             "}\n",
             i, i, i % 97, i);
    out += buf;
  }
  return out;
}

void ignore_quit(int) {}

struct VM {
  WrenVM* vm = nullptr;
  WrenHandle* holder = nullptr;
  WrenHandle* script = nullptr;
  WrenHandle* native = nullptr;
  explicit VM(const std::string& text) {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!strings::initialized()) strings::init();
    script::set_quit_fn(ignore_quit);
    WrenConfiguration config;
    script::configure(config);
    vm = wrenNewVM(&config);
    wrenInterpret(vm, "bench_vn",
                  "import \"vorn/\" for VN\nimport \"vorn/io\" for IO\n"
                  "class B {\n"
                  "  static text=(t) { __t = t }\n"
                  "  static script() { VN.parse(__t).count }\n"
                  "  static native() { IO.parse_vn(\"bench\", __t).value.count }\n"
                  "}\n");
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, "bench_vn", "B", 0);
    holder = wrenGetSlotHandle(vm, 0);
    WrenHandle* set = wrenMakeCallHandle(vm, "text=(_)");
    wrenSetSlotBytes(vm, 1, text.data(), text.size());
    wrenCall(vm, set);
    wrenReleaseHandle(vm, set);
    script = wrenMakeCallHandle(vm, "script()");
    native = wrenMakeCallHandle(vm, "native()");
  }
  ~VM() {
    wrenReleaseHandle(vm, native);
    wrenReleaseHandle(vm, script);
    wrenReleaseHandle(vm, holder);
    script::io::release_vm(vm);
    wrenFreeVM(vm);
    script::set_quit_fn(nullptr);
  }
  bool call(WrenHandle* method) {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, holder);
    return wrenCall(vm, method) == WREN_RESULT_SUCCESS && wrenGetSlotType(vm, 0) == WREN_TYPE_NUM &&
           wrenGetSlotDouble(vm, 0) > 0;
  }
};

void run(benchmark::State& state, bool native) {
  std::string text = project_text((size_t)state.range(0) << 20);
  VM vm(text);
  for (auto _ : state)
    if (!vm.call(native ? vm.native : vm.script)) {
      state.SkipWithError("the parse failed");
      break;
    }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// Target: its 10 MB / 1 MB ratio no more than 1.25 times the reference's.
void BM_ScriptVNParseProjectFile(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_ScriptVNParseProjectFile)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Reference: the native parser through the script binding, same text.
void BM_ScriptVNParseNativeReference(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_ScriptVNParseNativeReference)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
