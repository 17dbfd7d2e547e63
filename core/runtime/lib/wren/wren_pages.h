#ifndef wren_pages_h
#define wren_pages_h

#include <stdbool.h>
#include <stddef.h>

// The default allocator of the VM. Blocks below WREN_LARGE_BLOCK_BYTES come from the C
// heap. Larger ones (map tables, long lists and strings) get their own anonymous mapping
// that starts on a 2 MiB boundary and asks for transparent huge pages, so filling a fresh
// table takes a few faults instead of one per 4 KiB page. Callable from any thread.
#define WREN_LARGE_BLOCK_BYTES ((size_t)2 << 20)

// realloc semantics: newSize 0 frees and answers NULL; on failure the old block is
// untouched and NULL is answered.
void* wrenPagesReallocate(void* memory, size_t newSize);

// Whether memory is a live large block (false where large blocks are not built).
bool wrenPagesIsLarge(const void* memory);

#endif
