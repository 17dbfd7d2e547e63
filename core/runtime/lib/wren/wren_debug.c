#include "wren_debug.h"

#include "wren_compiler.h"
#include "wren_fixed.h"

static const char* opcodeNames[] = {
#define OPCODE(name, _, __) #name,
#include "wren_opcodes.h"
#undef OPCODE
};

int wrenGetSourceLine(ObjFn* fn, int offset) {
  if (offset < 0 || offset >= fn->debug->sourceLines.count) return -1;
  return fn->debug->sourceLines.data[offset];
}

int wrenGetReportLine(ObjFn* fn, int offset) {
  int line = wrenGetSourceLine(fn, offset);
  if (line != -1) return line;
  const IntBuffer* binds = &fn->debug->bindLines;
  for (int i = 0; i + 2 < binds->count; i += 3) {
    if (offset >= binds->data[i] && offset < binds->data[i + 1]) return binds->data[i + 2];
  }
  return -1;
}

void wrenDumpObjectTo(FILE* out, Obj* obj) {
  switch ((ObjType)obj->type) {
    case OBJ_CLASS: fprintf(out, "[class %s %p]", ((ObjClass*)obj)->name->value, (void*)obj); break;
    case OBJ_CLOSURE: fprintf(out, "[closure %p]", (void*)obj); break;
    case OBJ_FIBER: fprintf(out, "[fiber %p]", (void*)obj); break;
    case OBJ_FN: fprintf(out, "[fn %p]", (void*)obj); break;
    case OBJ_FOREIGN: fprintf(out, "[foreign %p]", (void*)obj); break;
    case OBJ_INSTANCE: fprintf(out, "[instance %p]", (void*)obj); break;
    case OBJ_LIST: fprintf(out, "[list %p]", (void*)obj); break;
    case OBJ_MAP: fprintf(out, "[map %p]", (void*)obj); break;
    case OBJ_MODULE: fprintf(out, "[module %p]", (void*)obj); break;
    case OBJ_RANGE: fprintf(out, "[range %p]", (void*)obj); break;
    case OBJ_RESULT:
    case OBJ_OPTION: fprintf(out, "[result %p]", (void*)obj); break;
    case OBJ_STRING: fprintf(out, "%s", ((ObjString*)obj)->value); break;
    case OBJ_UPVALUE: fprintf(out, "[upvalue %p]", (void*)obj); break;
    default: fprintf(out, "[unknown object %d]", (int)obj->type); break;
  }
}

void wrenDumpValueTo(FILE* out, Value value) {
  if (IS_NUM(value)) {
    fprintf(out, "%.14g", AS_NUM(value));
  } else if (IS_OBJ(value)) {
    wrenDumpObjectTo(out, AS_OBJ(value));
  } else if (IS_FIXED(value)) {
    // Fixed values print as 16.16 numbers with five decimals, marked by a trailing f.
    char text[24];
    fixed_to_text(AS_FIXED(value), text, 5);
    fprintf(out, "%sf", text);
  } else {
    switch (GET_TAG(value)) {
      case TAG_NAN: fprintf(out, "NaN"); break;
      case TAG_NULL: fprintf(out, "null"); break;
      case TAG_FALSE: fprintf(out, "false"); break;
      case TAG_TRUE: fprintf(out, "true"); break;
      default: UNREACHABLE();
    }
  }
}

static int readShort(const uint8_t* bytecode, int at) { return (bytecode[at] << 8) | bytecode[at + 1]; }

int wrenDumpInstructionTo(FILE* out, WrenVM* vm, ObjFn* fn, int i, int* lastLine) {
  int start = i;
  const uint8_t* bytecode = fn->code.data;
  Code code = (Code)bytecode[i];

  int line = wrenGetSourceLine(fn, i);
  if (lastLine == NULL || *lastLine != line) {
    fprintf(out, "%4d:", line);
    if (lastLine != NULL) *lastLine = line;
  } else {
    fprintf(out, "     ");
  }
  fprintf(out, " %04d  ", i++);

  // The two opcodes declared after the table.
  if (code == CODE_BREAKPOINT) {
    fprintf(out, "BREAKPOINT\n");
    return 1;
  }
  if (code == CODE_DUP) {
    fprintf(out, "%-16s %5d\n", "DUP", bytecode[i]);
    return 2;
  }
  if (code > CODE_DUP) {
    fprintf(out, "UNKNOWN! [%d]\n", bytecode[i - 1]);
    return 1;
  }
  const char* name = opcodeNames[code];

  switch (code) {
    case CODE_CONSTANT:
    case CODE_IMPORT_MODULE:
    case CODE_IMPORT_VARIABLE: {
      int constant = readShort(bytecode, i);
      i += 2;
      fprintf(out, "%-16s %5d '", name, constant);
      wrenDumpValueTo(out, fn->constants.data[constant]);
      fprintf(out, "'\n");
      break;
    }
    case CODE_LOAD_LOCAL:
    case CODE_STORE_LOCAL:
    case CODE_LOAD_UPVALUE:
    case CODE_STORE_UPVALUE:
    case CODE_LOAD_FIELD_THIS:
    case CODE_STORE_FIELD_THIS:
    case CODE_LOAD_FIELD:
    case CODE_STORE_FIELD:
      fprintf(out, "%-16s %5d\n", name, bytecode[i]);
      i++;
      break;
    case CODE_LOAD_MODULE_VAR:
    case CODE_STORE_MODULE_VAR: {
      int slot = readShort(bytecode, i);
      i += 2;
      fprintf(out, "%-16s %5d '%s'\n", name, slot, fn->module->variableNames.data[slot]->value);
      break;
    }
    case CODE_CLASS:
      fprintf(out, "%-16s %5d fields\n", name, bytecode[i]);
      i++;
      break;
    case CODE_METHOD_INSTANCE:
    case CODE_METHOD_STATIC: {
      int symbol = readShort(bytecode, i);
      i += 2;
      fprintf(out, "%-16s %5d '%s'\n", name, symbol, vm->methodNames.data[symbol]->value);
      break;
    }
    case CODE_JUMP:
    case CODE_JUMP_IF:
    case CODE_AND:
    case CODE_OR: {
      int offset = readShort(bytecode, i);
      i += 2;
      fprintf(out, "%-16s %5d to %d\n", name, offset, start + 3 + offset);
      break;
    }
    case CODE_LOOP: {
      int offset = readShort(bytecode, i);
      i += 2;
      fprintf(out, "%-16s %5d to %d\n", name, offset, start + 3 - offset);
      break;
    }
    case CODE_CLOSURE: {
      int constant = readShort(bytecode, i);
      i += 2;
      fprintf(out, "%-16s %5d ", name, constant);
      wrenDumpValueTo(out, fn->constants.data[constant]);
      fprintf(out, " ");
      ObjFn* loadedFn = AS_FN(fn->constants.data[constant]);
      for (int j = 0; j < loadedFn->numUpvalues; j++) {
        int isLocal = bytecode[i++];
        int index = bytecode[i++];
        if (j > 0) fprintf(out, ", ");
        fprintf(out, "%s %d", isLocal ? "local" : "upvalue", index);
      }
      fprintf(out, "\n");
      break;
    }
    case CODE_PROFILE: {
      int kind = readShort(bytecode, i);
      int nameConstant = readShort(bytecode, i + 2);
      int valueConstant = readShort(bytecode, i + 4);
      i += 6;
      fprintf(out, "%-16s %5d ", name, kind);
      if ((kind & 0xff) == 2) {
        fprintf(out, " ");
        wrenDumpValueTo(out, fn->constants.data[valueConstant]);
      } else if ((kind & 0xff) == 0) {
        wrenDumpValueTo(out, fn->constants.data[nameConstant]);
      }
      fprintf(out, "\n");
      break;
    }
    default:
      if (code >= CODE_CALL_0 && code <= CODE_CALL_16) {
        int symbol = readShort(bytecode, i);
        i += 2;
        fprintf(out, "CALL_%-11d %5d '%s'\n", code - CODE_CALL_0, symbol, vm->methodNames.data[symbol]->value);
      } else if (code >= CODE_SUPER_0 && code <= CODE_SUPER_16) {
        int symbol = readShort(bytecode, i);
        int superclass = readShort(bytecode, i + 2);
        i += 4;
        fprintf(out, "SUPER_%-10d %5d '%s' %5d\n", code - CODE_SUPER_0, symbol, vm->methodNames.data[symbol]->value,
                superclass);
      } else {
        fprintf(out, "%s\n", name);
      }
      break;
  }
  if (code == CODE_END) return -1;
  return i - start;
}

void wrenDumpCodeTo(FILE* out, WrenVM* vm, ObjFn* fn) {
  const char* moduleName = fn->module != NULL && fn->module->name != NULL ? fn->module->name->value : "<core>";
  fprintf(out, "%s: %s\n", moduleName, fn->debug->name != NULL ? fn->debug->name : "");
  int i = 0;
  int lastLine = -1;
  bool first = true;
  for (;;) {
    int length = wrenDumpInstructionTo(out, vm, fn, i, first ? NULL : &lastLine);
    if (first) {
      lastLine = wrenGetSourceLine(fn, i);
      first = false;
    }
    if (length == -1) break;
    i += length;
  }
  fprintf(out, "\n");
}

void wrenDumpStackTo(FILE* out, ObjFiber* fiber) {
  fprintf(out, "(fiber %p) ", (void*)fiber);
  for (Value* slot = fiber->stack; slot < fiber->stackTop; slot++) {
    wrenDumpValueTo(out, *slot);
    fprintf(out, " | ");
  }
  fprintf(out, "\n");
}

void wrenDumpValue(Value value) { wrenDumpValueTo(stdout, value); }
void wrenDumpObject(Obj* obj) { wrenDumpObjectTo(stdout, obj); }
int wrenDumpInstruction(WrenVM* vm, ObjFn* fn, int i, int* lastLine) {
  return wrenDumpInstructionTo(stdout, vm, fn, i, lastLine);
}
void wrenDumpCode(WrenVM* vm, ObjFn* fn) { wrenDumpCodeTo(stdout, vm, fn); }
void wrenDumpStack(ObjFiber* fiber) { wrenDumpStackTo(stdout, fiber); }

void wrenDebugPrintStackTrace(WrenVM* vm, bool stackOnly) {
  WrenErrorFn errorFn = vm->config.errorFn;
  if (errorFn == NULL) return;
  ObjFiber* fiber = vm->fiber;
  if (fiber == NULL) return;

  if (!stackOnly) {
    if (IS_STRING(fiber->error)) {
      const char* module = NULL;
      int line = -1;
      if (fiber->numFrames > 0) {
        CallFrame* frame = &fiber->frames[fiber->numFrames - 1];
        ObjFn* fn = frame->closure->fn;
        if (fn->module != NULL && fn->module->name != NULL) {
          module = fn->module->name->value;
          line = wrenGetReportLine(fn, (int)(frame->ip - fn->code.data - 1));
        }
      }
      errorFn(vm, WREN_ERROR_RUNTIME, module, line, AS_CSTRING(fiber->error));
    } else {
      errorFn(vm, WREN_ERROR_RUNTIME, NULL, -1, "[error object]");
    }
  }

  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    CallFrame* frame = &fiber->frames[i];
    ObjFn* fn = frame->closure->fn;
    if (fn->module == NULL || fn->module->name == NULL) continue;
    int line = wrenGetReportLine(fn, (int)(frame->ip - fn->code.data - 1));
    errorFn(vm, WREN_ERROR_STACK_TRACE, fn->module->name->value, line, fn->debug->name != NULL ? fn->debug->name : "");
  }
}
