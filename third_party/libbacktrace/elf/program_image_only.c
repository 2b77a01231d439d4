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
 * else; once that is read, only the debug files made for it:
 * - the one under /usr/lib/debug/.build-id/, where its build ID is the
 *   program's (libbacktrace does not compare it);
 * - the one named by .gnu_debuglink (beside the program, in .debug/ there,
 *   or under /usr/lib/debug/), where its CRC is the one the program records
 *   and its build ID, where the program has one, is the program's.
 *   libbacktrace compares the CRC itself, but reads it from the name's end
 *   rounded up to 4 bytes: for a name whose length is a multiple of 4 (all
 *   of Debian's, 38 hex digits and ".debug") it reads the padding, 0, and
 *   compares nothing;
 * - a dwz file, by its build ID (libbacktrace compares it).
 * Every one must be a regular file that holds all of the sections its
 * header lists: a file cut short is not read. A FIFO or a device under one
 * of those names is not waited on. Last, the views of those files, read
 * into memory in place of mmapio.c's mappings. */

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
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

/* The build ID of the program that runs, as its image in memory has it. */
static struct build_id own_build_id(void) {
    struct build_id own = {NULL, 0};
    dl_iterate_phdr(find_own_build_id, &own);
    return own;
}

/* A read that fails with EINTR is made again, up to this many failed reads
 * in one read_all: a file system that answers EINTR to every read (a broken
 * FUSE server) would otherwise hold the report for ever. The program
 * installs no signal handler, so no signal interrupts its reads; a file
 * system's answer is the one EINTR they meet. */
#define READ_ATTEMPTS 8

/* Reads `size` bytes at `offset`, by as many reads as it takes; whether all
 * came. The end of the file before them is a failure with errno 0: a file
 * cut short while it is read, whose size said more. Every read of the file
 * access goes through here. */
static int read_all(int descriptor, void* buffer, size_t size, uint64_t offset) {
    size_t got = 0;
    int attempts = 0;
    while (got < size) {
        ssize_t count;
        if (offset > INT64_MAX - got) {
            errno = EOVERFLOW;
            return 0;
        }
        count = pread(descriptor, (char*)buffer + got, size - got, (off_t)(offset + got));
        if (count < 0 && errno == EINTR && ++attempts < READ_ATTEMPTS) {
            continue;
        }
        if (count <= 0) {
            if (count == 0) {
                errno = 0;
            }
            return 0;
        }
        got += (size_t)count;
    }
    return 1;
}

/* What an ELF file tells of itself, as far as this file access asks. */
struct elf_facts {
    int whole;             /* its header and every section it lists lie within the file */
    int same_build_id;     /* it carries the build ID of the program that runs */
    int has_altlink;       /* it has a .gnu_debugaltlink section (a dwz file's name) */
    int has_debuglink;     /* it has a .gnu_debuglink section, read into the next two */
    char debuglink[256];   /* the name that section gives */
    uint32_t debuglink_crc;
};

/* The section headers read at once, and the most of section names read. */
#define HEADERS_AT_ONCE 64
#define NAMES_SIZE 4096

/* The buffers of read_elf_facts, from the reader's allocator when a file is
 * opened (reader_memory.c): static ones would cost every run their pages. */
struct elf_scratch {
    ElfW(Shdr) headers[HEADERS_AT_ONCE];
    char names[NAMES_SIZE];
};

/* What read_elf_facts reads, into buffers of `scratch`. */
static void read_elf_facts_into(int descriptor, uint64_t file_size, struct elf_facts* facts,
                                struct elf_scratch* scratch) {
    ElfW(Shdr)* const headers = scratch->headers;
    char* const names = scratch->names;
    struct build_id const own = own_build_id();
    ElfW(Ehdr) file;
    ElfW(Shdr) names_header;
    size_t names_size = 0;
    ElfW(Half) index;
    if (!read_all(descriptor, &file, sizeof file, 0) || memcmp(file.e_ident, ELFMAG, SELFMAG) != 0 ||
        file.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        file.e_shentsize != sizeof(ElfW(Shdr)) || file.e_shnum == 0 || file.e_shstrndx >= file.e_shnum ||
        file.e_shoff > file_size || (uint64_t)file.e_shnum * sizeof(ElfW(Shdr)) > file_size - file.e_shoff ||
        !read_all(descriptor, &names_header, sizeof names_header,
                  file.e_shoff + (uint64_t)file.e_shstrndx * sizeof names_header)) {
        return;
    }
    if (names_header.sh_size <= NAMES_SIZE &&
        read_all(descriptor, names, names_header.sh_size, names_header.sh_offset)) {
        names_size = names_header.sh_size;
    }
    facts->whole = 1;
    for (index = 0; index < file.e_shnum; ++index) {
        size_t const slot = index % HEADERS_AT_ONCE;
        size_t const left = (size_t)(file.e_shnum - index);
        size_t const count = left < HEADERS_AT_ONCE ? left : HEADERS_AT_ONCE;
        const ElfW(Shdr)* section = &headers[slot];
        unsigned char contents[256];
        if (slot == 0 &&
            !read_all(descriptor, headers, count * sizeof headers[0], file.e_shoff + (uint64_t)index * sizeof headers[0])) {
            facts->whole = 0;
            return;
        }
        if (section->sh_type == SHT_NOBITS) {
            continue;
        }
        if (section->sh_offset > file_size || section->sh_size > file_size - section->sh_offset) {
            facts->whole = 0;
            return;
        }
        if (section->sh_type == SHT_NOTE && own.bytes != NULL && !facts->same_build_id &&
            section->sh_size <= sizeof contents &&
            read_all(descriptor, contents, section->sh_size, section->sh_offset)) {
            struct build_id const found = build_id_in(contents, section->sh_size);
            facts->same_build_id =
                found.bytes != NULL && found.size == own.size && memcmp(found.bytes, own.bytes, own.size) == 0;
        }
        if (section->sh_type != SHT_PROGBITS || section->sh_name >= names_size ||
            strnlen(names + section->sh_name, names_size - section->sh_name) == names_size - section->sh_name) {
            continue;
        }
        if (strcmp(names + section->sh_name, ".gnu_debugaltlink") == 0) {
            facts->has_altlink = 1;
        }
        if (strcmp(names + section->sh_name, ".gnu_debuglink") == 0 && !facts->has_debuglink &&
            section->sh_size <= sizeof contents &&
            read_all(descriptor, contents, section->sh_size, section->sh_offset)) {
            /* The name, its NUL, padding to 4 bytes, then the CRC. */
            size_t const length = strnlen((const char*)contents, section->sh_size);
            size_t const crc_at = (length + 1 + 3) & ~(size_t)3;
            if (length > 0 && length < sizeof facts->debuglink && crc_at + 4 <= section->sh_size) {
                memcpy(facts->debuglink, contents, length + 1);
                memcpy(&facts->debuglink_crc, contents + crc_at, 4);
                facts->has_debuglink = 1;
            }
        }
    }
}

/* Reads what `facts` holds from the ELF file open at `descriptor`, whose
 * size is `file_size`, by pread alone, a few calls per file: a read that
 * fails leaves the file unread, where a mapped page would kill the process
 * by SIGBUS. Without memory for its buffers the file is left unread too. */
static void read_elf_facts(int descriptor, uint64_t file_size, struct elf_facts* facts) {
    struct elf_scratch* const scratch = backtrace_alloc(NULL, sizeof *scratch, NULL, NULL);
    memset(facts, 0, sizeof *facts);
    if (scratch != NULL) {
        read_elf_facts_into(descriptor, file_size, facts, scratch);
        backtrace_free(NULL, scratch, sizeof *scratch, NULL, NULL);
    }
}

/* The CRC-32 (of zlib and gdb) of the whole file open at `descriptor`,
 * `file_size` bytes, read in pieces into memory of the reader's allocator;
 * whether it could be read, all of it. */
static int file_crc(int descriptor, uint64_t file_size, uint32_t* crc) {
    enum { PIECE = 64 * 1024 };
    struct crc_scratch {
        uint32_t table[256];
        unsigned char piece[PIECE];
    };
    struct crc_scratch* const scratch = backtrace_alloc(NULL, sizeof *scratch, NULL, NULL);
    uint32_t value = 0xffffffffU;
    uint64_t at = 0;
    size_t index;
    if (scratch == NULL) {
        return 0;
    }
    for (index = 0; index < 256; ++index) {
        uint32_t entry = (uint32_t)index;
        int bit;
        for (bit = 0; bit < 8; ++bit) {
            entry = (entry & 1U) != 0 ? 0xedb88320U ^ (entry >> 1) : entry >> 1;
        }
        scratch->table[index] = entry;
    }
    while (at < file_size) {
        size_t const count = file_size - at < PIECE ? (size_t)(file_size - at) : PIECE;
        if (!read_all(descriptor, scratch->piece, count, at)) {
            break;
        }
        for (index = 0; index < count; ++index) {
            value = scratch->table[(value ^ scratch->piece[index]) & 0xffU] ^ (value >> 8);
        }
        at += count;
    }
    backtrace_free(NULL, scratch, sizeof *scratch, NULL, NULL);
    *crc = ~value;
    return at == file_size;
}

static int program_image_read;
static struct elf_facts program_image;

/* Whether `filename` ends in the name the program's .gnu_debuglink gives. */
static int is_debuglink_file(const char* filename) {
    size_t const length = strlen(filename);
    size_t const link_length = strlen(program_image.debuglink);
    return program_image.has_debuglink && length >= link_length &&
           strcmp(filename + length - link_length, program_image.debuglink) == 0 &&
           (length == link_length || filename[length - link_length - 1] == '/');
}

/* Whether the file open at `descriptor`, of `status`, may be read as what
 * `filename` says it is. */
static int may_read(int descriptor, const char* filename, const struct stat* status) {
    int const image = strcmp(filename, PROGRAM_IMAGE) == 0;
    struct elf_facts facts;
    uint32_t crc = 0;
    if (!S_ISREG(status->st_mode)) {
        return 0;
    }
    read_elf_facts(descriptor, (uint64_t)status->st_size, image ? &program_image : &facts);
    if (image) {
        return 1;
    }
    if (!facts.whole) {
        return 0;
    }
    if (strncmp(filename, BUILD_ID_FOLDER, strlen(BUILD_ID_FOLDER)) == 0) {
        return facts.same_build_id;
    }
    if (is_debuglink_file(filename)) {
        return (own_build_id().bytes == NULL || facts.same_build_id) &&
               file_crc(descriptor, (uint64_t)status->st_size, &crc) && crc == program_image.debuglink_crc;
    }
    /* Else only the dwz file may be asked for, by a name from the program. */
    return program_image.has_altlink;
}

int backtrace_open(const char* filename, backtrace_error_callback error_callback, void* data,
                   int* does_not_exist) {
    int descriptor;
    struct stat status;
    int const image = strcmp(filename, PROGRAM_IMAGE) == 0;

    if (does_not_exist != NULL) {
        *does_not_exist = 0;
    }
    descriptor = -1;
    if (image || program_image_read) {
        descriptor = open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } else {
        errno = ENOENT;
    }
    if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || !may_read(descriptor, filename, &status))) {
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

/* The views libbacktrace takes of the files, in place of mmapio.c's: read
 * into memory of its allocator, where a mapping of the file would kill the
 * process by SIGBUS at a page that cannot be read (the file cut short or
 * rewritten meanwhile, a disk's or network file system's EIO). The
 * allocator's bound refuses a view larger than the reader may hold (a
 * sparse section of gigabytes). A failed read, or the file's end before the
 * view is whole, is an error libbacktrace reports; the trace goes without
 * the file. */
int backtrace_get_view(struct backtrace_state* state, int descriptor, off_t offset, uint64_t size,
                       backtrace_error_callback error_callback, void* data, struct backtrace_view* view) {
    if ((uint64_t)(size_t)size != size || offset < 0) {
        error_callback(data, "file size too large", 0);
        return 0;
    }
    view->base = backtrace_alloc(state, size != 0 ? (size_t)size : 1, error_callback, data);
    if (view->base == NULL) {
        return 0;
    }
    view->data = view->base;
    view->len = size != 0 ? (size_t)size : 1;
    if (!read_all(descriptor, view->base, (size_t)size, (uint64_t)offset)) {
        error_callback(data, errno != 0 ? "read" : "file too short", errno);
        backtrace_free(state, view->base, view->len, error_callback, data);
        view->base = NULL;
        view->data = NULL;
        return 0;
    }
    return 1;
}

void backtrace_release_view(struct backtrace_state* state, struct backtrace_view* view,
                            backtrace_error_callback error_callback, void* data) {
    backtrace_free(state, view->base, view->len, error_callback, data);
    view->base = NULL;
    view->data = NULL;
}
