/* What libbacktrace, as configured in config.h beside this file, can do. */
#define BACKTRACE_SUPPORTED 1
/* It allocates with mmap, not malloc, and reads files into that memory. */
#define BACKTRACE_USES_MALLOC 0
#define BACKTRACE_SUPPORTS_THREADS 1
#define BACKTRACE_SUPPORTS_DATA 1
