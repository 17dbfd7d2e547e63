#include "wren_value.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "wren_vm.h"

DEFINE_BUFFER(Value, Value)
DEFINE_BUFFER(Obj, Obj*)
DEFINE_BUFFER(Method, Method)

#define ALLOCATE(vm, type, tag) ((type*)wrenReallocate(vm, NULL, 0, sizeof(type), tag))
#define ALLOCATE_OBJ(vm, type, tag) ((type*)wrenAllocateObject(vm, sizeof(type), tag))
#define ALLOCATE_FLEX(vm, mainType, arrayType, count, tag) \
  ((mainType*)wrenAllocateObject(vm, sizeof(mainType) + sizeof(arrayType) * (count), tag))
#define ALLOCATE_ARRAY(vm, type, count, tag) ((type*)wrenReallocate(vm, NULL, 0, sizeof(type) * (count), tag))
#define DEALLOCATE(vm, pointer) wrenReallocate(vm, pointer, 0, 0, "deallocate")

static void initObj(WrenVM* vm, Obj* obj, ObjType type, ObjClass* classObj) {
  obj->type = (uint8_t)type;
  obj->isDark = 0;
  obj->holder = 0;
  obj->classObj = classObj;
  obj->next = NULL;
  if (vm->last != NULL) {
    vm->last->next = obj;
  } else {
    vm->first = obj;
  }
  vm->last = obj;
  vm->objectCount++;
  if (((WREN_HOLDER_KINDS >> type) & 1) != 0 || obj->cellClass == 0) wrenAddHolder(vm, obj);
}

ObjClass* wrenNewSingleClass(WrenVM* vm, int numFields, ObjString* name, ObjModule* module) {
  ObjClass* classObj = ALLOCATE_OBJ(vm, ObjClass, "Class");
  initObj(vm, &classObj->obj, OBJ_CLASS, NULL);
  classObj->superclass = NULL;
  classObj->numFields = numFields;
  classObj->name = name;
  classObj->attributes = NULL_VAL;
  classObj->module = module;
  classObj->fieldsEpoch = 0;
  classObj->fieldsNothing = false;
  wrenMethodBufferInit(&classObj->methods);
  wrenObjBufferInit(&classObj->methodClosures);
  return classObj;
}

// Puts a method in the table without listing its closure: inherited closures stay
// listed (and marked) by the class that defined them, which the subclass reaches as its
// superclass or its superclass's metaclass.
static void setMethod(WrenVM* vm, ObjClass* classObj, int symbol, Method method) {
  if (symbol >= classObj->methods.count) {
    Method none;
    none.type = METHOD_NONE;
    none.as.primitive = NULL;
    none.profileName = NULL;
    wrenMethodBufferFill(vm, &classObj->methods, none, symbol - classObj->methods.count + 1);
  }
  classObj->methods.data[symbol] = method;
  vm->methodEpoch++;
}

void wrenBindSuperclass(WrenVM* vm, ObjClass* subclass, ObjClass* superclass) {
  ASSERT(superclass != NULL, "Must have superclass.");
  subclass->superclass = superclass;
  if (subclass->numFields != -1) {
    subclass->numFields += superclass->numFields;
  } else {
    ASSERT(superclass->numFields == 0, "A foreign class cannot inherit from a class with fields.");
  }
  for (int i = 0; i < superclass->methods.count; i++) setMethod(vm, subclass, i, superclass->methods.data[i]);

  // Static methods are inherited through the metaclasses.
  ObjClass* superMeta = superclass->obj.classObj;
  ObjClass* subMeta = subclass->obj.classObj;
  if (superMeta != NULL && subMeta != NULL && subMeta != superMeta) {
    for (int i = 0; i < superMeta->methods.count; i++) setMethod(vm, subMeta, i, superMeta->methods.data[i]);
  }
}

ObjClass* wrenNewClass(WrenVM* vm, ObjClass* superclass, int numFields, ObjString* name, ObjModule* module) {
  Value metaclassName = wrenStringFormat(vm, "@ metaclass", OBJ_VAL(name));
  wrenPushRoot(vm, AS_OBJ(metaclassName));
  ObjClass* metaclass = wrenNewSingleClass(vm, 0, AS_STRING(metaclassName), NULL);
  metaclass->obj.classObj = vm->classClass;
  wrenPopRoot(vm);

  wrenPushRoot(vm, &metaclass->obj);
  wrenBindSuperclass(vm, metaclass, vm->classClass);

  ObjClass* classObj = wrenNewSingleClass(vm, numFields, name, module);
  wrenPushRoot(vm, &classObj->obj);
  classObj->obj.classObj = metaclass;
  wrenBindSuperclass(vm, classObj, superclass);

  if (module != NULL) {
    int index = wrenSymbolTableFind(&module->classNames, name->value, name->length);
    ASSERT(index != -1, "Each class should have an entry in module->classIndices.");
    IntBuffer* indices = &module->classFieldIndices.data[index];
    for (int i = 0; i < indices->count; i++) indices->data[i] += superclass->numFields;
  }

  wrenPopRoot(vm);
  wrenPopRoot(vm);
  return classObj;
}

void wrenBindMethod(WrenVM* vm, ObjClass* classObj, int symbol, Method method) {
  setMethod(vm, classObj, symbol, method);
  if (method.type == METHOD_BLOCK) wrenObjBufferWrite(vm, &classObj->methodClosures, &method.as.closure->obj);
}

ObjClosure* wrenNewClosure(WrenVM* vm, ObjFn* fn) {
  ObjClosure* closure = ALLOCATE_FLEX(vm, ObjClosure, ObjUpvalue*, fn->numUpvalues, "Closure");
  initObj(vm, &closure->obj, OBJ_CLOSURE, vm->fnClass);
  closure->fn = fn;
  for (int i = 0; i < fn->numUpvalues; i++) closure->upvalues[i] = NULL;
  return closure;
}

ObjFiber* wrenNewFiber(WrenVM* vm, ObjClosure* closure) {
  int stackCapacity = closure == NULL ? 1 : wrenPowerOf2Ceil(closure->fn->maxSlots + 1);
  ObjFiber* fiber = (ObjFiber*)wrenAllocateObject(
      vm, sizeof(ObjFiber) + sizeof(CallFrame) * FIBER_INITIAL_FRAMES + sizeof(Value) * (size_t)stackCapacity,
      "Fiber");
  initObj(vm, &fiber->obj, OBJ_FIBER, vm->fiberClass);
  fiber->inlineStackCapacity = stackCapacity;
  fiber->stack = wrenFiberInlineStack(fiber);
  fiber->stackTop = fiber->stack;
  fiber->stackCapacity = stackCapacity;
  fiber->frames = wrenFiberInlineFrames(fiber);
  fiber->frameCapacity = FIBER_INITIAL_FRAMES;
  fiber->numFrames = 0;
  fiber->openUpvalues = NULL;
  fiber->caller = NULL;
  fiber->error = NULL_VAL;
  fiber->state = FIBER_OTHER;

  if (closure != NULL) {
    wrenAppendCallFrame(vm, fiber, closure, fiber->stackTop);
    *fiber->stackTop++ = OBJ_VAL(closure);
  }
  return fiber;
}

// Grows a fiber's stack or frames to newSize bytes. An array still in the fiber's own block
// moves to a block of its own (the old room stays with the fiber).
static void* growFiberArray(WrenVM* vm, ObjFiber* fiber, void* memory, bool isInline, size_t oldSize,
                            size_t newSize, const char* tag) {
  if (!isInline) return wrenReallocate(vm, memory, oldSize, newSize, tag);
  void* grown = wrenReallocate(vm, NULL, 0, newSize, tag);
  memcpy(grown, memory, oldSize);
  // From now on freeing the VM has a block of the fiber's to free.
  if (fiber->obj.holder == 0) wrenAddHolder(vm, &fiber->obj);
  return grown;
}

void wrenEnsureStack(WrenVM* vm, ObjFiber* fiber, int needed) {
  if (fiber->stackCapacity >= needed) return;
  int capacity = wrenPowerOf2Ceil(needed);
  Value* oldStack = fiber->stack;
  fiber->stack = (Value*)growFiberArray(vm, fiber, oldStack, oldStack == wrenFiberInlineStack(fiber),
                                        sizeof(Value) * (size_t)fiber->stackCapacity, sizeof(Value) * (size_t)capacity,
                                        NULL);
  fiber->stackCapacity = capacity;
  if (fiber->stack != oldStack) {
    // Rebase every pointer into the moved stack.
    if (vm->apiStack >= oldStack && vm->apiStack <= fiber->stackTop) {
      vm->apiStack = fiber->stack + (vm->apiStack - oldStack);
    }
    for (int i = 0; i < fiber->numFrames; i++) {
      CallFrame* frame = &fiber->frames[i];
      frame->stackStart = fiber->stack + (frame->stackStart - oldStack);
    }
    for (ObjUpvalue* upvalue = fiber->openUpvalues; upvalue != NULL; upvalue = upvalue->next) {
      upvalue->value = fiber->stack + (upvalue->value - oldStack);
    }
    fiber->stackTop = fiber->stack + (fiber->stackTop - oldStack);
  }
}

void wrenAppendCallFrame(WrenVM* vm, ObjFiber* fiber, ObjClosure* closure, Value* stackStart) {
  if (fiber->numFrames >= fiber->frameCapacity) {
    int capacity = fiber->frameCapacity * 2;
    fiber->frames = (CallFrame*)growFiberArray(vm, fiber, fiber->frames, fiber->frames == wrenFiberInlineFrames(fiber),
                                               sizeof(CallFrame) * (size_t)fiber->frameCapacity,
                                               sizeof(CallFrame) * (size_t)capacity, "CallFrame");
    fiber->frameCapacity = capacity;
  }
  // Grow the stack so the callee's slots fit.
  ptrdiff_t startOffset = stackStart - fiber->stack;
  int needed = (int)startOffset + closure->fn->maxSlots;
  wrenEnsureStack(vm, fiber, needed);
  CallFrame* frame = &fiber->frames[fiber->numFrames++];
  frame->stackStart = fiber->stack + startOffset;
  frame->closure = closure;
  frame->fn = closure->fn;
  frame->fusedDelta = closure->fn->fusedDelta;
  frame->ip = closure->fn->code.data;
}

ObjFn* wrenNewFunction(WrenVM* vm, ObjModule* module, int maxSlots) {
  FnDebug* debug = ALLOCATE(vm, FnDebug, "FnDebug");
  debug->name = NULL;
  wrenIntBufferInit(&debug->sourceLines);
  wrenSymbolTableInit(&debug->variableNames);
  wrenIntBufferInit(&debug->variableSlots);
  wrenIntBufferInit(&debug->variableIsUpvalue);
  wrenIntBufferInit(&debug->variableStartLines);
  wrenIntBufferInit(&debug->variableEndLines);
  wrenIntBufferInit(&debug->bindLines);

  ObjFn* fn = ALLOCATE_OBJ(vm, ObjFn, "Fn");
  initObj(vm, &fn->obj, OBJ_FN, vm->fnClass);
  wrenValueBufferInit(&fn->constants);
  wrenByteBufferInit(&fn->code);
  fn->module = module;
  fn->maxSlots = maxSlots;
  fn->numUpvalues = 0;
  fn->arity = 0;
  fn->debug = debug;
  fn->fusedDelta = 0;
  return fn;
}

void wrenFunctionBindName(WrenVM* vm, ObjFn* fn, const char* name, int length) {
  if (fn->debug->name != NULL) wrenReallocate(vm, fn->debug->name, 0, 0, "deallocate");
  fn->debug->name = (char*)wrenReallocate(vm, NULL, 0, (size_t)length + 1, "fn.debug.name");
  memcpy(fn->debug->name, name, (size_t)length);
  fn->debug->name[length] = '\0';
}

Value wrenNewInstance(WrenVM* vm, ObjClass* classObj) {
  ObjInstance* instance = ALLOCATE_FLEX(vm, ObjInstance, Value, classObj->numFields, classObj->name->value);
  initObj(vm, &instance->obj, OBJ_INSTANCE, classObj);
  for (int i = 0; i < classObj->numFields; i++) instance->fields[i] = NULL_VAL;
  return OBJ_VAL(instance);
}

ObjForeign* wrenNewForeign(WrenVM* vm, ObjClass* classObj, size_t size) {
  ObjForeign* object = ALLOCATE_FLEX(vm, ObjForeign, uint8_t, size, "Foreign");
  initObj(vm, &object->obj, OBJ_FOREIGN, classObj);
  memset(object->data, 0, size);
  return object;
}

// Lists.

ObjList* wrenNewList(WrenVM* vm, uint32_t numElements) {
  Value* elements = NULL;
  if (numElements > 0) elements = ALLOCATE_ARRAY(vm, Value, numElements, "List.elements");
  ObjList* list = ALLOCATE_OBJ(vm, ObjList, "List");
  initObj(vm, &list->obj, OBJ_LIST, vm->listClass);
  list->elements.capacity = (int)numElements;
  list->elements.data = elements;
  list->elements.count = (int)numElements;
  return list;
}

void wrenListInsert(WrenVM* vm, ObjList* list, Value value, uint32_t index) {
  if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));
  wrenValueBufferWrite(vm, &list->elements, NULL_VAL);
  if (IS_OBJ(value)) wrenPopRoot(vm);
  for (uint32_t i = (uint32_t)list->elements.count - 1; i > index; i--) {
    list->elements.data[i] = list->elements.data[i - 1];
  }
  list->elements.data[index] = value;
}

Value wrenListRemoveAt(WrenVM* vm, ObjList* list, uint32_t index) {
  Value removed = list->elements.data[index];
  if (IS_OBJ(removed)) wrenPushRoot(vm, AS_OBJ(removed));
  for (int i = (int)index; i < list->elements.count - 1; i++) {
    list->elements.data[i] = list->elements.data[i + 1];
  }
  if (list->elements.capacity / 2 >= list->elements.count) {
    list->elements.data = (Value*)wrenReallocate(vm, list->elements.data, sizeof(Value) * list->elements.capacity,
                                                 sizeof(Value) * (list->elements.capacity / 2), NULL);
    list->elements.capacity /= 2;
  }
  if (IS_OBJ(removed)) wrenPopRoot(vm);
  list->elements.count--;
  return removed;
}

int wrenListIndexOf(WrenVM* vm, ObjList* list, Value value) {
  (void)vm;
  for (int i = 0; i < list->elements.count; i++) {
    if (wrenValuesEqual(list->elements.data[i], value)) return i;
  }
  return -1;
}

// Maps: open addressing, linear probing, insertion-ordered keys.

static uint64_t doubleBits(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

static uint32_t stringHash(ObjString* string);

static uint32_t hashObject(Obj* object) {
  switch (object->type) {
    case OBJ_CLASS: return stringHash(((ObjClass*)object)->name);
    case OBJ_FN: {
      ObjFn* fn = (ObjFn*)object;
      return wrenHashBits(doubleBits((double)fn->code.count)) ^ wrenHashBits(doubleBits((double)fn->arity));
    }
    case OBJ_RANGE: {
      ObjRange* range = (ObjRange*)object;
      return wrenHashBits(doubleBits(range->from)) ^ wrenHashBits(doubleBits(range->to));
    }
    case OBJ_RESULT: {
      ObjResult* result = (ObjResult*)object;
      return wrenHashValue(result->value) ^ wrenHashBits(doubleBits((double)result->kind));
    }
    case OBJ_OPTION: {
      ObjOption* option = (ObjOption*)object;
      return wrenHashValue(option->value) ^ wrenHashBits(doubleBits((double)option->kind));
    }
    case OBJ_STRING: return stringHash((ObjString*)object);
    default: ASSERT(false, "Only immutable objects can be hashed."); return 0;
  }
}

uint32_t wrenHashValue(Value value) {
  if (IS_OBJ(value)) return hashObject(AS_OBJ(value));
  return wrenHashBits(value);
}

static inline uint32_t keyHash(Value key) { return IS_OBJ(key) ? hashObject(AS_OBJ(key)) : wrenHashBits(key); }

// Capacities are powers of two (doubled and halved from MAP_MIN_CAPACITY). hash is the key's.
// Keys are distinct by value, so the very object stored is the usual match; another object
// is compared only when its stored hash is the key's.
static bool findEntry(MapEntry* entries, uint32_t capacity, Value key, uint32_t hash, MapEntry** result) {
  if (capacity == 0) return false;
  uint32_t mask = capacity - 1;
  uint32_t startIndex = hash & mask;
  uint32_t index = startIndex;
  MapEntry* tombstone = NULL;
  bool isObj = IS_OBJ(key);
  do {
    MapEntry* entry = &entries[index];
    if (entry->key == key) {
      *result = entry;
      return true;
    }
    if (IS_UNDEFINED(entry->key)) {
      if (IS_FALSE(entry->value)) {
        *result = tombstone != NULL ? tombstone : entry;
        return false;
      }
      if (tombstone == NULL) tombstone = entry;
    } else if (isObj && entry->meta.hash == hash && wrenValuesEqual(entry->key, key)) {
      *result = entry;
      return true;
    }
    index = (index + 1) & mask;
  } while (index != startIndex);
  ASSERT(tombstone != NULL, "Map should have tombstones or empty entries.");
  *result = tombstone;
  return false;
}

// Squeezes the holes out of the key order: each live key's place is first overwritten
// with its slot number (a small integer, never a key or a hole), then the buffer is
// walked once, moving keys down and updating their places. Allocates nothing.
static void compactOrder(ObjMap* map) {
  if ((uint32_t)map->orderedKeys.count == map->count) return;
  MapEntry* entries = map->entries;
  Value* order = map->orderedKeys.data;
  for (uint32_t slot = 0; slot < map->capacity; slot++) {
    if (!IS_UNDEFINED(entries[slot].key)) order[entries[slot].meta.place] = (Value)slot;
  }
  int kept = 0;
  for (int i = 0; i < map->orderedKeys.count; i++) {
    if (IS_UNDEFINED(order[i])) continue;
    uint32_t slot = (uint32_t)order[i];
    order[kept] = entries[slot].key;
    entries[slot].meta.place = (uint32_t)kept++;
  }
  map->orderedKeys.count = kept;
}

// Moves the map to a table of `capacity` entries (its inline block when that is large
// enough): the key order is squeezed and copied, the keys rehashed. A table resized within
// the inline block is first copied out to the stack (it allocates nothing, so no collection
// sees the copy).
static void resizeMap(WrenVM* vm, ObjMap* map, uint32_t capacity) {
  bool wasInline = wrenMapTableIsInline(map);
  MapEntry* entries;
  _Alignas(MapEntry) unsigned char scratch[MAP_INLINE_MAX_CAPACITY * MAP_SLOT_BYTES];
  if (capacity <= map->inlineCapacity) {
    if (wasInline) {
      memcpy(scratch, map->entries, MAP_SLOT_BYTES * (size_t)map->capacity);
      map->entries = (MapEntry*)scratch;
      map->orderedKeys.data = wrenMapOrderOf(map->entries, map->capacity);
    }
    entries = wrenMapInlineTable(map);
  } else {
    // The old table is freed below with nothing allocated in between: the resize counts as
    // its net growth, so growing a large table by half its size, or shrinking one, is not
    // counted as a whole new table towards the next collection.
    if (!wasInline && map->capacity > 0) {
      uint64_t oldBytes = MAP_SLOT_BYTES * (uint64_t)map->capacity;
      vm->bytesAllocated = vm->bytesAllocated > oldBytes ? vm->bytesAllocated - oldBytes : 0;
    }
    entries = (MapEntry*)wrenReallocate(vm, NULL, 0, MAP_SLOT_BYTES * (size_t)capacity, "Map.entries");
  }
  Value* order = wrenMapOrderOf(entries, capacity);
  for (uint32_t i = 0; i < capacity; i++) {
    entries[i].key = UNDEFINED_VAL;
    entries[i].value = FALSE_VAL;
  }
  int kept = 0;
  if (map->capacity > 0) {
    compactOrder(map);
    kept = map->orderedKeys.count;
    memcpy(order, map->orderedKeys.data, (size_t)kept * sizeof(Value));
    // The keys are distinct and the new table has no tombstones: each goes to the
    // first empty entry of its probe sequence.
    // Entries move in batches: the target slots of a batch are found and prefetched first,
    // so the cache misses of the scattered writes overlap.
    enum { BATCH = 32 };
    uint32_t mask = capacity - 1;
    uint32_t pending[BATCH];
    uint32_t slots[BATCH];
    uint32_t i = 0;
    while (i < map->capacity) {
      int n = 0;
      for (; i < map->capacity && n < BATCH; i++) {
        MapEntry* entry = &map->entries[i];
        if (IS_UNDEFINED(entry->key)) continue;
        uint32_t index = entry->meta.hash & mask;
        __builtin_prefetch(&entries[index], 1);
        pending[n] = i;
        slots[n++] = index;
      }
      for (int k = 0; k < n; k++) {
        uint32_t index = slots[k];
        while (!IS_UNDEFINED(entries[index].key)) index = (index + 1) & mask;
        entries[index] = map->entries[pending[k]];
      }
    }
  }
  if (!wasInline) DEALLOCATE(vm, map->entries);
  map->entries = entries;
  map->capacity = capacity;
  map->orderedKeys.data = order;
  map->orderedKeys.count = kept;
  map->orderedKeys.capacity = capacity > 0x7fffffffu ? 0x7fffffff : (int)capacity;
}

// The table capacity that holds count keys within the load limit.
static uint32_t capacityFor(uint32_t capacity, uint32_t count) {
  if (capacity < MAP_MIN_CAPACITY) capacity = MAP_MIN_CAPACITY;
  while ((uint64_t)capacity * MAP_LOAD_PERCENT / 100 < (uint64_t)count && capacity < (1u << 31)) capacity *= 2;
  return capacity;
}

ObjMap* wrenNewMapWithRoom(WrenVM* vm, uint32_t count) {
  uint32_t room = count > 0 ? capacityFor(0, count) : 0;
  uint32_t inlineCapacity = room <= MAP_INLINE_MAX_CAPACITY ? room : 0;
  ObjMap* map = (ObjMap*)wrenAllocateObject(vm, sizeof(ObjMap) + MAP_SLOT_BYTES * (size_t)inlineCapacity, "Map");
  initObj(vm, &map->obj, OBJ_MAP, vm->mapClass);
  map->capacity = 0;
  map->count = 0;
  map->entries = NULL;
  wrenValueBufferInit(&map->orderedKeys);
  map->inlineCapacity = inlineCapacity;
  if (room > 0) {
    // A table apart is allocated, and may collect, while nothing else holds the map.
    wrenPushRoot(vm, &map->obj);
    resizeMap(vm, map, room);
    wrenPopRoot(vm);
  }
  return map;
}

ObjMap* wrenNewMap(WrenVM* vm) { return wrenNewMapWithRoom(vm, 0); }

Value wrenMapGet(ObjMap* map, Value key) { return wrenMapFind(map, key, keyHash(key)); }

void wrenMapReserve(WrenVM* vm, ObjMap* map, uint32_t count) {
  uint32_t capacity = capacityFor(map->capacity, count);
  if (capacity > map->capacity) resizeMap(vm, map, capacity);
}

// Grows the table when one more key would pass its load.
static void roomForOneMore(WrenVM* vm, ObjMap* map) {
  if ((uint64_t)map->capacity * MAP_LOAD_PERCENT / 100 < (uint64_t)map->count + 1) {
    uint32_t capacity = map->capacity * 2;
    if (capacity < MAP_MIN_CAPACITY) capacity = MAP_MIN_CAPACITY;
    resizeMap(vm, map, capacity);
  }
}

static void addEntry(ObjMap* map, MapEntry* entry, Value key, uint32_t hash, Value value);

void wrenMapSetUnremoved(WrenVM* vm, ObjMap* map, Value key, Value value) {
  roomForOneMore(vm, map);
  uint32_t mask = map->capacity - 1;
  uint32_t hash = keyHash(key);
  uint32_t index = hash & mask;
  bool isObj = IS_OBJ(key);
  for (;;) {
    MapEntry* entry = &map->entries[index];
    if (IS_UNDEFINED(entry->key)) {
      ASSERT(IS_FALSE(entry->value), "The map has a tombstone.");
      addEntry(map, entry, key, hash, value);
      return;
    }
    if (entry->key == key || (isObj && entry->meta.hash == hash && wrenValuesEqual(entry->key, key))) {
      entry->value = value;
      return;
    }
    index = (index + 1) & mask;
  }
}

void wrenMapSet(WrenVM* vm, ObjMap* map, Value key, Value value) { wrenMapSetHashed(vm, map, key, keyHash(key), value); }

void wrenMapSetHashed(WrenVM* vm, ObjMap* map, Value key, uint32_t hash, Value value) {
  roomForOneMore(vm, map);
  MapEntry* entry;
  if (findEntry(map->entries, map->capacity, key, hash, &entry)) {
    entry->value = value;
    return;
  }
  addEntry(map, entry, key, hash, value);
}

// The order has room for capacity keys and the table holds at most three quarters of that:
// a full order is a quarter holes, squeezed out here. Allocates nothing.
static void addEntry(ObjMap* map, MapEntry* entry, Value key, uint32_t hash, Value value) {
  if ((uint32_t)map->orderedKeys.count >= map->capacity) compactOrder(map);
  ASSERT((uint32_t)map->orderedKeys.count < map->capacity, "The key order is full.");
  entry->key = key;
  entry->value = value;
  map->count++;
  entry->meta.hash = hash;
  entry->meta.place = (uint32_t)map->orderedKeys.count;
  map->orderedKeys.data[map->orderedKeys.count++] = key;
}

void wrenMapClear(WrenVM* vm, ObjMap* map) {
  if (!wrenMapTableIsInline(map)) DEALLOCATE(vm, map->entries);
  map->entries = NULL;
  map->capacity = 0;
  map->count = 0;
  wrenValueBufferInit(&map->orderedKeys);
}

Value wrenMapRemoveKey(WrenVM* vm, ObjMap* map, Value key) { return wrenMapRemoveHashed(vm, map, key, keyHash(key)); }

Value wrenMapRemoveHashed(WrenVM* vm, ObjMap* map, Value key, uint32_t hash) {
  MapEntry* entry;
  if (map->capacity == 0 || !findEntry(map->entries, map->capacity, key, hash, &entry)) return NULL_VAL;

  Value value = entry->value;
  map->orderedKeys.data[entry->meta.place] = UNDEFINED_VAL;
  entry->key = UNDEFINED_VAL;
  entry->value = TRUE_VAL;

  if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));
  map->count--;
  if (map->count == 0) {
    wrenMapClear(vm, map);
  } else {
    if ((uint32_t)map->orderedKeys.count - map->count > map->count) compactOrder(map);
    if (map->capacity > MAP_MIN_CAPACITY && map->count < map->capacity / 2 * MAP_LOAD_PERCENT / 100) {
      uint32_t capacity = map->capacity / 2;
      if (capacity < MAP_MIN_CAPACITY) capacity = MAP_MIN_CAPACITY;
      resizeMap(vm, map, capacity);
    }
  }
  if (IS_OBJ(value)) wrenPopRoot(vm);
  return value;
}

ObjModule* wrenNewModule(WrenVM* vm, ObjString* name) {
  ObjModule* module = ALLOCATE_OBJ(vm, ObjModule, "Module");
  initObj(vm, &module->obj, OBJ_MODULE, NULL);
  wrenPushRoot(vm, &module->obj);
  wrenSymbolTableInit(&module->variableNames);
  wrenValueBufferInit(&module->variables);
  wrenSymbolTableInit(&module->classNames);
  wrenSymbolTableBufferInit(&module->classFieldNames);
  wrenIntBufferBufferInit(&module->classFieldIndices);
  wrenPtrBufferBufferInit(&module->classStaticCells);
  wrenObjBufferInit(&module->functions);
  module->source = NULL;
  module->sourceLength = 0;
  module->name = name;
  wrenPopRoot(vm);
  return module;
}

Value wrenNewRange(WrenVM* vm, double from, double to, bool isInclusive) {
  ObjRange* range = ALLOCATE_OBJ(vm, ObjRange, "Range");
  initObj(vm, &range->obj, OBJ_RANGE, vm->rangeClass);
  range->from = from;
  range->to = to;
  range->isInclusive = isInclusive;
  return OBJ_VAL(range);
}

Value wrenNewResult(WrenVM* vm, int kind, Value value) {
  ObjResult* result = ALLOCATE_OBJ(vm, ObjResult, "Result");
  initObj(vm, &result->obj, OBJ_RESULT, vm->resultClass);
  result->value = value;
  result->kind = kind;
  return OBJ_VAL(result);
}

Value wrenNewOption(WrenVM* vm, int kind, Value value) {
  ObjOption* option = ALLOCATE_OBJ(vm, ObjOption, "Option");
  initObj(vm, &option->obj, OBJ_OPTION, vm->optionClass);
  option->kind = kind;
  option->value = kind != 0 ? value : NULL_VAL;
  return OBJ_VAL(option);
}

ObjUpvalue* wrenNewUpvalue(WrenVM* vm, ObjFiber* fiber, Value* value) {
  ObjUpvalue* upvalue = ALLOCATE_OBJ(vm, ObjUpvalue, "Upvalue");
  initObj(vm, &upvalue->obj, OBJ_UPVALUE, NULL);
  upvalue->value = value;
  upvalue->closed = NULL_VAL;
  upvalue->next = NULL;
  upvalue->fiber = fiber;
  return upvalue;
}

// Strings.

// A string's hash is worked out when it is first needed (most strings are never a key):
// 0 stands for not yet known, and a text whose FNV-1a hash is 0 keeps 1 instead.
static void hashString(ObjString* string) { string->hash = 0; }

static uint32_t stringHash(ObjString* string) {
  if (string->hash != 0) return string->hash;
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < string->length; i++) {
    hash ^= (uint8_t)string->value[i];
    hash *= 16777619u;
  }
  if (hash == 0) hash = 1;
  string->hash = hash;
  return hash;
}

static ObjString* allocateString(WrenVM* vm, size_t length) {
  ObjString* string = ALLOCATE_FLEX(vm, ObjString, char, length + 1, "String");
  initObj(vm, &string->obj, OBJ_STRING, vm->stringClass);
  string->length = (uint32_t)length;
  string->value[length] = '\0';
  return string;
}

Value wrenNewStringLength(WrenVM* vm, const char* text, size_t length) {
  ASSERT(length == 0 || text != NULL, "Unexpected NULL string.");
  ObjString* string = allocateString(vm, length);
  if (length > 0 && text != NULL) memcpy(string->value, text, length);
  hashString(string);
  return OBJ_VAL(string);
}

Value wrenNewString(WrenVM* vm, const char* text) { return wrenNewStringLength(vm, text, strlen(text)); }

Value wrenNewStringFromRange(WrenVM* vm, ObjString* source, int start, uint32_t count, int step) {
  const uint8_t* from = (const uint8_t*)source->value;
  size_t length = 0;
  for (uint32_t i = 0; i < count; i++) length += (size_t)wrenUtf8DecodeNumBytes(from[start + (int64_t)i * step]);

  ObjString* result = allocateString(vm, length);
  uint8_t* to = (uint8_t*)result->value;
  size_t written = 0;
  for (uint32_t i = 0; i < count; i++) {
    int64_t index = start + (int64_t)i * step;
    if (wrenUtf8DecodeNumBytes(from[index]) == 0) continue;
    int codePoint = wrenUtf8Decode(from + index, source->length - (uint32_t)index);
    if (codePoint != -1) {
      written += (size_t)wrenUtf8Encode(codePoint, to + written);
    } else {
      // An invalid sequence keeps its raw lead byte.
      to[written++] = from[index];
    }
  }
  // Invalid or overlong sequences give fewer bytes than announced; cut the text there.
  result->length = (uint32_t)written;
  result->value[written] = '\0';
  hashString(result);
  return OBJ_VAL(result);
}

int wrenNumToText(double value, char* buffer) {
  if (isnan(value)) {
    memcpy(buffer, "nan", 4);
    return 3;
  }
  if (isinf(value)) {
    if (value > 0) {
      memcpy(buffer, "infinity", 9);
      return 8;
    }
    memcpy(buffer, "-infinity", 10);
    return 9;
  }
  if (value == 0 && signbit(value)) {
    memcpy(buffer, "-0", 3);
    return 2;
  }
  // Integers below 1e16 print as their digits under %.16g too; skip the formatter for them.
  if (fabs(value) < 1e16 && value == (double)(int64_t)value) {
    int64_t whole = (int64_t)value;
    uint64_t magnitude = whole < 0 ? (uint64_t)(-whole) : (uint64_t)whole;
    char digits[20];
    int count = 0;
    do {
      digits[count++] = (char)('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (whole < 0) buffer[length++] = '-';
    while (count > 0) buffer[length++] = digits[--count];
    buffer[length] = '\0';
    return length;
  }
  return snprintf(buffer, 32, "%.16g", value);
}

Value wrenNumToString(WrenVM* vm, double value) {
  char buffer[32];
  int length = wrenNumToText(value, buffer);
  return wrenNewStringLength(vm, buffer, (size_t)length);
}

Value wrenStringFromCodePoint(WrenVM* vm, int value) {
  int length = wrenUtf8EncodeNumBytes(value);
  ASSERT(length != 0, "Value out of range.");
  ObjString* string = allocateString(vm, (size_t)length);
  wrenUtf8Encode(value, (uint8_t*)string->value);
  hashString(string);
  return OBJ_VAL(string);
}

Value wrenStringFromByte(WrenVM* vm, uint8_t value) {
  ObjString* string = allocateString(vm, 1);
  string->value[0] = (char)value;
  hashString(string);
  return OBJ_VAL(string);
}

Value wrenStringCodePointAt(WrenVM* vm, ObjString* string, uint32_t index) {
  ASSERT(index < string->length, "Index out of bounds.");
  int codePoint = wrenUtf8Decode((const uint8_t*)string->value + index, string->length - index);
  if (codePoint == -1) return wrenStringFromByte(vm, (uint8_t)string->value[index]);
  return wrenStringFromCodePoint(vm, codePoint);
}

Value wrenStringFormat(WrenVM* vm, const char* format, ...) {
  va_list argList;
  va_start(argList, format);
  size_t totalLength = 0;
  for (const char* c = format; *c != '\0'; c++) {
    switch (*c) {
      case '$': totalLength += strlen(va_arg(argList, const char*)); break;
      case '@': totalLength += AS_STRING(va_arg(argList, Value))->length; break;
      default: totalLength++;
    }
  }
  va_end(argList);

  ObjString* result = allocateString(vm, totalLength);
  va_start(argList, format);
  char* start = result->value;
  for (const char* c = format; *c != '\0'; c++) {
    switch (*c) {
      case '$': {
        const char* string = va_arg(argList, const char*);
        size_t length = strlen(string);
        memcpy(start, string, length);
        start += length;
        break;
      }
      case '@': {
        ObjString* string = AS_STRING(va_arg(argList, Value));
        memcpy(start, string->value, string->length);
        start += string->length;
        break;
      }
      default: *start++ = *c;
    }
  }
  va_end(argList);
  hashString(result);
  return OBJ_VAL(result);
}

uint32_t wrenStringFind(ObjString* haystack, ObjString* needle, uint32_t start) {
  if (needle->length == 0) return start;
  if ((uint64_t)start + needle->length > haystack->length) return UINT32_MAX;
  if (start >= haystack->length) return UINT32_MAX;

  uint32_t shift[256];
  uint32_t needleEnd = needle->length - 1;
  for (int i = 0; i < 256; i++) shift[i] = needle->length;
  for (uint32_t i = 0; i < needleEnd; i++) shift[(uint8_t)needle->value[i]] = needleEnd - i;

  char lastChar = needle->value[needleEnd];
  uint32_t range = haystack->length - needle->length;
  for (uint32_t index = start; index <= range;) {
    char c = haystack->value[index + needleEnd];
    if (lastChar == c && memcmp(haystack->value + index, needle->value, needleEnd) == 0) return index;
    index += shift[(uint8_t)c];
  }
  return UINT32_MAX;
}

Value wrenStringReplace(WrenVM* vm, ObjString* string, ObjString* from, ObjString* to) {
  if (string->length < from->length) return OBJ_VAL(string);
  uint32_t occurrences = 0;
  for (uint32_t at = wrenStringFind(string, from, 0); at != UINT32_MAX;
       at = wrenStringFind(string, from, at + from->length)) {
    occurrences++;
  }
  size_t length = string->length + (int64_t)occurrences * ((int64_t)to->length - (int64_t)from->length);
  ObjString* result = allocateString(vm, length);
  char* out = result->value;
  uint32_t position = 0;
  for (uint32_t at = wrenStringFind(string, from, 0); at != UINT32_MAX;
       at = wrenStringFind(string, from, at + from->length)) {
    memcpy(out, string->value + position, at - position);
    out += at - position;
    memcpy(out, to->value, to->length);
    out += to->length;
    position = at + from->length;
  }
  memcpy(out, string->value + position, string->length - position);
  hashString(result);
  return OBJ_VAL(result);
}

Value wrenStringSplit(WrenVM* vm, ObjString* string, ObjString* delimiter) {
  ObjList* list = wrenNewList(vm, 0);
  wrenPushRoot(vm, &list->obj);
  if (string->length < delimiter->length) {
    wrenValueBufferWrite(vm, &list->elements, OBJ_VAL(string));
    wrenPopRoot(vm);
    return OBJ_VAL(list);
  }
  uint32_t position = 0;
  for (uint32_t at = wrenStringFind(string, delimiter, 0); at != UINT32_MAX;
       at = wrenStringFind(string, delimiter, position)) {
    Value piece = wrenNewStringLength(vm, string->value + position, at - position);
    wrenPushRoot(vm, AS_OBJ(piece));
    wrenValueBufferWrite(vm, &list->elements, piece);
    wrenPopRoot(vm);
    position = at + delimiter->length;
  }
  Value rest = wrenNewStringLength(vm, string->value + position, string->length - position);
  wrenPushRoot(vm, AS_OBJ(rest));
  wrenValueBufferWrite(vm, &list->elements, rest);
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  return OBJ_VAL(list);
}

bool wrenValuesEqual(Value a, Value b) {
  if (a == b) return true;
  if (!IS_OBJ(a) || !IS_OBJ(b)) return false;
  Obj* aObj = AS_OBJ(a);
  Obj* bObj = AS_OBJ(b);
  if (aObj->type != bObj->type) return false;
  switch (aObj->type) {
    case OBJ_RANGE: {
      ObjRange* x = (ObjRange*)aObj;
      ObjRange* y = (ObjRange*)bObj;
      return x->from == y->from && x->to == y->to && x->isInclusive == y->isInclusive;
    }
    case OBJ_RESULT: {
      ObjResult* x = (ObjResult*)aObj;
      ObjResult* y = (ObjResult*)bObj;
      return x->kind == y->kind && x->value == y->value;
    }
    case OBJ_OPTION: {
      ObjOption* x = (ObjOption*)aObj;
      ObjOption* y = (ObjOption*)bObj;
      return x->kind == y->kind && x->value == y->value;
    }
    case OBJ_STRING: {
      ObjString* x = (ObjString*)aObj;
      ObjString* y = (ObjString*)bObj;
      if (x->length != y->length) return false;
      if (x->hash != 0 && y->hash != 0 && x->hash != y->hash) return false;
      return memcmp(x->value, y->value, x->length) == 0;
    }
    default: return false;
  }
}

ObjClass* wrenGetClass(WrenVM* vm, Value value) { return wrenGetClassInline(vm, value); }
