#include "wren_cells.h"

#include <string.h>

#if WREN_CELLS_POISON
#include <sanitizer/asan_interface.h>
#define CELLS_POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define CELLS_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#else
#define CELLS_POISON(address, size) ((void)(address), (void)(size))
#define CELLS_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// A chunk starts with this header; its cells follow.
struct WrenCellChunk {
  WrenCellChunk* next;
  size_t bytes;
};

#define CELLS_CHUNK_HEADER ((sizeof(WrenCellChunk) + WREN_CELL_GRAIN - 1) / WREN_CELL_GRAIN * WREN_CELL_GRAIN)
// Below this a refused chunk is not asked for again at half the size.
#define CELLS_CHUNK_MIN ((size_t)4 << 10)

// The link word of a free cell, read and written through the poison.
static void* cellsNext(void* cell) {
  CELLS_UNPOISON(cell, sizeof(void*));
  void* next = *(void**)cell;
  CELLS_POISON(cell, sizeof(void*));
  return next;
}

static void cellsSetNext(void* cell, void* next) {
  CELLS_UNPOISON(cell, sizeof(void*));
  *(void**)cell = next;
  CELLS_POISON(cell, sizeof(void*));
}

// A cell leaving the free state: its first size bytes become usable.
static void* cellsHandOut(void* cell, size_t size) {
  CELLS_UNPOISON(cell, size);
  (void)size;
  return cell;
}

void wrenCellsInit(WrenCells* cells) {
  memset(cells, 0, sizeof(*cells));
  cells->nextChunk = WREN_CELL_FIRST_CHUNK;
}

void wrenCellsGiveSlow(WrenCells* cells, void* cell, int cellClass) {
#if WREN_CELLS_POISON
  CELLS_POISON(cell, wrenCellBytes(cellClass));
  cellsSetNext(cell, NULL);
  if (cells->tail[cellClass] != NULL) {
    cellsSetNext(cells->tail[cellClass], cell);
  } else {
    cells->free[cellClass] = cell;
  }
  cells->tail[cellClass] = cell;
#else
  *(void**)cell = cells->free[cellClass];
  cells->free[cellClass] = cell;
#endif
}

void wrenCellsGiveRemote(WrenCells* cells, void* cell, int cellClass) {
  CELLS_POISON(cell, wrenCellBytes(cellClass));
  void* head = __atomic_load_n(&cells->remote[cellClass], __ATOMIC_RELAXED);
  do {
    cellsSetNext(cell, head);
  } while (!__atomic_compare_exchange_n(&cells->remote[cellClass], &head, cell, true, __ATOMIC_RELEASE,
                                        __ATOMIC_RELAXED));
}

// Takes the cells freed on other threads as the class's list (which is empty).
static bool cellsAdoptRemote(WrenCells* cells, int cellClass) {
  if (__atomic_load_n(&cells->remote[cellClass], __ATOMIC_RELAXED) == NULL) return false;
  void* taken = __atomic_exchange_n(&cells->remote[cellClass], NULL, __ATOMIC_ACQUIRE);
  if (taken == NULL) return false;
  cells->free[cellClass] = taken;
#if WREN_CELLS_POISON
  void* last = taken;
  for (void* next = cellsNext(last); next != NULL; next = cellsNext(last)) last = next;
  cells->tail[cellClass] = last;
#endif
  return true;
}

// Gets a new chunk for the bump range; the rest of the old range becomes a free cell.
static bool cellsNewChunk(WrenCells* cells, WrenReallocateFn reallocate, void* userData) {
  size_t want = cells->nextChunk;
  WrenCellChunk* chunk = NULL;
  while (chunk == NULL) {
    chunk = (WrenCellChunk*)reallocate(NULL, want, userData);
    if (chunk != NULL) break;
    if (want / 2 < CELLS_CHUNK_MIN) return false;
    want /= 2;
  }
  size_t rest = cells->bump != NULL ? (size_t)(cells->bumpEnd - cells->bump) : 0;
  if (rest >= WREN_CELL_GRAIN) {
    wrenCellsGiveSlow(cells, cells->bump, wrenCellClass(rest));
  }
  chunk->next = cells->chunks;
  chunk->bytes = want;
  cells->chunks = chunk;
  cells->chunkBytes += want;
  if (want == cells->nextChunk && want < WREN_CELL_CHUNK_MAX) cells->nextChunk = want * 2;
  cells->bump = (char*)chunk + CELLS_CHUNK_HEADER;
  cells->bumpEnd = (char*)chunk + want;
  CELLS_POISON(cells->bump, (size_t)(cells->bumpEnd - cells->bump));
  return true;
}

void* wrenCellsTakeSlow(WrenCells* cells, size_t size, WrenReallocateFn reallocate, void* userData) {
  int cellClass = wrenCellClass(size);
  if (cells->free[cellClass] != NULL || cellsAdoptRemote(cells, cellClass)) {
    void* cell = cells->free[cellClass];
    void* next = cellsNext(cell);
    cells->free[cellClass] = next;
    if (next == NULL) cells->tail[cellClass] = NULL;
    return cellsHandOut(cell, size);
  }
  size_t bytes = wrenCellBytes(cellClass);
  bool fits = cells->bump != NULL && (size_t)(cells->bumpEnd - cells->bump) >= bytes;
  if (!fits && !cellsNewChunk(cells, reallocate, userData)) return NULL;
  void* cell = cells->bump;
  cells->bump += bytes;
  return cellsHandOut(cell, size);
}

void wrenCellsRelease(WrenCells* cells, WrenReallocateFn reallocate, void* userData) {
  WrenCellChunk* chunk = cells->chunks;
  while (chunk != NULL) {
    WrenCellChunk* next = chunk->next;
    CELLS_UNPOISON(chunk, chunk->bytes);
    reallocate(chunk, 0, userData);
    chunk = next;
  }
  wrenCellsInit(cells);
}
