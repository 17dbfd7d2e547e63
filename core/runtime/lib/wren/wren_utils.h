#ifndef wren_utils_h
#define wren_utils_h

#include "wren.h"
#include "wren_common.h"

typedef struct ObjString ObjString;

void* wrenReallocate(WrenVM* vm, void* memory, size_t oldSize, size_t newSize, const char* tag);

// A growable array of one element type; grows to powers of two through the
// tagged allocator ("<Kind>BufferFill", "<Kind>BufferClear").
#define DECLARE_BUFFER(name, type)                                                      \
  typedef struct {                                                                    \
    type* data;                                                                       \
    int count;                                                                        \
    int capacity;                                                                     \
  } name##Buffer;                                                                     \
  void wren##name##BufferInit(name##Buffer* buffer);                                  \
  void wren##name##BufferClear(WrenVM* vm, name##Buffer* buffer);                     \
  void wren##name##BufferFill(WrenVM* vm, name##Buffer* buffer, type data, int count); \
  void wren##name##BufferWrite(WrenVM* vm, name##Buffer* buffer, type data)

#define DEFINE_BUFFER(name, type)                                                                \
  void wren##name##BufferInit(name##Buffer* buffer) {                                            \
    buffer->data = NULL;                                                                         \
    buffer->count = 0;                                                                           \
    buffer->capacity = 0;                                                                        \
  }                                                                                              \
  void wren##name##BufferClear(WrenVM* vm, name##Buffer* buffer) {                               \
    wrenReallocate(vm, buffer->data, 0, 0, #name "BufferClear");                                 \
    wren##name##BufferInit(buffer);                                                              \
  }                                                                                              \
  void wren##name##BufferFill(WrenVM* vm, name##Buffer* buffer, type data, int count) {          \
    if (buffer->capacity < buffer->count + count) {                                              \
      int capacity = wrenPowerOf2Ceil(buffer->count + count);                                    \
      buffer->data = (type*)wrenReallocate(vm, buffer->data, buffer->capacity * sizeof(type),    \
                                           capacity * sizeof(type), #name "BufferFill");         \
      buffer->capacity = capacity;                                                               \
    }                                                                                            \
    for (int i = 0; i < count; i++) buffer->data[buffer->count++] = data;                        \
  }                                                                                              \
  void wren##name##BufferWrite(WrenVM* vm, name##Buffer* buffer, type data) {                    \
    wren##name##BufferFill(vm, buffer, data, 1);                                                 \
  }

DECLARE_BUFFER(Byte, uint8_t);
DECLARE_BUFFER(Int, int);
DECLARE_BUFFER(Ptr, void*);

// A name of a symbol table (method signatures, module variables, class and field names,
// local variable names of the debug information). Names are plain memory owned by their
// table, not collected objects: the collector neither marks nor sweeps them.
typedef struct {
  uint32_t length;
  char value[];  // nul-terminated
} WrenName;

typedef struct {
  WrenName** data;
  int count;
  int capacity;
  uint64_t nameBytes;  // storage of the names themselves
} SymbolTable;

// Debugger tables of a module: one entry per class name.
DECLARE_BUFFER(SymbolTable, SymbolTable);
DECLARE_BUFFER(IntBuffer, IntBuffer);
DECLARE_BUFFER(PtrBuffer, PtrBuffer);

void wrenSymbolTableInit(SymbolTable* symbols);
void wrenSymbolTableClear(WrenVM* vm, SymbolTable* symbols);
int wrenSymbolTableAdd(WrenVM* vm, SymbolTable* symbols, const char* name, size_t length);
int wrenSymbolTableEnsure(WrenVM* vm, SymbolTable* symbols, const char* name, size_t length);
int wrenSymbolTableFind(const SymbolTable* symbols, const char* name, size_t length);
// Bytes a table holds: its array and its names.
uint64_t wrenSymbolTableBytes(const SymbolTable* symbols);

int wrenUtf8EncodeNumBytes(int value);
int wrenUtf8Encode(int value, uint8_t* bytes);
int wrenUtf8Decode(const uint8_t* bytes, uint32_t length);
int wrenUtf8DecodeNumBytes(uint8_t byte);

int wrenPowerOf2Ceil(int n);
uint32_t wrenValidateIndex(uint32_t count, int64_t value);

#endif
