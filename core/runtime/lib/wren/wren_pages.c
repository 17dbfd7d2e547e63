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

// Mid-size blocks (WREN_POOL_MIN_BYTES up to the large threshold) share a retained 2 MiB
// region with huge pages, cut into 128 KiB units: a block takes a power-of-two run of units
// aligned to its size. A growing table's steps (128 KiB to 1 MiB) then reuse pages that are
// already in place instead of faulting in a fresh mapping each time. When the region is full
// the C heap serves the request. Every region's fields are guarded by largeLock.
#define POOL_UNIT WREN_POOL_MIN_BYTES
#define POOL_UNITS ((int)(LARGE_ALIGN / POOL_UNIT))

struct WrenPageRegion {
  char* base;     // mapped on first use
  bool refused;   // the mapping failed once: the C heap serves every request
  uint32_t used;  // one bit per unit
  uint8_t runUnits[POOL_UNITS];  // units of the block starting at each unit, else 0
};

// The region of the VM's default allocator, kept for the life of the process.
static WrenPageRegion sharedRegion;

static WrenPageRegion* regionOrShared(WrenPageRegion* region) {
  return region != NULL ? region : &sharedRegion;
}

static int unitsFor(size_t size) {
  int units = 1;
  while ((size_t)units * POOL_UNIT < size) units *= 2;
  return units;
}

static uint32_t runMask(int units) { return units >= 32 ? 0xffffffffu : ((1u << units) - 1); }

// Units of the block of region at memory, or 0. Only unit-aligned pointers can be pooled.
static int pooledUnits(const WrenPageRegion* region, const void* memory) {
  if (memory == NULL || ((uintptr_t)memory & (POOL_UNIT - 1)) != 0) return 0;
  pthread_mutex_lock(&largeLock);
  int units = 0;
  const char* base = region->base;
  if (base != NULL && (const char*)memory >= base && (const char*)memory < base + LARGE_ALIGN) {
    units = region->runUnits[((const char*)memory - base) / POOL_UNIT];
  }
  pthread_mutex_unlock(&largeLock);
  return units;
}

static void* newPooled(WrenPageRegion* region, size_t size) {
  int units = unitsFor(size);
  uint32_t mask = runMask(units);
  void* memory = NULL;
  pthread_mutex_lock(&largeLock);
  if (region->base == NULL && !region->refused) {
    region->base = (char*)mapAligned(LARGE_ALIGN);
    region->refused = region->base == NULL;
  }
  if (region->base != NULL) {
    for (int start = 0; start + units <= POOL_UNITS; start += units) {
      if ((region->used & (mask << start)) != 0) continue;
      region->used |= mask << start;
      region->runUnits[start] = (uint8_t)units;
      memory = region->base + (size_t)start * POOL_UNIT;
      break;
    }
  }
  pthread_mutex_unlock(&largeLock);
  return memory;
}

static void freePooled(WrenPageRegion* region, void* memory) {
  pthread_mutex_lock(&largeLock);
  int start = (int)(((char*)memory - region->base) / POOL_UNIT);
  region->used &= ~(runMask(region->runUnits[start]) << start);
  region->runUnits[start] = 0;
  pthread_mutex_unlock(&largeLock);
}

typedef enum { BLOCK_HEAP, BLOCK_POOLED, BLOCK_LARGE } BlockKind;

static BlockKind kindFor(size_t size) {
  if (size >= WREN_LARGE_BLOCK_BYTES) return BLOCK_LARGE;
  if (size >= WREN_POOL_MIN_BYTES) return BLOCK_POOLED;
  return BLOCK_HEAP;
}

void* wrenPagesReallocateIn(WrenPageRegion* region, void* memory, size_t newSize) {
  region = regionOrShared(region);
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
  int units = pooledUnits(region, memory);
  if (units > 0) {
    kind = BLOCK_POOLED;
    oldSize = (size_t)units * POOL_UNIT;
  } else if (lookupBlock(memory, &oldSize)) {
    kind = BLOCK_LARGE;
  }

  if (newSize == 0) {
    if (kind == BLOCK_POOLED) freePooled(region, memory);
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
  if (want == BLOCK_POOLED) block = newPooled(region, newSize);
  if (block == NULL) {
    // Not available: the C heap takes it.
    if (kind == BLOCK_HEAP) return realloc(memory, newSize);
    block = malloc(newSize);
    if (block == NULL) return NULL;
  }
  if (memory != NULL) {
    if (kind == BLOCK_HEAP) oldSize = malloc_usable_size(memory);
    memcpy(block, memory, oldSize < newSize ? oldSize : newSize);
    if (kind == BLOCK_POOLED) freePooled(region, memory);
    else if (kind == BLOCK_LARGE) freeLarge(memory, oldSize);
    else free(memory);
  }
  return block;
}

void* wrenPagesReallocate(void* memory, size_t newSize) { return wrenPagesReallocateIn(NULL, memory, newSize); }

bool wrenPagesIsPooledIn(const WrenPageRegion* region, const void* memory) {
  return pooledUnits(region != NULL ? region : &sharedRegion, memory) > 0;
}

bool wrenPagesIsPooled(const void* memory) { return wrenPagesIsPooledIn(NULL, memory); }

WrenPageRegion* wrenPageRegionNew(void) { return (WrenPageRegion*)calloc(1, sizeof(WrenPageRegion)); }

bool wrenPageRegionFree(WrenPageRegion* region) {
  if (region == NULL || region == &sharedRegion) return false;
  pthread_mutex_lock(&largeLock);
  bool empty = region->used == 0;
  pthread_mutex_unlock(&largeLock);
  if (!empty) return false;
  if (region->base != NULL) munmap(region->base, LARGE_ALIGN);
  free(region);
  return true;
}

WrenPageUse wrenPageRegionUse(const WrenPageRegion* region) {
  if (region == NULL) region = &sharedRegion;
  WrenPageUse use = {0, 0};
  pthread_mutex_lock(&largeLock);
  for (int i = 0; i < POOL_UNITS; i++) {
    if (region->runUnits[i] == 0) continue;
    use.blocks++;
    use.bytes += (size_t)region->runUnits[i] * POOL_UNIT;
  }
  pthread_mutex_unlock(&largeLock);
  return use;
}

bool wrenPagesIsLarge(const void* memory) { return lookupBlock(memory, NULL); }

#else

void* wrenPagesReallocate(void* memory, size_t newSize) {
  if (newSize == 0) {
    free(memory);
    return NULL;
  }
  return realloc(memory, newSize);
}

void* wrenPagesReallocateIn(WrenPageRegion* region, void* memory, size_t newSize) {
  (void)region;
  return wrenPagesReallocate(memory, newSize);
}

WrenPageRegion* wrenPageRegionNew(void) { return NULL; }

bool wrenPageRegionFree(WrenPageRegion* region) {
  (void)region;
  return false;
}

WrenPageUse wrenPageRegionUse(const WrenPageRegion* region) {
  (void)region;
  WrenPageUse use = {0, 0};
  return use;
}

bool wrenPagesIsPooledIn(const WrenPageRegion* region, const void* memory) {
  (void)region;
  (void)memory;
  return false;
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
