/* The lower limit: no C library, one write system call, then exit. */
static const char line[] = "Hello World!\n";

__attribute__((noreturn)) void _start(void) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(1L), "D"(1L), "S"(line), "d"(sizeof line - 1)
                     : "rcx", "r11", "memory");
    __asm__ volatile("syscall" : : "a"(60L), "D"(0L) : "rcx", "r11", "memory");
    __builtin_unreachable();
}
