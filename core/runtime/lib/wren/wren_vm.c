#define _POSIX_C_SOURCE 200809L

#include "wren_vm.h"

#include <setjmp.h>
#include <string.h>
#include <time.h>

#include "wren_compiler.h"
#include "wren_core.h"
#include "wren_debug.h"
#include "wren_gc.h"
#include "wren_pages.h"

static void* defaultReallocate(void* ptr, size_t newSize, void* userData) {
  (void)userData;
#if WREN_VM_USES_PAGES
  return wrenPagesReallocate(ptr, newSize);
#else
  if (newSize == 0) {
    free(ptr);
    return NULL;
  }
  return realloc(ptr, newSize);
#endif
}

int wrenGetVersionNumber(void) { return WREN_VERSION_NUMBER; }

void wrenInitConfiguration(WrenConfiguration* config) {
  memset(config, 0, sizeof(*config));
  config->reallocateFn = defaultReallocate;
  config->initialHeapSize = 1024 * 1024 * 16;
  config->minHeapSize = 1024 * 1024;
  config->heapGrowthPercent = 8;
  config->gcEnabled = 1;
}

double wrenClockSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

WrenVM* wrenNewVM(WrenConfiguration* config) {
  WrenReallocateFn reallocate = defaultReallocate;
  void* userData = NULL;
  if (config != NULL) {
    userData = config->userData;
    if (config->reallocateFn != NULL) reallocate = config->reallocateFn;
  }

  WrenVM* vm = (WrenVM*)reallocate(NULL, sizeof(*vm), userData);
  memset(vm, 0, sizeof(WrenVM));
  if (config != NULL) {
    memcpy(&vm->config, config, sizeof(WrenConfiguration));
  } else {
    wrenInitConfiguration(&vm->config);
  }
  vm->config.reallocateFn = reallocate;

  wrenCellsInit(&vm->cells);
  vm->grayCount = 0;
  vm->grayCapacity = 4;
  vm->gray = (Obj**)reallocate(NULL, (size_t)vm->grayCapacity * sizeof(Obj*), userData);
  vm->nextGC = vm->config.initialHeapSize;
  vm->methodEpoch = 1;

  wrenSymbolTableInit(&vm->methodNames);
  vm->modules = wrenNewMap(vm);
  vm->unloadedModules = wrenNewMap(vm);
  vm->outOfMemory = AS_STRING(wrenNewString(vm, "Out of memory."));
  wrenDebuggerInit(vm);
  wrenInitializeCore(vm);
  return vm;
}

static void releaseObjStorage(WrenVM* vm, Obj* obj);
static void freeObjMemory(WrenVM* vm, Obj* obj);

// A fiber's frames and stack once they moved out of its own block.
static inline void releaseFiberArrays(WrenVM* vm, ObjFiber* fiber) {
  if (fiber->frames != wrenFiberInlineFrames(fiber)) wrenReallocate(vm, fiber->frames, 0, 0, "deallocate");
  if (fiber->stack != wrenFiberInlineStack(fiber)) wrenReallocate(vm, fiber->stack, 0, 0, "deallocate");
}

// Whether every allocation and free goes to the trace hook with its text.
static inline bool tracksAllocations(WrenVM* vm) {
  return vm->config.traceFn != NULL && vm->config.trackAllocations == 1;
}

// The holder list (WrenHolders, wren_vm.h).

static void holdersLock(WrenHolders* holders) {
  while (__atomic_exchange_n(&holders->lock, 1, __ATOMIC_ACQUIRE) != 0) {
    while (__atomic_load_n(&holders->lock, __ATOMIC_RELAXED) != 0) {
    }
  }
}

static void holdersUnlock(WrenHolders* holders) { __atomic_store_n(&holders->lock, 0, __ATOMIC_RELEASE); }

// Room for one more in a full list: the holes packed out when they are at least half of it,
// else a list twice as long; false when the memory function refuses it.
static bool holdersMakeRoom(WrenVM* vm) {
  WrenHolders* holders = &vm->holders;
  bool room = true;
  holdersLock(holders);
  if (holders->count > 0 && holders->holes + holders->remoteHoles >= holders->count / 2) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < holders->count; i++) {
      Obj* obj = holders->objects[i];
      if (obj == NULL) continue;
      holders->objects[kept++] = obj;
      obj->holder = kept;
    }
    holders->count = kept;
    holders->holes = holders->remoteHoles = 0;
  } else if (holders->capacity > UINT32_MAX / 2) {
    room = false;
  } else {
    uint32_t capacity = holders->capacity == 0 ? 256 : holders->capacity * 2;
    Obj** grown = (Obj**)vm->config.reallocateFn(holders->objects, (size_t)capacity * sizeof(Obj*), vm->config.userData);
    if (grown != NULL) {
      holders->objects = grown;
      holders->capacity = capacity;
    } else {
      room = false;
    }
  }
  holdersUnlock(holders);
  return room;
}

void wrenAddHolder(WrenVM* vm, Obj* obj) {
  WrenHolders* holders = &vm->holders;
  if (holders->lost) return;
  if (holders->count == holders->capacity && !holdersMakeRoom(vm)) {
    holders->lost = true;
    return;
  }
  holders->objects[holders->count++] = obj;
  obj->holder = holders->count;
}

// A freed object leaves the list; on the VM's thread.
static inline void dropHolder(WrenVM* vm, Obj* obj) {
  if (obj->holder == 0) return;
  vm->holders.objects[obj->holder - 1] = NULL;
  vm->holders.holes++;
}

void wrenDropHolderOnWorker(WrenVM* vm, Obj* obj) {
  // Only a fiber becomes a holder after it is made; the others' kind and cell tell.
  if (((WREN_HOLDER_KINDS >> obj->type) & 1) == 0 && obj->type != OBJ_FIBER && obj->cellClass != 0) return;
  WrenHolders* holders = &vm->holders;
  holdersLock(holders);
  if (obj->holder != 0) {
    holders->objects[obj->holder - 1] = NULL;
    holders->remoteHoles++;
  }
  holdersUnlock(holders);
}

static WrenFreeVMHook freeVMHook = NULL;

void wrenSetFreeVMHook(WrenFreeVMHook hook) { freeVMHook = hook; }

// Frees every object one by one (so that a traced VM shows each free), in one walk of the
// object list. Foreign objects and classes are set aside on chains of their own (prepended,
// so newest first) and freed after the rest, the foreign objects first.
static void freeEveryObject(WrenVM* vm) {
  Obj* chains[2] = {NULL, NULL};  // foreign objects, classes
  Obj* obj = vm->first;
  while (obj != NULL) {
    Obj* next = obj->next;
    int chain = obj->type == OBJ_FOREIGN ? 0 : obj->type == OBJ_CLASS ? 1 : -1;
    if (chain >= 0) {
      obj->next = chains[chain];
      chains[chain] = obj;
    } else {
      wrenFreeObj(vm, obj);
    }
    obj = next;
  }
  for (int chain = 0; chain < 2; chain++) {
    for (obj = chains[chain]; obj != NULL;) {
      Obj* next = obj->next;
      wrenFreeObj(vm, obj);
      obj = next;
    }
  }
}

// Frees what the listed objects hold, newest first; the cells go whole with their chunks.
// Foreign objects are finalized on the way, while every class is still alive; the classes are
// set aside (newest first) and go last.
static void freeHolders(WrenVM* vm) {
  WrenHolders* holders = &vm->holders;
  Obj* classes = NULL;
  Obj** classesEnd = &classes;
  for (uint32_t i = holders->count; i-- > 0;) {
    Obj* obj = holders->objects[i];
    if (obj == NULL) continue;
    if (obj->type == OBJ_CLASS) {
      *classesEnd = obj;
      classesEnd = &obj->next;
      continue;
    }
    releaseObjStorage(vm, obj);
    if (obj->cellClass == 0) freeObjMemory(vm, obj);
  }
  *classesEnd = NULL;
  for (Obj* obj = classes; obj != NULL;) {
    Obj* next = obj->next;
    releaseObjStorage(vm, obj);
    if (obj->cellClass == 0) freeObjMemory(vm, obj);
    obj = next;
  }
}

void wrenFreeVM(WrenVM* vm) {
  ASSERT(vm->methodNames.count > 0, "VM appears to have already been freed.");
  if (freeVMHook != NULL) freeVMHook(vm);
  wrenDebuggerFree(vm);

  // No fiber runs any more: the text of a traced free must not read the last one, which may
  // be freed before it.
  vm->fiber = NULL;
  // Objects that hold nothing apart from their cell are not visited (freeHolders); a traced VM
  // frees every object, and so does one whose holder list lost an object.
  if (tracksAllocations(vm) || vm->holders.lost) {
    freeEveryObject(vm);
  } else {
    freeHolders(vm);
  }
  vm->first = vm->last = NULL;

  vm->config.reallocateFn(vm->holders.objects, 0, vm->config.userData);
  vm->gray = (Obj**)vm->config.reallocateFn(vm->gray, 0, vm->config.userData);
  if (vm->marked != NULL) vm->marked = (Obj**)vm->config.reallocateFn(vm->marked, 0, vm->config.userData);
  wrenLiveHandlesFree(vm);
  wrenSymbolTableClear(vm, &vm->methodNames);
  for (int i = 0; i < vm->profileNameCount; i++) free(vm->profileNames[i]);
  free(vm->profileNames);
  wrenCellsRelease(&vm->cells, vm->config.reallocateFn, vm->config.userData);
  vm->config.reallocateFn(vm, 0, vm->config.userData);
}

void* wrenGetUserData(WrenVM* vm) { return vm->config.userData; }
void wrenSetUserData(WrenVM* vm, void* userData) { vm->config.userData = userData; }

// Memory.

#define TRACK_TEXT_BYTES 4096

static void appendTrackingText(WrenVM* vm, char* text, size_t size, const char* tag) {
  int length = snprintf(text, size, "[%s]", tag != NULL ? tag : "?");
  if (length < 0) length = 0;
  if ((size_t)length >= size) length = (int)size - 1;
  ObjFiber* fiber = vm->fiber;
  if (fiber == NULL) return;
  int entries = 0;
  for (int i = fiber->numFrames - 1; i >= 0 && entries < 16 && length < (int)size - 1; i--) {
    CallFrame* frame = &fiber->frames[i];
    ObjFn* fn = frame->closure->fn;
    if (fn->module == NULL || fn->module->name == NULL) continue;
    int offset = (int)(frame->ip - fn->code.data) - 1;
    if (offset < 0 || offset >= fn->debug->sourceLines.count) continue;
    int line = wrenGetReportLine(fn, offset);
    int written = snprintf(text + length, size - (size_t)length, "\x1f[%s line %d] in %s", fn->module->name->value,
                           line, fn->debug->name != NULL ? fn->debug->name : "?");
    if (written < 0) break;
    length += written;
    if ((size_t)length >= size) length = (int)size - 1;
    entries++;
  }
}

// A failed allocation: collect and retry once, then leave for the interpreter's
// recovery point, which turns it into "Out of memory." in the running fiber. The
// memory passed in is left untouched, so the object that grows stays valid.
static void* allocationFailed(WrenVM* vm, void* memory, size_t oldSize, size_t newSize) {
  vm->bytesAllocated -= newSize;
  vm->bytesAllocated += oldSize;
  if (vm->config.gcEnabled && vm->numTempRoots == 0 && vm->compiler == NULL) {
    wrenCollectGarbage(vm);
    void* result = vm->config.reallocateFn(memory, newSize, vm->config.userData);
    if (result != NULL) {
      vm->bytesAllocated += newSize;
      vm->bytesAllocated -= oldSize;
      return result;
    }
  }
  ASSERT(vm->errorJump != NULL, "Out of memory.");
  longjmp(*(jmp_buf*)vm->errorJump, 1);
  return NULL;
}

void* wrenReallocate(WrenVM* vm, void* memory, size_t oldSize, size_t newSize, const char* tag) {
  vm->bytesAllocated += newSize;
  vm->bytesAllocated -= oldSize;

  if (newSize > 0 && vm->bytesAllocated > vm->nextGC) wrenTriggerCollection(vm);

  if (memory == (void*)vm || !tracksAllocations(vm)) {
    void* result = vm->config.reallocateFn(memory, newSize, vm->config.userData);
    if (result == NULL && newSize > 0) result = allocationFailed(vm, memory, oldSize, newSize);
    return result;
  }

  char text[TRACK_TEXT_BYTES];
  appendTrackingText(vm, text, sizeof(text), tag);
  void* result = vm->config.reallocateFn(memory, newSize, vm->config.userData);
  if (result == NULL && newSize > 0) result = allocationFailed(vm, memory, oldSize, newSize);
  if (memory == NULL && oldSize == 0 && newSize > 0) {
    vm->config.traceFn(vm, 2, text, (double)newSize, result);
  } else if (memory != NULL && oldSize == 0 && newSize == 0) {
    vm->config.traceFn(vm, 3, text, 0, memory);
  } else if (result != memory) {
    if (memory != NULL) vm->config.traceFn(vm, 3, text, (double)oldSize, memory);
    if (result != NULL) vm->config.traceFn(vm, 2, text, (double)newSize, result);
  }
  return result;
}

// A cell that could not be had (its size is counted): collect and retry once, then take a
// block of the object's own from the memory function, which fails as wrenReallocate does.
static Obj* cellFailed(WrenVM* vm, size_t size) {
  if (vm->config.gcEnabled && vm->numTempRoots == 0 && vm->compiler == NULL) {
    vm->bytesAllocated -= size;
    wrenCollectGarbage(vm);
    vm->bytesAllocated += size;
    Obj* cell = (Obj*)wrenCellsTake(&vm->cells, size, vm->config.reallocateFn, vm->config.userData);
    if (cell != NULL) {
      cell->cellClass = (uint8_t)(wrenCellClass(size) + 1);
      return cell;
    }
  }
  Obj* block = (Obj*)vm->config.reallocateFn(NULL, size, vm->config.userData);
  if (block == NULL) block = (Obj*)allocationFailed(vm, NULL, 0, size);
  block->cellClass = 0;
  return block;
}

void* wrenAllocateObject(WrenVM* vm, size_t size, const char* tag) {
  if (size > WREN_CELL_MAX_BYTES) {
    Obj* block = (Obj*)wrenReallocate(vm, NULL, 0, size, tag);
    block->cellClass = 0;
    return block;
  }
  vm->bytesAllocated += size;
  if (vm->bytesAllocated > vm->nextGC) wrenTriggerCollection(vm);
  Obj* cell = (Obj*)wrenCellsTake(&vm->cells, size, vm->config.reallocateFn, vm->config.userData);
  if (cell != NULL) {
    cell->cellClass = (uint8_t)(wrenCellClass(size) + 1);
  } else {
    cell = cellFailed(vm, size);
  }
  if (tracksAllocations(vm)) {
    char text[TRACK_TEXT_BYTES];
    appendTrackingText(vm, text, sizeof(text), tag);
    vm->config.traceFn(vm, 2, text, (double)size, cell);
  }
  return cell;
}

// The memory of a freed object: its cell back to its list, or its block to the memory function.
static void freeObjMemory(WrenVM* vm, Obj* obj) {
  if (obj->cellClass == 0) {
    wrenReallocate(vm, obj, 0, 0, "deallocate");
    return;
  }
  if (tracksAllocations(vm)) {
    char text[TRACK_TEXT_BYTES];
    appendTrackingText(vm, text, sizeof(text), "deallocate");
    vm->config.traceFn(vm, 3, text, 0, obj);
  }
  wrenCellsGive(&vm->cells, obj, obj->cellClass - 1);
}

void wrenTriggerCollection(WrenVM* vm) {
  if (vm->config.gcEnabled == 0) return;
  if (vm->config.collectFn != NULL) {
    vm->config.collectFn(vm);
  } else {
    wrenCollectGarbage(vm);
  }
}

void wrenSetCollectionEnabled(WrenVM* vm, bool enabled) { vm->config.gcEnabled = enabled ? 1 : 0; }

bool wrenCollectionEnabled(WrenVM* vm) { return vm->config.gcEnabled != 0; }

void wrenCollectIfDue(WrenVM* vm) {
  if (vm->bytesAllocated > vm->nextGC) wrenTriggerCollection(vm);
}

void wrenGrowMarkNotes(WrenVM* vm) {
  if (vm->markedLost) return;
  uint64_t capacity = vm->markedCapacity < 1024 ? 1024 : vm->markedCapacity * 2;
  Obj** grown = (Obj**)vm->config.reallocateFn(vm->marked, (size_t)capacity * sizeof(Obj*), vm->config.userData);
  if (grown == NULL) {
    vm->markedLost = true;
    return;
  }
  vm->marked = grown;
  vm->markedCapacity = capacity;
}

void wrenGrowGray(WrenVM* vm) {
  vm->grayCapacity *= 2;
  vm->gray = (Obj**)vm->config.reallocateFn(vm->gray, (size_t)vm->grayCapacity * sizeof(Obj*), vm->config.userData);
}

void wrenGrayObj(WrenVM* vm, Obj* obj) { wrenGcGray(vm, obj); }

void wrenGrayValue(WrenVM* vm, Value value) {
  if (!IS_OBJ(value)) return;
  wrenGrayObj(vm, AS_OBJ(value));
}

void wrenGrayBuffer(WrenVM* vm, ValueBuffer* buffer) {
  for (int i = 0; i < buffer->count; i++) wrenGrayValue(vm, buffer->data[i]);
}

// Flattened: the walk and the gray mark are inlined, so a child is marked without a call.
__attribute__((flatten)) void wrenBlackenObjects(WrenVM* vm) {
  while (vm->grayCount > 0) {
    Obj* obj = vm->gray[--vm->grayCount];
    vm->bytesAllocated += wrenGcWalk(obj, wrenGcGray, vm);
  }
}

void wrenFinalizeForeign(WrenVM* vm, ObjForeign* foreign) {
  int symbol = wrenSymbolTableFind(&vm->methodNames, "<finalize>", 10);
  ASSERT(symbol != -1, "Should have defined <finalize> symbol.");
  ObjClass* classObj = foreign->obj.classObj;
  if (symbol >= classObj->methods.count) return;
  Method* method = &classObj->methods.data[symbol];
  if (method->type == METHOD_NONE) return;
  ASSERT(method->type == METHOD_FOREIGN, "Finalizer should be foreign.");
  WrenFinalizerFn finalizer = (WrenFinalizerFn)method->as.foreign;
  finalizer(foreign->data);
}

// Frees what an object holds apart from its own memory, and runs a foreign object's finalizer
// (the holder kinds and fibers; the others hold nothing).
static void releaseObjStorage(WrenVM* vm, Obj* obj) {
  switch ((ObjType)obj->type) {
    case OBJ_CLASS:
      wrenMethodBufferClear(vm, &((ObjClass*)obj)->methods);
      wrenObjBufferClear(vm, &((ObjClass*)obj)->methodClosures);
      break;
    case OBJ_FIBER: releaseFiberArrays(vm, (ObjFiber*)obj); break;
    case OBJ_FN: {
      ObjFn* fn = (ObjFn*)obj;
      wrenValueBufferClear(vm, &fn->constants);
      wrenByteBufferClear(vm, &fn->code);
      FnDebug* debug = fn->debug;
      wrenReallocate(vm, debug->name, 0, 0, "deallocate");
      wrenIntBufferClear(vm, &debug->sourceLines);
      wrenSymbolTableClear(vm, &debug->variableNames);
      wrenIntBufferClear(vm, &debug->variableSlots);
      wrenIntBufferClear(vm, &debug->variableIsUpvalue);
      wrenIntBufferClear(vm, &debug->variableStartLines);
      wrenIntBufferClear(vm, &debug->variableEndLines);
      wrenIntBufferClear(vm, &debug->bindLines);
      wrenReallocate(vm, debug, 0, 0, "deallocate");
      break;
    }
    case OBJ_FOREIGN: wrenFinalizeForeign(vm, (ObjForeign*)obj); break;
    case OBJ_LIST: wrenValueBufferClear(vm, &((ObjList*)obj)->elements); break;
    case OBJ_MAP:
      // The key order is in the table's block, and an inline table in the object's.
      if (!wrenMapTableIsInline((ObjMap*)obj)) wrenReallocate(vm, ((ObjMap*)obj)->entries, 0, 0, "deallocate");
      break;
    case OBJ_MODULE: {
      ObjModule* module = (ObjModule*)obj;
      wrenSymbolTableClear(vm, &module->variableNames);
      wrenValueBufferClear(vm, &module->variables);
      wrenSymbolTableClear(vm, &module->classNames);
      for (int i = 0; i < module->classFieldNames.count; i++) {
        wrenSymbolTableClear(vm, &module->classFieldNames.data[i]);
      }
      wrenSymbolTableBufferClear(vm, &module->classFieldNames);
      for (int i = 0; i < module->classFieldIndices.count; i++) {
        wrenIntBufferClear(vm, &module->classFieldIndices.data[i]);
      }
      wrenIntBufferBufferClear(vm, &module->classFieldIndices);
      for (int i = 0; i < module->classStaticCells.count; i++) {
        wrenPtrBufferClear(vm, &module->classStaticCells.data[i]);
      }
      wrenPtrBufferBufferClear(vm, &module->classStaticCells);
      wrenObjBufferClear(vm, &module->functions);
      free(module->source);
      break;
    }
    default: break;
  }
}

void wrenFreeObj(WrenVM* vm, Obj* obj) {
  dropHolder(vm, obj);
  releaseObjStorage(vm, obj);
  freeObjMemory(vm, obj);
}

void wrenCollectGarbage(WrenVM* vm) {
  WrenTraceFn trace = vm->config.traceFn;
  const double mib = 1024.0 * 1024.0;
  if (trace != NULL) trace(vm, 5, "GC", (double)vm->bytesAllocated / mib, NULL);

  uint64_t before = vm->bytesAllocated;
  double startTime = wrenClockSeconds();
  vm->bytesAllocated = 0;
  vm->markedCount = 0;
  vm->markedLost = false;

  vm->bytesAllocated += wrenGcMarkRoots(vm, wrenGcGray, vm);
  wrenBlackenObjects(vm);

  // With every mark noted, the walk ends once it has freed all the unmarked objects there
  // can be (none at all when every object is alive), and the marks it did not reach are
  // cleared from the notes: the rest of the list is never read. Only a VM that collects
  // itself stops early (an engine's collector may hold marks of its own on the list).
  bool noted = !vm->markedLost && vm->config.collectFn == NULL;
  uint64_t dead = vm->objectCount > vm->markedCount ? vm->objectCount - vm->markedCount : 0;
  uint64_t freed = 0;
  uint64_t survivors = 0;
  // Classes are older than their instances, so a dead class is freed after the walk: a dead
  // foreign instance met later still finds its finalizer.
  Obj* deadClasses = NULL;
  Obj* previous = NULL;
  Obj* obj = vm->first;
  while (obj != NULL && !(noted && freed == dead)) {
    Obj* next = obj->next;
    if (obj->isDark) {
      obj->isDark = 0;
      survivors++;
      previous = obj;
    } else {
      freed++;
      if (previous != NULL) {
        previous->next = next;
      } else {
        vm->first = next;
      }
      if (vm->last == obj) vm->last = previous;
      if (obj->type == OBJ_CLASS) {
        obj->next = deadClasses;
        deadClasses = obj;
      } else {
        wrenFreeObj(vm, obj);
      }
    }
    obj = next;
  }
  while (deadClasses != NULL) {
    Obj* next = deadClasses->next;
    wrenFreeObj(vm, deadClasses);
    deadClasses = next;
  }
  if (obj == NULL) {
    vm->objectCount = survivors;
  } else {
    vm->objectCount -= freed;
    // The headers a few notes ahead are fetched while the current ones are cleared.
    enum { AHEAD = 16 };
    Obj** marked = vm->marked;
    uint64_t count = vm->markedCount;
    for (uint64_t i = 0; i < count; i++) {
      if (i + AHEAD < count) __builtin_prefetch(marked[i + AHEAD], 1);
      marked[i]->isDark = 0;
    }
  }

  vm->nextGC = vm->bytesAllocated + vm->bytesAllocated * (uint64_t)vm->config.heapGrowthPercent / 100;
  if (vm->nextGC < vm->config.minHeapSize) vm->nextGC = vm->config.minHeapSize;

  if (trace != NULL) {
    double elapsed = (wrenClockSeconds() - startTime) * 1000.0;
    double beforeMib = (double)before / mib;
    double afterMib = (double)vm->bytesAllocated / mib;
    char summary[128];
    snprintf(summary, sizeof(summary), "GC - %.3fms - from %.3fMB => %.3fMB", elapsed, beforeMib, afterMib);
    trace(vm, 4, summary, beforeMib - afterMib, NULL);
    trace(vm, 6, "GC", afterMib, NULL);
  }
}

void wrenPushRoot(WrenVM* vm, Obj* obj) {
  ASSERT(obj != NULL, "Can't root NULL.");
  ASSERT(vm->numTempRoots < MAX_TEMP_ROOTS, "Too many temporary roots.");
  vm->tempRoots[vm->numTempRoots++] = obj;
}

void wrenPopRoot(WrenVM* vm) {
  ASSERT(vm->numTempRoots > 0, "No temporary roots to release.");
  vm->numTempRoots--;
}

// Modules and variables.

int wrenDeclareVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, int line) {
  if (module->variables.count == MAX_MODULE_VARS) return -2;
  // The line of first use stands in for the value until the definition.
  wrenValueBufferWrite(vm, &module->variables, NUM_VAL(line));
  return wrenSymbolTableAdd(vm, &module->variableNames, name, length);
}

int wrenDefineVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, Value value, int* line) {
  if (module->variables.count == MAX_MODULE_VARS) return -2;
  if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));

  int symbol = wrenSymbolTableFind(&module->variableNames, name, length);
  if (symbol == -1) {
    symbol = wrenSymbolTableAdd(vm, &module->variableNames, name, length);
    wrenValueBufferWrite(vm, &module->variables, value);
  } else if (IS_NUM(module->variables.data[symbol])) {
    if (line != NULL) *line = (int)AS_NUM(module->variables.data[symbol]);
    module->variables.data[symbol] = value;
    if (name[0] >= 'a' && name[0] <= 'z') symbol = -3;
  } else {
    symbol = -1;
  }

  if (IS_OBJ(value)) wrenPopRoot(vm);
  return symbol;
}

Value wrenFindVariable(WrenVM* vm, ObjModule* module, const char* name) {
  (void)vm;
  int symbol = wrenSymbolTableFind(&module->variableNames, name, strlen(name));
  ASSERT(symbol != -1, "Could not find variable.");
  return module->variables.data[symbol];
}

ObjModule* wrenGetModule(WrenVM* vm, Value name) {
  Value moduleValue = wrenMapGet(vm->modules, name);
  return !IS_UNDEFINED(moduleValue) ? AS_MODULE(moduleValue) : NULL;
}

bool wrenHasModule(WrenVM* vm, const char* module) {
  ASSERT(module != NULL, "Module cannot be NULL.");
  Value name = wrenNewString(vm, module);
  wrenPushRoot(vm, AS_OBJ(name));
  bool has = wrenGetModule(vm, name) != NULL;
  wrenPopRoot(vm);
  return has;
}

ObjClosure* wrenCompileInModule(WrenVM* vm, Value name, const char* source, int length, bool isExpression,
                                bool printErrors) {
  ObjModule* module = wrenGetModule(vm, name);
  if (module == NULL) {
    module = wrenNewModule(vm, AS_STRING(name));
    wrenPushRoot(vm, &module->obj);
    wrenMapSet(vm, vm->modules, name, OBJ_VAL(module));
    wrenPopRoot(vm);

    wrenDefineVariable(vm, module, "This", 4, name, NULL);
    ObjModule* coreModule = wrenGetModule(vm, NULL_VAL);
    for (int i = 0; i < coreModule->variables.count; i++) {
      WrenName* variable = coreModule->variableNames.data[i];
      wrenDefineVariable(vm, module, variable->value, variable->length, coreModule->variables.data[i], NULL);
    }
  }
  if (module->source == NULL) {
    size_t size = length > 0 ? (size_t)length : strlen(source);
    module->source = (char*)malloc(size + 1);
    memcpy(module->source, source, size);
    module->source[size] = '\0';
    module->sourceLength = size;
  }

  ObjFn* fn = wrenCompile(vm, module, source, length, isExpression, printErrors);
  if (fn == NULL) return NULL;
  if (!isExpression) wrenDebuggerModuleCompiled(vm);
  wrenPushRoot(vm, &fn->obj);
  ObjClosure* closure = wrenNewClosure(vm, fn);
  wrenPopRoot(vm);
  return closure;
}

ObjClosure* wrenCompileSource(WrenVM* vm, const char* module, const char* source, bool isExpression,
                              bool printErrors) {
  Value nameValue = NULL_VAL;
  if (module != NULL) {
    nameValue = wrenNewString(vm, module);
    wrenPushRoot(vm, AS_OBJ(nameValue));
  }
  ObjClosure* closure = wrenCompileInModule(vm, nameValue, source, 0, isExpression, printErrors);
  if (module != NULL) wrenPopRoot(vm);
  return closure;
}
