/* What libbacktrace, as configured in config.h beside this file, can do. */
#define BACKTRACE_SUPPORTED 1
/* Windows has no mmap: it allocates with malloc and reads its files. */
#define BACKTRACE_USES_MALLOC 1
#define BACKTRACE_SUPPORTS_THREADS 1
#define BACKTRACE_SUPPORTS_DATA 0
