/* The file access that libbacktrace is given in place of posix.c: the one
 * file it may open is the image of the module that reads its own trace, by
 * that module's wide path of any length; any other name it asks for does
 * not exist. Why: see config.h beside this file.
 *
 * It also checks that the file is the image that runs, and records the
 * image base written in the file. The DWARF addresses are addresses at that
 * base, and the loader may have put the image elsewhere; the image in memory
 * does not tell the file's base reliably. Last, the views of the file, in
 * place of read.c's. */

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "backtrace.h"
#include "internal.h"
#include "program_image_only.h"

static uintptr_t file_image_base;

/* Reads `size` bytes at `offset`, by as many reads as it takes; whether all
 * came. The end of the file before them is a failure with errno 0: a file
 * cut short while it is read. Every read of the file access goes through
 * here. The C runtime's _read never fails with EINTR (no signal interrupts
 * a read on Windows), so there is nothing to read again. */
static int read_all(int descriptor, void* buffer, size_t size, uint64_t offset) {
    size_t got = 0;
    if (offset > LONG_MAX || _lseek(descriptor, (long)offset, SEEK_SET) != (long)offset) {
        return 0;
    }
    while (got < size) {
        size_t const left = size - got;
        int const count =
            _read(descriptor, (char*)buffer + got, left < 0x40000000 ? (unsigned)left : 0x40000000U);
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

uintptr_t hello_backtrace_file_image_base(void) {
    return file_image_base;
}

/* The module this file is linked into: the program, or a DLL built of the
 * same code. */
static HMODULE own_module(void) {
    HMODULE module = NULL;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)(void*)&own_module, &module)) {
        return NULL;
    }
    return module;
}

/* The module's path, for CreateFileW, with "\\?\" in front: that lifts the
 * limit of MAX_PATH characters and takes the name as it is. NULL when it
 * cannot be had. */
static wchar_t* own_path(void) {
    HMODULE const module = own_module();
    DWORD size = MAX_PATH;
    DWORD length = 0;
    wchar_t* name = NULL;
    wchar_t* path;
    const wchar_t* prefix = L"\\\\?\\";
    size_t skipped = 0;
    if (module == NULL) {
        return NULL;
    }
    for (;;) {
        wchar_t* const larger = realloc(name, size * sizeof *name);
        if (larger == NULL) {
            free(name);
            return NULL;
        }
        name = larger;
        length = GetModuleFileNameW(module, name, size);
        if (length == 0 || (length == size && size >= 32768)) {
            free(name);
            return NULL;
        }
        if (length < size) {
            break;
        }
        size *= 2;
    }
    if (wcsncmp(name, L"\\\\?\\", 4) == 0) {
        prefix = L"";
    } else if (wcsncmp(name, L"\\\\", 2) == 0) {
        prefix = L"\\\\?\\UNC\\";
        skipped = 2;
    }
    path = malloc((wcslen(prefix) + length - skipped + 1) * sizeof *path);
    if (path != NULL) {
        wcscpy(path, prefix);
        wcscat(path, name + skipped);
    }
    free(name);
    return path;
}

/* Whether the file's headers are those of the image that runs, whose own
 * headers the loader mapped at the module's base: the COFF header (time
 * stamp, section count, symbol table), the optional header's sizes, entry
 * point and checksum, and the whole section table. The file under the
 * program's name may be another build by now: an updater renames the
 * running program and puts the new one in its place. Its debug information
 * would name another build's lines. The image base is left out of the
 * comparison: the loader writes the base it chose into the mapped headers. */
static int is_running_image(const unsigned char* file, size_t size) {
    const unsigned char* const image = (const unsigned char*)own_module();
    uint32_t file_offset;
    uint32_t image_offset;
    uint16_t sections;
    uint16_t optional_size;
    size_t table;
    size_t end;
    if (image == NULL || size < 0x40) {
        return 0;
    }
    memcpy(&file_offset, file + 0x3c, sizeof file_offset);
    memcpy(&image_offset, image + 0x3c, sizeof image_offset);
    if (file_offset != image_offset || file_offset > size - 4 - 20 ||
        memcmp(file + file_offset, "PE\0\0", 4) != 0 || memcmp(image + file_offset, file + file_offset, 4 + 20) != 0) {
        return 0;
    }
    memcpy(&sections, file + file_offset + 4 + 2, sizeof sections);
    memcpy(&optional_size, file + file_offset + 4 + 16, sizeof optional_size);
    table = (size_t)file_offset + 4 + 20 + optional_size;
    end = table + (size_t)sections * 40;
    /* The optional header up to the image base (magic, sizes, entry point,
     * code base: 24 bytes in either format), then SizeOfImage,
     * SizeOfHeaders and CheckSum at 56. */
    if (optional_size < 68 || end > size ||
        memcmp(image + file_offset + 24, file + file_offset + 24, 24) != 0 ||
        memcmp(image + file_offset + 24 + 56, file + file_offset + 24 + 56, 12) != 0 ||
        memcmp(image + table, file + table, end - table) != 0) {
        return 0;
    }
    return 1;
}

/* Whether the CodeView records that the image's debug directory points at
 * hold in the file what they hold in memory: the build ID that ld's
 * --build-id writes there is a hash of the image's contents, which tells two
 * builds apart whose headers are alike (a line moved, a constant changed, the
 * same time stamp from SOURCE_DATE_EPOCH). An image without such records is
 * judged by its headers alone. `optional` is where its optional header
 * starts. */
static int same_build_records(int descriptor, const unsigned char* image, size_t optional) {
    uint16_t magic;
    uint32_t count;
    uint32_t directory;
    uint32_t directory_size;
    uint32_t at;
    size_t const wide = 16;
    memcpy(&magic, image + optional, sizeof magic);
    memcpy(&count, image + optional + (magic == 0x20b ? 92 + wide : 92), sizeof count);
    if (count <= IMAGE_DIRECTORY_ENTRY_DEBUG) {
        return 1;
    }
    optional += (magic == 0x20b ? 96 + wide : 96) + (size_t)IMAGE_DIRECTORY_ENTRY_DEBUG * 8;
    memcpy(&directory, image + optional, sizeof directory);
    memcpy(&directory_size, image + optional + 4, sizeof directory_size);
    for (at = 0; directory != 0 && at + 28 <= directory_size; at += 28) {
        const unsigned char* const entry = image + directory + at;
        unsigned char record[1024];
        uint32_t type;
        uint32_t size;
        uint32_t address;
        uint32_t offset;
        memcpy(&type, entry + 12, sizeof type);
        memcpy(&size, entry + 16, sizeof size);
        memcpy(&address, entry + 20, sizeof address);
        memcpy(&offset, entry + 24, sizeof offset);
        if (type != IMAGE_DEBUG_TYPE_CODEVIEW || address == 0) {
            continue;
        }
        if (size > sizeof record || !read_all(descriptor, record, size, offset) ||
            memcmp(record, image + address, size) != 0) {
            return 0;
        }
    }
    return 1;
}

/* Records the image base written in the file, once the file is known to be
 * the image that runs; returns whether it is. */
static int check_image(int descriptor) {
    unsigned char header[4096];
    uint32_t offset;
    uint16_t magic;
    file_image_base = 0;
    if (!read_all(descriptor, header, sizeof header, 0) || !is_running_image(header, sizeof header)) {
        return 0;
    }
    memcpy(&offset, header + 0x3c, sizeof offset);
    /* The PE signature, the COFF file header (20 bytes), then the optional
     * header: its magic, and the image base at 28 (PE32) or 24 (PE32+). */
    offset += 4 + 20;
    if (!same_build_records(descriptor, (const unsigned char*)own_module(), offset)) {
        return 0;
    }
    memcpy(&magic, header + offset, sizeof magic);
    if (magic == 0x10b) {
        uint32_t base;
        memcpy(&base, header + offset + 28, sizeof base);
        file_image_base = base;
    } else if (magic == 0x20b) {
        uint64_t base;
        memcpy(&base, header + offset + 24, sizeof base);
        file_image_base = (uintptr_t)base;
    }
    return file_image_base != 0;
}

int backtrace_open(const char* filename, backtrace_error_callback error_callback, void* data,
                   int* does_not_exist) {
    wchar_t* path;
    HANDLE file;
    int descriptor;

    if (does_not_exist != NULL) {
        *does_not_exist = 0;
    }
    if (strcmp(filename, HELLO_BACKTRACE_PROGRAM_IMAGE) != 0) {
        if (does_not_exist != NULL) {
            *does_not_exist = 1;
        } else {
            error_callback(data, filename, ENOENT);
        }
        return -1;
    }
    path = own_path();
    if (path == NULL) {
        error_callback(data, filename, ENOENT);
        return -1;
    }
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    free(path);
    if (file == INVALID_HANDLE_VALUE) {
        error_callback(data, filename, EACCES);
        return -1;
    }
    descriptor = _open_osfhandle((intptr_t)file, _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        error_callback(data, filename, errno);
        return -1;
    }
    if (!check_image(descriptor)) {
        _close(descriptor);
        error_callback(data, "the program's file is not the image that runs", 0);
        return -1;
    }
    return descriptor;
}

int backtrace_close(int descriptor, backtrace_error_callback error_callback, void* data) {
    if (_close(descriptor) < 0) {
        error_callback(data, "close", errno);
        return 0;
    }
    return 1;
}

/* The views libbacktrace takes of the image, in place of read.c's, which
 * frees a failed view with free() past the allocator, and reads each piece
 * of a short read to the view's start. Read into memory of the reader's
 * allocator (reader_memory.c), whose bound refuses a view larger than the
 * reader may hold. A failed read, or the file's end before the view is
 * whole, is an error libbacktrace reports; the trace goes without it. */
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
