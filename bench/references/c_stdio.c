/* The floor for any program that writes through the C stream library: the
   same line, the same calls, the same final check, nothing else. */
#include <stdio.h>

int main(void) {
    fwrite("Hello World!", 1, 12, stdout);
    putc('\n', stdout);
    return fflush(stdout) != 0 || ferror(stdout) != 0;
}
