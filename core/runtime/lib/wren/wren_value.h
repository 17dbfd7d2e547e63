#ifndef wren_value_h
#define wren_value_h

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "wren_common.h"
#include "wren_utils.h"

// A value is one 64-bit word: a double, a tagged singleton, a 16.16 Fixed
// value, or an object reference (NaN boxing).
typedef uint64_t Value;

#define SIGN_BIT ((uint64_t)1 << 63)
#define QNAN ((uint64_t)0x7ffc000000000000)
#define CANONICAL_NAN ((uint64_t)0x7ff8000000000000)
#define FIXED_TAG ((uint64_t)0x7ffc000100000000)
#define OBJ_ADDRESS_MASK ((uint64_t)0x0003ffffffffffff)

#define TAG_NAN 0
#define TAG_NULL 1
#define TAG_FALSE 2
#define TAG_TRUE 3
#define TAG_UNDEFINED 4

#define NULL_VAL ((Value)(QNAN | TAG_NULL))
#define FALSE_VAL ((Value)(QNAN | TAG_FALSE))
#define TRUE_VAL ((Value)(QNAN | TAG_TRUE))
#define UNDEFINED_VAL ((Value)(QNAN | TAG_UNDEFINED))

#define IS_NUM(value) (((value) & QNAN) != QNAN)
#define IS_OBJ(value) (((value) & (QNAN | SIGN_BIT)) == (QNAN | SIGN_BIT))
#define IS_FIXED(value) (((value) & (QNAN | SIGN_BIT | ((uint64_t)1 << 32))) == FIXED_TAG)
#define IS_NULL(value) ((value) == NULL_VAL)
#define IS_FALSE(value) ((value) == FALSE_VAL)
#define IS_UNDEFINED(value) ((value) == UNDEFINED_VAL)
#define IS_BOOL(value) ((value) == TRUE_VAL || (value) == FALSE_VAL)
#define GET_TAG(value) ((int)((value) & 7))

#define AS_OBJ(value) ((Obj*)(uintptr_t)((value) & OBJ_ADDRESS_MASK))
#define AS_BOOL(value) ((value) == TRUE_VAL)
#define AS_NUM(value) wrenValueToNum(value)
#define AS_FIXED(value) ((int32_t)(uint32_t)((value) & 0xffffffffu))

#define OBJ_VAL(obj) ((Value)(SIGN_BIT | QNAN | (uint64_t)(uintptr_t)(obj)))
#define BOOL_VAL(b) ((b) ? TRUE_VAL : FALSE_VAL)
#define NUM_VAL(n) wrenNumToValue(n)
#define FIXED_VAL(raw) ((Value)(FIXED_TAG | (uint64_t)(uint32_t)(raw)))

#define IS_FALSY(value) ((value) == FALSE_VAL || (value) == NULL_VAL)

typedef enum {
  OBJ_CLASS,
  OBJ_CLOSURE,
  OBJ_FIBER,
  OBJ_FN,
  OBJ_FOREIGN,
  OBJ_INSTANCE,
  OBJ_LIST,
  OBJ_MAP,
  OBJ_MODULE,
  OBJ_RANGE,
  OBJ_RESULT,
  OBJ_OPTION,
  OBJ_STRING,
  OBJ_UPVALUE
} ObjType;

typedef struct ObjClass ObjClass;

typedef struct Obj {
  uint8_t type;  // ObjType
  uint8_t isDark;
  // 0: the object is a block of its own from the memory function; k: a cell of class k - 1
  // (wren_cells.h). Set by the allocation, kept by initObj.
  uint8_t cellClass;
  // 1 + the object's place in the VM's holder list (wren_vm.h), 0 while it holds nothing
  // that freeing the VM must see.
  uint32_t holder;
  ObjClass* classObj;
  struct Obj* next;
} Obj;

// Called by the object and root walks for every object they reach (never null).
typedef void (*WrenGcMarkFn)(void* context, Obj* ref);

#define OBJ_TYPE(value) ((ObjType)AS_OBJ(value)->type)
#define IS_OBJ_TYPE(value, t) (IS_OBJ(value) && AS_OBJ(value)->type == (t))
#define IS_CLASS(value) IS_OBJ_TYPE(value, OBJ_CLASS)
#define IS_CLOSURE(value) IS_OBJ_TYPE(value, OBJ_CLOSURE)
#define IS_FIBER(value) IS_OBJ_TYPE(value, OBJ_FIBER)
#define IS_FN(value) IS_OBJ_TYPE(value, OBJ_FN)
#define IS_FOREIGN(value) IS_OBJ_TYPE(value, OBJ_FOREIGN)
#define IS_INSTANCE(value) IS_OBJ_TYPE(value, OBJ_INSTANCE)
#define IS_LIST(value) IS_OBJ_TYPE(value, OBJ_LIST)
#define IS_MAP(value) IS_OBJ_TYPE(value, OBJ_MAP)
#define IS_MODULE(value) IS_OBJ_TYPE(value, OBJ_MODULE)
#define IS_RANGE(value) IS_OBJ_TYPE(value, OBJ_RANGE)
#define IS_RESULT(value) IS_OBJ_TYPE(value, OBJ_RESULT)
#define IS_OPTION(value) IS_OBJ_TYPE(value, OBJ_OPTION)
#define IS_STRING(value) IS_OBJ_TYPE(value, OBJ_STRING)

#define AS_CLASS(value) ((ObjClass*)AS_OBJ(value))
#define AS_CLOSURE(value) ((ObjClosure*)AS_OBJ(value))
#define AS_FIBER(value) ((ObjFiber*)AS_OBJ(value))
#define AS_FN(value) ((ObjFn*)AS_OBJ(value))
#define AS_FOREIGN(value) ((ObjForeign*)AS_OBJ(value))
#define AS_INSTANCE(value) ((ObjInstance*)AS_OBJ(value))
#define AS_LIST(value) ((ObjList*)AS_OBJ(value))
#define AS_MAP(value) ((ObjMap*)AS_OBJ(value))
#define AS_MODULE(value) ((ObjModule*)AS_OBJ(value))
#define AS_RANGE(value) ((ObjRange*)AS_OBJ(value))
#define AS_RESULT(value) ((ObjResult*)AS_OBJ(value))
#define AS_OPTION(value) ((ObjOption*)AS_OBJ(value))
#define AS_STRING(value) ((ObjString*)AS_OBJ(value))
#define AS_CSTRING(v) (AS_STRING(v)->value)

DECLARE_BUFFER(Value, Value);
DECLARE_BUFFER(Obj, Obj*);

struct ObjString {
  Obj obj;
  uint32_t length;
  uint32_t hash;  // 0 until a table first asks for it
  char value[];
};

// A captured local: open while value points into its fiber's stack (the fiber is kept
// alive through it), closed once the value is copied into closed (fiber null).
typedef struct ObjUpvalue {
  Obj obj;
  Value* value;
  Value closed;
  struct ObjUpvalue* next;
  struct ObjFiber* fiber;
} ObjUpvalue;

typedef struct {
  char* name;
  IntBuffer sourceLines;
  SymbolTable variableNames;
  IntBuffer variableSlots;
  IntBuffer variableIsUpvalue;
  IntBuffer variableStartLines;
  IntBuffer variableEndLines;
  // (start, end, line) of each foreign method's bind instruction: its bytes carry
  // line -1 so no breakpoint lands on them, but an error there names the declaration.
  IntBuffer bindLines;
} FnDebug;

typedef struct ObjModule {
  Obj obj;
  ValueBuffer variables;
  SymbolTable variableNames;
  SymbolTable classNames;
  SymbolTableBuffer classFieldNames;
  IntBufferBuffer classFieldIndices;
  PtrBufferBuffer classStaticCells;
  ObjBuffer functions;
  char* source;
  uint64_t sourceLength;
  ObjString* name;
} ObjModule;

typedef struct {
  Obj obj;
  ByteBuffer code;
  ValueBuffer constants;
  ObjModule* module;
  int maxSlots;
  int numUpvalues;
  int arity;
  FnDebug* debug;
  // Offset from the code to its fused dispatch copy in the same buffer; 0 while
  // the function has none (wren_fuse.h).
  ptrdiff_t fusedDelta;
} ObjFn;

typedef struct {
  Obj obj;
  ObjFn* fn;
  ObjUpvalue* upvalues[];
} ObjClosure;

typedef struct {
  uint8_t* ip;
  ObjClosure* closure;
  Value* stackStart;
  // closure->fn, read straight from the frame on every return.
  ObjFn* fn;
  // fn->fusedDelta, likewise (a return's next dispatch waits on it).
  ptrdiff_t fusedDelta;
} CallFrame;

typedef enum { FIBER_TRY = 0, FIBER_ROOT = 1, FIBER_OTHER = 2 } FiberState;

typedef struct ObjFiber {
  Obj obj;
  Value* stack;
  Value* stackTop;
  int stackCapacity;
  CallFrame* frames;
  int numFrames;
  int frameCapacity;
  ObjUpvalue* openUpvalues;
  struct ObjFiber* caller;
  Value error;
  int32_t state;
  // The fiber's block also holds its first FIBER_INITIAL_FRAMES frames and a stack of this
  // many slots, right after the object; frames and stack point there until they grow.
  int32_t inlineStackCapacity;
} ObjFiber;

typedef bool (*Primitive)(WrenVM* vm, Value* args);

typedef enum {
  METHOD_PRIMITIVE = 0,
  METHOD_FUNCTION_CALL = 1,
  METHOD_FOREIGN = 2,
  METHOD_BLOCK = 3,
  METHOD_NONE = 4
} MethodType;

typedef struct {
  int32_t type;
  union {
    Primitive primitive;
    WrenForeignMethodFn foreign;
    ObjClosure* closure;
  } as;
  union {
    // A foreign method's name for the trace.
    char* profileName;
    // A block's as.closure->fn, read straight from the method on every call.
    ObjFn* fn;
  };
} Method;

DECLARE_BUFFER(Method, Method);

struct ObjClass {
  Obj obj;
  ObjClass* superclass;
  int numFields;
  MethodBuffer methods;
  ObjBuffer methodClosures;
  ObjString* name;
  Value attributes;
  ObjModule* module;
  // Whether <fields>() on an instance sets nothing, known while the VM's methodEpoch is
  // fieldsEpoch (0: not known).
  uint64_t fieldsEpoch;
  bool fieldsNothing;
};

typedef struct {
  Obj obj;
  uint8_t data[];
} ObjForeign;

typedef struct {
  Obj obj;
  Value fields[];
} ObjInstance;

typedef struct {
  Obj obj;
  ValueBuffer elements;
} ObjList;

// What a live entry keeps beside its key: the key's hash (probes and resizes never read another
// key's object to compare or re-place it) and place, the index of its key in orderedKeys.
typedef struct {
  uint32_t hash;
  uint32_t place;
} MapMeta;

// A probe reads the key and its hash from the one entry.
typedef struct {
  Value key;
  Value value;
  MapMeta meta;
} MapEntry;

// A hash table (open addressing, linear probing) and its keys in insertion order.
// entries is one block: capacity entries, then the key order itself
// (orderedKeys.data, room for capacity keys). A removed key leaves a hole (UNDEFINED_VAL) in orderedKeys; holes are
// squeezed out once they outnumber the keys, or when the order is full (the load limit keeps
// a quarter of it holes then). A map made with room for its keys has a block of
// inlineCapacity entries right after the object: its table while it fits, and memory of the
// object until the map dies.
typedef struct {
  Obj obj;
  uint32_t capacity;
  uint32_t count;
  MapEntry* entries;
  ValueBuffer orderedKeys;
  uint32_t inlineCapacity;
} ObjMap;

// Bytes of a table block of capacity entries.
#define MAP_SLOT_BYTES (sizeof(MapEntry) + sizeof(Value))
// The largest table kept inside its map object.
#define MAP_INLINE_MAX_CAPACITY 64

static inline Value* wrenMapOrderOf(MapEntry* entries, uint32_t capacity) { return (Value*)(entries + capacity); }

static inline MapEntry* wrenMapInlineTable(const ObjMap* map) { return (MapEntry*)((char*)map + sizeof(ObjMap)); }

static inline bool wrenMapTableIsInline(const ObjMap* map) {
  return map->inlineCapacity > 0 && map->entries == wrenMapInlineTable(map);
}

// Bytes the map holds: the object with its inline block, and a table of its own.
static inline uint64_t wrenMapBytes(const ObjMap* map) {
  uint64_t bytes = sizeof(ObjMap) + (uint64_t)MAP_SLOT_BYTES * map->inlineCapacity;
  if (!wrenMapTableIsInline(map)) bytes += (uint64_t)MAP_SLOT_BYTES * map->capacity;
  return bytes;
}

typedef struct {
  Obj obj;
  double from;
  double to;
  bool isInclusive;
} ObjRange;

typedef struct {
  Obj obj;
  Value value;
  int32_t kind;  // 0 ok, 1 error
} ObjResult;

typedef struct {
  Obj obj;
  Value value;
  int32_t kind;  // 0 none, 1 some
} ObjOption;

#define MAP_LOAD_PERCENT 75
#define MAP_MIN_CAPACITY 4
#define FIBER_INITIAL_FRAMES 3

// The frames and stack allocated with the fiber (see ObjFiber).
static inline CallFrame* wrenFiberInlineFrames(const ObjFiber* fiber) {
  return (CallFrame*)(uintptr_t)(fiber + 1);
}
static inline Value* wrenFiberInlineStack(const ObjFiber* fiber) {
  return (Value*)(wrenFiberInlineFrames(fiber) + FIBER_INITIAL_FRAMES);
}

static inline double wrenValueToNum(Value value) {
  double num;
  memcpy(&num, &value, sizeof(num));
  return num;
}

static inline Value wrenNumToValue(double num) {
  Value value;
  memcpy(&value, &num, sizeof(value));
  if ((value & QNAN) == QNAN) value = CANONICAL_NAN;
  return value;
}

static inline bool wrenIsFalsyValue(Value value) { return IS_FALSY(value); }

ObjClass* wrenNewSingleClass(WrenVM* vm, int numFields, ObjString* name, ObjModule* module);
void wrenBindSuperclass(WrenVM* vm, ObjClass* subclass, ObjClass* superclass);
ObjClass* wrenNewClass(WrenVM* vm, ObjClass* superclass, int numFields, ObjString* name, ObjModule* module);
void wrenBindMethod(WrenVM* vm, ObjClass* classObj, int symbol, Method method);

ObjClosure* wrenNewClosure(WrenVM* vm, ObjFn* fn);
ObjFiber* wrenNewFiber(WrenVM* vm, ObjClosure* closure);
void wrenEnsureStack(WrenVM* vm, ObjFiber* fiber, int needed);
void wrenAppendCallFrame(WrenVM* vm, ObjFiber* fiber, ObjClosure* closure, Value* stackStart);

ObjFn* wrenNewFunction(WrenVM* vm, ObjModule* module, int maxSlots);
void wrenFunctionBindName(WrenVM* vm, ObjFn* fn, const char* name, int length);
Value wrenNewInstance(WrenVM* vm, ObjClass* classObj);
ObjForeign* wrenNewForeign(WrenVM* vm, ObjClass* classObj, size_t size);

ObjList* wrenNewList(WrenVM* vm, uint32_t numElements);
void wrenListInsert(WrenVM* vm, ObjList* list, Value value, uint32_t index);
Value wrenListRemoveAt(WrenVM* vm, ObjList* list, uint32_t index);
int wrenListIndexOf(WrenVM* vm, ObjList* list, Value value);

ObjMap* wrenNewMap(WrenVM* vm);
// A new empty map whose table, with room for `count` keys, is in the object's own block
// (up to MAP_INLINE_MAX_CAPACITY entries; a larger one is reserved apart).
ObjMap* wrenNewMapWithRoom(WrenVM* vm, uint32_t count);
Value wrenMapGet(ObjMap* map, Value key);
void wrenMapSet(WrenVM* vm, ObjMap* map, Value key, Value value);
// wrenMapSet for a map no key was ever removed from (it has no tombstones): one probe, which
// ends at the key's entry or the first empty one.
void wrenMapSetUnremoved(WrenVM* vm, ObjMap* map, Value key, Value value);
// Grows the table once so that `count` entries fit without another resize.
void wrenMapReserve(WrenVM* vm, ObjMap* map, uint32_t count);
void wrenMapClear(WrenVM* vm, ObjMap* map);
Value wrenMapRemoveKey(WrenVM* vm, ObjMap* map, Value key);

ObjModule* wrenNewModule(WrenVM* vm, ObjString* name);
Value wrenNewRange(WrenVM* vm, double from, double to, bool isInclusive);
Value wrenNewResult(WrenVM* vm, int kind, Value value);
Value wrenNewOption(WrenVM* vm, int kind, Value value);
ObjUpvalue* wrenNewUpvalue(WrenVM* vm, struct ObjFiber* fiber, Value* value);

Value wrenNewStringLength(WrenVM* vm, const char* text, size_t length);
Value wrenNewString(WrenVM* vm, const char* text);
Value wrenNewStringFromRange(WrenVM* vm, ObjString* source, int start, uint32_t count, int step);
Value wrenNumToString(WrenVM* vm, double value);
// Writes the text of a number into buffer (at least 32 bytes); returns its length.
int wrenNumToText(double value, char* buffer);
Value wrenStringFromCodePoint(WrenVM* vm, int value);
Value wrenStringFromByte(WrenVM* vm, uint8_t value);
Value wrenStringCodePointAt(WrenVM* vm, ObjString* string, uint32_t index);
Value wrenStringFormat(WrenVM* vm, const char* format, ...);
uint32_t wrenStringFind(ObjString* haystack, ObjString* needle, uint32_t start);
Value wrenStringReplace(WrenVM* vm, ObjString* string, ObjString* from, ObjString* to);
Value wrenStringSplit(WrenVM* vm, ObjString* string, ObjString* delimiter);

static inline bool wrenStringEqualsCString(const ObjString* a, const char* b, size_t length) {
  return a->length == length && memcmp(a->value, b, length) == 0;
}

bool wrenValuesEqual(Value a, Value b);
uint32_t wrenHashValue(Value value);

// The hash of a number key (wrenHashValue of a number): its bits mixed down to 30.
static inline uint32_t wrenHashBits(uint64_t hash) {
  hash = ~hash + (hash << 18);
  hash = hash ^ (hash >> 31);
  hash = hash * 21;
  hash = hash ^ (hash >> 11);
  hash = hash + (hash << 6);
  hash = hash ^ (hash >> 22);
  return (uint32_t)(hash & 0x3fffffff);
}

// wrenHashValue without a call for a number or a string already hashed.
static inline uint32_t wrenMapKeyHash(Value key) {
  if (!IS_OBJ(key)) return wrenHashBits(key);
  if (AS_OBJ(key)->type == OBJ_STRING && ((ObjString*)AS_OBJ(key))->hash != 0) return ((ObjString*)AS_OBJ(key))->hash;
  return wrenHashValue(key);
}

// The value of key (whose hash is hash) in map, UNDEFINED_VAL when absent: the probe of
// wrenMapGet, inline for the interpreter's subscript. A probe passes tombstones and ends at the
// first empty entry; it compares another key's object only when its kept hash is the key's.
static inline Value wrenMapFind(const ObjMap* map, Value key, uint32_t hash) {
  if (map->capacity == 0) return UNDEFINED_VAL;
  uint32_t mask = map->capacity - 1;
  uint32_t index = hash & mask;
  bool isObj = IS_OBJ(key);
  for (uint32_t probes = 0; probes <= mask; probes++) {
    const MapEntry* entry = &map->entries[index];
    if (entry->key == key) return entry->value;
    if (IS_UNDEFINED(entry->key)) {
      if (IS_FALSE(entry->value)) return UNDEFINED_VAL;
    } else if (isObj && entry->meta.hash == hash && wrenValuesEqual(entry->key, key)) {
      return entry->value;
    }
    index = (index + 1) & mask;
  }
  return UNDEFINED_VAL;
}

// wrenMapSet and wrenMapRemoveKey of a key whose hash (wrenMapKeyHash) is known.
void wrenMapSetHashed(WrenVM* vm, ObjMap* map, Value key, uint32_t hash, Value value);
Value wrenMapRemoveHashed(WrenVM* vm, ObjMap* map, Value key, uint32_t hash);

// The memory of a new object of size bytes (a cell up to WREN_CELL_MAX_BYTES), counted and
// traced like wrenReallocate; the header's cellClass is set, the rest is for initObj.
void* wrenAllocateObject(WrenVM* vm, size_t size, const char* tag);
void wrenFreeObj(WrenVM* vm, Obj* obj);
// Lists obj among the objects freeing the VM visits (WrenHolders, wren_vm.h); on the VM's
// thread, once per object (obj->holder is 0 before).
void wrenAddHolder(WrenVM* vm, Obj* obj);
// Takes an object freed on the collector's sweep worker out of the holder list.
void wrenDropHolderOnWorker(WrenVM* vm, Obj* obj);
// The kinds that always join the holder list as they are made; any object that is a block of
// its own joins too, and a fiber once its frames or stack move out of its block.
#define WREN_HOLDER_KINDS                                                                           \
  ((1u << OBJ_CLASS) | (1u << OBJ_FN) | (1u << OBJ_FOREIGN) | (1u << OBJ_LIST) | (1u << OBJ_MAP) | \
   (1u << OBJ_MODULE))
void wrenGrayObj(WrenVM* vm, Obj* obj);
void wrenGrayValue(WrenVM* vm, Value value);
void wrenGrayBuffer(WrenVM* vm, ValueBuffer* buffer);
void wrenBlackenObjects(WrenVM* vm);

ObjClass* wrenGetClass(WrenVM* vm, Value value);

#endif
