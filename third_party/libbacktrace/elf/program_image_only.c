/* The object walk that libbacktrace is given in place of dl_iterate_phdr:
 * the C library's walk, passing on the program's own image alone (the one
 * entry without a name) and leaving out the vDSO and any shared library.
 * Why: see config.h beside this file. Below it, the file access. */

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

/* The file access that libbacktrace is given in place of posix.c. When
 * /proc/self/exe cannot be opened (a chroot or container whose /proc is no
 * procfs), libbacktrace goes on to other systems' names for the program,
 * /proc/curproc/file and /proc/<pid>/object/a.out, where any file at all
 * would be read as the program, and a FIFO would block the report for ever.
 * So: first the program as the kernel holds it, /proc/self/exe, and nothing
 * else; once that is read, the debug files its contents lead to: the one
 * under /usr/lib/debug/.build-id/ only where its build ID is the program's
 * (libbacktrace does not compare it), one named by .gnu_debuglink (beside
 * the program, in .debug/ there, or under /usr/lib/debug/) only where its
 * CRC is the one the program records (libbacktrace compares it), a dwz file
 * by its build ID (libbacktrace compares it). Only regular files are read:
 * a FIFO or a device under one of those names is not waited on. */

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backtrace.h"
#include "internal.h"

#define PROGRAM_IMAGE "/proc/self/exe"
#define BUILD_ID_FOLDER "/usr/lib/debug/.build-id/"
#define GNU_BUILD_ID 3

struct build_id {
    const unsigned char* bytes;
    size_t size;
};

/* The GNU build ID among the notes at `notes`, or none. */
static struct build_id build_id_in(const unsigned char* notes, size_t size) {
    struct build_id found = {NULL, 0};
    size_t at = 0;
    while (size - at >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) note;
        size_t name_at;
        size_t desc_at;
        memcpy(&note, notes + at, sizeof note);
        name_at = at + sizeof note;
        desc_at = name_at + ((note.n_namesz + 3) & ~(size_t)3);
        if (note.n_namesz > size || note.n_descsz > size || desc_at > size || note.n_descsz > size - desc_at) {
            break;
        }
        if (note.n_type == GNU_BUILD_ID && note.n_namesz == 4 && memcmp(notes + name_at, "GNU", 4) == 0) {
            found.bytes = notes + desc_at;
            found.size = note.n_descsz;
            break;
        }
        at = desc_at + ((note.n_descsz + 3) & ~(size_t)3);
    }
    return found;
}

static int find_own_build_id(struct dl_phdr_info* info, size_t size, void* data) {
    struct build_id* const own = data;
    ElfW(Half) index;
    (void)size;
    if (info->dlpi_name != NULL && info->dlpi_name[0] != '\0') {
        return 0;
    }
    for (index = 0; index < info->dlpi_phnum && own->bytes == NULL; ++index) {
        const ElfW(Phdr)* const header = &info->dlpi_phdr[index];
        if (header->p_type == PT_NOTE) {
            *own = build_id_in((const unsigned char*)(info->dlpi_addr + header->p_vaddr), header->p_memsz);
        }
    }
    return 1;
}

/* Whether the ELF file open at `descriptor` carries the build ID of the
 * program that runs, as its image in memory has it. */
static int has_own_build_id(int descriptor) {
    struct build_id own = {NULL, 0};
    ElfW(Ehdr) file;
    ElfW(Half) index;
    int same = 0;
    dl_iterate_phdr(find_own_build_id, &own);
    if (own.bytes == NULL || pread(descriptor, &file, sizeof file, 0) != (ssize_t)sizeof file ||
        memcmp(file.e_ident, ELFMAG, SELFMAG) != 0 || file.e_shentsize != sizeof(ElfW(Shdr))) {
        return 0;
    }
    for (index = 0; index < file.e_shnum && !same; ++index) {
        ElfW(Shdr) section;
        unsigned char notes[256];
        struct build_id found;
        if (pread(descriptor, &section, sizeof section, (off_t)(file.e_shoff + index * sizeof section)) !=
            (ssize_t)sizeof section) {
            return 0;
        }
        if (section.sh_type != SHT_NOTE || section.sh_size > sizeof notes ||
            pread(descriptor, notes, section.sh_size, (off_t)section.sh_offset) != (ssize_t)section.sh_size) {
            continue;
        }
        found = build_id_in(notes, section.sh_size);
        same = found.bytes != NULL && found.size == own.size && memcmp(found.bytes, own.bytes, own.size) == 0;
    }
    return same;
}

static int program_image_read;

int backtrace_open(const char* filename, backtrace_error_callback error_callback, void* data,
                   int* does_not_exist) {
    int descriptor;
    struct stat status;
    int const image = strcmp(filename, PROGRAM_IMAGE) == 0;
    int const by_build_id = strncmp(filename, BUILD_ID_FOLDER, strlen(BUILD_ID_FOLDER)) == 0;

    if (does_not_exist != NULL) {
        *does_not_exist = 0;
    }
    descriptor = -1;
    if (image || program_image_read) {
        descriptor = open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } else {
        errno = ENOENT;
    }
    if (descriptor >= 0 &&
        (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || (by_build_id && !has_own_build_id(descriptor)))) {
        close(descriptor);
        descriptor = -1;
        errno = ENOENT;
    }
    if (descriptor < 0) {
        /* As posix.c: a file that is not there is no error to report. */
        if (does_not_exist != NULL && (errno == ENOENT || errno == EACCES)) {
            *does_not_exist = 1;
        } else {
            error_callback(data, filename, errno);
        }
        return -1;
    }
    program_image_read = program_image_read || image;
    return descriptor;
}

int backtrace_close(int descriptor, backtrace_error_callback error_callback, void* data) {
    if (close(descriptor) < 0) {
        error_callback(data, "close", errno);
        return 0;
    }
    return 1;
}
