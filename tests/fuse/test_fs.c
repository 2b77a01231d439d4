/* The process tests' own file system: a flat directory of files held in
 * memory, each of which fails the way its name asks. Local file systems never
 * refuse a write halfway or fail a close; network and FUSE file systems do,
 * and only a real one makes the kernel and the stream library behave as they
 * do there.
 *
 * A file's name is a list of behaviours joined by '+', optionally followed by
 * '.' and a tag of the test's choosing that keeps its files apart:
 *
 *   blockN           st_blksize is N bytes (block1: the stream library's
 *                    buffer is one byte, so a block write goes to the device)
 *   refuse-ERR       every write fails with ERR (EIO, ENOSPC, ...)
 *   refuse-once-ERR  the first write fails with ERR, later writes succeed
 *   close-ERR        every close fails with ERR (the FUSE flush), while the
 *                    writes succeed
 *   takeN            the first N bytes are taken before any refuse word
 *                    applies, a write across the N-th byte in part, as a
 *                    disk that fills up takes what still fits
 *   badpageN         a read of any part of the 4 KiB page that holds byte N
 *                    fails with EIO, as a disk's bad block does; the rest
 *                    reads back as written
 *   cutN             once N bytes have been read from the file, in all,
 *                    every later read finds its end, while its size stays
 *                    as written: a file cut short while it is read
 *   interruptN       once N bytes have been read from the file, in all,
 *                    every later read fails with EINTR, as a broken server
 *                    answers (the kernel hands the caller that answer)
 *
 * e.g. "block1+refuse-ENOSPC.42", "take2+refuse-ENOSPC" (two bytes, then
 * full), "badpage8192.debug", "cut16384.debug". A name with any other behaviour cannot be
 * created (EINVAL), so a misspelt one fails its test instead of passing it
 * on a file that behaves well.
 *
 * Usage: hello_test_fs [FUSE options] MOUNTPOINT
 */

#define FUSE_USE_VERSION 35

#include <errno.h>
#include <fuse.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "../error_names.h"

struct behaviour {
    blksize_t block;
    size_t take;     /* bytes taken before the refuse words apply */
    int refuseError; /* every write */
    int refuseOnce;  /* the first write */
    int closeError;  /* every flush */
    int badPage;     /* whether one page fails its reads */
    size_t badPageAt;
    int readsEnd;    /* whether reads past readable bytes find the end (cut) */
    int readError;   /* the error of reads past readable bytes (interrupt) */
    size_t readable; /* bytes read, in all, before either applies */
};

struct file {
    char* name;
    struct behaviour behaviour;
    int refused; /* the first write was refused already */
    size_t read; /* bytes read from it, in all */
    char* data;
    size_t size;
};

static struct file* files;
static size_t fileCount;

static int startsWith(const char* text, size_t length, const char* prefix) {
    size_t const prefixLength = strlen(prefix);
    return length >= prefixLength && strncmp(text, prefix, prefixLength) == 0;
}

/* The decimal number of the `length` characters at `digits`, at most a
 * million, in `number`; 0 when they are not one. */
static int numberNamed(const char* digits, size_t length, long* number) {
    long value = 0;
    for (size_t index = 0; index < length; ++index) {
        if (digits[index] < '0' || digits[index] > '9' || value > 1000000) {
            return 0;
        }
        value = value * 10 + (digits[index] - '0');
    }
    *number = value;
    return length > 0;
}

/* Reads one behaviour word into `behaviour`; 0 when the word means nothing. */
static int parseWord(const char* word, size_t length, struct behaviour* behaviour) {
    long number = 0;
    if (startsWith(word, length, "block")) {
        if (!numberNamed(word + 5, length - 5, &number) || number == 0) {
            return 0;
        }
        behaviour->block = (blksize_t)number;
        return 1;
    }
    if (startsWith(word, length, "take")) {
        if (!numberNamed(word + 4, length - 4, &number)) {
            return 0;
        }
        behaviour->take = (size_t)number;
        return 1;
    }
    if (startsWith(word, length, "badpage")) {
        if (!numberNamed(word + 7, length - 7, &number)) {
            return 0;
        }
        behaviour->badPage = 1;
        behaviour->badPageAt = (size_t)number / 4096 * 4096;
        return 1;
    }
    if (startsWith(word, length, "cut") || startsWith(word, length, "interrupt")) {
        int const cut = word[0] == 'c';
        size_t const skipped = cut ? 3 : 9;
        if (!numberNamed(word + skipped, length - skipped, &number)) {
            return 0;
        }
        behaviour->readsEnd = cut;
        behaviour->readError = cut ? 0 : EINTR;
        behaviour->readable = (size_t)number;
        return 1;
    }
    if (startsWith(word, length, "refuse-once-")) {
        behaviour->refuseOnce = errorNamed(word + 12, length - 12);
        return behaviour->refuseOnce != 0;
    }
    if (startsWith(word, length, "refuse-")) {
        behaviour->refuseError = errorNamed(word + 7, length - 7);
        return behaviour->refuseError != 0;
    }
    if (startsWith(word, length, "close-")) {
        behaviour->closeError = errorNamed(word + 6, length - 6);
        return behaviour->closeError != 0;
    }
    return 0;
}

static int parseName(const char* name, struct behaviour* behaviour) {
    struct behaviour parsed = {.block = 4096,
                               .take = 0,
                               .refuseError = 0,
                               .refuseOnce = 0,
                               .closeError = 0,
                               .badPage = 0,
                               .badPageAt = 0,
                               .readsEnd = 0,
                               .readError = 0,
                               .readable = 0};
    size_t const length = strcspn(name, ".");
    size_t start = 0;
    while (start < length) {
        size_t const wordLength = strcspn(name + start, "+.");
        if (!parseWord(name + start, wordLength, &parsed)) {
            return 0;
        }
        start += wordLength + 1;
    }
    *behaviour = parsed;
    return length > 0;
}

static struct file* fileAt(const char* path) {
    if (path[0] != '/') {
        return NULL;
    }
    for (size_t index = 0; index < fileCount; ++index) {
        if (strcmp(files[index].name, path + 1) == 0) {
            return &files[index];
        }
    }
    return NULL;
}

static void* fsInit(struct fuse_conn_info* connection, struct fuse_config* config) {
    (void)connection;
    /* Every write and read reaches this process, and every stat sees the
     * size and block size of now: nothing is cached by the kernel. */
    config->direct_io = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return NULL;
}

static int fsGetattr(const char* path, struct stat* status, struct fuse_file_info* info) {
    (void)info;
    memset(status, 0, sizeof *status);
    if (strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0777;
        status->st_nlink = 2;
        return 0;
    }
    struct file const* const file = fileAt(path);
    if (file == NULL) {
        return -ENOENT;
    }
    status->st_mode = S_IFREG | 0666;
    status->st_nlink = 1;
    status->st_size = (off_t)file->size;
    status->st_blksize = file->behaviour.block;
    return 0;
}

static int fsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                     struct fuse_file_info* info, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)info;
    (void)flags;
    if (strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    (void)fill(buffer, ".", NULL, 0, 0);
    (void)fill(buffer, "..", NULL, 0, 0);
    for (size_t index = 0; index < fileCount; ++index) {
        (void)fill(buffer, files[index].name, NULL, 0, 0);
    }
    return 0;
}

static int fsCreate(const char* path, mode_t mode, struct fuse_file_info* info) {
    (void)mode;
    (void)info;
    struct behaviour behaviour;
    if (path[0] != '/' || strchr(path + 1, '/') != NULL || !parseName(path + 1, &behaviour)) {
        return -EINVAL;
    }
    if (fileAt(path) != NULL) {
        return -EEXIST;
    }
    struct file* const grown = realloc(files, (fileCount + 1) * sizeof *files);
    if (grown == NULL) {
        return -ENOMEM;
    }
    files = grown;
    char* const name = strdup(path + 1);
    if (name == NULL) {
        return -ENOMEM;
    }
    files[fileCount++] =
        (struct file){.name = name, .behaviour = behaviour, .refused = 0, .read = 0, .data = NULL, .size = 0};
    return 0;
}

static int fsOpen(const char* path, struct fuse_file_info* info) {
    (void)info;
    return fileAt(path) != NULL ? 0 : -ENOENT;
}

static int resize(struct file* file, size_t size) {
    if (size > file->size) {
        char* const grown = realloc(file->data, size);
        if (grown == NULL) {
            return -ENOMEM;
        }
        memset(grown + file->size, 0, size - file->size);
        file->data = grown;
    }
    file->size = size;
    return 0;
}

static int fsTruncate(const char* path, off_t size, struct fuse_file_info* info) {
    (void)info;
    struct file* const file = fileAt(path);
    if (file == NULL) {
        return -ENOENT;
    }
    if (size == 0) {
        /* Written anew: read anew from the start. */
        file->read = 0;
    }
    return size < 0 ? -EINVAL : resize(file, (size_t)size);
}

static int fsRead(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
    (void)info;
    struct file* const file = fileAt(path);
    if (file == NULL) {
        return -ENOENT;
    }
    if (offset < 0 || (size_t)offset >= file->size) {
        return 0;
    }
    size_t const available = file->size - (size_t)offset;
    size_t count = size < available ? size : available;
    struct behaviour const* const behaviour = &file->behaviour;
    if (behaviour->readsEnd || behaviour->readError != 0) {
        size_t const readable = behaviour->readable > file->read ? behaviour->readable - file->read : 0;
        if (readable == 0) {
            return -behaviour->readError;
        }
        count = count < readable ? count : readable;
        file->read += count;
    }
    if (file->behaviour.badPage && (size_t)offset < file->behaviour.badPageAt + 4096 &&
        (size_t)offset + count > file->behaviour.badPageAt) {
        return -EIO;
    }
    memcpy(buffer, file->data + offset, count);
    return (int)count;
}

static int fsWrite(const char* path, const char* buffer, size_t size, off_t offset,
                   struct fuse_file_info* info) {
    (void)info;
    struct file* const file = fileAt(path);
    if (file == NULL) {
        return -ENOENT;
    }
    if (offset < 0) {
        return -EINVAL;
    }
    size_t const room = file->behaviour.take > (size_t)offset ? file->behaviour.take - (size_t)offset : 0;
    if (room > 0 && size > room) {
        size = room;
    } else if (room == 0 && file->behaviour.refuseError != 0) {
        return -file->behaviour.refuseError;
    } else if (room == 0 && file->behaviour.refuseOnce != 0 && !file->refused) {
        file->refused = 1;
        return -file->behaviour.refuseOnce;
    }
    size_t const end = (size_t)offset + size;
    if (end > file->size) {
        int const failed = resize(file, end);
        if (failed != 0) {
            return failed;
        }
    }
    memcpy(file->data + offset, buffer, size);
    return (int)size;
}

/* Called at every close(2) of a descriptor of the file; what it returns is
 * what close returns. */
static int fsFlush(const char* path, struct fuse_file_info* info) {
    (void)info;
    struct file const* const file = fileAt(path);
    if (file == NULL) {
        return -ENOENT;
    }
    return -file->behaviour.closeError;
}

static int fsUnlink(const char* path) {
    struct file* const file = fileAt(path);
    if (file == NULL) {
        return -ENOENT;
    }
    free(file->name);
    free(file->data);
    *file = files[--fileCount];
    return 0;
}

/* Setting times is what touch(1) and O_CREAT callers may ask; there are no
 * times here to keep. */
static int fsUtimens(const char* path, const struct timespec times[2], struct fuse_file_info* info) {
    (void)times;
    (void)info;
    return fileAt(path) != NULL ? 0 : -ENOENT;
}

static const struct fuse_operations operations = {
    .init = fsInit,
    .getattr = fsGetattr,
    .readdir = fsReaddir,
    .create = fsCreate,
    .open = fsOpen,
    .truncate = fsTruncate,
    .read = fsRead,
    .write = fsWrite,
    .flush = fsFlush,
    .unlink = fsUnlink,
    .utimens = fsUtimens,
};

int main(int argc, char* argv[]) {
    return fuse_main(argc, argv, &operations, NULL);
}
