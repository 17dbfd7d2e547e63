// Suite "render.make_key": Render.make_key called straight through the binder on the host's VM,
// its texts, and the same string object handed back across collection cycles for as long as
// the key keeps being used.

#include <cstring>

#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.make_key");

namespace {

WrenForeignMethodFn make_key_fn(WrenVM* vm, int n) {
  static const char* const kSignatures[] = {"make_key(_,_)", "make_key(_,_,_)", "make_key(_,_,_,_)", "make_key(_,_,_,_,_)"};
  return vorn::script::render::bind_method(vm, "vorn: render", "Render", true, kSignatures[n - 1]);
}

// The text in slot 0 after make_key(format, x), or null when it is no string.
const char* key_num(WrenVM* vm, const char* format, double x) {
  WrenForeignMethodFn fn = make_key_fn(vm, 1);
  if (!fn) return nullptr;
  wrenEnsureSlots(vm, 3);
  wrenSetSlotString(vm, 1, format);
  wrenSetSlotDouble(vm, 2, x);
  wrenSetSlotNull(vm, 0);  // a hit must write its key, not leave the last one
  fn(vm);
  return wrenGetSlotType(vm, 0) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 0) : nullptr;
}

bool text_is(const char* p, const char* s) { return p && strcmp(p, s) == 0; }

void make_key_case() {
  namespace gc = vorn::script::gc;
  WrenVM* vm = vorn::script::vm();
  if (!vm || gc::state() != gc::kIdle) {
    VORN_SKIP("render.make_key", "formats the key", "the vm is busy collecting");
    return;
  }
  EXPECT("all arities are bound", make_key_fn(vm, 1) && make_key_fn(vm, 2) && make_key_fn(vm, 3) && make_key_fn(vm, 4));
  if (!make_key_fn(vm, 4)) return;
  // A cycle count already turned: the previous map's age is told from it, not from 0.
  gc::collect_full();
  gc::collect_full();
  const char* first = key_num(vm, "Downsample {0}", 3);
  EXPECT("formats the key", text_is(first, "Downsample 3"));
  WrenHandle* keep = wrenGetSlotHandle(vm, 0);
  const char* again = key_num(vm, "Downsample {0}", 3);
  EXPECT("the same inputs return the same string object", again == first);
  const char* other = key_num(vm, "Downsample {0}", 4);
  EXPECT("a different argument gives a different key", text_is(other, "Downsample 4") && other != first);
  EXPECT("whole numbers format without a fraction", text_is(key_num(vm, "{0}", 12), "12"));
  EXPECT("fractions format", text_is(key_num(vm, "{0}", 0.5), "0.5"));
  EXPECT("a placeholder past the arguments is left as is", text_is(key_num(vm, "{0} {1}", 1), "1 {1}"));
  EXPECT("placeholders that are not an argument index are left as is",
         text_is(key_num(vm, "{0} {20} {x} {", 1), "1 {20} {x} {"));
  EXPECT("0 and -0 are different keys", text_is(key_num(vm, "{0}", -0.0), "-0") && text_is(key_num(vm, "{0}", 0.0), "0"));

  wrenEnsureSlots(vm, 6);
  wrenSetSlotString(vm, 1, "Cascade {0} Slice {1} {2} {3}");
  wrenSetSlotString(vm, 2, "shadow_cascades");
  wrenSetSlotDouble(vm, 3, 2);
  wrenSetSlotBool(vm, 4, true);
  wrenSetSlotNull(vm, 5);
  make_key_fn(vm, 4)(vm);
  EXPECT("strings, bools and null format",
         wrenGetSlotType(vm, 0) == WREN_TYPE_STRING &&
             text_is(wrenGetSlotString(vm, 0), "Cascade shadow_cascades Slice 2 true null"));

  // 1 and true hash apart and answer their own entries.
  wrenEnsureSlots(vm, 3);
  wrenSetSlotString(vm, 1, "{0}");
  wrenSetSlotBool(vm, 2, true);
  make_key_fn(vm, 1)(vm);
  bool is_true = wrenGetSlotType(vm, 0) == WREN_TYPE_STRING && text_is(wrenGetSlotString(vm, 0), "true");
  EXPECT("1 and true are different keys", is_true && text_is(key_num(vm, "{0}", 1), "1"));

  // Keys that differ only in the format, or only in a bool, keep their own entries: one made
  // between two uses of another leaves the other's object in place.
  auto key_bool = [&](bool b) {
    wrenEnsureSlots(vm, 3);
    wrenSetSlotString(vm, 1, "{0}");
    wrenSetSlotBool(vm, 2, b);
    wrenSetSlotNull(vm, 0);
    make_key_fn(vm, 1)(vm);
    return wrenGetSlotType(vm, 0) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 0) : nullptr;
  };
  const char* yes = key_bool(true);
  const char* no = key_bool(false);
  EXPECT("true, false, true: the second true is the first's object", text_is(no, "false") && key_bool(true) == yes && yes);
  const char* a_key = key_num(vm, "A {0}", 1);
  const char* b_key = key_num(vm, "B {0}", 1);
  EXPECT("A {0}, B {0}, A {0} with one argument: the second A is the first's object",
         text_is(b_key, "B 1") && key_num(vm, "A {0}", 1) == a_key && a_key);
  // Another VM gets its text formatted and leaves the host's keys alone.
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  WrenVM* second = wrenNewVM(&config);
  const char* other_text = key_num(second, "Downsample {0}", 3);
  EXPECT("another VM gets the text", text_is(other_text, "Downsample 3"));
  vorn::script::io::release_vm(second);
  wrenFreeVM(second);
  EXPECT("the host's key is kept across a call from another VM", key_num(vm, "Downsample {0}", 3) == first);

  gc::collect_full();
  const char* kept = key_num(vm, "Downsample {0}", 3);
  EXPECT("a key used after a gc cycle is the same object", kept == first);
  gc::collect_full();
  gc::collect_full();
  const char* rebuilt = key_num(vm, "Downsample {0}", 3);
  EXPECT("a key unused for a whole cycle is dropped and rebuilt", text_is(rebuilt, "Downsample 3") && rebuilt != first);
  wrenReleaseHandle(vm, keep);
}

}  // namespace

static void register_render_make_key() { vorn::test::register_test("render.make_key", "make_key", make_key_case); }
VORN_TEST_REGISTRAR(register_render_make_key);

}}  // namespace VORN_UNIT
