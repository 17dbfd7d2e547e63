#ifndef wren_gc_h
#define wren_gc_h

// Object-level operations of the engine-driven collector: mark flags read and written
// from several threads, blackening through a caller's mark function, storage estimates,
// freeing off the VM's thread and one-line descriptions.

#include "wren_value.h"
#include "wren_vm.h"

// The mark flag, read and written atomically (relaxed): workers test it unlocked first.
static inline bool wrenGcIsMarked(const Obj* obj) { return __atomic_load_n(&obj->isDark, __ATOMIC_RELAXED) != 0; }
static inline void wrenGcSetMarked(Obj* obj, bool marked) {
  __atomic_store_n(&obj->isDark, (uint8_t)(marked ? 1 : 0), __ATOMIC_RELAXED);
}

// Marks obj unless it already is, and answers whether this call marked it: exactly one of
// several threads marking the same object gets true. The plain load first keeps the cache
// line of an object already marked shared instead of writing it.
static inline bool wrenGcTryMark(Obj* obj) {
  if (__atomic_load_n(&obj->isDark, __ATOMIC_RELAXED) != 0) return false;
  return __atomic_exchange_n(&obj->isDark, (uint8_t)1, __ATOMIC_RELAXED) == 0;
}

// The list head, read and written atomically: the background sweep rewrites it.
static inline Obj* wrenGcFirst(WrenVM* vm) { return __atomic_load_n(&vm->first, __ATOMIC_ACQUIRE); }
static inline void wrenGcSetFirst(WrenVM* vm, Obj* obj) { __atomic_store_n(&vm->first, obj, __ATOMIC_RELEASE); }

// --- the object walk ------------------------------------------------------------------------

static inline void wrenGcMarkValue(Value value, WrenGcMarkFn mark, void* context) {
  if (IS_OBJ(value)) mark(context, AS_OBJ(value));
}

static inline void wrenGcMarkObj(Obj* obj, WrenGcMarkFn mark, void* context) {
  if (obj != NULL) mark(context, obj);
}

// Headers of the objects this many elements ahead are fetched while the current ones are
// tested: a long buffer's mark waits on memory once per batch instead of once per element.
#define WREN_GC_MARK_AHEAD 16

static inline void wrenGcMarkValues(const ValueBuffer* buffer, WrenGcMarkFn mark, void* context) {
  const Value* data = buffer->data;
  int count = buffer->count;
  for (int i = 0; i < count; i++) {
    if (i + WREN_GC_MARK_AHEAD < count && IS_OBJ(data[i + WREN_GC_MARK_AHEAD])) __builtin_prefetch(AS_OBJ(data[i + WREN_GC_MARK_AHEAD]));
    wrenGcMarkValue(data[i], mark, context);
  }
}


// Hands every reference of obj to mark and answers the bytes the object charges to the
// live size. The one object walk of both collectors: the VM's own (wrenCollectGarbage, which
// inlines it) and the engine's serial and parallel marks (through wrenGcBlacken).
static inline uint64_t wrenGcWalk(Obj* obj, WrenGcMarkFn mark, void* context) {
  switch ((ObjType)obj->type) {
    case OBJ_CLASS: {
      ObjClass* c = (ObjClass*)obj;
      wrenGcMarkObj((Obj*)c->obj.classObj, mark, context);
      wrenGcMarkObj((Obj*)c->superclass, mark, context);
      for (int i = 0; i < c->methodClosures.count; i++) wrenGcMarkObj(c->methodClosures.data[i], mark, context);
      wrenGcMarkObj((Obj*)c->name, mark, context);
      if (!IS_NULL(c->attributes)) wrenGcMarkValue(c->attributes, mark, context);
      return sizeof(ObjClass) + (uint64_t)c->methods.capacity * sizeof(Method) +
             (uint64_t)c->methodClosures.capacity * sizeof(Obj*);
    }
    case OBJ_CLOSURE: {
      ObjClosure* closure = (ObjClosure*)obj;
      wrenGcMarkObj(&closure->fn->obj, mark, context);
      for (int i = 0; i < closure->fn->numUpvalues; i++) wrenGcMarkObj((Obj*)closure->upvalues[i], mark, context);
      return sizeof(ObjClosure) + sizeof(ObjUpvalue*) * (uint64_t)closure->fn->numUpvalues;
    }
    case OBJ_FIBER: {
      ObjFiber* fiber = (ObjFiber*)obj;
      for (int i = 0; i < fiber->numFrames; i++) wrenGcMarkObj(&fiber->frames[i].closure->obj, mark, context);
      for (Value* slot = fiber->stack; slot < fiber->stackTop; slot++) wrenGcMarkValue(*slot, mark, context);
      for (ObjUpvalue* upvalue = fiber->openUpvalues; upvalue != NULL; upvalue = upvalue->next) {
        wrenGcMarkObj(&upvalue->obj, mark, context);
      }
      wrenGcMarkObj((Obj*)fiber->caller, mark, context);
      wrenGcMarkValue(fiber->error, mark, context);
      uint64_t bytes = sizeof(ObjFiber) + FIBER_INITIAL_FRAMES * sizeof(CallFrame) +
                       (uint64_t)fiber->inlineStackCapacity * sizeof(Value);
      if (fiber->frames != wrenFiberInlineFrames(fiber)) bytes += (uint64_t)fiber->frameCapacity * sizeof(CallFrame);
      if (fiber->stack != wrenFiberInlineStack(fiber)) bytes += (uint64_t)fiber->stackCapacity * sizeof(Value);
      return bytes;
    }
    case OBJ_FN: {
      ObjFn* fn = (ObjFn*)obj;
      wrenGcMarkValues(&fn->constants, mark, context);
      wrenGcMarkObj((Obj*)fn->module, mark, context);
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
      wrenGcMarkObj((Obj*)instance->obj.classObj, mark, context);
      int fields = instance->obj.classObj->numFields;
      for (int i = 0; i < fields; i++) wrenGcMarkValue(instance->fields[i], mark, context);
      return sizeof(ObjInstance) + sizeof(Value) * (uint64_t)fields;
    }
    case OBJ_LIST: {
      ObjList* list = (ObjList*)obj;
      wrenGcMarkValues(&list->elements, mark, context);
      return sizeof(ObjList) + sizeof(Value) * (uint64_t)list->elements.capacity;
    }
    case OBJ_MAP: {
      ObjMap* map = (ObjMap*)obj;
      // The key order holds the same keys as the table.
      for (uint32_t i = 0; i < map->capacity; i++) {
        MapEntry* entry = &map->entries[i];
        if (i + WREN_GC_MARK_AHEAD < map->capacity && IS_OBJ(entry[WREN_GC_MARK_AHEAD].key)) {
          __builtin_prefetch(AS_OBJ(entry[WREN_GC_MARK_AHEAD].key));
        }
        if (IS_UNDEFINED(entry->key)) continue;
        wrenGcMarkValue(entry->key, mark, context);
        wrenGcMarkValue(entry->value, mark, context);
      }
      return wrenMapBytes(map);
    }
    case OBJ_MODULE: {
      ObjModule* module = (ObjModule*)obj;
      wrenGcMarkValues(&module->variables, mark, context);
      uint64_t bytes = wrenSymbolTableBytes(&module->variableNames);
      bytes += wrenSymbolTableBytes(&module->classNames);
      for (int i = 0; i < module->classFieldNames.count; i++) {
        bytes += wrenSymbolTableBytes(&module->classFieldNames.data[i]);
      }
      for (int i = 0; i < module->functions.count; i++) wrenGcMarkObj(module->functions.data[i], mark, context);
      wrenGcMarkObj((Obj*)module->name, mark, context);
      bytes += sizeof(ObjModule) + module->sourceLength + 1;
      for (int i = 0; i < module->classFieldIndices.count; i++) {
        bytes += (uint64_t)module->classFieldIndices.data[i].capacity * 4;
      }
      return bytes;
    }
    case OBJ_RANGE: return sizeof(ObjRange);
    case OBJ_RESULT:
      wrenGcMarkValue(((ObjResult*)obj)->value, mark, context);
      return sizeof(ObjResult);
    case OBJ_OPTION:
      wrenGcMarkValue(((ObjOption*)obj)->value, mark, context);
      return sizeof(ObjOption);
    case OBJ_STRING: return sizeof(ObjString) + ((ObjString*)obj)->length + 1;
    case OBJ_UPVALUE:
      wrenGcMarkObj((Obj*)((ObjUpvalue*)obj)->fiber, mark, context);
      wrenGcMarkValue(((ObjUpvalue*)obj)->closed, mark, context);
      return sizeof(ObjUpvalue);
  }
  return 0;
}

uint64_t wrenGcBlacken(Obj* obj, WrenGcMarkFn mark, void* context);

// The VM's roots, in groups marked in this order by both collectors.
typedef enum {
  WREN_ROOTS_MODULES,   // the module map, unloaded modules, the out-of-memory message
  WREN_ROOTS_TEMPS,     // temporary roots of native code
  WREN_ROOTS_FIBER,     // the running fiber
  WREN_ROOTS_HANDLES,   // values held by the host's handles
  WREN_ROOTS_COMPILER,  // what a compile in progress holds
  WREN_ROOTS_SYMBOLS,   // no objects: the method-name table's bytes
  WREN_ROOT_GROUPS
} WrenRootGroup;

// Hands every root of a group to mark; answers the bytes the group charges to the live size
// beside its objects (symbol tables).
uint64_t wrenGcMarkRootGroup(WrenVM* vm, WrenRootGroup group, WrenGcMarkFn mark, void* context);
// Every group in order.
uint64_t wrenGcMarkRoots(WrenVM* vm, WrenGcMarkFn mark, void* context);

// wrenGcGray's growth of the mark notes (a failure leaves them lost) and of the gray stack.
void wrenGrowMarkNotes(WrenVM* vm);
void wrenGrowGray(WrenVM* vm);

// The mark function of the VM's gray stack (context: the VM), wrenGrayObj: marks obj and
// notes it for the clearing at the end of the collection; a string refers to nothing and is
// done here, anything else goes on the gray stack. Inline, so the VM's collector marks each
// reference of the walk without a call.
static inline void wrenGcGray(void* context, Obj* obj) {
  WrenVM* vm = (WrenVM*)context;
  if (obj == NULL || obj->isDark) return;
  obj->isDark = 1;
  if (__builtin_expect(vm->markedCount >= vm->markedCapacity, 0)) wrenGrowMarkNotes(vm);
  if (vm->markedCount < vm->markedCapacity) vm->marked[vm->markedCount++] = obj;
  if (obj->type == OBJ_STRING) {
    vm->bytesAllocated += sizeof(ObjString) + ((ObjString*)obj)->length + 1;
    return;
  }
  if (__builtin_expect(vm->grayCount >= vm->grayCapacity, 0)) wrenGrowGray(vm);
  vm->gray[vm->grayCount++] = obj;
}

// Estimated own storage of an object, in bytes.
int64_t wrenGcObjectSize(const Obj* obj);

// Frees an unreached object and its storage through the VM's memory function, without
// the VM's byte accounting or trace hook. Safe off the VM's thread; not for foreign objects.
void wrenGcReleaseOnWorker(WrenVM* vm, Obj* obj);

// A one-line description (cut at size bytes) of an object.
void wrenGcDescribe(const Obj* obj, char* text, size_t size);

// The name text of a class, "?" for a missing class or name.
const char* wrenGcClassName(const ObjClass* classObj);

#endif
