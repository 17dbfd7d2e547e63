#ifndef wren_gc_h
#define wren_gc_h

// Object-level operations of the engine-driven collector: mark flags read and written
// from several threads, blackening through a caller's mark function, storage estimates,
// freeing off the VM's thread and one-line descriptions.

#include "wren_value.h"
#include "wren_vm.h"

// Called for every object an object refers to (never null).
typedef void (*WrenGcMarkFn)(void* context, Obj* ref);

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

// Hands every reference of obj to mark and answers the bytes the object charges to the
// live size: the same references and bytes as the VM's own blacken.
uint64_t wrenGcBlacken(Obj* obj, WrenGcMarkFn mark, void* context);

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
