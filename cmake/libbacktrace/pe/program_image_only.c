/* The file access that libbacktrace is given in place of posix.c: the one
 * file it may open is the image of the module that reads its own trace, by
 * that module's wide path of any length; any other name it asks for does
 * not exist. Why: see config.h beside this file.
 *
 * It also records the image base written in the file. The DWARF addresses
 * are addresses at that base, and the loader may have put the image
 * elsewhere; the image in memory does not tell the file's base reliably. */

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "backtrace.h"
#include "internal.h"
#include "program_image_only.h"

static uintptr_t file_image_base;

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

static void record_image_base(int descriptor) {
    unsigned char header[512];
    uint32_t offset;
    uint16_t magic;
    file_image_base = 0;
    if (_read(descriptor, header, sizeof header) != (int)sizeof header) {
        return;
    }
    memcpy(&offset, header + 0x3c, sizeof offset);
    /* The PE signature, the COFF file header (20 bytes), then the optional
     * header: its magic, and the image base at 28 (PE32) or 24 (PE32+). */
    if (offset > sizeof header - 4 - 20 - 32 || memcmp(header + offset, "PE\0\0", 4) != 0) {
        return;
    }
    offset += 4 + 20;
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
    record_image_base(descriptor);
    if (_lseek(descriptor, 0, SEEK_SET) != 0) {
        _close(descriptor);
        error_callback(data, filename, errno);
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
