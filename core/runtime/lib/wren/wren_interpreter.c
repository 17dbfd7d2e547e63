// The bytecode interpreter: dispatch, calls, fibers, upvalues, classes and imports.

#include <setjmp.h>
#include <string.h>

#include "wren_compiler.h"
#include "wren_core.h"
#include "wren_debug.h"
#include "wren_fuse.h"
#include "wren_opt_meta.h"
#include "wren_opt_random.h"
#include "wren_vm.h"

// Upvalues.

static ObjUpvalue* captureUpvalue(WrenVM* vm, ObjFiber* fiber, Value* local) {
  ObjUpvalue* previous = NULL;
  ObjUpvalue* upvalue = fiber->openUpvalues;
  while (upvalue != NULL && upvalue->value > local) {
    previous = upvalue;
    upvalue = upvalue->next;
  }
  if (upvalue != NULL && upvalue->value == local) return upvalue;

  ObjUpvalue* created = wrenNewUpvalue(vm, fiber, local);
  created->next = upvalue;
  if (previous == NULL) {
    fiber->openUpvalues = created;
  } else {
    previous->next = created;
  }
  return created;
}

static void closeUpvalues(ObjFiber* fiber, Value* last) {
  while (fiber->openUpvalues != NULL && fiber->openUpvalues->value >= last) {
    ObjUpvalue* upvalue = fiber->openUpvalues;
    upvalue->closed = *upvalue->value;
    upvalue->value = &upvalue->closed;
    upvalue->fiber = NULL;
    fiber->openUpvalues = upvalue->next;
  }
}

bool wrenPushCallFrame(WrenVM* vm, ObjFiber* fiber, ObjClosure* closure, Value* stackStart) {
  if (fiber->numFrames >= MAX_CALL_FRAMES) {
    fiber->error = wrenNewString(vm, "Stack overflow.");
    return false;
  }
  wrenAppendCallFrame(vm, fiber, closure, stackStart);
  return true;
}

// Foreign calls.

static void callForeign(WrenVM* vm, ObjFiber* fiber, WrenForeignMethodFn foreign, int numArgs) {
  ASSERT(vm->apiStack == NULL, "Cannot already be in foreign call.");
  vm->apiStack = fiber->stackTop - numArgs;
  vm->foreignCallDepth++;
  foreign(vm);
  vm->foreignCallDepth--;
  // The fiber's stack may have moved; the window was rebased with it.
  fiber->stackTop = vm->apiStack + 1;
  vm->apiStack = NULL;
}

static void createForeign(WrenVM* vm, ObjFiber* fiber, Value* stack) {
  ObjClass* classObj = AS_CLASS(stack[0]);
  ASSERT(classObj->numFields == -1, "Class must be a foreign class.");
  ASSERT(vm->apiStack == NULL, "Cannot already be in foreign call.");

  // A class the host did not bind has no allocator: refuse the construction.
  int symbol = wrenSymbolTableFind(&vm->methodNames, "<allocate>", 10);
  if (symbol == -1 || symbol >= classObj->methods.count || classObj->methods.data[symbol].type != METHOD_FOREIGN) {
    fiber->error = wrenStringFormat(vm, "Foreign class '@' has no allocator.", OBJ_VAL(classObj->name));
    return;
  }
  vm->apiStack = stack;
  vm->foreignCallDepth++;
  classObj->methods.data[symbol].as.foreign(vm);
  vm->foreignCallDepth--;
  vm->apiStack = NULL;
}

// Errors.

static void methodNotFound(WrenVM* vm, ObjClass* classObj, int symbol) {
  vm->fiber->error = wrenStringFormat(vm, "@ does not implement '$'.", OBJ_VAL(classObj->name),
                                     vm->methodNames.data[symbol]->value);
}

// A fiber given up on an error leaves its frames' profile zones: each body that opens one with
// its first instruction has it open while its frame is on the stack.
static void leaveProfileZones(WrenVM* vm, ObjFiber* fiber) {
  WrenTraceFn trace = vm->config.traceFn;
  if (trace == NULL) return;
  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    ObjFn* fn = fiber->frames[i].closure->fn;
    if (fn->code.count >= 3 && fn->code.data[0] == CODE_PROFILE && ((fn->code.data[1] << 8 | fn->code.data[2]) & 0xff) == 0)
      trace(vm, 1, NULL, 0, NULL);
  }
}

static void runtimeError(WrenVM* vm) {
  ASSERT(!IS_NULL(vm->fiber->error), "Should only call this after an error.");
  ObjFiber* current = vm->fiber;
  Value error = current->error;
  while (current != NULL) {
    current->error = error;
    closeUpvalues(current, current->stack);
    if (wrenDebuggerEvalFailed(vm, current, error)) return;
    leaveProfileZones(vm, current);
    if (current->state == FIBER_TRY) {
      current->caller->stackTop[-1] = vm->fiber->error;
      vm->fiber = current->caller;
      return;
    }
    ObjFiber* caller = current->caller;
    current->caller = NULL;
    current = caller;
  }
  if (vm->config.debuggerEnabled && vm->config.breakOnUncaughtError) wrenDebuggerUncaughtError(vm);
  wrenDebugPrintStackTrace(vm, false);
  vm->fiber = NULL;
  vm->apiStack = NULL;
}

// Classes.

static Value validateSuperclass(WrenVM* vm, Value name, Value superclassValue, int numFields) {
  if (!IS_CLASS(superclassValue)) {
    return wrenStringFormat(vm, "Class '@' cannot inherit from a non-class object.", name);
  }
  ObjClass* superclass = AS_CLASS(superclassValue);
  if (superclass == vm->classClass || superclass == vm->fiberClass || superclass == vm->fnClass ||
      superclass == vm->listClass || superclass == vm->mapClass || superclass == vm->rangeClass ||
      superclass == vm->resultClass || superclass == vm->optionClass || superclass == vm->stringClass ||
      superclass == vm->boolClass || superclass == vm->nullClass || superclass == vm->numClass ||
      superclass == vm->fixedClass) {
    return wrenStringFormat(vm, "Class '@' cannot inherit from built-in class '@'.", name, OBJ_VAL(superclass->name));
  }
  if (superclass->numFields == -1) {
    return wrenStringFormat(vm, "Class '@' cannot inherit from foreign class '@'.", name, OBJ_VAL(superclass->name));
  }
  if (numFields == -1 && superclass->numFields > 0) {
    return wrenStringFormat(vm, "Foreign class '@' may not inherit from a class with fields.", name);
  }
  if (numFields != -1 && superclass->numFields + numFields > MAX_FIELDS) {
    return wrenStringFormat(vm, "Class '@' may not have more than 255 fields, including inherited ones.", name);
  }
  return NULL_VAL;
}

static void bindForeignClass(WrenVM* vm, ObjClass* classObj, ObjModule* module) {
  WrenForeignClassMethods methods;
  methods.allocate = NULL;
  methods.finalize = NULL;
  if (vm->config.bindForeignClassFn != NULL && module->name != NULL) {
    methods = vm->config.bindForeignClassFn(vm, module->name->value, classObj->name->value);
  }
  if (methods.allocate == NULL && methods.finalize == NULL && module->name != NULL &&
      strcmp(module->name->value, "random") == 0) {
    methods = wrenRandomBindForeignClass(vm, module->name->value, classObj->name->value);
  }

  Method method;
  method.type = METHOD_FOREIGN;
  method.profileName = NULL;
  int allocateSymbol = wrenSymbolTableEnsure(vm, &vm->methodNames, "<allocate>", 10);
  int finalizeSymbol = wrenSymbolTableEnsure(vm, &vm->methodNames, "<finalize>", 10);
  if (methods.allocate != NULL) {
    method.as.foreign = methods.allocate;
    wrenBindMethod(vm, classObj, allocateSymbol, method);
  }
  if (methods.finalize != NULL) {
    method.as.foreign = (WrenForeignMethodFn)methods.finalize;
    wrenBindMethod(vm, classObj, finalizeSymbol, method);
  }
}

static void createClass(WrenVM* vm, int numFields, ObjModule* module) {
  ObjFiber* fiber = vm->fiber;
  Value name = fiber->stackTop[-2];
  Value superclass = fiber->stackTop[-1];
  fiber->error = validateSuperclass(vm, name, superclass, numFields);
  if (!IS_NULL(fiber->error)) return;
  ObjClass* classObj = wrenNewClass(vm, AS_CLASS(superclass), numFields, AS_STRING(name), module);
  fiber->stackTop--;
  fiber->stackTop[-1] = OBJ_VAL(classObj);
  if (numFields == -1) bindForeignClass(vm, classObj, module);
}

static void endClass(WrenVM* vm) {
  ObjFiber* fiber = vm->fiber;
  ObjClass* classObj = AS_CLASS(fiber->stackTop[-1]);
  classObj->attributes = fiber->stackTop[-2];
  ObjModule* module = classObj->module;
  if (module != NULL) {
    int index = wrenSymbolTableFind(&module->classNames, classObj->name->value, classObj->name->length);
    if (index != -1 && index < module->classStaticCells.count) {
      for (ObjUpvalue* upvalue = fiber->openUpvalues; upvalue != NULL; upvalue = upvalue->next) {
        wrenPtrBufferWrite(vm, &module->classStaticCells.data[index], upvalue);
      }
    }
  }
  fiber->stackTop -= 2;
}

void wrenBindMethodCode(WrenVM* vm, ObjClass* classObj, ObjFn* fn) {
  int ip = 0;
  for (;;) {
    Code instruction = (Code)fn->code.data[ip];
    if (instruction == CODE_BREAKPOINT) instruction = (Code)wrenDebuggerSavedOpcode(vm, &fn->code.data[ip]);
    switch (instruction) {
      case CODE_LOAD_FIELD:
      case CODE_STORE_FIELD:
      case CODE_LOAD_FIELD_THIS:
      case CODE_STORE_FIELD_THIS: fn->code.data[ip + 1] += (uint8_t)classObj->superclass->numFields; break;
      case CODE_SUPER_0:
      case CODE_SUPER_1:
      case CODE_SUPER_2:
      case CODE_SUPER_3:
      case CODE_SUPER_4:
      case CODE_SUPER_5:
      case CODE_SUPER_6:
      case CODE_SUPER_7:
      case CODE_SUPER_8:
      case CODE_SUPER_9:
      case CODE_SUPER_10:
      case CODE_SUPER_11:
      case CODE_SUPER_12:
      case CODE_SUPER_13:
      case CODE_SUPER_14:
      case CODE_SUPER_15:
      case CODE_SUPER_16: {
        int constant = (fn->code.data[ip + 3] << 8) | fn->code.data[ip + 4];
        fn->constants.data[constant] = OBJ_VAL(classObj->superclass);
        break;
      }
      case CODE_CLOSURE: {
        int constant = (fn->code.data[ip + 1] << 8) | fn->code.data[ip + 2];
        wrenBindMethodCode(vm, classObj, AS_FN(fn->constants.data[constant]));
        break;
      }
      case CODE_END: return;
      default: break;
    }
    ip += 1 + wrenGetByteCountForArguments(vm, fn->code.data, fn->constants.data, ip);
  }
}

static char* keepProfileName(WrenVM* vm, ObjString* className, ObjString* signature) {
  size_t length = (size_t)className->length + 1 + signature->length;
  char* text = (char*)malloc(length + 1);
  if (text == NULL) return NULL;
  snprintf(text, length + 1, "%.*s.%.*s", (int)className->length, className->value, (int)signature->length,
           signature->value);
  if (vm->profileNameCount == vm->profileNameCapacity) {
    int capacity = vm->profileNameCapacity == 0 ? 16 : vm->profileNameCapacity * 2;
    char** names = (char**)realloc(vm->profileNames, sizeof(char*) * (size_t)capacity);
    if (names == NULL) {
      free(text);
      return NULL;
    }
    vm->profileNames = names;
    vm->profileNameCapacity = capacity;
  }
  vm->profileNames[vm->profileNameCount++] = text;
  return text;
}

static WrenForeignMethodFn findForeignMethod(WrenVM* vm, const char* moduleName, const char* className,
                                             bool isStatic, const char* signature) {
  WrenForeignMethodFn method = NULL;
  if (vm->config.bindForeignMethodFn != NULL) {
    method = vm->config.bindForeignMethodFn(vm, moduleName, className, isStatic, signature);
  }
  if (method != NULL) return method;
  if (strcmp(moduleName, "meta") == 0) return wrenMetaBindForeignMethod(vm, className, isStatic, signature);
  if (strcmp(moduleName, "random") == 0) return wrenRandomBindForeignMethod(vm, className, isStatic, signature);
  return NULL;
}

static void bindMethod(WrenVM* vm, bool isStatic, int symbol, ObjModule* module, ObjClass* classObj,
                       Value methodValue) {
  const char* className = classObj->name->value;
  if (isStatic) classObj = classObj->obj.classObj;

  Method method;
  method.profileName = NULL;
  if (IS_STRING(methodValue)) {
    const char* moduleName = module->name != NULL ? module->name->value : "";
    method.type = METHOD_FOREIGN;
    method.as.foreign = findForeignMethod(vm, moduleName, className, isStatic, AS_CSTRING(methodValue));
    if (method.as.foreign == NULL) {
      vm->fiber->error = wrenStringFormat(vm, "Could not find foreign method '@' for class $ in module '$'.",
                                          methodValue, classObj->name->value, moduleName);
      return;
    }
    method.profileName = keepProfileName(vm, classObj->name, AS_STRING(methodValue));
  } else {
    wrenBindMethodCode(vm, classObj, AS_CLOSURE(methodValue)->fn);
    method.type = METHOD_BLOCK;
    method.as.closure = AS_CLOSURE(methodValue);
    method.fn = AS_CLOSURE(methodValue)->fn;
  }
  wrenBindMethod(vm, classObj, symbol, method);
}

// Imports.

static Value compileModule(WrenVM* vm, Value name, const char* source, int length, WrenLoadModuleResult* result) {
  ObjClosure* closure = wrenCompileInModule(vm, name, source, length, false, true);
  if (result != NULL && result->onComplete != NULL) result->onComplete(vm, AS_CSTRING(name), *result);
  if (closure == NULL) {
    wrenMapRemoveKey(vm, vm->modules, name);
    vm->fiber->error = wrenStringFormat(vm, "Could not compile module '@'.", name);
    return NULL_VAL;
  }
  return OBJ_VAL(closure);
}

Value wrenImportModule(WrenVM* vm, Value name) {
  if (vm->config.resolveModuleFn != NULL) {
    const char* importer = "";
    ObjFiber* fiber = vm->fiber;
    if (fiber != NULL && fiber->numFrames > 0) {
      ObjModule* module = fiber->frames[fiber->numFrames - 1].closure->fn->module;
      if (module != NULL && module->name != NULL) importer = module->name->value;
    }
    const char* resolved = vm->config.resolveModuleFn(vm, importer, AS_CSTRING(name));
    if (resolved == NULL) {
      Value importerValue = wrenNewString(vm, importer);
      wrenPushRoot(vm, AS_OBJ(importerValue));
      vm->fiber->error =
          wrenStringFormat(vm, "Could not resolve module '@' imported from '@'.", name, importerValue);
      wrenPopRoot(vm);
      return NULL_VAL;
    }
    if (resolved != AS_CSTRING(name)) {
      name = wrenNewString(vm, resolved);
      wrenReallocate(vm, (void*)resolved, 0, 0, "deallocate");
    }
  }

  Value existing = wrenMapGet(vm->modules, name);
  if (!IS_UNDEFINED(existing)) return existing;

  wrenPushRoot(vm, AS_OBJ(name));
  WrenLoadModuleResult result;
  memset(&result, 0, sizeof(result));
  if (vm->config.loadModuleFn != NULL) result = vm->config.loadModuleFn(vm, AS_CSTRING(name));

  Value closure;
  if (result.source != NULL) {
    closure = compileModule(vm, name, result.source, result.sourceLength, &result);
  } else if (strcmp(AS_CSTRING(name), "meta") == 0) {
    closure = compileModule(vm, name, wrenMetaSource(), 0, NULL);
  } else if (strcmp(AS_CSTRING(name), "random") == 0) {
    closure = compileModule(vm, name, wrenRandomSource(), 0, NULL);
  } else {
    vm->fiber->error = wrenStringFormat(vm, "Could not load module '@'.", name);
    closure = NULL_VAL;
  }
  wrenPopRoot(vm);
  return closure;
}

static Value importVariable(WrenVM* vm, ObjModule* module, Value variableName) {
  ObjString* variable = AS_STRING(variableName);
  int index = wrenSymbolTableFind(&module->variableNames, variable->value, variable->length);
  if (index != -1) return module->variables.data[index];
  vm->fiber->error = wrenStringFormat(vm, "Could not find a variable named '@' in module '@'.", variableName,
                                      OBJ_VAL(module->name));
  return NULL_VAL;
}

// The loop.

#if defined(__GNUC__) && !defined(WREN_NO_COMPUTED_GOTO)
#define WREN_COMPUTED_GOTO 1
#else
#define WREN_COMPUTED_GOTO 0
#endif

// Value equality of two strings, without leaving the loop for short ones.
static inline bool stringsEqual(const ObjString* a, const ObjString* b) {
  if (a == b) return true;
  uint32_t length = a->length;
  if (length != b->length) return false;
  // A hash is 0 until it is first worked out; two known ones that differ settle it.
  uint32_t hashA = a->hash, hashB = b->hash;
  if ((hashA != hashB) & (hashA != 0) & (hashB != 0)) return false;
  uint64_t x;
  uint64_t y;
  // Whole words, the last one overlapping the one before.
  if (__builtin_expect(length - 8u <= 8u, 1)) {
    memcpy(&x, a->value, 8);
    memcpy(&y, b->value, 8);
    uint64_t lastX;
    uint64_t lastY;
    memcpy(&lastX, a->value + length - 8, 8);
    memcpy(&lastY, b->value + length - 8, 8);
    return ((x ^ y) | (lastX ^ lastY)) == 0;
  }
  if (length < 8) return memcmp(a->value, b->value, length) == 0;
  for (uint32_t i = 0; i + 8 < length; i += 8) {
    memcpy(&x, a->value + i, 8);
    memcpy(&y, b->value + i, 8);
    if (x != y) return false;
  }
  memcpy(&x, a->value + length - 8, 8);
  memcpy(&y, b->value + length - 8, 8);
  return x == y;
}

// Numbers that fused runs store into locals and fields are read and written as
// doubles, so that a loop variable's chain stays in the floating-point registers.
// Every value that is not a number is a NaN, and so is a NaN number: `x != x` sends
// them all to the plain instructions.
#if defined(__GNUC__)
typedef double __attribute__((may_alias)) AliasedDouble;
static inline double loadNumber(const Value* at) { return *(const AliasedDouble*)at; }
static inline void storeNumber(Value* at, double number) {
  *(AliasedDouble*)at = number;
  if (__builtin_expect(number != number, 0)) *at = NUM_VAL(number);
}
#else
static inline double loadNumber(const Value* at) {
  double number;
  memcpy(&number, at, sizeof(number));
  return number;
}
static inline void storeNumber(Value* at, double number) {
  memcpy(at, &number, sizeof(number));
  if (number != number) *at = NUM_VAL(number);
}
#endif

// A 16-bit operand as the fused copy holds it (wren_fuse.h).
static inline uint16_t fusedOperand(const uint8_t* at) {
  uint16_t operand;
  memcpy(&operand, at, sizeof(operand));
  return operand;
}

// A number as a value, NaN canonical (NUM_VAL with the check on the rare side).
static inline Value numberValue(double number) {
  Value value;
  memcpy(&value, &number, sizeof(value));
  if (__builtin_expect(number != number, 0)) value = NUM_VAL(number);
  return value;
}

// Range.iterate(_) of a number iterator: moves *value one step towards the range's end;
// false when that ends the iteration.
__attribute__((always_inline)) static inline bool rangeNext(const ObjRange* range, double* value) {
  double from = range->from;
  double to = range->to;
  bool open = !range->isInclusive;
  if (__builtin_expect(from < to, 1)) {
    *value += 1;
    return open ? !(*value >= to) : !(*value > to);
  }
  if (from == to && open) return false;
  *value -= 1;
  return open ? !(*value <= to) : !(*value < to);
}

// Range.iterate(iterator) for a null or number iterator (false when the range is done);
// false for other iterators, which the primitive checks.
__attribute__((always_inline)) static inline bool rangeIterate(ObjRange* range, Value iterator, Value* next) {
  if (IS_NUM(iterator)) {
    double value = AS_NUM(iterator);
    *next = rangeNext(range, &value) ? numberValue(value) : FALSE_VAL;
    return true;
  }
  bool empty = range->from == range->to && !range->isInclusive;
  if (!empty && !IS_NULL(iterator)) return false;
  *next = empty ? FALSE_VAL : NUM_VAL(range->from);
  return true;
}

// An integral list index from 0 up to the count.
static inline bool listIndexInRange(ObjList* list, double index) {
  return index >= 0 && index < (double)list->elements.count && (double)(uint32_t)index == index;
}

// List.iterate(iterator) for a null or an in-range index; false for the rest (negative,
// fractional or too large), which the primitive answers or refuses.
__attribute__((always_inline)) static inline bool listIterate(ObjList* list, Value iterator, Value* next) {
  int count = list->elements.count;
  if (IS_NULL(iterator)) {
    *next = count == 0 ? FALSE_VAL : NUM_VAL(0);
    return true;
  }
  if (!IS_NUM(iterator) || !listIndexInRange(list, AS_NUM(iterator))) return false;
  double index = AS_NUM(iterator);
  *next = index >= count - 1 ? FALSE_VAL : NUM_VAL(index + 1);
  return true;
}

// The Range and List primitives of iterate(_), iteratorValue(_) and add(_) answered in the
// loop: true with the result in args[0]. Only the cases that neither fail nor allocate are
// taken here (an integral in-range iterator, a list with room); the rest call the method,
// which answers them and reports the errors.
__attribute__((always_inline)) static inline bool sequenceStep(WrenVM* vm, ObjClass* classObj, FastOp op, Value* args) {
  if (classObj == vm->rangeClass) {
    if (op == FAST_OP_ITERATOR_VALUE) {
      args[0] = args[1];
      return true;
    }
    return op == FAST_OP_ITERATE && rangeIterate(AS_RANGE(args[0]), args[1], &args[0]);
  }
  if (classObj != vm->listClass) return false;
  ObjList* list = AS_LIST(args[0]);
  int count = list->elements.count;
  if (op == FAST_OP_ADD) {
    if (count >= list->elements.capacity) return false;
    list->elements.data[count] = args[1];
    list->elements.count = count + 1;
    args[0] = args[1];
    return true;
  }
  if (op == FAST_OP_ITERATE) return listIterate(list, args[1], &args[0]);
  if (op != FAST_OP_ITERATOR_VALUE && op != FAST_OP_SUBSCRIPT) return false;
  if (!IS_NUM(args[1]) || !listIndexInRange(list, AS_NUM(args[1]))) return false;
  args[0] = list->elements.data[(uint32_t)AS_NUM(args[1])];
  return true;
}

// Map [_], [_]=(_) and remove(_) with a number or string key (the keys that need no
// check) answered in the loop: true with the result in args[0]. The caller has stored the
// frame: a set or a removal may resize the table, and so collect.
// Out of the run loop, so the probe does not crowd the loop's registers.
__attribute__((noinline)) static bool mapStep(WrenVM* vm, FastOp op, Value* args) {
  if (!IS_NUM(args[1]) && !IS_STRING(args[1])) return false;
  ObjMap* map = AS_MAP(args[0]);
  uint32_t hash = wrenMapKeyHash(args[1]);
  switch (op) {
    case FAST_OP_SUBSCRIPT: {
      Value value = wrenMapFind(map, args[1], hash);
      args[0] = IS_UNDEFINED(value) ? NULL_VAL : value;
      return true;
    }
    case FAST_OP_SUBSCRIPT_SET:
      wrenMapSetHashed(vm, map, args[1], hash, args[2]);
      args[0] = args[2];
      return true;
    case FAST_OP_REMOVE: args[0] = wrenMapRemoveHashed(vm, map, args[1], hash); return true;
    default: return false;
  }
}

// Whether classObj answers method symbol with Object's own primitive.
static inline bool keepsObjectMethod(WrenVM* vm, ObjClass* classObj, int symbol) {
  if (symbol >= classObj->methods.count || symbol >= vm->objectClass->methods.count) return false;
  const Method* method = &classObj->methods.data[symbol];
  const Method* object = &vm->objectClass->methods.data[symbol];
  return method->type == METHOD_PRIMITIVE && object->type == METHOD_PRIMITIVE && method->as.primitive == object->as.primitive;
}

// Whether <fields>() (method symbol) on an instance of classObj sets nothing: each class up
// the chain has the body compiled for no field defaults (this; SUPER_0 <fields>(); POP; NULL;
// RETURN; END), down to Object's primitive. A body with a breakpoint or a profile mark differs.
static bool fieldsDoNothing(WrenVM* vm, ObjClass* classObj, int symbol) {
  for (int depth = 0; depth < 64; depth++) {
    if (symbol >= classObj->methods.count) return false;
    const Method* method = &classObj->methods.data[symbol];
    if (method->type == METHOD_PRIMITIVE) return keepsObjectMethod(vm, classObj, symbol);
    if (method->type != METHOD_BLOCK) return false;
    const ObjFn* fn = method->fn;
    const uint8_t* code = fn->code.data;
    if (fn->code.count != 10 || code[0] != CODE_LOAD_LOCAL_0 || code[1] != CODE_SUPER_0 ||
        ((code[2] << 8) | code[3]) != symbol || code[6] != CODE_POP || code[7] != CODE_NULL || code[8] != CODE_RETURN ||
        code[9] != CODE_END) {
      return false;
    }
    int constant = (code[4] << 8) | code[5];
    if (constant >= fn->constants.count || !IS_CLASS(fn->constants.data[constant])) return false;
    classObj = AS_CLASS(fn->constants.data[constant]);
  }
  return false;
}

// A for loop's step over a Range or a List (the FOR_HEAD runs): the sequence's iterate(_)
// of the iterator, stored back; while it goes on, its iteratorValue(_) of the new one.
typedef enum { FOR_STEP_PLAIN, FOR_STEP_NEXT, FOR_STEP_DONE } ForStep;

#ifndef WREN_FOR_FETCH_AHEAD
#define WREN_FOR_FETCH_AHEAD 8
#endif

__attribute__((always_inline)) static inline ForStep forStep(WrenVM* vm, Value seq, Value* iterator, Value* value) {
  if (!IS_OBJ(seq)) return FOR_STEP_PLAIN;
  ObjClass* classObj = AS_OBJ(seq)->classObj;
  Value next;
  if (classObj == vm->rangeClass) {
    if (IS_NUM(*iterator)) {
      double number = AS_NUM(*iterator);
      if (!rangeNext(AS_RANGE(seq), &number)) {
        *iterator = FALSE_VAL;
        return FOR_STEP_DONE;
      }
      *iterator = *value = numberValue(number);
      return FOR_STEP_NEXT;
    }
    if (!rangeIterate(AS_RANGE(seq), *iterator, &next)) return FOR_STEP_PLAIN;
    *value = next;
  } else if (classObj == vm->listClass) {
    // listIterate with the index kept as an integer from its one check to the element read.
    ValueBuffer* elements = &AS_LIST(seq)->elements;
    uint32_t count = (uint32_t)elements->count;
    uint32_t index;
    // The next iterator is the number plus one (the step a loop waits on); the integer
    // index is only for the test and the read.
    double next;
    if (IS_NUM(*iterator)) {
      double current = AS_NUM(*iterator);
      // Bounded by constants (no conversion of the count), then one conversion each way for
      // a fraction and an integer test against the count.
      if (!(current >= 0 && current < 4294967296.0)) return FOR_STEP_PLAIN;
      uint32_t at = (uint32_t)current;
      if ((double)at != current || at >= count) return FOR_STEP_PLAIN;
      index = at + 1;
      next = current + 1;
    } else if (IS_NULL(*iterator)) {
      index = 0;
      next = 0;
    } else {
      return FOR_STEP_PLAIN;
    }
    if (index >= count) {
      *iterator = FALSE_VAL;
      return FOR_STEP_DONE;
    }
    // A whole number below 2^32, plus one: never a NaN, so stored as it is.
    memcpy(iterator, &next, sizeof(next));
    *value = elements->data[index];
    // In a list of objects, the header of the object a few steps on is fetched while this
    // step's body runs (the body usually reads its element's object: a string's hash, an
    // instance's fields).
    if (IS_OBJ(*value) && index + WREN_FOR_FETCH_AHEAD < count) {
      Value ahead = elements->data[index + WREN_FOR_FETCH_AHEAD];
      if (IS_OBJ(ahead)) __builtin_prefetch(AS_OBJ(ahead));
    }
    return FOR_STEP_NEXT;
  } else {
    return FOR_STEP_PLAIN;
  }
  *iterator = next;
  return IS_FALSE(next) ? FOR_STEP_DONE : FOR_STEP_NEXT;
}

#define IS_FAST_BINARY(op) ((unsigned)(op) - FAST_OP_PLUS <= FAST_OP_BANGEQ - FAST_OP_PLUS)

static WrenInterpretResult runLoop(WrenVM* vm) {
  ObjFiber* fiber = vm->fiber;
  CallFrame* frame;
  Value* stackStart;
  uint8_t* ip;
  ObjFn* fn;
  // Opcodes are read from the running function's fused copy (wren_fuse.h).
  ptrdiff_t fusedDelta;
  // The fiber's stack top lives in a register; STORE_FRAME writes it back before
  // anything that may allocate, switch fibers or look at the stack, and
  // LOAD_FRAME reads it again afterwards.
  Value* stackTop;

#define PUSH(value) (*stackTop++ = (value))
#define POP() (*(--stackTop))
#define DROP() (stackTop--)
#define PEEK() (*(stackTop - 1))
#define PEEK2() (*(stackTop - 2))
#define READ_BYTE() (*ip++)
#define READ_SHORT() (ip += 2, (uint16_t)((ip[-2] << 8) | ip[-1]))
#define STORE_FRAME()          \
  do {                         \
    frame->ip = ip;            \
    fiber->stackTop = stackTop; \
  } while (false)
#define LOAD_FRAME()                               \
  do {                                             \
    frame = &fiber->frames[fiber->numFrames - 1];  \
    stackStart = frame->stackStart;                \
    ip = frame->ip;                                \
    fn = frame->fn;                                \
    fusedDelta = fn->fusedDelta;                   \
    stackTop = fiber->stackTop;                    \
  } while (false)
#define RUNTIME_ERROR()                                         \
  do {                                                          \
    STORE_FRAME();                                              \
    runtimeError(vm);                                           \
    if (vm->fiber == NULL) return WREN_RESULT_RUNTIME_ERROR;    \
    fiber = vm->fiber;                                          \
    LOAD_FRAME();                                               \
    if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(CODE_RETURN); \
    DISPATCH();                                                 \
  } while (false)
// While a client steps, jumps, calls and returns go through the one check below.
#define DEBUG_STEP(opcode)             \
  do {                                 \
    debugOpcode = (opcode);            \
    goto debugStep;                    \
  } while (false)
// The debugger's stop check; it may move the interpreter to another position.
#define DEBUG_CHECK(opcode)                                                                     \
  do {                                                                                          \
    STORE_FRAME();                                                                              \
    WrenDebugPosition position = {frame, stackStart, ip, fn, fiber, 0, 0};                     \
    wrenDebuggerCheck(vm, &position, (opcode));                                                 \
    if (position.reload) {                                                                      \
      frame = position.frame;                                                                   \
      stackStart = position.stackStart;                                                         \
      ip = position.ip;                                                                         \
      fn = position.fn;                                                                         \
      fiber = position.fiber;                                                                   \
    }                                                                                           \
    fusedDelta = fn->fusedDelta;                                                                \
    stackTop = fiber->stackTop;                                                                 \
  } while (false)

#if WREN_COMPUTED_GOTO
  static void* dispatchTable[] = {
#define OPCODE(name, _, __) &&code_##name,
#include "wren_opcodes.h"
#undef OPCODE
      &&code_BREAKPOINT,
      &&code_DUP,
#define X(name) &&fused_##name,
      WREN_FUSED_KINDS
#undef X
  };
#define INTERPRET_LOOP DISPATCH();
#define CASE_CODE(name) code_##name
#define FUSED_CASE(name) fused_##name
#define DISPATCH() goto* dispatchTable[instruction = (ip++)[fusedDelta]]
#else
#define INTERPRET_LOOP                  \
  loop:                                 \
  instruction = (ip++)[fusedDelta];     \
  switch (instruction)
#define CASE_CODE(name) case CODE_##name
#define FUSED_CASE(name) case FUSED_##name
#define DISPATCH() goto loop
#endif

  LOAD_FRAME();
  int instruction;
  Value returnValue;
  // Operands of a core operator answered inline (see CALL_1 and CONSTANT).
  FastOp fastOp;
  double fastLeft;
  double fastRight;
  int operandSlots;
  bool condition;
  int debugOpcode;
  INTERPRET_LOOP {
    CASE_CODE(LOAD_LOCAL_0) : CASE_CODE(LOAD_LOCAL_1) : CASE_CODE(LOAD_LOCAL_2) : CASE_CODE(LOAD_LOCAL_3)
        : CASE_CODE(LOAD_LOCAL_4) : CASE_CODE(LOAD_LOCAL_5) : CASE_CODE(LOAD_LOCAL_6) : CASE_CODE(LOAD_LOCAL_7)
        : CASE_CODE(LOAD_LOCAL_8) : {
      PUSH(stackStart[instruction - CODE_LOAD_LOCAL_0]);
      DISPATCH();
    }

    CASE_CODE(LOAD_LOCAL) : PUSH(stackStart[READ_BYTE()]);
    DISPATCH();

    CASE_CODE(STORE_LOCAL) : stackStart[READ_BYTE()] = PEEK();
    DISPATCH();

    CASE_CODE(CONSTANT) : {
      Value constant = fn->constants.data[READ_SHORT()];
      // Most operators take a literal operand: a core operator on two numbers
      // is answered without pushing it.
      if (*ip == CODE_CALL_1 && IS_NUM(constant) && IS_NUM(PEEK())) {
        unsigned opSymbol = (unsigned)((ip[1] << 8) | ip[2]);
        if (opSymbol < FAST_OP_SYMBOLS) {
          fastOp = (FastOp)vm->fastOps[opSymbol];
          if (IS_FAST_BINARY(fastOp)) {
            ip += 3;
            fastLeft = AS_NUM(PEEK());
            fastRight = AS_NUM(constant);
            operandSlots = 1;
            goto fastBinary;
          }
        }
      }
      PUSH(constant);
      DISPATCH();
    }

    {
      int numArgs;
      int symbol;
      Value* args;
      ObjClass* classObj;
      Method* method;

      // Core operators on numbers (and == / != on strings) are answered here with
      // the results of their Num and Object primitives; anything else is a call.
      CASE_CODE(CALL_0) : numArgs = 1;
      symbol = READ_SHORT();
      args = stackTop - 1;
      if (IS_NUM(args[0])) {
        if (symbol < FAST_OP_SYMBOLS && vm->fastOps[symbol] == FAST_OP_NEGATE) {
          args[0] = NUM_VAL(-AS_NUM(args[0]));
          DISPATCH();
        }
        classObj = vm->numClass;
      } else {
        classObj = wrenGetClassInline(vm, args[0]);
      }
      goto completeCall;

      CASE_CODE(CALL_1) : call1 : numArgs = 2;
      symbol = READ_SHORT();
      args = stackTop - 2;
      if (IS_NUM(args[0])) {
        if (IS_NUM(args[1]) && symbol < FAST_OP_SYMBOLS) {
          fastOp = (FastOp)vm->fastOps[symbol];
          if (IS_FAST_BINARY(fastOp)) {
            fastLeft = AS_NUM(args[0]);
            fastRight = AS_NUM(args[1]);
            operandSlots = 2;
            goto fastBinary;
          }
        }
        classObj = vm->numClass;
        goto completeCall;
      }
      if (IS_OBJ(args[0])) {
        classObj = AS_OBJ(args[0])->classObj;
        // A plain method call goes straight to the method.
        if (symbol >= FAST_OP_SYMBOLS || vm->fastOps[symbol] == FAST_OP_NONE) goto completeCall;
        {
          FastOp op = (FastOp)vm->fastOps[symbol];
          if (op >= FAST_OP_ITERATE) {
            if (classObj == vm->mapClass) {
              STORE_FRAME();
              if (mapStep(vm, op, args)) {
                stackTop = args + 1;
                if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(instruction);
                DISPATCH();
              }
            } else if (sequenceStep(vm, classObj, op, args)) {
              stackTop = args + 1;
              if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(instruction);
              // A result dropped at once ("list.add(x)" as a statement) is dropped here.
              if (*ip == CODE_POP) {
                DROP();
                ip++;
              }
              DISPATCH();
            }
          } else if (op == FAST_OP_EQEQ || op == FAST_OP_BANGEQ) {
            goto objectOperands;
          }
        }
        goto completeCall;
      }
      classObj = wrenGetClassInline(vm, args[0]);
      if (symbol < FAST_OP_SYMBOLS && (vm->fastOps[symbol] == FAST_OP_EQEQ || vm->fastOps[symbol] == FAST_OP_BANGEQ) &&
          __builtin_expect(keepsObjectMethod(vm, classObj, symbol), 1)) {
        goto objectEquality;
      }
      goto completeCall;

    objectOperands:
      // == or != with an object receiver: strings by their text, receivers whose class keeps
      // Object's by identity or value.
      if (classObj == vm->stringClass && IS_STRING(args[1])) {
        condition = stringsEqual(AS_STRING(args[0]), AS_STRING(args[1])) == (vm->fastOps[symbol] == FAST_OP_EQEQ);
        operandSlots = 2;
        goto fastCondition;
      }
      if (!keepsObjectMethod(vm, classObj, symbol)) goto completeCall;

    objectEquality:
      // Object's == and != where the receiver's class has not replaced them ("x == null").
      condition = (args[0] == args[1] || (IS_OBJ(args[0]) && IS_OBJ(args[1]) && wrenValuesEqual(args[0], args[1]))) ==
                  (vm->fastOps[symbol] == FAST_OP_EQEQ);
      operandSlots = 2;
      goto fastCondition;

    fastBinary:
      // The operands take operandSlots slots at the top of the stack.
      switch (fastOp) {
        case FAST_OP_PLUS: stackTop[-operandSlots] = NUM_VAL(fastLeft + fastRight); break;
        case FAST_OP_MINUS: stackTop[-operandSlots] = NUM_VAL(fastLeft - fastRight); break;
        case FAST_OP_MULTIPLY: stackTop[-operandSlots] = NUM_VAL(fastLeft * fastRight); break;
        case FAST_OP_DIVIDE: stackTop[-operandSlots] = NUM_VAL(fastLeft / fastRight); break;
        case FAST_OP_LT: condition = fastLeft < fastRight; goto fastCondition;
        case FAST_OP_GT: condition = fastLeft > fastRight; goto fastCondition;
        case FAST_OP_LTE: condition = fastLeft <= fastRight; goto fastCondition;
        case FAST_OP_GTE: condition = fastLeft >= fastRight; goto fastCondition;
        case FAST_OP_EQEQ: condition = fastLeft == fastRight; goto fastCondition;
        case FAST_OP_BANGEQ: condition = fastLeft != fastRight; goto fastCondition;
        default: UNREACHABLE();
      }
      stackTop -= operandSlots - 1;
      // A result stored straight into a local and dropped ("x = x + 1") does not visit the stack.
      if (*ip == CODE_STORE_LOCAL && ip[2] == CODE_POP) {
        stackStart[ip[1]] = *--stackTop;
        ip += 3;
      }
      DISPATCH();

    fastCondition:
      // A comparison that a JUMP_IF consumes right away is never pushed.
      stackTop -= operandSlots;
      if (*ip == CODE_JUMP_IF) {
        uint16_t offset = (uint16_t)((ip[1] << 8) | ip[2]);
        ip += 3;
        if (!condition) ip += offset;
        if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(CODE_JUMP_IF);
        DISPATCH();
      }
      PUSH(BOOL_VAL(condition));
      DISPATCH();

      CASE_CODE(CALL_2) : numArgs = 3;
      symbol = READ_SHORT();
      args = stackTop - 3;
      if (IS_OBJ(args[0]) && AS_OBJ(args[0])->classObj == vm->mapClass && symbol < FAST_OP_SYMBOLS &&
          vm->fastOps[symbol] == FAST_OP_SUBSCRIPT_SET) {
        STORE_FRAME();
        if (mapStep(vm, FAST_OP_SUBSCRIPT_SET, args)) {
          stackTop = args + 1;
          if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(instruction);
          DISPATCH();
        }
      }
      classObj = wrenGetClassInline(vm, args[0]);
      goto completeCall;

      CASE_CODE(CALL_3) : CASE_CODE(CALL_4)
          : CASE_CODE(CALL_5) : CASE_CODE(CALL_6) : CASE_CODE(CALL_7) : CASE_CODE(CALL_8) : CASE_CODE(CALL_9)
          : CASE_CODE(CALL_10) : CASE_CODE(CALL_11) : CASE_CODE(CALL_12) : CASE_CODE(CALL_13)
          : CASE_CODE(CALL_14) : CASE_CODE(CALL_15) : CASE_CODE(CALL_16) : callN : numArgs = instruction - CODE_CALL_0 + 1;
      symbol = READ_SHORT();
      args = stackTop - numArgs;
      classObj = wrenGetClassInline(vm, args[0]);
      goto completeCall;

      CASE_CODE(SUPER_0) : CASE_CODE(SUPER_1) : CASE_CODE(SUPER_2) : CASE_CODE(SUPER_3) : CASE_CODE(SUPER_4)
          : CASE_CODE(SUPER_5) : CASE_CODE(SUPER_6) : CASE_CODE(SUPER_7) : CASE_CODE(SUPER_8) : CASE_CODE(SUPER_9)
          : CASE_CODE(SUPER_10) : CASE_CODE(SUPER_11) : CASE_CODE(SUPER_12) : CASE_CODE(SUPER_13)
          : CASE_CODE(SUPER_14) : CASE_CODE(SUPER_15) : CASE_CODE(SUPER_16) : numArgs = instruction - CODE_SUPER_0 + 1;
      symbol = READ_SHORT();
      args = stackTop - numArgs;
      classObj = AS_CLASS(fn->constants.data[READ_SHORT()]);
      goto completeCall;

    completeCall:
      if (symbol >= classObj->methods.count || (method = &classObj->methods.data[symbol])->type == METHOD_NONE) {
        STORE_FRAME();
        methodNotFound(vm, classObj, symbol);
        RUNTIME_ERROR();
      }
      if (__builtin_expect(method->type == METHOD_BLOCK, 1)) {
        ObjClosure* closure = method->as.closure;
        ObjFn* callee = method->fn;
        STORE_FRAME();
        if (fiber->numFrames < fiber->frameCapacity && fiber->numFrames < MAX_CALL_FRAMES &&
            (args - fiber->stack) + callee->maxSlots <= fiber->stackCapacity) {
          // Room for the frame and the callee's slots: push it here (frame is the top one).
          fiber->numFrames++;
          frame++;
          frame->stackStart = args;
          frame->closure = closure;
          frame->fn = callee;
          frame->fusedDelta = callee->fusedDelta;
          frame->ip = callee->code.data;
          stackStart = args;
          ip = callee->code.data;
          fn = callee;
          fusedDelta = callee->fusedDelta;
        } else {
          if (!wrenPushCallFrame(vm, fiber, closure, args)) RUNTIME_ERROR();
          LOAD_FRAME();
        }
        if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(instruction);
        DISPATCH();
      }
      switch (method->type) {
        case METHOD_PRIMITIVE:
          STORE_FRAME();
          if (method->as.primitive(vm, args)) {
            stackTop = fiber->stackTop - (numArgs - 1);
            stackStart = frame->stackStart;
          } else {
            fiber = vm->fiber;
            if (fiber == NULL) return WREN_RESULT_SUCCESS;
            stackTop = fiber->stackTop;
            if (!IS_NULL(fiber->error)) RUNTIME_ERROR();
            LOAD_FRAME();
          }
          break;

        case METHOD_FUNCTION_CALL:
          ASSERT(IS_CLOSURE(args[0]), "Receiver must be a closure.");
          if (AS_CLOSURE(args[0])->fn->arity > numArgs - 1) {
            STORE_FRAME();
            fiber->error = wrenNewString(vm, "Function expects more arguments.");
            RUNTIME_ERROR();
          }
          STORE_FRAME();
          if (!method->as.primitive(vm, args)) RUNTIME_ERROR();
          LOAD_FRAME();
          break;

        case METHOD_FOREIGN:
          if (vm->config.traceFn != NULL) vm->config.traceFn(vm, 0, method->profileName, 0, NULL);
          STORE_FRAME();
          callForeign(vm, fiber, method->as.foreign, numArgs);
          stackTop = fiber->stackTop;
          if (vm->config.traceFn != NULL) vm->config.traceFn(vm, 1, NULL, 0, NULL);
          if (!IS_NULL(fiber->error)) RUNTIME_ERROR();
          LOAD_FRAME();
          break;

        default: UNREACHABLE();
      }
      if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(instruction);
      DISPATCH();
    }

    CASE_CODE(NULL) : PUSH(NULL_VAL);
    DISPATCH();
    CASE_CODE(FALSE) : PUSH(FALSE_VAL);
    DISPATCH();
    CASE_CODE(TRUE) : PUSH(TRUE_VAL);
    DISPATCH();

    CASE_CODE(LOAD_UPVALUE) : PUSH(*frame->closure->upvalues[READ_BYTE()]->value);
    DISPATCH();

    CASE_CODE(STORE_UPVALUE) : *frame->closure->upvalues[READ_BYTE()]->value = PEEK();
    DISPATCH();

    CASE_CODE(LOAD_MODULE_VAR) : PUSH(fn->module->variables.data[READ_SHORT()]);
    DISPATCH();

    CASE_CODE(STORE_MODULE_VAR) : fn->module->variables.data[READ_SHORT()] = PEEK();
    // An assignment statement: its POP follows.
    if (*ip == CODE_POP) {
      ip++;
      DROP();
    }
    DISPATCH();

    CASE_CODE(LOAD_FIELD_THIS) : {
      uint8_t field = READ_BYTE();
      Value receiver = stackStart[0];
      ASSERT(IS_INSTANCE(receiver), "Receiver should be instance.");
      ObjInstance* instance = AS_INSTANCE(receiver);
      ASSERT(field < instance->obj.classObj->numFields, "Out of bounds field.");
      PUSH(instance->fields[field]);
      DISPATCH();
    }

    CASE_CODE(STORE_FIELD_THIS) : {
      uint8_t field = READ_BYTE();
      Value receiver = stackStart[0];
      ASSERT(IS_INSTANCE(receiver), "Receiver should be instance.");
      ObjInstance* instance = AS_INSTANCE(receiver);
      ASSERT(field < instance->obj.classObj->numFields, "Out of bounds field.");
      instance->fields[field] = PEEK();
      DISPATCH();
    }

    CASE_CODE(LOAD_FIELD) : {
      uint8_t field = READ_BYTE();
      Value receiver = POP();
      ASSERT(IS_INSTANCE(receiver), "Receiver should be instance.");
      ObjInstance* instance = AS_INSTANCE(receiver);
      ASSERT(field < instance->obj.classObj->numFields, "Out of bounds field.");
      PUSH(instance->fields[field]);
      DISPATCH();
    }

    CASE_CODE(STORE_FIELD) : {
      uint8_t field = READ_BYTE();
      Value receiver = POP();
      ASSERT(IS_INSTANCE(receiver), "Receiver should be instance.");
      ObjInstance* instance = AS_INSTANCE(receiver);
      ASSERT(field < instance->obj.classObj->numFields, "Out of bounds field.");
      instance->fields[field] = PEEK();
      DISPATCH();
    }

    CASE_CODE(POP) : DROP();
    DISPATCH();

    CASE_CODE(JUMP) : {
      uint16_t offset = READ_SHORT();
      ip += offset;
      if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(CODE_JUMP);
      DISPATCH();
    }

    CASE_CODE(LOOP) : {
      uint16_t offset = READ_SHORT();
      ip -= offset;
      if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(CODE_LOOP);
      DISPATCH();
    }

    CASE_CODE(JUMP_IF) : {
      uint16_t offset = READ_SHORT();
      Value condition = POP();
      if (IS_FALSY(condition)) ip += offset;
      if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(CODE_JUMP_IF);
      DISPATCH();
    }

    CASE_CODE(AND) : {
      uint16_t offset = READ_SHORT();
      if (IS_FALSY(PEEK())) {
        ip += offset;
      } else {
        DROP();
      }
      DISPATCH();
    }

    CASE_CODE(OR) : {
      uint16_t offset = READ_SHORT();
      if (IS_FALSY(PEEK())) {
        DROP();
      } else {
        ip += offset;
      }
      DISPATCH();
    }

    CASE_CODE(CLOSE_UPVALUE) : closeUpvalues(fiber, stackTop - 1);
    DROP();
    DISPATCH();

    CASE_CODE(RETURN) : returnValue = POP();
  doReturn : {
      Value result = returnValue;
      fiber->numFrames--;
      closeUpvalues(fiber, stackStart);
      if (fiber->numFrames == 0) {
        if (fiber->caller == NULL) {
          fiber->stack[0] = result;
          fiber->stackTop = fiber->stack + 1;
          return WREN_RESULT_SUCCESS;
        }
        ObjFiber* resumingFiber = fiber->caller;
        fiber->caller = NULL;
        fiber = resumingFiber;
        vm->fiber = resumingFiber;
        fiber->stackTop[-1] = result;
        LOAD_FRAME();
      } else {
        // Back to the caller's frame; the caller's top is just above the result.
        stackStart[0] = result;
        stackTop = stackStart + 1;
        frame--;
        stackStart = frame->stackStart;
        ip = frame->ip;
        fn = frame->fn;
        fusedDelta = frame->fusedDelta;
      }
      if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(CODE_RETURN);
      DISPATCH();
    }

    CASE_CODE(CLOSURE) : {
      STORE_FRAME();
      ObjFn* function = AS_FN(fn->constants.data[READ_SHORT()]);
      ObjClosure* closure = wrenNewClosure(vm, function);
      PUSH(OBJ_VAL(closure));
      fiber->stackTop = stackTop;
      for (int i = 0; i < function->numUpvalues; i++) {
        uint8_t isLocal = READ_BYTE();
        uint8_t index = READ_BYTE();
        if (isLocal) {
          closure->upvalues[i] = captureUpvalue(vm, fiber, frame->stackStart + index);
        } else {
          closure->upvalues[i] = frame->closure->upvalues[index];
        }
      }
      DISPATCH();
    }

    CASE_CODE(CONSTRUCT) : {
      STORE_FRAME();
      ASSERT(IS_CLASS(stackStart[0]), "'this' should be a class.");
      ObjClass* constructed = AS_CLASS(stackStart[0]);
      stackStart[0] = wrenNewInstance(vm, constructed);
      // The stub's field initialisers (this; CALL_0 <fields>(); POP) are passed over when no
      // class up the chain gives a field a default: the calls would only answer null.
      if (ip[0] == CODE_LOAD_LOCAL_0 && ip[1] == CODE_CALL_0 && ip[4] == CODE_POP && !vm->debug.stepping) {
        int fieldsSymbol = (ip[2] << 8) | ip[3];
        if (fieldsSymbol < FAST_OP_SYMBOLS && vm->fastOps[fieldsSymbol] == FAST_OP_FIELDS) {
          if (constructed->fieldsEpoch != vm->methodEpoch) {
            constructed->fieldsNothing = fieldsDoNothing(vm, constructed, fieldsSymbol);
            constructed->fieldsEpoch = vm->methodEpoch;
          }
          if (constructed->fieldsNothing) {
            ip += 5;
            // The initialiser's call, made without a dispatch of its own.
            if (*ip >= CODE_CALL_0 && *ip <= CODE_CALL_16) {
              instruction = *ip++;
              goto callN;
            }
          }
        }
      }
      DISPATCH();
    }

    CASE_CODE(FOREIGN_CONSTRUCT) : {
      STORE_FRAME();
      ASSERT(IS_CLASS(stackStart[0]), "'this' should be a class.");
      createForeign(vm, fiber, stackStart);
      if (!IS_NULL(fiber->error)) RUNTIME_ERROR();
      LOAD_FRAME();
      DISPATCH();
    }

    CASE_CODE(CLASS) : {
      STORE_FRAME();
      createClass(vm, READ_BYTE(), fn->module);
      if (!IS_NULL(fiber->error)) RUNTIME_ERROR();
      stackTop = fiber->stackTop;
      DISPATCH();
    }

    CASE_CODE(FOREIGN_CLASS) : {
      STORE_FRAME();
      createClass(vm, -1, fn->module);
      if (!IS_NULL(fiber->error)) RUNTIME_ERROR();
      stackTop = fiber->stackTop;
      DISPATCH();
    }

    CASE_CODE(END_CLASS) : {
      STORE_FRAME();
      endClass(vm);
      stackTop = fiber->stackTop;
      DISPATCH();
    }

    CASE_CODE(METHOD_INSTANCE) : CASE_CODE(METHOD_STATIC) : {
      uint16_t symbol = READ_SHORT();
      STORE_FRAME();
      ObjClass* classObj = AS_CLASS(PEEK());
      Value method = PEEK2();
      bindMethod(vm, instruction == CODE_METHOD_STATIC, symbol, fn->module, classObj, method);
      if (!IS_NULL(fiber->error)) RUNTIME_ERROR();
      DROP();
      DROP();
      DISPATCH();
    }

    CASE_CODE(END_MODULE) : {
      vm->lastModule = fn->module;
      PUSH(NULL_VAL);
      DISPATCH();
    }

    CASE_CODE(IMPORT_MODULE) : {
      Value name = fn->constants.data[READ_SHORT()];
      STORE_FRAME();
      Value result = wrenImportModule(vm, name);
      if (!IS_NULL(fiber->error)) RUNTIME_ERROR();
      PUSH(result);
      if (IS_CLOSURE(result)) {
        fiber->stackTop = stackTop;
        if (!wrenPushCallFrame(vm, fiber, AS_CLOSURE(result), stackTop - 1)) RUNTIME_ERROR();
        LOAD_FRAME();
      } else {
        vm->lastModule = AS_MODULE(result);
      }
      DISPATCH();
    }

    CASE_CODE(IMPORT_VARIABLE) : {
      Value variable = fn->constants.data[READ_SHORT()];
      ASSERT(vm->lastModule != NULL, "Should have already imported module.");
      STORE_FRAME();
      Value result = importVariable(vm, vm->lastModule, variable);
      if (!IS_NULL(fiber->error)) RUNTIME_ERROR();
      PUSH(result);
      DISPATCH();
    }

    CASE_CODE(PROFILE) : {
      uint16_t kind = READ_SHORT();
      uint16_t nameConstant = READ_SHORT();
      uint16_t valueConstant = READ_SHORT();
      WrenTraceFn trace = vm->config.traceFn;
      if (trace != NULL) {
        STORE_FRAME();
        switch (kind & 0xff) {
          case 0: trace(vm, 0, AS_CSTRING(fn->constants.data[nameConstant]), 0, NULL); break;
          case 1: trace(vm, 1, NULL, 0, NULL); break;
          case 2: {
            Value value = fn->constants.data[valueConstant];
            double number;
            memcpy(&number, &value, sizeof(number));
            trace(vm, 4, AS_CSTRING(fn->constants.data[nameConstant]), number, NULL);
            break;
          }
          default: break;
        }
      }
      DISPATCH();
    }

    CASE_CODE(DUP) : {
      int count = READ_BYTE();
      Value* from = stackTop - count;
      for (int i = 0; i < count; i++) PUSH(from[i]);
      DISPATCH();
    }

    CASE_CODE(BREAKPOINT) : {
      // The check lifts the instruction it leaves and points ip at the opcode it replaced.
      DEBUG_CHECK(CODE_BREAKPOINT);
      if (!IS_NULL(fiber->error)) RUNTIME_ERROR();
      DISPATCH();
    }

    // Fused runs (wren_fuse.h). Each one does what its plain instructions do; when
    // an operand is not what the run expects it runs its first instruction only and
    // the plain instructions after it take over. ip points just past the first opcode.
    // A constant in a run was a number when the run was made, and number constants
    // never change.

#define FUSED_LOCAL(at) stackStart[ip[at] - CODE_LOAD_LOCAL_0]
#define FUSED_CONSTANT(at) fn->constants.data[fusedOperand(ip + fusedDelta + (at))]
#define FUSED_SHORT(at) fusedOperand(ip + fusedDelta + (at))
#define FUSED_STEP(opcode) \
  if (__builtin_expect(vm->debug.stepping, 0)) DEBUG_STEP(opcode)

    FUSED_CASE(STORE_POP) : stackStart[ip[0]] = POP();
    ip += 2;
    DISPATCH();

    FUSED_CASE(ML_CALL) : {
      Value receiver = fn->module->variables.data[(ip[0] << 8) | ip[1]];
      Value argument = FUSED_LOCAL(2);
      // An append to a list with room ("list.add(i)"), its result dropped when a POP follows.
      if (IS_OBJ(receiver) && AS_OBJ(receiver)->classObj == vm->listClass) {
        unsigned symbol = (unsigned)((ip[4] << 8) | ip[5]);
        ValueBuffer* elements = &AS_LIST(receiver)->elements;
        if (symbol < FAST_OP_SYMBOLS && vm->fastOps[symbol] == FAST_OP_ADD && elements->count < elements->capacity &&
            !vm->debug.stepping) {
          elements->data[elements->count++] = argument;
          ip += 6;
          if (*ip == CODE_POP) {
            ip++;
          } else {
            PUSH(argument);
          }
          DISPATCH();
        }
      }
      PUSH(receiver);
      PUSH(argument);
      ip += 4;
      instruction = CODE_CALL_1;
      goto call1;
    }

    FUSED_CASE(LOCAL_RETURN) : returnValue = FUSED_LOCAL(-1);
    ip++;
    goto doReturn;

    FUSED_CASE(FIELD_RETURN) : {
      Value receiver = stackStart[0];
      ASSERT(IS_INSTANCE(receiver), "Receiver should be instance.");
      ObjInstance* instance = AS_INSTANCE(receiver);
      ASSERT(ip[0] < instance->obj.classObj->numFields, "Out of bounds field.");
      returnValue = instance->fields[ip[0]];
      ip += 2;
      goto doReturn;
    }

#define FUSED_ARITH_HANDLERS(name, op)                                                            \
  FUSED_CASE(LC_##name) : {                                                                       \
    Value left = FUSED_LOCAL(-1);                                                                 \
    Value right = FUSED_CONSTANT(1);                                                              \
    if (!IS_NUM(left)) goto fusedPushLocal;                                                       \
    PUSH(NUM_VAL(AS_NUM(left) op AS_NUM(right)));                                                 \
    ip += 6;                                                                                      \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(LC_##name##_STORE) : {                                                               \
    double left = loadNumber(&FUSED_LOCAL(-1));                                                   \
    if (left != left) goto fusedPushLocal;                                                        \
    storeNumber(&stackStart[ip[7]], left op loadNumber(&FUSED_CONSTANT(1)));                      \
    ip += 9;                                                                                      \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(LC_##name##_STORE_LOOP) : {                                                          \
    double left = loadNumber(&FUSED_LOCAL(-1));                                                   \
    if (left != left) goto fusedPushLocal;                                                        \
    storeNumber(&stackStart[ip[7]], left op loadNumber(&FUSED_CONSTANT(1)));                      \
    ip += 12 - FUSED_SHORT(10);                                                                   \
    FUSED_STEP(CODE_LOOP);                                                                        \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(LL_##name) : {                                                                       \
    Value left = FUSED_LOCAL(-1);                                                                 \
    Value right = FUSED_LOCAL(0);                                                                 \
    if (!IS_NUM(left) || !IS_NUM(right)) goto fusedPushLocal;                                     \
    PUSH(NUM_VAL(AS_NUM(left) op AS_NUM(right)));                                                 \
    ip += 4;                                                                                      \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(LL_##name##_STORE) : {                                                               \
    double left = loadNumber(&FUSED_LOCAL(-1));                                                   \
    double right = loadNumber(&FUSED_LOCAL(0));                                                   \
    if (left != left || right != right) goto fusedPushLocal;                                      \
    storeNumber(&stackStart[ip[5]], left op right);                                               \
    ip += 7;                                                                                      \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(LL_##name##_STORE_LOOP) : {                                                          \
    double left = loadNumber(&FUSED_LOCAL(-1));                                                   \
    double right = loadNumber(&FUSED_LOCAL(0));                                                   \
    if (left != left || right != right) goto fusedPushLocal;                                      \
    storeNumber(&stackStart[ip[5]], left op right);                                               \
    ip += 10 - FUSED_SHORT(8);                                                                    \
    FUSED_STEP(CODE_LOOP);                                                                        \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(L_LC_##name) : {                                                                     \
    Value left = FUSED_LOCAL(0);                                                                  \
    Value right = FUSED_CONSTANT(2);                                                              \
    if (!IS_NUM(left)) goto fusedPushLocal;                                                       \
    PUSH(FUSED_LOCAL(-1));                                                                        \
    PUSH(NUM_VAL(AS_NUM(left) op AS_NUM(right)));                                                 \
    ip += 7;                                                                                      \
    /* The call they were pushed for ("get(n - 1)"), made without its own dispatch. */            \
    if (ip[fusedDelta] == CODE_CALL_1 && !vm->debug.stepping) {                                   \
      ip++;                                                                                       \
      instruction = CODE_CALL_1;                                                                  \
      goto call1;                                                                                 \
    }                                                                                             \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(OP_##name##_RETURN) : {                                                              \
    Value left = stackTop[-2];                                                                    \
    Value right = stackTop[-1];                                                                   \
    if (!IS_NUM(left) || !IS_NUM(right)) {                                                        \
      instruction = CODE_CALL_1;                                                                  \
      goto call1;                                                                                 \
    }                                                                                             \
    returnValue = NUM_VAL(AS_NUM(left) op AS_NUM(right));                                         \
    ip += 3;                                                                                      \
    goto doReturn;                                                                                \
  }                                                                                               \
  FUSED_CASE(ML_##name##_STORE_M) : {                                                             \
    Value* variable = &fn->module->variables.data[(ip[0] << 8) | ip[1]];                          \
    double left = loadNumber(variable);                                                           \
    double right = loadNumber(&FUSED_LOCAL(2));                                                   \
    if (left != left || right != right) goto fusedPushModuleVariable;                             \
    storeNumber(variable, left op right);                                                         \
    ip += 10;                                                                                     \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(MC_##name##_STORE_M) : {                                                             \
    Value* variable = &fn->module->variables.data[(ip[0] << 8) | ip[1]];                          \
    double left = loadNumber(variable);                                                           \
    if (left != left) goto fusedPushModuleVariable;                                               \
    storeNumber(variable, left op loadNumber(&FUSED_CONSTANT(3)));                                \
    ip += 12;                                                                                     \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(FC_##name##_STORE_FIELD) : {                                                         \
    Value receiver = stackStart[0];                                                               \
    ASSERT(IS_INSTANCE(receiver), "Receiver should be instance.");                                \
    ObjInstance* instance = AS_INSTANCE(receiver);                                                \
    ASSERT(ip[0] < instance->obj.classObj->numFields, "Out of bounds field.");                    \
    double left = loadNumber(&instance->fields[ip[0]]);                                           \
    if (left != left) {                                                                           \
      PUSH(instance->fields[ip[0]]);                                                              \
      ip++;                                                                                       \
      DISPATCH();                                                                                 \
    }                                                                                             \
    ASSERT(ip[8] < instance->obj.classObj->numFields, "Out of bounds field.");                    \
    storeNumber(&instance->fields[ip[8]], left op loadNumber(&FUSED_CONSTANT(2)));                \
    PUSH(instance->fields[ip[8]]);                                                                \
    ip += 9;                                                                                      \
    DISPATCH();                                                                                   \
  }
    WREN_FUSED_ARITH(FUSED_ARITH_HANDLERS)

    // A comparison of two locals also takes == and != on two strings.
#define FUSED_CMP_HANDLERS(name, op, stringEqual)                                                 \
  FUSED_CASE(LC_##name##_JUMP_IF) : {                                                             \
    Value left = FUSED_LOCAL(-1);                                                                 \
    Value right = FUSED_CONSTANT(1);                                                              \
    if (!IS_NUM(left)) goto fusedPushLocal;                                                       \
    uint16_t offset = FUSED_SHORT(7);                                                             \
    ip += 9;                                                                                      \
    if (!(AS_NUM(left) op AS_NUM(right))) ip += offset;                                           \
    FUSED_STEP(CODE_JUMP_IF);                                                                     \
    DISPATCH();                                                                                   \
  }                                                                                               \
  FUSED_CASE(LL_##name##_JUMP_IF) : {                                                             \
    Value left = FUSED_LOCAL(-1);                                                                 \
    Value right = FUSED_LOCAL(0);                                                                 \
    bool holds;                                                                                   \
    if (IS_NUM(left) && IS_NUM(right)) {                                                          \
      holds = AS_NUM(left) op AS_NUM(right);                                                      \
    } else if ((stringEqual) >= 0 && IS_OBJ(left & right) && AS_OBJ(left)->type == OBJ_STRING &&  \
               AS_OBJ(right)->type == OBJ_STRING) {                                               \
      holds = stringsEqual(AS_STRING(left), AS_STRING(right)) == ((stringEqual) == 1);            \
    } else {                                                                                      \
      goto fusedPushLocal;                                                                        \
    }                                                                                             \
    uint16_t offset = FUSED_SHORT(5);                                                             \
    ip += 7;                                                                                      \
    if (!holds) ip += offset;                                                                     \
    FUSED_STEP(CODE_JUMP_IF);                                                                     \
    DISPATCH();                                                                                   \
  }
    WREN_FUSED_CMP(FUSED_CMP_HANDLERS)

    // The step, the jump back and the head's test; while a client steps, the head runs
    // on its own after the LOOP check. The head's local is the one just stored.
#define FUSED_LOOP_HANDLER(step, sop, test, top)                                                  \
  FUSED_CASE(LC_##step##_LOOP_##test) : {                                                         \
    double left = loadNumber(&FUSED_LOCAL(-1));                                                   \
    if (left != left) goto fusedPushLocal;                                                        \
    double value = left sop loadNumber(&FUSED_CONSTANT(1));                                       \
    storeNumber(&stackStart[ip[7]], value);                                                       \
    ip += 12 - FUSED_SHORT(10);                                                                   \
    FUSED_STEP(CODE_LOOP);                                                                        \
    if (value top loadNumber(&FUSED_CONSTANT(2))) {                                               \
      ip += 10;                                                                                   \
    } else {                                                                                      \
      ip += 10 + FUSED_SHORT(8);                                                                  \
    }                                                                                             \
    DISPATCH();                                                                                   \
  }
#define FUSED_LOOP_HANDLERS(step, sop)          \
  FUSED_LOOP_HANDLER(step, sop, LT, <)          \
  FUSED_LOOP_HANDLER(step, sop, GT, >)          \
  FUSED_LOOP_HANDLER(step, sop, LTE, <=)        \
  FUSED_LOOP_HANDLER(step, sop, GTE, >=)
    WREN_FUSED_STEP(FUSED_LOOP_HANDLERS)

    // A for loop's step (S and I take seqBytes and iterBytes): the iterator stored and the
    // loop variable pushed, or false stored and the loop left. ip is past S's first byte; the
    // plain instructions take any other sequence or iterator, and every step while a client
    // steps. The run's end (POP; LOOP) drops the loop variable and goes straight on.
#define FUSED_FOR_HANDLER(form, seqBytes, iterBytes)                                              \
  FUSED_CASE(FOR_POP_LOOP_##form) : {                                                             \
    DROP();                                                                                       \
    if (__builtin_expect(vm->debug.stepping, 0)) DISPATCH();                                      \
    ip += 4 - FUSED_SHORT(1);                                                                     \
    goto forStep_##form;                                                                          \
  }                                                                                               \
  FUSED_CASE(FOR_HEAD_##form) : {                                                                 \
    if (__builtin_expect(vm->debug.stepping, 0)) goto forPlain_##form;                            \
  }                                                                                               \
  forStep_##form : {                                                                              \
    enum { loads = (seqBytes) + (iterBytes) };                                                    \
    Value* iterSlot =                                                                             \
        &stackStart[(iterBytes) == 1 ? ip[(seqBytes)-1] - CODE_LOAD_LOCAL_0 : ip[(seqBytes)]];    \
    Value value;                                                                                  \
    ForStep step = forStep(vm, stackStart[(seqBytes) == 1 ? ip[-1] - CODE_LOAD_LOCAL_0 : ip[0]], iterSlot, &value); \
    if (__builtin_expect(step == FOR_STEP_NEXT, 1)) {                                             \
      PUSH(value);                                                                                \
      ip += 2 * loads + 10;                                                                       \
      DISPATCH();                                                                                 \
    }                                                                                             \
    if (step == FOR_STEP_DONE) {                                                                  \
      ip += loads + 7 + FUSED_SHORT(loads + 5);                                                   \
      DISPATCH();                                                                                 \
    }                                                                                             \
  }                                                                                               \
  forPlain_##form:                                                                                \
    PUSH(stackStart[(seqBytes) == 1 ? ip[-1] - CODE_LOAD_LOCAL_0 : ip[0]]);                       \
    ip += (seqBytes)-1;                                                                           \
    DISPATCH();
    WREN_FUSED_FOR(FUSED_FOR_HANDLER)

  fusedPushLocal:
    // The run's first instruction, LOAD_LOCAL_n, alone.
    PUSH(FUSED_LOCAL(-1));
    DISPATCH();

  fusedPushModuleVariable:
    // The run's first instruction, LOAD_MODULE_VAR, alone.
    PUSH(fn->module->variables.data[READ_SHORT()]);
    DISPATCH();

#undef FUSED_ARITH_HANDLERS
#undef FUSED_LOOP_HANDLER
#undef FUSED_LOOP_HANDLERS
#undef FUSED_CMP_HANDLERS
#undef FUSED_FOR_HANDLER
#undef FUSED_LOCAL
#undef FUSED_CONSTANT
#undef FUSED_SHORT
#undef FUSED_STEP

  debugStep:
    DEBUG_CHECK(debugOpcode);
    if (!IS_NULL(fiber->error)) RUNTIME_ERROR();  // an interrupt
    DISPATCH();
    CASE_CODE(END) : UNREACHABLE();
  }
  UNREACHABLE();
  return WREN_RESULT_RUNTIME_ERROR;
#undef PUSH
#undef POP
#undef DROP
#undef PEEK
#undef PEEK2
#undef READ_BYTE
#undef READ_SHORT
#undef STORE_FRAME
#undef LOAD_FRAME
#undef RUNTIME_ERROR
#undef DISPATCH
#undef CASE_CODE
#undef FUSED_CASE
#undef INTERPRET_LOOP
#undef DEBUG_STEP
#undef DEBUG_CHECK
}

WrenInterpretResult wrenRunInterpreter(WrenVM* vm, ObjFiber* fiber) {
  vm->fiber = fiber;
  fiber->state = FIBER_ROOT;

  jmp_buf jump;
  void* savedJump = vm->errorJump;
  int savedRoots = vm->numTempRoots;
  int savedDepth = vm->foreignCallDepth;
  Compiler* savedCompiler = vm->compiler;
  vm->apiStack = NULL;
  if (vm->config.debuggerEnabled) wrenDebuggerResetStep(vm);
  WrenInterpretResult result;
  for (;;) {
    vm->errorJump = &jump;
    if (setjmp(jump) == 0) {
      result = runLoop(vm);
      break;
    }
    // A failed allocation: the running fiber fails with "Out of memory.".
    vm->numTempRoots = savedRoots;
    vm->foreignCallDepth = savedDepth;
    vm->compiler = savedCompiler;
    vm->apiStack = NULL;
    if (vm->fiber == NULL) {
      result = WREN_RESULT_RUNTIME_ERROR;
      break;
    }
    vm->fiber->error = OBJ_VAL(vm->outOfMemory);
    runtimeError(vm);
    if (vm->fiber == NULL) {
      result = WREN_RESULT_RUNTIME_ERROR;
      break;
    }
  }
  vm->errorJump = savedJump;
  return result;
}
