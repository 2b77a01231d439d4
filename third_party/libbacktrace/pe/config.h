/* libbacktrace's configuration for PE targets with mingw-w64 and msvcrt:
 * what its configure script would find there, and one choice of ours. */

#define HAVE_ATOMIC_FUNCTIONS 1
#define HAVE_SYNC_FUNCTIONS 1
#define HAVE_DECL_STRNLEN 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRINGS_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1
#define STDC_HEADERS 1

/* Files are opened by program_image_only.c, which stands in for posix.c:
 * the C runtime's open() takes ANSI paths, and libbacktrace, when the name
 * it was given cannot be opened, goes on to /proc/self/exe and the like,
 * which on Windows are paths on the current drive. It opens the program's
 * own image, by its wide path, and nothing else. */
