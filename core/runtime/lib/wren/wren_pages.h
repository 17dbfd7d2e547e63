#ifndef wren_pages_h
#define wren_pages_h

#include <stdbool.h>
#include <stddef.h>

// The default allocator of the VM. Small blocks come from the C heap. Blocks from
// WREN_LARGE_BLOCK_BYTES up (map tables, long lists and strings) get their own anonymous
// mapping that starts on a 2 MiB boundary and asks for transparent huge pages, so filling a
// fresh table takes a few faults instead of one per 4 KiB page. Blocks from
// WREN_POOL_MIN_BYTES up to that share one retained 2 MiB region while it has room.
// Callable from any thread.
//
// Under AddressSanitizer the VM keeps every block on the C heap, so that the sanitizer
// guards map tables and long lists too; the allocator itself is still built and tested.
#if defined(__SANITIZE_ADDRESS__)
#define WREN_VM_USES_PAGES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WREN_VM_USES_PAGES 0
#endif
#endif
#ifndef WREN_VM_USES_PAGES
#define WREN_VM_USES_PAGES 1
#endif

#define WREN_LARGE_BLOCK_BYTES ((size_t)2 << 20)
#define WREN_POOL_MIN_BYTES ((size_t)128 << 10)

// A 2 MiB region of mid-size blocks. The VM's default allocator uses the shared one, which
// every VM of the process draws from; a region of one's own starts empty (tests).
typedef struct WrenPageRegion WrenPageRegion;

// What a region holds: its live blocks and their bytes (whole runs of units).
typedef struct {
  size_t blocks;
  size_t bytes;
} WrenPageUse;

// realloc semantics: newSize 0 frees and answers NULL; on failure the old block is
// untouched and NULL is answered.
void* wrenPagesReallocate(void* memory, size_t newSize);
// The same with the mid-size blocks cut from region (NULL: the shared one). A block must
// always come back to the region it was taken with.
void* wrenPagesReallocateIn(WrenPageRegion* region, void* memory, size_t newSize);

// A region of one's own (NULL where these are not built), mapped on first use. Freeing
// refuses (false) while it still holds a block, and never frees the shared region.
WrenPageRegion* wrenPageRegionNew(void);
bool wrenPageRegionFree(WrenPageRegion* region);
// region NULL: the shared one.
WrenPageUse wrenPageRegionUse(const WrenPageRegion* region);

// Whether memory is a live large block, or a live block of the shared region or of region
// (all false where these are not built).
bool wrenPagesIsLarge(const void* memory);
bool wrenPagesIsPooled(const void* memory);
bool wrenPagesIsPooledIn(const WrenPageRegion* region, const void* memory);

#endif
