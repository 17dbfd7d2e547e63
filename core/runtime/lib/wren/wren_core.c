// The core module's primitives and classes: Object and Class, Bool, Fiber, Fn, Null, Num and
// Fixed, String, List, Map, Range, Sys and Log, Result and Option, each as DEF_PRIMITIVE
// functions, then wrenInitializeCore, which defines the classes from the core source and
// binds the primitives to them. See docs/script.md, "Core-module classes".

#include "wren_core.h"
#include "wren_fuse.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "wren_debug.h"
#include "wren_fixed.h"

// The core module, written in the script language (wren_core.wren). Compiled into the core
// module while the VM is created; its classes receive their native methods afterwards.
static const char coreModuleSource[] = {
#include "core/runtime/lib/wren/wren_core.wren.inc"
};

// Primitive conventions: true with the result in args[0], or false after setting
// the fiber's error or switching fibers.

#define DEF_PRIMITIVE(name) static bool prim_##name(WrenVM* vm, Value* args)

#define RETURN_VAL(value) \
  do {                    \
    args[0] = (value);    \
    return true;          \
  } while (false)
#define RETURN_OBJ(obj) RETURN_VAL(OBJ_VAL(obj))
#define RETURN_BOOL(value) RETURN_VAL(BOOL_VAL(value))
#define RETURN_FALSE() RETURN_VAL(FALSE_VAL)
#define RETURN_NULL() RETURN_VAL(NULL_VAL)
#define RETURN_NUM(value) RETURN_VAL(NUM_VAL(value))
#define RETURN_FIXED(value) RETURN_VAL(FIXED_VAL(value))
#define RETURN_TRUE() RETURN_VAL(TRUE_VAL)
#define RETURN_ERROR(message)                                                     \
  do {                                                                            \
    vm->fiber->error = wrenNewStringLength(vm, message, sizeof(message) - 1);     \
    return false;                                                                 \
  } while (false)
#define RETURN_ERROR_FMT(...)                          \
  do {                                                 \
    vm->fiber->error = wrenStringFormat(vm, __VA_ARGS__); \
    return false;                                      \
  } while (false)

static void bindPrimitive(WrenVM* vm, ObjClass* classObj, const char* name, Primitive function, MethodType type) {
  int symbol = wrenSymbolTableEnsure(vm, &vm->methodNames, name, strlen(name));
  Method method;
  method.type = type;
  method.as.primitive = function;
  method.profileName = NULL;
  wrenBindMethod(vm, classObj, symbol, method);
}

// Lets the call instructions answer the operator inline on numbers; the Num
// primitives bound under the name compute the same results.
static void markFastOp(WrenVM* vm, const char* name, FastOp op) {
  int symbol = wrenSymbolTableFind(&vm->methodNames, name, strlen(name));
  if (symbol >= 0 && symbol < FAST_OP_SYMBOLS) vm->fastOps[symbol] = (uint8_t)op;
}

#define PRIMITIVE(cls, name, function) bindPrimitive(vm, cls, name, prim_##function, METHOD_PRIMITIVE)
#define FUNCTION_CALL(cls, name, function) bindPrimitive(vm, cls, name, prim_##function, METHOD_FUNCTION_CALL)

// Argument checks.

static bool validateFn(WrenVM* vm, Value arg, const char* argName) {
  if (IS_CLOSURE(arg)) return true;
  vm->fiber->error = wrenStringFormat(vm, "$ must be a function.", argName);
  return false;
}

static bool validateNum(WrenVM* vm, Value arg, const char* argName) {
  if (IS_NUM(arg)) return true;
  vm->fiber->error = wrenStringFormat(vm, "$ must be a number.", argName);
  return false;
}

// Integral: below 2^52 in magnitude the value survives a round trip through int64_t; at or
// above it every finite double is integral.
static inline bool isIntegral(double value) {
  if (fabs(value) < 4503599627370496.0) return (double)(int64_t)value == value;
  return isfinite(value);
}

static bool validateIntValue(WrenVM* vm, double value, const char* argName) {
  if (__builtin_expect(isIntegral(value), 1)) return true;
  vm->fiber->error = wrenStringFormat(vm, "$ must be an integer.", argName);
  return false;
}

static bool validateInt(WrenVM* vm, Value arg, const char* argName) {
  if (!validateNum(vm, arg, argName)) return false;
  return validateIntValue(vm, AS_NUM(arg), argName);
}

static bool validateKey(WrenVM* vm, Value arg) {
  if (IS_BOOL(arg) || IS_NULL(arg) || IS_NUM(arg) || IS_CLASS(arg) || IS_RANGE(arg) || IS_STRING(arg)) return true;
  vm->fiber->error = wrenNewString(vm, "Key must be a value type.");
  return false;
}

static uint32_t validateIndexValue(WrenVM* vm, uint32_t count, double value, const char* argName) {
  if (!validateIntValue(vm, value, argName)) return UINT32_MAX;
  if (value < 0) value = count + value;
  if (value >= 0 && value < count) return (uint32_t)value;
  vm->fiber->error = wrenStringFormat(vm, "$ out of bounds.", argName);
  return UINT32_MAX;
}

static uint32_t validateIndex(WrenVM* vm, Value arg, uint32_t count, const char* argName) {
  if (!validateNum(vm, arg, argName)) return UINT32_MAX;
  return validateIndexValue(vm, count, AS_NUM(arg), argName);
}

static bool validateString(WrenVM* vm, Value arg, const char* argName) {
  if (IS_STRING(arg)) return true;
  vm->fiber->error = wrenStringFormat(vm, "$ must be a string.", argName);
  return false;
}

// Resolves a range subscript against a length; UINT32_MAX on error.
static uint32_t calculateRange(WrenVM* vm, ObjRange* range, uint32_t* length, int* step) {
  *step = 0;
  if (range->from == *length && range->to == (range->isInclusive ? -1.0 : (double)*length)) {
    *length = 0;
    return 0;
  }
  uint32_t from = validateIndexValue(vm, *length, range->from, "Range start");
  if (from == UINT32_MAX) return UINT32_MAX;

  double value = range->to;
  if (!validateIntValue(vm, value, "Range end")) return UINT32_MAX;
  if (value < 0) value = *length + value;

  if (!range->isInclusive) {
    if (value == from) {
      *length = 0;
      return from;
    }
    value += value >= from ? -1 : 1;
  }
  if (value < 0 || value >= *length) {
    vm->fiber->error = wrenNewString(vm, "Range end out of bounds.");
    return UINT32_MAX;
  }
  uint32_t to = (uint32_t)value;
  *length = (uint32_t)(from > to ? from - to : to - from) + 1;
  *step = from < to ? 1 : -1;
  return from;
}

// Object, Class, Bool, Null.

DEF_PRIMITIVE(object_not) {
  (void)vm;
  RETURN_FALSE();
}
DEF_PRIMITIVE(object_eqeq) {
  (void)vm;
  RETURN_BOOL(wrenValuesEqual(args[0], args[1]));
}
DEF_PRIMITIVE(object_bangeq) {
  (void)vm;
  RETURN_BOOL(!wrenValuesEqual(args[0], args[1]));
}
DEF_PRIMITIVE(object_is) {
  if (!IS_CLASS(args[1])) RETURN_ERROR("Right operand must be a class.");
  ObjClass* classObj = wrenGetClass(vm, args[0]);
  ObjClass* baseClass = AS_CLASS(args[1]);
  do {
    if (baseClass == classObj) RETURN_TRUE();
    classObj = classObj->superclass;
  } while (classObj != NULL);
  RETURN_FALSE();
}
DEF_PRIMITIVE(object_toString) {
  ObjClass* classObj = wrenGetClass(vm, args[0]);
  RETURN_VAL(wrenStringFormat(vm, "instance of @", OBJ_VAL(classObj->name)));
}
DEF_PRIMITIVE(object_type) { RETURN_OBJ(wrenGetClass(vm, args[0])); }
DEF_PRIMITIVE(object_fields) {
  (void)vm;
  RETURN_NULL();
}
DEF_PRIMITIVE(object_same) {
  (void)vm;
  RETURN_BOOL(wrenValuesEqual(args[1], args[2]));
}

DEF_PRIMITIVE(class_name) {
  (void)vm;
  RETURN_OBJ(AS_CLASS(args[0])->name);
}
DEF_PRIMITIVE(class_supertype) {
  (void)vm;
  ObjClass* classObj = AS_CLASS(args[0]);
  if (classObj->superclass == NULL) RETURN_NULL();
  RETURN_OBJ(classObj->superclass);
}
DEF_PRIMITIVE(class_attributes) {
  (void)vm;
  RETURN_VAL(AS_CLASS(args[0])->attributes);
}

static void addMethodNames(WrenVM* vm, ObjList* list, ObjClass* classObj, const char* prefix) {
  for (int i = 0; i < classObj->methods.count; i++) {
    Method* method = &classObj->methods.data[i];
    if (method->type == METHOD_NONE) continue;
    char text[128];
    WrenName* signature = vm->methodNames.data[i];
    int length = snprintf(text, sizeof(text), "%s%s%.*s", method->type == METHOD_FOREIGN ? "foreign " : "", prefix,
                          (int)signature->length, signature->value);
    if (length < 0) continue;
    if (length >= (int)sizeof(text)) length = (int)sizeof(text) - 1;
    Value name = wrenNewStringLength(vm, text, (size_t)length);
    wrenPushRoot(vm, AS_OBJ(name));
    wrenValueBufferWrite(vm, &list->elements, name);
    wrenPopRoot(vm);
  }
}

DEF_PRIMITIVE(class_methods) {
  ObjClass* classObj = AS_CLASS(args[0]);
  ObjList* list = wrenNewList(vm, 0);
  wrenPushRoot(vm, &list->obj);
  if (classObj->obj.classObj != NULL) addMethodNames(vm, list, classObj->obj.classObj, "static ");
  addMethodNames(vm, list, classObj, "");
  wrenPopRoot(vm);
  RETURN_OBJ(list);
}

DEF_PRIMITIVE(bool_not) {
  (void)vm;
  RETURN_BOOL(!AS_BOOL(args[0]));
}
DEF_PRIMITIVE(bool_toString) {
  RETURN_VAL(AS_BOOL(args[0]) ? wrenNewStringLength(vm, "true", 4) : wrenNewStringLength(vm, "false", 5));
}
DEF_PRIMITIVE(null_not) {
  (void)vm;
  RETURN_TRUE();
}
DEF_PRIMITIVE(null_toString) { RETURN_VAL(wrenNewStringLength(vm, "null", 4)); }

// Fiber.

DEF_PRIMITIVE(fiber_new) {
  if (!validateFn(vm, args[1], "Argument")) return false;
  ObjClosure* closure = AS_CLOSURE(args[1]);
  if (closure->fn->arity > 1) RETURN_ERROR("Function cannot take more than one parameter.");
  RETURN_OBJ(wrenNewFiber(vm, closure));
}

DEF_PRIMITIVE(fiber_abort) {
  vm->fiber->error = args[1];
  return IS_NULL(args[1]);
}

static bool runFiber(WrenVM* vm, ObjFiber* fiber, Value* args, bool isCall, bool hasValue, const char* verb) {
  if (!IS_NULL(fiber->error)) RETURN_ERROR_FMT("Cannot $ an aborted fiber.", verb);
  if (isCall) {
    if (fiber->caller != NULL || fiber == vm->fiber) RETURN_ERROR("Fiber has already been called.");
    if (fiber->state == FIBER_ROOT) RETURN_ERROR("Cannot call root fiber.");
  }
  if (fiber->numFrames == 0) RETURN_ERROR_FMT("Cannot $ a finished fiber.", verb);
  if (isCall) fiber->caller = vm->fiber;

  if (hasValue) vm->fiber->stackTop--;

  CallFrame* first = &fiber->frames[0];
  if (fiber->numFrames == 1 && first->ip == first->closure->fn->code.data) {
    if (first->closure->fn->arity == 1) *fiber->stackTop++ = hasValue ? args[1] : NULL_VAL;
  } else {
    fiber->stackTop[-1] = hasValue ? args[1] : NULL_VAL;
  }
  vm->fiber = fiber;
  return false;
}

DEF_PRIMITIVE(fiber_call) { return runFiber(vm, AS_FIBER(args[0]), args, true, false, "call"); }
DEF_PRIMITIVE(fiber_call1) { return runFiber(vm, AS_FIBER(args[0]), args, true, true, "call"); }
DEF_PRIMITIVE(fiber_current) { RETURN_OBJ(vm->fiber); }
DEF_PRIMITIVE(fiber_error) {
  (void)vm;
  RETURN_VAL(AS_FIBER(args[0])->error);
}
DEF_PRIMITIVE(fiber_isDone) {
  (void)vm;
  ObjFiber* fiber = AS_FIBER(args[0]);
  RETURN_BOOL(fiber->numFrames == 0 || !IS_NULL(fiber->error));
}
DEF_PRIMITIVE(fiber_suspend) {
  (void)args;
  vm->fiber = NULL;
  vm->apiStack = NULL;
  return false;
}
DEF_PRIMITIVE(fiber_transfer) { return runFiber(vm, AS_FIBER(args[0]), args, false, false, "transfer to"); }
DEF_PRIMITIVE(fiber_transfer1) { return runFiber(vm, AS_FIBER(args[0]), args, false, true, "transfer to"); }
DEF_PRIMITIVE(fiber_transferError) {
  ObjFiber* target = AS_FIBER(args[0]);
  runFiber(vm, target, args, false, true, "transfer to");
  if (vm->fiber == target) vm->fiber->error = args[1];
  return false;
}
DEF_PRIMITIVE(fiber_try) {
  runFiber(vm, AS_FIBER(args[0]), args, true, false, "try");
  if (IS_NULL(vm->fiber->error)) vm->fiber->state = FIBER_TRY;
  return false;
}
DEF_PRIMITIVE(fiber_try1) {
  runFiber(vm, AS_FIBER(args[0]), args, true, true, "try");
  if (IS_NULL(vm->fiber->error)) vm->fiber->state = FIBER_TRY;
  return false;
}
DEF_PRIMITIVE(fiber_yield) {
  (void)args;
  ObjFiber* current = vm->fiber;
  vm->fiber = current->caller;
  current->caller = NULL;
  current->state = FIBER_OTHER;
  if (vm->fiber != NULL) vm->fiber->stackTop[-1] = NULL_VAL;
  return false;
}
DEF_PRIMITIVE(fiber_yield1) {
  ObjFiber* current = vm->fiber;
  vm->fiber = current->caller;
  current->caller = NULL;
  current->state = FIBER_OTHER;
  if (vm->fiber != NULL) {
    vm->fiber->stackTop[-1] = args[1];
    current->stackTop--;
  }
  return false;
}

// Fn.

DEF_PRIMITIVE(fn_new) {
  if (!validateFn(vm, args[1], "Argument")) return false;
  RETURN_VAL(args[1]);
}
DEF_PRIMITIVE(fn_arity) {
  (void)vm;
  RETURN_NUM(AS_CLOSURE(args[0])->fn->arity);
}
DEF_PRIMITIVE(fn_call) {
  // Arguments beyond the closure's parameters are dropped, so its locals start
  // where the compiler placed them.
  ObjClosure* closure = AS_CLOSURE(args[0]);
  vm->fiber->stackTop = args + closure->fn->arity + 1;
  return wrenPushCallFrame(vm, vm->fiber, closure, args);
}
DEF_PRIMITIVE(fn_toString) { RETURN_VAL(wrenNewStringLength(vm, "<fn>", 4)); }

// Num.

DEF_PRIMITIVE(num_fromString) {
  if (!validateString(vm, args[1], "Argument")) return false;
  ObjString* string = AS_STRING(args[1]);
  if (string->length == 0) RETURN_NULL();
  errno = 0;
  char* end;
  double number = strtod(string->value, &end);
  if (end == string->value) RETURN_NULL();
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') end++;
  if (errno == ERANGE) RETURN_ERROR("Number literal is too large.");
  if (end < string->value + string->length) RETURN_NULL();
  RETURN_NUM(number);
}

static double bitsToDouble(uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

DEF_PRIMITIVE(num_infinity) {
  (void)vm;
  RETURN_NUM(INFINITY);
}
DEF_PRIMITIVE(num_nan) {
  (void)vm;
  RETURN_VAL(CANONICAL_NAN);
}
DEF_PRIMITIVE(num_pi) {
  (void)vm;
  RETURN_NUM(bitsToDouble(0x400921fb54442d18ull));
}
DEF_PRIMITIVE(num_tau) {
  (void)vm;
  RETURN_NUM(bitsToDouble(0x401921fb54442d18ull));
}
DEF_PRIMITIVE(num_largest) {
  (void)vm;
  RETURN_NUM(bitsToDouble(0x7fefffffffffffffull));
}
DEF_PRIMITIVE(num_smallest) {
  (void)vm;
  RETURN_NUM(bitsToDouble(0x0010000000000000ull));
}
DEF_PRIMITIVE(num_maxSafeInteger) {
  (void)vm;
  RETURN_NUM(9007199254740991.0);
}
DEF_PRIMITIVE(num_minSafeInteger) {
  (void)vm;
  RETURN_NUM(-9007199254740991.0);
}

#define DEF_NUM_INFIX(name, op, type)                                 \
  DEF_PRIMITIVE(num_##name) {                                         \
    if (!validateNum(vm, args[1], "Right operand")) return false;     \
    RETURN_##type(AS_NUM(args[0]) op AS_NUM(args[1]));                \
  }

DEF_NUM_INFIX(minus, -, NUM)
DEF_NUM_INFIX(plus, +, NUM)
DEF_NUM_INFIX(multiply, *, NUM)
DEF_NUM_INFIX(divide, /, NUM)
DEF_NUM_INFIX(lt, <, BOOL)
DEF_NUM_INFIX(gt, >, BOOL)
DEF_NUM_INFIX(lte, <=, BOOL)
DEF_NUM_INFIX(gte, >=, BOOL)

static uint32_t numToBits(double value) { return (uint32_t)(uint64_t)wrenDoubleToInt64(value); }

#define DEF_NUM_BITWISE(name, op)                                               \
  DEF_PRIMITIVE(num_bitwise##name) {                                            \
    if (!validateNum(vm, args[1], "Right operand")) return false;               \
    uint32_t left = numToBits(AS_NUM(args[0]));                                 \
    uint32_t right = numToBits(AS_NUM(args[1]));                                \
    RETURN_NUM((double)(uint32_t)(left op right));                              \
  }

DEF_NUM_BITWISE(And, &)
DEF_NUM_BITWISE(Or, |)
DEF_NUM_BITWISE(Xor, ^)

DEF_PRIMITIVE(num_bitwiseLeftShift) {
  if (!validateNum(vm, args[1], "Right operand")) return false;
  uint32_t left = numToBits(AS_NUM(args[0]));
  uint32_t right = numToBits(AS_NUM(args[1])) & 31;
  RETURN_NUM((double)(uint32_t)(left << right));
}
DEF_PRIMITIVE(num_bitwiseRightShift) {
  if (!validateNum(vm, args[1], "Right operand")) return false;
  uint32_t left = numToBits(AS_NUM(args[0]));
  uint32_t right = numToBits(AS_NUM(args[1])) & 31;
  RETURN_NUM((double)(left >> right));
}
DEF_PRIMITIVE(num_mod) {
  if (!validateNum(vm, args[1], "Right operand")) return false;
  RETURN_NUM(fmod(AS_NUM(args[0]), AS_NUM(args[1])));
}
DEF_PRIMITIVE(num_min) {
  if (!validateNum(vm, args[1], "Other value")) return false;
  double a = AS_NUM(args[0]);
  double b = AS_NUM(args[1]);
  RETURN_NUM(a <= b ? a : b);
}
DEF_PRIMITIVE(num_max) {
  if (!validateNum(vm, args[1], "Other value")) return false;
  double a = AS_NUM(args[0]);
  double b = AS_NUM(args[1]);
  RETURN_NUM(a > b ? a : b);
}
DEF_PRIMITIVE(num_clamp) {
  if (!validateNum(vm, args[1], "Min value")) return false;
  if (!validateNum(vm, args[2], "Max value")) return false;
  double value = AS_NUM(args[0]);
  double min = AS_NUM(args[1]);
  double max = AS_NUM(args[2]);
  RETURN_NUM(value < min ? min : (value > max ? max : value));
}
DEF_PRIMITIVE(num_dotDot) {
  if (!validateNum(vm, args[1], "Right hand side of range")) return false;
  RETURN_VAL(wrenNewRange(vm, AS_NUM(args[0]), AS_NUM(args[1]), true));
}
DEF_PRIMITIVE(num_dotDotDot) {
  if (!validateNum(vm, args[1], "Right hand side of range")) return false;
  RETURN_VAL(wrenNewRange(vm, AS_NUM(args[0]), AS_NUM(args[1]), false));
}
DEF_PRIMITIVE(num_atan2) {
  if (!validateNum(vm, args[1], "x value")) return false;
  RETURN_NUM(atan2(AS_NUM(args[0]), AS_NUM(args[1])));
}
DEF_PRIMITIVE(num_pow) {
  if (!validateNum(vm, args[1], "Power value")) return false;
  RETURN_NUM(pow(AS_NUM(args[0]), AS_NUM(args[1])));
}
DEF_PRIMITIVE(num_eqeq) {
  (void)vm;
  if (!IS_NUM(args[1])) RETURN_FALSE();
  RETURN_BOOL(AS_NUM(args[0]) == AS_NUM(args[1]));
}
DEF_PRIMITIVE(num_bangeq) {
  (void)vm;
  if (!IS_NUM(args[1])) RETURN_TRUE();
  RETURN_BOOL(AS_NUM(args[0]) != AS_NUM(args[1]));
}
DEF_PRIMITIVE(num_abs) {
  (void)vm;
  RETURN_VAL(args[0] & ~SIGN_BIT);
}
DEF_PRIMITIVE(num_negate) {
  (void)vm;
  RETURN_NUM(-AS_NUM(args[0]));
}

#define DEF_NUM_FN(name, function)             \
  DEF_PRIMITIVE(num_##name) {                  \
    (void)vm;                                  \
    RETURN_NUM(function(AS_NUM(args[0])));     \
  }

DEF_NUM_FN(acos, acos)
DEF_NUM_FN(asin, asin)
DEF_NUM_FN(atan, atan)
DEF_NUM_FN(cbrt, cbrt)
DEF_NUM_FN(ceil, ceil)
DEF_NUM_FN(cos, cos)
DEF_NUM_FN(floor, floor)
DEF_NUM_FN(round, round)
DEF_NUM_FN(sin, sin)
DEF_NUM_FN(sqrt, sqrt)
DEF_NUM_FN(tan, tan)
DEF_NUM_FN(log, log)
DEF_NUM_FN(log2, log2)
DEF_NUM_FN(exp, exp)

DEF_PRIMITIVE(num_bitwiseNot) {
  (void)vm;
  RETURN_NUM((double)(uint32_t)~numToBits(AS_NUM(args[0])));
}
DEF_PRIMITIVE(num_fraction) {
  (void)vm;
  double integer;
  RETURN_NUM(modf(AS_NUM(args[0]), &integer));
}
DEF_PRIMITIVE(num_truncate) {
  (void)vm;
  double integer;
  modf(AS_NUM(args[0]), &integer);
  RETURN_NUM(integer);
}
DEF_PRIMITIVE(num_isInfinity) {
  (void)vm;
  RETURN_BOOL(isinf(AS_NUM(args[0])));
}
DEF_PRIMITIVE(num_isInteger) {
  (void)vm;
  double value = AS_NUM(args[0]);
  RETURN_BOOL(isfinite(value) && trunc(value) == value);
}
DEF_PRIMITIVE(num_isNan) {
  (void)vm;
  RETURN_BOOL(isnan(AS_NUM(args[0])));
}
DEF_PRIMITIVE(num_sign) {
  (void)vm;
  double value = AS_NUM(args[0]);
  RETURN_NUM(value > 0 ? 1 : (value < 0 ? -1 : 0));
}
DEF_PRIMITIVE(num_toString) { RETURN_VAL(wrenNumToString(vm, AS_NUM(args[0]))); }

// Fixed.

static fixed_t toFixed(Value value) {
  if (IS_NUM(value)) {
    double scaled = AS_NUM(value) * 65536.0;
    scaled = scaled >= 0 ? scaled + 0.5 : scaled - 0.5;
    if (isnan(scaled)) return FIXED_OVERFLOW;
    scaled = trunc(scaled);
    if (scaled > 2147483647.0 || scaled < -2147483648.0) return FIXED_OVERFLOW;
    return (fixed_t)scaled;
  }
  return (fixed_t)(uint32_t)(value & 0xffffffffu);
}

#define FIXED_A toFixed(args[0])
#define FIXED_B toFixed(args[1])

static fixed_t clearFraction(int64_t value) { return (fixed_t)(uint32_t)((uint64_t)value & 0xffff0000u); }

// The nearest integer, halves away from zero.
static fixed_t fixedNearest(fixed_t a) {
  int64_t shifted = a >= 0 ? ((int64_t)a + 0x8000) >> 16 : ((int64_t)a + 0x7fff) >> 16;
  return (fixed_t)(uint32_t)((uint64_t)shifted << 16);
}

DEF_PRIMITIVE(fixed_fromString) {
  if (!validateString(vm, args[1], "Argument")) return false;
  ObjString* string = AS_STRING(args[1]);
  if (string->length == 0) RETURN_NULL();
  fixed_t value = fixed_from_text(string->value);
  if (value == FIXED_OVERFLOW) RETURN_NULL();
  RETURN_FIXED(value);
}
DEF_PRIMITIVE(fixed_largest) {
  (void)vm;
  RETURN_FIXED(FIXED_MAX);
}
DEF_PRIMITIVE(fixed_smallest) {
  (void)vm;
  RETURN_FIXED(FIXED_OVERFLOW);
}
DEF_PRIMITIVE(fixed_pi) {
  (void)vm;
  RETURN_FIXED(0x0003243f);
}
DEF_PRIMITIVE(fixed_tau) {
  (void)vm;
  RETURN_FIXED(0x0006487e);
}

#define DEF_FIXED_BINARY(name, expression) \
  DEF_PRIMITIVE(fixed_##name) {            \
    (void)vm;                              \
    fixed_t a = FIXED_A;                   \
    fixed_t b = FIXED_B;                   \
    RETURN_FIXED(expression);              \
  }
#define DEF_FIXED_COMPARE(name, op) \
  DEF_PRIMITIVE(fixed_##name) {     \
    (void)vm;                       \
    RETURN_BOOL(FIXED_A op FIXED_B); \
  }
#define DEF_FIXED_UNARY(name, expression) \
  DEF_PRIMITIVE(fixed_##name) {           \
    (void)vm;                             \
    fixed_t a = FIXED_A;                  \
    RETURN_FIXED(expression);             \
  }

DEF_FIXED_BINARY(plus, fixed_add(a, b))
DEF_FIXED_BINARY(minus, fixed_sub(a, b))
DEF_FIXED_BINARY(multiply, fixed_mul(a, b))
DEF_FIXED_BINARY(divide, fixed_div(a, b))
DEF_FIXED_BINARY(mod, fixed_mod(a, b))
DEF_FIXED_BINARY(bitwiseAnd, a & b)
DEF_FIXED_BINARY(bitwiseOr, a | b)
DEF_FIXED_BINARY(bitwiseXor, a ^ b)
DEF_FIXED_BINARY(leftShift, (fixed_t)((uint32_t)a << (b & 31)))
DEF_FIXED_BINARY(rightShift, (fixed_t)(a >> (b & 31)))
DEF_FIXED_BINARY(min, a < b ? a : b)
DEF_FIXED_BINARY(max, b < a ? a : b)
DEF_FIXED_BINARY(atan2, fixed_atan2(a, b))
DEF_FIXED_BINARY(pow, fixed_pow(a, b))
DEF_FIXED_COMPARE(lt, <)
DEF_FIXED_COMPARE(gt, >)
DEF_FIXED_COMPARE(lte, <=)
DEF_FIXED_COMPARE(gte, >=)
DEF_FIXED_UNARY(bitwiseNot, ~a)
DEF_FIXED_UNARY(abs, a == FIXED_OVERFLOW ? FIXED_OVERFLOW : (a < 0 ? -a : a))
DEF_FIXED_UNARY(negate, fixed_mul(a, -FIXED_ONE))
DEF_FIXED_UNARY(ceil, clearFraction((int64_t)(uint32_t)a + 0xffff))
DEF_FIXED_UNARY(floor, clearFraction(a))
DEF_FIXED_UNARY(round, clearFraction(fixed_add(a, 0x8000)))
DEF_FIXED_UNARY(truncate, fixedNearest(a))
DEF_FIXED_UNARY(fraction, fixed_sub(a, fixedNearest(a)))
DEF_FIXED_UNARY(sign, a > 0 ? FIXED_ONE : (a < 0 ? -FIXED_ONE : 0))
DEF_FIXED_UNARY(sq, fixed_mul(a, a))
DEF_FIXED_UNARY(sqrt, fixed_sqrt(a))
DEF_FIXED_UNARY(exp, fixed_exp(a))
DEF_FIXED_UNARY(log, fixed_log(a))
DEF_FIXED_UNARY(log2, fixed_log2(a))
DEF_FIXED_UNARY(sin, fixed_sin(a))
DEF_FIXED_UNARY(cos, fixed_cos(a))
DEF_FIXED_UNARY(tan, fixed_tan(a))
DEF_FIXED_UNARY(asin, fixed_asin(a))
DEF_FIXED_UNARY(acos, fixed_acos(a))
DEF_FIXED_UNARY(atan, fixed_atan(a))

DEF_PRIMITIVE(fixed_clamp) {
  (void)vm;
  fixed_t a = FIXED_A;
  fixed_t lo = toFixed(args[1]);
  fixed_t hi = toFixed(args[2]);
  fixed_t value = a > lo ? a : lo;
  RETURN_FIXED(value < hi ? value : hi);
}
// A Num compares after conversion to Fixed; other values are never equal.
static bool fixedEquals(Value a, Value b) {
  if (!IS_FIXED(b) && !IS_NUM(b)) return false;
  return toFixed(a) == toFixed(b);
}
DEF_PRIMITIVE(fixed_eqeq) {
  (void)vm;
  RETURN_BOOL(fixedEquals(args[0], args[1]));
}
DEF_PRIMITIVE(fixed_bangeq) {
  (void)vm;
  RETURN_BOOL(!fixedEquals(args[0], args[1]));
}
DEF_PRIMITIVE(fixed_toString) {
  char buffer[64];
  int length = fixed_to_text(FIXED_A, buffer, 5);
  RETURN_VAL(wrenNewStringLength(vm, buffer, (size_t)length));
}

// String.

DEF_PRIMITIVE(string_fromCodePoint) {
  if (!validateInt(vm, args[1], "Code point")) return false;
  double codePoint = AS_NUM(args[1]);
  if (codePoint < 0) RETURN_ERROR("Code point cannot be negative.");
  if (codePoint > 0x10ffff) RETURN_ERROR("Code point cannot be greater than 0x10ffff.");
  RETURN_VAL(wrenStringFromCodePoint(vm, (int)codePoint));
}
DEF_PRIMITIVE(string_fromByte) {
  if (!validateInt(vm, args[1], "Byte")) return false;
  double byte = AS_NUM(args[1]);
  if (byte < 0) RETURN_ERROR("Byte cannot be negative.");
  if (byte > 0xff) RETURN_ERROR("Byte cannot be greater than 0xff.");
  RETURN_VAL(wrenStringFromByte(vm, (uint8_t)byte));
}
DEF_PRIMITIVE(string_plus) {
  if (!validateString(vm, args[1], "Right operand")) return false;
  RETURN_VAL(wrenStringFormat(vm, "@@", args[0], args[1]));
}
DEF_PRIMITIVE(string_subscript) {
  ObjString* string = AS_STRING(args[0]);
  if (IS_NUM(args[1])) {
    uint32_t index = validateIndex(vm, args[1], string->length, "Subscript");
    if (index == UINT32_MAX) return false;
    RETURN_VAL(wrenStringCodePointAt(vm, string, index));
  }
  if (!IS_RANGE(args[1])) RETURN_ERROR("Subscript must be a number or a range.");
  int step;
  uint32_t count = string->length;
  uint32_t start = calculateRange(vm, AS_RANGE(args[1]), &count, &step);
  if (start == UINT32_MAX) return false;
  RETURN_VAL(wrenNewStringFromRange(vm, string, (int)start, count, step));
}
DEF_PRIMITIVE(string_count) {
  (void)vm;
  ObjString* string = AS_STRING(args[0]);
  double count = 0;
  for (uint32_t i = 0; i < string->length; i++) {
    if (((uint8_t)string->value[i] & 0xc0) != 0x80) count++;
  }
  RETURN_NUM(count);
}
DEF_PRIMITIVE(string_byteAt) {
  ObjString* string = AS_STRING(args[0]);
  uint32_t index = validateIndex(vm, args[1], string->length, "Index");
  if (index == UINT32_MAX) return false;
  RETURN_NUM((uint8_t)string->value[index]);
}
DEF_PRIMITIVE(string_byteCount) {
  (void)vm;
  RETURN_NUM(AS_STRING(args[0])->length);
}
DEF_PRIMITIVE(string_codePointAt) {
  ObjString* string = AS_STRING(args[0]);
  uint32_t index = validateIndex(vm, args[1], string->length, "Index");
  if (index == UINT32_MAX) return false;
  const uint8_t* bytes = (const uint8_t*)string->value;
  if ((bytes[index] & 0xc0) == 0x80) RETURN_NUM(-1);
  RETURN_NUM(wrenUtf8Decode(bytes + index, string->length - index));
}
DEF_PRIMITIVE(string_contains) {
  if (!validateString(vm, args[1], "Argument")) return false;
  RETURN_BOOL(wrenStringFind(AS_STRING(args[0]), AS_STRING(args[1]), 0) != UINT32_MAX);
}
DEF_PRIMITIVE(string_startsWith) {
  if (!validateString(vm, args[1], "Argument")) return false;
  ObjString* string = AS_STRING(args[0]);
  ObjString* search = AS_STRING(args[1]);
  if (search->length > string->length) RETURN_FALSE();
  RETURN_BOOL(memcmp(string->value, search->value, search->length) == 0);
}
DEF_PRIMITIVE(string_endsWith) {
  if (!validateString(vm, args[1], "Argument")) return false;
  ObjString* string = AS_STRING(args[0]);
  ObjString* search = AS_STRING(args[1]);
  if (search->length > string->length) RETURN_FALSE();
  RETURN_BOOL(memcmp(string->value + string->length - search->length, search->value, search->length) == 0);
}
DEF_PRIMITIVE(string_indexOf1) {
  if (!validateString(vm, args[1], "Argument")) return false;
  uint32_t index = wrenStringFind(AS_STRING(args[0]), AS_STRING(args[1]), 0);
  RETURN_NUM(index == UINT32_MAX ? -1 : (double)index);
}
DEF_PRIMITIVE(string_indexOf2) {
  if (!validateString(vm, args[1], "Argument")) return false;
  ObjString* string = AS_STRING(args[0]);
  uint32_t start = validateIndex(vm, args[2], string->length, "Start");
  if (start == UINT32_MAX) return false;
  uint32_t index = wrenStringFind(string, AS_STRING(args[1]), start);
  RETURN_NUM(index == UINT32_MAX ? -1 : (double)index);
}
DEF_PRIMITIVE(string_replace) {
  if (!validateString(vm, args[1], "From")) return false;
  if (!validateString(vm, args[2], "To")) return false;
  if (AS_STRING(args[1])->length == 0) RETURN_ERROR("From must be a non-empty string.");
  RETURN_VAL(wrenStringReplace(vm, AS_STRING(args[0]), AS_STRING(args[1]), AS_STRING(args[2])));
}
DEF_PRIMITIVE(string_split) {
  if (!validateString(vm, args[1], "Delimiter")) return false;
  if (AS_STRING(args[1])->length == 0) RETURN_ERROR("Delimiter must be a non-empty string.");
  RETURN_VAL(wrenStringSplit(vm, AS_STRING(args[0]), AS_STRING(args[1])));
}
DEF_PRIMITIVE(string_iterate) {
  ObjString* string = AS_STRING(args[0]);
  if (IS_NULL(args[1])) {
    if (string->length == 0) RETURN_FALSE();
    RETURN_NUM(0);
  }
  if (!validateInt(vm, args[1], "Iterator")) return false;
  double iterator = AS_NUM(args[1]);
  if (iterator < 0) RETURN_FALSE();
  uint32_t index = iterator >= string->length ? string->length : (uint32_t)iterator;
  do {
    index++;
    if (index >= string->length) RETURN_FALSE();
  } while (((uint8_t)string->value[index] & 0xc0) == 0x80);
  RETURN_NUM(index);
}
DEF_PRIMITIVE(string_iterateByte) {
  ObjString* string = AS_STRING(args[0]);
  if (IS_NULL(args[1])) {
    if (string->length == 0) RETURN_FALSE();
    RETURN_NUM(0);
  }
  if (!validateInt(vm, args[1], "Iterator")) return false;
  double iterator = AS_NUM(args[1]);
  if (iterator < 0) RETURN_FALSE();
  if (iterator + 1 >= string->length) RETURN_FALSE();
  RETURN_NUM(iterator + 1);
}
DEF_PRIMITIVE(string_iteratorValue) {
  ObjString* string = AS_STRING(args[0]);
  uint32_t index = validateIndex(vm, args[1], string->length, "Iterator");
  if (index == UINT32_MAX) return false;
  RETURN_VAL(wrenStringCodePointAt(vm, string, index));
}
DEF_PRIMITIVE(string_toString) {
  (void)vm;
  RETURN_VAL(args[0]);
}

// List.

DEF_PRIMITIVE(list_filled) {
  if (!validateInt(vm, args[1], "Size")) return false;
  double size = AS_NUM(args[1]);
  if (size < 0) RETURN_ERROR("Size cannot be negative.");
  if (size > 0x7fffffff) {
    vm->fiber->error = OBJ_VAL(vm->outOfMemory);
    return false;
  }
  uint32_t count = (uint32_t)size;
  ObjList* list = wrenNewList(vm, count);
  for (uint32_t i = 0; i < count; i++) list->elements.data[i] = args[2];
  RETURN_OBJ(list);
}
DEF_PRIMITIVE(list_new) { RETURN_OBJ(wrenNewList(vm, 0)); }
DEF_PRIMITIVE(list_subscript) {
  ObjList* list = AS_LIST(args[0]);
  if (IS_NUM(args[1])) {
    uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Subscript");
    if (index == UINT32_MAX) return false;
    RETURN_VAL(list->elements.data[index]);
  }
  if (!IS_RANGE(args[1])) RETURN_ERROR("Subscript must be a number or a range.");
  int step;
  uint32_t count = (uint32_t)list->elements.count;
  uint32_t start = calculateRange(vm, AS_RANGE(args[1]), &count, &step);
  if (start == UINT32_MAX) return false;
  ObjList* result = wrenNewList(vm, count);
  for (uint32_t i = 0; i < count; i++) result->elements.data[i] = list->elements.data[start + (int64_t)i * step];
  RETURN_OBJ(result);
}
DEF_PRIMITIVE(list_subscriptSetter) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Subscript");
  if (index == UINT32_MAX) return false;
  list->elements.data[index] = args[2];
  RETURN_VAL(args[2]);
}
DEF_PRIMITIVE(list_add) {
  wrenValueBufferWrite(vm, &AS_LIST(args[0])->elements, args[1]);
  RETURN_VAL(args[1]);
}
DEF_PRIMITIVE(list_addCore) {
  wrenValueBufferWrite(vm, &AS_LIST(args[0])->elements, args[1]);
  RETURN_VAL(args[0]);
}
// Joins a list whose elements all have fixed texts (strings, numbers, bools, null) in one
// pass, with no Wren calls. Answers null when an element needs its own toString or the
// separator is not a string: the Wren join then runs as before.
DEF_PRIMITIVE(list_joinText) {
  if (!IS_STRING(args[1])) RETURN_NULL();
  ObjList* list = AS_LIST(args[0]);
  ObjString* separator = AS_STRING(args[1]);
  int count = list->elements.count;
  uint64_t bound = count > 1 ? (uint64_t)separator->length * (uint64_t)(count - 1) : 0;
  for (int i = 0; i < count; i++) {
    Value element = list->elements.data[i];
    if (IS_STRING(element)) {
      bound += AS_STRING(element)->length;
    } else if (IS_NUM(element)) {
      bound += 32;
    } else if (IS_BOOL(element) || IS_NULL(element)) {
      bound += 5;
    } else {
      RETURN_NULL();
    }
  }
  if (bound >= UINT32_MAX) RETURN_NULL();

  char local[512];
  char* text = bound <= sizeof(local) ? local : (char*)wrenReallocate(vm, NULL, 0, (size_t)bound, "JoinText");
  size_t length = 0;
  for (int i = 0; i < count; i++) {
    if (i > 0) {
      memcpy(text + length, separator->value, separator->length);
      length += separator->length;
    }
    Value element = list->elements.data[i];
    if (IS_STRING(element)) {
      memcpy(text + length, AS_STRING(element)->value, AS_STRING(element)->length);
      length += AS_STRING(element)->length;
    } else if (IS_NUM(element)) {
      length += (size_t)wrenNumToText(AS_NUM(element), text + length);
    } else {
      const char* word = IS_NULL(element) ? "null" : AS_BOOL(element) ? "true" : "false";
      size_t size = strlen(word);
      memcpy(text + length, word, size);
      length += size;
    }
  }
  Value result = length > 0 ? wrenNewStringLength(vm, text, length) : wrenNewStringLength(vm, "", 0);
  if (text != local) wrenReallocate(vm, text, (size_t)bound, 0, "JoinText");
  RETURN_VAL(result);
}
DEF_PRIMITIVE(list_clear) {
  wrenValueBufferClear(vm, &AS_LIST(args[0])->elements);
  RETURN_NULL();
}
DEF_PRIMITIVE(list_count) {
  (void)vm;
  RETURN_NUM(AS_LIST(args[0])->elements.count);
}
DEF_PRIMITIVE(list_insert) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count + 1, "Index");
  if (index == UINT32_MAX) return false;
  wrenListInsert(vm, list, args[2], index);
  RETURN_VAL(args[2]);
}
DEF_PRIMITIVE(list_iterate) {
  ObjList* list = AS_LIST(args[0]);
  if (IS_NULL(args[1])) {
    if (list->elements.count == 0) RETURN_FALSE();
    RETURN_NUM(0);
  }
  if (!validateInt(vm, args[1], "Iterator")) return false;
  double index = AS_NUM(args[1]);
  if (index < 0 || index >= list->elements.count - 1) RETURN_FALSE();
  RETURN_NUM(index + 1);
}
DEF_PRIMITIVE(list_iteratorValue) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Iterator");
  if (index == UINT32_MAX) return false;
  RETURN_VAL(list->elements.data[index]);
}
DEF_PRIMITIVE(list_removeAt) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t index = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Index");
  if (index == UINT32_MAX) return false;
  RETURN_VAL(wrenListRemoveAt(vm, list, index));
}
DEF_PRIMITIVE(list_remove) {
  ObjList* list = AS_LIST(args[0]);
  int index = wrenListIndexOf(vm, list, args[1]);
  if (index == -1) RETURN_NULL();
  RETURN_VAL(wrenListRemoveAt(vm, list, (uint32_t)index));
}
DEF_PRIMITIVE(list_indexOf) { RETURN_NUM(wrenListIndexOf(vm, AS_LIST(args[0]), args[1])); }
DEF_PRIMITIVE(list_swap) {
  ObjList* list = AS_LIST(args[0]);
  uint32_t indexA = validateIndex(vm, args[1], (uint32_t)list->elements.count, "Index 0");
  if (indexA == UINT32_MAX) return false;
  uint32_t indexB = validateIndex(vm, args[2], (uint32_t)list->elements.count, "Index 1");
  if (indexB == UINT32_MAX) return false;
  Value a = list->elements.data[indexA];
  list->elements.data[indexA] = list->elements.data[indexB];
  list->elements.data[indexB] = a;
  RETURN_NULL();
}

#define DEF_LIST_COMPONENT(index)                                                                \
  DEF_PRIMITIVE(list_get##index) {                                                               \
    ObjList* list = AS_LIST(args[0]);                                                            \
    if (list->elements.count <= index) RETURN_ERROR("Subscript [" #index "] out of bounds.");    \
    RETURN_VAL(list->elements.data[index]);                                                      \
  }                                                                                              \
  DEF_PRIMITIVE(list_set##index) {                                                               \
    ObjList* list = AS_LIST(args[0]);                                                            \
    if (list->elements.count <= index) RETURN_ERROR("Subscript [" #index "] out of bounds.");    \
    list->elements.data[index] = args[1];                                                        \
    RETURN_VAL(args[1]);                                                                         \
  }

DEF_LIST_COMPONENT(0)
DEF_LIST_COMPONENT(1)
DEF_LIST_COMPONENT(2)
DEF_LIST_COMPONENT(3)

// Map.

DEF_PRIMITIVE(map_new) { RETURN_OBJ(wrenNewMap(vm)); }
DEF_PRIMITIVE(map_subscript) {
  if (!validateKey(vm, args[1])) return false;
  Value value = wrenMapGet(AS_MAP(args[0]), args[1]);
  if (IS_UNDEFINED(value)) RETURN_NULL();
  RETURN_VAL(value);
}
DEF_PRIMITIVE(map_subscriptSetter) {
  if (!validateKey(vm, args[1])) return false;
  wrenMapSet(vm, AS_MAP(args[0]), args[1], args[2]);
  RETURN_VAL(args[2]);
}
DEF_PRIMITIVE(map_addCore) {
  if (!validateKey(vm, args[1])) return false;
  wrenMapSet(vm, AS_MAP(args[0]), args[1], args[2]);
  RETURN_VAL(args[0]);
}
DEF_PRIMITIVE(map_clear) {
  wrenMapClear(vm, AS_MAP(args[0]));
  RETURN_NULL();
}
DEF_PRIMITIVE(map_containsKey) {
  if (!validateKey(vm, args[1])) return false;
  RETURN_BOOL(!IS_UNDEFINED(wrenMapGet(AS_MAP(args[0]), args[1])));
}
DEF_PRIMITIVE(map_count) {
  (void)vm;
  RETURN_NUM(AS_MAP(args[0])->count);
}
DEF_PRIMITIVE(map_orderedKeys) {
  ObjMap* map = AS_MAP(args[0]);
  ObjList* list = wrenNewList(vm, map->count);
  uint32_t filled = 0;
  for (int i = 0; i < map->orderedKeys.count; i++) {
    if (!IS_UNDEFINED(map->orderedKeys.data[i])) list->elements.data[filled++] = map->orderedKeys.data[i];
  }
  RETURN_OBJ(list);
}
DEF_PRIMITIVE(map_remove) {
  if (!validateKey(vm, args[1])) return false;
  RETURN_VAL(wrenMapRemoveKey(vm, AS_MAP(args[0]), args[1]));
}
DEF_PRIMITIVE(map_iterate) {
  ObjMap* map = AS_MAP(args[0]);
  if (map->count == 0) RETURN_FALSE();
  uint32_t index = 0;
  if (!IS_NULL(args[1])) {
    if (!validateInt(vm, args[1], "Iterator")) return false;
    double iterator = AS_NUM(args[1]);
    if (iterator < 0 || iterator >= map->capacity) RETURN_FALSE();
    index = (uint32_t)iterator + 1;
  }
  for (; index < map->capacity; index++) {
    if (!IS_UNDEFINED(map->entries[index].key)) RETURN_NUM(index);
  }
  RETURN_FALSE();
}
DEF_PRIMITIVE(map_keyIteratorValue) {
  ObjMap* map = AS_MAP(args[0]);
  uint32_t index = validateIndex(vm, args[1], map->capacity, "Iterator");
  if (index == UINT32_MAX) return false;
  MapEntry* entry = &map->entries[index];
  if (IS_UNDEFINED(entry->key)) RETURN_ERROR("Invalid map iterator.");
  RETURN_VAL(entry->key);
}
DEF_PRIMITIVE(map_valueIteratorValue) {
  ObjMap* map = AS_MAP(args[0]);
  uint32_t index = validateIndex(vm, args[1], map->capacity, "Iterator");
  if (index == UINT32_MAX) return false;
  MapEntry* entry = &map->entries[index];
  if (IS_UNDEFINED(entry->key)) RETURN_ERROR("Invalid map iterator.");
  RETURN_VAL(entry->value);
}

// Range.

DEF_PRIMITIVE(range_from) {
  (void)vm;
  RETURN_NUM(AS_RANGE(args[0])->from);
}
DEF_PRIMITIVE(range_to) {
  (void)vm;
  RETURN_NUM(AS_RANGE(args[0])->to);
}
DEF_PRIMITIVE(range_min) {
  (void)vm;
  ObjRange* range = AS_RANGE(args[0]);
  RETURN_NUM(range->from < range->to ? range->from : range->to);
}
DEF_PRIMITIVE(range_max) {
  (void)vm;
  ObjRange* range = AS_RANGE(args[0]);
  RETURN_NUM(range->from > range->to ? range->from : range->to);
}
DEF_PRIMITIVE(range_isInclusive) {
  (void)vm;
  RETURN_BOOL(AS_RANGE(args[0])->isInclusive);
}
DEF_PRIMITIVE(range_iterate) {
  ObjRange* range = AS_RANGE(args[0]);
  if (range->from == range->to && !range->isInclusive) RETURN_FALSE();
  if (IS_NULL(args[1])) RETURN_NUM(range->from);
  if (!validateNum(vm, args[1], "Iterator")) return false;
  double iterator = AS_NUM(args[1]);
  if (range->from < range->to) {
    iterator++;
    if (iterator > range->to) RETURN_FALSE();
  } else {
    iterator--;
    if (iterator < range->to) RETURN_FALSE();
  }
  if (!range->isInclusive && iterator == range->to) RETURN_FALSE();
  RETURN_NUM(iterator);
}
DEF_PRIMITIVE(range_iteratorValue) {
  (void)vm;
  RETURN_VAL(args[1]);
}
DEF_PRIMITIVE(range_toString) {
  ObjRange* range = AS_RANGE(args[0]);
  Value from = wrenNumToString(vm, range->from);
  wrenPushRoot(vm, AS_OBJ(from));
  Value to = wrenNumToString(vm, range->to);
  wrenPushRoot(vm, AS_OBJ(to));
  Value result = wrenStringFormat(vm, "@$@", from, range->isInclusive ? ".." : "...", to);
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  RETURN_VAL(result);
}

// Result and Option.

DEF_PRIMITIVE(result_new) {
  if (!IS_NUM(args[1]) || (AS_NUM(args[1]) != 0 && AS_NUM(args[1]) != 1)) {
    RETURN_ERROR("Kind must be Result.Ok or Result.Err to be valid");
  }
  RETURN_VAL(wrenNewResult(vm, (int)AS_NUM(args[1]), args[2]));
}
DEF_PRIMITIVE(result_ok) { RETURN_VAL(wrenNewResult(vm, 0, args[1])); }
DEF_PRIMITIVE(result_err) { RETURN_VAL(wrenNewResult(vm, 1, args[1])); }
DEF_PRIMITIVE(result_kind) {
  (void)vm;
  RETURN_NUM(AS_RESULT(args[0])->kind);
}
DEF_PRIMITIVE(result_value) {
  (void)vm;
  RETURN_VAL(AS_RESULT(args[0])->value);
}
DEF_PRIMITIVE(option_new) {
  if (!IS_NUM(args[1]) || (AS_NUM(args[1]) != 0 && AS_NUM(args[1]) != 1)) {
    RETURN_ERROR("Kind must be Option.Some or Option.None to be valid");
  }
  RETURN_VAL(wrenNewOption(vm, (int)AS_NUM(args[1]), args[2]));
}
DEF_PRIMITIVE(option_some) { RETURN_VAL(wrenNewOption(vm, 1, args[1])); }
DEF_PRIMITIVE(option_none) { RETURN_VAL(wrenNewOption(vm, 0, NULL_VAL)); }
DEF_PRIMITIVE(option_kind) {
  (void)vm;
  RETURN_NUM(AS_OPTION(args[0])->kind);
}
DEF_PRIMITIVE(option_value) {
  (void)vm;
  RETURN_VAL(AS_OPTION(args[0])->value);
}

// Sys.

DEF_PRIMITIVE(sys_clock) {
  (void)vm;
  RETURN_NUM((double)clock() / CLOCKS_PER_SEC);
}
DEF_PRIMITIVE(sys_gc) {
  wrenTriggerCollection(vm);
  RETURN_NULL();
}
DEF_PRIMITIVE(sys_gcEnabled) {
  wrenSetCollectionEnabled(vm, args[1] == TRUE_VAL);
  RETURN_NULL();
}
DEF_PRIMITIVE(sys_gcBytesAllocated) { RETURN_NUM((double)vm->bytesAllocated); }
DEF_PRIMITIVE(sys_hasModuleLoaded) {
  if (!validateString(vm, args[1], "Module")) return false;
  RETURN_BOOL(wrenGetModule(vm, args[1]) != NULL);
}
DEF_PRIMITIVE(sys_hasModuleAvailable) {
  if (!validateString(vm, args[1], "Module")) return false;
  RETURN_BOOL(wrenHasModuleAvailable(vm, AS_CSTRING(args[1])));
}
DEF_PRIMITIVE(sys_hasModuleVariable) {
  if (!validateString(vm, args[1], "Module") || !validateString(vm, args[2], "Variable")) return false;
  Value result = wrenHasModuleVariable(vm, args[1], args[2]);
  if (!IS_NULL(vm->fiber->error)) return false;
  RETURN_VAL(result);
}
DEF_PRIMITIVE(sys_getModuleVariable) {
  if (!validateString(vm, args[1], "Module") || !validateString(vm, args[2], "Variable")) return false;
  Value result = wrenGetModuleVariable(vm, args[1], args[2]);
  if (!IS_NULL(vm->fiber->error)) return false;
  RETURN_VAL(result);
}
DEF_PRIMITIVE(sys_setModuleVariable) {
  if (!validateString(vm, args[1], "Module") || !validateString(vm, args[2], "Variable")) return false;
  Value result = wrenSetModuleVariable(vm, args[1], args[2], args[3]);
  if (!IS_NULL(vm->fiber->error)) return false;
  RETURN_VAL(result);
}
DEF_PRIMITIVE(sys_defineModuleVariable) {
  if (!validateString(vm, args[1], "Module") || !validateString(vm, args[2], "Variable")) return false;
  Value result = wrenDefineModuleVariable(vm, args[1], args[2], args[3]);
  if (!IS_NULL(vm->fiber->error)) return false;
  RETURN_VAL(result);
}
DEF_PRIMITIVE(sys_importModule) {
  if (!validateString(vm, args[1], "Module")) return false;
  Value result = wrenImportModule(vm, args[1]);
  if (!IS_NULL(vm->fiber->error)) return false;
  if (!IS_CLOSURE(result)) RETURN_NULL();
  RETURN_VAL(result);
}
DEF_PRIMITIVE(sys_unloadModule) {
  if (!validateString(vm, args[1], "Module")) return false;
  wrenUnloadModule(vm, AS_CSTRING(args[1]));
  RETURN_NULL();
}
DEF_PRIMITIVE(sys_makeCallHandle) {
  if (!validateString(vm, args[1], "Signature")) return false;
  if (AS_STRING(args[1])->length == 0) RETURN_ERROR("Signature must be a non-empty string.");
  RETURN_VAL(wrenMakeCallClosure(vm, AS_CSTRING(args[1])));
}

// Runs a call stub over the values already moved into args[0..numValues-1]:
// missing arguments are null, extra ones are dropped.
static bool callStub(WrenVM* vm, Value* args, ObjClosure* stub, int numValues) {
  ObjFiber* fiber = vm->fiber;
  int slots = stub->fn->maxSlots;
  ptrdiff_t base = args - fiber->stack;
  wrenPushRoot(vm, &stub->obj);
  wrenEnsureStack(vm, fiber, (int)base + slots);
  wrenPopRoot(vm);
  Value* start = fiber->stack + base;
  for (int i = numValues; i < slots; i++) start[i] = NULL_VAL;
  fiber->stackTop = start + slots;
  wrenPushCallFrame(vm, fiber, stub, start);
  return false;
}

static bool callBySignature(WrenVM* vm, Value* args, int numArgs) {
  if (!validateString(vm, args[2], "Signature")) return false;
  if (AS_STRING(args[2])->length == 0) RETURN_ERROR("Signature must be a non-empty string.");
  Value stub = wrenMakeCallClosure(vm, AS_CSTRING(args[2]));
  args[0] = args[1];
  for (int i = 0; i < numArgs; i++) args[1 + i] = args[3 + i];
  return callStub(vm, args, AS_CLOSURE(stub), numArgs + 1);
}

DEF_PRIMITIVE(sys_call0) { return callBySignature(vm, args, 0); }
DEF_PRIMITIVE(sys_call1) { return callBySignature(vm, args, 1); }
DEF_PRIMITIVE(sys_call2) { return callBySignature(vm, args, 2); }
DEF_PRIMITIVE(sys_callHandle) {
  if (!IS_CLOSURE(args[1]) || AS_CLOSURE(args[1])->fn->module != NULL) {
    RETURN_ERROR("Handle must be a call handle.");
  }
  ObjClosure* stub = AS_CLOSURE(args[1]);
  args[0] = args[2];
  args[1] = args[3];
  args[2] = args[4];
  return callStub(vm, args, stub, 3);
}
DEF_PRIMITIVE(sys_writeString) {
  if (!validateString(vm, args[1], "Text")) return false;
  if (vm->config.writeFn != NULL) vm->config.writeFn(vm, AS_CSTRING(args[1]), 0);
  RETURN_VAL(args[1]);
}
DEF_PRIMITIVE(sys_printString) {
  if (!validateString(vm, args[1], "Text")) return false;
  if (vm->config.writeFn != NULL) vm->config.writeFn(vm, AS_CSTRING(args[1]), 1);
  RETURN_VAL(args[1]);
}
DEF_PRIMITIVE(sys_printStackTrace) {
  wrenDebugPrintStackTrace(vm, true);
  RETURN_NULL();
}

static int frameLine(CallFrame* frame) {
  ObjFn* fn = frame->closure->fn;
  return wrenGetReportLine(fn, (int)(frame->ip - fn->code.data - 1));
}

DEF_PRIMITIVE(sys_stackTrace) {
  ObjFiber* fiber = vm->fiber;
  ObjList* list = wrenNewList(vm, 0);
  wrenPushRoot(vm, &list->obj);
  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    CallFrame* frame = &fiber->frames[i];
    ObjFn* fn = frame->closure->fn;
    if (fn->module == NULL || fn->module->name == NULL) continue;
    ObjMap* map = wrenNewMap(vm);
    // Growing the list may collect: the new map is a root until the list holds it.
    wrenPushRoot(vm, &map->obj);
    wrenValueBufferWrite(vm, &list->elements, OBJ_VAL(map));
    wrenPopRoot(vm);
    Value key = wrenNewString(vm, "module");
    wrenPushRoot(vm, AS_OBJ(key));
    wrenMapSet(vm, map, key, OBJ_VAL(fn->module->name));
    wrenPopRoot(vm);
    key = wrenNewString(vm, "method");
    wrenPushRoot(vm, AS_OBJ(key));
    Value name = wrenNewString(vm, fn->debug->name != NULL ? fn->debug->name : "");
    wrenPushRoot(vm, AS_OBJ(name));
    wrenMapSet(vm, map, key, name);
    wrenPopRoot(vm);
    wrenPopRoot(vm);
    key = wrenNewString(vm, "line");
    wrenPushRoot(vm, AS_OBJ(key));
    wrenMapSet(vm, map, key, NUM_VAL(frameLine(frame)));
    wrenPopRoot(vm);
  }
  wrenPopRoot(vm);
  RETURN_OBJ(list);
}
DEF_PRIMITIVE(sys_stackCaller) {
  ObjFiber* fiber = vm->fiber;
  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    CallFrame* frame = &fiber->frames[i];
    ObjFn* fn = frame->closure->fn;
    if (fn->module == NULL || fn->module->name == NULL) continue;
    char text[4104];
    int length = snprintf(text, sizeof(text), "[%s line %d]", fn->module->name->value, frameLine(frame));
    if (length < 0) RETURN_NULL();
    if (length >= (int)sizeof(text)) length = (int)sizeof(text) - 1;
    RETURN_VAL(wrenNewStringLength(vm, text, (size_t)length));
  }
  RETURN_NULL();
}

// Bootstrap.

static ObjClass* defineClass(WrenVM* vm, ObjModule* module, const char* name) {
  ObjString* nameString = AS_STRING(wrenNewString(vm, name));
  wrenPushRoot(vm, &nameString->obj);
  ObjClass* classObj = wrenNewSingleClass(vm, 0, nameString, module);
  wrenDefineVariable(vm, module, name, nameString->length, OBJ_VAL(classObj), NULL);
  wrenPopRoot(vm);
  return classObj;
}

static ObjClass* findClass(WrenVM* vm, ObjModule* module, const char* name) {
  return AS_CLASS(wrenFindVariable(vm, module, name));
}

void wrenInitializeCore(WrenVM* vm) {
  ObjModule* coreModule = wrenNewModule(vm, NULL);
  wrenPushRoot(vm, &coreModule->obj);
  wrenMapSet(vm, vm->modules, NULL_VAL, OBJ_VAL(coreModule));
  wrenPopRoot(vm);

  vm->objectClass = defineClass(vm, coreModule, "Object");
  PRIMITIVE(vm->objectClass, "!", object_not);
  PRIMITIVE(vm->objectClass, "==(_)", object_eqeq);
  PRIMITIVE(vm->objectClass, "!=(_)", object_bangeq);
  PRIMITIVE(vm->objectClass, "is(_)", object_is);
  PRIMITIVE(vm->objectClass, "toString", object_toString);
  PRIMITIVE(vm->objectClass, "type", object_type);
  PRIMITIVE(vm->objectClass, "<fields>()", object_fields);

  vm->classClass = defineClass(vm, coreModule, "Class");
  wrenBindSuperclass(vm, vm->classClass, vm->objectClass);
  PRIMITIVE(vm->classClass, "name", class_name);
  PRIMITIVE(vm->classClass, "supertype", class_supertype);
  PRIMITIVE(vm->classClass, "toString", class_name);
  PRIMITIVE(vm->classClass, "attributes", class_attributes);
  PRIMITIVE(vm->classClass, "methods", class_methods);

  ObjClass* objectMetaclass = defineClass(vm, coreModule, "Object metaclass");
  vm->objectClass->obj.classObj = objectMetaclass;
  objectMetaclass->obj.classObj = vm->classClass;
  vm->classClass->obj.classObj = vm->classClass;
  wrenBindSuperclass(vm, objectMetaclass, vm->classClass);
  PRIMITIVE(objectMetaclass, "same(_,_)", object_same);

  ObjClosure* core = wrenCompileInModule(vm, NULL_VAL, coreModuleSource, 0, false, true);
  ASSERT(core != NULL, "The core module must compile.");
  wrenRunClosure(vm, core);
  vm->fiber = NULL;

  vm->boolClass = findClass(vm, coreModule, "Bool");
  PRIMITIVE(vm->boolClass, "toString", bool_toString);
  PRIMITIVE(vm->boolClass, "!", bool_not);

  vm->fiberClass = findClass(vm, coreModule, "Fiber");
  ObjClass* fiberMeta = vm->fiberClass->obj.classObj;
  PRIMITIVE(fiberMeta, "new(_)", fiber_new);
  PRIMITIVE(fiberMeta, "abort(_)", fiber_abort);
  PRIMITIVE(fiberMeta, "current", fiber_current);
  PRIMITIVE(fiberMeta, "suspend()", fiber_suspend);
  PRIMITIVE(fiberMeta, "yield()", fiber_yield);
  PRIMITIVE(fiberMeta, "yield(_)", fiber_yield1);
  PRIMITIVE(vm->fiberClass, "call()", fiber_call);
  PRIMITIVE(vm->fiberClass, "call(_)", fiber_call1);
  PRIMITIVE(vm->fiberClass, "error", fiber_error);
  PRIMITIVE(vm->fiberClass, "isDone", fiber_isDone);
  PRIMITIVE(vm->fiberClass, "transfer()", fiber_transfer);
  PRIMITIVE(vm->fiberClass, "transfer(_)", fiber_transfer1);
  PRIMITIVE(vm->fiberClass, "transferError(_)", fiber_transferError);
  PRIMITIVE(vm->fiberClass, "try()", fiber_try);
  PRIMITIVE(vm->fiberClass, "try(_)", fiber_try1);

  vm->fnClass = findClass(vm, coreModule, "Fn");
  PRIMITIVE(vm->fnClass->obj.classObj, "new(_)", fn_new);
  PRIMITIVE(vm->fnClass, "arity", fn_arity);
  {
    char signature[64] = "call(";
    for (int i = 0; i <= MAX_PARAMETERS; i++) {
      int length = 5;
      for (int j = 0; j < i; j++) {
        if (j > 0) signature[length++] = ',';
        signature[length++] = '_';
      }
      signature[length++] = ')';
      signature[length] = '\0';
      FUNCTION_CALL(vm->fnClass, signature, fn_call);
    }
  }
  PRIMITIVE(vm->fnClass, "toString", fn_toString);

  vm->nullClass = findClass(vm, coreModule, "Null");
  PRIMITIVE(vm->nullClass, "!", null_not);
  PRIMITIVE(vm->nullClass, "toString", null_toString);

  vm->numClass = findClass(vm, coreModule, "Num");
  ObjClass* numMeta = vm->numClass->obj.classObj;
  PRIMITIVE(numMeta, "fromString(_)", num_fromString);
  PRIMITIVE(numMeta, "infinity", num_infinity);
  PRIMITIVE(numMeta, "nan", num_nan);
  PRIMITIVE(numMeta, "pi", num_pi);
  PRIMITIVE(numMeta, "tau", num_tau);
  PRIMITIVE(numMeta, "largest", num_largest);
  PRIMITIVE(numMeta, "smallest", num_smallest);
  PRIMITIVE(numMeta, "maxSafeInteger", num_maxSafeInteger);
  PRIMITIVE(numMeta, "minSafeInteger", num_minSafeInteger);
  ObjClass* num = vm->numClass;
  PRIMITIVE(num, "-(_)", num_minus);
  PRIMITIVE(num, "+(_)", num_plus);
  PRIMITIVE(num, "*(_)", num_multiply);
  PRIMITIVE(num, "/(_)", num_divide);
  PRIMITIVE(num, "<(_)", num_lt);
  PRIMITIVE(num, ">(_)", num_gt);
  PRIMITIVE(num, "<=(_)", num_lte);
  PRIMITIVE(num, ">=(_)", num_gte);
  PRIMITIVE(num, "&(_)", num_bitwiseAnd);
  PRIMITIVE(num, "|(_)", num_bitwiseOr);
  PRIMITIVE(num, "^(_)", num_bitwiseXor);
  PRIMITIVE(num, "<<(_)", num_bitwiseLeftShift);
  PRIMITIVE(num, ">>(_)", num_bitwiseRightShift);
  PRIMITIVE(num, "%(_)", num_mod);
  PRIMITIVE(num, "min(_)", num_min);
  PRIMITIVE(num, "max(_)", num_max);
  PRIMITIVE(num, "clamp(_,_)", num_clamp);
  PRIMITIVE(num, "..(_)", num_dotDot);
  PRIMITIVE(num, "...(_)", num_dotDotDot);
  PRIMITIVE(num, "atan(_)", num_atan2);
  PRIMITIVE(num, "pow(_)", num_pow);
  PRIMITIVE(num, "==(_)", num_eqeq);
  PRIMITIVE(num, "!=(_)", num_bangeq);
  PRIMITIVE(num, "abs", num_abs);
  PRIMITIVE(num, "-", num_negate);
  PRIMITIVE(num, "acos", num_acos);
  PRIMITIVE(num, "asin", num_asin);
  PRIMITIVE(num, "atan", num_atan);
  PRIMITIVE(num, "cbrt", num_cbrt);
  PRIMITIVE(num, "ceil", num_ceil);
  PRIMITIVE(num, "cos", num_cos);
  PRIMITIVE(num, "floor", num_floor);
  PRIMITIVE(num, "round", num_round);
  PRIMITIVE(num, "sin", num_sin);
  PRIMITIVE(num, "sqrt", num_sqrt);
  PRIMITIVE(num, "tan", num_tan);
  PRIMITIVE(num, "log", num_log);
  PRIMITIVE(num, "log2", num_log2);
  PRIMITIVE(num, "exp", num_exp);
  PRIMITIVE(num, "~", num_bitwiseNot);
  PRIMITIVE(num, "fraction", num_fraction);
  PRIMITIVE(num, "truncate", num_truncate);
  PRIMITIVE(num, "isInfinity", num_isInfinity);
  PRIMITIVE(num, "isInteger", num_isInteger);
  PRIMITIVE(num, "isNan", num_isNan);
  PRIMITIVE(num, "sign", num_sign);
  PRIMITIVE(num, "toString", num_toString);
  markFastOp(vm, "+(_)", FAST_OP_PLUS);
  markFastOp(vm, "-(_)", FAST_OP_MINUS);
  markFastOp(vm, "*(_)", FAST_OP_MULTIPLY);
  markFastOp(vm, "/(_)", FAST_OP_DIVIDE);
  markFastOp(vm, "<(_)", FAST_OP_LT);
  markFastOp(vm, ">(_)", FAST_OP_GT);
  markFastOp(vm, "<=(_)", FAST_OP_LTE);
  markFastOp(vm, ">=(_)", FAST_OP_GTE);
  markFastOp(vm, "==(_)", FAST_OP_EQEQ);
  markFastOp(vm, "!=(_)", FAST_OP_BANGEQ);
  markFastOp(vm, "-", FAST_OP_NEGATE);
  markFastOp(vm, "<fields>()", FAST_OP_FIELDS);
  markFastOp(vm, "iterate(_)", FAST_OP_ITERATE);
  markFastOp(vm, "iteratorValue(_)", FAST_OP_ITERATOR_VALUE);
  markFastOp(vm, "add(_)", FAST_OP_ADD);
  markFastOp(vm, "[_]", FAST_OP_SUBSCRIPT);
  // The core module was compiled before the operators were known: fuse its code again.
  for (int i = 0; i < coreModule->functions.count; i++) wrenFuseRefresh(vm, (ObjFn*)coreModule->functions.data[i]);

  vm->fixedClass = findClass(vm, coreModule, "Fixed");
  ObjClass* fixedMeta = vm->fixedClass->obj.classObj;
  PRIMITIVE(fixedMeta, "fromString(_)", fixed_fromString);
  PRIMITIVE(fixedMeta, "largest", fixed_largest);
  PRIMITIVE(fixedMeta, "smallest", fixed_smallest);
  PRIMITIVE(fixedMeta, "pi", fixed_pi);
  PRIMITIVE(fixedMeta, "tau", fixed_tau);
  ObjClass* fixed = vm->fixedClass;
  PRIMITIVE(fixed, "+(_)", fixed_plus);
  PRIMITIVE(fixed, "-(_)", fixed_minus);
  PRIMITIVE(fixed, "*(_)", fixed_multiply);
  PRIMITIVE(fixed, "/(_)", fixed_divide);
  PRIMITIVE(fixed, "%(_)", fixed_mod);
  PRIMITIVE(fixed, "<(_)", fixed_lt);
  PRIMITIVE(fixed, ">(_)", fixed_gt);
  PRIMITIVE(fixed, "<=(_)", fixed_lte);
  PRIMITIVE(fixed, ">=(_)", fixed_gte);
  PRIMITIVE(fixed, "&(_)", fixed_bitwiseAnd);
  PRIMITIVE(fixed, "|(_)", fixed_bitwiseOr);
  PRIMITIVE(fixed, "^(_)", fixed_bitwiseXor);
  PRIMITIVE(fixed, "<<(_)", fixed_leftShift);
  PRIMITIVE(fixed, ">>(_)", fixed_rightShift);
  PRIMITIVE(fixed, "~", fixed_bitwiseNot);
  PRIMITIVE(fixed, "abs", fixed_abs);
  PRIMITIVE(fixed, "-", fixed_negate);
  PRIMITIVE(fixed, "ceil", fixed_ceil);
  PRIMITIVE(fixed, "floor", fixed_floor);
  PRIMITIVE(fixed, "round", fixed_round);
  PRIMITIVE(fixed, "truncate", fixed_truncate);
  PRIMITIVE(fixed, "fraction", fixed_fraction);
  PRIMITIVE(fixed, "min(_)", fixed_min);
  PRIMITIVE(fixed, "max(_)", fixed_max);
  PRIMITIVE(fixed, "clamp(_,_)", fixed_clamp);
  PRIMITIVE(fixed, "sign", fixed_sign);
  PRIMITIVE(fixed, "sq", fixed_sq);
  PRIMITIVE(fixed, "sqrt", fixed_sqrt);
  PRIMITIVE(fixed, "exp", fixed_exp);
  PRIMITIVE(fixed, "log", fixed_log);
  PRIMITIVE(fixed, "log2", fixed_log2);
  PRIMITIVE(fixed, "sin", fixed_sin);
  PRIMITIVE(fixed, "cos", fixed_cos);
  PRIMITIVE(fixed, "tan", fixed_tan);
  PRIMITIVE(fixed, "asin", fixed_asin);
  PRIMITIVE(fixed, "acos", fixed_acos);
  PRIMITIVE(fixed, "atan", fixed_atan);
  PRIMITIVE(fixed, "atan(_)", fixed_atan2);
  PRIMITIVE(fixed, "pow(_)", fixed_pow);
  PRIMITIVE(fixed, "==(_)", fixed_eqeq);
  PRIMITIVE(fixed, "!=(_)", fixed_bangeq);
  PRIMITIVE(fixed, "toString", fixed_toString);

  vm->stringClass = findClass(vm, coreModule, "String");
  ObjClass* stringMeta = vm->stringClass->obj.classObj;
  PRIMITIVE(stringMeta, "fromCodePoint(_)", string_fromCodePoint);
  PRIMITIVE(stringMeta, "fromByte(_)", string_fromByte);
  ObjClass* string = vm->stringClass;
  PRIMITIVE(string, "+(_)", string_plus);
  PRIMITIVE(string, "[_]", string_subscript);
  PRIMITIVE(string, "count", string_count);
  PRIMITIVE(string, "byteAt_(_)", string_byteAt);
  PRIMITIVE(string, "byteCount_", string_byteCount);
  PRIMITIVE(string, "codePointAt_(_)", string_codePointAt);
  PRIMITIVE(string, "contains(_)", string_contains);
  PRIMITIVE(string, "startsWith(_)", string_startsWith);
  PRIMITIVE(string, "endsWith(_)", string_endsWith);
  PRIMITIVE(string, "indexOf(_)", string_indexOf1);
  PRIMITIVE(string, "indexOf(_,_)", string_indexOf2);
  PRIMITIVE(string, "replace(_,_)", string_replace);
  PRIMITIVE(string, "split(_)", string_split);
  PRIMITIVE(string, "iterate(_)", string_iterate);
  PRIMITIVE(string, "iterateByte_(_)", string_iterateByte);
  PRIMITIVE(string, "iteratorValue(_)", string_iteratorValue);
  PRIMITIVE(string, "toString", string_toString);

  vm->listClass = findClass(vm, coreModule, "List");
  ObjClass* listMeta = vm->listClass->obj.classObj;
  PRIMITIVE(listMeta, "filled(_,_)", list_filled);
  PRIMITIVE(listMeta, "new()", list_new);
  ObjClass* list = vm->listClass;
  PRIMITIVE(list, "[_]", list_subscript);
  PRIMITIVE(list, "[_]=(_)", list_subscriptSetter);
  PRIMITIVE(list, "add(_)", list_add);
  PRIMITIVE(list, "addCore_(_)", list_addCore);
  PRIMITIVE(list, "clear()", list_clear);
  PRIMITIVE(list, "joinText_(_)", list_joinText);
  PRIMITIVE(list, "count", list_count);
  PRIMITIVE(list, "insert(_,_)", list_insert);
  PRIMITIVE(list, "iterate(_)", list_iterate);
  PRIMITIVE(list, "iteratorValue(_)", list_iteratorValue);
  PRIMITIVE(list, "removeAt(_)", list_removeAt);
  PRIMITIVE(list, "remove(_)", list_remove);
  PRIMITIVE(list, "indexOf(_)", list_indexOf);
  PRIMITIVE(list, "swap(_,_)", list_swap);
  PRIMITIVE(list, "x", list_get0);
  PRIMITIVE(list, "r", list_get0);
  PRIMITIVE(list, "y", list_get1);
  PRIMITIVE(list, "g", list_get1);
  PRIMITIVE(list, "z", list_get2);
  PRIMITIVE(list, "b", list_get2);
  PRIMITIVE(list, "w", list_get3);
  PRIMITIVE(list, "a", list_get3);
  PRIMITIVE(list, "x=(_)", list_set0);
  PRIMITIVE(list, "r=(_)", list_set0);
  PRIMITIVE(list, "y=(_)", list_set1);
  PRIMITIVE(list, "g=(_)", list_set1);
  PRIMITIVE(list, "z=(_)", list_set2);
  PRIMITIVE(list, "b=(_)", list_set2);
  PRIMITIVE(list, "w=(_)", list_set3);
  PRIMITIVE(list, "a=(_)", list_set3);

  vm->mapClass = findClass(vm, coreModule, "Map");
  PRIMITIVE(vm->mapClass->obj.classObj, "new()", map_new);
  ObjClass* map = vm->mapClass;
  PRIMITIVE(map, "[_]", map_subscript);
  PRIMITIVE(map, "[_]=(_)", map_subscriptSetter);
  PRIMITIVE(map, "addCore_(_,_)", map_addCore);
  PRIMITIVE(map, "clear()", map_clear);
  PRIMITIVE(map, "containsKey(_)", map_containsKey);
  PRIMITIVE(map, "count", map_count);
  PRIMITIVE(map, "orderedKeys", map_orderedKeys);
  PRIMITIVE(map, "remove(_)", map_remove);
  PRIMITIVE(map, "iterate(_)", map_iterate);
  PRIMITIVE(map, "keyIteratorValue_(_)", map_keyIteratorValue);
  PRIMITIVE(map, "valueIteratorValue_(_)", map_valueIteratorValue);
  // Named by the Map primitives first.
  markFastOp(vm, "[_]=(_)", FAST_OP_SUBSCRIPT_SET);
  markFastOp(vm, "remove(_)", FAST_OP_REMOVE);

  vm->rangeClass = findClass(vm, coreModule, "Range");
  ObjClass* range = vm->rangeClass;
  PRIMITIVE(range, "from", range_from);
  PRIMITIVE(range, "to", range_to);
  PRIMITIVE(range, "min", range_min);
  PRIMITIVE(range, "max", range_max);
  PRIMITIVE(range, "isInclusive", range_isInclusive);
  PRIMITIVE(range, "iterate(_)", range_iterate);
  PRIMITIVE(range, "iteratorValue(_)", range_iteratorValue);
  PRIMITIVE(range, "toString", range_toString);

  vm->resultClass = findClass(vm, coreModule, "Result");
  ObjClass* resultMeta = vm->resultClass->obj.classObj;
  PRIMITIVE(resultMeta, "new(_,_)", result_new);
  PRIMITIVE(resultMeta, "ok(_)", result_ok);
  PRIMITIVE(resultMeta, "err(_)", result_err);
  PRIMITIVE(vm->resultClass, "kind", result_kind);
  PRIMITIVE(vm->resultClass, "value", result_value);

  vm->optionClass = findClass(vm, coreModule, "Option");
  ObjClass* optionMeta = vm->optionClass->obj.classObj;
  PRIMITIVE(optionMeta, "new(_,_)", option_new);
  PRIMITIVE(optionMeta, "some(_)", option_some);
  PRIMITIVE(optionMeta, "none()", option_none);
  PRIMITIVE(vm->optionClass, "kind", option_kind);
  PRIMITIVE(vm->optionClass, "value", option_value);

  ObjClass* sys = findClass(vm, coreModule, "Sys")->obj.classObj;
  PRIMITIVE(sys, "clock", sys_clock);
  PRIMITIVE(sys, "gc()", sys_gc);
  PRIMITIVE(sys, "gcEnabled(_)", sys_gcEnabled);
  PRIMITIVE(sys, "gcBytesAllocated()", sys_gcBytesAllocated);
  PRIMITIVE(sys, "hasModuleLoaded(_,_)", sys_hasModuleLoaded);
  PRIMITIVE(sys, "hasModuleAvailable(_,_)", sys_hasModuleAvailable);
  PRIMITIVE(sys, "hasModuleVariable(_,_)", sys_hasModuleVariable);
  PRIMITIVE(sys, "getModuleVariable(_,_)", sys_getModuleVariable);
  PRIMITIVE(sys, "setModuleVariable(_,_,_)", sys_setModuleVariable);
  PRIMITIVE(sys, "defineModuleVariable(_,_,_)", sys_defineModuleVariable);
  PRIMITIVE(sys, "importModule_(_)", sys_importModule);
  PRIMITIVE(sys, "unloadModule_(_)", sys_unloadModule);
  PRIMITIVE(sys, "makeCallHandle(_)", sys_makeCallHandle);
  PRIMITIVE(sys, "callHandle(_,_,_,_)", sys_callHandle);
  PRIMITIVE(sys, "call(_,_)", sys_call0);
  PRIMITIVE(sys, "call(_,_,_)", sys_call1);
  PRIMITIVE(sys, "call(_,_,_,_)", sys_call2);
  PRIMITIVE(sys, "writeString_(_)", sys_writeString);
  PRIMITIVE(sys, "printString_(_)", sys_printString);
  PRIMITIVE(sys, "printStackTrace()", sys_printStackTrace);
  PRIMITIVE(sys, "stackTrace()", sys_stackTrace);
  PRIMITIVE(sys, "stackCaller()", sys_stackCaller);

  // Objects made before their classes existed get them now.
  for (Obj* obj = vm->first; obj != NULL; obj = obj->next) {
    if (obj->classObj != NULL) continue;
    switch ((ObjType)obj->type) {
      case OBJ_STRING: obj->classObj = vm->stringClass; break;
      case OBJ_CLOSURE:
      case OBJ_FN: obj->classObj = vm->fnClass; break;
      case OBJ_FIBER: obj->classObj = vm->fiberClass; break;
      case OBJ_LIST: obj->classObj = vm->listClass; break;
      case OBJ_MAP: obj->classObj = vm->mapClass; break;
      case OBJ_RANGE: obj->classObj = vm->rangeClass; break;
      default: break;
    }
  }
}
