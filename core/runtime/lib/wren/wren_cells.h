#ifndef wren_cells_h
#define wren_cells_h

// The VM's small-object cells. Objects up to WREN_CELL_MAX_BYTES are cut from chunks the VM
// asks of its memory function (chunks grow from WREN_CELL_FIRST_CHUNK to WREN_CELL_CHUNK_MAX
// bytes), in WREN_CELL_CLASSES sizes WREN_CELL_GRAIN bytes apart. A freed cell goes on the
// free list of its size; freeing the VM hands the chunks back whole. Cells freed off the VM's
// thread (the collector's sweep worker) go on a list of their own per size, which the VM's
// thread takes over whole when its own list runs dry.
//
// Under AddressSanitizer a cell is poisoned from its free to its next hand-out (the bytes past
// the size asked for stay poisoned while it lives), and the free lists are first in, first
// out, so a freed cell is handed out again as late as possible.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wren.h"

#if defined(__SANITIZE_ADDRESS__)
#define WREN_CELLS_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WREN_CELLS_POISON 1
#endif
#endif
#ifndef WREN_CELLS_POISON
#define WREN_CELLS_POISON 0
#endif

#define WREN_CELL_GRAIN 16
#define WREN_CELL_CLASSES 32
#define WREN_CELL_MAX_BYTES ((size_t)WREN_CELL_GRAIN * WREN_CELL_CLASSES)
#define WREN_CELL_FIRST_CHUNK ((size_t)64 << 10)
#define WREN_CELL_CHUNK_MAX ((size_t)2 << 20)

typedef struct WrenCellChunk WrenCellChunk;

typedef struct {
  void* free[WREN_CELL_CLASSES];    // the VM thread's lists (newest first; oldest first with ASan)
  void* tail[WREN_CELL_CLASSES];    // last cell of each list (kept with ASan only)
  void* remote[WREN_CELL_CLASSES];  // cells freed on other threads (atomic; newest first)
  char* bump;                       // the uncut rest of the newest chunk
  char* bumpEnd;
  WrenCellChunk* chunks;            // every chunk, newest first
  size_t chunkBytes;                // bytes of all chunks
  size_t nextChunk;                 // bytes the next chunk asks for
} WrenCells;

// The class of a cell for size bytes (1 to WREN_CELL_MAX_BYTES), and its cell's bytes.
static inline int wrenCellClass(size_t size) { return (int)((size - 1) / WREN_CELL_GRAIN); }
static inline size_t wrenCellBytes(int cellClass) { return (size_t)(cellClass + 1) * WREN_CELL_GRAIN; }

void wrenCellsInit(WrenCells* cells);

// A cell for size bytes, or NULL when no chunk can be had (the memory function refused even
// the smallest one).
void* wrenCellsTakeSlow(WrenCells* cells, size_t size, WrenReallocateFn reallocate, void* userData);
static inline void* wrenCellsTake(WrenCells* cells, size_t size, WrenReallocateFn reallocate, void* userData) {
#if !WREN_CELLS_POISON
  int cellClass = wrenCellClass(size);
  void* cell = cells->free[cellClass];
  if (cell != NULL) {
    cells->free[cellClass] = *(void**)cell;
    return cell;
  }
#endif
  return wrenCellsTakeSlow(cells, size, reallocate, userData);
}

// Returns a cell of the class to its list; on the VM's thread only.
void wrenCellsGiveSlow(WrenCells* cells, void* cell, int cellClass);
static inline void wrenCellsGive(WrenCells* cells, void* cell, int cellClass) {
#if !WREN_CELLS_POISON
  *(void**)cell = cells->free[cellClass];
  cells->free[cellClass] = cell;
#else
  wrenCellsGiveSlow(cells, cell, cellClass);
#endif
}

// Returns a cell from any thread other than the VM's.
void wrenCellsGiveRemote(WrenCells* cells, void* cell, int cellClass);

// Hands every chunk back to the memory function; every cell is gone after it.
void wrenCellsRelease(WrenCells* cells, WrenReallocateFn reallocate, void* userData);

#endif
