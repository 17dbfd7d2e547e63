#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/lib/wren/wren_test_files.h"

extern "C" {
#include "core/runtime/lib/wren/wren_compiler.h"
#include "core/runtime/lib/wren/wren_debug.h"
#include "core/runtime/lib/wren/wren_fixed.h"
#include "core/runtime/lib/wren/wren_gc.h"
#include "core/runtime/lib/wren/wren_pages.h"
#include "core/runtime/lib/wren/wren_value.h"
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("script");


// Collects compile errors as "[line] message", and where each was as "module:line".
struct Captured {
  std::vector<std::string> errors;
  std::vector<std::string> where;
  std::vector<std::pair<int, std::string>> traces;
};

void captureError(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message) {
  auto* captured = static_cast<Captured*>(wrenGetUserData(vm));
  if (type != WREN_ERROR_COMPILE) return;
  captured->errors.push_back("[" + std::to_string(line) + "] " + message);
  captured->where.push_back(std::string(module ? module : "?") + ":" + std::to_string(line));
}

void captureTrace(WrenVM* vm, int kind, const char* text, double number, void* pointer) {
  (void)number;
  (void)pointer;
  auto* captured = static_cast<Captured*>(wrenGetUserData(vm));
  captured->traces.emplace_back(kind, text != nullptr ? text : "");
}

struct TestVM {
  Captured captured;
  WrenVM* vm = nullptr;
  explicit TestVM(bool trace = false, uint64_t heap = 0) {
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.errorFn = captureError;
    if (trace) config.traceFn = captureTrace;
    if (heap != 0) {
      config.initialHeapSize = heap;
      config.minHeapSize = heap;
      config.heapGrowthPercent = 0;
    }
    config.userData = &captured;
    vm = wrenNewVM(&config);
  }
  ~TestVM() { wrenFreeVM(vm); }
  ObjClosure* compile(const std::string& source, const char* module = "test") {
    captured.errors.clear();
    captured.where.clear();
    return wrenCompileSource(vm, module, source.c_str(), false, true);
  }
  ObjModule* module(const char* name) {
    Value nameValue = wrenNewString(vm, name);
    return wrenGetModule(vm, nameValue);
  }
};

// Every function compiled into the module, dumped in compile order.
std::string dumpModule(WrenVM* vm, ObjModule* module) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  for (int i = 0; i < module->functions.count; i++) {
    ObjFn* fn = reinterpret_cast<ObjFn*>(module->functions.data[i]);
    if (fn->debug->name == nullptr) continue;
    wrenDumpCodeTo(out, vm, fn);
  }
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

using vorn::script_test::listWrenFiles;
using vorn::script_test::readFile;

// Expectations stand in comments:
//   // expect error line N: <label>: <message>
//   // expect dump: <text of one dump line, in order>
//   // option: trace        (compile with a trace hook installed)
void runCompileSection(const std::string& name, const std::string& source) {
  std::vector<std::string> expectedErrors;
  std::vector<std::string> expectedDump;
  bool trace = false;
  std::istringstream lines(source);
  std::string line;
  const std::string errorMark = "// expect error line ";
  const std::string dumpMark = "// expect dump: ";
  while (std::getline(lines, line)) {
    size_t at = line.find(errorMark);
    if (at != std::string::npos) {
      std::string rest = line.substr(at + errorMark.size());
      size_t colon = rest.find(": ");
      expectedErrors.push_back("[" + rest.substr(0, colon) + "] " + rest.substr(colon + 2));
    }
    at = line.find(dumpMark);
    if (at != std::string::npos) expectedDump.push_back(line.substr(at + dumpMark.size()));
    if (line.find("// option: trace") != std::string::npos) trace = true;
  }

  TestVM t(trace);
  ObjClosure* closure = t.compile(source, name.c_str());
  const auto& errors = t.captured.errors;
  std::string outcome = name + ": compiles exactly when no error is expected";
  EXPECT(outcome.c_str(), (closure == nullptr) == !expectedErrors.empty());
  size_t count = std::max(errors.size(), expectedErrors.size());
  for (size_t i = 0; i < count; i++) {
    std::string got = i < errors.size() ? errors[i] : "(none)";
    std::string want = i < expectedErrors.size() ? expectedErrors[i] : "(none)";
    std::string description = name + ": " + want + " / got " + got;
    EXPECT(description.c_str(), got == want);
  }

  if (!expectedDump.empty()) {
    std::string dump = closure != nullptr ? dumpModule(t.vm, t.module(name.c_str())) : "";
    size_t position = 0;
    bool shown = false;
    for (const std::string& want : expectedDump) {
      size_t found = dump.find(want, position);
      std::string description = name + ": dump line " + want;
      EXPECT(description.c_str(), found != std::string::npos);
      if (found != std::string::npos) position = found + want.size();
      if (found == std::string::npos && !shown) {
        fprintf(stderr, "%s", dump.c_str());
        shown = true;
      }
    }
  }
}

// Expectations stand in comments:
//   // expect error line N: <label>: <message>
//   // expect dump: <text of one dump line, in order>
//   // option: trace        (compile with a trace hook installed)
// A line "// ----" starts a new section, compiled as a module of its own; earlier
// lines are blanked so that line numbers stay those of the file.
void runCompileFile(const std::string& path) {
  std::string source = readFile(path);
  std::string name = path.substr(path.rfind('/') + 1);
  std::istringstream lines(source);
  std::string line;
  std::string section;
  std::string padding;
  int index = 0;
  auto flush = [&] {
    runCompileSection(name + "#" + std::to_string(index++), section);
  };
  while (std::getline(lines, line)) {
    if (line == "// ----") {
      flush();
      padding += std::string(static_cast<size_t>(std::count(section.begin(), section.end(), '\n')) -
                                 static_cast<size_t>(std::count(padding.begin(), padding.end(), '\n')) + 1,
                             '\n');
      section = padding;
      continue;
    }
    section += line + "\n";
  }
  flush();
}

std::string compileFolder() { return std::string(vorn::test::source_root()) + "core/runtime/lib/wren/tests/compile/"; }

uint64_t bitsOf(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

double doubleOf(uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

std::string numText(double value) {
  char buffer[32];
  int length = wrenNumToText(value, buffer);
  return std::string(buffer, static_cast<size_t>(length));
}

std::string fixedText(fixed_t value, int decimals) {
  char buffer[24];
  fixed_to_text(value, buffer, decimals);
  return buffer;
}

// The keys of a map in its order, holes left out.
std::vector<Value> orderOf(ObjMap* map) {
  std::vector<Value> keys;
  for (int i = 0; i < map->orderedKeys.count; i++) {
    if (!IS_UNDEFINED(map->orderedKeys.data[i])) keys.push_back(map->orderedKeys.data[i]);
  }
  return keys;
}

std::vector<std::string> keysOf(ObjMap* map) {
  std::vector<std::string> keys;
  for (Value key : orderOf(map)) keys.push_back(AS_CSTRING(key));
  return keys;
}

// Whether every key of the table has its place in the key order and its own hash beside it,
// and the order has no more holes than keys.
bool placesHold(ObjMap* map) {
  if ((uint32_t)map->orderedKeys.count - map->count > map->count) return false;
  uint32_t live = 0;
  for (uint32_t i = 0; i < map->capacity; i++) {
    if (IS_UNDEFINED(map->entries[i].key)) continue;
    live++;
    uint32_t place = map->entries[i].meta.place;
    if (place >= (uint32_t)map->orderedKeys.count || map->orderedKeys.data[place] != map->entries[i].key) return false;
    if (map->entries[i].meta.hash != wrenHashValue(map->entries[i].key)) return false;
  }
  return live == map->count;
}


// A plain table that follows the map's probing rules step by step: linear probing from
// hash mod capacity, first tombstone reused, 75 percent load, doubling from 4, halving
// below 75 percent of half, re-insertion in slot order. The VM's map must hold every key
// in the same slot, since iterators are slot indices.
struct MapModel {
  enum State : uint8_t { kEmpty, kTombstone, kFull };
  std::vector<State> states;
  std::vector<Value> keys;
  std::vector<Value> values;
  // Keys in insertion order; a removed key leaves UNDEFINED_VAL at its place, which the slot's
  // orderIndex names, so removing stays constant-time on large tables.
  std::vector<Value> order;
  std::vector<size_t> orderIndex;
  uint32_t count = 0;

  uint32_t capacity() const { return (uint32_t)states.size(); }

  // Slot of key, or the insertion slot with found false.
  uint32_t find(Value key, bool* found) const {
    *found = false;
    uint32_t cap = capacity();
    uint32_t index = wrenHashValue(key) % cap;
    int64_t tombstone = -1;
    for (uint32_t step = 0; step < cap; step++, index = (index + 1) % cap) {
      if (states[index] == kEmpty) return tombstone >= 0 ? (uint32_t)tombstone : index;
      if (states[index] == kTombstone) {
        if (tombstone < 0) tombstone = index;
      } else if (wrenValuesEqual(keys[index], key)) {
        *found = true;
        return index;
      }
    }
    return (uint32_t)tombstone;
  }

  void resize(uint32_t cap) {
    MapModel next;
    next.states.assign(cap, kEmpty);
    next.keys.assign(cap, UNDEFINED_VAL);
    next.values.assign(cap, FALSE_VAL);
    next.orderIndex.assign(cap, 0);
    for (uint32_t i = 0; i < capacity(); i++) {
      if (states[i] != kFull) continue;
      bool found;
      uint32_t slot = next.find(keys[i], &found);
      next.states[slot] = kFull;
      next.keys[slot] = keys[i];
      next.values[slot] = values[i];
      next.orderIndex[slot] = orderIndex[i];
    }
    states = next.states;
    keys = next.keys;
    values = next.values;
    orderIndex = next.orderIndex;
  }

  void set(Value key, Value value) {
    if ((uint64_t)capacity() * 75 / 100 < (uint64_t)count + 1) resize(std::max<uint32_t>(capacity() * 2, 4));
    bool found;
    uint32_t slot = find(key, &found);
    if (!found) {
      count++;
      orderIndex[slot] = order.size();
      order.push_back(key);
      states[slot] = kFull;
      keys[slot] = key;
    }
    values[slot] = value;
  }

  void remove(Value key) {
    if (capacity() == 0) return;
    bool found;
    uint32_t slot = find(key, &found);
    if (!found) return;
    order[orderIndex[slot]] = UNDEFINED_VAL;
    states[slot] = kTombstone;
    keys[slot] = UNDEFINED_VAL;
    count--;
    if (count == 0) {
      states.clear();
      keys.clear();
      values.clear();
      order.clear();
      orderIndex.clear();
    } else if (capacity() > 4 && count < capacity() / 2 * 75 / 100) {
      resize(std::max<uint32_t>(capacity() / 2, 4));
    }
  }
};

// Whether the VM's map holds what the model holds, slot by slot and in key order.
bool sameAsModel(ObjMap* map, const MapModel& model) {
  if (map->capacity != model.capacity() || map->count != model.count) return false;
  std::vector<Value> order = orderOf(map);
  std::vector<Value> modelOrder;
  for (Value key : model.order) {
    if (!IS_UNDEFINED(key)) modelOrder.push_back(key);
  }
  if (order.size() != modelOrder.size() || !placesHold(map)) return false;
  for (size_t i = 0; i < modelOrder.size(); i++) {
    if (!wrenValuesEqual(order[i], modelOrder[i])) return false;
  }
  for (uint32_t i = 0; i < model.capacity(); i++) {
    const MapEntry& entry = map->entries[i];
    switch (model.states[i]) {
      case MapModel::kEmpty:
        if (!IS_UNDEFINED(entry.key) || !IS_FALSE(entry.value)) return false;
        break;
      case MapModel::kTombstone:
        if (!IS_UNDEFINED(entry.key) || entry.value != TRUE_VAL) return false;
        break;
      case MapModel::kFull:
        if (!wrenValuesEqual(entry.key, model.keys[i]) || entry.value != model.values[i]) return false;
        break;
    }
  }
  return true;
}

// A memory function's block as two cases use it: its size in a head of kBlockHead bytes before
// the block and `tail` bytes of room past its end. Gives the block's old size (0 for a new one)
// and the resized block, null for a size of 0 (the block freed) or a failed allocation.
constexpr size_t kBlockHead = 16;
unsigned char* resize_headed_block(void* memory, size_t size, size_t tail, size_t* old) {
  unsigned char* base = memory != nullptr ? static_cast<unsigned char*>(memory) - kBlockHead : nullptr;
  *old = 0;
  if (base != nullptr) memcpy(old, base, sizeof(*old));
  if (size == 0) {
    free(base);
    return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(realloc(base, kBlockHead + size + tail));
  if (grown == nullptr) return nullptr;
  memcpy(grown, &size, sizeof(size));
  return grown + kBlockHead;
}

void registerScriptTests() {
  vorn::test::register_test("script", "compile files", [] {
    auto files = listWrenFiles(compileFolder());
    EXPECT("the compile test folder holds programs", files.size() >= 8);
    for (const auto& file : files) runCompileFile(file);
  });

  vorn::test::register_test("script", "compile limits", [] {
    auto firstError = [](TestVM& t, const std::string& source) {
      ObjClosure* closure = t.compile(source);
      return closure == nullptr && !t.captured.errors.empty() ? t.captured.errors[0] : std::string("(compiled)");
    };
    {
      // 255 locals besides slot 0 fit; one more is reported.
      std::string ok = "{\n";
      for (int i = 0; i < 255; i++) ok += "var v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
      TestVM t;
      EXPECT("255 locals compile", firstError(t, ok + "}\n") == "(compiled)");
      TestVM t2;
      EXPECT("a 257th local is reported", firstError(t2, ok + "var extra = 1\n}\n") ==
                                              "[257] Error at '1': Cannot declare more than 256 variables in one scope.");
      std::string loop = "{\n";
      for (int i = 0; i < 254; i++) loop += "var v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
      TestVM t3;
      EXPECT("a for loop needs two free slots",
             firstError(t3, loop + "for (i in 1) {}\n}\n").find("Not enough space for for-loops internal variables") !=
                 std::string::npos);
    }
    {
      // A loop at the top level whose body is a bare break or continue (the script fuzzer's
      // find: the compiler aborted the process on these).
      const char* sources[] = {"while (true) break\n", "for (i in [1, 2]) continue\n",
                               "var n = 0\nwhile (n < 3) if (n == 1) break else n = n + 1\n"};
      for (const char* source : sources) {
        TestVM t;
        EXPECT((std::string("compiles: ") + source).c_str(), firstError(t, source) == "(compiled)");
      }
      TestVM t;
      EXPECT("an error before such a loop is reported",
             firstError(t, "if (!(m.abort(\"no\") else { while (true) break }\n") != "(compiled)");
      TestVM run;
      EXPECT("and the loop runs", wrenInterpret(run.vm, "loops", "var n = 0\nwhile (true) break\n"
                                                                "for (i in [1, 2, 3]) if (i == 2) continue else n = n + i\n"
                                                                "if (n != 4) Fiber.abort(\"n is %(n)\")\n") ==
                                      WREN_RESULT_SUCCESS);
    }
    {
      // A closure capturing 257 variables of its enclosing function.
      std::string source = "Fn.new {\n";
      for (int i = 0; i < 200; i++) source += "var a" + std::to_string(i) + " = 0\n";
      source += "Fn.new {\n";
      for (int i = 0; i < 200; i++) source += "a" + std::to_string(i) + "\n";
      source += "}\n}\n";
      TestVM t;
      EXPECT("200 upvalues compile", firstError(t, source) == "(compiled)");
      std::string many = "Fn.new {\n";
      for (int i = 0; i < 250; i++) many += "var a" + std::to_string(i) + " = 0\n";
      many += "Fn.new {\n";
      for (int i = 0; i < 250; i++) many += "var b" + std::to_string(i) + " = 0\n";
      many += "Fn.new {\n";
      for (int i = 0; i < 250; i++) many += "a" + std::to_string(i) + "\n";
      for (int i = 0; i < 7; i++) many += "b" + std::to_string(i) + "\n";
      many += "}\n}\n}\n";
      TestVM t2;
      EXPECT("a 257th upvalue is reported",
             firstError(t2, many).find("A function cannot capture more than 256 variables.") != std::string::npos);
    }
    {
      // JUMP_IF over the then branch; each "a = a" statement is 7 bytes (LOAD, STORE, POP).
      auto jumpSource = [](int statements, int extraNulls) {
        std::string source = "var a = 1\nif (a) {\n";
        for (int i = 0; i < statements; i++) source += "a = a\n";
        for (int i = 0; i < extraNulls; i++) source += "null\n";
        return source + "}\n";
      };
      // The then branch is statements * 7 + nulls * 2 bytes (NULL, POP).
      TestVM t;
      EXPECT("a jump over 65,535 bytes is accepted", firstError(t, jumpSource(9361, 4)) == "(compiled)");
      TestVM t2;
      std::string error = firstError(t2, jumpSource(9362, 1));
      EXPECT("a jump over 65,536 bytes is reported", error.find("Too much code to jump over.") != std::string::npos);
      std::string loop = "var a = 1\nwhile (a) {\n";
      for (int i = 0; i < 9400; i++) loop += "a = a\n";
      TestVM t3;
      EXPECT("an over-long loop is reported", firstError(t3, loop + "}\n").find("Too much code to jump over.") !=
                                                 std::string::npos);
    }
    {
      // Each expression that fails to start gives its nesting level back: a long run of them
      // is reported one by one, never as deep nesting.
      std::string stars;
      for (int i = 0; i < 1100; i++) stars += "*\n";
      TestVM t;
      const std::string first = firstError(t, stars);
      const std::string last = t.captured.errors.empty() ? "(none)" : t.captured.errors.back();
      EXPECT("1100 failed expressions are each reported, the last on its own line (" + last + ")",
             first == "[1] Error at '*': Expected expression." && last == "[1100] Error at '*': Expected expression.");
    }
    {
      // Deep nesting is an error, never a native stack overflow.
      TestVM t;
      std::string deep = "var a = " + std::string(100000, '(') + "1" + std::string(100000, ')') + "\n";
      EXPECT("deeply nested parentheses", firstError(t, deep).find("Code is nested too deeply.") != std::string::npos);
      EXPECT("one report for deep nesting", t.captured.errors.size() == 1);
      TestVM t2;
      std::string blocks = std::string(50000, '{') + "\n" + std::string(50000, '}') + "\n";
      EXPECT("deeply nested blocks", firstError(t2, blocks).find("Code is nested too deeply.") != std::string::npos);
      TestVM t3;
      std::string functions;
      for (int i = 0; i < 5000; i++) functions += "Fn.new {\n";
      EXPECT("deeply nested functions", firstError(t3, functions).find("Code is nested too deeply.") != std::string::npos);
      TestVM t4;
      std::string fine = "var a = " + std::string(200, '(') + "1" + std::string(200, ')') + "\n";
      EXPECT("moderate nesting compiles", firstError(t4, fine) == "(compiled)");
    }
    {
      // Each form nested as deep as the compiler takes it, on a default-sized (8 MB) thread:
      // the deepest nesting that compiles must fit the stack, one more is the clean error at
      // the script's module and line. Run in a child so an overflow fails only this case.
      struct Nesting {
        const char* name;
        const char* open;
        const char* close;
      };
      static constexpr Nesting kForms[] = {
          {"call arguments", "f.call(", ")"},
          {"second arguments", "f.call(0, ", ")"},
          {"block arguments", "f.call {|a| ", "}"},
          {"call with a block", "f.call(f.call {|a| a }, ", ")"},
          {"subscripts", "a[", "]"},
          {"lists", "[", "]"},
          {"maps", "{0: ", "}"},
          {"groupings", "(", ")"},
          {"unary minus", "-", ""},
          {"conditionals", "true ? 1 : ", ""},
      };
      auto source = [](const Nesting& form, int depth) {
        std::string text = "var f = Fn.new {|a| a }\nvar a = [0]\nvar x = ";
        for (int i = 0; i < depth; i++) text += form.open;
        text += "0";
        for (int i = 0; i < depth; i++) text += form.close;
        return text + "\n";
      };
      vorn::test::ChildResult child = vorn::test::run_child(
          [&] {
            vorn::test::run_on_stack(8u << 20, [&] {
              for (const Nesting& form : kForms) {
                // The compiler either takes a depth or refuses it, and takes every smaller one.
                int ok = 0, refused = 1 << 14;
                std::string where, message;
                while (refused - ok > 1) {
                  const int mid = (ok + refused) / 2;
                  TestVM t;
                  if (t.compile(source(form, mid), "deep") != nullptr) {
                    ok = mid;
                  } else {
                    refused = mid;
                    where = t.captured.where.empty() ? "" : t.captured.where[0];
                    message = t.captured.errors.empty() ? "" : t.captured.errors[0];
                  }
                }
                printf("%s\t%d\t%d\t%s\t%s\n", form.name, ok, refused, where.c_str(), message.c_str());
              }
            });
          },
          vorn::test::kChildStdout);
      EXPECT("the nesting search ends cleanly on an 8 MB stack (" + child.out.substr(0, 300) + ")", child.clean());
      for (const Nesting& form : kForms) {
        const std::string head = std::string(form.name) + "\t";
        const size_t at = child.out.find(head);
        std::string line = at == std::string::npos ? "" : child.out.substr(at, child.out.find('\n', at) - at);
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        const int ok = fields.size() == 5 ? std::stoi(fields[1]) : 0;
        const int refused = fields.size() == 5 ? std::stoi(fields[2]) : 0;
        // Block arguments each open a function compiler, which counts as many levels.
        const int least = std::string(form.name).find("block") != std::string::npos ? 50 : 300;
        EXPECT(std::string(form.name) + ": deep nesting compiles (" + line + ")", ok >= least);
        EXPECT(std::string(form.name) + ": one level more is refused (" + line + ")",
               refused == ok + 1 && refused < (1 << 14));
        EXPECT(std::string(form.name) + ": the refusal names the module and line (" + line + ")",
               fields.size() == 5 && fields[3] == "deep:3" && fields[4].rfind("[3] ", 0) == 0 &&
                   fields[4].find("Code is nested too deeply.") != std::string::npos);
      }
    }
    {
      // A label with a 64-character token and a message naming a 64-character name exceed the buffer.
      std::string longName(64, 'q');
      TestVM t;
      std::string source = "Fn.call(" + longName + ")\nvar " + longName + " = " + longName + "\n";
      std::string error = firstError(t, source);
      EXPECT("an over-long error text is cut, not fatal", error.size() <= 158 + 4 &&
                                                              error.find("Error at '" + longName + "': Variable") !=
                                                                  std::string::npos);
      TestVM t2;
      std::string longToken(100, 'z');
      EXPECT("tokens over 64 characters are labelled with dots",
             firstError(t2, "1 + " + longToken + " " + longToken + "\n").find("Error at '" + std::string(64, 'z') + "...'") !=
                 std::string::npos);
    }
    {
      TestVM t;
      std::string params = "class A {\n  m(";
      for (int i = 0; i < 17; i++) params += std::string(i ? "," : "") + "p" + std::to_string(i);
      EXPECT("17 parameters are reported", firstError(t, params + ") {}\n}\n").find(
                                              "Methods cannot have more than 16 parameters.") != std::string::npos);
      // A block argument is an argument too; each count at and past the bound is refused (an
      // arity past it once indexed the opcode tables out of bounds, and a block after 16
      // arguments compiled as a super call that crashed when run).
      struct Arguments {
        int count;
        bool block;
        bool compiles;
      };
      static constexpr Arguments kArguments[] = {{16, false, true}, {15, true, true}, {16, true, false},
                                                 {17, false, false}, {17, true, false}, {129, false, false}};
      for (const Arguments& a : kArguments) {
        std::string call = "var f = Fn.new {}\nvar x = f.call(";
        for (int i = 0; i < a.count; i++) call += std::string(i ? "," : "") + "1";
        call += a.block ? ") { 1 }\n" : ")\n";
        TestVM ta;
        const std::string got = firstError(ta, call);
        const std::string name = std::to_string(a.count) + " arguments" + (a.block ? " and a block" : "");
        EXPECT(name + (a.compiles ? " compile (" : " are reported (") + got + ")",
               a.compiles ? got == "(compiled)" : got.find("Methods cannot have more than 16 parameters.") != std::string::npos);
      }
      TestVM t2;
      EXPECT("method names over 64 characters are reported",
             firstError(t2, "class A {\n  " + std::string(65, 'm') + " {}\n}\n")
                     .find("Method names cannot be longer than 64 characters.") != std::string::npos);
      TestVM t3;
      std::string fields = "class A {\n  m {\n";
      for (int i = 0; i < 256; i++) fields += "    _f" + std::to_string(i) + " = 1\n";
      EXPECT("a 256th field is reported", firstError(t3, fields + "  }\n}\n").find("A class can only have 255 fields.") !=
                                              std::string::npos);
    }
  });

  vorn::test::register_test("script", "collection while compiling", [] {
    std::string source = readFile(compileFolder() + "dump_basics.wren");
    for (int i = 0; i < 20; i++) source += "class C" + std::to_string(i) + " {\n  var f = \"text\" + \"%(1 + 2)\"\n  m(a, b) { [a, {b: \"x\"}, 0f2] }\n}\n";
    TestVM normal;
    ObjClosure* a = normal.compile(source);
    TestVM stressed(false, 1);  // every allocation past one byte collects
    ObjClosure* b = stressed.compile(source);
    EXPECT("both compile", a != nullptr && b != nullptr);
    std::string dumpA = dumpModule(normal.vm, normal.module("test"));
    std::string dumpB = dumpModule(stressed.vm, stressed.module("test"));
    auto stripAddresses = [](std::string text) {
      size_t at;
      while ((at = text.find("[fn 0x")) != std::string::npos) text.erase(at, text.find(']', at) - at + 1);
      return text;
    };
    EXPECT("collection during the compile changes no code", stripAddresses(dumpA) == stripAddresses(dumpB));
  });

  vorn::test::register_test("script", "symbol names stay off the collected heap", [] {
    TestVM t;
    WrenVM* vm = t.vm;
    wrenCollectGarbage(vm);
    std::vector<std::string> signatures;
    for (int i = 0; i < vm->methodNames.count; i++) {
      std::string text(vm->methodNames.data[i]->value, vm->methodNames.data[i]->length);
      if (text.find('(') != std::string::npos) signatures.push_back(text);
    }
    bool named = false;
    for (Obj* obj = vm->first; obj != nullptr; obj = obj->next) {
      if (obj->type != OBJ_STRING) continue;
      std::string text(reinterpret_cast<ObjString*>(obj)->value);
      named = named || std::find(signatures.begin(), signatures.end(), text) != signatures.end();
    }
    EXPECT("the core library has method signatures", signatures.size() > 50);
    EXPECT("no heap string holds a method signature", !named);
    EXPECT("the live size still counts the names", vm->bytesAllocated >= wrenSymbolTableBytes(&vm->methodNames) &&
                                                       wrenSymbolTableBytes(&vm->methodNames) >
                                                           (uint64_t)vm->methodNames.count * sizeof(WrenName));
    EXPECT("a name is found by its text", wrenSymbolTableFind(&vm->methodNames, "iterate(_)", 10) >= 0 &&
                                              wrenSymbolTableFind(&vm->methodNames, "iterate(_", 9) == -1);
  });

  vorn::test::register_test("script", "allocation tracking and collection events", [] {
    TestVM t(true);
    t.vm->config.trackAllocations = 1;
    t.captured.traces.clear();
    ObjList* list = wrenNewList(t.vm, 2);
    (void)list;
    bool tagged = false;
    for (auto& [kind, text] : t.captured.traces) tagged = tagged || (kind == 2 && text == "[List.elements]");
    EXPECT("allocations report their tag", tagged);
    t.vm->config.trackAllocations = 0;
    t.captured.traces.clear();
    wrenCollectGarbage(t.vm);
    auto& traces = t.captured.traces;
    EXPECT("a collection reports start, summary and end",
           traces.size() == 3 && traces[0].first == 5 && traces[1].first == 4 && traces[2].first == 6 &&
               traces[1].second.rfind("GC - ", 0) == 0);
    EXPECT("the next threshold is at least the minimum", t.vm->nextGC >= t.vm->config.minHeapSize);
    int collects = 0;
    t.vm->config.collectFn = [](WrenVM* vm) { (*static_cast<Captured*>(wrenGetUserData(vm))).traces.emplace_back(99, ""); };
    t.captured.traces.clear();
    wrenTriggerCollection(t.vm);
    for (auto& trace : t.captured.traces) collects += trace.first == 99;
    EXPECT("a collect hook replaces the VM's collection", collects == 1 && t.captured.traces.size() == 1);
    wrenSetCollectionEnabled(t.vm, false);
    t.captured.traces.clear();
    wrenTriggerCollection(t.vm);
    EXPECT("with collection off nothing runs", t.captured.traces.empty());
  });

  vorn::test::register_test("script", "a collection's live size and the heap view's object sizes", [] {
    // A wide class, instances of it, lists, closures over upvalues, a fiber whose frames and
    // stack moved out to blocks and one that did not, maps, ranges and strings.
    std::string source = "class Wide {\n  construct new() {\n";
    for (int i = 0; i < 20; i++) source += "    _f" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    source += "  }\n";
    for (int i = 0; i < 20; i++) source += "  m" + std::to_string(i) + " { _f" + std::to_string(i) + " }\n";
    source += "}\nclass Deep {\n  static down(n) { n == 0 ? Fiber.yield(0) : down(n - 1) }\n}\n"
              "var deep = Fiber.new { Deep.down(40) }\ndeep.call()\nvar shallow = Fiber.new { Fiber.yield(1) }\n"
              "shallow.call()\nvar wides = (0...5).map {|i| Wide.new() }.toList\nvar lists = [[], [1], [1, 2, 3, 4, 5]]\n"
              "var counter = Fn.new {\n  var n = 0\n  return Fn.new { n = n + 1 }\n}.call()\n"
              "var held = [{1: 2}, 1..3, \"text\" * 3]\n";
    TestVM t;
    EXPECT("the program runs", wrenInterpret(t.vm, "heap", source.c_str()) == WREN_RESULT_SUCCESS);
    wrenCollectGarbage(t.vm);
    uint64_t live = 0;
    std::map<int, std::pair<int, int>> agree;  // kind: objects, sizes equal to the collector's
    int fns = 0, fns_agree = 0;
    for (Obj* obj = t.vm->first; obj != nullptr; obj = obj->next) {
      const uint64_t counted = wrenGcWalk(obj, [](void*, Obj*) {}, nullptr);
      live += counted;
      agree[obj->type].first++;
      if ((uint64_t)wrenGcObjectSize(obj) == counted) agree[obj->type].second++;
      if (obj->type != OBJ_FN) continue;
      // A function's view leaves out its debug variable tables and counts the rest.
      const FnDebug* d = ((const ObjFn*)obj)->debug;
      const uint64_t tables = wrenSymbolTableBytes(&d->variableNames) +
                              4 * (uint64_t)(d->variableSlots.capacity + d->variableIsUpvalue.capacity +
                                             d->variableStartLines.capacity + d->variableEndLines.capacity);
      fns++;
      fns_agree += wrenGcObjectSize(obj) > 0 && (uint64_t)wrenGcObjectSize(obj) + tables == counted;
    }
    EXPECT("the heap view sizes each of the " + std::to_string(fns) + " functions as the collector counts it, less its "
           "debug variable tables (" + std::to_string(fns_agree) + " do)",
           fns > 0 && fns_agree == fns);
    EXPECT("a collection counts the live objects and the method names, nothing more",
           t.vm->bytesAllocated == live + wrenSymbolTableBytes(&t.vm->methodNames));
    for (int kind : {OBJ_CLASS, OBJ_CLOSURE, OBJ_FIBER, OBJ_INSTANCE, OBJ_LIST, OBJ_MAP, OBJ_RANGE, OBJ_STRING, OBJ_UPVALUE}) {
      const auto& [objects, equal] = agree[kind];
      EXPECT("kind " + std::to_string(kind) + ": the heap view sizes each of its " + std::to_string(objects) +
                 " objects as the collector counts it (" + std::to_string(equal) + " do)",
             objects > 0 && equal == objects);
    }
    // A module's size grows with its variables.
    ObjModule* module = t.module("heap");
    const int64_t before = module != nullptr ? wrenGcObjectSize(&module->obj) : 0;
    std::string more;
    for (int i = 0; i < 200; i++) more += "var extra" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    EXPECT("more variables run", wrenInterpret(t.vm, "heap", more.c_str()) == WREN_RESULT_SUCCESS);
    // (Its slot array grows by powers of two: 200 more variables take at least 100 more slots.)
    EXPECT("a module's size grows with its variables",
           module != nullptr && wrenGcObjectSize(&module->obj) - before >= 100 * (int64_t)sizeof(Value));
    // A symbol table's size is what it asked the VM for: its slot array and each name.
    wrenSetCollectionEnabled(t.vm, false);
    SymbolTable names;
    wrenSymbolTableInit(&names);
    const uint64_t asked = t.vm->bytesAllocated;
    for (const char* name : {"a", "bb", "", "dddd", "eeeee"}) wrenSymbolTableAdd(t.vm, &names, name, strlen(name));
    EXPECT("five names: the table's size is the bytes it asked for",
           names.capacity == 8 && wrenSymbolTableBytes(&names) == t.vm->bytesAllocated - asked);
    wrenSymbolTableClear(t.vm, &names);
    wrenSetCollectionEnabled(t.vm, true);
  });

  vorn::test::register_test("script", "objects described for heap views", [] {
    TestVM t;
    const char* source =
        "class Named {\n  construct new() {}\n}\nvar instance = Named.new()\nvar counter = Fn.new { 1 }\n"
        "var list = [1, 2, 3]\nvar map = {1: 2}\nvar text = \"a\\tb\\nc\\rd\"\nvar fiber = Fiber.new { 1 }\nvar range = 1..2\n";
    EXPECT("the program runs", wrenInterpret(t.vm, "heap", source) == WREN_RESULT_SUCCESS);
    auto object = [&](const char* name) {
      wrenEnsureSlots(t.vm, 1);
      wrenGetVariable(t.vm, "heap", name, 0);
      return AS_OBJ(wrenGetSlotValue(t.vm, 0));
    };
    auto describe = [](const Obj* obj) {
      char text[256];
      wrenGcDescribe(obj, text, sizeof(text));
      return std::string(text);
    };
    Obj* named = object("Named");
    Obj* closure = object("counter");
    ObjList* list = (ObjList*)object("list");
    ObjMap* map = (ObjMap*)object("map");
    ObjFiber* fiber = (ObjFiber*)object("fiber");
    ObjModule* module = t.module("heap");
    struct Case {
      const char* what;
      const Obj* obj;
      std::string expected;
    };
    const Case cases[] = {
        {"a class by its name", named, "class Named"},
        {"an instance by its class", object("instance"), "instance of Named"},
        {"a closure by its function and module", closure, "closure new(_) block argument in heap"},
        {"a function by its name and module", &((ObjClosure*)closure)->fn->obj, "fn new(_) block argument in heap"},
        {"a module by its name", &module->obj, "module heap"},
        {"a list by count and capacity", &list->obj, "list of 3 (capacity " + std::to_string(list->elements.capacity) + ")"},
        {"a map by count and capacity", &map->obj, "map of 1 (capacity " + std::to_string(map->capacity) + ")"},
        {"a fiber by its stack and frames", &fiber->obj,
         "fiber, stack " + std::to_string(fiber->stackCapacity) + ", frames " + std::to_string(fiber->frameCapacity)},
        {"a string with its tab, newline and return shown as blanks", object("text"), "\"a b c d\" (7 chars)"},
        {"another kind by its kind", object("range"), "range"},
    };
    for (const Case& c : cases) EXPECT(std::string(c.what) + ": " + describe(c.obj), describe(c.obj) == c.expected);
    EXPECT("a missing class is named ?", std::string(wrenGcClassName(nullptr)) == "?");
    // A one-byte window holds the empty text alone; an empty one is left as it was.
    char window[4] = {'x', 'y', 'z', '\0'};
    wrenGcDescribe(named, window, 1);
    EXPECT("a one-byte window holds only the terminator", window[0] == '\0' && window[1] == 'y');
    window[0] = 'x';
    wrenGcDescribe(named, window, 0);
    EXPECT("an empty window is not written", window[0] == 'x' && window[1] == 'y');
  });

  vorn::test::register_test("script", "values", [] {
    EXPECT("a NaN with payload is stored canonically", NUM_VAL(doubleOf(0x7ffc000000000000ull)) == 0x7ff8000000000000ull);
    EXPECT("a negative tagged pattern is stored canonically", NUM_VAL(doubleOf(0xfffc000000001234ull)) == 0x7ff8000000000000ull);
    EXPECT("ordinary numbers keep their bits", NUM_VAL(1.5) == bitsOf(1.5));
    EXPECT("a number is a number", IS_NUM(NUM_VAL(-0.0)) && !IS_OBJ(NUM_VAL(-0.0)));
    EXPECT("null, false, true words", NULL_VAL == 0x7ffc000000000001ull && FALSE_VAL == 0x7ffc000000000002ull &&
                                          TRUE_VAL == 0x7ffc000000000003ull);
    Value fixed = FIXED_VAL(-1);
    EXPECT("a Fixed value keeps its raw bits", IS_FIXED(fixed) && AS_FIXED(fixed) == -1 && !IS_NUM(fixed) && !IS_OBJ(fixed));
    EXPECT("singletons are not Fixed", !IS_FIXED(NULL_VAL) && !IS_FIXED(TRUE_VAL) && !IS_FIXED(UNDEFINED_VAL));
    EXPECT("only false and null are falsy", IS_FALSY(FALSE_VAL) && IS_FALSY(NULL_VAL) && !IS_FALSY(NUM_VAL(0)) &&
                                                !IS_FALSY(FIXED_VAL(0)) && !IS_FALSY(TRUE_VAL));
    EXPECT("0 and -0 differ by bits", !wrenValuesEqual(NUM_VAL(0.0), NUM_VAL(-0.0)));
    EXPECT("a NaN equals itself by bits", wrenValuesEqual(NUM_VAL(NAN), NUM_VAL(NAN)));

    TestVM t;
    WrenVM* vm = t.vm;
    Value range1 = wrenNewRange(vm, 1, 2, true);
    wrenPushRoot(vm, AS_OBJ(range1));
    Value range2 = wrenNewRange(vm, 1, 2, true);
    wrenPushRoot(vm, AS_OBJ(range2));
    Value range3 = wrenNewRange(vm, 1, 2, false);
    wrenPushRoot(vm, AS_OBJ(range3));
    EXPECT("equal ranges are equal", wrenValuesEqual(range1, range2) && wrenHashValue(range1) == wrenHashValue(range2));
    EXPECT("inclusive and exclusive ranges differ", !wrenValuesEqual(range1, range3));
    Value s1 = wrenNewString(vm, "abc");
    wrenPushRoot(vm, AS_OBJ(s1));
    Value s2 = wrenNewString(vm, "abc");
    wrenPushRoot(vm, AS_OBJ(s2));
    Value o1 = wrenNewOption(vm, 1, s1);
    wrenPushRoot(vm, AS_OBJ(o1));
    Value o2 = wrenNewOption(vm, 1, s1);
    wrenPushRoot(vm, AS_OBJ(o2));
    Value o3 = wrenNewOption(vm, 1, s2);
    EXPECT("strings compare by content", wrenValuesEqual(s1, s2));
    EXPECT("options holding the same object are equal", wrenValuesEqual(o1, o2));
    EXPECT("options holding equal distinct strings differ", !wrenValuesEqual(o1, o3));
    EXPECT("a none option drops its value", AS_OPTION(wrenNewOption(vm, 0, s1))->value == NULL_VAL);
    ObjList* l1 = wrenNewList(vm, 0);
    ObjList* l2 = wrenNewList(vm, 0);
    EXPECT("lists compare by identity", !wrenValuesEqual(OBJ_VAL(l1), OBJ_VAL(l2)));
    EXPECT("the empty string hashes to the FNV basis", wrenHashValue(wrenNewString(vm, "")) == 0x811c9dc5u);
    // A string's hash is worked out on first use: equality holds whichever side knows its own.
    Value s3 = wrenNewString(vm, "abd");
    EXPECT("\"abc\" hashes as FNV-1a", wrenHashValue(s1) == 0x1a47e90bu);
    EXPECT("a hashed string equals an unhashed copy", wrenValuesEqual(s1, s2) && wrenValuesEqual(s2, s1));
    EXPECT("a hashed string differs from an unhashed other text", !wrenValuesEqual(s1, s3) && !wrenValuesEqual(s3, s1));
    EXPECT("both hashed, equal texts agree", wrenHashValue(s2) == wrenHashValue(s1) && wrenValuesEqual(s1, s2));
    for (int i = 0; i < 7; i++) wrenPopRoot(vm);
  });

  vorn::test::register_test("script", "maps", [] {
    TestVM t;
    WrenVM* vm = t.vm;
    ObjMap* map = wrenNewMap(vm);
    wrenPushRoot(vm, &map->obj);
    std::vector<uint32_t> capacities;
    for (int i = 1; i <= 13; i++) {
      wrenMapSet(vm, map, NUM_VAL(i), NUM_VAL(i * 10));
      capacities.push_back(map->capacity);
    }
    EXPECT("capacity 4 with the first key", capacities[0] == 4);
    EXPECT("still 4 with the third key", capacities[2] == 4);
    EXPECT("capacity 8 with the fourth key", capacities[3] == 8);
    EXPECT("capacity 16 with the seventh key", capacities[6] == 16 && capacities[5] == 8);
    EXPECT("capacity 32 with the thirteenth key", capacities[12] == 32 && capacities[11] == 16);
    EXPECT("lookups after growth", AS_NUM(wrenMapGet(map, NUM_VAL(7))) == 70 && IS_UNDEFINED(wrenMapGet(map, NUM_VAL(99))));
    EXPECT("removing answers the value", AS_NUM(wrenMapRemoveKey(vm, map, NUM_VAL(3))) == 30);
    EXPECT("removing a missing key answers null", wrenMapRemoveKey(vm, map, NUM_VAL(3)) == NULL_VAL);
    for (int i = 1; i <= 13; i++) wrenMapRemoveKey(vm, map, NUM_VAL(i));
    EXPECT("removing the last key frees the entries", map->count == 0 && map->capacity == 0 && map->entries == nullptr);
    wrenMapSet(vm, map, NUM_VAL(1), TRUE_VAL);
    EXPECT("a later set allocates 4 entries again", map->capacity == 4);
    wrenMapClear(vm, map);

    // A reserved table holds its count without growing, keeps what it held, and never shrinks.
    wrenMapSet(vm, map, NUM_VAL(1), NUM_VAL(10));
    wrenMapReserve(vm, map, 9);
    const uint32_t reserved = map->capacity;
    const Value* order = map->orderedKeys.data;
    for (int i = 2; i <= 9; i++) wrenMapSet(vm, map, NUM_VAL(i), NUM_VAL(i * 10));
    EXPECT("room for 9 is 16 entries, kept while they are set",
           reserved == 16 && map->capacity == 16 && map->count == 9 && AS_NUM(wrenMapGet(map, NUM_VAL(1))) == 10 &&
               AS_NUM(wrenMapGet(map, NUM_VAL(9))) == 90);
    EXPECT("the key order has room for 9 too: it stays in place, in order",
           map->orderedKeys.data == order && map->orderedKeys.count == 9 && AS_NUM(order[0]) == 1 &&
               AS_NUM(order[8]) == 9);
    wrenMapReserve(vm, map, 2);
    EXPECT("a smaller reserve changes nothing", map->capacity == 16 && map->count == 9);
    wrenMapSet(vm, map, NUM_VAL(10), TRUE_VAL);
    wrenMapSet(vm, map, NUM_VAL(11), TRUE_VAL);
    wrenMapSet(vm, map, NUM_VAL(12), TRUE_VAL);
    EXPECT("past its load the table grows as before", map->capacity == 16);
    wrenMapSet(vm, map, NUM_VAL(13), TRUE_VAL);
    EXPECT("the thirteenth key doubles it", map->capacity == 32 && AS_NUM(wrenMapGet(map, NUM_VAL(5))) == 50);
    wrenMapClear(vm, map);

    // A map made with room for 9 has its table of 16, key order included, in its object;
    // past 12 keys the table moves out, and shrunk back (to 16, then 8) it returns there, in
    // order.
    {
      ObjMap* roomy = wrenNewMapWithRoom(vm, 9);
      wrenPushRoot(vm, &roomy->obj);
      EXPECT("room for 9: a table of 16 inside the object",
             roomy->capacity == 16 && wrenMapTableIsInline(roomy) && wrenMapBytes(roomy) == sizeof(ObjMap) + 16 * MAP_SLOT_BYTES);
      for (int i = 1; i <= 12; i++) wrenMapSet(vm, roomy, NUM_VAL(i), NUM_VAL(i * 10));
      EXPECT("12 keys fit inside", roomy->capacity == 16 && wrenMapTableIsInline(roomy));
      wrenMapSet(vm, roomy, NUM_VAL(13), NUM_VAL(130));
      EXPECT("the thirteenth key moves the table out, the object keeping its block",
             roomy->capacity == 32 && !wrenMapTableIsInline(roomy) &&
                 wrenMapBytes(roomy) == sizeof(ObjMap) + 48 * MAP_SLOT_BYTES);
      for (int i = 1; i <= 8; i++) wrenMapRemoveKey(vm, roomy, NUM_VAL(i));
      bool inOrder = wrenMapTableIsInline(roomy) && roomy->capacity == 8 && placesHold(roomy);
      std::vector<Value> order = orderOf(roomy);
      for (int i = 9; i <= 13; i++) {
        inOrder = inOrder && order.size() == 5 && AS_NUM(order[(size_t)i - 9]) == i && AS_NUM(wrenMapGet(roomy, NUM_VAL(i))) == i * 10;
      }
      EXPECT("shrunk to 8, the table is back inside with its keys in order", inOrder);
      ObjMap* large = wrenNewMapWithRoom(vm, 100);
      EXPECT("room for 100 is a table of 256 apart", large->capacity == 256 && large->inlineCapacity == 0 && !wrenMapTableIsInline(large));
      wrenPopRoot(vm);
    }

    // Insertion order survives removal and re-insertion.
    Value a = wrenNewString(vm, "a");
    wrenMapSet(vm, map, a, NUM_VAL(1));
    Value b = wrenNewString(vm, "b");
    wrenMapSet(vm, map, b, NUM_VAL(2));
    Value c = wrenNewString(vm, "c");
    wrenMapSet(vm, map, c, NUM_VAL(3));
    wrenMapRemoveKey(vm, map, wrenNewString(vm, "b"));
    wrenMapSet(vm, map, wrenNewString(vm, "b"), NUM_VAL(4));
    EXPECT("queue order a, c, b", (keysOf(map) == std::vector<std::string>{"a", "c", "b"}));
    wrenMapSet(vm, map, wrenNewString(vm, "a"), NUM_VAL(5));
    EXPECT("replacing keeps the place", (keysOf(map) == std::vector<std::string>{"a", "c", "b"}) &&
                                            AS_NUM(wrenMapGet(map, a)) == 5);

    // Removal oldest-first, newest-first and from the middle, with re-insertions between:
    // the order is that of a list that appends on insert and erases on remove.
    {
      ObjMap* queue = wrenNewMap(vm);
      wrenPushRoot(vm, &queue->obj);
      std::vector<Value> expected;
      auto set = [&](int key) {
        if (IS_UNDEFINED(wrenMapGet(queue, NUM_VAL(key)))) expected.push_back(NUM_VAL(key));
        wrenMapSet(vm, queue, NUM_VAL(key), NUM_VAL(-key));
      };
      auto remove = [&](int key) {
        wrenMapRemoveKey(vm, queue, NUM_VAL(key));
        expected.erase(std::remove(expected.begin(), expected.end(), NUM_VAL(key)), expected.end());
      };
      struct Step {
        const char* what;
        std::function<void()> run;
      };
      const Step steps[] = {
          {"1000 keys in order", [&] { for (int i = 0; i < 1000; i++) set(i); }},
          {"the oldest 700 removed", [&] { for (int i = 0; i < 700; i++) remove(i); }},
          {"the newest 200 removed", [&] { for (int i = 999; i >= 800; i--) remove(i); }},
          {"every other one removed, then re-set", [&] {
             for (int i = 700; i < 800; i += 2) remove(i);
             for (int i = 798; i >= 700; i -= 2) set(i);
           }},
          {"old keys come back at the end", [&] { for (int i = 0; i < 50; i++) set(i * 7); }},
          {"replacing values keeps places", [&] { for (int i = 700; i < 800; i++) set(i); }},
          {"all but three removed, middle first", [&] {
             for (int i = 750; i < 800; i++) remove(i);
             for (int i = 700; i < 750; i++) remove(i);
             for (int i = 3; i < 50; i++) remove(i * 7);
           }},
      };
      for (const Step& step : steps) {
        step.run();
        std::string description = std::string("key order after: ") + step.what;
        EXPECT(description.c_str(), orderOf(queue) == expected && queue->count == expected.size() && placesHold(queue));
      }
      wrenPopRoot(vm);
    }

    // Tombstones: many removals and insertions keep every key reachable.
    ObjMap* churn = wrenNewMap(vm);
    wrenPushRoot(vm, &churn->obj);
    bool allFound = true;
    for (int i = 0; i < 200; i++) {
      wrenMapSet(vm, churn, NUM_VAL(i), NUM_VAL(i));
      if (i >= 3) wrenMapRemoveKey(vm, churn, NUM_VAL(i - 3));
      for (int k = std::max(0, i - 2); k <= i; k++) allFound = allFound && AS_NUM(wrenMapGet(churn, NUM_VAL(k))) == k;
    }
    EXPECT("keys stay reachable through churn", allFound && churn->count == 3);
    wrenPopRoot(vm);
    wrenPopRoot(vm);
  });

  // Both on a plain map and on one made with room for 9 keys (its table of 16 inside the
  // object: it leaves it to grow and comes back to it when it shrinks to 16 again).
  vorn::test::register_test("script", "map slots follow the probing rules", [] {
   for (int run = 0; run < 4; run++) {
    const bool room = (run & 1) != 0, stress = run >= 2;
    const std::string kind = std::string(room ? " (made with room)" : "") + (stress ? " (collecting at every allocation)" : "");
    TestVM t(false, stress ? 1 : 0);
    WrenVM* vm = t.vm;
    ObjMap* map = room ? wrenNewMapWithRoom(vm, 9) : wrenNewMap(vm);
    wrenPushRoot(vm, &map->obj);
    // Keys of every kind: numbers, strings (held by a rooted list), singletons, ranges.
    ObjList* pool = wrenNewList(vm, 0);
    wrenPushRoot(vm, &pool->obj);
    std::vector<Value> keys;
    for (int i = 0; i < 300; i++) keys.push_back(NUM_VAL(i));
    for (int i = 0; i < 40; i++) keys.push_back(NUM_VAL(-0.25 * i - 1e9));
    // Each new key is rooted while the pool grows (that may collect).
    auto pooled = [&](Value key) {
      wrenPushRoot(vm, AS_OBJ(key));
      wrenValueBufferWrite(vm, &pool->elements, key);
      wrenPopRoot(vm);
      keys.push_back(key);
    };
    for (int i = 0; i < 60; i++) pooled(wrenNewString(vm, ("k" + std::to_string(i)).c_str()));
    for (int i = 0; i < 8; i++) pooled(wrenNewRange(vm, i, i + 2, (i & 1) != 0));
    keys.push_back(NULL_VAL);
    keys.push_back(TRUE_VAL);
    keys.push_back(FALSE_VAL);

    MapModel model;
    if (room) {
      model.resize(16);
      EXPECT("a map made with room for 9 holds a table of 16 in its object",
             map->capacity == 16 && map->inlineCapacity == 16 && wrenMapTableIsInline(map) &&
                 map->orderedKeys.data == wrenMapOrderOf(map->entries, 16));
    }
    bool leftInline = false;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % bound;
    };
    bool same = true;
    bool lookups = true;
    int largest = 0;
    // Phases: grow with a few removals, churn at a steady size, drain (shrinks), grow again.
    const int phases[][2] = {{1500, 15}, {1500, 50}, {1500, 85}, {1500, 20}};
    int step = 0;
    for (const auto& phase : phases) {
      for (int i = 0; i < phase[0]; i++, step++) {
        Value key = keys[next((uint32_t)keys.size())];
        if ((int)next(100) < phase[1]) {
          Value removed = wrenMapRemoveKey(vm, map, key);
          bool found;
          bool had = model.capacity() > 0 && (model.find(key, &found), found);
          uint32_t slot = had ? model.find(key, &found) : 0;
          lookups = lookups && (had ? removed == model.values[slot] : removed == NULL_VAL);
          model.remove(key);
        } else {
          Value value = NUM_VAL(step);
          wrenMapSet(vm, map, key, value);
          model.set(key, value);
        }
        largest = std::max(largest, (int)model.capacity());
        if (step % 50 == 0 && !sameAsModel(map, model)) same = false;
        if (room && !wrenMapTableIsInline(map) && map->capacity > 16) leftInline = true;
      }
      same = same && sameAsModel(map, model);
    }
    EXPECT(("slots, tombstones and key order match the model" + kind).c_str(), same);
    EXPECT(("removals answer the removed value" + kind).c_str(), lookups);
    EXPECT(("the run went through several resizes" + kind).c_str(), largest >= 256);
    if (room) EXPECT(("the table left the object to grow" + kind).c_str(), leftInline);
    for (Value key : keys) {
      bool found = false;
      uint32_t slot = model.capacity() > 0 ? model.find(key, &found) : 0;
      Value got = wrenMapGet(map, key);
      if (found ? got != model.values[slot] : !IS_UNDEFINED(got)) lookups = false;
    }
    EXPECT(("every key looks up as the model says" + kind).c_str(), lookups);

    // Five keys sharing home slot 6 of 8. The first three collided at home 2 of 4 in slots
    // 2, 3, 0 and moved in that slot order (c2, c0, c1); the run wraps past the end.
    wrenMapClear(vm, map);
    std::vector<Value> c;
    for (int i = 0; c.size() < 5 && i < 1000000; i++) {
      if ((wrenHashValue(NUM_VAL(i)) & 7) == 6) c.push_back(NUM_VAL(i));
    }
    for (int i = 0; i < 5; i++) wrenMapSet(vm, map, c[(size_t)i], NUM_VAL(i));
    const Value expected[8] = {c[1], c[3], c[4], UNDEFINED_VAL, UNDEFINED_VAL, UNDEFINED_VAL, c[2], c[0]};
    bool clustered = map->capacity == 8;
    for (int i = 0; i < 8; i++) clustered = clustered && map->entries[i].key == expected[i];
    EXPECT(("colliding keys fill slots 6, 7, 0, 1, 2 in moved order" + kind).c_str(), clustered);
    if (room) EXPECT(("cleared, the map regrows (4, then 8) inside its object" + kind).c_str(), wrenMapTableIsInline(map));
    wrenMapRemoveKey(vm, map, c[0]);
    bool reachable = IS_UNDEFINED(wrenMapGet(map, c[0]));
    for (int i : {1, 2, 3, 4}) reachable = reachable && AS_NUM(wrenMapGet(map, c[(size_t)i])) == i;
    EXPECT("colliding keys past a tombstone are found", reachable);
    wrenMapSet(vm, map, c[0], NUM_VAL(9));
    EXPECT("a re-inserted colliding key takes the tombstone", map->entries[7].key == c[0] && map->count == 5);
    wrenPopRoot(vm);
    wrenPopRoot(vm);
   }
  });

  vorn::test::register_test("script", "large map tables", [] {
    TestVM t;
    WrenVM* vm = t.vm;
    ObjMap* map = wrenNewMap(vm);
    wrenPushRoot(vm, &map->obj);
    MapModel model;
    const int n = 200000;
    for (int i = 0; i < n; i++) {
      wrenMapSet(vm, map, NUM_VAL(i), NUM_VAL(i * 2));
      model.set(NUM_VAL(i), NUM_VAL(i * 2));
    }
    EXPECT("the table is one large block", map->capacity == 524288 && (!WREN_VM_USES_PAGES || wrenPagesIsLarge(map->entries)));
    EXPECT("the key order is in the table's block", map->orderedKeys.data == wrenMapOrderOf(map->entries, map->capacity));
    bool found = true;
    for (int i = 0; i < n; i++) found = found && AS_NUM(wrenMapGet(map, NUM_VAL(i))) == i * 2;
    EXPECT("every key is found", found && IS_UNDEFINED(wrenMapGet(map, NUM_VAL(n))));
    EXPECT("slots match the model", sameAsModel(map, model));
    // Draining shrinks the table back through the C heap sizes.
    for (int i = 0; i < n - 10; i++) {
      wrenMapRemoveKey(vm, map, NUM_VAL(i));
      model.remove(NUM_VAL(i));
    }
    EXPECT("after draining the table is small again", map->capacity == 16 && !wrenPagesIsLarge(map->entries));
    EXPECT("slots match the model after draining", sameAsModel(map, model));
    wrenPopRoot(vm);
  });

  vorn::test::register_test("script", "large blocks", [] {
    const size_t large = WREN_LARGE_BLOCK_BYTES;
    // One byte in every page-ish stride, so every page of a block is checked.
    auto pattern = [](unsigned char* bytes, size_t count, unsigned salt) {
      for (size_t i = 0; i < count; i += 4093) bytes[i] = (unsigned char)(i * 31 + salt);
    };
    auto holds = [](const unsigned char* bytes, size_t count, unsigned salt) {
      for (size_t i = 0; i < count; i += 4093) {
        if (bytes[i] != (unsigned char)(i * 31 + salt)) return false;
      }
      return true;
    };

    auto* small = (unsigned char*)wrenPagesReallocate(nullptr, 100000);
    pattern(small, 100000, 1);
    EXPECT("a small block comes from the C heap", small != nullptr && !wrenPagesIsLarge(small));
    auto* grown = (unsigned char*)wrenPagesReallocate(small, large + 5000);
    EXPECT("growing past the threshold gives a large block", grown != nullptr && wrenPagesIsLarge(grown));
    EXPECT("a large block starts on a 2 MiB boundary", ((uintptr_t)grown & (large - 1)) == 0);
    EXPECT("growing keeps the small block's bytes", holds(grown, 100000, 1));
    pattern(grown, large + 5000, 2);
    auto* bigger = (unsigned char*)wrenPagesReallocate(grown, 3 * large + 123);
    EXPECT("growing a large block keeps its bytes", bigger != nullptr && holds(bigger, large + 5000, 2));
    EXPECT("the grown block is still large and aligned",
           wrenPagesIsLarge(bigger) && ((uintptr_t)bigger & (large - 1)) == 0);
    pattern(bigger, 3 * large + 123, 3);
    auto* trimmed = (unsigned char*)wrenPagesReallocate(bigger, large);
    EXPECT("shrinking a large block keeps it in place with its bytes", trimmed == bigger && holds(trimmed, large, 3));
    auto* back = (unsigned char*)wrenPagesReallocate(trimmed, 70000);
    EXPECT("shrinking below the threshold returns to the C heap", back != nullptr && !wrenPagesIsLarge(back));
    EXPECT("the first bytes survive the move back", holds(back, 60000, 3));
    EXPECT("the old large block is gone", !wrenPagesIsLarge(trimmed));
    EXPECT("freeing answers null", wrenPagesReallocate(back, 0) == nullptr);

    // A large block's pages reach its last byte, for sizes just past a page.
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    for (size_t size : {large + 1, large + page - 1, large + page + 1}) {
      auto* block = (unsigned char*)wrenPagesReallocate(nullptr, size);
      unsigned char resident = 0;
      uintptr_t lastPage = ((uintptr_t)block + size - 1) & ~(uintptr_t)(page - 1);
      bool mapped = block != nullptr && mincore((void*)lastPage, 1, &resident) == 0;
      if (mapped) block[size - 1] = 7;
      EXPECT(("a large block of " + std::to_string(size) + " bytes is mapped to its last byte").c_str(),
             mapped && block[size - 1] == 7);
      wrenPagesReallocate(block, 0);
    }

    // Blocks freed on another thread (the collector sweeps on a worker).
    std::vector<void*> blocks;
    for (int i = 0; i < 20; i++) blocks.push_back(wrenPagesReallocate(nullptr, large * (size_t)(1 + i % 3)));
    bool allLarge = true;
    for (void* block : blocks) allLarge = allLarge && block != nullptr && wrenPagesIsLarge(block);
    EXPECT("twenty large blocks live at once", allLarge);
    std::thread worker([&blocks] {
      for (size_t i = 0; i < blocks.size(); i += 2) wrenPagesReallocate(blocks[i], 0);
    });
    worker.join();
    bool states = true;
    for (size_t i = 0; i < blocks.size(); i++) states = states && wrenPagesIsLarge(blocks[i]) == (i % 2 == 1);
    EXPECT("blocks freed on a worker are gone, the others live", states);
    for (size_t i = 1; i < blocks.size(); i += 2) wrenPagesReallocate(blocks[i], 0);

    // Mid-size blocks share a region while it has room, each aligned to its size; the ones
    // that do not fit come from the C heap, and every move keeps the bytes. The shared region
    // holds what other VMs of the process hold, so the case cuts from a region of its own, and
    // every step goes on with the pointer the last call answered.
    const size_t unit = WREN_POOL_MIN_BYTES;
    WrenPageRegion* region = wrenPageRegionNew();
    if (region == nullptr) {
      VORN_SKIP(kSuite, "mid-size blocks in a region", "this platform's VM allocator has no page regions");
      return;
    }
    auto use = [&] { return wrenPageRegionUse(region); };
    auto in = [&](void* block, size_t size) { return (unsigned char*)wrenPagesReallocateIn(region, block, size); };
    EXPECT("a new region holds nothing", use().blocks == 0 && use().bytes == 0);
    auto* mid = in(nullptr, 3 * unit);
    EXPECT("a 384 KiB block is cut from the region", mid != nullptr && wrenPagesIsPooledIn(region, mid) &&
                                                          ((uintptr_t)mid & (4 * unit - 1)) == 0);
    EXPECT("the region reports one block of four units", use().blocks == 1 && use().bytes == 4 * unit);
    EXPECT("a block of a region of its own is not the shared region's", !wrenPagesIsPooled(mid));
    pattern(mid, 3 * unit, 4);
    auto* same = in(mid, 4 * unit);
    EXPECT("growing within its run keeps the block", same == mid);
    auto* wider = in(same, 5 * unit);
    EXPECT("growing past its run moves it with its bytes", wider != nullptr && wider != same && holds(wider, 3 * unit, 4));
    EXPECT("the old run is free again", !wrenPagesIsPooledIn(region, same) && use().blocks == 1 && use().bytes == 8 * unit);
    auto* huge = in(wider, large + 1);
    EXPECT("a pooled block grows into a large one", huge != nullptr && wrenPagesIsLarge(huge) && holds(huge, 3 * unit, 4) &&
                                                        !wrenPagesIsPooledIn(region, wider) && use().blocks == 0);
    pattern(huge, large + 1, 5);
    auto* down = in(huge, 2 * unit);
    EXPECT("a large block shrinks into the region", down != nullptr && !wrenPagesIsLarge(huge) &&
                                                        wrenPagesIsPooledIn(region, down) && holds(down, 2 * unit, 5));
    auto* tiny = in(down, 1000);
    EXPECT("below the region's sizes the C heap takes it",
           tiny != nullptr && !wrenPagesIsPooledIn(region, tiny) && holds(tiny, 1000, 5) && use().blocks == 0);
    in(tiny, 0);
    auto* heapBlock = in(nullptr, 1000);
    pattern(heapBlock, 1000, 6);
    auto* atUnit = in(heapBlock, unit);
    EXPECT("a heap block grown to exactly one unit is cut from the region",
           atUnit != nullptr && wrenPagesIsPooledIn(region, atUnit) && holds(atUnit, 1000, 6) && use().blocks == 1);
    in(atUnit, 0);
    EXPECT("freeing no region answers false", !wrenPageRegionFree(nullptr));

    std::vector<unsigned char*> units;
    int pooled = 0;
    for (int i = 0; i < 20; i++) {
      auto* block = in(nullptr, unit);
      pattern(block, unit, (unsigned)(10 + i));
      units.push_back(block);
      if (wrenPagesIsPooledIn(region, block)) pooled++;
    }
    bool intact = true;
    for (size_t i = 0; i < units.size(); i++) intact = intact && holds(units[i], unit, (unsigned)(10 + i));
    EXPECT("sixteen 128 KiB blocks fill the region, the rest come from the heap",
           pooled == 16 && use().blocks == 16 && use().bytes == large);
    EXPECT("blocks of the region and of the heap do not overlap", intact);
    EXPECT("a region that holds blocks is not freed", !wrenPageRegionFree(region));
    std::thread sweeper([&] {
      for (unsigned char* block : units) in(block, 0);
    });
    sweeper.join();
    EXPECT("blocks freed on a worker return their units", use().blocks == 0 && use().bytes == 0);
    int again = 0;
    for (int i = 0; i < 20; i++) {
      units[(size_t)i] = in(nullptr, unit);
      if (wrenPagesIsPooledIn(region, units[(size_t)i])) again++;
    }
    EXPECT("the freed units are cut again", again == 16);
    for (unsigned char* block : units) in(block, 0);

    // A VM on the region gives back every block it took: a map's table grows through the
    // region's sizes and goes with the VM.
    {
      WrenConfiguration config;
      wrenInitConfiguration(&config);
      config.reallocateFn = [](void* memory, size_t size, void* user) {
        return wrenPagesReallocateIn((WrenPageRegion*)user, memory, size);
      };
      config.userData = region;
      WrenVM* vm = wrenNewVM(&config);
      ObjMap* map = wrenNewMap(vm);
      wrenPushRoot(vm, &map->obj);
      size_t most = 0;
      for (int i = 0; i < 30000; i++) {
        wrenMapSet(vm, map, NUM_VAL(i), NUM_VAL(i));
        most = std::max(most, use().blocks);
      }
      wrenPopRoot(vm);
      EXPECT("a growing map table takes blocks of the region", most >= 1);
      wrenFreeVM(vm);
    }
    EXPECT("a freed VM leaves nothing in its region", use().blocks == 0 && use().bytes == 0);
    EXPECT("an empty region is freed", wrenPageRegionFree(region));
  });

  vorn::test::register_test("script", "utf-8 and utilities", [] {
    const uint8_t e9[] = {0xc3, 0xa9};
    EXPECT("C3 A9 decodes to E9", wrenUtf8Decode(e9, 2) == 0xe9);
    EXPECT("a truncated sequence is invalid", wrenUtf8Decode(e9, 1) == -1);
    EXPECT("a lone continuation byte is invalid", wrenUtf8Decode(e9 + 1, 1) == -1);
    const uint8_t bad[] = {0xe2, 0x28, 0xa1};
    EXPECT("a bad continuation is invalid", wrenUtf8Decode(bad, 3) == -1);
    EXPECT("0x10FFFF takes 4 bytes", wrenUtf8EncodeNumBytes(0x10ffff) == 4);
    EXPECT("0x110000 cannot be encoded", wrenUtf8EncodeNumBytes(0x110000) == 0);
    EXPECT("byte counts", wrenUtf8EncodeNumBytes(0x7f) == 1 && wrenUtf8EncodeNumBytes(0x80) == 2 &&
                              wrenUtf8EncodeNumBytes(0x800) == 3 && wrenUtf8EncodeNumBytes(0x10000) == 4);
    uint8_t out[4];
    bool roundTrip = true;
    for (int cp : {0x41, 0xe9, 0x20ac, 0x1f600, 0x10ffff}) {
      int n = wrenUtf8Encode(cp, out);
      roundTrip = roundTrip && wrenUtf8Decode(out, static_cast<uint32_t>(n)) == cp &&
                  wrenUtf8DecodeNumBytes(out[0]) == n;
    }
    EXPECT("encode and decode round trip", roundTrip);
    // Both ends of each encoded length: the bytes, their count, the lead byte's count, the way
    // back, and each shorter prefix refused.
    struct Point {
      int codePoint;
      std::vector<uint8_t> bytes;
    };
    const Point points[] = {{0x00, {0x00}},
                            {0x7f, {0x7f}},
                            {0x80, {0xc2, 0x80}},
                            {0x7ff, {0xdf, 0xbf}},
                            {0x800, {0xe0, 0xa0, 0x80}},
                            {0xffff, {0xef, 0xbf, 0xbf}},
                            {0x10000, {0xf0, 0x90, 0x80, 0x80}},
                            {0x10ffff, {0xf4, 0x8f, 0xbf, 0xbf}}};
    for (const Point& p : points) {
      uint8_t encoded[4] = {0xaa, 0xaa, 0xaa, 0xaa};
      const int n = wrenUtf8Encode(p.codePoint, encoded);
      const int size = (int)p.bytes.size();
      bool prefixesRefused = true;
      for (int cut = 1; cut < size; cut++) prefixesRefused = prefixesRefused && wrenUtf8Decode(p.bytes.data(), (uint32_t)cut) == -1;
      char name[16];
      snprintf(name, sizeof(name), "U+%04X", p.codePoint);
      EXPECT(std::string(name) + " takes its bytes and comes back from them",
             wrenUtf8EncodeNumBytes(p.codePoint) == size && n == size &&
                 std::vector<uint8_t>(encoded, encoded + n) == p.bytes && (n == 4 || encoded[n] == 0xaa) &&
                 wrenUtf8DecodeNumBytes(p.bytes[0]) == size && wrenUtf8Decode(p.bytes.data(), (uint32_t)size) == p.codePoint &&
                 prefixesRefused);
    }
    struct Bad {
      const char* what;
      std::vector<uint8_t> bytes;
    };
    const Bad bads[] = {{"a lead of 0xF8", {0xf8, 0x80, 0x80, 0x80}},
                        {"a lead of 0xFF", {0xff}},
                        {"a two-byte lead before a lead", {0xc3, 0xc3}},
                        {"a four-byte lead with its last byte a lead", {0xf0, 0x90, 0x80, 0xc0}},
                        {"a three-byte lead with its second byte ASCII", {0xe2, 0x82, 0x41}},
                        {"nothing", {}}};
    for (const Bad& b : bads) {
      EXPECT(std::string(b.what) + " does not decode", wrenUtf8Decode(b.bytes.data(), (uint32_t)b.bytes.size()) == -1);
    }
    EXPECT("each lead byte's length", wrenUtf8DecodeNumBytes(0x80) == 0 && wrenUtf8DecodeNumBytes(0xbf) == 0 &&
                                          wrenUtf8DecodeNumBytes(0x41) == 1 && wrenUtf8DecodeNumBytes(0xc0) == 2 &&
                                          wrenUtf8DecodeNumBytes(0xdf) == 2 && wrenUtf8DecodeNumBytes(0xe0) == 3 &&
                                          wrenUtf8DecodeNumBytes(0xef) == 3 && wrenUtf8DecodeNumBytes(0xf0) == 4 &&
                                          wrenUtf8DecodeNumBytes(0xf7) == 4);
    EXPECT("index -1 of 3 is 2", wrenValidateIndex(3, -1) == 2);
    EXPECT("index -4 of 3 is out", wrenValidateIndex(3, -4) == UINT32_MAX);
    EXPECT("index 3 of 3 is out", wrenValidateIndex(3, 3) == UINT32_MAX);
    EXPECT("power of two ceiling", wrenPowerOf2Ceil(0) == 0 && wrenPowerOf2Ceil(1) == 1 && wrenPowerOf2Ceil(5) == 8 &&
                                       wrenPowerOf2Ceil(16) == 16);

    TestVM t;
    IntBuffer buffer;
    wrenIntBufferInit(&buffer);
    wrenIntBufferFill(t.vm, &buffer, 7, 5);
    EXPECT("filling 5 gives capacity 8", buffer.capacity == 8 && buffer.count == 5);
    wrenIntBufferFill(t.vm, &buffer, 7, 4);
    EXPECT("4 more give capacity 16", buffer.capacity == 16 && buffer.count == 9);
    wrenIntBufferClear(t.vm, &buffer);
    EXPECT("clear empties the buffer", buffer.data == nullptr && buffer.capacity == 0);
  });

  vorn::test::register_test("script", "strings", [] {
    TestVM t;
    WrenVM* vm = t.vm;
    auto str = [&](const char* text) { return AS_STRING(wrenNewString(vm, text)); };
    ObjString* haystack = str("xxab");
    wrenPushRoot(vm, &haystack->obj);
    ObjString* needle = str("ab");
    wrenPushRoot(vm, &needle->obj);
    EXPECT("ab found in xxab at 2", wrenStringFind(haystack, needle, 0) == 2);
    EXPECT("ab not found from 3", wrenStringFind(haystack, needle, 3) == UINT32_MAX);
    EXPECT("an empty needle is found at the start", wrenStringFind(haystack, str(""), 1) == 1);
    ObjString* withFF = AS_STRING(wrenNewStringLength(vm, "a\xff" "b\xff", 4));
    EXPECT("0xFF bytes are searched like others", wrenStringFind(withFF, AS_STRING(wrenNewStringLength(vm, "b\xff", 2)), 0) == 2);
    wrenPopRoot(vm);
    wrenPopRoot(vm);

    auto replaced = [&](const char* s, const char* from, const char* to) {
      ObjString* a = str(s);
      wrenPushRoot(vm, &a->obj);
      ObjString* b = str(from);
      wrenPushRoot(vm, &b->obj);
      ObjString* c = str(to);
      std::string result = AS_CSTRING(wrenStringReplace(vm, a, b, c));
      wrenPopRoot(vm);
      wrenPopRoot(vm);
      return result;
    };
    EXPECT("aaaa with aa to b", replaced("aaaa", "aa", "b") == "bb");
    EXPECT("aaa with aa to b", replaced("aaa", "aa", "b") == "ba");
    EXPECT("a shorter string is itself", replaced("a", "aa", "b") == "a");

    auto split = [&](const char* s, const char* d) {
      ObjString* a = str(s);
      wrenPushRoot(vm, &a->obj);
      ObjList* list = AS_LIST(wrenStringSplit(vm, a, str(d)));
      std::vector<std::string> parts;
      for (int i = 0; i < list->elements.count; i++) parts.push_back(AS_CSTRING(list->elements.data[i]));
      wrenPopRoot(vm);
      return parts;
    };
    EXPECT("a,,b splits in three", (split("a,,b", ",") == std::vector<std::string>{"a", "", "b"}));
    EXPECT("a lone comma gives two empty strings", (split(",", ",") == std::vector<std::string>{"", ""}));
    EXPECT("no delimiter gives the whole string", (split("abc", "--") == std::vector<std::string>{"abc"}));

    ObjString* mixed = AS_STRING(wrenNewStringLength(vm, "a\xc3\xa9" "b", 4));
    wrenPushRoot(vm, &mixed->obj);
    EXPECT("code point at a lead byte", std::string(AS_CSTRING(wrenStringCodePointAt(vm, mixed, 1))) == "\xc3\xa9");
    EXPECT("code point at a continuation byte is that byte",
           std::string(AS_CSTRING(wrenStringCodePointAt(vm, mixed, 2))) == "\xa9");
    ObjString* reversed = AS_STRING(wrenNewStringFromRange(vm, mixed, 3, 4, -1));
    EXPECT("a range walked backwards skips continuation bytes",
           std::string(reversed->value, reversed->length) == "b\xc3\xa9" "a");
    wrenPopRoot(vm);

    // A lead byte without its continuation keeps the raw byte; nothing is left unset.
    ObjString* broken = AS_STRING(wrenNewStringLength(vm, "\xc3" "a\xe2\x82", 4));
    wrenPushRoot(vm, &broken->obj);
    ObjString* copy = AS_STRING(wrenNewStringFromRange(vm, broken, 0, 4, 1));
    EXPECT("invalid sequences copy their raw lead bytes",
           std::string(copy->value, copy->length) == "\xc3" "a\xe2" && copy->value[copy->length] == '\0');
    wrenPopRoot(vm);

    Value formatted = wrenStringFormat(vm, "$ and @!", "C text", wrenNewString(vm, "script"));
    EXPECT("format inserts both kinds", std::string(AS_CSTRING(formatted)) == "C text and script!");
  });

  vorn::test::register_test("script", "string building stays inside its blocks", [] {
    // Each block of the memory function is followed by a tail of bytes of its own pattern, longer
    // than the texts here; a text written past its string's end shows as a changed tail when the
    // block goes (and reads past a string's end stay in that string's tail).
    struct Guard {
      bool overrun = false;
    };
    constexpr size_t kTail = 2048;
    // The pattern follows the block's head, so a moved block's tail is written afresh.
    static auto tailByte = [](const unsigned char* block, size_t i) {
      return (unsigned char)((((uintptr_t)block - kBlockHead) >> 4) * 31 + i * 7 + 1);
    };
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    Guard guard;
    config.userData = &guard;
    config.reallocateFn = [](void* memory, size_t size, void* user) -> void* {
      auto* g = static_cast<Guard*>(user);
      const unsigned char* was = static_cast<const unsigned char*>(memory);
      if (was != nullptr) {
        size_t old = 0;
        memcpy(&old, was - kBlockHead, sizeof(old));
        for (size_t i = 0; i < kTail; i++) g->overrun = g->overrun || was[old + i] != tailByte(was, i);
      }
      size_t old = 0;
      unsigned char* block = resize_headed_block(memory, size, kTail, &old);
      if (block != nullptr)
        for (size_t i = 0; i < kTail; i++) block[size + i] = tailByte(block, i);
      return block;
    };
    WrenVM* vm = wrenNewVM(&config);
    // Texts past the largest cell have blocks of their own; the last match sits at the start,
    // the middle and the end, the replacement is shorter, longer and empty.
    const std::string body(WREN_CELL_MAX_BYTES + 100, 'y');
    struct Case {
      std::string text, from, to, want;
    };
    const Case cases[] = {
        {"ab" + body, "ab", "c", "c" + body},
        {body + "ab" + body, "ab", "long", body + "long" + body},
        {body + "ab", "ab", "", body},
        {"ab" + body + "ab" + "z", "ab", "--", "--" + body + "--z"},
    };
    for (const Case& c : cases) {
      auto make = [&](const std::string& s) { return AS_STRING(wrenNewStringLength(vm, s.data(), s.size())); };
      ObjString* text = make(c.text);
      wrenPushRoot(vm, &text->obj);
      ObjString* from = make(c.from);
      wrenPushRoot(vm, &from->obj);
      ObjString* to = make(c.to);
      wrenPushRoot(vm, &to->obj);
      ObjString* result = AS_STRING(wrenStringReplace(vm, text, from, to));
      std::string got(result->value, result->length);
      EXPECT(("replace gives the text with its matches swapped, " + std::to_string(c.want.size()) + " bytes").c_str(),
             got == c.want && result->value[result->length] == '\0');
      for (int i = 0; i < 3; i++) wrenPopRoot(vm);
    }
    wrenCollectGarbage(vm);
    wrenFreeVM(vm);
    EXPECT("no string was written past its block", !guard.overrun);
  });

  vorn::test::register_test("script", "a subclass inherits its superclass's methods and no more", [] {
    // The memory function hands out blocks whose unwritten room, and a tail past their end,
    // reads as zero bytes, as fresh pages do; a method slot read past a table's count would
    // then be a bound primitive and show in the subclass's list.
    constexpr size_t kTail = 256;
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.reallocateFn = [](void* memory, size_t size, void*) -> void* {
      size_t old = 0;
      unsigned char* block = resize_headed_block(memory, size, kTail, &old);
      if (block == nullptr) return nullptr;
      if (size > old) memset(block + old, 0, size - old);
      memset(block + size, 0, kTail);
      return block;
    };
    WrenVM* vm = wrenNewVM(&config);
    // Superclasses with none to four statics and instance methods, the last two of new names.
    const char* source =
        "class A0 {}\n"
        "class A1 {\n  static one() {}\n  one() {}\n}\n"
        "class A2 {\n  static one() {}\n  static two(a) {}\n  one() {}\n  two(a) {}\n}\n"
        "class A3 {\n  static one() {}\n  static two(a) {}\n  static fresh_(a, b) {}\n  static fresh2_ {}\n"
        "  one() {}\n  two(a) {}\n  fresh3_(a, b) {}\n  fresh4_ {}\n}\n"
        "class B0 is A0 {}\n"
        "class B1 is A1 {}\n"
        "class B2 is A2 {}\n"
        "class B3 is A3 {}\n"
        "var kinds = Fn.new {|c|\n"
        "  var statics = c.methods.where {|m| m.startsWith(\"static \") }.count\n"
        "  return \"%(statics) %(c.methods.count - statics)\"\n"
        "}\n"
        "var out = [A0, B0, A1, B1, A2, B2, A3, B3].map(kinds).join(\", \")\n";
    bool ran = wrenInterpret(vm, "main", source) == WREN_RESULT_SUCCESS;
    std::string out;
    if (ran) {
      wrenEnsureSlots(vm, 1);
      wrenGetVariable(vm, "main", "out", 0);
      if (wrenGetSlotType(vm, 0) == WREN_TYPE_STRING) out = wrenGetSlotString(vm, 0);
    }
    wrenFreeVM(vm);
    // Each list holds Class's methods as statics and Object's as instance methods.
    std::vector<int> counts;
    std::istringstream parts(out);
    for (std::string part; std::getline(parts, part, ',');) {
      std::istringstream pair(part);
      int statics = -1, instance = -1;
      pair >> statics >> instance;
      counts.push_back(statics);
      counts.push_back(instance);
    }
    const int added[] = {0, 1, 2, 4};
    bool same = ran && counts.size() == 16;
    for (int i = 0; i < 4 && same; i++) {
      for (int kind = 0; kind < 2; kind++) {
        int a = counts[i * 4 + kind], b = counts[i * 4 + 2 + kind];
        same = same && a == b && a == counts[kind] + added[i];
      }
    }
    EXPECT(("each subclass lists its superclass's statics and methods: " + out).c_str(), same);
  });

  vorn::test::register_test("script", "number text", [] {
    EXPECT("1e300", numText(1e300) == "1e+300");
    EXPECT("0.1", numText(0.1) == "0.1");
    EXPECT("one third", numText(1.0 / 3.0) == "0.3333333333333333");
    EXPECT("1e16", numText(1e16) == "1e+16");
    EXPECT("negative zero", numText(-0.0) == "-0");
    EXPECT("zero", numText(0.0) == "0");
    EXPECT("nan", numText(NAN) == "nan");
    EXPECT("infinities", numText(INFINITY) == "infinity" && numText(-INFINITY) == "-infinity");
    EXPECT("integers", numText(123456789.0) == "123456789" && numText(-42) == "-42");
  });

  vorn::test::register_test("script", "fixed point", [] {
    EXPECT("1.5 times -1.5 is -2.25", fixed_mul(98304, -98304) == -147456);
    EXPECT("multiplication overflow", fixed_mul(0x7fff0000, 131072) == FIXED_OVERFLOW);
    EXPECT("1 / 3 is 21845", fixed_div(65536, 196608) == 21845);
    EXPECT("division by zero", fixed_div(65536, 0) == FIXED_OVERFLOW);
    EXPECT("-32768 / 1 overflows", fixed_div(FIXED_OVERFLOW, 65536) == FIXED_OVERFLOW);
    EXPECT("-3 / 2 is -1.5", fixed_div(-196608, 131072) == -98304);
    EXPECT("large divisors", fixed_div(100 * 65536, 7 * 65536) == 936229);
    EXPECT("saturating division", fixed_saturating_div(65536, 0) == FIXED_MAX &&
                                      fixed_saturating_div(-65536, 0) == FIXED_OVERFLOW);
    EXPECT("sqrt 2 is 92682", fixed_sqrt(131072) == 92682);
    EXPECT("sqrt -4 is -2", fixed_sqrt(-262144) == -131072);
    EXPECT("sqrt of large values", fixed_sqrt(100 * 65536) == 10 * 65536);
    EXPECT("add and sub overflow", fixed_add(0x7fffffff, 1) == FIXED_OVERFLOW && fixed_sub(FIXED_OVERFLOW + 1, 2) == FIXED_OVERFLOW &&
                                       fixed_add(65536, 65536) == 131072);
    EXPECT("modulo by zero is defined", fixed_mod(65536, 0) == FIXED_OVERFLOW);
    EXPECT("most negative modulo -1 is defined", fixed_mod(FIXED_OVERFLOW, -1) == 0);
    EXPECT("modulo keeps the sign of a", fixed_mod(-5 * 65536, 3 * 65536) == -2 * 65536);

    fixed_t sinPi = fixed_sin(FIXED_PI);
    EXPECT("sin pi is near 0 (the series is cut after the eleventh power)", std::abs(sinPi) < 32);
    EXPECT("sin pi/2 is 1", fixed_sin(FIXED_HALF_PI) == 65536);
    EXPECT("sin pi is the same when cached", fixed_sin(FIXED_PI) == sinPi);
    EXPECT("cos 0 is near 1", std::abs(fixed_cos(0) - 65536) < 8);
    fixed_t expMinusOne = fixed_exp(-65536);
    fixed_t expSeriesOne = fixed_exp(65536 + 1);  // the series near 1.0
    EXPECT("exp -1 is near 1/e", std::abs(expMinusOne - 24109) < 16);
    EXPECT("exp of the magnitude after a negative call is not the reciprocal", fixed_exp(32768) > 65536);
    (void)expSeriesOne;
    EXPECT("log of 0 and negatives", fixed_log(0) == FIXED_OVERFLOW && fixed_log(-65536) == FIXED_OVERFLOW);
    EXPECT("log e is near 1", std::abs(fixed_log(FIXED_E) - 65536) < 64);
    EXPECT("log2 of raw 1 is -16", fixed_log2(1) == static_cast<fixed_t>(0xfff00000u));
    EXPECT("log2 of 8 is 3", fixed_log2(8 * 65536) == 3 * 65536);
    EXPECT("pow 2^0.5 rounds the exponent to 1", fixed_pow(131072, 32768) == 131072);
    EXPECT("pow 2^-1 is 0.5", fixed_pow(131072, -65536) == 32768);
    EXPECT("pow 3^2 is 9", fixed_pow(3 * 65536, 2 * 65536) == 9 * 65536);

    // atan2 of the origin answers 0 whatever ran before.
    EXPECT("atan2(0, 0) is 0 at first", fixed_atan2(0, 0) == 0);
    for (fixed_t v = 1; v < 5000; v += 7) fixed_atan2(v, v);
    fixed_atan2(0x1000, 0x1000);
    EXPECT("atan2(0, 0) is 0 after other calls", fixed_atan2(0, 0) == 0);
    EXPECT("atan(1) is near pi/4", std::abs(fixed_atan(65536) - 51471) < 64);
    EXPECT("asin outside [-1, 1] is 0", fixed_asin(2 * 65536) == 0);

    EXPECT("text of 1.5 with 5 decimals", fixedText(98304, 5) == "1.50000");
    EXPECT("text of raw -1", fixedText(-1, 5) == "-0.00002");
    EXPECT("text without decimals", fixedText(3 * 65536, 0) == "3");
    EXPECT("text of the overflow marker", fixedText(FIXED_OVERFLOW, 2) == "-32768.00");
    EXPECT("text with 7 decimals stays exact", fixedText(98304, 7) == "1.50000");
    EXPECT("parse 1.5", fixed_from_text("1.5") == 98304);
    EXPECT("parse .5 fails", fixed_from_text(".5") == FIXED_OVERFLOW);
    EXPECT("parse 123456 fails", fixed_from_text("123456") == FIXED_OVERFLOW);
    EXPECT("parse 1,25", fixed_from_text("1,25") == 81920);
    EXPECT("parse -2.5 with blanks", fixed_from_text("  -2.5") == -163840);
    EXPECT("parse 32767 and 32768", fixed_from_text("32767") == 32767 * 65536 && fixed_from_text("32768") == FIXED_OVERFLOW);
    // Below -32768 the magnitude no longer fits: refused, never wrapped to a positive value.
    EXPECT("parse -32767.99999 and -32768.5", fixed_from_text("-32767.99999") == -(32767 * 65536 + 65535) &&
                                                  fixed_from_text("-32768.5") == FIXED_OVERFLOW &&
                                                  fixed_from_text("-32768.00001") == FIXED_OVERFLOW &&
                                                  fixed_from_text("-32768") == FIXED_OVERFLOW);

    EXPECT("NaN converts to 0", wrenDoubleToInt32(NAN) == 0 && wrenDoubleToInt64(NAN) == 0);
    EXPECT("out-of-range doubles clamp", wrenDoubleToInt32(1e20) == INT32_MAX && wrenDoubleToInt32(-1e20) == INT32_MIN &&
                                             wrenDoubleToInt64(1e300) == INT64_MAX);
    EXPECT("in-range doubles truncate", wrenDoubleToInt32(-2.7) == -2);
  });

  // Each operation against the same sums in doubles, over both signs and every quadrant, each
  // value asked twice (the second answer may come from a cache).
  vorn::test::register_test("script", "fixed point against doubles", [] {
    auto real = [](fixed_t v) { return v / 65536.0; };
    auto fixed = [](double d) { return (fixed_t)std::llround(d * 65536.0); };
    struct Worst {
      const char* what;
      double bound;  // in raw units (1/65536), or relative where noted
      double error = 0;
      double at = 0;
      bool cached = true;
      void see(double e, double x) {
        if (e > error) error = e, at = x;
      }
    };
    Worst mul{"mul", 1}, div{"div", 1}, sqrtw{"sqrt", 1}, sinw{"sin", 32}, cosw{"cos", 32}, tanw{"tan (|x| < 1.4)", 256},
        atanw{"atan2", 700}, asinw{"asin", 700}, acosw{"acos", 700}, expw{"exp (relative)", 1e-4},
        logw{"log", 2}, log2w{"log2", 2}, poww{"pow, whole exponents (relative)", 1e-4};
    for (double a = -300; a <= 300; a += 37.3) {
      for (double b = -50; b <= 50; b += 6.1) {
        fixed_t fa = fixed(a), fb = fixed(b);
        double quotient = real(fa) / real(fb), product = real(fa) * real(fb);
        if (std::fabs(quotient) < 32000) div.see(std::fabs(real(fixed_div(fa, fb)) - quotient) * 65536, a);
        if (std::fabs(product) < 32000) mul.see(std::fabs(real(fixed_mul(fa, fb)) - product) * 65536, a);
      }
    }
    for (double a = 0.001; a <= 32000; a *= 1.7) {
      sqrtw.see(std::fabs(real(fixed_sqrt(fixed(a))) - std::sqrt(real(fixed(a)))) * 65536, a);
      if (a < 0.01) continue;
      logw.see(std::fabs(real(fixed_log(fixed(a))) - std::log(real(fixed(a)))) * 65536, a);
      log2w.see(std::fabs(real(fixed_log2(fixed(a))) - std::log2(real(fixed(a)))) * 65536, a);
    }
    for (double a = -7; a <= 7; a += 0.37) {
      for (int pass = 0; pass < 2; pass++) {
        sinw.see(std::fabs(real(fixed_sin(fixed(a))) - std::sin(a)) * 65536, a);
        cosw.see(std::fabs(real(fixed_cos(fixed(a))) - std::cos(a)) * 65536, a);
      }
    }
    for (double a = -1.4; a <= 1.4; a += 0.13) tanw.see(std::fabs(real(fixed_tan(fixed(a))) - std::tan(a)) * 65536, a);
    for (double a = -1; a <= 1.0001; a += 0.125) {
      asinw.see(std::fabs(real(fixed_asin(fixed(a))) - std::asin(a)) * 65536, a);
      acosw.see(std::fabs(real(fixed_acos(fixed(a))) - std::acos(a)) * 65536, a);
    }
    for (double y = -5; y <= 5; y += 0.7) {
      for (double x = -5; x <= 5; x += 0.9) {
        for (int pass = 0; pass < 2; pass++) {
          atanw.see(std::fabs(real(fixed_atan2(fixed(y), fixed(x))) - std::atan2(y, x)) * 65536, y * 100 + x);
        }
      }
    }
    for (double a = -9; a <= 9; a += 0.45) {
      double e = std::exp(a);
      for (int pass = 0; pass < 2; pass++) expw.see(std::fabs(real(fixed_exp(fixed(a))) - e) / std::max(e, 1.0), a);
    }
    for (double a = -6; a <= 6; a += 1.25) {
      for (int n = -3; n <= 4; n++) {
        double p = std::pow(real(fixed(a)), n);
        if (std::fabs(p) > 30000) continue;
        poww.see(std::fabs(real(fixed_pow(fixed(a), n * 65536)) - p) / std::max(std::fabs(p), 1.0), a * 10 + n);
      }
    }
    for (Worst* w : {&mul, &div, &sqrtw, &sinw, &cosw, &tanw, &atanw, &asinw, &acosw, &expw, &logw, &log2w, &poww}) {
      std::string what = std::string(w->what) + ": worst error " + std::to_string(w->error) + " at " + std::to_string(w->at);
      EXPECT(what.c_str(), w->error <= w->bound);
    }
    // Edges of each range, and the sign of the answer at each.
    bool odd = true;
    for (fixed_t a : {FIXED_PI, FIXED_HALF_PI, FIXED_ONE, 3 * FIXED_ONE, FIXED_TWO_PI - 1}) {
      odd = odd && fixed_sin(-a) == -fixed_sin(a);
    }
    EXPECT("sin is odd, at pi and -pi too", odd);
    EXPECT("atan2 on the negative x axis is pi, on the positive one 0",
           std::abs(fixed_atan2(0, -FIXED_ONE) - FIXED_PI) <= 1 && std::abs(fixed_atan2(0, 5 * FIXED_ONE)) <= 1);
    EXPECT("exp far below 0 is 0", fixed_exp(-20 * FIXED_ONE) == 0 && fixed_exp(-12 * FIXED_ONE) == 0);
    EXPECT("exp of one raw step either side of 0", fixed_exp(0) == FIXED_ONE && fixed_exp(1) == FIXED_ONE + 1 &&
                                                      fixed_exp(-1) == FIXED_ONE - 1);
    // Division rounds the exact quotient of the raw values to the nearest raw unit, halves away from 0.
    std::string misrounded;
    for (int64_t a : {int64_t(1), int64_t(2), int64_t(7), int64_t(65535), int64_t(131073), int64_t(5000001), int64_t(2000000011)}) {
      for (int64_t b : {int64_t(3), int64_t(65537), int64_t(196609), int64_t(458759), int64_t(1048583), int64_t(99999989)}) {
        for (int sign = 0; sign < 4; sign++) {
          int64_t sa = sign & 1 ? -a : a, sb = sign & 2 ? -b : b;
          int64_t q = ((a << 17) / b + 1) >> 1;
          if (q >= 0x80000000LL) continue;
          int64_t want = (sa < 0) != (sb < 0) ? -q : q;
          fixed_t got = fixed_div((fixed_t)sa, (fixed_t)sb);
          if (got != want) misrounded += " " + std::to_string(sa) + "/" + std::to_string(sb) + "=" + std::to_string(got);
        }
      }
    }
    EXPECT(("division rounds to the nearest raw unit:" + misrounded).c_str(), misrounded.empty());
    EXPECT("pow rounds an exponent of -0.5 to -1 as it rounds 0.5 to 1", fixed_pow(131072, -32768) == 32768);
    EXPECT("2^63 converts to the largest 64-bit integer", wrenDoubleToInt64(9223372036854775808.0) == INT64_MAX &&
                                                            wrenDoubleToInt64(-9223372036854775808.0) == INT64_MIN);
    EXPECT("asin and acos at both ends", fixed_asin(FIXED_ONE) == FIXED_HALF_PI && fixed_asin(-FIXED_ONE) == -FIXED_HALF_PI &&
                                            fixed_acos(FIXED_ONE) == 0 && std::abs(fixed_acos(-FIXED_ONE) - FIXED_PI) <= 1);

    // Text with 0 to 5 decimals is the double's own text, and reads back to the same value.
    std::string mismatch;
    for (int64_t v = -2000000000; v < 2000000000; v += 12345671) {
      for (int decimals = 0; decimals <= 5; decimals++) {
        char mine[24], theirs[40];
        fixed_to_text((fixed_t)v, mine, decimals);
        snprintf(theirs, sizeof(theirs), "%.*f", decimals, v / 65536.0);
        // A raw value exactly halfway between two texts may round either way.
        if (strcmp(mine, theirs) != 0 && std::fabs(std::fabs(std::fmod(v / 65536.0 * std::pow(10, decimals), 1.0)) - 0.5) > 1e-9) {
          mismatch += std::string(" ") + mine + "/" + theirs;
        }
      }
      char text[24];
      fixed_to_text((fixed_t)v, text, 5);
      if (std::abs(fixed_from_text(text) - (fixed_t)v) > 1) mismatch += std::string(" read back ") + text;
    }
    EXPECT(("fixed text matches the double's, and reads back:" + mismatch).c_str(), mismatch.empty());
  });

  vorn::test::register_test("script", "object cells", [] {
    // The memory function's view: live blocks by address, with a cap above which it refuses.
    struct Memory {
      std::map<void*, size_t> live;
      size_t asked = 0;
      size_t cap = 0;
    };
    WrenReallocateFn reallocate = [](void* memory, size_t size, void* user) -> void* {
      auto* m = static_cast<Memory*>(user);
      if (memory != nullptr) m->live.erase(memory);
      if (size == 0) {
        free(memory);
        return nullptr;
      }
      if (m->cap != 0 && size > m->cap) return nullptr;
      void* block = realloc(memory, size);
      m->live[block] = size;
      m->asked++;
      return block;
    };
    struct Held {
      unsigned char* cell;
      size_t size;
      unsigned char mark;
    };
    auto fill = [](Held& h) { memset(h.cell, h.mark, h.size); };
    auto intact = [](const Held& h) {
      for (size_t i = 0; i < h.size; i++) {
        if (h.cell[i] != h.mark) return false;
      }
      return true;
    };

    Memory memory;
    WrenCells cells;
    wrenCellsInit(&cells);
    // Each class at its smallest and largest size, 60 of each, bytes marked by their owner.
    std::vector<Held> held;
    unsigned char mark = 1;
    auto takeRound = [&] {
      for (int c = 0; c < WREN_CELL_CLASSES; c++) {
        for (int i = 0; i < 60; i++) {
          size_t size = i % 2 == 0 ? wrenCellBytes(c) : wrenCellBytes(c) - WREN_CELL_GRAIN + 1;
          auto* cell = (unsigned char*)wrenCellsTake(&cells, size, reallocate, &memory);
          held.push_back({cell, size, mark});
          fill(held.back());
          mark = (unsigned char)(mark % 250 + 1);
        }
      }
    };
    auto disjoint = [&] {
      std::vector<std::pair<uintptr_t, uintptr_t>> spans;
      for (const Held& h : held) spans.push_back({(uintptr_t)h.cell, (uintptr_t)h.cell + wrenCellBytes(wrenCellClass(h.size))});
      std::sort(spans.begin(), spans.end());
      for (size_t i = 0; i + 1 < spans.size(); i++) {
        if (spans[i].second > spans[i + 1].first) return false;
      }
      return true;
    };
    takeRound();
    bool aligned = true;
    for (const Held& h : held) aligned = aligned && h.cell != nullptr && ((uintptr_t)h.cell % WREN_CELL_GRAIN) == 0;
    EXPECT("every class hands out aligned cells", aligned);
    EXPECT("live cells never overlap", disjoint());
    bool chunked = !memory.live.empty();
    for (auto& [block, size] : memory.live) chunked = chunked && size >= WREN_CELL_FIRST_CHUNK && size <= WREN_CELL_CHUNK_MAX;
    EXPECT("the memory function sees chunk-sized blocks only", chunked);

    // Half go back on the VM's thread, a quarter from another thread; a second round reuses
    // them without asking for memory and leaves the survivors' bytes alone.
    std::vector<Held> kept, local, remote;
    for (size_t i = 0; i < held.size(); i++) (i % 4 == 0 ? kept : i % 4 == 1 ? remote : local).push_back(held[i]);
    for (Held& h : kept) fill(h);
    for (Held& h : local) wrenCellsGive(&cells, h.cell, wrenCellClass(h.size));
    std::thread worker([&] {
      for (Held& h : remote) wrenCellsGiveRemote(&cells, h.cell, wrenCellClass(h.size));
    });
    worker.join();
    size_t asked = memory.asked;
    held = kept;
    takeRound();
    EXPECT("freed cells are handed out again before new memory", memory.asked == asked);
    EXPECT("cells handed out again never overlap live ones", disjoint());
    bool survived = true;
    for (const Held& h : held) survived = survived && intact(h);
    EXPECT("every live cell keeps its bytes", survived);
    wrenCellsRelease(&cells, reallocate, &memory);
    EXPECT("releasing hands every chunk back", memory.live.empty());

    // A worker returning cells while the VM's thread takes them: every cell is handed out
    // once, and none twice while it lives.
    std::vector<void*> given;
    for (int i = 0; i < 20000; i++) given.push_back(wrenCellsTake(&cells, 64, reallocate, &memory));
    std::atomic<bool> done{false};
    std::atomic<size_t> returned{0};
    std::thread giver([&] {
      for (void* cell : given) {
        wrenCellsGiveRemote(&cells, cell, wrenCellClass(64));
        returned.fetch_add(1);
      }
      done.store(true);
    });
    // Cells not yet back come from the chunks instead, fresh ones. After a fresh one the taker
    // lets the giver return one more, so it takes until every cell came back however slowly
    // the giver runs; once the giver is done nothing runs beside it, and more fresh cells than
    // were given mean some never come back.
    std::set<void*> pending(given.begin(), given.end());
    std::set<void*> handed;
    bool twice = false;
    size_t fresh_after_done = 0;
    const bool finished = vorn::test::wait_until(
        [&] { return done.load() && (pending.empty() || fresh_after_done > given.size()); },
        [&] {
          const size_t back = returned.load();
          const bool over = done.load();
          void* cell = wrenCellsTake(&cells, 64, reallocate, &memory);
          twice = twice || !handed.insert(cell).second;
          if (pending.erase(cell) != 0) return;
          if (over) {
            fresh_after_done++;
          } else {
            vorn::test::wait_until([&] { return done.load() || returned.load() != back; },
                                   [] { std::this_thread::yield(); });
          }
        });
    giver.join();
    EXPECT("the worker finishes within the hang bound", finished);
    EXPECT("cells returned from a worker are each handed out again, once", !twice && pending.empty());
    wrenCellsRelease(&cells, reallocate, &memory);

    // A memory function that refuses the first chunk gets asked for smaller ones; one that
    // refuses every chunk gets no cell.
    memory.cap = 8 << 10;
    void* small = wrenCellsTake(&cells, 40, reallocate, &memory);
    EXPECT("a smaller chunk serves when the first is refused", small != nullptr && memory.live.size() == 1 &&
                                                                  memory.live.begin()->second <= memory.cap);
    wrenCellsRelease(&cells, reallocate, &memory);
    memory.cap = 4 << 10;
    EXPECT("the smallest chunk is still asked for", wrenCellsTake(&cells, 40, reallocate, &memory) != nullptr &&
                                                       memory.live.size() == 1 && memory.live.begin()->second == memory.cap);
    wrenCellsRelease(&cells, reallocate, &memory);
    memory.cap = 1 << 10;
    EXPECT("no chunk at all gives no cell, asked twice", wrenCellsTake(&cells, 40, reallocate, &memory) == nullptr &&
                                                             wrenCellsTake(&cells, 40, reallocate, &memory) == nullptr);
    memory.cap = 0;
    EXPECT("memory given again gives a cell", wrenCellsTake(&cells, 40, reallocate, &memory) != nullptr);
    wrenCellsRelease(&cells, reallocate, &memory);

    // Cells fill a chunk to its last whole one; the rest, too small for the next cell, is the
    // next cell of its own size, before new memory; chunks double up to the largest size.
    // The header's size is what the first cell starts past the block; 48-byte cells fill
    // the rest of a first chunk exactly, 32-byte ones leave 16 bytes.
    memory = Memory{};
    void* first = wrenCellsTake(&cells, 48, reallocate, &memory);
    uintptr_t block = memory.live.size() == 1 ? (uintptr_t)memory.live.begin()->first : 0;
    const size_t header = (uintptr_t)first - block;
    size_t fit = (WREN_CELL_FIRST_CHUNK - header) / 48;
    for (size_t i = 1; i < fit; i++) wrenCellsTake(&cells, 48, reallocate, &memory);
    EXPECT("a chunk holds cells to its last byte", block != 0 && fit * 48 == WREN_CELL_FIRST_CHUNK - header &&
                                                       memory.asked == 1);
    wrenCellsRelease(&cells, reallocate, &memory);
    memory = Memory{};
    first = wrenCellsTake(&cells, 32, reallocate, &memory);
    block = memory.live.size() == 1 ? (uintptr_t)memory.live.begin()->first : 0;
    fit = (WREN_CELL_FIRST_CHUNK - header) / 32;
    for (size_t i = 1; i < fit; i++) wrenCellsTake(&cells, 32, reallocate, &memory);
    const size_t rest = WREN_CELL_FIRST_CHUNK - header - fit * 32;
    wrenCellsTake(&cells, 32, reallocate, &memory);
    void* tail = rest != 0 ? wrenCellsTake(&cells, rest, reallocate, &memory) : nullptr;
    EXPECT("the chunk's rest is the next cell of its size",
           rest == WREN_CELL_GRAIN && memory.asked == 2 && (uintptr_t)tail == block + header + fit * 32);
    for (int i = 0; i < 20000; i++) wrenCellsTake(&cells, WREN_CELL_MAX_BYTES, reallocate, &memory);
    std::multiset<size_t> chunks;
    for (auto& [at, size] : memory.live) chunks.insert(size);
    bool doubled = chunks.count(WREN_CELL_CHUNK_MAX) >= 2 && *chunks.rbegin() == WREN_CELL_CHUNK_MAX;
    for (size_t size = WREN_CELL_FIRST_CHUNK; size < WREN_CELL_CHUNK_MAX; size *= 2) doubled = doubled && chunks.count(size) == 1;
    EXPECT("chunks double once each up to the largest, then stay at it", doubled);
    wrenCellsRelease(&cells, reallocate, &memory);

    // A cell given back on another thread is the next one handed out once the own list is empty.
    void* mine = wrenCellsTake(&cells, 100, reallocate, &memory);
    std::thread back([&] { wrenCellsGiveRemote(&cells, mine, wrenCellClass(100)); });
    back.join();
    EXPECT("a cell from another thread comes back next", wrenCellsTake(&cells, 100, reallocate, &memory) == mine);
    wrenCellsRelease(&cells, reallocate, &memory);

    // A VM counts the bytes objects ask for, not their cells', at allocation and in the
    // collector's live size, and hands every block back when freed.
    memory = Memory{};
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.reallocateFn = reallocate;
    config.userData = &memory;
    config.gcEnabled = 0;
    WrenVM* vm = wrenNewVM(&config);
    size_t blocksBefore = memory.live.size();
    uint64_t before = vm->bytesAllocated;
    std::vector<Obj*> made;
    uint64_t asks = 0;
    auto makeStrings = [&](size_t from, size_t to) {
      for (size_t length = from; length <= to; length += 7) {
        std::string text(length, (char)('a' + length % 26));
        made.push_back(AS_OBJ(wrenNewStringLength(vm, text.data(), length)));
        asks += sizeof(ObjString) + length + 1;
      }
    };
    makeStrings(0, WREN_CELL_MAX_BYTES - sizeof(ObjString) - 1);
    EXPECT("seventy small strings take at most two blocks of the memory function", memory.live.size() - blocksBefore <= 2);
    makeStrings(WREN_CELL_MAX_BYTES - sizeof(ObjString), 700);
    for (uint32_t n = 0; n < 40; n += 3) {
      ObjList* list = wrenNewList(vm, n);
      for (uint32_t i = 0; i < n; i++) list->elements.data[i] = NULL_VAL;
      made.push_back(&list->obj);
      asks += sizeof(ObjList) + sizeof(Value) * n;
      ObjMap* map = wrenNewMapWithRoom(vm, n);
      made.push_back(&map->obj);
      asks += wrenMapBytes(map);
    }
    for (int i = 0; i < 30; i++) {
      made.push_back(&wrenNewFiber(vm, nullptr)->obj);
      asks += sizeof(ObjFiber) + FIBER_INITIAL_FRAMES * sizeof(CallFrame) + sizeof(Value);
    }
    EXPECT("allocation counts the sizes asked for", vm->bytesAllocated - before == asks);
    ObjList* holder = wrenNewList(vm, (uint32_t)made.size());
    for (size_t i = 0; i < made.size(); i++) holder->elements.data[i] = OBJ_VAL(made[i]);
    WrenHandle* handle = wrenMakeHandle(vm, OBJ_VAL(holder));
    wrenCollectGarbage(vm);
    uint64_t withObjects = vm->bytesAllocated;
    wrenReleaseHandle(vm, handle);
    wrenCollectGarbage(vm);
    EXPECT("the collector counts the same sizes as live",
           withObjects - vm->bytesAllocated == asks + sizeof(ObjList) + sizeof(Value) * made.size());
    size_t total = 0;
    for (auto& [block, size] : memory.live) total += size;
    EXPECT("the memory function holds the VM's memory", total >= vm->bytesAllocated);
    wrenFreeVM(vm);
    EXPECT("freeing the VM hands every block back", memory.live.empty());
  });
}

VORN_TEST_REGISTRAR(registerScriptTests);

}  // namespace

}}  // namespace VORN_UNIT
