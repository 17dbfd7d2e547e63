// Running scripts: .wren programs with their expected output, and the slot API
// seen from a host.

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/lib/wren/wren_test_files.h"

extern "C" {
#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/lib/wren/wren_value.h"
#include "core/runtime/lib/wren/wren_compiler.h"
#include "core/runtime/lib/wren/wren_fuse.h"
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("script");


struct Report {
  int type;
  std::string module;
  int line;
  std::string message;
};

struct Host {
  std::string output;
  std::vector<Report> reports;
  std::map<std::string, std::string> modules;
  std::map<std::string, int> loads;
  std::map<std::string, int> completed;  // sources handed back through onComplete
  WrenForeignMethodFn (*bindMethod)(const char* className, const char* signature) = nullptr;
  WrenForeignClassMethods (*bindClass)(const char* className) = nullptr;
  size_t allocationCap = 0;
  bool trackBlocks = false;
  bool refuseChunks = false;       // refuse the cells' chunks
  size_t refused = 0;              // the chunk size refused last
  std::map<void*, size_t> blocks;  // the memory function's live blocks, when tracked
};

Host* hostOf(WrenVM* vm) { return static_cast<Host*>(wrenGetUserData(vm)); }

void writeText(WrenVM* vm, const char* text, int newline) {
  hostOf(vm)->output += text;
  if (newline) hostOf(vm)->output += "\n";
}

void reportError(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message) {
  hostOf(vm)->reports.push_back({static_cast<int>(type), module != nullptr ? module : "(none)", line, message});
}

WrenLoadModuleResult loadModule(WrenVM* vm, const char* name) {
  WrenLoadModuleResult result{};
  Host* host = hostOf(vm);
  auto found = host->modules.find(name);
  if (found != host->modules.end()) {
    host->loads[name]++;
    result.source = found->second.c_str();
    result.onComplete = [](WrenVM* vm, const char* module, WrenLoadModuleResult) { hostOf(vm)->completed[module]++; };
  }
  return result;
}

WrenForeignMethodFn bindMethod(WrenVM* vm, const char* module, const char* className, bool isStatic,
                               const char* signature) {
  (void)module;
  (void)isStatic;
  Host* host = hostOf(vm);
  return host->bindMethod != nullptr ? host->bindMethod(className, signature) : nullptr;
}

WrenForeignClassMethods bindClass(WrenVM* vm, const char* module, const char* className) {
  (void)module;
  Host* host = hostOf(vm);
  return host->bindClass != nullptr ? host->bindClass(className) : WrenForeignClassMethods{nullptr, nullptr};
}

// A memory function that refuses single requests above the host's cap.
void* cappedReallocate(void* memory, size_t size, void* userData) {
  Host* host = static_cast<Host*>(userData);
  if (host->trackBlocks && memory != nullptr) host->blocks.erase(memory);
  if (size == 0) {
    free(memory);
    return nullptr;
  }
  if (host->allocationCap != 0 && size > host->allocationCap) return nullptr;
  if (host->refuseChunks) {
    // The cells ask for their first chunk, then halve the size down to 4 KiB.
    bool chunk = memory == nullptr && (size == WREN_CELL_FIRST_CHUNK || (size >= 4096 && size * 2 == host->refused));
    host->refused = chunk ? size : 0;
    if (chunk) return nullptr;
  }
  void* block = realloc(memory, size);
  if (host->trackBlocks && block != nullptr) host->blocks[block] = size;
  return block;
}

struct ScriptVM {
  Host host;
  WrenVM* vm = nullptr;
  // stress: every allocation collects first.
  explicit ScriptVM(size_t cap = 0, bool stress = false, bool trackBlocks = false, bool refuseChunks = false) {
    host.allocationCap = cap;
    host.trackBlocks = trackBlocks;
    host.refuseChunks = refuseChunks;
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    if (stress) {
      config.initialHeapSize = 1;
      config.minHeapSize = 1;
      config.heapGrowthPercent = 0;
    }
    config.writeFn = writeText;
    config.errorFn = reportError;
    config.loadModuleFn = loadModule;
    config.bindForeignMethodFn = bindMethod;
    config.bindForeignClassFn = bindClass;
    config.reallocateFn = cappedReallocate;
    config.userData = &host;
    vm = wrenNewVM(&config);
  }
  ~ScriptVM() { freeVM(); }
  void freeVM() {
    if (vm != nullptr) wrenFreeVM(vm);
    vm = nullptr;
  }
  WrenInterpretResult run(const std::string& source, const char* module = "main") {
    return wrenInterpret(vm, module, source.c_str());
  }
  std::string firstRuntimeError() const {
    for (const auto& report : host.reports) {
      if (report.type == WREN_ERROR_RUNTIME) return report.message;
    }
    return "(none)";
  }
};

using vorn::script_test::expectedOutput;
using vorn::script_test::listWrenFiles;
using vorn::script_test::readFile;
using vorn::script_test::runFolder;

// Expectations stand in comments:
//   // expect: <one output line, in order>
//   // expect runtime error: <message>          (raised on this comment's line)
//   // expect runtime error line N: <message>   (raised on line N; -1: no script line)
void runFile(const std::string& path) {
  std::string source = readFile(path);
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::vector<std::string> expected = expectedOutput(source);
  std::string errorMessage;
  int errorLine = 0;
  bool expectError = false;

  std::istringstream lines(source);
  std::string line;
  int number = 0;
  const std::string errorMark = "// expect runtime error";
  while (std::getline(lines, line)) {
    number++;
    size_t at = line.find(errorMark);
    if (at != std::string::npos) {
      std::string rest = line.substr(at + errorMark.size());
      expectError = true;
      errorLine = number;
      if (rest.rfind(" line ", 0) == 0) {
        errorLine = std::stoi(rest.substr(6));
        rest = rest.substr(rest.find(':'));
      }
      errorMessage = rest.substr(2);
    }
  }

  ScriptVM t;
  WrenInterpretResult result = t.run(source);
  std::string outcome = name + ": ends with the expected result";
  EXPECT(outcome.c_str(), result == (expectError ? WREN_RESULT_RUNTIME_ERROR : WREN_RESULT_SUCCESS));

  std::vector<std::string> output;
  std::istringstream outLines(t.host.output);
  while (std::getline(outLines, line)) output.push_back(line);
  size_t count = std::max(output.size(), expected.size());
  for (size_t i = 0; i < count; i++) {
    std::string want = i < expected.size() ? expected[i] : "(no more output)";
    std::string got = i < output.size() ? output[i] : "(no more output)";
    std::string description = name + " line " + std::to_string(i + 1) + ": want `" + want + "`, got `" + got + "`";
    EXPECT(description.c_str(), want == got);
  }
  if (expectError) {
    const Report* runtime = nullptr;
    for (const auto& report : t.host.reports) {
      if (report.type == WREN_ERROR_RUNTIME) runtime = &report;
    }
    std::string description = name + ": runtime error `" + errorMessage + "` at line " + std::to_string(errorLine);
    EXPECT(description.c_str(), runtime != nullptr && runtime->message == errorMessage && runtime->line == errorLine);
  }
}


// For loops: each program's body runs inside `Loop.run()` after `pad` unused locals, so that
// its loops' hidden locals take the one-byte, the two-byte and the mixed load forms.
std::string loopProgram(const char* prelude, const char* body, int pad) {
  std::string source = std::string(prelude) + "\nclass Loop {\n  static run() {\n";
  for (int i = 0; i < pad; i++) source += "    var pad" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return source + body + "\n  }\n}\nLoop.run()\n";
}

// What a program printed, and its runtime error after "error: ".
std::string loopOutcome(ScriptVM& t, const std::string& source) {
  WrenInterpretResult result = t.run(source);
  return t.host.output + (result == WREN_RESULT_SUCCESS ? "" : "error: " + t.firstRuntimeError() + "\n");
}

// The VM with iterate(_) and iteratorValue(_) left to method calls everywhere: no step of a
// loop is answered inline, and no function compiled after this runs a loop head as one step.
void leaveSequenceStepsToCalls(WrenVM* vm) {
  for (const char* name : {"iterate(_)", "iteratorValue(_)"}) {
    int symbol = wrenSymbolTableFind(&vm->methodNames, name, strlen(name));
    if (symbol >= 0 && symbol < FAST_OP_SYMBOLS) vm->fastOps[symbol] = FAST_OP_NONE;
  }
}

// The kinds the interpreter dispatches on at the instructions of `Loop.run()`.
std::set<int> dispatchedKinds(WrenVM* vm) {
  std::set<int> kinds;
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "main", "Loop", 0);
  WrenHandle* handle = wrenGetSlotHandle(vm, 0);
  int symbol = wrenSymbolTableFind(&vm->methodNames, "run()", 5);
  ObjClass* meta = AS_CLASS(handle->value)->obj.classObj;
  if (symbol >= 0 && symbol < meta->methods.count && meta->methods.data[symbol].type == METHOD_BLOCK) {
    ObjFn* fn = meta->methods.data[symbol].as.closure->fn;
    const uint8_t* code = fn->code.data;
    for (int at = 0; at < fn->code.count && code[at] != CODE_END;
         at += 1 + wrenGetByteCountForArguments(vm, code, fn->constants.data, at)) {
      kinds.insert(fn->fusedDelta != 0 ? code[at + fn->fusedDelta] : code[at]);
    }
  }
  wrenReleaseHandle(vm, handle);
  return kinds;
}

// Foreign methods used by the host tests.
void readNumber(WrenVM* vm) { wrenSetSlotDouble(vm, 0, wrenGetSlotDouble(vm, 1) + 1); }
void readBadSlot(WrenVM* vm) { wrenSetSlotDouble(vm, 0, wrenGetSlotDouble(vm, 5)); }
void storeWithListKey(WrenVM* vm) {
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewMap(vm, 1);
  wrenSetSlotNewList(vm, 2);
  wrenSetSlotDouble(vm, 3, 1);
  wrenSetMapValue(vm, 1, 2, 3);
}

// Slot -1 of a foreign method is the caller's last local: reads and writes through any slot
// outside the method's own are refused. Records what each answered.
std::string g_outsideSlots;
void useOutsideSlots(WrenVM* vm) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotDouble(vm, 1, 3);
  g_outsideSlots = std::to_string(wrenGetSlotFieldCount(vm, -1)) + " " + std::to_string(wrenGetSlotOption(vm, -1, 1)) +
                   " " + std::to_string(wrenGetSlotFieldCount(vm, 2));
  wrenGetSlotField(vm, -1, 0, 1);
  g_outsideSlots += wrenGetSlotType(vm, 1) == WREN_TYPE_NULL ? " null" : " read";
  wrenGetSlotField(vm, 0, 0, -1);
  wrenSetSlotNewOption(vm, -1, 0, 0);
  wrenSetSlotNewOption(vm, 0, 1, -1);
  wrenSetSlotDouble(vm, 0, 1);
}

WrenForeignMethodFn testBinder(const char* className, const char* signature) {
  if (strcmp(className, "Native") != 0) return nullptr;
  if (strcmp(signature, "outsideSlots()") == 0) return useOutsideSlots;
  if (strcmp(signature, "next(_)") == 0) return readNumber;
  if (strcmp(signature, "badSlot()") == 0) return readBadSlot;
  if (strcmp(signature, "listKey()") == 0) return storeWithListKey;
  return nullptr;
}

void registerRunTests() {
  vorn::test::register_test("script", "run files", [] {
    auto files = listWrenFiles(runFolder());
    EXPECT("the run test folder holds programs", files.size() >= 10);
    for (const auto& file : files) runFile(file);
  });

  vorn::test::register_test("script", "what a collection keeps, collecting at every allocation", [] {
    for (const char* name : vorn::script_test::kCollectionPrograms) {
      std::string source = readFile(runFolder() + name);
      std::string expected;
      for (const std::string& line : expectedOutput(source)) expected += line + "\n";
      ScriptVM t(0, true);
      WrenInterpretResult result = t.run(source);
      std::string description = std::string(name) + ": with a collection at every allocation, the output is `" +
                                expected + "`, got `" + t.host.output + "`";
      EXPECT(description.c_str(), result == WREN_RESULT_SUCCESS && !expected.empty() && t.host.output == expected);
    }
  });

  vorn::test::register_test("script", "freeing the VM after objects came to hold memory", [] {
    // The memory function sees every block; it can refuse to grow the VM's holder list, after
    // which freeing the VM has to find its objects without it.
    struct Tracked : Host {
      std::map<void*, size_t> live;
      WrenVM* vm = nullptr;
      bool refuseHolders = false;
    };
    WrenReallocateFn reallocate = [](void* memory, size_t size, void* user) -> void* {
      auto* t = static_cast<Tracked*>(static_cast<Host*>(user));
      if (size > 0 && t->refuseHolders && t->vm != nullptr && memory != nullptr && memory == t->vm->holders.objects)
        return nullptr;
      if (memory != nullptr) t->live.erase(memory);
      if (size == 0) {
        free(memory);
        return nullptr;
      }
      void* block = realloc(memory, size);
      t->live[block] = size;
      return block;
    };
    // Resources numbered in the order made, some past the largest cell; a finalizer notes
    // each number as it runs.
    static std::vector<int> finalized;
    auto bindResource = [](const char*) {
      return WrenForeignClassMethods{[](WrenVM* vm) {
                                       int id = (int)wrenGetSlotDouble(vm, 1);
                                       size_t bytes = (size_t)wrenGetSlotDouble(vm, 2);
                                       *(int*)wrenSetSlotNewForeign(vm, 0, 0, bytes) = id;
                                     },
                                     [](void* data) { finalized.push_back(*(int*)data); }};
    };
    // Two in three are kept, in a list grown from empty and on a suspended fiber's moved stack.
    const char* resources =
        "foreign class Res {\n  construct new(id, bytes) {}\n}\n"
        "var kept = []\nvar id = 0\n"
        "for (round in 0...3) {\n  for (i in 0...30) {\n"
        "    var r = Res.new(id, i % 3 == 0 ? 700 : 8)\n    id = id + 1\n"
        "    if (i % 3 != 1) kept.add(r)\n  }\n  Sys.gc()\n}\n"
        "var deep\ndeep = Fn.new {|n, r| n == 0 ? Fiber.yield(r) : deep.call(n - 1, r) }\n"
        "var holding = Fiber.new { deep.call(100, Res.new(id, 8)) }\nholding.call()\nSys.gc()\n"
        "Sys.print(kept.count)\n";
    std::vector<int> keptIds;
    for (int id = 0; id < 90; id++) {
      if (id % 30 % 3 != 1) keptIds.push_back(id);
    }
    keptIds.push_back(90);
    std::sort(keptIds.rbegin(), keptIds.rend());
    std::string holders = readFile(runFolder() + "holders.wren");
    std::string holdersOutput;
    for (const std::string& line : expectedOutput(holders)) holdersOutput += line + "\n";

    const char* modes[] = {"", " collecting at every allocation", " with allocations traced",
                           " with the holder list refused"};
    for (int mode = 0; mode < 4; mode++) {
      const std::string label = std::string("freeing the VM") + modes[mode];
      Tracked tracked;
      tracked.bindClass = bindResource;
      WrenConfiguration config;
      wrenInitConfiguration(&config);
      if (mode == 1) {
        config.initialHeapSize = 1;
        config.minHeapSize = 1;
        config.heapGrowthPercent = 0;
      }
      if (mode == 2) {
        config.traceFn = [](WrenVM*, int, const char*, double, void*) {};
        config.trackAllocations = 1;
      }
      config.writeFn = writeText;
      config.errorFn = reportError;
      config.bindForeignClassFn = bindClass;
      config.reallocateFn = reallocate;
      config.userData = static_cast<Host*>(&tracked);
      finalized.clear();
      WrenVM* vm = wrenNewVM(&config);
      tracked.vm = vm;
      tracked.refuseHolders = mode == 3;
      bool ran = wrenInterpret(vm, "main", holders.c_str()) == WREN_RESULT_SUCCESS &&
                 wrenInterpret(vm, "resources", resources) == WREN_RESULT_SUCCESS;
      std::string want = holdersOutput + "60\n";
      EXPECT((label + ": the programs run, output `" + tracked.output + "`").c_str(), ran && tracked.output == want);
      if (mode == 3) EXPECT((label + ": the list was refused").c_str(), vm->holders.lost);
      std::vector<int> collected = finalized;
      finalized.clear();
      wrenFreeVM(vm);
      std::vector<int> all = collected;
      all.insert(all.end(), finalized.begin(), finalized.end());
      std::sort(all.begin(), all.end());
      bool once = all.size() == 91;
      for (size_t i = 0; once && i < all.size(); i++) once = all[i] == (int)i;
      EXPECT((label + ": every resource is finalized once").c_str(), once);
      EXPECT((label + ": the kept ones when the VM is freed, newest first").c_str(), finalized == keptIds);
      EXPECT((label + ": every block is handed back (" + std::to_string(tracked.live.size()) + " left)").c_str(),
             tracked.live.empty());
    }
  });

  vorn::test::register_test("script", "slots from the host", [] {
    ScriptVM t;
    WrenVM* vm = t.vm;
    EXPECT("an idle VM has no slots", wrenGetSlotCount(vm) == 0);
    wrenEnsureSlots(vm, 3);
    EXPECT("ensuring 3 slots gives 3", wrenGetSlotCount(vm) == 3);
    EXPECT("new slots hold null", wrenGetSlotType(vm, 0) == WREN_TYPE_NULL && wrenGetSlotType(vm, 2) == WREN_TYPE_NULL);
    wrenEnsureSlots(vm, 2);
    EXPECT("ensuring fewer slots changes nothing", wrenGetSlotCount(vm) == 3);

    struct SlotCase {
      int slot;
      const char* message;
    };
    const SlotCase cases[] = {{-1, "Slot cannot be negative."}, {3, "Not that many slots."}, {100, "Not that many slots."}};
    for (const auto& c : cases) {
      t.host.reports.clear();
      wrenSetSlotDouble(vm, c.slot, 1);
      double value = wrenGetSlotDouble(vm, c.slot);
      std::string description = std::string("slot ") + std::to_string(c.slot) + " is refused with " + c.message +
                                ", a runtime error of no module and line -1";
      bool placed = t.host.reports.size() == 2;
      for (const auto& report : t.host.reports) {
        placed = placed && report.type == WREN_ERROR_RUNTIME && report.module == "(none)" && report.line == -1;
      }
      EXPECT(description.c_str(), value == 0.0 && placed && t.host.reports[0].message == c.message);
    }

    t.host.reports.clear();
    wrenSetSlotString(vm, 0, "text");
    EXPECT("a number read of a string answers 0", wrenGetSlotDouble(vm, 0) == 0.0);
    EXPECT("and reports the wrong type", t.firstRuntimeError() == "Slot must hold a number.");
    t.host.reports.clear();
    EXPECT("a bool read of a string answers false", !wrenGetSlotBool(vm, 0) && t.firstRuntimeError() == "Slot must hold a bool.");
    t.host.reports.clear();
    EXPECT("a foreign read answers null", wrenGetSlotForeign(vm, 0) == nullptr &&
                                              t.firstRuntimeError() == "Slot must hold a foreign instance.");
    wrenSetSlotDouble(vm, 1, 2);
    t.host.reports.clear();
    EXPECT("a string read of a number answers an empty text",
           std::string(wrenGetSlotString(vm, 1)).empty() && t.firstRuntimeError() == "Slot must hold a string.");
    int length = -1;
    EXPECT("a text read gives bytes and length", std::string(wrenGetSlotBytes(vm, 0, &length)) == "text" && length == 4);

    // Lists: negative indices count from the end.
    wrenEnsureSlots(vm, 4);
    wrenSetSlotNewList(vm, 0);
    for (int i = 0; i < 3; i++) {
      wrenSetSlotDouble(vm, 1, i);
      wrenInsertInList(vm, 0, -1, 1);
    }
    EXPECT("inserting at -1 appends", wrenGetListCount(vm, 0) == 3);
    wrenGetListElement(vm, 0, -1, 2);
    EXPECT("element -1 is the last", wrenGetSlotDouble(vm, 2) == 2);
    wrenSetSlotDouble(vm, 1, 9);
    wrenSetListElement(vm, 0, -1, 1);
    wrenGetListElement(vm, 0, 2, 2);
    EXPECT("writing element -1 writes the last", wrenGetSlotDouble(vm, 2) == 9);
    wrenInsertInList(vm, 0, 3, 1);
    EXPECT("inserting at the count appends", wrenGetListCount(vm, 0) == 4);
    struct ListCase {
      int index;
      bool insert;
    };
    const ListCase refused[] = {{4, false}, {-5, false}, {5, true}, {-6, true}};
    for (const auto& c : refused) {
      t.host.reports.clear();
      if (c.insert) {
        wrenInsertInList(vm, 0, c.index, 1);
      } else {
        wrenGetListElement(vm, 0, c.index, 2);
      }
      std::string description = std::string(c.insert ? "insert at " : "element ") + std::to_string(c.index) + " is out of bounds";
      EXPECT(description.c_str(), t.firstRuntimeError() == "Index out of bounds." && wrenGetListCount(vm, 0) == 4);
    }
    t.host.reports.clear();
    wrenGetListCount(vm, 1);
    EXPECT("a list count of a number is refused", t.firstRuntimeError() == "Slot must hold a list.");

    // Numbers in one read: [0, 1, 9, 9] then true, null and a text appended.
    wrenSetSlotBool(vm, 1, true);
    wrenInsertInList(vm, 0, -1, 1);
    wrenSetSlotNull(vm, 1);
    wrenInsertInList(vm, 0, -1, 1);
    wrenSetSlotString(vm, 1, "x");
    wrenInsertInList(vm, 0, -1, 1);
    double values[8] = {};
    WrenType types[8] = {};
    const int read = wrenGetListNumbers(vm, 0, 1, 8, values, types);
    EXPECT("a bulk read from index 1 stops at the list's end",
           read == 6 && values[0] == 1 && values[2] == 9 && types[0] == WREN_TYPE_NUM);
    EXPECT("a bool reads as 1 by its type, null and a text as 0 of their own types",
           types[3] == WREN_TYPE_BOOL && values[3] == 1 && types[4] == WREN_TYPE_NULL && types[5] == WREN_TYPE_UNKNOWN &&
               values[5] == 0);
    EXPECT("a start past the end reads nothing; a number slot or a negative start is no list",
           wrenGetListNumbers(vm, 0, 9, 8, values, types) == 0 && wrenGetListNumbers(vm, 2, 0, 8, values, types) == -1 &&
               wrenGetListNumbers(vm, 0, -1, 8, values, types) == -1);
    EXPECT("a read of no numbers reads nothing; a negative count is refused",
           wrenGetListNumbers(vm, 0, 0, 0, values, types) == 0 && wrenGetListNumbers(vm, 0, 0, -1, values, types) == -1);

    // Maps: keys that cannot be hashed are refused, not fatal.
    wrenSetSlotNewMap(vm, 0);
    wrenSetSlotString(vm, 1, "key");
    wrenSetSlotDouble(vm, 2, 5);
    wrenSetMapValue(vm, 0, 1, 2);
    EXPECT("a map holds a set value", wrenGetMapCount(vm, 0) == 1 && wrenGetMapContainsKey(vm, 0, 1));
    wrenSetSlotNewList(vm, 3);
    t.host.reports.clear();
    wrenSetMapValue(vm, 0, 3, 2);
    EXPECT("a list key is refused on set", t.firstRuntimeError() == "Key must be a value type." && wrenGetMapCount(vm, 0) == 1);
    t.host.reports.clear();
    wrenGetMapValue(vm, 0, 3, 2);
    EXPECT("and on get", t.firstRuntimeError() == "Key must be a value type.");
    t.host.reports.clear();
    EXPECT("a number slot holds no key", !wrenGetMapContainsKey(vm, 2, 1) && t.firstRuntimeError() == "Slot must hold a map.");
    wrenRemoveMapValue(vm, 0, 1, 2);
    EXPECT("removing gives the value", wrenGetSlotDouble(vm, 2) == 5 && wrenGetMapCount(vm, 0) == 0);
  });

  // A map made from slots in one step holds each slot's key and value in slot order (a
  // repeated key, even another object of equal value, keeps its first place and takes its last
  // value), also when every allocation
  // collects first (the texts are only in slots); a key that cannot be hashed or a map slot
  // that is also one of its own slots is refused and leaves the slot as it was.
  vorn::test::register_test("script", "maps made from slots", [] {
    for (bool stress : {false, true}) {
      ScriptVM t(0, stress);
      WrenVM* vm = t.vm;
      const std::string mode = stress ? " (collecting at every allocation)" : "";
      wrenEnsureSlots(vm, 10);
      wrenSetSlotString(vm, 1, "a");
      wrenSetSlotString(vm, 2, "b");
      wrenSetSlotString(vm, 3, "first");
      wrenSetSlotString(vm, 4, "second");
      wrenSetSlotDouble(vm, 5, 7);
      wrenSetSlotString(vm, 9, "a");  // equal to slot 1's key, another object
      const int keys[] = {1, 2, 9, 5};
      const int values[] = {3, 4, 4, 1};
      wrenSetSlotNewMapOfSlots(vm, 0, 4, keys, values);
      bool ok = wrenGetSlotType(vm, 0) == WREN_TYPE_MAP && wrenGetMapCount(vm, 0) == 3;
      std::string got;
      wrenSetSlotNewList(vm, 6);
      if (ok) wrenGetMapKeys(vm, 0, 6);
      for (int i = 0; ok && i < 3; ++i) {
        wrenGetListElement(vm, 6, i, 7);
        wrenGetMapValue(vm, 0, 7, 8);
        got += (wrenGetSlotType(vm, 7) == WREN_TYPE_NUM ? std::to_string((int)wrenGetSlotDouble(vm, 7))
                                                         : std::string(wrenGetSlotString(vm, 7))) +
               "=" + wrenGetSlotString(vm, 8) + " ";
      }
      EXPECT(("keys in slot order, the repeated one with its last value" + mode).c_str(),
             ok && got == "a=second b=second 7=a ");
      // Grown past the room it was made with (its table leaves the object) and drained back
      // (the table returns to it), every key keeps its text value through the collections.
      for (int i = 100; i < 140; ++i) {
        wrenSetSlotDouble(vm, 7, i);
        wrenSetSlotString(vm, 8, ("v" + std::to_string(i)).c_str());
        wrenSetMapValue(vm, 0, 7, 8);
      }
      for (int i = 100; i < 138; ++i) {
        wrenSetSlotDouble(vm, 7, i);
        wrenRemoveMapValue(vm, 0, 7, 8);
      }
      bool kept = wrenGetMapCount(vm, 0) == 5;
      for (int i : {138, 139}) {
        wrenSetSlotDouble(vm, 7, i);
        wrenGetMapValue(vm, 0, 7, 8);
        kept = kept && wrenGetSlotType(vm, 8) == WREN_TYPE_STRING && wrenGetSlotString(vm, 8) == "v" + std::to_string(i);
      }
      wrenGetMapValue(vm, 0, 1, 8);
      kept = kept && std::string(wrenGetSlotString(vm, 8)) == "second";
      EXPECT(("grown and drained, the map keeps its keys and values" + mode).c_str(), kept);
      wrenSetSlotNewMapOfSlots(vm, 6, 0, nullptr, nullptr);
      EXPECT(("no slots make an empty map" + mode).c_str(),
             wrenGetSlotType(vm, 6) == WREN_TYPE_MAP && wrenGetMapCount(vm, 6) == 0);

      wrenSetSlotNewList(vm, 2);
      wrenSetSlotDouble(vm, 6, 1);
      t.host.reports.clear();
      wrenSetSlotNewMapOfSlots(vm, 6, 4, keys, values);
      EXPECT(("a list key is refused" + mode).c_str(),
             t.firstRuntimeError() == "Key must be a value type." && wrenGetSlotType(vm, 6) == WREN_TYPE_NUM);
      const int own[] = {1};
      t.host.reports.clear();
      wrenSetSlotNewMapOfSlots(vm, 1, 1, own, values);
      EXPECT(("a map slot that holds one of its keys is refused" + mode).c_str(),
             t.firstRuntimeError() == "The map's slot cannot hold one of its keys or values." &&
                 wrenGetSlotType(vm, 1) == WREN_TYPE_STRING);
    }
  });

  // A list made with room holds that many elements in one block (appending to it moves
  // nothing), grows past it like any list, and keeps its elements when every allocation
  // collects first; no room makes an ordinary empty list.
  vorn::test::register_test("script", "lists made with room", [] {
    for (bool stress : {false, true}) {
      ScriptVM t(0, stress);
      WrenVM* vm = t.vm;
      const std::string mode = stress ? " (collecting at every allocation)" : "";
      wrenEnsureSlots(vm, 3);
      wrenSetSlotNewListWithCapacity(vm, 0, 3);
      ObjList* list = AS_LIST(vm->apiStack[0]);
      const Value* block = list->elements.data;
      EXPECT(("an empty list with room for 3" + mode).c_str(),
             wrenGetListCount(vm, 0) == 0 && list->elements.capacity == 3 && block != nullptr);
      const char* texts[] = {"a", "b", "c", "d", "e"};
      bool stayed = true;
      for (int i = 0; i < 5; ++i) {
        wrenSetSlotString(vm, 1, texts[i]);
        wrenInsertInList(vm, 0, -1, 1);
        if (i < 3) stayed = stayed && list->elements.data == block;
      }
      EXPECT(("the first 3 appends stay in the reserved block" + mode).c_str(), stayed);
      std::string got;
      for (int i = 0; i < wrenGetListCount(vm, 0); ++i) {
        wrenGetListElement(vm, 0, i, 2);
        got += wrenGetSlotString(vm, 2);
      }
      EXPECT(("grown past its room, in order" + mode).c_str(), got == "abcde" && list->elements.capacity >= 5);
      wrenSetSlotNewListWithCapacity(vm, 1, 0);
      EXPECT(("no room makes an empty list" + mode).c_str(),
             wrenGetSlotType(vm, 1) == WREN_TYPE_LIST && wrenGetListCount(vm, 1) == 0);
    }
  });

  vorn::test::register_test("script", "slots inside foreign methods", [] {
    ScriptVM t;
    t.host.bindMethod = testBinder;
    const char* source =
        "class Native {\n"
        "  foreign static next(value)\n"
        "  foreign static badSlot()\n"
        "  foreign static listKey()\n"
        "}\n"
        "Sys.print(Native.next(41))\n"
        "Sys.print(Fiber.new { Native.next(\"x\") }.try())\n"
        "Sys.print(Fiber.new { Native.badSlot() }.try())\n"
        "Sys.print(Fiber.new { Native.listKey() }.try())\n";
    EXPECT("the script runs", t.run(source) == WREN_RESULT_SUCCESS);
    EXPECT("foreign methods read and answer through slots, and refusals become fiber errors",
           t.host.output == "42\nSlot must hold a number.\nNot that many slots.\nKey must be a value type.\n");

    ScriptVM missing;
    missing.run("class Foo {\n  foreign static native()\n}\n");
    EXPECT("an unbound foreign method names the metaclass",
           missing.firstRuntimeError() == "Could not find foreign method 'native()' for class Foo metaclass in module 'main'.");

    // The bind instruction carries no line of its own (no breakpoint may land there), yet the
    // report and the trace name the declaration, wherever it stands in the class.
    ScriptVM later;
    later.run("class Foo {\n  static a() { 1 }\n\n  foreign b()\n  foreign static c()\n}\n");
    int errorLine = -2, traceLine = -2;
    for (const auto& report : later.host.reports) {
      if (report.type == WREN_ERROR_RUNTIME) errorLine = report.line;
      if (report.type == WREN_ERROR_STACK_TRACE && traceLine == -2) traceLine = report.line;
    }
    EXPECT("an unbound foreign method reports the line it is declared on", errorLine == 4 && traceLine == 4);

    ScriptVM foreignClass;
    EXPECT("a foreign class without allocator fails in the fiber",
           foreignClass.run("foreign class Thing {\n  construct new() {}\n}\nThing.new()\n") == WREN_RESULT_RUNTIME_ERROR &&
               foreignClass.firstRuntimeError() == "Foreign class 'Thing' has no allocator.");

    // A local foreign class and its instances become garbage in one collection, and the VM's
    // end frees the rest: each instance is finalized while its class is still whole.
    static int finalized;
    finalized = 0;
    ScriptVM local;
    local.host.bindClass = [](const char*) {
      return WrenForeignClassMethods{[](WrenVM* vm) { wrenSetSlotNewForeign(vm, 0, 0, sizeof(int)); },
                                     [](void*) { ++finalized; }};
    };
    auto localResult = local.run("for (i in 1..3) {\n  foreign class Res {\n    construct new() {}\n  }\n"
                                                   "  Res.new()\n  Res.new()\n}\nSys.gc()\n");
    EXPECT("a local foreign class runs (" + local.firstRuntimeError() + ")", localResult == WREN_RESULT_SUCCESS);
    EXPECT("instances collected with their class are finalized", finalized == 6);
    {
      ScriptVM kept;
      kept.host.bindClass = local.host.bindClass;
      finalized = 0;
      kept.run("foreign class Res {\n  construct new() {}\n}\nvar a = Res.new()\nvar b = [Res.new(), Res.new()]\n");
    }
    EXPECT("and those alive when the VM ends", finalized == 3);
  });

  vorn::test::register_test("script", "call handles", [] {
    ScriptVM t;
    WrenVM* vm = t.vm;
    struct ArityCase {
      const char* signature;
      int arity;
    };
    const ArityCase cases[] = {{"[_,_]=(_)", 3}, {"foo(_)", 1}, {"foo", 0}, {"[_]", 1}, {"call(_,_)", 2}};
    for (const auto& c : cases) {
      WrenHandle* handle = wrenMakeCallHandle(vm, c.signature);
      std::string description = std::string("the stub of ") + c.signature + " takes " + std::to_string(c.arity);
      EXPECT(description.c_str(), AS_CLOSURE(handle->value)->fn->arity == c.arity);
      wrenReleaseHandle(vm, handle);
    }

    t.run("class Calc {\n  static add(a, b) { a + b }\n  static fail() { Fiber.abort(\"no\") }\n}\n");
    wrenEnsureSlots(vm, 3);
    wrenGetVariable(vm, "main", "Calc", 0);
    WrenHandle* calc = wrenGetSlotHandle(vm, 0);
    WrenHandle* add = wrenMakeCallHandle(vm, "add(_,_)");
    wrenSetSlotDouble(vm, 1, 2);
    wrenSetSlotDouble(vm, 2, 3);
    EXPECT("a call runs", wrenCall(vm, add) == WREN_RESULT_SUCCESS);
    EXPECT("slot 0 holds the result", wrenGetSlotDouble(vm, 0) == 5);
    for (int round = 0; round < 3; round++) {
      wrenEnsureSlots(vm, 3);
      wrenSetSlotHandle(vm, 0, calc);
      wrenSetSlotDouble(vm, 1, round);
      wrenSetSlotDouble(vm, 2, 10);
      wrenCall(vm, add);
    }
    EXPECT("the handle is reused", wrenGetSlotDouble(vm, 0) == 12);
    WrenHandle* fail = wrenMakeCallHandle(vm, "fail()");
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, calc);
    t.host.reports.clear();
    EXPECT("a failing call reports a runtime error", wrenCall(vm, fail) == WREN_RESULT_RUNTIME_ERROR);
    EXPECT("with its trace lines, the call stub left out",
           t.host.reports.size() == 2 && t.host.reports[0].message == "no" && t.host.reports[0].line == 3 &&
               t.host.reports[1].type == WREN_ERROR_STACK_TRACE && t.host.reports[1].message == "fail()" &&
               t.host.reports[1].line == 3);
    wrenReleaseHandle(vm, fail);
    wrenReleaseHandle(vm, add);
    wrenReleaseHandle(vm, calc);
  });

  // The registry of live handles knows each handle by its address alone: through growth,
  // releases in any order and reuse of released places (a released handle's memory may come
  // back as a new handle, live again), and beside another VM's.
  vorn::test::register_test("script", "the live-handle registry", [] {
    ScriptVM t(0, false, true);
    ScriptVM other;
    WrenVM* vm = t.vm;
    wrenEnsureSlots(vm, 1);
    std::vector<WrenHandle*> order;        // every handle made, oldest first
    std::map<WrenHandle*, double> held;    // live ones and their values
    std::set<WrenHandle*> gone;            // released ones not made again
    uint32_t widest = 0;                   // the largest table per live handle while they only grow
    double next = 0;
    auto make = [&](int count) {
      for (int i = 0; i < count; i++) {
        wrenSetSlotDouble(vm, 0, next);
        WrenHandle* h = wrenGetSlotHandle(vm, 0);
        order.push_back(h);
        held[h] = next++;
        gone.erase(h);
        if (held.size() >= 16) widest = std::max(widest, vm->liveHandleCapacity / (uint32_t)held.size());
      }
    };
    auto release = [&](WrenHandle* h) {
      if (held.erase(h) == 0) return;
      wrenReleaseHandle(vm, h);
      gone.insert(h);
    };
    auto agree = [&] {
      for (WrenHandle* h : gone) {
        if (wrenIsHandleLive(vm, h)) return false;
      }
      for (auto& [h, value] : held) {
        if (!wrenIsHandleLive(vm, h)) return false;
        wrenSetSlotHandle(vm, 0, h);
        if (wrenGetSlotDouble(vm, 0) != value) return false;
      }
      return true;
    };
    make(3000);
    EXPECT("3000 handles are each live with their value", agree());
    EXPECT("while handles are only made, the table holds at most 4 places per handle", widest != 0 && widest <= 4);
    EXPECT("another VM knows none of them",
           !wrenIsHandleLive(other.vm, order.front()) && !wrenIsHandleLive(other.vm, order.back()));
    for (size_t i = 0; i < order.size(); i += 3) release(order[i]);
    EXPECT("a third released: those are not live, the rest keep their values", agree() && gone.size() == 1000);
    make(1500);
    for (size_t i = order.size(); i-- > 0;) {
      if (i % 2 == 0) release(order[i]);
    }
    EXPECT("more made and released, newest first: each answers as it stands", agree() && !gone.empty());

    // A handle made and released every frame, beside a few that stay, does not grow the table.
    ScriptVM churn;
    wrenEnsureSlots(churn.vm, 1);
    std::vector<WrenHandle*> kept;
    for (int i = 0; i < 10; i++) kept.push_back(wrenGetSlotHandle(churn.vm, 0));
    for (int i = 0; i < 20000; i++) wrenReleaseHandle(churn.vm, wrenGetSlotHandle(churn.vm, 0));
    bool keptLive = true;
    for (WrenHandle* h : kept) keptLive = keptLive && wrenIsHandleLive(churn.vm, h);
    EXPECT("20000 handles made and released leave the table at its first size",
           keptLive && churn.vm->liveHandleCapacity == 64);
    for (WrenHandle* h : kept) wrenReleaseHandle(churn.vm, h);

    while (!held.empty()) release(held.begin()->first);
    t.freeVM();
    EXPECT("freeing the VM hands every block back, the registry's tables too", t.host.blocks.empty());
  });

  // Fields and Options of slots: a slot outside the API stack (slot -1 of a foreign method is
  // its caller's local) is neither read nor written, and a slot of the wrong kind answers -1 or
  // null without being read as an instance.
  vorn::test::register_test("script", "fields and Options of slots", [] {
    ScriptVM t;
    WrenVM* vm = t.vm;
    t.run("class Point {\n  construct new(x, y) {\n    _x = x\n    _y = y\n  }\n  x { _x }\n}\n"
          "var P = Point.new(4, 5)\nvar Some = Option.some(6)\n");
    wrenEnsureSlots(vm, 4);
    wrenGetVariable(vm, "main", "P", 0);
    wrenSetSlotDouble(vm, 1, 2);
    wrenSetSlotString(vm, 2, "kept");
    wrenSetSlotString(vm, 3, "kept");
    EXPECT("an instance's field count; -1 for a number or a slot past the end",
           wrenGetSlotFieldCount(vm, 0) == 2 && wrenGetSlotFieldCount(vm, 1) == -1 && wrenGetSlotFieldCount(vm, 4) == -1);
    wrenGetSlotField(vm, 0, 1, 2);
    const bool field = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM && wrenGetSlotDouble(vm, 2) == 5;
    struct FieldCase {
      int slot, field;
    };
    bool refused = true;
    for (const FieldCase c : {FieldCase{1, 0}, FieldCase{4, 0}, FieldCase{0, 2}, FieldCase{0, -1}}) {
      wrenSetSlotString(vm, 2, "kept");
      wrenGetSlotField(vm, c.slot, c.field, 2);
      refused = refused && wrenGetSlotType(vm, 2) == WREN_TYPE_NULL;
    }
    EXPECT("a field reads by position; a number, a missing slot or a field outside gives null", field && refused);
    wrenSetSlotNewOption(vm, 4, 0, 0);
    wrenSetSlotNewOption(vm, 3, 1, 4);
    wrenSetSlotNewOption(vm, 3, 1, -1);
    EXPECT("an Option into a missing slot, or of a missing value, changes nothing",
           wrenGetSlotType(vm, 3) == WREN_TYPE_STRING && std::string(wrenGetSlotString(vm, 3)) == "kept");
    wrenSetSlotNewOption(vm, 3, 1, 1);
    wrenSetSlotString(vm, 2, "kept");
    EXPECT("a Some made in a slot reads back with its value",
           wrenGetSlotOption(vm, 3, 2) == 1 && wrenGetSlotType(vm, 2) == WREN_TYPE_NUM && wrenGetSlotDouble(vm, 2) == 2);
    EXPECT("no Option in a slot, or a missing slot, is -1", wrenGetSlotOption(vm, 0, 2) == -1 && wrenGetSlotOption(vm, 4, 2) == -1);

    t.host.bindMethod = testBinder;
    g_outsideSlots.clear();
    const char* source =
        "class Native {\n  foreign static outsideSlots()\n}\n"
        "class Run {\n  static go() {\n    var p = Point.new(7, 8)\n    var r = Native.outsideSlots()\n"
        "    return [r, p is Point ? p.x : p]\n  }\n}\nSys.print(Run.go())\n";
    EXPECT("the script runs", t.run(source) == WREN_RESULT_SUCCESS);
    EXPECT("slots outside a foreign method's own are refused: " + g_outsideSlots,
           g_outsideSlots == "-1 -1 -1 null");
    EXPECT("and the caller's local is left as it was", t.host.output == "[1, 7]\n");
  });

  vorn::test::register_test("script", "imports and unloading", [] {
    ScriptVM t;
    t.host.modules["lib"] = "var Count = 0\nclass Lib {\n  static bump() { Count = Count + 1 }\n  static count { Count }\n}\n";
    EXPECT("importing twice compiles once",
           t.run("import \"lib\" for Lib\nimport \"lib\"\nLib.bump()\nSys.print(Lib.count)\n") == WREN_RESULT_SUCCESS &&
               t.host.loads["lib"] == 1 && t.host.output == "1\n");
    EXPECT("the module is loaded", wrenHasModule(t.vm, "lib"));
    t.run("var First = Sys.getModuleVariable(\"lib\", \"Lib\")\n");
    wrenUnloadModule(t.vm, "lib");
    EXPECT("unloading removes it", !wrenHasModule(t.vm, "lib"));
    t.host.output.clear();
    t.run("import \"lib\" for Lib\nvar First = Sys.getModuleVariable(\"main\", \"First\")\nLib.bump()\nFirst.bump()\n"
          "Sys.print([Lib.count, First.count, This])\n",
          "second");
    EXPECT("the next import compiles again", t.host.loads["lib"] == 2);
    EXPECT("and each import hands its source back", t.host.completed["lib"] == 2);
    EXPECT("and the first copy keeps working", t.host.output == "[1, 2, second]\n");
    EXPECT("modules see This and the core names",
           t.run("Sys.print([This, List, Object])\n", "third") == WREN_RESULT_SUCCESS &&
               t.host.output.find("[third, List, Object]") != std::string::npos);

    t.host.reports.clear();
    EXPECT("a missing module fails", t.run("import \"nothing\"\n") == WREN_RESULT_RUNTIME_ERROR &&
                                         t.firstRuntimeError() == "Could not load module 'nothing'.");
    t.host.modules["broken"] = "\n\nvar = 1\n";
    t.host.reports.clear();
    EXPECT("a module that does not compile fails", t.run("import \"broken\"\n", "fourth") == WREN_RESULT_RUNTIME_ERROR &&
                                                       t.firstRuntimeError() == "Could not compile module 'broken'.");
    bool compileReported = false;
    for (const Report& report : t.host.reports) {
      compileReported = compileReported || (report.type == WREN_ERROR_COMPILE && report.module == "broken" &&
                                            report.line == 3 && report.message == "Error at '=': Expect variable name.");
    }
    EXPECT("and its compile error is reported with its module and line", compileReported);
    EXPECT("and is not left loaded", !wrenHasModule(t.vm, "broken"));
    t.host.reports.clear();
    t.run("import \"lib\" for Missing\n", "fifth");
    EXPECT("a missing variable fails", t.firstRuntimeError() == "Could not find a variable named 'Missing' in module 'lib'.");
    t.host.output.clear();
    EXPECT("a script unloads a module through Sys",
           t.run("Sys.print(Sys.unloadModule_(\"lib\"))\nSys.print(Sys.hasModuleLoaded(\"lib\", null))\n", "sixth") ==
                   WREN_RESULT_SUCCESS &&
               t.host.output == "null\nfalse\n" && !wrenHasModule(t.vm, "lib"));
    t.run("import \"lib\" for Lib\n", "seventh");
    EXPECT("and its next import compiles again", t.host.loads["lib"] == 3 && wrenHasModule(t.vm, "lib"));
    EXPECT("a module the loader has is available, and its source is handed back",
           wrenHasModuleAvailable(t.vm, "lib") && t.host.loads["lib"] == 4 && t.host.completed["lib"] == 4);
    EXPECT("a module it lacks is not, and nothing is handed back",
           !wrenHasModuleAvailable(t.vm, "nowhere") && t.host.completed.count("nowhere") == 0);

    ScriptVM bare;
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    WrenVM* vm = wrenNewVM(&config);
    EXPECT("without a loader, meta and random are available",
           wrenHasModuleAvailable(vm, "meta") && wrenHasModuleAvailable(vm, "random") && !wrenHasModuleAvailable(vm, "other"));
    EXPECT("and random compiles from the VM", wrenInterpret(vm, "main", "import \"random\" for Random\nRandom.new(1).int()\n") ==
                                                  WREN_RESULT_SUCCESS);
    wrenFreeVM(vm);
  });

  // Fiber.suspend() hands control back to the host: the run ends there, a success, and a
  // later transfer resumes the fiber, which returns to the fiber that called it.
  vorn::test::register_test("script", "a suspended fiber resumes on transfer", [] {
    ScriptVM t;
    WrenInterpretResult first = t.run(
        "class Held {\n  static fiber { __fiber }\n  static fiber=(f) { __fiber = f }\n}\n"
        "Held.fiber = Fiber.new {\n  Sys.print(\"before\")\n  Sys.print(\"resumed with %(Fiber.suspend())\")\n  return 3\n}\n"
        "Sys.print(\"called, got %(Held.fiber.call())\")\n");
    EXPECT("suspending ends the run, with nothing after it run",
           first == WREN_RESULT_SUCCESS && t.host.output == "before\n" && t.host.reports.empty());
    EXPECT("and leaves the fiber unfinished", t.run("Sys.print(Held.fiber.isDone)\n") == WREN_RESULT_SUCCESS &&
                                                 t.host.output == "before\nfalse\n");
    t.host.output.clear();
    EXPECT("a transfer resumes it after the suspend, then its caller",
           t.run("Held.fiber.transfer(9)\nSys.print(\"not reached\")\n") == WREN_RESULT_SUCCESS &&
               t.host.output == "resumed with 9\ncalled, got 3\n" && t.host.reports.empty());
  });

  vorn::test::register_test("script", "runtime error reports", [] {
    ScriptVM t;
    t.run("class A {\n  static go() {\n    Fiber.abort([1])\n  }\n}\nA.go()\n");
    EXPECT("an error object reports [error object] at line -1",
           t.host.reports.size() == 3 && t.host.reports[0].message == "[error object]" && t.host.reports[0].line == -1 &&
               t.host.reports[0].module == "(none)");
    EXPECT("then each script frame, innermost first",
           t.host.reports.size() == 3 && t.host.reports[1].message == "go()" && t.host.reports[1].line == 3 && t.host.reports[2].message == "(script)" &&
               t.host.reports[2].line == 6);

    ScriptVM stack;
    stack.run("class B {\n  static go() { Sys.printStackTrace() }\n}\nB.go()\n");
    EXPECT("a stack-only report has no runtime-error line",
           stack.host.reports.size() == 2 && stack.host.reports[0].type == WREN_ERROR_STACK_TRACE &&
               stack.host.reports[0].line == 2);

    ScriptVM core;
    core.run("[1].map {|x| x.nope }.toList\n");
    bool onlyScript = !core.host.reports.empty();
    for (size_t i = 1; i < core.host.reports.size(); i++) onlyScript = onlyScript && core.host.reports[i].module == "main";
    EXPECT("core frames are left out of traces", onlyScript && core.host.reports.size() == 3);

    // A module name longer than stackCaller's text buffer is cut.
    ScriptVM longName;
    std::string name(5000, 'm');
    longName.run("Sys.print(Sys.stackCaller().count)\n", name.c_str());
    EXPECT("a long module name is cut to the caller buffer", longName.host.output == "4103\n");
  });

  vorn::test::register_test("script", "compile errors at the end of the file", [] {
    // Each ends inside a construct: the error names the end of the file, on the construct's line.
    struct Case {
      const char* source;
      int line;
    };
    const Case cases[] = {{"var x = 1\nif (x) x else\n", 2}, {"var x = 1\nif (x) x else\n\n\n", 2},
                          {"class A {\n  go() {\n", 2}, {"var y = [1,\n  2,", 2}, {"var z =", 1}};
    for (const Case& c : cases) {
      ScriptVM t;
      t.run(c.source);
      bool ok = !t.host.reports.empty() && t.host.reports.back().type == WREN_ERROR_COMPILE &&
                t.host.reports.back().message.rfind("Error at end of file", 0) == 0 && t.host.reports.back().line == c.line;
      EXPECT(std::string("an error at the end is reported on the construct's line: ") + c.source, ok);
    }
  });

  // A stuck script (a signal's handler interrupts it) fails at the next loop, call or
  // return; Fiber.try does not keep it going, and the VM runs again once cleared.
  vorn::test::register_test("script", "interrupts", [] {
    struct Case {
      const char* what;
      bool before;  // interrupted before the run, rather than from inside it
      const char* source;
    };
    const Case cases[] = {
        {"a while loop", false, "Native.interrupt()\nwhile (true) {}\n"},
        {"a counted loop", false, "Native.interrupt()\nvar n = 0\nfor (i in 0...1e15) n = n + 1\n"},
        {"a call", false, "class R {\n  static go(n) { n }\n}\nNative.interrupt()\nR.go(1)\nwhile (true) {}\n"},
        {"a loop in a tried fiber", false,
         "var tries = 0\nwhile (true) {\n  Fiber.new {\n    Native.interrupt()\n    while (true) {}\n  }.try()\n"
         "  tries = tries + 1\n}\n"},
        {"an interrupt that came between runs", true, "while (true) {}\n"},
    };
    for (const Case& c : cases) {
      ScriptVM t;
      t.host.bindMethod = [](const char*, const char* signature) -> WrenForeignMethodFn {
        if (strcmp(signature, "interrupt()") != 0) return nullptr;
        return [](WrenVM* vm) { wrenInterrupt(vm, SIGTERM); };
      };
      t.run("class Native {\n  foreign static interrupt()\n}\n", "native");
      std::string source = std::string("import \"native\" for Native\n") + c.source;
      if (c.before) wrenInterrupt(t.vm, SIGTERM);
      std::string what = std::string(c.what) + ": the run fails with the signal's name";
      EXPECT(what.c_str(), t.run(source) == WREN_RESULT_RUNTIME_ERROR &&
                               t.firstRuntimeError() == "Interrupted by SIGTERM." && wrenInterrupted(t.vm) == SIGTERM);
      wrenClearInterrupt(t.vm);
      t.host.output.clear();
      what = std::string(c.what) + ": cleared, the VM runs again";
      EXPECT(what.c_str(), t.run("var s = 0\nfor (i in 0...100) s = s + i\nSys.print(s)\n", "again") ==
                                   WREN_RESULT_SUCCESS &&
                               t.host.output == "4950\n" && wrenInterrupted(t.vm) == 0);
    }
    ScriptVM t;
    wrenInterrupt(t.vm, SIGINT);
    EXPECT("a Ctrl-C names SIGINT", t.run("while (true) {}\n") == WREN_RESULT_RUNTIME_ERROR &&
                                        t.firstRuntimeError() == "Interrupted by SIGINT.");
  });

  // Every loop runs as the iterate(_) / iteratorValue(_) method calls do: the same values, the
  // same end, the same errors, whatever the loop's body does to its variables.
  vorn::test::register_test("script", "for loops give what the iterate calls give", [] {
    const char* prelude =
        "var Down = 2..0\n"
        "class Countdown {\n  construct new(n) { _n = n }\n"
        "  iterate(i) { i == null ? _n : (i > 1 ? i - 1 : false) }\n  iteratorValue(i) { \"c%(i)\" }\n}\n";
    struct Case {
      const char* what;
      const char* body;
      const char* output;
    };
    const Case cases[] = {
        {"inclusive and exclusive ranges, up and down",
         "var out = \"\"\nfor (i in 1..4) out = out + \" %(i)\"\nfor (i in 0...3) out = out + \" %(i)\"\n"
         "for (i in 3..1) out = out + \" %(i)\"\nfor (i in 3...0) out = out + \" %(i)\"\nSys.print(out)",
         " 1 2 3 4 0 1 2 3 2 1 3 2 1\n"},
        {"empty and one-value ranges",
         "var out = \"\"\nfor (i in 2...2) out = out + \" a%(i)\"\nfor (i in 2..2) out = out + \" b%(i)\"\n"
         "for (i in -1..-1) out = out + \" c%(i)\"\nfor (x in []) out = out + \" d\"\nSys.print(out)",
         " b2 c-1\n"},
        {"fractional bounds step by one from the start",
         "var out = \"\"\nfor (r in [0.5..3, 1...3.5, 3.5..1, 0...0.5, -1.5...1, 2.5...2, 1..1.5, 0.25...0.25]) {\n"
         "  out = out + \" |\"\n  for (i in r) out = out + \" %(i)\"\n}\nSys.print(out)",
         " | 0.5 1.5 2.5 | 1 2 3 | 3.5 2.5 1.5 | 0 | -1.5 -0.5 0.5 | 2.5 | 1 |\n"},
        {"bounds where a step of one is lost or infinite",
         "var out = \"\"\nvar n = 0\nfor (i in 9007199254740992..9007199254740994) {\n"
         "  out = out + \" %(i == 9007199254740992)\"\n  n = n + 1\n  if (n == 3) break\n}\n"
         "for (i in 1..(1/0)) {\n  if (i > 3) break\n  out = out + \" %(i)\"\n}\n"
         "n = 0\nfor (i in (-1/0)...0) {\n  out = out + \" %(i)\"\n  n = n + 1\n  if (n == 2) break\n}\n"
         "for (r in [1..(0/0), 1...(0/0), (0/0)..1]) {\n  n = 0\n  for (i in r) {\n    out = out + \" %(i)\"\n"
         "    n = n + 1\n    if (n == 3) break\n  }\n}\nSys.print(out)",
         " true true true 1 2 3 -infinity -infinity 1 0 -1 1 0 -1 nan nan nan\n"},
        {"the body reassigns the loop variable",
         "var out = \"\"\nfor (i in 0..3) {\n  i = i * 10\n  out = out + \" %(i)\"\n}\n"
         "for (x in [1, 2]) {\n  x = \"x\"\n  out = out + \" %(x)\"\n}\nSys.print(out)",
         " 0 10 20 30 x x\n"},
        {"the body reassigns where the range came from",
         "var out = \"\"\nvar r = 0..2\nfor (i in r) {\n  r = 5..9\n  out = out + \" %(i)\"\n}\n"
         "var n = 2\nfor (i in 0..n) {\n  n = 10\n  out = out + \" %(i)\"\n}\nSys.print(out + \" %(r) %(n)\")",
         " 0 1 2 0 1 2 5..9 10\n"},
        {"lists growing, shrinking and emptied under the loop",
         "var out = \"\"\nvar l = [1, 2]\nfor (x in l) {\n  if (l.count < 4) l.add(x * 10)\n  out = out + \" %(x)\"\n}\n"
         "l = [1, 2, 3, 4]\nfor (x in l) {\n  l.removeAt(0)\n  out = out + \" %(x)\"\n}\n"
         "l = [7, 8]\nfor (x in l) {\n  l.clear()\n  out = out + \" %(x)\"\n}\nSys.print(out)",
         " 1 2 10 20 1 3 7\n"},
        {"break and continue, nested and with locals of their own",
         "var out = \"\"\nfor (i in 0..10) {\n  if (i == 2) continue\n  if (i == 5) break\n  out = out + \" %(i)\"\n}\n"
         "for (i in 0..2) {\n  for (j in 0..2) {\n    if (j > i) break\n    out = out + \" %(i)%(j)\"\n  }\n}\n"
         "for (i in 0..4) {\n  var sq = i * i\n  if (sq % 2 == 1) continue\n  out = out + \" %(sq)\"\n}\nSys.print(out)",
         " 0 1 3 4 00 10 11 20 21 22 0 4 16\n"},
        {"closures capture each pass's variable",
         "var fns = []\nfor (i in 0..2) fns.add(Fn.new { i })\n"
         "for (i in 0..2) {\n  fns.add(Fn.new { i })\n  i = i + 10\n}\n"
         "for (x in [\"a\", \"b\"]) fns.add(Fn.new { x })\n"
         "var out = \"\"\nfor (f in fns) out = out + \" %(f.call())\"\nSys.print(out)",
         " 0 1 2 10 11 12 a b\n"},
        {"sequences of other classes, and a range held in a module variable",
         "var out = \"\"\nfor (s in [0..1, [5, 6], \"ab\", {7: 8}, Countdown.new(2), 1...1, Down]) {\n"
         "  for (x in s) out = out + \" %(x)\"\n}\nSys.print(out)",
         " 0 1 5 6 a b 7:8 c2 c1 2 1 0\n"},
        {"a fiber yields from inside the loop",
         "var f = Fiber.new {\n  for (i in 0..2) Fiber.yield(i)\n  for (x in [3, 4]) Fiber.yield(x)\n}\n"
         "var out = \"\"\nwhile (true) {\n  var v = f.call()\n  if (f.isDone) break\n  out = out + \" %(v)\"\n}\nSys.print(out)",
         " 0 1 2 3 4\n"},
        {"an error in the body ends the loop where it stood",
         "var out = \"\"\nvar f = Fiber.new {\n  for (i in 0..3) {\n    if (i == 2) Fiber.abort(\"stop\")\n"
         "    out = out + \" %(i)\"\n  }\n}\nSys.print(\"%(f.try())%(out)\")",
         "stop 0 1\n"},
        {"iterate(_) and iteratorValue(_) called by hand",
         "var out = []\nfor (r in [1..3, 3..1, 1...3, 2...2, 2..2]) {\n"
         "  for (it in [null, 0/0, -5, 2, 2.5, 3, 1e300, \"x\"]) out.add(Fiber.new { r.iterate(it) }.try())\n"
         "  out.add(r.iteratorValue(\"v\"))\n}\n"
         "for (it in [null, 0, 1, 1.5, -1, 2, \"x\"]) out.add(Fiber.new { [5, 6].iterate(it) }.try())\n"
         "for (it in [0, 1, 1.5, -1, 2]) out.add(Fiber.new { [5, 6].iteratorValue(it) }.try())\nSys.print(out)",
         "[1, nan, -4, 3, false, false, false, Iterator must be a number., v, 3, nan, false, 1, 1.5, 2, 1e+300, "
         "Iterator must be a number., v, 1, nan, -4, false, false, false, false, Iterator must be a number., v, false, "
         "false, false, false, false, false, false, false, v, 2, nan, false, false, false, 2, 1e+300, Iterator must be a "
         "number., v, 0, 1, false, Iterator must be an integer., false, false, Iterator must be a number., 5, 6, "
         "Iterator must be an integer., 6, Iterator out of bounds.]\n"},
        {"a value that is no sequence", "for (x in 5) Sys.print(x)",
         "error: Num does not implement 'iterate(_)'.\n"},
        {"a range of a number and a string", "for (x in 1..\"a\") Sys.print(x)",
         "error: Right hand side of range must be a number.\n"},
    };
    std::set<int> kinds;
    for (const Case& c : cases) {
      ScriptVM plain;
      leaveSequenceStepsToCalls(plain.vm);
      std::string called = loopOutcome(plain, loopProgram(prelude, c.body, 0));
      EXPECT((std::string(c.what) + ": the method calls give `" + c.output + "`, got `" + called + "`").c_str(),
             called == c.output);
      // Pads 0-9 put each program's first loop's locals on every side of the one-byte loads.
      for (int pad = 0; pad < 10; pad++) {
        ScriptVM t;
        std::string got = loopOutcome(t, loopProgram(prelude, c.body, pad));
        EXPECT((std::string(c.what) + " after " + std::to_string(pad) + " locals: want `" + called + "`, got `" + got +
                "`").c_str(),
               got == called);
        for (int kind : dispatchedKinds(t.vm)) kinds.insert(kind);
      }
    }
    const int forms[][2] = {{FUSED_FOR_HEAD_ONE, FUSED_FOR_POP_LOOP_ONE},
                            {FUSED_FOR_HEAD_WIDE, FUSED_FOR_POP_LOOP_WIDE},
                            {FUSED_FOR_HEAD_MIXED, FUSED_FOR_POP_LOOP_MIXED}};
    for (const auto& form : forms) {
      EXPECT("the loops ran their heads and their ends in one step in each load form",
             kinds.count(form[0]) == 1 && kinds.count(form[1]) == 1);
    }
  });

  vorn::test::register_test("script", "subscripts and module variables answered in one step", [] {
    // Each program runs in Loop.run() on module variables; the outputs were worked out by
    // hand, and the same programs run once more with [_], [_]=(_) and remove(_) left to the
    // method calls.
    const char* prelude =
        "var Sum = 0\nvar Str = \"\"\nvar Items = []\nvar M = {}\nvar Nil = null\n"
        "class Bag {\n  construct new() { _items = [] }\n  add(x) { _items.add(x * 2) }\n  items { _items }\n}\n"
        "var Bags = Bag.new()\nclass Same {\n  construct new() {}\n  ==(other) { true }\n}\n"
        "class Base {\n  var tag = \"b\"\n  construct new() {}\n  tag { _tag }\n}\n"
        "class Plain is Base {\n  construct new() {}\n}\n"
        "class Deeper is Plain {\n  var extra = 2\n  construct new() {}\n  extra { _extra }\n}\n"
        "class Bare {\n  construct new(v) { _v = v }\n  v { _v }\n}\n";
    struct Case {
      const char* what;
      const char* body;
      const char* output;
    };
    const Case cases[] = {
        {"module sums of numbers, and of strings through the method",
         "for (i in 0..4) Sum = Sum + i\nfor (i in [1, 2]) Sum = Sum - i\nSum = Sum * 2\nSum = Sum / 7\n"
         "var t = \"b\"\nStr = Str + t\nStr = Str + t\nvar k = 0.5\nSum = Sum + k\nSys.print(\"%(Sum) %(Str)\")",
         "2.5 bb\n"},
        {"a module sum of null fails as the method does", "var one = 1\nNil = Nil + one",
         "error: Null does not implement '+(_)'.\n"},
        {"module sums whose numbers make a NaN, and sums of a NaN",
         "var inf = 1 / 0\nSum = inf\nSum = Sum - inf\nSys.print(Sum)\nSum = inf\nSum = Sum * 0\nSys.print(Sum)\n"
         "var one = 1\nSum = Sum + one\nSum = Sum - 1\nSys.print(\"%(Sum) %(Sum == Sum)\")\nSum = 2\nSum = Sum + one\nSys.print(Sum)",
         "nan\nnan\nnan false\n3\n"},
        {"map keys of every kind, missing keys and removals",
         "M[\"a\"] = 1\nM[2] = \"two\"\nM[true] = 3\nM[1..2] = 4\nM[\"a\" + \"b\"] = 5\n"
         "Sys.print(\"%(M[\"a\"]) %(M[2]) %(M[true]) %(M[1..2]) %(M[\"ab\"]) %(M[\"zz\"]) %(M[-0]) %(M.count)\")\n"
         "Sys.print(\"%(M.remove(\"a\")) %(M.remove(\"a\")) %(M.remove(true)) %(M.remove(\"a\" + \"b\")) %(M.count)\")\n"
         "for (i in 0...100) M[i] = i\nvar total = 0\nfor (i in 0...100) total = total + M[i]\n"
         "for (i in 0...100) M.remove(i)\nSys.print(\"%(total) %(M.count) %(M[2]) %(M.keys.toList)\")",
         "1 two 3 4 5 null null 5\n1 null 3 5 2\n4950 1 null [1..2]\n"},
        {"keys that are no value type",
         "var key = [1]\nSys.print(Fiber.new { M[key] = 2 }.try())\nSys.print(Fiber.new { M[key] }.try())\n"
         "Sys.print(Fiber.new { M.remove(key) }.try())\nSys.print(M.count)",
         "Key must be a value type.\nKey must be a value type.\nKey must be a value type.\n0\n"},
        {"list subscripts in range, from the end and out of it",
         "var l = [1, 2, 3]\nvar i = 2\nSys.print(\"%(l[0]) %(l[i]) %(l[-1]) %(l[0..1]) %(l.remove(2)) %(l)\")\n"
         "var half = 1.5\nSys.print(Fiber.new { l[half] }.try())\nSys.print(Fiber.new { l[i] }.try())",
         "1 3 3 [1, 2] 2 [1, 3]\nSubscript must be an integer.\nSubscript out of bounds.\n"},
        {"calls of module variables with a local argument",
         "for (i in 0...3) Items.add(i)\nfor (i in 0...3) Bags.add(i)\nvar x = \"b\"\n"
         "Sys.print(\"%(Items) %(Bags.items) %(Str.contains(x)) %(Items.contains(x))\")\n"
         "Sys.print(Fiber.new { Nil.foo(x) }.try())\nvar kept = Items.add(x)\nSys.print(\"%(kept) %(Items.add(x)) %(Items)\")\n"
         "for (i in 0...40) Items.add(i)\nSys.print(\"%(Items.count) %(Items[-1])\")",
         "[0, 1, 2] [0, 2, 4] false false\nNull does not implement 'foo(_)'.\nb b [0, 1, 2, b, b]\n45 39\n"},
        {"== and != of instances, null and a class with its own ==",
         "var a = Bag.new()\nvar b = Bag.new()\nvar n = Nil\nvar r = 1..2\nvar s = 1..2\n"
         "var e = Fiber.new { 1 }\nvar f = Fiber.new { 1 }\n"
         "Sys.print(\"%(a == a) %(a == b) %(a != b) %(a == n) %(n == n) %(n != a) %(r == s) %(r != s) %(e == f)\")\n"
         "if (a == n) Sys.print(\"null\") else Sys.print(\"bag\")\nif (n != a) Sys.print(\"differ\")\n"
         "Sys.print(\"%(Items == Items) %(Items != n) %(Same.new() == b) %(Same.new() != b)\")",
         "true false true false true true true false false\nbag\ndiffer\ntrue true true true\n"},
        {"field defaults of every level, and classes without any",
         "var p = Plain.new()\nvar d = Deeper.new()\nvar b = Bare.new(3)\n"
         "Sys.print(\"%(p.tag) %(d.tag) %(d.extra) %(b.v) %(Base.new().tag) %(Bag.new().items)\")",
         "b b 2 3 b []\n"},
    };
    std::set<int> kinds;
    for (const Case& c : cases) {
      ScriptVM plain;
      for (const char* name : {"[_]", "[_]=(_)", "remove(_)", "==(_)", "!=(_)", "<fields>()"}) {
        int symbol = wrenSymbolTableFind(&plain.vm->methodNames, name, strlen(name));
        if (symbol >= 0 && symbol < FAST_OP_SYMBOLS) plain.vm->fastOps[symbol] = FAST_OP_NONE;
      }
      std::string called = loopOutcome(plain, loopProgram(prelude, c.body, 0));
      EXPECT((std::string(c.what) + ": the method calls give `" + c.output + "`, got `" + called + "`").c_str(),
             called == c.output);
      ScriptVM t;
      std::string got = loopOutcome(t, loopProgram(prelude, c.body, 0));
      EXPECT((std::string(c.what) + ": want `" + c.output + "`, got `" + got + "`").c_str(), got == c.output);
      for (int kind : dispatchedKinds(t.vm)) kinds.insert(kind);
    }
    EXPECT("module sums and calls of module variables ran in one step",
           kinds.count(FUSED_ML_ADD_STORE_M) == 1 && kinds.count(FUSED_ML_SUB_STORE_M) == 1 &&
               kinds.count(FUSED_MC_MUL_STORE_M) == 1 && kinds.count(FUSED_MC_DIV_STORE_M) == 1 &&
               kinds.count(FUSED_ML_CALL) == 1);
  });

  vorn::test::register_test("script", "module sums of variables past the first 256", [] {
    // A module variable's index takes two bytes; the sums each store back into their own.
    std::string prelude;
    for (int i = 0; i < 600; i++) prelude += "var V" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    const char* body =
        "V350 = V350 * 2\nV450 = V450 / 2\nV520 = V520 - 1\nvar one = 1\nV400 = V400 + one\n"
        "Sys.print(\"%(V350) %(V450) %(V520) %(V400) %(V349) %(V351)\")";
    ScriptVM t;
    const std::string got = loopOutcome(t, loopProgram(prelude.c_str(), body, 0));
    EXPECT(("the sums land in their own variables, got `" + got + "`").c_str(), got == "700 225 519 401 349 351\n");
    const std::set<int> kinds = dispatchedKinds(t.vm);
    EXPECT("the sums ran in one step", kinds.count(FUSED_MC_MUL_STORE_M) == 1 && kinds.count(FUSED_MC_DIV_STORE_M) == 1 &&
                                            kinds.count(FUSED_MC_SUB_STORE_M) == 1 && kinds.count(FUSED_ML_ADD_STORE_M) == 1);
  });

  vorn::test::register_test("script", "a fiber's calls stop at its frame limit", [] {
    // The fiber's own frame and Deep.down(n) at frame n + 1: the deepest call made is the one
    // that fills the last of the fiber's MAX_CALL_FRAMES frames.
    ScriptVM t;
    const std::string got = loopOutcome(
        t, "class Deep {\n  static down(n) {\n    Depth = n\n    return down(n + 1)\n  }\n}\nvar Depth = 0\n"
           "var error = Fiber.new { Deep.down(1) }.try()\nSys.print(\"%(error) %(Depth)\")\n");
    EXPECT(("the call past the limit is refused as a stack overflow, got `" + got + "`").c_str(),
           got == "Stack overflow. " + std::to_string(MAX_CALL_FRAMES - 1) + "\n");
  });

  vorn::test::register_test("script", "a constructor passes over <fields>() only while its bodies are unchanged", [] {
    // The answer a class keeps about its <fields>() chain is dropped once a body is patched: a
    // breakpoint set in it after instances were made is reached (and, with no client, lifted)
    // by the next constructor.
    ScriptVM t;
    EXPECT("instances are made", t.run("class Bare {\n  construct new(v) { _v = v }\n  v { _v }\n}\n"
                                       "var a = Bare.new(1)\nvar b = Bare.new(2)\n") == WREN_RESULT_SUCCESS);
    ObjModule* mainModule = wrenGetModule(t.vm, wrenNewString(t.vm, "main"));
    int bare = mainModule == nullptr ? -1 : wrenSymbolTableFind(&mainModule->variableNames, "Bare", 4);
    int fields = wrenSymbolTableFind(&t.vm->methodNames, "<fields>()", 10);
    EXPECT("the class and the symbol are found", bare >= 0 && fields >= 0);
    if (bare < 0 || fields < 0) return;
    ObjClass* classObj = AS_CLASS(mainModule->variables.data[bare]);
    EXPECT("the class kept its answer", classObj->fieldsEpoch == t.vm->methodEpoch && classObj->fieldsNothing);
    ObjFn* body = classObj->methods.data[fields].fn;
    // The body shares its line with the module's own code, which the debugger searches first:
    // the body is put first in the module's list while the breakpoint is placed.
    ObjBuffer* functions = &mainModule->functions;
    int at = 0;
    while (at < functions->count && functions->data[at] != &body->obj) at++;
    EXPECT("the body is one of the module's functions", at < functions->count);
    if (at == functions->count) return;
    std::swap(functions->data[0], functions->data[at]);
    int index = wrenDebuggerAddBreakpoint(t.vm, "main", body->debug->sourceLines.data[0]);
    std::swap(functions->data[0], functions->data[at]);
    bool landed = index >= 0 && t.vm->debug.breakpoints[index].fn == body &&
                  *t.vm->debug.breakpoints[index].instruction == CODE_BREAKPOINT;
    EXPECT("the breakpoint lands in the <fields>() body", landed);
    if (!landed) return;
    uint8_t* patched = t.vm->debug.breakpoints[index].instruction;
    // Made through a call handle: nothing is compiled in between.
    WrenHandle* construct = wrenMakeCallHandle(t.vm, "new(_)");
    wrenEnsureSlots(t.vm, 2);
    wrenGetVariable(t.vm, "main", "Bare", 0);
    wrenSetSlotDouble(t.vm, 1, 3);
    EXPECT("another instance is made", wrenCall(t.vm, construct) == WREN_RESULT_SUCCESS);
    wrenReleaseHandle(t.vm, construct);
    EXPECT("the patched body ran", *patched != CODE_BREAKPOINT);
  });

  vorn::test::register_test("script", "a collection ends its sweep at the last dead object", [] {
    // After each collection no object on the list is marked and the VM's count is the list's
    // length; a full walk right after (an engine's collect hook turns the early end off) finds
    // nothing more to free.
    auto check = [](ScriptVM& t, const char* what) {
      WrenVM* vm = t.vm;
      wrenCollectGarbage(vm);
      uint64_t length = 0;
      bool marked = false;
      for (Obj* obj = vm->first; obj != nullptr; obj = obj->next) {
        length++;
        marked = marked || obj->isDark != 0;
      }
      vm->config.collectFn = [](WrenVM*) {};
      wrenCollectGarbage(vm);
      vm->config.collectFn = nullptr;
      uint64_t after = 0;
      for (Obj* obj = vm->first; obj != nullptr; obj = obj->next) after++;
      EXPECT((std::string(what) + ": no mark is left").c_str(), !marked);
      EXPECT((std::string(what) + ": the count is the list's length").c_str(), vm->objectCount == after);
      EXPECT((std::string(what) + ": every dead object was freed").c_str(), after == length);
      return length;
    };
    // Every run is in the module "main", whose variables the later runs change.
    ScriptVM t;
    EXPECT("the program runs",
           t.run("var early = []\nfor (i in 0...500) early.add(\"e%(i)\")\n"
                 "var keep = []\nfor (i in 0...2000) keep.add(\"k%(i)\")\nvar m = {}\nfor (k in keep) m[k] = 1\n") ==
               WREN_RESULT_SUCCESS);
    uint64_t full = check(t, "a collection after the run");
    uint64_t again = check(t, "a collection that finds every object alive");
    EXPECT("nothing died between the two", again == full);
    // The oldest strings die; the keys made after them live on the rest of the list. The
    // variable is cleared from here: a run would leave its own code dead at the list's end.
    ObjModule* mainModule = wrenGetModule(t.vm, wrenNewString(t.vm, "main"));
    int early = mainModule == nullptr ? -1 : wrenSymbolTableFind(&mainModule->variableNames, "early", 5);
    EXPECT("the early strings are dropped", early >= 0);
    if (early >= 0) mainModule->variables.data[early] = NULL_VAL;
    uint64_t dropped = check(t, "a collection whose dead objects are all near the head");
    EXPECT("the early strings and their list were freed", dropped + 500 <= again);
    t.host.output.clear();
    EXPECT("the live keys still read back",
           t.run("var n = 0\nfor (k in keep) n = n + m[k]\nSys.print(\"%(n) %(keep[1999])\")\n") ==
                   WREN_RESULT_SUCCESS &&
               t.host.output == "2000 k1999\n");
    uint64_t read = check(t, "a collection after the keys were read");
    for (const char* name : {"keep", "m"}) {
      int slot = mainModule == nullptr ? -1 : wrenSymbolTableFind(&mainModule->variableNames, name, strlen(name));
      EXPECT("the keys are dropped", slot >= 0);
      if (slot >= 0) mainModule->variables.data[slot] = NULL_VAL;
    }
    uint64_t last = check(t, "a collection after the keys died");
    EXPECT("the keys, their list and the map were freed", last + 2002 <= read);
  });

  vorn::test::register_test("script", "a map table's resize counts its net growth", [] {
    // Emptying a map shrinks its table step by step; each new table is smaller than the one it
    // replaces, so at the default heap growth none of the shrinks starts a collection.
    ScriptVM t;
    EXPECT("the map is filled", t.run("var m = {}\nfor (i in 0...50000) m[i] = i\n") == WREN_RESULT_SUCCESS);
    wrenCollectGarbage(t.vm);
    static thread_local int collections;
    collections = 0;
    t.vm->config.collectFn = [](WrenVM*) { collections++; };
    bool emptied = t.run("for (i in 0...50000) m.remove(i)\nSys.print(m.count)\n") == WREN_RESULT_SUCCESS;
    t.vm->config.collectFn = nullptr;
    EXPECT("the map is emptied", emptied && t.host.output == "0\n");
    EXPECT("no shrink started a collection", collections == 0);
  });

  vorn::test::register_test("script", "objects outside the cells are handed back when the VM is freed", [] {
    // A memory function that refuses the cells' chunks makes every object a block of its own;
    // freeing the VM gives back each one, classes (freed last) and instances alike.
    ScriptVM t(0, false, true, true);
    bool ran = t.run("class A {\n  construct new(v) { _v = v }\n  v { _v }\n}\nclass B is A {\n"
                     "  construct new(v) { super(v) }\n}\nvar keep = [A.new(1), B.new(\"two\"), Fn.new { 3 }]\n"
                     "Sys.print(keep.map {|x| x is Fn ? x.call() : x.v }.toList)\n") == WREN_RESULT_SUCCESS;
    EXPECT("the script runs with every object a block",
           ran && t.host.output == "[1, two, 3]\n" && t.vm->cells.chunks == nullptr);
    t.freeVM();
    EXPECT("freeing the VM hands every block back", t.host.blocks.empty());
  });

  vorn::test::register_test("script", "dead objects' cells are reused by objects of their size", [] {
    // Rounds of 3000 instances of each of three sizes, all dropped and collected: after the
    // first round the dead cells hold the next, so the memory function is asked for little more
    // (each round's call is compiled into the module: a few hundred bytes).
    ScriptVM t(0, false, true);
    auto outstanding = [&] {
      size_t bytes = 0;
      for (const auto& block : t.host.blocks) bytes += block.second;
      return bytes;
    };
    bool ran = t.run("class S {\n  construct new(a) { _a = a }\n}\nclass M {\n  construct new(a) {\n"
                     "    _a = a\n    _b = a\n    _c = a\n    _d = a\n  }\n}\nclass L {\n  construct new(a) {\n"
                     "    _a = a\n    _b = a\n    _c = a\n    _d = a\n    _e = a\n    _f = a\n    _g = a\n"
                     "    _h = a\n    _i = a\n  }\n}\nvar keep = List.filled(9000, null)\n"
                     "var round = Fn.new {\n  for (i in 0...3000) {\n    keep[i] = S.new(i)\n"
                     "    keep[3000 + i] = M.new(i)\n    keep[6000 + i] = L.new(i)\n  }\n"
                     "  for (i in 0...9000) keep[i] = null\n}\n") == WREN_RESULT_SUCCESS;
    size_t after[8] = {};
    for (int i = 0; i < 8 && ran; i++) {
      ran = t.run("round.call()\n") == WREN_RESULT_SUCCESS;
      wrenCollectGarbage(t.vm);
      after[i] = outstanding();
    }
    EXPECT("the rounds run", ran);
    EXPECT(("the second to eighth rounds take under 16 KiB more: " + std::to_string(after[1]) + " then " +
            std::to_string(after[7]) + " bytes").c_str(),
           ran && after[1] != 0 && after[7] <= after[1] + 16384);
  });

  vorn::test::register_test("script", "objects made past the heap's threshold start collections", [] {
    // Two million dead instances of about 50 bytes, made in one run with no collection asked
    // for: the allocations themselves must collect, so the memory held stays a few heaps' worth.
    ScriptVM t(0, false, true);
    bool ran = t.run("class S {\n  construct new(a) { _a = a }\n}\nfor (i in 0...2000000) S.new(i)\n") ==
               WREN_RESULT_SUCCESS;
    size_t bytes = 0;
    for (const auto& block : t.host.blocks) bytes += block.second;
    EXPECT(("the run holds under 48 MiB at its end: " + std::to_string(bytes) + " bytes").c_str(),
           ran && bytes != 0 && bytes < (size_t)48 << 20);
  });

  vorn::test::register_test("script", "a traced VM reports the free of each object it traced", [] {
    // Instances live in cells: each one traced as made (kind 2) is traced again when its cell is
    // given back (kind 3), by the same address.
    static std::set<void*> made, freed;
    static std::map<void*, std::string> freed_as;
    made.clear();
    freed.clear();
    freed_as.clear();
    ScriptVM t;
    t.vm->config.traceFn = [](WrenVM*, int kind, const char* text, double, void* memory) {
      if (kind == 2 && text != nullptr && std::string(text).rfind("[Dot]", 0) == 0) made.insert(memory);
      if (kind == 3) freed.insert(memory);
      if (kind == 3) freed_as[memory] = text != nullptr ? std::string(text, strnlen(text, 64)) : "(null)";
    };
    t.vm->config.trackAllocations = 1;
    bool ran = t.run("class Dot {\n  construct new() {}\n}\nvar keep = []\nfor (i in 0...100) keep.add(Dot.new())\n") ==
                   WREN_RESULT_SUCCESS &&
               t.run("keep = null\n") == WREN_RESULT_SUCCESS;
    wrenCollectGarbage(t.vm);
    t.vm->config.trackAllocations = 0;
    t.vm->config.traceFn = nullptr;
    size_t seen = 0;
    for (void* memory : made) seen += freed.count(memory);
    EXPECT(("100 instances traced as made, and each as freed: " + std::to_string(made.size()) + ", " +
            std::to_string(seen)).c_str(),
           ran && made.size() == 100 && seen == 100);
    size_t tagged = 0;
    for (void* memory : made) tagged += freed_as.count(memory) && freed_as[memory].rfind("[deallocate]", 0) == 0;
    EXPECT("and each instance's free is traced with the text of a free", tagged == 100);
  });

  vorn::test::register_test("script", "a traced collection's summary carries the MiB it freed", [] {
    // Kind 4's number is what its text shows: from the heap before, less the heap after.
    static std::vector<std::pair<std::string, double>> summaries;
    summaries.clear();
    ScriptVM t;
    bool ran = t.run("var keep = []\nfor (i in 0...20000) keep.add([i, i + 1])\n") == WREN_RESULT_SUCCESS &&
               t.run("keep = null\n") == WREN_RESULT_SUCCESS;
    t.vm->config.traceFn = [](WrenVM*, int kind, const char* text, double number, void*) {
      if (kind == 4 && text != nullptr) summaries.emplace_back(text, number);
    };
    wrenCollectGarbage(t.vm);
    t.vm->config.traceFn = nullptr;
    double from = 0, to = 0;
    const bool parsed =
        summaries.size() == 1 && sscanf(summaries[0].first.c_str(), "GC - %*fms - from %lfMB => %lfMB", &from, &to) == 2;
    EXPECT(("one summary, its number the MiB freed: " + (summaries.empty() ? std::string("none") : summaries[0].first + " / " +
                                                          std::to_string(summaries[0].second)))
               .c_str(),
           ran && parsed && to > 0.01 && from > to && std::fabs(summaries[0].second - (from - to)) < 0.0011);
  });

  vorn::test::register_test("script", "a traced allocation lists the frames that made it", [] {
    // A constructor's stub makes the object: a foreign class's with its first instruction, a
    // script class's after its profile mark. Both list the stub's frame above the caller's,
    // named as it is called.
    static std::vector<std::string> texts;
    texts.clear();
    ScriptVM t;
    t.host.bindClass = [](const char*) {
      return WrenForeignClassMethods{[](WrenVM* vm) { wrenSetSlotNewForeign(vm, 0, 0, 8); }, nullptr};
    };
    t.vm->config.traceFn = [](WrenVM*, int kind, const char* text, double, void*) {
      if (kind == 2 && text != nullptr) texts.emplace_back(text);
    };
    t.vm->config.trackAllocations = 1;
    bool ran = t.run("foreign class F {\n  construct new() {}\n}\nclass P {\n  construct new() {}\n}\n"
                     "var f = F.new()\nvar p = P.new()\n") == WREN_RESULT_SUCCESS;
    t.vm->config.trackAllocations = 0;
    auto framesOf = [](const std::string& tag) {
      std::vector<std::string> frames;
      for (const std::string& text : texts) {
        if (text.rfind(tag + "\x1f", 0) != 0) continue;
        std::istringstream parts(text.substr(tag.size() + 1));
        for (std::string part; std::getline(parts, part, '\x1f');) frames.push_back(part);
        break;
      }
      return frames;
    };
    std::vector<std::string> foreign = framesOf("[Foreign]");
    std::vector<std::string> instance = framesOf("[P]");
    EXPECT("a foreign object's text lists its constructor and line 7",
           ran && foreign.size() == 2 && foreign[1] == "[main line 7] in (script)");
    EXPECT("an instance's text lists its constructor and line 8",
           ran && instance.size() == 2 && instance[1] == "[main line 8] in (script)");
    EXPECT("the stub's frame is its class's constructor at its declaration's line (" + (foreign.empty() ? "" : foreign[0]) + ", " +
               (instance.empty() ? "" : instance[0]) + ")",
           foreign.size() == 2 && foreign[0] == "[main line 2] in F.new()" && instance.size() == 2 &&
               instance[0] == "[main line 5] in P.new()");
  });

  vorn::test::register_test("script", "a missing imported variable's error is traced at its own line", [] {
    // The import's names run onto the next lines; the error text for the missing one is made
    // with the frame at that name's line, not the module's load on the first.
    static std::vector<std::string> texts;
    texts.clear();
    ScriptVM t;
    t.host.modules["lib"] = "var A = 1\nvar B = 2\n";
    t.vm->config.traceFn = [](WrenVM*, int kind, const char* text, double, void*) {
      if (kind == 2 && text != nullptr && std::string(text).rfind("[String]", 0) == 0) texts.emplace_back(text);
    };
    t.vm->config.trackAllocations = 1;
    bool failed = t.run("import \"lib\" for A,\n  B,\n  Missing\n") == WREN_RESULT_RUNTIME_ERROR;
    t.vm->config.trackAllocations = 0;
    auto tracedAt = [](const char* frame) {
      for (const std::string& text : texts) {
        if (text.find(std::string("\x1f") + frame) != std::string::npos) return true;
      }
      return false;
    };
    bool named = false, atLine = false;
    for (const auto& report : t.host.reports) {
      if (report.type == WREN_ERROR_RUNTIME) named = report.message.find("'Missing'") != std::string::npos;
      if (report.type == WREN_ERROR_STACK_TRACE) atLine = report.module == "main" && report.line == 3;
    }
    EXPECT("the import fails on the missing name at line 3", failed && named && atLine);
    EXPECT("the error's text is traced at line 3", tracedAt("[main line 3] in (script)"));
  });

  vorn::test::register_test("script", "profile marks pair each method's enter with its leave", [] {
    // The compiler marks methods only when a trace hook is set; a return statement leaves too.
    static std::vector<std::string> events;
    events.clear();
    ScriptVM t;
    t.vm->config.traceFn = [](WrenVM*, int kind, const char* text, double, void*) {
      if (kind == 0) events.push_back(std::string("enter ") + (text != nullptr ? text : "(null)"));
      else if (kind == 1) events.push_back(text == nullptr ? "leave" : "leave with a text");
      else if (kind != 2 && kind != 3) events.push_back("kind " + std::to_string(kind));
    };
    bool ran = t.run("class P {\n  static outer(n) {\n    if (n > 0) return inner() + n\n    return 0\n  }\n"
                     "  static inner() { 2 }\n}\nSys.print([P.outer(1), P.outer(0)])\n") == WREN_RESULT_SUCCESS;
    t.vm->config.traceFn = nullptr;
    const std::vector<std::string> expected = {"enter P.outer(_) ['main' line 2]", "enter P.inner() ['main' line 6]",
                                               "leave", "leave", "enter P.outer(_) ['main' line 2]", "leave"};
    std::string got;
    for (const std::string& event : events) got += event + "; ";
    EXPECT("two calls of outer, the first calling inner: " + got, ran && t.host.output == "[3, 0]\n" && events == expected);
  });

  vorn::test::register_test("script", "a constructor's profile mark names its stub at its declaration's line", [] {
    // The stub marks itself (the initialiser has no mark of its own), named as it is called.
    static std::vector<std::string> events;
    events.clear();
    ScriptVM t;
    t.vm->config.traceFn = [](WrenVM*, int kind, const char* text, double, void*) {
      if (kind == 0) events.push_back(std::string("enter ") + (text != nullptr ? text : "(null)"));
      else if (kind == 1) events.push_back("leave");
    };
    bool ran = t.run("class P {\n  construct new(a,\n      b) {\n    _a = a\n  }\n  construct zero() {}\n}\n"
                     "P.new(1, 2)\nP.zero()\n") == WREN_RESULT_SUCCESS;
    t.vm->config.traceFn = nullptr;
    const std::vector<std::string> expected = {"enter P.new(_,_) ['main' line 3]", "leave", "enter P.zero() ['main' line 6]",
                                               "leave"};
    std::string got;
    for (const std::string& event : events) got += event + "; ";
    EXPECT("each construction marks its stub with the class, the signature and its line: " + got, ran && events == expected);
  });

  vorn::test::register_test("script", "failed allocation", [] {
    ScriptVM t(64u * 1024u * 1024u);
    EXPECT("a refused allocation fails the fiber",
           t.run("var r = Fiber.new { List.filled(100000000, 0) }.try()\nSys.print(r)\nSys.print(\"after\")\n") ==
               WREN_RESULT_SUCCESS &&
               t.host.output == "Out of memory.\nafter\n");
    t.host.output.clear();
    EXPECT("an uncaught one ends the run", t.run("var s = \"x\" * 10\nList.filled(200000000, s)\n", "two") ==
                                               WREN_RESULT_RUNTIME_ERROR &&
                                               t.firstRuntimeError() == "Out of memory.");
    EXPECT("the VM keeps working", t.run("Sys.print(1 + 1)\n", "three") == WREN_RESULT_SUCCESS && t.host.output == "2\n");
  });
}

VORN_TEST_REGISTRAR(registerRunTests);

}  // namespace

}}  // namespace VORN_UNIT
