/* libbacktrace's configuration for ELF targets with glibc: what its
 * configure script would find there, and one choice of ours. */

#define HAVE_ATOMIC_FUNCTIONS 1
#define HAVE_SYNC_FUNCTIONS 1
#define HAVE_CLOCK_GETTIME 1
#define HAVE_DECL_GETPAGESIZE 1
#define HAVE_DECL_STRNLEN 1
#define HAVE_DLFCN_H 1
#define HAVE_FCNTL 1
#define HAVE_GETIPINFO 1
#define HAVE_INTTYPES_H 1
#define HAVE_LINK_H 1
#define HAVE_LSTAT 1
#define HAVE_READLINK 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRINGS_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_MMAN_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1
#define STDC_HEADERS 1
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
/* Compressed debug sections are read by libbacktrace's own inflater; no
 * zlib or liblzma is linked. */

/* libbacktrace walks every loaded object and opens each by its name. The
 * vDSO's name, linux-vdso.so.1, is no path at all: opened, it is looked for
 * in the working directory, where a FIFO of that name would block the report
 * for ever and a file of garbage would spoil it. The frames a report names
 * are the program's own, so the walk is given the program's own image only
 * (program_image_only.c). */
#define HAVE_DL_ITERATE_PHDR 1
#define dl_iterate_phdr hello_backtrace_program_image_only
