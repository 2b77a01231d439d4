/* What libbacktrace, as configured in config.h beside this file, can do. */
#define BACKTRACE_SUPPORTED 1
/* It allocates with malloc, and reads files with read(), not mmap. */
#define BACKTRACE_USES_MALLOC 1
#define BACKTRACE_SUPPORTS_THREADS 1
#define BACKTRACE_SUPPORTS_DATA 1
