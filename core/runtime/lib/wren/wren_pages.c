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

void* wrenPagesReallocate(void* memory, size_t newSize) {
  size_t oldLength = 0;
  if (lookupBlock(memory, &oldLength)) {
    if (newSize == 0) {
      freeLarge(memory, oldLength);
      return NULL;
    }
    if (newSize >= WREN_LARGE_BLOCK_BYTES) return resizeLarge(memory, oldLength, newSize);
    void* small = malloc(newSize);
    if (small == NULL) return NULL;
    memcpy(small, memory, newSize);
    freeLarge(memory, oldLength);
    return small;
  }

  if (newSize == 0) {
    free(memory);
    return NULL;
  }
  if (newSize < WREN_LARGE_BLOCK_BYTES) return realloc(memory, newSize);

  void* large = newLarge(newSize);
  if (large == NULL) return realloc(memory, newSize);
  if (memory != NULL) {
    size_t oldSize = malloc_usable_size(memory);
    memcpy(large, memory, oldSize < newSize ? oldSize : newSize);
    free(memory);
  }
  return large;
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

bool wrenPagesIsLarge(const void* memory) {
  (void)memory;
  return false;
}

#endif
