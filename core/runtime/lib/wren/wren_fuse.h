#ifndef wren_fuse_h
#define wren_fuse_h

// Fused instruction sequences. A compiled function's code buffer holds a second
// copy of its bytes right after the code (at code.data + fusedDelta); the
// interpreter reads opcodes from that copy. Where a common run of instructions
// starts, the copy holds one of the kinds below instead of the first opcode, and
// the interpreter runs the whole run in one step. Every other byte equals the code,
// so a jump into the middle of a run, or a byte patched by the debugger, runs the
// plain instructions. The code itself never holds these kinds. The 16-bit operands of
// CONSTANT, JUMP, LOOP and JUMP_IF are held in the copy in native byte order (only
// runs read operands from the copy).

#include "wren_common.h"
#include "wren_value.h"

// Arithmetic and comparison operators a run can carry: name, C operator.
#define WREN_FUSED_ARITH(X) X(ADD, +) X(SUB, -) X(MUL, *) X(DIV, /)
// Comparisons: name, C operator, what == on two equal strings gives (-1: not for strings).
#define WREN_FUSED_CMP(X) X(LT, <, -1) X(GT, >, -1) X(LTE, <=, -1) X(GTE, >=, -1) X(EQ, ==, 1) X(NE, !=, 0)

// The kinds, in dispatch order, as X(name). Runs (LL = LOAD_LOCAL_0..8, C = CONSTANT
// holding a number, F = LOAD_FIELD_THIS, op = CALL_1 of a core operator):
//   STORE_POP           STORE_LOCAL; POP
//   LOCAL_RETURN        LL; RETURN
//   FIELD_RETURN        F; RETURN
//   LC_op               LL; C; op                        (result pushed)
//   LC_op_STORE         LL; C; op; STORE_LOCAL; POP
//   LC_op_STORE_LOOP    LL; C; op; STORE_LOCAL; POP; LOOP
//   LL_op, LL_op_STORE, LL_op_STORE_LOOP: the same with a second LL for C
//   FC_op_STORE_FIELD   F; C; op; STORE_FIELD_THIS        (result pushed)
//   L_LC_op             LL; LL; C; op                     (the first local and the result pushed)
//   OP_op_RETURN        op; RETURN
//   ML_op_STORE_M       M; LL; op; STORE_MODULE_VAR M; POP (M = LOAD_MODULE_VAR of the same
//                       variable both times)
//   MC_op_STORE_M       M; C; op; STORE_MODULE_VAR M; POP
//   ML_CALL             M; LL; CALL_1 (both pushed, then the call as CALL_1 makes it)
//   LC_cmp_JUMP_IF      LL; C; cmp; JUMP_IF
//   LL_cmp_JUMP_IF      LL; LL; cmp; JUMP_IF
//   FOR_HEAD_form       a for loop's step: S; I; CALL_1 iterate(_); STORE_LOCAL i; JUMP_IF;
//                       S; I; CALL_1 iteratorValue(_), S and I loads of two locals s != i
//                       (the sequence and its iterator), answered for a Range or a List
//   FOR_POP_LOOP_form   POP; LOOP back to a FOR_HEAD_form (the loop variable dropped and
//                       the next step taken)
// where form says how S and I load: both LL (ONE), both LOAD_LOCAL (WIDE), LL then
// LOAD_LOCAL (MIXED).
#define WREN_FUSED_ARITH_KINDS(name, op) \
  X(LC_##name) X(LC_##name##_STORE) X(LC_##name##_STORE_LOOP) X(LL_##name) X(LL_##name##_STORE) \
  X(LL_##name##_STORE_LOOP) X(FC_##name##_STORE_FIELD) X(L_LC_##name) X(OP_##name##_RETURN) \
  X(ML_##name##_STORE_M) X(MC_##name##_STORE_M)
#define WREN_FUSED_CMP_KINDS(name, op, str) X(LC_##name##_JUMP_IF) X(LL_##name##_JUMP_IF)
// A counting loop's step: LL; C; step; STORE_LOCAL; POP; LOOP back to a head
// LL; C; test; JUMP_IF on the same local (the head's test runs in the same step).
#define WREN_FUSED_STEP(X) X(ADD, +) X(SUB, -)
#define WREN_FUSED_LOOP_KINDS_OF(step, sop)                                                   \
  X(LC_##step##_LOOP_LT) X(LC_##step##_LOOP_GT) X(LC_##step##_LOOP_LTE) X(LC_##step##_LOOP_GTE)
// For loop heads: form, bytes of S, bytes of I.
#define WREN_FUSED_FOR(X) X(ONE, 1, 1) X(WIDE, 2, 2) X(MIXED, 1, 2)
#define WREN_FUSED_FOR_KINDS(form, seqBytes, iterBytes) X(FOR_HEAD_##form) X(FOR_POP_LOOP_##form)
#define WREN_FUSED_KINDS            \
  X(STORE_POP)                      \
  X(LOCAL_RETURN)                   \
  X(FIELD_RETURN)                   \
  X(ML_CALL)                        \
  WREN_FUSED_ARITH(WREN_FUSED_ARITH_KINDS) \
  WREN_FUSED_CMP(WREN_FUSED_CMP_KINDS) \
  WREN_FUSED_STEP(WREN_FUSED_LOOP_KINDS_OF) \
  WREN_FUSED_FOR(WREN_FUSED_FOR_KINDS)

typedef enum {
  FUSED_BEFORE_FIRST = 79,  // the last real opcode (DUP)
#define X(name) FUSED_##name,
  WREN_FUSED_KINDS
#undef X
  FUSED_COUNT
} FusedCode;

// Makes (or remakes, after the code was patched) the function's fused copy.
// Functions without a copy run their plain code.
void wrenFuseFunction(WrenVM* vm, ObjFn* fn);

// Remakes the copy of a function that has one; called whenever a byte of its code
// changes after compilation.
void wrenFuseRefresh(WrenVM* vm, ObjFn* fn);

#endif
