/* The trace reader's memory on ELF targets, in place of libbacktrace's
 * mmap.c: pages mapped for it alone, so that the C library's heap is left
 * as the failed write found it, and no more than HELLO_READER_MEMORY_BOUND
 * of them mapped at once (see ../reader_memory_bound.h). mmap.c maps
 * whatever is asked, and a debug file that claims gigabytes would have them.
 *
 * libbacktrace frees any part of what it was given, with its size (the
 * unused end of a vector, a finished vector's rest), so freed parts go to a
 * short list of free blocks, from which later requests are cut; whole pages
 * of a large freed part (a file's view, an outgrown vector) go back to the
 * system. The state libbacktrace passes is not looked at: the program makes
 * one reader, for one thread (it creates its state unthreaded), and the
 * file access in program_image_only.c, which is given no state, takes its
 * buffers from here too. */

#include "config.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "backtrace.h"
#include "internal.h"

#include "../reader_memory_bound.h"

/* Every block handed out starts at a multiple of this, as in mmap.c: no
 * type libbacktrace keeps needs more. */
#define ALIGNMENT ((size_t)8)
/* The free list's length: a longer one costs each request a longer search;
 * past it the smallest block is given up (leaked) in place of a larger. */
#define FREE_BLOCKS_KEPT 16
/* A freed part at least this long gives its whole pages back. */
#define LARGE_BLOCK ((size_t)64 * 1024)

struct free_block {
    struct free_block* next;
    size_t size; /* this header included */
};

static struct free_block* free_blocks;
static size_t mapped; /* bytes mapped for the reader now */

static size_t round_up(size_t size, size_t unit) {
    return (size + unit - 1) & ~(unit - 1);
}

/* Puts the part at `address` on the free list, or gives it up where it is
 * too small to hold the list's header or smaller than every kept block of
 * a full list. */
static void keep_free(void* address, size_t size) {
    struct free_block** smallest = NULL;
    struct free_block** at;
    struct free_block* block;
    size_t const skipped = round_up((uintptr_t)address, ALIGNMENT) - (uintptr_t)address;
    int count = 0;
    /* A finished vector's rest may start anywhere. */
    if (size < skipped + sizeof(struct free_block)) {
        return;
    }
    address = (char*)address + skipped;
    size -= skipped;
    for (at = &free_blocks; *at != NULL; at = &(*at)->next) {
        if (smallest == NULL || (*at)->size < (*smallest)->size) {
            smallest = at;
        }
        ++count;
    }
    if (count >= FREE_BLOCKS_KEPT) {
        if (size <= (*smallest)->size) {
            return;
        }
        *smallest = (*smallest)->next;
    }
    block = address;
    block->next = free_blocks;
    block->size = size;
    free_blocks = block;
}

/* Tells libbacktrace that a request would go past the bound; NULL, for the
 * request to give back. */
static void* refused(backtrace_error_callback error_callback, void* data) {
    if (error_callback != NULL) {
        error_callback(data, HELLO_READER_MEMORY_REFUSED, ENOMEM);
    }
    return NULL;
}

/* Maps `size` bytes, a multiple of the page size, where the bound allows. */
static void* map_pages(size_t size, backtrace_error_callback error_callback, void* data) {
    void* pages;
    if (size > HELLO_READER_MEMORY_BOUND - mapped) {
        return refused(error_callback, data);
    }
    pages = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        if (error_callback != NULL) {
            error_callback(data, "mmap", errno);
        }
        return NULL;
    }
    mapped += size;
    return pages;
}

void* backtrace_alloc(struct backtrace_state* state, size_t size, backtrace_error_callback error_callback,
                      void* data) {
    size_t const page = (size_t)getpagesize();
    struct free_block** at;
    size_t rounded;
    size_t pages;
    char* block;
    (void)state;
    if (size > HELLO_READER_MEMORY_BOUND) {
        return refused(error_callback, data);
    }
    rounded = round_up(size != 0 ? size : 1, ALIGNMENT);
    for (at = &free_blocks; *at != NULL; at = &(*at)->next) {
        if ((*at)->size >= rounded) {
            struct free_block* const found = *at;
            *at = found->next;
            keep_free((char*)found + rounded, found->size - rounded);
            return found;
        }
    }
    pages = round_up(rounded, page);
    block = map_pages(pages, error_callback, data);
    if (block != NULL) {
        keep_free(block + rounded, pages - rounded);
    }
    return block;
}

void backtrace_free(struct backtrace_state* state, void* address, size_t size,
                    backtrace_error_callback error_callback, void* data) {
    size_t const page = (size_t)getpagesize();
    uintptr_t const start = round_up((uintptr_t)address, page);
    uintptr_t const end = ((uintptr_t)address + size) & ~(uintptr_t)(page - 1);
    (void)state;
    (void)error_callback;
    (void)data;
    if (address == NULL) {
        return;
    }
    /* The whole pages inside the part go back; what it holds of the pages
     * at its ends may share them with blocks still in use. */
    if (size >= LARGE_BLOCK && end > start && munmap((void*)start, end - start) == 0) {
        mapped -= end - start;
        keep_free(address, start - (uintptr_t)address);
        keep_free((void*)end, (uintptr_t)address + size - end);
        return;
    }
    keep_free(address, size);
}

/* A vector grows by a new block and a copy: pages cannot be resized in
 * place. Its room doubles (sixteen elements at first), in whole pages once
 * it passes one, and is always a multiple of ALIGNMENT, so that the
 * vector's end is where a freed rest may start. */
void* backtrace_vector_grow(struct backtrace_state* state, size_t size,
                            backtrace_error_callback error_callback, void* data,
                            struct backtrace_vector* vec) {
    void* grown;
    if (size > vec->alc) {
        size_t const page = (size_t)getpagesize();
        size_t total;
        if (size > HELLO_READER_MEMORY_BOUND || vec->size > HELLO_READER_MEMORY_BOUND - size) {
            return refused(error_callback, data);
        }
        total = vec->size == 0 ? 16 * size : 2 * (vec->size + size);
        if (total > HELLO_READER_MEMORY_BOUND) {
            total = vec->size + size;
        }
        total = round_up(total, total < page ? ALIGNMENT : page);
        grown = backtrace_alloc(state, total, error_callback, data);
        if (grown == NULL) {
            return NULL;
        }
        if (vec->base != NULL) {
            memcpy(grown, vec->base, vec->size);
            backtrace_free(state, vec->base, vec->size + vec->alc, error_callback, data);
        }
        vec->base = grown;
        vec->alc = total - vec->size;
    }
    grown = (char*)vec->base + vec->size;
    vec->size += size;
    vec->alc -= size;
    return grown;
}

/* The finished elements stay where they are; the vector goes on in the
 * room after them. */
void* backtrace_vector_finish(struct backtrace_state* state, struct backtrace_vector* vec,
                              backtrace_error_callback error_callback, void* data) {
    void* const finished = vec->base;
    (void)state;
    (void)error_callback;
    (void)data;
    vec->base = (char*)vec->base + vec->size;
    vec->size = 0;
    return finished;
}

int backtrace_vector_release(struct backtrace_state* state, struct backtrace_vector* vec,
                             backtrace_error_callback error_callback, void* data) {
    size_t const used = round_up(vec->size, ALIGNMENT);
    size_t const total = vec->size + vec->alc;
    if (total > used) {
        backtrace_free(state, (char*)vec->base + used, total - used, error_callback, data);
    }
    vec->alc = 0;
    if (vec->size == 0) {
        vec->base = NULL;
    }
    return 1;
}
