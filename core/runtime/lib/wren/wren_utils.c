#include "wren_utils.h"

#include <string.h>

#include "wren_value.h"
#include "wren_vm.h"

DEFINE_BUFFER(Byte, uint8_t)
DEFINE_BUFFER(Int, int)
DEFINE_BUFFER(Ptr, void*)
DEFINE_BUFFER(SymbolTable, SymbolTable)
DEFINE_BUFFER(IntBuffer, IntBuffer)
DEFINE_BUFFER(PtrBuffer, PtrBuffer)

void wrenSymbolTableInit(SymbolTable* symbols) {
  symbols->data = NULL;
  symbols->count = 0;
  symbols->capacity = 0;
  symbols->nameBytes = 0;
}

void wrenSymbolTableClear(WrenVM* vm, SymbolTable* symbols) {
  for (int i = 0; i < symbols->count; i++) wrenReallocate(vm, symbols->data[i], 0, 0, "SymbolTableClear");
  wrenReallocate(vm, symbols->data, 0, 0, "SymbolTableClear");
  wrenSymbolTableInit(symbols);
}

int wrenSymbolTableAdd(WrenVM* vm, SymbolTable* symbols, const char* name, size_t length) {
  if (symbols->count >= symbols->capacity) {
    int capacity = wrenPowerOf2Ceil(symbols->count + 1);
    symbols->data = (WrenName**)wrenReallocate(vm, symbols->data, sizeof(WrenName*) * (size_t)symbols->capacity,
                                               sizeof(WrenName*) * (size_t)capacity, "SymbolTableAdd");
    symbols->capacity = capacity;
  }
  size_t bytes = sizeof(WrenName) + length + 1;
  WrenName* symbol = (WrenName*)wrenReallocate(vm, NULL, 0, bytes, "SymbolTableAdd");
  symbol->length = (uint32_t)length;
  if (length > 0) memcpy(symbol->value, name, length);
  symbol->value[length] = '\0';
  symbols->data[symbols->count++] = symbol;
  symbols->nameBytes += bytes;
  return symbols->count - 1;
}

int wrenSymbolTableEnsure(WrenVM* vm, SymbolTable* symbols, const char* name, size_t length) {
  int existing = wrenSymbolTableFind(symbols, name, length);
  if (existing != -1) return existing;
  return wrenSymbolTableAdd(vm, symbols, name, length);
}

int wrenSymbolTableFind(const SymbolTable* symbols, const char* name, size_t length) {
  for (int i = 0; i < symbols->count; i++) {
    const WrenName* symbol = symbols->data[i];
    if (symbol->length == length && memcmp(symbol->value, name, length) == 0) return i;
  }
  return -1;
}

uint64_t wrenSymbolTableBytes(const SymbolTable* symbols) {
  return (uint64_t)symbols->capacity * sizeof(WrenName*) + symbols->nameBytes;
}

int wrenUtf8EncodeNumBytes(int value) {
  ASSERT(value >= 0, "Cannot encode a negative value.");
  if (value < 0x80) return 1;
  if (value < 0x800) return 2;
  if (value < 0x10000) return 3;
  if (value <= 0x10ffff) return 4;
  return 0;
}

int wrenUtf8Encode(int value, uint8_t* bytes) {
  if (value < 0x80) {
    bytes[0] = (uint8_t)value;
    return 1;
  }
  if (value < 0x800) {
    bytes[0] = (uint8_t)(0xc0 | (value >> 6));
    bytes[1] = (uint8_t)(0x80 | (value & 0x3f));
    return 2;
  }
  if (value < 0x10000) {
    bytes[0] = (uint8_t)(0xe0 | (value >> 12));
    bytes[1] = (uint8_t)(0x80 | ((value >> 6) & 0x3f));
    bytes[2] = (uint8_t)(0x80 | (value & 0x3f));
    return 3;
  }
  if (value <= 0x10ffff) {
    bytes[0] = (uint8_t)(0xf0 | (value >> 18));
    bytes[1] = (uint8_t)(0x80 | ((value >> 12) & 0x3f));
    bytes[2] = (uint8_t)(0x80 | ((value >> 6) & 0x3f));
    bytes[3] = (uint8_t)(0x80 | (value & 0x3f));
    return 4;
  }
  UNREACHABLE();
  return 0;
}

int wrenUtf8Decode(const uint8_t* bytes, uint32_t length) {
  if (length == 0) return -1;
  int value;
  uint32_t remaining;
  uint8_t lead = bytes[0];
  if (lead <= 0x7f) return lead;
  if ((lead & 0xe0) == 0xc0) {
    value = lead & 0x1f;
    remaining = 1;
  } else if ((lead & 0xf0) == 0xe0) {
    value = lead & 0x0f;
    remaining = 2;
  } else if ((lead & 0xf8) == 0xf0) {
    value = lead & 0x07;
    remaining = 3;
  } else {
    return -1;  // continuation byte or 0xf8 and above
  }
  if (remaining > length - 1) return -1;
  for (uint32_t i = 1; i <= remaining; i++) {
    if ((bytes[i] & 0xc0) != 0x80) return -1;
    value = (value << 6) | (bytes[i] & 0x3f);
  }
  return value;
}

int wrenUtf8DecodeNumBytes(uint8_t byte) {
  if ((byte & 0xc0) == 0x80) return 0;
  if ((byte & 0xf8) == 0xf0) return 4;
  if ((byte & 0xf0) == 0xe0) return 3;
  if ((byte & 0xe0) == 0xc0) return 2;
  return 1;
}

int wrenPowerOf2Ceil(int n) {
  if (n <= 0) return 0;
  uint32_t v = (uint32_t)n - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return (int)(v + 1);
}

uint32_t wrenValidateIndex(uint32_t count, int64_t value) {
  if (value < 0) value += count;
  if (value >= 0 && value < (int64_t)count) return (uint32_t)value;
  return UINT32_MAX;
}
