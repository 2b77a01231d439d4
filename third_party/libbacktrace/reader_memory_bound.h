/* The most memory the trace reader may hold at once, on every target: the
 * allocators in elf/reader_memory.c and pe/reader_memory.c refuse what
 * would go past it. The program's own debug information needs a few MiB;
 * a file that claims more (a compressed section whose stated size is
 * 4 GiB, a sparse section of gigabytes) costs the trace its names, never
 * the report its memory. */
#ifndef HELLO_READER_MEMORY_BOUND_H
#define HELLO_READER_MEMORY_BOUND_H

#include <stddef.h>

#define HELLO_READER_MEMORY_BOUND ((size_t)64 * 1024 * 1024)

/* The message the allocators give libbacktrace's error callback when a
 * request would go past the bound. */
#define HELLO_READER_MEMORY_REFUSED "past the reader's memory bound"

#endif
