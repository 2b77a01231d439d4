/* The trace reader's memory on PE targets, in place of libbacktrace's
 * alloc.c: the C runtime's malloc, as there, with two differences.
 * - No more than HELLO_READER_MEMORY_BOUND is held at once (see
 *   ../reader_memory_bound.h), counted by the sizes libbacktrace gives
 *   with each request and each free: a file that claims gigabytes costs the
 *   trace its names, not the report its memory.
 * - A vector whose shrinking realloc fails keeps its block, room and all:
 *   alloc.c sets its base to null there and keeps its size, and the reader
 *   then reads through null (an access violation when memory runs out at
 *   that allocation). Nothing is lost by a block larger than it needs.
 * The state libbacktrace passes is not looked at: the program makes one
 * reader, for one thread. */

#include "config.h"

#include <errno.h>
#include <stdlib.h>

#include "backtrace.h"
#include "internal.h"

#include "../reader_memory_bound.h"

static size_t held; /* bytes the reader holds now */

/* Whether `more` bytes may be held beside what is; reports it when not. */
static int may_hold(size_t more, backtrace_error_callback error_callback, void* data) {
    if (more <= HELLO_READER_MEMORY_BOUND - held) {
        return 1;
    }
    if (error_callback != NULL) {
        error_callback(data, HELLO_READER_MEMORY_REFUSED, ENOMEM);
    }
    return 0;
}

static void given_back(size_t size) {
    held -= size < held ? size : held;
}

void* backtrace_alloc(struct backtrace_state* state, size_t size, backtrace_error_callback error_callback,
                      void* data) {
    void* block;
    (void)state;
    if (!may_hold(size, error_callback, data)) {
        return NULL;
    }
    block = malloc(size != 0 ? size : 1);
    if (block == NULL) {
        if (error_callback != NULL) {
            error_callback(data, "malloc", errno);
        }
        return NULL;
    }
    held += size;
    return block;
}

void backtrace_free(struct backtrace_state* state, void* block, size_t size,
                    backtrace_error_callback error_callback, void* data) {
    (void)state;
    (void)error_callback;
    (void)data;
    if (block != NULL) {
        free(block);
        given_back(size);
    }
}

/* As alloc.c: room for 32 elements at first, then doubled up to 4 KiB and
 * grown by 4 KiB at a time. */
void* backtrace_vector_grow(struct backtrace_state* state, size_t size,
                            backtrace_error_callback error_callback, void* data,
                            struct backtrace_vector* vec) {
    void* grown;
    (void)state;
    if (size > vec->alc) {
        size_t const total = vec->size + vec->alc;
        size_t wanted;
        if (size > HELLO_READER_MEMORY_BOUND || vec->size > HELLO_READER_MEMORY_BOUND - size) {
            (void)may_hold(HELLO_READER_MEMORY_BOUND + 1, error_callback, data);
            return NULL;
        }
        wanted = vec->size == 0 ? 32 * size : vec->size >= 4096 ? vec->size + 4096 : 2 * vec->size;
        if (wanted < vec->size + size || wanted > HELLO_READER_MEMORY_BOUND) {
            wanted = vec->size + size;
        }
        if (!may_hold(wanted - total, error_callback, data)) {
            return NULL;
        }
        grown = realloc(vec->base, wanted);
        if (grown == NULL) {
            if (error_callback != NULL) {
                error_callback(data, "realloc", errno);
            }
            return NULL;
        }
        held += wanted - total;
        vec->base = grown;
        vec->alc = wanted - vec->size;
    }
    grown = (char*)vec->base + vec->size;
    vec->size += size;
    vec->alc -= size;
    return grown;
}

/* As alloc.c: the finished elements become a block of their own, shrunk to
 * them where the heap allows, and the vector starts again empty. */
void* backtrace_vector_finish(struct backtrace_state* state, struct backtrace_vector* vec,
                              backtrace_error_callback error_callback, void* data) {
    void* finished;
    (void)backtrace_vector_release(state, vec, error_callback, data);
    finished = vec->base;
    vec->base = NULL;
    vec->size = 0;
    vec->alc = 0;
    return finished;
}

int backtrace_vector_release(struct backtrace_state* state, struct backtrace_vector* vec,
                             backtrace_error_callback error_callback, void* data) {
    void* smaller;
    (void)state;
    (void)error_callback;
    (void)data;
    if (vec->size == 0) {
        free(vec->base);
        given_back(vec->alc);
        vec->base = NULL;
        vec->alc = 0;
        return 1;
    }
    if (vec->alc == 0) {
        return 1;
    }
    smaller = realloc(vec->base, vec->size);
    if (smaller != NULL) {
        vec->base = smaller;
        given_back(vec->alc);
        vec->alc = 0;
    }
    return 1;
}
