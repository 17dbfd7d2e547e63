#include "wren_gc.h"

#include "wren_compiler.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

uint64_t wrenGcBlacken(Obj* obj, WrenGcMarkFn mark, void* context) { return wrenGcWalk(obj, mark, context); }

uint64_t wrenGcMarkRootGroup(WrenVM* vm, WrenRootGroup group, WrenGcMarkFn mark, void* context) {
  switch (group) {
    case WREN_ROOTS_MODULES:
      wrenGcMarkObj((Obj*)vm->modules, mark, context);
      wrenGcMarkObj((Obj*)vm->unloadedModules, mark, context);
      wrenGcMarkObj((Obj*)vm->outOfMemory, mark, context);
      return 0;
    case WREN_ROOTS_TEMPS:
      for (int i = 0; i < vm->numTempRoots; i++) wrenGcMarkObj(vm->tempRoots[i], mark, context);
      return 0;
    case WREN_ROOTS_FIBER: wrenGcMarkObj((Obj*)vm->fiber, mark, context); return 0;
    case WREN_ROOTS_HANDLES:
      for (WrenHandle* handle = vm->handles; handle != NULL; handle = handle->next) wrenGcMarkValue(handle->value, mark, context);
      return 0;
    case WREN_ROOTS_COMPILER: return vm->compiler != NULL ? wrenMarkCompiler(vm->compiler, mark, context) : 0;
    case WREN_ROOTS_SYMBOLS: return wrenSymbolTableBytes(&vm->methodNames);
    case WREN_ROOT_GROUPS: break;
  }
  return 0;
}

uint64_t wrenGcMarkRoots(WrenVM* vm, WrenGcMarkFn mark, void* context) {
  uint64_t bytes = 0;
  for (int group = 0; group < WREN_ROOT_GROUPS; group++) bytes += wrenGcMarkRootGroup(vm, (WrenRootGroup)group, mark, context);
  return bytes;
}

int64_t wrenGcObjectSize(const Obj* obj) {
  switch ((ObjType)obj->type) {
    case OBJ_CLASS: {
      const ObjClass* c = (const ObjClass*)obj;
      return (int64_t)(sizeof(ObjClass) + sizeof(Method) * (size_t)c->methods.capacity +
                       sizeof(Obj*) * (size_t)c->methodClosures.capacity);
    }
    case OBJ_CLOSURE: return 32 + 8 * (int64_t)((const ObjClosure*)obj)->fn->numUpvalues;
    case OBJ_FIBER: {
      // The inline frames and stack stay in the object after either moves out to a block.
      const ObjFiber* f = (const ObjFiber*)obj;
      int64_t bytes = (int64_t)(sizeof(ObjFiber) + FIBER_INITIAL_FRAMES * sizeof(CallFrame) +
                                sizeof(Value) * (size_t)f->inlineStackCapacity);
      if (f->frames != wrenFiberInlineFrames((ObjFiber*)f)) bytes += (int64_t)(sizeof(CallFrame) * (size_t)f->frameCapacity);
      if (f->stack != wrenFiberInlineStack((ObjFiber*)f)) bytes += (int64_t)(sizeof(Value) * (size_t)f->stackCapacity);
      return bytes;
    }
    case OBJ_FN: {
      const ObjFn* fn = (const ObjFn*)obj;
      return (int64_t)sizeof(ObjFn) + 8 * (int64_t)fn->constants.capacity + 5 * (int64_t)fn->code.capacity;
    }
    case OBJ_INSTANCE:
      return obj->classObj != NULL ? 24 + 8 * (int64_t)obj->classObj->numFields : 24;
    case OBJ_LIST: return 40 + 8 * (int64_t)((const ObjList*)obj)->elements.capacity;
    case OBJ_MAP: return (int64_t)wrenMapBytes((const ObjMap*)obj);
    case OBJ_MODULE: return 160 + 8 * (int64_t)((const ObjModule*)obj)->variables.capacity;
    case OBJ_RANGE: return 48;
    case OBJ_UPVALUE: return 56;
    case OBJ_RESULT:
    case OBJ_OPTION: return 40;
    case OBJ_STRING: return 33 + (int64_t)((const ObjString*)obj)->length;
    default: return 24;
  }
}

static inline void rawFree(WrenVM* vm, void* memory) {
  if (memory != NULL) vm->config.reallocateFn(memory, 0, vm->config.userData);
}

static void freeNames(WrenVM* vm, SymbolTable* table) {
  for (int i = 0; i < table->count; i++) rawFree(vm, table->data[i]);
  rawFree(vm, table->data);
}

void wrenGcReleaseOnWorker(WrenVM* vm, Obj* obj) {
  switch ((ObjType)obj->type) {
    case OBJ_CLASS:
      rawFree(vm, ((ObjClass*)obj)->methods.data);
      rawFree(vm, ((ObjClass*)obj)->methodClosures.data);
      break;
    case OBJ_FIBER: {
      ObjFiber* fiber = (ObjFiber*)obj;
      if (fiber->frames != wrenFiberInlineFrames(fiber)) rawFree(vm, fiber->frames);
      if (fiber->stack != wrenFiberInlineStack(fiber)) rawFree(vm, fiber->stack);
      break;
    }
    case OBJ_FN: {
      ObjFn* fn = (ObjFn*)obj;
      rawFree(vm, fn->constants.data);
      rawFree(vm, fn->code.data);
      FnDebug* debug = fn->debug;
      if (debug != NULL) {
        rawFree(vm, debug->sourceLines.data);
        freeNames(vm, &debug->variableNames);
        rawFree(vm, debug->variableSlots.data);
        rawFree(vm, debug->variableIsUpvalue.data);
        rawFree(vm, debug->variableStartLines.data);
        rawFree(vm, debug->variableEndLines.data);
        rawFree(vm, debug->bindLines.data);
        rawFree(vm, debug->name);
        rawFree(vm, debug);
      }
      break;
    }
    case OBJ_LIST: rawFree(vm, ((ObjList*)obj)->elements.data); break;
    case OBJ_MAP:
      if (!wrenMapTableIsInline((ObjMap*)obj)) rawFree(vm, ((ObjMap*)obj)->entries);
      break;
    case OBJ_MODULE: {
      ObjModule* module = (ObjModule*)obj;
      freeNames(vm, &module->variableNames);
      rawFree(vm, module->variables.data);
      freeNames(vm, &module->classNames);
      for (int i = 0; i < module->classFieldNames.count; i++) freeNames(vm, &module->classFieldNames.data[i]);
      rawFree(vm, module->classFieldNames.data);
      for (int i = 0; i < module->classFieldIndices.count; i++) rawFree(vm, module->classFieldIndices.data[i].data);
      rawFree(vm, module->classFieldIndices.data);
      for (int i = 0; i < module->classStaticCells.count; i++) rawFree(vm, module->classStaticCells.data[i].data);
      rawFree(vm, module->classStaticCells.data);
      rawFree(vm, module->functions.data);
      free(module->source);
      break;
    }
    default: break;
  }
  // Out of the holder list before the cell can be handed out again.
  wrenDropHolderOnWorker(vm, obj);
  if (obj->cellClass != 0) {
    wrenCellsGiveRemote(&vm->cells, obj, obj->cellClass - 1);
  } else {
    rawFree(vm, obj);
  }
}

const char* wrenGcClassName(const ObjClass* classObj) {
  if (classObj == NULL || classObj->name == NULL) return "?";
  return classObj->name->value;
}

static const char* fnName(const ObjFn* fn) {
  return fn != NULL && fn->debug != NULL && fn->debug->name != NULL ? fn->debug->name : "?";
}

static const char* moduleName(const ObjModule* module) {
  return module != NULL && module->name != NULL ? module->name->value : "?";
}

static const char* kindName(uint32_t kind) {
  static const char* names[] = {"class", "closure", "fiber",  "fn",     "foreign", "instance", "list",
                                "map",   "module",  "range",  "result", "option",  "string",   "upvalue"};
  return kind < 14 ? names[kind] : "?";
}

void wrenGcDescribe(const Obj* obj, char* text, size_t size) {
  if (size == 0) return;
  text[0] = '\0';
  switch ((ObjType)obj->type) {
    case OBJ_CLASS: snprintf(text, size, "class %s", wrenGcClassName((const ObjClass*)obj)); break;
    case OBJ_CLOSURE: {
      const ObjFn* fn = ((const ObjClosure*)obj)->fn;
      snprintf(text, size, "closure %s in %s", fnName(fn), moduleName(fn != NULL ? fn->module : NULL));
      break;
    }
    case OBJ_FIBER: {
      const ObjFiber* f = (const ObjFiber*)obj;
      snprintf(text, size, "fiber, stack %d, frames %d", f->stackCapacity, f->frameCapacity);
      break;
    }
    case OBJ_FN: {
      const ObjFn* fn = (const ObjFn*)obj;
      snprintf(text, size, "fn %s in %s", fnName(fn), moduleName(fn->module));
      break;
    }
    case OBJ_FOREIGN: snprintf(text, size, "foreign %s", wrenGcClassName(obj->classObj)); break;
    case OBJ_INSTANCE: snprintf(text, size, "instance of %s", wrenGcClassName(obj->classObj)); break;
    case OBJ_LIST: {
      const ObjList* list = (const ObjList*)obj;
      snprintf(text, size, "list of %d (capacity %d)", list->elements.count, list->elements.capacity);
      break;
    }
    case OBJ_MAP: {
      const ObjMap* map = (const ObjMap*)obj;
      snprintf(text, size, "map of %u (capacity %u)", map->count, map->capacity);
      break;
    }
    case OBJ_MODULE: snprintf(text, size, "module %s", moduleName((const ObjModule*)obj)); break;
    case OBJ_STRING: {
      const ObjString* s = (const ObjString*)obj;
      int shown = s->length > 80 ? 80 : (int)s->length;
      snprintf(text, size, "\"%.*s%s\" (%u chars)", shown, s->value, s->length > 80 ? "..." : "", s->length);
      for (char* c = text; *c != '\0'; c++) {
        if (*c == '\t' || *c == '\n' || *c == '\r') *c = ' ';
      }
      break;
    }
    default: snprintf(text, size, "%s", kindName(obj->type)); break;
  }
}
