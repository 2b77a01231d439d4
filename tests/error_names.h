/* The error numbers the tests name by their symbols, for C and C++ alike:
 * the errors strace logs for the fault sweep and the refusals the tests'
 * file system takes in its file names. */
#ifndef HELLO_TESTS_ERROR_NAMES_H
#define HELLO_TESTS_ERROR_NAMES_H

#include <errno.h>
#include <stddef.h>
#include <string.h>

struct errorName {
    const char* name;
    int number;
};

static const struct errorName errorNames[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"ESRCH", ESRCH},   {"ECHILD", ECHILD},       {"EINTR", EINTR},
    {"EIO", EIO},       {"ENXIO", ENXIO},   {"EBADF", EBADF},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},
    {"EACCES", EACCES}, {"EFAULT", EFAULT}, {"ENODEV", ENODEV}, {"EINVAL", EINVAL},       {"ENFILE", ENFILE},
    {"EMFILE", EMFILE}, {"EFBIG", EFBIG},   {"ENOSPC", ENOSPC}, {"ESPIPE", ESPIPE},       {"EROFS", EROFS},
    {"EPIPE", EPIPE},   {"EDQUOT", EDQUOT}, {"ENOSYS", ENOSYS}, {"EOVERFLOW", EOVERFLOW},
};

/* The error number named by the `length` characters at `text`, or 0. */
static inline int errorNamed(const char* text, size_t length) {
    for (size_t index = 0; index < sizeof errorNames / sizeof errorNames[0]; ++index) {
        if (strlen(errorNames[index].name) == length && strncmp(errorNames[index].name, text, length) == 0) {
            return errorNames[index].number;
        }
    }
    return 0;
}

#endif
