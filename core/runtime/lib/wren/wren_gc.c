#include "wren_gc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static inline void markValue(Value value, WrenGcMarkFn mark, void* context) {
  if (IS_OBJ(value)) mark(context, AS_OBJ(value));
}

static inline void markObj(Obj* obj, WrenGcMarkFn mark, void* context) {
  if (obj != NULL) mark(context, obj);
}

// Headers of the objects this many elements ahead are fetched while the current ones are
// tested: a long buffer's mark waits on memory once per batch instead of once per element.
#define MARK_AHEAD 16

static inline void markValues(const ValueBuffer* buffer, WrenGcMarkFn mark, void* context) {
  const Value* data = buffer->data;
  int count = buffer->count;
  for (int i = 0; i < count; i++) {
    if (i + MARK_AHEAD < count && IS_OBJ(data[i + MARK_AHEAD])) __builtin_prefetch(AS_OBJ(data[i + MARK_AHEAD]));
    markValue(data[i], mark, context);
  }
}


uint64_t wrenGcBlacken(Obj* obj, WrenGcMarkFn mark, void* context) {
  switch ((ObjType)obj->type) {
    case OBJ_CLASS: {
      ObjClass* c = (ObjClass*)obj;
      markObj((Obj*)c->obj.classObj, mark, context);
      markObj((Obj*)c->superclass, mark, context);
      for (int i = 0; i < c->methodClosures.count; i++) markObj(c->methodClosures.data[i], mark, context);
      markObj((Obj*)c->name, mark, context);
      if (!IS_NULL(c->attributes)) markValue(c->attributes, mark, context);
      return sizeof(ObjClass) + (uint64_t)c->methods.capacity * sizeof(Method) +
             (uint64_t)c->methodClosures.capacity * sizeof(Obj*);
    }
    case OBJ_CLOSURE: {
      ObjClosure* closure = (ObjClosure*)obj;
      markObj(&closure->fn->obj, mark, context);
      for (int i = 0; i < closure->fn->numUpvalues; i++) markObj((Obj*)closure->upvalues[i], mark, context);
      return sizeof(ObjClosure) + sizeof(ObjUpvalue*) * (uint64_t)closure->fn->numUpvalues;
    }
    case OBJ_FIBER: {
      ObjFiber* fiber = (ObjFiber*)obj;
      for (int i = 0; i < fiber->numFrames; i++) markObj(&fiber->frames[i].closure->obj, mark, context);
      for (Value* slot = fiber->stack; slot < fiber->stackTop; slot++) markValue(*slot, mark, context);
      for (ObjUpvalue* upvalue = fiber->openUpvalues; upvalue != NULL; upvalue = upvalue->next) {
        markObj(&upvalue->obj, mark, context);
      }
      markObj((Obj*)fiber->caller, mark, context);
      markValue(fiber->error, mark, context);
      return sizeof(ObjFiber) + (uint64_t)fiber->frameCapacity * sizeof(CallFrame) +
             (uint64_t)fiber->stackCapacity * sizeof(Value);
    }
    case OBJ_FN: {
      ObjFn* fn = (ObjFn*)obj;
      markValues(&fn->constants, mark, context);
      markObj((Obj*)fn->module, mark, context);
      FnDebug* debug = fn->debug;
      uint64_t bytes = wrenSymbolTableBytes(&debug->variableNames);
      bytes += sizeof(ObjFn) + (uint64_t)fn->code.capacity + (uint64_t)fn->constants.capacity * sizeof(Value);
      bytes += 4 * ((uint64_t)fn->code.capacity + (uint64_t)debug->variableSlots.capacity +
                    (uint64_t)debug->variableIsUpvalue.capacity + (uint64_t)debug->variableStartLines.capacity +
                    (uint64_t)debug->variableEndLines.capacity);
      return bytes;
    }
    case OBJ_FOREIGN: return 0;
    case OBJ_INSTANCE: {
      ObjInstance* instance = (ObjInstance*)obj;
      markObj((Obj*)instance->obj.classObj, mark, context);
      int fields = instance->obj.classObj->numFields;
      for (int i = 0; i < fields; i++) markValue(instance->fields[i], mark, context);
      return sizeof(ObjInstance) + sizeof(Value) * (uint64_t)fields;
    }
    case OBJ_LIST: {
      ObjList* list = (ObjList*)obj;
      markValues(&list->elements, mark, context);
      return sizeof(ObjList) + sizeof(Value) * (uint64_t)list->elements.capacity;
    }
    case OBJ_MAP: {
      ObjMap* map = (ObjMap*)obj;
      // The key order holds the same keys as the table.
      for (uint32_t i = 0; i < map->capacity; i++) {
        MapEntry* entry = &map->entries[i];
        if (IS_UNDEFINED(entry->key)) continue;
        markValue(entry->key, mark, context);
        markValue(entry->value, mark, context);
      }
      return sizeof(ObjMap) + MAP_SLOT_BYTES * (uint64_t)map->capacity;
    }
    case OBJ_MODULE: {
      ObjModule* module = (ObjModule*)obj;
      markValues(&module->variables, mark, context);
      uint64_t bytes = wrenSymbolTableBytes(&module->variableNames);
      bytes += wrenSymbolTableBytes(&module->classNames);
      for (int i = 0; i < module->classFieldNames.count; i++) {
        bytes += wrenSymbolTableBytes(&module->classFieldNames.data[i]);
      }
      for (int i = 0; i < module->functions.count; i++) markObj(module->functions.data[i], mark, context);
      markObj((Obj*)module->name, mark, context);
      bytes += sizeof(ObjModule) + module->sourceLength + 1;
      for (int i = 0; i < module->classFieldIndices.count; i++) {
        bytes += (uint64_t)module->classFieldIndices.data[i].capacity * 4;
      }
      return bytes;
    }
    case OBJ_RANGE: return sizeof(ObjRange);
    case OBJ_RESULT:
      markValue(((ObjResult*)obj)->value, mark, context);
      return sizeof(ObjResult);
    case OBJ_OPTION:
      markValue(((ObjOption*)obj)->value, mark, context);
      return sizeof(ObjOption);
    case OBJ_STRING: return sizeof(ObjString) + ((ObjString*)obj)->length + 1;
    case OBJ_UPVALUE:
      markObj((Obj*)((ObjUpvalue*)obj)->fiber, mark, context);
      markValue(((ObjUpvalue*)obj)->closed, mark, context);
      return sizeof(ObjUpvalue);
  }
  return 0;
}

int64_t wrenGcObjectSize(const Obj* obj) {
  switch ((ObjType)obj->type) {
    case OBJ_CLASS: {
      const ObjClass* c = (const ObjClass*)obj;
      return 96 + 24 * (int64_t)c->methods.capacity + 8 * (int64_t)c->methodClosures.capacity;
    }
    case OBJ_CLOSURE: return 32 + 8 * (int64_t)((const ObjClosure*)obj)->fn->numUpvalues;
    case OBJ_FIBER: {
      const ObjFiber* f = (const ObjFiber*)obj;
      return 96 + 24 * (int64_t)f->frameCapacity + 8 * (int64_t)f->stackCapacity;
    }
    case OBJ_FN: {
      const ObjFn* fn = (const ObjFn*)obj;
      return 88 + 8 * (int64_t)fn->constants.capacity + 5 * (int64_t)fn->code.capacity;
    }
    case OBJ_INSTANCE:
      return obj->classObj != NULL ? 24 + 8 * (int64_t)obj->classObj->numFields : 24;
    case OBJ_LIST: return 40 + 8 * (int64_t)((const ObjList*)obj)->elements.capacity;
    case OBJ_MAP: {
      const ObjMap* map = (const ObjMap*)obj;
      return 56 + (int64_t)MAP_SLOT_BYTES * map->capacity + 8 * (int64_t)map->orderedKeys.capacity;
    }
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
    case OBJ_FIBER:
      rawFree(vm, ((ObjFiber*)obj)->frames);
      rawFree(vm, ((ObjFiber*)obj)->stack);
      break;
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
        rawFree(vm, debug->name);
        rawFree(vm, debug);
      }
      break;
    }
    case OBJ_LIST: rawFree(vm, ((ObjList*)obj)->elements.data); break;
    case OBJ_MAP:
      rawFree(vm, ((ObjMap*)obj)->orderedKeys.data);
      rawFree(vm, ((ObjMap*)obj)->entries);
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
  rawFree(vm, obj);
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
