#if defined(__linux__)
#define _GNU_SOURCE
#endif

#include "wren_pages.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__linux__)

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// Large blocks start on this boundary, the size of a transparent huge page.
#define LARGE_ALIGN ((uintptr_t)2 << 20)

typedef struct {
  uintptr_t start;
  size_t length;  // mapped bytes, a whole number of pages
} LargeBlock;

// Every live large block. Only pointers on a LARGE_ALIGN boundary are looked up, so
// C heap blocks almost never reach the lock.
static pthread_mutex_t largeLock = PTHREAD_MUTEX_INITIALIZER;
static LargeBlock* largeBlocks = NULL;
static size_t largeCount = 0;
static size_t largeCapacity = 0;

static size_t pageBytes(void) {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? (size_t)size : 4096;
}

static size_t roundToPages(size_t size) {
  size_t page = pageBytes();
  return (size + page - 1) & ~(page - 1);
}

// Index of the block starting at start, or largeCount. Caller holds the lock.
static size_t findBlock(uintptr_t start) {
  for (size_t i = 0; i < largeCount; i++) {
    if (largeBlocks[i].start == start) return i;
  }
  return largeCount;
}

static bool lookupBlock(const void* memory, size_t* length) {
  uintptr_t start = (uintptr_t)memory;
  if (memory == NULL || (start & (LARGE_ALIGN - 1)) != 0) return false;
  pthread_mutex_lock(&largeLock);
  size_t index = findBlock(start);
  bool found = index < largeCount;
  if (found && length != NULL) *length = largeBlocks[index].length;
  pthread_mutex_unlock(&largeLock);
  return found;
}

static bool addBlock(uintptr_t start, size_t length) {
  pthread_mutex_lock(&largeLock);
  if (largeCount == largeCapacity) {
    size_t capacity = largeCapacity == 0 ? 16 : largeCapacity * 2;
    LargeBlock* grown = (LargeBlock*)realloc(largeBlocks, capacity * sizeof(LargeBlock));
    if (grown == NULL) {
      pthread_mutex_unlock(&largeLock);
      return false;
    }
    largeBlocks = grown;
    largeCapacity = capacity;
  }
  largeBlocks[largeCount].start = start;
  largeBlocks[largeCount].length = length;
  largeCount++;
  pthread_mutex_unlock(&largeLock);
  return true;
}

// Replaces the record of oldStart (moved to newStart, now length bytes).
static void updateBlock(uintptr_t oldStart, uintptr_t newStart, size_t length) {
  pthread_mutex_lock(&largeLock);
  size_t index = findBlock(oldStart);
  if (index < largeCount) {
    largeBlocks[index].start = newStart;
    largeBlocks[index].length = length;
  }
  pthread_mutex_unlock(&largeLock);
}

static void removeBlock(uintptr_t start) {
  pthread_mutex_lock(&largeLock);
  size_t index = findBlock(start);
  if (index < largeCount) largeBlocks[index] = largeBlocks[--largeCount];
  pthread_mutex_unlock(&largeLock);
}

// Maps length bytes (whole pages) at a LARGE_ALIGN boundary, with huge pages asked for.
static void* mapAligned(size_t length) {
  size_t span = length + LARGE_ALIGN - pageBytes();
  char* raw = (char*)mmap(NULL, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return NULL;
  uintptr_t start = ((uintptr_t)raw + LARGE_ALIGN - 1) & ~(LARGE_ALIGN - 1);
  size_t head = (size_t)(start - (uintptr_t)raw);
  size_t tail = span - head - length;
  if (head > 0) munmap(raw, head);
  if (tail > 0) munmap((char*)start + length, tail);
  // Refused where the kernel has no huge pages; the mapping works either way.
  madvise((void*)start, length, MADV_HUGEPAGE);
  return (void*)start;
}

static void* newLarge(size_t size) {
  size_t length = roundToPages(size);
  void* memory = mapAligned(length);
  if (memory == NULL) return NULL;
  if (!addBlock((uintptr_t)memory, length)) {
    munmap(memory, length);
    return NULL;
  }
  return memory;
}

static void freeLarge(void* memory, size_t length) {
  removeBlock((uintptr_t)memory);
  munmap(memory, length);
}

// A large block to a new large size. The pages move with the mapping; nothing is copied.
static void* resizeLarge(void* memory, size_t oldLength, size_t newSize) {
  size_t length = roundToPages(newSize);
  if (length == oldLength) return memory;
  if (length < oldLength) {
    munmap((char*)memory + length, oldLength - length);
    updateBlock((uintptr_t)memory, (uintptr_t)memory, length);
    return memory;
  }
  void* grown = mremap(memory, oldLength, length, 0);
  if (grown == MAP_FAILED) {
    // No room behind it: reserve an aligned range and move the block there.
    void* target = mapAligned(length);
    if (target == NULL) return NULL;
    grown = mremap(memory, oldLength, length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (grown == MAP_FAILED) {
      munmap(target, length);
      return NULL;
    }
  }
  updateBlock((uintptr_t)memory, (uintptr_t)grown, length);
  return grown;
}

// Mid-size blocks (WREN_POOL_MIN_BYTES up to the large threshold) share one retained 2 MiB
// region with huge pages, cut into 128 KiB units: a block takes a power-of-two run of units
// aligned to its size. A growing table's steps (128 KiB to 1 MiB) then reuse pages that are
// already in place instead of faulting in a fresh mapping each time. When the region is full
// the C heap serves the request.
#define POOL_UNIT WREN_POOL_MIN_BYTES
#define POOL_UNITS ((int)(LARGE_ALIGN / POOL_UNIT))

static char* pool = NULL;
static bool poolRefused = false;
static uint32_t poolUsed = 0;            // one bit per unit
static uint8_t poolRunUnits[POOL_UNITS];  // units of the block starting at each unit, else 0

static int unitsFor(size_t size) {
  int units = 1;
  while ((size_t)units * POOL_UNIT < size) units *= 2;
  return units;
}

// Units of the pooled block at memory, or 0. Only unit-aligned pointers can be pooled.
static int pooledUnits(const void* memory) {
  if (memory == NULL || ((uintptr_t)memory & (POOL_UNIT - 1)) != 0) return 0;
  pthread_mutex_lock(&largeLock);
  int units = 0;
  if (pool != NULL && (const char*)memory >= pool && (const char*)memory < pool + LARGE_ALIGN) {
    units = poolRunUnits[((const char*)memory - pool) / POOL_UNIT];
  }
  pthread_mutex_unlock(&largeLock);
  return units;
}

static void* newPooled(size_t size) {
  int units = unitsFor(size);
  uint32_t mask = units == 32 ? 0xffffffffu : ((1u << units) - 1);
  void* memory = NULL;
  pthread_mutex_lock(&largeLock);
  if (pool == NULL && !poolRefused) {
    pool = (char*)mapAligned(LARGE_ALIGN);
    poolRefused = pool == NULL;
  }
  if (pool != NULL) {
    for (int start = 0; start + units <= POOL_UNITS; start += units) {
      if ((poolUsed & (mask << start)) != 0) continue;
      poolUsed |= mask << start;
      poolRunUnits[start] = (uint8_t)units;
      memory = pool + (size_t)start * POOL_UNIT;
      break;
    }
  }
  pthread_mutex_unlock(&largeLock);
  return memory;
}

static void freePooled(void* memory) {
  pthread_mutex_lock(&largeLock);
  int start = (int)(((char*)memory - pool) / POOL_UNIT);
  int units = poolRunUnits[start];
  uint32_t mask = units == 32 ? 0xffffffffu : ((1u << units) - 1);
  poolUsed &= ~(mask << start);
  poolRunUnits[start] = 0;
  pthread_mutex_unlock(&largeLock);
}

typedef enum { BLOCK_HEAP, BLOCK_POOLED, BLOCK_LARGE } BlockKind;

static BlockKind kindFor(size_t size) {
  if (size >= WREN_LARGE_BLOCK_BYTES) return BLOCK_LARGE;
  if (size >= WREN_POOL_MIN_BYTES) return BLOCK_POOLED;
  return BLOCK_HEAP;
}

void* wrenPagesReallocate(void* memory, size_t newSize) {
  // Most calls: a small size and a C heap block (pooled and large blocks are unit-aligned).
  if (newSize < WREN_POOL_MIN_BYTES && ((uintptr_t)memory & (POOL_UNIT - 1)) != 0) {
    if (newSize == 0) {
      free(memory);
      return NULL;
    }
    return realloc(memory, newSize);
  }
  if (memory == NULL && newSize < WREN_POOL_MIN_BYTES) return newSize == 0 ? NULL : malloc(newSize);

  BlockKind kind = BLOCK_HEAP;
  size_t oldSize = 0;
  int units = pooledUnits(memory);
  if (units > 0) {
    kind = BLOCK_POOLED;
    oldSize = (size_t)units * POOL_UNIT;
  } else if (lookupBlock(memory, &oldSize)) {
    kind = BLOCK_LARGE;
  }

  if (newSize == 0) {
    if (kind == BLOCK_POOLED) freePooled(memory);
    else if (kind == BLOCK_LARGE) freeLarge(memory, oldSize);
    else free(memory);
    return NULL;
  }

  BlockKind want = kindFor(newSize);
  if (kind == BLOCK_LARGE && want == BLOCK_LARGE) return resizeLarge(memory, oldSize, newSize);
  if (kind == BLOCK_POOLED && want == BLOCK_POOLED && unitsFor(newSize) == units) return memory;
  if (kind == BLOCK_HEAP && want == BLOCK_HEAP) return realloc(memory, newSize);

  void* block = NULL;
  if (want == BLOCK_LARGE) block = newLarge(newSize);
  if (want == BLOCK_POOLED) block = newPooled(newSize);
  if (block == NULL) {
    // Not available: the C heap takes it.
    if (kind == BLOCK_HEAP) return realloc(memory, newSize);
    block = malloc(newSize);
    if (block == NULL) return NULL;
  }
  if (memory != NULL) {
    if (kind == BLOCK_HEAP) oldSize = malloc_usable_size(memory);
    memcpy(block, memory, oldSize < newSize ? oldSize : newSize);
    if (kind == BLOCK_POOLED) freePooled(memory);
    else if (kind == BLOCK_LARGE) freeLarge(memory, oldSize);
    else free(memory);
  }
  return block;
}

bool wrenPagesIsPooled(const void* memory) { return pooledUnits(memory) > 0; }

bool wrenPagesIsLarge(const void* memory) { return lookupBlock(memory, NULL); }

#else

void* wrenPagesReallocate(void* memory, size_t newSize) {
  if (newSize == 0) {
    free(memory);
    return NULL;
  }
  return realloc(memory, newSize);
}

bool wrenPagesIsLarge(const void* memory) {
  (void)memory;
  return false;
}

bool wrenPagesIsPooled(const void* memory) {
  (void)memory;
  return false;
}

#endif
