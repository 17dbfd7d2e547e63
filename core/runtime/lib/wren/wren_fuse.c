// Fused instruction sequences: builds the dispatch copy of a function's code.

#include "wren_fuse.h"

#include <string.h>

#include "wren_compiler.h"
#include "wren_vm.h"

static bool isLoadLocal(uint8_t op) { return op >= CODE_LOAD_LOCAL_0 && op <= CODE_LOAD_LOCAL_8; }

// The core operator a CALL_1 at `at` names, or FAST_OP_NONE.
static FastOp callOperator(WrenVM* vm, const uint8_t* code, int at) {
  if (code[at] != CODE_CALL_1) return FAST_OP_NONE;
  int symbol = (code[at + 1] << 8) | code[at + 2];
  if (symbol >= FAST_OP_SYMBOLS) return FAST_OP_NONE;
  return (FastOp)vm->fastOps[symbol];
}

static bool isNumberConstant(const ObjFn* fn, const uint8_t* code, int at) {
  if (code[at] != CODE_CONSTANT) return false;
  int index = (code[at + 1] << 8) | code[at + 2];
  return index < fn->constants.count && IS_NUM(fn->constants.data[index]);
}

// Arithmetic kind of an operator for a run shape: base is the ADD kind of the shape.
static int arithKind(FastOp op, int addKind) {
  static const int stride = FUSED_LC_SUB - FUSED_LC_ADD;
  switch (op) {
    case FAST_OP_PLUS: return addKind;
    case FAST_OP_MINUS: return addKind + stride;
    case FAST_OP_MULTIPLY: return addKind + 2 * stride;
    case FAST_OP_DIVIDE: return addKind + 3 * stride;
    default: return 0;
  }
}

static int compareKind(FastOp op, int ltKind) {
  static const int stride = FUSED_LC_GT_JUMP_IF - FUSED_LC_LT_JUMP_IF;
  switch (op) {
    case FAST_OP_LT: return ltKind;
    case FAST_OP_GT: return ltKind + stride;
    case FAST_OP_LTE: return ltKind + 2 * stride;
    case FAST_OP_GTE: return ltKind + 3 * stride;
    case FAST_OP_EQEQ: return ltKind + 4 * stride;
    case FAST_OP_BANGEQ: return ltKind + 5 * stride;
    default: return 0;
  }
}

// What follows an arithmetic run whose operator ends at `at`: 0 nothing fused,
// 1 STORE_LOCAL; POP, 2 STORE_LOCAL; POP; LOOP.
static int storeTail(const uint8_t* code, int count, int at) {
  if (at + 3 > count || code[at] != CODE_STORE_LOCAL || code[at + 2] != CODE_POP) return 0;
  if (at + 6 <= count && code[at + 3] == CODE_LOOP) return 2;
  return 1;
}

// A counting loop: the step (ADD or SUB of a number constant) stores into the local
// that the loop head, where the LOOP at `loopAt` goes, tests against a number constant.
static int loopKind(WrenVM* vm, const ObjFn* fn, const uint8_t* code, int count, FastOp step, int loopAt) {
  if (step != FAST_OP_PLUS && step != FAST_OP_MINUS) return 0;
  int head = loopAt + 3 - ((code[loopAt + 1] << 8) | code[loopAt + 2]);
  if (head < 0 || head + 10 > count) return 0;
  if (!isLoadLocal(code[head]) || code[head] - CODE_LOAD_LOCAL_0 != code[loopAt - 2]) return 0;
  if (!isNumberConstant(fn, code, head + 1) || code[head + 7] != CODE_JUMP_IF) return 0;
  int base = step == FAST_OP_PLUS ? FUSED_LC_ADD_LOOP_LT : FUSED_LC_SUB_LOOP_LT;
  switch (callOperator(vm, code, head + 4)) {
    case FAST_OP_LT: return base;
    case FAST_OP_GT: return base + 1;
    case FAST_OP_LTE: return base + 2;
    case FAST_OP_GTE: return base + 3;
    default: return 0;
  }
}

// The slot a local load at `at` reads and its length in bytes (0 when it is none).
static int localLoad(const uint8_t* code, int count, int at, int* slot) {
  if (at < count && isLoadLocal(code[at])) {
    *slot = code[at] - CODE_LOAD_LOCAL_0;
    return 1;
  }
  if (at + 2 <= count && code[at] == CODE_LOAD_LOCAL) {
    *slot = code[at + 1];
    return 2;
  }
  return 0;
}

static bool isCallOf(WrenVM* vm, const uint8_t* code, int count, int at, FastOp op) {
  return at + 3 <= count && callOperator(vm, code, at) == op;
}

// The FOR_HEAD kind of a for loop's step at `at` (wren_fuse.h), or 0.
static int forHeadKind(WrenVM* vm, const uint8_t* code, int count, int at) {
  int seq, iter;
  int seqBytes = localLoad(code, count, at, &seq);
  int iterBytes = seqBytes == 0 ? 0 : localLoad(code, count, at + seqBytes, &iter);
  if (iterBytes == 0 || seq == iter) return 0;
  int loads = seqBytes + iterBytes;
  int call = at + loads;
  if (!isCallOf(vm, code, count, call, FAST_OP_ITERATE) || call + 8 + loads > count) return 0;
  if (code[call + 3] != CODE_STORE_LOCAL || code[call + 4] != iter || code[call + 5] != CODE_JUMP_IF) return 0;
  if (memcmp(&code[call + 8], &code[at], (size_t)loads) != 0) return 0;
  if (!isCallOf(vm, code, count, call + 8 + loads, FAST_OP_ITERATOR_VALUE)) return 0;
  if (seqBytes == 1 && iterBytes == 1) return FUSED_FOR_HEAD_ONE;
  if (seqBytes == 2 && iterBytes == 2) return FUSED_FOR_HEAD_WIDE;
  return seqBytes == 1 ? FUSED_FOR_HEAD_MIXED : 0;
}

// The kind of the run starting at `at`, or 0. Every byte read is inside the code.
static int runKind(WrenVM* vm, const ObjFn* fn, const uint8_t* code, int count, int at) {
  uint8_t op = code[at];
  if (op == CODE_POP) {
    // The end of a for loop's body: its LOOP goes back to the step.
    if (at + 4 > count || code[at + 1] != CODE_LOOP) return 0;
    int head = at + 4 - ((code[at + 2] << 8) | code[at + 3]);
    switch (head >= 0 ? forHeadKind(vm, code, count, head) : 0) {
      case FUSED_FOR_HEAD_ONE: return FUSED_FOR_POP_LOOP_ONE;
      case FUSED_FOR_HEAD_WIDE: return FUSED_FOR_POP_LOOP_WIDE;
      case FUSED_FOR_HEAD_MIXED: return FUSED_FOR_POP_LOOP_MIXED;
      default: return 0;
    }
  }
  if (op == CODE_LOAD_LOCAL || isLoadLocal(op)) {
    int head = forHeadKind(vm, code, count, at);
    if (head != 0) return head;
    if (op == CODE_LOAD_LOCAL) return 0;
  }
  if (op == CODE_STORE_LOCAL) {
    return at + 3 <= count && code[at + 2] == CODE_POP ? FUSED_STORE_POP : 0;
  }
  if (op == CODE_LOAD_FIELD_THIS) {
    if (at + 3 <= count && code[at + 2] == CODE_RETURN) return FUSED_FIELD_RETURN;
    if (at + 11 <= count && isNumberConstant(fn, code, at + 2) && code[at + 8] == CODE_STORE_FIELD_THIS) {
      return arithKind(callOperator(vm, code, at + 5), FUSED_FC_ADD_STORE_FIELD);
    }
    return 0;
  }
  if (op == CODE_LOAD_MODULE_VAR) {
    // M; LL or C; op; STORE_MODULE_VAR of the same variable; POP.
    int call = at + 3 < count && isLoadLocal(code[at + 3]) ? at + 4 : at + 6;
    int base = call == at + 4 ? FUSED_ML_ADD_STORE_M : FUSED_MC_ADD_STORE_M;
    if (call + 3 > count || code[call] != CODE_CALL_1 || (call == at + 6 && !isNumberConstant(fn, code, at + 3))) return 0;
    int kind = 0;
    if (call + 7 <= count && code[call + 3] == CODE_STORE_MODULE_VAR && code[call + 4] == code[at + 1] &&
        code[call + 5] == code[at + 2] && code[call + 6] == CODE_POP) {
      kind = arithKind(callOperator(vm, code, call), base);
    }
    // Any other call of the variable with a local argument.
    return kind == 0 && call == at + 4 ? FUSED_ML_CALL : kind;
  }
  if (op == CODE_CALL_1) {
    return at + 4 <= count && code[at + 3] == CODE_RETURN ? arithKind(callOperator(vm, code, at), FUSED_OP_ADD_RETURN)
                                                           : 0;
  }
  if (!isLoadLocal(op) || at + 2 > count) return 0;
  if (code[at + 1] == CODE_RETURN) return FUSED_LOCAL_RETURN;
  // A local pushed before a local-and-constant operation (the receiver of a call
  // with a computed argument).
  if (at + 8 <= count && isLoadLocal(code[at + 1]) && isNumberConstant(fn, code, at + 2)) {
    int kind = arithKind(callOperator(vm, code, at + 5), FUSED_L_LC_ADD);
    if (kind != 0 && !(at + 11 <= count && code[at + 8] == CODE_STORE_LOCAL && code[at + 10] == CODE_POP)) {
      return kind;
    }
  }

  // LL; C; op  or  LL; LL; op: where the operator call starts.
  int call;
  int lcShape;
  if (at + 7 <= count && isNumberConstant(fn, code, at + 1)) {
    call = at + 4;
    lcShape = 1;
  } else if (at + 5 <= count && isLoadLocal(code[at + 1])) {
    call = at + 2;
    lcShape = 0;
  } else {
    return 0;
  }
  FastOp fast = callOperator(vm, code, call);
  int arith = arithKind(fast, lcShape ? FUSED_LC_ADD : FUSED_LL_ADD);
  if (arith != 0) {
    int tail = storeTail(code, count, call + 3);
    if (tail == 2 && lcShape) {
      int loop = loopKind(vm, fn, code, count, fast, call + 6);
      if (loop != 0) return loop;
    }
    return arith + tail;
  }
  if (call + 6 <= count && code[call + 3] == CODE_JUMP_IF) {
    return compareKind(fast, lcShape ? FUSED_LC_LT_JUMP_IF : FUSED_LL_LT_JUMP_IF);
  }
  return 0;
}

static void fill(WrenVM* vm, ObjFn* fn) {
  const uint8_t* code = fn->code.data;
  int count = fn->code.count;
  uint8_t* fused = fn->code.data + fn->fusedDelta;
  memcpy(fused, code, (size_t)count);
  for (int at = 0; at < count && code[at] != CODE_END;) {
    int kind = runKind(vm, fn, code, count, at);
    if (kind != 0) fused[at] = (uint8_t)kind;
    // Runs read these operands from the copy, decoded.
    uint8_t op = code[at] == CODE_BREAKPOINT ? wrenDebuggerSavedOpcode(vm, &code[at]) : code[at];
    if ((op == CODE_CONSTANT || op == CODE_JUMP || op == CODE_LOOP || op == CODE_JUMP_IF) && at + 3 <= count) {
      uint16_t operand = (uint16_t)((code[at + 1] << 8) | code[at + 2]);
      memcpy(&fused[at + 1], &operand, sizeof(operand));
    }
    at += 1 + wrenGetByteCountForArguments(vm, code, fn->constants.data, at);
  }
}

void wrenFuseFunction(WrenVM* vm, ObjFn* fn) {
  vm->methodEpoch++;
  int count = fn->code.count;
  if (count == 0) return;
  if (fn->fusedDelta == 0) {
    // The copy lives in the same buffer, right after the code.
    if (fn->code.capacity < 2 * count) {
      fn->code.data = (uint8_t*)wrenReallocate(vm, fn->code.data, (size_t)fn->code.capacity, (size_t)(2 * count),
                                               "ByteBufferFill");
      fn->code.capacity = 2 * count;
    }
    fn->fusedDelta = count;
  }
  fill(vm, fn);
}

void wrenFuseRefresh(WrenVM* vm, ObjFn* fn) {
  vm->methodEpoch++;
  if (fn != NULL && fn->fusedDelta != 0) fill(vm, fn);
}
