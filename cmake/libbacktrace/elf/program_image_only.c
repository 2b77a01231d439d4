/* The object walk that libbacktrace is given in place of dl_iterate_phdr:
 * the C library's walk, passing on the program's own image alone (the one
 * entry without a name) and leaving out the vDSO and any shared library.
 * Why: see config.h beside this file. */

#define _GNU_SOURCE 1
#include <link.h>
#include <stddef.h>

int hello_backtrace_program_image_only(int (*callback)(struct dl_phdr_info*, size_t, void*), void* data);

struct program_image_walk {
    int (*callback)(struct dl_phdr_info*, size_t, void*);
    void* data;
};

static int pass_program_image(struct dl_phdr_info* info, size_t size, void* data) {
    struct program_image_walk const* walk = data;
    if (info->dlpi_name != NULL && info->dlpi_name[0] != '\0') {
        return 0;
    }
    return walk->callback(info, size, walk->data);
}

int hello_backtrace_program_image_only(int (*callback)(struct dl_phdr_info*, size_t, void*), void* data) {
    struct program_image_walk walk = {callback, data};
    return dl_iterate_phdr(pass_program_image, &walk);
}
